#include "Files/Function/Function_Graphics.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Support/Support_Colour.h"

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
} // namespace

void Graphics_RegisterBuiltins()
{
    for (const Entry& e : kBuiltins)
        BuiltinRegistry_Add(e.name, e.function, e.argCount, 0);
    Surface_RegisterBuiltins();
}
