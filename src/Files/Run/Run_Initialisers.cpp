/*
 * Holds one table of units, each row able to name a function that sets up the unit's tables, one
 * that releases them and one that counts what they hold. StartUp_RunInitialisers walks the rows
 * forwards and registers ReleaseAtExit, which walks them backwards when the process ends. Two
 * flags let each walk happen once. The counting functions only read the globals of other units, so
 * they can be called at any time between runs to see whether something was left behind.
 */
#include "Files/Run/Run_Initialisers.h"

#include <cstdlib>

#include "Files/Extension/Extension_Call.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Draw/Room_Draw.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Code/Code_GC.h"

namespace
{
// Kept apart from s_released because the two walks are guarded separately: releasing does not
// clear s_ran, so the tables cannot be set up a second time.
bool s_ran = false;
bool s_released = false;

int64_t CameraSlots()
{
    // The capacity includes free slots, which are null, so the slots are counted one by one.
    int64_t n = 0;
    for (int32_t i = 0; i < g_CameraManager.GetCapacity(); ++i)
        n += g_CameraManager.GetSlot(i) != nullptr ? 1 : 0;
    return n;
}

int64_t SurfaceEntries()
{
    // The map may not exist, before its creation or after ReleaseSurfaceMap; that counts as empty.
    return g_Surfaces != nullptr ? g_Surfaces->m_count : 0;
}

// The map itself outlives the runs; only an empty one is given back (surfaces need the GL
// context, which is gone by now).
void ReleaseSurfaceMap()
{
    if (g_Surfaces == nullptr || g_Surfaces->m_count != 0) return;
    delete g_Surfaces;
    g_Surfaces = nullptr;
}

int64_t CollectorSlots()
{
    return g_GCSlotTable.m_count;
}

void ResetCameraCache()
{
    // A stamp of -1 marks an entry as unused. CachedCameras counts stamps from 0 up, so an entry
    // with stamp 0 is already in use.
    for (CameraCacheEntry& entry : g_CameraCache)
        entry.stamp = -1;
}

int64_t CachedCameras()
{
    int64_t n = 0;
    for (const CameraCacheEntry& entry : g_CameraCache)
        n += entry.stamp >= 0 ? 1 : 0;
    return n;
}

int64_t Rooms()
{
    return Room_Count();
}

int64_t RunState()
{
    return Run_LiveRoomCount();
}

int64_t Sprites()
{
    return g_SpriteCount;
}

int64_t InputPlayback()
{
    // Gives 0 to 2, one for each of recording and playback that is still going on.
    return (InputPlayback_IsRecording() ? 1 : 0) + (InputPlayback_IsPlaying() ? 1 : 0);
}

int64_t DeferredActivations()
{
    // The cast widens the first count, so the sum is made in 64 bits.
    return int64_t(g_DeferredActivateCount) + g_DeferredDeactivateCount;
}

int64_t ExternalFunctions()
{
    return g_ExternalFunctionCount;
}

int64_t AudioEntries()
{
    return int64_t(g_Audio.voices.size() + g_Audio.sounds.size() + g_Audio.emitters.size());
}

void CloseAudioDevice()
{
    Audio_CloseOutputDevice();
}

void ReleaseAtExit()
{
    StartUp_ReleaseInitialisers();
}
} // namespace

// In the order the units are put together; each row names the tables its unit owns.
const StartUpInitialiser g_StartUpInitialisers[kStartUpInitialiserCount] = {
    {"render state", InitRenderState, nullptr, nullptr},
    {"graphics support", nullptr, nullptr, CameraSlots},
    {"surfaces", nullptr, ReleaseSurfaceMap, SurfaceEntries},
    {"object base and collector", nullptr, nullptr, CollectorSlots},
    {"object lists", nullptr, nullptr, nullptr},
    {"particles", nullptr, nullptr, nullptr},
    {"cameras", ResetCameraCache, nullptr, CachedCameras},
    {"rooms", nullptr, nullptr, Rooms},
    {"room layers", nullptr, nullptr, nullptr},
    {"run state", nullptr, nullptr, RunState},
    {"instance lists", nullptr, nullptr, nullptr},
    {"effects", nullptr, nullptr, nullptr},
    {"sprites", nullptr, nullptr, Sprites},
    {"sequences", nullptr, nullptr, nullptr},
    {"variables", nullptr, nullptr, nullptr},
    {"vertex formats", nullptr, nullptr, nullptr},
    {"platform built-ins", InputPlayback_Reset, nullptr, InputPlayback},
    {"run main", nullptr, nullptr, DeferredActivations},
    {"defaults", nullptr, nullptr, nullptr},
    {"external functions", nullptr, nullptr, ExternalFunctions},
    {"gestures", nullptr, nullptr, nullptr},
    {"audio groups", nullptr, CloseAudioDevice, AudioEntries},
    {"physics fixtures", nullptr, nullptr, nullptr},
    {"physics worlds", nullptr, nullptr, nullptr},
    {"console", nullptr, nullptr, nullptr},
    {"textures", nullptr, nullptr, nullptr},
    {"legacy sound", nullptr, nullptr, nullptr},
    {"memory manager", nullptr, nullptr, nullptr},
};

void StartUp_RunInitialisers()
{
    if (s_ran) return;
    // Set before the rows run, so a call made from inside an initialiser returns at once.
    s_ran = true;
    for (const StartUpInitialiser& row : g_StartUpInitialisers)
        if (row.init != nullptr) row.init();
    // Exit handlers run in reverse order of registration, and static objects built before this
    // point are destroyed after the handler, so the releases can still use them.
    atexit(ReleaseAtExit);
}

void StartUp_ReleaseInitialisers()
{
    if (s_released) return;
    s_released = true;
    // With the present rows the audio device (row 21) is closed before the surface map (row 2) is
    // dropped.
    for (int32_t i = kStartUpInitialiserCount - 1; i >= 0; --i)
        if (g_StartUpInitialisers[i].release != nullptr) g_StartUpInitialisers[i].release();
}
