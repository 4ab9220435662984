// Rooms, their registry and the event dispatch, in process: a kit game is loaded as start-up
// loads it, the game is started and frames of events are run by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Shader/EffectsManager.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Game.h"

namespace
{
constexpr int kCreate = 0, kAlarm = 2, kStep = 3, kOther = 7;

std::string Pushed(double v)
{
    return "push.d " + std::to_string(v) + "\nconv.d.v\n";
}

// A built-in of the tests: creates an instance of object 1 at (0, 0).
void F_TestSpawn(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    Run_CreateInstance(1, 0.0f, 0.0f);
}

// A built-in of the tests: notes what an event run sees of the dispatch state.
struct EventSeen
{
    CInstance* self;
    CInstance* other;
    int32_t object, type, number, depth;
    bool relative;
};
std::vector<EventSeen> g_seen;
void F_TestSeen(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    g_seen.push_back(EventSeen{self, other, g_CurrentEventObject, g_CurrentEventType, g_CurrentEventNumber,
                               g_PerformEventDepth, g_ArgumentRelative});
}

class RoomGameTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        static bool registered = false;
        if (!registered)
        {
            BuiltinRegistry_Add("test_spawn", F_TestSpawn, 0, 0);
            BuiltinRegistry_Add("test_seen", F_TestSeen, 0, 0);
        }
        registered = true;
        GameData_Free();
        GameHeader_Reset();
        GameData_SetFileName("kit.unx");
        Object_InitRegistry();
        RoomChangeCode = -1;
    }
    void TearDown() override
    {
        if (m_started) Run_EndGame();
        Run_FreeCarriedInstances();
        Room_FreeAll();
        Object_FreeEventLists();
        InstanceIdMap_Free();
        Object_FreeAll();
        CodeList_Free();
        GameData_Free();
        GameHeader_Reset();
        // Each game gets a global object and root container of its own, as each start-up does.
        GC_ReleaseGlobalObject();
        GC_CollectAll();
        RoomChangeCode = -1;
        g_PerformEventDepth = 0;
    }

    GameDataResult Load(kit::GameBuilder& game)
    {
        image = game.Build();
        kit::StdoutCapture capture;
        const bool prescan = GameData_Prescan(image.data(), uint32_t(image.size()));
        const GameDataResult result =
            prescan ? GameData_ProcessChunks(image.data(), uint32_t(image.size())) : GameDataResult::Refused;
        log = capture.Text();
        return result;
    }

    // Starts the game; returns what its events wrote.
    std::string Start()
    {
        kit::StdoutCapture capture;
        Run_ResetGameState();
        Run_StartGame();
        m_started = true;
        return Said(capture.Text());
    }

    // One frame's update and its room change, as the main frame runs them.
    std::string Frame()
    {
        kit::StdoutCapture capture;
        Run_UpdateFrame();
        if (RoomChangeCode >= 0) SwitchRoom(RoomChangeCode);
        return Said(capture.Text());
    }

    static std::string Said(const std::string& text)
    {
        std::string said;
        size_t at = 0;
        while (at < text.size())
        {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            if (text[at] == '@') said += text.substr(at + 1, end - at - 1) + ";";
            at = end + 1;
        }
        return said;
    }

    kit::Bytes image;
    std::string log;
    bool m_started = false;
};

TEST_F(RoomGameTest, TheRegistryReadsRoomsNamesSlotsAndOrder)
{
    kit::GameBuilder g;
    kit::RoomInfo a;
    a.name = "room_a";
    a.width = 320;
    a.speed = 45;
    a.persistent = true;
    a.colour = 0x123456;
    a.flags = (1u << 16) | 1u;
    a.views.push_back(kit::RoomViewInfo{});
    g.Room(a);
    kit::RoomInfo hole;
    hole.empty = true;
    g.Room(hole);
    kit::RoomInfo b;
    b.name = "room_b";
    g.Room(b);
    g.setup.general.roomOrder = {2, 0};
    ASSERT_EQ(Load(g), GameDataResult::Ok) << log;

    EXPECT_EQ(Room_Count(), 3);
    EXPECT_EQ(Room_CountLive(), 2);
    EXPECT_FALSE(Room_Exists(1));
    EXPECT_EQ(Room_ByIndex(1), nullptr);
    EXPECT_STREQ(Room_NameOf(1), "<undefined>");
    EXPECT_STREQ(Room_NameOf(7), "<undefined>");
    EXPECT_EQ(Room_FindByName("room_b"), 2);
    EXPECT_EQ(Room_FindByName("ROOM_B"), -1);
    const CRoom* room = Room_ByIndex(0);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->m_width, 320);
    EXPECT_EQ(room->m_height, 480);
    EXPECT_EQ(room->m_speed, 45);
    EXPECT_TRUE(room->m_persistent);
    EXPECT_EQ(room->m_colour, 0x123456u);
    EXPECT_TRUE(room->m_enableViews);
    EXPECT_TRUE(room->m_clearDisplay);
    // Slots the chunk leaves out keep their defaults.
    EXPECT_EQ(room->m_views[7]->viewW, 640.0f);
    EXPECT_EQ(room->m_views[7]->hborder, 32);
    EXPECT_EQ(Room_First(), 2);
    EXPECT_EQ(Room_Last(), 0);
    EXPECT_EQ(Room_Next(2), 0);
    EXPECT_EQ(Room_Previous(0), 2);
    // Rooms made at run time take the next indices and stay out of the order.
    EXPECT_EQ(Room_Add(), 3);
    EXPECT_EQ(Room_Add(), 4);
    EXPECT_STREQ(Room_NameOf(4), "__newroom4");
    EXPECT_EQ(Room_Last(), 0);
    EXPECT_EQ(Room_Duplicate(1), -1);
    EXPECT_EQ(Room_Duplicate(0), 5);
    EXPECT_EQ(Room_ByIndex(5)->m_width, 320);
}

TEST_F(RoomGameTest, DamagedRoomRecordsAreRefusedByChunk)
{
    kit::GameBuilder g;
    g.setup.chunks["ROOM"] = [](kit::GameDataWriter&, kit::ChunkBuilder& c) {
        c.U32(1);
        c.U32(0x7FFFFFF0); // a record far outside the file
    };
    g.setup.defaultRoom = false;
    EXPECT_EQ(Load(g), GameDataResult::Refused);
    EXPECT_NE(log.find("is damaged in chunk ROOM: room record 0 at offset"), std::string::npos) << log;
}

TEST_F(RoomGameTest, InstancesOfEqualDepthKeepTheirCreationOrder)
{
    kit::GameBuilder g;
    g.Object("obj");
    g.Room(kit::RoomInfo{});
    ASSERT_EQ(Load(g), GameDataResult::Ok) << log;
    Start();
    CRoom* room = g_CurrentRoom;
    ASSERT_NE(room, nullptr);
    CInstance* a = room->CreateInstanceAtDepth(5, 0, 0, 0);
    CInstance* b = room->CreateInstanceAtDepth(1, 0, 0, 0);
    CInstance* c = room->CreateInstanceAtDepth(5, 0, 0, 0);
    CInstance* d = room->CreateInstanceAtDepth(9, 0, 0, 0);
    std::vector<CInstance*> order;
    for (CInstance* i = room->m_pFirstActive; i != nullptr; i = i->m_pNextActive)
        order.push_back(i);
    EXPECT_EQ(order, (std::vector<CInstance*>{b, a, c, d}));
    EXPECT_EQ(room->m_activeCount, 4);
    EXPECT_EQ(Instance_FindById(c->m_id), c);
    EXPECT_EQ(c->m_id, b->m_id + 1);
}

// The room-change filter, by event type, persistence and whether a room change is pending.
TEST_F(RoomGameTest, TheRoomChangeFilterAsOneTable)
{
    CRoom room;
    CInstance inst(100001, -1, false, 0, 0);
    CRoom* saved = g_CurrentRoom;
    g_CurrentRoom = &room;
    struct Case
    {
        int type;
        bool instancePersistent, roomPersistent, pending;
        bool runs;
    };
    const Case cases[] = {
        // no change pending: everything runs
        {3, false, false, false, true}, {8, false, false, false, true}, {0, false, false, false, true},
        // pending, nothing persistent: only clean-up
        {3, false, false, true, false}, {0, false, false, true, false}, {1, false, false, true, false},
        {12, false, false, true, true}, {2, false, false, true, false},
        // pending, persistent instance or room: create, destroy, alarm, other and pre-create
        {0, true, false, true, true}, {1, true, false, true, true}, {2, true, false, true, true},
        {7, true, false, true, true}, {14, true, false, true, true}, {3, true, false, true, false},
        {8, true, false, true, false}, {4, false, true, true, false}, {7, false, true, true, true},
        {0, false, true, true, true}, {5, true, true, true, false}, {13, true, true, true, false},
    };
    for (const Case& c : cases)
    {
        inst.m_instFlags = c.instancePersistent ? IF_PERSISTENT : 0;
        room.m_persistent = c.roomPersistent;
        RoomChangeCode = c.pending ? 3 : -1;
        EXPECT_EQ(Event_PassesRoomChangeFilter(&inst, c.type), c.runs)
            << "type " << c.type << " instance " << c.instancePersistent << " room " << c.roomPersistent
            << " pending " << c.pending;
    }
    // Clean-up is held back once a script error has been raised; without a room nothing runs.
    RoomChangeCode = -1;
    g_ErrorRaised = true;
    EXPECT_FALSE(Event_PassesRoomChangeFilter(&inst, 12));
    g_ErrorRaised = false;
    g_CurrentRoom = nullptr;
    EXPECT_FALSE(Event_PassesRoomChangeFilter(&inst, 3));
    g_CurrentRoom = saved;
}

TEST_F(RoomGameTest, AnInstanceCreatedInAStepIsNotSteppedThatFrame)
{
    kit::GameBuilder g;
    const int spawner = g.Object("obj_spawner");
    const int child = g.Object("obj_child");
    ASSERT_EQ(child, 1);
    g.Event(spawner, kStep, 0, g.Say("spawner_step", {"@spawner step"}, "call.i test_spawn 0\npopz.v\n"));
    g.Event(child, kCreate, 0, g.Say("child_create", {"@child create"}));
    g.Event(child, kStep, 0, g.Say("child_step", {"@child step"}));
    g.Place(g.Room(kit::RoomInfo{}), spawner);
    ASSERT_EQ(Load(g), GameDataResult::Ok) << log;
    Start();
    EXPECT_EQ(Frame(), "spawner step;child create;");
    // The next frame steps the child made before it.
    EXPECT_EQ(Frame(), "spawner step;child create;child step;");
}

// The step walk looks a few instances ahead in the object's instance array; events that grow the
// array (and move it) while the walk runs must leave it stepping exactly the instances the pass
// started with, each once.
TEST_F(RoomGameTest, AStepThatGrowsItsObjectsInstanceArrayStepsOnlyThoseThePassStartedWith)
{
    kit::GameBuilder g;
    const int other = g.Object("obj_other");
    const int walker = g.Object("obj_walker");
    ASSERT_EQ(walker, 1);
    std::string spawns;
    for (int i = 0; i < 8; ++i)
        spawns += "call.i test_spawn 0\npopz.v\n";
    g.Event(walker, kStep, 0, g.Say("walker_step", {"@w"}, spawns));
    g.Event(other, kStep, 0, g.Say("other_step", {"@o"}));
    const int room = g.Room(kit::RoomInfo{});
    for (int i = 0; i < 6; ++i)
        g.Place(room, walker);
    g.Place(room, other);
    ASSERT_EQ(Load(g), GameDataResult::Ok) << log;
    Start();
    const std::string first = Frame();
    EXPECT_EQ(std::count(first.begin(), first.end(), 'w'), 6) << first;
    EXPECT_EQ(std::count(first.begin(), first.end(), 'o'), 1) << first;
    EXPECT_EQ(Object_Data(walker)->m_ownInstanceCount, 6 + 6 * 8);
    const std::string second = Frame();
    EXPECT_EQ(std::count(second.begin(), second.end(), 'w'), 6 + 6 * 8) << second;
    EXPECT_EQ(std::count(second.begin(), second.end(), 'o'), 1) << second;
}

TEST_F(RoomGameTest, AlarmsCountDownAndFireAtZero)
{
    kit::GameBuilder g;
    const int a = g.Object("obj");
    const std::string set = Pushed(3) + Pushed(0) + "call.i alarm_set 2\npopz.v\n" + Pushed(0) + Pushed(1) +
                            "call.i alarm_set 2\npopz.v\n";
    g.Event(a, kCreate, 0, g.Code("create", set));
    g.Event(a, kAlarm, 0, g.Say("alarm0", {"@alarm 0"}));
    g.Event(a, kAlarm, 1, g.Say("alarm1", {"@alarm 1"}));
    g.Place(g.Room(kit::RoomInfo{}), a);
    ASSERT_EQ(Load(g), GameDataResult::Ok) << log;
    Start();
    CInstance* inst = g_CurrentRoom->m_pFirstActive;
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->GetAlarm(0), 3);
    EXPECT_EQ(Frame(), "");
    EXPECT_EQ(Frame(), "");
    EXPECT_EQ(Frame(), "alarm 0;"); // the third frame; the alarm set to 0 never fires
    EXPECT_EQ(inst->GetAlarm(0), 0);
    EXPECT_EQ(inst->GetAlarm(1), -1);
    EXPECT_EQ(Frame(), ""); // an alarm at 0 becomes -1 without an event
    EXPECT_EQ(inst->GetAlarm(0), -1);
}

TEST_F(RoomGameTest, TheNestingLimitIsRefusedWithDepthAndContextRestored)
{
    kit::GameBuilder g;
    const int a = g.Object("obj");
    g.Event(a, kOther, 10, g.Say("user0", {"@user 0"}));
    // A string where alarm_set wants a number: a script error inside the event.
    g.Event(a, kOther, 11, g.Code("user1", "push.s \"x\"\nconv.s.v\n" + Pushed(0) + "call.i alarm_set 2\npopz.v\n"));
    g.Room(kit::RoomInfo{});
    ASSERT_EQ(Load(g), GameDataResult::Ok) << log;
    Start();
    CInstance* inst = g_CurrentRoom->CreateInstance(0, 0, 0);
    g_CurrentEventObject = 42;
    g_CurrentEventType = 3;
    g_CurrentEventNumber = 2;

    g_PerformEventDepth = PERFORM_EVENT_MAX_DEPTH - 1;
    {
        kit::StdoutCapture capture;
        PerformEvent(inst, inst, 0, kOther, 10); // the 32nd nested event still runs
        EXPECT_EQ(Said(capture.Text()), "user 0;");
    }
    g_PerformEventDepth = PERFORM_EVENT_MAX_DEPTH;
    try
    {
        PerformEvent(inst, inst, 0, kOther, 10);
        ADD_FAILURE() << "the 33rd nested event ran";
    }
    catch (const ZVLCXException& e)
    {
        EXPECT_NE(std::string(e.Text()).find("PerformEvent recursion depth failure - check for infinite loops, "
                                             "check objects for parenting"),
                  std::string::npos)
            << e.Text();
    }
    EXPECT_EQ(g_PerformEventDepth, PERFORM_EVENT_MAX_DEPTH);

    g_PerformEventDepth = 5;
    EXPECT_THROW(PerformEvent(inst, inst, 0, kOther, 11), ZVLCXException);
    EXPECT_EQ(g_PerformEventDepth, 5);
    EXPECT_EQ(g_CurrentEventObject, 42);
    EXPECT_EQ(g_CurrentEventType, 3);
    EXPECT_EQ(g_CurrentEventNumber, 2);
    g_PerformEventDepth = 0;
    g_CurrentEventObject = -1;
    g_CurrentEventType = 0;
    g_CurrentEventNumber = 0;
}

TEST_F(RoomGameTest, TheCatchingFormRunsTheOwnersEventInsideItsContextAndPutsTheCallersBack)
{
    kit::GameBuilder g;
    const int parent = g.Object("obj_parent");
    const int child = g.Object("obj_child", false, parent);
    g.Event(parent, kStep, 0, g.Code("parent_step", "call.i test_seen 0\npopz.v\n"));
    g.Event(child, kStep, 2, g.Code("child_end_step", "call.i test_seen 0\npopz.v\n"));
    g.Room(kit::RoomInfo{});
    ASSERT_EQ(Load(g), GameDataResult::Ok) << log;
    Start();
    CInstance* p = g_CurrentRoom->CreateInstance(parent, 0, 0);
    CInstance* c = g_CurrentRoom->CreateInstance(child, 0, 0);
    CInstance* stray = g_CurrentRoom->CreateInstance(child, 0, 0);
    stray->m_objectIndex = 99; // no such object

    struct Case
    {
        const char* what;
        CInstance* self;
        CInstance* other;
        int number;
        bool pending, interpreterOff;
        int owner; // -1: nothing runs
    };
    const Case cases[] = {
        {"own event", p, c, 0, false, false, parent},
        {"inherited event: the owner is the context", c, p, 0, false, false, parent},
        {"the child's own event", c, c, 2, false, false, child},
        {"no event of that number", p, p, 2, false, false, -1},
        {"no such object", stray, stray, 0, false, false, -1},
        {"no self", nullptr, p, 0, false, false, -1},
        {"a room change holds a step back", p, p, 0, true, false, -1},
        {"the interpreter off", p, p, 0, false, true, -1},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        g_seen.clear();
        g_CurrentEventObject = 42;
        g_CurrentEventType = 8;
        g_CurrentEventNumber = 64;
        g_PerformEventDepth = 3;
        g_ArgumentRelative = true;
        RoomChangeCode = k.pending ? 1 : -1;
        g_VMEnabled = !k.interpreterOff;
        PerformEventFilteredCatch(k.self, k.other, kStep, k.number);
        g_VMEnabled = true;
        RoomChangeCode = -1;
        if (k.owner < 0)
            EXPECT_TRUE(g_seen.empty());
        else
        {
            ASSERT_EQ(g_seen.size(), 1u);
            const EventSeen& e = g_seen[0];
            EXPECT_EQ(e.self, k.self);
            EXPECT_EQ(e.other, k.other);
            EXPECT_EQ(e.object, k.owner);
            EXPECT_EQ(e.type, kStep);
            EXPECT_EQ(e.number, k.number);
            EXPECT_EQ(e.depth, 4);
            EXPECT_FALSE(e.relative);
        }
        EXPECT_EQ(g_CurrentEventObject, 42);
        EXPECT_EQ(g_CurrentEventType, 8);
        EXPECT_EQ(g_CurrentEventNumber, 64);
        EXPECT_EQ(g_PerformEventDepth, 3);
        EXPECT_TRUE(g_ArgumentRelative);
    }
    stray->m_objectIndex = child;
    g_PerformEventDepth = 0;
    g_ArgumentRelative = false;
    g_CurrentEventObject = -1;
    g_CurrentEventType = 0;
    g_CurrentEventNumber = 0;
}

TEST_F(RoomGameTest, EventListsHoldInheritedEventsAndCollisionPairsAreKeyedOnce)
{
    kit::GameBuilder g;
    const int parent = g.Object("obj_parent");
    const int child = g.Object("obj_child", false, parent);
    const int other = g.Object("obj_other");
    const int code = g.Say("step", {"@step"});
    g.Event(parent, kStep, 0, code);
    g.Event(other, 4, parent, code); // a collision event with the parent
    g.Room(kit::RoomInfo{});
    ASSERT_EQ(Load(g), GameDataResult::Ok) << log;
    Object_BuildEventLists();
    ASSERT_EQ(EventList_Count(kStep, 0), 2);
    EXPECT_EQ(EventList_Objects(kStep, 0)[0], parent);
    EXPECT_EQ(EventList_Objects(kStep, 0)[1], child);
    EXPECT_EQ(EventList_Count(kStep, 1), 0);
    EXPECT_EQ(CollisionPairs_Key(7, 3), (uint64_t(7) << 32) | 3);
    EXPECT_EQ(CollisionPairs_Key(3, 7), CollisionPairs_Key(7, 3));
    // The kit's feature mask asks for pairs; both sides of the event take part in collisions.
    EXPECT_TRUE(CollisionPairs_Contains(parent, other));
    EXPECT_NE(Object_Data(other)->m_flags & OF_COLLISION, 0u);
    EXPECT_NE(Object_Data(parent)->m_flags & OF_COLLISION, 0u);
}

// ---- Instance lifetime: the collector frees the instances that leave the game ----

// A weak reference kept by the root container: its target reads null once the collector has
// found the target dead.
CWeakRef* Probe(CInstance* target)
{
    CWeakRef* weak = WeakRef_Create(target);
    AddToRootContainer(weak);
    return weak;
}

// A finished collection of the given generations, its frees completed.
void Collect(int32_t generation)
{
    GC_Collect(generation, g_GCFrameCounter, true);
    GC_WaitForThread();
    GC_ProcessDecRefLists();
}

// True when the pointer is an entry of the slot table (never dereferenced).
bool IsRegisteredObject(const void* object)
{
    for (int32_t i = 0; i < g_GCSlotTable.m_capacity; ++i)
        if (g_GCSlotTable.m_objects[i] == object) return true;
    return false;
}

// The registered instances, leaving out the camera scripts' self that every room of a game with
// cameras has.
int32_t RegisteredInstances()
{
    int32_t n = 0;
    for (int32_t i = 0; i < g_GCSlotTable.m_capacity; ++i)
        if (g_GCSlotTable.m_objects[i] != nullptr && g_GCSlotTable.m_objects[i]->m_kind == OBJECT_KIND_INSTANCE &&
            g_GCSlotTable.m_objects[i] != g_CameraSelfInstance &&
            g_GCSlotTable.m_objects[i] != EffectsManager::OwnerInstance())
            ++n;
    return n;
}

std::vector<CInstance*> Active(const CRoom* room)
{
    std::vector<CInstance*> list;
    for (CInstance* i = room->m_pFirstActive; i != nullptr; i = i->m_pNextActive)
        list.push_back(i);
    return list;
}

TEST_F(RoomGameTest, LeavingARoomFreesItsInstancesAndKeepsTheCarriedOne)
{
    kit::GameBuilder g;
    const int keeper = g.Object("obj_keeper", true);
    const int plain = g.Object("obj_plain");
    const int first = g.Room(kit::RoomInfo{});
    const int second = g.Room(kit::RoomInfo{});
    g.Place(first, keeper);
    g.Place(first, plain);
    g.Place(first, plain);
    g.Place(second, plain);
    ASSERT_EQ(Load(g), GameDataResult::Ok) << log;
    Start();
    ASSERT_EQ(g_CurrentRoom->m_activeCount, 3);
    ASSERT_TRUE(g_GCMultithreaded); // the game's collector frees on its thread
    std::vector<CWeakRef*> plainProbes;
    CInstance* kept = nullptr;
    for (CInstance* inst : Active(g_CurrentRoom))
        if (inst->m_objectIndex == keeper)
            kept = inst;
        else
            plainProbes.push_back(Probe(inst));
    ASSERT_NE(kept, nullptr);
    CWeakRef* keptProbe = Probe(kept);
    Collect(0);
    EXPECT_EQ(RegisteredInstances(), 3) << "instances of the current room are kept";

    SwitchRoom(second);
    Collect(0);
    for (CWeakRef* probe : plainProbes)
        EXPECT_EQ(probe->m_target, nullptr);
    EXPECT_EQ(keptProbe->m_target, kept);
    EXPECT_EQ(Instance_FindById(kept->m_id), kept);
    EXPECT_EQ(Active(g_CurrentRoom).size(), 2u);
    EXPECT_EQ(RegisteredInstances(), 2);

    // And back: the first room is made again without a second keeper, the second room's is freed.
    CWeakRef* secondProbe = nullptr;
    for (CInstance* inst : Active(g_CurrentRoom))
        if (inst != kept) secondProbe = Probe(inst);
    ASSERT_NE(secondProbe, nullptr);
    SwitchRoom(first);
    Collect(3);
    EXPECT_EQ(secondProbe->m_target, nullptr);
    EXPECT_EQ(keptProbe->m_target, kept);
    EXPECT_EQ(RegisteredInstances(), 3);
    EXPECT_EQ(g_CurrentRoom->m_activeCount, 3);
}

// Cameras of a game with views: one per view of each room definition at load (after the default
// camera, id 0), a copy of it for the live room, dropped when the room ends unless the room is
// persistent.
TEST_F(RoomGameTest, EachViewOfALiveRoomHasItsOwnCopyOfTheDefinitionsCamera)
{
    kit::GameBuilder g;
    kit::RoomViewInfo view;
    view.words[0] = 1;                   // visible
    view.words[1] = 32;                  // view x
    view.words[3] = view.words[4] = 200; // view width and height
    kit::RoomInfo plain, kept;
    plain.views = {view};
    kept.views = {view};
    kept.persistent = true;
    const int first = g.Room(plain);
    const int second = g.Room(kept);
    const int third = g.Room(kit::RoomInfo{});
    ASSERT_EQ(Load(g), GameDataResult::Ok) << log;
    ASSERT_TRUE(g_IsDataVersion2);
    EXPECT_EQ(g_DefaultCameraId, 0);
    const int32_t definitionCamera = Room_ByIndex(first)->m_views[0]->cameraId;
    ASSERT_NE(g_CameraManager.GetCamera(definitionCamera), nullptr);
    EXPECT_NE(definitionCamera, g_DefaultCameraId);

    Start();
    const int32_t liveCamera = g_CurrentRoom->m_views[0]->cameraId;
    const CCamera* copy = g_CameraManager.GetCamera(liveCamera);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(liveCamera, definitionCamera);
    EXPECT_TRUE(copy->m_roomCamera);
    EXPECT_EQ(copy->m_viewX, 32.0f);
    EXPECT_EQ(copy->m_viewWidth, 200.0f);
    EXPECT_NE(g_CameraSelfInstance, nullptr) << "the camera scripts' self for the room";

    auto roomCameras = [] {
        int n = 0;
        for (int32_t i = 0; i < g_CameraManager.GetCapacity(); ++i)
            if (g_CameraManager.GetSlot(i) != nullptr && g_CameraManager.GetSlot(i)->m_roomCamera) ++n;
        return n;
    };
    EXPECT_EQ(roomCameras(), 1);

    SwitchRoom(second);
    EXPECT_EQ(roomCameras(), 1) << "the ended room's copy is gone, the new room has its own";
    EXPECT_NE(g_CameraManager.GetCamera(definitionCamera), nullptr) << "the definition keeps its own";
    const int32_t keptCamera = g_CurrentRoom->m_views[0]->cameraId;
    ASSERT_NE(g_CameraManager.GetCamera(keptCamera), nullptr);

    SwitchRoom(third);
    EXPECT_EQ(roomCameras(), 1) << "a persistent room's camera lives on";
    ASSERT_NE(g_CameraManager.GetCamera(keptCamera), nullptr);
    EXPECT_TRUE(g_CameraManager.GetCamera(keptCamera)->m_keepAfterRoom);
}

TEST_F(RoomGameTest, ADestroyedInstanceIsFreedOnceTheDrawStageRemovesIt)
{
    // The victim's pointer stays in this frame, which a collection inside an allocation scans.
    if (GC_StressInterval() > 0) GTEST_SKIP() << "it counts what a frame's collection frees";
    kit::GameBuilder g;
    const int plain = g.Object("obj_plain");
    const int room = g.Room(kit::RoomInfo{});
    g.Place(room, plain);
    g.Place(room, plain);
    ASSERT_EQ(Load(g), GameDataResult::Ok) << log;
    Start();
    CInstance* victim = g_CurrentRoom->m_pFirstActive;
    ASSERT_NE(victim, nullptr);
    const int32_t id = victim->m_id;
    CWeakRef* probe = Probe(victim);
    Run_DestroyInstance(victim);
    // Marked, but still in the room until the draw stage.
    Collect(0);
    EXPECT_EQ(probe->m_target, victim);
    EXPECT_EQ(g_CurrentRoom->m_activeCount, 2);

    Frame(); // the draw stage removes it; the frame's own collection step follows
    Collect(0);
    EXPECT_EQ(probe->m_target, nullptr);
    EXPECT_EQ(Instance_FindById(id), nullptr);
    EXPECT_EQ(g_CurrentRoom->m_activeCount, 1);
    EXPECT_EQ(RegisteredInstances(), 1);
}

// A built-in of the tests: keeps its self in the global variable "kept_self".
void F_TestKeepSelf(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    g_GlobalObject->AddObjectProperty("kept_self", self, 0);
}

// The room's creation code runs with a temporary self that the collector owns: kept while a
// script holds it, freed once nothing does.
TEST_F(RoomGameTest, TheCreationCodesTemporarySelfLivesWhileAScriptKeepsIt)
{
    static bool registered = false;
    if (!registered) BuiltinRegistry_Add("test_keep_self", F_TestKeepSelf, 0, 0);
    registered = true;
    kit::GameBuilder g;
    kit::RoomInfo room;
    room.creationCode = g.Code("room_creation", "call.i test_keep_self 0\npopz.v\n");
    g.Room(room);
    ASSERT_EQ(Load(g), GameDataResult::Ok) << log;
    Start();
    RValue* cell = g_GlobalObject->FindSlotByName("kept_self");
    ASSERT_NE(cell, nullptr);
    CInstance* temporary = static_cast<CInstance*>(cell->pObj);
    CWeakRef* probe = Probe(temporary);
    Collect(0);
    Collect(3);
    ASSERT_EQ(probe->m_target, temporary);
    EXPECT_EQ(temporary->m_kind, OBJECT_KIND_INSTANCE);
    EXPECT_EQ(temporary->m_id, 0);

    g_GlobalObject->AddRealProperty("kept_self", 0.0, 0);
    Collect(3);
    EXPECT_EQ(probe->m_target, nullptr);
    EXPECT_EQ(RegisteredInstances(), 0);
}

TEST_F(RoomGameTest, ARestartFreesEveryInstanceOfTheEndedGameButNotTheGlobals)
{
    kit::GameBuilder g;
    const int keeper = g.Object("obj_keeper", true);
    const int plain = g.Object("obj_plain");
    const int first = g.Room(kit::RoomInfo{});
    g.Room(kit::RoomInfo{});
    g.Place(first, keeper);
    g.Place(first, plain);
    ASSERT_EQ(Load(g), GameDataResult::Ok) << log;
    Start();
    std::vector<CWeakRef*> probes;
    for (CInstance* inst : Active(g_CurrentRoom))
        probes.push_back(Probe(inst));
    ASSERT_EQ(probes.size(), 2u);
    ZVObjectBase* global = g_GlobalObject;
    ZVObjectBase* container = g_pRootContainer;
    CWeakRef* kept = WeakRef_Create(nullptr); // a script's value held by a global variable
    global->AddObjectProperty("kept", kept, 0);

    // What the main frame does for game_restart: the game ends (the persistent instance is
    // carried out of its room) and starts again.
    Run_EndGame();
    kit::StdoutCapture capture;
    Run_StartGame();
    Collect(3);
    for (CWeakRef* probe : probes)
        EXPECT_EQ(probe->m_target, nullptr);
    EXPECT_EQ(RegisteredInstances(), 2);
    EXPECT_EQ(g_CurrentRoom->m_activeCount, 2);
    for (CInstance* inst : Active(g_CurrentRoom))
        EXPECT_EQ(Instance_FindById(inst->m_id), inst);
    // The end-of-game collection covers every generation; the global object and what it holds
    // are still the game's.
    EXPECT_EQ(g_GlobalObject, global);
    EXPECT_EQ(g_pRootContainer, container);
    EXPECT_TRUE(IsRegisteredObject(global));
    EXPECT_TRUE(IsRegisteredObject(container));
    EXPECT_TRUE(IsRegisteredObject(kept));
    EXPECT_EQ(global->FindSlotByName("kept")->pObj, kept);
}

TEST(EventNames, DisplayShortAndKeyNames)
{
    EXPECT_STREQ(Key_GetName(108), "<unknown>");
    EXPECT_STREQ(Key_GetName(112), "F1");
    EXPECT_STREQ(Key_GetName(97), "Keypad-1");
    EXPECT_STREQ(Key_GetName(65), "A-key");
    EXPECT_STREQ(Event_GetDisplayName(7, 62), "Async Event: HTTP");
    EXPECT_STREQ(Event_GetDisplayName(3, 1), " Step Event1");
    EXPECT_STREQ(Event_GetDisplayName(7, 13), "Other Event: User Defined 3");
    EXPECT_STREQ(Event_GetDisplayName(12, 0), "<Unknown Event>");
    EXPECT_STREQ(Event_GetShortName(3, 2), "EndStep");
    EXPECT_STREQ(Event_GetShortName(9, 32), "press <Space>");
    EXPECT_STREQ(Event_GetMouseName(20), "<unknown>");
    EXPECT_STREQ(Event_GetMouseName(61), "Mouse Wheel Down");
    EXPECT_STREQ(Event_GetAsyncName(65), "<unknown>");
    EXPECT_STREQ(Event_GetOtherName(47), "Outside View 7");
}
} // namespace

// Persistent instances keep the name of the layer they were on: the next room's layer of that
// name takes them (or a new layer of that name at their depth); one on a managed layer goes to
// the managed layer of its depth. A room defining the same instance hands it the carried state.
TEST_F(RoomGameTest, PersistentInstancesKeepTheirLayerNamesAcrossRooms)
{
    kit::GameBuilder g;
    const int named = g.Object("obj_named", true);
    const int managed = g.Object("obj_managed", true);
    g.setup.objects[size_t(managed)].depth = 200;
    auto layer = [](const char* name, int32_t id, int32_t depth, std::vector<int32_t> ids) {
        kit::RoomLayerInfo l;
        l.name = name;
        l.id = id;
        l.type = 2;
        l.depth = depth;
        l.instanceIds = std::move(ids);
        return l;
    };
    kit::RoomInfo a, b, c;
    a.name = "room_a";
    b.name = "room_b";
    c.name = "room_c";
    for (kit::RoomInfo* r : {&a, &b, &c})
        r->flags = 2u << 16;
    a.instances.push_back({});
    a.instances[0].object = named;
    a.instances[0].id = 100001;
    a.instances.push_back({});
    a.instances[1].object = managed;
    a.instances[1].id = 100002;
    a.layers = {layer("walls", 1, 10, {}), layer("actors", 2, 50, {100001})};
    b.layers = {layer("Actors", 3, 300, {}), layer("walls", 4, 10, {})};
    c.layers = {layer("walls", 5, 10, {})};
    const int ra = g.Room(a), rb = g.Room(b), rc = g.Room(c);
    g.setup.general.lastInstanceId = 100002;
    ASSERT_EQ(Load(g), GameDataResult::Ok) << log;
    ASSERT_TRUE(g_IsDataVersion2);
    Start();

    auto layerOf = [](int32_t id) -> const CLayer* {
        CInstance* inst = Instance_FindById(id);
        if (inst == nullptr || (inst->m_instFlags & IF_HASLAYER) == 0) return nullptr;
        return Layer_FindById(g_CurrentRoom, inst->i_layerid);
    };
    auto depthOf = [](int32_t id) { return Instance_FindById(id)->i_depth; };
    const CLayer* l = layerOf(100001);
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->m_name, "actors");
    ASSERT_NE(layerOf(100002), nullptr);
    EXPECT_TRUE(layerOf(100002)->m_managed);

    std::string printed;
    auto go = [&](int index) {
        kit::StdoutCapture capture;
        SwitchRoom(index);
        printed += capture.Text();
    };
    go(rb);
    l = layerOf(100001);
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->m_name, "Actors") << "found by name whatever its case";
    EXPECT_EQ(l->m_id, 3);
    EXPECT_EQ(depthOf(100001), 300.0f) << "the layer's depth";
    ASSERT_NE(layerOf(100002), nullptr);
    EXPECT_TRUE(layerOf(100002)->m_managed);
    EXPECT_EQ(layerOf(100002)->m_depth, 200);

    go(rc);
    l = layerOf(100001);
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->m_name, "Actors") << "a new layer of the name kept in room_b";
    EXPECT_FALSE(l->m_managed);
    EXPECT_EQ(l->m_depth, 300);
    EXPECT_EQ(l->m_elementCount, 1);

    // Room A again, fresh: it defines both instances, which take the carried state; the named one
    // lands on A's "actors" once, through the element A's data made for it.
    Instance_FindById(100001)->i_x = 77.0f;
    go(ra);
    l = layerOf(100001);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->m_id, 2);
    EXPECT_EQ(l->m_elementCount, 1);
    EXPECT_EQ(Instance_FindById(100001)->i_x, 77.0f);
    EXPECT_EQ(depthOf(100001), 50.0f);
    EXPECT_EQ(std::string::npos, printed.find("multiple times")) << printed;
    EXPECT_EQ(std::string::npos, printed.find("integrity")) << printed;
}

// A version 2 game with debugging on tells the tool of each room switch; a version 1 game, or one
// with debugging off, does not.
TEST_F(RoomGameTest, ARoomSwitchIsAmongTheToolsMessages)
{
    kit::GameBuilder g;
    kit::RoomInfo a;
    a.name = "rm_first";
    g.Room(a);
    kit::RoomInfo b;
    b.name = "rm_second";
    g.Room(b);
    ASSERT_EQ(Load(g), GameDataResult::Ok) << log;
    Start();
    const bool v2 = g_IsDataVersion2;
    const uint8_t off = g_GameHeader.debugOff;
    struct Case
    {
        bool version2;
        uint8_t debugOff;
        int32_t to;
        const char* message;
    };
    const Case cases[] = {
        {true, 0, 1, "Room switch from rm_first to rm_second"},
        {false, 0, 0, nullptr},
        {true, 1, 1, nullptr},
        {true, 0, 0, "Room switch from rm_second to rm_first"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.version2 << " " << int(c.debugOff) << " to " << c.to);
        Debug_FreeMessages();
        g_IsDataVersion2 = c.version2;
        g_GameHeader.debugOff = c.debugOff;
        RoomChangeCode = c.to;
        Frame();
        EXPECT_EQ(g_GameState.room, c.to);
        if (c.message == nullptr)
        {
            EXPECT_EQ(g_Debugger.messageCount, 0);
            continue;
        }
        ASSERT_EQ(g_Debugger.messageCount, 1);
        EXPECT_EQ(g_Debugger.messages[0].kind, 2);
        EXPECT_STREQ(g_Debugger.messages[0].text, c.message);
    }
    Debug_FreeMessages();
    g_IsDataVersion2 = v2;
    g_GameHeader.debugOff = off;
}
