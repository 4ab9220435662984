// The window services as a second X client sees them: the full-screen message to the window
// manager, size hints, centring on the first monitor, cursors read back through XFixes, and the
// pause that follows a real focus loss.
#include "Linux/LoomcraftM_Platform.h"

#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#ifdef LOOMCRAFT_HAVE_XFIXES
#include <X11/extensions/Xfixes.h>
#endif

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Function/Xelo_Functions.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Option/Option_Main.h"
#include "Files/Runner/Runner_General.h"
#include "Linux/LoomcraftM.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Xvfb.h"

namespace
{
// Two connections meet in each test: the game's own g_XDisplay and m_client, the observer. X keeps
// requests in order only within one connection, so the helpers flush the game's side before they
// ask anything through m_client.
class PlatformWindow : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A skip or a failed ASSERT here leaves out the test body but not TearDown, which is why
        // TearDown checks its pointers before using them.
        if (!m_server.Start()) GTEST_SKIP() << "no X server for the window tests: " << m_server.Error();
        m_saved = g_ReleaseConsole;
        g_ReleaseConsole = &m_log;
        m_flags = g_GameHeader.windowFlags;
        g_GameHeader.windowFlags = 0; // a window that may not be resized
        {
            kit::StdoutCapture quiet;
            CreateDesktopWindow(320, 200);
        }
        ASSERT_NE(g_XWindow, 0u);
        // Opened after the window exists, so this client gets no events from before its
        // XSelectInput.
        m_client = XOpenDisplay(m_server.Display().c_str());
        ASSERT_NE(m_client, nullptr);
        // The window manager's side of the root window, without taking its redirection.
        XSelectInput(m_client, DefaultRootWindow(m_client), SubstructureNotifyMask);
        // Xlib buffers requests. Without this round trip the selection might reach the server
        // after the game's next message, and that message would be missed.
        XSync(m_client, False);
        PumpUntil([] { return Window_GetVisible(); });
    }

    void TearDown() override
    {
        // Closed while the server still runs: Xlib ends the process when it finds its connection
        // gone.
        if (m_client != nullptr) XCloseDisplay(m_client);
        if (g_XDisplay != nullptr) GL_ReleaseWindow();
        g_GameHeader.windowFlags = m_flags;
        g_GameOptions.showCursor = true;
        // Still null when SetUp skipped before it swapped the console.
        if (m_saved != nullptr) g_ReleaseConsole = m_saved;
        m_server.Stop();
    }

    // Pumps the game's events until done() holds, testing it after each pump. It gives up after
    // 6000 rounds of at least 10 ms, so after a minute or more, and returns false.
    static bool PumpUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 6000; ++i)
        {
            Platform_EventPump();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Every request the game made has been handled by the server.
    static void Settle() { XSync(g_XDisplay, False); }

    // The _NET_WM_STATE messages the root window received so far: (action, atom) pairs.
    std::vector<std::pair<long, Atom>> StateMessages()
    {
        // The order matters. The first sync makes the server handle the game's requests, which
        // queues their events for m_client; the second brings those events into m_client's local
        // queue. XPending then sees them all, and since reading removes them, each call returns
        // only what came since the last one.
        Settle();
        XSync(m_client, False);
        const Atom state = XInternAtom(m_client, "_NET_WM_STATE", False);
        std::vector<std::pair<long, Atom>> found;
        while (XPending(m_client) > 0)
        {
            XEvent e;
            XNextEvent(m_client, &e);
            // The root window's selection also delivers events such as maps and moves, so these
            // are filtered out. In a _NET_WM_STATE message, l[0] is the action (0 removes, 1 adds)
            // and l[1] the state it applies to.
            if (e.type == ClientMessage && e.xclient.message_type == state && e.xclient.window == g_XWindow)
                found.emplace_back(e.xclient.data.l[0], Atom(e.xclient.data.l[1]));
        }
        return found;
    }

    XSizeHints Hints()
    {
        Settle();
        // Zeroed, so a window without hints reads as one with no flags set.
        XSizeHints hints = {};
        long supplied = 0;
        XGetWMNormalHints(m_client, g_XWindow, &hints, &supplied);
        return hints;
    }

    void Position(int* x, int* y)
    {
        Settle();
        Window child;
        // Maps the window's own origin to root coordinates, which holds whatever its parent is;
        // the x and y of its attributes would be relative to that parent.
        XTranslateCoordinates(m_client, g_XWindow, DefaultRootWindow(m_client), 0, 0, x, y, &child);
    }

    // Finds the text anywhere in the log since SetUp, so it proves neither order nor number.
    bool Logged(const std::string& line) const { return m_log.text.find(line) != std::string::npos; }

    kit::XvfbServer m_server;
    kit::CaptureConsole m_log;
    tagIConsole* m_saved = nullptr;
    Display* m_client = nullptr;
    uint32_t m_flags = 0;
};

TEST_F(PlatformWindow, CentredOnTheFirstMonitor)
{
    int x = -1, y = -1;
    Position(&x, &y);
    // (1024 - 320) / 2 = 352 and (768 - 200) / 2 = 284, the pair in the log line below.
    EXPECT_EQ(x, (1024 - 320) / 2);
    EXPECT_EQ(y, (768 - 200) / 2);
    EXPECT_TRUE(Logged("WindowCentre: 352,284\n")) << m_log.text;

    // Moved away first, so that the later 352,284 can only come from the explicit WindowCentre
    // call.
    Window_SetPosition(10, 20);
    Position(&x, &y);
    EXPECT_EQ(x, 10);
    WindowCentre();
    Position(&x, &y);
    EXPECT_EQ(x, 352);
    EXPECT_EQ(y, 284);
}

TEST_F(PlatformWindow, FullScreenSendsOneMessagePerChangeWithItsSizeHints)
{
    // The result is dropped; the call empties the queue so that the counts below start at zero.
    StateMessages(); // whatever the creation sent
    const Atom fullscreen = XInternAtom(m_client, "_NET_WM_STATE_FULLSCREEN", False);

    Window_SetFullscreen(true);
    Window_SetFullscreen(true);
    const auto on = StateMessages();
    ASSERT_EQ(on.size(), 1u) << "a second request for the same state sends nothing";
    EXPECT_EQ(on[0].first, 1);
    EXPECT_EQ(on[0].second, fullscreen);
    EXPECT_TRUE(Window_GetFullscreen());
    EXPECT_TRUE(g_WindowModeChanged);
    XSizeHints hints = Hints();
    // Masking with both flags makes this check two things: a maximum is given and a minimum is
    // not. The maximum grows from the window's size to the screen's, 1024 by 768.
    EXPECT_EQ(hints.flags & (PMinSize | PMaxSize), PMaxSize);
    EXPECT_EQ(hints.max_width, 1024);
    EXPECT_EQ(hints.max_height, 768);

    // The size is left alone while in full screen, and nothing is kept for later.
    g_NewWindowWidth = g_NewWindowHeight = -1;
    Window_SetSize(400, 300);
    // The attributes are read over the other connection, so a resize by the game, had there been
    // one, must reach the server first.
    Settle();
    EXPECT_EQ(g_NewWindowWidth, -1);
    XWindowAttributes attributes;
    XGetWindowAttributes(m_client, g_XWindow, &attributes);
    EXPECT_EQ(attributes.width, 320);

    Window_SetFullscreen(false);
    const auto off = StateMessages();
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0].first, 0);
    hints = Hints();
    // Back in a window that may not be resized, minimum and maximum are both given and both equal
    // 320 by 200. One field of each is checked.
    EXPECT_EQ(hints.flags & (PMinSize | PMaxSize), PMinSize | PMaxSize);
    EXPECT_EQ(hints.min_width, 320);
    EXPECT_EQ(hints.max_height, 200);
    EXPECT_TRUE(Logged("Set Fullscreen 1\n"));
    EXPECT_TRUE(Logged("Set Fullscreen 0\n"));
}

TEST_F(PlatformWindow, SetSizeResizesPinsAFixedWindowAndRecordsThePendingSize)
{
    // Preset to -1 so that 400 and 300 can only have been written by Window_SetSize.
    g_NewWindowWidth = g_NewWindowHeight = -1;
    Window_SetSize(400, 300);
    EXPECT_EQ(g_NewWindowWidth, 400);
    EXPECT_EQ(g_NewWindowHeight, 300);
    // Hints() also settles the game's connection, so the attributes read below already include the
    // resize.
    const XSizeHints hints = Hints();
    EXPECT_EQ(hints.flags & (PMinSize | PMaxSize), PMinSize | PMaxSize);
    EXPECT_EQ(hints.min_width, 400);
    EXPECT_EQ(hints.max_height, 300);
    XWindowAttributes attributes;
    XGetWindowAttributes(m_client, g_XWindow, &attributes);
    EXPECT_EQ(attributes.width, 400);
    EXPECT_EQ(attributes.height, 300);
}

#ifdef LOOMCRAFT_HAVE_XFIXES
// The cursor image the server shows with the pointer over the window: its size and whether any
// pixel is visible.
struct Shown
{
    int width = 0, height = 0;
    bool visible = false;
    std::vector<unsigned long> pixels;
};

TEST_F(PlatformWindow, CursorsAsTheServerShowsThem)
{
    int eventBase = 0, errorBase = 0;
    // The build flag covers only the library; the running server may still lack the extension.
    if (!XFixesQueryExtension(m_client, &eventBase, &errorBase)) GTEST_SKIP() << "no XFixes";
    // The server shows the cursor of the window under the pointer, so the pointer must be inside
    // the game's. The point 100,100 lies within 320 by 200.
    XWarpPointer(m_client, 0, g_XWindow, 0, 0, 0, 0, 100, 100);
    XSync(m_client, False);
    auto shown = [this] {
        Settle();
        XSync(m_client, False);
        Shown s;
        if (XFixesCursorImage* image = XFixesGetCursorImage(m_client))
        {
            s.width = image->width;
            s.height = image->height;
            // XFixes stores each pixel in an unsigned long, even where that has 64 bits, with
            // alpha in bits 24 to 31. One pixel with nonzero alpha makes the cursor visible. The
            // copy is needed because the image is freed below.
            s.pixels.assign(image->pixels, image->pixels + image->width * image->height);
            for (unsigned long p : s.pixels)
                s.visible = s.visible || (p & 0xFF000000ul) != 0;
            XFree(image);
        }
        return s;
    };

    Window_SetCursor(-3); // the cross
    const Shown cross = shown();
    EXPECT_TRUE(cross.visible);
    EXPECT_EQ(Window_GetCursor(), -3);
    Window_SetCursor(0); // the arrow
    const Shown arrow = shown();
    EXPECT_TRUE(arrow.visible);
    // Visibility alone would also pass if the cross were still showing; different pixels prove the
    // switch.
    EXPECT_NE(arrow.pixels, cross.pixels);

    Window_SetCursor(-1);
    const Shown none = shown();
    EXPECT_FALSE(none.visible);
    EXPECT_EQ(Window_GetCursor(), -1);

    // Kinds out of range change nothing.
    for (int kind : {1, -23})
    {
        // The cursor is hidden at this point, so a kind wrongly accepted would show in the getter
        // or on the server.
        Window_SetCursor(kind);
        EXPECT_EQ(Window_GetCursor(), -1) << kind;
        EXPECT_FALSE(shown().visible) << kind;
    }

    // Visible again first, so that the hiding below is a real change.
    Window_SetCursor(-4);
    EXPECT_TRUE(shown().visible);
    // With the show-cursor option off every kind is the invisible one.
    g_GameOptions.showCursor = false;
    Window_SetCursor(-12);
    EXPECT_EQ(Window_GetCursor(), -1);
    EXPECT_FALSE(shown().visible);
}
#endif

// Follows one focus loss through its stages: the server's event, Platform_EventPump setting
// g_LostFocus, then PauseEvent_Update turning that into g_OSPaused for a single frame.
TEST_F(PlatformWindow, PausedInExactlyTheFrameAfterARealFocusLoss)
{
    const Window other = XCreateSimpleWindow(m_client, DefaultRootWindow(m_client), 0, 0, 50, 50, 0, 0, 0);
    // Mapped before it is given the focus: the server answers a focus request for a window that is
    // not viewable with a BadMatch error.
    XMapRaised(m_client, other);
    XSync(m_client, False);
    XSetInputFocus(m_client, g_XWindow, RevertToParent, CurrentTime);
    XSync(m_client, False);
    ASSERT_TRUE(PumpUntil([] { return g_HasFocus; }));
    // Cleared once the game has the focus, so that only the loss caused below can set it.
    g_LostFocus = false;
    g_OSPaused = false;

    XSetInputFocus(m_client, other, RevertToParent, CurrentTime);
    XSync(m_client, False);
    ASSERT_TRUE(PumpUntil([] { return g_LostFocus; }));
    std::vector<bool> paused;
    // No events are pumped in this loop. The first update raises the pause, the second lowers it,
    // and the third shows that it stays down.
    for (int frame = 0; frame < 3; ++frame)
    {
        PauseEvent_Update();
        paused.push_back(g_OSPaused);
    }
    EXPECT_EQ(paused, (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(Logged("Pause event has been registered for this frame\n"));
    EXPECT_TRUE(Logged("Pause event has been unregistered\n"));
    XDestroyWindow(m_client, other);
}
} // namespace
