// Script values and collections of named values in the forms the tool reads.
#pragma once

#include <cstdint>

#include "Files/Debug/Debug_Wire.h"

struct RValue;
class ZVObjectBase;
class CInstance;

void Debug_WriteValue(const RValue* value, DebugWriter& w);
// A number, a Boolean or an integer as a double; 0 for any other kind.
double Debug_NumberOf(const RValue& v);
void Debug_WriteSelfOther(DebugWriter& w, ZVObjectBase* object);
void Debug_WriteSlots(DebugWriter& w, ZVObjectBase* object, bool include);
void Debug_WriteInstanceVariables(DebugWriter& w, CInstance* instance, bool include, int32_t idOffset);
void Debug_WriteStructMembers(DebugWriter& w, ZVObjectBase* object, bool include);
void Debug_WriteGlobals(DebugWriter& w, bool include);
