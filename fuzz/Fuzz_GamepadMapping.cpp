// A controller mapping text: every line parsed and listed, each listed mapping written back and
// parsed again, and a lookup by the input's first 16 bytes.
#include <cstring>

#include "Fuzz.h"
#include "Files/IO/Gamepad_Class.h"
#include "Platform/MemoryManager.h"
#include "Files/IO/Linux/IO_Evdev.h"

FUZZ_TARGET(GamepadMapping)
{
    FuzzQuiet quiet;
    Gamepad_ShutdownLinux();
    Gamepad_FreeMappings();
    Gamepad_ParseMappings(reinterpret_cast<const char*>(data), int64_t(size));
    for (const GamepadMapping* m = g_GamepadMappings; m != nullptr; m = m->next)
    {
        char* line = Gamepad_MappingToString(m);
        Gamepad_DropMapping(Gamepad_ParseMapping(line));
        MemoryManager_Free(line);
    }
    uint8_t guid[16] = {};
    memcpy(guid, data, size < 16 ? size : 16);
    Gamepad_FindMapping(guid);
    Gamepad_FreeMappings();
    return 0;
}
