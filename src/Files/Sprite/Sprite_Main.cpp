/*
 * Keeps the sprites in two parallel arrays, one of sprites and one of names, with a map from name
 * back to index. Sprite_Load fills the table from game data in one go, run-time additions append
 * one slot at a time, and deletion empties a slot without moving the others, so indices stay
 * valid. A local image is loaded at once. For a URL the index is handed out first, and the
 * request's callback later decodes the bytes into the waiting sprite. Names and map must change
 * together, because the map's keys point at texts the table owns.
 */
#include "Files/Sprite/Sprite_Main.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "Files/Base/Common.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Code/Code_Value.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Http.h"
#include "Files/Base/StandIn.h"
#include "Files/Support/Support_Bytes.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"
#include "Files/Room/Collision_Main.h"

// Slot i here and in g_SpriteNames describes one sprite. A null entry is an empty slot, left by a
// zero offset in the game data or by Sprite_Delete, so an index in range still needs a null test.
CSprite** g_Sprites = nullptr;
char** g_SpriteNames = nullptr;
// Counts slots, not live sprites: with ten slots and one of them deleted this stays 10 while
// Sprite_Count answers 9.
int32_t g_SpriteCount = 0;


namespace
{
constexpr uint32_t kSpriteTag = GameData_Tag("SPRT");

// Name -> index. Keys are the table's own name texts and are compared in full, so two names
// whose 31-bit hashes collide still find their own sprites.
HashMap<const char*, int32_t>& NameMap()
{
    // The map is constructed on first use. It holds pointers to the names, not copies, so no
    // lookup may run while a freed name still has its entry.
    static HashMap<const char*, int32_t> map(128);
    return map;
}

// Expects count to be no smaller than the slots in use; the new slots are cleared. Either array
// may move, so don't keep a pointer into them across a call. The sprites themselves stay where
// they are.
void GrowTable(int32_t count)
{
    g_Sprites = static_cast<CSprite**>(MEM_REALLOC(g_Sprites, uint64_t(count) * sizeof(CSprite*)));
    g_SpriteNames = static_cast<char**>(MEM_REALLOC(g_SpriteNames, uint64_t(count) * sizeof(char*)));
    for (int32_t i = g_SpriteCount; i < count; ++i)
    {
        g_Sprites[i] = nullptr;
        g_SpriteNames[i] = nullptr;
    }
    g_SpriteCount = count;
}

char* NewSpriteName(int32_t index)
{
    char text[32];
    snprintf(text, sizeof text, "__newsprite%d", index);
    return StringDuplicate(text);
}

// Lends the sprite the table's own name pointer, so it must run again whenever the slot's name
// text is replaced.
void SetIdentity(int32_t index)
{
    CSprite* s = g_Sprites[index];
    if (s == nullptr) return;
    s->index = index;
    s->name = g_SpriteNames[index];
}

void EnterName(int32_t index)
{
    if (g_SpriteNames[index] != nullptr) NameMap().Insert(g_SpriteNames[index], index);
}

// Must run before the name text is freed, because the lookup reads it. The entry goes only if it
// points to this index; when another slot of the same name holds the entry, that slot can still be
// found.
void ForgetName(int32_t index)
{
    const char* name = g_SpriteNames[index];
    if (name == nullptr) return;
    int32_t* found = NameMap().FindValue(name);
    if (found != nullptr && *found == index) NameMap().Remove(name);
}

// Appends a slot holding a new empty sprite named after its index.
int32_t AppendEmpty()
{
    const int32_t index = g_SpriteCount;
    GrowTable(index + 1);
    g_SpriteNames[index] = NewSpriteName(index);
    g_Sprites[index] = new CSprite();
    return index;
}

// Takes the last slot back after a failed add.
void DropLast()
{
    const int32_t index = g_SpriteCount - 1;
    if (index < 0) return;
    // Sprite_Add drops a slot before entering its name, so this finds either nothing or another
    // sprite's entry, which the index test in ForgetName leaves alone.
    ForgetName(index);
    delete g_Sprites[index];
    MEM_FREE(g_SpriteNames[index]);
    g_Sprites[index] = nullptr;
    g_SpriteNames[index] = nullptr;
    --g_SpriteCount;
}

bool IsUrl(const char* name)
{
    return strncmp(name, "http://", 7) == 0 || strncmp(name, "https://", 8) == 0;
}

// Compares from the last dot to the end, ignoring case, so extension includes its dot: "intro.ZVS"
// matches ".zvs" and "intro.zvs.png" does not.
bool HasExtension(const char* path, const char* extension)
{
    const char* dot = strrchr(path, '.');
    return dot != nullptr && strcasecmp(dot, extension) == 0;
}

// Packs the options for the trip through the HTTP request: precise with smooth gives 1 + 4 = 5.
// Sprite_AddCallback tests the same bit values.
uint32_t RequestFlags(bool precise, bool removeBackground, bool smooth, bool preload)
{
    return (precise ? 1u : 0u) | (removeBackground ? 2u : 0u) | (smooth ? 4u : 0u) | (preload ? 8u : 0u);
}

// Takes over the record. Once the request has started, Sprite_AddCallbackCleanup frees it; if it
// can't start, it is freed here. Either way the caller must not touch the record afterwards.
bool StartRequest(const char* url, SpriteAddRequest* request)
{
    g_HttpVerbose = true;
    if (Http_Get(url, 0, Sprite_AddCallback, Sprite_AddCallbackCleanup, request)) return true;
    MEM_FREE(request);
    return false;
}

bool Resolvable(const char* name)
{
    return LoadSave_SaveFileExists(name) || LoadSave_BundleFileExists(name);
}
} // namespace


// A bad offset table returns false with the old table untouched. Damage found later also returns
// false, but by then the old sprites are gone, those read so far stay in the table and the
// remaining slots are empty.
bool Sprite_Load(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    uint32_t count = 0;
    if (!GameData_ReadOffsetTable(kSpriteTag, "sprite", payload, length, &count)) return false;
    const uint8_t* end = base == g_GameData.base ? base + g_GameData.size : base;
    Sprite_Free();
    GrowTable(int32_t(count));
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t offset = ReadU32(payload + 4 + i * 4);
        // A zero offset marks an unused index. The slot stays empty so that later sprites keep
        // their numbers.
        if (offset == 0) continue;
        // The record's first word refers to its name, and reading it takes four bytes: in a game
        // file of 1000 bytes, offset 996 is accepted and 997 is refused.
        const char* name =
            offset <= uint64_t(end - base) - 4 ? GameData_String(ReadU32(base + offset)) : nullptr;
        if (name == nullptr)
        {
            GameData_ReportDamage(kSpriteTag, "sprite %u at offset %u does not lie inside the file", i,
                                  offset);
            return false;
        }
        CSprite* sprite = new CSprite();
        if (!sprite->LoadFromChunk(base + offset, base, end))
        {
            delete sprite;
            GameData_ReportDamage(kSpriteTag, "sprite %u (\"%s\") points outside the file", i, name);
            return false;
        }
        MEM_FREE(g_SpriteNames[i]);
        g_SpriteNames[i] = StringDuplicate(name);
        g_Sprites[i] = sprite;
        SetIdentity(int32_t(i));
        EnterName(int32_t(i));
    }
    return true;
}

void Sprite_Free()
{
    for (int32_t i = 0; i < g_SpriteCount; ++i)
    {
        delete g_Sprites[i];
        MEM_FREE(g_SpriteNames[i]);
    }
    MEM_FREE(g_Sprites);
    MEM_FREE(g_SpriteNames);
    g_Sprites = nullptr;
    g_SpriteNames = nullptr;
    g_SpriteCount = 0;
    NameMap().Clear();
}

void Sprite_DeleteAll()
{
    for (int32_t i = 0; i < g_SpriteCount; ++i)
    {
        MEM_FREE(g_SpriteNames[i]);
        g_SpriteNames[i] = nullptr;
        if (g_Sprites[i] != nullptr)
        {
            // This points at the table's text freed just above, so it is cleared before the
            // sprite's own code runs again.
            g_Sprites[i]->name = nullptr;
            g_Sprites[i]->FreeTextures();
        }
    }
    for (int32_t i = 0; i < g_SpriteCount; ++i)
        delete g_Sprites[i];
    MEM_FREE(g_Sprites);
    MEM_FREE(g_SpriteNames);
    g_Sprites = nullptr;
    g_SpriteNames = nullptr;
    g_SpriteCount = 0;
    NameMap().Clear();
}

void Sprite_InitTextures()
{
    for (int32_t i = 0; i < g_SpriteCount; ++i)
        if (g_Sprites[i] != nullptr)
        {
            g_Sprites[i]->CreateTextures();
            g_Sprites[i]->CreatePageEntries();
        }
}

bool Sprite_Exists(int32_t index)
{
    return index >= 0 && index < g_SpriteCount && g_Sprites[index] != nullptr;
}

CSprite* Sprite_Data(int32_t index)
{
    if (index < 0 || index >= g_SpriteCount) return nullptr;
    return g_Sprites[index];
}

const char* Sprite_GetName(int32_t index)
{
    return Sprite_Exists(index) ? g_SpriteNames[index] : "<undefined>";
}

int32_t Sprite_Find(const char* name)
{
    if (name == nullptr) return -1;
    const int32_t* index = NameMap().FindValue(name);
    return index != nullptr ? *index : -1;
}

int32_t Sprite_Count()
{
    int32_t n = 0;
    for (int32_t i = 0; i < g_SpriteCount; ++i)
        n += g_Sprites[i] != nullptr;
    return n;
}

int32_t Sprite_CreateEmpty()
{
    const int32_t index = AppendEmpty();
    SetIdentity(index);
    EnterName(index);
    return index;
}

SpriteAddRequest* Sprite_NewAddRequest(int32_t* outIndex, int32_t xorig, int32_t yorig, int32_t imageCount,
                                       uint32_t flags)
{
    const int32_t index = Sprite_CreateEmpty();
    if (outIndex != nullptr) *outIndex = index;
    SpriteAddRequest* r = static_cast<SpriteAddRequest*>(MEM_ALLOC(sizeof(SpriteAddRequest)));
    r->index = index;
    r->imageCount = imageCount;
    r->xorig = xorig;
    r->yorig = yorig;
    r->flags = flags;
    return r;
}

// Appends the slot first and loads into it; a local file that is missing or can't be loaded gives
// the slot back and returns -1. For a URL the index is returned while the sprite is still empty.
int32_t Sprite_Add(const char* name, int32_t imageCount, bool precise, bool removeBackground, bool smooth,
                   bool preload, int32_t xorig, int32_t yorig)
{
    if (name == nullptr) return -1;
    const int32_t index = AppendEmpty();
    if (IsUrl(name))
    {
        SpriteAddRequest* r = static_cast<SpriteAddRequest*>(MEM_ALLOC(sizeof(SpriteAddRequest)));
        *r = {index, imageCount, xorig, yorig, RequestFlags(precise, removeBackground, smooth, preload)};
        StartRequest(name, r);
        SetIdentity(index);
        EnterName(index);
        return index;
    }
    if (!Resolvable(name))
    {
        DropLast();
        return -1;
    }
    // Files ending in .zvs go to a loader that takes just the origin; the image count and the
    // switches matter only to the other branch.
    const bool loaded = HasExtension(name, ".zvs")
                            ? g_Sprites[index]->LoadSWFFile(name, xorig, yorig)
                            : g_Sprites[index]->LoadFromFile(name, imageCount, precise, removeBackground, smooth,
                                                             xorig, yorig, !removeBackground);
    if (!loaded)
    {
        DropLast();
        return -1;
    }
    SetIdentity(index);
    EnterName(index);
    return index;
}

int Sprite_AddCallback(HTTP_REQ_CONTEXT* request, void* user, int* outMap)
{
    const SpriteAddRequest* r = static_cast<const SpriteAddRequest*>(user);
    const char* url = request != nullptr && request->url != nullptr ? request->url : "";
    const int32_t httpStatus = request != nullptr ? request->status : 0;
    const uint8_t* bytes = request != nullptr ? request->data : nullptr;
    // Without data the size is 0, which keeps the signature tests below from reading a null
    // pointer.
    const int32_t size = request != nullptr && bytes != nullptr ? request->size : 0;
    // The sprite is looked up by index again because its slot may have been emptied while the
    // request ran. Then nothing is decoded and the status is -1.
    CSprite* sprite = r != nullptr ? Sprite_Data(r->index) : nullptr;

    // Success means a 2xx answer whose bytes decoded into the sprite, not merely that bytes came.
    bool decoded = false;
    if (httpStatus >= 200 && httpStatus < 300 && size > 0 && sprite != nullptr)
    {
        const bool precise = (r->flags & 1) != 0, transparent = (r->flags & 2) != 0,
                   smooth = (r->flags & 4) != 0;
        // The format is told from the leading bytes, not from the URL. Bytes that match none of
        // the three signatures leave decoded false.
        if (size >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
            decoded = sprite->LoadFromJPEG(bytes, size, r->imageCount, precise, transparent, smooth, r->xorig,
                                           r->yorig, !transparent);
        else if (size >= 4 && memcmp(bytes, "GIF8", 4) == 0)
            decoded = sprite->LoadFromGIF(bytes, size, r->imageCount, precise, transparent, smooth, r->xorig,
                                          r->yorig, !transparent);
        else if (size >= 4 && bytes[0] == 0x89 && memcmp(bytes + 1, "PNG", 3) == 0)
            decoded = sprite->LoadFromPNG(bytes, size, r->imageCount, precise, transparent, smooth, r->xorig,
                                          r->yorig, !transparent);
        if (!decoded) ReleaseLog("Failed to decode data in Sprite_Add %s\n", url);
        SetIdentity(r->index);
        Sprite_MarkInstancesDirty(r->index);
    }
    // The map is built for failures as well: a 404 answer gives http_status 404 and status -1,
    // while a decoded image gives status 0.
    const int map =
        CreateDsMap(4, "filename", 0.0, url, "id", double(r != nullptr ? r->index : -1), nullptr, "http_status",
                    double(httpStatus), nullptr, "status", decoded ? 0.0 : -1.0, nullptr);
    if (outMap != nullptr) *outMap = map;
    return 60;
}

void Sprite_AddCallbackCleanup(HTTP_REQ_CONTEXT* request)
{
    if (request == nullptr) return;
    MEM_FREE(request->user);
    request->user = nullptr;
}

// Works on an emptied slot too, by putting a new sprite there. For a URL the return value is false
// because the outcome is not known yet; it arrives through Sprite_AddCallback.
bool Sprite_Replace(int32_t index, const char* name, int32_t imageCount, bool precise, bool removeBackground,
                    bool smooth, bool preload, int32_t xorig, int32_t yorig)
{
    if (index < 0 || index >= g_SpriteCount || name == nullptr) return false;
    if (IsUrl(name))
    {
        if (g_Sprites[index] == nullptr) g_Sprites[index] = new CSprite();
        SpriteAddRequest* r = static_cast<SpriteAddRequest*>(MEM_ALLOC(sizeof(SpriteAddRequest)));
        *r = {index, imageCount, xorig, yorig, RequestFlags(precise, removeBackground, smooth, preload)};
        StartRequest(name, r);
        return false;
    }
    if (!Resolvable(name)) return false;
    if (g_Sprites[index] == nullptr) g_Sprites[index] = new CSprite();
    const bool ok = g_Sprites[index]->LoadFromFile(name, imageCount, precise, removeBackground, smooth, xorig,
                                                   yorig, !removeBackground);
    if (g_SpriteNames[index] == nullptr) g_SpriteNames[index] = NewSpriteName(index);
    SetIdentity(index);
    EnterName(index);
    Sprite_MarkInstancesDirty(index);
    return ok;
}

// The slot stays in the table, so other indices don't shift. New sprites are appended at the end
// and don't take the gap, but Sprite_Replace and Sprite_Assign can fill it.
bool Sprite_Delete(int32_t index)
{
    if (!Sprite_Exists(index)) return false;
    g_Sprites[index]->Free();
    delete g_Sprites[index];
    g_Sprites[index] = nullptr;
    ForgetName(index);
    MEM_FREE(g_SpriteNames[index]);
    g_SpriteNames[index] = nullptr;
    return true;
}

int32_t Sprite_Duplicate(int32_t index)
{
    if (!Sprite_Exists(index)) return -1;
    // This can move g_Sprites, so both sprites are read from the global only afterwards.
    const int32_t copy = Sprite_CreateEmpty();
    CSprite* s = g_Sprites[copy];
    s->Assign(g_Sprites[index]);
    if (s->num_bitmaps == 0 && s->ReadBackFrames())
    {
        // The copy draws from textures of its own: the data file's entries are kept aside for the
        // scale at which each page holds its frame.
        const int32_t frames = s->page_entries != nullptr ? s->num_subimages : 0;
        // The entries are copied by value because the sprite's own are replaced below. A missing
        // entry becomes all zero, which later gives it scale 1.
        TexturePageEntry* former = frames > 0 ? static_cast<TexturePageEntry*>(
                                                    MEM_ALLOC(uint64_t(frames) * sizeof(TexturePageEntry)))
                                              : nullptr;
        for (int32_t i = 0; i < frames; ++i)
            if (s->page_entries[i] != nullptr)
                memcpy(&former[i], s->page_entries[i], sizeof(TexturePageEntry));
            else
                memset(&former[i], 0, sizeof(TexturePageEntry));
        // Only the array of pointers is freed; the entries it points to don't belong to the
        // sprite.
        if (frames > 0 && !s->owns_page_entries)
        {
            MEM_FREE(s->page_entries);
            s->page_entries = nullptr;
        }
        s->CreateTextures();
        s->CreatePageEntries();
        for (int32_t i = 0; i < frames && s->page_entries != nullptr && i < s->num_page_entries; ++i)
        {
            const TexturePageEntry& e = former[i];
            // How many times wider the frame is than its area on the page: a crop_width of 128
            // held in a w of 64 gives 2, so a new entry 64 wide is set to 128.
            const int32_t scale = e.w > 0 && e.crop_width / e.w > 1 ? e.crop_width / e.w : 1;
            TexturePageEntry* made = s->page_entries[i];
            if (made == nullptr) continue;
            made->crop_width = int16_t(made->crop_width * scale);
            made->crop_height = int16_t(made->crop_height * scale);
            made->original_width = made->crop_width;
            made->original_height = made->crop_height;
        }
        MEM_FREE(former);
    }
    // Assign has run since Sprite_CreateEmpty set the identity, so it is set again to leave the
    // copy with its own index and name.
    SetIdentity(copy);
    return copy;
}

// The source must be live, while the destination need only lie inside the table. An empty
// destination gets a new sprite and a generated name; a live one keeps its name.
bool Sprite_Assign(int32_t destination, int32_t source)
{
    if (destination < 0 || destination >= g_SpriteCount || !Sprite_Exists(source)) return false;
    if (g_Sprites[destination] == nullptr)
    {
        g_Sprites[destination] = new CSprite();
        if (g_SpriteNames[destination] == nullptr)
        {
            g_SpriteNames[destination] = NewSpriteName(destination);
            EnterName(destination);
        }
    }
    g_Sprites[destination]->Assign(g_Sprites[source]);
    SetIdentity(destination);
    return true;
}


int32_t Sprite_GetAnimatedFrameCount(int32_t index)
{
    const CSprite* s = Sprite_Data(index);
    if (s == nullptr) return 0;
    if (s->type == SPRITE_SKELETON) return Sprite_SkeletonFrameCount(s);
    return s->num_subimages;
}

// An instance's bounding box depends on its sprite, so a changed image makes it stale. Deactivated
// instances are marked too, and both lists are linked through m_pNextActive.
void Sprite_MarkInstancesDirty(int32_t index)
{
    CRoom* room = g_CurrentRoom;
    if (room == nullptr) return;
    CInstance* lists[2] = {room->m_pFirstActive, room->m_pFirstDeactive};
    for (CInstance* first : lists)
        for (CInstance* inst = first; inst != nullptr; inst = inst->m_pNextActive)
            if (inst->i_spriteindex == index)
            {
                inst->m_instFlags |= IF_BBOXDIRTY;
                Collision_MarkDirty(inst);
            }
}
