// The common module: the console interface, the random generator and 8/16-bit text conversions.
#pragma once

#include <cstdarg>
#include <cstdint>

class tagIConsole
{
  public:
    virtual ~tagIConsole() = default;
    virtual bool IsReady() { return true; }
    virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

class DummyConsole : public tagIConsole
{
  public:
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {}
};

// Every module logs through these two consoles; the release console reaches standard output.
extern tagIConsole* g_ReleaseConsole;
extern tagIConsole* g_DebugConsole;

#define ReleaseLog(...) g_ReleaseConsole->Output(__VA_ARGS__)
#define DebugLog(...) g_DebugConsole->Output(__VA_ARGS__)

// The engine's pseudo-random generator (WELL512a). Main-thread state, no locks.
struct RandomState
{
    uint32_t words[16];
    uint32_t index;
    int32_t seed; // the last seed given to Random_Seed
};
extern RandomState g_RandomState;

int32_t Random_Seed(int32_t seed);
int32_t Random_GetSeed();
uint32_t Random_Next();
uint32_t Random_Next31();
double Random_Real(double x);
uint32_t Random_Int(int32_t n);

// 8-bit <-> 16-bit text. The results are new blocks the caller frees with MemoryManager_Free.
uint16_t* Text_Widen(const char* text);
char* Text_Narrow(const uint16_t* text);

// Replaces *variable (freed) by a copy of text without leading and trailing bytes below '!'.
void String_TrimDuplicate(char** variable, const char* text);

// Error hook of the skeletal-animation layer: logs, keeps the last text and counts.
extern char g_SkeletonLastError[1024];
extern int32_t g_SkeletonErrorCount;
void Skeleton_ErrorHook(const char* text);
