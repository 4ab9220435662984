// A body's debug drawing of its joints under a private X server, pixels read back: the revolute's
// cross, the prismatic's line to the body, the distance joint's line and the pulley's segments.
#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/Physics_Joint.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Object/Instance_Physics.h"

namespace
{
// Pixels are read back with alpha in the top byte and red in the lowest, so 0xFF00FFFF is opaque
// red plus green, which is yellow.
constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kYellow = 0xFF00FFFF;

class PhysicsJointDrawTest : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // The base class may skip the test, and then neither the world nor the room is set up
        // here. TearDown makes the same check before it touches them.
        if (IsSkipped()) return;
        Joint_FreeAll();
        SetDrawAlpha(1.0);
        SetDrawDepth(0.0f);
        ClearTo(kBlack);
        m_world = new CPhysicsWorld(30, 0.1f);
        m_world->SetGravity(0.0f, 0.0f);
        m_room.m_pPhysicsWorld = m_world;
        g_CurrentRoom = &m_room;
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        Graphics_Flush();
        InitRenderState();
        // Each instance gives up its physics before it is deleted, which also removes its joints,
        // so the registry must be empty right after this loop.
        for (CInstance* inst : m_instances)
        {
            Instance_ReleasePhysics(inst);
            delete inst;
        }
        EXPECT_EQ(Joint_Count(), 0);
        g_CurrentRoom = nullptr;
        CPhysicsFixture::FreeAll();
    }
    // The position is in pixels but the box is in metres: a half side of 0.3 at 0.1 metres a pixel
    // is 3 pixels. The instance goes into m_instances, which TearDown deletes.
    CPhysicsObject* Body(float x, float y, float density)
    {
        auto* inst = new CInstance();
        inst->i_x = x;
        inst->i_y = y;
        m_instances.push_back(inst);
        CPhysicsFixture* f = CPhysicsFixture::Create();
        f->m_def.density = density;
        f->SetBoxShape(0.3f, 0.3f);
        EXPECT_EQ(m_world->BindFixture(f, inst, false, 0, 0), 0);
        return static_cast<CPhysicsObject*>(inst->i_physicsobject);
    }
    // Nothing is cleared between calls, so marks from earlier draws stay on the screen and the
    // order of the checks matters. The flush comes before ScreenPixel reads the result.
    void Draw(CPhysicsObject* object)
    {
        SetDrawColour(0x00FFFF);
        object->DrawDebug(10.0f);
        Graphics_Flush();
    }
    // Only an exact colour match counts, so callers ask for less than the full length: a line
    // through a strip 60 pixels wide must give more than 40.
    static int Count(int x, int y, int w, int h, uint32_t colour = kYellow)
    {
        int n = 0;
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i)
                n += ScreenPixel(i, j) == colour ? 1 : 0;
        return n;
    }
    CRoom m_room;
    CPhysicsWorld* m_world = nullptr;
    std::vector<CInstance*> m_instances;
};

TEST_F(PhysicsJointDrawTest, EachKindDrawsItsOwnMarks)
{
    // Distance: a line between the anchors.
    CPhysicsObject* a = Body(40, 40, 0.0f);
    CPhysicsObject* b = Body(140, 40, 1.0f);
    ASSERT_GT(m_world->CreateDistanceJoint(a, b, false, 40, 40, 140, 40), 0);
    // Revolute: a cross of 2 pixels about the anchor.
    CPhysicsObject* c = Body(40, 120, 0.0f);
    CPhysicsObject* d = Body(140, 120, 1.0f);
    ASSERT_GT(m_world->CreateRevoluteJoint(c, d, false, false, false, 90, 120, 0, 0, 0, 0), 0);
    // Prismatic: a line from the anchor to the drawn body.
    CPhysicsObject* e = Body(40, 200, 0.0f);
    CPhysicsObject* f = Body(140, 200, 1.0f);
    ASSERT_GT(m_world->CreatePrismaticJoint(e, f, false, false, false, 90, 200, 1, 0, 0, 0, 0, 0), 0);
    // Pulley: this body's segment and the line between the ground anchors.
    CPhysicsObject* g = Body(240, 110, 1.0f);
    CPhysicsObject* h = Body(300, 110, 1.0f);
    ASSERT_GT(m_world->CreatePulleyJoint(g, h, false, 240, 40, 300, 40, 0, 0, 0, 0, 1), 0);
    // A rope is none of these and draws nothing of its own.
    CPhysicsObject* i = Body(240, 200, 0.0f);
    CPhysicsObject* j = Body(300, 200, 1.0f);
    ASSERT_GT(m_world->CreateRopeJoint(i, j, false, 240, 200, 300, 200, 80), 0);

    Draw(a);
    EXPECT_GT(Count(60, 38, 60, 5), 40) << "the distance line";
    Draw(c);
    EXPECT_GT(Count(88, 118, 5, 5), 3) << "the revolute cross";
    // The region covers rows 110 to 114, while a cross reaching 2 pixels from (90, 120) stays
    // within rows 118 to 122.
    EXPECT_EQ(Count(80, 110, 20, 5), 0) << "2 pixels about the anchor, no more";
    EXPECT_EQ(Count(100, 116, 30, 9), 0) << "no line to the other body";
    Draw(e);
    EXPECT_GT(Count(50, 198, 35, 5), 25) << "from the anchor to this body";
    // This must come before Draw(f), whose line crosses the same strip.
    EXPECT_EQ(Count(95, 198, 40, 5), 0) << "not to the other";
    Draw(f);
    EXPECT_GT(Count(95, 198, 40, 5), 25) << "the other body's own line";
    Draw(g);
    // The region starts at row 50, below the ground anchors' line at row 40, so that line cannot
    // add to the count.
    EXPECT_GT(Count(238, 50, 5, 55), 40) << "body A to ground anchor A";
    EXPECT_GT(Count(245, 38, 50, 5), 40) << "ground anchor to ground anchor";
    EXPECT_EQ(Count(298, 50, 5, 55), 0) << "body B's segment is B's to draw";
    Draw(i);
    EXPECT_EQ(Count(250, 198, 40, 5), 0) << "the rope";
}
} // namespace
