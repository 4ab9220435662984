/*
 * Keeps the table of object definitions, fills it from the game's data and takes it apart again.
 * Object_Load checks the list of offsets, reads each record into a CObject and registers it under
 * its list position; parents are linked and events resolved only afterwards, since a record may
 * name a parent that comes later. Reserve, FreeDefinitions and Object_FreeAll compare g_Objects
 * with s_owned to tell whether the table was grown here. Entries below g_ObjectCount may be null,
 * so readers test for it. Teardown goes in steps because event holders and instances point across
 * definitions.
 */
#include "Files/Object/Object_Main.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

CObject** g_Objects = nullptr;
int32_t g_ObjectCount = 0;
int32_t g_ObjectInternalIndex = -1;
// Gathers the top bit of sprite words over the records read; LoadRecord only ever sets it.
uint32_t g_ObjectSpriteMarker = 0;

namespace
{
// Entries allocated in s_owned, which may exceed g_ObjectCount; those past the count stay null
// until Register fills them.
int32_t s_capacity = 0;
CObject** s_owned = nullptr; // the table Register grew (tests may hand in a table of their own)
constexpr uint32_t kObjt = GameData_Tag("OBJT");

// Grows the table to at least `slots` entries, the new ones empty; false when out of memory.
bool Reserve(int32_t slots)
{
    // A table put in g_Objects from elsewhere is not freed or grown: it is let go, and growth
    // starts again from nothing.
    if (g_Objects != s_owned)
    {
        g_Objects = nullptr;
        s_owned = nullptr;
        s_capacity = 0;
    }
    if (slots > s_capacity)
    {
        // Capacity doubles from 64, so a request for 100 slots gives 128 and adding objects one at
        // a time seldom reallocates.
        int32_t wanted = s_capacity > 0 ? s_capacity : 64;
        while (wanted < slots)
            wanted *= 2;
        void* block = g_Objects;
        if (MemoryManager_ReAllocPtr(&block, uint64_t(wanted) * sizeof(CObject*), __FILE__, __LINE__) == nullptr)
            return false;
        g_Objects = static_cast<CObject**>(block);
        s_owned = g_Objects;
        // Register unlinks and deletes whatever non-null entry it finds, and FreeDefinitions walks
        // the whole capacity, so the new tail must be null before anyone sees it.
        for (int32_t i = s_capacity; i < wanted; ++i)
            g_Objects[i] = nullptr;
        s_capacity = wanted;
    }
    return true;
}

// Stores the definition under its index, growing the table; false when out of memory.
bool Register(int32_t index, CObject* object)
{
    // On false the object has not been stored and still belongs to the caller, which deletes it.
    if (index < 0 || !Reserve(index + 1))
        return false;
    if (g_Objects[index] != nullptr)
    {
        // Unlink has to come before the delete: it takes the old definition out of instances,
        // children, its parent and the other objects' event maps while its fields can still be
        // read.
        g_Objects[index]->Unlink();
        delete g_Objects[index];
    }
    g_Objects[index] = object;
    return true;
}

// Frees every definition. Borrowed holders are dropped first, while every owner still lives.
void FreeDefinitions()
{
    if (g_Objects != s_owned)
        return;
    // A CObject's destructor reads the owner index of every holder left in its map. If object 5
    // inherits from object 2 and 2 is deleted first, 5 would read a freed holder; after this pass
    // each map holds only its own.
    for (int32_t i = 0; i < s_capacity; ++i)
        if (g_Objects[i] != nullptr)
            g_Objects[i]->RemoveInheritedEvents();
    for (int32_t i = 0; i < s_capacity; ++i)
        if (g_Objects[i] != nullptr)
        {
            // Instances that outlive the registry keep no pointer into it.
            CObject* object = g_Objects[i];
            Instance_ForEach([object](CInstance* instance) {
                instance->ForgetObjectLists(object);
                if (instance->m_pObject == object)
                    instance->m_pObject = nullptr;
                if (instance->i_oldobject == object)
                    instance->i_oldobject = nullptr;
            });
        }
    for (int32_t i = 0; i < s_capacity; ++i)
    {
        delete g_Objects[i];
        g_Objects[i] = nullptr;
    }
}

// A little-endian reader over the image that refuses anything outside it.
class RecordReader
{
  public:
    RecordReader(const uint8_t* base, uint32_t offset) : m_base(base), m_at(offset) {}
    bool Word(uint32_t* out)
    {
        if (!GameData_InImage(m_at, 4))
            return false;
        // Copied bytewise because offsets in the image need not be aligned. A failed read moves
        // nothing and leaves the output unset, so callers must not use it.
        memcpy(out, m_base + m_at, 4);
        m_at += 4;
        return true;
    }
    bool Int(int32_t* out)
    {
        uint32_t w;
        if (!Word(&w))
            return false;
        *out = int32_t(w);
        return true;
    }
    bool Float(float* out)
    {
        uint32_t w;
        if (!Word(&w))
            return false;
        // The bits are copied, not the number converted: the word 0x3F800000 becomes 1.0.
        memcpy(out, &w, 4);
        return true;
    }
    uint32_t At() const { return m_at; }

  private:
    const uint8_t* m_base;
    uint32_t m_at;
};

// CObject::LoadFromData: the record at the offset into a reset object. False on damage.
bool LoadRecord(CObject* object, const uint8_t* base, uint32_t offset, int bytecodeVersion)
{
    // Reset keeps m_index, which the damage messages and the holders' owner index below depend on.
    object->Reset();
    RecordReader r(base, offset);
    uint32_t nameOffset, spriteWord, visible, solid, persistent;
    int32_t depth, parent, mask;
    // The chain reads in file order and stops at the first failure; no field of the object is set
    // until all eight words are in.
    if (!r.Word(&nameOffset) || !r.Word(&spriteWord) || !r.Word(&visible) || !r.Word(&solid) || !r.Int(&depth) ||
        !r.Word(&persistent) || !r.Int(&parent) || !r.Int(&mask))
    {
        GameData_ReportDamage(kObjt, "object %d: record at %u runs past the end", object->m_index, offset);
        return false;
    }
    // The top bit is a marker only when bits 28 to 30 are clear: 0x80000005 becomes sprite 5 with
    // the marker noted, while 0xFFFFFFFF is left whole and stays -1.
    if ((spriteWord & 0x70000000u) == 0 && (spriteWord & 0x80000000u) != 0)
    {
        g_ObjectSpriteMarker |= 0x80000000u;
        spriteWord &= 0x7FFFFFFFu;
    }
    object->m_spriteIndex = int32_t(spriteWord);
    // Reset turned OF_VISIBLE on, so the three flags the record decides are cleared first; OF_TREE
    // is kept.
    object->m_flags &= ~(OF_SOLID | OF_VISIBLE | OF_PERSISTENT);
    if (visible != 0)
        object->m_flags |= OF_VISIBLE;
    if (solid != 0)
        object->m_flags |= OF_SOLID;
    if (persistent != 0)
        object->m_flags |= OF_PERSISTENT;
    object->m_depth = depth;
    object->m_parentIndex = parent;
    object->m_maskIndex = mask;

    // Reset does not touch the physics fields. These values stand when the bytecode version is
    // below 6, and friction, awake and kinematic also for versions 6 to 8.
    object->m_usesPhysics = false;
    object->m_pointCount = 0;
    object->m_friction = 0.2f;
    object->m_awake = true;
    object->m_kinematic = false;
    if (bytecodeVersion >= 6)
    {
        uint32_t uses, sensor, points;
        int32_t shape, group;
        float density, restitution, linear, angular;
        bool ok = r.Word(&uses) && r.Word(&sensor) && r.Int(&shape) && r.Float(&density) && r.Float(&restitution) &&
                  r.Int(&group) && r.Float(&linear) && r.Float(&angular) && r.Word(&points);
        if (ok && bytecodeVersion >= 9)
        {
            uint32_t awake, kinematic;
            float friction;
            ok = r.Float(&friction) && r.Word(&awake) && r.Word(&kinematic);
            if (ok)
            {
                object->m_friction = friction;
                object->m_awake = awake != 0;
                object->m_kinematic = kinematic != 0;
            }
        }
        // A point is two floats, 8 bytes. The cap keeps points * 2 within 32 bits and the count
        // within int32_t. When a read failed, points may be unset, so ok is tested first and the
        // message prints 0 instead.
        if (!ok || points > 0x0FFFFFFFu || !GameData_InImage(r.At(), uint64_t(points) * 8))
        {
            GameData_ReportDamage(kObjt, "object %d: physics fields or %u points run past the end", object->m_index,
                                  ok ? points : 0u);
            return false;
        }
        object->m_usesPhysics = uses != 0;
        object->m_sensor = sensor != 0;
        object->m_shape = shape;
        object->m_density = density;
        object->m_restitution = restitution;
        object->m_group = group;
        object->m_linearDamping = linear;
        object->m_angularDamping = angular;
        MemoryManager_Free(object->m_physicsPoints);
        object->m_physicsPoints = nullptr;
        if (points > 0)
        {
            object->m_physicsPoints = static_cast<float*>(MEM_ALLOC(uint64_t(points) * 8));
            if (object->m_physicsPoints == nullptr)
                return false;
            // The whole range was checked above, so the result of each read needs no test.
            for (uint32_t i = 0; i < points * 2; ++i)
                r.Float(&object->m_physicsPoints[i]);
        }
        object->m_pointCount = int32_t(points);
    }

    uint32_t typeCount;
    if (!r.Word(&typeCount) || !GameData_InImage(r.At(), uint64_t(typeCount) * 4))
    {
        GameData_ReportDamage(kObjt, "object %d: event table runs past the end", object->m_index);
        return false;
    }
    // Events lie three levels deep, with every offset counted from the image start: the type table
    // leads to a list per type, and each list to its event records. The position in the table is
    // the event type, so entry 3 holds the step events.
    const uint32_t typeTable = r.At();
    for (uint32_t t = 0; t < typeCount; ++t)
    {
        uint32_t listOffset;
        memcpy(&listOffset, base + typeTable + t * 4, 4);
        RecordReader list(base, listOffset);
        uint32_t eventCount;
        if (!list.Word(&eventCount) || !GameData_InImage(list.At(), uint64_t(eventCount) * 4))
        {
            GameData_ReportDamage(kObjt, "object %d: event list of type %u at %u runs past the end", object->m_index,
                                  t, listOffset);
            return false;
        }
        const uint32_t entries = list.At();
        for (uint32_t e = 0; e < eventCount; ++e)
        {
            uint32_t recordOffset;
            memcpy(&recordOffset, base + entries + e * 4, 4);
            RecordReader rec(base, recordOffset);
            int32_t subtype;
            uint32_t actionCount, firstAction = 0;
            bool ok = rec.Int(&subtype) && rec.Word(&actionCount);
            if (ok && actionCount > 0)
                ok = rec.Word(&firstAction) && GameData_InImage(firstAction, 36);
            if (!ok)
            {
                GameData_ReportDamage(kObjt, "object %d: event %u of type %u at %u runs past the end",
                                      object->m_index, e, t, recordOffset);
                return false;
            }
            // An event without actions gets a holder too, with no code. Its key then counts as
            // taken, and Object_ResolveParentEvents does not fill it with the ancestor's event.
            CEvent* holder = new CEvent();
            holder->m_ownerIndex = object->m_index;
            EventCode_Clear(holder);
            // The action list begins at the action count, 4 bytes into the record, just after the
            // subtype.
            if (actionCount > 0)
                Event_CreateCode(holder, base + recordOffset + 4);
            // The object's map takes the holder at once, so a later refusal of the record frees it
            // with the object. If a type and subtype come twice, SetEvent frees the earlier holder
            // and the later one stands.
            object->SetEvent(int32_t(t), subtype, holder);
        }
    }

    if (nameOffset != 0)
    {
        const char* name = GameData_String(nameOffset);
        if (name == nullptr)
        {
            GameData_ReportDamage(kObjt, "object %d: name at %u is outside the file", object->m_index, nameOffset);
            return false;
        }
        object->SetName(name);
    }
    return true;
}
} // namespace

void Object_InitRegistry()
{
    // The table and its capacity are kept for the next load; only the definitions go.
    FreeDefinitions();
    g_ObjectCount = 0;
    g_ObjectInternalIndex = -1;
}

bool Object_Load(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    uint32_t count = 0;
    // The count is copied only once 4 bytes are known to exist, and the product is 64-bit so a
    // huge count cannot wrap. A length of 12 has room for two offsets.
    if (length < 4 || (memcpy(&count, payload, 4), uint64_t(count) * 4 > length - 4))
    {
        GameData_ReportDamage(kObjt, "the list of %u objects runs past the chunk", count);
        return false;
    }
    if (count > 100000)
    {
        GameData_ReportDamage(kObjt, "%u objects are more than object indices allow", count);
        return false;
    }
    const int bytecodeVersion = g_GameHeader.bytecodeVersion;
    // Every listed index is readable from the start, also those of empty entries: a record refused
    // part way leaves no count that runs past the table.
    if (!Reserve(int32_t(count)))
        return false;
    g_ObjectCount = int32_t(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t offset;
        memcpy(&offset, payload + 4 + i * 4, 4);
        // A zero offset marks an unused index: the entry stays null and later objects keep their
        // numbers.
        if (offset == 0)
            continue;
        CObject* object = new CObject(int32_t(i));
        // The new object is in no table when either call fails, so it is deleted here. Those
        // registered earlier remain until the definitions are freed.
        if (!LoadRecord(object, base, offset, bytecodeVersion) || !Register(int32_t(i), object))
        {
            delete object;
            return false;
        }
    }
    Object_LinkAll();
    // Added after the listed objects so it takes the first index past them: with 10 listed it
    // becomes 10 and the count 11.
    Object_AddInternal();
    return true;
}

void Object_LinkAll()
{
    for (int32_t i = 0; i < g_ObjectCount; ++i)
    {
        CObject* object = g_Objects[i];
        if (object == nullptr)
            continue;
        const int32_t p = object->m_parentIndex;
        CObject* parent = p >= 0 && p <= 99999 ? Object_Data(p) : nullptr;
        if (parent == nullptr)
            continue;
        // A parent chain that comes back to the object would never end: that link is refused.
        bool loops = false;
        int32_t depth = 0;
        // Climbs the links made so far from the proposed parent. If 1 names 2 and 2 names 1,
        // object 1 is linked first; for object 2 the climb goes 1, then 2, and the link is
        // refused, leaving 2 without a parent.
        for (const CObject* a = parent; a != nullptr && depth <= g_ObjectCount; a = a->m_pParent, ++depth)
            if (a == object)
                loops = true;
        if (loops)
        {
            ReleaseLog("Object %s: parent %d makes a loop of parents; the link is dropped\n",
                       object->m_name != nullptr ? object->m_name : "<unnamed>", p);
            // Cleared as well because Object_IsDescendantOf follows indices, not pointers.
            object->m_parentIndex = -1;
            continue;
        }
        object->m_pParent = parent;
        parent->m_children.Insert(object->m_index, object);
    }
    const int64_t start = Timing_Time();
    // Inheritance is finished for every object before any collision is expanded. Otherwise a child
    // could copy its parent's expanded entry for a descendant of some target, and its own
    // collision event with that target would no longer reach that descendant.
    for (int32_t i = 0; i < g_ObjectCount; ++i)
        if (g_Objects[i] != nullptr)
            Object_ResolveParentEvents(g_Objects[i]);
    for (int32_t i = 0; i < g_ObjectCount; ++i)
        if (g_Objects[i] != nullptr)
            Object_ResolveCollisionEvents(g_Objects[i]);
    ReleaseLog("Collision Event time(microsecs)=%ld\n", long(Timing_Time() - start));
}

int32_t Object_Add()
{
    const int32_t index = g_ObjectCount;
    CObject* object = new CObject(index);
    char name[48];
    snprintf(name, sizeof name, "__ZVInternalObject__%d", index);
    object->SetName(name);
    if (!Register(index, object))
    {
        delete object;
        return -1;
    }
    // Raised only after registration, so a failed add leaves the count and the next index as they
    // were.
    ++g_ObjectCount;
    return index;
}

int32_t Object_AddInternal()
{
    g_ObjectInternalIndex = Object_Add();
    return g_ObjectInternalIndex;
}

bool Object_PrepareAll()
{
    DebugLog("Preparing %d objects:\n", g_ObjectCount);
    return true;
}

bool Object_Exists(int32_t index) { return Object_Data(index) != nullptr; }

bool Object_AnyHasEvent(int32_t type, int32_t number)
{
    // FindEvent sees inherited and expanded entries too, not just events an object defines itself.
    for (int32_t i = 0; i < g_ObjectCount; ++i)
        if (const CObject* object = g_Objects[i]; object != nullptr && object->FindEvent(type, number) != nullptr)
            return true;
    return false;
}

const char* Object_NameOf(int32_t index)
{
    const CObject* object = Object_Data(index);
    return object != nullptr && object->m_name != nullptr ? object->m_name : "<undefined>";
}

int32_t Object_FindByName(const char* name)
{
    if (name == nullptr)
        return -1;
    // Case matters, and the lowest index wins when names repeat.
    for (int32_t i = 0; i < g_ObjectCount; ++i)
        if (g_Objects[i] != nullptr && g_Objects[i]->m_name != nullptr && strcmp(g_Objects[i]->m_name, name) == 0)
            return i;
    return -1;
}

bool Object_Delete(int32_t index)
{
    CObject* object = Object_Data(index);
    if (object == nullptr)
        return false;
    // The slot is emptied first, so table walks no longer meet the object while it is taken apart.
    // The count does not shrink, and other objects keep their indices.
    g_Objects[index] = nullptr;
    object->Unlink();
    delete object;
    Object_BuildEventLists();
    return true;
}

void Object_Shutdown() {}

void Object_FreeAll()
{
    if (g_ObjectInternalIndex >= 0)
    {
        CObject* internal = Object_Data(g_ObjectInternalIndex);
        if (internal != nullptr)
        {
            g_Objects[g_ObjectInternalIndex] = nullptr;
            internal->Unlink();
            delete internal;
        }
    }
    g_ObjectInternalIndex = -1;
    FreeDefinitions();
    // Holders retired by ClearEvent are in no event map any more, so deleting the definitions did
    // not free them.
    Object_FreeRetiredEvents();
    if (g_Objects == s_owned)
        MemoryManager_Free(g_Objects);
    // With both pointers null and the capacity zero, the next Reserve allocates a fresh table.
    g_Objects = nullptr;
    s_owned = nullptr;
    s_capacity = 0;
    g_ObjectCount = 0;
    Object_FreeCollisionWork();
}

void Object_ClearAllInstanceLists()
{
    for (int32_t i = 0; i < g_ObjectCount; ++i)
        if (g_Objects[i] != nullptr)
            g_Objects[i]->ClearInstanceLists();
}

bool Object_IsDescendantOf(const CObject* object, int32_t index)
{
    if (object == nullptr)
        return false;
    // The object itself does not count, unlike in Object_IsA. The walk ends at -1 or a missing
    // parent, and the depth bound stops a looped chain.
    int32_t p = object->m_parentIndex;
    for (int32_t depth = 0; p != -1 && depth <= g_ObjectCount; ++depth)
    {
        if (p == index)
            return true;
        const CObject* parent = Object_Data(p);
        if (parent == nullptr)
            return false;
        p = parent->m_parentIndex;
    }
    return false;
}
