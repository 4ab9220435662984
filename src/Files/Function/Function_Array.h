// The array built-ins of scripts, from "array_length" to "@@array_set_owner@@".
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

// Registers the group in its order.
void Array_RegisterBuiltins();

// Every built-in shares this one signature, so a table can hold any of them as the same kind of
// pointer. A routine writes its answer to result and finds its arguments in args[0] to args[argc -
// 1]. The macro ends with the list below.
#define ARRAY_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
ARRAY_BUILTIN(F_ArrayLength);
ARRAY_BUILTIN(F_ArrayLength2D);
ARRAY_BUILTIN(F_ArrayHeight2D);
ARRAY_BUILTIN(F_ArrayGet);
ARRAY_BUILTIN(F_ArraySet);
ARRAY_BUILTIN(F_ArraySetPre);
ARRAY_BUILTIN(F_ArraySetPost);
ARRAY_BUILTIN(F_ArrayGet2D);
ARRAY_BUILTIN(F_ArraySet2D);
ARRAY_BUILTIN(F_ArraySet2DPre);
ARRAY_BUILTIN(F_ArraySet2DPost);
ARRAY_BUILTIN(F_ArrayEquals);
ARRAY_BUILTIN(F_ArrayCreate);
ARRAY_BUILTIN(F_ArrayCopy);
ARRAY_BUILTIN(F_ArrayResize);
ARRAY_BUILTIN(F_ArrayPush);
ARRAY_BUILTIN(F_ArrayPop);
ARRAY_BUILTIN(F_ArrayInsert);
ARRAY_BUILTIN(F_ArrayDelete);
ARRAY_BUILTIN(F_ArraySort);
ARRAY_BUILTIN(F_ArraySetOwner);
#undef ARRAY_BUILTIN
