// The server's reading of an upgrade request: random bytes in reads of random sizes, each in a
// buffer of exactly its size, until the request is answered or refused.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Fuzz.h"
#include "Files/Networking/WebSocket.h"
#include "Files/Networking/zvServer.h"
#include "Files/Support/Support_Async.h"

FUZZ_TARGET(WebSocketUpgrade)
{
    FuzzQuiet quiet;
    if (size < 2) return 0;
    uint32_t state = uint32_t(data[0]) << 8 | data[1];
    const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) return 0;
    zvServer server((state & 1) != 0);
    auto* connection = new zvSocket(pair[0], eSocketType_ws, true);
    connection->m_clientState = eClientState_AwaitingUpgrade;
    connection->m_ownerServer = &server;
    bool alive = true;
    for (size_t at = 0; alive && at < bytes.size() && connection->m_clientState == eClientState_AwaitingUpgrade;)
    {
        state = state * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(bytes.size() - at, state % 509 + 1);
        std::vector<uint8_t> read(bytes.begin() + long(at), bytes.begin() + long(at + n));
        at += n;
        alive = server.WebSocketHandshake(connection, read.data(), int32_t(read.size()));
    }
    if (alive) delete connection;
    close(pair[1]);
    Async_DeletePending();
    return 0;
}
