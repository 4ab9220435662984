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

// A fast part: the instruction word, the stack pointer (moved when the part is done), the bytes
// after the word, the context. True when done.
typedef bool (*VMFastPart)(uint32_t w, uint8_t*& sp, const uint8_t* operand, VMExec* exec);

// ---- The parts of the stack instructions ----

// push.v of argumentN (scope -15); in VM_Exec_Stack.cpp, beside the argument numbering.
bool VM_TryPushArgument(uint32_t w, uint8_t*& sp, const uint8_t* operand, VMExec* exec);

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
        memcpy(to, static_cast<const void*>(cell), 16);
        return true;
    }
    if (kind == VALUE_STRING)
    {
        memcpy(to, static_cast<const void*>(cell), 16);
        if (cell->pRefString != nullptr) ++cell->pRefString->m_refCount;
        return true;
    }
    if (kind == VALUE_OBJECT && cell->pObj != nullptr && cell->pObj->m_kind != OBJECT_KIND_PROPERTY)
    {
        memcpy(to, static_cast<const void*>(cell), 16);
        ObjectWriteBarrier(holder, cell->pObj);
        return true;
    }
    return false;
}

// The frame's cell of a local id, found once and then kept; null when it has none (none made).
[[gnu::always_inline]] inline RValue* VM_FindLocalCell(VMExec* exec, ZVObjectBase* locals, int32_t id)
{
    if (RValue* cell = VM_CachedLocalCell(exec, id))
        return cell;
    RValue* cell = locals->FindSlot(id);
    if (cell != nullptr)
        VM_CacheLocalCell(exec, id, cell);
    return cell;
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

[[gnu::always_inline]] inline bool VM_TryPopLocal(uint32_t w, uint8_t*& sp, const uint8_t* operand, VMExec* exec)
{
    ZVObjectBase* locals = exec->pLocals;
    if ((w & 0xFFFFFFFFu) != (uint32_t(VMOB_POP) << 24 | 0x55FFF9u) || locals == nullptr) return false;
    const uint32_t ref = vm::Load<uint32_t>(operand);
    if (!VM_IsWholeImmediateRef(ref)) return false;
    const int32_t id = int32_t(ref & VMVAR_ID_MASK);
    RValue* cell = VM_CachedLocalCell(exec, id);
    if (cell == nullptr)
    {
        cell = locals->GetOrCreateSlot(id);
        VM_CacheLocalCell(exec, id, cell);
    }
    const uint32_t oldKind = cell->kind & KIND_MASK;
    const uint32_t newKind = vm::Load<uint32_t>(sp + 12) & KIND_MASK;
    if (!(VM_PlainKind(oldKind) || oldKind == VALUE_UNSET) || !VM_PlainKind(newKind)) return false;
    g_IndexError.error = 0;
    memcpy(static_cast<void*>(cell), sp, 16);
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
    ZVObjectBase* locals = exec->pLocals;
    const bool isInt = w == VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_INT, 0xFFF9);
    if ((!isInt && w != VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_DOUBLE, 0xFFF9)) || locals == nullptr) return false;
    const uint32_t ref = vm::Load<uint32_t>(operand);
    if (!VM_IsWholeImmediateRef(ref)) return false;
    const int32_t id = int32_t(ref & VMVAR_ID_MASK);
    RValue* cell = VM_CachedLocalCell(exec, id);
    if (cell == nullptr)
    {
        cell = locals->GetOrCreateSlot(id);
        VM_CacheLocalCell(exec, id, cell);
    }
    const uint32_t oldKind = cell->kind & KIND_MASK;
    if (!VM_PlainKind(oldKind) && oldKind != VALUE_UNSET) return false;
    g_IndexError.error = 0;
    cell->val = isInt ? double(vm::Load<int32_t>(sp)) : vm::Load<double>(sp);
    cell->flags = 0;
    cell->kind = VALUE_REAL;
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
    // The general read holds nothing while it copies.
    if (!VM_CopyOut(cell, place, (cell->kind & KIND_MASK) == VALUE_OBJECT ? GC_TopHolder() : nullptr)) return false;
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
    memcpy(static_cast<void*>(cell), value, 16);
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
