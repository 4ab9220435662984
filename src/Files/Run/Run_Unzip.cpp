// Extraction of a zip archive into a folder of the save area.
#include <sys/stat.h>
#include <zip.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_Command.h"
#include "Platform/MemoryManager.h"

namespace
{
// Deflate's output never exceeds 1032 bytes per input byte; a larger declared size is a lie.
constexpr uint64_t kDeflateMaxRatio = 1032;

// A name that stays under the folder it is extracted to: relative, and no ".." above its root.
bool EntryStaysInside(const char* name)
{
    if (name[0] == '\0' || name[0] == '/' || name[0] == '\\') return false;
    int depth = 0;
    for (const char* p = name; *p != '\0';)
    {
        const char* end = p;
        while (*end != '\0' && *end != '/' && *end != '\\')
            ++end;
        const size_t n = size_t(end - p);
        if (n == 2 && p[0] == '.' && p[1] == '.')
        {
            if (--depth < 0) return false;
        }
        else if (n != 0 && !(n == 1 && p[0] == '.'))
            ++depth;
        p = *end != '\0' ? end + 1 : end;
    }
    return true;
}

bool IsDirectoryEntry(const char* name)
{
    const size_t n = strlen(name);
    return n > 0 && (name[n - 1] == '/' || name[n - 1] == '\\');
}

// Whether the declared size is one the entry could really hold.
bool SizeIsPlausible(const zip_stat_t& st, uint64_t archiveBytes)
{
    if ((st.valid & ZIP_STAT_SIZE) == 0 || st.size > uint64_t(INT32_MAX)) return false;
    if ((st.valid & ZIP_STAT_COMP_SIZE) == 0) return true;
    if (st.comp_size > archiveBytes) return false;
    if ((st.valid & ZIP_STAT_COMP_METHOD) == 0) return true;
    if (st.comp_method == ZIP_CM_STORE) return st.size <= st.comp_size;
    if (st.comp_method == ZIP_CM_DEFLATE || st.comp_method == ZIP_CM_DEFLATE64)
        return st.size <= st.comp_size * kDeflateMaxRatio + 1024;
    return true;
}

// The entry's bytes, exactly its declared size; null (logged) when it reads short, long or damaged.
char* ReadEntry(zip_t* archive, zip_uint64_t index, const char* name, uint64_t size)
{
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (file == nullptr)
    {
        ReleaseLog("UNZIP: cannot open entry %s: %s\n", name, zip_strerror(archive));
        return nullptr;
    }
    char* block = static_cast<char*>(MemoryManager_Alloc(size + 1, "Files/Run/Run_Command", __LINE__, false));
    if (block == nullptr)
    {
        zip_fclose(file);
        ReleaseLog("UNZIP: no memory for entry %s\n", name);
        return nullptr;
    }
    uint64_t got = 0;
    bool failed = false;
    while (got < size)
    {
        const zip_int64_t n = zip_fread(file, block + got, size - got);
        if (n < 0) failed = true;
        if (n <= 0) break;
        got += uint64_t(n);
    }
    // One more byte: the entry must end where it said, and reaching its end checks its CRC.
    char extra;
    if (!failed && got == size)
    {
        const zip_int64_t n = zip_fread(file, &extra, 1);
        if (n != 0) failed = true;
    }
    zip_fclose(file);
    if (got < size)
    {
        printf("read underflow detected\n");
        ReleaseLog("UNZIP: entry %s holds %" PRIu64 " of its %" PRIu64 " bytes; not written\n", name, got, size);
        MEM_FREE(block);
        return nullptr;
    }
    if (failed)
    {
        ReleaseLog("UNZIP: entry %s is damaged or longer than it says; not written\n", name);
        MEM_FREE(block);
        return nullptr;
    }
    return block;
}
} // namespace

int32_t Run_Unzip(const char* archivePath, const char* destination, int32_t nameCapacity, int32_t nameStride,
                  char* names)
{
    int error = 0;
    zip_t* archive = archivePath != nullptr ? zip_open(archivePath, ZIP_RDONLY, &error) : nullptr;
    if (archive == nullptr)
    {
        ReleaseLog("Unable to open %s for decompression\n", archivePath != nullptr ? archivePath : "");
        return 0;
    }
    struct stat st;
    const uint64_t archiveBytes = stat(archivePath, &st) == 0 ? uint64_t(st.st_size) : 0;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    std::string folder = destination != nullptr ? destination : "";
    if (!folder.empty() && folder.back() != '/') folder += '/';

    for (zip_int64_t i = 0; i < count; ++i)
    {
        const char* name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_UNCHANGED);
        if (name == nullptr) continue;
        const std::string path = folder + name;
        const bool fits = path.size() + 1 <= kLoadSavePathMax;
        if (names != nullptr && i < nameCapacity && nameStride > 0)
        {
            // A path that does not fit its slot is left empty: a cut one would name another file.
            char* slot = names + int64_t(i) * nameStride;
            if (fits && path.size() + 1 <= size_t(nameStride))
                memcpy(slot, path.c_str(), path.size() + 1);
            else
                slot[0] = '\0';
        }
        if (!EntryStaysInside(name))
        {
            ReleaseLog("UNZIP: entry %s would land outside %s; refused\n", name, destination);
            continue;
        }
        if (!fits)
        {
            ReleaseLog("UNZIP: entry %.64s... makes a path longer than %d bytes; refused\n", name,
                       int(kLoadSavePathMax - 1));
            continue;
        }
        if (IsDirectoryEntry(name)) continue;
        zip_stat_t entry;
        zip_stat_init(&entry);
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &entry) != 0 || !SizeIsPlausible(entry, archiveBytes))
        {
            ReleaseLog("UNZIP: entry %s declares a size it cannot hold; skipped\n", name);
            continue;
        }
        // An empty entry is read too: one that holds bytes after all lied about its size.
        char* bytes = ReadEntry(archive, zip_uint64_t(i), name, entry.size);
        if (bytes == nullptr) continue;
        if (!LoadSave_WriteFile(path.c_str(), bytes, int64_t(entry.size)))
            ReleaseLog("UNZIP: Failed to write compressed file entry :o\n");
        MEM_FREE(bytes);
    }
    zip_discard(archive);
    return count > INT32_MAX ? INT32_MAX : int32_t(count);
}
