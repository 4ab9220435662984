// The "OBJT" chunk of the test kit: the table of object records, each followed by its event
// table, event lists, event records and one action record per event.
#include <algorithm>

#include "kit/Kit_GameData.h"

namespace kit
{
namespace
{
uint32_t Bool(bool b) { return b ? 1u : 0u; }

// Writes one record front to back. Offsets to parts that come later are reserved as zero words and
// patched once the part's position is known, so the order of the writes is the layout itself.
void WriteObject(ChunkBuilder& c, const ObjectInfo& o, int version)
{
    c.StringRef(o.name);
    uint32_t sprite = uint32_t(o.sprite);
    if (o.spriteMarker)
        sprite |= 0x80000000u;
    c.U32(sprite);
    c.U32(Bool(o.visible));
    c.U32(Bool(o.solid));
    c.I32(o.depth);
    c.U32(Bool(o.persistent));
    c.I32(o.parent);
    c.I32(o.mask);
    if (version >= 6)
    {
        c.U32(Bool(o.usesPhysics));
        c.U32(Bool(o.sensor));
        c.I32(o.shape);
        c.F32(o.density);
        c.F32(o.restitution);
        c.I32(o.group);
        c.F32(o.linearDamping);
        c.F32(o.angularDamping);
        // The point count comes before the version 9 fields, while the points themselves follow
        // them.
        c.U32(uint32_t(o.points.size()));
        if (version >= 9)
        {
            c.F32(o.friction);
            c.U32(Bool(o.awake));
            c.U32(Bool(o.kinematic));
        }
        for (const auto& p : o.points)
        {
            c.F32(p.first);
            c.F32(p.second);
        }
    }

    // At least 15 event lists are written, even for an object without events. An event of type 20
    // raises the count to 21, and the types between get empty lists.
    int32_t types = 15;
    for (const ObjectEventInfo& e : o.events)
        types = std::max(types, e.type + 1);
    c.U32(uint32_t(types));
    const uint32_t typeTable = c.Size();
    c.Zeros(size_t(types) * 4);
    for (int32_t t = 0; t < types; ++t)
    {
        // Events keep their given order within a type, so callers need not sort them by type.
        std::vector<const ObjectEventInfo*> list;
        for (const ObjectEventInfo& e : o.events)
            if (e.type == t)
                list.push_back(&e);
        c.PatchOffset(typeTable + uint32_t(t) * 4, c.Here());
        c.U32(uint32_t(list.size()));
        const uint32_t entries = c.Size();
        c.Zeros(list.size() * 4);
        for (size_t i = 0; i < list.size(); ++i)
        {
            c.PatchOffset(entries + uint32_t(i) * 4, c.Here());
            c.I32(list[i]->subtype);
            // A negative code index gives an event with an action count of zero and nothing after
            // it.
            if (list[i]->code < 0)
            {
                c.U32(0);
                continue;
            }
            c.U32(1);
            // The slot holds the offset of the action record, which starts right behind it, 4
            // bytes on.
            const uint32_t action = c.Size();
            c.U32(0);
            c.PatchOffset(action, c.Here());
            // The action record: only word 8, the code entry, is read.
            for (int w = 0; w < 8; ++w)
                c.U32(0);
            c.I32(list[i]->code);
        }
    }
}
} // namespace

void WriteObjects(GameDataWriter& w, ChunkBuilder& c, const std::vector<ObjectInfo>& objects, int bytecodeVersion)
{
    (void)w;
    c.U32(uint32_t(objects.size()));
    const uint32_t table = c.Size();
    c.Zeros(objects.size() * 4);
    for (size_t i = 0; i < objects.size(); ++i)
    {
        // An empty entry keeps a zero offset in the table, so the objects after it keep their
        // indices.
        if (objects[i].empty)
            continue;
        c.PatchOffset(table + uint32_t(i) * 4, c.Here());
        WriteObject(c, objects[i], bytecodeVersion);
    }
}
} // namespace kit
