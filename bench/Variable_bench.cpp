// Built-in variables: `x += 1` on an instance 10^7 times through the interpreter, where x goes
// through its getter and setter (SetPosition), against the same on an ordinary instance variable
// (a property cell) and on a Lua 5.4 table field, in one run.
//
//   i = 0
//   while (i < n) { self.x += 1; i += 1 }
//   result = self.x
#include <benchmark/benchmark.h>

#include "Bench_VM.h"

#include <cstring>
#include <vector>

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Object/Instance_Class.h"
#include "Platform/MemoryManager.h"

namespace
{
using bench::Block;
using bench::MakeCode;
// A float x counts exactly only up to 2^24; the loop stays below it per run.
constexpr int32_t kIterations = 10000000;
constexpr uint32_t kLocalScope = 0xFFF9; // -7
constexpr uint32_t kSelfScope = 0xFFFF;  // -1
constexpr uint32_t kVarI = VMVAR_WHOLE | VMVAR_IMMSCOPE | 100000;

// Both engine benchmarks run this same bytecode and differ only in the variable id, so a gap
// between them comes from how the variable is reached. There is no return instruction: the value
// pushed last is what Run reads as the result.
std::vector<uint32_t> AddLoop(int32_t n, VariableId variable)
{
    const uint32_t var = VMVAR_WHOLE | VMVAR_IMMSCOPE | uint32_t(variable);
    Block b;
    b.Word(VMI_Make(VMOB_PUSH, VMT_DOUBLE, 0, 0)); // push.d 0
    b.Double(0.0);
    b.Word(VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_DOUBLE, kLocalScope)); // pop.v.d local.i
    b.Word(kVarI);
    const Block::Loop loop = b.OpenLoop(kLocalScope, kVarI, n); // while (i < n)
    // Reads self.var, adds 1 and writes it back, so each pass costs one read and one write of the
    // measured variable. With n = 3 it goes 0, 1, 2, 3.
    b.Increment(kSelfScope, var);                                // self.var += 1
    b.Increment(kLocalScope, kVarI);                             // i += 1
    b.CloseLoop(loop);
    b.Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, kSelfScope)); // push.v self.var
    b.Word(var);
    return b.Words();
}

double Run(CCode* code, CInstance* self)
{
    RValue result;
    SetUndefined(&result);
    VM_Execute(code, self, self, &result, nullptr, 0, nullptr);
    // Anything but a real becomes -1, which can't equal the expected count, so InstanceLoop
    // reports it.
    const double value = (result.kind & KIND_MASK) == VALUE_REAL ? result.val : -1.0;
    FreeValue(&result);
    return value;
}

// Runs its steps once, however often the benchmarks are entered. The built-in table must be filled
// before InstanceLoop looks up x, and the name table reset before it adds counter; a later reset
// could leave ids already built into bytecode without their names.
void Prepare()
{
    static bool s_ready = false;
    if (s_ready) return;
    GC_SetupGlobalObjects(16);
    BuiltinVariables_Init();
    VarNames_Reset(0, 16);
    s_ready = true;
}

void InstanceLoop(benchmark::State& state, bool builtin)
{
    Prepare();
    const VariableId variable = builtin ? FindBuiltinVariable("x") : VarNames_FindOrAdd("counter");
    // A negative id means the name was not found. An id at or past the instance count is a
    // built-in that does not belong to instances, and the loop would then not measure an
    // instance's getter and setter.
    if (variable < 0 || (builtin && variable >= g_InstanceBuiltinCount))
    {
        state.SkipWithError("x is not an instance built-in");
        return;
    }
    CInstance* self = new CInstance();
    CCode* code = MakeCode(AddLoop(kIterations, variable), "gml_Object_obj_bench_Step_0", 0, 1, 1);
    double x = 0;
    for (auto _ : state)
    {
        // Both cases are reset by id through the same call before each run. For x this also keeps
        // the count exact: a second run without it would head for 20,000,000, but a float stops
        // growing at 16,777,216, where adding 1 rounds back to the same number.
        RValue zero;
        zero.val = 0.0;
        zero.flags = 0;
        zero.kind = VALUE_REAL;
        Variable_SetValue(self, variable, ARRAY_INDEX_WHOLE, &zero);
        x = Run(code, self);
        benchmark::DoNotOptimize(x);
    }
    delete code;
    delete self;
    if (x != double(kIterations))
        state.SkipWithError("wrong count");
    state.SetItemsProcessed(int64_t(state.iterations()) * kIterations);
}

void BM_Variable_BuiltinX(benchmark::State& state) { InstanceLoop(state, true); }
void BM_Variable_InstanceVariable(benchmark::State& state) { InstanceLoop(state, false); }

// The chunk itself is the function called, so each call makes a new table with x = 0 and needs no
// separate reset. The count n arrives through the chunk's varargs.
void BM_Variable_LuaTableField(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_loadstring(L, "local n = ... local self = {x = 0} local i = 0 "
                       "while i < n do self.x = self.x + 1 i = i + 1 end return self.x");
    const int function = luaL_ref(L, LUA_REGISTRYINDEX);
    const double x = bench::LuaCallEachIteration(state, L, function, kIterations);
    lua_close(L);
    if (x != double(kIterations))
        state.SkipWithError("wrong count");
    state.SetItemsProcessed(int64_t(state.iterations()) * kIterations);
}
} // namespace

BENCHMARK(BM_Variable_BuiltinX)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Variable_InstanceVariable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Variable_LuaTableField)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
