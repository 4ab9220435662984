// The world's debug drawing and physics_draw_debug under a private X server, pixels read back.
#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Function/Function_Physics.h"
#include "Files/Object/Instance_Physics.h"

namespace
{
constexpr uint32_t kBlack = 0xFF000000;

// Each test gets a room whose world uses 0.1 metres per pixel and holds three bodies that Bind
// makes in SetUp. No test steps the world, so the bodies stay where they were bound and fixed
// pixel positions can be checked. The half-sizes and the radius of 2 metres come out as 20 pixels
// on screen.
class PhysicsDrawTest : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it is checked again here
        // before any drawing call; TearDown does the same.
        if (IsSkipped()) return;
        SetDrawAlpha(1.0);
        SetDrawColour(0xFFFFFF);
        SetDrawDepth(0.0f);
        SetCirclePrecision(24); // the circle table, as start-up makes it
        ClearTo(kBlack);
        m_room.m_pPhysicsWorld = new CPhysicsWorld(30, 0.1f);
        g_CurrentRoom = &m_room;
        // A static box, a kinematic triangle and a dynamic circle, at rest (no gravity).
        m_room.m_pPhysicsWorld->SetGravity(0.0f, 0.0f);
        m_box = Bind(60, 60, [](CPhysicsFixture* f) { f->SetBoxShape(2.0f, 2.0f); }, 0.0f, false);
        m_triangle = Bind(250, 60,
                          [](CPhysicsFixture* f) {
                              // The shape kind has to be set before AddPoint, which otherwise
                              // reports an error. The points run clockwise on screen and land at
                              // (230, 40), (270, 40) and (250, 80).
                              f->SetPolygonShape();
                              f->AddPoint(-2, -2);
                              f->AddPoint(2, -2);
                              f->AddPoint(0, 2);
                          },
                          0.0f, true);
        m_circle = Bind(160, 160, [](CPhysicsFixture* f) { f->SetCircleShape(2.0f); }, 1.0f, false);
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        Graphics_Flush();
        InitRenderState();
        for (CInstance* inst : m_instances)
        {
            // The physics side is released while the instance and the world both still exist;
            // m_room outlives TearDown.
            Instance_ReleasePhysics(inst);
            delete inst;
        }
        g_CurrentRoom = nullptr;
        // Definitions are kept process-wide rather than per room, so they would otherwise carry
        // over into later tests.
        CPhysicsFixture::FreeAll();
    }
    // Density and the kinematic flag pick the body type: 0 gives a static body, 0 with the flag a
    // kinematic one, above 0 a dynamic one. The instance is recorded first so TearDown frees it
    // even if the bind fails.
    template <typename F> CInstance* Bind(float x, float y, F shape, float density, bool kinematic)
    {
        auto* inst = new CInstance();
        inst->i_x = x;
        inst->i_y = y;
        m_instances.push_back(inst);
        CPhysicsFixture* f = CPhysicsFixture::Create();
        f->m_def.density = density;
        f->m_kinematic = kinematic;
        shape(f);
        // The first fixture on a new body has id 0. ASSERT_EQ cannot be used in a function that
        // returns a value.
        EXPECT_EQ(m_room.m_pPhysicsWorld->BindFixture(f, inst, false, 0, 0), 0);
        return inst;
    }
    // Red sits in the lowest byte and blue in the third, so Rgb(255, 255, 0) is 0xFF00FFFF.
    static uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | b << 16 | g << 8 | r; }
    // Pixels of the colour inside the rectangle.
    static int Count(int x, int y, int w, int h, uint32_t colour)
    {
        int n = 0;
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i)
                n += ScreenPixel(i, j) == colour ? 1 : 0;
        return n;
    }
    CRoom m_room;
    std::vector<CInstance*> m_instances;
    CInstance* m_box = nullptr;
    CInstance* m_triangle = nullptr;
    CInstance* m_circle = nullptr;
};

TEST_F(PhysicsDrawTest, TheWorldDrawsItsShapesInTheKitsColours)
{
    m_room.m_pPhysicsWorld->DrawDebug(1);
    Graphics_Flush();
    // Static bodies are (0.5, 0.9, 0.5), kinematic (0.5, 0.5, 0.9): 0.5 is the byte 128.
    EXPECT_EQ(ScreenPixel(60, 60), Rgb(128, 230, 128));
    EXPECT_EQ(ScreenPixel(45, 75), Rgb(128, 230, 128)) << "the box is filled to its corners";
    EXPECT_EQ(ScreenPixel(85, 60), kBlack) << "and no further";
    EXPECT_EQ(ScreenPixel(250, 55), Rgb(128, 128, 230));
    // At y 75 the triangle has narrowed to about 5 pixels around x 250.
    EXPECT_EQ(ScreenPixel(270, 75), kBlack) << "outside the triangle";
    const uint32_t dynamic = ScreenPixel(160, 160);
    EXPECT_NE(dynamic, kBlack) << "the circle is filled";
    EXPECT_EQ(ScreenPixel(160, 145), dynamic);
    // 16 pixels off on both axes is about 22.6 from the centre, beyond the radius of 20.
    EXPECT_EQ(ScreenPixel(176, 176), kBlack) << "outside the circle";
    EXPECT_EQ(m_room.m_pPhysicsWorld->m_pDebugRender->GetFlags(), 0u) << "the flags are cleared after the call";
}

TEST_F(PhysicsDrawTest, FlagsWithoutAKitMeaningDrawNothing)
{
    for (uint32_t flags : {0x10u, 0x20u, 0u})
    {
        ClearTo(kBlack);
        m_room.m_pPhysicsWorld->DrawDebug(flags);
        Graphics_Flush();
        // The rectangle encloses all three bodies, so a single stray pixel fails the count.
        EXPECT_EQ(Count(30, 30, 260, 160, kBlack), 260 * 160) << flags;
    }
}

TEST_F(PhysicsDrawTest, TheBuiltInDrawsTheCallersOutlineInTheDrawColour)
{
    BuiltinRegistry_Free();
    Physics_RegisterBuiltins();
    int32_t index = -1;
    ASSERT_TRUE(BuiltinRegistry_Find("physics_draw_debug", &index));
    const char* name = nullptr;
    TRoutine fn = nullptr;
    int32_t count = 0;
    BuiltinRegistry_Get(index, &name, &fn, &count);
    SetDrawColour(0x00FFFF); // yellow
    RValue result;
    SetUndefined(&result);
    RValue none;
    fn(result, m_box, m_box, 0, &none);
    fn(result, m_circle, m_circle, 0, &none);
    Graphics_Flush();
    const uint32_t yellow = Rgb(255, 255, 0);
    // The box's top edge at y 40 and the circle's outline at 20 pixels from its centre.
    EXPECT_GT(Count(50, 38, 20, 5, yellow), 10);
    EXPECT_GT(Count(158, 138, 5, 5, yellow), 0);
    EXPECT_EQ(ScreenPixel(60, 60), kBlack) << "outlines only";
    EXPECT_EQ(ScreenPixel(160, 160), kBlack);
    // This square is the triangle's full extent; its instance was never passed as the caller.
    EXPECT_EQ(Count(230, 40, 40, 40, yellow), 0) << "only the callers' bodies";
    BuiltinRegistry_Free();
}
} // namespace
