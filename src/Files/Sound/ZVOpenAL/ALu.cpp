// Block mixing: resample every audible source into float, ramp its gains, sum, convert.
#include "Files/Sound/ZVOpenAL/ALu.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>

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
// Read positions are held as a whole frame plus a 14-bit fraction, so 16384 stands for one frame
// and a step of 24576 moves one and a half source frames per output frame. The mask only works
// because FRACTION_ONE is a power of two.
constexpr uint32_t FRACTION_BITS = 14;
constexpr uint32_t FRACTION_ONE = 1u << FRACTION_BITS;
constexpr uint32_t FRACTION_MASK = FRACTION_ONE - 1;
constexpr float PI = 3.14159265358979f;

// Mixer_Time and Mixer_SleepMs load these without holding the context lock, so they have to be
// atomic.
std::atomic<Mixer_TimeFunction> s_timeFunction{nullptr};
std::atomic<Mixer_SleepFunction> s_sleepFunction{nullptr};
std::atomic<int64_t> s_lastMixTime{0};

// Scratch that lives for the run and only grows; used under the context lock.
float* s_mixBuffer = nullptr;
int64_t s_mixCapacity = 0;
float* s_resampleBuffer = nullptr;
int64_t s_resampleCapacity = 0;

// Growing frees the old block before the new one is taken, so nothing in the buffer survives a
// call that grows it. Call this before filling a buffer, and don't keep a pointer to the old block
// across it.
void EnsureScratch(float*& buffer, int64_t& capacity, int64_t needed)
{
    if (needed <= capacity)
        return;
    MemoryManager_Free(buffer);
    buffer = static_cast<float*>(MemoryManager_Alloc(static_cast<uint64_t>(needed) * sizeof(float), MIXER_FILE, __LINE__, true));
    capacity = needed;
}

// Source frames per output frame, scaled by 16384: a 22050 Hz buffer on a 44100 Hz device at pitch
// 1 gives 0.5 * 16384 = 8192. Mixing and Mixer_AdvanceSources both take their step from here,
// which keeps the stored position in agreement with what was heard.
uint32_t SourceStep(const MixerSource* source, const MixerBuffer* buffer, const ALCdevice_struct* device)
{
    const float step = source->dopplerPitch * source->pitch * static_cast<float>(buffer->frequency) /
                       static_cast<float>(device->frequency) * static_cast<float>(FRACTION_ONE);
    // Written as a negated test so that a step that is not a number also ends up as 0, along with
    // zero and negative pitches. A step of 0 holds the source on its current frame.
    if (!(step > 0.0f))
        return 0;
    // The cap of 1 << 30 is 65536 frames per output frame. Added to a fraction below 16384 it
    // still fits in 32 bits, which StepPosition relies on.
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
    // This frame is only the second point of the interpolation; the read position itself is moved
    // by StepPosition. Both make the same choice of looping first, then the queue.
    const uint32_t following = frame + 1;
    if (following < length)
    {
        *nextBuffer = buffer;
        *nextFrame = following;
        return;
    }
    // For the last frame of a buffer `over` is 0, so a looping source interpolates towards frame 0
    // and a queued one towards the first frame of the following buffer, leaving no gap at the
    // join.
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
    // The fraction's carry has been moved into the frame by now: frame 10 with fraction 12000 and
    // step 8192 has become frame 11 with fraction 3808. This is a loop because one large step can
    // pass over several short queued buffers. With a step of 0 it only brings an out-of-range
    // frame back.
    while (*frame >= static_cast<uint32_t>((*buffer)->length))
    {
        const uint32_t length = static_cast<uint32_t>((*buffer)->length);
        // An empty buffer ends the data here, which also keeps the modulo below from dividing by
        // zero.
        if (length == 0)
            return false;
        // Looping is tested before the queue, so a looping source repeats the buffer it is in and
        // does not go on to the next one. Frame 105 of a 100-frame buffer becomes frame 5.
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

// Only the three specialisations below have a body, so these are the sample types Mixer_Resample
// can be built for. `index` counts samples, not frames: a stereo caller passes frame * 2 +
// channel.
template <typename T> float SampleToFloat(const void* data, uint32_t index);

template <> float SampleToFloat<uint8_t>(const void* data, uint32_t index)
{
    // Unsigned 8-bit samples are centred on 128: 128 becomes 0, 0 becomes -1 and 255 becomes
    // 0.9921875.
    return (static_cast<float>(static_cast<const uint8_t*>(data)[index]) - 128.0f) * 0.0078125f;
}

template <> float SampleToFloat<int16_t>(const void* data, uint32_t index)
{
    int16_t value;
    memcpy(&value, static_cast<const uint8_t*>(data) + index * 2u, 2); // WAV data sits at any offset
    // The scale is a power of two, so the multiplication is exact: -32768 becomes -1 and 32767
    // stays just under 1.
    return static_cast<float>(value) * (1.0f / 32768.0f);
}

template <> float SampleToFloat<float>(const void* data, uint32_t index)
{
    float value;
    memcpy(&value, static_cast<const uint8_t*>(data) + index * 4u, 4);
    return value;
}

// Linear interpolation of one output frame from the frames it lies between (the scalar form every
// vector path below reproduces bit for bit: the same multiplies and adds in the same order).
template <typename T, int CHANNELS>
inline void InterpolateFrame(float* out, const void* data, uint32_t frame, const void* nextData, uint32_t nextFrame,
                             uint32_t fraction)
{
    // A fraction of 4096 gives t = 0.25, so the output is three quarters of the current frame and
    // one quarter of the next.
    const float t = static_cast<float>(fraction) * (1.0f / static_cast<float>(FRACTION_ONE));
    for (int ch = 0; ch < CHANNELS; ++ch)
    {
        const float current = SampleToFloat<T>(data, frame * CHANNELS + ch);
        const float next = SampleToFloat<T>(nextData, nextFrame * CHANNELS + ch);
        out[ch] = current * (1.0f - t) + next * t;
    }
}

// Turns four fractions into weights from 0 up to but not including 1. They are below 16384, so the
// signed conversion is exact, and so is the scaling by a power of two; the results equal the
// scalar t.
inline __m128 Weight(uint32_t f0, uint32_t f1, uint32_t f2, uint32_t f3)
{
    const __m128i f = _mm_setr_epi32(static_cast<int32_t>(f0), static_cast<int32_t>(f1), static_cast<int32_t>(f2),
                                     static_cast<int32_t>(f3));
    return _mm_mul_ps(_mm_cvtepi32_ps(f), _mm_set1_ps(1.0f / static_cast<float>(FRACTION_ONE)));
}

// Keep the form current * (1 - t) + next * t. Rewriting it as current + (next - current) * t
// rounds differently and would no longer match InterpolateFrame.
inline __m128 Lerp(__m128 current, __m128 next, __m128 t)
{
    return _mm_add_ps(_mm_mul_ps(current, _mm_sub_ps(_mm_set1_ps(1.0f), t)), _mm_mul_ps(next, t));
}

// n output frames whose current and next frames both lie in `data`: frame k reads the frame
// `frame` + ((fraction + k * step) >> 14) and the one after it.
template <typename T, int CHANNELS>
void ResampleRun(float* out, int32_t n, const void* data, uint32_t frame, uint32_t fraction, uint32_t step)
{
    // The position is 64 bits wide because step can be as large as 1 << 30, and a handful of such
    // steps would overflow 32 bits. It starts at the fraction alone; `at` adds the run's first
    // frame back in.
    uint64_t pos = fraction;
    int32_t k = 0;
    const auto at = [&](uint64_t p) { return frame + static_cast<uint32_t>(p >> FRACTION_BITS); };
    const auto part = [](uint64_t p) { return static_cast<uint32_t>(p & FRACTION_MASK); };
    const auto* bytes = static_cast<const uint8_t*>(data);
    if constexpr (std::is_same_v<T, int16_t> && CHANNELS == 1)
    {
        // The current and next samples are one 32-bit word.
        const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
        // Each 4-byte load covers the sample at the position and the one after it. The caller has
        // bounded the run so that this second sample is still inside the buffer.
        for (; k + 4 <= n; k += 4)
        {
            uint32_t w[4];
            uint32_t f[4];
            for (int j = 0; j < 4; ++j)
            {
                memcpy(&w[j], bytes + static_cast<size_t>(at(pos)) * 2u, 4);
                f[j] = part(pos);
                pos += step;
            }
            const __m128i x = _mm_setr_epi32(static_cast<int32_t>(w[0]), static_cast<int32_t>(w[1]),
                                             static_cast<int32_t>(w[2]), static_cast<int32_t>(w[3]));
            // The current sample is the low half of each word and the next one the high half.
            // Shifting left and then arithmetically right extends the sign of the low half; a
            // right shift alone does it for the high half. The word 0xFFFF0001 gives current 1 and
            // next -1.
            const __m128 current = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(x, 16), 16)), scale);
            const __m128 next = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(x, 16)), scale);
            _mm_storeu_ps(out + k, Lerp(current, next, Weight(f[0], f[1], f[2], f[3])));
        }
    }
    else if constexpr (std::is_same_v<T, int16_t> && CHANNELS == 2)
    {
        // Both frames of an output frame are one 64-bit word: left, right, next left, next right.
        const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
        for (; k + 2 <= n; k += 2)
        {
            uint64_t w0;
            uint64_t w1;
            memcpy(&w0, bytes + static_cast<size_t>(at(pos)) * 4u, 8);
            const uint32_t f0 = part(pos);
            pos += step;
            memcpy(&w1, bytes + static_cast<size_t>(at(pos)) * 4u, 8);
            const uint32_t f1 = part(pos);
            pos += step;
            const __m128i x = _mm_set_epi64x(static_cast<int64_t>(w1), static_cast<int64_t>(w0));
            const __m128i y = _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 1, 2, 0)); // both currents, then both nexts
            // Pairing each 16-bit value with itself and shifting right by 16 sign-extends it to 32
            // bits. The low half of y holds the currents of both output frames, the high half
            // their nexts.
            const __m128 current = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(y, y), 16)), scale);
            const __m128 next = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(y, y), 16)), scale);
            // Left and right of one frame share a fraction, so each weight appears twice.
            _mm_storeu_ps(out + k * 2, Lerp(current, next, Weight(f0, f0, f1, f1)));
        }
    }
    else if constexpr (CHANNELS == 1)
    {
        // 8-bit and float samples are gathered one at a time through SampleToFloat; only the
        // interpolation is done four wide.
        for (; k + 4 <= n; k += 4)
        {
            float c[4];
            float x[4];
            uint32_t f[4];
            for (int j = 0; j < 4; ++j)
            {
                const uint32_t i = at(pos);
                c[j] = SampleToFloat<T>(data, i);
                x[j] = SampleToFloat<T>(data, i + 1);
                f[j] = part(pos);
                pos += step;
            }
            _mm_storeu_ps(out + k, Lerp(_mm_loadu_ps(c), _mm_loadu_ps(x), Weight(f[0], f[1], f[2], f[3])));
        }
    }
    else
    {
        // The stereo form of the same: samples i * 2 and i * 2 + 1 are the current frame, i * 2 +
        // 2 and i * 2 + 3 the one after it.
        for (; k + 2 <= n; k += 2)
        {
            float c[4];
            float x[4];
            uint32_t f[2];
            for (int j = 0; j < 2; ++j)
            {
                const uint32_t i = at(pos);
                c[j * 2] = SampleToFloat<T>(data, i * 2);
                c[j * 2 + 1] = SampleToFloat<T>(data, i * 2 + 1);
                x[j * 2] = SampleToFloat<T>(data, i * 2 + 2);
                x[j * 2 + 1] = SampleToFloat<T>(data, i * 2 + 3);
                f[j] = part(pos);
                pos += step;
            }
            _mm_storeu_ps(out + k * 2, Lerp(_mm_loadu_ps(c), _mm_loadu_ps(x), Weight(f[0], f[0], f[1], f[1])));
        }
    }
    // The frames left over from the vector loops, or too few to enter them, continue from the same
    // pos, so the split leaves no seam.
    for (; k < n; ++k)
    {
        InterpolateFrame<T, CHANNELS>(out + k * CHANNELS, data, at(pos), data, at(pos) + 1, part(pos));
        pos += step;
    }
}

// The samples a run reads, as floats: `samples` samples from sample `first` on, converted as
// SampleToFloat converts them.
float* s_spanBuffer = nullptr;
// Counted in floats, not frames. Mixer_MixBlock sizes the buffer before any source is resampled;
// ResampleSpan only compares against it and never grows it.
int64_t s_spanCapacity = 0;

template <typename T> void SpanToFloat(float* out, const void* data, uint32_t first, int64_t samples)
{
    // Rebased to the first sample of the run, so the loops below count from 0.
    const auto* bytes = static_cast<const uint8_t*>(data) + static_cast<size_t>(first) * sizeof(T);
    int64_t i = 0;
    if constexpr (std::is_same_v<T, float>)
    {
        memcpy(out, bytes, static_cast<size_t>(samples) * sizeof(float));
        return;
    }
    else if constexpr (std::is_same_v<T, int16_t>)
    {
        const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
        for (; i + 8 <= samples; i += 8)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i * 2));
            // Doubling each 16-bit value and shifting right by 16 extends its sign, four samples
            // at a time.
            const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
            const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
            _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(low), scale));
            _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(high), scale));
        }
    }
    else
    {
        const __m128 middle = _mm_set1_ps(128.0f);
        const __m128 scale = _mm_set1_ps(0.0078125f);
        const __m128i zero = _mm_setzero_si128();
        for (; i + 8 <= samples; i += 8)
        {
            // Loads exactly 8 bytes, so no byte past the run is touched. Interleaving with zeros
            // widens the samples without a sign, as 8-bit samples are unsigned.
            const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + i)), zero);
            const __m128 low = _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero));
            const __m128 high = _mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero));
            _mm_storeu_ps(out + i, _mm_mul_ps(_mm_sub_ps(low, middle), scale));
            _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_sub_ps(high, middle), scale));
        }
    }
    // Up to seven samples remain for the integer formats. `bytes` already includes `first`, so the
    // index is relative to the run.
    for (; i < samples; ++i)
        out[i] = SampleToFloat<T>(bytes, static_cast<uint32_t>(i));
}

// The interpolation of a run over its samples as floats (frame 0 of `span` is the run's first
// frame); the weights' 14-bit fractions are the low bits of the positions, kept in vector lanes.
template <int CHANNELS> void InterpolateSpan(float* out, int32_t n, const float* span, uint32_t fraction, uint32_t step)
{
    // Needs one more frame in the span than the last position it reads, as each output uses frame
    // i and frame i + 1; ResampleSpan converts that extra frame.
    uint64_t pos = fraction;
    int32_t k = 0;
    const __m128i mask = _mm_set1_epi32(static_cast<int32_t>(FRACTION_MASK));
    const __m128 scale = _mm_set1_ps(1.0f / static_cast<float>(FRACTION_ONE));
    const auto at = [](uint64_t p) { return static_cast<size_t>(p >> FRACTION_BITS); };
    if constexpr (CHANNELS == 1)
    {
        // The lanes are the positions of four output frames cut to 32 bits. They may wrap, because
        // only their low 14 bits are used and wrapping at 32 bits leaves those unchanged. The
        // frame indices come from the 64-bit pos instead.
        __m128i lanes = _mm_setr_epi32(static_cast<int32_t>(pos), static_cast<int32_t>(pos + step),
                                       static_cast<int32_t>(pos + 2ull * step), static_cast<int32_t>(pos + 3ull * step));
        const __m128i advance = _mm_set1_epi32(static_cast<int32_t>(4u * step));
        for (; k + 4 <= n; k += 4)
        {
            const size_t i0 = at(pos);
            const size_t i1 = at(pos + step);
            const size_t i2 = at(pos + 2ull * step);
            const size_t i3 = at(pos + 3ull * step);
            pos += 4ull * step;
            // Each frame's current and next sample are one 64-bit load.
            const __m128 x = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(span + i0)),
                                          reinterpret_cast<const __m64*>(span + i1));
            const __m128 y = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(span + i2)),
                                          reinterpret_cast<const __m64*>(span + i3));
            // x and y hold current, next, current, next for two output frames each. The even
            // elements are the four currents and the odd ones, taken below, the four nexts.
            const __m128 current = _mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 next = _mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1));
            const __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(lanes, mask)), scale);
            lanes = _mm_add_epi32(lanes, advance);
            _mm_storeu_ps(out + k, Lerp(current, next, t));
        }
    }
    else
    {
        // Two output frames per vector, so each position fills two lanes, one for left and one for
        // right.
        __m128i lanes = _mm_setr_epi32(static_cast<int32_t>(pos), static_cast<int32_t>(pos),
                                       static_cast<int32_t>(pos + step), static_cast<int32_t>(pos + step));
        const __m128i advance = _mm_set1_epi32(static_cast<int32_t>(2u * step));
        for (; k + 2 <= n; k += 2)
        {
            // A frame's current and next frames are four floats in a row.
            const __m128 a = _mm_loadu_ps(span + at(pos) * 2);
            const __m128 b = _mm_loadu_ps(span + at(pos + step) * 2);
            pos += 2ull * step;
            const __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(lanes, mask)), scale);
            lanes = _mm_add_epi32(lanes, advance);
            // The low halves of a and b are the two current frames and the high halves the two
            // next ones. _mm_movehl_ps puts its second operand's half first, hence the swapped
            // arguments.
            _mm_storeu_ps(out + k * 2, Lerp(_mm_movelh_ps(a, b), _mm_movehl_ps(b, a), t));
        }
    }
    for (; k < n; ++k)
    {
        const float t = static_cast<float>(static_cast<uint32_t>(pos & FRACTION_MASK)) * (1.0f / static_cast<float>(FRACTION_ONE));
        const size_t i = at(pos) * CHANNELS;
        for (int ch = 0; ch < CHANNELS; ++ch)
            out[k * CHANNELS + ch] = span[i + ch] * (1.0f - t) + span[i + CHANNELS + ch] * t;
        pos += step;
    }
}

// A run through the float span when its samples fit the span buffer, else (a pitch far above
// the block's own length) straight from the data.
template <typename T, int CHANNELS>
void ResampleSpan(float* out, int32_t n, const void* data, uint32_t frame, uint32_t fraction, uint32_t step)
{
    // Frames the run touches, from its first to its last position, plus the one after the last.
    // 512 output frames at step 16384 and fraction 0 need 511 + 2 = 513. n must be at least 1,
    // which the room computed in Mixer_Resample guarantees.
    const uint64_t frames = ((fraction + static_cast<uint64_t>(n - 1) * step) >> FRACTION_BITS) + 2;
    if (frames * CHANNELS > static_cast<uint64_t>(s_spanCapacity))
    {
        ResampleRun<T, CHANNELS>(out, n, data, frame, fraction, step);
        return;
    }
    // The whole stretch is converted once, so at low pitches, where several output frames read the
    // same source frames, no sample is converted again.
    SpanToFloat<T>(s_spanBuffer, data, frame * CHANNELS, static_cast<int64_t>(frames) * CHANNELS);
    InterpolateSpan<CHANNELS>(out, n, s_spanBuffer, fraction, step);
}

// Mixer_Resample: linear interpolation between the current and the next frame, per channel. The
// frames are made in runs that stay inside one buffer; only the frame at a buffer's end, whose
// next frame comes from a wrap, the queue or itself, is made on its own.
template <typename T, int CHANNELS>
int32_t Mixer_Resample(float* out, int32_t wanted, const MixerBuffer* start, const MixerSource* source, uint32_t step)
{
    // Works on copies of the position and leaves the source unchanged; Mixer_AdvanceSources moves
    // the stored one. Returns how many frames were made, fewer than `wanted` when the data runs
    // out, and the rest of `out` is then not written.
    const MixerBuffer* buffer = start;
    uint32_t frame = source->playPosition;
    uint32_t fraction = source->playFraction;
    // A position set past the end by an offset is brought back into the data first.
    if (frame >= static_cast<uint32_t>(buffer->length) && !StepPosition(source, &buffer, &frame, &fraction, 0))
        return 0;
    int32_t i = 0;
    while (i < wanted)
    {
        const uint32_t length = static_cast<uint32_t>(buffer->length);
        if (frame + 1 < length)
        {
            // Frames k of the run keep frame + ((fraction + k * step) >> 14) at most length - 2.
            const uint64_t room = (static_cast<uint64_t>(length - 1 - frame) << FRACTION_BITS) - fraction;
            // Rounded up, since the frame at the start of the run counts too. With length 100,
            // frame 90, fraction 0 and step 16384, room is 9 * 16384 and fit is 9: frames 90 to
            // 98, whose next frames end at 99. Room is at least 1 because the fraction is below
            // 16384. A step of 0 never leaves the frame, so everything wanted fits.
            const uint64_t fit = step != 0 ? (room + step - 1) / step : static_cast<uint64_t>(wanted);
            const int32_t n = fit < static_cast<uint64_t>(wanted - i) ? static_cast<int32_t>(fit) : wanted - i;
            ResampleSpan<T, CHANNELS>(out + static_cast<int64_t>(i) * CHANNELS, n, buffer->data, frame, fraction, step);
            i += n;
            // The position after n steps is computed in one go in 64 bits, giving the same result
            // as stepping n times. In the example above it lands on frame 99, which the
            // single-frame path then handles.
            const uint64_t acc = static_cast<uint64_t>(fraction) + static_cast<uint64_t>(step) * static_cast<uint64_t>(n);
            frame += static_cast<uint32_t>(acc >> FRACTION_BITS);
            fraction = static_cast<uint32_t>(acc & FRACTION_MASK);
            // The run's last step may cross the end: wrap or move on as a single step would.
            if (!StepPosition(source, &buffer, &frame, &fraction, 0))
                return i;
            continue;
        }
        // Reached on the last frame of a buffer only, where the next frame does not follow in
        // memory.
        const MixerBuffer* nextBuffer;
        uint32_t nextFrame;
        NextFrame(source, buffer, frame, &nextBuffer, &nextFrame);
        InterpolateFrame<T, CHANNELS>(out + static_cast<int64_t>(i) * CHANNELS, buffer->data, frame, nextBuffer->data,
                                      nextFrame, fraction);
        ++i;
        if (!StepPosition(source, &buffer, &frame, &fraction, step))
            return i; // frame i - 1 was made from real data; the ones after it are not
    }
    return wanted;
}

typedef int32_t (*ResampleFunction)(float*, int32_t, const MixerBuffer*, const MixerSource*, uint32_t);

// Returns null for more than two channels and for 8-byte samples, although the format tables know
// such formats. PrepareSource then skips the source.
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

// Share of source channel `in` that goes to output `out`. Mono goes to each output at full
// strength, stereo on a mono device is averaged at one half each, and otherwise a channel feeds
// only the output with its own index.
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
    // `previous` and `gains` have one entry per output channel, and `mix` is added to rather than
    // overwritten. This is the reference for the stereo path, whose PlanRamp and PlanPair have to
    // make the same decisions with the same thresholds.
    for (int i = 0; i < sourceChannels; ++i)
    {
        for (int j = 0; j < outputChannels; ++j)
        {
            const float m = ChannelFactor(sourceChannels, outputChannels, i, j);
            if (m == 0.0f)
                continue;
            float g0 = previous[j] * m;
            const float g1 = gains[j] * m;
            // The first frame is mixed at the previous gain and each later one d higher; from 0 to
            // 1 over 4 frames uses 0, 0.25, 0.5 and 0.75. A ramp of 0 means no ramp and must not
            // be divided by.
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
                // A finished ramp continues at the exact target, dropping the rounding that the
                // repeated additions have built up. If the frames ended first, nothing is left to
                // mix.
                if (k == ramp)
                    g0 = g1;
                // A steady gain of 0.001 or less adds nothing, so a source that has faded out
                // costs no further work. The ramp itself has no such limit, which lets a fade run
                // down to its end.
                if (k < frames && std::fabs(g0) > 0.001f)
                    AddScaled(mix, outputChannels, j, in, sourceChannels, i, k, frames, g0);
            }
            else if (std::fabs(g0) > 0.001f)
                AddScaled(mix, outputChannels, j, in, sourceChannels, i, 0, frames, g0);
        }
    }
}

// Stereo output ---------------------------------------------------------------------------------
// The stereo device's mix in whole runs: each of the two channel pairs of a source (mono: its one
// channel into both outputs; stereo: left into left, right into right) adds over a run with one
// of three gains, a ramp read from the block's precomputed ramps, a constant, or nothing. Every
// output sample gets the same single product and sum as Mixer_RampMix gives it, so the mix is
// the same bit for bit; a pair that adds nothing leaves its samples untouched.

enum PairMode
{
    PAIR_OFF = 0,
    PAIR_CONSTANT = 1,
    PAIR_RAMP = 2,
};

template <int MODE> inline float PairGain(const float* ramp, float constant, int32_t k)
{
    return MODE == PAIR_RAMP ? ramp[k] : constant;
}

// Two consecutive frames of gains, left and right interleaved as the mix buffer is.
template <int MODE> inline __m128 PairGains4(const float* ramp, float constant, int32_t k)
{
    // Gains of one channel pair for frames k to k + 3. MixStereoRun interleaves them with the
    // other pair's gains.
    return MODE == PAIR_RAMP ? _mm_loadu_ps(ramp + k) : _mm_set1_ps(constant);
}

template <int SOURCE_CHANNELS, int MODE0, int MODE1>
void MixStereoRun(float* mix, const float* in, int32_t from, int32_t to, const float* ramp0, const float* ramp1,
                  float constant0, float constant1)
{
    // Lanes of a pair that adds nothing keep the mix as it was (a NaN sample times 0 is no 0).
    const __m128 keep = _mm_castsi128_ps(_mm_setr_epi32(MODE0 == PAIR_OFF ? -1 : 0, MODE1 == PAIR_OFF ? -1 : 0,
                                                        MODE0 == PAIR_OFF ? -1 : 0, MODE1 == PAIR_OFF ? -1 : 0));
    // Adds two stereo frames to the mix. Where a pair is off, the mask puts the old value back bit
    // by bit instead of trusting the sum.
    const auto add = [&](float* at, __m128 gains, __m128 samples)
    {
        const __m128 old = _mm_loadu_ps(at);
        __m128 sum = _mm_add_ps(old, _mm_mul_ps(gains, samples));
        if constexpr (MODE0 == PAIR_OFF || MODE1 == PAIR_OFF)
            sum = _mm_or_ps(_mm_and_ps(keep, old), _mm_andnot_ps(keep, sum));
        _mm_storeu_ps(at, sum);
    };
    int32_t k = from;
    for (; k + 4 <= to; k += 4)
    {
        // Four frames per round. Unpacking the two pairs' gains yields left, right, left, right
        // for frames k and k + 1, then for k + 2 and k + 3, the order of the mix buffer.
        const __m128 g0 = PairGains4<MODE0>(ramp0, constant0, k);
        const __m128 g1 = PairGains4<MODE1>(ramp1, constant1, k);
        const __m128 gainsLow = _mm_unpacklo_ps(g0, g1);
        const __m128 gainsHigh = _mm_unpackhi_ps(g0, g1);
        __m128 samplesLow;
        __m128 samplesHigh;
        if constexpr (SOURCE_CHANNELS == 1)
        {
            const __m128 x = _mm_loadu_ps(in + k);
            // A mono sample is doubled so that it meets both the left and the right gain.
            samplesLow = _mm_unpacklo_ps(x, x);
            samplesHigh = _mm_unpackhi_ps(x, x);
        }
        else
        {
            samplesLow = _mm_loadu_ps(in + k * 2);
            samplesHigh = _mm_loadu_ps(in + k * 2 + 4);
        }
        add(mix + k * 2, gainsLow, samplesLow);
        add(mix + k * 2 + 4, gainsHigh, samplesHigh);
    }
    for (; k < to; ++k)
    {
        const float left = in[k * SOURCE_CHANNELS];
        // For a mono source SOURCE_CHANNELS - 1 is 0, so left and right read the same sample.
        const float right = in[k * SOURCE_CHANNELS + SOURCE_CHANNELS - 1];
        if constexpr (MODE0 != PAIR_OFF)
            mix[k * 2] += PairGain<MODE0>(ramp0, constant0, k) * left;
        if constexpr (MODE1 != PAIR_OFF)
            mix[k * 2 + 1] += PairGain<MODE1>(ramp1, constant1, k) * right;
    }
}

typedef void (*StereoRunFunction)(float*, const float*, int32_t, int32_t, const float*, const float*, float, float);

// Indexed by the left pair's mode, then the right pair's, with the values of PairMode. Renumbering
// that enum means reordering this table. The entry with both pairs off is null and MixStereo skips
// it.
template <int SOURCE_CHANNELS> constexpr StereoRunFunction STEREO_RUNS[3][3] = {
    {nullptr, &MixStereoRun<SOURCE_CHANNELS, 0, 1>, &MixStereoRun<SOURCE_CHANNELS, 0, 2>},
    {&MixStereoRun<SOURCE_CHANNELS, 1, 0>, &MixStereoRun<SOURCE_CHANNELS, 1, 1>, &MixStereoRun<SOURCE_CHANNELS, 1, 2>},
    {&MixStereoRun<SOURCE_CHANNELS, 2, 0>, &MixStereoRun<SOURCE_CHANNELS, 2, 1>, &MixStereoRun<SOURCE_CHANNELS, 2, 2>},
};

// One channel pair over the frames produced: a ramp over [0, rampEnd), then the constant over
// [rampEnd, end), then nothing. Mixer_RampMix's arithmetic, told as segments.
struct PairPlan
{
    // Indexed by the same k as the frames produced; null when the pair does not ramp, in which
    // case rampEnd is 0 and it is not read.
    const float* ramp;
    int32_t rampEnd;
    int32_t end;
    float constant;
};

// Where Mixer_RampMix would ramp one pair: the start gain, the step, and whether it ramps.
struct PairRamp
{
    float g0;
    float g1;
    float d;
    bool ramps;
};

// The same arithmetic as in Mixer_RampMix, where the channel factor is 1 for both stereo pairs. It
// is separate from PlanPair because it must run before the ramps are built, while PlanPair needs
// the frame count that only resampling gives.
inline PairRamp PlanRamp(float previous, float gain, int32_t ramp)
{
    PairRamp r;
    r.g0 = previous * 1.0f;
    r.g1 = gain * 1.0f;
    r.d = ramp != 0 ? (r.g1 - r.g0) / static_cast<float>(ramp) : 0.0f;
    r.ramps = std::fabs(r.d) > 1.1920929e-7f;
    return r;
}

inline PairPlan PlanPair(const PairRamp& r, const float* ramp, int32_t rampLength, int32_t frames)
{
    PairPlan plan{ramp, 0, 0, 0.0f};
    if (r.ramps)
    {
        // A source that runs dry stops its ramp early: with a ramp of 480 and 200 frames produced,
        // both ends become 200 and nothing is added after that.
        const int32_t limit = rampLength < frames ? rampLength : frames;
        plan.rampEnd = limit;
        plan.end = limit;
        // After the whole ramp the gain is the target from then on.
        if (limit == rampLength && limit < frames && std::fabs(r.g1) > 0.001f)
        {
            plan.constant = r.g1;
            plan.end = frames;
        }
    }
    else if (std::fabs(r.g0) > 0.001f)
    {
        // When the gain barely changes the block is mixed at the previous gain, as in
        // Mixer_RampMix. MixBatch still stores the new one, so the next block starts from it.
        plan.constant = r.g0;
        plan.end = frames;
    }
    return plan;
}

inline int PairModeAt(const PairPlan& plan, int32_t k)
{
    return k < plan.rampEnd ? PAIR_RAMP : (k < plan.end ? PAIR_CONSTANT : PAIR_OFF);
}

void MixStereo(int sourceChannels, const float* in, float* mix, const PairPlan& left, const PairPlan& right,
               int32_t frames)
{
    // These are the points where either pair may change mode. Between two neighbouring cuts both
    // modes stay the same, so looking them up at the first frame of a stretch is enough. If left
    // ramps to 480 and right is constant to 480, one run over 0 to 480 remains and the repeated
    // cuts are skipped as empty.
    int32_t cuts[6] = {0, left.rampEnd, left.end, right.rampEnd, right.end, frames};
    std::sort(cuts, cuts + 6);
    for (int c = 0; c + 1 < 6; ++c)
    {
        const int32_t from = cuts[c];
        const int32_t to = cuts[c + 1] < frames ? cuts[c + 1] : frames;
        if (from >= to)
            continue;
        const int mode0 = PairModeAt(left, from);
        const int mode1 = PairModeAt(right, from);
        const StereoRunFunction run =
            sourceChannels == 1 ? STEREO_RUNS<1>[mode0][mode1] : STEREO_RUNS<2>[mode0][mode1];
        if (run != nullptr)
            run(mix, in, from, to, left.ramp, right.ramp, left.constant, right.constant);
    }
}

// The ramps of up to RAMP_LANES channel pairs at once, one lane each: lane l's row holds
// g0, g0 + d, (g0 + d) + d, ... exactly as a frame-by-frame ramp adds them. The adds of one ramp
// depend on each other, so the lanes of several sources run side by side.
constexpr int RAMP_LANES = 16;

// `steps` must be a multiple of 4 and at most `stride`, as whole vectors are stored. The lane
// count is rounded up to a multiple of 4 too, so g0 and d must be readable, and the rows writable,
// up to that count.
void BuildRamps(float* rows, int32_t stride, const float* g0, const float* d, int lanes, int32_t steps)
{
    const int vectors = (lanes + 3) / 4;
    __m128 g[RAMP_LANES / 4];
    __m128 step[RAMP_LANES / 4];
    for (int v = 0; v < vectors; ++v)
    {
        g[v] = _mm_loadu_ps(g0 + v * 4);
        step[v] = _mm_loadu_ps(d + v * 4);
    }
    for (int32_t k = 0; k < steps; k += 4)
        for (int v = 0; v < vectors; ++v)
        {
            // One addition after another instead of g0 + k * d: the sums then round exactly as the
            // scalar ramp's do.
            __m128 s0 = g[v];
            __m128 s1 = _mm_add_ps(s0, step[v]);
            __m128 s2 = _mm_add_ps(s1, step[v]);
            __m128 s3 = _mm_add_ps(s2, step[v]);
            g[v] = _mm_add_ps(s3, step[v]);
            // Before this, s0 holds frame k of four lanes, s1 frame k + 1 and so on. Afterwards
            // each holds four consecutive frames of one lane, ready for that lane's row.
            _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
            float* row = rows + static_cast<int64_t>(v) * 4 * stride + k;
            _mm_storeu_ps(row, s0);
            _mm_storeu_ps(row + stride, s1);
            _mm_storeu_ps(row + 2 * stride, s2);
            _mm_storeu_ps(row + 3 * stride, s3);
        }
}

float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A zero vector is left at zero instead of being divided by its length, so a source without a
// direction stays without one.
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

// With d = 4, r = 1 and f = 1 the gain is 1 / (1 + 3) = 0.25. A reference distance or divisor that
// is not positive means no attenuation.
float InverseDistance(float d, float r, float f)
{
    if (r <= 0.0f)
        return 1.0f;
    const float divisor = r + f * (d - r);
    return divisor > 0.0f ? r / divisor : 1.0f;
}

// Falls from 1 at r to 1 - f at m: halfway between, with f = 1, it is 0.5. Equal r and m would
// divide by zero, so they give no attenuation.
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

// d is the distance, r the reference distance, m the maximum distance and f the rolloff. The
// clamped and faded models use dc, which is d held between r and m; the plain ones take d itself.
// A model not listed leaves the gain at 1.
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
        // The fade factor is 1 at the reference distance and 0 at the maximum, so the source is
        // silent there instead of stopping at the clamped level. For r = 1, m = 11, dc = 6 and f =
        // 1 it is about 0.69, times 1 / 6 for the falloff.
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

// Insertion sort on the angles, moving the slots along so that both arrays still describe the same
// speaker at the same index.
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
    // Passing null for either function brings back the platform's own clock or sleep for that one.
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

// These three look nothing up and hand back the default whatever the block and key are.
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
    // With one speaker each direction goes to it at full gain, and there is no pair to pan
    // between.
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
        // The rows go round the listener in quarters: row 0 is straight ahead, 64 is 45 degrees to
        // the right, 128 is right, 256 behind and 384 left. Within a quarter the row is
        // proportional to |x| / (|x| + |z|), not to the angle, hence the arctangent.
        // Mixer_CalcSourceGains computes its row by the inverse of this mapping.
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
                // Cosine and sine keep the sum of the squared gains at 1. Straight ahead lies
                // midway between the two speakers, so u is a quarter of pi and each gets about
                // 0.707.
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
            // Angles left of the first speaker are moved up a full turn so that the arc behind the
            // listener is continuous. The angle of exactly pi / 2 belongs to this arc as well,
            // where u is 0 and the right speaker gets everything.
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
    // Writes ten values: out[0] to out[8] are channel gains and out[9] is the doppler pitch. The
    // source itself is not changed, so PrepareSource may call this twice.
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
        // `at` x `up` points to the listener's right. In this frame x is right, y up and z
        // backwards, so a source in front has a negative z.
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
        // A relative source is already given in the listener's frame, so its vectors are taken as
        // they are and the listener's own motion must not count.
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
    // Rounding can push the product of two unit vectors slightly past 1, and acos would then
    // return not a number.
    dot = dot > 1.0f ? 1.0f : (dot < -1.0f ? -1.0f : dot);
    const float angle = std::acos(dot) * 180.0f / 3.1415927f;
    const float inner = source->coneInnerAngle;
    const float outer = source->coneOuterAngle;
    float cone = 1.0f;
    // Past the outer angle the outer gain applies, inside the inner angle the full gain, and
    // between them a straight line. With inner 60, outer 120 and outer gain 0, an angle of 90
    // gives 0.5. Without a direction the angle comes out as 90.
    if (angle > outer)
        cone = source->coneOuterGain;
    else if (angle >= inner && outer > inner)
        cone = 1.0f + (source->coneOuterGain - 1.0f) * (angle - inner) / (outer - inner);

    // The maximum is applied before the minimum, so the minimum wins if the two are crossed. The
    // listener gain comes after both and is not limited by them.
    float gain = attenuation * source->targetGain * cone;
    if (gain > source->maxGain)
        gain = source->maxGain;
    if (gain < source->minGain)
        gain = source->minGain;
    const float dry = context->listenerGain * gain;

    for (int j = 0; j < 9; ++j)
        out[j] = 0.0f;
    const int channels = device->outputChannels < 9 ? device->outputChannels : 9;
    // Such a source skips panning and doppler, but the distance, cone and gain limits above still
    // apply to it.
    if (source->nonSpatial)
    {
        for (int j = 0; j < channels; ++j)
            out[j] = dry;
        out[9] = 1.0f;
        return;
    }

    float pitch = 1.0f;
    const float df = context->dopplerFactor * source->dopplerFactor;
    // A zero factor turns doppler off and would otherwise be a divisor in `limit`.
    if (df != 0.0f)
    {
        const float s = context->dopplerVelocity * context->speedOfSound;
        const float limit = s / df;
        float vs = Dot(sourceVelocity, toListener);
        float vl = Dot(listenerVelocity, toListener);
        // For a positive factor, a source closing in at or above the limit is held 1 below it, so
        // the divisor further down stays at df and does not reach zero. A source approaching at a
        // tenth of the speed of sound, with the listener at rest, gets a pitch of about 1.11.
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

    // Inside the reference distance the vector is divided by r, not by the distance, so it gets
    // shorter as the source comes closer. That lowers directionGain and spreads the sound evenly
    // instead of letting it jump from side to side.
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
    // Row within a quarter, 0 to 128. The next lines mirror it for behind and left: x = 0.5 with z
    // = -0.5 gives row 64, with z = 0.5 row 192, and x = -0.5 with z = 0.5 row 320.
    const int l = sum > 0.0f ? Number_ToInt32(std::fabs(x) * 128.0f / sum + 0.5f) : 0;
    int t = z <= 0.0f ? l : 256 - l;
    if (x < 0.0f)
        t = 512 - t;
    // A source barely left of straight ahead can round to l = 0, which makes t 512; the modulo
    // takes it back to row 0.
    t %= MIXER_PANNING_ROWS;
    // The gain for sound without a direction, at the listener or straight above: with two outputs
    // 0.707 each, the same total power as a panned source.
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
    // Unlocks on each way out of the function, early returns included. Copying is disabled because
    // a second holder would release the same lock twice.
    ~ContextHold() { Mixer_UnlockContext(context); }
    ContextHold(const ContextHold&) = delete;
    ContextHold& operator=(const ContextHold&) = delete;
    MixerContext* context;
};

// Only decides what is mixed. A source whose mask shares no bit with the device is left out here
// but still moves on in Mixer_AdvanceSources.
bool Audible(const MixerSource* source, const ALCdevice_struct* device)
{
    return source->state == AL_PLAYING && source->current != nullptr && (source->listenerMask & device->listenerMask) != 0;
}

// A source ready to mix: what steps 1 to 5 of its mix decided, kept while its batch's ramps are
// built. Sources are independent of each other, so deciding a few before mixing them changes no
// result and no order of anything a caller sees.
struct PreparedSource
{
    MixerSource* source;
    const MixerBuffer* buffer;
    ResampleFunction resample;
    int channels;
    int32_t offset;
    int32_t count;
    int32_t ramp;
    uint32_t step;
    // Nine channel gains followed by the pitch, as Mixer_CalcSourceGains writes them; only the
    // nine are copied to previousGains.
    float gains[10];
    PairRamp pairs[2]; // stereo output only
    int lanes[2];      // ramp lane of each pair, or -1
};

// A source on the stereo device can need two ramp lanes, so eight sources always fit into the
// sixteen lanes of one batch.
constexpr int BATCH_SOURCES = RAMP_LANES / 2;

// Steps 1 to 5 of one source's mix, up to the resampling; false when it is skipped.
bool PrepareSource(MixerSource* source, MixerContext* context, ALCdevice_struct* device, int32_t frames,
                   int64_t lastMix, PreparedSource* out)
{
    const MixerBuffer* buffer = source->current;

    // A source played between two blocks starts part-way into this one.
    int32_t offset = 0;
    int32_t count = frames;
    source->lateStart = 0;
    // Microseconds times frequency, so 1000000 is one whole frame. A 48000 Hz source started 5000
    // microseconds after the last mix gives 240: in a block of 480 it is mixed into frames 240 to
    // 479. A start a whole block or more ahead is not delayed.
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

    // On its first mix the source takes the current gains as its previous ones and gets a ramp of
    // 0, so its attack is heard at full level instead of fading in from old gains.
    bool firstMix = false;
    if (source->firstMix)
    {
        source->gain = source->targetGain;
        Mixer_CalcSourceGains(source, context, device, out->gains);
        memcpy(source->previousGains, out->gains, sizeof(source->previousGains));
        source->firstMix = 0;
        firstMix = true;
    }
    Mixer_CalcSourceGains(source, context, device, out->gains);

    const int channels = Mixer_FormatChannels(buffer->format);
    const int bytes = Mixer_FormatBytes(buffer->format);
    const ResampleFunction resample = PickResampler(channels, bytes);
    if (resample == nullptr || buffer->data == nullptr)
    {
        ReleaseLog("no mixing function for %d source channels %d source bytes\n", channels, bytes);
        return false;
    }
    // Must be stored before SourceStep below, which reads it. Mixer_AdvanceSources reads the same
    // value later and so moves by the step that was mixed.
    source->dopplerPitch = out->gains[9];
    out->source = source;
    out->buffer = buffer;
    out->resample = resample;
    out->channels = channels;
    out->offset = offset;
    out->count = count;
    out->ramp = firstMix ? 0 : count;
    out->step = SourceStep(source, buffer, device);
    out->lanes[0] = -1;
    out->lanes[1] = -1;
    return true;
}

float* s_rampBuffer = nullptr;
int64_t s_rampCapacity = 0;

// Steps 5 to 7 for a batch of prepared sources, in their list order; on the stereo device the
// ramps of the whole batch are built first, side by side.
void MixBatch(PreparedSource* batch, int count, int outputChannels, int32_t frames)
{
    // Rounded up to a multiple of 4, so that BuildRamps can write whole vectors without running
    // into the next lane's row. For 441 frames it is 444.
    const int32_t stride = (frames + 3) & ~3;
    if (outputChannels == 2)
    {
        // Zero-filled, as BuildRamps also reads the lanes that round the count up to a multiple of
        // 4.
        float g0[RAMP_LANES] = {};
        float d[RAMP_LANES] = {};
        int lanes = 0;
        int32_t steps = 0;
        for (int b = 0; b < count; ++b)
        {
            PreparedSource& p = batch[b];
            for (int j = 0; j < 2; ++j)
            {
                p.pairs[j] = PlanRamp(p.source->previousGains[j], p.gains[j], p.ramp);
                if (p.pairs[j].ramps)
                {
                    p.lanes[j] = lanes;
                    g0[lanes] = p.pairs[j].g0;
                    d[lanes] = p.pairs[j].d;
                    ++lanes;
                    steps = p.ramp > steps ? p.ramp : steps;
                }
            }
        }
        if (lanes > 0)
        {
            // Room for all sixteen lanes whatever this batch needs, so the size depends on the
            // block length alone.
            EnsureScratch(s_rampBuffer, s_rampCapacity, static_cast<int64_t>(RAMP_LANES) * stride);
            BuildRamps(s_rampBuffer, stride, g0, d, lanes, (steps + 3) & ~3);
        }
    }
    for (int b = 0; b < count; ++b)
    {
        PreparedSource& p = batch[b];
        MixerSource* source = p.source;
        // The sources share one resample buffer, so each must be mixed before the next is
        // resampled. `produced` may be less than p.count, and only that many frames are valid.
        const int32_t produced = p.resample(s_resampleBuffer, p.count, p.buffer, source, p.step);
        float* mix = s_mixBuffer + static_cast<int64_t>(p.offset) * outputChannels;
        if (outputChannels == 2)
        {
            PairPlan plans[2];
            for (int j = 0; j < 2; ++j)
                plans[j] = PlanPair(p.pairs[j],
                                    p.lanes[j] >= 0 ? s_rampBuffer + static_cast<int64_t>(p.lanes[j]) * stride : nullptr,
                                    p.ramp, produced);
            MixStereo(p.channels, s_resampleBuffer, mix, plans[0], plans[1], produced);
        }
        else
            Mixer_RampMix(p.channels, s_resampleBuffer, outputChannels, mix, source->previousGains, p.gains, p.ramp,
                          produced);
        // The gains of this block are where the next block's ramp starts. Storing them after the
        // mix matters, as both mixing paths still read the old ones above.
        memcpy(source->previousGains, p.gains, sizeof(source->previousGains));
        source->gain = source->targetGain;
    }
}

inline int16_t ToSample16(float value)
{
    // 1.0 scales to 32768, which does not fit, so it is held at 32767. The cast drops the fraction
    // towards zero, as _mm_cvttps_epi32 does in the vector loop.
    const float v = value * 32768.0f;
    if (v > 32767.0f)
        return 32767;
    if (v < -32768.0f)
        return -32768;
    return v == v ? static_cast<int16_t>(v) : 0; // not a number: silence, as the vector form gives
}

void ConvertTo16(const float* mix, int16_t* out, int64_t samples)
{
    int64_t i = 0;
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 high = _mm_set1_ps(32767.0f);
    const __m128 low = _mm_set1_ps(-32768.0f);
    const auto convert = [&](const float* at)
    {
        __m128 v = _mm_mul_ps(_mm_loadu_ps(at), scale);
        // The compare is false only for lanes that are not a number, so the AND turns exactly
        // those into 0.
        v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
        // Clamping has to come before the conversion: a value too large for 32 bits would convert
        // to the most negative integer, and a loud positive peak would come out as a negative one.
        v = _mm_min_ps(_mm_max_ps(v, low), high);
        return _mm_cvttps_epi32(v);
    };
    for (; i + 8 <= samples; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(convert(mix + i), convert(mix + i + 4)));
    for (; i < samples; ++i)
        out[i] = ToSample16(mix[i]);
}
} // namespace

// Mixes one block but leaves the read positions alone; Mixer_AdvanceSources has to follow with the
// same number of frames, or the next block repeats this one. Without a current context it returns
// with `output` unwritten and the last mix time unchanged.
void Mixer_MixBlock(ALCdevice_struct* device, void* output, int32_t frames)
{
    if (frames <= 0)
        return;
    MixerContext* context = Mixer_LockCurrent();
    if (context == nullptr)
        return;
    ContextHold hold(context);

    // Looks for the widest format first, because the scratch buffers must have their final size
    // before the first source is resampled into them.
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
    // Enough for a step of about four source frames per output frame. 480 mono frames give 1936
    // floats, and at exactly four times the speed a run needs 479 * 4 + 2 = 1918. Faster sources
    // take ResampleRun instead.
    EnsureScratch(s_spanBuffer, s_spanCapacity, (static_cast<int64_t>(frames) * 4 + 16) * maxChannels);
    memset(s_mixBuffer, 0, static_cast<size_t>(frames) * outputChannels * sizeof(float));

    // Read once, before the time is updated at the end, so late starts are measured from the
    // previous block for each source.
    const int64_t lastMix = s_lastMixTime.load();
    PreparedSource batch[BATCH_SOURCES];
    int batched = 0;
    for (MixerSource* source = context->sourceHead; source != nullptr; source = source->next)
    {
        // A source that PrepareSource rejects leaves its slot free, and the next one overwrites
        // it.
        if (!Audible(source, device) || !PrepareSource(source, context, device, frames, lastMix, &batch[batched]))
            continue;
        if (++batched == BATCH_SOURCES)
        {
            MixBatch(batch, batched, outputChannels, frames);
            batched = 0;
        }
    }
    if (batched > 0)
        MixBatch(batch, batched, outputChannels, frames);

    const int64_t samples = static_cast<int64_t>(frames) * outputChannels;
    // Only 4-byte and 2-byte device formats are written. Float output is copied as mixed, without
    // clamping.
    const int outputBytes = Mixer_FormatBytes(device->format);
    if (outputBytes == 4)
        memcpy(output, s_mixBuffer, static_cast<size_t>(samples) * sizeof(float));
    else if (outputBytes == 2)
        ConvertTo16(s_mixBuffer, static_cast<int16_t*>(output), samples);
    s_lastMixTime.store(Mixer_Time());
}

// The second half of a block, after Mixer_MixBlock. It moves all playing sources, heard or not,
// through their data by the time the block took, and stops those that reach the end.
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
        // A source that began part-way through the block moves on only by the frames it was mixed
        // for, 240 of 480 in a block it entered halfway.
        const int32_t n = source->lateStart >= 1 ? source->lateStart : frames;
        source->lateStart = 0; // lives for one block
        const uint64_t step = SourceStep(source, source->current, device);
        // 64 bits hold the product of the largest step and frame count. 480 frames at step 8192
        // are 3932160, which moves the position by 240 source frames.
        const uint64_t acc = step * static_cast<uint64_t>(n > 0 ? n : 0) + source->playFraction;
        uint64_t position = static_cast<uint64_t>(source->playPosition) + (acc >> FRACTION_BITS);
        source->playFraction = static_cast<uint32_t>(acc & FRACTION_MASK);
        while (source->current != nullptr && position >= static_cast<uint64_t>(source->current->length))
        {
            const uint64_t length = static_cast<uint64_t>(source->current->length);
            // Wraps as StepPosition does while mixing. An empty looping buffer does not come in
            // here, so there is no modulo by zero and the loop still ends.
            if (source->looping && length > 0)
            {
                position %= length;
                break;
            }
            position -= length < position ? length : position;
            // An empty queue means the buffer was not queued, so there is none to move on to or to
            // count as processed.
            if (source->queueHead == nullptr)
            {
                // Attached with AL_BUFFER: stops and keeps its buffer, rewound.
                source->state = AL_STOPPED;
                position = 0;
                break;
            }
            // The finished buffer stays linked in the queue and is only counted. The frames left
            // over carry into the next buffer, so playback runs on without a gap, and several
            // short buffers can finish in one block.
            source->buffersProcessed += 1;
            source->current = source->current->queueNext;
            if (source->current == nullptr)
            {
                // The queue has run out. `current` stays null, which ends the loop and keeps the
                // source out of later mixes.
                source->state = AL_STOPPED;
                position = 0;
            }
        }
        source->playPosition = static_cast<uint32_t>(position);
    }
}
