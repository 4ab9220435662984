// The frame profiler on a clock of the test's own: the call tree, the frame totals, the reply the
// tool reads and the text report.
#include "Files/Debug/Profiler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Runner/Runner_General.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Game.h"

namespace
{
// The tests move this value by hand, so every duration is an exact number and no run depends on
// the real time.
int64_t s_now = 0;
int64_t TestClock()
{
    return s_now;
}

class ProfilerTree : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_Profiler = Profiler();
        // The clock goes in after the assignment above, which would otherwise replace it with the
        // default one.
        g_Profiler.m_clock = TestClock;
        s_now = 1000;
        g_IsDataVersion2 = true;
    }
    void TearDown() override
    {
        // Free comes first, while the object still holds what the test built; the assignment then
        // wipes the rest, so no frame count or tree reaches the next test.
        g_Profiler.Free();
        g_Profiler = Profiler();
        g_IsDataVersion2 = false;
    }
    // Enter at the current time, the clock moves by `spent`, Leave.
    static void Call(int32_t kind, int32_t id, int64_t spent)
    {
        g_Profiler.Enter(kind, id);
        s_now += spent;
        g_Profiler.Leave();
    }
    // One whole frame in the order the profiler expects. BeginFrame and EndFrame bracket the step
    // entry, so what the body enters hangs under the step; a test that calls only NewFrame and
    // FrameEnd gets no step node.
    static void Frame(const std::function<void()>& body)
    {
        g_Profiler.NewFrame();
        g_Profiler.BeginFrame();
        body();
        g_Profiler.EndFrame();
        g_Profiler.FrameEnd();
    }
    static std::vector<uint8_t> Written(const std::function<void(IBuffer*)>& write)
    {
        Buffer_Standard b(64, BUFFER_GROW, 1);
        write(&b);
        // Only the bytes up to the write position are copied, so the size of the result is what
        // the writer wrote and not the 64 bytes the buffer starts with.
        return std::vector<uint8_t>(b.m_pData, b.m_pData + b.m_seek);
    }
    // Copies the four bytes because an offset need not be aligned for an int. There is no bounds
    // check, so at + 4 must lie within the bytes.
    static int32_t Int(const std::vector<uint8_t>& bytes, size_t at)
    {
        int32_t v;
        memcpy(&v, bytes.data() + at, 4);
        return v;
    }
};

TEST_F(ProfilerTree, NestedEntriesBuildOneNodePerPathWithTheirCalls)
{
    g_Profiler.Init(nullptr, 0);
    // Set again after Init, so the test's clock holds whatever Init does with that field.
    g_Profiler.m_clock = TestClock;
    g_Profiler.SetEnabled(true);
    g_Profiler.NewFrame();
    ASSERT_TRUE(g_Profiler.m_active);
    // The outer entry runs from 1000 to 1015 and the inner one from 1010 to 1013. A total includes
    // the time of the children, hence 15 and 3, not 12 and 3.
    g_Profiler.Enter(1, 5);
    s_now += 10;
    g_Profiler.Enter(0, 12);
    s_now += 3;
    g_Profiler.Leave();
    s_now += 2;
    g_Profiler.Leave();
    const auto& nodes = g_Profiler.Nodes();
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].firstChild, 1);
    // A key holds the kind in the bits from 28 up and the id below them, so for kind 0 the key is
    // the plain id, as in node 2.
    EXPECT_EQ(nodes[1].key, 1u << 28 | 5);
    EXPECT_EQ(nodes[1].firstChild, 2);
    EXPECT_EQ(nodes[2].key, 12u);
    EXPECT_EQ(nodes[1].calls, 1);
    EXPECT_EQ(nodes[2].calls, 1);
    EXPECT_EQ(nodes[1].total, 15);
    EXPECT_EQ(nodes[2].total, 3);
    EXPECT_EQ(g_Profiler.Depth(), 0);

    // The same block again under the same parent is the same node.
    g_Profiler.Enter(1, 5);
    // The clock stands still here, so only the call counts grow.
    g_Profiler.Enter(0, 12);
    g_Profiler.Leave();
    g_Profiler.Leave();
    EXPECT_EQ(g_Profiler.Nodes().size(), 3u);
    EXPECT_EQ(g_Profiler.Nodes()[2].calls, 2);
}

TEST_F(ProfilerTree, TheCombinedIdsCountKindsInHundredThousands)
{
    struct Case
    {
        int32_t kind, id, combined;
    };
    // The combined id is kind * 100000 + id, for example 6 * 100000 + 21 = 600021. The last case
    // has all 28 id bits set and shows that the id is added whole, not cut to five digits.
    const Case cases[] = {{0, 12, 12}, {1, 7, 100007}, {6, 21, 600021}, {1, 0x0FFFFFFF, 0x0FFFFFFF + 100000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.combined);
        EXPECT_EQ(Profiler_CombinedId(uint32_t(c.kind) << 28 | uint32_t(c.id)), c.combined);
    }
}

TEST_F(ProfilerTree, WriteDataBeforeACountedFrameAndWithTheRootAlone)
{
    g_Profiler.Init(nullptr, 0);
    g_Profiler.m_clock = TestClock;
    g_Profiler.SetEnabled(true);
    // With no counted frame the reply is a single zero int.
    EXPECT_EQ(Written([](IBuffer* b) { g_Profiler.WriteData(b); }), std::vector<uint8_t>(4, 0));

    // A counted frame that opened nothing but its step: the root and the step node.
    g_Profiler.NewFrame();
    s_now += 100;
    g_Profiler.FrameEnd();
    const auto bytes = Written([](IBuffer* b) { g_Profiler.WriteData(b); });
    // The frame count at 0, twelve bytes not looked at here, the node count at 16 and the raw
    // record count at 20. Node records, when there are any, start at 20 and push the raw count
    // back.
    ASSERT_EQ(bytes.size(), 4u + 12u + 4u + 4u);
    EXPECT_EQ(Int(bytes, 0), 1);
    EXPECT_EQ(Int(bytes, 16), 1) << "the root alone: its count and no node records";
    EXPECT_EQ(Int(bytes, 20), 0) << "no raw records for a version 2 game";
    // The reply takes the frame data with it.
    EXPECT_EQ(Written([](IBuffer* b) { g_Profiler.WriteData(b); }), std::vector<uint8_t>(4, 0));

    // While a frame runs nothing is taken.
    Frame([] { Call(0, 3, 5); });
    g_Profiler.NewFrame();
    EXPECT_EQ(Written([](IBuffer* b) { g_Profiler.WriteData(b); }), std::vector<uint8_t>(4, 0));
    g_Profiler.FrameEnd();
    const auto full = Written([](IBuffer* b) { g_Profiler.WriteData(b); });
    // Two frames: the one from Frame and the one that was open during the refused read, which
    // therefore lost nothing.
    EXPECT_EQ(Int(full, 0), 2);
    EXPECT_EQ(Int(full, 16), 3) << "root, the step, the built-in under it";
    // Records take 20 bytes, the combined id first and the calls four bytes later. Record 1 at
    // byte 40 is the step, record 2 at byte 60 is built-in 3.
    EXPECT_EQ(Int(full, 20 + 20), 600021);
    EXPECT_EQ(Int(full, 20 + 40), 3);
    EXPECT_EQ(Int(full, 20 + 44), 1) << "one call";
}

TEST_F(ProfilerTree, APauseMidFrameDropsThatFrame)
{
    g_Profiler.Init(nullptr, 0);
    g_Profiler.m_clock = TestClock;
    g_Profiler.SetEnabled(true);
    g_Profiler.NewFrame();
    // Has no matching Leave on purpose; the next NewFrame must clear it.
    g_Profiler.Enter(1, 4);
    g_Profiler.SetPaused(true);
    EXPECT_FALSE(g_Profiler.m_active) << "profiling stops at once";
    g_Profiler.FrameEnd();
    EXPECT_EQ(g_Profiler.m_frameCount, 0);
    g_Profiler.SetPaused(false);
    g_Profiler.NewFrame();
    EXPECT_EQ(g_Profiler.Depth(), 0) << "the open entry is dropped at the next frame start";
    g_Profiler.FrameEnd();
    EXPECT_EQ(g_Profiler.m_frameCount, 1);
}

TEST_F(ProfilerTree, OneCodeBlockUnderTwoParentsIsOneLineOfTheReport)
{
    kit::TempDir dir;
    const std::string path = dir.File("profile.txt");
    g_IsDataVersion2 = false;
    char* savedName = g_GameFileName;
    // The literal must not be written to or freed, so the old pointer returns as soon as the
    // report is out.
    g_GameFileName = const_cast<char*>("game.unx");
    g_Profiler.Init(path.c_str(), 0);
    g_Profiler.m_clock = TestClock;
    EXPECT_TRUE(g_Profiler.m_enabled) << "a dump run profiles from the start";
    for (int f = 0; f < 4; ++f)
        Frame([] {
            g_Profiler.Enter(1, 1);
            Call(1, 9, 30);
            g_Profiler.Leave();
            g_Profiler.Enter(1, 2);
            Call(1, 9, 50);
            g_Profiler.Leave();
        });
    EXPECT_TRUE(kit::ReadText(path).empty()) << "interval 0: no report before exit";
    g_Profiler.DumpOnExit();
    g_GameFileName = savedName;
    const std::string report = kit::ReadText(path);
    // A search backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(report.rfind("game.unx (Linux)\n\n", 0), 0u) << report;
    EXPECT_NE(report.find("Frame Count:                   4\n"), std::string::npos) << report;
    EXPECT_NE(report.find("[DoAStep]"), std::string::npos);
    // Block 9 ran twice a frame, under blocks 1 and 2: one merged line, 8 calls, 0.080 ms a frame.
    size_t lines = 0;
    for (size_t at = report.find("<?>"); at != std::string::npos; at = report.find("<?>", at + 1))
        ++lines;
    // The tree holds four block nodes, as 9 stands under both 1 and 2; without the merge there
    // would be four lines.
    EXPECT_EQ(lines, 3u) << "blocks 1, 2 and 9 have no code of their own here\n" << report;
    // Per frame block 9 takes 30 + 50 = 80 ticks in 2 calls: 0.080 a frame, 0.040 a call, 2.000
    // calls a frame.
    EXPECT_NE(report.find("0.080        0.040        2.000"), std::string::npos) << report;
}

TEST(ProfilerReport, PlatformNames)
{
    EXPECT_STREQ(Profiler_PlatformName(6), "Linux");
    EXPECT_STREQ(Profiler_PlatformName(0), "Win32");
    EXPECT_STREQ(Profiler_PlatformName(18), "Windows UWP");
    // A number without a name gives a text, not null.
    EXPECT_STREQ(Profiler_PlatformName(19), "?");
}
} // namespace
