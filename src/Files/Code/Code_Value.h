// The script value: a 16-byte record shared by the interpreter, objects, arrays and built-ins,
// and the reference-counted immutable string it points to.
#pragma once

#include <cstddef>
#include <cstdint>

class ZVObjectBase;
class RefDynamicArrayOfRValue;

enum RValueKind : uint32_t
{
    VALUE_REAL = 0,
    VALUE_STRING = 1,
    VALUE_ARRAY = 2,
    VALUE_PTR = 3,
    VALUE_VEC3 = 4,
    VALUE_UNDEFINED = 5,
    VALUE_OBJECT = 6,
    VALUE_INT32 = 7,
    VALUE_VEC4 = 8,
    VALUE_VEC44 = 9,
    VALUE_INT64 = 10,
    VALUE_ACCESSOR = 11,
    VALUE_NULL = 12,
    VALUE_BOOL = 13,
    VALUE_ITERATOR = 14,
    VALUE_UNSET = 0x00FFFFFF,
};

// Readers mask the kind word: ds_map/ds_list cells carry nesting marks in the top bits.
constexpr uint32_t KIND_MASK = 0x00FFFFFF;
constexpr uint32_t KIND_NESTED_LIST = 0x40000000;
constexpr uint32_t KIND_NESTED_MAP = 0x80000000;

// On a ptr value: the value owns its target (a ZVObjectBase subclass) and destroys it when freed.
constexpr uint32_t VALUE_FLAG_OWNED_PTR = 8;

// Strings, arrays and objects hold a reference. Unset (low bits 31) and accessors do not.
constexpr uint32_t REFERENCE_KIND_MASK = 0x46;
inline bool KindHoldsReference(uint32_t kind) { return ((REFERENCE_KIND_MASK >> (kind & 31)) & 1) != 0; }
// Of a masked kind: only strings, arrays and pointers give FreeValue anything to do.
inline bool KindNeedsFree(uint32_t kind) { return kind == VALUE_STRING || kind == VALUE_ARRAY || kind == VALUE_PTR; }

// Shared immutable text. Allocated with operator new (zero-filled); starts with one reference.
struct RefString
{
    char* m_text;        // owned, NUL-terminated UTF-8; may be null (reads as "")
    int32_t m_refCount;  // values sharing this record
    int32_t m_size;      // byte length without the terminator

    const char* Get() const { return m_text != nullptr ? m_text : ""; }
    // Drops one reference; the last one frees the text and the record.
    void Release();
};

struct RValue
{
    union
    {
        double val;                        // real, bool
        int32_t v32;                       // int32 (low 4 bytes)
        int64_t v64;                       // int64
        void* ptr;                         // ptr
        RefString* pRefString;             // string
        RefDynamicArrayOfRValue* pArray;   // array
        ZVObjectBase* pObj;                // object, accessor
    };
    uint32_t flags;
    uint32_t kind;
};

static_assert(sizeof(RefString) == 16, "RefString layout");
static_assert(sizeof(RValue) == 16, "RValue is handed to native extensions: 16 bytes");
static_assert(offsetof(RValue, val) == 0 && offsetof(RValue, ptr) == 0, "payload first");
static_assert(offsetof(RValue, flags) == 8, "flags at 8");
static_assert(offsetof(RValue, kind) == 12, "kind at 12");

// Payload 0, flags 0, kind undefined, written together.
inline void SetUndefined(RValue* value)
{
    value->v64 = 0;
    value->flags = 0;
    value->kind = VALUE_UNDEFINED;
}

// Releases what the value owns; the kind word is left as it was.
void FreeValue(RValue* value);
// The value released and made the real d.
inline void SetRealValue(RValue* value, double d)
{
    FreeValue(value);
    value->val = d;
    value->flags = 0;
    value->kind = VALUE_REAL;
}
// The reference part of a copy: the caller has set kind and flags; source kind holds a reference.
void CopyValue(RValue* dest, const RValue* source);
// Full copy: frees dest, then copies kind, flags and payload with its reference. Self-assignment is a no-op.
void AssignValue(RValue* dest, const RValue* source);
// value becomes a new string with a copy of text (null text: a record with no text, read as "").
// text may be the value's own string: the copy is made first.
void SetStringValue(RValue* value, const char* text);
// As SetStringValue for a value that holds nothing yet; nothing freed, flags untouched.
void InitStringValue(RValue* value, const char* text);
// value becomes a string sharing the given record (may be null); the record gains a reference.
void AdoptStringValue(RValue* value, RefString* string);
// For a value that holds nothing yet: a new plain struct.
void SetNewObjectValue(RValue* value);
// For a value that holds nothing yet: a new method object; the caller fills in function and self.
void SetMethodValue(RValue* value);
// Copy of a NUL-terminated text from the memory manager; null gives null.
char* StringDuplicate(const char* text);
