// Linux file-system support.
#pragma once

// True when the name exists in the save area, else in the bundle.
bool File_Exists(const char* name);
bool File_IsDirectory(const char* path);
// Does nothing on this platform.
void File_RemoveDirectory(const char* path);
// These texts are new copies the caller frees.
// The part after the last "/" or "\", or the whole path.
char* File_NamePart(const char* path);
// The part from the last "." on, the point included; empty when there is none.
char* String_ExtensionPart(const char* name);
// The whole name: there are no drives here.
char* File_DrivePart(const char* name);
// The variable's value, or null when it is not set.
char* Support_GetEnv(const char* name);

// Creates the directory and all missing parents; true when it exists afterwards.
bool File_MakeDirectories(const char* path);
// Creates the directory part of a path (up to its last "\", else its last "/"), recursively.
void File_EnsureDirectory(const char* path);

void FileSystem_Init();
void FileSystem_Shutdown();
// A copy of the temporary directory's path (the caller frees it), or null when none is set.
const char* Support_GetTempDirectory();
