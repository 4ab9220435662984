/*
 * Turns script reads and writes of list-like properties into operations on native keyframe stores
 * and track lists. A read takes the optional index from the arguments, then returns either one
 * object or a new array of them all. A write refuses an index, checks the assigned array as a
 * whole and copies its pointers into a temporary block before anything native changes, so a bad
 * entry leaves the old list intact. Objects stored in arrays or keyframe stores go through the
 * write barrier so that the collector knows of them.
 */
#include "Files/TimeLine/TimeLine_SequenceAccess.h"

#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/VM_Error.h"
#include "Files/Support/Support_Various.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_Track.h"
#include "Platform/MemoryManager.h"

// Only the two integer kinds count as an index. A real such as 2.0 falls to the default and is
// treated as if no index had been given.
int64_t SequenceAccess_Index(int32_t argc, RValue** args, int32_t position)
{
    if (argc <= position || args == nullptr || args[position] == nullptr)
        return SEQUENCE_NO_ARRAY_INDEX;
    const RValue* v = args[position];
    switch (v->kind & KIND_MASK)
    {
    case VALUE_INT64:
        return v->v64;
    case VALUE_INT32:
        return v->v32;
    default:
        return SEQUENCE_NO_ARRAY_INDEX;
    }
}

int64_t SequenceAccess_SetterIndex(int32_t argc, RValue** args)
{
    // With the real count of 1, position 1 would be refused because 1 <= 1, so 2 is passed
    // instead. args must therefore hold two entries whenever argc is at least 1.
    return argc >= 1 ? SequenceAccess_Index(2, args, 1) : SEQUENCE_NO_ARRAY_INDEX;
}

// A true result means the error is already raised and the accessor should return without touching
// its value.
bool SequenceAccess_RejectIndex(int64_t index)
{
    if (index == SEQUENCE_NO_ARRAY_INDEX)
        return false;
    ReportScriptError("trying to index a property which is not an array");
    return true;
}

void SequenceAccess_SetObject(RValue* result, ZVObjectBase* object)
{
    // The old value is released before its fields are overwritten, or whatever it referred to
    // would be lost.
    FreeValue(result);
    result->pObj = object;
    result->flags = 0;
    result->kind = VALUE_OBJECT;
}

void SequenceAccess_SetObjectArray(RValue* result, ZVObjectBase* const* objects, int32_t count)
{
    FreeValue(result);
    SetUndefined(result);
    RefDynamicArrayOfRValue* array = SetNewArrayValue(result);
    // A count of 0 or less still leaves a new, empty array in the result.
    if (count <= 0 || !array->Resize(count))
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        RValue* cell = &array->m_pArray[i];
        cell->pObj = objects[i];
        cell->flags = 0;
        cell->kind = VALUE_OBJECT;
        ObjectWriteBarrier(array, objects[i]);
    }
}

const char* SequenceAccess_Text(RValue* value) { return ArgToString(value, 0); }

double SequenceAccess_Real(const RValue* value)
{
    if ((value->kind & KIND_MASK) == VALUE_REAL)
        return value->val;
    return ValueToReal(value);
}

void SequenceAccess_GetList(RValue* result, ZVObjectBase* const* objects, int32_t count, int64_t index)
{
    if (index == SEQUENCE_NO_ARRAY_INDEX)
    {
        SequenceAccess_SetObjectArray(result, objects, count);
        return;
    }
    // The test is made on the 64-bit index, before any narrowing, so 4294967296 is refused and
    // does not wrap to 0. With 3 objects, 0 to 2 are accepted. On an error the result is left
    // untouched.
    if (index < 0 || index >= count)
    {
        ReportScriptError("trying to access index %d from an array with %d elements", int32_t(index), count);
        return;
    }
    SequenceAccess_SetObject(result, objects[index]);
}

void SequenceAccess_GetKeyframes(RValue* result, const CKeyFrameStore* store, int64_t index)
{
    // An array of Keyframe pointers cannot be passed as an array of base pointers, so each is
    // converted into a copy. The store must not be null.
    std::vector<ZVObjectBase*> objects(store->m_keyframes, store->m_keyframes + store->m_count);
    SequenceAccess_GetList(result, objects.data(), store->m_count, index);
}

// Works in two passes: every entry is checked first, and only then is the block allocated, so a
// failure leaves nothing to free.
bool SequenceAccess_TakeObjects(const RValue* value, int32_t kind, const char* entryError, const char* invalidArray,
                                ZVObjectBase*** out, int32_t* count)
{
    *out = nullptr;
    *count = 0;
    if ((value->kind & KIND_MASK) != VALUE_ARRAY || value->pArray == nullptr)
        return false;
    const RefDynamicArrayOfRValue* array = value->pArray;
    if (array->m_length > 0 && array->m_pArray == nullptr)
    {
        if (invalidArray != nullptr)
            ReportScriptError("%s", invalidArray);
        return false;
    }
    for (int32_t i = 0; i < array->m_length; ++i)
    {
        const RValue& e = array->m_pArray[i];
        if ((e.kind & KIND_MASK) != VALUE_OBJECT || e.pObj == nullptr || e.pObj->m_kind != kind)
        {
            ReportScriptError(entryError, i);
            return false;
        }
    }
    // An empty array is a success with a null block and count 0, which lets an assignment clear
    // the list.
    if (array->m_length == 0)
        return true;
    auto** objects = static_cast<ZVObjectBase**>(MEM_ALLOC(uint64_t(array->m_length) * sizeof(ZVObjectBase*)));
    for (int32_t i = 0; i < array->m_length; ++i)
        objects[i] = array->m_pArray[i].pObj;
    *out = objects;
    *count = array->m_length;
    return true;
}

void SequenceAccess_SetKeyframes(CKeyFrameStore* store, ZVObjectBase* holder, int32_t argc, RValue** args,
                                 const char* corrupt)
{
    if (argc < 1)
        return;
    if (SequenceAccess_SetterIndex(argc, args) != SEQUENCE_NO_ARRAY_INDEX)
    {
        ReportScriptError("Can't currently set an individual element of the keyframes property");
        return;
    }
    if (store == nullptr)
    {
        ReportScriptError("%s", corrupt);
        return;
    }
    ZVObjectBase** objects;
    int32_t count;
    if (!SequenceAccess_TakeObjects(args[0], OBJECT_KIND_KEYFRAME,
                                    "Invalid value found in keyframe array passed to keyframes property", nullptr,
                                    &objects, &count))
        return;
    // The store grows but does not shrink: 5 keyframes in a store of 4 give a capacity of 8, and a
    // later write of 2 keeps it.
    if (store->m_capacity < count)
    {
        const int32_t capacity = int32_t(NextPowerOfTwo(uint32_t(count)));
        void* block = store->m_keyframes;
        MemoryManager_ReAllocPtr(&block, uint64_t(capacity) * sizeof(Keyframe*), __FILE__, __LINE__);
        // The store's fields are set only after this test, so a failed allocation leaves its
        // pointer, capacity and count as they were.
        if (block == nullptr)
        {
            MemoryManager_Free(objects);
            return;
        }
        store->m_keyframes = static_cast<Keyframe**>(block);
        store->m_capacity = capacity;
    }
    store->m_count = count;
    for (int32_t i = 0; i < count; ++i)
    {
        store->m_keyframes[i] = static_cast<Keyframe*>(objects[i]);
        ObjectWriteBarrier(store, objects[i]);
    }
    // Only the temporary pointer block is freed; the keyframes now belong to the store's list.
    MemoryManager_Free(objects);
    (void)holder;
}


// On success the caller owns the block, which is null for an empty array.
bool SequenceAccess_TakeTrackArray(int32_t argc, RValue** args, ZVObjectBase*** objects, int32_t* count)
{
    if (argc < 1) return false;
    if (SequenceAccess_SetterIndex(argc, args) != SEQUENCE_NO_ARRAY_INDEX)
    {
        ReportScriptError("Can't currently set an individual element of the tracks property");
        return false;
    }
    return SequenceAccess_TakeObjects(args[0], OBJECT_KIND_TRACK, "Entry %d in array passed to tracks property is not a track",
                                      "Invalid array passed to tracks property", objects, count);
}

// Only the first track linked into an empty list becomes last. Each call puts its track in front,
// so linking C, B, A yields A, B, C. The track must not be in another list, as its old neighbours
// are not updated.
void SequenceAccess_LinkAtHead(CSequenceBaseTrack*& first, CSequenceBaseTrack*& last, CSequenceBaseTrack* track)
{
    track->m_prevSibling = nullptr;
    track->m_nextSibling = first;
    if (first != nullptr)
        first->m_prevSibling = track;
    else
        last = track;
    first = track;
}

std::vector<ZVObjectBase*> SequenceAccess_TrackList(CSequenceBaseTrack* first)
{
    std::vector<ZVObjectBase*> out;
    for (CSequenceBaseTrack* t = first; t != nullptr; t = t->m_nextSibling)
        out.push_back(t);
    return out;
}
