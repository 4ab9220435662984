// The remote debugger's link: its process-wide state, the debug server with its discovery ping
// and its thread, the dispatch of the tool's packets, and the two text queues for the tool.
#pragma once

#include <cstdint>

#include "Files/Debug/Debug_Wire.h"

class zvServer;
class zvSocket;
class Buffer_Standard;
struct Thread;
class Mutex;

enum DebugCommand : int32_t
{
    DEBUG_UPDATE = 1,
    DEBUG_GAMEDATA = 2,
    DEBUG_PAUSE = 3,
    DEBUG_RESUME = 4,
    DEBUG_STEP = 6,
    DEBUG_INSTANCES = 7,
    DEBUG_STRUCTS = 8,
    DEBUG_BREAKPOINTS = 9,
    DEBUG_WATCHES = 10,
    DEBUG_STATE = 11,
    DEBUG_ARRAYS = 12,
    DEBUG_DATASTRUCTURES = 13,
    DEBUG_RESTART = 14,
    DEBUG_PING = 15,
    DEBUG_BUFFERS = 16,
    DEBUG_EDITDATASTRUCTURE = 17,
    DEBUG_PIXELS = 18,
    DEBUG_BATCH = 19,
    DEBUG_QUIT = 20,
    DEBUG_DEBUGINFO = 21,
};

constexpr int32_t DEBUG_MESSAGE_TEXT_MAX = 511;
constexpr int32_t DEBUG_MESSAGE_LIMIT = 4096;
constexpr int32_t DEBUG_MESSAGE_START_CAPACITY = 64;
constexpr int32_t DEBUG_OUTPUT_CAPACITY = 32768;
constexpr int32_t DEBUG_FPS_SAMPLES = 128;
constexpr int64_t DEBUG_PING_INTERVAL = 500000; // microseconds

struct DebugMessage
{
    int32_t kind;
    char* text; // owned
};

struct DebugServerLink
{
    zvServer* server = nullptr; // owned
    bool enabled = false;
    bool second = false; // never set on this platform
};

// The debugger's state for the whole run. Paused, waiting for the tool and frame pacing are the
// frame's own flags (g_DebuggerPaused, g_WaitForDebugger, g_FrameWait).
struct DebuggerState
{
    bool connected = false;
    bool quitRequested = false;
    bool consoleToTool = false;
    int32_t stepKind = -1;
    int32_t stepLine = -1;
    const char* stepSource = nullptr;
    int32_t stepDepth = 0;
    bool breakpointsReceived = false;

    float* fpsSamples = nullptr; // made at the first sample
    int32_t fpsCount = 0;
    float fpsSum = 0;

    char* output = nullptr; // made at the first append
    int32_t outputUsed = 0;
    int32_t outputCapacity = 0;

    DebugMessage* messages = nullptr; // made at the first message
    uint16_t messageCount = 0;
    uint16_t messageCapacity = DEBUG_MESSAGE_START_CAPACITY;

    DebugServerLink* link = nullptr;

    Thread* thread = nullptr;
    bool threadStop = false;
    Mutex* threadMutex = nullptr; // "TermMutex"

    bool pingActive = false;
    int32_t pingSocket = -1;
    int64_t lastPing = 0;
    const char* pingHost = nullptr; // the "debugIP" host (the options own it)
    int32_t pingPort = 0;
};
extern DebuggerState g_Debugger;

// ---- Packets ----
void ProcessDebugPacket(zvSocket* connection, Buffer_Standard* reply, const uint8_t* bytes, int32_t length);
void Debug_ReplyCommand(int32_t command, zvSocket* connection, const uint8_t* bytes, int32_t length);
// Reads one command's request body and appends its reply body; false when the request was cut
// short (the reply is then not sent).
bool Debug_ReadCommand(int32_t command, DebugWriter& reply, DebugReader& request);
int32_t Debug_Send(zvSocket* connection, const void* bytes, int32_t length);
// Sends the reply buffer's bytes up to its write position after putting that length at offset 4.
void Debug_SendReply(zvSocket* connection, IBuffer* reply);

// ---- Server, pause, thread and discovery ----
void Debug_InitRemoteInterface();
void Debug_CreateServer();
// Tries the port and the four after it; the port that opened is kept in Debug_Port.
bool Debug_OpenServer(int32_t port);
void Debug_DestroyServer();
int32_t Debug_Port();
bool Debug_ServerExists();
void Debug_Update();
void Debug_PauseLoop();
// Runs in place of the pause loop while set: the interpreter's tests watch a pause through it.
extern void (*g_DebugPauseLoopHook)();
void Debug_SetConnected(bool connected);
bool Debug_IsConnected();
void Debug_SetPaused(bool paused);
void Debug_StartThread();
void Debug_StopThread();
void DebuggerCreateIPSocket();
void DebuggerDestroyIPSocket();
void PingIP();
// Everything back as at load (tests and the end of a run): the server closed, the queues freed.
void Debug_Reset();

// ---- Messages and console output ----
void Debug_AddMessage(int32_t kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Debug_AppendOutput(const char* text);
void Debug_WriteOutput(DebugWriter& reply);
// u16 count, then per message u16 kind and its text; the queue is emptied, its array kept.
void Debug_WriteMessages(DebugWriter& reply);
void Debug_FreeMessages();

// ---- Game data for the tool ----
void Debug_SendGameData(zvSocket* connection, IBuffer* reply);
void Debug_SendZVDebug(zvSocket* connection, IBuffer* reply);
void Debug_WriteGameData(DebugWriter& w);
void Debug_WriteCodeList(DebugWriter& w);
void Debug_WriteObjects(DebugWriter& w);
void Debug_WriteScripts(DebugWriter& w);
void Debug_WriteNames(DebugWriter& w);
void Debug_WriteRooms(DebugWriter& w);
void Debug_WriteTimelines(DebugWriter& w);

// ---- The commands of the breakpoint, stepping and query unit ----
// Query commands (Update, Instances, Structs, Watches, State, Arrays, DataStructures, Buffers,
// EditDataStructure, Pixels); false when the request was cut short.
bool Debug_ReadQuery(int32_t command, DebugWriter& reply, DebugReader& request);
void Debug_UpdateBreakpoints(const uint8_t* bytes, int32_t length);
void Debug_StepCommand(int32_t kind);
void Debug_RestartCommand();
