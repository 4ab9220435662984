// The instance record: one live instance of an object definition, its built-in state, its links
// into the lists the game world keeps of it, and the instance-id map.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"
#include "Platform/Hash.h"

class CObject;
class CRoom;
class CSkeletonInstance;
class IBuffer;
class tagIConsole;

// Instance flags (m_instFlags).
constexpr uint32_t IF_MARKED = 0x1; // destroyed, waiting for removal from the room lists
constexpr uint32_t IF_DEACTIVATED = 0x2;
constexpr uint32_t IF_CREATED = 0x4;
constexpr uint32_t IF_BBOXDIRTY = 0x8;
constexpr uint32_t IF_VISIBLE = 0x10;
constexpr uint32_t IF_SOLID = 0x20;
constexpr uint32_t IF_PERSISTENT = 0x40;
constexpr uint32_t IF_DESTROYED = 0x80;
constexpr uint32_t IF_CARRIED = 0x100;
constexpr uint32_t IF_PRECISE = 0x200;
constexpr uint32_t IF_HASLAYER = 0x400;
constexpr uint32_t IF_TLRUNNING = 0x800;
constexpr uint32_t IF_TLLOOP = 0x1000;
constexpr uint32_t IF_OUTSIDE = 0x2000;
constexpr uint32_t IF_SIMPLEDRAW = 0x4000;
constexpr uint32_t IF_INTREE = 0x8000;
constexpr uint32_t IF_SEQUENCE = 0x10000;
constexpr uint32_t IF_INSEQUENCE = 0x20000;
constexpr uint32_t IF_CHANGED = 0x40000;
constexpr uint32_t IF_INDEACTIVELIST = 0x80000;
// The collector's sweep has released the engine state (the freeing then leaves the lists alone);
// the engine's own, never taken from a saved game.
constexpr uint32_t IF_RELEASED = 0x100000;
// The names the variable access uses.
constexpr uint32_t INSTANCE_FLAG_DELETED = IF_MARKED;
constexpr uint32_t INSTANCE_FLAG_DEACTIVATED = IF_DEACTIVATED;

// Three words: next, previous and the list that holds it; an empty node points at itself.
struct InstanceListNode
{
    InstanceListNode* next;
    InstanceListNode* prev;
    void* list;
    void Reset()
    {
        next = this;
        prev = this;
        list = nullptr;
    }
};

// Path and timeline state, made on first need.
struct CInstancePathInfo
{
    int32_t pathIndex = -1;
    float position = 0.0f;
    float positionPrevious = 0.0f;
    float speed = 0.0f;
    float scale = 0.0f;
    float orientation = 0.0f;
    int32_t endAction = 0; // 0 stop, 1 restart, 2 continue, 3 reverse
    float originX = 0.0f;
    float originY = 0.0f;
    int32_t timelineIndex = -1;
    float timelinePrevious = 0.0f;
    float timelinePosition = 0.0f;
    float timelineSpeed = 1.0f;
};

// The game state's event-dispatch counter: every event pass takes it as its stamp and increments
// it; an instance records the value current at its construction.
extern int64_t g_EventDispatchCounter;

class CInstance : public ZVObjectBase
{
  public:
    // The instance is registered with the collector but not entered into the id map, the room, the
    // root container or the collision tree here: its creators do that.
    CInstance(int32_t id, int32_t objectIndex, bool addToObjectLists, float x, float y);
    // A bare instance (id 0, no object, at 0, 0) that the engine keeps and deletes itself: the
    // collector does not know it.
    CInstance();
    ~CInstance() override;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keepSmallMap) override;
    void FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list) override;
    void ClearWeakRefs() override;

    void SetObjectIndex(int32_t objectIndex, bool addToObjectLists);
    void ChangeObject(int32_t objectIndex);
    void RelinkLists();
    void SetDeactivated(bool deactivated);
    void Activate();
    void Deactivate();
    void SetId(int32_t id, bool updateMap);
    // Leaves the deferred lists, the collision tree and the object lists.
    void ReleaseLinks();
    void CopyFrom(CInstance* source, bool addToObjectLists);
    // The saved-game record (Instance_Serialise.cpp).
    void SerialiseToBuffer(IBuffer* buffer);
    void DeserialiseFromBuffer(IBuffer* buffer, bool addToObjectLists);
    void DebugDump(tagIConsole* console);

    int32_t GetAlarm(int32_t n) const;
    void SetAlarm(int32_t n, int32_t value);
    void SetMaskIndex(int32_t mask);
    void SetSpriteIndex(int32_t sprite);
    void SetImageIndex(float value);
    float GetImageIndex();
    int32_t GetImageNumber();
    void SetImageXScale(float value);
    void SetImageYScale(float value);
    void SetImageAngle(float value);
    void SetPathPosition(float p);
    void SetPathPositionPrevious(float p);
    // Motion: speed and direction kept consistent with hspeed and vspeed.
    void SetPosition(float x, float y);
    void SetHSpeed(float h);
    void SetVSpeed(float v);
    void SetDirection(double d);
    void SetSpeed(double s);
    void UpdateSpeedDirection();
    void UpdateHVSpeed();
    // motion_add: adds a vector of the given direction (degrees) and length to hspeed and vspeed.
    void AddMotion(double direction, double speed);
    // One step of friction and gravity.
    void ApplyFrictionGravity();
    // Puts the instance on a path (a negative index ends its path).
    void StartPath(int32_t path, bool relative, int32_t endAction, float speed, float scale, float orientation);
    // One step along the path; true when the step reached an end with a non-zero path speed.
    bool AdvancePath();
    // The physics body from the object's physics settings, in a room with a world
    // (Instance_Physics.cpp); the rebuild first destroys the body the instance has.
    void CreatePhysicsBody(CRoom* room);
    void RebuildPhysicsBody(CRoom* room);
    // The simple-draw flag from scale, angle, blend and alpha.
    void UpdateSimpleDraw();
    CSkeletonInstance* GetSkeletonInstance();
    // The path record, made with its defaults when missing.
    CInstancePathInfo* GetPathInfo();
    // Collision tests against shapes in room coordinates (Collision_Main.cpp).
    bool CollisionPoint(bool precise, float x, float y);
    bool CollisionRectangle(bool precise, float x1, float y1, float x2, float y2);
    bool CollisionEllipse(bool precise, float x1, float y1, float x2, float y2);
    bool CollisionLine(bool precise, float x1, float y1, float x2, float y2);
    // A skeleton instance against another instance: polygons against polygons or a sprite mask.
    bool CollisionSkeleton(CInstance* other, bool precise);
    // The rotated mask rectangle: four corners round the rectangle, x then y.
    void GetRotatedBox(float cornersX[4], float cornersY[4]);
    // Whether the instance sits in its object's lists.
    bool InObjectLists() const { return m_objectListsOwner != nullptr; }
    // Out of and back into the object's lists, keeping track of which lists hold the instance.
    void LeaveObjectLists();
    void JoinObjectLists();
    // The object's lists were freed (or the object is going away) without removing the instance.
    void ForgetObjectLists(const CObject* object);

    // Hot fields first, in two groups of about a cache line each (so one or two lines each, whatever
    // the allocator's offset). The first: what every walk of a room list or an object list reads (flags,
    // id, object, creation stamp, the room-list links) and what freeing an instance reads first.
  private:
    CObject* m_objectListsOwner = nullptr; // the object whose lists hold the instance

  public:
    uint32_t m_instFlags = 0;
    int32_t m_id = 0;
    int32_t m_objectIndex = 0;
    // Its place in the root container's instance array, -1 when not there.
    int32_t m_rootSlot = -1;
    int64_t i_createcounter = 0;
    CObject* m_pObject = nullptr;
    CInstance* m_pNextActive = nullptr;
    CInstance* i_activeprev = nullptr;
    // Nodes of the id map that hold the instance (kept by Instance_AddId and the map's unlinks).
    int32_t m_idNodes = 0;
    int32_t i_spriteindex = -1;

    // The second: the rest of what leaving the room and the freeing read: the attachments, and the
    // list bookkeeping: stamped each time it joins its object's lists (those lists stay sorted by
    // it), where it last stood in its object's own and with-descendants lists (checked before use),
    // and its entries in each deferred list (relink, depth, activation) with the slot of the
    // latest, so leaving takes no search.
    void* i_physicsobject = nullptr;
    CSkeletonInstance* i_skeleton = nullptr;
    ZVObjectBase* i_sequenceinstance = nullptr;
    CInstancePathInfo* i_pathinfo = nullptr;
    uint64_t m_listSerial = 0;
    int32_t m_ownListSlot = -1;
    int32_t m_allListSlot = -1;
    uint32_t m_deferredCount[3] = {};
    int32_t m_deferredSlot[3] = {};

    // The other built-in fields, in record order. Five keep the names the rest of the engine reads:
    // m_pObject (i_object), m_instFlags (i_flags), m_id (i_id), m_objectIndex (i_objindex) and
    // m_pNextActive (i_activenext).
    float i_sequencehead = 0.0f;
    float i_sequenceprevhead = 0.0f;
    float i_sequencedir = 1.0f;
    float i_imageindex = 0.0f;
    float i_imagespeed = 1.0f;
    float i_imagescalex = 1.0f;
    float i_imagescaley = 1.0f;
    float i_imageangle = 0.0f;
    float i_imagealpha = 1.0f;
    uint32_t i_imageblend = 0xFFFFFF;
    float i_x = 0.0f;
    float i_y = 0.0f;
    float i_xstart = 0.0f;
    float i_ystart = 0.0f;
    float i_xprevious = 0.0f;
    float i_yprevious = 0.0f;
    float i_direction = 0.0f;
    float i_speed = 0.0f;
    float i_friction = 0.0f;
    float i_gravitydir = 270.0f;
    float i_gravity = 0.0f;
    float i_hspeed = 0.0f;
    float i_vspeed = 0.0f;
    float i_bbox[4] = {}; // left, top, right, bottom
    int32_t i_timer[12] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int64_t i_reserved[2] = {};
    CObject* i_oldobject = nullptr;
    int32_t i_layerid = -1;
    int32_t i_maskindex = -1;
    int16_t i_reserved16 = 2;
    InstanceListNode i_colnode;
    InstanceListNode i_updatenode;
    InstanceListNode i_withnode;
    float i_depth = 0.0f;
    float i_sorteddepth = 0.0f;
    float i_skeletonframes = -1.0f;
    int32_t i_collisionpass = -1;
    // Mouse enter and leave: bits 0-1 where the mouse was at the last test (1 over, 2 not), bits
    // 2-3 which of them changed.
    uint16_t m_mouseOverState = 0;

  private:
    void Construct(int32_t id, int32_t objectIndex, bool addToObjectLists, float x, float y);
    // Main thread: out of the deferred lists, the collision tree, the object lists and the id map.
    void ReleaseEngineState();
    void ApplyObjectFlags(const CObject* object);
};

// Instance id -> instance: 512 buckets, entries appended at the tail of their bucket. The map
// holds the instances but does not free them on removal (Instance_RemoveId); only
// InstanceIdMap_Free deletes what is left at shutdown. An instance that is freed (by the collector
// or deleted) leaves the map first, so nothing frees it twice.
ChainedHash<CInstance>* InstanceIdMap();
CInstance* Instance_FindById(int32_t id);
void Instance_AddId(CInstance* instance);
// Takes the entry of the instance's id out of the map without deleting the instance.
void Instance_RemoveId(int32_t id);
// Removes the id's entry when it finds this instance (Instance_FindById(id) == instance, then
// Instance_RemoveId(id)), with one look-up.
void Instance_RemoveIdOf(CInstance* instance);
// Asks for the cache line where the id's entry would be found (a walk of many ids, ahead of it).
void Instance_PrefetchId(int32_t id);
void InstanceIdMap_Free();
// Visits every instance of the map in map order.
template <typename F> void Instance_ForEach(F&& visit)
{
    InstanceIdMap()->ForEach([&](int32_t, CInstance* instance) { visit(instance); });
}

// Whether the instance is in the tree, queued, or removed: the collision tree's upkeep.
// The activation caches of the activation built-ins are out of date.
extern bool g_ActiveCacheStale;
extern bool g_DeactivatedCacheStale;

void Run_RelinkInstance(CInstance* instance);

// Depth of an instance (kind 1).
float Instance_GetDepth(ZVObjectBase* instance);
