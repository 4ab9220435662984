// The interpreter's instruction word: opcodes, handler slots, type nibbles, variable references,
// function indices and break sub-codes.
//
// An instruction is a 32-bit little-endian word, followed by an operand when bit 30 is set:
//   bits 24-31  opcode byte; the handler slot is its low five bits, bit 30 the operand flag
//   bits 16-19  T1, the type of the item on top of the stack (the right-hand operand)
//   bits 20-23  T2, the type of the item beneath it (the left-hand operand, conv's target)
//   bits  8-11  operator mode of the operators and conv, comparison kind of set
//   bits  0-15  signed immediate (push.i constant, variable scope, call argument count, break code)
//   bits  0-22  signed branch offset in 4-byte words, relative to the branch itself
#pragma once

#include <cstdint>

// ---- Type nibbles ----

enum VMType : uint32_t
{
    VMT_DOUBLE = 0,
    VMT_FLOAT = 1,
    VMT_INT = 2,
    VMT_LONG = 3,
    VMT_BOOL = 4,
    VMT_VARIABLE = 5,     // operand: a variable reference word; stack item: a whole RValue
    VMT_STRING = 6,       // operand: string table index; stack item: RefString pointer
    VMT_DEBUGSTRING = 7,  // operand: index into the debugger's string table
    VMT_DELETE = 8,       // delete or test mode of pop
    VMT_UNDEFINED = 9,
    VMT_IMMEDIATE = 15,   // the value is the word's own 16-bit immediate
};

// Operand bytes after a word with the operand flag, by T1. Floats take 4 bytes both as operands
// and as stack items, throughout.
inline uint32_t VM_OperandSize(uint32_t type)
{
    static constexpr uint8_t sizes[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    return sizes[type & 0xF];
}

// Bytes an item of a type takes on the value stack; 0 for types that are never pushed as such.
inline uint32_t VM_StackItemSize(uint32_t type)
{
    static constexpr uint8_t sizes[7] = {8, 4, 4, 8, 4, 16, 8};
    return type < 7 ? sizes[type] : 0;
}

// ---- Handler slots and opcode bytes ----

enum VMOpcode : uint32_t
{
    VMO_PUSH = 0,
    VMO_PUSHLOCAL = 1,
    VMO_PUSHGLOBAL = 2,
    VMO_PUSHBUILTIN = 3,
    VMO_PUSHIMMEDIATE = 4,
    VMO_POP = 5,
    VMO_DUP = 6,
    VMO_CONV = 7,
    VMO_MUL = 8,
    VMO_DIV = 9,
    VMO_REM = 10,
    VMO_MOD = 11,
    VMO_ADD = 12,
    VMO_SUB = 13,
    VMO_AND = 14,
    VMO_OR = 15,
    VMO_XOR = 16,
    VMO_NEG = 17,
    VMO_NOT = 18,
    VMO_SHL = 19,
    VMO_SHR = 20,
    VMO_SET = 21,
    VMO_BRANCH = 22,
    VMO_BRANCHTRUE = 23,
    VMO_BRANCHFALSE = 24,
    VMO_CALL = 25,
    VMO_PUSHENV = 26,
    VMO_POPENV = 27,
    VMO_RET = 28,
    VMO_EXIT = 29,
    VMO_POPNULL = 30,
    VMO_BREAK = 31,
    VMO_SLOT_COUNT = 32,
};

// The opcode bytes compiled code uses. Two bytes of one slot differ only in the operand flag.
enum VMOpcodeByte : uint8_t
{
    VMOB_PUSH = 0xC0,
    VMOB_PUSHV = 0x80, // push without an operand
    VMOB_PUSHLOCAL = 0xC1,
    VMOB_PUSHGLOBAL = 0xC2,
    VMOB_PUSHBUILTIN = 0xC3,
    VMOB_PUSHIMMEDIATE = 0x84,
    VMOB_POP = 0x45,
    VMOB_POPV = 0x05, // pop without an operand
    VMOB_DUP = 0x86,
    VMOB_CONV = 0x07,
    VMOB_MUL = 0x08,
    VMOB_DIV = 0x09,
    VMOB_REM = 0x0A,
    VMOB_MOD = 0x0B,
    VMOB_ADD = 0x0C,
    VMOB_SUB = 0x0D,
    VMOB_AND = 0x0E,
    VMOB_OR = 0x0F,
    VMOB_XOR = 0x10,
    VMOB_NEG = 0x11,
    VMOB_NOT = 0x12,
    VMOB_SHL = 0x13,
    VMOB_SHR = 0x14,
    VMOB_SET = 0x15,
    VMOB_BRANCH = 0xB6,
    VMOB_BRANCHTRUE = 0xB7,
    VMOB_BRANCHFALSE = 0xB8,
    VMOB_CALL = 0xD9,
    VMOB_CALLV = 0x99, // call without an operand: the callee is on the stack
    VMOB_PUSHENV = 0xBA,
    VMOB_POPENV = 0xBB,
    VMOB_RET = 0x9C,
    VMOB_EXIT = 0x9D,
    VMOB_POPNULL = 0x9E,
    VMOB_BREAK = 0xFF,
};

// Opcode bits: one-type instructions (pushes, dup, call, ret, exit, popz) have bit 7; the branch
// family and break have bit 5; the two-type instructions have neither.
constexpr uint32_t VMOB_ONE_TYPE = 0x80;
constexpr uint32_t VMOB_BRANCH_FAMILY = 0x20;
constexpr uint32_t VMOB_OPERAND = 0x40;

constexpr uint32_t VMI_OPERAND_FLAG = 0x40000000;
constexpr uint32_t VMI_BRANCH_MASK = 0x007FFFFF;
// bit 23 of pushenv: a struct on top of the stack is the target
constexpr uint32_t VMI_PUSHENV_STRUCT = 0x00800000;
// bits 16-23 of popenv's early-exit form (a break or return leaving a with block)
constexpr uint32_t VMI_POPENV_EXIT = 0xF0;
// bit 15 of shr: unsigned shift; bit 15 of dup: swap mode
constexpr uint32_t VMI_SHR_UNSIGNED = 0x8000;
constexpr uint32_t VMI_DUP_SWAP = 0x8000;

inline uint32_t VMI_OpcodeByte(uint32_t w) { return w >> 24; }
inline uint32_t VMI_Slot(uint32_t w) { return (w >> 24) & 0x1F; }
inline bool VMI_HasOperand(uint32_t w) { return (w & VMI_OPERAND_FLAG) != 0; }
inline uint32_t VMI_T1(uint32_t w) { return (w >> 16) & 0xF; }
inline uint32_t VMI_T2(uint32_t w) { return (w >> 20) & 0xF; }
inline uint32_t VMI_Mode(uint32_t w) { return (w >> 8) & 0xF; }
inline int32_t VMI_Immediate(uint32_t w) { return int16_t(uint16_t(w & 0xFFFF)); }
// Signed 23-bit word count.
inline int32_t VMI_BranchOffset(uint32_t w)
{
    return int32_t((w & VMI_BRANCH_MASK) << 9) >> 9;
}
// Bytes from the instruction's first byte to the next one.
inline uint32_t VMI_Size(uint32_t w)
{
    return 4 + (VMI_HasOperand(w) ? VM_OperandSize(VMI_T1(w)) : 0);
}

constexpr uint32_t VMI_Make(uint32_t opcodeByte, uint32_t t1, uint32_t t2, uint32_t low16)
{
    return opcodeByte << 24 | (t2 & 0xF) << 20 | (t1 & 0xF) << 16 | (low16 & 0xFFFF);
}

// ---- Comparison kinds of set (bits 8-11) ----

enum VMCompare : uint32_t
{
    VMC_NONE = 0,
    VMC_LT = 1,
    VMC_LE = 2,
    VMC_EQ = 3,
    VMC_NE = 4,
    VMC_GE = 5,
    VMC_GT = 6,
    VMC_REL_LT = 7, // the language runtime's relational comparison
    VMC_REL_GT = 8,
    VMC_REL_LE = 9,
    VMC_REL_GE = 10,
    VMC_IN = 11,
    VMC_LOOSE_EQ = 12,
    VMC_LOOSE_NE = 13,
    VMC_STRICT_EQ = 14,
    VMC_STRICT_NE = 15,
};

// ---- Variable scopes ----

enum VarScope : int32_t
{
    VS_SELF = -1,
    VS_OTHER = -2,
    VS_ALL = -3,
    VS_NOONE = -4,
    VS_GLOBAL = -5,
    VS_BUILTIN = -6,
    VS_LOCAL = -7,
    VS_LOCAL_OR_SELF = -8,
    VS_STACKTOP = -9,
    VS_MEMBER = -10,
    VS_SCOPE_CHAIN = -11,
    VS_LOCALS_CHAIN = -12,
    VS_OUTER_ARGUMENT = -13,
    VS_NONE = -14,
    VS_ARGUMENT = -15,
    VS_STATIC = -16,
};
// Object indices lie below it, instance ids from it.
constexpr int32_t VS_INSTANCE_BASE = 100000;

// The variable reference word, operand of the pushes and pops of a variable.
constexpr uint32_t VMVAR_ID_MASK = 0x07FFFFFF;
constexpr uint32_t VMVAR_PREPARE = 1u << 28;  // read: make an array; store: clear deletable
constexpr uint32_t VMVAR_IMMSCOPE = 1u << 29; // scope is the immediate (else taken from the stack)
constexpr uint32_t VMVAR_INSTANCE = 1u << 30; // the scope plus 100000 is an instance id
constexpr uint32_t VMVAR_WHOLE = 1u << 31;    // whole value (else an index is taken from the stack)
constexpr int32_t VMVAR_WHOLE_INDEX = int32_t(0x80000000u);
// A reference to a whole variable of the immediate's scope, with no array making or instance id.
inline bool VM_IsWholeImmediateRef(uint32_t ref)
{
    return (ref & 0xF8000000u) == (VMVAR_WHOLE | VMVAR_IMMSCOPE);
}

// The id of the static marker set in a code object's static struct.
constexpr int32_t VMVAR_STATIC_MARKER = 99999;

// ---- Function indices (operand of call) ----

constexpr int32_t FUNCINDEX_SCRIPT_BASE = 100000;     // scripts: index + 100000
constexpr int32_t FUNCINDEX_SCRIPT_FROM_STACK = 499999; // script id taken from the stack
constexpr int32_t FUNCINDEX_EXTENSION_BASE = 500000;  // extension functions: id + 500000

// ---- Break sub-codes (immediate of opcode 0xFF) ----

enum BreakSubCode : uint32_t
{
    BREAK_BREAKPOINT = 0x0000,
    BREAK_ISNULLISH = 0xFFF6, // pushes whether the top value is undefined or a null pointer
    BREAK_RESTOREAREF = 0xFFF7,
    BREAK_SAVEAREF = 0xFFF8,
    BREAK_SETSTATIC = 0xFFF9,
    BREAK_ISSTATICOK = 0xFFFA,
    BREAK_SETOWNER = 0xFFFB,
    BREAK_PUSHAC = 0xFFFC,
    BREAK_POPAF = 0xFFFD,
    BREAK_PUSHAF = 0xFFFE,
    BREAK_CHKINDEX = 0xFFFF,
};

// The word the debugger run loop executes in place of an instruction when it stops.
constexpr uint32_t VMI_DEBUG_BREAK = 0xFF0F0000;
