// Instances made and gone in bulk, in a running kit game: the orders a script sees (step order,
// `with` over an object and its descendants, instance_find, instance_number) after mixed creates,
// destroys, object changes and deactivations, checked against a model list; and the destroy,
// clean-up and room-end events of mass destruction and of a room's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Object/Instance_Iterator.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Collision_Query.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Game.h"

namespace
{
constexpr int kCreate = 0, kDestroy = 1, kStep = 3, kOther = 7, kCleanUp = 12;
constexpr int kRoomEnd = 5, kGameEnd = 3;

// What the recording built-in saw: the event and its instance.
struct Seen
{
    int32_t type, number, id;
    bool operator==(const Seen& o) const { return type == o.type && number == o.number && id == o.id; }
};
std::vector<Seen> g_seen;
void F_TestNote(RValue&, CInstance* self, CInstance*, int32_t, RValue*)
{
    g_seen.push_back(Seen{g_CurrentEventType, g_CurrentEventNumber, self != nullptr ? self->m_id : -1});
}

const std::string kNote = "call.i test_note 0\npopz.v\n";

class InstanceLifeTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        static bool registered = false;
        if (!registered) BuiltinRegistry_Add("test_note", F_TestNote, 0, 0);
        registered = true;
        GameData_Free();
        GameHeader_Reset();
        GameData_SetFileName("kit.unx");
        Object_InitRegistry();
        RoomChangeCode = -1;
        g_seen.clear();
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
        GC_ReleaseGlobalObject();
        GC_CollectAll();
        RoomChangeCode = -1;
        g_PerformEventDepth = 0;
    }

    void LoadAndStart(kit::GameBuilder& g)
    {
        m_image = g.Build();
        kit::StdoutCapture capture;
        ASSERT_TRUE(GameData_Prescan(m_image.data(), uint32_t(m_image.size())));
        ASSERT_EQ(GameData_ProcessChunks(m_image.data(), uint32_t(m_image.size())), GameDataResult::Ok);
        Run_ResetGameState();
        Run_StartGame();
        m_started = true;
    }

    static void Frame()
    {
        kit::StdoutCapture capture;
        Run_UpdateFrame();
        if (RoomChangeCode >= 0) SwitchRoom(RoomChangeCode);
    }

    // `with (target)`: the instances the iterator hands out that are neither destroyed nor
    // deactivated, as the with loop runs them.
    static std::vector<int32_t> With(int32_t target)
    {
        std::vector<int32_t> ids;
        InstanceIterator it;
        InstanceIterator_Begin(&it, target, nullptr, nullptr);
        for (CInstance* inst; (inst = InstanceIterator_Next(&it)) != nullptr; InstanceIterator_Advance(&it))
            if ((inst->m_instFlags & (IF_MARKED | IF_DEACTIVATED)) == 0) ids.push_back(inst->m_id);
        return ids;
    }

    // instance_find(target, n) through the built-in; -4 (noone) past the end.
    static int32_t Find(int32_t target, int32_t n)
    {
        int32_t index = -1;
        TRoutine routine = nullptr;
        const char* name = nullptr;
        int32_t argc = 0;
        if (!BuiltinRegistry_Find("instance_find", &index)) return -100;
        BuiltinRegistry_Get(index, &name, &routine, &argc);
        RValue args[2];
        args[0].kind = args[1].kind = VALUE_REAL;
        args[0].flags = args[1].flags = 0;
        args[0].val = target;
        args[1].val = n;
        RValue result;
        SetUndefined(&result);
        routine(result, nullptr, nullptr, 2, args);
        const int32_t id = (result.kind & KIND_MASK) == VALUE_REAL ? int32_t(result.val) : -4;
        FreeValue(&result);
        return id;
    }

    kit::Bytes m_image;
    bool m_started = false;
};

std::vector<int32_t> Ids(const std::vector<CInstance*>& list)
{
    std::vector<int32_t> ids;
    for (const CInstance* inst : list)
        ids.push_back(inst->m_id);
    return ids;
}

// The model: per object, its own instances in the order they joined; a parent's with-list holds
// its own and its child's in one join order.
struct Model
{
    std::vector<CInstance*> joined; // every listed instance, in join order
    std::vector<std::pair<CInstance*, int64_t>> ranks; // when each last joined
    int64_t next = 0;
    void Join(CInstance* inst)
    {
        joined.push_back(inst);
        ranks.emplace_back(inst, next++);
    }
    int64_t Rank(const CInstance* inst) const
    {
        int64_t r = -1;
        for (const auto& e : ranks)
            if (e.first == inst) r = e.second;
        return r;
    }
    std::vector<CInstance*> Of(int32_t object, bool withChild, int32_t child) const
    {
        std::vector<CInstance*> out;
        for (CInstance* inst : joined)
            if (inst->m_objectIndex == object || (withChild && inst->m_objectIndex == child)) out.push_back(inst);
        return out;
    }
    void Leave(CInstance* inst) { joined.erase(std::find(joined.begin(), joined.end(), inst)); }
};
} // namespace

// Each row is a batch of operations run between frames: c<obj> creates, d<k> destroys the k-th
// listed instance (modulo), x<k> changes the k-th into the other object, a<k> deactivates it, r
// reactivates every deactivated one. After the frame that settles the batch, with over each object
// and over the parent, instance_find and instance_number match the model; the frame after steps
// in the model's order (the parent's own instances, then the child's).
TEST_F(InstanceLifeTest, OrdersAfterMixedCreatesAndDestroysMatchAModelList)
{
    kit::GameBuilder g;
    const int parent = g.Object("obj_parent");
    const int child = g.Object("obj_child", false, parent);
    g.Event(parent, kStep, 0, g.Code("parent_step", kNote));
    const int room = g.Room(kit::RoomInfo{});
    for (int i = 0; i < 3; ++i)
        g.Place(room, i % 2 == 0 ? parent : child);
    LoadAndStart(g);

    Model model;
    for (CInstance* inst = g_CurrentRoom->m_pFirstActive; inst != nullptr; inst = inst->m_pNextActive)
        model.Join(inst);

    const std::vector<std::string> batches = {
        "c0 c1 c0 c1 c0 c1",             // a mix of both
        "d0 d2 d4",                      // every other one from the front
        "c1 c1 d0 c0",                   // made and gone in one frame
        "x1 x2 c0",                      // changed objects join the other's lists at the end
        "a0 a3 c1",                      // deactivated ones leave the lists
        "r d1",                          // back at the end, in the order they left
        "d0 d0 d0 d0 d0 d0 d0 d0 d0 d0", // all but none
        "c0 c0 c1 d1 x0 a0",
        "r",
    };
    std::vector<CInstance*> deactivated;
    uint32_t seed = 12345;
    auto next = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
    // The scripted rows, then a long seeded run of the same operations.
    std::vector<std::string> rows = batches;
    for (int b = 0; b < 40; ++b)
    {
        std::string row;
        for (int k = 0, n = int(next() % 12); k < n; ++k)
        {
            const uint32_t r = next() % 10;
            const char op = r < 4 ? 'c' : r < 7 ? 'd' : r < 8 ? 'x' : r < 9 ? 'a' : 'r';
            row += op;
            if (op != 'r') row += std::to_string(op == 'c' ? int(next() % 2) : int(next() % 50));
            row += ' ';
        }
        rows.push_back(row);
    }

    for (const std::string& row : rows)
    {
        SCOPED_TRACE(row);
        std::vector<CInstance*> changed;
        std::vector<CInstance*> leaving;
        size_t at = 0;
        while (at < row.size())
        {
            const size_t end = std::min(row.find(' ', at), row.size());
            const std::string op = row.substr(at, end - at);
            at = end + 1;
            if (op.empty()) continue;
            const int k = op.size() > 1 ? std::stoi(op.substr(1)) : 0;
            std::vector<CInstance*> listed = model.joined;
            if (op[0] == 'c')
                model.Join(Run_CreateInstance(k == 0 ? parent : child, 0.0f, 0.0f));
            else if (op[0] == 'r')
            {
                // Those deactivated in this batch have not left yet: they wait for the next r.
                for (CInstance* inst : deactivated)
                    inst->Activate();
                // They join at the frame, in the order they left.
                changed.insert(changed.end(), deactivated.begin(), deactivated.end());
                deactivated.clear();
            }
            else if (!listed.empty())
            {
                CInstance* inst = listed[size_t(k) % listed.size()];
                model.Leave(inst);
                if (op[0] == 'd')
                    Run_DestroyInstance(inst);
                else if (op[0] == 'x')
                {
                    Run_ChangeInstance(inst, inst->m_objectIndex == parent ? child : parent, false);
                    changed.push_back(inst);
                }
                else
                {
                    inst->Deactivate();
                    leaving.push_back(inst);
                }
            }
        }
        // The frame that settles the batch: reactivated ones rejoin before changed ones relink
        // (the activation list is applied first), each group in its own order.
        std::stable_partition(changed.begin(), changed.end(),
                              [](const CInstance* inst) { return (inst->m_instFlags & IF_CHANGED) == 0; });
        Frame();
        for (CInstance* inst : changed)
            model.Join(inst);
        // They reach the deactivated list in the active list's order, which is the join order.
        std::sort(leaving.begin(), leaving.end(),
                  [&model](const CInstance* a, const CInstance* b) { return model.Rank(a) < model.Rank(b); });
        deactivated.insert(deactivated.end(), leaving.begin(), leaving.end());

        EXPECT_EQ(With(parent), Ids(model.Of(parent, true, child)));
        EXPECT_EQ(With(child), Ids(model.Of(child, false, child)));
        EXPECT_EQ(Run_InstanceNumber(parent), int32_t(model.Of(parent, true, child).size()));
        EXPECT_EQ(Run_InstanceNumber(child), int32_t(model.Of(child, false, child).size()));
        const std::vector<CInstance*> all = model.Of(parent, true, child);
        for (size_t n = 0; n <= all.size(); ++n)
            EXPECT_EQ(Find(parent, int32_t(n)), n < all.size() ? all[n]->m_id : -4) << n;
        // The lists keep no holes from one frame to the next.
        EXPECT_EQ(Object_Data(parent)->m_instanceHoles + Object_Data(child)->m_ownInstanceHoles, 0);

        g_seen.clear();
        Frame();
        std::vector<int32_t> stepped;
        for (const Seen& s : g_seen)
            stepped.push_back(s.id);
        std::vector<int32_t> expected = Ids(model.Of(parent, false, child));
        for (int32_t id : Ids(model.Of(child, false, child)))
            expected.push_back(id);
        EXPECT_EQ(stepped, expected);
    }
}

// instance_destroy over a thousand instances in one frame runs destroy then clean-up for each, in
// the order of the calls; the draw stage frees them all; the survivors keep their order.
TEST_F(InstanceLifeTest, MassDestructionRunsDestroyThenCleanUpPerInstanceInCallOrder)
{
    kit::GameBuilder g;
    const int obj = g.Object("obj_many");
    g.Event(obj, kDestroy, 0, g.Code("destroy", kNote));
    g.Event(obj, kCleanUp, 0, g.Code("cleanup", kNote));
    g.Room(kit::RoomInfo{});
    LoadAndStart(g);

    std::vector<CInstance*> made;
    std::vector<int32_t> ids;
    for (int i = 0; i < 1000; ++i)
    {
        made.push_back(Run_CreateInstance(obj, float(i), 0.0f));
        ids.push_back(made.back()->m_id);
    }
    g_seen.clear();
    std::vector<Seen> expected;
    std::vector<int32_t> survivors;
    // Destroyed from the back, every one but each seventh.
    for (size_t i = made.size(); i-- > 0;)
    {
        if (i % 7 == 0) continue;
        Run_DestroyInstance(made[i]);
        Run_DestroyInstance(made[i]); // a second call does nothing
        expected.push_back(Seen{kDestroy, 0, made[i]->m_id});
        expected.push_back(Seen{kCleanUp, 0, made[i]->m_id});
    }
    for (size_t i = 0; i < made.size(); i += 7)
        survivors.push_back(made[i]->m_id);
    EXPECT_EQ(g_seen, expected);
    EXPECT_EQ(Run_InstanceNumber(obj), int32_t(survivors.size()));
    EXPECT_EQ(With(obj), survivors) << "marked ones are skipped before the draw stage";

    Frame();
    EXPECT_EQ(g_CurrentRoom->m_activeCount, int32_t(survivors.size()));
    EXPECT_EQ(Object_Data(obj)->m_ownInstanceCount, int32_t(survivors.size()));
    EXPECT_EQ(With(obj), survivors);
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(Instance_FindById(ids[i]) == nullptr, i % 7 != 0) << i;
    // Made again after the removal: at the end of every order.
    CInstance* late = Run_CreateInstance(obj, 0.0f, 0.0f);
    survivors.push_back(late->m_id);
    EXPECT_EQ(With(obj), survivors);
    EXPECT_EQ(Find(obj, int32_t(survivors.size()) - 1), late->m_id);
}

// A room's end with many instances: room-end events in the active list's order, then clean-up for
// each (no destroy event); the carried one gets neither clean-up nor freeing and arrives in the
// next room; game end runs room-end, game-end and clean-up in that order.
TEST_F(InstanceLifeTest, RoomEndRunsRoomEndThenCleanUpForEveryInstanceAndCarriesThePersistent)
{
    kit::GameBuilder g;
    const int obj = g.Object("obj_plain");
    const int keeper = g.Object("obj_keeper", true);
    for (int o : {obj, keeper})
    {
        g.Event(o, kDestroy, 0, g.Code("destroy_" + std::to_string(o), kNote));
        g.Event(o, kCleanUp, 0, g.Code("cleanup_" + std::to_string(o), kNote));
        g.Event(o, kOther, kRoomEnd, g.Code("room_end_" + std::to_string(o), kNote));
        g.Event(o, kOther, kGameEnd, g.Code("game_end_" + std::to_string(o), kNote));
    }
    const int first = g.Room(kit::RoomInfo{});
    const int second = g.Room(kit::RoomInfo{});
    g.Place(first, keeper);
    LoadAndStart(g);
    ASSERT_EQ(g_GCMultithreaded, true);

    for (int i = 0; i < 500; ++i)
        Run_CreateInstance(obj, 0.0f, 0.0f);
    // A few destroyed in the last frame: no events of theirs at the room's end.
    std::vector<int32_t> order;
    for (CInstance* inst = g_CurrentRoom->m_pFirstActive; inst != nullptr; inst = inst->m_pNextActive)
        order.push_back(inst->m_id);
    CInstance* kept = Instance_FindById(order.front());
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->m_objectIndex, keeper);
    for (int i = 0; i < 3; ++i)
    {
        CInstance* gone = Instance_FindById(order[size_t(10 + i)]);
        Run_DestroyInstance(gone);
    }
    order.erase(order.begin() + 10, order.begin() + 13);
    Frame();

    g_seen.clear();
    SwitchRoom(second);
    std::vector<Seen> expected;
    for (int32_t id : order)
        expected.push_back(Seen{kOther, kRoomEnd, id});
    for (int32_t id : order)
        if (id != kept->m_id) expected.push_back(Seen{kCleanUp, 0, id});
    EXPECT_EQ(g_seen, expected);
    GC_CollectAll();
    EXPECT_EQ(g_CurrentRoom->m_activeCount, 1);
    EXPECT_EQ(g_CurrentRoom->m_pFirstActive, kept);
    EXPECT_EQ(With(obj), std::vector<int32_t>{});
    EXPECT_EQ(With(keeper), std::vector<int32_t>{kept->m_id});
    EXPECT_EQ(Instance_FindById(order.back()), nullptr);

    // Game end in a room of many: room-end for all, game-end for all, then clean-up of all (the
    // carried keeper's first, with the persistent ones, and it is first in the list anyway).
    std::vector<int32_t> ids{kept->m_id};
    for (int i = 0; i < 300; ++i)
        ids.push_back(Run_CreateInstance(obj, 0.0f, 0.0f)->m_id);
    Frame();
    g_seen.clear();
    Run_EndGame();
    m_started = false;
    expected.clear();
    for (int32_t id : ids)
        expected.push_back(Seen{kOther, kRoomEnd, id});
    for (int32_t id : ids)
        expected.push_back(Seen{kOther, kGameEnd, id});
    for (int32_t id : ids)
        expected.push_back(Seen{kCleanUp, 0, id});
    EXPECT_EQ(g_seen, expected);
}

// Long object lists find the instance that leaves by its join stamp, however unevenly the stamps
// spread: each row makes runs of instances of two objects (the stamps of one object's list then
// jump where the other's runs came between), destroys a seeded choice of them over a few frames,
// makes more and destroys again; after every frame with, instance_find and instance_number match
// a model of each list.
TEST_F(InstanceLifeTest, LongListsLoseExactlyTheDestroyedWhateverTheSpreadOfTheirStamps)
{
    kit::GameBuilder g;
    const int a = g.Object("obj_a");
    const int b = g.Object("obj_b");
    g.Room(kit::RoomInfo{});
    LoadAndStart(g);

    struct Row
    {
        const char* name;
        std::vector<std::pair<int, int>> runs; // (0 for a, 1 for b; how many), in order
    };
    std::vector<std::pair<int, int>> geometric;
    for (int n = 1; n <= 512; n *= 2)
        geometric.insert(geometric.end(), {{0, 1}, {1, n}});
    const std::vector<Row> rows = {
        {"one even run", {{0, 600}}},
        {"two clusters far apart", {{0, 300}, {1, 2000}, {0, 300}}},
        {"gaps that double", geometric},
        {"alternating", {{0, 1}, {1, 1}, {0, 1}, {1, 1}, {0, 1}, {1, 1}, {0, 200}, {1, 3}, {0, 200}}},
    };
    uint32_t seed = 7;
    auto next = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        std::vector<CInstance*> model[2];
        auto make = [&](const std::vector<std::pair<int, int>>& runs) {
            for (const auto& [which, count] : runs)
                for (int i = 0; i < count; ++i)
                    model[which].push_back(Run_CreateInstance(which == 0 ? a : b, 0.0f, 0.0f));
        };
        auto check = [&]() {
            for (int which = 0; which < 2; ++which)
            {
                const int32_t object = which == 0 ? a : b;
                const std::vector<int32_t> ids = Ids(model[which]);
                EXPECT_EQ(With(object), ids);
                EXPECT_EQ(Run_InstanceNumber(object), int32_t(ids.size()));
                for (size_t n : {size_t(0), ids.size() / 3, ids.size() / 2, ids.size()})
                    EXPECT_EQ(Find(object, int32_t(n)), n < ids.size() ? ids[n] : -4) << n;
            }
        };
        auto destroySome = [&](int frames) {
            for (int f = 0; f < frames; ++f)
            {
                for (int which = 0; which < 2; ++which)
                {
                    std::vector<CInstance*>& list = model[which];
                    // The ends of the list and a seeded fifth of the rest.
                    std::vector<CInstance*> gone;
                    for (size_t i = 0; i < list.size(); ++i)
                        if (i == 0 || i + 1 == list.size() || next() % 5 == 0) gone.push_back(list[i]);
                    for (CInstance* inst : gone)
                    {
                        Run_DestroyInstance(inst);
                        list.erase(std::find(list.begin(), list.end(), inst));
                    }
                }
                Frame();
                check();
            }
        };
        make(row.runs);
        Frame();
        check();
        destroySome(3);
        make(row.runs);
        Frame();
        check();
        destroySome(2);
        // The row's survivors go, so the next row starts from empty lists.
        for (auto& list : model)
            for (CInstance* inst : list)
                Run_DestroyInstance(inst);
        Frame();
        EXPECT_EQ(Run_InstanceNumber(a) + Run_InstanceNumber(b), 0);
    }
}

// The root container keeps every live instance, whatever left before it and in whichever order:
// a full collection after each batch frees exactly the destroyed (an instance the container
// skipped would be freed under the test's hands), and each kept one sits at the slot it records.
TEST_F(InstanceLifeTest, TheRootContainerKeepsEveryLiveInstanceThroughChurn)
{
    kit::GameBuilder g;
    const int obj = g.Object("obj_kept");
    g.Room(kit::RoomInfo{});
    LoadAndStart(g);

    std::vector<CInstance*> live;
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        Frame();
        GC_CollectAll();
        EXPECT_EQ(With(obj), Ids(live));
        for (CInstance* inst : live)
        {
            ASSERT_TRUE(RootContainer_Holds(inst)) << inst->m_id;
            ASSERT_GE(inst->m_rootSlot, 0);
            EXPECT_EQ(g_pRootContainer->m_instances[inst->m_rootSlot], inst);
            EXPECT_EQ(Instance_FindById(inst->m_id), inst);
        }
    };
    auto make = [&](int n) {
        for (int i = 0; i < n; ++i)
            live.push_back(Run_CreateInstance(obj, float(i), 0.0f));
    };
    auto destroy = [&](auto&& pick) {
        std::vector<CInstance*> kept;
        for (size_t i = 0; i < live.size(); ++i)
            if (pick(i, live.size()))
                Run_DestroyInstance(live[i]);
            else
                kept.push_back(live[i]);
        live = kept;
    };
    make(2000);
    check("made");
    destroy([](size_t i, size_t) { return i % 3 != 0; });
    check("two in three gone from everywhere");
    make(3000); // fills the array past what it held: its holes close
    check("made into a holed array");
    destroy([](size_t i, size_t n) { return i >= n / 2; });
    check("the back half gone");
    destroy([](size_t i, size_t n) { return i < n / 2; });
    check("the front half gone");
    const std::vector<int32_t> ids = Ids(live);
    destroy([](size_t, size_t) { return true; });
    check("all gone");
    for (int32_t id : ids)
        EXPECT_EQ(Instance_FindById(id), nullptr);
    make(10);
    check("made again");
}

// The room's end, its start and game end walk the room only for an event some object has: each
// case gives the events to one object only and checks every instance that has them, its own or
// inherited, runs them in the active list's order, including an object given its parent at run
// time (object_set_parent), and the others none.
TEST_F(InstanceLifeTest, RoomEventsReachExactlyTheInstancesWhoseObjectsHaveThemNow)
{
    constexpr int kRoomStart = 4, kGameStart = 2;
    struct Case
    {
        const char* name;
        bool reparent; // the late child gets the holder as its parent before the room ends
    };
    bool fresh = true;
    for (const Case& c : {Case{"inherited from the start", false}, Case{"inherited once reparented", true}})
    {
        SCOPED_TRACE(c.name);
        if (!fresh)
        {
            TearDown();
            SetUp();
        }
        fresh = false;
        kit::GameBuilder g;
        const int holder = g.Object("obj_holder");
        const int child = g.Object("obj_child", false, holder);
        const int late = g.Object("obj_late");
        const int plain = g.Object("obj_plain");
        for (auto [type, number] : {std::pair{kOther, kRoomEnd}, std::pair{kOther, kRoomStart},
                                    std::pair{kOther, kGameEnd}, std::pair{kOther, kGameStart},
                                    std::pair{kCleanUp, 0}})
            g.Event(holder, type, number, g.Code("holder_" + std::to_string(type) + "_" + std::to_string(number), kNote));
        const int first = g.Room(kit::RoomInfo{});
        const int second = g.Room(kit::RoomInfo{});
        const int order[] = {plain, holder, late, child, plain, late, holder, child};
        for (int o : order)
            g.Place(second, o);
        g.Place(first, plain);
        LoadAndStart(g);
        EXPECT_EQ(g_seen, std::vector<Seen>{}) << "no object in the first room has the game's start";

        std::vector<int32_t> ids;
        for (int i = 0; i < 2; ++i)
            for (int o : order)
                ids.push_back(Run_CreateInstance(o, 0.0f, 0.0f)->m_id);
        if (c.reparent)
        {
            int32_t index = -1;
            TRoutine routine = nullptr;
            const char* name = nullptr;
            int32_t argc = 0;
            ASSERT_TRUE(BuiltinRegistry_Find("object_set_parent", &index));
            BuiltinRegistry_Get(index, &name, &routine, &argc);
            RValue args[2];
            args[0].kind = args[1].kind = VALUE_REAL;
            args[0].flags = args[1].flags = 0;
            args[0].val = late;
            args[1].val = holder;
            RValue result;
            SetUndefined(&result);
            routine(result, nullptr, nullptr, 2, args);
            FreeValue(&result);
        }
        Frame();
        auto runs = [&](int32_t object) { return object == holder || object == child || (c.reparent && object == late); };
        std::vector<int32_t> having;
        for (CInstance* inst = g_CurrentRoom->m_pFirstActive; inst != nullptr; inst = inst->m_pNextActive)
            if (runs(inst->m_objectIndex)) having.push_back(inst->m_id);
        ASSERT_EQ(having.size(), c.reparent ? 12u : 8u);

        g_seen.clear();
        SwitchRoom(second);
        std::vector<Seen> expected;
        for (int32_t id : having)
            expected.push_back(Seen{kOther, kRoomEnd, id});
        for (int32_t id : having)
            expected.push_back(Seen{kCleanUp, 0, id});
        std::vector<int32_t> arrived;
        for (CInstance* inst = g_CurrentRoom->m_pFirstActive; inst != nullptr; inst = inst->m_pNextActive)
            if (runs(inst->m_objectIndex)) arrived.push_back(inst->m_id);
        ASSERT_EQ(arrived.size(), c.reparent ? 6u : 4u);
        for (int32_t id : arrived)
            expected.push_back(Seen{kOther, kRoomStart, id});
        EXPECT_EQ(g_seen, expected);

        g_seen.clear();
        Run_EndGame();
        m_started = false;
        expected.clear();
        for (int type : {kRoomEnd, kGameEnd})
            for (int32_t id : arrived)
                expected.push_back(Seen{kOther, type, id});
        for (int32_t id : arrived)
            expected.push_back(Seen{kCleanUp, 0, id});
        EXPECT_EQ(g_seen, expected);
    }
}

// Persistent instances are gathered for the next room in the walk that applies activation: one
// deactivated without the deferred list (as a layer's deactivation does) stays behind, one
// activated that way joins the active list first and is carried too; they arrive in the order the
// active list held them once activation was applied.
TEST_F(InstanceLifeTest, CarriedInstancesAreThoseActiveOnceActivationIsApplied)
{
    kit::GameBuilder g;
    const int keeper = g.Object("obj_keeper", true);
    const int plain = g.Object("obj_plain");
    g.Room(kit::RoomInfo{});
    const int second = g.Room(kit::RoomInfo{});
    LoadAndStart(g);

    std::vector<CInstance*> keepers;
    std::vector<CInstance*> plains;
    for (int i = 0; i < 6; ++i)
    {
        keepers.push_back(Run_CreateInstance(keeper, 0.0f, 0.0f));
        plains.push_back(Run_CreateInstance(plain, 0.0f, 0.0f));
    }
    keepers[1]->Deactivate(); // through the deferred list: in the deactivated list by the end
    Frame();
    ASSERT_NE(keepers[1]->m_instFlags & IF_INDEACTIVELIST, 0u);
    keepers[1]->SetDeactivated(false); // out of it only when activation is applied
    keepers[3]->SetDeactivated(true);
    Run_DestroyInstance(keepers[4]);

    SwitchRoom(second);
    // The room's layers went whole: the instances that stayed behind (alive until collected) are
    // on no layer and found by no id; the carried ones are on the new room's layer.
    for (const CInstance* inst : plains)
    {
        EXPECT_EQ(inst->m_instFlags & IF_HASLAYER, 0u);
        EXPECT_EQ(inst->i_layerid, -1);
        EXPECT_EQ(Instance_FindById(inst->m_id), nullptr);
    }
    for (const CInstance* inst : {keepers[0], keepers[1]})
    {
        EXPECT_NE(inst->m_instFlags & IF_HASLAYER, 0u);
        EXPECT_NE(Layer_FindById(g_CurrentRoom, inst->i_layerid), nullptr);
    }
    GC_CollectAll();
    std::vector<int32_t> arrived;
    for (CInstance* inst = g_CurrentRoom->m_pFirstActive; inst != nullptr; inst = inst->m_pNextActive)
        arrived.push_back(inst->m_id);
    EXPECT_EQ(arrived, Ids({keepers[0], keepers[2], keepers[5], keepers[1]}));
    EXPECT_EQ(Run_InstanceNumber(keeper), 4);
    EXPECT_EQ(Run_InstanceNumber(plain), 0);
    EXPECT_EQ(g_CurrentRoom->m_pFirstDeactive, nullptr);
}
