// Script file handles: the whole file read into a grow buffer at opening, every read, write and
// seek done on the buffer, and the buffer written back in one piece when a written handle closes.
#pragma once

#include <cstddef>
#include <cstdint>

class IBuffer;

struct FileHandle
{
    IBuffer* buffer;
    bool textMode;
    char* path; // where the buffer goes back on closing; null for handles only read
    bool written;
};

// Mode letters anywhere in the text: "r" read, "w" write, "a" append, "t" text, "+" update. Null
// when the file exists nowhere and no letter writes.
FileHandle* LoadSave_FOpen(const char* path, const char* mode);
// Writes a written handle back; false when that write failed.
bool LoadSave_FClose(FileHandle* handle);
int32_t LoadSave_FTell(FileHandle* handle);
int32_t LoadSave_FSeek(FileHandle* handle, int32_t offset, int32_t whence);
bool LoadSave_FEof(FileHandle* handle);
bool LoadSave_FEoln(FileHandle* handle);
// 0..255, or -1 at the end (the position still moves one further).
int32_t LoadSave_FGetChar(FileHandle* handle);
double LoadSave_FReadReal(FileHandle* handle);
int32_t LoadSave_FRead(FileHandle* handle, void* destination, int32_t size, int32_t count);
int32_t LoadSave_FWrite(FileHandle* handle, const void* source, int32_t size, int32_t count);
// LF not preceded by CR goes out as CR LF; the number of bytes written.
int32_t LoadSave_FWriteText(FileHandle* handle, const char* text);

// snprintf in the "C" locale, whatever the process's locale.
int File_FormatC(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
