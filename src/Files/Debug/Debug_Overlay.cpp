/*
 * Times the stages of a frame as nested markers and draws them, with a frame rate, a banner and
 * the audio displays, over the finished picture. The first TimingBar_Push after a draw starts a
 * new frame through BeginMarkers, and later pushes and pops nest under its root marker "Total".
 * DebugOverlay_Draw then closes the root, takes the frame time from it, handles a tap that may
 * change g_DebugOverlayFlags, and draws what those flags select. Drawing has to stand between
 * DebugOverlay_BeginDraw and DebugOverlay_EndDraw, which borrow the render state and give it back.
 * Calling DebugOverlay_Draw is what ends a frame of markers.
 */
#include "Files/Debug/Debug_Overlay.h"

#include <cstring>

#include "Files/Debug/Debug_Text.h"
#include "Files/Font/Font_Builtin.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Image.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_Sync.h"
#include "Platform/Timing.h"

// stand-in: the remote debugger sets this while it keeps the game halted.
__attribute__((weak)) bool g_DebuggerHalted = false;

namespace
{
// One timed stage. The end is written only when the marker is popped or the overlay is drawn.
struct Marker
{
    int64_t start, end;
    uint32_t colour;
    const char* name;
};

// A quarter of the width is about 16667 microseconds, one frame at 60 per second. In a window 1280
// wide a stage that starts 16667 microseconds into the frame begins at x = 320, on the second tick
// of DrawTimingBars.
constexpr float kBarSpan = 66666.664f; // microseconds the window's width stands for
constexpr int32_t kStackDepth = 64;

Marker s_markers[kTimingMarkerMax];
int32_t s_markerCount = 0;
// Open markers, innermost last. The pointers stay valid because s_markers is a fixed array that
// never moves.
Marker* s_stack[kStackDepth];
int32_t s_depth = 0;
int64_t s_frameStart = 0;
bool s_frameBegun = false;
float s_fps = 0.0f;
float s_lineHeight = 15.0f;

GLTexture* s_font = nullptr;
// The font's number in the backend texture table, kept in step with s_font; -1 means not
// registered.
int32_t s_fontId = -1;

// Taps matched so far. Both gestures share it, and the banner flag decides which of them a tap
// counts towards.
int32_t s_gestureCount = 0;

// Each cell: column (bits 0..7), row (8..15), tolerance (16..23).
constexpr uint32_t Cell(uint32_t column, uint32_t row, uint32_t tolerance = 1)
{
    // Cell(9, 0) gives 0x10009: column 9, row 0, tolerance 1.
    return column | row << 8 | tolerance << 16;
}
// Corners clockwise from the top left, then back across the top.
constexpr uint32_t kBannerGesture[7] = {Cell(0, 0), Cell(9, 0), Cell(9, 9), Cell(0, 9), Cell(0, 0), Cell(9, 0),
                                        Cell(9, 9)};
// The corners anticlockwise, twice.
constexpr uint32_t kMenuGesture[8] = {Cell(0, 0), Cell(0, 9), Cell(9, 9), Cell(9, 0),
                                      Cell(0, 0), Cell(0, 9), Cell(9, 9), Cell(9, 0)};

// There is one slot, so a second DebugOverlay_BeginDraw before DebugOverlay_EndDraw would
// overwrite the room's values with the overlay's.
struct SavedDraw
{
    int32_t zEnable, fog, lighting, cull;
    float view[16], projection[16];
    int32_t viewport[4];
} s_saved;

void BeginMarkers()
{
    // TimingBar_BeginFrame pushes the root itself and so comes back here; it must set s_frameBegun
    // before that push or the two would call each other without end.
    if (!s_frameBegun) TimingBar_BeginFrame();
}

bool Within(int32_t value, int32_t target, int32_t tolerance)
{
    const int32_t d = value - target;
    return d >= -tolerance && d <= tolerance;
}

// A tap in the grid: whether it completes the gesture.
bool AdvanceGesture(const uint32_t* cells, int32_t length, int32_t px, int32_t py, int32_t w, int32_t h)
{
    // A tap outside the area is ignored and leaves the progress as it was. The test also keeps
    // column and row within 0 to 9.
    if (w <= 0 || h <= 0 || px < 0 || py < 0 || px >= w || py >= h) return false;
    // Ten by ten cells: at w = 1280 a tap at px = 1279 gives 12790 / 1280 = 9, the last column.
    const int32_t column = 10 * px / w, row = 10 * py / h;
    // The gestures have 7 and 8 cells but share one count; the remainder keeps the index inside
    // the shorter table.
    const uint32_t next = cells[s_gestureCount % length];
    const int32_t tolerance = int32_t(next >> 16 & 0xFF);
    // With tolerance 1 a corner accepts the cell beside it too: columns 8 and 9 both count as the
    // right edge.
    if (!Within(column, int32_t(next & 0xFF), tolerance) || !Within(row, int32_t(next >> 8 & 0xFF), tolerance))
    {
        // A wrong tap starts the gesture over and is not itself tried as the first corner.
        s_gestureCount = 0;
        return false;
    }
    if (++s_gestureCount < length) return false;
    s_gestureCount = 0;
    return true;
}

// The pointer in the units the menu's rectangles are given in: view 0, the room, or the window.
void PointerSize(int32_t* a, int32_t* b)
{
    const CRoom* room = g_CurrentRoom;
    if (room == nullptr)
    {
        *a = g_ClientWidth;
        *b = g_ClientHeight;
    }
    else if (room->m_enableViews && room->m_views[0] != nullptr && room->m_views[0]->visible)
    {
        *a = int32_t(room->m_views[0]->viewW);
        *b = int32_t(room->m_views[0]->viewH);
    }
    else
    {
        *a = room->m_width;
        *b = room->m_height;
    }
}

bool InRange(int32_t v, int32_t low, int32_t high)
{
    return v >= low && v <= high;
}

// Acts on one press per call. With the banner hidden only its opening gesture is followed; with it
// shown the order is the close button, the open menu's two switches, then the gesture that opens
// the menu.
void HandleTouchMenu()
{
    const int32_t w = g_ClientWidth, h = g_ClientHeight;
    if (w <= 0 || h <= 0) return;
    int32_t a = 0, b = 0;
    PointerSize(&a, &b);
    // Scales from window pixels to the size PointerSize chose, in 64 bits so the product cannot
    // overflow. With a = 640 and w = 1280 a pointer at 1000 becomes 500.
    const int32_t px = int32_t(int64_t(a) * IO_GetWindowMouseX(0) / w);
    const int32_t py = int32_t(int64_t(b) * IO_GetWindowMouseY(0) / h);
    if (IO_ButtonPressed(1, 0) == 0) return;
    uint32_t& flags = g_DebugOverlayFlags;
    if ((flags & kOverlayBanner) == 0)
    {
        if (AdvanceGesture(kBannerGesture, 7, px, py, w, h)) flags |= kOverlayBanner;
        return;
    }
    // Tested before the menu, so closing works whether the menu is open or not. The statistics and
    // audio bits are left alone, and those displays stay on after the banner has gone.
    if (px > w - 80 && px < w - 16 && py >= 81 && py <= 95)
    {
        flags &= ~(kOverlayBanner | kOverlayMenu);
        return;
    }
    // While the menu is open every other tap ends here, so none of them advances a gesture.
    if ((flags & kOverlayMenu) != 0)
    {
        // These rectangles surround the two lines DrawBanner prints at (10, 10) and (10, 30); move
        // them together.
        if (InRange(px, 11, 73) && InRange(py, 11, 25))
            flags ^= kOverlayStatistics;
        else if (InRange(px, 11, 73) && InRange(py, 31, 45))
            flags ^= kOverlayAudio;
        return;
    }
    if (AdvanceGesture(kMenuGesture, 8, px, py, w, h)) flags |= kOverlayMenu;
}

void DrawTimingBars()
{
    const float w = float(g_ClientWidth);
    if (s_markerCount > 0)
    {
        // Two triangles for each marker. The loop below has to fill exactly the number of vertices
        // asked for here.
        VertexPCT* v =
            static_cast<VertexPCT*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 24, 6 * s_markerCount));
        for (int32_t i = 0; i < s_markerCount; ++i)
        {
            // Markers are drawn in the order they were pushed, with the depth test off, so an
            // inner stage paints over the part of its parent that it covers.
            const Marker& m = s_markers[i];
            const float x0 = float(m.start - s_frameStart) / kBarSpan * w;
            const float x1 = float(m.end - s_frameStart) / kBarSpan * w;
            const uint32_t c = DebugText_VertexColour(m.colour);
            const float corners[6][2] = {{x0, 10}, {x1, 10}, {x1, 20}, {x1, 20}, {x0, 20}, {x0, 10}};
            for (const auto& p : corners)
                *v++ = VertexPCT{0, 0, c, p[0], p[1], 0.5f};
        }
    }
    // Five ticks mark the quarters of the bar. The division drops the remainder: at a width of
    // 1366 the last tick stands at 1364.
    const int32_t quarter = g_ClientWidth / 4;
    VertexPCT* l = static_cast<VertexPCT*>(Graphics_AllocVertices(PRIM_LINELIST, nullptr, 24, 10));
    for (int32_t i = 0; i < 5; ++i)
    {
        const float x = float(i * quarter);
        *l++ = VertexPCT{0, 0, 0xFFFFFFFFu, x, 8, 0.4f};
        *l++ = VertexPCT{0, 0, 0xFFFFFFFFu, x, 20, 0.4f};
    }
}

void DrawBanner()
{
    const int32_t w = g_ClientWidth;
    const uint32_t c = DebugText_VertexColour(0xC0000000u);
    // A strip takes its corners as top left, top right, bottom left, bottom right; the panel is
    // 100 pixels high.
    VertexPCT* v = static_cast<VertexPCT*>(Graphics_AllocVertices(PRIM_TRIANGLESTRIP, nullptr, 24, 4));
    v[0] = VertexPCT{0, 0, c, 0, 0, 0};
    v[1] = VertexPCT{0, 0, c, float(w), 0, 0};
    v[2] = VertexPCT{0, 0, c, 0, 100, 0};
    v[3] = VertexPCT{0, 0, c, float(w), 100, 0};
    const char marker = (g_ObjectSpriteMarker & 0x80000000u) != 0 ? '*' : ' ';
    DebugText_PrintCentred(0xFFFFFFFFu, 40, w, "Xelo Games Runner v%d.%d(%d)[%s]%c", 1, 0, 999, "r32908", marker);
    if (g_GameHeader.gameName != nullptr)
        DebugText_PrintCentred(0xFFFFFFFFu, 54, w, "Game : %s v%d.%d", g_GameHeader.gameName,
                               g_GameHeader.majorVersion, 0);
    // HandleTouchMenu's close rectangle (x from w - 79 to w - 17, y from 81 to 95) is laid around
    // this text, so a change of position has to be made in both places.
    DebugText_PrintPlain(0xFFFFFFFFu, float(w - 80), 80, "CLOSE");
    if ((g_DebugOverlayFlags & kOverlayMenu) != 0)
    {
        DebugText_PrintPlain(0xFFFFFFFFu, 10, 10, "FPS : %s", (g_DebugOverlayFlags & kOverlayStatistics) ? "ON" : "OFF");
        DebugText_PrintPlain(0xFFFFFFFFu, 10, 30, "AUDIO : %s", (g_DebugOverlayFlags & kOverlayAudio) ? "ON" : "OFF");
    }
}
} // namespace

GLTexture* DebugOverlay_FontGLTexture()
{
    // The table may have been emptied since (device reset, program end): then it is made again.
    if (s_font != nullptr && (s_fontId < 0 || GetBackendTexture(s_fontId) != s_font))
    {
        s_font = nullptr;
        s_fontId = -1;
    }
    // Before the built-in images are indexed there is nothing to make it from: a texture of no
    // image would be taken for an empty render target.
    if (s_font == nullptr && RunnerImage_Size(kRunnerImageDebugFont) > 0)
    {
        s_font = RunnerImage_Decode(kRunnerImageDebugFont);
        s_fontId = RegisterBackendTexture(s_font, 256, 128);
    }
    return s_font;
}

int32_t DebugOverlay_FontTexture()
{
    // Called for its side effect: it drops a stale number and registers the font again. The result
    // stays -1 while the built-in image is not available.
    DebugOverlay_FontGLTexture();
    return s_fontId;
}

float DebugOverlay_LineHeight()
{
    return s_lineHeight;
}

float DebugOverlay_FramesPerSecond(int64_t frameTime)
{
    // A frame of no measurable time shows 0, not an infinite rate.
    return frameTime > 0 ? float(1000000.0 / double(frameTime)) : 0.0f;
}

float DebugOverlay_LastFps()
{
    return s_fps;
}

void DebugOverlay_ResetGesture()
{
    s_gestureCount = 0;
}

// Clears the marker table before pushing "Total", which therefore takes index 0, where
// DebugOverlay_Draw looks for the frame time. The start is read before that push, so no marker
// begins left of the bar's origin.
void TimingBar_BeginFrame()
{
    s_depth = 0;
    s_frameBegun = true;
    s_frameStart = Timing_Time();
    s_markerCount = 0;
    g_FrameBatchCount = 0;
    g_FrameTextureSwaps = 0;
    TimingBar_Push(0xFF000080u, "Total");
}

void TimingBar_Push(uint32_t colour, const char* name)
{
    BeginMarkers();
    if (s_markerCount >= kTimingMarkerMax) return;
    Marker& m = s_markers[s_markerCount++];
    m.start = Timing_Time();
    m.colour = colour;
    m.name = name;
    // Deeper nesting than the stack holds keeps the marker but cannot pop it.
    if (s_depth < kStackDepth) s_stack[s_depth++] = &m;
}

void TimingBar_Pop()
{
    // A pop with nothing open is ignored.
    if (s_depth == 0) return;
    s_stack[--s_depth]->end = Timing_Time();
}

int32_t TimingBar_MarkerCount()
{
    return s_markerCount;
}

void DebugOverlay_Init()
{
    s_depth = 0;
    if (s_font == nullptr) DebugOverlay_FontGLTexture();
    // Makes the next push start a fresh frame instead of adding to markers taken before the
    // initialisation.
    s_frameBegun = false;
    const int32_t at = '@' - kImageFontFirst;
    // The height of '@' plus two pixels between lines; a glyph 13 high gives 15, the value held
    // before initialisation.
    s_lineHeight = float(FontBuiltin_ImageGlyph(at).h + 2);
}

void DebugOverlay_Draw()
{
    // Ensures that s_markers[0] belongs to this frame even when no stage was pushed since the last
    // draw.
    BeginMarkers();
    // With pushes and pops balanced only the root is still open, so this ends "Total".
    if (s_depth > 0) s_stack[--s_depth]->end = Timing_Time();
    s_depth = 0;
    const int64_t frameTime = s_markers[0].end - s_markers[0].start;
    // Runs before the flags are read below, so a tap shows its effect in the same frame.
    HandleTouchMenu();
    DebugOverlay_BeginDraw();
    // The text shows the rate of the frame before, while DebugOverlay_LastFps returns the one
    // measured here.
    const float previous = s_fps;
    s_fps = DebugOverlay_FramesPerSecond(frameTime);
    if ((g_DebugOverlayFlags & kOverlayStatistics) != 0)
    {
        if (!g_DebuggerHalted) DrawTimingBars();
        // The range test keeps the conversion to an integer defined; a value outside it, or not a
        // number, shows as 0.
        const int32_t fps = previous >= 0.0f && previous < 2147483520.0f ? int32_t(previous) : 0;
        DebugText_Printf(0xFF000000u, 0xFFFFFFFFu, 0, 0, "%dfps\t\t(%d)(%d)", fps, g_FrameTextureSwaps,
                         g_FrameBatchCount);
    }
    if ((g_DebugOverlayFlags & kOverlayBanner) != 0) DrawBanner();
    if ((g_DebugOverlayFlags & kOverlayAudio) != 0) Audio_DrawSourceDebug();
    if ((g_DebugOverlayFlags & kOverlayStreaming) != 0) Audio_DrawOggDebug();
    DebugOverlay_EndDraw();
    s_frameBegun = false;
}

void DebugOverlay_BeginDraw()
{
    // Draws what the room has batched while its own state still holds; flushed later it would take
    // the overlay's matrices and texture.
    Graphics_Flush();
    PushGPUState();
    s_saved.zEnable = GetRenderState(RS_ZENABLE) != 0;
    s_saved.fog = GetRenderState(RS_FOGENABLE) != 0;
    s_saved.lighting = GetRenderState(RS_LIGHTING) != 0;
    s_saved.cull = GetRenderState(RS_CULLMODE);
    Graphics_GetMatrix(MATRIX_PROJECTION, s_saved.projection);
    Graphics_GetMatrix(MATRIX_VIEW, s_saved.view);
    s_saved.viewport[0] = g_ViewportX;
    s_saved.viewport[1] = g_ViewportY;
    s_saved.viewport[2] = g_ViewportW;
    s_saved.viewport[3] = g_ViewportH;

    const int32_t w = g_ClientWidth, h = g_ClientHeight;
    float world[16], view[16], projection[16];
    Matrix_Identity(world);
    Matrix_Identity(view);
    // A window of no size would divide by zero below.
    if (w > 0 && h > 0)
    {
        // Moves the window's top left corner to the corner of a projection centred on the origin:
        // at 1280 wide, x = 0 goes to about -640.
        view[12] = -float(w / 2) - 1.0f / float(w);
        view[13] = -float(h / 2) + 1.0f / float(h);
    }
    // Puts the overlay's small depths, 0 to 0.5, well between the near plane at 1 and the far
    // plane at 32000.
    view[14] = 16000.0f;
    // The negative height turns the y axis over, so y grows downwards as in window pixels.
    Matrix_BuildOrtho(projection, float(w), -float(h), 1.0f, 32000.0f);
    // The overlay draws in window pixels over the whole window, whatever view port the room left.
    Graphics_SetViewport(0, 0, w, h);
    Graphics_SetMatrices(world, view, projection);

    SetRenderState(RS_CULLMODE, 0);
    SetRenderState(RS_ZENABLE, 0);
    SetRenderState(RS_LIGHTING, 0);
    SetRenderState(RS_FOGENABLE, 0);
    SetRenderState(RS_ALPHABLENDENABLE, 1);
    Graphics_SetTexture(0, DebugOverlay_FontGLTexture());
}

void DebugOverlay_EndDraw()
{
    // The overlay's own batch must go out before any state is put back, or it would be drawn with
    // the room's matrices.
    Graphics_Flush();
    Graphics_SetTexture(0, nullptr);
    SetRenderState(RS_CULLMODE, s_saved.cull);
    SetRenderState(RS_ZENABLE, s_saved.zEnable);
    SetRenderState(RS_LIGHTING, s_saved.lighting);
    SetRenderState(RS_FOGENABLE, s_saved.fog);
    // Blending has no entry in s_saved: it is set on here, before the pushed GPU state is popped.
    SetRenderState(RS_ALPHABLENDENABLE, 1);
    Graphics_SetMatrix(MATRIX_VIEW, s_saved.view);
    Graphics_SetMatrix(MATRIX_PROJECTION, s_saved.projection);
    Graphics_SetViewport(s_saved.viewport[0], s_saved.viewport[1], s_saved.viewport[2], s_saved.viewport[3]);
    PopGPUState();
}
