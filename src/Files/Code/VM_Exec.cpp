#include "Files/Code/VM_Exec.h"

#include <cstdarg>
#include <cstdio>

#include "Files/Code/Code_Function.h"

const char* g_CurrentBuiltinName = "";
int32_t g_CurrentArgCount = 0;
RValue* g_CurrentArgs = nullptr;
VMExec* g_pCurrentExec = nullptr;
VMExecuteRecord g_VMExecuteRecord = {};

// stand-in: the interpreter is not built yet. A run keeps the argument scratch area of the
// caller intact, as the real one must.
void VM_Execute(CCode* code, CInstance* self, CInstance* other, RValue* result, ZVObjectBase* locals,
                int32_t argc, RValue* args, void* unused1, void* unused2)
{
    ScratchDepth depth;
    ++g_VMExecuteRecord.calls;
    g_VMExecuteRecord.code = code;
    g_VMExecuteRecord.self = self;
    g_VMExecuteRecord.other = other;
    g_VMExecuteRecord.result = result;
    g_VMExecuteRecord.argc = argc;
    g_VMExecuteRecord.args = args;
}
