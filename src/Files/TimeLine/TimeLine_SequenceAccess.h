// Helpers shared by the property accessors of sequence and curve objects: the array index an
// access carries, the scalar-index error, object and object-array results.
#pragma once

#include <cstdint>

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
