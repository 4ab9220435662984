// The buffer table: script buffers by id.
// stand-in: only what the vertex buffers use (find, create, delete) and the plain-memory copy;
// the buffer family brings the table's mutexes, the kinds and the built-ins.
#pragma once

#include <cstdint>

class IBuffer;

// The buffer, or null when the id is out of range or the slot is empty.
IBuffer* Buffer_ByIndex(int32_t id);
// A new buffer in the lowest empty slot; returns its id.
int32_t Buffer_Create(int32_t size, int32_t kind, int32_t alignment);
void Buffer_Delete(int32_t id);

// Copies count bytes between two plain areas: a wrapping side takes offsets modulo its length and
// continues at its start, a non-wrapping side clamps the offset and cuts the count. Returns the
// destination position after the copy, or -1 for a missing or empty area or a non-wrapping
// destination offset at or past its end.
int32_t Buffer_CopyWrapped(uint8_t* destination, int32_t destinationLength, const uint8_t* source, int32_t sourceLength,
                           int32_t sourceOffset, int32_t count, int32_t destinationOffset, bool destinationWraps,
                           bool sourceWraps);
