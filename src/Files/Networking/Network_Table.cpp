// The socket table, the per-frame network step and the network events.
#include "Files/Networking/Network_Table.h"

#include "Files/Base/Common.h"
#include "Files/Networking/Network_Reliable.h"
#include "Files/Networking/zvServer.h"
#include "Files/Networking/zvSocket.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Mutex.h"

// Maps the ids that scripts hold to sockets and servers, drives them step by step and reports what
// happens as asynchronous events. An id is an index into this table: Network_AllocSlot claims a
// slot, the caller fills in its pointer, and FreeSocket empties it. Network_Poll finishes
// connects, polls servers and reads the sockets that stand alone, and the post functions turn
// results into maps for the event queue. The table is shared under SocketMutex, which one thread
// can take again while holding it, as Network_FreeSocketOf does when it calls FreeSocket.
SocketSlot g_SocketSlots[NETWORK_SLOT_COUNT];

Mutex& Network_Mutex()
{
    // A function-local static is built once even if two threads arrive together, and needs no
    // order against other globals.
    static Mutex mutex("SocketMutex");
    return mutex;
}

void Network_Lock()
{
    Network_Mutex().Lock();
}

void Network_Unlock()
{
    Network_Mutex().Unlock();
}

int32_t Network_AllocSlot()
{
    NetworkLock lock;
    for (int32_t i = 0; i < NETWORK_SLOT_COUNT; ++i)
        if (!g_SocketSlots[i].used)
        {
            // Marked used under the lock, so a second caller can't get the same id. Both pointers
            // stay null until the caller fills one, which is why walks over the table test them.
            g_SocketSlots[i] = SocketSlot{true, false, nullptr, nullptr};
            return i;
        }
    return -1;
}

void FreeSocket(int32_t id)
{
    if (id < 0 || id >= NETWORK_SLOT_COUNT)
    {
        ReleaseLog("FreeSocket: Specified socket %d invalid\n", id);
        return;
    }
    NetworkLock lock;
    // The id goes to the next socket made: a resend kept for this one must not leave through it.
    Rely_ForgetSocket(id);
    SocketSlot& slot = g_SocketSlots[id];
    // Cleared before the walks below. An id that is already free has two null pointers, so freeing
    // it again deletes nothing.
    slot.used = false;
    slot.ownedByServer = false;
    if (zvServer* server = slot.server)
    {
        slot.server = nullptr;
        // Its connections go with it, without events.
        for (SocketSlot& other : g_SocketSlots)
            if (other.used && other.socket != nullptr && server->RemoveClient(other.socket))
            {
                zvSocket* s = other.socket;
                // The slot is reset before the delete, so the table never points at a deleted
                // socket.
                other = SocketSlot{};
                delete s;
            }
        server->Close();
        delete server;
    }
    if (zvSocket* socket = slot.socket)
    {
        slot.socket = nullptr;
        // Each server is told to drop the socket first, or its client list could keep a pointer to
        // freed memory.
        for (SocketSlot& other : g_SocketSlots)
            if (other.server != nullptr) other.server->RemoveClient(socket);
        socket->Close();
        socket->m_clientState = eClientState_Disconnected;
        delete socket;
    }
}

int32_t Network_FreeSocketOf(zvSocket* socket)
{
    NetworkLock lock;
    for (int32_t i = 0; i < NETWORK_SLOT_COUNT; ++i)
        if (g_SocketSlots[i].used && g_SocketSlots[i].socket == socket)
        {
            // Takes the lock a second time, nested in the one held here.
            FreeSocket(i);
            return i;
        }
    return -1;
}

void Network_PollServers()
{
    NetworkLock lock;
    for (SocketSlot& slot : g_SocketSlots)
        if (slot.used && slot.server != nullptr) slot.server->Poll();
}

void Network_Poll()
{
    NetworkLock lock;
    for (SocketSlot& slot : g_SocketSlots)
    {
        if (!slot.used) continue;
        // Runs before m_connecting is tested below, so a change it makes counts in the same pass.
        if (slot.socket != nullptr) slot.socket->UpdateConnect();
        if (slot.server != nullptr)
        {
            slot.server->Poll();
            continue;
        }
        // The slot is read again after UpdateConnect, so one freed meanwhile is passed over.
        // Sockets owned by a server, without a receive buffer or still opening are not read here.
        zvSocket* s = slot.socket;
        if (!slot.used || s == nullptr || s->m_receive.data == nullptr || slot.ownedByServer || s->m_connecting ||
            s->m_webSocketOpening || s->m_handshakePending)
            continue;
        if (SocketType_IsStream(s->m_type))
            s->ProcessStream(nullptr);
        else if (SocketType_IsDatagram(s->m_type))
            s->ReadDatagrams();
    }
    Rely_Update();
}

namespace
{
// The address an event names for the id: the slot's socket, or its server's listening socket.
const zvSocket* EventSocket(int32_t id)
{
    // Does not ask for used, unlike Network_UsableSocket. On null the callers post an empty ip and
    // port 0.
    if (id < 0 || id >= NETWORK_SLOT_COUNT) return nullptr;
    const SocketSlot& slot = g_SocketSlots[id];
    if (slot.socket != nullptr) return slot.socket;
    return slot.server != nullptr ? slot.server->m_listen : nullptr;
}
} // namespace

// The maps are made under DsMutex and posted after it is let go: the pending list's lock comes
// first wherever both are held.
void Network_PostConnectEvent(int32_t serverId, int32_t socketId, int32_t port, int32_t otherPort, const char* ip,
                              bool connected)
{
    int32_t map;
    {
        DsLock ds;
        // Each entry is a key, a number and a text, and a null text leaves the number as the
        // value. The leading 6 counts the entries, so it must change with them.
        map = CreateDsMap(6, "type", connected ? 1.0 : 2.0, nullptr, "id", double(serverId), nullptr, "socket",
                          double(socketId), nullptr, "port", double(port), nullptr, "other_port", double(otherPort),
                          nullptr, "ip", 0.0, ip != nullptr ? ip : "");
    }
    Async_PostMap(map, NETWORK_EVENT);
}

void Network_PostConnectResult(int32_t socketId, bool succeeded)
{
    // Held to the end, so the socket and its m_ip can't be freed while the map is built.
    NetworkLock lock;
    const zvSocket* s = EventSocket(socketId);
    int32_t map;
    {
        DsLock ds;
        map = CreateDsMap(6, "type", 4.0, nullptr, "socket", double(socketId), nullptr, "id", double(socketId), nullptr,
                          "succeeded", succeeded ? 1.0 : 0.0, nullptr, "ip", 0.0, s != nullptr ? s->m_ip : "", "port",
                          double(s != nullptr ? s->m_port : 0), nullptr);
    }
    Async_PostMap(map, NETWORK_EVENT);
}

void Network_PostDataEvent(int32_t socketId, int32_t bufferId, int32_t size, int32_t messageType)
{
    NetworkLock lock;
    const zvSocket* s = EventSocket(socketId);
    const char* ip = s != nullptr ? s->m_ip : "";
    const double port = s != nullptr ? s->m_port : 0;
    int32_t map;
    {
        DsLock ds;
        // The optional key makes the count 7 instead of 6.
        if (messageType > 0)
            map = CreateDsMap(7, "type", 3.0, nullptr, "id", double(socketId), nullptr, "buffer", double(bufferId),
                              nullptr, "size", double(size), nullptr, "ip", 0.0, ip, "port", port, nullptr,
                              "message_type", double(messageType), nullptr);
        else
            map = CreateDsMap(6, "type", 3.0, nullptr, "id", double(socketId), nullptr, "buffer", double(bufferId),
                              nullptr, "size", double(size), nullptr, "ip", 0.0, ip, "port", port, nullptr);
    }
    Async_PostMapBuffer(map, bufferId, NETWORK_EVENT);
}

zvSocket* Network_UsableSocket(int32_t id)
{
    // Takes no lock: the caller must hold SocketMutex for as long as it uses the pointer.
    if (id < 0 || id >= NETWORK_SLOT_COUNT || !g_SocketSlots[id].used) return nullptr;
    const SocketSlot& slot = g_SocketSlots[id];
    if (slot.socket != nullptr) return slot.socket;
    return slot.server != nullptr ? slot.server->m_listen : nullptr;
}

void Network_Shutdown()
{
    // A connection deleted along with its server leaves an empty slot, so a later visit to its id
    // does no harm.
    for (int32_t id = 0; id < NETWORK_SLOT_COUNT; ++id)
        FreeSocket(id);
    Rely_Shutdown();
}
