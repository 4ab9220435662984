// A listening endpoint: a stream server accepts up to its limit of connections, greets each with
// the connection handshake unless it is raw, and turns their packets into data events; a datagram
// server turns every datagram into one. Polled once per frame by Network_Poll.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

#include "Files/Networking/Network_Handshake.h"

class zvSocket;
class Buffer_Standard;

// The sockets a server watches: its listening socket first, then its connections. Readiness is
// asked with poll(), so any descriptor number can be watched.
struct ClientSet
{
    static constexpr int32_t kCapacity = 1024;
    zvSocket* slots[kCapacity] = {};
    // The first free slot, or -1.
    int32_t Add(zvSocket* socket);
    bool Remove(const zvSocket* socket);
};

constexpr int32_t SERVER_CLIENT_LIMIT = 1014;
constexpr int32_t SERVER_AUX_BUFFER_SIZE = 131072;

class zvServer
{
  public:
    explicit zvServer(bool raw);
    ~zvServer();
    zvServer(const zvServer&) = delete;
    zvServer& operator=(const zvServer&) = delete;

    int32_t Open(int32_t type, int32_t port, int32_t clientLimit, bool debuggerLink);
    void SetId(int32_t id);
    int32_t Poll();
    int32_t PollTCP();
    int32_t PollUDP();
    // False when the connection is gone (freed) after the packet.
    bool ProcessClientData(zvSocket* connection, const uint8_t* bytes, int32_t length, int32_t messageType);
    // Out of the set and counted out; false when the set does not hold it.
    bool RemoveClient(zvSocket* socket);
    void Close();
    // The server side of the WebSocket upgrade; false when the connection was dropped.
    bool WebSocketHandshake(zvSocket* connection, const uint8_t* bytes, int32_t length);

    zvSocket* m_listen = nullptr;
    ClientSet* m_clients = nullptr;
    uint8_t* m_receive = nullptr;
    int32_t m_receiveSize = 65536;
    int32_t m_auxSize = SERVER_AUX_BUFFER_SIZE;
    int32_t m_id = -1;
    bool m_raw = false;
    int32_t m_type = 0;
    int32_t m_clientLimit = SERVER_CLIENT_LIMIT;
    int32_t m_clientCount = 0;
    // The address the listening socket binds (host order) and the handshake's signature words;
    // the debug server takes its own from the options.
    uint32_t m_bindAddress = 0; // INADDR_ANY
    uint32_t m_clientSigA = HANDSHAKE_CLIENT_SIG_A;
    uint32_t m_clientSigB = HANDSHAKE_CLIENT_SIG_B;
    uint32_t m_serverSigA = HANDSHAKE_SERVER_SIG_A;
    uint32_t m_serverSigB = HANDSHAKE_SERVER_SIG_B;

  private:
    void Accept();
    void Refuse(zvSocket* connection);
    void Disconnect(zvSocket* connection);
    // Drops a connection that never got further: out of the set, counted out, its slot freed.
    void Drop(zvSocket* connection);
    std::vector<pollfd> m_poll;       // the scratch copy handed to poll()
    std::vector<zvSocket*> m_polled;  // the socket of each entry
};

