/*
 * Loads two chunks of the data file, texture groups and embedded images, into tables held in
 * statics here, and serves name and texture lookups from them. Names, resource lists and image
 * entries stay as pointers into the data file, so its bytes must outlive the tables, while each
 * group's texture id array is allocated here. Sprites have to be loaded before the groups, because
 * skeleton atlas pages are collected during the load, and chunk page indices become texture ids in
 * a separate remap step afterwards. The script built-ins then walk a sprite's frames, a skeleton's
 * atlas pages or a group's ids to prepare, unload or query back-end textures.
 */
#include "Files/Graphics/Graphics_TextureGroups.h"

#include <cstring>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Base/StandIn.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Runner/Runner_Data.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Bytes.h"
#include "Platform/MemoryManager.h"

// Set by the texture_debug_messages built-in. LogTexture reads it to decide whether textures
// outside every group are logged.
int32_t g_TextureDebugLevel = 0;

namespace
{
constexpr uint32_t kGroupTag = GameData_Tag("TGIN");
constexpr uint32_t kImageTag = GameData_Tag("EMBI");
constexpr const char* kMemoryTag = "/tmp/Platform/MemoryManager";

// Allocated by TextureGroups_Load and released by TextureGroups_Free. Loading again frees the old
// table first, so TextureGroup pointers handed out earlier do not survive a reload.
TextureGroup* s_groups = nullptr;
int32_t s_groupCount = 0;
// One allocation for the table itself; the names and entries it points to belong to the data file
// and are not freed with it.
EmbeddedImage* s_images = nullptr;
int32_t s_imageCount = 0;

// A bounds-checked view of the bytes that file offsets refer to. Offsets read from a chunk go
// through Has, List or Text before they are turned into pointers.
struct Image
{
    const uint8_t* base;
    uint64_t size;

    // The first test keeps size - offset from wrapping, and subtracting instead of adding keeps a
    // large count from overflowing. With size 100, offset 90 and count 20, the second test
    // compares 20 with 10 and fails.
    bool Has(uint64_t offset, uint64_t count) const { return offset <= size && count <= size - offset; }
    // A count-prefixed list of words at offset, or null when it does not lie inside the image.
    const uint8_t* List(uint32_t offset, int32_t* count) const
    {
        if (!Has(offset, 4))
            return nullptr;
        const uint32_t n = ReadU32(base + offset);
        // The count must fit an int32_t, and the byte length is worked out in 64 bits: a count of
        // 0x40000000 times 4 would wrap to 0 in 32 bits and pass. An empty list succeeds and
        // yields a non-null pointer just past its count, so callers can take null as failure.
        if (n > 0x7FFFFFFF || !Has(uint64_t(offset) + 4, uint64_t(n) * 4))
            return nullptr;
        *count = int32_t(n);
        return base + offset + 4;
    }
    bool Text(uint32_t offset, const char** out) const
    {
        *out = nullptr;
        // Offset zero stands for an absent name. It succeeds with a null text, which is why users
        // of the name fields test for null.
        if (offset == 0)
            return true;
        // The terminator has to lie inside the image too; otherwise a later strcmp or log call
        // would read past the end.
        if (offset >= size || memchr(base + offset, 0, size_t(size - offset)) == nullptr)
            return false;
        *out = reinterpret_cast<const char*>(base + offset);
        return true;
    }
};

// Picks how far offsets may reach. For the loaded game data the whole file size is known; for
// another buffer the end of the chunk is the furthest known byte, so a payload 1000 bytes after
// base with length 200 gives a size of 1200.
Image ImageOf(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    if (base != nullptr && base == g_GameData.base)
        return Image{base, g_GameData.size};
    return Image{base, uint64_t(payload + length - base)};
}

// The skeleton sprite of an asset index, or null.
const CSkeletonSprite* SkeletonOf(int32_t index)
{
    // Type 2 marks a skeleton sprite, as in the built-ins below. A missing sprite or another type
    // gives null, and ReadGroup then counts no pages for that entry.
    const CSprite* sprite = Sprite_Data(index);
    return sprite != nullptr && sprite->type == 2 ? sprite->skeleton : nullptr;
}

// Fills one group from its record of six 32-bit offsets: name, textures, sprites, skeletons, fonts
// and tilesets. Each failing return comes before the id array is allocated, so a failed group owns
// nothing.
bool ReadGroup(const Image& image, uint32_t offset, TextureGroup* g)
{
    if (!image.Has(offset, 24))
        return false;
    const uint8_t* r = image.base + offset;
    if (!image.Text(ReadU32(r), &g->name))
        return false;
    int32_t chunkTextures = 0;
    const uint8_t* pages = image.List(ReadU32(r + 4), &chunkTextures);
    g->sprites = image.List(ReadU32(r + 8), &g->spriteCount);
    g->skeletons = image.List(ReadU32(r + 12), &g->skeletonCount);
    g->fonts = image.List(ReadU32(r + 16), &g->fontCount);
    g->tilesets = image.List(ReadU32(r + 20), &g->tilesetCount);
    if (pages == nullptr || g->sprites == nullptr || g->skeletons == nullptr || g->fonts == nullptr ||
        g->tilesets == nullptr)
        return false;
    // First pass over the skeletons, to size the array. With 3 chunk textures and two skeletons of
    // 2 and 1 atlas pages, total becomes 6: slots 0 to 2 come from the chunk and 3 to 5 from the
    // skeletons. The sum is 64-bit so that it cannot wrap before the limit is checked.
    int64_t total = chunkTextures;
    for (int32_t i = 0; i < g->skeletonCount; ++i)
        if (const CSkeletonSprite* skeleton = SkeletonOf(int32_t(ReadU32(g->skeletons + 4 * i))))
            total += SkeletonSprite_AtlasPageCount(skeleton);
    if (total > 0x7FFFFFF)
        return false;
    g->chunkTextureCount = chunkTextures;
    g->textureCount = int32_t(total);
    // At least one element is requested, so a group without textures does not ask for zero bytes.
    g->textureIds = static_cast<int32_t*>(
        MemoryManager_Alloc(sizeof(int32_t) * size_t(total > 0 ? total : 1), kMemoryTag, 70, true));
    // These are still page indices of the data file; TextureGroups_RemapIds turns them into
    // texture ids later.
    for (int32_t i = 0; i < chunkTextures; ++i)
        g->textureIds[i] = int32_t(ReadU32(pages + 4 * i));
    // Second pass, in the same order as the counting pass. The test against total keeps the writes
    // inside the array whatever the page counts return this time.
    int32_t at = chunkTextures;
    for (int32_t i = 0; i < g->skeletonCount; ++i)
        if (const CSkeletonSprite* skeleton = SkeletonOf(int32_t(ReadU32(g->skeletons + 4 * i))))
            for (int32_t p = 0, n = SkeletonSprite_AtlasPageCount(skeleton); p < n && at < total; ++p)
                g->textureIds[at++] = SkeletonSprite_AtlasPageTexture(skeleton, p);
    return true;
}

// The texture a frame of a bitmap sprite names: an id of run-time frames or a page entry's page.
GLTexture* FrameTexture(const CSprite* sprite, int32_t frame)
{
    // The value has two meanings: -1 is a frame without a texture, a value in the range of the
    // texture table is used as an id directly, and other values are looked up as page entries.
    const int64_t value = sprite->GetTexture(frame);
    if (value == -1)
        return nullptr;
    if (value >= 0 && value <= g_TextureTableCount)
        return GetBackendTexture(int32_t(value));
    const TexturePageEntry* entry = TexturePage_Find(value);
    return entry != nullptr ? GetBackendTexture(entry->texture) : nullptr;
}

// Works frame by frame without removing duplicates, so two frames on the same page prepare or
// unload that texture twice. Frames without a back-end texture are passed over.
void ForFrames(const CSprite* sprite, bool flush)
{
    for (int32_t i = 0; i < sprite->num_subimages; ++i)
        if (GLTexture* texture = FrameTexture(sprite, i))
        {
            if (flush)
                Graphics_UnloadTexture(texture);
            else
                Graphics_PrepareTexture(texture);
        }
}

// Skeleton atlas pages; always -1 (the call's result).
void ForAtlasPages(const CSprite* sprite, const char* name, int32_t id, bool flush)
{
    if (sprite->skeleton == nullptr)
    {
        ReleaseLog("%s: spine sprite does not have skeleton (sprite id %d)\n", name, id);
        return;
    }
    for (int32_t p = 0, n = SkeletonSprite_AtlasPageCount(sprite->skeleton); p < n; ++p)
    {
        const int32_t texture = SkeletonSprite_AtlasPageTexture(sprite->skeleton, p);
        // A page without a texture is logged and skipped, so the remaining pages are still
        // handled.
        if (texture == -1)
        {
            ReleaseLog("%s: spine sprite atlas texture not valid (sprite id %d)\n", name, id);
            continue;
        }
        if (GLTexture* t = GetBackendTexture(texture))
        {
            if (flush)
                Graphics_UnloadTexture(t);
            else
                Graphics_PrepareTexture(t);
        }
    }
}

// Gate for the calls that prepare or unload textures: before graphics are initialised the
// built-ins still check their arguments and set a result, but touch no texture.
bool Device() { return g_GraphicsInitialised; }

// Shared body of sprite_prefetch and sprite_flush. The result starts at -1 and becomes 0 for an
// unknown sprite or once the bitmap path has run; skeleton and vector sprites keep -1.
void SpriteOne(RValue& result, int32_t argc, RValue* args, bool flush)
{
    const char* name = flush ? "sprite_flush" : "sprite_prefetch";
    SetRealValue(&result, -1.0);
    const int32_t id = argc >= 1 ? ArgToInt32(args, 0) : -1;
    const CSprite* sprite = Sprite_Data(id);
    if (sprite == nullptr)
    {
        ReleaseLog("%s: Sprite id %d not found\n", name, id);
        // Writing val alone is enough, because SetRealValue has already made the result a number.
        result.val = 0.0;
        return;
    }
    // Pending drawing may still use the textures about to be unloaded, so it is submitted first.
    if (flush)
        Graphics_Flush();
    if (sprite->type == 2)
    {
        if (Device())
            ForAtlasPages(sprite, name, id, flush);
        return;
    }
    if (sprite->type == 1)
    {
        ReleaseLog("%s: not supported for vector sprites (sprite id %d)\n", name, id);
        return;
    }
    if (Device())
        ForFrames(sprite, flush);
    result.val = 0.0;
}

void SpriteMulti(RValue& result, int32_t argc, RValue* args, bool flush)
{
    const char* name = flush ? "sprite_flush_multi" : "sprite_prefetch_multi";
    SetRealValue(&result, -1.0);
    const RValue* value = argc >= 1 ? &args[0] : nullptr;
    // The kind is masked before comparing, so flag bits outside KIND_MASK do not hide an array.
    if (value == nullptr || (value->kind & KIND_MASK) != VALUE_ARRAY || value->pArray == nullptr)
    {
        ReleaseLog("%s: parameter should be array of sprite indices\n", name);
        return;
    }
    const RefDynamicArrayOfRValue* array = value->pArray;
    // An array without storage is accepted as long as its length is 0, since the loop below then
    // never reads an element.
    if (array->m_pArray == nullptr && array->m_length > 0)
    {
        ReleaseLog("%s: array parameter invalid\n", name);
        return;
    }
    if (flush)
        Graphics_Flush();
    for (int32_t i = 0; i < array->m_length; ++i)
    {
        const int32_t id = ValueToInt32(&array->m_pArray[i]);
        const CSprite* sprite = Sprite_Data(id);
        if (sprite == nullptr)
        {
            // An unknown id does not end the call; the entries after it are still processed.
            ReleaseLog("%s: Sprite id %d not found\n", name, id);
            continue;
        }
        if (sprite->type == 1)
        {
            ReleaseLog("%s: not supported for vector sprites (sprite id %d)\n", name, id);
            return;
        }
        if (sprite->type == 2)
        {
            if (Device())
                ForAtlasPages(sprite, name, id, flush);
            return;
        }
        if (Device())
            ForFrames(sprite, flush);
    }
    // Reached when the loop has run to its end, which includes an empty array. The early returns
    // above leave the result at -1.
    result.val = 0.0;
}

void F_SpritePrefetch(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SpriteOne(result, argc, args, false);
}
void F_SpriteFlush(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SpriteOne(result, argc, args, true);
}
void F_SpritePrefetchMulti(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SpriteMulti(result, argc, args, false);
}
void F_SpriteFlushMulti(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SpriteMulti(result, argc, args, true);
}

// Ready means that the id exists, has a back-end texture and that texture carries the unpacked
// flag. An invalid id is simply not ready.
bool Ready(int32_t id)
{
    const GLTexture* t = TextureExists(id) ? GetBackendTexture(id) : nullptr;
    return t != nullptr && (t->flags & kTexUnpacked) != 0;
}

// Runs each over the texture of a texture id or the textures of a group; false when the group is
// not found (logged with the built-in's name).
template <typename Each> bool ForTextures(int32_t argc, RValue* args, const char* name, Each each)
{
    // A string argument names a group; anything else is converted to a texture id. That is how one
    // built-in accepts both.
    if (argc >= 1 && (args[0].kind & KIND_MASK) == VALUE_STRING)
    {
        const TextureGroup* group = TextureGroups_FindByName(ArgToString(args, 0));
        if (group == nullptr)
        {
            ReleaseLog("%s(): Texture group %s not found\n", name, ArgToString(args, 0));
            return false;
        }
        // A callback that returns false ends the walk, which texture_is_ready uses to stop at the
        // first texture that is not ready.
        for (int32_t i = 0; i < group->textureCount; ++i)
            if (!each(group->textureIds[i]))
                break;
        return true;
    }
    // A missing argument is passed on as -1. The return value stays true even for an invalid id,
    // so each callback has to check the id itself.
    each(argc >= 1 ? ArgToInt32(args, 0) : -1);
    return true;
}

void F_TextureIsReady(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    // Starting from true makes a group without textures count as ready. For ids 4, 7 and 9 with 7
    // not ready, the walk stops at 7 and 9 is not asked.
    bool ready = true;
    const bool found = ForTextures(argc, args, "texture_is_ready", [&](int32_t id) {
        ready = Ready(id);
        return ready;
    });
    SetRealValue(&result, found && ready ? 1.0 : 0.0);
}

void F_TexturePrefetch(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    // Ids that do not exist are skipped and the callback returns true regardless, so one bad id
    // does not keep the rest of the group from being prepared.
    ForTextures(argc, args, "texture_prefetch", [](int32_t id) {
        if (GLTexture* t = TextureExists(id) ? GetBackendTexture(id) : nullptr; t != nullptr && Device())
            Graphics_PrepareTexture(t);
        return true;
    });
    SetRealValue(&result, -1.0);
}

void F_TextureFlush(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    ForTextures(argc, args, "texture_flush", [](int32_t id) {
        if (GLTexture* t = TextureExists(id) ? GetBackendTexture(id) : nullptr; t != nullptr && Device())
            Graphics_UnloadTexture(t);
        return true;
    });
    SetRealValue(&result, -1.0);
}

// Shared body of the four texturegroup_get built-ins; which selects the list. A wrong argument
// count leaves the result undefined, while an unknown group name gives an array of zero elements.
void GroupList(RValue& result, int32_t argc, RValue* args, const char* name, int which)
{
    SetUndefined(&result);
    if (argc != 1)
    {
        ReportScriptError("%s() - needs the name of the texture group", name);
        return;
    }
    const TextureGroup* g = TextureGroups_FindByName(ArgToString(args, 0));
    int32_t n = 0;
    const uint8_t* words = nullptr;
    if (g != nullptr)
        switch (which)
        {
        // Textures come from the id array, which holds the remapped ids and the skeleton pages.
        // The other lists are read straight from the data file, hence no words pointer here.
        case 0: n = g->textureCount; break;
        case 1: n = g->spriteCount, words = g->sprites; break;
        case 2: n = g->fontCount, words = g->fonts; break;
        default: n = g->tilesetCount, words = g->tilesets; break;
        }
    std::vector<double> values(size_t(n > 0 ? n : 0));
    // A double holds every 32-bit integer exactly, so no index or id is rounded.
    for (int32_t i = 0; i < n; ++i)
        values[size_t(i)] = which == 0 ? double(g->textureIds[i]) : double(ReadU32(words + 4 * i));
    MakeRealArrayResult(result, n, values.data());
}

void F_TexturegroupGetTextures(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    GroupList(result, argc, args, "texturegroup_get_textures", 0);
}
void F_TexturegroupGetSprites(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    GroupList(result, argc, args, "texturegroup_get_sprites", 1);
}
void F_TexturegroupGetFonts(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    GroupList(result, argc, args, "texturegroup_get_fonts", 2);
}
void F_TexturegroupGetTilesets(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    GroupList(result, argc, args, "texturegroup_get_tilesets", 3);
}

void F_TextureDebugMessages(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    g_TextureDebugLevel = argc >= 1 ? ArgToInt32(args, 0) : 0;
    SetRealValue(&result, -1.0);
}

// Kept apart from kTextureRows because each table is added by its own register function, so the
// two can be registered at different points.
const BuiltinTableRow kSpriteRows[] = {
    {"sprite_prefetch", F_SpritePrefetch, 1},
    {"sprite_prefetch_multi", F_SpritePrefetchMulti, 1},
    {"sprite_flush", F_SpriteFlush, 1},
    {"sprite_flush_multi", F_SpriteFlushMulti, 1},
};

const BuiltinTableRow kTextureRows[] = {
    {"texture_is_ready", F_TextureIsReady, 1},
    {"texture_prefetch", F_TexturePrefetch, 1},
    {"texture_flush", F_TextureFlush, 1},
    {"texturegroup_get_textures", F_TexturegroupGetTextures, 1},
    {"texturegroup_get_sprites", F_TexturegroupGetSprites, 1},
    {"texturegroup_get_fonts", F_TexturegroupGetFonts, 1},
    {"texturegroup_get_tilesets", F_TexturegroupGetTilesets, 1},
    {"texture_debug_messages", F_TextureDebugMessages, 1},
};

// Finds the group by a linear search over all group ids on each call. A texture in a group is
// logged whatever the debug level, one outside every group needs a level above 1, and a negative
// id is not logged.
void LogTexture(GLTexture* texture, const char* what)
{
    if (texture == nullptr || texture->textureId < 0)
        return;
    if (const TextureGroup* g = TextureGroups_FindByTexture(texture->textureId))
        ReleaseLog("Texture %s - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n", what,
                   g->name != nullptr ? g->name : "", texture->textureId, texture->width, texture->height);
    else if (g_TextureDebugLevel > 1)
        ReleaseLog("Texture %s - Group: None, Texture ID: %d, Width: %d, Height %d\n", what, texture->textureId,
                   texture->width, texture->height);
}
} // namespace

void Texture_LogUnpacked(GLTexture* texture) { LogTexture(texture, "unpacked"); }
void Texture_LogFlushed(GLTexture* texture) { LogTexture(texture, "flushed"); }

// Releases the id arrays before the table that points to them. Resetting pointer and count leaves
// an empty table, so lookups find nothing and a later load starts fresh.
void TextureGroups_Free()
{
    for (int32_t i = 0; i < s_groupCount; ++i)
        MemoryManager_Free(s_groups[i].textureIds);
    MemoryManager_Free(s_groups);
    s_groups = nullptr;
    s_groupCount = 0;
}

// Replaces the table. True means the chunk was accepted, possibly with no groups; a group that
// cannot be read discards the whole table, so a partly loaded one is never left behind.
bool TextureGroups_Load(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    TextureGroups_Free();
    if (length < 8)
    {
        GameData_ReportDamage(kGroupTag, "the chunk is too short for its header");
        return false;
    }
    // A higher first word is refused without a damage report, unlike the size and offset failures.
    if (ReadU32(payload) > 1)
        return false;
    const int32_t count = ReadI32(payload + 4);
    if (count < 1)
        return true;
    // The length test above keeps length - 8 from wrapping. A chunk of 20 bytes leaves 12 for the
    // table, so a count of 3 fits and a count of 4 is reported as damage.
    if (uint64_t(count) * 4 > length - 8)
    {
        GameData_ReportDamage(kGroupTag, "the group table does not lie inside the chunk");
        return false;
    }
    const Image image = ImageOf(payload, length, base);
    s_groups = static_cast<TextureGroup*>(
        MemoryManager_Alloc(sizeof(TextureGroup) * size_t(count), kMemoryTag, 70, true));
    for (int32_t i = 0; i < count; ++i)
    {
        const uint32_t offset = ReadU32(payload + 8 + 4 * uint64_t(i));
        // The count grows with the loop, so if this group fails TextureGroups_Free walks the
        // groups read so far and releases their id arrays.
        s_groupCount = i + 1;
        if (!ReadGroup(image, offset, &s_groups[i]))
        {
            GameData_ReportDamage(kGroupTag, "group %d at offset %u does not lie inside the file", i, offset);
            TextureGroups_Free();
            return false;
        }
    }
    return true;
}

// Call once per load, after the game data's texture id table is filled. A second call would treat
// the new ids as page indices and map them again.
void TextureGroups_RemapIds()
{
    // Only the chunk's own entries are page indices; the skeleton pages after them are ids already.
    for (int32_t g = 0; g < s_groupCount; ++g)
        for (int32_t i = 0; i < s_groups[g].chunkTextureCount; ++i)
        {
            const int32_t v = s_groups[g].textureIds[i];
            // Values outside the page table are left as they are instead of reading past its end.
            if (v >= 0 && uint32_t(v) < g_GameData.textureCount && g_GameData.textureIds != nullptr)
                s_groups[g].textureIds[i] = g_GameData.textureIds[v];
        }
}

int32_t TextureGroups_Count() { return s_groupCount; }

TextureGroup* TextureGroups_Get(int32_t index)
{
    return index >= 0 && index < s_groupCount ? &s_groups[index] : nullptr;
}

// The match is exact and case-sensitive, and the first of several equal names wins. Groups without
// a name cannot be found this way.
TextureGroup* TextureGroups_FindByName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (int32_t i = 0; i < s_groupCount; ++i)
        if (s_groups[i].name != nullptr && strcmp(s_groups[i].name, name) == 0)
            return &s_groups[i];
    return nullptr;
}

// Searches chunk textures and skeleton pages alike, and returns the first group when several hold
// the id. Before TextureGroups_RemapIds the chunk part still holds page indices, so ids do not
// match reliably.
TextureGroup* TextureGroups_FindByTexture(int32_t id)
{
    for (int32_t g = 0; g < s_groupCount; ++g)
        for (int32_t i = 0; i < s_groups[g].textureCount; ++i)
            if (s_groups[g].textureIds[i] == id)
                return &s_groups[g];
    return nullptr;
}

void EmbeddedImages_Free()
{
    MemoryManager_Free(s_images);
    s_images = nullptr;
    s_imageCount = 0;
}

// Each record is two 32-bit offsets, the name and the page entry. Here the first word has to be
// exactly 1, and a count of zero succeeds without allocating.
bool EmbeddedImages_Load(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    EmbeddedImages_Free();
    if (length < 8)
    {
        GameData_ReportDamage(kImageTag, "the chunk is too short for its header");
        return false;
    }
    if (ReadU32(payload) != 1)
        return false;
    const uint32_t count = ReadU32(payload + 4);
    // Eight bytes per record: a 40-byte chunk has 32 left after the header and so holds at most 4
    // images.
    if (uint64_t(count) * 8 > length - 8)
    {
        GameData_ReportDamage(kImageTag, "the image table does not lie inside the chunk");
        return false;
    }
    if (count == 0)
        return true;
    const Image image = ImageOf(payload, length, base);
    s_images = static_cast<EmbeddedImage*>(MemoryManager_Alloc(sizeof(EmbeddedImage) * count, kMemoryTag, 70, true));
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t nameOffset = ReadU32(payload + 8 + 8 * uint64_t(i));
        const uint32_t entryOffset = ReadU32(payload + 12 + 8 * uint64_t(i));
        EmbeddedImage& e = s_images[i];
        // The whole page entry has to fit inside the image, not just its first byte. Offset zero
        // is allowed and means the image has no entry.
        if (!image.Text(nameOffset, &e.name) || (entryOffset != 0 && !image.Has(entryOffset, sizeof(TexturePageEntry))))
        {
            GameData_ReportDamage(kImageTag, "image %u does not lie inside the file", i);
            EmbeddedImages_Free();
            return false;
        }
        // The entry is not copied, so a write through this pointer changes the loaded data itself.
        e.entry = entryOffset != 0 ? reinterpret_cast<TexturePageEntry*>(const_cast<uint8_t*>(image.base) + entryOffset)
                                   : nullptr;
    }
    // Set after every record has passed, so the count stays at zero while the table is being
    // filled.
    s_imageCount = int32_t(count);
    return true;
}

// Returns the first match in file order. With partial set, the name may appear anywhere in the
// image's name, so "bg" finds "title_bg"; otherwise the names must be equal.
EmbeddedImage* EmbeddedImages_Find(const char* name, bool partial)
{
    if (name == nullptr)
        return nullptr;
    for (int32_t i = 0; i < s_imageCount; ++i)
    {
        const char* n = s_images[i].name;
        if (n != nullptr && (partial ? strstr(n, name) != nullptr : strcmp(n, name) == 0))
            return &s_images[i];
    }
    return nullptr;
}

void TextureGroups_RegisterSpriteBuiltins()
{
    BuiltinRegistry_AddTable(kSpriteRows);
}

void TextureGroups_RegisterTextureBuiltins()
{
    BuiltinRegistry_AddTable(kTextureRows);
}
