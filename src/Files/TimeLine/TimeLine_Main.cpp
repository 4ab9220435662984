/*
 * Keeps the timelines and their names in two parallel vectors that must grow, shrink and be
 * cleared together, since one index serves both. Loading replaces the whole set and checks each
 * record before a timeline is built from it; timelines made at run time are appended behind the
 * loaded ones. A slot can be null where the chunk has no timeline, so lookups distinguish a valid
 * index from an existing timeline. The vector owns the objects, and deleting one moves the later
 * ones down.
 */
#include "Files/TimeLine/TimeLine_Main.h"

#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/VM_Error.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Support/Support_Bytes.h"
#include "Files/TimeLine/TimeLine_Class.h"

namespace
{
constexpr uint32_t kTimeLineTag = GameData_Tag("TMLN");

std::vector<CTimeLine*> s_timelines;
std::vector<std::string> s_names;

bool Valid(int32_t index) { return index >= 0 && size_t(index) < s_timelines.size(); }
} // namespace

void TimeLine_Init() { TimeLine_FreeAll(); }

void TimeLine_FreeAll()
{
    for (CTimeLine* t : s_timelines)
        delete t;
    s_timelines.clear();
    s_timelines.shrink_to_fit();
    s_names.clear();
    s_names.shrink_to_fit();
}

bool TimeLine_Load(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    uint32_t count = 0;
    if (!GameData_ReadOffsetTable(kTimeLineTag, "timeline", payload, length, &count)) return false;
    // Record offsets count from base, so the limit is the end of the whole game data when base
    // points there, and the end of the payload otherwise.
    const uint8_t* end = base == g_GameData.base ? base + g_GameData.size : payload + length;
    const uint64_t size = uint64_t(end - base);
    TimeLine_FreeAll();
    s_timelines.assign(count, nullptr);
    s_names.assign(count, std::string());
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t offset = ReadU32(payload + 4 + i * 4);
        // The slot stays null with an empty name, which keeps the indexes of the timelines after
        // it.
        if (offset == 0)
            continue;
        const uint8_t* record = base + offset;
        // The name and the moment count take the first 8 bytes of a record. The sums are made in
        // 64 bits so that a large offset cannot wrap round and pass the test.
        const char* name = uint64_t(offset) + 8 <= size ? GameData_String(ReadU32(record)) : nullptr;
        const uint64_t moments = name != nullptr ? ReadU32(record + 4) : 0;
        // Each moment adds 8 bytes, a time and a list offset: a record at offset 100 with 3
        // moments needs 100 + 8 + 24 = 132 bytes.
        bool ok = name != nullptr && uint64_t(offset) + 8 + moments * 8 <= size;
        for (uint64_t k = 0; ok && k < moments; ++k)
        {
            // Times must rise strictly, or moment ranges could run backwards past the list.
            if (k > 0 && int32_t(ReadU32(record + 8 + 8 * k)) <= int32_t(ReadU32(record + 8 * k)))
                ok = false;
            // The tests short-circuit in order: the list's count is read only once its 4 bytes are
            // known to lie inside the data.
            const uint64_t list = ReadU32(record + 12 + 8 * k);
            if (!ok || list + 4 > size || (ReadU32(base + list) > 0 && list + 8 > size))
                ok = false;
        }
        if (!ok)
        {
            GameData_ReportDamage(kTimeLineTag, "timeline %u at offset %u is damaged", i, offset);
            // One damaged record drops the timelines already built as well, so a failed load
            // leaves an empty set rather than a partial one.
            TimeLine_FreeAll();
            return false;
        }
        CTimeLine* timeline = new CTimeLine();
        timeline->Load(record, base);
        s_timelines[i] = timeline;
        s_names[i] = name;
    }
    return true;
}

bool TimeLine_PrepareAll()
{
    for (size_t i = 0; i < s_timelines.size(); ++i)
    {
        if (s_timelines[i] == nullptr)
            continue;
        g_CurrentEventObject = int32_t(i);
        // The first failure ends the loop, and the timelines after it stay unprepared.
        if (!s_timelines[i]->Prepare())
            return false;
    }
    return true;
}

int32_t TimeLine_Count() { return int32_t(s_timelines.size()); }

int32_t TimeLine_CountLive()
{
    int32_t live = 0;
    for (CTimeLine* t : s_timelines)
        live += t != nullptr;
    return live;
}

bool TimeLine_Exists(int32_t index) { return Valid(index) && s_timelines[size_t(index)] != nullptr; }

const char* TimeLine_NameOf(int32_t index)
{
    return TimeLine_Exists(index) ? s_names[size_t(index)].c_str() : "<undefined>";
}

int32_t TimeLine_FindByName(const char* name)
{
    for (size_t i = 0; i < s_timelines.size(); ++i)
        if (s_timelines[i] != nullptr && s_names[i] == name)
            return int32_t(i);
    return -1;
}

CTimeLine* TimeLine_ByIndex(int32_t index) { return Valid(index) ? s_timelines[size_t(index)] : nullptr; }

int32_t TimeLine_Add()
{
    const int32_t index = int32_t(s_timelines.size());
    char name[256];
    std::snprintf(name, sizeof name, "__newtimeline%d", index);
    s_timelines.push_back(new CTimeLine());
    s_names.emplace_back(name);
    return index;
}

bool TimeLine_Delete(int32_t index)
{
    if (!TimeLine_Exists(index))
        return false;
    delete s_timelines[size_t(index)];
    // Every later timeline moves down by one: after index 3 is deleted, the former 5 answers to 4,
    // so indexes held elsewhere go stale.
    s_timelines.erase(s_timelines.begin() + index);
    s_names.erase(s_names.begin() + index);
    return true;
}

bool TimeLine_GetMoment(int32_t timelineIndex, int32_t momentIndex, uintptr_t* eventWord, float* time)
{
    const CTimeLine* t = TimeLine_ByIndex(timelineIndex);
    // On false neither output is written.
    if (t == nullptr || momentIndex < 0 || momentIndex >= t->GetMomentCount())
        return false;
    *eventWord = t->GetEvent(momentIndex);
    *time = float(t->GetMomentTime(momentIndex));
    return true;
}
