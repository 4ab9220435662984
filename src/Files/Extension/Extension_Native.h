// Native extension libraries: opening them, binding their functions into the external function
// table, and the one call of each library's initialisation entry with the runner interface.
#pragma once

#include <cstdint>

// Where a library name is looked for. Names from the game data resolve in the bundle only; a
// script's own external_define tries the bundle and then the system loader's search.
enum class NativeExtSearch
{
    BundleOnly,
    BundleThenSystem,
};

constexpr int32_t kNativeExtPathSize = 1024;

// The handle of a library, opening it when needed; path receives the path it was opened under.
void* NativeExt_OpenLibrary(const char* name, char* path, NativeExtSearch search = NativeExtSearch::BundleOnly);
// The index of the function's entry in the external function table, or -1.
int32_t NativeExt_Bind(const char* library, const char* function, int32_t callingKind, int32_t argCount,
                       const int32_t* argKinds, bool resultIsString,
                       NativeExtSearch search = NativeExtSearch::BundleOnly);
// Opens the library, finds the function as binding does and calls it with the one pointer: 0, or
// -1 when the library or the function is missing.
int NativeExt_CallEntry(const char* library, const char* function, const char* argument);
// Binds every native extension file and calls its initialisation entry.
bool Extension_Prepare();
void Extension_PerFrameHook();
void Extension_PreLoadHook();
const char* Platform_FindGameFile();
