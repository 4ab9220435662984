// Code objects (one compiled block of the game each), running them, the code list of room
// creation codes, the saved-game encoding of a value and the code unit's tagged memory.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Debug/Profiler.h"

class IBuffer;
class CInstance;

// What a direct script call needs of its target, resolved on the first call instead of on every
// one (the interpreter's call path fills it). It holds while its block and handler array are the
// code's current ones.
struct CCodeCallEntry
{
    VMBuffer* block = nullptr; // null: not resolved
    VMHandler* handlers = nullptr;
    int32_t* indices = nullptr;
    uint8_t* bytes = nullptr;
    int32_t length = 0;
    int32_t entryOffset = 0;
    int32_t entryIndex = 0;
    int32_t argsCount = 0;
    // 1: a call makes no locals object and is no constructor; 2: the same while the game's
    // bytecode is the current one (code with no locals); 0: neither.
    int32_t plain = 0;
};

class CCode
{
  public:
    // creationIndex: the code index, bit 31 set for a constructor; flag 0 for every engine code.
    CCode(int32_t creationIndex, int32_t flag);
    virtual ~CCode();
    CCode(const CCode&) = delete;
    CCode& operator=(const CCode&) = delete;

    const char* GetSource() const { return m_pSource; }
    // The prototype shared by method values of this code, made on first use.
    ZVObjectBase* GetMethodPrototype();

    CCode* m_pNext = nullptr;       // the global list, newest first
    uint32_t m_kind = 1;            // 1 block, 2 expression, 3 constant value
    const char* m_pSource = nullptr;
    RValue m_value;                 // what kind 3 yields
    VMBuffer* m_pVM = nullptr;      // null when the code index has no entry
    VMBuffer* m_pVMDebugInfo = nullptr;
    const char* m_pCurrentSource = nullptr;
    const char* m_pName = nullptr;  // inside the game data image; null when no entry
    int32_t m_index = 0;
    uint32_t m_offset = 0;          // entry offset within the bytecode
    uint32_t m_localsCount = 0;
    uint32_t m_argsCount = 0;
    uint32_t m_flags = 0;           // bit 31 constructor, bits 0-2 the argument word's top bits
    ZVObjectBase* m_pPrototype = nullptr;
    CCodeCallEntry m_callEntry;
};

extern CCode* g_pFirstCode;
extern int32_t g_TotalCodeBlocks;

// False: "-oldexec", the interpreter does not run.
extern bool g_VMEnabled;
// Whether an event's code runs in the interpreter: script code with a non-empty block while the
// interpreter is on (VM_ExecuteEvent); anything else takes Code_ExecuteEvent's general path.
inline bool Code_RunsInInterpreter(const CCode* code)
{
    return g_VMEnabled && code != nullptr && (code->m_kind == 1 || code->m_kind == 2) && code->m_pVM != nullptr &&
           code->m_pVM->m_size > 0;
}

// The code list of room and instance creation codes.
extern CCode** g_CodeList;
extern int32_t g_CodeListCount;
extern int32_t g_CodeListCapacity;
int32_t CodeList_Add(int32_t codeIndex, int32_t flag);
CCode* CodeList_Get(int32_t index);
// Deletes the listed code objects and the list (game end).
void CodeList_Free();

// Runs the block for self and other with the current script arguments; always true.
bool Code_Execute(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t flag = 0);
// An event's run: Code_Execute with event code's argument_relative (0) and the result dropped.
void Code_ExecuteEvent(CInstance* self, CInstance* other, CCode* code);

// A code run's profiler entry. Enter and Leave do nothing while the profiler is off: the test
// stays inline. Leave is tested again at the end, for a profiler switched on during the run.
struct ProfilerEntry
{
    explicit ProfilerEntry(int32_t id)
    {
        if (g_Profiler.m_active)
            g_Profiler.Enter(1, id);
    }
    ~ProfilerEntry()
    {
        if (g_Profiler.m_active)
            g_Profiler.Leave();
    }
};
void Code_Finalize();

// The native "toString" of method values.
void Method_toString(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
ZVObjectBase* Method_GetPrototype();

// The saved-game encoding of one value (arrays recursively).
void Value_Serialise(const RValue* value, IBuffer* buffer);
// False when the bytes run out or describe an impossible array; the value is then left well formed.
bool Value_Deserialise(RValue* value, IBuffer* buffer);

void* Code_Alloc(uint64_t size);
void* Code_Realloc(void* block, uint64_t size);
void Code_Free(void* block);
