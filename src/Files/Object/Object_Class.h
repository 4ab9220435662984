// Object definitions: the template of instances, their event tables with inherited and expanded
// collision events, and the two instance lists every object keeps.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Main.h"
#include "Platform/Hash.h"

class CCode;

// The instance iterator (Instance_Iterator.h holds the record): what object walks call.
struct InstanceIterator;

// Event types.
enum EventType : int32_t
{
    EVENT_CREATE = 0,
    EVENT_DESTROY = 1,
    EVENT_ALARM = 2,
    EVENT_STEP = 3,
    EVENT_COLLISION = 4,
    EVENT_KEYBOARD = 5,
    EVENT_MOUSE = 6,
    EVENT_OTHER = 7,
    EVENT_DRAW = 8,
    EVENT_KEYPRESS = 9,
    EVENT_KEYRELEASE = 10,
    EVENT_CLEANUP = 12,
    EVENT_GESTURE = 13,
    EVENT_PRECREATE = 14,
};
constexpr int32_t EVENT_TYPE_COUNT = 15;

// Step subtypes.
constexpr int32_t EVENT_STEP_NORMAL = 0;
constexpr int32_t EVENT_STEP_BEGIN = 1;
constexpr int32_t EVENT_STEP_END = 2;

// "Other" subtypes the engine raises.
constexpr int32_t EVENT_OTHER_OUTSIDE = 0;
constexpr int32_t EVENT_OTHER_BOUNDARY = 1;
constexpr int32_t EVENT_OTHER_GAME_START = 2;
constexpr int32_t EVENT_OTHER_GAME_END = 3;
constexpr int32_t EVENT_OTHER_ROOM_START = 4;
constexpr int32_t EVENT_OTHER_ROOM_END = 5;
constexpr int32_t EVENT_OTHER_NO_MORE_LIVES = 6;
constexpr int32_t EVENT_OTHER_ANIMATION_END = 7;
constexpr int32_t EVENT_OTHER_END_OF_PATH = 8;
constexpr int32_t EVENT_OTHER_NO_MORE_HEALTH = 9;
constexpr int32_t EVENT_OTHER_USER0 = 10;

// (type, subtype) as one key: type in the high 32 bits, subtype as unsigned 32 bits below.
typedef uint64_t EventKey;
constexpr EventKey MakeEventKey(int32_t type, int32_t subtype)
{
    return uint64_t(uint32_t(type)) << 32 | uint64_t(uint32_t(subtype));
}
constexpr int32_t EventKey_Type(EventKey key) { return int32_t(uint32_t(key >> 32)); }
constexpr int32_t EventKey_Subtype(EventKey key) { return int32_t(uint32_t(key)); }

struct EventKeyTraits
{
    static uint32_t Hash(EventKey k)
    {
        const uint64_t h = k * 0x9E3779B97F4A7C15ull;
        return uint32_t(h >> 32) ^ uint32_t(h);
    }
    static bool Equal(EventKey a, EventKey b) { return a == b; }
};

// The code holder of one event: its code (null when the game carries no bytecode) and the index of
// the object that defines it. Inherited and expanded entries share the owner's holder.
struct CEvent
{
    CCode* m_pCode = nullptr;
    int32_t m_ownerIndex = -1;
};

// Holder set-up used by the loaders (event dispatch defines them): the code pointer cleared; the
// code of the first action of a list (count, then offsets from the image start) made when the
// file carries bytecode.
void EventCode_Clear(CEvent* event);
bool Event_CreateCode(CEvent* event, const uint8_t* actionList);

// Object flags.
constexpr uint32_t OF_SOLID = 0x1;
constexpr uint32_t OF_VISIBLE = 0x2;
constexpr uint32_t OF_PERSISTENT = 0x4;
constexpr uint32_t OF_COLLISION = 0x8;         // has a collision event or is the target of one
constexpr uint32_t OF_TREE = 0x10;             // instances may enter the collision tree
constexpr uint32_t OF_QUERIED = 0x20;          // a collision query named it or an ancestor
constexpr uint32_t OF_COLLISION_RESOLVED = 0x40;

typedef HashMap<EventKey, CEvent*, EventKeyTraits> EventMap;
typedef HashMap<int32_t, CObject*, PropertyMapTraits> ObjectChildMap;

class CObject
{
  public:
    explicit CObject(int32_t index = -1);
    ~CObject();
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    // Defaults back; name, instance lists and events gone (own holders freed with their code).
    void Reset();
    void SetName(const char* text);
    // Adopts a memory-manager block.
    void TakeName(char* text);
    void ClearInstanceLists();
    // Own list, and the with-descendants list of this object and of every ancestor.
    void AddInstance(CInstance* instance);
    void RemoveInstance(CInstance* instance);

    CEvent* FindEvent(int32_t type, int32_t subtype) const;
    CEvent* FindOwnEvent(int32_t type, int32_t subtype) const;
    bool HasEvent(int32_t type, int32_t subtype) const;
    // Stores a holder (the map does not own it; holders whose owner is this object are freed here).
    void SetEvent(int32_t type, int32_t subtype, CEvent* event);
    void RemoveInheritedEvents();
    // Takes the object's own event of that type and number out of every event map that holds it
    // (descendants inherit it, collisions expand it); the removed holder, or null when the object
    // has no event of its own there. The holder stays allocated until the objects are freed: the
    // event may be the code that is running.
    CEvent* ClearEvent(int32_t type, int32_t subtype);
    // Removes every entry whose holder is owned by the given object (it is going away).
    void RemoveEventsOwnedBy(int32_t ownerIndex);
    // Before the definition is freed while the game runs: no instance, child, parent or other
    // object's event map keeps a pointer to it or to its event holders.
    void Unlink();

    // Readers use m_name; SetName and TakeName keep the text owned.
    const char* m_name = nullptr;
    CObject* m_pParent = nullptr;
    ObjectChildMap m_children{4};
    EventMap m_events{8};

    float* m_physicsPoints = nullptr; // point count pairs of x, y
    bool m_usesPhysics = false;
    bool m_sensor = false;
    bool m_awake = true;
    bool m_kinematic = false;
    int32_t m_shape = 0; // 0 circle, 1 box, 2 polygon
    int32_t m_group = 0;
    float m_density = 0.0f;
    float m_restitution = 0.0f;
    float m_linearDamping = 0.0f;
    float m_angularDamping = 0.0f;
    float m_friction = 0.2f;
    int32_t m_pointCount = 0;

    // Instances of exactly this object, in the order they joined. A removed instance leaves a
    // null entry (a hole) until Object_CompactInstanceLists: readers skip nulls, positions held
    // by a walk stay put, and removal costs no move of the rest.
    CInstance** m_ownInstances = nullptr;
    int32_t m_ownInstanceCount = 0; // entries, holes included
    int32_t m_ownInstanceCapacity = 0;
    // Instances of this object and of every descendant, in the order they joined.
    CInstance** m_instances = nullptr;
    int32_t m_instanceCount = 0; // entries, holes included
    int32_t m_instanceCapacity = 0;
    // Per entry, the instance's join stamp (the lists are sorted by it unless a relink appended
    // older instances), and the holes of each list.
    uint64_t* m_ownInstanceSerials = nullptr;
    uint64_t* m_instanceSerials = nullptr;
    int32_t m_ownInstanceHoles = 0;
    int32_t m_instanceHoles = 0;
    bool m_ownInstancesUnsorted = false;
    bool m_instancesUnsorted = false;

    int32_t LiveInstanceCount() const { return m_instanceCount - m_instanceHoles; }
    int32_t OwnLiveInstanceCount() const { return m_ownInstanceCount - m_ownInstanceHoles; }

    uint32_t m_flags = OF_VISIBLE | OF_TREE;
    int32_t m_spriteIndex = -1;
    int32_t m_depth = 0;
    int32_t m_parentIndex = -1;
    int32_t m_maskIndex = -1;
    int32_t m_index = -1;

  private:
    void FreeOwnEvents();
    char* m_ownedName = nullptr;
};

// Closes the holes of every object's instance lists (order kept). Called where no walk of the
// lists is under way: the draw stage's removal of the dead, and the end of a room.
void Object_CompactInstanceLists();

// Bumped by every change of an event map and by an object's reset (so also its end): the event
// lookup's memo (Event_Dispatch.h) holds while it is unchanged.
extern uint64_t g_EventMapVersion;

// Inline: every event run of every instance looks its event up.
inline CEvent* CObject::FindEvent(int32_t type, int32_t subtype) const
{
    CEvent* const* v = m_events.FindValue(MakeEventKey(type, subtype));
    return v != nullptr ? *v : nullptr;
}
