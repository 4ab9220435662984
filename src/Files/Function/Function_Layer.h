// The layer built-ins: layers, background and sprite elements, tilemaps, tile data, tile elements
// and the layer-sequence names, all registered by Layers_RegisterBuiltins in one fixed order.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Room/Room_Layers.h"

extern const BuiltinTableRow g_LayerBuiltins[];
extern const int32_t g_LayerBuiltinCount;

void Layers_RegisterBuiltins();

// Largest tilemap a script may make or resize to, in cells.
constexpr int64_t kTilemapMaxCells = int64_t(1) << 26;

namespace layerfn
{
// Presets the real -1; false (the error reported) when the count is not the wanted one.
bool Counted(RValue& result, int32_t argc, int32_t wanted, const char* name);
// The same with a text of its own.
bool CountedText(RValue& result, int32_t argc, int32_t wanted, const char* text);
// A string names a layer (case ignored, smallest depth first); anything else is an id.
CLayer* LayerArg(CRoom* room, RValue* args, int32_t index);
// The element an id argument names, found through the room's cache and map.
CLayerElement* ElementArg(CRoom* room, RValue* args, int32_t index);
template <typename T> T* ElementOfKind(CRoom* room, RValue* args, int32_t index, int32_t kind)
{
    CLayerElement* e = ElementArg(room, args, index);
    return e != nullptr && e->m_kind == kind ? static_cast<T*>(e) : nullptr;
}
void Real(RValue& result, double value);
void Bool(RValue& result, bool value);
// Truncation of a float towards zero, saturating, NaN 0.
int32_t Truncate(double value);
// The element joins the layer, started only when the room is running.
int32_t AddToLayer(CRoom* room, CLayer* layer, CLayerElement* element);
// Zero-filled cells of a tilemap; null (with the script error naming the built-in) when too large.
uint32_t* NewCells(int32_t width, int32_t height, const char* name);
} // namespace layerfn

#define LAYER_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

// Background and sprite elements.
LAYER_BUILTIN(F_LayerBackgroundGetId);
LAYER_BUILTIN(F_LayerBackgroundExists);
LAYER_BUILTIN(F_LayerBackgroundCreate);
LAYER_BUILTIN(F_LayerBackgroundDestroy);
LAYER_BUILTIN(F_LayerBackgroundVisible);
LAYER_BUILTIN(F_LayerBackgroundHTiled);
LAYER_BUILTIN(F_LayerBackgroundVTiled);
LAYER_BUILTIN(F_LayerBackgroundXScale);
LAYER_BUILTIN(F_LayerBackgroundYScale);
LAYER_BUILTIN(F_LayerBackgroundStretch);
LAYER_BUILTIN(F_LayerBackgroundBlend);
LAYER_BUILTIN(F_LayerBackgroundAlpha);
LAYER_BUILTIN(F_LayerBackgroundIndex);
LAYER_BUILTIN(F_LayerBackgroundSpeed);
LAYER_BUILTIN(F_LayerBackgroundSprite);
LAYER_BUILTIN(F_LayerBackgroundGetVisible);
LAYER_BUILTIN(F_LayerBackgroundGetSprite);
LAYER_BUILTIN(F_LayerBackgroundGetHTiled);
LAYER_BUILTIN(F_LayerBackgroundGetVTiled);
LAYER_BUILTIN(F_LayerBackgroundGetXScale);
LAYER_BUILTIN(F_LayerBackgroundGetYScale);
LAYER_BUILTIN(F_LayerBackgroundGetStretch);
LAYER_BUILTIN(F_LayerBackgroundGetBlend);
LAYER_BUILTIN(F_LayerBackgroundGetAlpha);
LAYER_BUILTIN(F_LayerBackgroundGetIndex);
LAYER_BUILTIN(F_LayerBackgroundGetSpeed);
LAYER_BUILTIN(F_LayerSpriteGetId);
LAYER_BUILTIN(F_LayerSpriteExists);
LAYER_BUILTIN(F_LayerSpriteCreate);
LAYER_BUILTIN(F_LayerSpriteDestroy);
LAYER_BUILTIN(F_LayerSpriteChange);
LAYER_BUILTIN(F_LayerSpriteIndex);
LAYER_BUILTIN(F_LayerSpriteSpeed);
LAYER_BUILTIN(F_LayerSpriteXScale);
LAYER_BUILTIN(F_LayerSpriteYScale);
LAYER_BUILTIN(F_LayerSpriteAngle);
LAYER_BUILTIN(F_LayerSpriteBlend);
LAYER_BUILTIN(F_LayerSpriteAlpha);
LAYER_BUILTIN(F_LayerSpriteX);
LAYER_BUILTIN(F_LayerSpriteY);
LAYER_BUILTIN(F_LayerSpriteGetSprite);
LAYER_BUILTIN(F_LayerSpriteGetIndex);
LAYER_BUILTIN(F_LayerSpriteGetSpeed);
LAYER_BUILTIN(F_LayerSpriteGetXScale);
LAYER_BUILTIN(F_LayerSpriteGetYScale);
LAYER_BUILTIN(F_LayerSpriteGetAngle);
LAYER_BUILTIN(F_LayerSpriteGetBlend);
LAYER_BUILTIN(F_LayerSpriteGetAlpha);
LAYER_BUILTIN(F_LayerSpriteGetX);
LAYER_BUILTIN(F_LayerSpriteGetY);

// Tilemaps and tile data.
LAYER_BUILTIN(F_LayerTilemapGetId);
LAYER_BUILTIN(F_LayerTilemapExists);
LAYER_BUILTIN(F_LayerTilemapCreate);
LAYER_BUILTIN(F_LayerTilemapDestroy);
LAYER_BUILTIN(F_TilemapTileset);
LAYER_BUILTIN(F_TilemapX);
LAYER_BUILTIN(F_TilemapY);
LAYER_BUILTIN(F_TilemapSet);
LAYER_BUILTIN(F_TilemapSetAtPixel);
LAYER_BUILTIN(F_TilesetGetTexture);
LAYER_BUILTIN(F_TilesetGetUVs);
LAYER_BUILTIN(F_TilesetGetName);
LAYER_BUILTIN(F_TilemapGetTileset);
LAYER_BUILTIN(F_TilemapGetTileWidth);
LAYER_BUILTIN(F_TilemapGetTileHeight);
LAYER_BUILTIN(F_TilemapGetWidth);
LAYER_BUILTIN(F_TilemapGetHeight);
LAYER_BUILTIN(F_TilemapSetWidth);
LAYER_BUILTIN(F_TilemapSetHeight);
LAYER_BUILTIN(F_TilemapGetX);
LAYER_BUILTIN(F_TilemapGetY);
LAYER_BUILTIN(F_TilemapGet);
LAYER_BUILTIN(F_TilemapGetAtPixel);
LAYER_BUILTIN(F_TilemapGetCellXAtPixel);
LAYER_BUILTIN(F_TilemapGetCellYAtPixel);
LAYER_BUILTIN(F_TilemapClear);
LAYER_BUILTIN(F_DrawTilemap);
LAYER_BUILTIN(F_DrawTile);
LAYER_BUILTIN(F_TilemapSetGlobalMask);
LAYER_BUILTIN(F_TilemapGetGlobalMask);
LAYER_BUILTIN(F_TilemapSetMask);
LAYER_BUILTIN(F_TilemapGetMask);
LAYER_BUILTIN(F_TilemapGetFrame);
LAYER_BUILTIN(F_TileSetEmpty);
LAYER_BUILTIN(F_TileSetIndex);
LAYER_BUILTIN(F_TileSetFlip);
LAYER_BUILTIN(F_TileSetMirror);
LAYER_BUILTIN(F_TileSetRotate);
LAYER_BUILTIN(F_TileGetEmpty);
LAYER_BUILTIN(F_TileGetIndex);
LAYER_BUILTIN(F_TileGetFlip);
LAYER_BUILTIN(F_TileGetMirror);
LAYER_BUILTIN(F_TileGetRotate);

// Tile elements and instance elements.
LAYER_BUILTIN(F_LayerTileExists);
LAYER_BUILTIN(F_LayerTileCreate);
LAYER_BUILTIN(F_LayerTileDestroy);
LAYER_BUILTIN(F_LayerTileChange);
LAYER_BUILTIN(F_LayerTileXScale);
LAYER_BUILTIN(F_LayerTileYScale);
LAYER_BUILTIN(F_LayerTileBlend);
LAYER_BUILTIN(F_LayerTileAlpha);
LAYER_BUILTIN(F_LayerTileX);
LAYER_BUILTIN(F_LayerTileY);
LAYER_BUILTIN(F_LayerTileRegion);
LAYER_BUILTIN(F_LayerTileVisible);
LAYER_BUILTIN(F_LayerTileGetSprite);
LAYER_BUILTIN(F_LayerTileGetXScale);
LAYER_BUILTIN(F_LayerTileGetYScale);
LAYER_BUILTIN(F_LayerTileGetBlend);
LAYER_BUILTIN(F_LayerTileGetAlpha);
LAYER_BUILTIN(F_LayerTileGetX);
LAYER_BUILTIN(F_LayerTileGetY);
LAYER_BUILTIN(F_LayerTileGetRegion);
LAYER_BUILTIN(F_LayerTileGetVisible);
LAYER_BUILTIN(F_LayerInstanceGetInstance);

// Sequences on layers.
LAYER_BUILTIN(F_LayerSequenceCreate);
LAYER_BUILTIN(F_LayerSequenceDestroy);
LAYER_BUILTIN(F_LayerSequenceExists);
LAYER_BUILTIN(F_LayerSequenceX);
LAYER_BUILTIN(F_LayerSequenceY);
LAYER_BUILTIN(F_LayerSequenceAngle);
LAYER_BUILTIN(F_LayerSequenceXScale);
LAYER_BUILTIN(F_LayerSequenceYScale);
LAYER_BUILTIN(F_LayerSequenceHeadPos);
LAYER_BUILTIN(F_LayerSequenceHeadDir);
LAYER_BUILTIN(F_LayerSequencePause);
LAYER_BUILTIN(F_LayerSequencePlay);
LAYER_BUILTIN(F_LayerSequenceSpeedScale);
LAYER_BUILTIN(F_LayerSequenceGetX);
LAYER_BUILTIN(F_LayerSequenceGetY);
LAYER_BUILTIN(F_LayerSequenceGetAngle);
LAYER_BUILTIN(F_LayerSequenceGetXScale);
LAYER_BUILTIN(F_LayerSequenceGetYScale);
LAYER_BUILTIN(F_LayerSequenceGetHeadPos);
LAYER_BUILTIN(F_LayerSequenceGetHeadDir);
LAYER_BUILTIN(F_LayerSequenceGetSequence);
LAYER_BUILTIN(F_LayerSequenceGetInstance);
LAYER_BUILTIN(F_LayerSequenceIsPaused);
LAYER_BUILTIN(F_LayerSequenceIsFinished);
LAYER_BUILTIN(F_LayerSequenceGetSpeedScale);
LAYER_BUILTIN(F_LayerSequenceGetLength);
LAYER_BUILTIN(F_SequenceInstanceExists);
