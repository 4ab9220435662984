// The mixer's devices: the system OpenAL library, the null device and capture.
#pragma once

#include <atomic>
#include <cstdint>

#include "Files/Sound/ZVOpenAL/ZVOpenAL.h"
#include "Platform/Mutex.h"
#include "Platform/RingBuffer.h"
#include "Platform/Thread.h"

constexpr int MIXER_PANNING_ROWS = 512;

struct ALCdevice_struct
{
    ALCdevice_struct();
    virtual ~ALCdevice_struct();
    ALCdevice_struct(const ALCdevice_struct&) = delete;
    ALCdevice_struct& operator=(const ALCdevice_struct&) = delete;

    virtual bool Open(const char* name) { return true; }
    virtual void Close() {}
    virtual void Reset() {}
    virtual bool Start() { return true; }
    virtual void Stop() {}
    virtual bool CaptureOpen(int32_t frequency, int32_t samples) { return false; }
    virtual void CaptureClose() {}
    virtual void CaptureStart() {}
    virtual void CaptureStop() {}
    virtual int32_t CaptureRead(void* buffer, int32_t samples) { return 0; }
    virtual int32_t CaptureAvailable() { return 0; }

    // Sets the stop flag under the thread's mutex.
    void RequestStop();

    int32_t format = AL_FORMAT_STEREO16;
    int32_t frequency = 48000;
    int32_t updateSize = 1600;
    uint32_t listenerMask = 1;
    int32_t outputChannels = 2;
    int32_t speakerSlot[9] = {};
    float panning[MIXER_PANNING_ROWS][9] = {};
    Thread thread;
    Mutex termMutex{"TermMutex"};
    bool threadStarted = false;
};

// Mixes at the pace of the mixer clock and throws the blocks away, so sounds still end on time.
struct ALCdevice_null : ALCdevice_struct
{
    ~ALCdevice_null() override;
    bool Start() override;
    void Stop() override;

    // One look of the pacing loop: starts the clock on first use, mixes every whole block that is
    // due and returns how many it mixed. The thread sleeps 1 ms whenever this answers 0.
    int32_t Pump();
    // Frames due but not yet mixed at the clock's current time.
    int64_t DueFrames();

    uint8_t* block = nullptr;
    int64_t paceStart = 0;
    bool pacing = false;
};

// Plays the mixed blocks through the system OpenAL library loaded at run time.
struct ALCdevice_openal : ALCdevice_struct
{
    ALCdevice_openal();
    ~ALCdevice_openal() override;
    bool Open(const char* name) override;
    void Close() override;
    bool Start() override;
    void Stop() override;

    bool libraryHeld = false;
    // Times the system source ran dry and was started again (the playback thread was late).
    std::atomic<int32_t> restarts{0};
};

// Records 16-bit mono samples from one system capture device into a ring buffer.
struct ALCdevice_capture_openal : ALCdevice_struct
{
    explicit ALCdevice_capture_openal(void* systemDevice);
    ~ALCdevice_capture_openal() override;
    bool CaptureOpen(int32_t frequency, int32_t samples) override;
    void CaptureClose() override;
    void CaptureStart() override;
    void CaptureStop() override;
    int32_t CaptureRead(void* buffer, int32_t samples) override;
    int32_t CaptureAvailable() override;

    // Makes the ring buffer without starting the thread (the thread's first half of CaptureOpen).
    void OpenRing(int32_t samples);
    // One pass of the capture thread after its sleep: moves 1024 waiting samples into the ring.
    void Poll();
    // Closes the system capture device this object opened.
    void CloseSystemDevice();

    RingBuffer ring;
    volatile bool capturing = false;
    bool open = false;
    void* systemDevice = nullptr; // each capture device keeps its own system device
    bool libraryHeld = false;
};

// The system library: 23 entry points looked up once it is loaded, shared by every device.
namespace SystemAL
{
typedef void* (*PFN_alcCreateContext)(void* device, const int32_t* attributes);
typedef void* (*PFN_alcOpenDevice)(const char* name);
typedef char (*PFN_alcMakeContextCurrent)(void* context);
typedef void (*PFN_alGenBuffers)(int32_t count, uint32_t* names);
typedef void (*PFN_alGenSources)(int32_t count, uint32_t* names);
typedef int32_t (*PFN_alGetError)();
typedef void (*PFN_alBufferData)(uint32_t buffer, int32_t format, const void* data, int32_t size, int32_t frequency);
typedef void (*PFN_alSourceQueueBuffers)(uint32_t source, int32_t count, const uint32_t* buffers);
typedef void (*PFN_alSourcePlay)(uint32_t source);
typedef void (*PFN_alSourceStop)(uint32_t source);
typedef void (*PFN_alGetSourcei)(uint32_t source, int32_t parameter, int32_t* value);
typedef void (*PFN_alSourceUnqueueBuffers)(uint32_t source, int32_t count, uint32_t* buffers);
typedef void (*PFN_alDeleteSources)(int32_t count, const uint32_t* names);
typedef void (*PFN_alDeleteBuffers)(int32_t count, const uint32_t* names);
typedef void (*PFN_alcDestroyContext)(void* context);
typedef char (*PFN_alcCloseDevice)(void* device);
typedef const char* (*PFN_alcGetString)(void* device, int32_t parameter);
typedef void (*PFN_alcGetIntegerv)(void* device, int32_t parameter, int32_t size, int32_t* values);
typedef void* (*PFN_alcCaptureOpenDevice)(const char* name, uint32_t frequency, int32_t format, int32_t bufferSize);
typedef char (*PFN_alcCaptureCloseDevice)(void* device);
typedef void (*PFN_alcCaptureStart)(void* device);
typedef void (*PFN_alcCaptureStop)(void* device);
typedef void (*PFN_alcCaptureSamples)(void* device, void* buffer, int32_t samples);

// In table order.
struct Functions
{
    PFN_alcCreateContext alcCreateContext;
    PFN_alcOpenDevice alcOpenDevice;
    PFN_alcMakeContextCurrent alcMakeContextCurrent;
    PFN_alGenBuffers alGenBuffers;
    PFN_alGenSources alGenSources;
    PFN_alGetError alGetError;
    PFN_alBufferData alBufferData;
    PFN_alSourceQueueBuffers alSourceQueueBuffers;
    PFN_alSourcePlay alSourcePlay;
    PFN_alSourceStop alSourceStop;
    PFN_alGetSourcei alGetSourcei;
    PFN_alSourceUnqueueBuffers alSourceUnqueueBuffers;
    PFN_alDeleteSources alDeleteSources;
    PFN_alDeleteBuffers alDeleteBuffers;
    PFN_alcDestroyContext alcDestroyContext;
    PFN_alcCloseDevice alcCloseDevice;
    PFN_alcGetString alcGetString;
    PFN_alcGetIntegerv alcGetIntegerv;
    PFN_alcCaptureOpenDevice alcCaptureOpenDevice;
    PFN_alcCaptureCloseDevice alcCaptureCloseDevice;
    PFN_alcCaptureStart alcCaptureStart;
    PFN_alcCaptureStop alcCaptureStop;
    PFN_alcCaptureSamples alcCaptureSamples;
};

// Loads the library on the first hold and closes it when the last holder lets go, so a capture
// device never calls into a library that the output device has already closed.
bool Acquire();
void Release();
bool Loaded();
const Functions& Table();

// Test hooks: the file names tried by dlopen (null restores "libopenal.so" then "libopenal.so.1"),
// and a table to use in place of the library (null restores loading the real one).
void SetLibraryNames(const char* first, const char* second);
void SetTestFunctions(const Functions* functions);
} // namespace SystemAL
