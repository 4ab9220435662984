// Block mixing: resample every audible source into float, ramp its gains, sum, convert.
#include "Files/Sound/ZVOpenAL/ALu.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Sound/ZVOpenAL/ALCdevice.h"
#include "Files/Sound/ZVOpenAL/AL_Objects.h"
#include "Files/Support/Support_Numbers.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"

namespace
{
const char MIXER_FILE[] = "Files/Sound/ZVOpenAL/ALu";
constexpr uint32_t FRACTION_BITS = 14;
constexpr uint32_t FRACTION_ONE = 1u << FRACTION_BITS;
constexpr uint32_t FRACTION_MASK = FRACTION_ONE - 1;
constexpr float PI = 3.14159265358979f;

std::atomic<Mixer_TimeFunction> s_timeFunction{nullptr};
std::atomic<Mixer_SleepFunction> s_sleepFunction{nullptr};
std::atomic<int64_t> s_lastMixTime{0};

// Scratch that lives for the run and only grows; used under the context lock.
float* s_mixBuffer = nullptr;
int64_t s_mixCapacity = 0;
float* s_resampleBuffer = nullptr;
int64_t s_resampleCapacity = 0;

void EnsureScratch(float*& buffer, int64_t& capacity, int64_t needed)
{
    if (needed <= capacity)
        return;
    MemoryManager_Free(buffer);
    buffer = static_cast<float*>(MemoryManager_Alloc(static_cast<uint64_t>(needed) * sizeof(float), MIXER_FILE, __LINE__, true));
    capacity = needed;
}

uint32_t SourceStep(const MixerSource* source, const MixerBuffer* buffer, const ALCdevice_struct* device)
{
    const float step = source->dopplerPitch * source->pitch * static_cast<float>(buffer->frequency) /
                       static_cast<float>(device->frequency) * static_cast<float>(FRACTION_ONE);
    if (!(step > 0.0f))
        return 0;
    if (step >= 1073741824.0f)
        return 1u << 30; // a frame step no pitch of a playable sound reaches; keeps the sums in range
    return static_cast<uint32_t>(step);
}

// The frame read after `frame`: on in the buffer, wrapped for a looping source, else the same
// frame of the next queued buffer, else the frame itself again.
void NextFrame(const MixerSource* source, const MixerBuffer* buffer, uint32_t frame, const MixerBuffer** nextBuffer,
               uint32_t* nextFrame)
{
    const uint32_t length = static_cast<uint32_t>(buffer->length);
    const uint32_t following = frame + 1;
    if (following < length)
    {
        *nextBuffer = buffer;
        *nextFrame = following;
        return;
    }
    const uint32_t over = following - length;
    if (source->looping && length > 0)
    {
        *nextBuffer = buffer;
        *nextFrame = over % length;
        return;
    }
    const MixerBuffer* queued = buffer->queueNext;
    if (queued != nullptr && over < static_cast<uint32_t>(queued->length) && queued->data != nullptr)
    {
        *nextBuffer = queued;
        *nextFrame = over;
        return;
    }
    *nextBuffer = buffer;
    *nextFrame = frame;
}

// Mixer_StepPosition: moves the read position on by `step`; false when the data has run out.
bool StepPosition(const MixerSource* source, const MixerBuffer** buffer, uint32_t* frame, uint32_t* fraction,
                  uint32_t step)
{
    *fraction += step;
    *frame += *fraction >> FRACTION_BITS;
    *fraction &= FRACTION_MASK;
    while (*frame >= static_cast<uint32_t>((*buffer)->length))
    {
        const uint32_t length = static_cast<uint32_t>((*buffer)->length);
        if (length == 0)
            return false;
        if (source->looping)
        {
            *frame %= length;
            break;
        }
        const MixerBuffer* queued = (*buffer)->queueNext;
        if (queued == nullptr || queued->data == nullptr)
            return false;
        *frame -= length;
        *buffer = queued;
    }
    return true;
}

template <typename T> float SampleToFloat(const void* data, uint32_t index);

template <> float SampleToFloat<uint8_t>(const void* data, uint32_t index)
{
    return (static_cast<float>(static_cast<const uint8_t*>(data)[index]) - 128.0f) * 0.0078125f;
}

template <> float SampleToFloat<int16_t>(const void* data, uint32_t index)
{
    int16_t value;
    memcpy(&value, static_cast<const uint8_t*>(data) + index * 2u, 2); // WAV data sits at any offset
    return static_cast<float>(value) * (1.0f / 32768.0f);
}

template <> float SampleToFloat<float>(const void* data, uint32_t index)
{
    float value;
    memcpy(&value, static_cast<const uint8_t*>(data) + index * 4u, 4);
    return value;
}

// Mixer_Resample: linear interpolation between the current and the next frame, per channel.
template <typename T, int CHANNELS>
int32_t Mixer_Resample(float* out, int32_t wanted, const MixerBuffer* start, const MixerSource* source, uint32_t step)
{
    const MixerBuffer* buffer = start;
    uint32_t frame = source->playPosition;
    uint32_t fraction = source->playFraction;
    // A position set past the end by an offset is brought back into the data first.
    if (frame >= static_cast<uint32_t>(buffer->length) && !StepPosition(source, &buffer, &frame, &fraction, 0))
        return 0;
    const MixerBuffer* nextBuffer;
    uint32_t nextFrame;
    NextFrame(source, buffer, frame, &nextBuffer, &nextFrame);
    for (int32_t i = 0; i < wanted; ++i)
    {
        const float t = static_cast<float>(fraction) * (1.0f / static_cast<float>(FRACTION_ONE));
        for (int ch = 0; ch < CHANNELS; ++ch)
        {
            const float current = SampleToFloat<T>(buffer->data, frame * CHANNELS + ch);
            const float next = SampleToFloat<T>(nextBuffer->data, nextFrame * CHANNELS + ch);
            out[i * CHANNELS + ch] = current * (1.0f - t) + next * t;
        }
        if (!StepPosition(source, &buffer, &frame, &fraction, step))
            return i + 1; // frame i was made from real data; the ones after it are not
        NextFrame(source, buffer, frame, &nextBuffer, &nextFrame);
    }
    return wanted;
}

typedef int32_t (*ResampleFunction)(float*, int32_t, const MixerBuffer*, const MixerSource*, uint32_t);

ResampleFunction PickResampler(int channels, int bytes)
{
    if (channels == 1)
    {
        if (bytes == 1) return &Mixer_Resample<uint8_t, 1>;
        if (bytes == 2) return &Mixer_Resample<int16_t, 1>;
        if (bytes == 4) return &Mixer_Resample<float, 1>;
    }
    else if (channels == 2)
    {
        if (bytes == 1) return &Mixer_Resample<uint8_t, 2>;
        if (bytes == 2) return &Mixer_Resample<int16_t, 2>;
        if (bytes == 4) return &Mixer_Resample<float, 2>;
    }
    return nullptr;
}

float ChannelFactor(int sourceChannels, int outputChannels, int in, int out)
{
    if (sourceChannels == 1)
        return 1.0f;
    if (outputChannels == 1)
        return 0.5f;
    return in == out ? 1.0f : 0.0f;
}

void AddScaled(float* mix, int outputChannels, int j, const float* in, int sourceChannels, int i, int32_t from,
               int32_t to, float gain)
{
    for (int32_t k = from; k < to; ++k)
        mix[k * outputChannels + j] += gain * in[k * sourceChannels + i];
}

// Mixer_RampMix: adds one source's frames, ramping each channel pair's gain over `ramp` frames.
void Mixer_RampMix(int sourceChannels, const float* in, int outputChannels, float* mix, const float* previous,
                   const float* gains, int32_t ramp, int32_t frames)
{
    for (int i = 0; i < sourceChannels; ++i)
    {
        for (int j = 0; j < outputChannels; ++j)
        {
            const float m = ChannelFactor(sourceChannels, outputChannels, i, j);
            if (m == 0.0f)
                continue;
            float g0 = previous[j] * m;
            const float g1 = gains[j] * m;
            const float d = ramp != 0 ? (g1 - g0) / static_cast<float>(ramp) : 0.0f;
            if (std::fabs(d) > 1.1920929e-7f)
            {
                const int32_t limit = ramp < frames ? ramp : frames;
                int32_t k = 0;
                for (; k < limit; ++k)
                {
                    mix[k * outputChannels + j] += g0 * in[k * sourceChannels + i];
                    g0 += d;
                }
                if (k == ramp)
                    g0 = g1;
                if (k < frames && std::fabs(g0) > 0.001f)
                    AddScaled(mix, outputChannels, j, in, sourceChannels, i, k, frames, g0);
            }
            else if (std::fabs(g0) > 0.001f)
                AddScaled(mix, outputChannels, j, in, sourceChannels, i, 0, frames, g0);
        }
    }
}

float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void Normalise(float* v)
{
    const float length = std::sqrt(Dot(v, v));
    if (length != 0.0f)
    {
        v[0] /= length;
        v[1] /= length;
        v[2] /= length;
    }
}

void Project(const float* right, const float* up, const float* back, const float* v, float* out)
{
    out[0] = Dot(right, v);
    out[1] = Dot(up, v);
    out[2] = Dot(back, v);
}

float InverseDistance(float d, float r, float f)
{
    if (r <= 0.0f)
        return 1.0f;
    const float divisor = r + f * (d - r);
    return divisor > 0.0f ? r / divisor : 1.0f;
}

float LinearDistance(float d, float r, float m, float f)
{
    if (m == r)
        return 1.0f;
    return 1.0f - f * ((d < m ? d : m) - r) / (m - r);
}

float ExponentDistance(float d, float r, float f)
{
    if (d > 0.0f && r > 0.0f)
        return static_cast<float>(std::pow(static_cast<double>(d) / r, -static_cast<double>(f)));
    return 1.0f;
}

float Attenuation(int32_t model, float d, float r, float m, float f)
{
    float dc = d < r ? r : d;
    dc = dc > m ? m : dc;
    switch (model)
    {
    case AL_INVERSE_DISTANCE: return InverseDistance(d, r, f);
    case AL_INVERSE_DISTANCE_CLAMPED: return (m < r || r <= 0.0f) ? 1.0f : InverseDistance(dc, r, f);
    case AL_LINEAR_DISTANCE: return LinearDistance(d, r, m, f);
    case AL_LINEAR_DISTANCE_CLAMPED: return m < r ? 1.0f : LinearDistance(dc, r, m, f);
    case AL_EXPONENT_DISTANCE: return ExponentDistance(d, r, f);
    case AL_EXPONENT_DISTANCE_CLAMPED: return m < r ? 1.0f : ExponentDistance(dc, r, f);
    case AL_INVERSE_DISTANCE_FADED:
    {
        const float divisor = f * (dc - r) + r;
        if (m <= r || r <= 0.0f || divisor <= 0.0f)
            return 1.0f;
        const double fade = std::pow((static_cast<double>(m) - dc) / (static_cast<double>(m) - r), static_cast<double>(dc) / m);
        return static_cast<float>(fade) * r / divisor;
    }
    case AL_EXPONENT_DISTANCE_FADED:
    {
        if (m <= r || r <= 0.0f)
            return 1.0f;
        const double fade = std::pow((static_cast<double>(m) - dc) / (static_cast<double>(m) - r), static_cast<double>(dc) / m);
        const double falloff = std::pow(static_cast<double>(dc) / r, -static_cast<double>(f));
        return static_cast<float>(fade) * static_cast<float>(falloff);
    }
    default: return 1.0f;
    }
}

void SortSpeakers(int count, const int* slots, const float* angles, float* sortedAngles,
                 int* sortedSlots)
{
    for (int i = 0; i < count; ++i)
    {
        sortedAngles[i] = angles[i];
        sortedSlots[i] = slots[i];
    }
    // Ascending angle order for the pair search.
    for (int i = 1; i < count; ++i)
        for (int k = i; k > 0 && sortedAngles[k] < sortedAngles[k - 1]; --k)
        {
            const float a = sortedAngles[k];
            sortedAngles[k] = sortedAngles[k - 1];
            sortedAngles[k - 1] = a;
            const int s = sortedSlots[k];
            sortedSlots[k] = sortedSlots[k - 1];
            sortedSlots[k - 1] = s;
        }
}
} // namespace

// Clock -----------------------------------------------------------------------------------------

void Mixer_SetClock(Mixer_TimeFunction time, Mixer_SleepFunction sleep)
{
    s_timeFunction.store(time);
    s_sleepFunction.store(sleep);
}

int64_t Mixer_Time()
{
    const Mixer_TimeFunction function = s_timeFunction.load();
    return function != nullptr ? function() : Timing_Time();
}

void Mixer_SleepMs(int64_t milliseconds)
{
    const Mixer_SleepFunction function = s_sleepFunction.load();
    if (function != nullptr)
        function(milliseconds);
    else
        Thread_SleepMs(milliseconds);
}

int64_t Mixer_GetLastMixTime() { return s_lastMixTime.load(); }
void Mixer_SetLastMixTime(int64_t time) { s_lastMixTime.store(time); }

const char* Mixer_GetConfigValue(const char* block, const char* key, const char* defaultValue) { return defaultValue; }
int32_t Mixer_GetConfigValueInt(const char* block, const char* key, int32_t defaultValue) { return defaultValue; }
bool Mixer_GetConfigValueBool(const char* block, const char* key, bool defaultValue) { return defaultValue; }

// Formats ---------------------------------------------------------------------------------------

int Mixer_FormatChannels(int32_t format)
{
    switch (format)
    {
    case AL_FORMAT_MONO8: case AL_FORMAT_MONO16: case AL_FORMAT_MONO_FLOAT32: case AL_FORMAT_MONO_DOUBLE_EXT: return 1;
    case AL_FORMAT_STEREO8: case AL_FORMAT_STEREO16: case AL_FORMAT_STEREO_FLOAT32: case AL_FORMAT_STEREO_DOUBLE_EXT: return 2;
    case AL_FORMAT_QUAD8_LOKI: case AL_FORMAT_QUAD16_LOKI: case AL_FORMAT_QUAD8: case AL_FORMAT_QUAD16: case AL_FORMAT_QUAD32: return 4;
    case AL_FORMAT_51CHN8: case AL_FORMAT_51CHN16: case AL_FORMAT_51CHN32: return 6;
    case AL_FORMAT_61CHN8: case AL_FORMAT_61CHN16: case AL_FORMAT_61CHN32: return 7;
    case AL_FORMAT_71CHN8: case AL_FORMAT_71CHN16: case AL_FORMAT_71CHN32: return 8;
    default: return 0;
    }
}

int Mixer_FormatBytes(int32_t format)
{
    switch (format)
    {
    case AL_FORMAT_MONO8: case AL_FORMAT_STEREO8: case AL_FORMAT_QUAD8_LOKI: case AL_FORMAT_QUAD8:
    case AL_FORMAT_51CHN8: case AL_FORMAT_61CHN8: case AL_FORMAT_71CHN8: return 1;
    case AL_FORMAT_MONO16: case AL_FORMAT_STEREO16: case AL_FORMAT_QUAD16_LOKI: case AL_FORMAT_QUAD16:
    case AL_FORMAT_51CHN16: case AL_FORMAT_61CHN16: case AL_FORMAT_71CHN16: return 2;
    case AL_FORMAT_MONO_FLOAT32: case AL_FORMAT_STEREO_FLOAT32: case AL_FORMAT_QUAD32:
    case AL_FORMAT_51CHN32: case AL_FORMAT_61CHN32: case AL_FORMAT_71CHN32: return 4;
    case AL_FORMAT_MONO_DOUBLE_EXT: case AL_FORMAT_STEREO_DOUBLE_EXT: return 8;
    default: return 0;
    }
}

// Panning ---------------------------------------------------------------------------------------

void Mixer_InitPanning(ALCdevice_struct* device)
{
    int slots[9] = {};
    float angles[9] = {};
    int count;
    switch (device->format)
    {
    case AL_FORMAT_MONO8:
    case AL_FORMAT_MONO16:
    case AL_FORMAT_MONO_FLOAT32:
        count = 1;
        slots[0] = SPEAKER_FRONT_CENTER;
        angles[0] = 0.0f;
        break;
    default: // stereo; no device of the engine opens the wider layouts
        count = 2;
        slots[0] = SPEAKER_FRONT_LEFT;
        slots[1] = SPEAKER_FRONT_RIGHT;
        angles[0] = -PI / 2.0f;
        angles[1] = PI / 2.0f;
        break;
    }
    // A "layout" value would move the speakers; the look-up always answers the built-in layout.
    (void)Mixer_GetConfigValue(nullptr, "layout", "");
    (void)Mixer_GetConfigValueBool(nullptr, "stereodup", false);
    (void)Mixer_GetConfigValueBool(nullptr, "scalemix", false);

    device->outputChannels = count;
    for (int j = 0; j < 9; ++j)
        device->speakerSlot[j] = j < count ? slots[j] : 0;
    memset(device->panning, 0, sizeof(device->panning));
    if (count == 1)
    {
        for (int t = 0; t < MIXER_PANNING_ROWS; ++t)
            device->panning[t][slots[0]] = 1.0f;
        return;
    }
    float sortedAngles[9];
    int sortedSlots[9];
    SortSpeakers(count, slots, angles, sortedAngles, sortedSlots);
    for (int t = 0; t < MIXER_PANNING_ROWS; ++t)
    {
        float theta;
        if (t < 128)
            theta = std::atan(static_cast<float>(t) / static_cast<float>(128 - t));
        else if (t < 256)
            theta = std::atan(static_cast<float>(t - 128) / static_cast<float>(256 - t)) + PI / 2.0f;
        else if (t < 384)
            theta = std::atan(static_cast<float>(t - 256) / static_cast<float>(384 - t)) - PI;
        else
            theta = std::atan(static_cast<float>(t - 384) / static_cast<float>(512 - t)) - PI / 2.0f;
        bool found = false;
        for (int k = 0; k + 1 < count; ++k)
        {
            if (sortedAngles[k] <= theta && theta < sortedAngles[k + 1])
            {
                const float u = (theta - sortedAngles[k]) * (PI / 2.0f) / (sortedAngles[k + 1] - sortedAngles[k]);
                device->panning[t][sortedSlots[k]] = std::cos(u);
                device->panning[t][sortedSlots[k + 1]] = std::sin(u);
                found = true;
                break;
            }
        }
        if (!found)
        {
            // Behind: between the last speaker and the first one, going round.
            const float first = sortedAngles[0];
            const float last = sortedAngles[count - 1];
            const float angle = theta < first ? theta + 2.0f * PI : theta;
            const float u = (angle - last) * (PI / 2.0f) / (first + 2.0f * PI - last);
            device->panning[t][sortedSlots[count - 1]] = std::cos(u);
            device->panning[t][sortedSlots[0]] = std::sin(u);
        }
    }
}

// Gains -----------------------------------------------------------------------------------------

void Mixer_CalcSourceGains(MixerSource* source, MixerContext* context, ALCdevice_struct* device, float* out)
{
    float position[3];
    float direction[3];
    float sourceVelocity[3];
    float listenerVelocity[3];
    if (!source->relative)
    {
        float at[3] = {context->listenerAt[0], context->listenerAt[1], context->listenerAt[2]};
        float up[3] = {context->listenerUp[0], context->listenerUp[1], context->listenerUp[2]};
        Normalise(at);
        Normalise(up);
        float right[3] = {at[1] * up[2] - at[2] * up[1], at[2] * up[0] - at[0] * up[2], at[0] * up[1] - at[1] * up[0]};
        Normalise(right);
        const float back[3] = {-at[0], -at[1], -at[2]};
        const float relative[3] = {source->position[0] - context->listenerPosition[0],
                                   source->position[1] - context->listenerPosition[1],
                                   source->position[2] - context->listenerPosition[2]};
        Project(right, up, back, relative, position);
        Project(right, up, back, source->direction, direction);
        Project(right, up, back, source->velocity, sourceVelocity);
        Project(right, up, back, context->listenerVelocity, listenerVelocity);
    }
    else
    {
        memcpy(position, source->position, sizeof(position));
        memcpy(direction, source->direction, sizeof(direction));
        memcpy(sourceVelocity, source->velocity, sizeof(sourceVelocity));
        memset(listenerVelocity, 0, sizeof(listenerVelocity));
    }

    const float distance = std::sqrt(Dot(position, position));
    float toListener[3] = {0.0f, 0.0f, 0.0f};
    if (distance != 0.0f)
        for (int i = 0; i < 3; ++i)
            toListener[i] = -position[i] / distance;
    Normalise(direction);

    const float r = source->referenceDistance;
    const float attenuation = Attenuation(source->distanceModel, distance, r, source->maxDistance, source->rolloffFactor);

    // Cone; the angles are compared as stored.
    float dot = Dot(direction, toListener);
    dot = dot > 1.0f ? 1.0f : (dot < -1.0f ? -1.0f : dot);
    const float angle = std::acos(dot) * 180.0f / 3.1415927f;
    const float inner = source->coneInnerAngle;
    const float outer = source->coneOuterAngle;
    float cone = 1.0f;
    if (angle > outer)
        cone = source->coneOuterGain;
    else if (angle >= inner && outer > inner)
        cone = 1.0f + (source->coneOuterGain - 1.0f) * (angle - inner) / (outer - inner);

    float gain = attenuation * source->targetGain * cone;
    if (gain > source->maxGain)
        gain = source->maxGain;
    if (gain < source->minGain)
        gain = source->minGain;
    const float dry = context->listenerGain * gain;

    for (int j = 0; j < 9; ++j)
        out[j] = 0.0f;
    const int channels = device->outputChannels < 9 ? device->outputChannels : 9;
    if (source->nonSpatial)
    {
        for (int j = 0; j < channels; ++j)
            out[j] = dry;
        out[9] = 1.0f;
        return;
    }

    float pitch = 1.0f;
    const float df = context->dopplerFactor * source->dopplerFactor;
    if (df != 0.0f)
    {
        const float s = context->dopplerVelocity * context->speedOfSound;
        const float limit = s / df;
        float vs = Dot(sourceVelocity, toListener);
        float vl = Dot(listenerVelocity, toListener);
        if (vs >= limit)
            vs = limit - 1.0f;
        else if (vs <= -limit)
            vs = 1.0f - limit;
        if (vl >= limit)
            vl = limit - 1.0f;
        else if (vl <= -limit)
            vl = 1.0f - limit;
        pitch = (s - vl * df) / (s - vs * df);
    }
    out[9] = pitch;

    const float reach = distance > r ? distance : r;
    float x = 0.0f;
    float z = 0.0f;
    if (reach > 0.0f)
    {
        x = position[0] / reach;
        z = position[2] / reach;
    }
    float directionGain = std::sqrt(x * x + z * z);
    if (directionGain > 1.0f)
        directionGain = 1.0f;
    const float sum = std::fabs(x) + std::fabs(z);
    const int l = sum > 0.0f ? Number_ToInt32(std::fabs(x) * 128.0f / sum + 0.5f) : 0;
    int t = z <= 0.0f ? l : 256 - l;
    if (x < 0.0f)
        t = 512 - t;
    t %= MIXER_PANNING_ROWS;
    const float ambient = 1.0f / std::sqrt(static_cast<float>(device->outputChannels));
    for (int j = 0; j < channels; ++j)
    {
        const int slot = device->speakerSlot[j];
        if (slot == SPEAKER_LOW_FREQUENCY)
            out[j] = dry;
        else
            out[j] = (device->panning[t][slot] * directionGain + ambient * (1.0f - directionGain)) * dry;
    }
}

// Mixing ----------------------------------------------------------------------------------------

namespace
{
// Releases the context locked by Mixer_LockCurrent.
struct ContextHold
{
    explicit ContextHold(MixerContext* held) : context(held) {}
    ~ContextHold() { Mixer_UnlockContext(context); }
    ContextHold(const ContextHold&) = delete;
    ContextHold& operator=(const ContextHold&) = delete;
    MixerContext* context;
};

bool Audible(const MixerSource* source, const ALCdevice_struct* device)
{
    return source->state == AL_PLAYING && source->current != nullptr && (source->listenerMask & device->listenerMask) != 0;
}
} // namespace

void Mixer_MixBlock(ALCdevice_struct* device, void* output, int32_t frames)
{
    if (frames <= 0)
        return;
    MixerContext* context = Mixer_LockCurrent();
    if (context == nullptr)
        return;
    ContextHold hold(context);

    int maxChannels = 1;
    for (MixerSource* source = context->sourceHead; source != nullptr; source = source->next)
        if (Audible(source, device))
        {
            const int channels = Mixer_FormatChannels(source->current->format);
            maxChannels = channels > maxChannels ? channels : maxChannels;
        }
    const int outputChannels = device->outputChannels;
    EnsureScratch(s_mixBuffer, s_mixCapacity, static_cast<int64_t>(frames) * outputChannels);
    EnsureScratch(s_resampleBuffer, s_resampleCapacity, static_cast<int64_t>(frames) * maxChannels);
    memset(s_mixBuffer, 0, static_cast<size_t>(frames) * outputChannels * sizeof(float));

    const int64_t lastMix = s_lastMixTime.load();
    for (MixerSource* source = context->sourceHead; source != nullptr; source = source->next)
    {
        if (!Audible(source, device))
            continue;
        const MixerBuffer* buffer = source->current;

        // A source played between two blocks starts part-way into this one.
        int32_t offset = 0;
        int32_t count = frames;
        source->lateStart = 0;
        const int64_t q = static_cast<int64_t>(buffer->frequency) * (source->startTime - lastMix);
        if (source->playPosition == 0 && lastMix > 0 && q >= 1000000)
        {
            const int64_t s = q / 1000000;
            if (s < frames)
            {
                offset = static_cast<int32_t>(s);
                count = frames - offset;
                source->lateStart = count;
            }
        }

        bool firstMix = false;
        float gains[10];
        if (source->firstMix)
        {
            source->gain = source->targetGain;
            Mixer_CalcSourceGains(source, context, device, gains);
            memcpy(source->previousGains, gains, sizeof(source->previousGains));
            source->firstMix = 0;
            firstMix = true;
        }
        Mixer_CalcSourceGains(source, context, device, gains);

        const int channels = Mixer_FormatChannels(buffer->format);
        const int bytes = Mixer_FormatBytes(buffer->format);
        const ResampleFunction resample = PickResampler(channels, bytes);
        if (resample == nullptr || buffer->data == nullptr)
        {
            ReleaseLog("no mixing function for %d source channels %d source bytes\n", channels, bytes);
            continue;
        }
        source->dopplerPitch = gains[9];
        const int32_t produced = resample(s_resampleBuffer, count, buffer, source, SourceStep(source, buffer, device));
        Mixer_RampMix(channels, s_resampleBuffer, outputChannels, s_mixBuffer + static_cast<int64_t>(offset) * outputChannels,
                      source->previousGains, gains, firstMix ? 0 : count, produced);
        memcpy(source->previousGains, gains, sizeof(source->previousGains));
        source->gain = source->targetGain;
    }

    const int64_t samples = static_cast<int64_t>(frames) * outputChannels;
    const int outputBytes = Mixer_FormatBytes(device->format);
    if (outputBytes == 4)
        memcpy(output, s_mixBuffer, static_cast<size_t>(samples) * sizeof(float));
    else if (outputBytes == 2)
    {
        int16_t* out = static_cast<int16_t*>(output);
        for (int64_t i = 0; i < samples; ++i)
        {
            const float v = s_mixBuffer[i] * 32768.0f;
            out[i] = v > 32767.0f ? 32767 : (v < -32768.0f ? -32768 : static_cast<int16_t>(Number_ToInt32(v)));
        }
    }
    s_lastMixTime.store(Mixer_Time());
}

void Mixer_AdvanceSources(ALCdevice_struct* device, int32_t frames)
{
    MixerContext* context = Mixer_LockCurrent();
    if (context == nullptr)
        return;
    ContextHold hold(context);
    for (MixerSource* source = context->sourceHead; source != nullptr; source = source->next)
    {
        if (source->state != AL_PLAYING || source->current == nullptr)
            continue;
        const int32_t n = source->lateStart >= 1 ? source->lateStart : frames;
        source->lateStart = 0; // lives for one block
        const uint64_t step = SourceStep(source, source->current, device);
        const uint64_t acc = step * static_cast<uint64_t>(n > 0 ? n : 0) + source->playFraction;
        uint64_t position = static_cast<uint64_t>(source->playPosition) + (acc >> FRACTION_BITS);
        source->playFraction = static_cast<uint32_t>(acc & FRACTION_MASK);
        while (source->current != nullptr && position >= static_cast<uint64_t>(source->current->length))
        {
            const uint64_t length = static_cast<uint64_t>(source->current->length);
            if (source->looping && length > 0)
            {
                position %= length;
                break;
            }
            position -= length < position ? length : position;
            if (source->queueHead == nullptr)
            {
                // Attached with AL_BUFFER: stops and keeps its buffer, rewound.
                source->state = AL_STOPPED;
                position = 0;
                break;
            }
            source->buffersProcessed += 1;
            source->current = source->current->queueNext;
            if (source->current == nullptr)
            {
                source->state = AL_STOPPED;
                position = 0;
            }
        }
        source->playPosition = static_cast<uint32_t>(position);
    }
}
