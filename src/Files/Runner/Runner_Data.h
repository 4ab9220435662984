// The low-level reader of the game data file that every chunk loader uses: the loaded image, range
// checks on its offsets, its texts and the damage report. The walk over the chunks and their
// dispatch are in Runner_Form.h.
#pragma once

#include <cstdint>

class IniFile;

// A chunk tag as the 32-bit word its four letters make in file byte order.
constexpr uint32_t GameData_Tag(const char (&letters)[5])
{
    return uint32_t(uint8_t(letters[0])) | uint32_t(uint8_t(letters[1])) << 8 |
           uint32_t(uint8_t(letters[2])) << 16 | uint32_t(uint8_t(letters[3])) << 24;
}

// The loaded game data. Offsets inside payloads count from `base`.
struct GameDataState
{
    uint8_t* image; // the whole file, a memory-manager block (null when handed in by the caller)
    uint32_t size;
    uint32_t overlaySize; // size plus 128, shown by the debug overlay
    const uint8_t* base;
    const uint8_t* end;
    char* fileName; // names the file in messages

    uint32_t stringCount; // "STRG": each entry is a u32 length then the text
    const uint32_t* strings;
    uint32_t codeCount; // "CODE"
    const uint32_t* codeList;
    bool codePresent;
    const uint8_t* variables; // "VARI" payload and its length in words
    uint32_t variableWords;
    uint32_t globalInitCount; // "GLOB"
    const uint32_t* globalInitList;
    uint32_t gameEndCount; // "GMEN"
    const uint32_t* gameEndList;
    uint8_t* texturePages; // "TPAG" payload: count and offsets of texture-page entries
    uint32_t texturePagesLength;
    int32_t* textureIds; // built by "TXTR"
    uint32_t textureCount;
    int formatNumber; // 800, or 700 for "GEN7"/"GENL"
    IniFile* options; // the parsed "options.ini", or null

    // The debug side file (".zvdebug").
    uint8_t* debugImage;
    uint32_t debugSize;
    uint32_t debugCodeCount; // "DBGI": per code index, the index of its debug entry
    const int32_t* debugCodeMap;
    uint32_t debugEntryCount; // "DBGI": offsets of the debug entries
    const uint32_t* debugEntries;
    uint32_t debugInstanceCount; // "INST"
    const uint8_t* debugInstances;
    uint32_t debugScriptCount; // "SCPT"
    const uint32_t* debugScripts;
};

extern GameDataState g_GameData;

// The name used for the data file in messages ("game data" until one is set).
void GameData_SetFileName(const char* name);

// Whether [offset, offset + count) lies inside the image; used by every loader for its offsets.
bool GameData_InImage(uint64_t offset, uint64_t count);

// The NUL-terminated text at an absolute offset, or null when it does not end inside the image.
const char* GameData_String(uint32_t offset);

// Reports a damaged chunk: "Game data file <file> is damaged in chunk <tag>: <what>".
void GameData_ReportDamage(uint32_t tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The count and offset table that open a chunk of records: false (damage reported, naming the
// records as `what`) when the chunk is too short to hold them.
bool GameData_ReadOffsetTable(uint32_t tag, const char* what, const uint8_t* payload, uint32_t length, uint32_t* count);

// Whether a damage report was made since the walk that is running began, and its reset.
bool GameData_Damaged();
void GameData_ClearDamage();

// The file's label in messages: its name, or "game data".
const char* GameData_FileLabel();

// A tag's four letters for logs; bytes that are not printable show as '?'.
struct GameData_TagText
{
    char text[5];
    explicit GameData_TagText(uint32_t tag)
    {
        for (int i = 0; i < 4; ++i)
        {
            const char c = char((tag >> (8 * i)) & 0xFF);
            text[i] = (c >= 32 && c < 127) ? c : '?';
        }
        text[4] = 0;
    }
};
