#include "Files/Run/Run_Main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Iterator.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Platform/Timing.h"

namespace
{
class MainFrameTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Timing_Init();
        g_IsDataVersion2 = false;
        g_FrameTiming = FrameTiming{};
        RoomChangeCode = -1;
        g_Running = true;
        g_DebuggerPaused = false;
        g_FrameWait = true;
        g_LastFrameEnd = Timing_Time();
    }
    void TearDown() override
    {
        g_IsDataVersion2 = false;
        g_FrameTiming = FrameTiming{};
        RoomChangeCode = -1;
        g_Running = false;
        g_DebuggerPaused = false;
        Run_FreeDeferred();
    }
};

TEST_F(MainFrameTest, FrameTimingAtASetSpeed)
{
    FrameTiming t{};
    FrameTiming_SetSpeed(&t, 30.0);
    EXPECT_GT(t.stamp, 0);
    const int64_t start = t.stamp;
    FrameTiming_Update(&t);
    FrameTiming_Update(&t);
    EXPECT_EQ(t.stamp - start, 2 * 33333);
    EXPECT_EQ(t.lastDuration, 33333);
    EXPECT_EQ(t.accumulated, 2 * 33333);
    EXPECT_DOUBLE_EQ(FrameTiming_GetSpeed(&t), 30.0);

    t.paused = 1;
    FrameTiming_Update(&t);
    EXPECT_EQ(t.accumulated, 2 * 33333); // paused frames are not accumulated
}

TEST_F(MainFrameTest, AMeasuredSpeedReadsThirtyUntilTheFirstMeasurement)
{
    FrameTiming t{};
    FrameTiming_SetSpeed(&t, 0.0);
    EXPECT_EQ(t.stamp, 0);
    EXPECT_DOUBLE_EQ(FrameTiming_GetSpeed(&t), 30.0);
    FrameTiming_Update(&t); // the first measurement runs from 0
    t.stamp = Timing_Time() - 20000;
    FrameTiming_Update(&t);
    EXPECT_GE(t.lastDuration, 20000);
    EXPECT_LE(FrameTiming_GetSpeed(&t), 50.0);
    EXPECT_GT(FrameTiming_GetSpeed(&t), 0.0);
}

TEST_F(MainFrameTest, TheWaitBudget)
{
    struct Case
    {
        int fps;
        int64_t elapsed;
        bool measuring;
        int64_t expected;
    } cases[] = {
        {60, 0, false, 16666},  {60, 6666, false, 10000},
        {60, 20000, false, 0}, // a frame that took longer than its period does not wait
        {1, 0, false, 1000000}, {1, -5000000, false, 1000000}, // capped at one second
        {30, 0, true, 0},                                      // a measured speed never waits
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run_FrameWaitBudget(c.fps, c.elapsed, c.measuring), c.expected)
            << c.fps << " " << c.elapsed;
}

TEST_F(MainFrameTest, FramesArePacedToTheFrameRate)
{
    // A version-2 game at 50 frames per second: 20 ms per frame. A loaded machine can make a frame
    // late but never early, so only the lower bound is checked; the wait itself is the table above.
    g_IsDataVersion2 = true;
    FrameTiming_SetSpeed(&g_FrameTiming, 50.0);
    std::vector<int64_t> periods;
    int64_t last = Timing_Time();
    g_LastFrameEnd = last;
    for (int i = 0; i < 50; ++i)
    {
        EXPECT_EQ(Run_MainFrame(), 50);
        const int64_t now = Timing_Time();
        periods.push_back(now - last);
        last = now;
    }
    std::sort(periods.begin(), periods.end());
    const int64_t median = periods[periods.size() / 2];
    EXPECT_GT(median, 15000);
}

TEST_F(MainFrameTest, WithoutARoomAVersionOneGameRunsAtSixty)
{
    g_FrameWait = false; // as the debugger sets it: frames run back to back
    const int64_t before = g_TotalFrames;
    EXPECT_EQ(Run_MainFrame(), 60);
    EXPECT_EQ(g_TotalFrames, before + 1);
    EXPECT_TRUE(g_Running);
}

TEST_F(MainFrameTest, EndAndQuitStopTheLoopWithoutCountingTheFrame)
{
    g_FrameWait = false;
    for (int code : {-100, -400})
    {
        g_Running = true;
        RoomChangeCode = code;
        const int64_t before = g_TotalFrames;
        EXPECT_EQ(Run_MainFrame(), 60);
        EXPECT_FALSE(g_Running) << code;
        EXPECT_EQ(g_TotalFrames, before) << code;
    }
}

TEST_F(MainFrameTest, APausedGameRunsNoGameCode)
{
    g_FrameWait = false;
    g_DebuggerPaused = true;
    RoomChangeCode = -100; // not acted on while paused
    const int64_t before = g_TotalFrames;
    Run_MainFrame();
    EXPECT_TRUE(g_Running);
    EXPECT_EQ(RoomChangeCode, -100);
    EXPECT_EQ(g_TotalFrames, before + 1);
}

TEST_F(MainFrameTest, TheUpdateMeasuresDeltaTime)
{
    g_LastUpdateTime = Timing_Time() - 12345;
    Run_UpdateFrame();
    EXPECT_GE(g_DeltaTime, 12345);
    EXPECT_LT(g_DeltaTime, 12345 + 10000000) << "microseconds, not nanoseconds";
}

TEST_F(MainFrameTest, DeferredListsLoseADestroyedInstance)
{
    CInstance instanceA(100001, -1, false, 0, 0), instanceB(100002, -1, false, 0, 0);
    CInstance* a = &instanceA;
    CInstance* b = &instanceB;
    for (int i = 0; i < 40; ++i) // past the first 32 slots
        Run_DeferDepthChange(i % 2 ? a : b);
    Run_DeferRelink(a);
    Run_DeferRelink(b);
    Run_DeferActivation(a);
    EXPECT_EQ(Run_DeferredCount(1), 40);

    Run_RemoveFromDeferred(a);
    EXPECT_EQ(Run_DeferredCount(0), 1);
    EXPECT_EQ(Run_DeferredCount(1), 20);
    EXPECT_EQ(Run_DeferredCount(2), 0);

    Run_DeferParticleSystem(7);
    Run_ClearDeferred(); // the relink and depth lists only
    EXPECT_EQ(Run_DeferredCount(0), 0);
    EXPECT_EQ(Run_DeferredCount(1), 0);
    EXPECT_EQ(Run_DeferredCount(3), 1);

    Run_DeferActivation(b);
    Run_DeferDepthChange(b);
    UpdateActiveLists();
    for (int list = 0; list < 4; ++list)
        EXPECT_EQ(Run_DeferredCount(list), 0) << list;
}

TEST_F(MainFrameTest, InstancesLeavingADeferredListKeepTheOthersInOrder)
{
    std::vector<CInstance*> made;
    for (int i = 0; i < 6; ++i)
        made.push_back(new CInstance(100001 + i, -1, false, 0, 0));
    // Queued once each, one twice; the one queued twice and two others leave.
    for (CInstance* inst : made)
        Run_DeferDepthChange(inst);
    Run_DeferDepthChange(made[3]);
    Run_RemoveFromDeferred(made[0]);
    Run_RemoveFromDeferred(made[3]);
    Run_RemoveFromDeferred(made[5]);
    Run_DeferDepthChange(made[0]); // back, at the end
    const std::vector<CInstance*> expected = {made[1], made[2], made[4], made[0]};
    ASSERT_EQ(Run_DeferredCount(1), 4);
    CInstance* const* items = Run_DeferredItems(1);
    EXPECT_EQ(std::vector<CInstance*>(items, items + 4), expected);
    // Read again after more leave: the compacted list is the same list.
    Run_RemoveFromDeferred(made[2]);
    items = Run_DeferredItems(1);
    EXPECT_EQ(std::vector<CInstance*>(items, items + 3), (std::vector<CInstance*>{made[1], made[4], made[0]}));
    Run_ClearDeferred();
    for (CInstance* inst : made)
    {
        Run_RemoveFromDeferred(inst); // nothing left to leave
        delete inst;
    }
    EXPECT_EQ(Run_DeferredCount(1), 0);
}
} // namespace
