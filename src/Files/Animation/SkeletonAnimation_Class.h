// Skeleton sprites and the per-instance playing state, over the engine's skeletal layer.
#pragma once

#include <cstdint>

#include "Files/Animation/Skeleton/Skeleton_Kit.h"

class CSprite;
class CInstance;
class CDS_List;

class CSkeletonSprite
{
  public:
    sk::SkeletonJson* m_json = nullptr;
    sk::SkeletonData* m_data = nullptr;
    sk::Atlas* m_atlas = nullptr;
    sk::SkeletonClipping* m_clipper = nullptr;
    bool m_premultiplied = false;

    CSkeletonSprite() = default;
    ~CSkeletonSprite() { Free(); }
    CSkeletonSprite(const CSkeletonSprite&) = delete;
    CSkeletonSprite& operator=(const CSkeletonSprite&) = delete;

    // Record versions 0 and 1: JSON, atlas and one image back to back; the block is unscrambled in place.
    bool LoadFromData(uint8_t* block, int32_t jsonLength, int32_t atlasLength, int32_t imageLength,
                      int32_t imageWidth, int32_t imageHeight);
    // Record versions 2 and 3: JSON and atlas, then the checked page table that ends at blockEnd.
    bool LoadFromDataPages(uint8_t* block, const uint8_t* blockEnd, int32_t jsonLength, int32_t atlasLength,
                           int32_t pageCount);
    // The ".atlas" and ".json" files named like a path that ends in ".json".
    bool LoadFromFile(const char* path);
    bool IsValid() const { return m_json != nullptr && m_data != nullptr && m_atlas != nullptr; }
    void Free();

    int32_t GetAtlasPageCount() const;
    int32_t GetAtlasPageTexture(int32_t index) const;
    bool IsPremultiplied() const { return m_premultiplied; }
    void SetPremultiplied(bool on) { m_premultiplied = on; }

    void ListAnimations(CDS_List* list) const;
    void ListSkins(CDS_List* list) const;
    void ListBones(CDS_List* list) const;
    void ListSlots(CDS_List* list) const;
    void GetSlotData(CDS_List* list) const;

    // The frame count of the first animation at a frame rate (0 without animations).
    float FirstAnimationDuration() const;
};

class CSkeletonInstance
{
  public:
    float m_time = 0;
    int32_t m_direction = 0;
    bool m_drawCollision = false;
    bool m_dirty = false;
    float m_baseScaleX = 1, m_baseScaleY = 1;
    int32_t m_createdCount = 0;
    sk::Attachment** m_createdAttachments = nullptr;
    sk::Atlas** m_createdAtlases = nullptr;
    sk::Skeleton* m_skeleton = nullptr;
    sk::SkeletonBounds* m_bounds = nullptr;
    const sk::Animation* m_currentAnimation = nullptr;
    sk::AnimationState* m_state = nullptr;
    sk::AnimationStateData* m_stateData = nullptr;
    sk::SkeletonData* m_data = nullptr;

    explicit CSkeletonInstance(const CSkeletonSprite* sprite);
    CSkeletonInstance() = default;
    ~CSkeletonInstance();
    CSkeletonInstance(const CSkeletonInstance&) = delete;
    CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;

    void Init(sk::SkeletonData* data);
    void Update(CInstance* context, CSprite* sprite, float time, float x, float y, float xscale, float yscale,
                float angle);
    void UpdateAtTime(float seconds, float x, float y, float xscale, float yscale, float angle);

    bool SetAnimation(const char* name);
    bool SetTrackAnimation(const char* name, int32_t track);
    const char* GetAnimationName(int32_t track) const;
    void ClearTrack(int32_t track);
    void SetAnimationMix(const char* from, const char* to, float duration);
    float GetTrackFrames(CSprite* sprite, int32_t track) const;
    float GetTrackFrame(int32_t track) const;
    void SetTrackFrame(int32_t track, float frame);
    float GetAnimationDuration(const char* name) const;
    int32_t GetAnimationFrames(const char* name) const;
    // A memory-manager array of the event's frames that the caller frees, or null.
    float* GetEventFrames(const char* animation, const char* event, int32_t* count) const;

    void SetSkin(const char* name);
    const char* GetSkinName() const;

    // Slots and bones.
    void SetSlotColour(const char* slot, uint32_t colour);
    void SetSlotAlpha(const char* slot, float alpha);
    uint32_t GetSlotColour(const char* slot) const;
    float GetSlotAlpha(const char* slot) const;
    void GetSlotData(CDS_List* list) const;
    void SetAttachment(const char* slot, const char* name, bool createdOnly);
    const char* GetAttachment(const char* slot) const;
    const char* FindAttachment(const char* slot, const char* name) const;
    bool GetBoneData(const char* bone, int32_t map) const;
    bool SetBoneData(const char* bone, int32_t map);
    bool GetBoneState(const char* bone, int32_t map) const;
    bool SetBoneState(const char* bone, int32_t map);

    // A region attachment showing part of an engine texture, made for this instance.
    void CreateAttachment(const char* name, const char* path, int32_t texture, int32_t width, int32_t height, float u,
                          float v, float u2, float v2, float x, float y, float xscale, float yscale, float rotation,
                          const sk::Color& colour);
    // This freshly made instance becomes a copy of another's state (track 0 only).
    void CopyFrom(const CSkeletonInstance* other);

    // Bounds.
    // Poses with the instance as context; the box rounded to whole pixels; false without polygons.
    bool GetBoundingBox(CInstance* context, float box[4], float frame, float x, float y, float xscale, float yscale,
                        float angle);
    bool GetMinMax(float* minX, float* minY, float* maxX, float* maxY);
    int32_t GetNumBounds();
    bool GetBounds(int32_t index, const char** name, int32_t* count, float* points);
    bool CollidePoint(float frame, float x, float y, float xscale, float yscale, float angle, float px, float py);
    bool CollideLine(float frame, float x, float y, float xscale, float yscale, float angle, float x1, float y1,
                     float x2, float y2);
    bool CollideRectangle(float frame, float x, float y, float xscale, float yscale, float angle, float x1,
                          float y1, float x2, float y2);

    // rect bounds the ellipse.
    bool CollideEllipse(float x1, float y1, float x2, float y2, float frame, float x, float y, float xscale,
                        float yscale, float angle);
    bool CollideSkeleton(CSkeletonInstance* other, const float own[6], const float theirs[6]);
    // Against another instance's sprite mask; box is that instance's {left, top, right, bottom}.
    bool CollideSprite(CSprite* sprite, const float box[4], int32_t frame, const float own[6], float x, float y,
                       float xscale, float yscale, float angle);

  private:
    void Pose(float frame, float x, float y, float xscale, float yscale, float angle);
    // Track 0's animation set with loop; the mix rule resets the time when nothing mixes in.
    bool SetTrack0(const sk::Animation* animation);
};

// A region attachment from a frame of a bitmap sprite on texture pages; colour is 0xBBGGRR.
void Skeleton_CreateSpriteAttachment(CSkeletonInstance* instance, const char* name, CSprite* sprite, int32_t frame,
                                     uint32_t colour, float x, float y, float xscale, float yscale, float rotation,
                                     float alpha);

// The per-instance listener hook: the instance whose sprite is being drawn or tested.
void Skeleton_AnimationListener(sk::AnimationState* state, sk::EventType type, sk::TrackEntry* entry,
                                const sk::Event* event);
void Skeleton_CreatePageTexture(sk::AtlasPage* page, const char* path);
void Skeleton_DisposePageTexture(sk::AtlasPage* page);

// Sprite frame rate and game frame rate of the timing rules.
float Skeleton_SpriteFrameRate(const CSprite* sprite);
float Skeleton_GameFrameRate();

// Unscrambles a record block in place.
void Skeleton_Unscramble(uint8_t* bytes, int64_t length);
// The inverse, for writers of records.
void Skeleton_Scramble(uint8_t* bytes, int64_t length);

// The skeleton body of a sprite record (kind 2) from its first word; false for a damaged body.
bool Skeleton_ReadRecordBody(CSprite* sprite, const uint8_t* record, const uint8_t* base, const uint8_t* end,
                             uint64_t body);

// Drawing (SkeletonAnimation_Draw.cpp): a posed skeleton through the batch, and the sprite drawer's path.
extern bool g_SkeletonBlendModes;
void CSkeletonSprite_Render(CSkeletonSprite* sprite, sk::Skeleton* skeleton, uint32_t colour, float alpha);
void CSkeletonSprite_Draw(CSkeletonSprite* sprite, uint32_t colour, float frame, float x, float y, float xscale,
                          float yscale, float angle, float alpha);
// With an instance that has skeleton state that state is used and kept, else a temporary one;
// null names mean the first animation and the default skin.
void CSkeletonSprite_DrawAnimation(CSkeletonSprite* sprite, const char* animation, const char* skin, uint32_t colour,
                                   CInstance* inst, float frame, float x, float y, float xscale, float yscale,
                                   float angle, float alpha);
void CSkeletonSprite_DrawTime(CSkeletonSprite* sprite, const char* animation, const char* skin, uint32_t colour,
                              float seconds, float x, float y, float xscale, float yscale, float angle, float alpha);
// A copy of another instance's state, drawn with its slots' attachments.
void CSkeletonSprite_DrawInstance(CSkeletonSprite* sprite, const CSkeletonInstance* other, const char* animation,
                                  const char* skin, uint32_t colour, float frame, float x, float y, float xscale,
                                  float yscale, float angle, float alpha);
// The bounding polygons and their box in the current draw colour (the colour argument is unused).
void CSkeletonSprite_DrawCollision(CSkeletonSprite* sprite, const char* animation, uint32_t colour, CSprite* owner,
                                   float frame, float x, float y, float xscale, float yscale, float angle);
void CSkeletonSprite_DrawBounds(const sk::SkeletonBounds* bounds);
// Clears the list, then names the slots whose attachment covers (px, py), the last drawn first.
void CSkeletonSprite_FindSlotAtPoint(CSkeletonSprite* sprite, CInstance* inst, const char* animation,
                                     const char* skin, CDS_List* list, float frame, float x, float y, float xscale,
                                     float yscale, float angle, float px, float py);
