// The JSON and CSV built-ins on large inputs against their peers in the same run: json_stringify and
// json_parse of a 10 MB tree of structs and arrays, json_encode and json_decode of the same as maps
// and lists, against nlohmann-json's dump and parse; load_csv of a 20 MB file against python3's csv
// module (its own time to read the file, without the interpreter's start).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/Code_Variable.h"
#include "Files/File/File_Json.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Support/Support_DS_Grid.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Timing.h"

const char* Platform_GetSaveDirectory();

namespace
{
// nlohmann-json on glibc malloc, as in a program of its own (this executable's operator new is the
// engine's).
template <typename T>
struct SystemHeap
{
    using value_type = T;
    // The allocator has no state, so the default constructor and the one converting from another
    // element type have nothing to set. Containers need the latter to allocate their own node
    // types.
    SystemHeap() = default;
    template <typename U>
    SystemHeap(const SystemHeap<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        void* p = malloc(n * sizeof(T));
        // A standard allocator has to throw when it gets no memory; containers do not test for
        // null.
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { free(p); }
    // Any two of these are equal, because memory from one can be freed by another; containers may
    // then hand storage over on a move without copying elements.
    template <typename U>
    bool operator==(const SystemHeap<U>&) const noexcept
    {
        return true;
    }
};
using SystemHeapString = std::basic_string<char, std::char_traits<char>, SystemHeap<char>>;
using Json = nlohmann::basic_json<std::map, std::vector, SystemHeapString, bool, int64_t, uint64_t, double, SystemHeap>;

// Whichever benchmark runs first sets the collector up; later calls return at once, so it is cheap
// to call before each use.
void StartRuntime()
{
    static bool started = false;
    if (started) return;
    started = true;
    Timing_Init();
    g_GCObjectCollection = true;
    g_GCEnabled = true;
    g_GCTimeBudget = 100;
    GC_SetupGlobalObjects(0);
}

// Requests a collection, then runs the collector's frame step on the spot, without waiting for a
// game frame.
void Collect()
{
    g_GCCollectRequested = true;
    g_GCPlannedGeneration = 3;
    GC_Frame(-1);
}

// Records of the kinds games keep: numbers, texts, flags, nested objects and lists; about 10 MB.
const std::string& Document()
{
    // Built on first use and shared from then on, so the engine and its peer read the very same
    // bytes.
    static const std::string text = []
    {
        std::string t = "{ \"version\": 3, \"records\": [";
        char buf[512];
        // A fixed start gives the same document in each run. It must not be zero, because the
        // shifts and xors below would turn zero into zero forever.
        uint32_t x = 2463534242u;
        // Stops after the record that passes 10,485,760 bytes, so the text overshoots by less than
        // one record plus the closing brackets.
        for (int i = 0; t.size() < 10u * 1024 * 1024; ++i)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            snprintf(buf, sizeof buf,
                     "%s{\"id\": %d, \"name\": \"item \\\"%d\\\" caf\\u00e9\", \"score\": %.6f, \"big\": %u, "
                     "\"tags\": [\"red\", \"green\", \"blue\\n\"], \"active\": %s, "
                     "\"pos\": {\"x\": %.3f, \"y\": %.3f, \"z\": -%d}}",
                     i ? ", " : "", i, i, (x % 100000) / 7.0, x, (x & 1) ? "true" : "false", (x % 1000) * 0.5,
                     (x % 777) * 1.25, static_cast<int>(x % 1000));
            t += buf;
        }
        t += "] }";
        return t;
    }();
    return text;
}

// The caller must release the result with FreeValue. The text is passed as a C string, so it would
// end at the first zero byte.
RValue Text(const std::string& s)
{
    RValue v;
    SetUndefined(&v);
    SetStringValue(&v, s.c_str());
    return v;
}

// The document as script values, parsed once and kept reachable.
RValue& Tree()
{
    static RValue tree = []
    {
        StartRuntime();
        RValue arg = Text(Document());
        RValue out;
        SetUndefined(&out);
        F_JsonParse(out, nullptr, nullptr, 1, &arg);
        FreeValue(&arg);
        // Without this root, the collection that BM_Parse_Engine runs between iterations could
        // take the tree that BM_Stringify_Engine still uses.
        AddToRootContainer(out.pObj);
        return out;
    }();
    return tree;
}

// Returns the number of the map decoded from the document. The map is kept for the life of the
// process and so is never destroyed here.
int32_t Maps()
{
    static int32_t id = []
    {
        StartRuntime();
        RValue arg = Text(Document());
        RValue out;
        SetUndefined(&out);
        F_JsonDecode(out, nullptr, nullptr, 1, &arg);
        FreeValue(&arg);
        return int32_t(out.val);
    }();
    return id;
}

void BM_Stringify_Engine(benchmark::State& state)
{
    RValue& tree = Tree();
    size_t bytes = 0;
    for (auto _ : state)
    {
        RValue out;
        SetUndefined(&out);
        F_JsonStringify(out, nullptr, nullptr, 1, &tree);
        // Read before the string is freed. The size is reported so that the time can be turned
        // into a throughput.
        bytes = size_t(out.pRefString->m_size);
        FreeValue(&out);
    }
    state.counters["bytes"] = double(bytes);
}

void BM_Parse_Engine(benchmark::State& state)
{
    StartRuntime();
    RValue arg = Text(Document());
    for (auto _ : state)
    {
        RValue out;
        SetUndefined(&out);
        F_JsonParse(out, nullptr, nullptr, 1, &arg);
        benchmark::DoNotOptimize(out.pObj);
        state.PauseTiming();
        // Nothing roots the parsed tree, so a collection can take it. Running it untimed keeps
        // both the cost of collection and the growing heap out of the parse time.
        Collect();
        state.ResumeTiming();
    }
    FreeValue(&arg);
}

void BM_Encode_Engine(benchmark::State& state)
{
    RValue id;
    // The built-in takes the map by its number, passed as a real. Maps() does its decoding here,
    // ahead of the timed loop.
    SetRealValue(&id, Maps());
    for (auto _ : state)
    {
        RValue out;
        SetUndefined(&out);
        F_JsonEncode(out, nullptr, nullptr, 1, &id);
        benchmark::DoNotOptimize(out.pRefString);
        FreeValue(&out);
    }
}

void BM_Decode_Engine(benchmark::State& state)
{
    StartRuntime();
    RValue arg = Text(Document());
    for (auto _ : state)
    {
        RValue out;
        SetUndefined(&out);
        F_JsonDecode(out, nullptr, nullptr, 1, &arg);
        state.PauseTiming();
        // The result is only a number, which the collector knows nothing about, so the map has to
        // be destroyed explicitly in each iteration.
        DsMap_Destroy(int32_t(out.val));
        state.ResumeTiming();
    }
    FreeValue(&arg);
}

// The string is released at the end of the loop body, so freeing it is timed, as it is in
// BM_Encode_Engine.
void BM_Dump_Nlohmann(benchmark::State& state)
{
    const Json doc = Json::parse(Document());
    for (auto _ : state)
    {
        SystemHeapString s = doc.dump();
        benchmark::DoNotOptimize(s.data());
    }
}

void BM_Parse_Nlohmann(benchmark::State& state)
{
    const std::string& text = Document();
    for (auto _ : state)
    {
        Json doc = Json::parse(text);
        benchmark::DoNotOptimize(doc.size());
        state.PauseTiming();
        // Assigning an empty value frees the tree while the clock is stopped, which matches the
        // untimed collection in BM_Parse_Engine.
        doc = Json();
        state.ResumeTiming();
    }
}

// ---- CSV ----

// About 20 MB of rows of eight fields, some quoted with commas and doubled quotes.
const std::string& CsvPath()
{
    static const std::string path = []
    {
        // Static because the header keeps only a pointer to it, which must outlive this function.
        // The name and HOME are both set before the save directory is asked for.
        static char name[] = "bench";
        g_GameHeader.gameName = name;
        // A writable array is needed here, as mkdtemp replaces the six X's in place.
        char tmpl[] = "/tmp/loomcraft_csv_bench_XXXXXX";
        const std::string home = mkdtemp(tmpl);
        setenv("HOME", home.c_str(), 1);
        const std::string dir = Platform_GetSaveDirectory();
        system(("mkdir -p '" + dir + "'").c_str());
        std::string text;
        text.reserve(21u << 20);
        char buf[256];
        // The shift binds tighter than the comparison, so this runs until the text reaches
        // 20,971,520 bytes.
        for (int i = 0; text.size() < 20u << 20; ++i)
        {
            // Row 2 is 2,item 2,0.7400,"a, b","say ""hi""",,14,last field. The quoted comma does
            // not split a field, the doubled quotes stand for one each, and the sixth field is
            // empty.
            snprintf(buf, sizeof buf, "%d,item %d,%.4f,\"a, b\",\"say \"\"hi\"\"\",,%d,last field\r\n", i, i,
                     i * 0.37, i * 7);
            text += buf;
        }
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a reader gets the path. The directory's name must already end in a slash, since
        // the file name is simply appended.
        std::ofstream(dir + "table.csv", std::ios::binary) << text;
        return dir + "table.csv";
    }();
    return path;
}

void BM_LoadCsv_Engine(benchmark::State& state)
{
    // Called for its effects: it writes the table and sets up the save directory, where the bare
    // name below is to be found.
    CsvPath();
    StartRuntime();
    RValue arg = Text("table.csv");
    int64_t cells = 0;
    for (auto _ : state)
    {
        RValue out;
        SetUndefined(&out);
        F_LoadCsv(out, nullptr, nullptr, 1, &arg);
        state.PauseTiming();
        // Held while the grid is looked up and removed from the shared table, and released at the
        // end of the loop body.
        DsLock lock;
        const int32_t id = int32_t(out.val);
        CDS_Grid* grid = g_DsGrids.Get(id);
        if (grid != nullptr)
        {
            cells = int64_t(grid->m_width) * grid->m_height;
            // The slot is emptied before the grid is deleted, so the table never points at freed
            // memory. If the load gave no grid, there is nothing to free and the cell count stays
            // as it was.
            g_DsGrids.slots[id] = nullptr;
            grid->Free();
            delete grid;
        }
        state.ResumeTiming();
    }
    FreeValue(&arg);
    state.counters["cells"] = double(cells);
}

// python3 reads the file into a list of rows and reports its own time.
void BM_LoadCsv_Python(benchmark::State& state)
{
    // The clock starts after the imports and stops before the print. The script answers with two
    // numbers, the seconds and the cell count, the latter taken as the rows times the width of the
    // first row.
    const std::string cmd = "python3 -c \"import csv, time, sys\n"
                            "t = time.perf_counter()\n"
                            "rows = list(csv.reader(open(sys.argv[1], newline='')))\n"
                            "print(time.perf_counter() - t, len(rows) * len(rows[0]))\" '" +
                            CsvPath() + "'";
    double cells = 0;
    for (auto _ : state)
    {
        FILE* p = popen(cmd.c_str(), "r");
        double seconds = 0;
        // Both numbers must be read. Otherwise the benchmark is marked as failed, the pipe is
        // closed if it was opened, and the loop is left by hand, since SkipWithError does not
        // leave it.
        if (p == nullptr || fscanf(p, "%lf %lf", &seconds, &cells) != 2)
        {
            state.SkipWithError("python3 did not answer");
            if (p != nullptr) pclose(p);
            break;
        }
        // Waits for the python process to end, so it doesn't overlap with the next iteration.
        pclose(p);
        state.SetIterationTime(seconds);
    }
    state.counters["cells"] = cells;
}
} // namespace

BENCHMARK(BM_Stringify_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dump_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCsv_Engine)->Unit(benchmark::kMillisecond);
// UseManualTime makes the reported time the one given to SetIterationTime; otherwise the process
// start would be counted.
BENCHMARK(BM_LoadCsv_Python)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
