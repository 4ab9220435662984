// The http built-ins and the process callbacks that turn their transfers into event 62.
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
#include "Files/Support/Support_Http.h"
#include "Platform/MemoryManager.h"

namespace
{
bool IsUrl(const char* url)
{
    return url != nullptr && (strncmp(url, "http://", 7) == 0 || strncmp(url, "https://", 8) == 0);
}

const char* Text(const HTTP_REQ_CONTEXT* r)
{
    return r->data != nullptr && r->size > 0 ? reinterpret_cast<const char*>(r->data) : "";
}

int TextResult(HTTP_REQ_CONTEXT* r, void* user, int* outMap)
{
    // The reply is copied by its size, which gives c_str() a closing zero that the raw data need
    // not have.
    std::string body(Text(r), r->data != nullptr && r->size > 0 ? size_t(r->size) : 0);
    *outMap = CreateDsMap(6, "id", double(r->id), nullptr, "url", 0.0, r->url != nullptr ? r->url : "", "result", 0.0,
                          body.c_str(), "http_status", double(r->status), nullptr, "response_headers",
                          double(r->headerMap), nullptr, "status", r->size > 0 ? 0.0 : -1.0, nullptr);
    MEM_FREE(user);
    // Clearing the pointer after the free keeps a later FreeUser on this request from freeing the
    // same block twice.
    r->user = nullptr;
    return 62;
}

int FileResult(HTTP_REQ_CONTEXT* r, void* user, int* outMap)
{
    // The path is the heap copy made in F_HttpGetFile. It is not freed here because the map below
    // still reads it; FreeUser was handed over with the request for that.
    const char* path = static_cast<const char*>(user);
    // A failed transfer has nothing to store: the old file stays.
    double status = -1;
    // Status becomes 0 only when the request has a non-zero http status and the write succeeds;
    // otherwise the script sees -1.
    if (r->status != 0 && LoadSave_WriteFile(path, r->data, r->size)) status = 0;
    *outMap = CreateDsMap(6, "id", double(r->id), nullptr, "url", 0.0, r->url != nullptr ? r->url : "", "result", 0.0,
                          path, "http_status", double(r->status), nullptr, "response_headers", double(r->headerMap),
                          nullptr, "status", status, nullptr);
    return 62;
}

void FreeUser(HTTP_REQ_CONTEXT* r)
{
    MEM_FREE(r->user);
    r->user = nullptr;
}

// Carries the buffer's index instead of its pointer, so BufferResult can look it up again and
// notice that the buffer no longer exists when the reply arrives.
struct BufferTarget
{
    int32_t id;
};

int BufferResult(HTTP_REQ_CONTEXT* r, void* user, int* outMap)
{
    const int32_t id = static_cast<BufferTarget*>(user)->id;
    // Stays -1 when the buffer is gone; otherwise "result" reports the buffer position after the
    // reply was stored, not the reply itself.
    double position = -1;
    if (IBuffer* b = Buffer_ByIndex(id))
    {
        if (r->size > 0)
        {
            const int32_t end = IBuffer::CopyMemoryIn(b, r->data, r->size, 0, r->size, b->m_seek, true, false, false);
            // A negative end means the copy failed, and the position then stays where it was.
            if (end >= 0) b->m_seek = end;
        }
        position = b->m_seek;
        if (b->m_userCount <= 0) ReleaseLog("Decrementing buffer ref count to less than zero\n");
        // Gives back the use that F_HttpRequest counted when it started the transfer.
        --b->m_userCount;
    }
    *outMap = CreateDsMap(8, "id", double(r->id), nullptr, "url", 0.0, r->url != nullptr ? r->url : "", "result",
                          position, nullptr, "http_status", double(r->status), nullptr, "response_headers",
                          double(r->headerMap), nullptr, "contentLength", double(r->size), nullptr, "sizeDownloaded",
                          double(r->size), nullptr, "status", r->size > 0 ? 0.0 : -1.0, nullptr);
    return 62;
}

// The value's text as the string reader gives it.
std::string AsText(const RValue* v)
{
    // A string value without a string object counts as empty text. Other kinds are converted into
    // heap text, which is copied and freed here.
    if ((v->kind & KIND_MASK) == VALUE_STRING) return v->pRefString != nullptr ? v->pRefString->Get() : "";
    char* t = ValueToNewString(v);
    std::string out = t != nullptr ? t : "";
    MEM_FREE(t);
    return out;
}

void SetId(RValue& result, int id)
{
    SetRealValue(&result, double(id));
}
} // namespace

void F_HttpGet(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    g_HttpVerbose = true;
    // Set first so that a refused address returns -1; a started request replaces it with its id.
    SetRealValue(&result, -1);
    const char* url = ArgToString(args, 0);
    if (!IsUrl(url)) return;
    Http_Get(url, 0, TextResult, nullptr, nullptr);
    // The id is read from the most recent request, so no other request may be started between
    // these two lines.
    SetId(result, Http_LastRequest()->id);
}

void F_HttpPostString(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    g_HttpVerbose = true;
    SetRealValue(&result, -1);
    const char* url = ArgToString(args, 0);
    const char* body = ArgToString(args, 1);
    if (!IsUrl(url)) return;
    SetId(result, Http_Post(url, body, TextResult, nullptr, nullptr));
}

void F_HttpGetFile(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    g_HttpVerbose = true;
    SetRealValue(&result, -1);
    const char* url = ArgToString(args, 0);
    const char* name = ArgToString(args, 1);
    if (!IsUrl(url)) return;
    char path[kLoadSavePathMax];
    // A name that cannot be placed in the save area ends here with -1, before a transfer is
    // started.
    if (LoadSave_SavePath(path, name) != 0 || path[0] == '\0') return;
    File_EnsureDirectory(path);
    // The folder is created beforehand so that FileResult can write into it. The path is
    // duplicated because the local array is gone by the time the reply comes in.
    Http_Get(url, 0, FileResult, FreeUser, StringDuplicate(path));
    SetId(result, Http_LastRequest()->id);
}

void F_HttpRequest(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    g_HttpVerbose = true;
    SetRealValue(&result, -1);
    const char* url = ArgToString(args, 0);
    const char* method = ArgToString(args, 1);
    const int32_t mapId = ArgToInt32(args, 2);
    const RValue* bodyArg = &args[3];

    const char* text = nullptr;
    IBuffer* buffer = nullptr;
    int32_t bufferId = -1;
    // A string argument is the body itself; anything else is read as a buffer index. An index
    // without a buffer leaves both pointers null, and the request goes out with no body.
    if ((bodyArg->kind & KIND_MASK) == VALUE_STRING && bodyArg->pRefString != nullptr &&
        bodyArg->pRefString->m_text != nullptr)
        text = bodyArg->pRefString->m_text;
    else
    {
        bufferId = ValueToInt32(bodyArg);
        buffer = Buffer_ByIndex(bufferId);
    }
    const bool bufferBody = buffer != nullptr && buffer->m_usedSize > 0;
    // The bytes there are: no header may make the body longer than that.
    const int64_t available = text != nullptr ? int64_t(strlen(text)) : bufferBody ? buffer->m_usedSize : 0;
    // For text, -1 means that no Content-Length was given; for a filled buffer the starting value
    // is its used size.
    int64_t length = bufferBody ? buffer->m_usedSize : -1;

    std::string headers;
    {
        // The lock covers only the walk over the map and is released before the request starts. An
        // unknown map id simply gives no headers.
        DsLock lock;
        if (CDS_Map* map = g_DsMaps.Get(mapId))
        {
            for (const RValue* key = map->FirstKey(); key != nullptr; key = map->FindNextKey(key))
            {
                DsMapEntry* e = map->Find(key);
                const std::string k = AsText(key);
                std::string v = e != nullptr ? AsText(&e->value) : "";
                // A line break in a key or value would end its header line and let the rest pass
                // as another header.
                if (k.find_first_of("\r\n") != std::string::npos || v.find_first_of("\r\n") != std::string::npos)
                {
                    ReleaseLog("http_request: header %s holds a line break and is left out\n", k.c_str());
                    continue;
                }
                if ((key->kind & KIND_MASK) == VALUE_STRING && k == "Content-Length")
                {
                    const int64_t given = atoll(v.c_str());
                    // A given length can shorten the body but not lengthen it. With the 11 bytes
                    // of "hello world", 5 sends "hello" and 500 is cut to 11; a negative value
                    // becomes 0. The header text is rewritten so that it agrees with the bytes
                    // sent.
                    length = length < 0 ? given : std::min(length, given);
                    length = std::clamp<int64_t>(length, 0, available);
                    v = std::to_string(length);
                }
                headers += k + ": " + v + "\r\n";
            }
        }
    }
    if (!IsUrl(url)) return;
    if (text != nullptr)
    {
        // Without a Content-Length the -1 is passed on instead of a byte count.
        const int n = length < 0 ? -1 : int(std::min(length, available));
        SetId(result, Http_Request(url, method, headers.empty() ? nullptr : headers.c_str(), text, n, TextResult,
                                   nullptr, nullptr));
    }
    else if (bufferBody)
        SetId(result, Http_Request(url, method, headers.empty() ? nullptr : headers.c_str(), buffer->m_pData,
                                   int(std::min(length, available)), TextResult, nullptr, nullptr));
    else if (buffer != nullptr)
    {
        // An existing but empty buffer is not a body: it is the place where the reply is stored.
        // The use count is raised for the time of the transfer and lowered in BufferResult.
        ++buffer->m_userCount;
        auto* target = static_cast<BufferTarget*>(MEM_ALLOC(sizeof(BufferTarget)));
        target->id = bufferId;
        SetId(result, Http_Request(url, method, headers.empty() ? nullptr : headers.c_str(), nullptr, 0, BufferResult,
                                   FreeUser, target));
    }
    else
        SetId(result, Http_Request(url, method, headers.empty() ? nullptr : headers.c_str(), nullptr, 0, TextResult,
                                   nullptr, nullptr));
}

void F_HttpGetRequestCrossOrigin(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    // The answer is the empty string whatever was set, since the setter below ignores its
    // argument.
    SetStringValue(&result, "");
}

void F_HttpSetRequestCrossOrigin(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}
