// The ALC operations: devices, contexts and capture. They take no context lock.
#include "Files/Base/Common.h"
#include "Files/Sound/ZVOpenAL/ALCdevice.h"
#include "Files/Sound/ZVOpenAL/ALu.h"
#include "Files/Sound/ZVOpenAL/AL_Objects.h"

namespace
{
// Keeps the last pointer obtained from the system library, which owns the text.
const char* s_captureDeviceList = nullptr;

// The last resort when no real output can be started. It follows the same order as the normal
// path: open, panning, reset, start. The results are not checked, so the caller gets a device
// either way.
ALCdevice_struct* OpenNullDevice()
{
    ALCdevice_null* device = new ALCdevice_null();
    device->Open("null");
    Mixer_InitPanning(device);
    device->Reset();
    device->Start();
    return device;
}
} // namespace

ALCdevice_struct* alcOpenDevice(const char* name)
{
    ALCdevice_openal* device = new ALCdevice_openal();
    bool opened = false;
    bool started = false;
    // Without the library the open is not even tried. Opening and starting are tracked apart
    // because the clean-up below depends on how far this got.
    if (device->libraryHeld && device->Open("null"))
    {
        opened = true;
        Mixer_InitPanning(device);
        device->Reset();
        started = device->Start();
    }
    if (started)
        return device;

    ReleaseLog("Could not initialize audio output device.  Falling back to use dummy output.\n");
    if (opened)
    {
        // Give back what the system library had already made for us.
        device->Stop();
        // Reached only after a successful open. A device that never opened goes straight to
        // deletion.
        device->Close();
    }
    delete device;
    return OpenNullDevice();
}

// A null device counts as already closed. Otherwise the device is stopped before it is closed, and
// closed before it is freed.
bool alcCloseDevice(ALCdevice_struct* device)
{
    if (device == nullptr)
        return true;
    device->Stop();
    device->Close();
    delete device;
    return true;
}

MixerContext* alcCreateContext(ALCdevice_struct* device, const int32_t* attributes)
{
    MixerContext* context = new MixerContext();
    // The context only borrows the device: destroying the context leaves the device open, to be
    // closed separately. The new context is not current until alcMakeContextCurrent is called.
    context->device = device;
    return context;
}

bool alcMakeContextCurrent(MixerContext* context)
{
    Mixer_MakeCurrent(context);
    return true;
}

MixerContext* alcGetCurrentContext() { return Mixer_CurrentContext(); }

void alcDestroyContext(MixerContext* context)
{
    if (context == nullptr)
        return;
    // A device thread may be mixing it right now; wait for the block to end.
    Mixer_RetireContext(context);
    // The objects go after the context is retired, so no mixing pass still uses them, and before
    // the context itself is freed.
    Mixer_DestroyContextObjects(context);
    delete context;
}

ALCdevice_struct* alcGetContextsDevice(MixerContext* context) { return context != nullptr ? context->device : nullptr; }

int32_t alcGetError(ALCdevice_struct* device) { return 0; }

const char* alcGetString(ALCdevice_struct* device, int32_t parameter)
{
    // An open device gives a fixed name; a null device gives null.
    if (parameter == ALC_DEVICE_SPECIFIER)
        return device != nullptr ? "ZVOpenAL Device" : nullptr;
    if (parameter == ALC_CAPTURE_DEVICE_SPECIFIER)
    {
        if (device != nullptr)
        {
            ReleaseLog("ZVOpenAl alcGetString currently does not support getting the name of a device\n");
            return nullptr;
        }
        const SystemAL::Functions& al = SystemAL::Table();
        // The list comes from the system library, since recording goes through it. It is null when
        // the library is not loaded or lacks this entry point.
        s_captureDeviceList = (SystemAL::Loaded() && al.alcGetString != nullptr)
                                  ? al.alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER)
                                  : nullptr;
        return s_captureDeviceList;
    }
    ReleaseLog("ZVOpenAl alcGetString currently does not support parameter %d\n", parameter);
    return nullptr;
}

void alcGetIntegerv(ALCdevice_struct* device, int32_t parameter, int32_t size, int32_t* values)
{
    // Capture samples are the one supported query. Anything else is logged and leaves the output
    // untouched.
    if (parameter != ALC_CAPTURE_SAMPLES)
    {
        ReleaseLog("ZVOpenAl alcGetIntegerv currently does not support parameter %d\n", parameter);
        return;
    }
    // A null device reports 0 samples, so a polling caller needs no test of its own.
    if (values != nullptr && size >= 1)
        values[0] = device != nullptr ? device->CaptureAvailable() : 0;
}

ALCdevice_struct* alcCaptureOpenDevice(const char* name, uint32_t frequency, int32_t format, int32_t bufferSize)
{
    // Recording is always 16000 Hz mono 16-bit, whatever the caller asks for. The device holds the
    // library and keeps its own system capture device, so two devices never read the same one.
    ALCdevice_capture_openal* device = new ALCdevice_capture_openal(nullptr);
    const SystemAL::Functions& al = SystemAL::Table();
    // If the library or entry point is missing, no system device is opened, yet the caller still
    // receives a device object to close later. The system buffer of 65536 samples holds about 4.1
    // seconds at 16000 Hz.
    if (device->libraryHeld && al.alcCaptureOpenDevice != nullptr)
        device->systemDevice = al.alcCaptureOpenDevice(name, 16000, AL_FORMAT_MONO16, 65536);
    device->CaptureOpen(16000, 32000);
    return device;
}

bool alcCaptureCloseDevice(ALCdevice_struct* device)
{
    if (device == nullptr)
        return true;
    // Recording stops before the capture side is closed, and both come before the delete.
    device->CaptureStop();
    device->CaptureClose();
    // The system capture device is closed with it; the next open starts afresh.
    delete device;
    return true;
}

void alcCaptureStart(ALCdevice_struct* device)
{
    if (device != nullptr)
        device->CaptureStart();
}

void alcCaptureStop(ALCdevice_struct* device)
{
    if (device != nullptr)
        device->CaptureStop();
}

void alcCaptureSamples(ALCdevice_struct* device, void* buffer, int32_t samples)
{
    // With a null device the caller's buffer is left as it was.
    if (device != nullptr)
        device->CaptureRead(buffer, samples);
}
