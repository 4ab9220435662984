/*
 * Writes a room into a saved-game buffer, reads it back, and checks such a block without changing
 * the game. WriteToBuffer, ReadFromBuffer and Room_CheckBlock go through the same fields in the
 * same order, so a field added to one must be added to the others and to the size constants. The
 * buffer's seek position is the state they share: the Reader and the layer and instance routines
 * take turns on one buffer, each starting where the last one stopped. ReadFromBuffer overwrites
 * the room as it goes, so a failure halfway leaves it partly filled, while Room_CheckBlock finds
 * bad counts beforehand.
 */
#include "Files/Room/Room_Save.h"

#include <cstdio>
#include <set>

#include "Files/Base/Common.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Serialise.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_SaveIO.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

void ReportScriptError(const char* format, ...) __attribute__((format(printf, 1, 2)));

using namespace SaveIO;

namespace
{
// Flags are written as 32-bit numbers too, so a record's size is its field count times 4. The 13,
// 17 and 14 must match the fields in WriteBackground, WriteView and WriteTile.
constexpr int64_t kBackgroundBytes = 13 * 4;
constexpr int64_t kViewBytes = 17 * 4;
constexpr int64_t kTileBytes = 14 * 4;
// id, an empty name, depth, 4 floats, 2 flags, 4 script words, 4 counts.
constexpr int64_t kLayerMinBytes = 4 + 1 + 4 + 16 + 8 + 16 + 16;
// A lower bound for Reader::Count, not the exact size. With 1000 bytes left, a count of 5
// instances passes (920 bytes) and 6 is refused (1104).
constexpr int64_t kInstanceMinBytes = 4 * 46;

// View coordinates are saved whole: truncated towards zero, saturated, NaN as 0.
int32_t Whole(float f)
{
    // NaN is the one value unequal to itself. It must be caught first, since it fails both range
    // tests and would reach the conversion, which is undefined for it.
    if (!(f == f)) return 0;
    if (f <= -2147483648.0f) return INT32_MIN;
    // As a float this constant rounds up to 2147483648, so the test catches exactly the floats too
    // large for the conversion below.
    if (f >= 2147483647.0f) return INT32_MAX;
    return int32_t(f);
}

void WriteBackground(IBuffer* b, const RoomBackground& g)
{
    PutBool(b, g.visible);
    PutBool(b, g.foreground);
    PutS32(b, g.index);
    PutF32(b, g.x);
    PutF32(b, g.y);
    PutBool(b, g.tileH);
    PutBool(b, g.tileV);
    PutF32(b, g.hspeed);
    PutF32(b, g.vspeed);
    PutF32(b, g.xscale);
    PutF32(b, g.yscale);
    PutS32(b, g.blend);
    PutF32(b, g.alpha);
}

void ReadBackground(Reader& r, RoomBackground& g)
{
    g.visible = r.Bool();
    g.foreground = r.Bool();
    g.index = r.S32();
    g.x = r.F32();
    g.y = r.F32();
    g.tileH = r.Bool();
    g.tileV = r.Bool();
    g.hspeed = r.F32();
    g.vspeed = r.F32();
    g.xscale = r.F32();
    g.yscale = r.F32();
    g.blend = r.S32();
    g.alpha = r.F32();
}

void WriteView(IBuffer* b, const RoomView& v)
{
    PutBool(b, v.visible);
    // The fraction is lost for good: a viewX of 12.75 is loaded again as 12.0, and -3.9 as -3.0.
    for (float f : {v.viewX, v.viewY, v.viewW, v.viewH})
        PutS32(b, Whole(f));
    for (int32_t n : {v.portX, v.portY, v.portW, v.portH})
        PutS32(b, n);
    PutF32(b, v.angle);
    for (int32_t n : {v.hborder, v.vborder, v.hspeed, v.vspeed, v.objectFollow, v.surfaceId, v.cameraId})
        PutS32(b, n);
}

void ReadView(Reader& r, RoomView& v)
{
    v.visible = r.Bool();
    for (float* f : {&v.viewX, &v.viewY, &v.viewW, &v.viewH})
        *f = float(r.S32());
    for (int32_t* n : {&v.portX, &v.portY, &v.portW, &v.portH})
        *n = r.S32();
    v.angle = r.F32();
    for (int32_t* n : {&v.hborder, &v.vborder, &v.hspeed, &v.vspeed, &v.objectFollow, &v.surfaceId, &v.cameraId})
        *n = r.S32();
}

void WriteTile(IBuffer* b, const RoomTile& t)
{
    PutF32(b, t.x);
    PutF32(b, t.y);
    for (int32_t n : {t.background, t.left, t.top, t.width, t.height})
        PutS32(b, n);
    PutF32(b, t.depth);
    PutS32(b, t.id);
    PutF32(b, t.xscale);
    PutF32(b, t.yscale);
    PutS32(b, t.blend);
    PutF32(b, t.alpha);
    PutBool(b, t.visible);
}

RoomTile ReadTile(Reader& r)
{
    RoomTile t{};
    t.x = r.F32();
    t.y = r.F32();
    for (int32_t* n : {&t.background, &t.left, &t.top, &t.width, &t.height})
        *n = r.S32();
    t.depth = r.F32();
    t.id = r.S32();
    t.xscale = r.F32();
    t.yscale = r.F32();
    t.blend = r.S32();
    t.alpha = r.F32();
    t.visible = r.Bool();
    return t;
}

// A fresh instance of the internal object filled from its record.
CInstance* ReadInstance(IBuffer* b, bool current)
{
    auto* inst = new CInstance(0, g_ObjectInternalIndex, false, 0.0f, 0.0f);
    inst->DeserialiseFromBuffer(b, current);
    AddToRootContainer(inst);
    return inst;
}

bool Fail(std::string* why, const char* format, int32_t n)
{
    char text[160];
    snprintf(text, sizeof text, format, n);
    *why = text;
    // The fixed result lets a check report and leave in one statement, as in return Fail(...).
    return false;
}

bool SpriteOrNone(int32_t index)
{
    return index < 0 || Sprite_Exists(index);
}

// One layer record, read as Layer_ReadFromBuffer reads it.
bool CheckLayer(Reader& r, std::set<int32_t>* ids, std::string* why)
{
    const int32_t id = r.S32();
    r.SkipText();
    // Depth, four floats, two flags and four script words. Each takes 4 bytes, so reading them all
    // as integers moves the seek by the right amount whatever their type.
    for (int i = 0; i < 1 + 4 + 2 + 4; ++i)
        r.S32();
    if (!r.ok) return Fail(why, "layer record %d is cut short", id);
    // The set is shared by all layers of the room, so insert fails as soon as a second layer
    // carries an id already met.
    if (id == INT32_MAX || !ids->insert(id).second) return Fail(why, "layer id %d is not usable or appears twice", id);
    const int32_t backgrounds = r.Count(13 * 4);
    for (int32_t i = 0; r.ok && i < backgrounds; ++i)
    {
        r.S32();
        r.S32();
        if (!SpriteOrNone(r.S32())) return Fail(why, "a background element of layer %d names no sprite", id);
        for (int k = 0; k < 10; ++k)
            r.S32();
    }
    const int32_t tilemaps = r.ok ? r.Count(7 * 4) : 0;
    for (int32_t i = 0; r.ok && i < tilemaps; ++i)
    {
        r.S32();
        r.SkipText();
        r.F32();
        r.F32();
        const int32_t w = r.S32(), h = r.S32();
        r.F32();
        // The product is taken in 64 bits because 65536 by 65536 would wrap to 0 in 32. The 4
        // bytes held back are the word read after the cells: a 10 by 5 map needs 200 + 4 bytes
        // left.
        if (!r.ok || w < 0 || h < 0 || int64_t(w) * int64_t(h) > (r.Left() - 4) / 4)
            return Fail(why, "a tilemap of layer %d does not fit the data", id);
        r.b->Seek(1, int32_t(int64_t(w) * h * 4));
        r.U32();
    }
    const int32_t sprites = r.ok ? r.Count(10 * 4) : 0;
    for (int32_t i = 0; r.ok && i < sprites; ++i)
    {
        if (!SpriteOrNone(r.S32())) return Fail(why, "a sprite element of layer %d names no sprite", id);
        for (int k = 0; k < 9; ++k)
            r.S32();
    }
    const int32_t tiles = r.ok ? r.Count(13 * 4) : 0;
    for (int32_t i = 0; r.ok && i < tiles; ++i)
        for (int k = 0; k < 13; ++k)
            r.S32();
    return r.ok || Fail(why, "layer record %d is cut short", id);
}
} // namespace

void CRoom::AppendTile(const RoomTile& tile)
{
    // ReadFromBuffer sets the capacity to the tile count beforehand, so the array does not grow
    // while a saved room is read.
    if (m_tileCount == m_tileCapacity)
    {
        m_tileCapacity += 10;
        m_pTiles = static_cast<RoomTile*>(MEM_REALLOC(m_pTiles, sizeof(RoomTile) * uint64_t(m_tileCapacity)));
    }
    m_pTiles[m_tileCount] = tile;
    // The id in the given tile is ignored and a new one drawn from the global counter; a caller
    // that must keep the old id has to put it back.
    m_pTiles[m_tileCount].id = ++g_RoomLastTileId;
    ++m_tileCount;
}

void CRoom::WriteToBuffer(IBuffer* b)
{
    if (m_physicsEnabled) ReportScriptError("ERROR: game_save unavailable for rooms using physics");
    PutText(b, m_pCaption);
    PutS32(b, m_width);
    PutS32(b, m_height);
    PutS32(b, m_speed);
    PutBool(b, m_persistent);
    PutU32(b, m_colour);
    PutBool(b, m_showColour);
    PutText(b, m_pCreationCodeText);
    // An empty slot still gets a default record. The block holds no count for backgrounds or
    // views, so a skipped one would shift everything behind it.
    for (const RoomBackground* g : m_backgrounds)
        WriteBackground(b, g != nullptr ? *g : RoomBackground{});
    PutBool(b, m_enableViews);
    for (const RoomView* v : m_views)
        WriteView(b, v != nullptr ? *v : RoomView{});
    PutS32(b, m_tileCount);
    for (int32_t i = 0; i < m_tileCount; ++i)
        WriteTile(b, m_pTiles[i]);
    // The count goes out first and the list is walked after it, so m_layerCount must equal the
    // length of the list, or the reader would take the next bytes for the wrong thing. The same
    // holds for both instance counts below.
    PutS32(b, m_layerCount);
    for (const CLayer* layer = m_pFirstLayer; layer != nullptr; layer = layer->m_next)
        Layer_WriteToBuffer(layer, b);
    PutS32(b, m_activeCount);
    for (CInstance* inst = m_pFirstActive; inst != nullptr; inst = inst->m_pNextActive)
        inst->SerialiseToBuffer(b);
    PutS32(b, m_deactiveCount);
    // The deactivated list is chained through the same m_pNextActive link as the active one, so an
    // instance can be in only one of the two.
    for (CInstance* inst = m_pFirstDeactive; inst != nullptr; inst = inst->m_pNextActive)
        inst->SerialiseToBuffer(b);
}

bool CRoom::ReadFromBuffer(IBuffer* b, bool current)
{
    Reader r{b};
    char* caption = r.Text();
    SetCaption(caption);
    if (caption != nullptr) MEM_FREE(caption);
    m_width = r.S32();
    m_height = r.S32();
    m_speed = r.S32();
    m_persistent = r.Bool();
    m_colour = r.U32();
    m_showColour = r.Bool();
    // The room keeps the block that Text allocates, so the old one is freed first. If the data has
    // run out, the field becomes null.
    if (m_pCreationCodeText != nullptr) MEM_FREE(m_pCreationCodeText);
    m_pCreationCodeText = r.Text();
    // Backgrounds and views are filled in place, so the room must already own an object in every
    // slot.
    for (RoomBackground* g : m_backgrounds)
        ReadBackground(r, *g);
    m_enableViews = r.Bool();
    for (RoomView* v : m_views)
        ReadView(r, *v);
    const int32_t tiles = r.Count(kTileBytes);
    if (m_pTiles != nullptr) MEM_FREE(m_pTiles);
    m_pTiles = tiles > 0 ? static_cast<RoomTile*>(MEM_ALLOC(sizeof(RoomTile) * uint64_t(tiles))) : nullptr;
    m_tileCount = 0;
    m_tileCapacity = tiles;
    for (int32_t i = 0; i < tiles && r.ok; ++i)
    {
        const RoomTile t = ReadTile(r);
        AppendTile(t);
        // AppendTile has just given the tile a new id, so the saved one is restored and the
        // counter stepped back. With the counter at 500 and a saved id of 37, it goes to 501 and
        // back to 500, and the tile keeps 37.
        m_pTiles[m_tileCount - 1].id = t.id;
        --g_RoomLastTileId;
    }
    const int32_t layers = r.ok ? r.Count(kLayerMinBytes) : 0;
    // The layer reader works on the buffer directly, moving the seek that r also reads from; its
    // result becomes r.ok and so ends the loop on failure.
    for (int32_t i = 0; i < layers && r.ok; ++i)
        r.ok = Layer_ReadFromBuffer(this, b);
    const int32_t active = r.ok ? r.Count(kInstanceMinBytes) : 0;
    for (int32_t i = 0; i < active && r.ok; ++i)
    {
        CInstance* inst = ReadInstance(b, current);
        InsertByDepth(inst);
        // Only the current room's instances enter the id map and are placed on layers. The layers
        // were read before the instances, so they are there to be placed on.
        if (current)
        {
            Instance_AddId(inst);
            Layer_PlaceInstance(this, inst);
        }
    }
    const int32_t deactivated = r.ok ? r.Count(kInstanceMinBytes) : 0;
    for (int32_t i = 0; i < deactivated && r.ok; ++i)
    {
        CInstance* inst = ReadInstance(b, current);
        inst->m_instFlags |= IF_INDEACTIVELIST;
        AppendDeactive(inst);
        if (current)
        {
            Instance_AddId(inst);
            Layer_PlaceInstance(this, inst);
        }
    }
    return r.ok;
}

bool Room_CheckBlock(IBuffer* b, std::string* why)
{
    Reader r{b};
    r.SkipText();
    for (int i = 0; i < 6; ++i)
        r.S32();
    r.SkipText();
    // The fixed part is 8 backgrounds (416 bytes), the views flag (4) and 8 views (544); the 16
    // are the tile, layer and two instance counts. At least 980 bytes must remain.
    if (!r.ok || r.Left() < 8 * kBackgroundBytes + 4 + 8 * kViewBytes + 16)
        return Fail(why, "a room block is cut short (%d bytes left)", int32_t(r.Left()));
    for (int i = 0; i < 8 * 13 + 1 + 8 * 17; ++i)
        r.S32();
    const int32_t tiles = r.Count(kTileBytes);
    if (!r.ok) return Fail(why, "a room's tile count does not fit the data", 0);
    // Tiles name nothing that is checked, so they are skipped in one jump; Count has already shown
    // that they fit.
    r.b->Seek(1, int32_t(int64_t(tiles) * kTileBytes));
    const int32_t layers = r.Count(kLayerMinBytes);
    if (!r.ok) return Fail(why, "a room's layer count does not fit the data", 0);
    std::set<int32_t> ids;
    for (int32_t i = 0; i < layers; ++i)
        if (!CheckLayer(r, &ids, why)) return false;
    // The first round covers the active instances, the second the deactivated ones.
    for (int list = 0; list < 2; ++list)
    {
        const int32_t count = r.Count(kInstanceMinBytes);
        if (!r.ok) return Fail(why, "a room's instance count %d does not fit the data", list);
        for (int32_t i = 0; i < count; ++i)
            if (!Instance_CheckRecord(b, why)) return false;
    }
    return true;
}
