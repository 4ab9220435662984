// Linux platform services around the X11 window: full screen, caption, centring, position and
// size, pointer warping and cursors.
#pragma once

// The full-screen flag and the mode-changed flag, set when full screen is switched.
extern bool g_WindowFullscreen;
extern bool g_WindowModeChanged;

void Window_SetFullscreen(bool on);
bool Window_GetFullscreen();
void Window_SetCaption(bool force);
void WindowCentre();
void Window_ApplyModeAndCentre();
void Cursor_CreateInvisible();
void Cursor_Free();
void Window_SetPosition(int x, int y);
void Window_SetSize(int width, int height);
int Window_GetX();
int Window_GetY();
int Window_GetWidth();
int Window_GetHeight();
void Window_WarpMouse(int x, int y);
void Window_SetCursor(int kind);
int Window_GetCursor();
// The window is gone (its X resources went with the display): full screen off, no cursors.
void Window_ForgetState();
// The window is mapped and viewable.
bool Window_GetVisible();
int Display_GetOrientation();
