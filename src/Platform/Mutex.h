// Named recursive mutexes: the engine's only lock primitive.
#pragma once

#include <pthread.h>

// The lock is recursive: a thread that holds it may lock again, and must unlock once for each
// successful Lock before another thread can enter.
class Mutex
{
  public:
    Mutex() = default;
    explicit Mutex(const char* name) { Init(name); }
    ~Mutex() { Destroy(); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    int Init(const char* name);
    int InitNamed(const char* name) { return Init(name); }
    void Destroy();
    bool Lock();
    int Unlock();

  private:
    pthread_mutex_t m_mutex{};
    // Gates Lock, Unlock and Destroy, and makes a repeated Init return 0 without touching the live
    // mutex.
    bool m_ready = false;
};

// Scoped lock over a Mutex.
class MutexLock
{
  public:
    explicit MutexLock(Mutex* m) : m_mutex(m) { m_mutex->Lock(); }
    ~MutexLock() { m_mutex->Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex* m_mutex;
};
