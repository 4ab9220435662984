/*
 * Runs the debug server that the tool connects to, and announces the game to a configured host by
 * ping. Debug_Update polls the server while the game runs, Debug_PauseLoop while it is paused, and
 * the debugger thread while the main thread waits in a dialog. ProcessDebugPacket acts on a packet
 * by its command, building a reply in a buffer where one is due. The state lies in g_Debugger and
 * is shared by the polling paths. Debug_CreateServer has to come before Debug_OpenServer, and
 * Debug_Reset takes everything down.
 */
#include "Files/Debug/Debug_NetworkInterface.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_BuiltinVariables.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Breakpoint.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Profiler.h"
#include "Files/Networking/Network_Handshake.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/zvServer.h"
#include "Files/Networking/zvSocket.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Console.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_General.h"
#include "Linux/LoomcraftM.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"

DebuggerState g_Debugger;

namespace
{
// Debug_OpenServer moves this on when a port cannot be opened, so after a success Debug_Port gives
// the port really in use.
int32_t s_debugPort = 6502;
constexpr uint32_t kPingReplyWord = 0xFFFFFFFFu;
constexpr char kPingText[] = "LCS:Ping";
constexpr int32_t kPingTextSize = 8;
constexpr int32_t kOpenTries = 5;
constexpr int32_t kThreadSleepMs = 16;

void LogShort(int32_t command, int32_t length)
{
    ReleaseLog("Debugger request %d of %d bytes is cut short; it is not answered\n", command, length);
}
} // namespace

// ---- Packets ----

int32_t Debug_Send(zvSocket* connection, const void* bytes, int32_t length)
{
    // Write completes short writes, so a reply is never left half-sent on the link.
    return connection != nullptr ? connection->Write(bytes, length) : -1;
}

void Debug_SendReply(zvSocket* connection, IBuffer* reply)
{
    // A new writer on the same buffer carries on at its current position, so Tell is the whole
    // packet's length. It is patched in at offset 4, right after the magic word.
    DebugWriter w(reply);
    const int32_t length = w.Tell();
    w.PatchU32(4, uint32_t(length));
    Debug_Send(connection, reply->m_pData, length);
}

// Handles one query, alone or inside a batch. False means that its request bytes ran out; a ping
// reads none and so is always whole.
bool Debug_ReadCommand(int32_t command, DebugWriter& reply, DebugReader& request)
{
    switch (command)
    {
    case DEBUG_UPDATE:
    case DEBUG_INSTANCES:
    case DEBUG_STRUCTS:
    case DEBUG_WATCHES:
    case DEBUG_STATE:
    case DEBUG_ARRAYS:
    case DEBUG_DATASTRUCTURES:
    case DEBUG_BUFFERS:
    case DEBUG_EDITDATASTRUCTURE:
    case DEBUG_PIXELS:
        return Debug_ReadQuery(command, reply, request);
    case DEBUG_PING:
        reply.U32(kPingReplyWord);
        return true;
    default:
        ReleaseLog("Debug_ReadCommand: unknown command %d\n", command);
        return true;
    }
}

void Debug_ReplyCommand(int32_t command, zvSocket* connection, const uint8_t* bytes, int32_t length)
{
    IBuffer* buffer = connection->m_auxBuffer;
    if (buffer == nullptr) return;
    DebugWriter reply(buffer);
    reply.U32(DEBUG_PACKET_MAGIC);
    reply.U32(0);
    reply.U32(uint32_t(command));
    DebugReader request(bytes, length);
    // Skips the request's four header words, 16 bytes in all; the reply's own header has just
    // three.
    for (int i = 0; i < 4; ++i)
        request.U32();
    bool whole = true;
    if (command == DEBUG_BATCH)
    {
        const int32_t n = request.S32();
        // Every sub-command takes at least its number: a count beyond the bytes left is damage.
        whole = !request.Short() && n >= 0 && request.Holds(uint32_t(n), 4);
        if (whole) reply.U32(uint32_t(n));
        for (int32_t i = 0; whole && i < n; ++i)
        {
            const int32_t sub = request.S32();
            reply.U32(uint32_t(sub));
            // All sub-commands share one reader and one writer, so each must consume exactly its
            // own bytes for the next number to be found. The first one cut short ends the loop.
            whole = !request.Short() && Debug_ReadCommand(sub, reply, request);
        }
    }
    else
        whole = Debug_ReadCommand(command, reply, request);
    // A damaged request gets no reply at all, even if earlier parts of a batch have already been
    // written to the buffer.
    if (!whole || request.Short())
    {
        LogShort(command, length);
        return;
    }
    Debug_SendReply(connection, buffer);
}

void ProcessDebugPacket(zvSocket* connection, Buffer_Standard* reply, const uint8_t* bytes, int32_t length)
{
    if (connection == nullptr || bytes == nullptr || length < int32_t(DEBUG_PACKET_HEADER_SIZE))
    {
        ReleaseLog("Debugger packet of %d bytes has no command; it is ignored\n", length);
        return;
    }
    DebugReader header(bytes, length);
    // The command is the fourth header word, at offset 12. The length test above guarantees that
    // the header is there.
    header.Take(12);
    const int32_t command = header.S32();
    switch (command)
    {
    case DEBUG_UPDATE:
    case DEBUG_INSTANCES:
    case DEBUG_STRUCTS:
    case DEBUG_WATCHES:
    case DEBUG_STATE:
    case DEBUG_ARRAYS:
    case DEBUG_DATASTRUCTURES:
    case DEBUG_BUFFERS:
    case DEBUG_EDITDATASTRUCTURE:
    case DEBUG_PIXELS:
    case DEBUG_BATCH:
        Debug_ReplyCommand(command, connection, bytes, length);
        break;
    case DEBUG_GAMEDATA:
        if (reply != nullptr) Debug_SendGameData(connection, reply);
        break;
    case DEBUG_PAUSE:
        // Has the same effect as Debug_SetPaused(true): a step in progress loses its line and
        // source.
        g_Profiler.SetPaused(true);
        g_DebuggerPaused = true;
        g_Debugger.stepLine = -1;
        g_Debugger.stepSource = nullptr;
        break;
    case DEBUG_RESUME:
        Debug_SetPaused(false);
        break;
    case DEBUG_STEP:
    {
        const int32_t kind = header.S32();
        if (header.Short())
            LogShort(command, length);
        else
            Debug_StepCommand(kind);
        break;
    }
    case DEBUG_BREAKPOINTS:
        Debug_UpdateBreakpoints(bytes, length);
        break;
    case DEBUG_RESTART:
        Debug_RestartCommand();
        break;
    case DEBUG_PING:
    {
        if (reply == nullptr) break;
        reply->Seek(0, 0);
        DebugWriter w(reply);
        w.U32(DEBUG_PACKET_MAGIC);
        // The ping reply is always four words, so its length is written directly and nothing needs
        // patching before the send.
        w.U32(16);
        w.U32(DEBUG_PING);
        w.U32(kPingReplyWord);
        Debug_Send(connection, reply->m_pData, w.Tell());
        break;
    }
    case DEBUG_QUIT:
        // Only raises a flag. Debug_Update shuts the server down once no tool is connected.
        g_Debugger.quitRequested = true;
        ReleaseLog("Got Debugger quit command\n");
        break;
    case DEBUG_DEBUGINFO:
        if (reply != nullptr) Debug_SendZVDebug(connection, reply);
        break;
    default:
        ReleaseLog("ProcessDebugPacket called with unknown command %d\n", command);
        break;
    }
}

// ---- Server ----

void Debug_InitRemoteInterface() {}

int32_t Debug_Port()
{
    return s_debugPort;
}

bool Debug_ServerExists()
{
    return g_Debugger.link != nullptr && g_Debugger.link->server != nullptr;
}

void Debug_CreateServer()
{
    auto* link = new DebugServerLink();
    link->server = new zvServer(false);
    // Without a started network the link stays disabled, and Debug_OpenServer then refuses it.
    if (g_network_started) link->enabled = true;
    // The debugger's handshake words are settings of their own (defaults: the engine's words).
    link->server->m_clientSigA = g_IniOptions.debugClientSigA;
    link->server->m_clientSigB = g_IniOptions.debugClientSigB;
    link->server->m_serverSigA = g_IniOptions.debugServerSigA;
    link->server->m_serverSigB = g_IniOptions.debugServerSigB;
    in_addr address{};
    const char* listen = g_IniOptions.debugListenIP != nullptr ? g_IniOptions.debugListenIP : "127.0.0.1";
    if (inet_pton(AF_INET, listen, &address) == 1)
        link->server->m_bindAddress = ntohl(address.s_addr);
    else
        ReleaseLog("debugListenIP=%s is no address; the debug server listens on 127.0.0.1\n", listen);
    // Must come before the new link is stored, since it deletes whatever g_Debugger.link holds. It
    // also clears g_VMDebuggerAttached, which is therefore set last.
    Debug_DestroyServer();
    g_Debugger.link = link;
    // While a server exists the interpreter runs its debugger loop (breakpoints, steps).
    g_VMDebuggerAttached = true;
}

bool Debug_OpenServer(int32_t port)
{
    DebugServerLink* link = g_Debugger.link;
    if (link == nullptr || !link->enabled)
    {
        ReleaseLog("m_Debugger already set\n");
        return false;
    }
    s_debugPort = port;
    // Tries consecutive ports: starting at 6502 it goes up to 6506, and if all five fail
    // s_debugPort is left at 6507.
    for (int32_t i = 0; i < kOpenTries; ++i)
    {
        ReleaseLog("Creating Debugger server port:%d\n", s_debugPort);
        if (link->server->Open(0, s_debugPort, 1, true) == 0)
        {
            ReleaseLog("[DbgServer]%d\n", s_debugPort);
            return true;
        }
        ++s_debugPort;
    }
    return false;
}

namespace
{
// With the server gone no tool can lift a breakpoint: the code gets its own words back, and the
// plain loop runs again.
void ForgetBreakpoints()
{
    Debug_ClearBreakpoints();
    Debug_UnpatchBreakpoints();
    g_VMDebuggerAttached = false;
}
} // namespace

void Debug_DestroyServer()
{
    DebugServerLink* link = g_Debugger.link;
    if (link == nullptr) return;
    ForgetBreakpoints();
    // Cleared before the deletes, so Debug_ServerExists already answers false while the server is
    // being torn down.
    g_Debugger.link = nullptr;
    delete link->server;
    delete link;
}

void Debug_SetConnected(bool connected)
{
    g_Debugger.connected = connected;
    if (connected)
    {
        ReleaseLog("Debugger connected\n");
        return;
    }
    ReleaseLog("Debugger disconnected\n");
    // With no tool left to receive its data, the profiler is switched off, and frame waiting is
    // turned on.
    g_FrameWait = true;
    g_Profiler.SetEnabled(false);
}

bool Debug_IsConnected()
{
    return g_Debugger.connected;
}

void Debug_SetPaused(bool paused)
{
    g_Profiler.SetPaused(paused);
    g_DebuggerPaused = paused;
    g_Debugger.stepLine = -1;
    g_Debugger.stepSource = nullptr;
}

namespace
{
void SampleFrameRate()
{
    const float fps = float(Run_RealFps());
    // Data version 2 games keep single samples and ignore further ones when the array is full.
    // Others keep a sum and a count, so frames at 60 and 30 give 90 and 2.
    if (g_IsDataVersion2)
    {
        if (g_Debugger.fpsSamples == nullptr)
            g_Debugger.fpsSamples = static_cast<float*>(MEM_ALLOC(sizeof(float) * DEBUG_FPS_SAMPLES));
        if (g_Debugger.fpsCount < DEBUG_FPS_SAMPLES) g_Debugger.fpsSamples[g_Debugger.fpsCount++] = fps;
        return;
    }
    g_Debugger.fpsSum += fps;
    ++g_Debugger.fpsCount;
}

// Expects a live link; Debug_Update checks for one right before the call.
void KillServer()
{
    ReleaseLog("Killing debug server\n");
    ForgetBreakpoints();
    // Left set, the flag would make Debug_Update kill a server created later as soon as no tool
    // was connected to it.
    g_Debugger.quitRequested = false;
    DebugServerLink* link = g_Debugger.link;
    g_Debugger.link = nullptr;
    link->server->Close();
    delete link->server;
    delete link;
}
} // namespace

void Debug_Update()
{
    if (!Debug_ServerExists()) return;
    // Poll may change the breakpoint list, so the code is restored first and patched again
    // afterwards from the new list.
    Debug_UnpatchBreakpoints();
    g_Debugger.link->server->Poll();
    Debug_PatchBreakpoints();
    if (g_WaitForDebugger && !g_DebuggerPaused) g_WaitForDebugger = false;
    if (g_Debugger.pingActive) PingIP();
    // Paused frames are left out so that they do not distort the frame rate figures.
    if (!g_DebuggerPaused) SampleFrameRate();
    if (!g_Debugger.connected && g_Debugger.quitRequested && Debug_ServerExists()) KillServer();
}

void (*g_DebugPauseLoopHook)() = nullptr;

void Debug_PauseLoop()
{
    // A hook replaces the whole loop, including the setting of g_DebuggerPaused below.
    if (g_DebugPauseLoopHook != nullptr)
    {
        g_DebugPauseLoopHook();
        return;
    }
    g_DebuggerPaused = true;
    // The flag is cleared from within the loop, by a resume command that arrives during Poll.
    // Losing the server ends the wait too, since nobody could then resume the game.
    while (g_DebuggerPaused && Debug_ServerExists())
    {
        Platform_ProcessMessages();
        g_Debugger.link->server->Poll();
        // A pending step leaves the loop even while the pause flag is still set.
        if (g_Debugger.stepKind >= 0) return;
        // A paused game waits on the tool; a millisecond between polls keeps it off the core.
        if (g_DebuggerPaused) Thread_SleepMs(1);
    }
}

// ---- The debugger thread ----

namespace
{
int DebugThreadMain(Thread* thread)
{
    for (;;)
    {
        // As Debug_Update does: commands change the breakpoint table only while the code holds its
        // own words (the main thread waits in the dialog's built-in meanwhile).
        if (Debug_ServerExists())
        {
            Debug_UnpatchBreakpoints();
            g_Debugger.link->server->Poll();
            Debug_PatchBreakpoints();
        }
        // The stop flag is read after the poll, so Debug_StopThread may have to wait for a pass in
        // progress and a sleep of 16 ms.
        g_Debugger.threadMutex->Lock();
        const bool stop = g_Debugger.threadStop;
        g_Debugger.threadMutex->Unlock();
        if (stop) return 0;
        Thread_SleepMs(kThreadSleepMs);
    }
}
} // namespace

void Debug_StartThread()
{
    g_Profiler.SetPaused(true);
    if (g_Debugger.thread != nullptr) return;
    // Flag and mutex must be ready before Start, because the new thread uses both on its first
    // pass.
    g_Debugger.threadStop = false;
    g_Debugger.threadMutex = new Mutex("TermMutex");
    g_Debugger.thread = new Thread();
    // If the thread cannot start, both pointers go back to null, so Debug_StopThread has nothing
    // to join and a later call can try again.
    if (!g_Debugger.thread->Start(DebugThreadMain, nullptr, "Debugger Thread", 0))
    {
        delete g_Debugger.thread;
        g_Debugger.thread = nullptr;
        delete g_Debugger.threadMutex;
        g_Debugger.threadMutex = nullptr;
    }
}

void Debug_StopThread()
{
    g_Profiler.SetPaused(false);
    if (g_Debugger.thread == nullptr) return;
    g_Debugger.threadMutex->Lock();
    g_Debugger.threadStop = true;
    g_Debugger.threadMutex->Unlock();
    // The mutex is released before the join, or the thread would block on it and never end. It is
    // deleted only after the join, when the thread can no longer lock it.
    g_Debugger.thread->Join();
    delete g_Debugger.thread;
    g_Debugger.thread = nullptr;
    delete g_Debugger.threadMutex;
    g_Debugger.threadMutex = nullptr;
}

// ---- Discovery ----

void DebuggerCreateIPSocket()
{
    if (g_IniOptions.debugIP == nullptr || g_IniOptions.debugIP[0] == 0) return;
    ReleaseLog("DebuggerCreateIPSocket\n");
    g_Debugger.pingHost = g_IniOptions.debugIP;
    g_Debugger.pingPort = g_IniOptions.debugPort;
    // Zero means that no ping has been tried yet, so the first PingIP does not wait for the
    // interval.
    g_Debugger.lastPing = 0;
    int32_t index = -1;
    g_Debugger.pingSocket = -1;
    // The socket is made through the script built-in, looked up by name. If the function is
    // missing or returns something other than a real, pingSocket stays -1 and pinging remains off.
    if (BuiltinRegistry_Find("network_create_socket", &index) && index >= 0 && index < g_BuiltinFunctionCount)
    {
        RValue result;
        SetUndefined(&result);
        RValue arg;
        SetUndefined(&arg);
        SetRealValue(&arg, 1.0);
        g_BuiltinFunctions[index].function(result, nullptr, nullptr, 1, &arg);
        if ((result.kind & KIND_MASK) == VALUE_REAL) g_Debugger.pingSocket = int32_t(result.val);
        FreeValue(&result);
    }
    g_Debugger.pingActive = g_Debugger.pingSocket >= 0;
}

void PingIP()
{
    const int64_t now = Timing_Time();
    if (g_Debugger.lastPing != 0 && now - g_Debugger.lastPing <= DEBUG_PING_INTERVAL) return;
    NetworkLock lock;
    // Set before the socket is checked, so a failed attempt also waits out the interval instead of
    // repeating on each update.
    g_Debugger.lastPing = now;
    ReleaseLog("PingIP %s Port:%d\n", g_Debugger.pingHost, g_Debugger.pingPort);
    const int32_t id = g_Debugger.pingSocket;
    // pingSocket is an index into the shared socket table, so the slot is checked again under the
    // network lock before each send.
    if (id < 0 || id >= NETWORK_SLOT_COUNT || !g_SocketSlots[id].used || g_SocketSlots[id].socket == nullptr) return;
    const int32_t sent = g_SocketSlots[id].socket->SendDatagram(g_Debugger.pingHost, g_Debugger.pingPort, kPingText,
                                                                kPingTextSize, true);
    ReleaseLog("---sent= %d\n", sent);
}

void DebuggerDestroyIPSocket()
{
    if (g_Debugger.pingSocket >= 0)
    {
        ReleaseLog("DebuggerDestroyIPSocket %d\n", g_Debugger.pingSocket);
        FreeSocket(g_Debugger.pingSocket);
        // Marks the socket as gone, so a second call does not free it again.
        g_Debugger.pingSocket = -1;
    }
    g_Debugger.pingActive = false;
}

void Debug_Reset()
{
    // The thread goes first because it polls the server that is destroyed below. The buffers are
    // freed before g_Debugger is overwritten, as that assignment drops the last pointers to them.
    Debug_StopThread();
    DebuggerDestroyIPSocket();
    if (Debug_ServerExists()) g_Debugger.link->server->Close();
    Debug_DestroyServer();
    Debug_FreeMessages();
    MEM_FREE(g_Debugger.output);
    MEM_FREE(g_Debugger.fpsSamples);
    g_Debugger = DebuggerState{};
    s_debugPort = 6502;
}
