// Asynchronous saving and loading of buffers: entries collected alone or in a named group, done
// in the dispatch pass and reported as asynchronous event 72.
#pragma once

#include <cstdint>

#include "Files/Support/Support_Async.h"

struct BufferAsyncEntry
{
    BufferAsyncEntry* next;
    int32_t bufferId;
    char* fileName;
    uint8_t* bytes;
    int32_t count;
    int32_t offset;
};

struct ASYNC_SAVE_LOAD_REQ_CONTEXT : HTTP_REQ_CONTEXT
{
    ASYNC_SAVE_LOAD_REQ_CONTEXT();
    ~ASYNC_SAVE_LOAD_REQ_CONTEXT() override;

    BufferAsyncEntry* entries = nullptr;
    char* groupName = nullptr;
    bool isSave = false;
    int32_t resultStatus = 1;
    int32_t resultError = 0;
};

// The request's id, or -1 (a load group mixing the bundle and the save area).
int32_t BufferAsync_Start(bool isSave, BufferAsyncEntry* entries, const char* groupName);
void BufferAsync_Process(HTTP_REQ_CONTEXT* request);
int BufferAsync_Result(HTTP_REQ_CONTEXT* request, void* user, int* outMap);
