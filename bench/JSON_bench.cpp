// Parse and print of ~10 MB documents: the engine's JSON library against nlohmann-json and RapidJSON.
// Document 0 holds records of the kinds games store, 1 is number-heavy (meshes, paths, tables of
// reals and integers), 2 is string-heavy (dialogue and localisation texts, some escapes and UTF-8).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <iterator>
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
    // Containers rebind the allocator to their own node types, such as from SystemHeap<char> to a
    // map node, and this conversion makes that possible. There is no state to carry over.
    template <typename U>
    SystemHeap(const SystemHeap<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        void* p = malloc(n * sizeof(T));
        // malloc reports failure with null, while standard containers expect an allocator to
        // throw.
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { free(p); }
    template <typename U>
    bool operator==(const SystemHeap<U>&) const noexcept
    {
        // Without state, any two instances are interchangeable: memory taken through one may be
        // freed through another, so containers can take over each other's storage when moved.
        return true;
    }
};
using SystemHeapString = std::basic_string<char, std::char_traits<char>, SystemHeap<char>>;
using SystemHeapJson =
    nlohmann::basic_json<std::map, std::vector, SystemHeapString, bool, int64_t, uint64_t, double, SystemHeap>;

// One xorshift step. x is both the state and the result, so the caller's variable advances. Zero
// would stay zero for ever, so seeds must be nonzero; the fixed seeds give the same documents in
// every run.
uint32_t NextRandom(uint32_t& x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Records of the kinds games store: numbers, texts with escapes and UTF-8, nested containers.
std::string RecordsDocument()
{
    return []
    {
        std::string t = "{ \"version\": 3, \"records\": [";
        char buf[512];
        uint32_t x = 2463534242u;
        // The size is tested before a record is added, so the last one is always whole and the
        // text ends slightly above 10 MB.
        for (int i = 0; t.size() < 10u * 1024 * 1024; ++i)
        {
            NextRandom(x);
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
}

// Numbers: vertex and path arrays of reals printed at several precisions, integer index lists.
std::string NumbersDocument()
{
    std::string t = "{ \"meshes\": [";
    char buf[64];
    uint32_t x = 88172645u;
    for (int m = 0; t.size() < 10u * 1024 * 1024; ++m)
    {
        t += m ? ", {\"vertices\": [" : "{\"vertices\": [";
        for (int i = 0; i < 600; ++i)
        {
            // The remainder is 0 to 2000000 and is made signed before the subtraction, so v runs
            // from about -1003 to 1003. A remainder of 0 gives -1000000 / 997, about -1003.009.
            const double v = (static_cast<int32_t>(NextRandom(x) % 2000001u) - 1000000) / 997.0;
            // 3 to 17 significant digits; 17 are enough to restore any double exactly. With few
            // digits %g may switch to an exponent, which is valid JSON too.
            const int digits = 3 + static_cast<int>(NextRandom(x) % 15);
            snprintf(buf, sizeof buf, "%s%.*g", i ? ", " : "", digits, v);
            t += buf;
        }
        t += "], \"indices\": [";
        for (int i = 0; i < 300; ++i)
        {
            snprintf(buf, sizeof buf, "%s%u", i ? "," : "", NextRandom(x) % 65536u);
            t += buf;
        }
        t += "], \"scale\": ";
        // scale cycles through 1, 1/2 up to 1/7 with full precision, and time is always in
        // exponent form. The brace closes the mesh opened at the top of the loop.
        snprintf(buf, sizeof buf, "%.17g, \"time\": %.6e}", 1.0 / (1 + m % 7), (NextRandom(x) % 100000) * 1e-3);
        t += buf;
    }
    t += "] }";
    return t;
}

// Texts: lines of dialogue with their translations; a few escapes, quotes and non-ASCII letters.
std::string StringsDocument()
{
    // The words are already escaped as JSON, so they can be joined without further work: "\\n" is
    // a backslash and an n in the text. The literal with \x9F is split because a following e would
    // be read as another hex digit.
    static const char* const words[] = {"the", "lantern", "flickers", "as", "you", "step", "into", "hall",
                                        "\\\"Who", "goes", "there?\\\"", "whispers", "old", "keeper",
                                        "caf\xC3\xA9", "na\xC3\xAFve", "\xE2\x80\x94", "stra\xC3\x9F" "e",
                                        "\\n", "\\t", "\\u00e9t\\u00e9", "north", "gate", "\xE6\x97\xA5\xE6\x9C\xAC"};
    std::string t = "{ \"lines\": [";
    uint32_t x = 521288629u;
    for (int i = 0; t.size() < 10u * 1024 * 1024; ++i)
    {
        t += i ? ", {\"id\": \"line_" : "{\"id\": \"line_";
        t += std::to_string(i);
        t += "\", \"speaker\": \"";
        t += words[NextRandom(x) % std::size(words)];
        // Each pass first closes the string left open before it, the speaker's or the previous
        // language's, then opens its own. The last one is closed after the loop.
        for (const char* language : {"\"en\": \"", "\"de\": \"", "\"fr\": \""})
        {
            t += "\", ";
            t += language;
            // 8 to 37 words for each language.
            const int n = 8 + static_cast<int>(NextRandom(x) % 30);
            for (int w = 0; w < n; ++w)
            {
                if (w) t += ' ';
                t += words[NextRandom(x) % std::size(words)];
            }
        }
        t += "\"}";
    }
    t += "] }";
    return t;
}

// The first call builds all three documents, whichever is asked for. The benchmarks call this
// before their timed loops, so the building is not measured. kind must be 0 to 2, and the
// reference stays valid until the program ends.
const std::string& Document(int kind = 0)
{
    static const std::string documents[3] = {RecordsDocument(), NumbersDocument(), StringsDocument()};
    return documents[kind];
}

void BM_Parse_Loomcraft(benchmark::State& state)
{
    const std::string& text = Document(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        json_object* v = json_tokener_parse(text.c_str());
        // A failure may come back as null or as an error value; neither is released. After
        // SkipWithError a range-based loop has to be left at once.
        if (v == nullptr || json_is_error(v))
        {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(v);
        // Released inside the loop, so the time covers freeing the tree as well. The peers do the
        // same through their destructors at the end of each pass.
        json_object_put(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Parse_Nlohmann(benchmark::State& state)
{
    const std::string& text = Document(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        // parse throws on malformed text, so there is no result to check.
        nlohmann::json j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Parse_NlohmannSystemHeap(benchmark::State& state)
{
    const std::string& text = Document(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        // The same work as BM_Parse_Nlohmann with only the allocator changed, so the difference
        // between the two is the cost of the heap.
        SystemHeapJson j = SystemHeapJson::parse(text);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Parse_RapidJSON(benchmark::State& state)
{
    const std::string& text = Document(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        // A new document for each pass, so that no memory pool is carried over from the previous
        // parse.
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
    // Parsed once outside the loop: only printing is timed.
    json_object* v = json_tokener_parse(Document(static_cast<int>(state.range(0))).c_str());
    size_t bytes = 0;
    for (auto _ : state)
    {
        const char* out = json_object_to_json_string(v);
        benchmark::DoNotOptimize(out);
        // The text lies in the object's own print buffer, so it is not freed here, and its length
        // is read from the buffer's position instead of scanning megabytes with strlen.
        bytes += v->_pb->bpos;
    }
    // Rates here count the bytes printed, not those parsed; the libraries may space and escape the
    // same document differently.
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    json_object_put(v);
}

void BM_Print_Nlohmann(benchmark::State& state)
{
    nlohmann::json j = nlohmann::json::parse(Document(static_cast<int>(state.range(0))));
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
    d.Parse(Document(static_cast<int>(state.range(0))).c_str());
    size_t bytes = 0;
    for (auto _ : state)
    {
        // Buffer and writer start empty in each pass, so growing the output is part of the time,
        // as it is with the new string from dump().
        rapidjson::StringBuffer sb;
        rapidjson::Writer<rapidjson::StringBuffer> writer(sb);
        d.Accept(writer);
        bytes += sb.GetSize();
        benchmark::DoNotOptimize(sb.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
void Documents(benchmark::internal::Benchmark* bench)
{
    // The arguments are the indexes that Document takes, and show up in the results as doc:0 to
    // doc:2.
    bench->ArgName("doc")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
}
} // namespace

BENCHMARK(BM_Parse_Loomcraft)->Apply(Documents);
BENCHMARK(BM_Parse_Nlohmann)->Apply(Documents);
BENCHMARK(BM_Parse_NlohmannSystemHeap)->Apply(Documents);
BENCHMARK(BM_Parse_RapidJSON)->Apply(Documents);
BENCHMARK(BM_Print_Loomcraft)->Apply(Documents);
BENCHMARK(BM_Print_Nlohmann)->Apply(Documents);
BENCHMARK(BM_Print_RapidJSON)->Apply(Documents);

// The engine turns its size buckets on first thing at start-up; measure it the way it runs. The peers
// allocate through the same global operator new.
int main(int argc, char** argv)
{
    MemoryManager_Init();
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so whatever is left is a mistake.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
