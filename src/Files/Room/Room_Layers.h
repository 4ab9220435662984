// Layers of a room and the elements they hold, the pools they come from, the instances on them and
// the room data that fills them.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"
#include "Platform/MemoryManager.h"

class CInstance;
class CLayer;
class CRoom;
class Buffer;

enum LayerElementKind : int32_t
{
    eLE_Background = 1,
    eLE_Instance = 2,
    eLE_OldTilemap = 3,
    eLE_Sprite = 4,
    eLE_Tilemap = 5,
    eLE_ParticleSystem = 6,
    eLE_Tile = 7,
    eLE_Sequence = 8,
};

struct LayerEffectParam
{
    char* name;
    int32_t kind; // 1 float, 2 int, 3 bool, 4 sampler
    int32_t count;
    void* values;
};

struct LayerEffectRecord
{
    char* type;
    int32_t count;
    LayerEffectParam* params;
    bool singleLayer;
};

struct LayerBackgroundRecord
{
    bool visible;
    bool foreground;
    int32_t sprite;
    bool htiled, vtiled;
    float xscale, yscale;
    bool stretch;
    uint32_t colour;
    float alpha;
    float imageIndex;
    float imageSpeed;
    int32_t speedType;
};

struct CLayerElement
{
    int32_t m_kind = 0;
    int32_t m_id = -1;
    bool m_started = false;
    const char* m_name = nullptr;
    CLayer* m_layer = nullptr;
    CLayerElement* m_next = nullptr;
    CLayerElement* m_prev = nullptr;
};

struct CLayerBackgroundElement : CLayerElement
{
    LayerBackgroundRecord* m_record = nullptr;
};

struct CLayerInstanceElement : CLayerElement
{
    int32_t m_instanceId = -1;
    CInstance* m_instance = nullptr;
};

struct LegacyTileSlot
{
    float x, y;
    int32_t source, left, top, width, height;
    float depth;
    int32_t id;
    float xscale, yscale;
    uint32_t colour;
    float alpha;
    bool visible;
};

struct CLayerTileBlock
{
    LegacyTileSlot slots[32] = {};
    int32_t count = 0;
    CLayerTileBlock* m_next = nullptr;
    CLayerTileBlock* m_prev = nullptr;
};

// The 48-byte legacy tile record of the room data.
struct LegacyTileRecord
{
    int32_t x, y, source, left, top, width, height, depth, id;
    float xscale, yscale;
    uint32_t colour;
};
static_assert(sizeof(LegacyTileRecord) == 48, "twelve words");

struct CLayerOldTilemapElement : CLayerElement
{
    int32_t* m_tileList = nullptr; // a count, then that many LegacyTileRecord pointers
    int32_t m_tileCount = 0;
    CLayerTileBlock* m_firstBlock = nullptr;
    CLayerTileBlock* m_lastBlock = nullptr;
    int32_t m_blockCount = 0;
    int32_t m_blockOwnership = 1;
};

struct CLayerSpriteElement : CLayerElement
{
    int32_t m_sprite = -1;
    float m_headPosition = 0.0f;
    float m_headDirection = 1.0f;
    float m_imageIndex = 0.0f;
    float m_imageSpeed = 1.0f;
    int32_t m_speedType = 0;
    float m_xscale = 1.0f, m_yscale = 1.0f;
    float m_angle = 0.0f;
    uint32_t m_colour = 0xFFFFFFFFu;
    float m_alpha = 1.0f;
    float m_x = 0.0f, m_y = 0.0f;
};

struct CLayerTilemapElement : CLayerElement
{
    int32_t m_tileset = -1;
    float m_x = 0.0f, m_y = 0.0f;
    int32_t m_width = 0, m_height = 0;
    float m_frame = 0.0f;
    uint32_t* m_cells = nullptr;
    uint32_t m_mask = 0x7FFFFFFFu;
};

struct CLayerParticleElement : CLayerElement
{
    int32_t m_systemId = -1;
};

struct CLayerTileElement : CLayerElement
{
    bool m_visible = false;
    int32_t m_source = -1;
    float m_x = 0.0f, m_y = 0.0f;
    int32_t m_width = 0, m_height = 0;
    float m_xscale = 1.0f, m_yscale = 1.0f;
    float m_reserved = 0.0f;
    uint32_t m_colour = 0xFFFFFFFFu;
    float m_alpha = 1.0f;
    int32_t m_left = 0, m_top = 0;
};

struct CLayerSequenceElement : CLayerElement
{
    int32_t m_sequence = -1;
    int32_t m_instanceId = -1;
    float m_speed = 1.0f;
    int32_t m_speedType = 0;
    float m_xscale = 1.0f, m_yscale = 1.0f;
    float m_angle = 0.0f;
    uint32_t m_colour = 0xFFFFFFFFu;
    float m_alpha = 1.0f;
    float m_x = 0.0f, m_y = 0.0f;
    float m_headPosition = 0.0f;
    float m_extra = 0.0f;
    // Set by scripts that move (0x4000), rotate (0x100) or scale (0x8000) the element; the
    // sequence update plays a changed element even when paused or finished, then clears it.
    uint32_t m_changedFlags = 0;
};

class Layer_GCProxy : public ZVObjectBase
{
  public:
    explicit Layer_GCProxy(CLayer* layer);
    ~Layer_GCProxy() override;
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keepSmallMap) override;
    void FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list) override;

    CLayer* m_layer = nullptr;
};
void Layer_GCProxy_Release(Layer_GCProxy* proxy);

class CLayer
{
  public:
    void Reset();
    void Free();
    void SetName(const char* name);
    void SetBeginScript(const RValue* value);
    void SetEndScript(const RValue* value);
    void SetEffect(const RValue* value);
    CLayerElement* FindElementByName(const char* name) const;
    CLayerElement* FindElementById(int32_t id) const;

    int32_t m_id = -1;
    int32_t m_depth = 0;
    float m_x = 0.0f, m_y = 0.0f;
    float m_hspeed = 0.0f, m_vspeed = 0.0f;
    bool m_visible = true;
    bool m_destroying = false;
    bool m_managed = false;
    char* m_name = nullptr;
    RValue m_beginScript;
    RValue m_endScript;
    bool m_effectDrawn = true;
    bool m_effectRequested = true;
    RValue m_effect;
    LayerEffectRecord* m_effectRecord = nullptr;
    int32_t m_shader = -1;
    CLayerElement* m_first = nullptr;
    CLayerElement* m_last = nullptr;
    int32_t m_elementCount = 0;
    int32_t m_elementOwnership = 1;
    CLayer* m_next = nullptr;
    CLayer* m_prev = nullptr;
    Layer_GCProxy* m_proxy = nullptr;

  private:
    void StoreValue(RValue* slot, const RValue* value);
};

// A pool of records of one kind: a free list refilled in doubling batches, records reset to their
// defaults when taken and when returned. Allocated here, so the records carry this header's name.
template <typename T> class LayerPool
{
  public:
    explicit LayerPool(int32_t refill) : m_refill(refill), m_initialRefill(refill) {}
    T* Take()
    {
        if (m_first == nullptr)
        {
            Fill(m_refill);
            m_refill *= 2;
        }
        T* record = m_first;
        m_first = static_cast<T*>(record->m_next);
        if (m_first != nullptr) m_first->m_prev = nullptr;
        --m_freeCount;
        Defaults(record);
        return record;
    }
    void Put(T* record)
    {
        Defaults(record);
        record->m_next = m_first;
        if (m_first != nullptr) m_first->m_prev = record;
        m_first = record;
        ++m_freeCount;
    }
    void Fill(int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            void* block = MemoryManager_Alloc(sizeof(T), __FILE__, __LINE__, true);
            T* record = new (block) T();
            Put(record);
        }
    }
    void FreeAll()
    {
        while (m_first != nullptr)
        {
            T* next = static_cast<T*>(m_first->m_next);
            m_first->~T();
            MemoryManager_Free(m_first);
            m_first = next;
        }
        m_freeCount = 0;
        m_refill = m_initialRefill;
    }
    int32_t FreeCount() const { return m_freeCount; }
    int32_t Refill() const { return m_refill; }
    int32_t InitialRefill() const { return m_initialRefill; }

    void (*Defaults)(T*) = nullptr;

  private:
    T* m_first = nullptr;
    int32_t m_freeCount = 0;
    int32_t m_refill;
    int32_t m_initialRefill;
};

// The global tile mask, ANDed into every drawn cell.
extern uint32_t g_TileMask;
// The instance layer scripts run as.
extern CInstance* g_LayerSelfInstance;
extern int32_t g_LayerTargetRoom;

// ---- Layers and elements ----
void Layer_InitPools();
void Layer_FreePools();
void Layer_SetIdBase(int32_t floor);
void Layer_RaiseIdFloor(int32_t id);
CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name);
CLayer* Layer_CreateManaged(CRoom* room, int32_t depth);
void Room_InsertLayer(CRoom* room, CLayer* layer);
void Layer_Destroy(CRoom* room, int32_t id);
CLayer* Layer_FindById(CRoom* room, int32_t id);
CLayer* Layer_FindByName(CRoom* room, const char* name);
CLayer* Layer_FindByDepth(CRoom* room, int32_t depth, bool managedOnly);
int32_t Layer_GetDepthById(CRoom* room, int32_t id);
int32_t Room_GetLayerCount(CRoom* room);
CLayer* Room_GetLayerByIndex(CRoom* room, int32_t index);
void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge);
void Layer_SetDepthById(CRoom* room, int32_t id, int32_t depth, bool merge);
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool start);
int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* element, bool start, int32_t mode);
void Layer_InsertElement(CRoom* room, CLayer* layer, CLayerElement* element, bool atEnd);
void Layer_StartElement(CRoom* room, CLayer* layer, CLayerElement* element);
void Layer_EndElement(CRoom* room, CLayerElement* element);
void Layer_RemoveElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance);
void Layer_DestroyElement(CRoom* room, int32_t id, bool destroyEmptiedManaged, bool destroyInstance);
CLayerElement* Layer_FindElement(CRoom* room, int32_t id, CLayer** layerOut);
CLayerElement* Layer_FindElementByName(CRoom* room, const char* name, CLayer** layerOut);
void Layer_MoveElement(CRoom* room, CLayerElement* element, CLayer* layer);
CRoom* Layer_GetTargetRoom();
int32_t Layer_IdOf(const CLayer* layer);
bool Layer_IsDepthManaged(const CLayer* layer);
// New elements of each kind, with their pool defaults; Layer_FreeElement returns one unused.
CLayerElement* Layer_NewElement(int32_t kind);
void Layer_FreeElement(CLayerElement* element);
CLayerSequenceElement* Layer_NewSequenceElement();
CLayerParticleElement* LayerElement_NewParticleSystem();
int32_t Layer_PoolFreeCount(int32_t kind); // kind 0: layers, 9: tile blocks
int32_t Layer_PoolRefill(int32_t kind);

// ---- Instances on layers ----
void Layer_PlaceInstance(CRoom* room, CInstance* instance);
void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* instance);
void Layer_RemoveInstance(CRoom* room, CInstance* instance);
void Layer_RemoveInstanceElement(CRoom* room, CLayer* layer, CInstance* instance);
void Layer_RemoveInstanceById(CRoom* room, CLayer* layer, int32_t instanceId);
void Layer_UpdateInstanceDepth(CRoom* room, CInstance* instance);
void Layer_UpdateInstanceDepth(CInstance* instance);
void Layer_UnlinkInstance(CRoom* room, CInstance* instance);
void Layer_StartInstanceElement(CRoom* room, CLayer* layer, CLayerElement* element);
int32_t Layer_GetInstanceLayerId(CRoom* room, int32_t instanceId);

// ---- Room data, room start and end ----
void Room_FreeLayers(CRoom* room);
void Room_CopyLayers(CRoom* room, const CRoom* source);
void Room_StartLayerElements(CRoom* room);
void Room_EndLayerElements(CRoom* room);
void Layer_SinkDeactivatedInstances(CLayer* layer);
// False (reported as damage of ROOM) when the list or one of its records leaves the image.
bool Room_BuildLayers(CRoom* room, uint32_t listOffset);
class IBuffer;
void Layer_WriteToBuffer(const CLayer* layer, IBuffer* buffer);
// False when the record is cut short or a count cannot fit in what is left of the buffer.
bool Layer_ReadFromBuffer(CRoom* room, IBuffer* buffer);
// A layer from the pool with its defaults, on no list; and one given back without being linked.
CLayer* Layer_NewLayer();
void Layer_DiscardLayer(CLayer* layer);

// ---- Proxies and copies ----
void Layer_CopyEffectRecord(LayerEffectRecord* dest, const LayerEffectRecord* source);
void Layer_FreeEffectRecord(LayerEffectRecord* record);

void Room_AnimateLayers();
// The sprite-frames track that times a sprite's frames (its sequence's first track, with keys), or
// null; the sequence through sequenceOut.
class CSequence;
class CSequenceBaseTrack;
CSequenceBaseTrack* Layer_SpriteFramesTrack(int32_t sprite, CSequence** sequenceOut);
