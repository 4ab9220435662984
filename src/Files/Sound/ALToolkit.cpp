/*
 * Keeps the one mixer context of the program and turns uncompressed WAV images into mixer buffers.
 * Init stores the context in shared state and Exit gets the device back from it, so another Init
 * is refused until Exit has returned true. The WAV loader walks the chunks, checks each size
 * against the image before reading the body, and picks one of four sample formats. It needs the
 * current context that Init sets up.
 */
#include "Files/Sound/ALToolkit.h"

#include <cstring>

#include "Files/Sound/ZVOpenAL/ZVOpenAL.h"

namespace
{
bool s_initialised = false;
MixerContext* s_context = nullptr;

// Little-endian whatever the host order, and with no alignment need: 44 AC 00 00 gives 44100. The
// top byte is widened first because shifting it as an int could reach the sign bit.
uint32_t Read32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
} // namespace

bool ALToolkit_Init(int* argumentCount, char** arguments)
{
    if (s_initialised || ((argumentCount == nullptr) != (arguments == nullptr)))
        return false;
    ALCdevice_struct* device = alcOpenDevice(nullptr);
    MixerContext* context = alcCreateContext(device, nullptr);
    if (alcMakeContextCurrent(context))
    {
        s_initialised = true;
        s_context = context;
        return true;
    }
    alcDestroyContext(context);
    alcCloseDevice(device);
    return false;
}

bool ALToolkit_Exit()
{
    if (!s_initialised || !alcMakeContextCurrent(nullptr))
        return false;
    // The device has to be fetched while the context still exists; it is closed last.
    ALCdevice_struct* device = alcGetContextsDevice(s_context);
    alcDestroyContext(s_context);
    s_context = nullptr;
    if (alcGetError(device) != 0 || !alcCloseDevice(device))
        return false;
    s_initialised = false;
    return true;
}

uint32_t ALToolkit_BufferFromWAV(const void* image, int64_t length)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(image);
    if (bytes == nullptr || length < 12 || memcmp(bytes, "RIFF", 4) != 0 || memcmp(bytes + 8, "WAVE", 4) != 0)
        return 0;

    bool haveFormat = false;
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t bits = 0;
    const uint8_t* data = nullptr;
    uint32_t dataSize = 0;
    int64_t offset = 12;
    while (data == nullptr)
    {
        if (length - offset < 8)
            return 0; // ran off the image without a "data" chunk
        const uint8_t* chunk = bytes + offset;
        // Held in 64 bits, so a stored size of 0xFFFFFFFF stays positive and fails the check
        // below.
        const int64_t size = Read32(chunk + 4);
        const int64_t body = offset + 8;
        if (size > length || size > length - body)
            return 0;
        if (memcmp(chunk, "fmt ", 4) == 0)
        {
            // Format tag 1 is plain PCM. Offsets count from the chunk header, so the body starts
            // at 8.
            if (size < 16 || Read16(chunk + 8) != 1)
                return 0;
            channels = Read16(chunk + 10);
            rate = Read32(chunk + 12);
            bits = Read16(chunk + 22);
            haveFormat = true;
        }
        else if (memcmp(chunk, "data", 4) == 0)
        {
            data = chunk + 8;
            dataSize = static_cast<uint32_t>(size);
            break;
        }
        // Chunks are padded to even length: a 5-byte body at 20 puts the next chunk at 26.
        offset = body + size + (size & 1);
    }
    if (!haveFormat)
        return 0;

    uint32_t buffer = 0;
    alGenBuffers(1, &buffer);
    if (alGetError() != AL_NO_ERROR || buffer == 0)
        return 0;
    int32_t format;
    if (channels == 1 && bits == 8)
        format = AL_FORMAT_MONO8;
    else if (channels == 1 && bits == 16)
        format = AL_FORMAT_MONO16;
    else if (channels == 2 && bits == 8)
        format = AL_FORMAT_STEREO8;
    else if (channels == 2 && bits == 16)
        format = AL_FORMAT_STEREO16;
    else
        return 0; // the buffer made above stays, empty
    if (dataSize > 0x7FFFFFFFu)
        return 0;
    alBufferData(buffer, format, data, static_cast<int32_t>(dataSize), static_cast<int32_t>(rate));
    if (alGetError() != AL_NO_ERROR)
        return 0;
    return buffer;
}
