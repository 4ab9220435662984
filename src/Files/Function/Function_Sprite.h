// The sprite built-ins of the resource group, the sprite, tile-set and texture queries of the
// graphics group, and the array results that built-ins of both build.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

class CInstance;
class RefDynamicArrayOfRValue;

#define SPRITE_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

// A number, or a text when the text is present.
struct MixedValue
{
    double number;
    const char* text;
};

// The result becomes a new array of n reals, in order.
void MakeRealArrayResult(RValue& result, int32_t n, const double* values);
// The result becomes a new array of n elements: strings where a text is given, else numbers.
void MakeMixedArrayResult(RValue& result, int32_t n, const MixedValue* values);
// Appends a copy of value when arrayValue holds an array; otherwise nothing.
void PushArrayValue(RValue* arrayValue, const RValue* value);
// The payload part of a copy (strings, arrays and objects); the caller sets kind and flags.
void Value_CopyPayload(RValue* destination, const RValue* source);

// Sprite rows of the resource table, in their order: the getters and settings, creation (by header
// kind), copies and saving, then with data version 2 the speeds, then the nine-slice rows.
struct SpriteBuiltinRow
{
    const char* name;
    void (*function)(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
    int32_t argCount;
};
// Registers them for the loaded game's header kind and data version.
void Sprite_RegisterResourceBuiltins();
// The query rows of the graphics group.
void Sprite_RegisterQueryBuiltins();
// The 8 reals of a texture-page entry's place on its page (0, 0, 1, 1, 0, 0, 1, 1 without one).
void PageEntryUVsResult(RValue& result, const struct TexturePageEntry* entry);
