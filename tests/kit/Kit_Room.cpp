// The "ROOM" chunk of the test kit: a table of room records, each with its lists of views,
// instances and tiles laid out after it.
#include <algorithm>
#include <stdexcept>

#include "kit/Kit_GameData.h"

namespace kit
{
namespace
{
// Gives an id to every instance whose id is 0 and moves the counter on. All rooms are scanned for
// the highest id before any is handed out, so a new id cannot clash with an explicit one in a
// later room. With the counter at 100 and ids 0, 105, 0, the new ones are 106 and 107 and the
// counter ends at 107.
void AssignIds(std::vector<RoomInfo>& rooms, int32_t* lastInstanceId)
{
    int32_t highest = *lastInstanceId;
    for (const RoomInfo& r : rooms)
        for (const RoomInstanceInfo& i : r.instances)
            highest = std::max(highest, i.id);
    for (RoomInfo& r : rooms)
        for (RoomInstanceInfo& i : r.instances)
            if (i.id == 0) i.id = ++highest;
    *lastInstanceId = highest;
}

// A list of `count` offsets at the current end, patched by the caller: returns where the offsets start.
uint32_t ListHead(ChunkBuilder& c, uint32_t count)
{
    c.U32(count);
    const uint32_t first = c.Size();
    for (uint32_t i = 0; i < count; ++i)
        c.U32(0);
    return first;
}
// Writes one asset list at the current end and stores its offset in the caller's slot. The words
// of each asset go out as given; only named lists put a string reference in front of them.
void WriteAssetList(ChunkBuilder& c, const std::vector<RoomAssetInfo>& assets, bool named, uint32_t slot)
{
    c.PatchOffset(slot, c.Here());
    const uint32_t list = ListHead(c, uint32_t(assets.size()));
    for (size_t i = 0; i < assets.size(); ++i)
    {
        c.PatchOffset(list + uint32_t(i) * 4, c.Here());
        if (named) c.StringRef(assets[i].name);
        for (uint32_t word : assets[i].words)
            c.U32(word);
    }
}

// Every layer starts with the same header and effect list, followed by a part that depends on its
// type. The slot passed in receives the offset of the whole list.
void WriteLayers(ChunkBuilder& c, const std::vector<RoomLayerInfo>& layers, uint32_t slot)
{
    c.PatchOffset(slot, c.Here());
    const uint32_t list = ListHead(c, uint32_t(layers.size()));
    for (size_t n = 0; n < layers.size(); ++n)
    {
        const RoomLayerInfo& l = layers[n];
        c.PatchOffset(list + uint32_t(n) * 4, c.Here());
        c.StringRef(l.name);
        c.I32(l.id);
        c.I32(l.type);
        c.I32(l.depth);
        c.F32(l.x);
        c.F32(l.y);
        c.F32(l.hspeed);
        c.F32(l.vspeed);
        c.I32(l.visible ? 1 : 0);
        c.I32(l.effectEnabled ? 1 : 0);
        if (l.effectType.empty())
            c.U32(0);
        else
            c.StringRef(l.effectType);
        // A count of zero or more replaces the real one, so a test can write a number that differs
        // from the entries that follow; a negative value means the real size.
        c.U32(l.effectCount >= 0 ? uint32_t(l.effectCount) : uint32_t(l.effect.size()));
        for (const RoomLayerEffectEntry& e : l.effect)
        {
            c.I32(e.type);
            c.StringRef(e.name);
            c.StringRef(e.value);
        }
        // Raw words take the place of the whole type-specific part, so the switch and its length
        // check are skipped.
        if (!l.rawTypeData.empty())
        {
            for (uint32_t word : l.rawTypeData)
                c.U32(word);
            continue;
        }
        switch (l.type)
        {
        case 1:
            if (l.background.size() != 10) throw std::logic_error("kit: a background layer has ten words");
            for (uint32_t word : l.background)
                c.U32(word);
            break;
        case 2:
            c.U32(uint32_t(l.instanceIds.size()));
            for (int32_t id : l.instanceIds)
                c.I32(id);
            break;
        case 3:
        {
            // Three offsets of 4 bytes each, for tiles, sprites and sequences in that order; the
            // lists follow and patch them.
            const uint32_t lists = c.Size();
            c.Zeros(12);
            WriteAssetList(c, l.tiles, false, lists);
            WriteAssetList(c, l.sprites, true, lists + 4);
            WriteAssetList(c, l.sequences, true, lists + 8);
            break;
        }
        case 4:
            // No cell count is written, only the width and height ahead of the cells, which go out
            // as given.
            c.I32(l.tileset);
            c.I32(l.mapWidth);
            c.I32(l.mapHeight);
            for (uint32_t cell : l.cells)
                c.U32(cell);
            break;
        default:
            break;
        }
    }
}
} // namespace

// Completes the setup's rooms in place. The default room must be added first so that the room
// order below can include it.
void PrepareRooms(GameSetup& setup)
{
    // A setup that supplies its own entry for the ROOM chunk gets no default room.
    const bool hooked = setup.chunks.count("ROOM") != 0;
    if (setup.rooms.empty() && setup.defaultRoom && !hooked) setup.rooms.push_back(RoomInfo{});
    AssignIds(setup.rooms, &setup.general.lastInstanceId);
    // An order given by the caller is kept. Otherwise it lists the indices of the rooms that are
    // not empty: with the second of three rooms empty, it becomes 0, 2.
    if (setup.fillRoomOrder && setup.general.roomOrder.empty())
        for (size_t i = 0; i < setup.rooms.size(); ++i)
            if (!setup.rooms[i].empty) setup.general.roomOrder.push_back(uint32_t(i));
}

// Works on its own copy of the rooms, so ids assigned here reach the chunk and the counter but not
// the caller's list. With a null counter the ids are written as they stand, zeros included.
void WriteRooms(GameDataWriter& w, ChunkBuilder& c, std::vector<RoomInfo> rooms, int32_t* lastInstanceId)
{
    if (lastInstanceId != nullptr) AssignIds(rooms, lastInstanceId);
    c.U32(uint32_t(rooms.size()));
    const uint32_t slots = c.Size();
    for (size_t i = 0; i < rooms.size(); ++i)
        c.U32(0);
    for (size_t i = 0; i < rooms.size(); ++i)
    {
        const RoomInfo& r = rooms[i];
        // The slot stays zero and the index stays taken, so references to later rooms by index
        // still hold.
        if (r.empty) continue;
        const uint32_t at = c.Size();
        c.PatchOffset(slots + uint32_t(i) * 4, c.At(at));
        c.StringRef(r.name);
        c.StringRef(r.caption);
        c.I32(r.width);
        c.I32(r.height);
        c.I32(r.speed);
        c.I32(r.persistent ? 1 : 0);
        c.U32(r.colour);
        c.I32(r.showColour ? 1 : 0);
        c.I32(r.creationCode);
        c.U32(r.flags);
        // The record has a fixed part with these offsets in the middle and its lists behind it, so
        // they are reserved here and patched at +0, +4, +8 and +12 as each list is begun.
        const uint32_t lists = c.Size();
        c.Zeros(16); // background, view, instance and tile lists
        c.I32(r.physics ? 1 : 0);
        c.Zeros(16);
        c.F32(r.gravityX);
        c.F32(r.gravityY);
        c.F32(r.pixelsToMetres);
        const uint32_t layerList = c.Size();
        c.Zeros(8); // layer and sequence lists (record version 1 reads neither)

        c.PatchOffset(lists, c.Here());
        const uint32_t backgrounds = ListHead(c, uint32_t(r.backgrounds.size()));
        for (size_t b = 0; b < r.backgrounds.size(); ++b)
        {
            // The record has no length field for these words, so a wrong number would shift
            // everything after it; throwing stops the test at the cause.
            if (r.backgrounds[b].size() != 10) throw std::logic_error("kit: a room background has ten words");
            c.PatchOffset(backgrounds + uint32_t(b) * 4, c.Here());
            for (int32_t word : r.backgrounds[b])
                c.I32(word);
        }
        c.PatchOffset(lists + 4, c.Here());
        const uint32_t views = ListHead(c, uint32_t(r.views.size()));
        for (size_t v = 0; v < r.views.size(); ++v)
        {
            c.PatchOffset(views + uint32_t(v) * 4, c.Here());
            for (int32_t word : r.views[v].words)
                c.I32(word);
        }
        c.PatchOffset(lists + 8, c.Here());
        const uint32_t instances = ListHead(c, uint32_t(r.instances.size()));
        for (size_t n = 0; n < r.instances.size(); ++n)
        {
            const RoomInstanceInfo& d = r.instances[n];
            c.PatchOffset(instances + uint32_t(n) * 4, c.Here());
            c.I32(d.x);
            c.I32(d.y);
            c.I32(d.object);
            c.I32(d.id);
            c.I32(d.creationCode);
            c.F32(d.xscale);
            c.F32(d.yscale);
            c.F32(d.imageSpeed);
            c.I32(d.imageIndex);
            c.U32(d.colour);
            c.F32(d.angle);
            c.I32(d.preCreateCode);
        }
        c.PatchOffset(lists + 12, c.Here());
        const uint32_t tiles = ListHead(c, uint32_t(r.tiles.size()));
        for (size_t t = 0; t < r.tiles.size(); ++t)
        {
            if (r.tiles[t].size() != 12) throw std::logic_error("kit: a tile record has twelve words");
            c.PatchOffset(tiles + uint32_t(t) * 4, c.Here());
            for (int32_t word : r.tiles[t])
                c.I32(word);
        }
        // The upper 16 bits of the flags select what is written: 0x20000 gives 2 and adds the
        // layers, 0x30000 gives 3 and adds the sequences as well. Below that the two offsets stay
        // zero.
        if ((r.flags >> 16) >= 2) WriteLayers(c, r.layers, layerList);
        if ((r.flags >> 16) >= 3)
        {
            // Unlike the lists above, this one has no offset table: the indices follow the count
            // directly.
            c.PatchOffset(layerList + 4, c.Here());
            c.U32(uint32_t(r.sequences.size()));
            for (int32_t index : r.sequences)
                c.I32(index);
        }
    }
    (void)w;
}
} // namespace kit
