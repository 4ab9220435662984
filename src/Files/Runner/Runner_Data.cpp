/*
 * Guards reads of the loaded game image and keeps one damage flag for the load. A bad offset table
 * is reported here, which logs the reason and raises the flag; the range and string checks only
 * return false or null, leaving the report to their caller. The flag stays raised until it is
 * explicitly cleared.
 */
#include "Files/Runner/Runner_Data.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Support/Support_Bytes.h"
#include "Platform/MemoryManager.h"

GameDataState g_GameData;

namespace
{
// Set by GameData_ReportDamage: the walk that is running stops before the next chunk.
bool s_damaged = false;

char* CopyText(const char* text)
{
    const size_t length = strlen(text);
    char* copy = static_cast<char*>(MEM_ALLOC(length + 1));
    memcpy(copy, text, length + 1);
    return copy;
}
} // namespace

bool GameData_Damaged() { return s_damaged; }

void GameData_ClearDamage() { s_damaged = false; }

const char* GameData_FileLabel() { return g_GameData.fileName != nullptr ? g_GameData.fileName : "game data"; }

void GameData_SetFileName(const char* name)
{
    if (g_GameData.fileName != nullptr) MEM_FREE(g_GameData.fileName);
    g_GameData.fileName = name != nullptr ? CopyText(name) : nullptr;
}

void GameData_ReportDamage(uint32_t tag, const char* format, ...)
{
    char what[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut, still terminated.
    vsnprintf(what, sizeof what, format, args);
    va_end(args);
    ReleaseLog("Game data file %s is damaged in chunk %s: %s\n", GameData_FileLabel(), GameData_TagText(tag).text,
               what);
    s_damaged = true;
}

bool GameData_ReadOffsetTable(uint32_t tag, const char* what, const uint8_t* payload, uint32_t length, uint32_t* count)
{
    if (length < 4)
    {
        GameData_ReportDamage(tag, "the chunk holds no %s count", what);
        return false;
    }
    *count = ReadU32(payload);
    // Widened to 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass.
    if (uint64_t(*count) * 4 > length - 4)
    {
        GameData_ReportDamage(tag, "%u %s offsets do not fit in %u bytes", *count, what, length);
        return false;
    }
    return true;
}

bool GameData_InImage(uint64_t offset, uint64_t count)
{
    // Testing the offset first keeps the subtraction from wrapping; offset + count is never
    // formed, so it cannot overflow.
    return g_GameData.base != nullptr && offset <= g_GameData.size && count <= g_GameData.size - offset;
}

const char* GameData_String(uint32_t offset)
{
    if (offset == 0 || !GameData_InImage(offset, 1)) return nullptr;
    const char* text = reinterpret_cast<const char*>(g_GameData.base + offset);
    // The terminator must lie inside the image, or callers would read past its end.
    return memchr(text, 0, g_GameData.size - offset) != nullptr ? text : nullptr;
}

