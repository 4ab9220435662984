// Reliable UDP between engine sockets: a CRC on every datagram, sequenced packets acknowledged in
// periodic lists and sent again until acknowledged, duplicates dropped. The entry points the
// sockets call (Rely_Send, Rely_Receive, Rely_Update) are declared in zvSocket.h.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

constexpr int32_t RELY_RING_SIZE = 255;
constexpr int32_t RELY_PLAIN_HEADER = 8;    // CRC and type
constexpr int32_t RELY_SEQUENCED_HEADER = 12; // CRC, type and sequence

enum RelyPacketType : uint32_t
{
    eRely_Plain = 0,
    eRely_Sequenced = 1,
    eRely_Acks = 2,
};

// Sequences received from one (sender, port, receiving socket).
struct RelyPeer
{
    std::string address;
    int32_t port = 0;
    int32_t socketId = -1;
    uint32_t ring[RELY_RING_SIZE] = {};
    uint8_t ackIndex = 0;
    uint8_t writeIndex = 0;
    int64_t lastAckTime = 0; // microseconds
    int32_t Pending() const
    {
        return writeIndex >= ackIndex ? writeIndex - ackIndex : writeIndex + RELY_RING_SIZE - ackIndex;
    }
};

// A packet sent and not yet acknowledged. The bytes are the layer's own, so nothing a script does
// to its buffers can change what a resend carries.
struct RelyResend
{
    uint32_t sequence = 0;
    std::vector<uint8_t> packet;
    std::string address;
    int32_t port = 0;
    int32_t socketId = -1;
    int64_t lastSend = 0; // microseconds
};

// The layer's process-wide state. Sequences are unique in the process, so the index finds the one
// record an acknowledgement names without walking the list.
struct RelyState
{
    uint32_t nextSequence = 1;
    float resendTime = 3.0f;  // seconds
    float ackSendTime = 1.0f; // seconds
    std::list<RelyPeer> peers;     // in the order they were made
    std::list<RelyResend> resends; // oldest send first
    std::unordered_map<uint32_t, std::list<RelyResend>::iterator> resendIndex;
};
RelyState& Rely_State();

// The layer's clock in microseconds (Timing_Time); tests put their own in.
typedef int64_t (*RelyClockFn)();
extern RelyClockFn g_RelyClock;

// "resend_time" (at most 30 s) or "ack_send_time" (at most 10 s), key in any case; false when
// nothing was taken.
bool Rely_SetConfig(const char* key, const char* value);
bool Rely_RecordReceived(int32_t socketId, const char* sender, int32_t port, uint32_t sequence);
// The pending sequences of the peer as little-endian words in ring order; the byte count, or -1
// when none is pending.
int32_t Rely_BuildAckList(const RelyPeer& peer, std::vector<uint8_t>& list);
int32_t Rely_SendAcks(int32_t socketId, const char* address, int32_t port, const uint8_t* list, int32_t length);
// Through the socket's UDP path without a data packet header; the send's result.
int32_t Rely_SendBuffer(int32_t socketId, const char* address, int32_t port, const uint8_t* packet, int32_t size);
// The socket's peers and resend records go (the id will name another socket).
void Rely_ForgetSocket(int32_t socketId);
// Every peer and resend record goes; the settings and the sequence counter stay.
void Rely_Shutdown();
