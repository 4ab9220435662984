// Servers: the listening socket, the connections it watches, the server side of the handshake,
// and the turning of connections, packets and disconnections into network events.
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Networking/zvServer.h"

#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/VM_Breakpoint.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/zvSocket.h"
#include "Platform/MemoryManager.h"

namespace
{
// Builds the value lowest byte first, whatever the machine's byte order or the pointer's
// alignment: the bytes 01 02 00 00 give 0x0201, which is 513.
uint32_t Word(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutWord(uint8_t* p, uint32_t w)
{
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
    p[2] = uint8_t(w >> 16);
    p[3] = uint8_t(w >> 24);
}

bool IsDebugPacket(const uint8_t* bytes, int32_t length)
{
    // The length test comes first, so a packet shorter than the two words is not read past its
    // end.
    return length >= 8 && Word(bytes) == DEBUG_PACKET_MAGIC && Word(bytes + 4) == DEBUG_PACKET_MARK;
}
} // namespace

int32_t ClientSet::Add(zvSocket* socket)
{
    for (int32_t i = 0; i < kCapacity; ++i)
        if (slots[i] == nullptr)
        {
            slots[i] = socket;
            return i;
        }
    return -1;
}

bool ClientSet::Remove(const zvSocket* socket)
{
    for (zvSocket*& s : slots)
        if (s == socket && s != nullptr)
        {
            s = nullptr;
            return true;
        }
    return false;
}

zvServer::zvServer(bool raw) : m_raw(raw)
{
    m_receive = static_cast<uint8_t*>(MEM_ALLOC(uint64_t(m_receiveSize)));
    if (!g_network_started)
    {
        zvSocket::Startup();
        g_network_started = true;
    }
}

zvServer::~zvServer()
{
    Close();
}

// Returns 0 on success, -1 for a refused type or a socket that could not be made, else the result
// of Bind or Listen. m_listen is set only near the end, so after a failed bind it stays null and
// Poll does nothing.
int32_t zvServer::Open(int32_t type, int32_t port, int32_t clientLimit, bool debuggerLink)
{
    m_clientLimit = clientLimit;
    m_type = type;
    if (type > 7 || type < 0 || type == eSocketType_bluetooth) return -1;
    delete m_listen;
    m_listen = nullptr;
    auto* s = new zvSocket(type);
    s->m_debuggerLink = debuggerLink;
    s->CreateServerSocket();
    if (s->m_handle < 0)
    {
        ReleaseLog("Error: Can't open main server socket\n");
        delete s;
        return -1;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(uint16_t(port));
    any.sin_addr.s_addr = htonl(m_bindAddress);
    int32_t r = s->Bind(reinterpret_cast<sockaddr*>(&any), sizeof any);
    if (r != 0)
    {
        ReleaseLog("cannot bind port ");
        delete s;
        return r;
    }
    if (SocketType_IsStream(type))
    {
        r = s->Listen(5);
        if (r != 0)
        {
            ReleaseLog("cannot listen on selected port");
            delete s;
            return r;
        }
    }
    else if (SocketType_IsDatagram(type))
        s->m_auxBuffer = new Buffer_Standard(m_auxSize, BUFFER_GROW, 1);
    // Port 0 asks the system for a free port: the listening socket keeps the one it got.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // If port is 0 and the system gives, say, 50123, m_port becomes 50123, and Accept copies it to
    // each connection.
    if (port == 0 && getsockname(s->m_handle, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        port = ntohs(bound.sin_port);
    s->m_port = port;
    m_listen = s;
    delete m_clients;
    m_clients = new ClientSet();
    m_clients->Add(s);
    return 0;
}

// Open makes a new socket and does not give it this id, so the id has to be set after it. Network
// events carry m_id.
void zvServer::SetId(int32_t id)
{
    m_id = id;
    if (m_listen != nullptr) m_listen->m_socketId = id;
}

int32_t zvServer::Poll()
{
    if (m_listen == nullptr) return 0;
    return SocketType_IsStream(m_type) ? PollTCP() : PollUDP();
}

bool zvServer::RemoveClient(zvSocket* socket)
{
    // The listening socket is not part of the count, so it is turned away here. A second removal
    // of the same connection returns false and leaves the count alone.
    if (m_clients == nullptr || socket == nullptr || socket == m_listen || !m_clients->Remove(socket)) return false;
    --m_clientCount;
    return true;
}

void zvServer::Close()
{
    // Connections with a table slot go with their slots; a debugger link has none, so it goes here.
    if (m_clients != nullptr)
        for (zvSocket*& s : m_clients->slots)
            if (s != nullptr && s != m_listen && s->m_debuggerLink)
            {
                delete s;
                s = nullptr;
            }
    delete m_listen;
    m_listen = nullptr;
    delete m_clients;
    m_clients = nullptr;
    MEM_FREE(m_receive);
    m_receive = nullptr;
    m_poll.clear();
    m_polled.clear();
}

// The connection leaves the set before it is freed, so the set keeps no dangling pointer. A
// negative result from Network_FreeSocketOf means that no slot held it, and then it is deleted
// here. No event is posted.
void zvServer::Drop(zvSocket* connection)
{
    RemoveClient(connection);
    if (connection->m_debuggerLink || Network_FreeSocketOf(connection) < 0) delete connection;
}

// For connections not yet counted, listed or given a slot, so there is nothing to undo but the
// socket itself.
void zvServer::Refuse(zvSocket* connection)
{
    connection->ReadPeerAddress();
    ReleaseLog("Client Refused: %s\n", connection->m_ip);
    if (connection->Write(HANDSHAKE_REFUSAL, HANDSHAKE_REFUSAL_SIZE) < HANDSHAKE_REFUSAL_SIZE) ReleaseLog("send error\n");
    connection->Close();
    delete connection;
}

void zvServer::Disconnect(zvSocket* c)
{
    ReleaseLog("Client(%d) Disconnected: %s\n", c->m_socketId, c->m_ip);
    // Copied now because the connection may be gone before the event is posted, and because its
    // state is overwritten below.
    const int32_t port = c->m_port, otherPort = c->m_otherPort, state = c->m_clientState;
    char ip[sizeof c->m_ip];
    memcpy(ip, c->m_ip, sizeof ip);
    if (c->m_debuggerLink)
    {
        Debug_ClearBreakpoints();
        Debug_UnpatchBreakpoints(); // the game goes on without the debugger: its own words back now
        Debug_SetPaused(false);
        Debug_SetConnected(false);
    }
    --m_clientCount;
    m_clients->Remove(c);
    c->Close();
    c->m_clientState = eClientState_Disconnected;
    if (c->m_debuggerLink)
    {
        delete c;
        return;
    }
    const int32_t slot = Network_FreeSocketOf(c);
    if (slot < 0) delete c;
    // A connection still awaiting its answer was never announced, so its end is not announced
    // either.
    if (state != eClientState_None && state != eClientState_AwaitingAnswer)
        Network_PostConnectEvent(m_id, slot, port, otherPort, ip, false);
}

// Takes one connection per call; others still queued keep the listening socket readable for the
// next poll. A WebSocket, raw or not, waits for its upgrade request, another raw connection is
// announced at once, and the rest are greeted and wait for the answer that ProcessClientData
// checks.
void zvServer::Accept()
{
    const int handle = m_listen->Accept();
    // A failed accept takes no slot, count or record.
    if (handle < 0) return;
    auto* c = new zvSocket(handle, m_type, true);
    c->m_ownerServer = this;
    // The listening socket does not count: with a limit of 2 and two connections held, the third
    // is refused.
    if (m_clientCount >= m_clientLimit)
    {
        Refuse(c);
        return;
    }
    int32_t slot = -1;
    if (m_listen->m_debuggerLink)
        c->m_debuggerLink = true;
    else
    {
        slot = Network_AllocSlot();
        if (slot < 0)
        {
            Refuse(c);
            return;
        }
        g_SocketSlots[slot].ownedByServer = true;
        g_SocketSlots[slot].socket = c;
    }
    ++m_clientCount;
    m_clients->Add(c);
    c->ReadPeerAddress();
    ReleaseLog("Client(%d) Connected: %s\n", slot, c->m_ip);
    c->m_port = m_listen->m_port;
    c->m_socketId = slot;
    if (!m_raw && m_type != eSocketType_ws)
    {
        c->m_clientState = eClientState_AwaitingAnswer;
        if (c->Write(HANDSHAKE_GREETING, HANDSHAKE_GREETING_SIZE) < HANDSHAKE_GREETING_SIZE)
        {
            // Nothing more can be said to this peer: it goes, slot and all.
            ReleaseLog("send error\n");
            Drop(c);
            return;
        }
    }
    if (c->m_debuggerLink) c->m_auxBuffer = new Buffer_Standard(m_auxSize, BUFFER_GROW, 1);
    if (m_type == eSocketType_ws)
        c->m_clientState = eClientState_AwaitingUpgrade;
    else if (m_raw)
    {
        c->m_clientState = eClientState_Connected;
        Network_PostConnectEvent(m_id, c->m_socketId, c->m_port, c->m_otherPort, c->m_ip, true);
    }
}

// Asks once, with a zero timeout, which sockets are ready, then handles those. A connection
// accepted during the pass is not in the copied lists and gets its first turn in the next one.
int32_t zvServer::PollTCP()
{
    NetworkLock lock;
    if (m_clients == nullptr) return 0;
    m_poll.clear();
    m_polled.clear();
    for (zvSocket* s : m_clients->slots)
        if (s != nullptr && s->m_handle >= 0)
        {
            m_poll.push_back(pollfd{s->m_handle, POLLIN, 0});
            m_polled.push_back(s);
        }
    if (m_poll.empty() || poll(m_poll.data(), nfds_t(m_poll.size()), 0) <= 0) return 0;
    // The entries are visited in slot order; a socket dropped earlier in the pass is skipped.
    const std::vector<pollfd> ready = m_poll;
    // Local copies, because closing the server while a packet is handled clears the members.
    const std::vector<zvSocket*> sockets = m_polled;
    for (size_t i = 0; i < ready.size(); ++i)
    {
        // poll() also reports errors and hang-ups that were not asked for, so any nonzero revents
        // counts. m_clients is null once the server has been closed during the pass.
        if (ready[i].revents == 0 || m_clients == nullptr) continue;
        zvSocket* s = sockets[i];
        bool present = false;
        // The socket may already be freed, so its pointer is only compared with those in the set,
        // and used once it is found there.
        for (zvSocket* held : m_clients->slots)
            if (held == s)
            {
                present = true;
                break;
            }
        if (!present) continue;
        if (s == m_listen)
            Accept();
        else if (!s->ProcessStream(this))
            Disconnect(s);
    }
    return 0;
}

// A datagram server has no connections: its one socket receives for all senders, and the loop runs
// until a read returns a negative value.
int32_t zvServer::PollUDP()
{
    zvSocket* s = m_listen;
    pollfd p{s->m_handle, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return 0;
    for (;;)
    {
        const int32_t ready = s->BytesAvailable();
        if (ready > m_receiveSize)
        {
            // If 70000 bytes are waiting and the buffer holds 65536, it grows to 102768; the extra
            // 32768 spares another reallocation for slightly larger amounts.
            m_receive = static_cast<uint8_t*>(MEM_REALLOC(m_receive, uint64_t(ready) + 32768));
            m_receiveSize = ready + 32768;
        }
        const char* sender = nullptr;
        int32_t senderPort = 0;
        // An empty datagram would otherwise stay at the head of the queue and hold back the rest.
        const int32_t n = s->ReadFrom(m_receive, m_receiveSize, MSG_DONTWAIT, &sender, &senderPort);
        if (n < 0) break;
        if (n == 0) continue;
        snprintf(s->m_ip, sizeof s->m_ip, "%s", sender);
        // The shared socket takes on the sender's address and port before the data is handled, so
        // they belong to the datagram in hand, and m_port no longer holds the port that Open
        // stored.
        s->m_port = s->m_otherPort = senderPort;
        ProcessClientData(s, m_receive, n, 0);
    }
    return 0;
}

// Routes a packet by connection state: the handshake answer, then debug packets or data once
// connected, or the WebSocket upgrade. In other states the bytes are ignored and the connection is
// kept. Datagrams skip the state and count as data.
bool zvServer::ProcessClientData(zvSocket* c, const uint8_t* bytes, int32_t length, int32_t messageType)
{
    const bool datagram = !SocketType_IsStream(m_type);
    if (!datagram && c->m_clientState == eClientState_AwaitingAnswer)
    {
        // The length is tested first, so that three words can be read. They must be the two client
        // signatures and the size of an answer.
        if (length >= 12 && Word(bytes) == m_clientSigA && Word(bytes + 4) == m_clientSigB &&
            Word(bytes + 8) == uint32_t(HANDSHAKE_ANSWER_SIZE))
        {
            uint8_t reply[HANDSHAKE_REPLY_SIZE];
            PutWord(reply, m_serverSigA);
            PutWord(reply + 4, m_serverSigB);
            PutWord(reply + 8, uint32_t(HANDSHAKE_REPLY_SIZE));
            if (m_type == eSocketType_ws)
                c->SendPacket(reply, HANDSHAKE_REPLY_SIZE, false, false);
            else
                c->Write(reply, HANDSHAKE_REPLY_SIZE);
            c->m_clientState = eClientState_Connected;
            if (c->m_debuggerLink)
            {
                DebuggerDestroyIPSocket();
                Debug_SetConnected(true);
            }
            else
                Network_PostConnectEvent(m_id, c->m_socketId, c->m_port, c->m_otherPort, c->m_ip, true);
            return true;
        }
        ReleaseLog("ERROR: login failed\n");
        Drop(c);
        return false;
    }
    if (datagram || c->m_clientState == eClientState_Connected)
    {
        if (c->m_debuggerLink && IsDebugPacket(bytes, length))
        {
            // The same buffer serves every debug packet on this link, so its position is set back
            // first.
            if (c->m_auxBuffer != nullptr) c->m_auxBuffer->Seek(0, 0);
            ProcessDebugPacket(c, c->m_auxBuffer, bytes, length);
        }
        else
            c->PostData(length, bytes, messageType);
        return true;
    }
    if (c->m_clientState == eClientState_AwaitingUpgrade) return WebSocketHandshake(c, bytes, length);
    return true;
}
