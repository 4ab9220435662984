// The kind tests of script values and the method built-ins: making a method value from a function
// and a self, and reading its function index and bound self back.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

class CScriptRef;

// Registers "is_bool" to "is_infinity" in their order.
void Kind_RegisterBuiltins();

// The function index of a method object: 100000 + the script index, a built-in's index, or -1.
int32_t ScriptRef_GetFunctionIndex(const CScriptRef* method);

#define KIND_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
KIND_BUILTIN(F_IsReal);
KIND_BUILTIN(F_IsNumeric);
KIND_BUILTIN(F_IsBool);
KIND_BUILTIN(F_IsString);
KIND_BUILTIN(F_IsArray);
KIND_BUILTIN(F_IsUndefined);
KIND_BUILTIN(F_IsInt32);
KIND_BUILTIN(F_IsInt64);
KIND_BUILTIN(F_IsPtr);
KIND_BUILTIN(F_IsVec3);
KIND_BUILTIN(F_IsVec4);
KIND_BUILTIN(F_IsMatrix);
KIND_BUILTIN(F_IsStruct);
KIND_BUILTIN(F_IsMethod);
KIND_BUILTIN(F_IsNaN);
KIND_BUILTIN(F_IsInfinity);
KIND_BUILTIN(F_Method);
KIND_BUILTIN(F_MethodGetIndex);
KIND_BUILTIN(F_MethodGetSelf);
KIND_BUILTIN(F_ZvAsm);
#undef KIND_BUILTIN
