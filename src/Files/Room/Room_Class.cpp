#include "Files/Room/Room_Class.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Collision_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Platform/MemoryManager.h"

int32_t g_RoomLastInstanceId = 100000;
int32_t g_RoomLastTileId = 10000000;
int32_t g_InstancesMarkedThisFrame = 0;

namespace
{
char* CopyText(const char* text)
{
    if (text == nullptr) return nullptr;
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(MEM_ALLOC(n));
    memcpy(copy, text, n);
    return copy;
}

void FreeText(char** text)
{
    if (*text != nullptr) MEM_FREE(*text);
    *text = nullptr;
}

// An object that inherits collision interest from an ancestor must keep its instances in the tree.
void InheritQueriedFlag(CInstance* instance)
{
    CObject* object = instance->m_pObject;
    if (object == nullptr || (object->m_flags & (OF_COLLISION | OF_QUERIED)) != 0) return;
    for (const CObject* p = object->m_pParent; p != nullptr && p != object; p = p->m_pParent)
        if ((p->m_flags & (OF_COLLISION | OF_QUERIED)) != 0)
        {
            object->m_flags |= OF_QUERIED;
            return;
        }
}

void SetSimpleDrawFlag(CInstance* instance)
{
    const bool simple = instance->i_imagescalex == 1.0f && instance->i_imagescaley == 1.0f &&
                        instance->i_imageangle == 0.0f && instance->i_imageblend == 0xFFFFFF &&
                        instance->i_imagealpha == 1.0f;
    if (simple)
        instance->m_instFlags |= IF_SIMPLEDRAW;
    else
        instance->m_instFlags &= ~IF_SIMPLEDRAW;
}

// The body of a new instance; a script error on the way is kept for the caller, who first makes
// the instance whole (an instance left half-made would be lost to the collector).
std::exception_ptr CreateBodyCaught(CInstance* instance, CRoom* room)
{
    if (room->m_pPhysicsWorld == nullptr) return nullptr;
    try
    {
        instance->CreatePhysicsBody(room);
    }
    catch (const ZVLCXException&)
    {
        return std::current_exception();
    }
    return nullptr;
}

void ReportBodyError(const std::exception_ptr& error)
{
    try
    {
        std::rethrow_exception(error);
    }
    catch (const ZVLCXException& e)
    {
        ReportUncaughtException(&e.m_value);
    }
}

template <typename T> T* CopyArray(const T* source, int32_t count)
{
    if (source == nullptr || count <= 0) return nullptr;
    T* copy = static_cast<T*>(MEM_ALLOC(sizeof(T) * uint64_t(count)));
    memcpy(copy, source, sizeof(T) * uint64_t(count));
    return copy;
}
} // namespace

CRoom::CRoom()
{
    for (int i = 0; i < 8; ++i)
    {
        m_backgrounds[i] = new RoomBackground();
        m_views[i] = new RoomView();
    }
    Reset();
}

CRoom::~CRoom()
{
    Reset();
    delete m_pPhysicsWorld;
    m_pPhysicsWorld = nullptr;
    FreeSlots();
    FreeText(&m_pName);
    FreeText(&m_pCreationCodeText);
}

void CRoom::FreeSlots()
{
    for (int i = 0; i < 8; ++i)
    {
        delete m_backgrounds[i];
        m_backgrounds[i] = nullptr;
        delete m_views[i];
        m_views[i] = nullptr;
    }
}

void CRoom::Reset()
{
    m_hasRecord = false;
    FreeText(&m_pCaption);
    if (m_ownsDefinitions)
    {
        if (m_pInstanceDefs != nullptr) MEM_FREE(m_pInstanceDefs);
        if (m_pTileDefs != nullptr) MEM_FREE(m_pTileDefs);
    }
    m_pInstanceDefs = nullptr;
    m_instanceDefCount = 0;
    m_instanceDefCapacity = 0;
    m_pTileDefs = nullptr;
    m_tileDefCount = 0;
    m_ownsDefinitions = false;
    if (m_ownsCreationCode) delete m_pCreationCode;
    m_pCreationCode = nullptr;
    m_ownsCreationCode = false;

    m_width = 640;
    m_height = 480;
    m_speed = 30;
    m_persistent = false;
    m_colour = 0xC0C0C0;
    m_showColour = true;
    m_enableViews = false;
    m_clearWithWindowColour = false;
    m_clearDisplay = false;
    m_physicsEnabled = false;
    for (int i = 0; i < 8; ++i)
    {
        if (m_backgrounds[i] != nullptr) *m_backgrounds[i] = RoomBackground{};
        if (m_views[i] != nullptr)
        {
            const int32_t camera = m_views[i]->cameraId;
            *m_views[i] = RoomView{};
            if (!g_IsDataVersion2) m_views[i]->cameraId = camera;
        }
    }
    DestroyActiveInstances();
    DestroyDeactivatedInstances();
    if (m_pCreated != nullptr) MEM_FREE(m_pCreated);
    m_pCreated = nullptr;
    m_createdCount = 0;
    if (m_pTiles != nullptr) MEM_FREE(m_pTiles);
    m_pTiles = nullptr;
    m_tileCount = 0;
    m_tileCapacity = 0;
    Room_FreeLayers(this);
    m_pFirstLayer = nullptr;
    m_pLastLayer = nullptr;
    m_layerCount = 0;
    Collision_RebuildTree();
    g_CollisionAllObjects = false;
}

namespace
{
void ReleaseInstance(CRoom* room, CInstance* instance)
{
    Layer_RemoveInstance(room, instance);
    Instance_RemoveIdOf(instance);
    instance->ReleaseLinks();
    Run_RemoveFromDeferred(instance);
    RemoveFromRootContainer(instance);
}
} // namespace

namespace
{
// A walk of a whole list reads each instance's flags and links, a cache miss each in a large room:
// asking a few instances ahead for those lines overlaps the misses. The walks that use it free
// nothing and unlink only the instance in hand, so the one ahead stays listed until reached.
constexpr int kWalkAhead = 6;

CInstance* StartAhead(CInstance* first)
{
    CInstance* ahead = first;
    for (int i = 0; i < kWalkAhead && ahead != nullptr; ++i)
        ahead = ahead->m_pNextActive;
    return ahead;
}

// The chase above still meets one miss per link. A room's list mostly runs in the order its
// instances were made, as the root container's array does: the instance a few slots past the one
// in hand there is asked for too, so misses overlap however the list is linked (a guess only: when
// the orders differ it fetches a line for nothing).
// A walk that takes instances out also asks for the id-map and layer-lookup entries of the
// instance half as far ahead, whose own line was asked for by then.
constexpr int32_t kRootAhead = 32;

template <typename Map> void PrefetchEntry(const Map& map, int32_t key)
{
    if (map.m_elements != nullptr) __builtin_prefetch(&map.m_elements[Map::StoredHash(key) & map.m_mask]);
}

// `leaving`: the walk takes instances out of the room, looking up their ids and layer elements.
CInstance* StepAhead(CInstance* ahead, const CInstance* inHand, const CRoom* leaving = nullptr)
{
    const GCObjectContainer* root = g_pRootContainer;
    const int32_t slot = inHand->m_rootSlot + kRootAhead;
    if (root != nullptr && inHand->m_rootSlot >= 0 && slot < root->m_instanceCount)
    {
        if (const CInstance* guess = root->m_instances[slot])
        {
            __builtin_prefetch(guess);
            __builtin_prefetch(&guess->m_instFlags);
            __builtin_prefetch(&guess->m_pNextActive);
        }
        if (leaving != nullptr)
            if (const CInstance* nearer = root->m_instances[slot - kRootAhead / 2])
            {
                Instance_PrefetchId(nearer->m_id);
                if ((nearer->m_instFlags & IF_HASLAYER) != 0) PrefetchEntry(leaving->m_instanceElementLookup, nearer->m_id);
            }
    }
    if (ahead == nullptr) return nullptr;
    __builtin_prefetch(&ahead->m_instFlags);
    __builtin_prefetch(&ahead->m_pNextActive);
    return ahead->m_pNextActive;
}
} // namespace

namespace
{
// Releases every instance of one of the room's lists and empties it.
void ReleaseInstanceList(CRoom* room, CInstance** first, CInstance** last, int32_t* count)
{
    CInstance* next = nullptr;
    CInstance* ahead = StartAhead(*first);
    for (CInstance* inst = *first; inst != nullptr; inst = next)
    {
        next = inst->m_pNextActive;
        ahead = StepAhead(ahead, inst, room);
        inst->m_pNextActive = nullptr;
        inst->i_activeprev = nullptr;
        ReleaseInstance(room, inst);
    }
    *first = *last = nullptr;
    *count = 0;
}
} // namespace

void CRoom::DestroyActiveInstances()
{
    ReleaseInstanceList(this, &m_pFirstActive, &m_pLastActive, &m_activeCount);
}

void CRoom::DestroyDeactivatedInstances()
{
    ReleaseInstanceList(this, &m_pFirstDeactive, &m_pLastDeactive, &m_deactiveCount);
}

void CRoom::InsertByDepth(CInstance* instance)
{
    const float depth = instance->i_depth;
    CInstance* after = m_pLastActive;
    while (after != nullptr && after->i_sorteddepth > depth)
        after = after->i_activeprev;
    if (after == nullptr)
    {
        instance->i_activeprev = nullptr;
        instance->m_pNextActive = m_pFirstActive;
        if (m_pFirstActive != nullptr) m_pFirstActive->i_activeprev = instance;
        m_pFirstActive = instance;
        if (m_pLastActive == nullptr) m_pLastActive = instance;
    }
    else
    {
        instance->i_activeprev = after;
        instance->m_pNextActive = after->m_pNextActive;
        if (after->m_pNextActive != nullptr)
            after->m_pNextActive->i_activeprev = instance;
        else
            m_pLastActive = instance;
        after->m_pNextActive = instance;
    }
    instance->i_sorteddepth = depth;
    ++m_activeCount;
}

void CRoom::UnlinkActive(CInstance* instance)
{
    if (instance->i_activeprev != nullptr)
        instance->i_activeprev->m_pNextActive = instance->m_pNextActive;
    else if (m_pFirstActive == instance)
        m_pFirstActive = instance->m_pNextActive;
    else
        return; // not in this list
    if (instance->m_pNextActive != nullptr)
        instance->m_pNextActive->i_activeprev = instance->i_activeprev;
    else
        m_pLastActive = instance->i_activeprev;
    instance->m_pNextActive = nullptr;
    instance->i_activeprev = nullptr;
    --m_activeCount;
}

void CRoom::AppendDeactive(CInstance* instance)
{
    instance->m_pNextActive = nullptr;
    instance->i_activeprev = m_pLastDeactive;
    if (m_pLastDeactive != nullptr)
        m_pLastDeactive->m_pNextActive = instance;
    else
        m_pFirstDeactive = instance;
    m_pLastDeactive = instance;
    ++m_deactiveCount;
}

void CRoom::UnlinkDeactive(CInstance* instance)
{
    if (instance->i_activeprev != nullptr)
        instance->i_activeprev->m_pNextActive = instance->m_pNextActive;
    else if (m_pFirstDeactive == instance)
        m_pFirstDeactive = instance->m_pNextActive;
    else
        return;
    if (instance->m_pNextActive != nullptr)
        instance->m_pNextActive->i_activeprev = instance->i_activeprev;
    else
        m_pLastDeactive = instance->i_activeprev;
    instance->m_pNextActive = nullptr;
    instance->i_activeprev = nullptr;
    --m_deactiveCount;
}

void CRoom::SetCaption(const char* text)
{
    char* copy = CopyText(text);
    FreeText(&m_pCaption);
    m_pCaption = copy;
}

namespace
{
std::vector<void*> s_retiredDefinitions;

// Room coordinates are whole pixels: truncated, saturated, NaN as 0.
int32_t DefCoordinate(float v)
{
    if (!(v == v)) return 0;
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}
} // namespace

void Room_FreeRetiredDefinitions()
{
    for (void* block : s_retiredDefinitions)
        MEM_FREE(block);
    s_retiredDefinitions.clear();
    s_retiredDefinitions.shrink_to_fit();
}

int32_t CRoom::AddInstanceDef(int32_t objectIndex, float x, float y)
{
    // Other rooms copied from this definition may share its array and read their part of it
    // later: a full array is replaced, never freed while the rooms live, and grows by doubling so
    // that the replaced ones add up to less than the last.
    if (!m_ownsDefinitions || m_instanceDefCount >= m_instanceDefCapacity)
    {
        const int32_t capacity = m_instanceDefCount < 8 ? 16 : m_instanceDefCount * 2;
        RoomInstanceDef* defs =
            static_cast<RoomInstanceDef*>(MEM_ALLOC(sizeof(RoomInstanceDef) * uint64_t(capacity)));
        if (m_instanceDefCount > 0 && m_pInstanceDefs != nullptr)
            memcpy(defs, m_pInstanceDefs, sizeof(RoomInstanceDef) * uint64_t(m_instanceDefCount));
        if (m_ownsDefinitions && m_pInstanceDefs != nullptr) s_retiredDefinitions.push_back(m_pInstanceDefs);
        if (!m_ownsDefinitions)
        {
            m_pTileDefs = CopyArray(m_pTileDefs, m_tileDefCount);
            if (m_pTileDefs == nullptr) m_tileDefCount = 0;
        }
        m_pInstanceDefs = defs;
        m_instanceDefCapacity = capacity;
        m_ownsDefinitions = true;
    }
    m_hasRecord = true;

    RoomInstanceDef& def = m_pInstanceDefs[m_instanceDefCount++];
    def = RoomInstanceDef{};
    def.x = DefCoordinate(x);
    def.y = DefCoordinate(y);
    def.objectIndex = objectIndex;
    def.id = ++g_RoomLastInstanceId;
    def.creationCode = -1;
    def.xscale = 1.0f;
    def.yscale = 1.0f;
    def.imageSpeed = 1.0f;
    def.imageIndex = 0;
    def.colour = 0xFFFFFFFFu;
    def.angle = 0.0f;
    def.preCreateCode = -1;
    return def.id;
}

CInstance* CRoom::CreateInstance(int32_t objectIndex, float x, float y)
{
    ++g_RoomLastInstanceId;
    CInstance* instance = new CInstance(g_RoomLastInstanceId, objectIndex, true, x, y);
    const std::exception_ptr bodyError = CreateBodyCaught(instance, this);
    AddToRootContainer(instance);
    InsertByDepth(instance);
    Instance_AddId(instance);
    Layer_PlaceInstance(this, instance);
    InheritQueriedFlag(instance);
    Collision_AddInstance(instance);
    // The instance is whole before a shape error reaches the script.
    if (bodyError) std::rethrow_exception(bodyError);
    return instance;
}

CInstance* CRoom::CreateInstanceAtDepth(float depth, int32_t objectIndex, float x, float y)
{
    ++g_RoomLastInstanceId;
    CInstance* instance = new CInstance(g_RoomLastInstanceId, objectIndex, true, x, y);
    instance->i_depth = depth;
    const std::exception_ptr bodyError = CreateBodyCaught(instance, this);
    AddToRootContainer(instance);
    InsertByDepth(instance);
    Instance_AddId(instance);
    Layer_PlaceInstance(this, instance);
    InheritQueriedFlag(instance);
    Collision_AddInstance(instance);
    if (bodyError) std::rethrow_exception(bodyError);
    return instance;
}

void CRoom::AddInstance(CInstance* instance)
{
    AddToRootContainer(instance);
    InsertByDepth(instance);
    Instance_AddId(instance);
    Layer_PlaceInstance(this, instance);
    InheritQueriedFlag(instance);
    Collision_AddInstance(instance);
}

void CRoom::RemoveInstance(CInstance* instance, bool release)
{
    Layer_RemoveInstance(this, instance);
    Instance_RemoveIdOf(instance);
    instance->ReleaseLinks();
    // The list flag says where the instance sits; the deactivated flag alone can be set on an
    // instance that has not moved to the deactivated list yet.
    if ((instance->m_instFlags & IF_INDEACTIVELIST) != 0)
        UnlinkDeactive(instance);
    else
        UnlinkActive(instance);
    if (release) RemoveFromRootContainer(instance);
}

void CRoom::RemoveDeactivatedInstance(CInstance* instance)
{
    // The list flag says which list holds it, and its links whether it is still there: no walk
    // of either list.
    const bool deactive = (instance->m_instFlags & IF_INDEACTIVELIST) != 0;
    const bool listed = instance->i_activeprev != nullptr || (deactive ? m_pFirstDeactive : m_pFirstActive) == instance;
    if (!listed) return;
    if (deactive)
        UnlinkDeactive(instance);
    else
        UnlinkActive(instance);
    RemoveFromRootContainer(instance);
}

void CRoom::CleanUpPersistent()
{
    CInstance* next = nullptr;
    for (CInstance* inst = m_pFirstActive; inst != nullptr; inst = next)
    {
        next = inst->m_pNextActive;
        if ((inst->m_instFlags & IF_PERSISTENT) != 0) PerformEventFilteredCatch(inst, inst, EVENT_CLEANUP, 0);
    }
}

void CRoom::CopyFrom(const CRoom* source, bool resetFirst, bool createInstances)
{
    if (resetFirst) Reset();
    if (source == nullptr) return;
    FreeText(&m_pCaption);
    m_pCaption = CopyText(source->m_pCaption);
    FreeText(&m_pCreationCodeText);
    m_pCreationCodeText = CopyText(source->m_pCreationCodeText);
    m_width = source->m_width;
    m_height = source->m_height;
    m_speed = source->m_speed;
    m_persistent = source->m_persistent;
    m_colour = source->m_colour;
    m_showColour = source->m_showColour;
    m_physicsEnabled = source->m_physicsEnabled;
    m_gravityX = source->m_gravityX;
    m_gravityY = source->m_gravityY;
    m_pixelsToMetres = source->m_pixelsToMetres;
    m_pCreationCode = source->m_pCreationCode;
    m_ownsCreationCode = false;
    for (int i = 0; i < 8; ++i)
    {
        *m_backgrounds[i] = *source->m_backgrounds[i];
        *m_views[i] = *source->m_views[i];
    }
    m_enableViews = source->m_enableViews;
    m_clearWithWindowColour = source->m_clearWithWindowColour;
    m_clearDisplay = source->m_clearDisplay;
    // Each view of the live room gets its own copy of the definition's camera.
    if (g_IsDataVersion2)
        for (int i = 0; i < 8; ++i)
        {
            const CCamera* camera = g_CameraManager.CloneCamera(source->m_views[i]->cameraId);
            m_views[i]->cameraId = camera != nullptr ? camera->GetID() : -1;
        }
    if (source->m_pPhysicsWorld != nullptr)
    {
        delete m_pPhysicsWorld;
        m_pPhysicsWorld = CPhysicsWorld::CopyFrom(source->m_pPhysicsWorld);
    }
    Room_CopyLayers(this, source);

    m_hasRecord = source->m_hasRecord;
    if (m_madeAtRunTime)
    {
        m_pInstanceDefs = CopyArray(source->m_pInstanceDefs, source->m_instanceDefCount);
        m_instanceDefCount = m_pInstanceDefs != nullptr ? source->m_instanceDefCount : 0;
        m_instanceDefCapacity = 0;
        m_pTileDefs = CopyArray(source->m_pTileDefs, source->m_tileDefCount);
        m_tileDefCount = m_pTileDefs != nullptr ? source->m_tileDefCount : 0;
        m_tileCount = m_tileDefCount;
        m_ownsDefinitions = true;
        m_hasRecord = true;
    }
    else
    {
        m_pInstanceDefs = source->m_pInstanceDefs;
        m_instanceDefCount = source->m_instanceDefCount;
        m_instanceDefCapacity = 0;
        m_pTileDefs = source->m_pTileDefs;
        m_tileDefCount = source->m_tileDefCount;
        m_ownsDefinitions = false;
    }

    if (createInstances && source->m_hasRecord)
    {
        if (m_pCreated != nullptr) MEM_FREE(m_pCreated);
        m_pCreated = source->m_instanceDefCount > 0
                         ? static_cast<Created*>(MEM_ALLOC(sizeof(Created) * uint64_t(source->m_instanceDefCount)))
                         : nullptr;
        m_createdCount = 0;
        for (int32_t i = 0; i < source->m_instanceDefCount; ++i)
        {
            const RoomInstanceDef& def = source->m_pInstanceDefs[i];
            if (def.objectIndex < 0 || Run_IsCarriedId(def.id)) continue;
            CInstance* instance = new CInstance(def.id, def.objectIndex, true, float(def.x), float(def.y));
            CCode* creation = CodeList_Get(def.creationCode);
            CCode* preCreate = CodeList_Get(def.preCreateCode);
            instance->SetImageXScale(def.xscale);
            instance->SetImageYScale(def.yscale);
            instance->i_imagespeed = def.imageSpeed;
            instance->SetImageIndex(float(def.imageIndex));
            instance->i_imageblend = def.colour & 0xFFFFFF;
            instance->i_imagealpha = float(def.colour >> 24) / 255.0f;
            instance->SetImageAngle(def.angle);
            SetSimpleDrawFlag(instance);
            g_CurrentEventObject = def.objectIndex;
            const std::exception_ptr bodyError = CreateBodyCaught(instance, this);
            // The layer whose instance list names the instance takes it.
            instance->i_layerid = Layer_GetInstanceLayerId(this, def.id);
            Layer_PlaceInstance(this, instance);
            AddToRootContainer(instance);
            InsertByDepth(instance);
            Instance_AddId(instance);
            Collision_AddInstance(instance);
            m_pCreated[m_createdCount++] = Created{def.id, creation, preCreate};
            // A room start has no script to hand a shape error to: it is reported as uncaught,
            // the instance left without a body.
            if (bodyError) ReportBodyError(bodyError);
        }
        if (source->m_pTileDefs != nullptr && source->m_tileDefCount > 0)
        {
            if (m_pTiles != nullptr) MEM_FREE(m_pTiles);
            m_pTiles = static_cast<RoomTile*>(MEM_ALLOC(sizeof(RoomTile) * uint64_t(source->m_tileDefCount)));
            m_tileCount = m_tileCapacity = source->m_tileDefCount;
            for (int32_t i = 0; i < source->m_tileDefCount; ++i)
            {
                const RoomTileDef& d = source->m_pTileDefs[i];
                m_pTiles[i] = RoomTile{float(d.x),     float(d.y),  d.background, d.left,    d.top,
                                       d.width,        d.height,    float(d.depth), d.id,    d.xscale,
                                       d.yscale,       int32_t(d.colour & 0xFFFFFF), float(d.colour >> 24) / 255.0f,
                                       true};
            }
        }
    }

    for (const CInstance* src = source->m_pFirstActive; src != nullptr; src = src->m_pNextActive)
    {
        CInstance* copy = new CInstance(0, g_ObjectInternalIndex, false, 0.0f, 0.0f);
        copy->CopyFrom(const_cast<CInstance*>(src), true);
        AddToRootContainer(copy);
        InsertByDepth(copy);
        Instance_AddId(copy);
    }
    for (const CInstance* src = source->m_pFirstDeactive; src != nullptr; src = src->m_pNextActive)
    {
        CInstance* copy = new CInstance(0, g_ObjectInternalIndex, false, 0.0f, 0.0f);
        copy->CopyFrom(const_cast<CInstance*>(src), false);
        AddToRootContainer(copy);
        copy->m_instFlags |= IF_INDEACTIVELIST;
        AppendDeactive(copy);
        Instance_AddId(copy);
    }
}

void CRoom::RemoveDeadInstances()
{
    const int32_t marked = g_InstancesMarkedThisFrame;
    // Many deaths are cheaper to drop with the whole tree than one by one, but a tree that holds
    // nothing and has nothing queued would be rebuilt as empty: the walk over every survivor that
    // the rebuild makes is skipped then.
    const bool rebuild = marked > 250 && !Collision_TreeIsIdle();
    if (rebuild) Collision_DiscardTree();
    int32_t left = marked;
    if (left >= 1)
    {
        CInstance* next = nullptr;
        CInstance* ahead = StartAhead(m_pFirstActive);
        for (CInstance* inst = m_pFirstActive; inst != nullptr && left > 0; inst = next)
        {
            next = inst->m_pNextActive;
            ahead = StepAhead(ahead, inst, this);
            if ((inst->m_instFlags & IF_MARKED) == 0) continue;
            RemoveInstance(inst, true);
            --left;
        }
        for (CInstance* inst = m_pFirstDeactive; inst != nullptr && left > 0; inst = next)
        {
            next = inst->m_pNextActive;
            if ((inst->m_instFlags & IF_MARKED) == 0) continue;
            RemoveInstance(inst, true);
            --left;
        }
    }
    if (rebuild) Collision_RebuildTree(false);
    g_InstancesMarkedThisFrame = 0;
    // No walk of the object lists is under way at the draw stage.
    Object_CompactInstanceLists();
}


void CRoom::ApplyActivation(void (*stays)(CRoom*, CInstance*))
{
    CInstance* next = nullptr;
    CInstance* ahead = StartAhead(m_pFirstDeactive);
    for (CInstance* inst = m_pFirstDeactive; inst != nullptr; inst = next)
    {
        next = inst->m_pNextActive;
        ahead = StepAhead(ahead, inst);
        if ((inst->m_instFlags & IF_DEACTIVATED) != 0) continue;
        UnlinkDeactive(inst);
        InsertByDepth(inst);
        inst->m_instFlags &= ~IF_INDEACTIVELIST;
        inst->JoinObjectLists();
    }
    ahead = StartAhead(m_pFirstActive);
    for (CInstance* inst = m_pFirstActive; inst != nullptr; inst = next)
    {
        next = inst->m_pNextActive;
        ahead = StepAhead(ahead, inst);
        if ((inst->m_instFlags & IF_DEACTIVATED) == 0)
        {
            if (stays != nullptr) stays(this, inst);
            continue;
        }
        UnlinkActive(inst);
        AppendDeactive(inst);
        inst->LeaveObjectLists();
        inst->m_instFlags |= IF_INDEACTIVELIST;
    }
}

void CRoom::Clear()
{
    CRoom* previous = g_CurrentRoom;
    g_CurrentRoom = this;
    // No walk when no object has a clean-up event: it would run nothing.
    if (g_IsDataVersion2 && Object_AnyHasEvent(EVENT_CLEANUP, 0))
    {
        CInstance* next = nullptr;
        for (CInstance* inst = m_pFirstActive; inst != nullptr; inst = next)
        {
            next = inst->m_pNextActive;
            if ((inst->m_instFlags & (IF_MARKED | IF_DEACTIVATED | IF_PERSISTENT)) == 0)
                PerformEventFilteredCatch(inst, inst, EVENT_CLEANUP, 0);
        }
    }
    // Carried instances live on in the next room, whatever the data version: one walk of the
    // active list against the sorted carried set.
    if (Run_CarriedCount() > 0)
    {
        std::vector<CInstance*> carried;
        carried.reserve(size_t(Run_CarriedCount()));
        for (int32_t i = 0; i < Run_CarriedCount(); ++i)
            carried.push_back(Run_CarriedInstance(i));
        std::sort(carried.begin(), carried.end());
        CInstance* next = nullptr;
        for (CInstance* inst = m_pFirstActive; inst != nullptr; inst = next)
        {
            next = inst->m_pNextActive;
            if (std::binary_search(carried.begin(), carried.end(), inst)) DetachInstance(inst);
        }
    }
    if (m_madeAtRunTime && m_ownsDefinitions)
    {
        if (m_pInstanceDefs != nullptr) MEM_FREE(m_pInstanceDefs);
        if (m_pTileDefs != nullptr) MEM_FREE(m_pTileDefs);
        m_pInstanceDefs = nullptr;
        m_pTileDefs = nullptr;
        m_ownsDefinitions = false;
        m_hasRecord = false;
    }
    FreeText(&m_pCaption);
    FreeText(&m_pCreationCodeText);
    FreeText(&m_pName);
    Reset();
    FreeSlots();
    delete m_pPhysicsWorld;
    m_pPhysicsWorld = nullptr;
    g_CurrentRoom = previous == this ? nullptr : previous;
}
