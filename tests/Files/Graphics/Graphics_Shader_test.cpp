// Shader assets from their chunk, and the shader built-ins, read back from llvmpipe.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <GL/glext.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../Function/Function_TestKit.h"
#include "Files/Code/Code_Array.h"
#include "Files/Function/Function_GPU.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_RenderStateM.h"
#include "Files/Room/Draw/Room_Draw.h"

namespace
{
// A data image that holds texts and shader records first and the chunk's payload last, as the
// loader reads them: offsets count from the image's start.
class ShaderImage
{
  public:
    // A record with present set to false writes no bytes of its own; Load gives it a zero in the
    // offset table instead.
    struct Record
    {
        // The constructor lets tests write records as brace lists. It leaves attributes empty, so
        // a record that needs attribute names must have them added before Load.
        Record(std::string n, std::string v, std::string f, bool p = true)
            : name(std::move(n)), vertex(std::move(v)), fragment(std::move(f)), present(p)
        {
        }
        std::string name, vertex, fragment;
        std::vector<std::string> attributes;
        bool present = true;
    };

    // Builds the image front to back: for each record its texts, then its words, and after all
    // records the offset table, so each offset is known before something refers to it. The buffer
    // is cleared first, which lets one ShaderImage load several chunks in turn. The loader
    // receives pointers into m_bytes, and these hold only until the next Load or the end of the
    // object.
    void Load(const std::vector<Record>& records)
    {
        m_bytes.clear();
        // These four bytes push the first text to offset 4, so no stored text or record can land
        // on the offset that Text returns for an empty string.
        Word(0); // offset 0 means none
        std::vector<uint32_t> offsets;
        for (const Record& r : records)
        {
            if (!r.present)
            {
                offsets.push_back(0);
                continue;
            }
            // The texts go in before the record's own offset is taken, because the record's words
            // must follow each other without a gap. For the name "good" at offset 4, five bytes
            // with the terminator are padded to eight, so the vertex text starts at 12.
            const uint32_t name = Text(r.name), vs = Text(r.vertex), fs = Text(r.fragment);
            std::vector<uint32_t> attributes;
            // Attribute names are also stored ahead of the record, which holds only their count
            // and offsets at its end.
            for (const std::string& a : r.attributes) attributes.push_back(Text(a));
            offsets.push_back(uint32_t(m_bytes.size()));
            Word(name);
            Word(3);
            Word(0);
            Word(0);
            Word(vs);
            Word(fs);
            for (int i = 0; i < 4; ++i) Word(0);
            Word(uint32_t(attributes.size()));
            for (uint32_t a : attributes) Word(a);
        }
        // The payload starts where the records end. It is kept as an index, not a pointer, because
        // the Word calls below may move the vector's storage.
        const size_t payload = m_bytes.size();
        Word(uint32_t(offsets.size()));
        for (uint32_t o : offsets) Word(o);
        // Pointers are taken only now, after the last byte is appended. The first points at the
        // table, the last at the image's start, from which the offsets in the table count.
        Shaders_LoadChunk(m_bytes.data() + payload, uint32_t(m_bytes.size() - payload), m_bytes.data());
    }

  private:
    // Appends a zero-terminated string and returns its offset from the image's start. An empty
    // string stores nothing and gives 0, which is how the "empty" record ends up without shader
    // sources.
    uint32_t Text(const std::string& t)
    {
        if (t.empty()) return 0;
        const uint32_t at = uint32_t(m_bytes.size());
        m_bytes.insert(m_bytes.end(), t.begin(), t.end());
        // The terminator is followed by padding to a multiple of four, so the words written next
        // stay aligned relative to the image's start.
        m_bytes.push_back(0);
        while (m_bytes.size() % 4) m_bytes.push_back(0);
        return at;
    }
    // Writes the low byte first, whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
    void Word(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) m_bytes.push_back(uint8_t(v >> (8 * i)));
    }
    std::vector<uint8_t> m_bytes;
};

// Transforms positions with one of the engine's matrices, so triangles given in screen units land
// where ScreenPixel looks for them.
const char kMatrixVS[] = "#version 120\nuniform mat4 lc_Matrices[5];\nattribute vec3 in_Position;\n"
                         "void main() { gl_Position = lc_Matrices[4] * vec4(in_Position, 1.0); }\n";
// Uses the position as clip coordinates directly. It serves the shaders whose uniforms are read
// back and whose pixels are not checked.
const char kPlainVS[] = "#version 120\nattribute vec3 in_Position;\n"
                        "void main() { gl_Position = vec4(in_Position, 1.0); }\n";

// The version line has to come before the declarations, as GLSL demands it first. The body is a
// single vec4 expression, not a statement; a body such as "nonsense" names nothing declared and so
// makes the compile fail.
std::string Fragment(const char* declarations, const char* body)
{
    return std::string("#version 120\n") + declarations + "void main() { gl_FragColor = " + body + "; }\n";
}

TRoutine Fn(const char* name)
{
    // The lambda captures nothing, so it converts to the plain function pointer needed here. Both
    // groups are registered together because the tests mix shader calls with matrix, texture and
    // light calls.
    void (*group)() = [] {
        Shaders_RegisterBuiltins();
        GPU_RegisterBuiltins();
    };
    return fnkit::Registered(name, group);
}

fnkit::Result Do(const char* name, std::vector<fnkit::Arg> args = {})
{
    return fnkit::Call(Fn(name), std::move(args));
}
std::string ErrorOf(const char* name, std::vector<fnkit::Arg> args = {})
{
    return fnkit::ErrorOf(Fn(name), std::move(args));
}

// Wraps the numbers as a script array argument. An empty list is allowed and is used to provoke
// the count errors.
fnkit::Arg Array(const std::vector<double>& values)
{
    RValue r;
    SetUndefined(&r);
    MakeRealArrayResult(r, int32_t(values.size()), values.data());
    // The argument is first made from a plain number, then its value is replaced by the array.
    fnkit::Arg a(0.0);
    a.value = r;
    return a;
}

// The triangle (x, y)-(x + 60, y)-(x, y + 60) in one colour, drawn at once.
void Triangle(float x, float y, uint32_t colour)
{
    auto* v = static_cast<VertexPC*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 3));
    // With legs of 60, a triangle at (0, 0) covers the pixel (5, 5), since 5 + 5 is well under 60.
    // One at (100, 0) covers (105, 5) and leaves (5, 5) alone.
    v[0] = VertexPC{x, y, 0, colour};
    v[1] = VertexPC{x + 60, y, 0, colour};
    v[2] = VertexPC{x, y + 60, 0, colour};
    // Flushing here draws the triangle with the shader, matrices and textures set at this moment,
    // so a test may change them or read pixels straight after the call.
    Graphics_Flush();
}

// Fixture for tests that load shaders into the engine's global tables. Each test fills m_image and
// calls built-ins through Do; the helpers below ask OpenGL itself what a uniform holds, so a check
// covers the whole way from built-in to program.
class ShaderAssetTest : public GLDeviceTest
{
  protected:
    void TearDown() override
    {
        // The shader is deselected while its record still exists; only then are the records freed.
        // Lights and lighting are put back too, since they are global and would otherwise carry
        // over into the next test.
        Do("shader_reset", {-1.0});
        Shaders_FreeAll();
        ShaderLights_Reset();
        for (int i = 0; i < 8; ++i) Graphics_EnableLight(i, false);
        Graphics_ResetLights();
        Graphics_Flush();
        BuiltinRegistry_Free(); // other tests of this program register their own groups into an empty one
    }

    // Reads one uniform, or one array element when the name carries an index such as "[2]". The
    // function returns void because ASSERT_NE needs that; a failed assertion leaves only this
    // helper, and the caller goes on.
    static void Uniform(int32_t shader, const char* name, float* out)
    {
        GLProgram* p = Shader_GetProgram(Shaders_Get(shader)->programIndex);
        ASSERT_NE(nullptr, p);
        glGetUniformfv(p->program, glGetUniformLocation(p->program, name), out);
    }
    // Also serves for bool uniforms, which OpenGL returns as 0 or 1. At most 16 values can be
    // asked for.
    static std::vector<int> UniformInts(int32_t shader, const char* name, int n)
    {
        GLProgram* p = Shader_GetProgram(Shaders_Get(shader)->programIndex);
        GLint v[16] = {};
        glGetUniformiv(p->program, glGetUniformLocation(p->program, name), v);
        return std::vector<int>(v, v + n);
    }
    static std::vector<float> Floats(int32_t shader, const char* name, int n)
    {
        // Sixteen floats hold the largest single element read here, a mat4. They start at zero, so
        // a read that fails yields zeros and not leftover memory.
        float v[16] = {};
        Uniform(shader, name, v);
        return std::vector<float>(v, v + n);
    }

    // As a fixture member the image outlives TearDown, and so the freeing of the shaders loaded
    // from it.
    ShaderImage m_image;
};

TEST_F(ShaderAssetTest, TheChunkGivesIdsCompilesEachAndKeepsFailuresDrawingWithTheBuiltIns)
{
    // The capture must exist before Load, because the compile errors checked below are logged
    // while loading.
    LogCapture log;
    // Four table entries give three ids: "skipped" takes none, so "empty" gets id 2 and id 3 is
    // already out of range.
    m_image.Load({{"good", kMatrixVS, Fragment("", "vec4(0.0, 1.0, 0.0, 1.0)")},
                  {"broken", kMatrixVS, Fragment("", "nonsense")},
                  {"skipped", "", "", false},
                  {"empty", "", ""}});
    ASSERT_EQ(3, Shaders_Count()) << "a zero offset adds no entry";
    EXPECT_STREQ("good", Shaders_GetName(0));
    EXPECT_STREQ("broken", Shaders_GetName(1));
    EXPECT_STREQ("empty", Shaders_GetName(2));
    EXPECT_STREQ("<undefined>", Shaders_GetName(3));
    EXPECT_EQ(2, Shaders_FindByName("empty"));
    EXPECT_EQ(-1, Shaders_FindByName("skipped"));
    EXPECT_EQ(1.0, Do("shader_is_compiled", {0.0}).real);
    EXPECT_EQ(0.0, Do("shader_is_compiled", {1.0}).real);
    EXPECT_EQ(0.0, Do("shader_is_compiled", {2.0}).real);

    const CShader* broken = Shaders_Get(1);
    ASSERT_NE(nullptr, broken->errorText);
    EXPECT_NE(nullptr, strstr(broken->errorText, "error")) << broken->errorText;
    EXPECT_EQ(1, broken->stageFlag) << "the fragment stage failed";
    EXPECT_EQ(-1, broken->programIndex);
    EXPECT_NE(std::string::npos, log.Text().find(std::string("Copying error ") + broken->errorText));
    EXPECT_STREQ("Invalid shader", Shaders_Get(2)->errorText);
    EXPECT_NE(std::string::npos,
              log.Text().find("Invalid shader (is it marked as incompatible type for this target?) \"empty\":\n"));
    EXPECT_EQ(nullptr, Shaders_Get(0)->errorText);

    EXPECT_EQ("Illegal shader handle", ErrorOf("shader_set", {5.0}));
    EXPECT_EQ("Illegal shader handle", ErrorOf("shader_is_compiled", {5.0}));
    EXPECT_EQ("Illegal shader index 5", ErrorOf("shader_get_name", {5.0}));
    EXPECT_EQ("broken", Do("shader_get_name", {1.0}).text);
    EXPECT_EQ(-1.0, Do("shader_current").real);

    // The good one colours by itself; the broken one is selected with no program: the built-in
    // shaders draw the vertex colour.
    Do("shader_set", {0.0});
    EXPECT_EQ(0.0, Do("shader_current").real);
    // The vertices carry another colour than the green the shader writes, so a green pixel proves
    // that the shader ran and not the built-in one.
    ClearTo(0xFF000000);
    Triangle(0, 0, 0xFFFF0000);
    EXPECT_EQ(0x00FF00u, ScreenPixel(5, 5) & 0xFFFFFF);
    Do("shader_set", {1.0});
    EXPECT_EQ(1.0, Do("shader_current").real);
    // Drawn over the green triangle without a clear, so the changed pixel can only come from this
    // draw.
    Triangle(0, 0, 0xFFFF0000);
    EXPECT_EQ(0xFF0000u, ScreenPixel(5, 5) & 0xFFFFFF) << "the built-in shaders draw on";
    Do("shader_set", {-1.0});
    EXPECT_EQ(-1.0, Do("shader_current").real);

    // Loading the chunk again while a shader is current leaves nothing pointing at the old
    // records (the sanitizer sees any use of them).
    Do("shader_set", {0.0});
    m_image.Load({{"again", kMatrixVS, Fragment("", "vec4(0.0, 0.0, 1.0, 1.0)")}});
    EXPECT_EQ(nullptr, Shaders_GetCurrent());
    EXPECT_EQ(nullptr, Shaders_GetPending());
    EXPECT_EQ(-1.0, Do("shader_current").real);
    // White vertices tell the cases apart: the built-in shaders give white, the freed "good"
    // shader would give green and "again" gives blue.
    Triangle(0, 0, 0xFFFFFFFF);
    EXPECT_EQ(0xFFFFFFu, ScreenPixel(5, 5) & 0xFFFFFF);
    Do("shader_set", {0.0});
    Triangle(0, 0, 0xFFFFFFFF);
    EXPECT_EQ(0xFF0000u, ScreenPixel(5, 5) & 0xFFFFFF) << "the new record draws (blue in the low byte)";
}

TEST_F(ShaderAssetTest, AUniformColoursTheQuadAndTheMatricesFollowMatrixSet)
{
    m_image.Load({{"tint", kMatrixVS, Fragment("uniform vec4 u_Colour;\n", "u_Colour")}});
    Do("shader_set", {0.0});
    const double u = Do("shader_get_uniform", {0.0, "u_Colour"}).real;
    ASSERT_GE(u, 0.0);
    // A name the shader lacks gives -1, while an unknown shader id raises an error.
    EXPECT_EQ(-1.0, Do("shader_get_uniform", {0.0, "u_Missing"}).real);
    Do("shader_set_uniform_f", {u, 1.0, 0.0, 1.0, 1.0});
    ClearTo(0xFF000000);
    Triangle(0, 0, 0xFFFFFFFF);
    EXPECT_EQ(0xFF00FFu, ScreenPixel(5, 5) & 0xFFFFFF);

    // A world translation set by script reaches "lc_Matrices" of the current shader.
    ClearTo(0xFF000000);
    // The translation sits in elements 12 to 14 of the sixteen, here 100, 50 and 0. The triangle
    // at (0, 0) therefore appears at (100, 50), leaving (5, 5) black and covering (105, 55).
    Do("matrix_set", {2.0, Array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 50, 0, 1})});
    Triangle(0, 0, 0xFFFFFFFF);
    EXPECT_EQ(0u, ScreenPixel(5, 5) & 0xFFFFFF);
    EXPECT_EQ(0xFF00FFu, ScreenPixel(105, 55) & 0xFFFFFF);
    const fnkit::Result world = Do("matrix_get", {2.0});
    ASSERT_EQ(VALUE_ARRAY, world.kind);
    EXPECT_EQ(100.0, world.raw.pArray->m_pArray[12].val);
    // The result is const, so a copy is handed to FreeValue. This must come after the last read of
    // the array.
    RValue raw = world.raw;
    FreeValue(&raw);
}

TEST_F(ShaderAssetTest, ASecondSamplerTakesTheTextureOfItsStage)
{
    // The fragment takes its colour from the second sampler but its alpha from the base one. Using
    // both keeps the GLSL compiler from dropping either, so both get a stage.
    m_image.Load({{"second", kMatrixVS,
                   Fragment("uniform sampler2D lc_BaseTexture;\nuniform sampler2D u_Second;\n",
                            "vec4(texture2D(u_Second, vec2(0.5)).rgb, texture2D(lc_BaseTexture, vec2(0.5)).a)")}});
    std::vector<uint8_t> green(4 * 4 * 4);
    // Only bytes 1 and 3 of each pixel are set, green and alpha. They sit in the same place in
    // RGBA and BGRA order, so the test does not depend on which is used.
    for (size_t i = 0; i < green.size(); i += 4)
    {
        green[i + 1] = 255;
        green[i + 3] = 255;
    }
    const int32_t texture = CreateTextureFromPixels(4, 4, green.data(), int(green.size()));
    ASSERT_GE(texture, 0);
    Do("shader_set", {0.0});
    EXPECT_EQ(0, Shaders_Get(0)->baseTextureStage);
    const double stage = Do("shader_get_sampler_index", {0.0, "u_Second"}).real;
    EXPECT_EQ(1.0, stage);
    EXPECT_EQ(-1.0, Do("shader_get_sampler_index", {0.0, "u_None"}).real);
    Do("texture_set_stage", {stage, double(texture)});
    ClearTo(0xFF000000);
    Triangle(0, 0, 0xFFFFFFFF);
    EXPECT_EQ(0x00FF00u, ScreenPixel(5, 5) & 0xFFFFFF);
    Do("texture_set_stage", {stage, -1.0});
    Triangle(0, 0, 0xFFFFFFFF);
    EXPECT_EQ(0xFFFFFFu, ScreenPixel(5, 5) & 0xFFFFFF) << "-1 binds the white texture";

    const int32_t wide = CreateBlankTexture(256, 16, false, 0, 0);
    // Both sizes are powers of two, so 1/256 and 1/16 are exact and can be compared without a
    // tolerance.
    EXPECT_EQ(0.00390625, Do("texture_get_texel_width", {double(wide)}).real);
    EXPECT_EQ(1.0 / 16.0, Do("texture_get_texel_height", {double(wide)}).real);
    EXPECT_EQ(1.0, Do("texture_get_texel_width", {-1.0}).real);
    EXPECT_EQ(1.0, Do("texture_get_texel_width", {double(g_TextureTableCount + 1000)}).real)
        << "a value that names no entry is never read";
    FreeTexture(wide);
    FreeTexture(texture);
}

TEST_F(ShaderAssetTest, LightsAndAmbientReachTheNewShaderAsTheLightBuiltInsDefinedThem)
{
    const char* lights = "uniform vec4 lc_Lights_Direction[8];\nuniform vec4 lc_Lights_Colour[8];\n"
                         "uniform vec4 lc_Lights_PosRange[8];\nuniform vec4 lc_AmbientColour;\n"
                         "uniform bool lc_LightingEnabled;\n";
    // The sum touches every uniform and the last element of each array. A uniform that adds
    // nothing to the output may be removed by the GLSL compiler, and a shortened array would have
    // no location for its later elements.
    const char* sum = "lc_Lights_Direction[0] + lc_Lights_Direction[7] + lc_Lights_Colour[0] + lc_Lights_Colour[7] + "
                      "lc_Lights_PosRange[0] + lc_Lights_PosRange[7] + lc_AmbientColour + "
                      "vec4(lc_LightingEnabled ? 1.0 : 0.0)";
    // The lit shader has no "lc_Matrices": nothing else binds its program before the light uploads.
    m_image.Load({{"other", kMatrixVS, Fragment("uniform vec4 lc_AmbientColour;\n", "lc_AmbientColour")},
                  {"lit", kPlainVS, Fragment(lights, sum)},
                  {"short", kPlainVS,
                   Fragment("uniform vec4 lc_Lights_Direction[2];\nuniform vec3 lc_AmbientColour;\n",
                            "lc_Lights_Direction[1] + vec4(lc_AmbientColour, 1.0)")}});
    // Light 0 points along (0, 0, 2); negated and brought to length one it arrives as (0, 0, -1)
    // with 1 in the fourth place. Its colour 0x0000FF is red, as red is the low byte.
    Do("draw_light_define_direction", {0.0, 0.0, 0.0, 2.0, double(0x0000FF)});
    Do("draw_light_enable", {0.0, 1.0});
    // Light 1 is defined but never enabled. Its position and range still reach the shader, while
    // its colour arrives as zeros.
    Do("draw_light_define_point", {1.0, 10.0, 20.0, 30.0, 40.0, double(0x00FF00)});
    Do("draw_light_define_direction", {2.0, 3.0, 0.0, 0.0, double(0xFF0000)});
    Do("draw_light_enable", {2.0, 1.0});
    // Red is again the low byte: 0x10, 0x20, 0x40 and 0x80 give 16, 32, 64 and 128 over 255, four
    // different values that would show any swapped channel.
    Do("draw_light_define_ambient", {double(0x80402010u)});
    Do("draw_set_lighting", {1.0});
    // Another shader is selected first, so that the lights must be sent to the newly selected
    // program and not to the one bound before it.
    Do("shader_set", {0.0});
    Do("shader_set", {1.0});

    float v[32];
    Uniform(1, "lc_Lights_Direction", v);
    EXPECT_EQ((std::vector<float>{0, 0, -1, 1}), std::vector<float>(v, v + 4)) << "negated and normalised";
    EXPECT_EQ((std::vector<float>{-1, 0, 0, 1}), Floats(1, "lc_Lights_Direction[2]", 4));
    EXPECT_EQ((std::vector<float>{0, 0, 0, 0}), Floats(1, "lc_Lights_Direction[1]", 4)) << "a point light";
    EXPECT_EQ((std::vector<float>{1, 0, 0, 1}), Floats(1, "lc_Lights_Colour[0]", 4));
    EXPECT_EQ((std::vector<float>{0, 0, 0, 0}), Floats(1, "lc_Lights_Colour[1]", 4)) << "disabled: black, alpha 0";
    EXPECT_EQ((std::vector<float>{0, 0, 1, 1}), Floats(1, "lc_Lights_Colour[2]", 4));
    EXPECT_EQ((std::vector<float>{10, 20, 30, 40}), Floats(1, "lc_Lights_PosRange[1]", 4));
    const std::vector<float> ambient = Floats(1, "lc_AmbientColour", 4);
    EXPECT_FLOAT_EQ(16.0f / 255.0f, ambient[0]);
    EXPECT_FLOAT_EQ(32.0f / 255.0f, ambient[1]);
    EXPECT_FLOAT_EQ(64.0f / 255.0f, ambient[2]);
    EXPECT_FLOAT_EQ(128.0f / 255.0f, ambient[3]);
    EXPECT_EQ(std::vector<int>{1}, UniformInts(1, "lc_LightingEnabled", 1));

    // Arrays shorter than the engine's take what they hold, silently; a script still hears of it.
    EXPECT_EQ("", ScriptErrorOf([] { Do("shader_set", {2.0}); }));
    // Element 1 belongs to the point light, which has no direction, so zeros are expected here;
    // element 0 below shows that the upload took place.
    EXPECT_EQ((std::vector<float>{0, 0, 0, 0}), Floats(2, "lc_Lights_Direction[1]", 4));
    EXPECT_EQ((std::vector<float>{0, 0, -1, 1}), Floats(2, "lc_Lights_Direction[0]", 4));
    // The shader declares a vec3, so only the first three ambient values are taken; the last of
    // them is 0x40, or 64.
    EXPECT_FLOAT_EQ(64.0f / 255.0f, Floats(2, "lc_AmbientColour", 3)[2]);
    const double u = Do("shader_get_uniform", {2.0, "lc_Lights_Direction"}).real;
    // The array is vec4[2] and holds eight floats, so nine are one too many.
    EXPECT_EQ("shader_set_uniform_f_array: Array too large for shader",
              ErrorOf("shader_set_uniform_f_array", {u, Array({1, 2, 3, 4, 5, 6, 7, 8, 9})}));
}

TEST_F(ShaderAssetTest, ALayerShaderColoursItsLayerAndIsResetAfterIt)
{
    m_image.Load({{"layer", kMatrixVS, Fragment("", "vec4(0.0, 0.0, 1.0, 1.0)")}});
    ClearTo(0xFF000000);
    // The two triangles stand apart, so both pixels can be read after the layer is over: the first
    // in the layer's blue, the second in its own white.
    Layer_ApplyShader(0);
    Triangle(0, 0, 0xFFFFFFFF);
    Layer_ResetShader(0);
    Triangle(100, 0, 0xFFFFFFFF);
    EXPECT_EQ(0xFF0000u, ScreenPixel(5, 5) & 0xFFFFFF);
    EXPECT_EQ(0xFFFFFFu, ScreenPixel(105, 5) & 0xFFFFFF);
    EXPECT_EQ(nullptr, Shaders_GetCurrent());
    Layer_ApplyShader(9); // no such shader: nothing selected, nothing raised
    EXPECT_EQ(nullptr, Shaders_GetCurrent());
}

TEST_F(ShaderAssetTest, UniformBuiltInsSendWhatTheUniformHoldsAndRaiseOnBadArrays)
{
    // The fragment expression below uses the last element of each array, which keeps all elements
    // active and gives each a location to read back.
    const char* decl = "uniform vec2 u_Pair;\nuniform vec4 u_Array[4];\nuniform mat4 u_Mats[3];\nuniform ivec2 u_Ints;\n"
                       "uniform vec4 u_Four;\n";
    m_image.Load({{"table", kMatrixVS,
                   Fragment(decl, "vec4(u_Pair, 0.0, 0.0) + u_Array[0] + u_Array[3] + u_Mats[0][0] + u_Mats[2][3] + "
                                  "vec4(u_Ints, 0.0, 0.0) + u_Four")}});
    Do("shader_set", {0.0});
    auto index = [](const char* name) { return Do("shader_get_uniform", {0.0, name}).real; };
    const double pair = index("u_Pair"), array = index("u_Array"), mats = index("u_Mats"), ints = index("u_Ints"),
                 four = index("u_Four");

    Do("shader_set_uniform_f", {pair, 1.0, 2.0, 3.0});
    EXPECT_EQ((std::vector<float>{1, 2}), Floats(0, "u_Pair", 2)) << "the third value is dropped";
    Do("shader_set_uniform_f", {four, 9.0, 8.0, 7.0, 6.0});
    // The uniform is filled by the line before, so a call without values that sent zeros would be
    // noticed.
    Do("shader_set_uniform_f", {four});
    EXPECT_EQ((std::vector<float>{9, 8, 7, 6}), Floats(0, "u_Four", 4)) << "no values send nothing";
    // Five values fill the first vec4 and one component of the second; the other three components
    // are sent as zero.
    Do("shader_set_uniform_f_array", {array, Array({1, 2, 3, 4, 5})});
    EXPECT_EQ((std::vector<float>{5, 0, 0, 0}), Floats(0, "u_Array[1]", 4)) << "a partial element padded";
    // Fractions are cut towards zero, so 5.9 becomes 5 and -1.5 becomes -1, not -2.
    Do("shader_set_uniform_i", {ints, 5.9, -1.5});
    EXPECT_EQ((std::vector<int>{5, -1}), UniformInts(0, "u_Ints", 2));
    Do("shader_set_uniform_i_array", {ints, Array({3.7, -2.2})});
    EXPECT_EQ((std::vector<int>{3, -2}), UniformInts(0, "u_Ints", 2));
    // 33 is two matrices of 16 and one value over. As value i is i + 1, the last float of the
    // second matrix is 32.
    std::vector<double> thirtyThree(33);
    for (size_t i = 0; i < thirtyThree.size(); ++i) thirtyThree[i] = double(i + 1);
    Do("shader_set_uniform_matrix_array", {mats, Array(thirtyThree)});
    EXPECT_EQ(32.0f, Floats(0, "u_Mats[1]", 16)[15]) << "two whole matrices";
    EXPECT_EQ(0.0f, Floats(0, "u_Mats[2]", 16)[0]) << "the 33rd value starts none";
    // -1 is what shader_get_uniform gives for a missing name, so a script may pass it on to the
    // setters.
    Do("shader_set_uniform_f", {-1.0, 1.0});
    Do("shader_set_uniform_f_array", {-1.0, Array({1})});

    struct Case
    {
        const char* name;
        std::vector<fnkit::Arg> args;
        const char* error;
    };
    // The counts sit just past the limits: vec4[4] holds 16 floats, so 17 are too many, and 15
    // values do not make up one matrix.
    const std::vector<Case> errors = {
        {"shader_set_uniform_f_array", {array, Array({})}, "Illegal array count"},
        {"shader_set_uniform_f_array", {array, 5.0}, "Illegal argument type"},
        {"shader_set_uniform_f_array", {array, Array(std::vector<double>(17, 1.0))},
         "shader_set_uniform_f_array: Array too large for shader"},
        {"shader_set_uniform_i_array", {ints, Array({})}, "Illegal array count"},
        {"shader_set_uniform_i_array", {ints, "text"}, "Illegal argument type"},
        {"shader_set_uniform_matrix_array", {mats, Array(std::vector<double>(15, 1.0))}, "Illegal array count"},
        {"shader_set_uniform_matrix_array", {mats, 1.0}, "Illegal argument type"},
        {"shader_get_uniform", {7.0, "u_Pair"}, "Illegal shader handle"},
        {"shader_get_sampler_index", {-2.0, "x"}, "Illegal shader handle"},
    };
    for (const Case& c : errors) EXPECT_EQ(c.error, ErrorOf(c.name, c.args)) << c.name;
    EXPECT_EQ(1.0, Do("shaders_are_supported").real);

    // Selecting the current shader again leaves the batch alone; a reset draws it.
    auto* v = static_cast<VertexPC*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 3));
    // The vertices share one point and cover no pixels, since only the batch counter matters.
    // There is no flush, unlike in Triangle, so the batch stays open for the calls below.
    v[0] = v[1] = v[2] = VertexPC{0, 0, 0, 0};
    const int32_t batches = g_FrameBatchCount;
    Do("shader_set", {0.0});
    EXPECT_EQ(batches, g_FrameBatchCount);
    Do("shader_reset", {0.0});
    // The reset has to draw the waiting vertices before the shader changes, which adds exactly one
    // batch.
    EXPECT_EQ(batches + 1, g_FrameBatchCount);
}
} // namespace
