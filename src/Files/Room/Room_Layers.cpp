// The layer model: layers and elements from their pools, the room's depth-ordered layer list and
// its maps, and the instances kept on layers.
#include "Files/Room/Room_Layers.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "Files/Background/Background_Class.h"
#include "Files/Base/Common.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Game.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Numbers.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"

// Keeps a room's contents as a doubly linked list of layers in ascending depth, where a layer
// holds a doubly linked list of elements of mixed kinds. A record is taken from its kind's pool,
// given an id, linked, entered in the room's lookups and then started, which builds its running
// state; removal ends it, unlinks it and returns it to the pool. An instance and its element are
// tied by m_instance, i_layerid and IF_HASLAYER, which have to change together. Managed layers are
// made on demand for a depth and can vanish once emptied. Room_AnimateLayers advances scrolling
// and images.
uint32_t g_TileMask = 0x7FFFFFFFu;
// Deleted by FreeLayerSelfInstance only while the garbage collector is off; with it on, just this
// pointer is dropped.
CInstance* g_LayerSelfInstance = nullptr;
// Index of the room that layer calls should act on; -1 means no override, and Layer_GetTargetRoom
// then gives the current room.
int32_t g_LayerTargetRoom = -1;

// Tells memory inside the loaded game data from heap memory. Names, tile cells and tile lists may
// point into that data, so they are tested with this before MEM_FREE.
bool GameData_Contains(const void* pointer);

namespace
{
// Shared by elements of all kinds, in Layer_AddElement and Layer_AddInstance, so ids handed out
// here do not collide between kinds. The first id is 0.
int32_t s_elementIdCounter = 0;
// The last layer id handed out, or 0 after Layer_SetIdBase. NextLayerId continues from the larger
// of this and the floor.
int32_t s_layerIdCounter = 0;
int32_t s_layerIdFloor = 0;
// Makes Layer_InitPools fill the pools once; Layer_FreePools clears it so that a later init fills
// them again.
bool s_poolsFilled = false;

// Assigning a fresh T wipes ids, links and pointers of the previous use without freeing what they
// pointed to, so Layer_FreeElement has to release owned memory beforehand.
template <typename T, int32_t Kind> void ElementDefaults(T* record)
{
    *record = T();
    // Has to follow the assignment, which overwrites m_kind. Casts and pool choices throughout go
    // by this field, so a wrong kind would send a record to a pool of another type.
    record->m_kind = Kind;
}
// Layers use Reset in place of a plain assignment because their starting state has values such as
// script slots holding -1.
void LayerDefaults(CLayer* layer)
{
    layer->Reset();
}
void BlockDefaults(CLayerTileBlock* block)
{
    *block = CLayerTileBlock();
}

// Type and kind are bound together at compile time, so a pool's defaults function stamps the one
// kind that matches its record type.
template <typename T, int32_t Kind> LayerPool<T> MakeElementPool(int32_t refill)
{
    LayerPool<T> pool(refill);
    pool.Defaults = &ElementDefaults<T, Kind>;
    return pool;
}

// The pool is a function-local static, built on the first call, so it does not depend on the
// initialisation order of globals in other source files. The reference must be kept as one: a copy
// would be a separate pool.
LayerPool<CLayer>& LayersPool()
{
    static LayerPool<CLayer> pool = [] {
        LayerPool<CLayer> p(32);
        p.Defaults = &LayerDefaults;
        return p;
    }();
    return pool;
}
LayerPool<CLayerTileBlock>& BlockPool()
{
    static LayerPool<CLayerTileBlock> pool = [] {
        LayerPool<CLayerTileBlock> p(32);
        p.Defaults = &BlockDefaults;
        return p;
    }();
    return pool;
}
// Generates one accessor per element kind, each with its own static pool, in the same manner as
// LayersPool and BlockPool.
#define ELEMENT_POOL(Name, Type, Kind, Refill)                                                                        \
    LayerPool<Type>& Name()                                                                                           \
    {                                                                                                                 \
        static LayerPool<Type> pool = MakeElementPool<Type, Kind>(Refill);                                            \
        return pool;                                                                                                  \
    }
// The last argument is the refill size. It is 32 for five of the kinds, 64 for sprites, 256 for
// instances and 1024 for tiles.
ELEMENT_POOL(BackgroundPool, CLayerBackgroundElement, eLE_Background, 32)
ELEMENT_POOL(InstancePool, CLayerInstanceElement, eLE_Instance, 256)
ELEMENT_POOL(OldTilemapPool, CLayerOldTilemapElement, eLE_OldTilemap, 32)
ELEMENT_POOL(SpritePool, CLayerSpriteElement, eLE_Sprite, 64)
ELEMENT_POOL(TilemapPool, CLayerTilemapElement, eLE_Tilemap, 32)
ELEMENT_POOL(ParticlePool, CLayerParticleElement, eLE_ParticleSystem, 32)
ELEMENT_POOL(TilePool, CLayerTileElement, eLE_Tile, 1024)
ELEMENT_POOL(SequencePool, CLayerSequenceElement, eLE_Sequence, 32)
#undef ELEMENT_POOL

bool Deactivated(const CLayerElement* element)
{
    // The kind test comes first because the cast below is valid for instance elements alone. An
    // instance element that has no instance yet counts as active.
    if (element->m_kind != eLE_Instance) return false;
    const CInstance* instance = static_cast<const CLayerInstanceElement*>(element)->m_instance;
    return instance != nullptr && (instance->m_instFlags & IF_DEACTIVATED) != 0;
}

// The element must be on this very layer: a null m_prev or m_next is read as being first or last,
// so unlinking an element that is on no list would empty the layer's ends. The element count,
// m_layer and the room's lookups are left to the caller.
void UnlinkElement(CLayer* layer, CLayerElement* element)
{
    if (element->m_prev != nullptr)
        element->m_prev->m_next = element->m_next;
    else
        layer->m_first = element->m_next;
    if (element->m_next != nullptr)
        element->m_next->m_prev = element->m_prev;
    else
        layer->m_last = element->m_prev;
    element->m_next = element->m_prev = nullptr;
}

// The element must already be off any list. Like the other element link helpers it leaves
// m_elementCount and m_layer alone, so that reordering within a layer needs no count correction.
void LinkFront(CLayer* layer, CLayerElement* element)
{
    element->m_prev = nullptr;
    element->m_next = layer->m_first;
    if (layer->m_first != nullptr)
        layer->m_first->m_prev = element;
    else
        layer->m_last = element;
    layer->m_first = element;
}

// Mirror of LinkFront: on an empty layer the element becomes both first and last.
void LinkBack(CLayer* layer, CLayerElement* element)
{
    element->m_next = nullptr;
    element->m_prev = layer->m_last;
    if (layer->m_last != nullptr)
        layer->m_last->m_next = element;
    else
        layer->m_first = element;
    layer->m_last = element;
}

// The element takes over after->m_next before that link is overwritten; in the other order the
// rest of the list would be lost. `after` must be on this layer, since being last there moves
// m_last.
void LinkAfter(CLayer* layer, CLayerElement* after, CLayerElement* element)
{
    element->m_prev = after;
    element->m_next = after->m_next;
    if (after->m_next != nullptr)
        after->m_next->m_prev = element;
    else
        layer->m_last = element;
    after->m_next = element;
}

// Unlike the element helpers this keeps the count itself. The layer's entry in m_layerLookup
// stays, which suits a move; a removal for good goes on to ReturnLayer.
void UnlinkLayer(CRoom* room, CLayer* layer)
{
    if (layer->m_prev != nullptr)
        layer->m_prev->m_next = layer->m_next;
    else
        room->m_pFirstLayer = layer->m_next;
    if (layer->m_next != nullptr)
        layer->m_next->m_prev = layer->m_prev;
    else
        room->m_pLastLayer = layer->m_prev;
    layer->m_next = layer->m_prev = nullptr;
    --room->m_layerCount;
}

// Links the layer before `before` (at the end when null).
void LinkLayerBefore(CRoom* room, CLayer* before, CLayer* layer)
{
    // A null `before` also covers the empty room, where the layer becomes both first and last.
    if (before == nullptr)
    {
        layer->m_next = nullptr;
        layer->m_prev = room->m_pLastLayer;
        if (room->m_pLastLayer != nullptr)
            room->m_pLastLayer->m_next = layer;
        else
            room->m_pFirstLayer = layer;
        room->m_pLastLayer = layer;
    }
    else
    {
        layer->m_next = before;
        layer->m_prev = before->m_prev;
        if (before->m_prev != nullptr)
            before->m_prev->m_next = layer;
        else
            room->m_pFirstLayer = layer;
        before->m_prev = layer;
    }
    // Balances the decrement in UnlinkLayer, so an unlink followed by a link leaves the layer
    // count unchanged.
    ++room->m_layerCount;
}

// Gives the bare record back and frees nothing it owns, which is Layer_FreeElement's part. A kind
// outside the list is put in no pool.
void ReturnElement(CLayerElement* element)
{
    switch (element->m_kind)
    {
    case eLE_Background: BackgroundPool().Put(static_cast<CLayerBackgroundElement*>(element)); break;
    case eLE_Instance: InstancePool().Put(static_cast<CLayerInstanceElement*>(element)); break;
    case eLE_OldTilemap: OldTilemapPool().Put(static_cast<CLayerOldTilemapElement*>(element)); break;
    case eLE_Sprite: SpritePool().Put(static_cast<CLayerSpriteElement*>(element)); break;
    case eLE_Tilemap: TilemapPool().Put(static_cast<CLayerTilemapElement*>(element)); break;
    case eLE_ParticleSystem: ParticlePool().Put(static_cast<CLayerParticleElement*>(element)); break;
    case eLE_Tile: TilePool().Put(static_cast<CLayerTileElement*>(element)); break;
    case eLE_Sequence: SequencePool().Put(static_cast<CLayerSequenceElement*>(element)); break;
    default: break;
    }
}

// Needed whenever an element goes back to its pool: Layer_FindElement reads m_id through the
// cached pointer, and that record may by then be serving as a different element.
void ForgetCached(CRoom* room, const CLayerElement* element)
{
    if (room->m_pCachedElement == element) room->m_pCachedElement = nullptr;
}

// Expects the layer to be unlinked from the room already. The lookup entry is removed first, while
// m_id still holds the layer's id.
void ReturnLayer(CRoom* room, CLayer* layer)
{
    room->m_layerLookup.Remove(layer->m_id);
    layer->Free();
    LayersPool().Put(layer);
}

// Under garbage collection the instance belongs to the collector, so deleting it here as well
// would free it twice. Calling this again is harmless because the pointer is cleared.
void FreeLayerSelfInstance()
{
    if (g_LayerSelfInstance == nullptr) return;
    if (!g_GCObjectCollection) delete g_LayerSelfInstance;
    g_LayerSelfInstance = nullptr;
}
} // namespace

// ---- CRoom's element lists ----

namespace
{
// Doubles the array when it is full: the capacity goes 0, 1, 2, 4, 8, so a fifth id brings it from
// 4 to 8. The three pointers are the room's own fields and are updated in place.
void AppendId(int32_t** ids, int32_t* count, int32_t* capacity, int32_t id)
{
    if (*count == *capacity)
    {
        const int32_t grown = *capacity == 0 ? 1 : *capacity * 2;
        *ids = static_cast<int32_t*>(MEM_REALLOC(*ids, sizeof(int32_t) * uint64_t(grown)));
        *capacity = grown;
    }
    (*ids)[(*count)++] = id;
}
// Fills the gap with the last id, so order is not kept: removing 4 from 4, 7, 9 leaves 9, 7. Only
// the first match goes, an unknown id changes nothing, and the capacity stays as it was.
void RemoveId(int32_t* ids, int32_t* count, int32_t id)
{
    for (int32_t i = 0; i < *count; ++i)
        if (ids[i] == id)
        {
            ids[i] = ids[--*count];
            return;
        }
}
} // namespace

// Does not look for duplicates. Layer_StartElement passes an id once per start, guarded by
// m_started, and Layer_EndElement takes it out again. The count also tells Room_FreeLayers whether
// scripts may run.
void CRoom::AddSequenceElementId(int32_t id)
{
    AppendId(&m_pSequenceElementIds, &m_sequenceElementCount, &m_sequenceElementCapacity, id);
}
void CRoom::RemoveSequenceElementId(int32_t id)
{
    RemoveId(m_pSequenceElementIds, &m_sequenceElementCount, id);
}
// A layer id is listed once however often it is added, so a single RemoveEffectLayer is enough to
// drop it.
void CRoom::AddEffectLayer(int32_t id)
{
    for (int32_t i = 0; i < m_effectLayerCount; ++i)
        if (m_pEffectLayerIds[i] == id) return;
    AppendId(&m_pEffectLayerIds, &m_effectLayerCount, &m_effectLayerCapacity, id);
}
void CRoom::RemoveEffectLayer(int32_t id)
{
    RemoveId(m_pEffectLayerIds, &m_effectLayerCount, id);
}
// Keeps the array and its capacity for later additions; Room_FreeLayers is where the memory is
// given back.
void CRoom::ClearEffectLayers()
{
    m_effectLayerCount = 0;
}

// ---- Proxy ----

Layer_GCProxy::Layer_GCProxy(CLayer* layer)
{
    // Layers live in pools and are not collected objects themselves. This object stands in for
    // one: the root container keeps it reachable, and its Mark reaches the values stored on the
    // layer.
    Init(0, VALUE_UNSET);
    m_layer = layer;
    GC_RegisterObject(this);
    m_kind = OBJECT_KIND_CONTAINER;
    AddToRootContainer(this);
}

// The identity test leaves the layer's pointer alone if it no longer refers to this proxy.
Layer_GCProxy::~Layer_GCProxy()
{
    // Freed while its layer still lives (the root container went at game end): the layer forgets it.
    if (m_layer != nullptr && m_layer->m_proxy == this) m_layer->m_proxy = nullptr;
    m_layer = nullptr;
}

bool Layer_GCProxy::Mark(uint32_t* bitmap, int32_t bitCount)
{
    // When the base class reports false there is nothing further to mark, and the layer's values
    // are skipped along with it.
    if (!ZVObjectBase::Mark(bitmap, bitCount)) return false;
    if (m_layer != nullptr)
    {
        // These are the three slots written through CLayer::StoreValue. A further RValue on the
        // layer that can hold an object has to be marked here too, or the collector could free
        // what it refers to.
        GC_MarkValue(&m_layer->m_beginScript);
        GC_MarkValue(&m_layer->m_endScript);
        GC_MarkValue(&m_layer->m_effect);
    }
    return true;
}

// Ends with the object deleting itself, so the caller must not touch it afterwards. The destructor
// then clears the layer's pointer if it still leads here.
void Layer_GCProxy::Free(bool keepSmallMap)
{
    FreeSlots(keepSmallMap, nullptr);
    delete this;
}

// Differs from Free in handing the release list on to FreeSlots.
void Layer_GCProxy::FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list)
{
    FreeSlots(keepSmallMap, list);
    delete this;
}

// Cuts the links on both sides before leaving the root container, so that the proxy no longer
// marks through a layer about to return to its pool. The proxy is not deleted here: Free or
// FreeSlotsDeferred does that.
void Layer_GCProxy_Release(Layer_GCProxy* proxy)
{
    if (proxy == nullptr) return;
    if (proxy->m_layer != nullptr && proxy->m_layer->m_proxy == proxy) proxy->m_layer->m_proxy = nullptr;
    proxy->m_layer = nullptr;
    RemoveFromRootContainer(proxy);
}

// ---- Effect records ----

void Layer_FreeEffectRecord(LayerEffectRecord* record)
{
    // Releases the record itself as well as its contents, so it must have come from MEM_ALLOC and
    // the caller's pointer is dead afterwards. Null members are skipped throughout, including
    // single texts.
    if (record == nullptr) return;
    if (record->type != nullptr) MEM_FREE(record->type);
    for (int32_t i = 0; record->params != nullptr && i < record->count; ++i)
    {
        LayerEffectParam& p = record->params[i];
        if (p.name != nullptr) MEM_FREE(p.name);
        // Kind 4 holds an array of separately allocated strings, so each string has to go before
        // the array does. The other kinds are one flat block.
        if (p.kind == 4 && p.values != nullptr)
            for (int32_t v = 0; v < p.count; ++v)
            {
                char* text = static_cast<char**>(p.values)[v];
                if (text != nullptr) MEM_FREE(text);
            }
        if (p.values != nullptr) MEM_FREE(p.values);
    }
    if (record->params != nullptr) MEM_FREE(record->params);
    MEM_FREE(record);
}

// Makes a deep copy into a record the caller supplies, so that either one can be freed alone.
// Whatever dest held before is overwritten without being freed.
void Layer_CopyEffectRecord(LayerEffectRecord* dest, const LayerEffectRecord* source)
{
    dest->type = StringDuplicate(source->type);
    dest->count = source->count;
    dest->params = source->count > 0
                       ? static_cast<LayerEffectParam*>(MEM_ALLOC(sizeof(LayerEffectParam) * uint64_t(source->count)))
                       : nullptr;
    for (int32_t i = 0; i < source->count; ++i)
    {
        const LayerEffectParam& from = source->params[i];
        LayerEffectParam& to = dest->params[i];
        to.name = StringDuplicate(from.name);
        to.kind = from.kind;
        to.count = from.count;
        // Set before the early continue and the switch, so an empty parameter or one of an
        // unlisted kind ends up with null values, which Layer_FreeEffectRecord skips.
        to.values = nullptr;
        if (from.count <= 0 || from.values == nullptr) continue;
        switch (from.kind)
        {
        case 1:
        case 2:
            // Kinds 1 and 2 take four bytes a value and kind 3 takes one: three values need 12
            // bytes here and 3 bytes there.
            to.values = MEM_ALLOC(4 * uint64_t(from.count));
            memcpy(to.values, from.values, 4 * size_t(from.count));
            break;
        case 3:
            to.values = MEM_ALLOC(uint64_t(from.count));
            memcpy(to.values, from.values, size_t(from.count));
            break;
        case 4:
        {
            // The texts are duplicated one by one. Copying the pointers alone would make both
            // records free the same strings.
            char** texts = static_cast<char**>(MEM_ALLOC(sizeof(char*) * uint64_t(from.count)));
            for (int32_t v = 0; v < from.count; ++v)
                texts[v] = StringDuplicate(static_cast<char* const*>(from.values)[v]);
            to.values = texts;
            break;
        }
        default:
            break;
        }
    }
    dest->singleLayer = source->singleLayer;
}

// ---- CLayer ----

void CLayer::Reset()
{
    // Reset only overwrites and frees nothing, so a layer that has been in use must pass through
    // Free first. An id of -1 marks a layer that has not been numbered yet.
    m_id = -1;
    m_depth = 0;
    m_x = m_y = 0.0f;
    m_hspeed = m_vspeed = 0.0f;
    m_visible = true;
    m_destroying = false;
    m_managed = false;
    m_name = nullptr;
    // A script slot without a script holds the real number -1, not undefined. The same value is
    // then copied to the end script.
    SetUndefined(&m_beginScript);
    m_beginScript.kind = VALUE_REAL;
    m_beginScript.val = -1.0;
    m_endScript = m_beginScript;
    m_effectDrawn = true;
    m_effectRequested = true;
    SetUndefined(&m_effect);
    m_effectRecord = nullptr;
    m_shader = -1;
    m_first = m_last = nullptr;
    m_elementCount = 0;
    m_elementOwnership = 1;
    m_next = m_prev = nullptr;
    m_proxy = nullptr;
}

// Releases what the layer owns and leaves the slots empty, so a second call finds nothing to free.
// It knows no room: elements still on the list are freed without being ended and without leaving
// the room's lookups, so a layer in use must be emptied through Layer_RemoveElement or its like
// beforehand.
void CLayer::Free()
{
    // A name that points into the loaded game data is not a heap block and must not reach
    // MEM_FREE.
    if (m_name != nullptr && !GameData_Contains(m_name)) MEM_FREE(m_name);
    m_name = nullptr;
    Layer_FreeEffectRecord(m_effectRecord);
    m_effectRecord = nullptr;
    FreeValue(&m_beginScript);
    FreeValue(&m_endScript);
    FreeValue(&m_effect);
    SetUndefined(&m_beginScript);
    SetUndefined(&m_endScript);
    SetUndefined(&m_effect);
    // Comes after the values are freed and lets go of the proxy, so that the collector does not
    // mark through a record another layer may reuse.
    if (m_proxy != nullptr) Layer_GCProxy_Release(m_proxy);
    m_proxy = nullptr;
    while (m_first != nullptr)
    {
        CLayerElement* element = m_first;
        // Unlinking moves m_first on to the next element, which is what ends this loop; the record
        // is returned to its pool only after that.
        UnlinkElement(this, element);
        Layer_FreeElement(element);
    }
    m_elementCount = 0;
}

// The layer keeps its own copy, and null leaves it unnamed. The old name is released before the
// new one is copied, so the argument must not be the layer's own heap-held name.
void CLayer::SetName(const char* name)
{
    if (m_name != nullptr && !GameData_Contains(m_name)) MEM_FREE(m_name);
    m_name = name != nullptr ? StringDuplicate(name) : nullptr;
}

void CLayer::StoreValue(RValue* slot, const RValue* value)
{
    // The proxy is created on the first object value, so layers holding just numbers have none.
    // KIND_MASK strips other bits from the kind before the comparison.
    if ((value->kind & KIND_MASK) == VALUE_OBJECT && m_proxy == nullptr) m_proxy = new Layer_GCProxy(this);
    // The proxy is the holder of the value while it is assigned. Push and pop must stay paired,
    // and they are done even when the proxy is null.
    GC_PushHolder(m_proxy);
    AssignValue(slot, value);
    GC_PopHolders(1);
}

// A value that fails the check is reported and the slot keeps its former script.
void CLayer::SetBeginScript(const RValue* value)
{
    if (!CheckScriptRef(value))
    {
        ReportScriptError("%s :: invalid script reference", "layer_script_begin");
        return;
    }
    StoreValue(&m_beginScript, value);
}

void CLayer::SetEndScript(const RValue* value)
{
    if (!CheckScriptRef(value))
    {
        ReportScriptError("%s :: invalid script reference", "layer_script_end");
        return;
    }
    StoreValue(&m_endScript, value);
}

// Takes the value without a check, unlike the two script setters.
void CLayer::SetEffect(const RValue* value)
{
    StoreValue(&m_effect, value);
}

// Ignores case and returns the frontmost match. Unnamed elements are passed over, and a null name
// matches nothing.
CLayerElement* CLayer::FindElementByName(const char* name) const
{
    if (name == nullptr) return nullptr;
    for (CLayerElement* e = m_first; e != nullptr; e = e->m_next)
        if (e->m_name != nullptr && strcasecmp(e->m_name, name) == 0) return e;
    return nullptr;
}

// A linear search of this one layer. Layer_FindElement reaches an element of any layer through the
// room's lookup.
CLayerElement* CLayer::FindElementById(int32_t id) const
{
    for (CLayerElement* e = m_first; e != nullptr; e = e->m_next)
        if (e->m_id == id) return e;
    return nullptr;
}

// ---- Pools ----

void Layer_InitPools()
{
    // Later calls skip the filling and just put the tile mask back to its starting value.
    if (!s_poolsFilled)
    {
        s_poolsFilled = true;
        LayersPool().Fill(LayersPool().InitialRefill());
        BackgroundPool().Fill(BackgroundPool().InitialRefill());
        InstancePool().Fill(InstancePool().InitialRefill());
        OldTilemapPool().Fill(OldTilemapPool().InitialRefill());
        SpritePool().Fill(SpritePool().InitialRefill());
        TilemapPool().Fill(TilemapPool().InitialRefill());
        ParticlePool().Fill(ParticlePool().InitialRefill());
        TilePool().Fill(TilePool().InitialRefill());
        SequencePool().Fill(SequencePool().InitialRefill());
        BlockPool().Fill(BlockPool().InitialRefill());
        FreeLayerSelfInstance();
    }
    g_TileMask = 0x7FFFFFFFu;
}

// Elements and layers still in use should have been returned before this. Clearing the flag lets
// Layer_InitPools fill the pools afresh.
void Layer_FreePools()
{
    LayersPool().FreeAll();
    BackgroundPool().FreeAll();
    InstancePool().FreeAll();
    OldTilemapPool().FreeAll();
    SpritePool().FreeAll();
    TilemapPool().FreeAll();
    ParticlePool().FreeAll();
    TilePool().FreeAll();
    SequencePool().FreeAll();
    BlockPool().FreeAll();
    s_poolsFilled = false;
}

// Kind 0 stands for the layers and 9 for the tile blocks; the rest are element kinds. As the
// labels share one switch, no element kind may take the value 0 or 9. An unknown kind gives -1.
int32_t Layer_PoolFreeCount(int32_t kind)
{
    switch (kind)
    {
    case 0: return LayersPool().FreeCount();
    case eLE_Background: return BackgroundPool().FreeCount();
    case eLE_Instance: return InstancePool().FreeCount();
    case eLE_OldTilemap: return OldTilemapPool().FreeCount();
    case eLE_Sprite: return SpritePool().FreeCount();
    case eLE_Tilemap: return TilemapPool().FreeCount();
    case eLE_ParticleSystem: return ParticlePool().FreeCount();
    case eLE_Tile: return TilePool().FreeCount();
    case eLE_Sequence: return SequencePool().FreeCount();
    case 9: return BlockPool().FreeCount();
    default: return -1;
    }
}

// Answers for layers, instances, tiles and tile blocks; the other pools give -1 although they
// exist.
int32_t Layer_PoolRefill(int32_t kind)
{
    switch (kind)
    {
    case 0: return LayersPool().Refill();
    case eLE_Instance: return InstancePool().Refill();
    case eLE_Tile: return TilePool().Refill();
    case 9: return BlockPool().Refill();
    default: return -1;
    }
}

// The element is on no list and has no id yet. It goes on to Layer_AddElement, or back through
// Layer_FreeElement if it is not used. An unknown kind gives null.
CLayerElement* Layer_NewElement(int32_t kind)
{
    switch (kind)
    {
    case eLE_Background: return BackgroundPool().Take();
    case eLE_Instance: return InstancePool().Take();
    case eLE_OldTilemap: return OldTilemapPool().Take();
    case eLE_Sprite: return SpritePool().Take();
    case eLE_Tilemap: return TilemapPool().Take();
    case eLE_ParticleSystem: return ParticlePool().Take();
    case eLE_Tile: return TilePool().Take();
    case eLE_Sequence: return SequencePool().Take();
    default: return nullptr;
    }
}

CLayerSequenceElement* Layer_NewSequenceElement()
{
    return SequencePool().Take();
}

CLayerParticleElement* LayerElement_NewParticleSystem()
{
    return ParticlePool().Take();
}

// An element that is on no list: what it owns is freed and it goes back to its pool.
void Layer_FreeElement(CLayerElement* element)
{
    if (element == nullptr) return;
    switch (element->m_kind)
    {
    case eLE_Background:
    {
        auto* e = static_cast<CLayerBackgroundElement*>(element);
        // The background record is freed without asking GameData_Contains, so it must be a heap
        // block belonging to this element.
        if (e->m_record != nullptr) MEM_FREE(e->m_record);
        break;
    }
    case eLE_Tilemap:
    {
        auto* e = static_cast<CLayerTilemapElement*>(element);
        if (e->m_cells != nullptr && !GameData_Contains(e->m_cells)) MEM_FREE(e->m_cells);
        break;
    }
    case eLE_OldTilemap:
    {
        auto* e = static_cast<CLayerOldTilemapElement*>(element);
        if (e->m_tileList != nullptr && !GameData_Contains(e->m_tileList)) MEM_FREE(e->m_tileList);
        while (e->m_firstBlock != nullptr)
        {
            // The next pointer is read before the block goes back, because the pool may reuse the
            // block's memory from then on. An element that was ended properly has no blocks left
            // here.
            CLayerTileBlock* next = e->m_firstBlock->m_next;
            BlockPool().Put(e->m_firstBlock);
            e->m_firstBlock = next;
        }
        break;
    }
    default:
        break;
    }
    // Comes last: the pool may hand the record out again, and the cases above still read its
    // fields.
    ReturnElement(element);
}

// ---- Layers ----

CLayer* Layer_NewLayer()
{
    return LayersPool().Take();
}

// For a layer that was not put into a room: it neither unlinks the layer nor touches a lookup. A
// layer in a room goes through Layer_Destroy.
void Layer_DiscardLayer(CLayer* layer)
{
    if (layer == nullptr) return;
    layer->Free();
    LayersPool().Put(layer);
}

// Sets the floor outright, so it can also lower it, where Layer_RaiseIdFloor can only raise it.
// With a floor of 100 the next id is 101, even if 250 had been given out before.
void Layer_SetIdBase(int32_t floor)
{
    s_layerIdFloor = floor;
    s_layerIdCounter = 0; // ids made from now on start again above the floor
}

namespace
{
int32_t NextLayerId()
{
    // Taking the larger value keeps new ids clear of loaded ones: with the counter at 12 and a
    // loaded layer raising the floor to 40, the next id is 41 and then 42.
    const int32_t last = s_layerIdCounter > s_layerIdFloor ? s_layerIdCounter : s_layerIdFloor;
    // A loaded id just below the limit leaves no id above it: the limit is given again.
    const int32_t id = last < INT32_MAX ? last + 1 : INT32_MAX;
    s_layerIdCounter = id;
    return id;
}
} // namespace

// Loaded layers raise the floor to their ids (room data and saved games).
void Layer_RaiseIdFloor(int32_t id)
{
    if (id > s_layerIdFloor) s_layerIdFloor = id;
}

// The id and depth are set before the insertion because Room_InsertLayer sorts by the one and
// files the layer under the other. A null name makes an unnamed layer.
CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name)
{
    if (room == nullptr) return nullptr;
    CLayer* layer = LayersPool().Take();
    layer->m_id = NextLayerId();
    layer->m_depth = depth;
    layer->SetName(name);
    Room_InsertLayer(room, layer);
    return layer;
}

// The managed mark lets the layer be found by managed-only depth searches, merged by
// Layer_SetDepth, and destroyed once its last instance is taken off.
CLayer* Layer_CreateManaged(CRoom* room, int32_t depth)
{
    CLayer* layer = Layer_Create(room, depth, nullptr);
    if (layer != nullptr) layer->m_managed = true;
    return layer;
}

void Room_InsertLayer(CRoom* room, CLayer* layer)
{
    if (room == nullptr || layer == nullptr) return;
    // Skips past layers of equal depth, so a newcomer goes behind them: adding 100 to 0, 100, 100,
    // 300 links it just before 300. Layer_FindByDepth relies on this ascending order.
    CLayer* before = room->m_pFirstLayer;
    while (before != nullptr && before->m_depth <= layer->m_depth)
        before = before->m_next;
    LinkLayerBefore(room, before, layer);
    room->m_layerLookup.Insert(layer->m_id, layer);
}

void Layer_Destroy(CRoom* room, int32_t id)
{
    if (room == nullptr) return;
    CLayer* layer = Layer_FindById(room, id);
    if (layer == nullptr || layer->m_destroying) return;
    // Removing elements can end sequences and destroy instances, which may lead back here for the
    // same layer. The mark makes such a nested call return at the check above.
    layer->m_destroying = true;
    // The first element is read afresh each round, so the loop copes with a list that changes
    // during a removal.
    while (layer->m_first != nullptr)
        Layer_RemoveElement(room, layer, layer->m_first, true);
    UnlinkLayer(room, layer);
    ReturnLayer(room, layer);
}

CLayer* Layer_FindById(CRoom* room, int32_t id)
{
    if (room == nullptr) return nullptr;
    // The lookup stores layer pointers and FindValue gives the address of the entry, hence the
    // extra dereference.
    CLayer** found = room->m_layerLookup.FindValue(id);
    return found != nullptr ? *found : nullptr;
}

// Ignores case. When names repeat, the layer with the smallest depth wins, as the list runs in
// that order.
CLayer* Layer_FindByName(CRoom* room, const char* name)
{
    if (room == nullptr || name == nullptr) return nullptr;
    for (CLayer* layer = room->m_pFirstLayer; layer != nullptr; layer = layer->m_next)
        if (layer->m_name != nullptr && strcasecmp(layer->m_name, name) == 0) return layer;
    return nullptr;
}

CLayer* Layer_FindByDepth(CRoom* room, int32_t depth, bool managedOnly)
{
    if (room == nullptr) return nullptr;
    // The ascending order lets the search stop at the first greater depth. Among layers of equal
    // depth the frontmost one that qualifies is returned.
    for (CLayer* layer = room->m_pFirstLayer; layer != nullptr && layer->m_depth <= depth; layer = layer->m_next)
        if (layer->m_depth == depth && (!managedOnly || layer->m_managed)) return layer;
    return nullptr;
}

// Gives -1 for a missing layer, which is also a depth a layer can have, so the result alone does
// not show whether the id exists.
int32_t Layer_GetDepthById(CRoom* room, int32_t id)
{
    CLayer* layer = Layer_FindById(room, id);
    return layer != nullptr ? layer->m_depth : -1;
}

int32_t Room_GetLayerCount(CRoom* room)
{
    return room != nullptr ? room->m_layerCount : 0;
}

// Index 0 is the layer with the smallest depth. An index past the end runs off the list and gives
// null.
CLayer* Room_GetLayerByIndex(CRoom* room, int32_t index)
{
    if (room == nullptr || index < 0) return nullptr;
    CLayer* layer = room->m_pFirstLayer;
    for (int32_t i = 0; layer != nullptr && i < index; ++i)
        layer = layer->m_next;
    return layer;
}

int32_t Layer_IdOf(const CLayer* layer)
{
    return layer != nullptr ? layer->m_id : -1;
}

bool Layer_IsDepthManaged(const CLayer* layer)
{
    return layer != nullptr && layer->m_managed;
}

namespace
{
// Moves every element of `from` to the end of `into`, then the deactivated instances behind them.
void MergeLayers(CRoom* room, CLayer* from, CLayer* into)
{
    while (from->m_first != nullptr)
    {
        CLayerElement* element = from->m_first;
        UnlinkElement(from, element);
        LinkBack(into, element);
        // The room's element lookups need no update, as ids and element addresses stay the same.
        // The back pointer and the instance's layer id do, since later searches for the layer
        // start from them.
        element->m_layer = into;
        if (element->m_kind == eLE_Instance)
        {
            CInstance* instance = static_cast<CLayerInstanceElement*>(element)->m_instance;
            if (instance != nullptr) instance->i_layerid = into->m_id;
        }
    }
    // Linking and unlinking do not count, so the total is carried over in one step. It must be
    // right before the walk below, which uses it as its limit.
    into->m_elementCount += from->m_elementCount;
    from->m_elementCount = 0;
    // Walk back over the merged list once; each deactivated element found goes to the end.
    CLayerElement* element = into->m_last;
    for (int32_t i = 0, n = into->m_elementCount; i < n && element != nullptr; ++i)
    {
        // Read before the move, since LinkBack changes m_prev. The deactivated ones end up in
        // reverse order: A, d1, B, d2 becomes A, B, d2, d1.
        CLayerElement* prev = element->m_prev;
        if (Deactivated(element))
        {
            UnlinkElement(into, element);
            LinkBack(into, element);
        }
        element = prev;
    }
    // The source layer is empty by now and goes back to the pool, so the pointer passed as `from`
    // must not be used after the merge.
    UnlinkLayer(room, from);
    ReturnLayer(room, from);
}
} // namespace

// Relinks the layer so that the list stays sorted. A layer moved to a smaller depth lands in front
// of those already there, one moved to a larger depth lands behind them. When merge is set and the
// move is to a larger depth, the layer itself may be dissolved into another, so callers should
// find it again by id before further use.
void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge)
{
    if (room == nullptr || layer == nullptr || layer->m_depth == depth) return;
    const int32_t old = layer->m_depth;
    layer->m_depth = depth;
    if (depth < old)
    {
        // Walks back past layers of equal depth too: with 0, 100, 100, 300, moving the last to 100
        // stops at 0 and puts it before the first 100.
        CLayer* at = layer->m_prev;
        while (at != nullptr && at->m_depth >= depth)
            at = at->m_prev;
        // Relink right after `at` (the front when none).
        CLayer* before = at != nullptr ? at->m_next : room->m_pFirstLayer;
        // The layer is in place already. Going on would ask LinkLayerBefore to link the layer in
        // front of itself.
        if (before == layer) return;
        UnlinkLayer(room, layer);
        LinkLayerBefore(room, before, layer);
        return;
    }
    for (CLayer* at = layer->m_next; at != nullptr; at = at->m_next)
    {
        if (at->m_depth > depth)
        {
            if (layer->m_next == at) return;
            UnlinkLayer(room, layer);
            LinkLayerBefore(room, at, layer);
            return;
        }
        // Both layers must be managed for a merge; one made by name or loaded without the mark
        // keeps its identity and just shares the depth.
        if (at->m_depth == depth && merge && at->m_managed && layer->m_managed)
        {
            MergeLayers(room, layer, at);
            return;
        }
    }
    // No deeper layer was found, so the end of the list is the right place, and the layer may be
    // there already.
    if (room->m_pLastLayer == layer) return;
    UnlinkLayer(room, layer);
    LinkLayerBefore(room, nullptr, layer);
}

// An unknown id yields a null layer, which Layer_SetDepth ignores.
void Layer_SetDepthById(CRoom* room, int32_t id, int32_t depth, bool merge)
{
    Layer_SetDepth(room, Layer_FindById(room, id), depth, merge);
}

// ---- Elements ----

void Layer_InsertElement(CRoom* room, CLayer* layer, CLayerElement* element, bool atEnd)
{
    // The element must have its id and be on no list. Layer_AddElement gives a new id first, while
    // Layer_MoveElement unlinks the element and keeps the old one.
    if (room == nullptr || layer == nullptr || element == nullptr) return;
    if (atEnd)
        LinkBack(layer, element);
    else if (element->m_kind == eLE_Instance)
        LinkFront(layer, element);
    else
    {
        // Other kinds go right behind the leading run of active instances: with i1, i2,
        // background, a new sprite gives i1, i2, sprite, background. The run ends at a deactivated
        // instance or at an instance element that has no instance yet.
        CLayerElement* last = nullptr;
        for (CLayerElement* e = layer->m_first; e != nullptr && e->m_kind == eLE_Instance; e = e->m_next)
        {
            const CInstance* instance = static_cast<CLayerInstanceElement*>(e)->m_instance;
            if (instance == nullptr || (instance->m_instFlags & IF_DEACTIVATED) != 0) break;
            last = e;
        }
        if (last != nullptr)
            LinkAfter(layer, last, element);
        else
            LinkFront(layer, element);
    }
    ++layer->m_elementCount;
    element->m_layer = layer;
    room->m_elementLookup.Insert(element->m_id, element);
    // Instance elements are filed a second time under their instance's id, which is how an
    // instance's element is found from the instance side.
    if (element->m_kind == eLE_Instance)
        room->m_instanceElementLookup.Insert(static_cast<CLayerInstanceElement*>(element)->m_instanceId, element);
}

// Inserts before starting, because starting a sequence registers the element's id with the room
// and starting an instance element records its layer. Returns the new id, or -1 when an argument
// is null and the element was not taken.
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool start)
{
    if (room == nullptr || layer == nullptr || element == nullptr) return -1;
    element->m_id = s_elementIdCounter++;
    Layer_InsertElement(room, layer, element, false);
    if (start && !element->m_started) Layer_StartElement(room, layer, element);
    return element->m_id;
}

// Mode 0 accepts any layer at the depth, mode 1 wants a managed one and creates it if missing, and
// other modes want an existing managed one. On -1 the element is on no layer and still belongs to
// the caller.
int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* element, bool start, int32_t mode)
{
    if (room == nullptr || element == nullptr) return -1;
    CLayer* layer = Layer_FindByDepth(room, depth, mode != 0);
    if (layer == nullptr && mode == 1) layer = Layer_CreateManaged(room, depth);
    if (layer == nullptr) return -1;
    return Layer_AddElement(room, layer, element, start);
}

void Layer_StartElement(CRoom* room, CLayer* layer, CLayerElement* element)
{
    if (element == nullptr || element->m_started) return;
    switch (element->m_kind)
    {
    case eLE_Instance:
        Layer_StartInstanceElement(room, layer, element);
        break;
    case eLE_OldTilemap:
    {
        auto* e = static_cast<CLayerOldTilemapElement*>(element);
        // Entry 0 of the list is the tile count and the record pointers begin at entry 2. A null
        // list counts as no tiles.
        const int32_t count = e->m_tileList != nullptr ? e->m_tileList[0] : 0;
        e->m_tileCount = count;
        const LegacyTileRecord* const* records =
            e->m_tileList != nullptr ? reinterpret_cast<const LegacyTileRecord* const*>(e->m_tileList + 2) : nullptr;
        CLayerTileBlock* block = nullptr;
        for (int32_t i = 0; i < count; ++i)
        {
            // Opens a new block at every 32nd tile, so 70 tiles make three blocks holding 32, 32
            // and 6. With no tiles no block is taken.
            if (i % 32 == 0)
            {
                block = BlockPool().Take();
                block->m_prev = e->m_lastBlock;
                if (e->m_lastBlock != nullptr)
                    e->m_lastBlock->m_next = block;
                else
                    e->m_firstBlock = block;
                e->m_lastBlock = block;
                ++e->m_blockCount;
            }
            const LegacyTileRecord& r = *records[i];
            LegacyTileSlot& s = block->slots[block->count++];
            s.x = float(r.x);
            s.y = float(r.y);
            s.source = r.source;
            s.left = r.left;
            s.top = r.top;
            s.width = r.width;
            s.height = r.height;
            s.depth = float(r.depth);
            s.id = r.id;
            s.xscale = r.xscale;
            s.yscale = r.yscale;
            // The packed value holds alpha in its top byte: 0x80FF0000 splits into colour 0xFF0000
            // and alpha 128/255, about 0.5.
            s.colour = r.colour & 0xFFFFFFu;
            s.alpha = float(r.colour >> 24) / 255.0f;
            s.visible = true;
        }
        break;
    }
    case eLE_Sequence:
    {
        auto* e = static_cast<CLayerSequenceElement*>(element);
        CSequenceInstance* instance = g_SequenceManager.NewInstance();
        // Returns with m_started still false, so a later start can try again.
        if (instance == nullptr)
        {
            ReleaseLog("Couldn't create new sequence instance for layer element\n");
            return;
        }
        instance->m_sequence = e->m_sequence;
        instance->m_headPosition = e->m_headPosition;
        if (CSequence* sequence = g_SequenceManager.GetSequence(e->m_sequence))
        {
            // Tells the collector that the instance now refers to the sequence. The element's
            // speed is applied only when the sequence exists.
            ObjectWriteBarrier(instance, sequence);
            instance->m_speedScale = e->m_speed;
        }
        if (room != nullptr) room->AddSequenceElementId(e->m_id);
        e->m_instanceId = instance->m_index;
        // Set before the event runs, so that code reached from the event sees a started element
        // and neither starts it twice nor fails to end it. Nothing touches the element after the
        // event.
        element->m_started = true;
        g_SequenceManager.PerformInstanceEvent(instance, 0, 0);
        return;
    }
    default:
        break;
    }
    element->m_started = true;
}

// Undoes Layer_StartElement and leaves the element on its list, with enough kept to start it
// again: the tile list, the sequence index and the instance id all stay. An element that was not
// started is left alone.
void Layer_EndElement(CRoom* room, CLayerElement* element)
{
    if (element == nullptr || !element->m_started) return;
    switch (element->m_kind)
    {
    case eLE_Sequence:
    {
        auto* e = static_cast<CLayerSequenceElement*>(element);
        if (room != nullptr) room->RemoveSequenceElementId(element->m_id);
        CSequenceInstance* instance = g_SequenceManager.GetInstance(e->m_instanceId);
        // The event runs before the instance is destroyed, while its state is still there, and the
        // element forgets the instance id only after both.
        g_SequenceManager.PerformInstanceEvent(instance, 12, 0);
        g_SequenceManager.DestroyInstance(instance);
        e->m_instanceId = -1;
        break;
    }
    case eLE_OldTilemap:
    {
        auto* e = static_cast<CLayerOldTilemapElement*>(element);
        while (e->m_firstBlock != nullptr)
        {
            CLayerTileBlock* next = e->m_firstBlock->m_next;
            BlockPool().Put(e->m_firstBlock);
            e->m_firstBlock = next;
        }
        e->m_lastBlock = nullptr;
        e->m_blockCount = 0;
        break;
    }
    case eLE_Instance:
    {
        auto* e = static_cast<CLayerInstanceElement*>(element);
        if (e->m_instanceId >= 0)
        {
            // Looks the instance up by id instead of using m_instance, so an instance that no
            // longer exists is not written to.
            CInstance* instance = Instance_FindById(e->m_instanceId);
            if (instance != nullptr)
            {
                instance->m_instFlags &= ~IF_HASLAYER;
                instance->i_layerid = -1;
            }
        }
        e->m_instance = nullptr;
        break;
    }
    default:
        break;
    }
    element->m_started = false;
}

// Takes the element out of both lookups and the cache, ends it, unlinks it and returns it to the
// pool. With destroyInstance false the instance lives on without a layer. The layer stays even
// when emptied; Layer_DestroyElement deals with that.
void Layer_RemoveElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance)
{
    if (room == nullptr || layer == nullptr || element == nullptr) return;
    room->m_elementLookup.Remove(element->m_id);
    ForgetCached(room, element);
    int32_t destroyId = -1;
    if (element->m_kind == eLE_Instance)
    {
        auto* e = static_cast<CLayerInstanceElement*>(element);
        // Saved now because Layer_EndElement clears m_instance and the record is gone by the time
        // the instance is destroyed.
        CInstance* instance = e->m_instance;
        const int32_t instanceId = e->m_instanceId;
        Layer_EndElement(room, element);
        room->m_instanceElementLookup.Remove(instanceId);
        if (instance != nullptr)
        {
            // Repeats what ending does, for an element that was not started or an instance that
            // the search by id did not find.
            instance->m_instFlags &= ~IF_HASLAYER;
            instance->i_layerid = -1;
        }
        if (destroyInstance && instanceId != -14) destroyId = instanceId;
    }
    else
        Layer_EndElement(room, element);
    UnlinkElement(layer, element);
    --layer->m_elementCount;
    Layer_FreeElement(element);
    // Left to the very end, when the element is off every list and the instance no longer claims a
    // layer, so its destruction does not try to remove the element again.
    if (destroyId >= 0) Game_DestroyInstances(nullptr, nullptr, destroyId, true);
}

CLayerElement* Layer_FindElement(CRoom* room, int32_t id, CLayer** layerOut)
{
    if (room == nullptr) return nullptr;
    // The room remembers the last element found, which serves repeated calls for one id without a
    // lookup. The id is compared on each call, and a failed search leaves the remembered element
    // as it was.
    CLayerElement* element = room->m_pCachedElement;
    if (element == nullptr || element->m_id != id)
    {
        CLayerElement** found = room->m_elementLookup.FindValue(id);
        element = found != nullptr ? *found : nullptr;
        if (element != nullptr) room->m_pCachedElement = element;
    }
    if (layerOut != nullptr) *layerOut = element != nullptr ? element->m_layer : nullptr;
    return element;
}

// The layer goes too when the caller asks for it, the layer is managed and this was its last
// element. An id that is not found changes nothing.
void Layer_DestroyElement(CRoom* room, int32_t id, bool destroyEmptiedManaged, bool destroyInstance)
{
    CLayer* layer = nullptr;
    CLayerElement* element = Layer_FindElement(room, id, &layer);
    if (element == nullptr || layer == nullptr) return;
    Layer_RemoveElement(room, layer, element, destroyInstance);
    if (destroyEmptiedManaged && layer->m_managed && layer->m_elementCount == 0) Layer_Destroy(room, layer->m_id);
}

CLayerElement* Layer_FindElementByName(CRoom* room, const char* name, CLayer** layerOut)
{
    // Cleared at the start, so every path without a match leaves the caller with a null layer.
    if (layerOut != nullptr) *layerOut = nullptr;
    if (room == nullptr || name == nullptr) return nullptr;
    for (CLayer* layer = room->m_pFirstLayer; layer != nullptr; layer = layer->m_next)
    {
        CLayerElement* element = layer->FindElementByName(name);
        if (element != nullptr)
        {
            if (layerOut != nullptr) *layerOut = layer;
            return element;
        }
    }
    return nullptr;
}

// Keeps the element's id and started state. A managed layer emptied by the move is not destroyed
// here.
void Layer_MoveElement(CRoom* room, CLayerElement* element, CLayer* layer)
{
    if (room == nullptr || element == nullptr || layer == nullptr || element->m_layer == layer) return;
    CLayer* old = element->m_layer;
    if (old != nullptr)
    {
        UnlinkElement(old, element);
        --old->m_elementCount;
    }
    CInstance* instance = nullptr;
    if (element->m_kind == eLE_Instance)
    {
        instance = static_cast<CLayerInstanceElement*>(element)->m_instance;
        if (instance != nullptr)
        {
            // Written before the insertion and reordering below, since Layer_UnlinkInstance finds
            // the layer through i_layerid and ignores an instance without the flag.
            instance->i_layerid = layer->m_id;
            instance->m_instFlags |= IF_HASLAYER;
        }
    }
    Layer_InsertElement(room, layer, element, false);
    // The insertion put the instance at the front; this call sends it to the back if it is
    // deactivated.
    if (instance != nullptr) Layer_UnlinkInstance(room, instance);
}

// An override that names no existing room falls back to the current room, which may itself be
// null.
CRoom* Layer_GetTargetRoom()
{
    if (g_LayerTargetRoom != -1)
    {
        CRoom* room = Room_ByIndex(g_LayerTargetRoom);
        if (room != nullptr) return room;
    }
    return g_CurrentRoom;
}

// ---- Instances on layers ----

void Layer_PlaceInstance(CRoom* room, CInstance* instance)
{
    if (!g_IsDataVersion2 || room == nullptr || instance == nullptr) return;
    if ((instance->m_instFlags & IF_HASLAYER) != 0) return;
    // A layer chosen by id comes before depth. If that layer is not in this room, the instance is
    // placed by its depth instead.
    if (instance->i_layerid != -1)
    {
        CLayer* layer = Layer_FindById(room, instance->i_layerid);
        if (layer != nullptr)
        {
            Layer_AddInstance(room, layer, instance);
            return;
        }
    }
    const int32_t depth = Number_ToInt32(instance->i_depth);
    // Only managed layers are considered, so an instance placed by depth 50 does not join a named,
    // unmanaged layer at 50 but gets a managed one there.
    CLayer* layer = Layer_FindByDepth(room, depth, true);
    if (layer == nullptr) layer = Layer_CreateManaged(room, depth);
    Layer_AddInstance(room, layer, instance);
}

void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* instance)
{
    if (room == nullptr || layer == nullptr || instance == nullptr) return;
    if ((instance->m_instFlags & IF_HASLAYER) != 0) return;
    CLayerElement** found = room->m_instanceElementLookup.FindValue(instance->m_id);
    CLayerInstanceElement* element = found != nullptr ? static_cast<CLayerInstanceElement*>(*found) : nullptr;
    // An element that already has its instance means a double add, which is refused. One without
    // an instance was filed earlier and is waiting for it, and is filled in below.
    if (element != nullptr && element->m_instance != nullptr)
    {
        printf("Attempting to add instance %d multiple times to a layer\n", instance->m_id);
        return;
    }
    const bool reused = element != nullptr;
    if (!reused)
    {
        element = InstancePool().Take();
        element->m_id = s_elementIdCounter++;
        element->m_instanceId = instance->m_id;
    }
    element->m_instance = instance;
    // A waiting element decides the layer: the instance joins the layer the element lies on, even
    // when the caller passed a different one.
    CLayer* target = reused && element->m_layer != nullptr ? element->m_layer : layer;
    instance->i_layerid = target->m_id;
    instance->m_instFlags |= IF_HASLAYER;
    // The instance takes the layer's depth, whatever it had before, so Layer_UpdateInstanceDepth
    // then finds nothing to move.
    instance->i_depth = float(target->m_depth);
    element->m_started = true;
    // A new element still has to be linked and counted. A reused one is on its list already, and
    // inserting it again would break the links, so it is just moved to the back when deactivated.
    if (!reused)
        Layer_InsertElement(room, layer, element, (instance->m_instFlags & IF_INDEACTIVELIST) != 0);
    else if ((instance->m_instFlags & IF_DEACTIVATED) != 0)
        Layer_UnlinkInstance(room, instance);
}

// Clears the flag and layer id even when the layer cannot be found, so the instance is free to be
// placed again. The layer may be destroyed on the way if it is managed and becomes empty.
void Layer_RemoveInstance(CRoom* room, CInstance* instance)
{
    if (room == nullptr || instance == nullptr) return;
    if ((instance->m_instFlags & IF_HASLAYER) != 0)
    {
        CLayer* layer = Layer_FindById(room, instance->i_layerid);
        if (layer != nullptr) Layer_RemoveInstanceElement(room, layer, instance);
    }
    instance->m_instFlags &= ~IF_HASLAYER;
    instance->i_layerid = -1;
}

namespace
{
// Removes the instance element of an id from the layer; false (logged) when it lies on another one.
bool RemoveInstanceElementOf(CRoom* room, CLayer* layer, int32_t instanceId, CInstance* instance)
{
    CLayerElement** found = room->m_instanceElementLookup.FindValue(instanceId);
    if (found == nullptr || (*found)->m_layer == nullptr) return false;
    // Copied out because `found` points into the lookup, whose entry is removed a few lines
    // further on.
    CLayerElement* element = *found;
    if (element->m_layer != layer)
    {
        printf("Layer system integrity compromised, instance %d not on layer %d\n", instanceId, layer->m_id);
        return false;
    }
    room->m_elementLookup.Remove(element->m_id);
    room->m_instanceElementLookup.Remove(instanceId);
    UnlinkElement(layer, element);
    --layer->m_elementCount;
    InstancePool().Put(static_cast<CLayerInstanceElement*>(element));
    if (instance != nullptr)
    {
        instance->m_instFlags &= ~IF_HASLAYER;
        instance->i_layerid = -1;
    }
    ForgetCached(room, element);
    // A managed layer goes with its last element, so callers must not use the layer pointer after
    // a successful removal.
    if (layer->m_managed && layer->m_elementCount == 0) Layer_Destroy(room, layer->m_id);
    return true;
}
} // namespace

void Layer_RemoveInstanceElement(CRoom* room, CLayer* layer, CInstance* instance)
{
    if (room == nullptr || layer == nullptr || instance == nullptr) return;
    if ((instance->m_instFlags & IF_HASLAYER) == 0) return;
    RemoveInstanceElementOf(room, layer, instance->m_id, instance);
}

// For when there is just an id and no instance to update; the instance's own fields, if it still
// exists, are not changed.
void Layer_RemoveInstanceById(CRoom* room, CLayer* layer, int32_t instanceId)
{
    if (room == nullptr || layer == nullptr || instanceId == -1) return;
    RemoveInstanceElementOf(room, layer, instanceId, nullptr);
}

// Brings the instance's layer in line with a changed i_depth, either by shifting the layer or by
// moving the instance to another one.
void Layer_UpdateInstanceDepth(CRoom* room, CInstance* instance)
{
    if (room == nullptr || instance == nullptr || (instance->m_instFlags & IF_HASLAYER) == 0) return;
    CLayer* layer = Layer_FindById(room, instance->i_layerid);
    if (layer == nullptr) return;
    const float d = instance->i_depth;
    if (Number_ToInt32(d) == layer->m_depth) return;
    // A managed layer holding nothing but this instance is shifted as a whole, which saves
    // destroying it and making another. From 100 to 115 the layer moves, or merges with a managed
    // one at 115; from 100 to 120 the difference is not below 20 and the instance is placed anew.
    if (std::fabs(d - float(layer->m_depth)) < 20.0f && layer->m_managed && layer->m_elementCount == 1)
    {
        CLayerElement** found = room->m_instanceElementLookup.FindValue(instance->m_id);
        if (found != nullptr && *found == layer->m_first)
            Layer_SetDepth(room, layer, Number_ToInt32(d), true);
        return;
    }
    // Must come before the placement: Layer_PlaceInstance skips an instance whose flag is set and
    // prefers a known layer id to the depth.
    Layer_RemoveInstance(room, instance);
    instance->i_layerid = -1;
    Layer_PlaceInstance(room, instance);
}

// The frame's re-sort calls it for the current room.
void Layer_UpdateInstanceDepth(CInstance* instance)
{
    Layer_UpdateInstanceDepth(g_CurrentRoom, instance);
}

// Despite the name the instance stays on its layer and is relinked there: at the back when
// deactivated, at the front when active. Insertion depends on active instances leading the list.
// The count does not change.
void Layer_UnlinkInstance(CRoom* room, CInstance* instance)
{
    if (!g_IsDataVersion2 || room == nullptr || instance == nullptr) return;
    if ((instance->m_instFlags & IF_HASLAYER) == 0) return;
    CLayer* layer = Layer_FindById(room, instance->i_layerid);
    CLayerElement** found = room->m_instanceElementLookup.FindValue(instance->m_id);
    if (layer == nullptr || found == nullptr) return;
    CLayerElement* element = *found;
    CLayer* on = element->m_layer;
    if (on == nullptr) return;
    UnlinkElement(on, element);
    if ((instance->m_instFlags & IF_DEACTIVATED) != 0)
        LinkBack(on, element);
    else
        LinkFront(on, element);
}

void Layer_StartInstanceElement(CRoom* room, CLayer* layer, CLayerElement* element)
{
    if (room == nullptr || layer == nullptr || element == nullptr) return;
    auto* e = static_cast<CLayerInstanceElement*>(element);
    if (e->m_instanceId < 0) return;
    CInstance* instance = Instance_FindById(e->m_instanceId);
    if (instance == nullptr) return;
    // The instance may already have another element, made when it was placed by itself. That one
    // is removed, so that the instance keeps a single element and the lookup entry can pass to
    // this one.
    if (instance->i_layerid != -1 && (instance->m_instFlags & IF_HASLAYER) != 0)
    {
        CLayer* old = Layer_FindById(room, instance->i_layerid);
        CLayerElement** found = room->m_instanceElementLookup.FindValue(e->m_instanceId);
        if (old != nullptr && found != nullptr && *found != element && (*found)->m_layer == old)
        {
            CLayerElement* stale = *found;
            room->m_elementLookup.Remove(stale->m_id);
            ForgetCached(room, stale);
            UnlinkElement(old, stale);
            --old->m_elementCount;
            InstancePool().Put(static_cast<CLayerInstanceElement*>(stale));
        }
    }
    room->m_instanceElementLookup.Insert(e->m_instanceId, element);
    e->m_instance = instance;
    instance->i_layerid = layer->m_id;
    instance->m_instFlags |= IF_HASLAYER;
    e->m_started = true;
}

// Goes by the element's layer and not by i_layerid, so it also answers for an element whose
// instance has not been attached yet. Gives -1 when there is none.
int32_t Layer_GetInstanceLayerId(CRoom* room, int32_t instanceId)
{
    if (room == nullptr) return -1;
    CLayerElement** found = room->m_instanceElementLookup.FindValue(instanceId);
    return found != nullptr && (*found)->m_layer != nullptr ? (*found)->m_layer->m_id : -1;
}

// ---- Room start, end and emptying ----

namespace
{
// How many elements Room_EndLayerElements looks ahead: while element 0 is being ended, the
// instance of element 8 is requested.
constexpr int kElementsAhead = 8;

// Every element of a layer that goes with its room, front to back, when no element's end runs a
// script: nothing reads the lookups or the list meanwhile, so they are dropped whole afterwards
// instead of one entry at a time.
void FreeLayerElementsWhole(CRoom* room, CLayer* layer)
{
    CLayerElement* element = layer->m_first;
    while (element != nullptr)
    {
        // Taken before the element is freed, as its links are cleared below and the pool may reuse
        // the record.
        CLayerElement* next = element->m_next;
        if (next != nullptr) __builtin_prefetch(next);
        CInstance* instance =
            element->m_kind == eLE_Instance ? static_cast<CLayerInstanceElement*>(element)->m_instance : nullptr;
        Layer_EndElement(room, element);
        // The instance was noted before ending, which clears m_instance. This covers elements that
        // were not started and so were skipped by Layer_EndElement.
        if (instance != nullptr)
        {
            instance->m_instFlags &= ~IF_HASLAYER;
            instance->i_layerid = -1;
        }
        element->m_next = element->m_prev = nullptr;
        Layer_FreeElement(element);
        element = next;
    }
    layer->m_first = layer->m_last = nullptr;
    layer->m_elementCount = 0;
}
} // namespace

void Room_FreeLayers(CRoom* room)
{
    if (room == nullptr) return;
    // Only a started sequence's end runs a script (its clean-up event).
    const bool whole = room->m_sequenceElementCount == 0;
    while (room->m_pFirstLayer != nullptr)
    {
        CLayer* layer = room->m_pFirstLayer;
        // Leaves lookup entries pointing at pooled records until the Clear calls after the loop,
        // which is acceptable only while nothing searches them. The loop that follows then finds
        // the layer already empty.
        if (whole) FreeLayerElementsWhole(room, layer);
        // Instances are not destroyed with their layers here; they just lose them.
        while (layer->m_first != nullptr)
            Layer_RemoveElement(room, layer, layer->m_first, false);
        UnlinkLayer(room, layer);
        ReturnLayer(room, layer);
    }
    room->m_layerLookup.Clear();
    room->m_elementLookup.Clear();
    room->m_instanceElementLookup.Clear();
    room->m_pCachedElement = nullptr;
    // The arrays are freed and their capacity set to 0 together, so a later AppendId starts over
    // from nothing.
    if (room->m_pSequenceElementIds != nullptr) MEM_FREE(room->m_pSequenceElementIds);
    room->m_pSequenceElementIds = nullptr;
    room->m_sequenceElementCount = room->m_sequenceElementCapacity = 0;
    if (room->m_pEffectLayerIds != nullptr) MEM_FREE(room->m_pEffectLayerIds);
    room->m_pEffectLayerIds = nullptr;
    room->m_effectLayerCount = room->m_effectLayerCapacity = 0;
}

// Each layer's deactivated instances go behind everything else, in the order met from the back.
void Layer_SinkDeactivatedInstances(CLayer* layer)
{
    CLayerElement* element = layer->m_last;
    for (int32_t i = 0, n = layer->m_elementCount; i < n && element != nullptr; ++i)
    {
        // The previous element is saved before the move, so the walk continues towards the front
        // and does not meet moved elements again.
        CLayerElement* prev = element->m_prev;
        if (Deactivated(element))
        {
            UnlinkElement(layer, element);
            LinkBack(layer, element);
        }
        element = prev;
    }
}

// Starts the room's own elements first, then gives a layer to instances that still have none, then
// moves deactivated instances to the back.
void Room_StartLayerElements(CRoom* room)
{
    if (!g_IsDataVersion2 || room == nullptr) return;
    for (CLayer* layer = room->m_pFirstLayer; layer != nullptr; layer = layer->m_next)
        for (CLayerElement* element = layer->m_first; element != nullptr;)
        {
            // Read before the start, so the walk does not depend on what starting does to the
            // element.
            CLayerElement* next = element->m_next;
            if (!element->m_started) Layer_StartElement(room, layer, element);
            element = next;
        }
    // Instances attached by the loop above carry IF_HASLAYER and are skipped, so this places the
    // remaining ones by layer id or depth. Running it first would change which elements get
    // reused.
    Instance_ForEach([room](CInstance* instance) { Layer_PlaceInstance(room, instance); });
    for (CLayer* layer = room->m_pFirstLayer; layer != nullptr; layer = layer->m_next)
        Layer_SinkDeactivatedInstances(layer);
}

// Ends the elements but leaves them linked and in the lookups, so Room_StartLayerElements can
// start the same room again. The shared instance is released even when the room is null.
void Room_EndLayerElements(CRoom* room)
{
    if (room != nullptr)
        for (CLayer* layer = room->m_pFirstLayer; layer != nullptr; layer = layer->m_next)
        {
            // Ending an instance element writes its instance, a cache miss each in a large room:
            // the instances a few elements ahead are asked for first (the pooled elements
            // themselves lie close together).
            CLayerElement* ahead = layer->m_first;
            for (int i = 0; i < kElementsAhead && ahead != nullptr; ++i)
                ahead = ahead->m_next;
            for (CLayerElement* element = layer->m_first; element != nullptr; element = element->m_next)
            {
                if (ahead != nullptr)
                {
                    if (ahead->m_kind == eLE_Instance)
                        if (const auto* e = static_cast<CLayerInstanceElement*>(ahead); e->m_instance != nullptr)
                        {
                            const CInstance* instance = e->m_instance;
                            Instance_PrefetchId(e->m_instanceId);
                            // The second argument asks for the cache line for writing, since
                            // ending the element changes both fields.
                            __builtin_prefetch(&instance->m_instFlags, 1);
                            __builtin_prefetch(&instance->i_layerid, 1);
                        }
                    ahead = ahead->m_next;
                }
                Layer_EndElement(room, element);
            }
        }
    FreeLayerSelfInstance();
}

// ---- Per-frame animation ----

namespace
{
// Speed type 1 is already per frame. Other types are per second and are divided by the frame rate:
// 15 at 60 frames a second gives 0.25. Without a positive rate nothing moves.
float FrameStep(float speed, int32_t speedType, double fps)
{
    if (speedType == 1) return speed;
    return fps > 0.0 ? float(double(speed) / fps) : 0.0f;
}

float SpriteFrames(int32_t sprite)
{
    return float(Sprite_GetAnimatedFrameCount(sprite));
}

// A sprite timed by its sequence: the head moves by the sequence's rate and loop mode, the frame
// follows the key under it, and the message keys the head crossed are queued as sprite events.
void AdvanceSpriteHead(CLayerSpriteElement* s, CSequence* sequence, CSequenceBaseTrack* frames, double fps)
{
    // The sequence's rate follows the same rule as FrameStep. A playback speed of 30 at 60 frames
    // a second gives 0.5, so with an image speed of 2 and direction -1 the head moves back by 1.
    double rate = sequence->m_playbackSpeed;
    if (sequence->m_playbackSpeedType != 1) rate = fps != 0.0 ? rate / fps : 0.0;
    // Kept because the event call below needs both ends of the stretch the head covered.
    const float previous = s->m_headPosition;
    float head = float(double(previous) + double(s->m_imageSpeed) * rate * double(s->m_headDirection));
    float step = s->m_headDirection * s->m_imageSpeed;
    bool finished = false, wrapped = false;
    CSequence::WrapHeadPosition(sequence, &head, &step, &finished, &wrapped);
    // A ping-pong bounce turns the element's own direction.
    if (wrapped && sequence->m_loopmode == 2) s->m_headDirection = s->m_imageSpeed < 0.0f ? -step : step;
    s->m_headPosition = head;
    s->m_imageIndex = static_cast<CSequenceSpriteFramesTrack*>(frames)->EvaluateImageIndex(head);
    if (sequence->m_playbackSpeed != 0.0f && sequence->m_messageEventKeyframes != nullptr &&
        sequence->m_messageEventKeyframes->m_count > 0)
        sequence->QueueSpriteEvents(s->m_id, fps, 1.0f, s->m_headDirection * s->m_imageSpeed, previous, head);
}
} // namespace

// Decides whether a sprite is timed by its sequence: it must exist, and the first track must be a
// sprite frames track with at least one key. Otherwise the result is null and sequenceOut is left
// as it was, so the caller sets it beforehand.
CSequenceBaseTrack* Layer_SpriteFramesTrack(int32_t sprite, CSequence** sequenceOut)
{
    const CSprite* data = Sprite_Exists(sprite) ? Sprite_Data(sprite) : nullptr;
    CSequence* sequence = data != nullptr ? data->sequence : nullptr;
    CSequenceBaseTrack* first = sequence != nullptr ? sequence->m_tracks : nullptr;
    if (first == nullptr || first->m_type != TRACK_SPRITE_FRAMES || first->GetNumKeyframes() < 1) return nullptr;
    if (sequenceOut != nullptr) *sequenceOut = sequence;
    return first;
}

// Meant to run once per frame: positions and images advance by one step on each call, and just for
// the current room.
void Room_AnimateLayers()
{
    CRoom* room = g_CurrentRoom;
    if (!g_IsDataVersion2 || room == nullptr) return;
    const double fps = FrameTiming_GetSpeed();
    for (CLayer* layer = room->m_pFirstLayer; layer != nullptr; layer = layer->m_next)
    {
        // Layer speeds are per call and are not scaled by the frame rate: an hspeed of 2 moves the
        // layer 120 units in 60 calls.
        layer->m_x += layer->m_hspeed;
        layer->m_y += layer->m_vspeed;
        for (CLayerElement* e = layer->m_first; e != nullptr; e = e->m_next)
            switch (e->m_kind)
            {
            case eLE_Background:
            {
                LayerBackgroundRecord* b = static_cast<CLayerBackgroundElement*>(e)->m_record;
                if (b == nullptr) break;
                b->imageIndex = Math_Wrap(b->imageIndex + FrameStep(b->imageSpeed, b->speedType, fps),
                                           SpriteFrames(b->sprite));
                break;
            }
            case eLE_Sprite:
            {
                auto* s = static_cast<CLayerSpriteElement*>(e);
                CSequence* sequence = nullptr;
                // Sprites without a usable frames track fall back to the plain image speed, like
                // backgrounds.
                if (CSequenceBaseTrack* frames = Layer_SpriteFramesTrack(s->m_sprite, &sequence))
                    AdvanceSpriteHead(s, sequence, frames, fps);
                else
                    s->m_imageIndex = Math_Wrap(s->m_imageIndex + FrameStep(s->m_imageSpeed, s->m_speedType, fps),
                                                SpriteFrames(s->m_sprite));
                break;
            }
            case eLE_Tilemap:
            {
                auto* t = static_cast<CLayerTilemapElement*>(e);
                const CBackground* set = Background_Exists(t->m_tileset) ? Background_Data(t->m_tileset) : nullptr;
                // A tile set without a frame time or frames does not animate (and never divides by zero).
                if (set == nullptr || set->frame_length <= 0 || set->frames_per_tile <= 0 || fps <= 0.0)
                {
                    t->m_frame = 0.0f;
                    break;
                }
                // The division treats frame_length as microseconds: 100000 gives 10 tile frames a
                // second, which at 60 game frames a second is about 0.167 per call, or six calls
                // per tile frame.
                const float step = float(1000000.0f / float(set->frame_length) / float(fps));
                // Keeps the fraction across the wrap, so the timing does not drift: with 4 frames,
                // 3.9 plus 0.167 becomes about 0.067.
                t->m_frame = std::fmod(t->m_frame + step, float(set->frames_per_tile));
                break;
            }
            default:
                break;
            }
    }
}
