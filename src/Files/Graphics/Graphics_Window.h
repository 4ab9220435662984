// The renderer's side of the window: the settings scripts set and read (colour, caption, size
// limits, the window size as the renderer tracks it), the letterboxed rectangle in which the
// application surface is shown, and the device ports through which window, port and room
// coordinates map.
#pragma once

#include <cstdint>

// One view of the room being drawn: where its port lies and which part of the room it shows.
struct DevicePort
{
    bool m_used;
    float m_roomX, m_roomY, m_roomWidth, m_roomHeight;
    float m_portX, m_portY, m_portWidth, m_portHeight; // in the units of the room's view ports
    float m_angle;                                      // degrees
    int32_t m_surfaceId;                                // -1 the screen
    int32_t m_cameraId;
};

constexpr int32_t kDevicePortCount = 32;

extern DevicePort g_DevicePorts[kDevicePortCount];
extern int32_t g_DevicePortCount;
// Application-surface pixels per port unit; room drawing sets them each frame.
extern float g_PortScaleX, g_PortScaleY;
extern bool g_AppSurfaceEnabled;
extern bool g_AppSurfaceInUse; // for the frame being drawn
// Whether room drawing copies the application surface to the window at the end of each frame.
extern bool g_AppSurfaceDrawEnabled;
// Whether that copy goes through the letterboxed, render-state-reset path.
extern bool g_AppSurfaceLetterbox;
extern bool g_KeepAspectRatio;
// Where the application surface was last drawn in the window (edges): the horizontal extent of the
// drawn area, from the window's top to its bottom.
struct PresentRect
{
    int32_t left, top, right, bottom;
};
extern PresentRect g_WindowPresentRect;
extern uint32_t g_WindowColour; // colour word, top byte 0xFF
extern int32_t g_WindowMinWidth, g_WindowMaxWidth, g_WindowMinHeight, g_WindowMaxHeight;
extern int32_t g_WindowStateWidth, g_WindowStateHeight;
extern char* g_WindowCaption;

void InitWindowState();
void SetAppSurfaceDrawEnable(bool enabled);
int32_t GetWindowWidth();
int32_t GetWindowHeight();
void SetWindowMinWidth(int32_t value);
void SetWindowMaxWidth(int32_t value);
void SetWindowMinHeight(int32_t value);
void SetWindowMaxHeight(int32_t value);

// Letterbox bars (horizontal, vertical) of the current frame.
void GetLetterboxBars(int32_t* h, int32_t* v);
// Edges, not sizes.
void GetAppSurfaceDrawRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);

void SetDevicePort(int32_t index, int32_t surfaceId, int32_t cameraId, float portX, float portY, float portWidth,
                   float portHeight, float roomX, float roomY, float roomWidth, float roomHeight, float angle);
void ClearDevicePort(int32_t index);
// Write nothing and answer false when the port cannot map (see the definitions).
bool DevicePortToRoom(int32_t index, int32_t windowX, int32_t windowY, int32_t* roomX, int32_t* roomY);
// The outputs start as the nearest integers of the room position.
void RoomToDevicePort(int32_t index, float roomX, float roomY, int32_t* portX, int32_t* portY);
int32_t FindViewAtWindowPos(int32_t windowX, int32_t windowY);
void WindowToRoom(int32_t windowX, int32_t windowY, int32_t* roomX, int32_t* roomY);

int32_t GetViewMouseX(int32_t view);
int32_t GetViewMouseY(int32_t view);
int32_t GetWindowMouseX();
int32_t GetWindowMouseY();
int32_t GetViewsMouseX(int32_t device);
int32_t GetViewsMouseY(int32_t device);

// Sizes outside 1..65535 change nothing (the X server would refuse them and end the process).
void SetWindowRect(int32_t x, int32_t y, int32_t width, int32_t height);
bool WindowSizeAcceptable(int32_t width, int32_t height);
void SetWindowColour(int32_t colour);
int32_t GetWindowColour();
// Stores a copy of the caption and sets the X window's title from it.
void SetWindowCaption(const char* caption, bool force);
const char* GetWindowCaption();

// Float to integer steps that never overflow: NaN gives 0, values past the range its end.
int32_t ClampToInt32(double v);
int32_t NearestInt32(double v); // ties to even

// ---- Neighbours ----

// The input layer's: the mouse position of a device (0-9) in window pixels.
