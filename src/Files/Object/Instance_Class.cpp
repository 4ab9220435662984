/*
 * Keeps one live instance in step with its object, its sprite, the collision tree and the engine's
 * lists, from construction to release. Setters that change its shape flag the bounding box dirty
 * and report to the collision code, while object changes and activation set their flags at once
 * and leave the list moves to the deferred Run_ calls. Engine links are given up either in the
 * collector's sweep or in the destructor, and IF_RELEASED tells the second that the first has run.
 * The rest maps ids to instances through hash buckets plus an index over them. Additions and
 * removals must go through the Instance_ functions, because those keep s_indexedNodes, the IdEntry
 * counts and each instance's m_idNodes in agreement.
 */
#include "Files/Object/Instance_Class.h"

#include <cmath>
#include <cstddef>
#include <exception>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/VM_Error.h"
#include "Files/Object/Instance_Physics.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Collision_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Support/Support_Numbers.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"

namespace
{
ZVObjectBase* s_instancePrototype = nullptr;

ZVObjectBase* InstancePrototype()
{
    if (s_instancePrototype == nullptr)
    {
        // Not registered with the collector: it lives for the whole run.
        ZVObjectBase* prototype = new ZVObjectBase();
        prototype->Init(0, VALUE_UNSET);
        prototype->m_className = "[[Instance]]";
        s_instancePrototype = prototype;
    }
    return s_instancePrototype;
}

// A NaN fails both comparisons and comes back unchanged.
float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

void RemoveIdEntriesOf(CInstance* instance);
} // namespace

CInstance::CInstance(int32_t id, int32_t objectIndex, bool addToObjectLists, float x, float y)
{
    // The kind is written after Construct, whose Init call sets up the base object first.
    Construct(id, objectIndex, addToObjectLists, x, y);
    GC_RegisterObject(this);
    m_kind = OBJECT_KIND_INSTANCE;
}

CInstance::CInstance()
{
    Construct(0, -1, false, 0.0f, 0.0f);
    m_kind = OBJECT_KIND_INSTANCE;
}

// Shared body of both constructors. SetObjectIndex runs first and supplies sprite, mask, depth and
// flags; the assignments after it set only position, motion and image fields, so they don't undo
// what the object gave.
void CInstance::Construct(int32_t id, int32_t objectIndex, bool addToObjectLists, float x, float y)
{
    // Every list walk reads these: a field moved out of their group costs each instance of a large
    // room one more cache miss a walk.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    static_assert(offsetof(CInstance, i_spriteindex) + sizeof(int32_t) - offsetof(CInstance, m_objectListsOwner) <=
                      64,
                  "the walked fields fit in 64 bytes");
#pragma GCC diagnostic pop
    Init(0, VALUE_UNSET);
    i_createcounter = g_EventDispatchCounter;
    i_colnode.Reset();
    i_updatenode.Reset();
    i_withnode.Reset();
    // m_id, i_x and i_y still hold their initial zeros while this enters the object's lists, so
    // nothing called from here can rely on the final id or position.
    SetObjectIndex(objectIndex, addToObjectLists);
    i_x = x;
    i_y = y;
    m_id = id;
    i_imageindex = 0.0f;
    i_imagespeed = 1.0f;
    i_imagescalex = 1.0f;
    i_imagescaley = 1.0f;
    i_imagealpha = 1.0f;
    i_imageangle = 0.0f;
    i_imageblend = 0xFFFFFF;
    i_xstart = x;
    i_ystart = y;
    i_xprevious = x;
    i_yprevious = y;
    i_direction = 0.0f;
    i_speed = 0.0f;
    i_friction = 0.0f;
    i_gravity = 0.0f;
    i_hspeed = 0.0f;
    i_vspeed = 0.0f;
    i_gravitydir = 270.0f;
    for (int32_t& t : i_timer)
        t = -1;
    i_layerid = -1;
    // Must follow the scale, angle, blend and alpha defaults it compares; with those values it
    // switches IF_SIMPLEDRAW on.
    UpdateSimpleDraw();
    m_prototype = InstancePrototype();
}

CInstance::~CInstance()
{
    // An instance the collector found dead was unlinked on the main thread by its sweep; the
    // collector thread may be the one deleting it, so the engine's lists are not touched again.
    if ((m_instFlags & IF_RELEASED) == 0)
    {
        ReleaseEngineState();
        ZVObjectBase::ClearWeakRefs();
    }
    // Runs on both paths. When ReleaseEngineState has just been called, this is the second call
    // for the same instance, so Instance_ReleasePhysics has to accept an instance whose body is
    // already gone.
    Instance_ReleasePhysics(this);
    delete i_pathinfo;
    i_pathinfo = nullptr;
    delete i_skeleton;
    i_skeleton = nullptr;
    // Dropped, not deleted: the sequence instance is a collector object that Mark keeps alive,
    // unlike the path record and the skeleton, which the instance owns.
    i_sequenceinstance = nullptr;
    if (m_gcSlot >= 0)
        GC_ForgetObject(this);
    m_gcSlot = -1;
}

void CInstance::ReleaseEngineState()
{
    // The id entries are sought through m_id, so the id must still be the one the map knows when
    // this runs.
    ReleaseLinks();
    Instance_ReleasePhysics(this);
    // A freed instance is never found by its id again.
    RemoveIdEntriesOf(this);
    Collision_RemoveInstance(this);
}

bool CInstance::Mark(uint32_t* bitmap, int32_t bitCount)
{
    const bool marked = ZVObjectBase::Mark(bitmap, bitCount);
    // The base class doesn't know this pointer. Without passing the mark on, a sequence instance
    // held only here would be collected while still in use.
    if (marked && i_sequenceinstance != nullptr)
        GC_MarkObject(i_sequenceinstance, false);
    return marked;
}

void CInstance::Free(bool keepSmallMap)
{
    // Slots go before the object itself. After either freeing method returns, the pointer is dead
    // and the caller must not use it.
    FreeSlots(keepSmallMap, nullptr);
    delete this;
}

void CInstance::FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list)
{
    FreeSlots(keepSmallMap, list);
    delete this;
}

void CInstance::ClearWeakRefs()
{
    // The collector's sweep, on the main thread, before the free (here or on the collector thread).
    ReleaseEngineState();
    // Set once the lists have been left, so the destructor skips both the engine state and the
    // weak references, whichever thread runs it.
    m_instFlags |= IF_RELEASED;
    ZVObjectBase::ClearWeakRefs();
}

void CInstance::LeaveObjectLists()
{
    // The owner is used and not m_pObject, because between ChangeObject and RelinkLists the two
    // can differ: the instance already has its new object but still sits in the old one's lists.
    if (m_objectListsOwner != nullptr)
        m_objectListsOwner->RemoveInstance(this);
    m_objectListsOwner = nullptr;
}

void CInstance::JoinObjectLists()
{
    // An instance already in some object's lists stays there, so a repeated call can't enter it
    // twice.
    if (m_objectListsOwner != nullptr || m_pObject == nullptr)
        return;
    m_pObject->AddInstance(this);
    m_objectListsOwner = m_pObject;
}

void CInstance::ForgetObjectLists(const CObject* object)
{
    // Only a matching owner is forgotten. Clearing it keeps a later RemoveInstance from being
    // called on an object that is going away.
    if (m_objectListsOwner == object)
        m_objectListsOwner = nullptr;
}

void CInstance::ApplyObjectFlags(const CObject* object)
{
    // A solid object's instance is queued for the collision tree at once. One that isn't solid
    // leaves the tree, unless all objects take part in collisions or its object has OF_COLLISION
    // or OF_QUERIED set.
    if ((object->m_flags & OF_SOLID) != 0)
    {
        m_instFlags |= IF_SOLID | IF_BBOXDIRTY;
        Collision_MarkDirty(this);
    }
    else
    {
        m_instFlags &= ~IF_SOLID;
        if (!g_CollisionAllObjects && (object->m_flags & (OF_COLLISION | OF_QUERIED)) == 0)
            Collision_RemoveInstance(this);
    }
    // Both bits are written either way, so a flag left from the former object is cleared when the
    // new one lacks it.
    m_instFlags = (object->m_flags & OF_VISIBLE) != 0 ? m_instFlags | IF_VISIBLE : m_instFlags & ~IF_VISIBLE;
    m_instFlags = (object->m_flags & OF_PERSISTENT) != 0 ? m_instFlags | IF_PERSISTENT : m_instFlags & ~IF_PERSISTENT;
}

void CInstance::SetObjectIndex(int32_t objectIndex, bool addToObjectLists)
{
    // -1 is stored as 0, but the look-up below still uses the index as passed. After -1 the stored
    // index alone therefore doesn't show whether there is an object; m_pObject does.
    m_objectIndex = objectIndex == -1 ? 0 : objectIndex;
    if (m_objectListsOwner != nullptr)
        m_objectListsOwner->RemoveInstance(this);
    m_objectListsOwner = nullptr;
    CObject* object = Object_Data(objectIndex);
    m_pObject = object;
    // Without an object the instance is in no lists and keeps its sprite, mask, depth and flags as
    // they were.
    if (object == nullptr)
        return;
    if (addToObjectLists)
    {
        object->AddInstance(this);
        m_objectListsOwner = object;
    }
    i_maskindex = object->m_maskIndex;
    i_depth = float(object->m_depth);
    ApplyObjectFlags(object);
    SetSpriteIndex(object->m_spriteIndex);
    m_instFlags |= IF_BBOXDIRTY;
    Collision_MarkDirty(this);
}

void CInstance::ChangeObject(int32_t objectIndex)
{
    // Queued only on the first change since the last relink. Changing from A to B and then to C
    // before RelinkLists runs queues the instance once, and i_oldobject stays A while m_pObject
    // becomes C.
    if ((m_instFlags & IF_CHANGED) == 0)
        Run_DeferRelink(this);
    m_objectIndex = objectIndex;
    m_instFlags |= IF_CHANGED;
    // The list owner is preferred, since it is the object whose lists really hold the instance;
    // m_pObject serves when it is in none.
    if (i_oldobject == nullptr)
        i_oldobject = m_objectListsOwner != nullptr ? m_objectListsOwner : m_pObject;
    CObject* object = Object_Data(objectIndex);
    m_pObject = object;
    if (object == nullptr)
        return;
    i_maskindex = object->m_maskIndex;
    // With version 2 data the instance keeps its own depth through the change, so no depth move is
    // queued below either.
    if (!g_IsDataVersion2)
        i_depth = float(object->m_depth);
    ApplyObjectFlags(object);
    SetSpriteIndex(object->m_spriteIndex);
    if (!g_IsDataVersion2)
        Run_DeferDepthChange(this);
    // A shape error of the new body reaches the script once the change is complete.
    std::exception_ptr bodyError;
    try
    {
        RebuildPhysicsBody(g_CurrentRoom);
    }
    catch (const ZVLCXException&)
    {
        bodyError = std::current_exception();
    }
    m_instFlags |= IF_BBOXDIRTY;
    Collision_MarkDirty(this);
    // Thrown last so that the box is already flagged and the collision code told; an error leaves
    // the instance fully switched to its new object.
    if (bodyError) std::rethrow_exception(bodyError);
}

void CInstance::RelinkLists()
{
    // Removal goes by the recorded owner, the object before the change, and only then is the
    // instance added to the lists of m_pObject.
    if (m_objectListsOwner != nullptr)
        m_objectListsOwner->RemoveInstance(this);
    m_objectListsOwner = nullptr;
    i_oldobject = nullptr;
    m_instFlags &= ~IF_CHANGED;
    if (m_pObject != nullptr)
    {
        m_pObject->AddInstance(this);
        m_objectListsOwner = m_pObject;
    }
    // A deactivated instance isn't inserted into the room's active list. For others, unlinking and
    // inserting again puts them at the place their current depth asks for.
    if (g_CurrentRoom != nullptr && (m_instFlags & IF_DEACTIVATED) == 0)
    {
        g_CurrentRoom->UnlinkActive(this);
        g_CurrentRoom->InsertByDepth(this);
    }
    // Records the depth the instance was last placed by.
    i_sorteddepth = i_depth;
}

void CInstance::SetDeactivated(bool deactivated)
{
    const bool was = (m_instFlags & IF_DEACTIVATED) != 0;
    // Only a real return from deactivation reports to the collision code; setting the state it
    // already has does nothing here and leaves the caches valid below.
    if (was && !deactivated)
        Collision_MarkDirty(this);
    m_instFlags = deactivated ? m_instFlags | IF_DEACTIVATED : m_instFlags & ~IF_DEACTIVATED;
    if (was != deactivated)
    {
        g_ActiveCacheStale = true;
        g_DeactivatedCacheStale = true;
    }
}

void CInstance::Activate()
{
    // The flag changes at once, but the lists are left for later, so a walk in progress isn't
    // disturbed. Queuing is needed only when the instance sits in the inactive list; Deactivate
    // tests the opposite.
    if ((m_instFlags & IF_INDEACTIVELIST) != 0)
        Run_DeferActivation(this);
    SetDeactivated(false);
}

void CInstance::Deactivate()
{
    if ((m_instFlags & IF_INDEACTIVELIST) == 0)
        Run_DeferActivation(this);
    SetDeactivated(true);
}

void CInstance::SetId(int32_t id, bool updateMap)
{
    if (!updateMap)
    {
        m_id = id;
        return;
    }
    // The old entry must go while m_id still holds the old id, and Instance_AddId reads the new
    // one from m_id, so these three lines can't be reordered.
    Instance_RemoveId(m_id);
    m_id = id;
    Instance_AddId(this);
}

void CInstance::ReleaseLinks()
{
    Run_RemoveFromDeferred(this);
    Collision_RemoveInstance(this);
    if (m_objectListsOwner != nullptr)
        m_objectListsOwner->RemoveInstance(this);
    m_objectListsOwner = nullptr;
}

// An n outside 0 to 11 reads as -1, the same value an alarm has after construction, and SetAlarm
// ignores such an n.
int32_t CInstance::GetAlarm(int32_t n) const { return n >= 0 && n < 12 ? i_timer[n] : -1; }

void CInstance::SetAlarm(int32_t n, int32_t value)
{
    if (n >= 0 && n < 12)
        i_timer[n] = value;
}

void CInstance::SetMaskIndex(int32_t mask)
{
    // Setting the mask it already has costs no collision update.
    if (mask == i_maskindex)
        return;
    i_maskindex = mask;
    m_instFlags |= IF_BBOXDIRTY;
    Collision_MarkDirty(this);
}

void CInstance::SetSpriteIndex(int32_t sprite)
{
    if (sprite == i_spriteindex)
        return;
    // -1 means that no length has been seen yet, so GetImageIndex won't scale the index by the
    // former sprite's animation length.
    i_skeletonframes = -1.0f;
    delete i_skeleton;
    i_skeleton = nullptr;
    i_spriteindex = sprite;
    // Needs the new i_spriteindex and an empty i_skeleton; otherwise it would hand back the
    // skeleton of the former sprite.
    GetSkeletonInstance();
    const int32_t frames = Sprite_GetAnimatedFrameCount(sprite);
    // An index past the end restarts at 0. With i_imageindex 5, a sprite of 4 frames resets it,
    // while one of 6 frames keeps 5.
    if (Number_ToInt32(i_imageindex) >= frames)
        SetImageIndex(0.0f);
    m_instFlags |= IF_BBOXDIRTY;
    Collision_MarkDirty(this);
}

void CInstance::SetImageIndex(float value)
{
    // A sprite timed by a sequence keeps its head on the key the index picks.
    const CSprite* sprite = Sprite_Exists(i_spriteindex) ? Sprite_Data(i_spriteindex) : nullptr;
    const CSequenceBaseTrack* first = sprite != nullptr && sprite->sequence != nullptr ? sprite->sequence->m_tracks : nullptr;
    const CKeyFrameStore* store = first != nullptr && first->m_type == TRACK_SPRITE_FRAMES ? first->GetKeyframeStore() : nullptr;
    // Picks the key by the wrapped index and moves the head into it by the fraction. With 3 keys
    // and value 4.5, wrapped to 1.5, k is 1; if that key starts at frame 10 with length 4, the
    // head lands on 10 + 0.5 * 4 = 12. i_imageindex still stores 4.5.
    if (store != nullptr && store->m_count > 0)
    {
        const float wrapped = Math_Wrap(value, float(store->m_count));
        int32_t k = int32_t(wrapped);
        // Keeps k inside the key array even if the wrapped value comes out at the count itself.
        k = k < 0 ? 0 : (k >= store->m_count ? store->m_count - 1 : k);
        const Keyframe* key = store->m_keyframes[k];
        i_sequencehead = key->m_frame + (wrapped - float(k)) * key->m_length;
    }
    i_imageindex = value;
}

float CInstance::GetImageIndex()
{
    if (m_kind != OBJECT_KIND_INSTANCE)
        return 0.0f;
    if (i_skeleton != nullptr)
    {
        // A new animation of another length keeps the index at the same fraction of it.
        const float n = i_skeleton->GetTrackFrames(Sprite_Data(i_spriteindex), 0);
        // The first reading after a sprite change only records the length. Later, going from 20 to
        // 30 frames gives a ratio of 1.5, so index 10 becomes 15 and the skeleton's time is scaled
        // alike. Reading the index can thus change the instance.
        if (n > 0 && i_skeletonframes > 0 && n != i_skeletonframes)
        {
            const float ratio = n / i_skeletonframes;
            i_imageindex *= ratio;
            i_skeleton->m_time *= ratio;
        }
        if (n > 0) i_skeletonframes = n;
    }
    return i_imageindex;
}

int32_t CInstance::GetImageNumber()
{
    const CSprite* sprite = Sprite_Data(i_spriteindex);
    if (sprite == nullptr || sprite->type != SPRITE_SKELETON) return Sprite_GetAnimatedFrameCount(i_spriteindex);
    CSkeletonInstance* skeleton = GetSkeletonInstance();
    const float n = skeleton != nullptr ? skeleton->GetTrackFrames(Sprite_Data(i_spriteindex), 0) : 0.0f;
    // The upper bound keeps the conversion within int32_t, where a larger float would be undefined
    // behaviour. A NaN fails the test and gives 0.
    return n > 0 && n < 2147483647.0f ? int32_t(n) : 0;
}

void CInstance::UpdateSimpleDraw()
{
    // The flag is a cached answer, so whoever writes one of these five fields has to call this
    // afterwards. Setting a scale to 2 clears it, and setting it back to 1 restores it if the
    // other four still have their plain values.
    const bool simple = i_imagescalex == 1.0f && i_imagescaley == 1.0f && i_imageangle == 0.0f &&
                        i_imageblend == 0xFFFFFF && i_imagealpha == 1.0f;
    m_instFlags = simple ? m_instFlags | IF_SIMPLEDRAW : m_instFlags & ~IF_SIMPLEDRAW;
}

void CInstance::SetImageXScale(float value)
{
    // An unchanged value returns early, which spares the flag update and the collision work. The
    // other scale and the angle follow the same pattern.
    if (value == i_imagescalex)
        return;
    i_imagescalex = value;
    UpdateSimpleDraw();
    m_instFlags |= IF_BBOXDIRTY;
    Collision_MarkDirty(this);
}

void CInstance::SetImageYScale(float value)
{
    if (value == i_imagescaley)
        return;
    i_imagescaley = value;
    UpdateSimpleDraw();
    m_instFlags |= IF_BBOXDIRTY;
    Collision_MarkDirty(this);
}

void CInstance::SetImageAngle(float value)
{
    if (value == i_imageangle)
        return;
    i_imageangle = value;
    UpdateSimpleDraw();
    m_instFlags |= IF_BBOXDIRTY;
    Collision_MarkDirty(this);
}

CInstancePathInfo* CInstance::GetPathInfo()
{
    if (i_pathinfo == nullptr)
        i_pathinfo = new CInstancePathInfo();
    return i_pathinfo;
}

// Makes the path record if there is none, then stores the position held to 0 to 1: 1.3 becomes 1.
void CInstance::SetPathPosition(float p) { GetPathInfo()->position = Clamp01(p); }

void CInstance::SetPathPositionPrevious(float p) { GetPathInfo()->positionPrevious = Clamp01(p); }

CSkeletonInstance* CInstance::GetSkeletonInstance()
{
    if (i_skeleton != nullptr) return i_skeleton;
    CSprite* sprite = Sprite_Data(i_spriteindex);
    // Null for a sprite without skeleton data, so callers must test the result. The check is
    // repeated on the next call, because nothing is stored in that case.
    if (sprite == nullptr || sprite->type != SPRITE_SKELETON || sprite->skeleton == nullptr) return nullptr;
    i_skeleton = new CSkeletonInstance(sprite->skeleton);
    return i_skeleton;
}

void CInstance::CopyFrom(CInstance* source, bool addToObjectLists)
{
    // The instance leaves the lists of its own former object before m_pObject is overwritten
    // below.
    if (m_objectListsOwner != nullptr)
        m_objectListsOwner->RemoveInstance(this);
    m_objectListsOwner = nullptr;
    i_skeletonframes = -1.0f;

    // Only the field is copied. The id map isn't touched, and m_idNodes keeps counting the nodes
    // that hold this instance, not the source.
    m_id = source->m_id;
    i_spriteindex = source->i_spriteindex;
    delete i_skeleton;
    i_skeleton = nullptr;
    if (source->i_skeleton != nullptr)
    {
        // The skeleton gets its own copy, because each instance deletes the one it points to;
        // sharing the pointer would free it twice.
        i_skeleton = new CSkeletonInstance();
        i_skeleton->CopyFrom(source->i_skeleton);
    }
    i_sequencehead = source->i_sequencehead;
    i_sequenceprevhead = source->i_sequenceprevhead;
    i_sequencedir = source->i_sequencedir;
    i_imageindex = source->i_imageindex;
    i_imagespeed = source->i_imagespeed;
    i_imagescalex = source->i_imagescalex;
    i_imagescaley = source->i_imagescaley;
    i_imageangle = source->i_imageangle;
    i_imagealpha = source->i_imagealpha;
    i_imageblend = source->i_imageblend;
    i_maskindex = source->i_maskindex;
    i_depth = source->i_depth;
    i_x = source->i_x;
    i_y = source->i_y;
    i_xstart = source->i_xstart;
    i_ystart = source->i_ystart;
    i_xprevious = source->i_xprevious;
    i_yprevious = source->i_yprevious;
    i_direction = source->i_direction;
    i_speed = source->i_speed;
    i_friction = source->i_friction;
    i_gravitydir = source->i_gravitydir;
    i_gravity = source->i_gravity;
    i_hspeed = source->i_hspeed;
    i_vspeed = source->i_vspeed;

    if ((source->m_instFlags & IF_BBOXDIRTY) != 0)
    {
        m_instFlags |= IF_BBOXDIRTY;
        Collision_MarkDirty(this);
    }
    else
        m_instFlags &= ~IF_BBOXDIRTY;
    for (int32_t i = 0; i < 4; ++i)
        i_bbox[i] = source->i_bbox[i];
    m_objectIndex = source->m_objectIndex;
    m_pObject = source->m_pObject;
    if (addToObjectLists && m_pObject != nullptr)
    {
        m_pObject->AddInstance(this);
        m_objectListsOwner = m_pObject;
    }
    for (int32_t i = 0; i < 12; ++i)
        i_timer[i] = source->i_timer[i];

    if (source->m_propertyMap != nullptr || source->m_slots != nullptr)
        CopyProperties(source);

    // The whole word is taken over, so bits such as solid, visible and persistent come from the
    // source instance as it is now, not from the object's definition.
    m_instFlags = source->m_instFlags;

    if (source->i_pathinfo != nullptr)
    {
        // The record is copied by value into this instance's own one, which GetPathInfo makes if
        // needed.
        CInstancePathInfo* info = GetPathInfo();
        *info = *source->i_pathinfo;
        info->position = Clamp01(info->position);
    }
    i_reserved[0] = source->i_reserved[0];
    i_reserved[1] = source->i_reserved[1];
    i_layerid = source->i_layerid;
}

// ---- The instance-id map ----

ChainedHash<CInstance>* InstanceIdMap()
{
    // Made on the first call and kept for the rest of the run; InstanceIdMap_Free empties it but
    // doesn't delete it.
    static ChainedHash<CInstance>* s_map = new ChainedHash<CInstance>(512);
    return s_map;
}

namespace
{
// Beside the 512 buckets (whose order walks keep), an index that grows with the game: per id its
// first node in bucket order and how many nodes carry the id; each instance counts the nodes that
// hold it. Finding and removing an id then walks no bucket, however many instances share one.
struct IdEntry
{
    ChainedHash<CInstance>::Node* first;
    int32_t count;
};

// Ids are handed out in sequence: neighbouring ids keep neighbouring slots.
HashMap<int32_t, IdEntry, SequentialIntKeyTraits>& IdIndex()
{
    static auto* s_index = new HashMap<int32_t, IdEntry, SequentialIntKeyTraits>(1024);
    return *s_index;
}

// Nodes made through Instance_AddId. A node added to the map directly (the map is public) makes
// the counts differ: the indexes are then not trusted and every call walks its bucket.
int32_t s_indexedNodes = 0;

bool IndexTrusted()
{
    // Ten nodes made through Instance_AddId give 10 on both sides. One more added straight to the
    // map makes it 11 against 10, and look-ups go back to the buckets.
    return InstanceIdMap()->m_count == s_indexedNodes;
}

// A node leaves the holder count of its instance; a node's instance is alive while the node is in
// the map (an instance leaves the map before it is freed).
void ForgetHolder(CInstance* value)
{
    // Stops at zero, as a node added directly to the map was never counted in m_idNodes.
    if (value != nullptr && value->m_idNodes > 0)
        --value->m_idNodes;
}
} // namespace

CInstance* Instance_FindById(int32_t id)
{
    if (!IndexTrusted())
        return InstanceIdMap()->Find(id);
    // Where several nodes carry the id, the index answers with the earliest in the bucket.
    const IdEntry* e = IdIndex().FindValue(id);
    return e != nullptr ? e->first->value : nullptr;
}

void Instance_AddId(CInstance* instance)
{
    if (instance == nullptr)
        return;
    ChainedHash<CInstance>* map = InstanceIdMap();
    const int32_t before = map->m_count;
    map->Add(instance->m_id, instance);
    if (map->m_count == before)
        return; // no node could be made
    ++s_indexedNodes;
    // Entries are appended, so the node just made is its bucket's tail. The bucket is the id's low
    // bits: with 512 buckets, id 100001 falls into bucket 161.
    ChainedHash<CInstance>::Node* n = map->m_buckets[instance->m_id & map->m_mask].tail;
    if (IdEntry* e = IdIndex().FindValue(instance->m_id))
        ++e->count; // a later node of the same id: the first one still answers
    else
        IdIndex().Insert(instance->m_id, IdEntry{n, 1});
    ++instance->m_idNodes;
}

namespace
{
void UnlinkIdNode(ChainedHash<CInstance>* map, ChainedHash<CInstance>::Node* n, int32_t id)
{
    // The index is corrected before the node is unlinked and freed, because the search for a
    // successor reads its key and next pointer. With three nodes for an id, removing the first
    // leaves a count of 2 and moves first to the second.
    if (IdEntry* e = IdIndex().FindValue(n->key))
    {
        --s_indexedNodes;
        if (e->count <= 1)
            IdIndex().Remove(n->key);
        else
        {
            --e->count;
            if (e->first == n)
            {
                // The next node of the id in bucket order answers from now on.
                ChainedHash<CInstance>::Node* next = n->next;
                // Nodes with equal ids share a bucket, so following next from here is enough to
                // find the successor.
                while (next != nullptr && next->key != n->key)
                    next = next->next;
                if (next != nullptr)
                    e->first = next;
                else
                    IdIndex().Remove(n->key);
            }
        }
    }
    // Reads the instance itself, which therefore must not have been freed yet.
    ForgetHolder(n->value);
    ChainedHash<CInstance>::Bucket& b = map->m_buckets[id & map->m_mask];
    if (n->prev != nullptr)
        n->prev->next = n->next;
    else
        b.head = n->next;
    if (n->next != nullptr)
        n->next->prev = n->prev;
    else
        b.tail = n->prev;
    MemoryManager_Free(n);
    --map->m_count;
}

// Every entry that holds the instance, whichever instance its id finds first.
void RemoveIdEntriesOf(CInstance* instance)
{
    ChainedHash<CInstance>* map = InstanceIdMap();
    if (IndexTrusted())
    {
        if (instance->m_idNodes <= 0)
            return; // no node holds it
        const IdEntry* e = IdIndex().FindValue(instance->m_id);
        // The usual case: one node holds the instance and its id finds it, so no bucket is walked.
        // An instance with several nodes, or one hidden behind another with the same id, takes the
        // walk below.
        if (instance->m_idNodes == 1 && e != nullptr && e->first->value == instance)
        {
            UnlinkIdNode(map, e->first, e->first->key);
            return;
        }
    }
    ChainedHash<CInstance>::Node* n = map->m_buckets[instance->m_id & map->m_mask].head;
    while (n != nullptr)
    {
        // Read ahead, because UnlinkIdNode frees the node.
        ChainedHash<CInstance>::Node* next = n->next;
        if (n->value == instance)
            UnlinkIdNode(map, n, n->key);
        n = next;
    }
}
} // namespace

void Instance_RemoveId(int32_t id)
{
    ChainedHash<CInstance>* map = InstanceIdMap();
    if (!IndexTrusted())
    {
        if (ChainedHash<CInstance>::Node* n = map->FindNode(id))
            UnlinkIdNode(map, n, id);
        return;
    }
    const IdEntry* e = IdIndex().FindValue(id);
    // One call removes one entry. If other nodes carry the same id, the next of them answers
    // afterwards.
    if (e != nullptr)
        UnlinkIdNode(map, e->first, id);
}

void Instance_PrefetchId(int32_t id)
{
    using Index = HashMap<int32_t, IdEntry, SequentialIntKeyTraits>;
    const Index& index = IdIndex();
    // Only a hint to the processor: nothing is looked up or changed, and the null test covers an
    // index with no storage.
    if (index.m_elements != nullptr)
        __builtin_prefetch(&index.m_elements[Index::StoredHash(id) & index.m_mask]);
}

void Instance_RemoveIdOf(CInstance* instance)
{
    if (instance == nullptr)
        return;
    if (!IndexTrusted())
    {
        if (Instance_FindById(instance->m_id) == instance)
            Instance_RemoveId(instance->m_id);
        return;
    }
    // Unlike RemoveIdEntriesOf, this leaves an entry that stands behind another instance's entry
    // for the same id.
    if (instance->m_idNodes <= 0)
        return; // no node holds it, so its id finds another or none
    const IdEntry* e = IdIndex().FindValue(instance->m_id);
    if (e != nullptr && e->first->value == instance)
        UnlinkIdNode(InstanceIdMap(), e->first, instance->m_id);
}

void InstanceIdMap_Free()
{
    ChainedHash<CInstance>* map = InstanceIdMap();
    // Goes first, since its entries point at the nodes freed below.
    IdIndex().Clear();
    for (int32_t b = 0; b <= map->m_mask; ++b)
    {
        ChainedHash<CInstance>::Node* n = map->m_buckets[b].head;
        // The bucket is emptied before its instances are deleted, so a destructor that searches it
        // doesn't meet nodes this loop is still walking.
        map->m_buckets[b].head = nullptr;
        map->m_buckets[b].tail = nullptr;
        while (n != nullptr)
        {
            ChainedHash<CInstance>::Node* next = n->next;
            // Counted out before the delete, so the instance's own removal finds no node to seek.
            ForgetHolder(n->value);
            delete n->value;
            MemoryManager_Free(n);
            n = next;
        }
    }
    // Both counts return to zero together, so the index counts as trusted again for whatever is
    // added next.
    map->m_count = 0;
    s_indexedNodes = 0;
}

// The object model's hooks on instances.
float Instance_GetDepth(ZVObjectBase* instance)
{
    // The kind is checked before the cast, as other objects have no i_depth; null and other kinds
    // give 0.
    return instance != nullptr && instance->m_kind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(instance)->i_depth
                                                                          : 0.0f;
}

// Instance_ReleasePhysics: Instance_Physics.cpp.

// The frame update's relink of an instance whose object changed.
void Run_RelinkInstance(CInstance* instance)
{
    if (instance != nullptr)
        instance->RelinkLists();
}
