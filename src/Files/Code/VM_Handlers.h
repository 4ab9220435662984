// The instruction handlers of the interpreter: pushes, pops and duplicates, the arithmetic,
// bitwise and shift operators, the conversion and the comparison.
//
// Every handler takes the instruction word, the stack pointer (the stack grows down; the pointer
// addresses the topmost item), the bytes after the word and the execution context, and returns
// the new stack pointer. Operator words carry the right-hand operand's type in T1 (the top item)
// and the left-hand operand's in T2.
#pragma once

#include <cstdint>
#include <cstring>

#include "Files/Code/Code_Value.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Support/Support_Numbers.h"

struct VMExec;

// ---- Pushes, pops and duplicates ----
uint8_t* DoPush(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoPushLocal(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoPushGlobal(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoPushBuiltin(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoPushImmediate(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoPop(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
// pop.v.v into a local, chosen by pre-decoding; a plain value into a whole local goes straight
// into the frame's cached cell.
uint8_t* DoPopLocal(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
// pop.v.i and pop.v.d into a local: a whole one on the frame's cell, else as pop does.
uint8_t* DoPopLocalNumber(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
// A number pushed and at once stored into a whole local by its type's pop.v.i or pop.v.d, chosen
// by pre-decoding where both words would have their general forms (the push its slot's handler,
// the store DoPopLocalNumber): the push, then the store's handler with no return to the loop
// between. Push: VMOB_PUSHIMMEDIATE (push.i.e), VMOB_PUSH (push.i) or VMI_PUSH_DOUBLE_FORM (push.d).
constexpr uint32_t VMI_PUSH_DOUBLE_FORM = 0x100;
template <uint32_t Push> uint8_t* VM_PushNumberPopLocal(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoDup(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
// push.v of a whole local named in the immediate, chosen by pre-decoding: a plain value is
// copied from the frame's cached cell, everything else goes through DoPush.
uint8_t* DoPushLocalVar(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
// push.v of argumentN (scope -15), the same way from the running function's argument array.
uint8_t* DoPushArgumentVar(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
// push.v of a whole named variable of self, and of the object on the stack: an own cell's plain
// value directly, everything else through DoPush.
uint8_t* DoPushSelfField(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoPushMember(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
// push.v of a whole global named in the immediate: a cell that exists with a value read as pushglb
// reads it, everything else (a missing or unset cell, an accessor) through DoPush.
uint8_t* DoPushGlobalVar(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
// push.v of a whole built-in variable named in the immediate: one with a getter straight to it, as
// DoPush goes, without DoPush's own frame; everything else through DoPush.
uint8_t* DoPushBuiltinVar(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
// popz; words with the opcode byte 0xFF go on to DoBreak.
uint8_t* DoPopNull(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoBreak(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);

// ---- Branches, calls, returns and with blocks ----
uint8_t* DoBranch(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoBranchTrue(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoBranchFalse(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoCall(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoPushEnv(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoPopEnv(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoRet(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoExit(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
// call.i of a constant built-in index, and of a constant script index, chosen by pre-decoding.
uint8_t* CallBuiltinFast(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* CallScriptFast(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);

class CScript;
class CInstance;
class ZVObjectBase;
// Enters a script inside the running context: the argc arguments at sp (first on top) become its
// argument array, a frame record below them saves the caller, and the context switches to the
// script's block. locals: the locals object to run with (null: one is made when the code has
// locals). Returns the new stack pointer (the frame record).
uint8_t* VM_CallScript(CScript* script, int32_t argc, uint8_t* sp, VMExec* exec, ZVObjectBase* locals);
// Calls what a value holds (a method, or a function index) from native code. args: argc
// pointers to the argument values, which stay the caller's.
void CallMethodValue(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue* function,
                     RValue** args);

// The array registers of the multi-dimensional writes: the array "pushac" reached last, and the
// one "savearef" put aside.
extern void* g_CurrentArrayRef;
extern void* g_SavedArrayRef;

// ---- Arithmetic ----
uint8_t* DoAdd(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoSub(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoMul(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoDiv(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoRem(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoMod(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);

// ---- Bitwise, logical and shift ----
uint8_t* DoAnd(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoOr(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoXor(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoShl(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoShr(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoNeg(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoNot(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);

// ---- Conversion and comparison ----
uint8_t* DoConv(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
// conv.i.v with no mode bits, chosen by pre-decoding: the integer becomes a real value.
uint8_t* DoConvIntToVar(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
uint8_t* DoSet(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);

// ---- Shared by the handlers ----

// Reads one stack item of the type as a whole value and returns the address just past it.
// Types 0-3 give a real, 4 a bool, 5 the value itself, 6 a string taking over the item's
// reference, 9 undefined (consuming nothing); any other type leaves dest as it was and consumes
// nothing.
uint8_t* VM_PopAsValue(RValue* dest, uint32_t type, uint8_t* item);

// A new string record (one reference) holding a copy of length bytes of text.
RefString* VM_NewString(const char* text, int32_t length);

// Stack items are packed by size (4, 8 or 16 bytes), so any item may lie at a 4-byte boundary:
// every access goes through a copy.
namespace vm
{
template <class T> inline T Load(const uint8_t* at)
{
    T value;
    memcpy(&value, at, sizeof value);
    return value;
}
template <class T> inline void Store(uint8_t* at, T value)
{
    memcpy(at, &value, sizeof value);
}

inline uint32_t KindAt(const uint8_t* item)
{
    return Load<uint32_t>(item + 12);
}
// A whole value: payload, flags and kind.
inline void StoreValue(uint8_t* at, int64_t payload, uint32_t flags, uint32_t kind)
{
    Store<int64_t>(at, payload);
    Store<uint64_t>(at + 8, uint64_t(flags) | uint64_t(kind) << 32);
}
// Payload and kind only: the flags word keeps what the slot held. Flags and kind go as one
// 8-byte store, so a whole value read back at once (CopyValue) is forwarded from the stores.
inline void StoreResult(uint8_t* at, int64_t payload, uint32_t kind)
{
    const uint64_t high = uint64_t(Load<uint32_t>(at + 8)) | uint64_t(kind) << 32;
    Store<int64_t>(at, payload);
    Store<uint64_t>(at + 8, high);
}
// A whole 16-byte value moved as two 8-byte halves. Hot values are written half by half (a
// result's payload, then flags and kind); a 16-byte load over two recent stores cannot be
// forwarded from them and stalls until they retire.
inline void CopyValue(void* to, const void* from)
{
    uint64_t low, high;
    memcpy(&low, from, 8);
    memcpy(&high, static_cast<const uint8_t*>(from) + 8, 8);
    asm("" : "+r"(low), "+r"(high)); // keeps the halves apart (no 16-byte vector move)
    memcpy(to, &low, 8);
    memcpy(static_cast<uint8_t*>(to) + 8, &high, 8);
}
inline int64_t RealBits(double value)
{
    int64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Toward zero; NaN gives 0 and values beyond the range saturate, so nothing traps.
inline int64_t Trunc64(double x) { return Number_ToInt64(x); }
inline int32_t Trunc32(double x) { return Number_ToInt32(x); }

// The typed comparisons' decision on the difference of the operands (or the sign of an integer
// comparison), with the tolerance: NaN is never true.
inline bool DecideNumber(uint32_t kind, double d, double e)
{
    if (d != d) return false;
    switch (kind)
    {
    case VMC_LT:
        return d < -e;
    case VMC_LE:
        return d <= e;
    case VMC_EQ:
        return -e <= d && d <= e;
    case VMC_NE:
        return d < -e || d > e;
    case VMC_GE:
        return d >= -e;
    case VMC_GT:
        return d > e;
    default:
        return false;
    }
}

// The longest prefix strtod (C locale) or strtoll (base 10) accepts; false when none.
bool ParseReal(const RefString* text, double* out);
bool ParseInt64(const RefString* text, int64_t* out);
// A text read as a Boolean: a number above 0.5, else "true" or "false" in any case.
bool ParseBool(const RefString* text, bool* out);
} // namespace vm
