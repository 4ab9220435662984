// Cameras: the matrices of a 2-D camera against hand-computed ones, the view area an applied camera
// leaves, the follow of a target, the scripts, the table of cameras by id with its view slots and
// room cameras, the proxy under the collector, and the saved-game records.
#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <cmath>
#include <cstring>
#include <string>

#include "../Code/Code_GCTestKit.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"

namespace
{
// Row vector (x, y, z, 1) times M.
void Transform(const float* m, float x, float y, float z, float* out)
{
    // Entry c of the result is the dot product of the row vector with column c, so the offsets sit
    // in entries 12 to 14. For the view (100, 50, 320, 240), x = 100 gives 100 * 2 / 320 - 260 * 2
    // / 320 = -1, the left edge. out[3] is w, which callers must divide by when the projection is
    // a perspective.
    for (int c = 0; c < 4; ++c)
        out[c] = x * m[c] + y * m[4 + c] + z * m[8 + c] + m[12 + c];
}

// Writes the rectangle straight into the fields, which does not touch the matrices, so the rebuild
// has to come after the last field. The camera is returned by value and sits in no manager's
// table, so nothing has to destroy it.
CCamera MakeCamera(float x, float y, float w, float h, float angle)
{
    CCamera camera;
    camera.Reset();
    camera.m_viewX = x;
    camera.m_viewY = y;
    camera.m_viewWidth = w;
    camera.m_viewHeight = h;
    camera.m_viewAngle = angle;
    camera.RebuildMatrices();
    return camera;
}

// A room of the given size made current while alive.
class CurrentRoom
{
  public:
    // The old room is saved in the initialiser list, before the body overwrites the global. Nested
    // rooms therefore have to end in reverse order, which block scope gives.
    CurrentRoom(int32_t width, int32_t height) : m_saved(g_CurrentRoom)
    {
        m_room = new CRoom();
        m_room->m_width = width;
        m_room->m_height = height;
        g_CurrentRoom = m_room;
    }
    ~CurrentRoom()
    {
        // The global is put back before the delete, so g_CurrentRoom does not point at a freed
        // room at any moment.
        g_CurrentRoom = m_saved;
        delete m_room;
    }
    // A copy would delete the same room a second time and restore the global twice.
    CurrentRoom(const CurrentRoom&) = delete;
    CurrentRoom& operator=(const CurrentRoom&) = delete;
    CRoom* operator->() const { return m_room; }

  private:
    CRoom* m_room;
    CRoom* m_saved;
};

// ---- Matrices ----

TEST(CameraMatrices, AxisAlignedViewMapsTheRectangleOntoClipSpace)
{
    // The z column follows from the eye, which stands at z = -16000: a point on the room plane has
    // depth (0 + 16000) / 32000 = 0.5, hence 1 / 32000 in entry 10 and 0.5 in entry 14.
    const CCamera camera = MakeCamera(100, 50, 320, 240, 0);
    // Centre (260, 170): x' = (x - 260) * 2 / 320, y' = (y - 170) * 2 / 240, z' = 0.5 on the room plane.
    const float expected[16] = {2.0f / 320, 0, 0, 0, 0, 2.0f / 240, 0, 0, 0, 0, 1.0f / 32000, 0,
                                -260.0f * 2 / 320, -170.0f * 2 / 240, 0.5f, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(expected[i], camera.m_viewProjMat[i], 1e-6f) << "entry " << i;

    // Two opposite corners, the centre and one point off both axes: (180 - 260) * 2 / 320 = -0.5
    // and (230 - 170) * 2 / 240 = 0.5. The last one would show swapped axes or a wrong sign that
    // the centre hides.
    const struct
    {
        float x, y, cx, cy;
    } points[] = {{100, 50, -1, -1}, {420, 290, 1, 1}, {260, 170, 0, 0}, {180, 230, -0.5f, 0.5f}};
    for (const auto& p : points)
    {
        float clip[4], back[4];
        Transform(camera.m_viewProjMat, p.x, p.y, 0, clip);
        EXPECT_NEAR(p.cx, clip[0], 1e-5f) << p.x << "," << p.y;
        EXPECT_NEAR(p.cy, clip[1], 1e-5f) << p.x << "," << p.y;
        EXPECT_NEAR(1.0f, clip[3], 1e-6f);
        // The way back needs the clip depth as well as x and y: the room plane lies at depth 0.5,
        // and only that depth returns to z = 0. No division by w is needed, since w was just
        // checked to be 1.
        Transform(camera.m_invViewProjMat, clip[0], clip[1], clip[2], back);
        EXPECT_NEAR(p.x, back[0], 1e-3f);
        EXPECT_NEAR(p.y, back[1], 1e-3f);
        EXPECT_NEAR(0.0f, back[2], 1e-3f);
    }
    float eye[3];
    camera.GetPosition(eye);
    EXPECT_NEAR(260.0f, eye[0], 1e-3f);
    EXPECT_NEAR(170.0f, eye[1], 1e-3f);
    EXPECT_NEAR(-16000.0f, eye[2], 1e-2f);
    EXPECT_FALSE(camera.IsDirty());
}

TEST(CameraMatrices, RotatedViewTurnsRoomAxesAndInvertsBack)
{
    const CCamera camera = MakeCamera(100, 50, 320, 240, 90);
    // Turned by 90 degrees: room +y runs along clip +x, room +x along clip -y.
    float clip[4], back[4];
    // The point lies 10 below the centre (260, 170) and moves along clip x by 10 * 2 / 320 =
    // 0.0625. The scale still comes from the view's own width, so turning the view does not swap
    // 320 and 240.
    Transform(camera.m_viewProjMat, 260, 180, 0, clip);
    EXPECT_NEAR(10.0f * 2 / 320, clip[0], 1e-5f);
    EXPECT_NEAR(0.0f, clip[1], 1e-5f);
    Transform(camera.m_viewProjMat, 270, 170, 0, clip);
    EXPECT_NEAR(0.0f, clip[0], 1e-5f);
    EXPECT_NEAR(-10.0f * 2 / 240, clip[1], 1e-5f);
    Transform(camera.m_invViewProjMat, clip[0], clip[1], clip[2], back);
    EXPECT_NEAR(270.0f, back[0], 1e-3f);
    EXPECT_NEAR(170.0f, back[1], 1e-3f);

    float product[16];
    // A matrix times its inverse is the identity. Entries 0, 5, 10 and 15 form the diagonal, which
    // is what i % 5 == 0 picks.
    Matrix_Multiply(product, camera.m_viewProjMat, camera.m_invViewProjMat);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(i % 5 == 0 ? 1.0f : 0.0f, product[i], 1e-4f) << "entry " << i;
}

TEST(CameraMatrices, ZeroWidthViewKeepsACopyInPlaceOfTheInverse)
{
    const CCamera camera = MakeCamera(0, 0, 0, 100, 0);
    // The orthographic builder leaves the identity for a zero width, so the product is the view.
    EXPECT_EQ(0, memcmp(camera.m_projMat, camera.m_invProjMat, sizeof camera.m_projMat));
    float inverse[16];
    memcpy(inverse, camera.m_viewMat, sizeof inverse);
    // Inverts the copy in place and tells by its result whether that was possible. The view matrix
    // of a zero-width camera can still be inverted, so its stored inverse has to be a real one.
    ASSERT_TRUE(InvertMatrix4(inverse));
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(inverse[i], camera.m_invViewMat[i], 1e-3f);
}

TEST(CameraMatrices, SimpleTwoDimensionalTest)
{
    const float nan = std::nanf("");
    // Each case changes one entry of a simple camera. The entry number is row * 4 + column, so
    // [2][3] is 11. The NaN case matters because NaN compares false with everything except through
    // !=, so a test for "greater or less than zero" would let it pass as zero.
    struct Case
    {
        const char* name;
        int matrix; // 0 projection, 1 view
        int entry;
        float value;
        bool simple;
    } cases[] = {
        {"untouched ortho", 0, 0, 2.0f / 320, true},
        {"projection [2][3]", 0, 11, 1.0f, false},
        {"projection [1][0]", 0, 4, 0.1f, false},
        {"projection [2][0]", 0, 8, 0.1f, false},
        {"projection [0][1]", 0, 1, 0.1f, false},
        {"projection [2][1]", 0, 9, 0.1f, false},
        {"projection [0][2]", 0, 2, 0.1f, false},
        {"projection [1][2]", 0, 6, 0.1f, false},
        {"projection [1][0] NaN", 0, 4, nan, false},
        {"projection [3][0] is not tested", 0, 12, 5.0f, true},
        {"view [0][2]", 1, 2, 0.1f, false},
        {"view [1][2]", 1, 6, 0.1f, false},
        {"view [0][1] (a turn) is not tested", 1, 1, 0.5f, true},
    };
    for (const Case& c : cases)
    {
        CCamera camera = MakeCamera(0, 0, 320, 240, 0);
        // The camera has to start out simple, or a false result below could not be put down to the
        // one changed entry.
        ASSERT_TRUE(camera.IsSimple2D());
        float m[16];
        if (c.matrix == 0)
            camera.GetProjMatrix(m);
        else
            camera.GetViewMatrix(m);
        m[c.entry] = c.value;
        if (c.matrix == 0)
            camera.SetProjMatrix(m);
        else
            camera.SetViewMatrix(m);
        EXPECT_EQ(c.simple, camera.IsSimple2D()) << c.name;
    }

    // A turn about the z axis fills entries [0][1] and [1][0] of the view matrix, which the simple
    // test leaves out. The projection stays orthographic.
    CCamera turned = MakeCamera(0, 0, 320, 240, 30);
    EXPECT_TRUE(turned.IsSimple2D()) << "a turned orthographic view is still simple";
    CCamera perspective = MakeCamera(0, 0, 320, 240, 0);
    // A perspective projection takes w from the depth, so its entry [2][3] is not zero, and that
    // alone makes the camera not simple.
    perspective.BuildPerspectiveView(160, 120);
    EXPECT_FALSE(perspective.IsSimple2D());
}

TEST(CameraMatrices, PerspectiveBuildFillsTheViewWithTheRectangle)
{
    CCamera camera = MakeCamera(100, 50, 320, 240, 0);
    camera.BuildPerspectiveView(260, 170);
    // A perspective projection stays perspective when the rectangle is rebuilt.
    camera.m_viewX = 0;
    // The rebuild has to look at the projection already stored to decide which kind to make, so
    // the matrices are input here as well as output. Starting from a blank projection would turn
    // this camera orthographic.
    camera.RebuildMatrices();
    EXPECT_NE(0.0f, camera.m_projMat[11]);
    float clip[4];
    // The far corner of the moved rectangle is (0 + 320, 50 + 240). Here w is not 1, so clip x and
    // y mean something only after the division by clip[3].
    Transform(camera.m_viewProjMat, 0 + 320, 50 + 240, 0, clip);
    EXPECT_NEAR(1.0f, clip[0] / clip[3], 1e-4f);
    EXPECT_NEAR(-1.0f, clip[1] / clip[3], 1e-4f) << "the perspective height is negative";
    Transform(camera.m_viewProjMat, 0, 50, 0, clip);
    EXPECT_NEAR(-1.0f, clip[0] / clip[3], 1e-4f);
    EXPECT_NEAR(1.0f, clip[1] / clip[3], 1e-4f);
}

// ---- Apply without a device: the view area ----

TEST(CameraApply, ViewAreaComesFromTheMatrices)
{
    CCamera camera = MakeCamera(100, 50, 320, 240, 0);
    camera.m_viewX = 40; // moved without being marked dirty: the matrices still rule
    camera.Apply();
    EXPECT_NEAR(100.0f, g_ViewArea[0], 1e-3f);
    EXPECT_NEAR(50.0f, g_ViewArea[1], 1e-3f);
    EXPECT_NEAR(320.0f, g_ViewArea[2], 1e-3f);
    EXPECT_NEAR(240.0f, g_ViewArea[3], 1e-3f);
    EXPECT_NEAR(0.0f, g_ViewArea[4], 1e-3f);
    // g_ViewRect holds the edges, not a start and a size, and reaches 0.999 past the view: the
    // left edge is 100 - 0.999 and the bottom one is 50 + 240 + 0.999.
    EXPECT_NEAR(100.0f - 0.999f, g_ViewRect[0], 1e-3f);
    EXPECT_NEAR(290.0f + 0.999f, g_ViewRect[3], 1e-3f);

    // Only the flag makes Apply build the matrices from the fields again. The x of 40 written
    // earlier takes effect now, and the flag is cleared by the rebuild.
    camera.SetDirty();
    camera.Apply();
    EXPECT_FALSE(camera.IsDirty());
    EXPECT_NEAR(40.0f, g_ViewArea[0], 1e-3f);

    // A quarter turn covers the rectangle's turned extent.
    CCamera turned = MakeCamera(100, 50, 320, 240, 90);
    turned.Apply();
    EXPECT_NEAR(320.0f, g_ViewArea[2], 1e-3f);
    EXPECT_NEAR(240.0f, g_ViewArea[3], 1e-3f);
    // Turned by 90 degrees about (260, 170), the 320 x 240 view covers 240 x 320 of the room: 260
    // - 120 = 140 to 380 across and 170 - 160 = 10 to 330 down. The view area keeps the unturned
    // size, and the 0.999 margin is not added here.
    EXPECT_NEAR(140.0f, g_ViewRect[0], 1e-2f);
    EXPECT_NEAR(10.0f, g_ViewRect[1], 1e-2f);
    EXPECT_NEAR(380.0f, g_ViewRect[2], 1e-2f);
    EXPECT_NEAR(330.0f, g_ViewRect[3], 1e-2f);
}

TEST(CameraApply, PerspectiveReportsTheWholeRoom)
{
    // The angle of 30 is there on purpose: a perspective camera reports angle 0 together with the
    // room's size, so this angle must not show up in g_ViewArea[4].
    CCamera camera = MakeCamera(100, 50, 320, 240, 30);
    camera.BuildPerspectiveView(260, 170);
    camera.Apply();
    EXPECT_EQ(0.0f, g_ViewArea[0]);
    EXPECT_EQ(1.0f, g_ViewArea[2]) << "without a room";
    EXPECT_EQ(1.0f, g_ViewArea[3]);
    {
        CurrentRoom room(800, 600);
        camera.Apply();
        EXPECT_EQ(0.0f, g_ViewArea[1]);
        EXPECT_EQ(800.0f, g_ViewArea[2]);
        EXPECT_EQ(600.0f, g_ViewArea[3]);
        EXPECT_EQ(0.0f, g_ViewArea[4]);
    }
}

// ---- Manager fixture: a collector and a manager of its own ----

int s_calls = 0;
// What the last counted call saw. These are globals because a native routine gets no pointer to
// the test that installed it.
ZVObjectBase* s_seenSelf = nullptr;
int32_t s_seenOwner = 0;

void F_CountCall(RValue& result, CInstance* self, CInstance*, int32_t, RValue*)
{
    ++s_calls;
    s_seenSelf = self;
    // The event owner has to be read during the call: the camera puts its own id there only while
    // the script runs and restores the old value afterwards.
    s_seenOwner = g_CurrentEventObject;
    result.val = 1.0;
    result.kind = VALUE_REAL;
}

void F_Throw(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    ReportScriptError("camera script failed");
}

// Tests use their own manager for the table of cameras, and the global g_CameraManager where the
// script instance that becomes self matters. Both are cleared after each test, so ids start at 0
// again.
class CameraWorld : public gckit::CollectorTest
{
  protected:
    void SetUp() override
    {
        gckit::CollectorTest::SetUp();
        Object_InitRegistry();
        s_calls = 0;
        s_seenSelf = nullptr;
        m_savedDefault = g_DefaultCameraId;
        // Without a default camera, view slot 0 stays empty unless a test fills it.
        g_DefaultCameraId = -1;
    }
    void TearDown() override
    {
        // Cameras are cleared while the collector is still up, since a camera with a method script
        // holds a proxy that the collector owns. The base class therefore comes down last, the
        // reverse of SetUp.
        g_CameraManager.Clear();
        manager.Clear();
        g_DefaultCameraId = m_savedDefault;
        InstanceIdMap_Free();
        Object_FreeAll();
        gckit::CollectorTest::TearDown();
    }

    // A method value over a native function; the collector owns it.
    static RValue Method(TRoutine function)
    {
        RValue v = gckit::Undefined();
        JS_MakeNativeFunction(&v, function, 0, false);
        return v;
    }

    // Both registrations are needed: the id map lets a camera find the instance by number, and the
    // root container keeps the collector from reclaiming it. The instance has no object (index
    // -1), so it can be followed by its id only.
    static CInstance* Spawn(int32_t id, float x, float y)
    {
        CInstance* instance = new CInstance(id, -1, false, x, y);
        Instance_AddId(instance);
        AddToRootContainer(instance);
        return instance;
    }

    CCameraManager manager;
    int32_t m_savedDefault = -1;
};

// ---- Follow ----

TEST_F(CameraWorld, FollowKeepsTheTargetInsideTheBorder)
{
    // The view starts at (100, 100), is 200 x 150 and has a border of 32, so a target may move
    // freely from 132 to 268 across and from 132 to 218 down. At x = 110 the view goes to 110 - 32
    // = 78, and at x = 290 to 290 + 32 - 200 = 122. A border of 100 leaves no free range, so the
    // target is centred: 500 - 100 = 400.
    struct Case
    {
        const char* name;
        // The target position is floored before use: 290.9 counts as 290 and gives 122, not 122.9.
        float tx, ty;
        float speedX, speedY;
        float borderX;
        int32_t roomW, roomH;
        float x, y; // expected view start
    } cases[] = {
        {"inside", 200, 170, -1, -1, 32, 1000, 800, 100, 100},
        {"beyond the left border", 110, 170, -1, -1, 32, 1000, 800, 78, 100},
        {"beyond the right border", 290, 170, -1, -1, 32, 1000, 800, 122, 100},
        {"beyond the top border", 200, 105, -1, -1, 32, 1000, 800, 100, 73},
        {"beyond the bottom border", 200, 240, -1, -1, 32, 1000, 800, 100, 122},
        {"position floored", 290.9f, 240.7f, -1, -1, 32, 1000, 800, 122, 122},
        {"speed-limited right and down", 290, 240, 5, 3, 32, 1000, 800, 105, 103},
        {"speed-limited left", 20, 170, 5, 5, 32, 1000, 800, 95, 100},
        {"speed 0 never moves", 900, 700, 0, 0, 32, 1000, 800, 100, 100},
        {"border as wide as the view centres", 500.7f, 170, -1, -1, 100, 1000, 800, 400, 100},
        {"clamped at the room's start", 10, 10, -1, -1, 32, 1000, 800, 0, 0},
        {"clamped at the room's end", 990, 790, -1, -1, 32, 1000, 800, 800, 650},
        {"room smaller than the view", 50, 50, -1, -1, 32, 150, 100, -50, -50},
    };
    CInstance* target = Spawn(100001, 0, 0);
    // A speed is the longest step per update: the view wants to go from 100 to 122 but stops at
    // 105 with speed 5. Speed -1 means no limit and 0 means no movement. The room then bounds the
    // view: a target at 990 asks for 822 and gets 1000 - 200 = 800. In a room 150 wide the end
    // limit wins over the start limit, giving 150 - 200 = -50.
    for (const Case& c : cases)
    {
        CurrentRoom room(c.roomW, c.roomH);
        // A new camera for each case keeps one case's position out of the next. It is destroyed at
        // the end of the loop, while the target instance is shared and only moved.
        CCamera* camera = manager.CreateCamera();
        camera->m_viewX = 100;
        camera->m_viewY = 100;
        camera->m_viewWidth = 200;
        camera->m_viewHeight = 150;
        camera->m_borderX = c.borderX;
        camera->m_borderY = 32;
        camera->m_speedX = c.speedX;
        camera->m_speedY = c.speedY;
        camera->m_target = 100001;
        camera->RebuildMatrices();
        target->i_x = c.tx;
        target->i_y = c.ty;
        camera->Update();
        EXPECT_EQ(c.x, camera->GetViewX()) << c.name;
        EXPECT_EQ(c.y, camera->GetViewY()) << c.name;
        // The matrices follow the new rectangle.
        EXPECT_NEAR(c.x + 100, camera->m_invViewMat[12], 1e-3f) << c.name;
        // Entries 12 and 13 of the inverse view matrix are the eye's place in the room, which is
        // the view start plus half of 200 x 150.
        EXPECT_NEAR(c.y + 75, camera->m_invViewMat[13], 1e-3f) << c.name;
        manager.DestroyCamera(camera->GetID());
    }
}

TEST_F(CameraWorld, FollowFindsItsTarget)
{
    CurrentRoom room(1000, 800);
    const int32_t object = Object_Add();
    ASSERT_GE(object, 0);
    // The deactivated instance is made first, so a search that takes the first instance of the
    // object without looking at the flag would find it.
    CInstance* gone = new CInstance(100010, object, true, 500, 500);
    Instance_AddId(gone);
    AddToRootContainer(gone);
    gone->m_instFlags |= IF_DEACTIVATED;
    CInstance* live = new CInstance(100011, object, true, 700, 400);
    Instance_AddId(live);
    AddToRootContainer(live);

    CCamera* camera = manager.CreateCamera();
    camera->m_viewWidth = 200;
    camera->m_viewHeight = 150;
    camera->m_speedX = camera->m_speedY = -1;
    camera->m_target = object; // the first live instance of the object
    camera->Update();
    // The view must reach x = 700, so it starts at 700 - 200 = 500. Following the deactivated
    // instance at 500 would have given 300.
    EXPECT_EQ(500.0f, camera->GetViewX());

    camera->m_target = 100010; // a deactivated instance is not followed
    // The view is moved back to 0, from where an instance at 500 would pull it to 300. Staying at
    // 0 therefore shows that there was no follow, not that the target was already in view.
    camera->m_viewX = 0;
    camera->Update();
    EXPECT_EQ(0.0f, camera->GetViewX());
    camera->m_target = 123456; // nor a missing one
    camera->Update();
    EXPECT_EQ(0.0f, camera->GetViewX());
    camera->m_target = -1;
    camera->Update();
    EXPECT_EQ(0.0f, camera->GetViewX());
}

TEST_F(CameraWorld, UpdateScriptRunsInPlaceOfTheFollow)
{
    CurrentRoom room(1000, 800);
    Spawn(100001, 900, 700);
    // The global manager is used because its script instance is the self expected below. It has to
    // exist before Update runs the script.
    g_CameraManager.InitScriptInstance();
    ASSERT_NE(nullptr, g_CameraManager.GetScriptInstance());

    CCamera* camera = g_CameraManager.CreateCamera();
    camera->m_viewWidth = 200;
    camera->m_viewHeight = 150;
    camera->m_speedX = camera->m_speedY = -1;
    camera->m_target = 100001;
    RValue method = Method(F_CountCall);
    camera->SetUpdateScript(&method);
    camera->m_viewX = 30;
    // Marked dirty so that the test can tell whether the script path still rebuilds: with x = 30
    // and a width of 200, the centre has to end up at 130.
    camera->SetDirty();
    // A made-up owner, planted so that the check after Update can tell a restored value from one
    // left at the camera's id.
    g_CurrentEventObject = 77;

    camera->Update();
    EXPECT_EQ(1, s_calls);
    EXPECT_EQ(g_CameraManager.GetScriptInstance(), s_seenSelf) << "the script instance is self";
    EXPECT_EQ(camera->GetID(), s_seenOwner) << "errors name the camera while it runs";
    EXPECT_EQ(77, g_CurrentEventObject);
    EXPECT_EQ(30.0f, camera->GetViewX()) << "no follow after the script";
    EXPECT_FALSE(camera->IsDirty()) << "a dirty camera is rebuilt after its script";
    EXPECT_NEAR(130.0f, camera->m_invViewMat[12], 1e-3f);

    // The number -1 stands for no script, so setting it takes the method away and lets the follow
    // work again: 900 - 200 = 700, still below the room's limit of 1000 - 200 = 800.
    const RValue none = gckit::Real(-1);
    camera->SetUpdateScript(&none);
    camera->Update();
    EXPECT_EQ(1, s_calls);
    EXPECT_EQ(700.0f, camera->GetViewX()) << "without a script the target is followed";
}

TEST_F(CameraWorld, BeginAndEndScripts)
{
    g_CameraManager.InitScriptInstance();
    CCamera* camera = g_CameraManager.CreateCamera();
    EXPECT_FALSE(camera->RunBeginScript()) << "-1 is no script";
    EXPECT_FALSE(camera->RunEndScript());

    RValue counting = Method(F_CountCall);
    camera->SetBeginScript(&counting);
    // The result says whether a script was set, not what it returned or whether it succeeded. The
    // index that names no script, further down, gives true for the same reason.
    EXPECT_TRUE(camera->RunBeginScript());
    EXPECT_EQ(1, s_calls);
    EXPECT_FALSE(camera->RunEndScript());

    // A script index that names no script still counts as run.
    const RValue index = gckit::Real(12345);
    camera->SetEndScript(&index);
    EXPECT_TRUE(camera->RunEndScript());

    RValue failing = Method(F_Throw);
    camera->SetEndScript(&failing);
    g_CurrentEventObject = 5;
    // The error leaves RunEndScript before its normal end, so the event owner has to be restored
    // on that way out too. Otherwise later errors would be reported against this camera.
    EXPECT_NE(std::string::npos, ScriptErrorOf([&] { camera->RunEndScript(); }).find("camera script failed"));
    EXPECT_EQ(5, g_CurrentEventObject) << "the event owner comes back when a script error passes";
}

TEST_F(CameraWorld, InvalidScriptReferenceIsReportedAndNotStored)
{
    CCamera* camera = manager.CreateCamera();
    RValue text = gckit::Undefined();
    SetStringValue(&text, "not a script");
    // All three setters share one rule and differ only in the name in the message, so they are
    // called through member pointers.
    const struct
    {
        void (CCamera::*set)(const RValue*);
        const char* name;
    } setters[] = {{&CCamera::SetBeginScript, "camera_set_begin_script"},
                   {&CCamera::SetEndScript, "camera_set_end_script"},
                   {&CCamera::SetUpdateScript, "camera_set_update_script"}};
    for (const auto& s : setters)
        EXPECT_EQ(std::string(s.name) + " :: invalid script reference",
                  ScriptErrorOf([&] { (camera->*s.set)(&text); }))
            << s.name;

    // With errors suppressed the setter returns to its caller, which makes it possible to check
    // that the bad value was not stored and that no proxy was made for it. The raised flag is
    // cleared afterwards so that it does not reach the calls below.
    g_SuppressErrors = true;
    camera->SetBeginScript(&text);
    g_SuppressErrors = false;
    g_ErrorRaised = false;
    EXPECT_EQ(VALUE_REAL, camera->GetBeginScript()->kind);
    EXPECT_EQ(-1.0, camera->GetBeginScript()->val);
    EXPECT_EQ(nullptr, camera->m_proxy);

    // Numbers of other kinds are accepted as script indices too, so the check goes by the kind of
    // the value and not only by VALUE_REAL.
    RValue int64Value = gckit::Undefined(), boolValue = gckit::Undefined();
    int64Value.v64 = 4;
    int64Value.kind = VALUE_INT64;
    boolValue.val = 0.0;
    boolValue.kind = VALUE_BOOL;
    const RValue accepted[] = {gckit::Real(3), int64Value, boolValue};
    for (const RValue& v : accepted)
        EXPECT_EQ("", ScriptErrorOf([&] { camera->SetBeginScript(&v); }));
    FreeValue(&text);
}

// ---- Table of cameras ----

TEST_F(CameraWorld, IdsAreTheLowestFreeSlots)
{
    EXPECT_EQ(1, manager.GetCapacity());
    CCamera* a = manager.CreateCamera();
    CCamera* b = manager.CreateCamera();
    CCamera* c = manager.CreateCamera();
    EXPECT_EQ(0, a->GetID());
    EXPECT_EQ(1, b->GetID());
    EXPECT_EQ(2, c->GetID());
    // The table goes from 1 to 2 for the second camera and from 2 to 4 for the third.
    EXPECT_EQ(4, manager.GetCapacity()) << "the table doubles when full";
    EXPECT_EQ(2, manager.GetLastHit());

    // A new camera is reset: speed 0, target none, scripts -1.
    EXPECT_EQ(0.0f, c->GetViewSpeedX());
    EXPECT_EQ(-1, c->GetViewTarget());
    EXPECT_EQ(-1.0, c->GetUpdateScript()->val);
    EXPECT_TRUE(c->IsSimple2D());

    manager.SetActiveCamera(1);
    EXPECT_EQ(b, manager.GetActiveCamera());
    manager.DestroyCamera(1);
    EXPECT_EQ(nullptr, manager.GetActiveCamera()) << "destroying the active camera leaves none";
    EXPECT_EQ(nullptr, manager.GetCamera(1));
    EXPECT_EQ(-1, manager.FindCameraIndex(1));

    CCamera* d = manager.CreateCamera();
    EXPECT_EQ(1, d->GetID()) << "the freed slot is reused";
    CCamera* e = manager.CreateCamera();
    EXPECT_EQ(3, e->GetID());
    EXPECT_EQ(4, manager.GetCapacity());

    EXPECT_EQ(0, manager.FindCameraIndex(0));
    EXPECT_EQ(0, manager.GetLastHit()) << "a scan remembers its hit";
    EXPECT_EQ(c, manager.GetCamera(2));
    // Ids below zero or past the table are answered with null before the table is read, so callers
    // may pass any number.
    EXPECT_EQ(nullptr, manager.GetCamera(-1));
    EXPECT_EQ(nullptr, manager.GetCamera(99));
    manager.SetActiveCamera(-1);
    EXPECT_EQ(nullptr, manager.GetActiveCamera());
    manager.DestroyCamera(99); // nothing to destroy
    manager.DestroyCamera(-1);
    EXPECT_EQ(a, manager.GetCamera(0));
}

TEST_F(CameraWorld, AddCameraUnderAnId)
{
    ASSERT_EQ(0, manager.CreateCamera()->GetID());
    CCamera* placed = new CCamera();
    placed->Reset();
    // Once this succeeds the manager owns the camera. When it fails, as with id -7 below, the
    // caller still owns it and has to delete it.
    ASSERT_TRUE(manager.AddCamera(placed, 5));
    // The table has one entry here and id 5 lies beyond twice that, so it grows to 5 + 16 = 21
    // instead of 2.
    EXPECT_EQ(5 + 16, manager.GetCapacity()) << "an id beyond twice the table grows it to id + 16";
    EXPECT_EQ(placed, manager.GetCamera(5));

    CCamera* replacing = new CCamera();
    replacing->Reset();
    manager.SetActiveCamera(0);
    ASSERT_TRUE(manager.AddCamera(replacing, 0));
    EXPECT_EQ(replacing, manager.GetCamera(0)) << "the camera in the slot was destroyed";
    // The active camera was the one destroyed. Its place is not passed on to the replacement,
    // although both have id 0.
    EXPECT_EQ(nullptr, manager.GetActiveCamera());

    CCamera* refused = new CCamera();
    refused->Reset();
    EXPECT_FALSE(manager.AddCamera(refused, -7));
    delete refused;
    EXPECT_FALSE(manager.AddCamera(nullptr, 3));
}

TEST_F(CameraWorld, ViewCameraSlots)
{
    CurrentRoom room(640, 480);
    CCamera* fallback = manager.CreateCamera();
    CCamera* view0 = manager.CreateCamera();
    CCamera* view3 = manager.CreateCamera();
    // Slot 0 belongs to the default camera and room view v uses slot v + 1: views 0, 3 and 5
    // appear in slots 1, 4 and 6. Slot 2 stays empty because view 1 names no camera.
    g_DefaultCameraId = fallback->GetID();
    room->m_views[0]->cameraId = view0->GetID();
    room->m_views[3]->cameraId = view3->GetID();
    room->m_views[5]->cameraId = 42; // names no camera
    manager.RefreshViewCameras();
    EXPECT_EQ(fallback, manager.GetViewCamera(0));
    EXPECT_EQ(view0, manager.GetViewCamera(1));
    EXPECT_EQ(view3, manager.GetViewCamera(4));
    EXPECT_EQ(nullptr, manager.GetViewCamera(6));
    EXPECT_EQ(nullptr, manager.GetViewCamera(2));

    manager.DestroyCamera(view3->GetID());
    EXPECT_EQ(nullptr, manager.GetViewCamera(4)) << "the refresh after a destroy drops it";
}

TEST_F(CameraWorld, DestroyWithoutARoomClearsItsViewSlot)
{
    CCamera* camera = nullptr;
    {
        // The room lives only in this block, so the destroy below finds no room to refresh the
        // slots from and has to clear the camera's slot itself.
        CurrentRoom room(640, 480);
        camera = manager.CreateCamera();
        room->m_views[0]->cameraId = camera->GetID();
        manager.RefreshViewCameras();
        ASSERT_EQ(camera, manager.GetViewCamera(1));
    }
    // The id is read before the destroy, since the camera is freed by it.
    const int32_t id = camera->GetID();
    manager.DestroyCamera(id);
    EXPECT_EQ(nullptr, manager.GetViewCamera(1));
    EXPECT_EQ(nullptr, manager.GetCamera(id)) << "no lookup reaches the freed camera";
}

TEST_F(CameraWorld, RoomCamerasAreClonedAndDroppedAtRoomEnd)
{
    CurrentRoom room(640, 480);
    // As the checks show, the second value is the view's x (10), the fifth its height (200), the
    // tenth the x border (16), the thirteenth the y speed (6) and the last the target (3). The
    // centre is 10 + 300 / 2 = 160.
    const RoomViewRecord record = {1, 10, 20, 300, 200, 0, 0, 300, 200, 16, 24, 4, 6, 3};
    CCamera* defined = manager.CreateViewCamera(&record);
    ASSERT_NE(nullptr, defined);
    EXPECT_EQ(nullptr, manager.CreateViewCamera(nullptr));
    EXPECT_EQ(10.0f, defined->GetViewX());
    EXPECT_EQ(200.0f, defined->GetViewHeight());
    EXPECT_EQ(16.0f, defined->GetViewBorderX());
    EXPECT_EQ(6.0f, defined->GetViewSpeedY());
    EXPECT_EQ(3, defined->GetViewTarget());
    EXPECT_NEAR(160.0f, defined->m_invViewMat[12], 1e-3f) << "built around the rectangle's centre";
    EXPECT_FALSE(defined->m_roomCamera);

    const RValue script = gckit::Real(7);
    defined->SetBeginScript(&script);
    // The angle makes the matrices differ from those of a fresh camera, so the comparison with the
    // clone shows that they were really copied.
    defined->SetViewAngle(15);
    defined->RebuildMatrices();
    defined->m_keepAfterRoom = false;
    CCamera* kept = manager.CreateCamera();
    kept->m_keepAfterRoom = true;

    CCamera* clone = manager.CloneCamera(defined->GetID());
    ASSERT_NE(nullptr, clone);
    EXPECT_NE(defined->GetID(), clone->GetID());
    EXPECT_TRUE(clone->m_roomCamera);
    EXPECT_EQ(15.0f, clone->GetViewAngle());
    EXPECT_EQ(7.0, clone->GetBeginScript()->val);
    EXPECT_EQ(0, memcmp(defined->m_viewProjMat, clone->m_viewProjMat, sizeof clone->m_viewProjMat));
    EXPECT_EQ(0, memcmp(defined->m_invViewMat, clone->m_invViewMat, sizeof clone->m_invViewMat));
    CCamera* keptClone = manager.CloneCamera(kept->GetID());
    ASSERT_NE(nullptr, keptClone);
    EXPECT_TRUE(keptClone->m_keepAfterRoom);
    EXPECT_EQ(nullptr, manager.CloneCamera(77));

    // The ids are noted now because EndRoom frees the clone, after which its pointer may only be
    // compared.
    const int32_t cloneId = clone->GetID(), keptCloneId = keptClone->GetID();
    room->m_views[0]->cameraId = cloneId;
    manager.InitScriptInstance();
    EXPECT_EQ(clone, manager.GetViewCamera(1));
    manager.SetActiveCamera(cloneId);

    // A camera goes only if it belongs to the room and is not kept. Of the four here, only clone
    // meets both: keptClone is a room camera but kept, and defined and kept are not room cameras.
    manager.EndRoom();
    EXPECT_EQ(nullptr, manager.GetCamera(cloneId)) << "a room camera goes with its room";
    EXPECT_EQ(keptClone, manager.GetCamera(keptCloneId)) << "unless it is kept after the room";
    EXPECT_EQ(defined, manager.GetCamera(defined->GetID()));
    EXPECT_EQ(kept, manager.GetCamera(kept->GetID()));
    EXPECT_EQ(nullptr, manager.GetActiveCamera());
    // Nine slots: the default camera's and one for each of the eight room views.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(nullptr, manager.GetViewCamera(i));
    EXPECT_EQ(nullptr, manager.GetScriptInstance());

    // The next room's clone takes the freed id.
    EXPECT_EQ(cloneId, manager.CloneCamera(defined->GetID())->GetID());
}

TEST_F(CameraWorld, ScriptInstanceAtRoomEnd)
{
    CurrentRoom room(640, 480);
    g_CameraManager.InitScriptInstance();
    CInstance* instance = g_CameraManager.GetScriptInstance();
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(instance, g_CameraSelfInstance);
    EXPECT_EQ(0, instance->m_id);
    g_CameraManager.InitScriptInstance();
    EXPECT_EQ(instance, g_CameraManager.GetScriptInstance()) << "made once";

    // Nothing but the root container holds the instance here, so surviving a full collection shows
    // that it is rooted.
    gckit::FullCollect();
    EXPECT_TRUE(gckit::IsRegistered(instance)) << "rooted while a room exists";
    g_CameraManager.EndRoom();
    EXPECT_EQ(nullptr, g_CameraSelfInstance);
    EXPECT_TRUE(gckit::IsRegistered(instance)) << "dropped, left to the collector";
    // EndRoom only removed the root, so this collection is what frees the instance. The pointer is
    // used just for a lookup afterwards.
    gckit::FullCollect();
    EXPECT_FALSE(gckit::IsRegistered(instance));

    // With the collector off the instance is freed at once.
    g_CameraManager.InitScriptInstance();
    instance = g_CameraManager.GetScriptInstance();
    // The collector is off only around EndRoom, because the teardown and later tests need it
    // running.
    g_GCEnabled = false;
    g_CameraManager.EndRoom();
    g_GCEnabled = true;
    EXPECT_FALSE(gckit::IsRegistered(instance));
}

// ---- Proxy ----

TEST_F(CameraWorld, ProxyKeepsMethodScriptsAliveUntilTheCameraGoes)
{
    CCamera* camera = manager.CreateCamera();
    ZVObjectBase* methodObject = nullptr;
    {
        RValue method = Method(F_CountCall);
        methodObject = method.pObj;
        // The method value ends with this block, so from here on the camera's script is what has
        // to keep the method object alive. A camera is not a collected object itself, which is why
        // it needs the proxy to hold the method for the collector.
        camera->SetUpdateScript(&method);
    }
    Camera_GCProxy* proxy = camera->m_proxy;
    ASSERT_NE(nullptr, proxy);
    EXPECT_EQ(OBJECT_KIND_CONTAINER, proxy->m_kind);
    EXPECT_EQ(camera, proxy->m_camera);
    EXPECT_TRUE(g_pRootContainer->m_members->Contains(proxy));

    // A second method reuses the proxy; numbers need none.
    RValue other = Method(F_Throw);
    camera->SetEndScript(&other);
    EXPECT_EQ(proxy, camera->m_proxy);
    CCamera* plain = manager.CreateCamera();
    const RValue number = gckit::Real(2);
    plain->SetBeginScript(&number);
    EXPECT_EQ(nullptr, plain->m_proxy);

    gckit::FullCollect();
    GC_Collect(0, g_GCFrameCounter, true);
    ASSERT_TRUE(gckit::IsRegistered(methodObject)) << "the method lives through the proxy";
    ASSERT_TRUE(gckit::IsRegistered(proxy));
    camera->Update();
    EXPECT_EQ(1, s_calls) << "and still runs";

    // Destroying the camera takes the proxy out of the root container but does not free it. The
    // next full collection then reclaims both the proxy and the method that only it reached.
    manager.DestroyCamera(camera->GetID());
    EXPECT_FALSE(g_pRootContainer->m_members->Contains(proxy));
    gckit::FullCollect();
    EXPECT_FALSE(gckit::IsRegistered(proxy)) << "the collector reclaims the proxy";
    EXPECT_FALSE(gckit::IsRegistered(methodObject)) << "and the method it held";
}

TEST_F(CameraWorld, ProxyFreedFirstLeavesTheCameraWithoutOne)
{
    CCamera* camera = manager.CreateCamera();
    RValue method = Method(F_CountCall);
    camera->SetBeginScript(&method);
    Camera_GCProxy* proxy = camera->m_proxy;
    // The game's end releases the root container before the cameras are cleared.
    RemoveFromRootContainer(proxy);
    gckit::FullCollect();
    ASSERT_FALSE(gckit::IsRegistered(proxy));
    // Camera and proxy point at each other, so whichever goes first has to clear the other's
    // pointer. A stale m_proxy would make the destroy below touch freed memory.
    EXPECT_EQ(nullptr, camera->m_proxy);
    manager.DestroyCamera(camera->GetID()); // must not reach the freed proxy
}

// ---- Saved games ----

// The first count words of a saved buffer into another, word at replaced by value; ready to read.
void CopyWords(const IBuffer& from, IBuffer* to, int32_t count, int32_t at, int32_t value)
{
    // Floats go through as 32-bit integers, so their bits stay the same. A position of -1 matches
    // no word and gives a plain copy, and a smaller count cuts the data short.
    for (int32_t i = 0; i < count; ++i)
    {
        RValue word = gckit::Undefined();
        memcpy(&word.v32, from.m_pData + i * 4, 4);
        if (i == at)
            word.v32 = value;
        word.kind = VALUE_INT32;
        to->Write(BUFFER_S32, &word);
    }
    // Writing moved the position to the end, so a reader would find nothing without going back to
    // the start.
    to->Seek(0, 0);
}

TEST_F(CameraWorld, SaveRoundTrip)
{
    CCamera* a = manager.CreateCamera();
    CCamera* gap = manager.CreateCamera();
    CCamera* b = manager.CreateCamera();
    // Leaves an empty slot between two cameras, so the save has to record gaps and camera 2 has to
    // keep its id instead of moving down.
    manager.DestroyCamera(gap->GetID());
    a->m_viewX = 12.5f;
    a->m_viewY = -3;
    a->m_viewWidth = 320;
    a->m_viewHeight = 240;
    a->m_speedX = -1;
    a->m_speedY = 4;
    a->m_borderX = 8;
    a->m_borderY = 9;
    a->m_viewAngle = 33;
    a->m_target = 100004;
    a->RebuildMatrices();
    // Set after the rebuild, which clears the flag, so that a true value is there to be saved.
    a->SetDirty();
    const RValue begin = gckit::Real(5);
    a->SetBeginScript(&begin);
    RValue method = Method(F_CountCall);
    a->SetUpdateScript(&method);
    a->m_roomCamera = true;
    b->m_viewWidth = 100;
    b->m_viewHeight = 50;
    b->BuildPerspectiveView(10, 10);

    IBuffer buffer(0);
    ASSERT_TRUE(manager.WriteToBuffer(&buffer));
    // Count, then per slot a flag and (for a camera) 112 words.
    EXPECT_EQ(4 * (1 + 4 + 2 * 112), buffer.m_usedSize);
    float firstFloat;
    // Byte 12 is the fourth word. Before it stand the slot count, the flag of slot 0 and the
    // camera's id.
    memcpy(&firstFloat, buffer.m_pData + 12, 4);
    EXPECT_EQ(a->m_projMat[0], firstFloat) << "floats are stored as 32-bit floats";

    CCameraManager loaded;
    // A camera already in slot 0 before loading. The read has to replace it, which the x of 12.5
    // instead of 999 shows below.
    CCamera* before = loaded.CreateCamera();
    before->m_viewX = 999;
    buffer.Seek(0, 0);
    ASSERT_TRUE(loaded.ReadFromBuffer(&buffer));
    EXPECT_GE(loaded.GetCapacity(), 3);
    EXPECT_EQ(nullptr, loaded.GetSlot(1));
    EXPECT_EQ(nullptr, loaded.GetSlot(3));
    CCamera* ra = loaded.GetCamera(0);
    CCamera* rb = loaded.GetCamera(2);
    ASSERT_NE(nullptr, ra);
    ASSERT_NE(nullptr, rb);
    // One comparison covers all six matrices, which works only while they lie one after another in
    // the class, starting with m_projMat.
    EXPECT_EQ(0, memcmp(a->m_projMat, ra->m_projMat, 6 * 16 * sizeof(float))) << "all six matrices";
    EXPECT_EQ(0, memcmp(b->m_projMat, rb->m_projMat, 6 * 16 * sizeof(float)));
    EXPECT_EQ(12.5f, ra->GetViewX());
    EXPECT_EQ(-3.0f, ra->GetViewY());
    EXPECT_EQ(-1.0f, ra->GetViewSpeedX());
    EXPECT_EQ(4.0f, ra->GetViewSpeedY());
    EXPECT_EQ(9.0f, ra->GetViewBorderY());
    EXPECT_EQ(33.0f, ra->GetViewAngle());
    EXPECT_EQ(100004, ra->GetViewTarget());
    EXPECT_EQ(VALUE_REAL, ra->GetBeginScript()->kind);
    EXPECT_EQ(5.0, ra->GetBeginScript()->val);
    EXPECT_EQ(-1.0, ra->GetUpdateScript()->val) << "a method comes back as no script";
    EXPECT_EQ(-1.0, ra->GetEndScript()->val);
    EXPECT_TRUE(ra->IsDirty());
    EXPECT_TRUE(ra->IsSimple2D());
    EXPECT_FALSE(rb->IsSimple2D());
    EXPECT_FALSE(ra->m_roomCamera) << "room flags are not saved";
    EXPECT_EQ(nullptr, ra->m_proxy);
    // This manager is not part of the fixture, so the teardown does not clear it.
    loaded.Clear();
}

TEST_F(CameraWorld, DamagedSaveIsRefused)
{
    manager.CreateCamera();
    manager.CreateCamera();
    IBuffer good(0);
    ASSERT_TRUE(manager.WriteToBuffer(&good));

    // Cut off inside the second record.
    {
        IBuffer cut(0);
        // Two slots with a camera each make 1 + 2 * (1 + 112) = 227 words. The second record's
        // data starts at word 115, so stopping after 217 words ends inside it.
        CopyWords(good, &cut, good.m_usedSize / 4 - 10, -1, 0);
        CCameraManager loaded;
        LogCapture log;
        EXPECT_FALSE(loaded.ReadFromBuffer(&cut));
        EXPECT_NE(std::string::npos, log.Text().find("Saved game: camera record 1 is damaged"));
        EXPECT_NE(nullptr, loaded.GetCamera(0)) << "what was read before the damage stays";
        EXPECT_EQ(nullptr, loaded.GetCamera(1));
        loaded.Clear();
    }

    const struct
    {
        const char* name;
        // Word 0 is the slot count and word 2 the id of the first camera, after its flag.
        int32_t offset; // word to overwrite
        int32_t value;
    } cases[] = {
        {"slot count beyond the data", 0, 0x7FFFFFF0},
        {"negative slot count", 0, -2},
        {"id beyond the table", 2, 1 << 30},
        {"negative id", 2, -5},
    };
    for (const auto& c : cases)
    {
        IBuffer bad(0);
        CopyWords(good, &bad, good.m_usedSize / 4, c.offset, c.value);
        CCameraManager loaded;
        LogCapture log;
        EXPECT_FALSE(loaded.ReadFromBuffer(&bad)) << c.name;
        EXPECT_NE(std::string::npos, log.Text().find("Saved game: ")) << c.name;
        // A bad count or id has to be refused before the table grows. Under the growth rule for
        // ids, 1 << 30 would otherwise ask for that many entries plus 16.
        EXPECT_LE(loaded.GetCapacity(), 2) << c.name;
        loaded.Clear();
    }
}

// ---- Through the device ----

class CameraDeviceTest : public GLDeviceTest
{
  protected:
    void TearDown() override
    {
        // The orientation is a global that a test changes. Restoring it here works even when a
        // failed assertion ends the test early.
        g_RenderTargetOrientation = 1;
        g_CameraManager.Clear();
        Graphics_Flush();
    }
};

TEST_F(CameraDeviceTest, ApplyFlipsTheProjectionForTheBackBufferOnly)
{
    CCamera camera = MakeCamera(100, 50, 320, 240, 0);
    camera.Apply();
    float view[16], projection[16];
    Graphics_GetMatrix(MATRIX_VIEW, view);
    Graphics_GetMatrix(MATRIX_PROJECTION, projection);
    EXPECT_EQ(0, memcmp(view, camera.m_viewMat, sizeof view));
    // With row vectors, clip y comes from column 1, that is entries 1, 5, 9 and 13. Negating them
    // turns the picture over. The camera's own matrix must stay unflipped, as the render target
    // case below sends it as it is.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(i % 4 == 1 ? -camera.m_projMat[i] : camera.m_projMat[i], projection[i]) << "entry " << i;

    g_RenderTargetOrientation = -1;
    camera.Apply();
    Graphics_GetMatrix(MATRIX_PROJECTION, projection);
    EXPECT_EQ(0, memcmp(projection, camera.m_projMat, sizeof projection)) << "a render target takes it unchanged";
}

TEST_F(CameraDeviceTest, RectangleDrawnThroughACameraLandsWhereTheViewShowsIt)
{
    ClearTo(0xFF000000);
    SetDrawColour(0xFFFFFF);
    SetDrawAlpha(1.0);
    // The view is as large as the window, so one room unit is one pixel and room (110, 60) lands
    // at (110 - 100, 60 - 50) = (10, 10).
    CCamera camera = MakeCamera(100, 50, kWindowW, kWindowH, 0);
    camera.Apply();
    DrawRectangleSimple(false, 110, 60, 130, 80); // window (10, 10) - (30, 30)
    Graphics_Flush();
    EXPECT_EQ(0xFFFFFFu, ScreenPixel(20, 20) & 0xFFFFFF);
    // The mirror image of the lit pixel. It would be white if the flip in Apply were missing or
    // done twice.
    EXPECT_EQ(0u, ScreenPixel(20, kWindowH - 20) & 0xFFFFFF) << "not upside down";
    EXPECT_EQ(0u, ScreenPixel(40, 20) & 0xFFFFFF);
    // Puts a plain window-sized view back, since the applied camera's matrices stay in the device.
    Graphics_SetOrthoCamera(0.0f, 0.0f, float(kWindowW), float(kWindowH), 0.0f);
}

TEST_F(CameraDeviceTest, ActiveCameraDecidesWhetherCullingApplies)
{
    EXPECT_FALSE(Camera_ActiveIsNotSimple2D()) << "no active camera";
    CCamera* camera = g_CameraManager.CreateCamera();
    camera->m_viewWidth = 320;
    camera->m_viewHeight = 240;
    camera->RebuildMatrices();
    g_CameraManager.SetActiveCamera(camera->GetID());
    EXPECT_FALSE(Camera_ActiveIsNotSimple2D());
    // The camera is already active, so the answer has to follow its present matrices and not what
    // they were when it was made active.
    camera->BuildPerspectiveView(160, 120);
    EXPECT_TRUE(Camera_ActiveIsNotSimple2D());
    g_CameraManager.SetActiveCamera(-1);
}
} // namespace
