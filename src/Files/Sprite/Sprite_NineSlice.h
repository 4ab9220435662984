// Nine-slice settings: four insets cut a frame into corners, edges and a centre that are drawn at
// any size; the settings are a script object ("NineSlice") that sprites and scripts share. Also the
// collected stand-in of a sprite that keeps its settings alive under the collector.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"

class CSprite;

// Slice kinds in the order of the tile-mode array.
enum NineSliceSlice
{
    NINESLICE_LEFT = 0,
    NINESLICE_TOP = 1,
    NINESLICE_RIGHT = 2,
    NINESLICE_BOTTOM = 3,
    NINESLICE_CENTRE = 4,
};

enum NineSliceMode
{
    NINESLICE_STRETCH = 0,
    NINESLICE_REPEAT = 1,
    NINESLICE_MIRROR = 2,
    NINESLICE_ONCE = 3,
    NINESLICE_HIDE = 4,
};

class CNineSliceData : public ZVObjectBase
{
  public:
    CNineSliceData();
    ~CNineSliceData() override;
    void Free(bool keepSmallMap) override;
    void FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list) override;

    // Rebuilds the cached triangles for frame f of the sprite drawn at w x h (negative mirrors).
    void BuildGeometry(int32_t frame, const CSprite* sprite, float w, float h);
    void DrawGeometry(uint32_t colour, const CSprite* sprite, bool ignoreOrigin, float x, float y, float angle,
                      float alpha) const;
    // Whether any tile mode is not stretch.
    bool Tiled() const;
    // Any change of an inset or a tile mode.
    void Touch() { outOfDate = true; }

    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool enabled = false;
    int32_t tilemode[5] = {0, 0, 0, 0, 0};
    bool outOfDate = true;
    float cachedWidth = 0, cachedHeight = 0;
    int32_t cachedSprite = -1, cachedFrame = -1;
    float cachedOriginX = 0, cachedOriginY = 0;
    int32_t vertexCapacity = 0, vertexCount = 0;
    float* positions = nullptr; // x, y pairs relative to the frame's top-left, in drawn pixels
    float* uvs = nullptr;       // one pair per position

  private:
    void ReleaseArrays();
    void Push(float x, float y, float u, float v);
};

// The sprite's collected representative: it marks the sprite's settings at every collection.
class Sprite_GCProxy : public ZVObjectBase
{
  public:
    explicit Sprite_GCProxy(CSprite* sprite);
    // Freed while still attached only when the collector frees everything (the game's end): the
    // sprite's settings go in the same collection, so the sprite forgets both.
    ~Sprite_GCProxy() override;
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keepSmallMap) override;
    void FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list) override;
    // The sprite lets it go; the collector frees it from then on.
    void Detach();

    CSprite* sprite;
};

// Whether the collector owns script objects (the proxy and the settings are its to free).
bool NineSlice_CollectorActive();

// Draws one frame of a bitmap sprite with enabled settings at w x h.
void NineSlice_Draw(CNineSliceData* settings, uint32_t colour, int32_t frame, const CSprite* sprite,
                    bool ignoreOrigin, float x, float y, float w, float h, float angle, float alpha);

// The most tiles one build may place; a bigger build draws nothing.
constexpr int64_t kNineSliceMaxTiles = int64_t(1) << 22;

class CInstance;
struct RValue;
void F_SpriteGetNineslice(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteSetNineslice(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteNinesliceCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
