// Texture groups and embedded images from their chunks, and the prefetch, flush and group built-ins
// against real textures.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <string>
#include <vector>

#include "../Function/Function_TestKit.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/Skeleton/Skeleton_Kit.h"
#include "Files/Code/Code_Array.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroups.h"
#include "Files/Runner/Runner_Data.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "kit/Kit_Image.h"


namespace
{
// An image of texts and lists first and the chunk's payload last; offsets count from its start.
class ChunkImage
{
  public:
    // The leading word keeps offset 0 from belonging to any item, which lets a 0 in a payload
    // stand for "no entry".
    ChunkImage() { Word(0); }
    // Returns the offset of a zero-terminated text. Padding to four bytes keeps the words that
    // follow aligned: "level" takes 6 bytes with its terminator and fills 8.
    uint32_t Text(const std::string& t)
    {
        const uint32_t at = Size();
        m_bytes.insert(m_bytes.end(), t.begin(), t.end());
        m_bytes.push_back(0);
        while (m_bytes.size() % 4) m_bytes.push_back(0);
        return at;
    }
    // A list is its count followed by the values, so an empty list is still one word, a 0, with an
    // offset of its own.
    uint32_t List(const std::vector<uint32_t>& values)
    {
        const uint32_t at = Size();
        Word(uint32_t(values.size()));
        for (uint32_t v : values) Word(v);
        return at;
    }
    uint32_t Words(const std::vector<uint32_t>& words)
    {
        const uint32_t at = Size();
        for (uint32_t w : words) Word(w);
        return at;
    }
    // Appends the payload and hands it to the loader.
    bool Load(bool (*loader)(const uint8_t*, uint32_t, const uint8_t*), const std::vector<uint32_t>& payload)
    {
        // The append comes before any pointer is taken, because growing the vector can move its
        // storage. The loader gets the payload, its length in bytes and the image start that
        // offsets are measured from.
        const uint32_t at = Words(payload);
        return loader(m_bytes.data() + at, uint32_t(payload.size() * 4), m_bytes.data());
    }
    uint32_t Size() const { return uint32_t(m_bytes.size()); }

  private:
    void Word(uint32_t v)
    {
        // Low byte first, so one word can also carry two 16-bit fields: 0x00020001 is read back as
        // 1, then 2.
        for (int i = 0; i < 4; ++i) m_bytes.push_back(uint8_t(v >> (8 * i)));
    }
    std::vector<uint8_t> m_bytes;
};

// The lambda captures nothing and so converts to the plain function pointer that the kit takes. It
// registers both sets of built-ins, whichever of them the name belongs to.
TRoutine Fn(const char* name)
{
    void (*group)() = [] {
        TextureGroups_RegisterSpriteBuiltins();
        TextureGroups_RegisterTextureBuiltins();
    };
    return fnkit::Registered(name, group);
}

fnkit::Result Do(const char* name, std::vector<fnkit::Arg> args)
{
    return fnkit::Call(Fn(name), std::move(args));
}

// A call's array result as reals (released after reading).
std::vector<double> ArrayOf(const char* name, std::vector<fnkit::Arg> args)
{
    fnkit::Result r = Do(name, std::move(args));
    std::vector<double> out;
    // The marker -999 keeps a result of the wrong kind distinct from an empty array, which several
    // tests expect.
    if (r.kind != VALUE_ARRAY) return {-999};
    for (int32_t i = 0; i < r.raw.pArray->m_length; ++i) out.push_back(r.raw.pArray->m_pArray[i].val);
    // The numbers are copied out first, since the array may not be read once the value is freed.
    FreeValue(&r.raw);
    return out;
}

// Wraps a real array as a call argument. The value is made undefined before the array is stored in
// it, so no uninitialised contents are ever taken for an old value; the 0.0 in the argument is a
// placeholder that gets overwritten.
fnkit::Arg Array(const std::vector<double>& values)
{
    RValue r;
    SetUndefined(&r);
    MakeRealArrayResult(r, int32_t(values.size()), values.data());
    fnkit::Arg a(0.0);
    a.value = r;
    return a;
}

// Tests point the global page list at arrays of their own, so the fixture saves the pointer and
// count and puts them back. It also empties the groups, the embedded images and the built-in
// registry, which are global too.
class TextureGroupTest : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        m_savedIds = g_GameData.textureIds;
        m_savedCount = g_GameData.textureCount;
    }
    void TearDown() override
    {
        // The test's local arrays are already gone when this runs, so the saved pointer is
        // restored before anything else is torn down.
        g_GameData.textureIds = m_savedIds;
        g_GameData.textureCount = m_savedCount;
        TextureGroups_Free();
        EmbeddedImages_Free();
        g_TextureDebugLevel = 0;
        for (int32_t id : m_textures) FreeTexture(id);
        BuiltinRegistry_Free(); // other tests of this program register their own groups into an empty one
    }

    // Makes a white 4 x 4 texture and notes its id for TearDown. The debug log tests rely on the
    // size, which appears in the messages as "Width: 4, Height 4".
    int32_t Texture()
    {
        std::vector<uint8_t> pixels(4 * 4 * 4, 255);
        m_textures.push_back(CreateTextureFromPixels(4, 4, pixels.data(), int(pixels.size())));
        return m_textures.back();
    }

    // A group record: name, then the five lists.
    uint32_t Group(ChunkImage& image, const std::string& name, const std::vector<uint32_t>& pages,
                   const std::vector<uint32_t>& sprites, const std::vector<uint32_t>& fonts,
                   const std::vector<uint32_t>& tilesets)
    {
        // The third list, for skeleton sprites, is left empty here; the tests that need one write
        // the record themselves.
        const uint32_t n = image.Text(name), p = image.List(pages), s = image.List(sprites), k = image.List({}),
                       f = image.List(fonts), t = image.List(tilesets);
        return image.Words({n, p, s, k, f, t});
    }

    int32_t* m_savedIds = nullptr;
    uint32_t m_savedCount = 0;
    std::vector<int32_t> m_textures;
};

TEST_F(TextureGroupTest, GroupsRemapTheirPagesAndListTheirAssets)
{
    ChunkImage image;
    const uint32_t a = Group(image, "level", {1, 0, 7}, {4, 5}, {2}, {9, 8, 7});
    const uint32_t b = Group(image, "menu", {}, {}, {}, {});
    // The payload is the version, the number of groups and one offset per group record.
    ASSERT_TRUE(image.Load(TextureGroups_Load, {1, 2, a, b}));
    // The position is the page number in the file and the value is the texture id, so the list {1,
    // 0, 7} turns into {41, 40, 7}; 7 is not below the count of 2.
    int32_t pages[2] = {40, 41};
    g_GameData.textureIds = pages;
    g_GameData.textureCount = 2;
    // Needs both the loaded groups and the page list, so it comes after the two assignments.
    TextureGroups_RemapIds();
    EXPECT_EQ((std::vector<double>{41, 40, 7}), ArrayOf("texturegroup_get_textures", {"level"}))
        << "pages of the file become their ids; a value past the pages stays";
    EXPECT_EQ((std::vector<double>{4, 5}), ArrayOf("texturegroup_get_sprites", {"level"}));
    EXPECT_EQ((std::vector<double>{2}), ArrayOf("texturegroup_get_fonts", {"level"}));
    EXPECT_EQ((std::vector<double>{9, 8, 7}), ArrayOf("texturegroup_get_tilesets", {"level"}));
    EXPECT_EQ(std::vector<double>{}, ArrayOf("texturegroup_get_textures", {"menu"}));
    for (const char* name : {"texturegroup_get_textures", "texturegroup_get_sprites", "texturegroup_get_fonts",
                             "texturegroup_get_tilesets"})
    {
        // An unknown group is an ordinary empty answer, while a call without an argument raises a
        // script error that names the built-in.
        EXPECT_EQ(std::vector<double>{}, ArrayOf(name, {"nowhere"})) << name;
        EXPECT_EQ(std::string(name) + "() - needs the name of the texture group", fnkit::ErrorOf(Fn(name), {}));
    }
    EXPECT_EQ(TextureGroups_FindByName("level"), TextureGroups_FindByTexture(40));
    // Page 1 was replaced by id 41 in the remap, so a search for 1 finds nothing: the groups hold
    // ids now, not file page numbers.
    EXPECT_EQ(nullptr, TextureGroups_FindByTexture(1));
    EXPECT_EQ(nullptr, TextureGroups_FindByName(nullptr));

    // A later version is refused and leaves no groups; a list that runs out of the file is damage.
    ChunkImage later;
    EXPECT_FALSE(later.Load(TextureGroups_Load, {2, 0}));
    EXPECT_EQ(0, TextureGroups_Count());
    ChunkImage cut;
    // The only group offset is 4, where the payload itself starts. The version and count are
    // therefore read again as the record's first fields, and 0x7FFFFFF0 as the offset of a list
    // far beyond the image.
    EXPECT_FALSE(cut.Load(TextureGroups_Load, {1, 1, 4, 0x7FFFFFF0, 4, 4, 4, 4}));
    EXPECT_EQ(0, TextureGroups_Count());
}

TEST_F(TextureGroupTest, SkeletonPagesFollowTheChunkEntriesAndAreNotRemapped)
{
    const int32_t skeleton = Sprite_CreateEmpty();
    CSprite* sprite = Sprite_Data(skeleton);
    sprite->type = 2;
    // A skeleton with two atlas pages, the second without a texture; no skeleton data is needed.
    sk::Atlas atlas;
    atlas.pages.resize(2);
    atlas.pages[0].rendererObject = 100;
    atlas.pages[1].rendererObject = -1;
    CSkeletonSprite pagesOnly;
    pagesOnly.m_atlas = &atlas;
    // Borrowed from the stack, so it has to be detached before Sprite_Delete.
    sprite->skeleton = &pagesOnly;
    ChunkImage image;
    const uint32_t n = image.Text("spine"), p = image.List({0, 1}), none = image.List({}),
                   k = image.List({uint32_t(skeleton)});
    const uint32_t g = image.Words({n, p, none, k, none, none});
    ASSERT_TRUE(image.Load(TextureGroups_Load, {1, 1, g}));
    // The list is long enough to cover index 100 on purpose. If the skeleton's texture id were
    // treated as a file page, it would come out as 1100 instead of 100.
    std::vector<int32_t> pages(200);
    for (size_t i = 0; i < pages.size(); ++i) pages[i] = int32_t(1000 + i);
    g_GameData.textureIds = pages.data();
    g_GameData.textureCount = uint32_t(pages.size());
    TextureGroups_RemapIds();
    EXPECT_EQ((std::vector<double>{1000, 1001, 100, -1}), ArrayOf("texturegroup_get_textures", {"spine"}))
        << "only the chunk's two entries are pages of the file";

    LogCapture log;
    // The second atlas page has texture -1, which is enough to fail the whole call.
    EXPECT_EQ(-1.0, Do("sprite_prefetch", {double(skeleton)}).real);
    EXPECT_NE(std::string::npos, log.Text().find("sprite_prefetch: spine sprite atlas texture not valid (sprite id " +
                                                 std::to_string(skeleton) + ")\n"));
    EXPECT_EQ(-1.0, Do("sprite_flush_multi", {Array({double(skeleton), 999.0})}).real);
    // Sprite 999 does not exist and would have been logged if the loop had gone on to it, so the
    // missing message shows where it stopped.
    EXPECT_EQ(std::string::npos, log.Text().find("Sprite id 999")) << "a skeleton sprite ends the call";
    sprite->skeleton = nullptr;
    pagesOnly.m_atlas = nullptr; // the atlas is the test's own
    // With the skeleton detached the type is still 2, which leads to a different message from the
    // missing page texture.
    EXPECT_EQ(-1.0, Do("sprite_prefetch", {double(skeleton)}).real);
    EXPECT_NE(std::string::npos, log.Text().find("sprite_prefetch: spine sprite does not have skeleton (sprite id "));
    Sprite_Delete(skeleton);
}

TEST_F(TextureGroupTest, ARealSkeletonsAtlasPagesJoinItsGroupAndArePrefetched)
{
    // A skeleton record body of two pages, each a real image.
    const std::string json = R"({"bones": [{"name": "root"}]})", atlas = "page a.png\npage b.png\n";
    std::vector<uint8_t> block(json.begin(), json.end());
    block.insert(block.end(), atlas.begin(), atlas.end());
    // The two texts are scrambled in place and separately, each from its own start, and the loader
    // is given the same two lengths to split them again.
    Skeleton_Scramble(block.data(), int64_t(json.size()));
    Skeleton_Scramble(block.data() + json.size(), int64_t(atlas.size()));
    for (uint8_t shade : {40, 200})
    {
        const std::vector<uint8_t> png = kit::PNGFile(std::vector<uint8_t>(4 * 4 * 4, shade), 4, 4);
        // A page is preceded by three words: width, height and the size of the PNG, low byte
        // first. The two shades make the pages different images.
        for (uint32_t w : {4u, 4u, uint32_t(png.size())})
            for (int i = 0; i < 4; ++i) block.push_back(uint8_t(w >> (8 * i)));
        block.insert(block.end(), png.begin(), png.end());
    }
    const int32_t index = Sprite_CreateEmpty();
    CSprite* sprite = Sprite_Data(index);
    sprite->type = 2;
    sprite->skeleton = new CSkeletonSprite();
    ASSERT_TRUE(sprite->skeleton->LoadFromDataPages(block.data(), block.data() + block.size(), int32_t(json.size()),
                                                    int32_t(atlas.size()), 2));
    const int32_t a = sprite->skeleton->GetAtlasPageTexture(0), b = sprite->skeleton->GetAtlasPageTexture(1);
    ASSERT_NE(a, b);
    ASSERT_NE(GetBackendTexture(a), nullptr);
    ASSERT_NE(GetBackendTexture(b), nullptr);
    ChunkImage image;
    const uint32_t n = image.Text("spine"), none = image.List({}), k = image.List({uint32_t(index)});
    const uint32_t g = image.Words({n, none, none, k, none, none});
    ASSERT_TRUE(image.Load(TextureGroups_Load, {1, 1, g}));
    // Without file pages there is nothing to remap, so the ids listed next can only come from the
    // skeleton's atlas.
    g_GameData.textureIds = nullptr;
    g_GameData.textureCount = 0;
    TextureGroups_RemapIds();
    EXPECT_EQ((std::vector<double>{double(a), double(b)}), ArrayOf("texturegroup_get_textures", {"spine"}));
    // Decoding waits for the first bind; the prefetch uploads both pages.
    EXPECT_EQ(GetBackendTexture(a)->glTexture, ~0u);
    EXPECT_EQ(-1.0, Do("sprite_prefetch", {double(index)}).real);
    // ~0u means that no GL texture exists yet, so a change on both pages shows that the prefetch
    // did not stop after the first.
    EXPECT_NE(GetBackendTexture(a)->glTexture, ~0u);
    EXPECT_NE(GetBackendTexture(b)->glTexture, ~0u);
    Sprite_Delete(index);
}

TEST_F(TextureGroupTest, ReadinessFollowsBindingAndFlushingAndTheLogNamesTheGroup)
{
    const int32_t t0 = Texture(), t1 = Texture(), outside = Texture();
    ChunkImage image;
    const uint32_t g = Group(image, "level", {0, 1}, {}, {}, {});
    ASSERT_TRUE(image.Load(TextureGroups_Load, {1, 1, g}));
    int32_t pages[2] = {t0, t1};
    g_GameData.textureIds = pages;
    g_GameData.textureCount = 2;
    TextureGroups_RemapIds();

    // Flushing first gives a known start in which neither texture counts as ready.
    Do("texture_flush", {"level"});
    EXPECT_EQ(0.0, Do("texture_is_ready", {"level"}).real);
    // Binding uploads this one texture. The group stays unready until its other page is uploaded
    // too, while a numeric argument asks about a single texture.
    Graphics_SetTexture(0, GetBackendTexture(t0));
    EXPECT_EQ(0.0, Do("texture_is_ready", {"level"}).real) << "one of two bound";
    EXPECT_EQ(1.0, Do("texture_is_ready", {double(t0)}).real);
    {
        LogCapture log;
        Do("texture_debug_messages", {1.0});
        EXPECT_EQ(-1.0, Do("texture_prefetch", {"level"}).real);
        // t0 was bound above, so t1 is the page this prefetch still has to unpack.
        EXPECT_NE(std::string::npos, log.Text().find("Texture unpacked - Group: \"level\", Texture ID: " +
                                                     std::to_string(t1) + ", Width: 4, Height 4\n"));
        Do("texture_flush", {double(outside)});
        Do("texture_prefetch", {double(outside)});
        EXPECT_EQ(std::string::npos, log.Text().find("Group: None")) << "level 1 leaves ungrouped textures out";
    }
    EXPECT_EQ(1.0, Do("texture_is_ready", {"level"}).real);
    {
        LogCapture log;
        Do("texture_debug_messages", {2.0});
        EXPECT_EQ(-1.0, Do("texture_flush", {"level"}).real);
        Do("texture_flush", {double(outside)});
        // Level 2 adds the textures that belong to no group, reported as "Group: None". The
        // separate capture keeps the level 1 messages out of this search.
        EXPECT_NE(std::string::npos, log.Text().find("Texture flushed - Group: \"level\", Texture ID: " +
                                                     std::to_string(t0) + ", Width: 4, Height 4\n"));
        EXPECT_NE(std::string::npos, log.Text().find("Texture flushed - Group: None, Texture ID: " +
                                                     std::to_string(outside) + ", Width: 4, Height 4\n"));
    }
    EXPECT_EQ(0.0, Do("texture_is_ready", {"level"}).real);
    LogCapture log;
    // An unknown group yields 0 from the readiness query but -1 from the prefetch, and both log it
    // under their own name.
    EXPECT_EQ(0.0, Do("texture_is_ready", {"nowhere"}).real);
    EXPECT_EQ(-1.0, Do("texture_prefetch", {"nowhere"}).real);
    EXPECT_NE(std::string::npos, log.Text().find("texture_is_ready(): Texture group nowhere not found\n"));
    EXPECT_NE(std::string::npos, log.Text().find("texture_prefetch(): Texture group nowhere not found\n"));
    EXPECT_EQ(0.0, Do("texture_is_ready", {double(g_TextureTableCount + 5)}).real);
}

TEST_F(TextureGroupTest, PrefetchOfManySpritesStopsAtTheFirstVectorSprite)
{
    std::vector<uint8_t> pixels(8 * 8 * 4, 200);
    auto bitmap = [&] {
        const int32_t index = Sprite_CreateEmpty();
        Sprite_Data(index)->LoadFromPixels(pixels.data(), 8, 8, 1, false, false, false, 0, 0, true);
        return index;
    };
    const int32_t first = bitmap(), vector = Sprite_CreateEmpty(), third = bitmap();
    Sprite_Data(vector)->type = 1;
    // A sprite's texture value is either a small table id or the address of a page entry. Ids are
    // tried first; other values go through the lookup, which returns null for an unknown address.
    auto texture = [](int32_t sprite) {
        const int64_t value = Sprite_Data(sprite)->GetTexture(0);
        if (value >= 0 && value <= g_TextureTableCount) return GetBackendTexture(int32_t(value));
        const TexturePageEntry* entry = TexturePage_Find(value);
        return entry != nullptr ? GetBackendTexture(entry->texture) : nullptr;
    };
    ASSERT_NE(nullptr, texture(first));
    // Both textures are unloaded so that a set kTexUnpacked flag can only come from the calls
    // under test.
    Graphics_UnloadTexture(texture(first));
    Graphics_UnloadTexture(texture(third));

    LogCapture log;
    // The order matters: a bitmap sprite before the vector sprite is prefetched and the one after
    // it is not. Compare the call with 999 below, where a missing sprite is logged and the loop
    // goes on.
    EXPECT_EQ(-1.0, Do("sprite_prefetch_multi", {Array({double(first), double(vector), double(third)})}).real);
    EXPECT_NE(0u, texture(first)->flags & kTexUnpacked);
    EXPECT_EQ(0u, texture(third)->flags & kTexUnpacked) << "the call ends at the vector sprite";
    EXPECT_NE(std::string::npos, log.Text().find("sprite_prefetch_multi: not supported for vector sprites (sprite id " +
                                                 std::to_string(vector) + ")\n"));
    EXPECT_EQ(0.0, Do("sprite_prefetch_multi", {Array({999.0, double(third)})}).real) << "a missing sprite is passed over";
    EXPECT_NE(0u, texture(third)->flags & kTexUnpacked);
    EXPECT_NE(std::string::npos, log.Text().find("sprite_prefetch_multi: Sprite id 999 not found\n"));
    EXPECT_EQ(-1.0, Do("sprite_prefetch_multi", {5.0}).real);
    EXPECT_NE(std::string::npos, log.Text().find("sprite_prefetch_multi: parameter should be array of sprite indices\n"));
    // An empty array is valid and does nothing, unlike the plain number above, which is refused
    // with -1.
    EXPECT_EQ(0.0, Do("sprite_prefetch_multi", {Array({})}).real);

    EXPECT_EQ(0.0, Do("sprite_flush", {double(first)}).real);
    // The flush clears the flag, which gives the single-sprite prefetch that follows something to
    // do.
    EXPECT_EQ(0u, texture(first)->flags & kTexUnpacked);
    EXPECT_EQ(0.0, Do("sprite_prefetch", {double(first)}).real);
    EXPECT_NE(0u, texture(first)->flags & kTexUnpacked);
    EXPECT_EQ(-1.0, Do("sprite_prefetch", {double(vector)}).real);
    EXPECT_EQ(0.0, Do("sprite_prefetch", {999.0}).real);
    EXPECT_NE(std::string::npos, log.Text().find("sprite_prefetch: Sprite id 999 not found\n"));
    EXPECT_EQ(0.0, Do("sprite_flush_multi", {Array({double(first), double(third)})}).real);
    EXPECT_EQ(0u, texture(third)->flags & kTexUnpacked);
    for (int32_t s : {first, vector, third}) Sprite_Delete(s);
}

TEST_F(TextureGroupTest, EmbeddedImagesAreFoundWholeOrByPart)
{
    ChunkImage image;
    // Two 16-bit fields per word, low half first: x = 1 and y = 2, then w = 3 and h = 4.
    const uint32_t entry = image.Words({0x00020001, 0x00040003, 0, 0, 0, 0x0000});
    const uint32_t disk = image.Text("pt_shape_disk"), big = image.Text("big_pt_shape_disk_2x");
    // After version and count come pairs of name offset and entry offset. The first pair has entry
    // offset 0, so that image is found with a null entry.
    ASSERT_TRUE(image.Load(EmbeddedImages_Load, {1, 2, big, 0, disk, entry}));
    const EmbeddedImage* exact = EmbeddedImages_Find("pt_shape_disk", false);
    ASSERT_NE(nullptr, exact);
    EXPECT_STREQ("pt_shape_disk", exact->name);
    ASSERT_NE(nullptr, exact->entry);
    EXPECT_EQ(1, exact->entry->x);
    EXPECT_EQ(4, exact->entry->h);
    // The search by part takes file order and does not prefer an exact match, so the longer name,
    // listed first, wins.
    const EmbeddedImage* part = EmbeddedImages_Find("pt_shape_disk", true);
    ASSERT_NE(nullptr, part);
    EXPECT_STREQ("big_pt_shape_disk_2x", part->name) << "the first that holds the text";
    EXPECT_EQ(nullptr, part->entry);
    // "shape" occurs inside both names but equals neither, so the search for whole names must
    // fail.
    EXPECT_EQ(nullptr, EmbeddedImages_Find("shape", false));
    EXPECT_EQ(nullptr, EmbeddedImages_Find("pt_shape_snow", true));

    ChunkImage wrong;
    EXPECT_FALSE(wrong.Load(EmbeddedImages_Load, {2, 0}));
    EXPECT_EQ(nullptr, EmbeddedImages_Find("pt_shape_disk", true)) << "a refused chunk leaves none";
    ChunkImage cut;
    // The name offset lies far past the image, so the chunk is refused even though its version is
    // right.
    EXPECT_FALSE(cut.Load(EmbeddedImages_Load, {1, 1, 0x7FFFFFF0, 0}));
}
} // namespace
