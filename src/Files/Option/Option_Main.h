// The game's options: the "OPTN" chunk and the "Linux" section of "options.ini".
#pragma once

#include <cstdint>

#include "Files/Networking/Network_Handshake.h"

class IniFile;

struct GameOptions
{
    bool fullScreen = false; // forced off by "-inawindow"
    bool switch2 = false;
    bool audioGroups = false; // not reset: "AGRP" loads only when set
    bool switch4 = false;
    bool showCursor = true;
    int32_t value6 = 100;
    bool switch7 = false;
    bool switch8 = false;
    int32_t windowColour = 0xFFFFFF;
    bool switch10 = false;
    int32_t value11 = 0;
    bool switches12To17[6] = {true, true, true, true, true, true};
    int32_t value18 = 0;
    bool switch19 = false;
    bool switch20 = true;
    uint32_t string21 = 0; // absolute offset into the image; not reset
    bool switch22 = false;
    int32_t value23 = 255; // 0 or 1
    bool switch24 = true;
    bool showErrors = true; // not from the chunk; "-noerrors" clears it
    bool switch25 = false;
    bool abortOnAllErrors = false;
    bool switch27 = false;
    bool switch28 = false;               // not reset; from bytecode version 5
    bool switch29 = false;               // not reset; new layout only
    bool switch30 = false;               // not reset; new layout only
    bool collisionCompatibility = false; // not reset; new layout only
    bool freeFileAccess = false;         // not reset; absolute paths skip the file whitelist
    bool arrayCopyOnWrite = false;       // not reset

    // The option constants other than the two special ones, as copied texts.
    int32_t constantCount = 0;
    char** constantNames = nullptr;
    char** constantValues = nullptr;
    int32_t versionMajor = 0; // the constants "VersionMajor" and "VersionMinor" as integers
    int32_t versionMinor = 0;
};

extern GameOptions g_GameOptions;

// The default draw colour of "@@DrawColour"; version-2 games start with it.
extern uint32_t g_DefaultDrawColour;

// Option bit 27: whole-pixel precise collisions and collision-box margins.
extern uint8_t g_WholePixelCollision;

// What "options.ini" said.
struct IniOptions
{
    bool orientLandscape = false;
    bool orientLandscapeFlipped = false;
    bool orientPortrait = false;
    bool orientPortraitFlipped = false;
    bool debuggerRequested = false; // "NewDebugger" or "debugIP": the start-up opens the debug server
    char* debugIP = nullptr;        // the debugger's address for the discovery ping
    int32_t debugPort = 6502;
    // The debug server's own address ("debugListenIP") and handshake words ("debugClientWords",
    // "debugServerWords": two numbers each, separated by a comma).
    char* debugListenIP = nullptr; // null: 127.0.0.1
    uint32_t debugClientSigA = HANDSHAKE_CLIENT_SIG_A;
    uint32_t debugClientSigB = HANDSHAKE_CLIENT_SIG_B;
    uint32_t debugServerSigA = HANDSHAKE_SERVER_SIG_A;
    uint32_t debugServerSigB = HANDSHAKE_SERVER_SIG_B;
};

extern IniOptions g_IniOptions;

// Every reset option back to its default; the option constants are freed.
void Options_Reset();

// The "OPTN" loader. False, with every option at its default, for a new-layout chunk whose
// version is not 2.
bool Options_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);

void Options_FreeConstants();

// Applies the "Linux" section of "options.ini".
void Options_ReadIni(IniFile* ini);

// Read by the dispatch: "AGRP" is loaded only when this is set.
bool Options_AudioGroupsEnabled();
