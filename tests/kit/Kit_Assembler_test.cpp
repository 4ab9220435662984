/*
 * Checks the assembler and disassembler against each other and against hand-written words. The
 * first tests compare text with exact encodings, branch distances, name resolution and error
 * messages. The later ones go text to words to text to words, or bytes to text to bytes, and
 * demand identical bits. The last test places two assembled programs in a finished game file and
 * follows the reference chains there, so it also covers StringPool, CodeLinks and BuildGame. Where
 * text is pushed, one pool serves both directions, because the words hold only its indices.
 */
#include "kit/Kit_Assembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Files/Code/VM_Opcodes.h"

namespace
{
using Words = std::vector<uint32_t>;

// Copies through memcpy because the callers pass offsets into a byte buffer, which need not be
// aligned for a 32-bit read. The result is in host byte order, so comparisons with file values
// assume a little-endian host.
uint32_t Get32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Assembles, disassembles and assembles again; both passes must give the same words.
void ExpectRoundTrip(const std::string& text, const kit::AssemblerNames& names = {},
                     const kit::DisassemblerNames& back = {})
{
    // The same resolvers serve both passes, so a name that survives in the listing gets the same
    // number again. A failed ASSERT leaves only this helper; the calling test goes on.
    kit::Program first = kit::Assemble(text, names);
    ASSERT_TRUE(first.Ok()) << first.error << "\n" << text;
    const std::string listing = kit::Disassemble(first, back);
    kit::Program second = kit::Assemble(listing, names);
    ASSERT_TRUE(second.Ok()) << second.error << "\n" << listing;
    EXPECT_EQ(first.Words(), second.Words()) << text << "\n--- gave ---\n" << listing;
}

// The index is the type nibble itself and must be below 16. Nibbles 10 to 14 have no letter
// suffix, so they use the numeric form.
std::string Suffix(uint32_t t)
{
    static const char* const names[16] = {"d", "f", "i", "l", "b", "v", "s", "ds", "~", "u",
                                          "t10", "t11", "t12", "t13", "t14", "e"};
    return std::string(".") + names[t];
}
} // namespace

// ---- Exact encodings ----

TEST(KitAssembler, InstructionsAssembleToTheirWords)
{
    struct Case
    {
        const char* text;
        Words words;
    };
    // The opcode is the top byte, T2 sits in bits 20-23, T1 in bits 16-19 and the immediate in the
    // low 16 bits. So pop.v.i on self is 0x4525FFFF: T2 is 2, T1 is 5 and the scope is -1. A plain
    // reference operand starts with 0xA: `[]` clears bit 31, `stack:` clears bit 29, `inst:` sets
    // bit 30 and `!` sets bit 28. Thus `stack:self.%5[]!` leaves 0x10000005. In `dup.i swap 2 1`
    // the low half 0x8802 is bit 15, 1 shifted left by 11, and 2.
    const Case cases[] = {
        {"push.i.e 5", {0x840F0005}},
        {"push.i.e -1", {0x840FFFFF}},
        {"push.e -3", {0xC00FFFFD}},
        {"push.d 1.5", {0xC0000000, 0x00000000, 0x3FF80000}},
        {"push.d -0", {0xC0000000, 0x00000000, 0x80000000}},
        {"push.f 0.5", {0xC0010000, 0x3F000000}},
        {"push.i -2", {0xC0020000, 0xFFFFFFFE}},
        {"push.l 0x100000002", {0xC0030000, 0x00000002, 0x00000001}},
        {"push.b true", {0xC0040000, 1}},
        {"push.b false", {0xC0040000, 0}},
        {"push.v self.%12", {0xC005FFFF, 0xA000000C}},
        {"push.v self.%12[]", {0xC005FFFF, 0x2000000C}},
        {"push.v self.%12[]!", {0xC005FFFF, 0x3000000C}},
        {"push.s #3", {0xC0060000, 3}},
        {"push.ds 2", {0xC0070000, 2}},
        {"push.u", {0xC0090000}},
        {"pushv.v other", {0x8005FFFE}},
        {"push.l.v local.%4", {0xC105FFF9, 0xA0000004}},
        {"push.g.v global.%100001", {0xC205FFFB, 0xA00186A1}},
        {"push.b.v builtin.%20", {0xC305FFFA, 0xA0000014}},
        {"pop.v.v local.%5", {0x4555FFF9, 0xA0000005}},
        {"pop.v.i stack:self.%5[]!", {0x4525FFFF, 0x10000005}},
        {"pop.i.v inst:100007.%1", {0x45520007, 0xE0000001}},
        {"pop.v.d 12.%2", {0x4505000C, 0xA0000002}},
        {"pop.v.~ member.%0", {0x4585FFF6, 0xA0000000}},
        {"pop.e.v 4 -2", {0x455FFE04}},
        {"popv.v.v 3", {0x05550003}},
        {"dup.v 1", {0x86050001}},
        {"dup.i swap 2 1", {0x86028802}},
        {"conv.i.v", {0x07520000}},
        {"conv.v.b mode 1", {0x07450100}},
        {"add.v.v mode 2", {0x0C550200}},
        {"mul.i.d", {0x08020000}},
        {"shr.i.i unsigned", {0x14228000}},
        {"set.d.d eq", {0x15000300}},
        {"set.v.s sne", {0x15650F00}},
        {"not.b.b", {0x12440000}},
        {"start: b start", {0xB6000000}},
        {"bt +2", {0xB7000002}},
        {"bf -1", {0xB87FFFFF}},
        {"pushenv struct +3", {0xBA800003}},
        {"pushenv -4", {0xBA7FFFFC}},
        {"popenv exit", {0xBBF00000}},
        {"call.i 100005 2", {0xD9020002, 100005}},
        {"call.v 3", {0x99050003}},
        {"ret.v", {0x9C050000}},
        {"exit.i", {0x9D020000}},
        {"popz.v", {0x9E050000}},
        {"break.e 0", {0xFF0F0000}},
        {"break.e 0xFFF6", {0xFF0FFFF6}},
        {"chkindex.e", {0xFF0FFFFF}},
        {"setowner.e", {0xFF0FFFFB}},
        {"restorearef.e", {0xFF0FFFF7}},
        {"break.i 0x10 7", {0xFF020010, 7}},
        {"pushaf.l -1", {0xFF03FFFE, 0xFFFFFFFF, 0xFFFFFFFF}},
        {".word 0xDEADBEEF", {0xDEADBEEF}},
    };
    // No resolvers are passed, so the table can use only literal ids and indices. A text that
    // fails to assemble ends the test, while a wrong encoding is reported and the loop continues.
    for (const Case& c : cases)
    {
        kit::Program p = kit::Assemble(c.text);
        ASSERT_TRUE(p.Ok()) << c.text << ": " << p.error;
        EXPECT_EQ(p.Words(), c.words) << c.text;
    }
}

TEST(KitAssembler, LabelsResolveForwardAndBackward)
{
    kit::Program p = kit::Asm(R"(
    top:
        push.i.e 1            ; 0
        bf done               ; 4 -> 20
        pushenv +3            ; 8
    body: popenv body         ; 12 -> 12
        b top                 ; 16 -> 0
    done:
    )");
    // Distances count 4-byte words from the branch instruction itself. The bf at 4 reaches 20 with
    // (20 - 4) / 4 = 4, and the b at 16 reaches 0 with -4, which is 0x7FFFFC in the 23-bit field.
    EXPECT_EQ(p.Words(), (Words{0x840F0001, 0xB8000004, 0xBA000003, 0xBB000000, 0xB67FFFFC}));
    EXPECT_EQ(p.Label("top"), 0u);
    EXPECT_EQ(p.Label("body"), 12u);
    // A label after the last instruction is valid and equals the code size, here five words or 20
    // bytes.
    EXPECT_EQ(p.Label("done"), 20u);
}

// ---- Names ----

TEST(KitAssembler, NamesResolveThroughCallbacksOrAreLeftForLinking)
{
    // Each of these eight instructions takes two words, so instruction n starts at byte 8n and its
    // operand is word 2n + 1. The semicolon inside the quotes must not start a comment. The
    // numeric callee 12 and the literal id %7 are there to show that numbers are not recorded as
    // named uses.
    const char* text = R"(
        push.s "hi; there"
        push.v self.x
        call.i show_debug_message 1
        pop.v.v global.score
        push.b.v builtin.room
        call.i 12 0
        push.v self.%7
        push.s "hi; there"
    )";
    // Without resolvers: zero fields, every named use recorded where its instruction starts.
    kit::StringPool pool;
    // Only the string resolver is set: pushing quoted text without one is an assembly error,
    // whereas functions and variables may stay open for linking.
    kit::AssemblerNames names;
    names.string = pool.Resolver();
    kit::Program unlinked = kit::Asm(text, names);
    const Words w = unlinked.Words();
    EXPECT_EQ(w[1], 0u);          // string index 0
    EXPECT_EQ(w[3], 0xA0000000u); // variable id left 0
    EXPECT_EQ(w[5], 0u);          // function index left 0
    EXPECT_EQ(w[15], 0u);         // the same text, the same index
    // Three uses, not four, because self.%7 names no variable. Offset 8 for x is the start of the
    // push, not of its operand at 12.
    ASSERT_EQ(unlinked.variables.size(), 3u);
    EXPECT_EQ(unlinked.variables[0].name, "x");
    EXPECT_EQ(unlinked.variables[0].instanceType, -1);
    EXPECT_EQ(unlinked.variables[0].at, 8u);
    EXPECT_EQ(unlinked.variables[1].name, "score");
    EXPECT_EQ(unlinked.variables[1].instanceType, -5);
    EXPECT_EQ(unlinked.variables[1].kind, 0);
    EXPECT_EQ(unlinked.variables[2].name, "room");
    EXPECT_EQ(unlinked.variables[2].kind, -6);
    // Only the call by name is recorded; `call.i 12 0` already carries its number.
    ASSERT_EQ(unlinked.functions.size(), 1u);
    EXPECT_EQ(unlinked.functions[0].name, "show_debug_message");
    EXPECT_EQ(unlinked.functions[0].at, 16u);
    EXPECT_EQ(pool.Texts(), std::vector<std::string>{"hi; there"});

    // With resolvers: the numbers land in the operands, and the uses are still recorded.
    names.function = [](std::string_view n) { return n == "show_debug_message" ? 42 : -1; };
    // The scope arrives as the signed immediate: -1 for self, -5 for global, -6 for builtin.
    // Answering -1 for anything else turns an unexpected lookup into an assembly error.
    names.variable = [](std::string_view n, int32_t scope) {
        if (n == "x" && scope == -1) return 100003;
        if (n == "score" && scope == -5) return 100004;
        if (n == "room" && scope == -6) return 17;
        return -1;
    };
    kit::Program linked = kit::Asm(text, names);
    const Words l = linked.Words();
    // The id fills the low bits while the flag nibble 0xA stays in place, so the resolver must not
    // supply flags itself.
    EXPECT_EQ(l[3], 0xA0000000u | 100003);
    EXPECT_EQ(l[5], 42u);
    EXPECT_EQ(l[7], 0xA0000000u | 100004);
    EXPECT_EQ(l[9], 0xA0000000u | 17);
    EXPECT_EQ(linked.variables.size(), 3u);

    // And back: names from the callbacks, or from the program's records for unlinked code.
    kit::DisassemblerNames back;
    back.string = pool.Lookup();
    // An empty string means no name, so callee 12 is expected back as a plain number. The variable
    // callback does the same for id 7.
    back.function = [](int32_t i) { return i == 42 ? std::string("show_debug_message") : std::string(); };
    back.variable = [](int32_t id) {
        return id == 100003 ? "x" : id == 100004 ? "score" : id == 17 ? "room" : std::string();
    };
    const std::string listing = kit::Disassemble(linked.bytes.data(), linked.bytes.size(), back);
    EXPECT_NE(listing.find("push.s \"hi; there\""), std::string::npos) << listing;
    EXPECT_NE(listing.find("call.i show_debug_message 1"), std::string::npos) << listing;
    EXPECT_NE(listing.find("pop.v.v global.score"), std::string::npos) << listing;
    EXPECT_NE(listing.find("call.i 12 0"), std::string::npos) << listing;
    EXPECT_EQ(kit::Asm(listing, names).Words(), l);
    ExpectRoundTrip(text, names, back);

    // With no variable or function callback, names can come only from the use records in the
    // Program, matched by instruction offset. The operands cannot supply them, since unresolved
    // ids are all 0.
    kit::DisassemblerNames recorded;
    recorded.string = pool.Lookup();
    const std::string fromRecords = kit::Disassemble(unlinked, recorded);
    EXPECT_NE(fromRecords.find("push.b.v builtin.room"), std::string::npos) << fromRecords;
    EXPECT_NE(fromRecords.find("push.v self.%7"), std::string::npos) << fromRecords;
    kit::AssemblerNames poolOnly;
    // The pool already holds the text, so resolving it again gives index 0 and the words can
    // match.
    poolOnly.string = pool.Resolver();
    kit::Program again = kit::Asm(fromRecords, poolOnly);
    EXPECT_EQ(again.Words(), unlinked.Words());
    EXPECT_EQ(again.variables.size(), unlinked.variables.size());
    EXPECT_EQ(again.functions.size(), unlinked.functions.size());
}

TEST(KitAssembler, StringEscapesSurviveTheRoundTrip)
{
    kit::StringPool pool;
    kit::AssemblerNames names;
    names.string = pool.Resolver();
    // The raw literal passes the backslashes on to the assembler, while the expected value below
    // lets C++ interpret the same escapes. The space after \x01 ends the C++ hex escape; a hex
    // digit there would be absorbed into it.
    kit::Program p = kit::Asm(R"(push.s "a \"q\" \\ \n\t\x01 ,;end")", names);
    EXPECT_EQ(pool.Text(0), std::optional<std::string>("a \"q\" \\ \n\t\x01 ,;end"));
    kit::DisassemblerNames back;
    back.string = pool.Lookup();
    ExpectRoundTrip(R"(push.s "a \"q\" \\ \n\t\x01 ,;end")", names, back);
    // An index the pool does not know is written as a number.
    EXPECT_NE(kit::Disassemble(kit::Asm("push.s #9"), back).find("push.s #9"), std::string::npos);
}

TEST(KitAssembler, MistakesAreReportedWithTheirLine)
{
    struct Case
    {
        const char* text;
        const char* error;
    };
    // Both resolvers refuse every name, which provokes the unknown-name errors. The string
    // resolver stays unset for the case that needs a missing pool.
    kit::AssemblerNames strict;
    strict.function = [](std::string_view) { return -1; };
    strict.variable = [](std::string_view, int32_t) { return -1; };
    const Case cases[] = {
        {"frob.i", "line 1: unknown instruction 'frob.i'"},
        {"\npush.q 1", "line 2: unknown type suffix '.q'"},
        {"add.i", "line 1: unknown instruction 'add.i'"},
        {"b nowhere", "line 1: unknown label 'nowhere'"},
        {"a:\na:", "line 2: label 'a' defined twice"},
        {"push.i.e 70000", "line 1: bad immediate '70000'"},
        {"push.d x", "line 1: bad double 'x'"},
        {"push.s \"x\"", "line 1: a string push needs a string pool"},
        {"push.s \"x", "line 1: unterminated string"},
        {"push.v x", "line 1: bad variable reference 'x' (scope.name)"},
        {"push.v nowhere.x", "line 1: bad scope 'nowhere'"},
        {"ret.v 1", "line 1: expected 0 arguments, got 1"},
        {"call.i foo 1", "line 1: unknown function 'foo'"},
        {"push.v self.foo", "line 1: unknown variable 'foo'"},
        {"set.i.i around", "line 1: unknown comparison 'around'"},
        {"call.d foo 1", "line 1: a call of a function needs a type with a 4-byte operand"},
        {"push.l.d local.x", "line 1: a variable reference needs a type with a 4-byte operand"},
    };
    for (const Case& c : cases)
    {
        kit::Program p = kit::Assemble(c.text, strict);
        EXPECT_EQ(p.error, c.error) << c.text;
        // A failed assembly must leave no partial code behind that a test could run by accident.
        EXPECT_TRUE(p.bytes.empty());
    }
}

// ---- Round trips ----

// Every mnemonic with every type nibble its class takes, and the argument forms of each.
std::string EveryInstruction()
{
    std::string s = "top:\n";
    auto line = [&s](const std::string& l) { s += "    " + l + "\n"; };
    // Indexed by type nibble. Nibbles 8 to 14 have no pushed value, so their entries are empty and
    // the line ends in a harmless space.
    const char* const pushArgs[16] = {"-2.25", "0.1", "-7", "-9000000000", "true", "self.%3", "#2", "4",
                                      "",      "",    "",   "",            "",     "",        "",   "-1"};
    for (uint32_t t = 0; t < 16; ++t)
    {
        line("push" + Suffix(t) + " " + pushArgs[t]);
        line("pushv" + Suffix(t) + " static");
        line("push.i" + Suffix(t) + " 12");
        line("dup" + Suffix(t) + " 2");
        line("dup" + Suffix(t) + " swap 3 1");
        line("ret" + Suffix(t));
        line("exit" + Suffix(t));
        line("popz" + Suffix(t));
        line("call" + Suffix(t) + " 4");
        // The break family carries an operand as wide as its T1: none, one word or two. The 8-byte
        // value exceeds 32 bits so that a lost high word would show.
        const std::string operand = VM_OperandSize(t) == 0 ? "" : VM_OperandSize(t) == 4 ? " -5" : " 123456789012";
        line("break" + Suffix(t) + " 0" + operand);
        line("break" + Suffix(t) + " 0x1234" + operand);
        for (const char* named : {"restorearef", "savearef", "setstatic", "isstaticok", "setowner", "pushac",
                                  "popaf", "pushaf", "chkindex"})
            line(named + Suffix(t) + operand);
        // Variable references and numbered callees fill exactly one operand word; with any other
        // T1 the assembler reports an error.
        if (VM_OperandSize(t) == 4)
        {
            line("push.l" + Suffix(t) + " local.%1");
            line("push.g" + Suffix(t) + " global.%2");
            line("push.b" + Suffix(t) + " builtin.%3");
            line("call" + Suffix(t) + " 100001 3");
        }
        for (uint32_t u = 0; u < 16; ++u)
        {
            const std::string types = Suffix(t) + Suffix(u);
            line("popv" + types + " -2");
            // With an immediate T1, pop has no variable operand and takes the two swap numbers
            // instead. Other types whose operand is not 4 bytes have no pop form here and are
            // skipped.
            if (t == VMT_IMMEDIATE)
                line("pop" + types + " 4 -4");
            else if (VM_OperandSize(t) == 4)
                line("pop" + types + " other.%9");
            for (const char* op : {"conv", "mul", "div", "rem", "mod", "add", "sub", "and", "or", "xor", "neg",
                                   "not", "shl", "shr"})
            {
                line(std::string(op) + types);
                // The mode runs over 0 to 15 as the type pairs change, so the whole mode nibble is
                // exercised without multiplying the number of lines.
                line(std::string(op) + types + " mode " + std::to_string((t + u) % 16));
            }
            line("shr" + types + " unsigned");
            // The mode nibble and the unsigned bit 15 are separate fields, so both must survive
            // together.
            line("shr" + types + " mode 3 unsigned");
            // The index reduces to u, so each T1 meets all 16 comparison kinds once. List order is
            // the encoded value: eq is entry 3 and gives 0x0300 in the low half.
            line(std::string("set") + types + " " +
                 std::vector<const char*>{"none", "lt", "le", "eq", "ne", "ge", "gt", "rlt", "rgt", "rle", "rge",
                                          "in", "leq", "lne", "seq", "sne"}[(t * 16 + u) % 16]);
        }
    }
    line("b top");
    // A forward reference to the label behind the last instruction, so its distance is known only
    // once everything has been sized.
    line("bt end");
    line("bf -3");
    line("pushenv end");
    line("pushenv struct top");
    line("popenv top");
    line("popenv exit");
    line("call.i 99999 0");
    line("call.i 500001 0");
    line("push.v stack:inst:100009.%5[]!");
    // Extremes of both fields: 67232 is 100000 - 32768, the lowest signed 16-bit immediate, and
    // 0x7FFFFFF is the largest positive value of a signed 28-bit id.
    line("push.v inst:67232.%0x7FFFFFF");
    line("pop.v.v stack:localschain.%0x100");
    // Opcode 0xFF takes one type suffix, so the T2 nibble of 0xF has nowhere to go in its text and
    // this word must return as `.word`.
    line(".word 0xFFFFFFFF");
    s += "end:\n";
    return s;
}

TEST(KitAssembler, EveryOpcodeAndSuffixRoundTrips)
{
    const std::string text = EveryInstruction();
    ExpectRoundTrip(text);
    // Nothing of this needed the raw-word escape apart from the one written as such.
    const std::string listing = kit::Disassemble(kit::Asm(text));
    // Exactly one hit is expected. More would mean that some instruction fell back to raw words,
    // which the round trip alone would not reveal.
    size_t words = 0;
    for (size_t at = listing.find(".word"); at != std::string::npos; at = listing.find(".word", at + 1)) ++words;
    EXPECT_EQ(words, 1u);
    // `b top` targets offset 0, so the listing must define a label there.
    EXPECT_NE(listing.find("L0:"), std::string::npos);
}

TEST(KitAssembler, ArbitraryWordsRoundTripBitForBit)
{
    // Random code: mostly well-formed words of the known opcodes with random types, immediates,
    // modes, short branches and operands, some entirely random words. What the disassembler
    // cannot name comes back as raw words; what it names must assemble to the same bits.
    std::mt19937 random(20261218);
    // The generator above has a fixed seed and std::mt19937 has a specified sequence, so a failing
    // listing can be reproduced.
    const uint8_t opcodes[] = {0xC0, 0x80, 0xC1, 0xC2, 0xC3, 0x84, 0x45, 0x05, 0x86, 0x07, 0x08, 0x0C, 0x11,
                               0x14, 0x15, 0xB6, 0xB7, 0xB8, 0xBA, 0xBB, 0xD9, 0x99, 0x9C, 0x9D, 0x9E, 0xFF,
                               0x3F, 0x00};
    size_t named = 0, raw = 0;
    for (int round = 0; round < 50; ++round)
    {
        kit::Bytes bytes;
        // Writes the low byte first, the order in which instruction words are stored.
        auto put = [&bytes](uint32_t w) {
            for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(w >> (8 * k)));
        };
        for (int i = 0; i < 200; ++i)
        {
            if (random() % 8 == 0)
            {
                put(uint32_t(random()));
                continue;
            }
            const uint32_t op = opcodes[random() % std::size(opcodes)];
            const uint32_t t1 = random() % 16;
            // One-type opcodes have no suffix for T2, so a nonzero nibble there forces raw words.
            // It is kept at zero seven times out of eight so that most of them can still be named.
            const uint32_t t2 = (op & VMOB_ONE_TYPE) != 0 && random() % 8 != 0 ? 0 : random() % 16;
            uint32_t low;
            switch (random() % 4)
            {
            case 0: low = random() & 0xFFFF; break;
            // Sets only the mode nibble in bits 8-11 and bit 15, the fields that arithmetic,
            // comparisons and shr use.
            case 1: low = (random() % 16) << 8 | (random() % 2) << 15; break;
            case 2: low = 0; break;
            // Small signed values from -8 to 8, cut to 16 bits: -3 becomes 0xFFFD. They hit the
            // named scopes.
            default: low = uint32_t(int32_t(random() % 17) - 8) & 0xFFFF; break;
            }
            uint32_t w = VMI_Make(op, t1, t2, low);
            // Among these opcodes the mask picks just 0xB6, 0xB7, 0xB8, 0xBA and 0xBB. Their
            // distance takes 23 bits and overlaps the type nibbles, so the word is rebuilt: a T1
            // of 5 left in place would mean a jump of at least 5 * 65536 words. The new distance
            // is -8 to 8 words and may land inside an operand or outside the code.
            if ((op & 0xE0) == 0xA0 && random() % 2 == 0) // a branch to somewhere near
                w = op << 24 | (random() % 8 == 0 ? VMI_PUSHENV_STRUCT : 0) |
                    (uint32_t(int32_t(random() % 17) - 8) & VMI_BRANCH_MASK);
            if (op == VMOB_POPENV && random() % 8 == 0) w = 0xBBF00000;
            put(w);
            // Supplies the operand words the header promises, two for 8-byte types. Otherwise the
            // next generated instruction would be read as the operand.
            if (VMI_HasOperand(w))
                for (uint32_t k = 0; k < VM_OperandSize(VMI_T1(w)); k += 4) put(uint32_t(random()));
        }
        const std::string listing = kit::Disassemble(bytes.data(), bytes.size());
        // Instruction lines are indented by four spaces and labels are not, so this pattern skips
        // labels. Position at + 5 is just past the newline and the indent, where the mnemonic
        // starts.
        for (size_t at = listing.find("\n    "); at != std::string::npos; at = listing.find("\n    ", at + 1))
            (listing.compare(at + 5, 5, ".word") == 0 ? raw : named) += 1;
        kit::Program back = kit::Assemble(listing);
        ASSERT_TRUE(back.Ok()) << back.error << "\n" << listing;
        ASSERT_EQ(back.bytes, bytes) << listing;
    }
    // The test is only worth something when many instructions were named (a third of them at least).
    EXPECT_GT(named, size_t(50 * 200 / 3)) << raw << " raw words";
}

TEST(KitAssembler, OddValuesKeepTheirBits)
{
    kit::Bytes bytes;
    auto word = [&bytes](uint32_t w) {
        for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(w >> (8 * k)));
    };
    // A NaN with a payload, infinities, the smallest subnormal, a float NaN.
    for (uint64_t bits : {0x7FF8000000000001ull, 0x7FF0000000000000ull, 0xFFF0000000000000ull, 1ull,
                          0x7FF8000000000000ull})
    {
        // A double's operand stores its low word first: 0x7FF8000000000001 becomes 0x00000001,
        // then 0x7FF80000.
        word(0xC0000000);
        word(uint32_t(bits));
        word(uint32_t(bits >> 32));
    }
    word(0xC0010000);
    word(0x7FC00001);
    const std::string listing = kit::Disassemble(bytes.data(), bytes.size());
    // Bytes are compared instead of values, since a NaN never equals itself and a lost payload
    // would go unnoticed.
    EXPECT_EQ(kit::Asm(listing).bytes, bytes) << listing;
    EXPECT_NE(listing.find("push.d inf"), std::string::npos) << listing;
    // Bit pattern 1 is the smallest positive double, whose shortest decimal form is 5e-324.
    EXPECT_NE(listing.find("push.d 5e-324"), std::string::npos) << listing;
}

TEST(KitAssembler, TruncatedCodeDisassemblesToRawWords)
{
    kit::Program p = kit::Asm("push.i.e 1\npush.d 2.5");
    // The code shrinks from 16 to 12 bytes. The push.d header still announces 8 operand bytes but
    // only 4 follow, so it has to be listed as raw words.
    kit::Bytes cut(p.bytes.begin(), p.bytes.end() - 4); // the double loses its high half
    const std::string listing = kit::Disassemble(cut.data(), cut.size());
    EXPECT_EQ(kit::Asm(listing).bytes, cut) << listing;
    // The length is now 13, and the odd byte cannot form a word, so the listing can only mention
    // it.
    cut.push_back(0xAB);
    EXPECT_NE(kit::Disassemble(cut.data(), cut.size()).find("1 trailing bytes"), std::string::npos);
}

// ---- Into a game file ----

namespace
{
// Payload offset and length of a chunk in a finished file.
std::pair<uint32_t, uint32_t> FindChunk(const kit::Bytes& file, const char* tag)
{
    // Skips the file's own 8-byte header, then steps over each chunk's tag, length and payload. A
    // missing chunk gives {0, 0}, which no real payload can have, because the first one starts at
    // 16.
    for (uint32_t at = 8; at + 8 <= file.size(); at += 8 + Get32(file.data() + at + 4))
        if (memcmp(file.data() + at, tag, 4) == 0) return {at + 8, Get32(file.data() + at + 4)};
    return {0, 0};
}

std::string TableString(const kit::Bytes& file, uint32_t index)
{
    // The chunk holds a count, then one file offset per string. Each offset leads to a 4-byte
    // length followed by the characters. The index is not checked against the count.
    const uint32_t strg = FindChunk(file, "STRG").first;
    const uint32_t entry = Get32(file.data() + strg + 4 + 4 * index);
    return std::string(reinterpret_cast<const char*>(file.data() + entry + 4), Get32(file.data() + entry));
}
} // namespace

TEST(KitAssembler, AssembledCodeGoesIntoAGameWithItsReferences)
{
    kit::StringPool pool;
    kit::AssemblerNames names;
    names.string = pool.Resolver();
    // Byte offsets: push.s 0, pop 8, push.v 16, call 24, popz 32, and inner at 36 with its pop at
    // 44. The block is 56 bytes long. The chain checks below rely on these numbers, so changing
    // the text means changing them too.
    kit::Program script = kit::Asm(R"(
        push.s "first"
        pop.v.v self.hp
        push.v self.hp
        call.i show_debug_message 1
        popz.v
    inner:
        push.s "second"
        pop.v.v self.hp
        ret.v
    )", names);
    kit::Program other = kit::Asm(R"(
        push.v global.level
        call.i show_debug_message 1
        popz.v
    )", names);

    kit::GameSetup setup;
    kit::CodeLinks links;
    kit::CodeEntry a;
    a.name = "lcx_Script_a";
    // The index is needed as the parent of the inner entry, so the outer script must be added
    // first.
    const int ia = links.AddEntry(setup.code, a, script);
    kit::CodeEntry inner;
    inner.name = "lcx_Script_inner";
    inner.parent = ia;
    inner.offsetInParent = script.Label("inner");
    // Added directly to the code set, not through the links: this entry lies inside its parent's
    // bytes, whose references were already recorded with the whole script.
    setup.code.AddEntry(inner);
    kit::CodeEntry b;
    b.name = "lcx_Script_b";
    links.AddEntry(setup.code, b, other);
    // Must come after the last AddEntry and before BuildGame, which takes the setup by value;
    // records flushed later would not reach the file.
    links.Flush(setup.code);
    const kit::Bytes file = kit::BuildGame(setup, pool);

    // The pushed strings are the first entries of the string table.
    EXPECT_EQ(TableString(file, 0), "first");
    EXPECT_EQ(TableString(file, 1), "second");

    // "VARI": hp (self) with three uses in order, then level (global) with one.
    const auto [vari, variLength] = FindChunk(file, "VARI");
    ASSERT_GE(variLength, 12u + 2 * 20);
    // Records of 20 bytes follow a 12-byte chunk header. Within a record, the name offset is at 0,
    // the instance type at 4, the use count at 12 and the first use at 16.
    const uint8_t* rec = file.data() + vari + 12;
    EXPECT_STREQ(reinterpret_cast<const char*>(file.data() + Get32(rec)), "hp");
    EXPECT_EQ(int32_t(Get32(rec + 4)), -1);
    ASSERT_EQ(Get32(rec + 12), 3u);
    uint32_t at = Get32(rec + 16);
    const uint32_t blockA = at - 8; // the first use is the pop at offset 8 of the block
    EXPECT_EQ(Get32(file.data() + at), 0x4555FFFFu);
    std::vector<uint32_t> uses;
    for (int i = 0; i < 3; ++i)
    {
        uses.push_back(at - blockA);
        const uint32_t v = Get32(file.data() + at + 4);
        EXPECT_EQ(v & 0xF0000000u, 0xA0000000u); // the reference's flags survive the chain
        // The low 28 bits hold the byte distance to the next use. Shifting left then right by 4
        // drops the flags and extends the sign: 0xA0000008 gives 8, leading from the use at 8 to
        // the one at 16. The last link is added too but never followed.
        at += uint32_t(int32_t(v << 4) >> 4);
    }
    EXPECT_EQ(uses, (std::vector<uint32_t>{8, 16, script.Label("inner") + 8}));
    rec += 20;
    EXPECT_STREQ(reinterpret_cast<const char*>(file.data() + Get32(rec)), "level");
    EXPECT_EQ(int32_t(Get32(rec + 4)), -5);
    EXPECT_EQ(Get32(rec + 12), 1u);
    EXPECT_EQ(Get32(file.data() + Get32(rec + 16)), 0xC005FFFBu);

    // "FUNC": one record with both calls, the first in a, the second in b.
    const uint32_t func = FindChunk(file, "FUNC").first;
    // Unlike "VARI", this chunk starts with a record count and its records follow at once: name
    // offset, call count, first call.
    ASSERT_EQ(Get32(file.data() + func), 1u);
    const uint8_t* f = file.data() + func + 4;
    EXPECT_STREQ(reinterpret_cast<const char*>(file.data() + Get32(f)), "show_debug_message");
    ASSERT_EQ(Get32(f + 4), 2u);
    const uint32_t call1 = Get32(f + 8);
    EXPECT_EQ(call1 - blockA, 24u);
    EXPECT_EQ(Get32(file.data() + call1), 0xD9020001u);
    // A call operand has no flag bits, so the whole word is the distance to the next call.
    const uint32_t call2 = call1 + Get32(file.data() + call1 + 4);
    EXPECT_EQ(Get32(file.data() + call2), 0xD9020001u);
    // The second call lies beyond script's 56 bytes, so the chain crosses from one code entry into
    // another.
    EXPECT_GT(call2, blockA + script.bytes.size());
}
