/*
 * Turns a double into decimal text, as the shortest digits that read back to the same value or as
 * a given number of significant digits. NumberToText splits the bits into an integer mantissa f
 * and exponent e, Dtoa_Digits makes the digits and a separate decimal point position, and
 * Dtoa_LayoutDigits writes the text and frees the digits. The digit loops hold the value as an
 * exact fraction r / s of big integers; floating point serves for estimates that later steps
 * correct. Radix_DigitValue stands apart and reads single digits in bases up to 36.
 */
#include "Files/Code/Code_NumberText.h"

#include <cstring>

#include "Platform/MemoryManager.h"

const DtoaFormat g_DtoaDoubleFormat = {53, -1074, 971, 1, 0};

namespace
{
// Fixed-size big integers: the largest quantity met while formatting a double is below 2^1090.
constexpr int kBigWords = 40;

// Lowest word first: 2^32 is w = {0, 1} with n = 2. Words from n up hold leftovers and must not be
// read.
struct Big
{
    uint32_t w[kBigWords];
    int n; // words in use, no leading zero word; 0 is zero
};

void BigSet(Big& b, uint64_t v)
{
    b.n = 0;
    while (v != 0)
    {
        b.w[b.n++] = static_cast<uint32_t>(v);
        v >>= 32;
    }
}

// m must not be 0: the words would turn to zero while n stayed, which breaks the rule of no
// leading zero word.
void BigMulSmall(Big& b, uint32_t m)
{
    uint64_t carry = 0;
    for (int i = 0; i < b.n; ++i)
    {
        uint64_t t = static_cast<uint64_t>(b.w[i]) * m + carry;
        b.w[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    if (carry != 0)
        b.w[b.n++] = static_cast<uint32_t>(carry);
}

void BigShiftLeft(Big& b, int bits)
{
    if (b.n == 0 || bits == 0)
        return;
    int words = bits / 32;
    int rest = bits % 32;
    // Clears the word that receives the bits pushed out of the top. The loop then runs from the
    // top down, so each word is read before it is overwritten.
    b.w[b.n + words] = 0;
    for (int i = b.n - 1; i >= 0; --i)
    {
        // Shifting a 32-bit word by 32 is undefined, so whole-word shifts take the plain copy.
        if (rest != 0)
        {
            b.w[i + words + 1] |= b.w[i] >> (32 - rest);
            b.w[i + words] = b.w[i] << rest;
        }
        else
            b.w[i + words] = b.w[i];
    }
    for (int i = 0; i < words; ++i)
        b.w[i] = 0;
    b.n += words + 1;
    while (b.n > 0 && b.w[b.n - 1] == 0)
        --b.n;
}

// 10^k = 5^k x 2^k.
void BigMulPow10(Big& b, int k)
{
    // The largest power of five that fits 32 bits. For k = 30 the steps are two multiplications by
    // it, one by 5^4 = 625 and a shift by 30.
    constexpr uint32_t kFive13 = 1220703125u; // 5^13
    int left = k;
    while (left >= 13)
    {
        BigMulSmall(b, kFive13);
        left -= 13;
    }
    uint32_t m = 1;
    while (left-- > 0)
        m *= 5;
    if (m != 1)
        BigMulSmall(b, m);
    BigShiftLeft(b, k);
}

int BigCompare(const Big& a, const Big& b)
{
    if (a.n != b.n)
        return a.n < b.n ? -1 : 1;
    for (int i = a.n - 1; i >= 0; --i)
    {
        if (a.w[i] != b.w[i])
            return a.w[i] < b.w[i] ? -1 : 1;
    }
    return 0;
}

void BigAdd(Big& out, const Big& a, const Big& b)
{
    const Big& big = a.n >= b.n ? a : b;
    const Big& small = a.n >= b.n ? b : a;
    uint64_t carry = 0;
    for (int i = 0; i < big.n; ++i)
    {
        uint64_t t = static_cast<uint64_t>(big.w[i]) + (i < small.n ? small.w[i] : 0) + carry;
        out.w[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    out.n = big.n;
    if (carry != 0)
        out.w[out.n++] = static_cast<uint32_t>(carry);
}

// a -= b, with a >= b.
void BigSubtract(Big& a, const Big& b)
{
    int64_t borrow = 0;
    for (int i = 0; i < a.n; ++i)
    {
        int64_t t = static_cast<int64_t>(a.w[i]) - (i < b.n ? b.w[i] : 0) - borrow;
        borrow = t < 0 ? 1 : 0;
        a.w[i] = static_cast<uint32_t>(t + (borrow << 32));
    }
    while (a.n > 0 && a.w[a.n - 1] == 0)
        --a.n;
}

// Leading words of b as a double, scaled by 2^(-32 x (words - 2)).
double BigTop(const Big& b, int words)
{
    // r can be one word longer than s. Both are cut at the same word index, so their ratio needs
    // no rescaling.
    double v = 0;
    for (int i = b.n - 1; i >= 0 && i >= words - 2; --i)
        v = v * 4294967296.0 + b.w[i];
    return v;
}

// r < 10 s: returns floor(r / s) and leaves the remainder in r. The estimate from the leading words
// never exceeds the quotient (the divisor is rounded up), so at most a subtraction or two remain.
int BigDivideDigit(Big& r, const Big& s)
{
    int q = 0;
    if (r.n >= s.n)
    {
        // With r = 16 and s = 8 the enlarged divisor gives just under 2, so q starts at 1 and the
        // last loop adds the missing 1. Too high an estimate would make the subtraction below
        // wrap.
        q = static_cast<int>(BigTop(r, s.n) / (BigTop(s, s.n) * (1.0 + 1.0 / 2147483648.0)));
        if (q > 0)
        {
            uint64_t carry = 0;
            int64_t borrow = 0;
            for (int i = 0; i < r.n; ++i)
            {
                uint64_t product = (i < s.n ? static_cast<uint64_t>(s.w[i]) * static_cast<uint32_t>(q) : 0) + carry;
                carry = product >> 32;
                int64_t t = static_cast<int64_t>(r.w[i]) - static_cast<uint32_t>(product) - borrow;
                borrow = t < 0 ? 1 : 0;
                r.w[i] = static_cast<uint32_t>(t + (borrow << 32));
            }
            while (r.n > 0 && r.w[r.n - 1] == 0)
                --r.n;
        }
    }
    while (BigCompare(r, s) >= 0)
    {
        BigSubtract(r, s);
        ++q;
    }
    return q;
}

int BitLength(uint64_t v)
{
    // __builtin_clzll is undefined for 0, hence the separate case.
    return v == 0 ? 0 : 64 - __builtin_clzll(v);
}

// Lower bound of ceil(log10(f x 2^e)), never above it.
int EstimateDecimalExponent(uint64_t f, int e)
{
    // Counting the mantissa as its top bit alone gives a lower bound, and 1e-10 absorbs rounding
    // error. The cast cuts toward zero, which is already the ceiling for a negative estimate. For
    // 1023, log2 is 9, the estimate 2.709 and k 3; the true ceiling is 4, and the callers raise k
    // as needed.
    double log2 = static_cast<double>(e + BitLength(f) - 1);
    double estimate = log2 * 0.30102999566398114 - 1e-10;
    int k = static_cast<int>(estimate);
    if (static_cast<double>(k) < estimate)
        ++k; // ceil
    return k;
}

// Adds one to the last digit, carrying; a carry out of the first digit gives "1" one place up.
void RoundUp(char* digits, char*& end, int& decimalPoint)
{
    // "199" becomes "200", and "999" becomes "1" with the point one place further, so the string
    // never grows.
    char* p = end;
    while (p > digits)
    {
        --p;
        if (*p != '9')
        {
            ++*p;
            return;
        }
        *p = '0';
    }
    digits[0] = '1';
    end = digits + 1;
    ++decimalPoint;
}

void StripTrailingZeros(char* digits, char*& end)
{
    // The point position counts from the front and stays valid: 1200 is "12" with 4.
    while (end > digits + 1 && end[-1] == '0')
        --end;
}

// Integers below 2^53 are their own shortest form: every neighbour is at least 1 away.
bool SmallIntegerDigits(uint64_t f, int e, char* digits, char*& end, int& decimalPoint)
{
    uint64_t u;
    if (e >= 0)
    {
        if (e > 52 || BitLength(f) + e > 53)
            return false;
        u = f << e;
    }
    else
    {
        // A set bit below the point means a fraction. For 12, f is 1.5 x 2^52 and e is -49: the
        // low 49 bits are zero and the shift leaves 12.
        if (e < -52 || (f & ((uint64_t(1) << -e) - 1)) != 0)
            return false;
        u = f >> -e;
    }
    char reversed[20];
    int count = 0;
    while (u != 0)
    {
        reversed[count++] = static_cast<char>('0' + u % 10);
        u /= 10;
    }
    decimalPoint = count;
    end = digits;
    while (count > 0)
        *end++ = reversed[--count];
    StripTrailingZeros(digits, end);
    return true;
}

// Shortest digits that read back to f x 2^e under round-to-nearest-even (free-format digit generation
// with exact integers; boundaries are inclusive for an even mantissa).
void ShortestDigits(const DtoaFormat* format, uint64_t f, int e, char* digits, char*& end, int& decimalPoint)
{
    bool even = (f & 1) == 0;
    // At a power of two the lower neighbour is half as far away as the upper one, except at the
    // smallest exponent.
    bool unequalGaps = f == (uint64_t(1) << (format->mantissaBits - 1)) && e > format->minExponent;
    // The value is r / s, and plus / s and minus / s are half the gaps to its neighbours. An extra
    // factor of 2, or 4 for unequal gaps, keeps them integers: 0.5 is f = 2^52, e = -53 and gives
    // r = 2^54, s = 2^55, plus = 2, minus = 1. With equal gaps minus is not kept up to date, so
    // use low.
    Big r, s, plus, minus;
    Big& low = unequalGaps ? minus : plus; // the gaps are equal unless f is a power of two
    BigSet(r, f);
    BigSet(s, 1);
    BigSet(plus, 1);
    BigSet(minus, 1);
    if (e >= 0)
    {
        BigShiftLeft(r, e + (unequalGaps ? 2 : 1));
        BigSet(s, unequalGaps ? 4 : 2);
        BigShiftLeft(plus, e + (unequalGaps ? 1 : 0));
        BigShiftLeft(minus, e);
    }
    else
    {
        BigShiftLeft(r, unequalGaps ? 2 : 1);
        BigShiftLeft(s, (unequalGaps ? 2 : 1) - e);
        if (unequalGaps)
            BigSet(plus, 2);
    }

    int k = EstimateDecimalExponent(f, e);
    if (k >= 0)
        BigMulPow10(s, k);
    else
    {
        BigMulPow10(r, -k);
        BigMulPow10(plus, -k);
        if (unequalGaps)
            BigMulPow10(minus, -k);
    }

    Big t;
    // Raise k until the upper boundary lies below 10^k.
    for (;;)
    {
        BigAdd(t, r, plus);
        int c = BigCompare(t, s);
        // For an even mantissa the boundary itself reads back to the value, so a boundary equal to
        // 10^k still needs the next k.
        if (even ? c < 0 : c <= 0)
            break;
        BigMulSmall(s, 10);
        ++k;
    }
    decimalPoint = k;

    end = digits;
    for (;;)
    {
        // The gaps are scaled along with r to stay comparable. For 0.5 the first round gives d = 5
        // and r = 0, which is within low, so the digits end at "5".
        BigMulSmall(r, 10);
        BigMulSmall(plus, 10);
        if (unequalGaps)
            BigMulSmall(minus, 10);
        int d = BigDivideDigit(r, s);
        int c = BigCompare(r, low);
        // lowOk means cutting off here still reads back to the value; highOk means the same for
        // raising the last digit by 1. The loop ends at the first digit where either holds.
        bool lowOk = even ? c <= 0 : c < 0;
        BigAdd(t, r, plus);
        c = BigCompare(t, s);
        bool highOk = even ? c >= 0 : c > 0;
        *end++ = static_cast<char>('0' + d);
        if (!lowOk && !highOk)
            continue;
        bool up;
        // Both candidates read back, so the nearer wins: 2r against s compares the rest with one
        // half, and a tie goes to the even digit.
        if (lowOk && highOk)
        {
            t = r;
            BigShiftLeft(t, 1);
            c = BigCompare(t, s);
            up = c > 0 || (c == 0 && (d & 1) != 0);
        }
        else
            up = highOk;
        if (up)
            RoundUp(digits, end, decimalPoint);
        break;
    }
    StripTrailingZeros(digits, end);
}

// count significant digits of f x 2^e, correctly rounded (ties to even digit).
void FixedDigits(uint64_t f, int e, int count, char* digits, char*& end, int& decimalPoint)
{
    Big r, s;
    BigSet(r, f);
    BigSet(s, 1);
    if (e >= 0)
        BigShiftLeft(r, e);
    else
        BigShiftLeft(s, -e);
    int k = EstimateDecimalExponent(f, e);
    if (k >= 0)
        BigMulPow10(s, k);
    else
        BigMulPow10(r, -k);
    // Brings r / s below 1, so that each digit is at most 9. Exactly 1000 starts at k = 3 and ends
    // at 4, its digits before the point.
    while (BigCompare(r, s) >= 0)
    {
        BigMulSmall(s, 10);
        ++k;
    }
    decimalPoint = k;

    end = digits;
    int d = 0;
    for (int i = 0; i < count && r.n != 0; ++i)
    {
        BigMulSmall(r, 10);
        d = BigDivideDigit(r, s);
        *end++ = static_cast<char>('0' + d);
    }
    // A rest is left only after all count digits were made. With one digit asked, 2.5 ties after 2
    // and stays "2", while 3.5 ties after 3 and becomes "4".
    if (r.n != 0)
    {
        BigShiftLeft(r, 1);
        int c = BigCompare(r, s);
        if (c > 0 || (c == 0 && (d & 1) != 0))
            RoundUp(digits, end, decimalPoint);
    }
    StripTrailingZeros(digits, end);
}
} // namespace

// Returns the digits of the absolute value in a new block, which Dtoa_FreeDigits or
// Dtoa_LayoutDigits must release. "12" with point 4 is 1200 and "5" with -2 is 0.005. A zero or
// out-of-range input gives null and leaves the outputs unwritten. Mode 0 means the shortest form,
// other modes digitCount significant digits.
char* Dtoa_Digits(const DtoaFormat* format, int32_t binaryExponent, const uint32_t* mantissa, int32_t* kind,
                  int32_t mode, int32_t digitCount, int32_t* decimalPoint, char** digitsEnd)
{
    (void)kind; // the sign is laid out by the caller
    uint64_t f = mantissa[0] | (static_cast<uint64_t>(mantissa[1]) << 32);
    if (f == 0 || binaryExponent < format->minExponent || binaryExponent > format->maxExponent ||
        BitLength(f) > format->mantissaBits)
        return nullptr;
    if (mode != 0 && digitCount < 1)
        digitCount = 1;
    // Room for the digits and a round-up carry; shortest forms of doubles have at most 17.
    int capacity = (mode == 0 ? 17 : digitCount) + 2;
    char* digits = static_cast<char*>(MemoryManager_Alloc(capacity, __FILE__, __LINE__, false));
    char* end = digits;
    int point = 0;
    if (mode == 0)
    {
        if (!SmallIntegerDigits(f, binaryExponent, digits, end, point))
            ShortestDigits(format, f, binaryExponent, digits, end, point);
    }
    else
        FixedDigits(f, binaryExponent, digitCount, digits, end, point);
    *end = 0;
    *decimalPoint = point;
    *digitsEnd = end;
    return digits;
}

void Dtoa_FreeDigits(char* digits)
{
    if (digits != nullptr)
        MemoryManager_Free(digits);
}

// Takes over digits and frees them on success and failure alike. Returns the terminator's
// position, or null when the text does not fit; the buffer may then hold an unterminated part of
// it.
char* Dtoa_LayoutDigits(char* buffer, char* digits, char* digitsEnd, int32_t decimalPoint, bool negative,
                        int32_t bufferSize)
{
    const int k = static_cast<int>(digitsEnd - digits);
    const int p = decimalPoint;
    char* result = nullptr;
    char* out = buffer;
    char* const last = buffer + bufferSize - 1; // the terminator's place
    bool fits = true;
    auto put = [&](char c) {
        if (out < last)
            *out++ = c;
        else
            fits = false;
    };

    // A first refusal only: padding zeros can need more than this, so put still checks each
    // character.
    if (bufferSize >= k + 6)
    {
        if (negative)
            put('-');
        // 0.000001 (p = -5) and 1 with 20 zeros (p = 21) are still written plainly; one step
        // further gives 1e-7 and 1e+21.
        if (p < -5 || p > k + 20)
        {
            put(digits[0]);
            if (k > 1)
            {
                put('.');
                for (int i = 1; i < k; ++i)
                    put(digits[i]);
            }
            put('e');
            int exponent = p - 1;
            put(exponent < 0 ? '-' : '+');
            unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
            char reversed[12];
            int count = 0;
            do
            {
                reversed[count++] = static_cast<char>('0' + magnitude % 10);
                magnitude /= 10;
            } while (magnitude != 0);
            while (count > 0)
                put(reversed[--count]);
        }
        else if (p <= 0)
        {
            put('0');
            put('.');
            for (int i = 0; i < -p; ++i)
                put('0');
            for (int i = 0; i < k; ++i)
                put(digits[i]);
        }
        else
        {
            // The point goes before digit p: "125" with 1 is 1.25. From p = k on there is none,
            // and "12" with 4 is padded to 1200.
            for (int i = 0; i < k; ++i)
            {
                if (i == p)
                    put('.');
                put(digits[i]);
            }
            for (int i = k; i < p; ++i)
                put('0');
        }
        if (fits)
        {
            *out = 0;
            result = out;
        }
    }
    Dtoa_FreeDigits(digits);
    return result;
}

char* NumberToText(char* buffer, const double* value, int32_t requestedDigits, int32_t bufferSize)
{
    // Zero or less asks for the shortest form. The 10 in the size test is what "-Infinity" and its
    // terminator take, so the fixed texts need no check of their own.
    int32_t n = requestedDigits < 0 ? 0 : requestedDigits;
    if (bufferSize < n + 10)
        return nullptr;

    uint64_t bits;
    memcpy(&bits, value, sizeof(bits));
    bool negative = (bits >> 63) != 0;
    int biased = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);

    const char* fixed = nullptr;
    if (biased == 0x7FF)
        fixed = fraction != 0 ? "NaN" : (negative ? "-Infinity" : "Infinity");
    else if (biased == 0 && fraction == 0)
        fixed = negative ? "-0" : "0";
    if (fixed != nullptr)
    {
        size_t length = strlen(fixed);
        memcpy(buffer, fixed, length + 1);
        return buffer + length;
    }

    // Normal numbers get their implied top bit back; subnormals have none and use the exponent of
    // biased 1. 1075 is the bias 1023 plus the 52 fraction bits: 1.0 gives f = 2^52 and e = -52.
    uint64_t f = biased == 0 ? fraction : (fraction | (uint64_t(1) << 52));
    int e = (biased == 0 ? 1 : biased) - 1075;
    uint32_t mantissa[2] = {static_cast<uint32_t>(f), static_cast<uint32_t>(f >> 32)};
    int32_t kind = negative ? DTOA_KIND_NEGATIVE_NORMAL : DTOA_KIND_NORMAL;
    int32_t decimalPoint = 0;
    char* end = nullptr;
    char* digits = Dtoa_Digits(&g_DtoaDoubleFormat, e, mantissa, &kind, n == 0 ? 0 : 2, n, &decimalPoint, &end);
    if (digits == nullptr)
        return nullptr;
    return Dtoa_LayoutDigits(buffer, digits, end, decimalPoint, negative, bufferSize);
}

int32_t Radix_DigitValue(int32_t character, int32_t radix)
{
    static const char lower[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    static const char upper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // The clamp keeps the loop inside the 36 characters of each table. In base 16 'f' gives 15 and
    // 'g' gives -1; a radix of 0 or less matches nothing.
    if (radix > 36)
        radix = 36;
    for (int32_t i = 0; i < radix; ++i)
    {
        if (character == lower[i] || character == upper[i])
            return i;
    }
    return -1;
}

bool Radix_IsDigit(int32_t character, int32_t radix) { return Radix_DigitValue(character, radix) >= 0; }
