/*
 * Keeps the list of shader records read from the game data and provides the script functions that
 * select shaders, find their uniforms and upload values. Loading checks offsets and texts against
 * the image, builds a record and, once graphics are up, hands it to the backend. Selection has two
 * steps: a request sets the pending shader, then applying it flushes the batch, makes it current,
 * binds its program and uploads the matrices and light table. Uniform setters flush and apply a
 * waiting request before they upload, so values reach the requested program. Records point into
 * the image instead of copying its text, so the image must outlive them.
 */
#include "Files/Graphics/Graphics_Shader.h"

#include <cstring>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Runner/Runner_Data.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Support/Support_Bytes.h"
#include "Platform/MemoryManager.h"

ShaderLightTable g_ShaderLights;

namespace
{
constexpr uint32_t kShaderTag = GameData_Tag("SHDR");
constexpr const char* kShaderSource = "Files/Graphics/Graphics_Shader";

// Owned array of owned records, s_count long. A shader's id is its position here, so records must
// not be reordered or removed singly while scripts hold ids.
CShader** s_shaders = nullptr;
int32_t s_count = 0;
// The shader last handed to Shader_Select; null means none. It trails s_pending until
// Shaders_ApplyCurrent runs.
CShader* s_current = nullptr;
CShader* s_pending = nullptr;
// True while s_pending still has to be applied. It is set by comparison with s_current, so a
// request that is withdrawn before it is applied costs no program change.
bool s_pendingChanged = false;

// Frees just what the record owns: the array of name pointers, the error text and the record.
// Name, sources, extended blocks and the attribute names themselves belong to whoever supplied
// them.
void FreeRecord(CShader* shader)
{
    if (shader == nullptr)
        return;
    MemoryManager_Free(shader->attributeNames);
    MemoryManager_Free(shader->errorText);
    MemoryManager_Free(shader);
}

// The image a record's offsets point into: the loaded file, or the payload's own block in tests
// that hand a loader a chunk alone.
struct Image
{
    const uint8_t* base;
    // Bytes readable from base; the bound for every offset check below.
    uint64_t size;

    // Compares by subtraction because offset + count could wrap. With size 100, offset 96 and
    // count 4 passes (4 <= 4) while count 5 fails; offset 101 is rejected before the subtraction
    // can underflow.
    bool Has(uint64_t offset, uint64_t count) const { return offset <= size && count <= size - offset; }
    // False for a non-zero offset whose text does not end inside the image.
    bool Text(uint32_t offset, const char** out) const
    {
        *out = nullptr;
        // Offset 0 stands for an absent text: it succeeds and leaves a null pointer, so callers
        // must allow for null names and sources.
        if (offset == 0)
            return true;
        // The terminator has to lie inside the image, since the pointer is later used as a C
        // string with no length. Testing offset against size first keeps size - offset from
        // underflowing.
        if (offset >= size || memchr(base + offset, 0, size_t(size - offset)) == nullptr)
            return false;
        *out = reinterpret_cast<const char*>(base + offset);
        return true;
    }
};

// Reads one record; false (damage reported) when any of it lies outside the image.
bool ReadRecord(const Image& image, uint32_t index, uint32_t offset)
{
    auto damaged = [&](const char* what) {
        GameData_ReportDamage(kShaderTag, "shader %u at offset %u: %s", index, offset, what);
        return false;
    };
    // The fixed part is 11 words: name offset at byte 0, kind at 4, eight source offsets from 8 to
    // 39 and the attribute count at 40. It must be checked before any of them is read.
    if (!image.Has(offset, 11 * 4))
        return damaged("the record does not lie inside the file");
    const uint8_t* r = image.base + offset;
    const uint32_t kindWord = ReadU32(r + 4);
    const uint32_t attributes = ReadU32(r + 40);
    // Widened to 64 bits so that a huge attribute count cannot wrap to a small size. Three
    // attributes need (11 + 3) * 4 = 56 bytes.
    if (!image.Has(offset, (11 + uint64_t(attributes)) * 4))
        return damaged("the attribute list does not lie inside the file");
    const char* name = nullptr;
    const char* sources[8] = {};
    if (!image.Text(ReadU32(r), &name))
        return damaged("the name does not lie inside the file");
    for (int i = 0; i < 8; ++i)
        if (!image.Text(ReadU32(r + 8 + 4 * i), &sources[i]))
            return damaged("a source text does not lie inside the file");
    const uint8_t* extended[6] = {};
    uint32_t lengths[4] = {};
    // The top bit of the kind word says that an extended block follows the attribute list; the
    // lower 31 bits are the kind itself.
    if (kindWord & 0x80000000u)
    {
        // For a record at offset 1000 with 2 attributes this is 1000 + 13 * 4 = 1052: the version
        // word sits there and the 8-byte entries start at 1056.
        const uint64_t at = offset + (11 + uint64_t(attributes)) * 4;
        if (!image.Has(at, 4))
            return damaged("the extended block does not lie inside the file");
        const uint32_t version = ReadU32(image.base + at);
        // Version 0 carries no entries, version 1 four, version 2 and later six. Entries not
        // present keep their null pointer and zero length.
        const int blocks = version >= 2 ? 6 : version >= 1 ? 4 : 0;
        if (!image.Has(at + 4, uint64_t(blocks) * 8))
            return damaged("the extended block does not lie inside the file");
        for (int i = 0; i < blocks; ++i)
        {
            const uint32_t blockOffset = ReadU32(image.base + at + 4 + 8 * i);
            // The last two entries have no length taken from them, so the check below covers just
            // where they start, not how far they reach.
            const uint32_t blockLength = i < 4 ? ReadU32(image.base + at + 8 + 8 * i) : 0;
            // Offset 0 marks an empty entry, whatever its length word holds.
            if (blockOffset == 0)
                continue;
            if (!image.Has(blockOffset, blockLength))
                return damaged("an extended block does not lie inside the file");
            extended[i] = image.base + blockOffset;
            if (i < 4)
                lengths[i] = blockLength;
        }
    }
    const char** names = nullptr;
    if (attributes > 0)
    {
        names = static_cast<const char**>(
            MemoryManager_Alloc(sizeof(const char*) * attributes, kShaderSource, __LINE__, true));
        for (uint32_t i = 0; i < attributes; ++i)
            if (!image.Text(ReadU32(r + 44 + 4 * i), &names[i]))
            {
                // No record owns the array yet, so it has to be released here.
                MemoryManager_Free(names);
                return damaged("an attribute name does not lie inside the file");
            }
    }
    // Reached after all checks have passed, so a damaged record never leaves a half-filled entry
    // in the list. Null is passed for the attribute names because the array built above is handed
    // over on the next line instead of being copied.
    CShader* shader = Shaders_Create(name, int32_t(kindWord & 0x7FFFFFFFu), sources, extended, lengths,
                                     int32_t(attributes), nullptr);
    shader->attributeNames = names;
    // Without a graphics device the record is kept but not loaded. A failed load is not damage:
    // the record stays, so ids do not shift, and it gets an error text if the backend left none,
    // which is how shader_is_compiled knows to answer 0.
    if (g_GraphicsInitialised && !Shader_Load(shader) && shader->errorText == nullptr)
    {
        ReleaseLog("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n",
                   shader->name != nullptr ? shader->name : "");
        const char text[] = "Invalid shader";
        // Must be a heap copy, because FreeRecord passes errorText to MemoryManager_Free.
        shader->errorText = static_cast<char*>(MemoryManager_Alloc(sizeof text, kShaderSource, __LINE__, false));
        memcpy(shader->errorText, text, sizeof text);
    }
    return true;
}

// Makes room for one more pointer without changing s_count; Shaders_Create fills the slot and then
// counts it.
void Grow()
{
    s_shaders = static_cast<CShader**>(
        MemoryManager_ReAlloc(s_shaders, sizeof(CShader*) * size_t(s_count + 1), kShaderSource, __LINE__));
    s_shaders[s_count] = nullptr;
}

// Shared handle check of the built-ins. A missing argument becomes -1 and fails like any bad id;
// callers must still test for null after the error is raised.
CShader* CheckedShader(RValue* args, int32_t argc)
{
    const int32_t id = argc >= 1 ? ArgToInt32(args, 0) : -1;
    if (!Shaders_IsValid(id))
    {
        ReportScriptError("Illegal shader handle");
        return nullptr;
    }
    return s_shaders[id];
}

// Uniform setters draw what was batched with the old values and bring a requested shader in first.
void PrepareUniformUpload()
{
    // The flush comes first even when no shader change is waiting: batched geometry must be drawn
    // before a uniform it depends on changes.
    Graphics_Flush();
    if (s_pendingChanged)
        Shaders_ApplyCurrent();
}

// Sends the whole light table to the given shader's uniforms. Its program must already be bound,
// which is why Shaders_ApplyCurrent calls it last.
void UploadLightTable(CShader* shader)
{
    float ambient[4];
    // Unpacks the colour from the lowest byte up into 0 to 1. For 0xFF804020 the four values are
    // 0x20, 0x40, 0x80 and 0xFF over 255, about 0.125, 0.251, 0.502 and 1.
    for (int i = 0; i < 4; ++i)
        ambient[i] = float((g_ShaderLights.ambient >> (8 * i)) & 0xFF) / 255.0f;
    Shader_SetUniformFArrayFitted(shader->uniformAmbientColour, 4, ambient);
    Shader_SetUniformFArrayFitted(shader->uniformLightsDirection, 32, &g_ShaderLights.directions[0][0]);
    float colours[8][4];
    for (int l = 0; l < 8; ++l)
        for (int c = 0; c < 4; ++c)
            colours[l][c] = g_ShaderLights.colours[l][c] * g_ShaderLights.enabled[l];
    Shader_SetUniformFArrayFitted(shader->uniformLightsColour, 32, &colours[0][0]);
    Shader_SetUniformFArrayFitted(shader->uniformLightsPosRange, 32, &g_ShaderLights.positions[0][0]);
    Shader_SetUniformI(shader->uniformLightingEnabled, 1, g_ShaderLights.lighting ? 1.0f : 0.0f, 0, 0, 0);
}

// The texture a script value names: a texture id, or a texture-page entry's page; null otherwise.
// found tells a value that names something (even the white texture) from one that names nothing.
GLTexture* TextureOfValue(int64_t value, bool* found)
{
    *found = true;
    // Texture ids are tried first; a value at or above the table size can only be a page entry.
    if (value >= 0 && value < g_TextureTableCount && TextureExists(int32_t(value)))
        return GetBackendTexture(int32_t(value));
    if (value != -1 && value >= g_TextureTableCount)
    {
        const TexturePageEntry* entry = TexturePage_Find(value);
        // The entry may outlive its texture, so the page is checked as well before it is fetched.
        if (entry != nullptr && TextureExists(entry->texture))
            return GetBackendTexture(entry->texture);
        *found = false;
        return nullptr;
    }
    return nullptr; // -1 or a small id that names nothing: no texture
}

// Reads a script array argument: false with the error raised when it is not a usable array.
const RefDynamicArrayOfRValue* ArrayArg(RValue* args, int32_t argc, int32_t index, int32_t minimum)
{
    // Checks presence, type, then length, and raises a different error for a wrong type than for a
    // short array. Callers may index the first minimum elements of what is returned.
    const RValue* value = index < argc ? &args[index] : nullptr;
    if (value == nullptr || (value->kind & KIND_MASK) != VALUE_ARRAY || value->pArray == nullptr)
    {
        ReportScriptError("Illegal argument type");
        return nullptr;
    }
    const RefDynamicArrayOfRValue* array = value->pArray;
    if (array->m_length < minimum || array->m_pArray == nullptr)
    {
        ReportScriptError("Illegal array count");
        return nullptr;
    }
    return array;
}

float ElementAsFloat(const RValue* cell)
{
    return float(ValueToReal(cell));
}
} // namespace

void ShaderLights_Reset()
{
    g_ShaderLights = ShaderLightTable{};
}

// Appends a record whose id is its position in the list. Nothing is compiled here, and texts and
// blocks are stored as pointers, so the caller must keep them alive until Shaders_FreeAll. Null
// for sources, extended or lengths means that all of their entries are empty.
CShader* Shaders_Create(const char* name, int32_t kind, const char* const* sources, const uint8_t* const* extended,
                        const uint32_t* lengths, int32_t attributeCount, const char* const* attributeNames)
{
    Grow();
    CShader* shader = static_cast<CShader*>(MemoryManager_Alloc(sizeof(CShader), kShaderSource, __LINE__, true));
    shader->id = s_count;
    shader->name = name;
    shader->kind = kind;
    const char* const none[8] = {};
    if (sources == nullptr)
        sources = none;
    shader->firstVertexSource = sources[0];
    shader->firstFragmentSource = sources[1];
    shader->vertexSource = sources[2];
    shader->fragmentSource = sources[3];
    for (int i = 0; i < 4; ++i)
        shader->otherSources[i] = sources[4 + i];
    for (int i = 0; i < 6; ++i)
        shader->extended[i] = extended ? extended[i] : nullptr;
    for (int i = 0; i < 4; ++i)
        shader->extendedLength[i] = lengths ? lengths[i] : 0;
    shader->programIndex = -1;
    shader->attributeCount = attributeCount;
    if (attributeCount > 0 && attributeNames != nullptr)
    {
        // The array is the record's own, but the strings it points to stay with the caller.
        shader->attributeNames = static_cast<const char**>(
            MemoryManager_Alloc(sizeof(const char*) * size_t(attributeCount), kShaderSource, __LINE__, true));
        for (int32_t i = 0; i < attributeCount; ++i)
            shader->attributeNames[i] = attributeNames[i];
    }
    s_shaders[s_count++] = shader;
    return shader;
}

void Shaders_FreeAll()
{
    // The records go: nothing may point at them afterwards, the program selection included.
    if (s_current != nullptr || s_pending != nullptr)
    {
        // Both pointers are cleared before the records are freed, and the backend is told to drop
        // its selection while the old record still exists.
        s_current = s_pending = nullptr;
        Shader_Select(nullptr);
        g_BaseTextureStage = 0;
    }
    s_pendingChanged = false;
    for (int32_t i = 0; i < s_count; ++i)
        FreeRecord(s_shaders[i]);
    MemoryManager_Free(s_shaders);
    s_shaders = nullptr;
    s_count = 0;
}

// Replaces the whole list with the chunk's shaders. The load is all or nothing: one damaged record
// empties the list and returns false.
bool Shaders_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    Shaders_FreeAll();
    uint32_t count = 0;
    if (!GameData_ReadOffsetTable(kShaderTag, "shader", payload, length, &count))
        return false;
    // Offsets count from base, not from the payload. When base is not the loaded file, the image
    // ends where the payload does: a payload 8 bytes after base with length 100 gives a size of
    // 108.
    const Image image = base == g_GameData.base && base != nullptr
                            ? Image{base, g_GameData.size}
                            : Image{base, uint64_t(payload + length - base)};
    for (uint32_t i = 0; i < count; ++i)
    {
        // The offsets start after the first 4 bytes of the payload, so entry 2 is read at byte 12.
        const uint32_t offset = ReadU32(payload + 4 + 4 * uint64_t(i));
        // An empty entry adds no record, and later shaders move up: offsets 96, 0, 200 give ids 0
        // and 1.
        if (offset == 0)
            continue;
        if (!ReadRecord(image, i, offset))
        {
            Shaders_FreeAll();
            return false;
        }
    }
    return true;
}

int32_t Shaders_Count() { return s_count; }

CShader* Shaders_Get(int32_t index) { return Shaders_IsValid(index) ? s_shaders[index] : nullptr; }

bool Shaders_IsValid(int32_t index) { return index >= 0 && index < s_count && s_shaders[index] != nullptr; }

// The first match wins when names repeat. Records without a name are passed over; -1 means not
// found.
int32_t Shaders_FindByName(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int32_t i = 0; i < s_count; ++i)
        if (s_shaders[i] != nullptr && s_shaders[i]->name != nullptr && strcmp(s_shaders[i]->name, name) == 0)
            return i;
    return -1;
}

// Distinguishes an invalid id, "<undefined>", from a valid shader without a name, which gives an
// empty string.
const char* Shaders_GetName(int32_t index)
{
    if (!Shaders_IsValid(index))
        return "<undefined>";
    return s_shaders[index]->name != nullptr ? s_shaders[index]->name : "";
}

// Records the request without drawing or binding; the caller applies it when s_pendingChanged is
// set. With A current, asking for B sets the flag and asking for A again clears it.
void Shaders_SetPending(CShader* shader)
{
    if (shader != s_pending)
    {
        s_pendingChanged = shader != s_current;
        s_pending = shader;
    }
}

CShader* Shaders_GetCurrent() { return s_current; }
CShader* Shaders_GetPending() { return s_pending; }

void Shaders_ApplyCurrent()
{
    // Geometry batched so far belongs to the old program and must be drawn before the selection
    // changes.
    Graphics_Flush();
    s_pendingChanged = false;
    s_current = s_pending;
    Shader_Select(s_current);
    if (s_current == nullptr)
    {
        // With no shader there is no record to take a base stage or uniform locations from, so the
        // stage returns to 0 and nothing is uploaded.
        g_BaseTextureStage = 0;
        return;
    }
    // The batch is empty: bind the new program now, so that every upload below reaches it even
    // when it has no matrix uniform (whose upload would otherwise bind it).
    Shader_ApplyPendingProgram();
    g_BaseTextureStage = s_current->baseTextureStage;
    // Uploads five matrices in one call, from the start of g_Matrices, so a newly bound program
    // does not run with matrices from its last use.
    Shader_SetUniformMatrix(s_current->uniformMatrices, 5, &g_Matrices[0][0]);
    UploadLightTable(s_current);
}

// ---- Built-ins ----

void F_ShaderSet(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    const int32_t id = argc >= 1 ? ArgToInt32(args, 0) : -1;
    CShader* shader = nullptr;
    // -1, also used for a missing argument, asks for no shader. Any other bad id raises an error
    // and leaves the present request as it was.
    if (id != -1)
    {
        if (!Shaders_IsValid(id))
        {
            ReportScriptError("Illegal shader handle");
            return;
        }
        shader = s_shaders[id];
    }
    Shaders_SetPending(shader);
    if (s_pendingChanged)
        Shaders_ApplyCurrent();
}

void F_ShaderReset(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    SetUndefined(&result);
    // Flushes even when no shader is set, unlike shader_set, which flushes only through
    // Shaders_ApplyCurrent.
    Graphics_Flush();
    if (s_pending != nullptr)
    {
        // Nothing needs applying if the pending shader never became current, since the device then
        // already runs without one.
        s_pendingChanged = s_current != nullptr;
        s_pending = nullptr;
    }
    if (s_pendingChanged)
        Shaders_ApplyCurrent();
}

static void F_ShaderCurrent(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    // Reports the requested shader, not the applied one, and searches by pointer. With nothing
    // pending the loop never runs and the answer is -1.
    int32_t index = -1;
    for (int32_t i = 0; i < s_count && s_pending != nullptr; ++i)
        if (s_shaders[i] == s_pending)
            index = i;
    SetRealValue(&result, double(index));
}

static void F_ShaderGetName(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    const int32_t id = argc >= 1 ? ArgToInt32(args, 0) : -1;
    if (!Shaders_IsValid(id))
    {
        ReportScriptError("Illegal shader index %d", id);
        return;
    }
    SetStringValue(&result, Shaders_GetName(id));
}

static void F_ShaderIsCompiled(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    // The result is set before the handle check, so a bad handle still leaves a real number in it.
    SetRealValue(&result, 0.0);
    if (CShader* shader = CheckedShader(args, argc))
        result.val = shader->errorText == nullptr ? 1.0 : 0.0;
}

static void F_ShaderGetUniform(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    // -1 stays in place for a bad handle or a missing name.
    SetRealValue(&result, -1.0);
    CShader* shader = CheckedShader(args, argc);
    if (shader != nullptr && argc >= 2)
        result.val = double(Shader_FindUniform(shader, ArgToString(args, 1)));
}

static void F_ShaderGetSamplerIndex(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetRealValue(&result, -1.0);
    CShader* shader = CheckedShader(args, argc);
    if (shader != nullptr && argc >= 2)
        result.val = double(Shader_FindSampler(shader, ArgToString(args, 1)));
}

static void SetUniformValues(int32_t argc, RValue* args, bool integer)
{
    if (argc < 1)
        return;
    const int32_t index = ArgToInt32(args, 0);
    float v[4] = {};
    // At most four values are read and the rest of v stays 0, but the count passed on is still
    // argc - 1. With five values given, four are read and the count is 5.
    const int32_t given = argc - 1 < 4 ? argc - 1 : 4;
    for (int32_t i = 0; i < given; ++i)
        v[i] = float(ArgToReal(args, i + 1));
    // Comes after the conversions, so an argument that raises an error leaves batch and shader
    // selection untouched.
    PrepareUniformUpload();
    if (integer)
        Shader_SetUniformI(index, argc - 1, v[0], v[1], v[2], v[3]);
    else
        Shader_SetUniformF(index, argc - 1, v[0], v[1], v[2], v[3]);
}

static void F_ShaderSetUniformI(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    SetUniformValues(argc, args, true);
}

static void F_ShaderSetUniformF(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    SetUniformValues(argc, args, false);
}

static void F_ShaderSetUniformIArray(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    const int32_t index = argc >= 1 ? ArgToInt32(args, 0) : -1;
    const RefDynamicArrayOfRValue* array = ArrayArg(args, argc, 1, 1);
    if (array == nullptr)
        return;
    const int32_t n = array->m_length;
    // Owned by the vector: a conversion or upload that raises unwinds through here.
    std::vector<int32_t> values(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        values[size_t(i)] = ValueToInt32(&array->m_pArray[i]);
    // The array is fully converted by now, so a bad element cannot leave the batch flushed for
    // nothing.
    PrepareUniformUpload();
    Shader_SetUniformIArray(index, n, values.data());
}

static void F_ShaderSetUniformFArray(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    const int32_t index = argc >= 1 ? ArgToInt32(args, 0) : -1;
    const RefDynamicArrayOfRValue* array = ArrayArg(args, argc, 1, 1);
    if (array == nullptr)
        return;
    const int32_t n = array->m_length;
    // Four zeros after the values complete a partly given last vector; the vector owns them while
    // a conversion or the capacity error unwinds.
    std::vector<float> values(size_t(n) + 4, 0.0f);
    for (int32_t i = 0; i < n; ++i)
        values[size_t(i)] = ElementAsFloat(&array->m_pArray[i]);
    PrepareUniformUpload();
    // The count is that of the real values; the four padding zeros are not included in n.
    Shader_SetUniformFArray(index, n, values.data());
}

static void F_ShaderSetUniformMatrix(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    const int32_t index = argc >= 1 ? ArgToInt32(args, 0) : -1;
    PrepareUniformUpload();
    // Takes no matrix from the script: the current world matrix is what gets uploaded.
    Shader_SetUniformMatrix(index, 1, g_Matrices[MATRIX_WORLD]);
}

static void F_ShaderSetUniformMatrixArray(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    const int32_t index = argc >= 1 ? ArgToInt32(args, 0) : -1;
    const RefDynamicArrayOfRValue* array = ArrayArg(args, argc, 1, 16);
    if (array == nullptr)
        return;
    // Only whole matrices are sent. An array of 35 numbers gives 2 matrices and 32 values; the
    // last 3 are ignored.
    const int32_t matrices = array->m_length / 16;
    const int32_t n = matrices * 16;
    std::vector<float> values(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        values[size_t(i)] = ElementAsFloat(&array->m_pArray[i]);
    PrepareUniformUpload();
    Shader_SetUniformMatrix(index, matrices, values.data());
}

static void F_ShadersAreSupported(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    SetRealValue(&result, 1.0);
}

static void F_TextureSetStage(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    if (argc < 2)
        return;
    const int32_t stage = ArgToInt32(args, 0);
    const int64_t value = ArgToPtrOrInt(args, 1);
    bool found = false;
    GLTexture* texture = TextureOfValue(value, &found);
    // Batched geometry must be drawn with the texture it was queued with. This happens even if the
    // stage or texture is then rejected.
    Graphics_Flush();
    // A value of -1 counts as found with a null texture, so it does reach the stage; an unknown
    // page entry leaves the stage as it was.
    if (found && stage >= 0 && stage < 8 && g_GraphicsInitialised)
        Graphics_SetTexture(stage, texture);
}

static void TexelSize(RValue& result, int32_t argc, RValue* args, bool width)
{
    // 1 is the answer whenever no size is known: no argument, no texture or a size of 0. Otherwise
    // a 256-pixel side gives 1 / 256 = 0.00390625.
    SetRealValue(&result, 1.0);
    if (argc < 1)
        return;
    bool found = false;
    const GLTexture* texture = TextureOfValue(ArgToPtrOrInt(args, 0), &found);
    const int32_t size = texture == nullptr ? 0 : width ? texture->width : texture->height;
    if (size > 0)
        result.val = 1.0 / double(size);
}

static void F_TextureGetTexelWidth(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    TexelSize(result, argc, args, true);
}

static void F_TextureGetTexelHeight(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    TexelSize(result, argc, args, false);
}

namespace
{
// Script names and their handlers. Handlers that read arguments check argc themselves, so they do
// not depend on the number in the last column.
const BuiltinTableRow kShaderBuiltins[] = {
    {"shader_set", F_ShaderSet, 1},
    {"shader_reset", F_ShaderReset, 1},
    {"shader_current", F_ShaderCurrent, 0},
    {"shader_get_name", F_ShaderGetName, 1},
    {"shader_is_compiled", F_ShaderIsCompiled, 1},
    {"shader_get_uniform", F_ShaderGetUniform, 2},
    {"shader_get_sampler_index", F_ShaderGetSamplerIndex, 2},
    {"shader_set_uniform_i", F_ShaderSetUniformI, -1},
    {"shader_set_uniform_f", F_ShaderSetUniformF, -1},
    {"shader_set_uniform_i_array", F_ShaderSetUniformIArray, 2},
    {"shader_set_uniform_f_array", F_ShaderSetUniformFArray, 2},
    {"shader_set_uniform_matrix", F_ShaderSetUniformMatrix, 1},
    {"shader_set_uniform_matrix_array", F_ShaderSetUniformMatrixArray, 2},
    {"shaders_are_supported", F_ShadersAreSupported, 0},
    {"texture_set_stage", F_TextureSetStage, 2},
    {"texture_get_texel_width", F_TextureGetTexelWidth, 1},
    {"texture_get_texel_height", F_TextureGetTexelHeight, 1},
};
} // namespace

void Shaders_RegisterBuiltins()
{
    BuiltinRegistry_AddTable(kShaderBuiltins);
}
