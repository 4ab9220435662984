// Reliable UDP: packets with a CRC, sequenced packets kept until a peer's acknowledgement list
// names them, duplicates dropped. Everything runs on the main thread under SocketMutex.
#include "Files/Networking/Network_Reliable.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/zvSocket.h"
#include "Files/Support/Support_Hash.h"
#include "Platform/Timing.h"

// All times in this code come through this pointer, so replacing it moves acknowledgements and
// resends together. It must count in microseconds, since its differences are compared with
// Microseconds().
RelyClockFn g_RelyClock = Timing_Time;

// One state for all sockets, built on first use. Callers are expected to hold NetworkLock while
// they work on it.
RelyState& Rely_State()
{
    static RelyState state;
    return state;
}

namespace
{
uint32_t Word(const uint8_t* p)
{
    // Assembled byte by byte, so the result is little-endian on any host and the pointer needs no
    // alignment. The bytes 04 03 02 01 give 0x01020304.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutWord(uint8_t* p, uint32_t w)
{
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
    p[2] = uint8_t(w >> 16);
    p[3] = uint8_t(w >> 24);
}

int64_t Microseconds(float seconds)
{
    // Multiplied as double, because a float has too few digits for microseconds at larger values.
    // 0.5 gives 500000.
    return int64_t(double(seconds) * 1e6);
}

// Sequence 0 never goes out: it is what an unwritten ring slot holds.
uint32_t NextSequence()
{
    RelyState& s = Rely_State();
    // One counter serves all sockets and both sequenced packet types, so a sequence identifies one
    // kept packet. After 0xFFFFFFFF the counter wraps to 0 and is moved on to 1.
    const uint32_t sequence = s.nextSequence++;
    if (s.nextSequence == 0) s.nextSequence = 1;
    return sequence;
}

// Header and body in a packet of its own; the CRC covers everything after its word.
std::vector<uint8_t> MakePacket(uint32_t type, uint32_t sequence, const uint8_t* body, int32_t length)
{
    // The layout is the CRC at byte 0, the type at 4, the sequence at 8, then the body after the
    // header.
    std::vector<uint8_t> packet(size_t(length) + RELY_SEQUENCED_HEADER);
    PutWord(packet.data() + 4, type);
    PutWord(packet.data() + 8, sequence);
    if (length > 0) memcpy(packet.data() + RELY_SEQUENCED_HEADER, body, size_t(length));
    // Must come last: the CRC covers the type, the sequence and the body, so all of them have to
    // be in place.
    PutWord(packet.data(), Crc32_Buffer(packet.data() + 4, int32_t(packet.size()) - 4));
    return packet;
}

// Sends a new packet and keeps it for resending; the send's result.
int32_t SendAndKeep(int32_t socketId, const char* address, int32_t port, std::vector<uint8_t> packet,
                    uint32_t sequence)
{
    // Sent before the packet is moved into the record below, since the move empties the vector.
    // The packet is kept even if this send fails; Rely_Update tries again later and drops it if
    // that fails too.
    const int32_t sent = Rely_SendBuffer(socketId, address, port, packet.data(), int32_t(packet.size()));
    RelyState& s = Rely_State();
    s.resends.push_back(RelyResend{sequence, std::move(packet), address != nullptr ? address : "", port, socketId,
                                   g_RelyClock()});
    // The index can store list iterators because erasing other records or splicing this one leaves
    // them valid. A vector would not allow that.
    s.resendIndex[sequence] = std::prev(s.resends.end());
    return sent;
}

void DropResend(std::list<RelyResend>::iterator it)
{
    RelyState& s = Rely_State();
    // The index entry goes first, because the sequence is read from the record that the next line
    // destroys.
    s.resendIndex.erase(it->sequence);
    s.resends.erase(it);
}

// The peer's pending sequences go out as one acknowledgement packet.
void SendPeerAcks(RelyPeer& peer)
{
    std::vector<uint8_t> list;
    const int32_t length = Rely_BuildAckList(peer, list);
    if (length < 0) return;
    Rely_SendAcks(peer.socketId, peer.address.c_str(), peer.port, list.data(), length);
    // Everything listed now counts as acknowledged, whatever the send returned: the
    // acknowledgement packet itself is kept and sent again until the peer confirms it.
    peer.ackIndex = peer.writeIndex;
    peer.lastAckTime = g_RelyClock();
}

RelyPeer* FindPeer(int32_t socketId, const char* sender, int32_t port)
{
    // A peer is one remote address and port as seen by one socket, so the same sender on two
    // sockets has two separate rings.
    for (RelyPeer& p : Rely_State().peers)
        if (p.socketId == socketId && p.port == port && p.address == sender) return &p;
    return nullptr;
}

bool HasSequence(const RelyPeer& peer, uint32_t sequence)
{
    // Scans the whole ring, including sequences already acknowledged, so a late duplicate is still
    // recognised until newer arrivals overwrite its slot.
    for (uint32_t held : peer.ring)
        if (held == sequence) return true;
    return false;
}

void RemoveAcknowledged(const uint8_t* words, int32_t count)
{
    RelyState& s = Rely_State();
    for (int32_t i = 0; i < count; ++i)
    {
        auto found = s.resendIndex.find(Word(words + 4 * i));
        // Sequences without a kept packet are skipped, so a list that names one twice, or one
        // already removed, does no harm.
        if (found != s.resendIndex.end()) DropResend(found->second);
    }
}

bool ReadSetting(const char* value, double limit, float* out)
{
    // On refusal the setting keeps its old value. Zero is accepted, and text after the number is
    // ignored, so "2.5s" reads as 2.5.
    if (value == nullptr) return false;
    char* end = nullptr;
    const double d = strtod(value, &end);
    // A text that is no number, or a negative time (every frame would resend everything), is refused.
    if (end == value || !std::isfinite(d) || d < 0 || d > limit) return false;
    *out = float(d);
    return true;
}
} // namespace

int32_t Rely_SendBuffer(int32_t socketId, const char* address, int32_t port, const uint8_t* packet, int32_t size)
{
    zvSocket* s = Network_UsableSocket(socketId);
    // The negative result for a socket that is gone is what makes Rely_Update drop the packet
    // instead of trying for ever.
    if (s == nullptr) return -1;
    return s->SendDatagram(address, port, packet, size, false);
}

// Copies the buffer's bytes into a packet of its own, so the script may change or delete the
// buffer while resends are still pending. The result counts payload only: a send of the header
// plus 100 bytes returns 100.
int32_t Rely_Send(int32_t socketId, const char* address, int32_t port, int32_t bufferId, int32_t size)
{
    NetworkLock lock;
    IBuffer* b = Buffer_ByIndex(bufferId);
    // Has the same value as a send that returned -1, so callers see one failure code for both.
    if (b == nullptr) return -1 - RELY_SEQUENCED_HEADER;
    if (size < 0) size = 0;
    if (size > b->m_size) size = b->m_size;
    // A datagram holds at most 65,507 bytes; anything larger fails at the send, as it would there.
    if (size > 0x7FFFFFFF - RELY_SEQUENCED_HEADER) return -1 - RELY_SEQUENCED_HEADER;
    const uint32_t sequence = NextSequence();
    const int32_t sent =
        SendAndKeep(socketId, address, port, MakePacket(eRely_Sequenced, sequence, b->m_pData, size), sequence);
    if (sent < 0) return sent - RELY_SEQUENCED_HEADER;
    return sent > RELY_SEQUENCED_HEADER ? sent - RELY_SEQUENCED_HEADER : -4;
}

int32_t Rely_SendAcks(int32_t socketId, const char* address, int32_t port, const uint8_t* list, int32_t length)
{
    const uint32_t sequence = NextSequence();
    // Acknowledgement lists are sequenced and kept like data, so a lost one is repeated until the
    // peer has acknowledged it in turn.
    return SendAndKeep(socketId, address, port, MakePacket(eRely_Acks, sequence, list, length), sequence);
}

int32_t Rely_BuildAckList(const RelyPeer& peer, std::vector<uint8_t>& list)
{
    // Pending sequences run from ackIndex up to writeIndex and may pass the end of the ring, hence
    // the modulo below. With none pending the result is -1 and the list is left alone.
    const int32_t n = peer.Pending();
    if (n < 1) return -1;
    list.resize(size_t(n) * 4);
    for (int32_t i = 0; i < n; ++i)
        PutWord(list.data() + 4 * i, peer.ring[(peer.ackIndex + i) % RELY_RING_SIZE]);
    return n * 4;
}

// Notes a sequence for acknowledgement and tells whether it is new. The sender must not be null;
// Rely_Receive sees to that.
bool Rely_RecordReceived(int32_t socketId, const char* sender, int32_t port, uint32_t sequence)
{
    RelyPeer* peer = FindPeer(socketId, sender, port);
    if (peer != nullptr && HasSequence(*peer, sequence))
    {
        // A duplicate is not queued for acknowledgement again. If the first acknowledgement was
        // lost, that packet is itself being resent and will still name this sequence.
        ReleaseLog("Already received packet %u from %s:%d\n", sequence, sender, port);
        return false;
    }
    if (peer == nullptr)
    {
        RelyState& s = Rely_State();
        s.peers.emplace_back();
        peer = &s.peers.back();
        peer->address = sender;
        peer->port = port;
        peer->socketId = socketId;
        // Starts the interval now, so the first acknowledgement waits for the send time and can
        // gather several sequences.
        peer->lastAckTime = g_RelyClock();
    }
    // A full ring would overwrite sequences not yet acknowledged (and then look empty): they go
    // out first.
    if (peer->Pending() == RELY_RING_SIZE - 1) SendPeerAcks(*peer);
    peer->ring[peer->writeIndex] = sequence;
    peer->writeIndex = uint8_t((peer->writeIndex + 1) % RELY_RING_SIZE);
    return true;
}

// Returns true only when there is a payload to hand on; acknowledgements, duplicates and damaged
// packets end here with false. The payload points into the datagram, so it lasts no longer than
// the caller's receive buffer.
bool Rely_Receive(int32_t socketId, const uint8_t* datagram, int32_t length, const char* sender, int32_t port,
                  const uint8_t** payload, int32_t* payloadLength)
{
    NetworkLock lock;
    if (sender == nullptr) sender = "";
    const uint32_t type = length >= RELY_PLAIN_HEADER ? datagram[4] : 0;
    const bool sequenced = type == eRely_Sequenced || type == eRely_Acks;
    // Lengths are checked before the CRC and the header words are read, so a short datagram is
    // never read past its end.
    if (length < RELY_PLAIN_HEADER || (sequenced && length < RELY_SEQUENCED_HEADER))
    {
        ReleaseLog("RELY: packet of %d bytes from %s:%d is shorter than its header, discarding!\n", length, sender,
                   port);
        return false;
    }
    if (Crc32_Buffer(datagram + 4, length - 4) != Word(datagram))
    {
        ReleaseLog("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", sender, port);
        return false;
    }
    switch (type)
    {
    case eRely_Acks:
        // The sequence is recorded even if the list turns out empty, because the peer keeps
        // resending this packet until it is acknowledged. A repeated list is ignored: its entries
        // were handled the first time.
        if (!Rely_RecordReceived(socketId, sender, port, Word(datagram + 8)) || length <= 15) return false;
        // Whole words only: a trailing part of one is no sequence.
        RemoveAcknowledged(datagram + RELY_SEQUENCED_HEADER, (length - RELY_SEQUENCED_HEADER) / 4);
        return false;
    case eRely_Sequenced:
        if (!Rely_RecordReceived(socketId, sender, port, Word(datagram + 8))) return false;
        *payload = datagram + RELY_SEQUENCED_HEADER;
        *payloadLength = length - RELY_SEQUENCED_HEADER;
        return true;
    // Plain packets carry no sequence, so they are neither acknowledged nor checked for
    // duplicates.
    case eRely_Plain:
        *payload = datagram + RELY_PLAIN_HEADER;
        *payloadLength = length - RELY_PLAIN_HEADER;
        return true;
    default:
        ReleaseLog("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", sender, port);
        return false;
    }
}

// Meant to be called repeatedly: first sends the acknowledgements that are due, then resends
// packets that have waited too long.
void Rely_Update()
{
    NetworkLock lock;
    RelyState& s = Rely_State();
    const int64_t now = g_RelyClock();
    const int64_t ackInterval = Microseconds(s.ackSendTime);
    for (RelyPeer& peer : s.peers)
        if (now - peer.lastAckTime > ackInterval && peer.Pending() > 0) SendPeerAcks(peer);
    const int64_t resendAge = Microseconds(s.resendTime);
    // Each record is looked at once a step: one sent again goes to the end, stamped with now.
    for (size_t left = s.resends.size(); left > 0 && !s.resends.empty(); --left)
    {
        auto it = s.resends.begin();
        // Records stand in order of their last send, as new and resent ones both go to the end.
        // The first one that is too young therefore ends the search.
        if (now - it->lastSend <= resendAge) break;
        if (Rely_SendBuffer(it->socketId, it->address.c_str(), it->port, it->packet.data(),
                            int32_t(it->packet.size())) < 0)
        {
            DropResend(it);
            continue;
        }
        it->lastSend = g_RelyClock();
        // Splicing moves the node without copying the packet and keeps the iterator in resendIndex
        // valid.
        s.resends.splice(s.resends.end(), s.resends, it);
    }
}

bool Rely_SetConfig(const char* key, const char* value)
{
    NetworkLock lock;
    RelyState& s = Rely_State();
    if (key == nullptr) return false;
    // Names match in any letter case. Both times are in seconds, with upper limits of 30 and 10.
    if (strcasecmp(key, "resend_time") == 0) return ReadSetting(value, 30, &s.resendTime);
    if (strcasecmp(key, "ack_send_time") == 0) return ReadSetting(value, 10, &s.ackSendTime);
    return false;
}

// Forgets peers and kept packets alike, so a later socket given the same id does not inherit them.
void Rely_ForgetSocket(int32_t socketId)
{
    NetworkLock lock;
    RelyState& s = Rely_State();
    s.peers.remove_if([&](const RelyPeer& p) { return p.socketId == socketId; });
    for (auto it = s.resends.begin(); it != s.resends.end();)
    {
        // Taken before DropResend, which destroys the node that the iterator points to.
        auto next = std::next(it);
        if (it->socketId == socketId) DropResend(it);
        it = next;
    }
}

void Rely_Shutdown()
{
    NetworkLock lock;
    RelyState& s = Rely_State();
    s.peers.clear();
    s.resends.clear();
    // The index holds iterators into the cleared list, so it must be emptied with it. The sequence
    // counter goes on from where it was, which keeps peers with a filled ring from taking new
    // packets for duplicates.
    s.resendIndex.clear();
}
