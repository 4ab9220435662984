// Script buffers: typed access against memcpy into a std::vector and plain loads; digests,
// base64 and zlib of 1 MB and 64 MB against coreutils (md5sum, sha1sum, base64, run on a file)
// and zlib's own crc32, compress and uncompress.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Value.h"
#include "Platform/MemoryManager.h"

namespace
{
// Each benchmark prepares its input before the timed loop, repeats one operation inside it and
// then reports items or bytes per second. The typed group passes an argument of 0, 1 or 2 through
// TypeOf to pick an element type and makes ten million accesses per iteration. The bulk group
// takes a byte count and draws its input from Data, either copied into a buffer by Filled, written
// to disk by DataFile or read in place, so engine and peer work on identical bytes. Files in /tmp
// outlive the benchmarks that create them, and main deletes them once all runs are done.
constexpr int64_t kTyped = 10000000;

int32_t TypeOf(int64_t arg)
{
    // Any argument other than 0 or 1 selects BUFFER_F64, so the registered range has to stay at 0
    // to 2.
    return arg == 0 ? BUFFER_U8 : arg == 1 ? BUFFER_S32 : BUFFER_F64;
}

void TypedLabel(benchmark::State& state)
{
    // The label repeats the mapping in TypeOf, so a change to one needs the same change in the
    // other.
    state.SetLabel(state.range(0) == 0 ? "u8" : state.range(0) == 1 ? "s32" : "f64");
    state.SetItemsProcessed(state.iterations() * kTyped);
}

void BM_BufferWrite(benchmark::State& state)
{
    const int32_t type = TypeOf(state.range(0));
    // The buffer has room for exactly one pass of kTyped elements. At 8 bytes each that is
    // 80,000,000 bytes, which still fits the int32_t size; raising kTyped about 27-fold would
    // overflow it.
    Buffer_Standard b(int32_t(kTyped * Buffer_SizeOf(type)), BUFFER_FIXED, 1);
    RValue v;
    SetRealValue(&v, 0.0);
    for (auto _ : state)
    {
        // Every pass has to start again at offset 0, because the previous one left the position at
        // the end of a buffer sized for a single pass.
        b.Seek(0, 0);
        for (int64_t i = 0; i < kTyped; ++i)
        {
            // Masking keeps the value within 0 to 127, which u8, s32 and f64 all hold exactly, so
            // no type has to clamp or round. Only val changes; the kind set by SetRealValue stays
            // as it was.
            v.val = double(i & 127);
            b.Write(type, &v);
        }
        benchmark::DoNotOptimize(b.m_pData);
    }
    TypedLabel(state);
}

void BM_VectorMemcpyWrite(benchmark::State& state)
{
    const int32_t type = TypeOf(state.range(0));
    const size_t size = size_t(Buffer_SizeOf(type));
    std::vector<uint8_t> out(size_t(kTyped) * size);
    for (auto _ : state)
    {
        uint8_t* p = out.data();
        for (int64_t i = 0; i < kTyped; ++i, p += size)
        {
            const double d = double(i & 127);
            if (type == BUFFER_U8)
                *p = uint8_t(d);
            else if (type == BUFFER_S32)
            {
                // The value is converted into a local first, since memcpy copies raw bytes:
                // copying from d directly would store half of a double rather than an integer.
                const int32_t x = int32_t(d);
                memcpy(p, &x, 4);
            }
            else
                memcpy(p, &d, 8);
        }
        benchmark::DoNotOptimize(out.data());
        // Together with the escaped data pointer, this makes the compiler assume the stored bytes
        // are observed, so it can't drop a pass that the next one overwrites.
        benchmark::ClobberMemory();
    }
    TypedLabel(state);
}

void BM_BufferRead(benchmark::State& state)
{
    const int32_t type = TypeOf(state.range(0));
    Buffer_Standard b(int32_t(kTyped * Buffer_SizeOf(type)), BUFFER_FIXED, 1);
    RValue v;
    SetRealValue(&v, 0.0);
    for (auto _ : state)
    {
        b.Seek(0, 0);
        double sum = 0;
        for (int64_t i = 0; i < kTyped; ++i)
        {
            b.Read(type, &v);
            // A read may leave v with a kind other than VALUE_REAL; the number is then taken from
            // the 32-bit field instead of val.
            sum += (v.kind == VALUE_REAL) ? v.val : double(v.v32);
        }
        benchmark::DoNotOptimize(sum);
    }
    TypedLabel(state);
}

void BM_PointerLoad(benchmark::State& state)
{
    const int32_t type = TypeOf(state.range(0));
    const size_t size = size_t(Buffer_SizeOf(type));
    // Every byte is 1, so an s32 load yields 0x01010101, or 16,843,009, and the sum is never
    // trivially zero.
    std::vector<uint8_t> in(size_t(kTyped) * size, 1);
    for (auto _ : state)
    {
        const uint8_t* p = in.data();
        // Hiding the pointer from the optimizer stops it from working out the sum once and reusing
        // it for every iteration.
        benchmark::DoNotOptimize(p);
        double sum = 0;
        for (int64_t i = 0; i < kTyped; ++i, p += size)
        {
            if (type == BUFFER_U8)
                sum += double(*p);
            else if (type == BUFFER_S32)
                sum += double(*reinterpret_cast<const int32_t*>(p));
            else
                sum += *reinterpret_cast<const double*>(p);
        }
        benchmark::DoNotOptimize(sum);
    }
    TypedLabel(state);
}

BENCHMARK(BM_BufferWrite)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorMemcpyWrite)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BufferRead)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointerLoad)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// ---- Whole-range operations ----

// Text-like bytes (compressible about 3:1) with some noise, the same for engine and peer.
const std::vector<uint8_t>& Data(int64_t bytes)
{
    // The cache grows to the largest size requested so far. Growing restarts the generator from
    // the same seed, so the first megabyte is the same whether 1 MB or 64 MB was built first. It
    // also moves the storage, so a pointer taken earlier must not be used after a larger request.
    static std::vector<uint8_t> data;
    if (int64_t(data.size()) < bytes)
    {
        static const char* words[] = {"buffer ", "sprite ", "room ", "the ", "instance ", "of ", "draw ", "step "};
        std::mt19937 rng(7);
        data.clear();
        // Whole words are appended, so the vector can end a few bytes past the request, and a
        // later small request gets the larger vector back. Callers must therefore use only their
        // first n bytes.
        while (int64_t(data.size()) < bytes)
        {
            const char* w = words[rng() % 8];
            data.insert(data.end(), w, w + strlen(w));
            // About one word in four is followed by a random byte, which breaks up the repetition.
            if (rng() % 4 == 0)
                data.push_back(uint8_t(rng()));
        }
    }
    return data;
}

// A buffer holding the first n bytes of the data.
Buffer_Standard* Filled(int64_t n)
{
    // The caller owns the returned buffer and has to delete it.
    auto* b = new Buffer_Standard(int32_t(n), BUFFER_FIXED, 1);
    memcpy(b->m_pData, Data(n).data(), size_t(n));
    // Copying straight into m_pData bypasses the buffer's own methods, so the used size has to be
    // set by hand.
    b->m_usedSize = int32_t(n);
    return b;
}

// The first n bytes of the data in a file, for the command-line peers.
std::string DataFile(int64_t n)
{
    // The process id keeps concurrent runs apart and the size keeps the two inputs apart. The
    // cleanup in main rebuilds this exact name, so both must change together.
    const std::string path = "/tmp/loomcraft_buffer_bench_" + std::to_string(getpid()) + "_" + std::to_string(n);
    // The file is written only on first use; later benchmarks of the same size reuse it.
    if (access(path.c_str(), R_OK) != 0)
    {
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(Data(n).data(), 1, size_t(n), f);
        fclose(f);
    }
    return path;
}

// Throughput is always counted in raw bytes, even for decoding and decompression, whose actual
// input has a different size. That keeps both directions comparable.
void Bytes(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Each iteration starts a shell and the tool, so the measured time includes process startup and
// reading the file.
void RunTool(benchmark::State& state, const std::string& command)
{
    for (auto _ : state)
    {
        if (std::system((command + " > /dev/null").c_str()) != 0)
        {
            state.SkipWithError("peer tool failed");
            // SkipWithError doesn't leave a range-based loop by itself, hence the explicit break.
            break;
        }
    }
    Bytes(state);
}

void BM_EngineMD5(benchmark::State& state)
{
    Buffer_Standard* b = Filled(state.range(0));
    RValue out;
    SetRealValue(&out, 0.0);
    for (auto _ : state)
        b->MD5(&out, 0, -1);
    FreeValue(&out);
    delete b;
    Bytes(state);
}
// The argument is evaluated before RunTool is entered, so creating the file is not timed.
void BM_Md5sum(benchmark::State& state) { RunTool(state, "md5sum " + DataFile(state.range(0))); }

void BM_EngineSHA1(benchmark::State& state)
{
    Buffer_Standard* b = Filled(state.range(0));
    RValue out;
    SetRealValue(&out, 0.0);
    for (auto _ : state)
        b->SHA1(&out, 0, -1);
    FreeValue(&out);
    delete b;
    Bytes(state);
}
void BM_Sha1sum(benchmark::State& state) { RunTool(state, "sha1sum " + DataFile(state.range(0))); }

void BM_EngineCRC32(benchmark::State& state)
{
    Buffer_Standard* b = Filled(state.range(0));
    RValue out;
    SetRealValue(&out, 0.0);
    for (auto _ : state)
    {
        b->CRC32(&out, 0, -1);
        // The checksum is read as a number from val, so there is no string result to release
        // afterwards.
        benchmark::DoNotOptimize(out.val);
    }
    delete b;
    Bytes(state);
}
void BM_ZlibCrc32(benchmark::State& state)
{
    const auto& data = Data(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, data.data(), uInt(state.range(0))));
    Bytes(state);
}

void BM_EngineBase64Encode(benchmark::State& state)
{
    Buffer_Standard* b = Filled(state.range(0));
    RValue out;
    SetRealValue(&out, 0.0);
    for (auto _ : state)
        b->Base64Encode(&out, 0, -1);
    FreeValue(&out);
    delete b;
    Bytes(state);
}
void BM_Base64Encode(benchmark::State& state) { RunTool(state, "base64 -w0 " + DataFile(state.range(0))); }

void BM_EngineBase64Decode(benchmark::State& state)
{
    Buffer_Standard* b = Filled(state.range(0));
    RValue text;
    SetRealValue(&text, 0.0);
    // The text is encoded once, untimed, and must stay alive until the loop ends because each pass
    // decodes from it.
    b->Base64Encode(&text, 0, -1);
    Buffer_Standard into(int32_t(state.range(0)), BUFFER_FIXED, 1);
    for (auto _ : state)
        into.Base64Decode(text.pRefString->Get(), 0, -1);
    FreeValue(&text);
    delete b;
    Bytes(state);
}
void BM_Base64Decode(benchmark::State& state)
{
    const std::string encoded = DataFile(state.range(0)) + ".b64";
    // The encoder runs only if the file is missing. An error set here also keeps the loop inside
    // RunTool from running.
    if (access(encoded.c_str(), R_OK) != 0 &&
        std::system(("base64 -w0 " + DataFile(state.range(0)) + " > " + encoded).c_str()) != 0)
        state.SkipWithError("base64 failed");
    RunTool(state, "base64 -d " + encoded);
}

void BM_EngineCompress(benchmark::State& state)
{
    Buffer_Standard* b = Filled(state.range(0));
    int32_t length = 0;
    // Compress hands over a new block on each pass, so freeing it is part of the measured time.
    for (auto _ : state)
        MemoryManager_Free(b->Compress(0, -1, &length));
    delete b;
    // The ratio is raw size over packed size, so 3 means the data shrank to a third. It uses the
    // length from the last pass.
    state.counters["ratio"] = double(state.range(0)) / length;
    Bytes(state);
}
void BM_ZlibCompress(benchmark::State& state)
{
    const auto& data = Data(state.range(0));
    // compressBound gives the worst-case output size, so even incompressible input would fit.
    std::vector<uint8_t> out(compressBound(uLong(state.range(0))));
    for (auto _ : state)
    {
        // zlib reads this as the capacity and overwrites it with the packed size. Without the
        // reset, the second pass would offer only the first pass's result size as room.
        uLongf length = uLongf(out.size());
        compress(out.data(), &length, data.data(), uLong(state.range(0)));
        benchmark::DoNotOptimize(out.data());
    }
    Bytes(state);
}

void BM_EngineDecompress(benchmark::State& state)
{
    Buffer_Standard* source = Filled(state.range(0));
    int32_t length = 0;
    uint8_t* packed = source->Compress(0, -1, &length);
    Buffer_Standard b(length, BUFFER_FIXED, 1);
    // The packed bytes move into a buffer of their own, after which both the block and the source
    // buffer can be released before timing starts.
    memcpy(b.m_pData, packed, size_t(length));
    b.m_usedSize = length;
    MemoryManager_Free(packed);
    delete source;
    for (auto _ : state)
        MemoryManager_Free(b.Decompress(&length));
    Bytes(state);
}
void BM_ZlibUncompress(benchmark::State& state)
{
    const auto& data = Data(state.range(0));
    std::vector<uint8_t> packed(compressBound(uLong(state.range(0))));
    uLongf packedLength = uLongf(packed.size());
    compress(packed.data(), &packedLength, data.data(), uLong(state.range(0)));
    std::vector<uint8_t> out(size_t(state.range(0)));
    for (auto _ : state)
    {
        uLongf length = uLongf(out.size());
        uncompress(out.data(), &length, packed.data(), packedLength);
        benchmark::DoNotOptimize(out.data());
    }
    Bytes(state);
}

// The same with a fresh output block each time, as the engine must hand one out.
void BM_ZlibUncompressFresh(benchmark::State& state)
{
    const auto& data = Data(state.range(0));
    std::vector<uint8_t> packed(compressBound(uLong(state.range(0))));
    uLongf packedLength = uLongf(packed.size());
    compress(packed.data(), &packedLength, data.data(), uLong(state.range(0)));
    for (auto _ : state)
    {
        uLongf length = uLongf(state.range(0));
        // Allocating inside the loop charges the run for obtaining new memory, which the variant
        // with a reused vector avoids.
        auto* out = static_cast<uint8_t*>(malloc(size_t(length)));
        uncompress(out, &length, packed.data(), packedLength);
        benchmark::DoNotOptimize(out);
        free(out);
    }
    Bytes(state);
}

// Wall-clock time is needed because the command-line tools do their work in child processes, whose
// CPU time is not counted for this one. The two sizes must match the list in main, or files would
// be left behind.
#define BULK(name) BENCHMARK(name)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()
BULK(BM_EngineMD5);
BULK(BM_Md5sum);
BULK(BM_EngineSHA1);
BULK(BM_Sha1sum);
BULK(BM_EngineCRC32);
BULK(BM_ZlibCrc32);
BULK(BM_EngineBase64Encode);
BULK(BM_Base64Encode);
BULK(BM_EngineBase64Decode);
BULK(BM_Base64Decode);
BULK(BM_EngineCompress);
BULK(BM_ZlibCompress);
BULK(BM_EngineDecompress);
BULK(BM_ZlibUncompress);
BULK(BM_ZlibUncompressFresh);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The peers' input files.
    for (int64_t n : {int64_t(1) << 20, int64_t(64) << 20})
    {
        const std::string path = "/tmp/loomcraft_buffer_bench_" + std::to_string(getpid()) + "_" + std::to_string(n);
        // A filtered run may never have created some of these files; remove then just fails, and
        // the result is ignored.
        std::remove(path.c_str());
        std::remove((path + ".b64").c_str());
    }
    return 0;
}
