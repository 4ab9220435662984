// A locked byte ring for one producer thread and one consumer thread.
#pragma once

#include <cstdint>

class Mutex;

struct RingBuffer
{
    Mutex* lock = nullptr;
    uint8_t* data = nullptr;
    uint64_t capacity = 0;
    int32_t readIndex = 0;
    int32_t writeIndex = 0;

    void Create(uint64_t size);
    void Destroy();
    uint64_t Used();
    uint64_t Free();
    int32_t Write(const void* source, uint64_t length);
    int32_t Read(void* destination, uint64_t length);
};
