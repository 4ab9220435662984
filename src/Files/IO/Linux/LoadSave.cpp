#include "Files/IO/Linux/LoadSave.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "Platform/MemoryManager.h"

// stand-in: resolution as with an empty save directory (no "HOME" or no game name): the name
// lower-cased with "\" turned into "/", the bundle's under "assets/". No whitelist, no options.
namespace
{
constexpr size_t kPathMax = 2048;

bool ResolveInto(char* out, const char* prefix, const char* name)
{
    if (name == nullptr)
    {
        out[0] = '\0';
        return false;
    }
    size_t n = strlen(prefix);
    if (strncmp(name, "assets/", 7) == 0) name += 7;
    if (n + strlen(name) + 1 > kPathMax)
    {
        out[0] = '\0';
        return false;
    }
    memcpy(out, prefix, n);
    for (const char* p = name; *p != '\0'; ++p)
    {
        char c = *p;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out[n++] = (c == '\\') ? '/' : c;
    }
    out[n] = '\0';
    return true;
}

bool Exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}
} // namespace

bool LoadSave_SaveFileExists(const char* name)
{
    char path[kPathMax];
    return ResolveInto(path, "", name) && Exists(path);
}

bool LoadSave_BundleFileExists(const char* name)
{
    char path[kPathMax];
    return ResolveInto(path, "assets/", name) && Exists(path);
}

char* LoadSave_ReadFile(const char* path, int64_t* outSize)
{
    FILE* f = fopen(path, "rb");
    if (f == nullptr) return nullptr;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (size < 0 || fseek(f, 0, SEEK_SET) != 0)
    {
        fclose(f);
        return nullptr;
    }
    if (outSize != nullptr) *outSize = size;
    char* block = static_cast<char*>(MEM_ALLOC_NOCLEAR(static_cast<uint64_t>(size) + 1));
    size_t got = 0;
    while (got < static_cast<size_t>(size))
    {
        size_t r = fread(block + got, 1, static_cast<size_t>(size) - got, f);
        if (r == 0) break;
        got += r;
    }
    block[size] = '\0';
    fclose(f);
    return block;
}

char* LoadSave_ReadSaveFile(const char* name, int64_t* outSize)
{
    char path[kPathMax];
    return ResolveInto(path, "", name) ? LoadSave_ReadFile(path, outSize) : nullptr;
}

char* LoadSave_ReadBundleFile(const char* name, int64_t* outSize)
{
    char path[kPathMax];
    return ResolveInto(path, "assets/", name) ? LoadSave_ReadFile(path, outSize) : nullptr;
}
