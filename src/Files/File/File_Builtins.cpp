/*
 * Implements the script functions for binary and text files, directories, file searches, file
 * names and process parameters, and registers them together with the ini, http, json, zip and csv
 * ones. Scripts hold open files as slot numbers into two fixed tables, one for binary and one for
 * text files, and a handler checks the slot before it touches the handle. Names resolve to the
 * save area first and the bundle second when something is read, while deleting, renaming and
 * directory changes work in the save area only. A single shared state serves the file search, so
 * starting a new one ends the last. File_RegisterBuiltins clears both tables and File_CloseAll
 * empties them again.
 */
#include "Files/File/File_Builtins.h"

#include <glob.h>
#include <iconv.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/File/File_Handle.h"
#include "Files/File/File_Json.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "Files/Support/Support_Async.h"
#include "Platform/MemoryManager.h"

namespace
{
// Slot 0 is never given out, so scripts see numbers 1 to 31 and can have 31 files of each sort
// open at once.
constexpr int32_t kSlots = 32;

// The slot owns path and handle. The path is kept because file_bin_rewrite opens the file again by
// it; mode is the script's argument, 0 for reading and 1 for writing.
struct BinarySlot
{
    char* path;
    int32_t mode;
    FileHandle* handle;
};
// The slot owns both the name and the handle.
struct TextSlot
{
    char* name;
    FileHandle* handle;
};

BinarySlot s_bin[kSlots];
bool s_binOpen[kSlots];
TextSlot s_text[kSlots];
// 0 is free, 1 open for reading, 2 open for writing or appending. It runs parallel to s_text and
// must change together with it.
int32_t s_textState[kSlots];

// The one running search. The list and its strings come from realloc and strdup, so they go back
// through free and not through MEM_FREE; active is set only when a search found something.
struct FindState
{
    int32_t index = 0;
    int32_t count = 0;
    char** names = nullptr;
    bool active = false;
} s_find;

// Harmless without a search: the count is then 0 and free accepts a null list.
void FreeFind()
{
    for (int32_t i = 0; i < s_find.count; ++i)
        free(s_find.names[i]);
    free(s_find.names);
    s_find = FindState();
}

void SetReal(RValue& result, double v)
{
    SetRealValue(&result, v);
}

// A null text becomes the empty string, which lets callers pass on a lookup that found nothing.
void SetText(RValue& result, const char* text)
{
    SetStringValue(&result, text != nullptr ? text : "");
}

// Takes over a buffer of the memory manager: the result is set first, since the text is gone after
// the free.
void SetOwnedText(RValue& result, char* text)
{
    SetText(result, text);
    MEM_FREE(text);
}

// The save-area path when the name is there, else the bundle path when it is there; false (out
// empty) when neither.
bool ResolveExisting(char* out, const char* name)
{
    out[0] = '\0';
    // A save file hides a bundle file of the same name. If its path cannot be built the answer is
    // false, without a try at the bundle.
    if (LoadSave_SaveFileExists(name)) return LoadSave_SavePath(out, name) == 0;
    if (LoadSave_BundleFileExists(name)) return LoadSave_BundlePath(out, name) == 0;
    return false;
}

// Returns the lowest free slot but does not mark it. The caller sets s_binOpen once the file is
// really open, so a failed open uses up no slot.
int32_t FreeBinarySlot()
{
    for (int32_t i = 1; i < kSlots; ++i)
        if (!s_binOpen[i]) return i;
    ReportScriptError("Cannot open another file (maximum exceeded).");
    return -1;
}

// Like FreeBinarySlot, it only looks; TakeTextSlot is what claims the slot.
int32_t FreeTextSlot()
{
    for (int32_t i = 1; i < kSlots; ++i)
        if (s_textState[i] == 0) return i;
    ReportScriptError("Cannot open another file (maximum exceeded).");
    return -1;
}

// Turns argument 0 into an open slot, or null for a number out of range or not open. It reports
// nothing, so each caller can give its own message.
BinarySlot* OpenBinary(RValue* args)
{
    const int32_t slot = ArgToInt32(args, 0);
    if (slot < 1 || slot >= kSlots || !s_binOpen[slot]) return nullptr;
    return &s_bin[slot];
}

// The slot must be in range and open, which the callers check first. Handle and path are released
// before the slot is cleared, as clearing drops the only pointers to them.
void CloseBinary(int32_t slot)
{
    LoadSave_FClose(s_bin[slot].handle);
    MEM_FREE(s_bin[slot].path);
    s_bin[slot] = BinarySlot{};
    s_binOpen[slot] = false;
}

// The handle of a text slot in the wanted state, else the error.
FileHandle* TextHandle(RValue* args, int32_t state, const char* error)
{
    const int32_t slot = ArgToInt32(args, 0);
    // The state has to match exactly: a file opened for appending is in state 2, so the reading
    // functions refuse it.
    if (slot < 1 || slot >= kSlots || s_textState[slot] != state || s_text[slot].handle == nullptr)
    {
        ReportScriptError("%s", error);
        return nullptr;
    }
    return s_text[slot].handle;
}

constexpr const char kNotForReading[] = "File is not opened for reading.";
constexpr const char kNotForWriting[] = "File not opened for writing.";

// Takes a text slot for the handle; -1 when none is free (the handle is then closed unwritten).
int32_t TakeTextSlot(const char* name, FileHandle* handle, int32_t state, int32_t slot)
{
    MEM_FREE(s_text[slot].name);
    // The name is duplicated because callers pass a path from their own stack; the handle itself
    // passes to the slot.
    s_text[slot].name = StringDuplicate(name);
    s_text[slot].handle = handle;
    s_textState[slot] = state;
    return slot;
}
} // namespace

// ---- Binary files ----

void F_FileBinOpen(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // Set first, so that every early return below hands the script -1.
    SetReal(result, -1);
    const char* name = ArgToString(args, 0);
    const int32_t mode = ArgToInt32(args, 1);
    const int32_t slot = FreeBinarySlot();
    if (slot < 0) return;
    char path[kLoadSavePathMax];
    // An existing file is opened where it is found. Only a name that is in neither area gets a new
    // path in the save area.
    if (!ResolveExisting(path, name) && LoadSave_SavePath(path, name) != 0)
    {
        ReleaseLog("Error opening binary file %s\n", name);
        return;
    }
    // Only for the writing modes, where the file and its directories may not exist yet.
    if (mode != 0) File_EnsureDirectory(path);
    FileHandle* h = LoadSave_FOpen(path, mode == 0 ? "rb" : mode == 1 ? "wb" : "rw");
    if (h == nullptr)
    {
        ReleaseLog("Error opening binary file %s\n", name);
        return;
    }
    MEM_FREE(s_bin[slot].path);
    // The slot needs its own copy of the path, since the local buffer ends with this call.
    s_bin[slot] = BinarySlot{StringDuplicate(path), mode, h};
    s_binOpen[slot] = true;
    SetReal(result, slot);
}

// Empties an open file by closing it and opening the same path again with "wb+". The slot number
// stays valid for the script.
void F_FileBinRewrite(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    BinarySlot* s = OpenBinary(args);
    if (s == nullptr)
    {
        ReportScriptError("Trying to rewrite unopened file.");
        return;
    }
    LoadSave_FClose(s->handle);
    s->handle = LoadSave_FOpen(s->path, "wb+");
    s->handle->buffer->m_seek = 0;
    // From here on file_bin_read_byte refuses this slot, even if it was first opened for reading.
    s->mode = 1;
}

void F_FileBinClose(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (OpenBinary(args) == nullptr)
    {
        ReportScriptError("Trying to close unopened file.");
        return;
    }
    // The lookup above has proved that the number is in range and open, as CloseBinary requires.
    CloseBinary(ArgToInt32(args, 0));
}

void F_FileBinSeek(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    BinarySlot* s = OpenBinary(args);
    if (s == nullptr)
    {
        ReportScriptError("File is not opened.");
        return;
    }
    // Origin 0 counts from the start of the file, as SEEK_SET does.
    LoadSave_FSeek(s->handle, ArgToInt32(args, 1), 0);
}

void F_FileBinSize(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    BinarySlot* s = OpenBinary(args);
    if (s == nullptr)
    {
        ReportScriptError("File is not opened.");
        return;
    }
    SetReal(result, s->handle->buffer->m_size);
}

void F_FileBinPosition(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    BinarySlot* s = OpenBinary(args);
    if (s == nullptr)
    {
        ReportScriptError("File is not opened.");
        return;
    }
    SetReal(result, LoadSave_FTell(s->handle));
}

void F_FileBinReadByte(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    BinarySlot* s = OpenBinary(args);
    if (s == nullptr)
    {
        ReportScriptError("File is not opened.");
        return;
    }
    uint8_t byte = 0;
    // Reading in write mode and reading past the end end the same way: the result is 0 and an
    // error is reported.
    if (s->mode == 1 || LoadSave_FRead(s->handle, &byte, 1, 1) != 1)
    {
        SetReal(result, 0);
        ReportScriptError("Error reading byte.");
        return;
    }
    SetReal(result, byte);
}

void F_FileBinWriteByte(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    BinarySlot* s = OpenBinary(args);
    if (s == nullptr)
    {
        ReportScriptError("File is not opened.");
        return;
    }
    // Writing to a file opened for reading is ignored without an error.
    if (s->mode == 0) return;
    // Only the low eight bits are kept: 256 writes 0, 257 writes 1 and -1 writes 255.
    const uint8_t byte = uint8_t(ArgToInt32(args, 1));
    LoadSave_FWrite(s->handle, &byte, 1, 1);
}

// ---- Text files ----

void F_FileTextOpenFromString(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, -1);
    // Numbers are refused rather than turned into text; the script then gets -1.
    if ((args[0].kind & KIND_MASK) != VALUE_STRING)
    {
        ReleaseLog("ERROR!!! :: wrong type for filename\n");
        return;
    }
    const int32_t slot = FreeTextSlot();
    if (slot < 0) return;
    const char* text = args[0].pRefString != nullptr ? args[0].pRefString->Get() : "";
    const int32_t length = int32_t(strlen(text));
    // The handle wraps a memory buffer and no file is opened, yet the text reading functions work
    // on it like on any other. The length comes from strlen, so the content ends at the first zero
    // byte.
    auto* b = new Buffer_Standard(length, BUFFER_GROW, 1);
    if (length > 0) memcpy(b->m_pData, text, size_t(length));
    // The memcpy goes around the buffer's own writing, so the used size has to be set by hand.
    b->m_usedSize = length;
    auto* h = static_cast<FileHandle*>(MEM_ALLOC(sizeof(FileHandle)));
    h->buffer = b;
    SetReal(result, TakeTextSlot("FileFromString", h, 1, slot));
}

void F_FileTextOpenRead(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, -1);
    const char* name = ArgToString(args, 0);
    char path[kLoadSavePathMax];
    if (!ResolveExisting(path, name))
    {
        ReleaseLog("ERROR!!! :: Failed to open file: %s\n", name);
        return;
    }
    // Looked for only after the file was found, so a missing file never causes the error about too
    // many open files.
    const int32_t slot = FreeTextSlot();
    if (slot < 0) return;
    FileHandle* h = LoadSave_FOpen(path, "rt");
    if (h == nullptr)
    {
        ReleaseLog("ERROR!!! :: Failed to open file: %s\n", path);
        return;
    }
    SetReal(result, TakeTextSlot(path, h, 1, slot));
}

// Writes to the save area only, whatever the bundle holds under that name. Failures give -1
// without a log line.
void F_FileTextOpenWrite(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, -1);
    const char* name = ArgToString(args, 0);
    char path[kLoadSavePathMax];
    if (LoadSave_SavePath(path, name) != 0 || path[0] == '\0') return;
    const int32_t slot = FreeTextSlot();
    if (slot < 0) return;
    File_EnsureDirectory(path);
    FileHandle* h = LoadSave_FOpen(path, "w");
    if (h == nullptr) return;
    SetReal(result, TakeTextSlot(path, h, 2, slot));
}

void F_FileTextOpenAppend(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, -1);
    const char* name = ArgToString(args, 0);
    char path[kLoadSavePathMax];
    if (LoadSave_SavePath(path, name) != 0 || path[0] == '\0') return;
    const int32_t slot = FreeTextSlot();
    if (slot < 0) return;
    File_EnsureDirectory(path);
    // The first append to a file that exists only in the bundle starts from a copy of it, so the
    // new text follows the shipped content. With a save file present the copy is skipped, since it
    // would overwrite what was appended before.
    if (!LoadSave_SaveFileExists(name) && LoadSave_BundleFileExists(name))
    {
        char bundle[kLoadSavePathMax];
        LoadSave_BundlePath(bundle, name);
        FileHandle* in = LoadSave_FOpen(bundle, "rb");
        FileHandle* out = LoadSave_FOpen(path, "wb");
        if (in != nullptr && out != nullptr)
            LoadSave_FWrite(out, in->buffer->m_pData, 1, in->buffer->m_usedSize);
        LoadSave_FClose(in);
        // Closed before the append open below, which opens the same path.
        LoadSave_FClose(out);
    }
    FileHandle* h = LoadSave_FOpen(path, "a+");
    if (h == nullptr) return;
    SetReal(result, TakeTextSlot(path, h, 2, slot));
}

// Only a number out of range is an error; closing a slot that is already free does nothing.
void F_FileTextClose(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    const int32_t slot = ArgToInt32(args, 0);
    if (slot < 1 || slot >= kSlots)
    {
        ReportScriptError("Trying to close text file that has not been opened.");
        return;
    }
    if (s_textState[slot] == 1 || s_textState[slot] == 2)
    {
        MEM_FREE(s_text[slot].name);
        LoadSave_FClose(s_text[slot].handle);
        s_text[slot] = TextSlot{};
    }
    s_textState[slot] = 0;
}

void F_FileTextEof(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // In the wrong state TextHandle has already reported the error, and result is left as it came
    // in.
    if (FileHandle* h = TextHandle(args, 1, kNotForReading)) SetReal(result, LoadSave_FEof(h) ? 1 : 0);
}

void F_FileTextEoln(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (FileHandle* h = TextHandle(args, 1, kNotForReading)) SetReal(result, LoadSave_FEoln(h) ? 1 : 0);
}

// Reads up to the line end without consuming it. With "ab\ncd" the first call gives "ab" and
// further calls give "", until file_text_readln takes the "\n"; after that the next call gives
// "cd".
void F_FileTextReadString(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    FileHandle* h = TextHandle(args, 1, kNotForReading);
    if (h == nullptr) return;
    std::string text;
    text.reserve(1024);
    for (;;)
    {
        const int32_t c = LoadSave_FGetChar(h);
        if (c == '\r' || c == '\n')
        {
            // Steps back one character, so that file_text_eoln and file_text_readln still find the
            // line end.
            LoadSave_FSeek(h, -1, 1);
            break;
        }
        // A negative value is no character and is left out; the end test after it stops the loop,
        // so the last character of a file without a final line end is kept.
        if (c >= 0) text += char(c);
        if (LoadSave_FEof(h)) break;
    }
    SetText(result, text.c_str());
}

void F_FileTextReadReal(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (FileHandle* h = TextHandle(args, 1, kNotForReading)) SetReal(result, LoadSave_FReadReal(h));
}

// Gives the rest of the line including its "\n", and a "\r" before it stays in the text as well.
// At the end of the file the result is "".
void F_FileTextReadln(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    FileHandle* h = TextHandle(args, 1, kNotForReading);
    if (h == nullptr) return;
    std::string text;
    while (!LoadSave_FEof(h))
    {
        const int32_t c = LoadSave_FGetChar(h);
        if (c < 0) break;
        text += char(c);
        if (c == '\n') break;
    }
    SetText(result, text.c_str());
}

void F_FileTextWriteString(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (FileHandle* h = TextHandle(args, 2, kNotForWriting)) LoadSave_FWriteText(h, ArgToString(args, 1));
}

void F_FileTextWriteReal(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    FileHandle* h = TextHandle(args, 2, kNotForWriting);
    if (h == nullptr) return;
    const double v = ArgToReal(args, 1);
    char text[64];
    // The space in the format keeps numbers written one after another apart. %g keeps six
    // significant digits: 0.5 gives "0.5 " and 1234567 gives "1.23457e+06 ".
    File_FormatC(text, sizeof text, "%g ", v);
    LoadSave_FWriteText(h, text);
}

void F_FileTextWriteln(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (FileHandle* h = TextHandle(args, 2, kNotForWriting)) LoadSave_FWriteText(h, "\n");
}

// ---- File system ----

void F_FileExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* name = ArgToString(args, 0);
    SetReal(result, LoadSave_BundleFileExists(name) || LoadSave_SaveFileExists(name) ? 1 : 0);
}

void F_FileDelete(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* name = ArgToString(args, 0);
    // Bundle files cannot be deleted and give 0. Where the bundle has a file of the same name,
    // file_exists still says 1 after the save copy is gone.
    SetReal(result, LoadSave_SaveFileExists(name) && LoadSave_DeleteSaveFile(name) ? 1 : 0);
}

// Both names are taken in the save area. When the source is not there, the function returns
// without setting a result.
void F_FileRename(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* from = ArgToString(args, 0);
    const char* to = ArgToString(args, 1);
    if (!LoadSave_SaveFileExists(from)) return;
    char a[kLoadSavePathMax], b[kLoadSavePathMax];
    if (LoadSave_SavePath(a, from) != 0 || LoadSave_SavePath(b, to) != 0 || b[0] == '\0')
    {
        SetReal(result, 0);
        return;
    }
    // On POSIX systems rename replaces an existing file at the destination.
    SetReal(result, rename(a, b) == 0 ? 1 : 0);
}

// Copies from either area into the save area by reading the whole file into memory. The result is
// 0 for success and -1 for failure.
void F_FileCopy(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, -1);
    const char* from = ArgToString(args, 0);
    const char* to = ArgToString(args, 1);
    char source[kLoadSavePathMax], destination[kLoadSavePathMax];
    if (!ResolveExisting(source, from))
    {
        ReleaseLog("Unable to open source file %s\n", from);
        return;
    }
    if (LoadSave_SavePath(destination, to) != 0 || destination[0] == '\0')
    {
        ReleaseLog("Unable to open destination file %s\n", to);
        return;
    }
    // Names are lower-cased, so "Save.dat" onto "save.dat" is the same file: copying would
    // truncate it.
    if (strcmp(source, destination) == 0)
    {
        SetReal(result, 0);
        return;
    }
    int64_t size = 0;
    char* bytes = LoadSave_ReadFile(source, &size);
    // The second try goes by the script's name and not by the resolved path.
    if (bytes == nullptr) bytes = LoadSave_ReadBundleFile(from, &size);
    if (bytes == nullptr)
    {
        ReleaseLog("Unable to open source file %s\n", from);
        return;
    }
    File_EnsureDirectory(destination);
    if (!LoadSave_WriteFile(destination, bytes, size))
        ReleaseLog("Unable to open destination file %s\n", to);
    else
        SetReal(result, 0);
    // Reached after a failed write too, so the bytes are released in both cases.
    MEM_FREE(bytes);
}

void F_DirectoryExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* name = ArgToString(args, 0);
    char path[kLoadSavePathMax];
    // The save area is asked first; the path buffer is then used again for the bundle.
    if (LoadSave_SavePath(path, name) == 0 && path[0] != '\0' && File_IsDirectory(path))
        SetReal(result, 1);
    else
        SetReal(result, LoadSave_BundlePath(path, name) == 0 && File_IsDirectory(path) ? 1 : 0);
}

void F_DirectoryCreate(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    char path[kLoadSavePathMax];
    SetReal(result, LoadSave_SavePath(path, ArgToString(args, 0)) == 0 && path[0] != '\0' &&
                            File_MakeDirectories(path)
                        ? 1
                        : 0);
}

void F_DirectoryDestroy(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    char path[kLoadSavePathMax];
    // Only the save area is touched, and an empty path is refused before anything is removed.
    if (LoadSave_SavePath(path, ArgToString(args, 0)) == 0 && path[0] != '\0') File_RemoveDirectory(path);
}

// Adds a name to the running search, leaving out the two directory entries and names already
// listed. The comparison covers the whole text, so two paths that differ only in their directory
// are both kept.
void FileFind_AddName(const char* name)
{
    if (name == nullptr || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return;
    for (int32_t i = 0; i < s_find.count; ++i)
        if (strcmp(s_find.names[i], name) == 0) return;
    char** grown = static_cast<char**>(realloc(s_find.names, sizeof(char*) * size_t(s_find.count + 1)));
    // When the list cannot grow, the old one is still intact and still owned by s_find; only this
    // name is lost.
    if (grown == nullptr) return;
    s_find.names = grown;
    s_find.names[s_find.count++] = strdup(name);
}

namespace
{
// The matches of one pattern, converted from the environment's character set to UTF-8.
void GlobOne(const char* pattern)
{
    if (pattern == nullptr || pattern[0] == '\0') return;
    glob_t g{};
    if (glob(pattern, 0, nullptr, &g) == 0)
    {
        // The character set is the part of LANG between the point and an "@":
        // "de_DE.ISO-8859-15@euro" gives "ISO-8859-15". Without a point, as in "C", UTF-8 is
        // assumed.
        const char* lang = getenv("LANG");
        const char* dot = lang != nullptr ? strchr(lang, '.') : nullptr;
        std::string charset = dot != nullptr ? std::string(dot + 1) : "UTF-8";
        const size_t at = charset.find('@');
        if (at != std::string::npos) charset.resize(at);
        iconv_t cd = iconv_open("UTF-8", charset.c_str());
        for (size_t i = 0; i < g.gl_pathc; ++i)
        {
            const char* path = g.gl_pathv[i];
            // The system does not know the character set, so the names are taken as they are.
            if (cd == iconv_t(-1))
            {
                FileFind_AddName(path);
                continue;
            }
            std::string in(path);
            // A character takes at most four bytes in UTF-8, so four times the input and a little
            // more is enough room.
            std::string out(in.size() * 4 + 4, '\0');
            char* ip = in.data();
            char* op = out.data();
            size_t il = in.size(), ol = out.size();
            // Resets the converter, so that a name that failed half-way cannot affect the next
            // one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            // A name that is not valid in that character set is listed unconverted rather than
            // dropped.
            if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1))
                FileFind_AddName(path);
            else
            {
                // ol now holds the unused bytes: a 10-byte name gets 44 bytes of room, and with 33
                // left over the text is 11 bytes long.
                out.resize(out.size() - ol);
                FileFind_AddName(out.c_str());
            }
        }
        if (cd != iconv_t(-1)) iconv_close(cd);
    }
    // Also runs after a failed glob, which may have stored part of its matches; g was zeroed at
    // the start, so freeing is valid either way.
    globfree(&g);
}
} // namespace

// The save area goes first, so its matches come before those of the bundle.
void Platform_GlobFiles(const char* savePattern, const char* bundlePattern)
{
    GlobOne(savePattern);
    GlobOne(bundlePattern);
}

void F_FileFindFirst(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetText(result, "");
    // Drops the names of an earlier search, which would otherwise mix with the new matches.
    FreeFind();
    const char* mask = ArgToString(args, 0);
    ArgToInt32(args, 1);
    char save[kLoadSavePathMax], bundle[kLoadSavePathMax];
    LoadSave_SavePath(save, mask);
    LoadSave_BundlePath(bundle, mask);
    Platform_GlobFiles(save, bundle);
    s_find.index = 0;
    // With no match the search stays inactive, and file_find_next then gives "" from the start.
    if (s_find.count > 0)
    {
        s_find.active = true;
        SetText(result, s_find.names[0]);
    }
}

void F_FileFindNext(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    // index points at the name given last. With two names, file_find_first gives number 0 and the
    // next call number 1.
    if (s_find.active && s_find.index + 1 < s_find.count)
        SetText(result, s_find.names[++s_find.index]);
    else
    {
        // Parks the index at the end, so that further calls keep giving "" instead of repeating a
        // name.
        if (s_find.active) s_find.index = s_find.count;
        SetText(result, "");
    }
}

void F_FileFindClose(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    if (s_find.active) FreeFind();
}

void F_FileAttributes(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    ArgToString(args, 0);
    SetReal(result, 0 & ArgToInt32(args, 1));
}

// ---- File names ----

namespace
{
// Accepts both separators and takes the later one: in "a/b\c" it points at the backslash. Null
// when the name has neither.
const char* LastSeparator(const char* name)
{
    const char* a = strrchr(name, '/');
    const char* b = strrchr(name, '\\');
    return a == nullptr ? b : b == nullptr ? a : std::max(a, b);
}

// Tells a string value without text from an empty string. Callers need the difference: some answer
// "", while filename_path and filename_dir report an error.
const char* NameOrNull(RValue* args)
{
    if ((args[0].kind & KIND_MASK) == VALUE_STRING &&
        (args[0].pRefString == nullptr || args[0].pRefString->m_text == nullptr))
        return nullptr;
    return ArgToString(args, 0);
}

// The directory part of the resolved name (with its separator), "" when the name is nowhere.
std::string ResolvedDirectory(const char* name)
{
    char path[kLoadSavePathMax];
    if (!ResolveExisting(path, name)) return "";
    const char* sep = LastSeparator(path);
    // The + 1 keeps the separator, on which F_FilenameDir relies when it removes the last
    // character.
    return sep != nullptr ? std::string(path, size_t(sep - path + 1)) : "";
}
} // namespace

void F_FilenameName(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* name = NameOrNull(args);
    if (name == nullptr) return SetText(result, "");
    // File_NamePart hands back a buffer of its own, which SetOwnedText releases.
    SetOwnedText(result, File_NamePart(name));
}

void F_FilenamePath(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* name = NameOrNull(args);
    if (name == nullptr)
    {
        ReportScriptError("null string passed to filename_path");
        return;
    }
    if (name[0] == '\0') return SetText(result, "");
    const char* sep = LastSeparator(name);
    // A name with a separator is only cut and never looked up: "a/b.txt" gives "a/" whether or not
    // the file exists.
    if (sep != nullptr) return SetText(result, std::string(name, size_t(sep - name + 1)).c_str());
    // A bare name is looked up instead, so the answer is the directory where the file was found,
    // or "" when it is in neither area.
    std::string dir = ResolvedDirectory(name);
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    SetText(result, dir.c_str());
}

void F_FilenameDir(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* name = NameOrNull(args);
    if (name == nullptr)
    {
        ReportScriptError("null string passed to filename_dir");
        return;
    }
    const char* sep = LastSeparator(name);
    // Leaves the separator out, unlike filename_path: "a/b.txt" gives "a".
    std::string dir = sep != nullptr ? std::string(name, size_t(sep - name)) : "";
    // Reached for a bare name and also for one whose only separator comes first, as in "/b.txt".
    if (dir.empty())
    {
        dir = ResolvedDirectory(name);
        if (!dir.empty()) dir.pop_back();
    }
    // Takes off one more separator, so "a//b.txt" gives "a" and not "a/". The size test keeps a
    // lone "/" as it is.
    if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    SetText(result, dir.c_str());
}

void F_FilenameDrive(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* name = NameOrNull(args);
    if (name == nullptr) return SetText(result, "");
    SetOwnedText(result, File_DrivePart(name));
}

void F_FilenameExt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* name = NameOrNull(args);
    if (name == nullptr) return SetText(result, "");
    SetOwnedText(result, String_ExtensionPart(name));
}

// The new extension replaces everything from the last point: "a.txt" with ".bak" gives "a.bak",
// and with "" it gives "a". A name without a point gets one added when the extension brings none,
// so "a" with "bak" gives "a.bak".
void F_FilenameChangeExt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* name = NameOrNull(args);
    if (name == nullptr) return SetText(result, "");
    const char* ext = ArgToString(args, 1);
    const char* dot = strrchr(name, '.');
    std::string out;
    if (dot != nullptr)
        out = std::string(name, size_t(dot - name)) + ext;
    else if (ext[0] != '\0' && ext[0] != '.')
        out = std::string(name) + "." + ext;
    else
        out = std::string(name) + ext;
    SetText(result, out.c_str());
}

// ---- Process ----

void F_ParameterCount(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    SetReal(result, CommandLine_TokenCount());
}

void F_ParameterString(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const int32_t index = ArgToInt32(args, 0);
    // An index out of range leaves p null, which SetText turns into "".
    const char* p = index >= 0 && index < CommandLine_TokenCount() ? CommandLine_TokenAt(index) : nullptr;
    SetText(result, p);
}

void F_EnvironmentGetVariable(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetOwnedText(result, Support_GetEnv(ArgToString(args, 0)));
}

// ---- The unit ----

void File_Init() {}

// Binary files are closed the ordinary way, while text files still open lose what was written to
// them. Afterwards every slot is free again.
void File_CloseAll()
{
    for (int32_t i = 1; i < kSlots; ++i)
    {
        if (s_binOpen[i]) CloseBinary(i);
        // Text handles left open are dropped unwritten (not leaked).
        if (s_text[i].handle != nullptr) s_text[i].handle->written = false;
        LoadSave_FClose(s_text[i].handle);
        MEM_FREE(s_text[i].name);
        s_text[i] = TextSlot{};
        s_textState[i] = 0;
    }
    // Each pending request goes through its own clean-up, so none of its maps or buffers is lost.
    Async_DeletePending();
}

// Empties both tables before it registers the functions, so slot numbers from an earlier run stop
// being valid.
void File_RegisterBuiltins()
{
    for (int32_t i = 0; i < kSlots; ++i)
    {
        // Handles a registration finds still open are freed unwritten, never dropped and leaked.
        for (FileHandle* h : {s_bin[i].handle, s_text[i].handle})
            if (h != nullptr)
            {
                h->written = false;
                LoadSave_FClose(h);
            }
        MEM_FREE(s_bin[i].path);
        MEM_FREE(s_text[i].name);
        s_bin[i] = BinarySlot{};
        s_binOpen[i] = false;
        s_text[i] = TextSlot{};
        s_textState[i] = 0;
    }
    // Each row gives the script name, the handler and the argument count. The handlers in this
    // unit ignore the count they are passed and read args by index, so the number must cover the
    // highest index used: F_FileCopy reads 0 and 1 and needs 2. The array is static, so its rows
    // outlive this call.
    static const BuiltinTableRow rows[] = {
        {"file_bin_open", F_FileBinOpen, 2},
        {"file_bin_rewrite", F_FileBinRewrite, 1},
        {"file_bin_close", F_FileBinClose, 1},
        {"file_bin_position", F_FileBinPosition, 1},
        {"file_bin_size", F_FileBinSize, 1},
        {"file_bin_seek", F_FileBinSeek, 2},
        {"file_bin_read_byte", F_FileBinReadByte, 1},
        {"file_bin_write_byte", F_FileBinWriteByte, 2},
        {"file_text_open_from_string", F_FileTextOpenFromString, 1},
        {"file_text_open_read", F_FileTextOpenRead, 1},
        {"file_text_open_write", F_FileTextOpenWrite, 1},
        {"file_text_open_append", F_FileTextOpenAppend, 1},
        {"file_text_close", F_FileTextClose, 1},
        {"file_text_read_string", F_FileTextReadString, 1},
        {"file_text_read_real", F_FileTextReadReal, 1},
        {"file_text_readln", F_FileTextReadln, 1},
        {"file_text_eof", F_FileTextEof, 1},
        {"file_text_eoln", F_FileTextEoln, 1},
        {"file_text_write_string", F_FileTextWriteString, 2},
        {"file_text_write_real", F_FileTextWriteReal, 2},
        {"file_text_writeln", F_FileTextWriteln, 1},
        {"file_exists", F_FileExists, 1},
        {"file_delete", F_FileDelete, 1},
        {"file_rename", F_FileRename, 2},
        {"file_copy", F_FileCopy, 2},
        {"directory_exists", F_DirectoryExists, 1},
        {"directory_create", F_DirectoryCreate, 1},
        {"directory_destroy", F_DirectoryDestroy, 1},
        {"file_find_first", F_FileFindFirst, 2},
        {"file_find_next", F_FileFindNext, 0},
        {"file_find_close", F_FileFindClose, 0},
        {"file_attributes", F_FileAttributes, 2},
        {"filename_name", F_FilenameName, 1},
        {"filename_path", F_FilenamePath, 1},
        {"filename_dir", F_FilenameDir, 1},
        {"filename_drive", F_FilenameDrive, 1},
        {"filename_ext", F_FilenameExt, 1},
        {"filename_change_ext", F_FilenameChangeExt, 2},
        {"parameter_count", F_ParameterCount, 0},
        {"parameter_string", F_ParameterString, 1},
        {"environment_get_variable", F_EnvironmentGetVariable, 1},
        {"ini_open_from_string", F_IniOpenFromString, 1},
        {"ini_open", F_IniOpen, 1},
        {"ini_close", F_IniClose, 0},
        {"ini_read_string", F_IniReadString, 3},
        {"ini_read_real", F_IniReadReal, 3},
        {"ini_write_string", F_IniWriteString, 3},
        {"ini_write_real", F_IniWriteReal, 3},
        {"ini_key_exists", F_IniKeyExists, 2},
        {"ini_section_exists", F_IniSectionExists, 1},
        {"ini_key_delete", F_IniKeyDelete, 2},
        {"ini_section_delete", F_IniSectionDelete, 1},
        {"http_post_string", F_HttpPostString, 2},
        {"http_get", F_HttpGet, 1},
        {"http_get_file", F_HttpGetFile, 2},
        {"http_request", F_HttpRequest, 4},
        {"http_get_request_crossorigin", F_HttpGetRequestCrossOrigin, 0},
        {"http_set_request_crossorigin", F_HttpSetRequestCrossOrigin, 1},
        {"json_encode", F_JsonEncode, 1},
        {"json_decode", F_JsonDecode, 1},
        {"json_stringify", F_JsonStringify, 1},
        {"json_parse", F_JsonParse, 1},
        {"zip_unzip", F_ZipUnzip, 2},
        {"load_csv", F_LoadCsv, 1},
    };
    BuiltinRegistry_AddTable(rows);
}
