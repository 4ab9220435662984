// Arithmetic in the interpreter against Lua 5.4, in one run: r = a * b + c evaluated 1000 times
// per block, once on typed items (int32 and double constants), once on variable items (locals
// read, combined as whole values and stored back), and the same expression in a Lua loop.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

// These Lua headers are plain C and declare no C++ linkage of their own, so without this wrapper
// the calls would not link against a Lua library built as C.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace
{
// The Lua sources below spell out the same 1000 in their loops. Change both together, or the items
// per second stop being comparable.
constexpr int kExpressions = 1000;

// A small assembler: each method appends an instruction word and then its operand, if it has one,
// to a byte list that Code() turns into something VM_Execute can run.
class Block
{
  public:
    void Word(uint32_t w) { Bytes(&w, 4); }
    void Bytes(const void* data, size_t size)
    {
        // Values are copied byte by byte with no padding, so an 8-byte double directly follows its
        // 4-byte instruction word.
        const uint8_t* p = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), p, p + size);
    }
    void PushInt(int32_t value)
    {
        Word(VMI_Make(VMOB_PUSH, VMT_INT, 0, 0));
        Bytes(&value, 4);
    }
    void PushDouble(double value)
    {
        Word(VMI_Make(VMOB_PUSH, VMT_DOUBLE, 0, 0));
        Bytes(&value, 8);
    }
    static uint32_t LocalRef(const char* name)
    {
        // The same name yields the same id, so a PopLocal("a") and a later PushLocal("a") reach
        // the same variable. The lookup happens while assembling, not while the block runs.
        return uint32_t(VarNames_FindOrAdd(name)) | VMVAR_IMMSCOPE | VMVAR_WHOLE;
    }
    void PushLocal(const char* name)
    {
        // Casting through 16 bits keeps a negative scope inside its field: -7, for instance,
        // becomes 0xFFF9 and doesn't spread sign bits over the opcode and types.
        Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(int16_t(VS_LOCAL))));
        Word(LocalRef(name));
    }
    void PopLocal(const char* name)
    {
        Word(VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, uint16_t(int16_t(VS_LOCAL))));
        Word(LocalRef(name));
    }
    void Op(uint32_t opcode, uint32_t type) { Word(VMI_Make(opcode, type, type, 0)); }

    // A code object over the bytes; the caller deletes it.
    CCode* Code() const
    {
        CCode* code = new CCode(0x7FFFFFF0, 0);
        code->m_pVM = new VMBuffer();
        // The code object gets its own copy of the bytes and doesn't depend on the Block staying
        // alive.
        uint8_t* bytes = static_cast<uint8_t*>(MEM_ALLOC(m_bytes.size()));
        memcpy(bytes, m_bytes.data(), m_bytes.size());
        code->m_pVM->m_pBuffer = bytes;
        code->m_pVM->m_size = int32_t(m_bytes.size());
        code->m_pName = "gml_Script_bench";
        // Enough for a, b, c and r in the variable block; the typed blocks use no locals.
        code->m_localsCount = 4;
        return code;
    }

  private:
    std::vector<uint8_t> m_bytes;
};

// Each engine benchmark calls this first, and the library may enter a benchmark function several
// times, so only the first call does the work. It has to precede any LocalRef, which adds to the
// name table reset here.
void Start()
{
    static bool started = false;
    if (started) return;
    started = true;
    MemoryManager_Init(); // as the engine's start-up does: the size buckets on
    Timing_Init();
    GC_SetupGlobalObjects(0);
    VarNames_Reset(0, 16);
    g_VarNamesNewFormat = true;
}

// Takes ownership of code and deletes it after the last iteration, so every caller passes a fresh
// object.
void RunBlock(benchmark::State& state, CCode* code)
{
    RValue result;
    SetUndefined(&result);
    for (auto _ : state)
    {
        VM_Execute(code, nullptr, nullptr, &result, nullptr, 0, nullptr);
        benchmark::DoNotOptimize(result.v64);
    }
    FreeValue(&result);
    state.SetItemsProcessed(state.iterations() * kExpressions);
    delete code;
}

void BM_Engine_TypedInt32(benchmark::State& state)
{
    Start();
    Block b;
    // The expression is written out 1000 times with no loop, so no branch or counter is timed.
    // Each copy computes 3 * 4 + 5 = 17 in 36 bytes.
    for (int i = 0; i < kExpressions; ++i)
    {
        b.PushInt(3);
        b.PushInt(4);
        b.Op(VMOB_MUL, VMT_INT);
        b.PushInt(5);
        b.Op(VMOB_ADD, VMT_INT);
        // Drops the result, leaving the stack level before the next copy.
        b.Word(VMI_Make(VMOB_POPNULL, VMT_INT, 0, 0));
    }
    RunBlock(state, b.Code());
}
BENCHMARK(BM_Engine_TypedInt32);

void BM_Engine_TypedDouble(benchmark::State& state)
{
    Start();
    Block b;
    for (int i = 0; i < kExpressions; ++i)
    {
        b.PushDouble(3.5);
        b.PushDouble(4.25);
        b.Op(VMOB_MUL, VMT_DOUBLE);
        b.PushDouble(5.0);
        b.Op(VMOB_ADD, VMT_DOUBLE);
        // Discards 3.5 * 4.25 + 5.0 = 19.875, as the int32 block does with its 17.
        b.Word(VMI_Make(VMOB_POPNULL, VMT_DOUBLE, 0, 0));
    }
    RunBlock(state, b.Code());
}
BENCHMARK(BM_Engine_TypedDouble);

void BM_Engine_VariableItems(benchmark::State& state)
{
    Start();
    Block b;
    const char* names[3] = {"a", "b", "c"};
    const double values[3] = {3.5, 4.25, 5.0};
    for (int i = 0; i < 3; ++i)
    {
        b.PushDouble(values[i]);
        // The constant is pushed as a double, but PopLocal stores a variable item, so it is
        // converted first. These nine set-up instructions run in each execution, next to 6000 for
        // the expressions.
        b.Word(VMI_Make(VMOB_CONV, VMT_DOUBLE, VMT_VARIABLE, 0));
        b.PopLocal(names[i]);
    }
    for (int i = 0; i < kExpressions; ++i)
    {
        b.PushLocal("a");
        b.PushLocal("b");
        b.Op(VMOB_MUL, VMT_VARIABLE);
        b.PushLocal("c");
        b.Op(VMOB_ADD, VMT_VARIABLE);
        // Storing into r also takes the result off the stack, so no separate discard is needed.
        b.PopLocal("r");
    }
    RunBlock(state, b.Code());
}
BENCHMARK(BM_Engine_VariableItems);

void RunLua(benchmark::State& state, const char* source)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    const std::string chunk = std::string("return function() ") + source + " end";
    if (luaL_dostring(L, chunk.c_str()) != LUA_OK)
    {
        // The message belongs to the Lua state, so it has to be passed on before lua_close.
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    const int function = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, function);
        lua_call(L, 0, 1);
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(state.iterations() * kExpressions);
    lua_close(L);
}

void BM_Lua_Integer(benchmark::State& state)
{
    // Literals without a decimal point are integers in Lua, so this loop stays in integer
    // arithmetic; the double row writes 5.0 for the same reason.
    RunLua(state, "local a, b, c = 3, 4, 5 local r = 0 for i = 1, 1000 do r = a * b + c end return r");
}
BENCHMARK(BM_Lua_Integer);

void BM_Lua_Double(benchmark::State& state)
{
    RunLua(state, "local a, b, c = 3.5, 4.25, 5.0 local r = 0 for i = 1, 1000 do r = a * b + c end return r");
}
BENCHMARK(BM_Lua_Double);
} // namespace

BENCHMARK_MAIN();
