// Built-in variables: `x += 1` on an instance 10^7 times through the interpreter, where x goes
// through its getter and setter (SetPosition), against the same on an ordinary instance variable
// (a property cell) and on a Lua 5.4 table field, in one run.
//
//   i = 0
//   while (i < n) { self.x += 1; i += 1 }
//   result = self.x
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
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Object/Instance_Class.h"
#include "Platform/MemoryManager.h"

namespace
{
// A float x counts exactly only up to 2^24; the loop stays below it per run.
constexpr int32_t kIterations = 10000000;
constexpr uint32_t kLocalScope = 0xFFF9; // -7
constexpr uint32_t kSelfScope = 0xFFFF;  // -1
constexpr uint32_t kVarI = VMVAR_WHOLE | VMVAR_IMMSCOPE | 100000;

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

std::vector<uint32_t> AddLoop(int32_t n, VariableId variable)
{
    const uint32_t var = VMVAR_WHOLE | VMVAR_IMMSCOPE | uint32_t(variable);
    Block b;
    b.Word(VMI_Make(VMOB_PUSH, VMT_DOUBLE, 0, 0)); // push.d 0
    b.Double(0.0);
    b.Word(VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_DOUBLE, kLocalScope)); // pop.v.d local.i
    b.Word(kVarI);
    const uint32_t loop = b.Here();
    b.Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, kLocalScope)); // push.v local.i
    b.Word(kVarI);
    b.Word(VMI_Make(VMOB_PUSH, VMT_INT, 0, 0)); // push.i n
    b.Word(uint32_t(n));
    b.Word(VMI_Make(VMOB_SET, VMT_INT, VMT_VARIABLE, VMC_LT << 8)); // set.i.v lt
    const uint32_t exitBranch = b.Here();
    b.Branch(VMOB_BRANCHFALSE, 0); // bf end
    b.Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, kSelfScope)); // push.v self.var
    b.Word(var);
    b.Word(VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 1)); // push.i.e 1
    b.Word(VMI_Make(VMOB_ADD, VMT_INT, VMT_VARIABLE, 0));       // add.i.v
    b.Word(VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, kSelfScope)); // pop.v.v self.var
    b.Word(var);
    b.Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, kLocalScope)); // push.v local.i
    b.Word(kVarI);
    b.Word(VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 1)); // push.i.e 1
    b.Word(VMI_Make(VMOB_ADD, VMT_INT, VMT_VARIABLE, 0));       // add.i.v
    b.Word(VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, kLocalScope)); // pop.v.v local.i
    b.Word(kVarI);
    b.Branch(VMOB_BRANCH, loop); // b loop
    b.PatchBranch(exitBranch, b.Here());
    b.Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, kSelfScope)); // push.v self.var
    b.Word(var);
    return b.Words();
}

CCode* MakeCode(const std::vector<uint32_t>& words)
{
    CCode* code = new CCode(0x7FFFFFF, 0);
    VMBuffer* block = new VMBuffer();
    block->m_size = int32_t(words.size() * 4);
    block->m_pBuffer = static_cast<uint8_t*>(MEM_ALLOC(uint64_t(block->m_size)));
    memcpy(block->m_pBuffer, words.data(), size_t(block->m_size));
    block->m_numLocals = 1;
    code->m_pVM = block;
    code->m_pName = "gml_Object_obj_bench_Step_0";
    code->m_localsCount = 1;
    return code;
}

double Run(CCode* code, CInstance* self)
{
    RValue result;
    SetUndefined(&result);
    VM_Execute(code, self, self, &result, nullptr, 0, nullptr);
    const double value = (result.kind & KIND_MASK) == VALUE_REAL ? result.val : -1.0;
    FreeValue(&result);
    return value;
}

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
    if (variable < 0 || (builtin && variable >= g_InstanceBuiltinCount))
    {
        state.SkipWithError("x is not an instance built-in");
        return;
    }
    CInstance* self = new CInstance();
    CCode* code = MakeCode(AddLoop(kIterations, variable));
    double x = 0;
    for (auto _ : state)
    {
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

void BM_Variable_LuaTableField(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_loadstring(L, "local n = ... local self = {x = 0} local i = 0 "
                       "while i < n do self.x = self.x + 1 i = i + 1 end return self.x");
    const int function = luaL_ref(L, LUA_REGISTRYINDEX);
    double x = 0;
    for (auto _ : state)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, function);
        lua_pushinteger(L, kIterations);
        lua_call(L, 1, 1);
        x = lua_tonumber(L, -1);
        lua_pop(L, 1);
        benchmark::DoNotOptimize(x);
    }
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
