/*
 * Saves buffers to files and loads them back as requests of the HTTP layer. The script functions
 * queue entries, BufferAsync_Start hands the list to a request, BufferAsync_Process does the file
 * work, and BufferAsync_Result builds the map that reports it. Outside a group each call starts
 * its own request; inside one, entries gather until the group ends. A save copies its bytes when
 * it is queued, while a load counts itself as a user of its buffer until the result is made.
 */
#include "Files/Buffer/Buffer_Async.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

const char* Platform_GetSaveDirectory();

namespace
{
// Non-null exactly while a group is open; the script functions use it to choose between queueing
// and starting at once.
char* s_groupName = nullptr;
// Entries wait in these lists until BufferAsync_Start takes them over. An open group fills only
// one of the two.
BufferAsyncEntry* s_saves = nullptr;
BufferAsyncEntry* s_loads = nullptr;

// The values carry over from one group to the next, except accountindex, which the end of a group
// sets to -1.
struct GroupOptions
{
    char* subtitle = nullptr;
    char* slottitle = nullptr;
    bool showdialog = false;
    int32_t savepadindex = 0, saveslotsize = 0, vitaOutOfSpaceMsg = 0, accountindex = 0, psCreateBackup = 0;
} s_options;

void FreeEntries(BufferAsyncEntry* e)
{
    while (e != nullptr)
    {
        BufferAsyncEntry* next = e->next;
        MEM_FREE(e->fileName);
        MEM_FREE(e->bytes);
        MEM_FREE(e);
        e = next;
    }
}

BufferAsyncEntry* NewEntry(BufferAsyncEntry** list, const char* name)
{
    auto* e = static_cast<BufferAsyncEntry*>(MEM_ALLOC(sizeof(BufferAsyncEntry)));
    e->fileName = StringDuplicate(name != nullptr ? name : "");
    // Index 0 passes as a buffer, so -1 marks an entry without one, as saves have.
    e->bufferId = -1;
    // Entries go in front, so a request handles them in the reverse of the order they were queued.
    // Of two saves to the same name, the one queued first is written last.
    e->next = *list;
    *list = e;
    return e;
}

// Undoes the count that F_BufferLoadAsync took, once per entry: a buffer queued twice is counted
// twice and given back twice. A buffer that no longer exists is logged and passed over.
void GiveBackUserCounts(const BufferAsyncEntry* entries)
{
    for (const BufferAsyncEntry* e = entries; e != nullptr; e = e->next)
    {
        int32_t capacity = 0;
        Buffer_CountLive(&capacity);
        if (e->bufferId < 0 || e->bufferId >= capacity)
        {
            ReleaseLog("Attempting to dec buffer ref count on buffer with invalid index %d\n", e->bufferId);
            continue;
        }
        IBuffer* b = Buffer_ByIndex(e->bufferId);
        if (b == nullptr)
        {
            ReleaseLog("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n", e->bufferId);
            continue;
        }
        if (b->m_userCount <= 0) ReleaseLog("Decrementing buffer ref count to less than zero\n");
        --b->m_userCount;
    }
}

void SetReal(RValue& result, double v)
{
    SetRealValue(&result, v);
}

// name + "/" + file, or the file alone when name is empty; false when it does not fit a path.
bool Join(std::string& out, const char* name, const char* file)
{
    out = name[0] != '\0' ? std::string(name) + "/" + file : std::string(file);
    // The comparison is strict to leave room for the terminator.
    return out.size() < kLoadSavePathMax;
}

char* ReadEither(const char* name, int64_t* size)
{
    // The bundle is asked only when the save area has no such file; a save file that exists but
    // cannot be read does not fall back to it.
    if (LoadSave_SaveFileExists(name)) return LoadSave_ReadSaveFile(name, size);
    return LoadSave_ReadBundleFile(name, size);
}

// A "temprloc" folder is admitted only inside the save area.
bool InsideSaveArea(const char* folder, char* resolved)
{
    const char* save = Platform_GetSaveDirectory();
    if (folder == nullptr || folder[0] == '\0' || save[0] != '/') return false;
    const size_t n = strlen(save);
    // A folder that begins with the save directory loses that prefix, another absolute path is
    // refused, and a relative one is taken as it is. With "/s/g/" as the save directory,
    // "/s/g/tmp" gives "tmp" and "/other" gives null.
    const char* tail = strncmp(folder, save, n) == 0 ? folder + n : folder[0] == '/' ? nullptr : folder;
    if (tail == nullptr) return false;
    return LoadSave_SavePathIn(resolved, tail, save) == 0 && resolved[0] != '\0';
}
} // namespace

ASYNC_SAVE_LOAD_REQ_CONTEXT::ASYNC_SAVE_LOAD_REQ_CONTEXT()
    : HTTP_REQ_CONTEXT(nullptr, 0, BufferAsync_Result, nullptr, nullptr, false)
{
}

ASYNC_SAVE_LOAD_REQ_CONTEXT::~ASYNC_SAVE_LOAD_REQ_CONTEXT()
{
    // The request owns its entries and group name, so they live until it is destroyed.
    FreeEntries(entries);
    entries = nullptr;
    MEM_FREE(groupName);
    groupName = nullptr;
}

int32_t BufferAsync_Start(bool isSave, BufferAsyncEntry* entries, const char* groupName)
{
    // The entries belong to this call from here on, even if it refuses them. Clearing the lists
    // first keeps a later call from linking onto entries that are already freed.
    s_saves = nullptr;
    s_loads = nullptr;
    if (!isSave)
    {
        int32_t files = 0, inBundle = 0;
        for (const BufferAsyncEntry* e = entries; e != nullptr; e = e->next)
            ++files;
        // One file cannot be a mixture, so the bundle is only searched for two or more. Of 3
        // files, 0 or 3 in the bundle pass, and 1 or 2 are refused.
        if (files >= 2)
        {
            for (const BufferAsyncEntry* e = entries; e != nullptr; e = e->next)
            {
                ReleaseLog("LOAD: checking file %s\n", e->fileName);
                if (LoadSave_BundleFileExists(e->fileName)) ++inBundle;
            }
        }
        ReleaseLog("LOAD: numFiles %d, numBundleFiles %d\n", files, inBundle);
        if (inBundle > 0 && inBundle < files)
        {
            // The counts have to go back before the entries are freed, because the buffer indices
            // are read from them.
            GiveBackUserCounts(entries);
            FreeEntries(entries);
            ReportScriptError("Do not mix buffer loads from bundle and savedata in one group.");
            return -1;
        }
    }
    // Held until the fields are filled in, so code that takes the same mutex does not meet a
    // half-made request.
    MutexLock lock(&g_HttpMutex);
    auto* r = new ASYNC_SAVE_LOAD_REQ_CONTEXT();
    r->entries = entries;
    r->groupName = StringDuplicate(groupName);
    r->isSave = isSave;
    // The status starts at 1 and drops to 0 as soon as one file fails.
    r->resultStatus = 1;
    r->resultError = 0;
    r->perPass = BufferAsync_Process;
    return r->id;
}

void BufferAsync_Process(HTTP_REQ_CONTEXT* request)
{
    auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(request);
    // All the work is done in one pass, so a later pass over a finished request must not repeat
    // it.
    if (r->state == HTTP_STATE_COMPLETE) return;
    std::string path;
    if (r->isSave)
    {
        char group[kLoadSavePathMax];
        // When the group folder cannot be resolved, the empty name makes Join return the file name
        // alone.
        if (LoadSave_SavePath(group, r->groupName) != 0) group[0] = '\0';
        for (BufferAsyncEntry* e = r->entries; e != nullptr; e = e->next)
        {
            // A failure marks the whole request, but the remaining files are still written.
            if (!Join(path, group, e->fileName) || !LoadSave_WriteFile(path.c_str(), e->bytes, e->count))
                r->resultStatus = 0;
        }
    }
    else
    {
        for (BufferAsyncEntry* e = r->entries; e != nullptr; e = e->next)
        {
            int64_t size = 0;
            char* bytes = nullptr;
            // The group folder is tried before the bare name. For group "default" and file "a.sav"
            // the order is "default/a.sav" and then "a.sav", each looked for in the save area and
            // then in the bundle.
            if (r->groupName[0] != '\0' && Join(path, r->groupName, e->fileName))
            {
                if (LoadSave_SaveFileExists(path.c_str()))
                    bytes = LoadSave_ReadSaveFile(path.c_str(), &size);
                else
                    bytes = LoadSave_ReadBundleFile(path.c_str(), &size);
            }
            if (bytes == nullptr) bytes = ReadEither(e->fileName, &size);
            // The copy below takes a 32-bit size, so a larger file counts as failed.
            if (bytes == nullptr || size > 0x7FFFFFFF)
            {
                MEM_FREE(bytes);
                r->resultStatus = 0;
                continue;
            }
            // The buffer is looked up again by index because it may be gone by now; the bytes are
            // then dropped and the status stays as it is.
            if (IBuffer* b = Buffer_ByIndex(e->bufferId))
                IBuffer::CopyMemoryIn(b, reinterpret_cast<uint8_t*>(bytes), int32_t(size), 0, e->count, e->offset, true,
                                      false, false);
            MEM_FREE(bytes);
        }
    }
    r->state = HTTP_STATE_COMPLETE;
}

int BufferAsync_Result(HTTP_REQ_CONTEXT* request, void*, int* outMap)
{
    auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(request);
    // Only loads took a user count. Save entries hold index -1 and would just log an error for
    // each file.
    if (!r->isSave) GiveBackUserCounts(r->entries);
    const int map = CreateDsMap(3, "id", double(r->id), nullptr, "status", double(r->resultStatus), nullptr, "error",
                                double(r->resultError), nullptr);
    if (outMap != nullptr) *outMap = map;
    return 72;
}

void F_BufferSaveAsync(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // Set first, so that refused calls and saves queued in an open group both return -1; only a
    // request started here gives an id.
    SetReal(result, -1);
    if (s_groupName != nullptr && s_loads != nullptr)
    {
        ReportScriptError("mixing async save and loads in the same group");
        return;
    }
    const int32_t id = ArgToInt32(args, 0);
    IBuffer* b = Buffer_ByIndex(id);
    if (b == nullptr)
    {
        ReportScriptError("Illegal Buffer Index %d", id);
        return;
    }
    const char* name = ArgToString(args, 1);
    // The range is bounded by the buffer's block.
    const int32_t offset = std::clamp(ArgToInt32(args, 2), 0, std::max(b->m_size, 0));
    int32_t count = ArgToInt32(args, 3);
    // A negative count means everything from the offset on. With a size of 100 and an offset of
    // 90, both -1 and 50 give 10.
    count = count < 0 ? b->m_size - offset : std::min(count, b->m_size - offset);
    BufferAsyncEntry* e = NewEntry(&s_saves, name);
    e->count = count;
    e->offset = offset;
    // The bytes are copied now, so later changes to the buffer do not reach the file. The extra
    // byte keeps the block from being empty when count is 0.
    e->bytes = static_cast<uint8_t*>(MEM_ALLOC_NOCLEAR(uint64_t(count) + 1));
    if (count > 0) memcpy(e->bytes, b->m_pData + offset, size_t(count));
    if (s_groupName == nullptr) SetReal(result, BufferAsync_Start(true, s_saves, "default"));
}

void F_BufferLoadAsync(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, -1);
    if (s_groupName != nullptr && s_saves != nullptr)
    {
        ReportScriptError("mixing async save and loads in the same group");
        return;
    }
    const int32_t id = ArgToInt32(args, 0);
    IBuffer* b = Buffer_ByIndex(id);
    if (b == nullptr)
    {
        ReportScriptError("Illegal Buffer Index %d", id);
        return;
    }
    const char* name = ArgToString(args, 1);
    const int32_t offset = ArgToInt32(args, 2);
    const int32_t count = ArgToInt32(args, 3);
    // Counted only after the checks, so a refused call leaves nothing to give back.
    // BufferAsync_Result returns the count, or BufferAsync_Start when it refuses the group.
    ++b->m_userCount;
    BufferAsyncEntry* e = NewEntry(&s_loads, name);
    e->bufferId = id;
    e->count = count;
    e->offset = offset;
    if (s_groupName == nullptr) SetReal(result, BufferAsync_Start(false, s_loads, "default"));
}

void F_BufferAsyncGroupBegin(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* name = ArgToString(args, 0);
    if (s_groupName != nullptr)
    {
        ReportScriptError("only one buffer group at a time");
        return;
    }
    // The name becomes a folder in the file paths, so separators are refused along with blanks. An
    // empty name passes, and loads then skip the group folder.
    if (strpbrk(name, " \t\r\n\\/") != nullptr)
    {
        ReportScriptError("Group name should not contain whitespace or slash characters.");
        return;
    }
    s_groupName = StringDuplicate(name);
}

void F_BufferAsyncGroupOption(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* option = ArgToString(args, 0);
    auto text = [&](char** slot)
    {
        MEM_FREE(*slot);
        *slot = StringDuplicate(ArgToString(args, 1));
    };
    // Only subtitle, slottitle and showdialog change this to 1; the other options leave it at 0
    // even when their value is stored.
    SetReal(result, 0);
    if (strcmp(option, "subtitle") == 0)
        text(&s_options.subtitle), SetReal(result, 1);
    else if (strcmp(option, "slottitle") == 0)
        text(&s_options.slottitle), SetReal(result, 1);
    else if (strcmp(option, "showdialog") == 0)
        s_options.showdialog = ArgToBool(args, 1), SetReal(result, 1);
    else if (strcmp(option, "savepadindex") == 0)
        s_options.savepadindex = ArgToInt32(args, 1);
    else if (strcmp(option, "saveslotsize") == 0)
        s_options.saveslotsize = ArgToInt32(args, 1);
    else if (strcmp(option, "vita_outofspace_msg") == 0)
        s_options.vitaOutOfSpaceMsg = ArgToInt32(args, 1);
    else if (strcmp(option, "accountindex") == 0)
        s_options.accountindex = ArgToInt32(args, 1);
    else if (strcmp(option, "ps_create_backup") == 0)
        s_options.psCreateBackup = ArgToInt32(args, 1);
    else if (strcmp(option, "temprloc") == 0)
    {
        const char* folder = ArgToString(args, 1);
        char resolved[kLoadSavePathMax];
        if (InsideSaveArea(folder, resolved))
            FileWhitelist_Add(&g_WriteWhitelist, resolved, true);
        else
            ReleaseLog("temprloc %s refused: not a folder inside the save area\n", folder);
    }
    else
        ReleaseLog("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option);
}

void F_BufferAsyncGroupEnd(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    SetReal(result, -1);
    if (s_groupName == nullptr)
    {
        ReportScriptError("no matching buffer_group_begin");
        return;
    }
    if (s_loads == nullptr && s_saves == nullptr)
    {
        // The group stays open after this error, so entries can still be added and the group ended
        // again.
        ReportScriptError("no content in group to save");
        return;
    }
    // The group closes first: a refused load group raises its error from inside the start.
    std::string group = s_groupName;
    MEM_FREE(s_groupName);
    s_groupName = nullptr;
    s_options.accountindex = -1;
    // A group holds either loads or saves, so testing one list is enough to tell its kind.
    const int32_t id = s_loads != nullptr ? BufferAsync_Start(false, s_loads, group.c_str())
                                          : BufferAsync_Start(true, s_saves, group.c_str());
    SetReal(result, id);
}
