// buffer_load's path: a file on disk, found in the save area or the bundle, read into a buffer of
// any kind with fuzzed offsets and count.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Fuzz.h"
#include "Files/Buffer/IBuffer.h"

namespace
{
int16_t Take16(const uint8_t*& data, size_t& size)
{
    int16_t v = 0;
    if (size >= 2)
    {
        memcpy(&v, data, 2);
        data += 2;
        size -= 2;
    }
    return v;
}

// The save area is the working directory until a game names itself, so the files go into a
// directory of the process's own, entered for each input and left again.
std::string s_workPath;

// The directory and the two files it can hold go at exit.
void RemoveWorkDirectory()
{
    unlink((s_workPath + "/input.bin").c_str());
    unlink((s_workPath + "/assets/input.bin").c_str());
    rmdir((s_workPath + "/assets").c_str());
    rmdir(s_workPath.c_str());
}

int WorkDirectory()
{
    static int fd = -1;
    if (fd >= 0) return fd;
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/fuzz-load-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return -1;
    s_workPath = pattern;
    atexit(RemoveWorkDirectory);
    mkdir((pattern + "/assets").c_str(), 0755);
    fd = open(pattern.c_str(), O_RDONLY | O_DIRECTORY);
    return fd;
}

bool WriteAll(const char* path, const uint8_t* data, size_t size)
{
    FILE* f = fopen(path, "wb");
    if (f == nullptr) return false;
    const bool ok = size == 0 || fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}
} // namespace

FUZZ_TARGET(BufferLoad)
{
    FuzzQuiet quiet;
    if (size < 2) return 0;
    // The first byte picks the buffer's kind, alignment, size and where the file lies; then three
    // 16-bit numbers give the source offset, count and destination offset; the rest is the file.
    const uint8_t form = data[0];
    const uint8_t initial = data[1];
    data += 2;
    size -= 2;
    const int16_t sourceOffset = Take16(data, size);
    const int16_t count = Take16(data, size);
    const int16_t destinationOffset = Take16(data, size);
    const uint32_t kinds[] = {BUFFER_GROW, BUFFER_FIXED, BUFFER_WRAP, BUFFER_FAST};
    const uint32_t kind = kinds[form & 3];
    const bool inBundle = (form & 4) != 0;

    const int dir = WorkDirectory();
    const int back = open(".", O_RDONLY | O_DIRECTORY);
    if (dir < 0 || back < 0 || fchdir(dir) != 0)
    {
        if (back >= 0) close(back);
        return 0;
    }
    unlink("input.bin");
    unlink("assets/input.bin");
    if (WriteAll(inBundle ? "assets/input.bin" : "input.bin", data, size))
    {
        IBuffer b(initial, kind, 1 << ((form >> 3) & 3));
        b.Load("input.bin", sourceOffset, count, destinationOffset);
    }
    if (fchdir(back) != 0) abort();
    close(back);
    return 0;
}
