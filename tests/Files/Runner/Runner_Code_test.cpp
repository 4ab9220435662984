/*
 * Builds small game images from assembled bytecode, loads them and checks how the loader rewrites
 * the code in place. References to a variable or function arrive as chains, each link holding the
 * distance to the next, and leave as variable ids or function indexes; older bytecode is also
 * renumbered to the interpreter's opcodes. Load runs the two passes over the image, and Block then
 * finds the rewritten code. Damaged images must be refused with the chunk named, and the start-up
 * fixture follows such refusals to the exit status. The loaded game and its header are global, so
 * a test that loads several images frees and resets between them.
 */
#include "Files/Runner/Runner_Code.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_StartUp.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "kit/Kit_Assembler.h"
#include "kit/Kit_Game.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"

namespace
{
// Copies the bytes because an offset into an image need not be aligned for a 32-bit read.
uint32_t Get32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Overwrites four bytes and never grows the buffer: at + 4 must not exceed its size.
void Put32(kit::Bytes& b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }

// Steps from chunk to chunk, starting behind the 8-byte outer header. A chunk at 8 with a length
// of 20 puts the next at 8 + 8 + 20 = 36. A missing tag gives 0, which can't be a real result
// because the first payload starts at 16.
size_t PayloadOf(const kit::Bytes& b, uint32_t tag)
{
    for (size_t at = 8; at + 8 <= b.size(); at += 8 + Get32(b.data() + at + 4))
        if (Get32(b.data() + at) == tag) return at + 8;
    return 0;
}

// Sets the name only; the bytecode comes from the program passed to CodeLinks along with the
// entry.
kit::CodeEntry Entry(const char* name)
{
    kit::CodeEntry entry;
    entry.name = name;
    return entry;
}

void NoOp(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

// The built-ins the linked calls name, registered once for the whole program.
int32_t FunctionIndex(const char* name)
{
    int32_t index = -1;
    // Looks before adding, because the registry outlives a single test and the index must be the
    // same on every call.
    if (!BuiltinRegistry_Find(name, &index)) index = BuiltinRegistry_Add(name, NoOp, -1, 0);
    return index;
}

class CodeChunkTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        GameData_Free();
        GameHeader_Reset();
        GameData_SetFileName("kit.unx");
        // Both names have to be known before a load, since a call to an unknown function makes the
        // loader refuse the game.
        FunctionIndex("kit_first");
        FunctionIndex("kit_second");
    }
    void TearDown() override
    {
        GameData_Free();
        GameHeader_Reset();
    }

    // Both walks over the bytes, as start-up runs them.
    GameDataResult Load(const kit::Bytes& bytes)
    {
        // Works on a copy. The loader writes into the image, so the caller's bytes stay as they
        // were built.
        image = bytes;
        kit::StdoutCapture capture;
        // The prescan already links the variables, so it can refuse an image by itself. The second
        // pass is then skipped and the result is reported as Refused, just as if that pass had
        // failed.
        prescanOk = GameData_Prescan(image.data(), uint32_t(image.size()));
        GameDataResult result = prescanOk ? GameData_ProcessChunks(image.data(), uint32_t(image.size()))
                                          : GameDataResult::Refused;
        log = capture.Text();
        return result;
    }

    // The bytes of code entry i in the loaded image.
    const uint8_t* Block(uint32_t i) const
    {
        // The code list holds 32-bit offsets counted from the base of the image, not pointers.
        const uint32_t offset = Get32(reinterpret_cast<const uint8_t*>(g_GameData.codeList + i));
        const uint8_t* entry = g_GameData.base + offset;
        // In the older layout the bytecode follows the entry's 8-byte header directly.
        if (!g_GameHeader.newBytecode) return entry + 8;
        // In the newer layout the word at 12 is a signed distance from its own position, as the
        // code may lie before its entry. With the entry at 100 and a distance of -60 the code
        // starts at 100 + 12 - 60 = 52.
        return entry + 12 + int32_t(Get32(entry + 12));
    }

    // Block reads through global pointers set up by the load, so these bytes must stay in place
    // while a test looks at the result.
    kit::Bytes image;
    bool prescanOk = false;
    std::string log;
};

// One block naming two variables and two functions twice each (in the older layout the two
// variables make a "VARI" of 24 bytes, which must be linked too). Of each pair one chain runs
// forwards and one backwards; a backward distance sets the top bits of the distance field, which
// must not survive as flag bits.
const char* const kTwoOfEach = R"(
    push.v self.alpha
    push.v self.alpha
    add.v.v
    pop.v.v self.beta
    push.v self.beta
    call.i kit_first 1
    call.i kit_first 1
    call.i kit_second 1
    call.i kit_second 1
    popz.v
)";

// Hands back the assembled program as well, so that a test can compare the linked code with the
// code before linking. Its bytes keep the interpreter's numbering even when the game gets the
// older one.
kit::GameSetup TwoOfEachGame(bool newLayout, kit::Program* program)
{
    *program = kit::Asm(kTwoOfEach);
    kit::GameSetup setup;
    // Version 17 selects the newer layout and 14 the older one, whose entry also needs the older
    // opcode numbers.
    setup.general.bytecodeVersion = newLayout ? 17 : 14;
    kit::CodeEntry entry;
    entry.name = "gml_Script_two";
    entry.bytecode = program->bytes;
    if (!newLayout) kit::ToOlderNumbering(entry.bytecode);
    setup.code.AddEntry(entry);
    // Offsets: alpha 0, 8; beta 20, 28; kit_first 36, 44; kit_second 52, 60.
    setup.code.AddVariable({"alpha", -1, 0, {{0, 0}, {0, 8}}});
    // The references are listed in chain order. Going from 28 to 20 makes the first distance -8,
    // while alpha's goes from 0 to 8.
    setup.code.AddVariable({"beta", -1, 0, {{0, 28}, {0, 20}}});
    setup.code.AddFunction({"kit_first", {{0, 36}, {0, 44}}});
    // The backward chain for functions, again with a distance of -8.
    setup.code.AddFunction({"kit_second", {{0, 60}, {0, 52}}});
    return setup;
}

TEST_F(CodeChunkTest, ForwardAndBackwardChainsLinkEveryReferenceInBothLayouts)
{
    for (const bool newLayout : {true, false})
    {
        SCOPED_TRACE(newLayout ? "newer layout" : "older layout");
        kit::Program program;
        ASSERT_EQ(Load(kit::BuildGame(TwoOfEachGame(newLayout, &program))), GameDataResult::Ok) << log;
        const uint8_t* block = Block(0);
        // The newer layout looks a name up together with its instance type, the older one by name
        // alone. GlobalVarNames_FindOrAdd would create a missing name instead of failing, so it is
        // the comparison with the linked operands below that proves the link.
        const int32_t alpha = newLayout ? VarNames_IndexOf("alpha", -1) : GlobalVarNames_FindOrAdd("alpha");
        const int32_t beta = newLayout ? VarNames_IndexOf("beta", -1) : GlobalVarNames_FindOrAdd("beta");
        ASSERT_GE(alpha, VARIABLE_FIRST_SCRIPT);
        ASSERT_GE(beta, VARIABLE_FIRST_SCRIPT);
        EXPECT_NE(alpha, beta);
        // A whole self variable: bits 31 and 29 stay, the id fills bits 0-26, nothing else is set.
        const uint32_t whole = VMVAR_WHOLE | VMVAR_IMMSCOPE;
        // An operand is the word after its instruction, so the references at 0 and 8 are checked
        // at 4 and 12.
        EXPECT_EQ(Get32(block + 4), whole | uint32_t(alpha));
        EXPECT_EQ(Get32(block + 12), whole | uint32_t(alpha));
        // Beta's references at 20 and 28 have their operands at 24 and 32. The second in the block
        // is the first in the chain.
        EXPECT_EQ(Get32(block + 24), whole | uint32_t(beta));
        EXPECT_EQ(Get32(block + 32), whole | uint32_t(beta));

        // The call words are the interpreter's (the older ones renumbered); their operands hold
        // the function index.
        for (uint32_t at : {36u, 44u, 52u, 60u})
            EXPECT_EQ(Get32(block + at), Get32(program.bytes.data() + at)) << at;
        // The calls at 36 and 44 have their operands at 40 and 48. Unlike a variable operand, the
        // whole word is the index, with no flags kept.
        EXPECT_EQ(Get32(block + 40), uint32_t(FunctionIndex("kit_first")));
        EXPECT_EQ(Get32(block + 48), uint32_t(FunctionIndex("kit_first")));
        EXPECT_EQ(Get32(block + 56), uint32_t(FunctionIndex("kit_second")));
        EXPECT_EQ(Get32(block + 64), uint32_t(FunctionIndex("kit_second")));
        // The second layout must not find names or header values from the first.
        GameData_Free();
        GameHeader_Reset();
    }
}

TEST_F(CodeChunkTest, VariableFlagBitsAboveTheDistanceSurviveLinking)
{
    // An element write with write preparation (bit 28) and an instance-id scope (bit 30): the
    // newer layout keeps bits 28-31.
    kit::Program program = kit::Asm("push.d 1\nconv.d.v\npush.i 0\nstore:\npop.v.v inst:100005.gamma[]!\nexit.i\n");
    kit::GameSetup setup;
    kit::CodeLinks links;
    links.AddEntry(setup.code, Entry("gml_Script_flags"), program);
    // Flush passes the references gathered from the entries on to the game's code setup, so it
    // comes after the last AddEntry and before the image is built.
    links.Flush(setup.code);
    ASSERT_EQ(Load(kit::BuildGame(setup)), GameDataResult::Ok) << log;
    // The label gives the offset of the store instruction, and its operand is the next word.
    const uint32_t operand = program.Label("store") + 4;
    // Read from the unlinked program, because the image no longer holds the distance or the
    // original flags.
    const uint32_t before = Get32(program.bytes.data() + operand);
    // Makes sure the assembler really set the three flags; without them the next check would prove
    // little.
    EXPECT_EQ(before & 0xF0000000u, VMVAR_PREPARE | VMVAR_IMMSCOPE | VMVAR_INSTANCE);
    EXPECT_EQ(Get32(Block(0) + operand), (before & 0xF0000000u) | uint32_t(VarNames_Find("gamma")));
}

TEST_F(CodeChunkTest, BuiltinVariablesTakeTheirTableIndex)
{
    // Kind -6 names a built-in variable; the record's instance type is the built-in scope.
    if (FindBuiltinVariable("kit_builtin") < 0) AddBuiltinVariable("kit_builtin", nullptr, nullptr);
    kit::Program program =
        kit::Asm("push.v builtin.kit_builtin\npush.v self.kit_builtin\npush.v self.kit_plain\n");
    kit::GameSetup setup;
    kit::CodeLinks links;
    links.AddEntry(setup.code, Entry("gml_Script_builtin"), program);
    links.Flush(setup.code);
    ASSERT_EQ(Load(kit::BuildGame(setup)), GameDataResult::Ok) << log;
    const uint8_t* block = Block(0);
    // Each push takes 8 bytes, so the three operands are at 4, 12 and 20.
    EXPECT_EQ(int32_t(Get32(block + 4) & VMVAR_ID_MASK), FindBuiltinVariable("kit_builtin"));
    // A name in the built-in table resolves to its built-in index even when the code reaches it
    // through self.
    EXPECT_EQ(int32_t(Get32(block + 12) & VMVAR_ID_MASK), FindBuiltinVariable("kit_builtin"));
    // A name that is not built in gets an id from the script range, which starts at
    // VARIABLE_FIRST_SCRIPT.
    EXPECT_EQ(int32_t(Get32(block + 20) & VMVAR_ID_MASK), VarNames_Find("kit_plain"));
    EXPECT_GE(VarNames_Find("kit_plain"), VARIABLE_FIRST_SCRIPT);
}

TEST_F(CodeChunkTest, AShortVariableChunkResetsTheNamesAndLinksNothing)
{
    // The linker is called directly here, so the test picks the layout that a load would have
    // taken from the header.
    g_GameHeader.newBytecode = true;
    VarNames_Reset(0, 0);
    VarNames_LinkName("left_over");
    // Confirms the name is present beforehand, so that its absence afterwards shows the reset.
    ASSERT_GE(VarNames_Find("left_over"), 0);
    // One byte less than the 12-byte chunk header and a single 20-byte record need together.
    uint8_t payload[31] = {};
    EXPECT_FALSE(GameData_LinkVariables(payload, sizeof payload, nullptr));
    // The names are reset even though the call fails, so nothing of the previous game can be
    // found.
    EXPECT_EQ(VarNames_Find("left_over"), VARIABLE_NONE);
}

TEST_F(CodeChunkTest, TheSecondHeaderCountOfZeroReadsAsTwo)
{
    kit::Program program = kit::Asm("push.v self.delta\n");
    kit::GameSetup setup;
    setup.code.globalCount = 7;
    // Only this count has the special case. Its neighbours are given distinct values to show that
    // they come through unchanged and in their own places.
    setup.code.instanceCount = 0;
    setup.code.thirdCount = 9;
    kit::CodeLinks links;
    links.AddEntry(setup.code, Entry("gml_Script_counts"), program);
    links.Flush(setup.code);
    ASSERT_EQ(Load(kit::BuildGame(setup)), GameDataResult::Ok) << log;
    EXPECT_EQ(g_CodeChunks.globalCount, 7u);
    EXPECT_EQ(g_CodeChunks.instanceCount, 2u);
    EXPECT_EQ(g_CodeChunks.localSlotCount, 9u);
}

TEST_F(CodeChunkTest, OldOpcodesAreRenumbered)
{
    struct Case
    {
        uint32_t old;
        uint32_t renumbered;
    };
    // The operation is in bits 24 to 28, with flag bits above it and the types below. In
    // 0x41550000 the top byte 0x41 is a flag plus operation 1; it becomes 0x45 and the 0x55 stays.
    // The old numbers 17 to 22 are separate comparisons that share the new number 21, with the old
    // number minus 16 stored as the kind in bits 8 to 15.
    const Case cases[] = {
        {0x00000000, 0x00000000}, // 0 stays
        {0x41550000, 0x45550000}, // 1 -> 5, flags and types kept
        {0x10000000, 0x14000000}, // 16 -> 20
        {0x13220000, 0x15220300}, // comparison 0x13 -> 21, kind 3
        {0x11000000, 0x15000100}, // kind 1
        {0x16000000, 0x15000600}, // kind 6
        {0x17000005, 0x16000005}, // 23 -> 22
        {0x9E0F0000, 0x9D0F0000}, // 30 -> 29
        {0xFF0FFFFF, 0xFF0FFFFF}, // 31 stays
    };
    for (const Case& c : cases)
        EXPECT_EQ(GameData_RenumberOldInstruction(c.old), c.renumbered) << std::hex << c.old;
    // No old operation may come out as 30, whichever of the 32 values it starts from.
    for (uint32_t k = 0; k < 32; ++k)
        EXPECT_NE((GameData_RenumberOldInstruction(k << 24) >> 24) & 0x1F, 30u) << k;
}

TEST_F(CodeChunkTest, TheOlderCodeChunkIsRenumberedInPlaceOperandsUntouched)
{
    // push.d with an 8-byte operand whose bytes look like instructions, then old "neg" (13) and
    // old "conv" (3) to a value, the block's result.
    kit::CodeEntry entry;
    entry.name = "gml_Script_old";
    // Words are stored low byte first, so the first four bytes are 0xC0000000, the push whose
    // operand fills the next two words.
    entry.bytecode = {0x00, 0x00, 0x00, 0xC0, 0x13, 0x00, 0x00, 0x13, 0x13, 0x00, 0x00, 0x13,
                      0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x50, 0x03};
    kit::GameSetup setup;
    // Version 13 makes the loader take the older path, with renumbering.
    setup.general.bytecodeVersion = 13;
    setup.code.AddEntry(entry);
    ASSERT_EQ(Load(kit::BuildGame(setup)), GameDataResult::Ok) << log;
    const uint8_t* block = Block(0);
    EXPECT_EQ(Get32(block), 0xC0000000u);
    // Taken for an instruction, this word would be an old comparison and its top byte would turn
    // into 0x15. It stays whole only if the walk steps over all 8 operand bytes.
    EXPECT_EQ(Get32(block + 4), 0x13000013u);
    EXPECT_EQ(Get32(block + 8), 0x13000013u);
    // Old 13 becomes 17, which is 0x11.
    EXPECT_EQ(Get32(block + 12), 0x11000000u);
    // Old 3 becomes 7, and the type byte 0x50 is kept.
    EXPECT_EQ(Get32(block + 16), 0x07500000u);
}

// ---- Refusals ----

TEST_F(CodeChunkTest, DamagedReferencesAndRecordsAreRefusedNamingTheChunk)
{
    struct Case
    {
        const char* what;
        const char* chunk;
        // Changes a finished image, so that everything but the one damaged field remains valid.
        std::function<void(kit::Bytes&)> damage;
    };
    // The offsets follow the chunk layouts. VARI has a 12-byte header, then records with the name
    // at 0, the reference count at 12 and the first reference at 16. FUNC has a 4-byte count, then
    // records with the first reference at 8. CODE has a count followed by the offsets of its
    // entries.
    const Case cases[] = {
        {"a variable reference outside the code", "VARI",
         [](kit::Bytes& b) { Put32(b, PayloadOf(b, kit::Tag("VARI")) + 12 + 16, 8); }},
        {"a variable reference count beyond the code", "VARI",
         [](kit::Bytes& b) { Put32(b, PayloadOf(b, kit::Tag("VARI")) + 12 + 12, 0x40000000); }},
        {"a variable name outside the file", "VARI",
         [](kit::Bytes& b) { Put32(b, PayloadOf(b, kit::Tag("VARI")) + 12, 0xFFFFFFF0); }},
        {"a chain that runs out of the code", "VARI",
         [](kit::Bytes& b)
         {
             const size_t vari = PayloadOf(b, kit::Tag("VARI"));
             // The record points at the first instruction of the chain; the distance to the next
             // one is in the operand 4 bytes further on.
             const uint32_t first = Get32(b.data() + vari + 12 + 16);
             Put32(b, first + 4, 0x0F000000); // a huge forward distance
         }},
        {"a function reference outside the code", "FUNC",
         [](kit::Bytes& b) { Put32(b, PayloadOf(b, kit::Tag("FUNC")) + 4 + 8, 4); }},
        {"a function count beyond the chunk", "FUNC",
         [](kit::Bytes& b) { Put32(b, PayloadOf(b, kit::Tag("FUNC")), 1000); }},
        {"a code entry outside the chunk", "CODE",
         [](kit::Bytes& b) { Put32(b, PayloadOf(b, kit::Tag("CODE")) + 4, 16); }},
        {"bytecode running past the chunk", "CODE",
         [](kit::Bytes& b)
         {
             // The entry's offset counts from the start of the file, and the word at 4 in the
             // entry is its code length.
             const uint32_t entry = Get32(b.data() + PayloadOf(b, kit::Tag("CODE")) + 4);
             Put32(b, entry + 4, 0x100000);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        kit::Program program;
        // Built anew for each case, so the damage does not add up.
        kit::Bytes bytes = kit::BuildGame(TwoOfEachGame(true, &program));
        c.damage(bytes);
        EXPECT_EQ(Load(bytes), GameDataResult::Refused) << log;
        // The chunk's name is checked as well, since a refusal for some other reason would also
        // return Refused.
        EXPECT_NE(log.find(std::string("is damaged in chunk ") + c.chunk), std::string::npos) << log;
        GameData_Free();
        GameHeader_Reset();
    }
}

TEST_F(CodeChunkTest, AnUnknownFunctionStopsTheLoad)
{
    kit::Program program = kit::Asm("call.i kit_no_such_function 0\npopz.v\n");
    kit::GameSetup setup;
    kit::CodeLinks links;
    links.AddEntry(setup.code, Entry("gml_Script_unknown"), program);
    links.Flush(setup.code);
    EXPECT_EQ(Load(kit::BuildGame(setup)), GameDataResult::Refused);
    // The log names the function itself, and the next check expects the general message about the
    // chunk too.
    EXPECT_NE(log.find("Error on load\nUnable to find function kit_no_such_function\n"), std::string::npos) << log;
    EXPECT_NE(log.find("is damaged in chunk FUNC"), std::string::npos) << log;
}

// ---- Exit status ----

// StartUp_Run and PrepareGame turn a refused load into exit status 1. The variable chunk is linked
// before the window opens, so a damaged one is seen through StartUp_Run itself; the function chunk
// through PrepareGame, which start-up maps to 1.
class CodeChunkStartUpTest : public CodeChunkTest
{
  protected:
    void SetUp() override
    {
        // The base comes first: it clears the previous game and registers the functions before
        // early initialisation.
        CodeChunkTest::SetUp();
        g_Running = false;
        StartUp_EarlyInit();
        ASSERT_NE(getcwd(m_previous, sizeof m_previous), nullptr);
        ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
        mkdir("assets", 0775);
    }
    void TearDown() override
    {
        // Goes back to the old directory first, then shuts the runner down while the game data
        // still exists; the base fixture frees that last.
        ASSERT_EQ(chdir(m_previous), 0);
        Runner_Shutdown();
        g_Running = false;
        CommandLine_Free();
        CodeChunkTest::TearDown();
    }
    kit::TempDir m_dir;
    char m_previous[4096];
};

TEST_F(CodeChunkStartUpTest, ADamagedVariableChunkExitsWithStatusOne)
{
    kit::Program program;
    kit::Bytes bytes = kit::BuildGame(TwoOfEachGame(true, &program));
    // Points alpha's first reference at offset 8 of the file, which lies outside the code.
    Put32(bytes, PayloadOf(bytes, kit::Tag("VARI")) + 12 + 16, 8);
    ASSERT_TRUE(kit::WriteFile("assets/game.unx", bytes));
    CommandLine_Parse("-game game.unx");
    kit::StdoutCapture capture;
    EXPECT_EQ(StartUp_Run(), 1);
    const std::string out = capture.Text();
    EXPECT_NE(out.find("is damaged in chunk VARI"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed to load the game\n"), std::string::npos) << out;
}

TEST_F(CodeChunkStartUpTest, AnUnknownFunctionKeepsTheGameFromStarting)
{
    kit::Program program = kit::Asm("call.i kit_no_such_function 0\npopz.v\n");
    kit::GameSetup setup;
    kit::CodeLinks links;
    links.AddEntry(setup.code, Entry("gml_Script_unknown"), program);
    links.Flush(setup.code);
    image = kit::BuildGame(setup);
    g_GameData.image = nullptr; // the test owns the bytes
    kit::StdoutCapture capture;
    // The prescan must succeed here: functions are linked only in the second pass, so the unknown
    // name comes to light within PrepareGame.
    ASSERT_TRUE(GameData_Prescan(image.data(), uint32_t(image.size())));
    g_GameData.image = image.data();
    g_GameData.size = uint32_t(image.size());
    EXPECT_FALSE(PrepareGame());
    // Taken back before TearDown, because GameData_Free must not release memory that the vector
    // owns.
    g_GameData.image = nullptr;
    const std::string out = capture.Text();
    EXPECT_NE(out.find("Unable to find function kit_no_such_function"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed to load the game\n"), std::string::npos) << out;
    // The refusal has to stop PrepareGame before the run begins.
    EXPECT_EQ(out.find("Run_Start"), std::string::npos) << out;
    EXPECT_FALSE(g_Running);
}
} // namespace

// Saved games frame the globals by their position among the script-named ids: the count reaches
// the last global the code names, whatever the header says; self and built-in names come after it
// or between globals without counting themselves.
TEST_F(CodeChunkTest, TheGlobalCountReachesTheLastGlobalTheCodeNames)
{
    // Built-in variables stay registered between tests, so the name is added only if an earlier
    // test has not done so.
    if (FindBuiltinVariable("kit_builtin") < 0) AddBuiltinVariable("kit_builtin", nullptr, nullptr);
    struct Case
    {
        const char* what;
        const char* code;
        const char* last; // the name whose position ends the count, or none
    };
    // The cases vary where the last global stands: absent, followed by a self name, after another
    // global, and next to a built-in name that must not count as a global.
    const Case cases[] = {
        {"self names only", "push.v self.a\npush.v self.b\n", nullptr},
        {"a global between self names", "push.v self.a\npush.v global.g\npush.v self.b\n", "g"},
        {"the last of two globals", "push.v global.g\npush.v self.a\npush.v global.h\npush.v self.b\n", "h"},
        {"a built-in named as a global", "push.v builtin.kit_builtin\npush.v global.g\n", "g"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        kit::GameSetup setup;
        setup.code.globalCount = 1000; // the header's count sizes lists only
        kit::CodeLinks links;
        links.AddEntry(setup.code, Entry("gml_Script_globals"), kit::Asm(c.code));
        links.Flush(setup.code);
        ASSERT_EQ(Load(kit::BuildGame(setup)), GameDataResult::Ok) << log;
        // Turns an id into a count: if the last global is VARIABLE_FIRST_SCRIPT + 2, the count is
        // 3, including any self names before it. With no global at all the count is 0.
        const int32_t expected = c.last != nullptr ? VarNames_Find(c.last) - VARIABLE_FIRST_SCRIPT + 1 : 0;
        EXPECT_EQ(g_GlobalVariableCount, expected);
        GameData_Free();
        GameHeader_Reset();
    }
    // The older layout does not tell globals from the rest: every name counts.
    kit::Program program;
    ASSERT_EQ(Load(kit::BuildGame(TwoOfEachGame(false, &program))), GameDataResult::Ok) << log;
    // Beta is a self variable, yet as the last name added it ends the count here.
    EXPECT_EQ(g_GlobalVariableCount, GlobalVarNames_FindOrAdd("beta") - VARIABLE_FIRST_SCRIPT + 1);
}
