// stand-in: no temporary directory is set on this platform until the file layer sets one.
#include "Files/Code/Code_BuiltinVariables.h"

__attribute__((weak)) const char* Support_GetTempDirectory()
{
    return nullptr;
}
