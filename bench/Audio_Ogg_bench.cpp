// Ogg Vorbis decoding through a streaming channel's fill (Tremor) against libvorbis decoding the
// same file, in audio seconds per CPU second.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/ZVOpenAL/ALCdevice.h"
#include "Files/Sound/ZVOpenAL/ALu.h"
#include "Files/Sound/ZVOpenAL/ZVOpenAL.h"
#include "Platform/MemoryManager.h"

namespace
{
// Compares two Vorbis decoders by the seconds of audio they produce per CPU second from one file
// held in memory. main has MakeFile fill s_ogg before any benchmark runs, and both benchmarks then
// only read it. BM_ChannelFill points a CSound at the bytes and lets a SOggChannel fill its
// buffer, while BM_Libvorbis loads vorbisfile at run time and feeds it through the Mem callbacks.
// Both add up decoded bytes and turn them into the same counter.
constexpr int kRate = 44100;
// Must not change once the benchmarks start: the CSound holds a raw pointer into it and the Mem
// callbacks index it.
std::vector<uint8_t> s_ogg;

// Drops what is printed through g_ReleaseConsole, keeping it out of the benchmark's report.
class Quiet : public tagIConsole
{
  public:
    void Output(const char*, ...) override {}
};

// Ten seconds of a stereo sweep, encoded by oggenc at its default quality.
bool MakeFile()
{
    const std::string dir = "/tmp/loomcraft-oggbench";
    // One channel sweeps up from 200 to 1200 Hz and the other down from 1500 to 300 Hz. The &&
    // chain stops at the first failure, so a missing tool shows up as a nonzero status.
    const std::string command = "mkdir -p " + dir + " && sox -n -r 44100 -c 2 -b 16 " + dir +
                                "/t.wav synth 10 sine 200-1200 sine 1500-300 vol 0.5 && oggenc -Q -o " + dir + "/t.ogg " +
                                dir + "/t.wav";
    if (std::system(command.c_str()) != 0)
        return false;
    std::ifstream in(dir + "/t.ogg", std::ios::binary);
    // The whole file is read before its folder is removed, so decoding never waits on the disk.
    s_ogg.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::system(("rm -rf " + dir).c_str());
    return !s_ogg.empty();
}

void BM_ChannelFill(benchmark::State& state)
{
    ALCdevice_struct device;
    Mixer_InitPanning(&device);
    MixerContext* context = alcCreateContext(&device, nullptr);
    alcMakeContextCurrent(context);
    CSound sound;
    sound.fileName = strdup("bench.ogg");
    sound.compressed = true;
    sound.oggData = s_ogg.data();
    sound.oggSize = int32_t(s_ogg.size());
    COggLog log;
    int64_t bytes = 0;
    {
        // The inner block destroys the channel before the context is taken down below.
        SOggChannel channel;
        channel.Init(0, -1);
        if (!channel.Open(&sound, &log, false))
        {
            state.SkipWithError("the file does not open");
            return;
        }
        channel.openState = 2;
        for (auto _ : state)
            bytes += channel.FillBuffer(&log, channel.buffers[channel.currentHalf], true);
    }
    // A stereo 16-bit frame is 4 bytes, so a second of audio is 176400 bytes. kIsRate divides by
    // CPU time: 17640000 bytes are 100 seconds, and decoding them in half a second shows 200.
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter(double(bytes) / (4.0 * kRate), benchmark::Counter::kIsRate);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
}

// libvorbis's vorbisfile, opened on its own so that its symbols do not meet Tremor's.
struct Vorbisfile
{
    typedef size_t (*ReadFn)(void*, size_t, size_t, void*);
    typedef int (*SeekFn)(void*, int64_t, int);
    typedef int (*CloseFn)(void*);
    typedef long (*TellFn)(void*);
    // Passed by value to ov_open_callbacks, so the order and types of the members must match
    // vorbisfile's own ov_callbacks.
    struct Callbacks
    {
        ReadFn read;
        SeekFn seek;
        CloseFn close;
        TellFn tell;
    };
    int (*ov_open_callbacks)(void*, void*, const char*, long, Callbacks);
    long (*ov_read)(void*, char*, int, int, int, int, int*);
    int (*ov_raw_seek)(void*, int64_t);
    int (*ov_clear)(void*);
    bool Load()
    {
        // Tremor and vorbisfile share function names such as ov_read. RTLD_LOCAL keeps this
        // library's symbols from the rest of the program, and RTLD_DEEPBIND makes it prefer its
        // own over those already loaded.
        void* lib = dlopen("libvorbisfile.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (lib == nullptr)
            return false;
        ov_open_callbacks = reinterpret_cast<decltype(ov_open_callbacks)>(dlsym(lib, "ov_open_callbacks"));
        ov_read = reinterpret_cast<decltype(ov_read)>(dlsym(lib, "ov_read"));
        ov_raw_seek = reinterpret_cast<decltype(ov_raw_seek)>(dlsym(lib, "ov_raw_seek"));
        ov_clear = reinterpret_cast<decltype(ov_clear)>(dlsym(lib, "ov_clear"));
        return ov_open_callbacks && ov_read && ov_raw_seek && ov_clear;
    }
};

struct Memory
{
    size_t at = 0;
};
// Works like fread for items of one byte, so the byte count is also the item count. At the end it
// returns 0, which vorbisfile takes as end of file. The subtraction cannot wrap, because at never
// passes the size.
size_t MemRead(void* out, size_t size, size_t count, void* source)
{
    Memory* m = static_cast<Memory*>(source);
    const size_t n = std::min(size * count, s_ogg.size() - m->at);
    memcpy(out, s_ogg.data() + m->at, n);
    m->at += n;
    return n;
}
// Any whence other than SEEK_SET and SEEK_CUR counts from the end. A target outside the file gives
// -1 and leaves the position alone; the exact end is allowed, which vorbisfile needs to find the
// length.
int MemSeek(void* source, int64_t offset, int whence)
{
    Memory* m = static_cast<Memory*>(source);
    const int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? int64_t(m->at) + offset : int64_t(s_ogg.size()) + offset;
    if (to < 0 || to > int64_t(s_ogg.size()))
        return -1;
    m->at = size_t(to);
    return 0;
}
int MemClose(void*) { return 0; }
long MemTell(void* source) { return long(static_cast<Memory*>(source)->at); }

void BM_Libvorbis(benchmark::State& state)
{
    Vorbisfile vf;
    if (!vf.Load())
    {
        state.SkipWithError("libvorbisfile.so.3 does not load");
        return;
    }
    std::vector<uint8_t> file(65536, 0); // larger than libvorbis's OggVorbis_File
    Memory memory;
    // The null pointer and 0 say that no bytes were read ahead. The library keeps the address of
    // memory, so it must live until ov_clear.
    if (vf.ov_open_callbacks(&memory, file.data(), nullptr, 0, {&MemRead, &MemSeek, &MemClose, &MemTell}) != 0)
    {
        state.SkipWithError("the file does not open");
        return;
    }
    std::vector<char> block(kOggBlockBytes);
    int64_t bytes = 0;
    for (auto _ : state)
    {
        // One block, as the channel fills one, rewinding at the end.
        int got = 0;
        // ov_read may return less than asked for, so it is called until the block is full and each
        // iteration decodes the same amount.
        while (got < kOggBlockBytes)
        {
            int bitstream = 0;
            // The 0, 2 and 1 ask for little-endian, 16-bit, signed samples.
            const long n = vf.ov_read(file.data(), block.data() + got, kOggBlockBytes - got, 0, 2, 1, &bitstream);
            if (n <= 0)
            {
                // At the end of the stream, decoding goes back to the first byte and the same
                // block keeps filling from where it stopped.
                vf.ov_raw_seek(file.data(), 0);
                continue;
            }
            got += int(n);
        }
        bytes += got;
    }
    vf.ov_clear(file.data());
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter(double(bytes) / (4.0 * kRate), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ChannelFill);
BENCHMARK(BM_Libvorbis);
} // namespace

int main(int argc, char** argv)
{
    MemoryManager_Init();
    Quiet quiet;
    // quiet is a local of main, so it outlives the benchmark runs that print through this pointer.
    g_ReleaseConsole = &quiet;
    if (!MakeFile())
    {
        fprintf(stderr, "sox and oggenc are needed for the fixture\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
