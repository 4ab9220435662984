// 10^2, 10^3 and 10^4 dynamic boxes stacked in a static container, touching from the start: one
// frame of PhysicsWorldUpdate (the kit step, contact recording, dispatch to empty collision
// events on both instances, copy back) against the same Box2D world stepped directly, in one run.
// Both start from the same state and run the same frames (a warm-up of 30, then 30 timed), so the
// difference is the engine's share of a frame; it must stay a small part of the step as the
// contacts grow (recording finds each pair at once and grows its stack by half).
#include <benchmark/benchmark.h>

#include <box2d/box2d.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/Physics_Object.h"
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
constexpr int kWarmUp = 30, kTimed = 30;
constexpr float kScale = 0.1f; // 10 pixels a metre: boxes of 1 m are 10 pixels

// The scene in metres: columns of unit boxes side by side, rows on top of each other.
struct Scene
{
    int columns = 0, rows = 0;
    explicit Scene(int n)
    {
        columns = int(std::ceil(std::sqrt(double(n))));
        rows = (n + columns - 1) / columns;
        count = n;
    }
    int count = 0;
    float Width() const { return float(columns) + 2.0f; }
    b2Vec2 Box(int i) const { return b2Vec2(1.5f + float(i % columns), -0.5f - float(i / columns)); }
};

// The container: floor and walls, as three static boxes.
struct Wall
{
    b2Vec2 centre;
    float hw, hh;
};
std::vector<Wall> Container(const Scene& s)
{
    const float height = float(s.rows) + 2.0f;
    return {{{s.Width() / 2.0f, 0.5f}, s.Width() / 2.0f, 0.5f},
            {{0.25f, -height / 2.0f}, 0.25f, height / 2.0f},
            {{s.Width() - 0.25f, -height / 2.0f}, 0.25f, height / 2.0f}};
}

b2Body* PlainBox(b2World& world, b2Vec2 at, float hw, float hh, float density)
{
    b2BodyDef bd;
    bd.type = density > 0.0f ? b2_dynamicBody : b2_staticBody;
    bd.position = at;
    b2Body* body = world.CreateBody(&bd);
    b2PolygonShape box;
    box.SetAsBox(hw, hh);
    b2FixtureDef fd;
    fd.shape = &box;
    fd.density = density;
    body->CreateFixture(&fd);
    return body;
}

// A started kit game in a physics room; boxes and walls collide through empty collision events.
class Game
{
  public:
    Game()
    {
        static bool s_memory = (MemoryManager_Init(), true);
        (void)s_memory;
        GameData_Free();
        GameHeader_Reset();
        GameData_SetFileName("bench.unx");
        Object_InitRegistry();
        RoomChangeCode = -1;
        kit::GameBuilder g;
        m_box = g.Object("obj_box");
        m_wall = g.Object("obj_wall");
        g.setup.objects[size_t(m_box)].usesPhysics = true;
        const int empty = g.Code("empty", "");
        g.Event(m_box, 4, m_box, empty);
        g.Event(m_box, 4, m_wall, empty);
        g.Event(m_wall, 4, m_box, empty);
        kit::RoomInfo room;
        room.physics = true;
        room.pixelsToMetres = kScale;
        g.Room(room);
        m_image = g.Build();
        m_loaded = kit::LoadGameQuietly(m_image) == GameDataResult::Ok;
        if (!m_loaded) return;
        Run_ResetGameState();
        Run_StartGame();
        m_loaded = g_CurrentRoom != nullptr && g_CurrentRoom->m_pPhysicsWorld != nullptr;
        if (m_loaded) g_CurrentRoom->m_pPhysicsWorld->m_updateSpeed = 60;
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
        CPhysicsFixture::FreeAll();
        RoomChangeCode = -1;
    }
    bool Loaded() const { return m_loaded; }
    CPhysicsWorld* World() const { return g_CurrentRoom->m_pPhysicsWorld; }
    // An instance at the place (metres) with a box fixture bound as physics_fixture_bind binds it.
    void Add(int object, b2Vec2 at, float hw, float hh, float density)
    {
        CInstance* inst = g_CurrentRoom->CreateInstance(object, at.x / kScale, at.y / kScale);
        CPhysicsFixture* f = CPhysicsFixture::Create();
        f->SetBoxShape(hw, hh);
        f->m_def.density = density;
        World()->BindFixture(f, inst, false, 0.0f, 0.0f);
        CPhysicsFixture::Delete(f->m_id);
    }
    int m_box = 0, m_wall = 0;

  private:
    kit::Bytes m_image;
    bool m_loaded = false;
};

void Report(benchmark::State& state, b2World* world, int n)
{
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["contacts"] = double(world->GetContactCount());
}

void BM_PhysicsWorldUpdate(benchmark::State& state)
{
    const Scene scene(int(state.range(0)));
    Game game;
    if (!game.Loaded()) return state.SkipWithError("the game did not load");
    for (const Wall& w : Container(scene))
        game.Add(game.m_wall, w.centre, w.hw, w.hh, 0.0f);
    for (int i = 0; i < scene.count; ++i)
        game.Add(game.m_box, scene.Box(i), 0.5f, 0.5f, 1.0f);
    CPhysicsWorld* world = game.World();
    for (int f = 0; f < kWarmUp; ++f)
        PhysicsWorldUpdate(world, 60, false);
    for (auto _ : state)
        PhysicsWorldUpdate(world, 60, false);
    Report(state, world->Kit(), scene.count);
}

void BM_PlainBox2DStep(benchmark::State& state)
{
    const Scene scene(int(state.range(0)));
    b2World world(b2Vec2(0.0f, 10.0f));
    for (const Wall& w : Container(scene))
        PlainBox(world, w.centre, w.hw, w.hh, 0.0f);
    for (int i = 0; i < scene.count; ++i)
        PlainBox(world, scene.Box(i), 0.5f, 0.5f, 1.0f);
    for (int f = 0; f < kWarmUp; ++f)
    {
        world.Step(1.0f / 60.0f, 10, 10);
        world.ClearForces();
    }
    for (auto _ : state)
    {
        world.Step(1.0f / 60.0f, 10, 10);
        world.ClearForces();
    }
    Report(state, &world, scene.count);
}
} // namespace

BENCHMARK(BM_PhysicsWorldUpdate)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(kTimed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainBox2DStep)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(kTimed)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
