/*
 * Carries out the game's requests on its X11 window: full screen, caption, position, size, pointer
 * and cursor. Code that talks to the server first checks that the display and window exist, yet
 * the full-screen flag and a wanted size are recorded without them. A window that is not resizable
 * is held by equal minimum and maximum hints, which have to be changed before the window can grow.
 * The cursor handles are shared by the cursor functions; Cursor_Free releases them while the
 * display is open, and Window_ForgetState only drops them.
 */
#include "Linux/LoomcraftM_Platform.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Option/Option_Main.h"
#include "Files/Runner/Runner_General.h"
#include "Linux/LoomcraftM.h"

bool g_WindowFullscreen = false;
bool g_WindowModeChanged = false;

namespace
{
int s_cursorKind = 0;
Pixmap s_emptyPixmap = 0;
Cursor s_invisibleCursor = 0;
Cursor s_fontCursor = 0;

bool HaveWindow()
{
    return g_XDisplay != nullptr && g_XWindow != 0;
}

bool Resizable()
{
    return (g_GameHeader.windowFlags & kWindowResizable) != 0;
}

// Only the fields named in flags count for the window manager. The call replaces the whole hint
// property, so passing PMaxSize alone also lifts an earlier minimum.
void SetSizeHints(long flags, int minW, int minH, int maxW, int maxH)
{
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) return;
    hints->flags = flags;
    hints->min_width = minW;
    hints->min_height = minH;
    hints->max_width = maxW;
    hints->max_height = maxH;
    XSetWMNormalHints(g_XDisplay, g_XWindow, hints);
    XFree(hints);
}

void FixSize(int width, int height)
{
    SetSizeHints(PMinSize | PMaxSize, width, height, width, height);
}

void SendFullscreenState(bool on)
{
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.send_event = True;
    event.xclient.display = g_XDisplay;
    event.xclient.window = g_XWindow;
    event.xclient.message_type = XInternAtom(g_XDisplay, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    // 1 adds the state named in l[1], 0 removes it; l[2] stays 0 because no second state changes.
    event.xclient.data.l[0] = on ? 1 : 0;
    event.xclient.data.l[1] = long(XInternAtom(g_XDisplay, "_NET_WM_STATE_FULLSCREEN", False));
    event.xclient.data.l[2] = 0;
    // The message names our window but goes to the root with the masks a window manager listens
    // on. It is a request: the manager makes the change.
    XSendEvent(g_XDisplay, DefaultRootWindow(g_XDisplay), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XSync(g_XDisplay, False);
}

// The first monitor's rectangle; false when RandR knows no CRTC.
bool FirstCrtc(int* x, int* y, int* width, int* height)
{
    XRRScreenResources* resources = XRRGetScreenResources(g_XDisplay, g_XWindow);
    if (resources == nullptr) return false;
    bool found = false;
    // The results are written only on success, so callers must not use them after false.
    if (resources->ncrtc > 0)
        if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(g_XDisplay, resources, resources->crtcs[0]))
        {
            *x = crtc->x;
            *y = crtc->y;
            *width = int(crtc->width);
            *height = int(crtc->height);
            found = true;
            XRRFreeCrtcInfo(crtc);
        }
    XRRFreeScreenResources(resources);
    return found;
}

void FreeFontCursor()
{
    if (s_fontCursor != 0 && g_XDisplay != nullptr) XFreeCursor(g_XDisplay, s_fontCursor);
    s_fontCursor = 0;
}
} // namespace

void Window_SetFullscreen(bool on)
{
    if (on == g_WindowFullscreen) return;
    ReleaseLog("Set Fullscreen %d\n", on ? 1 : 0);
    // Both flags change before the window check, so a switch is recorded even while there is no
    // window.
    g_WindowModeChanged = true;
    g_WindowFullscreen = on;
    if (!HaveWindow()) return;
    // A fixed window's maximum equals its own size, which could keep the manager from enlarging
    // it; the maximum is raised to the root's size first.
    if (!Resizable() && on)
    {
        XWindowAttributes root;
        if (XGetWindowAttributes(g_XDisplay, DefaultRootWindow(g_XDisplay), &root) != 0)
            SetSizeHints(PMaxSize, 0, 0, root.width, root.height);
    }
    SendFullscreenState(on);
    if (!Resizable() && !on) FixSize(g_WindowWidth, g_WindowHeight);
}

bool Window_GetFullscreen()
{
    return g_WindowFullscreen;
}

void Window_SetCaption(bool force)
{
    if (!HaveWindow() || g_WindowCaption == nullptr) return;
    // Without force the caption is set only for start modes 2 and 3.
    if (!force && g_GameHeader.startMode != 2 && g_GameHeader.startMode != 3) return;
    XTextProperty property;
    char* text = g_WindowCaption;
    if (XStringListToTextProperty(&text, 1, &property) == 0) return;
    XSetWMName(g_XDisplay, g_XWindow, &property);
    // Xlib allocated the property's value, and the server has its own copy by now.
    XFree(property.value);
    XFlush(g_XDisplay);
}

void WindowCentre()
{
    if (!HaveWindow()) return;
    int cx = 0, cy = 0, cw = 0, ch = 0;
    if (!FirstCrtc(&cx, &cy, &cw, &ch)) return;
    // A window larger than the monitor is still centred on it; its corner may lie left of or above
    // the monitor's.
    const int x = cx + (cw - g_WindowWidth) / 2;
    // The monitor's offset is added to half the spare room: a 1280 wide window on a 1920 wide
    // monitor at x 1920 goes to 1920 + 640 / 2 = 2240.
    const int y = cy + (ch - g_WindowHeight) / 2;
    ReleaseLog("WindowCentre: %d,%d\n", x, y);
    XMoveWindow(g_XDisplay, g_XWindow, x, y);
    XFlush(g_XDisplay);
}

void Window_ApplyModeAndCentre()
{
    Window_SetFullscreen(g_WindowFullscreen);
    if (g_WindowFullscreen || !HaveWindow()) return;
    int cx = 0, cy = 0, cw = 0, ch = 0;
    if (!FirstCrtc(&cx, &cy, &cw, &ch)) return;
    SetWindowRect(cx + (cw - g_WindowWidth) / 2, cy + (ch - g_WindowHeight) / 2, g_WindowWidth, g_WindowHeight);
}

void Window_SetPosition(int x, int y)
{
    if (!HaveWindow() || g_WindowFullscreen) return;
    XMoveWindow(g_XDisplay, g_XWindow, x, y);
    XFlush(g_XDisplay);
}

void Window_SetSize(int width, int height)
{
    if (g_WindowFullscreen) return;
    // The X server answers sizes outside 1..65535 with BadValue, which ends the process.
    if (!WindowSizeAcceptable(width, height)) return;
    // Only the wanted size is noted here; g_WindowWidth and g_WindowHeight keep their old values
    // in this function.
    if (width != g_WindowWidth || height != g_WindowHeight)
    {
        g_NewWindowWidth = width;
        g_NewWindowHeight = height;
    }
    if (!HaveWindow()) return;
    // The hints must change before the request, or the window manager may hold the window to the
    // old fixed size.
    if (!Resizable()) FixSize(width, height);
    XWindowChanges changes = {};
    changes.width = width;
    changes.height = height;
    XConfigureWindow(g_XDisplay, g_XWindow, CWWidth | CWHeight, &changes);
    XFlush(g_XDisplay);
}

static void WindowOrigin(int* x, int* y)
{
    *x = *y = 0;
    if (!HaveWindow()) return;
    Window child;
    // Translating the window's own corner to the root gives its screen position even when the
    // window manager has put it inside a frame, where its own x and y would be relative to that
    // frame.
    XTranslateCoordinates(g_XDisplay, g_XWindow, DefaultRootWindow(g_XDisplay), 0, 0, x, y, &child);
}

int Window_GetX()
{
    int x, y;
    WindowOrigin(&x, &y);
    return x;
}

int Window_GetY()
{
    int x, y;
    WindowOrigin(&x, &y);
    return y;
}

int Window_GetWidth()
{
    return g_WindowWidth;
}

int Window_GetHeight()
{
    return g_WindowHeight;
}

void Window_WarpMouse(int x, int y)
{
    // Without the focus the pointer belongs to another program and is left alone.
    if (!HaveWindow() || !g_HasFocus) return;
    XWarpPointer(g_XDisplay, 0, g_XWindow, 0, 0, 0, 0, x, y);
    XFlush(g_XDisplay);
}

void Cursor_CreateInvisible()
{
    if (g_XDisplay == nullptr || g_XWindow == 0) return;
    // The graphics reset calls this again; one cursor serves the whole window's life.
    if (s_invisibleCursor != 0) return;
    static const char kEmpty[8] = {};
    // The same cleared bitmap serves as shape and mask; with no mask bit set, no pixel of the
    // cursor is drawn.
    s_emptyPixmap = XCreateBitmapFromData(g_XDisplay, g_XWindow, kEmpty, 8, 8);
    XColor black = {};
    s_invisibleCursor = XCreatePixmapCursor(g_XDisplay, s_emptyPixmap, s_emptyPixmap, &black, &black, 0, 0);
}

void Cursor_Free()
{
    if (g_XDisplay != nullptr)
    {
        if (s_emptyPixmap != 0) XFreePixmap(g_XDisplay, s_emptyPixmap);
        if (s_invisibleCursor != 0) XFreeCursor(g_XDisplay, s_invisibleCursor);
        FreeFontCursor();
        if (g_XWindow != 0) XUndefineCursor(g_XDisplay, g_XWindow);
    }
    s_emptyPixmap = 0;
    s_invisibleCursor = 0;
    s_fontCursor = 0;
    s_cursorKind = 0;
}

// Nothing is freed, as the ids died with their connection. They must still be zeroed: a stale
// s_invisibleCursor would make Cursor_CreateInvisible return early for the next window.
void Window_ForgetState()
{
    g_WindowFullscreen = false;
    g_WindowModeChanged = false;
    s_emptyPixmap = 0;
    s_invisibleCursor = 0;
    s_fontCursor = 0;
    s_cursorKind = 0;
}

int Window_GetCursor()
{
    return s_cursorKind;
}

void Window_SetCursor(int kind)
{
    // X11 cursor-font glyphs by -kind; index 1 is never used (kind -1 is the invisible cursor).
    static const unsigned kGlyphs[23] = {
        XC_left_ptr, XC_left_ptr, XC_left_ptr, XC_cross, XC_xterm, XC_left_ptr, XC_sizing, XC_sb_v_double_arrow,
        XC_sizing, XC_sb_h_double_arrow, XC_sb_up_arrow, XC_watch, XC_hand1, XC_X_cursor, XC_X_cursor, XC_X_cursor,
        XC_X_cursor, XC_X_cursor, XC_X_cursor, XC_watch, XC_question_arrow, XC_hand1, XC_sizing};
    // The option overrides the caller, and Window_GetCursor then reports -1 instead of the kind
    // asked for.
    if (!g_GameOptions.showCursor) kind = -1;
    if (!HaveWindow() || kind > 0 || kind < -22) return;
    if (kind != s_cursorKind)
    {
        // Freeing the cursor still on display is allowed: the server keeps it until the window
        // gets another.
        FreeFontCursor();
        if (kind == -1)
        {
            Cursor_CreateInvisible();
            XDefineCursor(g_XDisplay, g_XWindow, s_invisibleCursor);
        }
        else
        {
            // The negated kind is the index, so -4 picks XC_xterm and -22 the last entry; the
            // range check above keeps it inside the table.
            s_fontCursor = XCreateFontCursor(g_XDisplay, kGlyphs[-kind]);
            XDefineCursor(g_XDisplay, g_XWindow, s_fontCursor);
        }
        XFlush(g_XDisplay);
    }
    s_cursorKind = kind;
}

bool Window_GetVisible()
{
    if (!HaveWindow()) return false;
    XWindowAttributes attributes;
    // IsViewable also needs every ancestor mapped, so a window inside an unmapped frame counts as
    // not visible.
    return XGetWindowAttributes(g_XDisplay, g_XWindow, &attributes) != 0 && attributes.map_state == IsViewable;
}

int Display_GetOrientation()
{
    return 0;
}
