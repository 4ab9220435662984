// Linear and potential-field planning over a started kit game: a 16 by 16 mover and solid walls.
#include "Files/Room/Room_SaveFixture.h"

#include "Files/Motion/Motion_Grid.h"
#include "Files/Motion/Motion_Planning.h"
#include "Files/Path/Path_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

using savetest::SaveGameTest;

namespace
{
constexpr int32_t kMover = 0, kWall = 1, kGhost = 2;

class PlanningTest : public SaveGameTest
{
  protected:
    void SetUp() override
    {
        SaveGameTest::SetUp();
        kit::GameBuilder g;
        g.Object("obj_mover");
        g.Object("obj_wall");
        g.Object("obj_ghost");
        g.setup.objects[kWall].solid = true;
        g.Room(kit::RoomInfo{});
        Load(g);
        Start();
        std::vector<uint8_t> rgba(16 * 16 * 4, 0xFF);
        m_sprite = Sprite_CreateEmpty();
        Sprite_Data(m_sprite)->LoadFromPixels(rgba.data(), 16, 16, 1, false, true, false, 0, 0, true);
        mover = Spawn(kMover, 0, 100);
        g_MPSettings = MPSettings{};
    }
    void TearDown() override
    {
        Grid_FreeAll();
        SaveGameTest::TearDown();
        Sprite_Free();
    }
    // An instance with the 16 x 16 sprite, created as the engine command does.
    CInstance* Spawn(int32_t object, float x, float y)
    {
        kit::StdoutCapture quiet;
        CInstance* inst = Run_CreateInstance(object, x, y);
        inst->SetSpriteIndex(m_sprite);
        return inst;
    }
    CInstance* Wall(float x, float y) { return Spawn(kWall, x, y); }
    int32_t m_sprite = -1;
    CInstance* mover = nullptr;
    const MPObstacles solid{-3, false};
};
} // namespace

TEST_F(PlanningTest, ALinearStepWithinReachLandsOnTheGoalUnlessItIsBlocked)
{
    EXPECT_TRUE(MP_LinearStep(mover, solid, 3, 100, 5));
    EXPECT_EQ(mover->i_x, 3.0f);
    EXPECT_TRUE(MP_LinearStep(mover, solid, 3, 100, 5)); // already there
    EXPECT_FALSE(MP_LinearStep(mover, solid, 3, 200, 10));
    EXPECT_EQ(mover->i_y, 110.0f);
    EXPECT_EQ(mover->i_direction, 270.0f);
    Wall(3, 113);
    EXPECT_TRUE(MP_LinearStep(mover, solid, 3, 113, 5));
    EXPECT_EQ(mover->i_y, 110.0f);
    // A wall is only an obstacle of its own object for the object form, or of check-all for others.
    Spawn(kGhost, 3, 130);
    EXPECT_FALSE(MP_LinearStep(mover, MPObstacles{kGhost, false}, 3, 140, 4));
    EXPECT_EQ(mover->i_y, 114.0f);
    EXPECT_FALSE(MP_LinearStep(mover, MPObstacles{kGhost, false}, 3, 140, 4));
    EXPECT_EQ(mover->i_y, 114.0f) << "the ghost's box from 130 is met at 118";
}

TEST_F(PlanningTest, SettingsAreRaisedToOne)
{
    MP_SetSettings(0, 0, 0, false);
    EXPECT_EQ(g_MPSettings.maxRotation, 1.0);
    EXPECT_EQ(g_MPSettings.rotationStep, 1.0);
    EXPECT_EQ(g_MPSettings.ahead, 1.0);
    EXPECT_FALSE(g_MPSettings.rotateOnSpot);
    RValue args[4], result;
    for (int i = 0; i < 3; ++i)
        SetRealValue(&args[i], 45 + i);
    SetRealValue(&args[3], 1);
    F_MpPotentialSettings(result, mover, mover, 4, args);
    EXPECT_EQ(g_MPSettings.ahead, 47.0);
    EXPECT_TRUE(g_MPSettings.rotateOnSpot);
}

TEST_F(PlanningTest, APotentialStepTurnsAtMostTheMaximumRotation)
{
    mover->SetDirection(0);
    std::vector<float> directions;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FALSE(MP_PotentialStep(mover, solid, 0, 0, 2));
        directions.push_back(mover->i_direction);
    }
    // The goal's direction moves as the mover does; no step turns by more than 30 degrees.
    EXPECT_EQ(directions[0], 30.0f);
    for (size_t i = 1; i < directions.size(); ++i)
        EXPECT_LE(directions[i] - directions[i - 1], 30.0f + 1e-3f) << i;
    // Within one step: onto the goal.
    const float y = mover->i_y;
    EXPECT_TRUE(MP_PotentialStep(mover, solid, mover->i_x, y - 1, 2));
    EXPECT_EQ(mover->i_y, y - 1);
}

TEST_F(PlanningTest, ABlockedRouteRestoresPositionAndDirection)
{
    Wall(40, 96);
    mover->SetDirection(123);
    CPath path;
    EXPECT_FALSE(MP_LinearPath(mover, &path, solid, 100, 100, 4));
    EXPECT_EQ(mover->i_x, 0.0f);
    EXPECT_EQ(mover->i_y, 100.0f);
    EXPECT_EQ(mover->i_direction, 123.0f);
    EXPECT_GT(path.GetNumber(), 2);
    // Check-all on counts every instance; a goal on the wall reached within one step counts as found.
    EXPECT_TRUE(MP_LinearPath(mover, &path, solid, 20, 100, 4));
    EXPECT_EQ(path.GetPoint(path.GetNumber() - 1).x, 20.0f);
    EXPECT_TRUE(MP_LinearPath(mover, &path, solid, 25, 100, 30));
    EXPECT_EQ(path.GetNumber(), 2);
    EXPECT_EQ(mover->i_x, 0.0f);
    // The potential field goes round the wall; a factor below 1 gives up at once.
    mover->SetDirection(0);
    EXPECT_TRUE(MP_PotentialPath(mover, &path, solid, 100, 100, 4, 4));
    EXPECT_EQ(mover->i_x, 0.0f);
    EXPECT_EQ(mover->i_direction, 0.0f);
    const int32_t points = path.GetNumber();
    EXPECT_GT(points, 25);
    EXPECT_FALSE(MP_PotentialPath(mover, &path, solid, 100, 100, 4, 0.5f));
    EXPECT_EQ(path.GetNumber(), points);
    // Boxed in: the field never gets there, and the mover ends where it began.
    for (float x : {-20.0f, 20.0f})
        Wall(x, 100);
    for (float y : {80.0f, 120.0f})
        Wall(0, y);
    EXPECT_FALSE(MP_PotentialPath(mover, &path, solid, 100, 100, 4, 10));
    EXPECT_EQ(mover->i_x, 0.0f);
    EXPECT_EQ(mover->i_y, 100.0f);
    EXPECT_EQ(mover->i_direction, 0.0f);
}

TEST_F(PlanningTest, GridsAreBlockedUnderInstances)
{
    Wall(12, 12);
    const int32_t id = Grid_Create(0, 0, 6, 6, 10, 10);
    RValue args[3], result;
    SetRealValue(&args[0], id);
    SetRealValue(&args[1], kWall);
    SetRealValue(&args[2], 0);
    F_MpGridAddInstances(result, mover, mover, 3, args);
    std::vector<int> blocked;
    for (int h = 0; h < 6; ++h)
        for (int v = 0; v < 6; ++v)
            if (Grid_GetCell(id, h, v) == -1) blocked.push_back(h * 10 + v);
    // The box 12..27 covers columns and rows 1 and 2.
    EXPECT_EQ(blocked, (std::vector<int>{11, 12, 21, 22}));
    Grid_ClearAll(id);
    SetRealValue(&args[2], 1);
    F_MpGridAddInstances(result, mover, mover, 3, args);
    EXPECT_EQ(Grid_GetCell(id, 2, 2), -1);
    EXPECT_EQ(Grid_GetCell(id, 3, 3), 0);
}

// A wall whose sprite is opaque only in two opposite 4 by 4 corners: the not-precise form blocks
// every cell under its box, the precise one only the cells its pixels reach.
TEST_F(PlanningTest, PreciseGridBlockingFollowsTheMask)
{
    std::vector<uint8_t> rgba(16 * 16 * 4, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if ((x < 4 && y < 4) || (x >= 12 && y >= 12))
                for (int c = 0; c < 4; ++c)
                    rgba[size_t(y * 16 + x) * 4 + size_t(c)] = 0xFF;
    const int32_t corners = Sprite_CreateEmpty();
    Sprite_Data(corners)->LoadFromPixels(rgba.data(), 16, 16, 1, true, true, false, 0, 0, true);
    Wall(12, 12)->SetSpriteIndex(corners);
    // The box 12..27 lies over columns and rows 1 and 2; the corners lie in cells (1, 1) and (2, 2).
    for (const auto& [precise, expected] :
         std::vector<std::pair<int, std::vector<int>>>{{0, {11, 12, 21, 22}}, {1, {11, 22}}})
    {
        const int32_t id = Grid_Create(0, 0, 6, 6, 10, 10);
        RValue args[3], result;
        SetRealValue(&args[0], id);
        SetRealValue(&args[1], kWall);
        SetRealValue(&args[2], precise);
        F_MpGridAddInstances(result, mover, mover, 3, args);
        std::vector<int> blocked;
        for (int h = 0; h < 6; ++h)
            for (int v = 0; v < 6; ++v)
                if (Grid_GetCell(id, h, v) == -1) blocked.push_back(h * 10 + v);
        EXPECT_EQ(blocked, expected) << (precise ? "precise" : "not precise");
        Grid_Destroy(id);
    }
}
