// The two text queues for the tool: typed messages (data version 2 games) and the console's
// output (data version 1 games), both drained when a reply carries them.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Files/Debug/Debug_NetworkInterface.h"
#include "Platform/MemoryManager.h"

namespace
{
// Console lines come from every thread that logs; the reply that drains them may run on the
// debugger thread.
std::mutex s_outputLock;
} // namespace

void Debug_AddMessage(int32_t kind, const char* format, ...)
{
    DebuggerState& d = g_Debugger;
    // At the limit a new message is dropped; there is room again once Debug_WriteMessages drains
    // the queue.
    if (d.messageCount >= DEBUG_MESSAGE_LIMIT) return;
    if (d.messages == nullptr)
        d.messages = static_cast<DebugMessage*>(MEM_ALLOC(sizeof(DebugMessage) * d.messageCapacity));
    else if (d.messageCount + 1 >= d.messageCapacity)
    {
        // Growth comes one slot early: a capacity of 16 doubles when 15 are queued. Copying the
        // entries moves their text pointers along, so only the old array is freed.
        const uint16_t capacity = uint16_t(d.messageCapacity * 2);
        auto* grown = static_cast<DebugMessage*>(MEM_ALLOC(sizeof(DebugMessage) * capacity));
        memcpy(grown, d.messages, sizeof(DebugMessage) * d.messageCount);
        MEM_FREE(d.messages);
        d.messages = grown;
        d.messageCapacity = capacity;
    }
    char text[DEBUG_MESSAGE_TEXT_MAX + 1];
    va_list args;
    va_start(args, format);
    // Longer text is cut to DEBUG_MESSAGE_TEXT_MAX characters. The queue owns the heap copy made
    // below until it is sent or freed.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const size_t length = strlen(text);
    auto* copy = static_cast<char*>(MEM_ALLOC(length + 1));
    memcpy(copy, text, length + 1);
    d.messages[d.messageCount++] = DebugMessage{kind, copy};
}

void Debug_WriteMessages(DebugWriter& reply)
{
    DebuggerState& d = g_Debugger;
    reply.U16(d.messageCount);
    for (uint16_t i = 0; i < d.messageCount; ++i)
    {
        reply.U16(uint32_t(d.messages[i].kind));
        reply.String(d.messages[i].text);
        MEM_FREE(d.messages[i].text);
        d.messages[i].text = nullptr;
    }
    // The array itself is kept for the next messages; only the texts have been freed.
    d.messageCount = 0;
}

void Debug_FreeMessages()
{
    DebuggerState& d = g_Debugger;
    for (uint16_t i = 0; i < d.messageCount; ++i)
        MEM_FREE(d.messages[i].text);
    MEM_FREE(d.messages);
    d.messages = nullptr;
    d.messageCount = 0;
    // The next Debug_AddMessage sizes its first array by this value.
    d.messageCapacity = DEBUG_MESSAGE_START_CAPACITY;
}

void Debug_AppendOutput(const char* text)
{
    DebuggerState& d = g_Debugger;
    if (text == nullptr) return;
    std::lock_guard<std::mutex> hold(s_outputLock);
    if (d.output == nullptr)
    {
        d.output = static_cast<char*>(MEM_ALLOC(DEBUG_OUTPUT_CAPACITY));
        d.outputUsed = 0;
        d.outputCapacity = DEBUG_OUTPUT_CAPACITY;
    }
    const size_t length = strlen(text);
    // Text that does not fit is dropped whole, not cut, so a shorter line may still go in later.
    if (uint64_t(d.outputUsed) + length > uint64_t(DEBUG_OUTPUT_CAPACITY - 2)) return;
    // The terminator is copied but not counted in outputUsed, so the next text overwrites it.
    memcpy(d.output + d.outputUsed, text, length + 1);
    d.outputUsed += int32_t(length);
}

void Debug_WriteOutput(DebugWriter& reply)
{
    DebuggerState& d = g_Debugger;
    std::lock_guard<std::mutex> hold(s_outputLock);
    if (d.output == nullptr)
    {
        // Before anything is logged the reply is the same as for an emptied buffer: length 1 and a
        // zero byte.
        reply.U32(1);
        reply.U8(0);
        return;
    }
    reply.U32(uint32_t(d.outputUsed + 1));
    reply.Bytes(d.output, d.outputUsed);
    reply.U8(0);
    // Emptied under the same lock as the read, so a line logged meanwhile waits for the next reply
    // instead of being lost.
    d.outputUsed = 0;
    d.output[0] = 0;
}
