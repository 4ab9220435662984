// The frame profiler: built-in calls, code-block runs and engine stages open and close timed
// entries that accumulate into a call tree per frame. The tool reads the tree with its Update
// reply; "-profiledump" writes a text report at an interval and at exit.
#pragma once

#include <cstdint>
#include <vector>

class IBuffer;

constexpr int32_t PROFILE_KIND_BUILTIN = 0;
constexpr int32_t PROFILE_KIND_CODE = 1;
constexpr int32_t PROFILE_KIND_STAGE = 6;
constexpr int32_t PROFILE_STAGE_COUNT = 27;
extern const char* const g_ProfilerMarkers[PROFILE_STAGE_COUNT];

struct ProfilerStackEntry
{
    int32_t kind;
    int32_t id;
    int32_t node;
    int64_t start;
};

struct ProfilerNode
{
    uint32_t key; // kind in bits 28-31, id in bits 0-27
    int64_t calls;
    int64_t total;
    int32_t firstChild;
    int32_t nextSibling;
    int32_t frameTime; // microseconds since the last raw record
};

// The id the tool receives: id + kind * 100000.
inline int32_t Profiler_CombinedId(uint32_t key)
{
    return int32_t(key & 0x0FFFFFFFu) + int32_t(key >> 28) * 100000;
}

class Profiler
{
  public:
    Profiler();

    // Tested by every caller of Enter and Leave before it calls them; the hooks do not test it.
    bool m_active = false;
    // The clock, in microseconds; tests put their own here.
    int64_t (*m_clock)() = nullptr;

    void Init(const char* dumpPath, int32_t interval);
    void NewFrame();
    void BeginFrame();
    void EndFrame();
    void Enter(int32_t kind, int32_t id);
    void Leave();
    void FrameEnd();
    void SetEnabled(bool enabled);
    void SetPaused(bool paused);
    void WriteData(IBuffer* reply);
    void Dump();
    void DumpOnExit();
    void Free();
    int32_t FindOrAddNode(int32_t kind, int32_t id);

    // The previous frame's bookkeeping time, which the frame pacing takes out of its measurement.
    int64_t TakeOverhead();
    // Open entries, and the calls of a key summed over the tree.
    int32_t Depth() const { return int32_t(m_stack.size()); }
    int64_t CallsOf(int32_t kind, int32_t id) const;
    const std::vector<ProfilerNode>& Nodes() const { return m_nodes; }

    int64_t m_overhead = 0;
    std::vector<ProfilerStackEntry> m_stack;
    std::vector<ProfilerNode> m_nodes;
    bool m_initialised = false;
    bool m_enabled = false;
    bool m_paused = false;
    bool m_frameInProgress = false;
    bool m_rawRecords = false;
    bool m_dumpRequested = false;
    char* m_dumpPath = nullptr;
    int64_t m_lastDumpTime = 0;
    std::vector<const char*> m_codeNames;
    bool m_codeNamesCollected = false;
    int32_t m_dumpInterval = 0;
    int32_t m_frameCount = 0;
    int32_t m_builtinCount = 0;
    int32_t m_codeCount = 0;
    int64_t m_frameStart = 0;
    int64_t m_frameTotal = 0;
    int64_t m_wallTotal = 0;
    int64_t m_stepStart = 0;
    int64_t m_stepTotal = 0;
    int64_t m_lastStepTime = 0;
    int32_t m_currentNode = 0;
    std::vector<int32_t> m_raw;
    int64_t m_handedOverhead = 0;

  private:
    int64_t Now() const;
    void ResetTree();
};
extern Profiler g_Profiler;

// The platform's name in the report's first line; "?" above the known types.
const char* Profiler_PlatformName(int32_t osType);

// An engine stage's entry for the length of a scope, when a frame is being profiled.
class ProfileStage
{
  public:
    explicit ProfileStage(int32_t stage) : m_on(g_Profiler.m_active)
    {
        if (m_on) g_Profiler.Enter(PROFILE_KIND_STAGE, stage);
    }
    ~ProfileStage()
    {
        if (m_on && g_Profiler.m_active) g_Profiler.Leave();
    }
    ProfileStage(const ProfileStage&) = delete;
    ProfileStage& operator=(const ProfileStage&) = delete;

  private:
    bool m_on;
};
