/*
 * Saves an instance to a buffer, loads it back, checks a saved record and prints an instance to
 * the console. Records carry no field tags, so writer, loader and check must agree on the order
 * and width of each value. A record holds a fixed block, a flag with an optional path block, the
 * layer id and a counted list of variable ids with their values. Instance_CheckRecord walks that
 * layout without an instance and tests the object, sprite and variable ids, which
 * DeserialiseFromBuffer does not look up itself.
 */
#include "Files/Object/Instance_Serialise.h"

#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Collision_Main.h"
#include "Files/Room/Room_SaveIO.h"
#include "Files/Sprite/Sprite_Main.h"

using namespace SaveIO;

namespace
{
// Ids of the box in record order: left, right, top, bottom (the box itself is left, top, right, bottom).
constexpr int kBoxOrder[4] = {0, 2, 1, 3};

// The order here is the format: ReadPathInfo must read the same 13 values in the same order.
void PutPathInfo(IBuffer* b, const CInstancePathInfo* p)
{
    PutS32(b, p->pathIndex);
    PutF32(b, p->position);
    PutF32(b, p->positionPrevious);
    PutF32(b, p->speed);
    PutF32(b, p->scale);
    PutF32(b, p->orientation);
    PutS32(b, p->endAction);
    PutF32(b, p->originX);
    PutF32(b, p->originY);
    PutS32(b, p->timelineIndex);
    PutF32(b, p->timelinePrevious);
    PutF32(b, p->timelinePosition);
    PutF32(b, p->timelineSpeed);
}

float Clamp01(float f)
{
    return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
}

void ReadPathInfo(Reader& r, CInstancePathInfo* p)
{
    p->pathIndex = r.S32();
    // Positions are fractions of the path, so a stored 1.2 is loaded as 1.
    p->position = Clamp01(r.F32());
    p->positionPrevious = Clamp01(r.F32());
    p->speed = r.F32();
    p->scale = r.F32();
    p->orientation = r.F32();
    p->endAction = r.S32();
    p->originX = r.F32();
    p->originY = r.F32();
    p->timelineIndex = r.S32();
    p->timelinePrevious = r.F32();
    p->timelinePosition = r.F32();
    p->timelineSpeed = r.F32();
}

// Box edges as whole numbers; a damaged load may have left anything in them.
int32_t Whole(float f)
{
    // The self-comparison rejects NaN, and the bounds reject values whose cast to int would be
    // undefined. 12.7 gives 12; anything rejected gives 0.
    return f == f && f > -2147483648.0f && f < 2147483648.0f ? int32_t(f) : 0;
}

// An id the name registry gave out.
bool VariableKnown(int32_t id)
{
    // The registry can answer an id with a placeholder name as well as with null, so both count as
    // unknown.
    const char* name = id >= 0 ? VarNames_NameOf(id) : nullptr;
    return name != nullptr && strcmp(name, "<unknown variable>") != 0;
}

bool SpriteOrNone(int32_t index)
{
    // Negative indices mean no sprite and are accepted without a lookup.
    return index < 0 || Sprite_Exists(index);
}

// Bytes of the fixed part before the path flag: 4 words, 6 floats, blend, mask, depth, 13 motion
// floats, 4 box floats, persistent and 12 alarms.
constexpr int64_t kFixedBytes = 4 * (4 + 6 + 1 + 1 + 1 + 13 + 4 + 1 + 12);
// 52 bytes, one word for each value in PutPathInfo. A field added there must be counted here and
// in the skipping loop of Instance_CheckRecord.
constexpr int64_t kPathBytes = 4 * 13;
} // namespace

void CInstance::SerialiseToBuffer(IBuffer* b)
{
    // Done before anything is written, so that the saved box fits the saved position and scale.
    if ((m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(this, true);
    PutS32(b, m_id);
    PutU32(b, m_instFlags);
    PutS32(b, m_objectIndex);
    PutS32(b, i_spriteindex);
    for (float f : {i_imageindex, i_imagespeed, i_imagescalex, i_imagescaley, i_imageangle, i_imagealpha})
        PutF32(b, f);
    PutU32(b, i_imageblend);
    PutS32(b, i_maskindex);
    PutF32(b, i_depth);
    for (float f : {i_x, i_y, i_xstart, i_ystart, i_xprevious, i_yprevious, i_direction, i_speed, i_friction,
                    i_gravitydir, i_gravity, i_hspeed, i_vspeed})
        PutF32(b, f);
    for (int k : kBoxOrder)
        PutF32(b, i_bbox[k]);
    // This repeats a bit of the flag word already written; on loading, this separate value wins.
    PutBool(b, (m_instFlags & IF_PERSISTENT) != 0);
    for (int32_t t : i_timer)
        PutS32(b, t);
    PutBool(b, i_pathinfo != nullptr);
    if (i_pathinfo != nullptr) PutPathInfo(b, i_pathinfo);
    PutS32(b, i_layerid);
    const int32_t count = m_propertyMap != nullptr ? m_propertyMap->Count() : 0;
    PutS32(b, count);
    // Also keeps the loop below from following a null map, which was counted as 0.
    if (count == 0) return;
    for (const auto& e : *m_propertyMap)
    {
        PutS32(b, e.key);
        Value_Serialise(e.value, b);
    }
}

void CInstance::DeserialiseFromBuffer(IBuffer* b, bool addToObjectLists)
{
    Reader r{b};
    m_id = r.S32();
    // The layer bit describes the instance being loaded into, so its present value survives the
    // load.
    const uint32_t kept = m_instFlags & IF_HASLAYER;
    // Tree and list membership belong to the instance that holds them, not to the record.
    const uint32_t flags = (r.U32() & ~(IF_HASLAYER | IF_INTREE | IF_INDEACTIVELIST | IF_RELEASED)) | kept;
    const int32_t objectIndex = r.S32();
    // An instance saved as deactivated stays out of the object lists, whatever the caller asked
    // for.
    SetObjectIndex(objectIndex, addToObjectLists && (flags & IF_DEACTIVATED) == 0);
    // Must follow SetObjectIndex: this replaces the whole flag word, taking the tree bit as it
    // stands after that call.
    m_instFlags = flags | (m_instFlags & IF_INTREE);
    // Not part of the record, so it is reset here.
    i_skeletonframes = -1.0f;
    i_spriteindex = r.S32();
    for (float* f : {&i_imageindex, &i_imagespeed, &i_imagescalex, &i_imagescaley, &i_imageangle, &i_imagealpha})
        *f = r.F32();
    i_imageblend = r.U32();
    i_maskindex = r.S32();
    i_depth = r.F32();
    for (float* f : {&i_x, &i_y, &i_xstart, &i_ystart, &i_xprevious, &i_yprevious, &i_direction, &i_speed, &i_friction,
                     &i_gravitydir, &i_gravity, &i_hspeed, &i_vspeed})
        *f = r.F32();
    for (int k : kBoxOrder)
        i_bbox[k] = r.F32();
    if (r.Bool())
        m_instFlags |= IF_PERSISTENT;
    else
        m_instFlags &= ~IF_PERSISTENT;
    for (int32_t& t : i_timer)
        t = r.S32();
    if (r.Bool()) ReadPathInfo(r, GetPathInfo());
    i_layerid = r.S32();
    const int32_t count = r.Count(8);
    // A failed read ends the loop; variables already stored stay on the instance.
    for (int32_t i = 0; i < count && r.ok; ++i)
    {
        const int32_t id = r.S32();
        RValue value;
        // Gives the value a valid kind, so that FreeValue can be called on it even when reading
        // fails early.
        SetUndefined(&value);
        if (!r.ok || !Value_Deserialise(&value, b))
        {
            FreeValue(&value);
            break;
        }
        RValue* cell = GetOrCreateSlot(id);
        // The cell's old content must be released before it is overwritten. The local value is not
        // freed after the copy, because the cell now owns what it refers to.
        FreeValue(cell);
        *cell = value; // the read value's references move into the cell
        // The collector has to be told that this instance now refers to the array or object, since
        // the plain copy above does not report it.
        const uint32_t kind = value.kind & KIND_MASK;
        if (kind == VALUE_ARRAY && value.pArray != nullptr)
            ObjectWriteBarrier(this, value.pArray);
        else if (kind == VALUE_OBJECT && value.pObj != nullptr)
            ObjectWriteBarrier(this, value.pObj);
    }
}

// Tests a record without changing any instance, and puts the reason in why on failure. Reading
// uses up the buffer, so a caller that goes on to load the record must return to its start.
bool Instance_CheckRecord(IBuffer* b, std::string* why)
{
    char text[160];
    // Returns false so that each test can report and leave in one statement.
    auto fail = [&](const char* format, int32_t n) {
        snprintf(text, sizeof text, format, n);
        *why = text;
        return false;
    };
    Reader r{b};
    // The fixed block is 43 words, or 172 bytes. With the path flag, layer id and variable count,
    // the shortest record is 184 bytes, so the reads up to the path flag need no checks of their
    // own.
    if (r.Left() < kFixedBytes + 4 + 4 + 4) return fail("an instance record is cut short (%d bytes left)", int32_t(r.Left()));
    const int32_t id = r.S32();
    r.U32();
    const int32_t objectIndex = r.S32();
    const int32_t sprite = r.S32();
    if (Object_Data(objectIndex) == nullptr) return fail("instance record names object %d, which does not exist", objectIndex);
    if (!SpriteOrNone(sprite)) return fail("instance record names sprite %d, which does not exist", sprite);
    for (int i = 0; i < 6; ++i)
        r.F32();
    r.U32();
    const int32_t mask = r.S32();
    if (!SpriteOrNone(mask)) return fail("instance record names mask sprite %d, which does not exist", mask);
    // Depth, motion, box, persistent and alarms make 31 words. Only their size matters here, so
    // floats are stepped over as integers too.
    for (int i = 0; i < 1 + 13 + 4 + 1 + 12; ++i)
        r.Number(BUFFER_S32);
    const bool path = r.Bool();
    // The extra 8 bytes are the layer id and variable count, which must still follow the path
    // block.
    if (path && r.Left() < kPathBytes + 8) return fail("the path record of instance %d is cut short", id);
    for (int i = 0; path && i < 13; ++i)
        r.Number(BUFFER_S32);
    r.S32();
    const int32_t count = r.Count(8);
    if (!r.ok) return fail("the variable count of instance %d does not fit the data", id);
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t var = r.S32();
        if (!r.ok) return fail("the variables of instance %d are cut short", id);
        if (!VariableKnown(var)) return fail("instance record names variable id %d, which does not exist", var);
        // The value is decoded only to test it and to find where the next one starts. It is freed
        // before the result is examined, so a partly read value is released as well.
        RValue value;
        SetUndefined(&value);
        const bool ok = Value_Deserialise(&value, b);
        FreeValue(&value);
        if (!ok) return fail("a variable value of instance %d is damaged", id);
    }
    // fail returns false, so a bad reader state both sets the message and gives the result.
    return r.ok || fail("instance record %d is cut short", id);
}

// Prints the built-in fields and then the instance's variables, changing nothing.
void CInstance::DebugDump(tagIConsole* c)
{
    c->Output("i_id                   = %d\n", m_id);
    const char* sprite = Sprite_GetName(i_spriteindex);
    c->Output("i_spriteindex          = %d(%s)\n", i_spriteindex, sprite != nullptr ? sprite : "<undefined>");
    c->Output("i_imageindex           = %f\n", double(i_imageindex));
    c->Output("i_imagespeed           = %f\n", double(i_imagespeed));
    c->Output("i_imagescalex          = %f\n", double(i_imagescalex));
    c->Output("i_imagescaley          = %f\n", double(i_imagescaley));
    c->Output("i_imageangle           = %f\n", double(i_imageangle));
    c->Output("i_imagealpha           = %f\n", double(i_imagealpha));
    c->Output("i_imageblend           = %d\n", int32_t(i_imageblend));
    c->Output("i_maskindex            = %d\n", i_maskindex);
    c->Output("i_depth                = %f\n", double(i_depth));
    c->Output("i_x                    = %f\n", double(i_x));
    c->Output("i_y                    = %f\n", double(i_y));
    c->Output("i_xstart               = %f\n", double(i_xstart));
    c->Output("i_ystart               = %f\n", double(i_ystart));
    c->Output("i_xprevious            = %f\n", double(i_xprevious));
    c->Output("i_yprevious            = %f\n", double(i_yprevious));
    c->Output("i_direction            = %f\n", double(i_direction));
    c->Output("i_speed                = %f\n", double(i_speed));
    c->Output("i_friction             = %f\n", double(i_friction));
    c->Output("i_gravitydir           = %f\n", double(i_gravitydir));
    c->Output("i_gravity              = %f\n", double(i_gravity));
    c->Output("i_hspeed               = %f\n", double(i_hspeed));
    c->Output("i_vspeed               = %f\n", double(i_vspeed));
    // Printed as left, right, top, bottom, while the array holds left, top, right, bottom; hence
    // the indices 0, 2, 1, 3.
    c->Output("i_bbox.left            = %d\n", Whole(i_bbox[0]));
    c->Output("i_bbox.right           = %d\n", Whole(i_bbox[2]));
    c->Output("i_bbox.top             = %d\n", Whole(i_bbox[1]));
    c->Output("i_bbox.bottom          = %d\n", Whole(i_bbox[3]));
    c->Output("i_objindex             = %d\n", m_objectIndex);
    for (int32_t i = 0; i < 12; ++i)
        c->Output("i_timer[%d]           = %d\n", i, i_timer[i]);
    if (m_propertyMap == nullptr) return;
    for (const auto& e : *m_propertyMap)
    {
        // A slot can exist without ever having been given a value; such slots are left out.
        if ((e.value->kind & KIND_MASK) == VALUE_UNSET) continue;
        const char* name = VarNames_NameOf(e.key);
        c->Output("%s = ", name != nullptr ? name : "<unknown>");
        Value_DebugText(c, e.value);
        c->Output("\n");
    }
}
