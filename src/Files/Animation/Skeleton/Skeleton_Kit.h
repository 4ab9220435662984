// The engine's skeletal-animation layer: atlases, skeleton data read from JSON, posed skeletons,
// animation states with tracks and mixes, bounding polygons and clipping. The text formats and the
// interpolation and mixing rules are described in SCHEMA.md beside this file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sk
{

// Whether bone transforms use a downward y axis. Global, as every skeleton shares the screen.
void Bone_SetYDown(bool on);
bool Bone_IsYDown();

struct Color
{
    float r = 1, g = 1, b = 1, a = 1;
    void Set(float r_, float g_, float b_, float a_) { r = r_, g = g_, b = b_, a = a_; }
    void Clamp();
};

// --- atlas -----------------------------------------------------------------------------------

struct AtlasPage
{
    std::string name;
    int32_t width = 0, height = 0;
    intptr_t rendererObject = 0; // the engine's texture id
};

struct AtlasRegion
{
    std::string name;
    int32_t page = 0; // index into the atlas's pages
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t originalWidth = 0, originalHeight = 0;
    float offsetX = 0, offsetY = 0;
    bool rotate = false;
    float u = 0, v = 0, u2 = 0, v2 = 0;
};

struct Atlas;

// Host hooks: a page gets its texture (and may learn its size); a page is disposed.
using PageCreateHook = void (*)(AtlasPage* page, const char* path);
using PageDisposeHook = void (*)(AtlasPage* page);
void Atlas_SetHooks(PageCreateHook create, PageDisposeHook dispose);

struct Atlas
{
    std::vector<AtlasPage> pages;
    std::vector<AtlasRegion> regions;
    const AtlasRegion* FindRegion(const std::string& name) const;
};

// Null and an error through the error hook on bad text; pages reach the create hook in file order.
Atlas* Atlas_Create(const char* text, int32_t length, const char* directory);
// An atlas built by hand (one page, one region) that never calls the create hook.
Atlas* Atlas_CreateSingle(const AtlasPage& page, const AtlasRegion& region);
void Atlas_Dispose(Atlas* atlas);

// --- skeleton data ---------------------------------------------------------------------------

struct BoneData
{
    int32_t index = 0;
    std::string name;
    int32_t parent = -1;
    float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;
};

enum BlendMode : int32_t
{
    BLEND_NORMAL = 0,
    BLEND_ADDITIVE = 1,
    BLEND_MULTIPLY = 2,
    BLEND_SCREEN = 3,
};

struct SlotData
{
    int32_t index = 0;
    std::string name;
    int32_t bone = 0;
    std::string attachmentName; // empty: none
    Color color;
    bool hasDark = false;
    Color dark{0, 0, 0, 0};
    BlendMode blendMode = BLEND_NORMAL;
};

enum AttachmentType : int32_t
{
    ATTACHMENT_REGION = 0,
    ATTACHMENT_MESH = 1,
    ATTACHMENT_BOUNDING_BOX = 2,
    ATTACHMENT_CLIPPING = 3,
};

struct Attachment
{
    AttachmentType type = ATTACHMENT_REGION;
    std::string name, path;
    // region
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, width = 0, height = 0;
    float offset[8] = {}; // bone-space corners after UpdateOffset
    float uvs4[8] = {};
    // mesh, bounding box and clipping: bone-space vertices (x, y pairs)
    std::vector<float> vertices;
    std::vector<float> uvs; // mesh: per vertex, from its region
    std::vector<uint16_t> triangles;
    int32_t endSlot = -1; // clipping
    Color color;
    const Atlas* atlas = nullptr; // region and mesh
    int32_t regionIndex = -1;
    const AtlasRegion* Region() const;
};

void RegionAttachment_UpdateOffset(Attachment* a);

struct Skin
{
    std::string name;
    struct Entry
    {
        int32_t slot;
        std::string name;
        Attachment* attachment;
    };
    std::vector<Entry> entries;
    Attachment* GetAttachment(int32_t slot, const std::string& name) const;
};

struct EventData
{
    std::string name;
    int32_t intValue = 0;
    float floatValue = 0;
    std::string stringValue;
};

struct Event
{
    const EventData* data = nullptr;
    float time = 0;
    int32_t intValue = 0;
    float floatValue = 0;
    std::string stringValue;
    bool hasString = false;
};

enum TimelineType : int32_t
{
    TIMELINE_ROTATE = 0,
    TIMELINE_TRANSLATE = 1,
    TIMELINE_SCALE = 2,
    TIMELINE_COLOR = 3,
    TIMELINE_ATTACHMENT = 4,
    TIMELINE_EVENT = 5,
};

struct Timeline
{
    TimelineType type = TIMELINE_ROTATE;
    int32_t target = 0;        // bone or slot index
    std::vector<float> frames; // per key: time then the values (rotate 1, translate/scale 2, colour 4)
    std::vector<std::string> names; // attachment keys (empty: none)
    std::vector<Event> events;      // event keys
    int32_t KeyCount() const;
    int32_t Stride() const;
};

struct Animation
{
    std::string name;
    float duration = 0;
    std::vector<Timeline> timelines;
};

struct SkeletonData
{
    std::vector<BoneData> bones;
    std::vector<SlotData> slots;
    std::vector<Skin*> skins;
    Skin* defaultSkin = nullptr;
    std::vector<EventData> events;
    std::vector<Animation> animations;
    std::vector<Attachment*> attachments; // owned

    const Animation* FindAnimation(const std::string& name) const;
    int32_t FindBone(const std::string& name) const;
    int32_t FindSlot(const std::string& name) const;
    const Skin* FindSkin(const std::string& name) const;
};

struct SkeletonJson
{
    const Atlas* atlas = nullptr;
    std::string error;
};

SkeletonJson* SkeletonJson_Create(const Atlas* atlas);
// Reads one JSON document from text of the given length (bytes after the document are ignored).
SkeletonData* SkeletonJson_ReadSkeletonData(SkeletonJson* json, const char* text, int32_t length);
void SkeletonJson_Dispose(SkeletonJson* json);
void SkeletonData_Dispose(SkeletonData* data);

// --- posed skeleton --------------------------------------------------------------------------

struct Bone
{
    const BoneData* data = nullptr;
    int32_t parent = -1;
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;
    float appliedRotation = 0;
    float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;

    float WorldRotationX() const;
    float WorldRotationY() const;
    float WorldScaleX() const;
    float WorldScaleY() const;
    void WorldToLocal(float wx, float wy, float* lx, float* ly) const;
    void LocalToWorld(float lx, float ly, float* wx, float* wy) const;
};

struct Slot
{
    const SlotData* data = nullptr;
    int32_t bone = 0;
    Color color;
    bool hasDark = false;
    Color dark{0, 0, 0, 0};
    Attachment* attachment = nullptr;
};

struct Skeleton
{
    SkeletonData* data = nullptr;
    std::vector<Bone> bones;
    std::vector<Slot> slots;
    std::vector<int32_t> drawOrder;
    const Skin* skin = nullptr;
    Color color;
    float x = 0, y = 0, scaleX = 1, scaleY = 1;

    void UpdateWorldTransform();
    void SetBonesToSetupPose();
    void SetSlotsToSetupPose();
    // False when no skin has the name (an empty name removes the skin).
    bool SetSkinByName(const std::string& name);
    Bone* FindBone(const std::string& name);
    Slot* FindSlot(const std::string& name);
    int32_t FindSlotIndex(const std::string& name) const;
    Attachment* GetAttachment(int32_t slot, const std::string& name) const;
};

Skeleton* Skeleton_Create(SkeletonData* data);
void Skeleton_Dispose(Skeleton* skeleton);

// World positions of a region's four corners (8 floats).
void RegionAttachment_ComputeWorldVertices(const Attachment* a, const Bone& bone, float* out);
// World positions of a mesh's, box's or clipping polygon's vertices (2 floats each).
void VertexAttachment_ComputeWorldVertices(const Attachment* a, const Bone& bone, float* out);

// --- animation state -------------------------------------------------------------------------

struct AnimationStateData
{
    SkeletonData* data = nullptr;
    struct Mix
    {
        const Animation* from;
        const Animation* to;
        float duration;
    };
    std::vector<Mix> mixes;
    float defaultMix = 0;
    float GetMix(const Animation* from, const Animation* to) const;
    void SetMix(const Animation* from, const Animation* to, float duration);
    // False when either name is not an animation.
    bool SetMixByName(const std::string& from, const std::string& to, float duration);
};

AnimationStateData* AnimationStateData_Create(SkeletonData* data);
void AnimationStateData_Dispose(AnimationStateData* data);

struct TrackEntry
{
    int32_t trackIndex = 0;
    const Animation* animation = nullptr;
    bool loop = false;
    float trackTime = 0;
    float lastTime = 0;
    bool applied = false; // false until the first apply (keys at the start then fire)
    float mixTime = 0, mixDuration = 0;
    TrackEntry* mixingFrom = nullptr;
    float AnimationTime() const;
};

enum EventType : int32_t
{
    EVENT_START = 0,
    EVENT_INTERRUPT = 1,
    EVENT_END = 2,
    EVENT_COMPLETE = 3,
    EVENT_DISPOSE = 4,
    EVENT_EVENT = 5,
};

struct AnimationState;
using AnimationStateListener = void (*)(AnimationState* state, EventType type, TrackEntry* entry,
                                        const Event* event);

struct AnimationState
{
    AnimationStateData* data = nullptr;
    std::vector<TrackEntry*> tracks;
    void* rendererObject = nullptr;
    AnimationStateListener listener = nullptr;

    TrackEntry* SetAnimation(int32_t track, const Animation* animation, bool loop);
    void ClearTrack(int32_t track);
    void Update(float delta);
    // Poses the skeleton from the tracks, then hands the crossed event keys to the listener.
    void Apply(Skeleton* skeleton);
    TrackEntry* GetCurrent(int32_t track) const;
};

AnimationState* AnimationState_Create(AnimationStateData* data);
void AnimationState_Dispose(AnimationState* state);

// --- bounds and clipping ---------------------------------------------------------------------

struct Polygon
{
    std::vector<float> vertices; // x, y pairs
    bool ContainsPoint(float x, float y) const;
    bool IntersectsSegment(float x1, float y1, float x2, float y2) const;
};

struct SkeletonBounds
{
    std::vector<Polygon> polygons;
    std::vector<const Attachment*> boundingBoxes;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    void Update(const Skeleton& skeleton, bool updateAabb);
    const Attachment* ContainsPoint(float x, float y) const;
    const Attachment* IntersectsSegment(float x1, float y1, float x2, float y2) const;
};

SkeletonBounds* SkeletonBounds_Create();
void SkeletonBounds_Dispose(SkeletonBounds* bounds);

struct SkeletonClipping
{
    const Attachment* clip = nullptr;
    std::vector<float> polygon; // world polygon, counter-clockwise
    std::vector<float> clippedVertices, clippedUVs;
    std::vector<uint16_t> clippedTriangles;

    void ClipStart(const Skeleton& skeleton, const Slot& slot, const Attachment* clipping);
    void ClipEnd(const Slot& slot);
    void ClipEnd();
    bool IsClipping() const { return clip != nullptr; }
    // Clips indexed triangles against the polygon; results land in the clipped arrays.
    void ClipTriangles(const float* vertices, const uint16_t* triangles, int32_t triangleCount,
                       const float* uvs);
};

SkeletonClipping* SkeletonClipping_Create();
void SkeletonClipping_Dispose(SkeletonClipping* clipping);

} // namespace sk
