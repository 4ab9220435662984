// Pointer values seen where the interpreter expects an object or an array cell. Scripts can make a
// pointer value of any bits (ptr(), texture pointers), so one is followed only when it names what
// the engine itself made.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"

// The live object the pointer names (a struct, an instance, any collected object), or null.
ZVObjectBase* VM_ObjectOfPointer(const void* pointer);

// The array element the pointer names (an element of a live array), or null.
RValue* VM_ArrayCellOfPointer(const void* pointer);

// Element accesses note each cell pointer they make, so that taking it back costs a compare.
extern const void* g_MadeCells[8];
extern uint32_t g_MadeCellNext;
inline void VM_NoteArrayCell(const void* cell)
{
    g_MadeCells[g_MadeCellNext++ & 7] = cell;
}
