// Built-ins with optional arguments, called from scripts through the interpreter with each count
// their forms allow and with too few: the built-in is told the call's own count, so a short form
// is not a type error over padded undefined values, and too few gets the built-in's count message.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../Code/Code_GCTestKit.h"
#include "../Code/VM_ScriptGame.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Code/Code_GC.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Camera.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_GPU.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "kit/Kit_Capture.h"

namespace
{
// An argument as the assembler pushes it: a number, a text when quoted, an array of numbers when
// in brackets ("[1,2]").
std::string Push(const std::string& arg)
{
    if (!arg.empty() && arg[0] == '"')
        return "push.s " + arg + "\nconv.s.v\n";
    if (!arg.empty() && arg[0] == '[')
    {
        std::vector<std::string> items;
        std::string item;
        for (char c : arg.substr(1, arg.size() - 2))
            if (c == ',')
                items.push_back(item), item.clear();
            else
                item += c;
        if (!item.empty())
            items.push_back(item);
        std::string code;
        for (size_t i = items.size(); i-- > 0;)
            code += "push.d " + items[i] + "\nconv.d.v\n";
        return code + "call.i @@NewLCXArray@@ " + std::to_string(items.size()) + "\n";
    }
    return "push.d " + arg + "\nconv.d.v\n";
}

std::string CallOf(const std::string& builtin, const std::vector<std::string>& args)
{
    std::string code;
    for (size_t i = args.size(); i-- > 0;)
        code += Push(args[i]);
    return code + "call.i " + builtin + " " + std::to_string(args.size()) + "\n";
}

// A call made after a form, whose result shows what the form did.
struct Then
{
    std::string builtin;
    std::vector<std::string> args;
    std::string expected;
};

// One call: the built-in, its arguments in order, and what the script gets: "id" for a new
// resource id (a number of 0 or more), else the result as TextOf writes it or "error: <text>".
struct Form
{
    std::string builtin;
    std::vector<std::string> args;
    std::string expected;
    bool asMethod = false;      // called as a method value over the built-in (call.v), a struct its self
    Then then = {};             // called after the form, its result compared too
    std::string of = {};        // a one-argument built-in applied to the form's result
};

std::string ScriptOf(const Form& f, int32_t index)
{
    std::string code;
    if (f.asMethod)
    {
        for (size_t i = f.args.size(); i-- > 0;)
            code += Push(f.args[i]);
        code += "push.v arg.argument0\npush.d " + std::to_string(index) + "\nconv.d.v\ncall.v " +
                std::to_string(f.args.size()) + "\n";
    }
    else
        code = CallOf(f.builtin, f.args);
    if (!f.of.empty())
        code += "call.i " + f.of + " 1\n";
    return code + "ret.v\n";
}

class OptionalForms : public gckit::CollectorTest
{
  protected:
    void SetUp() override
    {
        gckit::CollectorTest::SetUp();
        // A registry of these families only, and the real built-in variables (argument0 among them).
        BuiltinRegistry_Free();
        m_savedKind = g_GameData.formatNumber;
        g_GameData.formatNumber = 800;
        m_savedVersion = g_IsDataVersion2;
        g_IsDataVersion2 = true;
        VM_RegisterSpecials();
        Array_RegisterBuiltins();
        Camera_RegisterBuiltins();
        Layers_RegisterBuiltins();
        DS_RegisterBuiltins();
        Graphics_RegisterBuiltins();
        GPU_RegisterBuiltins();
        Sprite_RegisterResourceBuiltins();
        if (g_BuiltinVariableCount == 0)
            BuiltinVariables_Init();
        GameData_Free();
        GameHeader_Reset();
        Layer_InitPools();
        g_LayerTargetRoom = -1;
        room = new CRoom();
        g_CurrentRoom = room;
        g_CameraManager.Clear();
    }
    void TearDown() override
    {
        g_CurrentRoom = nullptr;
        Run_ClearDeferred();
        Room_FreeLayers(room);
        delete room;
        g_CameraManager.Clear();
        DS_DestroyAll();
        Sprite_Free();
        Script_Free();
        GameData_Free();
        GameHeader_Reset();
        g_IsDataVersion2 = m_savedVersion;
        g_GameData.formatNumber = m_savedKind;
        gckit::CollectorTest::TearDown();
    }
    // The registered built-in called directly with numbers; its result as TextOf writes it, a
    // string without its quotes.
    static std::string Direct(const char* name, std::vector<double> args = {})
    {
        int32_t index = -1;
        EXPECT_TRUE(BuiltinRegistry_Find(name, &index)) << name;
        if (index < 0)
            return "";
        std::vector<RValue> values(args.size() + 1);
        for (size_t i = 0; i < args.size(); ++i)
            SetRealValue(&values[i], args[i]);
        SetUndefined(&values.back());
        RValue made;
        SetUndefined(&made);
        g_BuiltinFunctions[index].function(made, nullptr, nullptr, int32_t(args.size()), values.data());
        std::string text = vmtest::TextOf(made);
        FreeValue(&made);
        if (text.size() >= 2 && text.front() == '\'')
            text = text.substr(1, text.size() - 2);
        return text;
    }
    // "id" where one is expected and the result is a number of 0 or more.
    static std::string AsId(const std::string& got, const std::string& expected)
    {
        const bool id = !got.empty() && got.find_first_not_of("0123456789") == std::string::npos;
        return expected == "id" && id ? "id" : got;
    }
    // Runs every form (and its check) from scripts of one loaded game, in order.
    void RunForms(const std::vector<Form>& forms)
    {
        std::vector<vmtest::ScriptText> scripts;
        for (size_t i = 0; i < forms.size(); ++i)
        {
            const Form& f = forms[i];
            scripts.push_back({"form" + std::to_string(i), ScriptOf(f, vmtest::FunctionIndex(f.builtin.c_str())),
                               uint16_t(f.asMethod ? 1 : 0)});
            if (!f.then.builtin.empty())
                scripts.push_back({"then" + std::to_string(i), CallOf(f.then.builtin, f.then.args) + "ret.v\n"});
        }
        kit::Bytes image;
        vmtest::LoadScriptGame(scripts, &image);
        g_CurrentRoom = room; // the load starts with no room

        RValue self;
        SetUndefined(&self);
        SetNewObjectValue(&self);
        PlainStructInit(self.pObj);
        GC_PushHolder(self.pObj);
        kit::CaptureConsole quiet; // missing files and resources are logged
        tagIConsole* savedConsole = g_ReleaseConsole;
        g_ReleaseConsole = &quiet;
        for (size_t i = 0; i < forms.size(); ++i)
        {
            const Form& f = forms[i];
            const std::string got = AsId(vmtest::PerformScript(("form" + std::to_string(i)).c_str(), nullptr,
                                                               f.asMethod ? 1 : 0, f.asMethod ? &self : nullptr),
                                         f.expected);
            std::string call = f.builtin + "(";
            for (size_t a = 0; a < f.args.size(); ++a)
                call += (a > 0 ? ", " : "") + (f.args[a].size() > 24 ? f.args[a].substr(0, 24) + "..." : f.args[a]);
            call += std::string(")") + (f.asMethod ? " as a method" : "");
            EXPECT_EQ(got, f.expected) << call;
            if (!f.then.builtin.empty())
            {
                EXPECT_EQ(AsId(vmtest::PerformScript(("then" + std::to_string(i)).c_str(), nullptr, 0, nullptr),
                               f.then.expected),
                          f.then.expected)
                    << f.then.builtin << " after " << call;
            }
            if (f.builtin == "display_reset")
            {
                EXPECT_EQ(g_VSync, f.args.size() == 1) << "one argument keeps the vsync setting; the second sets it";
            }
        }
        g_ReleaseConsole = savedConsole;
        GC_PopHolders(1);
        FreeValue(&self);
    }
    CRoom* room = nullptr;
    bool m_savedVersion = false;
    int32_t m_savedKind = 0;
};

TEST_F(OptionalForms, EachCountAFormAllowsAndTooFew)
{
    // Containers made before the scripts run, id 0 of each kind holding two values, id 1 empty
    // (the read forms fill it from id 0's written text).
    const auto two = [](const char* kind, const char* add, std::vector<double> a, std::vector<double> b) {
        const std::string create = std::string(kind) + "_create";
        EXPECT_EQ(Direct(create.c_str()), "0");
        EXPECT_EQ(Direct(create.c_str()), "1");
        Direct(add, a);
        Direct(add, b);
        return "\"" + Direct((std::string(kind) + "_write").c_str(), {0}) + "\"";
    };
    const std::string listText = two("ds_list", "ds_list_add", {0, 1}, {0, 2});
    const std::string stackText = two("ds_stack", "ds_stack_push", {0, 1}, {0, 2});
    const std::string queueText = two("ds_queue", "ds_queue_enqueue", {0, 1}, {0, 2});
    const std::string priorityText = two("ds_priority", "ds_priority_add", {0, 5, 1}, {0, 6, 2});
    const std::string mapText = two("ds_map", "ds_map_add", {0, 1, 10}, {0, 2, 20});
    ASSERT_EQ(Direct("ds_grid_create", {2, 1}), "0");
    ASSERT_EQ(Direct("ds_grid_create", {1, 1}), "1");
    const std::string gridText = "\"" + Direct("ds_grid_write", {0}) + "\"";
    const char* const noSuchDs = "error: Data structure with index does not exist.";
    const auto wrong = [](const std::string& name) { return "error: " + name + "() - wrong number of arguments"; };

    const std::vector<Form> forms = {
        // layer_create: depth, optional name; further arguments are ignored.
        {"layer_create", {}, "error: layer_create() - must have at least 1 argument"},
        {"layer_create", {"100"}, "id"},
        {"layer_create", {"100", "\"walls\""}, "id", false, {"layer_get_id", {"\"walls\""}, "id"}},
        {"layer_create", {"100", "\"floor\"", "7"}, "id", false, {"layer_get_depth", {"\"floor\""}, "100"}},
        {"layer_create", {"100"}, "id", true},
        // layer_tile_exists: (layer,) tile.
        {"layer_tile_exists", {}, "error: layer_tile_exists() - takes one or two parameters"},
        {"layer_tile_exists", {"77"}, "0"},
        {"layer_tile_exists", {"\"walls\"", "77"}, "0"},
        {"layer_tile_exists", {"1", "2", "3"}, "error: layer_tile_exists() - takes one or two parameters"},
        // camera_create takes none; camera_create_view x, y, w, h, then up to six optional values,
        // further ones ignored.
        {"camera_create", {}, "id"},
        {"camera_create", {"1"}, "error: camera_create() - doesn't take any arguments"},
        {"camera_create_view", {"0", "0", "320"}, "error: camera_create_view() - must have at least 4 arguments"},
        {"camera_create_view", {"0", "0", "320", "240"}, "id"},
        {"camera_create_view", {"0", "0", "320", "240", "45"}, "id"},
        {"camera_create_view", {"0", "0", "320", "240", "45", "-1", "4", "4", "8", "8"}, "id"},
        {"camera_create_view", {"0", "0", "320", "240", "45", "-1", "4", "4", "8", "8", "9"}, "id"},
        {"camera_create_view", {"0", "0", "320", "240"}, "id", true},
        // ds_map_create: an optional bucket count (only exactly one argument is one).
        {"ds_map_create", {}, "id"},
        {"ds_map_create", {"16"}, "id"},
        {"ds_map_create", {"16", "1"}, "id"},
        // One or more values after the id; the id alone: an error for lists and stacks, nothing
        // for queues.
        {"ds_list_add", {"0"}, noSuchDs},
        {"ds_list_add", {"1", "1"}, "undefined", false, {"ds_list_size", {"1"}, "1"}},
        {"ds_list_add", {"1", "2", "\"two\""}, "undefined", false, {"ds_list_size", {"1"}, "3"}},
        {"ds_stack_push", {"1"}, noSuchDs},
        {"ds_stack_push", {"1", "3", "4"}, "undefined", false, {"ds_stack_top", {"1"}, "4"}},
        {"ds_queue_enqueue", {"1"}, "undefined", false, {"ds_queue_size", {"1"}, "0"}},
        {"ds_queue_enqueue", {"1", "3", "4"}, "undefined", false, {"ds_queue_tail", {"1"}, "4"}},
        // The read forms: id, text, then an optional legacy flag.
        {"ds_list_read", {"1", listText}, "undefined", false, {"ds_list_size", {"1"}, "2"}},
        {"ds_list_read", {"1", listText, "0"}, "undefined", false, {"ds_list_size", {"1"}, "2"}},
        {"ds_stack_read", {"1", stackText}, "undefined", false, {"ds_stack_size", {"1"}, "2"}},
        {"ds_stack_read", {"1", stackText, "0"}, "undefined", false, {"ds_stack_top", {"1"}, "2"}},
        {"ds_queue_read", {"1", queueText}, "undefined", false, {"ds_queue_size", {"1"}, "2"}},
        {"ds_queue_read", {"1", queueText, "0"}, "undefined", false, {"ds_queue_head", {"1"}, "1"}},
        {"ds_priority_read", {"1", priorityText}, "undefined", false, {"ds_priority_size", {"1"}, "2"}},
        {"ds_priority_read", {"1", priorityText, "0"}, "undefined", false, {"ds_priority_find_max", {"1"}, "6"}},
        {"ds_map_read", {"1", mapText}, "undefined", false, {"ds_map_size", {"1"}, "2"}},
        {"ds_map_read", {"1", mapText, "0"}, "undefined", false, {"ds_map_find_value", {"1", "2"}, "20"}},
        {"ds_map_read", {"1"}, noSuchDs},
        {"ds_grid_read", {"1", gridText}, "undefined", false, {"ds_grid_width", {"1"}, "2"}},
        {"ds_grid_read", {"1", gridText, "0"}, "undefined", false, {"ds_grid_width", {"1"}, "2"}},
        // Keys or values to an array: id, then an optional array they are appended to.
        {"ds_map_keys_to_array", {}, noSuchDs},
        {"ds_map_keys_to_array", {"0"}, "2", false, {}, "array_length"},
        {"ds_map_values_to_array", {"0", "[7]"}, "3", false, {}, "array_length"},
        {"ds_map_values_to_array", {"0", "5"}, "error: expected array got number\n"},
        // The multi-value render states: the values, or one array of them.
        {"gpu_set_fog", {"1", "255", "0", "500"}, "-1", false, {"gpu_get_fog", {}, "array"}},
        {"gpu_set_fog", {"[1,255,0,500]"}, "-1"},
        {"gpu_set_fog", {"1", "255"},
         "error: gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))"},
        {"gpu_set_fog", {"[1,255]"}, "error: gpu_set_fog() - invalid array (must be 4 values)"},
        {"gpu_set_blendmode_ext", {"5", "6"}, "-1", false, {"gpu_get_blendmode_src", {}, "5"}},
        {"gpu_set_blendmode_ext", {"[2,3]"}, "-1", false, {"gpu_get_blendmode_dest", {}, "3"}},
        {"gpu_set_blendmode_ext", {}, "error: gpu_set_blendmode_ext() - should be passed two parameters"},
        {"gpu_set_blendmode_ext", {"[2]"}, "error: gpu_set_blendmode_ext() - invalid array (must be 2 values)"},
        {"gpu_set_blendmode_ext_sepalpha", {"5", "6", "5", "2"}, "-1", false,
         {"gpu_get_blendmode_destalpha", {}, "2"}},
        {"gpu_set_blendmode_ext_sepalpha", {"[5,6,4,3]"}, "-1", false, {"gpu_get_blendmode_srcalpha", {}, "4"}},
        {"gpu_set_blendmode_ext_sepalpha", {"5", "6"},
         "error: gpu_set_blendmode_ext_sepalpha() - should be passed four parameters"},
        {"gpu_set_colourwriteenable", {"1", "0", "1", "0"}, "-1"},
        {"gpu_set_colourwriteenable", {"[1,1,1,1]"}, "-1"},
        {"gpu_set_colourwriteenable", {}, "error: gpu_set_colourwriteenable() - should be passed four parameters"},
        {"gpu_set_colorwriteenable", {"[1,1]"}, "error: gpu_set_colourwriteenable() - invalid array (must be 4 values)"},
        // The sprite creators tell their two forms apart by the count.
        {"sprite_add", {"\"missing.png\"", "1", "0", "0", "0", "0"}, "-1"},
        {"sprite_add", {"\"missing.png\"", "1", "0", "0", "0", "0", "0", "0"}, "-1"},
        {"sprite_add", {"\"missing.png\"", "1", "0", "0", "0"}, wrong("sprite_add")},
        {"sprite_add", {"\"missing.png\"", "1", "0", "0", "0", "0", "0"}, wrong("sprite_add")},
        {"sprite_replace", {"99", "\"missing.png\"", "1", "0", "0", "0", "0"}, "-1"},
        {"sprite_replace", {"99", "\"missing.png\"", "1", "0", "0", "0", "0", "0", "0"}, "-1"},
        {"sprite_replace", {"99", "\"missing.png\"", "1", "0", "0", "0"}, wrong("sprite_replace")},
        {"sprite_create_from_surface", {"99", "0", "0", "4", "4", "0", "0", "0", "0"}, "id"},
        {"sprite_create_from_surface", {"99", "0", "0", "4", "4", "0", "0", "0", "0", "0", "0"}, "id"},
        {"sprite_create_from_surface", {"99", "0", "0", "4", "4", "0", "0", "0"}, wrong("sprite_create_from_surface")},
        {"sprite_add_from_surface", {"99", "99", "0", "0", "4", "4"}, "undefined"},
        {"sprite_add_from_surface", {"99", "99", "0", "0", "4", "4", "0", "0"}, "undefined"},
        {"sprite_add_from_surface", {"99", "99", "0", "0", "4"}, wrong("sprite_add_from_surface")},
        // display_reset: anti-alias level, optional vsync.
        {"display_reset", {"0"}, "undefined"},
        {"display_reset", {"0", "0"}, "undefined"},
    };
    g_VSync = true;
    RunForms(forms);
    g_VSync = false;
}

TEST_F(OptionalForms, AShortFormGetsItsDefaults)
{
    // The name a one-argument layer_create makes, and a four-argument camera's defaults.
    kit::Bytes image;
    vmtest::LoadScriptGame({{"layer", Push("5") + "call.i layer_create 1\nret.v\n"},
                            {"view", Push("40") + Push("30") + Push("20") + Push("10") +
                                         "call.i camera_create_view 4\nret.v\n"}},
                           &image);
    g_CurrentRoom = room;
    const std::string id = vmtest::PerformScript("layer", nullptr, 0, nullptr);
    CLayer* layer = Layer_FindById(room, std::stoi(id));
    ASSERT_NE(layer, nullptr);
    char name[32];
    snprintf(name, sizeof name, "_layer_%x", uint32_t(layer->m_id));
    EXPECT_STREQ(layer->m_name, name);
    EXPECT_EQ(layer->m_depth, 5);

    CCamera* camera = g_CameraManager.GetCamera(std::stoi(vmtest::PerformScript("view", nullptr, 0, nullptr)));
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetViewX(), 10.0f);
    EXPECT_EQ(camera->GetViewHeight(), 40.0f);
    EXPECT_EQ(camera->GetViewAngle(), 0.0f);
    EXPECT_EQ(camera->GetViewTarget(), -1);
    EXPECT_EQ(camera->GetViewSpeedX(), -1.0f);
    EXPECT_EQ(camera->GetViewBorderY(), 0.0f);
}
// The call's own count reaches a built-in of one argument: none is refused as two are, not taken
// for an undefined argument.
TEST_F(OptionalForms, OneArgumentBuiltInsRefuseNoneAsTwo)
{
    Math_RegisterBuiltins();
    RunForms({
        {"weak_ref_create", {}, "error: incorrect number of arguments to weak_ref_create"},
        {"weak_ref_create", {"1", "2"}, "error: incorrect number of arguments to weak_ref_create"},
        {"weak_ref_alive", {}, "error: incorrect number of arguments to weak_ref_alive"},
        {"weak_ref_alive", {"1", "2"}, "error: incorrect number of arguments to weak_ref_alive"},
        {"weak_ref_alive", {}, "error: incorrect number of arguments to weak_ref_alive", true},
    });
}
} // namespace

namespace
{
// A call of exactly `given` numbers on a block of that size, no padding (a read past it is a
// sanitizer report); its error text, or "" when it raised none.
std::string ShortCall(TRoutine fn, const char* name, int32_t given, int32_t slots)
{
    std::vector<RValue> args(size_t(slots > 0 ? slots : 1));
    for (int32_t i = 0; i < slots; ++i)
    {
        SetUndefined(&args[size_t(i)]);
        if (i < given)
            SetRealValue(&args[size_t(i)], 1.0 + i);
    }
    std::unique_ptr<RValue[]> exact(new RValue[size_t(given > 0 ? given : 1)]);
    for (int32_t i = 0; i < given; ++i)
        exact[size_t(i)] = args[size_t(i)];
    RValue result;
    SetUndefined(&result);
    const char* saved = g_CurrentBuiltinName;
    g_CurrentBuiltinName = name;
    std::string error;
    try
    {
        fn(result, nullptr, nullptr, given, slots > given ? args.data() : exact.get());
    }
    catch (const ZVLCXException& e)
    {
        error = e.Text();
    }
    g_CurrentBuiltinName = saved;
    FreeValue(&result);
    ScratchReset();
    return error;
}
} // namespace

// The built-ins bound from plain functions, called with fewer arguments than they take and nothing
// after them: the first missing one gets the reader's error, the same text as a call padded with
// undefined up to the registered count gives, and nothing past the call's own count is read.
TEST_F(OptionalForms, ShortCallsOfBoundBuiltInsReadNothingPastTheirCount)
{
    Math_RegisterBuiltins();
    const char* const names[] = {"point_distance", "dot_product_3d", "lengthdir_x", "random_range", "irandom_range",
                                 "lerp",           "arctan2",        "arcsin",      "make_colour_rgb", "merge_colour",
                                 "draw_line_colour", "draw_healthbar", "draw_vertex_texture_colour", "string_pos_ext",
                                 "string_byte_at", "string_count"};
    for (const char* name : names)
    {
        int32_t index = -1;
        ASSERT_TRUE(BuiltinRegistry_Find(name, &index)) << name;
        const BuiltinFunction& b = g_BuiltinFunctions[index];
        ASSERT_GT(b.argCount, 0) << name;
        for (int32_t given = 0; given < b.argCount; ++given)
        {
            const std::string exact = ShortCall(b.function, name, given, given);
            EXPECT_EQ(exact, ShortCall(b.function, name, given, b.argCount)) << name << " with " << given;
            // A Boolean reads undefined as false: draw_healthbar's two trailing flags raise nothing.
            if (given == 0 || !exact.empty())
            {
                EXPECT_NE(exact.find(std::string(name) + " argument " + std::to_string(given + 1) +
                                     " incorrect type (undefined)"),
                          std::string::npos)
                    << name << " with " << given << ": " << exact;
            }
        }
    }
}
