/*
 * Passes bytes between two threads through a fixed circular area. Write copies in at writeIndex
 * and Read copies out at readIndex; both move only what fits and return that count, so callers
 * must expect short transfers. Equal indices mean empty, so one byte stays unused to keep a full
 * ring distinguishable.
 */
#include "Platform/RingBuffer.h"

#include <cstring>

#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

void RingBuffer::Create(uint64_t size)
{
    Destroy(); // a second Create must not leak the first area
    data = static_cast<uint8_t*>(MemoryManager_Alloc(size, "RingBuffer", 10, true));
    capacity = size;
    readIndex = 0;
    writeIndex = 0;
    lock = new Mutex;
    lock->Init("ZVRingBufferMutex");
}

void RingBuffer::Destroy()
{
    if (data != nullptr)
    {
        MemoryManager_Free(data);
        data = nullptr;
    }
    if (lock != nullptr)
    {
        lock->Destroy();
        delete lock;
        // With no lock, Used and Free report 0, so later Read and Write calls return 0 before
        // touching data.
        lock = nullptr;
    }
}

// A ring of capacity 0 (never created, or created empty) holds nothing and takes nothing.
uint64_t RingBuffer::Used()
{
    if (lock == nullptr || capacity == 0)
        return 0;
    MutexLock hold(lock);
    const int64_t cap = static_cast<int64_t>(capacity);
    // Adding cap keeps the sum positive after a wrap: capacity 8, read 6, write 2 gives (8 + 2 -
    // 6) % 8 = 4.
    return static_cast<uint64_t>((cap + writeIndex - readIndex) % cap);
}

uint64_t RingBuffer::Free()
{
    if (lock == nullptr || capacity == 0)
        return 0;
    MutexLock hold(lock);
    const int64_t cap = static_cast<int64_t>(capacity);
    return static_cast<uint64_t>((cap + readIndex - writeIndex - 1) % cap);
}

int32_t RingBuffer::Write(const void* source, uint64_t length)
{
    // Free drops the lock before it is taken again below. With one producer that is harmless to
    // the count, as the consumer can only add room meanwhile.
    const uint64_t room = Free();
    const uint64_t count = length < room ? length : room;
    if (count == 0)
        return 0;

    MutexLock hold(lock);
    const uint8_t* bytes = static_cast<const uint8_t*>(source);
    const uint64_t start = static_cast<uint64_t>(writeIndex);
    // Splits the copy at the end of the area: capacity 8, start 6, count 4 puts 2 bytes at 6 and 2
    // at 0, leaving writeIndex at 2.
    const uint64_t first = count < capacity - start ? count : capacity - start;
    memcpy(data + start, bytes, first);
    if (count > first)
        memcpy(data, bytes + first, count - first);
    writeIndex = static_cast<int32_t>((start + count) % capacity);
    return static_cast<int32_t>(count);
}

int32_t RingBuffer::Read(void* destination, uint64_t length)
{
    const uint64_t held = Used();
    const uint64_t count = length < held ? length : held;
    if (count == 0)
        return 0;

    MutexLock hold(lock);
    uint8_t* bytes = static_cast<uint8_t*>(destination);
    const uint64_t start = static_cast<uint64_t>(readIndex);
    const uint64_t first = count < capacity - start ? count : capacity - start;
    memcpy(bytes, data + start, first);
    if (count > first)
        memcpy(bytes + first, data, count - first);
    readIndex = static_cast<int32_t>((start + count) % capacity);
    return static_cast<int32_t>(count);
}
