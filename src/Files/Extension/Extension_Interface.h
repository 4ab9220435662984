// The runner interface handed to every native extension library once, through its exported
// "ZVExtensionInitialise" entry: 89 pointer slots in a fixed order. Libraries are compiled against
// this layout, so slots are never moved, removed or resized.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Code/Code_Value.h"

// Forward declarations are enough because the table passes these types by pointer only, so a
// library can be compiled against the layout without their definitions.
class Mutex;
class IBuffer;
struct HTTP_REQ_CONTEXT;

// Both callback types have the same signatures as slots 36 and 37, so a library can hand
// SpriteAddCallback and SpriteAddCallbackCleanup straight to the HTTP slots.
typedef int (*ZVHttpCompletion)(HTTP_REQ_CONTEXT* request, void* user, int* outMap);
typedef void (*ZVHttpCleanup)(HTTP_REQ_CONTEXT* request);

// With pointer members only and no virtual functions, a slot's byte offset is its number times 8:
// ArgToString, slot 16, sits at 128. Changing a slot's signature keeps every size and offset check
// below passing, yet breaks libraries already compiled against the old one.
struct ZVRunnerInterface
{
    // Text that comes from outside belongs behind a "%s" argument, because a stray percent sign in
    // the format itself would be read as a conversion.
    void (*DebugPrintf)(const char* format, ...);                     // 0
    void (*Printf)(const char* format, ...);                          // 1
    void (*ShowMessage)(const char* text);                            // 2
    void (*ReportScriptError)(const char* format, ...);               // 3
    void* (*Alloc)(uint64_t size);                                    // 4
    void* (*Realloc)(void* block, uint64_t size);                     // 5
    void (*Free)(void* block);                                        // 6
    char* (*StringDuplicate)(const char* text);                       // 7
    // The ArgTo slots take the start of the argument array plus an index, and no count. The callee
    // therefore cannot tell whether the index is in range, so the library must compare it with its
    // own argument count first. The ValueTo slots take the address of one value instead.
    bool (*ArgToBool)(RValue* args, int32_t index);                   // 8
    float (*ArgToFloat)(RValue* args, int32_t index);                 // 9
    double (*ArgToReal)(RValue* args, int32_t index);                 // 10
    int32_t (*ArgToInt32)(RValue* args, int32_t index);               // 11
    uint32_t (*ArgToUint32)(RValue* args, int32_t index);             // 12
    int64_t (*ArgToInt64)(RValue* args, int32_t index);               // 13
    void* (*ArgToPtr)(RValue* args, int32_t index);                   // 14
    int64_t (*ArgToPtrOrInt)(RValue* args, int32_t index);            // 15
    const char* (*ArgToString)(RValue* args, int32_t index);          // 16
    bool (*ValueToBool)(const RValue* value);                         // 17
    double (*ValueToReal)(const RValue* value);                       // 18
    void* (*ValueToPtr)(const RValue* value);                         // 19
    int64_t (*ValueToInt64)(const RValue* value);                     // 20
    int32_t (*ValueToInt32)(const RValue* value);                     // 21
    uint32_t (*ValueToHash)(const RValue* value);                     // 22
    void (*SetElement)(RValue* target, const RValue* source, ZVObjectBase* self, int32_t index);             // 23
    // The result comes first here and the value being indexed second, whereas SetElement starts
    // with the value being changed.
    bool (*GetElement)(RValue* result, RValue* value, ZVObjectBase* self, int32_t index, bool make, bool grow); // 24
    void (*CopyValue)(RValue* destination, const RValue* source);    // 25
    int32_t (*ValueKind)(const RValue* value);                        // 26
    void (*FreeValue)(RValue* value);                                 // 27
    void (*SetString)(RValue* value, const char* text);               // 28
    // The pointer carries no length, so values must point to at least count doubles.
    void (*MakeRealArray)(RValue* result, int32_t count, const double* values); // 29
    int32_t (*ScriptFindByName)(const char* name);                    // 30
    // Holds the place of slot 31. Without it FunctionFind would move from byte 256 to 248, and
    // each slot after it would shift by 8 as well.
    void* unused31;                                                   // 31
    // Success and index are reported separately, unlike ScriptFindByName, whose return value is
    // the index itself.
    bool (*FunctionFind)(const char* name, int32_t* outIndex);        // 32
    // The second argument still has to be passed, since it is part of the call's signature. The
    // result is a bool here but an int in the two slots that follow.
    bool (*HttpGet)(const char* url, int unused, ZVHttpCompletion, ZVHttpCleanup, void* user); // 33
    int (*HttpPost)(const char* url, const char* body, ZVHttpCompletion, ZVHttpCleanup, void* user); // 34
    // The body comes with a length, so it can hold zero bytes. HttpPost takes its body as text
    // without a length, so there the end has to be marked by the terminator.
    int (*HttpRequest)(const char* url, const char* method, const char* headers, const void* body, int length,
                       ZVHttpCompletion, ZVHttpCleanup, void* user);  // 35
    int (*SpriteAddCallback)(HTTP_REQ_CONTEXT* request, void* user, int* outMap); // 36
    void (*SpriteAddCallbackCleanup)(HTTP_REQ_CONTEXT* request);      // 37
    int32_t (*CreateEmptySprite)();                                   // 38
    int64_t (*TimeMicroseconds)();                                    // 39
    void (*SleepMicroseconds)(int64_t microseconds, bool precise);    // 40
    Mutex* (*MutexCreate)(const char* name);                          // 41
    void (*MutexDestroy)(Mutex* mutex);                               // 42
    bool (*MutexLock)(Mutex* mutex);                                  // 43
    void (*MutexUnlock)(Mutex* mutex);                                // 44
    void (*PostMap)(int32_t map, int32_t event);                      // 45
    void (*PostMapBuffer)(int32_t map, int32_t event, int32_t buffer); // 46
    // A variadic callee cannot see how many arguments follow, so count has to tell it. The
    // compiler does not convert these arguments to an expected type either: a literal 1 is passed
    // as an int, not as a double.
    int (*CreateDsMap)(int count, ...);                               // 47
    bool (*DsMapAddReal)(int32_t map, const char* key, double value); // 48
    bool (*DsMapAddString)(int32_t map, const char* key, const char* value); // 49
    bool (*DsMapAddInt64)(int32_t map, const char* key, int64_t value); // 50
    bool (*BufferGetContent)(int32_t buffer, void** outData, int32_t* outSize); // 51
    int32_t (*BufferWriteContent)(int32_t buffer, int32_t offset, const void* data, int32_t size, bool flag1,
                                  bool flag2);                        // 52
    int32_t (*BufferCreate)(int32_t size, int32_t kind, int32_t alignment); // 53
    // Slots 54 and 55 are pointers to data, not functions. A library reads and writes the runner's
    // own int32_t through them, so a change is seen by both sides, and the plain type gives no
    // protection between threads.
    int32_t* extensionWord;                                           // 54
    int32_t* asyncRequestCounter;                                     // 55
    int32_t (*DsListCreate)();                                        // 56
    bool (*DsMapAddList)(int32_t map, const char* key, int32_t list); // 57
    bool (*DsListAddMap)(int32_t list, int32_t map);                  // 58
    void (*DsMapClear)(int32_t map);                                  // 59
    void (*DsListClear)(int32_t list);                                // 60
    bool (*BundleFileExists)(const char* name);                       // 61
    // The destination's capacity is not taken into account by this signature, where the middle
    // argument is named as ignored. The caller has to provide a buffer large enough for the whole
    // path; the same goes for SavePath.
    bool (*BundlePath)(char* out, int32_t ignored, const char* name); // 62
    bool (*SaveFileExists)(const char* name);                         // 63
    bool (*SavePath)(char* out, int32_t ignored, const char* name);   // 64
    // Base64 turns each started group of 3 bytes into 4 characters, so 10 source bytes need 16
    // characters of output, before any terminator.
    bool (*Base64Encode)(const void* source, int32_t length, char* out, int32_t outSize); // 65
    bool (*DsListAddInt64)(int32_t list, int64_t value);              // 66
    void (*DialogWhitelistAddDirectory)(const char* path);           // 67
    void (*DialogWhitelistAddFile)(const char* path);                 // 68
    void (*SaveWhitelistAddDirectory)(const char* path);             // 69
    void (*SaveWhitelistAddFile)(const char* path);                   // 70
    const char* (*KindName)(const RValue* value);                     // 71
    bool (*DsMapAddBool)(int32_t map, const char* key, bool value);   // 72
    bool (*DsMapAddValue)(int32_t map, const char* key, RValue* value); // 73
    void (*DsMapDestroy)(int32_t map);                                // 74
    // Comes before the StructAdd slots, which take the same value and add one named member per
    // call.
    void (*StructCreate)(RValue* value);                              // 75
    void (*StructAddBool)(RValue* value, const char* name, bool b);   // 76
    void (*StructAddReal)(RValue* value, const char* name, double d); // 77
    // The parameter is 32 bits wide, so a larger integer is narrowed before the call is even made.
    void (*StructAddInt)(RValue* value, const char* name, int32_t i); // 78
    void (*StructAddValue)(RValue* value, const char* name, RValue* v); // 79
    void (*StructAddString)(RValue* value, const char* name, const char* text); // 80
    bool (*DialogWhitelistHasDirectory)(const char* path);           // 81
    bool (*SaveWhitelistHasFile)(const char* path);                   // 82
    void (*DialogWhitelistAdd)(const char* path, bool isDirectory);   // 83
    bool (*IsDirectory)(const char* path);                            // 84
    // Turns an integer buffer handle into the pointer that slots 86 and 87 expect. Slots 51 and 52
    // take the handle itself, so the two forms are not interchangeable.
    IBuffer* (*BufferGet)(int32_t buffer);                            // 85
    int32_t (*BufferGetPosition)(IBuffer* buffer);                    // 86
    void* (*BufferGetData)(IBuffer* buffer);                          // 87
    const char* (*SaveDirectory)();                                   // 88
};

// One more than the last slot number, 88, because numbering starts at 0.
constexpr size_t kRunnerInterfaceSlots = 89;
// 89 * 8 = 712 holds only where pointers are 8 bytes wide, so a 32-bit build stops here. The size
// alone would not notice two slots trading places, which is why offsets are checked too.
static_assert(sizeof(ZVRunnerInterface) == 712, "the runner interface is 89 pointers");
// Each offset check pins one slot, so inserting or removing anything before it fails the build.
// Two unpinned neighbours such as Alloc and Realloc could still be swapped unnoticed, so their
// order has to be compared with the slot numbers by eye.
static_assert(offsetof(ZVRunnerInterface, DebugPrintf) == 0 * 8);
static_assert(offsetof(ZVRunnerInterface, StringDuplicate) == 7 * 8);
static_assert(offsetof(ZVRunnerInterface, ArgToString) == 16 * 8);
static_assert(offsetof(ZVRunnerInterface, SetString) == 28 * 8);
static_assert(offsetof(ZVRunnerInterface, unused31) == 31 * 8);
static_assert(offsetof(ZVRunnerInterface, HttpGet) == 33 * 8);
static_assert(offsetof(ZVRunnerInterface, MutexCreate) == 41 * 8);
static_assert(offsetof(ZVRunnerInterface, PostMap) == 45 * 8);
static_assert(offsetof(ZVRunnerInterface, extensionWord) == 54 * 8);
static_assert(offsetof(ZVRunnerInterface, asyncRequestCounter) == 55 * 8);
static_assert(offsetof(ZVRunnerInterface, BundleFileExists) == 61 * 8);
static_assert(offsetof(ZVRunnerInterface, Base64Encode) == 65 * 8);
static_assert(offsetof(ZVRunnerInterface, KindName) == 71 * 8);
static_assert(offsetof(ZVRunnerInterface, StructCreate) == 75 * 8);
static_assert(offsetof(ZVRunnerInterface, StructAddString) == 80 * 8);
static_assert(offsetof(ZVRunnerInterface, IsDirectory) == 84 * 8);
// The last slot starts at 704 and ends at 712, which ties the end of the table to the size check.
static_assert(offsetof(ZVRunnerInterface, SaveDirectory) == 88 * 8);

#ifndef LOOMCRAFT_EXTENSION_LIBRARY
// Fills every slot (the table is cleared first).
void Extension_FillInterface(ZVRunnerInterface* table);

// The slots' own entries.
void Ext_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The signatures from here on match their slots exactly, so the functions can be stored in the
// table without a cast. A library that defines LOOMCRAFT_EXTENSION_LIBRARY does not see these
// declarations and goes through the table.
double Ext_ValueToReal(const RValue* value);
void Ext_CopyValue(RValue* destination, const RValue* source);
int32_t Ext_ValueKind(const RValue* value);
void Ext_FreeValue(RValue* value);
void Ext_MakeRealArray(RValue* result, int32_t count, const double* values);
bool Ext_BufferGetContent(int32_t buffer, void** outData, int32_t* outSize);
int32_t Ext_BufferWriteContent(int32_t buffer, int32_t offset, const void* data, int32_t size, bool flag1, bool flag2);
bool Ext_Base64Encode(const void* source, int32_t length, char* out, int32_t outSize);
void Ext_StructCreate(RValue* value);
#endif
