/*
 * Turns the names a program uses into paths in the save directory or the bundle, and reads,
 * writes, tests and deletes files there. Names are lower-cased, get forward slashes and are
 * refused when ".." would climb above their root; whitelisted names, or all others when access is
 * unrestricted, pass for saves with just the slashes changed. The functions taking a name build
 * the path first and stop if that fails, while those taking a path use it as given. Saves are
 * written to a temporary file that then replaces the old one.
 */
#include "Files/IO/Linux/LoadSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Files/Support/Linux/Support_FileM.h"
#include "Files/Support/Support_Async.h"
#include "Platform/MemoryManager.h"

const char* Platform_GetSaveDirectory();

// Affects save paths alone; LoadSave_BundlePath does not look at it.
bool g_FileSystemUnrestricted = false;

namespace
{
constexpr const char* kBundle = "assets/";

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters stay intact.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// A tail appended under an area's root: not absolute, and no ".." climbing above the root.
bool StaysInside(const char* tail)
{
    if (tail[0] == '/' || tail[0] == '\\')
        return false;
    // Counts the directories below the root; empty parts and "." leave it unchanged. "a/../b" goes
    // 1, 0, 1 and passes, while "a/../../b" reaches -1 and is refused. Both slashes separate,
    // because Build turns one into the other.
    int depth = 0;
    const char* p = tail;
    while (*p != 0)
    {
        const char* end = p;
        while (*end != 0 && *end != '/' && *end != '\\')
            ++end;
        const size_t n = size_t(end - p);
        if (n == 2 && p[0] == '.' && p[1] == '.')
        {
            if (--depth < 0)
                return false;
        }
        else if (n != 0 && !(n == 1 && p[0] == '.'))
            ++depth;
        p = *end != 0 ? end + 1 : end;
    }
    return true;
}

// prefix + tail (lower-cased unless kept), "\" made "/"; false when it does not fit.
bool Build(char* out, const char* prefix, const char* tail, bool lower)
{
    const size_t a = strlen(prefix);
    const size_t b = strlen(tail);
    // The 1 is for the terminating zero; out must hold kLoadSavePathMax bytes.
    if (a + b + 1 > kLoadSavePathMax)
        return false;
    memcpy(out, prefix, a);
    for (size_t i = 0; i < b; ++i)
        out[a + i] = lower ? Lower(tail[i]) : tail[i];
    out[a + b] = 0;
    for (char* p = out; *p != 0; ++p)
        if (*p == '\\')
            *p = '/';
    return true;
}

// Leaves an empty string, so a caller that ignores the result does not use stale bytes.
int32_t Refuse(char* out)
{
    out[0] = 0;
    return -1;
}

bool Exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}
} // namespace

// Prefix and tail are joined without a separator, so saveDirectory must end in its own slash. A
// bundle name is redirected: with "/s/" as the directory, "assets/Save/Slot.TXT" becomes
// "/s/save/slot.txt".
int32_t LoadSave_SavePathIn(char* out, const char* name, const char* saveDirectory)
{
    if (name == nullptr)
        return Refuse(out);
    const size_t dirLength = strlen(saveDirectory);
    const char* tail = name;
    bool lower = true;
    if (strncmp(name, kBundle, 7) == 0)
        tail = name + 7;
    else if (dirLength > 0 && strncmp(name, saveDirectory, dirLength) == 0)
        tail = name + dirLength;
    else if (g_FileSystemUnrestricted || FileWhitelist_Contains(g_WriteWhitelist, name))
        return Build(out, "", name, false) ? 0 : Refuse(out);
    if (!StaysInside(tail) || !Build(out, saveDirectory, tail, lower))
        return Refuse(out);
    return 0;
}

int32_t LoadSave_SavePath(char* out, const char* name)
{
    return LoadSave_SavePathIn(out, name, Platform_GetSaveDirectory());
}

int32_t LoadSave_BundlePath(char* out, const char* name)
{
    if (name == nullptr)
        return Refuse(out);
    // The prefix is optional: "Fonts/A.TTF" and "assets/Fonts/A.TTF" both give
    // "assets/fonts/a.ttf".
    const char* tail = strncmp(name, kBundle, 7) == 0 ? name + 7 : name;
    if (!StaysInside(tail) || !Build(out, kBundle, tail, true))
        return Refuse(out);
    return 0;
}

bool LoadSave_SaveFileExists(const char* name)
{
    char path[kLoadSavePathMax];
    return LoadSave_SavePath(path, name) == 0 && Exists(path);
}

bool LoadSave_BundleFileExists(const char* name)
{
    char path[kLoadSavePathMax];
    return LoadSave_BundlePath(path, name) == 0 && Exists(path);
}

// Returns a block from the memory manager that the caller must free. One zero byte follows the
// contents, so text can be used as a string; outSize does not count it and is left alone when null
// is returned.
char* LoadSave_ReadFile(const char* path, int64_t* outSize)
{
    if (path == nullptr)
        return nullptr;
    // Opened without blocking and checked first: a FIFO would wait for a writer, a directory or a
    // device has no size to take.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From here the stream owns the descriptor, so the later exits call fclose and not close.
    FILE* f = fdopen(fd, "rb");
    if (f == nullptr)
    {
        close(fd);
        return nullptr;
    }
    // The buffer must outlive the stream, and one per thread lets several threads read at once.
    static thread_local char streamBuffer[32768];
    setvbuf(f, streamBuffer, _IOFBF, sizeof streamBuffer);
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    if (size < 0 || fseek(f, 0, SEEK_SET) != 0)
    {
        fclose(f);
        return nullptr;
    }
    if (outSize != nullptr)
        *outSize = size;
    char* block = static_cast<char*>(MEM_ALLOC_NOCLEAR(static_cast<uint64_t>(size) + 1));
    block[size] = '\0';
    size_t got = 0;
    while (got < static_cast<size_t>(size))
    {
        const size_t asked = static_cast<size_t>(size) - got;
        const size_t r = fread(block + got, 1, asked, f);
        if (r < asked)
            printf("read underflow detected");
        // Stops at an error or the end of a file that shrank after it was measured; without it the
        // loop would not end.
        if (r == 0)
            break;
        got += r;
    }
    fclose(f);
    return block;
}

char* LoadSave_ReadSaveFile(const char* name, int64_t* outSize)
{
    char path[kLoadSavePathMax];
    return LoadSave_SavePath(path, name) == 0 ? LoadSave_ReadFile(path, outSize) : nullptr;
}

char* LoadSave_ReadBundleFile(const char* name, int64_t* outSize)
{
    char path[kLoadSavePathMax];
    return LoadSave_BundlePath(path, name) == 0 ? LoadSave_ReadFile(path, outSize) : nullptr;
}

bool LoadSave_WriteFile(const char* name, const void* data, int64_t length)
{
    char path[kLoadSavePathMax];
    // Null data is accepted with a length of 0, which writes an empty file.
    if (length < 0 || (data == nullptr && length > 0) || LoadSave_SavePath(path, name) != 0 || path[0] == 0)
        return false;
    File_EnsureDirectory(path);
    // The extra 32 bytes hold ".tmp" and the process number. The temporary file lies beside its
    // target, since rename cannot cross file systems.
    char temp[kLoadSavePathMax + 32];
    snprintf(temp, sizeof temp, "%s.tmp%d", path, int(getpid()));
    const int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    int64_t done = 0;
    bool ok = true;
    while (done < length)
    {
        // write may take just part of the data or be interrupted by a signal; the loop goes on
        // from what was done.
        const ssize_t n = write(fd, bytes + done, size_t(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            ok = false;
            break;
        }
        done += n;
    }
    // The data reaches the disk before the rename makes it the file.
    ok = ok && fsync(fd) == 0;
    // The close comes first in the test so that it runs after a failure too; its own error also
    // counts as a failed write.
    ok = close(fd) == 0 && ok;
    // On failure the old file is still whole, and the partial copy is removed.
    if (!ok || rename(temp, path) != 0)
    {
        unlink(temp);
        return false;
    }
    return true;
}

bool LoadSave_DeleteSaveFile(const char* name)
{
    char path[kLoadSavePathMax];
    return LoadSave_SavePath(path, name) == 0 && remove(path) == 0;
}

// Writes straight to the path as given, truncating the old contents at once, with no name rules
// and no temporary file.
bool _WriteFile(const char* path, const void* data, int64_t length)
{
    FILE* f = path != nullptr ? fopen(path, "wb") : nullptr;
    if (f == nullptr)
    {
        perror("_WriteFile");
        return false;
    }
    const bool ok = length <= 0 || fwrite(data, 1, size_t(length), f) == size_t(length);
    // fclose flushes what is still buffered, so a full disk may show up only here.
    return fclose(f) == 0 && ok;
}

bool LoadSave_PathExists(const char* path)
{
    return path != nullptr && Exists(path);
}

int64_t LoadSave_FileSize(const char* path)
{
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0)
        return -1;
    return int64_t(st.st_size);
}

// out must already hold a terminated string in a buffer of kLoadSavePathMax bytes. What does not
// fit is cut, a null name adds nothing, and the result points at the new terminator.
char* LoadSave_AppendLower(char* out, const char* name)
{
    size_t n = strlen(out);
    for (const char* p = name; p != nullptr && *p != 0 && n + 1 < kLoadSavePathMax; ++p)
        out[n++] = Lower(*p);
    out[n] = 0;
    return out + n;
}

void LoadSave_ApplyOptions(IniFile*) {}
