// Linux platform services outside the window: integer formatting, operating-system and OpenGL
// information, the machine id, the locale's language and the system opener for URLs.
#pragma once

#include <cstdint>

// Writes value in base 2..36 into buffer (at least 34 bytes) and returns it; other bases give "".
char* Platform_IntToString(int32_t value, char* buffer, int32_t base);

double Platform_GetOSType();
// The release number "lsb_release -r" prints, or -1 when the command cannot be started.
double Platform_GetOSVersion();
// The command the OS version runs; tests point it at a program of their own.
extern const char* g_LsbReleaseCommand;

// A new ds_map with the three OpenGL strings; its id.
int32_t Platform_CreateInfoMap();

// The first 256 bytes of the first machine-id file that opens, as they stand, in a new copy;
// "NOT YET SUPPORTED" when none opens.
void Platform_GetMachineId(char** out);
extern const char* g_MachineIdPaths[2];
// What scripts see in its place: a digest of the id and the game's id block, so that the id
// itself never leaves the engine and two games get unrelated values.
void Platform_HashMachineId(const char* id, char out[41]);

// The two-letter language of the environment's locale ("en" when it names none that exists).
const char* Platform_GetLanguage();
const char* Platform_GetRegion();

// Starts the system opener on the text without waiting; finished openers are reaped here and at
// shutdown. Always 0.
int32_t Platform_OpenURL(const char* text);
void Platform_ReapOpeners(bool wait);
extern const char* g_OpenerPath;
