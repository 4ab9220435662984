/*
 * Turns the chunk's payload into lists of names and text pointers held in one global table, then
 * picks the current language from that table. Loading frees the old table, checks the counts
 * against the payload size and resolves each offset to a pointer into the image. The lists are
 * therefore owned and freed here, while the characters are not. After a failed load the table is
 * empty, and a selection then does nothing.
 */
#include "Files/Language/Language_Main.h"

#include <cstring>

#include "Files/Runner/Runner_Form.h"
#include "Files/Support/Support_Bytes.h"
#include "Platform/MemoryManager.h"

LanguageTable g_LanguageTable;

namespace
{
constexpr uint32_t kLanguageTag = GameData_Tag("LANG");

// The text at an absolute offset: null for 0; false (and the chunk reported) when it leaves the image.
bool Text(uint32_t offset, const char** out)
{
    *out = nullptr;
    if (offset == 0) return true;
    *out = GameData_String(offset);
    if (*out != nullptr) return true;
    GameData_ReportDamage(kLanguageTag, "a text at offset %u does not lie inside the file", offset);
    return false;
}

char* CopyText(const char* text)
{
    if (text == nullptr) return nullptr;
    const size_t length = strlen(text);
    char* copy = static_cast<char*>(MEM_ALLOC(length + 1));
    // The extra byte carries the terminating zero.
    memcpy(copy, text, length + 1);
    return copy;
}

bool Same(const char* a, const char* b)
{
    // A null text equals an empty one, so a record without a region matches an empty region
    // argument.
    return strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}
} // namespace

void Language_Free()
{
    LanguageTable& t = g_LanguageTable;
    for (int32_t i = 0; i < t.languageCount && t.languages != nullptr; ++i)
        if (t.languages[i].texts != nullptr) MEM_FREE(t.languages[i].texts);
    if (t.languages != nullptr) MEM_FREE(t.languages);
    if (t.entryNames != nullptr) MEM_FREE(t.entryNames);
    // Back to count 0 and null lists, so a second call finds nothing to free.
    t = LanguageTable{};
}

bool Language_Load(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    (void)base;
    Language_Free();
    if (length < 12)
    {
        GameData_ReportDamage(kLanguageTag, "the chunk holds %u bytes, too few for its counts", length);
        return false;
    }
    const int32_t languages = int32_t(ReadU32(payload + 4));
    const int32_t entries = int32_t(ReadU32(payload + 8));
    // Counts below 1 are not reported as damage: the load succeeds with the table left empty.
    if (languages < 1 || entries < 1) return true;
    // Every record lies inside the payload: the entry names, then L records of 8 + 4E bytes.
    const uint64_t needed = 12 + 4 * uint64_t(entries) + uint64_t(languages) * (8 + 4 * uint64_t(entries));
    // For 2 languages of 3 entries: 12 + 12 + 2 * 20 = 64 bytes. A longer chunk is accepted.
    if (needed > length)
    {
        GameData_ReportDamage(kLanguageTag,
                              "its %d languages of %d entries need %llu bytes, the chunk holds %u", languages,
                              entries, (unsigned long long)needed, length);
        return false;
    }

    LanguageTable t;
    t.entryNames = static_cast<const char**>(MEM_ALLOC(sizeof(char*) * uint64_t(entries)));
    t.languages = static_cast<LanguageRecord*>(MEM_ALLOC(sizeof(LanguageRecord) * uint64_t(languages)));
    t.entryCount = entries;
    t.languageCount = languages;
    // The global takes the same list pointers as t before they are filled. Later writes through t
    // show up in it, and the failure path can release the lists with Language_Free.
    g_LanguageTable = t;
    bool ok = true;
    for (int32_t e = 0; e < entries && ok; ++e)
        ok = Text(ReadU32(payload + 12 + 4 * uint64_t(e)), &t.entryNames[e]);
    const uint8_t* record = payload + 12 + 4 * uint64_t(entries);
    for (int32_t l = 0; l < languages && ok; ++l, record += 8 + 4 * uint64_t(entries))
    {
        LanguageRecord& r = t.languages[l];
        r.texts = static_cast<const char**>(MEM_ALLOC(sizeof(char*) * uint64_t(entries)));
        ok = Text(ReadU32(record), &r.name) && Text(ReadU32(record + 4), &r.region);
        for (int32_t e = 0; e < entries && ok; ++e)
            ok = Text(ReadU32(record + 8 + 4 * uint64_t(e)), &r.texts[e]);
    }
    if (!ok)
    {
        Language_Free();
        return false;
    }
    g_LanguageTable.current = 0;
    return true;
}

void Language_Select(const char* name, const char* region)
{
    LanguageTable& t = g_LanguageTable;
    if (name == nullptr || region == nullptr || t.languageCount < 1) return;
    int32_t fallback = -1;
    for (int32_t i = 0; i < t.languageCount; ++i)
    {
        const LanguageRecord& r = t.languages[i];
        if (!Same(r.name, name)) continue;
        if (Same(r.region, region))
        {
            t.current = i;
            return;
        }
        // The first record of the name becomes the fallback, and a later one without a region
        // replaces it. With en/US, en/GB and a plain en, asking for en/AU ends on the third.
        if (fallback < 0 || r.region == nullptr || r.region[0] == 0) fallback = i;
    }
    t.current = fallback >= 0 ? fallback : 0;
}

void Language_GetCurrent(char** name, char** region)
{
    const LanguageTable& t = g_LanguageTable;
    *name = nullptr;
    *region = nullptr;
    // An empty table has current at -1 and stops here with both outputs null.
    if (t.current < 0 || t.current >= t.languageCount) return;
    *name = CopyText(t.languages[t.current].name != nullptr ? t.languages[t.current].name : "");
    *region = CopyText(t.languages[t.current].region != nullptr ? t.languages[t.current].region : "");
}
