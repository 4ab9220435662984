// Named worker threads with a cooperative stop flag, and the millisecond sleep.
#pragma once

#include <cstdint>
#include <pthread.h>

struct Thread;
typedef int (*ThreadEntryFunction)(Thread* thread);

struct Thread
{
    pthread_t handle{};
    int32_t error = 0;
    volatile bool stopRequested = false;
    volatile bool running = false;
    void* userData = nullptr;
    ThreadEntryFunction entry = nullptr;

    bool Start(ThreadEntryFunction function, void* data, const char* name, int priorityClass);
    void Join();
    static void* Entry(void* thread);

    // Flag access from other threads, ordered with the record's other fields.
    bool IsRunning() const { return __atomic_load_n(&running, __ATOMIC_ACQUIRE); }
    bool IsStopRequested() const { return __atomic_load_n(&stopRequested, __ATOMIC_ACQUIRE); }
    void RequestStop() { __atomic_store_n(&stopRequested, true, __ATOMIC_RELEASE); }
};

void Thread_SleepMs(int64_t milliseconds);
