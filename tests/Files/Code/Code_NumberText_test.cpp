/*
 * Checks the conversion of doubles to text: shortest digits that read back exactly, a requested
 * number of significant digits, and the limits on buffer size. Most tests go through Text, which
 * calls NumberToText and turns a null result into a visible marker. One test goes below it and
 * calls Dtoa_Digits and then Dtoa_LayoutDigits, the steps that produce the digits and place the
 * point or exponent. The large random test compares against Reference, built on std::to_chars, and
 * also parses the text again with ReadBack. The last test covers single digits in bases up to 36.
 */
#include "Files/Code/Code_NumberText.h"

#include <gtest/gtest.h>

#include "kit/Kit_Locale.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <random>
#include <string>

namespace
{
// digits 0 asks for the shortest text. size is only what NumberToText is told; the real buffer has
// 512 bytes, so size must not exceed that.
std::string Text(double value, int digits = 0, int size = 256)
{
    char buffer[512];
    char* end = NumberToText(buffer, &value, digits, size);
    if (end == nullptr)
        return "<null>";
    // The returned pointer must be at the terminator, so callers can take the length from it
    // without strlen.
    EXPECT_EQ(static_cast<size_t>(end - buffer), strlen(buffer));
    return std::string(buffer, end);
}

// Reference: the shortest round-trip digits from the standard library, laid out by the engine's rules
// (exponential when p < -5 or p > k + 20, value = 0.digits x 10^p).
std::string Reference(double value)
{
    char buffer[64];
    // Without a precision argument, to_chars gives the shortest digits that read back to the same
    // double, always with one digit before the point.
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
    std::string sci(buffer, result.ptr);
    bool negative = sci[0] == '-';
    if (negative)
        sci.erase(0, 1);
    size_t e = sci.find('e');
    std::string digits;
    for (size_t i = 0; i < e; ++i)
    {
        if (sci[i] != '.')
            digits += sci[i];
    }
    // Parsed as a number because to_chars pads the exponent to two digits: "1e-07" has to come out
    // as e-7.
    int exponent = std::atoi(sci.c_str() + e + 1);
    int k = static_cast<int>(digits.size());
    // Scientific form has one digit before the point and this form has none, hence the + 1:
    // 1.2345e-6 is 0.12345 x 10^-5, so p = -5.
    int p = exponent + 1;
    std::string out = negative ? "-" : "";
    // With k digits, 1e20 has p = 21 and k + 20 = 21, so it is written out; 1e21 has p = 22 and
    // turns exponential. 1.25e22 stays fixed since p = 23 equals 3 + 20, while 1.5e22, with k = 2,
    // does not. At the small end p = -5 still gives 0.0000012345.
    if (p < -5 || p > k + 20)
    {
        out += digits[0];
        if (k > 1)
            out += "." + digits.substr(1);
        out += exponent < 0 ? "e-" : "e+";
        out += std::to_string(std::abs(exponent));
    }
    else if (p <= 0)
        out += "0." + std::string(-p, '0') + digits;
    else if (p >= k)
        out += digits + std::string(p - k, '0');
    else
        out += digits.substr(0, p) + "." + digits.substr(p);
    return out;
}

double ReadBack(const std::string& text)
{
    // A private "C" locale keeps the decimal point a dot whatever setlocale has chosen. It is
    // created on the first call and kept for the rest of the process.
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(text.c_str(), nullptr, c);
}
} // namespace

TEST(NumberText, SampleOutputs)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // Neighbouring values lie on both sides of the switch to exponents, such as 1e20 and 1e21 or
    // 0.000001 and 0.0000001. The literal 9007199254740993.0 is not representable and rounds to
    // ...992 before it is doubled, which explains the even result.
    const Case cases[] = {
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123, "123"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {1.5e22, "1.5e+22"},
        {1.25e22, "12500000000000000000000"},
        {0.000001, "0.000001"},
        {0.0000001, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {1.2345e-6, "0.0000012345"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
        {-2.5, "-2.5"},
        {0.5, "0.5"},
        {1e-5, "0.00001"},
        {123456.789, "123456.789"},
        {9007199254740992.0, "9007199254740992"},
        {9007199254740993.0 * 2, "18014398509481984"},
        {1e23, "1e+23"},
        {5e-7, "5e-7"},
        {1e100, "1e+100"},
        {-1e-100, "-1e-100"},
        {0.3, "0.3"},
        {0.1 + 0.2, "0.30000000000000004"},
        {4.35, "4.35"},
        {2.0e-3, "0.002"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(c.value), c.text) << "value " << c.value;
}

TEST(NumberText, SpecialValues)
{
    EXPECT_EQ(Text(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(Text(std::numeric_limits<double>::infinity()), "Infinity");
    EXPECT_EQ(Text(-std::numeric_limits<double>::infinity()), "-Infinity");
    EXPECT_EQ(Text(0.0), "0");
    // Negative zero keeps its sign, although it compares equal to 0.0.
    EXPECT_EQ(Text(-0.0), "-0");
}

TEST(NumberText, BufferLimits)
{
    // Below requested digits + 10 nothing is written.
    EXPECT_EQ(Text(1.0, 0, 9), "<null>");
    EXPECT_EQ(Text(1.0, 0, 10), "1");
    // The minimum grows with the requested digits, 5 + 10 = 15, even though the text "1" needs
    // just two bytes.
    EXPECT_EQ(Text(1.0, 5, 14), "<null>");
    EXPECT_EQ(Text(1.0, 5, 15), "1");

    // The smallest buffer that works: room for the text and its terminator, at least digit count + 6
    // for the layout and at least 10 for the entry point. One byte less gives null, never a cut text.
    struct Case
    {
        double value;
        const char* text;
        // The largest of three needs decides. For -1.2345e-6 it is the text, 13 characters + 1 =
        // 14; for -1/3 it is the layout, 16 + 6 = 22, although the text would fit in 20; for
        // 5e-324 it is the fixed 10.
        int smallest;
    };
    const Case cases[] = {
        {1.7976931348623157e308, "1.7976931348623157e+308", 24},
        {-1.2345e-6, "-0.0000012345", 14},
        {1.25e22, "12500000000000000000000", 24},
        {-1.0 / 3.0, "-0.3333333333333333", 22}, // 16 digits: the layout wants 22
        {5e-324, "5e-324", 10},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Text(c.value, 0, c.smallest), c.text);
        EXPECT_EQ(Text(c.value, 0, c.smallest - 1), "<null>") << c.text;
    }

    // The layout itself refuses a buffer below digit count + 6.
    double v = 1.0 / 3.0;
    uint64_t bits;
    memcpy(&bits, &v, sizeof(bits));
    // Fraction bits with the implicit leading one at bit 52 added, which is right for normal
    // numbers such as 1/3. The digit generator takes them as two 32-bit words, low word first.
    uint64_t f = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
    uint32_t mantissa[2] = {static_cast<uint32_t>(f), static_cast<uint32_t>(f >> 32)};
    int32_t kind = DTOA_KIND_NORMAL;
    int32_t point = 0;
    char* end = nullptr;
    // 1075 is the exponent bias 1023 plus the 52 fraction bits, so that value = f x 2^exponent
    // with f an integer. For 1/3 the stored exponent is 1021, which gives -54.
    char* digits = Dtoa_Digits(&g_DtoaDoubleFormat, static_cast<int>((bits >> 52) & 0x7FF) - 1075, mantissa,
                               &kind, 0, 0, &point, &end);
    ASSERT_NE(digits, nullptr);
    EXPECT_STREQ(digits, "3333333333333333");
    // The point position counts from the front of the digits: 0 means 0.3333..., the same p as in
    // Reference.
    EXPECT_EQ(point, 0);
    char buffer[64];
    // 16 + 5 is one byte below the limit of 22. The digits are released on this failing path too,
    // so they must not be used or freed afterwards.
    EXPECT_EQ(Dtoa_LayoutDigits(buffer, digits, end, point, false, 16 + 5), nullptr); // frees the digits
}

TEST(NumberText, RequestedSignificantDigits)
{
    struct Case
    {
        double value;
        int digits;
        const char* text;
    };
    // Rounding works on the exact binary value, so 20 digits of 0.1 show its error. Ties go to the
    // even digit: 0.125 gives 0.12 and 0.375 gives 0.38. Trailing zeros are dropped, so the
    // request is an upper limit: -2.0 with 3 digits is "-2".
    const Case cases[] = {
        {1.0 / 3.0, 5, "0.33333"},
        {2.5, 1, "2"},    // exact tie: even digit
        {3.5, 1, "4"},
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        {9.99, 2, "10"},  // carry into a new leading digit
        {999999.5, 6, "1000000"},
        {1e21, 3, "1e+21"},
        {0.1, 20, "0.10000000000000000555"},
        {123.456, 4, "123.5"},
        {5e-324, 3, "4.94e-324"},
        {-2.0, 3, "-2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(c.value, c.digits), c.text) << c.value << " with " << c.digits << " digits";
}

// A million doubles: the text reads back exactly and matches the shortest reference digit for digit.
TEST(NumberText, ShortestRoundTripOfAMillionValues)
{
    // A fixed seed makes the generator repeat its sequence, so a failure can be reproduced.
    std::mt19937_64 random(0x5EED1234u);
    std::uniform_int_distribution<int> digitCount(1, 17);
    std::uniform_int_distribution<int> exponent(-40, 40);
    int failures = 0;
    // Even i take random bit patterns, and odd i alternate between decimals and scaled integers.
    // The loop ends early after 20 failures to keep the log readable.
    for (int i = 0; i < 1000000 && failures < 20; ++i)
    {
        double value;
        if (i % 2 == 0)
        {
            // Any finite, non-zero bit pattern, subnormals included.
            uint64_t bits;
            // Draws again for an exponent field of all ones, which is infinity or NaN, and for
            // both zeros: the shift drops the sign bit before the comparison.
            do
                bits = random();
            while (((bits >> 52) & 0x7FF) == 0x7FF || (bits << 1) == 0);
            memcpy(&value, &bits, sizeof(value));
        }
        else if (i % 4 == 1)
        {
            // "Nice" decimals: a few digits times a power of ten.
            std::string text = std::to_string(random() % 100000000000000000ull);
            // Cuts to between 1 and 17 digits. The min keeps resize from lengthening a short
            // number, which would add zero bytes to the text.
            text.resize(std::min<size_t>(text.size(), static_cast<size_t>(digitCount(random))));
            text += "e" + std::to_string(exponent(random));
            value = ReadBack(text);
            if (value == 0)
                continue;
            if (random() & 1)
                value = -value;
        }
        else
        {
            // Integers and binary fractions around the integer fast path's edges.
            int64_t n = static_cast<int64_t>(random() >> (random() % 64));
            // The random shift spreads n over all bit widths, and the power from -10 to 9 turns
            // some integers into binary fractions. Zero is replaced by 1.
            value = std::ldexp(static_cast<double>(n == 0 ? 1 : n), static_cast<int>(random() % 20) - 10);
        }
        std::string text = Text(value);
        std::string expected = Reference(value);
        // Checked apart from the comparison, so the message tells a wrong value from a correct
        // value written with other digits or another layout.
        bool roundTrip = ReadBack(text) == value;
        if (text != expected || !roundTrip)
        {
            ++failures;
            ADD_FAILURE() << "value " << expected << ": got " << text << (roundTrip ? "" : " (does not read back)");
        }
    }
    EXPECT_EQ(failures, 0);
}

// The output never follows the process locale, even one with a decimal comma.
TEST(NumberText, IgnoresDecimalCommaLocale)
{
    const std::string comma = kit::CommaLocaleName();
    if (comma.empty()) GTEST_SKIP() << "no locale with a decimal comma can be made here";
    // Copied into a string, since the buffer setlocale returns may be overwritten by the next
    // call.
    std::string saved = setlocale(LC_ALL, nullptr);
    ASSERT_NE(setlocale(LC_ALL, comma.c_str()), nullptr);
    // Confirms the comma is really in force; otherwise the checks below would pass without testing
    // anything.
    ASSERT_STREQ(localeconv()->decimal_point, ",");
    EXPECT_EQ(Text(0.1), "0.1");
    EXPECT_EQ(Text(-1234.5), "-1234.5");
    EXPECT_EQ(Text(1.5e-7), "1.5e-7");
    EXPECT_EQ(Text(1.0 / 3.0, 3), "0.333");
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    setlocale(LC_ALL, saved.c_str());
}

// Letters count from 10 in either case, and a digit must be below the radix: 'F' is 15 in base 16,
// but 'g' would be 16 and gives -1, as does a character that is no digit at all.
TEST(NumberText, RadixDigits)
{
    EXPECT_EQ(Radix_DigitValue('7', 10), 7);
    EXPECT_EQ(Radix_DigitValue('a', 16), 10);
    EXPECT_EQ(Radix_DigitValue('F', 16), 15);
    EXPECT_EQ(Radix_DigitValue('g', 16), -1);
    EXPECT_EQ(Radix_DigitValue('z', 36), 35);
    EXPECT_EQ(Radix_DigitValue('Z', 36), 35);
    EXPECT_EQ(Radix_DigitValue('2', 2), -1);
    EXPECT_EQ(Radix_DigitValue('.', 36), -1);
    EXPECT_TRUE(Radix_IsDigit('1', 2));
    EXPECT_FALSE(Radix_IsDigit('8', 8));
}
