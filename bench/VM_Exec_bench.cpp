// Interpreter dispatch: a `s += i` loop of 10^7 iterations over locals, run by the plain loop and
// by the debugger loop, against the same while loop in Lua 5.4, in one run.
//
//   s = 0; i = 0
//   while (i < n) { s += i; i += 1 }
//   result = s
#include <benchmark/benchmark.h>

#include "Bench_VM.h"

#include <cstring>
#include <vector>

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Code/VM_Opcodes.h"
#include "Platform/MemoryManager.h"

namespace
{
using bench::Block;
using bench::MakeCode;
constexpr int32_t kIterations = 10000000;
constexpr uint32_t kLocalScope = 0xFFF9; // -7
constexpr uint32_t kVarS = VMVAR_WHOLE | VMVAR_IMMSCOPE | 100000;
constexpr uint32_t kVarI = VMVAR_WHOLE | VMVAR_IMMSCOPE | 100001;

std::vector<uint32_t> SumLoop(int32_t n)
{
    Block b;
    for (uint32_t var : {kVarS, kVarI})
    {
        b.Word(VMI_Make(VMOB_PUSH, VMT_DOUBLE, 0, 0)); // push.d 0
        b.Double(0.0);
        b.Word(VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_DOUBLE, kLocalScope)); // pop.v.d local
        b.Word(var);
    }
    const Block::Loop loop = b.OpenLoop(kLocalScope, kVarI, n); // while (i < n)
    b.Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, kLocalScope)); // push.v local.s
    b.Word(kVarS);
    b.Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, kLocalScope)); // push.v local.i
    b.Word(kVarI);
    b.Word(VMI_Make(VMOB_ADD, VMT_VARIABLE, VMT_VARIABLE, 0)); // add.v.v
    b.Word(VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, kLocalScope)); // pop.v.v local.s
    b.Word(kVarS);
    b.Increment(kLocalScope, kVarI); // i += 1
    b.CloseLoop(loop);
    b.Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, kLocalScope)); // push.v local.s
    b.Word(kVarS);
    return b.Words();
}

double Run(CCode* code)
{
    RValue result;
    SetUndefined(&result);
    VM_Execute(code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    const double value = (result.kind & KIND_MASK) == VALUE_REAL ? result.val : -1.0;
    FreeValue(&result);
    return value;
}

// stand-in: the branch handlers come with the flow instructions. Until they are in, the benchmark
// puts these three in their slots, so the loop's dispatch can be measured; once the real ones run
// the loop, they are used and these go unused.
uint8_t* Jump(VMExec* exec, uint32_t word)
{
    const int32_t target = exec->currentOffset + 4 * VMI_BranchOffset(word);
    exec->nextOffset = target;
    exec->nextIndex = exec->pIndices[target / 4];
    return nullptr;
}
uint8_t* StandInBranch(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    Jump(exec, word);
    return sp;
}
uint8_t* StandInBranchTrue(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    int32_t flag;
    memcpy(&flag, sp, 4);
    if (flag != 0)
        Jump(exec, word);
    return sp + 4;
}
uint8_t* StandInBranchFalse(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    int32_t flag;
    memcpy(&flag, sp, 4);
    if (flag == 0)
        Jump(exec, word);
    return sp + 4;
}

bool LoopRuns(bool debug);
bool s_standInBranches = false;

// Whether the loop runs with the handlers the interpreter has, else with the stand-in branches.
bool Prepare(bool debug)
{
    if (LoopRuns(debug))
        return true;
    g_VMHandlers.slot[VMO_BRANCH] = StandInBranch;
    g_VMHandlers.slot[VMO_BRANCHTRUE] = StandInBranchTrue;
    g_VMHandlers.slot[VMO_BRANCHFALSE] = StandInBranchFalse;
    s_standInBranches = true;
    return LoopRuns(debug);
}

bool LoopRuns(bool debug)
{
    g_VMDebuggerAttached = debug;
    CCode* probe = MakeCode(SumLoop(10), "gml_Script_sum", 0, 2, 2);
    double s = -1.0;
    try
    {
        s = Run(probe);
    }
    catch (...)
    {
    }
    delete probe;
    g_VMDebuggerAttached = false;
    return s == 45.0;
}

void InterpreterLoop(benchmark::State& state, bool debug)
{
    if (!Prepare(debug))
    {
        state.SkipWithError("the comparison or arithmetic handlers cannot run the loop");
        return;
    }
    state.SetLabel(s_standInBranches ? "stand-in branches" : "");
    g_VMDebuggerAttached = debug;
    CCode* code = MakeCode(SumLoop(kIterations), "gml_Script_sum", 0, 2, 2);
    double s = 0;
    for (auto _ : state)
    {
        s = Run(code);
        benchmark::DoNotOptimize(s);
    }
    g_VMDebuggerAttached = false;
    delete code;
    if (s != double(kIterations) * double(kIterations - 1) / 2)
        state.SkipWithError("wrong sum");
    state.SetItemsProcessed(int64_t(state.iterations()) * kIterations);
}

void BM_VM_SumLoop_PlainLoop(benchmark::State& state) { InterpreterLoop(state, false); }
void BM_VM_SumLoop_DebugLoop(benchmark::State& state) { InterpreterLoop(state, true); }
void BM_VM_SumLoop_InternalCode(benchmark::State& state)
{
    g_VMInternalCode = true;
    InterpreterLoop(state, false);
    g_VMInternalCode = false;
}

void BM_Lua_SumLoop(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_loadstring(L, "local n = ... local s, i = 0, 0 while i < n do s = s + i i = i + 1 end return s");
    const int function = luaL_ref(L, LUA_REGISTRYINDEX);
    benchmark::DoNotOptimize(bench::LuaCallEachIteration(state, L, function, kIterations));
    lua_close(L);
    state.SetItemsProcessed(int64_t(state.iterations()) * kIterations);
}
} // namespace

BENCHMARK(BM_VM_SumLoop_PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_SumLoop_DebugLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_SumLoop_InternalCode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_SumLoop)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
