/*
 * Times nested entries and adds them up in a call tree. NewFrame arms the profiler for a frame,
 * Enter descends from the current node to the child for its key, and Leave adds the elapsed time
 * there and climbs back, so calls must pair up in reverse order. BeginFrame and EndFrame bracket
 * the step, and FrameEnd counts the frame. Enter's own bookkeeping time gathers in m_overhead,
 * which is taken off the clock readings. The tree grows over frames until WriteData sends and
 * clears it, while Dump writes a text report and leaves it standing.
 */
#include "Files/Debug/Profiler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Runner/Runner_General.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

Profiler g_Profiler;

// Indexed by stage id, so the order must match the ids handed to Enter: BeginFrame opens id 21,
// which is DoAStep here.
const char* const g_ProfilerMarkers[PROFILE_STAGE_COUNT] = {
    "HandleCollision",  "Collision_Instance",
    "Compute_BoundingBox", "PreciseCollision",
    "HandleStep",       "HandleInstanceMovement",
    "PhysicsWorldUpdate", "UpdateActiveLists",
    "HandleAlarm",      "HandleMouse",
    "HandleOther",      "ParticleSystem_UpdateAll",
    "DrawRoom",         "DrawTheRoom",
    "GraphicsFlush",    "SpriteDraw",
    "SpriteDrawSimple", "SoundTick",
    "ProcessMessages",  "Mainloop_Process",
    "RoomSpeedSync",    "DoAStep",
    "RoundTrip",        "ProfileCode",
    "TickDebugger",     "Start_Frame",
    "End_Frame",
};

namespace
{
constexpr int32_t kStackStart = 10;
constexpr int32_t kNodesStart = 128;
constexpr int32_t kRawStart = 32768;
constexpr int32_t kLineMax = 1021;

const char* const kPlatformNames[] = {"Win32", "MacOSX",         "PSP",  "iOS",  "Android", "Symbian", "Linux",
                                      "WindowsPhone", "Tizen", "Windows8Native", "WiiU", "3DS", "PSVita", "BB10",
                                      "PS4",   "XboxOne",        "PS3",  "Xbox360", "Windows UWP"};

// The root's key is 0, the same as built-in function 0, so code that scans the nodes by key has to
// start at node 1.
ProfilerNode RootNode()
{
    return ProfilerNode{0, 0, 0, -1, -1, 0};
}

void WriteLine(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WriteLine(std::string& out, const char* format, ...)
{
    char line[kLineMax + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out += line;
    out += '\n';
}

void PutInt(IBuffer* b, int32_t type, int64_t v)
{
    RValue r;
    r.v64 = v;
    r.flags = 0;
    r.kind = VALUE_INT64;
    b->Write(type, &r);
}

void PutReal(IBuffer* b, int32_t type, double v)
{
    RValue r;
    r.val = v;
    r.flags = 0;
    r.kind = VALUE_REAL;
    b->Write(type, &r);
}
} // namespace

const char* Profiler_PlatformName(int32_t osType)
{
    return osType >= 0 && osType <= 18 ? kPlatformNames[osType] : "?";
}

Profiler::Profiler()
{
    ResetTree();
}

int64_t Profiler::Now() const
{
    return m_clock != nullptr ? m_clock() : Timing_Time();
}

// Node 0 is the root and must exist, since m_currentNode falls back to it. The stack goes too,
// because its entries hold indexes into the old tree.
void Profiler::ResetTree()
{
    m_stack.clear();
    m_nodes.clear();
    m_nodes.push_back(RootNode());
    m_currentNode = 0;
}

// Picks one of two modes. With a dump path the profiler is enabled at once and keeps no raw
// records; without one it stays off until SetEnabled, and records raw frames unless
// g_IsDataVersion2 is set.
void Profiler::Init(const char* dumpPath, int32_t interval)
{
    m_initialised = true;
    m_enabled = false;
    m_paused = false;
    m_frameInProgress = false;
    m_dumpRequested = dumpPath != nullptr && dumpPath[0] != 0;
    m_rawRecords = !m_dumpRequested && !g_IsDataVersion2;
    m_dumpInterval = interval;
    m_stack.reserve(kStackStart);
    m_nodes.reserve(kNodesStart);
    ResetTree();
    m_active = false;
    m_raw.clear();
    if (m_rawRecords) m_raw.reserve(kRawStart);
    m_frameCount = 0;
    m_frameTotal = m_wallTotal = m_stepTotal = 0;
    m_frameStart = m_lastDumpTime = 0;
    m_builtinCount = g_BuiltinFunctionCount;
    m_codeCount = g_TotalCodeBlocks;
    MEM_FREE(m_dumpPath);
    m_dumpPath = nullptr;
    if (!m_dumpRequested) return;
    m_enabled = true;
    // A bare name is resolved by LoadSave_SavePath; a name with a slash or backslash, or one that
    // fails to resolve, is used as given.
    if (strchr(dumpPath, '/') == nullptr && strchr(dumpPath, '\\') == nullptr)
    {
        char path[kLoadSavePathMax];
        if (LoadSave_SavePath(path, dumpPath) == 0)
        {
            m_dumpPath = StringDuplicate(path);
            return;
        }
    }
    m_dumpPath = StringDuplicate(dumpPath);
}

// Switching off takes effect at once, switching on waits for the next NewFrame, so profiling
// starts on a frame boundary.
void Profiler::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled) m_active = false;
}

void Profiler::SetPaused(bool paused)
{
    m_paused = paused;
    if (paused) m_active = false;
}

int64_t Profiler::TakeOverhead()
{
    const int64_t o = m_handedOverhead;
    m_handedOverhead = 0;
    return o;
}

void Profiler::NewFrame()
{
    if (!m_enabled)
    {
        m_active = false;
        // A zero start marks a gap, so the time spent switched off is not added to m_wallTotal
        // later.
        m_frameStart = 0;
        return;
    }
    m_active = !m_paused;
    if (m_paused)
    {
        m_frameStart = 0;
        return;
    }
    m_frameInProgress = true;
    m_handedOverhead = m_overhead;
    m_overhead = 0;
    // Entries left open by a frame that a pause cut short are dropped here.
    m_stack.clear();
    m_currentNode = 0;
    const int64_t now = Now();
    // Wall time runs from frame start to frame start, waiting included: starts at 1000 and 17000
    // add 16000 microseconds.
    if (m_frameStart != 0) m_wallTotal += now - m_frameStart;
    m_frameStart = now;
}

void Profiler::BeginFrame()
{
    m_stepStart = Now() - m_overhead;
    m_lastStepTime = 0;
    Enter(PROFILE_KIND_STAGE, 21);
}

void Profiler::EndFrame()
{
    // Leave closes whatever is on top, so entries opened inside the step must be closed before
    // this point.
    Leave();
    m_lastStepTime = Now() - m_overhead - m_stepStart;
    m_stepTotal += m_lastStepTime;
}

int32_t Profiler::FindOrAddNode(int32_t kind, int32_t id)
{
    // Stage 21 gives 6 << 28 | 21, or 0x60000015.
    const uint32_t key = uint32_t(kind) << 28 | (uint32_t(id) & 0x0FFFFFFFu);
    if (m_currentNode < 0 || m_currentNode >= int32_t(m_nodes.size())) m_currentNode = 0;
    int32_t last = -1;
    // The search covers the current node's children and not the whole tree, so one function gets a
    // separate node under each caller. The last child is remembered so that a new one is appended
    // in order of first use.
    for (int32_t n = m_nodes[size_t(m_currentNode)].firstChild; n >= 0; n = m_nodes[size_t(n)].nextSibling)
    {
        if (m_nodes[size_t(n)].key == key) return n;
        last = n;
    }
    const int32_t index = int32_t(m_nodes.size());
    // push_back can move the nodes, which is why links are indexes and no reference is held across
    // it.
    m_nodes.push_back(ProfilerNode{key, 0, 0, -1, -1, 0});
    if (last < 0)
        m_nodes[size_t(m_currentNode)].firstChild = index;
    else
        m_nodes[size_t(last)].nextSibling = index;
    return index;
}

void Profiler::Enter(int32_t kind, int32_t id)
{
    const int64_t t0 = Now();
    const int32_t node = FindOrAddNode(kind, id);
    m_currentNode = node;
    m_stack.push_back(ProfilerStackEntry{kind, id, node, 0});
    const int64_t t1 = Now();
    // The lookup time goes into the overhead and the start is stored on the reduced clock. With no
    // overhead before, t0 = 100 and t1 = 103 give overhead 3 and start 100; a Leave at 150 reads
    // 147 and counts 47, the time since 103. Overhead from nested entries drops out the same way.
    m_overhead += t1 - t0;
    m_stack.back().start = t1 - m_overhead;
}

void Profiler::Leave()
{
    const int64_t t = Now() - m_overhead;
    // A Leave without its Enter (a tree reset in between) has nothing to close.
    if (m_stack.empty()) return;
    const ProfilerStackEntry top = m_stack.back();
    m_stack.pop_back();
    const uint32_t elapsed = uint32_t(t - top.start);
    if (top.node >= 0 && top.node < int32_t(m_nodes.size()))
    {
        ProfilerNode& n = m_nodes[size_t(top.node)];
        ++n.calls;
        n.total += elapsed;
        n.frameTime += int32_t(elapsed);
    }
    m_currentNode = m_stack.empty() ? 0 : m_stack.back().node;
}

void Profiler::FrameEnd()
{
    m_frameInProgress = false;
    if (!m_active) return;
    ++m_frameCount;
    const int64_t frameTime = Now() - m_frameStart - m_overhead;
    m_frameTotal += frameTime;
    if (m_rawRecords)
    {
        // A raw record is frame time, step time and node count, then three words per node, root
        // included. A tree with the root alone has count 1 and no node words.
        const int32_t n = int32_t(m_nodes.size());
        m_raw.push_back(int32_t(frameTime));
        m_raw.push_back(int32_t(m_lastStepTime));
        m_raw.push_back(n);
        if (n >= 2)
            for (ProfilerNode& node : m_nodes)
            {
                m_raw.push_back(Profiler_CombinedId(node.key));
                m_raw.push_back(node.frameTime);
                node.frameTime = 0;
                // Next sibling in the upper half, first child in the lower: 5 and 2 pack to
                // 0x00050002, and -1 becomes 0xFFFF.
                m_raw.push_back(int32_t(uint32_t(node.nextSibling) << 16 | (uint32_t(node.firstChild) & 0xFFFFu)));
            }
    }
    if (m_dumpRequested && m_dumpInterval > 0)
    {
        const int64_t now = Now();
        // The first frame starts the interval instead of writing a report. The interval is in
        // seconds against a microsecond clock: 30 becomes 30000000.
        if (m_lastDumpTime == 0)
            m_lastDumpTime = now;
        else if (now - m_lastDumpTime > int64_t(m_dumpInterval) * 1000000)
        {
            Dump();
            m_lastDumpTime = now;
        }
    }
}

void Profiler::WriteData(IBuffer* reply)
{
    // A lone 0 is then the whole reply, and the tree is kept for a later request.
    if (m_frameInProgress || m_frameCount == 0)
    {
        PutInt(reply, BUFFER_S32, 0);
        return;
    }
    PutInt(reply, BUFFER_S32, m_frameCount);
    PutReal(reply, BUFFER_F32, double(m_frameTotal) / 1000.0);
    PutReal(reply, BUFFER_F32, double(m_stepTotal) / 1000.0);
    PutReal(reply, BUFFER_F32, double(m_wallTotal) / 1000.0);
    const int32_t count = int32_t(m_nodes.size());
    PutInt(reply, BUFFER_S32, count);
    if (count >= 2)
        for (const ProfilerNode& n : m_nodes)
        {
            PutInt(reply, BUFFER_U32, uint32_t(Profiler_CombinedId(n.key)));
            PutInt(reply, BUFFER_U32, uint32_t(n.calls));
            PutInt(reply, BUFFER_U32, uint32_t(n.total));
            PutInt(reply, BUFFER_S32, n.firstChild);
            PutInt(reply, BUFFER_S32, n.nextSibling);
        }
    // No length is sent for the raw words: one record was stored per counted frame, so the frame
    // count sent first tells how many follow.
    if (m_rawRecords)
    {
        PutInt(reply, BUFFER_U32, 1);
        if (!m_raw.empty()) reply->WriteRaw(m_raw.data(), 4, int32_t(m_raw.size()));
        m_raw.clear();
    }
    else
        PutInt(reply, BUFFER_U32, 0);
    m_frameCount = 0;
    m_frameTotal = m_stepTotal = m_wallTotal = 0;
    ResetTree();
}

int64_t Profiler::CallsOf(int32_t kind, int32_t id) const
{
    const uint32_t key = uint32_t(kind) << 28 | (uint32_t(id) & 0x0FFFFFFFu);
    int64_t calls = 0;
    // A key can have several nodes, one under each caller; the root is passed over.
    for (size_t i = 1; i < m_nodes.size(); ++i)
        if (m_nodes[i].key == key) calls += m_nodes[i].calls;
    return calls;
}

namespace
{
struct Merged
{
    uint32_t key;
    int64_t calls;
    int64_t total;
};

std::string EntryName(const Profiler& p, uint32_t key)
{
    const uint32_t kind = key >> 28, id = key & 0x0FFFFFFFu;
    if (kind == PROFILE_KIND_BUILTIN)
        return id < uint32_t(g_BuiltinFunctionCount) && g_BuiltinFunctions != nullptr ? g_BuiltinFunctions[id].name
                                                                                      : "<?>";
    if (kind == PROFILE_KIND_CODE)
        return id < p.m_codeNames.size() && p.m_codeNames[id] != nullptr ? p.m_codeNames[id] : "<?>";
    if (kind == PROFILE_KIND_STAGE && id < uint32_t(PROFILE_STAGE_COUNT))
        return std::string("[") + g_ProfilerMarkers[id] + "]";
    return "<?>";
}
} // namespace

void Profiler::Dump()
{
    if (m_dumpPath == nullptr) return;
    ReleaseLog("Dumping profile data to %s\n", m_dumpPath);
    // Names are gathered once, at the first report, as pointers rather than copies, so they must
    // stay valid until Free. For a repeated index the first block in the list wins.
    if (!m_codeNamesCollected)
    {
        m_codeNamesCollected = true;
        for (const CCode* c = g_pFirstCode; c != nullptr; c = c->m_pNext)
            if (c->m_index >= 0 && c->m_index < (1 << 24))
            {
                if (size_t(c->m_index) >= m_codeNames.size()) m_codeNames.resize(size_t(c->m_index) + 1, nullptr);
                if (m_codeNames[size_t(c->m_index)] == nullptr) m_codeNames[size_t(c->m_index)] = c->m_pName;
            }
    }
    std::vector<Merged> merged;
    for (size_t i = 1; i < m_nodes.size(); ++i)
    {
        const ProfilerNode& n = m_nodes[i];
        // Merging adds inclusive times, so recursion counts twice: a function that runs 100
        // microseconds, 60 of them in a nested call to itself, shows 160.
        auto it = std::find_if(merged.begin(), merged.end(), [&](const Merged& m) { return m.key == n.key; });
        if (it == merged.end())
            merged.push_back(Merged{n.key, n.calls, n.total});
        else
        {
            it->calls += n.calls;
            it->total += n.total;
        }
    }
    std::stable_sort(merged.begin(), merged.end(), [](const Merged& a, const Merged& b) { return a.total > b.total; });

    // A report before any counted frame shows zeros, not divisions by zero.
    const double frames = m_frameCount > 0 ? double(m_frameCount) : 1.0;
    std::string out;
    WriteLine(out, "%s (%s)\n", g_GameFileName != nullptr ? g_GameFileName : "", Profiler_PlatformName(6));
    WriteLine(out, "%-30s %d", "Frame Count:", m_frameCount);
    WriteLine(out, "%-30s %d", "Frame total ms:", int32_t(m_frameTotal / 1000));
    WriteLine(out, "%-30s %.2f", "Average frame time(ms):", double(m_frameTotal) / 1000.0 / frames);
    WriteLine(out, "%-30s %.2f", "Average step time(ms):", double(m_stepTotal) / 1000.0 / frames);
    WriteLine(out, "%s", "");
    WriteLine(out, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    // For 6000 microseconds in 12 calls over 3 frames the row reads 2.000, 0.500 and 4.000. An
    // entry that is still open may have 0 calls, so the divisor is at least 1.
    for (const Merged& m : merged)
        WriteLine(out, "%-50s %-12.3f %-12.3f %.3f", EntryName(*this, m.key).c_str(), double(m.total) / frames * 0.001,
                  double(m.total) / double(std::max<int64_t>(m.calls, 1)) * 0.001, double(m.calls) / frames);
    if (!_WriteFile(m_dumpPath, out.data(), int64_t(out.size()))) ReleaseLog("...FAILED to open file\n");
}

void Profiler::DumpOnExit()
{
    if (m_initialised && m_dumpRequested && m_dumpPath != nullptr) Dump();
}

void Profiler::Free()
{
    // A second call does nothing. ResetTree below leaves the root in place, so the object can go
    // through Init again.
    if (!m_initialised) return;
    m_initialised = false;
    m_active = false;
    m_enabled = false;
    ResetTree();
    m_stack.shrink_to_fit();
    m_raw.clear();
    m_raw.shrink_to_fit();
    m_codeNames.clear();
    m_codeNamesCollected = false;
    MEM_FREE(m_dumpPath);
    m_dumpPath = nullptr;
}
