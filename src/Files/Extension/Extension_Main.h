// Native extension functions.
// stand-in: a table of names and argument counts; the extension issue brings the real packages.
#pragma once

#include <cstdint>

struct ExtensionFunction
{
    const char* name;
    int32_t argCount;
};
extern ExtensionFunction* g_ExtensionFunctions;
extern int32_t g_ExtensionFunctionCount;

// The id of the function with that name, or -1.
int32_t Extension_FindFunction(const char* name);
// Its declared argument count, or -100 for an unknown id.
int32_t Extension_GetArgCount(int32_t id);
