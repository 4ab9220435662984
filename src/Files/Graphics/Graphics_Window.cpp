/*
 * Keeps the window settings and a table of device ports, and converts positions between window
 * pixels, port units and room coordinates. A window position first loses its letterbox bar and is
 * scaled to the application surface, then goes through a port's camera matrix or, for older data,
 * through its room rectangle and angle. The mouse functions build on this by choosing the port of
 * a visible view that draws to the screen. Ports have to be set before they can map anything, and
 * the bars are worked out again on each conversion from the current sizes.
 */
#include "Files/Graphics/Graphics_Window.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Linux/LoomcraftM_Platform.h"
#include "Platform/MemoryManager.h"

DevicePort g_DevicePorts[kDevicePortCount] = {};
// Number of entries with m_used set. SetDevicePort, ClearDevicePort and InitWindowState change the
// flag and the count together.
int32_t g_DevicePortCount = 0;
float g_PortScaleX = 1.0f, g_PortScaleY = 1.0f;
bool g_AppSurfaceEnabled = true;
bool g_AppSurfaceInUse = true;
bool g_AppSurfaceDrawEnabled = true;
bool g_AppSurfaceLetterbox = true;
bool g_KeepAspectRatio = false;
PresentRect g_WindowPresentRect = {0, 0, 0, 0};
uint32_t g_WindowColour = 0xFF000000u;
int32_t g_WindowMinWidth = -1, g_WindowMaxWidth = -1, g_WindowMinHeight = -1, g_WindowMaxHeight = -1;
int32_t g_WindowStateWidth = 640, g_WindowStateHeight = 480;
// Owned copy of the caption, null until the first SetWindowCaption.
char* g_WindowCaption = nullptr;

// Converting an out-of-range double to an integer is undefined in C++, so the limits are tested
// first and NaN becomes 0. Inside the range the fraction is cut off: 3.9 gives 3 and -3.9 gives
// -3.
int32_t ClampToInt32(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (v <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

// Under the default rounding mode halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
int32_t NearestInt32(double v)
{
    return ClampToInt32(std::nearbyint(v));
}

namespace
{
// The size of the screen render target; before the device exists, the client size.
void ScreenSize(float* w, float* h)
{
    if (g_ScreenRenderTarget != nullptr)
    {
        *w = float(g_ScreenRenderTarget->width);
        *h = float(g_ScreenRenderTarget->height);
        return;
    }
    *w = float(g_ClientWidth);
    *h = float(g_ClientHeight);
}

// The application surface's size; while no application surface exists the room is drawn straight
// into the window, which is then what the ports fill.
void AppSize(float* w, float* h)
{
    if (g_ApplicationSurface != kNoApplicationSurface)
    {
        *w = float(g_AppSurfaceWidth);
        *h = float(g_AppSurfaceHeight);
        return;
    }
    ScreenSize(w, h);
}

// Tests a value before it is used as a divisor: zero, infinities and NaN are refused, negative
// values pass.
bool Usable(float v)
{
    return std::isfinite(v) && v != 0.0f;
}

// The one way from an index to a port for the conversions; an index out of range and a cleared
// slot both give null.
const DevicePort* UsedPort(int32_t index)
{
    if (index < 0 || index >= kDevicePortCount)
        return nullptr;
    const DevicePort* port = &g_DevicePorts[index];
    return port->m_used ? port : nullptr;
}

// Window pixels to application-surface pixels in port units on one axis, the bar subtracted;
// false when the client area, the surface or the scale leaves nothing to map through.
bool ToPortUnits(int32_t window, int32_t bar, int32_t client, float app, float scale, int32_t* out)
{
    const float span = float(client) - 2.0f * float(bar);
    // Written as negated comparisons so that NaN is refused as well. With client 1000, bar 100,
    // surface 400 and scale 1 the span is 800, and window pixel 500 maps to 400 / 800 * (500 -
    // 100) = 200.
    if (!(span > 0.0f) || !(app > 0.0f) || !Usable(scale))
        return false;
    *out = ClampToInt32(double(app / span / scale * (float(window) - float(bar))));
    return true;
}

// A candidate port for the mouse: a port of a visible room view that draws to the screen.
bool Candidate(int32_t index)
{
    // Views are numbered 0 to 7, so the index is limited to 8 before m_views is read, independent
    // of the port table's size.
    if (g_CurrentRoom == nullptr || index < 0 || index >= 8 || UsedPort(index) == nullptr)
        return false;
    const RoomView* view = g_CurrentRoom->m_views[index];
    return view != nullptr && view->visible && view->surfaceId == -1;
}

// Whether the window position lies in the candidate's port (camera mode) or its mapped room point
// in the view's room rectangle.
bool Contains(int32_t index, int32_t windowX, int32_t windowY, int32_t roomX, int32_t roomY)
{
    const DevicePort& port = g_DevicePorts[index];
    // With cameras the test is made in port units, as the camera may turn or stretch the room
    // area. The older path tests the room point that the caller has already mapped.
    if (g_IsDataVersion2)
    {
        int32_t h = 0, v = 0;
        GetLetterboxBars(&h, &v);
        float appW = 0, appH = 0;
        AppSize(&appW, &appH);
        int32_t px = 0, py = 0;
        if (!ToPortUnits(windowX, h, g_ClientWidth, appW, g_PortScaleX, &px) ||
            !ToPortUnits(windowY, v, g_ClientHeight, appH, g_PortScaleY, &py))
            return false;
        // The left and top edges belong to the port, the right and bottom edges do not. Of two
        // ports side by side at 0 and 320, each 320 wide, position 320 therefore belongs to the
        // second alone.
        return port.m_portX <= float(px) && float(px) < port.m_portX + port.m_portWidth && port.m_portY <= float(py) &&
               float(py) < port.m_portY + port.m_portHeight;
    }
    return port.m_roomX <= float(roomX) && float(roomX) < port.m_roomX + port.m_roomWidth &&
           port.m_roomY <= float(roomY) && float(roomY) < port.m_roomY + port.m_roomHeight;
}

bool AnyCandidate()
{
    for (int32_t i = 0; i < 8; ++i)
        if (Candidate(i))
            return true;
    return false;
}
} // namespace

// Clears the port flags along with their count. The port fields keep old values, which UsedPort
// hides until the slot is set again.
void InitWindowState()
{
    g_AppSurfaceEnabled = true;
    g_AppSurfaceInUse = true;
    for (DevicePort& port : g_DevicePorts)
        port.m_used = false;
    g_DevicePortCount = 0;
}

void SetAppSurfaceDrawEnable(bool enabled)
{
    g_AppSurfaceDrawEnabled = enabled;
}

int32_t GetWindowWidth()
{
    return g_WindowStateWidth;
}

int32_t GetWindowHeight()
{
    return g_WindowStateHeight;
}

// The four limit setters store the value and do nothing more; SetWindowRect does not consult them.
void SetWindowMinWidth(int32_t value)
{
    g_WindowMinWidth = value;
}

void SetWindowMaxWidth(int32_t value)
{
    g_WindowMaxWidth = value;
}

void SetWindowMinHeight(int32_t value)
{
    g_WindowMinHeight = value;
}

void SetWindowMaxHeight(int32_t value)
{
    g_WindowMaxHeight = value;
}

// Gives the width of the bar on each side, with at most one of the two directions non-zero. Both
// are 0 when the aspect ratio is not kept, the application surface is not in use or a size is not
// positive.
void GetLetterboxBars(int32_t* h, int32_t* v)
{
    *h = *v = 0;
    if (!g_KeepAspectRatio || !g_AppSurfaceInUse)
        return;
    float W = 0, H = 0, appW = 0, appH = 0;
    ScreenSize(&W, &H);
    AppSize(&appW, &appH);
    if (!(appW > 0.0f) || !(appH > 0.0f) || !(W > 0.0f) || !(H > 0.0f))
        return;
    const float aspect = appW / appH;
    // A screen taller than the surface's shape gets bars above and below: 1280 by 1024 with a 640
    // by 480 surface needs 960 rows, so v is (1024 - 960) / 2 = 32. Otherwise they go left and
    // right: 1920 by 1080 uses 1440 columns and h is 240.
    if (H > W / aspect)
        *v = ClampToInt32(double((H - W * appH / appW) * 0.5f));
    else
        *h = ClampToInt32(double((W - aspect * H) * 0.5f));
}

// Right and bottom are edge positions, not sizes. The whole screen is the starting answer and
// stays when no letterboxing applies.
void GetAppSurfaceDrawRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom)
{
    float W = 0, H = 0, appW = 0, appH = 0;
    ScreenSize(&W, &H);
    AppSize(&appW, &appH);
    *left = *top = 0;
    *right = ClampToInt32(W);
    *bottom = ClampToInt32(H);
    if (!g_KeepAspectRatio || !g_AppSurfaceInUse || !(appW > 0.0f) || !(appH > 0.0f) || !(W > 0.0f) || !(H > 0.0f))
        return;
    int32_t h = 0, v = 0;
    GetLetterboxBars(&h, &v);
    const float aspect = appW / appH;
    // Has to be the same comparison as in GetLetterboxBars, or the bar would be applied on the
    // wrong axis. For 1920 by 1080 and a 640 by 480 surface, left is 240 and right is 240 + 1440 =
    // 1680.
    if (H > W / aspect)
    {
        *top = v;
        *bottom = ClampToInt32(double(float(v) + W * appH / appW));
    }
    else
    {
        *left = h;
        *right = ClampToInt32(double(float(h) + aspect * H));
    }
}

void SetDevicePort(int32_t index, int32_t surfaceId, int32_t cameraId, float portX, float portY, float portWidth,
                   float portHeight, float roomX, float roomY, float roomWidth, float roomHeight, float angle)
{
    if (index < 0 || index >= kDevicePortCount)
        return;
    DevicePort& port = g_DevicePorts[index];
    // Counts a slot the first time it is taken; setting port 2 twice replaces its values but
    // raises the count once.
    if (!port.m_used)
        ++g_DevicePortCount;
    port.m_used = true;
    port.m_surfaceId = surfaceId;
    port.m_cameraId = cameraId;
    port.m_portX = portX;
    port.m_portY = portY;
    port.m_portWidth = portWidth;
    port.m_portHeight = portHeight;
    port.m_roomX = roomX;
    port.m_roomY = roomY;
    port.m_roomWidth = roomWidth;
    port.m_roomHeight = roomHeight;
    port.m_angle = angle;
}

void ClearDevicePort(int32_t index)
{
    // Returning early for an unused slot keeps the count from being lowered twice.
    if (index < 0 || index >= kDevicePortCount || !g_DevicePorts[index].m_used)
        return;
    g_DevicePorts[index].m_used = false;
    --g_DevicePortCount;
}

// Outputs are written only when this returns true; WindowToRoom relies on that to keep its earlier
// value after a failure.
bool DevicePortToRoom(int32_t index, int32_t windowX, int32_t windowY, int32_t* roomX, int32_t* roomY)
{
    const DevicePort* port = UsedPort(index);
    if (port == nullptr || !Usable(port->m_portWidth) || !Usable(port->m_portHeight))
        return false;
    int32_t h = 0, v = 0;
    GetLetterboxBars(&h, &v);
    float appW = 0, appH = 0;
    AppSize(&appW, &appH);
    int32_t wx = 0, wy = 0;
    if (!ToPortUnits(windowX, h, g_ClientWidth, appW, g_PortScaleX, &wx) ||
        !ToPortUnits(windowY, v, g_ClientHeight, appH, g_PortScaleY, &wy))
        return false;
    // The port origin loses its fraction before it is subtracted: with wx 150 and a port at 100.7
    // the result is 50.
    const int32_t px = ClampToInt32(double(wx) - std::trunc(double(port->m_portX)));
    const int32_t py = ClampToInt32(double(wy) - std::trunc(double(port->m_portY)));

    if (g_IsDataVersion2)
    {
        CCamera* camera = g_CameraManager.GetCamera(port->m_cameraId);
        // Without a camera the position relative to the port is returned as it is, and the call
        // still succeeds.
        if (camera == nullptr)
        {
            *roomX = px;
            *roomY = py;
            return true;
        }
        // The inverse matrix read below is stale while the camera is marked dirty.
        if (camera->IsDirty())
            camera->RebuildMatrices();
        // Maps the port to the range -1 to 1 that the inverse matrix expects: in a port 320 wide,
        // 0 gives -1 and 160 gives 0. The half added below makes the truncating clamp round
        // positive results to the nearest pixel, so 12.6 gives 13.
        const float nx = float(px) / port->m_portWidth * 2.0f - 1.0f;
        const float ny = float(py) / port->m_portHeight * 2.0f - 1.0f;
        const float* m = camera->m_invViewProjMat;
        *roomX = ClampToInt32(double(m[0] * nx + m[4] * ny + m[12] + 0.5f));
        *roomY = ClampToInt32(double(m[1] * nx + m[5] * ny + m[13] + 0.5f));
        return true;
    }

    // Scales port pixels to room units; a port 640 wide showing 320 room units turns 100 into 50.
    const float sx = float(px) * port->m_roomWidth / port->m_portWidth;
    const float sy = float(py) * port->m_roomHeight / port->m_portHeight;
    if (std::fabs(port->m_angle) < 0.0001f)
    {
        *roomX = NearestInt32(double(sx + port->m_roomX));
        *roomY = NearestInt32(double(sy + port->m_roomY));
        return true;
    }
    // Degrees to radians with the sign opposite to RoomToDevicePort, because this undoes the
    // view's turn around the centre of its room rectangle. At 90 degrees a point 10 to the right
    // of the centre ends up 10 below it.
    const float t = port->m_angle * -3.1415927f / 180.0f;
    const float dx = sx - port->m_roomWidth / 2.0f, dy = sy - port->m_roomHeight / 2.0f;
    const float c = std::cos(t), s = std::sin(t);
    *roomX = NearestInt32(double(port->m_roomWidth / 2.0f + port->m_roomX + c * dx + s * dy));
    *roomY = NearestInt32(double(port->m_roomHeight / 2.0f + port->m_roomY - s * dx + c * dy));
    return true;
}

// The answer is in port units; letterbox bars and window scaling are not added. An unused port, a
// missing camera or an unusable size leaves the rounded room position in the outputs.
void RoomToDevicePort(int32_t index, float roomX, float roomY, int32_t* portX, int32_t* portY)
{
    *portX = NearestInt32(double(roomX));
    *portY = NearestInt32(double(roomY));
    const DevicePort* port = UsedPort(index);
    if (port == nullptr || !Usable(port->m_roomWidth) || !Usable(port->m_roomHeight))
        return;

    if (g_IsDataVersion2)
    {
        const CCamera* camera = g_CameraManager.GetCamera(port->m_cameraId);
        if (camera == nullptr)
            return;
        const float* m = camera->m_viewProjMat;
        // The homogeneous divisor of the projected point, checked before the two divisions below.
        const float w = m[3] * roomX + m[7] * roomY + m[15];
        if (!Usable(w))
            return;
        // After the division the visible range is -1 to 1, and the lines below stretch it over the
        // port. For a port at 100 that is 640 wide, -1 lands on 100 and 0 on 420.
        const float nx = (m[0] * roomX + m[4] * roomY + m[12]) / w;
        const float ny = (m[1] * roomX + m[5] * roomY + m[13]) / w;
        *portX = ClampToInt32(double((nx * 0.5f + 0.5f) * port->m_portWidth + port->m_portX));
        *portY = ClampToInt32(double((ny * 0.5f + 0.5f) * port->m_portHeight + port->m_portY));
        return;
    }

    const float bx = (roomX - port->m_roomX) * port->m_portWidth / port->m_roomWidth;
    const float by = (roomY - port->m_roomY) * port->m_portHeight / port->m_roomHeight;
    if (std::fabs(port->m_angle) < 0.01f)
    {
        *portX = NearestInt32(double(bx + port->m_portX));
        *portY = NearestInt32(double(by + port->m_portY));
        return;
    }
    const float t = port->m_angle * 3.1415927f / 180.0f;
    const float dx = bx - port->m_portWidth / 2.0f, dy = by - port->m_portHeight / 2.0f;
    const float c = std::cos(t), s = std::sin(t);
    *portX = NearestInt32(double(port->m_portWidth / 2.0f + port->m_portX + c * dx + s * dy));
    *portY = NearestInt32(double(port->m_portHeight / 2.0f + port->m_portY - s * dx + c * dy));
}

int32_t FindViewAtWindowPos(int32_t windowX, int32_t windowY)
{
    // Runs from the highest index down, so where ports overlap the later view wins. WindowToRoom
    // uses the same order, which keeps the two in agreement.
    for (int32_t i = kDevicePortCount - 1; i >= 0; --i)
    {
        if (!Candidate(i))
            continue;
        int32_t roomX = 0, roomY = 0;
        if (DevicePortToRoom(i, windowX, windowY, &roomX, &roomY) && Contains(i, windowX, windowY, roomX, roomY))
            return i;
    }
    return -1;
}

// Falls back in steps: the port under the position, then a candidate port that does not contain
// it, then the window stretched over the room. The window position is stored first as the answer
// when nothing can be mapped.
void WindowToRoom(int32_t windowX, int32_t windowY, int32_t* roomX, int32_t* roomY)
{
    *roomX = windowX;
    *roomY = windowY;
    int32_t h = 0, v = 0;
    GetLetterboxBars(&h, &v);
    if (g_CurrentRoom != nullptr && AnyCandidate())
    {
        for (int32_t i = kDevicePortCount - 1; i >= 0; --i)
        {
            // Writes straight into the outputs. When no port contains the position, the loop ends
            // with the mapping of the lowest candidate that could be mapped, so a mouse outside
            // the ports still gets a room position.
            if (!Candidate(i) || !DevicePortToRoom(i, windowX, windowY, roomX, roomY))
                continue;
            if (Contains(i, windowX, windowY, *roomX, *roomY))
                return;
        }
        return;
    }
    // Used when no view qualifies: the area between the bars is spread over the whole room. With
    // client width 1000, bar 100 and room width 400, window 500 gives (500 - 100) * 0.5 = 200.
    // Without a room the factor is 1 and just the bar is removed.
    const double spanX = double(g_ClientWidth) - 2.0 * h, spanY = double(g_ClientHeight) - 2.0 * v;
    const double fx = g_CurrentRoom != nullptr ? double(g_CurrentRoom->m_width) / spanX : 1.0;
    const double fy = g_CurrentRoom != nullptr ? double(g_CurrentRoom->m_height) / spanY : 1.0;
    // A zero span makes the factor infinite or NaN; the outputs then keep the window position.
    if (!std::isfinite(fx) || !std::isfinite(fy) || !(spanX > 0.0) || !(spanY > 0.0))
        return;
    *roomX = ClampToInt32((double(windowX) - h) * fx);
    *roomY = ClampToInt32((double(windowY) - v) * fy);
}

// Uses the mouse of device 0. A view that cannot be mapped gives 0, which cannot be told apart
// from a real position of 0.
int32_t GetViewMouseX(int32_t view)
{
    int32_t x = 0, y = 0;
    // Both coordinates are needed for either result, because a turned view mixes x and y.
    return DevicePortToRoom(view, IO_GetWindowMouseX(0), IO_GetWindowMouseY(0), &x, &y) ? x : 0;
}

int32_t GetViewMouseY(int32_t view)
{
    int32_t x = 0, y = 0;
    return DevicePortToRoom(view, IO_GetWindowMouseX(0), IO_GetWindowMouseY(0), &x, &y) ? y : 0;
}

int32_t GetWindowMouseX()
{
    return IO_GetWindowMouseX(0);
}

int32_t GetWindowMouseY()
{
    return IO_GetWindowMouseY(0);
}

// Accepts devices 0 to 9 and gives 0 for others. Without a current room the raw window position is
// returned, with the bars not subtracted.
int32_t GetViewsMouseX(int32_t device)
{
    if (device < 0 || device >= 10)
        return 0;
    const int32_t wx = IO_GetWindowMouseX(device), wy = IO_GetWindowMouseY(device);
    if (g_CurrentRoom == nullptr)
        return wx;
    int32_t x = 0, y = 0;
    WindowToRoom(wx, wy, &x, &y);
    return x;
}

int32_t GetViewsMouseY(int32_t device)
{
    if (device < 0 || device >= 10)
        return 0;
    const int32_t wx = IO_GetWindowMouseX(device), wy = IO_GetWindowMouseY(device);
    if (g_CurrentRoom == nullptr)
        return wy;
    int32_t x = 0, y = 0;
    WindowToRoom(wx, wy, &x, &y);
    return y;
}

bool WindowSizeAcceptable(int32_t width, int32_t height)
{
    return width >= 1 && width <= 65535 && height >= 1 && height <= 65535;
}

void SetWindowRect(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // A refused size leaves the position unchanged too, so the window never moves without being
    // resized.
    if (!WindowSizeAcceptable(width, height))
        return;
    Window_SetPosition(x, y);
    Window_SetSize(width, height);
}

void SetWindowColour(int32_t colour)
{
    // The top byte is forced to full alpha whatever the caller passes, and GetWindowColour strips
    // it again: 0x0000FF is stored as 0xFF0000FF and read back as 0x0000FF.
    g_WindowColour = uint32_t(colour) | 0xFF000000u;
}

int32_t GetWindowColour()
{
    return int32_t(g_WindowColour & 0xFFFFFFu);
}

void SetWindowCaption(const char* caption, bool force)
{
    if (caption == nullptr)
        caption = "";
    // The length includes the terminator, so the copy below is a complete string.
    const size_t n = strlen(caption) + 1;
    char* copy = static_cast<char*>(MEM_ALLOC_NOCLEAR(n));
    memcpy(copy, caption, n);
    // The old text is freed after the copy is made, so passing the pointer from GetWindowCaption
    // back in works.
    MEM_FREE(g_WindowCaption);
    g_WindowCaption = copy;
    // This call is handed the flag and no text, so the new caption is stored before it.
    Window_SetCaption(force);
}

// Never null. The pointer belongs to this code and is valid until the next SetWindowCaption.
const char* GetWindowCaption()
{
    return g_WindowCaption != nullptr ? g_WindowCaption : "";
}
