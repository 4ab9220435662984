// The engine's JSON value library: reference-counted values, a writer with fixed spacing and a
// tokenizer from zero-terminated UTF-8 text. All memory comes from the zv_* allocator.
#pragma once

#include <cstdint>

enum json_type
{
    json_type_null = 0,
    json_type_boolean = 1,
    json_type_double = 2,
    json_type_int = 3,
    json_type_object = 4,
    json_type_array = 5,
    json_type_string = 6,
};

struct printbuf
{
    char* buf;
    int bpos; // length used, excluding the terminating zero
    int size;
};

printbuf* printbuf_new();
int printbuf_memappend(printbuf* p, const char* data, int size);
void printbuf_reset(printbuf* p);
void printbuf_free(printbuf* p);

// Member table: open addressing with linear probing; entries are also linked in insertion order.
struct lh_entry
{
    void* k; // null: never used; kLhFreed: removed
    void* v;
    lh_entry* next;
    lh_entry* prev;
};

struct lh_table
{
    int size;
    int count;
    lh_entry* head;
    lh_entry* tail;
    lh_entry* table;
};

struct array_list
{
    void** array;
    int length;
    int size;
};

struct json_object;
typedef int(json_object_to_json_string_fn)(json_object* o, printbuf* pb);

// The kind decides how a value is freed, so no delete operation is stored, and the count sits
// beside the kind: a number or a boolean fills a 32-byte block of the memory manager.
struct json_object
{
    json_type o_type;
    int32_t _ref_count;
    json_object_to_json_string_fn* _to_json_string;
    printbuf* _pb;
    union
    {
        int32_t c_boolean;
        double c_double;
        int32_t c_int;
        lh_table* c_object;
        array_list* c_array;
        char* c_string;
    } o;
};

json_object* json_object_get(json_object* o);
void json_object_put(json_object* o);
json_type json_object_get_type(json_object* o);

json_object* json_object_new_null();
json_object* json_object_new_boolean(bool b);
json_object* json_object_new_int(int32_t i);
json_object* json_object_new_double(double d);
json_object* json_object_new_string(const char* s);
json_object* json_object_new_object();
json_object* json_object_new_array();

void json_object_object_add(json_object* o, const char* key, json_object* val);
json_object* json_object_object_get(json_object* o, const char* key);
lh_table* json_object_get_object(json_object* o);
int json_object_array_add(json_object* o, json_object* val);
int json_object_array_length(json_object* o);
json_object* json_object_array_get_idx(json_object* o, int idx);

bool json_object_get_boolean(json_object* o);
int32_t json_object_get_int(json_object* o);
double json_object_get_double(json_object* o);
const char* json_object_get_string(json_object* o);
const char* json_object_to_json_string(json_object* o);

// Members in insertion order: json_object_object_foreach (obj, key, val) { ... }
#define json_object_object_foreach(obj, key, val)                                                            \
    char* key = nullptr;                                                                                     \
    json_object* val = nullptr;                                                                              \
    for (lh_entry* entry_##key = json_object_get_object(obj) ? json_object_get_object(obj)->head : nullptr;  \
         entry_##key ? (key = static_cast<char*>(entry_##key->k),                                            \
                       val = static_cast<json_object*>(entry_##key->v), entry_##key)                         \
                     : nullptr;                                                                              \
         entry_##key = entry_##key->next)

enum json_tokener_error
{
    json_tokener_success = 0,
    json_tokener_continue = 1,
    json_tokener_error_depth = 2,
    json_tokener_error_parse_eof = 3,
    json_tokener_error_parse_unexpected = 4,
    json_tokener_error_parse_null = 5,
    json_tokener_error_parse_boolean = 6,
    json_tokener_error_parse_number = 7,
    json_tokener_error_parse_array = 8,
    json_tokener_error_parse_object_key_name = 9,
    json_tokener_error_parse_object_key_sep = 10,
    json_tokener_error_parse_object_value_sep = 11,
    json_tokener_error_parse_string = 12,
    json_tokener_error_parse_comment = 13,
};

extern const char* const json_tokener_errors[];

constexpr int JSON_TOKENER_MAX_DEPTH = 128;

struct json_tokener_srec
{
    int state;
    int saved_state;
    json_object* obj;
    json_object* current;
    char* obj_field_name;
};

struct json_tokener
{
    char* str;
    printbuf* pb;
    int depth;
    int is_double;
    int st_pos;
    int char_offset;
    json_tokener_error err;
    uint32_t ucs_char;
    uint32_t high_surrogate; // a \u high half waiting for its low half, or 0
    char quote_char;
    json_tokener_srec stack[JSON_TOKENER_MAX_DEPTH];
};

json_tokener* json_tokener_new();
void json_tokener_reset(json_tokener* tok);
void json_tokener_free(json_tokener* tok);

// A value, a null pointer for the literal null, or the negated error code in place of the pointer.
json_object* json_tokener_parse(const char* str);
// The value, or null for the literal null and on an error; tok->err holds the error.
json_object* json_tokener_parse_ex(json_tokener* tok, const char* str, int len);

// Whether a json_tokener_parse result is an error code rather than a value.
inline bool json_is_error(const json_object* p)
{
    return reinterpret_cast<uintptr_t>(p) > static_cast<uintptr_t>(-4000);
}
