// The collision tree's upkeep, the per-frame collision events, the queries and the collision and
// instance built-ins, in process on a started kit game whose instances get a run-time sprite.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Game.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Collision_Main.h"
#include "Files/Room/Collision_Query.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Game.h"

namespace
{
// Event type numbers for GameBuilder::Event. For a collision event the number after the type is
// the index of the other object; the other four are used with 0.
constexpr int kCreate = 0, kDestroy = 1, kCollision = 4, kCleanup = 12, kPreCreate = 14;

// What the events saw: "<self id>:<x>" notes of the test built-in.
std::vector<std::string> s_notes;
// Records x while the event is running. A test can so tell where the instance stood during the
// event, even if the collision pass moves it again afterwards.
void F_TestNote(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    s_notes.push_back(std::to_string(self->m_id) + ":" + std::to_string(int(self->i_x)));
}

// Bytecode text that calls the test built-in without arguments and discards its result, so nothing
// stays on the stack. It is passed to Say to extend an event that also prints.
std::string Note()
{
    return "call.i test_note 0\npopz.v\n";
}

// Fixture for tests on a running game. A test describes objects and events with a GameBuilder,
// Start builds, loads and starts that game, and Spawn adds instances that all share one 16 x 16
// sprite. Events report by printing lines that begin with '@', which Spawn and Collide capture and
// Said condenses into one string to compare. The engine's state is global, so SetUp and TearDown
// reset it around each test.
class CollisionWorld : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The built-in registry outlives a single test, so the names are added once per process
        // and not again for each fixture.
        static bool registered = false;
        if (!registered)
        {
            BuiltinRegistry_Add("test_note", F_TestNote, 0, 0);
            Game_RegisterBuiltins();
        }
        registered = true;
        GameData_Free();
        GameHeader_Reset();
        GameData_SetFileName("kit.unx");
        Object_InitRegistry();
        RoomChangeCode = -1;
        s_notes.clear();
    }
    void TearDown() override
    {
        // Only a game that got through Start is ended; when loading fails, m_started is still
        // false and just the data is freed.
        if (m_started) Run_EndGame();
        Run_FreeCarriedInstances();
        Room_FreeAll();
        Object_FreeEventLists();
        InstanceIdMap_Free();
        Object_FreeAll();
        CodeList_Free();
        GameData_Free();
        GameHeader_Reset();
        GC_ReleaseGlobalObject();
        GC_CollectAll();
        Sprite_Free();
        DS_DestroyAll();
        Game_FreeInstanceCaches();
        RoomChangeCode = -1;
        g_PerformEventDepth = 0;
        // A failed ASSERT leaves the test body at once and skips its own reset, so errors could
        // otherwise stay suppressed in the next test.
        g_SuppressErrors = false;
        g_ErrorRaised = false;
    }
    void Start(kit::GameBuilder& g, const kit::RoomInfo& room = kit::RoomInfo{})
    {
        // The room is added last, so a test can finish its objects, events and solid flags on the
        // builder before calling Start.
        g.Room(room);
        // Kept in a member so that the bytes handed to the loader last as long as the test and not
        // just this call.
        image = g.Build();
        kit::StdoutCapture capture;
        ASSERT_TRUE(GameData_Prescan(image.data(), uint32_t(image.size())));
        ASSERT_EQ(GameData_ProcessChunks(image.data(), uint32_t(image.size())), GameDataResult::Ok);
        Run_ResetGameState();
        Run_StartGame();
        // Set only after the start has returned, because TearDown uses it to decide whether there
        // is a game to end.
        m_started = true;
        std::vector<uint8_t> rgba(16 * 16 * 4, 0xFF);
        // Fully opaque and not precise, so with origin (0, 0) an instance at (x, y) covers x to x
        // + 16 and y to y + 16. Most numbers in the tests rest on this.
        m_sprite = Sprite_CreateEmpty();
        Sprite_Data(m_sprite)->LoadFromPixels(rgba.data(), 16, 16, 1, false, true, false, 0, 0, true);
    }
    // An instance of the object with the 16 x 16 sprite, created as the engine command does.
    CInstance* Spawn(int32_t object, float x, float y)
    {
        // Creating an instance runs its creation events, so their output is captured here and
        // added to said. The sprite is assigned afterwards, so those events run before the
        // instance has it.
        kit::StdoutCapture capture;
        CInstance* inst = Run_CreateInstance(object, x, y);
        inst->SetSpriteIndex(m_sprite);
        said += Said(capture.Text());
        return inst;
    }
    // Runs one collision pass and nothing else: no step and no movement by speed beforehand.
    // Returns the event lines of that pass alone and leaves said unchanged.
    std::string Collide()
    {
        kit::StdoutCapture capture;
        HandleCollision();
        return Said(capture.Text());
    }
    // Keeps the lines that start with '@', drops the sign and ends each with a semicolon. "@a hits
    // b\nother\n@b hits a" becomes "a hits b;b hits a;". A last line without a line break counts
    // too.
    static std::string Said(const std::string& text)
    {
        std::string out;
        size_t at = 0;
        while (at < text.size())
        {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            if (text[at] == '@') out += text.substr(at + 1, end - at - 1) + ";";
            at = end + 1;
        }
        return out;
    }
    // Calls a registered built-in with real arguments.
    RValue Builtin(const char* name, std::vector<double> reals, CInstance* self = nullptr)
    {
        int32_t index = -1;
        EXPECT_TRUE(BuiltinRegistry_Find(name, &index)) << name;
        const char* n;
        TRoutine fn;
        int32_t argc;
        // argc receives the registered argument count but is not passed on; the call below gives
        // the number of reals supplied.
        BuiltinRegistry_Get(index, &n, &fn, &argc);
        std::vector<RValue> args(reals.size());
        for (size_t i = 0; i < reals.size(); ++i)
        {
            args[i].val = reals[i];
            args[i].flags = 0;
            args[i].kind = VALUE_REAL;
        }
        RValue result;
        result.v64 = 0;
        result.flags = 0;
        // Starts as undefined, so a built-in that sets no result can be told apart from one that
        // answers 0. The missing-list case depends on this.
        result.kind = VALUE_UNDEFINED;
        fn(result, self, self, int32_t(args.size()), args.data());
        return result;
    }
    double Real(const char* name, std::vector<double> reals, CInstance* self = nullptr)
    {
        const RValue r = Builtin(name, std::move(reals), self);
        EXPECT_EQ(r.kind, uint32_t(VALUE_REAL)) << name;
        return r.val;
    }
    // For lists filled by the built-ins, whose entries are ids stored as reals. Lists filled by
    // the Run_Collision functions directly hold instance pointers and are read through ptr
    // instead.
    std::vector<double> ListIds(int32_t list)
    {
        std::vector<double> out;
        CDS_List* l = DS_GetList(list);
        for (int32_t i = 0; i < DSList_Size(l); ++i) out.push_back(DSList_At(l, i)->val);
        return out;
    }

    kit::Bytes image;
    std::string said;
    bool m_started = false;
    int32_t m_sprite = -1;
};
} // namespace

TEST_F(CollisionWorld, InstancesEnterTheTreeOnlyWhenSomethingMayAskAboutThem)
{
    kit::GameBuilder g;
    const int plain = g.Object("plain");
    const int wall = g.Object("wall");
    const int a = g.Object("a");
    const int b = g.Object("b");
    // Only a has a collision event and only wall is solid. These are the two reasons for entering
    // the tree unasked; plain has neither.
    g.Event(a, kCollision, b, g.Say("a_b", {"@a hits b"}));
    g.setup.objects[size_t(wall)].solid = true;
    Start(g);
    CInstance* p = Spawn(plain, 0, 0);
    CInstance* w = Spawn(wall, 100, 0);
    CInstance* ia = Spawn(a, 200, 0);
    // New instances wait in a queue. Without the flush the tree flags below would not yet show the
    // outcome.
    Collision_FlushPending();
    EXPECT_EQ(p->m_instFlags & IF_INTREE, 0u);
    EXPECT_NE(w->m_instFlags & IF_INTREE, 0u);
    EXPECT_NE(ia->m_instFlags & IF_INTREE, 0u);
    // With true the question is whether the instance is queued to search for collisions, with
    // false whether its box waits for a refresh. The wall is in the tree to be found but does not
    // search.
    EXPECT_TRUE(Collision_IsQueued(ia, true));
    EXPECT_FALSE(Collision_IsQueued(w, true));
    // A query naming the object enters its instances and marks it.
    EXPECT_EQ(Run_CollisionRectangle(nullptr, plain, false, false, nullptr, 0, 0, 4, 4), p);
    EXPECT_NE(p->m_instFlags & IF_INTREE, 0u);
    EXPECT_NE(Object_Data(plain)->m_flags & OF_QUERIED, 0u);
    // Moving it now queues a refresh, and the refreshed box is found at the new place.
    p->SetPosition(300, 300);
    EXPECT_TRUE(Collision_IsQueued(p, false));
    // There is no flush between the move and this query, so the query itself must bring the queued
    // box up to date before searching.
    EXPECT_EQ(Run_CollisionRectangle(nullptr, plain, false, false, nullptr, 305, 305, 306, 306), p);
    EXPECT_EQ(Run_CollisionRectangle(nullptr, plain, false, false, nullptr, 0, 0, 4, 4), nullptr);
}

TEST_F(CollisionWorld, TwoStationaryOverlappingInstancesMeetOncePerFrame)
{
    kit::GameBuilder g;
    const int a = g.Object("a");
    const int b = g.Object("b");
    g.Event(a, kCollision, b, g.Say("a_b", {"@a hits b"}));
    g.Event(b, kCollision, a, g.Say("b_a", {"@b hits a"}));
    Start(g);
    Spawn(a, 10, 10);
    Spawn(b, 20, 20);
    // Nothing moves between the passes, so the pair has to be found anew each time. Both instances
    // could find each other, yet the count must stay at 1 and each event must run once.
    for (int frame = 0; frame < 4; ++frame)
    {
        const std::string text = Collide();
        EXPECT_EQ(Collision_PairCount(), 1) << frame;
        // Which event comes first depends on which instance the pass handles first, so both orders
        // are accepted.
        EXPECT_TRUE(text == "a hits b;b hits a;" || text == "b hits a;a hits b;") << frame << " " << text;
    }
}

TEST_F(CollisionWorld, OneSidedEventsSolidPushBackAndFoundInstancesWithoutEvents)
{
    kit::GameBuilder g;
    const int a = g.Object("a");
    const int b = g.Object("b");
    const int rock = g.Object("rock");
    g.Event(a, kCollision, b, g.Say("a_b", {"@a hits b"}, Note()));
    g.setup.objects[size_t(b)].solid = true;
    g.setup.objects[size_t(rock)].solid = true;
    Start(g);
    CInstance* ia = Spawn(a, 0, 0);
    CInstance* ib = Spawn(b, 30, 0);
    // a moved from 0 into b at 20: both go back before the events, try again after, and go back.
    ia->i_xprevious = 0;
    // The speed matters after the events: the instance put back at 0 tries 0 + 20 = 20 again,
    // where its box 20 to 36 still meets b at 30 to 46, and so ends at 0.
    ia->SetHSpeed(20);
    ia->SetPosition(20, 0);
    EXPECT_EQ(Collide(), "a hits b;");
    // The note shows x as 0 during the event, which proves that the move back came before it.
    EXPECT_EQ(s_notes, std::vector<std::string>{std::to_string(ia->m_id) + ":0"});
    EXPECT_EQ(ia->i_x, 0.0f);
    EXPECT_EQ(ib->i_x, 30.0f);

    // A solid rock without events, found by a's search, is not queued to search itself.
    ia->SetHSpeed(0);
    ia->SetPosition(-40, 100);
    // The rock covers -35 to -19 and overlaps a at -40 to -24, so the search is bound to come
    // across it.
    CInstance* r = Spawn(rock, -35, 100);
    Collide();
    EXPECT_FALSE(Collision_IsQueued(r, true));
}

TEST_F(CollisionWorld, DeactivatedInstancesNeitherSearchNorAreFound)
{
    kit::GameBuilder g;
    const int a = g.Object("a");
    const int b = g.Object("b");
    g.Event(a, kCollision, b, g.Say("a_b", {"@a hits b"}));
    g.Event(b, kCollision, a, g.Say("b_a", {"@b hits a"}));
    Start(g);
    CInstance* ia = Spawn(a, 10, 10);
    CInstance* ib = Spawn(b, 12, 12);
    ib->Deactivate();
    EXPECT_EQ(Collide(), "");
    // The roles are swapped to cover both sides: first the found instance was inactive, now it is
    // the one that would search for it.
    ia->Deactivate();
    ib->Activate();
    EXPECT_EQ(Collide(), "");
    // Here -3 stands for all instances. The point (11, 11) lies inside a's box, which starts at
    // 10, but outside that of the active b, which starts at 12, so only the inactive one could
    // have answered.
    EXPECT_EQ(Run_CollisionPoint(nullptr, -3, false, false, nullptr, 11, 11), nullptr);
    EXPECT_EQ(Run_CollisionRectangle(nullptr, -3, false, false, nullptr, 0, 0, 11, 11), nullptr);
    ib->Deactivate();
    EXPECT_EQ(Run_InstanceNumber(-3), 0);
}

TEST_F(CollisionWorld, MassRemovalRebuildsTheTreeOnceAbove250)
{
    kit::GameBuilder g;
    const int a = g.Object("a");
    const int b = g.Object("b");
    g.Event(a, kCollision, b, g.Say("a_b", {"@a hits b"}));
    Start(g);
    // The two counts lie on either side of the limit: 250 removals take entries out of the
    // existing tree, 251 rebuild it.
    for (int count : {250, 251})
    {
        std::vector<CInstance*> doomed;
        for (int i = 0; i < count; ++i) doomed.push_back(Spawn(a, float(i % 40) * 20, float(i / 40) * 20));
        // Far from the grid, which stays below 800 in x, so the query over 0 to 1000 can tell
        // leftover dead entries from the survivor.
        CInstance* keeper = Spawn(a, 5000, 5000);
        Collision_FlushPending();
        const CollisionTree* before = Collision_Tree();
        // Destroying one by one does not take the instances out of the room; RemoveDeadInstances
        // does that in one batch, and the size of the batch decides on the rebuild.
        for (CInstance* inst : doomed) Run_DestroyInstance(inst);
        g_CurrentRoom->RemoveDeadInstances();
        // A rebuilt tree may land at the old one's address, so the rebuild shows by what it does
        // to the survivors: each is marked for a fresh box.
        if (count == 250)
        {
            EXPECT_EQ(Collision_Tree(), before);
        }
        EXPECT_EQ(Collision_IsQueued(keeper, false), count == 251) << count;
        EXPECT_EQ(Run_CollisionRectangle(nullptr, -3, false, false, nullptr, 0, 0, 1000, 1000), nullptr);
        EXPECT_EQ(Run_CollisionPoint(nullptr, a, false, false, nullptr, 5001, 5001), keeper);
        EXPECT_EQ(Run_CollisionRectangle(nullptr, a, false, false, nullptr, 5001, 5001, 5002, 5002), keeper);
        // Empties the room for the next round. This batch holds one instance, so it cannot trigger
        // a rebuild itself.
        Run_DestroyInstance(keeper);
        g_CurrentRoom->RemoveDeadInstances();
    }
}

// When nothing is in the tree or waiting for it (no colliding object, none queried), many deaths
// leave the survivors alone: the rebuild would have made the same empty tree. Queries still find
// the survivors; with a colliding object in the room the rebuild comes back.
TEST_F(CollisionWorld, MassRemovalFromAnIdleTreeSkipsTheRebuildAndQueriesStillFindSurvivors)
{
    kit::GameBuilder g;
    const int plain = g.Object("plain");
    const int hitter = g.Object("hitter");
    const int other = g.Object("other");
    g.Event(hitter, kCollision, other, g.Say("hitter_other", {"@hitter hits other"}));
    Start(g);
    // The plain round must come first: the idle state needs a room without colliding instances,
    // and the hitter round adds them.
    for (const int object : {plain, hitter})
    {
        const bool idle = object == plain;
        SCOPED_TRACE(idle);
        std::vector<CInstance*> doomed;
        for (int i = 0; i < 300; ++i) doomed.push_back(Spawn(object, float(i % 40) * 20, float(i / 40) * 20));
        CInstance* keeper = Spawn(object, 5000, 5000);
        Collision_FlushPending();
        // Checked before the queries, because a query naming an object enters its instances and
        // ends the idle state.
        EXPECT_EQ(Collision_TreeIsIdle(), idle);
        for (CInstance* inst : doomed) Run_DestroyInstance(inst);
        g_CurrentRoom->RemoveDeadInstances();
        // 300 removals are above the limit in both rounds, so only the idle state explains why the
        // survivor is left unmarked in the first.
        EXPECT_EQ(Collision_IsQueued(keeper, false), !idle);
        EXPECT_EQ(Run_CollisionPoint(nullptr, object, false, false, nullptr, 5001, 5001), keeper);
        EXPECT_EQ(Run_CollisionRectangle(nullptr, object, false, false, nullptr, 5001, 5001, 5002, 5002), keeper);
        // One of the removed instances stood at (20, 20), so a hit here would mean that a dead one
        // is still found.
        EXPECT_EQ(Run_CollisionPoint(nullptr, object, false, false, nullptr, 21, 21), nullptr);
        EXPECT_EQ(Run_CollisionRectangle(nullptr, other, false, false, nullptr, 0, 0, 6000, 6000), nullptr);
        Run_DestroyInstance(keeper);
        g_CurrentRoom->RemoveDeadInstances();
    }
}

TEST_F(CollisionWorld, TreeAndDirectQueriesAgreeWithAPlainWalkOnRandomRooms)
{
    kit::GameBuilder g;
    const int a = g.Object("a");
    const int b = g.Object("b");
    const int c = g.Object("c");
    Start(g);
    // The fixed seed gives the same rooms and queries on each run, so a failing query number can
    // be reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(0.0f, 400.0f);
    std::vector<CInstance*> all;
    for (int i = 0; i < 120; ++i) all.push_back(Spawn(i % 3 == 0 ? a : (i % 3 == 1 ? b : c), pos(rng), pos(rng)));
    for (int q = 0; q < 60; ++q)
    {
        const float x1 = pos(rng), y1 = pos(rng), x2 = x1 + pos(rng) / 8, y2 = y1 + pos(rng) / 8;
        for (int32_t target : {-3, a, b})
        {
            std::vector<int32_t> walk;
            // The reference answer: each instance is asked by itself, with no tree involved. It
            // uses the same box test as the queries, so a difference points to the search or the
            // target filter.
            for (CInstance* inst : all)
                if ((target == -3 || inst->m_objectIndex == target) && inst->CollisionRectangle(false, x1, y1, x2, y2))
                    walk.push_back(inst->m_id);
            // The tree returns hits in its own order, so both sides are sorted by id and only the
            // sets are compared.
            std::sort(walk.begin(), walk.end());
            const int32_t list = DSList_Create();
            Run_CollisionRectangle(nullptr, target, false, false, DS_GetList(list), x1, y1, x2, y2);
            std::vector<int32_t> tree;
            for (int32_t i = 0; i < DSList_Size(DS_GetList(list)); ++i)
                tree.push_back(static_cast<CInstance*>(DSList_At(DS_GetList(list), i)->ptr)->m_id);
            std::sort(tree.begin(), tree.end());
            EXPECT_EQ(tree, walk) << q << " target " << target;
            // The same through the direct walk of each instance id.
            std::vector<int32_t> direct;
            // Naming a single id gives that instance or null, so comparing the answer with inst
            // tells whether it was hit.
            for (CInstance* inst : all)
                if (Run_CollisionRectangle(nullptr, inst->m_id, false, false, nullptr, x1, y1, x2, y2) == inst &&
                    (target == -3 || inst->m_objectIndex == target))
                    direct.push_back(inst->m_id);
            EXPECT_EQ(direct, walk);
            // Lines through the segment search against the plain walk.
            std::vector<int32_t> lineWalk, lineTree;
            for (CInstance* inst : all)
                if ((target == -3 || inst->m_objectIndex == target) && inst->CollisionLine(false, x2, y1, x1, y2))
                    lineWalk.push_back(inst->m_id);
            const int32_t lines = DSList_Create();
            // Runs from the top right to the bottom left corner of the rectangle, so the segment
            // search is exercised with a negative x direction.
            Run_CollisionLine(nullptr, target, false, false, DS_GetList(lines), x2, y1, x1, y2);
            for (int32_t i = 0; i < DSList_Size(DS_GetList(lines)); ++i)
                lineTree.push_back(static_cast<CInstance*>(DSList_At(DS_GetList(lines), i)->ptr)->m_id);
            std::sort(lineWalk.begin(), lineWalk.end());
            std::sort(lineTree.begin(), lineTree.end());
            EXPECT_EQ(lineTree, lineWalk) << q;
        }
    }
    // The first query for all instances keeps every object in the tree.
    EXPECT_TRUE(g_CollisionAllObjects);
    // Object c is never named as a target, so its mark can only come from the query for all
    // instances.
    EXPECT_NE(Object_Data(c)->m_flags & OF_QUERIED, 0u);
    // Few instances against a deep tree are tested directly.
    EXPECT_GT(Collision_Tree()->Root()->level, 1);
    const int lone = Object_Add();
    CInstance* single = Spawn(lone, 1000, 1000);
    // The result says how to search: 2 is testing the instances directly, 1 is using the tree and
    // -1 means there is nothing to search. One instance is cheaper to test than a tree several
    // levels deep.
    EXPECT_EQ(Run_PrepareCollisionTarget(lone), 2);
    EXPECT_EQ(Run_CollisionRectangle(nullptr, lone, false, false, nullptr, 1001, 1001, 1002, 1002), single);
    EXPECT_EQ(Run_PrepareCollisionTarget(Object_Add()), -1); // no instances
    EXPECT_EQ(Run_PrepareCollisionTarget(single->m_id), 2);
    EXPECT_EQ(Run_PrepareCollisionTarget(-7), -1);
    // Not-me: the self instance is passed over, and a target of its own id finds nothing.
    EXPECT_EQ(Run_CollisionRectangle(single, -3, false, true, nullptr, 1001, 1001, 1002, 1002), nullptr);
    // With not-me set, the only instance the target allows is the one passed over. The last line
    // of the test repeats the query without it and finds the instance.
    EXPECT_EQ(Run_CollisionRectangle(single, single->m_id, false, true, nullptr, 1001, 1001, 1002, 1002), nullptr);
    EXPECT_EQ(Run_CollisionPoint(single, single->m_id, false, true, nullptr, 1001, 1001), nullptr);
    EXPECT_EQ(Run_CollisionPoint(single, single->m_id, false, false, nullptr, 1001, 1001), single);
}

TEST_F(CollisionWorld, PlacementNearestFurthestAndNumber)
{
    kit::GameBuilder g;
    const int mover = g.Object("mover");
    const int wall = g.Object("wall");
    const int ghost = g.Object("ghost");
    const int child = g.Object("child", false, ghost);
    g.setup.objects[size_t(wall)].solid = true;
    Start(g);
    CInstance* m = Spawn(mover, 0, 0);
    CInstance* w = Spawn(wall, 100, 0);
    CInstance* gh = Spawn(ghost, 0, 100);
    CInstance* ch = Spawn(child, 200, 200);
    EXPECT_TRUE(Run_PlaceFree(m, 0, 100));   // a non-solid ghost there
    // At x 95 the mover would cover 95 to 111 and reach into the wall at 100 to 116.
    EXPECT_FALSE(Run_PlaceFree(m, 95, 0));   // the wall
    EXPECT_TRUE(Run_PlaceFree(w, 100, 0));   // itself never counts
    // The same spot was free for Run_PlaceFree, which looks at solid instances only; this one
    // counts the non-solid ghost as well.
    EXPECT_FALSE(Run_PlaceEmpty(m, -3, 0, 100));
    EXPECT_TRUE(Run_PlaceEmpty(m, wall, 0, 100));
    EXPECT_EQ(Run_PlaceMeeting(m, ghost, nullptr, 195, 195), ch); // descendants count
    EXPECT_TRUE(Run_PlaceMeetingAny(m, wall, 90, 0));
    // The placement tests try the instance at another position, so its own coordinates must be
    // restored afterwards.
    EXPECT_EQ(m->i_x, 0.0f); // put back
    EXPECT_EQ(Run_PlaceMeeting(m, w->m_id, nullptr, 90, 0), w);
    EXPECT_TRUE(Run_PositionMeeting(nullptr, nullptr, -3, 5, 105));
    EXPECT_FALSE(Run_PositionMeeting(nullptr, nullptr, wall, 5, 105));

    // Nearest and furthest: ties go to list order; ids give none.
    CInstance* twin = Spawn(ghost, 0, 100);
    // The twin stands at the same place as gh, so both distances are 10 and the earlier instance
    // wins.
    EXPECT_EQ(Run_InstanceNearest(ghost, 0, 90), gh);
    EXPECT_EQ(Run_InstanceFurthest(ghost, 0, 0), ch);
    EXPECT_EQ(Run_InstanceNearest(twin->m_id, 0, 0), nullptr);
    EXPECT_EQ(Run_InstanceFurthest(-3, 0, 0), ch);

    // Numbers: descendants count, changing instances count for their new object, and activated
    // ones still in the deactivated list count.
    EXPECT_EQ(Run_InstanceNumber(ghost), 3);
    EXPECT_EQ(Run_InstanceNumber(child), 1);
    // From here on ch counts as a wall and no longer as a ghost: gh and twin remain, which makes 2
    // ghosts, and w and ch make 2 walls. The total stays 5.
    ch->ChangeObject(wall);
    EXPECT_EQ(Run_InstanceNumber(ghost), 2);
    EXPECT_EQ(Run_InstanceNumber(wall), 2);
    EXPECT_EQ(Run_InstanceNumber(-3), 5);
    EXPECT_EQ(Run_InstanceNumber(m->m_id), 1);
    EXPECT_EQ(Run_InstanceNumber(12345), 0);
    // Activated this frame but still in the deactivated list: counted once, however often.
    m->Deactivate();
    // Moves the instance to the deactivated list. The toggles below are not followed by this call,
    // so the count must go by the flag while the list still holds the old state.
    g_CurrentRoom->ApplyActivation();
    Run_ClearDeferred();
    EXPECT_EQ(Run_InstanceNumber(mover), 0);
    m->Activate();
    EXPECT_EQ(Run_InstanceNumber(mover), 1);
    m->Deactivate();
    EXPECT_EQ(Run_InstanceNumber(mover), 0);
    m->Activate();
    EXPECT_EQ(Run_InstanceNumber(mover), 1);
    g_CurrentRoom->ApplyActivation();
    Run_ClearDeferred();
    EXPECT_EQ(Run_InstanceNumber(mover), 1);

    // "current self is not an instance", raised and, with errors suppressed, answered.
    EXPECT_THROW(Run_PlaceFree(nullptr, 0, 0), ZVLCXException);
    EXPECT_THROW(Run_PlaceMeeting(nullptr, -3, nullptr, 0, 0), ZVLCXException);
    g_SuppressErrors = true;
    // The suppressed answers are those of an empty room: the place is free and empty, and nothing
    // is met.
    EXPECT_TRUE(Run_PlaceFree(nullptr, 0, 0));
    EXPECT_TRUE(Run_PlaceEmpty(nullptr, -3, 0, 0));
    EXPECT_FALSE(Run_PlaceMeetingAny(nullptr, -3, 0, 0));
    EXPECT_EQ(Run_PlaceMeeting(nullptr, -3, nullptr, 0, 0), nullptr);
    g_SuppressErrors = false;
}

TEST_F(CollisionWorld, BuiltinResultsListsAndEventOrders)
{
    kit::GameBuilder g;
    const int a = g.Object("a");
    const int b = g.Object("b");
    // Registered in a different order from b's events, so the output below reflects the order in
    // which the engine runs them. b has no destroy or cleanup event and is silent when destroyed.
    g.Event(a, kPreCreate, 0, g.Say("a_pre", {"@a precreate"}));
    g.Event(a, kCreate, 0, g.Say("a_create", {"@a create"}));
    g.Event(a, kDestroy, 0, g.Say("a_destroy", {"@a destroy"}));
    g.Event(a, kCleanup, 0, g.Say("a_cleanup", {"@a cleanup"}));
    g.Event(b, kCreate, 0, g.Say("b_create", {"@b create"}));
    g.Event(b, kPreCreate, 0, g.Say("b_pre", {"@b precreate"}));
    Start(g);
    CInstance* ia = Spawn(a, 0, 0);
    EXPECT_EQ(said, "a precreate;a create;");
    CInstance* far = Spawn(b, 300, 300);
    CInstance* near = Spawn(b, 40, 0);

    // Conventions: -4 for none, ids otherwise, a Boolean for position_meeting.
    EXPECT_EQ(Real("collision_point", {5, 5, -3, 0, 0}), double(ia->m_id));
    EXPECT_EQ(Real("collision_point", {5, 5, -1, 0, 0}, ia), -4.0); // -1 is not resolved
    EXPECT_EQ(Real("collision_rectangle", {1000, 1000, 1001, 1001, -3, 0, 0}), -4.0);
    // Unlike collision_point, instance_number takes -1 as the calling instance and so counts 1.
    EXPECT_EQ(Real("instance_number", {-1}, ia), 1.0);
    // Positions count from 0 in creation order, so 1 is the second b, which is near.
    EXPECT_EQ(Real("instance_find", {double(b), 1}), double(near->m_id));
    EXPECT_EQ(Real("instance_find", {double(b), -1}), -4.0);
    const RValue meeting = Builtin("position_meeting", {5, 5, -3});
    EXPECT_EQ(meeting.kind, uint32_t(VALUE_BOOL));
    EXPECT_EQ(meeting.val, 1.0);
    EXPECT_EQ(Real("place_meeting", {0, 0, -4}, ia), 0.0);

    // Lists: a missing list gives no result and adds nothing; no hits leave the list alone;
    // ordered lists go by distance.
    {
        kit::StdoutCapture quiet;
        g_SuppressErrors = true;
        // No list 77 exists. The error is suppressed and the output captured, and the result keeps
        // the undefined kind that Builtin gave it.
        const RValue missing = Builtin("collision_rectangle_list", {0, 0, 1000, 1000, -3, 0, 0, 77, 1});
        g_SuppressErrors = false;
        EXPECT_EQ(missing.kind, uint32_t(VALUE_UNDEFINED));
    }
    const int32_t list = DSList_Create();
    EXPECT_EQ(Real("collision_rectangle_list", {2000, 2000, 2001, 2001, -3, 0, 0, double(list), 1}), 0.0);
    EXPECT_TRUE(ListIds(list).empty());
    // Despite its name, far is closer here: it stands about 28 from the centre (320, 320) and near
    // about 425. Both are within the radius of 450, and far must come first.
    EXPECT_EQ(Real("collision_circle_list", {320, 320, 450, double(b), 0, 0, double(list), 1}), 2.0);
    EXPECT_EQ(ListIds(list), (std::vector<double>{double(far->m_id), double(near->m_id)}));
    const int32_t line = DSList_Create();
    // The line at y 8 crosses the boxes at x 0 to 16 and 40 to 56 and misses the instance at y
    // 300. Sorting by distance puts ia first.
    EXPECT_EQ(Real("collision_line_list", {0, 8, 400, 8, -3, 0, 0, double(line), 1}), 2.0);
    EXPECT_EQ(ListIds(line), (std::vector<double>{double(ia->m_id), double(near->m_id)}));
    const int32_t nan = DSList_Create();
    EXPECT_EQ(Real("instance_position_list", {std::nan(""), 5, -3, double(nan), 1}), 0.0);

    // Copy, change and destroy in their event orders.
    said.clear();
    {
        kit::StdoutCapture capture;
        // The argument 1 asks for events, so the copy prints a's pre-create and create lines.
        const double copy = Real("instance_copy", {1}, ia);
        EXPECT_GT(copy, double(far->m_id));
        // With events on, the change runs destroy and cleanup of the old object and then
        // pre-create and create of the new one. The copy is changed below with 0 and adds nothing
        // to the output.
        Builtin("instance_change", {double(b), 1}, ia);
        CInstance* copied = Instance_FindById(int32_t(copy));
        ASSERT_NE(copied, nullptr);
        Builtin("instance_change", {double(b), 0}, copied);
        EXPECT_EQ(copied->m_objectIndex, b);
        Builtin("instance_destroy", {double(near->m_id)});
        // Repeated on an instance already destroyed, which must be harmless within the same step.
        Builtin("instance_destroy", {double(near->m_id)});
        Builtin("instance_destroy", {double(far->m_id), 0});
        said = Said(capture.Text());
    }
    EXPECT_EQ(said, "a precreate;a create;a destroy;a cleanup;b precreate;b create;");
    EXPECT_THROW(Builtin("instance_create_depth", {0, 0, 0, 999}), ZVLCXException);
    g_SuppressErrors = true;
    EXPECT_EQ(Real("instance_create_depth", {0, 0, 0, 999}), -1.0);
    EXPECT_EQ(Real("instance_create_layer", {0, 0, 3, double(a)}), -4.0); // no such layer
    g_SuppressErrors = false;
}

TEST_F(CollisionWorld, ActivationByAllObjectIdAndRegion)
{
    kit::GameBuilder g;
    const int a = g.Object("a");
    const int b = g.Object("b");
    Start(g);
    CInstance* left = Spawn(a, 0, 0);     // box 0..16
    CInstance* edge = Spawn(a, 100, 0);   // box 100..116: touches a region ending at 100
    CInstance* right = Spawn(b, 300, 0);
    auto active = [&] { return Real("instance_number", {-3}); };
    EXPECT_EQ(active(), 3.0);
    // The region is given as left, top, width and height, so it spans 50 to 100 and just touches
    // the box of edge at 100. The last argument, 0, does not exempt the caller, but left covers 0
    // to 16 and lies outside anyway.
    Builtin("instance_deactivate_region", {50, 0, 50, 50, 1, 0}, left); // inside: touching counts
    EXPECT_NE(edge->m_instFlags & IF_DEACTIVATED, 0u);
    EXPECT_EQ(left->m_instFlags & IF_DEACTIVATED, 0u);
    Builtin("instance_deactivate_all", {1}, left);
    EXPECT_EQ(left->m_instFlags & IF_DEACTIVATED, 0u); // not me
    EXPECT_NE(right->m_instFlags & IF_DEACTIVATED, 0u);
    EXPECT_EQ(active(), 1.0);
    Builtin("instance_activate_object", {double(b)});
    EXPECT_EQ(right->m_instFlags & IF_DEACTIVATED, 0u);
    Builtin("instance_activate_object", {double(edge->m_id)});
    EXPECT_EQ(edge->m_instFlags & IF_DEACTIVATED, 0u);
    // Deactivates both instances of a, left and edge, so that only right stays active.
    Builtin("instance_deactivate_object", {double(a)});
    EXPECT_EQ(active(), 1.0);
    Builtin("instance_activate_region", {116, 0, 10, 10, 1}); // touches edge's right side
    EXPECT_EQ(edge->m_instFlags & IF_DEACTIVATED, 0u);
    EXPECT_NE(left->m_instFlags & IF_DEACTIVATED, 0u);
    Builtin("instance_activate_all", {});
    EXPECT_EQ(active(), 3.0);

    // The caches are refilled only when stale.
    Builtin("instance_deactivate_all", {0});
    const int32_t filled = Game_ActiveCacheCount();
    EXPECT_EQ(filled, 3);
    Builtin("instance_activate_all", {});
    // Cleared by hand, since the activation above has just made the cache stale. Only then can the
    // next lines show that a fresh cache is reused, even though it lacks the new instance.
    g_ActiveCacheStale = false;
    Spawn(b, 500, 500); // not in the cache until it goes stale
    Builtin("instance_deactivate_all", {0});
    EXPECT_EQ(Game_ActiveCacheCount(), filled);
    Builtin("instance_activate_all", {}); // changes of the flag make it stale
    EXPECT_TRUE(g_ActiveCacheStale);
    Builtin("instance_deactivate_all", {0});
    // The refill now includes the instance created at (500, 500), which the earlier call passed
    // over.
    EXPECT_EQ(Game_ActiveCacheCount(), 4);
}

TEST_F(CollisionWorld, OutsideRoomAndViewEventsGoByTheBox)
{
    kit::GameBuilder g;
    const int a = g.Object("a");
    g.Event(a, 7, 0, g.Say("a_out_room", {"@outside room"}));
    g.Event(a, 7, 1, g.Say("a_boundary", {"@boundary"}));
    g.Event(a, 7, 40, g.Say("a_out_view", {"@outside view 0"}));
    g.Event(a, 7, 50, g.Say("a_view_boundary", {"@view boundary 0"}));
    kit::RoomInfo room;
    room.flags = (1u << 16) | 1u; // views on
    kit::RoomViewInfo view;
    view.words[0] = 1; // visible, (0, 0) 640 x 480
    room.views.push_back(view);
    Start(g, room);
    ASSERT_TRUE(g_CurrentRoom->m_enableViews);
    CInstance* inst = Spawn(a, -10, 50); // position outside, box -10..6 still reaches in
    // Runs one pass of the room and view checks and returns only what that pass printed, so
    // calling it twice shows which events repeat.
    auto other = [&] {
        kit::StdoutCapture capture;
        HandleOther();
        return Said(capture.Text());
    };
    EXPECT_EQ(other(), "boundary;view boundary 0;");
    inst->SetPosition(-20, 50); // box -20..-4: wholly out
    EXPECT_EQ(other(), "outside room;boundary;outside view 0;");
    EXPECT_EQ(other(), "boundary;outside view 0;"); // the room event once, the view event every pass
    // Back inside, nothing is reported. This return also makes the outside room event ready to run
    // again, as the last two lines show.
    inst->SetPosition(100, 50);
    EXPECT_EQ(other(), "");
    inst->SetPosition(-20, 50);
    EXPECT_EQ(other(), "outside room;boundary;outside view 0;"); // again after coming back
}

TEST_F(CollisionWorld, ARoomResetEndsTheAllInstancesMode)
{
    kit::GameBuilder g;
    const int a = g.Object("a");
    Start(g);
    Spawn(a, 0, 0);
    // 1 means that the tree is used. Preparing a search for all instances is enough to switch the
    // mode on; no query has to follow.
    EXPECT_EQ(Run_PrepareCollisionTarget(-3), 1);
    EXPECT_TRUE(g_CollisionAllObjects);
    EXPECT_NE(Object_Data(a)->m_flags & OF_QUERIED, 0u);
    // The mode and the object mark must end together, or the next room would keep instances in the
    // tree for queries it never made.
    g_CurrentRoom->Reset();
    EXPECT_FALSE(g_CollisionAllObjects);
    EXPECT_EQ(Object_Data(a)->m_flags & OF_QUERIED, 0u);
}

TEST(GameBuiltinTable, RegisteredNamesFollowTheTable)
{
    // Emptied first, so that registry positions count from 0 and hold no names added by the
    // fixture, such as test_note.
    BuiltinRegistry_Free();
    Game_RegisterBuiltins();
    int32_t count = 0;
    const BuiltinTableRow* rows = Game_BuiltinRows(&count);
    ASSERT_EQ(count, 99);
    // The first, one middle and the last row are pinned by name, so a row inserted or moved is
    // noticed even when the total is unchanged.
    EXPECT_STREQ(rows[0].name, "move_random");
    EXPECT_STREQ(rows[41].name, "collision_point");
    EXPECT_STREQ(rows[98].name, "rectangle_in_circle");
    int32_t registered = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        // Rows without a function are not registered, so the registry position falls behind the
        // row number. That is why registered advances separately from i.
        if (rows[i].function == nullptr) continue;
        const char* name;
        TRoutine fn;
        int32_t argc;
        BuiltinRegistry_Get(registered++, &name, &fn, &argc);
        EXPECT_STREQ(name, rows[i].name);
        EXPECT_EQ(argc, rows[i].argCount) << name;
    }
    // Guards the other direction: the registry holds nothing beyond the rows that have a function.
    EXPECT_EQ(g_BuiltinFunctionCount, registered);
    BuiltinRegistry_Free();
}
