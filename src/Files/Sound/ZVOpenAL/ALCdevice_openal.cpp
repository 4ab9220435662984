// Output through the system OpenAL library: four 800-frame blocks stay queued on one system source.
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Sound/ZVOpenAL/ALCdevice.h"
#include "Files/Sound/ZVOpenAL/ALu.h"
#include "Platform/Thread.h"

namespace
{
// Streams mixed audio through the system OpenAL library by cycling a fixed set of buffers on one
// system source. Open makes a device and context current, then Start queues silent blocks, plays
// them and launches the playback thread. That thread unqueues each played buffer, mixes a new
// block into it and queues it again. Stop halts the source, waits for the thread and deletes the
// system objects, after which Close drops the context and device. The system handles are globals
// shared by all objects of this class.
constexpr int32_t BLOCK_FRAMES = 800;
constexpr int32_t BLOCK_BYTES = BLOCK_FRAMES * 4; // stereo 16-bit
// Four blocks of 800 frames at 48000 Hz hold about 67 ms, which is how late the thread may be
// before the source runs dry.
constexpr int32_t SYSTEM_BUFFERS = 4;

void* g_device = nullptr;
void* g_context = nullptr;
uint32_t g_source = 0;
uint32_t g_buffers[SYSTEM_BUFFERS] = {};
uint8_t g_scratch[SYSTEM_BUFFERS][BLOCK_BYTES];

const SystemAL::Functions& AL() { return SystemAL::Table(); }

// Every call first checks that the entry point is there; without the library it does nothing.
int32_t SysGetError() { return AL().alGetError != nullptr ? AL().alGetError() : 0; }

// Each pass refills as many blocks as were played when it began; those that finish meanwhile wait
// for the next pass.
int PlaybackThreadEntry(Thread* thread)
{
    ALCdevice_openal* device = static_cast<ALCdevice_openal*>(thread->userData);
    const SystemAL::Functions& al = AL();
    while (!thread->stopRequested)
    {
        Thread_SleepMs(1);
        int32_t processed = 0;
        if (al.alGetSourcei != nullptr)
            al.alGetSourcei(g_source, AL_BUFFERS_PROCESSED, &processed);
        if (processed < 1)
            continue;
        int32_t state = 0;
        if (al.alGetSourcei != nullptr)
            al.alGetSourcei(g_source, AL_SOURCE_STATE, &state);

        // Every played block is refilled before a stopped source starts again: play restarts at the
        // head of the queue, so a played block left there would be heard twice.
        device->format = AL_FORMAT_STEREO16;
        device->frequency = 48000;
        device->listenerMask = 1;
        bool queued = true;
        for (int32_t block = 0; block < processed && queued; ++block)
        {
            uint32_t buffer = 0;
            if (al.alSourceUnqueueBuffers != nullptr)
                al.alSourceUnqueueBuffers(g_source, 1, &buffer);
            // The system alBufferData copies the samples, so a scratch block can be reused for the
            // next buffer at once.
            uint8_t* scratch = buffer == g_buffers[1] ? g_scratch[1] : g_scratch[0];
            Mixer_MixBlock(device, scratch, BLOCK_FRAMES);
            if (al.alBufferData != nullptr)
                al.alBufferData(buffer, AL_FORMAT_STEREO16, scratch, BLOCK_BYTES, 48000);
            if (al.alSourceQueueBuffers != nullptr)
                al.alSourceQueueBuffers(g_source, 1, &buffer);
            if (SysGetError() != 0)
            {
                ReleaseLog("Error buffering data in mixing loop\n");
                // Clearing this ends the refill and also skips the restart below, so the source is
                // not started again after a failed block.
                queued = false;
                continue;
            }
            // The mixer's sources move on only after their block was queued, so a block that
            // failed does not use up their sound.
            Mixer_AdvanceSources(device, BLOCK_FRAMES);
        }
        if (queued && state != AL_PLAYING && al.alSourcePlay != nullptr)
        {
            al.alSourcePlay(g_source); // ran dry: start it again
            device->restarts.fetch_add(1, std::memory_order_relaxed);
        }
    }
    return 0;
}
} // namespace

ALCdevice_openal::ALCdevice_openal() { libraryHeld = SystemAL::Acquire(); }

ALCdevice_openal::~ALCdevice_openal()
{
    if (threadStarted)
    {
        // The thread calls into the library, so it must end before this object's hold is released.
        RequestStop();
        thread.Join();
        threadStarted = false;
    }
    if (libraryHeld)
        SystemAL::Release();
}

bool ALCdevice_openal::Open(const char* name)
{
    const SystemAL::Functions& al = AL();
    if (!libraryHeld || al.alcOpenDevice == nullptr || al.alcCreateContext == nullptr || al.alcMakeContextCurrent == nullptr)
        return false;
    // The name argument is not used: null asks the system library for its default device.
    g_device = al.alcOpenDevice(nullptr);
    ReleaseLog("g_device is %p\n", g_device);
    if (g_device == nullptr)
        return false;
    g_context = al.alcCreateContext(g_device, nullptr);
    ReleaseLog("g_context is %p\n", g_context);
    if (g_context == nullptr)
        return false;
    if (al.alcMakeContextCurrent(g_context))
    {
        ReleaseLog("g_context is set as current\n");
        return true;
    }
    // The context is destroyed first, because OpenAL refuses to close a device that still has one.
    if (al.alcDestroyContext != nullptr)
        al.alcDestroyContext(g_context);
    if (al.alcCloseDevice != nullptr)
        al.alcCloseDevice(g_device);
    g_context = nullptr;
    g_device = nullptr;
    return false;
}

void ALCdevice_openal::Close()
{
    const SystemAL::Functions& al = AL();
    if (al.alcMakeContextCurrent != nullptr)
        al.alcMakeContextCurrent(nullptr);
    if (g_context != nullptr && al.alcDestroyContext != nullptr)
        al.alcDestroyContext(g_context);
    if (g_device != nullptr && al.alcCloseDevice != nullptr)
        al.alcCloseDevice(g_device);
    g_context = nullptr;
    g_device = nullptr;
}

bool ALCdevice_openal::Start()
{
    const SystemAL::Functions& al = AL();
    if (!libraryHeld || al.alGenBuffers == nullptr || al.alGenSources == nullptr || al.alBufferData == nullptr ||
        al.alSourceQueueBuffers == nullptr || al.alSourcePlay == nullptr)
        return false;
    al.alGenBuffers(SYSTEM_BUFFERS, g_buffers);
    al.alGenSources(1, &g_source);
    // One check covers both calls above, since OpenAL keeps an error until it is read.
    if (SysGetError() != 0)
    {
        ReleaseLog("Error generating sources + buffers\n");
        return false;
    }
    // Silence gives the source something to play at once, and later gives the thread played
    // buffers to refill.
    memset(g_scratch, 0, sizeof(g_scratch));
    for (int i = 0; i < SYSTEM_BUFFERS; ++i)
        al.alBufferData(g_buffers[i], AL_FORMAT_STEREO16, g_scratch[i], BLOCK_BYTES, 48000);
    if (SysGetError() != 0)
    {
        ReleaseLog("Error buffering data\n");
        return false;
    }
    al.alSourceQueueBuffers(g_source, SYSTEM_BUFFERS, g_buffers);
    if (SysGetError() != 0)
    {
        ReleaseLog("Error queueing data\n");
        return false;
    }
    al.alSourcePlay(g_source);
    if (SysGetError() != 0)
    {
        ReleaseLog("Error playing data\n");
        return false;
    }
    // An earlier Stop leaves the flag set, and a new thread would then exit at once.
    thread.stopRequested = false;
    threadStarted = thread.Start(&PlaybackThreadEntry, this, "ALCdevice_openal Playback Thread", 0);
    return threadStarted;
}

void ALCdevice_openal::Stop()
{
    const SystemAL::Functions& al = AL();
    if (al.alSourceStop != nullptr)
        al.alSourceStop(g_source);
    RequestStop();
    // At most six waits of 500 ms, polled finely so a quick exit is not held up.
    for (int i = 0; i < 3000 && threadStarted && thread.running; ++i)
        Thread_SleepMs(1);
    // Joining only a thread that has ended keeps Stop within its time limit. Otherwise
    // threadStarted stays set and the destructor does the join.
    if (threadStarted && !thread.running)
    {
        thread.Join();
        threadStarted = false;
    }
    if (al.alDeleteSources != nullptr)
        al.alDeleteSources(1, &g_source);
    if (al.alDeleteBuffers != nullptr)
        al.alDeleteBuffers(SYSTEM_BUFFERS, g_buffers);
    if (SysGetError() != 0)
        ReleaseLog("Error deleting sources + buffers\n");
    g_source = 0;
    memset(g_buffers, 0, sizeof(g_buffers));
}
