// Miscellaneous built-ins: debug messages, alarms and the GIF writer so far.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"

class CInstance;

constexpr int32_t kMiscBuiltinCount = 91;
extern const BuiltinTableRow g_MiscBuiltins[kMiscBuiltinCount];

void Misc_RegisterBuiltins();

void F_ShowDebugMessage(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AlarmSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AlarmGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
