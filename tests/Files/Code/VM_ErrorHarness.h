// Drives the exception protocol through the real interpreter entry, run loop and frames.
//
// A code block here is a list of "step" words: each word's immediate picks a test step (a C++
// function of the stack pointer and the context), so a block does exactly what a test says at
// every instruction boundary while VM_Execute, VM_RunLoop, VM_PopFrame and the pending-exception
// checks are the engine's own. The built-in call and the script call follow the interpreter's
// call protocol (arguments pushed first on top; a pending exception makes the call return at once).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Frame.h"
#include "Platform/MemoryManager.h"

namespace errharness
{
typedef std::function<uint8_t*(uint8_t* sp, VMExec* exec)> Step;

inline std::vector<Step>& Steps()
{
    static std::vector<Step> steps;
    return steps;
}

inline uint8_t* StepHandler(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    return Steps()[size_t(uint16_t(word & 0xFFFF))](sp, exec);
}

// The word that runs step n; it occupies one slot whose handler the harness replaces.
inline uint32_t StepWord(int32_t n) { return VMI_Make(VMOB_PUSHIMMEDIATE, 0, 0, uint32_t(n)); }

inline RValue* Top(uint8_t* sp) { return reinterpret_cast<RValue*>(sp); }

inline uint8_t* Push(uint8_t* sp, const RValue& value)
{
    sp -= sizeof(RValue);
    memcpy(static_cast<void*>(sp), &value, sizeof(RValue));
    return sp;
}

inline RValue Real(double d)
{
    RValue v;
    SetUndefined(&v);
    v.kind = VALUE_REAL;
    v.val = d;
    return v;
}

inline RValue String(const char* text)
{
    RValue v;
    SetUndefined(&v);
    InitStringValue(&v, text);
    return v;
}

inline std::string TextOf(const RValue* v)
{
    return (v->kind & KIND_MASK) == VALUE_STRING && v->pRefString != nullptr ? v->pRefString->Get() : "<not a string>";
}

// The interpreter's built-in call: the arguments (handed over) pushed with the first on top, the
// routine called with their address, the arguments released; a pending exception returns at
// once (the handler's stack position is the search's); otherwise the result is pushed in place
// of the arguments.
inline uint8_t* CallBuiltin(uint8_t* sp, VMExec* exec, TRoutine routine, std::vector<RValue> args = {})
{
    for (size_t i = args.size(); i-- > 0;)
        sp = Push(sp, args[i]);
    RValue result;
    SetUndefined(&result);
    routine(result, exec->pSelf, exec->pOther, int32_t(args.size()), reinterpret_cast<RValue*>(sp));
    g_pCurrentExec = exec;
    for (size_t i = 0; i < args.size(); ++i)
    {
        FreeValue(reinterpret_cast<RValue*>(sp) + i);
        SetUndefined(reinterpret_cast<RValue*>(sp) + i);
    }
    if (g_ExceptionPending)
    {
        FreeValue(&result);
        return sp;
    }
    sp += sizeof(RValue) * args.size();
    return Push(sp, result);
}

// The interpreter's script call inside a run: the arguments (handed over) become the callee's
// array, a frame record below them saves the caller, and the context switches to the callee.
inline uint8_t* CallScript(uint8_t* sp, VMExec* exec, CCode* callee, std::vector<RValue> args = {})
{
    for (size_t i = args.size(); i-- > 0;)
        sp = Push(sp, args[i]);
    RValue* array = reinterpret_cast<RValue*>(sp);
    memset(sp - sizeof(VMFrame), 0, sizeof(VMFrame));
    VMFrame* frame = VM_SaveCaller(sp, exec, nullptr);

    VMBuffer* block = callee->m_pVM;
    PrepareJumpTable(block);
    exec->pCode = callee;
    exec->pBlock = block;
    exec->pCodeBytes = block->m_pBuffer;
    exec->codeLength = block->m_size;
    exec->pHandlers = block->m_pHandlers;
    exec->pIndices = block->m_pIndices;
    exec->pName = callee->m_pName;
    exec->pDebugInfo = callee->m_pVMDebugInfo;
    exec->pSource = callee->m_pSource;
    exec->pFrame = frame;
    exec->pArgs = array;
    exec->argCount = int32_t(args.size());
    exec->pLocals = nullptr;
    exec->localsBorrowed = 1;
    exec->nextOffset = int32_t(callee->m_offset);
    exec->nextIndex = block->m_pIndices[callee->m_offset / 4];
    ++exec->callDepth;
    g_CurrentArgs = array;
    g_CurrentArgCount = exec->argCount;
    return reinterpret_cast<uint8_t*>(frame);
}

// Installs the step handler for the test's life and owns the code objects it makes.
class Harness
{
  public:
    Harness()
    {
        m_saved = g_VMHandlers.slot[VMO_PUSHIMMEDIATE];
        g_VMHandlers.slot[VMO_PUSHIMMEDIATE] = StepHandler;
        Steps().clear();
    }
    ~Harness()
    {
        for (CCode* code : m_codes)
            delete code;
        g_VMHandlers.slot[VMO_PUSHIMMEDIATE] = m_saved;
        Steps().clear();
        Exception_Reset();
        g_pCurrentExec = nullptr;
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    int32_t Add(Step step)
    {
        Steps().push_back(std::move(step));
        return int32_t(Steps().size() - 1);
    }

    // The offset of the word at position i of a block.
    static int32_t At(int32_t i) { return 4 * i; }

    // A code object whose block runs the steps in order. code may come from the game data (its
    // block is replaced, its name, source and line table kept); without one a bare code object
    // named name is made.
    CCode* Code(const char* name, const std::vector<int32_t>& steps, CCode* code = nullptr)
    {
        if (code == nullptr)
            code = new CCode(0x7FFFFFF0, 0); // no such entry: no block yet
        else
            delete code->m_pVM;
        const size_t bytes = 4 * steps.size();
        uint8_t* block = static_cast<uint8_t*>(MemoryManager_Alloc(bytes, __FILE__, __LINE__, true));
        for (size_t i = 0; i < steps.size(); ++i)
        {
            const uint32_t word = StepWord(steps[i]);
            memcpy(block + 4 * i, &word, 4);
        }
        code->m_pVM = new VMBuffer();
        code->m_pVM->m_pBuffer = block;
        code->m_pVM->m_size = int32_t(bytes);
        if (name != nullptr)
            code->m_pName = name;
        code->m_flags |= 4; // runs without a locals object
        code->m_offset = 0;
        m_codes.push_back(code);
        return code;
    }

    // Runs a code object as an event would: a fresh run with no arguments.
    static void Run(CCode* code, RValue* result = nullptr)
    {
        VM_Execute(code, nullptr, nullptr, result, nullptr, 0, nullptr);
    }

  private:
    VMHandler m_saved;
    std::vector<CCode*> m_codes;
};
} // namespace errharness
