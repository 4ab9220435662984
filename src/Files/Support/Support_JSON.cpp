#include "Files/Support/Support_JSON.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <locale.h>

#include "Files/Base/Common.h"
#include "Platform/MemoryManager.h"

namespace
{
// Numbers are read in the "C" locale whatever the user's LC_NUMERIC says.
locale_t CLocale()
{
    static locale_t s_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return s_locale;
}

double ReadDouble(const char* text, char** end)
{
    return strtod_l(text, end, CLocale());
}
} // namespace

// ---------------------------------------------------------------------------------------------
// printbuf

printbuf* printbuf_new()
{
    auto* p = static_cast<printbuf*>(zv_calloc(1, sizeof(printbuf)));
    if (p == nullptr) return nullptr;
    p->size = 32;
    p->bpos = 0;
    p->buf = static_cast<char*>(zv_calloc(1, static_cast<size_t>(p->size)));
    if (p->buf == nullptr)
    {
        zv_free(p);
        return nullptr;
    }
    return p;
}

int printbuf_memappend(printbuf* p, const char* data, int size)
{
    if (size <= 0) return 0;
    if (p->size <= p->bpos + size + 1)
    {
        int newSize = p->size * 2;
        if (newSize < p->bpos + size + 8) newSize = p->bpos + size + 8;
        auto* grown = static_cast<char*>(zv_realloc(p->buf, static_cast<size_t>(newSize)));
        if (grown == nullptr) return -1;
        p->buf = grown;
        p->size = newSize;
    }
    memcpy(p->buf + p->bpos, data, static_cast<size_t>(size));
    p->bpos += size;
    p->buf[p->bpos] = '\0';
    return size;
}

void printbuf_reset(printbuf* p)
{
    p->buf[0] = '\0';
    p->bpos = 0;
}

void printbuf_free(printbuf* p)
{
    if (p == nullptr) return;
    zv_free(p->buf);
    zv_free(p);
}

namespace
{
// printbuf_memappend with the common case, room to spare, inline; it grows the buffer the same way.
inline int Append(printbuf* p, const char* data, int size)
{
    if (size > 0 && p->size > p->bpos + size + 1)
    {
        memcpy(p->buf + p->bpos, data, static_cast<size_t>(size));
        p->bpos += size;
        p->buf[p->bpos] = '\0';
        return size;
    }
    return printbuf_memappend(p, data, size);
}

template <size_t N> int AppendLiteral(printbuf* pb, const char (&text)[N])
{
    return Append(pb, text, static_cast<int>(N - 1));
}

// ---------------------------------------------------------------------------------------------
// Member table

char s_lhFreed;
void* const kLhFreed = &s_lhFreed;

uint32_t lh_char_hash(const char* k)
{
    uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(k); *p != 0; ++p)
        h = h * 129 + *p + 0x9e370001u;
    return h;
}

[[noreturn]] void lh_abort(const char* text)
{
    printf("%s", text);
    fflush(stdout);
    exit(1);
}

// Every member table is the first part of its object's payload, which also holds the first
// member slots and room for the first names: a small object is one allocation, not one for its
// table and one per name. Names that do not fit, and slots past the first resize, are blocks of
// their own. The value and its payload fill one 512-byte block of the memory manager's buckets.
constexpr int kFirstMembers = 12; // eight members before the first resize
constexpr size_t kValueBlock = 512;

struct ObjectPayloadHead
{
    lh_table t;
    uint32_t namesUsed;
    lh_entry members[kFirstMembers];
};
constexpr uint32_t kNameRoom =
    static_cast<uint32_t>(kValueBlock - sizeof(json_object) - sizeof(ObjectPayloadHead));

struct ObjectPayload : ObjectPayloadHead
{
    char names[kNameRoom];
};
static_assert(sizeof(json_object) + sizeof(ObjectPayload) == kValueBlock);

inline ObjectPayload* PayloadOf(lh_table* t)
{
    return reinterpret_cast<ObjectPayload*>(t);
}

inline bool InNameRoom(lh_table* t, const void* k)
{
    const char* names = PayloadOf(t)->names;
    return k >= names && k < names + kNameRoom;
}

// A copy of the n bytes of a member's name, with its terminating zero.
char* lh_name_copy(lh_table* t, const char* text, size_t n)
{
    ObjectPayload* payload = PayloadOf(t);
    char* copy;
    if (n < kNameRoom - payload->namesUsed)
    {
        copy = payload->names + payload->namesUsed;
        payload->namesUsed += static_cast<uint32_t>(n + 1);
    }
    else
    {
        copy = static_cast<char*>(zv_malloc(n + 1));
        if (copy == nullptr) return nullptr;
    }
    memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

void lh_name_free(lh_table* t, void* k)
{
    if (!InNameRoom(t, k)) zv_free(k);
}

void lh_entries_free(lh_table* t)
{
    if (t->table != PayloadOf(t)->members) zv_free(t->table);
}

// A large tree is walked through memory that is no longer in cache: the walks below fetch the
// member table, and each next member or element, ahead of their use.
inline void PrefetchTable(const lh_table* t)
{
    for (int line = 0; line < t->size * static_cast<int>(sizeof(lh_entry)); line += 64)
        __builtin_prefetch(reinterpret_cast<const char*>(t->table) + line);
    // The first members' names and values too; the walks fetch the rest a few members ahead.
    int ahead = 0;
    for (const lh_entry* e = t->head; e != nullptr && ahead < 8; e = e->next, ++ahead)
    {
        __builtin_prefetch(e->k);
        __builtin_prefetch(e->v);
    }
}

// `ahead`: the member eight places on from the one in use, walked along with it.
inline void PrefetchMemberAhead(const lh_entry*& ahead)
{
    if (ahead == nullptr) return;
    __builtin_prefetch(ahead->k);
    __builtin_prefetch(ahead->v);
    ahead = ahead->next;
}

inline const lh_entry* MemberAhead(const lh_table* t)
{
    const lh_entry* e = t->head;
    for (int i = 0; i < 8 && e != nullptr; ++i)
        e = e->next;
    return e;
}

constexpr int PREFETCH_ELEMENTS = 8;

void lh_table_free(lh_table* t)
{
    PrefetchTable(t);
    const lh_entry* ahead = MemberAhead(t);
    for (lh_entry* e = t->head; e != nullptr; e = e->next)
    {
        PrefetchMemberAhead(ahead);
        lh_name_free(t, e->k);
        json_object_put(static_cast<json_object*>(e->v));
    }
    lh_entries_free(t);
}

void lh_table_insert_hashed(lh_table* t, void* k, void* v, uint32_t hash)
{
    uint32_t n = hash % static_cast<uint32_t>(t->size);
    while (t->table[n].k != nullptr && t->table[n].k != kLhFreed)
        n = (n + 1) % static_cast<uint32_t>(t->size);
    lh_entry* e = &t->table[n];
    e->k = k;
    e->v = v;
    e->next = nullptr;
    e->prev = t->tail;
    if (t->tail != nullptr)
        t->tail->next = e;
    else
        t->head = e;
    t->tail = e;
    t->count++;
}

void lh_table_insert_raw(lh_table* t, void* k, void* v)
{
    lh_table_insert_hashed(t, k, v, lh_char_hash(static_cast<const char*>(k)));
}

void lh_table_resize(lh_table* t, int newSize)
{
    lh_table fresh{};
    fresh.table = static_cast<lh_entry*>(zv_calloc(static_cast<size_t>(newSize), sizeof(lh_entry)));
    if (fresh.table == nullptr) lh_abort("lh_table_new: zv_calloc failed\n");
    fresh.size = newSize;
    for (lh_entry* e = t->head; e != nullptr; e = e->next)
        lh_table_insert_raw(&fresh, e->k, e->v);
    lh_entries_free(t);
    t->table = fresh.table;
    t->size = fresh.size;
    t->count = fresh.count;
    t->head = fresh.head;
    t->tail = fresh.tail;
}

void lh_table_insert(lh_table* t, void* k, void* v, uint32_t hash)
{
    if (t->count > t->size * 0.66) lh_table_resize(t, t->size * 2);
    lh_table_insert_hashed(t, k, v, hash);
}

lh_entry* lh_table_lookup_entry(lh_table* t, const char* k, uint32_t hash)
{
    uint32_t n = hash % static_cast<uint32_t>(t->size);
    for (int probes = 0; probes < t->size; ++probes)
    {
        lh_entry* e = &t->table[n];
        if (e->k == nullptr) return nullptr;
        if (e->k != kLhFreed && strcmp(static_cast<const char*>(e->k), k) == 0) return e;
        n = (n + 1) % static_cast<uint32_t>(t->size);
    }
    return nullptr;
}

void lh_table_delete_entry(lh_table* t, lh_entry* e)
{
    lh_name_free(t, e->k);
    json_object_put(static_cast<json_object*>(e->v));
    if (e->prev != nullptr)
        e->prev->next = e->next;
    else
        t->head = e->next;
    if (e->next != nullptr)
        e->next->prev = e->prev;
    else
        t->tail = e->prev;
    e->k = kLhFreed;
    e->v = nullptr;
    e->next = e->prev = nullptr;
    t->count--;
}

// ---------------------------------------------------------------------------------------------
// Element list

// Every element list is the first part of its array's payload, which also holds the first
// element slots: a small array is one allocation.
// The value and its payload fill one 256-byte block.
constexpr int kFirstElements = 26;

struct ArrayPayload
{
    array_list a;
    void* elements[kFirstElements];
};
static_assert(sizeof(json_object) + sizeof(ArrayPayload) == 256);

inline bool FirstElements(array_list* a)
{
    return a->array == reinterpret_cast<ArrayPayload*>(a)->elements;
}

void array_list_free(array_list* a)
{
    for (int i = 0; i < a->length; ++i)
    {
        if (i + PREFETCH_ELEMENTS < a->length) __builtin_prefetch(a->array[i + PREFETCH_ELEMENTS]);
        json_object_put(static_cast<json_object*>(a->array[i]));
    }
    if (!FirstElements(a)) zv_free(a->array);
}

int array_list_put_idx(array_list* a, int idx, void* v)
{
    if (idx < 0) return -1;
    if (idx >= a->size)
    {
        int newSize = a->size * 2;
        if (newSize < idx + 1) newSize = idx + 1;
        const size_t bytes = static_cast<size_t>(newSize) * sizeof(void*);
        void** grown;
        if (FirstElements(a))
        {
            grown = static_cast<void**>(zv_malloc(bytes));
            if (grown == nullptr) return -1;
            memcpy(grown, a->array, static_cast<size_t>(a->size) * sizeof(void*));
        }
        else
        {
            grown = static_cast<void**>(zv_realloc(a->array, bytes));
            if (grown == nullptr) return -1;
        }
        memset(grown + a->size, 0, static_cast<size_t>(newSize - a->size) * sizeof(void*));
        a->array = grown;
        a->size = newSize;
    }
    if (a->array[idx] != nullptr) json_object_put(static_cast<json_object*>(a->array[idx]));
    a->array[idx] = v;
    if (a->length <= idx) a->length = idx + 1;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Values and their text forms

// The bytes a written string escapes, and the terminating zero.
struct EscapedBytes
{
    bool escaped[256] = {};
    constexpr EscapedBytes()
    {
        for (int c = 0; c < 0x20; ++c)
            escaped[c] = true;
        escaped[static_cast<unsigned char>('"')] = true;
        escaped[static_cast<unsigned char>('\\')] = true;
        escaped[static_cast<unsigned char>('/')] = true;
    }
};
constexpr EscapedBytes s_escapedBytes;

// The first byte from q on that is escaped, or the terminating zero at `end`; sixteen bytes at a
// time while they lie before the end.
inline const unsigned char* NextEscaped(const unsigned char* q, const unsigned char* end)
{
    const __m128i control = _mm_set1_epi8(0x1F);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i slash = _mm_set1_epi8('/');
    while (end - q >= 16)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, control), control), _mm_cmpeq_epi8(v, quote)),
            _mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, slash)));
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0) return q + __builtin_ctz(static_cast<unsigned>(mask));
        q += 16;
    }
    while (!s_escapedBytes.escaped[*q])
        ++q;
    return q;
}

void EscapeInto(printbuf* pb, const char* s)
{
    const auto* q = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* end = q + strlen(s);
    for (;;)
    {
        const unsigned char* run = q;
        q = NextEscaped(q, end);
        Append(pb, reinterpret_cast<const char*>(run), static_cast<int>(q - run));
        const unsigned char c = *q++;
        switch (c)
        {
        case '\0':
            return;
        case '"':
            AppendLiteral(pb, "\\\"");
            break;
        case '\\':
            AppendLiteral(pb, "\\\\");
            break;
        case '/':
            AppendLiteral(pb, "\\/");
            break;
        case '\b':
            AppendLiteral(pb, "\\b");
            break;
        case '\t':
            AppendLiteral(pb, "\\t");
            break;
        case '\n':
            AppendLiteral(pb, "\\n");
            break;
        case '\r':
            AppendLiteral(pb, "\\r");
            break;
        default:
        {
            const char ubuf[6] = {
                '\\', 'u', '0', '0', "0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]};
            Append(pb, ubuf, 6);
            break;
        }
        }
    }
}

int PrintValue(json_object* o, printbuf* pb)
{
    if (o == nullptr) return AppendLiteral(pb, "null");
    return o->_to_json_string(o, pb);
}

int json_object_null_to_json_string(json_object*, printbuf* pb)
{
    return AppendLiteral(pb, "null");
}

int json_object_boolean_to_json_string(json_object* o, printbuf* pb)
{
    return o->o.c_boolean ? AppendLiteral(pb, "true") : AppendLiteral(pb, "false");
}

int json_object_int_to_json_string(json_object* o, printbuf* pb)
{
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, o->o.c_int);
    return Append(pb, buf, static_cast<int>(r.ptr - buf));
}

// "%.32g" for |d| in [1e-4, 2^53), exactly as the C library writes it. Such a double is an
// integer part below 2^53 and a fraction of at most 66 bits; the fraction's decimal digits come
// out exact, 18 at a time, and are rounded half to even at the 32nd significant digit.
__extension__ typedef unsigned __int128 Wide;

constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Exactly nine digits, leading zeros included.
inline void WriteNine(char* out, uint32_t v)
{
    out[0] = static_cast<char>('0' + v / 100000000);
    v %= 100000000;
    for (int i = 3; i >= 0; --i)
    {
        memcpy(out + 1 + i * 2, DIGIT_PAIRS + (v % 100) * 2, 2);
        v /= 100;
    }
}

// Writes the text and its end; false (nothing written) outside the range.
inline bool FormatReal32(double d, char* out, char** end, bool* point)
{
    const double a = std::fabs(d);
    if (!(a >= 1e-4 && a < 9007199254740992.0)) return false;
    uint64_t bits;
    memcpy(&bits, &a, sizeof bits);
    const uint64_t M = (bits & ((1ull << 52) - 1)) | (1ull << 52);
    const int s = 1075 - static_cast<int>(bits >> 52); // a = M / 2^s, 0 <= s <= 66
    const Wide mask = (static_cast<Wide>(1) << s) - 1;
    const auto ip = static_cast<uint64_t>(static_cast<Wide>(M) >> s);
    Wide f = static_cast<Wide>(M) & mask;
    char digits[64];
    int n = static_cast<int>(std::to_chars(digits, digits + 20, ip).ptr - digits);
    const int whole = n;
    for (int chunk = 0; chunk < 2; ++chunk)
    {
        if (f == 0)
        {
            // A short binary fraction (or none) ends here: the rest are zeros.
            memset(digits + n, '0', static_cast<size_t>(18 * (2 - chunk)));
            n += 18 * (2 - chunk);
            break;
        }
        f *= 1000000000000000000ull;
        const auto part = static_cast<uint64_t>(f >> s);
        f &= mask;
        WriteNine(digits + n, static_cast<uint32_t>(part / 1000000000));
        WriteNine(digits + n + 9, static_cast<uint32_t>(part % 1000000000));
        n += 18;
    }
    int first = 0;
    while (digits[first] == '0')
        ++first;
    const int keep = first + 32;
    bool tail = f != 0;
    for (int i = keep + 1; i < n && !tail; ++i)
        tail = digits[i] != '0';
    const char r = digits[keep];
    char* p = out;
    if (d < 0) *p++ = '-';
    if (r > '5' || (r == '5' && (tail || ((digits[keep - 1] - '0') & 1) != 0)))
    {
        int i = keep - 1;
        while (i >= 0 && digits[i] == '9')
            digits[i--] = '0';
        if (i >= 0)
            ++digits[i];
        else
            *p++ = '1'; // 99.9... rounds to 100.0...
    }
    memcpy(p, digits, static_cast<size_t>(whole));
    p += whole;
    int last = keep;
    while (last > whole && digits[last - 1] == '0')
        --last;
    *point = last > whole;
    if (*point)
    {
        *p++ = '.';
        memcpy(p, digits + whole, static_cast<size_t>(last - whole));
        p += last - whole;
    }
    *end = p;
    return true;
}

int json_object_double_to_json_string(json_object* o, printbuf* pb)
{
    double d = o->o.c_double;
    if (std::isnan(d)) return AppendLiteral(pb, "\"nan\"");
    if (std::isinf(d)) return d < 0 ? AppendLiteral(pb, "\"-infinity\"") : AppendLiteral(pb, "\"infinity\"");
    // "%.32g" as the C locale writes it, so "." is the decimal point under any locale.
    char buf[128];
    char* end;
    bool point;
    if (!FormatReal32(d, buf, &end, &point))
    {
        end = std::to_chars(buf, buf + sizeof buf - 3, d, std::chars_format::general, 32).ptr;
        point = memchr(buf, '.', static_cast<size_t>(end - buf)) != nullptr;
    }
    if (!point)
    {
        *end++ = '.';
        *end++ = '0';
    }
    return Append(pb, buf, static_cast<int>(end - buf));
}

int json_object_string_to_json_string(json_object* o, printbuf* pb)
{
    int start = pb->bpos;
    AppendLiteral(pb, "\"");
    EscapeInto(pb, o->o.c_string);
    if (AppendLiteral(pb, "\"") < 0) return -1;
    return pb->bpos - start;
}

int json_object_array_to_json_string(json_object* o, printbuf* pb)
{
    int start = pb->bpos;
    AppendLiteral(pb, "[");
    array_list* a = o->o.c_array;
    for (int i = 0; i < a->length; ++i)
    {
        if (i + PREFETCH_ELEMENTS < a->length) __builtin_prefetch(a->array[i + PREFETCH_ELEMENTS]);
        if (i == 0)
            AppendLiteral(pb, " ");
        else
            AppendLiteral(pb, ", ");
        PrintValue(static_cast<json_object*>(a->array[i]), pb);
    }
    if (AppendLiteral(pb, " ]") < 0) return -1;
    return pb->bpos - start;
}

int json_object_object_to_json_string(json_object* o, printbuf* pb)
{
    int start = pb->bpos;
    AppendLiteral(pb, "{");
    PrefetchTable(o->o.c_object);
    const lh_entry* ahead = MemberAhead(o->o.c_object);
    for (lh_entry* e = o->o.c_object->head; e != nullptr; e = e->next)
    {
        PrefetchMemberAhead(ahead);
        if (e == o->o.c_object->head)
            AppendLiteral(pb, " \"");
        else
            AppendLiteral(pb, ", \"");
        EscapeInto(pb, static_cast<const char*>(e->k));
        AppendLiteral(pb, "\": ");
        PrintValue(static_cast<json_object*>(e->v), pb);
    }
    if (AppendLiteral(pb, " }") < 0) return -1;
    return pb->bpos - start;
}

void json_object_generic_delete(json_object* o)
{
    zv_free(o);
}

// A string's text, an object's table record and an array's list record live in their value's
// own block, right after it: one allocation and one release fewer for each.
inline void* Payload(json_object* o)
{
    return o + 1;
}

void json_object_string_delete(json_object* o)
{
    if (o->o.c_string != Payload(o)) zv_free(o->o.c_string);
    zv_free(o);
}

void json_object_array_delete(json_object* o)
{
    array_list_free(o->o.c_array);
    zv_free(o);
}

void json_object_object_delete(json_object* o)
{
    lh_table_free(o->o.c_object);
    zv_free(o);
}

// A new value with `room` bytes for its payload after it; the payload is cleared when asked.
json_object* json_object_new(json_type type, json_object_to_json_string_fn* print,
                             size_t room = 0, bool clearRoom = true)
{
    auto* o = static_cast<json_object*>(clearRoom ? zv_calloc(1, sizeof(json_object) + room)
                                                  : zv_malloc(sizeof(json_object) + room));
    if (o == nullptr) return nullptr;
    if (!clearRoom) memset(o, 0, sizeof(json_object));
    o->o_type = type;
    o->_ref_count = 1;
    o->_to_json_string = print;
    return o;
}

// A string value holding the n bytes at text and a terminating zero.
json_object* NewString(const char* text, size_t n)
{
    json_object* o = json_object_new(json_type_string, json_object_string_to_json_string, n + 1, false);
    if (o == nullptr) return nullptr;
    char* copy = static_cast<char*>(Payload(o));
    memcpy(copy, text, n);
    copy[n] = '\0';
    o->o.c_string = copy;
    return o;
}
} // namespace

json_object* json_object_get(json_object* o)
{
    if (o != nullptr) o->_ref_count++;
    return o;
}

void json_object_put(json_object* o)
{
    if (o == nullptr) return;
    if (--o->_ref_count > 0) return;
    printbuf_free(o->_pb);
    switch (o->o_type)
    {
    case json_type_string:
        json_object_string_delete(o);
        break;
    case json_type_array:
        json_object_array_delete(o);
        break;
    case json_type_object:
        json_object_object_delete(o);
        break;
    default:
        json_object_generic_delete(o);
        break;
    }
}

json_type json_object_get_type(json_object* o)
{
    return o != nullptr ? o->o_type : json_type_null;
}

json_object* json_object_new_null()
{
    return json_object_new(json_type_null, json_object_null_to_json_string);
}

json_object* json_object_new_boolean(bool b)
{
    json_object* o =
        json_object_new(json_type_boolean, json_object_boolean_to_json_string);
    if (o != nullptr) o->o.c_boolean = b ? 1 : 0;
    return o;
}

json_object* json_object_new_int(int32_t i)
{
    json_object* o =
        json_object_new(json_type_int, json_object_int_to_json_string);
    if (o != nullptr) o->o.c_int = i;
    return o;
}

json_object* json_object_new_double(double d)
{
    json_object* o =
        json_object_new(json_type_double, json_object_double_to_json_string);
    if (o != nullptr) o->o.c_double = d;
    return o;
}

json_object* json_object_new_string(const char* s)
{
    if (s == nullptr) s = "";
    return NewString(s, strlen(s));
}

json_object* json_object_new_object()
{
    json_object* o =
        json_object_new(json_type_object, json_object_object_to_json_string, sizeof(ObjectPayload), false);
    if (o == nullptr) return nullptr;
    auto* payload = static_cast<ObjectPayload*>(Payload(o));
    memset(static_cast<ObjectPayloadHead*>(payload), 0, sizeof(ObjectPayloadHead)); // names need no clearing
    payload->t.table = payload->members;
    payload->t.size = kFirstMembers;
    o->o.c_object = &payload->t;
    return o;
}

json_object* json_object_new_array()
{
    json_object* o = json_object_new(json_type_array, json_object_array_to_json_string, sizeof(ArrayPayload));
    if (o == nullptr) return nullptr;
    auto* payload = static_cast<ArrayPayload*>(Payload(o));
    payload->a.size = kFirstElements;
    payload->a.array = payload->elements;
    o->o.c_array = &payload->a;
    return o;
}

void json_object_object_add(json_object* o, const char* key, json_object* val)
{
    if (o == nullptr || o->o_type != json_type_object || key == nullptr)
    {
        json_object_put(val);
        return;
    }
    lh_table* t = o->o.c_object;
    const uint32_t hash = lh_char_hash(key);
    if (lh_entry* existing = lh_table_lookup_entry(t, key, hash)) lh_table_delete_entry(t, existing);
    char* copy = lh_name_copy(t, key, strlen(key));
    if (copy == nullptr)
    {
        json_object_put(val);
        return;
    }
    lh_table_insert(t, copy, val, hash);
}

namespace
{
// json_object_object_add for the tokenizer, which hands over a key it has already copied.
void ObjectAddOwnedKey(json_object* o, char* key, json_object* val)
{
    if (o == nullptr || o->o_type != json_type_object || key == nullptr)
    {
        zv_free(key);
        json_object_put(val);
        return;
    }
    lh_table* t = o->o.c_object;
    const uint32_t hash = lh_char_hash(key);
    if (lh_entry* existing = lh_table_lookup_entry(t, key, hash)) lh_table_delete_entry(t, existing);
    lh_table_insert(t, key, val, hash);
}
} // namespace

json_object* json_object_object_get(json_object* o, const char* key)
{
    if (o == nullptr || o->o_type != json_type_object || key == nullptr) return nullptr;
    lh_entry* e = lh_table_lookup_entry(o->o.c_object, key, lh_char_hash(key));
    return e != nullptr ? static_cast<json_object*>(e->v) : nullptr;
}

lh_table* json_object_get_object(json_object* o)
{
    return (o != nullptr && o->o_type == json_type_object) ? o->o.c_object : nullptr;
}

int json_object_array_add(json_object* o, json_object* val)
{
    if (o == nullptr || o->o_type != json_type_array)
    {
        json_object_put(val);
        return -1;
    }
    return array_list_put_idx(o->o.c_array, o->o.c_array->length, val);
}

int json_object_array_length(json_object* o)
{
    return (o != nullptr && o->o_type == json_type_array) ? o->o.c_array->length : 0;
}

json_object* json_object_array_get_idx(json_object* o, int idx)
{
    if (o == nullptr || o->o_type != json_type_array || idx < 0 || idx >= o->o.c_array->length)
        return nullptr;
    return static_cast<json_object*>(o->o.c_array->array[idx]);
}

bool json_object_get_boolean(json_object* o)
{
    if (o == nullptr) return false;
    switch (o->o_type)
    {
    case json_type_boolean:
        return o->o.c_boolean != 0;
    case json_type_double:
        return o->o.c_double != 0;
    case json_type_int:
        return o->o.c_int != 0;
    case json_type_string:
        return o->o.c_string[0] != '\0';
    default:
        return false;
    }
}

int32_t json_object_get_int(json_object* o)
{
    if (o == nullptr) return 0;
    switch (o->o_type)
    {
    case json_type_boolean:
        return o->o.c_boolean;
    case json_type_int:
        return o->o.c_int;
    case json_type_double:
    {
        // Out of range and not-a-number give the x86 "integer indefinite" the engine always had.
        double d = o->o.c_double;
        if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
        return static_cast<int32_t>(d);
    }
    case json_type_string:
    {
        char* end;
        long long v = strtoll(o->o.c_string, &end, 10);
        if (end == o->o.c_string) return 0;
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
    }
    default:
        return 0;
    }
}

double json_object_get_double(json_object* o)
{
    if (o == nullptr) return 0;
    switch (o->o_type)
    {
    case json_type_boolean:
        return o->o.c_boolean;
    case json_type_int:
        return o->o.c_int;
    case json_type_double:
        return o->o.c_double;
    case json_type_string:
    {
        char* end;
        double d = ReadDouble(o->o.c_string, &end);
        return end == o->o.c_string ? 0.0 : d;
    }
    default:
        return 0;
    }
}

const char* json_object_to_json_string(json_object* o)
{
    if (o == nullptr) return "null";
    if (o->_pb == nullptr)
    {
        o->_pb = printbuf_new();
        if (o->_pb == nullptr) return nullptr;
    }
    else
    {
        printbuf_reset(o->_pb);
    }
    if (o->_to_json_string(o, o->_pb) < 0) return nullptr;
    return o->_pb->buf;
}

const char* json_object_get_string(json_object* o)
{
    if (o == nullptr) return nullptr;
    if (o->o_type == json_type_string) return o->o.c_string;
    return json_object_to_json_string(o);
}

// ---------------------------------------------------------------------------------------------
// Tokenizer: an explicit stack of levels, so nesting never recurses.

const char* const json_tokener_errors[] = {
    "success",
    "continue",
    "nesting to deep",
    "unexpected end of data",
    "unexpected character",
    "null expected",
    "boolean expected",
    "number expected",
    "array value separator ',' expected",
    "quoted object property name expected",
    "object property name separator ':' expected",
    "object value separator ',' expected",
    "invalid string sequence",
    "expected comment",
};

namespace
{
enum TokenerState
{
    ts_eatws,
    ts_start,
    ts_finish,
    ts_null,
    ts_comment_start,
    ts_comment,
    ts_comment_eol,
    ts_comment_end,
    ts_string,
    ts_string_escape,
    ts_escape_unicode,
    ts_boolean,
    ts_number,
    ts_array,
    ts_array_add,
    ts_array_sep,
    ts_object_field_start,
    ts_object_field,
    ts_object_field_end,
    ts_object_value,
    ts_object_value_add,
    ts_object_sep,
};

void ResetLevel(json_tokener* tok, int depth)
{
    json_tokener_srec& r = tok->stack[depth];
    r.state = ts_eatws;
    r.saved_state = ts_start;
    json_object_put(r.current);
    json_object_put(r.obj);
    r.current = nullptr;
    r.obj = nullptr;
    zv_free(r.obj_field_name);
    r.obj_field_name = nullptr;
}

// A container's value parses one level down; this level goes on in `resume` once it is done.
// False (the error set) when the nesting is already as deep as the stack.
inline bool EnterLevel(json_tokener* tok, int resume)
{
    if (tok->depth >= JSON_TOKENER_MAX_DEPTH - 1)
    {
        tok->err = json_tokener_error_depth;
        return false;
    }
    tok->stack[tok->depth].state = resume;
    tok->depth++;
    ResetLevel(tok, tok->depth);
    return true;
}

// After a container's element: its closing bracket ends it, a comma asks for the next element
// (parsed in `next` after white space). False (the error set) for any other character.
inline bool AfterElement(json_tokener* tok, uint32_t c, uint32_t close, int next, json_tokener_error error)
{
    json_tokener_srec& level = tok->stack[tok->depth];
    if (c == close)
        level.state = ts_finish;
    else if (c == ',')
    {
        level.saved_state = next;
        level.state = ts_eatws;
    }
    else
    {
        tok->err = error;
        return false;
    }
    return true;
}

bool IsSpace(uint32_t c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsNumberChar(uint32_t c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
}

bool AtEnd(const unsigned char* p, const unsigned char* end)
{
    return (end != nullptr && p >= end) || *p == 0;
}

// One UTF-8 character at p: its code point and how far to step. A lead byte names the sequence
// length (bit 5 clear: two bytes, bit 4 clear: three, else four); the step is the length that the
// decoded code point has in UTF-8, never more than the bytes before the text's end. A character
// from a byte of 0x80 or more is never taken as an ASCII one (so no overlong quote or bracket).
int DecodeChar(const unsigned char* p, const unsigned char* end, uint32_t* out)
{
    uint32_t b = p[0];
    if (b < 0x80)
    {
        *out = b;
        return 1;
    }
    int n;
    uint32_t cp;
    if ((b & 0x20) == 0)
    {
        n = 2;
        cp = b & 0x1F;
    }
    else if ((b & 0x10) == 0)
    {
        n = 3;
        cp = b & 0x0F;
    }
    else
    {
        n = 4;
        cp = b & 0x07;
    }
    int avail = 1;
    while (avail < n && !AtEnd(p + avail, end))
    {
        cp = (cp << 6) | (p[avail] & 0x3F);
        ++avail;
    }
    for (int i = avail; i < n; ++i)
        cp <<= 6;
    int len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (len > avail) len = avail;
    *out = cp < 0x80 ? 0x80 : cp;
    return len;
}

int HexValue(uint32_t c)
{
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

void AppendUtf8(printbuf* pb, uint32_t cp)
{
    char b[4];
    int n;
    if (cp < 0x80)
    {
        b[0] = static_cast<char>(cp);
        n = 1;
    }
    else if (cp < 0x800)
    {
        b[0] = static_cast<char>(0xC0 | (cp >> 6));
        b[1] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 2;
    }
    else if (cp < 0x10000)
    {
        b[0] = static_cast<char>(0xE0 | (cp >> 12));
        b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        b[2] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 3;
    }
    else
    {
        b[0] = static_cast<char>(0xF0 | (cp >> 18));
        b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        b[3] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 4;
    }
    printbuf_memappend(pb, b, n);
}

// A high surrogate half waits for the escape after it: a low half makes one character with it.
void FlushHighSurrogate(json_tokener* tok)
{
    if (tok->high_surrogate != 0)
    {
        AppendUtf8(tok->pb, tok->high_surrogate);
        tok->high_surrogate = 0;
    }
}

void AppendEscapedCodePoint(json_tokener* tok, uint32_t cp)
{
    if (tok->high_surrogate != 0 && cp >= 0xDC00 && cp <= 0xDFFF)
    {
        AppendUtf8(tok->pb, 0x10000 + ((tok->high_surrogate - 0xD800) << 10) + (cp - 0xDC00));
        tok->high_surrogate = 0;
        return;
    }
    FlushHighSurrogate(tok);
    if (cp >= 0xD800 && cp <= 0xDBFF)
        tok->high_surrogate = cp;
    else
        AppendUtf8(tok->pb, cp);
}

// The bytes a string's run takes without a look: not the quote, not a backslash, not the
// terminating zero, below 0x80.
struct PlainBytes
{
    bool plain[2][256] = {};
    constexpr PlainBytes()
    {
        for (int q = 0; q < 2; ++q)
            for (int c = 0; c < 256; ++c)
                plain[q][c] = c != 0 && c < 0x80 && c != '\\' && c != (q == 0 ? '"' : '\'');
    }
};
constexpr PlainBytes s_plainBytes;

// The end of a string's run from q on: up to the quote, a backslash or the end of the text, a
// byte of 0x80 or more stepping as DecodeChar steps (so it may step over a quote).
const unsigned char* ScanStringRun(const unsigned char* q, const unsigned char* end, unsigned char quote)
{
    const bool* plain = s_plainBytes.plain[quote == '"' ? 0 : 1];
    for (;;)
    {
        if (end == nullptr)
            while (plain[*q])
                ++q;
        else
            while (q < end && plain[*q])
                ++q;
        if (AtEnd(q, end) || *q == quote || *q == '\\') return q;
        if (*q < 0x80)
            ++q; // the other quote character
        else
        {
            uint32_t ignored;
            q += DecodeChar(q, end, &ignored);
        }
    }
}

char* CopyRun(const unsigned char* p, size_t n)
{
    auto* copy = static_cast<char*>(zv_malloc(n + 1));
    if (copy == nullptr) return nullptr;
    memcpy(copy, p, n);
    copy[n] = '\0';
    return copy;
}

// A string value straight from a run of the text (which holds no zero byte).
json_object* StringFromRun(const unsigned char* p, size_t n)
{
    return NewString(reinterpret_cast<const char*>(p), n);
}

// strtod in the "C" locale over exactly the run, for the texts from_chars calls out of range.
double ReadDoubleRun(printbuf* pb, const char* p, const char* q)
{
    printbuf_reset(pb);
    printbuf_memappend(pb, p, static_cast<int>(q - p));
    char* end;
    return ReadDouble(pb->buf, &end);
}

// A number read from its run of number characters in place. std::from_chars takes the same
// longest valid beginning as strtoll and strtod and gives the same correctly rounded doubles; a
// result out of range (overflow, underflow) is left to strtod, which decides those.
// The exact short form: a whole run of the shape -?d+(.d+)?([eE][+-]?d+)? with at most 15
// digits in all, and a power of ten to at most 22. The digits and the power are then exact
// doubles, so one multiply or divide gives the correctly rounded value, the double from_chars
// and strtod give. False for every other text.
bool ShortReal(const char* p, const char* q, double* out)
{
    static constexpr double POWERS[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* c = p;
    const bool negative = c < q && *c == '-';
    if (negative) ++c;
    uint64_t digits = 0;
    int count = 0;
    const char* start = c;
    for (; c < q && *c >= '0' && *c <= '9'; ++c, ++count)
        digits = digits * 10 + static_cast<uint64_t>(*c - '0');
    if (c == start) return false;
    int scale = 0;
    if (c < q && *c == '.')
    {
        const char* fraction = ++c;
        for (; c < q && *c >= '0' && *c <= '9'; ++c, ++count)
            digits = digits * 10 + static_cast<uint64_t>(*c - '0');
        if (c == fraction) return false;
        scale = -static_cast<int>(c - fraction);
    }
    if (count > 15) return false;
    if (c < q && (*c == 'e' || *c == 'E'))
    {
        ++c;
        bool minus = false;
        if (c < q && (*c == '+' || *c == '-')) minus = *c++ == '-';
        const char* exponent = c;
        int e = 0;
        for (; c < q && *c >= '0' && *c <= '9' && c - exponent < 4; ++c)
            e = e * 10 + (*c - '0');
        if (c == exponent) return false;
        scale += minus ? -e : e;
    }
    if (c != q || scale < -22 || scale > 22) return false;
    double d = static_cast<double>(digits);
    d = scale < 0 ? d / POWERS[-scale] : d * POWERS[scale];
    *out = negative ? -d : d;
    return true;
}

json_object* NumberValue(printbuf* pb, const char* p, const char* q, bool isDouble, bool* ok)
{
    *ok = true;
    double quick;
    if (isDouble && ShortReal(p, q, &quick)) return json_object_new_double(quick);
    if (!isDouble)
    {
        long long v;
        const std::from_chars_result r = std::from_chars(p, q, v);
        if (r.ec == std::errc())
        {
            if (v >= INT32_MIN && v <= INT32_MAX) return json_object_new_int(static_cast<int32_t>(v));
            return json_object_new_double(static_cast<double>(v));
        }
        if (r.ec != std::errc::result_out_of_range)
        {
            *ok = false;
            return nullptr;
        }
        // Beyond 64 bits the text itself gives the nearest double, not the clamped integer.
    }
    double d;
    const std::from_chars_result r = std::from_chars(p, q, d);
    if (r.ec == std::errc::invalid_argument)
    {
        *ok = false;
        return nullptr;
    }
    if (r.ec == std::errc::result_out_of_range) d = ReadDoubleRun(pb, p, q);
    return json_object_new_double(d);
}

// The common case in one pass: white space without comments, double-quoted strings and names
// without escapes, numbers, lower-case literals, containers without a trailing comma, not nested
// deeply. Anything else, an error included, gives up, and the state machine then parses the text
// from its start, so its values, errors, messages and offsets are the state machine's own. Each
// piece the pass takes is the piece the state machine's own runs would take.
struct FastParse
{
    const unsigned char* p;
    const unsigned char* end;
    json_tokener* tok;
    bool failed;
};

constexpr int FAST_MAX_DEPTH = 100;

inline void FastSkipSpace(FastParse& f)
{
    while (!AtEnd(f.p, f.end) && IsSpace(*f.p))
        ++f.p;
}

// The character a one-letter escape stands for; false for any other letter ("u" included).
inline bool SimpleEscape(unsigned char c, char* plain)
{
    switch (c)
    {
    case '"':
    case '\\':
    case '/': *plain = static_cast<char>(c); return true;
    case 'b': *plain = '\b'; return true;
    case 'f': *plain = '\f'; return true;
    case 'n': *plain = '\n'; return true;
    case 'r': *plain = '\r'; return true;
    case 't': *plain = '\t'; return true;
    default: return false;
    }
}

// A member name as the text gives it: the bytes stay valid until the next piece is parsed.
struct NameText
{
    const char* text;
    size_t length;
};

// The double-quoted text at f.p, moving f.p past it: a plain one is taken straight from the
// input; one with escapes is gathered in the tokenizer's buffer as ts_string and
// ts_string_escape gather it, and taken up to its first zero. A value is made of it, or a name
// is given to copy. False when the state machine must decide (an escape it refuses, the end of
// the text).
bool FastString(FastParse& f, json_object** value, NameText* key)
{
    const unsigned char* q = ScanStringRun(f.p + 1, f.end, '"');
    if (AtEnd(q, f.end)) return false;
    if (*q == '"')
    {
        const auto length = static_cast<size_t>(q - f.p - 1);
        f.p = q + 1;
        if (value == nullptr)
        {
            *key = NameText{reinterpret_cast<const char*>(q - length), length};
            return true;
        }
        *value = StringFromRun(q - length, length);
        return *value != nullptr;
    }
    json_tokener* tok = f.tok;
    printbuf* pb = tok->pb;
    printbuf_reset(pb);
    tok->high_surrogate = 0;
    const unsigned char* run = f.p + 1;
    for (;;)
    {
        if (q > run)
        {
            FlushHighSurrogate(tok);
            printbuf_memappend(pb, reinterpret_cast<const char*>(run), static_cast<int>(q - run));
        }
        if (AtEnd(q, f.end)) return false;
        if (*q == '"') break;
        ++q; // the backslash
        if (AtEnd(q, f.end)) return false;
        char plain;
        if (*q == 'u')
        {
            uint32_t cp = 0;
            for (int i = 1; i <= 4; ++i)
            {
                if (AtEnd(q + i, f.end)) return false;
                const int v = HexValue(q[i]);
                if (v < 0) return false;
                cp = (cp << 4) | static_cast<uint32_t>(v);
            }
            AppendEscapedCodePoint(tok, cp);
            q += 5;
            run = q;
            q = ScanStringRun(q, f.end, '"');
            continue;
        }
        if (!SimpleEscape(*q, &plain)) return false;
        FlushHighSurrogate(tok);
        printbuf_memappend(pb, &plain, 1);
        ++q;
        run = q;
        q = ScanStringRun(q, f.end, '"');
    }
    FlushHighSurrogate(tok);
    f.p = q + 1;
    if (value == nullptr)
    {
        *key = NameText{pb->buf, strlen(pb->buf)};
        return true;
    }
    *value = json_object_new_string(pb->buf);
    return *value != nullptr;
}

json_object* FastValue(FastParse& f, int depth);

json_object* FastGiveUp(FastParse& f, json_object* partial)
{
    json_object_put(partial);
    f.failed = true;
    return nullptr;
}

json_object* FastObject(FastParse& f, int depth)
{
    json_object* o = json_object_new_object();
    if (o == nullptr) return FastGiveUp(f, nullptr);
    ++f.p;
    FastSkipSpace(f);
    if (!AtEnd(f.p, f.end) && *f.p == '}')
    {
        ++f.p;
        return o;
    }
    if (depth >= FAST_MAX_DEPTH) return FastGiveUp(f, o);
    for (;;)
    {
        if (AtEnd(f.p, f.end) || *f.p != '"') return FastGiveUp(f, o);
        NameText name{};
        if (!FastString(f, nullptr, &name)) return FastGiveUp(f, o);
        FastSkipSpace(f);
        if (AtEnd(f.p, f.end) || *f.p != ':') return FastGiveUp(f, o);
        // Copied before the value is parsed, which may reuse the tokenizer's buffer.
        lh_table* t = o->o.c_object;
        char* key = lh_name_copy(t, name.text, name.length);
        if (key == nullptr) return FastGiveUp(f, o);
        ++f.p;
        FastSkipSpace(f);
        json_object* v = FastValue(f, depth + 1);
        if (f.failed)
        {
            lh_name_free(t, key);
            return FastGiveUp(f, o);
        }
        const uint32_t hash = lh_char_hash(key);
        if (lh_entry* existing = lh_table_lookup_entry(t, key, hash)) lh_table_delete_entry(t, existing);
        lh_table_insert(t, key, v, hash);
        FastSkipSpace(f);
        if (AtEnd(f.p, f.end)) return FastGiveUp(f, o);
        if (*f.p == '}')
        {
            ++f.p;
            return o;
        }
        if (*f.p != ',') return FastGiveUp(f, o);
        ++f.p;
        FastSkipSpace(f);
    }
}

json_object* FastArray(FastParse& f, int depth)
{
    json_object* a = json_object_new_array();
    if (a == nullptr) return FastGiveUp(f, nullptr);
    ++f.p;
    FastSkipSpace(f);
    if (!AtEnd(f.p, f.end) && *f.p == ']')
    {
        ++f.p;
        return a;
    }
    if (depth >= FAST_MAX_DEPTH) return FastGiveUp(f, a);
    for (;;)
    {
        json_object* v = FastValue(f, depth + 1);
        if (f.failed) return FastGiveUp(f, a);
        json_object_array_add(a, v);
        FastSkipSpace(f);
        if (AtEnd(f.p, f.end)) return FastGiveUp(f, a);
        if (*f.p == ']')
        {
            ++f.p;
            return a;
        }
        if (*f.p != ',') return FastGiveUp(f, a);
        ++f.p;
        FastSkipSpace(f);
    }
}

inline bool FastLiteral(FastParse& f, const char* literal)
{
    for (int i = 0; literal[i] != '\0'; ++i)
        if (AtEnd(f.p + i, f.end) || f.p[i] != static_cast<unsigned char>(literal[i])) return false;
    f.p += strlen(literal);
    return true;
}

json_object* FastValue(FastParse& f, int depth)
{
    if (AtEnd(f.p, f.end)) return FastGiveUp(f, nullptr);
    switch (*f.p)
    {
    case '"':
    {
        json_object* s = nullptr;
        if (!FastString(f, &s, nullptr)) return FastGiveUp(f, s);
        return s;
    }
    case '{':
        return FastObject(f, depth);
    case '[':
        return FastArray(f, depth);
    case 't':
        if (FastLiteral(f, "true")) return json_object_new_boolean(true);
        return FastGiveUp(f, nullptr);
    case 'f':
        if (FastLiteral(f, "false")) return json_object_new_boolean(false);
        return FastGiveUp(f, nullptr);
    case 'n':
        if (FastLiteral(f, "null")) return nullptr;
        return FastGiveUp(f, nullptr);
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
    {
        const unsigned char* q = f.p;
        bool isDouble = false;
        while (!AtEnd(q, f.end) && IsNumberChar(*q))
        {
            if (*q == '.' || *q == 'e' || *q == 'E') isDouble = true;
            ++q;
        }
        bool ok;
        json_object* n = NumberValue(f.tok->pb, reinterpret_cast<const char*>(f.p),
                                     reinterpret_cast<const char*>(q), isDouble, &ok);
        if (!ok) return FastGiveUp(f, nullptr);
        f.p = q;
        return n;
    }
    default:
        return FastGiveUp(f, nullptr);
    }
}
} // namespace

json_tokener* json_tokener_new()
{
    auto* tok = static_cast<json_tokener*>(zv_calloc(1, sizeof(json_tokener)));
    if (tok == nullptr) return nullptr;
    tok->pb = printbuf_new();
    if (tok->pb == nullptr)
    {
        zv_free(tok);
        return nullptr;
    }
    json_tokener_reset(tok);
    return tok;
}

void json_tokener_reset(json_tokener* tok)
{
    if (tok == nullptr) return;
    for (int i = tok->depth; i >= 0; --i)
        ResetLevel(tok, i);
    tok->depth = 0;
    tok->err = json_tokener_success;
    tok->high_surrogate = 0;
    tok->st_pos = 0;
    tok->char_offset = 0;
}

void json_tokener_free(json_tokener* tok)
{
    if (tok == nullptr) return;
    json_tokener_reset(tok);
    printbuf_free(tok->pb);
    zv_free(tok);
}

#define state tok->stack[tok->depth].state
#define saved_state tok->stack[tok->depth].saved_state
#define current tok->stack[tok->depth].current
#define obj tok->stack[tok->depth].obj
#define obj_field_name tok->stack[tok->depth].obj_field_name

json_object* json_tokener_parse_ex(json_tokener* tok, const char* str, int len)
{
    json_tokener_reset(tok);
    const auto* p = reinterpret_cast<const unsigned char*>(str);
    const unsigned char* end = len >= 0 ? p + len : nullptr;
    {
        FastParse f{p, end, tok, false};
        FastSkipSpace(f);
        json_object* value = FastValue(f, 0);
        if (!f.failed)
        {
            tok->err = json_tokener_success;
            tok->char_offset = static_cast<int>(f.p - p);
            return value;
        }
    }
    json_object* result = nullptr;
    printbuf* pb = tok->pb;

    for (;;)
    {
        uint32_t c = 0;
        int adv = 0;
        if (!AtEnd(p, end)) adv = DecodeChar(p, end, &c);

    redo_char:
        switch (state)
        {
        case ts_eatws:
            if (IsSpace(c)) break;
            if (c == '/')
            {
                state = ts_comment_start;
                break;
            }
            state = saved_state;
            goto redo_char;

        case ts_comment_start:
            if (c == '*')
                state = ts_comment;
            else if (c == '/')
                state = ts_comment_eol;
            else
            {
                tok->err = json_tokener_error_parse_comment;
                goto out;
            }
            break;

        case ts_comment:
            if (c == '*') state = ts_comment_end;
            break;

        case ts_comment_end:
            if (c == '/')
                state = ts_eatws;
            else if (c != '*')
                state = ts_comment;
            break;

        case ts_comment_eol:
            if (c == '\n') state = ts_eatws;
            break;

        case ts_start:
            switch (c)
            {
            case '{':
                current = json_object_new_object();
                saved_state = ts_object_field_start;
                state = ts_eatws;
                break;
            case '[':
                current = json_object_new_array();
                saved_state = ts_array;
                state = ts_eatws;
                break;
            case 'n':
            case 'N':
                state = ts_null;
                tok->st_pos = 0;
                goto redo_char;
            case '"':
            case '\'':
                state = ts_string;
                printbuf_reset(pb);
                tok->quote_char = static_cast<char>(c);
                tok->high_surrogate = 0;
                break;
            case 't':
            case 'T':
            case 'f':
            case 'F':
                state = ts_boolean;
                printbuf_reset(pb);
                tok->st_pos = 0;
                goto redo_char;
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                state = ts_number;
                printbuf_reset(pb);
                tok->is_double = 0;
                goto redo_char;
            default:
                tok->err = json_tokener_error_parse_unexpected;
                goto out;
            }
            if ((c == '{' || c == '[') && current == nullptr)
            {
                tok->err = json_tokener_error_parse_unexpected;
                goto out;
            }
            break;

        case ts_finish:
            if (tok->depth == 0)
            {
                result = current;
                current = nullptr;
                goto done;
            }
            {
                json_object* child = current;
                current = nullptr;
                ResetLevel(tok, tok->depth);
                tok->depth--;
                obj = child;
            }
            goto redo_char;

        case ts_null:
        case ts_boolean:
        {
            const char* literal;
            if (state == ts_null)
                literal = "null";
            else
            {
                if (tok->st_pos == 0) pb->buf[0] = static_cast<char>(c | 0x20);
                literal = pb->buf[0] == 't' ? "true" : "false";
            }
            if (c < 0x80 && static_cast<char>(c | 0x20) == literal[tok->st_pos] && c >= 'A')
            {
                tok->st_pos++;
                if (literal[tok->st_pos] == '\0')
                {
                    current = (state == ts_null) ? nullptr : json_object_new_boolean(literal[0] == 't');
                    state = ts_finish;
                }
                break;
            }
            tok->err = state == ts_null ? json_tokener_error_parse_null : json_tokener_error_parse_boolean;
            goto out;
        }

        case ts_string:
        case ts_object_field:
            if (c == static_cast<uint32_t>(tok->quote_char))
            {
                FlushHighSurrogate(tok);
                if (state == ts_string)
                {
                    current = json_object_new_string(pb->buf);
                    state = ts_finish;
                }
                else
                {
                    obj_field_name = zv_strdup(pb->buf);
                    saved_state = ts_object_field_end;
                    state = ts_eatws;
                }
                break;
            }
            if (c == '\\')
            {
                saved_state = state;
                state = ts_string_escape;
                break;
            }
            if (adv == 0) break;
            FlushHighSurrogate(tok);
            {
                // Take this character and every plain one after it in one run.
                const auto quote = static_cast<unsigned char>(tok->quote_char);
                const unsigned char* q = ScanStringRun(p + adv, end, quote);
                if (pb->bpos == 0 && !AtEnd(q, end) && *q == quote)
                {
                    // The whole text is one run: copied once, straight from the input.
                    if (state == ts_string)
                    {
                        current = StringFromRun(p, static_cast<size_t>(q - p));
                        state = ts_finish;
                    }
                    else
                    {
                        obj_field_name = CopyRun(p, static_cast<size_t>(q - p));
                        saved_state = ts_object_field_end;
                        state = ts_eatws;
                    }
                    adv = static_cast<int>(q + 1 - p);
                    break;
                }
                printbuf_memappend(pb, reinterpret_cast<const char*>(p), static_cast<int>(q - p));
                adv = static_cast<int>(q - p);
            }
            break;

        case ts_string_escape:
        {
            char plain = 0;
            if (c == 'u')
            {
                tok->ucs_char = 0;
                tok->st_pos = 0;
                state = ts_escape_unicode;
            }
            else if (!SimpleEscape(static_cast<unsigned char>(c), &plain))
            {
                tok->err = json_tokener_error_parse_string;
                goto out;
            }
            else
            {
                FlushHighSurrogate(tok);
                printbuf_memappend(pb, &plain, 1);
                state = saved_state;
            }
            break;
        }

        case ts_escape_unicode:
        {
            int v = HexValue(c);
            if (v < 0)
            {
                tok->err = json_tokener_error_parse_string;
                goto out;
            }
            tok->ucs_char = (tok->ucs_char << 4) | static_cast<uint32_t>(v);
            if (++tok->st_pos == 4)
            {
                AppendEscapedCodePoint(tok, tok->ucs_char);
                state = saved_state;
            }
            break;
        }

        case ts_number:
        {
            // The whole run of number characters (at least the first one), read in place; the
            // character after it is taken in ts_finish.
            const unsigned char* q = p;
            while (!AtEnd(q, end) && IsNumberChar(*q))
            {
                if (*q == '.' || *q == 'e' || *q == 'E') tok->is_double = 1;
                ++q;
            }
            bool ok;
            current = NumberValue(pb, reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(q),
                                  tok->is_double != 0, &ok);
            adv = static_cast<int>(q - p);
            state = ts_finish;
            if (!ok)
            {
                p = q;
                tok->char_offset += adv;
                tok->err = json_tokener_error_parse_number;
                goto out;
            }
            break;
        }

        case ts_array:
            if (c == ']')
            {
                state = ts_finish;
                break;
            }
            if (!EnterLevel(tok, ts_array_add)) goto out;
            goto redo_char;

        case ts_array_add:
            json_object_array_add(current, obj);
            obj = nullptr;
            saved_state = ts_array_sep;
            state = ts_eatws;
            goto redo_char;

        case ts_array_sep:
            if (!AfterElement(tok, c, ']', ts_array, json_tokener_error_parse_array)) goto out;
            break;

        case ts_object_field_start:
            if (c == '}')
                state = ts_finish;
            else if (c == '"' || c == '\'')
            {
                tok->quote_char = static_cast<char>(c);
                printbuf_reset(pb);
                tok->high_surrogate = 0;
                state = ts_object_field;
            }
            else
            {
                tok->err = json_tokener_error_parse_object_key_name;
                goto out;
            }
            break;

        case ts_object_field_end:
            if (c == ':')
            {
                saved_state = ts_object_value;
                state = ts_eatws;
            }
            else
            {
                tok->err = json_tokener_error_parse_object_key_sep;
                goto out;
            }
            break;

        case ts_object_value:
            if (!EnterLevel(tok, ts_object_value_add)) goto out;
            goto redo_char;

        case ts_object_value_add:
            ObjectAddOwnedKey(current, obj_field_name, obj);
            obj = nullptr;
            obj_field_name = nullptr;
            saved_state = ts_object_sep;
            state = ts_eatws;
            goto redo_char;

        case ts_object_sep:
            if (!AfterElement(tok, c, '}', ts_object_field_start, json_tokener_error_parse_object_value_sep))
                goto out;
            break;
        }

        if (adv == 0)
        {
            tok->err = json_tokener_error_parse_eof;
            goto out;
        }
        p += adv;
        tok->char_offset += adv;
    }

out:
    // Whatever went wrong at the end of the text, the text ended too early; a rejected number
    // text is wrong in itself.
    if (AtEnd(p, end) && tok->err != json_tokener_error_parse_number) tok->err = json_tokener_error_parse_eof;
    ReleaseLog("json_tokener_parse_ex: error %s at offset %d\n", json_tokener_errors[tok->err],
               tok->char_offset);
    {
        json_tokener_error err = tok->err;
        json_tokener_reset(tok);
        tok->err = err;
    }
    return nullptr;

done:
    tok->err = json_tokener_success;
    {
        int offset = tok->char_offset;
        json_tokener_reset(tok);
        tok->char_offset = offset;
    }
    return result;
}

#undef state
#undef saved_state
#undef current
#undef obj
#undef obj_field_name

json_object* json_tokener_parse(const char* str)
{
    json_tokener* tok = json_tokener_new();
    if (tok == nullptr)
        return reinterpret_cast<json_object*>(-static_cast<intptr_t>(json_tokener_error_parse_eof));
    json_object* o = json_tokener_parse_ex(tok, str, -1);
    if (tok->err != json_tokener_success)
        o = reinterpret_cast<json_object*>(-static_cast<intptr_t>(tok->err));
    json_tokener_free(tok);
    return o;
}
