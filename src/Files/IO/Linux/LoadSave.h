// The file layer: script names resolved into the save area or the game bundle, whole-file reads.
#pragma once

#include <cstdint>

// stand-in: only the whole-file readers and existence tests; path resolution, the whitelist and the
// writers come with the file layer. The save area is the current directory, the bundle "assets/".
bool LoadSave_SaveFileExists(const char* name);
bool LoadSave_BundleFileExists(const char* name);

// New memory-manager block holding the whole file and a terminating zero byte, or null.
char* LoadSave_ReadFile(const char* path, int64_t* outSize = nullptr);
char* LoadSave_ReadSaveFile(const char* name, int64_t* outSize = nullptr);
char* LoadSave_ReadBundleFile(const char* name, int64_t* outSize = nullptr);
