#include "Files/Object/Instance_Class.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "Files/Code/Code_GC.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Object_ObjectTestKit.h"

using objkit::Obj;

namespace
{
class InstancesTest : public objkit::ObjectGameTest
{
  protected:
    void SetUp() override
    {
        ObjectGameTest::SetUp();
        // 0 solid, persistent, depth 30, mask 4, invisible; 1 its child; 2 unrelated.
        kit::ObjectInfo base = Obj("obj_base");
        base.solid = true;
        base.persistent = true;
        base.visible = false;
        base.depth = 30;
        base.mask = 4;
        ASSERT_EQ(Load(Setup({base, Obj("obj_kid", 0), Obj("obj_other")})), GameDataResult::Ok) << log;
    }
    void TearDown() override
    {
        Run_ClearDeferred();
        ObjectGameTest::TearDown();
    }
    // An instance the id map holds (and frees at the end).
    CInstance* Make(int32_t id, int32_t object, float x = 0, float y = 0)
    {
        CInstance* instance = new CInstance(id, object, true, x, y);
        Instance_AddId(instance);
        return instance;
    }
};
} // namespace

TEST_F(InstancesTest, ConstructionDefaultsAndTheObjectsFlags)
{
    g_EventDispatchCounter = 41;
    CInstance* i = Make(100001, 0, 12.5f, -3.0f);
    g_EventDispatchCounter = 0;
    EXPECT_EQ(i->m_kind, OBJECT_KIND_INSTANCE);
    ASSERT_NE(i->m_prototype, nullptr);
    EXPECT_STREQ(i->m_prototype->m_className, "[[Instance]]");
    EXPECT_EQ(i->m_className, nullptr);
    EXPECT_EQ(i->i_createcounter, 41);
    EXPECT_EQ(i->m_id, 100001);
    EXPECT_EQ(i->m_objectIndex, 0);
    EXPECT_EQ(i->m_pObject, Object_Data(0));
    for (int32_t a = 0; a < 12; ++a)
        EXPECT_EQ(i->GetAlarm(a), -1);
    EXPECT_EQ(i->i_gravitydir, 270.0f);
    EXPECT_EQ(i->i_imageblend, 0xFFFFFFu);
    EXPECT_EQ(i->i_imagealpha, 1.0f);
    EXPECT_EQ(i->i_layerid, -1);
    EXPECT_EQ(i->i_collisionpass, -1);
    EXPECT_EQ(i->i_skeletonframes, -1.0f);
    EXPECT_EQ(i->i_pathinfo, nullptr);
    EXPECT_EQ(i->i_x, 12.5f);
    EXPECT_EQ(i->i_xstart, 12.5f);
    EXPECT_EQ(i->i_yprevious, -3.0f);
    EXPECT_EQ(i->i_depth, 30.0f);
    EXPECT_EQ(i->i_maskindex, 4);
    EXPECT_EQ(i->i_spriteindex, -1);
    const uint32_t f = i->m_instFlags;
    EXPECT_NE(f & IF_BBOXDIRTY, 0u);
    EXPECT_NE(f & IF_SOLID, 0u);
    EXPECT_NE(f & IF_PERSISTENT, 0u);
    EXPECT_EQ(f & IF_VISIBLE, 0u);
    EXPECT_NE(f & IF_SIMPLEDRAW, 0u);
    EXPECT_EQ(i->i_colnode.next, &i->i_colnode);
    EXPECT_EQ(i->i_withnode.list, nullptr);

    // Object index -1 reads as 0 but binds no object; an unknown index binds none either.
    CInstance* none = Make(100002, -1);
    EXPECT_EQ(none->m_objectIndex, 0);
    EXPECT_EQ(none->m_pObject, nullptr);
    EXPECT_EQ(none->m_instFlags & IF_SOLID, 0u);
    CInstance* unknown = Make(100003, 77);
    EXPECT_EQ(unknown->m_objectIndex, 77);
    EXPECT_EQ(unknown->m_pObject, nullptr);
    EXPECT_EQ(Object_Data(0)->OwnLiveInstanceCount(), 1);

    // A bare instance stays outside the collector.
    CInstance bare;
    EXPECT_EQ(bare.m_gcSlot, -1);
    EXPECT_EQ(bare.m_kind, OBJECT_KIND_INSTANCE);
    EXPECT_EQ(bare.m_pObject, nullptr);
}

TEST_F(InstancesTest, ObjectListsFollowTheParentChainAndTheInstancesLife)
{
    CInstance* a = Make(100001, 0);
    CInstance* b = Make(100002, 1);
    CInstance* c = Make(100003, 1);
    const CObject* base = Object_Data(0);
    const CObject* kid = Object_Data(1);
    ASSERT_EQ(base->OwnLiveInstanceCount(), 1);
    ASSERT_EQ(base->LiveInstanceCount(), 3);
    EXPECT_EQ(base->m_instances[1], b);
    ASSERT_EQ(kid->OwnLiveInstanceCount(), 2);
    EXPECT_EQ(kid->m_ownInstances[1], c);
    // Deleting an instance takes it out of every list it was in, in order.
    Instance_RemoveId(100002);
    delete b;
    EXPECT_EQ(base->LiveInstanceCount(), 2);
    EXPECT_EQ(base->m_instances[1], nullptr) << "a hole until the frame compacts the lists";
    Object_CompactInstanceLists();
    EXPECT_EQ(base->m_instanceCount, 2);
    EXPECT_EQ(base->m_instances[0], a);
    EXPECT_EQ(base->m_instances[1], c);
    EXPECT_EQ(kid->OwnLiveInstanceCount(), 1);
    EXPECT_EQ(Instance_FindById(100002), nullptr);
    // Release links leaves the lists for good.
    c->ReleaseLinks();
    EXPECT_EQ(kid->LiveInstanceCount(), 0);
    EXPECT_EQ(base->LiveInstanceCount(), 1);
    EXPECT_FALSE(c->InObjectLists());
}

TEST_F(InstancesTest, AChangedInstanceKeepsItsOldListsUntilRelinked)
{
    CInstance* i = Make(100001, 2);
    i->ChangeObject(0);
    EXPECT_EQ(i->m_objectIndex, 0);
    EXPECT_EQ(i->m_pObject, Object_Data(0));
    EXPECT_EQ(i->i_oldobject, Object_Data(2));
    EXPECT_NE(i->m_instFlags & IF_CHANGED, 0u);
    EXPECT_NE(i->m_instFlags & IF_SOLID, 0u);
    EXPECT_EQ(Object_Data(2)->OwnLiveInstanceCount(), 1);
    EXPECT_EQ(Object_Data(0)->OwnLiveInstanceCount(), 0);
    EXPECT_EQ(Run_DeferredCount(0), 1);
    i->ChangeObject(1); // a second change this frame: queued once, the first old object kept
    EXPECT_EQ(Run_DeferredCount(0), 1);
    EXPECT_EQ(i->i_oldobject, Object_Data(2));
    UpdateActiveLists();
    EXPECT_EQ(Run_DeferredCount(0), 0);
    EXPECT_EQ(i->i_oldobject, nullptr);
    EXPECT_EQ(i->m_instFlags & IF_CHANGED, 0u);
    EXPECT_EQ(Object_Data(2)->OwnLiveInstanceCount(), 0);
    EXPECT_EQ(Object_Data(1)->OwnLiveInstanceCount(), 1);
    EXPECT_EQ(Object_Data(0)->LiveInstanceCount(), 1);
}

TEST_F(InstancesTest, TheIdMapFindsMovesAndFreesInstances)
{
    CInstance* a = Make(100001, 0);
    CInstance* b = Make(100513, 2); // the same bucket as 100001
    EXPECT_EQ(Instance_FindById(100001), a);
    EXPECT_EQ(Instance_FindById(100513), b);
    EXPECT_EQ(Instance_FindById(100002), nullptr);
    const int32_t count = InstanceIdMap()->Count();
    // Removal leaves the instance alive.
    Instance_RemoveId(100001);
    EXPECT_EQ(Instance_FindById(100001), nullptr);
    EXPECT_EQ(Instance_FindById(100513), b);
    EXPECT_EQ(InstanceIdMap()->Count(), count - 1);
    EXPECT_EQ(a->m_id, 100001);
    Instance_RemoveId(100001); // absent: nothing
    a->SetId(100007, true);
    EXPECT_EQ(Instance_FindById(100007), a);
    b->SetId(100900, false);
    EXPECT_EQ(Instance_FindById(100513), b);
    EXPECT_EQ(b->m_id, 100900);
    InstanceIdMap_Free();
    EXPECT_EQ(InstanceIdMap()->Count(), 0);
    EXPECT_EQ(Object_Data(0)->LiveInstanceCount(), 0);
}

// Ids a table's size apart share a slot of the id index (whose hash keeps runs of eight ids), and ids
// 512 apart share a bucket of the map; a repeated id answers with its first node. Each removal,
// by id or by freeing the instance, is checked against a model of the nodes in the order they came.
TEST_F(InstancesTest, IdsThatShareSlotsAndBucketsAreFoundAndRemovedAsAModelSays)
{
    std::vector<std::pair<int32_t, CInstance*>> model;
    auto add = [&](int32_t id) {
        model.emplace_back(id, Make(id, 2));
        AddToRootContainer(model.back().second); // held like a room's, through every collection
    };
    for (int32_t k = 0; k < 48; ++k)
        add(100001 + (k % 3 == 0 ? k * 1024 : k % 3 == 1 ? k * 4096 : k * 512));
    for (int32_t k : {3, 4, 5})
        add(model[size_t(k)].first);
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const auto& [id, inst] : model)
        {
            const auto first = std::find_if(model.begin(), model.end(), [id = id](const auto& e) { return e.first == id; });
            EXPECT_EQ(Instance_FindById(id), first->second) << id;
        }
        for (int32_t absent : {100001 + 1, 100001 + 7 * 1024 + 1, 100001 + 48 * 4096})
            EXPECT_EQ(Instance_FindById(absent), nullptr) << absent;
        EXPECT_EQ(InstanceIdMap()->Count(), int32_t(model.size()));
    };
    check("all made");

    uint32_t seed = 99;
    auto next = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
    std::vector<CInstance*> unlisted;
    for (int round = 0; round < 30 && !model.empty(); ++round)
    {
        const size_t at = next() % model.size();
        const auto [id, inst] = model[at];
        if (round % 2 == 0)
        {
            // By id: the first node of the id goes, its instance lives on outside the map.
            const auto first = std::find_if(model.begin(), model.end(), [id = id](const auto& e) { return e.first == id; });
            unlisted.push_back(first->second);
            model.erase(first);
            Instance_RemoveId(id);
            check("removed by id");
        }
        else
        {
            // Freed: every node that holds it goes.
            model.erase(std::remove_if(model.begin(), model.end(), [inst = inst](const auto& e) { return e.second == inst; }),
                        model.end());
            unlisted.erase(std::remove(unlisted.begin(), unlisted.end(), inst), unlisted.end());
            delete inst;
            check("freed");
        }
    }
    for (CInstance* inst : unlisted)
        if (std::none_of(model.begin(), model.end(), [inst](const auto& e) { return e.second == inst; }))
            delete inst;
}

TEST_F(InstancesTest, StateSettersAndTheirEdges)
{
    CInstance* i = Make(100001, 2);
    i->SetAlarm(11, 5);
    i->SetAlarm(12, 9);
    i->SetAlarm(-1, 9);
    EXPECT_EQ(i->GetAlarm(11), 5);
    EXPECT_EQ(i->GetAlarm(12), -1);
    EXPECT_EQ(i->GetAlarm(-1), -1);

    // Scale, angle and blend decide the plain drawing path.
    i->i_imageblend = 0x00FF00;
    i->SetImageXScale(2.0f);
    i->SetImageXScale(1.0f);
    EXPECT_EQ(i->m_instFlags & IF_SIMPLEDRAW, 0u);
    i->i_imageblend = 0xFFFFFF;
    i->SetImageAngle(90.0f);
    EXPECT_EQ(i->m_instFlags & IF_SIMPLEDRAW, 0u);
    i->SetImageAngle(0.0f);
    EXPECT_NE(i->m_instFlags & IF_SIMPLEDRAW, 0u);

    // The same sprite keeps the image index; a sprite with fewer frames resets it.
    i->SetImageIndex(3.0f);
    i->SetSpriteIndex(-1);
    EXPECT_EQ(i->GetImageIndex(), 3.0f);
    i->SetSpriteIndex(9); // no sprite table yet: 0 frames
    EXPECT_EQ(i->i_spriteindex, 9);
    EXPECT_EQ(i->GetImageIndex(), 0.0f);
    EXPECT_EQ(i->GetImageNumber(), 0);

    i->m_instFlags &= ~IF_BBOXDIRTY;
    i->SetMaskIndex(i->i_maskindex);
    EXPECT_EQ(i->m_instFlags & IF_BBOXDIRTY, 0u);
    i->SetMaskIndex(3);
    EXPECT_NE(i->m_instFlags & IF_BBOXDIRTY, 0u);

    // The path record is made on first need and clamps its positions.
    EXPECT_EQ(i->i_pathinfo, nullptr);
    i->SetPathPosition(1.5f);
    ASSERT_NE(i->i_pathinfo, nullptr);
    EXPECT_EQ(i->i_pathinfo->position, 1.0f);
    EXPECT_EQ(i->i_pathinfo->timelineIndex, -1);
    EXPECT_EQ(i->i_pathinfo->timelineSpeed, 1.0f);
    i->SetPathPositionPrevious(-2.0f);
    EXPECT_EQ(i->i_pathinfo->positionPrevious, 0.0f);

    // Deactivation queues the room move once per change of list.
    g_ActiveCacheStale = false;
    i->Deactivate();
    EXPECT_NE(i->m_instFlags & IF_DEACTIVATED, 0u);
    EXPECT_TRUE(g_ActiveCacheStale);
    EXPECT_EQ(Run_DeferredCount(2), 1);
    i->m_instFlags |= IF_INDEACTIVELIST;
    i->Activate();
    EXPECT_EQ(i->m_instFlags & IF_DEACTIVATED, 0u);
    EXPECT_EQ(Run_DeferredCount(2), 2);
}

TEST_F(InstancesTest, CopyFromTakesStateVariablesAndLists)
{
    CInstance* source = Make(100001, 1, 4, 5);
    source->SetAlarm(2, 7);
    source->i_direction = 45.0f;
    RValue* slot = source->GetOrCreateSlot(3);
    slot->kind = VALUE_REAL;
    slot->val = 8.5;
    source->GetPathInfo()->speed = 3.0f;
    CInstance* copy = new CInstance(0, 2, true, 0, 0);
    copy->CopyFrom(source, true);
    EXPECT_EQ(copy->m_id, 100001);
    EXPECT_EQ(copy->m_pObject, Object_Data(1));
    EXPECT_EQ(copy->GetAlarm(2), 7);
    EXPECT_EQ(copy->i_x, 4.0f);
    EXPECT_EQ(copy->i_direction, 45.0f);
    EXPECT_EQ(copy->m_instFlags, source->m_instFlags);
    ASSERT_NE(copy->FindSlot(3), nullptr);
    EXPECT_EQ(copy->FindSlot(3)->val, 8.5);
    ASSERT_NE(copy->i_pathinfo, nullptr);
    EXPECT_EQ(copy->i_pathinfo->speed, 3.0f);
    EXPECT_EQ(Object_Data(2)->OwnLiveInstanceCount(), 0);
    EXPECT_EQ(Object_Data(1)->OwnLiveInstanceCount(), 2);
    delete copy;
    EXPECT_EQ(Object_Data(1)->OwnLiveInstanceCount(), 1);
}
