/*
 * Builds vertex formats, the layouts that say where each element of a vertex lies, and keeps
 * finished ones in a hash table keyed by id. A script has one format open at a time: the adders
 * append elements to it through AddElementChecked, and the end call gives it an id, links it into
 * the table and clears the builder. Until then s_building owns it and a lookup by id can't reach
 * it. Lookups go through a one-entry cache, which has to be cleared whenever the format it points
 * to is freed.
 */
#include "Files/Buffer/Buffer_VertexFormat.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Platform/MemoryManager.h"

namespace
{
constexpr int32_t kBucketCount = 128;

struct FormatNode
{
    int32_t key;
    VertexFormat* format;
    FormatNode* prev;
    FormatNode* next;
};

struct FormatBucket
{
    FormatNode* head;
    FormatNode* tail;
};

FormatBucket* s_buckets = nullptr; // made at the first insertion
VertexFormat* s_lastFound = nullptr;
VertexFormat* s_building = nullptr;
// Bit for the next element, or 0 when none may be added. It starts at 1 and shifts left after each
// element, so the 32nd takes 1 << 31 and the shift after that leaves 0.
uint32_t s_nextBit = 0;
// Not reset when formats are freed, so a new format doesn't take over the id of a deleted one.
int32_t s_idCounter = 0;

// The mask works because kBucketCount is a power of two: keys 5 and 133 both land in bucket 5, and
// a negative id still gives a valid index.
FormatBucket* BucketOf(int32_t id)
{
    return s_buckets ? &s_buckets[id & (kBucketCount - 1)] : nullptr;
}

FormatNode* FindNode(int32_t id)
{
    FormatBucket* b = BucketOf(id);
    for (FormatNode* n = b ? b->head : nullptr; n != nullptr; n = n->next)
        if (n->key == id)
            return n;
    return nullptr;
}

// Takes the node out of its chain without freeing it. A missing neighbour means the bucket's own
// head or tail must move instead.
void Unlink(FormatNode* n)
{
    FormatBucket* b = BucketOf(n->key);
    (n->prev ? n->prev->next : b->head) = n->next;
    (n->next ? n->next->prev : b->tail) = n->prev;
}

// The GL description is plain memory, so every path that frees a format frees it too.
void FreeFormat(VertexFormat* format)
{
    VertexFormat_FreeGLAttributes(format);
    MEM_FREE(format->elements);
    MEM_FREE(format);
}

// Leaves the bucket array and any format still being built alone, so the table can be filled again
// straight away.
void FreeAllFormats()
{
    if (s_buckets != nullptr)
    {
        for (int32_t i = 0; i < kBucketCount; ++i)
        {
            FormatNode* n = s_buckets[i].head;
            while (n != nullptr)
            {
                FormatNode* next = n->next;
                FreeFormat(n->format);
                MEM_FREE(n);
                n = next;
            }
            s_buckets[i].head = s_buckets[i].tail = nullptr;
        }
    }
    s_lastFound = nullptr;
}

// The registry lives until program exit.
struct RegistryLifetime
{
    ~RegistryLifetime() { FreeVertexFormatMap(); }
} s_registryLifetime;

// The shared step of the adders: false, after the error, when no element may be added.
bool AddElementChecked(const char* name, int32_t type, int32_t usage)
{
    if (s_building == nullptr)
    {
        ReportScriptError("%s(): haven't started a new format.", name);
        return false;
    }
    if (s_nextBit == 0)
    {
        ReportScriptError("%s(): Too many elements", name);
        return false;
    }
    s_building->AddElement(type, usage, s_nextBit);
    s_nextBit <<= 1;
    return true;
}
} // namespace

int32_t VertexFormat_TypeSize(int32_t type)
{
    switch (type)
    {
    case 1: return 4;
    case 2: return 8;
    case 3: return 12;
    case 4: return 16;
    case 5:
    case 6: return 4;
    default: return 0;
    }
}

// The new element starts where the existing ones end. Adding types 3, 5 and 2 gives offsets 0, 12
// and 16 and a stride of 24; with usages 1, 2 and 4 the usage mask becomes 2 + 4 + 16 = 22.
void VertexFormat::AddElement(int32_t type, int32_t usage, uint32_t bit)
{
    int32_t offset = 0;
    for (int32_t i = 0; i < elementCount; ++i)
        offset += VertexFormat_TypeSize(elements[i].type);
    // The array may move here, so element pointers taken earlier are no longer valid.
    elements = static_cast<VertexFormatElement*>(
        MEM_REALLOC(elements, sizeof(VertexFormatElement) * uint64_t(elementCount + 1)));
    VertexFormatElement& e = elements[elementCount++];
    e.offset = offset;
    e.type = type;
    e.usage = usage;
    e.bit = bit;
    elementBits |= bit;
    stride = offset + VertexFormat_TypeSize(type);
    usageMask |= 1u << (usage & 31);
}

// A miss also overwrites the cache, with null. The result stays valid only until that format is
// deleted.
VertexFormat* VertexFormat_Find(int32_t id)
{
    if (s_lastFound != nullptr && s_lastFound->id == id)
        return s_lastFound;
    FormatNode* n = FindNode(id);
    s_lastFound = n ? n->format : nullptr;
    return s_lastFound;
}

void VertexFormat_Delete(VertexFormat* format)
{
    if (format == nullptr)
        return;
    if (s_lastFound == format)
        s_lastFound = nullptr;
    // The pointer is compared as well as the id, so a format that isn't in the table is freed
    // without unlinking another one's node.
    if (FormatNode* n = FindNode(format->id); n != nullptr && n->format == format)
    {
        Unlink(n);
        MEM_FREE(n);
    }
    FreeFormat(format);
}

void VertexFormat_FreeAll()
{
    // Must come before the freeing, so that batched geometry is drawn while its formats still
    // exist.
    Graphics_Flush();
    FreeAllFormats();
}

// Unlike VertexFormat_FreeAll, this doesn't flush, and it also drops the bucket array and an
// unfinished format. A second call finds only null pointers and does nothing.
void FreeVertexFormatMap()
{
    FreeAllFormats();
    MEM_FREE(s_buckets);
    s_buckets = nullptr;
    if (s_building != nullptr)
    {
        FreeFormat(s_building);
        s_building = nullptr;
        s_nextBit = 0;
    }
}

// ---- Built-ins ----

void F_VertexFormatBegin(RValue& result, CInstance*, CInstance*, int32_t argc, RValue*)
{
    result.kind = VALUE_REAL;
    result.val = -1.0;
    if (argc != 0)
    {
        ReportScriptError("vertex_format_begin(): Illegal argument count");
        return;
    }
    if (s_building != nullptr)
    {
        ReportScriptError("vertex_format_begin(): Can't start a new format, still creating another one.");
        return;
    }
    // Only the id is set here, yet AddElement reads elementCount and elements at once, so this
    // relies on MEM_ALLOC returning zeroed memory.
    s_building = static_cast<VertexFormat*>(MEM_ALLOC(sizeof(VertexFormat)));
    s_building->id = -1;
    s_nextBit = 1;
}

void F_VertexFormatEnd(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    if (s_building == nullptr)
    {
        ReportScriptError("vertex_format_end(): Can't end format, you haven't started one yet.");
        return;
    }
    if (s_buckets == nullptr)
        s_buckets = static_cast<FormatBucket*>(MEM_ALLOC(sizeof(FormatBucket) * kBucketCount));
    VertexFormat* format = s_building;
    format->id = kVertexFormatIdBit | s_idCounter++;
    auto* n = static_cast<FormatNode*>(MEM_ALLOC(sizeof(FormatNode)));
    n->key = format->id;
    n->format = format;
    FormatBucket* b = BucketOf(format->id);
    n->prev = b->tail;
    n->next = nullptr;
    (b->tail ? b->tail->next : b->head) = n;
    b->tail = n;
    // Runs once the element list is final, since no adder can reach the format after s_building is
    // cleared.
    VertexFormat_BuildGLAttributes(format);
    s_building = nullptr;
    s_nextBit = 0;
    result.kind = VALUE_REAL;
    result.val = double(format->id);
}

void F_VertexFormatDelete(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    const int32_t id = ArgToInt32(args, 0);
    // Flushes even when the id turns out to be unknown.
    Graphics_Flush();
    if (FormatNode* n = FindNode(id))
    {
        VertexFormat_FreeGLAttributes(n->format);
        VertexFormat_Delete(n->format);
    }
}

void F_VertexFormatAddPosition(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    AddElementChecked("vertex_format_add_position", 2, 1);
}

void F_VertexFormatAddPosition3D(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    AddElementChecked("vertex_format_add_position_3d", 3, 1);
}

void F_VertexFormatAddColour(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    AddElementChecked("vertex_format_add_colour", 5, 2);
}

void F_VertexFormatAddNormal(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    AddElementChecked("vertex_format_add_normal", 3, 3);
}

void F_VertexFormatAddTexcoord(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    AddElementChecked("vertex_format_add_textcoord", 2, 4);
}

void F_VertexFormatAddCustom(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    const int32_t type = ArgToInt32(args, 0);
    int32_t usage = ArgToInt32(args, 1);
    if (type < 1 || type > 6)
    {
        ReportScriptError("vertex_format_add_custom(): illegal types");
        return;
    }
    if (usage < 1 || usage > 14)
    {
        ReportScriptError("vertex_format_add_custom(): illegal usage");
        return;
    }
    // Usages 5 and 6 are stored as 4, the usage the texcoord adder passes.
    if (usage == 5 || usage == 6)
        usage = 4;
    // Held to the same builder rules as the other adders.
    AddElementChecked("vertex_format_add_custom", type, usage);
}

void VertexFormat_RegisterBuiltins()
{
    // Alternative spellings share one function, so an error names the spelling fixed in the adder,
    // not the one the script called.
    static const BuiltinTableRow rows[] = {
        {"vertex_format_begin", F_VertexFormatBegin, 0},
        {"vertex_format_end", F_VertexFormatEnd, 0},
        {"vertex_format_delete", F_VertexFormatDelete, 1},
        {"vertex_format_add_position", F_VertexFormatAddPosition, 0},
        {"vertex_format_add_position_3d", F_VertexFormatAddPosition3D, 0},
        {"vertex_format_add_colour", F_VertexFormatAddColour, 0},
        {"vertex_format_add_color", F_VertexFormatAddColour, 0},
        {"vertex_format_add_normal", F_VertexFormatAddNormal, 0},
        {"vertex_format_add_textcoord", F_VertexFormatAddTexcoord, 0},
        {"vertex_format_add_texcoord", F_VertexFormatAddTexcoord, 0},
        {"vertex_format_add_custom", F_VertexFormatAddCustom, 2},
    };
    BuiltinRegistry_AddTable(rows);
}
