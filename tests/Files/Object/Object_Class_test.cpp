/*
 * Builds small games in memory, loads them through the game-data dispatch and checks the resulting
 * object table. The first tests look at event maps after load: what a child inherits, and how a
 * collision event spreads to the descendants of its target. Others read back the fields of several
 * layouts, damage single words of a good image, cut parent loops, delete objects that still have
 * instances, and change maps after an event was looked up. The object table is global, so the
 * fixture resets it around each test, and Object_Data is read after a Load that has filled it.
 */
#include "Files/Object/Object_Class.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "Files/Code/Event_Dispatch.h"
#include "Object_ObjectTestKit.h"

using objkit::Obj;

namespace
{
class ObjectsTest : public objkit::ObjectGameTest
{
  protected:
    // Asks for the event through the resolved map, so the index returned may be that of an
    // ancestor. Gives -1 when no event is found. The object must exist, because the result of
    // Object_Data is used unchecked.
    static int32_t OwnerOf(int32_t object, int32_t type, int32_t subtype)
    {
        const CEvent* e = Object_Data(object)->FindEvent(type, subtype);
        return e != nullptr ? e->m_ownerIndex : -1;
    }
};
} // namespace

TEST_F(ObjectsTest, ChildrenInheritFromTheNearestAncestor)
{
    // 0 grandparent: step, draw, create; 1 parent: step, end step; 2 child: alarm 0 and create.
    ASSERT_EQ(Load(Setup({Obj("obj_grand", -1, {{3, 0}, {8, 0}, {0, 0}}), Obj("obj_parent", 0, {{3, 0}, {3, 2}}),
                          Obj("obj_child", 1, {{2, 0}, {0, 0}})})),
              GameDataResult::Ok)
        << log;
    // Type 3 subtype 0 is defined by both 0 and 1, and object 2 must get it from 1, its nearest
    // ancestor. The last two rows ask for subtypes nobody defines: having 3,0 and 3,2 must not
    // make 3,1 answer.
    struct Row
    {
        int32_t type, subtype, owner;
    } rows[] = {{3, 0, 1}, {3, 2, 1}, {8, 0, 0}, {0, 0, 2}, {2, 0, 2}, {3, 1, -1}, {2, 1, -1}};
    for (const Row& r : rows)
        EXPECT_EQ(OwnerOf(2, r.type, r.subtype), r.owner) << r.type << "," << r.subtype;
    // The middle object has no draw event of its own and also reports the grandparent as owner.
    EXPECT_EQ(OwnerOf(1, 8, 0), 0);
    // Inherited entries share the owner's holder; only the owner finds it as its own.
    const CObject* child = Object_Data(2);
    EXPECT_EQ(child->FindEvent(8, 0), Object_Data(0)->FindEvent(8, 0));
    EXPECT_EQ(child->FindOwnEvent(3, 0), nullptr);
    EXPECT_NE(child->FindOwnEvent(2, 0), nullptr);
    EXPECT_TRUE(child->HasEvent(3, 2));
    EXPECT_FALSE(child->HasEvent(3, 1));
    EXPECT_EQ(child->m_pParent, Object_Data(1));
    // Counts direct children: object 2 is listed under 1.
    EXPECT_EQ(Object_Data(1)->m_children.Count(), 1);
    EXPECT_TRUE(Object_IsDescendantOf(child, 0));
    // An object is not its own descendant, and the next check shows that the relation does not run
    // upwards.
    EXPECT_FALSE(Object_IsDescendantOf(child, 2));
    EXPECT_FALSE(Object_IsDescendantOf(Object_Data(0), 2));
    // Starts at -1 so that the 0 checked below can come only from Event_Find.
    int32_t owner = -1;
    EXPECT_EQ(Event_Find(2, 8, 0, &owner), Object_Data(0)->FindEvent(8, 0));
    EXPECT_EQ(owner, 0);
}

TEST_F(ObjectsTest, CollisionEventsReachDescendantsUnlessOverridden)
{
    // 0 target, 1 its child, 2 its grandchild, 3 collides with 0, 4 collides with 0 and with 1,
    // 5 a child of 3 with no events, 6 collides with 2 (no children: nothing to expand).
    ASSERT_EQ(Load(Setup({Obj("obj_target"), Obj("obj_child", 0), Obj("obj_grandchild", 1),
                          Obj("obj_a", -1, {{4, 0}}), Obj("obj_b", -1, {{4, 0}, {4, 1}}), Obj("obj_a_child", 3),
                          Obj("obj_c", -1, {{4, 2}})})),
              GameDataResult::Ok)
        << log;
    // The subtype of a type 4 event is the index of the object collided with. Object 3 names just
    // 0, yet it also answers for 1 and 2, and the owner is the colliding object, not the target.
    EXPECT_EQ(OwnerOf(3, 4, 1), 3);
    EXPECT_EQ(OwnerOf(3, 4, 2), 3);
    // Equal pointers: the entry for a descendant refers to the same event and is no copy.
    EXPECT_EQ(Object_Data(3)->FindEvent(4, 2), Object_Data(3)->FindEvent(4, 0));
    // obj_b's own event with the child holds for the child and, through it, the grandchild.
    const CEvent* bChild = Object_Data(4)->FindEvent(4, 1);
    // Object 4 has an event for 0 and another for 1. Target 2 descends from both, and the nearer
    // one, 1, decides.
    EXPECT_NE(bChild, Object_Data(4)->FindEvent(4, 0));
    EXPECT_EQ(Object_Data(4)->FindEvent(4, 2), bChild);
    // The child of obj_a inherits all three.
    for (int32_t target : {0, 1, 2})
        EXPECT_EQ(Object_Data(5)->FindEvent(4, target), Object_Data(3)->FindEvent(4, 0)) << target;
    EXPECT_EQ(OwnerOf(6, 4, 2), 6);
    // Expansion runs down the tree: an event with 2 says nothing about 2's parent.
    EXPECT_EQ(OwnerOf(6, 4, 1), -1);
    // The target gets no matching event in return.
    EXPECT_EQ(OwnerOf(0, 4, 0), -1);
    // The flag is set on objects without collision events too, so it marks that the work was done,
    // not that something was added.
    for (int32_t i = 0; i < 7; ++i)
        EXPECT_NE(Object_Data(i)->m_flags & OF_COLLISION_RESOLVED, 0u) << i;
}

class ObjtLayouts : public objkit::ObjectGameTest, public ::testing::WithParamInterface<int>
{
};

// Writes the same object in several bytecode versions. Fields that a version does not store must
// come out as defaults, although the input sets them to something else.
TEST_P(ObjtLayouts, FieldsOfEveryLayoutAndHoles)
{
    const int version = GetParam();
    kit::ObjectInfo a = Obj("obj_a", -1, {{3, 1}});
    a.sprite = 5;
    a.spriteMarker = true;
    a.visible = false;
    a.solid = true;
    a.persistent = true;
    a.depth = -40;
    a.mask = 7;
    a.usesPhysics = true;
    a.sensor = true;
    a.shape = 2;
    a.density = 0.75f;
    a.group = 3;
    a.points = {{1, 2}, {3, 4}, {5, 6}};
    a.friction = 0.5f;
    a.awake = false;
    a.kinematic = true;
    // An empty entry at index 1. It takes up an index but defines no object.
    kit::ObjectInfo hole;
    hole.empty = true;
    // Its parent is 0, so the link and the inherited event have to reach across the hole.
    kit::ObjectInfo c = Obj("obj_c", 0);
    // Cleared first so that the value checked after the load must come from this load.
    g_ObjectSpriteMarker = 0;
    ASSERT_EQ(Load(Setup({a, hole, c}, version)), GameDataResult::Ok) << log;

    // Three listed entries, the hole included, plus the internal object that is added after them
    // at index 3.
    EXPECT_EQ(g_ObjectCount, 4);
    EXPECT_TRUE(Object_Exists(0));
    EXPECT_FALSE(Object_Exists(1));
    EXPECT_TRUE(Object_Exists(2));
    EXPECT_EQ(g_ObjectInternalIndex, 3);
    EXPECT_STREQ(Object_NameOf(3), "__ZVInternalObject__3");
    EXPECT_STREQ(Object_NameOf(1), "<undefined>");
    EXPECT_STREQ(Object_NameOf(-1), "<undefined>");
    EXPECT_EQ(Object_FindByName("obj_c"), 2);
    // A prefix is no match; the whole name must be equal.
    EXPECT_EQ(Object_FindByName("obj_"), -1);

    const CObject* o = Object_Data(0);
    EXPECT_STREQ(o->m_name, "obj_a");
    EXPECT_EQ(o->m_spriteIndex, 5);
    // The marker ends up in this global, while the sprite index above still reads as plain 5.
    EXPECT_EQ(g_ObjectSpriteMarker, 0x80000000u);
    // The mask keeps three bits; visible must be the one missing, as the input turned it off.
    EXPECT_EQ(o->m_flags & (OF_SOLID | OF_VISIBLE | OF_PERSISTENT), OF_SOLID | OF_PERSISTENT);
    EXPECT_EQ(o->m_depth, -40);
    EXPECT_EQ(o->m_maskIndex, 7);
    EXPECT_NE(o->FindOwnEvent(3, 1), nullptr);
    EXPECT_EQ(Object_Data(2)->m_spriteIndex, -1);
    EXPECT_EQ(Object_Data(2)->FindEvent(3, 1), o->FindEvent(3, 1));
    // Below version 6 the physics part is not read, so the body and its points set above must not
    // show up.
    if (version < 6)
    {
        EXPECT_FALSE(o->m_usesPhysics);
        EXPECT_EQ(o->m_pointCount, 0);
        return;
    }
    EXPECT_TRUE(o->m_usesPhysics);
    EXPECT_TRUE(o->m_sensor);
    EXPECT_EQ(o->m_shape, 2);
    EXPECT_FLOAT_EQ(o->m_density, 0.75f);
    EXPECT_EQ(o->m_group, 3);
    ASSERT_EQ(o->m_pointCount, 3);
    // Points lie flat as x, y pairs. The third point {5, 6} is therefore at indexes 4 and 5.
    EXPECT_FLOAT_EQ(o->m_physicsPoints[4], 5.0f);
    EXPECT_FLOAT_EQ(o->m_physicsPoints[5], 6.0f);
    // Before version 9 the last three words are absent: friction 0.2, awake, not kinematic.
    EXPECT_FLOAT_EQ(o->m_friction, version >= 9 ? 0.5f : 0.2f);
    // The input says not awake. Before version 9 that word is absent and the default, awake, wins.
    EXPECT_EQ(o->m_awake, version < 9);
    EXPECT_EQ(o->m_kinematic, version >= 9);
}

// The fields change at versions 6 and 9: 5 has no physics, 8 has physics without the last three
// words, 17 has both.
INSTANTIATE_TEST_SUITE_P(Versions, ObjtLayouts, ::testing::Values(5, 8, 17));

// Finds the words of the chunk that hold counts and offsets, then overwrites one at a time in a
// copy of a good image. Each damaged copy must be refused with a message naming the chunk.
TEST_F(ObjectsTest, OffsetsOutsideTheFileAreRefusedNamingTheChunk)
{
    const kit::Bytes good = kit::BuildGame(Setup({Obj("obj_a", -1, {{3, 0}, {0, 0}}), Obj("obj_b")}));
    const size_t objt = objkit::PayloadOf(good, kit::Tag("OBJT"));
    ASSERT_NE(objt, 0u);
    // The payload starts with the object count, followed by one offset per object. Offsets count
    // from the start of the file, which is why they are added to good.data() directly.
    const uint32_t record = objkit::Get32(good.data() + objt + 4);
    // The object has no points, so nothing variable lies between: 32 + 36 + 12 puts the event
    // types 80 bytes into the record.
    const uint32_t types = record + 32 + 36 + 12; // version 17: physics and the three later words
    // A count comes first, then one list offset per event type, so type 3 is at 4 + 3 * 4 = 16
    // bytes.
    const uint32_t stepList = objkit::Get32(good.data() + types + 4 + 3 * 4);
    const uint32_t stepRecord = objkit::Get32(good.data() + stepList + 4);
    const uint32_t huge = uint32_t(good.size()) + 16;
    // Some counts are picked so that a 32-bit product wraps: 0x40000000 entries of four bytes, or
    // 0x20000000 points of eight, come to 0. The record at size - 8 begins inside the file but
    // cannot fit its 80 bytes.
    struct Case
    {
        const char* what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"object count", objt, 0x40000000u},
        {"record offset", objt + 4, huge},
        {"record at the very end", objt + 4, uint32_t(good.size()) - 8},
        {"name offset", record, huge},
        {"point count", record + 64, 0x20000000u},
        {"event type count", types, 0x7FFFFFFFu},
        {"event list offset", types + 4 + 3 * 4, huge},
        {"event count", stepList, 0x10000000u},
        {"event record offset", stepList + 4, huge},
        {"action offset", stepRecord + 8, huge},
    };
    for (const Case& c : cases)
    {
        kit::Bytes bad = good;
        objkit::Put32(bad, c.at, c.value);
        // Each load starts with a fresh registry, so nothing from the refused one before it takes
        // part.
        Object_InitRegistry();
        EXPECT_EQ(Load(bad), GameDataResult::Refused) << c.what;
        EXPECT_NE(log.find("damaged in chunk OBJT"), std::string::npos) << c.what << "\n" << log;
    }
    Object_InitRegistry();
    // The unchanged image still loads, which shows that the refusals came from the changed words
    // and left nothing that blocks a later load.
    EXPECT_EQ(Load(good), GameDataResult::Ok) << log;
}

TEST_F(ObjectsTest, ALoopOfParentsIsCutAtLoad)
{
    ASSERT_EQ(Load(Setup({Obj("obj_a", 1, {{3, 0}}), Obj("obj_b", 0, {{8, 0}}), Obj("obj_self", 2)})),
              GameDataResult::Ok)
        << log;
    EXPECT_NE(log.find("makes a loop of parents"), std::string::npos) << log;
    // One link of the loop stays; walks along the chain end.
    const CObject* a = Object_Data(0);
    const CObject* b = Object_Data(1);
    // Exactly one of the two links is left; the test does not fix which. The != works as an
    // exclusive or.
    EXPECT_TRUE((a->m_pParent == b) != (b->m_pParent == a));
    EXPECT_EQ(Object_Data(2)->m_pParent, nullptr);
    // This walk would not end if both links had stayed.
    EXPECT_FALSE(Object_IsDescendantOf(a, 0));
    CInstance* instance = new CInstance(100001, 0, true, 0, 0);
    // Depending on which link was kept, the instance counts in one object or in both, so the bound
    // is 2.
    EXPECT_LE(a->LiveInstanceCount() + b->LiveInstanceCount(), 2);
    // Never given to Instance_AddId, so the id map freed in TearDown does not hold it.
    delete instance;
}

TEST_F(ObjectsTest, ADeletedObjectLeavesNothingPointingAtIt)
{
    // 0 grandparent (draw), 1 parent (step, collision with 0), 2 child (none), 3 collides with 1.
    ASSERT_EQ(Load(Setup({Obj("obj_grand", -1, {{8, 0}}), Obj("obj_parent", 0, {{3, 0}, {4, 0}}), Obj("obj_child", 1),
                          Obj("obj_other", -1, {{4, 1}})})),
              GameDataResult::Ok)
        << log;
    // Remembered to show below that a new object goes to the end of the table and does not fill
    // the hole left at 1.
    const int32_t next = g_ObjectCount;
    CInstance* ofParent = new CInstance(100001, 1, true, 0, 0);
    CInstance* ofChild = new CInstance(100002, 2, true, 0, 0);
    CInstance* changedTo = new CInstance(100003, 0, true, 0, 0);
    // The id map holds the three instances from here on; InstanceIdMap_Free below ends them.
    Instance_AddId(ofParent);
    Instance_AddId(ofChild);
    Instance_AddId(changedTo);
    changedTo->ChangeObject(1); // waits for the relink, not yet in the parent's lists
    // Instances of descendants count as well: one of 1, one of 2, and changedTo, which is still
    // listed under 0.
    EXPECT_EQ(Object_Data(0)->LiveInstanceCount(), 3);

    Object_Delete(1);

    EXPECT_FALSE(Object_Exists(1));
    EXPECT_EQ(Object_Add(), next);
    EXPECT_EQ(g_ObjectCount, next + 1);
    // Instances: no definition, and out of the grandparent's list (the chain is broken).
    EXPECT_EQ(ofParent->m_pObject, nullptr);
    EXPECT_FALSE(ofParent->InObjectLists());
    EXPECT_EQ(changedTo->m_pObject, nullptr);
    EXPECT_EQ(ofChild->m_pObject, Object_Data(2));
    const CObject* grand = Object_Data(0);
    // Left is changedTo, whose relink was pending. The instance of object 2 dropped out, as 2 no
    // longer leads up to 0.
    ASSERT_EQ(grand->LiveInstanceCount(), 1);
    // The two instances listed earlier are gone from the count, but their places may still be
    // there. Index 0 is meaningful only after compacting.
    Object_CompactInstanceLists();
    EXPECT_EQ(grand->m_instances[0], changedTo);
    EXPECT_EQ(grand->m_children.Count(), 0);
    // The child has no parent and none of the parent's events; the other object keeps its own.
    const CObject* child = Object_Data(2);
    EXPECT_EQ(child->m_pParent, nullptr);
    EXPECT_EQ(child->m_parentIndex, -1);
    EXPECT_EQ(child->FindEvent(3, 0), nullptr);
    EXPECT_EQ(child->FindEvent(4, 0), nullptr);
    // Deleting object 1 does not remove events of other objects that name it as a target.
    EXPECT_NE(Object_Data(3)->FindOwnEvent(4, 1), nullptr);
    // Relinking and freeing afterwards touch no freed definition (the sanitizer watches).
    changedTo->RelinkLists();
    // With no definition to enter, the relink just takes the instance out of the old list.
    EXPECT_EQ(grand->LiveInstanceCount(), 0);
    ofChild->SetObjectIndex(2, true);
    // The instances must go while the definitions of 0 and 2 still exist, since the count is read
    // right after.
    InstanceIdMap_Free();
    EXPECT_EQ(child->LiveInstanceCount(), 0);
}

TEST_F(ObjectsTest, ObjectAddNamesByIndexAndDeleteKeepsTheCount)
{
    ASSERT_EQ(Load(Setup({Obj("obj_a"), Obj("obj_b"), Obj("obj_c")})), GameDataResult::Ok) << log;
    EXPECT_EQ(g_ObjectCount, 4);
    Object_Delete(2);
    EXPECT_FALSE(Object_Exists(2));
    // The count bounds the indexes in use and does not drop when one in the middle is emptied.
    EXPECT_EQ(g_ObjectCount, 4);
    Object_Delete(2); // again: nothing
    Object_Delete(99);
    // Numbers continue after the internal object at 3; the free index 2 is not taken again.
    for (int32_t i = 4; i < 13; ++i)
        EXPECT_EQ(Object_Add(), i);
    EXPECT_STREQ(Object_NameOf(12), "__ZVInternalObject__12");
    EXPECT_EQ(Object_FindByName("__ZVInternalObject__12"), 12);
}

TEST_F(ObjectsTest, TheEventLookupSeesEveryChangeOfTheMapsAfterALook)
{
    // 0 obj_a: step, draw; 1 obj_b: step; 2 obj_kid, a child of obj_a, with none of its own. Each
    // row looks once (the look kept), changes the maps or the table, then looks again.
    struct Row
    {
        const char* name;
        int32_t object, type, number;
        // A plain function pointer is enough, since the lambdas capture nothing and work on the
        // global table.
        void (*change)();
        int32_t owner; // of the event found after the change, -1 none
    } rows[] = {
        {"event added", 1, 8, 0, [] { Object_Data(1)->SetEvent(8, 0, new CEvent{nullptr, 1}); }, 1},
        {"event removed from the owner and its child", 2, 3, 0, [] { Object_Data(0)->ClearEvent(3, 0); }, -1},
        {"event replaced", 1, 3, 0, [] { Object_Data(1)->SetEvent(3, 0, new CEvent{nullptr, 1}); }, 1},
        {"parent changed", 2, 3, 0,
         [] {
             // Relinking changes the parent; the event maps are then worked out again by
             // Object_ResolveSubtree, so the two calls belong together in this order.
             Object_Relink(Object_Data(2), Object_Data(1));
             Object_ResolveSubtree(Object_Data(2));
         },
         1},
        {"parent dropped", 2, 8, 0,
         [] {
             Object_Relink(Object_Data(2), nullptr);
             Object_ResolveSubtree(Object_Data(2));
         },
         -1},
        {"object table grown", 1, 3, 0,
         [] {
             // Two hundred additions make the table grow while the maps of object 1 stay as they
             // are.
             for (int32_t i = 0; i < 200; ++i)
                 Object_Add();
         },
         1},
        {"object deleted", 1, 3, 0, [] { Object_Delete(1); }, -2},
    };
    for (const Row& r : rows)
    {
        // Each row changes the table, so it gets a new game. The framework still calls TearDown
        // once more after the last row.
        TearDown();
        SetUp();
        ASSERT_EQ(Load(Setup({Obj("obj_a", -1, {{3, 0}, {8, 0}}), Obj("obj_b", -1, {{3, 0}}), Obj("obj_kid", 0)})),
                  GameDataResult::Ok)
            << log;
        int32_t owner = -1;
        const CEvent* before = Event_Find(r.object, r.type, r.number, &owner);
        r.change();
        const CEvent* after = Event_Find(r.object, r.type, r.number, &owner);
        const CObject* object = Object_Data(r.object);
        // The owner -2 stands for a row that removes the object itself, so there is no map left to
        // compare with.
        if (r.owner == -2)
        {
            EXPECT_EQ(object, nullptr) << r.name;
            EXPECT_EQ(after, nullptr) << r.name;
            continue;
        }
        ASSERT_NE(object, nullptr) << r.name;
        EXPECT_EQ(after, object->FindEvent(r.type, r.number)) << r.name;
        EXPECT_EQ(after != nullptr ? after->m_ownerIndex : -1, r.owner) << r.name;
        // Growing the table must give back the same event. The other rows must not: in the
        // replaced row the owner is 1 before and after, so only the pointer tells an old answer
        // from a new one.
        if (std::string(r.name) != "object table grown")
        {
            EXPECT_NE(after, before) << r.name;
        }
    }

    // An object ended and another made in its place: the look kept for the first is not the second's.
    alignas(CObject) unsigned char place[sizeof(CObject)];
    // Both objects get the same address and the same index 7, so neither can tell them apart. The
    // storage is a local array, hence the explicit destructor calls.
    CObject* first = new (place) CObject(7);
    first->SetEvent(3, 0, new CEvent{nullptr, 7});
    EXPECT_NE(Event_LookUp(first, 3, 0), nullptr);
    first->~CObject();
    CObject* second = new (place) CObject(7);
    EXPECT_EQ(Event_LookUp(second, 3, 0), nullptr);
    second->~CObject();
}
