#include "Files/Extension/Extension_Main.h"

#include <cstring>

// stand-in: see the header.
ExtensionFunction* g_ExtensionFunctions = nullptr;
int32_t g_ExtensionFunctionCount = 0;

int32_t Extension_FindFunction(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int32_t i = 0; i < g_ExtensionFunctionCount; ++i)
        if (g_ExtensionFunctions[i].name != nullptr && strcmp(g_ExtensionFunctions[i].name, name) == 0)
            return i;
    return -1;
}

int32_t Extension_GetArgCount(int32_t id)
{
    return id >= 0 && id < g_ExtensionFunctionCount ? g_ExtensionFunctions[id].argCount : -100;
}
