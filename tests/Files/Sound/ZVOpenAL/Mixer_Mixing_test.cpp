/*
 * Mixes short blocks by hand on an unstarted stereo device and compares samples, gains and play
 * positions with figures worked out beforehand. The usual path is to fill a buffer with known
 * samples, attach it to a source, play it, and let MixFloat or Mix16 mix one block and then
 * advance the sources, so state read afterwards belongs to the end of that block. The panning,
 * Doppler and cone tests skip playback and ask Mixer_CalcSourceGains directly. Parameters have to
 * be set before the mix that is meant to use them.
 */
#include "Mixer_TestSupport.h"

using namespace MixerTest;

namespace
{
// The gain of each channel for a centred sound: the two squares add up to 1, so the power stays
// the same as when one channel carries everything.
constexpr float HALF_ROOT2 = 0.70710677f;

class Mixing : public MixerFixture
{
  protected:
    // A source that feeds both channels its dry gain, so sample values come out as they went in.
    uint32_t FlatSource(uint32_t buffer)
    {
        // Tests that check panning or queue buffers start from Source() instead, because this
        // helper switches panning off and attaches a single buffer.
        const uint32_t s = Source();
        alSourcei(s, AL_SOURCE_NONSPATIAL, 1);
        alSourcei(s, AL_BUFFER, static_cast<int32_t>(buffer));
        return s;
    }
    // Blocks are interleaved, so frame 3 has its left sample at index 6 and its right one at 7.
    // The frame is not range checked and has to be below the count that was mixed.
    float Left(const std::vector<float>& block, int frame) { return block[frame * 2]; }
    float Right(const std::vector<float>& block, int frame) { return block[frame * 2 + 1]; }
};
} // namespace

// The step of 8192 is 24000 / 48000 x 16384, half a source frame. Output frame 3 therefore lies at
// source position 1.5, between 0.5 and -0.5, and comes out as 0.
TEST_F(Mixing, EightBitMonoAt24kHzInterpolatesHalfway)
{
    // 0, 0.5, -0.5, 0 as unsigned 8-bit; the 48 kHz device steps 8192 per frame.
    std::vector<uint8_t> samples = {128, 192, 64, 128};
    const uint32_t s = FlatSource(Buffer(AL_FORMAT_MONO8, samples, 24000));
    alSourcePlay(s);
    const std::vector<float> block = MixFloat(12);
    // Four samples at half speed last eight frames. Frame 7 lies at 3.5, where the last sample
    // blends with silence, and frames 8 to 11 come after the end and have to be 0 instead of the
    // -99 that MixFloat fills in beforehand.
    const float expected[12] = {0.0f, 0.25f, 0.5f, 0.0f, -0.5f, -0.25f, 0.0f, 0.0f, 0, 0, 0, 0};
    for (int k = 0; k < 12; ++k)
    {
        EXPECT_FLOAT_EQ(Left(block, k), expected[k]) << "frame " << k;
        EXPECT_FLOAT_EQ(Right(block, k), expected[k]) << "frame " << k;
    }
    EXPECT_EQ(context->sourceHead->dopplerPitch, 1.0f);
    EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_STOPPED);
    // The literal 1 is the name expected for the buffer generated above, so generating another
    // buffer before it could upset this check.
    EXPECT_EQ(Geti(s, AL_BUFFER), 1) << "a source with no queue keeps its buffer";
    // Running off the end rewinds the source as well as stopping it.
    EXPECT_EQ(context->sourceHead->playPosition, 0u);
}

// A start between two mixes is delayed by the same time inside the block: 8000 microseconds at 48
// kHz are 384 frames, which leaves 800 - 384 = 416 to play. Ten microseconds are 0.48 of a frame
// and count as none. 20000 microseconds would be 960 frames, more than the block holds, and the
// sound then starts at frame 0. A source whose position is not 0 gets no delay either.
TEST_F(Mixing, LateStartBeginsPartWayIntoTheBlock)
{
    struct Row
    {
        const char* what;
        int64_t startAfterLastMix; // microseconds
        uint32_t startPosition;
        int firstSoundingFrame;
        int32_t positionAfter;
    } rows[] = {
        {"8 ms after the last mix", 8000, 0, 384, 416},
        {"at the last mix", 0, 0, 0, 800},
        {"less than one frame later", 10, 0, 0, 800},
        {"later than the whole block", 20000, 0, 0, 800},
        {"a source already under way", 8000, 10, 0, 810},
    };
    std::vector<int16_t> samples = Constant16(48000, 0.5f);
    const uint32_t buffer = Buffer(AL_FORMAT_MONO16, samples, 48000);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const uint32_t s = FlatSource(buffer);
        // Both times are set again for each row and before the play call, so the distance between
        // them is exactly the row's delay.
        Mixer_SetLastMixTime(5000000);
        tickTime = 5000000 + row.startAfterLastMix;
        alSourcef(s, AL_SAMPLE_OFFSET, static_cast<float>(row.startPosition));
        alSourcePlay(s);
        const std::vector<float> block = MixFloat(800);
        for (int k = 0; k < 800; ++k)
            ASSERT_FLOAT_EQ(Left(block, k), k < row.firstSoundingFrame ? 0.0f : 0.5f) << "frame " << k;
        EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), row.positionAfter);
        EXPECT_EQ(context->sourceHead->lateStart, 0) << "the late-start count lives for one block";
        // Removing the source keeps it out of the next row's mix and leaves sourceHead pointing at
        // the one source that row creates.
        alSourceStop(s);
        alSourcei(s, AL_BUFFER, 0);
        alDeleteSources(1, &s);
    }
}

// Panning rows divide a full turn into 512 steps, so 45 degrees is row 64 and gives the cosine and
// sine of 67.5 degrees. Inside the reference distance of 1 the direction is blended with an
// ambient share: at 0.5 to the right, the left gets 0.5 x 0 + 0.5 x 0.7071 = 0.3536 and the right
// gets 0.5 x 1 + 0.3536 = 0.8536.
TEST_F(Mixing, PanningAndAttenuationRows)
{
    struct Row
    {
        const char* what;
        float x, y, z;
        int relative;
        // With a reference distance of 1 and a maximum of 11, the linear model at distance 4 gives
        // 1 - 3 / 10 = 0.7, while the inverse and exponent models both give 1 / 4. The faded
        // models reach 0 at distance 11.
        int32_t model;
        float listenerGain;
        float left, right;
    } rows[] = {
        {"at the listener", 0, 0, 0, 1, AL_NONE, 1, HALF_ROOT2, HALF_ROOT2},
        {"far right: row 128", 1000, 0, 0, 0, AL_NONE, 1, 0.0f, 1.0f},
        {"far left: row 384", -1000, 0, 0, 0, AL_NONE, 1, 1.0f, 0.0f},
        {"straight ahead: row 0, no ambient part", 0, 0, -5, 0, AL_NONE, 1, HALF_ROOT2, HALF_ROOT2},
        {"straight behind: row 256", 0, 0, 5, 0, AL_NONE, 1, HALF_ROOT2, HALF_ROOT2},
        {"45 degrees right in front: row 64", 3, 0, -3, 0, AL_NONE, 1, 0.38268343f, 0.92387953f},
        {"inside the reference distance: half direction, half ambient", 0.5f, 0, 0, 0, AL_NONE, 1, 0.35355338f, 0.85355338f},
        {"height plays no part in panning", 0, 7, -5, 0, AL_NONE, 1, HALF_ROOT2 * 5 / 8.6023252f + HALF_ROOT2 * (1 - 5 / 8.6023252f), HALF_ROOT2 * 5 / 8.6023252f + HALF_ROOT2 * (1 - 5 / 8.6023252f)},
        {"listener gain scales everything", 0, 0, 0, 1, AL_NONE, 0.5f, HALF_ROOT2 / 2, HALF_ROOT2 / 2},
        {"inverse clamped at distance 4", 0, 0, -4, 1, AL_INVERSE_DISTANCE_CLAMPED, 1, HALF_ROOT2 / 4, HALF_ROOT2 / 4},
        {"linear at distance 4 of 11", 0, 0, -4, 1, AL_LINEAR_DISTANCE, 1, HALF_ROOT2 * 0.7f, HALF_ROOT2 * 0.7f},
        {"exponent at distance 4", 0, 0, -4, 1, AL_EXPONENT_DISTANCE, 1, HALF_ROOT2 / 4, HALF_ROOT2 / 4},
        {"inverse faded at the maximum distance is silent", 0, 0, -11, 1, AL_INVERSE_DISTANCE_FADED, 1, 0, 0},
        {"inverse faded at the reference distance is whole", 0, 0, -1, 1, AL_INVERSE_DISTANCE_FADED, 1, HALF_ROOT2, HALF_ROOT2},
        {"exponent faded at the maximum distance is silent", 0, 0, -11, 1, AL_EXPONENT_DISTANCE_FADED, 1, 0, 0},
    };
    // One source serves all the rows, so a row writes position, relative flag, model and listener
    // gain every time; a value left out would carry over from the row before.
    const uint32_t s = Source();
    alSourcef(s, AL_MAX_DISTANCE, 11.0f);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        alSource3f(s, AL_POSITION, row.x, row.y, row.z);
        alSourcei(s, AL_SOURCE_RELATIVE, row.relative);
        alSourcei(s, AL_DISTANCE_MODEL, row.model);
        alListenerfv(AL_GAIN, &row.listenerGain);
        // The channel gains start at index 0 and the pitch factor sits at index 9.
        float gains[10];
        Mixer_CalcSourceGains(context->sourceHead, context, &device, gains);
        EXPECT_NEAR(gains[0], row.left, 2e-6);
        EXPECT_NEAR(gains[1], row.right, 2e-6);
        EXPECT_EQ(gains[2], 0.0f) << "channels past the device's are 0";
        EXPECT_FLOAT_EQ(gains[9], 1.0f);
    }
    // OpenAL holds the first error until it is read, so one check here covers the parameter calls
    // of the whole table.
    ASSERT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(Mixing, DopplerAndConeRows)
{
    const uint32_t s = Source();
    alSourcei(s, AL_SOURCE_RELATIVE, 1);
    alSource3f(s, AL_POSITION, 0, 0, -10);
    float gains[10];

    // The source is at z = -10, so a positive z velocity brings it closer. The pitch rises to
    // 343.3 / 308.97, about 1.111, and a Doppler factor of 0 brings it back to exactly 1.
    alSource3f(s, AL_VELOCITY, 0, 0, 34.33f); // towards the listener at a tenth of the speed of sound
    Mixer_CalcSourceGains(context->sourceHead, context, &device, gains);
    EXPECT_NEAR(gains[9], 343.3f / (343.3f - 34.33f), 1e-5);
    alSourcef(s, AL_DOPPLER_FACTOR, 0.0f);
    Mixer_CalcSourceGains(context->sourceHead, context, &device, gains);
    EXPECT_EQ(gains[9], 1.0f);

    // Cone pointing away from the listener: outer gain; halfway between the angles: halfway gain.
    alSourcei(s, AL_DISTANCE_MODEL, AL_NONE);
    // With the distance model off, the cone alone changes the gain. The angle off the axis is
    // compared with the cone angles as they are set, not with half of them: 90 lies midway between
    // 60 and 120, so the gain is midway between 1 and 0.25, which is 0.625.
    alSourcef(s, AL_CONE_INNER_ANGLE, 60.0f);
    alSourcef(s, AL_CONE_OUTER_ANGLE, 120.0f);
    alSourcef(s, AL_CONE_OUTER_GAIN, 0.25f);
    // The listener is towards positive z from the source, so this direction is 180 degrees off and
    // well outside the outer angle.
    alSource3f(s, AL_DIRECTION, 0, 0, -1);
    Mixer_CalcSourceGains(context->sourceHead, context, &device, gains);
    EXPECT_NEAR(gains[0], 0.25f * HALF_ROOT2, 1e-6);
    alSource3f(s, AL_DIRECTION, 1, 0, 0); // 90 degrees off
    Mixer_CalcSourceGains(context->sourceHead, context, &device, gains);
    EXPECT_NEAR(gains[0], 0.625f * HALF_ROOT2, 1e-5);
}

// Takes the panning through a real 16-bit mix: the right channel gets 0.5 x 32768 = 16384 and the
// left has to be exactly 0, not just close to it.
TEST_F(Mixing, HardRightSourceLeavesTheLeftChannelSilent)
{
    std::vector<int16_t> samples = Constant16(2000, 0.5f);
    const uint32_t s = Source();
    alSourcei(s, AL_BUFFER, static_cast<int32_t>(Buffer(AL_FORMAT_MONO16, samples, 48000)));
    alSourcei(s, AL_DISTANCE_MODEL, AL_NONE);
    alSource3f(s, AL_POSITION, 1000, 0, 0);
    alSourcePlay(s);
    const std::vector<int16_t> block = Mix16(800);
    for (int k = 0; k < 800; ++k)
    {
        ASSERT_EQ(block[k * 2], 0);
        ASSERT_EQ(block[k * 2 + 1], 16384);
    }
}

// A ramp runs from the last mix's gain to the new one in steps of 1 / 800. From 0.5 to 0 on
// samples of 0.5, frame 400 holds 0.25 x (1 - 400 / 800) = 0.125, and the last frame is still one
// step short of the target. On the way up to 1, frame 200 holds 0.5 x 200 / 800 = 0.125.
TEST_F(Mixing, GainChangesRampOverOneBlock)
{
    struct Row
    {
        const char* what;
        float gain; // set before the block
        int frame;
        float expected;
    } rows[] = {
        {"first block after play: no ramp", 0.5f, 0, 0.25f},
        {"first block after play: no ramp", 0.5f, 799, 0.25f},
        {"1 to 0 ramps down", 0.0f, 0, 0.25f},
        {"1 to 0 ramps down", 0.0f, 400, 0.125f},
        {"1 to 0 ramps down", 0.0f, 799, 0.25f / 800},
        {"silent once at 0", 0.0f, 0, 0.0f},
        {"silent once at 0", 0.0f, 799, 0.0f},
        {"0 to 1 ramps up", 1.0f, 0, 0.0f},
        {"0 to 1 ramps up", 1.0f, 200, 0.125f},
        {"a change below the ramp threshold does not ramp", 1.000001f, 799, 0.5f},
    };
    std::vector<int16_t> samples = Constant16(48000, 0.5f);
    const uint32_t s = FlatSource(Buffer(AL_FORMAT_MONO16, samples, 48000));
    // Set before the play call, so the first block begins at its target and has nothing to ramp
    // from.
    alSourcef(s, AL_GAIN, rows[0].gain);
    alSourcePlay(s);
    // A negative value means that nothing has been mixed yet, which skips the check against the
    // previous mix's gain.
    float current = -1;
    std::vector<float> block;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // A new gain or a frame of 0 starts another block; other rows look at a later frame of the
        // block already mixed. The frame test is needed for the second block at gain 0, where the
        // gain does not change.
        if (row.gain != current || row.frame == 0)
        {
            alSourcef(s, AL_GAIN, row.gain);
            if (current >= 0)
            {
                EXPECT_EQ(Getf(s, AL_GAIN), current) << "until the next mix AL_GAIN answers the last mix's gain";
            }
            block = MixFloat(800);
            EXPECT_EQ(Getf(s, AL_GAIN), row.gain) << "the mix applies the new gain";
            current = row.gain;
        }
        EXPECT_NEAR(Left(block, row.frame), row.expected, 2e-5) << "frame " << row.frame;
        EXPECT_NEAR(Right(block, row.frame), row.expected, 2e-5) << "frame " << row.frame;
    }
}

// Samples are scaled by 32768, cut towards zero and clamped. 0.0000999 becomes 3.27 and then 3,
// and -0.00001 becomes -0.33 and then 0, where rounding down would give -1. A full 1.0 would be
// 32768, one more than 16 bits hold, while -1.0 just fits.
TEST_F(Mixing, SixteenBitOutputClipsAndTruncates)
{
    struct Row
    {
        float mixed;
        int16_t out;
    } rows[] = {{1.5f, 32767}, {-1.5f, -32768}, {0.5f, 16384}, {1.0f, 32767}, {-1.0f, -32768}, {0.25f, 8192}, {-0.00001f, 0}, {0.0000999f, 3}};
    std::vector<float> samples;
    for (const Row& row : rows)
        samples.push_back(row.mixed);
    const uint32_t s = FlatSource(Buffer(AL_FORMAT_MONO_FLOAT32, samples, 48000));
    alSourcePlay(s);
    // One frame per row: at the device's own rate, sample k lands on frame k.
    const std::vector<int16_t> block = Mix16(static_cast<int32_t>(samples.size()));
    for (size_t k = 0; k < samples.size(); ++k)
    {
        EXPECT_EQ(block[k * 2], rows[k].out) << rows[k].mixed;
        EXPECT_EQ(block[k * 2 + 1], rows[k].out) << rows[k].mixed;
    }
}

// The position after the block is 800 modulo the loop length, for example 200 for 300 frames and 1
// for 799.
TEST_F(Mixing, ShortLoopWrapsSeveralTimesInOneBlock)
{
    struct Row
    {
        int length;
        uint32_t positionAfter;
    } rows[] = {{100, 0}, {300, 200}, {799, 1}, {1, 0}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.length);
        std::vector<float> samples;
        // Each sample encodes its own index, so a skipped or repeated frame at the wrap shows up
        // as a wrong value. Division by 1024 is exact in a float.
        for (int i = 0; i < row.length; ++i)
            samples.push_back(static_cast<float>(i) / 1024.0f);
        const uint32_t s = FlatSource(Buffer(AL_FORMAT_MONO_FLOAT32, samples, 48000));
        alSourcei(s, AL_LOOPING, 1);
        alSourcePlay(s);
        const std::vector<float> block = MixFloat(800);
        for (int k = 0; k < 800; ++k)
            ASSERT_FLOAT_EQ(Left(block, k), static_cast<float>(k % row.length) / 1024.0f) << "frame " << k;
        EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_PLAYING);
        EXPECT_EQ(static_cast<uint32_t>(Geti(s, AL_SAMPLE_OFFSET)), row.positionAfter);
        // The source stays alive but stopped, so it adds nothing to the next row's block.
        alSourceStop(s);
    }
}

// The first buffer fills 500 frames and the second the other 300 of block 0. That leaves 700 of
// its 1000 frames for block 1, which is silent from frame 700 on.
TEST_F(Mixing, QueueChangesBufferMidBlockWithoutAGap)
{
    std::vector<int16_t> first = Constant16(500, 0.25f);
    std::vector<int16_t> second = Constant16(1000, 0.5f);
    uint32_t q[2] = {Buffer(AL_FORMAT_MONO16, first, 48000), Buffer(AL_FORMAT_MONO16, second, 48000)};
    const uint32_t s = Source();
    alSourcei(s, AL_SOURCE_NONSPATIAL, 1);
    alSourceQueueBuffers(s, 2, q);
    alSourcePlay(s);

    struct Row
    {
        int block;
        int frame;
        float value;
    } rows[] = {{0, 0, 0.25f}, {0, 499, 0.25f}, {0, 500, 0.5f}, {0, 799, 0.5f}, {1, 0, 0.5f}, {1, 699, 0.5f}, {1, 700, 0.0f}, {1, 799, 0.0f}};
    std::vector<float> blocks[2];
    blocks[0] = MixFloat(800);
    // Read between the two mixes, because the second one moves the queue on to its end.
    EXPECT_EQ(Geti(s, AL_BUFFERS_PROCESSED), 1);
    EXPECT_EQ(Geti(s, AL_BUFFER), static_cast<int32_t>(q[1]));
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 300);
    blocks[1] = MixFloat(800);
    for (const Row& row : rows)
        EXPECT_FLOAT_EQ(Left(blocks[row.block], row.frame), row.value) << "block " << row.block << " frame " << row.frame;
    EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_STOPPED);
    EXPECT_EQ(Geti(s, AL_BUFFERS_PROCESSED), 2);
}

TEST_F(Mixing, PitchOfAQueueAcrossTheSeam)
{
    // At half speed the frame between the two buffers blends the last of one with the first of the next.
    std::vector<int16_t> first = Constant16(4, 0.25f);
    std::vector<int16_t> second = Constant16(4, 0.75f);
    uint32_t q[2] = {Buffer(AL_FORMAT_MONO16, first, 48000), Buffer(AL_FORMAT_MONO16, second, 48000)};
    const uint32_t s = Source();
    alSourcei(s, AL_SOURCE_NONSPATIAL, 1);
    alSourcef(s, AL_PITCH, 0.5f);
    alSourceQueueBuffers(s, 2, q);
    alSourcePlay(s);
    const std::vector<float> block = MixFloat(10);
    // At half speed frame k reads position k / 2: frame 6 is the last sample of the first buffer,
    // frame 7 lies at 3.5 and averages 0.25 and 0.75, and frame 8 opens the second buffer. Ten
    // frames end at position 5, offset 1 in the second buffer.
    EXPECT_FLOAT_EQ(Left(block, 6), 0.25f);
    EXPECT_FLOAT_EQ(Left(block, 7), 0.5f);
    EXPECT_FLOAT_EQ(Left(block, 8), 0.75f);
    EXPECT_EQ(Geti(s, AL_BUFFERS_PROCESSED), 1);
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 1);
}

// Being left out of the mix must not hold a source's clock: both play positions move on by 800
// frames although the block stays silent.
TEST_F(Mixing, MaskedAndUnmixableSourcesStillAdvance)
{
    std::vector<int16_t> samples = Constant16(4000, 0.5f);
    const uint32_t masked = FlatSource(Buffer(AL_FORMAT_MONO16, samples, 48000));
    std::vector<double> doubles(4000, 0.5);
    // The size is given in bytes: 4000 doubles of 8 bytes each.
    const uint32_t unmixable = FlatSource(Buffer(AL_FORMAT_MONO_DOUBLE_EXT, doubles.data(), 32000, 48000));
    alSourcePlay(masked);
    alSourcePlay(unmixable);
    alSourceListenerMask(masked, 2);
    const std::vector<float> block = MixFloat(800);
    for (float v : block)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(Geti(masked, AL_SAMPLE_OFFSET), 800);
    EXPECT_EQ(Geti(unmixable, AL_SAMPLE_OFFSET), 800);
}

TEST_F(Mixing, StepFollowsPitchAndFrequency)
{
    std::vector<int16_t> samples = Constant16(48000, 0.1f);
    const uint32_t s = FlatSource(Buffer(AL_FORMAT_MONO16, samples, 44100));
    alSourcef(s, AL_PITCH, 1.3f);
    alSourcePlay(s);
    MixFloat(800);
    // step = trunc(1.3 x 44100 / 48000 x 16384) = 19568; 800 steps = 955 frames and 7680/16384.
    const MixerSource* source = context->sourceHead;
    // The step is truncated once, before it is multiplied. Without that, 800 steps would come to
    // 955.5 frames and a fraction of 8192; the lost 0.64 per step adds up to 512, hence 7680.
    EXPECT_EQ(source->playPosition, 955u);
    EXPECT_EQ(source->playFraction, 7680u);
}
