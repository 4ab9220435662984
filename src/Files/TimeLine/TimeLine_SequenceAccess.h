// Helpers shared by the property accessors of sequence and curve objects: the array index an
// access carries, the scalar-index error, object and object-array results.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/Code_Object.h"

// The index of an access made without one.
constexpr int64_t SEQUENCE_NO_ARRAY_INDEX = -2147483648LL;

// The index argument at position; none when the call gives fewer arguments.
int64_t SequenceAccess_Index(int32_t argc, RValue** args, int32_t position);
// A setter's index: accessor writes always pass (new value, index) under the count 1.
int64_t SequenceAccess_SetterIndex(int32_t argc, RValue** args);
// True (after reporting "trying to index a property which is not an array") when an index was given.
bool SequenceAccess_RejectIndex(int64_t index);
// The result becomes an object value (no reference is counted for objects).
void SequenceAccess_SetObject(RValue* result, ZVObjectBase* object);
// The result becomes a new array of one object value per entry.
void SequenceAccess_SetObjectArray(RValue* result, ZVObjectBase* const* objects, int32_t count);
// The value's text, as the argument reader gives it.
const char* SequenceAccess_Text(RValue* value);
// The value as a real: reals as they are, anything else through the conversion and its errors.
double SequenceAccess_Real(const RValue* value);

class CKeyFrameStore;
class CSequenceBaseTrack;
// An array-valued read: the whole list as a new array, or element i (out of range reported).
void SequenceAccess_GetList(RValue* result, ZVObjectBase* const* objects, int32_t count, int64_t index);
// The keyframes of a store as a list read.
void SequenceAccess_GetKeyframes(RValue* result, const CKeyFrameStore* store, int64_t index);
// The keyframe-array write on a store; corrupt is reported when there is no store.
void SequenceAccess_SetKeyframes(CKeyFrameStore* store, ZVObjectBase* holder, int32_t argc, RValue** args,
                                 const char* corrupt);
// The objects of an assigned array when every element is an object of the kind: false without a
// report for a value that is no array, false after reporting entryError (with the position) or
// invalidArray (a length but no storage, when given) otherwise.
bool SequenceAccess_TakeObjects(const RValue* value, int32_t kind, const char* entryError, const char* invalidArray,
                                ZVObjectBase*** out, int32_t* count);
// The array a "tracks" setter was given, every element a track (the caller frees the array):
// false, with the script error raised, for an element index or for elements that are not tracks.
bool SequenceAccess_TakeTrackArray(int32_t argc, RValue** args, ZVObjectBase*** objects, int32_t* count);
// The track at the head of the list that first and last bound.
void SequenceAccess_LinkAtHead(CSequenceBaseTrack*& first, CSequenceBaseTrack*& last, CSequenceBaseTrack* track);
// The tracks of a list, in list order.
std::vector<ZVObjectBase*> SequenceAccess_TrackList(CSequenceBaseTrack* first);
