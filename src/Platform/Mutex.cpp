#include "Platform/Mutex.h"

// The mutex lives in the object's own storage and never allocates, so the memory
// manager can guard itself with one.
int Mutex::Init(const char* name)
{
    (void)name; // names only tell the locks apart in the source
    if (m_ready)
        return 0;

    pthread_mutexattr_t attr;
    int result = pthread_mutexattr_init(&attr);
    if (result != 0)
        return result;
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    result = pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    m_ready = (result == 0);
    return result;
}

void Mutex::Destroy()
{
    if (!m_ready)
        return;
    pthread_mutex_destroy(&m_mutex);
    m_ready = false;
}

bool Mutex::Lock()
{
    if (!m_ready)
        return false;
    return pthread_mutex_lock(&m_mutex) == 0;
}

int Mutex::Unlock()
{
    if (!m_ready)
        return -1;
    return pthread_mutex_unlock(&m_mutex);
}
