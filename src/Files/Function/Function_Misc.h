// Miscellaneous built-ins: debug messages and alarms so far.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

class CInstance;

void Misc_RegisterBuiltins();

void F_ShowDebugMessage(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AlarmSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AlarmGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
