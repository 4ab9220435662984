// Vertex formats: the layout of one vertex of a vertex buffer, an ordered list of elements packed
// without gaps. Finished formats live in a registry under ids with bit 0x1000000 set, so the
// renderer can take a format id wherever it takes a vertex stride.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"

constexpr int32_t kVertexFormatIdBit = 0x1000000;
constexpr int32_t kVertexFormatMaxElements = 32; // one element bit each

struct VertexFormatElement
{
    int32_t offset;
    int32_t type;  // 1-4 floats, 5 colour bytes (normalised), 6 plain bytes
    int32_t usage; // 1 position, 2 colour, 3 normal, 4 texture coordinate
    uint32_t bit;
};

struct VertexFormatGLAttributes; // the back end's GL description of a format

struct VertexFormat
{
    int32_t id;
    int32_t elementCount;
    VertexFormatElement* elements;
    VertexFormatGLAttributes* glAttributes;
    uint32_t elementBits; // the bits of one complete vertex
    int32_t stride;
    uint32_t usageMask; // bit (1 << usage) for every usage present

    void AddElement(int32_t type, int32_t usage, uint32_t bit);
};

// Bytes of one element of a type; 0 for a type outside 1 to 6.
int32_t VertexFormat_TypeSize(int32_t type);

// The format of an id, or null when no format has it. Repeated lookups of one id cost a compare.
VertexFormat* VertexFormat_Find(int32_t id);
// Unlinks the format from the registry and frees it.
void VertexFormat_Delete(VertexFormat* format);
// Shutdown: flushes the batch, then frees every format with its GL description.
void VertexFormat_FreeAll();
// Program exit: frees every format, node and the bucket array.
void FreeVertexFormatMap();
void VertexFormat_RegisterBuiltins();

// The built-ins, for the registry and for tests.
void F_VertexFormatBegin(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VertexFormatEnd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VertexFormatDelete(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VertexFormatAddPosition(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VertexFormatAddPosition3D(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VertexFormatAddColour(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VertexFormatAddNormal(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VertexFormatAddTexcoord(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VertexFormatAddCustom(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
