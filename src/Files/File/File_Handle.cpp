/*
 * Opening copies a file's bytes into a growing Buffer_Standard, and reads, writes and seeks then
 * move that buffer's m_seek without touching the disk. Changes reach the file only when
 * LoadSave_FClose saves a written handle, which also frees the handle, so it has to be the last
 * call. LoadSave_FOpen can return null and LoadSave_FClose accepts that, but the calls between
 * them use the handle untested. Number parsing and File_FormatC share one "C" locale, so the
 * decimal sign is a point in both directions.
 */
#include "Files/File/File_Handle.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "Files/Buffer/IBuffer.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace
{
FileHandle* NewHandle(IBuffer* buffer)
{
    auto* h = static_cast<FileHandle*>(MEM_ALLOC(sizeof(FileHandle)));
    h->buffer = buffer;
    return h;
}

locale_t CLocale()
{
    // Created on the first call and kept for the life of the process, so callers must not free it.
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
}
} // namespace

FileHandle* LoadSave_FOpen(const char* path, const char* mode)
{
    if (path == nullptr || mode == nullptr) return nullptr;
    const bool read = strchr(mode, 'r') != nullptr, write = strchr(mode, 'w') != nullptr,
               append = strchr(mode, 'a') != nullptr, text = strchr(mode, 't') != nullptr,
               update = strchr(mode, '+') != nullptr;
    FileHandle* h = nullptr;
    // The bundle copy is preferred to the save copy. Mode "w" alone skips this block, so the old
    // content is dropped when the handle closes.
    if (read || append)
    {
        int64_t size = 0;
        char* bytes = LoadSave_ReadBundleFile(path, &size);
        if (bytes == nullptr) bytes = LoadSave_ReadSaveFile(path, &size);
        if (bytes != nullptr && size <= 0x7FFFFFFF)
        {
            auto* b = new Buffer_Standard(int32_t(size), BUFFER_GROW, 1);
            if (size > 0) memcpy(b->m_pData, bytes, size_t(size));
            b->m_usedSize = int32_t(size);
            h = NewHandle(b);
            // Text mode starts behind a UTF-8 byte order mark; the three bytes stay in the buffer
            // and are saved again. Append moves the position to the end afterwards.
            if (text && size > 2 && memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) b->m_seek = 3;
        }
        MEM_FREE(bytes);
    }
    if (update || append || write)
    {
        if (h == nullptr)
            h = NewHandle(new Buffer_Standard(0, BUFFER_GROW, 1));
        else if (append)
            h->buffer->m_seek = h->buffer->m_usedSize;
        IBuffer* b = h->buffer;
        b->m_usedSize = std::min(std::max(b->m_usedSize, b->m_seek), b->m_size);
        h->path = StringDuplicate(path);
        h->written = true;
    }
    if (h != nullptr) h->textMode = text;
    return h;
}

bool LoadSave_FClose(FileHandle* handle)
{
    if (handle == nullptr) return false;
    bool ok = true;
    // Saving must come before the path and buffer are freed; a failed save changes the return
    // value, but the memory is released all the same.
    if (handle->written && handle->path != nullptr) ok = handle->buffer->Save(handle->path, 0, handle->buffer->m_usedSize);
    MEM_FREE(handle->path);
    delete handle->buffer;
    MEM_FREE(handle);
    return ok;
}

int32_t LoadSave_FTell(FileHandle* handle)
{
    return handle->buffer->m_seek;
}

int32_t LoadSave_FSeek(FileHandle* handle, int32_t offset, int32_t whence)
{
    if (whence >= 0 && whence <= 2) handle->buffer->Seek(whence, offset);
    return handle->buffer->m_seek;
}

bool LoadSave_FEof(FileHandle* handle)
{
    // The test is >= because LoadSave_FGetChar can move the position beyond the end.
    return handle->buffer->m_seek >= handle->buffer->m_size;
}

bool LoadSave_FEoln(FileHandle* handle)
{
    // The end counts as a line end, and testing it first keeps the read below inside the data.
    if (LoadSave_FEof(handle)) return true;
    const uint8_t c = handle->buffer->m_pData[handle->buffer->m_seek];
    return c == '\r' || c == '\n';
}

int32_t LoadSave_FGetChar(FileHandle* handle)
{
    IBuffer* b = handle->buffer;
    if (b->m_seek >= b->m_size)
    {
        ++b->m_seek;
        return -1;
    }
    return b->m_pData[b->m_seek++];
}

double LoadSave_FReadReal(FileHandle* handle)
{
    IBuffer* b = handle->buffer;
    int32_t p = std::max(b->m_seek, 0);
    while (p < b->m_size && isspace(b->m_pData[p]))
        ++p;
    if (p >= b->m_size) return 0.0;
    // The number may not run past the data: read it from a terminated copy of what is left.
    const int32_t n = std::min(b->m_size - p, 400);
    char text[401];
    memcpy(text, b->m_pData + p, size_t(n));
    text[n] = '\0';
    char* end = text;
    const double v = strtod_l(text, &end, CLocale());
    // The position ends just behind the parsed characters: "  12.5x" gives 12.5 and stops at the
    // x. Text that is no number gives 0 with only the white space skipped.
    b->m_seek = p + int32_t(end - text);
    return v;
}

int32_t LoadSave_FRead(FileHandle* handle, void* destination, int32_t size, int32_t count)
{
    return handle->buffer->ReadRaw(destination, size, count);
}

int32_t LoadSave_FWrite(FileHandle* handle, const void* source, int32_t size, int32_t count)
{
    return handle->buffer->WriteRaw(source, size, count);
}

int32_t LoadSave_FWriteText(FileHandle* handle, const char* text)
{
    if (text == nullptr) return 0;
    int32_t written = 0;
    const char* run = text;
    for (const char* p = text; *p != '\0'; ++p)
    {
        // For "a\nb" the loop writes "a", then CR LF, and the tail "b" follows after it: 4 bytes
        // from 3. An existing CR LF stays inside the run and is copied as it is.
        if (*p != '\n' || (p > text && p[-1] == '\r')) continue;
        written += LoadSave_FWrite(handle, run, 1, int32_t(p - run));
        written += LoadSave_FWrite(handle, "\r\n", 1, 2);
        run = p + 1;
    }
    written += LoadSave_FWrite(handle, run, 1, int32_t(strlen(run)));
    return written;
}

int File_FormatC(char* out, size_t size, const char* format, ...)
{
    // uselocale changes the calling thread only, and the saved locale must be put back before
    // returning.
    const locale_t saved = uselocale(CLocale());
    va_list list;
    va_start(list, format);
    const int n = vsnprintf(out, size, format, list);
    va_end(list);
    uselocale(saved);
    return n;
}
