// The general-information chunk ("GEN8", older "GEN7"/"GENL"): the game's header.
#pragma once

#include <cstdint>

#include "Files/Runner/Runner_DataVersion.h"

struct GameHeader
{
    const uint8_t* payload;
    uint32_t length;
    uint8_t debugOff; // non-zero: no debug server, no room messages to the debugger, no profiler
    uint8_t bytecodeVersion;
    bool newBytecode; // bytecode version above 14: the newer code, variable and function layouts
    char* configName;
    char* gameName; // null until the first read
    int32_t gameId;
    uint8_t gameIdBlock[20]; // the id and the 16 identifier bytes after it
    int32_t majorVersion;
    int32_t windowWidth = 800;
    int32_t windowHeight = 480;
    uint32_t windowFlags = 0x2;
    int startMode = 3;
    bool storePlatform; // also set by "-steam"
    char* caption; // the window caption: a copy of the display name, else the default (null until the first
                   // read)
    char* displayName; // the chunk's display name, else the default (null until the first read)
    uint64_t featureMask = ~uint64_t(0);
    int32_t debuggerPort = 6502;
    int32_t surfaceWidth = 800; // the application surface's start size
    int32_t surfaceHeight = 480;
    uint32_t roomOrderCount; // the room order as the dispatch read it: count and list in the image
    const uint8_t* roomOrder;
    bool hasGameSpeed;
    double savedGameSpeed;
};

extern GameHeader g_GameHeader;

constexpr uint32_t kWindowFullScreen = 0x1;
constexpr uint32_t kWindowVSync = 0x2;
constexpr uint32_t kWindowResizable = 0x40;
constexpr uint32_t kWindowF11Toggle = 0x80;
constexpr uint32_t kWindowStoreBuild = 0x1000;

// "-inawindow": the full-screen bit is cleared in both reads of the header.
void GameHeader_SetInAWindow(bool on);

// Puts the header state back to its defaults (before any header is read).
void GameHeader_Reset();

// Where the room-order count word lies for a bytecode version.
uint32_t GameHeader_RoomOrderOffset(int bytecodeVersion);

// The start mode the window flags select.
int GameHeader_StartMode(uint32_t windowFlags);

// Pre-scan read of the header: everything but the room order, the last ids, the game id block
// and the game speed; then the built-ins are registered. False when the chunk is damaged.
bool GameData_PrescanGeneral(const uint8_t* payload, uint32_t length);

// The dispatch read of the header. False when the chunk is damaged.
bool GameData_LoadGeneral(const uint8_t* payload, uint32_t length, const uint8_t* base);
