// The same statement in each encoding a compiler may emit, against the same loop in Lua 5.4, in
// one run: a row is one statement, its cells the encodings of its operand.
//
//   for (i = 0; i < n; i += 1) s = s + X
//
// with X a local (push.v or pushloc), the constant 1 (push.i, push.i.e, push.d, or an immediate
// made a value by conv), a global (push.v or pushglb), a built-in variable (push.v or pushbltn)
// and a field of self (push.v of self). Each engine cell runs twice: by the pre-decoded handlers,
// and through the internal code.
#include <benchmark/benchmark.h>

#include "Bench_VM.h"

#include <string>
#include <vector>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Object/Instance_Class.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace
{
using bench::Block;
using bench::MakeCode;
constexpr int32_t kIterations = 1000000;
constexpr uint32_t kLocal = 0xFFF9;    // -7
constexpr uint32_t kSelf = 0xFFFF;     // -1
constexpr uint32_t kGlobal = 0xFFFB;   // -5
constexpr uint32_t kBuiltin = 0xFFFA;  // -6

uint32_t Id(const char* name) { return uint32_t(VarNames_FindOrAdd(name)); }
uint32_t Ref(uint32_t id) { return VMVAR_WHOLE | VMVAR_IMMSCOPE | id; }

bool BuiltinOne(CInstance*, int32_t, RValue* out)
{
    out->val = 1.0;
    out->flags = 0;
    out->kind = VALUE_REAL;
    return true;
}

uint32_t s_builtinOne = 0;

void Start()
{
    static bool started = false;
    if (started) return;
    started = true;
    Timing_Init();
    GC_SetupGlobalObjects(1); // as the room start makes it: a global object of no slots reads nothing
    VarNames_Reset(0, 16);
    g_VarNamesNewFormat = true;
    bench::Argument0();
    AddBuiltinVariable("bench_one", BuiltinOne, nullptr);
    s_builtinOne = uint32_t(FindBuiltinVariable("bench_one"));
}

// global g = 1, set before each run.
void SetGlobal()
{
    RValue* cell = g_GlobalObject->GetOrCreateSlot(int32_t(Id("g")));
    cell->val = 1.0;
    cell->flags = 0;
    cell->kind = VALUE_REAL;
}

void StoreOne(Block& b, uint32_t scope, uint32_t id)
{
    b.Word(VMI_Make(VMOB_PUSH, VMT_DOUBLE, 0, 0));
    b.Double(1.0);
    b.Word(VMI_Make(VMOB_CONV, VMT_DOUBLE, VMT_VARIABLE, 0));
    b.Word(VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, scope));
    b.Word(Ref(id));
}

enum Operand
{
    LOCAL_PUSHV,
    LOCAL_PUSHLOC,
    CONST_INT,
    CONST_IMMEDIATE,
    CONST_DOUBLE,
    CONST_VARIABLE,
    GLOBAL_PUSHV,
    GLOBAL_PUSHGLB,
    BUILTIN_PUSHV,
    BUILTIN_PUSHBLTN,
    SELF_PUSHV,
};

// The operand's push, and the type the add takes it as.
uint32_t PushOperand(Block& b, Operand operand)
{
    switch (operand)
    {
    case LOCAL_PUSHV:
        b.Push(kLocal, Id("v"));
        return VMT_VARIABLE;
    case LOCAL_PUSHLOC:
        b.Word(VMI_Make(VMOB_PUSHLOCAL, VMT_VARIABLE, 0, kLocal));
        b.Word(Ref(Id("v")));
        return VMT_VARIABLE;
    case CONST_INT:
        b.Word(VMI_Make(VMOB_PUSH, VMT_INT, 0, 0));
        b.Word(1);
        return VMT_INT;
    case CONST_IMMEDIATE:
        b.Word(VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 1));
        return VMT_INT;
    case CONST_DOUBLE:
        b.Word(VMI_Make(VMOB_PUSH, VMT_DOUBLE, 0, 0));
        b.Double(1.0);
        return VMT_DOUBLE;
    case CONST_VARIABLE:
        b.Word(VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 1));
        b.Word(VMI_Make(VMOB_CONV, VMT_INT, VMT_VARIABLE, 0));
        return VMT_VARIABLE;
    case GLOBAL_PUSHV:
        b.Push(kGlobal, Id("g"));
        return VMT_VARIABLE;
    case GLOBAL_PUSHGLB:
        b.Word(VMI_Make(VMOB_PUSHGLOBAL, VMT_VARIABLE, 0, kGlobal));
        b.Word(Ref(Id("g")));
        return VMT_VARIABLE;
    case BUILTIN_PUSHV:
        b.Push(kBuiltin, s_builtinOne);
        return VMT_VARIABLE;
    case BUILTIN_PUSHBLTN:
        b.Word(VMI_Make(VMOB_PUSHBUILTIN, VMT_VARIABLE, 0, kBuiltin));
        b.Word(Ref(s_builtinOne));
        return VMT_VARIABLE;
    case SELF_PUSHV:
        b.Push(kSelf, Id("k"));
        return VMT_VARIABLE;
    }
    return VMT_VARIABLE;
}

// s = 0; v = 1; self.k = 1 (g = 1 before the run); for (i = 0; i < n; i += 1) s = s + X; result s
CCode* Statement(Operand operand, int32_t n)
{
    Block b;
    b.ZeroInt(kLocal, Id("s"));
    StoreOne(b, kLocal, Id("v"));
    StoreOne(b, kSelf, Id("k"));
    b.ZeroInt(kLocal, Id("i"));
    const Block::Loop loop = b.OpenLoop(kLocal, Id("i"), n);
    b.Push(kLocal, Id("s"));
    const uint32_t type = PushOperand(b, operand);
    b.Word(VMI_Make(VMOB_ADD, type, VMT_VARIABLE, 0));
    b.Pop(kLocal, Id("s"));
    b.Increment(kLocal, Id("i"));
    b.CloseLoop(loop);
    b.Push(kLocal, Id("s"));
    b.Word(VMI_Make(VMOB_RET, VMT_VARIABLE, 0, 0));
    return MakeCode(b.Words(), "gml_Script_encoding", 0, 4, 4);
}

double Run(CCode* code, CInstance* self)
{
    RValue result;
    SetUndefined(&result);
    SetGlobal();
    VM_Execute(code, self, self, &result, nullptr, 0, nullptr);
    const double value = (result.kind & KIND_MASK) == VALUE_REAL ? result.val : -1.0;
    FreeValue(&result);
    return value;
}

void Engine(benchmark::State& state, Operand operand, bool internal)
{
    Start();
    g_VMInternalCode = internal;
    static CInstance* self = new CInstance();
    CCode* probe = Statement(operand, 10);
    double s = -1;
    std::string why = "the encoding does not run the loop";
    try
    {
        s = Run(probe, self);
    }
    catch (const ZVLCXException& e)
    {
        why += std::string(": ") + e.Text();
    }
    delete probe;
    if (s != 10.0)
    {
        state.SkipWithError(why.c_str());
        g_VMInternalCode = false;
        return;
    }
    CCode* code = Statement(operand, kIterations);
    for (auto _ : state)
    {
        s = Run(code, self);
        benchmark::DoNotOptimize(s);
    }
    delete code;
    g_VMInternalCode = false;
    if (s != double(kIterations))
        state.SkipWithError(("wrong sum " + std::to_string(s)).c_str());
    state.SetItemsProcessed(int64_t(state.iterations()) * kIterations);
}

void Lua(benchmark::State& state, const char* body)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::string text = "G = 1\nlocal self = {k = 1}\nlocal n = ... local s, v = 0, 1\nfor i = 0, n - 1 do ";
    text += body;
    text += " end\nreturn s";
    // The chunk is the function: the setup lines run each call, outside the loop.
    luaL_loadstring(L, text.c_str());
    const int function = luaL_ref(L, LUA_REGISTRYINDEX);
    const double r = bench::LuaCallEachIteration(state, L, function, kIterations);
    lua_close(L);
    if (r != double(kIterations))
        state.SkipWithError("wrong sum");
    state.SetItemsProcessed(int64_t(state.iterations()) * kIterations);
}

// Each cell twice: by the pre-decoded handlers and through the internal code.
#define ENCODING(row, cell) \
    void BM_VM_Encoding_##row##_##cell(benchmark::State& state) { Engine(state, row##_##cell, false); } \
    BENCHMARK(BM_VM_Encoding_##row##_##cell)->Unit(benchmark::kMillisecond); \
    void BM_VM_Internal_##row##_##cell(benchmark::State& state) { Engine(state, row##_##cell, true); } \
    BENCHMARK(BM_VM_Internal_##row##_##cell)->Unit(benchmark::kMillisecond);
#define LUA_ROW(row, body) \
    void BM_Lua_Encoding_##row(benchmark::State& state) { Lua(state, body); } \
    BENCHMARK(BM_Lua_Encoding_##row)->Unit(benchmark::kMillisecond);

ENCODING(LOCAL, PUSHV)
ENCODING(LOCAL, PUSHLOC)
LUA_ROW(LOCAL, "s = s + v")
ENCODING(CONST, INT)
ENCODING(CONST, IMMEDIATE)
ENCODING(CONST, DOUBLE)
ENCODING(CONST, VARIABLE)
LUA_ROW(CONST, "s = s + 1")
ENCODING(GLOBAL, PUSHV)
ENCODING(GLOBAL, PUSHGLB)
LUA_ROW(GLOBAL, "s = s + G")
ENCODING(BUILTIN, PUSHV)
ENCODING(BUILTIN, PUSHBLTN)
LUA_ROW(BUILTIN, "s = s + self.k")
ENCODING(SELF, PUSHV)
LUA_ROW(SELF, "s = s + self.k")
} // namespace

BENCHMARK_MAIN();
