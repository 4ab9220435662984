// The X11 window with its GLX context, the event pump, the splash, and the small platform services
// of the same unit (executable name, bundle prefix, save directory).
#pragma once

#include <cstdint>

struct _XDisplay;
union _XEvent;
class CDialogWindow;

extern _XDisplay* g_XDisplay;
extern int g_XScreen;
extern unsigned long g_XWindow; // 0 when no window exists (the shutdown's mark)
extern void* g_GLXContext;
extern bool g_DoubleBuffered;
extern unsigned long g_DialogXWindow;
extern CDialogWindow* g_DialogWindow;
extern unsigned long g_WMDeleteWindow;

// Sizes: the requested window size clamped to the screen is the real device size, the client size
// and the window size; the header's size is the game size.
extern int g_RealDeviceWidth, g_RealDeviceHeight;
extern int g_GameWidth, g_GameHeight;
extern int g_DeviceWidth, g_DeviceHeight; // the display size
struct WindowGeometry
{
    int x, y;
    unsigned width, height, border, depth;
};
extern WindowGeometry g_WindowGeometry;
extern float g_DpiX, g_DpiY;
extern int g_MouseX, g_MouseY;
extern bool g_HasFocus;
extern bool g_LostFocus; // focus went to another window
extern bool g_ModalDisplay; // set while the splash runs
extern const char* g_CaptionOverride; // the platform layer's caption, else the header's

// Opens the display (exit status 1 without one) and creates the window of the requested size
// clamped to the screen.
void CreateDesktopWindow(int width, int height);
int CreateGLWindow(const char* caption, int width, int height, int fullScreen);
void GL_SetSwapInterval(int interval);
void GL_SwapBuffers();
void GL_ReleaseWindow();

// One pass over every pending X event of the main loop.
void Platform_EventPump();
// Handles one X event as the main loop's pump does.
void Platform_HandleEvent(_XEvent* event);
void Platform_ModalEventPump();
// Engine button for an X button, 0 for buttons that are ignored.
int X11_MapButton(unsigned xButton);

// Draws the splash stretched over the display; -1 releases it. False when there is no splash image.
bool Splash_Draw(int n);

const char* Platform_GetExeName();
const char* Platform_GetBundlePrefix();
const char* Platform_GetSaveDirectory();
// Forgets the directory kept for the run (a test process runs one game after another).
void Platform_ForgetSaveDirectory();
// The save folder's name for a game name: every "/" and ".." removed so that it stays inside the
// save root.
void Platform_SaveFolderName(const char* gameName, char* out, int outSize);

// Hooks of the start-up that do nothing on Linux.
bool Platform_StartupSplashWanted();
void Platform_ProcessMessages();
