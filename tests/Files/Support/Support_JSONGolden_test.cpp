// Every JSONTestSuite file and a set of number and string texts of our own, parsed and printed;
// the verdicts, error lines, offsets and printed texts must stay as Support_JSON_golden.txt
// recorded them from the tokenizer that read one character at a time.
#include "Files/Support/Support_JSON.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// Reads in binary mode, so line ends and zero bytes arrive unchanged. A file that cannot be opened
// gives an empty string and no error; for the recorded file this shows up as differences in the
// comparison.
std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Returns bare names, sorted because readdir promises no order while the order of the records must
// match the recorded file. A directory that cannot be opened gives an empty list, which the file
// count in the test catches.
std::vector<std::string> JsonFiles(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str()))
    {
        while (dirent* e = readdir(d))
        {
            std::string n = e->d_name;
            // The size test comes first so that n.size() - 5 cannot wrap around. It also leaves
            // out a file named just ".json".
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0) names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Printable ASCII as it is, everything else as \xHH, so the record is one line per text.
std::string Escaped(const std::string& s)
{
    std::string out;
    char hex[8];
    // Taken as unsigned, or a byte such as 0xE2 could be negative and print as ffffffe2. A
    // backslash is escaped as well, to \x5c, so that a literal "\x0a" in the text cannot be
    // confused with an escaped newline.
    for (unsigned char c : s)
    {
        if (c >= 0x20 && c < 0x7f && c != '\\')
            out += static_cast<char>(c);
        else
        {
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// One record: the name, the error code, the offset reached, what the tokenizer printed and the
// value's text form.
std::string Record(const std::string& name, const std::string& text)
{
    // The tokenizer gets -1 instead of a length, so the terminating zero has to mark the end of
    // the text. The block holds just the text and that zero.
    char* copy = static_cast<char*>(malloc(text.size() + 1));
    memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    json_tokener* tok = json_tokener_new();
    // The tokenizer's messages go to standard output and are part of the record. gtest allows one
    // capture at a time, so it is ended right after the parse.
    testing::internal::CaptureStdout();
    json_object* v = json_tokener_parse_ex(tok, copy, -1);
    const std::string log = testing::internal::GetCapturedStdout();
    // The fields are separated by tabs. Escaped turns tabs and newlines in the log and the value
    // into \x09 and \x0a, so neither can split a field or a record.
    std::string line = name + "\t" + std::to_string(tok->err) + "\t" + std::to_string(tok->char_offset) +
                       "\t" + Escaped(log) + "\t";
    // A text that fails to parse gets no value: its record ends with an empty last field.
    if (tok->err == json_tokener_success)
    {
        line += Escaped(json_object_to_json_string(v));
        // The typed reads too: a number's kind and its double, bit for bit.
        if (json_object_get_type(v) == json_type_double || json_object_get_type(v) == json_type_int)
        {
            char bits[40];
            const double d = json_object_get_double(v);
            uint64_t u;
            // Copying the bits shows differences that printing could hide, such as 0 against -0 or
            // a change in the last bit; 1.5 is recorded as 3ff8000000000000. The type is written
            // as its enum number, so reordering the enum would change the records too.
            memcpy(&u, &d, sizeof u);
            snprintf(bits, sizeof bits, "\t%d:%016llx", static_cast<int>(json_object_get_type(v)),
                     static_cast<unsigned long long>(u));
            line += bits;
        }
    }
    // The value is released only now, because the printed text belongs to it and had to be copied
    // into the line first.
    json_object_put(v);
    json_tokener_free(tok);
    free(copy);
    return line + "\n";
}

// Number- and string-heavy texts beyond the suite: every path of the number reading and of the
// string runs, escapes and quotes.
const char* const OWN_TEXTS[] = {
    "[0, -0, 1, -1, 2147483647, -2147483648, 2147483648, -2147483649, 9223372036854775807]",
    "[9223372036854775808, -9223372036854775808, -9223372036854775809, 18446744073709551616, "
    "123456789012345678901234567890]",
    "[0.1, 0.2, 0.30000000000000004, 1e-7, 1E+7, 1e308, 1.7976931348623157e308, 1.8e308, -1e400]",
    "[4.9406564584124654e-324, 2.2250738585072011e-308, 2.2250738585072014e-308, 1e-400, 5e-325]",
    "[1.000000000000000005, 0.99999999999999994, 9007199254740993, 9007199254740993.0, "
    "3.14159265358979323846264338327950288]",
    "[00012, -007, 1.5e+3.2, 1e, 2., 1.e5, 1-2, 3+4, 1ee5, 1.2.3, -0.0e-0, 1E+, 7e-]",
    "[.5]",
    "[0x10]",
    "[--1]",
    "[-]",
    "[1.5",
    "12345",
    "-0.25e+2",
    "[1e-9999999999, 1e9999999999, 12345678901234567890e-20, 0.000000000000000000000000000001e30]",
    "-",
    "-abc",
    "[1,-]",
    "[123456789.123456789, -98765.4321e-3, 6.02214076e23, 1.602176634E-19, 2.5e15, 100000000000000000000.0]",
    "{\"a\": 1.5, \"b\": -2, \"c\": [3e2, 4E-2], \"d\": {\"e\": 0.0001}}",
    "[\"plain\", \"with \\\"quotes\\\" inside\", \"back\\\\slash\", \"sl\\/ash\", \"\\b\\f\\n\\r\\t\"]",
    "[\"caf\\u00e9\", \"\\u0041\\u00410\", \"\\ud834\\udd1e\", \"\\ud834x\", \"\\udd1e\\ud834\", "
    "\"\\ud834\\ud834\\udd1e\"]",
    "[\"\\u00E9\"]",
    "[\"\\u12\"]",
    "[\"\\x41\"]",
    "[\"raw \xE2\x98\x83 snowman \xF0\x9D\x84\x9E clef \xC3\xA9\"]",
    "[\"bad \xC3 lead\"]",
    "[\"\xFF\xFE\"]",
    "[\"\xE2\x98\"]",
    "[\"\xE2\x98\", 1]",
    "[\"over\xC0\xA2long\"]",
    "{\"k\xC3\": 1}",
    "[\"ends in a lead \xF0",
    "['single \"double\" inside', \"double 'single' inside\"]",
    "{'k': 'v', \"k2\": 'v2'}",
    "[\"a very long string with no escapes at all that runs on for a while so that any run scan has to cover "
    "many plain characters before it meets the closing quote, and then some more of them to be sure\"]",
    "[\"tab\there\", \"nl\nhere\", \"ctl\x01\x1f\"]",
    "{\"\": \"\", \"\\u0000\": 1, \"k\\u0000x\": 2}",
    "[\"unterminated",
    "[\"ends in escape\\",
    "[\"ends in unicode \\u00",
    "{\"key with \\\"escapes\\\" and \\u00e9\": \"value\", \"key\": \"\\/\"}",
    "{\"a\":1,\"a\":2,\"b\":3,\"a\":4}",
    "[true, false, null, TRUE, False, NULL, tRuE]",
    "[nul",
    "[truex]",
    "/* comment */ [1, // line\n 2]",
    "[1 2]",
    "{\"a\" 1}",
    "{\"a\": 1 \"b\": 2}",
    "{1: 2}",
    "  \t\r\n\f\v 42  ",
    "",
    "   ",
};
} // namespace

TEST(JsonGolden, VerdictsAndPrintedValuesAsRecorded)
{
    const std::string suite = std::string(LOOMCRAFT_TESTDATA_DIR) + "/jsontestsuite/";
    std::string actual;
    size_t files = 0;
    // This order, with the sorted names inside each directory, is the order of the recorded file.
    // The directory becomes part of the record's name, so equal file names in the two stay apart.
    for (const char* dir : {"test_parsing", "test_transform"})
        for (const std::string& name : JsonFiles(suite + dir))
        {
            actual += Record(std::string(dir) + "/" + name, ReadFile(suite + dir + "/" + name));
            ++files;
        }
    // Stops here if the suite is missing or incomplete, since otherwise the comparison would
    // report a flood of differences that say nothing about the parser.
    ASSERT_GT(files, 330u) << suite;
    // The texts are named by their place in OWN_TEXTS, own/0, own/1 and so on. A text inserted in
    // the middle renames all that follow, while one added at the end leaves the existing records
    // alone.
    int own = 0;
    for (const char* text : OWN_TEXTS)
        actual += Record("own/" + std::to_string(own++), text);

    const std::string goldenPath =
        std::string(LOOMCRAFT_SOURCE_DIR) + "/tests/Files/Support/Support_JSON_golden.txt";
    const std::string golden = ReadFile(goldenPath);
    if (actual != golden)
    {
        // Line by line, so a failure names the text that changed.
        size_t a = 0;
        size_t g = 0;
        int reported = 0;
        // Lines are paired by position, so one record too many or too few also makes the following
        // ones differ. The limit of 20 keeps such a shift from flooding the output.
        while ((a < actual.size() || g < golden.size()) && reported < 20)
        {
            // A last line without a newline makes find return npos, which min turns into the end
            // of the text.
            const size_t ae = std::min(actual.find('\n', a), actual.size());
            const size_t ge = std::min(golden.find('\n', g), golden.size());
            const std::string al = actual.substr(a, ae - a);
            // A recording that has run out reads as empty lines, so additional records of this run
            // are reported too.
            const std::string gl = g < golden.size() ? golden.substr(g, ge - g) : std::string();
            if (al != gl)
            {
                ADD_FAILURE() << "recorded: " << gl << "\nnow:      " << al;
                ++reported;
            }
            a = ae + 1;
            g = ge + 1;
        }
        // The process id keeps runs at the same time from overwriting each other's file. The
        // stream below is a temporary, closed at the end of its statement, so the file is complete
        // when the message names it.
        const std::string out = "/tmp/Support_JSON_golden." + std::to_string(getpid()) + ".txt";
        std::ofstream(out, std::ios::binary) << actual;
        ADD_FAILURE() << "the records of this run are in " << out;
    }
}

// Reals print as "%.32g" (plus ".0" when there is no point) whichever way the digits are made:
// the edges of the exact fast range, halfway ties at the 33rd digit, carries, and random reals.
TEST(JsonGolden, RealsPrintAsThirtyTwoDigitG)
{
    // to_chars with a precision of 32 follows the rules of "%.32g" but ignores the locale. It
    // writes no terminator, so the string is built up to the returned end. 1e15 comes out as
    // "1000000000000000", has no point and becomes "1000000000000000.0".
    const auto expected = [](double d)
    {
        char buf[128];
        char* end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 32).ptr;
        std::string text(buf, end);
        if (text.find('.') == std::string::npos) text += ".0";
        return text;
    };
    // At 1e-4 the "g" format changes form: 1e-4 itself prints as a plain decimal, the next double
    // below it with an exponent. 9007199254740992 is 2^53, beyond which not every integer has a
    // double, and 4503599627370495.5 is the last half below 2^52.
    std::vector<double> values = {1e-4,
                                  std::nextafter(1e-4, 0.0),
                                  std::nextafter(1e-4, 1.0),
                                  9007199254740991.0,
                                  9007199254740992.0,
                                  9007199254740990.5,
                                  4503599627370495.5,
                                  std::ldexp(9007199254740991.0, -24), // ends in ...5 at the 33rd digit
                                  std::ldexp(6004799503160661.0, -26),
                                  99.999999999999986,
                                  9.9999999999999982,
                                  0.00099999999999999998,
                                  0.5,
                                  1.0,
                                  0.1,
                                  123456.789,
                                  1e15,
                                  -2.5,
                                  -0.0001220703125};
    // Start of a xorshift sequence, fixed so that a failure can be repeated. It must not be 0,
    // because the shifts and xors would then give 0 for ever.
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 20000; ++i)
    {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        double d;
        // Taking the random bits as a double reaches exponents over the whole range. Infinities
        // and NaNs are left out, as they have no digits to compare.
        memcpy(&d, &x, sizeof d);
        if (std::isfinite(d)) values.push_back(d);
        // An odd integer of at most 53 bits, divided by a power of two from 2^0 to 2^69. The
        // lowest bit is set, so the decimal expansion needs as many places as the power of two,
        // often more than 32 digits, and rounding has to happen.
        values.push_back(std::ldexp(static_cast<double>(x >> 11 | 1), -static_cast<int>(x % 70)));
        // Quotients of everyday size and both signs, from about -1003 to 1003, whose digits mostly
        // do not end early.
        values.push_back(static_cast<double>(static_cast<int64_t>(x % 2000001) - 1000000) / 997.0);
    }
    int failures = 0;
    for (double d : values)
    {
        json_object* v = json_object_new_double(d);
        const std::string printed = json_object_to_json_string(v);
        json_object_put(v);
        // The count goes up only on a mismatch, and only the first ten are printed. The check
        // after the loop gives the total.
        if (printed != expected(d) && ++failures <= 10)
            ADD_FAILURE() << "printed " << printed << ", expected " << expected(d);
    }
    EXPECT_EQ(failures, 0);
}

// Every byte that is escaped, at every place of texts long enough to be scanned in wide steps,
// written as the escaping rules say (a reference written byte by byte here).
TEST(JsonGolden, StringsEscapeAtEveryPlace)
{
    const auto reference = [](const std::string& text)
    {
        std::string out = "\"";
        // Taken as unsigned, or bytes from 0x80 up could be negative, pass the test for control
        // characters and be escaped.
        for (unsigned char c : text)
        {
            switch (c)
            {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '/':
                out += "\\/";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20)
                {
                    char hex[8];
                    snprintf(hex, sizeof hex, "\\u%04x", c);
                    out += hex;
                }
                else
                    out += static_cast<char>(c);
            }
        }
        return out + "\"";
    };
    // 0x1f and 0x20 lie on either side of the limit for control characters. 0x7f and 0x80 lie on
    // either side of the top bit, where a signed comparison would go wrong. The last four bytes
    // must come out unescaped.
    const unsigned char specials[] = {'"',  '\\', '/',  '\b', '\t', '\n', '\r',
                                      0x01, 0x0c, 0x1f, 0x20, 0x7f, 0x80, 0xe9};
    int failures = 0;
    // The lengths lie just below, at and just above 16 and 32, with 47 and 70 for a longer rest.
    // They add up to 262 places, and with 14 bytes for each that makes 3668 texts.
    for (int length : {1, 15, 16, 17, 31, 32, 33, 47, 70})
        for (int at = 0; at < length; ++at)
            for (unsigned char special : specials)
            {
                std::string text(static_cast<size_t>(length), 'a');
                text[static_cast<size_t>(at)] = static_cast<char>(special);
                // Checks that scanning goes on correctly after the first escape. At length 31 the
                // second quote is set for places 0 to 13, and after that it would fall outside the
                // text.
                if (at + 17 < length) text[static_cast<size_t>(at + 17)] = '"'; // a second one further on
                // The text is passed as a C string, which is why 0 is not among the special bytes:
                // it would cut the text short.
                json_object* v = json_object_new_string(text.c_str());
                const std::string printed = json_object_to_json_string(v);
                json_object_put(v);
                if (printed != reference(text) && ++failures <= 10)
                    ADD_FAILURE() << "length " << length << ", byte " << static_cast<int>(special) << " at "
                                  << at << ": " << printed;
            }
    EXPECT_EQ(failures, 0);
}
