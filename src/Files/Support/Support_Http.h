// HTTP and HTTPS over libcurl's multi interface: one transfer at a time, advanced once per frame,
// each finished request turned into asynchronous event 62 by its process callback.
#pragma once

#include <cstdint>

#include "Files/Support/Support_Async.h"

typedef void CURL;
struct curl_slist;

struct HTTP_REQ_CONTEXT_LINUX : HTTP_REQ_CONTEXT
{
    HTTP_REQ_CONTEXT_LINUX(const char* url, HttpCompletion process, HttpCleanup cleanup, void* user);
    ~HTTP_REQ_CONTEXT_LINUX() override;

    char* method = nullptr;
    char* responseHeaders = nullptr;
    curl_slist* headerList = nullptr;
    int32_t bodyLength = 0;
    CURL* transfer = nullptr;
    char errorText[256] = {};
    int32_t headerBytes = 0;
};

// Set by every script function that starts a transfer; the two diagnostics log only while set.
extern bool g_HttpVerbose;
// No connection within this many milliseconds, or no byte for this many seconds, ends a transfer
// with http_status 0 (status -1).
extern int32_t g_HttpConnectTimeoutMs;
extern int32_t g_HttpStallSeconds;

// Answers whether the request was queued.
bool Http_Get(const char* url, int unused, HttpCompletion process, HttpCleanup cleanup, void* user);
// The request's id.
int Http_Post(const char* url, const char* body, HttpCompletion process, HttpCleanup cleanup, void* user);
// Header text split into lines at CR and LF; a null body means none, a negative length a
// zero-terminated text. The request's id.
int Http_Request(const char* url, const char* method, const char* headers, const void* body, int length,
                 HttpCompletion process, HttpCleanup cleanup, void* user);
void Http_Start(HTTP_REQ_CONTEXT_LINUX* request);
void Http_Poll();
void Http_Shutdown();
void HttpReq_Complete(const char* text, int32_t status, int32_t id);
// The record the last queue operation made (its id is what the built-ins answer).
HTTP_REQ_CONTEXT_LINUX* Http_LastRequest();
