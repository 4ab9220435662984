// Motion planning and saving: mp_grid_path (Grid_Path) on square grids of 128, 512 and 1024 cells a
// side, 30% blocked (seeded), with and without diagonal steps, against a plain breadth-first search
// over a std::deque and A* over a std::priority_queue with the octile distance on the same grids,
// in one run; and the room block of 10,000 instances with a string each written (as game_save_buffer
// writes it) and read back into a fresh room (as a load does), with the bytes as a counter; and
// the whole game of a started kit game holding that room saved by game_save_buffer and loaded as
// the next frame's load does.
#include <benchmark/benchmark.h>

#include <cmath>
#include <deque>
#include <queue>
#include <random>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Main.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_SaveGame.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Platform/MemoryManager.h"
#include "kit/Kit_Game.h"
#include "kit/Kit_GameLoad.h"

extern CRoom* g_CurrentRoom;

namespace
{
constexpr int kCell = 4;

// The blocked cells of a seeded grid, column-major as the engine's grid keeps them; start and goal
// are free corners.
struct Field
{
    int side;
    std::vector<uint8_t> blocked;
    int start, goal;
};

const Field& FieldOf(int side)
{
    static std::vector<Field> fields;
    for (const Field& f : fields)
        if (f.side == side) return f;
    Field f{side, std::vector<uint8_t>(size_t(side) * side), 0, 0};
    std::mt19937 random{uint32_t(side)};
    for (auto& b : f.blocked)
        b = random() % 100 < 30;
    fields.push_back(std::move(f));
    return fields.back();
}

int Bfs(const Field& f, bool diagonal, std::vector<int>& dist);

// Start near the top-left corner in the big connected part, goal the free cell farthest from it.
void ChooseEnds(Field& f)
{
    std::vector<int> dist;
    for (int c = 0;; ++c)
    {
        if (f.blocked[size_t(c)]) continue;
        f.start = c;
        f.goal = -1;
        Bfs(f, false, dist);
        size_t reached = 0;
        for (size_t i = 0; i < dist.size(); ++i)
            if (dist[i] >= 0 && (++reached, f.goal < 0 || dist[i] > dist[size_t(f.goal)])) f.goal = int(i);
        if (reached * 2 > dist.size()) return;
    }
}

const Field& ChosenField(int side)
{
    Field& f = const_cast<Field&>(FieldOf(side));
    if (f.start == f.goal) ChooseEnds(f);
    return f;
}

struct Neighbour
{
    int dh, dv;
};
constexpr Neighbour kEight[8] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, 1}, {-1, -1}, {1, 1}, {1, -1}};

bool Free(const Field& f, int h, int v)
{
    return h >= 0 && v >= 0 && h < f.side && v < f.side && !f.blocked[size_t(h) * f.side + v];
}

bool Step(const Field& f, int h, int v, Neighbour n, bool diagonal)
{
    if (n.dh != 0 && n.dv != 0 && (!diagonal || !Free(f, h + n.dh, v) || !Free(f, h, v + n.dv))) return false;
    return Free(f, h + n.dh, v + n.dv);
}

// Path length in steps by plain breadth-first search; -1 when none.
int Bfs(const Field& f, bool diagonal, std::vector<int>& dist)
{
    dist.assign(f.blocked.size(), -1);
    std::deque<int> queue{f.start};
    dist[size_t(f.start)] = 0;
    while (!queue.empty())
    {
        const int c = queue.front();
        queue.pop_front();
        if (c == f.goal) return dist[size_t(c)];
        const int h = c / f.side, v = c % f.side;
        for (Neighbour n : kEight)
            if (Step(f, h, v, n, diagonal))
            {
                const int next = (h + n.dh) * f.side + v + n.dv;
                if (dist[size_t(next)] != -1) continue;
                dist[size_t(next)] = dist[size_t(c)] + 1;
                queue.push_back(next);
            }
    }
    return -1;
}

// A* with unit steps (diagonals cost 1 as in the grid search) and the octile distance, which stays
// admissible for unit diagonals as the larger of the two differences.
int AStar(const Field& f, bool diagonal, std::vector<int>& g)
{
    g.assign(f.blocked.size(), -1);
    using Item = std::pair<int, int>; // (estimate, cell)
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
    const int gh = f.goal / f.side, gv = f.goal % f.side;
    auto estimate = [&](int c) {
        const int dh = std::abs(c / f.side - gh), dv = std::abs(c % f.side - gv);
        return diagonal ? std::max(dh, dv) : dh + dv;
    };
    g[size_t(f.start)] = 0;
    open.push({estimate(f.start), f.start});
    while (!open.empty())
    {
        const auto [e, c] = open.top();
        open.pop();
        if (c == f.goal) return g[size_t(c)];
        if (e - estimate(c) > g[size_t(c)]) continue; // a stale entry
        const int h = c / f.side, v = c % f.side;
        for (Neighbour n : kEight)
            if (Step(f, h, v, n, diagonal))
            {
                const int next = (h + n.dh) * f.side + v + n.dv;
                const int cost = g[size_t(c)] + 1;
                if (g[size_t(next)] != -1 && g[size_t(next)] <= cost) continue;
                g[size_t(next)] = cost;
                open.push({cost + estimate(next), next});
            }
    }
    return -1;
}

void BM_GridPath(benchmark::State& state)
{
    const Field& f = ChosenField(int(state.range(0)));
    const bool diagonal = state.range(1) != 0;
    const int32_t id = Grid_Create(0, 0, f.side, f.side, kCell, kCell);
    for (size_t c = 0; c < f.blocked.size(); ++c)
        if (f.blocked[c]) Grid_AddCell(id, int32_t(c) / f.side, int32_t(c) % f.side);
    CPath path;
    const int xs = f.start / f.side * kCell + 1, ys = f.start % f.side * kCell + 1;
    const int xg = f.goal / f.side * kCell + 1, yg = f.goal % f.side * kCell + 1;
    bool found = false;
    for (auto _ : state)
        benchmark::DoNotOptimize(found = Grid_Path(id, &path, xs, ys, xg, yg, diagonal));
    state.counters["points"] = double(path.GetNumber());
    state.counters["found"] = found ? 1 : 0;
    Grid_Destroy(id);
}

void BM_PlainBfs(benchmark::State& state)
{
    const Field& f = ChosenField(int(state.range(0)));
    std::vector<int> dist;
    int steps = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(steps = Bfs(f, state.range(1) != 0, dist));
    state.counters["points"] = steps >= 0 ? double(steps + 1) : 0;
}

void BM_AStarOctile(benchmark::State& state)
{
    const Field& f = ChosenField(int(state.range(0)));
    std::vector<int> g;
    int steps = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(steps = AStar(f, state.range(1) != 0, g));
    state.counters["points"] = steps >= 0 ? double(steps + 1) : 0;
}

#define GRID_ARGS ArgsProduct({{128, 512, 1024}, {0, 1}})->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_GridPath)->GRID_ARGS;
BENCHMARK(BM_PlainBfs)->GRID_ARGS;
BENCHMARK(BM_AStarOctile)->GRID_ARGS;

// A live room of n instances of one object, each with a string variable.
struct SavedRoom
{
    explicit SavedRoom(int n)
    {
        // The game rows release the global object at their end.
        if (g_GlobalObject == nullptr) GC_SetupGlobalObjects(16);
        Object_InitRegistry();
        object = Object_Add();
        const int32_t name = VarNames_FindOrAdd("name");
        for (int i = 0; i < n; ++i)
        {
            auto* inst = new CInstance(100001 + i, object, false, float(i % 640), float(i / 640));
            InitStringValue(inst->GetOrCreateSlot(name), "a string held by every instance");
            inst->m_instFlags &= ~IF_BBOXDIRTY;
            room.InsertByDepth(inst);
            AddToRootContainer(inst);
        }
    }
    ~SavedRoom()
    {
        room.DestroyActiveInstances();
        GC_CollectAll();
        Object_FreeAll();
    }
    CRoom room;
    int32_t object = -1;
};

void BM_SaveRoomOfInstances(benchmark::State& state)
{
    SavedRoom saved(int(state.range(0)));
    int64_t bytes = 0;
    for (auto _ : state)
    {
        IBuffer b(131072, BUFFER_GROW, 1);
        saved.room.WriteToBuffer(&b);
        bytes = b.m_usedSize;
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_SaveRoomOfInstances)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LoadRoomOfInstances(benchmark::State& state)
{
    SavedRoom saved(int(state.range(0)));
    IBuffer b(131072, BUFFER_GROW, 1);
    saved.room.WriteToBuffer(&b);
    for (auto _ : state)
    {
        b.m_seek = 0;
        auto* room = new CRoom();
        benchmark::DoNotOptimize(room->ReadFromBuffer(&b, false));
        state.PauseTiming();
        room->Clear();
        delete room;
        GC_CollectAll();
        state.ResumeTiming();
    }
    state.counters["bytes"] = double(b.m_usedSize);
}
BENCHMARK(BM_LoadRoomOfInstances)->Arg(10000)->Unit(benchmark::kMillisecond);

// A started kit game whose room holds n instances with a string each, and a buffer of its save.
class SavedGame
{
  public:
    explicit SavedGame(int n)
    {
        static bool s_memory = (MemoryManager_Init(), true);
        (void)s_memory;
        GameData_Free();
        GameHeader_Reset();
        GameData_SetFileName("bench.unx");
        Object_InitRegistry();
        RoomChangeCode = -1;
        IO_Init(); // the virtual keys a save holds
        kit::GameBuilder g;
        const int object = g.Object("obj_thing");
        g.Room(kit::RoomInfo{});
        m_image = g.Build();
        m_loaded = kit::LoadGameQuietly(m_image) == GameDataResult::Ok;
        if (!m_loaded) return;
        Run_ResetGameState();
        Run_StartGame();
        const int32_t name = VarNames_FindOrAdd("name");
        for (int i = 0; i < n; ++i)
        {
            CInstance* inst = Run_CreateInstance(object, float(i % 640), float((i / 640) % 480));
            InitStringValue(inst->GetOrCreateSlot(name), "a string held by every instance");
        }
        buffer = Buffer_Create(131072, BUFFER_GROW, 1);
    }
    ~SavedGame()
    {
        Buffer_DeleteAll();
        if (m_loaded) Run_EndGame();
        Run_FreeCarriedInstances();
        Room_FreeAll();
        Object_FreeEventLists();
        InstanceIdMap_Free();
        Object_FreeAll();
        CodeList_Free();
        GameData_Free();
        GameHeader_Reset();
        IO_Shutdown();
        GC_ReleaseGlobalObject();
        GC_CollectAll();
        RoomChangeCode = -1;
    }
    bool Loaded() const { return m_loaded; }
    int32_t buffer = -1;

  private:
    kit::Bytes m_image;
    bool m_loaded = false;
};

void BM_GameSaveBuffer(benchmark::State& state)
{
    SavedGame game(int(state.range(0)));
    if (!game.Loaded()) return state.SkipWithError("the game did not load");
    IBuffer* b = Buffer_ByIndex(game.buffer);
    for (auto _ : state)
    {
        b->m_seek = 0;
        b->m_usedSize = 0;
        benchmark::DoNotOptimize(Game_SaveToBuffer(game.buffer));
    }
    state.counters["bytes"] = double(b->m_usedSize);
}
BENCHMARK(BM_GameSaveBuffer)->Arg(10000)->Unit(benchmark::kMillisecond);

// The load replaces the whole game: every instance destroyed and read back, checked first.
void BM_GameLoadBuffer(benchmark::State& state)
{
    SavedGame game(int(state.range(0)));
    if (!game.Loaded()) return state.SkipWithError("the game did not load");
    Game_SaveToBuffer(game.buffer);
    for (auto _ : state)
    {
        Game_QueueLoadFromBuffer(game.buffer);
        Run_ProcessLoadGame();
        state.PauseTiming();
        GC_CollectAll();
        state.ResumeTiming();
    }
    int n = 0;
    for (CInstance* inst = g_CurrentRoom != nullptr ? g_CurrentRoom->m_pFirstActive : nullptr; inst != nullptr;
         inst = inst->m_pNextActive)
        ++n;
    if (n != state.range(0)) state.SkipWithError("the load did not bring the room back");
    state.counters["bytes"] = double(Buffer_ByIndex(game.buffer)->m_usedSize);
}
BENCHMARK(BM_GameLoadBuffer)->Arg(10000)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
