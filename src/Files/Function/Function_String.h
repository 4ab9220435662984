// The text built-ins of scripts. Texts are UTF-8: positions and lengths count characters (from 1;
// 0 means "not found") unless a built-in names bytes.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

// Registers "string_format" to "string_hash_to_newline" in their order.
void String_RegisterBuiltins();

#define STRING_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
STRING_BUILTIN(F_StringFormat);
STRING_BUILTIN(F_Chr);
STRING_BUILTIN(F_AnsiChar);
STRING_BUILTIN(F_StringCopy);
STRING_BUILTIN(F_StringCharAt);
STRING_BUILTIN(F_StringSetByteAt);
STRING_BUILTIN(F_StringDelete);
STRING_BUILTIN(F_StringInsert);
STRING_BUILTIN(F_StringLower);
STRING_BUILTIN(F_StringUpper);
STRING_BUILTIN(F_StringRepeat);
STRING_BUILTIN(F_StringLetters);
STRING_BUILTIN(F_StringDigits);
STRING_BUILTIN(F_StringLettersDigits);
STRING_BUILTIN(F_StringReplace);
STRING_BUILTIN(F_StringReplaceAll);
STRING_BUILTIN(F_StringHashToNewline);
#undef STRING_BUILTIN
// Bound from plain functions of their arguments.
extern const TRoutine F_Ord;
extern const TRoutine F_StringLength;
extern const TRoutine F_StringByteLength;
extern const TRoutine F_StringPos;
extern const TRoutine F_StringPosExt;
extern const TRoutine F_StringLastPos;
extern const TRoutine F_StringLastPosExt;
extern const TRoutine F_StringOrdAt;
extern const TRoutine F_StringByteAt;
extern const TRoutine F_StringCount;

