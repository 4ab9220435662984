// Vertex buffers: geometry that scripts build vertex by vertex in a vertex format, submit to the
// batch, or freeze into a static GL buffer object.
#pragma once

#include <cstdint>

#include "Files/Buffer/Buffer_VertexFormat.h"
#include "Files/Code/Code_Object.h"

struct BufferObjectHolder;

struct VertexBuffer
{
    uint8_t* data;    // null once frozen
    uint32_t capacity; // bytes of the data block
    uint32_t writePosition; // bytes written; the start of the vertex being written
    int32_t elementCounter; // elements of the current vertex (fast writers)
    int32_t elementsPerVertex; // of the building format (fast writers)
    uint32_t writtenBits;  // elements of the current vertex already written (validating writers)
    int32_t vertexCount;
    uint8_t frozen;
    int32_t buildingFormatId; // -1 while not building
    int32_t contentsFormatId; // -1 before the first end
    VertexFormat* buildingFormat;
    BufferObjectHolder* holder; // GL buffer of a frozen buffer
    int32_t buildingStride; // kept so that the fast writers never read a deleted format
};

constexpr uint32_t kVertexBufferDefaultSize = 32768;
constexpr uint32_t kVertexBufferMinSize = 256;

// A new cleared buffer of size bytes; returns its index (the buffer id).
int32_t VertexBuffer_Create(uint32_t size);
// The buffer of an index, or null for an index outside the table or an empty slot.
VertexBuffer* VertexBuffer_Get(int32_t index);
// False for an index outside the table or an empty slot.
bool VertexBuffer_Delete(int32_t index);
// Moves the contents into a static GL buffer object: 0, or -1 (the buffer stays as it was).
int32_t VertexBuffer_Freeze(VertexBuffer* buffer);
// Shutdown: frees the GL buffer object of every buffer that has one.
void VertexBuffer_ReleaseAllGL();
// Frees every buffer and the table (tests and program end).
void VertexBuffer_DeleteAll();

// With on, the validating writers, "vertex_submit" and "vertex_freeze"; without, the fast ones.
void VertexBuffer_SetChecking(bool on);
// The runner's release-mode switch: true selects the forms start-up registered (validating).
void VertexBuffer_RegisterFastBuiltins(bool checked);
void VertexBuffer_RegisterBuiltins();

// The built-ins, for the registry and for tests.
#define VERTEX_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
VERTEX_BUILTIN(F_VertexCreateBuffer);
VERTEX_BUILTIN(F_VertexCreateBufferExt);
VERTEX_BUILTIN(F_VertexDeleteBuffer);
VERTEX_BUILTIN(F_VertexBegin);
VERTEX_BUILTIN(F_VertexEnd);
VERTEX_BUILTIN(F_VertexGetNumber);
VERTEX_BUILTIN(F_VertexGetBufferSize);
VERTEX_BUILTIN(F_VertexCreateBufferFromBuffer);
VERTEX_BUILTIN(F_VertexCreateBufferFromBufferExt);
// Validating forms.
VERTEX_BUILTIN(F_VertexPosition);
VERTEX_BUILTIN(F_VertexPosition3D);
VERTEX_BUILTIN(F_VertexColour);
VERTEX_BUILTIN(F_VertexARGB);
VERTEX_BUILTIN(F_VertexTexcoord);
VERTEX_BUILTIN(F_VertexNormal);
VERTEX_BUILTIN(F_VertexFloat1);
VERTEX_BUILTIN(F_VertexFloat2);
VERTEX_BUILTIN(F_VertexFloat3);
VERTEX_BUILTIN(F_VertexFloat4);
VERTEX_BUILTIN(F_VertexUbyte4);
VERTEX_BUILTIN(F_VertexSubmit);
VERTEX_BUILTIN(F_VertexFreeze);
// Fast forms.
VERTEX_BUILTIN(F_VertexPositionFast);
VERTEX_BUILTIN(F_VertexPosition3DFast);
VERTEX_BUILTIN(F_VertexColourFast);
VERTEX_BUILTIN(F_VertexARGBFast);
VERTEX_BUILTIN(F_VertexTexcoordFast);
VERTEX_BUILTIN(F_VertexNormalFast);
VERTEX_BUILTIN(F_VertexFloat1Fast);
VERTEX_BUILTIN(F_VertexFloat2Fast);
VERTEX_BUILTIN(F_VertexFloat3Fast);
VERTEX_BUILTIN(F_VertexFloat4Fast);
VERTEX_BUILTIN(F_VertexUbyte4Fast);
VERTEX_BUILTIN(F_VertexSubmitFast);
VERTEX_BUILTIN(F_VertexFreezeFast);
#undef VERTEX_BUILTIN
