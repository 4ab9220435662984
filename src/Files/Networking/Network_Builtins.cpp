// The network built-ins: sockets and servers, connecting, sending, resolving, destroying and the
// settings. What arrives comes back as network events (Network_Table.cpp).
#include <netinet/in.h>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Networking/Network_Builtins.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/zvServer.h"
#include "Files/Networking/zvSocket.h"
#include "Platform/MemoryManager.h"

namespace
{
void SetReal(RValue& result, double d)
{
    SetRealValue(&result, d);
}

void StartUp()
{
    // Runs zvSocket::Startup once, on the first built-in that needs it. The callers hold
    // NetworkLock, so the test and the setting of the flag cannot interleave with another
    // thread's.
    if (g_network_started) return;
    zvSocket::Startup();
    g_network_started = true;
}

// Calls are handed their own argument count: a call with fewer than the built-in reads is refused.
bool HasArgs(int32_t argc, int32_t needed)
{
    // Callers store their failure value in the result before asking, so they can simply return
    // when this is false.
    if (argc >= needed) return true;
    ReportScriptError("Illegal argument count");
    return false;
}

// The first `size` bytes of the buffer's data, the size cut to what the buffer holds.
const uint8_t* BufferBytes(int32_t bufferId, int32_t size, int32_t* outSize)
{
    // The pointer is into the buffer's own memory, so it is only good while that buffer exists and
    // keeps its storage. For a buffer of 100 bytes a request for 300 gives 100 and a request for
    // -5 gives 0. An unknown buffer gives null and leaves outSize unwritten.
    IBuffer* b = Buffer_ByIndex(bufferId);
    if (b == nullptr) return nullptr;
    if (size < 0) size = 0;
    if (size > b->m_size) size = b->m_size;
    *outSize = size;
    return b->m_pData;
}

// A client socket a connect built-in may use: in range, its slot used, no server.
zvSocket* ConnectableSocket(int32_t id)
{
    // The range test comes first because the others index the slot table with the id.
    if (id < 0 || id >= NETWORK_SLOT_COUNT || !g_SocketSlots[id].used || g_SocketSlots[id].server != nullptr ||
        g_SocketSlots[id].socket == nullptr)
    {
        ReportScriptError("Illegal socket index");
        return nullptr;
    }
    return g_SocketSlots[id].socket;
}

// Puts the asynchronous-connect switch back however the call ends.
struct AsyncConnectScope
{
    // The member initialiser runs before the constructor body, so this catches the switch as it
    // was, which may already be on through network_set_config.
    bool saved = g_network_async_connect;
    AsyncConnectScope() { g_network_async_connect = true; }
    ~AsyncConnectScope() { g_network_async_connect = saved; }
    // A copy would restore the switch a second time, at the end of its own lifetime.
    AsyncConnectScope(const AsyncConnectScope&) = delete;
    AsyncConnectScope& operator=(const AsyncConnectScope&) = delete;
};

// Takes a slot, puts a new socket in it and returns the slot number, which is the id scripts use,
// or -1. The caller must hold NetworkLock and have called StartUp. Without a port only datagram
// types get their system socket here; the others leave without one.
int32_t CreateSocket(int32_t type, bool bindPort, int32_t port)
{
    if (type == eSocketType_bluetooth)
    {
        ReportScriptError("Error: Bluetooth not yet implemented");
        return -1;
    }
    const int32_t slot = Network_AllocSlot();
    if (slot < 0)
    {
        ReportScriptError("Cannot allocate any more sockets");
        return -1;
    }
    auto* s = new zvSocket(type);
    // The socket is stored in its slot at once, so the FreeSocket call on a failed bind finds it
    // there and releases it with the slot.
    g_SocketSlots[slot].socket = s;
    s->m_socketId = slot;
    s->AllocReceiveBuffer(65536);
    if (bindPort)
    {
        s->CreateSocket();
        if (type != 3)
        {
            // Binds on all local interfaces. The port and address fields of a sockaddr_in are in
            // network byte order, hence the conversions.
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_port = htons(uint16_t(port));
            any.sin_addr.s_addr = htonl(INADDR_ANY);
            // A negative handle means CreateSocket produced nothing to bind; it is treated like a
            // failed bind.
            if (s->m_handle < 0 || s->Bind(reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
            {
                FreeSocket(slot);
                return -1;
            }
        }
    }
    else if (SocketType_IsDatagram(type))
        s->CreateSocket();
    return slot;
}

// Opens a listening server in a slot of its own and returns the slot number or -1. The caller must
// hold NetworkLock and have called StartUp.
int32_t Network_CreateServer(int32_t type, int32_t port, int32_t limit, bool raw)
{
    // The checks report one by one and the return comes after all of them, so a call with both a
    // bad limit and an unsupported type produces both messages. Nothing is allocated until they
    // have passed.
    if (limit > SERVER_CLIENT_LIMIT)
        ReportScriptError("Maximum number of clients for server must be less than %d on this platform",
                          SERVER_CLIENT_LIMIT);
    if (limit < 1) ReportScriptError("Maximum number of clients for server cannot be less than 1");
    if (type == eSocketType_wss) ReportScriptError("Error: WSS not yet implemented");
    if (type == eSocketType_bluetooth) ReportScriptError("Error: Bluetooth not yet implemented");
    // Must list the same conditions as the reports above; a check added there without being added
    // here would report and then carry on.
    if (limit > SERVER_CLIENT_LIMIT || limit < 1 || type == eSocketType_wss || type == eSocketType_bluetooth) return -1;
    const int32_t slot = Network_AllocSlot();
    if (slot < 0)
    {
        ReportScriptError("Cannot allocate anymore sockets");
        return -1;
    }
    auto* server = new zvServer(raw);
    g_SocketSlots[slot].server = server;
    if (server->Open(type, port, limit, false) != 0)
    {
        // A server that failed to open is taken apart here, and the slot goes back to its default
        // state so that it can be handed out again.
        server->Close();
        delete server;
        g_SocketSlots[slot] = SocketSlot{};
        return -1;
    }
    // The id is given only once the server is open, when the slot is certain to stay its own.
    server->SetId(slot);
    return slot;
}

void F_NetworkCreateSocket(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    // The failure value is written first, so every early return below leaves it in place. The
    // other built-ins that give a result follow the same pattern.
    SetReal(result, -1);
    if (!HasArgs(argc, 1)) return;
    NetworkLock lock;
    StartUp();
    SetReal(result, CreateSocket(ArgToInt32(args, 0), false, 0));
}

void F_NetworkCreateSocketExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetReal(result, -1);
    if (!HasArgs(argc, 2)) return;
    NetworkLock lock;
    StartUp();
    SetReal(result, CreateSocket(ArgToInt32(args, 0), true, ArgToInt32(args, 1)));
}

// Common body of the two server built-ins, which differ only in the raw flag. The arguments are
// converted before the lock is taken, which keeps the locked stretch short.
void CreateServer(RValue& result, int32_t argc, RValue* args, bool raw)
{
    SetReal(result, -1);
    if (!HasArgs(argc, 3)) return;
    const int32_t type = ArgToInt32(args, 0), port = ArgToInt32(args, 1), limit = ArgToInt32(args, 2);
    NetworkLock lock;
    StartUp();
    SetReal(result, Network_CreateServer(type, port, limit, raw));
}

void F_NetworkCreateServer(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    CreateServer(result, argc, args, false);
}

void F_NetworkCreateServerRaw(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    CreateServer(result, argc, args, true);
}

void F_NetworkConnect(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    // A refused call gives 0 here, whereas the other connect built-ins give -1. This one also
    // insists on exactly three arguments, not at least three.
    SetReal(result, 0);
    if (argc != 3)
    {
        ReportScriptError("Illegal argument count");
        return;
    }
    NetworkLock lock;
    StartUp();
    zvSocket* s = ConnectableSocket(ArgToInt32(args, 0));
    if (s == nullptr) return;
    SetReal(result, s->ConnectWrap(ArgToString(args, 1), ArgToInt32(args, 2), true));
}

void F_NetworkConnectAsync(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetReal(result, -1);
    if (argc != 3)
    {
        ReportScriptError("Illegal argument count");
        return;
    }
    NetworkLock lock;
    StartUp();
    const int32_t id = ArgToInt32(args, 0);
    zvSocket* s = ConnectableSocket(id);
    if (s == nullptr) return;
    // Declared after the lock, so it is destroyed before it: the switch is put back while the lock
    // is still held, and no other thread holding the lock sees the temporary value.
    AsyncConnectScope async;
    // The script gets the socket id rather than ConnectWrap's own value, so it can match the later
    // network event to this call; a negative value becomes -1.
    SetReal(result, s->ConnectWrap(ArgToString(args, 1), ArgToInt32(args, 2), true) >= 0 ? id : -1);
}

void F_NetworkConnectRaw(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetReal(result, -1);
    if (!HasArgs(argc, 3)) return;
    NetworkLock lock;
    StartUp();
    zvSocket* s = ConnectableSocket(ArgToInt32(args, 0));
    if (s == nullptr) return;
    const char* address = ArgToString(args, 1);
    const int32_t port = ArgToInt32(args, 2);
    // Web sockets go through ConnectWrap even in the raw form, with false as the last argument
    // where F_NetworkConnect passes true. Other types use the plain Connect.
    SetReal(result, SocketType_IsWebSocket(s->m_type) ? s->ConnectWrap(address, port, false) : s->Connect(address, port));
}

void F_NetworkConnectRawAsync(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetReal(result, -1);
    if (!HasArgs(argc, 3)) return;
    NetworkLock lock;
    StartUp();
    const int32_t id = ArgToInt32(args, 0);
    zvSocket* s = ConnectableSocket(id);
    if (s == nullptr) return;
    // Same switch as in F_NetworkConnectAsync. Here every socket type goes through ConnectWrap,
    // unlike in the blocking raw built-in.
    AsyncConnectScope async;
    SetReal(result, s->ConnectWrap(ArgToString(args, 1), ArgToInt32(args, 2), false) >= 0 ? id : -1);
}

void F_NetworkSendPacket(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetReal(result, -1);
    if (!HasArgs(argc, 3)) return;
    NetworkLock lock;
    // The lock is held from the socket lookup to the end of the send, so the socket cannot be
    // freed in between by code that takes the same lock. An unknown socket or buffer leaves -1.
    zvSocket* s = Network_UsableSocket(ArgToInt32(args, 0));
    int32_t size = 0;
    const uint8_t* bytes = BufferBytes(ArgToInt32(args, 1), ArgToInt32(args, 2), &size);
    if (s == nullptr || bytes == nullptr) return;
    if (SocketType_IsWebSocket(s->m_type))
        SetReal(result, s->SendPacket(bytes, size, true, false));
    else
        SetReal(result, s->WritePacket(bytes, size));
}

void F_NetworkSendRaw(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetReal(result, -1);
    if (!HasArgs(argc, 3)) return;
    // The fourth argument is optional and counts as 0 when absent, so it is read only if the call
    // has it. In the web-socket send at the end, 2 alone selects text; 0 and 1 are treated alike.
    const int32_t options = argc > 3 ? ArgToInt32(args, 3) : 0;
    NetworkLock lock;
    if (options == 3)
        ReportScriptError("network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
    else if (options > 3 || options < 0)
        ReportScriptError("network_send_raw() - Invalid 'options' parameter");
    zvSocket* s = Network_UsableSocket(ArgToInt32(args, 0));
    int32_t size = 0;
    const uint8_t* bytes = BufferBytes(ArgToInt32(args, 1), ArgToInt32(args, 2), &size);
    if (s == nullptr || bytes == nullptr) return;
    if (!SocketType_IsWebSocket(s->m_type))
    {
        if (options == 1)
            ReportScriptError("network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
        else if (options == 2)
            ReportScriptError("network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
        SetReal(result, s->Write(bytes, size));
    }
    else
        SetReal(result, s->SendPacket(bytes, size, false, options == 2));
}

// Common body of the two datagram built-ins. Framed sends on a socket switched to reliable go
// through the resend machinery, other framed sends go straight out, and the raw form bypasses
// reliability even on a reliable socket.
void SendUDP(RValue& result, int32_t argc, RValue* args, bool framed)
{
    SetReal(result, -1);
    if (!HasArgs(argc, 5)) return;
    const int32_t id = ArgToInt32(args, 0);
    const char* address = ArgToString(args, 1);
    const int32_t port = ArgToInt32(args, 2), bufferId = ArgToInt32(args, 3), requested = ArgToInt32(args, 4);
    NetworkLock lock;
    // The slot table is indexed directly below to look at the reliable flag, so the id has to be
    // checked here and not left to Network_UsableSocket.
    if (id < 0 || id >= NETWORK_SLOT_COUNT || !g_SocketSlots[id].used) return;
    int32_t size = 0;
    const uint8_t* bytes = BufferBytes(bufferId, requested, &size);
    if (bytes == nullptr) return;
    const SocketSlot& slot = g_SocketSlots[id];
    if (framed && slot.socket != nullptr && slot.socket->m_reliable)
    {
        // Rely_Send takes the buffer id instead of the bytes because it builds its own packet,
        // header included. It also takes NetworkLock again while it is held here, so that lock has
        // to stay re-entrant.
        SetReal(result, Rely_Send(id, address, port, bufferId, size));
        return;
    }
    zvSocket* s = Network_UsableSocket(id);
    if (s == nullptr) return;
    SetReal(result, s->SendDatagram(address, port, bytes, size, framed));
}

void F_NetworkSendUdp(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SendUDP(result, argc, args, true);
}

void F_NetworkSendUdpRaw(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SendUDP(result, argc, args, false);
}

void F_NetworkSendBroadcast(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetReal(result, -1);
    if (!HasArgs(argc, 4)) return;
    NetworkLock lock;
    StartUp();
    zvSocket* s = Network_UsableSocket(ArgToInt32(args, 0));
    const int32_t port = ArgToInt32(args, 1);
    int32_t size = 0;
    const uint8_t* bytes = BufferBytes(ArgToInt32(args, 2), ArgToInt32(args, 3), &size);
    // An unknown buffer is reported before the socket is looked at, so a call with both wrong
    // names the buffer; an unusable socket alone returns -1 without a message.
    if (bytes == nullptr)
    {
        ReportScriptError("Illegal Buffer ID");
        return;
    }
    if (s == nullptr) return;
    const int32_t r = s->Broadcast(port, bytes, size);
    // Success returns the number of payload bytes after clamping, not Broadcast's own count; a
    // negative result is passed on unchanged.
    SetReal(result, r < 0 ? r : size);
}

void F_NetworkResolve(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    SetStringValue(&result, "");
    if (!HasArgs(argc, 1)) return;
    const char* name = ArgToString(args, 0);
    {
        // The lock covers only the start-up. The name lookup runs after it is released, because it
        // can take long and would keep other threads away from the sockets meanwhile.
        NetworkLock lock;
        StartUp();
    }
    char* text = zvSocket::ResolveToText(name);
    if (text == nullptr) return;
    SetStringValue(&result, text);
    // The text belongs to this function once ResolveToText returns it, so it is released here,
    // after the result has been set from it.
    MEM_FREE(text);
}

// Writes no result, so a script cannot learn from this call whether the id was in use.
void F_NetworkDestroy(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (!HasArgs(argc, 1)) return;
    FreeSocket(ArgToInt32(args, 0));
}

void F_NetworkSetTimeout(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetReal(result, 0);
    if (!HasArgs(argc, 3)) return;
    const int32_t id = ArgToInt32(args, 0), readTimeout = ArgToInt32(args, 1), writeTimeout = ArgToInt32(args, 2);
    NetworkLock lock;
    // The 0 written above remains when the id names no usable socket.
    if (zvSocket* s = Network_UsableSocket(id)) SetReal(result, s->SetTimeouts(readTimeout, writeTimeout));
}

void F_NetworkSetConfig(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetReal(result, 0);
    if (!HasArgs(argc, 2)) return;
    const int32_t option = ArgToInt32(args, 0);
    NetworkLock lock;
    // Options 0 and 1 change global settings, 2 and 3 switch reliability on one socket, 4 acts on
    // one socket at once. Only option 4 returns a value of its own; 0 to 3 leave 0 in the result
    // and an unknown option gives -1.
    switch (option)
    {
    case 0:
        g_network_connect_timeout = ArgToInt32(args, 1);
        return;
    case 1:
        g_network_async_connect = ArgToBool(args, 1);
        return;
    case 2:
    case 3:
    {
        const int32_t id = ArgToInt32(args, 1);
        if (id < 0 || id >= NETWORK_SLOT_COUNT || !g_SocketSlots[id].used) return;
        if (g_SocketSlots[id].server != nullptr)
        {
            ReportScriptError(option == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                                          : "unable to disable reliable UDP on a server it must be a socket");
            return;
        }
        // SendUDP looks at this flag at each send, so the change takes effect from the next
        // network_send_udp on this socket.
        if (g_SocketSlots[id].socket != nullptr) g_SocketSlots[id].socket->m_reliable = option == 2;
        return;
    }
    case 4:
        if (zvSocket* s = Network_UsableSocket(ArgToInt32(args, 1))) SetReal(result, s->SetLingerOff());
        return;
    default:
        ReportScriptError("network_set_config : unknown parameter");
        SetReal(result, -1);
        return;
    }
}
} // namespace

void Network_RegisterBuiltins()
{
    {
        // The inner scope releases the lock before the table is registered. Slots are tested for
        // leftover objects as well as the used flag, so a half-filled slot is freed too.
        NetworkLock lock;
        // Whatever a previous run left is released, never dropped.
        for (int32_t id = 0; id < NETWORK_SLOT_COUNT; ++id)
            if (g_SocketSlots[id].used || g_SocketSlots[id].socket != nullptr || g_SocketSlots[id].server != nullptr)
                FreeSocket(id);
        // After the release, all slots return to their defaults, so the new run starts from an
        // empty table.
        for (SocketSlot& slot : g_SocketSlots)
            slot = SocketSlot{};
    }
    // Static, so the rows outlive this call. The number in each row equals the count its handler
    // checks for; network_send_raw therefore has 3, although it accepts a fourth argument.
    static const BuiltinTableRow rows[] = {
        {"network_create_socket", F_NetworkCreateSocket, 1},
        {"network_create_socket_ext", F_NetworkCreateSocketExt, 2},
        {"network_create_server", F_NetworkCreateServer, 3},
        {"network_create_server_raw", F_NetworkCreateServerRaw, 3},
        {"network_connect", F_NetworkConnect, 3},
        {"network_connect_raw", F_NetworkConnectRaw, 3},
        {"network_connect_async", F_NetworkConnectAsync, 3},
        {"network_connect_raw_async", F_NetworkConnectRawAsync, 3},
        {"network_send_packet", F_NetworkSendPacket, 3},
        {"network_send_raw", F_NetworkSendRaw, 3},
        {"network_send_broadcast", F_NetworkSendBroadcast, 4},
        {"network_send_udp", F_NetworkSendUdp, 5},
        {"network_send_udp_raw", F_NetworkSendUdpRaw, 5},
        {"network_resolve", F_NetworkResolve, 1},
        {"network_destroy", F_NetworkDestroy, 1},
        {"network_set_timeout", F_NetworkSetTimeout, 3},
        {"network_set_config", F_NetworkSetConfig, 2},
    };
    BuiltinRegistry_AddTable(rows);
}
