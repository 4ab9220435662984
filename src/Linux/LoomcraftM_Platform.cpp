#include "Linux/LoomcraftM_Platform.h"

#include <X11/Xlib.h>

#include "Files/Graphics/Graphics_Window.h"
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
        XStoreName(g_XDisplay, g_XWindow, g_WindowCaption);
}

__attribute__((weak)) void WindowCentre() {}
__attribute__((weak)) void Window_ApplyModeAndCentre() {}
__attribute__((weak)) void Cursor_CreateInvisible() {}
__attribute__((weak)) void Cursor_Free() {}
