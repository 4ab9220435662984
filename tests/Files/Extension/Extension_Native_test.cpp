// A real native library, built by the tests and opened with dlopen from a bundle: binding under
// the name patterns and the mangled name, every call shape, the runner interface handed to its
// initialisation entry, and the calls that must do nothing.
#include "Extension_TestKit.h"

#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "Files/Extension/Extension_Call.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Code/Code_Array.h"
#include "Files/Extension/Extension_Native.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_Data_Structures.h"


namespace
{
using exttest::ExtensionGameTest;
using exttest::Marking;
using exttest::Marks;

RValue Real(double v)
{
    RValue r;
    r.kind = VALUE_REAL;
    r.flags = 0;
    r.val = v;
    return r;
}

RValue Text(const char* text)
{
    RValue r;
    SetUndefined(&r);
    InitStringValue(&r, text);
    return r;
}

// The library in a bundle of its own, the working directory moved there meanwhile.
class NativeTest : public ExtensionGameTest
{
  protected:
    void SetUp() override
    {
        ExtensionGameTest::SetUp();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        m_cwd = cwd;
        std::filesystem::create_directory(m_dir.File("assets"));
        std::filesystem::copy_file(KIT_NATIVE_LIBRARY, m_dir.File("assets/libkitnative.so"));
        // A later pattern that must lose to the earlier one.
        std::filesystem::copy_file(KIT_IMPOSTOR_LIBRARY, m_dir.File("assets/kitnative_linux.so"));
        ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
        g_NoNativeCalls = false;
    }
    void TearDown() override
    {
        g_NoNativeCalls = false;
        if (!m_cwd.empty())
        {
            EXPECT_EQ(chdir(m_cwd.c_str()), 0);
        }
        ExtensionGameTest::TearDown();
    }

    // Hands the library the interface, as the binding step does.
    static void InitialiseLibrary()
    {
        const int32_t entry = Bind("_Z21ZVExtensionInitialisePK17ZVRunnerInterfacem", {}, false, 0);
        ASSERT_GE(entry, 0);
        ZVRunnerInterface table;
        Extension_FillInterface(&table);
        reinterpret_cast<void (*)(const ZVRunnerInterface*, unsigned long)>(ExternalCall_GetEntry(entry)->symbol)(
            &table, sizeof table);
    }

    static int32_t Bind(const char* function, std::vector<int32_t> kinds = {}, bool textResult = false,
                        int32_t callingKind = 1)
    {
        return NativeExt_Bind("KitNative.dll", function, callingKind, int32_t(kinds.size()), kinds.data(), textResult);
    }

    // Calls entry `index` and gives the result (its string text, or its real).
    static RValue Call(int32_t index, std::vector<RValue> args)
    {
        RValue result;
        SetUndefined(&result);
        ExternalCall_Call(nullptr, nullptr, index, int32_t(args.size()), args.data(), &result);
        for (RValue& a : args)
            FreeValue(&a);
        return result;
    }

    static std::string TextOf(RValue& v)
    {
        EXPECT_EQ(v.kind, uint32_t(VALUE_STRING));
        std::string s = v.kind == VALUE_STRING && v.pRefString != nullptr ? v.pRefString->Get() : "<not a string>";
        FreeValue(&v);
        return s;
    }

    kit::TempDir m_dir;
    std::string m_cwd;
};

TEST_F(NativeTest, AWindowsNameIsFoundThroughThePatternsInTheBundle)
{
    const int32_t index = Bind("kn_name", {}, true);
    ASSERT_GE(index, 0) << Log();
    const ExternalFunction* e = ExternalCall_GetEntry(index);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->libraryPath, "assets/libkitnative.so") << "\"%s.so\" fails, \"lib%s.so\" opens";
    RValue r = Call(index, {});
    EXPECT_EQ(TextOf(r), "kitnative") << "the first pattern that opens wins";
    EXPECT_EQ(Log().find("error trying to load"), std::string::npos) << "names the bundle lacks are no error";
    // A file that is no library is an error of the loader, logged with its reason.
    kit::WriteFile(m_dir.File("assets/broken.so"), kit::Bytes(64, 0x5A));
    EXPECT_EQ(NativeExt_Bind("Broken.dll", "kn_name", 1, 0, nullptr, false), -1);
    EXPECT_NE(Log().find("error trying to load assets/broken.so - "), std::string::npos) << Log();
    // The same name and function again is the same entry.
    EXPECT_EQ(Bind("kn_name", {}, true), index);
    // Libraries that exist nowhere, or without a point to cut at, and functions that are missing.
    EXPECT_EQ(NativeExt_Bind("Missing.dll", "kn_name", 1, 0, nullptr, false), -1);
    EXPECT_EQ(NativeExt_Bind("kitnative", "kn_name", 1, 0, nullptr, false), -1);
    EXPECT_EQ(Bind("kn_no_such_function"), -1);
    EXPECT_EQ(ExternalCall_GetEntry(g_ExternalFunctionCount), nullptr) << "a failed binding is not counted";
    EXPECT_EQ(ExternalCall_GetEntry(-1), nullptr);
}

TEST_F(NativeTest, EveryCallShapeReceivesItsArgumentsAndGivesItsResult)
{
    struct Case
    {
        const char* function;
        std::vector<int32_t> kinds;
        bool textResult;
        std::vector<RValue> args;
        double real;      // the real result
        const char* text; // or the text result
    };
    RValue int32Arg = Real(0), int64Arg = Real(0), boolArg = Real(0);
    int32Arg.kind = VALUE_INT32;
    int32Arg.v64 = 0;
    int32Arg.v32 = 5;
    int64Arg.kind = VALUE_INT64;
    int64Arg.v64 = 3;
    boolArg.kind = VALUE_BOOL;
    boolArg.val = 1;
    std::vector<RValue> sixteen;
    double expected16 = 0;
    for (int i = 0; i < 16; ++i)
    {
        sixteen.push_back(Real(i + 0.5));
        expected16 += (i + 0.5) * (i + 1);
    }
    Case cases[] = {
        {"kn_zero", {}, false, {}, 42, nullptr},
        {"kn_one", {0}, false, {Real(4)}, 8, nullptr},
        {"kn_sub", {0, 0}, false, {Real(10), Real(3)}, 7, nullptr},
        {"kn_mix", {0, 1, 0, 1}, false, {Real(1), Text("ab"), Real(2), Text("xyz")}, 1 + 20 + 200 + 3000, nullptr},
        {"kn_texts", {1, 1, 1}, false, {Text("a"), Text("bb"), Text("ccc")}, 123, nullptr},
        {"kn_join", {1, 0, 1, 0}, true, {Text("left"), Real(1.5), Text("right"), Real(-2)}, 0, "left|1.5|right|-2"},
        {"kn_echo", {1}, true, {Text("echo")}, 0, "echo"},
        {"kn_null", {}, true, {}, 0, ""},
        {"kn_five", {0, 0, 0, 0, 0}, true, {Real(1), Real(2), Real(3), Real(4), Real(5)}, 0, "1,2,3,4,5"},
        {"kn_sum16", std::vector<int32_t>(16, 0), false, sixteen, expected16, nullptr},
        // Integers and Booleans are read as reals; a text where a real is wanted is 0, a real where
        // a text is wanted is a null text.
        {"kn_mix", {0, 1, 0, 1}, false, {int32Arg, Real(7), int64Arg, Text("")}, 5 + 990 + 300, nullptr},
        {"kn_sub", {0, 0}, false, {boolArg, Text("9")}, 1, nullptr},
        {"kn_join", {1, 0, 1, 0}, true, {Real(1), Text("x"), Text("c"), Real(0)}, 0, "(null)|0|c|0"},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.function);
        const int32_t index = Bind(c.function, c.kinds, c.textResult);
        ASSERT_GE(index, 0) << Log();
        RValue r = Call(index, c.args);
        if (c.text != nullptr)
        {
            EXPECT_EQ(TextOf(r), c.text);
        }
        else
        {
            EXPECT_EQ(r.kind, uint32_t(VALUE_REAL));
            EXPECT_DOUBLE_EQ(r.val, c.real);
        }
    }
    // Binding refuses more than sixteen arguments, and texts among more than four.
    EXPECT_EQ(Bind("kn_sum16", std::vector<int32_t>(17, 0)), -1);
    EXPECT_EQ(Bind("kn_five", {0, 0, 0, 0, 1}, true), -1);
}

TEST_F(NativeTest, CallsThatMustDoNothingGiveTheRealZero)
{
    const int32_t sub = Bind("kn_sub", {0, 0});
    const int32_t zero = Bind("kn_zero", {}, false, 0);
    const int32_t scripted = Bind("kn_scripted", {}, true, 0);
    InitialiseLibrary();
    ASSERT_GE(sub, 0);
    ASSERT_GE(zero, 0);
    ASSERT_GE(scripted, 0);
    EXPECT_EQ(ExternalCall_GetEntry(scripted)->callingKind, 2) << "found under the mangled name";

    // An argument count other than the defined one, and indices outside the table.
    RValue r = Call(sub, {Real(5), Real(1), Text("extra")});
    EXPECT_EQ(r.kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(r.val, 0.0);
    r = Call(sub, {Real(5)});
    EXPECT_EQ(r.val, 0.0);
    r = Call(g_ExternalFunctionCount, {});
    EXPECT_EQ(r.val, 0.0);
    EXPECT_EQ(Call(sub, {Real(5), Real(1)}).val, 4.0);

    // "-ext": no call of kinds 0 and 1; kind 2 is still made.
    g_NoNativeCalls = true;
    EXPECT_EQ(Call(sub, {Real(5), Real(1)}).val, 0.0);
    EXPECT_EQ(Call(zero, {}).val, 0.0);
    r = Call(scripted, {Real(1), Text("s")});
    EXPECT_EQ(TextOf(r), "scripted 2 1001");
    g_NoNativeCalls = false;

    // A released library: its entries stay and call nothing, until a function of it is bound again.
    const std::string path = ExternalCall_GetEntry(sub)->libraryPath;
    NativeExt_FreeLibrary(path.c_str());
    EXPECT_EQ(ExternalCall_GetEntry(sub)->handle, nullptr);
    EXPECT_EQ(ExternalCall_GetEntry(zero)->handle, nullptr);
    EXPECT_EQ(Call(sub, {Real(5), Real(1)}).val, 0.0);
    EXPECT_EQ(Call(zero, {}).val, 0.0);
    r = Call(scripted, {Real(1)});
    EXPECT_EQ(r.kind, uint32_t(VALUE_REAL)) << "not even the built-in signature is called";
    EXPECT_EQ(Bind("kn_sub", {0, 0}), sub);
    EXPECT_EQ(Call(sub, {Real(5), Real(1)}).val, 4.0) << "binding again refreshes the entry";
}

TEST_F(NativeTest, RegisterCallbacksIsCalledAtOnceWithFourServices)
{
    ASSERT_GE(Bind("kn_RegisterCallbacks", {0, 0, 0, 0}), 0);
    const int32_t index = Bind("kn_zero");
    void* handle = ExternalCall_GetEntry(index)->handle;
    auto callback = reinterpret_cast<void* (*)(int)>(dlsym(handle, "kn_callback"));
    ASSERT_NE(callback, nullptr);
    EXPECT_EQ(callback(0), reinterpret_cast<void*>(&Async_PostMap));
    EXPECT_EQ(callback(1), reinterpret_cast<void*>(&CreateDsMap));
    EXPECT_EQ(callback(2), reinterpret_cast<void*>(&DsMap_AddReal));
    EXPECT_EQ(callback(3), reinterpret_cast<void*>(&DsMap_AddString));
}

// The binding step over a game's packages: functions by id, the interface call, and the files'
// own functions at game start and end.
TEST_F(NativeTest, TheBindingStepBindsPackagesAndHandsEachNativeFileTheInterface)
{
    kit::ExtensionFunctionInfo add;
    add.name = "ext_add";
    add.externalName = "kn_add";
    add.id = 3;
    add.kind = 12;
    add.argTypes = {2, 2};
    kit::ExtensionFunctionInfo size = add;
    size.name = "ext_size";
    size.externalName = "kn_interface_size";
    size.id = 1;
    size.argTypes = {};
    kit::ExtensionFunctionInfo checks = size;
    checks.name = "ext_checks";
    checks.externalName = "kn_checks";
    checks.id = 0;
    kit::ExtensionFunctionInfo count = size;
    count.name = "ext_initialised";
    count.externalName = "kn_initialised";
    count.id = 2;
    kit::ExtensionFunctionInfo end = size;
    end.name = "kn_game_end";
    end.externalName = "kn_game_end";
    end.id = 4;
    kit::ExtensionFunctionInfo start = size;
    start.name = "kn_game_start";
    start.externalName = "kn_game_start";
    start.id = 5;
    kit::ExtensionFileInfo file;
    file.fileName = "KitNative.dll";
    file.initName = "kn_game_start";
    file.finalName = "kn_game_end";
    file.functions = {add, size, checks, count, end, start};
    kit::ExtensionPackageInfo package;
    package.name = "KitPackage";
    package.files = {file};
    // Neither a package named "XeloGames" nor a script file is bound or handed the interface.
    kit::ExtensionFunctionInfo xeloFunction = add;
    xeloFunction.name = "xelo_add";
    xeloFunction.id = 9;
    kit::ExtensionPackageInfo xelo;
    xelo.name = "XeloGames";
    xelo.files = {file};
    xelo.files[0].functions = {xeloFunction};
    xelo.files[0].initName = xelo.files[0].finalName = "";
    kit::ExtensionFileInfo scriptFile = file;
    scriptFile.fileName = "KitNative.lcxext";
    scriptFile.initName = scriptFile.finalName = "";
    scriptFile.functions = {xeloFunction};
    scriptFile.functions[0].id = 8;
    package.files.push_back(scriptFile);

    // The initialisation name matches a script: the script runs, not the native function.
    ASSERT_EQ(Load(Setup({package, xelo}, {{"lcx_Script_kn_game_start", Marking(7)}})), GameDataResult::Ok) << Log();
    ASSERT_TRUE(Script_Prepare());
    const double before = [&]
    {
        const int32_t i = Bind("kn_initialised");
        RValue r = Call(i, {});
        return r.val;
    }();
    ASSERT_TRUE(Extension_Prepare()) << Log();
    EXPECT_EQ(g_ExtensionMaxId, 8);
    EXPECT_EQ(g_ExtensionExternalIndex[8], -1) << "a script file's functions are not bound";
    EXPECT_EQ(g_ExtensionBindKind[8], -1);

    RValue result;
    SetUndefined(&result);
    EXPECT_FALSE(Extension_CallFunction(nullptr, nullptr, 9, 0, nullptr, &result)) << "XeloGames is never bound";
    auto callId = [&](int32_t id, std::vector<RValue> args)
    {
        EXPECT_TRUE(Extension_CallFunction(nullptr, nullptr, id, int32_t(args.size()), args.data(), &result)) << id;
        return result.val;
    };
    EXPECT_EQ(callId(2, {}), before + 1) << "one interface call per native file";
    EXPECT_EQ(callId(1, {}), 712.0);
    EXPECT_EQ(callId(0, {}), 511.0) << "every call-back through the interface answered";
    EXPECT_EQ(callId(3, {Real(40), Real(2)}), 42.0);
    int32_t index = -1;
    ASSERT_TRUE(BuiltinRegistry_Find("ext_add", &index));
    EXPECT_EQ(index, 500003);
    EXPECT_NE(Log().find("kitnative: interface of 712 bytes\n"), std::string::npos) << Log();
    EXPECT_NE(Log().find("kitnative: long " + std::string(2999, 'x') + "\n"), std::string::npos)
        << "Printf writes texts of any length";

    Marks().clear();
    EXPECT_TRUE(Extension_Initialise());
    EXPECT_EQ(Marks(), std::vector<double>{7});
    EXPECT_EQ(Log().find("kitnative: game start"), std::string::npos) << Log();
    EXPECT_TRUE(Extension_Finalise());
    EXPECT_NE(Log().find("kitnative: game end\n"), std::string::npos) << Log();
}

TEST(NativeInterface, TheTableIsWholeAndBase64KeepsASpareGroup)
{
    ZVRunnerInterface table;
    memset(&table, 0xAB, sizeof table);
    Extension_FillInterface(&table);
    void* slots[kRunnerInterfaceSlots];
    memcpy(slots, &table, sizeof slots);
    for (size_t i = 0; i < kRunnerInterfaceSlots; ++i)
    {
        if (i == 31)
            EXPECT_EQ(slots[i], nullptr);
        else
            EXPECT_NE(slots[i], nullptr) << "slot " << i;
    }
    // A real array made through the interface, and a counted copy of it.
    const double values[3] = {1.5, -2, 8};
    RValue array, copy;
    SetUndefined(&array);
    SetUndefined(&copy);
    Ext_MakeRealArray(&array, 3, values);
    ASSERT_EQ(Ext_ValueKind(&array), int32_t(VALUE_ARRAY));
    Ext_CopyValue(&copy, &array);
    for (int32_t i = 0; i < 3; ++i)
    {
        RValue element;
        SetUndefined(&element);
        ASSERT_TRUE(Value_GetElement(&element, &copy, nullptr, i, false, false)) << i;
        EXPECT_EQ(element.val, values[i]) << i;
        FreeValue(&element);
    }
    Ext_FreeValue(&copy);
    Ext_FreeValue(&array);
    EXPECT_EQ(Ext_ValueKind(&array), int32_t(VALUE_UNDEFINED));

    char out[8];
    EXPECT_TRUE(Ext_Base64Encode("abc", 3, out, 8));
    EXPECT_STREQ(out, "YWJj");
    EXPECT_FALSE(Ext_Base64Encode("abc", 3, out, 4));
    EXPECT_FALSE(Ext_Base64Encode("abcd", 4, out, 8)) << "two groups and a spare do not fit in 8";
}
} // namespace

namespace
{
// The path slots resolve through the file layer, so an extension gets no way out of the two areas.
TEST(NativeInterface, ThePathSlotsStayInsideTheSaveAreaAndTheBundle)
{
    ZVRunnerInterface table;
    Extension_FillInterface(&table);
    struct Row
    {
        const char* name;
        bool accepted;
    } rows[] = {{"Data\\Level1.TXT", true}, {"../../etc/passwd", false}, {"/etc/passwd", false}, {"a/../../b", false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        for (bool bundle : {false, true})
        {
            char out[1024];
            memset(out, 'x', sizeof out);
            const bool ok = bundle ? table.BundlePath(out, 0, row.name) : table.SavePath(out, 0, row.name);
            EXPECT_EQ(ok, row.accepted);
            char expected[kLoadSavePathMax];
            const int32_t r = bundle ? LoadSave_BundlePath(expected, row.name) : LoadSave_SavePath(expected, row.name);
            EXPECT_STREQ(out, row.accepted && r == 0 ? expected : "");
        }
    }
    char out[1024];
    EXPECT_FALSE(table.SavePath(out, 0, std::string(1500, 'a').c_str())) << "longer than the caller's block";
    EXPECT_STREQ(out, "");
}
} // namespace
