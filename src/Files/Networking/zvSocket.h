// One network endpoint of a game: a client socket a script made, a server's listening socket, or a
// connection a server accepted. The operating-system layer lives in Sockets/zvSocketM.cpp, the
// framing and the readers in zvSocket.cpp, connecting and the handshake in zvSocket_Connect.cpp.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "Files/Networking/Network_Handshake.h"

class zvServer;
class Buffer_Standard;
class tagIConsole;
struct addrinfo;

enum SocketType : int32_t
{
    eSocketType_tcp = 0,
    eSocketType_udp = 1,
    eSocketType_bluetooth = 2,
    eSocketType_ws = 6,
    eSocketType_wss = 7,
};

// Types 0, 3, 6 and 7 are streams; 1, 4 and 5 datagrams; anything else neither.
inline bool SocketType_IsStream(int32_t type)
{
    return type >= 0 && type < 8 && ((201 >> type) & 1) != 0;
}
inline bool SocketType_IsDatagram(int32_t type)
{
    return type >= 0 && type <= 5 && ((50 >> type) & 1) != 0;
}
inline bool SocketType_IsWebSocket(int32_t type)
{
    return type == eSocketType_ws || type == eSocketType_wss;
}

enum ClientState : int32_t
{
    eClientState_None = 0,
    eClientState_AwaitingAnswer = 1,
    eClientState_Connected = 2,
    eClientState_Disconnected = 3,
    eClientState_AwaitingUpgrade = 4,
};

enum HandshakeState : int32_t
{
    eHandshake_Start = 0,
    eHandshake_AwaitingGreeting = 1,
    eHandshake_AwaitingReply = 3,
};

// A growable byte block through the memory manager; it never shrinks.
struct NetBytes
{
    uint8_t* data = nullptr;
    int32_t size = 0;
    void Reserve(int32_t bytes);
    void Free();
};

// The bytes of an incomplete packet kept between reads.
struct PacketStash
{
    uint8_t* data = nullptr;
    int32_t held = 0;
    int32_t capacity = 0;
    bool framed = false; // a framed packet has come: a short range that starts a header waits

    void Free();
};

enum class UnpackResult
{
    None,    // no complete packet in the range (an incomplete one waits in the stash)
    Packet,  // one packet, header included, at *packet for *length bytes
    Damaged, // a header announcing an impossible length: the stream cannot go on
};

// Cuts the next packet out of [cursor, end): framed packets whole, unframed bytes as they come.
// The cursor moves past the packet; cursor and end may move into the stash. Once a stream has
// carried a framed packet, fewer than 12 bytes that begin a header wait for the rest, so a read
// that ends inside a header never breaks the stream.
UnpackResult UnpackLCS(PacketStash& stash, const uint8_t*& cursor, const uint8_t*& end, const uint8_t** packet,
                       int32_t* length);

// The payload of one received packet: after the header of a framed packet, else the whole packet.
// False (with a logged error) when a header announces more than the packet holds.
bool Network_PacketPayload(const uint8_t* packet, int32_t length, const uint8_t** payload, int32_t* payloadLength);

// " %02x" hex dump lines of the bytes, 16 a line.
void Network_HexDump(tagIConsole* log, const uint8_t* bytes, int32_t length);

// Process-wide settings and results of the socket layer.
extern int32_t Network_LastError;
extern int32_t g_network_connect_timeout; // milliseconds
extern bool g_network_async_connect;
extern bool g_network_started;
// Where broadcasts go (network order); tests point it at the loopback address.
extern in_addr_t g_NetworkBroadcastAddress;
// The resolver; tests replace it to make it fail without a name server.
typedef int (*NetworkResolverFn)(const char* host, const char* service, const struct addrinfo* hints,
                                 struct addrinfo** result);
extern NetworkResolverFn g_NetworkResolver;
// How many sends came back short and were completed (a figure for tests).
extern int64_t g_NetworkShortWrites;

class zvSocket
{
  public:
    explicit zvSocket(int32_t type);
    // An accepted handle; with the buffer flag a 4096-byte receive buffer.
    zvSocket(int handle, int32_t type, bool withBuffer);
    ~zvSocket();
    zvSocket(const zvSocket&) = delete;
    zvSocket& operator=(const zvSocket&) = delete;

    // ---- Operating-system layer ----
    static int32_t Startup();
    void CreateSocket();
    int32_t CreateServerSocket();
    int32_t Bind(const sockaddr* address, socklen_t length);
    int32_t Listen(int32_t backlog);
    int Accept();
    int32_t Read(void* buffer, int32_t size, int32_t flags);
    int32_t ReadFrom(void* buffer, int32_t size, int32_t flags, const char** senderText, int32_t* senderPort);
    // Every byte or a failure: a short send waits (up to the write time-out without progress) and
    // goes on. Returns the bytes that went out, or negative when none did.
    int32_t Write(const void* data, int32_t length);
    int32_t BytesAvailable() const;
    void Close();
    // 0 still connecting, 1 connected, -1 failed.
    int32_t CheckConnect();
    int32_t SetTimeouts(int32_t readTimeout, int32_t writeTimeout);
    int32_t SetLingerOff();
    // A new address (the caller deletes it) or null.
    static sockaddr_in* Resolve(const char* host);
    // A new dotted text through the memory manager, or null.
    static char* ResolveToText(const char* host);
    int32_t Connect(const char* host, int32_t port);
    int32_t Broadcast(int32_t port, const void* data, int32_t length);
    int32_t SendTo(const char* host, int32_t port, const void* data, int32_t length);

    // ---- Framing and readers ----
    bool ProcessStream(zvServer* server);
    void ReadDatagrams();
    int32_t ReadStream(int32_t countReady);
    void PostData(int32_t length, const uint8_t* bytes, int32_t messageType);
    int32_t WritePacket(const void* data, int32_t length);
    int32_t SendPacket(const void* data, int32_t length, bool withHeader, bool asText);
    int32_t SendDatagram(const char* host, int32_t port, const void* data, int32_t length, bool withHeader);
    void ReadPeerAddress();
    void AllocReceiveBuffer(int32_t size);
    // One whole frame into out when *size holds it (true); *size becomes the frame's size either way.
    static bool WriteWebSocketFrame(uint8_t* out, int32_t* size, const uint8_t* payload, int32_t length, bool masked,
                                    bool asText);
    // The next whole message of a WebSocket server's connection, or false; cursor and end may move
    // into the connection's frame stash.
    bool ParseWebSocketFrame(const uint8_t** cursor, const uint8_t** end, const uint8_t** message, int32_t* length,
                             bool* asText);

    // ---- Connecting and the handshake ----
    int32_t ConnectWrap(const char* text, int32_t port, bool withHandshake);
    void UpdateConnect();
    void DestroyWebSocketClient();
    bool TimedOut() const;

    int m_handle = -1;
    int32_t m_type = eSocketType_tcp;
    socklen_t m_acceptAddressLength = 0;
    uint8_t m_acceptAddress[16] = {};
    int32_t m_clientState = eClientState_None;
    bool m_debuggerLink = false;
    bool m_connecting = false;
    bool m_webSocketOpening = false;
    bool m_handshakeWanted = false;
    bool m_handshakeEnabled = false;
    bool m_handshakePending = false;
    bool m_reliable = false;
    int32_t m_handshakeState = eHandshake_Start;
    int64_t m_handshakeStepStart = 0;
    int64_t m_connectStart = 0;
    Buffer_Standard* m_auxBuffer = nullptr;
    NetBytes m_receive;
    NetBytes m_sendScratch;
    PacketStash m_stash;
    int32_t m_socketId = -1;
    char m_ip[64] = {};
    int32_t m_port = 0;
    int32_t m_otherPort = 0;
    int32_t m_readTimeout = 120;
    int32_t m_writeTimeout = 120;
    void* m_webSocketClient = nullptr; // the WebSocket client's record, owned
    zvServer* m_ownerServer = nullptr;
    int m_savedFlags = 0;
};

// The client side of the connection handshake: 0 failed, 1 in progress or waiting, 2 done.
int32_t ProcessLCSHandshake(zvSocket* socket);
int32_t ProcessLCSHandshakeData1(zvSocket* socket);
int32_t ProcessLCSHandshakeData2(zvSocket* socket);

// WebSocket and reliable UDP services the sockets call (their own units).
bool WebSocket_ParseURL(zvSocket* socket, const char* text, bool secure, char* host, int32_t hostSize, int32_t* port);
bool WebSocket_Start(zvSocket* socket);
// 0 still opening, 1 open, -1 failed.
int32_t WebSocket_ClientConnect(zvSocket* socket);
// The next whole message of a WebSocket client (valid until the next call), or false.
bool WebSocket_ClientReceive(zvSocket* socket, const uint8_t** data, int32_t* length, int32_t* messageType);
// Sends one message; false when it could not go out.
bool WebSocket_Send(zvSocket* socket, const uint8_t* data, int32_t length, bool asText);
void WebSocket_DestroyClient(zvSocket* socket);
// Frames read by a WebSocket server's connection: each whole message handed to the callback.
typedef bool (*WebSocketMessageFn)(zvSocket* socket, const uint8_t* data, int32_t length, int32_t messageType,
                                   void* user);
bool WebSocket_ParseFrames(zvSocket* socket, const uint8_t* bytes, int32_t length, WebSocketMessageFn deliver,
                           void* user);
int32_t Rely_Send(int32_t socketId, const char* address, int32_t port, int32_t bufferId, int32_t size);
// The payload to deliver (inside the datagram), or false.
bool Rely_Receive(int32_t socketId, const uint8_t* datagram, int32_t length, const char* sender, int32_t port,
                  const uint8_t** payload, int32_t* payloadLength);
void Rely_Update();
