/*
 * Paces and runs the game frame by frame and keeps the queues of instance changes that must wait
 * for a point where lists may be altered. Run_MainFrame waits out the rest of the frame time,
 * takes the frame lock, runs Run_UpdateFrame between BeginScene and EndScene, and then acts on
 * RoomChangeCode. Game code only sets that code during the update; the stages test it and stop
 * early. Instance changes go into the Run_Defer functions' lists and take effect in
 * UpdateActiveLists, which runs between stages.
 */
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Run/Run_Main.h"

#include <cmath>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/VM_Breakpoint.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Xelo_Functions.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Events.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_VirtualKey.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Debug/Profiler.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Iterator.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Collision_Main.h"
#include "Files/Room/Draw/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_AsyncEvents.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Motion.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_SaveGame.h"
#include "Files/Run/Run_StandIns.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Support/Support_Numbers.h"
#include "Files/TimeLine/TimeLine_Playback.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"

int32_t RoomChangeCode = -1;
FrameTiming g_FrameTiming;

int64_t g_LastFrameEnd = 0;
int64_t g_FpsCountedTime = 0;
int32_t g_FpsCounter = 0;
int32_t g_Fps = 0;
int64_t g_DeltaTime = 0;
int64_t g_LastUpdateTime = 0;
bool g_Running = false;
bool GameRunning = false;
bool g_DebuggerPaused = false;
int64_t g_TotalFrames = 0;
bool g_FrameWait = true;
int32_t g_DisplayResetCountdown = 0;
int32_t g_SleepMargin = 10;

namespace
{
// A deferred list: a growable array of entries, 32 slots at the start.
template <typename T> struct DeferredList
{
    T* items = nullptr;
    int count = 0;
    int capacity = 0;

    void Add(T item)
    {
        // Full, or never allocated: the capacity goes from 0 to 32 and then doubles, 64, 128 and
        // so on. The block may move, so pointers into items do not survive an Add.
        if (count == capacity)
        {
            const int grown = capacity == 0 ? 32 : capacity * 2;
            items = static_cast<T*>(MEM_REALLOC(items, sizeof(T) * uint64_t(grown)));
            capacity = grown;
        }
        items[count++] = item;
    }

    // Removes every occurrence, keeping the order of the rest; true when one was there.
    bool Remove(T item)
    {
        // Entries to keep are moved down over the removed ones. Removing 5 from 3, 5, 7, 5 leaves
        // 3, 7 with kept at 2, which differs from the old count of 4, so the result is true.
        int kept = 0;
        for (int i = 0; i < count; ++i)
            if (items[i] != item) items[kept++] = items[i];
        const bool found = kept != count;
        count = kept;
        return found;
    }

    // The fields go back to their defaults, so a later Add simply allocates again.
    void Free()
    {
        if (items != nullptr) MEM_FREE(items);
        *this = DeferredList{};
    }
};

// A deferred list of instances. An instance leaving it leaves a hole (null) instead of moving the
// rest, found through the slot the instance keeps, so destroying many queued instances in one
// frame stays linear; the holes are closed, in order, before the entries are read.
struct InstanceDeferredList
{
    // Index of this list in the m_deferredSlot and m_deferredCount arrays of each instance. Two
    // lists with the same number would overwrite each other's bookkeeping.
    int which;
    DeferredList<CInstance*> list{};
    // Entries that are not holes; it equals list.count exactly when there are no holes.
    int live = 0;

    // An instance may be queued more than once. Its count then rises with each entry, but its slot
    // names only the newest one.
    void Add(CInstance* instance)
    {
        instance->m_deferredSlot[which] = list.count;
        ++instance->m_deferredCount[which];
        list.Add(instance);
        ++live;
    }

    void Remove(CInstance* instance)
    {
        // The slot is enough to find a single entry. With two or more the whole list is searched,
        // since the slot knows just the last. Queued as A, B, C, removing B leaves A, null, C with
        // live at 2 and list.count still 3.
        uint32_t& entries = instance->m_deferredCount[which];
        if (entries == 0) return;
        if (entries == 1)
            list.items[instance->m_deferredSlot[which]] = nullptr;
        else
            for (int i = 0; i < list.count; ++i)
                if (list.items[i] == instance) list.items[i] = nullptr;
        live -= entries;
        entries = 0;
    }

    bool Holds(const CInstance* instance) const { return instance->m_deferredCount[which] != 0; }

    // The entries in order, without holes; what is read from here on is the same list it was.
    CInstance* const* Entries()
    {
        // Closes the holes only when there are some. A, null, C becomes A, C.
        if (live != list.count)
        {
            int kept = 0;
            for (int i = 0; i < list.count; ++i)
                if (CInstance* inst = list.items[i])
                {
                    // The slot has to follow the move, or a later Remove would blank another
                    // instance's entry.
                    inst->m_deferredSlot[which] = kept;
                    list.items[kept++] = inst;
                }
            list.count = kept;
        }
        return list.items;
    }
    // Leaves holes out, so it is the length of the array only after Entries has run. Loops over At
    // must go up to Slots instead.
    int Count() const { return live; }

    // Read one by one while entries may join: a hole is skipped.
    CInstance* At(int i) const { return list.items[i]; }
    int Slots() const { return list.count; }

    // Writes to the instances still queued, so an instance must have left the list through Remove
    // before its memory is freed.
    void Clear()
    {
        for (int i = 0; i < list.count; ++i)
            if (CInstance* inst = list.items[i]) inst->m_deferredCount[which] = 0;
        list.count = 0;
        live = 0;
    }
    void Free()
    {
        // Must come first: the counts kept in the instances can be reset only while the entries
        // are still there.
        Clear();
        list.Free();
    }
};

// The numbers 0, 1 and 2 are also the list arguments of Run_DeferredItems and Run_DeferredCount;
// the particle system list is 3 in the latter.
InstanceDeferredList s_relinkList{0};
InstanceDeferredList s_depthList{1};
InstanceDeferredList s_activationList{2};
DeferredList<int32_t> s_particleSystemList;

bool RoomChangePending()
{
    // Asking also applies the queued changes, and it does so first, so a room change requested
    // while they are applied is seen as well.
    UpdateActiveLists();
    return RoomChangeCode != -1;
}

int FrameRate()
{
    if (g_IsDataVersion2)
    {
        // Moves the timing record on by one frame, so this function belongs once in each frame.
        // NextFrameRate reads the same record without moving it.
        FrameTiming_Update(&g_FrameTiming);
        return g_FrameTiming.speed > 0.0 ? Number_ToInt32(FrameTiming_GetSpeed(&g_FrameTiming)) : 60;
    }
    const int roomSpeed = Run_CurrentRoomSpeed();
    return roomSpeed > 0 ? roomSpeed : 60;
}

// The frame rate the next frame uses: the measured or set speed of version-2 games, else the room's.
int NextFrameRate()
{
    if (g_IsDataVersion2) return Number_ToInt32(FrameTiming_GetSpeed(&g_FrameTiming));
    const int roomSpeed = Run_CurrentRoomSpeed();
    return roomSpeed > 0 ? roomSpeed : 60;
}
} // namespace

void FrameTiming_SetSpeed(FrameTiming* timing, double framesPerSecond)
{
    timing->speed = framesPerSecond;
    // The old history is dropped, so time gathered at the former speed does not count towards the
    // new one.
    timing->accumulated = 0;
    timing->stamp = framesPerSecond > 0.0 ? Timing_Time() : 0;
    timing->lastDuration = 0;
    timing->paused = 0;
}

void FrameTiming_Update(FrameTiming* timing)
{
    const int64_t old = timing->stamp;
    // A set speed moves the stamp by the nominal frame length and not by the clock: at 60 frames
    // per second each call adds 16,666 microseconds. The upper limit keeps a tiny speed from
    // giving a value too large for the integer.
    if (timing->speed > 0.0)
        timing->stamp = old + int64_t(std::fmin(1.0 / timing->speed * 1000000.0, 1e15));
    else
        timing->stamp = Timing_Time();
    timing->lastDuration = timing->stamp - old;
    // While paused the stamp and the last duration still move on; only the running total stands
    // still.
    if (!timing->paused) timing->accumulated += timing->lastDuration;
}

double FrameTiming_GetSpeed(const FrameTiming* timing)
{
    // A set speed wins. Otherwise the last frame's length is turned round, so 20,000 microseconds
    // give 50, and 30 stands in until a frame has a positive length.
    if (timing->speed > 0.0) return timing->speed;
    if (timing->lastDuration > 0) return 1000000.0 / double(timing->lastDuration);
    return 30.0;
}

void FrameTiming_SetSpeed(double framesPerSecond)
{
    FrameTiming_SetSpeed(&g_FrameTiming, framesPerSecond);
}

double FrameTiming_GetSpeed()
{
    return FrameTiming_GetSpeed(&g_FrameTiming);
}

int64_t Run_FrameWaitBudget(int framesPerSecond, int64_t elapsed, bool measuring)
{
    // Also keeps a frame rate of 0 out of the division below.
    if (measuring || framesPerSecond <= 0) return 0;
    // At 60 frames per second with 5,000 microseconds spent, 16,666.7 less 5,000 leaves 11,666
    // after the cut to an integer. A frame that took 20,000 gives a negative number and so no
    // wait.
    float wait = 1000000.0f / float(framesPerSecond) - float(elapsed);
    if (!(wait > 0.0f)) return 0;
    if (wait > 1000000.0f) wait = 1000000.0f;
    return int64_t(wait);
}

void Run_FrameSleep(int64_t microseconds, bool precise)
{
    Timing_Sleep(microseconds, precise);
}

int Run_MainFrame()
{
    ScratchReset();
    g_Profiler.NewFrame();
    MemoryManager_NextFrame();

    int64_t now = Timing_Time();
    // If the clock reads earlier than the last frame's end, that end is pulled back to now, so the
    // difference below cannot be negative before the profiler's share is taken off.
    if (now < g_LastFrameEnd) g_LastFrameEnd = now;
    const int frameRate = FrameRate();
    // The profiler's own bookkeeping of the last frame is no time the game spent.
    const int64_t elapsed = now - g_LastFrameEnd - g_Profiler.TakeOverhead();
    // A measured game has no target rate, so FrameRate's 60 is only a filler and the budget is
    // forced to 0.
    const bool measuring = g_IsDataVersion2 && g_FrameTiming.speed <= 0.0;
    const int64_t budget = Run_FrameWaitBudget(frameRate, elapsed, measuring);

    if (g_FrameWait)
    {
        const ProfileStage stage(20); // "RoomSpeedSync"
        TimingBar_Push(0xFF804040, "TimingWait");
        if (budget > 0)
        {
            // stand-in: with the collector's free lists, the cached script objects are destroyed here,
            // 8 at a time between clock reads, while the budget lasts.
            const int64_t spent = Timing_Time() - now;
            // The budget was worked out for the moment `now`; what has passed since is taken off
            // so the frame is not stretched by it.
            const int64_t remaining = budget - spent;
            if (remaining > 0) Run_FrameSleep(remaining, true);
        }
        TimingBar_Pop();
    }

    // Read again because the wait lies in between. The next frame's elapsed time starts here and
    // so covers this frame's work but not its wait.
    now = Timing_Time();
    g_LastFrameEnd = now;
    // Compares whole seconds: 1,999,990 and 2,000,010 microseconds lie in seconds 1 and 2, so the
    // count is published. The new count starts at 1 because this frame already belongs to the new
    // second.
    if (now / 1000000 > g_FpsCountedTime / 1000000)
    {
        g_Fps = g_FpsCounter;
        g_FpsCounter = 1;
        g_FpsCountedTime = now;
    }
    else
        ++g_FpsCounter;

    // Taken after the wait, so the lock is not held while sleeping. The local copy makes sure that
    // the mutex unlocked on the three ways out is the one locked here. It may be null, and then
    // the frame runs without a lock.
    Mutex* frameLock = g_pBufferMutex;
    if (frameLock != nullptr) frameLock->Lock();
    Audio_Tick();

    // A paused frame still waits, ticks the audio and serves the debugger, but skips the update,
    // the drawing and any pending room change, which stays pending.
    if (g_DebuggerPaused)
    {
        g_Profiler.FrameEnd();
        Debug_Update();
        if (frameLock != nullptr) frameLock->Unlock();
        ++g_TotalFrames;
        return NextFrameRate();
    }

    // Counts down one step per frame: starting at 3, two frames call GraphicsFrameHook and the
    // third calls PrepareFrame.
    if (g_DisplayResetCountdown >= 2)
    {
        GraphicsFrameHook();
        --g_DisplayResetCountdown;
    }
    else if (g_DisplayResetCountdown == 1)
    {
        PrepareFrame();
        g_DisplayResetCountdown = 0;
    }

    BeginScene();
    // Remembered because the update may switch the profiler on or off. EndFrame is called only if
    // BeginFrame was called and the profiler is still active.
    const bool profiled = g_Profiler.m_active;
    if (profiled) g_Profiler.BeginFrame();
    Run_UpdateFrame();
    if (profiled && g_Profiler.m_active) g_Profiler.EndFrame();
    VirtualKey_DrawAll();
    // Passes false when a room to go to (0 or up) is pending or drawing is off; the negative codes
    // do not count as a room here.
    EndScene(RoomChangeCode < 0 && g_DrawEventEnabled);

    // Handled only now, with the scene closed and the update left, so no stage is still walking
    // the instances of the room being replaced.
    switch (RoomChangeCode)
    {
    case -100:
    case -400:
        g_Running = false;
        GameRunning = false;
        g_Profiler.FrameEnd(); // the last frame ran its step: it is counted
        if (frameLock != nullptr) frameLock->Unlock();
        return 60;
    case -300:
        // Cleared before loading, so a code that the load itself sets is kept for the next frame.
        RoomChangeCode = -1;
        IO_Clear();
        Run_LoadGame();
        break;
    case -200:
        // The old game has to be ended completely before the new one is started.
        Run_EndGame();
        Gamepad_ReportConnected();
        Debug_EnableBreakpoints();
        Run_StartGame();
        break;
    case -1:
        break;
    default:
        SwitchRoom(RoomChangeCode);
        break;
    }

    g_Profiler.FrameEnd();
    Debug_Update();
    if (frameLock != nullptr) frameLock->Unlock();
    ++g_TotalFrames;
    return NextFrameRate();
}

// Closes a timing bar when the scope ends, also on an early return.
namespace
{
struct TimingBarScope
{
    TimingBarScope(uint32_t colour, const char* name) { TimingBar_Push(colour, name); }
    ~TimingBarScope() { TimingBar_Pop(); }
    TimingBarScope(const TimingBarScope&) = delete;
    TimingBarScope& operator=(const TimingBarScope&) = delete;
};

// The stages from the instance step to the particles. After almost every stage the queued instance
// changes are applied and a pending room change ends the whole update at once: false then.
bool RunUpdateStages()
{
    TimingBarScope bar(0xFF0000FF, "Update");
    bool anyTimeline = false;
    bool anyPath = false;
    // Fills both flags: without a timeline the timeline stage is skipped, and the path flag is
    // handed on to the motion step.
    Run_StartInstanceStep(&anyTimeline, &anyPath);
    Room_AnimateLayers();

    // The last argument matches the HandleStep call that follows, here 1 and further down 0 and 2,
    // so sequences get each step just before the instances do.
    g_SequenceManager.PerformRoomEvent(g_CurrentRoom, 3, 1);
    HandleStep(1);
    if (RoomChangePending()) return false;
    Network_Poll();
    if (RoomChangePending()) return false;
    if (anyTimeline) Timelines_Step();
    if (RoomChangePending()) return false;
    HandleAlarm();
    if (RoomChangePending()) return false;
    Events_Keyboard();
    if (RoomChangePending()) return false;
    // The extension per-frame hook is empty on this platform.
    if (RoomChangePending()) return false;
    Events_Mouse();
    if (RoomChangePending()) return false;
    Effects_Step();
    SequenceUpdate(g_CurrentRoom);
    g_SequenceManager.PerformRoomEvent(g_CurrentRoom, 3, 0);
    HandleStep(0);
    if (RoomChangePending()) return false;
    Sequence_DispatchSpriteEvents();
    Sequence_ClearSpriteEvents();
    // Decides who reports contacts: true means the physics world has moved the instances, and
    // HandleCollision is left out below.
    const bool physics = HandleInstanceMovement(anyPath);
    if (RoomChangePending()) return false;
    HandleOther();
    if (RoomChangePending()) return false;
    Http_DispatchResults();
    if (RoomChangePending()) return false;
    // Rooms with a physics world get their contacts from the physics step.
    if (!physics)
    {
        HandleCollision();
        if (RoomChangePending()) return false;
    }
    g_SequenceManager.PerformRoomEvent(g_CurrentRoom, 3, 2);
    HandleStep(2);
    if (RoomChangePending()) return false;
    ParticleSystem_UpdateAll();
    return true;
}
} // namespace

void Run_UpdateFrame()
{
    const int64_t now = Timing_Time();
    // Measured from update to update, so it includes the frame wait and any paused frames in
    // between.
    g_DeltaTime = now - g_LastUpdateTime;
    g_LastUpdateTime = now;
    TimingBar_Push(0xFFFF0000, "Garbage Collector");
    TimingBar_Pop();

    ForceApplyRenderState();
    Run_ProcessLoadGame();
    {
        TimingBarScope bar(0xFF00FF00, "IO&Xelo");
        IO_Update();
        PauseEvent_Update();
    }
    // With a room change pending, drawing, the views, the frame count and the collector are all
    // skipped; Run_MainFrame then closes the scene and acts on the code.
    if (!RunUpdateStages()) return;
    {
        TimingBarScope bar(0xFF00FFFF, "Draw");
        // Done even when drawing is off, so destroyed instances do not pile up.
        Room_RemoveDeadInstances();
        if (g_DrawEventEnabled)
        {
            DrawRoom();
            // Draw events may queue changes too; they are applied before the views are updated.
            UpdateActiveLists();
        }
    }
    {
        TimingBarScope bar(0xFF008080, "Scroll");
        Room_UpdateViews();
        UpdateActiveLists();
        Room_CountFrame();
    }
    TimingBarScope bar(0xFFFF0000, "Garbage Collector");
    // Comes last, when the stages and the drawing of this frame are done.
    GC_Frame(-1);
}

// The order is fixed: activation first, then relinking, depth and particle systems. Each queue is
// emptied once applied, so a second call with nothing new queued finds no instance work. The audio
// streams are ticked on each call, and so several times in a frame.
void UpdateActiveLists()
{
    const ProfileStage stage(7);
    if (s_activationList.Count() != 0)
    {
        Room_ApplyActivation();
        s_activationList.Clear();
    }
    // Slots is read on each pass, so an instance queued while another is relinked is still handled
    // in this loop. Holes come back as null and are skipped.
    for (int i = 0; i < s_relinkList.Slots(); ++i)
        if (CInstance* inst = s_relinkList.At(i)) Run_RelinkInstance(inst);
    s_relinkList.Clear();
    if (s_depthList.Count() != 0) Run_ApplyDepthChanges();
    for (int i = 0; i < s_particleSystemList.count; ++i)
        ParticleSystem_ReattachToRoom(s_particleSystemList.items[i]);
    s_particleSystemList.count = 0;
    Audio_TickStreams();
}

void Run_ApplyDepthChanges()
{
    // Layered rooms of version-2 games move one instance at a time. Otherwise the whole batch is
    // handed over at once.
    if (g_IsDataVersion2)
    {
        for (int i = 0; i < s_depthList.Slots(); ++i)
            if (CInstance* inst = s_depthList.At(i)) Layer_UpdateInstanceDepth(inst);
    }
    else if (s_depthList.Count() != 0)
    {
        // Entries must run before the array is passed on: it closes the holes, after which Count
        // is the true length.
        CInstance* const* items = s_depthList.Entries();
        Room_ReinsertByDepth(items, s_depthList.Count());
    }
    s_depthList.Clear();
}

void Run_RemoveFromDeferred(CInstance* instance)
{
    // Empty lists hold nobody: the instance's own counts are not read (a freed room's instances
    // are then not touched again for it).
    if (s_activationList.Count() == 0 && s_depthList.Count() == 0 && s_relinkList.Count() == 0) return;
    // Noted before the removal, which may itself empty the activation list and hide that changes
    // were pending.
    const bool activationPending = s_activationList.Count() != 0;
    s_activationList.Remove(instance);
    s_depthList.Remove(instance);
    s_relinkList.Remove(instance);
    if (activationPending) Room_RemoveDeactivatedInstance(instance);
}

// Drops waiting relinks and depth changes without applying them. Queued activations and particle
// systems are left alone.
void Run_ClearDeferred()
{
    s_relinkList.Clear();
    s_depthList.Clear();
}

void Run_DeferRelink(CInstance* instance)
{
    s_relinkList.Add(instance);
}

void Run_DeferDepthChange(CInstance* instance)
{
    s_depthList.Add(instance);
}

bool Run_DepthChangePending(const CInstance* instance)
{
    return s_depthList.Holds(instance);
}

void Run_DeferActivation(CInstance* instance)
{
    s_activationList.Add(instance);
}

void Run_DeferParticleSystem(int32_t id)
{
    // Ids carry no bookkeeping of their own as instances do, so a search keeps each one in the
    // list just once.
    for (int i = 0; i < s_particleSystemList.count; ++i)
        if (s_particleSystemList.items[i] == id) return;
    s_particleSystemList.Add(id);
}

// The pointer leads into the list's own storage and is good only until the next change to that
// list. Any number but 0 to 2 gives null, also 3, whose entries are ids and not instances.
CInstance* const* Run_DeferredItems(int list)
{
    switch (list)
    {
    case 0:
        return s_relinkList.Entries();
    case 1:
        return s_depthList.Entries();
    case 2:
        return s_activationList.Entries();
    default:
        return nullptr;
    }
}

int Run_DeferredCount(int list)
{
    switch (list)
    {
    case 0:
        return s_relinkList.Count();
    case 1:
        return s_depthList.Count();
    case 2:
        return s_activationList.Count();
    case 3:
        return s_particleSystemList.count;
    default:
        return 0;
    }
}

bool HandleInstanceMovement(bool anyPath)
{
    const ProfileStage stage(5);
    // A physics world does the moving itself and needs the frame rate for it; the step counter
    // below is then not advanced.
    if (Run_RoomHasPhysicsWorld())
    {
        const int frameRate =
            g_IsDataVersion2 ? Number_ToInt32(FrameTiming_GetSpeed(&g_FrameTiming)) : Run_CurrentRoomSpeed();
        PhysicsWorldUpdate(frameRate, anyPath);
        return true;
    }
    // Takes the old value and then raises the counter, so each motion step gets its own number.
    const int64_t step = g_EventStepCounter++;
    Run_MoveInstances(step);
    return false;
}

// Resets the counts kept in the instances still queued, so it has to run while those instances
// exist.
void Run_FreeDeferred()
{
    s_relinkList.Free();
    s_depthList.Free();
    s_activationList.Free();
    s_particleSystemList.Free();
}
