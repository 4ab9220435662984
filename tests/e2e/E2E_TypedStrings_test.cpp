// Typed string operands seen from outside: a kit game whose code adds, concatenates, repeats,
// parses, converts and compares typed strings loads (the verifier accepts every form), runs to
// its end on the real executable and prints each result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/E2E_Games.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Describe;
using e2e::Do;
using e2e::Join;
using e2e::Said;
using e2e::Show;
constexpr int kCreate = 0;

// Typed items, as the assembler writes them.
std::string D(const std::string& v) { return "push.d " + v + "\n"; }
std::string I(const std::string& v) { return "push.i " + v + "\n"; }
std::string L(const std::string& v) { return "push.l " + v + "\n"; }
std::string B(const std::string& v) { return "push.b " + v + "\n"; }
std::string S(const std::string& v) { return "push.s \"" + v + "\"\n"; }

struct Form
{
    const char* label;
    std::string code;    // leaves one value on the stack
    const char* printed; // as string() writes it: a real with a fraction to two decimals
};

class E2ETypedStrings : public e2e::DisplayTest
{
};

TEST_F(E2ETypedStrings, EveryTypedStringFormRunsAndPrintsItsResult)
{
    const std::vector<Form> forms = {
        // The arithmetic instructions: a string beside a number, two strings, repetition, parsing.
        {"1.5+'2.7'", D("1.5") + S("2.7") + "add.s.d\nconv.d.v\n", "3.50"},
        {"5+'12abc'", I("5") + S("12abc") + "add.s.i\nconv.i.v\n", "17"},
        {"int64 5+'12'", L("5") + S("12") + "add.s.l\nconv.l.v\n", "17"},
        {"'ab'+'cd'", S("ab") + S("cd") + "add.s.s\nconv.s.v\n", "abcd"},
        {"3*'ab'", D("3") + S("ab") + "mul.s.d\nconv.s.v\n", "ababab"},
        {"-2*'ab'", I("-2") + S("ab") + "mul.s.i\nconv.s.v\n", ""},
        {"'10'-4", S("10") + D("4") + "sub.d.s\nconv.d.v\n", "6"},
        {"7/'2'", I("7") + S("2") + "div.s.i\nconv.d.v\n", "3.50"},
        {"'7.9' rem 2.5", S("7.9") + D("2.5") + "rem.d.s\nconv.d.v\n", "3"},
        {"'-7' mod 3", S("-7") + I("3") + "mod.i.s\nconv.d.v\n", "-1"},
        // Bitwise and shift: strings parse to reals.
        {"'6.9' and 3.2", S("6.9") + D("3.2") + "and.d.s\nconv.d.v\n", "2"},
        {"2.5 or '4'", D("2.5") + S("4") + "or.s.d\nconv.d.v\n", "6"},
        {"'1' shl 3", S("1") + I("3") + "shl.i.s\nconv.d.v\n", "8"},
        {"neg '3'", S("3") + "neg.s.s\n", "-3"},
        {"not '5.7'", S("5.7") + "not.s.s\n", "-6"},
        // Conversion from and to strings.
        {"'2.5' to double", S("2.5") + "conv.s.d\nconv.d.v\n", "2.50"},
        {"'42abc' to int32", S("42abc") + "conv.s.i\nconv.i.v\n", "42"},
        {"'TRUE' to bool", S("TRUE") + "conv.s.b\nconv.b.d\nconv.d.v\n", "1"},
        {"1e20 to string", D("1e20") + "conv.d.s\nconv.s.v\n", "1e+20"},
        {"int64 -5 to string", L("-5") + "conv.l.s\nconv.s.v\n", "-5"},
        {"bool 1 to string", B("true") + "conv.b.s\nconv.s.v\n", "true"},
        // Comparisons of strings with numbers and strings.
        {"'10' > 9", S("10") + D("9") + "set.d.s gt\nconv.b.d\nconv.d.v\n", "1"},
        {"'10abc' == 10", S("10abc") + I("10") + "set.i.s eq\nconv.b.d\nconv.d.v\n", "1"},
        {"'abc' != 10", S("abc") + I("10") + "set.i.s ne\nconv.b.d\nconv.d.v\n", "1"},
        {"'b' > 'a'", S("b") + S("a") + "set.s.s gt\nconv.b.d\nconv.d.v\n", "1"},
        {"true == 'TRUE'", B("true") + S("TRUE") + "set.s.b eq\nconv.b.d\nconv.d.v\n", "1"},
    };
    std::string code;
    std::vector<std::string> expected;
    for (const Form& f : forms)
    {
        code += Show(f.label, f.code);
        expected.push_back(std::string(f.label) + " " + f.printed);
    }
    code += Show("end", e2e::Text("reached"));
    expected.push_back("end reached");

    kit::GameBuilder g;
    g.setup.general.displayName = "TypedStrings";
    const int obj = g.Object("obj_typed");
    g.Event(obj, kCreate, 0, g.Code("typed_create", code + Do("game_end", {})));
    g.Place(g.Room(kit::RoomInfo{}), obj);

    const e2e::Exit e = e2e::Play(g);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 0) << Describe(e);
    EXPECT_EQ(Join(Said(e.output)), Join(expected)) << Describe(e);
}

// A typed pair without a rule loads too, and raises its script error only when it runs: the
// game prints what came before it, then stops with the error.
TEST_F(E2ETypedStrings, APairWithoutARuleLoadsAndRaisesItsErrorWhenItRuns)
{
    const std::string code = Show("before", e2e::Text("run")) + S("abc") + D("1") + "add.d.s\nconv.d.v\n" +
                             "call.i show_debug_message 1\npopz.v\n";
    kit::GameBuilder g;
    g.setup.general.displayName = "TypedStrings";
    const int obj = g.Object("obj_typed");
    g.Event(obj, kCreate, 0, g.Code("typed_create", code + Do("game_end", {})));
    g.Place(g.Room(kit::RoomInfo{}), obj);

    // The error would wait in the error dialog.
    const e2e::Exit e = e2e::Play(g, {"-headless"});
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(Join(Said(e.output)), Join({"before run"})) << Describe(e);
    EXPECT_NE(e.output.find("DoAdd :: Execution Error"), std::string::npos) << Describe(e);
    EXPECT_EQ(e.output.find("is damaged"), std::string::npos) << Describe(e);
}
} // namespace
