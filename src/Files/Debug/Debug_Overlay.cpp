#include "Files/Debug/Debug_Overlay.h"

#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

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
