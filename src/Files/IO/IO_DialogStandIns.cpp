// stand-in: the platform's file dialogs and the debugger thread are not built yet. Each is weak,
// so the real operation replaces it when its unit is linked in.
#include <cstdint>

#include "Files/Base/Common.h"
#include "Files/Base/StandIn.h"
#include "Files/IO/IO_Dialog.h"

// stand-in: the platform layer's file dialogs, which pick nothing on Linux.
STAND_IN const char* Platform_GetOpenFileName(const char* filter)
{
    return nullptr;
}
STAND_IN const char* Platform_GetSaveFileName(const char* filter)
{
    return nullptr;
}
