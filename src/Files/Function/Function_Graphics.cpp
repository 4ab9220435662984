/*
 * Turns script calls for colour, drawing, display, window and screen capture into calls on the
 * graphics, window and display layers. Handlers come in two forms: typed functions wrapped by
 * BoundAsRead, and BUILTIN functions that read their arguments by hand from the args array. Three
 * tables pair each script name with a handler and an argument count, and Graphics_RegisterBuiltins
 * feeds them to the registry among the built-ins of related units. Handlers that answer write into
 * result, the others leave it as they got it. A few option globals at the top keep what scripts
 * last set.
 */
#include "Files/Function/Function_Graphics.h"

#include <algorithm>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Binder.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Font.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Colour.h"
#include "Linux/LoomcraftM_Platform.h"
#include "Platform/MemoryManager.h"
#include "Files/Path/Path_Main.h"

// On until a script turns it off with draw_enable_drawevent, which stores the flag and does
// nothing more.
bool g_DrawEventEnabled = true;
bool g_CornerIdsEnabled = false;
bool g_VectorAntiAlias = false;
// Stays within 0 to 1 because F_DrawSetSwfAALevel limits the value before the handler ends. Other
// code that writes it directly must keep that range itself.
float g_VectorAntiAliasLevel = 1.0f;
// Holds 0 or 1. The setter drops other numbers, so the last accepted method stays.
int32_t g_TimingMethod = 1;
// This unit only reads the rate. Until other code stores one, display_get_frequency answers 60.
float g_DisplayFrequency = 60.0f;

namespace
{
using Args = RValue*;

// Writes the kind and the number straight into the slot and releases nothing, so it suits a result
// that owns no string or array. A handler that may find an owned value there has to free it first,
// as F_WindowGetVisibleRects does.
void Real(RValue& result, double value)
{
    result.kind = VALUE_REAL;
    result.val = value;
}

// Conversion and error reporting are left to ArgToInt32. Handlers with several integers read them
// into locals one after another, because C++ does not fix the order in which call arguments are
// evaluated, and the first bad argument should be the one reported.
int32_t I(Args a, int i)
{
    return ArgToInt32(a, i);
}

// Narrows a double to single precision, so whole numbers above 16777216 may round: 16777217
// arrives as 16777216.
float F(Args a, int i)
{
    return float(ArgToReal(a, i));
}

bool B(Args a, int i)
{
    return ArgToBool(a, i);
}

// Gives each hand-written handler the signature that the function field of Entry expects. A
// handler uses only the parameters it needs. The macro is undefined again after the last handler.
#define BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

// The colour and drawing built-ins as plain functions of their arguments, named as scripts call
// them and read in order by the binder (a call with too few gets the reader's error for the first
// one missing, as the undefined padding of a short call gives). Colours are read as integers and
// used as their bits, coordinates as reals drawn in single precision.
namespace script
{
// The cast keeps the bit pattern, so a script's -1 arrives as 0xFFFFFFFF and is not clipped to 0.
void draw_set_colour(int32_t colour) { SetDrawColour(uint32_t(colour)); }
void draw_set_alpha(double alpha) { SetDrawAlpha(alpha); }
// The mask drops the top byte, so a script gets a number from 0 to 16777215 whatever the stored
// word holds above the three colour bytes.
double draw_get_colour() { return double(GetDrawColour() & 0xFFFFFFu); }
double draw_get_alpha() { return GetDrawAlpha(); }
// Red is the lowest byte, then green, then blue: (255, 128, 0) gives 255 + 32768 = 33023. Parts
// are not limited to 255, so an excess carries into the next one: (256, 0, 0) equals (0, 1, 0).
// Adding in double keeps large parts from overflowing an integer.
double make_colour_rgb(int32_t red, int32_t green, int32_t blue)
{
    return double(red) + double(green) * 256.0 + double(blue) * 65536.0;
}
double make_colour_hsv(double hue, double saturation, double value)
{
    // The three parts sit in one array in the order hue, saturation, value, and go through
    // Colour_Clamp255 before the conversion reads them.
    float hsv[3] = {float(hue), float(saturation), float(value)};
    Colour_Clamp255(hsv);
    return double(Colour_HSVToRGB(hsv));
}
// Undoes make_colour_rgb for one byte: 33023 is 0x80FF, so red is 255, green 128 and blue 0. The
// cast to unsigned comes before the shifts of the other two, so a negative colour does not drag
// its sign bit down.
double colour_get_red(int32_t colour) { return double(uint32_t(colour) & 0xFF); }
double colour_get_green(int32_t colour) { return double((uint32_t(colour) >> 8) & 0xFF); }
double colour_get_blue(int32_t colour) { return double((uint32_t(colour) >> 16) & 0xFF); }
// Converts the whole colour and picks one of the three floats: 0 is hue, 1 saturation, 2 value.
// The index goes unchecked into the array, so callers must stay within 0 to 2.
double HSVPart(int32_t colour, int part)
{
    float hsv[3];
    Colour_SwapRB(uint32_t(colour), hsv);
    return double(hsv[part]);
}
double colour_get_hue(int32_t colour) { return HSVPart(colour, 0); }
double colour_get_saturation(int32_t colour) { return HSVPart(colour, 1); }
double colour_get_value(int32_t colour) { return HSVPart(colour, 2); }
double merge_colour(int32_t a, int32_t b, double amount) { return double(Colour_Merge(uint32_t(a), uint32_t(b), amount)); }
// Fills the top byte, so this clear is opaque whatever the script put there: 0x0000FF becomes
// 0xFF0000FF. draw_clear_alpha leaves the colour word alone and hands its alpha over separately.
void draw_clear(int32_t colour) { DrawClear(uint32_t(colour) | 0xFF000000u); }
void draw_clear_alpha(int32_t colour, double alpha) { DrawClearAlpha(uint32_t(colour), alpha); }
void draw_point(double x, double y) { DrawPoint(float(x), float(y)); }
// Scripts give the position first and the colour last, while the drawing call takes colours first.
// The same swap runs through the other coloured shapes, so the order needs care when one is
// changed.
void draw_point_colour(double x, double y, int32_t colour) { DrawPointColour(uint32_t(colour), float(x), float(y)); }
void draw_line(double x1, double y1, double x2, double y2) { DrawLine(float(x1), float(y1), float(x2), float(y2)); }
void draw_line_width(double x1, double y1, double x2, double y2, double width)
{
    DrawLineWidth(float(x1), float(y1), float(x2), float(y2), float(width));
}
void draw_line_colour(double x1, double y1, double x2, double y2, int32_t c1, int32_t c2)
{
    DrawLineColour(uint32_t(c1), uint32_t(c2), float(x1), float(y1), float(x2), float(y2));
}
void draw_line_width_colour(double x1, double y1, double x2, double y2, double width, int32_t c1, int32_t c2)
{
    DrawLineWidthColour(uint32_t(c1), uint32_t(c2), float(x1), float(y1), float(x2), float(y2), float(width));
}
void draw_rectangle(double x1, double y1, double x2, double y2, bool outline)
{
    DrawRectangleSimple(outline, float(x1), float(y1), float(x2), float(y2));
}
void draw_rectangle_colour(double x1, double y1, double x2, double y2, int32_t c1, int32_t c2, int32_t c3, int32_t c4,
                           bool outline)
{
    DrawRectangle(uint32_t(c1), uint32_t(c2), uint32_t(c3), uint32_t(c4), outline, float(x1), float(y1), float(x2),
                  float(y2));
}
// The plain form has no radius arguments and uses 10 for both axes, as draw_roundrect_colour does.
// The ext forms take both radii from the script.
void draw_roundrect(double x1, double y1, double x2, double y2, bool outline)
{
    DrawRoundRect(outline, float(x1), float(y1), float(x2), float(y2), 10.0f, 10.0f);
}
// The outline flag is a real here and compared with 0: 0.1 draws an outline, 0 and negative
// numbers fill. The forms with a bool parameter leave that decision to the argument reader.
void draw_roundrect_ext(double x1, double y1, double x2, double y2, double rx, double ry, double outline)
{
    DrawRoundRect(outline > 0.0, float(x1), float(y1), float(x2), float(y2), float(rx), float(ry));
}
void draw_roundrect_colour(double x1, double y1, double x2, double y2, int32_t c1, int32_t c2, bool outline)
{
    DrawRoundRectColour(uint32_t(c1), uint32_t(c2), outline, float(x1), float(y1), float(x2), float(y2), 10.0f, 10.0f);
}
void draw_roundrect_colour_ext(double x1, double y1, double x2, double y2, double rx, double ry, int32_t c1, int32_t c2,
                               bool outline)
{
    DrawRoundRectColour(uint32_t(c1), uint32_t(c2), outline, float(x1), float(y1), float(x2), float(y2), float(rx),
                        float(ry));
}
// Follows the same rule as draw_roundrect_ext, so a negative outline value fills.
// draw_triangle_colour takes a bool instead.
void draw_triangle(double x1, double y1, double x2, double y2, double x3, double y3, double outline)
{
    DrawTriangle(outline > 0.0, float(x1), float(y1), float(x2), float(y2), float(x3), float(y3));
}
void draw_triangle_colour(double x1, double y1, double x2, double y2, double x3, double y3, int32_t c1, int32_t c2,
                          int32_t c3, bool outline)
{
    DrawTriangleColour(uint32_t(c1), uint32_t(c2), uint32_t(c3), outline, float(x1), float(y1), float(x2), float(y2),
                       float(x3), float(y3));
}
void draw_circle(double x, double y, double r, bool outline) { DrawCircle(outline, float(x), float(y), float(r)); }
void draw_circle_colour(double x, double y, double r, int32_t c1, int32_t c2, bool outline)
{
    DrawCircleColour(uint32_t(c1), uint32_t(c2), outline, float(x), float(y), float(r));
}
void draw_ellipse(double x1, double y1, double x2, double y2, bool outline)
{
    DrawEllipse(outline, float(x1), float(y1), float(x2), float(y2));
}
void draw_ellipse_colour(double x1, double y1, double x2, double y2, int32_t c1, int32_t c2, bool outline)
{
    DrawEllipseColour(uint32_t(c1), uint32_t(c2), outline, float(x1), float(y1), float(x2), float(y2));
}
void draw_arrow(double x1, double y1, double x2, double y2, double size)
{
    DrawArrow(float(x1), float(y1), float(x2), float(y2), float(size));
}
void draw_button(double x1, double y1, double x2, double y2, bool up)
{
    DrawButton(up, float(x1), float(y1), float(x2), float(y2));
}
void draw_healthbar(double x1, double y1, double x2, double y2, double amount, int32_t back, int32_t minColour,
                    int32_t maxColour, int32_t direction, bool showBack, bool showBorder)
{
    // The script names only the colours for an empty and a full bar. The middle one is their even
    // blend, worked out on each call and passed between the two.
    const uint32_t low = uint32_t(minColour), high = uint32_t(maxColour);
    DrawHealthbar(uint32_t(back), low, Colour_Merge(low, high, 0.5), high, direction, showBack, float(x1), float(y1),
                  float(x2), float(y2), float(amount), showBorder);
}
void draw_set_circle_precision(int32_t precision) { SetCirclePrecision(precision); }
double draw_get_circle_precision() { return double(GetCirclePrecision()); }
// A primitive is built over several calls: begin, then the vertices, then end. The second argument
// is where draw_primitive_begin_texture passes its texture, and -1 here means there is none.
void draw_primitive_begin(int32_t kind) { Primitive_Begin(kind, -1); }
void draw_primitive_end() { Primitive_End(); }
void draw_vertex(double x, double y) { Primitive_Vertex(float(x), float(y)); }
void draw_vertex_colour(double x, double y, int32_t colour, double alpha)
{
    Primitive_VertexColour(float(x), float(y), uint32_t(colour), alpha);
}
void draw_vertex_texture(double x, double y, double u, double v)
{
    Primitive_VertexTexture(float(x), float(y), float(u), float(v));
}
void draw_vertex_texture_colour(double x, double y, double u, double v, int32_t colour, double alpha)
{
    Primitive_VertexTextureColour(float(x), float(y), float(u), float(v), uint32_t(colour), alpha);
}
} // namespace script
// The path is checked before the other arguments are read, so a missing path gives its own error
// and draws nothing. Scripts pass path, x, y and the flag, while Path_DrawIndex takes the flag
// ahead of the position.
BUILTIN(F_DrawPath)
{
    const int32_t path = I(args, 0);
    if (!Path_Exists(path))
    {
        ReportScriptError("Trying to drawn non-existing path.");
        return;
    }
    Path_DrawIndex(path, B(args, 3), F(args, 1), F(args, 2));
}
BUILTIN(F_DrawPrimitiveBeginTexture)
{
    // Held in a local so that the kind is read before the texture. The texture may be a pointer as
    // well as a number, hence its own reader.
    const int32_t kind = I(args, 0);
    Primitive_Begin(kind, ArgToPtrOrInt(args, 1));
}

// ---- Display ----

BUILTIN(F_DisplayGetWidth)
{
    Real(result, double(Graphics_GetScreenWidth()));
}
BUILTIN(F_DisplayGetHeight)
{
    Real(result, double(Graphics_GetScreenHeight()));
}
BUILTIN(F_DisplayGetFrequency)
{
    Real(result, double(g_DisplayFrequency));
}
BUILTIN(F_DisplayGetOrientation)
{
    Real(result, double(Display_GetOrientation()));
}
// Takes one or two arguments although its row registers two.
BUILTIN(F_DisplayReset)
{
    const int32_t level = I(args, 0);
    // Only the anti-alias level given: the vsync setting stays as it is.
    const bool vsync = argc >= 2 ? B(args, 1) : g_VSync;
    // The cast keeps only the low eight bits, so 256 would arrive as 0. Both settings are handed
    // on before the countdown starts, so whatever runs it down finds them in place.
    Graphics_SetAntiAlias(uint8_t(level));
    Graphics_SetVSync(vsync);
    g_DisplayResetCountdown = 2;
}
BUILTIN(F_DisplayMouseGetX)
{
    Real(result, double(Graphics_GetPointerX()));
}
BUILTIN(F_DisplayMouseGetY)
{
    Real(result, double(Graphics_GetPointerY()));
}
BUILTIN(F_DisplayMouseSet)
{
    const int32_t x = I(args, 0), y = I(args, 1);
    Graphics_WarpPointer(x, y);
}
// Shared by names that have no effect here but whose callers expect a number. The arguments are
// not even read, so wrong ones raise no error.
BUILTIN(F_NothingAnswersZero)
{
    Real(result, 0.0);
}
// Leaves result untouched, unlike F_NothingAnswersZero. It serves setters that have no effect
// here, so scripts that call them keep running.
BUILTIN(F_Nothing) {}
BUILTIN(F_DisplaySetTimingMethod)
{
    const int32_t method = I(args, 0);
    // An unknown method is ignored without an error and the former one stays.
    if (method == 0 || method == 1)
        g_TimingMethod = method;
}
BUILTIN(F_DisplayGetTimingMethod)
{
    Real(result, double(g_TimingMethod));
}
BUILTIN(F_DisplaySetSleepMargin)
{
    g_SleepMargin = I(args, 0);
}
BUILTIN(F_DisplayGetSleepMargin)
{
    Real(result, double(g_SleepMargin));
}

// ---- Drawing options ----

BUILTIN(F_DrawEnableDrawEvent)
{
    g_DrawEventEnabled = B(args, 0);
}
BUILTIN(F_DrawEnableSwfAA)
{
    // The switch and the level are independent: turning this off keeps the level for the next time
    // it is turned on.
    g_VectorAntiAlias = B(args, 0);
}
BUILTIN(F_DrawSetSwfAALevel)
{
    // Limits the level: 1.7 becomes 1 and -0.2 becomes 0. A NaN fails both comparisons inside
    // clamp and comes through unchanged, so the test below, true only for a value that differs
    // from itself, turns it into 0.
    g_VectorAntiAliasLevel = std::clamp(F(args, 0), 0.0f, 1.0f);
    if (g_VectorAntiAliasLevel != g_VectorAntiAliasLevel)
        g_VectorAntiAliasLevel = 0.0f; // NaN
}
BUILTIN(F_DrawGetSwfAALevel)
{
    Real(result, double(g_VectorAntiAliasLevel));
}
BUILTIN(F_ShaderEnableCornerId)
{
    g_CornerIdsEnabled = B(args, 0);
}

// ---- Window ----

BUILTIN(F_WindowGetVisible)
{
    Real(result, Window_GetVisible() ? 1.0 : 0.0);
}
BUILTIN(F_WindowSetFullscreen)
{
    Window_SetFullscreen(B(args, 0));
}
BUILTIN(F_WindowGetFullscreen)
{
    Real(result, Window_GetFullscreen() ? 1.0 : 0.0);
}
BUILTIN(F_WindowSetCaption)
{
    // A script asks for its caption explicitly: it is shown whatever the start mode.
    SetWindowCaption(ArgToString(args, 0), true);
}
BUILTIN(F_WindowGetCaption)
{
    SetStringValue(&result, GetWindowCaption());
}
BUILTIN(F_WindowSetMinWidth)
{
    SetWindowMinWidth(I(args, 0));
}
BUILTIN(F_WindowSetMaxWidth)
{
    SetWindowMaxWidth(I(args, 0));
}
BUILTIN(F_WindowSetMinHeight)
{
    SetWindowMinHeight(I(args, 0));
}
BUILTIN(F_WindowSetMaxHeight)
{
    SetWindowMaxHeight(I(args, 0));
}
BUILTIN(F_WindowSetCursor)
{
    Window_SetCursor(I(args, 0));
}
BUILTIN(F_WindowGetCursor)
{
    Real(result, double(Window_GetCursor()));
}
BUILTIN(F_WindowSetColour)
{
    SetWindowColour(I(args, 0));
}
BUILTIN(F_WindowGetColour)
{
    Real(result, double(GetWindowColour()));
}
BUILTIN(F_WindowSetPosition)
{
    const int32_t x = I(args, 0), y = I(args, 1);
    Window_SetPosition(x, y);
}
BUILTIN(F_WindowSetSize)
{
    const int32_t w = I(args, 0), h = I(args, 1);
    Window_SetSize(w, h);
}
BUILTIN(F_WindowSetRectangle)
{
    const int32_t x = I(args, 0), y = I(args, 1), w = I(args, 2), h = I(args, 3);
    SetWindowRect(x, y, w, h);
}
BUILTIN(F_WindowCenter)
{
    WindowCentre();
}
BUILTIN(F_WindowGetX)
{
    Real(result, double(Window_GetX()));
}
BUILTIN(F_WindowGetY)
{
    Real(result, double(Window_GetY()));
}
BUILTIN(F_WindowGetWidth)
{
    Real(result, double(Window_GetWidth()));
}
BUILTIN(F_WindowGetHeight)
{
    Real(result, double(Window_GetHeight()));
}
BUILTIN(F_WindowGetVisibleRects)
{
    // The values are thrown away. They are read so that a missing or unusable argument is still
    // reported.
    for (int i = 0; i < 4; ++i)
        I(args, i);
    // No platform reports covered parts of the window here: no rectangles.
    FreeValue(&result);
    // The old value is released first, then the slot is made undefined with clear flags, and only
    // then does it receive the empty array. Nothing of the former kind or flags carries over.
    SetUndefined(&result);
    result.flags = 0;
    SetNewArrayValue(&result);
}
BUILTIN(F_WindowMouseGetX)
{
    Real(result, double(GetWindowMouseX()));
}
BUILTIN(F_WindowMouseGetY)
{
    Real(result, double(GetWindowMouseY()));
}
BUILTIN(F_WindowMouseSet)
{
    const int32_t x = I(args, 0), y = I(args, 1);
    Window_WarpMouse(x, y);
}
BUILTIN(F_WindowViewMouseGetX)
{
    Real(result, double(GetViewMouseX(I(args, 0))));
}
BUILTIN(F_WindowViewMouseGetY)
{
    Real(result, double(GetViewMouseY(I(args, 0))));
}
BUILTIN(F_WindowViewsMouseGetX)
{
    Real(result, double(GetViewsMouseX(0)));
}
BUILTIN(F_WindowViewsMouseGetY)
{
    Real(result, double(GetViewsMouseY(0)));
}

// ---- Screen capture and pixel reads ----

// Reads the window rectangle, makes it opaque and saves it.
void SaveWindowRect(const char* name, int32_t x, int32_t y, int32_t w, int32_t h)
{
    // An empty or inverted rectangle saves nothing and raises no error. The test also keeps
    // negative sizes away from the unsigned arithmetic below, where they would turn into huge
    // counts.
    if (!g_GraphicsInitialised || w <= 0 || h <= 0)
        return;
    // The buffer belongs to this function from here on and is freed after the save. A null return
    // leaves nothing to free.
    uint8_t* pixels = Graphics_ReadScreenPixels(x, y, w, h);
    if (pixels == nullptr)
        return;
    // Widened before multiplying, since 50000 by 50000 pixels is 2.5 billion and does not fit 32
    // signed bits. Each pixel takes four bytes with alpha last, so pixel 2 has its alpha at index
    // 11.
    const size_t count = size_t(w) * size_t(h);
    for (size_t i = 0; i < count; ++i)
        pixels[i * 4 + 3] = 0xFF;
    // Has to follow the alpha loop, or the picture would keep whatever transparency drawing left
    // in the buffer.
    SaveImagePNG(name, pixels, w, h);
    MEM_FREE(pixels);
}

BUILTIN(F_ScreenSave)
{
    const char* name = ArgToString(args, 0);
    // In the surface case left and top stay 0, so the rectangle starts at the surface's corner: a
    // 640 by 360 surface gives edges 0, 0, 640, 360.
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    // While the room is drawn into the application surface, that surface is what will be shown.
    if (g_ApplicationSurface != kNoApplicationSurface && GetSurfaceTarget() == g_ApplicationSurface)
    {
        right = GetSurfaceWidth(g_ApplicationSurface);
        bottom = GetSurfaceHeight(g_ApplicationSurface);
    }
    else
        GetAppSurfaceDrawRect(&left, &top, &right, &bottom);
    // Turns edges into a size: left 100 and right 740 give a width of 640. If the edges coincide,
    // SaveWindowRect drops the request.
    SaveWindowRect(name, left, top, right - left, bottom - top);
}
BUILTIN(F_ScreenSavePart)
{
    const char* name = ArgToString(args, 0);
    // Held in 64 bits so that the clipping sums cannot overflow, even with an x and a width both
    // at the lowest 32-bit value.
    int64_t x = I(args, 1), y = I(args, 2), w = I(args, 3), h = I(args, 4);
    if (x < 0)
    {
        // Cuts off the part left of the window and keeps the right edge: x -20 with width 100
        // becomes x 0 with width 80. The order matters, as x must still be negative when it is
        // added. The same goes for y.
        w += x;
        x = 0;
    }
    if (y < 0)
    {
        h += y;
        y = 0;
    }
    // Cuts off what lies beyond the right and bottom edges: with a window 800 wide, x 750 and
    // width 100 leave 50. An x of 900 leaves -100, and then nothing is saved. A positive result is
    // at most the window's size, so the casts back to 32 bits lose nothing.
    w = std::min<int64_t>(w, int64_t(Window_GetWidth()) - x);
    h = std::min<int64_t>(h, int64_t(Window_GetHeight()) - y);
    if (w > 0 && h > 0)
        SaveWindowRect(name, int32_t(x), int32_t(y), int32_t(w), int32_t(h));
}

// The pixel word under a room position of the current view; 0 where no window pixel lies.
uint32_t PixelAtRoom(RValue* args)
{
    const float x = ArgToFloat(args, 0), y = ArgToFloat(args, 1);
    int32_t px = 0, py = 0;
    // Converts through the current view, so the same room position can name a different window
    // pixel when another view is active.
    RoomToDevicePort(g_GameState.currentView, x, y, &px, &py);
    // Valid pixels run from 0 up to, but not including, the window size: in a window 800 wide, 799
    // is read and 800 gives 0. Through draw_getpixel a script cannot tell that 0 from a black
    // pixel.
    if (!g_GraphicsInitialised || px < 0 || py < 0 || px >= g_WindowWidth || py >= g_WindowHeight)
        return 0;
    return GetScreenPixel(px, py);
}
BUILTIN(F_DrawGetPixel)
{
    // Drops the top byte, so the answer is the three colour bytes alone. draw_getpixel_ext returns
    // the full word, which a double holds exactly.
    Real(result, double(PixelAtRoom(args) & 0xFFFFFFu));
}
BUILTIN(F_DrawGetPixelExt)
{
    Real(result, double(PixelAtRoom(args)));
}

#undef BUILTIN

// One registry row. The name points at a string literal, so it stays valid for the whole run.
struct Entry
{
    const char* name;
    TRoutine function;
    // For a bound function this should equal its number of parameters, as with draw_healthbar and
    // its 11.
    int32_t argCount;
};

// Names with "colour" also appear with "color", and both rows share one handler. A new colour
// built-in needs both rows to match its neighbours. Two rows use hand-written handlers: draw_path
// checks that its path exists, and the textured begin accepts a pointer.
const Entry kBuiltins[] = {
    {"draw_set_colour", BoundAsRead<script::draw_set_colour>, 1},
    {"draw_set_color", BoundAsRead<script::draw_set_colour>, 1},
    {"draw_set_alpha", BoundAsRead<script::draw_set_alpha>, 1},
    {"draw_get_colour", BoundAsRead<script::draw_get_colour>, 0},
    {"draw_get_color", BoundAsRead<script::draw_get_colour>, 0},
    {"draw_get_alpha", BoundAsRead<script::draw_get_alpha>, 0},
    {"make_colour_rgb", BoundAsRead<script::make_colour_rgb>, 3},
    {"make_color_rgb", BoundAsRead<script::make_colour_rgb>, 3},
    {"make_colour_hsv", BoundAsRead<script::make_colour_hsv>, 3},
    {"make_color_hsv", BoundAsRead<script::make_colour_hsv>, 3},
    {"colour_get_red", BoundAsRead<script::colour_get_red>, 1},
    {"color_get_red", BoundAsRead<script::colour_get_red>, 1},
    {"colour_get_green", BoundAsRead<script::colour_get_green>, 1},
    {"color_get_green", BoundAsRead<script::colour_get_green>, 1},
    {"colour_get_blue", BoundAsRead<script::colour_get_blue>, 1},
    {"color_get_blue", BoundAsRead<script::colour_get_blue>, 1},
    {"colour_get_hue", BoundAsRead<script::colour_get_hue>, 1},
    {"color_get_hue", BoundAsRead<script::colour_get_hue>, 1},
    {"colour_get_saturation", BoundAsRead<script::colour_get_saturation>, 1},
    {"color_get_saturation", BoundAsRead<script::colour_get_saturation>, 1},
    {"colour_get_value", BoundAsRead<script::colour_get_value>, 1},
    {"color_get_value", BoundAsRead<script::colour_get_value>, 1},
    {"merge_colour", BoundAsRead<script::merge_colour>, 3},
    {"merge_color", BoundAsRead<script::merge_colour>, 3},
    {"draw_clear", BoundAsRead<script::draw_clear>, 1},
    {"draw_clear_alpha", BoundAsRead<script::draw_clear_alpha>, 2},
    {"draw_point", BoundAsRead<script::draw_point>, 2},
    {"draw_point_colour", BoundAsRead<script::draw_point_colour>, 3},
    {"draw_point_color", BoundAsRead<script::draw_point_colour>, 3},
    {"draw_line", BoundAsRead<script::draw_line>, 4},
    {"draw_line_width", BoundAsRead<script::draw_line_width>, 5},
    {"draw_line_colour", BoundAsRead<script::draw_line_colour>, 6},
    {"draw_line_color", BoundAsRead<script::draw_line_colour>, 6},
    {"draw_line_width_colour", BoundAsRead<script::draw_line_width_colour>, 7},
    {"draw_line_width_color", BoundAsRead<script::draw_line_width_colour>, 7},
    {"draw_rectangle", BoundAsRead<script::draw_rectangle>, 5},
    {"draw_rectangle_colour", BoundAsRead<script::draw_rectangle_colour>, 9},
    {"draw_rectangle_color", BoundAsRead<script::draw_rectangle_colour>, 9},
    {"draw_roundrect", BoundAsRead<script::draw_roundrect>, 5},
    {"draw_roundrect_ext", BoundAsRead<script::draw_roundrect_ext>, 7},
    {"draw_roundrect_colour", BoundAsRead<script::draw_roundrect_colour>, 7},
    {"draw_roundrect_color", BoundAsRead<script::draw_roundrect_colour>, 7},
    {"draw_roundrect_colour_ext", BoundAsRead<script::draw_roundrect_colour_ext>, 9},
    {"draw_roundrect_color_ext", BoundAsRead<script::draw_roundrect_colour_ext>, 9},
    {"draw_triangle", BoundAsRead<script::draw_triangle>, 7},
    {"draw_triangle_colour", BoundAsRead<script::draw_triangle_colour>, 10},
    {"draw_triangle_color", BoundAsRead<script::draw_triangle_colour>, 10},
    {"draw_circle", BoundAsRead<script::draw_circle>, 4},
    {"draw_circle_colour", BoundAsRead<script::draw_circle_colour>, 6},
    {"draw_circle_color", BoundAsRead<script::draw_circle_colour>, 6},
    {"draw_ellipse", BoundAsRead<script::draw_ellipse>, 5},
    {"draw_ellipse_colour", BoundAsRead<script::draw_ellipse_colour>, 7},
    {"draw_ellipse_color", BoundAsRead<script::draw_ellipse_colour>, 7},
    {"draw_arrow", BoundAsRead<script::draw_arrow>, 5},
    {"draw_button", BoundAsRead<script::draw_button>, 5},
    {"draw_healthbar", BoundAsRead<script::draw_healthbar>, 11},
    {"draw_path", F_DrawPath, 4},
    {"draw_set_circle_precision", BoundAsRead<script::draw_set_circle_precision>, 1},
    {"draw_get_circle_precision", BoundAsRead<script::draw_get_circle_precision>, 0},
    {"draw_primitive_begin", BoundAsRead<script::draw_primitive_begin>, 1},
    {"draw_primitive_begin_texture", F_DrawPrimitiveBeginTexture, 2},
    {"draw_primitive_end", BoundAsRead<script::draw_primitive_end>, 0},
    {"draw_vertex", BoundAsRead<script::draw_vertex>, 2},
    {"draw_vertex_colour", BoundAsRead<script::draw_vertex_colour>, 4},
    {"draw_vertex_color", BoundAsRead<script::draw_vertex_colour>, 4},
    {"draw_vertex_texture", BoundAsRead<script::draw_vertex_texture>, 4},
    {"draw_vertex_texture_colour", BoundAsRead<script::draw_vertex_texture_colour>, 6},
    {"draw_vertex_texture_color", BoundAsRead<script::draw_vertex_texture_colour>, 6},
};
// Many window rows lead to F_Nothing or F_NothingAnswersZero, so a setter and its getter need not
// be linked: window_set_visible does nothing, while window_get_visible asks the window.
const Entry kDisplayBuiltins[] = {
    {"display_get_width", F_DisplayGetWidth, 0},
    {"display_get_height", F_DisplayGetHeight, 0},
    {"display_get_frequency", F_DisplayGetFrequency, 0},
    {"display_get_orientation", F_DisplayGetOrientation, 0},
    {"display_reset", F_DisplayReset, 2},
    {"display_mouse_get_x", F_DisplayMouseGetX, 0},
    {"display_mouse_get_y", F_DisplayMouseGetY, 0},
    {"display_mouse_set", F_DisplayMouseSet, 2},
    {"display_set_ui_visibility", F_NothingAnswersZero, 1},
    {"display_set_windows_alternate_sync", F_NothingAnswersZero, 1},
    {"display_set_timing_method", F_DisplaySetTimingMethod, 1},
    {"display_get_timing_method", F_DisplayGetTimingMethod, 0},
    {"display_set_sleep_margin", F_DisplaySetSleepMargin, 1},
    {"display_get_sleep_margin", F_DisplayGetSleepMargin, 0},
    {"draw_enable_drawevent", F_DrawEnableDrawEvent, 1},
    {"draw_enable_swf_aa", F_DrawEnableSwfAA, 1},
    {"draw_set_swf_aa_level", F_DrawSetSwfAALevel, 1},
    {"draw_get_swf_aa_level", F_DrawGetSwfAALevel, 0},
    {"shader_enable_corner_id", F_ShaderEnableCornerId, 1},
    {"window_set_visible", F_Nothing, 1},
    {"window_get_visible", F_WindowGetVisible, 0},
    {"window_set_fullscreen", F_WindowSetFullscreen, 1},
    {"window_get_fullscreen", F_WindowGetFullscreen, 0},
    {"window_set_showborder", F_Nothing, 1},
    {"window_set_showicons", F_Nothing, 1},
    {"window_set_stayontop", F_Nothing, 1},
    {"window_set_sizeable", F_Nothing, 1},
    {"window_get_showborder", F_NothingAnswersZero, 0},
    {"window_get_showicons", F_NothingAnswersZero, 0},
    {"window_get_stayontop", F_NothingAnswersZero, 0},
    {"window_get_sizeable", F_NothingAnswersZero, 0},
    {"window_set_caption", F_WindowSetCaption, 1},
    {"window_get_caption", F_WindowGetCaption, 0},
    {"window_set_min_width", F_WindowSetMinWidth, 1},
    {"window_set_max_width", F_WindowSetMaxWidth, 1},
    {"window_set_min_height", F_WindowSetMinHeight, 1},
    {"window_set_max_height", F_WindowSetMaxHeight, 1},
    {"window_set_cursor", F_WindowSetCursor, 1},
    {"window_get_cursor", F_WindowGetCursor, 0},
    {"window_set_colour", F_WindowSetColour, 1},
    {"window_set_color", F_WindowSetColour, 1},
    {"window_get_colour", F_WindowGetColour, 0},
    {"window_get_color", F_WindowGetColour, 0},
    {"window_set_position", F_WindowSetPosition, 2},
    {"window_set_size", F_WindowSetSize, 2},
    {"window_set_rectangle", F_WindowSetRectangle, 4},
    {"window_center", F_WindowCenter, 0},
    {"window_default", F_Nothing, 0},
    {"window_get_x", F_WindowGetX, 0},
    {"window_get_y", F_WindowGetY, 0},
    {"window_get_width", F_WindowGetWidth, 0},
    {"window_get_height", F_WindowGetHeight, 0},
    {"window_get_visible_rects", F_WindowGetVisibleRects, 4},
    {"window_mouse_get_x", F_WindowMouseGetX, 0},
    {"window_mouse_get_y", F_WindowMouseGetY, 0},
    {"window_mouse_set", F_WindowMouseSet, 2},
    {"window_view_mouse_get_x", F_WindowViewMouseGetX, 1},
    {"window_view_mouse_get_y", F_WindowViewMouseGetY, 1},
    {"window_view_mouse_set", F_Nothing, 3},
    {"window_views_mouse_get_x", F_WindowViewsMouseGetX, 0},
    {"window_views_mouse_get_y", F_WindowViewsMouseGetY, 0},
    {"window_views_mouse_set", F_Nothing, 2},
};

const Entry kScreenBuiltins[] = {
    {"screen_save", F_ScreenSave, 1},
    {"screen_save_part", F_ScreenSavePart, 5},
    {"draw_getpixel", F_DrawGetPixel, 2},
    {"draw_getpixel_ext", F_DrawGetPixelExt, 2},
};
} // namespace

void Skeleton_RegisterBuiltins(); // Function_Skeleton.cpp

void Graphics_RegisterBuiltins()
{
    // A new built-in of this unit needs only a table row. A handler without one compiles but
    // cannot be called by scripts.
    for (const Entry& e : kBuiltins)
        BuiltinRegistry_Add(e.name, e.function, e.argCount, 0);
    Surface_RegisterBuiltins();
    for (const Entry& e : kDisplayBuiltins)
        BuiltinRegistry_Add(e.name, e.function, e.argCount, 0);
    for (const Entry& e : kScreenBuiltins)
        BuiltinRegistry_Add(e.name, e.function, e.argCount, 0);
    Sprite_RegisterDrawBuiltins();
    Text_RegisterBuiltins();
    Font_RegisterGraphicsBuiltins();
    Skeleton_RegisterBuiltins();
    Sprite_RegisterQueryBuiltins();
}
