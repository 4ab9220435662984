// The file layer: script names resolved into the save area or the game bundle, whole-file reads
// and writes. Resolved paths never leave the two areas: names that climb out with "..", absolute
// names and paths over kLoadSavePathMax bytes are refused.
#pragma once

#include <cstddef>
#include <cstdint>

class IniFile;

constexpr size_t kLoadSavePathMax = 2048;

// Game option bit 28: the game lifts its own file-system restriction; names are used unchanged.
extern bool g_FileSystemUnrestricted;

// 0, or -1 when the name is null or refused (the output is then empty). out holds kLoadSavePathMax.
int32_t LoadSave_SavePath(char* out, const char* name);
int32_t LoadSave_BundlePath(char* out, const char* name);
// As LoadSave_SavePath with the save directory given.
int32_t LoadSave_SavePathIn(char* out, const char* name, const char* saveDirectory);

bool LoadSave_SaveFileExists(const char* name);
bool LoadSave_BundleFileExists(const char* name);

// New memory-manager block holding the whole file and a terminating zero byte, or null (also for
// a directory or another file that is not a regular file).
char* LoadSave_ReadFile(const char* path, int64_t* outSize = nullptr);
char* LoadSave_ReadSaveFile(const char* name, int64_t* outSize = nullptr);
char* LoadSave_ReadBundleFile(const char* name, int64_t* outSize = nullptr);

// Writes into the save area through a temporary file beside the target, renamed over it: false on
// any failure, and the previous file stays whole.
bool LoadSave_WriteFile(const char* name, const void* data, int64_t length);
bool LoadSave_DeleteSaveFile(const char* name);
// The path as given (not resolved); false when it cannot be written, the system error printed.
bool _WriteFile(const char* path, const void* data, int64_t length);
bool LoadSave_PathExists(const char* path);
int64_t LoadSave_FileSize(const char* path);
// Appends the name lower-cased to the text in out (room kLoadSavePathMax); the new end.
char* LoadSave_AppendLower(char* out, const char* name);
void LoadSave_ApplyOptions(IniFile* ini);
