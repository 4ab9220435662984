#include "Files/Support/Linux/Support_FileM.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

bool File_MakeDirectories(const char* path)
{
    if (path == nullptr || path[0] == 0)
        return false;
    char buffer[4096];
    const size_t n = strlen(path);
    if (n >= sizeof(buffer))
        return false;
    memcpy(buffer, path, n + 1);
    for (char* p = buffer + 1; *p; ++p)
    {
        if (*p == '/')
        {
            *p = '\0';
            mkdir(buffer, 0755);
            *p = '/';
        }
    }
    return mkdir(buffer, 0755) == 0 || errno == EEXIST;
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
