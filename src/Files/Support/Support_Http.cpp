/*
 * Runs HTTP requests one at a time on a libcurl multi handle. The request functions build a record
 * and pass it to Queue, which starts it if the single slot, s_active, is free and otherwise marks
 * it as waiting. Http_Poll has to be called repeatedly: it advances the transfer, and once that
 * ends it stores the status and headers, frees the slot and starts a waiting record from
 * g_HttpPending. A record's data block first carries the request body and then receives the
 * response. Http_Shutdown removes this file's records from the list and releases libcurl, after
 * which a new request sets everything up again.
 */
#include "Files/Support/Support_Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/File/File_Builtins.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

bool g_HttpVerbose = false;
int32_t g_HttpConnectTimeoutMs = 30000;
int32_t g_HttpStallSeconds = 60;

namespace
{
constexpr int32_t kBlock = 131072;

// The record that holds the transfer slot, null while idle. The destructor clears this and s_last,
// so neither outlives its record.
HTTP_REQ_CONTEXT_LINUX* s_active = nullptr;
HTTP_REQ_CONTEXT_LINUX* s_last = nullptr;
CURLM* s_multi = nullptr;
bool s_curlReady = false;

size_t OnBody(char* bytes, size_t size, size_t count, void* user)
{
    auto* r = static_cast<HTTP_REQ_CONTEXT_LINUX*>(user);
    const size_t n = size * count;
    const int64_t held = r->size;
    // The >= keeps a byte free for the terminating zero. With 131,000 of 131,072 bytes used, a
    // chunk of 100 does not fit, and the block grows to 131,100 + 131,072 = 262,172 bytes.
    if (held + int64_t(n) >= r->capacity)
    {
        // At least doubled: whole steps of 131,072 bytes alone copy a large download quadratically.
        const int64_t grown =
            std::max<int64_t>(held + int64_t(n) + kBlock, std::min<int64_t>(int64_t(r->capacity) * 2, INT32_MAX));
        // The block's size is a 32-bit count: a body past it ends the transfer.
        if (grown > INT32_MAX)
        {
            ReleaseLog("Http Error: response too large (over %d bytes)\n", INT32_MAX - kBlock);
            // A count other than n makes libcurl fail the transfer, which Http_Poll then reports
            // as status 0.
            return 0;
        }
        auto* block = static_cast<uint8_t*>(MEM_ALLOC_NOCLEAR(uint64_t(grown)));
        if (held > 0) memcpy(block, r->data, size_t(held));
        MEM_FREE(r->data);
        r->data = block;
        r->capacity = int32_t(grown);
        if (g_HttpVerbose) ReleaseLog("Growing http buffer to %d bytes\n", r->capacity);
    }
    memcpy(r->data + held, bytes, n);
    r->size = int32_t(held + int64_t(n));
    r->data[r->size] = 0;
    return n;
}

size_t OnHeader(char* bytes, size_t size, size_t count, void* user)
{
    auto* r = static_cast<HTTP_REQ_CONTEXT_LINUX*>(user);
    const size_t n = size * count;
    // A header block past the body limit is refused too.
    if (int64_t(r->headerBytes) + int64_t(n) > INT32_MAX / 2) return 0;
    // headerBytes leaves out the terminating zero, so the next piece overwrites it and the text
    // stays one string.
    r->responseHeaders = static_cast<char*>(MEM_REALLOC(r->responseHeaders, size_t(r->headerBytes) + n + 1));
    memcpy(r->responseHeaders + r->headerBytes, bytes, n);
    r->headerBytes += int32_t(n);
    r->responseHeaders[r->headerBytes] = 0;
    return n;
}

void Queue(HTTP_REQ_CONTEXT_LINUX* r)
{
    // Set before the start, so Http_LastRequest answers this record even when the transfer could
    // not begin.
    s_last = r;
    if (s_active == nullptr)
        Http_Start(r);
    else
        r->state = r->bodyLength > 0 ? HTTP_STATE_QUEUED_BODY : HTTP_STATE_QUEUED;
}

// Replaces the data block by one of exactly length bytes when the body does not fit.
void TakeBody(HTTP_REQ_CONTEXT_LINUX* r, const void* body, int32_t length)
{
    if (length > r->capacity)
    {
        MEM_FREE(r->data);
        r->data = static_cast<uint8_t*>(MEM_ALLOC_NOCLEAR(uint64_t(length)));
        r->capacity = length;
    }
    if (length > 0) memcpy(r->data, body, size_t(length));
    r->bodyLength = length;
}

void DropTransfer(HTTP_REQ_CONTEXT_LINUX* r)
{
    if (r == nullptr || r->transfer == nullptr) return;
    if (s_multi != nullptr) curl_multi_remove_handle(s_multi, r->transfer);
    curl_easy_cleanup(r->transfer);
    r->transfer = nullptr;
}
} // namespace

HTTP_REQ_CONTEXT_LINUX::HTTP_REQ_CONTEXT_LINUX(const char* url_, HttpCompletion process_, HttpCleanup cleanup_,
                                               void* user_)
    : HTTP_REQ_CONTEXT(url_, kBlock, process_, cleanup_, user_, false)
{
}

HTTP_REQ_CONTEXT_LINUX::~HTTP_REQ_CONTEXT_LINUX()
{
    if (s_active == this)
    {
        // This clears the transfer field as well, so the cleanup at the end of the destructor does
        // not release the handle twice.
        DropTransfer(this);
        s_active = nullptr;
    }
    if (s_last == this) s_last = nullptr;
    MEM_FREE(method);
    MEM_FREE(responseHeaders);
    if (headerList != nullptr) curl_slist_free_all(headerList);
    if (transfer != nullptr) curl_easy_cleanup(transfer);
}

HTTP_REQ_CONTEXT_LINUX* Http_LastRequest()
{
    return s_last;
}

// The answer is true even if the transfer could not start; that failure shows up as a completed
// record with status 0.
bool Http_Get(const char* url, int, HttpCompletion process, HttpCleanup cleanup, void* user)
{
    auto* r = new HTTP_REQ_CONTEXT_LINUX(url, process, cleanup, user);
    r->method = StringDuplicate("GET");
    Queue(r);
    return true;
}

int Http_Post(const char* url, const char* body, HttpCompletion process, HttpCleanup cleanup, void* user)
{
    auto* r = new HTTP_REQ_CONTEXT_LINUX(url, process, cleanup, user);
    r->method = StringDuplicate("POST");
    if (body != nullptr) TakeBody(r, body, int32_t(std::min<size_t>(strlen(body), INT32_MAX)));
    Queue(r);
    return r->id;
}

int Http_Request(const char* url, const char* method, const char* headers, const void* body, int length,
                 HttpCompletion process, HttpCleanup cleanup, void* user)
{
    auto* r = new HTTP_REQ_CONTEXT_LINUX(url, process, cleanup, user);
    r->method = method != nullptr ? StringDuplicate(method) : nullptr;
    if (headers != nullptr)
    {
        const char* p = headers;
        while (*p != '\0')
        {
            // Runs of CR and LF count as one break, so blank lines add no entry: "A: 1", CR LF CR
            // LF, "B: 2" gives two headers.
            const size_t n = strcspn(p, "\r\n");
            if (n > 0) r->headerList = curl_slist_append(r->headerList, std::string(p, n).c_str());
            p += n;
            while (*p == '\r' || *p == '\n')
                ++p;
        }
    }
    if (body != nullptr)
    {
        if (length < 0) length = int(std::min<size_t>(strlen(static_cast<const char*>(body)), INT32_MAX));
        TakeBody(r, body, length);
    }
    Queue(r);
    return r->id;
}

void Http_Start(HTTP_REQ_CONTEXT_LINUX* r)
{
    if (!s_curlReady)
    {
        curl_global_init(CURL_GLOBAL_ALL);
        s_curlReady = true;
    }
    if (s_multi == nullptr) s_multi = curl_multi_init();
    CURL* easy = s_multi != nullptr ? curl_easy_init() : nullptr;
    if (easy == nullptr)
    {
        if (g_HttpVerbose) ReleaseLog("Error starting http request\n");
        // Without a handle the request completes at once with status 0, and s_active stays null,
        // so the slot remains free.
        r->state = HTTP_STATE_COMPLETE;
        r->status = 0;
        ReleaseLog("done 1\n");
        return;
    }
    r->errorText[0] = '\0';
    r->size = 0;
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, r->errorText);
    curl_easy_setopt(easy, CURLOPT_URL, r->url);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, r);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, r);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Without these a peer that never answers would hold the one transfer slot for ever.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(g_HttpConnectTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // A time of 0 would switch libcurl's stall check off, hence the minimum of one second.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(std::max(1, g_HttpStallSeconds)));
    if (r->bodyLength > 0)
    {
        // The size must be set before the copy, or libcurl would measure the body as text and stop
        // at a zero byte. The copy is needed because the response is written over the same block.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, long(r->bodyLength));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, reinterpret_cast<const char*>(r->data));
    }
    // Setting post fields makes the request a POST, and this replaces the verb that is sent. A
    // null method therefore goes out as GET even with a body.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r->method != nullptr ? r->method : "GET");
    if (r->headerList != nullptr) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, r->headerList);
    r->transfer = easy;
    curl_multi_add_handle(s_multi, easy);
    r->state = HTTP_STATE_NEW;
    s_active = r;
}

void Http_Poll()
{
    HTTP_REQ_CONTEXT_LINUX* r = s_active;
    if (r == nullptr || s_multi == nullptr) return;
    int running = 0;
    curl_multi_perform(s_multi, &running);
    if (running > 0) return;
    long code = 0;
    curl_easy_getinfo(r->transfer, CURLINFO_RESPONSE_CODE, &code);
    // A transfer that failed has no answer to report, whatever status line came before the fault.
    int msgs = 0;
    CURLcode result = CURLE_OK;
    while (CURLMsg* m = curl_multi_info_read(s_multi, &msgs))
        if (m->msg == CURLMSG_DONE && m->easy_handle == r->transfer) result = m->data.result;
    // libcurl does not fill the error buffer for every failure, so the generic text of the code
    // stands in.
    if (result != CURLE_OK && r->errorText[0] == '\0')
        snprintf(r->errorText, sizeof r->errorText, "%s", curl_easy_strerror(result));
    if (r->errorText[0] != '\0') ReleaseLog("Http Error: %s\n", r->errorText);
    if (result != CURLE_OK) code = 0;
    r->state = HTTP_STATE_COMPLETE;
    r->status = int32_t(code);
    // When no body arrived, size is 0 and the block may still hold the request's own body; this
    // zero makes the response text empty.
    if (r->capacity > r->size) r->data[r->size] = 0;
    HTTP_REQ_CONTEXT::ParseHeaders(r, r->responseHeaders);
    // The handle is released only now, because the status query and the message match above need
    // it.
    DropTransfer(r);
    s_active = nullptr;

    HTTP_REQ_CONTEXT_LINUX* next = nullptr;
    {
        MutexLock lock(&g_HttpMutex);
        // There is no break, so the waiting record nearest the end of the list is the one started.
        for (HTTP_REQ_CONTEXT* p = g_HttpPending; p != nullptr; p = p->next)
        {
            auto* q = dynamic_cast<HTTP_REQ_CONTEXT_LINUX*>(p);
            if (q != nullptr && q->active && (q->state == HTTP_STATE_QUEUED_BODY || q->state == HTTP_STATE_QUEUED))
                next = q;
        }
    }
    if (next != nullptr)
    {
        Http_Start(next);
        return;
    }
    ReleaseLog("done 1\n");
    // Nothing is waiting, so the multi handle goes too; Http_Start makes a new one when needed.
    curl_multi_cleanup(s_multi);
    s_multi = nullptr;
}

void Http_Shutdown()
{
    if (!s_curlReady) return;
    ReleaseLog("done 1\n");
    // Every HTTP record goes too: a restarted game must find no handle and no waiting request.
    {
        MutexLock lock(&g_HttpMutex);
        HTTP_REQ_CONTEXT* previous = nullptr;
        for (HTTP_REQ_CONTEXT* r = g_HttpPending; r != nullptr;)
        {
            auto* q = dynamic_cast<HTTP_REQ_CONTEXT_LINUX*>(r);
            if (q == nullptr)
            {
                // Records of other kinds stay in the list, and previous follows the last one kept
                // so that the next removal can be linked around it.
                previous = r;
                r = r->next;
                continue;
            }
            // The next record is read before this one is unlinked and deleted.
            r = q->next;
            Async_UnlinkAfter(previous, q);
            if (q->cleanup != nullptr) q->cleanup(q);
            delete q;
        }
    }
    // Deleting the active record above has already cleared s_active, and DropTransfer accepts
    // null; this covers an active record that was not in the list.
    DropTransfer(s_active);
    s_active = nullptr;
    s_last = nullptr;
    if (s_multi != nullptr) curl_multi_cleanup(s_multi);
    s_multi = nullptr;
    curl_global_cleanup();
    s_curlReady = false;
}

void HttpReq_Complete(const char* text, int32_t status, int32_t id)
{
    MutexLock lock(&g_HttpMutex);
    for (HTTP_REQ_CONTEXT* r = g_HttpPending; r != nullptr; r = r->next)
    {
        // The walk goes on after a match, so every record with this id is completed. Text that
        // does not fit the block is dropped, but state and status are still set.
        if (r->id != id) continue;
        r->state = HTTP_STATE_COMPLETE;
        r->status = status;
        if (text == nullptr) continue;
        // The terminating zero is counted here, so "ok" gives a size of 3, whereas OnBody leaves
        // it out of size.
        const size_t n = strlen(text) + 1;
        if (r->data == nullptr || n > size_t(r->capacity)) continue;
        memcpy(r->data, text, n);
        r->size = int32_t(n);
    }
}
