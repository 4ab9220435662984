// The dialog window on a private X server: dialogs are shown as the engine shows them, clicked and
// typed into through xdotool (XTest) or closed by a client message as a window manager would, and
// their answers, sizes and titles read back.
#include "Linux/LoomcraftM_Dialog.h"

#include <gtest/gtest.h>
// Before Xlib, whose macros (Bool) clash with the kit's names.
#include "kit/Kit_Values.h"
// After gtest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "Files/Base/Common.h"
#include "Files/Code/VM_ErrorConsole.h"
#include "Files/Debug/InputQuery.h"
#include "Files/IO/IO_Dialog.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Console.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_DS_Services.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Linux/LoomcraftM.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Xvfb.h"

namespace
{
using kit::CaptureConsole;

// Result of the last dialog closed. The dialogs here answer 0 or 1, so -100 means that none has
// closed since it was last reset.
int s_closed = -100;
void RecordClose(int result)
{
    s_closed = result;
}

// Runs a shell command; its output.
std::string Shell(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r"))
    {
        char buffer[512];
        size_t n;
        // Reads until the end of the output, so the text may be longer than the buffer. If the
        // command cannot be started the result is empty.
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// Each test gets a private X server and a captured console. The window is opened by the test
// itself through Open, after which the one dialog window is reused for every dialog shown.
class DialogWindowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!m_server.Start()) GTEST_SKIP() << "no X server for the dialog tests: " << m_server.Error();
        // xdotool injects the input and xwininfo reads back the title and size. This check comes
        // before m_saved is set, so a skipped test leaves the console alone in TearDown.
        if (system("command -v xdotool >/dev/null 2>&1 && command -v xwininfo >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdotool and xwininfo are needed";
        m_saved = g_ReleaseConsole;
        g_ReleaseConsole = &m_log;
        s_closed = -100;
        g_Running = true;
    }

    void TearDown() override
    {
        // A test that was skipped or failed before Open may have no display. Otherwise the window
        // goes before the server it is connected to.
        if (g_XDisplay) GL_ReleaseWindow();
        if (m_saved) g_ReleaseConsole = m_saved;
        // Drops the requests of asynchronous dialogs that a test did not deliver, so that the next
        // test does not find them in the pending list.
        Async_DeletePending();
        g_Running = false;
        m_server.Stop();
    }

    void Open()
    {
        kit::StdoutCapture quiet;
        // Small and moved to the corner, so that no dialog covers it: an exposed game window runs a
        // frame, whose dispatch would deliver the answers before the test does.
        CreateDesktopWindow(64, 48);
        quiet.Text();
        ASSERT_NE(nullptr, g_DialogWindow);
        XMoveWindow(g_XDisplay, g_XWindow, 0, 0);
        XSync(g_XDisplay, False);
    }

    static bool PumpUntil(const std::function<bool()>& done)
    {
        // 3,000 rounds of 10 ms give a condition at least 30 seconds before it counts as failed.
        for (int i = 0; i < 3000; ++i)
        {
            Platform_EventPump();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Lets the events already sent reach the dialog.
    static void Settle()
    {
        // Used where nothing is supposed to happen and there is no condition to wait for: 20
        // rounds of 5 ms pump for at least a tenth of a second.
        for (int i = 0; i < 20; ++i)
        {
            Platform_EventPump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Pumps until the dialog is on screen (mapped, viewable and focused).
    static bool PumpUntilShown()
    {
        // The focus is asked of the dialog itself, so the pump must have handled the focus event
        // as well. Keys sent earlier would go to another window.
        return PumpUntil([] {
            XWindowAttributes a;
            return XGetWindowAttributes(g_XDisplay, g_DialogXWindow, &a) && a.map_state == IsViewable &&
                   g_DialogWindow->HasFocus();
        });
    }

    static std::string Id() { return std::to_string(g_DialogXWindow); }

    // xdotool against the dialog window; the events then reach it through the pump.
    static void Tool(const std::string& args)
    {
        ASSERT_EQ(0, system(("xdotool " + args + " >/dev/null 2>&1").c_str())) << args;
        // The round trip brings the events that the server has already sent into this connection's
        // queue, ready for the next pump.
        XSync(g_XDisplay, False);
    }

    // A click at the centre of widget i.
    static void Click(int32_t i)
    {
        // Widget positions are relative to the dialog window, as is the position given to xdotool
        // with --window.
        const DialogWidget& w = g_DialogWindow->Widget(i);
        Tool("mousemove --window " + Id() + " " + std::to_string(w.x + w.w / 2) + " " +
             std::to_string(w.y + w.h / 2) + " click 1");
    }

    // What a window manager sends when its close button is pressed.
    static void SendClose(unsigned long window)
    {
        XEvent e = {};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = XInternAtom(g_XDisplay, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        // The window manager protocol carries the request's atom in the first long of a format 32
        // message and a time in the second.
        e.xclient.data.l[0] = long(XInternAtom(g_XDisplay, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(g_XDisplay, window, False, NoEventMask, &e);
        XFlush(g_XDisplay);
    }

    // The same from a connection of the caller's own (another thread).
    static void SendCloseFrom(const std::string& displayName, unsigned long window)
    {
        // The main thread is pumping g_XDisplay inside the modal dialog, so this thread stays off
        // that connection.
        Display* d = XOpenDisplay(displayName.c_str());
        if (d == nullptr) return;
        XEvent e = {};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
        XSendEvent(d, window, False, NoEventMask, &e);
        // Closing the display also sends what is still buffered, so no separate flush is needed.
        XCloseDisplay(d);
    }

    bool Logged(const char* line) const { return m_log.text.find(line) != std::string::npos; }

    kit::XvfbServer m_server;
    CaptureConsole m_log;
    tagIConsole* m_saved = nullptr;
};

// A modal dialog runs the pump on this thread: xdotool answers from another once it is shown.
void AnswerWhenShown(const std::string& display, unsigned long window, std::function<void()> answer)
{
    // Uses its own connection and asks the server for the window's state and focus, because the
    // main thread is busy with the engine's connection.
    Display* d = XOpenDisplay(display.c_str());
    for (int i = 0; i < 3000 && d != nullptr; ++i)
    {
        XWindowAttributes a;
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        if (XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable && focus == window) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (d != nullptr) XCloseDisplay(d);
    // Runs after the wait in any case, even when it timed out or the display could not be opened.
    answer();
}

TEST_F(DialogWindowTest, SizesAndTitlesAsTheWindowManagerSeesThem)
{
    Open();
    g_DialogWindow->ShowMessage("Greetings", "hello", RecordClose, false);
    ASSERT_TRUE(PumpUntilShown());
    // The dialog is not modal here, so this thread can run xwininfo itself.
    const std::string info = Shell("xwininfo -id " + Id());
    EXPECT_NE(std::string::npos, info.find("\"Greetings\"")) << info;
    EXPECT_NE(std::string::npos, info.find("Width: 480")) << info;
    EXPECT_NE(std::string::npos, info.find("Height: 240")) << info;
    SendClose(g_DialogXWindow);
    ASSERT_TRUE(PumpUntil([] { return !g_DialogWindow->IsVisible(); }));
    EXPECT_EQ(0, s_closed);

    // The error dialog is larger and always modal: its Ignore button answers 0 and is not an abort.
    std::thread answer(AnswerWhenShown, m_server.Display(), g_DialogXWindow, [&] {
        const std::string error = Shell("xwininfo -id " + Id());
        EXPECT_NE(std::string::npos, error.find("\"Code Error...\"")) << error;
        EXPECT_NE(std::string::npos, error.find("Width: 800")) << error;
        EXPECT_NE(std::string::npos, error.find("Height: 640")) << error;
        const DialogWidget& ignore = g_DialogWindow->Widget(2);
        // Called directly and not through Tool, which would synchronise the main thread's
        // connection from this one.
        system(("xdotool mousemove --window " + Id() + " " + std::to_string(ignore.x + 50) + " " +
                std::to_string(ignore.y + 20) + " click 1")
                   .c_str());
    });
    // The hook is in place once a usable dialog window exists. The font test at the end covers the
    // case where it stays null.
    ASSERT_EQ(Platform_MessageBox, g_ErrorBoxHook);
    // Blocks until the other thread has clicked. The result tells whether to abort, so Ignore
    // gives false.
    EXPECT_FALSE(g_ErrorBoxHook("Something broke", true)) << "Ignore";
    answer.join();
    EXPECT_FALSE(g_DialogWindow->IsVisible());

    // Without Ignore the one button is Abort; even the window manager's close then aborts.
    std::thread close(AnswerWhenShown, m_server.Display(), g_DialogXWindow, [&] {
        // The text and one button. With Ignore there is a third widget, index 2, which was clicked
        // above.
        EXPECT_EQ(2, g_DialogWindow->WidgetCount());
        EXPECT_STREQ("Abort", g_DialogWindow->Widget(1).text);
        // A close normally answers 0, which the error dialog treats as Ignore when it has that
        // button. Here it has to abort.
        SendCloseFrom(m_server.Display(), g_DialogXWindow);
    });
    EXPECT_TRUE(g_ErrorBoxHook("Something broke for good", false));
    close.join();
}

TEST_F(DialogWindowTest, ButtonsCloseWithTheirValuesAndOnlyAWholeClickCounts)
{
    Open();
    char text[kDialogTextBufferSize] = "";
    struct Case
    {
        const char* dialog;
        int32_t button;
        int expected;
    };
    // Each case is the dialog, the index of a button among its widgets and the answer expected.
    // Widget 0 is the text, and an input or login dialog has its fields before the buttons, so OK
    // is widget 1 in a message, 2 in an input and 4 in a login.
    const Case cases[] = {{"message", 1, 1}, {"question", 1, 1}, {"question", 2, 0}, {"input", 2, 1},
                          {"input", 3, 0},   {"login", 4, 1},    {"login", 5, 0}};
    for (const Case& c : cases)
    {
        const std::string dialog = c.dialog;
        if (dialog == "message") g_DialogWindow->ShowMessage("t", "m", RecordClose, false);
        if (dialog == "question") g_DialogWindow->ShowQuestion("t", "q", RecordClose, false);
        if (dialog == "input") g_DialogWindow->ShowInput("t", "p", text, RecordClose, false);
        if (dialog == "login") g_DialogWindow->ShowLogin(g_DialogText, g_DialogPassword, RecordClose);
        ASSERT_TRUE(PumpUntilShown()) << c.dialog;
        // The indexes in the table depend on the layout, so a changed layout fails here and not
        // with a puzzling click.
        ASSERT_EQ(kDialogButton, g_DialogWindow->Widget(c.button).kind) << c.dialog;
        s_closed = -100;
        // Pressed, moved off and released elsewhere: nothing.
        const DialogWidget& b = g_DialogWindow->Widget(c.button);
        // Press and release go in one xdotool call. The press lands 50 by 20 pixels inside the
        // button and the release at 5, 5, where there is no widget.
        Tool("mousemove --window " + Id() + " " + std::to_string(b.x + 50) + " " + std::to_string(b.y + 20) +
             " mousedown 1 mousemove --window " + Id() + " 5 5 mouseup 1");
        Settle();
        EXPECT_EQ(-100, s_closed) << c.dialog;
        EXPECT_TRUE(g_DialogWindow->IsVisible()) << c.dialog;
        // A click beside every widget does nothing either.
        Tool("mousemove --window " + Id() + " 5 5 click 1");
        Settle();
        EXPECT_EQ(-100, s_closed) << c.dialog;
        Click(c.button);
        // The answer arrives through RecordClose during the pump, and -100 was put back above, so
        // the answer of the case before cannot pass for this one.
        EXPECT_TRUE(PumpUntil([] { return s_closed != -100; })) << c.dialog;
        EXPECT_EQ(c.expected, s_closed) << c.dialog << " button " << c.button;
        EXPECT_FALSE(g_DialogWindow->IsVisible());
    }
}

TEST_F(DialogWindowTest, TheWindowManagersCloseAnswersNothing)
{
    Open();
    g_DialogWindow->ShowQuestion("t", "Sure?", RecordClose, false);
    ASSERT_TRUE(PumpUntilShown());
    SendClose(g_DialogXWindow);
    EXPECT_TRUE(PumpUntil([] { return s_closed != -100; }));
    // The same answer as the No button, but the log line below shows that it came from the window
    // manager.
    EXPECT_EQ(0, s_closed);
    EXPECT_TRUE(Logged("Dialog Window closed\n"));
    EXPECT_FALSE(g_DialogWindow->IsVisible());
}

TEST_F(DialogWindowTest, TypingScrollsKeepsToItsLimitAndTakesKeypadEnterOnly)
{
    Open();
    // The dialog edits this buffer in place, so the checks below read what was typed from it while
    // the dialog is still open.
    static char text[kDialogTextBufferSize];
    std::string start(50, 'a');
    strcpy(text, start.c_str());
    g_DialogWindow->ShowInput("t", "Name", text, RecordClose, false);
    const DialogWidget& field = g_DialogWindow->Widget(1);
    ASSERT_EQ(kDialogTextField, field.kind);
    EXPECT_EQ(440, field.w);
    // The field shows 48 characters, so 50 put the first visible one at index 2.
    EXPECT_EQ(2, field.scroll) << "the last 48 of 50 shown";
    ASSERT_TRUE(PumpUntilShown());

    Tool("type --delay 0 bc");
    Tool("key Return");
    Tool("key KP_Enter");
    Settle();
    EXPECT_EQ(start + "bc\r", text) << "Return adds nothing, keypad Enter its text";
    // 50 letters, "bc" and the carriage return make 53, so the first visible character is index 5.
    EXPECT_EQ(53 - 48, field.scroll);
    Tool("key BackSpace");
    Settle();
    // One BackSpace takes off the carriage return and leaves the letters.
    EXPECT_EQ(start + "bc", text);

    // At most 1,022 characters: of five typed onto 1,020, two are kept.
    std::string full(1020, 'x');
    strcpy(text, full.c_str());
    // Shown again over the open dialog, so that it starts from the buffer's new content.
    g_DialogWindow->ShowInput("t", "Name", text, RecordClose, false);
    ASSERT_TRUE(PumpUntilShown());
    Tool("type --delay 0 12345");
    Settle();
    EXPECT_EQ(full + "12", text);
    // The scroll follows the characters that were kept and not the five that were typed: 1,022 -
    // 48 is 974.
    EXPECT_EQ(1022 - 48, g_DialogWindow->Widget(1).scroll);
    Click(2);
    EXPECT_TRUE(PumpUntil([] { return s_closed == 1; }));
}

TEST_F(DialogWindowTest, TheCaretBlinksOnlyWithTheFocus)
{
    Open();
    char text[kDialogTextBufferSize] = "abc";
    g_DialogWindow->ShowInput("t", "p", text, RecordClose, false);
    ASSERT_TRUE(PumpUntilShown());
    bool toggled = false;
    // 40 updates cover more than two phases of 15, so the caret is shown at some point whichever
    // phase it starts in.
    for (int i = 0; i < 40; ++i)
    {
        g_DialogWindow->Update();
        toggled |= g_DialogWindow->CaretShown();
    }
    EXPECT_TRUE(toggled) << "with the focus the caret changes every 15 updates";

    // The focus to the game's window, as a click on it would move it.
    XSetInputFocus(g_XDisplay, g_XWindow, RevertToParent, CurrentTime);
    // The dialog learns of the change from an event, so the loop below may start only after the
    // pump has handled it.
    ASSERT_TRUE(PumpUntil([] { return !g_DialogWindow->HasFocus(); }));
    for (int i = 0; i < 40; ++i)
    {
        g_DialogWindow->Update();
        EXPECT_FALSE(g_DialogWindow->CaretShown()) << "update " << i;
    }
}

TEST(DialogLabel, LongTextsBreakAfterTheLastSpaceCommaOrStopThatFits)
{
    // 120 characters without a line break, in the message dialog's 48-character lines.
    const std::string text = "The quick brown fox jumps over the lazy dog, then runs far away into the woods. "
                             "Nobody ever sees it again here.....";
    ASSERT_EQ(115u, text.size());
    const std::string full = text + "12345";
    const auto lines = Dialog_BreakLines(full.c_str(), 48);
    // Two lines hold at most 96 of the 120 characters, so there must be at least three.
    ASSERT_GE(lines.size(), 3u);
    std::string joined;
    for (const DialogLine& l : lines)
    {
        const std::string line = full.substr(size_t(l.start), size_t(l.length));
        EXPECT_LE(l.length, 48) << line;
        joined += line;
        // The last line ends where the text ends, so it alone may stop at some other character.
        if (&l != &lines.back())
        {
            const char last = line.back();
            EXPECT_TRUE(last == ' ' || last == ',' || last == '.') << "'" << line << "'";
        }
    }
    EXPECT_EQ(full, joined) << "nothing lost";
    // This line has 45 characters, and "then" would end at 49, past the limit of 48. The break
    // falls after the space and not after the comma, because the later place that still fits wins.
    EXPECT_EQ("The quick brown fox jumps over the lazy dog, ", full.substr(0, size_t(lines[0].length)));

    struct Case
    {
        const char* text;
        int32_t n;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"one\r\n\r\ntwo", 48, {"one", "two"}},             // a run of line ends is one break
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},          // nowhere to break: after n
        {"ab\ncdefgh", 4, {"ab", "cdef", "gh"}},            // a break within n wins
        {"", 10, {}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> got;
        // start and length point into the original text, so the line ends that are skipped between
        // two lines belong to neither.
        for (const DialogLine& l : Dialog_BreakLines(c.text, c.n))
            got.push_back(std::string(c.text + l.start, size_t(l.length)));
        EXPECT_EQ(c.lines, got) << c.text;
    }
}

// Stands in for the frame's dispatch: the completed dialog request's map, as the event sees it.
struct Delivered
{
    bool found = false;
    std::string result, username, password;
    // -1 stays when the map has no such key, which keeps a missing value apart from a delivered 0.
    double id = -1, value = -1, status = -1;
};

// Finds the completed request with this id, takes it off the pending list, lets it build its map
// and copies the values out. A request that is missing or not complete gives found as false and
// leaves the list as it was.
Delivered Deliver(int32_t id)
{
    Delivered d;
    // Held for the whole walk, since the pending list is shared.
    MutexLock lock(&g_HttpMutex);
    HTTP_REQ_CONTEXT* previous = nullptr;
    for (HTTP_REQ_CONTEXT* r = g_HttpPending; r != nullptr; previous = r, r = r->next)
    {
        if (r->id != id || r->state != HTTP_STATE_COMPLETE) continue;
        // Taken out before it is processed. The list links forwards only, which is why the walk
        // carries the previous entry along.
        Async_UnlinkAfter(previous, r);
        int map = -1;
        EXPECT_EQ(63, r->process(r, r->user, &map));
        // Keeps the map and the entries found in it stable while they are read.
        DsLock ds;
        const CDS_Map* m = DS_GetMap(map);
        auto find = [&](const char* key) {
            // The key is only needed for the lookup and is dropped again. The entry returned
            // belongs to the map and is good until the map is destroyed.
            RValue k = kit::Str(key);
            const DsMapEntry* e = m->Find(&k);
            kit::Drop(&k);
            return e;
        };
        auto text = [&](const char* key, std::string* out) {
            // The string is copied because the map goes away before the result is used.
            if (const DsMapEntry* e = find(key)) *out = e->value.pRefString ? e->value.pRefString->Get() : "";
        };
        auto real = [&](const char* key, double* out) {
            if (const DsMapEntry* e = find(key)) *out = e->value.val;
        };
        real("id", &d.id);
        real("value", &d.value);
        real("status", &d.status);
        text("result", &d.result);
        text("username", &d.username);
        text("password", &d.password);
        // The map and the unlinked request both belong to this function by now, so both are freed
        // here.
        DsMap_Destroy(map);
        delete r;
        d.found = true;
        // The request has just been deleted, so the loop must not go on to read its next pointer.
        break;
    }
    return d;
}

TEST_F(DialogWindowTest, AsynchronousDialogsQueueAnswerAndComeBackAfterAModalOne)
{
    Open();
    // Two messages in one frame: consecutive ids, the second shown once the first was dispatched.
    const int32_t first = Dialog_MessageAsync("c", "first");
    const int32_t second = Dialog_MessageAsync("c", "second");
    EXPECT_EQ(first + 1, second);
    ASSERT_TRUE(PumpUntilShown());
    EXPECT_STREQ("first", g_DialogWindow->Widget(0).text);
    Click(1);
    ASSERT_TRUE(PumpUntil([] { return !g_DialogWindow->IsVisible(); }));
    Settle();
    EXPECT_FALSE(g_DialogWindow->IsVisible()) << "the second waits for the first's event";
    // Taking the first request off the list is what lets the next pump show the second.
    const Delivered one = Deliver(first);
    ASSERT_TRUE(one.found);
    EXPECT_EQ(1.0, one.status);
    ASSERT_TRUE(PumpUntilShown());
    EXPECT_STREQ("second", g_DialogWindow->Widget(0).text);
    // Closed from the frame: status 0.
    SendClose(g_DialogXWindow);
    ASSERT_TRUE(PumpUntil([] { return !g_DialogWindow->IsVisible(); }));
    EXPECT_EQ(0.0, Deliver(second).status);

    // "12abc" typed over an empty default.
    const int32_t number = Dialog_QueueInput("c", "Lives", "");
    ASSERT_TRUE(PumpUntilShown());
    Tool("type --delay 0 12abc");
    Settle();
    Click(2);
    ASSERT_TRUE(PumpUntil([] { return !g_DialogWindow->IsVisible(); }));
    const Delivered typed = Deliver(number);
    EXPECT_EQ("12abc", typed.result);
    // The value is the number at the start of the text, while the result keeps the whole text.
    EXPECT_EQ(12.0, typed.value);
    EXPECT_EQ(1.0, typed.status);

    // A modal question over an asynchronous one: the asynchronous one comes back after it.
    const int32_t waiting = Dialog_QuestionAsync("c", "async?");
    ASSERT_TRUE(PumpUntilShown());
    // The window is already shown and focused for the asynchronous question, so the wait for that
    // ends at once. The answer therefore watches for the modal text, or its click would go to the
    // wrong dialog.
    std::thread answer(AnswerWhenShown, m_server.Display(), g_DialogXWindow, [] {
        // The modal question took the window: wait until its text is the one shown, then YES.
        for (int i = 0; i < 3000 && strcmp(g_DialogWindow->Widget(0).text, "modal?") != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const DialogWidget& yes = g_DialogWindow->Widget(1);
        system(("xdotool mousemove --window " + std::to_string(g_DialogXWindow) + " " + std::to_string(yes.x + 50) +
                " " + std::to_string(yes.y + 20) + " click 1")
                   .c_str());
    });
    // Blocks and pumps on this thread until YES is clicked.
    EXPECT_EQ(1, Dialog_Question("c", "modal?"));
    answer.join();
    EXPECT_TRUE(g_DialogWindow->IsVisible()) << "the interrupted dialog is back";
    EXPECT_STREQ("async?", g_DialogWindow->Widget(0).text);
    ASSERT_TRUE(PumpUntilShown());
    Click(2); // NO
    ASSERT_TRUE(PumpUntil([] { return !g_DialogWindow->IsVisible(); }));
    const Delivered no = Deliver(waiting);
    EXPECT_EQ("", no.result);
    EXPECT_EQ(0.0, no.value);
    // NO completes the request with 0, so status alone does not tell it from a dialog that was
    // closed.
    EXPECT_EQ(0.0, no.status);
}

TEST_F(DialogWindowTest, LoginsReportTheNameAndPasswordAndNeverLogThePassword)
{
    Open();
    struct Case
    {
        const char* user;
        const char* password;
        int32_t button;
        std::string username, passwordOut;
        double status;
    };
    // The status of a confirmed login is the length of the name plus 1, so "bob" gives 4 and an
    // empty name still gives 1. Cancelling gives 0 and hands back neither the name nor the
    // password.
    const Case cases[] = {
        {"bob", "pw", 4, "bob", "pw", 4.0},   // three letters + 1
        {"bob", "pw", 5, "", "", 0.0},        // cancelled
        {"", "pw", 4, "", "pw", 1.0},         // an empty name confirmed is still a confirmation
    };
    for (const Case& c : cases)
    {
        const int32_t id = Dialog_LoginAsync(c.user, c.password);
        ASSERT_TRUE(PumpUntilShown());
        // Widget 3 is the password field.
        EXPECT_TRUE(g_DialogWindow->Widget(3).masked);
        Click(c.button);
        ASSERT_TRUE(PumpUntil([] { return !g_DialogWindow->IsVisible(); }));
        // The shared buffer is empty before the request is delivered, so the password checked
        // below comes from the request's own copy.
        EXPECT_EQ('\0', g_DialogPassword[0]) << "wiped once delivered";
        const Delivered d = Deliver(id);
        ASSERT_TRUE(d.found);
        EXPECT_EQ(c.username, d.username) << c.user << c.button;
        EXPECT_EQ(c.passwordOut, d.password) << c.user << c.button;
        EXPECT_EQ(c.status, d.status) << c.user << c.button;
    }
    // Looks through the log of all three cases, the cancelled one included.
    EXPECT_EQ(std::string::npos, m_log.text.find("pw"));
}

TEST_F(DialogWindowTest, ModalEntryPointsAnswerWhatWasTypedOrPicked)
{
    Open();
    std::thread answer(AnswerWhenShown, m_server.Display(), g_DialogXWindow, [] {
        // No window is named, so the key goes to whatever has the focus, which AnswerWhenShown has
        // just checked is the dialog.
        system("xdotool type --delay 0 0");
        const DialogWidget& ok = g_DialogWindow->Widget(2);
        system(("xdotool mousemove --window " + std::to_string(g_DialogXWindow) + " " + std::to_string(ok.x + 50) +
                " " + std::to_string(ok.y + 20) + " click 1")
                   .c_str());
    });
    char* out = nullptr;
    EXPECT_EQ(1, Dialog_GetString("c", "Lives", "3", &out));
    answer.join();
    ASSERT_NE(nullptr, out);
    // The typed 0 is added behind the default 3 and does not replace it.
    EXPECT_STREQ("30", out);
    // The returned string belongs to the caller.
    MEM_FREE(out);

    // The message of the platform layer with the caption, closed by its OK.
    std::thread ok(AnswerWhenShown, m_server.Display(), g_DialogXWindow, [] {
        const std::string info = Shell("xwininfo -id " + std::to_string(g_DialogXWindow));
        EXPECT_NE(std::string::npos, info.find("Width: 480")) << info;
        const DialogWidget& button = g_DialogWindow->Widget(1);
        system(("xdotool mousemove --window " + std::to_string(g_DialogXWindow) + " " +
                std::to_string(button.x + 50) + " " + std::to_string(button.y + 20) + " click 1")
                   .c_str());
    });
    // Blocks until OK is clicked. Without a usable dialog the same call writes its text to the
    // log, as the next test shows.
    ShowMessage("Saved");
    ok.join();
    EXPECT_FALSE(Logged("ShowMessage: Saved")) << "shown, not logged";
}

// Font paths hold whole directories: one whose catalogue lists no font offers neither font.
TEST(DialogWindowFonts, WithoutEitherFontDialogsAreOffAndAsynchronousOnesAnswerCancelled)
{
    // Does without the fixture, because the server's font path has to change before the game
    // window is created.
    kit::XvfbServer server;
    if (!server.Start()) GTEST_SKIP() << server.Error();
    // The process id keeps test programs that run side by side out of each other's directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("no_fonts_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    FILE* f = fopen((dir / "fonts.dir").c_str(), "w");
    ASSERT_NE(nullptr, f);
    // The first line of a fonts.dir catalogue is the number of fonts in it.
    fputs("0\n", f);
    fclose(f);
    Display* d = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(nullptr, d);
    std::string path = dir.string();
    char* dirs[] = {path.data()};
    // A refused path would end the process through the default error handler.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSetFontPath(d, dirs, 1);
    // X errors arrive late, so the round trip brings out a refused path while the quiet handler is
    // still installed.
    XSync(d, False);
    XSetErrorHandler(previous);
    // Confirms the starting point: if the server still had this font, the checks below would prove
    // nothing.
    ASSERT_EQ(nullptr, XLoadQueryFont(d, "fixed"));
    XCloseDisplay(d);

    CaptureConsole log;
    tagIConsole* saved = g_ReleaseConsole;
    g_ReleaseConsole = &log;
    {
        kit::StdoutCapture quiet;
        CreateDesktopWindow(320, 240);
    }
    // The object exists without fonts and is merely not enabled, so callers have to ask Enabled
    // and not test for null.
    ASSERT_NE(nullptr, g_DialogWindow);
    EXPECT_FALSE(g_DialogWindow->Enabled());
    EXPECT_NE(std::string::npos, log.text.find("Failed to load debug font: dialogs disabled\n"));
    EXPECT_EQ(nullptr, g_ErrorBoxHook) << "errors before a usable dialog keep the log-and-end path";

    // Creating the window logged the same line, so the log is emptied to show that the
    // asynchronous calls log it again.
    log.text.clear();
    const int32_t message = Dialog_MessageAsync("c", "hello");
    const int32_t login = Dialog_LoginAsync("bob", "pw");
    EXPECT_NE(std::string::npos, log.text.find("Failed to load debug font: dialogs disabled\n"));
    // No events are pumped between the calls and this delivery, so the requests must already have
    // been complete when the calls returned.
    const Delivered m = Deliver(message);
    ASSERT_TRUE(m.found) << "completed at once";
    EXPECT_EQ(0.0, m.status);
    const Delivered l = Deliver(login);
    ASSERT_TRUE(l.found);
    EXPECT_EQ(0.0, l.status);
    EXPECT_EQ("", l.username);

    ShowMessage("no dialog");
    EXPECT_NE(std::string::npos, log.text.find("ShowMessage: no dialog\n"));
    // Comes before the console is put back, so that anything logged on the way still goes to the
    // capture.
    GL_ReleaseWindow();
    g_ReleaseConsole = saved;
    std::filesystem::remove_all(dir);
}
} // namespace
