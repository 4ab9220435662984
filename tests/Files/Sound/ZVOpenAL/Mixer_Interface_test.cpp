/*
 * Checks the mixer's AL and ALC calls by what they answer, which error they leave, and how queues,
 * offsets, buffer ownership and threads behave. Two table tests hand a list of steps to a runner
 * that makes a call, compares its number and then reads the error, so later steps build on the
 * state left by earlier ones. The other tests call the mixer directly and mix blocks where a
 * source has to advance. The last two use threads: one shows that errors are kept per thread, the
 * other forks while a thread holds the context lock.
 */
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "Mixer_TestSupport.h"

using namespace MixerTest;

namespace
{
// One call (or a short sequence) on the mixer, what it should answer and the error it should leave.
struct Step
{
    const char* what;
    // The steps capture the test's locals by reference, so a name generated in one step is there
    // for the next.
    std::function<double()> call;
    // Two or three names can be packed into one number by decimal place: names 2 and 1 give 21. A
    // double also holds 2147483647 exactly.
    double expected;
    int32_t error;
};

class MixerInterface : public MixerFixture
{
  protected:
    // Uses EXPECT checks, so the steps after a failed one still run; since they share state, the
    // first failure reported is the one to look at.
    void Run(const std::vector<Step>& steps)
    {
        for (const Step& step : steps)
        {
            SCOPED_TRACE(step.what);
            const double got = step.call();
            // The tolerance absorbs float rounding; names, counts and enum values are whole
            // numbers, so they still have to match exactly.
            EXPECT_NEAR(got, step.expected, 1e-6) << step.what;
            // Reading the error also clears it, so the next step starts with none. It has to come
            // after the call, and a step that reads the error itself, as "the last error wins"
            // does, leaves AL_NO_ERROR here.
            EXPECT_EQ(alGetError(), step.error) << step.what;
        }
    }
};
} // namespace

// A refused value must leave the old one in place, so those steps set and then read back: a gain
// of -1 still answers 1.0, and a cone angle of 361 still answers 360.
TEST_F(MixerInterface, CallsResultsAndErrors)
{
    // 480 samples of 2 bytes are the 960 bytes that the "good data" step passes and AL_SIZE then
    // answers.
    std::vector<int16_t> samples = Constant16(480, 0.25f);
    uint32_t a = 0, b = 0;
    uint32_t s = 0, t = 0;

    // The order matters: s and t are named by the first step, and both names are live again after
    // the delete and regenerate steps, so the parameter steps that follow work on existing
    // sources.
    Run({
        {"first two sources are named 1 and 2", [&] { uint32_t n[2]; alGenSources(2, n); s = n[0]; t = n[1]; return n[0] * 10.0 + n[1]; }, 12, AL_NO_ERROR},
        {"buffers count from 1 on their own", [&] { alGenBuffers(1, &a); alGenBuffers(1, &b); return a * 10.0 + b; }, 12, AL_NO_ERROR},
        {"a deleted source keeps its parameters", [&] { alSourcei(s, AL_LOOPING, 1); alSourcef(t, AL_PITCH, 2.0f);
                                                          // Source 1 is freed before source 2, and the name
                                                          // freed last is handed out first, so the next step
                                                          // gets 2 and then 1.
                                                          uint32_t n[2] = {s, t}; alDeleteSources(2, n); return 0.0; }, 0, AL_NO_ERROR},
        {"names come back in reverse order of deletion", [&] { uint32_t n[2]; alGenSources(2, n); return n[0] * 10.0 + n[1]; }, 21, AL_NO_ERROR},
        {"source 1 is still looping", [&] { return Geti(s, AL_LOOPING); }, 1, AL_NO_ERROR},
        {"source 2 still has pitch 2", [&] { return Getf(t, AL_PITCH); }, 2.0, AL_NO_ERROR},
        {"a new source after the free list takes the next name", [&] { return Source(); }, 3, AL_NO_ERROR},

        {"pitch 0 reads back as 0.001", [&] { alSourcef(s, AL_PITCH, 0.0f); return Getf(s, AL_PITCH); }, 0.001f, AL_NO_ERROR},
        {"negative gain is refused", [&] { alSourcef(s, AL_GAIN, -1.0f); return Getf(s, AL_GAIN); }, 1.0, AL_INVALID_VALUE},
        {"min gain 1.5 is refused", [&] { alSourcef(s, AL_MIN_GAIN, 1.5f); return Getf(s, AL_MIN_GAIN); }, 0.0, AL_INVALID_VALUE},
        {"NaN is outside every range", [&] { alSourcef(s, AL_CONE_OUTER_GAIN, NAN); return Getf(s, AL_CONE_OUTER_GAIN); }, 0.0, AL_INVALID_VALUE},
        {"cone angle above 360 is refused", [&] { alSourcef(s, AL_CONE_INNER_ANGLE, 361.0f); return Geti(s, AL_CONE_INNER_ANGLE); }, 360, AL_INVALID_VALUE},
        {"AL_GAIN answers the gain of the last mix", [&] { alSourcef(s, AL_GAIN, 0.5f); return Getf(s, AL_GAIN); }, 1.0, AL_NO_ERROR},
        {"looping takes only 0 or 1", [&] { alSourcei(s, AL_LOOPING, 2); return Geti(s, AL_LOOPING); }, 1, AL_INVALID_VALUE},
        {"unknown source parameter", [&] { alSourcei(s, 0x7777, 1); return 0.0; }, 0, AL_INVALID_ENUM},
        {"alSource3f knows no gain", [&] { alSource3f(s, AL_GAIN, 1, 2, 3); return 0.0; }, 0, AL_INVALID_ENUM},
        {"setters ignore a missing source", [&] { alSourcei(99, AL_LOOPING, 5); alSourcef(99, AL_GAIN, -1); return 0.0; }, 0, AL_NO_ERROR},
        {"getters name a missing source", [&] { return Geti(99, AL_LOOPING); }, -12345, AL_INVALID_NAME},
        {"getters refuse a null output", [&] { alGetSourcei(s, AL_LOOPING, nullptr); return 0.0; }, 0, AL_INVALID_VALUE},
        {"alGetSourcef knows no AL_LOOPING", [&] { return Getf(s, AL_LOOPING); }, -12345, AL_INVALID_ENUM},
        {"the largest float saturates when read as an integer", [&] { return Geti(s, AL_MAX_DISTANCE); }, 2147483647, AL_NO_ERROR},
        {"source type never changes", [&] { return Geti(s, AL_SOURCE_TYPE); }, AL_UNDETERMINED, AL_NO_ERROR},

        {"3 bytes of mono 16-bit is not whole frames", [&] { alBufferData(a, AL_FORMAT_MONO16, samples.data(), 3, 48000); return 0.0; }, 0, AL_INVALID_VALUE},
        {"quad is not a buffer format", [&] { alBufferData(a, AL_FORMAT_QUAD16, samples.data(), 8, 48000); return 0.0; }, 0, AL_INVALID_ENUM},
        {"an empty buffer is refused", [&] { alBufferData(a, AL_FORMAT_MONO16, samples.data(), 0, 48000); return 0.0; }, 0, AL_INVALID_VALUE},
        {"null samples are refused", [&] { alBufferData(a, AL_FORMAT_MONO16, nullptr, 8, 48000); return 0.0; }, 0, AL_INVALID_VALUE},
        {"good data", [&] { alBufferData(a, AL_FORMAT_MONO16, samples.data(), 960, 48000); return 0.0; }, 0, AL_NO_ERROR},
        {"AL_FREQUENCY", [&] { int32_t v; alGetBufferi(a, AL_FREQUENCY, &v); return v; }, 48000, AL_NO_ERROR},
        {"AL_BITS", [&] { int32_t v; alGetBufferi(a, AL_BITS, &v); return v; }, 16, AL_NO_ERROR},
        {"AL_CHANNELS", [&] { int32_t v; alGetBufferi(a, AL_CHANNELS, &v); return v; }, 1, AL_NO_ERROR},
        {"AL_SIZE", [&] { int32_t v; alGetBufferi(a, AL_SIZE, &v); return v; }, 960, AL_NO_ERROR},
        {"AL_BITS of a double buffer", [&] { alBufferData(b, AL_FORMAT_STEREO_DOUBLE_EXT, samples.data(), 32, 8000); int32_t v; alGetBufferi(b, AL_BITS, &v); return v; }, 64, AL_NO_ERROR},
        {"alGetBufferi names a missing buffer", [&] { int32_t v = 7; alGetBufferi(77, AL_SIZE, &v); return v; }, 7, AL_INVALID_NAME},
        {"alIsBuffer", [&] { return alIsBuffer(a) * 100 + alIsBuffer(0) * 10 + alIsBuffer(77); }, 100, AL_NO_ERROR},

        {"the last error wins and is read once", [&] { alSourcef(s, AL_GAIN, -1); alSourcei(s, 0x7777, 0); return alGetError(); }, AL_INVALID_ENUM, AL_NO_ERROR},
        {"alDistanceModel refuses 0xD009", [&] { alDistanceModel(0xD009); return context->distanceModel; }, AL_NONE, AL_INVALID_VALUE},
        {"alDistanceModel takes the faded model", [&] { alDistanceModel(AL_EXPONENT_DISTANCE_FADED); return context->distanceModel; }, AL_EXPONENT_DISTANCE_FADED, AL_NO_ERROR},
        {"alDistanceModel takes 0", [&] { alDistanceModel(0); return context->distanceModel; }, AL_NONE, AL_NO_ERROR},
        {"listener gain below 0 is refused", [&] { float g = -0.5f; alListenerfv(AL_GAIN, &g); return context->listenerGain; }, 1.0, AL_INVALID_VALUE},
        {"listener orientation is at then up", [&] { float o[6] = {0, 0, 1, 0, -1, 0}; alListenerfv(AL_ORIENTATION, o); return context->listenerAt[2] * 10 + context->listenerUp[1]; }, 9, AL_NO_ERROR},
        {"alListener3f knows no gain", [&] { alListener3f(AL_GAIN, 0, 0, 0); return 0.0; }, 0, AL_INVALID_ENUM},
    });
}

// Takes one source through queued, playing, paused, stopped and emptied, and then gives it a
// single attached buffer.
TEST_F(MixerInterface, QueuesAndStates)
{
    // 800 frames are as long as the one block mixed below, so that block uses up exactly the first
    // buffer and makes the second current.
    std::vector<int16_t> samples = Constant16(800, 0.25f);
    const uint32_t s = Source();
    uint32_t q[3];
    // These become buffers 1, 2 and 3, and the steps compare against those literal numbers; a
    // buffer made before them would shift the expected values.
    for (uint32_t& name : q)
        name = Buffer(AL_FORMAT_MONO16, samples, 48000);
    const uint32_t single = Buffer(AL_FORMAT_MONO16, samples, 48000);
    // Filled by the unqueue of all three, whose names 1, 2 and 3 are read back as 100 + 20 + 3 =
    // 123.
    uint32_t out[3] = {};

    // Stopping marks the two unplayed buffers processed as well, which is what lets all three be
    // unqueued. The rewind step reads playPosition from the context because a stopped source
    // answers sample offset 0 even after an offset was set, so the getter could not show a rewind.
    Run({
        {"queue three, skipping 0 and a missing name", [&] { uint32_t n[5] = {q[0], 0, q[1], 99, q[2]}; alSourceQueueBuffers(s, 5, n); return Geti(s, AL_BUFFERS_QUEUED); }, 3, AL_NO_ERROR},
        {"the head of the queue is current", [&] { return Geti(s, AL_BUFFER); }, 1, AL_NO_ERROR},
        {"a buffer already queued is not linked twice", [&] { alSourceQueueBuffers(s, 1, &q[1]); return Geti(s, AL_BUFFERS_QUEUED); }, 3, AL_NO_ERROR},
        {"play, one block: the first buffer is processed", [&] { alSourcePlay(s); MixFloat(800); return Geti(s, AL_BUFFERS_PROCESSED); }, 1, AL_NO_ERROR},
        {"unqueueing more than processed is refused", [&] { alSourceUnqueueBuffers(s, 2, out); return Geti(s, AL_BUFFERS_QUEUED); }, 3, AL_INVALID_VALUE},
        {"AL_BUFFER on a playing source is refused", [&] { alSourcei(s, AL_BUFFER, single); return Geti(s, AL_BUFFER); }, 2, AL_INVALID_VALUE},
        {"AL_BUFFER on a paused source is refused", [&] { alSourcePause(s); alSourcei(s, AL_BUFFER, single); return Geti(s, AL_SOURCE_STATE); }, AL_PAUSED, AL_INVALID_VALUE},
        {"stop marks all three processed", [&] { alSourceStop(s); return Geti(s, AL_BUFFERS_PROCESSED); }, 3, AL_NO_ERROR},
        {"a stopped source answers sample offset 0", [&] { alSourcef(s, AL_SAMPLE_OFFSET, 100); return Geti(s, AL_SAMPLE_OFFSET); }, 0, AL_NO_ERROR},
        {"all three unqueue, in order", [&] { alSourceUnqueueBuffers(s, 3, out); return out[0] * 100.0 + out[1] * 10 + out[2]; }, 123, AL_NO_ERROR},
        {"nothing is queued or current", [&] { return Geti(s, AL_BUFFERS_QUEUED) * 10 + Geti(s, AL_BUFFER); }, 0, AL_NO_ERROR},
        {"AL_BUFFER on a stopped source rewinds", [&] { alSourcef(s, AL_SAMPLE_OFFSET, 50); alSourcei(s, AL_BUFFER, single); return s == 0 ? -1.0 : context->sourceHead->playPosition; }, 0, AL_NO_ERROR},
        {"AL_BUFFER 0 detaches", [&] { alSourcei(s, AL_BUFFER, 0); return Geti(s, AL_BUFFER); }, 0, AL_NO_ERROR},
    });
}

TEST_F(MixerInterface, QueuedSourcePlaysToItsEnd)
{
    // Two buffers of 600 frames make 1200: the first block of 800 ends inside the second buffer,
    // and the next block runs past the end of the queue.
    std::vector<int16_t> samples = Constant16(600, 0.25f);
    const uint32_t s = Source();
    uint32_t q[2] = {Buffer(AL_FORMAT_MONO16, samples, 48000), Buffer(AL_FORMAT_MONO16, samples, 48000)};
    alSourceQueueBuffers(s, 2, q);
    alSourcePlay(s);
    MixFloat(800);
    // The offset counts from the start of the current buffer, 800 - 600 = 200, not from the start
    // of the queue.
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 200);
    EXPECT_NEAR(Getf(s, AL_SEC_OFFSET), 200.0f / 48000.0f, 1e-7);
    MixFloat(800);
    EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_STOPPED);
    // Running out leaves no current buffer, yet both buffers stay queued, counted as processed,
    // until they are unqueued.
    EXPECT_EQ(Geti(s, AL_BUFFER), 0);
    EXPECT_EQ(Geti(s, AL_BUFFERS_PROCESSED), 2);
    EXPECT_EQ(Geti(s, AL_BUFFERS_QUEUED), 2);
    // One more buffer makes the head of the queue current again.
    const uint32_t extra = Buffer(AL_FORMAT_MONO16, samples, 48000);
    alSourceQueueBuffers(s, 1, &extra);
    EXPECT_EQ(Geti(s, AL_BUFFER), static_cast<int32_t>(q[0]));
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(MixerInterface, OffsetsAndPlayv)
{
    // One second of sound at 48000 Hz, so an offset of 0.75 s is frame 36000. No block is mixed in
    // this test, so the offset moves only through the calls.
    std::vector<int16_t> samples = Constant16(48000, 0.1f);
    const uint32_t s = Source();
    alSourcei(s, AL_BUFFER, static_cast<int32_t>(Buffer(AL_FORMAT_MONO16, samples, 48000)));
    alSourcePlay(s);
    alSourcef(s, AL_SEC_OFFSET, 0.75f);
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 36000);
    // Read as an integer, 0.75 s loses its fraction.
    EXPECT_EQ(Geti(s, AL_SEC_OFFSET), 0);
    EXPECT_FLOAT_EQ(Getf(s, AL_SEC_OFFSET), 0.75f);
    // Play of a paused source resumes; alSourcePlayv of a playing one rewinds.
    alSourcePause(s);
    alSourcePlay(s);
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 36000);
    alSourcePause(s);
    // The source is paused here, so this call resumes it at 36000; the second call finds it
    // playing and goes back to 0.
    alSourcePlayv(1, &s);
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 36000);
    alSourcePlayv(1, &s);
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 0);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(MixerInterface, BuffersOwnAndNameTheirData)
{
    uint32_t name = 0;
    alGenBuffers(1, &name);
    // The fixture's context has just this one buffer, so the head of the list is it. The pointer
    // must not be used after the delete below.
    const MixerBuffer* buffer = context->bufferHead;
    EXPECT_STREQ(MixerBuffer_DebugName(buffer), "test");
    alBufferSetName(name, "explosion");
    EXPECT_STREQ(MixerBuffer_DebugName(buffer), "explosion");
    void* data = MEM_ALLOC(64);
    alBufferData(name, AL_FORMAT_STEREO16, data, 64, 22050);
    // From here the buffer is responsible for the block, so the test must not free it itself.
    alBufferOwnData(name);
    alBufferOwnData(1234); // ignored
    alDeleteBuffers(1, &name); // frees the owned block: the leak checker sees it
    EXPECT_FALSE(alIsBuffer(name));
    uint32_t again = 0;
    alGenBuffers(1, &again);
    // Buffer names differ in this from source names, which are reused after a delete.
    EXPECT_EQ(again, name + 1) << "a deleted buffer's name is never handed out again";
}

TEST_F(MixerInterface, DeviceStringsAndNoContext)
{
    EXPECT_STREQ(alcGetString(&device, ALC_DEVICE_SPECIFIER), "ZVOpenAL Device");
    EXPECT_EQ(alcGetString(nullptr, ALC_DEVICE_SPECIFIER), nullptr);
    EXPECT_EQ(alcGetString(&device, ALC_CAPTURE_DEVICE_SPECIFIER), nullptr);
    EXPECT_EQ(alcGetString(&device, 0x1234), nullptr);
    EXPECT_EQ(alcGetError(&device), 0);
    EXPECT_EQ(alcGetContextsDevice(context), &device);
    // Starts at -1 so that the 0 checked below can only come from the call.
    int32_t samples = -1;
    alcGetIntegerv(&device, ALC_CAPTURE_SAMPLES, 1, &samples);
    EXPECT_EQ(samples, 0);

    // With no current context the calls below must do nothing: no source is named, no buffer is
    // found and the output block is not touched.
    alcMakeContextCurrent(nullptr);
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    uint32_t name = 0;
    alGenSources(1, &name);
    EXPECT_EQ(name, 0u);
    EXPECT_FALSE(alIsBuffer(1));
    alListenerMask(4);
    std::vector<int16_t> out(16, 77);
    Mixer_MixBlock(&device, out.data(), 8);
    EXPECT_EQ(out[0], 77) << "no context: the block is left as it was";
    alcMakeContextCurrent(context);
    // The mask of 4 was set while no context was current, so this context keeps its 1.
    EXPECT_EQ(context->listenerMask, 1u);
}

// Each thread reads its own errors: a streaming thread checking its alBufferData must not see
// (and lose its good buffer to) an error the main thread made meanwhile.
TEST_F(MixerInterface, ErrorsBelongToTheThreadThatMadeThem)
{
    const uint32_t s = Source();
    std::vector<int16_t> samples = Constant16(64, 0.5f);
    uint32_t buffer = 0;
    alGenBuffers(1, &buffer);

    alSourcef(s, AL_GAIN, -1.0f); // main thread: an error not yet read
    // Starts at a value that is not AL_NO_ERROR, so the check fails if the worker never stores its
    // result.
    int32_t workerError = -1;
    std::thread worker([&] {
        alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), 128, 48000);
        workerError = alGetError();
    });
    // Joining first makes it safe to read workerError, which the worker writes without a lock.
    worker.join();
    EXPECT_EQ(workerError, AL_NO_ERROR);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << "the main thread's own error is still there for it";

    // This thread ends without reading its error. The main thread has already read its own, so it
    // must now see none, while the context's copy shows the failed call.
    std::thread failing([&] { alSourcei(s, 0x7777, 0); });
    failing.join();
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(context->lastError, AL_INVALID_ENUM) << "the context keeps its copy";
}

namespace
{
// Armed, the test's own fork handler (run before the mixer's, which was registered first) tells
// the thread holding the context lock to let it go, as a mixer thread does after its block; the
// thread keeps it a while longer, until the fork is over, unless the fork waits for it first.
std::atomic<bool> s_forkArmed{false};
std::atomic<bool> s_releaseNow{false};
std::atomic<bool> s_forked{false};
void TestForkPrepare()
{
    // Handlers given to pthread_atfork cannot be removed, so this one stays for the life of the
    // process; the flag makes it do nothing at other forks.
    if (s_forkArmed.load())
        s_releaseNow.store(true);
}
// Runs in the parent once the fork is done, and tells the lock holder that it need not wait any
// longer.
void TestForkParent()
{
    if (s_forkArmed.load())
        s_forked.store(true);
}
} // namespace

// A fork while the mixer thread holds the context lock: the child (which has no mixer thread)
// still takes the lock, as a game started in it does at its first sound call.
TEST_F(MixerInterface, AForkWhileTheMixerHoldsTheContextLockLeavesTheChildALockItCanTake)
{
    // Registers the handlers once even if the test is run repeatedly in one process. Prepare
    // handlers run in reverse order of registration, so this one comes before those registered
    // earlier.
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, [] { pthread_atfork(TestForkPrepare, TestForkParent, nullptr); });
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        std::atomic<bool> held{false};
        // The previous round left both flags true; they must be cleared before the new thread
        // starts, or it would let the lock go at once.
        s_releaseNow.store(false);
        s_forked.store(false);
        std::thread mixer([&] {
            MixerContext* locked = Mixer_LockCurrent();
            held.store(true);
            while (!s_releaseNow.load())
                std::this_thread::yield();
            // The limit matters when the fork itself waits for the lock: s_forked cannot become
            // true until the lock is free, so an endless wait here would deadlock.
            for (int spin = 0; spin < 100000 && !s_forked.load(); ++spin)
                std::this_thread::yield();
            Mixer_UnlockContext(locked);
        });
        // The fork must not start until the other thread really has the lock.
        while (!held.load())
            std::this_thread::yield();
        s_forkArmed.store(true);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            alarm(20); // a lock never released ends the child instead of the test
            MixerContext* locked = Mixer_LockCurrent();
            Mixer_UnlockContext(locked);
            // _exit ends the child without running the exit handlers and destructors it inherited
            // from the test process. Status 3 means that the lock was taken but on another
            // context.
            _exit(locked == context ? 0 : 3);
        }
        s_forkArmed.store(false);
        // Must come before the join, so that the thread can finish even if the prepare handler did
        // not set the flag.
        s_releaseNow.store(true);
        mixer.join();
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child stuck on the lock is killed by the alarm signal, which makes WIFEXITED false and
        // fails the test here.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}
