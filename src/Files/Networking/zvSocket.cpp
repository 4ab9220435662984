// The socket record, the packet framing (a 12-byte header before each payload, unframed bytes
// passed through as they come), the stream and datagram readers and the senders.
#include "Files/Networking/zvSocket.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/zvServer.h"
#include "Files/Run/Run_CommandLine.h"
#include "Platform/MemoryManager.h"

namespace
{
// Builds the value by shifts, so it reads little-endian on any host and at any alignment: DE C0 AD
// DE gives 0xDEADC0DE.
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

// Writes twelve bytes that the caller must have reserved. The length field counts the payload
// alone, which is why UnpackLCS adds the header size back.
void PutHeader(uint8_t* p, int32_t payload)
{
    PutWord(p, PACKET_MAGIC);
    PutWord(p + 4, PACKET_HEADER_SIZE);
    PutWord(p + 8, uint32_t(payload));
}

// Whether the bytes are the start of a data or debugger header (their first two words).
bool StartsHeader(const uint8_t* bytes, int32_t count)
{
    static const uint8_t data[8] = {0xDE, 0xC0, 0xAD, 0xDE, 12, 0, 0, 0};
    static const uint8_t debug[8] = {0xDE, 0xC0, 0x11, 0xBE, 44, 0, 0, 0};
    // With fewer than 8 bytes only the prefix is compared, so a lone DE already counts as a
    // possible header, while DE C0 12 matches neither pattern.
    const size_t n = size_t(count < 8 ? count : 8);
    return memcmp(bytes, data, n) == 0 || memcmp(bytes, debug, n) == 0;
}

// The range stays for the next read: at the stash's start, the stash grown when needed.
void Keep(PacketStash& stash, const uint8_t* cursor, int32_t count)
{
    // Once UnpackLCS has joined held and new bytes, the range lies in the stash and may overlap
    // its start, which needs memmove. Such a range fits the capacity, so only the other branch
    // grows the block.
    const bool inside = stash.data != nullptr && cursor >= stash.data && cursor < stash.data + stash.capacity;
    if (inside)
        memmove(stash.data, cursor, size_t(count));
    else
    {
        if (count > stash.capacity)
        {
            stash.data = static_cast<uint8_t*>(MEM_REALLOC(stash.data, uint64_t(count)));
            stash.capacity = count;
        }
        memcpy(stash.data, cursor, size_t(count));
    }
    stash.held = count;
}
} // namespace

// Grows to exactly the size asked for, so callers that expect more add their own slack. The block
// may move, so pointers taken from it earlier are stale.
void NetBytes::Reserve(int32_t bytes)
{
    if (bytes <= size) return;
    data = static_cast<uint8_t*>(MEM_REALLOC(data, uint64_t(bytes)));
    size = bytes;
}

void NetBytes::Free()
{
    MEM_FREE(data);
    data = nullptr;
    size = 0;
}

void PacketStash::Free()
{
    MEM_FREE(data);
    data = nullptr;
    held = capacity = 0;
}

UnpackResult UnpackLCS(PacketStash& stash, const uint8_t*& cursor, const uint8_t*& end, const uint8_t** packet,
                       int32_t* length)
{
    // Joins the bytes held from the last read with the new ones to get one continuous range: 8
    // held and 10 new become 18 bytes in the stash.
    if (stash.held > 0)
    {
        const int32_t added = int32_t(end - cursor);
        const int32_t total = stash.held + added;
        if (total > stash.capacity)
        {
            stash.data = static_cast<uint8_t*>(MEM_REALLOC(stash.data, uint64_t(total)));
            stash.capacity = total;
        }
        if (added > 0) memcpy(stash.data + stash.held, cursor, size_t(added));
        cursor = stash.data;
        end = stash.data + total;
        // The range now includes the held bytes, so the next call must not append them again.
        stash.held = 0;
    }
    const int32_t count = int32_t(end - cursor);
    if (count < 1) return UnpackResult::None;
    int64_t size = count; // a short range, or unframed bytes, is one packet as it stands
    // So few bytes can be told from unframed data only by how they begin, and only a stream that
    // has already carried a framed packet waits. Before that they go out at once as a packet.
    if (count < int32_t(PACKET_HEADER_SIZE) && stash.framed && StartsHeader(cursor, count))
    {
        Keep(stash, cursor, count);
        return UnpackResult::None;
    }
    if (count >= int32_t(PACKET_HEADER_SIZE))
    {
        const uint32_t magic = Word(cursor), mark = Word(cursor + 4), third = Word(cursor + 8);
        bool framed = false;
        if (magic == PACKET_MAGIC && mark == PACKET_HEADER_SIZE)
        {
            framed = true;
            size = int64_t(PACKET_HEADER_SIZE) + third;
        }
        else if (magic == DEBUG_PACKET_MAGIC && mark == DEBUG_PACKET_MARK)
        {
            framed = true;
            // This length already includes the header, unlike a data header's. A value of 0 would
            // leave the cursor standing, and DeliverPackets would cut the same packet for ever.
            size = third;
            if (size < DEBUG_PACKET_HEADER_SIZE)
            {
                ReleaseLog("Network: debugger packet of length %u is shorter than its header, closing the connection\n",
                           third);
                return UnpackResult::Damaged;
            }
        }
        if (framed && size > int64_t(NETWORK_MAX_PACKET_SIZE))
        {
            ReleaseLog("Network: packet of length %lld is over the limit of %u bytes, closing the connection\n",
                       static_cast<long long>(size), NETWORK_MAX_PACKET_SIZE);
            return UnpackResult::Damaged;
        }
        // The limit is checked first, so an oversized packet is never waited for. A data header
        // announcing 100 needs 112 bytes; if 60 are here, they are kept until the rest arrives.
        if (framed && size > count)
        {
            Keep(stash, cursor, count);
            return UnpackResult::None;
        }
        stash.framed = stash.framed || framed;
    }
    *packet = cursor;
    *length = int32_t(size);
    // Bytes after the packet stay in the range for the next call, which answers None once the
    // range is empty.
    cursor += size;
    return UnpackResult::Packet;
}

bool Network_PacketPayload(const uint8_t* packet, int32_t length, const uint8_t** payload, int32_t* payloadLength)
{
    *payload = packet;
    *payloadLength = length;
    if (length < int32_t(PACKET_HEADER_SIZE) || Word(packet) != PACKET_MAGIC || Word(packet + 4) != PACKET_HEADER_SIZE)
        return true;
    const uint32_t announced = Word(packet + 8);
    // At least 12 bytes are certain here, so the subtraction cannot wrap. In a packet of 20,
    // announcing 10 fails against the 8 that follow, while announcing 5 yields 5 and ignores the
    // other 3.
    if (announced > uint32_t(length) - PACKET_HEADER_SIZE)
    {
        ReleaseLog("Network: packet header announces %u bytes but only %d follow, dropping it\n", announced,
                   length - int32_t(PACKET_HEADER_SIZE));
        return false;
    }
    *payload = packet + PACKET_HEADER_SIZE;
    *payloadLength = int32_t(announced);
    return true;
}

void Network_HexDump(tagIConsole* log, const uint8_t* bytes, int32_t length)
{
    for (int32_t row = 0; row < length; row += 16)
    {
        const int32_t n = length - row < 16 ? length - row : 16;
        // A full row takes 12 characters of offset, 48 of hex, a tab, 32 of text and the
        // terminator: 94 of the 112 available.
        char line[16 * 3 + 16 * 2 + 32];
        int at = snprintf(line, sizeof line, "%08x :: ", unsigned(row));
        for (int32_t i = 0; i < n; ++i)
            at += snprintf(line + at, sizeof line - size_t(at), " %02x", bytes[row + i]);
        line[at++] = '\t';
        for (int32_t i = 0; i < n; ++i)
        {
            const uint8_t c = bytes[row + i];
            const bool shown = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            line[at++] = ' ';
            line[at++] = shown ? char(c) : '.';
        }
        line[at] = '\0';
        log->Output("%s\n", line);
    }
}

zvSocket::zvSocket(int32_t type) : m_type(type)
{
    Network_LastError = 0;
}

zvSocket::zvSocket(int handle, int32_t type, bool withBuffer) : m_handle(handle), m_type(type)
{
    if (withBuffer) AllocReceiveBuffer(4096);
    Network_LastError = 0;
}

// The WebSocket record goes first, because its release is handed this socket, which must still be
// whole; the handle is closed last.
zvSocket::~zvSocket()
{
    DestroyWebSocketClient();
    delete m_auxBuffer;
    m_receive.Free();
    m_sendScratch.Free();
    m_stash.Free();
    Close();
}

void zvSocket::AllocReceiveBuffer(int32_t size)
{
    m_receive.Reserve(size);
}

// Reads until nothing waits, a read fails or one read brings exactly countReady bytes. The count
// caps each single read, not the total, so the result can be larger when shorter reads come first.
int32_t zvSocket::ReadStream(int32_t countReady)
{
    int32_t total = 0;
    while (BytesAvailable() > 0)
    {
        const int32_t ready = BytesAvailable();
        // An empty 4096-byte block with 5000 bytes waiting grows to 21384. Growing before the read
        // also keeps the room from being 0.
        if (ready > m_receive.size - total) m_receive.Reserve(total + ready + 16384);
        const int32_t room = m_receive.size - total;
        const int32_t n = Read(m_receive.data + total, countReady < room ? countReady : room, 0);
        if (n <= 0) break;
        total += n;
        if (n == countReady) break;
    }
    return total;
}

namespace
{
struct StreamDelivery
{
    zvServer* server;
    bool gone; // the server freed the connection
};

// Cuts every whole packet out of the bytes and delivers it; false when the stream is damaged.
bool DeliverPackets(zvSocket* s, const uint8_t* bytes, int32_t length, int32_t messageType, StreamDelivery& d)
{
    const uint8_t* cursor = bytes;
    const uint8_t* end = bytes + length;
    const uint8_t* packet = nullptr;
    int32_t size = 0;
    for (;;)
    {
        const UnpackResult r = UnpackLCS(s->m_stash, cursor, end, &packet, &size);
        if (r == UnpackResult::None) return true;
        if (r == UnpackResult::Damaged)
        {
            s->m_stash.held = 0;
            return false;
        }
        if (d.server != nullptr)
        {
            // A refused login frees the connection: nothing of it may be touched afterwards.
            if (!d.server->ProcessClientData(s, packet, size, messageType))
            {
                d.gone = true;
                return true;
            }
        }
        else
            s->PostData(size, packet, messageType);
    }
}

// False covers both damage and a freed connection; ProcessStream looks at the gone flag to tell
// them apart.
bool DeliverMessage(zvSocket* s, const uint8_t* data, int32_t length, int32_t messageType, void* user)
{
    auto& d = *static_cast<StreamDelivery*>(user);
    return DeliverPackets(s, data, length, messageType, d) && !d.gone;
}
} // namespace

// Does one round of reading. False means that nothing was read or the stream failed; true that
// data was handled, even if the server freed the connection meanwhile, in which case no member may
// be touched on the way out.
bool zvSocket::ProcessStream(zvServer* server)
{
    StreamDelivery delivery{server, false};
    if (SocketType_IsWebSocket(m_type) && m_ownerServer == nullptr)
    {
        bool any = false;
        const uint8_t* data = nullptr;
        int32_t length = 0, messageType = 0;
        while (WebSocket_ClientReceive(this, &data, &length, &messageType))
        {
            any = true;
            const uint8_t* cursor = data;
            const uint8_t* end = data + length;
            const uint8_t* packet = nullptr;
            int32_t size = 0;
            if (UnpackLCS(m_stash, cursor, end, &packet, &size) == UnpackResult::Packet)
                PostData(size, packet, messageType);
            else
            {
                // Each message stands alone, so part of a packet must not be joined to the next
                // message.
                m_stash.held = 0;
                ReleaseLog("Got a WebSocket message, but UnpackLCS() didn't like it, dropping!\n");
            }
        }
        return any;
    }
    const int32_t ready = BytesAvailable();
    if (ready <= 0) return false;
    const int32_t got = ReadStream(ready);
    if (got <= 0) return false;
    if (m_type == eSocketType_ws && m_ownerServer != nullptr)
    {
        // A freed connection must not be reported gone a second time.
        return WebSocket_ParseFrames(this, m_receive.data, got, DeliverMessage, &delivery) || delivery.gone;
    }
    if (!DeliverPackets(this, m_receive.data, got, 0, delivery))
    {
        ReleaseLog("Socket(%d): damaged packet stream from %s, connection closed\n", m_socketId, m_ip);
        // A server's connection reports its end through the server; a client socket just stops.
        if (server == nullptr) Close();
        return false;
    }
    return true;
}

void zvSocket::ReadDatagrams()
{
    for (;;)
    {
        const int32_t ready = BytesAvailable();
        // The new size works out as the waiting bytes plus 32768: 6000 waiting with a 4096-byte
        // block gives 38768.
        if (ready > m_receive.size) m_receive.Reserve(m_receive.size + (ready - m_receive.size) + 32768);
        const char* sender = nullptr;
        int32_t senderPort = 0;
        // An empty datagram shows as nothing waiting, yet it would block every one queued behind it,
        // so a non-blocking read is always tried and an empty one only consumed.
        const int32_t n = ReadFrom(m_receive.data, m_receive.size, MSG_DONTWAIT, &sender, &senderPort);
        if (n < 0) break;
        if (n == 0) continue;
        snprintf(m_ip, sizeof m_ip, "%s", sender);
        m_port = senderPort;
        const uint8_t* packet = m_receive.data;
        int32_t length = n;
        // Rely_Receive may point the packet at a payload inside the datagram; on false there is
        // nothing to deliver and the loop takes the next one. The stash plays no part, since each
        // datagram is a packet of its own.
        if (m_reliable && !Rely_Receive(m_socketId, m_receive.data, n, sender, senderPort, &packet, &length)) continue;
        PostData(length, packet, 0);
    }
}

// Copies the payload into a new buffer and posts its id, because the bytes passed in lie in memory
// that a later read may overwrite. A framed packet of 17 bytes announcing 5 becomes a 5-byte
// buffer; an empty payload is posted too.
void zvSocket::PostData(int32_t length, const uint8_t* bytes, int32_t messageType)
{
    if (g_NetworkDebug)
    {
        ReleaseLog("RCV : ");
        Network_HexDump(g_ReleaseConsole, bytes, length);
    }
    const uint8_t* payload = nullptr;
    int32_t size = 0;
    if (!Network_PacketPayload(bytes, length, &payload, &size)) return;
    const int32_t id = Buffer_Create(size, BUFFER_FIXED, 1);
    IBuffer* buffer = Buffer_ByIndex(id);
    if (buffer == nullptr) return;
    if (size > 0) memcpy(buffer->m_pData, payload, size_t(size));
    buffer->m_usedSize = size;
    Network_PostDataEvent(m_socketId, id, size, messageType);
}

// Joins header and payload in one block so that they leave in a single Write. The result counts
// the header as well: a payload of 5 gives 17 when all of it went out.
int32_t zvSocket::WritePacket(const void* data, int32_t length)
{
    if (g_NetworkDebug)
    {
        ReleaseLog("WRI : ");
        Network_HexDump(g_ReleaseConsole, static_cast<const uint8_t*>(data), length);
    }
    m_sendScratch.Reserve(length + int32_t(PACKET_HEADER_SIZE));
    PutHeader(m_sendScratch.data, length);
    if (length > 0) memcpy(m_sendScratch.data + PACKET_HEADER_SIZE, data, size_t(length));
    return Write(m_sendScratch.data, length + int32_t(PACKET_HEADER_SIZE));
}

int32_t zvSocket::SendPacket(const void* data, int32_t length, bool withHeader, bool asText)
{
    if (!SocketType_IsWebSocket(m_type) || (m_ownerServer == nullptr && m_webSocketClient == nullptr)) return -1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    int32_t size = length;
    if (withHeader)
    {
        m_sendScratch.Reserve(length + int32_t(PACKET_HEADER_SIZE));
        PutHeader(m_sendScratch.data, length);
        if (length > 0) memcpy(m_sendScratch.data + PACKET_HEADER_SIZE, data, size_t(length));
        bytes = m_sendScratch.data;
        size = length + int32_t(PACKET_HEADER_SIZE);
    }
    // Success reports the caller's length without the header, unlike WritePacket and SendDatagram.
    return WebSocket_Send(this, bytes, size, asText) ? length : -1;
}

int32_t zvSocket::SendDatagram(const char* host, int32_t port, const void* data, int32_t length, bool withHeader)
{
    const int32_t size = length + (withHeader ? int32_t(PACKET_HEADER_SIZE) : 0);
    // At least one byte is reserved, so that an empty datagram still has a block to be sent from.
    m_sendScratch.Reserve(size > 0 ? size : 1);
    uint8_t* at = m_sendScratch.data;
    if (withHeader)
    {
        PutHeader(at, length);
        at += PACKET_HEADER_SIZE;
    }
    if (length > 0) memcpy(at, data, size_t(length));
    const int32_t r = SendTo(host, port, m_sendScratch.data, size);
    return r < 0 ? r : size;
}

void zvSocket::ReadPeerAddress()
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (m_handle < 0 || getpeername(m_handle, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return;
    // The address is in network order, so its bytes in memory are already the dotted parts from
    // left to right, whereas the port needs ntohs.
    const auto* a = reinterpret_cast<const uint8_t*>(&peer.sin_addr.s_addr);
    snprintf(m_ip, sizeof m_ip, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    m_otherPort = ntohs(peer.sin_port);
}
