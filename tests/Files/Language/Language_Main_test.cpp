/*
 * Builds small game images in memory, loads their LANG chunk and checks the language table and the
 * choice of the current language. A test describes its languages in a setup; the fixture turns it
 * into an image, walks the chunks to LANG, passes its body to the loader and keeps the printed
 * log. Results are read from the global table or through Language_GetCurrent, so the fixture frees
 * the table before and after a test.
 */
#include "Files/Language/Language_Main.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"

namespace
{
// Copies the bytes because the offset need not be aligned for a 32-bit read.
uint32_t Get32(const kit::Bytes& b, size_t at)
{
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}

class LanguageTest : public ::testing::Test
{
  protected:
    void SetUp() override { Language_Free(); }
    // The global game data points into the fixture's image, which goes away with the fixture, so
    // the pointer is cleared here.
    void TearDown() override
    {
        Language_Free();
        g_GameData.base = nullptr;
        g_GameData.size = 0;
    }

    bool Load(kit::GameSetup setup)
    {
        image = kit::BuildGame(std::move(setup));
        g_GameData.base = image.data();
        g_GameData.size = uint32_t(image.size());
        // A chunk is a 4-byte tag, a 4-byte length and the body; the walk starts behind the 8-byte
        // outer header. A chunk at 8 with a 20-byte body puts the next one at 36. The condition
        // keeps both header reads inside the image.
        for (size_t at = 8; at + 8 <= image.size(); at += 8 + Get32(image, at + 4))
            if (Get32(image, at) == kit::Tag("LANG"))
            {
                kit::StdoutCapture capture;
                const bool ok = Language_Load(image.data() + at + 8, Get32(image, at + 4), image.data());
                log = capture.Text();
                return ok;
            }
        // Reports a failure of its own, so a test that expects false cannot pass just because the
        // chunk is absent.
        ADD_FAILURE() << "no LANG chunk";
        return false;
    }

    bool LoadRecords(const std::vector<std::pair<std::string, std::string>>& records)
    {
        kit::GameSetup setup;
        setup.languages.entries = {"greeting"};
        // Gives each language a single text, such as "en-US", to match the one entry name.
        for (const auto& [name, region] : records)
            setup.languages.languages.push_back({name, region, {name + "-" + region}});
        return Load(setup);
    }

    // The current language as "name/region", or "none".
    static std::string Current()
    {
        // Left uninitialised, so the call has to set both, to null when there is no current
        // language. Otherwise the strings belong to the caller, who frees them.
        char* name;
        char* region;
        Language_GetCurrent(&name, &region);
        // A region without a name gets a text of its own, so a half-set answer matches no
        // expectation.
        if (name == nullptr) return region == nullptr ? "none" : "region without name";
        std::string s = std::string(name) + "/" + region;
        MEM_FREE(name);
        MEM_FREE(region);
        return s;
    }

    kit::Bytes image;
    std::string log;
};

TEST_F(LanguageTest, LoadsEveryLanguageAndMakesTheFirstCurrent)
{
    kit::GameSetup setup;
    setup.languages.entries = {"hello", "bye"};
    setup.languages.languages = {{"en", "US", {"Hello", "Bye"}}, {"fr", "FR", {"Bonjour", "Au revoir"}}};
    ASSERT_TRUE(Load(setup));
    const LanguageTable& t = g_LanguageTable;
    ASSERT_EQ(t.languageCount, 2);
    ASSERT_EQ(t.entryCount, 2);
    EXPECT_STREQ(t.entryNames[1], "bye");
    EXPECT_STREQ(t.languages[1].name, "fr");
    // Texts follow the order of the entry names, so index 0 is "hello" in both languages.
    EXPECT_STREQ(t.languages[1].texts[0], "Bonjour");
    EXPECT_STREQ(t.languages[0].texts[1], "Bye");
    EXPECT_EQ(Current(), "en/US");
}

TEST_F(LanguageTest, AnEmptyTableHasNoCurrentLanguage)
{
    kit::GameSetup setup; // no languages, no entries
    // An empty table is a successful load; -1 stands for no current language.
    ASSERT_TRUE(Load(setup));
    EXPECT_EQ(g_LanguageTable.languageCount, 0);
    EXPECT_EQ(g_LanguageTable.current, -1);
    EXPECT_EQ(Current(), "none");
    Language_Select("en", "US"); // nothing to choose from
    EXPECT_EQ(g_LanguageTable.current, -1);
}

TEST_F(LanguageTest, SelectPrefersTheRegionThenNoRegionThenTheFirst)
{
    // The order tried is name with region, name with an empty region, the first record of that
    // name, then language 0. In the first row "en/" therefore wins over "en/US", although that
    // comes earlier.
    struct Case
    {
        std::vector<std::pair<std::string, std::string>> records;
        const char* name;
        const char* region;
        const char* expected;
    } cases[] = {
        {{{"de", "DE"}, {"en", "US"}, {"en", ""}}, "en", "GB", "en/"},
        {{{"de", "DE"}, {"en", "US"}, {"en", "GB"}}, "en", "GB", "en/GB"},
        {{{"de", "DE"}, {"en", "US"}, {"en", "CA"}}, "en", "GB", "en/US"},
        {{{"en", ""}, {"en", "US"}, {"en", "CA"}}, "en", "GB", "en/"},
        {{{"de", "DE"}, {"en", "US"}}, "es", "ES", "de/DE"}, // no record of the name: language 0
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(LoadRecords(c.records));
        // Moves away from language 0, which loading made current. Without this the last row would
        // pass even if the second select did nothing.
        Language_Select(c.records.back().first.c_str(), c.records.back().second.c_str());
        Language_Select(c.name, c.region);
        EXPECT_EQ(Current(), c.expected) << c.name << "/" << c.region;
    }
}

TEST_F(LanguageTest, SelectIgnoresNullArguments)
{
    ASSERT_TRUE(LoadRecords({{"en", "US"}, {"fr", "FR"}}));
    // With "fr" current, an ignored call can be told from one that fell back to the first
    // language.
    Language_Select("fr", "FR");
    Language_Select(nullptr, "US");
    Language_Select("en", nullptr);
    EXPECT_EQ(Current(), "fr/FR");
}

TEST_F(LanguageTest, ATableThatRunsPastTheChunkIsRefused)
{
    kit::GameSetup setup;
    // Replaces the generated chunk with 20 bytes that claim 1000 languages, far more than the body
    // can hold.
    setup.chunks["LANG"] = [](kit::GameDataWriter&, kit::ChunkBuilder& c)
    {
        c.U32(1);
        c.U32(1000); // languages
        c.U32(2);    // entries
        c.U32(0);
        c.U32(0);
    };
    EXPECT_FALSE(Load(setup));
    EXPECT_NE(log.find("is damaged in chunk LANG"), std::string::npos) << log;
    // A refused load leaves the table empty, with no half-read languages.
    EXPECT_EQ(g_LanguageTable.current, -1);
    EXPECT_EQ(g_LanguageTable.languageCount, 0);
}
} // namespace
