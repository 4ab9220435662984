// The null device: mixes whole blocks as the clock makes them due and throws them away.
#include "Files/Sound/ZVOpenAL/ALCdevice.h"
#include "Files/Sound/ZVOpenAL/ALu.h"
#include "Files/Sound/ZVOpenAL/AL_Objects.h"
#include "Platform/MemoryManager.h"

namespace
{
// Keeps sounds advancing at real speed with no output: a thread mixes a block once the mixer clock
// has passed its length, advances the sources and lets the next block overwrite it. Start launches
// the thread, whose first Pump allocates the block and starts the clock. Stop only raises the stop
// flag; the destructor joins the thread before it frees the block.
int NullThreadEntry(Thread* thread)
{
    ALCdevice_null* device = static_cast<ALCdevice_null*>(thread->userData);
    while (!thread->stopRequested)
    {
        if (device->Pump() == 0)
            Mixer_SleepMs(1);
    }
    return 0;
}
} // namespace

ALCdevice_null::~ALCdevice_null()
{
    RequestStop();
    if (threadStarted)
        thread.Join();
    threadStarted = false;
    MemoryManager_Free(block);
}

bool ALCdevice_null::Start()
{
    if (threadStarted)
        return true;
    thread.stopRequested = false;
    threadStarted = thread.Start(&NullThreadEntry, this, "ALCdevice_null thread", 0);
    return threadStarted;
}

void ALCdevice_null::Stop() { RequestStop(); }

int64_t ALCdevice_null::DueFrames()
{
    if (!pacing)
        return 0;
    // The clock counts microseconds: 50000 elapsed at 48000 Hz give 2400 frames.
    return static_cast<int64_t>(frequency) * (Mixer_Time() - paceStart) / 1000000;
}

int32_t ALCdevice_null::Pump()
{
    if (!pacing)
    {
        const int64_t bytes = static_cast<int64_t>(Mixer_FormatBytes(format)) * outputChannels * updateSize;
        block = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<uint64_t>(bytes), "Files/Sound/ZVOpenAL/ALCdevice_null", __LINE__, true));
        paceStart = Mixer_Time();
        pacing = true;
    }
    if (updateSize <= 0 || frequency <= 0)
        return 0;
    int64_t due = DueFrames();
    int32_t mixed = 0;
    // Behind the clock: catch up in whole blocks, never ahead of it.
    while (due >= updateSize)
    {
        Mixer_MixBlock(this, block, updateSize);
        Mixer_AdvanceSources(this, updateSize);
        due -= updateSize;
        // Moves on by the block's length, not to the current time, so the remainder stays due:
        // 1600 frames at 48000 Hz are 33333 microseconds.
        paceStart += static_cast<int64_t>(updateSize) * 1000000 / frequency;
        ++mixed;
    }
    return mixed;
}
