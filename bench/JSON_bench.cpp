// Parse and print of a ~10 MB document: the engine's JSON library against nlohmann-json and RapidJSON.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <string>

#include "Files/Support/Support_JSON.h"
#include "Platform/MemoryManager.h"

namespace
{
// nlohmann-json on glibc malloc, as it runs in a program of its own: in this executable the plain
// nlohmann::json allocates through the engine's global operator new.
template <typename T>
struct SystemHeap
{
    using value_type = T;
    SystemHeap() = default;
    template <typename U>
    SystemHeap(const SystemHeap<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        void* p = malloc(n * sizeof(T));
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { free(p); }
    template <typename U>
    bool operator==(const SystemHeap<U>&) const noexcept
    {
        return true;
    }
};
using SystemHeapString = std::basic_string<char, std::char_traits<char>, SystemHeap<char>>;
using SystemHeapJson =
    nlohmann::basic_json<std::map, std::vector, SystemHeapString, bool, int64_t, uint64_t, double, SystemHeap>;

// Records of the kinds games store: numbers, texts with escapes and UTF-8, nested containers.
const std::string& Document()
{
    static const std::string text = []
    {
        std::string t = "{ \"version\": 3, \"records\": [";
        char buf[512];
        uint32_t x = 2463534242u;
        for (int i = 0; t.size() < 10u * 1024 * 1024; ++i)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            snprintf(
                buf, sizeof buf,
                "%s{\"id\": %d, \"name\": \"item \\\"%d\\\" \\/ caf\\u00e9 \xE2\x98\x83\", \"score\": %.6f, "
                "\"big\": %u, \"tags\": [\"red\", \"green\", \"blue\\n\"], \"active\": %s, "
                "\"pos\": {\"x\": %.3f, \"y\": %.3f, \"z\": -%d}, \"note\": null}",
                i ? ", " : "", i, i, (x % 100000) / 7.0, x, (x & 1) ? "true" : "false", (x % 1000) * 0.5,
                (x % 777) * 1.25, static_cast<int>(x % 1000));
            t += buf;
        }
        t += "] }";
        return t;
    }();
    return text;
}

void BM_Parse_Loomcraft(benchmark::State& state)
{
    const std::string& text = Document();
    for (auto _ : state)
    {
        json_object* v = json_tokener_parse(text.c_str());
        if (v == nullptr || json_is_error(v))
        {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(v);
        json_object_put(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Parse_Nlohmann(benchmark::State& state)
{
    const std::string& text = Document();
    for (auto _ : state)
    {
        nlohmann::json j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Parse_NlohmannSystemHeap(benchmark::State& state)
{
    const std::string& text = Document();
    for (auto _ : state)
    {
        SystemHeapJson j = SystemHeapJson::parse(text);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Parse_RapidJSON(benchmark::State& state)
{
    const std::string& text = Document();
    for (auto _ : state)
    {
        rapidjson::Document d;
        d.Parse(text.c_str());
        if (d.HasParseError())
        {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Print_Loomcraft(benchmark::State& state)
{
    json_object* v = json_tokener_parse(Document().c_str());
    size_t bytes = 0;
    for (auto _ : state)
    {
        const char* out = json_object_to_json_string(v);
        benchmark::DoNotOptimize(out);
        bytes += v->_pb->bpos;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    json_object_put(v);
}

void BM_Print_Nlohmann(benchmark::State& state)
{
    nlohmann::json j = nlohmann::json::parse(Document());
    size_t bytes = 0;
    for (auto _ : state)
    {
        std::string out = j.dump();
        bytes += out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_Print_RapidJSON(benchmark::State& state)
{
    rapidjson::Document d;
    d.Parse(Document().c_str());
    size_t bytes = 0;
    for (auto _ : state)
    {
        rapidjson::StringBuffer sb;
        rapidjson::Writer<rapidjson::StringBuffer> writer(sb);
        d.Accept(writer);
        bytes += sb.GetSize();
        benchmark::DoNotOptimize(sb.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
} // namespace

BENCHMARK(BM_Parse_Loomcraft)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_NlohmannSystemHeap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_RapidJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Print_Loomcraft)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Print_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Print_RapidJSON)->Unit(benchmark::kMillisecond);

// The engine turns its size buckets on first thing at start-up; measure it the way it runs. The peers
// allocate through the same global operator new.
int main(int argc, char** argv)
{
    MemoryManager_Init();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
