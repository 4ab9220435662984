/*
 * Fills g_GameHeader from one chunk payload in two passes over the same bytes.
 * GameData_PrescanGeneral goes first: it copies the strings, picks the start mode, sets
 * g_IsDataVersion2 and registers the built-ins. GameData_LoadGeneral then reads the window fields
 * again and adds the last ids, the room order and the game speed. The payload's second byte, the
 * bytecode version, decides which fields are read and where the room order lies. The header's
 * strings are owned copies, while payload and roomOrder point into the image, which has to outlive
 * their use.
 */
#include "Files/Runner/Runner_General.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_GameInfo.h"
#include "Files/Run/Run_StartUp.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Support/Support_Bytes.h"
#include "Platform/MemoryManager.h"

GameHeader g_GameHeader;

namespace
{
constexpr const char* kDefaultCaption = "Made with Loomcraft: Vantry";
constexpr uint32_t kGeneralTag = GameData_Tag("GEN8");
// Kept outside g_GameHeader, so GameHeader_Reset does not lose the command-line choice.
bool s_inAWindow = false;

char* CopyText(const char* text)
{
    const size_t length = strlen(text);
    char* copy = static_cast<char*>(MEM_ALLOC(length + 1));
    memcpy(copy, text, length + 1);
    return copy;
}

// The old text is freed before the copy is made, so text must not point into the string held by
// *slot.
void ReplaceText(char** slot, const char* text)
{
    if (*slot != nullptr) MEM_FREE(*slot);
    *slot = CopyText(text);
}

// The text a string field names: null for offset 0, and a report when it leaves the image.
bool StringField(const uint8_t* payload, uint32_t field, const char* what, const char** out)
{
    const uint32_t offset = ReadU32(payload + field);
    *out = nullptr;
    // A missing text is a success with *out null; the caller supplies the default. Only the return
    // value tells it apart from a damaged offset.
    if (offset == 0) return true;
    *out = GameData_String(offset);
    if (*out == nullptr)
    {
        GameData_ReportDamage(kGeneralTag, "the %s at offset %u does not lie inside the file", what, offset);
        return false;
    }
    return true;
}

// needed is the end of the last field to be read: the four-byte port at 124 asks for 128.
bool NeedBytes(uint32_t length, uint32_t needed, const char* what)
{
    if (length >= needed) return true;
    GameData_ReportDamage(kGeneralTag, "%s needs %u bytes but the chunk holds %u", what, needed, length);
    return false;
}

// The room-order list and, for version-2 games from bytecode 14, the game speed after it.
bool CheckRoomOrderAndSpeed(const uint8_t* payload, uint32_t length, int version, bool* hasSpeed,
                            uint32_t* speedAt)
{
    const uint32_t at = GameHeader_RoomOrderOffset(version);
    if (!NeedBytes(length, at + 4, "the room order")) return false;
    const uint64_t count = ReadU32(payload + at);
    // Worked out in 64 bits, because a damaged count such as 0x40000000 times 4 would wrap to 0 in
    // 32 bits and pass the check.
    const uint64_t listEnd = uint64_t(at) + 4 + count * 4;
    if (listEnd > length)
    {
        GameData_ReportDamage(kGeneralTag, "the room order of %llu rooms runs past the chunk's %u bytes",
                              (unsigned long long)count, length);
        return false;
    }
    *hasSpeed = version >= 14 && g_IsDataVersion2;
    *speedAt = uint32_t(listEnd + 40);
    // With version 14 and 3 rooms the count word is at 128, the list ends at 144 and the speed
    // lies at 184, so the chunk has to hold 188 bytes.
    if (*hasSpeed && uint64_t(*speedAt) + 4 > length)
    {
        GameData_ReportDamage(kGeneralTag,
                              "the game speed after the room order lies past the chunk's %u bytes", length);
        return false;
    }
    return true;
}
// The window the game asks for: the window system and the application surface take sizes of
// 1 to 16384 pixels, and no game means another.
constexpr int32_t kLargestWindow = 16384;
bool CheckWindowSize(const uint8_t* payload, int version)
{
    // Below version 8 neither reader takes a window size from the chunk, so there is nothing to
    // check.
    if (version < 8) return true;
    // Read as signed, so a word of 0xFFFFFFFF becomes -1 and fails the lower bound.
    const int32_t w = int32_t(ReadU32(payload + 60)), h = int32_t(ReadU32(payload + 64));
    if (w >= 1 && w <= kLargestWindow && h >= 1 && h <= kLargestWindow) return true;
    GameData_ReportDamage(kGeneralTag, "the window size %d x %d lies outside 1 to %d pixels", w, h, kLargestWindow);
    return false;
}
} // namespace

void GameHeader_SetInAWindow(bool on)
{
    s_inAWindow = on;
}

void GameHeader_Reset()
{
    // The header owns these four strings; they go before the assignment below overwrites the only
    // pointers to them.
    if (g_GameHeader.configName != nullptr) MEM_FREE(g_GameHeader.configName);
    if (g_GameHeader.gameName != nullptr) MEM_FREE(g_GameHeader.gameName);
    if (g_GameHeader.caption != nullptr) MEM_FREE(g_GameHeader.caption);
    if (g_GameHeader.displayName != nullptr) MEM_FREE(g_GameHeader.displayName);
    g_GameHeader = GameHeader{};
    g_GameHeader.gameName = CopyText("");
    // From here on caption is never null, which is how both readers recognise that a reset has
    // already happened. configName stays null until the pre-scan.
    g_GameHeader.caption = CopyText(kDefaultCaption);
    g_GameHeader.displayName = CopyText(kDefaultCaption);
    g_IsDataVersion2 = false;
}

uint32_t GameHeader_RoomOrderOffset(int bytecodeVersion)
{
    if (bytecodeVersion >= 14) return 128;
    switch (bytecodeVersion)
    {
    case 10:
        return 104;
    case 11:
        return 112;
    case 12:
        return 120;
    case 13:
        return 124;
    default:
        break;
    }
    if (bytecodeVersion >= 0 && bytecodeVersion <= 7) return 44;
    // Versions 8 and 9 end up here.
    return 100;
}

int GameHeader_StartMode(uint32_t flags)
{
    // Both bits together are their own mode, so this test comes first; otherwise 0x600 would be
    // taken for 0x200 and give 1.
    if ((flags & 0x600) == 0x600) return 4;
    if (flags & 0x200) return 1;
    if (flags & 0x400) return 2;
    if (flags & 0x800) return 3;
    return 3;
}

bool GameData_PrescanGeneral(const uint8_t* payload, uint32_t length)
{
    if (g_GameHeader.caption == nullptr) GameHeader_Reset();
    if (!NeedBytes(length, 48, "the header")) return false;
    const int version = payload[1];
    if (version >= 8 && !NeedBytes(length, 72, "the window fields")) return false;
    if (version >= 10 && !NeedBytes(length, 104, "the display name")) return false;
    if (version >= 12 && !NeedBytes(length, 120, "the feature mask")) return false;
    if (version >= 14 && !NeedBytes(length, 128, "the debugger port")) return false;
    if (!CheckWindowSize(payload, version)) return false;

    const char* configName;
    const char* gameName;
    const char* displayName = nullptr;
    // The texts are resolved before any header field is written, so a bad string offset leaves the
    // earlier values in place.
    if (!StringField(payload, 8, "configuration name", &configName) ||
        !StringField(payload, 40, "game name", &gameName))
        return false;
    if (version >= 10 && !StringField(payload, 100, "display name", &displayName)) return false;

    GameHeader& h = g_GameHeader;
    h.payload = payload;
    h.length = length;
    h.debugOff = payload[0];
    h.bytecodeVersion = uint8_t(version);
    ReplaceText(&h.configName, configName != nullptr ? configName : "Default");
    ReplaceText(&h.gameName, gameName != nullptr ? gameName : "");
    h.gameId = int32_t(ReadU32(payload + 20));

    const uint32_t flags = ReadU32(payload + 68);
    // Older versions pass 0, which selects mode 3.
    h.startMode = GameHeader_StartMode(version >= 8 ? flags : 0);
    // Only ever set here, never cleared, so a choice made by "-steam" survives a chunk without the
    // flag.
    if (version >= 8 && (flags & kWindowStoreBuild)) h.storePlatform = true;
    // Modes 1 and 4 keep the caption they had, though displayName below is still updated for them.
    if (version >= 10 && (h.startMode == 2 || h.startMode == 3) && displayName != nullptr)
        ReplaceText(&h.caption, displayName);
    ReplaceText(&h.displayName, displayName != nullptr ? displayName : kDefaultCaption);
    if (version >= 8)
    {
        h.windowWidth = int32_t(ReadU32(payload + 60));
        h.windowHeight = int32_t(ReadU32(payload + 64));
        h.windowFlags = flags;
        h.surfaceWidth = h.windowWidth;
        h.surfaceHeight = h.windowHeight;
        if (s_inAWindow) h.windowFlags &= ~kWindowFullScreen;
    }
    if (version >= 12) memcpy(&h.featureMask, payload + 112, 8);
    if (version >= 14) h.debuggerPort = int32_t(ReadU32(payload + 124));
    h.newBytecode = version > 14;
    g_GameData.formatNumber = 800;

    ReleaseLog("InitLCXFunctions\n");
    h.majorVersion = int32_t(ReadU32(payload + 44));
    // Has to be set before the room-order check below, which uses it to decide whether a game
    // speed is expected.
    g_IsDataVersion2 = h.majorVersion > 1;
    g_NewTextHandling = g_IsDataVersion2;

    // The room order and the game speed are read by the dispatch, but a short chunk is refused now,
    // before anything has been built on it.
    bool hasSpeed;
    uint32_t speedAt;
    if (!CheckRoomOrderAndSpeed(payload, length, version, &hasSpeed, &speedAt)) return false;

    // Comes last, so a refused header registers nothing.
    RegisterBuiltinGroups();
    return true;
}

bool GameData_LoadGeneral(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    if (g_GameHeader.caption == nullptr) GameHeader_Reset();
    if (!NeedBytes(length, 48, "the header")) return false;
    const int version = payload[1];
    if (version >= 8 && !NeedBytes(length, 72, "the window fields")) return false;
    if (!CheckWindowSize(payload, version)) return false;
    bool hasSpeed;
    uint32_t speedAt;
    // Relies on the g_IsDataVersion2 value the pre-scan left behind; after a bare reset it would
    // be false and no speed would be looked for.
    if (!CheckRoomOrderAndSpeed(payload, length, version, &hasSpeed, &speedAt)) return false;

    GameHeader& h = g_GameHeader;
    h.payload = payload;
    h.length = length;
    h.bytecodeVersion = uint8_t(version);
    // Copies payload bytes 20 to 39; gameId repeats the first four of them as a number.
    memcpy(h.gameIdBlock, payload + 20, sizeof h.gameIdBlock);
    h.gameId = int32_t(ReadU32(payload + 20));

    Room_SetLastInstanceId(int32_t(ReadU32(payload + 12)));
    Room_SetLastTileId(int32_t(ReadU32(payload + 16)));

    // The surface size is left as the pre-scan set it; only the window fields are read again, so
    // the full-screen bit has to be cleared again too.
    if (version >= 8)
    {
        h.windowWidth = int32_t(ReadU32(payload + 60));
        h.windowHeight = int32_t(ReadU32(payload + 64));
        h.windowFlags = ReadU32(payload + 68);
        if (s_inAWindow) h.windowFlags &= ~kWindowFullScreen;
    }

    const uint32_t orderAt = GameHeader_RoomOrderOffset(version);
    h.roomOrderCount = ReadU32(payload + orderAt);
    // The list starts right after its four-byte count word.
    h.roomOrder = payload + orderAt + 4;
    Room_LoadOrder(payload, version);

    h.hasGameSpeed = hasSpeed;
    if (hasSpeed)
    {
        // The file holds a 32-bit float; copying its bytes avoids any alignment demand on the
        // payload before it is widened to double.
        float speed;
        memcpy(&speed, payload + speedAt, 4);
        h.savedGameSpeed = speed;
        // stand-in: the frame-timing source arrives with the main frame, which takes the saved game
        // speed from here at every game start.
    }
    return true;
}
