#include "Files/Support/Linux/Support_FileM.h"

#include <sys/stat.h>

#include <cstring>

// stand-in: only the directory creation that the save directory needs; the rest of the Linux file
// support comes with the file layer.
__attribute__((weak)) void File_EnsureDirectory(const char* path)
{
    if (path == nullptr)
        return;
    char buffer[4096];
    size_t n = strlen(path);
    if (n >= sizeof(buffer))
        return;
    memcpy(buffer, path, n + 1);
    char* last = strrchr(buffer, '/');
    if (last == nullptr)
        return;
    *last = '\0';
    for (char* p = buffer + 1; *p; ++p)
    {
        if (*p == '/')
        {
            *p = '\0';
            mkdir(buffer, 0755);
            *p = '/';
        }
    }
    mkdir(buffer, 0755);
}
