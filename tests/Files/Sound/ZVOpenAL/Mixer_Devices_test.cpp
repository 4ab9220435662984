#include <string>

#include "Mixer_TestSupport.h"

using namespace MixerTest;

namespace
{
class NullDevice : public MixerFixture
{
};
} // namespace

TEST_F(NullDevice, StallIsCaughtUpInWholeBlocks)
{
    ALCdevice_null null;
    Mixer_InitPanning(&null);
    alcMakeContextCurrent(context);
    // Ten seconds of sound, far more than the 56000 frames the rows play, so the source never
    // reaches its end.
    std::vector<int16_t> samples = Constant16(480000, 0.1f);
    const uint32_t s = Source();
    alSourcei(s, AL_BUFFER, static_cast<int32_t>(Buffer(AL_FORMAT_MONO16, samples, 48000)));
    alSourcePlay(s);

    ASSERT_EQ(null.Pump(), 0) << "the first look starts the clock";
    struct Row
    {
        const char* what;
        int64_t advance; // microseconds of clock since the previous look
        int32_t blocks;
        // A block is 1600 frames, 33.3 ms at 48000 Hz. 110 ms are 5280 frames: three blocks and
        // 480 left over. 23 ms add 1104, making 1584, and 1 ms adds 48, making 1632: one block and
        // 32 left. Then 32665 microseconds add 1567.92, making 1599.92, which shows as 1599 and is
        // still short of a block.
        int64_t carried; // frames due after the look
        // The source moves only with mixed blocks, not with carried frames: 3 x 1600 = 4800, and
        // the last row adds 30 x 1600 = 48000 to 8000.
        int32_t position;
    } rows[] = {
        {"110 ms stall: three blocks, 480 frames carried", 110000, 3, 480, 4800},
        {"23 ms more: 1584 due, not yet a block", 23000, 0, 1584, 4800},
        {"1 ms more: one block", 1000, 1, 32, 6400},
        {"up to a block's time less a fraction of a frame: nothing", 32665, 0, 1599, 6400},
        {"one microsecond more: one block", 1, 1, 0, 8000},
        {"a 1 s stall: thirty blocks", 1000000, 30, 0, 56000},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Rows build on each other: both the clock and the carried frames go on from the row
        // before, so their order matters.
        g_now.fetch_add(row.advance);
        EXPECT_EQ(null.Pump(), row.blocks);
        EXPECT_EQ(null.DueFrames(), row.carried);
        EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), row.position);
    }
}

namespace
{
// Zero means that no source is being watched, and a zero s_stoppedAt that no stop has been seen
// yet.
std::atomic<uint32_t> s_watched{0};
std::atomic<int64_t> s_stoppedAt{0};

// Runs on the device thread between its looks.
void WatchForStop()
{
    const uint32_t name = s_watched.load();
    // Only the first stop is kept, so later looks cannot move the recorded time.
    if (name == 0 || s_stoppedAt.load() != 0)
        return;
    int32_t state = 0;
    alGetSourcei(name, AL_SOURCE_STATE, &state);
    if (state == AL_STOPPED)
        s_stoppedAt.store(Now());
}
} // namespace

TEST_F(NullDevice, WithoutTheLibrarySoundsStillEndOnTime)
{
    SystemAL::SetLibraryNames("libloomcraft-absent-openal.so", "libloomcraft-absent-openal.so.1");
    testing::internal::CaptureStdout();
    ALCdevice_struct* output = alcOpenDevice(nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    // The names are needed only while the device opens; putting them back here keeps the change
    // from reaching later tests.
    SystemAL::SetLibraryNames(nullptr, nullptr);

    ASSERT_NE(dynamic_cast<ALCdevice_null*>(output), nullptr);
    const size_t failed = log.find("dlopen failed to open libopenal.so, there will be no sound!\n");
    const size_t fallback = log.find("Could not initialize audio output device.  Falling back to use dummy output.\n");
    ASSERT_NE(failed, std::string::npos) << log;
    ASSERT_NE(fallback, std::string::npos) << log;
    // The failed library load has to be reported before the fallback that it causes.
    EXPECT_LT(failed, fallback);
    EXPECT_EQ(output->frequency, 48000);
    EXPECT_EQ(output->outputChannels, 2);

    MixerContext* real = alcCreateContext(output, nullptr);
    alcMakeContextCurrent(real);
    std::vector<int16_t> samples = Constant16(24000, 0.2f); // half a second
    uint32_t buffer = 0, s = 0;
    alGenBuffers(1, &buffer);
    // The two 48000s differ in meaning: 24000 samples of two bytes make 48000 bytes, and the rate
    // is 48000 Hz.
    alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), 48000, 48000);
    alGenSources(1, &s);
    alSourcei(s, AL_BUFFER, static_cast<int32_t>(buffer));

    // Start between two blocks, so the late start places the sound at its play time.
    ASSERT_TRUE(SpinUntil([] { return Mixer_GetLastMixTime() > 0; }));
    // Both values are set before the hook goes in, so its first call sees a complete state. A
    // source that has not played yet is AL_INITIAL, not AL_STOPPED, so watching early records
    // nothing.
    s_stoppedAt.store(0);
    s_watched.store(s);
    g_onSleep.store(&WatchForStop);
    // Holding the context's lock keeps the clock reading, tickTime and the play together, so the
    // measured start is the one the mixer works with.
    real->lock.Lock();
    const int64_t playedAt = Now();
    tickTime = playedAt;
    alSourcePlay(s);
    real->lock.Unlock();

    ASSERT_TRUE(SpinUntil([] { return s_stoppedAt.load() != 0; })) << "virtual time " << Now();
    g_onSleep.store(nullptr);
    const int64_t took = s_stoppedAt.load() - playedAt;
    // Within one block and one look of its length: a start that falls past the end of the block
    // being mixed is mixed over the whole block, so it may begin up to a block early.
    EXPECT_GE(took, 500000 - 33334 - 2000);
    // One block is 33333.3 microseconds, rounded up to 33334, and 2000 more allow for the look.
    // The stop has to be seen between 464666 and 535334 microseconds after the play.
    EXPECT_LE(took, 500000 + 33334 + 2000);

    // The device goes first, then the fixture's context becomes current again, and only then is
    // the other context destroyed, so the current context is never a destroyed one.
    EXPECT_TRUE(alcCloseDevice(output));
    alcMakeContextCurrent(context);
    alcDestroyContext(real);
    s_watched.store(0);
}

// Capture ------------------------------------------------------------------------------------------

namespace
{
// Stand-ins for system capture devices: each hands out its own sample value.
struct FakeCapture
{
    // Samples the device still holds: tests add to it and FakeSamples takes from it, so what
    // remains shows how much was read.
    std::atomic<int32_t> waiting{0};
    // A different value in each device lets a reader's data show which one it came from.
    int16_t value = 0;
    std::atomic<bool> closed{false};
    std::atomic<bool> running{false};
    // The name and the three fields after it keep what the open call asked for, so tests can
    // compare it with what they passed in.
    std::string name;
    uint32_t frequency = 0;
    int32_t format = 0;
    int32_t bufferSize = 0;
};
FakeCapture s_fakes[2];
std::atomic<int> s_opened{0};

void* FakeOpen(const char* name, uint32_t frequency, int32_t format, int32_t bufferSize)
{
    // Opens take the two devices in turn: the first gets s_fakes[0], the second s_fakes[1], and a
    // third would get the first again. SetUp resets the count so that each test starts at 0.
    FakeCapture& fake = s_fakes[s_opened.fetch_add(1) % 2];
    fake.name = name != nullptr ? name : "";
    fake.frequency = frequency;
    fake.format = format;
    fake.bufferSize = bufferSize;
    return &fake;
}
void FakeGetIntegerv(void* device, int32_t parameter, int32_t size, int32_t* values)
{
    if (parameter == ALC_CAPTURE_SAMPLES && size >= 4)
        *values = static_cast<FakeCapture*>(device)->waiting.load();
}
void FakeSamples(void* device, void* buffer, int32_t samples)
{
    FakeCapture* fake = static_cast<FakeCapture*>(device);
    int16_t* out = static_cast<int16_t*>(buffer);
    for (int32_t i = 0; i < samples; ++i)
        out[i] = fake->value;
    fake->waiting.fetch_sub(samples);
}
char FakeClose(void* device)
{
    static_cast<FakeCapture*>(device)->closed.store(true);
    return 1;
}
void FakeStart(void* device) { static_cast<FakeCapture*>(device)->running.store(true); }
void FakeStop(void* device) { static_cast<FakeCapture*>(device)->running.store(false); }
// Each name has its own terminator and the literal adds one more, which ends the list after two
// names.
const char* FakeGetString(void* device, int32_t parameter) { return "Fake Mic\0Other Mic\0"; }

class Capture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        InstallClock();
        s_opened.store(0);
        // The devices are static and outlive a test, so their counts and flags have to be cleared
        // for the next one.
        for (FakeCapture& fake : s_fakes)
        {
            fake.waiting.store(0);
            fake.closed.store(false);
            fake.running.store(false);
        }
        s_fakes[0].value = 0x1111;
        s_fakes[1].value = 0x2222;
        functions.alcCaptureOpenDevice = &FakeOpen;
        functions.alcGetIntegerv = &FakeGetIntegerv;
        functions.alcCaptureSamples = &FakeSamples;
        functions.alcCaptureCloseDevice = &FakeClose;
        functions.alcCaptureStart = &FakeStart;
        functions.alcCaptureStop = &FakeStop;
        functions.alcGetString = &FakeGetString;
        SystemAL::SetTestFunctions(&functions);
    }
    void TearDown() override
    {
        SystemAL::SetTestFunctions(nullptr);
        RestoreClock();
    }
    SystemAL::Functions functions{};
};
} // namespace

TEST_F(Capture, TakesWholeChunksOfWaitingSamples)
{
    ALCdevice_capture_openal device(&s_fakes[0]);
    device.OpenRing(32000);
    struct Row
    {
        const char* what;
        int32_t addWaiting;
        int32_t available;
        // One Poll takes at most one chunk of 1024. With 1000 waiting there is none; 2500 give one
        // and leave 1476, although that holds another; the next Poll takes it and leaves 452.
        int32_t stillWaiting;
    } rows[] = {
        {"1000 waiting: nothing taken", 1000, 0, 1000},
        {"2500 waiting: 1024 now", 1500, 1024, 1476},
        {"ten milliseconds later: 1024 more", 0, 2048, 452},
        {"452 left: nothing", 0, 2048, 452},
    };
    device.Poll();
    EXPECT_EQ(device.CaptureAvailable(), 0) << "nothing flows before capture starts";
    device.CaptureStart();
    EXPECT_TRUE(s_fakes[0].running.load());
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        s_fakes[0].waiting.fetch_add(row.addWaiting);
        device.Poll();
        EXPECT_EQ(device.CaptureAvailable(), row.available);
        EXPECT_EQ(s_fakes[0].waiting.load(), row.stillWaiting);
    }
    int16_t read[3000] = {};
    // The reader asks for more than there is and gets the 2048 samples available; the result is
    // the count actually read.
    EXPECT_EQ(device.CaptureRead(read, 3000), 2048);
    EXPECT_EQ(read[0], 0x1111);
    EXPECT_EQ(read[2047], 0x1111);
    device.CaptureStop();
    EXPECT_FALSE(s_fakes[0].running.load());
}

TEST_F(Capture, AFullRingDropsWhatDoesNotFit)
{
    ALCdevice_capture_openal device(&s_fakes[0]);
    device.OpenRing(32000); // 64000 bytes
    std::vector<uint8_t> filler(63000, 0);
    // Filling the ring directly leaves 1000 of its 64000 bytes unused before any capture.
    ASSERT_EQ(device.ring.Write(filler.data(), filler.size()), 63000);
    device.CaptureStart();
    s_fakes[0].waiting.store(1024);
    device.Poll();
    EXPECT_EQ(s_fakes[0].waiting.load(), 0) << "the 1024 samples were taken from the system";
    // The chunk is 2048 bytes, but the ring holds at most 63999, one less than its size, so 999
    // bytes go in and the other 1049 are lost.
    EXPECT_EQ(device.ring.Used(), 63999u) << "only the ring's free space of them was kept";
}

TEST_F(Capture, EachDeviceReadsItsOwnSystemDeviceAndIsClosed)
{
    // The two requests differ in rate, format and size, so the loop below shows that none of them
    // reaches the system: it is always opened at 16000 Hz, 16-bit mono, with 65536 as the size.
    ALCdevice_struct* first = alcCaptureOpenDevice("Fake Mic", 44100, AL_FORMAT_STEREO16, 4096);
    ALCdevice_struct* second = alcCaptureOpenDevice("Other Mic", 8000, AL_FORMAT_MONO8, 100);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    for (const FakeCapture& fake : s_fakes)
    {
        EXPECT_EQ(fake.frequency, 16000u) << fake.name;
        EXPECT_EQ(fake.format, AL_FORMAT_MONO16) << fake.name;
        EXPECT_EQ(fake.bufferSize, 65536) << fake.name;
    }
    EXPECT_EQ(s_fakes[0].name, "Fake Mic");
    EXPECT_EQ(s_fakes[1].name, "Other Mic");
    const char* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list, "Fake Mic");
    // The second name begins just past the terminator of the first.
    EXPECT_STREQ(list + strlen(list) + 1, "Other Mic");

    alcCaptureStart(first);
    alcCaptureStart(second);
    s_fakes[0].waiting.store(1024);
    s_fakes[1].waiting.store(2048);
    // The amounts are whole chunks, one and two of 1024, so both devices can be drained
    // completely. The queries repeat because the second needs more than one take.
    int32_t got[2] = {0, 0};
    ASSERT_TRUE(SpinUntil([&] {
        alcGetIntegerv(first, ALC_CAPTURE_SAMPLES, 1, &got[0]);
        alcGetIntegerv(second, ALC_CAPTURE_SAMPLES, 1, &got[1]);
        return got[0] == 1024 && got[1] == 2048;
    })) << got[0] << " " << got[1];

    int16_t a[1024] = {}, b[2048] = {};
    alcCaptureSamples(first, a, 1024);
    alcCaptureSamples(second, b, 2048);
    EXPECT_EQ(a[0], 0x1111);
    EXPECT_EQ(a[1023], 0x1111);
    EXPECT_EQ(b[0], 0x2222) << "the second device reads its own microphone, not the first one's";
    EXPECT_EQ(b[2047], 0x2222);

    EXPECT_TRUE(alcCaptureCloseDevice(first));
    EXPECT_TRUE(s_fakes[0].closed.load());
    EXPECT_FALSE(s_fakes[1].closed.load());
    EXPECT_TRUE(alcCaptureCloseDevice(second));
    EXPECT_TRUE(s_fakes[1].closed.load());
    // The test never stopped this device, so closing has to stop the system's capture as well.
    EXPECT_FALSE(s_fakes[1].running.load());
}

TEST_F(Capture, WithoutTheLibraryNothingIsRecorded)
{
    // Without the test functions the open below has to look for the library, under names that do
    // not exist.
    SystemAL::SetTestFunctions(nullptr);
    SystemAL::SetLibraryNames("libloomcraft-absent-openal.so", "libloomcraft-absent-openal.so.1");
    ALCdevice_struct* device = alcCaptureOpenDevice("Fake Mic", 16000, AL_FORMAT_MONO16, 4096);
    SystemAL::SetLibraryNames(nullptr, nullptr);
    alcCaptureStart(device);
    // Starting from -1 shows that the query really writes 0 and does not just leave the variable
    // alone.
    int32_t waiting = -1;
    alcGetIntegerv(device, ALC_CAPTURE_SAMPLES, 1, &waiting);
    EXPECT_EQ(waiting, 0);
    EXPECT_EQ(alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER), nullptr);
    EXPECT_TRUE(alcCaptureCloseDevice(device));
}
