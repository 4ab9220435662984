// Reliable UDP with 10^3 and 10^4 packets of 64 bytes in flight at once between two engine sockets
// on loopback (every one sent before the first is read, then the per-frame step until each is
// delivered as a data event and acknowledged), against the same datagrams sent plain through the
// engine's sockets and through bare sockets, in one run. Packets per second as items per second.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Networking/Network_Builtins.h"
#include "Files/Networking/Network_Reliable.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/zvSocket.h"
#include "Files/Run/Run_AsyncEvents.h"
#include "Files/Support/Support_Async.h"
#include "Platform/MemoryManager.h"

namespace
{
constexpr int32_t kPayload = 64;
DummyConsole g_quiet;

// Room for every datagram of a run, so none is lost to a full queue (root may pass rmem_max).
void WideReceiveBuffer(int fd)
{
    const int size = 64 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

int BoundPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

int32_t EngineUdp(bool reliable, int* port)
{
    const int32_t id = Network_AllocSlot();
    auto* s = new zvSocket(eSocketType_udp);
    g_SocketSlots[id].socket = s;
    s->m_socketId = id;
    s->AllocReceiveBuffer(65536);
    s->CreateSocket();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    s->Bind(reinterpret_cast<sockaddr*>(&a), sizeof a);
    WideReceiveBuffer(s->m_handle);
    s->m_reliable = reliable;
    *port = BoundPort(s->m_handle);
    return id;
}

int CountEvents()
{
    int n = 0;
    MutexLock lock(&g_HttpMutex);
    for (HTTP_REQ_CONTEXT* r = g_HttpPending; r != nullptr; r = r->next)
        ++n;
    return n;
}

bool DataUnacknowledged()
{
    for (const RelyResend& r : Rely_State().resends)
        if (r.packet[4] == eRely_Sequenced) return true;
    return false;
}

void Start()
{
    g_ReleaseConsole = &g_quiet;
    static bool registered = false;
    if (!registered) Network_RegisterBuiltins();
    registered = true;
    // Lists go out at every step that has something pending; a lost datagram goes again after 1 s.
    Rely_SetConfig("ack_send_time", "0");
    Rely_SetConfig("resend_time", "1");
}

void EngineRun(benchmark::State& state, bool reliable)
{
    Start();
    const int packets = int(state.range(0));
    const int32_t buffer = Buffer_Create(kPayload, BUFFER_FIXED, 1);
    Buffer_ByIndex(buffer)->m_usedSize = kPayload;
    for (auto _ : state)
    {
        int portA = 0, portB = 0;
        const int32_t a = EngineUdp(reliable, &portA), b = EngineUdp(reliable, &portB);
        zvSocket* sender = g_SocketSlots[a].socket;
        const uint8_t* bytes = Buffer_ByIndex(buffer)->m_pData;
        for (int i = 0; i < packets; ++i)
        {
            const int32_t r = reliable ? Rely_Send(a, "127.0.0.1", portB, buffer, kPayload)
                                       : sender->SendDatagram("127.0.0.1", portB, bytes, kPayload, false);
            if (r != kPayload) state.SkipWithError("a send failed");
        }
        int delivered = 0;
        while (delivered < packets || (reliable && DataUnacknowledged()))
        {
            Network_Poll();
            delivered += CountEvents();
            Http_DispatchResults();
        }
        FreeSocket(a);
        FreeSocket(b);
    }
    Buffer_Delete(buffer);
    state.SetItemsProcessed(int64_t(state.iterations()) * packets);
}

void BM_ReliableInFlight(benchmark::State& state)
{
    EngineRun(state, true);
}

void BM_EnginePlainDatagrams(benchmark::State& state)
{
    EngineRun(state, false);
}

void BM_BareDatagrams(benchmark::State& state)
{
    const int packets = int(state.range(0));
    const std::string payload(kPayload, 'p');
    char chunk[2048];
    for (auto _ : state)
    {
        const int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(b, reinterpret_cast<sockaddr*>(&to), sizeof to);
        WideReceiveBuffer(b);
        to.sin_port = htons(uint16_t(BoundPort(b)));
        for (int i = 0; i < packets; ++i)
            sendto(a, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        for (int i = 0; i < packets; ++i)
            if (recv(b, chunk, sizeof chunk, 0) <= 0) break;
        close(a);
        close(b);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * packets);
}
} // namespace

BENCHMARK(BM_ReliableInFlight)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_EnginePlainDatagrams)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BareDatagrams)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv)
{
    MemoryManager_Init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
