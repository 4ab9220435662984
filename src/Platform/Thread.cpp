#include "Platform/Thread.h"

#include <cerrno>
#include <ctime>

// The flags are single bytes shared with the thread; atomic stores keep the
// hand-over ordered with the record's other fields.
bool Thread::Start(ThreadEntryFunction function, void* data, const char* name, int priorityClass)
{
    (void)name;
    (void)priorityClass; // this platform runs every worker at default priority

    userData = data;
    entry = function;
    __atomic_store_n(&running, true, __ATOMIC_RELEASE);

    if (function == nullptr)
        error = EINVAL; // a thread with nothing to run would crash on its first call
    else
        error = pthread_create(&handle, nullptr, &Thread::Entry, this);

    if (error != 0)
    {
        handle = pthread_t{};
        __atomic_store_n(&running, false, __ATOMIC_RELEASE);
        return false;
    }
    return true;
}

void* Thread::Entry(void* thread)
{
    Thread* self = static_cast<Thread*>(thread);
    self->entry(self);
    __atomic_store_n(&self->running, false, __ATOMIC_RELEASE);
    return nullptr;
}

void Thread::Join()
{
    // Only a started thread can be joined, and only once.
    if (handle == pthread_t{})
        return;
    pthread_join(handle, nullptr);
    handle = pthread_t{};
}

void Thread_SleepMs(int64_t milliseconds)
{
    if (milliseconds <= 0)
        return;
    timespec request;
    request.tv_sec = static_cast<time_t>(milliseconds / 1000);
    request.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000);
    timespec remaining;
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}
