// A room: a definition read from the game data, or the live room the game plays in, which owns
// its instances (the active list sorted by depth and the deactivated list).
#pragma once

#include <cstdint>

#include "Platform/Hash.h"

class CCode;
class CInstance;
class CLayer;
struct CLayerElement;
class CPhysicsWorld;
class IBuffer;

// A legacy background slot (eight per room).
struct RoomBackground
{
    bool visible = false;
    bool foreground = false;
    int32_t index = -1;
    float x = 0.0f;
    float y = 0.0f;
    bool tileH = true;
    bool tileV = true;
    float hspeed = 0.0f;
    float vspeed = 0.0f;
    float xscale = 1.0f;
    float yscale = 1.0f;
    int32_t blend = 0xFFFFFF;
    float alpha = 1.0f;
};

// A view slot (eight per room).
struct RoomView
{
    bool visible = false;
    float viewX = 0.0f, viewY = 0.0f, viewW = 640.0f, viewH = 480.0f;
    int32_t portX = 0, portY = 0, portW = 640, portH = 480;
    float angle = 0.0f;
    int32_t hborder = 32, vborder = 32;
    int32_t hspeed = -1, vspeed = -1;
    int32_t objectFollow = -1;
    int32_t surfaceId = -1;
    int32_t cameraId = -1;
};

// A tile of a live room, kept by value.
struct RoomTile
{
    float x, y;
    int32_t background, left, top, width, height;
    float depth;
    int32_t id;
    float xscale, yscale;
    int32_t blend; // low 24 bits
    float alpha;   // 0..1
    bool visible;
};

// An instance definition: the twelve words of the room chunk. The two code words hold indices of
// the code list once the room is loaded (-1 for none).
struct RoomInstanceDef
{
    int32_t x, y;
    int32_t objectIndex;
    int32_t id;
    int32_t creationCode;
    float xscale, yscale;
    float imageSpeed;
    int32_t imageIndex;
    uint32_t colour; // blend in the low 24 bits, alpha in the top 8
    float angle;
    int32_t preCreateCode;
};
static_assert(sizeof(RoomInstanceDef) == 48, "twelve words");

// A tile definition: the twelve words of the room chunk.
struct RoomTileDef
{
    int32_t x, y, background, left, top, width, height, depth, id;
    float xscale, yscale;
    uint32_t colour; // blend in the low 24 bits, alpha 0..255 in the top 8
};
static_assert(sizeof(RoomTileDef) == 48, "twelve words");

// The instance-definition arrays room_instance_add replaced, freed with the rooms.
void Room_FreeRetiredDefinitions();

class CRoom
{
  public:
    CRoom();
    ~CRoom();
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    // Fills a definition from its record in the data image (the offset is checked by the caller).
    bool LoadFromChunk(uint32_t recordOffset);
    // Back to an empty definition; destroys every instance the room holds.
    void Reset();
    void DestroyActiveInstances();
    void DestroyDeactivatedInstances();
    // Fills a live room from a definition (see the room transitions).
    void CopyFrom(const CRoom* source, bool resetFirst, bool createInstances);
    // New instances; no event runs (the engine command runs pre-create and create).
    CInstance* CreateInstance(int32_t objectIndex, float x, float y);
    CInstance* CreateInstanceAtDepth(float depth, int32_t objectIndex, float x, float y);
    // Takes an existing instance (a carried persistent one) into the room.
    void AddInstance(CInstance* instance);
    // Out of the room's lists, the id map and the object's lists; release hands it to the collector.
    void RemoveInstance(CInstance* instance, bool release);
    void DetachInstance(CInstance* instance) { RemoveInstance(instance, false); }
    void RemoveDeactivatedInstance(CInstance* instance);
    void CleanUpPersistent();
    // Removal of the instances destroyed this frame (the draw stage).
    void RemoveDeadInstances();
    // Moves instances between the active and deactivated lists by their deactivated flag; `stays`
    // (when given) is called for each instance left active, in the active list's order, in the
    // same walk.
    void ApplyActivation(void (*stays)(CRoom*, CInstance*) = nullptr);
    // The live room ends: clean-up events, carried instances left alone, everything freed.
    void Clear();
    // Inserts into the active list by depth (after every instance of the same sorted depth).
    void InsertByDepth(CInstance* instance);
    // Unlinks from the active list (its count drops).
    void UnlinkActive(CInstance* instance);
    // Appends to the deactivated list (its count grows).
    void AppendDeactive(CInstance* instance);
    void UnlinkDeactive(CInstance* instance);
    void FreeSlots();
    // The room keeps its own copy; null clears the caption.
    void SetCaption(const char* text);
    // The room block of a saved game (Room_Save.cpp). Writing a room with physics raises a script
    // error; the reader fills a freshly made room and, for the current room, enters the instances
    // into the id map and onto their layers.
    void WriteToBuffer(IBuffer* buffer);
    bool ReadFromBuffer(IBuffer* buffer, bool current);
    // Appends a tile with the next tile id (room for ten more when full).
    void AppendTile(const RoomTile& tile);
    // Appends an instance definition (scale 1, no codes) with the next instance id; returns the id.
    int32_t AddInstanceDef(int32_t objectIndex, float x, float y);

    char* m_pCaption = nullptr;
    int32_t m_speed = 30;
    int32_t m_width = 640;
    int32_t m_height = 480;
    bool m_persistent = false;
    uint32_t m_colour = 0xC0C0C0;
    bool m_showColour = true;
    RoomBackground* m_backgrounds[8] = {};
    bool m_enableViews = false;
    bool m_clearWithWindowColour = false;
    bool m_clearDisplay = false;
    RoomView* m_views[8] = {};
    char* m_pCreationCodeText = nullptr;
    CCode* m_pCreationCode = nullptr; // owned by the definition; live rooms share it
    bool m_physicsEnabled = false;
    int32_t m_gravityX = 0;
    int32_t m_gravityY = 0;
    float m_pixelsToMetres = 0.1f;

    // The active list (through the instances' active links), sorted by depth.
    CInstance* m_pFirstActive = nullptr;
    CInstance* m_pLastActive = nullptr;
    int32_t m_activeCount = 0;
    // The deactivated list, in the order of deactivation.
    CInstance* m_pFirstDeactive = nullptr;
    CInstance* m_pLastDeactive = nullptr;
    int32_t m_deactiveCount = 0;

    // The instances the last CopyFrom made, for their create events, with their codes.
    struct Created
    {
        int32_t id;
        CCode* creationCode;
        CCode* preCreateCode;
    };
    Created* m_pCreated = nullptr;
    int32_t m_createdCount = 0;

    bool m_hasRecord = false; // read from the chunk, or given a record of its own at run time
    CPhysicsWorld* m_pPhysicsWorld = nullptr;

    RoomTile* m_pTiles = nullptr;
    int32_t m_tileCount = 0;
    int32_t m_tileCapacity = 0;

    // Definitions: owned by the definition room (or by a room made at run time); shared by live rooms.
    RoomTileDef* m_pTileDefs = nullptr;
    int32_t m_tileDefCount = 0;
    RoomInstanceDef* m_pInstanceDefs = nullptr;
    int32_t m_instanceDefCount = 0;
    int32_t m_instanceDefCapacity = 0; // room_instance_add's spare room; 0 for arrays made elsewhere
    bool m_ownsDefinitions = false;
    bool m_ownsCreationCode = false;

    char* m_pName = nullptr;
    bool m_madeAtRunTime = false;

    CLayer* m_pFirstLayer = nullptr;
    CLayer* m_pLastLayer = nullptr;
    int32_t m_layerCount = 0;
    // Layers, elements and instance elements by id, and the element last found by id.
    HashMap<int32_t, CLayer*> m_layerLookup;
    HashMap<int32_t, CLayerElement*, SequentialIntKeyTraits> m_elementLookup;
    HashMap<int32_t, CLayerElement*, SequentialIntKeyTraits> m_instanceElementLookup;
    CLayerElement* m_pCachedElement = nullptr;
    int32_t* m_pSequenceElementIds = nullptr;
    int32_t m_sequenceElementCount = 0;
    int32_t m_sequenceElementCapacity = 0;
    int32_t* m_pEffectLayerIds = nullptr;
    int32_t m_effectLayerCount = 0;
    int32_t m_effectLayerCapacity = 0;
    void AddSequenceElementId(int32_t id);
    void RemoveSequenceElementId(int32_t id);
    void AddEffectLayer(int32_t id);
    void RemoveEffectLayer(int32_t id);
    void ClearEffectLayers();
};

// Instance ids: the last one given out; the next instance takes one more.
extern int32_t g_RoomLastInstanceId;
extern int32_t g_RoomLastTileId;
// The number of instances marked for removal this frame (the engine command counts them).
extern int32_t g_InstancesMarkedThisFrame;
