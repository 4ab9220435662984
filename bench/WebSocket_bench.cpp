// Messages through a game server over loopback, each made into a data event with its buffer and
// dispatched: masked WebSocket frames into a WebSocket server against the engine's own framed
// packets into a TCP server, of the same sizes, in one run. Messages per second as items.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Networking/Network_Builtins.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/WebSocket.h"
#include "Files/Networking/zvServer.h"
#include "Files/Run/Run_AsyncEvents.h"
#include "Files/Support/Support_Async.h"
#include "Platform/MemoryManager.h"

namespace
{
// 10^5 messages a run; WEBSOCKET_BENCH_MESSAGES sets another count.
int kMessages = 100000;
DummyConsole g_quiet;

bool SendAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The client's side: the upgrade when asked, then every message, a batch of them a send.
void Client(int port, bool upgrade, std::string message)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    if (upgrade)
    {
        SendAll(fd, "GET / HTTP/1.1\r\nHost: b\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        std::string answer;
        char c;
        while (answer.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1)
            answer += c;
    }
    std::string batch;
    for (int i = 0; i < 16; ++i)
        batch += message;
    int sent = 0;
    for (; sent + 16 <= kMessages; sent += 16)
        if (!SendAll(fd, batch)) break;
    for (; sent < kMessages; ++sent)
        SendAll(fd, message);
    // Held open until the server has read everything: an early end would be one more event.
    char c;
    recv(fd, &c, 1, 0);
    close(fd);
}

int CountEvents()
{
    int n = 0;
    MutexLock lock(&g_HttpMutex);
    for (HTTP_REQ_CONTEXT* r = g_HttpPending; r != nullptr; r = r->next)
        ++n;
    return n;
}

void Run(benchmark::State& state, int32_t type, const std::string& message)
{
    g_ReleaseConsole = &g_quiet;
    static bool registered = false;
    if (!registered) Network_RegisterBuiltins();
    registered = true;
    for (auto _ : state)
    {
        const int32_t id = Network_AllocSlot();
        auto* server = new zvServer(true);
        g_SocketSlots[id].server = server;
        server->Open(type, 0, 4, false);
        server->SetId(id);
        // What a frame of a busy game reads (64 KiB), as the packet benchmark keeps it: the pending
        // list appends by walking it.
        const int size = 65536;
        setsockopt(server->m_listen->m_handle, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        std::thread client(Client, server->m_listen->m_port, type == eSocketType_ws, message);
        int events = 0;
        while (events < kMessages + 1) // the connection, then every message
        {
            Network_Poll();
            events += CountEvents();
            Http_DispatchResults();
        }
        FreeSocket(id);
        client.join();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
    state.SetBytesProcessed(int64_t(state.iterations()) * kMessages * state.range(0));
}

void BM_WebSocketServerMessages(benchmark::State& state)
{
    std::string payload(size_t(state.range(0)), 'w');
    std::string frame = WebSocket_Frame(2, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), true);
    Run(state, eSocketType_ws, frame);
}

void BM_TcpServerPackets(benchmark::State& state)
{
    std::string packet(12 + size_t(state.range(0)), 'p');
    const uint32_t words[3] = {PACKET_MAGIC, PACKET_HEADER_SIZE, uint32_t(state.range(0))};
    memcpy(packet.data(), words, sizeof words);
    Run(state, eSocketType_tcp, packet);
}
} // namespace

BENCHMARK(BM_WebSocketServerMessages)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TcpServerPackets)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    MemoryManager_Init();
    if (const char* n = getenv("WEBSOCKET_BENCH_MESSAGES")) kMessages = atoi(n);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
