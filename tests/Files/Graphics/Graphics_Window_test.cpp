// Window state and device ports: the letterbox bars and the rectangle the application surface is
// shown in, window to room and room to port through a view's port with and without cameras, the
// view under a window position, the sizes that leave nothing to map through, the window colour.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Linux/LoomcraftM.h"

namespace
{
// The window state a test changes, put back afterwards; starts from a 640 x 480 client area with
// no application surface, no bars and no room.
class WindowState : public ::testing::Test
{
  protected:
    // Copies each saved global before overwriting it, so TearDown can put back whatever earlier
    // tests left. The two port scales are not saved; both ends simply set them to 1.
    void SetUp() override
    {
        m_target = g_ScreenRenderTarget;
        m_clientW = g_ClientWidth;
        m_clientH = g_ClientHeight;
        m_surface = g_ApplicationSurface;
        m_appW = g_AppSurfaceWidth;
        m_appH = g_AppSurfaceHeight;
        m_keep = g_KeepAspectRatio;
        m_version2 = g_IsDataVersion2;
        m_room = g_CurrentRoom;
        m_mouseX = g_IOState.mouseX[0];
        m_mouseY = g_IOState.mouseY[0];
        g_ScreenRenderTarget = nullptr;
        g_ClientWidth = 640;
        g_ClientHeight = 480;
        g_ApplicationSurface = kNoApplicationSurface;
        g_KeepAspectRatio = false;
        g_IsDataVersion2 = false;
        g_CurrentRoom = nullptr;
        g_PortScaleX = g_PortScaleY = 1.0f;
        InitWindowState();
    }
    // GoogleTest also runs this after a failed ASSERT, so a test may stop halfway with its room
    // and cameras still in place. g_CurrentRoom is restored before m_ownRoom is deleted, so the
    // global is not left pointing at a freed room. Tests that made no room delete a null pointer,
    // which does nothing.
    void TearDown() override
    {
        InitWindowState();
        g_ScreenRenderTarget = m_target;
        g_ClientWidth = m_clientW;
        g_ClientHeight = m_clientH;
        g_ApplicationSurface = m_surface;
        g_AppSurfaceWidth = m_appW;
        g_AppSurfaceHeight = m_appH;
        g_KeepAspectRatio = m_keep;
        g_IsDataVersion2 = m_version2;
        g_CurrentRoom = m_room;
        g_IOState.mouseX[0] = m_mouseX;
        g_IOState.mouseY[0] = m_mouseY;
        g_PortScaleX = g_PortScaleY = 1.0f;
        delete m_ownRoom;
        for (int32_t id : m_cameras)
            g_CameraManager.DestroyCamera(id);
    }

    // Sets only the id and the size; no surface is created behind them.
    void AppSurface(int32_t w, int32_t h)
    {
        g_ApplicationSurface = 0x7FFF0001; // an id that only marks the surface as made
        g_AppSurfaceWidth = w;
        g_AppSurfaceHeight = h;
    }
    // The fixture owns the room through m_ownRoom. A second call overwrites that pointer, so a
    // test that needs several rooms must delete the previous one first, as the loop over
    // degenerate sizes does.
    CRoom* Room(int32_t w, int32_t h)
    {
        m_ownRoom = new CRoom();
        m_ownRoom->m_width = w;
        m_ownRoom->m_height = h;
        g_CurrentRoom = m_ownRoom;
        return m_ownRoom;
    }
    // Needs a current room, so Room() comes first. The default surfaceId of -1 keeps the view a
    // candidate for window positions; a surface id such as 3 takes it out.
    void ShowView(int32_t index, int32_t surfaceId = -1)
    {
        g_CurrentRoom->m_views[index]->visible = true;
        g_CurrentRoom->m_views[index]->surfaceId = surfaceId;
    }
    // The matrices are rebuilt last, once all five view values are set. Only the id is kept for
    // TearDown, which destroys the camera through the manager, so callers must not delete the
    // returned pointer.
    CCamera* Camera(float x, float y, float w, float h, float angle)
    {
        CCamera* camera = g_CameraManager.CreateCamera();
        camera->SetViewX(x);
        camera->SetViewY(y);
        camera->SetViewWidth(w);
        camera->SetViewHeight(h);
        camera->SetViewAngle(angle);
        camera->RebuildMatrices();
        m_cameras.push_back(camera->GetID());
        return camera;
    }

    GLTexture* m_target = nullptr;
    int m_clientW = 0, m_clientH = 0;
    int32_t m_surface = 0, m_appW = 0, m_appH = 0;
    bool m_keep = false, m_version2 = false;
    CRoom* m_room = nullptr;
    CRoom* m_ownRoom = nullptr;
    int m_mouseX = 0, m_mouseY = 0;
    std::vector<int32_t> m_cameras;
};

TEST_F(WindowState, LetterboxBarsAndTheDrawRectangle)
{
    // In the first row the surface fills the width at scale 1 and is 480 high, so 960 - 480 leaves
    // 480, or 240 for each bar. In the last row the height is 1000 * 200 / 300 = 666.67 and each
    // bar 166.67, cut to 166. The bottom is 166 + 666 = 832, not 1000 - 166 = 834, so the strip
    // below the surface is slightly larger than the one above.
    const struct
    {
        int screenW, screenH, appW, appH;
        bool keep, inUse;
        int32_t h, v, left, top, right, bottom;
    } cases[] = {
        {640, 960, 640, 480, true, true, 0, 240, 0, 240, 640, 720},    // taller: v = H/4
        {1280, 480, 640, 480, true, true, 320, 0, 320, 0, 960, 480},   // wider
        {1280, 960, 640, 480, true, true, 0, 0, 0, 0, 1280, 960},      // same aspect
        {640, 960, 640, 480, false, true, 0, 0, 0, 0, 640, 960},       // keep-aspect off
        {640, 960, 640, 480, true, false, 0, 0, 0, 0, 640, 960},       // surface not in use
        {1000, 1000, 300, 200, true, true, 0, 166, 0, 166, 1000, 832}, // truncated bars
    };
    for (const auto& c : cases)
    {
        g_ClientWidth = c.screenW;
        g_ClientHeight = c.screenH;
        AppSurface(c.appW, c.appH);
        g_KeepAspectRatio = c.keep;
        g_AppSurfaceInUse = c.inUse;
        // No row expects -1, so an output that is left unwritten fails the comparison.
        int32_t h = -1, v = -1, left = -1, top = -1, right = -1, bottom = -1;
        GetLetterboxBars(&h, &v);
        GetAppSurfaceDrawRect(&left, &top, &right, &bottom);
        const std::string at = std::to_string(c.screenW) + "x" + std::to_string(c.screenH);
        EXPECT_EQ(c.h, h) << at;
        EXPECT_EQ(c.v, v) << at;
        EXPECT_EQ(c.left, left) << at;
        EXPECT_EQ(c.top, top) << at;
        EXPECT_EQ(c.right, right) << at;
        EXPECT_EQ(c.bottom, bottom) << at;
    }
}

TEST_F(WindowState, WindowToRoomThroughAnUnrotatedView)
{
    AppSurface(640, 480);
    // After the camera id come the port's x, y, width and height, then the room rectangle in the
    // same order, then the angle. Here 640 port pixels show 320 room units, so window 100 becomes
    // 100 * 320 / 640 = 50, plus the room origin of 30 across and 20 down.
    SetDevicePort(0, -1, -1, 0, 0, 640, 480, 30, 20, 320, 240, 0);
    int32_t x = -1, y = -1;
    ASSERT_TRUE(DevicePortToRoom(0, 100, 100, &x, &y));
    EXPECT_EQ(50 + 30, x);
    EXPECT_EQ(50 + 20, y);

    // Bars are subtracted first, and the port's offset after the scale.
    g_ClientWidth = 1280;
    g_KeepAspectRatio = true; // 1280 x 480 shows the 640 x 480 surface between bars of 320
    // Window x 430 less the bar of 320 is 110; the scale is 1 here, and the port offset of 10
    // leaves 100. There is no bar above, so y stays 5.
    SetDevicePort(0, -1, -1, 10, 0, 640, 480, 0, 0, 640, 480, 0);
    ASSERT_TRUE(DevicePortToRoom(0, 320 + 110, 5, &x, &y));
    EXPECT_EQ(100, x);
    EXPECT_EQ(5, y);

    g_KeepAspectRatio = false;
    g_ClientWidth = 640;
    SetDevicePort(0, -1, -1, 0, 0, 640, 480, 0, 0, 640, 480, 0);
    RoomToDevicePort(0, 100.0f, 60.0f, &x, &y);
    EXPECT_EQ(100, x);
    EXPECT_EQ(60, y);
    SetDevicePort(0, -1, -1, 40, 20, 320, 240, 100, 50, 160, 120, 0); // offset and scaled
    // The port shows each room unit as two pixels: (110 - 100) * 320 / 160 = 20 past the port's
    // left edge at 40, and (60 - 50) * 240 / 120 = 20 below its top at 20.
    RoomToDevicePort(0, 110.0f, 60.0f, &x, &y);
    EXPECT_EQ(40 + 20, x);
    EXPECT_EQ(20 + 20, y);
}

TEST_F(WindowState, AngleThresholdsOfTheTwoDirections)
{
    AppSurface(640, 480);
    // Window (101, 101) is room (50.5, 50.5): unrotated it rounds to the even 50; a turn of the
    // view by a hair pushes it over to 51.
    const struct
    {
        // The switch from unrotated to rotated mapping must lie between 0.00005 and 0.0002 in this
        // direction, and a tiny negative angle counts as unrotated too.
        float angle;
        int32_t x;
    } toRoom[] = {{0.0f, 50}, {0.00005f, 50}, {-0.00005f, 50}, {0.0002f, 51}};
    for (const auto& c : toRoom)
    {
        SetDevicePort(0, -1, -1, 0, 0, 640, 480, 0, 0, 320, 240, c.angle);
        int32_t x = 0, y = 0;
        ASSERT_TRUE(DevicePortToRoom(0, 101, 101, &x, &y));
        EXPECT_EQ(c.x, x) << c.angle;
    }
    // Room (100.5, 480) is port x 100.5 unrotated (even: 100); turned, the lower edge swings right.
    const struct
    {
        // This direction has a much coarser threshold, between 0.005 and 0.02. An angle of 0.005
        // is still unrotated here although 0.0002 already counts as turned in the other direction,
        // so the two limits cannot be merged.
        float angle;
        int32_t x;
    } toPort[] = {{0.0f, 100}, {0.005f, 100}, {0.02f, 101}};
    for (const auto& c : toPort)
    {
        SetDevicePort(0, -1, -1, 0, 0, 640, 480, 0, 0, 640, 480, c.angle);
        int32_t x = 0, y = 0;
        RoomToDevicePort(0, 100.5f, 480.0f, &x, &y);
        EXPECT_EQ(c.x, x) << c.angle;
    }
}

TEST_F(WindowState, CameraModeMapsWindowToRoomAndBack)
{
    // Switches the mapping to the camera named by the port instead of the port's own room
    // rectangle.
    g_IsDataVersion2 = true;
    AppSurface(640, 480);
    // One room unit per window pixel, and a room far from 0 so that rounding stays to the nearest.
    for (float angle : {0.0f, 30.0f, -135.0f, 90.0f})
    {
        // Each angle gets a new camera, and port 0 is pointed at it with the same rectangle and
        // angle. The earlier cameras live on until TearDown.
        const CCamera* camera = Camera(1000, 500, 640, 480, angle);
        SetDevicePort(0, -1, camera->GetID(), 0, 0, 640, 480, 1000, 500, 640, 480, angle);
        // Steps of 37 and 41 sample 13 rows and 16 columns, 208 points for each angle.
        for (int32_t wy = 0; wy < 480; wy += 37)
            for (int32_t wx = 0; wx < 640; wx += 41)
            {
                int32_t rx = 0, ry = 0, px = 0, py = 0;
                ASSERT_TRUE(DevicePortToRoom(0, wx, wy, &rx, &ry));
                RoomToDevicePort(0, float(rx), float(ry), &px, &py);
                // The room position is rounded to whole units before it is mapped back, losing up
                // to 0.5 on each axis. Turned by 135 degrees the two errors can add up to about
                // 0.71 of a pixel, so after the second rounding the result may be one pixel off,
                // but not two.
                EXPECT_LE(std::abs(px - wx), 1) << angle << " at " << wx << "," << wy;
                EXPECT_LE(std::abs(py - wy), 1) << angle << " at " << wx << "," << wy;
                if (angle == 0.0f)
                {
                    // An unturned camera agrees with the plain view mapping: room y grows downwards.
                    EXPECT_NEAR(1000 + wx, rx, 1) << wx;
                    EXPECT_NEAR(500 + wy, ry, 1) << wy;
                }
            }
    }
    // A port naming no camera leaves the port-relative pixel.
    SetDevicePort(0, -1, 999, 10, 20, 640, 480, 0, 0, 640, 480, 0);
    int32_t rx = 0, ry = 0;
    // An unknown camera is not a failure: the call still returns true, with 110 - 10 and 120 - 20
    // as the result.
    ASSERT_TRUE(DevicePortToRoom(0, 110, 120, &rx, &ry));
    EXPECT_EQ(100, rx);
    EXPECT_EQ(100, ry);
}

TEST_F(WindowState, OverlappingViewsTheHighestIndexWins)
{
    AppSurface(640, 480);
    Room(2000, 2000);
    ShowView(0);
    ShowView(1);
    SetDevicePort(0, -1, -1, 0, 0, 640, 480, 0, 0, 640, 480, 0);
    SetDevicePort(1, -1, -1, 100, 100, 200, 200, 1000, 1000, 100, 100, 0);
    int32_t x = 0, y = 0;
    // Position (150, 150) lies inside both ports, while (50, 50) below lies only in port 0.
    // Through port 1 it becomes 1000 + (150 - 100) * 100 / 200 = 1025.
    EXPECT_EQ(1, FindViewAtWindowPos(150, 150));
    WindowToRoom(150, 150, &x, &y);
    EXPECT_EQ(1025, x);
    EXPECT_EQ(1025, y);
    EXPECT_EQ(0, FindViewAtWindowPos(50, 50));
    WindowToRoom(50, 50, &x, &y);
    EXPECT_EQ(50, x);
    EXPECT_EQ(50, y);
    g_IOState.mouseX[0] = 150;
    g_IOState.mouseY[0] = 120;
    // GetViewsMouseX takes a mouse index and maps through the view under that mouse, here view 1.
    // GetViewMouseX takes a view index and maps through that port even where another view covers
    // it, so view 0 still gives 150. Indices out of range give 0.
    EXPECT_EQ(1025, GetViewsMouseX(0));
    EXPECT_EQ(1010, GetViewsMouseY(0));
    EXPECT_EQ(150, GetViewMouseX(0));
    EXPECT_EQ(1025, GetViewMouseX(1));
    EXPECT_EQ(0, GetViewMouseX(2)) << "a port not in use";
    EXPECT_EQ(0, GetViewsMouseX(10));
    EXPECT_EQ(0, GetViewsMouseX(-1));
    EXPECT_EQ(150, GetWindowMouseX());

    // The same in camera mode: the window position inside the port decides.
    g_IsDataVersion2 = true;
    const CCamera* c0 = Camera(0, 0, 640, 480, 0);
    const CCamera* c1 = Camera(1000, 1000, 100, 100, 0);
    SetDevicePort(0, -1, c0->GetID(), 0, 0, 640, 480, 0, 0, 640, 480, 0);
    // Each camera covers the same rectangle as its port's room rectangle, so the results of the
    // plain mapping are expected again, to within one unit.
    SetDevicePort(1, -1, c1->GetID(), 100, 100, 200, 200, 1000, 1000, 100, 100, 0);
    EXPECT_EQ(1, FindViewAtWindowPos(150, 150));
    WindowToRoom(150, 150, &x, &y);
    EXPECT_NEAR(1025, x, 1);
    EXPECT_NEAR(1025, y, 1);
    EXPECT_EQ(0, FindViewAtWindowPos(50, 50));
    g_IsDataVersion2 = false;

    // A view drawn into a surface is no candidate; an invisible one neither.
    ShowView(1, 3);
    EXPECT_EQ(0, FindViewAtWindowPos(150, 150));
    g_CurrentRoom->m_views[0]->visible = false;
    EXPECT_EQ(-1, FindViewAtWindowPos(150, 150));
    // Without candidates the window spans the room.
    WindowToRoom(320, 240, &x, &y);
    // The 640 x 480 window is stretched over the 2000 x 2000 room: 320 * 2000 / 640 and 240 * 2000
    // / 480 are both 1000.
    EXPECT_EQ(1000, x);
    EXPECT_EQ(1000, y);
    // Only the global is cleared; m_ownRoom still holds the room for TearDown.
    g_CurrentRoom = nullptr;
    EXPECT_EQ(-1, FindViewAtWindowPos(150, 150));
    WindowToRoom(320, 240, &x, &y);
    EXPECT_EQ(320, x);
    EXPECT_EQ(150, GetViewsMouseX(0)) << "without a room the window position itself";
}

TEST_F(WindowState, DegenerateSizesLeaveNothingToMapThrough)
{
    // With this as the screen target the 640 x 480 surface gets bars of (1280 - 640) / 2 = 320 on
    // each side. The client area is still 640 wide, so 640 - 2 * 320 leaves a width of 0.
    GLTexture wide{};
    wide.width = 1280;
    wide.height = 480;
    g_IOState.mouseX[0] = 100;
    g_IOState.mouseY[0] = 100;
    const struct
    {
        const char* what;
        int32_t appW, appH;
        float scaleX, portW, roomW;
        bool wideScreen;
    } cases[] = {
        {"client no wider than its bars", 640, 480, 1, 640, 640, true},
        {"application surface of width 0", 0, 480, 1, 640, 640, false},
        {"application surface of height 0", 640, 0, 1, 640, 640, false},
        {"port scale 0", 640, 480, 0, 640, 640, false},
        {"port scale NaN", 640, 480, NAN, 640, 640, false},
        {"port width 0", 640, 480, 1, 0, 640, false},
    };
    for (const auto& c : cases)
    {
        AppSurface(c.appW, c.appH);
        g_KeepAspectRatio = c.wideScreen;
        g_ScreenRenderTarget = c.wideScreen ? &wide : nullptr;
        g_PortScaleX = c.scaleX;
        Room(640, 480);
        ShowView(0);
        SetDevicePort(0, -1, -1, 0, 0, c.portW, 480, 0, 0, c.roomW, 480, 0);
        // The 7 shows that a failed mapping leaves its outputs alone. The callers then fall back
        // in their own ways: mouse position 0, view -1, and the window position unchanged.
        int32_t x = 7, y = 7;
        EXPECT_FALSE(DevicePortToRoom(0, 100, 100, &x, &y)) << c.what;
        EXPECT_EQ(7, x) << c.what;
        EXPECT_EQ(0, GetViewMouseX(0)) << c.what;
        EXPECT_EQ(-1, FindViewAtWindowPos(100, 100)) << c.what;
        WindowToRoom(100, 100, &x, &y);
        EXPECT_EQ(100, x) << c.what << ": the input as it came";
        // The global is cleared before the delete, and the member afterwards, so that neither the
        // next row nor TearDown meets a freed room.
        g_CurrentRoom = nullptr;
        delete m_ownRoom;
        m_ownRoom = nullptr;
    }
    // The target must not point at the local texture once the test returns. The loop uses only
    // EXPECT, so this point is reached even when a row fails.
    g_ScreenRenderTarget = nullptr;
    g_KeepAspectRatio = false;
    g_PortScaleX = 1.0f;

    // Room to port through a room rectangle of width 0 gives the room position's nearest integers.
    SetDevicePort(0, -1, -1, 0, 0, 640, 480, 0, 0, 0, 480, 0);
    int32_t x = 0, y = 0;
    RoomToDevicePort(0, 12.5f, 13.5f, &x, &y);
    // Both values are ties and go to the even neighbour: 12.5 to 12 and 13.5 to 14. Port 32 below
    // is past the last index, 31, and takes the same fallback.
    EXPECT_EQ(12, x);
    EXPECT_EQ(14, y);
    RoomToDevicePort(32, 3.0f, 4.0f, &x, &y);
    EXPECT_EQ(3, x);

    // A tiny scale turns the window into huge room units: bounded, never an overflow.
    AppSurface(640, 480);
    g_PortScaleX = 1e-30f;
    SetDevicePort(0, -1, -1, 0, 0, 640, 480, 0, 0, 640, 480, 0);
    // 100 / 1e-30 is 1e32, far beyond the range of int32_t, and converting such a value directly
    // is undefined in C++. The mapping therefore succeeds with the value clamped to INT_MAX, and
    // NaN becomes 0.
    ASSERT_TRUE(DevicePortToRoom(0, 100, 100, &x, &y));
    EXPECT_EQ(INT_MAX, x);
    EXPECT_EQ(INT_MIN, ClampToInt32(-1e300));
    EXPECT_EQ(0, ClampToInt32(NAN));
    EXPECT_EQ(2, NearestInt32(2.5));
    EXPECT_EQ(-4, NearestInt32(-3.5));
}

TEST_F(WindowState, PortsColourCaptionAndLimits)
{
    SetDevicePort(3, -1, -1, 0, 0, 1, 1, 0, 0, 1, 1, 0);
    SetDevicePort(3, -1, -1, 0, 0, 1, 1, 0, 0, 1, 1, 0);
    SetDevicePort(31, -1, -1, 0, 0, 1, 1, 0, 0, 1, 1, 0);
    SetDevicePort(32, -1, -1, 0, 0, 1, 1, 0, 0, 1, 1, 0);
    SetDevicePort(-1, -1, -1, 0, 0, 1, 1, 0, 0, 1, 1, 0);
    // Port 3 counts once although it is set twice, port 31 is the last valid one, and 32 and -1
    // are ignored. Clearing follows the same rule, so of the three calls below only the first
    // lowers the count.
    EXPECT_EQ(2, g_DevicePortCount);
    ClearDevicePort(3);
    ClearDevicePort(3);
    ClearDevicePort(40);
    EXPECT_EQ(1, g_DevicePortCount);

    SetWindowColour(0x123456);
    // The colour is stored with an opaque alpha byte, which the getter takes off again.
    EXPECT_EQ(0xFF123456u, g_WindowColour);
    EXPECT_EQ(0x123456, GetWindowColour());

    SetWindowCaption(nullptr, false);
    // A null caption is stored as an empty string, so the getter still returns readable text.
    EXPECT_STREQ("", GetWindowCaption());
    SetWindowCaption("A caption", false);
    EXPECT_STREQ("A caption", GetWindowCaption());

    // Each side must lie in 1 to 65535; one side out of range is enough to refuse the size.
    EXPECT_FALSE(WindowSizeAcceptable(0, 10));
    EXPECT_FALSE(WindowSizeAcceptable(10, 65536));
    EXPECT_FALSE(WindowSizeAcceptable(-5, 10));
    EXPECT_TRUE(WindowSizeAcceptable(65535, 1));
}
} // namespace
