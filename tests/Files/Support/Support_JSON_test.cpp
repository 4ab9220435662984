/*
 * Pins down the behaviour of the JSON tokenizer, writer and value containers: printed text, error
 * codes and offsets, the loose input that is accepted, and reference ownership. Most tests are
 * tables of cases run through one loop, where text goes through Parse to a json_object, is
 * compared by Print or the getters, and is then released with json_object_put. The tokenizer
 * writes an error line to stdout on failure, so tests that expect failures capture stdout around
 * the call. The last test compares the parser with python3 over a directory of sample files, using
 * one canonical text form written on both sides.
 */
#include "Files/Support/Support_JSON.h"

#include <gtest/gtest.h>

#include "kit/Kit_Locale.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <locale.h>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "Platform/MemoryManager.h"

namespace
{
// Result of one parse. The caller owns value and releases it with json_object_put. Success has to
// be judged by err, because the literal null also parses to a null pointer.
struct Parsed
{
    json_object* value;
    int err;
};

// Parses a heap copy of exactly the text and its zero, so ASan sees any read past the end.
Parsed Parse(const std::string& text)
{
    // The copy may hold zero bytes of its own, since suite files are read as raw bytes. They are
    // copied too, and the tokenizer then stops at the first of them.
    char* copy = static_cast<char*>(malloc(text.size() + 1));
    memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    json_tokener* tok = json_tokener_new();
    // Length -1 tells the tokenizer to run up to the terminating zero instead of a given byte
    // count.
    json_object* v = json_tokener_parse_ex(tok, copy, -1);
    // The code lives in the tokenizer, so it is read before json_tokener_free.
    Parsed r{v, tok->err};
    json_tokener_free(tok);
    // The text is gone before the caller looks at the value, so a value that still pointed into
    // its source text would show up as a use after free under ASan.
    free(copy);
    return r;
}

// The same, with the tokenizer's error line kept off the test output.
Parsed QuietParse(const std::string& text)
{
    // Google Test allows one stdout capture at a time, so this helper can't be called while a test
    // has its own capture open. Tests that check the error line call Parse and capture by hand.
    testing::internal::CaptureStdout();
    Parsed r = Parse(text);
    testing::internal::GetCapturedStdout();
    return r;
}

// Copies the text out of the buffer kept by the value, so the result stays usable after the value
// is printed again or released.
std::string Print(json_object* v)
{
    return json_object_to_json_string(v);
}

// Lower-case hex of the bytes up to the first zero, so "\xC3\xA9" gives "c3a9". The python
// script's h() must produce the same digits for the comparison to work.
std::string HexBytes(const char* s)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Reading through unsigned char matters: where plain char is signed, a byte such as 0xC3 would
    // be negative and the shift would index before the digit table.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; ++p)
    {
        out += digits[*p >> 4];
        out += digits[*p & 15];
    }
    return out;
}

// The same canonical form the python side writes: kinds, numbers as %.17g, texts as UTF-8 hex,
// object members sorted by key.
std::string Canonical(json_object* v)
{
    // Integers and doubles share one branch because the python side turns both into a float before
    // formatting. The array [1, "a"] therefore becomes "[d1,s61]" on both sides.
    switch (json_object_get_type(v))
    {
    case json_type_null:
        return "n";
    case json_type_boolean:
        return json_object_get_boolean(v) ? "t" : "f";
    case json_type_int:
    case json_type_double:
    {
        char buf[64];
        // std::to_chars formats as printf's %.17g would in the C locale, whatever locale is set,
        // and 17 significant digits tell any two different doubles apart. It writes no terminating
        // zero, hence the string is built up to r.ptr.
        auto r =
            std::to_chars(buf, buf + sizeof buf, json_object_get_double(v), std::chars_format::general, 17);
        return "d" + std::string(buf, r.ptr);
    }
    case json_type_string:
        return "s" + HexBytes(json_object_get_string(v));
    case json_type_array:
    {
        // Elements are rendered recursively in their own order, with a comma before each one but
        // the first. An empty array gives "[]".
        std::string out = "[";
        for (int i = 0; i < json_object_array_length(v); ++i)
            out += (i ? "," : "") + Canonical(json_object_array_get_idx(v, i));
        return out + "]";
    }
    case json_type_object:
    {
        // Members are visited in insertion order, and the map re-sorts them by the hex of the key.
        // Python sorts the same hex strings, so member order can't cause a mismatch.
        std::map<std::string, std::string> members;
        json_object_object_foreach(v, key, val) members[HexBytes(key)] = Canonical(val);
        std::string out = "{";
        bool first = true;
        for (const auto& [k, m] : members)
        {
            out += (first ? "" : ",") + k + ":" + m;
            first = false;
        }
        return out + "}";
    }
    }
    // Reached only for a type value outside the cases above. Python never writes "?", so such a
    // value would fail the comparison.
    return "?";
}

// Binary mode keeps the bytes exactly as stored, zeros included. A file that can't be opened
// yields an empty string, not an error.
std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string SuiteDir()
{
    return std::string(LOOMCRAFT_TESTDATA_DIR) + "/jsontestsuite/test_parsing";
}

// A directory that can't be opened gives an empty list, which the caller has to check for. The
// size test before the compare keeps n.size() - 5 from wrapping and also leaves out a file named
// just ".json".
std::vector<std::string> SuiteFiles()
{
    std::vector<std::string> names;
    if (DIR* d = opendir(SuiteDir().c_str()))
    {
        while (dirent* e = readdir(d))
        {
            std::string n = e->d_name;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0) names.push_back(n);
        }
        closedir(d);
    }
    // readdir returns names in no promised order, so sorting makes the run and its failure
    // messages repeatable.
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

TEST(Json, WriterTextForms)
{
    // Adding a member hands its reference to the object, so the result is one value to release,
    // however many members went in. Members are added in list order, and a repeated key goes
    // through the replacing path.
    auto obj = [](std::initializer_list<std::pair<const char*, json_object*>> members)
    {
        json_object* o = json_object_new_object();
        for (const auto& [k, v] : members)
            json_object_object_add(o, k, v);
        return o;
    };
    // As with obj, the array takes over the elements, and a null pointer is a valid element that
    // stands for JSON null.
    auto arr = [](std::initializer_list<json_object*> elements)
    {
        json_object* a = json_object_new_array();
        for (json_object* e : elements)
            json_object_array_add(a, e);
        return a;
    };
    struct Case
    {
        // A factory instead of a finished value, so that a case's value exists only while its turn
        // in the loop runs. The lambdas that use obj and arr capture them by reference, which
        // holds because both outlive the table.
        std::function<json_object*()> make;
        const char* text;
    } cases[] = {
        {[] { return json_object_new_null(); }, "null"},
        {[] { return json_object_new_boolean(true); }, "true"},
        {[] { return json_object_new_boolean(false); }, "false"},
        {[] { return json_object_new_int(42); }, "42"},
        {[] { return json_object_new_int(INT32_MIN); }, "-2147483648"},
        {[] { return json_object_new_double(2); }, "2.0"},
        {[] { return json_object_new_double(-0.5); }, "-0.5"},
        {[] { return json_object_new_double(3000000000.0); }, "3000000000.0"},
        {[] { return json_object_new_double(1e22); }, "10000000000000000000000.0"},
        {[] { return json_object_new_double(0.1); }, "0.10000000000000000555111512312578"},
        {[] { return json_object_new_double(1e300); }, "1.0000000000000000525047602552044e+300"},
        {[] { return json_object_new_double(5e-324); }, "4.9406564584124654417656879286822e-324"},
        {[] { return json_object_new_double(std::nan("")); }, "\"nan\""},
        {[] { return json_object_new_double(HUGE_VAL); }, "\"infinity\""},
        {[] { return json_object_new_double(-HUGE_VAL); }, "\"-infinity\""},
        {[] { return json_object_new_string("plain \xC3\xA9\x7f"); }, "\"plain \xC3\xA9\x7f\""},
        {[] { return json_object_new_string("q\"b\\s/"); }, "\"q\\\"b\\\\s\\/\""},
        {[] { return json_object_new_string("\b\t\n\r\f\x01\x1f"); },
         "\"\\b\\t\\n\\r\\u000c\\u0001\\u001f\""},
        {[] { return json_object_new_array(); }, "[ ]"},
        {[&] {
             return arr({json_object_new_int(1), json_object_new_int(2)});
         },
         "[ 1, 2 ]"},
        {[&] {
             // The null pointer element still takes a slot and prints as null, and the empty inner
             // array keeps a single space between its brackets.
             return arr({nullptr, json_object_new_array()});
         },
         "[ null, [ ] ]"},
        {[] { return json_object_new_object(); }, "{ }"},
        {[&] {
             return obj({{"a", json_object_new_int(1)}, {"b", json_object_new_array()}});
         },
         "{ \"a\": 1, \"b\": [ ] }"},
        {[&] {
             // Keys go through the same escaping as string values: the slash, the quote and the
             // newline in this key all come out escaped.
             return obj({{"k/\"\n", nullptr}, {"o", obj({})}});
         },
         "{ \"k\\/\\\"\\n\": null, \"o\": { } }"},
        {[&]
         {
             // The key a is given twice. The second add drops the value 1 and puts the member at
             // the end, so b now comes first and a holds 3.
             return obj({{"a", json_object_new_int(1)},
                         {"b", json_object_new_int(2)},
                         {"a", json_object_new_int(3)}});
         },
         "{ \"b\": 2, \"a\": 3 }"},
        {[&] {
             return arr({obj({{"x", json_object_new_double(1.5)}}), json_object_new_string("")});
         },
         "[ { \"x\": 1.5 }, \"\" ]"},
    };
    // A null pointer counts as JSON null for the writer too, matching what the tokenizer returns
    // for the literal.
    EXPECT_STREQ(json_object_to_json_string(nullptr), "null");
    for (const Case& c : cases)
    {
        json_object* v = c.make();
        EXPECT_EQ(Print(v), c.text);
        // Printing again reuses the value's buffer and gives the same text.
        EXPECT_EQ(Print(v), c.text);
        // Releases the only reference, which for a container also releases the members it took
        // over.
        json_object_put(v);
    }
}

// Each case gives a malformed text, the numeric error code and the zero-based byte offset in the
// printed error line. In "[1 2]" the bracket is byte 0, the 1 is byte 1 and the space byte 2, so
// the missing comma is noticed at the 2, offset 3. Code 3 means the text ended too early, which is
// why "fals" gives 3 but "falsy" gives 6.
TEST(Json, TokenizerErrorCodes)
{
    // One bracket more than the nesting limit allows: the 129th sits at offset 128, where the
    // error is reported. The string must outlive the table, which keeps only its c_str() pointer.
    const std::string deep(129, '[');
    struct Case
    {
        const char* text;
        int err;
        int offset; // where the error line says it stopped
    } cases[] = {
        {"", 3, 0},
        {"   ", 3, 3},
        {"[1, 2", 3, 5},
        {"nul", 3, 3},
        {"{\"a\":", 3, 5},
        {"\"open", 3, 5},
        {"/* never closed", 3, 15},
        {"tru\xC3", 6, 3}, // a broken sequence just before the end is a wrong letter
        {deep.c_str(), 2, 128},
        {"]", 4, 0},
        {"[,1]", 4, 1},
        {"+1", 4, 0},
        {"nulx", 5, 3},
        {"nil", 5, 1},
        {"trUX", 6, 3},
        {"fals", 3, 4},
        {"falsy", 6, 4},
        {"-", 7, 1},
        {"[-]", 7, 2},
        {"[1 2]", 8, 3},
        {"[1:2]", 8, 2},
        {"{1:2}", 9, 1},
        {"{\"a\" 1}", 10, 5},
        {"{\"a\":1 \"b\":2}", 11, 7},
        {"\"\\x\"", 12, 2},
        {"\"\\u12g4\"", 12, 5},
        {"'\\''", 12, 2},
        {"/x", 13, 1},
        {"[1 /x", 13, 4},
    };
    for (const Case& c : cases)
    {
        // Captured by hand instead of through QuietParse because the printed line is itself under
        // test.
        testing::internal::CaptureStdout();
        Parsed p = Parse(c.text);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(p.err, c.err) << c.text;
        EXPECT_EQ(p.value, nullptr);
        if (c.err != 0)
        {
            // Rebuilds the expected line from the message table, which is indexed by the error
            // code, so the code, its message and the offset are all checked together.
            std::string line = "json_tokener_parse_ex: error " + std::string(json_tokener_errors[c.err]) +
                               " at offset " + std::to_string(c.offset) + "\n";
            EXPECT_EQ(printed, line) << c.text;
        }
        json_object_put(p.value);
    }
    // json_tokener_parse hands the negated code back in place of the pointer.
    testing::internal::CaptureStdout();
    // Code 8, the array separator error, comes back as the pointer value -8.
    json_object* e = json_tokener_parse("[1 2]");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "json_tokener_parse_ex: error array value separator ',' expected at offset 3\n");
    // Such a result is a number and not an object, so it must be tested with json_is_error before
    // any use. It is never passed to json_object_put here.
    EXPECT_TRUE(json_is_error(e));
    EXPECT_EQ(reinterpret_cast<intptr_t>(e), -8);
    json_object* ok = json_tokener_parse("[1]");
    EXPECT_FALSE(json_is_error(ok));
    json_object_put(ok);
    // A null result is a success in this interface. Comparing the result with nullptr therefore
    // can't detect a failed parse; json_is_error can.
    EXPECT_EQ(json_tokener_parse("null"), nullptr); // the literal null
}

// Input that is accepted although strict JSON refuses much of it, with the text it prints back as.
// Whole numbers stay integers only within 32 bits: 2147483647 is an int, 2147483648 a double. A
// point or an exponent makes a double even for a whole value, so 1e3 prints as 1000.0.
TEST(Json, TokenizerAcceptedForms)
{
    struct Case
    {
        const char* text;
        const char* printed;
        // Checked apart from the text, so that a value stored as the wrong kind is caught even if
        // it happens to print alike.
        json_type type;
    } cases[] = {
        {"1E3", "1000.0", json_type_double},
        {"1e3", "1000.0", json_type_double},
        {"3000000000", "3000000000.0", json_type_double},
        {"-2147483648", "-2147483648", json_type_int},
        {"2147483647", "2147483647", json_type_int},
        {"2147483648", "2147483648.0", json_type_double},
        {"-0", "0", json_type_int},
        {"12abc", "12", json_type_int},
        {"1-2", "1", json_type_int},
        {"1.2.3", "1.1999999999999999555910790149937", json_type_double},
        {"1.", "1.0", json_type_double},
        {"1e", "1.0", json_type_double},
        {"99999999999999999999", "100000000000000000000.0", json_type_double}, // beyond 64 bits
        {"\"\\u00e9\"", "\"\xC3\xA9\"", json_type_string},
        {"\"\\u00E9\"", "\"\xC3\xA9\"", json_type_string},                // upper-case digits too
        {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\"", json_type_string}, // a pair is one character
        {"\"\\ud83dx\"", "\"\xED\xA0\xBDx\"", json_type_string},          // a lone half as it stands
        {"\"\\ude00\\ud83d\"", "\"\xED\xB8\x80\xED\xA0\xBD\"", json_type_string},
        {"\"a\\fb\\/\"", "\"a\\u000cb\\/\"", json_type_string},
        {"'single \"quoted\"'", "\"single \\\"quoted\\\"\"", json_type_string},
        {"\"tab\there\"", "\"tab\\there\"", json_type_string}, // raw control bytes are kept
        {"[1,2,]", "[ 1, 2 ]", json_type_array},
        {"[]", "[ ]", json_type_array},
        {"{\"a\":1,}", "{ \"a\": 1 }", json_type_object},
        {"{'k':[true,FALSE,Null]}", "{ \"k\": [ true, false, null ] }", json_type_object},
        {"{\"a\":1,\"a\":2}", "{ \"a\": 2 }", json_type_object},
        {"TRUE", "true", json_type_boolean},
        {"tRuE!", "true", json_type_boolean},
        {"truex", "true", json_type_boolean},
        {"{ } x", "{ }", json_type_object},
        {"[1] ]garbage", "[ 1 ]", json_type_array},
        {"7 /x", "7", json_type_int}, // text after the first value is not examined
        {"/* c */ // line\n [ /**/ 1 // x\n ]", "[ 1 ]", json_type_array},
        {" \t\r\n\v\f[ 1 ]", "[ 1 ]", json_type_array},
    };
    for (const Case& c : cases)
    {
        Parsed p = Parse(c.text);
        // An assert, since the checks below would say nothing useful about a value that failed to
        // parse.
        ASSERT_EQ(p.err, 0) << c.text;
        EXPECT_EQ(json_object_get_type(p.value), c.type) << c.text;
        EXPECT_EQ(Print(p.value), c.printed) << c.text;
        json_object_put(p.value);
    }
}

// Fills one object and one array well beyond a handful of entries, then checks lookup, order and
// count. Replacement is mixed in because it removes an entry from the middle of the order while
// the table must still find all the others.
TEST(Json, MemberTableKeepsOrderThroughGrowth)
{
    json_object* o = json_object_new_object();
    for (int i = 0; i < 200; ++i)
        json_object_object_add(o, ("k" + std::to_string(i)).c_str(), json_object_new_int(i));
    // Replacing moves a member to the end; its old value is released.
    for (int i = 0; i < 200; i += 3)
        json_object_object_add(o, ("k" + std::to_string(i)).c_str(), json_object_new_int(-i));
    // Multiples of three were replaced by their negative, so k6 now holds -6 while k7 still holds
    // 7.
    for (int i = 0; i < 200; ++i)
    {
        json_object* v = json_object_object_get(o, ("k" + std::to_string(i)).c_str());
        ASSERT_NE(v, nullptr) << i;
        EXPECT_EQ(json_object_get_int(v), i % 3 == 0 ? -i : i);
    }
    EXPECT_EQ(json_object_object_get(o, "missing"), nullptr);
    // Every stored name starts with k, so this lookup shows that whole names are compared and not
    // just prefixes.
    EXPECT_EQ(json_object_object_get(o, "k"), nullptr);
    std::vector<std::string> order;
    json_object_object_foreach(o, key, val) order.push_back(key);
    ASSERT_EQ(order.size(), 200u);
    // k0 and k3 were replaced and moved away, which leaves k1, k2, k4 at the front. The last
    // replacement was k198, so it closes the list.
    EXPECT_EQ(order[0], "k1");
    EXPECT_EQ(order[1], "k2");
    EXPECT_EQ(order[2], "k4");
    EXPECT_EQ(order.back(), "k198");
    // Replacing 67 members leaves the count at 200: a moved member is counted once.
    EXPECT_EQ(json_object_get_object(o)->count, 200);
    json_object_put(o);

    json_object* a = json_object_new_array();
    for (int i = 0; i < 100; ++i)
        json_object_array_add(a, i % 10 == 0 ? nullptr : json_object_new_int(i));
    // Null elements count towards the length.
    EXPECT_EQ(json_object_array_length(a), 100);
    // Index 10 holds a stored null, while 100 and -1 below are out of range, yet all three return
    // nullptr. Only the length tells a null element from a missing one.
    EXPECT_EQ(json_object_array_get_idx(a, 10), nullptr);
    EXPECT_EQ(json_object_get_int(json_object_array_get_idx(a, 99)), 99);
    EXPECT_EQ(json_object_array_get_idx(a, 100), nullptr);
    EXPECT_EQ(json_object_array_get_idx(a, -1), nullptr);
    json_object_put(a);
}

// Parsed objects and arrays across the sizes where a container's first block runs out: names
// filling it, long names past it, replaced names, members past the first resize, and elements
// past the first slots. Each prints back as written and finds every member.
TEST(Json, ParsedContainersAcrossTheirFirstBlock)
{
    // Makes distinct names: a letter repeated length times, followed by the index, so names(2, 3)
    // gives "aaa0" and "bbb1". After 26 names the letters start again and the index alone keeps a0
    // and a26 apart. The index digits come on top of length.
    auto names = [](int count, size_t length)
    {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i)
            out.push_back(std::string(length, char('a' + i % 26)) + std::to_string(i));
        return out;
    };
    struct Case
    {
        const char* what;
        std::vector<std::string> keys;
    };
    // Fifteen names in three runs of 1, 60 and 3 letters. Letters and indices repeat between the
    // runs, but the differing lengths keep every name unique, so no member replaces another.
    std::vector<std::string> mixed = names(6, 1);
    for (const std::string& k : names(5, 60)) mixed.push_back(k);
    for (const std::string& k : names(4, 3)) mixed.push_back(k);
    const std::vector<Case> cases = {
        {"empty", {}},
        {"eight short", names(8, 2)},
        {"nine short", names(9, 2)},
        {"forty", names(40, 5)},
        {"one long", names(1, 200)},
        {"short, long, short", mixed},
    };
    for (const Case& c : cases)
    {
        for (bool escaped : {false, true}) // an escape takes the tokenizer's own path for the name
        {
            SCOPED_TRACE(std::string(c.what) + (escaped ? " escaped" : ""));
            // text is what gets parsed and printed is the writer's spelling of it, which has a
            // space inside the braces. For two short names they are {"aa0": 0, "bb1": 1} and {
            // "aa0": 0, "bb1": 1 }.
            std::string text = "{", printed = "{";
            for (size_t i = 0; i < c.keys.size(); ++i)
            {
                const std::string name = escaped ? "\\u0041" + c.keys[i] : c.keys[i];
                const std::string shown = escaped ? "A" + c.keys[i] : c.keys[i];
                text += (i ? ", \"" : "\"") + name + "\": " + std::to_string(i);
                printed += (i ? ", \"" : " \"") + shown + "\": " + std::to_string(i);
            }
            text += "}";
            // With no keys at all this leaves "{ }", the writer's form for an empty object.
            printed += " }";
            json_object* o = json_tokener_parse(text.c_str());
            ASSERT_FALSE(json_is_error(o));
            EXPECT_EQ(printed, json_object_to_json_string(o));
            for (size_t i = 0; i < c.keys.size(); ++i)
            {
                const std::string shown = escaped ? "A" + c.keys[i] : c.keys[i];
                EXPECT_EQ(int32_t(i), json_object_get_int(json_object_object_get(o, shown.c_str()))) << shown;
            }
            // Replacing every member moves it to the end; added names copy like parsed ones.
            for (size_t i = 0; i < c.keys.size(); ++i)
            {
                const std::string shown = escaped ? "A" + c.keys[i] : c.keys[i];
                // The object is changed while it still holds parsed names, so names from the text
                // and names added later live side by side in one table.
                json_object_object_add(o, shown.c_str(), json_object_new_int(-int32_t(i)));
                // No generated name contains a plus sign, so this is always a new member and never
                // a replacement.
                json_object_object_add(o, (shown + "+").c_str(), nullptr);
            }
            // The replacements add nothing to the count and the new names add one each: nine keys
            // end as 18 members.
            EXPECT_EQ(int32_t(c.keys.size() * 2), json_object_get_object(o)->count);
            json_object_put(o);
        }
    }
    // A name given twice in the text keeps the later value, at the end.
    json_object* twice = json_tokener_parse(
        "{\"a\": 1, \"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\": 2, \"a\": 3}");
    ASSERT_FALSE(json_is_error(twice));
    EXPECT_STREQ("{ \"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\": 2, \"a\": 3 }",
                 json_object_to_json_string(twice));
    json_object_put(twice);

    // An empty array, a single element and larger counts, each checked for length and printed
    // text. As with objects, the zero case must come out as "[ ]".
    for (int count : {0, 1, 26, 27, 100})
    {
        SCOPED_TRACE(count);
        std::string text = "[", printed = "[";
        for (int i = 0; i < count; ++i)
        {
            text += (i ? ", \"s" : "\"s") + std::to_string(i) + "\"";
            printed += (i ? ", \"s" : " \"s") + std::to_string(i) + "\"";
        }
        text += "]";
        printed += " ]";
        json_object* a = json_tokener_parse(text.c_str());
        ASSERT_FALSE(json_is_error(a));
        EXPECT_EQ(count, json_object_array_length(a));
        EXPECT_EQ(printed, json_object_to_json_string(a));
        json_object_put(a);
    }
}

// First follows one reference through a shared value, then checks what each getter returns for
// each kind of value, conversions between kinds included.
TEST(Json, ReferencesAndGetters)
{
    json_object* s = json_object_new_string("12.5xyz");
    json_object* arr = json_object_new_array();
    // json_object_get raises the count to 2 and the array takes over that extra reference.
    // Releasing the array drops it again, leaving the 1 checked below and s still owned by this
    // test.
    json_object_array_add(arr, json_object_get(s)); // shared by the array and us
    json_object_put(arr);
    EXPECT_STREQ(json_object_get_string(s), "12.5xyz"); // still alive
    EXPECT_EQ(s->_ref_count, 1);

    // Expected results of the boolean, integer, double and string getters for one value. A double
    // is cut towards zero, so -2.9 gives -2, and NaN or a value far out of range gives INT32_MIN.
    // A string is true when it isn't empty and yields the number it starts with, so "12.5xyz"
    // reads as 12 or 12.5 and "apples" as 0.
    struct Case
    {
        json_object* v;
        bool b;
        int32_t i;
        double d;
        const char* text;
    } cases[] = {
        {nullptr, false, 0, 0, nullptr},
        {json_object_new_null(), false, 0, 0, "null"},
        {json_object_new_boolean(true), true, 1, 1, "true"},
        {json_object_new_int(-7), true, -7, -7, "-7"},
        {json_object_new_int(0), false, 0, 0, "0"},
        {json_object_new_double(-2.9), true, -2, -2.9, "-2.8999999999999999111821580299875"},
        {json_object_new_double(0.0), false, 0, 0, "0.0"},
        {json_object_new_double(1e300), true, INT32_MIN, 1e300, "1.0000000000000000525047602552044e+300"},
        {json_object_new_double(std::nan("")), true, INT32_MIN, std::nan(""), "\"nan\""},
        {s, true, 12, 12.5, "12.5xyz"},
        {json_object_new_string(" -42 apples"), true, -42, -42, " -42 apples"},
        {json_object_new_string("apples"), true, 0, 0, "apples"},
        {json_object_new_string(""), false, 0, 0, ""},
        {json_object_new_array(), false, 0, 0, "[ ]"},
        {json_object_new_object(), false, 0, 0, "{ }"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(json_object_get_boolean(c.v), c.b) << (c.text ? c.text : "(null)");
        EXPECT_EQ(json_object_get_int(c.v), c.i) << (c.text ? c.text : "(null)");
        // NaN compares unequal even to itself, so EXPECT_EQ could never pass for that case.
        if (std::isnan(c.d))
            EXPECT_TRUE(std::isnan(json_object_get_double(c.v)));
        else
            EXPECT_EQ(json_object_get_double(c.v), c.d) << (c.text ? c.text : "(null)");
        // A null pointer has no text and gives nullptr, unlike the value made by
        // json_object_new_null, which gives "null". EXPECT_STREQ is used for the rest because the
        // contents matter, not the address.
        if (c.text == nullptr)
            EXPECT_EQ(json_object_get_string(c.v), nullptr);
        else
            EXPECT_STREQ(json_object_get_string(c.v), c.text);
        // For the case that holds s this gives up the test's remaining reference, so s must not be
        // released again after the loop.
        json_object_put(c.v);
    }
}

// The limit counts containers: 128 may be open at once, but the innermost of those has to be
// empty. A million levels must stop with the same error, since recursion that deep would exhaust
// the stack.
TEST(Json, NestingLimitIsAnErrorNeverAStackOverflow)
{
    // Writes open n times, then inner, then close n times: nested(2, "[", "1", "]") gives "[[1]]".
    // An empty close leaves the text unfinished, which shows whether the limit (2) or the end of
    // the text (3) is met first.
    auto nested = [](int n, const char* open, const char* inner, const char* close)
    {
        std::string t;
        for (int i = 0; i < n; ++i)
            t += open;
        t += inner;
        for (int i = 0; i < n; ++i)
            t += close;
        return t;
    };
    struct Case
    {
        std::string text;
        int err;
    } cases[] = {
        {nested(128, "[", "", "]"), 0},  // the 128th container may stay empty
        {nested(127, "[", "1", "]"), 0}, // values inside the 127th
        {nested(128, "[", "1", "]"), 2}, // but not inside the 128th
        {nested(129, "[", "", "]"), 2},         {nested(127, "{\"a\":", "{}", "}"), 0},
        {nested(128, "{\"a\":", "{}", "}"), 2}, {nested(1000000, "[", "", ""), 2},
        {nested(1000000, "{\"\":", "", ""), 2}, {nested(1000000, "[{\"a\":", "", ""), 2},
        {nested(127, "[", "", ""), 3}, // the end before the limit
    };
    for (const Case& c : cases)
    {
        Parsed p = QuietParse(c.text);
        // Some of these texts run to millions of bytes, so the message shows just the first 20 and
        // the size.
        EXPECT_EQ(p.err, c.err) << c.text.substr(0, 20) << "... (" << c.text.size() << " bytes)";
        if (c.err == 0)
        {
            // What was parsed also prints and frees without trouble.
            EXPECT_FALSE(Print(p.value).empty());
        }
        json_object_put(p.value);
    }
}

TEST(Json, MalformedUtf8NeverReadsPastTheEnd)
{
    // Lead bytes that promise more than the text holds, at the very end and before a quote.
    const char* texts[] = {"\"\xF0", "\"\xF0\x9F", "\"\xE2\x82",   "\"\xC3",           "[\xFF",
                           "\xF8",   "\"\xC3\"]",  "\"\xC0\xA2\"", "\"\xED\xA0\x80\"", "\"\x80\x80\""};
    // No result is asserted, because what counts is which bytes are read. Parse hands over an
    // exact heap copy, so a decoder that trusts the length promised by a lead byte would run off
    // the block and ASan would stop the test.
    for (const char* t : texts)
    {
        Parsed p = QuietParse(t);
        json_object_put(p.value);
    }
    // An overlong form of a quote or bracket is no quote or bracket.
    EXPECT_EQ(QuietParse("\xC0\xA2x\"").err, json_tokener_error_parse_unexpected);
    // Decoded without a length check, C1 9B gives (1 << 6) | 0x1B = 0x5B, an opening bracket, just
    // as C0 A2 above gives 0x22, a quote. Both must be refused as unexpected characters.
    EXPECT_EQ(QuietParse("\xC1\x9B]").err, json_tokener_error_parse_unexpected);
    // Well-formed sequences are copied as they are.
    Parsed p = Parse("\"\xE2\x82\xAC\xF0\x9F\x98\x80\"");
    ASSERT_EQ(p.err, 0);
    // The three-byte and the four-byte character come back as the same seven bytes that went in.
    EXPECT_EQ(HexBytes(json_object_get_string(p.value)), "e282acf09f9880");
    json_object_put(p.value);
    // A bounded length stops the tokenizer where the caller says, zero or not.
    char unterminated[3] = {'[', '1', ','};
    json_tokener* tok = json_tokener_new();
    testing::internal::CaptureStdout();
    // The array has no zero after its three bytes, so the length is the only thing that ends the
    // text. Looking at a fourth byte would already be outside the array.
    json_object* v = json_tokener_parse_ex(tok, unterminated, 3);
    int err = tok->err;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(err, json_tokener_error_parse_eof);
    testing::internal::CaptureStdout();
    // Length 4 cuts off the closing bracket although it is there in memory, so the array counts as
    // unfinished.
    v = json_tokener_parse_ex(tok, "[1,2]", 4);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(tok->err, json_tokener_error_parse_eof);
    // The same tokenizer parses again after two failures, and its error code goes back to success.
    // The length also ends the number: 42 is complete without a look at the xx behind it.
    v = json_tokener_parse_ex(tok, "42xx", 2);
    EXPECT_EQ(tok->err, json_tokener_success);
    EXPECT_EQ(json_object_get_int(v), 42);
    json_object_put(v);
    json_tokener_free(tok);
}

// Printing and parsing again must give the identical double. 17 significant digits are enough for
// that and the writer gives up to 32, so the reader has to round correctly, from the smallest
// subnormal 5e-324 up to the largest finite value.
TEST(Json, PrintedRealsReadBackExactly)
{
    const double values[] = {0.1, -1.0 / 3, 1e-300, 5e-324, 1.7976931348623157e308, 123456.789, -0.0, 2.5e15};
    for (double d : values)
    {
        json_object* a = json_object_new_array();
        json_object_array_add(a, json_object_new_double(d));
        Parsed p = Parse(Print(a));
        ASSERT_EQ(p.err, 0);
        // Compares with ==, under which -0.0 equals 0.0, so the sign of zero is not part of this
        // check.
        EXPECT_EQ(json_object_get_double(json_object_array_get_idx(p.value, 0)), d) << Print(a);
        json_object_put(p.value);
        json_object_put(a);
    }
}

// JSON numbers use a point in any locale, but the C library's formatting and reading follow the
// current one. Writing, parsing and the string-to-number getter are each checked while the decimal
// separator is a comma.
TEST(Json, NumbersUseADotUnderACommaLocale)
{
    const std::string name = kit::CommaLocaleName();
    if (name.empty()) GTEST_SKIP() << "no comma-decimal locale can be made here";
    locale_t comma = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    ASSERT_NE(comma, nullptr);
    // uselocale changes the locale of the calling thread only and returns the one in force before,
    // which is needed to put it back.
    locale_t previous = uselocale(comma);
    char check[16];
    // Without this check the test could pass under a locale that uses a point and would prove
    // nothing.
    snprintf(check, sizeof check, "%.1f", 0.5);
    EXPECT_STREQ(check, "0,5"); // the locale really is in force

    json_object* d = json_object_new_double(0.25);
    EXPECT_STREQ(json_object_to_json_string(d), "0.25");
    json_object_put(d);
    // A reader that followed the locale would stop at the point and take 0.5 as 0.
    Parsed p = Parse("[0.5, 1e-2, 3]");
    ASSERT_EQ(p.err, 0);
    EXPECT_EQ(json_object_get_double(json_object_array_get_idx(p.value, 0)), 0.5);
    EXPECT_EQ(json_object_get_double(json_object_array_get_idx(p.value, 1)), 0.01);
    EXPECT_EQ(Print(p.value), "[ 0.5, 0.010000000000000000208166817117217, 3 ]");
    json_object_put(p.value);
    json_object* s = json_object_new_string("2.75");
    EXPECT_EQ(json_object_get_double(s), 2.75);
    json_object_put(s);

    // The order matters: a locale must not be freed while it is still the thread's current one.
    uselocale(previous);
    freelocale(comma);
}

// Every file of the JSONTestSuite parsing set: nothing crashes or hangs (this runs under the
// sanitizers), every y_ file is accepted with python3's value, every n_ file is refused unless the
// tokenizer's lenient grammar takes it, and then it is listed here with the reason.
TEST(Json, TestSuiteParsing)
{
    // Invalid JSON that the tokenizer's grammar accepts, and why.
    const char* const kTrailingComma = "a comma directly before the closing bracket or brace is accepted";
    // These reason texts are not just notes: they are printed when a listed file turns out to be
    // refused.
    const char* const kFirstValue =
        "parsing stops after the first complete value; what follows is not examined";
    const char* const kZeroEnds = "the text ends at its first zero byte, after a complete number";
    const char* const kNumberPrefix = "a number takes every digit, '.', '+', '-', 'e' and 'E' and reads the "
                                      "valid beginning of them; the rest is ignored";
    const char* const kCNumber = "numbers are read as the C library reads them: leading zeros and a missing "
                                 "digit before or after the point are fine";
    const char* const kSingleQuote = "strings and member names may be quoted with single quotes";
    const char* const kRawBytes = "bytes inside a string other than the quote and the backslash are taken as "
                                  "they are, control characters included";
    const char* const kLiteralCase = "true, false and null are matched without regard to case";
    const char* const kComment = "/* */ and // comments count as white space";
    const char* const kFormFeed = "white space is every isspace character, form feed included";
    // Maps a file name to the reason it is accepted. The list is held to exactly: an unlisted n_
    // file that parses fails the test, and so does a listed one that is refused or absent. A
    // change to the grammar therefore means a change here.
    const std::map<std::string, const char*> acceptedInvalid = {
        {"n_array_extra_comma.json", kTrailingComma},
        {"n_array_number_and_comma.json", kTrailingComma},
        {"n_object_trailing_comma.json", kTrailingComma},
        {"n_array_comma_after_close.json", kFirstValue},
        {"n_array_extra_close.json", kFirstValue},
        {"n_object_trailing_comment.json", kFirstValue},
        {"n_object_trailing_comment_open.json", kFirstValue},
        {"n_object_trailing_comment_slash_open.json", kFirstValue},
        {"n_object_trailing_comment_slash_open_incomplete.json", kFirstValue},
        {"n_object_with_trailing_garbage.json", kFirstValue},
        {"n_string_with_trailing_garbage.json", kFirstValue},
        {"n_structure_array_trailing_garbage.json", kFirstValue},
        {"n_structure_array_with_extra_array_close.json", kFirstValue},
        {"n_structure_close_unopened_array.json", kFirstValue},
        {"n_structure_double_array.json", kFirstValue},
        {"n_structure_number_with_trailing_garbage.json", kFirstValue},
        {"n_structure_object_followed_by_closing_object.json", kFirstValue},
        {"n_structure_object_with_trailing_garbage.json", kFirstValue},
        {"n_structure_trailing_#.json", kFirstValue},
        {"n_multidigit_number_then_00.json", kZeroEnds},
        {"n_number_-1.0..json", kNumberPrefix},
        {"n_number_0.1.2.json", kNumberPrefix},
        {"n_number_0.3e+.json", kNumberPrefix},
        {"n_number_0.3e.json", kNumberPrefix},
        {"n_number_0_capital_E+.json", kNumberPrefix},
        {"n_number_0_capital_E.json", kNumberPrefix},
        {"n_number_0e+.json", kNumberPrefix},
        {"n_number_0e.json", kNumberPrefix},
        {"n_number_1.0e+.json", kNumberPrefix},
        {"n_number_1.0e-.json", kNumberPrefix},
        {"n_number_1.0e.json", kNumberPrefix},
        {"n_number_1eE2.json", kNumberPrefix},
        {"n_number_9.e+.json", kNumberPrefix},
        {"n_number_expression.json", kNumberPrefix},
        {"n_number_invalid+-.json", kNumberPrefix},
        {"n_number_-01.json", kCNumber},
        {"n_number_-2..json", kCNumber},
        {"n_number_0.e1.json", kCNumber},
        {"n_number_2.e+3.json", kCNumber},
        {"n_number_2.e-3.json", kCNumber},
        {"n_number_2.e3.json", kCNumber},
        {"n_number_neg_int_starting_with_zero.json", kCNumber},
        {"n_number_neg_real_without_int_part.json", kCNumber},
        {"n_number_real_without_fractional_part.json", kCNumber},
        {"n_number_with_leading_zero.json", kCNumber},
        {"n_object_single_quote.json", kSingleQuote},
        {"n_string_single_quote.json", kSingleQuote},
        {"n_string_unescaped_newline.json", kRawBytes},
        {"n_string_unescaped_tab.json", kRawBytes},
        {"n_structure_capitalized_True.json", kLiteralCase},
        {"n_structure_object_with_comment.json", kComment},
        {"n_structure_whitespace_formfeed.json", kFormFeed},
    };
    std::vector<std::string> files = SuiteFiles();
    // An unreadable directory gives no files, and the loop below would then pass without testing
    // anything.
    ASSERT_GT(files.size(), 300u) << SuiteDir();

    // python3 reads every y_ file once and writes the canonical form of its value.
    char tmpl[] = "/tmp/loomcraft_json_XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    // Only the unique name is needed; python opens the file again by that name and writes to it.
    close(fd);
    std::string script = std::string(tmpl) + ".py";
    {
        // The inner block closes the stream, so the whole script is on disk before python3 starts.
        std::ofstream py(script);
        // c() must stay in step with Canonical, since any difference in format looks like a parser
        // error. surrogatepass lets a lone surrogate half be encoded as three bytes, the way the
        // tokenizer stores it. True and False are tested before the numbers because python's bool
        // is a kind of int and would otherwise come out as d1 or d0.
        py << "import json, os, sys\n"
              "def h(s):\n"
              "    # strings are zero-terminated texts: a \\u0000 escape ends the text\n"
              "    return s.split('\\x00')[0].encode('utf-8', 'surrogatepass').hex()\n"
              "def c(v):\n"
              "    if v is None: return 'n'\n"
              "    if v is True: return 't'\n"
              "    if v is False: return 'f'\n"
              "    if isinstance(v, (int, float)): return 'd%.17g' % float(v)\n"
              "    if isinstance(v, str): return 's' + h(v)\n"
              "    if isinstance(v, list): return '[' + ','.join(c(x) for x in v) + ']'\n"
              "    return '{' + ','.join(k + ':' + m for k, m in sorted((h(k), c(x)) for k, x in v.items())) "
              "+ '}'\n"
              "d = sys.argv[1]\n"
              "with open(sys.argv[2], 'w') as out:\n"
              "    for n in sorted(os.listdir(d)):\n"
              "        if n.startswith('y_'):\n"
              "            out.write(n + '\\t' + c(json.loads(open(os.path.join(d, n), 'rb').read())) + "
              "'\\n')\n";
    }
    std::string cmd = "python3 '" + script + "' '" + SuiteDir() + "' '" + tmpl + "'";
    // A nonzero status, from a missing python3 or a script that raised, ends the test here, as
    // there would be no expected values to compare with.
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::map<std::string, std::string> expected;
    {
        std::ifstream in(tmpl);
        std::string line;
        while (std::getline(in, line))
        {
            // Each line is a file name, a tab and the canonical form. That form holds only hex,
            // numbers and punctuation, so it can't contain a tab or a line break of its own.
            size_t tab = line.find('\t');
            expected[line.substr(0, tab)] = line.substr(tab + 1);
        }
    }
    unlink(script.c_str());
    unlink(tmpl);

    std::set<std::string> seenLenient;
    for (const std::string& name : files)
    {
        std::string text = ReadFile(SuiteDir() + "/" + name);
        // Quiet because many of these files are meant to fail. The text may contain zero bytes, at
        // the first of which the parse ends.
        Parsed p = QuietParse(text);
        // The first letter of the name decides what is required. A file starting with neither y
        // nor n is still parsed and released, and either outcome is accepted.
        if (name[0] == 'y')
        {
            EXPECT_EQ(p.err, 0) << name;
            // Looked up with count first because operator[] would insert an empty entry for a
            // missing name and change the size checked at the end.
            ASSERT_TRUE(expected.count(name)) << name;
            EXPECT_EQ(Canonical(p.value), expected[name]) << name;
        }
        else if (name[0] == 'n')
        {
            auto it = acceptedInvalid.find(name);
            if (it == acceptedInvalid.end())
                EXPECT_NE(p.err, 0) << name << " was accepted";
            else
            {
                EXPECT_EQ(p.err, 0) << name << " is listed as accepted (" << it->second << ")";
                seenLenient.insert(name);
            }
        }
        json_object_put(p.value);
    }
    // Catches stale entries, such as a misspelled name or a file no longer present, which the loop
    // over the files could never notice.
    for (const auto& [name, reason] : acceptedInvalid)
        EXPECT_TRUE(seenLenient.count(name)) << name << " is listed but not in the suite";
    // Fixes how many y_ files python3 read, so a partly filled directory doesn't go unnoticed.
    EXPECT_EQ(expected.size(), 95u);
}
