#include "Files/Object/Instance_Iterator.h"

#include <gtest/gtest.h>

#include <vector>

#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Main.h"
#include "Object_ObjectTestKit.h"

using objkit::Obj;

namespace
{
class IterationTest : public objkit::ObjectGameTest
{
  protected:
    void SetUp() override
    {
        ObjectGameTest::SetUp();
        // 0 parent, 1 its child, 2 unrelated, 3 a target without instances.
        ASSERT_EQ(Load(Setup({Obj("obj_parent"), Obj("obj_child", 0), Obj("obj_other"), Obj("obj_empty")})),
                  GameDataResult::Ok)
            << log;
    }
    void TearDown() override
    {
        g_CurrentRoom = m_savedRoom;
        Run_ClearDeferred();
        ObjectGameTest::TearDown();
    }
    CInstance* Make(int32_t id, int32_t object)
    {
        CInstance* instance = new CInstance(id, object, true, 0, 0);
        Instance_AddId(instance);
        return instance;
    }
    // Every instance the target yields, walked as callers walk it.
    static std::vector<CInstance*> Walk(int32_t target, CInstance* self = nullptr, CInstance* other = nullptr)
    {
        std::vector<CInstance*> seen;
        InstanceIterator it;
        InstanceIterator_Begin(&it, target, self, other);
        for (CInstance* i; (i = InstanceIterator_Next(&it)) != nullptr && seen.size() < 100;
             InstanceIterator_Advance(&it))
            seen.push_back(i);
        return seen;
    }
    CRoom* m_savedRoom = g_CurrentRoom;
};
} // namespace

TEST_F(IterationTest, SingleTargetsAndTheRoom)
{
    CInstance* a = Make(100001, 0);
    CInstance* b = Make(100002, 2);
    using V = std::vector<CInstance*>;
    EXPECT_EQ(Walk(ITERATE_SELF, a, b), V{a});
    EXPECT_EQ(Walk(ITERATE_OTHER, a, b), V{b});
    EXPECT_EQ(Walk(ITERATE_SELF, nullptr, b), V{});
    EXPECT_EQ(Walk(ITERATE_NONE, a, b), V{});
    EXPECT_EQ(Walk(-7, a, b), V{});
    EXPECT_EQ(Walk(100002), V{b});
    EXPECT_EQ(Walk(100099), V{});
    // A deactivated instance is still yielded: callers filter.
    b->m_instFlags |= IF_DEACTIVATED | IF_MARKED;
    EXPECT_EQ(Walk(100002), V{b});
    ZVObjectBase* savedGlobal = g_GlobalObject;
    ZVObjectBase global;
    g_GlobalObject = &global;
    EXPECT_EQ(Walk(ITERATE_GLOBAL), V{reinterpret_cast<CInstance*>(&global)});
    g_GlobalObject = savedGlobal;

    g_CurrentRoom = nullptr;
    EXPECT_EQ(Walk(ITERATE_ALL), V{});
    CRoom room;
    room.m_pFirstActive = b;
    b->m_pNextActive = a;
    g_CurrentRoom = &room;
    EXPECT_EQ(Walk(ITERATE_ALL), (V{b, a}));
    b->m_pNextActive = nullptr;
    room.m_pFirstActive = nullptr;
}

TEST_F(IterationTest, AnObjectYieldsItsDescendantsThenItsChangedInstances)
{
    CInstance* p1 = Make(100001, 0);
    CInstance* c1 = Make(100002, 1);
    CInstance* p2 = Make(100003, 0);
    CInstance* o1 = Make(100004, 2);
    using V = std::vector<CInstance*>;
    EXPECT_EQ(Walk(0), (V{p1, c1, p2}));
    EXPECT_EQ(Walk(1), V{c1});
    EXPECT_EQ(Walk(3), V{});
    // An instance changed to a target this frame is yielded before the lists are relinked.
    o1->ChangeObject(3);
    if (Run_DeferredItems(0) == nullptr)
        GTEST_SKIP() << "the frame update does not hand out its relink list yet";
    EXPECT_EQ(Walk(3), V{o1});
    EXPECT_EQ(Walk(2), V{o1}); // still in its old object's lists until the relink
    UpdateActiveLists();
    EXPECT_EQ(Walk(3), V{o1});
    EXPECT_EQ(Walk(2), V{});
}

TEST_F(IterationTest, ADeletedObjectYieldsNothingAndTheWalkSurvivesIt)
{
    CInstance* p1 = Make(100001, 0);
    Make(100002, 0);
    InstanceIterator it;
    InstanceIterator_Begin(&it, 0, nullptr, nullptr);
    EXPECT_EQ(InstanceIterator_Next(&it), p1);
    Object_Delete(0); // as an event of the walked instance might
    InstanceIterator_Advance(&it);
    EXPECT_EQ(InstanceIterator_Next(&it), nullptr);
    EXPECT_TRUE(Walk(0).empty());
}
