#include "Files/Function/Function_String.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <locale.h>

#include "Files/Code/Code_Binder.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/VM_Error.h"
#include "Files/Support/Support_Utf8.h"
#include "Platform/MemoryManager.h"

namespace
{
// Working texts are tagged with the unit they belong to.
constexpr const char* kTag = "Files/Function/Function_Math";

// A growing text block from the memory manager, freed when it goes out of scope (argument readers
// may raise in the middle of a built-in).
class TextOut
{
  public:
    TextOut() = default;
    ~TextOut() { MemoryManager_Free(m_text); }
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;

    // The string record keeps its length in 32 bits: a longer text is refused rather than stored
    // with a wrong length.
    static constexpr uint64_t kMaxText = uint64_t(INT32_MAX);

    bool Reserve(uint64_t extra)
    {
        if (extra >= kMaxText || m_length + extra >= kMaxText)
            return false;
        const uint64_t needed = m_length + extra + 1;
        if (needed <= m_capacity)
            return true;
        uint64_t capacity = m_capacity < 64 ? 64 : m_capacity * 2;
        if (capacity < needed)
            capacity = needed;
        void* grown = MemoryManager_ReAlloc(m_text, capacity, kTag, __LINE__);
        if (grown == nullptr)
            return false;
        m_text = static_cast<char*>(grown);
        m_capacity = capacity;
        return true;
    }
    void Bytes(const char* bytes, uint64_t n)
    {
        // The bound also keeps the copy size provably sane.
        if (n == 0 || n >= kMaxText || !Reserve(n))
            return;
        memcpy(m_text + m_length, bytes, n);
        m_length += n;
        m_text[m_length] = 0;
    }
    void Byte(char c) { Bytes(&c, 1); }
    void Repeat(char c, uint64_t n)
    {
        if (n == 0 || n >= kMaxText || !Reserve(n))
            return;
        memset(m_text + m_length, c, n);
        m_length += n;
        m_text[m_length] = 0;
    }
    void CodePoint(uint32_t c);
    const char* Text() const { return m_text != nullptr ? m_text : ""; }
    char* Data() { return m_text; }
    void SetResult(RValue& result) const { SetStringValue(&result, Text()); }
    // Hands the block itself to the result: long texts are not copied a second time.
    void MoveToResult(RValue& result)
    {
        if (m_text == nullptr)
        {
            SetResult(result);
            return;
        }
        RefString* string = new RefString();
        string->m_text = m_text;
        string->m_size = int32_t(m_length);
        m_text = nullptr;
        m_length = m_capacity = 0;
        AdoptStringValue(&result, string); // the one reference
    }

  private:
    char* m_text = nullptr;
    uint64_t m_length = 0;
    uint64_t m_capacity = 0;
};

// Re-encoding of a code point: four-byte forms keep bits 0-20 only.
int EncodeCodePoint(char* out, uint32_t c)
{
    if (c < 0x80)
    {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800)
    {
        out[0] = char(0xC0 | ((c >> 6) & 0x1F));
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000)
    {
        out[0] = char(0xE0 | ((c >> 12) & 0x0F));
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | ((c >> 18) & 0x07));
    out[1] = char(0x80 | ((c >> 12) & 0x3F));
    out[2] = char(0x80 | ((c >> 6) & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
}

void TextOut::CodePoint(uint32_t c)
{
    char bytes[4];
    Bytes(bytes, uint64_t(EncodeCodePoint(bytes, c)));
}

const char* TextArg(RValue* args, int32_t index)
{
    const char* text = ArgToString(args, index);
    return text != nullptr ? text : "";
}

// Steps over up to n characters; a character cut short by the terminator ends the text. Runs of
// eight ASCII bytes are stepped over at once.
const char* Skip(const char* p, int64_t n)
{
    if (n <= 0)
        return p;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(p);
    const unsigned char* end = s + strlen(p);
    while (n > 0 && s < end)
    {
        if (n >= 8 && end - s >= 8)
        {
            uint64_t word;
            memcpy(&word, s, 8);
            if ((word & 0x8080808080808080ull) == 0)
            {
                s += 8;
                n -= 8;
                continue;
            }
        }
        // Branches rather than a table: the next position then does not wait for this load.
        const unsigned c = *s;
        if (c < 0x80)
            s += 1;
        else if ((c & 0x20) == 0)
            s += 2;
        else if (c >= 0xF0 && c <= 0xF7)
            s += 4;
        else
            s += 3;
        --n;
    }
    return reinterpret_cast<const char*>(s < end ? s : end);
}

// The character at a 1-based position, or null beyond the text.
const char* CharacterAt(const char* text, int32_t index)
{
    if (index < 1)
        index = 1;
    const char* p = Skip(text, int64_t(index) - 1);
    return *p != 0 ? p : nullptr;
}

locale_t CLocale()
{
    static locale_t s_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return s_locale;
}

// Case conversion in the locale the environment names, for this thread only: the process locale
// that other threads and the number conversions see is never touched.
void ConvertCase(RValue& result, const char* text, bool upper)
{
    locale_t environment = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
    locale_t previous = uselocale(environment != static_cast<locale_t>(nullptr) ? environment : CLocale());
    TextOut out;
    const char* p = text;
    while (*p != 0)
    {
        const wint_t c = wint_t(Utf8Decode(&p));
        wint_t converted = c;
        if (upper ? iswlower(c) : iswupper(c))
            converted = upper ? towupper(c) : towlower(c);
        out.CodePoint(uint32_t(converted));
    }
    uselocale(previous);
    if (environment != static_cast<locale_t>(nullptr))
        freelocale(environment);
    out.SetResult(result);
}

enum KeepMask
{
    KEEP_LETTERS = 1,
    KEEP_DIGITS = 2,
};

void Filter(RValue& result, const char* text, int keep)
{
    TextOut out;
    const char* p = text;
    while (*p != 0)
    {
        const uint32_t c = Utf8Decode(&p);
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (((keep & KEEP_LETTERS) != 0 && letter) || ((keep & KEEP_DIGITS) != 0 && digit))
            out.Byte(char(c));
    }
    out.SetResult(result);
}

void Replace(RValue& result, RValue* args, bool all)
{
    const char* text = TextArg(args, 0);
    const char* pattern = TextArg(args, 1);
    const char* replacement = TextArg(args, 2);
    const size_t patternLength = strlen(pattern);
    if (patternLength == 0)
    {
        SetStringValue(&result, text);
        return;
    }
    const size_t replacementLength = strlen(replacement);
    TextOut out;
    const char* p = text;
    while (*p != 0)
    {
        if (strncmp(p, pattern, patternLength) == 0)
        {
            out.Bytes(replacement, replacementLength);
            p += patternLength;
            if (!all)
            {
                out.Bytes(p, strlen(p));
                break;
            }
            continue;
        }
        out.CodePoint(Utf8Decode(&p));
    }
    out.SetResult(result);
}
// The number-valued text built-ins as plain functions of their arguments, read in order by the
// binder (a call with too few gets the reader's error for the first one missing, as the undefined
// padding of a short call gives).
double Ord(const char* text) { return double(Utf8Decode(text)); }
double StringLength(const char* text) { return double(Utf8Count(text)); }
double StringByteLength(const char* text) { return double(strlen(text)); }

double StringPos(const char* pattern, const char* text)
{
    if (*pattern == 0 || *text == 0)
        return 0.0;
    const int n = Utf8Count(pattern);
    int32_t position = 1;
    for (const char* p = text; *p != 0; Utf8Decode(&p), ++position)
        if (Utf8CompareN(p, pattern, n) == 0)
            return double(position);
    return 0.0;
}

double StringPosExt(const char* pattern, const char* text, int32_t start)
{
    if (*text == 0 || start < 0)
        return 0.0;
    const int n = Utf8Count(pattern);
    int64_t position = int64_t(start) + 1;
    for (const char* p = Skip(text, start); *p != 0; Utf8Decode(&p), ++position)
        if (Utf8CompareN(p, pattern, n) == 0)
            return double(position);
    return 0.0;
}

double StringLastPos(const char* pattern, const char* text)
{
    // Character starts are only known walking forwards: the last match seen is the first one a
    // backward search would find.
    const int n = Utf8Count(pattern);
    int32_t found = 0;
    int32_t position = 1;
    for (const char* p = text; *p != 0; Utf8Decode(&p), ++position)
        if (Utf8CompareN(p, pattern, n) == 0)
            found = position;
    return double(found);
}

double StringLastPosExt(const char* pattern, const char* text, int32_t start)
{
    const int patternCount = Utf8Count(pattern);
    const int textCount = Utf8Count(text);
    if (start < 0 || textCount < patternCount)
        return 0.0;
    int64_t first = int64_t(textCount) - patternCount + 1;
    if (start < first)
        first = start;
    if (first < 1)
        first = 1;
    int32_t found = 0;
    int32_t position = 1;
    for (const char* p = text; *p != 0 && position <= first; Utf8Decode(&p), ++position)
        if (Utf8CompareN(p, pattern, patternCount) == 0)
            found = position;
    return double(found);
}

double StringOrdAt(const char* text, int32_t index)
{
    const char* at = CharacterAt(text, index);
    return at != nullptr ? double(Utf8Decode(at)) : -1.0;
}

double StringByteAt(const char* text, int32_t at)
{
    int64_t index = at;
    const int64_t length = int64_t(strlen(text));
    if (length == 0)
        return 0.0;
    if (index < 1)
        index = 1;
    if (index > length)
        index = length;
    return double(static_cast<unsigned char>(text[index - 1]));
}

double StringCount(const char* pattern, const char* text)
{
    if (*text == 0)
        return 0.0;
    if (*pattern == 0)
        return double(strlen(text));
    // The search goes on one character after the start of each occurrence, so overlapping
    // occurrences count; restarting one byte on would land inside a multi-byte character and
    // step over the next occurrence.
    int64_t count = 0;
    for (const char* p = Utf8FindSubstring(text, pattern); p != nullptr && *p != 0;)
    {
        ++count;
        Utf8Decode(&p);
        p = Utf8FindSubstring(p, pattern);
    }
    return double(count);
}
} // namespace

const TRoutine F_Ord = BoundAsRead<Ord>;
const TRoutine F_StringLength = BoundAsRead<StringLength>;
const TRoutine F_StringByteLength = BoundAsRead<StringByteLength>;
const TRoutine F_StringPos = BoundAsRead<StringPos>;
const TRoutine F_StringPosExt = BoundAsRead<StringPosExt>;
const TRoutine F_StringLastPos = BoundAsRead<StringLastPos>;
const TRoutine F_StringLastPosExt = BoundAsRead<StringLastPosExt>;
const TRoutine F_StringOrdAt = BoundAsRead<StringOrdAt>;
const TRoutine F_StringByteAt = BoundAsRead<StringByteAt>;
const TRoutine F_StringCount = BoundAsRead<StringCount>;

void F_StringFormat(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (args[0].kind == VALUE_STRING)
    {
        AdoptStringValue(&result, args[0].pRefString);
        return;
    }
    const double value = ArgToReal(args, 0);
    int32_t total = ArgToInt32(args, 1);
    int32_t decimals = ArgToInt32(args, 2);
    if (total < 0)
        total = 0;
    if (decimals < 0)
        decimals = 0;
    // In 64 bits: total + decimals + 1 must not wrap.
    const int64_t width = decimals > 0 ? int64_t(total) + decimals + 1 : int64_t(total) + decimals;
    // The C library pads and extends digit by digit, which takes seconds for the widths a script can
    // ask for. The same text is built here from its three parts: the blanks of the field, the number
    // with at most as many decimals as a double can hold (1074; the rest are zeros), and those zeros.
    constexpr int32_t kExactDecimals = 1100;
    const bool finite = std::isfinite(value);
    const int32_t formatted = finite && decimals > kExactDecimals ? kExactDecimals : decimals;
    char format[32];
    snprintf(format, sizeof format, "%%.%df", int(formatted));
    locale_t previous = uselocale(CLocale());
    char core[1536];
    int coreLength = snprintf(core, sizeof core, format, value);
    uselocale(previous);
    if (coreLength < 0 || coreLength >= int(sizeof core))
        coreLength = 0;
    const int64_t zeros = int64_t(decimals) - formatted;
    const int64_t number = int64_t(coreLength) + zeros;
    const int64_t blanks = width > number ? width - number : 0;
    TextOut out;
    // A text the string record cannot hold (the C library's conversion fails too) stays empty.
    if (out.Reserve(uint64_t(blanks + number)))
    {
        out.Repeat(' ', uint64_t(blanks));
        out.Bytes(core, uint64_t(coreLength));
        out.Repeat('0', uint64_t(zeros));
    }
    out.MoveToResult(result);
}

void F_Chr(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const int32_t code = ArgToInt32(args, 0);
    char bytes[5] = {};
    if (code < 0x80)
        bytes[0] = char(code & 0x7F); // negative values too; 0 gives the empty text
    else
        EncodeCodePoint(bytes, uint32_t(code));
    SetStringValue(&result, bytes);
}

void F_AnsiChar(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char bytes[2] = {char(ArgToInt32(args, 0) & 0xFF), 0};
    SetStringValue(&result, bytes);
}

void F_StringCopy(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* text = TextArg(args, 0);
    int32_t index = ArgToInt32(args, 1);
    int32_t count = ArgToInt32(args, 2);
    if (index < 1)
        index = 1;
    if (count < 0)
        count = 0;
    const char* from = Skip(text, int64_t(index) - 1);
    const char* to = Skip(from, count);
    TextOut out;
    out.Bytes(from, uint64_t(to - from));
    out.SetResult(result);
}

void F_StringCharAt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* text = TextArg(args, 0);
    const char* at = CharacterAt(text, ArgToInt32(args, 1));
    char bytes[5] = {};
    if (at != nullptr)
        EncodeCodePoint(bytes, Utf8Decode(at));
    SetStringValue(&result, bytes);
}

void F_StringSetByteAt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* text = TextArg(args, 0);
    const int32_t index = ArgToInt32(args, 1);
    const int32_t byte = ArgToInt32(args, 2);
    const size_t length = strlen(text);
    if (index < 1 || size_t(index) > length)
    {
        ReportScriptError("string_set_byte_at : index beyond end of string");
        SetStringValue(&result, text); // errors suppressed: the text comes back unchanged
        return;
    }
    TextOut out;
    out.Bytes(text, length);
    // The copy is ours: a 0 byte simply ends the text there.
    if (out.Data() != nullptr)
        out.Data()[index - 1] = char(byte & 0xFF);
    out.SetResult(result);
}

void F_StringDelete(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* text = TextArg(args, 0);
    const int32_t index = ArgToInt32(args, 1);
    const int32_t count = ArgToInt32(args, 2);
    const char* at = index >= 1 ? CharacterAt(text, index) : nullptr;
    if (at == nullptr || count <= 0)
    {
        SetStringValue(&result, text);
        return;
    }
    const char* after = Skip(at, count);
    TextOut out;
    out.Bytes(text, uint64_t(at - text));
    out.Bytes(after, strlen(after));
    out.SetResult(result);
}

void F_StringInsert(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* inserted = TextArg(args, 0);
    const char* text = TextArg(args, 1);
    const int32_t index = ArgToInt32(args, 2);
    const char* point = index < 1 ? text : Skip(text, int64_t(index) - 1);
    TextOut out;
    out.Bytes(text, uint64_t(point - text));
    out.Bytes(inserted, strlen(inserted));
    out.Bytes(point, strlen(point));
    out.SetResult(result);
}

void F_StringLower(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    ConvertCase(result, TextArg(args, 0), false);
}

void F_StringUpper(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    ConvertCase(result, TextArg(args, 0), true);
}

void F_StringRepeat(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* text = TextArg(args, 0);
    const int32_t count = ArgToInt32(args, 1);
    const uint64_t length = strlen(text);
    TextOut out;
    if (count > 0 && length > 0 && out.Reserve(length * uint64_t(count)))
    {
        // Doubling copies: log2(count) block copies rather than count small ones.
        out.Bytes(text, length);
        uint64_t done = length;
        const uint64_t total = length * uint64_t(count);
        while (done < total)
        {
            const uint64_t step = done < total - done ? done : total - done;
            out.Bytes(out.Data(), step);
            done += step;
        }
    }
    out.MoveToResult(result);
}

void F_StringLetters(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    Filter(result, TextArg(args, 0), KEEP_LETTERS);
}

void F_StringDigits(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    Filter(result, TextArg(args, 0), KEEP_DIGITS);
}

void F_StringLettersDigits(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    Filter(result, TextArg(args, 0), KEEP_LETTERS | KEEP_DIGITS);
}

void F_StringReplace(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) { Replace(result, args, false); }
void F_StringReplaceAll(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) { Replace(result, args, true); }

void F_StringHashToNewline(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    char* converted = nullptr;
    const char* text;
    if ((args[0].kind & KIND_MASK) == VALUE_STRING)
        text = args[0].pRefString != nullptr ? args[0].pRefString->Get() : "";
    else
        text = converted = ValueToNewString(&args[0]);
    if (text == nullptr)
        text = "";
    TextOut out;
    uint32_t previous = 0;
    for (const char* p = text; *p != 0;)
    {
        const uint32_t c = Utf8Decode(&p);
        if (c == '#' && previous != '\\')
            out.Bytes("\r\n", 2);
        else
            out.CodePoint(c);
        previous = c;
    }
    MemoryManager_Free(converted);
    out.SetResult(result);
}

void String_RegisterBuiltins()
{
    static const BuiltinTableRow rows[] = {
        {"string_format", F_StringFormat, 3},
        {"chr", F_Chr, 1},
        {"ansi_char", F_AnsiChar, 1},
        {"ord", F_Ord, 1},
        {"string_length", F_StringLength, 1},
        {"string_byte_length", F_StringByteLength, 1},
        {"string_pos", F_StringPos, 2},
        {"string_pos_ext", F_StringPosExt, 3},
        {"string_last_pos", F_StringLastPos, 2},
        {"string_last_pos_ext", F_StringLastPosExt, 3},
        {"string_copy", F_StringCopy, 3},
        {"string_char_at", F_StringCharAt, 2},
        {"string_ord_at", F_StringOrdAt, 2},
        {"string_byte_at", F_StringByteAt, 2},
        {"string_set_byte_at", F_StringSetByteAt, 3},
        {"string_delete", F_StringDelete, 3},
        {"string_insert", F_StringInsert, 3},
        {"string_lower", F_StringLower, 1},
        {"string_upper", F_StringUpper, 1},
        {"string_repeat", F_StringRepeat, 2},
        {"string_letters", F_StringLetters, 1},
        {"string_digits", F_StringDigits, 1},
        {"string_lettersdigits", F_StringLettersDigits, 1},
        {"string_replace", F_StringReplace, 3},
        {"string_replace_all", F_StringReplaceAll, 3},
        {"string_count", F_StringCount, 2},
        {"string_hash_to_newline", F_StringHashToNewline, 1},
    };
    BuiltinRegistry_AddTable(rows);
}
