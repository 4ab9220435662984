// Asynchronous request records, the pending list, the ready-made posts and the file whitelists.
#include "Files/Support/Support_Async.h"

#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Value.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Utf8.h"
#include "Platform/MemoryManager.h"

// Taken again by one thread that already holds it: PostMap, Async_PostCustom and
// Async_DeletePending call into code that locks it a second time, so it has to stay recursive.
Mutex g_HttpMutex("HttpMutex");
HTTP_REQ_CONTEXT* g_HttpPending = nullptr;
int32_t g_AsyncLoad = -1;
FileWhitelistEntry* g_ReadWhitelist = nullptr;
FileWhitelistEntry* g_WriteWhitelist = nullptr;

namespace
{
// Ids are handed out in the record constructor under g_HttpMutex, starting at 0 and shared by all
// kinds of request.
int32_t g_NextRequestId = 0;
// May be null while the list is not empty, after a listed record was deleted; the constructor then
// searches from the head.
HTTP_REQ_CONTEXT* s_pendingTail = nullptr; // the last record of g_HttpPending

// Payload of a ready-made post. The request record owns it through its user pointer, and
// Async_FreeMapResult frees it along with the map and buffer it names.
struct PostedMap
{
    int32_t mapId;
    int32_t eventNumber;
    int32_t bufferId;
};

int32_t PostMap(int32_t mapId, int32_t bufferId, int32_t eventNumber)
{
    auto* user = static_cast<PostedMap*>(MEM_ALLOC(sizeof(PostedMap)));
    user->mapId = mapId;
    user->eventNumber = eventNumber;
    user->bufferId = bufferId;
    // Held across both steps because the constructor already lists the record, still in
    // HTTP_STATE_NEW; under the lock no other holder meets it before it is marked complete.
    MutexLock lock(&g_HttpMutex);
    // Appended, so posts stay on the list in the order they were made.
    auto* request = new HTTP_REQ_CONTEXT(nullptr, 0, Async_MapResult, Async_FreeMapResult, user, true);
    request->state = HTTP_STATE_COMPLETE;
    return request->id;
}
} // namespace

int32_t Async_CurrentMapId()
{
    return g_AsyncLoad;
}

void Async_ResetCurrentMap()
{
    g_AsyncLoad = -1;
}

// Builds the record and links it into the pending list in one step, at the end when append is set,
// else at the front. Callers need not link it, and must not own it on the stack while it is
// listed.
HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* url_, int32_t dataSize, HttpCompletion process_, HttpCleanup cleanup_,
                                   void* user_, bool append)
{
    MutexLock http(&g_HttpMutex);
    DsLock ds;
    if (dataSize > 0)
    {
        // A dataSize of 0 or less leaves data null and capacity 0. After this block size is still
        // 0, since the 0xFF filling does not count as received data.
        data = static_cast<uint8_t*>(MEM_ALLOC_NOCLEAR(uint64_t(dataSize)));
        memset(data, 0xFF, size_t(dataSize));
        capacity = dataSize;
    }
    if (append && g_HttpPending != nullptr)
    {
        // With a known tail the loop below takes no step; it only walks when the tail was
        // forgotten.
        HTTP_REQ_CONTEXT* tail = s_pendingTail != nullptr ? s_pendingTail : g_HttpPending;
        while (tail->next != nullptr)
            tail = tail->next;
        tail->next = this;
        s_pendingTail = this;
    }
    else
    {
        // An append to an empty list lands here too: next becomes null, and the record is both
        // head and tail.
        next = g_HttpPending;
        g_HttpPending = this;
        if (next == nullptr) s_pendingTail = this;
    }
    process = process_;
    cleanup = cleanup_;
    user = user_;
    url = url_ != nullptr ? StringDuplicate(url_) : nullptr;
    id = g_NextRequestId++;
    auto* map = new CDS_Map();
    // The slot index serves as the handle of the response headers: ParseHeaders fills that map and
    // the destructor destroys it.
    headerMap = DS_NewMapSlot();
    g_DsMaps.slots[headerMap] = map;
}

// Neither unlinks the record nor runs its cleanup. The caller does both first, in the order
// Async_DeletePending shows.
HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT()
{
    MutexLock http(&g_HttpMutex);
    if (s_pendingTail == this) s_pendingTail = nullptr; // deleted while listed: the next append walks
    MEM_FREE(data);
    MEM_FREE(url);
    data = nullptr;
    url = nullptr;
    if (headerMap != -1) DsMap_Destroy(headerMap);
    headerMap = -1;
}

// Splits the header block in place, ending each line with a null, so the buffer must be writable.
// "ETag: a: b" is cut at the first ": " and stored as key "ETag" with value "a: b".
void HTTP_REQ_CONTEXT::ParseHeaders(HTTP_REQ_CONTEXT* request, char* headers)
{
    if (request == nullptr || headers == nullptr) return;
    DsLock lock;
    CDS_Map* map = g_DsMaps.Get(request->headerMap);
    if (map == nullptr) return;
    char* cursor = headers;
    while (*cursor != '\0')
    {
        // Eats the "\n" left over from a "\r\n" pair, and blank lines.
        while (*cursor == '\r' || *cursor == '\n')
            *cursor++ = '\0';
        if (*cursor == '\0') break;
        char* token = cursor;
        while (*cursor != '\0' && *cursor != '\r' && *cursor != '\n')
            ++cursor;
        if (*cursor != '\0') *cursor++ = '\0';
        char* separator = strstr(token, ": ");
        // A line without ": ", such as the status line "HTTP/1.1 200 OK", adds nothing to the map.
        if (separator == nullptr) continue;
        *separator = '\0';
        RValue key, value;
        SetUndefined(&key);
        SetUndefined(&value);
        SetStringValue(&key, token);
        SetStringValue(&value, separator + 2);
        *separator = ':';
        map->Add(&key, &value);
        FreeValue(&key);
        FreeValue(&value);
    }
}

int32_t Async_NextRequestId()
{
    return g_NextRequestId;
}

int32_t Async_PostMap(int32_t mapId, int32_t eventNumber)
{
    // A bufferId of -1 means no buffer, so the cleanup skips Buffer_Delete.
    return PostMap(mapId, -1, eventNumber);
}

int32_t Async_PostMapBuffer(int32_t mapId, int32_t bufferId, int32_t eventNumber)
{
    return PostMap(mapId, bufferId, eventNumber);
}

// Unlike the map posts, this record goes to the front of the list and has no cleanup, so nothing
// here frees user: that is left to process or the caller.
int32_t Async_PostCustom(HttpCompletion process, void* user)
{
    MutexLock lock(&g_HttpMutex);
    auto* request = new HTTP_REQ_CONTEXT(nullptr, 0, process, nullptr, user, false);
    request->state = HTTP_STATE_COMPLETE;
    return request->id;
}

// Completion of the map posts: hands out the map and returns the event number, or -1 without a
// payload. The payload keeps the map until the cleanup runs.
int Async_MapResult(HTTP_REQ_CONTEXT*, void* user, int* outMap)
{
    const auto* posted = static_cast<const PostedMap*>(user);
    if (posted == nullptr) return -1;
    if (outMap != nullptr) *outMap = posted->mapId;
    return posted->eventNumber;
}

void Async_FreeMapResult(HTTP_REQ_CONTEXT* request)
{
    auto* posted = static_cast<PostedMap*>(request->user);
    if (posted == nullptr) return;
    // A script may post any number; freeing the record must not raise the destroy's error midway.
    if (posted->mapId >= 0 && posted->mapId < g_DsMaps.count) DsMap_Destroy(posted->mapId);
    if (posted->bufferId >= 0) Buffer_Delete(posted->bufferId);
    MEM_FREE(posted);
    // A second call then stops at the null test above instead of freeing twice.
    request->user = nullptr;
}

// previous must be the direct predecessor of r. Because r->next is cleared, a caller walking the
// list has to read it before the call.
void Async_UnlinkAfter(HTTP_REQ_CONTEXT* previous, HTTP_REQ_CONTEXT* r)
{
    MutexLock lock(&g_HttpMutex);
    (previous != nullptr ? previous->next : g_HttpPending) = r->next;
    // Removing the last record makes its predecessor the tail, or null when the list is now empty.
    if (s_pendingTail == r) s_pendingTail = previous;
    r->next = nullptr;
}

void Async_DeletePending()
{
    MutexLock lock(&g_HttpMutex);
    // Starts from the head on each turn, so a record that a cleanup adds is deleted as well.
    while (HTTP_REQ_CONTEXT* request = g_HttpPending)
    {
        Async_UnlinkAfter(nullptr, request);
        // Runs before the delete because the cleanup still reads the record's user pointer.
        if (request->cleanup != nullptr) request->cleanup(request);
        delete request;
    }
}

// ---- Whitelists ----

namespace
{
// The path with "." and ".." segments resolved and repeated separators merged.
std::string Normalise(const char* path)
{
    std::vector<std::string> parts;
    const bool absolute = path[0] == '/';
    const char* p = path;
    while (*p != '\0')
    {
        while (*p == '/')
            ++p;
        const char* start = p;
        while (*p != '\0' && *p != '/')
            ++p;
        std::string part(start, size_t(p - start));
        if (part.empty() || part == ".") continue;
        // ".." removes the named segment before it. With none left, a relative path keeps it and
        // an absolute one drops it: "a/../../b" becomes "../b", "/../b" becomes "/b".
        if (part == "..")
        {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i)
    {
        if (i > 0) out += '/';
        out += parts[i];
    }
    return out;
}

// A directory entry admits itself and what lies below it, whole segments only.
bool DirectoryMatches(const char* entry, const char* path)
{
    std::string dir = Normalise(entry);
    const std::string target = Normalise(path);
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (target.compare(0, dir.size(), dir) != 0) return false;
    // The next character must be a separator: "/data" admits "/data/x" but not "/database". The
    // root is tested apart, as its own separator is already part of the prefix.
    return target.size() == dir.size() || dir == "/" || target[dir.size()] == '/';
}

// Directory entries compare normalised paths, byte for byte. File entries compare the text as
// given, through Utf8CompareNoCase plus an equal character count.
bool Matches(const FileWhitelistEntry* e, const char* path, bool directoriesOnly)
{
    if (e->isDirectory != 0) return DirectoryMatches(e->path, path);
    return !directoriesOnly && Utf8CompareNoCase(e->path, path) == 0 && Utf8Count(e->path) == Utf8Count(path);
}
} // namespace

void FileWhitelist_Add(FileWhitelistEntry** list, const char* path, bool isDirectory)
{
    if (list == nullptr || path == nullptr) return;
    auto* entry = static_cast<FileWhitelistEntry*>(MEM_ALLOC(sizeof(FileWhitelistEntry)));
    // The list holds its own copy, which FileWhitelist_Clear frees.
    entry->path = StringDuplicate(path);
    entry->isDirectory = isDirectory ? 1 : 0;
    entry->next = *list;
    *list = entry;
}

bool FileWhitelist_Contains(const FileWhitelistEntry* list, const char* path)
{
    if (path == nullptr) return false;
    for (const FileWhitelistEntry* e = list; e != nullptr; e = e->next)
        if (Matches(e, path, false)) return true;
    return false;
}

// Counts directory entries only; a file entry with the very same path does not match.
bool FileWhitelist_ContainsDirectory(const FileWhitelistEntry* list, const char* path)
{
    if (path == nullptr) return false;
    for (const FileWhitelistEntry* e = list; e != nullptr; e = e->next)
        if (Matches(e, path, true)) return true;
    return false;
}

void FileWhitelist_Clear(FileWhitelistEntry** list)
{
    // The head moves on before its entry is freed, so the list ends null and can be filled again.
    while (FileWhitelistEntry* e = *list)
    {
        *list = e->next;
        MEM_FREE(e->path);
        MEM_FREE(e);
    }
}
