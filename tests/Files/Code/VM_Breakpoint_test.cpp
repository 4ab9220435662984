// Breakpoints patched into code that the debugger's loop runs: the replaced instruction runs once
// and the word is patched again, conditions decide whether the game stops, words of fused forms
// and runs take breakpoints too, only instruction words of live blocks take them, and a thread
// that edits the table while the game patches never leaves a break word without its saved word.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Breakpoint.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Instructions_Harness.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Function/Function_DebugEvent.h"
#include "Files/Run/Run_CommandLine.h"
#include "kit/Kit_Values.h"

using namespace vmi;

// The remote debugger, as these tests see it: connected for every test; its pause loop (a hook)
// records what the code held while the game was stopped; its evaluation reads the first byte of
// the condition ('E' raises, anything else is the value).
namespace
{
int g_Pauses = 0;
std::vector<std::vector<uint32_t>> g_WordsWhilePaused; // the words of the breakpoints, per pause
// Holds addresses as integers, filled by Break() alone. A test that calls Debug_AddBreakpoint
// itself leaves the list empty, so its pauses are counted but each one records an empty set of
// words.
std::vector<uintptr_t> g_Watched;

// Returns at once, which lets the stopped run go on. The words are read from memory at each pause,
// so a watched address must lie in a block that is still allocated.
void TestPauseLoop()
{
    ++g_Pauses;
    std::vector<uint32_t> words;
    for (uintptr_t at : g_Watched)
    {
        uint32_t w;
        memcpy(&w, reinterpret_cast<const void*>(at), 4);
        words.push_back(w);
    }
    g_WordsWhilePaused.push_back(words);
}
} // namespace

namespace
{
double TestCondition(IBuffer* buffer)
{
    // An empty condition buffer counts as 1, a value that stops the game.
    const uint8_t first = buffer->m_usedSize > 0 ? buffer->m_pData[0] : 1;
    if (first == 'E')
    {
        ReportScriptError("the condition fails");
        // 0.0 is the value for not stopping, so the stop that the tests expect from a raising
        // condition has to come from the error and cannot come from this result.
        return 0.0;
    }
    return double(first);
}
} // namespace

namespace
{
class VMBreakpoints : public ::testing::Test
{
  protected:
    // The debugger's state is global, so each test starts from an empty breakpoint table, no
    // suspension, condition checks off and its own hooks. Clearing comes before unpatching,
    // because the unpatch pass is what releases the cleared entries.
    void SetUp() override
    {
        BuiltinVariables_Free();
        VarNames_Reset(0, 16);
        g_VarNamesNewFormat = true;
        g_GlobalObject = AllocObjectBase(8, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        Debug_ClearBreakpoints();
        Debug_UnpatchBreakpoints(); // frees what the clear left for the next pass
        g_Debugger.connected = true;
        g_DebugPauseLoopHook = TestPauseLoop;
        g_BreakpointConditionHook = TestCondition;
        g_BreakpointConditions = false;
        g_BreakpointsSuspended = false;
        g_Pauses = 0;
        g_WordsWhilePaused.clear();
        g_Watched.clear();
    }
    void TearDown() override
    {
        // The breakpoints go while the blocks they point into still exist. Deleting the blocks
        // first would leave the unpatch pass to rely on the blocks having taken their entries
        // along.
        Debug_ClearBreakpoints();
        Debug_UnpatchBreakpoints();
        for (CCode* c : m_codes)
            delete c;
        g_Debugger.connected = false;
        g_DebugPauseLoopHook = nullptr;
        g_BreakpointConditionHook = nullptr;
        g_BreakpointConditions = false;
        g_GlobalObject = nullptr;
        g_VMDebuggerAttached = false;
        VarNames_FreeAll();
        g_pCurrentExec = nullptr;
    }

    // Variable names get their ids from the same table the interpreter uses, and find-or-add gives
    // a repeated name one id. The string_view is copied into a std::string because c_str() needs a
    // terminator that a view does not promise.
    static kit::Program Assemble(const std::string& text)
    {
        kit::AssemblerNames names;
        names.variable = [](std::string_view name, int32_t) { return VarNames_FindOrAdd(std::string(name).c_str()); };
        return kit::Asm(text, names);
    }

    // A live, decoded block of the program.
    CCode* Load(const kit::Program& p)
    {
        CCode* code = new CCode(0x7FFFFFF0, 0);
        code->m_pVM = new VMBuffer();
        // Each load gets its own copy of the program's bytes, so patching one block changes
        // neither the kit::Program nor other blocks loaded from it.
        uint8_t* bytes = static_cast<uint8_t*>(MemoryManager_Alloc(p.bytes.size(), __FILE__, __LINE__, false));
        memcpy(bytes, p.bytes.data(), p.bytes.size());
        code->m_pVM->m_pBuffer = bytes;
        code->m_pVM->m_size = int32_t(p.bytes.size());
        code->m_pName = "gml_Script_breakpoints";
        code->m_localsCount = 8;
        // Decoding reads the buffer and its size, so both must be set by now. This call is what
        // makes the block a decoded one; the live-blocks test builds a second block without it.
        PrepareJumpTable(code->m_pVM);
        m_codes.push_back(code);
        return code;
    }

    static uint8_t* At(CCode* code, uint32_t offset) { return code->m_pVM->m_pBuffer + offset; }
    static uint32_t Word(CCode* code, uint32_t offset)
    {
        uint32_t w;
        memcpy(&w, At(code, offset), 4);
        return w;
    }

    // Runs the block in the debugger's loop; its value, or "error: <text>".
    static std::string Run(CCode* code)
    {
        RValue result = kit::OfKind(VALUE_UNSET);
        std::string outcome;
        // Selects the debugger's loop for this one call. An error leaves VM_Execute as an
        // exception that is caught here, so the flag is switched off again after a result and
        // after an error alike.
        g_VMDebuggerAttached = true;
        try
        {
            VM_Execute(code, nullptr, nullptr, &result, nullptr, 0, nullptr);
            outcome = DescribeValue(result);
        }
        catch (const ZVLCXException& e)
        {
            // The text is copied into the outcome before Exception_Reset clears the exception
            // state it was reported through.
            outcome = std::string("error: ") + e.Text();
            Exception_Reset();
        }
        g_VMDebuggerAttached = false;
        kit::Drop(&result);
        return outcome;
    }

    // A breakpoint at the label, patched, with its address watched by the pause loop.
    int32_t Break(CCode* code, const kit::Program& p, const std::string& label, const char* condition = nullptr)
    {
        // This only enters the address in the table. The break word reaches the code when the test
        // calls Debug_PatchBreakpoints afterwards, so a test must read the original word before
        // that call.
        uint8_t* at = At(code, p.Label(label));
        g_Watched.push_back(reinterpret_cast<uintptr_t>(at));
        // strlen makes a condition whose first byte is 0 look empty, so the conditions test works
        // out its own length and does not come through here.
        const int32_t length = condition != nullptr ? int32_t(strlen(condition)) : 0;
        return Debug_AddBreakpoint(at, reinterpret_cast<const uint8_t*>(condition), length);
    }

    // Owns the loaded blocks; TearDown deletes them. A test that deletes a block itself must take
    // it out of this list first.
    std::vector<CCode*> m_codes;
};

// A loop of three passes whose body is made of fused pairs and runs.
const char* const kLoop = "push.i.e 0\nconv.i.v\npop.v.v local.i\n"
                          "top: push.v local.i\nsecond_push: push.i 3\ncompare: set.i.v lt\nbranch: bf done\n"
                          "increment: push.v local.i\nstep: push.i.e 1\nsum: add.i.v\nstore: pop.v.v local.i\nb top\n"
                          "done: push.v local.i\nret.v";

TEST_F(VMBreakpoints, EveryWordOfFusedFormsAndRunsStopsOnEveryPassAndIsPatchedAgain)
{
    struct Case
    {
        const char* label;
        int pauses;
    };
    // The comparison runs for i = 0, 1, 2 and once more for i = 3, where the branch leaves the
    // loop: four passes over "top" to "branch", but three over "increment" to "store". The same
    // counts must hold for words in the middle of a fused pair or run.
    const Case cases[] = {{"top", 4},       {"second_push", 4}, {"compare", 4}, {"branch", 4},
                          {"increment", 3}, {"step", 3},        {"sum", 3},     {"store", 3}};
    const kit::Program p = Assemble(kLoop);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        CCode* code = Load(p);
        // Taken before the breakpoint is patched in, since afterwards the code holds
        // kBreakpointWord at this place.
        const uint32_t original = Word(code, p.Label(c.label));
        ASSERT_GE(Break(code, p, c.label), 0);
        Debug_PatchBreakpoints();
        g_Pauses = 0;
        g_WordsWhilePaused.clear();
        EXPECT_EQ(Run(code), "v:real:3") << "the replaced instruction ran once on every pass";
        EXPECT_EQ(g_Pauses, c.pauses);
        for (const auto& words : g_WordsWhilePaused)
            EXPECT_EQ(words.back(), original) << "the game is stopped with its own code in place";
        EXPECT_EQ(Word(code, p.Label(c.label)), kBreakpointWord) << "patched again after the instruction";
        // Clearing alone leaves the break word in the code; the unpatch pass puts the original
        // back. Both are needed before the next case, which also needs an empty g_Watched so that
        // words.back() is its own word.
        Debug_ClearBreakpoints();
        Debug_UnpatchBreakpoints();
        EXPECT_EQ(Word(code, p.Label(c.label)), original);
        g_Watched.clear();
    }
}

TEST_F(VMBreakpoints, TwoInOneBlockAreBothRestoredWhilePausedAndBothPatchedAfter)
{
    const kit::Program p = Assemble("push.d 1\nconv.d.v\nfirst: pop.v.v local.a\npush.d 2\nconv.d.v\n"
                                    "second: pop.v.v local.b\npush.v local.a\npush.v local.b\nadd.v.v\nret.v");
    CCode* code = Load(p);
    // Both words are compared at both pauses, in the order the addresses were watched. Stopping at
    // one breakpoint must therefore take the other out of the code too, and continuing must put
    // both back. The result 1 + 2 = 3 shows that both stores still ran.
    const uint32_t first = Word(code, p.Label("first")), second = Word(code, p.Label("second"));
    ASSERT_GE(Break(code, p, "first"), 0);
    ASSERT_GE(Break(code, p, "second"), 0);
    Debug_PatchBreakpoints();
    EXPECT_EQ(Run(code), "v:real:3");
    ASSERT_EQ(g_Pauses, 2);
    for (const auto& words : g_WordsWhilePaused)
        EXPECT_EQ(words, (std::vector<uint32_t>{first, second}));
    EXPECT_EQ(Word(code, p.Label("first")), kBreakpointWord);
    EXPECT_EQ(Word(code, p.Label("second")), kBreakpointWord);
}

TEST_F(VMBreakpoints, ConditionsDecideWhetherTheGameStops)
{
    struct Case
    {
        const char* name;
        const char* condition;
        bool checks;
        int pauses;
    };
    // The first and fourth rows carry the same 0 byte: with checks on it gives 0.0, which is not
    // above 0.5, so there is no pause; with checks off it is not evaluated and the breakpoint
    // stops. The "E" row raises and still pauses once.
    const Case cases[] = {
        {"a condition of 0 runs the instruction without stopping", "\x00", true, 0},
        {"a condition above 0.5 stops", "\x01", true, 1},
        {"a raising condition stops", "E", true, 1},
        {"conditions are not looked at while checks are off", "\x00", false, 1},
        {"no condition stops", nullptr, true, 1},
    };
    const kit::Program p = Assemble("push.d 4\nconv.d.v\nstore: pop.v.v local.a\npush.v local.a\nret.v");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CCode* code = Load(p);
        uint8_t* at = At(code, p.Label("store"));
        // The 0 condition is one byte long, but strlen would report 0 and turn it into no
        // condition at all, so its length is set to 1 by hand.
        const int32_t length = c.condition == nullptr ? 0 : (c.condition[0] == 0 ? 1 : int32_t(strlen(c.condition)));
        ASSERT_GE(Debug_AddBreakpoint(at, reinterpret_cast<const uint8_t*>(c.condition), length), 0);
        Debug_PatchBreakpoints();
        g_BreakpointConditions = c.checks;
        g_Pauses = 0;
        // Cleared so that the check after the run sees only what this case did. The raising row
        // must leave the flag down, or the game would take the condition's error for its own.
        g_ErrorRaised = false;
        EXPECT_EQ(Run(code), "v:real:4") << "the game never sees the condition's error";
        EXPECT_FALSE(g_ErrorRaised);
        EXPECT_EQ(g_Pauses, c.pauses);
        EXPECT_EQ(Word(code, p.Label("store")), kBreakpointWord);
        Debug_ClearBreakpoints();
        Debug_UnpatchBreakpoints();
    }
}

TEST_F(VMBreakpoints, AnErrorOfTheReplacedInstructionLeavesTheBreakpointPatched)
{
    // "never" is read without having been set, so the replaced instruction leaves through an
    // exception instead of completing. Patching the word again must happen on that way out as
    // well.
    const kit::Program p = Assemble("read: push.v local.never\nret.v");
    CCode* code = Load(p);
    ASSERT_GE(Break(code, p, "read"), 0);
    Debug_PatchBreakpoints();
    EXPECT_NE(Run(code).find("not set before reading it."), std::string::npos);
    EXPECT_EQ(Word(code, p.Label("read")), kBreakpointWord);
}

TEST_F(VMBreakpoints, OnlyInstructionWordsOfLiveBlocksTakeBreakpoints)
{
    const kit::Program p = Assemble("push.d 2.5\nconv.d.v\npop.v.v local.a\npush.v local.a\nret.v");
    CCode* code = Load(p);
    uint8_t* bytes = code->m_pVM->m_pBuffer;
    // push.d takes a 4-byte word and an 8-byte operand, so instruction words start at 0 and 12.
    // Offset 4 is aligned but belongs to the operand, and offset 2 is not aligned; both must be
    // refused with -1.
    EXPECT_EQ(Debug_AddBreakpoint(bytes + 4, nullptr, 0), -1) << "the operand of push.d";
    EXPECT_EQ(Debug_AddBreakpoint(bytes + 2, nullptr, 0), -1) << "inside a word";
    EXPECT_EQ(Debug_AddBreakpoint(bytes + code->m_pVM->m_size, nullptr, 0), -1) << "past the end";
    uint32_t stray = 0;
    EXPECT_EQ(Debug_AddBreakpoint(&stray, nullptr, 0), -1) << "no code block";
    const int32_t slot = Debug_AddBreakpoint(bytes + 12, nullptr, 0);
    EXPECT_GE(slot, 0) << "conv.d.v";
    // Adding an address that is already in the table gives back its existing slot and does not use
    // up another.
    EXPECT_EQ(Debug_AddBreakpoint(bytes + 12, nullptr, 0), slot) << "one slot per word";
    EXPECT_EQ(Debug_FindBreakpoint(bytes + 12), slot);

    // A block not yet decoded is walked by instruction sizes, the patched words by their saved ones.
    CCode* undecoded = new CCode(0x7FFFFFF0, 0);
    // Handed to m_codes at once, so TearDown frees the block even if a later check fails.
    // PrepareJumpTable is left out on purpose, which keeps the block undecoded.
    m_codes.push_back(undecoded);
    undecoded->m_pVM = new VMBuffer();
    undecoded->m_pVM->m_pBuffer = static_cast<uint8_t*>(MemoryManager_Alloc(p.bytes.size(), __FILE__, __LINE__, false));
    memcpy(undecoded->m_pVM->m_pBuffer, p.bytes.data(), p.bytes.size());
    undecoded->m_pVM->m_size = int32_t(p.bytes.size());
    EXPECT_GE(Debug_AddBreakpoint(undecoded->m_pVM->m_pBuffer, nullptr, 0), 0);
    // From here the first word is a break word, which says nothing about the size of push.d. The
    // walk has to take the saved word to learn that the instruction spans 12 bytes, and so refuse
    // offset 4 and accept offset 12.
    Debug_PatchBreakpoints();
    EXPECT_EQ(Debug_AddBreakpoint(undecoded->m_pVM->m_pBuffer + 4, nullptr, 0), -1);
    EXPECT_GE(Debug_AddBreakpoint(undecoded->m_pVM->m_pBuffer + 12, nullptr, 0), 0);
}

TEST_F(VMBreakpoints, TheTableHoldsTwoHundredAndFiftyFive)
{
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "push.i.e 1\npopz.i\n";
    text += "push.i.e 0\nret.i";
    CCode* code = Load(Assemble(text));
    int32_t taken = 0;
    // Each push.i.e and popz.i pair is two 4-byte words, so 8 * i is the i-th push and a valid
    // place. Entries 0 to 254 fit; number 255, at offset 2040, is the first one refused, and
    // looking it up gives -1.
    for (int i = 0; i < 300; ++i)
        taken += Debug_AddBreakpoint(At(code, uint32_t(8 * i)), nullptr, 0) >= 0 ? 1 : 0;
    EXPECT_EQ(taken, 255);
    EXPECT_EQ(Debug_FindBreakpoint(At(code, 8 * 255)), -1);
}

TEST_F(VMBreakpoints, AFreedBlockTakesItsBreakpointsWithIt)
{
    const kit::Program p = Assemble(kLoop);
    CCode* code = Load(p);
    uint8_t* at = At(code, p.Label("store"));
    ASSERT_GE(Debug_AddBreakpoint(at, nullptr, 0), 0);
    Debug_PatchBreakpoints();
    // Taken off the list because the test deletes the block itself; TearDown would delete it a
    // second time. The block is freed while its break word is still patched in, and "at" serves
    // afterwards only as an address to look up.
    m_codes.pop_back();
    delete code;
    EXPECT_EQ(Debug_FindBreakpoint(at), -1);
    Debug_UnpatchBreakpoints(); // writes nothing into the freed bytes (the address sanitizer would tell)
    Debug_PatchBreakpoints();
}

TEST_F(VMBreakpoints, SuspendedPatchingWritesNothingUntilEnabledAgain)
{
    const kit::Program p = Assemble(kLoop);
    CCode* code = Load(p);
    const uint32_t original = Word(code, p.Label("sum"));
    ASSERT_GE(Break(code, p, "sum"), 0);
    // The breakpoint is in the table but a patch pass leaves the code alone while this flag is
    // set. Debug_EnableBreakpoints clears the flag and patches straight away, with no separate
    // pass needed.
    g_BreakpointsSuspended = true;
    Debug_PatchBreakpoints();
    EXPECT_EQ(Word(code, p.Label("sum")), original);
    Debug_EnableBreakpoints();
    EXPECT_FALSE(g_BreakpointsSuspended);
    EXPECT_EQ(Word(code, p.Label("sum")), kBreakpointWord);
}

// The debugger's thread edits the table while the game patches and unpatches every frame: after
// every unpatch the code is exactly what was loaded.
TEST_F(VMBreakpoints, EditsFromAnotherThreadNeverLeaveABreakWordBehind)
{
    const kit::Program p = Assemble(kLoop);
    CCode* code = Load(p);
    // Snapshot taken after decoding and before any patch; the whole block is compared with it, not
    // just the nine words that get breakpoints.
    const std::vector<uint8_t> loaded(code->m_pVM->m_pBuffer, code->m_pVM->m_pBuffer + code->m_pVM->m_size);
    std::vector<uint8_t*> words;
    for (const char* label : {"top", "second_push", "compare", "branch", "increment", "step", "sum", "store", "done"})
        words.push_back(At(code, p.Label(label)));

    std::atomic<bool> done{false};
    std::thread editor(
        [&]
        {
            uint32_t n = 1;
            while (!done.load())
            {
                // A fixed generator gives the same series of edits on each run; only their timing
                // against the frames differs. From n = 1 the first value is 1103527590: 16838 % 9
                // = 8 picks "done", and 4310654 leaves 2 by 3 and 5 by 7, so it is an add.
                n = n * 1103515245u + 12345u;
                uint8_t* at = words[(n >> 16) % words.size()];
                if ((n >> 8) % 3 == 0)
                    Debug_RemoveBreakpoint(at);
                else if ((n >> 8) % 7 == 0)
                    Debug_ClearBreakpoints();
                else
                    Debug_AddBreakpoint(at, nullptr, 0);
            }
        });
    int mismatches = 0;
    for (int frame = 0; frame < 20000; ++frame)
    {
        Debug_PatchBreakpoints();
        Debug_UnpatchBreakpoints();
        // The editor may be adding or removing during this compare, so it holds only if an edit
        // does not write into the code itself. Mismatches are counted and checked once after the
        // join.
        mismatches += memcmp(code->m_pVM->m_pBuffer, loaded.data(), loaded.size()) != 0 ? 1 : 0;
    }
    // Must be set before join(), which would otherwise wait for ever. After the join the table no
    // longer changes, so the last patch, run and unpatch work on whatever entries were left.
    done = true;
    editor.join();
    EXPECT_EQ(mismatches, 0);
    Debug_PatchBreakpoints();
    EXPECT_EQ(Run(code), "v:real:3") << "the game runs through what the editor left";
    Debug_UnpatchBreakpoints();
    EXPECT_EQ(memcmp(code->m_pVM->m_pBuffer, loaded.data(), loaded.size()), 0);
}

// The interpreter's side of the debug event switches.
TEST_F(VMBreakpoints, DebugEventSwitchesReachTheInterpreter)
{
    // Calls the built-in directly with one string argument, as a script would, and releases both
    // values afterwards.
    auto event = [](const char* command)
    {
        RValue arg = kit::Str(command);
        RValue result = kit::OfKind(VALUE_UNDEFINED);
        F_DebugEvent(result, nullptr, nullptr, 1, &arg);
        kit::Drop(&result);
        kit::Drop(&arg);
    };
    CCode* code = Load(Assemble("push.v local.never\nret.v"));
    event("VMBadRefsIgnore");
    EXPECT_EQ(Run(code), "undefined");
    // The switch is global. Sending this one last leaves reads of unset variables raising, which
    // the error test above needs whatever order the tests run in.
    event("VMBadRefsCrash");
    EXPECT_NE(Run(code).find("not set before reading it."), std::string::npos);

    // The event may change g_VMTraceSwitch only, so the interpreter's flag is compared with the
    // value it had before and not with a fixed one.
    const bool trace = g_VMTrace;
    event("VMTraceOn");
    EXPECT_TRUE(g_VMTraceSwitch);
    EXPECT_EQ(g_VMTrace, trace) << "the interpreter's own trace flag keeps calls on their fast paths";
    event("VMTraceOff");
    EXPECT_FALSE(g_VMTraceSwitch);
}
} // namespace
