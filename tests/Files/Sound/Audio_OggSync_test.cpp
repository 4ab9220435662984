// Sync groups: several Ogg streams decoded on one thread and mixed onto the group's own source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio_OggFiles.h"
#include "Files/Sound/Audio_Sync.h"

namespace
{
// Drives a sync group through the public calls and listens to its source. Only the group's own
// thread fills that source, so the tests wait for states and log lines instead of expecting them
// at once.
class SyncGroupTest : public OggTest
{
  protected:
    // The group's source: the one source of the context that no voice owns.
    uint32_t GroupSource()
    {
        // Returns the first unowned source in the context's list, so a test should have only one
        // group with a source when it asks. 0, which is no valid source name, means there is none.
        for (MixerSource* s = context->sourceHead; s != nullptr; s = s->next)
            if (std::find(g_Audio.sources.begin(), g_Audio.sources.end(), s->name) == g_Audio.sources.end())
                return s->name;
        return 0;
    }
    bool LogHas(const std::string& text)
    {
        // Ticks before searching, so a line that this tick delivers is already found by the same
        // call.
        Audio_Tick();
        return log.text.find(text) != std::string::npos;
    }
    // The group's output (left channel) for `frames`, or until it stops itself; both blocks are
    // queued and playing before every piece, so the output never runs dry.
    std::vector<float> CaptureGroup(uint32_t source, int64_t frames)
    {
        std::vector<float> out;
        while (frames > 0)
        {
            // Set inside the wait: an empty queue on a stopped source is the group's own end,
            // while an empty queue in any other state is just a refill still to come.
            bool over = false;
            EXPECT_TRUE(MixerTest::SpinUntil([&] {
                int32_t queued = 0;
                alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
                over = queued == 0 && State(source) == AL_STOPPED;
                return over || (queued == 2 && Processed(source) == 0 && State(source) == AL_PLAYING);
            }));
            if (over)
                break;
            // Pieces are far shorter than the group's 8192-frame blocks, so a piece that starts
            // with two full blocks waiting cannot use them up.
            const int32_t n = int32_t(std::min<int64_t>(frames, 1024));
            const std::vector<float> block = MixFrames(n);
            // The mixed block is interleaved stereo, so even positions are the left channel.
            for (int32_t i = 0; i < n; ++i)
                out.push_back(block[size_t(i) * 2]);
            frames -= n;
        }
        return out;
    }
    SoundId AddTone(const char* name, double seconds, int rate = 22050)
    {
        // OggFiles::Make reuses a file that already exists under the name, so one name must stand
        // for one rate and length throughout the program; hence "half" and "half44".
        return AddOgg(OggFiles::Make(name, rate, 1, seconds), Kind::Compressed);
    }
    // The two references added, `loop` tiling each over `frames`.
    static std::vector<int16_t> Sum(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t frames, bool loop)
    {
        // Without `loop` a stream adds nothing after its end. With it the index wraps at each
        // stream's own size: frame 11030 of an 11025-sample reference reads sample 5. The sizes
        // are divisors then, so neither reference may be empty.
        std::vector<int16_t> out(frames, 0);
        for (size_t i = 0; i < frames; ++i)
        {
            int32_t v = 0;
            if (loop || i < a.size())
                v += a[i % a.size()];
            if (loop || i < b.size())
                v += b[i % b.size()];
            // Added in 32 bits and clamped afterwards, so two loud samples saturate instead of
            // wrapping.
            out[i] = int16_t(std::clamp(v, -32767, 32767));
        }
        return out;
    }
};
} // namespace

TEST_F(SyncGroupTest, StreamsOfDifferentLengthsStopWithTheLonger)
{
    // The device runs at the tone's own rate, so output frames and reference samples match one to
    // one.
    device.frequency = 22050;
    const SoundId shortTone = AddTone("half", 0.5);
    const SoundId longTone = AddTone("one", 1.0);
    const int32_t group = Audio_CreateSyncGroup(false);
    ASSERT_GE(group, 0);
    EXPECT_EQ(Audio_PlayInSyncGroup(group, shortTone), 0);
    EXPECT_EQ(Audio_PlayInSyncGroup(group, longTone), 1);
    Audio_StartSyncGroup(group);
    EXPECT_TRUE(Audio_IsSyncGroupPlaying(group));
    const uint32_t source = GroupSource();
    // Asks for three seconds although the longer tone lasts one; the capture returns early once
    // the source has stopped.
    const std::vector<float> got = CaptureGroup(source, 22050 * 3);
    const std::vector<int16_t> want = Sum(OggFiles::Reference("half"), OggFiles::Reference("one"), 22050, false);
    // Guards the slice below, which would run past the end of a shorter capture.
    ASSERT_GE(got.size(), want.size());
    EXPECT_LT(OggFiles::Difference(std::vector<float>(got.begin(), got.begin() + int64_t(want.size())), want, nullptr),
              60.0);
    // At a natural end the flag and the source change on the group's thread, so both are waited
    // for.
    EXPECT_TRUE(MixerTest::SpinUntil([&] { return !Audio_IsSyncGroupPlaying(group); }));
    EXPECT_TRUE(MixerTest::SpinUntil([&] { return State(source) == AL_STOPPED; }));
}

TEST_F(SyncGroupTest, LoopingStreamsWrapAtTheirOwnLengths)
{
    device.frequency = 22050;
    const SoundId a = AddTone("half", 0.5);
    const SoundId b = AddTone("threequarter", 0.75);
    const int32_t group = Audio_CreateSyncGroup(true);
    Audio_PlayInSyncGroup(group, a);
    Audio_PlayInSyncGroup(group, b);
    Audio_StartSyncGroup(group);
    const std::vector<float> got = CaptureGroup(GroupSource(), 22050 * 2);
    // Over 44100 frames the half-second tone starts four times and the other three times, so the
    // seams fall at different places.
    const std::vector<int16_t> want =
        Sum(OggFiles::Reference("half"), OggFiles::Reference("threequarter"), 22050 * 2, true);
    EXPECT_LT(OggFiles::Difference(got, want, nullptr), 60.0);
    EXPECT_TRUE(Audio_IsSyncGroupPlaying(group));
    const float position = Audio_GetSyncGroupTrackPos(group);
    EXPECT_GE(position, 0.0f);
    EXPECT_LT(position, 0.75f) << "the group position wraps with the longest stream";
    Audio_StopSyncGroup(group);
    // An explicit stop shows in the flag at once; no wait is needed.
    EXPECT_FALSE(Audio_IsSyncGroupPlaying(group));
}

TEST_F(SyncGroupTest, GainChangeRampsOverOneBlock)
{
    device.frequency = 22050;
    const SoundId id = AddTone("four", 4.0);
    const int32_t group = Audio_CreateSyncGroup(false);
    Audio_PlayInSyncGroup(group, id);
    Audio_StartSyncGroup(group);
    const uint32_t source = GroupSource();
    std::vector<float> got = CaptureGroup(source, 8192 * 3);
    // Set while blocks mixed at the old gain are still queued, so the change is heard some blocks
    // later and its place has to be searched for.
    g_Audio.sounds[size_t(id)]->gain = 0.5f;
    // Eight blocks are 65536 frames, just under 3 s, so the 4 s tone does not end during the
    // measurement.
    const std::vector<float> rest = CaptureGroup(source, 8192 * 5);
    got.insert(got.end(), rest.begin(), rest.end());
    const std::vector<int16_t> ref = OggFiles::Reference("four");
    double k = 0;
    // The first block is still at gain 1, so k is the mixer's own gain and the later levels are
    // measured against it.
    OggFiles::Difference(std::vector<float>(got.begin(), got.begin() + 8192), std::vector<int16_t>(ref.begin(), ref.begin() + 8192), &k);
    // The first block whose level is down: it ramps from 1 to 0.5, every later one is at 0.5.
    size_t start = 0;
    // Samples of 4000 or less are skipped, as their ratio is mostly rounding. The ramp is 2% down
    // after about 328 frames, still inside its block, so rounding down finds the block's start: a
    // hit at 33100 gives 32768.
    for (size_t i = 0; i < got.size() && start == 0; ++i)
        if (std::abs(ref[i]) > 4000 && std::fabs(got[i] * 32768.0 / (k * ref[i]) - 1.0) > 0.02)
            start = i / 8192 * 8192;
    ASSERT_GT(start, 0u);
    ASSERT_LE(start + 2 * 8192, got.size());
    double worst = 0;
    for (size_t i = start; i < start + 2 * 8192; ++i)
    {
        // Halfway through the ramp, 4096 frames in, the expected gain is 0.75.
        const double g = i < start + 8192 ? 1.0 - 0.5 * double(i - start) / 8192.0 : 0.5;
        worst = std::max(worst, std::fabs(got[i] * 32768.0 - k * g * ref[i]));
    }
    EXPECT_LT(worst, 60.0);
}

TEST_F(SyncGroupTest, RefusalsAndLogLines)
{
    const SoundId id = AddTone("half", 0.5);
    const int32_t group = Audio_CreateSyncGroup(false);
    // The same sound may be added again and again; each add takes a slot of its own.
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(Audio_PlayInSyncGroup(group, id), i);
    EXPECT_EQ(Audio_PlayInSyncGroup(group, id), -1) << "a full group has no slot to give";
    EXPECT_NE(log.text.find("Too many sounds added to sync group, not adding this one.\n"), std::string::npos);
    // Destroyed before the next group is made, because GroupSource cannot tell two groups apart.
    Audio_DestroySyncGroup(group);

    // A play while the group plays is ignored with a line in the group's log.
    const int32_t playing = Audio_CreateSyncGroup(true);
    Audio_PlayInSyncGroup(playing, id);
    Audio_StartSyncGroup(playing);
    // The second start must come after the thread has taken the first, so the test waits for the
    // source to play.
    ASSERT_TRUE(MixerTest::SpinUntil([&] { return State(GroupSource()) == AL_PLAYING; }));
    Audio_StartSyncGroup(playing);
    EXPECT_TRUE(MixerTest::SpinUntil([&] {
        return LogHas("ThreadIndex:(" + std::to_string(playing) + "): OggSyncThread already playing, ignoring new play request\n");
    }));
    Audio_DestroySyncGroup(playing);

    // A stream that does not open: the tick destroys the group.
    CSound* missing = new CSound();
    // Adding does not open the file: the member gets slot 0, and the failure shows only after the
    // start.
    missing->fileName = strdup("missing.ogg");
    missing->streamed = missing->compressed = true;
    missing->filePath = strdup((OggFiles::Dir() + "/missing.ogg").c_str());
    const SoundId missingId = Add(missing);
    const int32_t failing = Audio_CreateSyncGroup(false);
    EXPECT_EQ(Audio_PlayInSyncGroup(failing, missingId), 0);
    Audio_StartSyncGroup(failing);
    EXPECT_TRUE(MixerTest::SpinUntil([&] { return LogHas("failed to open stream file!"); }));
    EXPECT_TRUE(MixerTest::SpinUntil([&] {
        Audio_Tick();
        return Audio_GetSyncGroupTrackPos(failing) == -1.0f;
    })) << "the slot is empty";
    EXPECT_FALSE(Audio_IsSyncGroupPlaying(failing));
}

TEST_F(SyncGroupTest, MembersOfAnotherRateAreLeftOut)
{
    device.frequency = 22050;
    const SoundId a = AddTone("half", 0.5);
    const SoundId b = AddTone("half44", 0.5, 44100);
    // The first member sets the group's format, so the order of the two adds decides which one is
    // left out.
    const int32_t group = Audio_CreateSyncGroup(false);
    Audio_PlayInSyncGroup(group, a);
    Audio_PlayInSyncGroup(group, b);
    Audio_StartSyncGroup(group);
    const std::vector<float> got = CaptureGroup(GroupSource(), 11025);
    const std::vector<int16_t> ref = OggFiles::Reference("half");
    // The lower tone alone must remain; any trace of the second member would exceed the limit.
    EXPECT_LT(OggFiles::Difference(got, std::vector<int16_t>(ref.begin(), ref.begin() + 11025), nullptr), 40.0);
    EXPECT_TRUE(MixerTest::SpinUntil([&] {
        // The log shows the sound's fileName, which NewOgg sets to "tone.ogg" whatever the file is
        // called.
        return LogHas("Sync group member 1 (tone.ogg) has 1 channels at 44100 Hz, the group 1 at 22050 Hz: left out\n");
    }));
}

TEST_F(SyncGroupTest, GroupWithoutThreadRefusesAdds)
{
    // Must come before the group is created, since that is when its thread is started; the
    // fixture's TearDown switches it off again.
    COggAudio::SetThreadStartFails(true);
    const SoundId id = AddTone("half", 0.5);
    const int32_t group = Audio_CreateSyncGroup(false);
    EXPECT_GE(group, 0) << "the group keeps its slot";
    EXPECT_NE(log.text.find(" creating ogg thread\n"), std::string::npos);
    EXPECT_EQ(Audio_PlayInSyncGroup(group, id), -1);
    Audio_StartSyncGroup(group);
    EXPECT_FALSE(Audio_IsSyncGroupPlaying(group));
    EXPECT_EQ(GroupSource(), 0u) << "its source is freed at once";
    // A group without a thread still holds its slot, so it is destroyed like the others.
    Audio_DestroySyncGroup(group);
}
