/*
 * Turns the "OPTN" chunk and the "Linux" section of the ini file into the two global option
 * structs. The sign of the chunk's first word picks one of two binary layouts, and both end in a
 * counted list of name and value pairs that is copied into memory owned by g_GameOptions. Neither
 * layout writes every option, so Options_Reset has to run before a load for the rest to hold
 * defaults. The window switch and the bytecode version are read while loading and must be known by
 * then. Some options are also pushed into globals of other modules as they are read.
 */
#include "Files/Option/Option_Main.h"

#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Base/IniFile.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Physics/Physics_Kit.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Support/Support_Bytes.h"
#include "Platform/MemoryManager.h"

GameOptions g_GameOptions;
// Opaque white unless the game names its own.
uint32_t g_DefaultDrawColour = 0xFFFFFFFF;
uint8_t g_WholePixelCollision = 0;
IniOptions g_IniOptions;

namespace
{
constexpr uint32_t kOptionsTag = GameData_Tag("OPTN");

// Any non-zero word counts as set, not just 1. There is no bounds check, so the caller must have
// proved that the four bytes at the offset lie in the payload.
bool Word(const uint8_t* payload, uint32_t at)
{
    return ReadU32(payload + at) != 0;
}

// The copy includes the terminator, so "abc" takes 4 bytes. The caller owns it and gives it back
// with MEM_FREE.
char* CopyText(const char* text)
{
    const size_t length = strlen(text);
    char* copy = static_cast<char*>(MEM_ALLOC(length + 1));
    memcpy(copy, text, length + 1);
    return copy;
}

// A constant's text: offset 0 is an empty text; an offset outside the image damages the chunk.
bool ConstantText(uint32_t offset, const char** out)
{
    if (offset == 0)
    {
        *out = "";
        return true;
    }
    *out = GameData_String(offset);
    // The text still belongs to the game image here; whoever keeps it must copy it.
    if (*out != nullptr) return true;
    GameData_ReportDamage(kOptionsTag, "an option constant's text at offset %u does not lie inside the file",
                          offset);
    return false;
}

// n pairs of (name, value) string offsets at `list`, already known to lie in the payload.
bool LoadConstants(const uint8_t* list, uint32_t count)
{
    // First pass: the two special constants, and every text checked before anything is kept.
    uint32_t kept = count;
    for (uint32_t i = 0; i < count; ++i)
    {
        const char* name;
        const char* value;
        // Each pair takes 8 bytes, the name's offset first and the value's 4 bytes later: pair 3
        // is read at bytes 24 and 28.
        if (!ConstantText(ReadU32(list + 8 * uint64_t(i)), &name) ||
            !ConstantText(ReadU32(list + 8 * uint64_t(i) + 4), &value))
            return false;
        if (strcmp(name, "@@SleepMargin") == 0)
        {
            g_SleepMargin = atoi(value);
            // Special constants are not stored, so they take no slot: 5 pairs with one
            // "@@SleepMargin" leave 4 to allocate.
            --kept;
        }
        else if (strcmp(name, "@@DrawColour") == 0)
        {
            // Base 0 takes decimal, "0x" hex and, after a leading 0, octal. Text that is no number
            // gives 0.
            const uint32_t colour = uint32_t(strtoul(value, nullptr, 0));
            // Both are set: the colour in use now and the default kept for later.
            g_DrawColour = colour;
            g_DefaultDrawColour = colour;
            --kept;
        }
    }

    // Must come before the second pass: it releases the previous arrays while their pointers are
    // still known, and it zeroes the version numbers that the pass may set.
    Options_FreeConstants();
    if (kept == 0) return true;
    g_GameOptions.constantNames = static_cast<char**>(MEM_ALLOC(sizeof(char*) * kept));
    g_GameOptions.constantValues = static_cast<char**>(MEM_ALLOC(sizeof(char*) * kept));
    int32_t n = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const char* name;
        const char* value;
        // The results can be ignored because the first pass resolved the same offsets and returned
        // on a failure.
        ConstantText(ReadU32(list + 8 * uint64_t(i)), &name);
        ConstantText(ReadU32(list + 8 * uint64_t(i) + 4), &value);
        // These have to be the very names that lowered the kept count above; otherwise n would run
        // past the arrays.
        if (strcmp(name, "@@SleepMargin") == 0 || strcmp(name, "@@DrawColour") == 0) continue;
        g_GameOptions.constantNames[n] = CopyText(name);
        g_GameOptions.constantValues[n] = CopyText(value);
        // The version constants stay in the list as well. If a name occurs twice, the later pair
        // decides the number.
        if (strcmp(name, "VersionMajor") == 0) g_GameOptions.versionMajor = atoi(value);
        if (strcmp(name, "VersionMinor") == 0) g_GameOptions.versionMinor = atoi(value);
        ++n;
    }
    g_GameOptions.constantCount = n;
    return true;
}

// The options of either layout take `size` bytes and end in the count of constant pairs after them.
bool ConstantsFit(const uint8_t* p, uint32_t length, uint32_t size, uint64_t* count)
{
    // Without this test the count word, the last of the fixed part, could be read past the end of
    // the chunk.
    if (length < size)
    {
        GameData_ReportDamage(kOptionsTag, "the chunk holds %u bytes, too few for its options", length);
        return false;
    }
    *count = ReadU32(p + size - 4);
    // The sum is done in 64 bits: a count of 0x20000000 times 8 would wrap to 0 in 32 bits and
    // pass. With 144 option bytes, a chunk of 160 has room for 2 pairs, and a count of 3 needs 168
    // and is refused.
    if (size + *count * 8 > length)
    {
        GameData_ReportDamage(kOptionsTag, "its %llu option constants run past the chunk's %u bytes",
                              (unsigned long long)*count, length);
        return false;
    }
    return true;
}

// One 32-bit word per option at fixed offsets, with gaps that are not read (36 to 51, for
// instance). Options that only the new layout carries keep the values they had.
bool LoadOldLayout(const uint8_t* p, uint32_t length)
{
    uint64_t count = 0;
    if (!ConstantsFit(p, length, 144, &count)) return false;
    GameOptions& o = g_GameOptions;
    // This word also selected the layout, so here its top bit is clear. The window switch
    // overrides the game's wish.
    o.fullScreen = Word(p, 0) && !g_InAWindow;
    o.switch2 = Word(p, 4);
    o.audioGroups = Word(p, 8);
    o.switch4 = Word(p, 12);
    o.showCursor = Word(p, 16);
    o.value6 = int32_t(ReadU32(p + 20));
    o.switch7 = Word(p, 24);
    o.switch8 = Word(p, 28);
    o.windowColour = int32_t(ReadU32(p + 32));
    o.switch10 = Word(p, 52);
    o.value11 = int32_t(ReadU32(p + 56));
    for (int i = 0; i < 6; ++i)
        o.switches12To17[i] = Word(p, 60 + 4 * uint32_t(i));
    o.value18 = int32_t(ReadU32(p + 84));
    o.switch19 = Word(p, 88);
    o.switch20 = Word(p, 92);
    o.string21 = ReadU32(p + 104);
    o.switch22 = Word(p, 108);
    // Loading replaces the reset value of 255 with 0 or 1.
    o.value23 = Word(p, 112) ? 1 : 0;
    o.switch24 = Word(p, 116);
    o.switch25 = Word(p, 124);
    o.abortOnAllErrors = Word(p, 128);
    o.switch27 = Word(p, 132);
    if (g_GameHeader.bytecodeVersion >= 5) o.switch28 = Word(p, 136);
    o.switch29 = false;
    o.switch30 = false;
    SetWindowColour(o.windowColour);
    return LoadConstants(p + 144, uint32_t(count));
}

// Word 0 is the layout marker, word 4 the version, and bytes 8 to 15 hold the switches as bits.
// Whole values follow, the pair count is at byte 60 and the pairs start at 64.
bool LoadNewLayout(const uint8_t* p, uint32_t length)
{
    if (length < 8)
    {
        GameData_ReportDamage(kOptionsTag, "the chunk holds %u bytes, too few for its version", length);
        return false;
    }
    // Another version is turned down without a damage report and before any option has been
    // changed.
    if (ReadU32(p + 4) != 2) return false;
    uint64_t count = 0;
    if (!ConstantsFit(p, length, 64, &count)) return false;
    uint64_t bits;
    // Copied rather than read through a cast pointer, which would need 8-byte alignment.
    memcpy(&bits, p + 8, 8);
    // Bits count from the lowest: a value of 0x11 sets bits 0 and 4, which are fullScreen and
    // showCursor.
    auto bit = [bits](int n) { return ((bits >> n) & 1) != 0; };
    GameOptions& o = g_GameOptions;
    o.fullScreen = bit(0) && !g_InAWindow;
    o.switch2 = bit(1);
    o.audioGroups = bit(2);
    o.switch4 = bit(3);
    o.showCursor = bit(4);
    o.switch7 = bit(5);
    o.switch8 = bit(6);
    o.switch10 = bit(8);
    // Bits 9 to 14 in array order, so the last element takes bit 14 and switch19 follows at 15.
    for (int i = 0; i < 6; ++i)
        o.switches12To17[i] = bit(9 + i);
    o.switch19 = bit(15);
    o.switch20 = bit(16);
    o.switch22 = bit(17);
    o.switch24 = bit(18);
    o.switch25 = bit(20);
    o.abortOnAllErrors = bit(21);
    o.switch27 = bit(22);
    if (g_GameHeader.bytecodeVersion >= 5) o.switch28 = bit(23);
    o.switch29 = bit(24);
    o.switch30 = bit(25);
    o.collisionCompatibility = bit(27);
    g_WholePixelCollision = o.collisionCompatibility ? 1 : 0;
    o.freeFileAccess = bit(28);
    // File access follows the option from here on, not only when the load has finished.
    g_FileSystemUnrestricted = o.freeFileAccess;
    o.arrayCopyOnWrite = bit(29);
    o.value6 = int32_t(ReadU32(p + 16));
    o.windowColour = int32_t(ReadU32(p + 20));
    o.value11 = int32_t(ReadU32(p + 36));
    o.value18 = int32_t(ReadU32(p + 40));
    o.string21 = ReadU32(p + 52);
    o.value23 = ReadU32(p + 56) != 0 ? 1 : 0;
    SetWindowColour(o.windowColour);
    return LoadConstants(p + 64, uint32_t(count));
}

// Two 32-bit words written as "a,b" (decimal or 0x hex); the words stay as they were otherwise.
void ReadWordPair(IniFile* ini, const char* name, uint32_t* a, uint32_t* b)
{
    IniKey* key = ini->FindKey("Linux", name);
    if (key == nullptr || key->value == nullptr) return;
    char* end = nullptr;
    const unsigned long first = strtoul(key->value, &end, 0);
    // The comma must follow the first number directly: "5,0x10" gives 5 and 16, while "5 ,16" is
    // ignored.
    if (end == key->value || *end != ',') return;
    const char* second = end + 1;
    const unsigned long next = strtoul(second, &end, 0);
    // The range test matters where unsigned long has 64 bits. Both numbers are checked before
    // either is stored, so a pair is never half replaced.
    if (end == second || first > 0xFFFFFFFFul || next > 0xFFFFFFFFul) return;
    *a = uint32_t(first);
    *b = uint32_t(next);
}

// "True" and "False" as they stand, else any non-zero integer is true.
bool IniFlag(const char* text)
{
    // The match is case-sensitive: "true" falls through to atoi, gives 0 and so reads as false.
    if (strcmp(text, "True") == 0) return true;
    if (strcmp(text, "False") == 0) return false;
    return atoi(text) != 0;
}
} // namespace

// Frees the texts first, since the arrays hold the only pointers to them. Count and pointers are
// cleared afterwards, so a second call finds nothing to free.
void Options_FreeConstants()
{
    GameOptions& o = g_GameOptions;
    for (int32_t i = 0; i < o.constantCount; ++i)
    {
        MEM_FREE(o.constantNames[i]);
        MEM_FREE(o.constantValues[i]);
    }
    if (o.constantNames != nullptr) MEM_FREE(o.constantNames);
    if (o.constantValues != nullptr) MEM_FREE(o.constantValues);
    o.constantNames = nullptr;
    o.constantValues = nullptr;
    o.constantCount = 0;
    o.versionMajor = 0;
    o.versionMinor = 0;
}

// Puts back the defaults without telling the window about its colour; the loaders do that once
// they have read one.
void Options_Reset()
{
    GameOptions& o = g_GameOptions;
    o.fullScreen = false;
    o.switch2 = false;
    o.switch4 = false;
    o.showCursor = true;
    o.value6 = 100;
    o.switch7 = false;
    o.switch8 = false;
    o.windowColour = 0xFFFFFF;
    o.switch10 = false;
    o.value11 = 0;
    for (bool& s : o.switches12To17)
        s = true;
    o.value18 = 0;
    o.switch19 = false;
    o.switch20 = true;
    o.switch22 = false;
    o.value23 = 255;
    o.switch24 = true;
    o.showErrors = true;
    o.switch25 = false;
    o.abortOnAllErrors = false;
    o.switch27 = false;
    g_DefaultDrawColour = 0xFFFFFFFF;
    // The constants are copies; they are freed, not only forgotten, so a restart leaks nothing.
    Options_FreeConstants();
}

bool Options_Load(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    (void)base;
    if (length < 4)
    {
        GameData_ReportDamage(kOptionsTag, "the chunk holds %u bytes, too few for its layout word", length);
        return false;
    }
    // The top bit decides: 0 or 1 means the old layout, 0x80000000 the new one.
    if (int32_t(ReadU32(payload)) >= 0) return LoadOldLayout(payload, length);
    return LoadNewLayout(payload, length);
}

bool Options_AudioGroupsEnabled()
{
    return g_GameOptions.audioGroups;
}

// Every key is optional, and a missing one leaves its setting as it was.
void Options_ReadIni(IniFile* ini)
{
    if (ini == nullptr) return;
    Graphics_ReadIniSettings(ini);

    IniOptions& o = g_IniOptions;
    const struct
    {
        const char* key;
        bool* flag;
    } orientations[] = {{"OrientLandscape", &o.orientLandscape},
                        {"OrientLandscapeFlipped", &o.orientLandscapeFlipped},
                        {"OrientPortrait", &o.orientPortrait},
                        {"OrientPortraitFlipped", &o.orientPortraitFlipped}};
    for (const auto& orientation : orientations)
        if (IniKey* key = ini->FindKey("Linux", orientation.key)) *orientation.flag = IniFlag(key->value);

    // Read with atoi, unlike the orientation keys, so "True" counts as 0 here. Zero turns debug
    // mode off but leaves the overlay flags alone.
    if (IniKey* key = ini->FindKey("Linux", "Debug"))
    {
        if (atoi(key->value) != 0)
        {
            g_DebugMode = true;
            g_DebugOverlayFlags = 2;
            Physics_InstallAssertHandler();
        }
        else
            g_DebugMode = false;
    }
    if (IniKey* key = ini->FindKey("Linux", "Trace")) g_VMTrace = atoi(key->value) != 0;
    if (IniKey* key = ini->FindKey("Linux", "NewDebugger")) o.debuggerRequested = atoi(key->value) != 0;
    if (IniKey* key = ini->FindKey("Linux", "debugIP"))
    {
        if (o.debugIP != nullptr) MEM_FREE(o.debugIP);
        // A private copy is needed because the colon is overwritten in place. "host:6000" becomes
        // the address "host" and port 6000, and asks for the debugger even after "NewDebugger"
        // said 0. Without a colon, the port and the request stay as they are.
        o.debugIP = CopyText(key->value);
        if (char* colon = strchr(o.debugIP, ':'))
        {
            *colon = 0;
            o.debugPort = atoi(colon + 1);
            o.debuggerRequested = true;
        }
        ReleaseLog("debugIP=%s Port=%d\n", o.debugIP, o.debugPort);
    }
    if (IniKey* key = ini->FindKey("Linux", "debugListenIP"))
    {
        if (o.debugListenIP != nullptr) MEM_FREE(o.debugListenIP);
        o.debugListenIP = CopyText(key->value);
    }
    ReadWordPair(ini, "debugClientWords", &o.debugClientSigA, &o.debugClientSigB);
    ReadWordPair(ini, "debugServerWords", &o.debugServerSigA, &o.debugServerSigB);
}
