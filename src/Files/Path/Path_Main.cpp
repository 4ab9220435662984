/*
 * Keeps the table of paths that callers name by index. Path_Load fills it from the game data, and
 * paths made at run time go on the end through AppendPath; both sorts live in the same two
 * vectors, matched by position. Deleting a path leaves a null slot, so the other indices do not
 * move, and Path_Exists tells whether a path stands behind an index.
 */
#include "Files/Path/Path_Main.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/VM_Error.h"
#include "Files/Path/Path_Class.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Support/Support_Bytes.h"

namespace
{
constexpr uint32_t kPathTag = GameData_Tag("PATH");

std::vector<CPath*> s_paths;
std::vector<std::string> s_names;

bool Valid(int32_t index) { return index >= 0 && size_t(index) < s_paths.size(); }
} // namespace

void Path_Init() { Path_FreeAll(); }

void Path_FreeAll()
{
    for (CPath* path : s_paths)
        if (path != nullptr)
            path->Free();
    s_paths.clear();
    s_paths.shrink_to_fit();
    s_names.clear();
    s_names.shrink_to_fit();
}

bool Path_Load(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    uint32_t count = 0;
    if (!GameData_ReadOffsetTable(kPathTag, "path", payload, length, &count)) return false;
    // When offsets count from the start of the game data, its size is the limit; otherwise it is
    // the end of the payload.
    const uint8_t* end = base == g_GameData.base ? base + g_GameData.size : payload + length;
    const uint64_t size = uint64_t(end - base);
    Path_FreeAll();
    s_paths.assign(count, nullptr);
    s_names.assign(count, std::string());
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t offset = ReadU32(payload + 4 + i * 4);
        // Offset 0 marks an empty slot, left null so that later paths keep their indices.
        if (offset == 0)
            continue;
        const uint8_t* record = base + offset;
        const char* name = uint64_t(offset) + 20 <= size ? GameData_String(ReadU32(record)) : nullptr;
        const uint64_t points = name != nullptr ? ReadU32(record + 16) : 0;
        // The sums are 64-bit, so a large offset or count cannot wrap past the test. The 20-byte
        // head is checked before the count in it is read; 3 points at offset 100 then need a size
        // of at least 156. On failure the paths already loaded are freed too.
        if (name == nullptr || uint64_t(offset) + 20 + points * 12 > size)
        {
            GameData_ReportDamage(kPathTag, "path %u at offset %u does not lie inside the file", i, offset);
            Path_FreeAll();
            return false;
        }
        CPath* path = new CPath();
        path->Load(record);
        s_paths[i] = path;
        s_names[i] = name;
    }
    return true;
}

int32_t Path_CountLive()
{
    int32_t live = 0;
    for (CPath* path : s_paths)
        live += path != nullptr;
    return live;
}

int32_t Path_Count() { return int32_t(s_paths.size()); }

bool Path_Exists(int32_t index) { return Valid(index) && s_paths[size_t(index)] != nullptr; }

const char* Path_NameOf(int32_t index)
{
    return Path_Exists(index) ? s_names[size_t(index)].c_str() : "<undefined>";
}

int32_t Path_FindByName(const char* name)
{
    for (size_t i = 0; i < s_paths.size(); ++i)
        if (s_paths[i] != nullptr && s_names[i] == name)
            return int32_t(i);
    return -1;
}

CPath* Path_ByIndex(int32_t index) { return Valid(index) ? s_paths[size_t(index)] : nullptr; }

namespace
{
int32_t AppendPath(CPath* path)
{
    // The index is the vector's size, so slots of deleted paths are not reused: with 7 slots the
    // new path gets index 7 and the name __newpath7.
    const int32_t index = int32_t(s_paths.size());
    char name[256];
    std::snprintf(name, sizeof name, "__newpath%d", index);
    s_paths.push_back(path);
    s_names.emplace_back(name);
    return index;
}
} // namespace

int32_t Path_Add() { return AppendPath(new CPath()); }

int32_t Path_Duplicate(int32_t index)
{
    if (!Path_Exists(index))
        return -1;
    CPath* path = new CPath();
    path->Assign(s_paths[size_t(index)]);
    return AppendPath(path);
}

bool Path_Assign(int32_t target, int32_t source)
{
    if (!Path_Exists(source) || !Valid(target))
        return false;
    if (target == source)
    {
        ReportScriptError("ERROR: Can not assign a path to itself!");
        return false;
    }
    // The target may be a deleted slot inside the table, which gets a new object here; its name is
    // left as it is.
    if (s_paths[size_t(target)] == nullptr)
        s_paths[size_t(target)] = new CPath();
    s_paths[size_t(target)]->Assign(s_paths[size_t(source)]);
    return true;
}

bool Path_Delete(int32_t index)
{
    if (!Path_Exists(index))
        return false;
    s_paths[size_t(index)]->Free();
    s_paths[size_t(index)] = nullptr;
    s_names[size_t(index)].clear();
    return true;
}

void Path_DrawIndex(int32_t index, bool absolute, float x, float y)
{
    if (CPath* path = Path_ByIndex(index))
        path->Draw(absolute, x, y);
}
