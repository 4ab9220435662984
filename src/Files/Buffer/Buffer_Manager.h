// The buffer table: script buffers by id (the index of their slot), the engine's operations over
// it, its two mutexes and the buffer built-ins.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"

class IBuffer;
class Mutex;

// "g_pBufferMutex": held by the main loop for a whole frame and by the native-extension entries
// that touch a script buffer. Made by Buffer_RegisterBuiltins.
extern Mutex* g_pBufferMutex;

// The buffer, or null when the id is out of range or the slot is empty (or only reserved).
IBuffer* Buffer_ByIndex(int32_t id);
// Under "Buffer_Alloc": reserves the lowest empty slot, growing the table (32, then doubling) when
// there is none; the id.
int32_t Buffer_AllocSlot();
// A new buffer of the kind in the lowest empty slot; its id. An unknown kind reports the error and
// answers -1.
int32_t Buffer_Create(int32_t size, int32_t kind, int32_t alignment);
// A buffer over a block of length bytes; used size the length. A buffer_fast buffer copies the
// bytes (and frees them when owns is set); every other kind takes the block as it is.
int32_t Buffer_CreateFromMemory(void* bytes, int32_t length, bool owns, int32_t kind, int32_t alignment);
void Buffer_Delete(int32_t id);
// Destroys every buffer and frees the table (game end).
void Buffer_DeleteAll();
// The number of live buffers; the capacity through out.
int32_t Buffer_CountLive(int32_t* outCapacity);
// IBuffer::WriteBytesAtSeek of the buffer; a bad id reports "Illegal Buffer Index %d" and answers -1.
int32_t Buffer_WriteBytes(int32_t id, const void* bytes, int32_t length);
// IBuffer::Write of the buffer; a bad id reports "Illegal Buffer Index %d" and answers -1.
int32_t Buffer_WriteValue(int32_t id, int32_t type, RValue* value);
// Creates the mutexes and registers the buffer built-ins.
void Buffer_RegisterBuiltins();

// Copies count bytes between two plain areas: a wrapping side takes offsets modulo its length and
// continues at its start, a non-wrapping side clamps the offset and cuts the count. Returns the
// destination position after the copy, or -1 for a missing or empty area or a non-wrapping
// destination offset at or past its end.
int32_t Buffer_CopyWrapped(uint8_t* destination, int32_t destinationLength, const uint8_t* source, int32_t sourceLength,
                           int32_t sourceOffset, int32_t count, int32_t destinationOffset, bool destinationWraps,
                           bool sourceWraps);

// The built-ins, for the registry, for engine code that calls them directly and for tests.
#define BUFFER_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
BUFFER_BUILTIN(F_BufferCreate);
BUFFER_BUILTIN(F_BufferDelete);
BUFFER_BUILTIN(F_BufferWrite);
BUFFER_BUILTIN(F_BufferRead);
BUFFER_BUILTIN(F_BufferPoke);
BUFFER_BUILTIN(F_BufferPeek);
BUFFER_BUILTIN(F_BufferSeek);
BUFFER_BUILTIN(F_BufferSave);
BUFFER_BUILTIN(F_BufferSaveExt);
BUFFER_BUILTIN(F_BufferLoad);
BUFFER_BUILTIN(F_BufferLoadExt);
BUFFER_BUILTIN(F_BufferLoadPartial);
BUFFER_BUILTIN(F_BufferSaveAsync);
BUFFER_BUILTIN(F_BufferLoadAsync);
BUFFER_BUILTIN(F_BufferAsyncGroupBegin);
BUFFER_BUILTIN(F_BufferAsyncGroupEnd);
BUFFER_BUILTIN(F_BufferAsyncGroupOption);
BUFFER_BUILTIN(F_BufferCopy);
BUFFER_BUILTIN(F_BufferExists);
BUFFER_BUILTIN(F_BufferGetType);
BUFFER_BUILTIN(F_BufferGetAlignment);
BUFFER_BUILTIN(F_BufferFill);
BUFFER_BUILTIN(F_BufferGetSize);
BUFFER_BUILTIN(F_BufferTell);
BUFFER_BUILTIN(F_BufferResize);
BUFFER_BUILTIN(F_BufferMD5);
BUFFER_BUILTIN(F_BufferSHA1);
BUFFER_BUILTIN(F_BufferCRC32);
BUFFER_BUILTIN(F_BufferBase64Encode);
BUFFER_BUILTIN(F_BufferBase64Decode);
BUFFER_BUILTIN(F_BufferBase64DecodeExt);
BUFFER_BUILTIN(F_BufferSizeof);
BUFFER_BUILTIN(F_BufferGetAddress);
BUFFER_BUILTIN(F_BufferGetSurface);
BUFFER_BUILTIN(F_BufferSetSurface);
BUFFER_BUILTIN(F_BufferSetUsedSize);
BUFFER_BUILTIN(F_BufferCreateFromVertexBuffer);
BUFFER_BUILTIN(F_BufferCreateFromVertexBufferExt);
BUFFER_BUILTIN(F_BufferCopyFromVertexBuffer);
BUFFER_BUILTIN(F_BufferCompress);
BUFFER_BUILTIN(F_BufferDecompress);
#undef BUFFER_BUILTIN
