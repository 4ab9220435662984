// Capture: a thread moves 1024-sample reads from one system capture device into a ring buffer.
#include "Files/Sound/ZVOpenAL/ALCdevice.h"
#include "Files/Sound/ZVOpenAL/ALu.h"

namespace
{
// Records from one system capture device on a background thread that wakes about every 10 ms and
// moves fixed chunks of 16-bit samples into a ring buffer, from which the reader takes them.
// CaptureOpen makes the ring before it starts the thread, CaptureStart and CaptureStop switch the
// polling on and off, and CaptureClose joins the thread before it destroys the ring. The system
// device survives a close and goes only with the object.
constexpr int32_t CAPTURE_CHUNK = 1024;

int CaptureThreadEntry(Thread* thread)
{
    ALCdevice_capture_openal* device = static_cast<ALCdevice_capture_openal*>(thread->userData);
    while (!thread->stopRequested)
    {
        Mixer_SleepMs(10);
        device->Poll();
    }
    return 0;
}
} // namespace

ALCdevice_capture_openal::ALCdevice_capture_openal(void* system) : systemDevice(system)
{
    libraryHeld = SystemAL::Acquire();
}

ALCdevice_capture_openal::~ALCdevice_capture_openal()
{
    if (open)
        CaptureClose();
    if (threadStarted)
    {
        RequestStop();
        thread.Join();
        threadStarted = false;
    }
    // The device is closed while this object still holds the library, since Release may unload the
    // code this call goes into.
    CloseSystemDevice();
    if (libraryHeld)
        SystemAL::Release();
}

void ALCdevice_capture_openal::OpenRing(int32_t samples)
{
    open = true;
    // The ring is sized in bytes, two per mono sample: 4096 samples ask for 8192 bytes, and a
    // negative count asks for none.
    ring.Create(static_cast<uint64_t>(samples > 0 ? samples : 0) * 2);
}

bool ALCdevice_capture_openal::CaptureOpen(int32_t frequency, int32_t samples)
{
    OpenRing(samples);
    thread.stopRequested = false;
    threadStarted = thread.Start(&CaptureThreadEntry, this, "ALCdevice_capture_openal openRecording", 0);
    return threadStarted;
}

void ALCdevice_capture_openal::Poll()
{
    if (!capturing || !open)
        return;
    const SystemAL::Functions& al = SystemAL::Table();
    if (systemDevice == nullptr || al.alcGetIntegerv == nullptr || al.alcCaptureSamples == nullptr)
        return;
    int32_t waiting = 0;
    al.alcGetIntegerv(systemDevice, ALC_CAPTURE_SAMPLES, 4, &waiting);
    // A partial chunk stays in the system device for a later pass: with 1500 waiting, 1024 move
    // now and 476 wait.
    if (waiting < CAPTURE_CHUNK)
        return;
    int16_t samples[CAPTURE_CHUNK];
    al.alcCaptureSamples(systemDevice, samples, CAPTURE_CHUNK);
    ring.Write(samples, sizeof(samples)); // what a full ring cannot take is dropped
}

void ALCdevice_capture_openal::CaptureStart()
{
    const SystemAL::Functions& al = SystemAL::Table();
    if (systemDevice != nullptr && al.alcCaptureStart != nullptr)
        al.alcCaptureStart(systemDevice);
    capturing = true;
}

void ALCdevice_capture_openal::CaptureStop()
{
    const SystemAL::Functions& al = SystemAL::Table();
    if (systemDevice != nullptr && al.alcCaptureStop != nullptr)
        al.alcCaptureStop(systemDevice);
    capturing = false;
}

int32_t ALCdevice_capture_openal::CaptureRead(void* buffer, int32_t samples)
{
    if (!open || buffer == nullptr || samples <= 0)
        return 0;
    // The ring counts bytes, so the request is doubled and the result halved: 100 samples ask for
    // 200 bytes.
    return ring.Read(buffer, static_cast<uint64_t>(samples) * 2) / 2;
}

int32_t ALCdevice_capture_openal::CaptureAvailable()
{
    if (!open)
        return 0;
    return static_cast<int32_t>(ring.Used() / 2);
}

void ALCdevice_capture_openal::CaptureClose()
{
    CaptureStop();
    RequestStop();
    if (threadStarted)
    {
        // Poll writes into the ring, so the thread must have ended before the ring is destroyed.
        thread.Join();
        threadStarted = false;
    }
    ring.Destroy();
    open = false;
}

void ALCdevice_capture_openal::CloseSystemDevice()
{
    const SystemAL::Functions& al = SystemAL::Table();
    if (systemDevice != nullptr && al.alcCaptureCloseDevice != nullptr)
        al.alcCaptureCloseDevice(systemDevice);
    systemDevice = nullptr;
}
