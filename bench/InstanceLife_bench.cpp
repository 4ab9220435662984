// Instances born and gone in bulk, through a kit game run as the frame runs it: create N instances
// of an empty object; destroy all N by instance_destroy in one frame; a room change with N
// instances; game_restart with N instances; and a frame in which every instance steps and a tenth
// are destroyed and replaced; then the deferred lists under load: every instance deactivated and
// activated again in one frame each, and every instance's depth set in one frame;
// at N = 10^3, 10^4 and 10^5. Each row reports its time per instance
// (items per second): the costs must stay flat as N grows, and a room change must cost no more
// than creating its instances. The dead are reclaimed inside the timed region (a full
// collection), so their freeing counts.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Platform/MemoryManager.h"
#include "kit/Kit_Game.h"
#include "kit/Kit_GameLoad.h"

extern CRoom* g_CurrentRoom;

namespace
{
constexpr int32_t kStep = 3;

// A game of one object (with an empty step event when asked) and two empty rooms, started in
// the first.
class Game
{
  public:
    explicit Game(bool stepEvent)
    {
        // A game keeps freed memory for reuse (the graphics device start sets these): without
        // them the C allocator hands a freed room back to the system, and the next 10^5
        // instances pay for fresh zeroed pages that no game pays for.
        static bool s_memory = (MemoryManager_Init(), mallopt(M_TRIM_THRESHOLD, 256 << 20),
                                mallopt(M_MMAP_THRESHOLD, 32 << 20), true);
        (void)s_memory;
        // The collection runs on this thread, so each row times the work of freeing, not how soon a
        // loaded machine schedules the collector's thread.
        g_GCMultithreaded = g_GCMultithreadedRequested = false;
        GameData_Free();
        GameHeader_Reset();
        GameData_SetFileName("bench.unx");
        Object_InitRegistry();
        RoomChangeCode = -1;
        kit::GameBuilder g;
        m_object = g.Object("obj_empty");
        if (stepEvent) g.Event(m_object, kStep, 0, g.Code("step", "push.d 1\nconv.d.v\npopz.v\n"));
        m_rooms[0] = g.Room(kit::RoomInfo{});
        m_rooms[1] = g.Room(kit::RoomInfo{});
        m_image = g.Build();
        m_loaded = kit::LoadGameQuietly(m_image) == GameDataResult::Ok;
        if (!m_loaded) return;
        Run_ResetGameState();
        Run_StartGame();
    }
    ~Game()
    {
        if (m_loaded) Run_EndGame();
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
    }

    bool Loaded() const { return m_loaded; }
    int32_t Object() const { return m_object; }

    CInstance* Create(int i) { return Run_CreateInstance(m_object, float(i % 640), float((i / 640) % 480)); }
    void CreateMany(int n, std::vector<CInstance*>* made)
    {
        for (int i = 0; i < n; ++i)
        {
            CInstance* inst = Create(i);
            if (made != nullptr) made->push_back(inst);
        }
    }
    // The draw stage's removal of the dead, then the collector reclaims them.
    static void Reclaim()
    {
        Room_RemoveDeadInstances();
        GC_CollectAll();
    }
    // A game that has run a while has touched its memory: one untimed round of N instances made
    // and gone first, so no row pays for the first touch of fresh pages (or the tables' first
    // growth) in its first iterations.
    void WarmUp(int n)
    {
        CreateMany(n, nullptr);
        ChangeRoom();
        GC_CollectAll();
    }
    // To the other room and back to a fresh state.
    void ChangeRoom()
    {
        m_current ^= 1;
        SwitchRoom(m_rooms[m_current]);
    }

  private:
    kit::Bytes m_image;
    bool m_loaded = false;
    int32_t m_object = -1;
    int32_t m_rooms[2] = {-1, -1};
    int m_current = 0;
};

void Finish(benchmark::State& state, int n)
{
    state.SetItemsProcessed(state.iterations() * n);
}

// instance_create of N instances (their removal after each run is not timed).
void BM_CreateInstances(benchmark::State& state)
{
    const int n = int(state.range(0));
    Game game(false);
    if (!game.Loaded()) return state.SkipWithError("the game did not load");
    game.WarmUp(n);
    for (auto _ : state)
    {
        game.CreateMany(n, nullptr);
        state.PauseTiming();
        game.ChangeRoom();
        GC_CollectAll();
        state.ResumeTiming();
    }
    Finish(state, n);
}

// instance_destroy of every one of N instances in one frame, the draw stage's removal and the
// collection that frees them.
void BM_DestroyAllInOneFrame(benchmark::State& state)
{
    const int n = int(state.range(0));
    Game game(false);
    if (!game.Loaded()) return state.SkipWithError("the game did not load");
    game.WarmUp(n);
    std::vector<CInstance*> made;
    for (auto _ : state)
    {
        state.PauseTiming();
        made.clear();
        game.CreateMany(n, &made);
        state.ResumeTiming();
        for (CInstance* inst : made)
            Run_DestroyInstance(inst);
        Game::Reclaim();
    }
    Finish(state, n);
}

// The room ends with N instances and the next one starts; the collection frees the ended room's.
void BM_RoomChange(benchmark::State& state)
{
    const int n = int(state.range(0));
    Game game(false);
    if (!game.Loaded()) return state.SkipWithError("the game did not load");
    game.WarmUp(n);
    for (auto _ : state)
    {
        state.PauseTiming();
        game.CreateMany(n, nullptr);
        state.ResumeTiming();
        game.ChangeRoom();
        GC_CollectAll();
    }
    Finish(state, n);
}

// game_restart with N instances: the game ends and starts again, as the main frame does it.
void BM_GameRestart(benchmark::State& state)
{
    const int n = int(state.range(0));
    Game game(false);
    if (!game.Loaded()) return state.SkipWithError("the game did not load");
    game.WarmUp(n);
    for (auto _ : state)
    {
        state.PauseTiming();
        game.CreateMany(n, nullptr);
        state.ResumeTiming();
        Run_EndGame();
        Run_StartGame();
        GC_CollectAll();
    }
    Finish(state, n);
}

// Every instance steps; a tenth of them are destroyed and as many made; the draw stage removes
// the dead and the frame's collector step runs.
void BM_StepAndReplaceATenth(benchmark::State& state)
{
    const int n = int(state.range(0));
    Game game(true);
    if (!game.Loaded()) return state.SkipWithError("the game did not load");
    game.WarmUp(n);
    std::vector<CInstance*> made;
    game.CreateMany(n, &made);
    size_t cursor = 0;
    const size_t tenth = size_t(n) / 10;
    for (auto _ : state)
    {
        HandleStep(0);
        for (size_t k = 0; k < tenth; ++k, cursor = (cursor + 1) % made.size())
        {
            Run_DestroyInstance(made[cursor]);
            made[cursor] = game.Create(int(cursor));
        }
        Room_RemoveDeadInstances();
        GC_Frame(-1);
    }
    Finish(state, n);
}
// Every instance deactivated in one frame (as instance_deactivate_region over the whole room), the
// lists applied, then all activated again in the next.
void BM_DeactivateAndActivateAll(benchmark::State& state)
{
    const int n = int(state.range(0));
    Game game(false);
    if (!game.Loaded()) return state.SkipWithError("the game did not load");
    game.WarmUp(n);
    std::vector<CInstance*> made;
    game.CreateMany(n, &made);
    for (auto _ : state)
    {
        for (CInstance* inst : made)
            inst->Deactivate();
        UpdateActiveLists();
        // Each frame's draw stage closes the object lists' holes: without it the lists would grow
        // by N every round, a cost of the benchmark, not of a game.
        Room_RemoveDeadInstances();
        for (CInstance* inst : made)
            inst->Activate();
        UpdateActiveLists();
        Room_RemoveDeadInstances();
    }
    Finish(state, n);
}

// Every instance's depth is set in one frame, as a script's assignment sets it, and the frame
// applies the depth changes.
void BM_EveryDepthChangesInAFrame(benchmark::State& state)
{
    const int n = int(state.range(0));
    Game game(false);
    if (!game.Loaded()) return state.SkipWithError("the game did not load");
    game.WarmUp(n);
    std::vector<CInstance*> made;
    game.CreateMany(n, &made);
    if (FindBuiltinVariable("depth") < 0) BuiltinVariables_Init();
    const int32_t depth = FindBuiltinVariable("depth");
    if (depth < 0) return state.SkipWithError("no depth variable");
    RValue value{};
    value.kind = VALUE_REAL;
    for (auto _ : state)
    {
        value.val += 1.0;
        for (CInstance* inst : made)
            Variable_SetValue(inst, VariableId(depth), VMVAR_WHOLE_INDEX, &value);
        UpdateActiveLists();
    }
    Finish(state, n);
}
} // namespace

BENCHMARK(BM_CreateInstances)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DestroyAllInOneFrame)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RoomChange)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GameRestart)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StepAndReplaceATenth)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_DeactivateAndActivateAll)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EveryDepthChangesInAFrame)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
