#include "Linux/LoomcraftM_Platform.h"

#include <X11/Xlib.h>

#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Runner/Runner_General.h"
#include "Linux/LoomcraftM.h"

// stand-in: the window services record the full-screen flag and set the caption; switching full
// screen through the window manager, centring and cursors come with the platform services.
static bool g_StandInFullscreen = false;

__attribute__((weak)) void Window_SetFullscreen(bool on)
{
    g_StandInFullscreen = on;
}

__attribute__((weak)) bool Window_GetFullscreen()
{
    return g_StandInFullscreen;
}

__attribute__((weak)) void Window_SetCaption(bool force)
{
    if (g_XDisplay == nullptr || g_XWindow == 0 || g_WindowCaption == nullptr)
        return;
    if (force || g_GameHeader.startMode == 2 || g_GameHeader.startMode == 3)
    {
        XStoreName(g_XDisplay, g_XWindow, g_WindowCaption);
        XFlush(g_XDisplay);
    }
}

__attribute__((weak)) void WindowCentre() {}
__attribute__((weak)) void Window_ApplyModeAndCentre() {}
__attribute__((weak)) void Cursor_CreateInvisible() {}
__attribute__((weak)) void Cursor_Free() {}

// stand-in: the least X11 call of each window operation the graphics built-ins need; the size
// hints of fixed-size windows, the invisible cursor and the show-cursor option come with the
// platform services.
static bool HaveWindow()
{
    return g_XDisplay != nullptr && g_XWindow != 0;
}

__attribute__((weak)) void Window_SetPosition(int x, int y)
{
    if (!HaveWindow() || Window_GetFullscreen())
        return;
    XMoveWindow(g_XDisplay, g_XWindow, x, y);
    XFlush(g_XDisplay);
}

__attribute__((weak)) void Window_SetSize(int width, int height)
{
    // The X server answers sizes outside 1..65535 with BadValue, which ends the process.
    if (!WindowSizeAcceptable(width, height) || Window_GetFullscreen())
        return;
    if (width != g_WindowWidth || height != g_WindowHeight)
    {
        g_NewWindowWidth = width;
        g_NewWindowHeight = height;
    }
    if (!HaveWindow())
        return;
    XResizeWindow(g_XDisplay, g_XWindow, unsigned(width), unsigned(height));
    XFlush(g_XDisplay);
}

__attribute__((weak)) int Window_GetX()
{
    if (!HaveWindow())
        return 0;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(g_XDisplay, g_XWindow, DefaultRootWindow(g_XDisplay), 0, 0, &x, &y, &child);
    return x;
}

__attribute__((weak)) int Window_GetY()
{
    if (!HaveWindow())
        return 0;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(g_XDisplay, g_XWindow, DefaultRootWindow(g_XDisplay), 0, 0, &x, &y, &child);
    return y;
}

__attribute__((weak)) int Window_GetWidth()
{
    return g_WindowWidth;
}

__attribute__((weak)) int Window_GetHeight()
{
    return g_WindowHeight;
}

__attribute__((weak)) void Window_WarpMouse(int x, int y)
{
    if (!HaveWindow() || !g_HasFocus)
        return;
    XWarpPointer(g_XDisplay, 0, g_XWindow, 0, 0, 0, 0, x, y);
    XFlush(g_XDisplay);
}

static int g_StandInCursor = 0;

__attribute__((weak)) void Window_SetCursor(int kind)
{
    // X11 cursor-font glyphs by -kind; kind -1 (no cursor) is left to the platform services.
    static const unsigned kGlyphs[23] = {68, 68, 68,  30, 152, 68, 120, 116, 120, 108, 114, 150,
                                         58, 0,  0,   0,  0,   0,  0,   150, 92,  58,  120};
    if (!HaveWindow() || kind > 0 || kind < -22)
        return;
    if (kind != g_StandInCursor && kind != -1)
    {
        const Cursor cursor = XCreateFontCursor(g_XDisplay, kGlyphs[-kind]);
        XDefineCursor(g_XDisplay, g_XWindow, cursor);
        XFreeCursor(g_XDisplay, cursor);
        XFlush(g_XDisplay);
    }
    g_StandInCursor = kind;
}

__attribute__((weak)) int Window_GetCursor()
{
    return g_StandInCursor;
}

__attribute__((weak)) bool Window_GetVisible()
{
    if (!HaveWindow())
        return false;
    XWindowAttributes attributes;
    return XGetWindowAttributes(g_XDisplay, g_XWindow, &attributes) != 0 && attributes.map_state == IsViewable;
}

__attribute__((weak)) int Display_GetOrientation()
{
    return 0;
}
