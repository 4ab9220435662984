// Framed packets over loopback through the per-frame network step, each made into a data event
// with its buffer and dispatched, against a plain socket pair moving the same bytes, in one run.
// Packets per second as items per second.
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
#include "Files/Networking/zvSocket.h"
#include "Files/Run/Run_AsyncEvents.h"
#include "Files/Support/Support_Async.h"
#include "Platform/MemoryManager.h"

namespace
{
// 10^5 packets a run; NETWORK_BENCH_PACKETS sets another count.
int kPackets = 100000;
DummyConsole g_quiet;

// A header of three 32-bit words in the machine's byte order, then size bytes of filler. For size
// 64 the packet is 12 + 64 = 76 bytes.
std::string Framed(size_t size)
{
    std::string p(12 + size, 'p');
    const uint32_t words[3] = {PACKET_MAGIC, PACKET_HEADER_SIZE, uint32_t(size)};
    memcpy(p.data(), words, sizeof words);
    return p;
}

// Writes the stream, packet after packet, then closes.
void Writer(int fd, const std::string& packet)
{
    for (int i = 0; i < kPackets; ++i)
    {
        size_t done = 0;
        while (done < packet.size())
        {
            // send may take only part of the packet, so done marks where to go on. MSG_NOSIGNAL
            // turns a closed peer into an error return; otherwise SIGPIPE would end the process.
            const ssize_t n = send(fd, packet.data() + done, packet.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
            {
                fprintf(stderr, "writer stopped after %d packets: %s\n", i, strerror(errno));
                return;
            }
            done += size_t(n);
        }
    }
}

int Listen(int* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port is left at 0, so the system picks a free one; getsockname then reads it back into
    // the same structure.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// The pending list of finished requests appends by walking it, so a frame that posts n events
// costs n^2/2 steps: the receiver's buffer is kept to what a frame of a busy game reads (64 KiB),
// for the engine and its peers alike.
void FrameSizedReceiveBuffer(int fd)
{
    const int size = 65536;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Counts without removing anything. It must run after Network_Poll has posted events and before
// Http_DispatchResults consumes them.
int CountEvents()
{
    int n = 0;
    MutexLock lock(&g_HttpMutex);
    for (HTTP_REQ_CONTEXT* r = g_HttpPending; r != nullptr; r = r->next)
        ++n;
    return n;
}

void BM_EnginePackets(benchmark::State& state)
{
    g_ReleaseConsole = &g_quiet;
    // The function is entered once for each packet size, but the builtins are registered only once
    // in the process.
    static bool registered = false;
    if (!registered) Network_RegisterBuiltins();
    registered = true;
    const std::string packet = Framed(size_t(state.range(0)));
    for (auto _ : state)
    {
        int port = 0;
        const int listener = Listen(&port);
        const int32_t id = Network_AllocSlot();
        auto* s = new zvSocket(eSocketType_tcp);
        g_SocketSlots[id].socket = s;
        s->m_socketId = id;
        s->AllocReceiveBuffer(65536);
        s->CreateSocket();
        // The handle exists only after CreateSocket, and the buffer size is set before connecting
        // so that it applies from the first byte.
        FrameSizedReceiveBuffer(s->m_handle);
        s->Connect("127.0.0.1", port);
        // One thread can connect first and accept afterwards, because the system completes the
        // connection in the listener's queue.
        const int peer = accept(listener, nullptr, nullptr);
        // The writer runs on its own thread because the stream is far larger than the socket
        // buffers: it would block with nobody reading.
        std::thread writer(Writer, peer, packet);
        int delivered = 0;
        while (delivered < kPackets)
        {
            Network_Poll();
            delivered += CountEvents();
            Http_DispatchResults();
        }
        // The writer still uses peer until it returns, so the join comes before the close.
        writer.join();
        FreeSocket(id);
        close(peer);
        close(listener);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPackets);
    // Bytes include the header: with 64-byte payloads and 100000 packets, 7.6 MB for each
    // iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * kPackets * int64_t(packet.size()));
}

void BM_PlainSocketPair(benchmark::State& state)
{
    const std::string packet = Framed(size_t(state.range(0)));
    std::string buffer(1 << 16, '\0');
    for (auto _ : state)
    {
        int pair[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        FrameSizedReceiveBuffer(pair[1]);
        std::thread writer(Writer, pair[0], packet);
        size_t total = 0;
        // Only the byte total matters: a read may end inside a packet or span many, and no header
        // is parsed.
        const size_t wanted = packet.size() * kPackets;
        while (total < wanted)
        {
            const ssize_t n = recv(pair[1], buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            total += size_t(n);
        }
        writer.join();
        close(pair[0]);
        close(pair[1]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPackets);
    state.SetBytesProcessed(int64_t(state.iterations()) * kPackets * int64_t(packet.size()));
}

// The closest peer to BM_EnginePackets: the same listener, writer, and receive buffer size over
// loopback TCP, but without framing, events or dispatch.
void BM_PlainLoopbackTcp(benchmark::State& state)
{
    const std::string packet = Framed(size_t(state.range(0)));
    std::string buffer(1 << 16, '\0');
    for (auto _ : state)
    {
        int port = 0;
        const int listener = Listen(&port);
        const int client = socket(AF_INET, SOCK_STREAM, 0);
        FrameSizedReceiveBuffer(client);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
        const int peer = accept(listener, nullptr, nullptr);
        std::thread writer(Writer, peer, packet);
        size_t total = 0;
        const size_t wanted = packet.size() * kPackets;
        while (total < wanted)
        {
            const ssize_t n = recv(client, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            total += size_t(n);
        }
        writer.join();
        close(peer);
        close(client);
        close(listener);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPackets);
    state.SetBytesProcessed(int64_t(state.iterations()) * kPackets * int64_t(packet.size()));
}
} // namespace

// The argument is the payload size. A fixed count of 3 iterations keeps the library from searching
// for one of its own.
BENCHMARK(BM_EnginePackets)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainLoopbackTcp)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainSocketPair)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    MemoryManager_Init();
    // Set before any benchmark runs, since the writer threads and the receiving loops read it
    // without a lock. atoi gives 0 for text that is not a number, and then no packets are sent.
    if (const char* n = getenv("NETWORK_BENCH_PACKETS")) kPackets = atoi(n);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
