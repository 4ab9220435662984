// Interpreter dispatch: a `s += i` loop of 10^7 iterations over locals, run by the plain loop and
// by the debugger loop, against the same while loop in Lua 5.4, in one run.
//
//   s = 0; i = 0
//   while (i < n) { s += i; i += 1 }
//   result = s
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Opcodes.h"
#include "Platform/MemoryManager.h"

namespace
{
constexpr int32_t kIterations = 10000000;
constexpr uint32_t kLocalScope = 0xFFF9; // -7
constexpr uint32_t kVarS = VMVAR_WHOLE | VMVAR_IMMSCOPE | 100000;
constexpr uint32_t kVarI = VMVAR_WHOLE | VMVAR_IMMSCOPE | 100001;

class Block
{
  public:
    void Word(uint32_t w) { m_words.push_back(w); }
    void Double(double v)
    {
        uint32_t halves[2];
        memcpy(halves, &v, 8);
        Word(halves[0]);
        Word(halves[1]);
    }
    uint32_t Here() const { return uint32_t(m_words.size()); }
    // A branch to a word position (patched later when it lies ahead).
    void Branch(uint32_t opcode, uint32_t target)
    {
        Word(VMI_Make(opcode, 0, 0, 0) | (uint32_t(int32_t(target) - int32_t(Here())) & VMI_BRANCH_MASK));
    }
    void PatchBranch(uint32_t at, uint32_t target)
    {
        m_words[at] = (m_words[at] & ~VMI_BRANCH_MASK) | (uint32_t(int32_t(target) - int32_t(at)) & VMI_BRANCH_MASK);
    }
    const std::vector<uint32_t>& Words() const { return m_words; }

  private:
    std::vector<uint32_t> m_words;
};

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
    const uint32_t loop = b.Here();
    b.Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, kLocalScope)); // push.v local.i
    b.Word(kVarI);
    b.Word(VMI_Make(VMOB_PUSH, VMT_INT, 0, 0)); // push.i n
    b.Word(uint32_t(n));
    b.Word(VMI_Make(VMOB_SET, VMT_INT, VMT_VARIABLE, VMC_LT << 8)); // set.i.v lt
    const uint32_t exitBranch = b.Here();
    b.Branch(VMOB_BRANCHFALSE, 0); // bf end
    b.Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, kLocalScope)); // push.v local.s
    b.Word(kVarS);
    b.Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, kLocalScope)); // push.v local.i
    b.Word(kVarI);
    b.Word(VMI_Make(VMOB_ADD, VMT_VARIABLE, VMT_VARIABLE, 0)); // add.v.v
    b.Word(VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, kLocalScope)); // pop.v.v local.s
    b.Word(kVarS);
    b.Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, kLocalScope)); // push.v local.i
    b.Word(kVarI);
    b.Word(VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 1)); // push.i.e 1
    b.Word(VMI_Make(VMOB_ADD, VMT_INT, VMT_VARIABLE, 0)); // add.i.v
    b.Word(VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, kLocalScope)); // pop.v.v local.i
    b.Word(kVarI);
    b.Branch(VMOB_BRANCH, loop); // b loop
    b.PatchBranch(exitBranch, b.Here());
    b.Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, kLocalScope)); // push.v local.s
    b.Word(kVarS);
    return b.Words();
}

// A code object over its own copy of the bytes (freed with it: they are not in a game image).
CCode* MakeCode(const std::vector<uint32_t>& words)
{
    CCode* code = new CCode(0x7FFFFFF, 0); // no entry of a game: the block is set here
    VMBuffer* block = new VMBuffer();
    block->m_size = int32_t(words.size() * 4);
    block->m_pBuffer = static_cast<uint8_t*>(MEM_ALLOC(uint64_t(block->m_size)));
    memcpy(block->m_pBuffer, words.data(), size_t(block->m_size));
    block->m_numLocals = 2;
    code->m_pVM = block;
    code->m_pName = "gml_Script_sum";
    code->m_localsCount = 2;
    return code;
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
    CCode* probe = MakeCode(SumLoop(10));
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
    CCode* code = MakeCode(SumLoop(kIterations));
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

void BM_Lua_SumLoop(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_loadstring(L, "local n = ... local s, i = 0, 0 while i < n do s = s + i i = i + 1 end return s");
    const int function = luaL_ref(L, LUA_REGISTRYINDEX);
    double s = 0;
    for (auto _ : state)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, function);
        lua_pushinteger(L, kIterations);
        lua_call(L, 1, 1);
        s = lua_tonumber(L, -1);
        lua_pop(L, 1);
        benchmark::DoNotOptimize(s);
    }
    lua_close(L);
    state.SetItemsProcessed(int64_t(state.iterations()) * kIterations);
}
} // namespace

BENCHMARK(BM_VM_SumLoop_PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_SumLoop_DebugLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_SumLoop)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
