// Real key and pointer events injected into the engine's window through the XTest extension
// (xdotool), handled by the event pump and read back from the frame's input state.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "Files/Base/Common.h"
#include "Files/IO/IO_Main.h"
#include "Linux/LoomcraftM.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Xvfb.h"

namespace
{
// Each test runs on its own X server with a focused game window and cleared input state. Without
// xdotool or a server the test is skipped.
class RealInput : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (kit::CommandOutput("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
        if (!m_server.Start()) GTEST_SKIP() << "no X server: " << m_server.Error();
        // Set only after the skip checks. TearDown runs for a skipped test too and takes a null
        // here to mean that there is nothing to undo.
        m_saved = g_ReleaseConsole;
        g_ReleaseConsole = &m_log;
        {
            kit::StdoutCapture quiet;
            CreateDesktopWindow(320, 240);
        }
        ASSERT_NE(nullptr, g_XDisplay);
        // X refuses the focus to a window that is not viewable, so the focus request below has to
        // wait for the map to take effect.
        ASSERT_TRUE(PumpUntil([] {
            XWindowAttributes a;
            return XGetWindowAttributes(g_XDisplay, g_XWindow, &a) && a.map_state == IsViewable;
        }));
        m_id = std::to_string(g_XWindow);
        Xdo("windowfocus --sync " + m_id);
        // Opening and focusing the window may already have left events behind. The raw state is
        // zeroed between shutdown and init, and one update then makes the frame's snapshot start
        // empty.
        IO_Shutdown();
        memset(&g_X11InputState, 0, sizeof g_X11InputState);
        X11_ResetInput();
        IO_Init();
        IO_Update();
    }
    void TearDown() override
    {
        if (m_saved == nullptr) return;
        IO_Shutdown();
        // The window uses the connection to the server, so it is released before the server stops.
        if (g_XDisplay) GL_ReleaseWindow();
        g_ReleaseConsole = m_saved;
        m_server.Stop();
    }

    static std::string Xdo(const std::string& arguments) { return kit::CommandOutput("xdotool " + arguments); }

    // Pumps the window's events until the condition holds, for up to a minute.
    static bool PumpUntil(const std::function<bool()>& done)
    {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        {
            // The condition is checked after each pump, so an event that has already arrived is
            // seen without a sleep.
            Platform_EventPump();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Pressed, down and released as three digits: "110" is a key newly pressed and held, "010" one
    // still held, "001" one let go and "101" a whole tap between two updates.
    static std::string Flags(int32_t key)
    {
        return std::to_string(IO_KeyPressed(key)) + std::to_string(IO_KeyDown(key)) + std::to_string(IO_KeyReleased(key));
    }
    // The same three digits for a button of device 0.
    static std::string ButtonFlags(int32_t button)
    {
        return std::to_string(IO_ButtonPressed(button, 0)) + std::to_string(IO_ButtonDown(button, 0)) +
               std::to_string(IO_ButtonReleased(button, 0));
    }

    kit::XvfbServer m_server;
    kit::CaptureConsole m_log;
    tagIConsole* m_saved = nullptr;
    std::string m_id;
};

TEST_F(RealInput, KeysReachTheFrameAsTheirCodes)
{
    // The code names the key and not the character: "a" and "Z" both give the capital's code, 65
    // and 90, while the typed text keeps the case. Keys that type nothing have an empty text.
    const struct
    {
        const char* key;
        int32_t code;
        const char* typed;
    } cases[] = {
        {"a", 65, "a"},           {"Z", 90, "Z"},          {"7", 55, "7"},          {"F1", 112, ""},
        {"F11", 128, ""},         {"F12", 129, ""},        {"KP_Add", 107, "+"},    {"KP_Divide", 111, "/"},
        {"KP_Insert", 96, ""},    {"KP_Next", 99, ""},     {"Return", 13, ""},      {"space", 32, " "},
        {"Delete", 46, "\x7f"},   {"Left", 37, ""},        {"Control_L", 162, ""},  {"bracketleft", 219, "["},
        {"semicolon", 186, ";"},  {"grave", 223, "`"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key);
        // Cleared for each key, so that the text read back is this key's alone.
        IO_SetKeyboardString("");
        Xdo(std::string("key ") + c.key);
        // The release is the last event of the tap, so once it is in the raw state the press has
        // been handled too and one update sees both.
        ASSERT_TRUE(PumpUntil([&] { return g_X11InputState.keyReleased[c.code] != 0; }));
        IO_Update();
        // A tap between two frames: pressed and released in the next one, never held.
        EXPECT_EQ("101", Flags(c.code));
        EXPECT_EQ(c.code, IO_GetLastKey());
        EXPECT_EQ(std::string(c.typed), std::string(IO_GetKeyboardString()));
        // No event came in between, so this update has to clear the one-frame flags.
        IO_Update();
        EXPECT_EQ("000", Flags(c.code));
    }

}

TEST_F(RealInput, AByteAbove127IsTypedAndNamesNoKey)
{
    // A keycode of the server's that has no symbol gets eacute, before the engine's first lookup
    // reads the keyboard map.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, other);
    int low = 0, high = 0, per = 0;
    XDisplayKeycodes(other, &low, &high);
    KeySym* map = XGetKeyboardMapping(other, KeyCode(low), high - low + 1, &per);
    int spare = 0;
    // Searches down from the highest keycode for one whose whole row of per symbols is empty. The
    // row for a code starts at (code - low) * per.
    for (int code = high; code >= low && spare == 0; --code)
    {
        bool empty = true;
        for (int i = 0; i < per; ++i)
            empty = empty && map[(code - low) * per + i] == NoSymbol;
        if (empty) spare = code;
    }
    XFree(map);
    // X keycodes start at 8, so 0 can stand for none found.
    ASSERT_NE(0, spare);
    KeySym eacute = XK_eacute;
    XChangeKeyboardMapping(other, spare, 1, &eacute, 1);
    // The server must have the new mapping before xdotool, on a connection of its own, looks the
    // symbol up.
    XSync(other, False);
    XCloseDisplay(other);

    Xdo("key eacute");
    ASSERT_TRUE(PumpUntil([] { return g_IOState.keyboardStringLength == 1; }));
    IO_Update();
    // The wait above counts one character, but its UTF-8 form is two bytes, C3 A9, for code point
    // E9.
    EXPECT_EQ("\xC3\xA9", std::string(IO_GetKeyboardString()));
    EXPECT_EQ(0xE9, IO_GetLastChar());
    for (int k = 0; k < IO_KEYS; ++k)
        EXPECT_EQ(0, IO_KeyPressed(k) + IO_KeyReleased(k)) << k;
}

TEST_F(RealInput, ShiftGivesItsOwnCodeAndFromTheNextUpdateTheGenericOne)
{
    Xdo("keydown Shift_L");
    ASSERT_TRUE(PumpUntil([] { return g_X11InputState.keyDown[160] != 0; }));
    // The raw state knows only the left Shift's code, 160. The generic code 16 is filled in by
    // IO_Update, which is why it is still 0 here and follows 160 in the snapshots below.
    EXPECT_EQ(0, g_X11InputState.keyDown[16]);
    IO_Update();
    EXPECT_EQ("110", Flags(160));
    EXPECT_EQ("110", Flags(16));
    Xdo("keyup Shift_L");
    ASSERT_TRUE(PumpUntil([] { return g_X11InputState.keyReleased[160] != 0; }));
    IO_Update();
    EXPECT_EQ("001", Flags(160));
    EXPECT_EQ("001", Flags(16));
}

TEST_F(RealInput, AHeldKeyIsPressedOnceAndEventsBetweenFramesShareOneSnapshot)
{
    Xdo("keydown a");
    ASSERT_TRUE(PumpUntil([] { return g_X11InputState.keyDown[65] != 0; }));
    IO_Update();
    EXPECT_EQ("110", Flags(65));
    // Auto-repeat of the held key as the server sends it (XTest keys do not repeat): a release and
    // a press at one time, twice; then b, pressed for real, marks that they were handled.
    XEvent release = {};
    release.xkey.type = KeyRelease;
    release.xkey.display = g_XDisplay;
    release.xkey.window = g_XWindow;
    release.xkey.root = DefaultRootWindow(g_XDisplay);
    release.xkey.time = 5000;
    release.xkey.keycode = XKeysymToKeycode(g_XDisplay, XK_a);
    release.xkey.same_screen = True;
    // The press copies everything from the release, the time included. That equal time makes the
    // pair a repeat and not a real release.
    XEvent press = release;
    press.xkey.type = KeyPress;
    for (int i = 0; i < 2; ++i)
    {
        XSendEvent(g_XDisplay, g_XWindow, False, KeyReleaseMask, &release);
        XSendEvent(g_XDisplay, g_XWindow, False, KeyPressMask, &press);
        // The second pair gets a later time of its own, again the same for both halves.
        release.xkey.time = press.xkey.time = 5100;
    }
    // The sent events have to reach the server before xdotool presses b on another connection, or
    // b could be handled first and mark nothing.
    XSync(g_XDisplay, False);
    Xdo("keydown b");
    ASSERT_TRUE(PumpUntil([] { return g_X11InputState.keyDown[66] != 0; }));
    IO_Update();
    EXPECT_EQ("010", Flags(65)) << "pressed once, never released in between";
    EXPECT_EQ("110", Flags(66));
    // The two repeats typed no further "a".
    EXPECT_EQ("ab", std::string(IO_GetKeyboardString()));
    Xdo("keyup b");
    Xdo("keyup a");
    // a is let go after b, so its release shows that both were handled.
    ASSERT_TRUE(PumpUntil([] { return g_X11InputState.keyReleased[65] != 0; }));
    IO_Update();
    EXPECT_EQ("001", Flags(65));

    // Three keys typed between two frames reach the frame together.
    IO_SetKeyboardString("");
    Xdo("type xyz");
    // z is typed last, so its release means x and y are in as well.
    ASSERT_TRUE(PumpUntil([] { return g_X11InputState.keyReleased[90] != 0; }));
    IO_Update();
    EXPECT_EQ("xyz", std::string(IO_GetKeyboardString()));
    for (int32_t k : {88, 89, 90})
        EXPECT_EQ("101", Flags(k)) << k;
}

TEST_F(RealInput, ButtonsWheelAndPointer)
{
    // X numbers the middle button 2 and the right one 3, while the engine has them as 3 and 2. X
    // uses 4 to 7 for scrolling, so the side buttons 8 and 9 become 4 and 5.
    const struct
    {
        int xButton;
        int32_t button;
    } cases[] = {{1, 1}, {2, 3}, {3, 2}, {8, 4}, {9, 5}};
    int x = 40;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.xButton);
        // Each click lands 10 pixels further right, from 50 to 90, so a position left over from
        // the click before would fail the check.
        x += 10;
        Xdo("mousemove --window " + m_id + " " + std::to_string(x) + " 60 click " + std::to_string(c.xButton));
        // The raw arrays count buttons from 0 and the IO functions from 1.
        ASSERT_TRUE(PumpUntil([&] { return g_X11InputState.buttonReleased[c.button - 1] != 0; }));
        IO_Update();
        EXPECT_EQ("101", ButtonFlags(c.button));
        EXPECT_EQ(c.button, IO_GetLastButton(0));
        EXPECT_EQ(x, IO_GetWindowMouseX(0));
        EXPECT_EQ(60, IO_GetWindowMouseY(0));
        IO_Update();
        EXPECT_EQ("000", ButtonFlags(c.button));
    }

    // X buttons 6 and 7 are dropped; the left click after them marks that they were handled.
    Xdo("click 6 click 7 click 1");
    ASSERT_TRUE(PumpUntil([] { return g_X11InputState.buttonReleased[0] != 0; }));
    IO_Update();
    // Starts at 2 because button 1 was really clicked.
    for (int32_t b = 2; b <= 5; ++b)
        EXPECT_EQ("000", ButtonFlags(b)) << b;
    EXPECT_EQ(0, IO_WheelUp(0) + IO_WheelDown(0));

    // The wheel sets its flag for one frame and leaves the button alone.
    Xdo("mousedown 1");
    ASSERT_TRUE(PumpUntil([] { return g_X11InputState.buttonDown[0] != 0; }));
    Xdo("click 4");
    ASSERT_TRUE(PumpUntil([] { return g_X11InputState.wheelUp != 0; }));
    IO_Update();
    EXPECT_EQ(1, IO_WheelUp(0));
    // The left button is still held from above, and a wheel step must not replace it as the
    // current button.
    EXPECT_EQ(1, IO_GetButton(0));
    IO_Update();
    EXPECT_EQ(0, IO_WheelUp(0));
    Xdo("click 5");
    ASSERT_TRUE(PumpUntil([] { return g_X11InputState.wheelDown != 0; }));
    IO_Update();
    EXPECT_EQ(1, IO_WheelDown(0));
    Xdo("mouseup 1");
    ASSERT_TRUE(PumpUntil([] { return g_X11InputState.buttonReleased[0] != 0; }));
    IO_Update();
    EXPECT_EQ("001", ButtonFlags(1));

    // Pointer motion alone moves the frame's position.
    Xdo("mousemove --window " + m_id + " 123 45");
    // Waits on the pump's own position first, since the frame's copy changes only with the update
    // that follows.
    ASSERT_TRUE(PumpUntil([] { return g_MouseX == 123 && g_MouseY == 45; }));
    IO_Update();
    EXPECT_EQ(123, IO_GetWindowMouseX(0));
    EXPECT_EQ(45, IO_GetWindowMouseY(0));
}
} // namespace
