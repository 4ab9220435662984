/*
 * Runs the mutex, thread, ring buffer and clock code on real threads and checks what a caller can
 * observe. The threaded tests mostly keep shared state on their own stack, pass its address to
 * Start and get it back in the entry function through userData. Entry functions only record or
 * move data; the checks stay on the test's thread. Join must therefore come before the state
 * leaves scope and before any non-atomic result is read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "Platform/Mutex.h"
#include "Platform/RingBuffer.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"

namespace
{
// --- Mutex ------------------------------------------------------------------

struct LockProbe
{
    Mutex* mutex;
    // Atomic because the test reads it while the other thread may be writing it.
    std::atomic<bool> acquired{false};
};

// Sets the flag between Lock and Unlock, so it stays false for as long as Lock blocks.
int LockAndRelease(Thread* thread)
{
    LockProbe* probe = static_cast<LockProbe*>(thread->userData);
    probe->mutex->Lock();
    probe->acquired = true;
    probe->mutex->Unlock();
    return 0;
}

TEST(Mutex, RecursiveLockIsReleasedOnlyAfterAsManyUnlocks)
{
    Mutex* mutex = new Mutex;
    ASSERT_EQ(0, mutex->Init("DsMutex"));
    ASSERT_TRUE(mutex->Lock());
    ASSERT_TRUE(mutex->Lock()); // the same thread takes it again

    LockProbe probe{mutex};
    Thread other;
    ASSERT_TRUE(other.Start(&LockAndRelease, &probe, "GC Thread", 0));

    // Gives the other thread time to reach Lock. If it is scheduled late the flag is still false,
    // so a slow machine can hide a broken lock but cannot fail a working one.
    Thread_SleepMs(20);
    EXPECT_FALSE(probe.acquired) << "another thread got in while the lock was held twice";
    EXPECT_EQ(0, mutex->Unlock());
    Thread_SleepMs(20);
    EXPECT_FALSE(probe.acquired) << "one unlock released a lock taken twice";
    // This matches the second Lock and must precede Join: the other thread is blocked on the
    // mutex, and joining it while the lock is held would wait forever.
    EXPECT_EQ(0, mutex->Unlock());

    other.Join();
    EXPECT_TRUE(probe.acquired);
    mutex->Destroy();
    delete mutex;
}

struct Counter
{
    Mutex* mutex;
    // Deliberately not atomic: only the mutex protects the increments, so a lock that lets two
    // threads in can lose updates and leave the total short of 80000.
    int64_t value = 0;
};

int CountUnderLock(Thread* thread)
{
    Counter* counter = static_cast<Counter*>(thread->userData);
    for (int i = 0; i < 20000; ++i)
    {
        // Both guards end with each pass, so the lock is fully released and contended for again
        // 20000 times per thread.
        MutexLock hold(counter->mutex);
        MutexLock again(counter->mutex);
        ++counter->value;
    }
    return 0;
}

TEST(Mutex, ExcludesOtherThreads)
{
    Mutex mutex("HttpMutex");
    Counter counter{&mutex};
    Thread threads[4];
    for (Thread& t : threads)
        ASSERT_TRUE(t.Start(&CountUnderLock, &counter, "Debugger Thread", 1));
    for (Thread& t : threads)
        t.Join();
    EXPECT_EQ(4 * 20000, counter.value);
}

// Lock fails before initialisation. Initialising again through the other function also returns 0
// and leaves the mutex usable.
TEST(Mutex, DestroyTwiceAndInitTwiceAreHarmless)
{
    Mutex mutex;
    EXPECT_FALSE(mutex.Lock()) << "a mutex that was never set up cannot be held";
    EXPECT_EQ(0, mutex.InitNamed("Buffer_Alloc"));
    EXPECT_EQ(0, mutex.Init("Buffer_Alloc"));
    EXPECT_TRUE(mutex.Lock());
    EXPECT_EQ(0, mutex.Unlock());
    mutex.Destroy();
    mutex.Destroy();
}

// --- Thread -----------------------------------------------------------------

struct RunRecord
{
    Thread* seen = nullptr;
    void* data = nullptr;
    bool runningInside = false;
};

int RecordCall(Thread* thread)
{
    RunRecord* record = static_cast<RunRecord*>(thread->userData);
    record->seen = thread;
    record->data = thread->userData;
    record->runningInside = thread->running;
    return 7;
}

TEST(Thread, EntryGetsTheRecordAndRunningClearsWhenItReturns)
{
    RunRecord record;
    Thread thread;
    EXPECT_FALSE(thread.running);
    EXPECT_FALSE(thread.stopRequested);
    ASSERT_TRUE(thread.Start(&RecordCall, &record, "OggThread", 2));
    EXPECT_EQ(0, thread.error);
    thread.Join();
    EXPECT_EQ(&thread, record.seen);
    EXPECT_EQ(&record, record.data);
    EXPECT_TRUE(record.runningInside);
    EXPECT_FALSE(thread.running);
    thread.Join(); // a second join does nothing
}

// An owner that extends the record, as the streaming and debugger threads do.
struct PollingThread : Thread
{
    // Written by the worker while the test polls it, hence atomic.
    std::atomic<int> passes{0};
};

int PollUntilStopped(Thread* thread)
{
    // The downcast is valid only because Start was called on a PollingThread. The state travels in
    // the record itself, so userData can be null.
    PollingThread* self = static_cast<PollingThread*>(thread);
    while (!self->IsStopRequested())
    {
        ++self->passes;
        Thread_SleepMs(1);
    }
    return 0;
}

TEST(Thread, StopFlagEndsAPollingThread)
{
    PollingThread worker;
    ASSERT_TRUE(worker.Start(&PollUntilStopped, nullptr, "Ogg Sync Thread", 0));
    // One counted pass proves the worker is inside its loop, which it cannot leave before
    // RequestStop, so the IsRunning check does not race with startup.
    while (worker.passes == 0)
        Thread_SleepMs(1);
    EXPECT_TRUE(worker.IsRunning());
    worker.RequestStop();
    worker.Join();
    EXPECT_FALSE(worker.IsRunning());
}

TEST(Thread, FailedStartReturnsFalseAndLeavesRunningClear)
{
    Thread thread;
    int data = 0;
    EXPECT_FALSE(thread.Start(nullptr, &data, "ALCdevice_null thread", 0));
    EXPECT_NE(0, thread.error);
    EXPECT_FALSE(thread.running);
    thread.Join(); // nothing was started, nothing to wait for
}

// --- Ring buffer ------------------------------------------------------------

TEST(RingBuffer, HoldsCapacityLessOneAndWraps)
{
    RingBuffer ring;
    ring.Create(8);
    ASSERT_NE(nullptr, ring.data);
    ASSERT_NE(nullptr, ring.lock);
    EXPECT_EQ(0u, ring.Used());
    EXPECT_EQ(7u, ring.Free());

    uint8_t out[16] = {};
    EXPECT_EQ(0, ring.Read(out, sizeof out)) << "an empty ring has nothing to read";

    const uint8_t first[] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(7, ring.Write(first, 7));
    EXPECT_EQ(7u, ring.Used());
    EXPECT_EQ(0u, ring.Free());
    EXPECT_EQ(0, ring.Write(first, 1));

    EXPECT_EQ(5, ring.Read(out, 5));
    EXPECT_EQ(0, memcmp(out, first, 5));
    const uint8_t second[] = {8, 9, 10, 11, 12};
    // The first write left the write index at 7. Of these five bytes one goes to slot 7 and four
    // to slots 0 to 3, ending at 4, one behind the read index: full again with 7 bytes.
    EXPECT_EQ(5, ring.Write(second, 5));
    EXPECT_EQ(4, ring.writeIndex);
    EXPECT_EQ(5, ring.readIndex);

    // The read crosses the end of the area too.
    EXPECT_EQ(7, ring.Read(out, sizeof out));
    // 6, 7 and 8 come from slots 5 to 7, then 9 to 12 from slots 0 to 3.
    const uint8_t expected[] = {6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(0, memcmp(out, expected, 7));
    EXPECT_EQ(0u, ring.Used());

    ring.Destroy();
    EXPECT_EQ(nullptr, ring.data);
    EXPECT_EQ(nullptr, ring.lock);
    ring.Destroy();
}

TEST(RingBuffer, WriteTakesOnlyWhatFits)
{
    RingBuffer ring;
    ring.Create(16);
    uint8_t big[40];
    for (int i = 0; i < 40; ++i)
        big[i] = static_cast<uint8_t>(i);
    // A write that is too large stores the leading bytes and returns their count; the caller must
    // offer the rest again.
    EXPECT_EQ(15, ring.Write(big, sizeof big));
    uint8_t out[40] = {};
    EXPECT_EQ(15, ring.Read(out, sizeof out));
    EXPECT_EQ(0, memcmp(out, big, 15));
    ring.Destroy();
}

// With no storage both counts are 0, so transfers return 0 in either direction.
TEST(RingBuffer, UncreatedRingIsEmptyAndFull)
{
    RingBuffer ring;
    uint8_t byte = 1;
    EXPECT_EQ(0u, ring.Used());
    EXPECT_EQ(0u, ring.Free());
    EXPECT_EQ(0, ring.Write(&byte, 1));
    EXPECT_EQ(0, ring.Read(&byte, 1));
    ring.Destroy();
}

struct Stream
{
    RingBuffer* ring;
    uint32_t total;
};

// Derives each byte from its position alone, so both sides can compute it without sharing a copy.
// The product wraps at 32 bits and the top byte is kept: positions 0, 1 and 2 give 0, 158 and 60.
uint8_t PatternByte(uint32_t i)
{
    return static_cast<uint8_t>((i * 2654435761u) >> 24);
}

int Produce(Thread* thread)
{
    Stream* stream = static_cast<Stream*>(thread->userData);
    uint8_t chunk[97];
    uint32_t sent = 0;
    while (sent < stream->total)
    {
        // The last chunk is shorter: 1048576 bytes make 10810 chunks of 97 and one of 6.
        uint32_t n = stream->total - sent < sizeof chunk ? stream->total - sent : sizeof chunk;
        for (uint32_t i = 0; i < n; ++i)
            chunk[i] = PatternByte(sent + i);
        uint32_t done = 0;
        // Write may take part of the chunk or nothing when the ring is full, so this spins until
        // the consumer makes room. A consumer that stopped early would leave it spinning and Join
        // waiting.
        while (done < n)
            done += static_cast<uint32_t>(stream->ring->Write(chunk + done, n - done));
        sent += n;
    }
    return 0;
}

TEST(RingBuffer, OneProducerOneConsumerKeepEveryByteInOrder)
{
    RingBuffer ring;
    ring.Create(257);
    Stream stream{&ring, 1u << 20};
    Thread producer;
    // Must stop the test on failure, since the read loop below would never end without a producer.
    ASSERT_TRUE(producer.Start(&Produce, &stream, "ALCdevice_capture_openal openRecording", 0));

    std::vector<uint8_t> got;
    got.reserve(stream.total);
    uint8_t chunk[61];
    while (got.size() < stream.total)
    {
        // An empty ring gives 0, which makes the insert a no-op and the loop try again.
        const int32_t n = ring.Read(chunk, sizeof chunk);
        got.insert(got.end(), chunk, chunk + n);
    }
    producer.Join();

    // Mismatches are counted so that a damaged stream reports one failure, not up to a million.
    size_t bad = 0;
    for (uint32_t i = 0; i < stream.total; ++i)
        bad += got[i] != PatternByte(i);
    EXPECT_EQ(0u, bad);
    EXPECT_EQ(0u, ring.Used());
    ring.Destroy();
}

// --- Clock and sleeps -------------------------------------------------------

TEST(Timing, ClockStartsNearZeroAndNeverGoesBack)
{
    Timing_Init();
    const int64_t first = Timing_Time();
    EXPECT_GE(first, 0);
    EXPECT_LT(first, 1000000) << "a freshly started clock reads near zero";
    EXPECT_GT(g_TimingStartTime, 0);

    int64_t last = first;
    for (int i = 0; i < 100000; ++i)
    {
        const int64_t now = Timing_Time();
        // Equal readings are allowed, because two calls can fall within the same microsecond.
        ASSERT_GE(now, last);
        last = now;
    }
}

// Lengths are in microseconds. Negative requests become 0, 3000000 passes unchanged and 3000001 is
// the first value cut.
TEST(Timing, SleepLengthIsCutToThreeSeconds)
{
    const struct
    {
        int64_t request, slept;
    } cases[] = {
        {-5, 0}, {0, 0}, {1, 1}, {1000, 1000}, {3000000, 3000000}, {3000001, 3000000}, {5000000, 3000000}, {INT64_MAX, 3000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.slept, Timing_ClampSleep(c.request)) << c.request;
}

// Sleeps are checked against a minimum only, as the scheduler may wake a thread late. Both values
// of the flag must meet it.
TEST(Timing, SleepsLastAtLeastTheRequest)
{
    Timing_Init();
    int64_t start = Timing_Time();
    Timing_Sleep(0, true);
    Timing_Sleep(-100, false);
    // Well under the 3 s a wrongly clamped request would sleep, however loaded the machine.
    EXPECT_LT(Timing_Time() - start, 2000000) << "empty requests return at once";

    start = Timing_Time();
    Timing_Sleep(2500, true);
    EXPECT_GE(Timing_Time() - start, 2500);

    start = Timing_Time();
    Timing_Sleep(1500, false);
    EXPECT_GE(Timing_Time() - start, 1500);

    start = Timing_Time();
    // This call takes milliseconds while the clock counts microseconds, so 3 must last at least
    // 3000.
    Thread_SleepMs(3);
    EXPECT_GE(Timing_Time() - start, 3000);
}
} // namespace
