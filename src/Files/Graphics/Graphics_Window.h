// The renderer's side of the window: caption and the window size as the renderer tracks it.
#pragma once

extern char* g_WindowCaption;
// stand-in: the renderer's copy of the window size; the window settings and device ports come later.
extern int g_RendererWindowWidth;
extern int g_RendererWindowHeight;

// Stores a copy of the caption and sets the X window's title from it.
void SetWindowCaption(const char* caption, bool force);
