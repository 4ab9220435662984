#include "Files/Debug/Debug_Overlay.h"

#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"

// stand-in: the overlay draws nothing and the bars time nothing until the debug overlay exists;
// the frame start still zeroes the back end's per-frame counters.
__attribute__((weak)) void TimingBar_BeginFrame()
{
    g_FrameBatchCount = 0;
    g_FrameTextureSwaps = 0;
}
__attribute__((weak)) void TimingBar_Push(uint32_t colour, const char* name) {}
__attribute__((weak)) void TimingBar_Pop() {}
__attribute__((weak)) void DebugOverlay_Init() {}
__attribute__((weak)) void DebugOverlay_Draw() {}

// stand-in: the overlay's own begin and end of drawing save and restore the whole render state;
// until then the batch is flushed around a window-pixel view, which the next frame sets anew.
__attribute__((weak)) void DebugOverlay_BeginDraw()
{
    Graphics_Flush();
    SetViewport(0, 0, g_ClientWidth, g_ClientHeight);
    SetViewArea(0.0f, 0.0f, float(g_ClientWidth), float(g_ClientHeight), 0.0f);
}
__attribute__((weak)) void DebugOverlay_EndDraw()
{
    Graphics_Flush();
}
