// The language table of the "LANG" chunk: named entries and, per language, its name, its region
// and one text per entry. The texts stay in the image.
#pragma once

#include <cstdint>

struct LanguageRecord
{
    const char* name;
    const char* region;
    const char** texts; // one per entry, null for offset 0
};

struct LanguageTable
{
    int32_t languageCount = 0;
    int32_t entryCount = 0;
    const char** entryNames = nullptr;
    LanguageRecord* languages = nullptr;
    int32_t current = -1; // -1 when the table is empty
};

extern LanguageTable g_LanguageTable;

// The "LANG" loader.
bool Language_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);

// Makes the language of that name current, preferring the given region, then a record without a
// region, then the first of that name; language 0 when no record has the name.
void Language_Select(const char* name, const char* region);

// New copies of the current language's name and region (the caller frees them), or two nulls.
void Language_GetCurrent(char** name, char** region);

// Frees the table's lists (program end and before a new load).
void Language_Free();
