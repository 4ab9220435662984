// Linux file-system support.
#pragma once

// Creates the directory and all missing parents; true when it exists afterwards.
bool File_MakeDirectories(const char* path);
// Creates the directory part of a path (up to its last "\", else its last "/"), recursively.
void File_EnsureDirectory(const char* path);

void FileSystem_Init();
void FileSystem_Shutdown();
// A copy of the temporary directory's path (the caller frees it), or null when none is set.
const char* Support_GetTempDirectory();
