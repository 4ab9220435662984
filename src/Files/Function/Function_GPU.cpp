// Scripts' matrices, matrix stack and lights, and the GPU-state built-ins over the render-state
// manager.
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Function/Function_GPU.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_RenderStateM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_DS_Services.h"

// Fixes the signature the registration tables need. The instance parameters are unnamed because
// these built-ins work on global graphics state, and static keeps the functions private to this
// source.
#define BUILTIN(name) static void name(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)

// entries[top] is the current matrix and entries[0] the bottom one. top is an index from 0 to
// kDepth - 1, so there is always a current matrix; GPU_RegisterBuiltins makes the bottom entry the
// identity.
MatrixStack g_MatrixStack;

namespace
{
// ---- Reading arguments ----

// Argument i as a float, 0 past the arguments given.
float Flt(RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? ArgToFloat(args, i) : 0.0f;
}

// Null covers both a value that is no array and an array without element storage, so callers may
// read m_pArray as soon as they have checked the length.
const RefDynamicArrayOfRValue* ArrayOf(const RValue* value)
{
    if ((value->kind & KIND_MASK) != VALUE_ARRAY || value->pArray == nullptr || value->pArray->m_pArray == nullptr)
        return nullptr;
    return value->pArray;
}

// The array's first n elements as floats (the caller has checked the length).
void ReadFloats(const RefDynamicArrayOfRValue* array, int32_t n, float* out)
{
    for (int32_t i = 0; i < n; ++i)
        out[i] = float(ValueToReal(&array->m_pArray[i]));
}

// A real as a 32-bit state word: negative values wrap, out-of-range and NaN values saturate.
int32_t WordOf(double d)
{
    // NaN is the one value that differs from itself. It becomes 0 here, before the range tests,
    // because a comparison with NaN is false and it would otherwise reach the cast.
    if (!(d == d))
        return 0;
    if (d <= -2147483648.0)
        return INT32_MIN;
    // Anything from 4294967295 upwards becomes the word with all bits set, which is -1 as a signed
    // number.
    if (d >= 4294967295.0)
        return -1;
    // The detour through 64 bits matters: values above 2147483647 do not fit an int32_t, and
    // casting a double straight to it would be undefined. So 4278190080 keeps its bits 0xFF000000,
    // and -1 becomes 0xFFFFFFFF.
    return int32_t(uint32_t(int64_t(d)));
}

// Float states travel through the integer state calls as their raw bits, not as a rounded number:
// 1.0f becomes 0x3F800000. memcpy copies the bits without breaking the aliasing rules.
int32_t FloatBits(float f)
{
    int32_t bits;
    memcpy(&bits, &f, 4);
    return bits;
}
// Undoes FloatBits, for getters that must turn a state word back into the float it holds.
float BitsFloat(int32_t bits)
{
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

// Returns the sixteen floats as a script array in storage order. Widening to double is exact, so
// reading a matrix and setting it again does not alter it.
void MatrixResult(RValue& result, const float* m)
{
    double values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = double(m[i]);
    MakeRealArrayResult(result, 16, values);
}

// ---- Matrices ----

BUILTIN(F_MatrixGet)
{
    // A missing argument becomes -1, so the range test below refuses it together with real bad
    // values.
    const int32_t kind = argc >= 1 ? ArgToInt32(args, 0) : -1;
    if (kind < 0 || kind > 2)
    {
        ReportScriptError("Illegal matrix type");
        return;
    }
    float m[16];
    Graphics_GetMatrix(kind, m);
    MatrixResult(result, m);
}

BUILTIN(F_MatrixSet)
{
    SetUndefined(&result);
    if (argc < 2)
    {
        ReportScriptError("Illegal argument type");
        return;
    }
    const int32_t kind = ArgToInt32(args, 0);
    if (kind < 0 || kind > 2)
    {
        ReportScriptError("Illegal matrix type");
        return;
    }
    // The count, the kind, the type and the length are all checked before any element is read, so
    // a refused call leaves the matrix in use unchanged.
    const RefDynamicArrayOfRValue* array = ArrayOf(&args[1]);
    if (array == nullptr)
    {
        ReportScriptError("Illegal argument type, expecting matrix");
        return;
    }
    if (array->m_length != 16)
    {
        ReportScriptError("Illegal matrix");
        return;
    }
    float m[16];
    ReadFloats(array, 16, m);
    Graphics_SetMatrix(kind, m);
    // The view bounds are marked for recomputing here for the world matrix alone.
    if (kind == MATRIX_WORLD)
        MarkViewBoundsDirty();
}

BUILTIN(F_MatrixBuildIdentity)
{
    float m[16];
    Matrix_Identity(m);
    MatrixResult(result, m);
}

BUILTIN(F_MatrixBuild)
{
    if (argc != 9)
    {
        ReportScriptError("Illegal argument count or type");
        return;
    }
    float m[16];
    // Three triples follow in order: position, rotation in degrees about x, y and z, and scale.
    Matrix_Build(m, ArgToFloat(args, 0), ArgToFloat(args, 1), ArgToFloat(args, 2), ArgToFloat(args, 3),
                 ArgToFloat(args, 4), ArgToFloat(args, 5), ArgToFloat(args, 6), ArgToFloat(args, 7),
                 ArgToFloat(args, 8));
    MatrixResult(result, m);
}

BUILTIN(F_MatrixBuildLookAt)
{
    // The nine numbers form three vectors, starting at v, v + 3 and v + 6. Arguments left out
    // count as 0.
    float v[9];
    for (int32_t i = 0; i < 9; ++i)
        v[i] = Flt(args, argc, i);
    float m[16];
    Matrix_BuildLookAt(m, v, v + 3, v + 6);
    MatrixResult(result, m);
}

BUILTIN(F_MatrixBuildOrtho)
{
    float m[16];
    Matrix_BuildOrtho(m, Flt(args, argc, 0), Flt(args, argc, 1), Flt(args, argc, 2), Flt(args, argc, 3));
    MatrixResult(result, m);
}

BUILTIN(F_MatrixBuildPerspective)
{
    const float w = Flt(args, argc, 0), h = Flt(args, argc, 1);
    // Both values divide in a perspective matrix, so zero is refused. Since Flt gives 0 for a
    // missing argument, a call without width or height is caught here too.
    if (w == 0.0f || h == 0.0f)
    {
        ReportScriptError("matrix_build_projection_perspective() - can't have width or height of zero");
        return;
    }
    float m[16];
    Matrix_BuildPerspective(m, w, h, Flt(args, argc, 2), Flt(args, argc, 3));
    MatrixResult(result, m);
}

BUILTIN(F_MatrixBuildPerspectiveFov)
{
    const float fov = Flt(args, argc, 0), aspect = Flt(args, argc, 1);
    if (fov == 0.0f || aspect == 0.0f)
    {
        ReportScriptError("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
        return;
    }
    float m[16];
    // Scripts give the angle in degrees: 60 becomes about 1.0472 radians.
    Matrix_BuildPerspectiveFov(m, fov * 3.14159265f / 180.0f, aspect, Flt(args, argc, 2), Flt(args, argc, 3));
    MatrixResult(result, m);
}

BUILTIN(F_MatrixMultiply)
{
    if (argc != 2)
    {
        ReportScriptError("Illegal argument count expected 2 got %d", argc);
        return;
    }
    const RefDynamicArrayOfRValue* a = ArrayOf(&args[0]);
    const RefDynamicArrayOfRValue* b = ArrayOf(&args[1]);
    if (a == nullptr || b == nullptr)
    {
        ReportScriptError("Illegal argument type expected array");
        return;
    }
    if (a->m_length != 16 || b->m_length != 16)
    {
        ReportScriptError("Illegal matrix expected array with 16 elements");
        return;
    }
    // Both operands are copied into local floats, so the script's arrays are not changed and the
    // same array may be given twice. The order of the arguments is kept, which matters because
    // matrix products do not commute.
    float ma[16], mb[16], m[16];
    ReadFloats(a, 16, ma);
    ReadFloats(b, 16, mb);
    Matrix_Multiply(m, ma, mb);
    MatrixResult(result, m);
}

BUILTIN(F_MatrixTransformVertex)
{
    const RefDynamicArrayOfRValue* array = argc >= 1 ? ArrayOf(&args[0]) : nullptr;
    if (array == nullptr)
    {
        ReportScriptError("Illegal argument type");
        return;
    }
    // Longer arrays are accepted here and their first 16 elements used, while matrix_set and
    // matrix_multiply insist on exactly 16.
    if (array->m_length < 16)
    {
        ReportScriptError("Illegal matrix");
        return;
    }
    float m[16];
    ReadFloats(array, 16, m);
    const float x = Flt(args, argc, 1), y = Flt(args, argc, 2), z = Flt(args, argc, 3);
    // Treats the vertex as a row vector with a fourth component of 1, so m[12] to m[14] are the
    // translation. With an identity matrix whose m[12] is 10, the vertex (1, 2, 3) gives (11, 2,
    // 3). The fourth component of the product is not computed, so there is no perspective divide.
    const double out[3] = {double(x * m[0] + y * m[4] + z * m[8] + m[12]), double(x * m[1] + y * m[5] + z * m[9] + m[13]),
                           double(x * m[2] + y * m[6] + z * m[10] + m[14])};
    MakeRealArrayResult(result, 3, out);
}

// ---- The matrix stack ----

BUILTIN(F_MatrixStackPush)
{
    SetUndefined(&result);
    MatrixStack& s = g_MatrixStack;
    // top is an index, so the last usable value is kDepth - 1; one more push would write past the
    // entries.
    if (s.top == MatrixStack::kDepth - 1)
    {
        ReportScriptError("matrix_stack_push() - stack is full");
        return;
    }
    float pushed[16];
    if (argc >= 1)
    {
        // Checked before the stack moves, so a refused push leaves it as it was.
        const RefDynamicArrayOfRValue* array = argc == 1 ? ArrayOf(&args[0]) : nullptr;
        if (array == nullptr)
        {
            ReportScriptError("matrix_stack_push() - argument must be matrix");
            return;
        }
        if (array->m_length != 16)
        {
            ReportScriptError("matrix_stack_push() - matrix not valid");
            return;
        }
        float m[16];
        ReadFloats(array, 16, m);
        // The new matrix is the first operand and the current top the second, the same order as
        // matrix_multiply(new, top), so a pushed level builds on the one below it. Without an
        // argument the top is merely duplicated.
        Matrix_Multiply(pushed, m, s.entries[s.top]);
    }
    else
        memcpy(pushed, s.entries[s.top], sizeof pushed);
    // From here on nothing can fail, so index and entry change together.
    ++s.top;
    memcpy(s.entries[s.top], pushed, sizeof pushed);
}

BUILTIN(F_MatrixStackPop)
{
    SetUndefined(&result);
    MatrixStack& s = g_MatrixStack;
    // Popping at the bottom is not an error: the index stays at 0 and the entry is reset to the
    // identity. The popped matrix is not returned; a script that wants it calls matrix_stack_top
    // first.
    if (s.top > 0)
        --s.top;
    else
        Matrix_Identity(s.entries[0]);
}

BUILTIN(F_MatrixStackSet)
{
    SetUndefined(&result);
    const RefDynamicArrayOfRValue* array = argc == 1 ? ArrayOf(&args[0]) : nullptr;
    if (array == nullptr)
    {
        ReportScriptError("matrix_stack_set() - expects matrix");
        return;
    }
    if (array->m_length != 16)
    {
        ReportScriptError("matrix_stack_set() - Illegal matrix");
        return;
    }
    // Overwrites the current entry without multiplying it by the one below, unlike a push.
    ReadFloats(array, 16, g_MatrixStack.entries[g_MatrixStack.top]);
}

BUILTIN(F_MatrixStackClear)
{
    SetUndefined(&result);
    // The entries above the bottom keep their old contents, but a push writes an entry before any
    // read can reach it.
    g_MatrixStack.top = 0;
    Matrix_Identity(g_MatrixStack.entries[0]);
}

BUILTIN(F_MatrixStackTop)
{
    MatrixResult(result, g_MatrixStack.entries[g_MatrixStack.top]);
}

BUILTIN(F_MatrixStackIsEmpty)
{
    // Tells the depth, not the contents: after matrix_stack_set on the bottom entry the stack
    // still counts as empty.
    SetRealValue(&result, g_MatrixStack.top == 0 ? 1.0 : 0.0);
}

// ---- Flushing and lights ----

BUILTIN(F_DrawFlush)
{
    Graphics_Flush();
    SetRealValue(&result, 0.0);
}

BUILTIN(F_DrawTextureFlush)
{
    // Pending drawing goes out first, because it may still refer to the textures about to be
    // unloaded.
    Graphics_Flush();
    if (g_GraphicsInitialised)
        Graphics_UnloadAllTextures(false);
    if (g_IsDataVersion2 && g_GameHeader.debugOff == 0)
        Debug_AddMessage(4, "Flushed all textures");
    SetRealValue(&result, 0.0);
}

BUILTIN(F_DrawSetLighting)
{
    SetUndefined(&result);
    const bool on = argc >= 1 && ArgToBool(args, 0);
    // The switch is kept in two places that must agree: g_ShaderLights, which draw_get_lighting
    // reads, and the graphics layer. A missing argument means off.
    g_ShaderLights.lighting = on;
    SetLightingEnable(on);
}

BUILTIN(F_DrawGetLighting)
{
    SetRealValue(&result, g_ShaderLights.lighting ? 1.0 : 0.0);
}

BUILTIN(F_DrawLightDefineAmbient)
{
    SetUndefined(&result);
    const uint32_t colour = argc >= 1 ? ArgToUint32(args, 0) : 0;
    // The colour is stored as the script gave it, so draw_light_get_ambient returns the same
    // number, including any high byte.
    g_ShaderLights.ambient = colour;
    Graphics_SetAmbientLight(colour);
}

// The light index of argument 0, or -1 with the error raised.
int32_t LightIndex(RValue* args, int32_t argc)
{
    const int32_t i = argc >= 1 ? ArgToInt32(args, 0) : -1;
    if (i < 0 || i > 7)
    {
        ReportScriptError("Light index out of range - must be between 0 and 7 (inclusive)");
        return -1;
    }
    return i;
}

// Splits a colour with red in the low byte into four floats from 0 to 1. For 0x0080FF red is 255 /
// 255 = 1, green 128 / 255 = about 0.502 and blue 0. Alpha is 1 whatever the high byte holds.
void StoreColour(int32_t i, uint32_t colour)
{
    float* c = g_ShaderLights.colours[i];
    c[0] = float(colour & 0xFF) / 255.0f;
    c[1] = float((colour >> 8) & 0xFF) / 255.0f;
    c[2] = float((colour >> 16) & 0xFF) / 255.0f;
    c[3] = 1.0f;
}

BUILTIN(F_DrawLightDefineDirection)
{
    SetUndefined(&result);
    const int32_t i = LightIndex(args, argc);
    if (i < 0)
        return;
    const float dx = Flt(args, argc, 1), dy = Flt(args, argc, 2), dz = Flt(args, argc, 3);
    const uint32_t colour = argc >= 5 ? ArgToUint32(args, 4) : 0;
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A zero vector keeps a zero direction rather than dividing by its length.
    const float n = length > 0.0f ? 1.0f / length : 0.0f;
    float* d = g_ShaderLights.directions[i];
    // g_ShaderLights keeps the reversed unit vector, pointing against the light's direction, while
    // Graphics_SetDirectionalLight below gets the unreversed one. For (0, 0, 2) the length is 2
    // and n is 0.5, so -1 is stored for z and 1 is passed on. The test on n gives a zero vector
    // plain zeros instead of negative ones.
    d[0] = n != 0.0f ? -dx * n : 0.0f;
    d[1] = n != 0.0f ? -dy * n : 0.0f;
    d[2] = n != 0.0f ? -dz * n : 0.0f;
    d[3] = 1.0f;
    // A slot holds one kind of light at a time. Clearing the position removes what an earlier
    // point light left, and kinds tells draw_light_get which of the two arrays to read.
    memset(g_ShaderLights.positions[i], 0, sizeof g_ShaderLights.positions[i]);
    StoreColour(i, colour);
    g_ShaderLights.kinds[i] = 0;
    // Alpha is forced to full, in line with the 1 that StoreColour puts in the fourth component.
    Graphics_SetDirectionalLight(i, colour | 0xFF000000u, dx * n, dy * n, dz * n);
}

BUILTIN(F_DrawLightDefinePoint)
{
    SetUndefined(&result);
    const int32_t i = LightIndex(args, argc);
    if (i < 0)
        return;
    const float x = Flt(args, argc, 1), y = Flt(args, argc, 2), z = Flt(args, argc, 3), range = Flt(args, argc, 4);
    const uint32_t colour = argc >= 6 ? ArgToUint32(args, 5) : 0;
    // The counterpart of the clearing in the directional built-in: a slot turned into a point
    // light must not keep a direction.
    memset(g_ShaderLights.directions[i], 0, sizeof g_ShaderLights.directions[i]);
    float* p = g_ShaderLights.positions[i];
    p[0] = x;
    p[1] = y;
    p[2] = z;
    // The fourth component carries the range; for a directional light that place holds 1.
    p[3] = range;
    StoreColour(i, colour);
    g_ShaderLights.kinds[i] = 1;
    Graphics_SetPointLight(i, colour | 0xFF000000u, x, y, z, range);
}

BUILTIN(F_DrawLightEnable)
{
    SetUndefined(&result);
    const int32_t i = LightIndex(args, argc);
    if (i < 0)
        return;
    const bool on = argc >= 2 && ArgToBool(args, 1);
    // Separate from defining the light: the define built-ins never touch this flag, so a light can
    // be described first and switched on later, or redefined while on.
    g_ShaderLights.enabled[i] = on ? 1.0f : 0.0f;
    Graphics_EnableLight(i, on);
}

BUILTIN(F_DrawLightGetAmbient)
{
    SetRealValue(&result, double(g_ShaderLights.ambient));
}

BUILTIN(F_DrawLightGet)
{
    if (argc != 1)
    {
        ReportScriptError("draw_light_get() - wrong number of arguments - should take light index");
        return;
    }
    const int32_t i = ArgToInt32(args, 0);
    if (i < 0 || i > 7)
    {
        ReportScriptError("draw_light_get() - light index out of range");
        return;
    }
    const int32_t kind = g_ShaderLights.kinds[i];
    // For a directional light this is the stored vector, so the script gets back the reversed unit
    // direction rather than the numbers it passed.
    const float* v = kind == 0 ? g_ShaderLights.directions[i] : g_ShaderLights.positions[i];
    const float* c = g_ShaderLights.colours[i];
    // Puts the four components back into one number, each scaled to its byte's place. The sum is
    // made in doubles because alpha alone gives 255 * 16777216 = 4278190080, beyond a signed
    // 32-bit integer; that is also the result for a black light.
    const double colour = std::trunc(double(c[0]) * 255.0) + std::trunc(double(c[1]) * 255.0 * 256.0) +
                          std::trunc(double(c[2]) * 255.0 * 65536.0) + std::trunc(double(c[3]) * 255.0 * 16777216.0);
    // Seven elements: enabled, kind (0 directional, 1 point), the four vector components and the
    // colour.
    const double out[7] = {g_ShaderLights.enabled[i] != 0.0f ? 1.0 : 0.0, double(kind), double(v[0]), double(v[1]),
                           double(v[2]), double(v[3]), colour};
    MakeRealArrayResult(result, 7, out);
}

// ---- GPU state: setters ----

enum class Read
{
    // The argument's integer value reaches the state unchanged, whereas Boolean reduces it to 0 or
    // 1 first.
    Integer,
    Boolean,
};

struct RenderSetter
{
    const char* name;
    int32_t state;
    Read read;
    const char* wrongCount;
};

// The position of a row is its identity: kGPUStateBuiltins refers to rows by number, so
// F_RenderSetter<3> is gpu_set_zwriteenable because that row is fourth. Inserting or moving a row
// means renumbering there.
const RenderSetter kRenderSetters[] = {
    {"gpu_set_blendenable", RS_ALPHABLENDENABLE, Read::Integer,
     "gpu_set_blendenable() - wrong number of parameters (takes a single true\false parameter)"},
    {"gpu_set_ztestenable", RS_ZENABLE, Read::Integer,
     "gpu_set_ztestenable() - wrong number of parameters (takes a single true\false parameter)"},
    {"gpu_set_zfunc", RS_ZFUNC, Read::Integer, "gpu_set_zfunc() - should be passed a single parameter"},
    {"gpu_set_zwriteenable", RS_ZWRITEENABLE, Read::Boolean,
     "gpu_set_zwriteenable() - wrong number of parameters (takes a single true\false parameter)"},
    {"gpu_set_cullmode", RS_CULLMODE, Read::Integer, "gpu_set_cullmode() - should be passed a single parameter"},
    {"gpu_set_alphatestenable", RS_ALPHATESTENABLE, Read::Boolean,
     "gpu_set_alphatestenable() - wrong number of parameters (takes a single true\false parameter)"},
    {"gpu_set_alphatestref", RS_ALPHAREF, Read::Integer,
     "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)"},
};

// The registry takes a plain function pointer with no room for extra data, so the row number is a
// template argument and each row gets its own function. The result is -1 whether or not the state
// was set.
template <int I> void F_RenderSetter(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    const RenderSetter& row = kRenderSetters[I];
    SetRealValue(&result, -1.0);
    if (argc != 1)
    {
        ReportScriptError("%s", row.wrongCount);
        return;
    }
    SetRenderState(row.state, row.read == Read::Boolean ? (ArgToBool(args, 0) ? 1 : 0) : ArgToInt32(args, 0));
}

// The values of a setter that takes them as arguments or as one array of exactly (or at least) n;
// false with the error raised.
bool GatherValues(RValue* args, int32_t argc, int32_t n, bool atLeast, const char* badArray, const char* badCount,
                  double* out)
{
    // A single argument is always read as an array, so a lone number is reported as a bad array.
    // The built-ins that call this test argc themselves and pass an empty badCount, because with 1
    // and n already singled out that branch is not reached from them.
    if (argc == 1)
    {
        const RefDynamicArrayOfRValue* array = ArrayOf(&args[0]);
        if (array == nullptr || (atLeast ? array->m_length < n : array->m_length != n))
        {
            ReportScriptError("%s", badArray);
            return false;
        }
        for (int32_t i = 0; i < n; ++i)
            out[i] = ValueToReal(&array->m_pArray[i]);
        return true;
    }
    if (argc != n)
    {
        ReportScriptError("%s", badCount);
        return false;
    }
    for (int32_t i = 0; i < n; ++i)
        out[i] = ArgToReal(args, i);
    return true;
}

BUILTIN(F_GpuSetFog)
{
    SetRealValue(&result, -1.0);
    double v[4];
    if (argc != 1 && argc != 4)
    {
        ReportScriptError("gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))");
        return;
    }
    if (!GatherValues(args, argc, 4, false, "gpu_set_fog() - invalid array (must be 4 values)", "", v))
        return;
    const int32_t enable = WordOf(v[0]);
    // Switching fog off stops here, so the colour and the distances keep their earlier values. The
    // four values have the order gpu_get_fog returns, so its array can be passed straight back.
    SetRenderState(RS_FOGENABLE, enable);
    if (enable == 0)
        return;
    // The script's high byte is dropped and alpha forced to full: 0x00804020 is set as 0xFF804020.
    SetRenderState(RS_FOGCOLOR, int32_t(0xFF000000u | (uint32_t(WordOf(v[1])) & 0xFFFFFFu)));
    SetRenderStateFloat(RS_FOGSTART, float(v[2]));
    SetRenderStateFloat(RS_FOGEND, float(v[3]));
}

// Writes all five blend states together, so no alpha factor or separate flag lingers from an
// earlier mode. Callers without separate alpha repeat the colour pair, and BlendModeInForce
// depends on that.
void SetBlend(int32_t source, int32_t destination, int32_t sourceAlpha, int32_t destinationAlpha, int32_t separate)
{
    SetRenderState(RS_SRCBLEND, source);
    SetRenderState(RS_DESTBLEND, destination);
    SetRenderState(RS_SRCBLENDALPHA, sourceAlpha);
    SetRenderState(RS_DESTBLENDALPHA, destinationAlpha);
    SetRenderState(RS_SEPARATEALPHABLENDENABLE, separate);
}

BUILTIN(F_GpuSetBlendmode)
{
    SetRealValue(&result, -1.0);
    if (argc != 1)
    {
        ReportScriptError("gpu_set_blendmode() - should be passed a single parameter");
        return;
    }
    // Mode 0 and any mode without a case below use this pair, so mode 7 acts like 0 and reads back
    // as 0. The pairs must stay in step with BlendModeInForce, which maps them back to mode
    // numbers.
    int32_t source = 5, destination = 6;
    switch (ArgToInt32(args, 0))
    {
    case 3: source = 1, destination = 4; break;
    case 2: source = 5, destination = 4; break;
    case 1: source = 5, destination = 2; break;
    default: break;
    }
    SetBlend(source, destination, source, destination, 0);
}

BUILTIN(F_GpuSetBlendmodeExt)
{
    SetRealValue(&result, -1.0);
    double v[2];
    if (argc != 1 && argc != 2)
    {
        ReportScriptError("gpu_set_blendmode_ext() - should be passed two parameters");
        return;
    }
    // Here a longer array is accepted and its first two values used, so the four-value array from
    // gpu_get_blendmode_ext_sepalpha also fits, without its alpha factors.
    if (!GatherValues(args, argc, 2, true, "gpu_set_blendmode_ext() - invalid array (must be 2 values)", "", v))
        return;
    SetBlend(WordOf(v[0]), WordOf(v[1]), WordOf(v[0]), WordOf(v[1]), 0);
}

BUILTIN(F_GpuSetBlendmodeExtSepalpha)
{
    SetRealValue(&result, -1.0);
    double v[4];
    if (argc != 1 && argc != 4)
    {
        ReportScriptError("gpu_set_blendmode_ext_sepalpha() - should be passed four parameters");
        return;
    }
    if (!GatherValues(args, argc, 4, false, "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)", "",
                      v))
        return;
    // The one setter that passes different alpha factors, and so the one that sets the separate
    // flag to 1.
    SetBlend(WordOf(v[0]), WordOf(v[1]), WordOf(v[2]), WordOf(v[3]), 1);
}

BUILTIN(F_GpuSetColourwriteenable)
{
    SetRealValue(&result, -1.0);
    double v[4];
    if (argc != 1 && argc != 4)
    {
        ReportScriptError("gpu_set_colourwriteenable() - should be passed four parameters");
        return;
    }
    if (!GatherValues(args, argc, 4, false, "gpu_set_colourwriteenable() - invalid array (must be 4 values)", "", v))
        return;
    // The four switches become bits 0 to 3 in argument order: 1, 0, 1, 1 gives 1 + 4 + 8 = 13.
    int32_t mask = 0;
    for (int i = 0; i < 4; ++i)
        if (v[i] != 0.0)
            mask |= 1 << i;
    SetRenderState(RS_COLORWRITEENABLE, mask);
}

// ---- GPU state: sampler setters ----

enum class SamplerValue
{
    Linear, // Boolean: 1 linear
    Repeat, // Boolean: 0 repeat, 1 clamp
    Integer,
    Float,
    Aniso, // integer 1 to 16
};

// Describes one sampler property for both the setter of all stages and the _ext setter of one
// stage, which differ in their count messages. Two states are listed where one script value drives
// both, as with the two filters or the two address directions.
struct SamplerSetter
{
    int32_t states[2]; // -1: none
    SamplerValue value;
    const char* plainCount;
    const char* extCount;
};

// Rows are addressed by number from kGPUStateBuiltins, and a row's number serves its plain and its
// _ext setter alike.
const SamplerSetter kSamplerSetters[] = {
    {{SS_MAGFILTER, SS_MINFILTER}, SamplerValue::Linear, "gpu_set_texfilter() - should be passed a single parameter",
     "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"},
    {{SS_ADDRESSU, SS_ADDRESSV}, SamplerValue::Repeat, "gpu_set_texrepeat() - should be passed a single parameter",
     "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)"},
    {{SS_MIPFILTER, -1}, SamplerValue::Integer, "gpu_set_texmipfilter() - should be passed a single parameter",
     "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)"},
    {{SS_MIPBIAS, -1}, SamplerValue::Float, "gpu_set_texmipbias() - should be passed a single parameter",
     "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)"},
    {{SS_MINMIP, -1}, SamplerValue::Float, "gpu_set_texminmip() - should be passed a single parameter",
     "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)"},
    {{SS_MAXMIP, -1}, SamplerValue::Float, "gpu_set_texmaxmip() - should be passed a single parameter",
     "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)"},
    {{SS_MAXANISO, -1}, SamplerValue::Aniso, "gpu_set_texmaxaniso() - should be passed a single parameter",
     "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)"},
    {{SS_MIPENABLE, -1}, SamplerValue::Integer, "gpu_set_texmipenable() - should be passed a single parameter",
     "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)"},
};

// Sets the row's states on stages [first, last]; false when the value is refused.
void ApplySampler(const SamplerSetter& row, RValue* value, int32_t first, int32_t last)
{
    // The value is converted and checked before any stage is touched, so a refused one changes
    // nothing.
    int32_t word = 0;
    switch (row.value)
    {
    case SamplerValue::Linear: word = ArgToBool(value, 0) ? 1 : 0; break;
    // The state's sense is the reverse of the script's: true for repeat stores 0.
    // SamplerShape::IsZero turns it back when read.
    case SamplerValue::Repeat: word = ArgToBool(value, 0) ? 0 : 1; break;
    case SamplerValue::Integer: word = ArgToInt32(value, 0); break;
    case SamplerValue::Float: word = FloatBits(ArgToFloat(value, 0)); break;
    case SamplerValue::Aniso:
        word = ArgToInt32(value, 0);
        if (word < 1 || word > 16)
        {
            // An anisotropy outside 1 to 16 is written to the log and ignored; it does not raise a
            // script error as a wrong argument count does.
            ReleaseLog("gpu_set_tex_max_aniso() - value must be between 1 and 16\n");
            return;
        }
        break;
    }
    // A stage outside the range is ignored without a message. The plain setters pass the full
    // range and always get through, so this concerns the _ext ones.
    if (first < 0 || last > kSamplerStageCount - 1)
        return;
    for (int32_t stage = first; stage <= last; ++stage)
        for (int32_t state : row.states)
            if (state >= 0)
                SetSamplerState(stage, state, word);
}

template <int I> void F_SamplerSetter(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetRealValue(&result, -1.0);
    if (argc != 1)
    {
        ReportScriptError("%s", kSamplerSetters[I].plainCount);
        return;
    }
    // Sets all stages at once, while the matching getter without _ext reads stage 0 alone. After
    // an _ext call on another stage the two can therefore differ.
    ApplySampler(kSamplerSetters[I], &args[0], 0, kSamplerStageCount - 1);
}

template <int I> void F_SamplerSetterExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetRealValue(&result, -1.0);
    if (argc != 2)
    {
        ReportScriptError("%s", kSamplerSetters[I].extCount);
        return;
    }
    const int32_t stage = ArgToInt32(args, 0);
    // First and last are the same stage. The pointer is moved to args[1] because ApplySampler
    // reads its value at index 0.
    ApplySampler(kSamplerSetters[I], &args[1], stage, stage);
}

// ---- GPU state: getters ----

double Unsigned(int32_t word)
{
    return double(uint32_t(word));
}

enum class Shape
{
    Raw,     // the word as unsigned
    NonZero, // 1 when not 0
    Float,
};

struct RenderGetter
{
    int32_t state;
    Shape shape;
    const char* wrongCount;
};

// Rows 0 to 6 stand in the same order as the setters; 7 to 10 are the four blend factors, which
// have no single setter. The numbers are used in kGPUStateBuiltins.
const RenderGetter kRenderGetters[] = {
    {RS_ALPHABLENDENABLE, Shape::NonZero, "gpu_get_blendenable() - shouldn't take any arguments"},
    {RS_ZENABLE, Shape::NonZero, "gpu_get_ztestenable() - shouldn't take any arguments"},
    {RS_ZFUNC, Shape::Raw, "gpu_get_zfunc() - shouldn't take any arguments"},
    {RS_ZWRITEENABLE, Shape::NonZero, "gpu_get_zwriteenable() - shouldn't take any arguments"},
    {RS_CULLMODE, Shape::Raw, "gpu_get_cullmode() - shouldn't take any arguments"},
    {RS_ALPHATESTENABLE, Shape::NonZero, "gpu_get_alphatestenable() - shouldn't take any arguments"},
    {RS_ALPHAREF, Shape::Raw, "gpu_get_alphatestref() - shouldn't take any arguments"},
    {RS_SRCBLEND, Shape::Raw, "gpu_get_blendmode_src() - shouldn't take any arguments"},
    {RS_DESTBLEND, Shape::Raw, "gpu_get_blendmode_dest() - shouldn't take any arguments"},
    {RS_SRCBLENDALPHA, Shape::Raw, "gpu_get_blendmode_srcalpha() - shouldn't take any arguments"},
    {RS_DESTBLENDALPHA, Shape::Raw, "gpu_get_blendmode_destalpha() - shouldn't take any arguments"},
};

double Shaped(int32_t word, Shape shape)
{
    switch (shape)
    {
    case Shape::NonZero: return word != 0 ? 1.0 : 0.0;
    case Shape::Float: return double(BitsFloat(word));
    default: return Unsigned(word);
    }
}

template <int I> void F_RenderGetter(RValue& result, CInstance*, CInstance*, int32_t argc, RValue*)
{
    const RenderGetter& row = kRenderGetters[I];
    SetRealValue(&result, 0.0);
    if (argc != 0)
    {
        ReportScriptError("%s", row.wrongCount);
        return;
    }
    // SetRealValue has already made the result a real, so replacing the number in it is enough.
    result.val = Shaped(GetRenderState(row.state), row.shape);
}

BUILTIN(F_GpuGetFog)
{
    // Gives enable, colour, start and end. The start and end are stored as floats and need the
    // float reader; read as words they would come out as bit patterns.
    const double out[4] = {GetRenderState(RS_FOGENABLE) != 0 ? 1.0 : 0.0, Unsigned(GetRenderState(RS_FOGCOLOR)),
                           double(GetRenderStateFloat(RS_FOGSTART)), double(GetRenderStateFloat(RS_FOGEND))};
    MakeRealArrayResult(result, 4, out);
}

// Works the mode back out from the factors, as the mode number itself is not stored. Factors 5 and
// 2 in both pairs give 1; 5 and 5 match no mode and give -1, as do alpha factors that differ from
// the colour ones. The separate flag is not consulted, so equal pairs set through the sepalpha
// built-in still count as a mode.
int32_t BlendModeInForce()
{
    const int32_t s = GetRenderState(RS_SRCBLEND), d = GetRenderState(RS_DESTBLEND);
    if (s != GetRenderState(RS_SRCBLENDALPHA) || d != GetRenderState(RS_DESTBLENDALPHA))
        return -1;
    if (s == 5 && d == 6) return 0;
    if (s == 5 && d == 2) return 1;
    if (s == 5 && d == 4) return 2;
    if (s == 1 && d == 4) return 3;
    return -1;
}

BUILTIN(F_GpuGetBlendmode)
{
    SetRealValue(&result, -1.0);
    if (argc != 0)
    {
        ReportScriptError("gpu_get_blendmode() - shouldn't take any arguments");
        return;
    }
    result.val = double(BlendModeInForce());
}

void StatesArray(RValue& result, int32_t argc, const char* wrongCount, std::initializer_list<int32_t> states)
{
    SetRealValue(&result, -1.0);
    if (argc != 0)
    {
        ReportScriptError("%s", wrongCount);
        return;
    }
    // Room for four states, the most a caller lists; a longer list would need a larger array here.
    double out[4];
    int32_t n = 0;
    for (int32_t state : states)
        out[n++] = Unsigned(GetRenderState(state));
    MakeRealArrayResult(result, n, out);
}

BUILTIN(F_GpuGetBlendmodeExt)
{
    StatesArray(result, argc, "gpu_get_blendmode_ext() - shouldn't take any arguments", {RS_SRCBLEND, RS_DESTBLEND});
}

BUILTIN(F_GpuGetBlendmodeExtSepalpha)
{
    StatesArray(result, argc, "gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments",
                {RS_SRCBLEND, RS_DESTBLEND, RS_SRCBLENDALPHA, RS_DESTBLENDALPHA});
}

BUILTIN(F_GpuGetColourwriteenable)
{
    SetRealValue(&result, 0.0);
    if (argc != 0)
    {
        ReportScriptError("gpu_get_colorwriteenable_r() - shouldn't take any arguments");
        return;
    }
    const int32_t mask = GetRenderState(RS_COLORWRITEENABLE);
    // Unpacks bits 0 to 3 in the order gpu_set_colourwriteenable packs them, so 13 gives 1, 0, 1,
    // 1 and the array can be passed back to the setter.
    const double out[4] = {double(mask & 1), double((mask >> 1) & 1), double((mask >> 2) & 1), double((mask >> 3) & 1)};
    MakeRealArrayResult(result, 4, out);
}

enum class SamplerShape
{
    IsOne,  // 1 when the state is 1
    IsZero, // 1 when the state is 0
    Raw,
    Float,
};

struct SamplerGetter
{
    int32_t state;
    SamplerShape shape;
    // What the script gets when the count is wrong or the stage is out of range: 0 for the two
    // properties that read as booleans, -1 for the rest.
    double start;
    const char* plainCount;
    const char* extCount;
};

// The eight rows run in the same order as kSamplerSetters, so one number means the same property
// in setter and getter. Where a setter writes two states, the first one is read here.
const SamplerGetter kSamplerGetters[] = {
    {SS_MAGFILTER, SamplerShape::IsOne, 0, "gpu_get_texfilter() - shouldn't take any arguments",
     "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"},
    {SS_ADDRESSU, SamplerShape::IsZero, 0, "gpu_get_texrepeat() - shouldn't take any arguments",
     "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
    {SS_MIPFILTER, SamplerShape::Raw, -1, "gpu_get_texmipfilter() - shouldn't take any arguments",
     "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index"},
    {SS_MIPBIAS, SamplerShape::Float, -1, "gpu_get_texmipbias() - shouldn't take any parameters",
     "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index"},
    {SS_MINMIP, SamplerShape::Float, -1, "gpu_get_texminmip() - shouldn't take any parameters",
     "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index"},
    {SS_MAXMIP, SamplerShape::Float, -1, "gpu_get_texmaxmip() - shouldn't take any parameters",
     "gpu_get_texmaxmip_ext() - should take stage index"},
    {SS_MAXANISO, SamplerShape::Raw, -1, "gpu_get_texmaxaniso() - shouldn't take any parameters",
     "gpu_get_texmaxaniso_ext() - should take stage index"},
    {SS_MIPENABLE, SamplerShape::Raw, -1, "gpu_get_texmipenable() - shouldn't take any parameters",
     "gpu_get_texmipenable_ext() - should take stage index"},
};

// Reverses what ApplySampler stored: linear reads as 1 for a word of 1, repeat as 1 for a word of
// 0, and float properties are rebuilt from their bits. The stage must already be in range.
double SamplerResult(const SamplerGetter& row, int32_t stage)
{
    const int32_t word = GetSamplerState(stage, row.state);
    switch (row.shape)
    {
    case SamplerShape::IsOne: return word == 1 ? 1.0 : 0.0;
    case SamplerShape::IsZero: return word == 0 ? 1.0 : 0.0;
    case SamplerShape::Float: return double(BitsFloat(word));
    default: return Unsigned(word);
    }
}

template <int I> void F_SamplerGetter(RValue& result, CInstance*, CInstance*, int32_t argc, RValue*)
{
    const SamplerGetter& row = kSamplerGetters[I];
    SetRealValue(&result, row.start);
    if (argc != 0)
    {
        ReportScriptError("%s", row.plainCount);
        return;
    }
    // All stages are set together by the plain setter, so stage 0 stands for them.
    result.val = SamplerResult(row, 0);
}

template <int I> void F_SamplerGetterExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    const SamplerGetter& row = kSamplerGetters[I];
    SetRealValue(&result, row.start);
    if (argc != 1)
    {
        ReportScriptError("%s", row.extCount);
        return;
    }
    const int32_t stage = ArgToInt32(args, 0);
    // A stage out of range raises no error; the script gets the row's start value.
    if (stage >= 0 && stage < kSamplerStageCount)
        result.val = SamplerResult(row, stage);
}

// ---- GPU state: the stack and the map ----

BUILTIN(F_GpuPushState)
{
    SetUndefined(&result);
    PushGPUState();
}

BUILTIN(F_GpuPopState)
{
    SetUndefined(&result);
    PopGPUState();
}

// Ties a map key to a state number. isFloat says whether the word holds float bits, and both the
// reading and the writing side need it to convert alike.
struct StateKey
{
    const char* key;
    int32_t state;
    bool isFloat;
};

const StateKey kRenderKeys[] = {
    {"blendenable", 12, false},    {"ztestenable", 1, false},      {"zfunc", 9, false},
    {"zwriteenable", 4, false},    {"fogenable", 13, false},       {"fogcolor", 15, false},
    {"fogstart", 17, true},        {"fogend", 18, true},           {"cullmode", 8, false},
    {"srcblend", 6, false},        {"destblend", 7, false},        {"srcblendalpha", 34, false},
    {"destblendalpha", 35, false}, {"sepalphaenable", 33, false},  {"colorwriteenable", 24, false},
    {"alphatestenable", 5, false}, {"alphatestref", 10, false},    {"alphatestfunc", 11, false},
};

// These keys are prefixes: the stage number follows, as in "magfilter0". SetStateByKey takes the
// first prefix that fits, so no key may begin with another one; none here does.
const StateKey kSamplerKeys[] = {
    {"magfilter", 0, false}, {"minfilter", 1, false}, {"mipfilter", 4, false}, {"addressu", 2, false},
    {"addressv", 3, false},  {"mipmip", 5, true},     {"maxmip", 6, true},     {"mipbias", 7, true},
    {"maxaniso", 8, false},  {"mipenable", 9, false},
};

// Converts a state word for the map, and StateWord below converts it back. A fog colour of
// 0xFF000000 is stored as 4278190080 and returns to the same bits, so saving and restoring does
// not change a state.
double StateValue(int32_t word, bool isFloat)
{
    return isFloat ? double(BitsFloat(word)) : Unsigned(word);
}

int32_t StateWord(const RValue* value, bool isFloat)
{
    const double d = ValueToReal(value);
    return isFloat ? FloatBits(float(d)) : WordOf(d);
}

BUILTIN(F_GpuGetState)
{
    // Held until the function returns, so the map is created and filled under one lock.
    DsLock lock;
    // A new map is made on each call and its index returned. It gets 18 render states plus 10
    // entries for each sampler stage, and nothing here destroys it.
    const int32_t map = CreateDsMap(0);
    for (const StateKey& k : kRenderKeys)
        DsMap_AddReal(map, k.key, StateValue(GetRenderState(k.state), k.isFloat));
    char key[32];
    for (const StateKey& k : kSamplerKeys)
        for (int32_t stage = 0; stage < kSamplerStageCount; ++stage)
        {
            snprintf(key, sizeof key, "%s%d", k.key, stage);
            DsMap_AddReal(map, key, StateValue(GetSamplerState(stage, k.state), k.isFloat));
        }
    SetRealValue(&result, double(map));
}

// Applies one map entry. Render keys are tried first and must match in full, which keeps
// "srcblend" apart from "srcblendalpha"; sampler keys match by prefix. A key that fits neither
// table changes nothing, so a map may hold other entries too.
void SetStateByKey(const char* key, const RValue* value)
{
    for (const StateKey& k : kRenderKeys)
        if (strcmp(key, k.key) == 0)
        {
            SetRenderState(k.state, StateWord(value, k.isFloat));
            return;
        }
    for (const StateKey& k : kSamplerKeys)
    {
        const size_t n = strlen(k.key);
        if (strncmp(key, k.key, n) != 0)
            continue;
        // What follows the prefix is the stage: for "addressu3" the prefix has 8 characters and
        // the stage is 3.
        const int32_t stage = int32_t(strtol(key + n, nullptr, 10));
        SetSamplerState(stage, k.state, StateWord(value, k.isFloat));
        return;
    }
}

BUILTIN(F_GpuSetState)
{
    SetRealValue(&result, -1.0);
    if (argc != 1)
    {
        ReportScriptError("gpu_set_state() - wrong number of arguments - should take ds_map");
        return;
    }
    // Taken before the map is looked up and kept through the walk, because the loop holds pointers
    // to the map's keys and entries.
    DsLock lock;
    CDS_Map* map = DS_GetMap(ArgToInt32(args, 0));
    if (map == nullptr)
    {
        ReportScriptError("gpu_set_state() - ds_map index is invalid");
        return;
    }
    // States not named in the map keep their values, so a script can restore a chosen few. The
    // order of the walk does not matter, as each key sets a state of its own.
    for (const RValue* key = map->FirstKey(); key != nullptr; key = map->FindNextKey(key))
    {
        if ((key->kind & KIND_MASK) != VALUE_STRING || key->pRefString == nullptr)
            continue; // keys that are not texts name no state
        const DsMapEntry* entry = map->Find(key);
        if (entry != nullptr)
            SetStateByKey(key->pRefString->Get(), &entry->value);
    }
}

// ---- Registration ----

const BuiltinTableRow kMatrixAndLightBuiltins[] = {
    {"matrix_get", F_MatrixGet, 1},
    {"matrix_set", F_MatrixSet, 2},
    {"matrix_build_identity", F_MatrixBuildIdentity, 0},
    {"matrix_build", F_MatrixBuild, 9},
    {"matrix_build_lookat", F_MatrixBuildLookAt, 9},
    {"matrix_build_projection_ortho", F_MatrixBuildOrtho, 4},
    {"matrix_build_projection_perspective", F_MatrixBuildPerspective, 4},
    {"matrix_build_projection_perspective_fov", F_MatrixBuildPerspectiveFov, 4},
    {"matrix_multiply", F_MatrixMultiply, 2},
    {"matrix_transform_vertex", F_MatrixTransformVertex, 4},
    {"matrix_stack_push", F_MatrixStackPush, 0},
    {"matrix_stack_pop", F_MatrixStackPop, 0},
    {"matrix_stack_set", F_MatrixStackSet, 1},
    {"matrix_stack_clear", F_MatrixStackClear, 0},
    {"matrix_stack_top", F_MatrixStackTop, 0},
    {"matrix_stack_is_empty", F_MatrixStackIsEmpty, 0},
    {"draw_flush", F_DrawFlush, 0},
    {"draw_texture_flush", F_DrawTextureFlush, 0},
    {"draw_set_lighting", F_DrawSetLighting, 1},
    {"draw_get_lighting", F_DrawGetLighting, 0},
    {"draw_light_define_ambient", F_DrawLightDefineAmbient, 1},
    {"draw_light_define_direction", F_DrawLightDefineDirection, 5},
    {"draw_light_define_point", F_DrawLightDefinePoint, 6},
    {"draw_light_enable", F_DrawLightEnable, 2},
    {"draw_light_get_ambient", F_DrawLightGetAmbient, 0},
    {"draw_light_get", F_DrawLightGet, 1},
};

// The template numbers are row positions in kRenderSetters, kSamplerSetters, kRenderGetters and
// kSamplerGetters and must follow any change there. Several script names share one function, such
// as the color and colour spellings. Built-ins that take either one array or separate values are
// registered with -1 and check the count themselves.
const BuiltinTableRow kGPUStateBuiltins[] = {
    {"gpu_set_blendenable", F_RenderSetter<0>, 1},
    {"gpu_set_ztestenable", F_RenderSetter<1>, 1},
    {"gpu_set_zfunc", F_RenderSetter<2>, 1},
    {"gpu_set_zwriteenable", F_RenderSetter<3>, 1},
    {"gpu_set_cullmode", F_RenderSetter<4>, 1},
    {"gpu_set_alphatestenable", F_RenderSetter<5>, 1},
    {"gpu_set_alphatestref", F_RenderSetter<6>, 1},
    {"gpu_set_fog", F_GpuSetFog, -1},
    {"gpu_set_blendmode", F_GpuSetBlendmode, 1},
    {"gpu_set_blendmode_ext", F_GpuSetBlendmodeExt, -1},
    {"gpu_set_blendmode_ext_sepalpha", F_GpuSetBlendmodeExtSepalpha, -1},
    {"gpu_set_colorwriteenable", F_GpuSetColourwriteenable, -1},
    {"gpu_set_colourwriteenable", F_GpuSetColourwriteenable, -1},
    {"gpu_set_texfilter", F_SamplerSetter<0>, 1},
    {"gpu_set_tex_filter", F_SamplerSetter<0>, 1},
    {"gpu_set_texfilter_ext", F_SamplerSetterExt<0>, 2},
    {"gpu_set_tex_filter_ext", F_SamplerSetterExt<0>, 2},
    {"gpu_set_texrepeat", F_SamplerSetter<1>, 1},
    {"gpu_set_tex_repeat", F_SamplerSetter<1>, 1},
    {"gpu_set_texrepeat_ext", F_SamplerSetterExt<1>, 2},
    {"gpu_set_tex_repeat_ext", F_SamplerSetterExt<1>, 2},
    {"gpu_set_tex_mip_filter", F_SamplerSetter<2>, 1},
    {"gpu_set_tex_mip_filter_ext", F_SamplerSetterExt<2>, 2},
    {"gpu_set_tex_mip_bias", F_SamplerSetter<3>, 1},
    {"gpu_set_tex_mip_bias_ext", F_SamplerSetterExt<3>, 2},
    {"gpu_set_tex_min_mip", F_SamplerSetter<4>, 1},
    {"gpu_set_tex_min_mip_ext", F_SamplerSetterExt<4>, 2},
    {"gpu_set_tex_max_mip", F_SamplerSetter<5>, 1},
    {"gpu_set_tex_max_mip_ext", F_SamplerSetterExt<5>, 2},
    {"gpu_set_tex_max_aniso", F_SamplerSetter<6>, 1},
    {"gpu_set_tex_max_aniso_ext", F_SamplerSetterExt<6>, 2},
    {"gpu_set_tex_mip_enable", F_SamplerSetter<7>, 1},
    {"gpu_set_tex_mip_enable_ext", F_SamplerSetterExt<7>, 2},
    {"gpu_get_blendenable", F_RenderGetter<0>, 0},
    {"gpu_get_ztestenable", F_RenderGetter<1>, 0},
    {"gpu_get_zfunc", F_RenderGetter<2>, 0},
    {"gpu_get_zwriteenable", F_RenderGetter<3>, 0},
    {"gpu_get_cullmode", F_RenderGetter<4>, 0},
    {"gpu_get_alphatestenable", F_RenderGetter<5>, 0},
    {"gpu_get_alphatestref", F_RenderGetter<6>, 0},
    {"gpu_get_fog", F_GpuGetFog, 0},
    {"gpu_get_blendmode", F_GpuGetBlendmode, 0},
    {"gpu_get_blendmode_ext", F_GpuGetBlendmodeExt, 0},
    {"gpu_get_blendmode_ext_sepalpha", F_GpuGetBlendmodeExtSepalpha, 0},
    {"gpu_get_blendmode_src", F_RenderGetter<7>, 0},
    {"gpu_get_blendmode_dest", F_RenderGetter<8>, 0},
    {"gpu_get_blendmode_srcalpha", F_RenderGetter<9>, 0},
    {"gpu_get_blendmode_destalpha", F_RenderGetter<10>, 0},
    {"gpu_get_colorwriteenable", F_GpuGetColourwriteenable, 0},
    {"gpu_get_colourwriteenable", F_GpuGetColourwriteenable, 0},
    {"gpu_get_texfilter", F_SamplerGetter<0>, 0},
    {"gpu_get_tex_filter", F_SamplerGetter<0>, 0},
    {"gpu_get_texfilter_ext", F_SamplerGetterExt<0>, 1},
    {"gpu_get_tex_filter_ext", F_SamplerGetterExt<0>, 1},
    {"gpu_get_texrepeat", F_SamplerGetter<1>, 0},
    {"gpu_get_tex_repeat", F_SamplerGetter<1>, 0},
    {"gpu_get_texrepeat_ext", F_SamplerGetterExt<1>, 1},
    {"gpu_get_tex_repeat_ext", F_SamplerGetterExt<1>, 1},
    {"gpu_get_tex_mip_filter", F_SamplerGetter<2>, 0},
    {"gpu_get_tex_mip_filter_ext", F_SamplerGetterExt<2>, 1},
    {"gpu_get_tex_mip_bias", F_SamplerGetter<3>, 0},
    {"gpu_get_tex_mip_bias_ext", F_SamplerGetterExt<3>, 1},
    {"gpu_get_tex_min_mip", F_SamplerGetter<4>, 0},
    {"gpu_get_tex_min_mip_ext", F_SamplerGetterExt<4>, 1},
    {"gpu_get_tex_max_mip", F_SamplerGetter<5>, 0},
    {"gpu_get_tex_max_mip_ext", F_SamplerGetterExt<5>, 1},
    {"gpu_get_tex_max_aniso", F_SamplerGetter<6>, 0},
    {"gpu_get_tex_max_aniso_ext", F_SamplerGetterExt<6>, 1},
    {"gpu_get_tex_mip_enable", F_SamplerGetter<7>, 0},
    {"gpu_get_tex_mip_enable_ext", F_SamplerGetterExt<7>, 1},
    {"gpu_push_state", F_GpuPushState, 0},
    {"gpu_pop_state", F_GpuPopState, 0},
    {"gpu_get_state", F_GpuGetState, 0},
    {"gpu_set_state", F_GpuSetState, 1},
};
} // namespace

// For a row vector, as in F_MatrixTransformVertex, this rotates about y, then x, then z, then
// scales, then moves. The scale comes after the rotation and so stretches along the fixed axes:
// with zr 90 and kx 2, the vertex (0, 1, 0) takes m[4] = cx * sz * kx = 2 for x and about 0 for y.
void Matrix_Build(float* m, float x, float y, float z, float xr, float yr, float zr, float kx, float ky, float kz)
{
    // 0.017453292 is pi / 180, turning the script's degrees into radians.
    const float ax = xr * 0.017453292f, ay = yr * 0.017453292f, az = zr * 0.017453292f;
    const float sx = sinf(ax), cx = cosf(ax), sy = sinf(ay), cy = cosf(ay), sz = sinf(az), cz = cosf(az);
    // kx multiplies m[0], m[4] and m[8], all the terms that feed the output x; ky and kz do the
    // same for y and z. The translation in m[12] to m[14] is left unscaled.
    m[0] = (cy * cz + sx * sy * sz) * kx;
    m[1] = (sx * sy * cz - cy * sz) * ky;
    m[2] = cx * sy * kz;
    m[3] = 0.0f;
    m[4] = cx * sz * kx;
    m[5] = cx * cz * ky;
    m[6] = -sx * kz;
    m[7] = 0.0f;
    m[8] = (cy * sx * sz - sy * cz) * kx;
    m[9] = (sy * sz + sx * cy * cz) * ky;
    m[10] = cx * cy * kz;
    m[11] = 0.0f;
    m[12] = x;
    m[13] = y;
    m[14] = z;
    m[15] = 1.0f;
}

// Adds both tables and puts the matrix stack into its starting state. The reset belongs here
// because push, set and top read or write entries[top] without checking that it was ever filled.
void GPU_RegisterBuiltins()
{
    BuiltinRegistry_AddTable(kMatrixAndLightBuiltins);
    BuiltinRegistry_AddTable(kGPUStateBuiltins);
    g_MatrixStack.top = 0;
    Matrix_Identity(g_MatrixStack.entries[0]);
}
