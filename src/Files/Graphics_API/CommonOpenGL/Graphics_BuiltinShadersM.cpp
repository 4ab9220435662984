/*
 * Emulates fixed-function drawing with small GLSL 1.20 programs assembled from shared text pieces.
 * Graphics_CreateBuiltinShaders builds the sets into index tables; for a draw,
 * Graphics_SelectProgram picks an entry from the attribute mask and g_BackendShaderState, binds
 * it, then sends matrices, fog, alpha-test and light values. The Send helpers share g_SendCache,
 * which the selection must first point at the bound program's row, so that an unchanged value is
 * not sent twice. A shader asset or a general program runs with that cache off. Once the programs
 * are gone, Graphics_ForgetBuiltinShaders has to run before the sets can be created again.
 */
#include "Files/Graphics_API/CommonOpenGL/Graphics_BuiltinShadersM.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstring>

#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_RenderStateM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Platform/MemoryManager.h"

int32_t g_BuiltinTextured[4] = {-1, -1, -1, -1};
int32_t g_BuiltinFull[4] = {-1, -1, -1, -1};
int32_t g_BuiltinLit[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int32_t g_BuiltinColour[4] = {-1, -1, -1, -1};
int32_t g_BuiltinGeneral[3] = {-1, -1, -1};
bool g_GeneralEmulation = false;

// GLSL wants #version ahead of everything but comments and blanks, so a header must stay the first
// piece of any source. The empty defines make the words LOWPREC and HIGHPREC vanish wherever
// shader text uses them.
static const char kVertexHeader[] = "#version 120\n"
                                    "#define LOWPREC \n";
static const char kFragmentHeader[] = "#version 120\n"
                                      "#define HIGHPREC \n"
                                      "#define LOWPREC \n";

// The matrix numbers must match the order of g_Matrices, which is uploaded as one block of five.
// Fog is linear in view depth and left unclamped here: start 100 and range 200 give 0.5 at depth
// 200. The normal is negated because the light vectors run from the light towards the surface, so
// a facing surface gives a positive dot product. Point lights do not fade: full strength inside
// the range, nothing from the range outwards. Ambient is added after the vertex colour is
// multiplied in, so it is not tinted by it.
static const char kVertexCommon[] =
    "#define MATRIX_VIEW 0\n"
    "#define MATRIX_PROJECTION 1\n"
    "#define MATRIX_WORLD 2\n"
    "#define MATRIX_WORLD_VIEW 3\n"
    "#define MATRIX_WORLD_VIEW_PROJECTION 4\n"
    "#define MATRICES_MAX 5\n"
    "uniform mat4 lc_Matrices[MATRICES_MAX];\n"
    "uniform bool lc_LightingEnabled;\n"
    "uniform bool lc_VS_FogEnabled;\n"
    "uniform float lc_FogStart;\n"
    "uniform float lc_RcpFogRange;\n"
    "#ifndef MAX_VS_LIGHTS\n"
    "#define MAX_VS_LIGHTS 8\n"
    "#endif\n"
    "#define MIRROR_WIN32_LIGHTING_EQUATION\n"
    "struct LightEnv\n"
    "{\n"
    "    vec4 ambientcol;\n"
    "    vec4 m_dirLights_dir[MAX_VS_LIGHTS];\n"
    "    vec4 m_dirLights_diffusecol[MAX_VS_LIGHTS];\n"
    "    vec4 m_pointLights_posrange[MAX_VS_LIGHTS];\n"
    "    vec4 m_pointLights_diffusecol[MAX_VS_LIGHTS];\n"
    "};\n"
    "uniform LightEnv u_LightEnv;\n"
    "float CalcFogFactor(vec4 pos)\n"
    "{\n"
    "#if defined(USE_FOG) || defined(LC_GENERAL)\n"
    "#ifdef LC_GENERAL\n"
    "    if (!lc_VS_FogEnabled)\n"
    "        return 0.0;\n"
    "#endif\n"
    "    vec4 viewpos = lc_Matrices[MATRIX_WORLD_VIEW] * pos;\n"
    "    return (viewpos.z - lc_FogStart) * lc_RcpFogRange;\n"
    "#else\n"
    "    return 0.0;\n"
    "#endif\n"
    "}\n"
    "vec4 DoDirLight(vec3 ws_normal, vec4 dir, vec4 diffusecol)\n"
    "{\n"
    "    return max(0.0, dot(ws_normal, dir.xyz)) * diffusecol;\n"
    "}\n"
    "vec4 DoPointLight(vec3 ws_pos, vec3 ws_normal, vec4 posrange, vec4 diffusecol)\n"
    "{\n"
    "    vec3 diffvec = ws_pos - posrange.xyz;\n"
    "    float len = length(diffvec);\n"
    "    if (len <= 0.0 || len >= posrange.w)\n"
    "        return vec4(0.0);\n"
    "    return max(0.0, dot(ws_normal, diffvec / len)) * diffusecol;\n"
    "}\n"
    "vec4 DoLighting(vec4 vertexcolour, vec4 objectspacepos, vec3 objectspacenormal)\n"
    "{\n"
    "    vec3 ws_normal = -normalize((lc_Matrices[MATRIX_WORLD] * vec4(objectspacenormal, 0.0)).xyz);\n"
    "    vec3 ws_pos = (lc_Matrices[MATRIX_WORLD] * objectspacepos).xyz;\n"
    "    vec4 accumcol = vec4(0.0);\n"
    "    for (int i = 0; i < MAX_VS_LIGHTS; ++i)\n"
    "        accumcol += DoDirLight(ws_normal, u_LightEnv.m_dirLights_dir[i], u_LightEnv.m_dirLights_diffusecol[i]);\n"
    "    for (int i = 0; i < MAX_VS_LIGHTS; ++i)\n"
    "        accumcol += DoPointLight(ws_pos, ws_normal, u_LightEnv.m_pointLights_posrange[i],\n"
    "                                 u_LightEnv.m_pointLights_diffusecol[i]);\n"
    "    accumcol *= vertexcolour;\n"
    "    accumcol += u_LightEnv.ambientcol;\n"
    "    accumcol = min(vec4(1.0), accumcol);\n"
    "    accumcol.a = vertexcolour.a;\n"
    "    return accumcol;\n"
    "}\n";

// A variant define is tested before LC_GENERAL, so a text with USE_FOG or USE_ALPHATEST ignores
// the matching switch uniform. A pixel whose alpha equals the reference is discarded; only greater
// values pass. Fog mixes rgb alone and clamps here, per pixel, after interpolation.
static const char kFragmentCommon[] = "uniform sampler2D lc_BaseTexture;\n"
                                      "uniform bool lc_PS_FogEnabled;\n"
                                      "uniform vec4 lc_FogColour;\n"
                                      "uniform bool lc_AlphaTestEnabled;\n"
                                      "uniform float lc_AlphaRefValue;\n"
                                      "void DoAlphaTest(vec4 colour)\n"
                                      "{\n"
                                      "#if defined(USE_ALPHATEST)\n"
                                      "    if (colour.a <= lc_AlphaRefValue)\n"
                                      "        discard;\n"
                                      "#elif defined(LC_GENERAL)\n"
                                      "    if (lc_AlphaTestEnabled && colour.a <= lc_AlphaRefValue)\n"
                                      "        discard;\n"
                                      "#endif\n"
                                      "}\n"
                                      "void DoFog(inout vec4 colour, float fogval)\n"
                                      "{\n"
                                      "#if defined(USE_FOG)\n"
                                      "    colour.rgb = mix(colour.rgb, lc_FogColour.rgb, clamp(fogval, 0.0, 1.0));\n"
                                      "#elif defined(LC_GENERAL)\n"
                                      "    if (lc_PS_FogEnabled)\n"
                                      "        colour.rgb = mix(colour.rgb, lc_FogColour.rgb, clamp(fogval, 0.0, 1.0));\n"
                                      "#endif\n"
                                      "}\n";

// Serves both the textured and the full layout: it declares no normal, so unlit geometry that
// carries one is drawn without it.
static const char kVertexMainTextured[] = "attribute vec3 in_Position;\n"
                                          "attribute vec2 in_TextureCoord;\n"
                                          "attribute vec4 in_Colour;\n"
                                          "varying vec2 v_vTexcoord;\n"
                                          "varying vec4 v_vColour;\n"
                                          "varying float v_fFog;\n"
                                          "void main()\n"
                                          "{\n"
                                          "    vec4 pos = vec4(in_Position, 1.0);\n"
                                          "    gl_Position = lc_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;\n"
                                          "    v_vColour = in_Colour;\n"
                                          "    v_vTexcoord = in_TextureCoord;\n"
                                          "    v_fFog = CalcFogFactor(pos);\n"
                                          "}\n";

// In a lit variant lighting is unconditional, since the choice was already made by picking the
// program; only the general build asks lc_LightingEnabled per vertex.
static const char kVertexMainLit[] = "attribute vec3 in_Position;\n"
                                     "attribute vec3 in_Normal;\n"
                                     "attribute vec2 in_TextureCoord;\n"
                                     "attribute vec4 in_Colour;\n"
                                     "varying vec2 v_vTexcoord;\n"
                                     "varying vec4 v_vColour;\n"
                                     "varying float v_fFog;\n"
                                     "void main()\n"
                                     "{\n"
                                     "    vec4 pos = vec4(in_Position, 1.0);\n"
                                     "    gl_Position = lc_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;\n"
                                     "#ifdef LC_GENERAL\n"
                                     "    v_vColour = lc_LightingEnabled ? DoLighting(in_Colour, pos, in_Normal) : in_Colour;\n"
                                     "#else\n"
                                     "    v_vColour = DoLighting(in_Colour, pos, in_Normal);\n"
                                     "#endif\n"
                                     "    v_vTexcoord = in_TextureCoord;\n"
                                     "    v_fFog = CalcFogFactor(pos);\n"
                                     "}\n";

static const char kVertexMainColour[] = "attribute vec3 in_Position;\n"
                                        "attribute vec4 in_Colour;\n"
                                        "varying vec4 v_vColour;\n"
                                        "varying float v_fFog;\n"
                                        "void main()\n"
                                        "{\n"
                                        "    vec4 pos = vec4(in_Position, 1.0);\n"
                                        "    gl_Position = lc_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;\n"
                                        "    v_vColour = in_Colour;\n"
                                        "    v_fFog = CalcFogFactor(pos);\n"
                                        "}\n";

// Shared by the textured and the lit vertex mains, so its three varyings must keep the names and
// types of both. The alpha test sees the product of vertex and texture alpha, before fog is
// applied.
static const char kFragmentMainTextured[] = "varying vec2 v_vTexcoord;\n"
                                            "varying vec4 v_vColour;\n"
                                            "varying float v_fFog;\n"
                                            "void main()\n"
                                            "{\n"
                                            "    vec4 colour = v_vColour * texture2D(lc_BaseTexture, v_vTexcoord);\n"
                                            "    DoAlphaTest(colour);\n"
                                            "    DoFog(colour, v_fFog);\n"
                                            "    gl_FragColor = colour;\n"
                                            "}\n";

static const char kFragmentMainColour[] = "varying vec4 v_vColour;\n"
                                          "varying float v_fFog;\n"
                                          "void main()\n"
                                          "{\n"
                                          "    vec4 colour = v_vColour;\n"
                                          "    DoAlphaTest(colour);\n"
                                          "    DoFog(colour, v_fFog);\n"
                                          "    gl_FragColor = colour;\n"
                                          "}\n";

// Bits 0 and 1 add the fog and alpha-test defines; with lights set, bits 2-3 give the light count
// as a power of two. For example bits 13 (binary 1101) means fog, no alpha test and 1 << 3 = 8
// lights. The caller releases the text with MEM_FREE.
char* Shader_BuildVariantSource(uint32_t bits, const char* header, const char* common, const char* main, bool lights)
{
    // Stays empty for unlit sets, where the common text falls back to its own MAX_VS_LIGHTS of 8.
    char lightLine[40] = "";
    if (lights)
        snprintf(lightLine, sizeof lightLine, "#define MAX_VS_LIGHTS %d\n", 1 << ((bits >> 2) & 3));
    const char* fog = (bits & 1) ? "#define USE_FOG\n" : "";
    const char* alpha = (bits & 2) ? "#define USE_ALPHATEST\n" : "";
    // The sum covers the same six pieces the format below joins, plus the terminator; a piece
    // added to one must be added to the other or the text is cut short.
    const size_t n = strlen(header) + strlen(fog) + strlen(alpha) + strlen(lightLine) + strlen(common) + strlen(main) + 1;
    char* text = static_cast<char*>(MEM_ALLOC_NOCLEAR(n));
    // The defines go after the header because of #version, and before the common part because its
    // #if and #ifndef tests read them.
    snprintf(text, n, "%s%s%s%s%s%s", header, fog, alpha, lightLine, common, main);
    return text;
}

// What each built-in program last received of the uniforms that follow the render state, so that
// a value goes to a program once. Shader assets are not cached: scripts may set those uniforms
// themselves, and the engine's value must win at every draw as before.
struct SentUniform
{
    // False means GL's value is unknown or still the default, so the next value is sent whatever
    // it is.
    bool valid;
    int32_t floats;
    float values[8 * 4]; // the light arrays are the largest
};
// 4 textured, 4 full, 16 lit and 4 colour programs; the rows of g_Sent follow that order: 0-3,
// 4-7, 8-23 and 24-27. Graphics_SelectProgram computes the same numbers, so a new set changes both
// places.
static constexpr int32_t kBuiltinCount = 28;
static SentUniform g_Sent[kBuiltinCount][UNIFORM_COUNT];
static SentUniform* g_SendCache = nullptr; // the chosen built-in's entries, null for a shader asset

// One family of variants: where its program indices go and which two main parts it is built from.
// The size must be 4 for the fog and alpha bits alone, or 16 when lights adds the two bucket bits.
struct BuiltinSet
{
    int32_t* entries;
    int32_t size;
    const char* vertexMain;
    const char* fragmentMain;
    bool lights;
};

// The position in each entries array is the variant number itself, which is how the selection
// finds a program without a search.
static const BuiltinSet kSets[] = {
    {g_BuiltinTextured, 4, kVertexMainTextured, kFragmentMainTextured, false},
    {g_BuiltinFull, 4, kVertexMainTextured, kFragmentMainTextured, false},
    {g_BuiltinLit, 16, kVertexMainLit, kFragmentMainTextured, true},
    {g_BuiltinColour, 4, kVertexMainColour, kFragmentMainColour, false},
};

// Safe to call repeatedly in the sense that a set already built is skipped, so a second call costs
// no compilation.
void Graphics_CreateBuiltinShaders()
{
    for (const BuiltinSet& set : kSets)
    {
        // The first entry speaks for the whole set, as a set is filled in one go and reset in one
        // go.
        if (set.entries[0] != -1)
            continue;
        for (int32_t i = 0; i < set.size; ++i)
        {
            // Both stages get the same bits: the vertex shader computes the fog factor and the
            // fragment shader applies it, so they have to agree. The light-count define is unused
            // in the fragment text.
            char* vs = Shader_BuildVariantSource(uint32_t(i), kVertexHeader, kVertexCommon, set.vertexMain, set.lights);
            char* fs = Shader_BuildVariantSource(uint32_t(i), kFragmentHeader, kFragmentCommon, set.fragmentMain, set.lights);
            set.entries[i] = Shader_CreateProgram(vs, fs, nullptr, nullptr, 0, nullptr);
            MEM_FREE(vs);
            MEM_FREE(fs);
        }
    }
}

// The general programs: every switch a uniform, eight lights; for comparison with the variants.
static void CreateGeneralShaders()
{
    static const char kGeneral[] = "#define LC_GENERAL\n";
    // These are arrays rather than pointers, so sizeof gives the text length with its terminator;
    // the two terminators counted leave room for the one needed.
    char vertexHeader[sizeof kVertexHeader + sizeof kGeneral], fragmentHeader[sizeof kFragmentHeader + sizeof kGeneral];
    snprintf(vertexHeader, sizeof vertexHeader, "%s%s", kVertexHeader, kGeneral);
    snprintf(fragmentHeader, sizeof fragmentHeader, "%s%s", kFragmentHeader, kGeneral);
    const BuiltinSet sets[3] = {
        {nullptr, 1, kVertexMainTextured, kFragmentMainTextured, false},
        {nullptr, 1, kVertexMainLit, kFragmentMainTextured, true},
        {nullptr, 1, kVertexMainColour, kFragmentMainColour, false},
    };
    for (int i = 0; i < 3; ++i)
    {
        if (g_BuiltinGeneral[i] != -1)
            continue;
        // 0xC leaves the fog and alpha bits clear, so neither define hides the uniform switches,
        // and sets bucket 3, which is 8 lights.
        char* vs = Shader_BuildVariantSource(0xC, vertexHeader, kVertexCommon, sets[i].vertexMain, sets[i].lights);
        char* fs = Shader_BuildVariantSource(0xC, fragmentHeader, kFragmentCommon, sets[i].fragmentMain, sets[i].lights);
        g_BuiltinGeneral[i] = Shader_CreateProgram(vs, fs, nullptr, nullptr, 0, nullptr);
        MEM_FREE(vs);
        MEM_FREE(fs);
    }
}

// The programs are created at the first switch-on, so a GL context must be current then. Switching
// off keeps them for the next time.
void Graphics_SetGeneralEmulation(bool on)
{
    if (on)
        CreateGeneralShaders();
    g_GeneralEmulation = on;
}

// Deletes nothing in GL; it only drops the indices and the record of sent values. Without it
// Graphics_CreateBuiltinShaders would see old indices and skip every set.
void Graphics_ForgetBuiltinShaders()
{
    // All zero bytes make every valid flag false, so nothing recorded for an old program can
    // suppress a send to a new one.
    memset(g_Sent, 0, sizeof(g_Sent));
    for (int32_t& i : g_BuiltinGeneral)
        i = -1;
    for (const BuiltinSet& set : kSets)
        for (int32_t i = 0; i < set.size; ++i)
            set.entries[i] = -1;
}

// Compares and records in one step: on false the caller must really send the value, or the cache
// claims something GL never got. At most 32 floats fit, which is eight vec4s.
static bool Unchanged(int32_t uniform, int32_t floats, const float* values)
{
    // With the cache off every value counts as changed, which makes the engine's values override
    // what a script has set.
    if (g_SendCache == nullptr)
        return false;
    SentUniform& s = g_SendCache[uniform];
    const size_t bytes = size_t(floats) * sizeof(float);
    // The comparison is by bytes, so 0.0 and -0.0 count as different and are merely sent once
    // more.
    if (s.valid && s.floats == floats && memcmp(s.values, values, bytes) == 0)
        return true;
    s.valid = true;
    s.floats = floats;
    memcpy(s.values, values, bytes);
    return false;
}

// The cache stores floats, which is exact for the 0 and 1 switches sent here. The location is
// tested first, so a uniform the program lacks leaves the cache untouched.
static void SendInt(const GLProgram* p, int32_t uniform, int32_t value)
{
    const float f = float(value);
    if (p->uniforms[uniform] >= 0 && !Unchanged(uniform, 1, &f))
        glUniform1i(p->uniforms[uniform], value);
}

static void SendFloat(const GLProgram* p, int32_t uniform, float value)
{
    if (p->uniforms[uniform] >= 0 && !Unchanged(uniform, 1, &value))
        glUniform1f(p->uniforms[uniform], value);
}

// The count is in vectors, the cache's in floats: 8 lights are 32 floats.
static void SendVec4s(const GLProgram* p, int32_t uniform, int32_t count, const float* values)
{
    if (p->uniforms[uniform] >= 0 && !Unchanged(uniform, count * 4, values))
        glUniform4fv(p->uniforms[uniform], count, values);
}

// Sends values only for features that are on; a variant built without fog or alpha test has no use
// for them. The program must be bound already, since glUniform calls act on the bound program.
static void UploadFogAndAlpha(const GLProgram* p)
{
    const BackendShaderState& s = g_BackendShaderState;
    if (s.fogEnabled)
    {
        const float range = s.fogEnd - s.fogStart;
        SendInt(p, UNIFORM_VS_FOG_ENABLED, 1);
        SendInt(p, UNIFORM_PS_FOG_ENABLED, 1);
        SendFloat(p, UNIFORM_FOG_START, s.fogStart);
        // Fog from 100 to 300 gives 1/200. An end at or before the start would divide by zero or
        // turn the ramp round, so 1 is sent instead and fog becomes full one unit past the start.
        SendFloat(p, UNIFORM_RCP_FOG_RANGE, range > 0.0f ? 1.0f / range : 1.0f);
        SendVec4s(p, UNIFORM_FOG_COLOUR, 1, s.fogColour);
    }
    if (s.alphaTestEnabled)
    {
        // The reference is kept as 0-255 while the shader compares alpha in 0-1, so 128 is sent as
        // about 0.502.
        SendInt(p, UNIFORM_ALPHA_TEST_ENABLED, 1);
        SendFloat(p, UNIFORM_ALPHA_REF_VALUE, float(s.alphaRef) / 255.0f);
    }
}

// Sorts the enabled slots into separate directional and point arrays, each packed from index 0 in
// slot order. With count 2 and enabled slots 0 (directional), 3 (point) and 5 (directional), both
// directional entries are filled and the second point entry is padded. The count must equal the
// program's MAX_VS_LIGHTS and not exceed 8, the size of the local arrays.
static void UploadLights(const GLProgram* p, int32_t count)
{
    float dirs[8][4], dirColours[8][4], points[8][4], pointColours[8][4];
    int32_t d = 0, n = 0;
    for (int slot = 0; slot < 8; ++slot)
    {
        if ((g_Lights.enableMask & (1u << slot)) == 0)
            continue;
        const LightSlot& l = g_Lights.slots[slot];
        if (l.kind == 1)
        {
            // Each kind has its own limit, so a full point array skips this light while later
            // directional ones still get in.
            if (n >= count)
                continue;
            memcpy(points[n], l.vector, sizeof(float) * 3);
            points[n][3] = l.range;
            memcpy(pointColours[n++], l.colour, sizeof(float) * 4);
        }
        else
        {
            if (d >= count)
                continue;
            memcpy(dirs[d], l.vector, sizeof(float) * 3);
            // The shader reads only xyz of a directional vector; w is filled so that no
            // uninitialised float reaches the cache comparison or GL.
            dirs[d][3] = 1000000.0f;
            memcpy(dirColours[d++], l.colour, sizeof(float) * 4);
        }
    }
    // Neutral entries contribute nothing.
    static const float kVector[4] = {0, 1, 0, 1}, kColour[4] = {0, 0, 0, 0};
    // Both loops are padded to count because the shader always runs over all its lights; a
    // leftover entry from an earlier draw would keep shining.
    for (; d < count; ++d)
    {
        memcpy(dirs[d], kVector, sizeof(kVector));
        memcpy(dirColours[d], kColour, sizeof(kColour));
    }
    for (; n < count; ++n)
    {
        memcpy(points[n], kVector, sizeof(kVector));
        memcpy(pointColours[n], kColour, sizeof(kColour));
    }
    SendVec4s(p, UNIFORM_LIGHT_AMBIENT, 1, g_Lights.ambient);
    SendVec4s(p, UNIFORM_LIGHT_DIR_DIRECTION, count, &dirs[0][0]);
    SendVec4s(p, UNIFORM_LIGHT_DIR_COLOUR, count, &dirColours[0][0]);
    SendVec4s(p, UNIFORM_LIGHT_POINT_POSRANGE, count, &points[0][0]);
    SendVec4s(p, UNIFORM_LIGHT_POINT_COLOUR, count, &pointColours[0][0]);
}

// Takes 0 textured, 1 full, 2 colour, or a negative number when no layout matches. Mirrors the end
// of Graphics_SelectProgram but does without the cache, so its uniforms go out at every call.
static GLProgram* SelectGeneralProgram(int32_t which)
{
    GLProgram* p = Shader_GetProgram(which < 0 ? -1 : g_BuiltinGeneral[which]);
    if (p == nullptr)
        return nullptr;
    Shader_UseProgram(p->program);
    g_SendCache = nullptr;
    if (p->matrixSerial != g_MatrixChangeCounter)
    {
        if (p->uniforms[UNIFORM_MATRICES] >= 0)
            glUniformMatrix4fv(p->uniforms[UNIFORM_MATRICES], 5, GL_FALSE, &g_Matrices[0][0]);
        p->matrixSerial = g_MatrixChangeCounter;
    }
    const BackendShaderState& s = g_BackendShaderState;
    // Unlike the variants, these programs need the switches in both states: the off value has to
    // reach GL too, and UploadFogAndAlpha speaks only for features that are on.
    SendInt(p, UNIFORM_VS_FOG_ENABLED, s.fogEnabled ? 1 : 0);
    SendInt(p, UNIFORM_PS_FOG_ENABLED, s.fogEnabled ? 1 : 0);
    SendInt(p, UNIFORM_ALPHA_TEST_ENABLED, s.alphaTestEnabled ? 1 : 0);
    SendInt(p, UNIFORM_LIGHTING_ENABLED, s.lightingEnabled ? 1 : 0);
    UploadFogAndAlpha(p);
    if (s.lightingEnabled)
        UploadLights(p, 8);
    return p;
}

// The attribute mask must match a known layout exactly: position and colour, with texture
// coordinates, or with normal as well. Another mask leaves the index at -1 for the lookup.
GLProgram* Graphics_SelectProgram(uint32_t usageMask)
{
    if (GLProgram* asset = Shader_GetProgram(g_CurrentProgram))
    {
        // A shader asset's program is already bound; it still takes fog and alpha test.
        g_SendCache = nullptr;
        UploadFogAndAlpha(asset);
        return asset;
    }
    const BackendShaderState& s = g_BackendShaderState;
    // 0 plain, 1 fog, 2 alpha test, 3 both: the same bits that Shader_BuildVariantSource reads.
    const int32_t v = (s.fogEnabled ? 1 : 0) + (s.alphaTestEnabled ? 2 : 0);
    const uint32_t full = kUsageBitPosition | kUsageBitColour | kUsageBitNormal | kUsageBitTexCoord;
    const uint32_t textured = kUsageBitPosition | kUsageBitColour | kUsageBitTexCoord;
    const uint32_t colour = kUsageBitPosition | kUsageBitColour;
    if (g_GeneralEmulation)
        return SelectGeneralProgram(usageMask == full ? 1 : usageMask == textured ? 0 : usageMask == colour ? 2 : -1);
    int32_t index = -1, lightCount = 0, slot = 0; // slot: the program's place among the 28
    if (usageMask == full)
    {
        if (s.lightingEnabled)
        {
            // The light count is rounded up to 1, 2, 4 or 8, and kUpload must stay 1 << kBucket.
            // With 3 lights and fog only, the bucket is 2, so the program is g_BuiltinLit[9] and 4
            // entries are uploaded.
            static const int32_t kBucket[9] = {0, 0, 1, 2, 2, 3, 3, 3, 3};
            static const int32_t kUpload[9] = {1, 1, 2, 4, 4, 8, 8, 8, 8};
            const int32_t lights = g_Lights.maxCount < 0 ? 0 : (g_Lights.maxCount > 8 ? 8 : g_Lights.maxCount);
            slot = kBucket[lights] * 4 + v;
            index = g_BuiltinLit[slot];
            // The lit programs start at row 8 of the send cache, after the textured and full ones.
            slot += 8;
            lightCount = kUpload[lights];
        }
        else
        {
            index = g_BuiltinFull[v];
            slot = 4 + v;
        }
    }
    else if (usageMask == textured)
    {
        index = g_BuiltinTextured[v];
        slot = v;
    }
    else if (usageMask == colour)
    {
        index = g_BuiltinColour[v];
        slot = 24 + v;
    }
    GLProgram* p = Shader_GetProgram(index);
    if (p == nullptr)
        return nullptr;
    // Bind first, then point the cache at this program's row, then send: the other way round,
    // values would be recorded for one program and sent to another.
    Shader_UseProgram(p->program);
    g_SendCache = g_Sent[slot];
    if (p->matrixSerial == -1) // new, or linked again: its uniforms are GL's defaults
        memset(g_SendCache, 0, sizeof(g_Sent[0]));
    // Each program remembers the matrix serial it last received, so switching between programs
    // with unmoved matrices uploads nothing.
    if (p->matrixSerial != g_MatrixChangeCounter)
    {
        if (p->uniforms[UNIFORM_MATRICES] >= 0)
            glUniformMatrix4fv(p->uniforms[UNIFORM_MATRICES], 5, GL_FALSE, &g_Matrices[0][0]);
        p->matrixSerial = g_MatrixChangeCounter;
    }
    UploadFogAndAlpha(p);
    // Any lit program gets here, even with no light enabled, because kUpload is at least 1;
    // ambient light still has to be sent.
    if (lightCount > 0)
        UploadLights(p, lightCount);
    return p;
}
