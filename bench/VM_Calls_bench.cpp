// Calls: fib(27) by script calls, 10^7 calls of an empty built-in, and a recursion 10,000 deep
// (which moves the value stack as it grows), each against the same in Lua 5.4, in one run.
//
//   fib(n)   = n < 2 ? n : fib(n - 1) + fib(n - 2)
//   depth(n) = n <= 0 ? 0 : depth(n - 1) + 1
//   calls(n) = for (i = 0; i < n; i += 1) nop()
#include <benchmark/benchmark.h>

#include "Bench_VM.h"

#include <cstring>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

namespace
{
using bench::Block;
using bench::MakeCode;
// With this definition fib(27) is 196418 and takes 635,621 calls, the outermost included.
constexpr int32_t kFib = 27;
constexpr int32_t kCalls = 10000000;
constexpr int32_t kDepth = 10000;
constexpr uint32_t kArgScope = 0xFFF1;   // -15
constexpr uint32_t kLocalScope = 0xFFF9; // -7

// The qualified name calls the helper in bench, not this function itself.
uint32_t Argument0() { return VMVAR_WHOLE | VMVAR_IMMSCOPE | bench::Argument0(); }

void PushArgument(Block& b)
{
    b.Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, kArgScope));
    b.Word(Argument0());
}
// Expects the arguments already on the stack and leaves the call's result there. index is either
// an id from BuiltinRegistry_Add or 100000 plus a slot in the script table.
void Call(Block& b, int32_t index, uint32_t argc)
{
    b.Word(VMI_Make(VMOB_CALL, VMT_INT, 0, argc));
    b.Word(uint32_t(index));
}

std::vector<uint32_t> Fib(int32_t self)
{
    Block b;
    PushArgument(b);
    // The small constant sits in the instruction word itself, so no operand word follows.
    b.Word(VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 2));
    // The comparison kind goes into the second byte of the low half. The types name the int pushed
    // last and then the variable beneath it.
    b.Word(VMI_Make(VMOB_SET, VMT_INT, VMT_VARIABLE, VMC_LT << 8));
    // The target isn't known yet, so the branch is written with 0 and its position remembered.
    // Patch fills it in once the return path has been emitted; a false n < 2 then skips that
    // return.
    const uint32_t branch = b.Here();
    b.Branch(VMOB_BRANCHFALSE, 0);
    PushArgument(b);
    b.Word(VMI_Make(VMOB_RET, VMT_VARIABLE, 0, 0));
    b.Patch(branch, b.Here());
    // Emits fib(n - 1) and then fib(n - 2). Both results stay on the stack for the ADD after the
    // loop.
    for (uint32_t minus : {1u, 2u})
    {
        PushArgument(b);
        b.Word(VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, minus));
        b.Word(VMI_Make(VMOB_SUB, VMT_INT, VMT_VARIABLE, 0));
        Call(b, self, 1);
    }
    b.Word(VMI_Make(VMOB_ADD, VMT_VARIABLE, VMT_VARIABLE, 0));
    b.Word(VMI_Make(VMOB_RET, VMT_VARIABLE, 0, 0));
    return b.Words();
}

// The + 1 after the call keeps every caller's frame alive until the inner call returns, so n =
// 10000 reaches 10,001 nested frames, counting the one for 0.
std::vector<uint32_t> Depth(int32_t self)
{
    Block b;
    PushArgument(b);
    b.Word(VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 0));
    b.Word(VMI_Make(VMOB_SET, VMT_INT, VMT_VARIABLE, VMC_LE << 8));
    const uint32_t branch = b.Here();
    b.Branch(VMOB_BRANCHFALSE, 0);
    b.Word(VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 0));
    // The return instruction takes a variable item, and the constant 0 is an int, so it is
    // converted first. Fib returns its argument, which already is one.
    b.Word(VMI_Make(VMOB_CONV, VMT_INT, VMT_VARIABLE, 0));
    b.Word(VMI_Make(VMOB_RET, VMT_VARIABLE, 0, 0));
    b.Patch(branch, b.Here());
    PushArgument(b);
    b.Word(VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 1));
    b.Word(VMI_Make(VMOB_SUB, VMT_INT, VMT_VARIABLE, 0));
    Call(b, self, 1);
    b.Word(VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 1));
    b.Word(VMI_Make(VMOB_ADD, VMT_INT, VMT_VARIABLE, 0));
    b.Word(VMI_Make(VMOB_RET, VMT_VARIABLE, 0, 0));
    return b.Words();
}

// for (i = 0; i < n; i += 1) nop()   with i a local
std::vector<uint32_t> CallLoop(int32_t builtin, int32_t n)
{
    // Here 100000 is the variable id of i; in Setup the same number is the call index of script 0.
    const uint32_t i = 100000;
    Block b;
    b.ZeroInt(kLocalScope, i);
    const Block::Loop loop = b.OpenLoop(kLocalScope, i, n);
    Call(b, builtin, 0);
    // The result is dropped in every round; otherwise the stack would grow by an item for each of
    // the 10^7 calls.
    b.Word(VMI_Make(VMOB_POPNULL, VMT_VARIABLE, 0, 0));
    b.Increment(kLocalScope, i);
    b.CloseLoop(loop);
    // Pushes the final count, which the benchmark compares with kCalls to show that the loop ran
    // in full.
    b.Push(kLocalScope, i);
    return b.Words();
}

// Does nothing, so the row measures the cost of the call itself.
void F_Nop(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

// Scripts 0 (fib) and 1 (depth) in the registry, and the empty built-in.
struct Setup
{
    // The order matters: the built-in is registered before CallLoop writes its id into the code,
    // and the indices given to Fib and Depth must match the table slots 0 and 1, or the scripts
    // would call the wrong one.
    Setup()
    {
        g_GameHeader.newBytecode = true;
        nop = BuiltinRegistry_Add("bench_nop", F_Nop, 0, 0);
        const char* names[2] = {"fib", "depth"};
        const std::vector<uint32_t> blocks[2] = {Fib(100000), Depth(100001)};
        for (int i = 0; i < 2; ++i)
        {
            scripts[i] = new CScript();
            scripts[i]->m_name = const_cast<char*>(names[i]);
            scripts[i]->m_pCode = MakeCode(blocks[i], names[i], 1, 0);
            table[i] = scripts[i];
        }
        // The engine's global now points into this object, so the object has to outlive every
        // script call.
        Script_Array = table;
        Script_Count = 2;
        loop = MakeCode(CallLoop(nop, kCalls), "calls", 0, 1);
    }
    CScript* scripts[2] = {};
    CScript* table[2] = {};
    CCode* loop = nullptr;
    int32_t nop = -1;
};
Setup& World()
{
    // Created on first use and deliberately never deleted, which keeps Script_Array valid until
    // the process ends.
    static Setup* s = new Setup();
    return *s;
}

// Runs code with at most one real argument and returns its real result. Any other kind of result
// gives -1, which matches none of the expected values, so the benchmark reports an error.
double Run(CCode* code, double argument, int32_t argc)
{
    RValue arg;
    SetUndefined(&arg);
    arg.kind = VALUE_REAL;
    arg.val = argument;
    RValue result;
    SetUndefined(&result);
    VM_Execute(code, nullptr, nullptr, &result, nullptr, argc, argc > 0 ? &arg : nullptr);
    const double value = (result.kind & KIND_MASK) == VALUE_REAL ? result.val : -1.0;
    FreeValue(&result);
    return value;
}

void BM_VM_Fib27(benchmark::State& state)
{
    CCode* fib = World().scripts[0]->GetCode();
    double r = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(r = Run(fib, kFib, 1));
    // Checked once after the loop, on the last result, so the check costs nothing in the timing.
    if (r != 196418.0)
        state.SkipWithError("wrong fib");
}

void BM_VM_BuiltinCalls(benchmark::State& state)
{
    CCode* loop = World().loop;
    double r = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(r = Run(loop, 0, 0));
    if (r != kCalls)
        state.SkipWithError("wrong count");
    state.SetItemsProcessed(int64_t(state.iterations()) * kCalls);
}

void BM_VM_DeepRecursion(benchmark::State& state)
{
    CCode* depth = World().scripts[1]->GetCode();
    double r = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(r = Run(depth, kDepth, 1));
    if (r != kDepth)
        state.SkipWithError("wrong depth");
}

// The returned 0 is the number of results, so Lua finds none on the stack.
int LuaNop(lua_State*) { return 0; }

// The source defines global functions that LuaRun later finds by name. The caller closes the
// state.
lua_State* LuaWith(const char* source)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushcfunction(L, LuaNop);
    lua_setglobal(L, "nop");
    luaL_dostring(L, source);
    return L;
}

// The argument is a Lua integer, so the Lua rows count in integers while Run passes a double. The
// result is read as a double so both sides use the same check.
double LuaRun(lua_State* L, const char* function, lua_Integer n)
{
    lua_getglobal(L, function);
    lua_pushinteger(L, n);
    lua_call(L, 1, 1);
    const double r = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return r;
}

void BM_Lua_Fib27(benchmark::State& state)
{
    lua_State* L = LuaWith("function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end");
    double r = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(r = LuaRun(L, "fib", kFib));
    lua_close(L);
    if (r != 196418.0)
        state.SkipWithError("wrong fib");
}

void BM_Lua_BuiltinCalls(benchmark::State& state)
{
    lua_State* L = LuaWith("function calls(n) local i = 0 while i < n do nop() i = i + 1 end return i end");
    double r = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(r = LuaRun(L, "calls", kCalls));
    lua_close(L);
    if (r != kCalls)
        state.SkipWithError("wrong count");
    state.SetItemsProcessed(int64_t(state.iterations()) * kCalls);
}

void BM_Lua_DeepRecursion(benchmark::State& state)
{
    // The addition after the call rules out a tail call, so Lua must keep all the frames too.
    lua_State* L = LuaWith("function depth(n) if n <= 0 then return 0 end return depth(n - 1) + 1 end");
    double r = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(r = LuaRun(L, "depth", kDepth));
    lua_close(L);
    if (r != kDepth)
        state.SkipWithError("wrong depth");
}
} // namespace

BENCHMARK(BM_VM_Fib27)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Fib27)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_BuiltinCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_BuiltinCalls)->Unit(benchmark::kMillisecond);
// Shown in microseconds because this row makes about 10,000 calls, against 635,621 for fib and
// 10^7 for the loop.
BENCHMARK(BM_VM_DeepRecursion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lua_DeepRecursion)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
