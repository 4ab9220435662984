/*
 * Reads the monotonic clock in microseconds and sleeps for bounded lengths. Timing_Init records
 * the zero point that Timing_Time subtracts; before that call, times count from the clock's own
 * origin. Timing_Sleep clamps its request, then either sleeps once or tracks its progress with
 * Timing_Time.
 */
#include "Platform/Timing.h"

#include <cerrno>
#include <ctime>

int64_t g_TimingStartTime = 0;

namespace
{
int64_t s_timeBase = 0;

int64_t AbsoluteMicroseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t nanoseconds = static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    return static_cast<int64_t>(static_cast<double>(nanoseconds) / 1000.0);
}

void SleepMicroseconds(int64_t microseconds)
{
    timespec request;
    request.tv_sec = static_cast<time_t>(microseconds / 1000000);
    request.tv_nsec = static_cast<long>((microseconds % 1000000) * 1000);
    timespec remaining;
    // A signal can end nanosleep early; it then stores the unslept time, which becomes the next
    // request.
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}
} // namespace

void Timing_Init()
{
    s_timeBase = AbsoluteMicroseconds();
    g_TimingStartTime = s_timeBase;
}

int64_t Timing_Time()
{
    return AbsoluteMicroseconds() - s_timeBase;
}

int64_t Timing_ClampSleep(int64_t microseconds)
{
    if (microseconds < 1)
        return 0;
    return microseconds > 3000000 ? 3000000 : microseconds;
}

void Timing_Sleep(int64_t microseconds, bool precise)
{
    int64_t remaining = Timing_ClampSleep(microseconds);
    if (remaining == 0)
        return;

    if (!precise)
    {
        SleepMicroseconds(remaining);
        return;
    }

    // Sleep in millisecond steps while there is room, then spin out the rest so a
    // frame ends on time rather than when the scheduler wakes us.
    int64_t last = Timing_Time();
    while (remaining > 1000)
    {
        SleepMicroseconds(1000);
        const int64_t now = Timing_Time();
        // Subtracts the measured time, since a step can overrun: 2500 with two steps of 1100
        // leaves 300 to spin. A result at or below zero ends both loops.
        remaining -= now - last;
        last = now;
    }
    while (remaining > 0)
    {
        const int64_t now = Timing_Time();
        remaining -= now - last;
        last = now;
    }
}
