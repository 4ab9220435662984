// The debug font's text and the debug overlay under a private X server, their pixels read back.
#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <string>
#include <thread>

#include "Files/Debug/Debug_Overlay.h"
#include "Files/Debug/Debug_Text.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Image.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/ZVOpenAL/ALCdevice.h"
#include "Files/Sound/ZVOpenAL/ALu.h"
#include "Files/Sound/ZVOpenAL/AL_Objects.h"
#include "Files/Sound/ZVOpenAL/ZVOpenAL.h"

namespace
{
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kGrey = 0xFF404040u;

class DebugOverlayTest : public GLDeviceTest
{
  protected:
    static void SetUpTestSuite()
    {
        // The overlay's font comes from the built-in images, which start-up indexes first.
        RunnerImage_Init(g_RunnerImageBlock);
        GLDeviceTest::SetUpTestSuite();
    }

    void SetUp() override
    {
        GLDeviceTest::SetUp();
        if (IsSkipped()) return;
        m_savedFlags = g_DebugOverlayFlags;
        g_DebugOverlayFlags = 0;
        g_DebuggerHalted = false;
        g_CurrentRoom = nullptr;
        DebugOverlay_ResetGesture();
        ClearTo(kGrey);
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        Graphics_Flush();
        g_DebugOverlayFlags = m_savedFlags;
        g_DebuggerHalted = false;
        InitRenderState();
    }

    // Draws inside the overlay's bracket, as the overlay and the audio displays do.
    template <typename Fn> static auto Draw(Fn fn)
    {
        DebugOverlay_BeginDraw();
        auto result = fn();
        DebugOverlay_EndDraw();
        return result;
    }

    // Columns [x0, x1) of rows [y0, y1) holding a pixel of the colour.
    static int Count(int x0, int y0, int x1, int y1, uint32_t colour)
    {
        uint8_t* p = Graphics_ReadScreenPixels(x0, y0, x1 - x0, y1 - y0);
        int n = 0;
        for (int i = 0; i < (x1 - x0) * (y1 - y0); ++i)
        {
            const uint32_t v = uint32_t(p[i * 4]) | uint32_t(p[i * 4 + 1]) << 8 | uint32_t(p[i * 4 + 2]) << 16 |
                               uint32_t(p[i * 4 + 3]) << 24;
            n += v == colour ? 1 : 0;
        }
        MemoryManager_Free(p);
        return n;
    }
    // The leftmost and the rightmost column of rows [0, 20) with a white pixel, -1 for none.
    static std::pair<int, int> WhiteColumns(int x0, int x1)
    {
        int first = -1, last = -1;
        for (int x = x0; x < x1; ++x)
            if (Count(x, 0, x + 1, 20, kWhite) > 0)
            {
                if (first < 0) first = x;
                last = x;
            }
        return {first, last};
    }

    // A tap of the left button at a window position, then the overlay's frame.
    static void Tap(int x, int y)
    {
        g_IOState.mouseX[0] = x;
        g_IOState.mouseY[0] = y;
        g_IOState.buttonPressed[0] = 1;
        Graphics_BeginFrame();
        Graphics_EndFrame();
        g_IOState.buttonPressed[0] = 0;
    }
    // A tap in the middle of a cell of the 10 by 10 grid.
    static void TapCell(int column, int row) { Tap(column * kWindowW / 10 + 16, row * kWindowH / 10 + 12); }

    uint32_t m_savedFlags = 0;
};

TEST_F(DebugOverlayTest, TheFontImageIsTwoHundredAndFiftySixByOneHundredAndTwentyEight)
{
    GLTexture* font = DebugOverlay_FontGLTexture();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->width, 256);
    EXPECT_EQ(font->height, 128);
    EXPECT_EQ(DebugOverlay_LineHeight(), 15.0f) << "the height of @ and 2";
}

TEST_F(DebugOverlayTest, TextAdvancesByTheGlyphWidths)
{
    struct Case
    {
        const char* name;
        std::string text;
        int advance;   // what the draw answers
        bool lit;      // anything drawn
        int lastBelow; // every lit pixel left of this
    };
    const Case cases[] = {
        {"Total is 10 + 10 + 8 + 9 + 5", "Total", 42, true, 42},
        {"a blank advances by 7", " ", 7, false, 0},
        {"byte 200 draws nothing and does not move the pen", "\xC8", 0, false, 0},
        {"a tab goes to the next multiple of 64", "a\tb", 64 + 11, true, 75},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ClearTo(kBlack);
        const int advance = Draw([&] { return DebugText_Draw(kWhite, c.text.c_str(), 100, 0, 0, 1, 1); });
        EXPECT_EQ(advance, c.advance);
        const auto [first, last] = WhiteColumns(0, 120);
        EXPECT_EQ(first >= 0, c.lit);
        EXPECT_LT(last, c.lastBelow);
    }
    EXPECT_EQ(DebugFont_TextWidth("Total", 100), 42);
    EXPECT_EQ(DebugFont_TextWidth("a\t\xC8\x01" "b", 100), 9 + 11) << "tabs and bytes without a glyph add nothing";
    EXPECT_EQ(DebugFont_TextWidth("Total", 2), 20);

    // The b of "a<tab>b" starts at 64: nothing is lit between the a and it.
    ClearTo(kBlack);
    Draw([] { return DebugText_Draw(kWhite, "a\tb", 100, 0, 0, 1, 1); });
    EXPECT_EQ(Count(9, 0, 64, 20, kWhite), 0);
    EXPECT_GT(Count(64, 0, 75, 20, kWhite), 0);
}

TEST_F(DebugOverlayTest, PrintfOutlinesTheTextAndCutsItTo2047Characters)
{
    ClearTo(kGrey);
    const int advance = Draw([] { return DebugText_Printf(kBlack, kWhite, 20, 20, "%s", "Hi"); });
    EXPECT_EQ(advance, 11 + 5 + 2);
    const int white = Count(18, 18, 40, 36, kWhite), black = Count(18, 18, 40, 36, kBlack);
    EXPECT_GT(white, 0);
    EXPECT_GT(black, white / 2) << "a one-pixel outline in the outline colour around the glyphs";

    const std::string long_(3000, 'a');
    const int cut = Draw([&] { return DebugText_Printf(kBlack, kWhite, 0, 40, "%s", long_.c_str()); });
    EXPECT_EQ(cut, 2047 * 9 + 2);
    const int plain = Draw([&] { return DebugText_PrintPlain(kWhite, 0, 60, "%s", long_.c_str()); });
    EXPECT_EQ(plain, 2047 * 9);
}

TEST_F(DebugOverlayTest, StatisticsAtTheTopLeftAndTimingBarsUnderThem)
{
    g_DebugOverlayFlags = kOverlayStatistics;
    for (bool halted : {false, true})
    {
        SCOPED_TRACE(halted ? "halted by the debugger" : "running");
        g_DebuggerHalted = halted;
        ClearTo(kGrey);
        Graphics_BeginFrame();
        TimingBar_Push(0xFFFF0000u, "Step"); // red
        std::this_thread::sleep_for(std::chrono::milliseconds(30)); // at least 144 of the 320 pixels
        TimingBar_Pop();
        Graphics_EndFrame();
        EXPECT_GT(Count(0, 0, 40, 15, kWhite), 0) << "the statistics line at (0, 0)";
        EXPECT_GT(Count(0, 0, 40, 15, kBlack), 0) << "with its outline";
        const uint32_t red = 0xFF0000FFu; // as read back, 0xAABBGGRR
        if (!halted)
        {
            EXPECT_EQ(ScreenPixel(100, 15), red) << "the marker's bar from y 10 to 20";
            EXPECT_EQ(ScreenPixel(100, 9), kGrey);
            EXPECT_EQ(ScreenPixel(100, 21), kGrey);
            for (int x : {80, 160, 240})
                EXPECT_EQ(Count(x - 1, 16, x + 1, 17, kWhite), 1) << "a white line at " << x;
        }
        else
        {
            EXPECT_EQ(Count(41, 12, kWindowW, 21, red), 0) << "no bars while the debugger halts the game";
            EXPECT_EQ(Count(41, 12, kWindowW, 21, kWhite), 0);
        }
    }
}

TEST_F(DebugOverlayTest, MarkersBeyondTheThousandAndTwentyFourthAreDropped)
{
    TimingBar_BeginFrame();
    for (int i = 0; i < 1030; ++i)
        TimingBar_Push(0xFF00FF00u, "m");
    EXPECT_EQ(TimingBar_MarkerCount(), 1024) << "the root marker and 1,023 more";
    for (int i = 0; i < 2000; ++i)
        TimingBar_Pop(); // more pops than pushes do nothing
    g_DebugOverlayFlags = kOverlayStatistics;
    Graphics_BeginFrame();
    Graphics_EndFrame();
    EXPECT_EQ(TimingBar_MarkerCount(), 1);
}

TEST_F(DebugOverlayTest, AFrameOfNoMeasurableTimeIsZeroFramesPerSecond)
{
    EXPECT_EQ(DebugOverlay_FramesPerSecond(0), 0.0f);
    EXPECT_EQ(DebugOverlay_FramesPerSecond(-3), 0.0f);
    EXPECT_EQ(DebugOverlay_FramesPerSecond(20000), 50.0f);
}

TEST_F(DebugOverlayTest, TapsOpenTheBannerAndTheMenuAndTheMenuToggles)
{
    const int banner[7][2] = {{0, 0}, {9, 0}, {9, 9}, {0, 9}, {0, 0}, {9, 0}, {9, 9}};
    const int menu[8][2] = {{0, 0}, {0, 9}, {9, 9}, {9, 0}, {0, 0}, {0, 9}, {9, 9}, {9, 0}};

    // A wrong tap restarts the gesture: three right, one wrong, then six right are not enough.
    for (int i = 0; i < 3; ++i)
        TapCell(banner[i][0], banner[i][1]);
    TapCell(5, 5);
    for (int i = 0; i < 6; ++i)
        TapCell(banner[i][0], banner[i][1]);
    EXPECT_EQ(g_DebugOverlayFlags & kOverlayBanner, 0u);
    TapCell(banner[6][0], banner[6][1]);
    EXPECT_EQ(g_DebugOverlayFlags, kOverlayBanner);

    for (const auto& cell : menu)
        TapCell(cell[0], cell[1]);
    EXPECT_EQ(g_DebugOverlayFlags, kOverlayBanner | kOverlayMenu);
    EXPECT_GT(Count(10, 10, 80, 25, kWhite), 0) << "FPS : OFF";

    Tap(20, 15); // FPS
    EXPECT_EQ(g_DebugOverlayFlags & kOverlayStatistics, kOverlayStatistics);
    Tap(20, 35); // AUDIO
    EXPECT_EQ(g_DebugOverlayFlags & kOverlayAudio, kOverlayAudio);
    Tap(20, 15);
    EXPECT_EQ(g_DebugOverlayFlags & kOverlayStatistics, 0u);
    Tap(kWindowW - 50, 88); // CLOSE
    EXPECT_EQ(g_DebugOverlayFlags, kOverlayAudio);
}

// The audio overlay lists the mixer's sources that have played, with a bar per queued buffer.
TEST_F(DebugOverlayTest, TheAudioDisplayListsTheSourcesThatPlayed)
{
    ALCdevice_struct device;
    Mixer_InitPanning(&device);
    MixerContext* context = alcCreateContext(&device, nullptr);
    alcMakeContextCurrent(context);
    uint32_t sources[2] = {}, buffer = 0;
    alGenSources(2, sources);
    alGenBuffers(1, &buffer);
    static const int16_t samples[2048] = {};
    alBufferData(buffer, AL_FORMAT_MONO16, samples, sizeof samples, 22050);
    alSourceQueueBuffers(sources[0], 1, &buffer);
    alSourcePlay(sources[0]); // the second source never plays: not listed

    ClearTo(kBlack);
    g_DebugOverlayFlags = kOverlayAudio;
    Graphics_BeginFrame();
    Graphics_EndFrame();
    const float line = DebugOverlay_LineHeight();
    EXPECT_GT(Count(10, 100, 120, 100 + int(line), kWhite), 0) << "Audio Debug!";
    EXPECT_GT(Count(10, 100 + int(line), 120, 100 + 2 * int(line), kWhite), 0) << "Active Sources";
    EXPECT_GT(Count(10, 100 + 2 * int(line), 300, 100 + 3 * int(line), kWhite), 0) << "the playing source, in white";
    EXPECT_EQ(Count(0, 100 + 3 * int(line), kWindowW, 100 + 5 * int(line), kWhite), 0) << "and no other";

    alSourceStop(sources[0]);
    alSourceUnqueueBuffers(sources[0], 1, &buffer);
    alDeleteSources(2, sources);
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);

    // Without a context the source display draws nothing.
    ClearTo(kBlack);
    g_DebugOverlayFlags = kOverlayAudio;
    Graphics_BeginFrame();
    Graphics_EndFrame();
    EXPECT_EQ(Count(0, 90, kWindowW, kWindowH, kWhite), 0);

    // The sync-group display: the table's count alone for an id without a group, nothing for -1.
    for (const int32_t group : {0, -1})
    {
        COggAudio::SetDebugSyncGroup(group);
        ClearTo(kBlack);
        g_DebugOverlayFlags = kOverlayStreaming;
        Graphics_BeginFrame();
        Graphics_EndFrame();
        EXPECT_EQ(Count(10, 100, 200, 100 + int(line), kWhite) > 0, group == 0) << group;
        EXPECT_EQ(Count(0, 100 + int(line), kWindowW, kWindowH, kWhite), 0) << group;
    }
    COggAudio::SetDebugSyncGroup(0);
}
} // namespace

