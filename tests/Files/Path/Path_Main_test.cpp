/*
 * Checks the table of paths behind the Path_ functions: filling it from a game image built in
 * memory, then adding, duplicating, assigning and deleting by index, and refusing damaged data. An
 * index stays tied to its slot, so empty and deleted slots remain as holes and later paths keep
 * their numbers. The table outlives a single load, which is why the fixture clears the game data
 * and the paths after each test.
 */
#include "Files/Path/Path_Main.h"

#include <gtest/gtest.h>

#include "Files/Code/VM_Error.h"
#include "Files/Path/Path_Class.h"
#include "Files/Runner/Runner_Form.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"
#include "kit/Kit_GameLoad.h"

namespace
{
class PathRegistryTest : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        GameData_Free();
        Path_FreeAll();
    }
    // The image is kept in the fixture, so it outlasts the load and is still there when TearDown
    // frees the game data.
    GameDataResult Load(kit::GameSetup setup)
    {
        m_image = kit::BuildGame(std::move(setup));
        return kit::LoadGameQuietly(m_image);
    }
    // A closed square with sides of 64, so its straight length is 4 x 64 = 256. The second point
    // alone has speed 50, which shows whether speeds are read per point.
    static kit::PathInfo Square(const char* name, int kind)
    {
        kit::PathInfo p;
        p.name = name;
        p.kind = kind;
        p.closed = true;
        p.precision = 3;
        p.points = {{0, 0, 100}, {64, 0, 50}, {64, 64, 100}, {0, 64, 100}};
        return p;
    }
    kit::Bytes m_image;
};
} // namespace

TEST_F(PathRegistryTest, KitWrittenPathsOfBothKindsLoadWithEmptySlots)
{
    kit::GameSetup setup;
    // An empty entry still takes up index 1: the count is 3 with 2 live, and the smooth path is
    // found at 2.
    kit::PathInfo empty;
    empty.empty = true;
    setup.paths = {Square("pth_straight", 0), empty, Square("pth_smooth", 1)};
    ASSERT_EQ(GameDataResult::Ok, Load(setup));
    EXPECT_EQ(Path_Count(), 3);
    EXPECT_EQ(Path_CountLive(), 2);
    EXPECT_TRUE(Path_Exists(0));
    EXPECT_FALSE(Path_Exists(1));
    EXPECT_FALSE(Path_Exists(3));
    EXPECT_FALSE(Path_Exists(-1));
    EXPECT_STREQ(Path_NameOf(0), "pth_straight");
    EXPECT_STREQ(Path_NameOf(1), "<undefined>");
    EXPECT_STREQ(Path_NameOf(2), "pth_smooth");
    EXPECT_EQ(Path_FindByName("pth_smooth"), 2);
    EXPECT_EQ(Path_FindByName("pth_none"), -1);
    EXPECT_EQ(Path_ByIndex(1), nullptr);

    CPath* straight = Path_ByIndex(0);
    EXPECT_EQ(straight->GetKind(), 0);
    EXPECT_TRUE(straight->GetClosed());
    EXPECT_EQ(straight->GetPrecision(), 3);
    EXPECT_EQ(straight->GetNumber(), 4);
    EXPECT_EQ(straight->GetPoint(1).speed, 50.0f);
    EXPECT_EQ(straight->GetComputedCount(), 5);
    EXPECT_FLOAT_EQ(straight->GetLength(), 256.0f);
    CPath* smooth = Path_ByIndex(2);
    EXPECT_EQ(smooth->GetKind(), 1);
    // The straight square computes to 5 points, its corners plus the first again; smoothing has to
    // add more.
    EXPECT_GT(smooth->GetComputedCount(), 5);
    EXPECT_LT(smooth->GetLength(), 256.0f); // the curve cuts the corners
}

TEST_F(PathRegistryTest, AddDuplicateAssignAndDelete)
{
    kit::GameSetup setup;
    setup.paths = {Square("a", 0), Square("b", 0), Square("c", 1)};
    ASSERT_EQ(GameDataResult::Ok, Load(setup));
    // New paths go at the end of the table, and their names are made from the index they get.
    EXPECT_EQ(Path_Add(), 3);
    EXPECT_STREQ(Path_NameOf(3), "__newpath3");
    EXPECT_EQ(Path_ByIndex(3)->GetNumber(), 0);
    EXPECT_TRUE(Path_ByIndex(3)->GetClosed());
    EXPECT_EQ(Path_Add(), 4);
    EXPECT_EQ(Path_Duplicate(2), 5);
    EXPECT_STREQ(Path_NameOf(5), "__newpath5");
    EXPECT_EQ(Path_ByIndex(5)->GetLength(), Path_ByIndex(2)->GetLength());
    // A source that doesn't exist gives -1.
    EXPECT_EQ(Path_Duplicate(9), -1);

    // Deleting leaves a hole, so path "c" is still at index 2, and a second delete of the same
    // index fails.
    EXPECT_TRUE(Path_Delete(1));
    EXPECT_FALSE(Path_Exists(1));
    EXPECT_TRUE(Path_Exists(2));
    EXPECT_STREQ(Path_NameOf(2), "c");
    EXPECT_FALSE(Path_Delete(1));
    EXPECT_FALSE(Path_Delete(42));

    // Into a deleted slot: a path is made there.
    EXPECT_TRUE(Path_Assign(1, 0));
    EXPECT_TRUE(Path_Exists(1));
    EXPECT_EQ(Path_ByIndex(1)->GetNumber(), 4);
    EXPECT_FALSE(Path_Assign(1, 42));
    // A target beyond the table is refused, unlike a hole within it.
    EXPECT_FALSE(Path_Assign(42, 0));

    // A path assigned to itself is an error and changes nothing.
    const float before = Path_ByIndex(0)->GetLength();
    // Suppressed before the call, so the error shows up only as the raised flag. Both globals are
    // reset afterwards because later tests share them.
    g_SuppressErrors = true;
    g_ErrorRaised = false;
    EXPECT_FALSE(Path_Assign(0, 0));
    EXPECT_TRUE(g_ErrorRaised);
    g_SuppressErrors = false;
    g_ErrorRaised = false;
    EXPECT_EQ(Path_ByIndex(0)->GetLength(), before);
}

TEST_F(PathRegistryTest, DamagedChunksAreRefused)
{
    struct Case
    {
        const char* name;
        void (*write)(kit::GameDataWriter&, kit::ChunkBuilder&);
    };
    // Each case breaks a later stage of reading: one byte where a four-byte count belongs, a count
    // of 1000 with no offsets behind it, one offset far outside the file, and a well-placed record
    // whose point count is too large.
    const Case cases[] = {
        {"no count", [](kit::GameDataWriter&, kit::ChunkBuilder& c) { c.U8(1); }},
        {"offsets past the chunk", [](kit::GameDataWriter&, kit::ChunkBuilder& c) { c.U32(1000); }},
        {"a record past the file", [](kit::GameDataWriter&, kit::ChunkBuilder& c) {
             c.U32(1);
             c.U32(0x7FFFFFF0u);
         }},
        {"points past the file", [](kit::GameDataWriter&, kit::ChunkBuilder& c) {
             c.U32(1);
             // The record starts at byte 8 of the chunk, right after the four-byte count and this
             // four-byte offset, so reading gets as far as the points.
             c.OffsetTo(c.At(8));
             c.StringRef("pth");
             c.U32(0);
             c.U32(1);
             c.U32(4);
             c.U32(0x10000000u);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        kit::GameSetup setup;
        // Puts the damaged content in the image as its PATH chunk.
        setup.chunks["PATH"] = c.write;
        EXPECT_EQ(GameDataResult::Refused, Load(setup));
        // TearDown runs only once after the whole loop, so each case clears up before the next
        // load.
        GameData_Free();
        Path_FreeAll();
    }
}
