// The drawers of layer elements. The visible area is (left, top, right, bottom) in room units.
#pragma once

#include <cstdint>

#include "Files/Room/Room_Layers.h"

class CBackground;
struct GLTexture;

constexpr uint32_t kTileIndexMask = 0x7FFFFu;
constexpr uint32_t kTileMirror = 1u << 28;
constexpr uint32_t kTileFlip = 1u << 29;
constexpr uint32_t kTileRotate = 1u << 30;

// The instance whose draw event runs from its layer; null outside it.
extern CInstance* g_InstanceBeingDrawn;

struct TilesetTextureInfo
{
    GLTexture* texture = nullptr;
    float ou = 0, ov = 0, su = 0, sv = 0, tu = 0, tv = 0, rx = 1, ry = 1;
    bool fast = false;
};
bool Tileset_GetTextureInfo(const CBackground* set, TilesetTextureInfo* out);
int32_t Tileset_AnimatedTile(const CBackground* set, uint32_t tile, int32_t frame);
// The top-left pixel of tile t's image in its set, past its border, in texture units. The cell
// size is taken in 64 bits: a damaged set's sizes and borders can be anything an int holds.
void Tileset_TileSource(const CBackground* set, int32_t t, float rx, float ry, float* sx, float* sy);

void Layer_DrawBackground(const float* area, const CLayer* layer, const CLayerBackgroundElement* element);
// True when the element's instance is deactivated (the rest of its layer is not drawn).
bool Layer_DrawInstanceElement(const CLayerInstanceElement* element);
// The drawer's steps for any instance, those a sequence made included; true when deactivated.
bool Layer_DrawInstance(CInstance* instance);
// With a layer: at the layer offset plus the element's position and the current draw depth;
// without one, at the given position and depth.
void Layer_DrawTilemap(const float* area, const CLayer* layer, const CLayerTilemapElement* map, float x, float y,
                       float depth);
void Layer_DrawTilemapSet(const float* area, const CBackground* set, const CLayerTilemapElement* map, float x, float y,
                          float depth);
void Layer_DrawTile(const float* area, const CLayer* layer, const CLayerTileElement* tile);
