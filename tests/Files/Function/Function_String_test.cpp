/*
 * Checks the string built-ins by calling their routines directly, with no game started. Most cases
 * sit in one table that pairs a routine and its arguments with an expected text or number, and a
 * single loop runs them all. The other tests cover writing a byte outside the text, case
 * conversion under a chosen locale on two threads at once, and the order of registration. There is
 * no fixture, so a test that changes the error flags or LC_ALL has to put them back itself.
 */
#include "Files/Function/Function_String.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <thread>

#include "Files/Function/Function_TestKit.h"

using fnkit::Arg;
using fnkit::Call;

namespace
{
// Five characters of one to four bytes: a, e-acute, euro sign, a four-byte emoji, b.
const char* const kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
                           "b";
// In kMixed above, the b is a literal of its own because a hex escape takes every hex digit that
// follows: written together, \x80b would be read as one escape.
const char* const kE = "\xC3\xA9";      // e-acute, 2 bytes
const char* const kEuro = "\xE2\x82\xAC"; // 3 bytes
// 4 bytes. The byte lengths in kMixed add up to 1 + 2 + 3 + 4 + 1 = 11 for its 5 characters, so a
// routine that mixes up bytes and characters gives a visibly different answer.
const char* const kEmoji = "\xF0\x9F\x98\x80";

// One row of the table. textResult decides whether text or number is compared; the other one is
// filler.
struct TextCase
{
    const char* label;
    TRoutine function;
    std::vector<Arg> args;
    bool textResult;
    std::string text;
    double number;
};

TextCase Text(const char* label, TRoutine f, std::vector<Arg> args, std::string expected)
{
    return {label, f, std::move(args), true, std::move(expected), 0};
}
TextCase Number(const char* label, TRoutine f, std::vector<Arg> args, double expected)
{
    return {label, f, std::move(args), false, "", expected};
}

// Joins up to four texts; longer ones nest a second S through c_str(). The pieces are copied into
// the result, so an inner temporary need only last for the call. A piece ends at its first zero
// byte.
std::string S(const char* a, const char* b = "", const char* c = "", const char* d = "")
{
    return std::string(a) + b + c + d;
}
} // namespace

// Characters, not bytes; positions from 1; 0 for "not found".
TEST(FunctionString, CharacterCountedCasesOnMultiByteText)
{
    // The second e-acute is character 3 but starts at byte 4, so the expected 3 shows that
    // positions count characters.
    const std::string exe = S(kE, "x", kE);             // e x e
    // e-acute stands at characters 1, 3 and 5. Searching back from 4 must pass over the one at 5
    // and give 3.
    const std::string exexe = S(kE, "x", kE, S("x", kE).c_str());
    // A start position is itself left out of the search: looking for a in abca from 1 gives 4,
    // from 0 gives 1, and backwards from 3 gives 1. Byte values keep their low 8 bits, so 0x141
    // becomes 0x41, A, and 0x15A becomes 0x5A, Z. string_format's width is total + decimals + 1
    // for the point: 5 and 2 give 8, which is four spaces and 3.14. Counting allows overlaps, so
    // aa is in aaa twice, while replacing goes on after each match and turns aaa into ba.
    const std::vector<TextCase> cases = {
        Number("string_length counts characters", F_StringLength, {kMixed}, 5),
        Number("string_byte_length counts bytes", F_StringByteLength, {kMixed}, 11),
        Number("ord of a two-byte character", F_Ord, {"\xC3\xA4"}, 228),
        Number("ord of the empty text", F_Ord, {""}, 0),
        Text("chr 228 is two bytes", F_Chr, {228.0}, "\xC3\xA4"),
        Text("chr of a four-byte code point", F_Chr, {double(0x1F600)}, kEmoji),
        Text("chr 0 is empty", F_Chr, {0.0}, ""),
        Text("chr of a negative value keeps 7 bits", F_Chr, {-1.0}, "\x7F"),
        Text("ansi_char keeps the low byte", F_AnsiChar, {double(0x141)}, "A"),
        Number("string_pos finds the euro sign at 3", F_StringPos, {kEuro, kMixed}, 3),
        Number("string_pos finds the emoji at 4", F_StringPos, {kEmoji, kMixed}, 4),
        Number("string_pos not found", F_StringPos, {"x", kMixed}, 0),
        Number("string_pos of the empty pattern", F_StringPos, {"", kMixed}, 0),
        Number("string_pos_ext a in abca from 1", F_StringPosExt, {"a", "abca", 1.0}, 4),
        Number("string_pos_ext a in abca from 0", F_StringPosExt, {"a", "abca", 0.0}, 1),
        Number("string_pos_ext a in abca from -1", F_StringPosExt, {"a", "abca", -1.0}, 0),
        Number("string_pos_ext skips multi-byte characters", F_StringPosExt, {kE, exe.c_str(), 1.0}, 3),
        Number("string_pos_ext of the empty pattern", F_StringPosExt, {"", kMixed, 0.0}, 1),
        Number("string_pos_ext past the text", F_StringPosExt, {"", kMixed, 5.0}, 0),
        Number("string_last_pos", F_StringLastPos, {kE, exe.c_str()}, 3),
        Number("string_last_pos of the empty pattern", F_StringLastPos, {"", kMixed}, 5),
        Number("string_last_pos on the empty text", F_StringLastPos, {"a", ""}, 0),
        Number("string_last_pos_ext a in abca from 3", F_StringLastPosExt, {"a", "abca", 3.0}, 1),
        Number("string_last_pos_ext multi-byte from 4", F_StringLastPosExt, {kE, exexe.c_str(), 4.0}, 3),
        Number("string_last_pos_ext pattern longer than text", F_StringLastPosExt, {"abc", "ab", 9.0}, 0),
        Text("string_copy multi-byte", F_StringCopy, {kMixed, 2.0, 3.0}, S(kE, kEuro, kEmoji)),
        Text("string_copy abcdef 2 3", F_StringCopy, {"abcdef", 2.0, 3.0}, "bcd"),
        Text("string_copy from 0", F_StringCopy, {"abcdef", 0.0, 2.0}, "ab"),
        Text("string_copy past the end", F_StringCopy, {"abcdef", 5.0, 10.0}, "ef"),
        Text("string_copy beyond the text", F_StringCopy, {"abcdef", 9.0, 1.0}, ""),
        Text("string_char_at the emoji", F_StringCharAt, {kMixed, 4.0}, kEmoji),
        Text("string_char_at index 0 counts as 1", F_StringCharAt, {kMixed, 0.0}, "a"),
        Text("string_char_at beyond", F_StringCharAt, {kMixed, 6.0}, ""),
        Number("string_ord_at the euro sign", F_StringOrdAt, {kMixed, 3.0}, 0x20AC),
        Number("string_ord_at beyond", F_StringOrdAt, {kMixed, 9.0}, -1),
        Number("string_byte_at counts bytes", F_StringByteAt, {kMixed, 2.0}, 0xC3),
        Number("string_byte_at raised to 1", F_StringByteAt, {kMixed, 0.0}, 'a'),
        Number("string_byte_at lowered to the length", F_StringByteAt, {kMixed, 99.0}, 'b'),
        Number("string_byte_at of the empty text", F_StringByteAt, {"", 1.0}, 0),
        Text("string_set_byte_at", F_StringSetByteAt, {"abc", 2.0, double(0x15A)}, "aZc"),
        Text("string_set_byte_at with 0 ends the text", F_StringSetByteAt, {"abc", 2.0, 0.0}, "a"),
        Text("string_delete multi-byte", F_StringDelete, {kMixed, 2.0, 2.0}, S("a", kEmoji, "b")),
        Text("string_delete abcdef 2 2", F_StringDelete, {"abcdef", 2.0, 2.0}, "adef"),
        Text("string_delete beyond", F_StringDelete, {"abcdef", 7.0, 2.0}, "abcdef"),
        Text("string_delete count 0", F_StringDelete, {"abcdef", 2.0, 0.0}, "abcdef"),
        Text("string_insert multi-byte", F_StringInsert, {"\xC3\x9F", kMixed, 3.0}, S("a", kE, "\xC3\x9F", S(kEuro, kEmoji, "b").c_str())),
        Text("string_insert at 2", F_StringInsert, {"xy", "abc", 2.0}, "axybc"),
        Text("string_insert at 0", F_StringInsert, {"xy", "abc", 0.0}, "xyabc"),
        Text("string_insert beyond", F_StringInsert, {"xy", "abc", 10.0}, "abcxy"),
        Text("string_repeat", F_StringRepeat, {kE, 3.0}, S(kE, kE, kE)),
        Text("string_repeat 0", F_StringRepeat, {kE, 0.0}, ""),
        Text("string_letters", F_StringLetters, {S("a1", kE, "2B").c_str()}, "aB"),
        Text("string_digits", F_StringDigits, {S("a1", kE, "2B").c_str()}, "12"),
        Text("string_lettersdigits", F_StringLettersDigits, {S("a1", kE, "2B").c_str()}, "a12B"),
        Text("string_replace first only", F_StringReplace, {S(kE, "a", kE, "a").c_str(), kE, "x"}, S("xa", kE, "a")),
        Text("string_replace_all", F_StringReplaceAll, {S(kE, "a", kE, "a").c_str(), kE, "x"}, "xaxa"),
        Text("string_replace_all aaa aa b", F_StringReplaceAll, {"aaa", "aa", "b"}, "ba"),
        Text("string_replace with the empty pattern", F_StringReplaceAll, {"abc", "", "x"}, "abc"),
        Number("string_count overlapping", F_StringCount, {"aa", "aaa"}, 2),
        Number("string_count multi-byte", F_StringCount, {kE, exe.c_str()}, 2),
        Number("string_count of the empty pattern counts bytes", F_StringCount, {"", kE}, 2),
        Number("string_count in the empty text", F_StringCount, {"a", ""}, 0),
        Text("string_hash_to_newline", F_StringHashToNewline, {"one#two"}, "one\r\ntwo"),
        Text("string_hash_to_newline keeps an escaped hash", F_StringHashToNewline, {"a\\#b"}, "a\\#b"),
        Text("string_hash_to_newline of a number", F_StringHashToNewline, {12.0}, "12"),
        Text("string_format 3.14159 5 2", F_StringFormat, {3.14159, 5.0, 2.0}, "    3.14"),
        Text("string_format of a string", F_StringFormat, {"x", 5.0, 2.0}, "x"),
        Text("string_format negative counts raised to 0", F_StringFormat, {2.5, -3.0, -1.0}, "2"),
    };
    for (const TextCase& c : cases)
    {
        const fnkit::Result r = Call(c.function, c.args);
        if (c.textResult)
        {
            // The kind is checked as well as the value, since a result of the wrong kind could
            // still match an expected empty text or 0.
            EXPECT_EQ(r.kind, uint32_t(VALUE_STRING)) << c.label;
            EXPECT_EQ(r.text, c.text) << c.label;
        }
        else
        {
            EXPECT_EQ(r.kind, uint32_t(VALUE_REAL)) << c.label;
            // Exact comparison of doubles is fine here because every expected number in the table
            // is a whole number.
            EXPECT_EQ(r.real, c.number) << c.label;
        }
    }
}

// Valid positions in abc are 1 to 3, so 0 and 4 are the nearest ones outside. Reading differs:
// string_byte_at in the table above moves such a position to the nearest end instead of raising.
TEST(FunctionString, SetByteAtOutsideTheTextIsAnError)
{
    EXPECT_EQ(fnkit::ErrorOf(F_StringSetByteAt, {"abc", 0.0, 65.0}), "string_set_byte_at : index beyond end of string");
    EXPECT_EQ(fnkit::ErrorOf(F_StringSetByteAt, {"abc", 4.0, 65.0}), "string_set_byte_at : index beyond end of string");
    // With errors suppressed the text comes back unchanged.
    g_SuppressErrors = true;
    const fnkit::Result r = Call(F_StringSetByteAt, {"abc", 0.0, 65.0});
    // Both flags are global and would carry over into later tests, so they are cleared before the
    // check.
    g_SuppressErrors = false;
    g_ErrorRaised = false;
    EXPECT_EQ(r.text, "abc");
}

// Case conversion follows the environment's locale for the call only: the process locale that
// number texts depend on stays "C", and other threads are not disturbed.
TEST(FunctionString, CaseConversionUsesTheEnvironmentLocaleWithoutTouchingTheProcess)
{
    const char* saved = getenv("LC_ALL");
    // Copied because setenv may invalidate the pointer from getenv. The pointer is afterwards only
    // compared with null, which tells an unset variable from one set to an empty text.
    const std::string savedValue = saved != nullptr ? saved : "";
    // LC_ALL takes precedence over LANG and the other LC_ variables, so the machine's own settings
    // do not affect the answers. It is changed before the worker starts and restored after the
    // join, as setenv is not safe beside threads reading the environment.
    setenv("LC_ALL", "C.UTF-8", 1);
    // A null locale only queries. The text is copied because a later setlocale call may overwrite
    // it.
    const std::string before = setlocale(LC_ALL, nullptr);

    // Sharp s has no single-character capital and stays as it is, while the accented letters
    // change their second byte: A4 to 84 and A9 to 89.
    EXPECT_EQ(Call(F_StringUpper, {S("stra", "\xC3\x9F", "e ", "\xC3\xA4\xC3\xA9").c_str()}).text,
              S("STRA", "\xC3\x9F", "E ", "\xC3\x84\xC3\x89"));
    EXPECT_EQ(Call(F_StringLower, {"\xC3\x84\xC3\x96\xC3\x9C XY"}).text, "\xC3\xA4\xC3\xB6\xC3\xBC xy");
    EXPECT_EQ(Call(F_StringUpper, {kMixed}).text, S("A", "\xC3\x89", kEuro, S(kEmoji, "B").c_str()));
    EXPECT_EQ(setlocale(LC_ALL, nullptr), before);

    // Another thread converting at the same time sees the same answers.
    std::string other;
    // The worker lowers while the main thread raises the same letter. It builds its own values and
    // makes no checks; other is written only here and read after the join, so it needs no lock.
    // Only the last of its 200 answers is compared.
    std::thread worker([&other] {
        for (int i = 0; i < 200; ++i)
        {
            RValue arg, result;
            SetUndefined(&arg);
            SetUndefined(&result);
            SetStringValue(&arg, "\xC3\x84");
            F_StringLower(result, nullptr, nullptr, 1, &arg);
            other = result.pRefString->Get();
            FreeValue(&result);
            FreeValue(&arg);
        }
    });
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(Call(F_StringUpper, {"\xC3\xA4"}).text, "\xC3\x84");
    worker.join();
    EXPECT_EQ(other, "\xC3\xA4");

    if (saved != nullptr)
        setenv("LC_ALL", savedValue.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

TEST(FunctionString, RegistrationKeepsTheListOrder)
{
    // Offsets are taken from the count found on entry, so built-ins registered earlier do not
    // matter.
    const int32_t first = g_BuiltinFunctionCount;
    String_RegisterBuiltins();
    // An ASSERT, because the offsets below mean nothing if the count is wrong. A new string
    // built-in changes the 27, and one placed before string_char_at also shifts the 11.
    ASSERT_EQ(g_BuiltinFunctionCount - first, 27);
    EXPECT_STREQ(g_BuiltinFunctions[first].name, "string_format");
    EXPECT_STREQ(g_BuiltinFunctions[first + 11].name, "string_char_at");
    EXPECT_EQ(g_BuiltinFunctions[first + 11].argCount, 2);
    EXPECT_STREQ(g_BuiltinFunctions[g_BuiltinFunctionCount - 1].name, "string_hash_to_newline");
}
