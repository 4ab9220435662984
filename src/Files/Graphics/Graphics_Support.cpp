/*
 * Keeps the renderer's global state for the screen, view and draw colour, and turns shape requests
 * into vertices for the graphics back end. The draw functions compute corners and colours, reserve
 * space with Graphics_AllocVertices and fill it in place; a null reservation means the shape is
 * skipped. Free-form primitives are collected in a static array first and copied to the batch by
 * Primitive_End. InitGraphicsDevice must run before untextured drawing, since it creates the white
 * texture, and the circle table must be built before anything round is drawn. The last part
 * encodes RGBA pixels as PNG in memory and then writes them out.
 */
#include "Files/Graphics/Graphics_Support.h"

#include <csetjmp>
#include <cmath>
#include <cstring>

#include <png.h>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/VM_Error.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_StandIns.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Support/Support_Colour.h"
#include "Files/Support/Support_Numbers.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

// ---- Frame and view ----

int32_t g_ScreenWidth = 640, g_ScreenHeight = 480;
// DrawClear compares these values with the surface size and restores from them, so a temporary
// viewport set directly through Graphics_SetViewport must not be stored here.
int32_t g_RendererViewport[4] = {-1, -1, -1, -1};
float g_ViewArea[5] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
float g_ViewRect[4] = {};
float g_VisibleRoomRect[4] = {};
bool g_VisibleRectDirty = true;
int32_t g_WhiteTextureId = -1;
GLTexture* g_WhiteTextureGL = nullptr;
int64_t g_PresentTime = 0;

static constexpr float kDegToRad = 0.017453292f;

// A size clamped to the display; an unknown display size (0) clamps nothing.
static void ClampToDisplay(int* width, int* height)
{
    if (g_DisplayWidth > 0 && *width > g_DisplayWidth)
        *width = g_DisplayWidth;
    if (g_DisplayHeight > 0 && *height > g_DisplayHeight)
        *height = g_DisplayHeight;
}

// Returns the result of Graphics_InitDevice, but the steps after it run either way. The requested
// size is clamped before it is stored, so g_ScreenWidth and g_ScreenHeight hold the size the
// device was asked for. The view area, by contrast, is taken from the client size.
bool InitGraphicsDevice(int width, int height, uint32_t flags)
{
    ClampToDisplay(&width, &height);
    g_ScreenWidth = width;
    g_ScreenHeight = height;
    const bool ok = Graphics_InitDevice(g_ScreenWidth, g_ScreenHeight, flags);
    // Bit 4 of flags carries the keep-aspect-ratio choice.
    g_KeepAspectRatio = (flags & 0x10) != 0;
    float identity[16];
    Matrix_Identity(identity);
    Graphics_SetMatrix(MATRIX_WORLD, identity);
    ResetTextureTable();
    InitRenderState();
    RestoreDeviceState();
    Graphics_Clear(0, 0, 7, 1.0f);
    if (g_GraphicsInitialised)
    {
        Graphics_Flush();
        SetViewport(0, 0, g_ClientWidth, g_ClientHeight);
    }
    SetViewArea(0.0f, 0.0f, float(g_ClientWidth), float(g_ClientHeight), 0.0f);
    Graphics_InitOverlay();
    // Made once: a repeated call keeps the existing texture, and ShutdownGraphics puts the id back
    // to -1 so that the next start creates it again.
    if (g_WhiteTextureId < 0)
    {
        const uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        g_WhiteTextureId = CreateTextureFromPixels(1, 1, white, 4);
        g_WhiteTextureGL = TextureExists(g_WhiteTextureId) ? GetBackendTexture(g_WhiteTextureId) : nullptr;
    }
    return ok;
}

// The flush comes first so that vertices already queued are drawn with the viewport they were
// meant for. Before the device is initialised the call is dropped and nothing is recorded.
void SetViewport(int x, int y, int width, int height)
{
    if (!g_GraphicsInitialised)
        return;
    Graphics_Flush();
    g_RendererViewport[0] = x;
    g_RendererViewport[1] = y;
    g_RendererViewport[2] = width;
    g_RendererViewport[3] = height;
    Graphics_SetViewport(x, y, width, height);
}

// Stores the axis-aligned box that encloses the view. A rotated view is enclosed around its own
// centre: 640 x 480 at 0, 0 turned by 90 degrees gives W = 480 and H = 640, hence left 80, top
// -80, right 560, bottom 560.
void SetViewBounds(float x, float y, float w, float h, float angle)
{
    // A practically unrotated view takes this path and is grown by just under one pixel on each
    // side; the rotated path adds no such margin.
    if (std::fabs(angle) < 0.001f)
    {
        g_ViewRect[0] = x - 0.999f;
        g_ViewRect[1] = y - 0.999f;
        g_ViewRect[2] = x + w + 0.999f;
        g_ViewRect[3] = y + h + 0.999f;
        return;
    }
    // The absolute values make the box the same for all four quadrants of the angle.
    const float s = std::fabs(std::sin(angle * kDegToRad)), c = std::fabs(std::cos(angle * kDegToRad));
    const float W = s * h + c * w, H = c * h + s * w;
    g_ViewRect[0] = x + (w - W) / 2.0f;
    g_ViewRect[2] = x + (w + W) / 2.0f;
    g_ViewRect[1] = y + (h - H) / 2.0f;
    g_ViewRect[3] = y + (h + H) / 2.0f;
}

// Records the area, then derives the bounds and the camera from the same five values, so the three
// stay in step. Calling SetViewBounds alone changes neither g_ViewArea nor the camera.
void SetViewArea(float x, float y, float width, float height, float angle)
{
    g_ViewArea[0] = x;
    g_ViewArea[1] = y;
    g_ViewArea[2] = width;
    g_ViewArea[3] = height;
    g_ViewArea[4] = angle;
    SetViewBounds(x, y, width, height, angle);
    Graphics_SetOrthoCamera(x, y, width, height, angle);
}

// UpdateVisibleRoomBounds does nothing until this flag is raised, and SetViewBounds does not raise
// it itself.
void MarkViewBoundsDirty()
{
    g_VisibleRectDirty = true;
}

// Maps the four corners of g_ViewRect through the inverse world matrix and keeps their extremes,
// because a rotating or mirroring matrix can make any corner the outermost one. The result is
// cached until the flag is raised again.
void UpdateVisibleRoomBounds()
{
    if (!g_VisibleRectDirty)
        return;
    float m[16];
    Graphics_GetMatrix(MATRIX_WORLD, m);
    float inverse[16];
    memcpy(inverse, m, sizeof(inverse));
    // The copy is inverted, so m is replaced only on success; otherwise the corners go through the
    // world matrix as it was read.
    if (InvertMatrix4(inverse))
        memcpy(m, inverse, sizeof(m));
    const float corners[4][2] = {{g_ViewRect[0], g_ViewRect[1]},
                                 {g_ViewRect[2], g_ViewRect[1]},
                                 {g_ViewRect[2], g_ViewRect[3]},
                                 {g_ViewRect[0], g_ViewRect[3]}};
    for (int i = 0; i < 4; ++i)
    {
        // Corners are points at z = 0, with the translation in m[12] and m[13]. Truncation is
        // towards zero: with a world translation of 100 in x, a left edge of -0.999 becomes
        // -100.999 and is stored as -100.
        const float x = std::trunc(corners[i][0] * m[0] + corners[i][1] * m[4] + m[12]);
        const float y = std::trunc(corners[i][0] * m[1] + corners[i][1] * m[5] + m[13]);
        // The first corner seeds all four extremes, so values left over from the previous update
        // cannot take part in the comparison.
        if (i == 0 || x < g_VisibleRoomRect[0])
            g_VisibleRoomRect[0] = x;
        if (i == 0 || x > g_VisibleRoomRect[2])
            g_VisibleRoomRect[2] = x;
        if (i == 0 || y < g_VisibleRoomRect[1])
            g_VisibleRoomRect[1] = y;
        if (i == 0 || y > g_VisibleRoomRect[3])
            g_VisibleRoomRect[3] = y;
    }
    g_VisibleRectDirty = false;
}

void SetScreenSize(int width, int height)
{
    // A room or a script can ask for any size; the device takes at least one pixel.
    width = width < 1 ? 1 : width;
    height = height < 1 ? 1 : height;
    ClampToDisplay(&width, &height);
    // Compared after clamping, so a request that ends up at the current size returns here and
    // leaves the viewport and the view area as they are.
    if (width == g_ScreenWidth && height == g_ScreenHeight)
        return;
    g_ScreenWidth = width;
    g_ScreenHeight = height;
    if (g_GraphicsInitialised)
    {
        Graphics_Flush();
        Graphics_SetViewport(0, 0, width, height);
    }
    SetViewArea(0.0f, 0.0f, float(width), float(height), 0.0f);
}

void GetScreenSize(int* width, int* height)
{
    if (width)
        *width = g_ScreenWidth;
    if (height)
        *height = g_ScreenHeight;
}

void BeginScene()
{
    if (!g_GraphicsInitialised)
        return;
    const ProfileStage stage(25); // "Start_Frame"
    Graphics_BeginFrame();
}

// g_FramePresent is cleared first and set last, so it is true only after a measured frame has
// really been ended; an uninitialised device leaves it false. An unmeasured frame keeps the
// previous g_PresentTime.
void EndScene(bool measure)
{
    g_FramePresent = false;
    if (!g_GraphicsInitialised)
        return;
    const ProfileStage stage(26); // "End_Frame"
    const int64_t start = measure ? Timing_Time() : 0;
    Graphics_EndFrame();
    if (measure)
        g_PresentTime = Timing_Time() - start;
    g_FramePresent = measure;
}

bool PresentBlankFrame()
{
    Graphics_BeginFrame();
    Graphics_EndFrame();
    return true;
}

// Surfaces are released before the device is reset, and the render state is sent again afterwards,
// by a different routine depending on the data version.
bool ApplyDisplayReset()
{
    FreeAllSurfaces();
    Graphics_ResetDevice();
    Graphics_Clear(0, 0, 7, 1.0f);
    if (g_IsDataVersion2)
        ForceApplyRenderState();
    else
        RestoreDeviceState();
    return true;
}

// Packs the four bytes with the first one lowest: 0x10, 0x20, 0x30, 0xFF gives 0xFF302010. The
// returned buffer belongs to this function and is freed here. A failed read gives 0, which a
// caller cannot tell from a pixel whose bytes are all zero.
uint32_t GetScreenPixel(int x, int y)
{
    uint8_t* p = Graphics_ReadScreenPixels(x, y, 1, 1);
    if (p == nullptr)
        return 0;
    const uint32_t colour = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    MEM_FREE(p);
    return colour;
}

void ShutdownGraphics()
{
    if (g_WhiteTextureId >= 0)
        FreeTexture(g_WhiteTextureId);
    // Both the id and the cached pointer are cleared: the id lets InitGraphicsDevice create a new
    // texture, and the pointer is what the reserve helpers hand to the batch.
    g_WhiteTextureId = -1;
    g_WhiteTextureGL = nullptr;
    FreeAllSurfaces();
    VertexBuffer_ReleaseAllGL();
}

// ---- Draw colour and primitives ----

uint32_t g_DrawColour = 0xFF000000u;
int32_t g_DrawAlpha = 255;
float g_PixelOffsetX = 1.0f, g_PixelOffsetY = 1.0f;
int32_t g_CirclePrecision = 24;
// One entry more than the highest precision of 64, because the table also stores the closing
// angle.
float g_CircleCos[65], g_CircleSin[65];
// Values follow the order of the fields. With no vertices counted, a Primitive_End without a begin
// draws nothing, and the texture size of 1 keeps the divisions in AppendVertex defined.
PrimitiveBuilder g_PrimitiveBuilder = {0, -1, false, 0, 0, 0, 0, 1.0f, 1.0f, 0};
static VertexPCT g_PrimitiveVertices[kPrimitiveMaxVertices];

// The old top byte of colour is discarded. Alpha is not clamped here: bits above the eighth are
// shifted out, so 256 would become 0. Callers pass 0 to 255.
uint32_t ColourWithAlpha(uint32_t colour, int32_t alpha)
{
    return (colour & 0xFFFFFFu) | uint32_t(alpha) << 24;
}

// Clamps to 0..1 before scaling, so the result always fits the byte that ColourWithAlpha shifts
// into place; 0.2 gives 51.
int32_t AlphaToByte(double alpha)
{
    if (alpha > 1.0)
        alpha = 1.0;
    if (alpha < 0.0)
        return 0;
    return Number_ToInt32(255.0 * alpha);
}

// Red goes in the low byte: 255, 128, 0 gives 0x0080FF. Components wrap instead of clamping, so
// 256 counts as 0.
uint32_t MakeColourRGB(int32_t r, int32_t g, int32_t b)
{
    return uint32_t(r & 0xFF) | uint32_t(g & 0xFF) << 8 | uint32_t(b & 0xFF) << 16;
}

// g_DrawColour always carries the draw alpha in its top byte, so this setter and SetDrawAlpha each
// rebuild it from both parts. An alpha contained in the argument is ignored.
void SetDrawColour(uint32_t colour)
{
    g_DrawColour = ColourWithAlpha(colour, g_DrawAlpha);
}

void SetDrawAlpha(double alpha)
{
    g_DrawAlpha = AlphaToByte(alpha);
    g_DrawColour = ColourWithAlpha(g_DrawColour, g_DrawAlpha);
}

uint32_t GetDrawColour()
{
    return g_DrawColour;
}

// Gives back the stored byte as a fraction, so the value can differ slightly from the one passed
// to SetDrawAlpha.
double GetDrawAlpha()
{
    return double(g_DrawAlpha) / 255.0;
}

// The result points to static storage that later calls overwrite, so use or copy it before asking
// again. White has its own arrays, which are refilled only when alpha changes, since it needs no
// other input.
const uint32_t* GetQuadColours(uint32_t colour, float alpha)
{
    static float s_whiteAlpha = -1.0f;
    static uint32_t s_whitePlain[4], s_whiteCorner[4];
    static uint32_t s_plain[4], s_corner[4];
    float scaled = alpha * 255.0f;
    // Clamped while still a float, so the shift by 24 never receives more than eight bits.
    const uint32_t a = scaled > 255.0f ? 255u : (scaled < 0.0f ? 0u : uint32_t(Number_ToInt32(scaled)));
    if ((colour & 0xFFFFFFu) == 0xFFFFFFu)
    {
        // Both white arrays are refreshed together, because g_CornerIdsEnabled can change between
        // calls while alpha stays the same.
        if (std::fabs(alpha - s_whiteAlpha) > 0.0001f)
        {
            s_whiteAlpha = alpha;
            const uint32_t d = a << 24 | 0xFFFFFFu;
            // Clears the lowest bit of red and of blue to make room for the corner number. Opaque
            // white gives 0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE and 0xFFFFFFFF for corners 0 to 3;
            // the last is d itself, as white already has both bits set.
            const uint32_t e = d & ~0x10001u;
            for (uint32_t& w : s_whitePlain)
                w = d;
            s_whiteCorner[0] = e;
            s_whiteCorner[1] = e + 1;
            s_whiteCorner[2] = e + 0x10000;
            s_whiteCorner[3] = d;
        }
        return g_CornerIdsEnabled ? s_whiteCorner : s_whitePlain;
    }
    const uint32_t d = a << 24 | (colour & 0xFFFFFFu);
    const uint32_t e = d & ~0x10001u;
    for (uint32_t& w : s_plain)
        w = d;
    s_corner[0] = e;
    s_corner[1] = e + 1;
    s_corner[2] = e + 0x10000;
    // Unlike white, an arbitrary colour may lack these bits, so corner 3 has to set them
    // explicitly.
    s_corner[3] = d | 0x10001u;
    return g_CornerIdsEnabled ? s_corner : s_plain;
}

// Flushes first so that shapes queued earlier are not drawn over the cleared target. The wider
// clear applies only when the viewport covers the whole surface and its texture is larger: a 100 x
// 100 surface in a 128 x 128 texture is cleared as 101 x 101. A partial viewport is left alone.
void DrawClear(uint32_t colour)
{
    Graphics_Flush();
    int32_t w = 0, h = 0, tw = 0, th = 0;
    const bool widen = Surface_GetCurrentTarget(&w, &h, &tw, &th) && g_RendererViewport[0] == 0 &&
                       g_RendererViewport[1] == 0 && g_RendererViewport[2] == w && g_RendererViewport[3] == h &&
                       (tw > w || th > h);
    if (widen)
    {
        // The row and column of padding beside the surface are cleared too.
        Graphics_SetViewport(0, 0, tw < w + 1 ? tw : w + 1, th < h + 1 ? th : h + 1);
    }
    Graphics_Clear(colour, 0, 7, 1.0f);
    // g_RendererViewport was not touched by the widening, so it still holds the viewport to return
    // to.
    if (widen)
        Graphics_SetViewport(g_RendererViewport[0], g_RendererViewport[1], g_RendererViewport[2], g_RendererViewport[3]);
}

void DrawClearAlpha(uint32_t colour, double alpha)
{
    DrawClear((colour & 0xFFFFFFu) | uint32_t(AlphaToByte(alpha)) << 24);
}

// A hundredth of the pixel offset, 0.01 by default, added to points, lines and triangles to move
// them slightly off whole coordinates.
static float OffsetX()
{
    return 0.01f * g_PixelOffsetX;
}

static float OffsetY()
{
    return 0.01f * g_PixelOffsetY;
}

// The stride of 16 bytes is x, y, depth and colour at four bytes each and must match VertexPC. The
// caller has to check for null and fill all n vertices.
static VertexPC* ReservePC(int32_t type, int32_t n)
{
    return static_cast<VertexPC*>(Graphics_AllocVertices(type, g_WhiteTextureGL, 16, n));
}

// The stride of 24 bytes matches VertexPCT, which adds a pair of texture coordinates to the fields
// of VertexPC.
static VertexPCT* ReservePCT(int32_t type, int32_t n)
{
    return static_cast<VertexPCT*>(Graphics_AllocVertices(type, g_WhiteTextureGL, 24, n));
}

static VertexPC PC(float x, float y, uint32_t colour)
{
    return VertexPC{x, y, g_DrawDepth, colour};
}

// Texture coordinates can stay at 0, 0 because the bound texture is a single white pixel, which
// leaves the vertex colour unchanged.
static VertexPCT PCT(float x, float y, uint32_t colour)
{
    return VertexPCT{0.0f, 0.0f, colour, x, y, g_DrawDepth};
}

void DrawPoint(float x, float y)
{
    DrawPointColour(g_DrawColour, x, y);
}

void DrawPointColour(uint32_t colour, float x, float y)
{
    if (VertexPC* v = ReservePC(PRIM_POINTLIST, 1))
        v[0] = PC(x + OffsetX(), y + OffsetY(), ColourWithAlpha(colour, g_DrawAlpha));
}

void DrawLine(float x1, float y1, float x2, float y2)
{
    DrawLineColour(g_DrawColour, g_DrawColour, x1, y1, x2, y2);
}

void DrawLineColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2)
{
    VertexPC* v = ReservePC(PRIM_LINELIST, 2);
    if (v == nullptr)
        return;
    const float ox = OffsetX(), oy = OffsetY();
    v[0] = PC(x1 + ox, y1 + oy, ColourWithAlpha(c1, g_DrawAlpha));
    v[1] = PC(x2 + ox, y2 + oy, ColourWithAlpha(c2, g_DrawAlpha));
}

void DrawLineWidth(float x1, float y1, float x2, float y2, float width)
{
    DrawLineWidthColour(g_DrawColour, g_DrawColour, x1, y1, x2, y2, width);
}

void DrawLineWidthColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2, float width)
{
    const float length = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    if (length == 0.0f)
        return; // coinciding points have no direction to widen across
    VertexPC* v = ReservePC(PRIM_TRIANGLEFAN, 4);
    if (v == nullptr)
        return;
    // dx, dy is the line's direction scaled to half the width; swapping the two and negating one
    // turns it sideways. From 0, 0 to 10, 0 with width 4 it is 2, 0, and the corners are 0, 2 then
    // 10, 2 then 10, -2 then 0, -2.
    const float dx = (x2 - x1) * (width / 2.0f) / length, dy = (y2 - y1) * (width / 2.0f) / length;
    const float ox = OffsetX(), oy = OffsetY();
    const uint32_t a = ColourWithAlpha(c1, g_DrawAlpha), b = ColourWithAlpha(c2, g_DrawAlpha);
    v[0] = PC(x1 + ox - dy, y1 + oy + dx, a);
    v[1] = PC(x2 + ox - dy, y2 + oy + dx, b);
    v[2] = PC(x2 + ox + dy, y2 + oy - dx, b);
    v[3] = PC(x1 + ox + dy, y1 + oy - dx, a);
}

void DrawTriangle(bool outline, float x1, float y1, float x2, float y2, float x3, float y3)
{
    DrawTriangleColour(g_DrawColour, g_DrawColour, g_DrawColour, outline, x1, y1, x2, y2, x3, y3);
}

void DrawTriangleColour(uint32_t c1, uint32_t c2, uint32_t c3, bool outline, float x1, float y1, float x2, float y2,
                        float x3, float y3)
{
    const float ox = OffsetX(), oy = OffsetY();
    const uint32_t a = ColourWithAlpha(c1, g_DrawAlpha), b = ColourWithAlpha(c2, g_DrawAlpha),
                   c = ColourWithAlpha(c3, g_DrawAlpha);
    // An outline needs a fourth vertex, a copy of the first, to close the line strip.
    VertexPCT* v = ReservePCT(outline ? PRIM_LINESTRIP : PRIM_TRIANGLELIST, outline ? 4 : 3);
    if (v == nullptr)
        return;
    v[0] = PCT(x1 + ox, y1 + oy, a);
    v[1] = PCT(x2 + ox, y2 + oy, b);
    v[2] = PCT(x3 + ox, y3 + oy, c);
    if (outline)
        v[3] = v[0];
}

// Moves a right or bottom edge off an exact whole coordinate: 10 becomes 10.01, while 10.5 stays.
static float PastWhole(float v)
{
    return v == std::floor(v) ? v + 0.01f : v;
}

// The colours belong to the sorted corners, clockwise from the top left, whichever way round the
// two points are given. Expects no particular order of x1, x2 or y1, y2.
void DrawRectangle(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, bool outline, float x1, float y1, float x2,
                   float y2)
{
    if (outline)
    {
        x1 += OffsetX();
        x2 += OffsetX();
        y1 += OffsetY();
        y2 += OffsetY();
    }
    else
    {
        // A filled rectangle includes its last pixel: 0 to 9 with an offset of 1 ends at 10, then
        // 10.01 after PastWhole, which covers the pixel centres 0.5 to 9.5.
        x2 += g_PixelOffsetX;
        y2 += g_PixelOffsetY;
    }
    const float left = x1 < x2 ? x1 : x2, top = y1 < y2 ? y1 : y2;
    const float right = PastWhole(x1 > x2 ? x1 : x2), bottom = PastWhole(y1 > y2 ? y1 : y2);
    const uint32_t colours[4] = {ColourWithAlpha(c1, g_DrawAlpha), ColourWithAlpha(c2, g_DrawAlpha),
                                 ColourWithAlpha(c3, g_DrawAlpha), ColourWithAlpha(c4, g_DrawAlpha)};
    const float xs[4] = {left, right, right, left}, ys[4] = {top, top, bottom, bottom};
    VertexPCT* v = ReservePCT(outline ? PRIM_LINESTRIP : PRIM_TRIANGLEFAN, 5);
    if (v == nullptr)
        return;
    // The fifth vertex wraps round to corner 0 and closes both the strip and the fan.
    for (int i = 0; i < 5; ++i)
        v[i] = PCT(xs[i & 3], ys[i & 3], colours[i & 3]);
    if (!outline)
        return;
    // The strip leaves corner pixels unlit; points light them.
    VertexPCT* corners = ReservePCT(PRIM_POINTLIST, 4);
    if (corners == nullptr)
        return;
    for (int i = 0; i < 4; ++i)
        corners[i] = PCT(xs[i], ys[i], colours[i]);
}

void DrawRectangleSimple(bool outline, float x1, float y1, float x2, float y2)
{
    DrawRectangle(g_DrawColour, g_DrawColour, g_DrawColour, g_DrawColour, outline, x1, y1, x2, y2);
}

void DrawRoundRectColours(uint32_t c1, uint32_t c2, bool outline, float x1, float y1, float x2, float y2, float rx,
                          float ry)
{
    const int32_t P = g_CirclePrecision;
    // One centre, four arcs of P / 4 + 1 points and one closing point make P + 6; for P = 24 that
    // is 1 + 28 + 1 = 30.
    VertexPCT* v = ReservePCT(outline ? PRIM_LINESTRIP : PRIM_TRIANGLEFAN, P + 6);
    if (v == nullptr)
        return;
    const float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
    const float W = std::fabs(x2 - x1), H = std::fabs(y2 - y1);
    // rx and ry act as full corner diameters, limited to the size of the rectangle. With a width
    // of 100 and rx 20, the corner centres lie 40 from the middle and the radius is 10, so the arc
    // ends exactly on the edge at 50.
    const float a = W < rx ? W : rx, b = H < ry ? H : ry;
    const float ex = W / 2.0f - a / 2.0f, ey = H / 2.0f - b / 2.0f;
    const uint32_t centre = ColourWithAlpha(c1, g_DrawAlpha), edge = ColourWithAlpha(c2, g_DrawAlpha);
    v[0] = PCT(cx, cy, centre);
    // Corners in order: right-bottom, left-bottom, left-top, right-top; k runs on through the table.
    const float cornerX[4] = {cx + ex, cx - ex, cx - ex, cx + ex}, cornerY[4] = {cy + ey, cy + ey, cy - ey, cy - ey};
    int32_t n = 1;
    for (int corner = 0; corner < 4; ++corner)
    {
        // Both ends are included, so neighbouring corners share a table entry; the straight sides
        // arise between these two points.
        for (int32_t k = corner * P / 4; k <= (corner + 1) * P / 4; ++k)
            v[n++] = PCT(g_CircleCos[k] * a / 2.0f + cornerX[corner], g_CircleSin[k] * b / 2.0f + cornerY[corner], edge);
    }
    v[n] = v[1];
    // A line strip starting at the centre would draw a spoke to the rim, so the first vertex is
    // moved onto the rim and its segment has no length.
    if (outline)
        v[0] = v[1];
}

// Sorts the two points into top left and bottom right, then applies PastWhole to the far edges
// only. DrawRoundRectColours does neither, so its direct callers get the coordinates as given.
static void OrderedCorners(float* x1, float* y1, float* x2, float* y2)
{
    const float left = *x1 < *x2 ? *x1 : *x2, top = *y1 < *y2 ? *y1 : *y2;
    const float right = PastWhole(*x1 > *x2 ? *x1 : *x2), bottom = PastWhole(*y1 > *y2 ? *y1 : *y2);
    *x1 = left;
    *y1 = top;
    *x2 = right;
    *y2 = bottom;
}

void DrawRoundRect(bool outline, float x1, float y1, float x2, float y2, float rx, float ry)
{
    OrderedCorners(&x1, &y1, &x2, &y2);
    DrawRoundRectColours(g_DrawColour, g_DrawColour, outline, x1, y1, x2, y2, rx, ry);
}

void DrawRoundRectColour(uint32_t c1, uint32_t c2, bool outline, float x1, float y1, float x2, float y2, float rx,
                         float ry)
{
    OrderedCorners(&x1, &y1, &x2, &y2);
    DrawRoundRectColours(c1, c2, outline, x1, y1, x2, y2, rx, ry);
}

// Inscribes the ellipse in the given box; the order of the points does not matter. The outline
// uses only c2, while the fill blends from c1 at the centre to c2 at the rim.
void DrawEllipseColours(uint32_t c1, uint32_t c2, bool outline, float x1, float y1, float x2, float y2)
{
    const int32_t P = g_CirclePrecision;
    const float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
    const float rx = std::fabs(x1 - x2) / 2.0f, ry = std::fabs(y1 - y2) / 2.0f;
    const uint32_t centre = ColourWithAlpha(c1, g_DrawAlpha), edge = ColourWithAlpha(c2, g_DrawAlpha);
    // Valid for k from 0 to P inclusive; entry P repeats the angle of entry 0, which is what
    // closes both the outline and the last triangle.
    auto rim = [&](int32_t k) { return PC(g_CircleCos[k] * rx + cx, g_CircleSin[k] * ry + cy, edge); };
    if (outline)
    {
        VertexPC* v = ReservePC(PRIM_LINESTRIP, P + 1);
        if (v == nullptr)
            return;
        for (int32_t k = 0; k <= P; ++k)
            v[k] = rim(k);
        return;
    }
    VertexPC* v = ReservePC(PRIM_TRIANGLELIST, 3 * P);
    if (v == nullptr)
        return;
    for (int32_t k = 0; k < P; ++k)
    {
        v[3 * k] = PC(cx, cy, centre);
        v[3 * k + 1] = rim(k);
        v[3 * k + 2] = rim(k + 1);
    }
}

void DrawEllipse(bool outline, float x1, float y1, float x2, float y2)
{
    DrawEllipseColours(g_DrawColour, g_DrawColour, outline, x1, y1, x2, y2);
}

void DrawEllipseColour(uint32_t c1, uint32_t c2, bool outline, float x1, float y1, float x2, float y2)
{
    DrawEllipseColours(c1, c2, outline, x1, y1, x2, y2);
}

void DrawCircle(bool outline, float x, float y, float r)
{
    DrawEllipseColours(g_DrawColour, g_DrawColour, outline, x - r, y - r, x + r, y + r);
}

void DrawCircleColour(uint32_t c1, uint32_t c2, bool outline, float x, float y, float r)
{
    DrawEllipseColours(c1, c2, outline, x - r, y - r, x + r, y + r);
}

void DrawArrow(float x1, float y1, float x2, float y2, float size)
{
    const float length = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    if (length == 0.0f)
        return;
    DrawLine(x1, y1, x2, y2);
    // The head is never longer than the line itself, and its base reaches a third of its length to
    // either side. From 0, 0 to 10, 0 with size 6 its corners are 4, 2 then 10, 0 then 4, -2,
    // before the small offset.
    const float s = length < size ? length : size;
    const float a = (x2 - x1) * s / length, b = (y2 - y1) * s / length;
    const float ox = OffsetX(), oy = OffsetY();
    VertexPCT* v = ReservePCT(PRIM_TRIANGLELIST, 3);
    if (v == nullptr)
        return;
    v[0] = PCT(x2 - a - b / 3.0f + ox, y2 - b + a / 3.0f + oy, g_DrawColour);
    v[1] = PCT(x2 + ox, y2 + oy, g_DrawColour);
    v[2] = PCT(x2 - a + b / 3.0f + ox, y2 - b - a / 3.0f + oy, g_DrawColour);
}

// Draws two triangles that meet on the diagonal from bottom left to top right, one light and one
// dark, swapped when the button is down. The face drawn over them in the current colour is inset
// by 2, so only a bevel remains visible.
void DrawButton(bool up, float x1, float y1, float x2, float y2)
{
    const uint32_t light = ColourWithAlpha(0xFFFFFF, g_DrawAlpha), dark = ColourWithAlpha(0x808080, g_DrawAlpha);
    const float ox = OffsetX(), oy = OffsetY();
    VertexPCT* v = ReservePCT(PRIM_TRIANGLELIST, 3);
    if (v == nullptr)
        return;
    v[0] = PCT(x1 + ox, y1 + oy, up ? light : dark);
    v[1] = PCT(x2 + ox, y1 + oy, up ? light : dark);
    v[2] = PCT(x1 + ox, y2 + oy, up ? light : dark);
    v = ReservePCT(PRIM_TRIANGLELIST, 3);
    if (v == nullptr)
        return;
    v[0] = PCT(x1 + ox, y2 + oy, up ? dark : light);
    v[1] = PCT(x2 + ox, y1 + oy, up ? dark : light);
    v[2] = PCT(x2 + ox, y2 + oy, up ? dark : light);
    DrawRectangleSimple(false, x1 + 2.0f, y1 + 2.0f, x2 - 2.0f, y2 - 2.0f);
}

void DrawHealthbar(uint32_t back, uint32_t minColour, uint32_t midColour, uint32_t maxColour, int32_t direction,
                   bool showBack, float x1, float y1, float x2, float y2, float amount, bool showBorder)
{
    if (showBack)
    {
        DrawRectangle(back, back, back, back, false, x1, y1, x2, y2);
        if (showBorder)
            DrawRectangle(0, 0, 0, 0, true, x1, y1, x2, y2);
    }
    // Amount is a percentage. At zero the function stops after the optional background, so no
    // empty bar or border is drawn on top.
    amount = amount < 0.0f ? 0.0f : (amount > 100.0f ? 100.0f : amount);
    if (amount == 0.0f)
        return;
    const float rx = amount / 100.0f * (x2 - x1), ry = amount / 100.0f * (y2 - y1);
    // Direction names the edge the bar grows from: 1 right, 2 top, 3 bottom, anything else left.
    // At 25 percent of a 200 wide box, direction 1 keeps the rightmost 50.
    switch (direction)
    {
    case 1: x1 = x2 - rx; break;
    case 2: y2 = y1 + ry; break;
    case 3: y1 = y2 - ry; break;
    default: x2 = x1 + rx; break;
    }
    // Two blends joined at 50: an amount of 75 is halfway from midColour to maxColour, and 25 is
    // halfway from minColour to midColour.
    const uint32_t colour = amount > 50.0f ? Colour_Merge(midColour, maxColour, (amount - 50.0f) / 50.0f)
                                           : Colour_Merge(minColour, midColour, amount / 50.0f);
    DrawRectangle(colour, colour, colour, colour, false, x1, y1, x2, y2);
    if (showBorder)
        DrawRectangle(0, 0, 0, 0, true, x1, y1, x2, y2);
}

static void BuildCircleTable()
{
    // Runs to the precision inclusive, since the drawing loops read that last entry. With 24
    // steps, entry 6 is 90 degrees.
    for (int32_t k = 0; k <= g_CirclePrecision; ++k)
    {
        const double angle = double(k) * 2.0 * M_PI / double(g_CirclePrecision);
        g_CircleCos[k] = float(std::cos(angle));
        g_CircleSin[k] = float(std::sin(angle));
    }
}

// Keeps the precision divisible by four, so each rounded corner gets an exact quarter of the
// table, and at most 64 to fit the arrays: 3 becomes 4, 30 becomes 28, 100 becomes 64. The table
// is rebuilt at once because the drawing code uses the precision as its index range.
void SetCirclePrecision(int32_t precision)
{
    if (precision < 4)
        precision = 4;
    else if (precision <= 64)
        precision &= ~3;
    else
        precision = 64;
    g_CirclePrecision = precision;
    BuildCircleTable();
}

int32_t GetCirclePrecision()
{
    return g_CirclePrecision;
}

// The precision already starts at 24, but the sine and cosine arrays are zero until they are
// built, which would collapse round shapes to their centres.
void InitCirclePrecision()
{
    SetCirclePrecision(24);
}

// Tries the value as no texture, then as an existing texture id, then as a page entry. If all
// fail, an error is reported with the builder already reset to no texture.
void Primitive_Begin(int32_t kind, int64_t texture)
{
    PrimitiveBuilder& b = g_PrimitiveBuilder;
    b.count = 0;
    b.kind = kind;
    b.pageEntry = false;
    b.texture = -1;
    if (texture == -1)
        return;
    // The range is checked before the 64-bit value is narrowed, so a large page-entry value cannot
    // be cut down to an unrelated texture id.
    if (texture >= INT32_MIN && texture <= INT32_MAX && TextureExists(int32_t(texture)))
    {
        b.texture = int32_t(texture);
        return;
    }
    int32_t id = -1, x = 0, y = 0, cw = 0, ch = 0;
    if (texture > 0x4000 && TexturePage_Resolve(texture, &id, &x, &y, &cw, &ch))
    {
        b.texture = id;
        b.pageEntry = true;
        b.pageX = x;
        b.pageY = y;
        b.cropWidth = cw;
        b.cropHeight = ch;
        GLTexture* t = GetBackendTexture(id);
        // A missing or empty texture counts as size 1, because AppendVertex divides by it.
        b.textureWidth = t && t->width > 0 ? float(t->width) : 1.0f;
        b.textureHeight = t && t->height > 0 ? float(t->height) : 1.0f;
        return;
    }
    ReportScriptError("Illegal texture supplied.");
}

// Vertices beyond kPrimitiveMaxVertices are silently dropped. The current draw depth is stored
// with each vertex, so changing it between calls affects only the later ones.
static void AppendVertex(float x, float y, float u, float v, uint32_t colour)
{
    PrimitiveBuilder& b = g_PrimitiveBuilder;
    if (b.count >= kPrimitiveMaxVertices)
        return;
    if (b.pageEntry)
    {
        // Maps 0..1 on the cropped image to 0..1 on its page: u = 0.5 in a crop 64 wide at x 128
        // on a page of 512 gives (32 + 128) / 512 = 0.3125.
        u = (float(b.cropWidth) * u + float(b.pageX)) / b.textureWidth;
        v = (float(b.cropHeight) * v + float(b.pageY)) / b.textureHeight;
    }
    g_PrimitiveVertices[b.count++] = VertexPCT{u, v, colour, x, y, g_DrawDepth};
}

void Primitive_Vertex(float x, float y)
{
    AppendVertex(x, y, 0.0f, 0.0f, g_DrawColour);
}

void Primitive_VertexColour(float x, float y, uint32_t colour, double alpha)
{
    AppendVertex(x, y, 0.0f, 0.0f, ColourWithAlpha(colour, AlphaToByte(alpha)));
}

void Primitive_VertexTexture(float x, float y, float u, float v)
{
    AppendVertex(x, y, u, v, g_DrawColour);
}

void Primitive_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, double alpha)
{
    AppendVertex(x, y, u, v, ColourWithAlpha(colour, AlphaToByte(alpha)));
}

// Draws nothing for an unknown kind or for fewer vertices than one point, line or triangle needs.
// The count is not cleared here; Primitive_Begin does that.
void Primitive_End()
{
    const PrimitiveBuilder& b = g_PrimitiveBuilder;
    int32_t least = 0;
    switch (b.kind)
    {
    case PRIM_POINTLIST: least = 1; break;
    case PRIM_LINELIST:
    case PRIM_LINESTRIP: least = 2; break;
    case PRIM_TRIANGLELIST:
    case PRIM_TRIANGLESTRIP:
    case PRIM_TRIANGLEFAN: least = 3; break;
    default: return;
    }
    if (b.count < least)
        return;
    // The texture is looked up again because it may have been freed since Primitive_Begin; the
    // white texture then takes its place.
    GLTexture* texture = TextureExists(b.texture) ? GetBackendTexture(b.texture) : g_WhiteTextureGL;
    auto* v = static_cast<VertexPCT*>(Graphics_AllocVertices(b.kind, texture, 24, b.count));
    if (v != nullptr)
        memcpy(v, g_PrimitiveVertices, sizeof(VertexPCT) * size_t(b.count));
}

// ---- Screen capture ----

namespace
{
// The encoded file grows here; the file layer writes it whole through a temporary name.
struct PngOutput
{
    // Null until the first write; SaveImagePNG owns the block and frees it after success and
    // failure alike.
    uint8_t* data;
    size_t size;
    size_t capacity;
};

// Called by libpng for each piece of output. Capacity starts at 4096 and doubles until the piece
// fits: with 4000 bytes stored, 10000 more need 14000, so it grows to 16384.
void PngWrite(png_structp png, png_bytep bytes, png_size_t length)
{
    auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    if (out == nullptr)
        return;
    if (out->size + length > out->capacity)
    {
        size_t capacity = out->capacity != 0 ? out->capacity : 4096;
        while (capacity < out->size + length)
            capacity *= 2;
        void* grown = MEM_REALLOC(out->data, capacity);
        // png_error does not return but jumps back into EncodePNG. out->data still holds the old
        // block at this point, so it can be freed later.
        if (grown == nullptr)
            png_error(png, "out of memory");
        out->data = static_cast<uint8_t*>(grown);
        out->capacity = capacity;
    }
    memcpy(out->data + out->size, bytes, length);
    out->size += length;
}

// Nothing to flush, as the output stays in memory.
void PngFlush(png_structp) {}

// Encodes into out; false with the stage's message logged. Kept free of C++ objects, since
// libpng's errors long-jump back into it.
bool EncodePNG(PngOutput* out, const uint8_t* pixels, int32_t width, int32_t height)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr)
    {
        ReleaseLog("[write_png_file] png_create_write_struct failed\n");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr)
    {
        ReleaseLog("[write_png_file] png_create_info_struct failed\n");
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // These three change after setjmp and are read after a possible jump back; without volatile
    // their values would then be indeterminate. For rows it is the pointer itself that is
    // volatile.
    png_bytep* volatile rows = nullptr;
    const char* volatile stage = "[write_png_file] Error during init_io\n";
    volatile bool ok = false;
    // Zero on the direct call; a libpng error returns here a second time with a nonzero value and
    // takes the else branch, where stage tells how far the encoding got.
    if (setjmp(png_jmpbuf(png)) == 0)
    {
        png_set_write_fn(png, out, PngWrite, PngFlush);
        stage = "[write_png_file] Error during writing header\n";
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        stage = "[write_png_file] Error during writing bytes";
        rows = static_cast<png_bytep*>(MEM_ALLOC(sizeof(png_bytep) * size_t(height)));
        // The rows point into the caller's pixels, four bytes per pixel with no padding: at width
        // 100, row 2 starts at byte 800. The cast is needed because libpng takes non-const row
        // pointers.
        for (int32_t i = 0; i < height; ++i)
            rows[i] = const_cast<png_bytep>(pixels + size_t(i) * size_t(width) * 4);
        png_write_image(png, rows);
        stage = "[write_png_file] Error during end of write";
        png_write_end(png, info);
        ok = true;
    }
    else
        ReleaseLog("%s", stage);
    // Success and failure meet here, so the row table and the libpng structures are released on
    // both paths.
    MEM_FREE(rows);
    png_destroy_write_struct(&png, &info);
    return ok;
}
} // namespace

// Encoding finishes in memory before the file layer is called, so a failed encoding never reaches
// the file. Pixels stay the caller's and must hold width * height * 4 bytes.
bool SaveImagePNG(const char* fileName, const uint8_t* pixels, int32_t width, int32_t height)
{
    if (fileName == nullptr || pixels == nullptr || width <= 0 || height <= 0)
        return false;
    PngOutput out = {nullptr, 0, 0};
    // True only once the bytes are in the file: a full disk or a failed rename is a failure.
    const bool ok = EncodePNG(&out, pixels, width, height) && LoadSave_WriteFile(fileName, out.data, int64_t(out.size));
    MEM_FREE(out.data);
    return ok;
}
