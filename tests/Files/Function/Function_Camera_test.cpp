// The camera and view built-ins as a script calls them: count messages, ids that name no camera,
// the defaults of the two creators, setters read back, matrices set by scripts, the projection as
// handed on, destroying the active and the default camera, method scripts under the collector,
// and the view built-ins against the current room's views.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GCTestKit.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Camera.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Function_TestKit.h"

namespace
{
using fnkit::Arg;

// What one call left behind, copied out before the result slot is freed. The number in real means
// something only when kind is a numeric kind. An object result is the one case that fills value,
// and the test that gets it has to pass it to FreeValue.
struct Out
{
    bool raised = false;
    std::string error;
    // Stays VALUE_UNSET when the name is not in the table, since CallCamera then returns before it
    // copies a result.
    uint32_t kind = VALUE_UNSET;
    double real = 0;
    std::vector<double> array;
    RValue value{}; // a copy the test owns (scripts), released by the test
};

// Searches the table by exact name. A miss is a non-fatal test failure and gives null, so the
// caller has to check before it calls.
TRoutine Find(const char* name)
{
    for (int32_t i = 0; i < g_CameraBuiltinCount; ++i)
        if (strcmp(g_CameraBuiltins[i].name, name) == 0)
            return g_CameraBuiltins[i].function;
    ADD_FAILURE() << "no built-in " << name;
    return nullptr;
}

// Looks the built-in up, calls it with no self or other instance, turns a thrown script error into
// fields of Out and wipes the global error state. One failed call therefore cannot colour the
// next, and tests can chain calls freely.
Out CallCamera(const char* name, std::vector<Arg> args)
{
    Out out;
    // Done before the lookup, so that value is a proper undefined value on the early return too.
    SetUndefined(&out.value);
    TRoutine fn = Find(name);
    if (fn == nullptr)
        return out;
    std::vector<RValue> values;
    for (const Arg& a : args)
        values.push_back(a.value);
    values.resize(values.size() + 10); // undefined slots past the count, as the interpreter pads
    // Starts after the given arguments: with 2 of them there are 12 slots, and indexes 2 to 11
    // become undefined.
    for (size_t i = args.size(); i < values.size(); ++i)
        SetUndefined(&values[i]);
    RValue result;
    // A routine that raises before it writes a result still leaves something that can be read and
    // freed below.
    SetUndefined(&result);
    try
    {
        // The count passed is that of the script's arguments, not of the padded vector, so a
        // built-in's count check does not see the extra slots.
        fn(result, nullptr, nullptr, int32_t(args.size()), values.data());
    }
    catch (const ZVLCXException& e)
    {
        out.raised = true;
        out.error = e.Text();
    }
    // The error state a raised or suppressed report leaves, cleared as the interpreter would.
    g_ErrorRaised = false;
    g_ExceptionPending = false;
    g_ExceptionThrown = false;
    FreeValue(&g_ExceptionValue);
    // Marked empty after its release, so the next CallCamera can hand it to FreeValue again.
    SetUndefined(&g_ExceptionValue);
    out.kind = result.kind & KIND_MASK;
    out.real = result.val;
    // The numbers are copied out here because FreeValue below lets go of the array itself.
    if (out.kind == VALUE_ARRAY && result.pArray != nullptr)
        for (int32_t i = 0; i < result.pArray->m_length; ++i)
            out.array.push_back(result.pArray->m_pArray[i].val);
    // AssignValue gives the test its own hold on the object before the result's hold is released.
    if (out.kind == VALUE_OBJECT)
        AssignValue(&out.value, &result);
    FreeValue(&result);
    ScratchReset();
    return out;
}

// Makes an array of consecutive reals: ArrayArg(16, 1) holds 1 to 16, and ArrayArg(16, 0) holds i
// at index i. Tests use the second form to tell which matrix entry they are reading.
Arg ArrayArg(int32_t length, double start)
{
    Arg a(0.0);
    // The Arg begins as a number and is reset to undefined before it is turned into an array.
    SetUndefined(&a.value);
    SetNewArrayValue(&a.value);
    for (int32_t i = 0; i < length; ++i)
    {
        RValue v = gckit::Real(start + i);
        Array_SetElement(&a.value, &v, nullptr, i);
    }
    return a;
}

// Gives each test an empty camera manager and no default camera, so ids start at 0 and a test may
// rely on 0, 1, 2 in creation order. The default id and the render target orientation are globals,
// so they are saved and put back.
class CameraBuiltins : public gckit::CollectorTest
{
  protected:
    void SetUp() override
    {
        gckit::CollectorTest::SetUp();
        g_CameraManager.Clear();
        m_savedDefault = g_DefaultCameraId;
        g_DefaultCameraId = -1;
        m_orientation = g_RenderTargetOrientation;
    }
    void TearDown() override
    {
        // Cleared while the collector fixture is still up, since a camera can hold method objects
        // that the collector tracks.
        g_CameraManager.Clear();
        g_DefaultCameraId = m_savedDefault;
        g_RenderTargetOrientation = m_orientation;
        // Keeps suppression from reaching a later test, whatever state this one ended in.
        g_SuppressErrors = false;
        gckit::CollectorTest::TearDown();
    }
    static int32_t Create() { return int32_t(CallCamera("camera_create", {}).real); }
    // Reads the numeric result only, so it suits getters that return a number and not the matrix
    // getters.
    static double Get(const char* name, int32_t id) { return CallCamera(name, {Arg(id)}).real; }
    // Walks the whole capacity and counts filled slots, because a destroyed camera leaves a null
    // slot behind rather than closing the gap.
    static int32_t CameraCount()
    {
        int32_t n = 0;
        for (int32_t i = 0; i < g_CameraManager.GetCapacity(); ++i)
            n += g_CameraManager.GetSlot(i) != nullptr ? 1 : 0;
        return n;
    }

    int32_t m_savedDefault = -1;
    int32_t m_orientation = 1;
};

// Pins the names and their order in the table, so adding, removing or moving a built-in means
// changing this list as well.
TEST_F(CameraBuiltins, TableOrder)
{
    const char* const golden[] = {
        "camera_create", "camera_create_view", "camera_destroy", "camera_apply", "camera_get_active",
        "camera_get_default", "camera_set_default", "camera_set_view_mat", "camera_set_proj_mat",
        "camera_set_update_script", "camera_set_begin_script", "camera_set_end_script", "camera_set_view_pos",
        "camera_set_view_size", "camera_set_view_speed", "camera_set_view_border", "camera_set_view_angle",
        "camera_set_view_target", "camera_get_view_mat", "camera_get_proj_mat", "camera_get_view_target",
        "camera_get_update_script", "camera_get_begin_script", "camera_get_end_script", "camera_get_view_x",
        "camera_get_view_y", "camera_get_view_width", "camera_get_view_height", "camera_get_view_speed_x",
        "camera_get_view_speed_y", "camera_get_view_border_x", "camera_get_view_border_y", "camera_get_view_angle",
        "view_get_visible", "view_set_visible", "view_get_xport", "view_set_xport", "view_get_yport",
        "view_set_yport", "view_get_wport", "view_set_wport", "view_get_hport", "view_set_hport",
        "view_get_surface_id", "view_set_surface_id", "view_get_camera", "view_set_camera",
    };
    // Has to stop the test on a mismatch, because the loop indexes golden by the table's count.
    ASSERT_EQ(int32_t(sizeof golden / sizeof golden[0]), g_CameraBuiltinCount);
    for (int32_t i = 0; i < g_CameraBuiltinCount; ++i)
        EXPECT_STREQ(golden[i], g_CameraBuiltins[i].name) << "row " << i;
}

TEST_F(CameraBuiltins, CountMessagesAndIdsNamingNoCamera)
{
    const int32_t id = Create();
    // Every built-in with a fixed count: one argument too many reports its message and does nothing.
    for (int32_t i = 0; i < g_CameraBuiltinCount; ++i)
    {
        const BuiltinTableRow& row = g_CameraBuiltins[i];
        const std::string name = row.name;
        // The view built-ins and these three camera built-ins are left out of the count check.
        if (name.rfind("camera_", 0) != 0 || name == "camera_get_active" || name == "camera_get_default" ||
            name == "camera_set_default")
            continue;
        // One value more than the row allows, each holding the camera's id: a row with argCount 2
        // is called with 3 values.
        std::vector<Arg> args(size_t(row.argCount) + 1, Arg(double(id)));
        // This creator has a minimum instead of a fixed count, so its wrong number is one too few:
        // 3 values are kept.
        if (name == "camera_create_view")
            args.erase(args.begin() + 3, args.end()); // at least 4
        const int32_t before = CameraCount();
        const Out o = CallCamera(row.name, args);
        const std::string expected = name == "camera_create"        ? "camera_create() - doesn't take any arguments"
                                     : name == "camera_create_view" ? "camera_create_view() - must have at least 4 arguments"
                                                                    : name + "() - wrong number of arguments";
        EXPECT_TRUE(o.raised) << name;
        // Searched for within the error text, so anything the reporter adds around the message
        // does not matter.
        EXPECT_NE(std::string::npos, o.error.find(expected)) << name << ": " << o.error;
        EXPECT_EQ(before, CameraCount()) << name;
        // A new camera has target -1, while the arguments all carry id 0. A target setter that ran
        // in spite of the count would therefore read back 0 here.
        EXPECT_EQ(-1, Get("camera_get_view_target", id)) << name << " changed the camera";
        EXPECT_EQ(0, Get("camera_get_view_x", id)) << name << " changed the camera";

        // With errors suppressed the reporter returns: still nothing done, result -1.
        g_SuppressErrors = true;
        const Out quiet = CallCamera(row.name, args);
        g_SuppressErrors = false;
        EXPECT_FALSE(quiet.raised) << name;
        EXPECT_EQ(VALUE_REAL, quiet.kind) << name;
        EXPECT_EQ(-1.0, quiet.real) << name;
        EXPECT_EQ(before, CameraCount()) << name;
    }

    // An id naming no camera: -1, silently, for every built-in that takes one.
    for (int32_t i = 0; i < g_CameraBuiltinCount; ++i)
    {
        const BuiltinTableRow& row = g_CameraBuiltins[i];
        const std::string name = row.name;
        // Leaves out rows that take no arguments and the creator, whose first argument is not a
        // camera id.
        if (name.rfind("camera_", 0) != 0 || row.argCount < 1 || name == "camera_create_view")
            continue;
        // The count is right this time, so the call gets past the count check and reaches the
        // lookup of id 999.
        std::vector<Arg> args(size_t(row.argCount), Arg(1.0));
        args[0] = Arg(999.0);
        // The matrix setters get a proper array of 16, so that the id is the only thing wrong with
        // the call.
        if (name == "camera_set_view_mat" || name == "camera_set_proj_mat")
            args[1] = ArrayArg(16, 0);
        const Out o = CallCamera(row.name, args);
        EXPECT_FALSE(o.raised) << name << ": " << o.error;
        EXPECT_EQ(VALUE_REAL, o.kind) << name;
        EXPECT_EQ(-1.0, o.real) << name;
    }
    // Only the camera made at the top is left: no refused call created or destroyed one.
    EXPECT_EQ(1, CameraCount());
}

// Compares three cameras getter by getter: a bare one, one with the 4 required arguments and one
// with all the options. It then changes the bare one through the setters and reads it again.
TEST_F(CameraBuiltins, CreatorsDefaultsAndSettersReadBack)
{
    const int32_t plain = Create();
    const int32_t view = int32_t(CallCamera("camera_create_view", {Arg(10), Arg(20), Arg(320), Arg(240)}).real);
    // After the rectangle come angle 45, target 7, speeds 5 and 6, and borders 8 and 9. The
    // eleventh argument, 99, turns up in no getter.
    const int32_t full = int32_t(CallCamera("camera_create_view", {Arg(1), Arg(2), Arg(3), Arg(4), Arg(45), Arg(7),
                                                                   Arg(5), Arg(6), Arg(8), Arg(9), Arg(99)})
                                     .real);
    EXPECT_EQ(0, plain);
    EXPECT_EQ(1, view);
    EXPECT_EQ(2, full);
    const struct
    {
        const char* getter;
        // The two creators differ in their default speed: 0 for the bare camera, but -1 for the
        // view camera when no speed is given.
        double plain, view, full;
    } cases[] = {
        {"camera_get_view_x", 0, 10, 1},         {"camera_get_view_y", 0, 20, 2},
        {"camera_get_view_width", 0, 320, 3},    {"camera_get_view_height", 0, 240, 4},
        {"camera_get_view_angle", 0, 0, 45},     {"camera_get_view_target", -1, -1, 7},
        {"camera_get_view_speed_x", 0, -1, 5},   {"camera_get_view_speed_y", 0, -1, 6},
        {"camera_get_view_border_x", 0, 0, 8},   {"camera_get_view_border_y", 0, 0, 9},
        {"camera_get_begin_script", -1, -1, -1}, {"camera_get_end_script", -1, -1, -1},
        {"camera_get_update_script", -1, -1, -1},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.plain, Get(c.getter, plain)) << c.getter;
        EXPECT_EQ(c.view, Get(c.getter, view)) << c.getter;
        EXPECT_EQ(c.full, Get(c.getter, full)) << c.getter;
    }
    // The view camera's matrices were built from its rectangle.
    EXPECT_FALSE(g_CameraManager.GetCamera(view)->IsDirty());
    // The first entry of an orthographic projection is 2 / width, so a width of 320 gives 0.00625.
    EXPECT_FLOAT_EQ(2.0f / 320.0f, g_CameraManager.GetCamera(view)->m_projMat[0]);

    // Each value set from here on differs from the bare camera's default, so a setter that did
    // nothing would show. The 11.5 also checks that a position keeps its fraction.
    CallCamera("camera_set_view_pos", {Arg(plain), Arg(11.5), Arg(-3)});
    CallCamera("camera_set_view_size", {Arg(plain), Arg(64), Arg(48)});
    CallCamera("camera_set_view_speed", {Arg(plain), Arg(2), Arg(3)});
    CallCamera("camera_set_view_border", {Arg(plain), Arg(4), Arg(5)});
    CallCamera("camera_set_view_angle", {Arg(plain), Arg(90)});
    CallCamera("camera_set_view_target", {Arg(plain), Arg(100001)});
    CallCamera("camera_set_begin_script", {Arg(plain), Arg(3)});
    const struct
    {
        const char* getter;
        double value;
    } set[] = {{"camera_get_view_x", 11.5},        {"camera_get_view_y", -3},       {"camera_get_view_width", 64},
               {"camera_get_view_height", 48},     {"camera_get_view_speed_x", 2},  {"camera_get_view_speed_y", 3},
               {"camera_get_view_border_x", 4},    {"camera_get_view_border_y", 5}, {"camera_get_view_angle", 90},
               {"camera_get_view_target", 100001}, {"camera_get_begin_script", 3}};
    for (const auto& c : set)
        EXPECT_EQ(c.value, Get(c.getter, plain)) << c.getter;

    // A script value that is no script is the setter's error and stores nothing.
    const Out bad = CallCamera("camera_set_end_script", {Arg(plain), Arg("not a script")});
    EXPECT_NE(std::string::npos, bad.error.find("camera_set_end_script :: invalid script reference")) << bad.error;
    EXPECT_EQ(-1, Get("camera_get_end_script", plain));
}

// Follows the dirty flag: a matrix set by a script lasts until the rectangle or the angle changes,
// and the next read then rebuilds it and clears the flag.
TEST_F(CameraBuiltins, MatricesSetByScriptsHoldUntilTheRectangleMoves)
{
    const int32_t id = int32_t(CallCamera("camera_create_view", {Arg(0.0), Arg(0.0), Arg(320), Arg(240)}).real);
    const Out set = CallCamera("camera_set_view_mat", {Arg(id), ArrayArg(16, 1)});
    ASSERT_FALSE(set.raised) << set.error;
    std::vector<double> expected;
    for (int i = 0; i < 16; ++i)
        expected.push_back(1 + i);
    EXPECT_EQ(expected, CallCamera("camera_get_view_mat", {Arg(id)}).array);
    // Speeds, borders and the target do not move the rectangle: the matrix stays.
    CallCamera("camera_set_view_speed", {Arg(id), Arg(4), Arg(4)});
    CallCamera("camera_set_view_border", {Arg(id), Arg(4), Arg(4)});
    EXPECT_EQ(expected, CallCamera("camera_get_view_mat", {Arg(id)}).array);
    // Moving the rectangle marks it dirty: the next read rebuilds from the rectangle.
    CallCamera("camera_set_view_pos", {Arg(id), Arg(100), Arg(50)});
    // Has to be checked before the matrix is read, because camera_get_view_mat does the rebuild
    // and clears the flag.
    EXPECT_TRUE(g_CameraManager.GetCamera(id)->IsDirty());
    const std::vector<double> rebuilt = CallCamera("camera_get_view_mat", {Arg(id)}).array;
    ASSERT_EQ(16u, rebuilt.size());
    EXPECT_NE(expected, rebuilt);
    // Entry 12 is the x translation. With x at 100 and a width of 320 the centre is 100 + 160 =
    // 260, so the entry is -260.
    EXPECT_DOUBLE_EQ(-(100 + 160), rebuilt[12]) << "the eye over the new centre";
    EXPECT_FALSE(g_CameraManager.GetCamera(id)->IsDirty());

    // A pending rebuild runs before a set matrix, so it does not overwrite it later.
    CallCamera("camera_set_view_angle", {Arg(id), Arg(30)});
    // The angle change left a rebuild pending. Without running it first, the next read would
    // replace these 16 values with a computed projection.
    CallCamera("camera_set_proj_mat", {Arg(id), ArrayArg(16, 0)});
    EXPECT_FALSE(g_CameraManager.GetCamera(id)->IsDirty());
    // ArrayArg(16, 0) puts 5 at index 5.
    EXPECT_FLOAT_EQ(5.0f, g_CameraManager.GetCamera(id)->m_projMat[5]);

    // Covers both ways to refuse a matrix: a value that is no array, given as a number and as a
    // string, and a length one short (15) or one over (17).
    const struct
    {
        const char* name;
        Arg value;
        const char* error;
    } errors[] = {
        {"camera_set_view_mat", Arg(3), "camera_set_view_mat() - array invalid (has it been created properly?)"},
        {"camera_set_view_mat", ArrayArg(15, 0), "camera_set_view_mat() - must be 16 entries in array"},
        {"camera_set_proj_mat", Arg("x"), "camera_set_proj_mat() - array invalid (has it been created properly?)"},
        {"camera_set_proj_mat", ArrayArg(17, 0), "camera_set_proj_mat() - must be 16 entries in array"},
    };
    for (const auto& e : errors)
    {
        const Out o = CallCamera(e.name, {Arg(id), e.value});
        EXPECT_NE(std::string::npos, o.error.find(e.error)) << e.name << ": " << o.error;
    }
    EXPECT_FLOAT_EQ(5.0f, g_CameraManager.GetCamera(id)->m_projMat[5]) << "nothing set";
}

TEST_F(CameraBuiltins, ProjectionFlippedForTheBackBufferOnly)
{
    const int32_t id = int32_t(CallCamera("camera_create_view", {Arg(0.0), Arg(0.0), Arg(320), Arg(240)}).real);
    // Points into the camera's own matrix, the stored form that both results are measured against.
    const float* p = g_CameraManager.GetCamera(id)->m_projMat;
    g_RenderTargetOrientation = 1;
    const std::vector<double> back = CallCamera("camera_get_proj_mat", {Arg(id)}).array;
    g_RenderTargetOrientation = -1;
    const std::vector<double> surface = CallCamera("camera_get_proj_mat", {Arg(id)}).array;
    ASSERT_EQ(16u, back.size());
    ASSERT_EQ(16u, surface.size());
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(double(p[i]), surface[i]) << i;
        // Entries 1, 5, 9 and 13 change sign for the back buffer and the other twelve are passed
        // on as stored. Zero entries compare equal with either sign.
        EXPECT_EQ(i % 4 == 1 ? -double(p[i]) : double(p[i]), back[i]) << i;
    }
    // The loop alone would also pass if those four entries were all zero, so one of them is
    // required to be really negated.
    EXPECT_LT(back[5], 0.0) << "the entry that flips the image is non-zero";
}

// Destroying a camera affects the two special ids differently: the active id is reset, while the
// default id keeps its number and only its getter answers -1.
TEST_F(CameraBuiltins, DestroyingTheActiveAndTheDefaultCamera)
{
    const int32_t a = Create(), b = Create();
    g_CameraManager.SetActiveCamera(a);
    EXPECT_EQ(a, CallCamera("camera_get_active", {}).real);
    CallCamera("camera_destroy", {Arg(a)});
    EXPECT_EQ(-1, CallCamera("camera_get_active", {}).real);
    EXPECT_EQ(nullptr, g_CameraManager.GetActiveCamera());
    // Ids are slot numbers, so an id a script kept after the destroy can later name a different
    // camera.
    EXPECT_EQ(a, Create()) << "the freed slot is reused";

    CallCamera("camera_set_default", {Arg(b)});
    EXPECT_EQ(b, CallCamera("camera_get_default", {}).real);
    CallCamera("camera_set_default", {Arg(77)});
    EXPECT_EQ(b, g_DefaultCameraId) << "an id naming no camera leaves the default";
    CallCamera("camera_destroy", {Arg(b)});
    // The variable still holds b although that camera is gone, so code that reads it directly has
    // to check that the id names a camera.
    EXPECT_EQ(b, g_DefaultCameraId);
    EXPECT_EQ(-1, CallCamera("camera_get_default", {}).real);
}

// A body for the method object in the next test, which compares the object's identity and not the
// 42.
void F_Marker(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    result.kind = VALUE_REAL;
    result.val = 42;
}

// Checks that a camera keeps its method script alive through a full collection, and that it stops
// doing so once it is destroyed.
TEST_F(CameraBuiltins, MethodScriptsSurviveACollection)
{
    const int32_t id = Create();
    // A bare pointer that keeps nothing alive. It serves only to ask whether the object is still
    // registered and to compare identity.
    ZVObjectBase* methodObject = nullptr;
    {
        // Lives in an inner block, so the test's own Arg is gone before the collection and the
        // camera is what holds the method.
        Arg method(0.0);
        SetUndefined(&method.value);
        JS_MakeNativeFunction(&method.value, F_Marker, 0, false);
        methodObject = method.value.pObj;
        const Out o = CallCamera("camera_set_update_script", {Arg(id), method});
        ASSERT_FALSE(o.raised) << o.error;
    }
    gckit::FullCollect();
    ASSERT_TRUE(gckit::IsRegistered(methodObject)) << "held by the camera's proxy";
    Out got = CallCamera("camera_get_update_script", {Arg(id)});
    EXPECT_EQ(VALUE_OBJECT, got.kind);
    EXPECT_EQ(methodObject, got.value.pObj);
    // The test's copy is released before the second collection, as a hold left here could keep the
    // object registered.
    FreeValue(&got.value);
    CallCamera("camera_destroy", {Arg(id)});
    gckit::FullCollect();
    EXPECT_FALSE(gckit::IsRegistered(methodObject)) << "left to the collector with its camera";
}

TEST_F(CameraBuiltins, ViewsOfTheCurrentRoom)
{
    // The tables of built-in variables may already be set up. This test builds them only if they
    // are not, and frees them at the end only if it built them.
    const bool registered = FindBuiltinVariable("view_xport") >= 0;
    if (!registered)
        BuiltinVariables_Init();
    // Relies on g_CurrentRoom being null up to this point.
    EXPECT_EQ(-1, CallCamera("view_get_xport", {Arg(0.0)}).real) << "no room";
    EXPECT_EQ(-1, CallCamera("view_get_camera", {Arg(0.0)}).real) << "no room";
    CallCamera("view_set_xport", {Arg(0.0), Arg(5)}); // nothing to set

    CRoom room;
    CRoom* saved = g_CurrentRoom;
    // The room lives on the stack, so the global must be put back before the function returns. The
    // checks up to there are EXPECT and not ASSERT, because an early return would leave the global
    // pointing at a dead room.
    g_CurrentRoom = &room;
    const struct
    {
        const char* setter;
        const char* getter;
        // The stored value can differ from the one given: visible turns 2 into 1, and a port
        // position of 12.6 is rounded to 13.
        double value, stored;
    } cases[] = {
        {"view_set_visible", "view_get_visible", 2, 1},  {"view_set_xport", "view_get_xport", 12.6, 13},
        {"view_set_yport", "view_get_yport", -4, -4},    {"view_set_wport", "view_get_wport", 321, 321},
        {"view_set_hport", "view_get_hport", 241, 241},  {"view_set_surface_id", "view_get_surface_id", 3, 3},
        {"view_set_camera", "view_get_camera", 7, 7},
    };
    for (const auto& c : cases)
    {
        CallCamera(c.setter, {Arg(2), Arg(c.value)});
        EXPECT_EQ(c.stored, CallCamera(c.getter, {Arg(2)}).real) << c.getter;
        // Index 8 (and any outside 0-7) addresses view 0.
        CallCamera(c.setter, {Arg(8), Arg(c.value)});
        // Written through index 8 and read through 0 and then -1, which shows that all three reach
        // the same view.
        EXPECT_EQ(c.stored, CallCamera(c.getter, {Arg(0.0)}).real) << c.getter;
        EXPECT_EQ(c.stored, CallCamera(c.getter, {Arg(-1)}).real) << c.getter;
    }
    EXPECT_EQ(13, room.m_views[2]->portX);
    // The writes went to views 2 and 0, so view 1 still has its initial position.
    EXPECT_EQ(0, room.m_views[1]->portX);
    g_CurrentRoom = saved;
    if (!registered)
        BuiltinVariables_Free();
}
} // namespace
