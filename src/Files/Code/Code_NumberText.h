// Doubles to the shortest decimal text that reads back exactly ('0.1', '123', '1e+21', '1.5e-7').
// Independent of the C locale: no library formatting is used.
#pragma once

#include <cstdint>

// The binary format handed to the digit generator.
struct DtoaFormat
{
    int32_t mantissaBits;   // 53
    int32_t minExponent;    // -1074
    int32_t maxExponent;    // 971
    int32_t rounding;       // 1: to nearest, ties to even
    int32_t suddenUnderflow; // 0
};

extern const DtoaFormat g_DtoaDoubleFormat;

enum DtoaKind : int32_t
{
    DTOA_KIND_NORMAL = 1,
    DTOA_KIND_NEGATIVE_NORMAL = 9, // normal with the sign flag (8)
};

// Writes value into buffer; requestedDigits 0 means the shortest round-trip form, n > 0 means n
// significant digits. Returns the terminating zero written, or null when the buffer is too small.
char* NumberToText(char* buffer, const double* value, int32_t requestedDigits, int32_t bufferSize);

// Decimal digits of mantissa x 2^binaryExponent (mantissa in 32-bit words, low word first).
// mode 0: shortest round-trip digits; mode 2: digitCount significant digits, correctly rounded,
// trailing zeros dropped. The value is 0.(digits) x 10^(*decimalPoint). The result is released
// with Dtoa_FreeDigits.
char* Dtoa_Digits(const DtoaFormat* format, int32_t binaryExponent, const uint32_t* mantissa, int32_t* kind,
                  int32_t mode, int32_t digitCount, int32_t* decimalPoint, char** digitsEnd);
void Dtoa_FreeDigits(char* digits);

// Lays digits and decimal point out as text and releases the digit block. Returns the terminating
// zero, or null when the text does not fit.
char* Dtoa_LayoutDigits(char* buffer, char* digits, char* digitsEnd, int32_t decimalPoint, bool negative,
                        int32_t bufferSize);

// Value of a digit of the given radix (letters of either case), or -1.
int32_t Radix_DigitValue(int32_t character, int32_t radix);
bool Radix_IsDigit(int32_t character, int32_t radix);
