// The matrix, light and GPU-state built-ins: their tables as data, and what they do to pixels.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Buffer/Buffer_VertexFormat.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_GPU.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_RenderStateM.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_DS_Services.h"
#include "Function_TestKit.h"

namespace
{
// Finds a built-in by its script name. GPU_RegisterBuiltins goes along as the group the name
// belongs to.
TRoutine Fn(const char* name)
{
    return fnkit::Registered(name, GPU_RegisterBuiltins);
}

// A call's result (arrays read out and released) and the text of the error it raised, if any.
struct Outcome
{
    // Empty when the call raised nothing. A refused call fills it and may still leave a number in
    // real.
    std::string error;
    double real = 0;
    std::vector<double> array;
};

// Declared ahead because the overload that takes a name forwards to this one.
Outcome Try(TRoutine routine, std::vector<fnkit::Arg> args = {});

Outcome Try(const char* name, std::vector<fnkit::Arg> args = {})
{
    return Try(Fn(name), std::move(args));
}

// Runs a routine the way a script call would and turns a raised error into text. The arguments are
// not freed here, which is what lets one Array() value serve several calls, as translate and scale
// do in the matrix tests.
Outcome Try(TRoutine routine, std::vector<fnkit::Arg> args)
{
    std::vector<RValue> values;
    for (const fnkit::Arg& a : args) values.push_back(a.value);
    // One undefined value follows the arguments and is not counted in the number passed on. With
    // an empty list data() still points at a valid element, so a routine that looks at its first
    // argument reads an undefined value.
    values.emplace_back();
    SetUndefined(&values.back());
    RValue result;
    SetUndefined(&result);
    Outcome out;
    try
    {
        // Whatever the routine stored in result before raising an error is kept. The getter test
        // relies on this to check the value a refused call leaves behind.
        routine(result, nullptr, nullptr, int32_t(args.size()), values.data());
    }
    catch (const ZVLCXException& e)
    {
        out.error = e.Text();
    }
    // Runs after a normal return and after a caught error alike, so scratch memory does not pile
    // up over the long tables.
    ScratchReset();
    out.real = result.val;
    if ((result.kind & KIND_MASK) == VALUE_ARRAY && result.pArray != nullptr)
    {
        // The elements are copied out as numbers before the array is released, so an Outcome owns
        // no script values.
        for (int32_t i = 0; i < result.pArray->m_length; ++i) out.array.push_back(result.pArray->m_pArray[i].val);
        FreeValue(&result);
    }
    return out;
}

// Wraps numbers as a script array argument. The Arg is first built from a plain 0.0, then its
// value is replaced by the array.
fnkit::Arg Array(const std::vector<double>& values)
{
    RValue r;
    SetUndefined(&r);
    MakeRealArrayResult(r, int32_t(values.size()), values.data());
    fnkit::Arg a(0.0);
    a.value = r;
    return a;
}

// Sixteen numbers, row after row. Vectors multiply from the left in these tests, so a translation
// sits in elements 12, 13 and 14.
std::vector<double> Identity()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// The size is asserted first because a call that raised an error returns an empty array. The 1e-5
// leaves room for single-precision results against expectations worked out in double.
void ExpectMatrixNear(const std::vector<double>& expected, const std::vector<double>& actual)
{
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(expected[i], actual[i], 1e-5) << "element " << i;
}

// The matrix stack and the lights outlive a single test, so both are reset before and after it.
class MatrixBuiltins : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Fn("matrix_get");
        Try("matrix_stack_clear");
        ShaderLights_Reset();
    }
    void TearDown() override
    {
        Try("matrix_stack_clear");
        ShaderLights_Reset();
    }
};

// Checks matrix_build against matrices written out by hand, then the order of multiplication, then
// the error texts. With a y rotation of 30 degrees and an x scale of 2 the doubling falls on
// elements 0 and 8, the x column, so scaling comes after rotation. In the second row the
// translation stays 10, 20, 30 beside scales of 2, 3 and 4, so translation comes last.
TEST_F(MatrixBuiltins, BuildsAgreeWithHandComputationAndMultiplyAppliesTheFirstFirst)
{
    // (x, y, z, rotations, scales) against the matrix worked out by hand.
    const float a = 30.0f * 0.017453292f;
    const double c = std::cos(a), s = std::sin(a);
    const struct
    {
        std::vector<double> args, expected;
    } cases[] = {
        {{0, 0, 0, 0, 0, 90, 1, 1, 1}, {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {{10, 20, 30, 0, 0, 0, 2, 3, 4}, {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 10, 20, 30, 1}},
        {{0, 0, 0, 30, 0, 0, 1, 1, 1}, {1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, 0, 0, 0, 1}},
        {{0, 0, 0, 0, 30, 0, 2, 1, 1}, {2 * c, 0, s, 0, 0, 1, 0, 0, -2 * s, 0, c, 0, 0, 0, 0, 1}},
    };
    for (const auto& k : cases)
    {
        // The iterator range turns the nine numbers into arguments one by one.
        std::vector<fnkit::Arg> args(k.args.begin(), k.args.end());
        ExpectMatrixNear(k.expected, Try("matrix_build", args).array);
    }
    EXPECT_EQ("Illegal argument count or type", Try("matrix_build", {1.0, 2.0}).error);

    const fnkit::Arg translate = Array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1});
    const fnkit::Arg scale = Array({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
    // Element 12 is the x translation. Moving by 5 and then doubling gives 10; doubling first and
    // then moving leaves 5.
    EXPECT_EQ(10.0, Try("matrix_multiply", {translate, scale}).array.at(12)) << "translate first, then scale";
    EXPECT_EQ(5.0, Try("matrix_multiply", {scale, translate}).array.at(12));
    EXPECT_EQ((std::vector<double>{7, 2, 3}), Try("matrix_transform_vertex", {translate, 2.0, 2.0, 3.0}).array);
    EXPECT_EQ((std::vector<double>{2, 2, 3}), Try("matrix_transform_vertex", {Array(Identity()), 2.0, 2.0, 3.0}).array);
    EXPECT_EQ(Identity(), Try("matrix_build_identity").array);

    const struct
    {
        // Bad calls with the exact text each must raise. They cover a wrong count, a wrong type,
        // an array of the wrong length, an unknown matrix type and zero sizes for a projection.
        const char* name;
        std::vector<fnkit::Arg> args;
        const char* error;
    } errors[] = {
        {"matrix_multiply", {translate}, "Illegal argument count expected 2 got 1"},
        {"matrix_multiply", {translate, 3.0}, "Illegal argument type expected array"},
        {"matrix_multiply", {translate, Array({1, 2})}, "Illegal matrix expected array with 16 elements"},
        {"matrix_transform_vertex", {1.0, 0.0, 0.0, 0.0}, "Illegal argument type"},
        {"matrix_transform_vertex", {Array({1, 2, 3}), 0.0, 0.0, 0.0}, "Illegal matrix"},
        {"matrix_get", {3.0}, "Illegal matrix type"},
        {"matrix_set", {2.0}, "Illegal argument type"},
        {"matrix_set", {5.0, translate}, "Illegal matrix type"},
        {"matrix_set", {2.0, 1.0}, "Illegal argument type, expecting matrix"},
        {"matrix_set", {2.0, Array({1, 2})}, "Illegal matrix"},
        {"matrix_build_projection_perspective", {0.0, 1.0, 1.0, 10.0},
         "matrix_build_projection_perspective() - can't have width or height of zero"},
        {"matrix_build_projection_perspective_fov", {60.0, 0.0, 1.0, 10.0},
         "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero"},
    };
    for (const auto& e : errors) EXPECT_EQ(e.error, Try(e.name, e.args).error) << e.name;
}

// Follows the stack from empty to full and back. A push multiplies the new matrix onto the top:
// with scale 3 below and a translation of 1 pushed, element 12 becomes 1 * 3 = 3.
TEST_F(MatrixBuiltins, TheStackHoldsFiftyPushesAndARefusedPushChangesNothing)
{
    EXPECT_EQ(1.0, Try("matrix_stack_is_empty").real);
    const fnkit::Arg translate = Array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1});
    const fnkit::Arg scale = Array({3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1});
    Try("matrix_stack_push", {scale});
    EXPECT_EQ(0.0, Try("matrix_stack_is_empty").real);
    Try("matrix_stack_push", {translate});
    EXPECT_EQ(3.0, Try("matrix_stack_top").array.at(12)) << "the pushed matrix applies before the stack's";

    // A refused argument leaves the top where it was, over the matrix it held.
    const std::vector<double> before = Try("matrix_stack_top").array;
    // Three ways to be refused: a number, an array of three elements, and two matrices at once.
    // The comparison with before shows that neither the depth nor the contents moved.
    EXPECT_EQ("matrix_stack_push() - argument must be matrix", Try("matrix_stack_push", {4.0}).error);
    EXPECT_EQ("matrix_stack_push() - matrix not valid", Try("matrix_stack_push", {Array({1, 2, 3})}).error);
    EXPECT_EQ("matrix_stack_push() - argument must be matrix", Try("matrix_stack_push", {translate, scale}).error);
    EXPECT_EQ(before, Try("matrix_stack_top").array);
    Try("matrix_stack_pop");
    // The top is the scale matrix again, which has no translation.
    EXPECT_EQ(0.0, Try("matrix_stack_top").array.at(12)) << "one pop undoes one push";

    Try("matrix_stack_clear");
    // A push without an argument is allowed and uses up an entry. Fifty succeed after a clear and
    // the next one raises the error.
    for (int i = 0; i < 50; ++i) ASSERT_EQ("", Try("matrix_stack_push").error) << i;
    EXPECT_EQ("matrix_stack_push() - stack is full", Try("matrix_stack_push").error);
    Try("matrix_stack_clear");
    EXPECT_EQ(1.0, Try("matrix_stack_is_empty").real);
    // matrix_stack_set overwrites the top without adding an entry. Here it changes the base, so
    // the pop that follows has nothing below to return to and puts the identity there.
    Try("matrix_stack_set", {scale});
    Try("matrix_stack_pop");
    EXPECT_EQ(Identity(), Try("matrix_stack_top").array) << "a pop on the base entry resets it";
    EXPECT_EQ("matrix_stack_set() - expects matrix", Try("matrix_stack_set", {1.0}).error);
    EXPECT_EQ("matrix_stack_set() - Illegal matrix", Try("matrix_stack_set", {Array({1})}).error);
}

// draw_light_get returns seven numbers: enabled, kind (0 direction, 1 point), three coordinates,
// the range and the colour. A direction comes back reversed and at unit length, so (0, 0, 2) is
// read as (0, 0, -1).
TEST_F(MatrixBuiltins, LightsReportWhatWasDefined)
{
    // Red is the lowest byte of a colour. The lights report colours with a full alpha byte on top,
    // and opaque is that byte as a number: 255 * 2^24.
    const double red = double(0x0000FF), opaque = 255.0 * 16777216.0;
    Try("draw_light_define_direction", {0.0, 0.0, 0.0, 2.0, red});
    Try("draw_light_enable", {0.0, 1.0});
    EXPECT_EQ((std::vector<double>{1, 0, 0, 0, -1, 1, 255 + opaque}), Try("draw_light_get", {0.0}).array);
    Try("draw_light_define_point", {3.0, 10.0, 20.0, 30.0, 40.0, double(0x00FF00)});
    // Light 3 was defined but not enabled, hence the leading 0. Green is 255 in the second byte,
    // so 255 * 256 plus the alpha.
    EXPECT_EQ((std::vector<double>{0, 1, 10, 20, 30, 40, 255.0 * 256.0 + opaque}), Try("draw_light_get", {3.0}).array);
    EXPECT_EQ((std::vector<double>(7, 0.0)), Try("draw_light_get", {5.0}).array) << "never defined";
    // Scaling a zero vector to unit length would divide by zero; the expected direction is plain
    // zeros.
    Try("draw_light_define_direction", {6.0, 0.0, 0.0, 0.0, red});
    EXPECT_EQ((std::vector<double>{0, 0, 0, 0, 0, 1, 255 + opaque}), Try("draw_light_get", {6.0}).array)
        << "a zero vector keeps a zero direction";

    // The ambient colour is returned as an unsigned number, 4294967295 and not -1. The define
    // below keeps the top byte it was given, unlike the light colours, where alpha is filled in.
    EXPECT_EQ(double(0xFFFFFFFFu), Try("draw_light_get_ambient").real);
    Try("draw_light_define_ambient", {double(0x11223344)});
    EXPECT_EQ(double(0x11223344), Try("draw_light_get_ambient").real);
    EXPECT_EQ(0.0, Try("draw_get_lighting").real);
    Try("draw_set_lighting", {1.0});
    EXPECT_EQ(1.0, Try("draw_get_lighting").real);
    Try("draw_set_lighting", {0.0});

    // The two define calls and draw_light_enable share this text, while draw_light_get has
    // messages of its own. Both ends of the range are tried, with 8 and -1.
    const char* range = "Light index out of range - must be between 0 and 7 (inclusive)";
    EXPECT_EQ(range, Try("draw_light_define_point", {8.0, 0.0, 0.0, 0.0, 1.0, 0.0}).error);
    EXPECT_EQ(range, Try("draw_light_define_direction", {-1.0, 0.0, 0.0, 1.0, 0.0}).error);
    EXPECT_EQ(range, Try("draw_light_enable", {8.0, 1.0}).error);
    EXPECT_EQ("draw_light_get() - wrong number of arguments - should take light index", Try("draw_light_get").error);
    EXPECT_EQ("draw_light_get() - light index out of range", Try("draw_light_get", {8.0}).error);
}

// ---- GPU state ----

struct StateSnapshot
{
    // Raw 32-bit words as the render state manager holds them; float states such as the fog range
    // appear as their bit patterns.
    int32_t render[kRenderStateCount];
    int32_t sampler[kSamplerSlotCount];
};

// Copies the manager's arrays directly instead of asking the getters, so a setter test does not
// depend on a getter being right.
StateSnapshot Snapshot()
{
    StateSnapshot s;
    memcpy(s.render, g_RenderStateManager.currentRender, sizeof s.render);
    memcpy(s.sampler, g_RenderStateManager.currentSampler, sizeof s.sampler);
    return s;
}

// The states that differ from before, as "r<index>=<value>" and "s<stage>.<state>=<value>".
std::vector<std::string> Changes(const StateSnapshot& before)
{
    std::vector<std::string> out;
    const StateSnapshot now = Snapshot();
    for (int i = 0; i < kRenderStateCount; ++i)
        if (now.render[i] != before.render[i]) out.push_back("r" + std::to_string(i) + "=" + std::to_string(now.render[i]));
    // The sampler states of the eight stages lie in one flat array. Slot 3 * kSamplerStateCount +
    // 8 is therefore printed as stage 3, state 8: "s3.8".
    for (int k = 0; k < kSamplerSlotCount; ++k)
        if (now.sampler[k] != before.sampler[k])
            out.push_back("s" + std::to_string(k / kSamplerStateCount) + "." + std::to_string(k % kSamplerStateCount) +
                          "=" + std::to_string(now.sampler[k]));
    return out;
}

// The word a float state is stored as. 0.5f, for example, is 0x3F000000, printed as 1056964608.
// memcpy reads the bits without breaking the aliasing rules.
int32_t Bits(float f)
{
    int32_t b;
    memcpy(&b, &f, 4);
    return b;
}

// Every stage's states (in stage order) set to the value.
std::string AllStages(std::vector<int> states, int32_t value)
{
    // Builds the text that Join(Changes()) gives, so order and spacing must match it: stages
    // upwards, then states upwards, with a space after each entry. The states have to be passed in
    // rising order.
    std::string s;
    for (int stage = 0; stage < 8; ++stage)
        for (int state : states)
            s += "s" + std::to_string(stage) + "." + std::to_string(state) + "=" + std::to_string(value) + " ";
    return s;
}

// Leaves a space after the last entry too, which is why the expected strings end in one. No
// changes give an empty string.
std::string Join(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& x : v) s += x + " ";
    return s;
}

// The render state manager is shared by the whole process, so it returns to its starting values on
// both sides of a test.
class GPUStateBuiltins : public ::testing::Test
{
  protected:
    void SetUp() override { InitRenderState(); }
    void TearDown() override { InitRenderState(); }
};

// Each row makes one good call and one refused call and compares the whole state before and after.
// That catches a setter that writes the wrong state as well as one that writes too many.
TEST_F(GPUStateBuiltins, SettersTouchTheirStatesAndAWrongCountTouchesNone)
{
    // The setter fills in the alpha byte, so 0x123456 is stored as 0xFF123456. Changes prints
    // signed numbers, so the expected text is made from an int32_t and reads -15584170.
    const std::string fogColour = std::to_string(int32_t(0xFF123456u));
    const struct
    {
        const char* name;
        std::vector<fnkit::Arg> args;
        // Lists just the words whose value changed. A state that already held the value is absent,
        // so blend mode 1 shows r7 and r35 alone. The colour write flags are packed from bit 0
        // upwards: (1, 0, 1, 0) is 1 + 4 = 5, and (0, 1, 0, 1) is 2 + 8 = 10.
        std::string touched;
        // Arguments of a wrong count or array length, which must raise wrongText. A value out of
        // range is another matter: stage 9, or an anisotropy of 0 or 17, belongs in args with an
        // empty touched, because it is ignored without an error.
        std::vector<fnkit::Arg> wrong;
        const char* wrongText;
    } rows[] = {
        {"gpu_set_blendenable", {0.0}, "r12=0 ", {}, "gpu_set_blendenable() - wrong number of parameters (takes a single true\false parameter)"},
        {"gpu_set_ztestenable", {1.0}, "r1=1 ", {}, "gpu_set_ztestenable() - wrong number of parameters (takes a single true\false parameter)"},
        {"gpu_set_zfunc", {7.0}, "r9=7 ", {1.0, 2.0}, "gpu_set_zfunc() - should be passed a single parameter"},
        {"gpu_set_zwriteenable", {0.0}, "r4=0 ", {}, "gpu_set_zwriteenable() - wrong number of parameters (takes a single true\false parameter)"},
        {"gpu_set_cullmode", {2.0}, "r8=2 ", {}, "gpu_set_cullmode() - should be passed a single parameter"},
        {"gpu_set_alphatestenable", {1.0}, "r5=1 ", {}, "gpu_set_alphatestenable() - wrong number of parameters (takes a single true\false parameter)"},
        {"gpu_set_alphatestref", {300.0}, "r10=300 ", {}, "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)"},
        {"gpu_set_fog", {1.0, double(0x123456), 10.0, 100.0},
         "r13=1 r15=" + fogColour + " r17=" + std::to_string(Bits(10)) + " r18=" + std::to_string(Bits(100)) + " ",
         {1.0, 2.0}, "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))"},
        {"gpu_set_fog", {0.0, double(0x123456), 10.0, 100.0}, "", {Array({1, 2})}, "gpu_set_fog() - invalid array (must be 4 values)"},
        {"gpu_set_blendmode", {1.0}, "r7=2 r35=2 ", {}, "gpu_set_blendmode() - should be passed a single parameter"},
        {"gpu_set_blendmode", {3.0}, "r6=1 r7=4 r34=1 r35=4 ", {1.0, 1.0}, "gpu_set_blendmode() - should be passed a single parameter"},
        {"gpu_set_blendmode_ext", {2.0, 3.0}, "r6=2 r7=3 r34=2 r35=3 ", {1.0, 2.0, 3.0}, "gpu_set_blendmode_ext() - should be passed two parameters"},
        {"gpu_set_blendmode_ext", {Array({2, 3, 9})}, "r6=2 r7=3 r34=2 r35=3 ", {Array({2})}, "gpu_set_blendmode_ext() - invalid array (must be 2 values)"},
        {"gpu_set_blendmode_ext_sepalpha", {2.0, 3.0, 4.0, 1.0}, "r6=2 r7=3 r33=1 r34=4 r35=1 ", {1.0}, "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)"},
        {"gpu_set_blendmode_ext_sepalpha", {Array({2, 3, 4, 1})}, "r6=2 r7=3 r33=1 r34=4 r35=1 ", {1.0, 2.0}, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters"},
        {"gpu_set_colourwriteenable", {1.0, 0.0, 1.0, 0.0}, "r24=5 ", {1.0, 2.0}, "gpu_set_colourwriteenable() - should be passed four parameters"},
        {"gpu_set_colorwriteenable", {Array({0, 1, 0, 1})}, "r24=10 ", {Array({1})}, "gpu_set_colourwriteenable() - invalid array (must be 4 values)"},
        {"gpu_set_texfilter", {0.0}, AllStages({0, 1}, 0), {}, "gpu_set_texfilter() - should be passed a single parameter"},
        {"gpu_set_tex_filter_ext", {3.0, 0.0}, "s3.0=0 s3.1=0 ", {3.0}, "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"},
        {"gpu_set_texfilter_ext", {9.0, 0.0}, "", {}, "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"},
        {"gpu_set_tex_repeat", {1.0}, AllStages({2, 3}, 0), {}, "gpu_set_texrepeat() - should be passed a single parameter"},
        {"gpu_set_texrepeat_ext", {1.0, 1.0}, "s1.2=0 s1.3=0 ", {}, "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)"},
        {"gpu_set_tex_mip_filter", {2.0}, AllStages({4}, 2), {}, "gpu_set_texmipfilter() - should be passed a single parameter"},
        {"gpu_set_tex_mip_filter_ext", {0.0, 0.0}, "s0.4=0 ", {}, "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)"},
        {"gpu_set_tex_mip_bias", {0.5}, AllStages({7}, Bits(0.5f)), {}, "gpu_set_texmipbias() - should be passed a single parameter"},
        {"gpu_set_tex_mip_bias_ext", {7.0, 0.5}, "s7.7=" + std::to_string(Bits(0.5f)) + " ", {}, "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)"},
        {"gpu_set_tex_min_mip", {2.0}, AllStages({5}, Bits(2.0f)), {}, "gpu_set_texminmip() - should be passed a single parameter"},
        {"gpu_set_tex_min_mip_ext", {2.0, 2.0}, "s2.5=" + std::to_string(Bits(2.0f)) + " ", {}, "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)"},
        {"gpu_set_tex_max_mip", {4.0}, AllStages({6}, Bits(4.0f)), {}, "gpu_set_texmaxmip() - should be passed a single parameter"},
        {"gpu_set_tex_max_mip_ext", {2.0, 4.0}, "s2.6=" + std::to_string(Bits(4.0f)) + " ", {}, "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)"},
        {"gpu_set_tex_max_aniso", {4.0}, AllStages({8}, 4), {}, "gpu_set_texmaxaniso() - should be passed a single parameter"},
        {"gpu_set_tex_max_aniso", {0.0}, "", {}, "gpu_set_texmaxaniso() - should be passed a single parameter"},
        {"gpu_set_tex_max_aniso_ext", {5.0, 2.0}, "s5.8=2 ", {}, "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)"},
        {"gpu_set_tex_max_aniso_ext", {5.0, 17.0}, "", {}, "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)"},
        {"gpu_set_tex_mip_enable", {1.0}, AllStages({9}, 1), {}, "gpu_set_texmipenable() - should be passed a single parameter"},
        {"gpu_set_tex_mip_enable_ext", {4.0, 0.0}, "s4.9=0 ", {}, "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The expected changes are relative to the starting state, so the previous row's setting
        // has to be undone first.
        InitRenderState();
        StateSnapshot before = Snapshot();
        const Outcome set = Try(row.name, row.args);
        EXPECT_EQ("", set.error);
        EXPECT_EQ(-1.0, set.real);
        EXPECT_EQ(row.touched, Join(Changes(before)));
        // Taken again after the good call, so the refused call is measured from there.
        before = Snapshot();
        const Outcome wrong = Try(row.name, row.wrong);
        EXPECT_EQ(row.wrongText, wrong.error);
        EXPECT_EQ("", Join(Changes(before))) << "a refused call changes nothing";
    }
    const std::string text = Try("gpu_set_zwriteenable").error;
    // The literal is split after \x0c because a hex escape takes in as many hex digits as follow,
    // and the 'a' of "alse" is one.
    EXPECT_NE(std::string::npos, text.find("true\x0c" "alse")) << "a form feed stands for \\f";
    // A bad anisotropy is logged and not raised. The value is checked even though stage 9 does not
    // exist, and the text names the call without _ext.
    LogCapture log;
    Try("gpu_set_tex_max_aniso_ext", {9.0, 0.0});
    EXPECT_NE(std::string::npos, log.Text().find("gpu_set_tex_max_aniso() - value must be between 1 and 16"));
}

// Sets a few states away from their starting values, then calls the getters with a good and a
// wrong argument list. The settings for stage 3 show that the plain getters read another stage:
// gpu_get_tex_max_aniso gives 16 while stage 3 holds 8.
TEST_F(GPUStateBuiltins, GettersReadTheirStatesAndAWrongCountGivesTheStartValue)
{
    Try("gpu_set_blendmode", {2.0});
    Try("gpu_set_fog", {1.0, double(0x0000FF), 5.0, 50.0});
    Try("gpu_set_colourwriteenable", {1.0, 1.0, 0.0, 1.0});
    Try("gpu_set_tex_max_aniso_ext", {3.0, 8.0});
    Try("gpu_set_tex_min_mip_ext", {3.0, 1.5});
    Try("gpu_set_texrepeat_ext", {3.0, 1.0});
    Try("gpu_set_alphatestref", {77.0});
    const struct
    {
        const char* name;
        std::vector<fnkit::Arg> args;
        // Ignored for a getter that returns an array; those arrays are compared after the loop.
        double value;
        std::vector<fnkit::Arg> wrong;
        // What the result holds after the error, -1 for some getters and 0 for others. Try keeps
        // it although the routine raised.
        double start;
        const char* wrongText;
    } rows[] = {
        {"gpu_get_blendenable", {}, 1, {1.0}, 0, "gpu_get_blendenable() - shouldn't take any arguments"},
        {"gpu_get_ztestenable", {}, 0, {1.0}, 0, "gpu_get_ztestenable() - shouldn't take any arguments"},
        {"gpu_get_zfunc", {}, 4, {1.0}, 0, "gpu_get_zfunc() - shouldn't take any arguments"},
        {"gpu_get_zwriteenable", {}, 1, {1.0}, 0, "gpu_get_zwriteenable() - shouldn't take any arguments"},
        {"gpu_get_cullmode", {}, 0, {1.0}, 0, "gpu_get_cullmode() - shouldn't take any arguments"},
        {"gpu_get_alphatestenable", {}, 0, {1.0}, 0, "gpu_get_alphatestenable() - shouldn't take any arguments"},
        {"gpu_get_alphatestref", {}, 77, {1.0}, 0, "gpu_get_alphatestref() - shouldn't take any arguments"},
        {"gpu_get_blendmode", {}, 2, {1.0}, -1, "gpu_get_blendmode() - shouldn't take any arguments"},
        {"gpu_get_blendmode_ext", {}, 0, {1.0}, -1, "gpu_get_blendmode_ext() - shouldn't take any arguments"},
        {"gpu_get_blendmode_src", {}, 5, {1.0}, 0, "gpu_get_blendmode_src() - shouldn't take any arguments"},
        {"gpu_get_blendmode_dest", {}, 4, {1.0}, 0, "gpu_get_blendmode_dest() - shouldn't take any arguments"},
        {"gpu_get_blendmode_srcalpha", {}, 5, {1.0}, 0, "gpu_get_blendmode_srcalpha() - shouldn't take any arguments"},
        {"gpu_get_blendmode_destalpha", {}, 4, {1.0}, 0, "gpu_get_blendmode_destalpha() - shouldn't take any arguments"},
        {"gpu_get_colourwriteenable", {}, 0, {1.0}, 0, "gpu_get_colorwriteenable_r() - shouldn't take any arguments"},
        {"gpu_get_texfilter", {}, 1, {1.0}, 0, "gpu_get_texfilter() - shouldn't take any arguments"},
        {"gpu_get_tex_filter_ext", {3.0}, 1, {}, 0, "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"},
        {"gpu_get_texrepeat", {}, 0, {1.0}, 0, "gpu_get_texrepeat() - shouldn't take any arguments"},
        {"gpu_get_tex_repeat_ext", {3.0}, 1, {}, 0, "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
        {"gpu_get_tex_mip_filter", {}, 1, {1.0}, -1, "gpu_get_texmipfilter() - shouldn't take any arguments"},
        {"gpu_get_tex_mip_filter_ext", {3.0}, 1, {}, -1, "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index"},
        {"gpu_get_tex_mip_bias", {}, 0, {1.0}, -1, "gpu_get_texmipbias() - shouldn't take any parameters"},
        {"gpu_get_tex_mip_bias_ext", {3.0}, 0, {}, -1, "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index"},
        {"gpu_get_tex_min_mip", {}, 0, {1.0}, -1, "gpu_get_texminmip() - shouldn't take any parameters"},
        {"gpu_get_tex_min_mip_ext", {3.0}, 1.5, {}, -1, "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index"},
        {"gpu_get_tex_max_mip", {}, 16, {1.0}, -1, "gpu_get_texmaxmip() - shouldn't take any parameters"},
        {"gpu_get_tex_max_mip_ext", {3.0}, 16, {}, -1, "gpu_get_texmaxmip_ext() - should take stage index"},
        {"gpu_get_tex_max_aniso", {}, 16, {1.0}, -1, "gpu_get_texmaxaniso() - shouldn't take any parameters"},
        {"gpu_get_tex_max_aniso_ext", {3.0}, 8, {}, -1, "gpu_get_texmaxaniso_ext() - should take stage index"},
        {"gpu_get_tex_mip_enable", {}, 2, {1.0}, -1, "gpu_get_texmipenable() - shouldn't take any parameters"},
        {"gpu_get_tex_mip_enable_ext", {3.0}, 2, {}, -1, "gpu_get_texmipenable_ext() - should take stage index"},
        {"gpu_get_tex_max_aniso_ext", {8.0}, -1, {}, -1, "gpu_get_texmaxaniso_ext() - should take stage index"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const Outcome got = Try(row.name, row.args);
        EXPECT_EQ("", got.error);
        // gpu_get_blendmode_ext and gpu_get_colourwriteenable return arrays, for which real has no
        // meaning.
        if (got.array.empty())
        {
            EXPECT_EQ(row.value, got.real);
        }
        const Outcome wrong = Try(row.name, row.wrong);
        EXPECT_EQ(row.wrongText, wrong.error);
        EXPECT_EQ(row.start, wrong.real);
    }
    // Blend mode 2 set the factors 5 and 4, and the alpha pair received the same two.
    EXPECT_EQ((std::vector<double>{5, 4}), Try("gpu_get_blendmode_ext").array);
    EXPECT_EQ((std::vector<double>{5, 4, 5, 4}), Try("gpu_get_blendmode_ext_sepalpha").array);
    EXPECT_EQ((std::vector<double>{1, 1, 0, 1}), Try("gpu_get_colorwriteenable").array);
    // Unlike the getters in the table, gpu_get_fog takes extra arguments without an error. The
    // colour comes back as an unsigned number with its alpha filled in.
    EXPECT_EQ((std::vector<double>{1, double(0xFF0000FFu), 5, 50}), Try("gpu_get_fog", {1.0, 2.0}).array);
    Try("gpu_set_fog", {0.0, 0.0, 1.0, 2.0});
    EXPECT_EQ((std::vector<double>{0, double(0xFF0000FFu), 5, 50}), Try("gpu_get_fog").array)
        << "fog off keeps its colour and range";
    // These four factors match none of the named modes, so gpu_get_blendmode answers -1. The loop
    // then checks that modes 0 to 3 survive being set and read back.
    Try("gpu_set_blendmode_ext_sepalpha", {5.0, 6.0, 5.0, 2.0});
    EXPECT_EQ(-1.0, Try("gpu_get_blendmode").real);
    for (const double mode : {0.0, 1.0, 2.0, 3.0})
    {
        Try("gpu_set_blendmode", {mode});
        EXPECT_EQ(mode, Try("gpu_get_blendmode").real);
    }
}

// Saves the state to a ds_map, resets it and restores it, then applies small maps written by hand,
// and ends with the push and pop pair.
TEST_F(GPUStateBuiltins, TheStateMapHoldsEveryKeyAndRestoresEveryState)
{
    // A render state, a float sampler state and separate alpha factors are moved first, so that a
    // restore which skipped one of these kinds would show up.
    Try("gpu_set_fog", {1.0, double(0x00FF00), 3.0, 30.0});
    Try("gpu_set_tex_min_mip_ext", {3.0, 2.5});
    Try("gpu_set_blendmode_ext_sepalpha", {2.0, 3.0, 4.0, 1.0});
    const StateSnapshot saved = Snapshot();
    const int32_t map = int32_t(Try("gpu_get_state").real);
    CDS_Map* m = DS_GetMap(map);
    ASSERT_NE(nullptr, m);
    // Counts the keys of a full map. Adding or dropping a saved state changes this number.
    EXPECT_EQ(98, m->Size());
    RValue key;
    SetUndefined(&key);
    // Sampler keys end in their stage number, so this one belongs to stage 3. The map holds the
    // real number 2.5 and not its bit pattern.
    SetStringValue(&key, "mipmip3");
    const DsMapEntry* entry = m->Find(&key);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(2.5, entry->value.val);
    // The key owns its string, so it is freed before the next name is stored in it.
    FreeValue(&key);
    SetStringValue(&key, "fogcolor");
    EXPECT_EQ(double(0xFF00FF00u), m->Find(&key)->value.val) << "unsigned words";
    FreeValue(&key);

    // The state is reset and the cull mode changed, so gpu_set_state has real differences to undo
    // before the comparison with saved.
    InitRenderState();
    Try("gpu_set_cullmode", {1.0});
    EXPECT_EQ(-1.0, Try("gpu_set_state", {double(map)}).real);
    EXPECT_EQ("", Join(Changes(saved))) << "every state restored";
    // gpu_get_state creates a new map that the caller owns, so the test destroys it.
    DsMap_Destroy(map);

    InitRenderState();
    // A map need not be complete: states without a key keep their values. One key for stage 5
    // changes s5.8 and nothing else.
    const int32_t one = CreateDsMap(0);
    DsMap_AddReal(one, "maxaniso5", 4.0);
    DsMap_AddRealByRealKey(one, 7.0, 1.0); // a key that is no text names nothing
    StateSnapshot before = Snapshot();
    Try("gpu_set_state", {double(one)});
    EXPECT_EQ("s5.8=4 ", Join(Changes(before)));
    DsMap_Destroy(one);
    const int32_t bare = CreateDsMap(0);
    // Without a stage number at its end, a sampler key applies to stage 0.
    DsMap_AddReal(bare, "maxaniso", 3.0);
    DsMap_AddReal(bare, "zfunc", 2.0);
    before = Snapshot();
    Try("gpu_set_state", {double(bare)});
    EXPECT_EQ("r9=2 s0.8=3 ", Join(Changes(before)));
    DsMap_Destroy(bare);

    EXPECT_EQ("gpu_set_state() - wrong number of arguments - should take ds_map", Try("gpu_set_state").error);
    EXPECT_EQ("gpu_set_state() - ds_map index is invalid", Try("gpu_set_state", {9999.0}).error);

    InitRenderState();
    Try("gpu_push_state");
    // Changed between push and pop, so reading 4 afterwards shows that the pop brought back the
    // starting value.
    Try("gpu_set_zfunc", {1.0});
    Try("gpu_pop_state");
    EXPECT_EQ(4.0, Try("gpu_get_zfunc").real);
}

// ---- Pixels ----

class GPUStatePixels : public GLDeviceTest
{
  protected:
    // Lights and render states live on after a test, so the eight lights are disabled and reset
    // and the render state returns to its start.
    void TearDown() override
    {
        for (int i = 0; i < 8; ++i) Graphics_EnableLight(i, false);
        Graphics_ResetLights();
        InitRenderState();
        Graphics_Flush();
        ShaderLights_Reset();
    }

    // Draws one untextured triangle under the states now in force. The 16 bytes per vertex are
    // three floats and a colour. The flush makes it draw at once; otherwise a later state change
    // could still affect it. Pixel (5, 5) is inside, since 5 + 5 < 60.
    static void Triangle(float z, uint32_t colour)
    {
        auto* v = static_cast<VertexPC*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 3));
        v[0] = VertexPC{0, 0, z, colour};
        v[1] = VertexPC{60, 0, z, colour};
        v[2] = VertexPC{0, 60, z, colour};
        Graphics_Flush();
    }
    // Channel 0 is red, 1 green and 2 blue, from the lowest byte upwards.
    static int Channel(uint32_t pixel, int c) { return int((pixel >> (8 * c)) & 0xFF); }
};

// Sets states through the built-ins and reads back the pixel they produce. The steps share one
// device, so most undo their own setting before the next begins.
TEST_F(GPUStatePixels, BlendModesMasksAlphaTestAndDepthShowInThePixels)
{
    Fn("gpu_set_blendmode");
    // Source (50, 200, 0) at alpha 128 over (100, 100, 100).
    const uint32_t source = 0x8000C832;
    const double a = 128.0 / 255.0;
    const struct
    {
        // The expected colours come from the blend formulas. With a = 0.502, mode 0 gives a red of
        // 50 * 0.502 + 100 * 0.498, about 75. Mode 1 adds the source to the full background for
        // about 125. Mode 3 keeps 1 - 50/255 of the background, about 80. Mode 2 adds the source
        // to that, about 105.
        double mode;
        double r, g, b;
    } modes[] = {
        {0, 50 * a + 100 * (1 - a), 200 * a + 100 * (1 - a), 100 * (1 - a)},
        {1, 50 * a + 100, 200 * a + 100, 100},
        {3, 100 * (1 - 50 / 255.0), 100 * (1 - 200 / 255.0), 100},
        {2, 50 * a + 100 * (1 - 50 / 255.0), 200 * a + 100 * (1 - 200 / 255.0), 100},
    };
    for (const auto& m : modes)
    {
        SCOPED_TRACE(m.mode);
        // The result depends on what is already there, so the grey background of 100 per channel
        // is restored for every mode.
        ClearTo(0xFF646464);
        Try("gpu_set_blendmode", {m.mode});
        Triangle(0, source);
        const uint32_t p = ScreenPixel(5, 5);
        // Two steps of tolerance allow for rounding to eight bits.
        EXPECT_NEAR(m.r, Channel(p, 0), 2.0);
        EXPECT_NEAR(m.g, Channel(p, 1), 2.0);
        EXPECT_NEAR(m.b, Channel(p, 2), 2.0);
    }
    Try("gpu_set_blendmode", {0.0});

    ClearTo(0xFF646464);
    // Green and blue keep the 0x64 of the background and red becomes 0xFF, which reads as 0x6464FF
    // in blue, green, red order.
    Try("gpu_set_colourwriteenable", {1.0, 0.0, 0.0, 1.0});
    Triangle(0, 0xFFFFFFFF);
    EXPECT_EQ(0x6464FFu, ScreenPixel(5, 5) & 0xFFFFFF) << "only red written";
    Try("gpu_set_colourwriteenable", {1.0, 1.0, 1.0, 1.0});

    ClearTo(0xFF000000);
    Try("gpu_set_alphatestenable", {1.0});
    Try("gpu_set_alphatestref", {200.0});
    // With blending off, a triangle that passes the alpha test is written unmixed, so the pixel is
    // either pure black or pure white.
    Try("gpu_set_blendenable", {0.0});
    Triangle(0, 0x80FFFFFF);
    EXPECT_EQ(0u, ScreenPixel(5, 5) & 0xFFFFFF) << "alpha 128 is below the reference";
    // 0xF0 is alpha 240, above the reference of 200, so this one is drawn.
    Triangle(0, 0xF0FFFFFF);
    EXPECT_EQ(0xFFFFFFu, ScreenPixel(5, 5) & 0xFFFFFF);
    Try("gpu_set_alphatestenable", {0.0});

    // With the test and writes on, the nearer triangle wins in either order; with writes off the
    // later one always does.
    auto draw = [&](bool nearFirst) {
        ClearTo(0xFF000000);
        if (nearFirst)
        {
            // z = -10 is the nearer triangle and is red; the one at z = 10 is blue. Both cover the
            // pixel that is read.
            Triangle(-10, 0xFF0000FF);
            Triangle(10, 0xFFFF0000);
        }
        else
        {
            Triangle(10, 0xFFFF0000);
            Triangle(-10, 0xFF0000FF);
        }
        return ScreenPixel(5, 5) & 0xFFFFFF;
    };
    Try("gpu_set_ztestenable", {1.0});
    Try("gpu_set_zwriteenable", {1.0});
    const uint32_t first = draw(true), second = draw(false);
    EXPECT_EQ(first, second) << "the depth decides";
    Try("gpu_set_zwriteenable", {0.0});
    // Each triangle still passes the depth test, as nothing was recorded for it to fail against,
    // so swapping the order swaps the colour.
    EXPECT_NE(draw(true), draw(false)) << "no depth written: the order decides";
    Try("gpu_set_ztestenable", {0.0});
}

// Lights a triangle with the built-ins' directional light, first from vertices written in C++ and
// then from a vertex buffer built with the script functions, before and after freezing.
TEST_F(GPUStatePixels, ALitTriangleTakesNDotLOfTheLightsTheBuiltInsDefined)
{
    // Without ambient light the brightness comes from the enabled light alone.
    Try("draw_light_define_ambient", {0.0});
    Try("draw_light_define_direction", {0.0, 0.0, 0.6, -0.8, double(0xFFFFFF)});
    Try("draw_light_enable", {0.0, 1.0});
    // This light faces the triangle squarely. If it were counted, N.L would gain a full 1 and the
    // pixel would turn white instead of 0.8 grey.
    Try("draw_light_define_direction", {1.0, 0.0, 0.0, -1.0, double(0xFFFFFF)}); // defined, never enabled
    Try("draw_set_lighting", {1.0});
    ClearTo(0xFF000000);
    // 36 bytes per vertex: three floats of position, three of normal, four bytes of colour and two
    // floats of texture coordinate.
    auto* v = static_cast<VertexPNCT*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 36, 3));
    v[0] = VertexPNCT{0, 0, 0, 0, 0, 1, 0xFFFFFFFF, 0, 0};
    v[1] = VertexPNCT{200, 0, 0, 0, 0, 1, 0xFFFFFFFF, 0, 0};
    v[2] = VertexPNCT{0, 200, 0, 0, 0, 1, 0xFFFFFFFF, 0, 0};
    Graphics_Flush();
    // N = (0, 0, 1) against the light's reversed direction (0, -0.6, 0.8): 0.8 of white.
    const uint32_t p = ScreenPixel(20, 20);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(0.8 * 255, Channel(p, c), 3.0) << std::hex << p;

    // The same triangle built by a script in a vertex buffer, submitted as it is and frozen into
    // a buffer object; a normal tilted off the light darkens it to N.L by hand.
    Try(F_VertexFormatBegin);
    // The order in which the format's elements are added is the order in which the loop below must
    // write them for each vertex: position, normal, colour, texture coordinate.
    Try(F_VertexFormatAddPosition3D);
    Try(F_VertexFormatAddNormal);
    Try(F_VertexFormatAddColour);
    Try(F_VertexFormatAddTexcoord);
    const double format = Try(F_VertexFormatEnd).real;
    const double nx = 0.0, ny = 0.6, nz = 0.8; // N.L = 0.6 * -0.6 + 0.8 * 0.8 = 0.28
    const double buffer = Try(F_VertexCreateBuffer).real;
    Try(F_VertexBegin, {buffer, format});
    for (const auto& xy : {std::pair{0.0, 0.0}, std::pair{200.0, 0.0}, std::pair{0.0, 200.0}})
    {
        Try(F_VertexPosition3D, {buffer, xy.first, xy.second, 0.0});
        Try(F_VertexNormal, {buffer, nx, ny, nz});
        Try(F_VertexColour, {buffer, double(0xFFFFFF), 1.0});
        Try(F_VertexTexcoord, {buffer, 0.0, 0.0});
    }
    Try(F_VertexEnd, {buffer});
    // Gives 0.28 * 255, about 71, clearly apart from the 204 of the first triangle.
    const double byHand = (nx * 0.0 + ny * -0.6 + nz * 0.8) * 255;
    // The unfrozen pass has to come first, as the same buffer is frozen for the second one.
    for (bool frozen : {false, true})
    {
        SCOPED_TRACE(frozen ? "frozen" : "as built");
        if (frozen)
        {
            EXPECT_EQ("", Try(F_VertexFreeze, {buffer}).error);
        }
        ClearTo(0xFF000000);
        EXPECT_EQ("", Try(F_VertexSubmit, {buffer, 4.0, -1.0}).error); // a triangle list
        Graphics_Flush();
        const uint32_t q = ScreenPixel(20, 20);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(byHand, Channel(q, c), 3.0) << std::hex << q;
    }
    Try(F_VertexDeleteBuffer, {buffer});
    Try(F_VertexFormatDelete, {format});
    Try("draw_set_lighting", {0.0});
}

// Matrix type 2 moves what is drawn: the triangle's corner goes from (0, 0) to (120, 80). Pixel
// (125, 85) now shows what (5, 5) would have shown, and (5, 5) stays black.
TEST_F(GPUStatePixels, ARectangleDrawnAfterMatrixSetLandsTranslated)
{
    ClearTo(0xFF000000);
    Try("matrix_set", {2.0, Array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 120, 80, 0, 1})});
    Triangle(0, 0xFFFFFFFF);
    EXPECT_EQ(0u, ScreenPixel(5, 5) & 0xFFFFFF);
    EXPECT_EQ(0xFFFFFFu, ScreenPixel(125, 85) & 0xFFFFFF);
    EXPECT_EQ(120.0, Try("matrix_get", {2.0}).array.at(12));
}
} // namespace
