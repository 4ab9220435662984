// The controller mapping database: lines of GUID, name and "control:value" fields, parsed into
// one list that the newest line heads, so a later line wins over an earlier one for one GUID.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "Platform/MemoryManager.h"

// Parses controller mapping lines into GamepadMapping records and keeps them in a singly linked
// list. Gamepad_ParseMapping returns a loose record that belongs to its caller; Gamepad_AddMapping
// puts it at the head and passes ownership to the list. The onList mark lets Gamepad_DropMapping
// delete a pad's private mapping while sparing shared ones. Gamepad_FindMapping takes the first
// match from the head, so the order in which Gamepad_LoadDatabase reads its sources decides which
// one wins.
GamepadMapping* g_GamepadMappings = nullptr;

// The position is the slot in GamepadMapping::controls and must agree with GAMEPAD_SLOT_LEFTX (16)
// and GAMEPAD_SLOT_BACK (20). Gamepad_MappingToString also writes controls in this order.
const char* const g_GamepadControlNames[GAMEPAD_CONTROLS] = {
    "a",          "b",         "x",          "y",    "leftshoulder", "rightshoulder", "lefttrigger",
    "righttrigger", "guide",   "start",      "leftstick", "rightstick", "dpup",      "dpdown",
    "dpleft",     "dpright",   "leftx",      "lefty", "rightx",      "righty",        "back",
};

namespace
{
// Folds ASCII letters only, so the outcome does not depend on the locale. Equal characters that
// are both zero mean both texts ended together.
bool SameIgnoringCase(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
        if (x == 0) return true;
    }
}

int32_t ControlSlot(const char* key)
{
    for (int32_t i = 0; i < GAMEPAD_CONTROLS; ++i)
        if (SameIgnoringCase(key, g_GamepadControlNames[i])) return i;
    // Lets the parser skip a control it does not know and go on with the next field.
    return -1;
}

int32_t PlatformOf(const char* word)
{
    if (SameIgnoringCase(word, "windows")) return GAMEPAD_PLATFORM_WINDOWS;
    if (SameIgnoringCase(word, "mac os x")) return GAMEPAD_PLATFORM_MAC;
    if (SameIgnoringCase(word, "linux")) return GAMEPAD_PLATFORM_LINUX;
    if (SameIgnoringCase(word, "android")) return GAMEPAD_PLATFORM_ANDROID;
    // An unknown word counts as Windows, so Gamepad_FindMapping passes that mapping over.
    return GAMEPAD_PLATFORM_WINDOWS;
}

// PlatformOf reads each of these words back to the same number, since it ignores case.
const char* PlatformWord(int32_t platform)
{
    switch (platform)
    {
    case GAMEPAD_PLATFORM_MAC: return "Mac OS X";
    case GAMEPAD_PLATFORM_ANDROID: return "android";
    case GAMEPAD_PLATFORM_LINUX: return "linux";
    default: return "Windows";
    }
}

// A decimal number as atoi reads it, clamped to 32 bits (atoi's overflow is undefined).
int32_t Decimal(const char* text)
{
    // Reading stops at the first character that is not part of the number, so "2~" gives 2 and an
    // empty text gives 0.
    const long long v = strtoll(text, nullptr, 10);
    return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : int32_t(v));
}

// One value into its slot. Every read stays inside the value's own text.
void ParseValue(MappingControl& slot, const char* value)
{
    const char* v = value;
    int32_t flags = 0;
    if (*v == '+')
        flags = MAPPING_FLAG_PLUS, ++v;
    else if (*v == '-')
        flags = MAPPING_FLAG_MINUS, ++v;
    slot.flags = flags;
    // Measured after the sign, so the offsets below are the same with or without one.
    const size_t length = strlen(v);
    switch (v[0])
    {
    case 'h':
        slot.kind = MAPPING_HAT;
        slot.index = Decimal(v + 1);
        // In "h0.4" the index is 0 and the mask starts at offset 3, giving 4. The length test
        // keeps the read inside a short value such as "h0", whose mask becomes 0.
        slot.hatMask = length >= 3 ? Decimal(v + 3) : 0;
        break;
    case 'b':
        slot.kind = MAPPING_BUTTON;
        slot.index = Decimal(v + 1);
        break;
    case 'a':
        slot.kind = MAPPING_AXIS;
        slot.index = Decimal(v + 1);
        // "a2~" is axis 2 inverted; a leading sign is kept beside the inversion mark.
        if (length >= 3 && v[2] == '~') slot.flags = flags | MAPPING_FLAG_INVERTED;
        break;
    default:
        // The kind is not changed, so a control not set before stays MAPPING_NONE and is left out
        // of the text form.
        ReleaseLog("Unable to parse gamepad mapping value - %s", value);
        break;
    }
}
} // namespace

GamepadMapping::GamepadMapping(const char* guid, const char* mappingName)
    : guidText(StringDuplicate(guid)), name(StringDuplicate(mappingName))
{
    // MAPPING_NONE marks a slot that no field has filled.
    for (MappingControl& c : controls)
        c = {MAPPING_NONE, -1, -1, 0};
}

// Does not unlink the record, so a listed mapping has to be taken off the list before it is
// deleted.
GamepadMapping::~GamepadMapping()
{
    MemoryManager_Free(guidText);
    MemoryManager_Free(name);
}

GamepadMapping* Gamepad_ParseMapping(const char* line)
{
    if (line == nullptr) return nullptr;
    // The parser cuts fields by writing zeros, so it works on a copy and leaves the caller's text
    // unchanged.
    char* copy = StringDuplicate(line);
    char* guidEnd = strchr(copy, ',');
    // Two commas are enough, even with nothing between them. "0300,Pad,a:b0," gives GUID "0300",
    // name "Pad" and button 0 in slot 0.
    char* nameEnd = guidEnd != nullptr ? strchr(guidEnd + 1, ',') : nullptr;
    if (nameEnd == nullptr)
    {
        MemoryManager_Free(copy);
        return nullptr;
    }
    *guidEnd = 0;
    *nameEnd = 0;
    // The constructor duplicates both texts, which lets the working copy be freed at the end.
    auto* mapping = new GamepadMapping(copy, guidEnd + 1);
    for (char* field = nameEnd + 1; *field != 0;)
    {
        char* end = strchr(field, ',');
        if (end != nullptr) *end = 0;
        char* colon = strchr(field, ':');
        // A field without a colon ends the parse, but the controls read so far are kept.
        if (colon == nullptr) break;
        *colon = 0;
        const char* value = colon + 1;
        // Tested before the empty-value check, so "platform:" with no word still goes through
        // PlatformOf and becomes Windows. With no platform field at all, the Linux default stays.
        if (SameIgnoringCase(field, "platform"))
            mapping->platform = PlatformOf(value);
        else if (*value != 0)
        {
            const int32_t slot = ControlSlot(field);
            if (slot >= 0) ParseValue(mapping->controls[slot], value);
        }
        if (end == nullptr) break;
        field = end + 1;
    }
    MemoryManager_Free(copy);
    return mapping;
}

// The mapping must not be null or already listed: adding the current head again would make it
// point to itself, and walks of the list would not end.
void Gamepad_AddMapping(GamepadMapping* mapping)
{
    mapping->onList = 1;
    mapping->next = g_GamepadMappings;
    g_GamepadMappings = mapping;
}

int32_t Gamepad_ParseMappings(const char* text, int64_t length)
{
    if (text == nullptr || length <= 0) return 0;
    // The text comes with a length and need not end in a zero, so the copy has one byte more for
    // it.
    char* buffer = static_cast<char*>(MEM_ALLOC(size_t(length) + 1));
    memcpy(buffer, text, size_t(length));
    buffer[length] = 0;
    const auto isBreak = [](char c) { return c == '\n' || c == '\r'; };
    int32_t count = 0;
    for (int64_t at = 0; at < length;)
    {
        int64_t end = at;
        while (end < length && !isBreak(buffer[end]))
            ++end;
        // The next line is found before the zero is written, because that zero replaces the first
        // break character. Taking the whole run of breaks handles "\r\n" and blank lines between
        // entries.
        int64_t next = end;
        while (next < length && isBreak(buffer[next]))
            ++next;
        buffer[end] = 0;
        const char* line = buffer + at;
        // Lines starting with "#" are comments and are neither counted nor logged.
        if (line[0] != '#')
        {
            if (GamepadMapping* m = Gamepad_ParseMapping(line))
            {
                Gamepad_AddMapping(m);
                ++count;
            }
            else
                ReleaseLog("Unable to parse mapping string - %s\n", line);
        }
        at = next;
    }
    MemoryManager_Free(buffer);
    return count;
}

GamepadMapping* Gamepad_FindMapping(const uint8_t guid[16])
{
    char text[33];
    for (int i = 0; i < 16; ++i)
        snprintf(text + 2 * i, 3, "%02x", guid[i]);
    // Records for other platforms are skipped even when the GUID matches. The comparison ignores
    // case, so databases with uppercase hex digits match too.
    for (GamepadMapping* m = g_GamepadMappings; m != nullptr; m = m->next)
        if (m->platform == GAMEPAD_PLATFORM_LINUX && m->guidText != nullptr &&
            SameIgnoringCase(m->guidText, text))
            return m;
    return nullptr;
}

char* Gamepad_MappingToString(const GamepadMapping* mapping)
{
    std::string line;
    if (mapping->guidText != nullptr) line += mapping->guidText;
    line += ",";
    if (mapping->name != nullptr) line += mapping->name;
    // The platform comes before the controls, and each field ends with a comma, as in
    // "0300,Pad,platform:linux,a:b0,". Gamepad_ParseMapping accepts that last comma.
    line += ",platform:";
    line += PlatformWord(mapping->platform);
    line += ",";
    for (int32_t i = 0; i < GAMEPAD_CONTROLS; ++i)
    {
        const MappingControl& c = mapping->controls[i];
        if (c.kind == MAPPING_NONE) continue;
        line += g_GamepadControlNames[i];
        line += ":";
        if (c.kind == MAPPING_HAT)
            line += "h" + std::to_string(c.index) + "." + std::to_string(c.hatMask);
        else
            line += (c.kind == MAPPING_BUTTON ? "b" : "a") + std::to_string(c.index);
        line += ",";
    }
    return StringDuplicate(line.c_str());
}

void Gamepad_DropMapping(GamepadMapping* mapping)
{
    // Null is accepted, so pads without a mapping need no test of their own.
    if (mapping != nullptr && !mapping->onList) delete mapping;
}

void Gamepad_FreeMappings()
{
    while (GamepadMapping* m = g_GamepadMappings)
    {
        // The head moves on before the delete, since next is stored in the record being deleted.
        // No pad may still point to a listed mapping at this time.
        g_GamepadMappings = m->next;
        delete m;
    }
}

void Gamepad_LoadDatabase()
{
    // Loaded first and therefore weakest: each later source goes in front of it.
    Gamepad_ParseMappings(g_GamepadBuiltinMappings, int64_t(strlen(g_GamepadBuiltinMappings)));

    const char* kFile = "gamecontrollerdb.txt";
    int64_t size = 0;
    char* block = nullptr;
    // The save area is tried first, so a player's own file replaces the bundled one as a whole.
    if (LoadSave_SaveFileExists(kFile))
        block = LoadSave_ReadSaveFile(kFile, &size);
    else if (LoadSave_BundleFileExists(kFile))
        block = LoadSave_ReadBundleFile(kFile, &size);
    if (block != nullptr) Gamepad_ParseMappings(block, size);
    MemoryManager_Free(block);

    if (char* line = Support_GetEnv("SDL_GAMECONTROLLERCONFIG"))
    {
        // Added last, so for the same GUID it wins over the file and the built-in text.
        if (GamepadMapping* m = Gamepad_ParseMapping(line)) Gamepad_AddMapping(m);
        MemoryManager_Free(line);
    }
}
