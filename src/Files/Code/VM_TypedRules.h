// The typed-operand rules of conv, the operators and set: which items a word takes from the
// stack and which one it leaves. The loader's verifier models every word by these rules, and the
// handlers' own results are checked against them over every word (the cross-product test), so
// the two cannot drift apart.
//
// A pair of typed operands that has no rule is no damage: its handler raises the script error
// when it runs. Its result item is the 8-byte zero the handler places when a report returns.
#pragma once

#include <cstdint>

#include "Files/Code/VM_Opcodes.h"

// Operand classes of the typed semantics; the handlers' classes have the same values.
enum VMOperandClass : uint8_t
{
    VMCL_REAL = 0,
    VMCL_INT32 = 1,
    VMCL_INT64 = 2,
    VMCL_STRING = 3,
    VMCL_FLOAT = 4,
    VMCL_BOOL = 5,
    VMCL_NONE = 6,
    VMCL_ERROR = 7, // as a result: the pair has no rule
};

// What a stack item is, as far as the interpreter's memory is concerned.
enum VMStackSort : uint8_t
{
    VMSS_NUM4 = 0,   // int32, bool, float
    VMSS_NUM8 = 1,   // double, int64
    VMSS_STRING = 2, // a string record pointer
    VMSS_VALUE = 3,  // a whole value
    VMSS_NOTHING = 0xFF,
};

// The item a type nibble names on the stack; types 7 to 15 take none.
constexpr uint8_t VM_SortOfType(uint32_t type)
{
    switch (type)
    {
    case VMT_DOUBLE:
    case VMT_LONG:
        return VMSS_NUM8;
    case VMT_FLOAT:
    case VMT_INT:
    case VMT_BOOL:
        return VMSS_NUM4;
    case VMT_VARIABLE:
        return VMSS_VALUE;
    case VMT_STRING:
        return VMSS_STRING;
    default:
        return VMSS_NOTHING;
    }
}

// The class of a typed item (not a variable, whose kind decides at run time).
constexpr uint8_t VM_ClassOfType(uint32_t type)
{
    switch (type)
    {
    case VMT_DOUBLE:
        return VMCL_REAL;
    case VMT_FLOAT:
        return VMCL_FLOAT;
    case VMT_INT:
        return VMCL_INT32;
    case VMT_LONG:
        return VMCL_INT64;
    case VMT_BOOL:
        return VMCL_BOOL;
    case VMT_STRING:
        return VMCL_STRING;
    default:
        return VMCL_NONE;
    }
}

// Whether the operator's mode bits pick a conversion mode (whole values in, a whole value out).
constexpr bool VM_ConversionMode(uint32_t w)
{
    const uint32_t mode = (w >> 8) & 0xF;
    switch ((w >> 24) & 0x1F)
    {
    case VMO_ADD:
        return mode == 1 || mode == 2;
    case VMO_SUB:
    case VMO_MUL:
    case VMO_DIV:
    case VMO_MOD:
        return (w & 0xF00) == 0x100;
    case VMO_REM:
        return false;
    case VMO_AND:
    case VMO_OR:
    case VMO_XOR:
    case VMO_SHL:
    case VMO_SHR:
        return mode != 0;
    case VMO_NEG:
        return mode == 1 || mode == 2;
    case VMO_NOT:
        return mode == 1 || mode == 2;
    default:
        return false;
    }
}

// The result class of a binary operator's typed pair (left beneath, right on top): real, int32,
// int64, string, bool, or VMCL_ERROR for a pair without a rule. Strings in sub, div, rem, mod and
// the bitwise and shift operators count as the reals they parse to.
constexpr uint8_t VM_TypedRule(uint32_t slot, uint8_t left, uint8_t right)
{
    if (slot != VMO_ADD && slot != VMO_MUL)
    {
        if (left == VMCL_STRING) left = VMCL_REAL;
        if (right == VMCL_STRING) right = VMCL_REAL;
    }
    const bool numbers = left <= VMCL_INT64 && right <= VMCL_INT64;
    // A real on either side makes a real, two 32-bit integers stay 32-bit, else 64 bits.
    const uint8_t numeric = !numbers                                     ? uint8_t(VMCL_ERROR)
                            : left == VMCL_REAL || right == VMCL_REAL    ? uint8_t(VMCL_REAL)
                            : left == VMCL_INT32 && right == VMCL_INT32 ? uint8_t(VMCL_INT32)
                                                                         : uint8_t(VMCL_INT64);
    switch (slot)
    {
    case VMO_ADD:
        if (right == VMCL_STRING && left <= VMCL_STRING) return left; // real, int32, int64 or the concatenation
        return numeric;
    case VMO_MUL:
        if (right == VMCL_STRING) return left == VMCL_REAL || left == VMCL_INT32 ? VMCL_STRING : VMCL_ERROR;
        return numeric;
    case VMO_REM:
        return left == VMCL_REAL && right == VMCL_INT64 ? uint8_t(VMCL_INT64) : numeric;
    case VMO_AND:
    case VMO_OR:
    case VMO_XOR:
        if (left == VMCL_BOOL && right == VMCL_BOOL) return VMCL_BOOL;
        if ((left == VMCL_BOOL && right == VMCL_REAL) || (left == VMCL_REAL && right == VMCL_BOOL))
            return slot == VMO_XOR ? VMCL_ERROR : VMCL_REAL;
        return numeric;
    case VMO_SUB:
    case VMO_DIV:
    case VMO_MOD:
    case VMO_SHL:
    case VMO_SHR:
        return numeric;
    default:
        return VMCL_ERROR;
    }
}

// The item a typed result class is placed as; a pair without a rule leaves an 8-byte zero.
constexpr uint8_t VM_SortOfResult(uint8_t cls)
{
    switch (cls)
    {
    case VMCL_INT32:
    case VMCL_BOOL:
        return VMSS_NUM4;
    case VMCL_STRING:
        return VMSS_STRING;
    default:
        return VMSS_NUM8;
    }
}

// What one word of conv, an operator or set does to the stack: the items it takes (the top
// first, VMSS_NOTHING for a type that takes none) and the one it leaves (VMSS_NOTHING: none).
struct VMTypedEffect
{
    uint8_t takes[2];
    uint8_t leaves;
};

// False for a word of any other instruction.
inline bool VM_TypedEffectOf(uint32_t w, VMTypedEffect* e)
{
    const uint32_t t1 = VMI_T1(w), t2 = VMI_T2(w);
    e->takes[0] = VM_SortOfType(t1);
    e->takes[1] = VMSS_NOTHING;
    e->leaves = VMSS_VALUE;
    switch (VMI_Slot(w))
    {
    case VMO_CONV:
        if ((w & 0x100) != 0)
            e->leaves = VMSS_NUM4; // the Boolean mode
        else if ((w & 0x200) != 0)
            e->leaves = VMSS_VALUE; // the number mode
        else if (t1 > VMT_STRING || t2 > VMT_STRING)
        {
            // Reported when it runs; the stack stays as it was.
            e->takes[0] = VMSS_NOTHING;
            e->leaves = VMSS_NOTHING;
        }
        else
            e->leaves = VM_SortOfType(t2);
        return true;
    case VMO_NEG:
    case VMO_NOT:
        if (VM_ConversionMode(w))
            e->leaves = VMI_Slot(w) == VMO_NOT && VMI_Mode(w) == 1 ? VMSS_NUM4 : VMSS_VALUE;
        else if (t1 == VMT_STRING)
            e->leaves = VMSS_VALUE; // the parsed number as a whole real value
        else
            e->leaves = e->takes[0]; // in place; nothing for types 7 to 15
        return true;
    case VMO_SET:
        e->takes[1] = VM_SortOfType(t2);
        e->leaves = VMSS_NUM4;
        return true;
    case VMO_MUL:
    case VMO_DIV:
    case VMO_REM:
    case VMO_MOD:
    case VMO_ADD:
    case VMO_SUB:
    case VMO_AND:
    case VMO_OR:
    case VMO_XOR:
    case VMO_SHL:
    case VMO_SHR:
        e->takes[1] = VM_SortOfType(t2);
        if (!VM_ConversionMode(w) && t1 != VMT_VARIABLE && t2 != VMT_VARIABLE)
            e->leaves = VM_SortOfResult(VM_TypedRule(VMI_Slot(w), VM_ClassOfType(t2), VM_ClassOfType(t1)));
        return true;
    default:
        return false;
    }
}
