// The wire constants that engine peers share: the data packet header, the debugger packet's
// recognition words, the connection handshake's texts and signature words, and the length limit
// every received header is checked against.
#pragma once

#include <cstdint>

// Data packet header: magic, header size, payload length, all 32-bit little-endian.
constexpr uint32_t PACKET_MAGIC = 0xDEADC0DEu;
constexpr uint32_t PACKET_HEADER_SIZE = 12;
// Debugger packets: magic, 44, then the total length with the header, which is 16 bytes.
constexpr uint32_t DEBUG_PACKET_MAGIC = 0xBE11C0DEu;
constexpr uint32_t DEBUG_PACKET_MARK = 44;
constexpr uint32_t DEBUG_PACKET_HEADER_SIZE = 16;
// The most bytes one received packet (header included) may announce. Longer announcements close
// the connection, so a peer can never make the stash grow without bound.
constexpr uint32_t NETWORK_MAX_PACKET_SIZE = 1u << 24;

// The connection handshake: the server's greeting (with its NUL), the client's 16-byte answer
// (A, B, 16, 0), the server's 12-byte reply (A, B, 12) and the refusal (no NUL).
constexpr char HANDSHAKE_GREETING[] = "LC:Vantry-Connect";
constexpr int32_t HANDSHAKE_GREETING_SIZE = 18;
static_assert(sizeof(HANDSHAKE_GREETING) == HANDSHAKE_GREETING_SIZE);
constexpr char HANDSHAKE_REFUSAL[] = "LC:BYE";
constexpr int32_t HANDSHAKE_REFUSAL_SIZE = 6;
constexpr int32_t HANDSHAKE_ANSWER_SIZE = 16;
constexpr int32_t HANDSHAKE_REPLY_SIZE = 12;
constexpr uint32_t HANDSHAKE_CLIENT_SIG_A = 0x4C4F4F4Du; // "MOOL"
constexpr uint32_t HANDSHAKE_CLIENT_SIG_B = 0x43524146u; // "FARC"
constexpr uint32_t HANDSHAKE_SERVER_SIG_A = 0x4C43534Eu; // "NSCL"
constexpr uint32_t HANDSHAKE_SERVER_SIG_B = 0x52455659u; // "YVER"
