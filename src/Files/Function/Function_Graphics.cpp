#include "Files/Function/Function_Graphics.h"

#include <algorithm>

#include "Files/Code/Code_Array.h"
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

bool g_DrawEventEnabled = true;
bool g_CornerIdsEnabled = false;
bool g_VectorAntiAlias = false;
float g_VectorAntiAliasLevel = 1.0f;
int32_t g_TimingMethod = 1;
float g_DisplayFrequency = 60.0f;

namespace
{
using Args = RValue*;

void Real(RValue& result, double value)
{
    result.kind = VALUE_REAL;
    result.val = value;
}

int32_t I(Args a, int i)
{
    return ArgToInt32(a, i);
}

uint32_t C(Args a, int i)
{
    return uint32_t(ArgToInt32(a, i));
}

float F(Args a, int i)
{
    return float(ArgToReal(a, i));
}

bool B(Args a, int i)
{
    return ArgToBool(a, i);
}

#define BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

BUILTIN(F_DrawSetColour)
{
    SetDrawColour(C(args, 0));
}
BUILTIN(F_DrawSetAlpha)
{
    SetDrawAlpha(ArgToReal(args, 0));
}
BUILTIN(F_DrawGetColour)
{
    Real(result, double(GetDrawColour() & 0xFFFFFFu));
}
BUILTIN(F_DrawGetAlpha)
{
    Real(result, GetDrawAlpha());
}
BUILTIN(F_MakeColourRGB)
{
    Real(result, double(I(args, 0)) + double(I(args, 1)) * 256.0 + double(I(args, 2)) * 65536.0);
}
BUILTIN(F_MakeColourHSV)
{
    float hsv[3] = {F(args, 0), F(args, 1), F(args, 2)};
    Colour_Clamp255(hsv);
    Real(result, double(Colour_HSVToRGB(hsv)));
}
BUILTIN(F_ColourGetRed)
{
    Real(result, double(C(args, 0) & 0xFF));
}
BUILTIN(F_ColourGetGreen)
{
    Real(result, double((C(args, 0) >> 8) & 0xFF));
}
BUILTIN(F_ColourGetBlue)
{
    Real(result, double((C(args, 0) >> 16) & 0xFF));
}
double HSVPart(Args args, int part)
{
    float hsv[3];
    Colour_SwapRB(C(args, 0), hsv);
    return double(hsv[part]);
}
BUILTIN(F_ColourGetHue)
{
    Real(result, HSVPart(args, 0));
}
BUILTIN(F_ColourGetSaturation)
{
    Real(result, HSVPart(args, 1));
}
BUILTIN(F_ColourGetValue)
{
    Real(result, HSVPart(args, 2));
}
BUILTIN(F_MergeColour)
{
    const uint32_t a = C(args, 0), b = C(args, 1);
    Real(result, double(Colour_Merge(a, b, ArgToReal(args, 2))));
}
BUILTIN(F_DrawClear)
{
    DrawClear(C(args, 0) | 0xFF000000u);
}
BUILTIN(F_DrawClearAlpha)
{
    const uint32_t colour = C(args, 0);
    DrawClearAlpha(colour, ArgToReal(args, 1));
}
BUILTIN(F_DrawPoint)
{
    DrawPoint(F(args, 0), F(args, 1));
}
BUILTIN(F_DrawPointColour)
{
    DrawPointColour(C(args, 2), F(args, 0), F(args, 1));
}
BUILTIN(F_DrawLine)
{
    DrawLine(F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
BUILTIN(F_DrawLineWidth)
{
    DrawLineWidth(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}
BUILTIN(F_DrawLineColour)
{
    DrawLineColour(C(args, 4), C(args, 5), F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
BUILTIN(F_DrawLineWidthColour)
{
    DrawLineWidthColour(C(args, 5), C(args, 6), F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}
BUILTIN(F_DrawRectangle)
{
    DrawRectangleSimple(B(args, 4), F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
BUILTIN(F_DrawRectangleColour)
{
    DrawRectangle(C(args, 4), C(args, 5), C(args, 6), C(args, 7), B(args, 8), F(args, 0), F(args, 1), F(args, 2),
                  F(args, 3));
}
BUILTIN(F_DrawRoundRect)
{
    DrawRoundRect(B(args, 4), F(args, 0), F(args, 1), F(args, 2), F(args, 3), 10.0f, 10.0f);
}
BUILTIN(F_DrawRoundRectExt)
{
    DrawRoundRect(ArgToReal(args, 6) > 0.0, F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5));
}
BUILTIN(F_DrawRoundRectColour)
{
    DrawRoundRectColour(C(args, 4), C(args, 5), B(args, 6), F(args, 0), F(args, 1), F(args, 2), F(args, 3), 10.0f,
                        10.0f);
}
BUILTIN(F_DrawRoundRectColourExt)
{
    DrawRoundRectColour(C(args, 6), C(args, 7), B(args, 8), F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4),
                        F(args, 5));
}
BUILTIN(F_DrawTriangle)
{
    DrawTriangle(ArgToReal(args, 6) > 0.0, F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5));
}
BUILTIN(F_DrawTriangleColour)
{
    DrawTriangleColour(C(args, 6), C(args, 7), C(args, 8), B(args, 9), F(args, 0), F(args, 1), F(args, 2), F(args, 3),
                       F(args, 4), F(args, 5));
}
BUILTIN(F_DrawCircle)
{
    DrawCircle(B(args, 3), F(args, 0), F(args, 1), F(args, 2));
}
BUILTIN(F_DrawCircleColour)
{
    DrawCircleColour(C(args, 3), C(args, 4), B(args, 5), F(args, 0), F(args, 1), F(args, 2));
}
BUILTIN(F_DrawEllipse)
{
    DrawEllipse(B(args, 4), F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
BUILTIN(F_DrawEllipseColour)
{
    DrawEllipseColour(C(args, 4), C(args, 5), B(args, 6), F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
BUILTIN(F_DrawArrow)
{
    DrawArrow(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}
BUILTIN(F_DrawButton)
{
    DrawButton(B(args, 4), F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
BUILTIN(F_DrawHealthbar)
{
    const uint32_t minColour = C(args, 6), maxColour = C(args, 7);
    DrawHealthbar(C(args, 5), minColour, Colour_Merge(minColour, maxColour, 0.5), maxColour, I(args, 8), B(args, 9),
                  F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), B(args, 10));
}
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
BUILTIN(F_DrawSetCirclePrecision)
{
    SetCirclePrecision(I(args, 0));
}
BUILTIN(F_DrawGetCirclePrecision)
{
    Real(result, double(GetCirclePrecision()));
}
BUILTIN(F_DrawPrimitiveBegin)
{
    Primitive_Begin(I(args, 0), -1);
}
BUILTIN(F_DrawPrimitiveBeginTexture)
{
    const int32_t kind = I(args, 0);
    Primitive_Begin(kind, ArgToPtrOrInt(args, 1));
}
BUILTIN(F_DrawPrimitiveEnd)
{
    Primitive_End();
}
BUILTIN(F_DrawVertex)
{
    Primitive_Vertex(F(args, 0), F(args, 1));
}
BUILTIN(F_DrawVertexColour)
{
    Primitive_VertexColour(F(args, 0), F(args, 1), C(args, 2), ArgToReal(args, 3));
}
BUILTIN(F_DrawVertexTexture)
{
    Primitive_VertexTexture(F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
BUILTIN(F_DrawVertexTextureColour)
{
    Primitive_VertexTextureColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), ArgToReal(args, 5));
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
BUILTIN(F_DisplayReset)
{
    const int32_t level = I(args, 0);
    // Only the anti-alias level given: the vsync setting stays as it is.
    const bool vsync = argc >= 2 ? B(args, 1) : g_VSync;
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
BUILTIN(F_NothingAnswersZero)
{
    Real(result, 0.0);
}
BUILTIN(F_Nothing) {}
BUILTIN(F_DisplaySetTimingMethod)
{
    const int32_t method = I(args, 0);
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
    g_VectorAntiAlias = B(args, 0);
}
BUILTIN(F_DrawSetSwfAALevel)
{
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
    for (int i = 0; i < 4; ++i)
        I(args, i);
    // No platform reports covered parts of the window here: no rectangles.
    FreeValue(&result);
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
    if (!g_GraphicsInitialised || w <= 0 || h <= 0)
        return;
    uint8_t* pixels = Graphics_ReadScreenPixels(x, y, w, h);
    if (pixels == nullptr)
        return;
    const size_t count = size_t(w) * size_t(h);
    for (size_t i = 0; i < count; ++i)
        pixels[i * 4 + 3] = 0xFF;
    SaveImagePNG(name, pixels, w, h);
    MEM_FREE(pixels);
}

BUILTIN(F_ScreenSave)
{
    const char* name = ArgToString(args, 0);
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    // While the room is drawn into the application surface, that surface is what will be shown.
    if (g_ApplicationSurface != kNoApplicationSurface && GetSurfaceTarget() == g_ApplicationSurface)
    {
        right = GetSurfaceWidth(g_ApplicationSurface);
        bottom = GetSurfaceHeight(g_ApplicationSurface);
    }
    else
        GetAppSurfaceDrawRect(&left, &top, &right, &bottom);
    SaveWindowRect(name, left, top, right - left, bottom - top);
}
BUILTIN(F_ScreenSavePart)
{
    const char* name = ArgToString(args, 0);
    int64_t x = I(args, 1), y = I(args, 2), w = I(args, 3), h = I(args, 4);
    if (x < 0)
    {
        w += x;
        x = 0;
    }
    if (y < 0)
    {
        h += y;
        y = 0;
    }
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
    RoomToDevicePort(g_GameState.currentView, x, y, &px, &py);
    if (!g_GraphicsInitialised || px < 0 || py < 0 || px >= g_WindowWidth || py >= g_WindowHeight)
        return 0;
    return GetScreenPixel(px, py);
}
BUILTIN(F_DrawGetPixel)
{
    Real(result, double(PixelAtRoom(args) & 0xFFFFFFu));
}
BUILTIN(F_DrawGetPixelExt)
{
    Real(result, double(PixelAtRoom(args)));
}

#undef BUILTIN

struct Entry
{
    const char* name;
    TRoutine function;
    int32_t argCount;
};

const Entry kBuiltins[] = {
    {"draw_set_colour", F_DrawSetColour, 1},
    {"draw_set_color", F_DrawSetColour, 1},
    {"draw_set_alpha", F_DrawSetAlpha, 1},
    {"draw_get_colour", F_DrawGetColour, 0},
    {"draw_get_color", F_DrawGetColour, 0},
    {"draw_get_alpha", F_DrawGetAlpha, 0},
    {"make_colour_rgb", F_MakeColourRGB, 3},
    {"make_color_rgb", F_MakeColourRGB, 3},
    {"make_colour_hsv", F_MakeColourHSV, 3},
    {"make_color_hsv", F_MakeColourHSV, 3},
    {"colour_get_red", F_ColourGetRed, 1},
    {"color_get_red", F_ColourGetRed, 1},
    {"colour_get_green", F_ColourGetGreen, 1},
    {"color_get_green", F_ColourGetGreen, 1},
    {"colour_get_blue", F_ColourGetBlue, 1},
    {"color_get_blue", F_ColourGetBlue, 1},
    {"colour_get_hue", F_ColourGetHue, 1},
    {"color_get_hue", F_ColourGetHue, 1},
    {"colour_get_saturation", F_ColourGetSaturation, 1},
    {"color_get_saturation", F_ColourGetSaturation, 1},
    {"colour_get_value", F_ColourGetValue, 1},
    {"color_get_value", F_ColourGetValue, 1},
    {"merge_colour", F_MergeColour, 3},
    {"merge_color", F_MergeColour, 3},
    {"draw_clear", F_DrawClear, 1},
    {"draw_clear_alpha", F_DrawClearAlpha, 2},
    {"draw_point", F_DrawPoint, 2},
    {"draw_point_colour", F_DrawPointColour, 3},
    {"draw_point_color", F_DrawPointColour, 3},
    {"draw_line", F_DrawLine, 4},
    {"draw_line_width", F_DrawLineWidth, 5},
    {"draw_line_colour", F_DrawLineColour, 6},
    {"draw_line_color", F_DrawLineColour, 6},
    {"draw_line_width_colour", F_DrawLineWidthColour, 7},
    {"draw_line_width_color", F_DrawLineWidthColour, 7},
    {"draw_rectangle", F_DrawRectangle, 5},
    {"draw_rectangle_colour", F_DrawRectangleColour, 9},
    {"draw_rectangle_color", F_DrawRectangleColour, 9},
    {"draw_roundrect", F_DrawRoundRect, 5},
    {"draw_roundrect_ext", F_DrawRoundRectExt, 7},
    {"draw_roundrect_colour", F_DrawRoundRectColour, 7},
    {"draw_roundrect_color", F_DrawRoundRectColour, 7},
    {"draw_roundrect_colour_ext", F_DrawRoundRectColourExt, 9},
    {"draw_roundrect_color_ext", F_DrawRoundRectColourExt, 9},
    {"draw_triangle", F_DrawTriangle, 7},
    {"draw_triangle_colour", F_DrawTriangleColour, 10},
    {"draw_triangle_color", F_DrawTriangleColour, 10},
    {"draw_circle", F_DrawCircle, 4},
    {"draw_circle_colour", F_DrawCircleColour, 6},
    {"draw_circle_color", F_DrawCircleColour, 6},
    {"draw_ellipse", F_DrawEllipse, 5},
    {"draw_ellipse_colour", F_DrawEllipseColour, 7},
    {"draw_ellipse_color", F_DrawEllipseColour, 7},
    {"draw_arrow", F_DrawArrow, 5},
    {"draw_button", F_DrawButton, 5},
    {"draw_healthbar", F_DrawHealthbar, 11},
    {"draw_path", F_DrawPath, 4},
    {"draw_set_circle_precision", F_DrawSetCirclePrecision, 1},
    {"draw_get_circle_precision", F_DrawGetCirclePrecision, 0},
    {"draw_primitive_begin", F_DrawPrimitiveBegin, 1},
    {"draw_primitive_begin_texture", F_DrawPrimitiveBeginTexture, 2},
    {"draw_primitive_end", F_DrawPrimitiveEnd, 0},
    {"draw_vertex", F_DrawVertex, 2},
    {"draw_vertex_colour", F_DrawVertexColour, 4},
    {"draw_vertex_color", F_DrawVertexColour, 4},
    {"draw_vertex_texture", F_DrawVertexTexture, 4},
    {"draw_vertex_texture_colour", F_DrawVertexTextureColour, 6},
    {"draw_vertex_texture_color", F_DrawVertexTextureColour, 6},
};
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
