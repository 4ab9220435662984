/*
 * Turns skeleton JSON and atlas text into data shared by a sprite, and poses skeletons from that
 * data for bounds and collision tests. CSkeletonSprite owns the atlas, the reader and the skeleton
 * data; CSkeletonInstance borrows the data and owns its skeleton, animation state, bounds and
 * created attachments, so the sprite's data must outlive its instances. While a load runs,
 * embedded page images travel to the atlas page hook through file-level globals, which makes
 * loading one at a time. Collision tests first go through Update, which steps the tracks by the
 * change in frame, applies them, places the root bone, and then rebuilds world transforms and
 * bounds.
 */
#include "Files/Animation/SkeletonAnimation_Class.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Code/Code_BuiltinVariables.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Bytes.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_DS_Services.h"
#include "Platform/MemoryManager.h"

// Id of the map that describes the animation event now running, and -1 outside such an event. The
// listener sets it for the length of the event and puts the previous value back afterwards.
int32_t g_EventDataMapId = -1;
int32_t Event_CurrentDataMapId() { return g_EventDataMapId; }

namespace
{
// The page images of the load in progress; a page count of 0 means the pages come from files.
struct PageImage
{
    // Points into the block handed to the loader and is not owned here, so an entry is usable only
    // while that load runs.
    const uint8_t* data;
    // The length is in bytes of the stored image, and 0 means the page has none. Width and height
    // come from the record, not from decoding.
    int32_t length, width, height;
};
// The buffer is kept from load to load and only grows, so g_PageCount, not the capacity, tells how
// many entries belong to the current load.
PageImage* g_PageImages = nullptr;
int32_t g_PageCapacity = 0;
int32_t g_PageCount = 0;
// The image the next page will take. Pages are matched to images by order, not by name, so it must
// be reset to 0 before each atlas is read.
int32_t g_NextPage = 0;
// True only while a sprite frees its own atlas. Atlases made for created attachments point at a
// texture that belongs to someone else, and with this flag false their disposal leaves that
// texture alone.
bool g_DisposingAtlas = false;

// Skeletons are posed with y pointing down from start-up, so bounds and collisions before the
// first skeleton draw are not mirrored.
const bool g_YDownAtStart = (sk::Bone_SetYDown(true), true);

// Both directions start from this value, so text scrambled under another seed would not read back.
constexpr uint8_t kScrambleSeed = 0x4D;
// The cast keeps the low eight bits, so the keys run 0x4D, 0x94, 0xF7 and so on: 77 * 5 + 19 is
// 404, which wraps to 148, or 0x94.
uint8_t NextKey(uint8_t key) { return uint8_t(key * 5 + 0x13); }

// Stores the same two pointers each time, so the load and free paths can call it without knowing
// whether it has already run.
void EnsureHooks() { sk::Atlas_SetHooks(Skeleton_CreatePageTexture, Skeleton_DisposePageTexture); }

// Makes room for at least count entries. On failure the old buffer and capacity stay as they were,
// and the caller gives up the load.
bool EnsurePageCapacity(int32_t count)
{
    if (count <= g_PageCapacity) return true;
    // Held in a local first, because writing a failed result straight to the global would lose the
    // only pointer to the old buffer.
    auto* grown = static_cast<PageImage*>(MEM_REALLOC(g_PageImages, size_t(count) * sizeof(PageImage)));
    if (grown == nullptr) return false;
    g_PageImages = grown;
    g_PageCapacity = count;
    return true;
}

void AddString(CDS_List* list, const std::string& text)
{
    RValue v;
    InitStringValue(&v, text.c_str());
    list->Add(&v);
    FreeValue(&v);
}

// A real holds no text, so unlike in AddString there is no value to release after adding it.
void AddReal(CDS_List* list, double d)
{
    RValue v;
    SetRealValue(&v, d);
    list->Add(&v);
}

// Brings a into the range from 0 up to but not including n, also for negative input: Wrap(-3, 10)
// takes the remainder -3, adds 10 and gives 7. The outer fmod turns a sum of exactly n back into
// 0. With n at 0 or below, a is returned unchanged, which avoids a NaN.
float Wrap(float a, float n) { return n > 0 ? std::fmod(std::fmod(a, n) + n, n) : a; }

// Leaves the output untouched when the key is missing or its value is not a real, so a caller can
// preset a default. The entry belongs to the map, so callers run this under the lock that WithMap
// holds.
bool FindNumber(CDS_Map* map, const char* key, double* out)
{
    RValue k;
    InitStringValue(&k, key);
    DsMapEntry* e = map->Find(&k);
    FreeValue(&k);
    // Only the low 24 bits are compared as the kind; the bits above them are ignored. A number
    // stored as some other kind counts as missing.
    if (e == nullptr || (e->value.kind & 0xFFFFFF) != VALUE_REAL) return false;
    *out = e->value.val;
    return true;
}

} // namespace

// Subtracts a key that depends only on the byte's position, so a stored 0xC8 at the start becomes
// 0xC8 - 0x4D = 0x7B, an opening brace. The bytes change in place, and a second pass would garble
// them. The key restarts with each call, so the JSON and the atlas text must be decoded by
// separate calls.
void Skeleton_Unscramble(uint8_t* bytes, int64_t length)
{
    uint8_t key = kScrambleSeed;
    for (int64_t i = 0; i < length; ++i)
    {
        bytes[i] = uint8_t(bytes[i] - key);
        key = NextKey(key);
    }
}

// Adds the same keys that Skeleton_Unscramble subtracts, modulo 256, so 0x7B at the start becomes
// 0xC8. The two undo each other only when given the same start of the text.
void Skeleton_Scramble(uint8_t* bytes, int64_t length)
{
    uint8_t key = kScrambleSeed;
    for (int64_t i = 0; i < length; ++i)
    {
        bytes[i] = uint8_t(bytes[i] + key);
        key = NextKey(key);
    }
}

// For data older than version 2 the rate is the room's speed, or 30 when no room is current;
// otherwise it is the global game speed.
float Skeleton_GameFrameRate()
{
    if (!g_IsDataVersion2) return g_CurrentRoom != nullptr ? float(g_CurrentRoom->m_speed) : 30.0f;
    return float(FrameTiming_GetSpeed());
}

// Like the game rate, except that in version 2 data a sprite whose frame_type is not 1 brings its
// own rate. A null sprite gives the same result as Skeleton_GameFrameRate, which UpdateAtTime
// relies on.
float Skeleton_SpriteFrameRate(const CSprite* sprite)
{
    if (!g_IsDataVersion2) return g_CurrentRoom != nullptr ? float(g_CurrentRoom->m_speed) : 30.0f;
    if (sprite != nullptr && sprite->frame_type != 1) return sprite->frame_speed;
    return float(FrameTiming_GetSpeed());
}

// --- host hooks --------------------------------------------------------------------------------

void Skeleton_CreatePageTexture(sk::AtlasPage* page, const char* path)
{
    page->rendererObject = 0;
    // A non-zero count means one of the data loaders has queued images, so the path is ignored and
    // the next image is taken.
    if (g_PageCount != 0)
    {
        const PageImage& e = g_PageImages[g_NextPage];
        page->width = e.width, page->height = e.height;
        // Zero width and height go with bytes that are still encoded, and the byte count is passed
        // instead. The file branch below passes decoded pixels with their real size.
        page->rendererObject = e.length > 0 ? CreateTextureFromPixels(0, 0, e.data, e.length) : -1;
        // Stops on the last entry, so an atlas naming more pages than there are images reuses the
        // last one: three pages with two images take images 0, 1 and 1.
        if (g_NextPage < g_PageCount - 1) ++g_NextPage;
        // An image that does not decode leaves the page without a texture, so its attachments are skipped.
        const TextureEntry* made = page->rendererObject >= 0 ? GetTextureEntry(int32_t(page->rendererObject)) : nullptr;
        if (made != nullptr && made->texture == nullptr)
        {
            // The texture entry exists even though decoding failed, so it is given back before the
            // id is dropped.
            FreeTexture(int32_t(page->rendererObject));
            page->rendererObject = -1;
        }
        return;
    }
    // Page files are names from a file, so they resolve inside the save area or the bundle.
    int64_t size = 0;
    // The save area is tried first, so a file there takes precedence over a bundled file of the
    // same name.
    char* bytes = LoadSave_SaveFileExists(path) ? LoadSave_ReadSaveFile(path, &size)
                  : LoadSave_BundleFileExists(path) ? LoadSave_ReadBundleFile(path, &size)
                                                    : nullptr;
    // A page without an image gets no texture (-1), so its attachments are skipped.
    page->rendererObject = -1;
    if (bytes == nullptr) return;
    int w = 0, h = 0;
    uint8_t* pixels = size > 0 && size < INT32_MAX ? DecodePNG(bytes, int(size), &w, &h) : nullptr;
    // When decoding fails, the page keeps the size the atlas text gave it and the id stays at -1.
    if (pixels != nullptr && w > 0 && h > 0)
    {
        page->width = w, page->height = h;
        page->rendererObject = CreateTextureFromPixels(w, h, pixels, w * h * 4);
    }
    // The pixels belong to the decoder, so they can be released only after the texture has been
    // created from them.
    FreeDecodedPNG();
    MemoryManager_Free(bytes);
}

void Skeleton_DisposePageTexture(sk::AtlasPage* page)
{
    // Negative ids mark pages that never got a texture.
    if (g_DisposingAtlas && page->rendererObject >= 0) FreeTexture(int32_t(page->rendererObject));
}

// Passes an animation's event keys on to game code; the other notifications, such as start and
// complete, are dropped. The key's details go into a temporary map, which is current while the
// event runs on g_CurrentInstance and is destroyed afterwards. Without a current instance the key
// is ignored.
void Skeleton_AnimationListener(sk::AnimationState*, sk::EventType type, sk::TrackEntry* entry,
                                const sk::Event* event)
{
    CInstance* self = g_CurrentInstance;
    if (type != sk::EVENT_EVENT || event == nullptr || self == nullptr) return;
    const char* name = event->data != nullptr ? event->data->name.c_str() : "";
    // A string set on the key itself wins over the default string of the event's definition.
    const char* text = event->hasString ? event->stringValue.c_str()
                       : event->data != nullptr ? event->data->stringValue.c_str()
                                                : "";
    // Each of the five entries is a key, a number and a string. A null string makes the entry a
    // number, so "track" is stored as a real and "name" as text.
    const int32_t id = CreateDsMap(5, "name", 0.0, name, "track", double(entry != nullptr ? entry->trackIndex : 0),
                                   nullptr, "integer", double(event->intValue), nullptr, "float",
                                   double(event->floatValue), nullptr, "string", 0.0, text);
    const CDS_Map* made = DS_GetMap(id);
    const uint32_t serial = made != nullptr ? made->m_serial : 0;
    // The event's code may advance another skeleton and land here again, so the outer id is kept
    // and restored after the nested event ends.
    const int32_t outer = g_EventDataMapId;
    g_EventDataMapId = id;
    PerformEventFilteredCatch(self, self, 7, 59);
    if (id >= 0)
    {
        // The lock covers the lookup, the serial comparison and the destroy, so the id cannot pass
        // to a new map between those steps.
        DsMutex_Lock();
        // A script that destroyed the map and made another under the same id keeps the new one.
        CDS_Map* map = DS_GetMap(id);
        if (map != nullptr && map->m_serial == serial) DsMap_Destroy(id);
        DsMutex_Unlock();
    }
    g_EventDataMapId = outer >= 0 ? outer : -1;
}

// --- CSkeletonSprite ---------------------------------------------------------------------------

namespace
{
// The atlas is read first because the skeleton reader resolves attachments against it. On failure
// the parts made so far stay in the sprite, and its next Free disposes of them. The reader's
// message is passed on here, while the atlas reader reports its own errors.
bool Build(CSkeletonSprite* s, const char* json, int32_t jsonLength, const char* atlas, int32_t atlasLength,
           const char* directory)
{
    EnsureHooks();
    s->m_atlas = sk::Atlas_Create(atlas, atlasLength, directory);
    if (s->m_atlas == nullptr) return false;
    s->m_json = sk::SkeletonJson_Create(s->m_atlas);
    s->m_data = sk::SkeletonJson_ReadSkeletonData(s->m_json, json, jsonLength);
    if (s->m_data == nullptr) Skeleton_ErrorHook(s->m_json->error.c_str());
    return s->m_data != nullptr;
}
} // namespace

// Expects the JSON, the atlas text and one image back to back in the block. Both texts are
// unscrambled in place, so the block must be writable and must not have been decoded already. The
// image bytes are used as they are.
bool CSkeletonSprite::LoadFromData(uint8_t* block, int32_t jsonLength, int32_t atlasLength, int32_t imageLength,
                                   int32_t imageWidth, int32_t imageHeight)
{
    Free();
    if (!EnsurePageCapacity(1)) return false;
    g_PageImages[0] = {block + jsonLength + atlasLength, imageLength, imageWidth, imageHeight};
    // A non-zero count sends the page hook to the queued image. It goes back to 0 after the build,
    // or a later load from files would read an entry whose block may be gone.
    g_PageCount = 1, g_NextPage = 0;
    Skeleton_Unscramble(block, jsonLength);
    Skeleton_Unscramble(block + jsonLength, atlasLength);
    const bool ok = Build(this, reinterpret_cast<const char*>(block), jsonLength,
                          reinterpret_cast<const char*>(block) + jsonLength, atlasLength, "");
    g_PageCount = 0;
    return ok;
}

// Like LoadFromData, but the texts are followed by a run of pages, each a 12-byte header of width,
// height and byte count and then that many bytes. With texts of 100 and 50 bytes the first header
// is at 150, and a 200-byte image puts the next one at 362.
bool CSkeletonSprite::LoadFromDataPages(uint8_t* block, const uint8_t* blockEnd, int32_t jsonLength,
                                        int32_t atlasLength, int32_t pageCount)
{
    Free();
    // With no pages g_PageCount stays 0, so the page hook looks for page files by name instead.
    if (pageCount < 0 || !EnsurePageCapacity(std::max(pageCount, 1))) return false;
    const uint8_t* at = block + jsonLength + atlasLength;
    for (int32_t i = 0; i < pageCount; ++i)
    {
        if (blockEnd - at < 12) return false;
        uint32_t w, h, n;
        // Image lengths need not be multiples of four, so a header can sit at an unaligned address
        // and is copied out rather than read through a pointer.
        memcpy(&w, at, 4), memcpy(&h, at + 4, 4), memcpy(&n, at + 8, 4);
        // Compares the count with the bytes that remain instead of adding it to the pointer, so a
        // huge count cannot wrap past the end.
        if (uint64_t(blockEnd - at - 12) < n || w > 65536 || h > 65536) return false;
        g_PageImages[i] = {at + 12, int32_t(n), int32_t(w), int32_t(h)};
        at += 12 + uint64_t(n);
    }
    g_PageCount = pageCount, g_NextPage = 0;
    // Decoding waits until the page table has been checked, so a rejected block is left unchanged.
    Skeleton_Unscramble(block, jsonLength);
    Skeleton_Unscramble(block + jsonLength, atlasLength);
    const bool ok = Build(this, reinterpret_cast<const char*>(block), jsonLength,
                          reinterpret_cast<const char*>(block) + jsonLength, atlasLength, "");
    g_PageCount = 0;
    return ok;
}

// Loads the .atlas and .json files that share the path's folder and base name, whatever extension
// the path has. For "spr/hero.json" the folder is "spr/" and the name is "hero", so it reads
// "spr/hero.atlas" and "spr/hero.json". Both files must be found.
bool CSkeletonSprite::LoadFromFile(const char* path)
{
    Free();
    const std::string p = path != nullptr ? path : "";
    const size_t dot = p.rfind('.');
    const size_t stem = dot == std::string::npos ? p.size() : dot;
    // Searches backwards from just before the extension. The test for 0 keeps stem - 1 from
    // wrapping round to a huge index.
    const size_t sep = p.find_last_of("/\\", stem == 0 ? 0 : stem - 1);
    const std::string dir = sep == std::string::npos ? "" : p.substr(0, sep + 1);
    const std::string name = p.substr(dir.size(), stem - dir.size());
    // Makes the page hook load images from files next to the atlas.
    g_PageCount = 0;
    auto read = [](const std::string& file, int64_t* size) -> char* {
        if (LoadSave_SaveFileExists(file.c_str())) return LoadSave_ReadSaveFile(file.c_str(), size);
        if (LoadSave_BundleFileExists(file.c_str())) return LoadSave_ReadBundleFile(file.c_str(), size);
        return nullptr;
    };
    int64_t atlasSize = 0, jsonSize = 0;
    char* atlas = read(dir + name + ".atlas", &atlasSize);
    char* json = read(dir + name + ".json", &jsonSize);
    bool ok = false;
    // The readers take 32-bit lengths, so larger files are refused before the sizes are narrowed.
    if (atlas != nullptr && json != nullptr && atlasSize < INT32_MAX && jsonSize < INT32_MAX)
    {
        EnsureHooks();
        m_atlas = sk::Atlas_Create(atlas, int32_t(atlasSize), dir.c_str());
        if (m_atlas != nullptr && !m_atlas->regions.empty())
        {
            const sk::AtlasRegion& r = m_atlas->regions[0];
            ReleaseLog("First region name: %s, x: %d, y: %d\n", r.name.c_str(), r.x, r.y);
        }
        if (m_atlas != nullptr && !m_atlas->pages.empty())
        {
            const sk::AtlasPage& pg = m_atlas->pages[0];
            ReleaseLog("First page name: %s, size: %d, %d\n", pg.name.c_str(), pg.width, pg.height);
        }
        if (m_atlas != nullptr)
        {
            m_json = sk::SkeletonJson_Create(m_atlas);
            m_data = sk::SkeletonJson_ReadSkeletonData(m_json, json, int32_t(jsonSize));
            if (m_data != nullptr)
            {
                if (m_data->defaultSkin != nullptr) ReleaseLog("Default skin name: %s\n", m_data->defaultSkin->name.c_str());
                ok = true;
            }
            else
                ReleaseLog("Error: %s\n", m_json->error.c_str());
        }
    }
    MemoryManager_Free(atlas);
    MemoryManager_Free(json);
    return ok;
}

// Disposes of the skeleton data before the atlas, because its attachments point into the atlas.
// Each load starts with this call, so a sprite can be loaded again, but instances still holding
// the old data must not be used afterwards.
void CSkeletonSprite::Free()
{
    sk::SkeletonData_Dispose(m_data);
    sk::SkeletonJson_Dispose(m_json);
    sk::SkeletonClipping_Dispose(m_clipper);
    m_data = nullptr, m_json = nullptr, m_clipper = nullptr;
    if (m_atlas != nullptr)
    {
        EnsureHooks();
        // Raised only around this one dispose, so the page hook frees the textures this sprite's
        // load created.
        g_DisposingAtlas = true;
        sk::Atlas_Dispose(m_atlas);
        g_DisposingAtlas = false;
        m_atlas = nullptr;
    }
    m_premultiplied = false;
}

int32_t CSkeletonSprite::GetAtlasPageCount() const { return m_atlas != nullptr ? int32_t(m_atlas->pages.size()) : 0; }

// An index out of range falls back to page 0. The result is -1 when there are no pages, or when
// the chosen page got no texture.
int32_t CSkeletonSprite::GetAtlasPageTexture(int32_t index) const
{
    if (m_atlas == nullptr || m_atlas->pages.empty()) return -1;
    if (index <= 0 || size_t(index) >= m_atlas->pages.size()) index = 0;
    return int32_t(m_atlas->pages[size_t(index)].rendererObject);
}

void CSkeletonSprite::ListAnimations(CDS_List* list) const
{
    if (m_data != nullptr && list != nullptr)
        for (const sk::Animation& a : m_data->animations) AddString(list, a.name);
}

void CSkeletonSprite::ListSkins(CDS_List* list) const
{
    if (m_data != nullptr && list != nullptr)
        for (const sk::Skin* s : m_data->skins) AddString(list, s->name);
}

void CSkeletonSprite::ListBones(CDS_List* list) const
{
    if (m_data != nullptr && list != nullptr)
        for (const sk::BoneData& b : m_data->bones) AddString(list, b.name);
}

void CSkeletonSprite::ListSlots(CDS_List* list) const
{
    if (m_data != nullptr && list != nullptr)
        for (const sk::SlotData& s : m_data->slots) AddString(list, s.name);
}

// Adds one new map per slot to the list, stored by id. Nothing here destroys those maps, so that
// falls to the caller. The attachment named is the one from the setup pose.
void CSkeletonSprite::GetSlotData(CDS_List* list) const
{
    if (m_data == nullptr || list == nullptr) return;
    for (const sk::SlotData& s : m_data->slots)
    {
        const char* attachment = s.attachmentName.empty() ? "(none)" : s.attachmentName.c_str();
        AddReal(list, CreateDsMap(3, "name", 0.0, s.name.c_str(), "bone", 0.0,
                                  m_data->bones[size_t(s.bone)].name.c_str(), "attachment", 0.0, attachment));
    }
}

float CSkeletonSprite::FirstAnimationDuration() const
{
    return m_data != nullptr && !m_data->animations.empty() ? m_data->animations[0].duration : 0.0f;
}

// --- CSkeletonInstance -------------------------------------------------------------------------

CSkeletonInstance::CSkeletonInstance(const CSkeletonSprite* sprite)
{
    // Without loaded data nothing is set up, which is why the methods below test their pointers
    // before use.
    if (sprite != nullptr && sprite->m_data != nullptr) Init(sprite->m_data);
}

// The skeleton data is left alone because the sprite owns it. Entry i of the two created arrays
// belongs together: the attachment points at the atlas, and both end here.
CSkeletonInstance::~CSkeletonInstance()
{
    if (m_state != nullptr)
    {
        sk::AnimationState_Dispose(m_state);
        sk::AnimationStateData_Dispose(m_stateData);
    }
    if (m_skeleton != nullptr)
    {
        sk::SkeletonBounds_Dispose(m_bounds);
        sk::Skeleton_Dispose(m_skeleton);
    }
    for (int32_t i = 0; i < m_createdCount; ++i)
    {
        // g_DisposingAtlas is false at this point, so the borrowed texture outlives the atlas.
        sk::Atlas_Dispose(m_createdAtlases[i]);
        delete m_createdAttachments[i];
    }
    MEM_FREE(m_createdAttachments);
    MEM_FREE(m_createdAtlases);
}

// Starts an animation, looping, on the track that drives the frame time. False means a hard cut:
// no mix is running and m_time restarts at 0. Otherwise m_time is kept, so the next Update
// measures its step from the frame already reached.
bool CSkeletonInstance::SetTrack0(const sk::Animation* animation)
{
    sk::TrackEntry* e = m_state->SetAnimation(0, animation, true);
    m_currentAnimation = animation;
    if (e != nullptr && e->mixDuration == 0)
    {
        m_time = 0;
        return false;
    }
    return true;
}

void CSkeletonInstance::Init(sk::SkeletonData* data)
{
    m_data = data;
    // A fresh skeleton at the origin would otherwise take the unchanged shortcut and never be posed.
    m_dirty = true;
    m_skeleton = sk::Skeleton_Create(data);
    if (m_skeleton == nullptr) return;
    // Update overwrites the root's scale on each full pass, so the setup scale is remembered here
    // as a factor. A root scale of 0.5 with an xscale of 2 then gives 1.
    m_baseScaleX = m_skeleton->bones[0].scaleX;
    m_baseScaleY = m_skeleton->bones[0].scaleY;
    m_stateData = sk::AnimationStateData_Create(data);
    m_state = sk::AnimationState_Create(m_stateData);
    if (m_state == nullptr) return;
    m_state->rendererObject = this;
    m_state->listener = Skeleton_AnimationListener;
    // The first animation in the file plays until another is chosen.
    if (!data->animations.empty()) SetTrack0(&data->animations[0]);
    if (data->defaultSkin != nullptr && !data->defaultSkin->name.empty() &&
        (m_skeleton->skin == nullptr || m_skeleton->skin->name != data->defaultSkin->name))
    {
        m_skeleton->SetSkinByName(data->defaultSkin->name);
        // Slots hold pointers to attachments, so after a change of skin they are reset to look up
        // the new skin's ones.
        m_skeleton->SetSlotsToSetupPose();
    }
    m_bounds = sk::SkeletonBounds_Create();
}

// The time is a frame number, not seconds; the tracks advance by the difference from the last
// call, so the order of calls matters. With a null context the event at the end is skipped.
void CSkeletonInstance::Update(CInstance* context, CSprite* sprite, float time, float x, float y, float xscale,
                               float yscale, float angle)
{
    if (m_skeleton == nullptr) return;
    float sx = xscale * m_baseScaleX, sy = yscale * m_baseScaleY;
    // The sign goes to the skeleton and the size to the root bone. An xscale of -2 with a base
    // scale of 0.5 gives a skeleton scaleX of -1 and a root scaleX of 1.
    const float signX = sx < 0 ? -1.0f : 1.0f, signY = sy < 0 ? -1.0f : 1.0f;
    sx = std::fabs(sx), sy = std::fabs(sy);
    sk::Bone& root = m_skeleton->bones[0];
    // Exact comparison works because a full pass stores these same values. Without a context the
    // last pose and bounds are reused. With one, the event still runs and may move bones, so the
    // transforms and bounds are rebuilt, but the tracks stand still.
    if (!m_dirty && time == m_time && x == m_skeleton->x && y == m_skeleton->y && root.scaleX == sx &&
        root.scaleY == sy && m_skeleton->scaleX == signX && m_skeleton->scaleY == signY && root.rotation == angle)
    {
        if (context == nullptr) return;
        PerformEventFilteredCatch(context, context, 7, 58);
        m_skeleton->UpdateWorldTransform();
        if (m_bounds != nullptr) m_bounds->Update(*m_skeleton, true);
        return;
    }
    // The sprite matters here only for its frame rate.
    if (sprite == nullptr && context != nullptr) sprite = Sprite_Data(context->i_spriteindex);
    sk::TrackEntry* track0 = m_state != nullptr ? m_state->GetCurrent(0) : nullptr;
    if (track0 != nullptr && track0->animation != nullptr)
    {
        // The loop's length in frames: a 2-second animation at 30 frames per second gives 60.
        const float frames = Skeleton_SpriteFrameRate(sprite) * track0->animation->duration;
        if (frames > 0 && std::isfinite(time))
        {
            // Both times are brought into the same loop, so what remains is to decide which way
            // round it the step went.
            float now = Wrap(time, frames), old = Wrap(m_time, frames);
            if (m_dirty || now != old)
            {
                int32_t d = now > old ? 1 : now < old ? -1 : 0;
                // A jump of half the loop or more looks more like a wrap than a move, so it says
                // nothing about direction.
                if (std::fabs(now - old) >= frames / 2) d = 0;
                // The direction of the previous step resolves a wrap. With 60 frames, going
                // forwards from 58 to 1 turns 1 into 61, a step of 3. Going backwards from 1 to 58
                // turns 1 into 61 as the old time, a step of -3.
                if (m_direction > 0 && now < old) now += frames;
                else if (m_direction < 0 && now > old) old += frames;
                m_direction = d;
                // Catches a forward wrap when the direction is not known: from 59 to 0 of 60, the
                // new time becomes 60 and the step is 1 frame instead of -59.
                if (old - now >= frames - 1) now += frames;
                const float duration = m_currentAnimation != nullptr ? m_currentAnimation->duration : 0;
                // The share of the loop covered becomes seconds: 3 of 60 frames in a 2-second
                // animation is 0.1. A backward step gives a negative value.
                if (m_state != nullptr) m_state->Update((now - old) / frames * duration);
            }
        }
    }
    // Sets the bones and slots from the tracks and passes crossed event keys to the listener.
    if (m_state != nullptr) m_state->Apply(m_skeleton);
    m_time = time;
    m_skeleton->x = x, m_skeleton->y = y;
    m_skeleton->scaleX = signX, m_skeleton->scaleY = signY;
    // Must follow Apply, which may pose the root like another bone and would replace the placement
    // the caller asked for.
    root.scaleX = sx, root.scaleY = sy, root.rotation = angle;
    // Cleared before the event runs, so a SetTrackFrame call made inside it can mark the pose
    // dirty again for the next update.
    m_dirty = false;
    // Runs after the tracks have posed the bones and before the world transforms are built, so
    // bone changes made by the event show in this same pass.
    if (context != nullptr) PerformEventFilteredCatch(context, context, 7, 58);
    m_skeleton->UpdateWorldTransform();
    if (m_bounds != nullptr) m_bounds->Update(*m_skeleton, true);
}

// Converts seconds to the frame number Update expects, rounded to the nearest frame: 0.5 seconds
// of a 2-second animation with 60 frames is frame 15. Update gets no sprite or context, so it
// works with the same game rate.
void CSkeletonInstance::UpdateAtTime(float seconds, float x, float y, float xscale, float yscale, float angle)
{
    const sk::TrackEntry* t0 = m_state != nullptr ? m_state->GetCurrent(0) : nullptr;
    const float frames = t0 != nullptr && t0->animation != nullptr ? Skeleton_GameFrameRate() * t0->animation->duration : 0;
    const float duration = m_currentAnimation != nullptr ? m_currentAnimation->duration : 0;
    const float frame = duration > 0 ? std::floor(seconds / duration * frames + 0.5f) : 0.0f;
    Update(nullptr, nullptr, frame, x, y, xscale, yscale, angle);
}

// A null name picks the first animation. True means the change did not cut hard, so false stands
// both for a cut and for an unknown name.
bool CSkeletonInstance::SetAnimation(const char* name)
{
    if (m_data == nullptr || m_state == nullptr) return false;
    const sk::Animation* a = name == nullptr ? (m_data->animations.empty() ? nullptr : &m_data->animations[0])
                                             : m_data->FindAnimation(name);
    if (a == nullptr) return false;
    return SetTrack0(a);
}

// Track 0 goes through SetAnimation because it drives the frame time. Higher tracks leave m_time
// alone and give false even on success, and an unknown name leaves the track as it was.
bool CSkeletonInstance::SetTrackAnimation(const char* name, int32_t track)
{
    if (m_data == nullptr || m_state == nullptr) return false;
    if (track == 0) return SetAnimation(name);
    if (name == nullptr || track < 0) return false;
    const sk::Animation* a = m_data->FindAnimation(name);
    if (a != nullptr) m_state->SetAnimation(track, a, true);
    return false;
}

// The text belongs to the sprite's animation data, so the pointer is good only as long as that
// data stays loaded.
const char* CSkeletonInstance::GetAnimationName(int32_t track) const
{
    const sk::TrackEntry* e = m_state != nullptr ? m_state->GetCurrent(track) : nullptr;
    return e != nullptr && e->animation != nullptr ? e->animation->name.c_str() : "";
}

void CSkeletonInstance::ClearTrack(int32_t track)
{
    if (m_state != nullptr) m_state->ClearTrack(track);
}

void CSkeletonInstance::SetAnimationMix(const char* from, const char* to, float duration)
{
    if (m_stateData != nullptr && from != nullptr && to != nullptr) m_stateData->SetMixByName(from, to, duration);
}

float CSkeletonInstance::GetTrackFrames(CSprite* sprite, int32_t track) const
{
    const sk::TrackEntry* e = m_state != nullptr ? m_state->GetCurrent(track) : nullptr;
    if (e == nullptr || e->animation == nullptr) return 0;
    return Skeleton_SpriteFrameRate(sprite) * e->animation->duration;
}

// The position within the loop in frames of the whole-number game rate. At 30 frames per second, a
// track time of 2.5 seconds in a 2-second animation is frame 75, which wraps to 15.
float CSkeletonInstance::GetTrackFrame(int32_t track) const
{
    const sk::TrackEntry* e = m_state != nullptr ? m_state->GetCurrent(track) : nullptr;
    const float rate = std::trunc(Skeleton_GameFrameRate());
    if (e == nullptr || e->animation == nullptr || rate <= 0) return 0;
    return Wrap(e->trackTime * rate, rate * e->animation->duration);
}

void CSkeletonInstance::SetTrackFrame(int32_t track, float frame)
{
    sk::TrackEntry* e = m_state != nullptr ? m_state->GetCurrent(track) : nullptr;
    const float rate = std::trunc(Skeleton_GameFrameRate());
    if (e == nullptr || e->animation == nullptr || rate <= 0 || !std::isfinite(frame)) return;
    // The reverse of GetTrackFrame: at a rate of 30 with a 2-second animation, frame 75 wraps to
    // 15 and becomes 0.5 seconds. m_time is not changed, so the next Update adds its own step on
    // top of this position.
    e->trackTime = Wrap(frame, e->animation->duration * rate) / rate;
    // The jump itself crosses no event keys.
    e->lastTime = e->trackTime;
    // Without this an Update with the same time and placement would take the shortcut and keep the
    // old pose.
    m_dirty = true;
}

float CSkeletonInstance::GetAnimationDuration(const char* name) const
{
    const sk::Animation* a = m_data != nullptr && name != nullptr ? m_data->FindAnimation(name) : nullptr;
    if (a == nullptr)
    {
        ReleaseLog("WARNING: Could not find animation \"%s\"\n", name != nullptr ? name : "");
        return 0;
    }
    return a->duration;
}

int32_t CSkeletonInstance::GetAnimationFrames(const char* name) const
{
    const sk::Animation* a = m_data != nullptr && name != nullptr ? m_data->FindAnimation(name) : nullptr;
    if (a == nullptr)
    {
        ReleaseLog("WARNING: Could not find animation \"%s\"\n", name != nullptr ? name : "");
        return 0;
    }
    // Adding a half before the cast rounds to the nearest frame: 1.99 seconds at 30 is 59.7, which
    // gives 60. The result is capped because converting a double too large for the integer type is
    // undefined.
    const double frames = double(std::trunc(Skeleton_GameFrameRate())) * a->duration + 0.5;
    return frames < 2147483647.0 ? int32_t(frames) : INT32_MAX;
}

// Returns the times, in frames at the game rate, at which the named event fires. The array comes
// from MEM_ALLOC and belongs to the caller; each failure returns null with a count of 0.
float* CSkeletonInstance::GetEventFrames(const char* animation, const char* event, int32_t* count) const
{
    *count = 0;
    const sk::Animation* a = m_data != nullptr && animation != nullptr ? m_data->FindAnimation(animation) : nullptr;
    if (a == nullptr)
    {
        ReleaseLog("WARNING: Could not find animation \"%s\"\n", animation != nullptr ? animation : "");
        return nullptr;
    }
    if (a->timelines.empty())
    {
        ReleaseLog("WARNING: Animation \"%s\" has no timelines\n", animation);
        return nullptr;
    }
    const sk::Timeline* t = nullptr;
    // Takes the first event timeline and ignores later ones.
    for (const sk::Timeline& tl : a->timelines)
        if (t == nullptr && tl.type == sk::TIMELINE_EVENT) t = &tl;
    if (t == nullptr)
    {
        ReleaseLog("WARNING: Could not find any events in animation \"%s\"\n", animation);
        return nullptr;
    }
    // Sized for all keys in the timeline, so the buffer can be longer than the count returned.
    auto* out = static_cast<float*>(MEM_ALLOC(t->events.size() * sizeof(float)));
    const float rate = Skeleton_GameFrameRate();
    for (const sk::Event& e : t->events)
        if (event != nullptr && e.data->name == event) out[(*count)++] = e.time * rate;
    if (*count == 0)
    {
        ReleaseLog("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n", event != nullptr ? event : "",
                   animation);
        MEM_FREE(out);
        return nullptr;
    }
    return out;
}

// A null name asks for the default skin, and does nothing when the data has none.
void CSkeletonInstance::SetSkin(const char* name)
{
    if (m_skeleton == nullptr) return;
    std::string wanted;
    if (name != nullptr) wanted = name;
    else if (m_data->defaultSkin != nullptr) wanted = m_data->defaultSkin->name;
    else return;
    // Choosing the skin already worn leaves the slots alone, so attachments set by hand survive. A
    // real change resets the slots.
    if (m_skeleton->skin != nullptr && m_skeleton->skin->name == wanted) return;
    if (m_skeleton->SetSkinByName(wanted)) m_skeleton->SetSlotsToSetupPose();
}

const char* CSkeletonInstance::GetSkinName() const
{
    return m_skeleton != nullptr && m_skeleton->skin != nullptr ? m_skeleton->skin->name.c_str() : "";
}

// --- slots, attachments, bones -----------------------------------------------------------------

void CSkeletonInstance::SetSlotColour(const char* slot, uint32_t colour)
{
    sk::Slot* s = m_skeleton != nullptr && slot != nullptr ? m_skeleton->FindSlot(slot) : nullptr;
    // Red is in the low byte: 0x0080FF gives red 1, green 128 / 255 and blue 0. The slot's alpha
    // is kept, as SetSlotAlpha handles it.
    if (s != nullptr)
        s->color.Set(float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                     float((colour >> 16) & 0xFF) / 255.0f, s->color.a);
}

void CSkeletonInstance::SetSlotAlpha(const char* slot, float alpha)
{
    sk::Slot* s = m_skeleton != nullptr && slot != nullptr ? m_skeleton->FindSlot(slot) : nullptr;
    if (s != nullptr) s->color.a = alpha;
}

// Packs the colour with red in the low byte and the top byte fixed at 0xFF, so alpha has to be
// read through GetSlotAlpha. A missing slot reads as white.
uint32_t CSkeletonInstance::GetSlotColour(const char* slot) const
{
    const sk::Slot* s = m_skeleton != nullptr && slot != nullptr ? m_skeleton->FindSlot(slot) : nullptr;
    if (s == nullptr) return 0xFFFFFFFFu;
    sk::Color c = s->color;
    // Keeps the products below within a byte; a larger value would spill into the next channel,
    // and a negative one cannot be converted to unsigned. Fractions are cut off, so 0.5 becomes
    // 127.
    c.Clamp();
    return uint32_t(c.r * 255) | uint32_t(c.g * 255) << 8 | uint32_t(c.b * 255) << 16 | 0xFF000000u;
}

float CSkeletonInstance::GetSlotAlpha(const char* slot) const
{
    const sk::Slot* s = m_skeleton != nullptr && slot != nullptr ? m_skeleton->FindSlot(slot) : nullptr;
    return s != nullptr ? s->color.a : 1.0f;
}

// Reports the attachments the slots show now, where the sprite's version reports those of the
// setup pose. The maps added to the list are again left to the caller.
void CSkeletonInstance::GetSlotData(CDS_List* list) const
{
    if (m_skeleton == nullptr || list == nullptr) return;
    for (const sk::Slot& s : m_skeleton->slots)
    {
        if (s.data == nullptr) continue;
        const char* attachment = s.attachment != nullptr ? s.attachment->name.c_str() : "(none)";
        AddReal(list, CreateDsMap(3, "name", 0.0, s.data->name.c_str(), "bone", 0.0,
                                  m_data->bones[size_t(s.data->bone)].name.c_str(), "attachment", 0.0, attachment));
    }
}

// Looks in the current skin, then in the other skins, then among the created attachments. With
// createdOnly the skins are skipped, which reaches a created attachment whose name a skin also
// uses. A null name empties the slot, and an unknown one leaves it unchanged.
void CSkeletonInstance::SetAttachment(const char* slot, const char* name, bool createdOnly)
{
    if (m_skeleton == nullptr)
    {
        ReleaseLog("Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n",
                   name != nullptr ? name : "", slot != nullptr ? slot : "");
        return;
    }
    // A skin is needed even to empty a slot or to use a created attachment.
    if (m_skeleton->skin == nullptr)
    {
        ReleaseLog("Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n",
                   name != nullptr ? name : "", slot != nullptr ? slot : "");
        return;
    }
    const int32_t index = slot != nullptr ? m_skeleton->FindSlotIndex(slot) : -1;
    if (index < 0) return;
    sk::Slot& s = m_skeleton->slots[size_t(index)];
    if (name == nullptr)
    {
        s.attachment = nullptr;
        return;
    }
    if (!createdOnly)
    {
        sk::Attachment* found = m_skeleton->skin->GetAttachment(index, name);
        // The loop condition stops at the first hit, so the order of the skins in the data decides
        // between equal names.
        for (size_t i = 0; found == nullptr && i < m_data->skins.size(); ++i)
            if (m_data->skins[i] != m_skeleton->skin) found = m_data->skins[i]->GetAttachment(index, name);
        if (found != nullptr)
        {
            s.attachment = found;
            return;
        }
    }
    // Created attachments are not tied to a slot. The oldest match wins, so making another under
    // the same name does not replace it.
    for (int32_t i = 0; i < m_createdCount; ++i)
        if (m_createdAttachments[i]->name == name)
        {
            s.attachment = m_createdAttachments[i];
            return;
        }
}

const char* CSkeletonInstance::GetAttachment(const char* slot) const
{
    const sk::Slot* s = m_skeleton != nullptr && slot != nullptr ? m_skeleton->FindSlot(slot) : nullptr;
    return s != nullptr && s->attachment != nullptr ? s->attachment->name.c_str() : "";
}

// Success returns the caller's own name pointer rather than stored text, so it lives as long as
// the caller's string. Any skin counts, not just the current one, and created attachments match
// for every slot.
const char* CSkeletonInstance::FindAttachment(const char* slot, const char* name) const
{
    if (m_skeleton == nullptr || slot == nullptr || name == nullptr) return nullptr;
    const int32_t index = m_skeleton->FindSlotIndex(slot);
    if (index < 0) return nullptr;
    for (const sk::Skin* skin : m_data->skins)
        if (skin->GetAttachment(index, name) != nullptr) return name;
    for (int32_t i = 0; i < m_createdCount; ++i)
        if (m_createdAttachments[i]->name == name) return name;
    return nullptr;
}

namespace
{
// Runs the body with the data-structure lock held, so the map cannot be destroyed by another
// holder of that lock in the middle of a group of reads or writes. False means no map has the id.
template <typename F> bool WithMap(int32_t id, F&& body)
{
    DsMutex_Lock();
    CDS_Map* map = DS_GetMap(id);
    if (map != nullptr) body(map);
    DsMutex_Unlock();
    return map != nullptr;
}

// The null string marks the value as a number. Entries that hold text, such as "parent", pass the
// string and a 0 instead.
void Put(CDS_Map* map, const char* key, double value) { map->AddKeyValue(key, nullptr, value); }
} // namespace

// Fills the map with the bone's setup pose. The map is cleared first, so keys from earlier use do
// not linger, and a root bone gets an empty "parent".
bool CSkeletonInstance::GetBoneData(const char* bone, int32_t map) const
{
    const sk::Bone* b = m_skeleton != nullptr && bone != nullptr ? m_skeleton->FindBone(bone) : nullptr;
    if (b == nullptr) return false;
    const sk::BoneData& d = *b->data;
    return WithMap(map, [&](CDS_Map* m) {
        m->Clear();
        Put(m, "length", d.length), Put(m, "x", d.x), Put(m, "y", d.y), Put(m, "angle", d.rotation);
        Put(m, "xscale", d.scaleX), Put(m, "yscale", d.scaleY);
        m->AddKeyValue("parent", d.parent >= 0 ? m_data->bones[size_t(d.parent)].name.c_str() : "", 0);
    });
}

// Changes only the values whose keys are present and real, so a map with just "angle" turns the
// bone and leaves the rest. "parent" is not read, so the hierarchy stays fixed.
bool CSkeletonInstance::SetBoneData(const char* bone, int32_t map)
{
    const int32_t index = m_skeleton != nullptr && bone != nullptr ? m_data->FindBone(bone) : -1;
    if (index < 0) return false;
    // The setup pose belongs to the sprite's data, so every instance of the sprite sees it.
    sk::BoneData& d = m_data->bones[size_t(index)];
    return WithMap(map, [&](CDS_Map* m) {
        double v;
        if (FindNumber(m, "length", &v)) d.length = float(v);
        if (FindNumber(m, "x", &v)) d.x = float(v);
        if (FindNumber(m, "y", &v)) d.y = float(v);
        if (FindNumber(m, "angle", &v)) d.rotation = float(v);
        if (FindNumber(m, "xscale", &v)) d.scaleX = float(v);
        if (FindNumber(m, "yscale", &v)) d.scaleY = float(v);
    });
}

// Reports the bone as this instance has it now: local values as well as the world values from the
// last transform pass.
bool CSkeletonInstance::GetBoneState(const char* bone, int32_t map) const
{
    const sk::Bone* b = m_skeleton != nullptr && bone != nullptr ? m_skeleton->FindBone(bone) : nullptr;
    if (b == nullptr) return false;
    return WithMap(map, [&](CDS_Map* m) {
        m->Clear();
        Put(m, "x", b->x), Put(m, "y", b->y), Put(m, "angle", b->rotation);
        Put(m, "xscale", b->scaleX), Put(m, "yscale", b->scaleY);
        Put(m, "worldX", b->worldX), Put(m, "worldY", b->worldY);
        Put(m, "worldAngleX", b->WorldRotationX()), Put(m, "worldAngleY", b->WorldRotationY());
        Put(m, "worldScaleX", b->WorldScaleX()), Put(m, "worldScaleY", b->WorldScaleY());
        Put(m, "appliedAngle", b->appliedRotation);
        // A root bone has no "parent" key here, unlike in GetBoneData.
        if (b->parent >= 0) m->AddKeyValue("parent", m_data->bones[size_t(b->parent)].name.c_str(), 0);
    });
}

// Writes local values from the map to this instance's bone. They last until the tracks next pose
// the same values, which is why the event inside Update is a useful place to call it.
bool CSkeletonInstance::SetBoneState(const char* bone, int32_t map)
{
    sk::Bone* b = m_skeleton != nullptr && bone != nullptr ? m_skeleton->FindBone(bone) : nullptr;
    if (b == nullptr) return false;
    return WithMap(map, [&](CDS_Map* m) {
        double v;
        if (FindNumber(m, "angle", &v)) b->rotation = float(v);
        if (FindNumber(m, "xscale", &v)) b->scaleX = float(v);
        if (FindNumber(m, "yscale", &v)) b->scaleY = float(v);
        // Preset to the current position, so missing world keys count as unchanged.
        double wx = b->worldX, wy = b->worldY;
        FindNumber(m, "worldX", &wx);
        FindNumber(m, "worldY", &wy);
        // A map filled by GetBoneState holds both local and world positions, so a choice is
        // needed. If the world position differs by no more than 0.01 on either axis, "x" and "y"
        // apply. With worldX changed from 100 to 105 the world position wins and they are ignored.
        if (std::fabs(wx - b->worldX) <= 0.01 && std::fabs(wy - b->worldY) <= 0.01)
        {
            if (FindNumber(m, "x", &v)) b->x = float(v);
            if (FindNumber(m, "y", &v)) b->y = float(v);
            return;
        }
        float lx, ly;
        // A local position is measured in the parent's space, so the parent's transform is the one
        // to invert.
        if (b->parent >= 0)
            m_skeleton->bones[size_t(b->parent)].WorldToLocal(float(wx), float(wy), &lx, &ly);
        else
        {
            // The root's local position lives in the skeleton's frame, not in its own.
            const float fy = sk::Bone_IsYDown() ? -m_skeleton->scaleY : m_skeleton->scaleY;
            // For a skeleton at (10, 20) with both scales 1 and y pointing down, world (40, 50)
            // becomes local (30, -30). Update sets both skeleton scales to 1 or -1, so a pass
            // through it leaves no zero divisor.
            lx = (float(wx) - m_skeleton->x) / m_skeleton->scaleX;
            ly = (float(wy) - m_skeleton->y) / fy;
        }
        b->x = lx, b->y = ly;
    });
}

// --- bounds and collisions ---------------------------------------------------------------------

void CSkeletonInstance::Pose(float frame, float x, float y, float xscale, float yscale, float angle)
{
    // Without a context the event at the end of Update does not run. Event keys crossed by the
    // change of frame still reach the listener.
    Update(nullptr, nullptr, frame, x, y, xscale, yscale, angle);
}

bool CSkeletonInstance::GetBoundingBox(CInstance* context, float box[4], float frame, float x, float y, float xscale,
                                       float yscale, float angle)
{
    Update(context, nullptr, frame, x, y, xscale, yscale, angle);
    // With no bounding boxes in the pose the caller's box is left unwritten.
    if (m_bounds == nullptr || m_bounds->polygons.empty()) return false;
    const float v[4] = {m_bounds->minX, m_bounds->minY, m_bounds->maxX, m_bounds->maxY};
    // Adds a half and cuts towards zero, so 12.6 gives 13 and -3.2 gives -2. Infinite and NaN
    // values pass through unchanged.
    for (int i = 0; i < 4; ++i) box[i] = std::isfinite(v[i]) ? std::trunc(v[i] + 0.5f) : v[i];
    return true;
}

// Works from the current pose without stepping the animation, but rebuilds the transforms so that
// bone changes made since the last update count. Unlike GetBoundingBox it does not round.
bool CSkeletonInstance::GetMinMax(float* minX, float* minY, float* maxX, float* maxY)
{
    if (m_skeleton == nullptr || m_bounds == nullptr) return false;
    m_skeleton->UpdateWorldTransform();
    m_bounds->Update(*m_skeleton, true);
    if (m_bounds->polygons.empty()) return false;
    *minX = m_bounds->minX, *minY = m_bounds->minY, *maxX = m_bounds->maxX, *maxY = m_bounds->maxY;
    return true;
}

int32_t CSkeletonInstance::GetNumBounds()
{
    if (m_skeleton == nullptr || m_bounds == nullptr) return 0;
    // The number of boxes depends on what the slots hold, not on where the bones are, so the
    // transforms are not rebuilt first.
    m_bounds->Update(*m_skeleton, true);
    return int32_t(m_bounds->polygons.size());
}

// Meant to be called with null points to learn the count, then with room for two floats per point.
// The name belongs to the attachment, so it is not the caller's to free.
bool CSkeletonInstance::GetBounds(int32_t index, const char** name, int32_t* count, float* points)
{
    if (index < 0 || m_skeleton == nullptr || m_bounds == nullptr) return false;
    m_skeleton->UpdateWorldTransform();
    m_bounds->Update(*m_skeleton, true);
    if (size_t(index) >= m_bounds->polygons.size()) return false;
    // Polygons and boundingBoxes run in parallel, so one index serves both.
    const sk::Polygon& p = m_bounds->polygons[size_t(index)];
    *name = m_bounds->boundingBoxes[size_t(index)]->name.c_str();
    *count = int32_t(p.vertices.size() / 2);
    if (points != nullptr) std::copy(p.vertices.begin(), p.vertices.end(), points);
    return true;
}

bool CSkeletonInstance::CollidePoint(float frame, float x, float y, float xscale, float yscale, float angle, float px,
                                     float py)
{
    Pose(frame, x, y, xscale, yscale, angle);
    return m_bounds != nullptr && m_bounds->ContainsPoint(px, py) != nullptr;
}

bool CSkeletonInstance::CollideLine(float frame, float x, float y, float xscale, float yscale, float angle, float x1,
                                    float y1, float x2, float y2)
{
    Pose(frame, x, y, xscale, yscale, angle);
    return m_bounds != nullptr && m_bounds->IntersectsSegment(x1, y1, x2, y2) != nullptr;
}

bool CSkeletonInstance::CollideRectangle(float frame, float x, float y, float xscale, float yscale, float angle,
                                         float x1, float y1, float x2, float y2)
{
    Pose(frame, x, y, xscale, yscale, angle);
    if (m_bounds == nullptr) return false;
    // One diagonal and then the four sides in turn; touching any polygon with one of them settles
    // the test.
    const float seg[5][4] = {{x1, y1, x2, y2}, {x1, y1, x2, y1}, {x2, y1, x2, y2}, {x2, y2, x1, y2}, {x1, y2, x1, y1}};
    for (const auto& s : seg)
        if (m_bounds->IntersectsSegment(s[0], s[1], s[2], s[3]) != nullptr) return true;
    // A rectangle wholly inside a polygon meets no edge: a corner inside tells.
    const float corners[4][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
    for (const auto& c : corners)
        if (m_bounds->ContainsPoint(c[0], c[1]) != nullptr) return true;
    // A polygon wholly inside the rectangle.
    const float l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
    // The edges did not meet by now, so a polygon is either wholly inside or wholly outside, and
    // its first point speaks for the rest. The corners are sorted first because the caller may
    // give them in either order.
    for (const sk::Polygon& p : m_bounds->polygons)
        if (p.vertices.size() >= 2 && p.vertices[0] > l && p.vertices[0] < r && p.vertices[1] > t && p.vertices[1] < b)
            return true;
    return false;
}

// Walks the whole pixels where the ellipse's box overlaps the skeleton's bounds, and reports a hit
// at the first pixel that lies in both the ellipse and a polygon. The ellipse is given by its box,
// with x1 and y1 as the lower corner.
bool CSkeletonInstance::CollideEllipse(float x1, float y1, float x2, float y2, float frame, float x, float y,
                                       float xscale, float yscale, float angle)
{
    Pose(frame, x, y, xscale, yscale, angle);
    if (m_bounds == nullptr || m_bounds->polygons.empty()) return false;
    const float minX = m_bounds->minX, minY = m_bounds->minY, maxX = m_bounds->maxX, maxY = m_bounds->maxY;
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, rx = (x2 - x1) / 2, ry = (y2 - y1) / 2;
    const float lo[2] = {std::max(minX, x1), std::max(minY, y1)}, hi[2] = {std::min(maxX, x2), std::min(maxY, y2)};
    // The loop limits are converted to integers, which is undefined for NaN and infinity.
    for (float v : {lo[0], lo[1], hi[0], hi[1], rx, ry, x, y, xscale, yscale, angle})
        if (!std::isfinite(v)) return false;
    // Radii and scales are divisors below.
    if (rx == 0 || ry == 0 || xscale == 0 || yscale == 0) return false;
    const bool plain = xscale == 1 && yscale == 1 && std::fabs(angle) < 0.0001f;
    const float w = maxX - minX, h = maxY - minY;
    const float ox = std::trunc(minX - 0.5f), oy = std::trunc(minY - 0.5f);
    const double a = -double(angle) * M_PI / 180.0, sn = std::sin(a), cs = std::cos(a);
    for (int64_t j = int64_t(lo[1]); j <= int64_t(hi[1]); ++j)
        for (int64_t i = int64_t(lo[0]); i <= int64_t(hi[0]); ++i)
        {
            // Scales the offset from the centre so the ellipse becomes a unit circle. For a box
            // from (0, 0) to (20, 10), pixel (16, 8) gives 0.36 + 0.36 and is inside, while (18,
            // 9) gives 0.64 + 0.64 and is outside.
            const float ex = (float(i) - cx) / rx, ey = (float(j) - cy) / ry;
            if (ex * ex + ey * ey > 1) continue;
            if (plain)
            {
                const float u = float(i) - ox, v = float(j) - oy;
                if (u < 0 || v < 0 || u >= w || v >= h) continue;
            }
            else
            {
                const double dx = double(i) - x, dy = double(j) - y;
                const double u = std::floor((sn * dy + cs * dx) / xscale + (x - minX));
                const double v = std::floor((dy * cs - dx * sn) / yscale + (y - minY));
                if (u < 0 || v < 0 || u >= w || v >= h) continue;
            }
            // The polygon test costs the most, so it comes after the cheaper ones.
            if (m_bounds->ContainsPoint(float(i), float(j)) != nullptr) return true;
        }
    return false;
}

namespace
{
// Whether any point of one set of polygons lies inside the other set.
bool AnyPointInside(const sk::SkeletonBounds& points, const sk::SkeletonBounds& area)
{
    for (const sk::Polygon& p : points.polygons)
        for (size_t i = 0; i + 1 < p.vertices.size(); i += 2)
            if (area.ContainsPoint(p.vertices[i], p.vertices[i + 1]) != nullptr) return true;
    return false;
}
} // namespace

// Each array holds frame, x, y, xscale, yscale and angle. Both skeletons are posed before either
// set of bounds is read. Edges are compared first, then points in both directions.
bool CSkeletonInstance::CollideSkeleton(CSkeletonInstance* other, const float own[6], const float theirs[6])
{
    if (other == nullptr) return false;
    Pose(own[0], own[1], own[2], own[3], own[4], own[5]);
    other->Pose(theirs[0], theirs[1], theirs[2], theirs[3], theirs[4], theirs[5]);
    if (m_bounds == nullptr || other->m_bounds == nullptr) return false;
    for (const sk::Polygon& p : other->m_bounds->polygons)
    {
        const size_t n = p.vertices.size() / 2;
        if (p.vertices.size() < 2) continue;
        for (size_t k = 0; k < n; ++k)
        {
            // Joins the last point back to the first: with four points, the edge from 3 goes to 0.
            const size_t m = (k + 1) % n;
            if (m_bounds->IntersectsSegment(p.vertices[2 * k], p.vertices[2 * k + 1], p.vertices[2 * m],
                                            p.vertices[2 * m + 1]) != nullptr)
                return true;
        }
    }
    // One skeleton wholly inside the other meets no edge.
    return AnyPointInside(*other->m_bounds, *m_bounds) || AnyPointInside(*m_bounds, *other->m_bounds);
}

// Walks the whole pixels where the sprite's box overlaps the skeleton's bounds, maps each back
// into the sprite's image, and reports a hit when the image is solid there and a polygon contains
// the pixel.
bool CSkeletonInstance::CollideSprite(CSprite* sprite, const float box[4], int32_t frame, const float own[6], float x,
                                      float y, float xscale, float yscale, float angle)
{
    Pose(own[0], own[1], own[2], own[3], own[4], own[5]);
    if (sprite == nullptr || sprite->num_subimages <= 0 || m_bounds == nullptr) return false;
    sprite->GetMask();
    const SpriteMask* mask = nullptr;
    if (sprite->num_masks > 0 && sprite->masks != nullptr)
    {
        // Wraps negative frames as well: frame -1 of 4 masks gives -1, then 3, and picks the last
        // mask.
        const int32_t n = ((frame % sprite->num_masks) + sprite->num_masks) % sprite->num_masks;
        mask = &sprite->masks[n];
    }
    const float fl = std::max(m_bounds->minX, box[0]), fr = std::min(m_bounds->maxX, box[2]);
    const float ft = std::max(m_bounds->minY, box[1]), fb = std::min(m_bounds->maxY, box[3]);
    for (float v : {fl, fr, ft, fb, x, y, xscale, yscale, angle})
        if (!std::isfinite(v)) return false;
    if (xscale == 0 || yscale == 0) return false;
    const double a = -double(angle) * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    const int32_t w = sprite->width, h = sprite->height;
    for (int64_t j = int64_t(ft); j <= int64_t(fb); ++j)
        for (int64_t i = int64_t(fl); i <= int64_t(fr); ++i)
        {
            const double dx = double(i) - x, dy = double(j) - y;
            // Undoes the rotation and scale to find the image column. At an angle of 90 and scale
            // 1, a pixel 10 above the sprite's position lands 10 columns to the right of its
            // origin.
            const double fx = std::trunc(sprite->xoffset + (c * dx + s * dy) / xscale);
            const double fy = std::trunc(sprite->yoffset + (c * dy - s * dx) / yscale);
            if (fx < 0 || fy < 0 || fx >= w || fy >= h) continue;
            // Mask bytes are stored row by row, one per pixel, so column 5 of row 2 in a 32-wide
            // image is byte 69.
            const int64_t at = int64_t(fx) + int64_t(w) * int64_t(fy);
            // When the masks are not ready or there are none, the whole image rectangle counts as
            // solid. A mask without bytes, or one too short for this pixel, counts as empty.
            if (sprite->masks_ready && mask != nullptr &&
                (mask->bytes == nullptr || at >= mask->size || mask->bytes[at] == 0))
                continue;
            if (m_bounds->ContainsPoint(float(i), float(j)) != nullptr) return true;
        }
    return false;
}

// --- sprite and texture-group queries ------------------------------------------------------------

int32_t Sprite_SkeletonFrameCount(const CSprite* sprite)
{
    if (sprite == nullptr || sprite->skeleton == nullptr) return 0;
    return int32_t(Skeleton_SpriteFrameRate(sprite) * sprite->skeleton->FirstAnimationDuration());
}

// False means the record is damaged. A version above 3, or a skeleton whose text fails to parse,
// still returns true. The body holds the version at 0, the JSON length at 8 and the atlas length
// at 12; versions up to 1 follow with image length, width and height, later ones with a page
// count.
bool Skeleton_ReadRecordBody(CSprite* sprite, const uint8_t* record, const uint8_t* base, const uint8_t* end,
                             uint64_t body)
{
    sprite->page_entries = nullptr;
    // Sixteen bytes cover the fields read before the version is known. The full header size is
    // checked once it is.
    if (!Inside(base, end, body, 16)) return false;
    const uint32_t version = ReadU32(base + body);
    const uint32_t jsonLength = ReadU32(base + body + 8), atlasLength = ReadU32(base + body + 12);
    // An unknown version is accepted but the sprite gets no skeleton from it.
    if (version > 3) return true;
    const uint64_t head = version <= 1 ? 28 : 20;
    if (!Inside(base, end, body, head)) return false;
    const uint64_t text = body + head;
    // The lengths are added in 64 bits, because two large 32-bit values could wrap to a small sum
    // and pass the check.
    if (!Inside(base, end, text, uint64_t(jsonLength) + atlasLength) || jsonLength > INT32_MAX ||
        atlasLength > INT32_MAX)
        return false;
    // The data file image is the engine's own writable copy, so its blocks are unscrambled in place.
    uint8_t* block = const_cast<uint8_t*>(base) + text;
    auto* skeleton = new CSkeletonSprite();
    if (version <= 1)
    {
        const uint32_t imageLength = ReadU32(base + body + 16);
        if (!Inside(base, end, text + jsonLength + atlasLength, imageLength) || imageLength > INT32_MAX)
        {
            delete skeleton;
            return false;
        }
        skeleton->LoadFromData(block, int32_t(jsonLength), int32_t(atlasLength), int32_t(imageLength),
                                      int32_t(ReadU32(base + body + 20)), int32_t(ReadU32(base + body + 24)));
    }
    else
    {
        const uint32_t pages = ReadU32(base + body + 16);
        if (pages > 4096)
        {
            delete skeleton;
            return false;
        }
        // A page table that runs past the data is damage, not a skeleton error.
        uint64_t at = text + jsonLength + atlasLength;
        for (uint32_t i = 0; i < pages; ++i)
        {
            // The header is checked before its byte count is read, since the second test depends
            // on it. This pass runs before any text is decoded.
            if (!Inside(base, end, at, 12) || !Inside(base, end, at + 12, ReadU32(base + at + 8)))
            {
                delete skeleton;
                return false;
            }
            at += 12 + uint64_t(ReadU32(base + at + 8));
        }
        skeleton->LoadFromDataPages(block, end, int32_t(jsonLength), int32_t(atlasLength), int32_t(pages));
    }
    // The skeleton is attached even when loading failed, so what uses the sprite must check that
    // it is valid.
    sprite->skeleton = skeleton;
    // A skeleton's frames are its animation's, never textures of their own.
    sprite->num_subimages = 0x7FFFFFFF;
    if (!skeleton->IsValid())
    {
        const uint32_t nameOffset = ReadU32(record);
        // The name is printed only if its offset falls inside the data and a terminating zero
        // follows before the end; otherwise the log shows an empty name.
        const bool named = nameOffset != 0 && nameOffset < uint64_t(end - base) &&
                           memchr(base + nameOffset, 0, size_t(end - base - nameOffset)) != nullptr;
        ReleaseLog("Spine Error Detected: %s - %s\n", named ? reinterpret_cast<const char*>(base + nameOffset) : "",
                   g_SkeletonLastError);
    }
    return true;
}

// Wraps a texture in an atlas of one page and one region, and builds an attachment on top of it.
// The texture id is borrowed. The result is only stored under its name; SetAttachment puts it on a
// slot.
void CSkeletonInstance::CreateAttachment(const char* name, const char* path, int32_t texture, int32_t width,
                                         int32_t height, float u, float v, float u2, float v2, float x, float y,
                                         float xscale, float yscale, float rotation, const sk::Color& colour)
{
    if (m_data == nullptr || name == nullptr) return;
    sk::AtlasPage page;
    page.name = path != nullptr ? path : "";
    page.rendererObject = texture;
    // An unknown texture leaves the page size at 0.
    if (const TextureEntry* e = GetTextureEntry(texture)) page.width = e->width, page.height = e->height;
    sk::AtlasRegion region;
    region.name = name;
    region.width = width, region.height = height;
    region.originalWidth = width, region.originalHeight = height;
    region.u = u, region.v = v, region.u2 = u2, region.v2 = v2;
    sk::Atlas* atlas = sk::Atlas_CreateSingle(page, region);
    auto* a = new sk::Attachment();
    a->type = sk::ATTACHMENT_REGION;
    a->name = name, a->path = name;
    a->atlas = atlas, a->regionIndex = 0;
    a->width = float(width), a->height = float(height);
    a->x = x, a->y = y, a->scaleX = xscale, a->scaleY = yscale, a->rotation = rotation;
    a->color = colour;
    // Works out the corners from the size, position, scale and rotation, so it has to come after
    // they are set.
    sk::RegionAttachment_UpdateOffset(a);
    const size_t n = size_t(m_createdCount) + 1;
    // Both arrays grow together and the count rises last, which keeps index i pointing at an
    // attachment and its own atlas.
    m_createdAttachments = static_cast<sk::Attachment**>(MEM_REALLOC(m_createdAttachments, n * sizeof(void*)));
    m_createdAtlases = static_cast<sk::Atlas**>(MEM_REALLOC(m_createdAtlases, n * sizeof(void*)));
    m_createdAttachments[m_createdCount] = a;
    m_createdAtlases[m_createdCount] = atlas;
    ++m_createdCount;
}

void Skeleton_CreateSpriteAttachment(CSkeletonInstance* instance, const char* name, CSprite* sprite, int32_t frame,
                                     uint32_t colour, float x, float y, float xscale, float yscale, float rotation,
                                     float alpha)
{
    if (instance == nullptr || sprite == nullptr) return;
    const char* spriteName = sprite->name != nullptr ? sprite->name : "";
    // Needs a bitmap sprite with texture page entries, so a sprite loaded as a skeleton is
    // refused: its page_entries is null.
    if (sprite->page_entries == nullptr || sprite->num_subimages <= 0 || sprite->type != SPRITE_BITMAP)
    {
        ReleaseLog("ERROR: Sprite '%s' is not valid for use as an attachment\n", spriteName);
        return;
    }
    // The entry table holds one entry per frame, as the sprite drawer reads it.
    const int32_t at = ((frame % sprite->num_subimages) + sprite->num_subimages) % sprite->num_subimages;
    // Frames outside the range wrap, so -1 picks the last one.
    const TexturePageEntry* e = sprite->page_entries[at];
    const TextureEntry* t = e != nullptr ? GetTextureEntry(e->texture) : nullptr;
    if (t == nullptr)
    {
        ReleaseLog("ERROR: Sprite '%s' is not valid for use as an attachment\n", spriteName);
        return;
    }
    // Only a warning: the attachment is still made, at the cropped size.
    if (e->w != e->original_width || e->h != e->original_height)
        ReleaseLog("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n", spriteName);
    const sk::Color c{float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                      float((colour >> 16) & 0xFF) / 255.0f, alpha};
    // Texture coordinates are the rectangle's edges times the inverse texture size: x 64 and width
    // 32 on a 256-wide texture give 0.25 and 0.375. The entry's offsets are taken off the
    // position.
    instance->CreateAttachment(name, spriteName, e->texture, e->w, e->h, e->x * t->invWidth, e->y * t->invHeight,
                               (e->x + e->w) * t->invWidth, (e->y + e->h) * t->invHeight, x - e->x_offset,
                               y - e->y_offset, xscale, yscale, rotation, c);
}

// Expects a new, empty instance, as Init sets up the owned parts afresh. The result shares the
// sprite data with the source but owns its skeleton and state. Only the animation on track 0 is
// carried over.
void CSkeletonInstance::CopyFrom(const CSkeletonInstance* other)
{
    if (other == nullptr || other->m_data == nullptr) return;
    Init(other->m_data);
    if (m_skeleton == nullptr || m_state == nullptr) return;
    const sk::TrackEntry* t0 = other->m_state != nullptr ? other->m_state->GetCurrent(0) : nullptr;
    if (t0 != nullptr && t0->animation != nullptr)
        if (const sk::Animation* a = m_data->FindAnimation(t0->animation->name)) SetTrack0(a);
    // If the source has no skin, the name stays empty and SetSkinByName removes one that Init
    // chose. A source skin whose own name is empty is replaced by the default skin, since an empty
    // name would mean removal.
    std::string skin;
    bool change = true;
    if (other->m_skeleton != nullptr && other->m_skeleton->skin != nullptr)
    {
        skin = other->m_skeleton->skin->name;
        if (skin.empty())
        {
            if (m_data->defaultSkin != nullptr) skin = m_data->defaultSkin->name;
            else change = false;
        }
    }
    if (change && (m_skeleton->skin == nullptr || m_skeleton->skin->name != skin) && m_skeleton->SetSkinByName(skin))
        m_skeleton->SetSlotsToSetupPose();
    // Created attachments are remade, so each copy owns its own.
    for (int32_t i = 0; i < other->m_createdCount; ++i)
    {
        const sk::Attachment* a = other->m_createdAttachments[i];
        const sk::AtlasRegion* r = a->Region();
        if (a->type != sk::ATTACHMENT_REGION || r == nullptr) continue;
        const sk::AtlasPage& page = a->atlas->pages[size_t(r->page)];
        // The copy gets its own attachment and atlas, while both refer to the same texture.
        CreateAttachment(a->name.c_str(), page.name.c_str(), int32_t(page.rendererObject), r->width, r->height, r->u,
                         r->v, r->u2, r->v2, a->x, a->y, a->scaleX, a->scaleY, a->rotation, a->color);
    }
    // Comes after the skin change, which resets the slots, and after the created attachments are
    // remade, because SetAttachment has to find them by name.
    if (other->m_skeleton != nullptr)
        for (size_t i = 0; i < m_data->slots.size() && i < other->m_skeleton->slots.size(); ++i)
            if (const sk::Attachment* a = other->m_skeleton->slots[i].attachment)
                SetAttachment(m_data->slots[i].name.c_str(), a->name.c_str(), false);
    // The animation pointers can be copied as they are because both instances use the same
    // skeleton data.
    if (other->m_stateData != nullptr)
        for (const sk::AnimationStateData::Mix& m : other->m_stateData->mixes) m_stateData->SetMix(m.from, m.to, m.duration);
    m_drawCollision = other->m_drawCollision;
    if (other->m_skeleton != nullptr)
    {
        const sk::Bone& root = other->m_skeleton->bones[0];
        m_skeleton->x = -other->m_skeleton->x;
        Update(nullptr, nullptr, other->m_time, other->m_skeleton->x, other->m_skeleton->y, root.scaleX, root.scaleY,
               -root.rotation);
    }
    // The next Update works out the direction from its own step.
    m_direction = 0;
    m_dirty = false;
}
