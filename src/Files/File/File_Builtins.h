// The file unit's built-ins: file handles, INI, the file system, file names and the process.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"

// Clears the handle tables and registers the built-ins of the unit in their fixed order.
void File_RegisterBuiltins();
// Game end: every open binary handle written back and closed (text handles are not written), and
// every pending asynchronous request deleted.
void File_CloseAll();
void File_Init();

// The glob search of both areas: each match handed to FileFind_AddName, save area first.
void Platform_GlobFiles(const char* savePattern, const char* bundlePattern);
void FileFind_AddName(const char* name);

#define FILE_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
FILE_BUILTIN(F_IniOpenFromString);
FILE_BUILTIN(F_IniOpen);
FILE_BUILTIN(F_IniClose);
FILE_BUILTIN(F_IniReadString);
FILE_BUILTIN(F_IniReadReal);
FILE_BUILTIN(F_IniWriteString);
FILE_BUILTIN(F_IniWriteReal);
FILE_BUILTIN(F_IniKeyExists);
FILE_BUILTIN(F_IniSectionExists);
FILE_BUILTIN(F_IniKeyDelete);
FILE_BUILTIN(F_IniSectionDelete);
FILE_BUILTIN(F_HttpPostString);
FILE_BUILTIN(F_HttpGet);
FILE_BUILTIN(F_HttpGetFile);
FILE_BUILTIN(F_HttpRequest);
FILE_BUILTIN(F_HttpGetRequestCrossOrigin);
FILE_BUILTIN(F_HttpSetRequestCrossOrigin);
#undef FILE_BUILTIN
