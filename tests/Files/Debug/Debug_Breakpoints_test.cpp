// The tool's control of the game: the breakpoint list it sends, conditions that decide a pause,
// steps into, over and out across two sources, and pause, resume and restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Debug_TestGame.h"

namespace
{
using dbgtest::Bytes;
using dbgtest::DebugGameTest;
using dbgtest::Word;

// Sends the game the debugger commands a tool would send and checks where the loaded scripts
// pause. List turns entries into the bytes of a breakpoint command, Condition compiles a small
// expression to go with an entry, and the fixture's Send delivers both. A breakpoint test first
// loads a game, sends a list and calls Debug_PatchBreakpoints, since the pause comes from a word
// patched into the code. It then calls Run and compares m_pauses, while m_onPause lets a test send
// further commands during a pause.
struct Entry
{
    const void* address;
    bool enable;
    Bytes condition; // data version 2 only
};

// The list as the tool sends it for the loaded game (conditions only in data version 2).
Bytes List(const std::vector<Entry>& entries)
{
    // Read when the list is built, so List has to be called after the game is loaded, or the
    // entries may have the wrong layout for it.
    const bool version2 = g_IsDataVersion2;
    Bytes b;
    Word(b, uint32_t(entries.size()));
    for (const Entry& e : entries)
    {
        const uint64_t a = uint64_t(reinterpret_cast<uintptr_t>(e.address));
        // The address travels as 64 bits, low word first, whatever the pointer size: 0xFFFFFFFF
        // goes out as the words 0xFFFFFFFF and 0.
        Word(b, uint32_t(a));
        Word(b, uint32_t(a >> 32));
        Word(b, e.enable ? 1 : 0);
        if (version2)
        {
            // The length is sent even when there is no condition, as 0, because the next entry
            // starts right after the condition's bytes.
            Word(b, uint32_t(e.condition.size()));
            b.insert(b.end(), e.condition.begin(), e.condition.end());
        }
    }
    return b;
}

// A condition block whose code leaves a value: "push.i.e N / conv.i.v / ret.v" and the like.
Bytes Condition(const std::string& text, std::vector<std::pair<std::string, std::vector<uint32_t>>> functions = {},
                std::vector<std::pair<std::string, std::vector<std::pair<int32_t, uint32_t>>>> variables = {})
{
    // Names assemble to index 0 here; the real links are the functions and variables tables, which
    // give each name with the byte offsets that use it. In "push.i.e 0 / conv.i.v / call.i inner
    // 1" the call follows two one-word instructions, hence offset 8 for inner.
    kit::AssemblerNames names;
    names.variable = [](std::string_view, int32_t) { return 0; };
    names.function = [](std::string_view) { return 0; };
    dbgtest::LinkedBlock block;
    block.code = kit::Assemble(text, names).bytes;
    block.functions = std::move(functions);
    block.variables = std::move(variables);
    return block.Encode();
}

uint32_t WordAt(const uint8_t* at)
{
    // Copied byte by byte, so the address needs no alignment.
    uint32_t w;
    memcpy(&w, at, 4);
    return w;
}

class DebugBreakpoints : public DebugGameTest
{
};

TEST_F(DebugBreakpoints, TheListCommandAddsRemovesAndIgnoresWhatIsNoInstructionWord)
{
    Load();
    uint8_t* l1 = At("gml_Script_outer", dbgtest::kOuter, "l1");
    uint8_t* l2 = At("gml_Script_outer", dbgtest::kOuter, "l2");
    uint8_t* l3 = At("gml_Script_outer", dbgtest::kOuter, "l3");
    uint32_t stray = 0;
    Send(DEBUG_BREAKPOINTS, List({}));
    EXPECT_TRUE(g_Debugger.breakpointsReceived) << "an empty list counts as received";

    // One list mixes good and bad entries, and the bad ones must not stop the good ones from being
    // added. The address 0xFFFFFFFF is sent but not looked up afterwards; it only has to be
    // survived.
    Send(DEBUG_BREAKPOINTS, List({{l1, true, {}}, {l3, true, {}}, {l2 + 4, true, {}}, {l1 + 2, true, {}},
                                  {&stray, true, {}}, {reinterpret_cast<void*>(0xFFFFFFFFu), true, {}}}));
    EXPECT_GE(Debug_FindBreakpoint(l1), 0);
    EXPECT_GE(Debug_FindBreakpoint(l3), 0);
    for (const void* off : {static_cast<const void*>(l2 + 4), static_cast<const void*>(l1 + 2),
                            static_cast<const void*>(&stray)})
        EXPECT_EQ(Debug_FindBreakpoint(off), -1) << "an operand, the inside of a word, no code";

    // A list is a set of changes, not the whole new state: l3 is not named here and stays.
    Send(DEBUG_BREAKPOINTS, List({{l1, false, {}}}));
    EXPECT_EQ(Debug_FindBreakpoint(l1), -1);
    EXPECT_GE(Debug_FindBreakpoint(l3), 0);
}

TEST_F(DebugBreakpoints, TwoHundredAndFiftyFiveAreHeldAndTheNextIsNotAdded)
{
    // Each instruction is one word, 1 + 600 + 1 of them, so bytes + 4 * i is the start of an
    // instruction for all 256 entries. The popz before each push keeps one value on the stack for
    // the final ret.
    std::string text = "l1: push.i.e 0\n";
    for (int i = 0; i < 300; ++i)
        text += "popz.i\npush.i.e 1\n";
    text += "ret.i\n";
    vmtest::LoadScriptGame({{"long", text}}, &m_image, true);
    uint8_t* bytes = Code("gml_Script_long")->m_pVM->m_pBuffer;
    std::vector<Entry> entries;
    for (int i = 0; i < 256; ++i)
        entries.push_back({bytes + 4 * i, true, {}});
    // All 256 go in one list and are taken in order, so it is the last entry that finds no room.
    Send(DEBUG_BREAKPOINTS, List(entries));
    int held = 0;
    for (int i = 0; i < 256; ++i)
        held += Debug_FindBreakpoint(bytes + 4 * i) >= 0 ? 1 : 0;
    EXPECT_EQ(held, 255);
    EXPECT_EQ(Debug_FindBreakpoint(bytes + 4 * 255), -1) << "the 256th";
}

// A list is applied whole or not at all. In the first case l1's own entry is complete and only the
// second one, which the count promises, is absent, yet l1 must not be added.
TEST_F(DebugBreakpoints, ListsCutShortChangeNothing)
{
    Load();
    // The byte positions patched below hold only for this layout: count at 0, address at 4 to 11,
    // enable at 12, condition length at 16.
    ASSERT_TRUE(g_IsDataVersion2) << "the kit's games are of data version 2";
    uint8_t* l1 = At("gml_Script_outer", dbgtest::kOuter, "l1");
    struct Case
    {
        const char* name;
        Bytes body;
    };
    Bytes countBeyond = List({{l1, true, {}}});
    countBeyond[0] = 2;
    Bytes conditionBeyond = List({{l1, true, Condition("push.i.e 1\nconv.i.v\nret.v")}});
    // The length word still gives the full size, so the condition now runs 3 bytes past the end of
    // the packet.
    conditionBeyond.resize(conditionBeyond.size() - 3);
    Bytes lengthHuge = List({{l1, true, {}}});
    // Bytes 16 to 19 are the first entry's condition length. A bounds check that adds this length
    // to a 32-bit position would wrap round and let it through.
    lengthHuge[16] = 0xFF;
    lengthHuge[17] = 0xFF;
    lengthHuge[18] = 0xFF;
    lengthHuge[19] = 0xFF;
    const Case cases[] = {{"a count past the bytes", countBeyond},
                          {"a condition cut", conditionBeyond},
                          {"a condition length of 2^32 - 1", lengthHuge},
                          {"no count", {}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Send(DEBUG_BREAKPOINTS, c.body);
        EXPECT_EQ(Debug_FindBreakpoint(l1), -1);
    }
}

TEST_F(DebugBreakpoints, ARemovedOnesWordIsLeftAloneUntilTheNextPatchPass)
{
    Load();
    uint8_t* l3 = At("gml_Script_outer", dbgtest::kOuter, "l3");
    const uint32_t original = WordAt(l3);
    Send(DEBUG_BREAKPOINTS, List({{l3, true, {}}}));
    Debug_PatchBreakpoints();
    ASSERT_EQ(WordAt(l3), kBreakpointWord);
    // As the debugger's thread would, with the code patched: the word stays until the next pass.
    Send(DEBUG_BREAKPOINTS, List({{l3, false, {}}}));
    EXPECT_EQ(WordAt(l3), kBreakpointWord);
    // Unpatching still restores l3 after its removal, so the word it replaced has to be kept until
    // this pass, not dropped with the entry.
    Debug_UnpatchBreakpoints();
    EXPECT_EQ(WordAt(l3), original);
    Debug_PatchBreakpoints();
    EXPECT_EQ(WordAt(l3), original) << "the patch pass leaves the removed word alone";
    EXPECT_EQ(Run(), "3");
    EXPECT_TRUE(m_pauses.empty());
}

TEST_F(DebugBreakpoints, ConditionsDecideThePauseAndTheirErrorsStayOutOfTheGame)
{
    Load();
    struct Case
    {
        const char* name;
        Bytes condition;
        int pauses;
    };
    // The value left by the condition decides: 1 pauses, while 0, 0.5 and a string let the game go
    // on. A condition that gives no value, through an error or a refused block, pauses as if there
    // were no condition.
    const Case cases[] = {
        {"0 passes", Condition("push.i.e 0\nconv.i.v\nret.v"), 0},
        {"1 pauses", Condition("push.i.e 1\nconv.i.v\nret.v"), 1},
        {"a real of 0.5 passes", Condition("push.d 0.5\nconv.d.v\nret.v"), 0},
        {"an error pauses", Condition("push.v local.never_set\nret.v", {}, {{"never_set", {{1, 0}}}}), 1},
        {"a string passes", Condition("push.s \"x\"\nconv.s.v\nret.v"), 0},
        {"a block the verifier refuses pauses", Condition("call.i no_such_function 0\nret.v", {{"no_such_function", {0}}}),
         1},
        {"a condition calling a script", Condition("push.i.e 0\nconv.i.v\ncall.i inner 1\nret.v", {{"inner", {8}}}), 0},
        {"no condition pauses", {}, 1},
    };
    uint8_t* l3 = At("gml_Script_outer", dbgtest::kOuter, "l3");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Send(DEBUG_BREAKPOINTS, List({{l3, true, c.condition}}));
        Debug_PatchBreakpoints();
        m_pauses.clear();
        // Runs only in the cases that pause, which is why the flag is checked again after Run for
        // the others.
        m_onPause = [&] { EXPECT_FALSE(g_ErrorRaised) << "the condition's error never reaches the game"; };
        EXPECT_EQ(Run(), "3");
        EXPECT_FALSE(g_ErrorRaised);
        EXPECT_EQ(int(m_pauses.size()), c.pauses);
        Debug_UnpatchBreakpoints();
        // An address already held keeps its first condition, so without this removal each later
        // case would be decided by the condition of the first.
        Send(DEBUG_BREAKPOINTS, List({{l3, false, {}}}));
    }
}

TEST_F(DebugBreakpoints, AnAddressSentTwiceKeepsItsFirstCondition)
{
    Load();
    uint8_t* l3 = At("gml_Script_outer", dbgtest::kOuter, "l3");
    Send(DEBUG_BREAKPOINTS, List({{l3, true, Condition("push.i.e 0\nconv.i.v\nret.v")},
                                  {l3, true, Condition("push.i.e 1\nconv.i.v\nret.v")}}));
    // Without a condition l3 would pause every time, so this also shows that a later list does not
    // clear the condition already held.
    Send(DEBUG_BREAKPOINTS, List({{l3, true, {}}}));
    Debug_PatchBreakpoints();
    EXPECT_EQ(Run(), "3");
    EXPECT_TRUE(m_pauses.empty()) << "the first condition, 0, still decides";
}

// Each case: a breakpoint at a label of a script, then the steps the tool sends at each pause (and
// a resume after the last); the places the game paused at.
TEST_F(DebugBreakpoints, StepsIntoOverAndOutStopWhereTheRuleSays)
{
    struct Case
    {
        const char* name;
        const char* code;
        const char* label;
        std::vector<int32_t> steps;
        std::vector<std::string> pauses;
    };
    // Step kinds are 0 for into, 1 for over and 2 for out; a pause is written as source and line.
    // In the first case the breakpoint gives outer:1 and the six steps give the other six places,
    // with outer:2 twice: before the call to inner and again on return to the rest of that line. A
    // step that finds no place to stop lets the script run to its end, so "over to the end" has
    // four steps but only three pauses after the first.
    const Case cases[] = {
        {"into walks every line, into the callee and back",
         "gml_Script_outer", "l1", {0, 0, 0, 0, 0, 0},
         {"outer:1", "outer:2", "inner:1", "inner:2", "outer:2", "outer:3", "outer:4"}},
        {"over a call line stops at the caller's next line", "gml_Script_outer", "l2", {1}, {"outer:2", "outer:3"}},
        {"over from the last line of a callee stops in its caller", "gml_Script_inner", "l2", {1},
         {"inner:2", "outer:2"}},
        {"over to the end", "gml_Script_outer", "l1", {1, 1, 1, 1}, {"outer:1", "outer:2", "outer:3", "outer:4"}},
        {"out of the callee stops in the caller's source", "gml_Script_inner", "l1", {2}, {"inner:1", "outer:2"}},
        {"out never stops in its own source", "gml_Script_outer", "l1", {2}, {"outer:1"}},
        {"a negative kind is no step", "gml_Script_outer", "l1", {-1}, {"outer:1"}},
    };
    Load();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The label is looked up in the script's source text, so text and code must belong to the
        // same script.
        const char* text = strcmp(c.code, "gml_Script_outer") == 0 ? dbgtest::kOuter : dbgtest::kInner;
        uint8_t* at = At(c.code, text, c.label);
        Send(DEBUG_BREAKPOINTS, List({{at, true, {}}}));
        Debug_PatchBreakpoints();
        // Counts the steps sent so far; 0 therefore also marks the first pause, as each case has
        // at least one step.
        size_t next = 0;
        m_pauses.clear();
        m_onPause = [&] {
            // The breakpoint goes after its first pause, so the steps alone decide the rest.
            if (next == 0) Send(DEBUG_BREAKPOINTS, List({{at, false, {}}}));
            // Sends one step per pause and nothing once they are used up, which leaves a plain
            // resume. The kind -1 travels as 0xFFFFFFFF.
            if (next < c.steps.size()) Send(DEBUG_STEP, [&] { Bytes b; Word(b, uint32_t(c.steps[next++])); return b; }());
        };
        EXPECT_EQ(Run(), "3");
        EXPECT_EQ(m_pauses, c.pauses);
        // A step that found no place to stop is still pending after the run and would pause the
        // next case at its first line; -1 means no step.
        g_Debugger.stepKind = -1;
        Debug_UnpatchBreakpoints();
    }
}

TEST_F(DebugBreakpoints, AStepWithNoScriptStopsAtTheFirstLineWithASource)
{
    Load();
    // Kind 1 is a step over, sent while no script runs. With no line to step from, line -1 and
    // depth 0 are recorded, so the first line reached counts as a new one. No breakpoint is set or
    // patched, so the step alone causes the pause.
    Send(DEBUG_STEP, [] { Bytes b; Word(b, 1); return b; }());
    EXPECT_EQ(g_Debugger.stepLine, -1);
    EXPECT_EQ(g_Debugger.stepDepth, 0);
    EXPECT_EQ(Run(), "3");
    EXPECT_EQ(m_pauses, (std::vector<std::string>{"outer:1"}));
    EXPECT_EQ(g_Debugger.stepKind, -1) << "the step ended";
}

TEST_F(DebugBreakpoints, PauseThenResumeLeavesTheStepKind)
{
    // The step is set by hand because no game is loaded; the values only need to differ from the
    // cleared ones. Resume must clear the line and source but keep the kind.
    g_Debugger.stepKind = 1;
    g_Debugger.stepLine = 7;
    g_Debugger.stepSource = dbgtest::kOuterSource;
    Send(DEBUG_PAUSE);
    EXPECT_TRUE(g_DebuggerPaused);
    Send(DEBUG_RESUME);
    EXPECT_FALSE(g_DebuggerPaused);
    EXPECT_EQ(g_Debugger.stepKind, 1);
    EXPECT_EQ(g_Debugger.stepLine, -1);
    EXPECT_EQ(g_Debugger.stepSource, nullptr);
}

TEST_F(DebugBreakpoints, ARestartWhilePausedResumesAndBreakpointsComeBackAfterIt)
{
    Load();
    uint8_t* l3 = At("gml_Script_outer", dbgtest::kOuter, "l3");
    const uint32_t original = WordAt(l3);
    Send(DEBUG_BREAKPOINTS, List({{l3, true, {}}}));
    Debug_PatchBreakpoints();
    // The restart request is written to this global, which outlives the test, so the old value is
    // put back at the end.
    const int32_t savedRoomChange = RoomChangeCode;
    m_onPause = [&] {
        g_DebuggerPaused = true;
        Send(DEBUG_RESTART);
        EXPECT_FALSE(g_DebuggerPaused) << "the restart resumes";
        EXPECT_EQ(RoomChangeCode, -200) << "a restart is requested";
    };
    // The request does not cut the script short: it still runs to its end and returns 3.
    EXPECT_EQ(Run(), "3");
    EXPECT_EQ(m_pauses.size(), 1u);
    EXPECT_TRUE(g_BreakpointsSuspended);
    EXPECT_EQ(WordAt(l3), original) << "suspended until the restart has run";
    Debug_EnableBreakpoints(); // the frame, once the restart ran
    EXPECT_EQ(WordAt(l3), kBreakpointWord);
    m_pauses.clear();
    // Otherwise the second pause would request another restart and suspend the breakpoints again.
    m_onPause = nullptr;
    EXPECT_EQ(Run(), "3");
    EXPECT_EQ(m_pauses.size(), 1u) << "active again";
    RoomChangeCode = savedRoomChange;
}
} // namespace
