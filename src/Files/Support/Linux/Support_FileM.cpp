#include "Files/Support/Linux/Support_FileM.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Code/Code_Value.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Support/Support_Utf8.h"
#include "Files/Support/Support_Various.h"
#include "Platform/MemoryManager.h"

bool File_Exists(const char* name)
{
    return name != nullptr && (LoadSave_SaveFileExists(name) || LoadSave_BundleFileExists(name));
}

bool File_IsDirectory(const char* path)
{
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void File_RemoveDirectory(const char*) {}

char* File_NamePart(const char* path)
{
    if (path == nullptr)
        return nullptr;
    const char* separator = Utf8FindLastOf(path, '/', '\\');
    return StringDuplicate(separator != nullptr ? separator + 1 : path);
}

char* String_ExtensionPart(const char* name)
{
    if (name == nullptr)
        return nullptr;
    const char* point = strrchr(name, '.');
    return StringDuplicate(point != nullptr ? point : "");
}

char* File_DrivePart(const char* name)
{
    return StringDuplicate(name);
}

char* Support_GetEnv(const char* name)
{
    if (name == nullptr)
        return nullptr;
    return StringDuplicate(getenv(name));
}

bool File_MakeDirectories(const char* path)
{
    if (path == nullptr || path[0] == 0)
        return false;
    std::string dir(path);
    if (dir.back() == '/' || dir.back() == '\\')
        dir.pop_back();
    if (dir.empty() || File_IsDirectory(dir.c_str()))
        return true;
    // The top of a relative path lies in the current directory and the top of an absolute one in
    // the root: both exist, so the recursion ends there.
    char* parent = String_DirectoryPart(dir.c_str(), false);
    const bool made = parent[0] == 0 || File_MakeDirectories(parent);
    MemoryManager_Free(parent);
    if (!made)
        return false;
    // A path given with two trailing separators was made by the step for its parent.
    return mkdir(dir.c_str(), 0775) == 0 || (errno == EEXIST && File_IsDirectory(dir.c_str()));
}

void File_EnsureDirectory(const char* path)
{
    if (path == nullptr)
        return;
    const char* last = strrchr(path, '\\');
    if (last == nullptr)
        last = strrchr(path, '/');
    if (last == nullptr || last == path)
        return;
    char buffer[4096];
    const size_t n = size_t(last - path);
    if (n >= sizeof(buffer))
        return;
    memcpy(buffer, path, n);
    buffer[n] = 0;
    File_MakeDirectories(buffer);
}

// Nothing to start or stop on this platform.
void FileSystem_Init() {}
void FileSystem_Shutdown() {}

// Nothing on this platform sets a temporary directory.
const char* Support_GetTempDirectory()
{
    return nullptr;
}
