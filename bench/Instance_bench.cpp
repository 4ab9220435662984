// Step events: one pass of the step event over 1,000 and 10,000 instances of one object, with an
// empty event, with a one-statement event (`l = 1` on a local) and with `x += hspeed` on the
// instance's own variables (1,000 instances), through the frame's step dispatcher. Against the
// floor, a loop of C++ virtual calls, and Lua 5.4 method calls on tables (`o:step()` with an
// empty body, with `self.x = self.x + 1` and with `self.x = self.x + self.hspeed`), in one run.
#include <benchmark/benchmark.h>

#include "Bench_VM.h"

#include <cstring>
#include <vector>

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_General.h"
#include "Platform/MemoryManager.h"

extern CRoom* g_CurrentRoom;

namespace
{
using bench::MakeCode;
constexpr uint32_t kLocalScope = 0xFFF9; // -7
constexpr uint32_t kVarL = VMVAR_WHOLE | VMVAR_IMMSCOPE | 100000;

std::vector<uint32_t> EmptyBody() { return {VMI_Make(VMOB_EXIT, VMT_INT, 0, 0)}; }

// l = 1 (a local: each run of the event starts with fresh locals).
std::vector<uint32_t> OneStatement()
{
    return {VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 1), VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_INT, kLocalScope),
            kVarL};
}

// The id of a variable every instance has: the built-in one when the table has it, else the
// instance variable of that name.
uint32_t InstanceVariable(const char* name)
{
    const int32_t builtin = FindBuiltinVariable(name);
    return uint32_t(builtin >= 0 ? builtin : VarNames_FindOrAdd(name));
}

// x += hspeed on self.
std::vector<uint32_t> FieldUpdate()
{
    constexpr uint32_t self = 0xFFFF; // -1
    const uint32_t x = VMVAR_WHOLE | VMVAR_IMMSCOPE | InstanceVariable("x");
    const uint32_t hspeed = VMVAR_WHOLE | VMVAR_IMMSCOPE | InstanceVariable("hspeed");
    return {VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, self),
            x,
            VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, self),
            hspeed,
            VMI_Make(VMOB_ADD, VMT_VARIABLE, VMT_VARIABLE, 0),
            VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, self),
            x};
}

// One object with a step event and n instances of it in a live room. The code declares `locals`
// locals, as the compiler writes them in the code entry of the current bytecode.
class World
{
  public:
    World(int n, const std::vector<uint32_t>& body, uint32_t locals = 1)
    {
        m_savedNewBytecode = g_GameHeader.newBytecode;
        g_GameHeader.newBytecode = true;
        Object_InitRegistry();
        const int32_t object = Object_Add();
        m_event = new CEvent();
        m_event->m_pCode = MakeCode(body, "gml_Object_obj_bench_Step_0", 0, locals, int32_t(locals));
        m_event->m_ownerIndex = object;
        Object_Data(object)->SetEvent(EVENT_STEP, EVENT_STEP_NORMAL, m_event);
        Object_BuildEventLists();
        m_saved = g_CurrentRoom;
        g_CurrentRoom = &m_room;
        RoomChangeCode = -1;
        // The root container keeps them, as the game's instance list does; the collector frees
        // every registered instance it cannot reach.
        for (int i = 0; i < n; ++i)
        {
            m_instances.push_back(new CInstance(100001 + i, object, true, 0.0f, 0.0f));
            AddToRootContainer(m_instances.back());
            SetReal(m_instances.back(), "x", 0.0);
            SetReal(m_instances.back(), "hspeed", 1.5);
        }
    }
    ~World()
    {
        for (CInstance* i : m_instances)
            delete i;
        g_CurrentRoom = m_saved;
        Object_FreeAll();
        Object_BuildEventLists();
        g_GameHeader.newBytecode = m_savedNewBytecode;
    }

    double X(int i) const
    {
        RValue value;
        SetUndefined(&value);
        Variable_GetValue(m_instances[size_t(i)], VariableId(InstanceVariable("x")), VMVAR_WHOLE_INDEX, &value, false,
                          false);
        return (value.kind & KIND_MASK) == VALUE_REAL ? value.val : -1.0;
    }

  private:
    static void SetReal(CInstance* inst, const char* name, double v)
    {
        RValue value;
        value.val = v;
        value.flags = 0;
        value.kind = VALUE_REAL;
        Variable_SetValue(inst, VariableId(InstanceVariable(name)), VMVAR_WHOLE_INDEX, &value);
    }

    CRoom m_room;
    CRoom* m_saved = nullptr;
    bool m_savedNewBytecode = false;
    CEvent* m_event = nullptr; // owned by the object
    std::vector<CInstance*> m_instances;
};

void StepEvents(benchmark::State& state, const std::vector<uint32_t>& body)
{
    const int n = int(state.range(0));
    static bool s_collector = (GC_SetupGlobalObjects(16), true);
    (void)s_collector;
    World world(n, body);
    // Each event run makes its locals; the frame's collector step after the pass reclaims them,
    // as the frame update does.
    for (auto _ : state)
    {
        HandleStep(EVENT_STEP_NORMAL);
        GC_Frame(-1);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_StepFieldUpdate(benchmark::State& state)
{
    const int n = int(state.range(0));
    static bool s_collector = (GC_SetupGlobalObjects(16), true);
    (void)s_collector;
    World world(n, FieldUpdate(), 0); // it declares no local
    int64_t frames = 0;
    for (auto _ : state)
    {
        HandleStep(EVENT_STEP_NORMAL);
        GC_Frame(-1);
        ++frames;
    }
    if (world.X(n - 1) != 1.5 * double(frames))
        state.SkipWithError("wrong x");
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_StepEmpty(benchmark::State& state) { StepEvents(state, EmptyBody()); }
void BM_StepOneStatement(benchmark::State& state) { StepEvents(state, OneStatement()); }

// The floor: one virtual call per instance.
struct Steppable
{
    virtual ~Steppable() = default;
    virtual void Step() = 0;
};
struct Counter : Steppable
{
    double x = 0;
    void Step() override { x += 1; }
};

void BM_VirtualCalls(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<Steppable*> objects;
    for (int i = 0; i < n; ++i)
        objects.push_back(new Counter());
    for (auto _ : state)
    {
        for (Steppable* o : objects)
            o->Step();
        benchmark::ClobberMemory();
    }
    for (Steppable* o : objects)
        delete o;
    state.SetItemsProcessed(state.iterations() * n);
}

void LuaSteps(benchmark::State& state, const char* body)
{
    const int n = int(state.range(0));
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::string setup = "local O = {} O.__index = O\nfunction O:step() ";
    setup += body;
    setup += " end\nobjs = {}\nfor i = 1, " + std::to_string(n) +
             " do objs[i] = setmetatable({x = 0, hspeed = 1.5}, O) end\n"
             "function pass() local o = objs for i = 1, #o do o[i]:step() end end\n";
    if (luaL_dostring(L, setup.c_str()) != 0)
    {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    for (auto _ : state)
    {
        lua_getglobal(L, "pass");
        lua_call(L, 0, 0);
    }
    lua_close(L);
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_LuaEmpty(benchmark::State& state) { LuaSteps(state, ""); }
void BM_LuaOneStatement(benchmark::State& state) { LuaSteps(state, "self.x = self.x + 1"); }
void BM_LuaFieldUpdate(benchmark::State& state) { LuaSteps(state, "self.x = self.x + self.hspeed"); }
} // namespace

BENCHMARK(BM_StepEmpty)->Arg(1000)->Arg(10000);
BENCHMARK(BM_StepOneStatement)->Arg(1000)->Arg(10000);
BENCHMARK(BM_StepFieldUpdate)->Arg(1000);
BENCHMARK(BM_VirtualCalls)->Arg(1000)->Arg(10000);
BENCHMARK(BM_LuaEmpty)->Arg(1000)->Arg(10000);
BENCHMARK(BM_LuaOneStatement)->Arg(1000)->Arg(10000);
BENCHMARK(BM_LuaFieldUpdate)->Arg(1000);
BENCHMARK_MAIN();
