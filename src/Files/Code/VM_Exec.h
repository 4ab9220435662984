// The interpreter's entry and its execution contexts.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"
#include "Files/Code/VM_Error.h"

class CCode;
class CInstance;
class CScriptRef;
class ZVObjectBase;

// The name of the built-in being called; the argument readers put it into their error texts.
extern const char* g_CurrentBuiltinName;
// The running script's arguments.
extern int32_t g_CurrentArgCount;
extern RValue* g_CurrentArgs;

// One run of the interpreter.
// stand-in: only the fields the variable access reads.
struct VMExec
{
    VMExec* pPrev;
    CScriptRef* pFunction;       // innermost running script's function object, or null
    ZVObjectBase* pStaticObject; // that function's static object, may be null
};
extern VMExec* g_pCurrentExec;

// Runs a code object's bytecode for self and other into result.
// stand-in: runs nothing; counts the call and remembers its arguments for the callers' tests.
void VM_Execute(CCode* code, CInstance* self, CInstance* other, RValue* result, ZVObjectBase* locals,
                int32_t argc, RValue* args, void* unused1, void* unused2);

struct VMExecuteRecord
{
    int32_t calls;
    CCode* code;
    CInstance* self;
    CInstance* other;
    RValue* result;
    int32_t argc;
    RValue* args;
};
// stand-in: what the last VM_Execute calls were given.
extern VMExecuteRecord g_VMExecuteRecord;
