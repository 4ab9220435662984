// Struct access: a field-heavy loop on a struct (s.x += s.hspeed, 10^6 times) and a method call
// on a struct (s.step() with step doing self.x += 1, 10^6 times), against the same in Lua 5.4,
// in one run.
//
//   for (i = 0; i < n; i += 1) s.x += s.hspeed      with s the run's argument0, i a local
//   for (i = 0; i < n; i += 1) s.step()
#include <benchmark/benchmark.h>

#include "Bench_VM.h"

#include <cstring>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Function/Function_Kind.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace
{
using bench::Argument0;
using bench::Block;
using bench::MakeCode;
constexpr int32_t kIterations = 1000000;
constexpr uint32_t kLocalScope = 0xFFF9;    // -7
constexpr uint32_t kArgScope = 0xFFF1;      // -15
constexpr uint32_t kStackTopScope = 0xFFF7; // -9
constexpr uint32_t kSelfScope = 0xFFFF;     // -1

uint32_t Id(const char* name)
{
    // Finds the name's index or adds it. This happens while bytecode is being built, so no name
    // lookup falls inside the timed loops.
    return uint32_t(VarNames_FindOrAdd(name));
}

// for (i = 0; i < n; i += 1) { body }
std::vector<uint32_t> Loop(int32_t n, void (*body)(Block&))
{
    const uint32_t i = Id("i");
    Block b;
    // The counter is cleared once, before the loop opens. The body must leave the operand stack as
    // it found it, because it is emitted once and run n times on the same stack.
    b.ZeroInt(kLocalScope, i);
    const Block::Loop loop = b.OpenLoop(kLocalScope, i, n);
    body(b);
    b.Increment(kLocalScope, i);
    b.CloseLoop(loop);
    // Leaves without a value. The outcome is read from the struct by World::X, so Run passes no
    // result pointer.
    b.Word(VMI_Make(VMOB_EXIT, VMT_INT, 0, 0));
    return b.Words();
}

// s.x += s.hspeed
void FieldUpdate(Block& b)
{
    // Each stack-top access uses up the struct pushed just before it. The stack goes s, then s.x,
    // then s.x and s, then s.x and s.hspeed, then their sum. The first pass gives 0 + 1.5 = 1.5.
    b.Push(kArgScope, Argument0());
    b.Push(kStackTopScope, Id("x"));
    b.Push(kArgScope, Argument0());
    b.Push(kStackTopScope, Id("hspeed"));
    b.Word(VMI_Make(VMOB_ADD, VMT_VARIABLE, VMT_VARIABLE, 0));
    // The struct goes above the sum, where the stack-top pop expects its target, with the value to
    // store beneath it.
    b.Push(kArgScope, Argument0());
    b.Pop(kStackTopScope, Id("x"));
}

// s.step(): the self below the method value, no arguments, the result dropped
void MethodCall(Block& b)
{
    // Pushed twice because reading step uses up the upper copy; the lower one stays as the self of
    // the call.
    b.Push(kArgScope, Argument0());
    b.Push(kArgScope, Argument0());
    b.Push(kStackTopScope, Id("step"));
    b.Word(VMI_Make(VMOB_CALLV, VMT_VARIABLE, 0, 0));
    // Without this drop each pass would leave one value behind, a million by the end of the loop.
    b.Word(VMI_Make(VMOB_POPNULL, VMT_VARIABLE, 0, 0));
}

// step: self.x += 1
std::vector<uint32_t> StepBody()
{
    Block b;
    // The method is made with an undefined self, so this x belongs to the struct that MethodCall
    // leaves below the method value.
    b.Increment(kSelfScope, Id("x"));
    b.Word(VMI_Make(VMOB_EXIT, VMT_INT, 0, 0));
    return b.Words();
}

// Script 0 is step; the struct {x: 0, hspeed: 1.5, step: method(undefined, step)} lives in the root
// container.
struct World
{
    // The order matters: the global objects come before the first struct, and the script table is
    // filled before the method value that refers to script 0 is made.
    World()
    {
        Timing_Init();
        GC_SetupGlobalObjects(0);
        g_GameHeader.newBytecode = true;
        step = new CScript();
        // The name points at a string literal, so nothing may write to it or free it.
        step->m_name = const_cast<char*>("step");
        step->m_pCode = MakeCode(StepBody(), "step", 0, 0);
        table[0] = step;
        Script_Array = table;
        Script_Count = 1;

        SetNewObjectValue(&structValue);
        ZVObjectBase* s = structValue.pObj;
        // Only a C++ member refers to the struct, so the root container is what keeps it reachable
        // for the collector.
        AddToRootContainer(s);
        RValue args[2];
        SetUndefined(&args[0]);
        // The method's function is given as a number: the script base plus index 0, which is
        // step's place in the table.
        args[1].val = double(FUNCINDEX_SCRIPT_BASE);
        args[1].flags = 0;
        args[1].kind = VALUE_REAL;
        RValue method;
        SetUndefined(&method);
        F_Method(method, nullptr, nullptr, 2, args);
        const uint32_t all = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;
        s->AddRealProperty("x", 0.0, all);
        s->AddRealProperty("hspeed", 1.5, all);
        s->AddValueProperty("step", &method, all);
        // Gives up the local hold on the method, and only after the property has been added from
        // it.
        FreeValue(&method);
        // Both loops are built once here and reused by every run, so building them is never timed.
        fields = MakeCode(Loop(kIterations, FieldUpdate), "fields", 1, 1);
        calls = MakeCode(Loop(kIterations, MethodCall), "methods", 1, 1);
    }
    double X()
    {
        // A missing slot gives -1, which matches neither expected total, so Engine reports it as a
        // wrong result.
        RValue* cell = structValue.pObj->FindSlotByName("x");
        return cell != nullptr ? cell->val : -1;
    }
    void Run(CCode* code)
    {
        // Starts every run from 0, so X gives the sum of one run. Without it a second field run
        // would end at 3,000,000 instead of 1,500,000. The reset is timed too, but it is one store
        // against a million passes.
        structValue.pObj->AddRealProperty("x", 0.0, PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
        RValue arg = structValue; // lent: VM_Execute adds no reference and gives it back
        VM_Execute(code, nullptr, nullptr, nullptr, nullptr, 1, &arg);
    }
    CScript* step = nullptr;
    CScript* table[1] = {};
    RValue structValue = {};
    CCode* fields = nullptr;
    CCode* calls = nullptr;
};
// Built on first use and never deleted, so both benchmarks share one struct and one script table.
// Engine asks for it before its timed loop, which keeps the setup out of the figures.
World& TheWorld()
{
    static World* w = new World();
    return *w;
}

// The code is chosen by a pointer to member, so the wrappers can name it before the World exists.
// The exact comparison holds because every partial sum is a multiple of 0.5 far below 2^53. It
// checks the last run only, as each run starts over.
void Engine(benchmark::State& state, CCode* World::*code, double expected)
{
    World& w = TheWorld();
    for (auto _ : state)
        w.Run(w.*code);
    if (w.X() != expected)
        state.SkipWithError("wrong result");
    state.SetItemsProcessed(int64_t(state.iterations()) * kIterations);
}

void BM_VM_StructFieldLoop(benchmark::State& state) { Engine(state, &World::fields, 1.5 * kIterations); }
void BM_VM_StructMethodCall(benchmark::State& state) { Engine(state, &World::calls, double(kIterations)); }

// The chunk runs once to make the table and returns a function, and only that function is called
// in the timed loop. It sets s.x to 0 on entry, as World::Run does for the engine.
void Lua(benchmark::State& state, const char* loop)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::string text = "local s = {x = 0, hspeed = 1.5}\nfunction s.step(self) self.x = self.x + 1 end\n"
                       "return function(n) s.x = 0 for i = 1, n do ";
    text += loop;
    text += " end return s.x end";
    if (luaL_dostring(L, text.c_str()) != 0)
    {
        // The message lives on the Lua stack, so it is handed over before the state is closed.
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    // Pops the returned function off the stack and keeps it in the registry, where it stays alive
    // between calls.
    const int function = luaL_ref(L, LUA_REGISTRYINDEX);
    benchmark::DoNotOptimize(bench::LuaCallEachIteration(state, L, function, kIterations));
    lua_close(L);
    state.SetItemsProcessed(int64_t(state.iterations()) * kIterations);
}

void BM_Lua_StructFieldLoop(benchmark::State& state) { Lua(state, "s.x = s.x + s.hspeed"); }
void BM_Lua_StructMethodCall(benchmark::State& state) { Lua(state, "s:step()"); }
} // namespace

BENCHMARK(BM_VM_StructFieldLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_StructFieldLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_StructMethodCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_StructMethodCall)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
