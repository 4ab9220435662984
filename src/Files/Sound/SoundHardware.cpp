/*
 * Brings the mixer up through the toolkit unless g_NoAudio is set, and remembers that start-up was
 * tried.
 */
#include "Files/Sound/SoundHardware.h"

#include "Files/Base/Common.h"
#include "Files/Sound/ALToolkit.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Sound/ZVOpenAL/ZVOpenAL.h"

namespace
{
bool s_initialised = false;
const char* s_musicName = nullptr;
} // namespace

bool SoundHardware::Init()
{
    if (g_NoAudio)
        return false;
    // Set before the toolkit runs, so it stays true even if that fails.
    s_initialised = true;
    s_musicName = nullptr;
    int count = 0;
    char* arguments[1] = {nullptr};
    const bool result = ALToolkit_Init(&count, arguments);
    // A pending error is logged but does not change the result.
    const int32_t error = alGetError();
    if (error != AL_NO_ERROR)
        ReleaseLog("AL Error : %08x(%d)\n", error, error);
    return result;
}

bool SoundHardware_IsInitialised() { return s_initialised; }
const char* SoundHardware_MusicName() { return s_musicName; }
