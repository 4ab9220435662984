#include "Files/Buffer/Buffer_Vertex.h"

// stand-in: no format is ever registered until the vertex-format builder exists.
__attribute__((weak)) VertexFormat* VertexFormat_Find(int32_t id)
{
    return nullptr;
}
