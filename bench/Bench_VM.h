#pragma once
// What the interpreter benchmarks share: hand-assembled bytecode, a code object over it, and the
// Lua 5.4 peer called once a timing iteration.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Opcodes.h"
#include "Platform/MemoryManager.h"

namespace bench
{
// The engine turns its size buckets on first thing at start-up; measure it the way it runs.
inline const bool g_bucketsOn = (MemoryManager_Init(), true);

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
    void Patch(uint32_t at, uint32_t target)
    {
        m_words[at] = (m_words[at] & ~VMI_BRANCH_MASK) | (uint32_t(int32_t(target) - int32_t(at)) & VMI_BRANCH_MASK);
    }
    void Push(uint32_t scope, uint32_t id)
    {
        Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, scope));
        Word(VMVAR_WHOLE | VMVAR_IMMSCOPE | id);
    }
    void Pop(uint32_t scope, uint32_t id)
    {
        Word(VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, scope));
        Word(VMVAR_WHOLE | VMVAR_IMMSCOPE | id);
    }
    // id = 0, an integer
    void ZeroInt(uint32_t scope, uint32_t id)
    {
        Word(VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 0));
        Word(VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_INT, scope));
        Word(VMVAR_WHOLE | VMVAR_IMMSCOPE | id);
    }
    // id += 1
    void Increment(uint32_t scope, uint32_t id)
    {
        Push(scope, id);
        Word(VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 1));
        Word(VMI_Make(VMOB_ADD, VMT_INT, VMT_VARIABLE, 0));
        Pop(scope, id);
    }

    // while (id < n) { ... }: OpenLoop writes the test and its exit branch, CloseLoop the jump back
    // and where the exit lands.
    struct Loop
    {
        uint32_t start;
        uint32_t exit;
    };
    Loop OpenLoop(uint32_t scope, uint32_t id, int32_t n)
    {
        const uint32_t start = Here();
        Push(scope, id);
        Word(VMI_Make(VMOB_PUSH, VMT_INT, 0, 0));
        Word(uint32_t(n));
        Word(VMI_Make(VMOB_SET, VMT_INT, VMT_VARIABLE, VMC_LT << 8));
        const uint32_t exit = Here();
        Branch(VMOB_BRANCHFALSE, 0);
        return {start, exit};
    }
    void CloseLoop(const Loop& loop)
    {
        Branch(VMOB_BRANCH, loop.start);
        Patch(loop.exit, Here());
    }

    const std::vector<uint32_t>& Words() const { return m_words; }

  private:
    std::vector<uint32_t> m_words;
};

// A code object over its own copy of the bytes (freed with it: they are not in a game image).
inline CCode* MakeCode(const std::vector<uint32_t>& words, const char* name, uint32_t args, uint32_t locals,
                       int32_t blockLocals = 0)
{
    CCode* code = new CCode(0x7FFFFFF, 0); // no entry of a game: the block is set here
    VMBuffer* block = new VMBuffer();
    block->m_size = int32_t(words.size() * 4);
    block->m_pBuffer = static_cast<uint8_t*>(MEM_ALLOC(uint64_t(block->m_size)));
    memcpy(block->m_pBuffer, words.data(), size_t(block->m_size));
    block->m_numLocals = blockLocals;
    code->m_pVM = block;
    code->m_pName = name;
    code->m_argsCount = args;
    code->m_localsCount = locals;
    return code;
}

// The id of argument0, the built-ins of the arguments registered first where the run has none.
inline uint32_t Argument0()
{
    int32_t base = FindBuiltinVariable("argument_relative");
    if (base < 0)
    {
        AddBuiltinVariable("argument_relative", nullptr, nullptr);
        AddBuiltinVariable("argument", nullptr, nullptr);
        AddBuiltinVariable("argument0", nullptr, nullptr);
        base = FindBuiltinVariable("argument_relative");
    }
    return uint32_t(base + 2);
}

// Calls the Lua function kept in the registry under `function` with n, once a timing iteration;
// returns the last call's result.
inline double LuaCallEachIteration(benchmark::State& state, lua_State* L, int function, lua_Integer n)
{
    double r = 0;
    for (auto _ : state)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, function);
        lua_pushinteger(L, n);
        lua_call(L, 1, 1);
        r = lua_tonumber(L, -1);
        lua_pop(L, 1);
        benchmark::DoNotOptimize(r);
    }
    return r;
}
} // namespace bench
