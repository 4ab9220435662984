// HTTP through the engine's queue (Http_Poll in an unthrottled loop) against the curl command,
// both fetching from the same loopback peer one request after another.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Http.h"
#include "../tests/Files/File/File_HttpPeer.h"

namespace
{
using httppeer::Peer;

Peer& ThePeer()
{
    // The peer is created on the first call and shared by all rows. They ask for their URL before
    // the timed loop, so starting it is not timed.
    static Peer peer;
    return peer;
}

int32_t s_received = 0;
int Count(HTTP_REQ_CONTEXT* r, void*, int* outMap)
{
    s_received += r->size;
    *outMap = -1;
    return 0;
}

// Queues the GETs and polls until every record is done, deleting each as the dispatch would.
void Fetch(const std::string& url, int count)
{
    // All requests are queued before the first poll, so the queue starts with the full count.
    for (int i = 0; i < count; ++i)
        Http_Get(url.c_str(), 0, Count, nullptr, nullptr);
    int done = 0;
    while (done < count)
    {
        Http_Poll();
        // The lock covers the walk and the callbacks and is released at the end of each pass, so
        // this thread does not hold it while it calls Http_Poll.
        MutexLock lock(&g_HttpMutex);
        // link points at the pointer that leads to the current record, so removing the head needs
        // no special case. With A, B, C queued and B complete, A's next becomes C and link stays
        // where it is.
        for (HTTP_REQ_CONTEXT** link = &g_HttpPending; *link != nullptr;)
        {
            HTTP_REQ_CONTEXT* r = *link;
            if (r->state != HTTP_STATE_COMPLETE)
            {
                link = &r->next;
                continue;
            }
            *link = r->next;
            int map = -1;
            // The callback reads the record, so it has to run before the delete.
            r->process(r, r->user, &map);
            delete r;
            ++done;
        }
    }
}

void Curl(const std::string& url, int count)
{
    // One shell runs all the commands in order, so a row of 100 pays for one shell and 100 curl
    // processes.
    std::string command;
    for (int i = 0; i < count; ++i)
        command += "curl -s -o /dev/null '" + url + "';";
    if (system(command.c_str()) != 0) std::abort();
}

void BM_Engine_100Gets1KB(benchmark::State& state)
{
    const std::string url = ThePeer().Url("/size/1024");
    for (auto _ : state)
        Fetch(url, 100);
}
void BM_Curl_100Gets1KB(benchmark::State& state)
{
    const std::string url = ThePeer().Url("/size/1024");
    for (auto _ : state)
        Curl(url, 100);
}
void BM_Engine_Get64MB(benchmark::State& state)
{
    // 67108864 is 64 * 1024 * 1024 bytes.
    const std::string url = ThePeer().Url("/size/67108864");
    for (auto _ : state)
        Fetch(url, 1);
}
void BM_Curl_Get64MB(benchmark::State& state)
{
    const std::string url = ThePeer().Url("/size/67108864");
    for (auto _ : state)
        Curl(url, 1);
}
} // namespace

// Fixed iteration counts keep the slow rows short: three iterations of 100 requests make 300 in
// all.
BENCHMARK(BM_Engine_100Gets1KB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Curl_100Gets1KB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Engine_Get64MB)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Curl_Get64MB)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
