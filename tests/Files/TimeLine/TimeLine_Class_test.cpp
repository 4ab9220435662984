/*
 * Checks the moment list of a single timeline and then the registry of timelines filled from a
 * TMLN chunk. Moments stay in rising time order with no time twice; the searches rely on that
 * order, and the loader refuses a chunk that breaks it. The registry tests build a whole game
 * image, load it through the normal game load and release both the game data and the timelines
 * afterwards.
 */
#include "Files/TimeLine/TimeLine_Class.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Files/Runner/Runner_Form.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "kit/Kit_GameData.h"
#include "kit/Kit_GameLoad.h"

namespace
{
std::vector<int32_t> Times(const CTimeLine& t)
{
    std::vector<int32_t> out;
    for (int32_t k = 0; k < t.GetMomentCount(); ++k)
        out.push_back(t.GetMomentTime(k));
    return out;
}

// Times 0, 5 and 10 with scripts 100, 105 and 110.
void Fill(CTimeLine& t)
{
    // Adding the times out of order shows that AddScript sorts them in.
    for (int32_t time : {10, 0, 5})
        t.AddScript(time, 100 + time);
}
} // namespace

TEST(TimeLineTest, MomentSearches)
{
    CTimeLine t;
    // "At or after" answers with a position to insert at, so no match gives the moment count, here
    // 0; "at or before" gives -1.
    EXPECT_EQ(t.FindMomentAtOrAfter(3), 0);
    EXPECT_EQ(t.FindMomentAtOrBefore(3), -1);
    Fill(t);
    ASSERT_EQ(Times(t), (std::vector<int32_t>{0, 5, 10}));
    // Fractions fall between moments: 5.5 leads to index 2 (time 10), and 10.5 is past the last,
    // so the count 3 comes back.
    const double after[][2] = {{5.5, 2}, {10, 2}, {10.5, 3}, {-1, 0}, {0, 0}, {5, 1}};
    for (const auto& c : after)
        EXPECT_EQ(t.FindMomentAtOrAfter(c[0]), int32_t(c[1])) << c[0];
    const double before[][2] = {{4.9, 0}, {-0.5, -1}, {5, 1}, {100, 2}, {9.99, 1}};
    for (const auto& c : before)
        EXPECT_EQ(t.FindMomentAtOrBefore(c[0]), int32_t(c[1])) << c[0];
    EXPECT_EQ(t.FindMoment(5), 1);
    EXPECT_EQ(t.FindMoment(6), -1);
    // Indices outside the list read as 0 instead of failing.
    EXPECT_EQ(t.GetMomentTime(3), 0);
    EXPECT_EQ(t.GetEvent(-1), 0u);
}

TEST(TimeLineTest, InsertReplaceAndClearMoments)
{
    CTimeLine t;
    t.AddScript(0, 1);
    t.AddScript(10, 3);
    t.AddScript(5, 2);
    EXPECT_EQ(Times(t), (std::vector<int32_t>{0, 5, 10}));
    // A script is stored as its number times two plus one, so script 2 reads back as 5.
    EXPECT_EQ(t.GetEvent(1), uintptr_t(2 * 2 + 1));
    // An existing time keeps its action through AddScript; SetMomentScript replaces it.
    t.AddScript(5, 9);
    EXPECT_EQ(t.GetMomentCount(), 3);
    EXPECT_EQ(t.GetEvent(1), uintptr_t(2 * 2 + 1));
    t.SetMomentScript(5, 9);
    EXPECT_EQ(t.GetMomentCount(), 3);
    EXPECT_EQ(t.GetEvent(1), uintptr_t(9 * 2 + 1));
    t.ClearMoment(5);
    EXPECT_EQ(Times(t), (std::vector<int32_t>{0, 10}));
    // Later moments close the gap, so index 1 is now time 10 with script 3, stored as 7.
    EXPECT_EQ(t.GetEvent(1), uintptr_t(3 * 2 + 1));
    t.ClearMoment(7); // no such moment
    EXPECT_EQ(t.GetMomentCount(), 2);
    t.Clear();
    EXPECT_EQ(t.GetMomentCount(), 0);
}

namespace
{
class TimeLineRegistryTest : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        // The registry is global, so its timelines have to be released along with the game data
        // before the next test loads.
        GameData_Free();
        TimeLine_FreeAll();
    }
    GameDataResult Load(kit::GameSetup setup)
    {
        m_image = kit::BuildGame(std::move(setup));
        return kit::LoadGameQuietly(m_image);
    }
    kit::Bytes m_image;
};
} // namespace

TEST_F(TimeLineRegistryTest, TheChunkLoadsAndPreparesAndDeletionMovesLaterOnesDown)
{
    kit::GameSetup setup;
    kit::TimeLineInfo a;
    a.name = "tl_a";
    a.moments = {{0, -1}, {5, -1}, {30, -1}};
    kit::TimeLineInfo gap;
    // An empty entry still takes a slot: the count is 3, two are live, and tl_b keeps index 2.
    gap.empty = true;
    kit::TimeLineInfo b;
    b.name = "tl_b";
    setup.timelines = {a, gap, b};
    ASSERT_EQ(GameDataResult::Ok, Load(setup));
    EXPECT_EQ(TimeLine_Count(), 3);
    EXPECT_EQ(TimeLine_CountLive(), 2);
    EXPECT_TRUE(TimeLine_PrepareAll());
    EXPECT_STREQ(TimeLine_NameOf(0), "tl_a");
    EXPECT_STREQ(TimeLine_NameOf(1), "<undefined>");
    EXPECT_EQ(TimeLine_FindByName("tl_b"), 2);
    CTimeLine* t = TimeLine_ByIndex(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Times(*t), (std::vector<int32_t>{0, 5, 30}));
    uintptr_t word = 0;
    float time = 0;
    EXPECT_TRUE(TimeLine_GetMoment(0, 2, &word, &time));
    EXPECT_NE(word, 0u);
    EXPECT_EQ(time, 30.0f);
    // Index 3 is one past the three moments, and slot 1 below holds no timeline at all.
    EXPECT_FALSE(TimeLine_GetMoment(0, 3, &word, &time));
    EXPECT_FALSE(TimeLine_GetMoment(1, 0, &word, &time));

    EXPECT_EQ(TimeLine_Add(), 3);
    EXPECT_STREQ(TimeLine_NameOf(3), "__newtimeline3");
    // Deleting closes the gap, so indices held from before go stale: tl_b moves from 2 to 1. The
    // added timeline moves from 3 to 2 but keeps the name made from its first index.
    EXPECT_TRUE(TimeLine_Delete(0));
    EXPECT_EQ(TimeLine_Count(), 3);
    EXPECT_STREQ(TimeLine_NameOf(1), "tl_b");
    EXPECT_STREQ(TimeLine_NameOf(2), "__newtimeline3");
    EXPECT_FALSE(TimeLine_Delete(0)); // the empty slot moved down to 0
    EXPECT_FALSE(TimeLine_Delete(7));
}

TEST_F(TimeLineRegistryTest, DamagedChunksAreRefused)
{
    struct Case
    {
        const char* name;
        std::function<void(kit::GameDataWriter&, kit::ChunkBuilder&)> write;
    };
    // Makes a writer for a chunk with one timeline. A listOffset of 0 points every moment at the
    // one empty action list after the record; another value is written as it stands. The inner
    // lambda copies both arguments because it runs after this one has returned.
    auto record = [](std::vector<int32_t> times, uint32_t listOffset) {
        return [times, listOffset](kit::GameDataWriter&, kit::ChunkBuilder& c) {
            c.U32(1);
            c.OffsetTo(c.At(8));
            c.StringRef("tl");
            c.U32(uint32_t(times.size()));
            // The record starts at 8, after the count and its offset. Name and moment count take 8
            // bytes and each moment 8 more, so three moments put the list at 40.
            const uint32_t list = 8 + 8 + 8 * uint32_t(times.size());
            for (int32_t t : times)
            {
                c.I32(t);
                listOffset == 0 ? c.OffsetTo(c.At(list)) : c.U32(listOffset);
            }
            c.U32(0); // an empty action list
        };
    };
    const Case cases[] = {
        {"no count", [](kit::GameDataWriter&, kit::ChunkBuilder& c) { c.U8(1); }},
        {"offsets past the chunk", [](kit::GameDataWriter&, kit::ChunkBuilder& c) { c.U32(99); }},
        {"a record past the file", [](kit::GameDataWriter&, kit::ChunkBuilder& c) {
             c.U32(1);
             c.U32(0x7FFFFFF0u);
         }},
        {"times falling", record({0, 10, 5}, 0)},
        {"a time twice", record({0, 5, 5}, 0)},
        {"an action list past the file", record({0, 5}, 0x7FFFFFF0u)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        kit::GameSetup setup;
        setup.chunks["TMLN"] = c.write;
        EXPECT_EQ(GameDataResult::Refused, Load(setup));
        // TearDown runs once per test, so each case releases what its refused load may have left
        // before the next one.
        GameData_Free();
        TimeLine_FreeAll();
    }
    // The same record with rising times loads.
    kit::GameSetup good;
    // This shows that the layout itself is accepted, so the refusals above come from the times and
    // offsets.
    good.chunks["TMLN"] = record({0, 5, 10}, 0);
    EXPECT_EQ(GameDataResult::Ok, Load(good));
}
