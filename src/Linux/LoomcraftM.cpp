/*
 * Opens the X display, creates the game's OpenGL window and a hidden-until-needed dialog window,
 * and turns X events into input, size and focus state. CreateDesktopWindow must run first: it
 * stores the display connection in g_XDisplay and passes the fitted size to CreateGLWindow, which
 * fills in the window, context and dialog globals. After that the two event pumps read those
 * globals, route events by window, and signal a close request by clearing g_Running.
 * GL_ReleaseWindow undoes the setup and zeroes the handles that the other functions test before
 * touching X. The rest draws the splash image and works out the executable path and save
 * directory, caching what it loads or builds.
 */
#include "Linux/LoomcraftM.h"

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/xf86vmode.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "Linux/LoomcraftM_Dialog.h"
#include "Linux/LoomcraftM_Platform.h"
#include "Platform/MemoryManager.h"

_XDisplay* g_XDisplay = nullptr;
int g_XScreen = 0;
// Zero means that no window exists; GL_SetSwapInterval and GL_SwapBuffers do nothing in that
// state.
unsigned long g_XWindow = 0;
void* g_GLXContext = nullptr;
bool g_DoubleBuffered = false;
unsigned long g_DialogXWindow = 0;
CDialogWindow* g_DialogWindow = nullptr;
// Atom that a WM_DELETE_WINDOW message carries in its first data word. Both windows register it,
// and IsCloseRequest compares against it.
unsigned long g_WMDeleteWindow = 0;

int g_RealDeviceWidth = 0, g_RealDeviceHeight = 0;
int g_GameWidth = 0, g_GameHeight = 0;
int g_DeviceWidth = 0, g_DeviceHeight = 0;
WindowGeometry g_WindowGeometry = {};
float g_DpiX = 0.0f, g_DpiY = 0.0f;
int g_MouseX = 0, g_MouseY = 0;
bool g_HasFocus = false;
// Set when focus has really moved to another window. FocusIn does not clear it, so it records a
// past loss rather than the current state, which is g_HasFocus.
bool g_LostFocus = false;
// Keeps Platform_ModalEventPump going after g_Running has become false, for as long as the dialog
// stays visible.
bool g_ModalDisplay = false;
// When not null, replaces the caption from the game header.
const char* g_CaptionOverride = nullptr;

// Shared by the main window and the dialog, so it may be freed only after both are destroyed.
static Colormap g_Colormap = 0;
static XF86VidModeModeInfo g_DesktopMode = {};
// Index of the video mode whose size equals the requested window size, or -1 if there is none.
static int g_WindowModeIndex = -1;

static constexpr long kWindowEventMask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                                         PointerMotionMask | ExposureMask | StructureNotifyMask | FocusChangeMask;
// Guards against a mask bit being added or dropped unnoticed: the event handlers below rely on
// each of these event types being selected.
static_assert(kWindowEventMask == 0x22804F, "window event mask");

void CreateDesktopWindow(int width, int height)
{
    Display* display = XOpenDisplay(g_XDisplayName);
    if (display == nullptr)
    {
        fprintf(stderr, "Cannot open X Display\n");
        exit(1);
    }
    g_XDisplay = display;
    g_XScreen = 0;
    printf("display=%p\n", static_cast<void*>(display));

    // Pixels and millimetres are both needed, since their ratio gives the DPI.
    const int screenW = DisplayWidth(display, g_XScreen), screenH = DisplayHeight(display, g_XScreen);
    const int mmW = DisplayWidthMM(display, g_XScreen), mmH = DisplayHeightMM(display, g_XScreen);
    ReleaseLog("Display Size(Pixels): %d,%d\n", screenW, screenH);
    // 0.03937008 is inches per millimetre. A screen 1920 pixels and 508 mm wide is 20 inches
    // across, which gives 96 DPI. A display that reports no physical size yields 0 instead of a
    // division by zero.
    g_DpiX = mmW > 0 ? float(screenW / (mmW * 0.03937008)) : 0.0f;
    g_DpiY = mmH > 0 ? float(screenH / (mmH * 0.03937008)) : 0.0f;

    // The window is never made larger than the screen: a request for 2560x1440 on a 1920x1080
    // screen becomes 1920x1080. The game size below keeps the unclipped values from the header.
    const int w = width < screenW ? width : screenW;
    const int h = height < screenH ? height : screenH;
    g_RealDeviceWidth = g_ClientWidth = g_WindowWidth = w;
    g_RealDeviceHeight = g_ClientHeight = g_WindowHeight = h;
    g_WindowStateWidth = w;
    g_WindowStateHeight = h;
    g_GameWidth = g_GameHeader.windowWidth;
    g_GameHeight = g_GameHeader.windowHeight;
    ReleaseLog("CreateDesktopWindow %d,%d\n", w, h);

    // An override wins over the header's caption, and the empty string stands in when both are
    // null, so the pointer passed on is never null.
    const char* caption = g_CaptionOverride ? g_CaptionOverride : (g_GameHeader.caption ? g_GameHeader.caption : "");
    CreateGLWindow(caption, w, h, 0);
}

// The _NET_WM_ICON property: width, height, then one pixel per long with red and blue swapped.
static unsigned long* BuildIconProperty(const uint8_t* rgba, int width, int height)
{
    // Widening before the multiplication keeps the product from overflowing int.
    const size_t count = size_t(width) * size_t(height);
    auto* icon = static_cast<unsigned long*>(MEM_ALLOC((count + 2) * sizeof(unsigned long)));
    icon[0] = unsigned(width);
    icon[1] = unsigned(height);
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t* p = rgba + i * 4;
        // Input bytes are R, G, B, A and the result is ARGB. For example, bytes 11 22 33 FF (hex)
        // become 0xFF112233. The caller owns the returned block and must free it with MEM_FREE.
        icon[i + 2] = static_cast<unsigned long>(p[3]) << 24 | static_cast<unsigned long>(p[0]) << 16 |
                      static_cast<unsigned long>(p[1]) << 8 | p[2];
    }
    return icon;
}

// Needs g_XDisplay to be open. Returns 1 on success, or 0 when no usable visual is found, in which
// case neither a context nor a window has been created. The context is made current before the
// swap interval is set, and fullscreen is entered last, once both windows exist.
int CreateGLWindow(const char* caption, int width, int height, int fullScreen)
{
    Display* display = g_XDisplay;
    const Window root = RootWindow(display, g_XScreen);
    printf("Win #1\n");
    SetWindowCaption(caption, true);

    int eventBase = 0, errorBase = 0;
    if (XF86VidModeQueryExtension(display, &eventBase, &errorBase))
    {
        int major = 0, minor = 0;
        XF86VidModeQueryVersion(display, &major, &minor);
        ReleaseLog("XF86VidModeExtension-Version %d.%d\n", major, minor);
        int modeCount = 0;
        XF86VidModeModeInfo** modes = nullptr;
        // The first entry of the returned list is the mode in use now, so it is saved as the
        // desktop mode. It is copied by value because the list is freed below.
        if (XF86VidModeGetAllModeLines(display, g_XScreen, &modeCount, &modes) && modes)
        {
            if (modeCount > 0)
                g_DesktopMode = *modes[0];
            // The loop does not stop at a match, so among modes of equal size, such as different
            // refresh rates, the last one is kept.
            for (int i = 0; i < modeCount; ++i)
                if (modes[i]->hdisplay == width && modes[i]->vdisplay == height)
                    g_WindowModeIndex = i;
            XFree(modes);
        }
    }

    // GLX_RGBA and GLX_DOUBLEBUFFER are flags without a value, the other names are each followed
    // by a minimum size, and None ends the list. The single-buffered fallback asks for less depth
    // and no stencil.
    int doubleAttributes[] = {GLX_RGBA,      GLX_DOUBLEBUFFER, GLX_RED_SIZE,     4, GLX_GREEN_SIZE, 4, GLX_BLUE_SIZE,
                              4,             GLX_DEPTH_SIZE,   24,               GLX_STENCIL_SIZE, 8, None};
    int singleAttributes[] = {GLX_RGBA, GLX_RED_SIZE, 4, GLX_GREEN_SIZE, 4, GLX_BLUE_SIZE, 4, GLX_DEPTH_SIZE, 16, None};
    XVisualInfo* visual = glXChooseVisual(display, g_XScreen, doubleAttributes);
    if (visual)
    {
        g_DoubleBuffered = true;
        ReleaseLog("Got Doublebuffered Visual!\n");
    }
    else
    {
        visual = glXChooseVisual(display, g_XScreen, singleAttributes);
        // With this false, GL_SwapBuffers becomes a no-op, as a single-buffered window has no back
        // buffer to present.
        g_DoubleBuffered = false;
        ReleaseLog("Only Singlebuffered Visual!\n");
    }
    int glxMajor = 0, glxMinor = 0;
    glXQueryVersion(display, &glxMajor, &glxMinor);
    ReleaseLog("glX-Version %d.%d\n", glxMajor, glxMinor);
    if (visual == nullptr)
        return 0;
    // The visual chosen here also sets the depth and colormap of both windows, because a context
    // can be made current only on a window with a compatible visual.
    GLXContext context = glXCreateContext(display, visual, nullptr, True);
    g_GLXContext = context;
    g_Colormap = XCreateColormap(display, root, visual->visual, AllocNone);

    unsigned long* icon = nullptr;
    int iconW = 0, iconH = 0;
    int64_t iconSize = 0;
    if (char* iconFile = LoadSave_ReadBundleFile("icon.png", &iconSize))
    {
        if (uint8_t* pixels = DecodePNG(iconFile, int(iconSize), &iconW, &iconH))
        {
            // The PNG file buffer and the decoded pixels are separate. BuildIconProperty makes its
            // own copy, so both can be released before the window is created.
            ReleaseLog("Icon: w=%d h=%d\n", iconW, iconH);
            icon = BuildIconProperty(pixels, iconW, iconH);
            FreeDecodedPNG();
        }
        MEM_FREE(iconFile);
    }

    XSetWindowAttributes attributes = {};
    attributes.colormap = g_Colormap;
    // A border pixel and colormap have to be given explicitly. If the visual's depth differs from
    // the root window's, the inherited defaults make XCreateWindow fail with BadMatch.
    attributes.border_pixel = 0;
    attributes.event_mask = kWindowEventMask;
    const Window window = XCreateWindow(display, root, 0, 0, unsigned(width), unsigned(height), 0, visual->depth,
                                        InputOutput, visual->visual, CWBorderPixel | CWColormap | CWEventMask,
                                        &attributes);
    g_XWindow = window;
    Atom deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    g_WMDeleteWindow = deleteAtom;
    // Asks the window manager to send a ClientMessage when the user closes the window, instead of
    // cutting the connection to the display.
    XSetWMProtocols(display, window, &deleteAtom, 1);
    ReleaseLog("Creating window of width %d, height %d\n", width, height);
    XSetStandardProperties(display, window, caption, caption, None, nullptr, 0, nullptr);
    if (icon)
    {
        // Format 32 means an array of long to Xlib, even where long has 64 bits, which is why the
        // icon is built from unsigned long. The count is in elements: a 32x32 icon has 32 * 32 + 2
        // = 1026. Xlib copies the data, so the array can be freed afterwards.
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False),
                        XInternAtom(display, "CARDINAL", False), 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(icon), iconW * iconH + 2);
    }
    XMapRaised(display, window);

    Graphics_QueryScreenSize();
    WindowCentre();
    MEM_FREE(icon);

    glXMakeCurrent(display, window, context);
    Window geometryRoot;
    XGetGeometry(display, window, &geometryRoot, &g_WindowGeometry.x, &g_WindowGeometry.y, &g_WindowGeometry.width,
                 &g_WindowGeometry.height, &g_WindowGeometry.border, &g_WindowGeometry.depth);
    printf("Depth %d\n", int(g_WindowGeometry.depth));
    if (glXIsDirect(display, context))
        ReleaseLog("Congrats, you have Direct Rendering!\n");
    else
        ReleaseLog("Sorry, no Direct Rendering possible!\n");

    const uint32_t flags = g_GameHeader.windowFlags;
    if (flags & kWindowFullScreen)
    {
        ReleaseLog("Setting dimensions to %d by %d\n", g_DisplayWidth, g_DisplayHeight);
        g_DeviceWidth = g_DisplayWidth;
        g_DeviceHeight = g_DisplayHeight;
    }
    else if (!(flags & kWindowResizable))
    {
        // Equal minimum and maximum sizes tell the window manager that the user may not resize the
        // window.
        XSizeHints* hints = XAllocSizeHints();
        hints->flags = PMinSize | PMaxSize;
        hints->min_width = hints->max_width = width;
        hints->min_height = hints->max_height = height;
        XSetWMNormalHints(display, window, hints);
        XFree(hints);
    }

    // Bit 1 of the flags selects vsync: flags of 2 give an interval of 1, flags of 5 give 0. This
    // has to come after glXMakeCurrent, since the SGI and MESA functions act on the current
    // context.
    GL_SetSwapInterval((flags >> 1) & 1);
    if (g_DoubleBuffered)
        ReleaseLog("DOUBLE BUFFERED\n");

    // Centred on the screen, not on the game window.
    const int dialogX = (DisplayWidth(display, g_XScreen) - 480) / 2;
    // On a 1920x1080 screen the 480x240 dialog is placed at (720, 420).
    const int dialogY = (DisplayHeight(display, g_XScreen) - 240) / 2;
    // Reuses the main window's attributes, so the dialog gets the same event mask and its events
    // arrive in the same queue, to be told apart by window id. It is not mapped here.
    const Window dialog = XCreateWindow(display, root, dialogX, dialogY, 480, 240, 0,
                                        visual->depth, InputOutput, visual->visual,
                                        CWBorderPixel | CWColormap | CWEventMask, &attributes);
    g_DialogXWindow = dialog;
    XStoreName(display, dialog, caption);
    XSetWMProtocols(display, dialog, &deleteAtom, 1);
    // Marks the dialog as belonging to the main window, so that window managers can keep it above
    // the game.
    XSetTransientForHint(display, dialog, window);
    g_DialogWindow = new CDialogWindow();
    g_DialogWindow->Create(display, dialog, 480, 240);
    XFree(visual);

    if (flags & kWindowFullScreen)
    {
        Window_SetFullscreen(true);
        ReleaseLog("DeviceWidth/h %d by %d\n", g_DeviceWidth, g_DeviceHeight);
        ReleaseLog("ClientWidth/h %d by %d\n", g_ClientWidth, g_ClientHeight);
        ReleaseLog("RealDeviceWidth/h %d by %d\n", g_RealDeviceWidth, g_RealDeviceHeight);
        ReleaseLog("WindowWidth/h %d by %d\n", g_WindowWidth, g_WindowHeight);
    }
    return 1;
}

// Matches whole names in a space-separated list. A plain strstr would accept
// "GLX_EXT_swap_control" inside "GLX_EXT_swap_control_tear"; here that hit is rejected because the
// next character is '_', and the search goes on behind it.
static bool NamesExtension(const char* extensions, const char* name)
{
    const size_t n = strlen(name);
    for (const char* p = extensions; (p = strstr(p, name)) != nullptr; p += n)
    {
        const bool startOk = p == extensions || p[-1] == ' ';
        const bool endOk = p[n] == '\0' || p[n] == ' ';
        if (startOk && endOk)
            return true;
    }
    return false;
}

// Tries the EXT, SGI and MESA extensions in turn and stops at the first whose function can be
// resolved. An extension has to be listed as well, because glXGetProcAddress may return a non-null
// pointer for a function the driver does not support.
void GL_SetSwapInterval(int interval)
{
    if (g_XDisplay == nullptr || g_XWindow == 0)
        return;
    const char* extensions = glXQueryExtensionsString(g_XDisplay, g_XScreen);
    if (extensions == nullptr)
        extensions = "";
    ReleaseLog("sync = %d\n", interval);
    ReleaseLog("**** GLX Extensions ***\n%s\n", extensions);

    ReleaseLog("Checking for GLX_EXT_swap_control\n");
    if (NamesExtension(extensions, "GLX_EXT_swap_control"))
    {
        auto fn = reinterpret_cast<void (*)(Display*, GLXDrawable, int)>(
            glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")));
        if (fn)
        {
            fn(g_XDisplay, g_XWindow, interval);
            ReleaseLog("Vsync: GLX_EXT\n");
            return;
        }
    }
    ReleaseLog("Checking for GLX_SGI_swap_control\n");
    // The SGI function rejects an interval of 0, so it can turn vsync on but not off. Switching
    // off falls through to MESA.
    if (interval != 0 && NamesExtension(extensions, "GLX_SGI_swap_control"))
    {
        auto fn = reinterpret_cast<int (*)(int)>(glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalSGI")));
        if (fn)
        {
            fn(interval);
            ReleaseLog("Vsync: GLX_SGI\n");
            return;
        }
    }
    ReleaseLog("Checking for GLX_MESA_swap_control\n");
    if (NamesExtension(extensions, "GLX_MESA_swap_control"))
    {
        auto fn = reinterpret_cast<int (*)(unsigned)>(
            glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA")));
        if (fn)
        {
            fn(unsigned(interval));
            ReleaseLog("Vsync: GLX_MESA\n");
            return;
        }
    }
    ReleaseLog("Sync to vblank: Unable to switch on\n");
}

void GL_SwapBuffers()
{
    if (g_XDisplay && g_XWindow && g_DoubleBuffered)
        glXSwapBuffers(g_XDisplay, g_XWindow);
}

// Tears down in dependency order: context, dialog, windows, colormap, then the connection. Handles
// are cleared afterwards, so on a second call both guarded blocks are skipped.
void GL_ReleaseWindow()
{
    if (g_GLXContext)
    {
        // The context is detached from this thread first, as destroying a current context is
        // deferred until it is no longer current.
        if (!glXMakeCurrent(g_XDisplay, None, nullptr))
            ReleaseLog("Could not release drawing context.\n");
        glXDestroyContext(g_XDisplay, static_cast<GLXContext>(g_GLXContext));
        g_GLXContext = nullptr;
    }
    if (g_XDisplay)
    {
        XSync(g_XDisplay, False);
        // Called while the dialog's window and the display still exist. The object itself is
        // deleted only after the connection is closed.
        if (g_DialogWindow)
            g_DialogWindow->Release();
        if (g_DialogXWindow)
            XDestroyWindow(g_XDisplay, g_DialogXWindow);
        if (g_XWindow)
            XDestroyWindow(g_XDisplay, g_XWindow);
        if (g_Colormap)
            XFreeColormap(g_XDisplay, g_Colormap);
        XCloseDisplay(g_XDisplay);
        g_XDisplay = nullptr;
    }
    delete g_DialogWindow;
    g_DialogWindow = nullptr;
    g_XWindow = g_DialogXWindow = 0;
    g_Colormap = 0;
    g_WMDeleteWindow = 0;
    g_RealDeviceWidth = g_RealDeviceHeight = g_GameWidth = g_GameHeight = 0;
    g_DeviceWidth = g_DeviceHeight = 0;
    g_WindowWidth = g_WindowHeight = g_ClientWidth = g_ClientHeight = 0;
    g_WindowGeometry = {};
    g_DoubleBuffered = false;
    g_HasFocus = g_LostFocus = false;
    g_WindowModeIndex = -1;
    Window_ForgetState();
}

// X numbers the middle button 2 and the right button 3; the result swaps them, so right is 2 and
// middle is 3. Wheel steps 4 and 5 and side buttons 8 and 9 keep their numbers. Others, such as
// horizontal scrolling on 6 and 7, give 0, which the caller ignores.
int X11_MapButton(unsigned xButton)
{
    switch (xButton)
    {
    case 1: return 1;
    case 2: return 3;
    case 3: return 2;
    case 4: return 4;
    case 5: return 5;
    case 8: return 8;
    case 9: return 9;
    default: return 0;
    }
}

static void ReadPointer()
{
    Window root, child;
    int rootX, rootY, x, y;
    unsigned mask;
    // Fails when the pointer is on another screen; the last known position is then kept.
    if (XQueryPointer(g_XDisplay, g_XWindow, &root, &child, &rootX, &rootY, &x, &y, &mask))
    {
        g_MouseX = x;
        g_MouseY = y;
    }
}

static void Translate(XKeyEvent* key, KeySym* symbol, int* character)
{
    char text[4] = {};
    *symbol = 0;
    // Asks for at most one byte of text. Keys that produce none, such as the arrows, give
    // character 0 but still have a symbol. The cast below avoids sign extension, so byte 0xE9
    // becomes 233 and not a negative number.
    const int n = XLookupString(key, text, 1, symbol, nullptr);
    *character = n > 0 ? static_cast<unsigned char>(text[0]) : 0;
}

static bool IsCloseRequest(const XEvent& e)
{
    // Only format 32 messages hold their data in the long array, so the format is tested before
    // data.l is read.
    return e.type == ClientMessage && e.xclient.format == 32 &&
           static_cast<unsigned long>(e.xclient.data.l[0]) == g_WMDeleteWindow;
}

void Platform_HandleEvent(XEvent* event)
{
    XEvent& e = *event;
    // Dialog events are split off first. Otherwise clicks and keys in the dialog would reach the
    // game, and closing the dialog would stop it.
    if (g_DialogXWindow != 0 && e.xany.window == g_DialogXWindow)
    {
        if (g_DialogWindow)
            g_DialogWindow->HandleEvent(event);
        return;
    }
    switch (e.type)
    {
    case KeyPress:
    {
        KeySym symbol;
        int character;
        Translate(&e.xkey, &symbol, &character);
        X11_OnKeyDown(int(symbol), 0, character);
        X11_OnChar(int(symbol), character);
        // 0xFFC8 is the X keysym for F11. The key is still reported to the game before the toggle.
        if (symbol == 0xFFC8 && (g_GameHeader.windowFlags & kWindowF11Toggle))
            Window_SetFullscreen(!Window_GetFullscreen());
        break;
    }
    case KeyRelease:
    {
        // A release followed at once by a press of the same key at the same time is auto-repeat.
        if (XEventsQueued(g_XDisplay, QueuedAfterReading))
        {
            XEvent next;
            XPeekEvent(g_XDisplay, &next);
            if (next.type == KeyPress && next.xkey.time == e.xkey.time && next.xkey.keycode == e.xkey.keycode)
            {
                // Takes the matching press out of the queue and drops the release too. A held key
                // therefore gives one key-down, and one key-up when it is really let go.
                XNextEvent(g_XDisplay, &next);
                break;
            }
        }
        KeySym symbol;
        int character;
        Translate(&e.xkey, &symbol, &character);
        X11_OnKeyUp(int(symbol), 0, character);
        break;
    }
    case ButtonPress:
    case ButtonRelease:
    {
        // The position is updated before the button is reported, and also for buttons that map to
        // 0.
        g_MouseX = e.xbutton.x;
        g_MouseY = e.xbutton.y;
        const int button = X11_MapButton(e.xbutton.button);
        if (button != 0)
        {
            if (e.type == ButtonPress)
                X11_OnButtonDown(button);
            else
                X11_OnButtonUp(button);
        }
        break;
    }
    case MotionNotify:
        g_MouseX = e.xmotion.x;
        g_MouseY = e.xmotion.y;
        break;
    case FocusIn:
        g_HasFocus = true;
        break;
    case FocusOut:
    {
        g_HasFocus = false;
        Window focus = 0;
        int revert = 0;
        // FocusOut also arrives when focus has not really gone, for instance during a keyboard
        // grab, so the server is asked who holds it now.
        XGetInputFocus(g_XDisplay, &focus, &revert);
        if (focus != g_XWindow)
            g_LostFocus = true;
        break;
    }
    case Expose:
        // The count tells how many more Expose events follow. Waiting for 0 redraws once per
        // series instead of once per exposed rectangle.
        if (e.xexpose.count == 0)
        {
            ReadPointer();
            Run_MainFrame();
            GL_SwapBuffers();
        }
        break;
    case ConfigureNotify:
        // This event is also sent for plain moves, so the sizes are updated only when one of them
        // has changed.
        if (e.xconfigure.window == g_XWindow &&
            (e.xconfigure.width != g_WindowWidth || e.xconfigure.height != g_WindowHeight))
        {
            g_WindowWidth = g_DeviceWidth = g_ClientWidth = g_RealDeviceWidth = e.xconfigure.width;
            g_WindowHeight = g_DeviceHeight = g_ClientHeight = g_RealDeviceHeight = e.xconfigure.height;
            ReleaseLog("Window Size w=%d h=%d\n", e.xconfigure.width, e.xconfigure.height);
        }
        break;
    case ClientMessage:
        if (IsCloseRequest(e))
        {
            ReleaseLog("Window closed\n");
            // Only the flag changes here. The window stays valid, so the remaining queued events
            // can still be handled.
            g_Running = false;
        }
        break;
    default:
        break;
    }
}

void Platform_EventPump()
{
    if (g_XDisplay == nullptr)
        return;
    // Drains the queue completely, then updates the dialog once per call, however many events came
    // in.
    while (XPending(g_XDisplay))
    {
        XEvent e;
        XNextEvent(g_XDisplay, &e);
        Platform_HandleEvent(&e);
    }
    if (g_DialogWindow && g_DialogWindow->IsVisible())
        g_DialogWindow->Update();
}

// Blocks while the dialog is visible. Only dialog events, close requests and exposures are acted
// on; other main window events, such as keys and clicks, are taken from the queue and dropped, so
// they do not reach the game later.
void Platform_ModalEventPump()
{
    if (g_XDisplay == nullptr)
        return;
    for (;;)
    {
        // While the game runs, the loop ends once the dialog reports that it has closed. After a
        // close request it ends at once, unless g_ModalDisplay is set.
        if (g_Running)
        {
            if (g_DialogWindow && g_DialogWindow->HasClosed())
                return;
        }
        else if (!g_ModalDisplay)
            return;
        while (XPending(g_XDisplay))
        {
            XEvent e;
            XNextEvent(g_XDisplay, &e);
            if (g_DialogXWindow != 0 && e.xany.window == g_DialogXWindow)
            {
                if (g_DialogWindow)
                    g_DialogWindow->HandleEvent(&e);
            }
            else if (IsCloseRequest(e))
            {
                ReleaseLog("Window closed\n");
                g_Running = false;
            }
            else if (e.type == Expose)
            {
                // Only presents the buffer, unlike the normal handler, which runs Run_MainFrame:
                // the game does not advance while the dialog is up.
                ReadPointer();
                GL_SwapBuffers();
            }
        }
        // Sampled before the update, so the exit test below uses the state at the start of this
        // pass. Without a visible dialog the function handles pending events once, swaps and
        // returns.
        const bool visible = g_DialogWindow && g_DialogWindow->IsVisible();
        if (visible)
            g_DialogWindow->Update();
        GL_SwapBuffers();
        if (!visible)
            return;
    }
}

static char* g_SplashFile = nullptr;
static GLTexture* g_SplashTexture = nullptr;
// True once the file has been read, even if decoding gave no texture, so that a bad image is not
// decoded again on each call.
static bool g_SplashLoaded = false;

// Passing -1 frees the splash and resets the state, so a later call loads it again. Other values
// load it on first use and draw it over the whole window. Presenting the result is left to the
// caller, as nothing here swaps buffers.
bool Splash_Draw(int n)
{
    if (n == -1)
    {
        MEM_FREE(g_SplashFile);
        g_SplashFile = nullptr;
        Graphics_FreeTexture(g_SplashTexture);
        g_SplashTexture = nullptr;
        g_SplashLoaded = false;
        return true;
    }
    if (!g_SplashLoaded)
    {
        int64_t size = 0;
        g_SplashFile = LoadSave_ReadBundleFile("splash.png", &size);
        if (g_SplashFile == nullptr)
        {
            // A missing splash is skipped, not fatal: the game can run without it.
            fprintf(stderr, "Unable to load the splash file\n");
            // g_SplashLoaded stays false here, so the next call tries to read the file again.
            return false;
        }
        int w = 0, h = 0;
        if (uint8_t* pixels = DecodePNG(g_SplashFile, int(size), &w, &h))
        {
            g_SplashTexture = Graphics_CreateTextureFromPixels(pixels, w, h, nullptr);
            FreeDecodedPNG();
        }
        g_SplashLoaded = true;
    }
    Graphics_SetViewport(0, 0, g_WindowWidth, g_WindowHeight);
    Graphics_Clear(0xFF000000u, 0, 1, 1.0f);
    Graphics_SetOrthoCamera(0.0f, 0.0f, float(g_WindowWidth), float(g_WindowHeight), 0.0f);
    const float w = float(g_WindowWidth), h = float(g_WindowHeight);
    const uint32_t white = 0xFFFFFFFFu;
    // Two triangles cover the window: (0,0), (w,0), (w,h) and (w,h), (0,h), (0,0). The first two
    // values of a vertex run from 0 to 1 across the texture, which stretches the image to the
    // window without keeping its proportions.
    VertexPCT* v = static_cast<VertexPCT*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, g_SplashTexture, 24, 6));
    v[0] = VertexPCT{0, 0, white, 0, 0, 0};
    v[1] = VertexPCT{1, 0, white, w, 0, 0};
    v[2] = VertexPCT{1, 1, white, w, h, 0};
    v[3] = VertexPCT{1, 1, white, w, h, 0};
    v[4] = VertexPCT{0, 1, white, 0, h, 0};
    v[5] = VertexPCT{0, 0, white, 0, 0, 0};
    return true;
}

static char* g_ExeName = nullptr;

const char* Platform_GetExeName()
{
    if (g_ExeName == nullptr)
    {
        char path[4096];
        // readlink does not terminate the string, so one byte is held back for the terminator. On
        // failure it returns -1, and an empty name is stored and cached.
        const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
        path[n > 0 ? n : 0] = '\0';
        ReleaseLog("ExeName= %s\n", path);
        const size_t len = strlen(path) + 1;
        g_ExeName = static_cast<char*>(MEM_ALLOC_NOCLEAR(len));
        memcpy(g_ExeName, path, len);
    }
    return g_ExeName;
}

const char* Platform_GetBundlePrefix()
{
    return "assets/";
}

// Turns a game name into a single folder name by dropping slashes and then pairs of dots, so the
// result cannot climb out of its parent folder. For example, "../../x" becomes "....x", then
// "..x", then "x". Names are cut to outSize - 1 kept characters, a null name gives an empty
// string, and an outSize of 0 or less leaves the buffer untouched.
void Platform_SaveFolderName(const char* gameName, char* out, int outSize)
{
    if (outSize <= 0)
        return;
    int n = 0;
    for (const char* p = gameName ? gameName : ""; *p && n < outSize - 1; ++p)
        if (*p != '/')
            out[n++] = *p;
    out[n] = '\0';
    // Removing one ".." can join two dots into another, so repeat until none is left.
    for (char* dots; (dots = strstr(out, "..")) != nullptr;)
        memmove(dots, dots + 2, strlen(dots + 2) + 1);
}

static char* g_SaveDirectory = nullptr;

// The returned string belongs to this module and stays valid until Platform_ForgetSaveDirectory is
// called.
const char* Platform_GetSaveDirectory()
{
    if (g_SaveDirectory)
        return g_SaveDirectory;
    const char* home = getenv("HOME");
    char name[1024];
    Platform_SaveFolderName(g_GameHeader.gameName, name, sizeof(name));
    // Nothing is cached in this case, so a later call tries again once HOME and the game name are
    // available.
    if (home == nullptr || name[0] == '\0')
        return "";
    // The first snprintf only measures. With HOME as /home/u and the name MyGame, the path
    // /home/u/.config/MyGame// has 24 characters, so 25 bytes are allocated. The trailing slashes
    // let a file name be appended directly.
    const int n = snprintf(nullptr, 0, "%s/.config/%s//", home, name) + 1;
    g_SaveDirectory = static_cast<char*>(MEM_ALLOC_NOCLEAR(size_t(n)));
    snprintf(g_SaveDirectory, size_t(n), "%s/.config/%s//", home, name);
    File_EnsureDirectory(g_SaveDirectory);
    ReleaseLog("SavePrePend %s \n", g_SaveDirectory);
    return g_SaveDirectory;
}

// Makes the next Platform_GetSaveDirectory call rebuild the path from the current game name.
// Pointers returned earlier become invalid.
void Platform_ForgetSaveDirectory()
{
    MEM_FREE(g_SaveDirectory);
    g_SaveDirectory = nullptr;
}

bool Platform_StartupSplashWanted()
{
    return false;
}

void Platform_ProcessMessages() {}
