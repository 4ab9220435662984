// The bytecode verifier over single blocks: every instruction pattern compiled code uses is
// accepted, and each form that could make the interpreter leave its memory is refused with the
// message the load reports.
#include "Files/Code/VM_Verify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "kit/Kit_Assembler.h"

namespace
{
// Turns short assembler texts into bytecode and checks what VM_VerifyBlock says of them; none of
// the blocks is run here. Tests go through the fixture's Verify, which resolves the names by way
// of Builtin, assembles the text, gathers the entry offsets and returns the verifier's result. The
// fixture must first have the special built-ins registered and the string count set, since call
// and string operands are checked against both. Two tables hold blocks to accept and blocks to
// refuse with their message, and two smaller tests look at the entry and the depth in the result.
// The program last assembled stays in m_program, where the tests read its labels and bytes.
int32_t Builtin(const char* name)
{
    // The lookup's own result is not read, so the index alone tells a miss: it starts at -1, and
    // SetUp takes a negative index to mean that the specials are not registered yet.
    int32_t index = -1;
    BuiltinRegistry_Find(name, &index);
    return index;
}

// Holds what the tests share: the registered specials, a string table of known size and the last
// assembled program. The string count is global state, so it is saved before each test and put
// back after it.
class VerifyTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The registry outlives a single test while SetUp runs before each one, so the specials
        // are registered when the try hook is missing and not a second time.
        if (Builtin("@@try_hook@@") < 0) VM_RegisterSpecials();
        m_strings = g_GameData.stringCount;
        // With two strings #0 and #1 are valid operands and #9 lies outside; the refusal message
        // quoting a table of 2 strings depends on this number.
        g_GameData.stringCount = 2;
    }
    // Puts the saved count back so that tests of other fixtures in the same process do not inherit
    // the table of two.
    void TearDown() override { g_GameData.stringCount = m_strings; }

    // Assembles the text (`fn` names a built-in, `tryhook` the try hook, CATCH the offset of the
    // label `catch`) and verifies it from offset 0 and the labels named in `entries`.
    VMVerifyResult Verify(std::string text, const std::vector<std::string>& entries = {})
    {
        // The two names stand for built-ins whose indices are known once they are registered, so
        // the texts cannot spell them as numbers. Other names get -1.
        kit::AssemblerNames names;
        names.function = [](std::string_view name) -> int32_t {
            if (name == "fn") return Builtin("@@try_unhook@@");
            if (name == "tryhook") return Builtin("@@try_hook@@");
            return -1;
        };
        // The try target is pushed as a numeric constant, but the label's offset is known only
        // after assembly, so the text is assembled twice. The first pass puts 0 in its place. A
        // push.d operand takes 8 bytes whatever its number, so the real offset does not move the
        // label in the second pass. One CATCH per text is replaced.
        if (text.find("CATCH") != std::string::npos)
        {
            std::string probe = text;
            probe.replace(probe.find("CATCH"), 5, "0");
            const kit::Program first = kit::Assemble(probe, names);
            EXPECT_TRUE(first.Ok()) << first.error;
            text.replace(text.find("CATCH"), 5, std::to_string(first.Label("catch")));
        }
        // Kept in the fixture and not in a local, because the tests disassemble it for their
        // failure messages, look up labels in it and verify its bytes again.
        m_program = kit::Assemble(text, names);
        EXPECT_TRUE(m_program.Ok()) << m_program.error << "\n" << text;
        // Offset 0 is an entry of each block verified here, even the empty one; the named labels
        // follow it in the order given.
        std::vector<uint32_t> offsets = {0};
        for (const std::string& e : entries) offsets.push_back(m_program.Label(e));
        return VM_VerifyBlock(m_program.bytes.data(), uint32_t(m_program.bytes.size()), offsets.data(),
                              uint32_t(offsets.size()), 0);
    }

    // Overwritten by each call of Verify, so its bytes and labels belong to the latest text alone.
    kit::Program m_program;
    uint32_t m_strings = 0;
};

// Used to overfill the stack: a value takes 16 bytes, so 64 pushes fill 1024 bytes exactly and the
// 70 used below come to 1120.
std::string Repeat(const std::string& line, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += line;
    return s;
}

// One row of the table of blocks that must pass.
struct Accepted
{
    const char* what;
    std::string text;
    // Labels verified as further entries besides offset 0, as for a function body that the block's
    // own code branches around.
    std::vector<std::string> entries;
};

// Guards against a verifier that is too strict: a refusal here would mean that valid code does not
// load.
TEST_F(VerifyTest, EveryPatternOfCompiledCodeIsAccepted)
{
    // Some rows pin down less obvious rules. In "try and catch" the catch label starts with one
    // value above self.kept: its own popz.v takes that value and the one at done takes self.kept,
    // so both paths meet at equal depth. In "a run that ends with its result on the stack" the end
    // is reached with no item by bt and with one value by b, which is accepted although a join at
    // an instruction needs equal stacks. Rows with .word spell encodings directly as numbers.
    const Accepted cases[] = {
        {"a store and a read", "push.d 1\nconv.d.v\npop.v.v self.x\npush.v self.x\npopz.v\nexit.i\n", {}},
        {"typed pushes and their discards",
         "push.i 1\npush.d 2\npush.l 3\npush.b true\npush.s #1\npush.i.e 4\npopz.i\npopz.s\npopz.b\npopz.l\n"
         "popz.d\npopz.i\nexit.i\n",
         {}},
        {"typed arithmetic and a comparison feeding a branch",
         "push.i 1\npush.i 2\nadd.i.i\npush.d 3\nmul.d.i\npush.v self.x\nsub.v.d\npush.i 4\nset.i.v lt\nbf end\n"
         "push.v self.x\npopz.v\nend:\nexit.i\n",
         {}},
        {"a value-first store with an index and a stack scope",
         "push.i.e -1\npush.i 2\npush.d 1\nconv.d.v\npop.i.v stack:self.a[]\npush.d 5\nconv.d.v\npush.i 0\n"
         "pop.v.v self.b[]\nexit.i\n",
         {}},
        {"a read through the stack-top scope and the computed member",
         "push.v self.s\npush.i.e -9\npush.v stack:self.x\npopz.v\npush.v self.key\npush.v self.s\n"
         "pushv.v -10\npopz.v\npush.v self.s\npush.v stacktop.y\npopz.v\nexit.i\n",
         {}},
        {"dup of values, strings and numbers",
         "push.v self.a\npush.v self.b\ndup.v 1\npopz.v\npopz.v\npopz.v\npopz.v\npush.s #0\ndup.s 0\npopz.s\n"
         "popz.s\npush.i 1\npush.i 2\ndup.i 1\npopz.i\npopz.i\npopz.i\npopz.i\npush.d 1\ndup.d 0\npopz.d\npopz.d\n"
         "exit.i\n",
         {}},
        {"dup swap forms of both sizes",
         "push.i 1\npush.i 2\npush.i 3\ndup.i swap 1 2\npopz.i\npopz.i\npopz.i\npush.v self.a\npush.v self.b\n"
         "dup.v swap 1 1\npopz.v\npopz.v\nexit.i\n",
         {}},
        {"the swap form of pop exchanging the top two values",
         "push.v self.a\npush.v self.b\npop.e.v 4 0\npopz.v\npopz.v\nexit.i\n", {}},
        {"a with block over a target",
         "push.i.e -3\npushenv next\nbody:\npush.v self.x\npopz.v\nnext:\npopenv body\nexit.i\n", {}},
        {"a with block over a value on the stack",
         "push.v self.s\npush.i.e -9\npushenv next\nbody:\nnext:\npopenv body\nexit.i\n", {}},
        {"a with block over a struct", "push.v self.s\npushenv struct next\nbody:\nnext:\npopenv body\nexit.i\n", {}},
        {"a with block left early",
         "push.i.e -1\npushenv next\nbody:\npush.v self.x\nconv.v.b\nbf stay\npopenv exit\nb out\nstay:\nnext:\npopenv body\n"
         "out:\nexit.i\n",
         {}},
        {"try and catch",
         "push.v self.kept\npush.d -1\nconv.d.v\npush.d CATCH\nconv.d.v\ncall.i tryhook 2\npopz.v\n"
         "call.i fn 0\npopz.v\nb done\ncatch:\npopz.v\ndone:\npopz.v\nexit.i\n",
         {}},
        {"multi-dimensional array writes and reads",
         "push.d 7\nconv.d.v\npush.v self.grid\npush.i 2\nchkindex.e\npushac.e\npush.i 3\nchkindex.e\npopaf.e\n"
         "push.v self.grid\npush.i 2\npushaf.e\npush.i 3\npushaf.e\npopz.v\nexit.i\n",
         {}},
        {"an array cell read back through a duplicate (a[i][j] += 1)",
         "push.v self.grid\npush.i 2\npushac.e\npush.i 3\ndup.i 4\npushaf.e\npush.d 1\nadd.d.v\npop.e.v 5 0\n"
         "popaf.e\nexit.i\n",
         {}},
        {"static initialisation, owners and the saved array",
         "isstaticok.e\nbt done\nsetstatic.e\ndone:\npush.i 5\nsetowner.e\nsavearef.e\nrestorearef.e\n"
         "push.v self.x\nbreak.e 0xFFF6\npopz.i\npopz.v\nbreak.e 0\nexit.i\n",
         {}},
        {"calls of built-ins, values and scripts named on the stack",
         "push.d 1\nconv.d.v\ncall.i fn 1\npopz.v\npush.v self.f\npush.v self.s\ncall.v 0\npopz.v\n"
         "push.d 1\nconv.d.v\npush.d 100000\nconv.d.v\ncall.i 499999 2\npopz.v\nexit.i\n",
         {}},
        {"ret and exit forms",
         "push.i 1\nbt typed\npush.v self.x\nret.v\ntyped:\npush.i 0\nbf none\npush.i 3\nret.i\nnone:\n"
         "push.i 1\nbf leave\nret.e\nleave:\nexit.i\n",
         {}},
        {"a run that ends with its result on the stack, and a branch to the end",
         "push.i 1\nbt end\npush.v self.y\nb +1\nend:\n", {}},
        {"a function declared inside the block",
         "b after\nfunc:\npush.v arg.argument0\nret.v\nafter:\npush.i 100000\nconv.i.v\npop.v.v self.f\nexit.i\n",
         {"func"}},
        {"an empty block", "", {}},
        {"typed strings added, concatenated, repeated and parsed",
         "push.d 1.5\npush.s #0\nadd.s.d\npopz.d\npush.s #0\npush.s #1\nadd.s.s\npopz.s\npush.d 3\npush.s #0\n"
         "mul.s.d\npopz.s\npush.s #1\npush.d 4\nsub.d.s\npopz.d\npush.i 5\npush.s #0\nadd.s.i\npopz.i\nexit.i\n",
         {}},
        {"typed pairs that raise their error when they run",
         "push.s #0\npush.d 1\nadd.d.s\npopz.d\npush.b 1\npush.b 1\nadd.b.b\npopz.d\nexit.i\n", {}},
        {"a break sub-code that stops the run when it runs", "push.v self.x\nbreak.e 7\npopz.i\n", {}},
        {"a return of a type without an item", "push.i 1\nbf other\n.word 0x9C090000\nother:\nexit.i\n", {}},
        {"words of types that take and leave nothing",
         ".word 0xC0080000\n.word 0x9E090000\n.word 0x86090000\npush.d 1\ndup.d swap 1 1\npopz.d\nexit.i\n", {}},
    };
    for (const Accepted& c : cases)
    {
        SCOPED_TRACE(c.what);
        const VMVerifyResult r = Verify(c.text, c.entries);
        // EXPECT and not ASSERT, so one refused row does not hide the rest; the offset and the
        // listing show which instruction was refused.
        EXPECT_TRUE(r.ok) << r.what << " at " << r.offset << "\n" << kit::Disassemble(m_program);
    }
}

// One row of the table of blocks that must fail; these are all verified from offset 0 alone.
struct Refused
{
    const char* what;
    std::string text;
    // Looked for as a part of the reported text, so a row can leave out the words around it. An
    // empty one would match anything, and the row that has it is checked separately.
    const char* message;
};

// Checks the message as well as the refusal, since a block refused for some other reason would
// otherwise pass unnoticed.
TEST_F(VerifyTest, EachFaultIsRefusedWithItsMessage)
{
    // The numbers follow from item sizes: 4 bytes for an int, 8 for a double or a string, 16 for a
    // value. So dup.i 0 copies 4 bytes and cuts the double below it, while dup.i 3 copies 16 and
    // would duplicate a whole value byte for byte. In the row of different depths, bt arrives at
    // skip with nothing and the fall-through path with one value, hence "0 and 1 items".
    const Refused cases[] = {
        {"a word of no instruction", ".word 0x00000000\n", "0x00000000 decodes to no instruction"},
        {"a typed string operand that holds a number", "push.d 1\npush.d 2\nadd.s.s\n",
         "an 8-byte number is read as a string"},
        {"a branch out of the block", "b +100\n", "lies outside the block"},
        {"a branch into an operand", "push.d 1\nb -1\n", "lies inside an instruction"},
        {"a with block whose popenv lies outside", "push.i.e -1\npushenv +50\n", "lies outside the block"},
        {"a pop below the frame", "popz.v\nexit.i\n", "the stack would fall below the frame's base"},
        {"a number read as a value", "push.i 1\npopz.v\nexit.i\n", "a 4-byte number is read as a value"},
        {"a call whose argument is no value", "push.i 1\ncall.i fn 1\npopz.v\nexit.i\n",
         "a 4-byte number is read as a value"},
        {"a call of more arguments than the stack holds", "push.d 1\nconv.d.v\ncall.i fn 2\npopz.v\nexit.i\n",
         "the stack would fall below the frame's base"},
        {"a string read as a value", "push.s #0\npopz.v\n", "a string is read as a value"},
        {"paths that join with different depths", "push.i 1\nbt skip\npush.d 1\nconv.d.v\nskip:\nexit.i\n",
         "paths join with 0 and 1 items"},
        {"paths that join with different items",
         "push.i 1\nbt skip\npush.d 1\nb join\nskip:\npush.i 1\njoin:\npopz.d\nexit.i\n",
         "paths join with an 8-byte number and a 4-byte number"},
        {"a string index outside the table", "push.s #9\npopz.s\n", "the string 9 lies outside the table of 2 strings"},
        {"a built-in that does not exist", "call.i 99999 0\npopz.v\n", "the built-in 99999, which does not exist"},
        {"a script that does not exist", "call.i 100007 0\npopz.v\n", "the script 7, which does not exist"},
        {"a script call of a script from the stack without arguments", "call.i 499999 0\npopz.v\n",
         "takes its script from the stack but has no arguments"},
        {"a try target inside an instruction",
         "push.d -1\nconv.d.v\npush.d 2\nconv.d.v\ncall.i tryhook 2\npopz.v\nexit.i\n",
         "the try target 2 is no instruction of the block"},
        {"a try target that is no constant",
         "push.d -1\nconv.d.v\npush.v self.x\ncall.i tryhook 2\npopz.v\nexit.i\n", "given a target that is no constant"},
        {"a with block left open", "push.i.e -1\npushenv +1\nexit.i\n", "the code ends inside a with block"},
        {"a run ending with a number on top", "push.i 1\nexit.i\n", "ends with a 4-byte number on top"},
        {"a bytecode cut inside a word", ".word 0x9D0F0000\n.word 0x9D0F0000\n", ""},
        {"an operand past the end", ".word 0xC0000000\n", "runs past the end of the block"},
        {"too much on the stack", Repeat("push.v self.x\n", 70), "more than the 1024 a function is given"},
        {"a value copied byte for byte", "push.v self.x\ndup.i 3\n", "copies a value"},
        {"a duplicate that cuts an item", "push.d 1\ndup.i 0\n", "4 bytes cut through a stack item"},
        {"a stack scope that is not the constant before it",
         "push.v self.s\npush.i 4\nb next\npush.i.e -9\nnext:\npush.v stack:self.x\npopz.v\npopz.v\nexit.i\n",
         "the scope -9 taken from the stack is not the constant pushed before it"},
        {"an array write through a plain value", "push.d 1\nconv.d.v\npush.v self.a\npush.i 0\npopaf.e\n",
         "a value is read as an array cell reference"},
        {"a cell reference left as the result", "push.v self.a\npush.i 0\npushac.e\nexit.i\n",
         "ends with an array cell reference on top"},
        {"a store into a local that takes its scope from the stack",
         "push.d 1\nconv.d.v\npush.i.e -7\npop.v.v stack:local.x\nexit.i\n", "takes its scope from the stack"},
    };
    for (const Refused& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Not const, because the row with the cut word replaces this result with that of a
        // shortened block.
        VMVerifyResult r = Verify(c.text);
        // The assembler emits whole words, so the cut is made by passing a smaller length over the
        // same bytes: 6 of the 8 leave one full word and a fragment of 2.
        if (std::string(c.what) == "a bytecode cut inside a word")
        {
            // Six bytes: the last word is cut.
            r = VM_VerifyBlock(m_program.bytes.data(), 6, std::vector<uint32_t>{0}.data(), 1, 0);
            EXPECT_FALSE(r.ok);
            EXPECT_STREQ(r.what, "a fragment of 2 bytes ends the block");
            // Skips the general checks below, whose search for this row's empty message would
            // prove nothing.
            continue;
        }
        EXPECT_FALSE(r.ok) << kit::Disassemble(m_program);
        EXPECT_NE(std::string(r.what).find(c.message), std::string::npos) << r.what;
    }
}

TEST_F(VerifyTest, EveryEntryOfABlockIsFollowedFromAnEmptyStack)
{
    // The function's body reads its argument from an empty stack of its own; an entry into the
    // middle of an instruction is refused.
    VMVerifyResult r = Verify("b after\nfunc:\npopz.v\nexit.i\nafter:\nexit.i\n", {"func"});
    // The path from offset 0 branches straight to after and exits cleanly, so the refusal can come
    // only from func, whose popz.v finds its own stack empty.
    EXPECT_FALSE(r.ok);
    EXPECT_STREQ(r.what, "the stack would fall below the frame's base");
    // The result names the entry whose path failed by its offset, which tells a fault in the
    // function's body from one in the main code.
    EXPECT_EQ(r.entry, int32_t(m_program.Label("func")));

    // Assembled directly because Verify takes entries as labels, and a label cannot stand inside
    // an instruction. The push.d fills bytes 0 to 11, its word and an 8-byte operand, so offset 4
    // falls at the operand's start.
    kit::Program p = kit::Asm("push.d 1\npopz.d\nexit.i\n");
    const uint32_t entries[] = {0, 4};
    r = VM_VerifyBlock(p.bytes.data(), uint32_t(p.bytes.size()), entries, 2, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_STREQ(r.what, "the entry at offset 4 is no instruction of the block");
}

// The peak must come from the deeper branch, not from the first path followed or from the depth at
// the end.
TEST_F(VerifyTest, TheDeepestPathIsMeasured)
{
    const VMVerifyResult r = Verify("push.v self.x\npush.i 1\nbt deep\npopz.v\nexit.i\ndeep:\npush.d 2\npopz.d\n"
                                    "popz.v\nexit.i\n");
    // Stops here on a refusal, as the depth of a refused block would mean nothing.
    ASSERT_TRUE(r.ok) << r.what;
    // The value takes 16 bytes and the int raises that to 20 until bt takes it. At deep the double
    // brings the stack to 24, while the other path never passes 20.
    EXPECT_EQ(r.maxDepth, 16u + 8u);
}
} // namespace
