// The resource built-ins: one registration routine for the asset built-ins, and the look-up of any
// asset by name that scripts and the tag built-ins share.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

void Resources_RegisterBuiltins();

// The kind numbers scripts see (backgrounds are 9 in games of data version 2 or later).
enum AssetType : int32_t
{
    ASSET_NONE = -1,
    ASSET_OBJECT = 0,
    ASSET_SPRITE = 1,
    ASSET_SOUND = 2,
    ASSET_ROOM = 3,
    ASSET_BACKGROUND = 4,
    ASSET_PATH = 5,
    ASSET_SCRIPT = 6,
    ASSET_FONT = 7,
    ASSET_TIMELINE = 8,
    ASSET_TILESET = 9,
    ASSET_SHADER = 10,
    ASSET_SEQUENCE = 11,
    ASSET_ANIMCURVE = 12,
};

// The index of the first asset with that name, kinds searched in a fixed order; the kind is
// written only when one is found. -1 when none.
int32_t Asset_FindByName(const char* name, AssetType* type);
// The asset's name; null for a kind it does not handle or a missing asset.
const char* Asset_GetName(int32_t index, AssetType type);
// The result becomes the index Asset_FindByName finds, -1 when none.
void AssetIndexByName(const char* name, RValue* result);

// Name look-ups of asset tables owned elsewhere (shaders, sequences, animation curves).
int32_t Sequence_FindIndex(const char* name);
bool Sequence_Exists(int32_t index);
const char* Sequence_GetName(int32_t index);
int32_t AnimCurve_FindIndex(const char* name);
bool AnimCurve_Exists(int32_t index);
const char* AnimCurve_GetName(int32_t index);
