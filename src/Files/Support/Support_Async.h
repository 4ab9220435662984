// Asynchronous request records: the pending list and its lock, the ready-made posts of an event
// map, the response-header parser, and the file whitelists.
#pragma once

#include <cstdint>

#include "Platform/Mutex.h"

struct HTTP_REQ_CONTEXT;
typedef int (*HttpCompletion)(HTTP_REQ_CONTEXT* request, void* user, int* outMap);
typedef void (*HttpCleanup)(HTTP_REQ_CONTEXT* request);
typedef void (*HttpPerPass)(HTTP_REQ_CONTEXT* request);

enum HttpRequestState : int32_t
{
    HTTP_STATE_NEW = 1,
    HTTP_STATE_PROGRESS = 3,
    HTTP_STATE_COMPLETE = 7,
    HTTP_STATE_QUEUED_BODY = 8,
    HTTP_STATE_QUEUED = 9,
};

struct HTTP_REQ_CONTEXT
{
    HTTP_REQ_CONTEXT(const char* url, int32_t dataSize, HttpCompletion process, HttpCleanup cleanup, void* user,
                     bool append);
    virtual ~HTTP_REQ_CONTEXT();
    HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
    HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;

    static void ParseHeaders(HTTP_REQ_CONTEXT* request, char* headers);

    HTTP_REQ_CONTEXT* next = nullptr;
    uint8_t* data = nullptr;
    void* user = nullptr;
    char* url = nullptr;
    HttpCompletion process = nullptr;
    HttpCleanup cleanup = nullptr;
    HttpPerPass perPass = nullptr;
    bool active = true;
    int32_t state = HTTP_STATE_NEW;
    int32_t id = 0;
    int32_t status = 200;
    int32_t headerMap = -1;
    uint32_t kindFlag = 0;
    int32_t capacity = 0;
    int32_t size = 0; // bytes of the data block that hold data
    int32_t contentLength = -1;
};

// Made at start-up (static storage). Whoever needs both takes this one before DsMutex.
extern Mutex g_HttpMutex;
extern HTTP_REQ_CONTEXT* g_HttpPending;

// The id the next request record will take.
int32_t Async_NextRequestId();

int32_t Async_PostMap(int32_t mapId, int32_t eventNumber);
int32_t Async_PostMapBuffer(int32_t mapId, int32_t bufferId, int32_t eventNumber);
int32_t Async_PostCustom(HttpCompletion process, void* user);
int Async_MapResult(HTTP_REQ_CONTEXT* request, void* user, int* outMap);
void Async_FreeMapResult(HTTP_REQ_CONTEXT* request);
// Game end: every pending record deleted (header maps destroyed, buffers given back).
void Async_DeletePending();
// Takes r off the pending list, previous being the record before it (null when r is the first).
// Every removal goes through here, so appending finds the list's end at once.
void Async_UnlinkAfter(HTTP_REQ_CONTEXT* previous, HTTP_REQ_CONTEXT* r);

// The map the running asynchronous event reads as async_load; -1 outside one.
extern int32_t g_AsyncLoad;
int32_t Async_CurrentMapId();
void Async_ResetCurrentMap();

struct FileWhitelistEntry
{
    FileWhitelistEntry* next;
    char* path;
    int32_t isDirectory;
};
extern FileWhitelistEntry* g_ReadWhitelist;
extern FileWhitelistEntry* g_WriteWhitelist;
void FileWhitelist_Add(FileWhitelistEntry** list, const char* path, bool isDirectory);
bool FileWhitelist_Contains(const FileWhitelistEntry* list, const char* path);
bool FileWhitelist_ContainsDirectory(const FileWhitelistEntry* list, const char* path);
void FileWhitelist_Clear(FileWhitelistEntry** list);

// The once-per-frame pass and the event it runs (game world).
void Events_Async(int32_t number);
