// The debug overlay: frame statistics with timing bars of the frame's stages, the banner, its touch
// menu and the audio displays, drawn over the finished frame in window pixels with the runner's
// own font.
#pragma once

#include <cstdint>

struct GLTexture;

// Bits of g_DebugOverlayFlags (Run_CommandLine.h).
constexpr uint32_t kOverlayBanner = 0x1;
constexpr uint32_t kOverlayStatistics = 0x2;
constexpr uint32_t kOverlayMenu = 0x8;
constexpr uint32_t kOverlayAudio = 0x10;
constexpr uint32_t kOverlayStreaming = 0x20;

constexpr int32_t kTimingMarkerMax = 1024;

extern bool g_DebuggerHalted;

void TimingBar_BeginFrame();
void TimingBar_Push(uint32_t colour, const char* name);
void TimingBar_Pop();
// Markers taken in the current frame, the root one included.
int32_t TimingBar_MarkerCount();
void DebugOverlay_Init();
void DebugOverlay_Draw();
// Saves the render state and draws in window pixels until DebugOverlay_EndDraw restores it.
void DebugOverlay_BeginDraw();
void DebugOverlay_EndDraw();
// The debug font (built-in image 15), made on first use; the older default font draws with it too.
GLTexture* DebugOverlay_FontGLTexture();
int32_t DebugOverlay_FontTexture();
float DebugOverlay_LineHeight();
// The rate a frame of that many microseconds stands for; 0 for a frame of no measurable time.
float DebugOverlay_FramesPerSecond(int64_t frameTime);
// The frames-per-second value the last drawn frame measured.
float DebugOverlay_LastFps();
// Forgets the taps of an opening gesture made so far.
void DebugOverlay_ResetGesture();
