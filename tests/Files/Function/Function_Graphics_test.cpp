// The display, window and screen-capture built-ins: the option built-ins as one table, then, on a
// private X server with llvmpipe, sizes the X server would refuse, screenshots read back by
// ImageMagick and by PIL, letterboxed and partial captures, names that climb out of the save area,
// a failed write reported as one, and pixel reads through an offset and scaled view.
#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GCTestKit.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Function_TestKit.h"
#include "kit/Kit_Capture.h"
#include "Linux/LoomcraftM.h"

#include <X11/Xlib.h>

namespace
{
using fnkit::Arg;

// What a call left behind, copied out of the RValue so that tests can look at it after the value
// has been freed.
struct Out
{
    bool raised = false;
    // Stays VALUE_UNSET when the name was not registered, since CallNamed then returns before
    // calling anything.
    uint32_t kind = VALUE_UNSET;
    // Copied whatever the kind is, so it means something only when the kind is a number.
    double real = 0;
    std::string text;
    // -1 means the result was no array; 0 means an array without elements or without storage.
    int32_t arrayLength = -1;
};

// Calls a registered built-in as the interpreter does, with its registered count of slots.
Out CallNamed(const char* name, std::vector<Arg> args)
{
    Out out;
    int32_t index = -1;
    if (!BuiltinRegistry_Find(name, &index))
    {
        // A fatal assertion cannot be used in a function that returns a value, so this records a
        // failure and the caller goes on with a default Out.
        ADD_FAILURE() << "not registered: " << name;
        return out;
    }
    const char* found = nullptr;
    TRoutine fn = nullptr;
    int32_t count = 0;
    BuiltinRegistry_Get(index, &found, &fn, &count);
    std::vector<RValue> values;
    for (const Arg& a : args)
        values.push_back(a.value);
    // Fills the slots the caller left out, plus one, with undefined, so a routine that looks at an
    // optional argument reads a set value and not past the end. With a registered count of 2 and
    // one argument, two slots are added. A count of -1 wraps the bound round to 0, and nothing is
    // added.
    while (values.size() < size_t(count) + 1)
    {
        values.emplace_back();
        SetUndefined(&values.back());
    }
    RValue result;
    SetUndefined(&result);
    try
    {
        // The routine is told how many arguments were really given, not the padded size. There is
        // no self or other instance, so only built-ins that do without them can be called this
        // way.
        fn(result, nullptr, nullptr, int32_t(args.size()), values.data());
    }
    catch (const ZVLCXException&)
    {
        out.raised = true;
        // A raised error also leaves a flag and a value in globals. Both are cleared here, or the
        // next call in the same test would start with an old error pending.
        g_ErrorRaised = false;
        FreeValue(&g_ExceptionValue);
        SetUndefined(&g_ExceptionValue);
    }
    // The mask drops any flag bits stored beside the kind, so that it compares equal to a plain
    // VALUE_ constant.
    out.kind = result.kind & KIND_MASK;
    out.real = result.val;
    // The text, like the array length below, has to be taken before FreeValue lets go of what the
    // result refers to.
    if (out.kind == VALUE_STRING)
        out.text = result.pRefString != nullptr ? result.pRefString->Get() : "";
    if (out.kind == VALUE_ARRAY)
        out.arrayLength = result.pArray != nullptr ? result.pArray->m_length : 0;
    FreeValue(&result);
    ScratchReset();
    return out;
}

// The graphics built-ins on a registry of their own, and a save area of the test's own: the
// working directory while no game names one.
class Registered
{
  public:
    // The registry is emptied first so that it holds the graphics rows alone. The old working
    // directory is noted before the change, and the save folder is made before it is entered. That
    // folder sits one level down in the temporary directory, so a file that climbs out lands where
    // a test can list it.
    Registered()
    {
        BuiltinRegistry_Free();
        Graphics_RegisterBuiltins();
        m_saved = std::filesystem::current_path();
        std::filesystem::create_directories(m_dir.File("save"));
        std::filesystem::current_path(m_dir.File("save"));
    }
    ~Registered()
    {
        // The destructor body runs before the members are destroyed, so the process has left the
        // temporary directory by the time m_dir goes.
        std::filesystem::current_path(m_saved);
        BuiltinRegistry_Free();
    }
    std::string File(const std::string& name) const { return m_dir.File("save/" + name); }
    // A path beside the save folder, where a name starting with one "../" would end up.
    std::string Outside(const std::string& name) const { return m_dir.File(name); }

  private:
    kit::TempDir m_dir;
    std::filesystem::path m_saved;
};

// The display, window and capture rows follow the surface built-ins in the order of their tables.
TEST(GraphicsBuiltinTables, Order)
{
    Registered registry;
    const char* const golden[] = {
        "display_get_width", "display_get_height", "display_get_frequency", "display_get_orientation",
        "display_reset", "display_mouse_get_x", "display_mouse_get_y", "display_mouse_set",
        "display_set_ui_visibility", "display_set_windows_alternate_sync", "display_set_timing_method",
        "display_get_timing_method", "display_set_sleep_margin", "display_get_sleep_margin", "draw_enable_drawevent",
        "draw_enable_swf_aa", "draw_set_swf_aa_level", "draw_get_swf_aa_level", "shader_enable_corner_id",
        "window_set_visible", "window_get_visible", "window_set_fullscreen", "window_get_fullscreen",
        "window_set_showborder", "window_set_showicons", "window_set_stayontop", "window_set_sizeable",
        "window_get_showborder", "window_get_showicons", "window_get_stayontop", "window_get_sizeable",
        "window_set_caption", "window_get_caption", "window_set_min_width", "window_set_max_width",
        "window_set_min_height", "window_set_max_height", "window_set_cursor", "window_get_cursor",
        "window_set_colour", "window_set_color", "window_get_colour", "window_get_color", "window_set_position",
        "window_set_size", "window_set_rectangle", "window_center", "window_default", "window_get_x",
        "window_get_y", "window_get_width", "window_get_height", "window_get_visible_rects", "window_mouse_get_x",
        "window_mouse_get_y", "window_mouse_set", "window_view_mouse_get_x", "window_view_mouse_get_y",
        "window_view_mouse_set", "window_views_mouse_get_x", "window_views_mouse_get_y", "window_views_mouse_set",
        "screen_save", "screen_save_part", "draw_getpixel", "draw_getpixel_ext",
    };
    // Only the first name is looked up; the other rows are then read by position, so the order
    // itself is tested and not just that the names exist.
    int32_t first = -1;
    ASSERT_TRUE(BuiltinRegistry_Find(golden[0], &first));
    const int32_t count = int32_t(sizeof golden / sizeof golden[0]);
    int32_t drawSelf = -1;
    ASSERT_TRUE(BuiltinRegistry_Find("draw_self", &drawSelf));
    // Checked before the loop: a row added or dropped shows up as a wrong length here, instead of
    // as a long run of shifted names.
    ASSERT_EQ(first + count, drawSelf) << "the sprite drawing rows follow the capture rows";
    for (int32_t i = 0; i < count; ++i)
    {
        const char* name = nullptr;
        TRoutine fn = nullptr;
        int32_t args = 0;
        BuiltinRegistry_Get(first + i, &name, &fn, &args);
        EXPECT_STREQ(golden[i], name) << "row " << i;
    }
    int32_t surface = -1;
    ASSERT_TRUE(BuiltinRegistry_Find("surface_create", &surface));
    EXPECT_LT(surface, first);
}

// Arrays belong to the collector: one runs while the option built-ins are called.
class DisplayBuiltins : public gckit::CollectorTest
{
};

// The options live in globals that outlast the test, so some are saved at the start and the rest
// are put back to fixed values at the end. Registered has to come first, since CallNamed finds its
// routines in the registry.
TEST_F(DisplayBuiltins, OptionsAsOneTable)
{
    Registered registry;
    const int32_t sleepMargin = g_SleepMargin;
    const bool vsync = g_VSync;
    // Frees the caption and clears the pointer, to reach the state before any caption was set. The
    // getter must then still answer a string, an empty one, and not undefined.
    MemoryManager_Free(g_WindowCaption);
    g_WindowCaption = nullptr;

    EXPECT_EQ("", CallNamed("window_get_caption", {}).text) << "before any caption";
    EXPECT_EQ(VALUE_STRING, CallNamed("window_get_caption", {}).kind);
    const Out rects = CallNamed("window_get_visible_rects", {Arg(0.0), Arg(0.0), Arg(100), Arg(100)});
    EXPECT_EQ(VALUE_ARRAY, rects.kind);
    EXPECT_EQ(0, rects.arrayLength);

    // Setter, then what the getter answers.
    const struct
    {
        const char* setter;
        double value;
        const char* getter;
        // What the getter must give, which differs from the value set where the setter clamps,
        // ignores or has no visible effect.
        double answer;
    } cases[] = {
        {"display_set_timing_method", 0, "display_get_timing_method", 0},
        {"display_set_timing_method", 2, "display_get_timing_method", 0}, // ignored
        {"display_set_timing_method", 1, "display_get_timing_method", 1},
        {"draw_set_swf_aa_level", 3, "draw_get_swf_aa_level", 1},
        {"draw_set_swf_aa_level", -1, "draw_get_swf_aa_level", 0},
        {"draw_set_swf_aa_level", 0.25, "draw_get_swf_aa_level", 0.25},
        {"display_set_sleep_margin", 25, "display_get_sleep_margin", 25},
        {"window_set_colour", 0x123456, "window_get_colour", 0x123456},
        {"window_set_color", 0xABCDEF, "window_get_color", 0xABCDEF},
        {"window_set_showborder", 1, "window_get_showborder", 0},
        {"window_set_showicons", 1, "window_get_showicons", 0},
        {"window_set_stayontop", 1, "window_get_stayontop", 0},
        {"window_set_sizeable", 1, "window_get_sizeable", 0},
        {"display_set_ui_visibility", 1, "display_get_frequency", 60},
        {"window_set_visible", 0, "display_get_orientation", 0},
    };
    // The rows run in order and lean on it: timing method 2 is ignored, so its getter still
    // answers the 0 set by the row before. The level is clamped to 0 through 1, so 3 reads back as
    // 1 and -1 as 0. The last two rows pair a setter with an unrelated getter whose answer is
    // fixed.
    for (const auto& c : cases)
    {
        CallNamed(c.setter, {Arg(c.value)});
        EXPECT_DOUBLE_EQ(c.answer, CallNamed(c.getter, {}).real) << c.setter << "(" << c.value << ")";
    }
    EXPECT_EQ(0.0, CallNamed("display_set_ui_visibility", {Arg(1)}).real);
    EXPECT_EQ(0.0, CallNamed("display_set_windows_alternate_sync", {Arg(1)}).real);
    // The comma makes the call first and reads the global after it. The stored colour has its top
    // byte set to 0xFF, so 0x123456 becomes 0xFF123456, while the getter in the table above
    // answers without that byte.
    EXPECT_EQ(0xFF123456u | 0, (CallNamed("window_set_colour", {Arg(0x123456)}), g_WindowColour));

    // Switched both ways, so the check does not depend on the value the flag had before. It ends
    // switched on, while the corner ids below end switched off.
    CallNamed("draw_enable_drawevent", {Arg(0.0)});
    EXPECT_FALSE(g_DrawEventEnabled);
    CallNamed("draw_enable_drawevent", {Arg(1)});
    EXPECT_TRUE(g_DrawEventEnabled);
    CallNamed("shader_enable_corner_id", {Arg(1)});
    EXPECT_TRUE(g_CornerIdsEnabled);
    CallNamed("shader_enable_corner_id", {Arg(0.0)});
    EXPECT_FALSE(g_CornerIdsEnabled);
    CallNamed("draw_enable_swf_aa", {Arg(1)});
    EXPECT_TRUE(g_VectorAntiAlias);
    CallNamed("window_set_min_width", {Arg(100)});
    CallNamed("window_set_max_height", {Arg(900)});
    // The limits are read from their globals, as the registered rows have setters for them but no
    // getters.
    EXPECT_EQ(100, g_WindowMinWidth);
    EXPECT_EQ(900, g_WindowMaxHeight);

    CallNamed("window_set_caption", {Arg("My game")});
    EXPECT_EQ("My game", CallNamed("window_get_caption", {}).text);
    EXPECT_EQ(0.0, CallNamed("window_view_mouse_get_x", {Arg(5)}).real) << "a view that is not shown";

    // With one argument the vsync setting stays; with two it is the second.
    g_VSync = true;
    CallNamed("display_reset", {Arg(4)});
    EXPECT_TRUE(g_VSync);
    CallNamed("display_reset", {Arg(4), Arg(0.0)});
    EXPECT_FALSE(g_VSync);
    EXPECT_EQ(2, g_DisplayResetCountdown) << "a reset was requested";

    // Sizes the X server refuses change nothing, not even the pending size.
    g_NewWindowWidth = g_NewWindowHeight = -1;
    // -1 stands for no size pending. An X window's width and height are 16-bit and not zero, so
    // 65536 and 70000 do not fit. In 100 x -3 the width alone would be acceptable, and it must
    // still not be stored: the pair is refused as a whole.
    for (const auto& size : {std::pair<int, int>{0, 100}, {100, -3}, {65536, 100}, {100, 70000}})
    {
        CallNamed("window_set_size", {Arg(size.first), Arg(size.second)});
        CallNamed("window_set_rectangle", {Arg(1), Arg(2), Arg(size.first), Arg(size.second)});
        EXPECT_EQ(-1, g_NewWindowWidth) << size.first << " x " << size.second;
    }

    // The countdown is cleared because display_reset set it above, and a reset would otherwise
    // still be pending for later tests.
    g_DisplayResetCountdown = 0;
    g_VSync = vsync;
    g_SleepMargin = sleepMargin;
    g_VectorAntiAlias = false;
    g_VectorAntiAliasLevel = 1.0f;
    g_WindowMinWidth = g_WindowMaxHeight = -1;
    SetWindowColour(0);
}

// ---- On the X server ----

std::string RunText(const std::string& command)
{
    // Collects the command's standard output as raw bytes, zeros included, by appending the count
    // that was read. The exit status is not looked at: a command that fails gives empty or short
    // text, which the callers' size checks catch.
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The file's pixels as RGBA bytes, as ImageMagick and PIL decode it.
std::string ByImageMagick(const std::string& path)
{
    return RunText("convert '" + path + "' rgba:- 2>/dev/null");
}
// The output is one text line with width, height and mode, followed by four bytes per pixel. The
// text layer is flushed before the raw bytes are written below it, or the header could come out
// after them. The mode is that of the file before conversion, so it tells whether the PNG itself
// has an alpha channel.
std::string ByPIL(const std::string& path)
{
    // Debian's python3-pil belongs to the system interpreter.
    return RunText("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                   "sys.stdout.write('%d %d %s\\n' % (im.size[0], im.size[1], im.mode)); sys.stdout.flush(); "
                   "sys.stdout.buffer.write(im.convert('RGBA').tobytes())\" '" +
                   path + "' 2>/dev/null");
}

// Draws a known pattern into a real window, so captures can be compared with the window's own
// pixels. SetUp notes the globals that decide which rectangle is captured, and TearDown puts them
// back after tests that change them.
class ScreenCapture : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be asked about
        // again here before any state is touched.
        if (IsSkipped())
            return;
        m_keep = g_KeepAspectRatio;
        m_surface = g_ApplicationSurface;
        m_appW = g_AppSurfaceWidth;
        m_appH = g_AppSurfaceHeight;
        // With the aspect ratio not kept, a screenshot covers the whole window; the letterbox test
        // turns it on for itself.
        g_KeepAspectRatio = false;
        InitWindowState();
        Platform_ForgetSaveDirectory(); // saves go to the current directory, not an earlier game's area
    }
    void TearDown() override
    {
        // After a skip nothing was saved, and the lines below would write the members' initial
        // zeros over the globals.
        if (IsSkipped())
            return;
        g_KeepAspectRatio = m_keep;
        g_ApplicationSurface = m_surface;
        g_AppSurfaceWidth = m_appW;
        g_AppSurfaceHeight = m_appH;
        InitWindowState();
        g_GameState.currentView = 0;
        Graphics_SetViewport(0, 0, kWindowW, kWindowH);
    }

    // Four coloured blocks over a background whose alpha is 0, so the saved alpha shows it was made
    // opaque.
    static void DrawPattern()
    {
        // Each block is a clear confined to a narrowed viewport, so no shader or vertex data is
        // involved. Colours hold red in the lowest byte: 0xFF0000FF is opaque red and 0xFFFF0000
        // opaque blue. The full viewport is set again at the end for whatever draws next.
        Graphics_SetViewport(0, 0, kWindowW, kWindowH);
        ClearTo(0x00204060);
        const struct
        {
            int x, y, w, h;
            uint32_t colour;
        } blocks[] = {{0, 0, 40, 30, 0xFF0000FF},
                      {100, 20, 50, 60, 0x8000FF00},
                      {200, 150, 120, 90, 0xFFFF0000},
                      {7, 200, 13, 3, 0xFF336699}};
        for (const auto& b : blocks)
        {
            Graphics_SetViewport(b.x, b.y, b.w, b.h);
            ClearTo(b.colour);
        }
        Graphics_SetViewport(0, 0, kWindowW, kWindowH);
        // Hands over what is still batched, and then glFinish waits for it, so the pattern is
        // complete before a test reads the window.
        Graphics_Flush();
        glFinish();
    }

    // The window rectangle as RGBA bytes, alpha made 255.
    static std::string WindowBytes(int x, int y, int w, int h)
    {
        // The buffer belongs to the caller, so it is copied into the string and then released with
        // the same memory manager.
        uint8_t* p = Graphics_ReadScreenPixels(x, y, w, h);
        std::string bytes(reinterpret_cast<const char*>(p), size_t(w) * size_t(h) * 4);
        MemoryManager_Free(p);
        // Alpha is the fourth byte of each pixel, at 3, 7, 11 and so on. It is forced because the
        // saved image is opaque even where the window's alpha is 0.
        for (size_t i = 3; i < bytes.size(); i += 4)
            bytes[i] = char(0xFF);
        return bytes;
    }

    // Two independent decoders must agree with the window, so a mistake that one reader tolerates
    // still shows. A failed ASSERT leaves only this helper, and the calling test goes on.
    static void ExpectSameImage(const std::string& path, int w, int h, const std::string& expected)
    {
        const std::string magick = ByImageMagick(path);
        ASSERT_EQ(expected.size(), magick.size()) << path;
        // Comparing inside EXPECT_TRUE keeps a failure to one line; EXPECT_EQ would print both
        // strings, 307200 bytes each for a 320 x 240 window.
        EXPECT_TRUE(magick == expected) << "ImageMagick's pixels differ: " << path;
        const std::string pil = ByPIL(path);
        const std::string header = std::to_string(w) + " " + std::to_string(h) + " RGBA\n";
        // Also guards the next line: substr with a start beyond the end throws, which empty output
        // from PIL would cause.
        ASSERT_EQ(header, pil.substr(0, header.size())) << path;
        EXPECT_TRUE(pil.substr(header.size()) == expected) << "PIL's pixels differ: " << path;
        // Names the first pixel that is not opaque and stops, rather than reporting thousands.
        for (size_t i = 3; i < magick.size(); i += 4)
            if (uint8_t(magick[i]) != 0xFF)
            {
                ADD_FAILURE() << "alpha " << int(uint8_t(magick[i])) << " at byte " << i;
                break;
            }
    }

    bool m_keep = false;
    int32_t m_surface = 0, m_appW = 0, m_appH = 0;
};

TEST_F(ScreenCapture, ScreenSaveWritesWhatWasDrawn)
{
    Registered registry;
    DrawPattern();
    // Read before saving, so the reference cannot be affected by the capture.
    const std::string expected = WindowBytes(0, 0, kWindowW, kWindowH);
    // The blocks are where they were drawn (y down): red at the top left, blue at the bottom right.
    EXPECT_EQ(char(0xFF), expected[0]);
    EXPECT_EQ(char(0x00), expected[1]);
    // Byte offset of pixel (300, 220), inside the last blue block: (220 * 320 + 300) * 4 = 282800.
    // Blue is the byte at +2.
    const size_t blue = (size_t(220) * kWindowW + 300) * 4;
    EXPECT_EQ(char(0xFF), expected[blue + 2]);
    EXPECT_EQ(char(0x00), expected[blue]);

    CallNamed("screen_save", {Arg("shot.png")});
    ExpectSameImage(registry.File("shot.png"), kWindowW, kWindowH, expected);

    // A name in a folder makes the folder.
    CallNamed("screen_save", {Arg("deep/er/shot.png")});
    EXPECT_TRUE(std::filesystem::exists(registry.File("deep/er/shot.png")));
}

TEST_F(ScreenCapture, LetterboxedSaveKeepsTheSurfaceRectangleOnly)
{
    Registered registry;
    DrawPattern();
    // A 160 x 240 application surface in the 320 x 240 window: bars of 80 on both sides.
    g_KeepAspectRatio = true;
    // Only the globals change; the pattern is already in the window. The surface fits at scale 1,
    // so the bars are (320 - 160) / 2 = 80 wide and the expected bytes start at x = 80.
    g_ApplicationSurface = 0x7FFF0002;
    g_AppSurfaceWidth = 160;
    g_AppSurfaceHeight = 240;
    CallNamed("screen_save", {Arg("boxed.png")});
    ExpectSameImage(registry.File("boxed.png"), 160, 240, WindowBytes(80, 0, 160, 240));
}

TEST_F(ScreenCapture, SavePartCutsToTheWindow)
{
    Registered registry;
    DrawPattern();
    // Columns -10 to 89 are asked for and 0 to 89 exist, which leaves 90. In the corner case
    // below, 300 + 100 is cut at 320 and 200 + 100 at 240, which leaves 20 x 40.
    CallNamed("screen_save_part", {Arg("part.png"), Arg(-10), Arg(0.0), Arg(100), Arg(50)});
    ExpectSameImage(registry.File("part.png"), 90, 50, WindowBytes(0, 0, 90, 50));
    CallNamed("screen_save_part", {Arg("corner.png"), Arg(300), Arg(200), Arg(100), Arg(100)});
    ExpectSameImage(registry.File("corner.png"), 20, 40, WindowBytes(300, 200, 20, 40));

    // In turn: right of the window, below it, ending at x = -10, without width, and at the integer
    // limits, where the right edge is -2147483648 + 2147483647 = -1. They share one file name, so
    // a single check afterwards covers them all.
    for (const auto& r : {std::vector<double>{400, 0, 10, 10}, {0, 300, 10, 10}, {-50, 0, 40, 10},
                          {0, 0, 0, 10}, {-2147483648.0, -2147483648.0, 2147483647.0, 2147483647.0}})
        CallNamed("screen_save_part", {Arg("outside.png"), Arg(r[0]), Arg(r[1]), Arg(r[2]), Arg(r[3])});
    EXPECT_FALSE(std::filesystem::exists(registry.File("outside.png"))) << "a rectangle outside writes nothing";
}

TEST_F(ScreenCapture, NamesThatClimbOutAndWritesThatFail)
{
    Registered registry;
    DrawPattern();
    CallNamed("screen_save", {Arg("../escape.png")});
    // This one starts inside the area: "a/.." cancels out and the second ".." leaves it, so
    // looking only at the start of the name would not catch it.
    CallNamed("screen_save", {Arg("a/../../escape.png")});
    EXPECT_FALSE(std::filesystem::exists(registry.Outside("escape.png"))) << "refused";
    std::vector<std::string> left;
    // Lists the parent folder as a whole, so a file left there under another name is noticed too.
    for (const auto& entry : std::filesystem::directory_iterator(registry.Outside("")))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"save"}, left);

    // The bytes never reach the file: the answer is false and the place is left as it was.
    const uint8_t pixels[4 * 4] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
    // A folder already holding the target's name makes the final write fail, whatever rights the
    // test runs with.
    std::filesystem::create_directories(registry.File("taken.png"));
    EXPECT_FALSE(SaveImagePNG("taken.png", pixels, 2, 2));
    EXPECT_TRUE(std::filesystem::is_directory(registry.File("taken.png")));
    EXPECT_FALSE(SaveImagePNG("../out.png", pixels, 2, 2));
    EXPECT_FALSE(SaveImagePNG("zero.png", pixels, 0, 2));
    EXPECT_FALSE(std::filesystem::exists(registry.File("zero.png")));
    // Shows that the same pixels do save under a good name, so the refusals above come from the
    // name or size. Their alpha is 255 already, so the bytes must come back unchanged.
    ASSERT_TRUE(SaveImagePNG("ok.png", pixels, 2, 2));
    const std::string back = ByImageMagick(registry.File("ok.png"));
    EXPECT_TRUE(back == std::string(reinterpret_cast<const char*>(pixels), sizeof pixels));
    // Runs after both the failed and the successful saves, so it covers the clean-up of each.
    for (const auto& entry : std::filesystem::directory_iterator(registry.File("")))
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".tmp")) << "a temporary left behind";
}

TEST_F(ScreenCapture, PixelReadsThroughAnOffsetAndScaledView)
{
    Registered registry;
    DrawPattern();
    // View 0 shows room (100, 50) to (180, 110) in the port at (40, 20) of 160 x 120: room (110, 60)
    // is window (60, 40), room (190, 110) window (220, 140).
    SetDevicePort(0, -1, -1, 40, 20, 160, 120, 100, 50, 80, 60, 0);
    // The pixel reads go from room to window through the current view's port. The scale is 160 /
    // 80 = 2, so room x 110 becomes 40 + (110 - 100) * 2 = 60. The second point lies outside the
    // view and its port but inside the window, so it can still be read.
    g_GameState.currentView = 0;
    // A 5 x 5 patch centred on (60, 40), covering 58 to 62 across and 38 to 42 down; the second is
    // centred on (220, 140) in the same way.
    Graphics_SetViewport(58, 38, 5, 5);
    ClearTo(0x7F3366CC);
    Graphics_SetViewport(218, 138, 5, 5);
    ClearTo(0xFF00AA11);
    Graphics_SetViewport(0, 0, kWindowW, kWindowH);
    Graphics_Flush();
    glFinish();
    // These take window coordinates, so they give a reference that does not pass through the view.
    const uint32_t first = ScreenPixel(60, 40), second = ScreenPixel(220, 140);
    EXPECT_EQ(0x3366CCu, first & 0xFFFFFFu);
    EXPECT_EQ(double(first & 0xFFFFFFu), CallNamed("draw_getpixel", {Arg(110), Arg(60)}).real);
    // The ext form keeps all 32 bits while the plain one keeps the low 24. It is compared with the
    // pixel read back and not with 0x7F3366CC, so the test does not rely on how much alpha the
    // window stores.
    EXPECT_EQ(double(first), CallNamed("draw_getpixel_ext", {Arg(110), Arg(60)}).real);
    EXPECT_EQ(double(second & 0xFFFFFFu), CallNamed("draw_getpixel", {Arg(190), Arg(110)}).real);
    EXPECT_EQ(double(second), CallNamed("draw_getpixel_ext", {Arg(190), Arg(110)}).real);
    // Room positions whose port pixel lies outside the window read nothing.
    EXPECT_EQ(0.0, CallNamed("draw_getpixel", {Arg(-1e9), Arg(60)}).real);
    // 1e30 fits no integer type, so the position has to be judged before it is converted. By
    // contrast -1e9 maps to about -2000000160, which still fits in 32 bits and is merely outside.
    EXPECT_EQ(0.0, CallNamed("draw_getpixel_ext", {Arg(110), Arg(1e30)}).real);
}

TEST_F(ScreenCapture, RefusedWindowSizesLeaveTheWindowAlone)
{
    Registered registry;
    const int w = CallNamed("window_get_width", {}).real, h = CallNamed("window_get_height", {}).real;
    EXPECT_EQ(kWindowW, w);
    EXPECT_EQ(kWindowH, h);
    // Each of these made the X server answer BadValue, and Xlib end the process.
    CallNamed("window_set_size", {Arg(0.0), Arg(100)});
    CallNamed("window_set_size", {Arg(100), Arg(70000)});
    CallNamed("window_set_rectangle", {Arg(5), Arg(5), Arg(-1), Arg(100)});
    // Xlib queues requests and reports errors later. XSync waits until the server has handled them
    // all, so a BadValue would surface here and not in some later test.
    XSync(g_XDisplay, False);
    XWindowAttributes attributes;
    // Asks the server for the real size instead of trusting the program's own record of it. A
    // result of 0 means the query failed.
    ASSERT_NE(0, XGetWindowAttributes(g_XDisplay, g_XWindow, &attributes));
    EXPECT_EQ(kWindowW, attributes.width);
    EXPECT_EQ(kWindowH, attributes.height);
    // Leaves no size pending for the tests that follow.
    g_NewWindowWidth = g_NewWindowHeight = -1;
}
} // namespace
