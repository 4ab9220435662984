// WebSockets: the frame format both sides share, the server side of a connection (its framing
// state and the upgrade request), and the client over a plain or TLS byte stream.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Files/Networking/zvSocket.h"

// The largest frame payload, and the largest message joined from fragments, either side takes:
// more closes the connection, so a peer can never make us hold more than this.
constexpr uint64_t WEBSOCKET_MAX_MESSAGE_SIZE = 1u << 24;
// The most bytes an upgrade request (server) or its answer (client) may take before its blank line.
constexpr int32_t WEBSOCKET_MAX_UPGRADE_SIZE = 16384;
// Close status codes the engine sends when it ends a connection itself.
constexpr int32_t WEBSOCKET_CLOSE_PROTOCOL_ERROR = 1002;
constexpr int32_t WEBSOCKET_CLOSE_TOO_BIG = 1009;

// Where mask keys and client keys come from: the system's random source. Tests may point it at
// fixed bytes.
typedef void (*WebSocketRandomFn)(uint8_t* out, size_t length);
extern WebSocketRandomFn g_WebSocketRandom;
void WebSocket_SystemRandom(uint8_t* out, size_t length);

// The base64 accept value for a client's key.
std::string WebSocket_AcceptValue(const std::string& key);

// One frame header read from [bytes, bytes + length).
struct WebSocketFrameHeader
{
    enum Status
    {
        Incomplete, // not all of the header, or not all of the payload, is there yet
        Complete,
        TooBig, // a payload above WEBSOCKET_MAX_MESSAGE_SIZE (a 64-bit length included)
    };
    uint8_t byte0 = 0;
    int32_t opcode = 0;
    bool fin = false;
    bool masked = false;
    uint8_t key[4] = {};
    int32_t headerSize = 0;
    uint64_t payloadLength = 0;
};
WebSocketFrameHeader::Status WebSocket_ReadFrameHeader(const uint8_t* bytes, size_t length, WebSocketFrameHeader* h);
void WebSocket_Unmask(uint8_t* payload, size_t length, const uint8_t key[4]);
// A whole frame of the given opcode with its payload (control frames and tests use it).
std::string WebSocket_Frame(int32_t opcode, const uint8_t* payload, size_t length, bool masked);

// The framing state of a WebSocket server's connection, kept in its zvSocket::m_webSocketClient.
struct WebSocketRecord
{
    virtual ~WebSocketRecord() = default;
    bool server = false;
};

struct WebSocketServerState : WebSocketRecord
{
    WebSocketServerState() { server = true; }
    ~WebSocketServerState() override;
    NetBytes frameStash; // an incomplete frame
    int32_t frameHeld = 0;
    NetBytes message; // the fragments of a message so far
    int32_t messageUsed = 0;
    bool messageText = false;
    bool messageOpen = false; // a fragment without FIN has come
    bool failed = false;      // the connection must end (logged)
    std::string request;      // the upgrade request so far
};
WebSocketServerState* WebSocket_ServerState(zvSocket* connection);

// ---- The client ----

struct WebSocketURL
{
    int secure = 0;
    std::string host;
    uint16_t port = 80;
    std::string path = "/";

    // Throws std::runtime_error("Invalid WebSocket URL '" + text + "'").
    void Parse(const std::string& text, bool secureByDefault);
    std::string ToString() const;
};

class WebSocketClient
{
  public:
    virtual ~WebSocketClient() = default;
    virtual int Connect() = 0;
    virtual int WaitConnected(int milliseconds) = 0;
    virtual bool Send(const uint8_t* bytes, int32_t length, bool asText) = 0;
    virtual bool ReceiveMessage(const uint8_t** bytes, int32_t* length, bool* text) = 0;
    virtual bool IsClosed() = 0;
};

class RawWebSocketClient : public WebSocketClient
{
  public:
    class Stream
    {
      public:
        virtual ~Stream() = default;
        virtual int Handshake() = 0;
        virtual int Read(uint8_t* buffer, int32_t size) = 0;
        virtual bool HasData() = 0;
        virtual int Write(const uint8_t* bytes, int32_t length) = 0;
    };

    RawWebSocketClient(const WebSocketURL& url, Stream* stream, int32_t logId = -1);
    ~RawWebSocketClient() override;
    RawWebSocketClient(const RawWebSocketClient&) = delete;
    RawWebSocketClient& operator=(const RawWebSocketClient&) = delete;

    int Connect() override;
    int WaitConnected(int milliseconds) override;
    bool Send(const uint8_t* bytes, int32_t length, bool asText) override;
    bool ReceiveMessage(const uint8_t** bytes, int32_t* length, bool* text) override;
    bool IsClosed() override { return m_closed; }
    // The connection broke a rule (logged): the socket under it should end.
    bool Failed() const { return m_failed; }
    // The request that goes out (for tests: the Host line and the key).
    const std::string& Request() const { return m_request; }

  private:
    bool ParseFrame(const uint8_t** bytes, int32_t* length, bool* text);
    void Fail(int32_t code);
    void QueueControl(int32_t opcode, const uint8_t* payload, size_t length);
    void Flush();
    bool CheckAnswer(size_t answerEnd);

    [[maybe_unused]] int m_secure; // whether the stream is TLS, which the stream itself handles
    std::string m_host;
    uint16_t m_port;
    std::string m_path;
    Stream* m_stream;
    bool m_streamOpen = false;
    bool m_requestSent = false;
    bool m_open = false;
    bool m_closed = false;
    std::string m_received;
    std::string m_message;
    bool m_messageText = false;
    bool m_messageDelivered = false;
    std::string m_sendQueue;
    // Beyond the record: where the next frame begins in the received bytes, the key's expected
    // answer, the request, the id the log lines name, and whether the connection broke a rule.
    size_t m_receivedStart = 0;
    std::string m_expectedAccept;
    std::string m_request;
    int32_t m_logId;
    bool m_failed = false;
};

class RawWebSocketClientPlaintextStream : public RawWebSocketClient::Stream
{
  public:
    explicit RawWebSocketClientPlaintextStream(zvSocket* socket) : m_socket(socket) {}
    int Handshake() override { return 1; }
    int Read(uint8_t* buffer, int32_t size) override;
    bool HasData() override;
    int Write(const uint8_t* bytes, int32_t length) override;

  private:
    zvSocket* m_socket;
};

// ---- TLS ----

enum HostCheckResult
{
    HostCheck_Match = 0,
    HostCheck_NoMatch = 1,
    HostCheck_Malformed = 3,
    HostCheck_Error = 4,
};
HostCheckResult HostName_Validate(const char* host, const X509* certificate);
bool HostName_Match(const char* name, size_t nameLength, const char* host, size_t hostLength);
void Network_PrintTLSErrors();

// How the shared context is made (tests make it fail).
extern const SSL_METHOD* (*g_NetworkTLSMethod)();
// The shared client context: null (with the log lines) when it cannot be made.
SSL_CTX* Network_CreateTLSContext();
// The shared context and how many streams hold it (for tests).
SSL_CTX* Network_SharedTLSContext();
int32_t Network_TLSContextUsers();

class RawWebSocketClientSSLStream : public RawWebSocketClient::Stream
{
  public:
    // Null, with the log lines, when the shared context cannot be made.
    static RawWebSocketClientSSLStream* Create(zvSocket* socket, const std::string& host);
    ~RawWebSocketClientSSLStream() override;
    RawWebSocketClientSSLStream(const RawWebSocketClientSSLStream&) = delete;
    RawWebSocketClientSSLStream& operator=(const RawWebSocketClientSSLStream&) = delete;

    int Handshake() override;
    int Read(uint8_t* buffer, int32_t size) override;
    bool HasData() override;
    int Write(const uint8_t* bytes, int32_t length) override;

  private:
    RawWebSocketClientSSLStream(zvSocket* socket, const std::string& host);
    bool CreateSSL();
    void FreeSSL();
    void PumpIn();
    void PumpOut();

    static constexpr int32_t kBufferSize = 65536;
    zvSocket* m_socket;
    std::string m_host;
    SSL* m_ssl = nullptr;
    BIO* m_sslBio = nullptr;
    BIO* m_networkBio = nullptr;
    uint8_t* m_in = nullptr;
    int32_t m_inUsed = 0;
    uint8_t* m_out = nullptr;
    int32_t m_outUsed = 0;
    int64_t m_handshakeStart = 0;
};
