/*
 * Exercises the X11 window, its GLX context, event handling, the splash picture and the save paths
 * against a real X server and temporary directories. WindowTest starts a server for each test,
 * catches the console log and opens windows through CreateDesktopWindow; the window must be
 * released before the server stops. X requests and sent events change the engine's globals only
 * once Platform_EventPump or Platform_HandleEvent has run, so tests pump first and then read the
 * globals. The button, display and path tests need no server.
 */
#include "Linux/LoomcraftM.h"

#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that clash with its names.
#include <GL/gl.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_General.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Xvfb.h"
#include "Platform/MemoryManager.h"

namespace
{
using kit::CaptureConsole;

class WindowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The skip leaves SetUp at once, but TearDown still runs; m_saved is then null and the
        // console stays untouched.
        if (!m_server.Start())
            GTEST_SKIP() << "no X server for the window tests: " << m_server.Error();
        m_saved = g_ReleaseConsole;
        g_ReleaseConsole = &m_log;
    }

    void TearDown() override
    {
        // Xlib ends the process when its connection breaks, so the window goes before the server.
        // A test may have released it already, which leaves g_XDisplay null.
        if (g_XDisplay)
            GL_ReleaseWindow();
        if (m_saved)
            g_ReleaseConsole = m_saved;
        m_server.Stop();
    }

    void Open(int width, int height)
    {
        kit::StdoutCapture quiet;
        CreateDesktopWindow(width, height);
        m_stdout = quiet.Text();
    }

    // Pumps the window's events until the condition holds or a minute passes.
    static bool PumpUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 6000; ++i)
        {
            Platform_EventPump();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    bool Logged(const char* line) const { return m_log.text.find(line) != std::string::npos; }

    kit::XvfbServer m_server;
    CaptureConsole m_log;
    tagIConsole* m_saved = nullptr;
    std::string m_stdout;
};

TEST_F(WindowTest, OpensClampedToTheScreenWithAContextAndClosesCleanly)
{
    // Larger than the server's 1024 by 768 screen in both directions, so both sizes are cut to the
    // screen.
    Open(1920, 1080);
    ASSERT_NE(nullptr, g_XDisplay);
    ASSERT_NE(0u, g_XWindow);
    EXPECT_EQ(1024, g_WindowWidth);
    EXPECT_EQ(768, g_WindowHeight);
    EXPECT_EQ(1024, g_RealDeviceWidth);
    EXPECT_EQ(768, g_ClientHeight);
    EXPECT_EQ(g_GameHeader.windowWidth, g_GameWidth);
    EXPECT_GT(g_DpiX, 0.0f);
    EXPECT_TRUE(g_DoubleBuffered);
    EXPECT_NE(nullptr, glGetString(GL_VERSION)) << "the GLX context is current";
    EXPECT_NE(0u, g_DialogXWindow);
    EXPECT_NE(nullptr, g_DialogWindow);
    for (const char* line : {"Display Size(Pixels): 1024,768\n", "CreateDesktopWindow 1024,768\n",
                             "Got Doublebuffered Visual!\n", "Creating window of width 1024, height 768\n",
                             "Checking for GLX_EXT_swap_control\n", "DOUBLE BUFFERED\n"})
        EXPECT_TRUE(Logged(line)) << line;
    EXPECT_NE(std::string::npos, m_stdout.find("display="));
    EXPECT_NE(std::string::npos, m_stdout.find("Win #1"));

    XWindowAttributes attributes;
    XGetWindowAttributes(g_XDisplay, g_XWindow, &attributes);
    // The mask holds every event this client selected on the window, so a change to the selection
    // at window creation has to be matched here.
    EXPECT_EQ(0x22804F, attributes.your_event_mask);

    // Release must clear the globals, as the second Open below starts from them.
    GL_ReleaseWindow();
    EXPECT_EQ(nullptr, g_XDisplay);
    EXPECT_EQ(0u, g_XWindow);
    EXPECT_EQ(nullptr, g_DialogWindow);
    EXPECT_EQ(0, g_WindowWidth);

    Open(320, 200); // the restart loop opens the window again
    EXPECT_EQ(320, g_WindowWidth);
    EXPECT_EQ(200, g_WindowHeight);
}

TEST_F(WindowTest, ConfigureExposeAndCloseReachTheEngine)
{
    Open(320, 240);
    Display* display = g_XDisplay;

    XResizeWindow(display, g_XWindow, 400, 300);
    // The server answers the resize later, so the test pumps for it. Only the width is waited for:
    // the other sizes are read straight after and must be set in the same handling.
    EXPECT_TRUE(PumpUntil([] { return g_WindowWidth == 400; }));
    EXPECT_EQ(300, g_WindowHeight);
    EXPECT_EQ(400, g_ClientWidth);
    EXPECT_EQ(300, g_RealDeviceHeight);
    EXPECT_TRUE(Logged("Window Size w=400 h=300\n"));

    // An exposed window reads the pointer and runs a frame.
    XWarpPointer(display, 0, g_XWindow, 0, 0, 0, 0, 33, 44);
    XEvent expose = {};
    expose.xexpose.type = Expose;
    expose.xexpose.window = g_XWindow;
    // Zero means that no further expose events of the same run follow.
    expose.xexpose.count = 0;
    XSendEvent(display, g_XWindow, False, ExposureMask, &expose);
    EXPECT_TRUE(PumpUntil([] { return g_MouseX == 33 && g_MouseY == 44; }));

    // Set first, or the wait for false below would succeed without the close having arrived.
    g_Running = true;
    // The message a window manager sends for its close button: the protocol atom as type, 32-bit
    // data and the delete atom in the first item. With an empty event mask the server delivers it
    // to the client that created the window.
    XEvent close = {};
    close.xclient.type = ClientMessage;
    close.xclient.window = g_XWindow;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(g_WMDeleteWindow);
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, g_XWindow, False, NoEventMask, &close);
    EXPECT_TRUE(PumpUntil([] { return !g_Running; }));
    EXPECT_TRUE(Logged("Window closed\n"));
}

TEST_F(WindowTest, AutoRepeatPairsAreDroppedAndOtherPressesKept)
{
    Open(320, 240);
    Display* display = g_XDisplay;
    // Empties the queue, so that the single event counted in each case is the press sent there.
    XSync(display, False);
    Platform_EventPump(); // map, expose and configure events of the new window
    const KeyCode code = XKeysymToKeycode(display, XK_a);
    XEvent release = {};
    release.xkey.type = KeyRelease;
    release.xkey.display = display;
    release.xkey.window = g_XWindow;
    release.xkey.time = 1000;
    release.xkey.keycode = code;

    // X reports auto-repeat as a release followed by a press with the same time and key code. A
    // press at 1000 after the release at 1000 is therefore dropped, while one at 1001, or of
    // another key, is a real press and stays queued.
    struct Case
    {
        const char* name;
        Time pressTime;
        unsigned pressCode;
        int left; // events still queued after the release was handled
    } cases[] = {
        {"same time and key: auto-repeat", 1000, code, 0},
        {"later press of the key", 1001, code, 1},
        {"press of another key", 1000, unsigned(code) + 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        XEvent press = release;
        press.xkey.type = KeyPress;
        press.xkey.time = c.pressTime;
        press.xkey.keycode = c.pressCode;
        XSendEvent(display, g_XWindow, False, KeyPressMask, &press);
        // Waits until the server has processed the send, so the press is on its way back before
        // the queue is counted.
        XSync(display, False);
        ASSERT_EQ(1, XEventsQueued(display, QueuedAfterReading));
        // The release is handed over directly and never queued, so the handler finds the press as
        // the next event.
        Platform_HandleEvent(&release);
        EXPECT_EQ(c.left, XEventsQueued(display, QueuedAlready));
        // Takes out a press that was kept, so the next case starts with an empty queue.
        Platform_EventPump();
    }
}

TEST(WindowButtons, XButtonsMapToEngineButtons)
{
    // Indexed by X button. X numbers the middle button 2 and the right one 3, which the engine has
    // the other way round; 0 stands for a button without a mapping.
    const int expected[12] = {0, 1, 3, 2, 4, 5, 0, 0, 8, 9, 0, 0};
    for (unsigned b = 0; b < 12; ++b)
        EXPECT_EQ(expected[b], X11_MapButton(b)) << "X button " << b;
}

TEST(WindowDisplay, NoDisplayExitsWithStatusOne)
{
    // This style runs the test binary afresh for the child. The statement runs only there, so
    // DISPLAY is unchanged for the tests that follow.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("DISPLAY", ":9999", 1);
            CreateDesktopWindow(100, 100);
        },
        ::testing::ExitedWithCode(1), "Cannot open X Display");
}

TEST_F(WindowTest, SplashIsSkippedWithoutItsFileAndDrawnWithIt)
{
    Open(320, 240);
    kit::TempDir dir;
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    ASSERT_EQ(0, chdir(dir.Path().c_str()));
    {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Splash_Draw(0)) << "not fatal";
        EXPECT_EQ("Unable to load the splash file\n", testing::internal::GetCapturedStderr());
    }

    mkdir("assets", 0755);
    FILE* f = fopen("assets/splash.png", "wb");
    ASSERT_NE(nullptr, f);
    // The file exists but holds no picture, so loading succeeds and decoding fails, unlike the
    // missing file above.
    fputs("not decodable", f);
    fclose(f);
    Graphics_InitDevice(320, 240, 0);
    InitRenderState();
    EXPECT_TRUE(Splash_Draw(0));
    // The centre of the 320 by 240 window. The returned pixel belongs to the caller and goes back
    // through the engine's allocator.
    uint8_t* p = Graphics_ReadScreenPixels(160, 120, 1, 1); // flushes the splash quad
    EXPECT_EQ(255, p[0]) << "an image that does not decode shows as white";
    MemoryManager_Free(p);
    EXPECT_TRUE(Splash_Draw(-1));
    Graphics_Shutdown();
    ASSERT_EQ(0, chdir(cwd));
}

TEST(WindowPaths, SaveFolderNameCannotClimbOutOfTheSaveRoot)
{
    // The results match dropping each ".." pair and each slash: "../../etc" leaves "etc", and
    // ".../x" loses two dots and the slash to give ".x". A null name gives an empty one.
    struct Case
    {
        const char* game;
        const char* folder;
    } cases[] = {
        {"My Game", "My Game"}, {"../../etc", "etc"}, {"a/b", "ab"}, {"..", ""},
        {"....", ""},           {".../x", ".x"},       {"/", ""},     {nullptr, ""},
    };
    for (const Case& c : cases)
    {
        char out[64];
        Platform_SaveFolderName(c.game, out, sizeof(out));
        EXPECT_STREQ(c.folder, out) << (c.game ? c.game : "(null)");
    }
}

TEST(WindowPaths, SaveDirectoryIsMadeUnderHomeAndKept)
{
    kit::TempDir home;
    const char* oldHome = getenv("HOME");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", home.Path().c_str(), 1);
    char* savedName = g_GameHeader.gameName;
    // The header keeps only a pointer to this local array, so the old name is put back before the
    // test ends.
    char name[] = "../Escape";
    g_GameHeader.gameName = name;

    CaptureConsole log;
    tagIConsole* saved = g_ReleaseConsole;
    g_ReleaseConsole = &log;
    const std::string expected = home.Path() + "/.config/Escape//";
    EXPECT_EQ(expected, Platform_GetSaveDirectory());
    struct stat st;
    EXPECT_EQ(0, stat((home.Path() + "/.config/Escape").c_str(), &st));
    EXPECT_EQ("SavePrePend " + expected + " \n", log.text);
    g_GameHeader.gameName = savedName;
    // The game name has changed back, yet the path stays: the first call in the process fixes it,
    // so HOME and the name must be set before that call.
    EXPECT_EQ(expected, Platform_GetSaveDirectory()) << "kept after the first call";
    g_ReleaseConsole = saved;

    EXPECT_STREQ("assets/", Platform_GetBundlePrefix());
    char exe[4096];
    // readlink writes no terminator, so one byte is held back for it.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    g_ReleaseConsole = &log;
    EXPECT_STREQ(exe, Platform_GetExeName());
    g_ReleaseConsole = saved;
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
}
} // namespace
