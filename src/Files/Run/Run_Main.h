// The main frame: pacing to the frame rate, the frame under the frame lock, the frame update and
// its deferred instance changes.
#pragma once

#include <cstdint>

class CInstance;

// The pending room change: -1 none, -100 end the game, -200 restart, -300 load the queued saved
// game, -400 quit (window closed or end requested), 0 and up the room to go to.
extern int32_t RoomChangeCode;

// The frame-timing source of version-2 games.
struct FrameTiming
{
    int64_t accumulated; // microseconds of the frames measured while not paused
    int64_t stamp;       // time of the last update
    uint8_t paused;
    double speed; // frames per second; 0 or less: measured
    int64_t lastDuration;
};

extern FrameTiming g_FrameTiming;

void FrameTiming_SetSpeed(FrameTiming* timing, double framesPerSecond);
void FrameTiming_Update(FrameTiming* timing);
double FrameTiming_GetSpeed(const FrameTiming* timing);
// The same over the one global record.
void FrameTiming_SetSpeed(double framesPerSecond);
double FrameTiming_GetSpeed();

// Frame globals.
extern int64_t g_LastFrameEnd;   // when the last frame's wait ended
extern int64_t g_FpsCountedTime; // time of the last frame the per-second counter counted
extern int32_t g_FpsCounter;     // frames counted in the current second
extern int32_t g_Fps;            // frames of the last whole second ("fps")
extern int64_t g_DeltaTime;      // microseconds between two frame updates ("delta_time")
extern int64_t g_LastUpdateTime; // when the last frame update ran
extern bool g_Running;           // true while the main loop runs; the window's close clears it
extern bool GameRunning;         // true from the entry into the main loop until the game ends
extern bool g_DebuggerPaused;    // while set, frames run no game code
extern int64_t g_TotalFrames;
extern bool g_FrameWait; // the wait switch; the debugger turns it off
extern int32_t g_DisplayResetCountdown;
extern int32_t g_SleepMargin;  // milliseconds ("-sleepmargin", "@@SleepMargin"); stored, not used

// The wait budget of a frame in microseconds: 1,000,000 / frame rate minus the time already spent,
// never below 0 and at most one second. Version-2 games that measure their speed do not wait.
int64_t Run_FrameWaitBudget(int framesPerSecond, int64_t elapsed, bool measuring);

// Runs one frame; returns the frame rate the next frame will use (60 when the game was stopped).
int Run_MainFrame();

// Sleeps through Timing_Sleep (precise: 1-millisecond sleeps, then a busy wait), at most 3 seconds.
void Run_FrameSleep(int64_t microseconds, bool precise);

// One step of the game between the begin and the end of the frame's drawing.
void Run_UpdateFrame();

// Applies the deferred instance changes.
void UpdateActiveLists();
void Run_ApplyDepthChanges();
void Run_RemoveFromDeferred(CInstance* instance);
void Run_ClearDeferred();

// Queue an instance change for the next UpdateActiveLists (the instance record calls these).
void Run_DeferRelink(CInstance* instance);
void Run_DeferDepthChange(CInstance* instance);
// Whether the instance waits on the depth list already (no search).
bool Run_DepthChangePending(const CInstance* instance);
void Run_DeferActivation(CInstance* instance);
void Run_DeferParticleSystem(int32_t id);

// The counts of the deferred lists: relink, depth, activation, particle systems.
int Run_DeferredCount(int list);

// The motion step; true when the room has a physics world.
bool HandleInstanceMovement(bool anyPath);

// The instance's image index one step on, wrapped, with its animation-end event.
void Instance_AdvanceAnimation(CInstance* instance);
// Sprites timed by a sequence: the head moved by image speed, set (jump 1: no sprite events), and
// the head an image index names.
void Instance_AdvanceSequenceHead(CInstance* instance);
void Instance_SetSequenceHead(CInstance* instance, int32_t jump, float position);
float Instance_ImageIndexToHead(CInstance* instance, float imageIndex);

// Frees the deferred lists (program end).
void Run_FreeDeferred();
