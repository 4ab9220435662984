// The table of bound external functions (native functions of extension libraries and those that
// scripts define at run time) and the calls through it.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

class CInstance;

struct ExternalFunction
{
    char* libraryPath;   // the path the library was opened under
    void* handle;        // null once the library was released
    char* functionName;
    void* symbol;
    int32_t callingKind; // 0 and 1 plain C, 2 the built-in signature
    int32_t argCount;    // 0 to 16
    int32_t argKinds[17]; // 0 real, 1 string
    int32_t resultKind;  // 0 real, 1 string
};

extern ExternalFunction** g_ExternalFunctions;
extern int32_t g_ExternalFunctionCapacity;
extern int32_t g_ExternalFunctionCount;

// The entry, or null for a negative index or one not below the count.
ExternalFunction* ExternalCall_GetEntry(int32_t index);
// A new cleared entry at the next index (not counted until the caller counts it).
ExternalFunction* ExternalCall_NewEntry();
// Calls entry `index` with script arguments. The result is the real 0 when nothing is called.
void ExternalCall_Call(CInstance* self, CInstance* other, int32_t index, int32_t argc, RValue* args, RValue* result);
// Releases a library and detaches every entry bound to it.
void NativeExt_FreeLibrary(const char* libraryPath);
// Frees every entry and the table (the libraries stay open).
void ExternalCall_FreeTable();
