// WAV reading into a buffer of a context of its own.
#include <string>

#include "Fuzz.h"
#include "Files/Sound/ALToolkit.h"
#include "Files/Sound/ZVOpenAL/ALCdevice.h"
#include "Files/Sound/ZVOpenAL/ALu.h"
#include "Files/Sound/ZVOpenAL/ZVOpenAL.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"

FUZZ_TARGET(WAV)
{
    FuzzQuiet quiet;
    ALCdevice_struct device;
    Mixer_InitPanning(&device);
    MixerContext* context = alcCreateContext(&device, nullptr);
    // alGetError and the buffer calls work on the current context, so it is set before the read.
    alcMakeContextCurrent(context);
    (void)alGetError();
    const uint32_t name = ALToolkit_BufferFromWAV(data, int64_t(size));
    if (name != 0) alDeleteBuffers(1, &name);
    // The context stops being current before it is destroyed, and both happen while the local
    // device still exists.
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    return 0;
}
