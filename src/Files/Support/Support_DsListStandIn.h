// The part of ds_list the collision list built-ins use: look a list up, make a temporary one,
// append, count and read.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

class CDS_List;

// The list of the id, or null after the script error "Data structure with index does not exist.".
CDS_List* DS_GetList(int32_t id);
CDS_List* DSList_New();
void DSList_Delete(CDS_List* list);
void DSList_Add(CDS_List* list, const RValue& value);
int32_t DSList_Size(const CDS_List* list);
// The value at the index, or null out of range.
RValue* DSList_At(CDS_List* list, int32_t index);
// Makes a list and returns its id (the tests use it until the real lists land).
int32_t DSList_Create();
void DSList_DestroyAll();
