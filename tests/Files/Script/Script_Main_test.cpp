// The script registry from the "SCPT" chunk of kit games: look-ups by index, id and name, the
// binding to code, the global initialisation of "GLOB" and running scripts from native code.
#include "Files/Script/Script_Main.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "kit/Kit_Assembler.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"

namespace
{
// Every call of test_mark appends here and SetUp clears it, so within one test the list shows
// which script code ran and in what order.
std::vector<double> g_Ran;

// test_mark(n): records n.
void F_TestMark(RValue&, CInstance*, CInstance*, int32_t, RValue* args) { g_Ran.push_back(ArgToReal(args, 0)); }
// test_end(): asks for the game to end, as the game-end command does.
void F_TestEnd(RValue&, CInstance*, CInstance*, int32_t, RValue*) { RoomChangeCode = -100; }

// The built-in registry outlasts a single test while SetUp runs before each one, so finding
// test_mark is taken as proof that both functions are already registered.
void RegisterBuiltins()
{
    int32_t index = -1;
    if (BuiltinRegistry_Find("test_mark", &index))
        return;
    BuiltinRegistry_Add("test_mark", F_TestMark, 1, 0);
    BuiltinRegistry_Add("test_end", F_TestEnd, 0, 0);
}

// A script whose code marks n, and leaves its first argument as its result.
std::string Marking(int n)
{
    // With n = 7 the code pushes 7, converts it to a variant, calls test_mark with one argument,
    // drops that call's result from the stack and returns argument0. One run therefore leaves a 7
    // in g_Ran and hands the caller's first argument back.
    return "push.d " + std::to_string(n) + "\nconv.d.v\ncall.i test_mark 1\npopz.v\npush.v arg.argument0\nret.v\n";
}

// One row of the table given to Setup. Its position in the list becomes the script's index.
struct Script
{
    std::string name;
    std::string code; // empty: a hole in the table
};

// A test describes a game with Setup, loads it with Load, then calls Script_Prepare itself,
// because Load stops after the chunks are processed. The registry and game data are global, so
// they are cleared on both sides of each test.
class ScriptRegistryTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        RegisterBuiltins();
        // One name stands for the whole group: argument_relative, argument and argument0 to
        // argument15 are added together, 18 in all. The code from Marking refers to argument0.
        if (FindBuiltinVariable("argument_relative") < 0)
        {
            AddBuiltinVariable("argument_relative", nullptr, nullptr);
            AddBuiltinVariable("argument", nullptr, nullptr);
            for (int i = 0; i < 16; ++i)
                AddBuiltinVariable(("argument" + std::to_string(i)).c_str(), nullptr, nullptr);
        }
        GameData_Free();
        GameHeader_Reset();
        g_Ran.clear();
        RoomChangeCode = -1;
    }
    void TearDown() override
    {
        // Freed before the game data, and checked at once, so the zero count and null array are
        // the work of Script_Free alone.
        Script_Free();
        EXPECT_EQ(Script_Count, 0);
        EXPECT_EQ(Script_Array, nullptr);
        GameData_Free();
        GameHeader_Reset();
        RoomChangeCode = -1;
        Exception_Reset();
    }

    // Adds the code blocks of the scripts first and those of the global scripts after them, so the
    // position of a block in the code table need not equal a script's index.
    kit::GameSetup Setup(const std::vector<Script>& scripts, const std::vector<std::string>& globals = {})
    {
        kit::GameSetup setup;
        kit::CodeLinks links;
        for (const Script& s : scripts)
        {
            kit::ScriptInfo info;
            info.name = s.name;
            // A hole still gets its row in setup.scripts, but no code block; this keeps the later
            // indices in place.
            info.empty = s.code.empty();
            if (!info.empty)
            {
                kit::CodeEntry entry;
                entry.name = "gml_Script_" + s.name;
                entry.arguments = 1;
                info.codeEntry = links.AddEntry(setup.code, entry, kit::Asm(s.code));
            }
            setup.scripts.push_back(info);
        }
        for (size_t i = 0; i < globals.size(); ++i)
        {
            kit::CodeEntry entry;
            entry.name = "gml_GlobalScript_" + std::to_string(i);
            setup.globalInits.push_back(uint32_t(links.AddEntry(setup.code, entry, kit::Asm(globals[i]))));
        }
        links.Flush(setup.code);
        return setup;
    }

    // Takes the setup by value, so the caller's copy survives the move. Both loading steps can
    // give Refused, but m_log is filled only once the prescan has passed, so a test that reads the
    // message relies on the refusal coming from the chunk step.
    GameDataResult Load(kit::GameSetup setup)
    {
        m_image = kit::BuildGame(std::move(setup));
        kit::StdoutCapture capture;
        if (!GameData_Prescan(m_image.data(), uint32_t(m_image.size())))
            return GameDataResult::Refused;
        const GameDataResult result = GameData_ProcessChunks(m_image.data(), uint32_t(m_image.size()));
        m_log = capture.Text();
        return result;
    }

    // A member rather than a local, so the bytes passed to the loader by pointer stay in place
    // after Load returns.
    kit::Bytes m_image;
    std::string m_log;
};

TEST_F(ScriptRegistryTest, LookUpsByIndexIdAndName)
{
    // Indices run from 0 to 4 with the hole at 1, and an id is the index plus 100000. "walk" is
    // there twice, prefixed at 0 and plain at 2.
    ASSERT_EQ(Load(Setup({{"lcx_Script_walk", Marking(0)},
                          {"", ""},
                          {"walk", Marking(2)},
                          {"lcx_Script_jump", Marking(3)},
                          {"run", Marking(4)}})),
              GameDataResult::Ok)
        << m_log;
    ASSERT_TRUE(Script_Prepare());
    EXPECT_EQ(Script_Count, 5);

    // A hole keeps the numbers of the scripts after it.
    EXPECT_EQ(Script_Data(1), nullptr);
    EXPECT_FALSE(Script_Exists(1));
    EXPECT_FALSE(Script_Exists(100001));
    EXPECT_TRUE(Script_Exists(100003));
    EXPECT_STREQ(Script_GetName(1), "<undefined>");
    // 100005 means index 5, the first one past a table of five.
    EXPECT_STREQ(Script_GetName(100005), "<undefined>");
    EXPECT_STREQ(Script_GetName(-1), "<undefined>");

    // Names come back without the prefix, by index or by id.
    EXPECT_STREQ(Script_GetName(3), "jump");
    EXPECT_STREQ(Script_GetName(100003), "jump");
    EXPECT_STREQ(Script_GetName(4), "run");

    // The plain name finds both forms; the higher index wins.
    EXPECT_EQ(Script_FindByName("walk"), 100002);
    EXPECT_EQ(Script_FindByName("jump"), 100003);
    EXPECT_EQ(Script_FindByName("lcx_Script_jump"), 100003);
    EXPECT_EQ(Script_FindByName("fly"), -1);
    // This search returns the bare index 2, where Script_FindByName gives the id 100002 for the
    // same script.
    EXPECT_EQ(Script_FindIndex("walk"), 2);
    EXPECT_EQ(Script_FindIndex("jump"), -1) << "the exact search does not add the prefix";

    // Each script is bound to its own code block.
    ASSERT_NE(Script_Data(4)->GetCode(), nullptr);
    // Goes from script to block and back. The hole added no block, so script 4 owns the fourth
    // block, and a look-up that mixed up the two numberings would miss it.
    EXPECT_EQ(Script_FindByCodeIndex(Script_Data(4)->GetCode()->m_index), Script_Data(4));
    EXPECT_EQ(Script_FindByCodeIndex(999), nullptr);
    EXPECT_EQ(Script_FindByFunction(F_TestMark), nullptr);
}

TEST_F(ScriptRegistryTest, PerformRunsAScriptAndConsumesItsArguments)
{
    ASSERT_EQ(Load(Setup({{"echo", Marking(7)}, {"", ""}})), GameDataResult::Ok) << m_log;
    ASSERT_TRUE(Script_Prepare());

    RValue args[2];
    SetUndefined(&args[0]);
    SetUndefined(&args[1]);
    InitStringValue(&args[0], "first");
    InitStringValue(&args[1], "second");
    RefString* kept = args[0].pRefString;
    // The count goes from 1 to 2 here. The call gives up the reference in args[0] and the result
    // gains one, so it must be 2 again afterwards.
    ++kept->m_refCount; // watch the text outlive the call
    ScriptArguments block = {2, args};
    RValue result;
    SetUndefined(&result);
    EXPECT_TRUE(Script_Perform(100000, nullptr, nullptr, 2, &result, &block));
    EXPECT_EQ(g_Ran, std::vector<double>{7});
    ASSERT_EQ(result.kind & KIND_MASK, uint32_t(VALUE_STRING));
    EXPECT_STREQ(result.pRefString->Get(), "first");
    EXPECT_EQ(args[0].kind & KIND_MASK, uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(args[1].kind & KIND_MASK, uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(kept->m_refCount, 2) << "the result holds one reference, the test the other";
    FreeValue(&result);
    kept->Release();

    // Bad ids and empty slots run nothing.
    EXPECT_FALSE(Script_Perform(1, nullptr, nullptr, 0, &result, nullptr));
    // Index 9 lies past the two slots. The size of g_Ran below stays at 1 from the earlier run.
    EXPECT_FALSE(Script_Perform(100009, nullptr, nullptr, 0, &result, nullptr));
    EXPECT_EQ(g_Ran.size(), 1u);
}

TEST_F(ScriptRegistryTest, GlobalInitialisationRunsInOrderUntilTheGameEnds)
{
    ASSERT_EQ(Load(Setup({{"s", Marking(0)}},
                         {"push.d 1\nconv.d.v\ncall.i test_mark 1\npopz.v\n",
                          "push.d 2\nconv.d.v\ncall.i test_mark 1\npopz.v\ncall.i test_end 0\npopz.v\n",
                          "push.d 3\nconv.d.v\ncall.i test_mark 1\npopz.v\n"})),
              GameDataResult::Ok)
        << m_log;
    // The global scripts run inside this call. The second sets RoomChangeCode to -100 through
    // test_end, which stops the run before the third.
    ASSERT_TRUE(Script_Prepare());
    EXPECT_EQ(g_Ran, (std::vector<double>{1, 2})) << "the script after the game-end request never ran";
    // Counts the entries in the table, not the scripts that ran.
    EXPECT_EQ(Script_GlobalInitCount, 3);
}

TEST_F(ScriptRegistryTest, ADamagedTableRefusesTheFile)
{
    // The write function supplies the body of the SCPT chunk in place of the normal one, and
    // message is a part of the expected log text.
    struct Case
    {
        const char* what;
        std::function<void(kit::GameDataWriter&, kit::ChunkBuilder&)> write;
        const char* message;
    };
    // The first case writes two bytes where a four-byte count belongs; the second announces five
    // entries and supplies none.
    const std::vector<Case> cases = {
        {"a cut count", [](kit::GameDataWriter&, kit::ChunkBuilder& c) { c.U16(1); }, "too short"},
        {"a list past the chunk", [](kit::GameDataWriter&, kit::ChunkBuilder& c) { c.U32(5); }, "runs past"},
        {"a record outside the file",
         [](kit::GameDataWriter&, kit::ChunkBuilder& c) {
             c.U32(1);
             c.U32(0x7FFFFFF0u);
         },
         "does not lie inside the file"},
        {"a code block that does not exist",
         [](kit::GameDataWriter&, kit::ChunkBuilder& c) {
             // The record itself is sound: it starts at byte 8, after the count and its single
             // offset, and has a valid name. Only block number 40 is wrong, as Setup made just one
             // block.
             c.U32(1);
             c.OffsetTo(c.At(8));
             c.StringRef("lost");
             c.U32(40);
         },
         "names code block 40"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        kit::GameSetup setup = Setup({{"s", Marking(0)}});
        setup.chunks["SCPT"] = k.write;
        EXPECT_EQ(Load(setup), GameDataResult::Refused);
        EXPECT_NE(m_log.find("is damaged in chunk SCPT"), std::string::npos) << m_log;
        EXPECT_NE(m_log.find(k.message), std::string::npos) << m_log;
        Script_Free();
    }
}

TEST_F(ScriptRegistryTest, WithoutBytecodeTheFirstScriptFailsToCompileAndTheProgramEnds)
{
    kit::GameSetup setup = Setup({{"first", Marking(0)}});
    // Loading still succeeds without these chunks; the failure shows only when Script_Prepare
    // needs the script's code.
    setup.omit.push_back("CODE");
    setup.omit.push_back("FUNC");
    setup.omit.push_back("VARI");
    ASSERT_EQ(Load(setup), GameDataResult::Ok) << m_log;
    // The statement runs in a child process, so neither the exit nor g_Headless touches the other
    // tests. The pattern is matched against stderr only, hence the dup2 that sends stdout there.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            g_Headless = true;
            Script_Prepare();
        },
        ::testing::ExitedWithCode(1), "COMPILATION ERROR in Script: first");
}
} // namespace
