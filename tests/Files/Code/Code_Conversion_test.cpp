/*
 * Checks the engine's value conversions and comparisons in two ways: against fixed expected
 * results, and against what Node gives for the same inputs. In the Node tests the inputs go into
 * one JSON array, RunNode runs a short script over it, and the lines that come back are matched to
 * the inputs by index. Doubles travel to Node as 16 hexadecimal digits of their bits, because JSON
 * has no form for NaN or the infinities. Small helpers turn one engine value into a plain double
 * or std::string and free what the engine allocated on the way. Some tests change process-wide
 * state, namely the locale, the error flags and the visited set, and put it back before they end.
 */
#include "Files/Code/Code_Conversion.h"
#include "kit/Kit_Values.h"

#include <gtest/gtest.h>

#include "kit/Kit_Locale.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Object/Object_Class.h"

namespace
{
using kit::Real;
using kit::OfKind;
using kit::Int32;
using kit::Bool;
using kit::Str;
using kit::Drop;

double Number(const RValue& in, uint32_t* kind = nullptr, int32_t allowInt64 = 0)
{
    RValue out = OfKind(VALUE_UNDEFINED);
    EXPECT_EQ(StringToNumber(&out, &in, allowInt64), 0);
    if (kind != nullptr)
        *kind = out.kind;
    // An int64 result sits in v64 and the other kinds are read from val, so the kind has to be
    // looked at first. Going through double is exact only up to 2^53.
    return out.kind == VALUE_INT64 ? double(out.v64) : out.val;
}
// The string has to live until the conversion has read it. The result is a plain double, so
// dropping the string before returning loses nothing.
double NumberOfText(const char* text, uint32_t* kind = nullptr, int32_t allowInt64 = 0)
{
    RValue s = Str(text);
    const double d = Number(s, kind, allowInt64);
    Drop(&s);
    return d;
}

std::string Text(const RValue& v)
{
    // The caller owns the returned buffer. It is copied into a std::string first and then goes
    // back to the engine's own allocator, not to free or delete.
    char* text = ValueToNewString(&v);
    std::string s = text;
    MemoryManager_Free(text);
    return s;
}

std::string JsText(const RValue& v)
{
    // Starting from the unset kind means a call that writes no string shows up as "<not a string>"
    // instead of a read through a meaningless pRefString.
    RValue out = OfKind(VALUE_UNSET);
    EXPECT_EQ(JS_ToString(&out, &v), 0);
    std::string s = out.kind == VALUE_STRING ? out.pRefString->Get() : "<not a string>";
    Drop(&out);
    return s;
}

// Runs f and turns the engine's exception into its text, so that a message can be compared with
// EXPECT_EQ. A call that does not throw gives "<no error>", which then fails the comparison
// readably. Exceptions of other types pass through.
template <typename F> std::string ErrorOf(F f)
{
    try
    {
        f();
    }
    catch (const ZVLCXException& e)
    {
        return e.Text();
    }
    return "<no error>";
}

// ---- Node as the reference ----

std::string JsonString(const std::string& s)
{
    std::string out = "\"";
    // The bytes are read as unsigned char. With a signed char, UTF-8 bytes from 0x80 up would be
    // negative, pass the test for less than 0x20 and be escaped one by one instead of being copied
    // as they are.
    for (unsigned char c : s)
    {
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += char(c);
        }
        else if (c < 0x20)
        {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        }
        else
            out += char(c);
    }
    return out + "\"";
}

// Gives the bit pattern with the highest digit first, the order readDoubleBE and writeDoubleBE use
// in the Node script: 1.0 is 3ff0000000000000 and -0.0 is 8000000000000000.
std::string Hex(double d)
{
    uint64_t bits;
    memcpy(&bits, &d, 8);
    char text[24];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

// The inverse of Hex, used on the lines Node prints.
double FromHex(const std::string& h)
{
    const uint64_t bits = strtoull(h.c_str(), nullptr, 16);
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

// Runs body (JavaScript over `inputs`, printing one line per input) once with the JSON array in a
// temporary file; returns the lines.
std::vector<std::string> RunNode(const std::string& json, const std::string& body)
{
    // mkstemp overwrites the X characters in place, so this must be a writable array. The finished
    // name is used again for the command line and for unlink.
    char path[] = "/tmp/loomcraft-node-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE* file = fdopen(fd, "w");
    fputs(json.c_str(), file);
    fclose(file);
    // The script is passed to the shell inside double quotes, so neither it nor a body may contain
    // a double quote, a dollar sign or a backtick; JavaScript strings here use single quotes. With
    // node -e, process.argv[1] is the first argument after the script, which is the path of the
    // JSON file.
    const std::string script = "const inputs=JSON.parse(require('fs').readFileSync(process.argv[1],'utf8'));"
                               "const hex=d=>{const b=Buffer.alloc(8);b.writeDoubleBE(d);return b.toString('hex');};"
                               "const num=h=>Buffer.from(h,'hex').readDoubleBE(0);"
                               "const out=[];" +
                               body + "process.stdout.write(out.join('\\n')+'\\n');";
    const std::string command = "node -e \"" + script + "\" " + path;
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << "node is needed (Debian package nodejs)";
    if (pipe != nullptr)
    {
        std::string current;
        int c;
        while ((c = fgetc(pipe)) != EOF)
        {
            // A line is stored only when its newline arrives. The script therefore ends its output
            // with a newline, or the last result would be dropped.
            if (c == '\n')
            {
                lines.push_back(current);
                current.clear();
            }
            else
                current += char(c);
        }
        // pclose waits for the shell and returns its status, so a script that throws or a node
        // command that cannot be found is reported here.
        EXPECT_EQ(pclose(pipe), 0) << "node failed";
    }
    // The file can go only after pclose, because Node reads it while the pipe is open.
    unlink(path);
    return lines;
}

// Writes each double as a quoted hex string: 1.0 and -0.0 give
// ["3ff0000000000000","8000000000000000"]. The script's num() turns them back into the same bits.
std::string JsonOfHex(const std::vector<double>& values)
{
    std::string json = "[";
    for (size_t i = 0; i < values.size(); ++i)
    {
        json += i > 0 ? ",\"" : "\"";
        json += Hex(values[i]);
        json += "\"";
    }
    return json + "]";
}

// Builds the shared inputs in three layers: chosen edge values, 400 random values scaled over many
// magnitudes, and up to 200 random bit patterns. The edge values sit around the limits of 32-bit
// integers, where conversions wrap: 4294967301 is 2^32 + 5, for example.
std::vector<double> InterestingDoubles(bool includeHuge)
{
    std::vector<double> v = {0.0, -0.0, NAN, INFINITY, -INFINITY, 1, -1, 0.5, -0.5, 1.5, -1.5, 1.9, -1.9,
                             2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0, 4294967295.0,
                             4294967296.0, 4294967301.0, -4294967296.0, 9007199254740991.0, 0.1, 1e-7,
                             123456.789, 5e-324, 1.7976931348623157e308};
    if (includeHuge)
        for (double d : {9223372036854775808.0, -9223372036854775808.0, 1e20, -1e21, 1e300})
            v.push_back(d);
    // The fixed seed repeats the same sequence on each run, so a failing value can be reproduced.
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 400; ++i)
    {
        // With includeHuge the exponent runs from 0 to 79, which reaches past 2^63; without it the
        // limit is 61, so these values stay inside the signed 64-bit range.
        const int exponent = int(rng() % (includeHuge ? 80 : 62));
        double d = std::ldexp(unit(rng), exponent);
        // Every third value is cut to a whole number, so that integers are covered as well as
        // fractions.
        if (i % 3 == 0)
            d = std::trunc(d);
        v.push_back(d);
    }
    for (int i = 0; i < 200; ++i)
    {
        // Random bit patterns: every exponent, subnormals included.
        uint64_t bits = rng();
        double d;
        memcpy(&d, &bits, 8);
        // Patterns that happen to be NaN are skipped, so the length of the list is not fixed.
        // Callers must use its size.
        if (!std::isnan(d) && (includeHuge || std::fabs(d) < 9.2e18))
            v.push_back(d);
    }
    return v;
}
} // namespace

// ---- StringToNumber against Node's Number() ----
//
// Left out, where the number reader is ruled otherwise than ECMAScript: texts with a sign before
// strtod's own words and hexadecimal floats ("-inf", "+0x10"), hexadecimal beyond 16 digits (wraps),
// binary and octal prefixes, and blanks Node does not know (Cf, Mc, Co, Cs code points but U+FEFF).
TEST(CodeConversion, StringToNumberMatchesNodeNumber)
{
    // The longer escapes are UTF-8 sequences for blanks outside ASCII; C2 A0, for instance, is
    // U+00A0.
    const std::vector<std::string> blanks = {"", " ", "\t", "\n\r", "\v\f", "\xC2\xA0", "\xE2\x80\xA8",
                                             "\xE3\x80\x80", "\xEF\xBB\xBF", "\xE2\x80\x89", "  \t "};
    // Several entries come in pairs on either side of a limit: 1.7976931348623157e308 is the
    // largest finite double, while the same text ending in 159 rounds to infinity; 5e-324 gives
    // the smallest subnormal and 2e-324 rounds to zero.
    std::vector<std::string> bodies = {
        "0", "12", "-12", "+12", "1.5", "-1.5", ".5", "5.", ".", "-.5e-3", "+.5", "1e3", "1E-3", "1e", "1e+",
        "-", "+", "0x1F", "0X1f", "0x", "0xG", "0x1G", "0x7FFFFFFF", "0x80000000", "0xFFFFFFFFFFFF",
        "0x7fffffffffffffff", "Infinity", "-Infinity", "+Infinity", "infinity", "Infinityx", "INFINITY", "NaN",
        "nan", "inf", "12px", "1X5", "abc", "1_0", "00012", "1.7976931348623157e308", "1.7976931348623159e308",
        "1e400", "-1e400", "5e-324", "2e-324", "0.1", "123456789012345678901234567890", "1.5.2", "--1", "+-1",
        "1 2", "0.0000001", "-0", "+0", "0e5", "1e-400", "\xC3\xA9", "٣", "0x1.8", "1,5",
    };
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i)
    {
        char text[64];
        // Both 32-bit draws are widened to int64 before subtracting, so the difference can be
        // negative instead of wrapping. The exponent runs from -60 to 59.
        const double d = std::ldexp(double(int64_t(rng()) - int64_t(rng())), int(rng() % 120) - 60);
        // Odd entries get 17 significant digits, enough to identify a double exactly. Even ones
        // get seven digits in exponent form.
        snprintf(text, sizeof text, i % 2 ? "%.17g" : "%.6e", d);
        bodies.push_back(text);
    }
    std::vector<std::string> inputs;
    for (size_t i = 0; i < bodies.size(); ++i)
    {
        std::string input = blanks[i % blanks.size()];
        input += bodies[i];
        // The trailing blank steps by 7 through the 11 blanks. As 7 and 11 share no factor, each
        // blank also appears at the end: entry 0 gets index 3 and entry 1 gets index 10.
        input += blanks[(i * 7 + 3) % blanks.size()];
        inputs.push_back(input);
    }
    // Texts without any digits: an empty string and strings made of blanks alone, which Number()
    // turns into 0.
    inputs.push_back("");
    for (const std::string& b : blanks)
    {
        std::string twice = b;
        twice += b;
        inputs.push_back(twice);
    }

    std::string json = "[";
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        if (i > 0)
            json += ",";
        json += JsonString(inputs[i]);
    }
    json += "]";
    const std::vector<std::string> node = RunNode(json, "for(const s of inputs)out.push(hex(Number(s)));");
    // This has to stop the test, because the loop below indexes node by the position of the input.
    ASSERT_EQ(node.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        const double expected = FromHex(node[i]);
        const double got = NumberOfText(inputs[i].c_str());
        // NaN is checked separately because it has many bit patterns and does not equal itself.
        // Everything else is compared through Hex, which also tells -0 from 0; a plain comparison
        // of doubles would accept either.
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(got)) << "'" << inputs[i] << "' gave " << got;
        else
            EXPECT_EQ(Hex(got), Hex(expected)) << "'" << inputs[i] << "'";
    }
}

TEST(CodeConversion, StringToNumberFormsOfItsOwn)
{
    uint32_t kind = 0;
    EXPECT_EQ(NumberOfText("0x1F", &kind), 31.0);
    EXPECT_EQ(kind, VALUE_REAL);
    // The kind follows the value: 31 comes back as a real, while 2^32 comes back as an int64. A
    // nonzero last argument gives an int64 even for 16.
    EXPECT_EQ(NumberOfText("0x100000000", &kind), 4294967296.0);
    EXPECT_EQ(kind, VALUE_INT64);
    EXPECT_EQ(NumberOfText("0x10", &kind, 1), 16.0);
    EXPECT_EQ(kind, VALUE_INT64);
    // Digits accumulate in a signed 64-bit integer: 17 digits wrap, the top bit makes it negative.
    EXPECT_EQ(NumberOfText("0x10000000000000001", &kind), 1.0);
    // Sixteen f digits set all 64 bits, which reads as -1 in a signed integer. The result is a
    // real here, not an int64.
    EXPECT_EQ(NumberOfText("0xffffffffffffffff", &kind), -1.0);
    EXPECT_EQ(kind, VALUE_REAL);
    // strtod's own words and hexadecimal floats after a sign.
    EXPECT_EQ(NumberOfText("-inf"), -INFINITY);
    EXPECT_EQ(NumberOfText("+0x10"), 16.0);
    // Blanks of the categories the reader adds: a zero-width space (Cf) and a private-use point (Co).
    EXPECT_EQ(NumberOfText("\xE2\x80\x8B" "7\xEE\x80\x80"), 7.0);

    // Non-string kinds.
    RValue undefined = OfKind(VALUE_UNDEFINED);
    EXPECT_EQ(Number(undefined), 0.0);
    RValue null = OfKind(VALUE_NULL);
    EXPECT_EQ(Number(null), 0.0);
    // A value that holds an instance converts to the instance's id. The test owns the instance and
    // deletes it after the check.
    CInstance* inst = new CInstance();
    inst->m_id = 100123;
    RValue instance = OfKind(VALUE_OBJECT);
    instance.pObj = inst;
    EXPECT_EQ(Number(instance), 100123.0);
    delete inst;
    // An array leaves the out value untouched.
    RValue out = Real(42);
    RValue array = OfKind(VALUE_ARRAY);
    // The return value is 0 here as well, so it does not tell a caller that nothing was written.
    EXPECT_EQ(StringToNumber(&out, &array, 0), 0);
    EXPECT_EQ(out.val, 42.0);
}

TEST(CodeConversion, NumbersIgnoreTheUsersLocale)
{
    const std::string name = kit::CommaLocaleName();
    if (name.empty())
        GTEST_SKIP() << "no comma-decimal locale";
    // The copy is needed because the string returned by setlocale may be overwritten by the next
    // call to it.
    const std::string previous = setlocale(LC_ALL, nullptr);
    ASSERT_NE(setlocale(LC_ALL, name.c_str()), nullptr);
    EXPECT_EQ(NumberOfText("1.5"), 1.5);
    // The comma must be refused even while the active locale uses it as the decimal separator.
    EXPECT_TRUE(std::isnan(NumberOfText("1,5")));
    EXPECT_EQ(Text(Real(0.5)), "0.50");
    EXPECT_EQ(JsText(Real(2.25)), "2.25");
    RValue s = Str("2.75");
    EXPECT_EQ(ValueToReal(&s), 2.75);
    EXPECT_TRUE(ValueToBool(&s));
    Drop(&s);
    // The locale belongs to the whole process, so later tests would run under the comma locale if
    // it were not restored.
    setlocale(LC_ALL, previous.c_str());
}

// ---- ToInt32 / ToUint32 against x|0 and x>>>0 ----
//
// ToUint32 leaves out magnitudes of 2^63 and more, which give 0 here.
TEST(CodeConversion, ToInt32AndToUint32MatchNode)
{
    const std::vector<double> all = InterestingDoubles(true);
    // Both results share one line per input, signed first. For 4294967301 that is "5 5", and for
    // -1 it is "-1 4294967295".
    const std::vector<std::string> node =
        RunNode(JsonOfHex(all), "for(const h of inputs){const x=num(h);out.push((x|0)+' '+(x>>>0));}");
    ASSERT_EQ(node.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i)
    {
        RValue in = Real(all[i]), out = OfKind(VALUE_UNSET);
        ASSERT_EQ(JS_ToInt32(&out, &in), 0);
        long long expectInt = 0, expectUint = 0;
        ASSERT_EQ(sscanf(node[i].c_str(), "%lld %lld", &expectInt, &expectUint), 2);
        // The 32-bit result is delivered as a real, so it is read from val and the kind is checked
        // too.
        EXPECT_EQ(out.val, double(expectInt)) << all[i];
        EXPECT_EQ(out.kind, VALUE_REAL);
        // Infinities are skipped here as well. NaN is not, since comparisons with it are false, so
        // its result of 0 is still checked.
        if (std::fabs(all[i]) >= 9223372036854775808.0)
            continue;
        ASSERT_EQ(JS_ToUint32(&out, &in), 0);
        EXPECT_EQ(out.val, double(expectUint)) << all[i];
    }
    RValue in = Real(9223372036854775808.0), out = OfKind(VALUE_UNSET);
    JS_ToUint32(&out, &in);
    EXPECT_EQ(out.val, 0.0);
    // A string is first read as a number with its blanks trimmed. The resulting -1 then wraps to
    // 2^32 - 1.
    RValue s = Str(" -1 ");
    JS_ToUint32(&out, &s);
    EXPECT_EQ(out.val, 4294967295.0);
    Drop(&s);
}

// ---- Number to text against String(x) ----
//
// Left out: values from 1e21 up that the engine writes in full because at most 20 zeros follow
// their digits (ECMAScript switches to the exponent form for every such value).
namespace
{
// Tells whether a value from 1e21 up has few enough trailing zeros to be printed without an
// exponent. For 1.25e22 there are 3 digits and p is 23, and 23 <= 3 + 20, so it is written in
// full. For 1e21 there is 1 digit and p is 22, which exceeds 21, so the exponent form stays.
bool EngineWritesInFull(double d)
{
    if (!std::isfinite(d) || std::fabs(d) < 1e21)
        return false;
    char text[64];
    // to_chars writes the shortest digits that read back as the same double and adds no
    // terminator. The zero must be stored before strchr and atoi run over the text.
    const auto r = std::to_chars(text, text + sizeof text, d, std::chars_format::scientific);
    *r.ptr = 0;
    const char* e = strchr(text, 'e');
    int digits = 0;
    for (const char* c = text; c < e; ++c)
        digits += (*c >= '0' && *c <= '9');
    // The exponent counts the digits after the first one, so adding 1 gives the number of digits
    // before the decimal point.
    const int p = atoi(e + 1) + 1;
    return p <= digits + 20;
}
} // namespace

TEST(CodeConversion, ToStringOfNumbersMatchesNodeString)
{
    std::vector<double> all;
    for (double d : InterestingDoubles(true))
        if (!EngineWritesInFull(d))
            all.push_back(d);
    // Repeated multiplication can gather rounding errors, so the larger values need not be exact
    // powers of ten. That is why 1e21 is also added by itself below.
    for (double p = 1e-10; p < 1e25; p *= 10)
        if (!EngineWritesInFull(p))
            all.push_back(p);
    all.push_back(1e21);
    all.push_back(1.5e-7);
    // Values the filter keeps away from Node are pinned here: 1.25e22 gets 20 zeros after its
    // digits, and the next value has 16 digits and needs 16 more.
    EXPECT_EQ(JsText(Real(1.25e22)), "125" + std::string(20, '0'));
    EXPECT_EQ(JsText(Real(-6.139917161741718e+31)), "-6139917161741718" + std::string(16, '0'));
    const std::vector<std::string> node = RunNode(JsonOfHex(all), "for(const h of inputs)out.push(String(num(h)));");
    ASSERT_EQ(node.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(JsText(Real(all[i])), node[i]) << Hex(all[i]);
    EXPECT_EQ(JsText(Int32(7)), "7");
    EXPECT_EQ(JsText(OfKind(VALUE_INT64, -5000000000LL)), "-5000000000");
    // A bool counts as true whenever its number is not zero, and NaN is not zero.
    EXPECT_EQ(JsText(Bool(NAN)), "true");
    EXPECT_EQ(JsText(Bool(0)), "false");
    EXPECT_EQ(JsText(OfKind(VALUE_UNDEFINED)), "undefined");
    EXPECT_EQ(JsText(OfKind(VALUE_NULL)), "null");
    EXPECT_EQ(JsText(OfKind(VALUE_ARRAY)), "[[unknown]]");
}

TEST(CodeConversion, ToBooleanByKind)
{
    struct Case
    {
        RValue value;
        bool expected;
    };
    RValue empty = Str(""), zero = Str("0");
    // The string "0" is true because only an empty string is false. NaN is false as a real but
    // true as a bool.
    const Case cases[] = {{Real(0), false},   {Real(-0.0), false},          {Real(NAN), false},
                          {Real(0.1), true},  {Int32(0), false},            {OfKind(VALUE_INT64, -1), true},
                          {empty, false},     {zero, true},                 {Bool(NAN), true},
                          {Bool(0), false},   {OfKind(VALUE_UNDEFINED), false}, {OfKind(VALUE_NULL), false}};
    for (const Case& c : cases)
        EXPECT_EQ(JS_ToBoolean(&c.value), c.expected) << "kind " << c.value.kind;
    RValue array = OfKind(VALUE_ARRAY);
    EXPECT_EQ(ErrorOf([&] { JS_ToBoolean(&array); }), "unhandled type (2) for JS_ToBoolean");
    Drop(&empty);
    Drop(&zero);
}

namespace
{
// As a valueOf method this makes a struct behave like the number 1 in comparisons.
void ReturnsOne(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    result.kind = VALUE_REAL;
    result.val = 1.0;
}
// Hands back the struct itself. The result is still an object, so an attempt to get a primitive
// from it fails.
void ReturnsStruct(RValue& result, CInstance* self, CInstance*, int32_t, RValue*)
{
    result.kind = VALUE_OBJECT;
    result.pObj = reinterpret_cast<ZVObjectBase*>(self);
}

// Makes a struct with one native method under the given name. With a null function nothing is
// added and the name goes unused, which gives a plain empty struct.
ZVObjectBase* StructWith(const char* name, TRoutine function)
{
    ZVObjectBase* object = AllocObjectBase(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    if (function != nullptr)
    {
        RValue method = OfKind(VALUE_UNDEFINED);
        JS_MakeNativeFunction(&method, function, 0, false);
        object->AddObjectProperty(name, method.pObj, 7);
    }
    return object;
}
} // namespace

// The loose-equality matrix: integers compare as numbers, like reals.
TEST(CodeConversion, LooseEqualityMatrix)
{
    RValue object = OfKind(VALUE_OBJECT);
    object.pObj = StructWith("valueOf", ReturnsOne);
    RValue other = OfKind(VALUE_OBJECT);
    other.pObj = StructWith("valueOf", ReturnsOne);
    RValue text = Str("1");
    RValue array = OfKind(VALUE_ARRAY);
    array.pArray = Array_New();
    // The order here is tied to names, to the rows and columns of expected, and to the direct uses
    // of values[0] and values[6] below. Moving an entry means changing all of them.
    const RValue values[] = {Real(1),  text,  Bool(1),      OfKind(VALUE_UNDEFINED), OfKind(VALUE_NULL),
                             object,   Int32(1), OfKind(VALUE_INT64, 1), array, OfKind(VALUE_PTR, 1)};
    const char* names[] = {"real", "string", "bool", "undefined", "null", "object", "int32", "int64", "array", "ptr"};
    // Rows a, columns b, in the order of values.
    const char* expected[] = {
        "1110011100", // real
        "1110011100", // string
        "1110011100", // bool
        "0001100000", // undefined
        "0001100000", // null
        "1110011100", // object (same object in its own column)
        "1110011100", // int32
        "1110011100", // int64
        "0000000000", // array: same kind, no rule
        "0000000000", // ptr
    };
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b)
        {
            // Starting at -1 makes a call that writes no result fail, whether 0 or 1 is expected.
            double out = -1;
            ASSERT_EQ(JS_AbstractEquality(&out, &values[a], &values[b]), 0) << names[a] << " == " << names[b];
            EXPECT_EQ(out, expected[a][b] == '1' ? 1.0 : 0.0) << names[a] << " == " << names[b];
        }
    double out = -1;
    // Both structs would convert to 1, yet they are unequal: valueOf counts only when the other
    // side is not an object.
    EXPECT_EQ(JS_AbstractEquality(&out, &object, &other), 0);
    EXPECT_EQ(out, 0.0); // two objects: identity
    const RValue two = Int32(2), nan = Real(NAN);
    JS_AbstractEquality(&out, &values[6], &two);
    EXPECT_EQ(out, 0.0);
    JS_AbstractEquality(&out, &nan, &nan);
    EXPECT_EQ(out, 0.0);
    // A struct with no usable primitive fails with the side's text.
    RValue bare = OfKind(VALUE_OBJECT);
    bare.pObj = StructWith("valueOf", ReturnsStruct);
    EXPECT_EQ(ErrorOf([&] { JS_AbstractEquality(&out, &values[0], &bare); }),
              "Failed to convert right-hand-side of == to a primitive.");
    EXPECT_EQ(ErrorOf([&] { JS_AbstractEquality(&out, &bare, &values[0]); }),
              "Failed to convert left-hand-side of == to a primitive.");
    Drop(&text);
}

TEST(CodeConversion, StrictEqualsAndRelational)
{
    RValue a1 = Str("a"), a2 = Str("a");
    EXPECT_TRUE(JS_StrictEquals(&a1, &a2));
    const RValue one = Real(1), yes = Bool(1), i1 = Int32(1), nan = Real(NAN), undef = OfKind(VALUE_UNDEFINED);
    // Real, bool and int32 count as one number type here, so 1 and true are strictly equal, unlike
    // in JavaScript. A number and a string stay unequal without any conversion.
    EXPECT_TRUE(JS_StrictEquals(&one, &yes));
    EXPECT_TRUE(JS_StrictEquals(&yes, &i1));
    EXPECT_FALSE(JS_StrictEquals(&nan, &nan));
    EXPECT_FALSE(JS_StrictEquals(&one, &a1));
    EXPECT_TRUE(JS_StrictEquals(&undef, &undef));
    RValue s1 = OfKind(VALUE_OBJECT), s2 = OfKind(VALUE_OBJECT);
    s1.pObj = StructWith("x", nullptr);
    s2.pObj = StructWith("x", nullptr);
    // Structs are compared by identity, so two that are both empty still differ.
    EXPECT_FALSE(JS_StrictEquals(&s1, &s2));
    EXPECT_TRUE(JS_StrictEquals(&s1, &s1));

    struct Case
    {
        const char* x;
        const char* y;
        double less;
    };
    // A prefix sorts before the longer text. The bytes C3 A9 must sort after "z" (7A), which would
    // go wrong if they were compared as signed characters.
    const Case texts[] = {{"ab", "abc", 1}, {"abc", "ab", 0}, {"a", "a", 0}, {"a", "b", 1},
                          {"\xC3\xA9", "z", 0}, {"z", "\xC3\xA9", 1}};
    for (const Case& c : texts)
    {
        RValue x = Str(c.x), y = Str(c.y), out = OfKind(VALUE_UNSET);
        ASSERT_EQ(JS_AbstractRelationalComparison(&out, &x, &y, true), 0);
        EXPECT_EQ(out.val, c.less) << c.x << " < " << c.y;
        Drop(&x);
        Drop(&y);
    }
    RValue out = OfKind(VALUE_UNSET);
    JS_AbstractRelationalComparison(&out, &one, &nan, true);
    // A comparison with NaN has no answer, and this is reported as undefined instead of 0.
    EXPECT_EQ(out.kind, VALUE_UNDEFINED);
    RValue ten = Str("10"), nine = Real(9);
    // A number and a string are compared as numbers, so 9 is less than 10. Compared as text, "9"
    // would come after "10".
    JS_AbstractRelationalComparison(&out, &nine, &ten, false);
    EXPECT_EQ(out.val, 1.0);
    RValue bad = OfKind(VALUE_OBJECT);
    bad.pObj = StructWith("valueOf", ReturnsStruct);
    EXPECT_EQ(ErrorOf([&] { JS_AbstractRelationalComparison(&out, &bad, &one, true); }),
              "Comparison failed to convert left argument to primitive value.");
    Drop(&a1);
    Drop(&a2);
    Drop(&ten);
}

// ---- The engine's text form ----
TEST(CodeConversion, ValueToStringForms)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // Whole numbers in the signed 64-bit range print without decimals and other finite values with
    // two. So 1e20 gets ".00", while -2^63 still fits. 0.125 is an exact tie and goes to the even
    // digit; 2.675 is stored slightly below its written value and gives 2.67. The sign survives in
    // "-0.00" but not for -0.0 itself.
    const Case reals[] = {{3.0, "3"},
                          {-0.0, "0"},
                          {1e15, "1000000000000000"},
                          {0.5, "0.50"},
                          {0.125, "0.12"},
                          {-0.001, "-0.00"},
                          {1e20, "100000000000000000000.00"},
                          {NAN, "NaN"},
                          {-INFINITY, "-inf"},
                          {INFINITY, "inf"},
                          {-9223372036854775808.0, "-9223372036854775808"},
                          {2.675, "2.67"}};
    for (const Case& c : reals)
        EXPECT_EQ(Text(Real(c.value)), c.text);
    EXPECT_EQ(Text(Int32(-7)), "-7");
    EXPECT_EQ(Text(OfKind(VALUE_INT64, 1LL << 40)), "1099511627776");
    // Bools print as 1 and 0 here, where JS_ToString gives "true" and "false".
    EXPECT_EQ(Text(Bool(NAN)), "1");
    EXPECT_EQ(Text(Bool(0)), "0");
    EXPECT_EQ(Text(OfKind(VALUE_UNDEFINED)), "undefined");
    // A null pointer prints "null", but a value of the null kind prints an empty text.
    EXPECT_EQ(Text(OfKind(VALUE_PTR, 0)), "null");
    EXPECT_EQ(Text(OfKind(VALUE_NULL)), "");
    RValue s = Str("top");
    EXPECT_EQ(Text(s), "top");

    // Arrays: strings quoted inside, the recursion warning for a self-containing array.
    RValue array = OfKind(VALUE_UNDEFINED);
    SetNewArrayValue(&array);
    EXPECT_EQ(Text(array), "[  ]");
    RValue one = Real(1), yes = Bool(1);
    Array_SetElement(&array, &one, nullptr, 0);
    Array_SetElement(&array, &s, nullptr, 1);
    Array_SetElement(&array, &yes, nullptr, 2);
    EXPECT_EQ(Text(array), "[ 1,\"top\",1 ]");
    // The array now holds itself. Printing it replaces the inner occurrence with the quoted
    // warning instead of descending again.
    Array_SetElement(&array, &array, nullptr, 3);
    EXPECT_EQ(Text(array), "[ 1,\"top\",1,\"Warning: recursive array found\" ]");
    // The set must be empty again after printing. An entry left behind could make a later print of
    // the same array look recursive.
    EXPECT_EQ(VisitedSet_Count(), 0);
    RValue unset = OfKind(VALUE_UNSET);
    EXPECT_EQ(ErrorOf([&] { Text(unset); }), "STRING argument is unset");
    Drop(&s);
}

namespace
{
void ToStringGivesName(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { SetStringValue(&result, "named"); }
void ToStringGivesNumber(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    result.kind = VALUE_REAL;
    result.val = 5;
}
} // namespace

TEST(CodeConversion, StructTextComesFromItsToString)
{
    RValue named = OfKind(VALUE_OBJECT), number = OfKind(VALUE_OBJECT), plain = OfKind(VALUE_OBJECT);
    named.pObj = StructWith("toString", ToStringGivesName);
    number.pObj = StructWith("toString", ToStringGivesNumber);
    plain.pObj = StructWith("y", nullptr);
    EXPECT_EQ(Text(named), "named");
    // A toString that returns a number is not converted further: the text is empty, just as it is
    // for a struct without toString.
    EXPECT_EQ(Text(number), "");
    EXPECT_EQ(Text(plain), "");
    RValue nullObject = OfKind(VALUE_OBJECT);
    EXPECT_EQ(Text(nullObject), "null");
}

TEST(CodeConversion, SingleValueConversions)
{
    // Integer reading takes the leading number and ignores the rest, so "12abc" gives 12. An empty
    // string gives 0, but a word with no number in it raises an error.
    RValue twelve = Str("12abc"), yes = Str("TRUE"), point6 = Str("0.6"), word = Str("yes"), ff = Str("ff"),
           blank = Str(""), neg = Str("  -42");
    EXPECT_EQ(ValueToInt32(&twelve), 12);
    EXPECT_EQ(ValueToInt32(&neg), -42);
    EXPECT_TRUE(ValueToBool(&yes));
    EXPECT_TRUE(ValueToBool(&point6));
    EXPECT_EQ(ErrorOf([&] { ValueToBool(&word); }), "unable to convert string \"yes\" to bool");
    // Pointer text is read as hexadecimal without needing a prefix: ff is 255.
    EXPECT_EQ(ValueToPtr(&ff), reinterpret_cast<void*>(255));
    EXPECT_EQ(ValueToInt32(&blank), 0);
    EXPECT_EQ(ErrorOf([&] { ValueToInt32(&word); }), "unable to convert string \"yes\" to integer");
    EXPECT_EQ(ErrorOf([&] { ValueToReal(&word); }), "unable to convert string \"yes\" to number");
    EXPECT_EQ(ErrorOf([&] { ValueToInt64(&word); }), "unable to convert string \"yes\" to int64");

    // 3e9 is above the int32 maximum of 2147483647. Values out of range and NaN give the smallest
    // integer of the target type instead of being clamped to the nearest limit.
    const RValue big = Real(3e9), nan = Real(NAN), huge = Real(1e30);
    EXPECT_EQ(ValueToInt32(&big), INT32_MIN);
    EXPECT_EQ(ValueToInt32(&nan), INT32_MIN);
    EXPECT_EQ(ValueToInt64(&huge), INT64_MIN);
    EXPECT_EQ(ValueToHash(&nan), 0x80000000u);
    const RValue undef = OfKind(VALUE_UNDEFINED), unset = OfKind(VALUE_UNSET), vec = OfKind(VALUE_VEC3),
                 array = OfKind(VALUE_ARRAY), ptr = OfKind(VALUE_PTR, 0x123456789);
    EXPECT_EQ(ValueToHash(&undef), 1u);
    // Only the low 32 bits of a pointer are kept, so the leading 1 of 0x123456789 is lost.
    EXPECT_EQ(ValueToInt32(&ptr), 0x23456789);
    EXPECT_FALSE(ValueToBool(&undef));
    struct Case
    {
        const char* expected;
        std::string got;
    };
    // Each call runs while this table is being built, so errors must not be suppressed yet. The
    // wording differs between conversions, such as INT64 and I64, or vec3 and 4, and is compared
    // exactly.
    const Case errors[] = {
        {"I32 argument is array", ErrorOf([&] { ValueToInt32(&array); })},
        {"REAL argument incorrect type array", ErrorOf([&] { ValueToReal(&array); })},
        {"INT64 argument is array", ErrorOf([&] { ValueToInt64(&array); })},
        {"PTR argument is array", ErrorOf([&] { ValueToPtr(&array); })},
        {"bool argument is array", ErrorOf([&] { ValueToBool(&array); })},
        {"I32 argument is undefined", ErrorOf([&] { ValueToInt32(&undef); })},
        {"REAL argument incorrect type undefined", ErrorOf([&] { ValueToReal(&undef); })},
        {"I64 argument is undefined", ErrorOf([&] { ValueToInt64(&undef); })},
        {"PTR argument is undefined", ErrorOf([&] { ValueToPtr(&undef); })},
        {"REAL argument incorrect type ptr", ErrorOf([&] { ValueToReal(&ptr); })},
        {"I32 argument is unset", ErrorOf([&] { ValueToInt32(&unset); })},
        {"REAL argument is unset", ErrorOf([&] { ValueToReal(&unset); })},
        {"I64 argument is unset", ErrorOf([&] { ValueToInt64(&unset); })},
        {"PTR argument is unset", ErrorOf([&] { ValueToPtr(&unset); })},
        {"bool argument is unset", ErrorOf([&] { ValueToBool(&unset); })},
        {"HASH argument is unset", ErrorOf([&] { ValueToHash(&unset); })},
        {"I32 argument incorrect type 4", ErrorOf([&] { ValueToInt32(&vec); })},
        {"REAL argument incorrect type vec3", ErrorOf([&] { ValueToReal(&vec); })},
        {"I64 argument incorrect type 4", ErrorOf([&] { ValueToInt64(&vec); })},
        {"PTR argument incorrect type 4", ErrorOf([&] { ValueToPtr(&vec); })},
        {"bool argument incorrect type 4", ErrorOf([&] { ValueToBool(&vec); })},
    };
    for (const Case& c : errors)
        EXPECT_EQ(c.got, c.expected);
    // Suppressed: the fallback and the raised flag.
    g_SuppressErrors = true;
    // Cleared first, so that the check below can only be met by the suppressed conversion.
    g_ErrorRaised = false;
    EXPECT_EQ(ValueToInt32(&array), 0);
    EXPECT_TRUE(g_ErrorRaised);
    // The flag is global. Left on, it would stop later conversions from throwing, and tests that
    // use ErrorOf would fail.
    g_SuppressErrors = false;
    for (RValue* v : {&twelve, &yes, &point6, &word, &ff, &blank, &neg})
        Drop(v);
}

TEST(CodeConversion, VisitedSetAndStringBuilder)
{
    // Elements of one array have a known address order, which the expected positions depend on.
    int cells[3] = {};
    const int32_t p2 = VisitedSet_Add(&cells[2]);
    // The returned position is where the entry was inserted. As cells[0] has the lower address it
    // goes in front, and cells[2] moves from 0 to 1.
    const int32_t p0 = VisitedSet_Add(&cells[0]);
    EXPECT_EQ(p2, 0);
    EXPECT_EQ(p0, 0); // ordered by address
    EXPECT_TRUE(VisitedSet_Contains(&cells[2]));
    EXPECT_FALSE(VisitedSet_Contains(&cells[1]));
    VisitedSet_Remove(0, &cells[2]); // wrong place: logged, nothing changes
    EXPECT_EQ(VisitedSet_Count(), 2);
    VisitedSet_Remove(1, &cells[2]);
    VisitedSet_Remove(0, &cells[0]);
    EXPECT_EQ(VisitedSet_Count(), 0);

    StringBuilder builder;
    // A null pointer and an empty string both add nothing, and the calls can be chained.
    builder.Append("abc").Append(nullptr).Append("");
    for (int i = 0; i < 100; ++i)
        builder.Append("0123456789");
    // 3 + 100 * 10 characters; the length leaves out the terminator. The strlen check then shows
    // that the text stayed terminated and unbroken as it grew.
    EXPECT_EQ(builder.m_length, 1003);
    EXPECT_EQ(strlen(builder.Text()), 1003u);
    EXPECT_EQ(std::string(builder.Text()).substr(0, 5), "abc01");
}
