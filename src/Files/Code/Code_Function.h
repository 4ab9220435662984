// The built-in function registry, the argument readers built-ins read their arguments with, and the
// scratch area that holds converted argument texts until the call returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"

// The one signature of every built-in: (result, self, other, argument count, arguments).
typedef NativeFunctionFn TRoutine;

// Long enough for every registered name (the longest has 64 characters) and its terminator.
constexpr int32_t BUILTIN_NAME_SIZE = 80;

struct BuiltinFunction
{
    char name[BUILTIN_NAME_SIZE];
    TRoutine function;
    int32_t argCount; // -1: any number
    int32_t reserved; // always -1
};

// Function index space of calls: built-ins from 0, scripts from 100000, extension functions from 500000.
constexpr int32_t FUNCTION_INDEX_SCRIPT = 100000;
constexpr int32_t FUNCTION_INDEX_EXTENSION = 500000;

extern BuiltinFunction* g_BuiltinFunctions;
extern int32_t g_BuiltinFunctionCount;
extern int32_t g_BuiltinFunctionCapacity;

// Appends a record (no duplicate check) and returns its index. The flag is not kept.
int32_t BuiltinRegistry_Add(const char* name, TRoutine function, int32_t argCount, int32_t flag);

// One row of a family's registration table.
struct BuiltinTableRow
{
    const char* name;
    TRoutine function;
    int32_t argCount;
};
// Registers a family's rows in order (each a built-in of the runner's own).
template <size_t N> void BuiltinRegistry_AddTable(const BuiltinTableRow (&rows)[N])
{
    for (const BuiltinTableRow& row : rows)
        BuiltinRegistry_Add(row.name, row.function, row.argCount, 1);
}
void BuiltinRegistry_Replace(const char* name, TRoutine function);
// Scripts, then extension functions, then built-ins; out index -1 and false when none.
bool BuiltinRegistry_Find(const char* name, int32_t* outIndex);
int32_t BuiltinRegistry_ArgCount(int32_t functionIndex);
void BuiltinRegistry_Get(int32_t index, const char** outName, TRoutine* outFunction, int32_t* outArgCount);
void BuiltinRegistry_Free();

// ---- Argument readers ----
//
// Each reads args[index]; a kind it does not take is a script error naming the built-in, the
// argument (from 1) and the kind; with errors suppressed the fallback is returned.
double ArgToReal(RValue* args, int32_t index);
float ArgToFloat(RValue* args, int32_t index);
int32_t ArgToInt32(RValue* args, int32_t index);
uint32_t ArgToUint32(RValue* args, int32_t index);
int64_t ArgToInt64(RValue* args, int32_t index);
int64_t ArgToPtrOrInt(RValue* args, int32_t index);
void* ArgToPtr(RValue* args, int32_t index);
bool ArgToBool(RValue* args, int32_t index);
// String arguments give their own text; converted values live in the scratch area until it is
// reset at the end of the call.
const char* ArgToString(RValue* args, int32_t index);

// "number", "string", ... ; "unknown" for kinds without a name.
const char* ValueKindName(const RValue* value);

// ---- Scratch area ----
//
// A chain of blocks: growing never moves what was handed out. Each nested run of the interpreter
// keeps its own mark, so a reset inside script code that an argument conversion ran (a struct's
// "toString", an accessor) never drops the texts the outer built-in converted before it.
void* ScratchAlloc(uint64_t size);
// Back to the mark of the current depth (the base when no run is nested).
void ScratchReset();
// Frees every block (shutdown and tests).
void ScratchFree();

struct ScratchBlock
{
    ScratchBlock* prev; // the older block
    uint64_t capacity;
    uint64_t used;
    uint64_t pad;       // keeps the data 16-byte aligned
    char* Data() { return reinterpret_cast<char*>(this + 1); }
};
struct ScratchMark
{
    ScratchBlock* block; // null: before any block existed
    uint64_t used;
};
// The area's state, for the inline mark of a run; only Code_Function.cpp changes it otherwise.
extern ScratchBlock* g_ScratchNewest;
extern ScratchMark* g_ScratchMarks;
extern int32_t g_ScratchMarkCount;
extern int32_t g_ScratchMarkCapacity;
// Back to a mark: frees the blocks newer than its block and hands back what came after it.
void ScratchResetTo(const ScratchMark& mark);
// ScratchPushMark when the mark array is full: grows it (no mark when that fails), then pushes.
void ScratchPushMarkGrowing();

// Every run pushes and pops a mark, so the common cases (room for the mark; nothing allocated
// since, or only in the block the mark is in) stay inline.
inline void ScratchPushMark()
{
    if (g_ScratchMarkCount < g_ScratchMarkCapacity) [[likely]]
    {
        ScratchBlock* newest = g_ScratchNewest;
        g_ScratchMarks[g_ScratchMarkCount++] = ScratchMark{newest, newest != nullptr ? newest->used : 0};
    }
    else
        ScratchPushMarkGrowing();
}
inline void ScratchPopMark()
{
    if (g_ScratchMarkCount <= 0)
        return;
    const ScratchMark& mark = g_ScratchMarks[--g_ScratchMarkCount];
    if (mark.block == g_ScratchNewest) [[likely]]
    {
        if (mark.block != nullptr)
            mark.block->used = mark.used;
    }
    else
        ScratchResetTo(mark);
}

// The mark of one nested run: made when the run starts, dropped when it ends.
class ScratchDepth
{
  public:
    ScratchDepth() { ScratchPushMark(); }
    ~ScratchDepth() { ScratchPopMark(); }
    ScratchDepth(const ScratchDepth&) = delete;
    ScratchDepth& operator=(const ScratchDepth&) = delete;
};
