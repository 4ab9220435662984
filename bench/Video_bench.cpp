// video_draw of a 1280 x 720 H.264 file (decoding, conversion to NV12 and the two plane uploads)
// against the ffmpeg command decoding the same file to nothing, in pictures per second.
#include "Bench_Drawing.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Sound/ZVOpenAL/ALu.h"
#include "Linux/LoomcraftM_Video.h"

namespace
{
// Must match the file made in main: 30 pictures a second for 4 seconds is 120. The ffmpeg rate is
// worked out from it.
constexpr int kPictures = 120;
std::string s_dir;
// Playback time in microseconds. It moves only when BM_VideoDraw adds a picture period, so the
// position in the file follows the number of calls and not the speed of the machine.
int64_t s_now = 1000000;
int64_t Now() { return s_now; }
// Returns at once, so a wait made through this clock costs no real time.
void Sleep(int64_t) {}

class Quiet : public tagIConsole
{
  public:
    void Output(const char*, ...) override {}
};

// Calls a built-in through the registry by its name, and stops the program if the name is not
// registered. A result that is not a number is released and reads as 0. The lookup is repeated on
// every call, so it is part of the time of each draw.
double Call(const char* name, RValue* args, int32_t argc)
{
    int32_t index = -1;
    const char* found = nullptr;
    TRoutine routine = nullptr;
    int32_t count = 0;
    if (!BuiltinRegistry_Find(name, &index))
        std::abort();
    BuiltinRegistry_Get(index, &found, &routine, &count);
    RValue result;
    SetUndefined(&result);
    routine(result, nullptr, nullptr, argc, args);
    const double value = (result.kind & KIND_MASK) == VALUE_REAL ? result.val : 0.0;
    FreeValue(&result);
    return value;
}

void BM_VideoDraw(benchmark::State& state)
{
    // The file holds 120 pictures and the benchmark may draw more, so looping is turned on before
    // the file is opened.
    RValue loop;
    SetUndefined(&loop);
    SetRealValue(&loop, 1);
    Call("video_enable_loop", &loop, 1);
    RValue name;
    SetUndefined(&name);
    SetStringValue(&name, "bench.mp4");
    // The bare name stands for assets/bench.mp4 below the working directory, which main has
    // already set.
    if (Call("video_open", &name, 1) != 0)
        state.SkipWithError("video_open failed");
    FreeValue(&name);
    int64_t pictures = 0;
    for (auto _ : state)
    {
        // One picture period on, so every call decodes, converts and uploads one picture.
        s_now += 1000000 / 30;
        Call("video_draw", nullptr, 0);
        ++pictures;
    }
    glFinish();
    // Shows that pictures really came: the position moved through the file.
    state.counters["position_ms"] = Call("video_get_position", nullptr, 0);
    Call("video_close", nullptr, 0);
    state.counters["pictures_per_s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

// The ffmpeg command on one thread (as the player decodes) and with its default threads.
void BM_FfmpegBenchmark(benchmark::State& state)
{
    // An argument of 1 adds the single-thread option and 0 leaves ffmpeg its default. Each pass
    // starts a new process, so start-up time is counted as well.
    const std::string command = "ffmpeg -loglevel error -benchmark" + std::string(state.range(0) ? " -threads 1" : "") +
                                " -i " + s_dir + "/assets/bench.mp4 -f null - >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
    state.counters["pictures_per_s"] =
        benchmark::Counter(double(kPictures) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Wall-clock time is needed here: ffmpeg works in a child process, whose CPU time would not show
// in this one's. The rate counters divide by the same clock.
BENCHMARK(BM_VideoDraw)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegBenchmark)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    char dir[] = "/tmp/loomcraft-videobench-XXXXXX";
    // mkdtemp writes the final name over the X characters, so dir has to be a writable array.
    if (mkdtemp(dir) == nullptr)
        return 1;
    s_dir = dir;
    // Makes the test file before any benchmark runs: 4 seconds of test picture at 30 a second,
    // with a tone as its sound track.
    const std::string make = "mkdir -p " + s_dir + "/assets && ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=30:duration=4 "
                             "-f lavfi -i sine=frequency=440:duration=4 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest " +
                             s_dir + "/assets/bench.mp4";
    if (std::system(make.c_str()) != 0)
    {
        fprintf(stderr, "the ffmpeg command is needed for the fixture\n");
        return 1;
    }
    if (chdir(dir) != 0)
        return 1;
    Quiet quiet;
    // The quiet console lives on main's stack, so the former pointer is put back before main
    // returns.
    tagIConsole* saved = g_ReleaseConsole;
    g_ReleaseConsole = &quiet;
    // The clock and the built-ins must be in place before the benchmarks start, since Call aborts
    // on a name that is not registered.
    Mixer_SetClock(&Now, &Sleep);
    Video_RegisterBuiltins();
    const int status = RunDrawingBenchmarks(argc, argv, 320, 240);
    g_ReleaseConsole = saved;
    std::system(("rm -rf " + s_dir).c_str());
    return status;
}
