// Watches: linked blocks run against the paused script (its self, other and locals), or the watch
// instance and fresh locals when none runs; failures answer "Unable to evaluate" and the request
// goes on; the block's own strings; the fix-ups, and those that would land outside the code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Debug_TestGame.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Debug/Debug_Watch.h"
#include "Files/Debug/Debug_Wire.h"

namespace
{
using dbgtest::Bytes;
using dbgtest::DebugGameTest;
using dbgtest::LinkedBlock;
using dbgtest::Word;

// Every variable, function and string name resolves to 0, so the operands hold placeholders until
// the block's fix-ups are applied. What the tests need from here are the instruction bytes and the
// label offsets.
kit::Program Assemble(const std::string& text)
{
    kit::AssemblerNames names;
    names.variable = [](std::string_view, int32_t) { return 0; };
    names.function = [](std::string_view) { return 0; };
    names.string = [](std::string_view) { return 0u; };
    return kit::Assemble(text, names);
}

// A watch of the text; each "name@label" names a variable use at that label's instruction.
LinkedBlock Watch(const std::string& text, std::vector<std::pair<std::string, std::string>> uses = {})
{
    // Bad assembly text fails the test here with the assembler's own message, instead of showing
    // up later as a puzzling answer.
    const kit::Program p = Assemble(text);
    EXPECT_TRUE(p.Ok()) << p.error;
    LinkedBlock block;
    block.code = p.bytes;
    // Each pair becomes an entry of its own, so a variable used twice, as in {"a", "w"} and {"a",
    // "r"}, gives two entries of the same name with one use each.
    for (const auto& [name, label] : uses)
        block.variables.push_back({name, {{1, p.Label(label)}}});
    return block;
}

// The reply read back: "id=value" per watch, values as "real:2" or "string:'text'".
std::string Answers(const uint8_t* bytes, int32_t length)
{
    DebugReader r(bytes, length);
    const uint32_t n = r.U32();
    std::string out;
    // Stopping on a short read keeps a damaged count from running the loop on over data that isn't
    // there.
    for (uint32_t i = 0; i < n && !r.Short(); ++i)
    {
        const uint32_t id = r.U32();
        const uint32_t kind = r.U32() & KIND_MASK;
        out += (i > 0 ? " " : "") + std::to_string(id) + "=";
        if (kind == VALUE_REAL)
        {
            const uint64_t bits = r.U64();
            double d;
            memcpy(&d, &bits, 8);
            char text[32];
            snprintf(text, sizeof text, "%g", d);
            out += std::string("real:") + text;
        }
        else if (kind == VALUE_STRING)
        {
            // The string read from the reply is the caller's to free, hence the copy into out
            // before MEM_FREE.
            char* text = r.String();
            out += std::string("string:'") + (text != nullptr ? text : "?") + "'";
            MEM_FREE(text);
        }
        else
            out += "kind " + std::to_string(kind);
    }
    // Bytes left over count as damage just as missing ones do, so each comparison with an expected
    // answer also checks that the reply has exactly the right length.
    if (r.Short() || r.Remaining() != 0) out += " (damaged)";
    return out;
}

// Builds watch requests by hand and calls Debug_QueryWatches directly, without the packet
// dispatch. A test either calls Query itself, with no script running, or has PauseAt call it from
// the pause hook while outer is stopped.
class DebugWatches : public DebugGameTest
{
  protected:

    // Command 10 with the watches; the answers, or "cut" when the request was refused.
    static std::string Query(const std::vector<std::pair<uint32_t, LinkedBlock>>& watches, size_t cutBy = 0)
    {
        Bytes request;
        Word(request, uint32_t(watches.size()));
        for (const auto& [id, block] : watches)
        {
            Word(request, id);
            const Bytes b = block.Encode();
            request.insert(request.end(), b.begin(), b.end());
        }
        // Drops cutBy bytes from the tail only, so the watch count still promises every block and
        // the last one comes up short.
        request.resize(request.size() - cutBy);
        Buffer_Standard out(256, BUFFER_GROW, 1);
        DebugWriter reply(&out);
        DebugReader in(request.data(), int32_t(request.size()));
        if (!Debug_QueryWatches(in, reply)) return "cut";
        return Answers(out.m_pData, reply.Tell());
    }

    // A breakpoint at the label of outer; at the pause, the watches' answers go into m_answers.
    void PauseAt(const char* label, std::vector<std::pair<uint32_t, LinkedBlock>> watches)
    {
        // The offset comes from assembling kOuter again, so the game must already be loaded with
        // that same text.
        uint8_t* at = At("gml_Script_outer", dbgtest::kOuter, label);
        Debug_AddBreakpoint(at, nullptr, 0);
        Debug_PatchBreakpoints();
        // The watches are captured by value because the hook runs later, inside Run, when this
        // function's parameters are gone.
        m_onPause = [this, watches] { m_answers.push_back(Query(watches)); };
    }

    // One entry per pause, each holding the answers to all the watches sent at that pause.
    std::vector<std::string> m_answers;
};

// At l3, a is 1 and b is inner(1) = 2, while c is not yet computed. The first watch reads 2, the
// second stores 40 in a, and the resumed line adds 40 + 2 = 42; without the write the script would
// return 3.
TEST_F(DebugWatches, APausedScriptsLocalsAreReadAndAWrittenOneIsSeenWhenItResumes)
{
    Load();
    PauseAt("l3", {{1, Watch("r: push.v local.b\nret.v", {{"b", "r"}})},
                   {2, Watch("push.i.e 40\nconv.i.v\nw: pop.v.v local.a\nr: push.v local.a\nret.v",
                             {{"a", "w"}, {"a", "r"}})}});
    EXPECT_EQ(Run(), "42") << "a is 40 once the watch has run";
    EXPECT_EQ(m_answers, (std::vector<std::string>{"1=real:2 2=real:40"}));
}

// The script never assigns w, so the first watch can't read it. The second stores 9 but returns 0,
// so the 9 that Run gives can only come from the script reading the local the watch wrote.
TEST_F(DebugWatches, AFrameWhoseLocalsArePendingReadsThemEmptyAndKeepsWhatAWatchWrites)
{
    const char* pending = "l1: push.v local.w\nret.v\n";
    vmtest::LoadScriptGame({{"pend", pending, 0, 2}}, &m_image, true);
    uint8_t* at = Code("gml_Script_pend")->m_pVM->m_pBuffer;
    Debug_AddBreakpoint(at, nullptr, 0);
    Debug_PatchBreakpoints();
    m_onPause = [&] {
        m_answers.push_back(Query({{1, Watch("r: push.v local.w\nret.v", {{"w", "r"}})},
                                   {2, Watch("push.i.e 9\nconv.i.v\nw: pop.v.v local.w\npush.i.e 0\nconv.i.v\nret.v",
                                             {{"w", "w"}})}}));
    };
    EXPECT_EQ(Run("pend"), "9");
    EXPECT_EQ(m_answers, (std::vector<std::string>{"1=string:'Unable to evaluate' 2=real:0"}));
}

TEST_F(DebugWatches, WithNoScriptTheWatchInstanceIsSelfAndTheLocalsAreFresh)
{
    Load();
    // Neither script uses t or q, so the names are registered before the blocks refer to them.
    VarNames_FindOrAdd("t");
    VarNames_FindOrAdd("q");
    // Watch 1 sets t and reads it back within one block, giving 3; watch 2 fails on the same name
    // in the same request, which shows that locals last for one block only.
    const LinkedBlock setLocal =
        Watch("push.i.e 3\nconv.i.v\nw: pop.v.v local.t\nr: push.v local.t\nret.v", {{"t", "w"}, {"t", "r"}});
    const LinkedBlock readLocal = Watch("r: push.v local.t\nret.v", {{"t", "r"}});
    const LinkedBlock setSelf = Watch("push.i.e 5\nconv.i.v\nw: pop.v.v self.q\npush.i.e 1\nconv.i.v\nret.v", {{"q", "w"}});
    const LinkedBlock readSelf = Watch("r: push.v self.q\nret.v", {{"q", "r"}});
    EXPECT_EQ(Query({{1, setLocal}, {2, readLocal}, {3, setSelf}}), "1=real:3 2=string:'Unable to evaluate' 3=real:1");
    ASSERT_NE(g_WatchSelfInstance, nullptr);
    CInstance* first = g_WatchSelfInstance;
    EXPECT_EQ(Query({{4, readSelf}}), "4=real:5") << "the same instance, kept between requests";
    EXPECT_EQ(g_WatchSelfInstance, first);
}

// The ids 7, 3, 9, 4, 1 are deliberately unsorted, so the answers must follow the request's order.
// Three watches fail in different ways: an unset local, an unknown function and a string index of
// 3 in a table of one.
TEST_F(DebugWatches, FailuresAnswerUnableToEvaluateAndTheOthersAnswerInOrder)
{
    Load();
    LinkedBlock refused = Watch("c: call.i nothing 0\nret.v");
    refused.functions = {{"no_such_function", {4}}};
    LinkedBlock unknownString = Watch("push.i 3\nconv.s.v\nret.v");
    unknownString.strings = {"only"};
    unknownString.pushes = {4};
    PauseAt("l3", {{7, Watch("r: push.v local.never_set\nret.v", {{"never_set", "r"}})},
                   {3, Watch("r: push.v local.b\nret.v", {{"b", "r"}})},
                   {9, refused},
                   {4, unknownString},
                   {1, Watch("push.i.e 8\nconv.i.v\nret.v")}});
    g_ErrorRaised = false;
    EXPECT_EQ(Run(), "3");
    EXPECT_EQ(m_answers, (std::vector<std::string>{"7=string:'Unable to evaluate' 3=real:2 9=string:'Unable to "
                                                   "evaluate' 4=string:'Unable to evaluate' 1=real:8"}));
}

TEST_F(DebugWatches, AStringPushTakesTheBlocksOwnTableAndOutsideAWatchPushesEmpty)
{
    Load();
    // The pushed number is an index into the block's strings, so 1 picks the second. The fix-up
    // offset 4 is that of the operand, just after the push's instruction word.
    LinkedBlock own = Watch("push.i 1\nconv.s.v\nret.v");
    own.strings = {"zero", "the block's own"};
    own.pushes = {4};
    EXPECT_EQ(Query({{1, own}}), "1=string:'the block's own'");

    // The same push in code that is no watch: no table, an empty string.
    CCode code(0x7FFFFFF0, 0);
    code.m_pVM = new VMBuffer();
    const Bytes bytes = Assemble("push.i 1\nconv.s.v\nret.v").bytes;
    code.m_pVM->m_size = int32_t(bytes.size());
    code.m_pVM->m_pBuffer = static_cast<uint8_t*>(MEM_ALLOC(bytes.size()));
    memcpy(code.m_pVM->m_pBuffer, bytes.data(), bytes.size());
    // Only the first instruction word is replaced; the operand 1 after it stays, so the push still
    // carries the index that found a string in the watch above.
    const uint32_t push = 0xC0070000u;
    memcpy(code.m_pVM->m_pBuffer, &push, 4);
    RValue result;
    SetUndefined(&result);
    VM_Execute(&code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    // TextOf puts strings in quotes, so this tells an empty string from the undefined value that
    // result started with.
    EXPECT_EQ(vmtest::TextOf(result), "''");
    FreeValue(&result);
}

TEST_F(DebugWatches, FixUpsLandWhereTheirKindSaysAndThoseOutsideTheCodeAreSkipped)
{
    Load();
    const std::string call = "push.i.e 5\nconv.i.v\nc: call.i inner 1\nret.v";
    // The offset of the call instruction itself; its operand, the word to be patched, is at + 4.
    const uint32_t at = Assemble(call).Label("c");
    auto run = [](const LinkedBlock& block, bool condition) {
        const Bytes b = block.Encode();
        DebugReader r(b.data(), int32_t(b.size()));
        RValue result;
        const bool whole = Debug_EvaluateLinkedBlock(r, condition, &result);
        std::string text = whole ? vmtest::TextOf(result) : "cut";
        FreeValue(&result);
        return text;
    };
    LinkedBlock block = Watch(call);
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::vector<uint32_t>>> functions;
        bool condition;
        const char* result;
    };
    // The result 10 is inner(5) = 5 * 2, so it appears only when the call's operand was patched
    // properly. In the last case the good offset comes first, and the two bad ones after it must
    // neither undo it nor stop the block.
    const Case cases[] = {
        {"a watch patches the offset itself", {{"inner", {at + 4}}}, false, "10"},
        {"a condition patches four bytes further", {{"inner", {at}}}, true, "10"},
        {"a watch's offset of a condition lands on the instruction", {{"inner", {at}}}, false, "'Unable to evaluate'"},
        {"an offset past the code is skipped", {{"inner", {at + 4, 0xFFFFFFF0u, uint32_t(block.code.size())}}}, false,
         "10"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        block.functions = c.functions;
        EXPECT_EQ(run(block, c.condition), c.result);
    }
    // Variable and string-push fix-ups outside the code change nothing.
    LinkedBlock value = Watch("push.i.e 8\nconv.i.v\nret.v");
    // A variable use is given by its instruction and patched in the word after it. The last
    // instruction's offset therefore lands just past the end, and 0xFFFFFFFC + 4 wraps round to 0,
    // which would hit the first instruction if the sum alone were checked.
    value.variables = {{"b", {{1, uint32_t(value.code.size()) - 4}, {1, 0xFFFFFFFCu}}}};
    // A push offset names the operand, with its instruction four bytes before. Offsets 0 and 2
    // would put that instruction before the start of the code, and size + 4 would put it right at
    // the end.
    value.pushes = {0, 2, uint32_t(value.code.size()) + 4};
    EXPECT_EQ(run(value, false), "8");
    // A block cut short answers nothing.
    const Bytes whole = value.Encode();
    // Steps of 3 make the cuts fall at varying places within the four-byte fields, not only on
    // their borders.
    for (size_t cut = 1; cut < whole.size(); cut += 3)
    {
        DebugReader r(whole.data(), int32_t(whole.size() - cut));
        RValue result;
        EXPECT_FALSE(Debug_EvaluateLinkedBlock(r, false, &result)) << "cut by " << cut;
        FreeValue(&result);
    }
    // Through the whole command, a single short block refuses the request outright, unlike a block
    // that fails to evaluate, which still gets its answer.
    EXPECT_EQ(Query({{1, value}}, 2), "cut");
}

TEST_F(DebugWatches, NoStepEndsInsideAWatch)
{
    Load();
    // A step into is pending when a watch calls a script with a source: the watch runs through.
    g_Debugger.stepKind = 0;
    // The call must reach inner, which has a source and a line table from Load, or there would be
    // no line for the pending step to stop on.
    LinkedBlock block = Watch("push.i.e 5\nconv.i.v\nc: call.i inner 1\nret.v");
    block.functions = {{"inner", {Assemble("push.i.e 5\nconv.i.v\nc: call.i inner 1\nret.v").Label("c") + 4}}};
    EXPECT_EQ(Query({{1, block}}), "1=real:10");
    EXPECT_TRUE(m_pauses.empty());
    EXPECT_EQ(g_Debugger.stepKind, 0) << "the pending step is back";
    g_Debugger.stepKind = -1;
}
} // namespace
