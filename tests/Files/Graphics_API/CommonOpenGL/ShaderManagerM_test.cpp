/*
 * Exercises shader handling from source text to pixels: compiling and linking, finding and setting
 * uniforms, samplers and attributes, relinking released programs, choosing built-in variants and
 * growing the vertex batch. ShaderTest builds assets with Load, which compiles a pair of sources
 * and makes the result current, since the uniform setters act on the current shader.
 * BuiltinShaderTest sets states and lights, then looks at the program left bound and the values it
 * holds. Programs are referred to by table index, with -1 for none, and their GL names are looked
 * up when needed, as a relink can change them.
 */
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "GL_TestSupport.h"

#include <GL/glext.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/Code_Function.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BuiltinShadersM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_RenderStateM.h"

// A format made through the builder built-ins, with the adders given.
static VertexFormat* MakeFormat(std::initializer_list<TRoutine> adders)
{
    // One RValue serves as the result of each call; the one left by F_VertexFormatEnd holds the
    // format's id, with which the format is looked up.
    RValue r;
    SetUndefined(&r);
    F_VertexFormatBegin(r, nullptr, nullptr, 0, nullptr);
    for (TRoutine add : adders)
        add(r, nullptr, nullptr, 0, nullptr);
    F_VertexFormatEnd(r, nullptr, nullptr, 0, nullptr);
    return VertexFormat_Find(int32_t(r.val));
}

namespace
{
const char kVS[] = "#version 120\n"
                   "attribute vec3 in_Position;\n"
                   "void main() { gl_Position = vec4(in_Position, 1.0); }\n";

std::string FragmentWith(const char* declarations, const char* body)
{
    // The body is a vec4 expression. A uniform must take part in it, or the compiler may drop it
    // and no lookup would find it.
    return std::string("#version 120\n") + declarations + "void main() { gl_FragColor = " + body + "; }\n";
}

// Fixture for shader assets. It owns up to eight of them together with their source text, and an
// asset points into that text, so both live until the test ends.
class ShaderTest : public GLDeviceTest
{
  protected:
    void TearDown() override
    {
        // The assets die with the fixture, so none may stay current; this comes before their error
        // texts are freed.
        Shaders_SetPending(nullptr);
        Shaders_ApplyCurrent();
        for (CShader& s : m_shaders)
            MemoryManager_Free(s.errorText);
    }

    // A shader asset compiled from the sources and made current.
    CShader* Load(const std::string& vs, const std::string& fs, int attributes = 0, const char** names = nullptr)
    {
        // The strings are kept in the fixture because the asset holds bare pointers to them. Asset
        // n uses slots 2n and 2n + 1; after the increment below the same pair is reached through
        // m_count - 1.
        m_sources[m_count * 2] = vs;
        m_sources[m_count * 2 + 1] = fs;
        CShader& s = m_shaders[m_count++];
        s = CShader{};
        s.vertexSource = m_sources[(m_count - 1) * 2].c_str();
        s.fragmentSource = m_sources[(m_count - 1) * 2 + 1].c_str();
        s.attributeCount = attributes;
        s.attributeNames = names;
        if (!Shader_Load(&s))
            return &s;
        Shaders_SetPending(&s);
        Shaders_ApplyCurrent();
        return &s;
    }

    static GLProgram* ProgramOf(const CShader* s) { return Shader_GetProgram(s->programIndex); }

    // Asks GL for what the program holds. The name may pick one element, such as u_Array[1], and
    // out must have room for the whole uniform: up to 4 floats for the vectors and the mat2 read
    // here.
    static void UniformValues(const CShader* s, const char* name, float* out)
    {
        GLProgram* p = ProgramOf(s);
        glGetUniformfv(p->program, glGetUniformLocation(p->program, name), out);
    }

    CShader m_shaders[8];
    std::string m_sources[16];
    int m_count = 0;
};

TEST_F(ShaderTest, SamplersTakeStagesWithTheBaseTextureFirstAndCubeMapsNowhere)
{
    const char* decl = "uniform sampler2D a_First;\nuniform sampler2D lc_BaseTexture;\nuniform sampler2D z_Last;\n"
                       "uniform samplerCube u_Cube;\n";
    CShader* with = Load(kVS, FragmentWith(decl, "texture2D(a_First, vec2(0.0)) + texture2D(lc_BaseTexture, "
                                                 "vec2(0.0)) + texture2D(z_Last, vec2(0.0)) + textureCube(u_Cube, "
                                                 "vec3(1.0))"));
    ASSERT_NE(-1, with->programIndex);
    EXPECT_EQ(0, with->baseTextureStage);
    EXPECT_EQ(0, Shader_FindSampler(with, "lc_BaseTexture"));
    const int first = Shader_FindSampler(with, "a_First"), last = Shader_FindSampler(with, "z_Last");
    // GL may list the samplers in either order; just the base texture's stage is fixed, at 0.
    EXPECT_TRUE((first == 1 && last == 2) || (first == 2 && last == 1)) << first << " " << last;
    EXPECT_EQ(-1, Shader_FindSampler(with, "u_Cube"));
    EXPECT_EQ(3, ProgramOf(with)->samplerCount);
    EXPECT_EQ(-1, Shader_FindUniform(with, "u_Cube")) << "a cube sampler is no plain uniform either";

    const char* declNoBase = "uniform sampler2D a_First;\nuniform sampler2D b_Second;\nuniform sampler2D c_Third;\n";
    CShader* without = Load(kVS, FragmentWith(declNoBase, "texture2D(a_First, vec2(0.0)) + texture2D(b_Second, "
                                                          "vec2(0.0)) + texture2D(c_Third, vec2(0.0))"));
    ASSERT_NE(-1, without->programIndex);
    EXPECT_EQ(-1, without->baseTextureStage);
    int stages = 0;
    // Stages 0, 1 and 2 give 1 + 2 + 4 = 7; two samplers sharing a stage would leave a bit unset.
    for (const char* n : {"a_First", "b_Second", "c_Third"})
        stages |= 1 << Shader_FindSampler(without, n);
    EXPECT_EQ(7, stages) << "stages 0, 1 and 2";
}

TEST_F(ShaderTest, CompileFailuresReportTheirStageAndEmptySourcesNothing)
{
    char* error = nullptr;
    // 9 is no real stage, so its survival shows that nothing was written. In the cases below 0
    // stands for the vertex stage and also for a link failure, and 1 for the fragment stage.
    uint8_t stage = 9;
    EXPECT_EQ(-1, Shader_CreateProgram("", "x", &error, &stage, 0, nullptr));
    EXPECT_EQ(nullptr, error) << "an empty source writes no error text";
    EXPECT_EQ(9, stage);

    // Each case breaks one step. In the link case helper() is declared but has no body, which
    // compiles and then fails when the program is linked.
    struct Case
    {
        const char* name;
        std::string vs, fs;
        uint8_t stage;
        const char* logged;
    } cases[] = {
        {"vertex", "#version 120\nvoid main() { gl_Position = nonsense; }\n", FragmentWith("", "vec4(1.0)"), 0,
         "Error compiling shader:\n"},
        {"fragment", kVS, FragmentWith("", "nonsense"), 1, "Error compiling shader:\n"},
        {"link", kVS, "#version 120\nvoid helper();\nvoid main() { helper(); gl_FragColor = vec4(1.0); }\n", 0,
         "Error linking program:\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        error = nullptr;
        stage = 9;
        const int count = Shader_GetProgramCount();
        EXPECT_EQ(-1, Shader_CreateProgram(c.vs.c_str(), c.fs.c_str(), &error, &stage, 0, nullptr));
        EXPECT_EQ(count, Shader_GetProgramCount()) << "a failed program takes no table slot";
        EXPECT_EQ(c.stage, stage);
        ASSERT_NE(nullptr, error);
        EXPECT_GT(strlen(error), 0u);
        EXPECT_NE(std::string::npos, log.Text().find(c.logged));
        EXPECT_NE(std::string::npos, log.Text().find(std::string("Copying error ") + error));
        MemoryManager_Free(error);
    }
}

TEST_F(ShaderTest, UniformsAreFoundByPlainNameAndSettersClampToTheirShape)
{
    const char* decl = "uniform vec2 u_Pair;\nuniform vec4 u_Array[4];\nuniform vec3 u_Three;\nuniform vec4 u_Four;\n"
                       "uniform mat2 u_Mat2;\n";
    CShader* s = Load(kVS, FragmentWith(decl, "vec4(u_Pair, 0.0, 0.0) + u_Array[0] + u_Array[3] + vec4(u_Three, "
                                              "0.0) + u_Four + vec4(u_Mat2[0], u_Mat2[1])"));
    ASSERT_NE(-1, s->programIndex);
    const int array = Shader_FindUniform(s, "u_Array");
    ASSERT_NE(-1, array) << "the plain name finds the entry listed as u_Array[0]";
    EXPECT_EQ(4, ProgramOf(s)->uniformTable[array].arraySize);
    EXPECT_EQ(-1, Shader_FindUniform(s, "u_Array[1]"));
    EXPECT_EQ(-1, Shader_FindUniform(s, "u_Missing"));

    // The setters take no shader: the handle is an index into the current one, which Load has set.
    const int pair = Shader_FindUniform(s, "u_Pair");
    float v[16] = {};
    // Three values for a vec2: the count is cut to 2 and the 9s are dropped.
    EXPECT_TRUE(Shader_SetUniformF(pair, 3, 1.5f, 2.5f, 9.0f, 9.0f));
    UniformValues(s, "u_Pair", v);
    EXPECT_FLOAT_EQ(1.5f, v[0]);
    EXPECT_FLOAT_EQ(2.5f, v[1]);
    EXPECT_TRUE(Shader_SetUniformF(pair, 0, 7.0f, 7.0f, 7.0f, 7.0f)) << "no values: nothing sent, still true";
    UniformValues(s, "u_Pair", v);
    EXPECT_FLOAT_EQ(1.5f, v[0]);
    EXPECT_FALSE(Shader_SetUniformF(-1, 1, 0, 0, 0, 0));

    // 17 values and then zeros: the array holds 4 x 4 = 16 floats, so 17 is the first count that
    // is too large.
    const float values[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    // 5 values round up to two vec4s, and the second is read whole, as 5 to 8. The caller's memory
    // must therefore reach the end of the last element started.
    EXPECT_TRUE(Shader_SetUniformFArray(array, 5, values)) << "5 values fill two elements";
    UniformValues(s, "u_Array[1]", v);
    EXPECT_FLOAT_EQ(5.0f, v[0]);
    EXPECT_FLOAT_EQ(8.0f, v[3]) << "the partial element completes from the data that follows";
    UniformValues(s, "u_Array[2]", v);
    EXPECT_FLOAT_EQ(0.0f, v[0]);
    EXPECT_NE(std::string::npos, ScriptErrorOf([&] { Shader_SetUniformFArray(array, 17, values); })
                                     .find("shader_set_uniform_f_array: Array too large for shader"));
    UniformValues(s, "u_Array[2]", v);
    EXPECT_FLOAT_EQ(0.0f, v[0]) << "a rejected array changes nothing";

    const float matrix[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // What counts is the number of components: a vec4 has the 4 that are needed, while a vec3 has
    // 3 and is refused.
    EXPECT_TRUE(Shader_SetUniformMatrix(Shader_FindUniform(s, "u_Four"), 1, matrix)) << "4 components pass";
    EXPECT_FALSE(Shader_SetUniformMatrix(Shader_FindUniform(s, "u_Three"), 1, matrix));
    EXPECT_TRUE(Shader_SetUniformFArray(Shader_FindUniform(s, "u_Mat2"), 4, matrix));
    UniformValues(s, "u_Mat2", v);
    EXPECT_FLOAT_EQ(4.0f, v[3]);
}

TEST_F(ShaderTest, NamedAttributesTakeUsagesByNameAndCountEachUsage)
{
    const char* names[] = {"in_Position", "in_Colour", "in_Colour3", "in_Colour17", "in_Color", "in_Normal", "uv"};
    std::string vs = "#version 120\n";
    for (const char* n : names)
        vs += std::string(n == names[0] || n == names[5] ? "attribute vec3 " : (n == names[6] ? "attribute vec2 " : "attribute vec4 ")) + n + ";\n";
    // Each attribute feeds an output, since one left unused could be dropped and have no location.
    vs += "varying vec4 c;\nvoid main() { gl_Position = vec4(in_Position + in_Normal, 1.0); c = in_Colour + "
          "in_Colour3 + in_Colour17 + in_Color + vec4(uv, 0.0, 0.0); }\n";
    CShader* s = Load(vs, FragmentWith("varying vec4 c;\n", "c"), 7, names);
    ASSERT_NE(-1, s->programIndex);
    const GLProgram* p = ProgramOf(s);
    ASSERT_EQ(7, p->namedCount);
    // The three colour names share usage 2 and are numbered 0, 1, 2 in list order, whatever digit
    // the name ends in: in_Colour3 gets 1. in_Colour17 is not taken for a colour; it gets usage 4,
    // index 0, and uv follows with index 1.
    const uint32_t usages[] = {1, 2, 2, 4, 2, 3, 4};
    const int32_t indices[] = {0, 0, 1, 0, 2, 0, 1};
    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(usages[i], p->namedUsages[i]);
        EXPECT_EQ(indices[i], p->namedUsageIndices[i]);
        EXPECT_GE(p->namedLocations[i], 0);
    }
}

TEST_F(ShaderTest, ReleasedProgramsAreRelinkedAndTheCurrentOneBoundAgain)
{
    CShader* s = Load(kVS, FragmentWith("uniform vec4 u_Colour;\n", "u_Colour"));
    ASSERT_NE(-1, s->programIndex);
    Shader_ReleasePrograms();
    // The table entry outlives the release; a marker takes the place of its GL name until the
    // restore.
    EXPECT_EQ(kReleasedGLName, ProgramOf(s)->program);
    Shader_RestorePrograms();
    const GLProgram* p = ProgramOf(s);
    ASSERT_NE(kReleasedGLName, p->program);
    EXPECT_NE(0u, p->program);
    // The program bound before the release is gone, so the restore has to bind its successor, or
    // draws would go on with a dead name.
    GLint bound = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &bound);
    EXPECT_EQ(GLint(p->program), bound);
    EXPECT_NE(-1, Shader_FindUniform(s, "u_Colour")) << "the tables are rebuilt";
    // The built-in programs came back too: a plain draw still lights pixels.
    Shaders_SetPending(nullptr);
    Shaders_ApplyCurrent();
    ClearTo(0xFF000000);
    auto* v = static_cast<VertexPC*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 3));
    v[0] = VertexPC{0, 0, 0, 0xFFFFFFFF};
    v[1] = VertexPC{50, 0, 0, 0xFFFFFFFF};
    v[2] = VertexPC{0, 50, 0, 0xFFFFFFFF};
    Graphics_Flush();
    EXPECT_EQ(0xFFFFFFu, ScreenPixel(5, 5) & 0xFFFFFF);
}

TEST_F(ShaderTest, AShaderAssetDrawsWithItsOwnProgramAndReceivesTheMatrices)
{
    const char* vs = "#version 120\nuniform mat4 lc_Matrices[5];\nattribute vec3 in_Position;\n"
                     "void main() { gl_Position = lc_Matrices[4] * vec4(in_Position, 1.0); }\n";
    CShader* s = Load(vs, FragmentWith("", "vec4(0.0, 1.0, 0.0, 1.0)"));
    ASSERT_NE(-1, s->uniformMatrices);
    Graphics_SetOrthoCamera(0.0f, 0.0f, float(kWindowW), float(kWindowH), 0.0f); // uploads at once
    ClearTo(0xFF000000);
    auto* v = static_cast<VertexPC*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 3));
    // Taken as clip coordinates these would start at the window's centre and leave (5, 5) black,
    // so green there shows that lc_Matrices arrived. The white vertex colour tells the asset's
    // program from a built-in one.
    v[0] = VertexPC{0, 0, 0, 0xFFFFFFFF};
    v[1] = VertexPC{60, 0, 0, 0xFFFFFFFF};
    v[2] = VertexPC{0, 60, 0, 0xFFFFFFFF};
    Graphics_Flush();
    EXPECT_EQ(0x00FF00u, ScreenPixel(5, 5) & 0xFFFFFF) << "the asset's colour, not the vertex colour";
    EXPECT_EQ(0u, ScreenPixel(100, 100) & 0xFFFFFF);
}

// Fixture for the built-in programs. Lights and render states are global, so TearDown switches off
// all eight lights and goes back to the initial states for the next test.
class BuiltinShaderTest : public GLDeviceTest
{
  protected:
    void TearDown() override
    {
        for (int i = 0; i < 8; ++i)
            Graphics_EnableLight(i, false);
        Graphics_ResetLights();
        InitRenderState();
        Graphics_Flush();
    }

    static GLint CurrentGLProgram()
    {
        GLint bound = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &bound);
        return bound;
    }

    // A lit triangle over (0, 0)-(100, 100) facing the viewer, in white.
    static void LitTriangle()
    {
        // The normals point along +z, against a light shining along -z, so such a light strikes at
        // full strength.
        auto* v = static_cast<VertexPNCT*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 36, 3));
        v[0] = VertexPNCT{0, 0, 0, 0, 0, 1, 0xFFFFFFFF, 0, 0};
        v[1] = VertexPNCT{200, 0, 0, 0, 0, 1, 0xFFFFFFFF, 0, 0};
        v[2] = VertexPNCT{0, 200, 0, 0, 0, 1, 0xFFFFFFFF, 0, 0};
        Graphics_Flush();
    }
};

TEST_F(BuiltinShaderTest, EveryVariantCompiledAndTheChoiceFollowsLayoutFogAndAlphaTest)
{
    for (int32_t* set : {g_BuiltinTextured, g_BuiltinFull, g_BuiltinColour})
        for (int i = 0; i < 4; ++i)
            EXPECT_NE(-1, set[i]);
    // Four light buckets of four variants each, the index being bucket * 4 + fog + 2 * alpha test.
    for (int i = 0; i < 16; ++i)
        EXPECT_NE(-1, g_BuiltinLit[i]) << i;

    // A layout with normals takes g_BuiltinFull when unlit and g_BuiltinLit when lit. The last two
    // have no program: one lacks a colour, the other has normals without texture coordinates.
    struct Case
    {
        uint32_t set;
        bool fog, alpha, lighting;
        int32_t expected;
    } cases[] = {
        {kUsageBitPosition | kUsageBitColour | kUsageBitTexCoord, true, false, false, g_BuiltinTextured[1]},
        {kUsageBitPosition | kUsageBitColour | kUsageBitTexCoord, false, true, false, g_BuiltinTextured[2]},
        {kUsageBitPosition | kUsageBitColour, true, true, false, g_BuiltinColour[3]},
        {kUsageBitPosition | kUsageBitColour | kUsageBitTexCoord | kUsageBitNormal, false, false, false, g_BuiltinFull[0]},
        {kUsageBitPosition | kUsageBitColour | kUsageBitTexCoord | kUsageBitNormal, true, false, true, g_BuiltinLit[1]},
        {kUsageBitPosition | kUsageBitTexCoord, false, false, false, -1},
        {kUsageBitPosition | kUsageBitColour | kUsageBitNormal, false, false, false, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        SetRenderState(RS_FOGENABLE, c.fog);
        SetRenderState(RS_ALPHATESTENABLE, c.alpha);
        SetRenderState(RS_LIGHTING, c.lighting);
        Graphics_Flush();
        GLProgram* p = Graphics_SelectProgram(c.set);
        EXPECT_EQ(Shader_GetProgram(c.expected), p);
        if (p)
        {
            EXPECT_EQ(GLint(p->program), CurrentGLProgram());
        }
    }
}

TEST_F(BuiltinShaderTest, LitProgramsAreChosenByTheLargerLightCount)
{
    struct Case
    {
        // The larger count picks the bucket: up to 1 gives 0, 2 gives 1, 3 or 4 gives 2, 5 to 8
        // gives 3. One point and four directionals therefore land in 2.
        int points, directionals, bucket;
    } cases[] = {{0, 0, 0}, {0, 1, 0}, {2, 0, 1}, {3, 1, 2}, {1, 4, 2}, {5, 0, 3}, {0, 8, 3}};
    SetLightingEnable(true);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.points * 10 + c.directionals);
        // The case before may have lit more slots, which would raise the count.
        for (int i = 0; i < 8; ++i)
            Graphics_EnableLight(i, false);
        int slot = 0;
        for (int i = 0; i < c.points; ++i, ++slot)
        {
            Graphics_SetPointLight(slot, 0x0000FF, 1000, 1000, 0, 10);
            Graphics_EnableLight(slot, true);
        }
        for (int i = 0; i < c.directionals; ++i, ++slot)
        {
            Graphics_SetDirectionalLight(slot, 0x000000, 0, 0, -1);
            Graphics_EnableLight(slot, true);
        }
        LitTriangle();
        EXPECT_EQ(GLint(Shader_GetProgram(g_BuiltinLit[c.bucket * 4])->program), CurrentGLProgram());
    }

    // Three point lights and one directional: four entries per list, the directional list padded.
    for (int i = 0; i < 8; ++i)
        Graphics_EnableLight(i, false);
    for (int i = 0; i < 3; ++i)
    {
        Graphics_SetPointLight(i, 0x0000FF, 1000, 1000, 0, 10);
        Graphics_EnableLight(i, true);
    }
    // Slot 5 on purpose: the lists are packed by kind, so this light turns up as directional entry
    // 0.
    Graphics_SetDirectionalLight(5, 0x00FF00, 0, 0, -1);
    Graphics_EnableLight(5, true);
    LitTriangle();
    const GLuint program = Shader_GetProgram(g_BuiltinLit[8])->program;
    float v[4] = {};
    glGetUniformfv(program, glGetUniformLocation(program, "u_LightEnv.m_dirLights_dir[0]"), v);
    EXPECT_FLOAT_EQ(-1.0f, v[2]);
    EXPECT_FLOAT_EQ(1000000.0f, v[3]);
    // The unused entries must be overwritten with fixed values, so that nothing of an earlier
    // light is left in them.
    for (int i = 1; i < 4; ++i)
    {
        glGetUniformfv(program, glGetUniformLocation(program, ("u_LightEnv.m_dirLights_dir[" + std::to_string(i) + "]").c_str()), v);
        EXPECT_FLOAT_EQ(0.0f, v[0]);
        EXPECT_FLOAT_EQ(1.0f, v[1]);
        EXPECT_FLOAT_EQ(1.0f, v[3]);
    }
    glGetUniformfv(program, glGetUniformLocation(program, "u_LightEnv.m_pointLights_posrange[2]"), v);
    EXPECT_FLOAT_EQ(1000.0f, v[0]);
    EXPECT_FLOAT_EQ(10.0f, v[3]);
}

TEST_F(BuiltinShaderTest, LightingColoursThePixelsOfLitGeometry)
{
    SetLightingEnable(true);
    ClearTo(0xFF000000);
    // A directional light straight into the surface: full colour; the point light is out of range.
    Graphics_SetDirectionalLight(0, 0x00FF00, 0, 0, -1);
    Graphics_EnableLight(0, true);
    // Out of reach of pixel (20, 20): the distance is the square root of 400 + 400 + 100, which is
    // 30, against a range of 5.
    Graphics_SetPointLight(1, 0x0000FF, 40, 40, -10, 5);
    Graphics_EnableLight(1, true);
    LitTriangle();
    EXPECT_EQ(0x00FF00u, ScreenPixel(20, 20) & 0xFFFFFF);

    // With the point light in range the red adds in; the ambient colour adds on top of both.
    Graphics_SetPointLight(1, 0x0000FF, 20, 20, 10, 1000);
    // Blue is a channel that neither light touches, so the ambient part can be read by itself as
    // 0x40.
    Graphics_SetAmbientLight(0x400000);
    LitTriangle();
    const uint32_t p = ScreenPixel(20, 20);
    EXPECT_GT(p & 0xFF, 0x20u) << std::hex << p;
    EXPECT_EQ(0xFFu, (p >> 8) & 0xFF);
    EXPECT_NEAR(0x40, int((p >> 16) & 0xFF), 2);

    SetLightingEnable(false);
    LitTriangle();
    EXPECT_EQ(0xFFFFFFu, ScreenPixel(20, 20) & 0xFFFFFF) << "unlit: the vertex colour";
}

TEST_F(BuiltinShaderTest, AlphaReferenceAndFogRangeReachTheUniforms)
{
    SetRenderState(RS_ALPHATESTENABLE, 1);
    SetRenderState(RS_ALPHAREF, 128);
    SetRenderState(RS_FOGENABLE, 1);
    SetRenderStateFloat(RS_FOGSTART, 5.0f);
    // Start equal to end would make 1 / (end - start) a division by zero; the uniform is expected
    // to read 1.
    SetRenderStateFloat(RS_FOGEND, 5.0f);
    Graphics_Flush();
    GLProgram* p = Graphics_SelectProgram(kUsageBitPosition | kUsageBitColour);
    ASSERT_EQ(Shader_GetProgram(g_BuiltinColour[3]), p);
    float v = 0.0f;
    glGetUniformfv(p->program, p->uniforms[UNIFORM_ALPHA_REF_VALUE], &v);
    EXPECT_FLOAT_EQ(128.0f / 255.0f, v);
    glGetUniformfv(p->program, p->uniforms[UNIFORM_RCP_FOG_RANGE], &v);
    EXPECT_FLOAT_EQ(1.0f, v) << "an empty fog range";
    SetRenderStateFloat(RS_FOGEND, 9.0f);
    Graphics_Flush();
    // The selection sends the new value. It picks the same variant as before, so p still holds,
    // and 1 / (9 - 5) = 0.25.
    Graphics_SelectProgram(kUsageBitPosition | kUsageBitColour);
    glGetUniformfv(p->program, p->uniforms[UNIFORM_RCP_FOG_RANGE], &v);
    EXPECT_FLOAT_EQ(0.25f, v);
}

TEST_F(BuiltinShaderTest, VariantSourcesCarryTheirDefinesInOrder)
{
    // Bit 0 is fog, bit 1 alpha test and the two above them the light bucket, 3 here, giving 1 <<
    // 3 = 8 lights. The defines go between the first text and the other two.
    char* text = Shader_BuildVariantSource(0xF, "H\n", "C\n", "M\n", true);
    EXPECT_STREQ("H\n#define USE_FOG\n#define USE_ALPHATEST\n#define MAX_VS_LIGHTS 8\nC\nM\n", text);
    MemoryManager_Free(text);
    // 0x4 is bucket 1 alone; the last argument is false, so no light count is written.
    text = Shader_BuildVariantSource(0x4, "H\n", "C\n", "M\n", false);
    EXPECT_STREQ("H\nC\nM\n", text);
    MemoryManager_Free(text);
}

TEST_F(GLDeviceTest, AFormatWithoutElementsIsRefusedLikeAnUnknownOne)
{
    VertexFormat* empty = MakeFormat({});
    ASSERT_NE(nullptr, empty);
    const int32_t emptyId = empty->id;
    LogCapture log;
    // The third argument is either the byte size of a plain layout or the id of a made format; a
    // bad value of either kind must end in null and a log line.
    EXPECT_EQ(nullptr, Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, emptyId, 4));
    EXPECT_EQ(nullptr, Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 20, 4)) << "no plain layout has 20 bytes";
    BufferObjectHolder holder = {};
    EXPECT_FALSE(Graphics_CreateBufferObject(&holder, emptyId, 4, 0));
    // One line for each refusal, in call order; 0x14 is the 20 above.
    char expected[160];
    snprintf(expected, sizeof expected, "Invalid vertex format: 0x%x\nInvalid vertex format: 0x14\nInvalid vertex format: 0x%x\n",
             uint32_t(emptyId), uint32_t(emptyId));
    EXPECT_EQ(expected, log.Text());
    Graphics_DeleteBufferObject(&holder);

    // A real format draws through the built-in programs by its usages.
    VertexFormat* made = MakeFormat({F_VertexFormatAddPosition, F_VertexFormatAddColour});
    ASSERT_NE(nullptr, made);
    VertexFormat& format = *made;
    ASSERT_EQ(12, format.stride);
    ClearTo(0xFF000000);
    // Matches the format's 12 bytes: a position of two floats and a colour.
    struct V
    {
        float x, y;
        uint32_t c;
    };
    auto* v = static_cast<V*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, format.id, 3));
    ASSERT_NE(nullptr, v);
    v[0] = V{0, 0, 0xFF0000FF};
    v[1] = V{80, 0, 0xFF0000FF};
    v[2] = V{0, 80, 0xFF0000FF};
    Graphics_Flush();
    EXPECT_EQ(0x0000FFu, ScreenPixel(10, 10) & 0xFFFFFF);
    VertexFormat_FreeAll();
}
} // namespace

namespace
{
TEST_F(GLDeviceTest, SmallReservationsGrowTheBlockInsteadOfFlushingEveryTime)
{
    // Sends what is pending first, as the batch is about to be swapped for an empty one with no
    // memory.
    Graphics_Flush();
    const VertexBatch saved = g_Batch;
    g_Batch = VertexBatch{nullptr, 0, 0, -1, nullptr, 0, 0, 0, 0};
    const int before = g_FrameBatchCount;
    // 9000 vertices of 16 bytes, 144000 bytes in all, must cost fewer than 16 flushes.
    for (int i = 0; i < 3000; ++i)
        ASSERT_NE(nullptr, Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 3));
    EXPECT_LT(g_FrameBatchCount - before, 16) << "the block doubles; it does not stay at a few vertices";
    EXPECT_GE(g_Batch.capacity - 3, g_Batch.count);
    // None of the vertices was written, so they are given back before the flush, which would
    // otherwise draw them.
    Graphics_ReleaseVertices(g_Batch.count);
    Graphics_Flush();
    // Frees the block grown here; the saved batch still points at its own.
    MemoryManager_Free(g_Batch.memory);
    g_Batch = saved;
}
} // namespace
