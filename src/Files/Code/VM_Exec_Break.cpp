// The break instruction (opcode 0xFF): the debugger's breakpoint and the helper sub-codes of
// multi-dimensional array writes, static initialisation and array ownership.
#include <cstring>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Breakpoint.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Pointer.h"

using namespace vm;

// The array whose cell PushArrayCell last handed out, which PopArrayCell keeps alive during its
// write and then clears. BREAK_SAVEAREF copies it to g_SavedArrayRef and BREAK_RESTOREAREF moves
// it back. There is one saved slot, so a second save before a restore overwrites the first.
void* g_CurrentArrayRef = nullptr;
void* g_SavedArrayRef = nullptr;

namespace
{
// Tested by BREAK_CHKINDEX alone: 31999 passes and 32000 is reported. PushArrayCell does not apply
// it when it grows an array.
constexpr int32_t kMaxArrayIndex = 32000;

// Stack items are packed by size, so a value on the stack may lie at any 4-byte boundary: it
// is read and written through copies.
inline RValue LoadValue(const uint8_t* at)
{
    RValue v;
    memcpy(&v, at, sizeof v);
    return v;
}
inline void StoreWholeValue(uint8_t* at, const RValue& v) { memcpy(at, &v, sizeof v); }

// The value a pointer value leads to (followed once); null when the value is no pointer, or a
// pointer to no array element (scripts can make pointers of any bits).
RValue* PointerTarget(const RValue& value)
{
    return (value.kind & KIND_MASK) == VALUE_PTR ? VM_ArrayCellOfPointer(value.ptr) : nullptr;
}

bool IsArray(const RValue* value)
{
    return value != nullptr && (value->kind & KIND_MASK) == VALUE_ARRAY && value->pArray != nullptr;
}

// The stack's own value gives way to another: a reference it holds is dropped, a pointer is not.
void ReplaceValue(uint8_t* at, const RValue& with)
{
    // The new value is stored bit by bit with no count added, so the caller hands over whatever
    // reference it holds.
    RValue old = LoadValue(at);
    if (KindHoldsReference(old.kind))
        FreeValue(&old);
    StoreWholeValue(at, with);
}

// Takes a 4-byte index on top of an array, or of a pointer to a cell holding one, and leaves a
// pointer to the indexed cell in the container's place. That pointer can serve as the container of
// the next step, which is how deeper dimensions are reached.
uint8_t* PushArrayCell(uint8_t* sp)
{
    const int32_t index = Load<int32_t>(sp);
    sp += 4;
    RValue below = LoadValue(sp);
    RValue* target = PointerTarget(below);
    const RValue* value = target != nullptr ? target : &below;
    if (!IsArray(value))
    {
        ReportScriptError("variable is not an array");
        return sp;
    }
    RefDynamicArrayOfRValue* array = value->pArray;
    Array_SetOwnerIfNone(array);
    // INT32_MAX is tested first because index + 1 would overflow. With length 3, index 2 needs no
    // resize, while index 5 resizes to 6.
    if (index < 0 || (index >= array->m_length && (index == INT32_MAX || !array->Resize(index + 1))))
    {
        ReportScriptError("Variable Index [%d] out of range [%d]", index, array->m_length);
        return sp;
    }
    // Taken after the resize, so that the address lies in the grown array.
    RValue* element = &array->m_pArray[index];
    // A cell that is to be indexed further must hold an array: if it holds the number 5, the 5 is
    // dropped and a new array takes its place.
    if (!IsArray(element))
    {
        FreeValue(element);
        SetUndefined(element);
        ObjectWriteBarrier(array, SetNewArrayValue(element));
    }
    g_CurrentArrayRef = array;
    VM_NoteArrayCell(element);
    RValue pointer;
    pointer.ptr = element;
    pointer.flags = 0;
    pointer.kind = VALUE_PTR;
    ReplaceValue(sp, pointer);
    return sp;
}

// Stack from the top: index (4 bytes), pointer to the target cell, value to write. A completed
// write pops all three; a reference that leads to no cell leaves them in place.
uint8_t* PopArrayCell(uint8_t* sp, VMExec* exec)
{
    const int32_t index = Load<int32_t>(sp);
    const RValue reference = LoadValue(sp + 4);
    RValue value = LoadValue(sp + 4 + sizeof(RValue));
    RValue* target = PointerTarget(reference);
    if (target == nullptr)
    {
        ReportScriptError("Array setup incorrect");
        return sp;
    }
    // Decided once, so that the pop below matches the push even if the write changes either
    // global.
    const bool hold = g_GCObjectCollection && g_CurrentArrayRef != nullptr;
    if (hold)
        GC_PushHolder(static_cast<ZVObjectBase*>(g_CurrentArrayRef));
    // Cleared first, so that an error left by an earlier access is not taken for one of this
    // write.
    g_IndexError.error = 0;
    Value_SetElement(target, &value, reinterpret_cast<ZVObjectBase*>(exec->pSelf), index);
    if (hold)
        GC_PopHolders(1);
    g_CurrentArrayRef = nullptr;
    FreeValue(&value);
    sp += 4 + 2 * sizeof(RValue);
    // Reported only after the value is released and sp has passed all three items.
    if (g_IndexError.error != 0)
    {
        g_IndexError.error = 0;
        ReportScriptError("Variable Index [%d] out of range [%d]", g_IndexError.index, g_IndexError.length);
    }
    return sp;
}

// Reads through the container without making a pointer: the index goes and the element takes the
// container's place. A read that fails without an index error still pushes what element holds,
// undefined if nothing was written to it.
uint8_t* PushArrayElement(uint8_t* sp, VMExec* exec)
{
    const int32_t index = Load<int32_t>(sp);
    sp += 4;
    RValue below = LoadValue(sp);
    RValue* target = PointerTarget(below);
    RValue element;
    SetUndefined(&element);
    g_IndexError.error = 0;
    const bool read = Value_GetElement(&element, target != nullptr ? target : &below,
                                       reinterpret_cast<ZVObjectBase*>(exec->pSelf), index, false, false);
    if (!read && g_IndexError.error != 0)
    {
        g_IndexError.error = 0;
        FreeValue(&element);
        ReportScriptError("Variable Index [%d] out of range [%d]", g_IndexError.index, g_IndexError.length);
        return sp;
    }
    // The container's reference is dropped only here, once the element has been read out of it.
    ReplaceValue(sp, element);
    return sp;
}
} // namespace

// The low 16 bits of the word choose the sub-code, and each one has its own effect on the stack.
uint8_t* DoBreak(uint32_t w, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    const uint32_t code = w & 0xFFFF;
    switch (code)
    {
    case BREAK_BREAKPOINT:
        return Debug_Break(w, sp, exec);
    // The tested value stays on the stack, with a 4-byte 0 or 1 pushed above it.
    case BREAK_ISNULLISH:
    {
        const RValue top = LoadValue(sp);
        const uint32_t kind = top.kind & KIND_MASK;
        const bool nullish = kind == VALUE_UNDEFINED || (kind == VALUE_PTR && top.ptr == nullptr);
        sp -= 4;
        Store<int32_t>(sp, nullish ? 1 : 0);
        return sp;
    }
    case BREAK_RESTOREAREF:
        g_CurrentArrayRef = g_SavedArrayRef;
        g_SavedArrayRef = nullptr;
        return sp;
    case BREAK_SAVEAREF:
        g_SavedArrayRef = g_CurrentArrayRef;
        return sp;
    case BREAK_SETSTATIC:
        if (exec->pCode != nullptr)
        {
            ZVObjectBase* statics = exec->pCode->GetMethodPrototype();
            RValue* marker = statics->GetOrCreateSlot(VMVAR_STATIC_MARKER);
            FreeValue(marker);
            marker->val = 1.0;
            marker->flags = 0;
            marker->kind = VALUE_REAL;
        }
        return sp;
    case BREAK_ISSTATICOK:
    {
        // Reads the prototype as it stands; a null one counts as not yet initialised. The marker's
        // presence is what is tested, not the 1.0 stored in it.
        ZVObjectBase* statics = exec->pCode != nullptr ? exec->pCode->m_pPrototype : nullptr;
        const bool done = statics != nullptr && statics->FindSlot(VMVAR_STATIC_MARKER) != nullptr;
        sp -= 4;
        Store<int32_t>(sp, done ? 1 : 0);
        return sp;
    }
    case BREAK_SETOWNER:
        CurrentOwner = int64_t(Load<int32_t>(sp));
        return sp + 4;
    case BREAK_PUSHAC:
        return PushArrayCell(sp);
    case BREAK_POPAF:
        return PopArrayCell(sp, exec);
    case BREAK_PUSHAF:
        return PushArrayElement(sp, exec);
    case BREAK_CHKINDEX:
    {
        // The index is only looked at and stays on the stack for the instruction that uses it.
        const int32_t index = Load<int32_t>(sp);
        if (index < 0)
            ReportFatalError(exec, "Array index must be positive");
        else if (index >= kMaxArrayIndex)
            ReportFatalError(exec, "Array index must be < %d", kMaxArrayIndex);
        return sp;
    }
    default:
        ReportFatalError(exec, "Unhandled break instruction %08x", code);
        return sp;
    }
}
