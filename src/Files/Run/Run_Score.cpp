/*
 * Holds ten score entries, kept from best to worst by HighScore_Add, and moves them between memory
 * and a small binary file. HighScore_Init has to fill the table before a load, since entries the
 * file does not supply keep what they held. Changes only set s_changed; the file is written by
 * HighScore_Free, which also releases the names. The file is "HISC", its total size, then per
 * entry a name length, the name padded to four bytes and the score, with numbers in little-endian
 * order.
 */
#include "Files/Run/Run_Score.h"

#include <cstring>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace
{
constexpr int32_t kEntries = 10;
constexpr int32_t kMaxNameLength = 256;
constexpr const char* kFileName = "hiscore.dat";
constexpr const char* kDefaultName = "<nobody>";

struct Entry
{
    char* name = nullptr;
    int32_t score = 0;
};
Entry s_table[kEntries];
bool s_changed = false;

char* CopyName(const char* text, size_t length)
{
    char* copy = static_cast<char*>(MEM_ALLOC(length + 1));
    memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

void SetName(Entry& e, char* name)
{
    if (e.name != nullptr) MEM_FREE(e.name);
    e.name = name;
}

void ResetTable()
{
    for (Entry& e : s_table)
    {
        SetName(e, CopyName(kDefaultName, strlen(kDefaultName)));
        e.score = 0;
    }
}

uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Reads the entries in order; an entry that would leave the file (whatever its length field says)
// or whose name is too long stops the reading there.
void ReadEntries(const uint8_t* data, int64_t size)
{
    int64_t at = 8;
    for (Entry& e : s_table)
    {
        if (size - at < 4) return;
        const uint32_t length = GetU32(data + at);
        if (length > uint32_t(kMaxNameLength)) return;
        // Rounds up to a multiple of 4: length 5 gives 8, length 8 stays 8. Either entry then
        // takes 4 + 8 + 4 = 16 bytes.
        const int64_t padded = (int64_t(length) + 3) & ~int64_t(3);
        if (size - at - 4 < padded + 4) return;
        const char* name = reinterpret_cast<const char*>(data + at + 4);
        SetName(e, length > 0 ? CopyName(name, length) : nullptr);
        e.score = int32_t(GetU32(data + at + 4 + padded));
        at += 4 + padded + 4;
    }
}
} // namespace

void HighScore_Init()
{
    ResetTable();
    s_changed = false;
}

void HighScore_Clear()
{
    ResetTable();
    s_changed = true;
}

void HighScore_LoadBytes(const uint8_t* data, int64_t size)
{
    // The size stored in the file may be smaller than the data but not larger, so a file cut short
    // is rejected whole and the table stays.
    if (data != nullptr && size >= 8 && memcmp(data, "HISC", 4) == 0 && int64_t(GetU32(data + 4)) <= size)
        ReadEntries(data, size);
    s_changed = false;
}

void HighScore_Load()
{
    int64_t size = 0;
    char* file = LoadSave_ReadSaveFile(kFileName, &size);
    HighScore_LoadBytes(reinterpret_cast<const uint8_t*>(file), file != nullptr ? size : 0);
    if (file != nullptr) MEM_FREE(file);
}

void HighScore_RegisterBuiltins()
{
    HighScore_Load();
}

void HighScore_Free()
{
    if (s_changed)
    {
        std::vector<uint8_t> out = {'H', 'I', 'S', 'C', 0, 0, 0, 0};
        for (const Entry& e : s_table)
        {
            const size_t length = e.name != nullptr ? strlen(e.name) : 0;
            PutU32(out, uint32_t(length));
            out.insert(out.end(), e.name, e.name + length);
            // Padding can go by the total size because the 8-byte header and each finished entry
            // are multiples of 4.
            while (out.size() % 4 != 0)
                out.push_back(0xF0);
            PutU32(out, length > 0 ? uint32_t(e.score) : 0u);
        }
        const uint32_t total = uint32_t(out.size());
        for (int i = 0; i < 4; ++i)
            out[4 + i] = uint8_t(total >> (8 * i));
        // Written whole beside the old file and renamed over it: a failed write keeps the old one.
        if (LoadSave_WriteFile(kFileName, out.data(), int64_t(out.size())))
            s_changed = false;
        else
            ReleaseLog("High scores: %s could not be written\n", kFileName);
    }
    for (Entry& e : s_table)
        SetName(e, nullptr);
}

void HighScore_Add(const char* name, int32_t score)
{
    // Equal scores stay ahead of the new one: with 90, 70, 50, a new 70 gets index 2.
    int32_t rank = 0;
    while (rank < kEntries && s_table[rank].score >= score)
        ++rank;
    if (rank == kEntries) return;
    // Only the last name is freed, as it drops out. The others move down as pointers, so the slot
    // at rank is overwritten without freeing: its old name now belongs to the entry below.
    SetName(s_table[kEntries - 1], nullptr);
    for (int32_t i = kEntries - 1; i > rank; --i)
        s_table[i] = s_table[i - 1];
    s_table[rank].name = name != nullptr ? CopyName(name, strlen(name)) : nullptr;
    s_table[rank].score = score;
    s_changed = true;
}

int32_t HighScore_GetValue(int32_t rank)
{
    return rank >= 1 && rank <= kEntries ? s_table[rank - 1].score : 0;
}

// The pointer stays the table's own and goes bad when its entry drops out or the table is reset,
// reloaded or freed.
const char* HighScore_GetName(int32_t rank)
{
    return rank >= 1 && rank <= kEntries ? s_table[rank - 1].name : nullptr;
}

bool HighScore_Changed()
{
    return s_changed;
}
