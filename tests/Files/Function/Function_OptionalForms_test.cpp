// Built-ins with optional arguments, called from scripts through the interpreter with each count
// their forms allow and with too few: the built-in is told the call's own count, so a short form
// is not a type error over padded undefined values, and too few gets the built-in's count message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Code/Code_GCTestKit.h"
#include "../Code/VM_ScriptGame.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Code/Code_GC.h"
#include "Files/Function/Function_Camera.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_Math.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Data_Structures.h"

namespace
{
// An argument as the assembler pushes it: a number, or a text when quoted.
std::string Push(const std::string& arg)
{
    if (!arg.empty() && arg[0] == '"')
        return "push.s " + arg + "\nconv.s.v\n";
    return "push.d " + arg + "\nconv.d.v\n";
}

// One call: the built-in, its arguments in order, and what the script gets: "id" for a new
// resource id (a number of 0 or more), else the result as TextOf writes it or "error: <text>".
struct Form
{
    const char* builtin;
    std::vector<std::string> args;
    std::string expected;
    bool asMethod = false; // called as a method value over the built-in (call.v), a struct its self
};

std::string ScriptOf(const Form& f, int32_t index)
{
    std::string code;
    for (size_t i = f.args.size(); i-- > 0;)
        code += Push(f.args[i]);
    if (f.asMethod)
        code += "push.v arg.argument0\npush.d " + std::to_string(index) + "\nconv.d.v\ncall.v " +
                std::to_string(f.args.size()) + "\n";
    else
        code += "call.i " + std::string(f.builtin) + " " + std::to_string(f.args.size()) + "\n";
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
        Camera_RegisterBuiltins();
        Layers_RegisterBuiltins();
        DS_RegisterBuiltins();
        Graphics_RegisterBuiltins();
        if (g_BuiltinVariableCount == 0)
            BuiltinVariables_Init();
        GameData_Free();
        GameHeader_Reset();
        m_savedVersion = g_IsDataVersion2;
        g_IsDataVersion2 = true;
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
        Script_Free();
        GameData_Free();
        GameHeader_Reset();
        g_IsDataVersion2 = m_savedVersion;
        gckit::CollectorTest::TearDown();
    }
    CRoom* room = nullptr;
    bool m_savedVersion = false;
};

TEST_F(OptionalForms, EachCountAFormAllowsAndTooFew)
{
    const std::string list = "0"; // the list made below
    const std::vector<Form> forms = {
        // layer_create: depth, optional name.
        {"layer_create", {}, "error: layer_create() - must have at least 1 argument"},
        {"layer_create", {"100"}, "id"},
        {"layer_create", {"100", "\"walls\""}, "id"},
        {"layer_create", {"100"}, "id", true},
        // layer_tile_exists: (layer,) tile.
        {"layer_tile_exists", {}, "error: layer_tile_exists() - takes one or two parameters"},
        {"layer_tile_exists", {"77"}, "0"},
        {"layer_tile_exists", {"\"walls\"", "77"}, "0"},
        {"layer_tile_exists", {"1", "2", "3"}, "error: layer_tile_exists() - takes one or two parameters"},
        // camera_create_view: x, y, w, h, then up to six optional values.
        {"camera_create_view", {"0", "0", "320"}, "error: camera_create_view() - must have at least 4 arguments"},
        {"camera_create_view", {"0", "0", "320", "240"}, "id"},
        {"camera_create_view", {"0", "0", "320", "240", "45"}, "id"},
        {"camera_create_view", {"0", "0", "320", "240", "45", "-1", "4", "4", "8", "8"}, "id"},
        {"camera_create_view", {"0", "0", "320", "240"}, "id", true},
        // ds: an optional bucket count, an optional legacy flag, one or more values.
        {"ds_map_create", {}, "id"},
        {"ds_map_create", {"16"}, "id"},
        {"ds_list_add", {list}, "error: Data structure with index does not exist."},
        {"ds_list_add", {list, "1"}, "undefined"},
        {"ds_list_add", {list, "1", "\"two\""}, "undefined"},
        // display_reset: anti-alias level, optional vsync.
        {"display_reset", {"0"}, "undefined"},
        {"display_reset", {"0", "0"}, "undefined"},
    };
    std::vector<vmtest::ScriptText> scripts;
    for (size_t i = 0; i < forms.size(); ++i)
        scripts.push_back({"form" + std::to_string(i), ScriptOf(forms[i], vmtest::FunctionIndex(forms[i].builtin)),
                           uint16_t(forms[i].asMethod ? 1 : 0)});
    kit::Bytes image;
    vmtest::LoadScriptGame(scripts, &image);
    g_CurrentRoom = room; // the load starts with no room
    RValue made;
    SetUndefined(&made);
    int32_t index = -1;
    ASSERT_TRUE(BuiltinRegistry_Find("ds_list_create", &index));
    g_BuiltinFunctions[index].function(made, nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(vmtest::TextOf(made), list);

    RValue self;
    SetUndefined(&self);
    SetNewObjectValue(&self);
    PlainStructInit(self.pObj);
    GC_PushHolder(self.pObj);
    g_VSync = true;
    for (size_t i = 0; i < forms.size(); ++i)
    {
        const Form& f = forms[i];
        std::string got = vmtest::PerformScript(("form" + std::to_string(i)).c_str(), nullptr, f.asMethod ? 1 : 0,
                                                f.asMethod ? &self : nullptr);
        if (f.expected == "id" && got.find_first_not_of("0123456789") == std::string::npos && !got.empty())
            got = "id";
        EXPECT_EQ(got, f.expected) << f.builtin << " with " << f.args.size() << " arguments"
                                   << (f.asMethod ? " as a method" : "");
        if (std::string(f.builtin) == "display_reset")
        {
            EXPECT_EQ(g_VSync, f.args.size() == 1) << "one argument keeps the vsync setting; the second sets it";
        }
    }
    g_VSync = false;
    GC_PopHolders(1);
    FreeValue(&self);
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
    const std::vector<Form> forms = {
        {"weak_ref_create", {}, "error: incorrect number of arguments to weak_ref_create"},
        {"weak_ref_create", {"1", "2"}, "error: incorrect number of arguments to weak_ref_create"},
        {"weak_ref_alive", {}, "error: incorrect number of arguments to weak_ref_alive"},
        {"weak_ref_alive", {"1", "2"}, "error: incorrect number of arguments to weak_ref_alive"},
        {"weak_ref_alive", {}, "error: incorrect number of arguments to weak_ref_alive", true},
    };
    std::vector<vmtest::ScriptText> scripts;
    for (size_t i = 0; i < forms.size(); ++i)
        scripts.push_back({"form" + std::to_string(i), ScriptOf(forms[i], vmtest::FunctionIndex(forms[i].builtin)),
                           uint16_t(forms[i].asMethod ? 1 : 0)});
    kit::Bytes image;
    vmtest::LoadScriptGame(scripts, &image);
    RValue self;
    SetUndefined(&self);
    SetNewObjectValue(&self);
    PlainStructInit(self.pObj);
    GC_PushHolder(self.pObj);
    for (size_t i = 0; i < forms.size(); ++i)
    {
        const Form& f = forms[i];
        EXPECT_EQ(vmtest::PerformScript(("form" + std::to_string(i)).c_str(), nullptr, f.asMethod ? 1 : 0,
                                        f.asMethod ? &self : nullptr),
                  f.expected)
            << f.builtin << " with " << f.args.size() << " arguments" << (f.asMethod ? " as a method" : "");
    }
    GC_PopHolders(1);
    FreeValue(&self);
}
} // namespace
