// The entries of the runner interface, and the least stand-ins of the services that are not built
// yet, so that every slot is filled and each service takes its slot when it lands.
#include "Files/Extension/Extension_Interface.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_ErrorConsole.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_Console.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_DS_Services.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Http.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "Files/Support/Support_Digest.h"
#include "Linux/LoomcraftM.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"

#include "Files/Base/StandIn.h"


// ---- Services of other units (stand-ins until they land) ----------------------------------

// stand-in: the counter the HTTP layer numbers its requests with.
STAND_IN int32_t Async_RequestCounter = 0;
// ---- The slots' own entries ----------------------------------------------------------------

namespace
{
constexpr const char* kTag = "Files/Extension/Extension_Interface.cpp";
constexpr int32_t kPathSize = 1024;
// Static, so the address handed out in the extensionWord slot stays valid for the whole run.
int32_t s_extensionWord = 0;

// Returns the mutex it locked, so that BufferUnlock releases that same one even if the global
// changes meanwhile. Before the mutex exists the result is null and both do nothing.
Mutex* BufferLock()
{
    if (g_pBufferMutex != nullptr) g_pBufferMutex->Lock();
    return g_pBufferMutex;
}

void BufferUnlock(Mutex* m)
{
    if (m != nullptr) m->Unlock();
}

// Gives null for a null value or one that is not a struct, which turns the struct adders below
// into no-ops.
ZVObjectBase* StructOf(RValue* value)
{
    return value != nullptr && (value->kind & KIND_MASK) == VALUE_OBJECT ? value->pObj : nullptr;
}

// The extension owns the mutex and gives it back through MutexDestroy. A null name gets a default
// label.
Mutex* MutexCreate(const char* name)
{
    Mutex* m = new Mutex();
    m->Init(name != nullptr ? name : "Extension");
    return m;
}
void MutexDestroy(Mutex* m) { delete m; }
// False also stands for a null mutex, so the caller must test the answer before touching shared
// data.
bool MutexLockEntry(Mutex* m) { return m != nullptr && m->Lock(); }
void MutexUnlockEntry(Mutex* m)
{
    if (m != nullptr) m->Unlock();
}

int32_t CreateEmptySprite() { return Sprite_CreateEmpty(); }

// The slot gives no size: the caller's block is taken to hold kPathSize bytes, and a longer
// resolved path is refused rather than written past it.
bool ResolveInto(char* out, const char* name, int32_t (*resolve)(char*, const char*))
{
    // A null argument returns before out is touched; later failures leave it an empty string.
    if (out == nullptr || name == nullptr) return false;
    // Resolved in a local block first, since the result may be longer than the caller's.
    char path[kLoadSavePathMax];
    // The terminator needs a byte too: 1023 characters fit, 1024 are refused. The resolver answers
    // 0 for success, and path is measured just in that case.
    if (resolve(path, name) != 0 || strlen(path) >= size_t(kPathSize))
    {
        out[0] = 0;
        return false;
    }
    memcpy(out, path, strlen(path) + 1);
    return true;
}
// The number between the two texts is not used; kPathSize is the limit in both entries.
bool BundlePath(char* out, int32_t, const char* name) { return ResolveInto(out, name, LoadSave_BundlePath); }
bool SavePath(char* out, int32_t, const char* name) { return ResolveInto(out, name, LoadSave_SavePath); }

// The lookup before the add keeps a path from being listed twice. The Dialog entries work on the
// read list, the Save entries on the write list.
void DialogAddDirectory(const char* path)
{
    if (!FileWhitelist_ContainsDirectory(g_ReadWhitelist, path)) FileWhitelist_Add(&g_ReadWhitelist, path, true);
}
void DialogAddFile(const char* path)
{
    if (!FileWhitelist_Contains(g_ReadWhitelist, path)) FileWhitelist_Add(&g_ReadWhitelist, path, false);
}
void SaveAddDirectory(const char* path)
{
    if (!FileWhitelist_ContainsDirectory(g_WriteWhitelist, path)) FileWhitelist_Add(&g_WriteWhitelist, path, true);
}
void SaveAddFile(const char* path)
{
    if (!FileWhitelist_Contains(g_WriteWhitelist, path)) FileWhitelist_Add(&g_WriteWhitelist, path, false);
}
bool DialogHasDirectory(const char* path) { return FileWhitelist_ContainsDirectory(g_ReadWhitelist, path); }
bool SaveHasFile(const char* path) { return FileWhitelist_Contains(g_WriteWhitelist, path); }
// No lookup here, unlike the separate directory and file adders: a path already listed goes to
// FileWhitelist_Add again.
void DialogAdd(const char* path, bool isDirectory) { FileWhitelist_Add(&g_ReadWhitelist, path, isDirectory); }

bool MapAddBool(int32_t map, const char* key, bool value)
{
    RValue v{};
    v.kind = VALUE_BOOL;
    // A bool value keeps its truth in the real member, as 1.0 or 0.0.
    v.val = value ? 1.0 : 0.0;
    return DsMap_AddValue(map, key, &v);
}
// The interface's posts take (map, event[, buffer]) and answer nothing.
void PostMapEntry(int32_t map, int32_t event) { Async_PostMap(map, event); }
// The order changes here: the slot has event before buffer, Async_PostMapBuffer the reverse. They
// are all int32_t, so the compiler would not notice a swap.
void PostMapBufferEntry(int32_t map, int32_t event, int32_t buffer) { Async_PostMapBuffer(map, buffer, event); }
bool MapAddValue(int32_t map, const char* key, RValue* value) { return DsMap_AddValue(map, key, value); }
void MapDestroy(int32_t map) { DsMap_Destroy(map); }

void StructAddBool(RValue* v, const char* name, bool b)
{
    if (ZVObjectBase* o = StructOf(v)) o->AddBoolProperty(name, b, 0);
}
void StructAddReal(RValue* v, const char* name, double d)
{
    if (ZVObjectBase* o = StructOf(v)) o->AddRealProperty(name, d, 0);
}
void StructAddInt(RValue* v, const char* name, int32_t i)
{
    if (ZVObjectBase* o = StructOf(v)) o->AddIntProperty(name, i, 0);
}
void StructAddValue(RValue* v, const char* name, RValue* value)
{
    if (ZVObjectBase* o = StructOf(v)) o->AddValueProperty(name, value, 0);
}
void StructAddString(RValue* v, const char* name, const char* text)
{
    if (ZVObjectBase* o = StructOf(v)) o->AddStringProperty(name, text, 0);
}

// Returns the buffer itself and takes no lock; Ext_BufferGetContent is the entry that copies under
// the lock.
IBuffer* BufferGet(int32_t id) { return Buffer_ByIndex(id); }
int32_t BufferGetPosition(IBuffer* b) { return b != nullptr ? b->m_seek : 0; }
// The buffer's own memory, not a copy, so the caller must not free it.
void* BufferGetData(IBuffer* b) { return b != nullptr ? b->m_pData : nullptr; }
} // namespace

void Ext_Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list measure;
    // Measuring uses up an argument list, so the first pass runs on a copy and the second on args.
    va_copy(measure, args);
    const int n = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n >= 0)
    {
        char* text = static_cast<char*>(MemoryManager_Alloc(uint64_t(n) + 1, kTag, __LINE__, false));
        vsnprintf(text, size_t(n) + 1, format, args);
        // The finished text goes through %s, so a percent sign in it is not read as a format
        // again.
        ReleaseLog("%s", text);
        MemoryManager_Free(text);
    }
    va_end(args);
}

double Ext_ValueToReal(const RValue* value)
{
    // Plain reals skip the conversion; the other kinds go through ValueToReal. The pointer is read
    // without a test and must not be null.
    return (value->kind & KIND_MASK) == VALUE_REAL ? value->val : ValueToReal(value);
}

void Ext_CopyValue(RValue* destination, const RValue* source) { AssignValue(destination, source); }

int32_t Ext_ValueKind(const RValue* value) { return int32_t(value->kind & KIND_MASK); }

void Ext_FreeValue(RValue* value)
{
    FreeValue(value);
    // Marks the value undefined, so no kind or pointer of the released content is left to read.
    SetUndefined(value);
}

void Ext_MakeRealArray(RValue* result, int32_t count, const double* values)
{
    // The old content is released first, so result must already hold a valid value and not raw
    // memory.
    FreeValue(result);
    SetUndefined(result);
    result->flags = 0;
    SetNewArrayValue(result);
    for (int32_t i = 0; i < count; ++i)
    {
        RValue v;
        v.kind = VALUE_REAL;
        v.flags = 0;
        v.val = values[i];
        Array_SetElement(result, &v, nullptr, i);
    }
}

bool Ext_BufferGetContent(int32_t id, void** outData, int32_t* outSize)
{
    // Held until the copy is finished, so the size and the data read belong together.
    Mutex* lock = BufferLock();
    IBuffer* b = Buffer_ByIndex(id);
    bool ok = false;
    if (b != nullptr)
    {
        // An existing empty buffer succeeds with null and 0; a missing one returns false and
        // leaves both outputs untouched.
        ok = true;
        *outData = nullptr;
        *outSize = 0;
        if (b->m_usedSize > 0)
        {
            // The copy belongs to the caller, who must free it as a memory manager block.
            void* copy = MemoryManager_Alloc(uint64_t(b->m_usedSize), kTag, __LINE__, false);
            memcpy(copy, b->m_pData, size_t(b->m_usedSize));
            *outData = copy;
            *outSize = b->m_usedSize;
        }
    }
    BufferUnlock(lock);
    return ok;
}

int32_t Ext_BufferWriteContent(int32_t id, int32_t offset, const void* data, int32_t size, bool flag1, bool flag2)
{
    Mutex* lock = BufferLock();
    IBuffer* b = Buffer_ByIndex(id);
    // Stays -1 when no buffer has this id; otherwise the caller gets CopyMemoryIn's answer.
    int32_t r = -1;
    if (b != nullptr)
        r = IBuffer::CopyMemoryIn(b, static_cast<const uint8_t*>(data), size, 0, size, offset, false, flag1, flag2);
    BufferUnlock(lock);
    return r;
}

bool Ext_Base64Encode(const void* source, int32_t length, char* out, int32_t outSize)
{
    if (source == nullptr || out == nullptr || length < 0) return false;
    // Every started group of 3 bytes becomes 4 characters. For 10 bytes that is 4 groups, 16
    // characters, and the test asks for one group more, which holds the terminator: outSize 20
    // passes, 19 is refused. The 64-bit sum cannot overflow for a length near the int32_t maximum.
    const int64_t groups = (int64_t(length) + 2) / 3;
    if (int64_t(outSize) / 4 - 1 < groups) return false;
    Base64_Encode(source, length, out);
    return true;
}

void Ext_StructCreate(RValue* value)
{
    FreeValue(value);
    // Clears the released content before a new object is put in; PlainStructInit needs pObj and so
    // comes last.
    SetUndefined(value);
    SetNewObjectValue(value);
    PlainStructInit(value->pObj);
}

void Extension_FillInterface(ZVRunnerInterface* t)
{
    // Zeroed first, so a slot that gets no entry below reads as null.
    memset(t, 0, sizeof *t);
    t->DebugPrintf = Ext_DebugPrintf;
    t->Printf = Ext_Printf;
    t->ShowMessage = ShowMessage;
    t->ReportScriptError = ReportScriptError;
    t->Alloc = Code_Alloc;
    t->Realloc = Code_Realloc;
    t->Free = Code_Free;
    t->StringDuplicate = StringDuplicate;
    t->ArgToBool = ArgToBool;
    t->ArgToFloat = ArgToFloat;
    t->ArgToReal = ArgToReal;
    t->ArgToInt32 = ArgToInt32;
    t->ArgToUint32 = ArgToUint32;
    t->ArgToInt64 = ArgToInt64;
    t->ArgToPtr = ArgToPtr;
    t->ArgToPtrOrInt = ArgToPtrOrInt;
    t->ArgToString = ArgToString;
    t->ValueToBool = ValueToBool;
    t->ValueToReal = Ext_ValueToReal;
    t->ValueToPtr = ValueToPtr;
    t->ValueToInt64 = ValueToInt64;
    t->ValueToInt32 = ValueToInt32;
    t->ValueToHash = ValueToHash;
    t->SetElement = Value_SetElement;
    t->GetElement = Value_GetElement;
    t->CopyValue = Ext_CopyValue;
    t->ValueKind = Ext_ValueKind;
    t->FreeValue = Ext_FreeValue;
    t->SetString = SetStringValue;
    t->MakeRealArray = Ext_MakeRealArray;
    t->ScriptFindByName = Script_FindByName;
    // Holds no function; an extension must not call it.
    t->unused31 = nullptr;
    t->FunctionFind = BuiltinRegistry_Find;
    t->HttpGet = Http_Get;
    t->HttpPost = Http_Post;
    t->HttpRequest = Http_Request;
    t->SpriteAddCallback = Sprite_AddCallback;
    t->SpriteAddCallbackCleanup = Sprite_AddCallbackCleanup;
    t->CreateEmptySprite = CreateEmptySprite;
    t->TimeMicroseconds = Timing_Time;
    t->SleepMicroseconds = Timing_Sleep;
    t->MutexCreate = MutexCreate;
    t->MutexDestroy = MutexDestroy;
    t->MutexLock = MutexLockEntry;
    t->MutexUnlock = MutexUnlockEntry;
    t->PostMap = PostMapEntry;
    t->PostMapBuffer = PostMapBufferEntry;
    t->CreateDsMap = CreateDsMap;
    t->DsMapAddReal = DsMap_AddReal;
    t->DsMapAddString = DsMap_AddString;
    t->DsMapAddInt64 = DsMap_AddInt64;
    t->BufferGetContent = Ext_BufferGetContent;
    t->BufferWriteContent = Ext_BufferWriteContent;
    t->BufferCreate = Buffer_Create;
    // This slot and the next hold addresses of variables, not functions. Through the second an
    // extension reads and changes the same counter as the engine.
    t->extensionWord = &s_extensionWord;
    t->asyncRequestCounter = &Async_RequestCounter;
    t->DsListCreate = ExtDs_ListCreate;
    t->DsMapAddList = ExtDs_MapAddList;
    t->DsListAddMap = ExtDs_ListAddMap;
    t->DsMapClear = ExtDs_MapClear;
    t->DsListClear = ExtDs_ListClear;
    t->BundleFileExists = LoadSave_BundleFileExists;
    // LoadSave_BundlePath takes no size, so the slot gets the wrapper that limits the path to the
    // caller's block.
    t->BundlePath = BundlePath;
    t->SaveFileExists = LoadSave_SaveFileExists;
    t->SavePath = SavePath;
    t->Base64Encode = Ext_Base64Encode;
    t->DsListAddInt64 = ExtDs_ListAddInt64;
    t->DialogWhitelistAddDirectory = DialogAddDirectory;
    t->DialogWhitelistAddFile = DialogAddFile;
    t->SaveWhitelistAddDirectory = SaveAddDirectory;
    t->SaveWhitelistAddFile = SaveAddFile;
    t->KindName = ValueKindName;
    t->DsMapAddBool = MapAddBool;
    t->DsMapAddValue = MapAddValue;
    t->DsMapDestroy = MapDestroy;
    t->StructCreate = Ext_StructCreate;
    t->StructAddBool = StructAddBool;
    t->StructAddReal = StructAddReal;
    t->StructAddInt = StructAddInt;
    t->StructAddValue = StructAddValue;
    t->StructAddString = StructAddString;
    t->DialogWhitelistHasDirectory = DialogHasDirectory;
    t->SaveWhitelistHasFile = SaveHasFile;
    t->DialogWhitelistAdd = DialogAdd;
    t->IsDirectory = File_IsDirectory;
    t->BufferGet = BufferGet;
    t->BufferGetPosition = BufferGetPosition;
    t->BufferGetData = BufferGetData;
    t->SaveDirectory = Platform_GetSaveDirectory;
}
