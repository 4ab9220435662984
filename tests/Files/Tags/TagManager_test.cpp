/*
 * Builds a small TAGS chunk in memory, loads it into the global tag tables and checks lookups,
 * queries, run-time edits, reloads and the refusal of damaged data. Each test starts from the
 * tables SetUp loaded and may edit, replace or free them. Loaded names are pointers into the
 * image, so the bytes have to outlive the tables that use them.
 */
#include "Files/Tags/TagManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Files/Runner/Runner_Data.h"
#include "Platform/MemoryManager.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"

namespace
{
// Sprites 0 (a, b), 1 (c), sound 0 (a) and object 3 (none) from a TAGS chunk; the global game
// data points at the image while the tables refer into it.
class TagTest : public ::testing::Test
{
  protected:
    void SetUp() override { Load(1); }
    void TearDown() override
    {
        // The tables go first, while the image they point into is still held by the fixture.
        TagManager_Free();
        g_GameData.base = nullptr;
        g_GameData.size = 0;
        GameData_ClearDamage();
    }
    // An empty asset list selects the four default assets, so this helper cannot produce a chunk
    // without assets. The result is whatever TagManager_Load returned.
    bool Load(int32_t version, std::vector<kit::TaggedAssetInfo> assets = {})
    {
        kit::TagsInfo tags;
        tags.version = version;
        tags.names = {"a", "b", "c"};
        tags.assets = assets.empty() ? std::vector<kit::TaggedAssetInfo>{{AssetKey(0, ASSET_SPRITE), {"a", "b"}},
                                                                           {AssetKey(1, ASSET_SPRITE), {"c"}},
                                                                           {AssetKey(0, ASSET_SOUND), {"a", ""}},
                                                                           {AssetKey(3, ASSET_OBJECT), {}}}
                                     : assets;
        kit::GameDataWriter w;
        kit::WriteTags(w, tags);
        // On a second load this replaces the earlier image before TagManager_Load runs, so
        // dropping the old tables must not depend on reading their names.
        image = w.Finish();
        g_GameData.base = image.data();
        g_GameData.size = uint32_t(image.size());
        return TagManager_Load(image.data() + 16, uint32_t(image.size() - 16), image.data());
    }
    static std::vector<std::string> Names(const AssetTagList* list)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; list != nullptr && i < list->count; ++i)
            out.push_back(list->tags[i] != nullptr ? list->tags[i] : "<none>");
        return out;
    }
    static std::vector<int32_t> Ids(std::vector<const char*> names, int32_t type)
    {
        int32_t n = -1;
        // The returned array is the caller's to free. The ids are sorted because the tests don't
        // depend on the order in which assets are found.
        int32_t* ids = TagManager_GetAssetIds(names.data(), int32_t(names.size()), type, &n);
        std::vector<int32_t> out(ids, ids + (n > 0 ? n : 0));
        MemoryManager_Free(ids);
        std::sort(out.begin(), out.end());
        return out;
    }
    static bool Has(int32_t index, int32_t type, std::vector<const char*> names, bool all)
    {
        return TagManager_AssetHasTags(index, type, names.data(), int32_t(names.size()), all);
    }
    kit::Bytes image;
};
} // namespace

TEST_F(TagTest, TheChunkGivesEachAssetItsTags)
{
    EXPECT_EQ(Names(TagManager_GetAssetTags(0, ASSET_SPRITE)), (std::vector<std::string>{"a", "b"}));
    // The empty tag name in the chunk becomes a null entry and still counts, so the list has two
    // places.
    EXPECT_EQ(Names(TagManager_GetAssetTags(0, ASSET_SOUND)), (std::vector<std::string>{"a", "<none>"}));
    EXPECT_EQ(TagManager_GetAssetTags(5, ASSET_SPRITE), nullptr);
    // The asset's tag and the loaded name are one text of the image.
    const char* a = "a";
    // The call replaces the pointer in a with the one the tables hold. The next line compares
    // addresses, not text: queries match tags by pointer, so a name has to be resolved to the
    // table's copy first.
    ASSERT_EQ(TagManager_GetTagIds(&a, 1, false), 1);
    EXPECT_EQ(a, TagManager_GetAssetTags(0, ASSET_SPRITE)->tags[0]);
    char joined[2048];
    TagManager_JoinTagNames(TagManager_GetAssetTags(0, ASSET_SPRITE), joined);
    EXPECT_STREQ(joined, "a,b");
}

TEST_F(TagTest, AnotherVersionLogsAndLeavesEverythingUntagged)
{
    kit::CaptureConsole capture;
    tagIConsole* saved = g_ReleaseConsole;
    g_ReleaseConsole = &capture;
    // SetUp has already loaded a good chunk, so the refused load must also drop those tables for
    // the asset to read as untagged below. A non-fatal check is used so that the console is
    // restored even when it fails.
    EXPECT_FALSE(Load(2));
    // The capture object is local, so the global must stop pointing at it before the test returns.
    g_ReleaseConsole = saved;
    EXPECT_EQ(capture.text, "unknown TAGS_VERSION:2 expected:1\n");
    EXPECT_EQ(TagManager_GetAssetTags(0, ASSET_SPRITE), nullptr);
    EXPECT_TRUE(Ids({"a"}, -1).empty());
    EXPECT_FALSE(Has(0, ASSET_SPRITE, {"a"}, false));
}

TEST_F(TagTest, QueriesMatchTagsByIdentity)
{
    struct Case
    {
        int32_t index, type;
        std::vector<const char*> names;
        bool all, expected;
    };
    // Unknown names are left out before matching. {"a", "no tag"} with all set therefore needs
    // just "a", and {"no tag"} alone leaves nothing to require: true for all, false for any. An
    // asset without an entry, such as sprite 9, answers false even then.
    const std::vector<Case> cases = {
        {0, ASSET_SPRITE, {"a", "b"}, true, true},
        {0, ASSET_SPRITE, {"a", "c"}, true, false},
        {0, ASSET_SPRITE, {"c"}, false, false},
        {0, ASSET_SPRITE, {"a", "no tag"}, true, true},
        {0, ASSET_SPRITE, {"no tag"}, true, true},
        {0, ASSET_SPRITE, {"no tag"}, false, false},
        {9, ASSET_SPRITE, {"a"}, true, false},
        {9, ASSET_SPRITE, {"no tag"}, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Has(c.index, c.type, c.names, c.all), c.expected) << c.names[0] << " all " << c.all;
    // Type -1 searches across types. Sprite 0 and sound 0 both carry "a", so index 0 comes back
    // twice.
    EXPECT_EQ(Ids({"a"}, -1), (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(Ids({"a"}, ASSET_SPRITE), (std::vector<int32_t>{0}));
    EXPECT_EQ(Ids({"c", "no tag"}, -1), (std::vector<int32_t>{1}));
    EXPECT_TRUE(Ids({"no tag"}, -1).empty());
}

TEST_F(TagTest, AddsRemovesAndClearsChangeTheLists)
{
    std::vector<const char*> add = {"a", "a", "new"};
    EXPECT_TRUE(TagManager_AddAssetTags(1, ASSET_SPRITE, add.data(), 3));
    // New tags are appended after "c" in the order given, and the repeated "a" is stored once.
    EXPECT_EQ(Names(TagManager_GetAssetTags(1, ASSET_SPRITE)), (std::vector<std::string>{"c", "a", "new"}));
    std::vector<const char*> again = {"a"};
    // The result tells whether the list changed; a tag the asset already has gives false.
    EXPECT_FALSE(TagManager_AddAssetTags(1, ASSET_SPRITE, again.data(), 1));
    std::vector<const char*> empty = {""};
    EXPECT_FALSE(TagManager_AddAssetTags(2, ASSET_SPRITE, empty.data(), 1));
    EXPECT_EQ(Names(TagManager_GetAssetTags(2, ASSET_SPRITE)).size(), 0u) << "the entry is made, empty";
    EXPECT_EQ(Ids({"new"}, -1), (std::vector<int32_t>{1})) << "a name added at run time is a tag";
    EXPECT_FALSE(TagManager_AddAssetTags(-1, ASSET_SPRITE, add.data(), 3));

    std::vector<const char*> three = {"a", "b", "c"};
    EXPECT_TRUE(TagManager_AddAssetTags(4, ASSET_SPRITE, three.data(), 3));
    std::vector<const char*> a = {"a"};
    EXPECT_TRUE(TagManager_RemoveAssetTags(4, ASSET_SPRITE, a.data(), 1));
    // Removal moves the last tag into the freed place, so {a, b, c} without a becomes {c, b} and
    // order is not kept.
    EXPECT_EQ(Names(TagManager_GetAssetTags(4, ASSET_SPRITE)), (std::vector<std::string>{"c", "b"}));
    EXPECT_FALSE(TagManager_RemoveAssetTags(4, ASSET_SPRITE, a.data(), 1));
    EXPECT_FALSE(TagManager_RemoveAssetTags(8, ASSET_SPRITE, a.data(), 1));

    EXPECT_TRUE(TagManager_ClearAssetTags(0, ASSET_SPRITE));
    // Clearing keeps the entry with a count of 0, unlike an asset that was never tagged, which
    // gives null.
    ASSERT_NE(TagManager_GetAssetTags(0, ASSET_SPRITE), nullptr);
    EXPECT_EQ(TagManager_GetAssetTags(0, ASSET_SPRITE)->count, 0);
    EXPECT_FALSE(TagManager_ClearAssetTags(8, ASSET_SPRITE));
    EXPECT_FALSE(TagManager_ClearAssetTags(-1, ASSET_SPRITE));
}

TEST_F(TagTest, ASecondLoadReleasesTheFirstTables)
{
    std::vector<const char*> add = {"made"};
    EXPECT_TRUE(TagManager_AddAssetTags(1, ASSET_SPRITE, add.data(), 1));
    kit::Bytes first = image;
    // The new chunk has neither sprite 0 nor the run-time name "made", so either one turning up
    // below would come from the first tables.
    ASSERT_TRUE(Load(1, {{AssetKey(2, ASSET_FONT), {"b"}}}));
    std::fill(first.begin(), first.end(), 0); // the earlier image is gone
    EXPECT_EQ(TagManager_GetAssetTags(0, ASSET_SPRITE), nullptr);
    EXPECT_EQ(Names(TagManager_GetAssetTags(2, ASSET_FONT)), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(Ids({"made"}, -1).empty());
}

TEST_F(TagTest, DamagedChunksAreRefused)
{
    kit::CaptureConsole capture;
    tagIConsole* saved = g_ReleaseConsole;
    g_ReleaseConsole = &capture;
    // The name list claims more names than the chunk holds.
    kit::Bytes b = image;
    const uint32_t many = 1000;
    // In the chunk data the name count sits at offset 4 and the first name's offset at 8; the two
    // cases overwrite one each.
    memcpy(b.data() + 16 + 4, &many, 4);
    EXPECT_FALSE(TagManager_Load(b.data() + 16, uint32_t(b.size() - 16), b.data()));
    // A name offset past the file.
    kit::Bytes c = image;
    const uint32_t far = 0x7FFFFFF0u;
    memcpy(c.data() + 16 + 8, &far, 4);
    // The global base follows the copy being loaded and is set back below, because c is local and
    // TearDown still runs after it is gone.
    g_GameData.base = c.data();
    EXPECT_FALSE(TagManager_Load(c.data() + 16, uint32_t(c.size() - 16), c.data()));
    g_GameData.base = image.data();
    g_ReleaseConsole = saved;
    EXPECT_NE(capture.text.find("in chunk TAGS"), std::string::npos) << capture.text;
    // The good tables from SetUp are gone too: a refused chunk leaves nothing behind from the
    // previous load.
    EXPECT_EQ(TagManager_GetAssetTags(0, ASSET_SPRITE), nullptr);
}

// A game without tag data has no tables until it tags something at run time.
TEST_F(TagTest, AnAddWithoutTablesMakesThem)
{
    // TearDown frees once more at the end, after the add below has made new tables.
    TagManager_Free();
    std::vector<const char*> remove = {"x"};
    // Removing and querying without tables simply answer false.
    EXPECT_FALSE(TagManager_RemoveAssetTags(3, ASSET_SPRITE, remove.data(), 1));
    EXPECT_FALSE(Has(3, ASSET_SPRITE, {"x"}, false));
    std::vector<const char*> add = {"x", "y"};
    EXPECT_TRUE(TagManager_AddAssetTags(3, ASSET_SPRITE, add.data(), 2));
    EXPECT_EQ(Names(TagManager_GetAssetTags(3, ASSET_SPRITE)), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(Has(3, ASSET_SPRITE, {"y"}, true));
    EXPECT_EQ(Ids({"x"}, ASSET_SPRITE), (std::vector<int32_t>{3}));
}
