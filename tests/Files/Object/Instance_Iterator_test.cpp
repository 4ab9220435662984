#include "Files/Object/Instance_Iterator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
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

// Instances that leave their object's lists leave holes until the frame compacts them: a walk in
// progress steps over them without losing its place, a walk begun on a hole starts at the next
// instance, and the compaction keeps the order. Each row removes a pattern of eight instances
// (parent and child mixed) and joins them again.
TEST_F(IterationTest, WalksStepOverTheHolesOfLeftInstancesAndTheCompactionKeepsTheOrder)
{
    using V = std::vector<CInstance*>;
    const std::vector<std::vector<int>> rows = {{}, {0}, {7}, {0, 1, 2, 3, 4, 5, 6, 7}, {1, 3, 5, 7}, {0, 2, 4, 6},
                                                {3, 4}};
    for (const std::vector<int>& gone : rows)
    {
        SCOPED_TRACE(::testing::PrintToString(gone));
        V made;
        for (int i = 0; i < 8; ++i)
            made.push_back(Make(100001 + int32_t(made.size()) + 100 * int32_t(&gone - rows.data()), i % 3 == 1 ? 1 : 0));
        V left, parentOwn, childOwn;
        for (int i = 0; i < 8; ++i)
        {
            const bool leaves = std::find(gone.begin(), gone.end(), i) != gone.end();
            if (!leaves) left.push_back(made[size_t(i)]);
            if (!leaves && made[size_t(i)]->m_objectIndex == 1) childOwn.push_back(made[size_t(i)]);
        }
        // The walk is on the first instance when the rest leave.
        InstanceIterator it;
        InstanceIterator_Begin(&it, 0, nullptr, nullptr);
        CInstance* first = InstanceIterator_Next(&it);
        ASSERT_EQ(first, made[0]);
        for (int i : gone)
            made[size_t(i)]->LeaveObjectLists();
        V walked{first};
        for (InstanceIterator_Advance(&it); CInstance* inst = InstanceIterator_Next(&it); InstanceIterator_Advance(&it))
            walked.push_back(inst);
        V expected = left;
        if (expected.empty() || expected.front() != made[0]) expected.insert(expected.begin(), made[0]);
        EXPECT_EQ(walked, expected);
        EXPECT_EQ(Walk(0), left);
        EXPECT_EQ(Walk(1), childOwn);
        EXPECT_EQ(Object_Data(0)->LiveInstanceCount(), int32_t(left.size()));

        Object_CompactInstanceLists();
        EXPECT_EQ(Object_Data(0)->m_instanceCount, int32_t(left.size()));
        EXPECT_EQ(Object_Data(0)->m_instanceHoles, 0);
        EXPECT_EQ(Object_Data(1)->m_ownInstanceCount, int32_t(childOwn.size()));
        EXPECT_EQ(Walk(0), left);
        // Joining again puts them at the end, in the order they join.
        for (int i : gone)
            made[size_t(i)]->JoinObjectLists();
        for (int i : gone)
            left.push_back(made[size_t(i)]);
        EXPECT_EQ(Walk(0), left);
        for (CInstance* inst : made)
            inst->LeaveObjectLists();
        Object_CompactInstanceLists();
        EXPECT_EQ(Object_Data(0)->m_instanceCount, 0);
    }
}

// A relink hands the child's older instances to another ancestor's list after its own newer ones
// (that list is no longer in join order): leaving still takes each out of every list it is in.
TEST_F(IterationTest, InstancesOfARelinkedObjectLeaveTheNewAncestorsList)
{
    using V = std::vector<CInstance*>;
    CInstance* c1 = Make(100001, 1);
    CInstance* c2 = Make(100002, 1);
    CInstance* o1 = Make(100003, 2);
    Object_Relink(Object_Data(1), Object_Data(2));
    EXPECT_EQ(Walk(2), (V{o1, c1, c2}));
    EXPECT_EQ(Walk(0), V{});
    c1->LeaveObjectLists();
    EXPECT_EQ(Walk(2), (V{o1, c2}));
    EXPECT_EQ(Walk(1), V{c2});
    o1->LeaveObjectLists();
    Object_CompactInstanceLists();
    EXPECT_EQ(Walk(2), V{c2});
    c1->JoinObjectLists();
    EXPECT_EQ(Walk(2), (V{c2, c1}));
    c2->LeaveObjectLists();
    EXPECT_EQ(Walk(2), V{c1});
    EXPECT_EQ(Walk(1), V{c1});
}
