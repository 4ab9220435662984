// Linux platform services around the X11 window: full screen, caption, centring and cursors.
#pragma once

void Window_SetFullscreen(bool on);
bool Window_GetFullscreen();
void Window_SetCaption(bool force);
void WindowCentre();
void Window_ApplyModeAndCentre();
void Cursor_CreateInvisible();
void Cursor_Free();
