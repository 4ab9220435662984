// Fused handlers: one dispatch for a run of instructions that commonly follow each other (pairs,
// and the expression runs push, push, operator and a store).
//
// Each instruction of the run is a fast part: it does its instruction's plain case and says so,
// or does nothing. When the first part declines, its general handler runs the instruction as
// usual; when a later one declines (an operand of another sort, or a word that is no longer the
// one decoded, such as a breakpoint patched over it), the loop runs that instruction by itself
// next. So the run does exactly what its instructions do one by one, and each later instruction
// keeps its own handler for anything that jumps to it.
#pragma once

#include <cstdint>
#include <cstring>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Function/Function_Math.h"

// A fast part: the instruction word, the stack pointer (moved when the part is done), the bytes
// after the word, the context. True when done.
typedef bool (*VMFastPart)(uint32_t w, uint8_t*& sp, const uint8_t* operand, VMExec* exec);

// ---- The parts of the stack instructions ----

// push.v of argumentN (scope -15); in VM_Exec_Stack.cpp, beside the argument numbering.
bool VM_TryPushArgument(uint32_t w, uint8_t*& sp, const uint8_t* operand, VMExec* exec);
// The id of `argument_relative`, from which the argument variables are numbered; -1 when none.
// Looked up again only when built-in variables were added; the kept answer is read inline.
extern int32_t g_VMArgumentBaseCount; // g_BuiltinVariableCount when the id was looked up; -1: never
extern int32_t g_VMArgumentBaseId;
int32_t VM_FindArgumentBase();
[[gnu::always_inline]] inline int32_t VM_ArgumentBase()
{
    if (g_VMArgumentBaseCount == g_BuiltinVariableCount) [[likely]]
        return g_VMArgumentBaseId;
    return VM_FindArgumentBase();
}

// Kinds whose copy is the 16 bytes themselves (a string only adds a reference).
inline bool VM_PlainKind(uint32_t kind)
{
    switch (kind & KIND_MASK)
    {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_UNDEFINED:
        return true;
    default:
        return false;
    }
}

// A value copied out of a cell as AssignValue into an empty value would copy it: plain kinds,
// strings (a reference more) and objects that are no accessor (the write barrier with the holder
// the general path has on top). False, with nothing done, for any other kind.
[[gnu::always_inline]] inline bool VM_CopyOut(const RValue* cell, uint8_t* to, ZVObjectBase* holder)
{
    const uint32_t kind = cell->kind & KIND_MASK;
    if (VM_PlainKind(kind))
    {
        vm::CopyValue(to, cell);
        return true;
    }
    if (kind == VALUE_STRING)
    {
        vm::CopyValue(to, cell);
        if (cell->pRefString != nullptr) ++cell->pRefString->m_refCount;
        return true;
    }
    if (kind == VALUE_OBJECT && cell->pObj != nullptr && cell->pObj->m_kind != OBJECT_KIND_PROPERTY)
    {
        vm::CopyValue(to, cell);
        ObjectWriteBarrier(holder, cell->pObj);
        return true;
    }
    return false;
}

// The cell of a local id not cached yet: found in the locals object and kept. Out of line, so the
// handlers' cached path needs few registers.
[[gnu::noinline, gnu::cold]] inline RValue* VM_FindUncachedLocalCell(VMExec* exec, ZVObjectBase* locals, int32_t id)
{
    RValue* cell = locals->FindSlot(id);
    if (cell != nullptr)
        VM_CacheLocalCell(exec, id, cell);
    return cell;
}

// The frame's cell of a local id, found once and then kept; null when it has none (none made).
[[gnu::always_inline]] inline RValue* VM_FindLocalCell(VMExec* exec, ZVObjectBase* locals, int32_t id)
{
    if (RValue* cell = VM_CachedLocalCell(exec, id))
        return cell;
    return VM_FindUncachedLocalCell(exec, locals, id);
}

[[gnu::always_inline]] inline bool VM_TryPushLocal(uint32_t w, uint8_t*& sp, const uint8_t* operand, VMExec* exec)
{
    ZVObjectBase* locals = exec->pLocals;
    if ((w & 0xFF0FFFFFu) != VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, 0xFFF9) || locals == nullptr) return false;
    const uint32_t ref = vm::Load<uint32_t>(operand);
    if (!VM_IsWholeImmediateRef(ref)) return false;
    const int32_t id = int32_t(ref & VMVAR_ID_MASK);
    const RValue* cell = VM_FindLocalCell(exec, locals, id);
    if (cell == nullptr) return false;
    // The general read holds the locals object while it copies.
    if (!VM_CopyOut(cell, sp - 16, locals)) return false;
    g_IndexError.error = 0;
    g_VariableNotFound = false;
    sp -= 16;
    return true;
}

[[gnu::always_inline]] inline bool VM_TryPushNumber(uint32_t w, uint8_t*& sp, const uint8_t* operand, VMExec*)
{
    if (VMI_OpcodeByte(w) == VMOB_PUSHIMMEDIATE)
    {
        sp -= 4;
        vm::Store<int32_t>(sp, VMI_Immediate(w));
        return true;
    }
    if (VMI_OpcodeByte(w) != VMOB_PUSH) return false;
    if (VMI_T1(w) == VMT_INT)
    {
        sp -= 4;
        memcpy(sp, operand, 4);
        return true;
    }
    if (VMI_T1(w) == VMT_DOUBLE)
    {
        sp -= 8;
        memcpy(sp, operand, 8);
        return true;
    }
    return false;
}

// The locals object a store goes into: made now when it is pending (VM_MakeLocalsToStore, VM_Exec.h).
// ref: the store's reference, whose cell the store then makes or finds.
[[gnu::always_inline]] inline ZVObjectBase* VM_LocalsToStore(VMExec* exec, uint32_t ref)
{
    ZVObjectBase* locals = exec->pLocals;
    if (locals == nullptr && VM_LocalsPending(exec->localsBorrowed))
        locals = VM_MakeLocalsToStore(exec, VM_IsWholeImmediateRef(ref) ? int32_t(ref & VMVAR_ID_MASK) : -1);
    return locals;
}

[[gnu::always_inline]] inline bool VM_TryPopLocal(uint32_t w, uint8_t*& sp, const uint8_t* operand, VMExec* exec)
{
    if ((w & 0xFFFFFFFFu) != (uint32_t(VMOB_POP) << 24 | 0x55FFF9u)) return false;
    const uint32_t ref = vm::Load<uint32_t>(operand);
    ZVObjectBase* locals = VM_LocalsToStore(exec, ref);
    if (locals == nullptr) return false;
    if (!VM_IsWholeImmediateRef(ref)) return false;
    const int32_t id = int32_t(ref & VMVAR_ID_MASK);
    RValue* cell = VM_CachedLocalCell(exec, id);
    if (cell == nullptr)
    {
        cell = locals->GetOrCreateSlotInline(id);
        VM_CacheLocalCell(exec, id, cell);
    }
    const uint32_t oldKind = cell->kind & KIND_MASK;
    const uint32_t newKind = vm::Load<uint32_t>(sp + 12) & KIND_MASK;
    if (!(VM_PlainKind(oldKind) || oldKind == VALUE_UNSET) || !VM_PlainKind(newKind)) return false;
    g_IndexError.error = 0;
    vm::CopyValue(cell, sp);
    sp += 16;
    return true;
}

[[gnu::always_inline]] inline bool VM_TryPopNull(uint32_t w, uint8_t*& sp, const uint8_t*, VMExec*)
{
    if (VMI_OpcodeByte(w) != VMOB_POPNULL) return false;
    switch (VMI_T1(w))
    {
    case VMT_INT:
        sp += 4;
        return true;
    case VMT_DOUBLE:
        sp += 8;
        return true;
    case VMT_VARIABLE:
        if (!VM_PlainKind(vm::Load<uint32_t>(sp + 12))) return false;
        sp += 16;
        return true;
    default:
        return false;
    }
}


// pop.v.i and pop.v.d into a whole local: the typed item becomes a real with no flags, as the
// general store makes it, and goes into a cell that holds a plain value or none.
[[gnu::always_inline]] inline bool VM_TryPopLocalTyped(uint32_t w, uint8_t*& sp, const uint8_t* operand, VMExec* exec)
{
    const bool isInt = w == VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_INT, 0xFFF9);
    if (!isInt && w != VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_DOUBLE, 0xFFF9)) return false;
    const uint32_t ref = vm::Load<uint32_t>(operand);
    if (!VM_IsWholeImmediateRef(ref)) return false;
    ZVObjectBase* locals = VM_LocalsToStore(exec, ref);
    if (locals == nullptr) return false;
    const int32_t id = int32_t(ref & VMVAR_ID_MASK);
    RValue* cell = VM_CachedLocalCell(exec, id);
    if (cell == nullptr)
    {
        cell = locals->GetOrCreateSlotInline(id);
        VM_CacheLocalCell(exec, id, cell);
    }
    const uint32_t oldKind = cell->kind & KIND_MASK;
    if (!VM_PlainKind(oldKind) && oldKind != VALUE_UNSET) return false;
    g_IndexError.error = 0;
    const double value = isInt ? double(vm::Load<int32_t>(sp)) : vm::Load<double>(sp);
    vm::StoreValue(reinterpret_cast<uint8_t*>(cell), vm::RealBits(value), 0, VALUE_REAL);
    sp += isInt ? 4 : 8;
    return true;
}

// ---- Fields of self and of a struct on the stack ----
//
// push.v and pop.v.v of a whole named variable (an id of the name registry, never a built-in)
// of self or of the object below the reference: an own cell that exists and a plain value, as
// Variable_GetValue and Variable_SetValue would find and copy it; anything else (a missing cell,
// a prototype's or the static struct's, an accessor, an array, a target that is no object) goes
// the long way.

[[gnu::always_inline]] inline bool VM_ReadField(ZVObjectBase* object, uint32_t ref, uint8_t* place)
{
    const int32_t id = int32_t(ref & VMVAR_ID_MASK);
    if (object == nullptr || !VM_IsWholeImmediateRef(ref) || id < VARIABLE_FIRST_SCRIPT) return false;
    const RValue* cell = object->FindSlot(id);
    if (cell == nullptr) return false;
    if ((cell->kind & KIND_MASK) == VALUE_OBJECT)
    {
        // The general read holds nothing while it copies: the barrier is the top holder's, and
        // with none it has nothing to do.
        ZVObjectBase* referent = cell->pObj;
        if (referent == nullptr || referent->m_kind == OBJECT_KIND_PROPERTY) return false;
        vm::CopyValue(place, cell);
        if (ZVObjectBase* holder = GC_TopHolder()) ObjectWriteBarrier(holder, referent);
    }
    else if (!VM_CopyOut(cell, place, nullptr))
        return false;
    g_IndexError.error = 0;
    g_VariableNotFound = false;
    return true;
}

[[gnu::always_inline]] inline bool VM_WriteField(ZVObjectBase* object, uint32_t ref, const uint8_t* value)
{
    const int32_t id = int32_t(ref & VMVAR_ID_MASK);
    if (object == nullptr || !VM_IsWholeImmediateRef(ref) || id < VARIABLE_FIRST_SCRIPT) return false;
    RValue* cell = object->FindSlot(id);
    if (cell == nullptr) return false;
    const uint32_t oldKind = cell->kind & KIND_MASK;
    if (!(VM_PlainKind(oldKind) || oldKind == VALUE_UNSET) || !VM_PlainKind(vm::Load<uint32_t>(value + 12))) return false;
    g_IndexError.error = 0;
    vm::CopyValue(cell, value);
    return true;
}

// The object a stack-top target names, when it is one.
[[gnu::always_inline]] inline ZVObjectBase* VM_TargetObject(const uint8_t* item)
{
    if ((vm::Load<uint32_t>(item + 12) & KIND_MASK) != VALUE_OBJECT) return nullptr;
    return vm::Load<ZVObjectBase*>(item);
}

[[gnu::always_inline]] inline bool VM_TryPushSelfField(uint32_t w, uint8_t*& sp, const uint8_t* operand, VMExec* exec)
{
    if ((w & 0xFF0FFFFFu) != VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, 0xFFFF)) return false;
    if (!VM_ReadField(reinterpret_cast<ZVObjectBase*>(exec->pSelf), vm::Load<uint32_t>(operand), sp - 16)) return false;
    sp -= 16;
    return true;
}

[[gnu::always_inline]] inline bool VM_TryPushMember(uint32_t w, uint8_t*& sp, const uint8_t* operand, VMExec*)
{
    if ((w & 0xFF0FFFFFu) != VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, 0xFFF7)) return false;
    // The field takes the target's place; the target held no reference of its own.
    return VM_ReadField(VM_TargetObject(sp), vm::Load<uint32_t>(operand), sp);
}

[[gnu::always_inline]] inline bool VM_TryPopSelfField(uint32_t w, uint8_t*& sp, const uint8_t* operand, VMExec* exec)
{
    if (w != VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, 0xFFFF)) return false;
    if (!VM_WriteField(reinterpret_cast<ZVObjectBase*>(exec->pSelf), vm::Load<uint32_t>(operand), sp)) return false;
    sp += 16;
    return true;
}

[[gnu::always_inline]] inline bool VM_TryPopMember(uint32_t w, uint8_t*& sp, const uint8_t* operand, VMExec*)
{
    if (w != VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, 0xFFF7)) return false;
    if (!VM_WriteField(VM_TargetObject(sp), vm::Load<uint32_t>(operand), sp + 16)) return false;
    sp += 32;
    return true;
}

// ---- Runs of field accesses ----
//
// The field accesses of one statement (s.x += s.hspeed with s an argument, x += hspeed on self) in
// one dispatch. Pre-decoding found the run's shape inside the block; each step is one or two of
// its instructions done as they would be one by one, on the words read afresh (a breakpoint
// patched over one is no longer the word decoded). The run stops before the first step that would
// go another way and leaves it, with its own handler, to the loop.

// Whether a cell's value is copied out as VM_ReadField copies it (no side effect yet).
[[gnu::always_inline]] inline bool VM_FieldCopyable(const RValue* cell)
{
    const uint32_t kind = cell->kind & KIND_MASK;
    if (VM_PlainKind(kind) || kind == VALUE_STRING) return true;
    return kind == VALUE_OBJECT && cell->pObj != nullptr && cell->pObj->m_kind != OBJECT_KIND_PROPERTY;
}

// The copy of a copyable cell; an object's barrier is the holder's (none: nothing to do).
[[gnu::always_inline]] inline void VM_FieldCopy(const RValue* cell, uint8_t* to, ZVObjectBase* holder)
{
    vm::CopyValue(to, cell);
    const uint32_t kind = cell->kind & KIND_MASK;
    if (kind == VALUE_STRING)
    {
        if (cell->pRefString != nullptr) ++cell->pRefString->m_refCount;
    }
    else if (kind == VALUE_OBJECT && holder != nullptr)
        ObjectWriteBarrier(holder, cell->pObj);
}

// The object a push of argumentN would leave for the member access after it: an argument that was
// given and holds a struct or an instance that is no engine accessor; null for any other.
[[gnu::always_inline]] inline ZVObjectBase* VM_ArgumentTarget(const uint8_t* at, VMExec* exec)
{
    if ((vm::Load<uint32_t>(at) & 0xFF0FFFFFu) != VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(VS_ARGUMENT)))
        return nullptr;
    const uint32_t ref = vm::Load<uint32_t>(at + 4);
    if (!VM_IsWholeImmediateRef(ref)) return nullptr;
    const int32_t base = VM_ArgumentBase();
    const int32_t n = int32_t(ref & VMVAR_ID_MASK) - base - 2;
    if (base < 0 || n < 0 || n >= exec->argCount) return nullptr;
    const RValue* arg = &exec->pArgs[n];
    if ((arg->kind & KIND_MASK) != VALUE_OBJECT) return nullptr;
    ZVObjectBase* object = arg->pObj;
    return object != nullptr && object->m_kind != OBJECT_KIND_PROPERTY ? object : nullptr;
}

// The argument a push of argumentN at `at` reads, when it was given; null for any other push.
[[gnu::always_inline]] inline const RValue* VM_ArgumentCell(const uint8_t* at, VMExec* exec)
{
    if ((vm::Load<uint32_t>(at) & 0xFF0FFFFFu) != VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(VS_ARGUMENT)))
        return nullptr;
    const uint32_t ref = vm::Load<uint32_t>(at + 4);
    if (!VM_IsWholeImmediateRef(ref)) return nullptr;
    const int32_t base = VM_ArgumentBase();
    const int32_t n = int32_t(ref & VMVAR_ID_MASK) - base - 2;
    if (base < 0 || n < 0 || n >= exec->argCount) return nullptr;
    return &exec->pArgs[n];
}

// The own cell a whole named variable reference names on an object, or null.
[[gnu::always_inline]] inline RValue* VM_NamedCell(ZVObjectBase* object, uint32_t ref)
{
    const int32_t id = int32_t(ref & VMVAR_ID_MASK);
    if (!VM_IsWholeImmediateRef(ref) || id < VARIABLE_FIRST_SCRIPT) return nullptr;
    return object->FindSlot(id);
}

// What the steps of one run share, found by the first step that needs it: nothing a step does
// changes the top holder or the arguments.
struct VMFieldRunState
{
    uint32_t argumentWord = 0; // the push of the argument last looked at, and its reference
    uint32_t argumentRef = 0;
    ZVObjectBase* argument = nullptr;
    bool holderKnown = false;
    ZVObjectBase* holder = nullptr;

    [[gnu::always_inline]] ZVObjectBase* Holder()
    {
        if (!holderKnown)
        {
            holder = GC_TopHolder();
            holderKnown = true;
        }
        return holder;
    }
    [[gnu::always_inline]] ZVObjectBase* Argument(const uint8_t* at, VMExec* exec)
    {
        const uint32_t w = vm::Load<uint32_t>(at), ref = vm::Load<uint32_t>(at + 4);
        if (argument == nullptr || w != argumentWord || ref != argumentRef)
        {
            argument = VM_ArgumentTarget(at, exec);
            argumentWord = w;
            argumentRef = ref;
        }
        return argument;
    }
};

// push.v argumentN, push.v -9 field: the field's value where the argument would have been read.
struct VMArgumentMemberRead
{
    static constexpr int32_t kBytes = 16, kCount = 2;
    [[gnu::always_inline]] static bool Try(uint8_t*& sp, const uint8_t* at, VMExec* exec, VMFieldRunState& run)
    {
        ZVObjectBase* object = run.Argument(at, exec);
        if (object == nullptr ||
            (vm::Load<uint32_t>(at + 8) & 0xFF0FFFFFu) != VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(VS_STACKTOP)))
            return false;
        const RValue* cell = VM_NamedCell(object, vm::Load<uint32_t>(at + 12));
        if (cell == nullptr || !VM_FieldCopyable(cell)) return false;
        // The argument's copy onto the stack, then the field's over it, each with its barrier.
        ZVObjectBase* holder = run.Holder();
        if (holder != nullptr) ObjectWriteBarrier(holder, object);
        sp -= 16;
        VM_FieldCopy(cell, sp, holder);
        g_IndexError.error = 0;
        g_VariableNotFound = false;
        return true;
    }
};

// push.v argumentN, pop.v.v -9 field: the value on top goes into the field.
struct VMArgumentMemberWrite
{
    static constexpr int32_t kBytes = 16, kCount = 2;
    [[gnu::always_inline]] static bool Try(uint8_t*& sp, const uint8_t* at, VMExec* exec, VMFieldRunState& run)
    {
        ZVObjectBase* object = run.Argument(at, exec);
        if (object == nullptr || vm::Load<uint32_t>(at + 8) != VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, 0xFFF7))
            return false;
        RValue* cell = VM_NamedCell(object, vm::Load<uint32_t>(at + 12));
        if (cell == nullptr) return false;
        const uint32_t oldKind = cell->kind & KIND_MASK;
        if (!(VM_PlainKind(oldKind) || oldKind == VALUE_UNSET) || !VM_PlainKind(vm::Load<uint32_t>(sp + 12)))
            return false;
        if (ZVObjectBase* holder = run.Holder()) ObjectWriteBarrier(holder, object);
        g_IndexError.error = 0;
        g_VariableNotFound = false;
        vm::CopyValue(cell, sp);
        sp += 16;
        return true;
    }
};

// push.v argumentN of an argument that was given, as VM_TryPushArgument does it.
struct VMArgumentPush
{
    static constexpr int32_t kBytes = 8, kCount = 1;
    [[gnu::always_inline]] static bool Try(uint8_t*& sp, const uint8_t* at, VMExec* exec, VMFieldRunState& run)
    {
        if ((vm::Load<uint32_t>(at) & 0xFF0FFFFFu) != VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(VS_ARGUMENT)))
            return false;
        const uint32_t ref = vm::Load<uint32_t>(at + 4);
        if (!VM_IsWholeImmediateRef(ref)) return false;
        const int32_t base = VM_ArgumentBase();
        const int32_t n = int32_t(ref & VMVAR_ID_MASK) - base - 2;
        if (base < 0 || n < 0 || n >= exec->argCount) return false;
        const RValue* arg = &exec->pArgs[n];
        if (!VM_FieldCopyable(arg)) return false;
        sp -= 16;
        VM_FieldCopy(arg, sp, (arg->kind & KIND_MASK) == VALUE_OBJECT ? run.Holder() : nullptr);
        g_IndexError.error = 0;
        g_VariableNotFound = false;
        return true;
    }
};

// push.v / pop.v.v of a whole named variable of self.
struct VMSelfFieldRead
{
    static constexpr int32_t kBytes = 8, kCount = 1;
    [[gnu::always_inline]] static bool Try(uint8_t*& sp, const uint8_t* at, VMExec* exec, VMFieldRunState&)
    {
        return VM_TryPushSelfField(vm::Load<uint32_t>(at), sp, at + 4, exec);
    }
};
struct VMSelfFieldWrite
{
    static constexpr int32_t kBytes = 8, kCount = 1;
    [[gnu::always_inline]] static bool Try(uint8_t*& sp, const uint8_t* at, VMExec* exec, VMFieldRunState&)
    {
        return VM_TryPopSelfField(vm::Load<uint32_t>(at), sp, at + 4, exec);
    }
};

// add, sub or mul .v.v of two reals (or Booleans, read as reals): a real in the left operand's
// place, which keeps its flags word, as the general operator leaves it.
struct VMFieldArith
{
    static constexpr int32_t kBytes = 4, kCount = 1;
    [[gnu::always_inline]] static bool Try(uint8_t*& sp, const uint8_t* at, VMExec*, VMFieldRunState&)
    {
        const uint32_t w = vm::Load<uint32_t>(at);
        const uint32_t byte = VMI_OpcodeByte(w);
        if ((byte != VMOB_ADD && byte != VMOB_SUB && byte != VMOB_MUL) ||
            (w & 0xFFFFFF00u) != VMI_Make(byte, VMT_VARIABLE, VMT_VARIABLE, 0))
            return false;
        const uint32_t right = vm::Load<uint32_t>(sp + 12) & KIND_MASK;
        const uint32_t left = vm::Load<uint32_t>(sp + 28) & KIND_MASK;
        if ((right != VALUE_REAL && right != VALUE_BOOL) || (left != VALUE_REAL && left != VALUE_BOOL)) return false;
        const double r = vm::Load<double>(sp);
        const double l = vm::Load<double>(sp + 16);
        const double d = byte == VMOB_ADD ? l + r : byte == VMOB_SUB ? l - r : l * r;
        sp += 16;
        vm::Store<double>(sp, d);
        vm::Store<uint32_t>(sp + 12, VALUE_REAL);
        return true;
    }
};

// push.i.e: the immediate as a 4-byte integer.
struct VMFieldImmediate
{
    static constexpr int32_t kBytes = 4, kCount = 1;
    [[gnu::always_inline]] static bool Try(uint8_t*& sp, const uint8_t* at, VMExec*, VMFieldRunState&)
    {
        const uint32_t w = vm::Load<uint32_t>(at);
        if (VMI_OpcodeByte(w) != VMOB_PUSHIMMEDIATE) return false;
        sp -= 4;
        vm::Store<int32_t>(sp, VMI_Immediate(w));
        return true;
    }
};

// add, sub or mul .i.v of a real (or Boolean) and a 4-byte integer on top: a real in the left
// operand's place, which keeps its flags word.
struct VMFieldArithInt
{
    static constexpr int32_t kBytes = 4, kCount = 1;
    [[gnu::always_inline]] static bool Try(uint8_t*& sp, const uint8_t* at, VMExec*, VMFieldRunState&)
    {
        const uint32_t w = vm::Load<uint32_t>(at);
        const uint32_t byte = VMI_OpcodeByte(w);
        if ((byte != VMOB_ADD && byte != VMOB_SUB && byte != VMOB_MUL) ||
            (w & 0xFFFFFF00u) != VMI_Make(byte, VMT_INT, VMT_VARIABLE, 0))
            return false;
        const uint32_t left = vm::Load<uint32_t>(sp + 16) & KIND_MASK;
        if (left != VALUE_REAL && left != VALUE_BOOL) return false;
        const double r = double(vm::Load<int32_t>(sp));
        const double l = vm::Load<double>(sp + 4);
        const double d = byte == VMOB_ADD ? l + r : byte == VMOB_SUB ? l - r : l * r;
        sp += 4;
        vm::Store<double>(sp, d);
        vm::Store<uint32_t>(sp + 12, VALUE_REAL);
        return true;
    }
};

// ---- Whole statements of field runs ----
//
// A statement whose steps read and write one cell (f += g, f += k) done on that cell where every step
// would take its plain case: the cell found once, the result written in place. Each declines, having
// done nothing, where any step would not; its run then goes step by step (VM_FieldRunWhole).

// Pre-decoding checked the words of a whole statement once; as the register runs do, the statement
// trusts them while no debugger's loop runs, and checks them all while one does (a breakpoint may
// be patched over any of them: the statement is then not done, and its steps meet the breakpoint).
extern int32_t g_VMDebugLoops;
[[gnu::always_inline]] inline bool VM_FieldWordsChecked() { return g_VMDebugLoops != 0; }

// The own cell of a whole named variable: with Probe as VM_NamedCell finds it; without, only where
// the map holds the id at its home entry (null for anything else, which the probing form answers).
// The form without a probe makes no call, so a statement's path needs no saved registers.
template <bool Probe> [[gnu::always_inline]] inline RValue* VM_WholeCell(ZVObjectBase* object, uint32_t ref)
{
    if constexpr (Probe)
        return VM_NamedCell(object, ref);
    const int32_t id = int32_t(ref & VMVAR_ID_MASK);
    const PropertyMap* map = object->m_propertyMap;
    if (!VM_IsWholeImmediateRef(ref) || id < VARIABLE_FIRST_SCRIPT || map == nullptr) return nullptr;
    const int32_t hash = PropertyMap::StoredHash(id);
    const PropertyMap::Entry& e = map->m_elements[hash & map->m_mask];
    return e.hash == hash && e.key == id ? e.value : nullptr;
}

// The arithmetic of the field steps on a real (or Boolean) left operand.
[[gnu::always_inline]] inline double VM_FieldOp(uint32_t byte, double l, double r)
{
    return byte == VMOB_ADD ? l + r : byte == VMOB_SUB ? l - r : l * r;
}
// Whether a word is add, sub or mul with these operand types; its opcode byte in *byte.
[[gnu::always_inline]] inline bool VM_FieldOpWord(uint32_t w, uint32_t t1, uint32_t t2, uint32_t* byte)
{
    *byte = VMI_OpcodeByte(w);
    return (*byte == VMOB_ADD || *byte == VMOB_SUB || *byte == VMOB_MUL) && (w & 0xFFFFFF00u) == VMI_Make(*byte, t1, t2, 0);
}
[[gnu::always_inline]] inline bool VM_RealOrBool(const RValue* cell)
{
    const uint32_t kind = cell->kind & KIND_MASK;
    return kind == VALUE_REAL || kind == VALUE_BOOL;
}
// The write of the result: the real in the cell, whose flags word stays (the left operand's copy
// carried it through the operator and back).
[[gnu::always_inline]] inline void VM_FieldStore(RValue* cell, double d)
{
    cell->val = d;
    cell->kind = VALUE_REAL;
}

// push.v argumentN, push.v -9 f; push.v argumentN, push.v -9 g; add/sub/mul.v.v; push.v argumentN,
// pop.v.v -9 f: the same argument each time, f and g reals or Booleans.
struct VMArgumentFieldUpdate
{
    static constexpr int32_t kBytes = 52, kCount = 7;
    template <bool Probe> [[gnu::always_inline]] static bool Try(uint8_t*&, const uint8_t* at, VMExec* exec, VMFieldRunState& run)
    {
        const uint32_t w = vm::Load<uint32_t>(at), ref = vm::Load<uint32_t>(at + 4), f = vm::Load<uint32_t>(at + 12);
        uint32_t byte = VMI_OpcodeByte(vm::Load<uint32_t>(at + 32));
        if (VM_FieldWordsChecked() && (vm::Load<uint32_t>(at + 16) != w || vm::Load<uint32_t>(at + 20) != ref || vm::Load<uint32_t>(at + 36) != w ||
            vm::Load<uint32_t>(at + 40) != ref || vm::Load<uint32_t>(at + 48) != f ||
            (vm::Load<uint32_t>(at + 8) & 0xFF0FFFFFu) != VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(VS_STACKTOP)) ||
            (vm::Load<uint32_t>(at + 24) & 0xFF0FFFFFu) != VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(VS_STACKTOP)) ||
            !VM_FieldOpWord(vm::Load<uint32_t>(at + 32), VMT_VARIABLE, VMT_VARIABLE, &byte) ||
            vm::Load<uint32_t>(at + 44) != VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, 0xFFF7)))
            return false;
        ZVObjectBase* object = run.Argument(at, exec);
        if (object == nullptr) return false;
        RValue* left = VM_WholeCell<Probe>(object, f);
        if (left == nullptr || !VM_RealOrBool(left)) return false;
        const RValue* right = VM_WholeCell<Probe>(object, vm::Load<uint32_t>(at + 28));
        if (right == nullptr || !VM_RealOrBool(right)) return false;
        // Each of the three argument pushes copies the struct with the top holder's barrier.
        if (ZVObjectBase* holder = run.Holder())
            for (int k = 0; k < 3; ++k) ObjectWriteBarrier(holder, object);
        VM_FieldStore(left, VM_FieldOp(byte, left->val, right->val));
        g_IndexError.error = 0;
        g_VariableNotFound = false;
        return true;
    }
};

// push.v self.f, push.v self.g, add/sub/mul.v.v, pop.v.v self.f: f and g reals or Booleans.
struct VMSelfFieldUpdate
{
    static constexpr int32_t kBytes = 28, kCount = 4;
    template <bool Probe> [[gnu::always_inline]] static bool Try(uint8_t*&, const uint8_t* at, VMExec* exec, VMFieldRunState&)
    {
        const uint32_t f = vm::Load<uint32_t>(at + 4);
        uint32_t byte = VMI_OpcodeByte(vm::Load<uint32_t>(at + 16));
        if (VM_FieldWordsChecked() &&
            ((vm::Load<uint32_t>(at) & 0xFF0FFFFFu) != VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, 0xFFFF) ||
             (vm::Load<uint32_t>(at + 8) & 0xFF0FFFFFu) != VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, 0xFFFF) ||
             !VM_FieldOpWord(vm::Load<uint32_t>(at + 16), VMT_VARIABLE, VMT_VARIABLE, &byte) ||
             vm::Load<uint32_t>(at + 20) != VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, 0xFFFF) ||
             vm::Load<uint32_t>(at + 24) != f))
            return false;
        ZVObjectBase* self = reinterpret_cast<ZVObjectBase*>(exec->pSelf);
        if (self == nullptr) return false;
        RValue* left = VM_WholeCell<Probe>(self, f);
        if (left == nullptr || !VM_RealOrBool(left)) return false;
        const RValue* right = VM_WholeCell<Probe>(self, vm::Load<uint32_t>(at + 12));
        if (right == nullptr || !VM_RealOrBool(right)) return false;
        VM_FieldStore(left, VM_FieldOp(byte, left->val, right->val));
        g_IndexError.error = 0;
        g_VariableNotFound = false;
        return true;
    }
};

// push.v self.f, push.i.e k, add/sub/mul.i.v, pop.v.v self.f: f a real or a Boolean.
struct VMSelfFieldStep
{
    static constexpr int32_t kBytes = 24, kCount = 4;
    template <bool Probe> [[gnu::always_inline]] static bool Try(uint8_t*&, const uint8_t* at, VMExec* exec, VMFieldRunState&)
    {
        const uint32_t f = vm::Load<uint32_t>(at + 4), k = vm::Load<uint32_t>(at + 8);
        uint32_t byte = VMI_OpcodeByte(vm::Load<uint32_t>(at + 12));
        if (VM_FieldWordsChecked() &&
            ((vm::Load<uint32_t>(at) & 0xFF0FFFFFu) != VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, 0xFFFF) ||
             VMI_OpcodeByte(k) != VMOB_PUSHIMMEDIATE ||
             !VM_FieldOpWord(vm::Load<uint32_t>(at + 12), VMT_INT, VMT_VARIABLE, &byte) ||
             vm::Load<uint32_t>(at + 16) != VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, 0xFFFF) ||
             vm::Load<uint32_t>(at + 20) != f))
            return false;
        ZVObjectBase* self = reinterpret_cast<ZVObjectBase*>(exec->pSelf);
        if (self == nullptr) return false;
        RValue* cell = VM_WholeCell<Probe>(self, f);
        if (cell == nullptr || !VM_RealOrBool(cell)) return false;
        VM_FieldStore(cell, VM_FieldOp(byte, cell->val, double(VMI_Immediate(k))));
        g_IndexError.error = 0;
        g_VariableNotFound = false;
        return true;
    }
};

// push.v argumentN, push.v argumentN, push.v -9 f: a method call's self and method, read from one
// argument's struct.
struct VMArgumentMethodPush
{
    static constexpr int32_t kBytes = 24, kCount = 3;
    // The argument's cell and the field's cell, where there are both; nothing written. Pre-decoding
    // saw the two argument pushes (the same word and whole reference) and the field's push of a
    // named whole reference: trusted while no debugger's loop runs (see VM_FieldWordsChecked).
    [[gnu::always_inline]] static bool FindCell(const uint8_t* at, VMExec* exec, const RValue*& arg, const RValue*& cell)
    {
        const bool checked = VM_FieldWordsChecked();
        if (checked &&
            (vm::Load<uint32_t>(at + 8) != vm::Load<uint32_t>(at) || vm::Load<uint32_t>(at + 12) != vm::Load<uint32_t>(at + 4) ||
             (vm::Load<uint32_t>(at + 16) & 0xFF0FFFFFu) != VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(VS_STACKTOP))))
            return false;
        if (checked)
            arg = VM_ArgumentCell(at, exec);
        else
        {
            const int32_t base = VM_ArgumentBase();
            const int32_t n = int32_t(vm::Load<uint32_t>(at + 4) & VMVAR_ID_MASK) - base - 2;
            arg = base < 0 || n < 0 || n >= exec->argCount ? nullptr : &exec->pArgs[n];
        }
        if (arg == nullptr || (arg->kind & KIND_MASK) != VALUE_OBJECT) return false;
        ZVObjectBase* object = arg->pObj;
        if (object == nullptr || object->m_kind == OBJECT_KIND_PROPERTY) return false;
        const uint32_t ref = vm::Load<uint32_t>(at + 20);
        cell = checked ? VM_NamedCell(object, ref) : object->FindSlot(int32_t(ref & VMVAR_ID_MASK));
        return cell != nullptr;
    }
    // The argument's cell and the field's, where the pushes can be done at once; nothing written.
    [[gnu::always_inline]] static bool Find(const uint8_t* at, VMExec* exec, const RValue*& arg, const RValue*& cell)
    {
        return FindCell(at, exec, arg, cell) && VM_FieldCopyable(cell);
    }
    // What the pushes do besides their stores: the top holder's barriers for the self's copy, the
    // struct's copy for the member read and the field over the latter; the lookup's flags cleared.
    [[gnu::always_inline]] static void Barriers(const RValue* arg, const RValue* cell, VMFieldRunState& run)
    {
        ZVObjectBase* holder = run.Holder();
        if (holder != nullptr)
        {
            ObjectWriteBarrier(holder, arg->pObj);
            ObjectWriteBarrier(holder, arg->pObj);
            if ((cell->kind & KIND_MASK) == VALUE_OBJECT) ObjectWriteBarrier(holder, cell->pObj);
        }
        g_IndexError.error = 0;
        g_VariableNotFound = false;
    }
    // The pushes' stores: the self's copy and the field (a string's reference counted).
    [[gnu::always_inline]] static void Stores(uint8_t*& sp, const RValue* arg, const RValue* cell)
    {
        sp -= 32;
        vm::CopyValue(sp + 16, arg);
        VM_FieldCopy(cell, sp, nullptr);
    }
    [[gnu::always_inline]] static bool Try(uint8_t*& sp, const uint8_t* at, VMExec* exec, VMFieldRunState& run)
    {
        const RValue* arg;
        const RValue* cell;
        if (!Find(at, exec, arg, cell)) return false;
        Barriers(arg, cell, run);
        Stores(sp, arg, cell);
        return true;
    }
};

template <class Step>
[[gnu::always_inline]] inline bool VM_FieldStep(uint8_t*& sp, int32_t& at, int32_t& index, VMExec* exec,
                                                VMFieldRunState& run)
{
    if (!Step::Try(sp, exec->pCodeBytes + at, exec, run)) return false;
    at += Step::kBytes;
    index += Step::kCount;
    return true;
}

// A run's handler: its first step, or the first instruction by its slot's handler when that step
// cannot be done; then each following step for as long as they can be.
template <class First, class... Rest> uint8_t* VM_FieldRun(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    const uint8_t* const at = operand - 4;
    VMFieldRunState run;
    if (!First::Try(sp, at, exec, run)) return g_VMHandlers.slot[VMI_Slot(w)](w, sp, operand, exec);
    // The loop has stepped over the first instruction.
    int32_t offset = int32_t(at - exec->pCodeBytes) + First::kBytes;
    int32_t index = exec->nextIndex + First::kCount - 1;
    (void)(VM_FieldStep<Rest>(sp, offset, index, exec, run) && ...);
    exec->nextOffset = offset;
    exec->nextIndex = index;
    return sp;
}

// The steps of a run whose whole statement could not be done, out of line: the whole statement's
// path keeps to few registers.
template <class... Steps>
[[gnu::noinline]] uint8_t* VM_FieldRunSteps(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    return VM_FieldRun<Steps...>(w, sp, operand, exec);
}

// The whole statement with its cells probed for, then its steps one by one.
template <class Whole, class... Steps>
[[gnu::noinline, gnu::flatten]] uint8_t* VM_FieldRunWholeProbing(uint32_t w, uint8_t* sp, const uint8_t* operand,
                                                                 VMExec* exec)
{
    const uint8_t* const at = operand - 4;
    VMFieldRunState run;
    if (Whole::template Try<true>(sp, at, exec, run))
    {
        // The loop has stepped over the first instruction.
        exec->nextOffset = int32_t(at - exec->pCodeBytes) + Whole::kBytes;
        exec->nextIndex += Whole::kCount - 1;
        return sp;
    }
    return VM_FieldRun<Steps...>(w, sp, operand, exec);
}

// A run that tries its whole statement first (its cells at their home entries, then probed for),
// then its steps one by one.
template <class Whole, class... Steps>
[[gnu::flatten]] uint8_t* VM_FieldRunWhole(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    const uint8_t* const at = operand - 4;
    VMFieldRunState run;
    if (Whole::template Try<false>(sp, at, exec, run))
    {
        exec->nextOffset = int32_t(at - exec->pCodeBytes) + Whole::kBytes;
        exec->nextIndex += Whole::kCount - 1;
        return sp;
    }
    return VM_FieldRunWholeProbing<Whole, Steps...>(w, sp, operand, exec);
}

// The run of s.m(...) on an argument's struct, with the plain method call inline (in VM_Exec_Call.cpp).
uint8_t* VM_ArgumentMethodCallRun(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);

// The handler of a field run starting at `at` of a block, null when the instructions from there
// have no such shape (in VMBuffer.cpp, beside the other choices).
VMHandler VM_FieldRunHandler(const uint8_t* code, uint32_t length, uint32_t at);

// The next instruction as one more part of a fused run: done and stepped over, or not done.
template <VMFastPart Part> [[gnu::always_inline]] inline bool VM_FuseNext(uint8_t*& sp, VMExec* exec)
{
    const int32_t at = exec->nextOffset;
    if (at + 4 > exec->codeLength) return false;
    const uint8_t* next = exec->pCodeBytes + at;
    uint32_t word;
    memcpy(&word, next, 4);
    const int32_t end = at + int32_t(VMI_Size(word));
    if (end > exec->codeLength || !Part(word, sp, next + 4, exec)) return false;
    exec->nextOffset = end;
    ++exec->nextIndex;
    return true;
}

// A run of instructions in one dispatch: the first by its part or its general handler, then
// each following one by its part for as long as the parts accept.
template <VMFastPart First, VMHandler FirstGeneral, VMFastPart... Rest>
uint8_t* VM_Fused(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    if (!First(w, sp, operand, exec)) return FirstGeneral(w, sp, operand, exec);
    // The loop has moved nextOffset and nextIndex past the first instruction.
    (VM_FuseNext<Rest>(sp, exec) && ...);
    return sp;
}

// ---- Whole runs in registers ----
//
// A run that starts with two pushes of whole locals or numbers (the first may also be an
// argument) and goes on with add, sub or mul (once or twice, with a third push between), then a
// store into a whole local or a popz and, when one follows, a "b"; or two such pushes, a
// comparison and its bf or bt. Each push is read straight from its cell or its operand and the
// operators work on the values in registers: nothing goes through the value stack, which the run
// leaves as it found it. The store and the branch are done only when the whole run can be;
// otherwise (an operand of another sort, a cell not found yet) nothing is touched and the run's
// instructions go one by one. The bytes the pushes would have left below the stack pointer are
// not written; no instruction reads below the stack pointer before writing there.
//
// Pre-decoding checks the words of the run once; the run trusts them, as the loop trusts its
// handler array. While a debugger's loop runs, a breakpoint may be patched over any of its
// instructions: the run then checks each instruction word for the break opcode and, meeting one,
// is not done (the loop meets the breakpoint at that instruction).

// The slots whose words the debugger's loop does not run by their pre-decoded handler without a
// look (pop, conv, call and break: see DebugHandler in VM_Exec.cpp). A breakpoint's opcode byte
// is in the break slot.
inline constexpr uint32_t kVMSlotsToLookAt = 1u << VMO_POP | 1u << VMO_CONV | 1u << VMO_CALL | 1u << VMO_BREAK;
[[gnu::always_inline]] inline bool VM_DebugLooksAt(uint32_t word) { return (kVMSlotsToLookAt >> VMI_Slot(word) & 1u) != 0; }

// Bytes of an instruction by bits 16-31 of its word (opcode byte, operand flag, T2, T1), one load
// where VMI_Size tests and branches; gives what VMI_Size gives for every word. The debugger's
// table gives 0 instead for the words its loop looks at, so that one load also tells those apart.
struct VMInstructionSizes
{
    uint8_t bytes[65536];
    constexpr explicit VMInstructionSizes(bool lookedAtAsZero) : bytes()
    {
        constexpr uint8_t operand[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
        for (uint32_t i = 0; i < 65536; ++i)
        {
            const uint32_t word = i << 16;
            const bool looked = (kVMSlotsToLookAt >> (word >> 24 & 0x1F) & 1u) != 0;
            bytes[i] = lookedAtAsZero && looked ? 0
                                                : uint8_t(4 + ((word & VMI_OPERAND_FLAG) != 0 ? operand[i & 0xF] : 0));
        }
    }
};
inline constexpr VMInstructionSizes kVMInstructionSizes(false);
inline constexpr VMInstructionSizes kVMDebugInstructionSizes(true);
[[gnu::always_inline]] inline int32_t VM_InstructionSize(uint32_t word) { return kVMInstructionSizes.bytes[word >> 16]; }
// The size of a word the debugger's loop runs by its pre-decoded handler without a look; 0 for
// the others.
[[gnu::always_inline]] inline int32_t VM_DebugInstructionSize(uint32_t word)
{
    return kVMDebugInstructionSizes.bytes[word >> 16];
}

// A run that is done (on reals or by its checked form) dispatches the next instruction itself, as
// the loop would (the same current offset, next offset and index when its handler runs, the same
// handler, and in a debugger's loop only words the loop would not look at), saving the return to
// the loop and the loop's reloads. Nothing such a run does can leave an exception pending, and
// whatever the next handler leaves returns to the loop through this one. A chain returns to the loop at least every
// VM_CHAIN_LENGTH instructions, so native frames stay few whether or not the calls are compiled
// as jumps.
constexpr int32_t VM_CHAIN_LENGTH = 64;
extern int32_t g_VMChainBudget;

// Inside: the caller knows the offset lies inside the block (pre-decoding saw an instruction there).
template <bool Watch, bool Inside = false>
[[gnu::always_inline]] inline uint8_t* VM_RunNext(uint8_t* sp, VMExec* exec, int32_t offset, int32_t index)
{
    if (Inside || offset < exec->codeLength) [[likely]]
    {
        if (--g_VMChainBudget != 0) [[likely]]
        {
            // Offsets and indices here are never negative: read unsigned, they need no widening.
            const uint8_t* at = exec->pCodeBytes + uint32_t(offset);
            const uint32_t word = vm::Load<uint32_t>(at);
            const int32_t size = Watch ? VM_DebugInstructionSize(word) : VM_InstructionSize(word);
            if (!Watch || size != 0)
            {
                exec->currentOffset = offset;
                exec->nextOffset = offset + size;
                exec->nextIndex = index + 1;
                return exec->pHandlers[uint32_t(index)](word, sp, at + 4, exec);
            }
        }
        else
            g_VMChainBudget = VM_CHAIN_LENGTH;
    }
    exec->nextOffset = offset;
    exec->nextIndex = index;
    return sp;
}

// A pushed operand: a real or a 32-bit integer.
struct VMRunNumber
{
    union
    {
        double d;
        int32_t i;
    };
    bool isInt;

    double Real() const { return isInt ? double(i) : d; }
};

// The shape of a run, as pre-decoding found it.
enum VMRunSource : uint8_t
{
    VMR_LOCAL,    // push.v of a whole local
    VMR_NUMBER,   // push.i, push.i.e or push.d
    VMR_ARGUMENT, // push.v of argumentN (the first push only)
    // The second push as a number of a form pre-decoding saw: its value is read with no test.
    VMR_IMMEDIATE, // push.i.e
    VMR_INT,       // push.i
    VMR_DOUBLE,    // push.d
    // push.i.e then conv.i.v: the integer made a real value (the second push of a one-operator run
    // after a local only).
    VMR_IMMEDIATE_VALUE,
    // The second push of a one-operator run or a comparison after a local: an own cell of a script
    // variable of self (push.v) or of the global object (push.v or pushglb), as their fast reads
    // find it (VM_ReadField); a missing cell or one of another kind leaves the run by parts.
    VMR_SELF,
    VMR_GLOBAL,
};
constexpr bool VM_RunField(VMRunSource s) { return s == VMR_SELF || s == VMR_GLOBAL; }
constexpr bool VM_RunNumber(VMRunSource s)
{
    return s == VMR_NUMBER || s == VMR_IMMEDIATE || s == VMR_INT || s == VMR_DOUBLE || s == VMR_IMMEDIATE_VALUE;
}
// The instructions a run's push takes.
constexpr int32_t VM_RunPushWords(VMRunSource s) { return s == VMR_IMMEDIATE_VALUE ? 2 : 1; }
enum VMRunShape : uint8_t
{
    VMR_COMPARE,  // push, push, set, bf / bt
    VMR_ONE_OP,   // push, push, operator, end
    VMR_TWO_OPS,  // push, push, operator, push, operator, end
};
enum VMRunEnd : uint8_t
{
    VMR_STORE, // pop.v.v into a whole local
    VMR_POPZ,
};

// Whether a run's store may go into the cell: one that exists and holds a plain value or none.
[[gnu::always_inline]] inline bool VM_RunStoreFits(const RValue* cell)
{
    if (cell == nullptr) return false;
    const uint32_t oldKind = cell->kind & KIND_MASK;
    return VM_PlainKind(oldKind) || oldKind == VALUE_UNSET;
}

// The cell of an argument push.v whose word pre-decoding checked: an argument that was given;
// null for `argument[i]` and missing ones, which go by parts.
[[gnu::always_inline]] inline const RValue* VM_RunArgumentCell(const uint8_t* at, VMExec* exec)
{
    const int32_t base = VM_ArgumentBase();
    const int32_t number = int32_t(vm::Load<uint32_t>(at + 4) & VMVAR_ID_MASK) - base - 2;
    if (base < 0 || number < 0 || number >= exec->argCount) return nullptr;
    return &exec->pArgs[number];
}

// The own cell a field push of a run reads (pre-decoding saw a whole script variable); null when
// there is none.
template <VMRunSource S> [[gnu::always_inline]] inline const RValue* VM_RunFieldCell(const uint8_t* at, VMExec* exec)
{
    ZVObjectBase* object = S == VMR_SELF ? reinterpret_cast<ZVObjectBase*>(exec->pSelf) : g_GlobalObject;
    if (object == nullptr) return nullptr;
    return object->FindSlot(int32_t(vm::Load<uint32_t>(at + 4) & VMVAR_ID_MASK));
}

// A push whose word pre-decoding checked: its number, and the bytes it takes.
template <VMRunSource S>
[[gnu::always_inline]] inline bool VM_RunRead(const uint8_t*& at, VMExec* exec, VMRunNumber& n, uint32_t& flags)
{
    if constexpr (S == VMR_IMMEDIATE || S == VMR_INT || S == VMR_DOUBLE || S == VMR_IMMEDIATE_VALUE)
    {
        flags = 0;
        // conv.i.v makes the integer a real: it goes to the operator as push.d would.
        n.isInt = S == VMR_IMMEDIATE || S == VMR_INT;
        if constexpr (S == VMR_IMMEDIATE)
            n.i = VMI_Immediate(vm::Load<uint32_t>(at));
        else if constexpr (S == VMR_IMMEDIATE_VALUE)
            n.d = double(VMI_Immediate(vm::Load<uint32_t>(at)));
        else if constexpr (S == VMR_INT)
            n.i = vm::Load<int32_t>(at + 4);
        else
            n.d = vm::Load<double>(at + 4);
        at += S == VMR_IMMEDIATE ? 4 : S == VMR_INT || S == VMR_IMMEDIATE_VALUE ? 8 : 12;
    }
    else if constexpr (S == VMR_LOCAL || S == VMR_ARGUMENT || VM_RunField(S))
    {
        const RValue* cell;
        if constexpr (S == VMR_LOCAL)
        {
            ZVObjectBase* locals = exec->pLocals;
            if (locals == nullptr) return false;
            cell = VM_FindLocalCell(exec, locals, int32_t(vm::Load<uint32_t>(at + 4) & VMVAR_ID_MASK));
            if (cell == nullptr) return false;
        }
        else if constexpr (VM_RunField(S))
        {
            cell = VM_RunFieldCell<S>(at, exec);
            if (cell == nullptr) return false;
        }
        else
        {
            cell = VM_RunArgumentCell(at, exec);
            if (cell == nullptr) return false;
        }
        const uint32_t kind = cell->kind;
        if (kind == VALUE_REAL || kind == VALUE_BOOL)
        {
            n.d = cell->val;
            n.isInt = false;
        }
        else if (kind == VALUE_INT32)
        {
            n.i = cell->v32;
            n.isInt = true;
        }
        else
            return false;
        flags = cell->flags;
        at += 8;
    }
    else
    {
        const uint32_t w = vm::Load<uint32_t>(at);
        flags = 0;
        if (VMI_OpcodeByte(w) == VMOB_PUSHIMMEDIATE)
        {
            n.i = VMI_Immediate(w);
            n.isInt = true;
            at += 4;
        }
        else if (VMI_T1(w) == VMT_INT)
        {
            n.i = vm::Load<int32_t>(at + 4);
            n.isInt = true;
            at += 8;
        }
        else
        {
            n.d = vm::Load<double>(at + 4);
            n.isInt = false;
            at += 12;
        }
    }
    return true;
}

// add, sub or mul as VM_RunArith does it, of a word pre-decoding checked.
[[gnu::always_inline]] inline void VM_RunOperate(uint32_t w, const VMRunNumber& l, const VMRunNumber& r, VMRunNumber& out)
{
    const bool ints = l.isInt && r.isInt;
    switch (VMI_OpcodeByte(w))
    {
    case VMOB_ADD:
        if (ints) out.i = int32_t(uint32_t(l.i) + uint32_t(r.i));
        else out.d = l.Real() + r.Real();
        break;
    case VMOB_SUB:
        if (ints) out.i = int32_t(uint32_t(l.i) - uint32_t(r.i));
        else out.d = l.Real() - r.Real();
        break;
    default:
        if (ints) out.i = int32_t(uint32_t(l.i) * uint32_t(r.i));
        else out.d = l.Real() * r.Real();
        break;
    }
    out.isInt = ints;
}

// The run of a shape pre-decoding checked; false with nothing done when an operand is of another
// sort. operand: the bytes after the run's first word (its place in a register; read back from
// the context, it would wait for the loop's store). Done, it gives the next offset and index in
// outOffset and outIndex.
template <VMRunSource A, VMRunSource B, VMRunShape Shape, VMRunSource C, VMRunEnd End, bool Jump, bool Watch,
          uint32_t Kind>
[[gnu::always_inline]] inline bool VM_RunTrusted(VMExec* exec, const uint8_t* operand, int32_t& outOffset,
                                                 int32_t& outIndex)
{
    const uint8_t* const code = exec->pCodeBytes;
    const uint8_t* at = operand - 4;
    // The first word is the loop's to check; a breakpoint over a later one ends the run before it.
    const auto patched = [](const uint8_t* word) { return Watch && word[3] == VMOB_BREAK; };
    constexpr bool reads = !VM_RunNumber(A) || B == VMR_LOCAL || (Shape == VMR_TWO_OPS && C == VMR_LOCAL);
    VMRunNumber left, right;
    uint32_t flags, unused;
    if (!VM_RunRead<A>(at, exec, left, flags) || patched(at) || !VM_RunRead<B>(at, exec, right, unused) ||
        (B == VMR_IMMEDIATE_VALUE && patched(at - 4)) || patched(at))
        return false;
    int32_t nextIndex = exec->nextIndex + VM_RunPushWords(B) - 1;
    if constexpr (Shape == VMR_COMPARE)
    {
        if (patched(at + 4)) return false;
        const uint32_t kind = Kind;
        const uint32_t b = vm::Load<uint32_t>(at + 4);
        double d;
        if (left.isInt && right.isInt)
            d = double((left.i > right.i) - (left.i < right.i));
        else
        {
            d = left.Real() - right.Real();
            if (!left.isInt && !right.isInt && d != d) return false;
        }
        const bool onTrue = VMI_OpcodeByte(b) == VMOB_BRANCHTRUE;
        int32_t nextOffset = int32_t(at + 8 - code);
        nextIndex += 3;
        if (vm::DecideNumber(kind, d, g_MathEpsilon) == onTrue)
        {
            nextOffset = int32_t(at + 4 - code) + VMI_BranchOffset(b) * 4;
            nextIndex = exec->pIndices[uint32_t(nextOffset) / 4];
        }
        if constexpr (reads)
        {
            g_IndexError.error = 0;
            g_VariableNotFound = false;
        }
        outOffset = nextOffset;
        outIndex = nextIndex;
        return true;
    }
    else
    {
        VMRunNumber value;
        VM_RunOperate(vm::Load<uint32_t>(at), left, right, value);
        at += 4;
        nextIndex += 3;
        if constexpr (Shape == VMR_TWO_OPS)
        {
            VMRunNumber third;
            const VMRunNumber first = value;
            if (patched(at) || !VM_RunRead<C>(at, exec, third, unused) || patched(at)) return false;
            VM_RunOperate(vm::Load<uint32_t>(at), first, third, value);
            at += 4;
            nextIndex += 2;
        }
        if (patched(at)) return false;
        RValue* cell = nullptr;
        if constexpr (End == VMR_STORE)
        {
            // Found (and cached, for the run on reals) when it exists; one not made yet is made by
            // the store by itself.
            ZVObjectBase* locals = exec->pLocals;
            if (locals == nullptr) return false;
            cell = VM_FindLocalCell(exec, locals, int32_t(vm::Load<uint32_t>(at + 4) & VMVAR_ID_MASK));
            if (!VM_RunStoreFits(cell)) return false;
            at += 8;
        }
        else
            at += 4;
        int32_t nextOffset = int32_t(at - code);
        if (Jump && !patched(at))
        {
            nextOffset += VMI_BranchOffset(vm::Load<uint32_t>(at)) * 4;
            nextIndex = exec->pIndices[uint32_t(nextOffset) / 4];
        }
        if constexpr (reads || End == VMR_STORE) g_IndexError.error = 0;
        if constexpr (reads) g_VariableNotFound = false;
        if constexpr (End == VMR_STORE)
            vm::StoreValue(reinterpret_cast<uint8_t*>(cell), value.isInt ? int64_t(value.i) : vm::RealBits(value.d),
                           flags, value.isInt ? VALUE_INT32 : VALUE_REAL);
        outOffset = nextOffset;
        outIndex = nextIndex;
        return true;
    }
}

// ---- Runs on reals ----
//
// Most runs read locals that hold reals (a kind word of exactly VALUE_REAL) and number
// constants: with a local on either side of each operator the result is a real, so the run is
// done on doubles with no integer flags carried along. A store back into the cell of the first
// push (s = s + i) writes only the payload: that cell already holds the flags and the kind the
// store would write. Anything else (an integer or Boolean local, a NaN difference, a store cell
// not cached) is left to VM_RunTrusted before anything is touched.

template <VMRunSource S>
[[gnu::always_inline]] inline bool VM_RealRead(const uint8_t*& at, VMExec* exec, double& d, const RValue*& cell)
{
    if constexpr (S == VMR_IMMEDIATE || S == VMR_IMMEDIATE_VALUE)
    {
        d = double(VMI_Immediate(vm::Load<uint32_t>(at)));
        at += S == VMR_IMMEDIATE ? 4 : 8;
        return true;
    }
    else if constexpr (S == VMR_INT)
    {
        d = double(vm::Load<int32_t>(at + 4));
        at += 8;
        return true;
    }
    else if constexpr (S == VMR_DOUBLE)
    {
        d = vm::Load<double>(at + 4);
        at += 12;
        return true;
    }
    else if constexpr (S == VMR_NUMBER)
    {
        const uint32_t w = vm::Load<uint32_t>(at);
        if (VMI_OpcodeByte(w) == VMOB_PUSHIMMEDIATE)
        {
            d = double(VMI_Immediate(w));
            at += 4;
        }
        else if (VMI_T1(w) == VMT_INT)
        {
            d = double(vm::Load<int32_t>(at + 4));
            at += 8;
        }
        else
        {
            d = vm::Load<double>(at + 4);
            at += 12;
        }
        return true;
    }
    else
    {
        if constexpr (S == VMR_LOCAL)
        {
            // Cached cells only: a call here would cost every run its saved registers. A cell
            // not cached yet is found by VM_RunTrusted, and cached for the next time.
            // (pre-decoding saw a whole immediate reference)
            RValue* found;
            if (!VM_CachedLocalRef(exec, vm::Load<uint32_t>(at + 4), found)) return false;
            cell = found;
        }
        else if constexpr (VM_RunField(S))
        {
            cell = VM_RunFieldCell<S>(at, exec);
            if (cell == nullptr) return false;
        }
        else
        {
            cell = VM_RunArgumentCell(at, exec);
            if (cell == nullptr) return false;
        }
        if (cell->kind != VALUE_REAL) return false;
        d = cell->val;
        at += 8;
        return true;
    }
}

// add, sub or mul of a word pre-decoding checked, on reals.
[[gnu::always_inline]] inline double VM_RealOperate(uint32_t w, double l, double r)
{
    switch (VMI_OpcodeByte(w))
    {
    case VMOB_ADD:
        return l + r;
    case VMOB_SUB:
        return l - r;
    default:
        return l * r;
    }
}

// The run on reals; false with nothing done when it is not one (as VM_RunTrusted). Op: the
// operator's opcode byte when pre-decoding fixed it (0: read from the word); IntoFirst: the store
// names the first push's local.
//
// The next offset comes from the run's own place (the operand pointer), not from the one the loop
// stored a moment ago: counted on from that, each dispatch would wait for the loop's word load
// and for its store to be forwarded before the next one could start.
template <VMRunSource A, VMRunSource B, VMRunShape Shape, VMRunSource C, VMRunEnd End, bool Jump, bool Watch,
          uint32_t Kind, uint32_t Op, bool IntoFirst>
[[gnu::always_inline]] inline bool VM_RunReals(VMExec* exec, const uint8_t* operand, int32_t& nextOffset,
                                               int32_t& nextIndex, double* stored = nullptr)
{
    static_assert(!VM_RunNumber(A) || !VM_RunNumber(B), "two constants make no real");
    static_assert(!IntoFirst || (A == VMR_LOCAL && End == VMR_STORE), "only a local's cell is stored into");
    const uint8_t* at = operand - 4;
    const auto patched = [](const uint8_t* word) { return Watch && word[3] == VMOB_BREAK; };
    // An operator and a store into the first push's local as the compiler writes them, one compare
    // for both words: any other pair (a breakpoint over either) leaves the run to the checking form.
    constexpr bool canonicalPair = IntoFirst && Shape == VMR_ONE_OP && Op != 0 && B != VMR_NUMBER && B != VMR_ARGUMENT;
    const RValue* first = nullptr;
    const RValue* second = nullptr;
    double left, right;
    if (!VM_RealRead<A>(at, exec, left, first) || patched(at) || !VM_RealRead<B>(at, exec, right, second) ||
        (B == VMR_IMMEDIATE_VALUE && patched(at - 4)) || (!canonicalPair && patched(at)))
        return false;
    if constexpr (Watch && canonicalPair)
    {
        constexpr uint32_t operandType = B == VMR_LOCAL || B == VMR_IMMEDIATE_VALUE || VM_RunField(B) ? VMT_VARIABLE
                                         : B == VMR_DOUBLE                          ? VMT_DOUBLE
                                                                                    : VMT_INT;
        constexpr uint64_t pair = uint64_t(uint32_t(VMOB_POP) << 24 | 0x55FFF9u) << 32 |
                                  VMI_Make(Op, operandType, VMT_VARIABLE, 0);
        if (vm::Load<uint64_t>(at) != pair) return false;
    }
    if constexpr (Shape == VMR_COMPARE)
    {
        if (patched(at + 4)) return false;
        const double d = left - right;
        if (d != d) return false;
        const uint32_t b = vm::Load<uint32_t>(at + 4);
        const uint8_t* const code = exec->pCodeBytes;
        const int32_t branchAt = int32_t(at + 4 - code);
        const bool taken = vm::DecideNumber(Kind, d, g_MathEpsilon) == (VMI_OpcodeByte(b) == VMOB_BRANCHTRUE);
        g_IndexError.error = 0;
        g_VariableNotFound = false;
        if (taken)
        {
            const int32_t target = branchAt + VMI_BranchOffset(b) * 4;
            nextOffset = target;
            nextIndex = exec->pIndices[uint32_t(target) / 4];
        }
        else
        {
            nextOffset = branchAt + 4;
            nextIndex = exec->nextIndex + 3;
        }
        return true;
    }
    else
    {
        const auto operate = [](uint32_t w, double l, double r) {
            if constexpr (Op == VMOB_ADD)
                return l + r;
            else if constexpr (Op == VMOB_SUB)
                return l - r;
            else if constexpr (Op == VMOB_MUL)
                return l * r;
            else
                return VM_RealOperate(w, l, r);
        };
        double value = operate(vm::Load<uint32_t>(at), left, right);
        at += 4;
        constexpr int32_t steps = (Shape == VMR_TWO_OPS ? 5 : 3) + VM_RunPushWords(B) - 1;
        if constexpr (Shape == VMR_TWO_OPS)
        {
            double third;
            const RValue* unused;
            if (patched(at) || !VM_RealRead<C>(at, exec, third, unused) || patched(at)) return false;
            value = VM_RealOperate(vm::Load<uint32_t>(at), value, third);
            at += 4;
        }
        if (!canonicalPair && patched(at)) return false;
        RValue* cell = nullptr;
        if constexpr (End == VMR_STORE)
        {
            if constexpr (IntoFirst)
                cell = const_cast<RValue*>(first);
            else
            {
                if (!VM_CachedLocalRef(exec, vm::Load<uint32_t>(at + 4), cell) || !VM_RunStoreFits(cell)) return false;
            }
            at += 8;
        }
        else
            at += 4;
        const bool jump = Jump && !patched(at);
        g_IndexError.error = 0;
        g_VariableNotFound = false;
        if constexpr (End == VMR_STORE)
        {
            // Into the first push's cell only the payload changes: it holds a real, with the
            // flags the store would write.
            if (stored != nullptr) *stored = value;
            if constexpr (IntoFirst)
                vm::Store<double>(reinterpret_cast<uint8_t*>(cell), value);
            else
                vm::StoreValue(reinterpret_cast<uint8_t*>(cell), vm::RealBits(value), first != nullptr ? first->flags : 0,
                               VALUE_REAL);
        }
        const uint8_t* const code = exec->pCodeBytes;
        if (jump)
        {
            const int32_t target = int32_t(at - code) + VMI_BranchOffset(vm::Load<uint32_t>(at)) * 4;
            nextOffset = target;
            nextIndex = exec->pIndices[uint32_t(target) / 4];
        }
        else
        {
            nextOffset = int32_t(at - code);
            nextIndex = exec->nextIndex + steps;
        }
        return true;
    }
}

// Debugger loops running; while any does, runs look for breakpoints over their words and leave
// the words the debugger's loop looks at to it, except in the block the loop last looked over and
// found plain (g_VMPlainBytes, its bytes; else null): no word there is a breakpoint or another
// break word, and every instruction's pre-decoded handler is the one the debugger's loop would
// run, so the loop would run it as the plain loop does. No word there has become a breakpoint
// since, as every writer of one calls VM_BreakpointsChanged, which forgets the block; so do new
// and released blocks. The loop looks a block over when it meets one other than the last.
extern int32_t g_VMDebugLoops;
extern const uint8_t* g_VMLookedBytes;
extern const uint8_t* g_VMPlainBytes;
[[gnu::always_inline]] inline bool VM_RunsWatched(const VMExec* exec)
{
    return g_VMDebugLoops != 0 && exec->pCodeBytes != g_VMPlainBytes;
}

// A run by VM_RunTrusted, which then dispatches the next instruction itself (it can leave no
// exception pending, as a run on reals), else its first push by itself (by its fast form): the
// loop goes on from the second instruction, with that one's own handler.
template <VMRunSource A, VMRunSource B, VMRunShape Shape, VMRunSource C, VMRunEnd End, bool Jump, uint32_t Kind = 0>
[[gnu::always_inline]] inline uint8_t* VM_RunOrFirstPush(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    int32_t nextOffset, nextIndex;
    if (!VM_RunsWatched(exec))
    {
        if (VM_RunTrusted<A, B, Shape, C, End, Jump, false, Kind>(exec, operand, nextOffset, nextIndex))
            return VM_RunNext<false>(sp, exec, nextOffset, nextIndex);
    }
    else if (VM_RunTrusted<A, B, Shape, C, End, Jump, true, Kind>(exec, operand, nextOffset, nextIndex))
        return VM_RunNext<true>(sp, exec, nextOffset, nextIndex);
    if constexpr (A == VMR_LOCAL)
        return DoPushLocalVar(w, sp, operand, exec);
    else if constexpr (A == VMR_ARGUMENT)
        return DoPushArgumentVar(w, sp, operand, exec);
    else
        return g_VMHandlers.slot[VMI_Slot(w)](w, sp, operand, exec);
}

// push.v of a whole local, push.v (or pushbltn: plain) of a whole built-in, add, sub or mul .v.v
// (its opcode byte), pop.v.v into a whole local (intoFirst: the first push's) and, with jump, a b
// (VM_Exec_Stack.cpp).
VMHandler VM_BuiltinRunHandler(bool plain, uint32_t opcodeByte, bool jump, bool intoFirst);

// Out of line, so that the runs on reals need no saved registers.
template <VMRunSource A, VMRunSource B, VMRunShape Shape, VMRunSource C, VMRunEnd End, bool Jump, uint32_t Kind = 0>
[[gnu::noinline]] uint8_t* VM_RegisterRunGeneral(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    return VM_RunOrFirstPush<A, B, Shape, C, End, Jump, Kind>(w, sp, operand, exec);
}

// The run on reals in a debugger's loop; out of line, so that the plain loop's form keeps its
// few registers.
template <VMRunSource A, VMRunSource B, VMRunShape Shape, VMRunSource C, VMRunEnd End, bool Jump, uint32_t Kind,
          uint32_t Op, bool IntoFirst, bool Inside>
[[gnu::noinline]] uint8_t* VM_RegisterRunWatched(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    int32_t nextOffset, nextIndex;
    if (VM_RunReals<A, B, Shape, C, End, Jump, true, Kind, Op, IntoFirst>(exec, operand, nextOffset, nextIndex))
        return VM_RunNext<true, Inside>(sp, exec, nextOffset, nextIndex);
    return VM_RegisterRunGeneral<A, B, Shape, C, End, Jump, Kind>(w, sp, operand, exec);
}

// A run's handler: on reals when it can, else by VM_RunTrusted or by parts. Inside: pre-decoding
// saw an instruction right after the run (which has no jump).
template <VMRunSource A, VMRunSource B, VMRunShape Shape, VMRunSource C, VMRunEnd End, bool Jump, uint32_t Kind = 0,
          uint32_t Op = 0, bool IntoFirst = false, bool Inside = false>
uint8_t* VM_RegisterRun(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    static_assert(!Inside || (!Jump && Shape != VMR_COMPARE), "only a run that ends where it stops is followed");
    if constexpr (!VM_RunNumber(A) || !VM_RunNumber(B))
    {
        int32_t nextOffset, nextIndex;
        if (VM_RunsWatched(exec)) [[unlikely]]
            return VM_RegisterRunWatched<A, B, Shape, C, End, Jump, Kind, Op, IntoFirst, Inside>(w, sp, operand, exec);
        if (VM_RunReals<A, B, Shape, C, End, Jump, false, Kind, Op, IntoFirst>(exec, operand, nextOffset, nextIndex))
            return VM_RunNext<false, Inside>(sp, exec, nextOffset, nextIndex);
        return VM_RegisterRunGeneral<A, B, Shape, C, End, Jump, Kind>(w, sp, operand, exec);
    }
    else
        return VM_RunOrFirstPush<A, B, Shape, C, End, Jump, Kind>(w, sp, operand, exec);
}

// ---- A loop's step and its test ----
//
// `i = i + k; b top` where top is the loop's test `i < n; bf end` on the same local, both runs on
// reals: after the step, the test is done on the value just stored, in the same dispatch, as the
// test's run would do it reading the local back (the cell holds that real). When the test cannot
// be done so (a breakpoint over one of its words, a bound of another sort or not cached, a NaN
// difference) the step ends at the jump as before, and the test's own handler runs next.

// The test at `top` after the step stored `left`; index: the test's instruction number. Stay:
// the comparison whose truth falls through past the branch (pre-decoding turned a bt's comparison
// into its complement, which for a difference that is no NaN is true exactly where it is false,
// the epsilon being a number), so the branch word is read only when it is taken. Pre-decoding saw
// the test inside the block, and an instruction after its branch.
template <VMRunSource B, uint32_t Stay, bool Watch>
[[gnu::always_inline]] inline uint8_t* VM_RunLoopTest(uint8_t* sp, VMExec* exec, int32_t top, int32_t index, double left)
{
    const uint8_t* const code = exec->pCodeBytes;
    const uint8_t* at = code + top;
    const auto patched = [](const uint8_t* word) { return Watch && word[3] == VMOB_BREAK; };
    // The first word is also where the step ends when its jump was a breakpoint.
    if (patched(at) || patched(at + 8)) return VM_RunNext<Watch, true>(sp, exec, top, index);
    at += 8;
    double right;
    const RValue* unused;
    if (!VM_RealRead<B>(at, exec, right, unused) || patched(at) || patched(at + 4))
        return VM_RunNext<Watch, true>(sp, exec, top, index);
    const double d = left - right;
    if (d != d) return VM_RunNext<Watch, true>(sp, exec, top, index);
    const int32_t branchAt = int32_t(at + 4 - code);
    // The step has cleared the error flags the test's reads clear.
    if (!vm::DecideNumber(Stay, d, g_MathEpsilon)) [[unlikely]]
    {
        const int32_t target = branchAt + VMI_BranchOffset(vm::Load<uint32_t>(at + 4)) * 4;
        return VM_RunNext<Watch>(sp, exec, target, exec->pIndices[uint32_t(target) / 4]);
    }
    return VM_RunNext<Watch, true>(sp, exec, branchAt + 4, index + 4);
}

// The step in a debugger's loop; out of line, as VM_RegisterRunWatched.
template <uint32_t Op, VMRunSource B, uint32_t Stay>
[[gnu::noinline]] uint8_t* VM_RegisterLoopStepWatched(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    int32_t nextOffset, nextIndex;
    double value;
    if (VM_RunReals<VMR_LOCAL, VMR_IMMEDIATE, VMR_ONE_OP, VMR_NUMBER, VMR_STORE, true, true, 0, Op, true>(
            exec, operand, nextOffset, nextIndex, &value))
        return VM_RunLoopTest<B, Stay, true>(sp, exec, nextOffset, nextIndex, value);
    return VM_RegisterRunGeneral<VMR_LOCAL, VMR_IMMEDIATE, VMR_ONE_OP, VMR_NUMBER, VMR_STORE, true, 0>(w, sp, operand,
                                                                                                       exec);
}

// The step's handler (push.v local, push.i.e, add or sub, pop.v.v into that local, b); B and Stay:
// the test's second push and the comparison that falls through (see VM_RunLoopTest).
template <uint32_t Op, VMRunSource B, uint32_t Stay>
uint8_t* VM_RegisterLoopStep(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    int32_t nextOffset, nextIndex;
    double value;
    if (VM_RunsWatched(exec)) [[unlikely]]
        return VM_RegisterLoopStepWatched<Op, B, Stay>(w, sp, operand, exec);
    if (VM_RunReals<VMR_LOCAL, VMR_IMMEDIATE, VMR_ONE_OP, VMR_NUMBER, VMR_STORE, true, false, 0, Op, true>(
            exec, operand, nextOffset, nextIndex, &value))
        return VM_RunLoopTest<B, Stay, false>(sp, exec, nextOffset, nextIndex, value);
    return VM_RegisterRunGeneral<VMR_LOCAL, VMR_IMMEDIATE, VMR_ONE_OP, VMR_NUMBER, VMR_STORE, true, 0>(w, sp, operand,
                                                                                                       exec);
}

// ---- Calls and returns ----
//
// The common sequences around a script call in one dispatch: the argument worked out and passed
// (push, push of a number, add or sub, call.i of a script), and the value worked out and returned
// (add then ret; push of a number, add or sub, then ret; push of an argument then ret). Their
// operands are read as the run's pushes read them; the call takes the plain entry and the ret the
// inline return (in VM_Exec_Call.cpp). Whatever can't be done so is done as the instructions would
// be one by one: nothing touched and the first instruction by its own handler, or the sequence up to
// the call or ret done and the loop left at it, with its own handler. Pre-decoding checked the words
// (VMBuffer.cpp); a breakpoint patched over a later one stops the sequence before it.

// push.v argN (A VMR_ARGUMENT) or of a whole local (VMR_LOCAL), a push of a number (B VMR_IMMEDIATE,
// VMR_INT, VMR_DOUBLE), add or sub (Op, its opcode byte) and call.i of a script index.
// Not vectorised, as the script call (see VM_CallScript).
template <VMRunSource A, VMRunSource B, uint32_t Op>
__attribute__((optimize("no-tree-slp-vectorize"))) uint8_t* VM_CallRun(uint32_t w, uint8_t* sp,
                                                                         const uint8_t* operand, VMExec* exec);
// add.v.v then ret.v.
uint8_t* VM_AddReturn(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
// push.i.e, add or sub .i.v (Op) then ret.v.
template <uint32_t Op> uint8_t* VM_ImmediateReturn(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);
// push.v argN then ret.v.
uint8_t* VM_ArgumentReturn(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);

// push.v argN, push.i.e, a comparison of the six (Kind) and bf or bt: a script's test of its
// argument, done in one read of the argument where it holds a real or a 32-bit integer, as the
// run's handler would do it. A missing argument, one of another kind, a NaN difference, an
// argument id not looked up for the current built-ins and the debugger's loop go to that run's
// handler before anything is touched. Inside: pre-decoding saw an instruction after the branch
// (the target is tested as the loop would, whatever the word holds).
template <uint32_t Kind, bool Inside>
uint8_t* VM_ArgumentTest(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    if (g_VMDebugLoops == 0 && g_VMArgumentBaseCount == g_BuiltinVariableCount) [[likely]]
    {
        const int32_t base = g_VMArgumentBaseId;
        // A count is never negative: one unsigned compare tests both ends.
        const uint32_t number = uint32_t(int32_t(vm::Load<uint32_t>(operand) & VMVAR_ID_MASK) - base - 2);
        if (base >= 0 && number < uint32_t(exec->argCount))
        {
            const RValue* cell = &exec->pArgs[number];
            const int32_t k = VMI_Immediate(vm::Load<uint32_t>(operand + 4));
            const uint32_t kind = cell->kind;
            double d;
            if (kind == VALUE_REAL)
                d = cell->val - double(k);
            else if (kind == VALUE_INT32)
                d = double((cell->v32 > k) - (cell->v32 < k));
            else
                d = __builtin_nan("");
            if (d == d) [[likely]]
            {
                const uint8_t* const branch = operand + 12;
                const uint32_t b = vm::Load<uint32_t>(branch);
                const int32_t branchAt = int32_t(branch - exec->pCodeBytes);
                g_IndexError.error = 0;
                g_VariableNotFound = false;
                if (vm::DecideNumber(Kind, d, g_MathEpsilon) == (VMI_OpcodeByte(b) == VMOB_BRANCHTRUE))
                {
                    const int32_t target = branchAt + VMI_BranchOffset(b) * 4;
                    return VM_RunNext<false>(sp, exec, target, exec->pIndices[uint32_t(target) / 4]);
                }
                return VM_RunNext<false, Inside>(sp, exec, branchAt + 4, exec->nextIndex + 3);
            }
        }
    }
    return VM_RegisterRun<VMR_ARGUMENT, VMR_IMMEDIATE, VMR_COMPARE, VMR_NUMBER, VMR_POPZ, false, Kind>(w, sp, operand,
                                                                                                    exec);
}
