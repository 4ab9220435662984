// One fuzz target: a libFuzzer program of its own in the fuzz build, a named entry of the corpus
// regression run (tests/fuzz) in every other build. A target is a file fuzz/Fuzz_<Name>.cpp with
//     FUZZ_TARGET(Name) { ...feed data, size to the reader...; return 0; }
// and its seeds under fuzz/corpus/<Name>/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Files/Base/Common.h"

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

struct FuzzTarget
{
    const char* name;
    FuzzEntry entry;
};

// Every target linked into the program (the regression run links them all).
std::vector<FuzzTarget>& Fuzz_Targets();

struct FuzzRegistrar
{
    FuzzRegistrar(const char* name, FuzzEntry entry) { Fuzz_Targets().push_back({name, entry}); }
};

// A console that drops everything: the readers log every refusal.
class FuzzQuietConsole : public tagIConsole
{
  public:
    void Output(const char* format, ...) override {}
};

// Points both engine consoles at a quiet one for as long as it lives.
class FuzzQuiet
{
  public:
    FuzzQuiet();
    ~FuzzQuiet();
    FuzzQuiet(const FuzzQuiet&) = delete;
    FuzzQuiet& operator=(const FuzzQuiet&) = delete;

  private:
    FuzzQuietConsole m_console;
    tagIConsole* m_release;
    tagIConsole* m_debug;
};

// A game file played by a fuzz target as the executable plays it, headless and quiet in audio: its
// scripts under a step budget that only the debugger's loop counts, and its end (game_end, a failed
// start) thrown as FuzzGameEnded so that it ends the input, not the program.
struct FuzzGameEnded
{
};
// The largest block a played game's allocations get (the manager's alloc and realloc): a script that
// asks for more meets the out-of-memory error, not the fuzzer's memory limit.
constexpr uint64_t kFuzzLargestBlock = uint64_t(32) << 20;
class FuzzPlayedGame
{
  public:
    explicit FuzzPlayedGame(int64_t steps);
    FuzzPlayedGame(const FuzzPlayedGame&) = delete;
    FuzzPlayedGame& operator=(const FuzzPlayedGame&) = delete;
    // The game's end runs its scripts too, under a budget of their own (an end they raise ends only
    // the end), then the shutdown that a restart runs.
    void Finish();

  private:
    int64_t m_steps;
    bool m_attached;
    int32_t m_codeBlocks; // code blocks and decoded tables alive before the game
    int32_t m_tables;
};

#ifdef LOOMCRAFT_FUZZ
#define FUZZ_TARGET(name)                                                                          \
    static int FuzzOne_##name(const uint8_t* data, size_t size);                                   \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)                        \
    {                                                                                              \
        return FuzzOne_##name(data, size);                                                         \
    }                                                                                              \
    static int FuzzOne_##name(const uint8_t* data, size_t size)
#else
#define FUZZ_TARGET(name)                                                                          \
    static int FuzzOne_##name(const uint8_t* data, size_t size);                                   \
    static const FuzzRegistrar s_register_##name(#name, FuzzOne_##name);                           \
    static int FuzzOne_##name(const uint8_t* data, size_t size)
#endif

// The image targets keep to images of at most this many pixels while fuzzing; the corpus regression
// run decodes every size.
constexpr uint64_t kFuzzImagePixels = 1u << 18;
#ifdef LOOMCRAFT_FUZZ
constexpr bool FuzzLimitImages() { return true; }
#else
constexpr bool FuzzLimitImages() { return false; }
#endif

// The collector around one input. It is set up once per process (again only when something, such as
// a restart in the game-data target, tore it down); at the end of each input a full collection
// frees every object the input made, so inputs run at full speed and none sees another's objects.
class FuzzCollector
{
  public:
    FuzzCollector();
    ~FuzzCollector();
    FuzzCollector(const FuzzCollector&) = delete;
    FuzzCollector& operator=(const FuzzCollector&) = delete;
};
