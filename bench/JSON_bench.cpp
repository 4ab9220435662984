// Parse and print of a ~10 MB document: the engine's JSON library against nlohmann-json and RapidJSON.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <string>

#include "Files/Support/Support_JSON.h"

namespace
{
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
BENCHMARK(BM_Parse_RapidJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Print_Loomcraft)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Print_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Print_RapidJSON)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
