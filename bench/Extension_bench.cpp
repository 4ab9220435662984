// Extension calls: 10^6 calls of a two-real native function, through the external function
// table directly and through a script's call instruction, against Lua 5.4 calling a C function,
// in one run. The native function is the tests' library (kn_add), opened with dlopen.
//
//   calls(n) = for (i = 0; i < n; i += 1) add(i, i)
#include <benchmark/benchmark.h>

#include "Bench_VM.h"

#include <cstring>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Extension/Extension_Call.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Extension/Extension_Native.h"
#include "Files/Runner/Runner_General.h"
#include "Platform/MemoryManager.h"

namespace
{
using bench::Block;
using bench::MakeCode;
constexpr int32_t kCalls = 1000000;
// The number the call instruction and the two extension tables must agree on; Setup uses it for
// all three.
constexpr int32_t kExtensionId = 3;
// The scope sits in a 16-bit field, where -7 is stored as 65536 - 7 = 65529.
constexpr uint32_t kLocalScope = 0xFFF9; // -7

// for (i = 0; i < n; i += 1) f(i, i)   with i a local; returns i
std::vector<uint32_t> CallLoop(int32_t function, int32_t n)
{
    // Builds the loop's instructions word by word. The variable's number is arbitrary, but it must
    // be the same wherever the loop reads, increments or returns it.
    const uint32_t i = 100000;
    Block b;
    b.ZeroInt(kLocalScope, i);
    const Block::Loop loop = b.OpenLoop(kLocalScope, i, n);
    for (int a = 0; a < 2; ++a)
        b.Push(kLocalScope, i);
    // The last field is the argument count, matching the two pushes above, and the next word names
    // the function to call.
    b.Word(VMI_Make(VMOB_CALL, VMT_INT, 0, 2));
    b.Word(uint32_t(function));
    // Drops the call's result. Without it, each pass would leave one more value on the stack, a
    // million by the end.
    b.Word(VMI_Make(VMOB_POPNULL, VMT_VARIABLE, 0, 0));
    b.Increment(kLocalScope, i);
    b.CloseLoop(loop);
    // After the loop i equals n, so the returned value tells the caller how many passes were made.
    b.Push(kLocalScope, i);
    b.Word(VMI_Make(VMOB_RET, VMT_VARIABLE, 0, 0));
    return b.Words();
}

// kn_add bound into the table, and under extension id 3 for the call instruction.
struct Setup
{
    // The memory manager comes first, since what follows allocates. A negative entry means the
    // function was not bound; it is kept as it is, and the benchmarks check it before they call
    // anything.
    Setup()
    {
        MemoryManager_Init();
        g_GameHeader.newBytecode = true;
        const int32_t kinds[2] = {0, 0};
        entry = NativeExt_Bind(KIT_NATIVE_LIBRARY, "kn_add", 1, 2, kinds, false, NativeExtSearch::BundleThenSystem);
        // The tables must reach id 3 before the two writes below it.
        Extension_MakeIdTables(kExtensionId);
        g_ExtensionExternalIndex[kExtensionId] = entry;
        g_ExtensionBindKind[kExtensionId] = 0;
        // The call names its target as the start of the extension range plus the id, which leads
        // back to the entry stored above.
        loop = MakeCode(CallLoop(FUNCTION_INDEX_EXTENSION + kExtensionId, kCalls), "calls", 0, 1);
    }
    int32_t entry = -1;
    CCode* loop = nullptr;
};
Setup& World()
{
    // Made on first use and never deleted, so the benchmarks share one binding. They call World
    // before their timed loops, which keeps the set-up out of the results.
    static Setup* s = new Setup();
    return *s;
}

void BM_Extension_ExternalCall(benchmark::State& state)
{
    const int32_t entry = World().entry;
    if (entry < 0)
    {
        state.SkipWithError("the library did not bind");
        return;
    }
    RValue args[2], result;
    SetUndefined(&result);
    double sum = 0;
    for (auto _ : state)
    {
        // Starts again each iteration, so the check after the loop sees one iteration's total.
        sum = 0;
        for (int32_t i = 0; i < kCalls; ++i)
        {
            // The arguments are written in full before each call, so no call depends on what the
            // one before left in them.
            args[0].kind = args[1].kind = VALUE_REAL;
            args[0].flags = args[1].flags = 0;
            args[0].val = args[1].val = double(i);
            ExternalCall_Call(nullptr, nullptr, entry, 2, args, &result);
            sum += result.val;
        }
        benchmark::DoNotOptimize(sum);
    }
    // add(i, i) gives 2i, and the sum of 2i for i below n is n(n - 1), here 999,999,000,000. That
    // is well under 2^53, so comparing doubles for equality is exact.
    if (sum != double(kCalls) * double(kCalls - 1))
        state.SkipWithError("wrong sum");
    state.SetItemsProcessed(int64_t(state.iterations()) * kCalls);
}

void BM_Extension_ScriptCall(benchmark::State& state)
{
    if (World().entry < 0)
    {
        state.SkipWithError("the library did not bind");
        return;
    }
    CCode* loop = World().loop;
    double r = 0;
    for (auto _ : state)
    {
        RValue result;
        SetUndefined(&result);
        VM_Execute(loop, nullptr, nullptr, &result, nullptr, 0, nullptr);
        // A result that isn't a real becomes -1, which can't equal the call count, so the check
        // below reports it.
        r = (result.kind & KIND_MASK) == VALUE_REAL ? result.val : -1.0;
        FreeValue(&result);
        benchmark::DoNotOptimize(r);
    }
    // Checks only that the loop ran to its end; the script throws the sums away, so their values
    // aren't tested here.
    if (r != kCalls)
        state.SkipWithError("wrong count");
    state.SetItemsProcessed(int64_t(state.iterations()) * kCalls);
}

// Arguments are at stack positions 1 and 2, and the returned 1 is the number of results, not a
// value.
int LuaAdd(lua_State* L)
{
    lua_pushnumber(L, lua_tonumber(L, 1) + lua_tonumber(L, 2));
    return 1;
}

void BM_Lua_CFunctionCalls(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushcfunction(L, LuaAdd);
    lua_setglobal(L, "add");
    // Unlike the script's loop, this one adds up the results, so its time includes a million
    // additions and its total can be checked as in the direct call.
    luaL_dostring(L, "function calls(n) local s = 0 for i = 0, n - 1 do s = s + add(i, i) end return s end");
    double r = 0;
    for (auto _ : state)
    {
        lua_getglobal(L, "calls");
        lua_pushinteger(L, kCalls);
        lua_call(L, 1, 1);
        r = lua_tonumber(L, -1);
        lua_pop(L, 1);
        benchmark::DoNotOptimize(r);
    }
    // Closing here is fine because r is a plain C++ number, already copied out of the state.
    lua_close(L);
    if (r != double(kCalls) * double(kCalls - 1))
        state.SkipWithError("wrong sum");
    state.SetItemsProcessed(int64_t(state.iterations()) * kCalls);
}
} // namespace

BENCHMARK(BM_Extension_ExternalCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extension_ScriptCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_CFunctionCalls)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
