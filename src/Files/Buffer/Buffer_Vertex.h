// Vertex formats: the layout of one vertex of a vertex buffer, found by id.
#pragma once

#include <cstdint>

constexpr int32_t kVertexFormatIdBit = 0x1000000;

struct VertexFormatElement
{
    int32_t offset;
    int32_t type;  // 1-4 floats, 5 colour bytes, 6 plain bytes
    int32_t usage; // 1 position, 2 colour, 3 normal, 4 texture coordinate
    uint32_t bit;
};

struct VertexFormatGLAttributes; // the back end's GL description of a format

// stand-in: the record and its lookup; the builder, the registry and the built-ins come with the
// vertex formats.
struct VertexFormat
{
    int32_t id;
    int32_t elementCount;
    VertexFormatElement* elements;
    VertexFormatGLAttributes* glAttributes;
    uint32_t elementBits;
    uint32_t usageMask; // bit (1 << usage) for every usage present
    int32_t stride;
};

// The format of an id, or null when no format has it.
VertexFormat* VertexFormat_Find(int32_t id);
