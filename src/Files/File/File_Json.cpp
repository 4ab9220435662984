/*
 * Converts script values, ds_maps and ds_lists to JSON and back, and builds the JSON built-ins on
 * top of that. Writing recurses through Json_FromValue, which guards a container with Nest and
 * Visit before handing it to the converter for its kind; that converter calls Json_FromValue again
 * for the members. Reading has two routes that share ScalarToValue: Json_ToValue makes arrays and
 * structs, while the DsMap and DsList functions make numbered containers and mark them as nested
 * in their parent. A function that parses text owns the JSON tree and releases it with
 * json_object_put once the values are taken out.
 */
#include "Files/File/File_Json.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/VM_Error.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_JSON.h"
#include "Platform/MemoryManager.h"

namespace
{
constexpr uint32_t kAllAttributes = 7;

// Containers open in the conversion under way, and whether its too-deep log line was given.
int32_t s_nesting = 0;
bool s_tooDeepLogged = false;

// Counts one open container for as long as it lives. With kJsonMaxNesting at 127, the 127th open
// container still gets ok, and the one inside it does not and is not counted.
struct Nest
{
    bool ok;
    Nest()
    {
        ok = s_nesting < kJsonMaxNesting;
        if (ok)
            ++s_nesting;
        else if (!s_tooDeepLogged)
        {
            // Further containers that are too deep stay silent until the outermost counted one
            // closes.
            s_tooDeepLogged = true;
            ReleaseLog("json: containers nested deeper than %d levels are written as null\n", kJsonMaxNesting);
        }
    }
    ~Nest()
    {
        // A refused Nest did not raise the count, so it must not lower it either.
        if (ok && --s_nesting == 0) s_tooDeepLogged = false;
    }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;
};

// A container in the visited set while its members are converted: null when it is already there.
struct Visit
{
    const void* object;
    int32_t position = -1;
    explicit Visit(const void* o) : object(o) {}
    // Adds the object to the visited set, or returns false if it is there already. The destructor
    // takes it out again, so only cycles are cut: an array holding b twice writes b twice, while
    // an array holding itself gives [null].
    bool Enter()
    {
        if (VisitedSet_Contains(object)) return false;
        position = VisitedSet_Add(object);
        return position >= 0;
    }
    ~Visit()
    {
        // A position still at -1 means the object was not added here. Removing it anyway would
        // drop the entry of the enclosing conversion that did add it.
        if (position >= 0) VisitedSet_Remove(position, object);
    }
    Visit(const Visit&) = delete;
    Visit& operator=(const Visit&) = delete;
};

// A marked entry's container id; -1 for a payload no table index can be.
int32_t IdOf(double v)
{
    // The range is tested before the cast, because casting a NaN or an out-of-range double to
    // int32_t is undefined. Both comparisons are false for a NaN, so it gives -1.
    return v >= 0 && v < 2147483648.0 ? int32_t(v) : -1;
}

// The hex digits are the two's complement bits, so negative numbers survive the trip. Two
// 5-character marks, up to 16 digits and the terminator need 27 bytes of the 40.
json_object* Tagged64(int64_t v)
{
    char text[40];
    snprintf(text, sizeof text, "@i64@%" PRIx64 "$i64$", uint64_t(v));
    return json_object_new_string(text);
}

// Picks the plainest form that keeps the number exact: a JSON int, then a double, then tagged
// text. For example 9007199254740993 becomes 9007199254740992 as a double, fails the comparison
// and is written as "@i64@20000000000001$i64$".
json_object* FromInt64(int64_t v)
{
    if (v >= -2147483647 && v <= 2147483646) return json_object_new_int(int32_t(v));
    const double d = double(v);
    // Only a double inside the 64-bit range converts back without undefined behaviour.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && int64_t(d) == v) return json_object_new_double(d);
    return Tagged64(v);
}

// The two marks take 10 characters, so a length above 10 ensures at least one character between
// them and keeps the marks from overlapping.
bool IsTagged64(const char* s, size_t n)
{
    return n > 10 && memcmp(s, "@i64@", 5) == 0 && memcmp(s + n - 5, "$i64$", 5) == 0;
}

// For an RValue that holds nothing yet: it is made undefined before SetStringValue sees it, and a
// value already held would not be freed.
void SetText(RValue* result, const char* text)
{
    SetUndefined(result);
    SetStringValue(result, text);
}

// Scalars as both conversions give them; false for containers.
bool ScalarToValue(json_object* json, RValue* result)
{
    if (json == nullptr || json_object_get_type(json) == json_type_null)
    {
        // JSON null becomes a null pointer value, not undefined. Json_FromValue writes both kinds
        // as null, so an undefined value comes back from a round trip as a null pointer.
        SetUndefined(result);
        result->kind = VALUE_PTR;
        result->ptr = nullptr;
        return true;
    }
    switch (json_object_get_type(json))
    {
    case json_type_boolean:
        SetUndefined(result);
        SetRealValue(result, json_object_get_boolean(json) ? 1.0 : 0.0);
        return true;
    case json_type_double:
    case json_type_int:
        SetUndefined(result);
        // JSON integers become reals as well; the 64-bit kind comes back only through the tagged
        // text.
        SetRealValue(result, json_object_get_double(json));
        return true;
    case json_type_string:
    {
        const char* s = json_object_get_string(json);
        const size_t n = strlen(s);
        if (IsTagged64(s, n))
        {
            SetUndefined(result);
            result->kind = VALUE_INT64;
            // Parsing starts after the 5-character mark and stops by itself at the "$", which is
            // not a hex digit.
            result->v64 = int64_t(strtoull(s + 5, nullptr, 16));
            return true;
        }
        SetText(result, s);
        return true;
    }
    default: return false;
    }
}

// Turns v into the id of a container plus a mark saying that v owns it. The container must already
// be in its slot, since its serial is read from there.
void MarkNested(RValue* v, int32_t id, bool map)
{
    SetUndefined(v);
    SetRealValue(v, double(id));
    const uint32_t serial = map ? g_DsMaps.Get(id)->m_serial : g_DsLists.Get(id)->m_serial;
    DS_MarkValue(v, map ? KIND_NESTED_MAP : KIND_NESTED_LIST, serial);
}

// Makes a list for a nested array. It is put into its slot before the fill, because the fill can
// take more list slots for arrays inside this one.
int32_t NewListSlotFilled(json_object* array)
{
    DsLock lock;
    const int32_t id = DS_NewListSlot();
    CDS_List* list = new CDS_List();
    g_DsLists.slots[id] = list;
    DsList_FillFromJson(array, nullptr, list);
    return id;
}

// The result is made undefined first, as it may be uninitialised memory. The object is set up as a
// plain struct before members are added to it.
void MakeStruct(RValue* result)
{
    SetUndefined(result);
    SetNewObjectValue(result);
    PlainStructInit(result->pObj);
    result->pObj->m_className = "___struct___";
}
} // namespace

// ---- Script values to JSON ----

json_object* Json_FromValue(const RValue* value)
{
    // Held through the whole conversion, so it also covers the nesting count and the visited set.
    // The map and list converters take it again underneath, so it has to allow nesting.
    DsLock lock;
    const uint32_t kind = value->kind;
    // The marks are tested before the plain kind. A nested container is stored as a real number
    // with a mark, and the switch below would write just its id.
    if ((kind & KIND_NESTED_MAP) != 0)
    {
        CDS_Map* map = g_DsMaps.Get(IdOf(value->val));
        if (map == nullptr) return nullptr;
        Nest nest;
        Visit visit(map);
        // If the nesting is refused, Enter is not called. A null result stands for JSON null in
        // json-c, so the parent still gets a member.
        if (!nest.ok || !visit.Enter()) return nullptr;
        return Json_FromDsMap(map);
    }
    if ((kind & KIND_NESTED_LIST) != 0)
    {
        CDS_List* list = g_DsLists.Get(IdOf(value->val));
        if (list == nullptr) return nullptr;
        Nest nest;
        Visit visit(list);
        if (!nest.ok || !visit.Enter()) return nullptr;
        return Json_FromDsList(list);
    }
    switch (kind & KIND_MASK)
    {
    case VALUE_REAL: return json_object_new_double(value->val);
    case VALUE_STRING: return json_object_new_string(value->pRefString != nullptr ? value->pRefString->Get() : "");
    case VALUE_ARRAY:
    {
        if (value->pArray == nullptr) return nullptr;
        Nest nest;
        Visit visit(value->pArray);
        if (!nest.ok || !visit.Enter()) return nullptr;
        return Json_FromArray(value);
    }
    case VALUE_PTR:
    {
        if (value->ptr == nullptr) return json_object_new_null();
        char text[32];
        snprintf(text, sizeof text, "%p", value->ptr);
        return json_object_new_string(text);
    }
    case VALUE_UNDEFINED: return json_object_new_null();
    case VALUE_OBJECT:
    {
        if (value->pObj == nullptr) return nullptr;
        Nest nest;
        Visit visit(value->pObj);
        if (!nest.ok || !visit.Enter()) return nullptr;
        return JS_ObjectToJson(value->pObj);
    }
    case VALUE_INT32: return json_object_new_int(value->v32);
    case VALUE_INT64: return FromInt64(value->v64);
    case VALUE_BOOL: return json_object_new_boolean(value->val != 0);
    default: return nullptr;
    }
}

// Keys that are not strings are turned into text first. Two keys giving the same text leave one
// member, because json_object_object_add replaces an existing one; it also takes over the
// reference to the member.
json_object* Json_FromDsMap(CDS_Map* map)
{
    DsLock lock;
    json_object* json = json_object_new_object();
    if (json == nullptr) return nullptr;
    map->ForEach(
        [&](DsMapEntry* e)
        {
            const RValue* key = &e->key;
            json_object* member = Json_FromValue(&e->value);
            if ((key->kind & KIND_MASK) == VALUE_STRING && key->pRefString != nullptr &&
                key->pRefString->m_text != nullptr)
            {
                json_object_object_add(json, key->pRefString->m_text, member);
                return;
            }
            RValue plain;
            SetUndefined(&plain);
            // The key is copied without its nested mark, so the text is made from the plain value
            // and the map's own key stays unchanged.
            DS_CopyUnmarked(&plain, key);
            char* text = ValueToNewString(&plain);
            FreeValue(&plain);
            json_object_object_add(json, text != nullptr ? text : "", member);
            MEM_FREE(text);
        });
    return json;
}

// Elements that cannot be converted are added as null, so the ones after them keep their index.
json_object* Json_FromDsList(CDS_List* list)
{
    DsLock lock;
    json_object* json = json_object_new_array();
    if (json == nullptr) return nullptr;
    for (int32_t i = 0; i < list->Size(); ++i)
        json_object_array_add(json, Json_FromValue(list->At(i)));
    return json;
}

// Does no nesting or cycle check itself; Json_FromValue has done both before it calls this. A null
// array pointer gives an empty JSON array.
json_object* Json_FromArray(const RValue* arrayValue)
{
    json_object* json = json_object_new_array();
    if (json == nullptr) return nullptr;
    RefDynamicArrayOfRValue* array = arrayValue->pArray;
    // The length is read each time: a conversion never changes the array, but stays in bounds.
    for (int32_t i = 0; array != nullptr && i < array->m_length; ++i)
        json_object_array_add(json, Json_FromValue(&array->m_pArray[i]));
    return json;
}

// ---- JSON to script values ----

void Json_ToValue(json_object* json, RValue* result)
{
    if (ScalarToValue(json, result)) return;
    if (json_object_get_type(json) == json_type_array)
    {
        SetUndefined(result);
        RefDynamicArrayOfRValue* array = SetNewArrayValue(result);
        const int32_t n = json_object_array_length(json);
        if (!array->Resize(n)) return;
        // The new array is reachable only from here while its elements are built, so a holder
        // keeps it from being collected. The failed Resize returns before the push, which keeps
        // push and pop balanced.
        GC_PushHolder(array);
        for (int32_t i = 0; i < n && i < array->m_length; ++i)
        {
            RValue element;
            Json_ToValue(json_object_array_get_idx(json, i), &element);
            AssignValue(&array->m_pArray[i], &element);
            FreeValue(&element);
        }
        GC_PopHolders(1);
        return;
    }
    // Scalars and arrays are dealt with above, so an object is what remains.
    MakeStruct(result);
    ZVObjectBase* object = result->pObj;
    GC_PushHolder(object);
    json_object_object_foreach(json, key, member)
    {
        RValue v;
        Json_ToValue(member, &v);
        object->AddValueProperty(key, &v, kAllAttributes);
        FreeValue(&v);
    }
    GC_PopHolders(1);
}

// Containers become undefined here; the fill functions test for them first and build nested maps
// and lists instead.
void Json_ToDsValue(json_object* json, RValue* result)
{
    if (!ScalarToValue(json, result)) SetUndefined(result);
}

// json must be an object, because the member loop does not check its type. Objects inside become
// new maps and arrays become new lists, each entered as a marked id.
void DsMap_FillFromJson(json_object* json, CDS_Map* map)
{
    DsLock lock;
    json_object_object_foreach(json, key, member)
    {
        RValue k, v;
        SetText(&k, key);
        const json_type type = member != nullptr ? json_object_get_type(member) : json_type_null;
        if (type == json_type_object)
            MarkNested(&v, DsMap_NewFromJson(member), true);
        else if (type == json_type_array)
            MarkNested(&v, NewListSlotFilled(member), false);
        else
            Json_ToDsValue(member, &v);
        if (!map->Add(&k, &v) && (v.kind & (KIND_NESTED_MAP | KIND_NESTED_LIST)) != 0)
            DS_DestroyNested(&v); // not taken: the nested container would be left without an owner
        FreeValue(&k);
        FreeValue(&v);
    }
}

// With a member name, the array is looked up inside json; without one, json itself must be the
// array. Anything else leaves the list as it was.
void DsList_FillFromJson(json_object* json, const char* member, CDS_List* list)
{
    DsLock lock;
    if (member != nullptr) json = json_object_object_get(json, member);
    if (json == nullptr || json_object_get_type(json) != json_type_array) return;
    const int32_t n = json_object_array_length(json);
    for (int32_t i = 0; i < n; ++i)
    {
        json_object* element = json_object_array_get_idx(json, i);
        RValue v;
        const json_type type = element != nullptr ? json_object_get_type(element) : json_type_null;
        // A null element becomes undefined in a list, while a null member of a map becomes a null
        // pointer value.
        if (element == nullptr)
            SetUndefined(&v);
        else if (type == json_type_object)
            MarkNested(&v, DsMap_NewFromJson(element), true);
        else if (type == json_type_array)
            MarkNested(&v, NewListSlotFilled(element), false);
        else
            Json_ToDsValue(element, &v);
        list->Add(&v);
        FreeValue(&v);
    }
}

// The map is in its slot before it is filled, because nested objects take slots of their own
// during the fill.
int32_t DsMap_NewFromJson(json_object* json)
{
    DsLock lock;
    const int32_t id = DS_NewMapSlot();
    CDS_Map* map = new CDS_Map();
    g_DsMaps.slots[id] = map;
    DsMap_FillFromJson(json, map);
    return id;
}

// A missing member, or one that is not an array, still gives a valid id, of an empty list.
int32_t DsList_NewFromJson(json_object* json, const char* member)
{
    DsLock lock;
    const int32_t id = DS_NewListSlot();
    CDS_List* list = new CDS_List();
    g_DsLists.slots[id] = list;
    DsList_FillFromJson(json, member, list);
    return id;
}

int32_t DsList_NewFromJsonText(const char* text, const char* member)
{
    json_object* json = json_tokener_parse(text);
    // A failed parse can show up as an error pointer or as null, so both are tested before the
    // tree is used or released.
    if (json_is_error(json) || json == nullptr) return -1;
    const int32_t id = DsList_NewFromJson(json, member);
    json_object_put(json);
    return id;
}

// An id that names no map leaves *text untouched, so the caller must set it beforehand.
void DsMap_ToJsonText(int32_t mapId, char** text)
{
    DsLock lock;
    CDS_Map* map = g_DsMaps.Get(mapId);
    if (map == nullptr) return;
    json_object* json = Json_FromDsMap(map);
    // The printed text belongs to the JSON object, so it is duplicated before json_object_put
    // releases it.
    char* copy = StringDuplicate(json_object_to_json_string(json));
    json_object_put(json);
    MEM_FREE(*text);
    *text = copy;
}

int32_t DsMap_FromJsonText(const char* text, int32_t mapId)
{
    json_object* json = json_tokener_parse(text);
    if (json_is_error(json)) return -1;
    int32_t id = -1;
    // Only an object has members to fill a map with.
    if (json != nullptr && json_object_get_type(json) == json_type_object)
    {
        DsLock lock;
        if (mapId < 0)
            id = DsMap_NewFromJson(json);
        else if (CDS_Map* map = g_DsMaps.Get(mapId))
            DsMap_FillFromJson(json, map);
    }
    json_object_put(json);
    return id;
}

// The count is tested before the character is read, so a count of 0 reads nothing. The cast
// matters because isspace is undefined for negative char values.
const char* Text_SkipSpace(const char* text, int32_t step, int32_t count)
{
    while (count-- > 0 && *text != '\0' && isspace(static_cast<unsigned char>(*text)))
        text += step;
    return text;
}

// ---- Built-ins ----

void F_JsonEncode(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    CDS_Map* map = g_DsMaps.Get(ArgToInt32(args, 0));
    if (map == nullptr)
    {
        SetStringValue(&result, "");
        return;
    }
    json_object* json = Json_FromDsMap(map);
    SetStringValue(&result, json_object_to_json_string(json));
    json_object_put(json);
}

namespace
{
// The wrapper takes over the caller's reference to value, so releasing the wrapper releases both.
json_object* WrapAsDefault(json_object* value)
{
    json_object* object = json_object_new_object();
    json_object_object_add(object, "default", value);
    return object;
}

bool Blank(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}
} // namespace

// Makes a map from text and returns its id, or -1 for an empty string. Text in braces is parsed as
// an object and text in brackets as an array; both must really parse as that type. So "[1,2]"
// gives a map whose "default" is a nested list, and "42" gives the string "42" under "default".
void F_JsonDecode(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    std::string text;
    if ((args[0].kind & KIND_MASK) == VALUE_STRING)
    {
        const char* s = args[0].pRefString != nullptr ? args[0].pRefString->m_text : nullptr;
        if (s == nullptr || *s == '\0')
        {
            SetRealValue(&result, -1.0);
            return;
        }
        text = s;
    }
    else
    {
        // The largest double prints as 309 digits before the point, so with the sign, decimals and
        // wrapper it still fits in 400 bytes. An argument of 3.14159 gives "default" the string
        // "3.14".
        char number[400];
        snprintf(number, sizeof number, "{ \"default\" : \"%.2f\" }", ArgToReal(args, 0));
        text = number;
    }
    // A UTF-8 byte order mark would otherwise hide the opening brace from the test below.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

    // Only the indexes are trimmed; the text keeps its white space, which therefore shows up in
    // the fallback string.
    size_t first = 0, last = text.size();
    while (first < last && Blank(text[first]))
        ++first;
    while (last > first && Blank(text[last - 1]))
        --last;
    const bool object = last > first && text[first] == '{' && text[last - 1] == '}';
    const bool array = last > first && text[first] == '[' && text[last - 1] == ']';

    // A text that is not an object becomes the member "default": an array by value, anything else
    // as a string holding the text, so no text can add members of its own.
    json_object* json = nullptr;
    std::string fallback = text;
    if (object || array)
    {
        json_object* parsed = json_tokener_parse(text.c_str());
        if (json_is_error(parsed)) parsed = nullptr;
        if (object && parsed != nullptr && json_object_get_type(parsed) == json_type_object)
            json = parsed;
        else if (array && parsed != nullptr && json_object_get_type(parsed) == json_type_array)
            json = WrapAsDefault(parsed);
        else
        {
            json_object_put(parsed);
            // An array that does not parse is stored as the text of its wrapped form, still as one
            // string and not parsed again.
            if (array) fallback = "{ \"default\" : " + text + " }";
        }
    }
    if (json == nullptr) json = WrapAsDefault(json_object_new_string(fallback.c_str()));
    SetRealValue(&result, double(DsMap_NewFromJson(json)));
    json_object_put(json);
}

// A value that cannot be converted gives a null JSON pointer, which json-c prints as "null".
void F_JsonStringify(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc < 1)
    {
        ReportScriptError("json_stringify expects a parameter");
        return;
    }
    json_object* json = Json_FromValue(&args[0]);
    SetStringValue(&result, json_object_to_json_string(json));
    json_object_put(json);
}

void F_JsonParse(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc < 1 || (args[0].kind & KIND_MASK) != VALUE_STRING)
    {
        ReportScriptError("json_parse : expects a string argument");
        return;
    }
    const char* text = args[0].pRefString != nullptr ? args[0].pRefString->m_text : nullptr;
    if (text == nullptr || *text == '\0')
    {
        FreeValue(&result);
        SetUndefined(&result);
        return;
    }
    json_object* json = json_tokener_parse(text);
    if (json == nullptr || json_is_error(json))
    {
        ReportScriptError("JSON parse error");
        return;
    }
    // The value is built apart from result, which is freed only after the conversion. The final
    // assignment hands over the reference, so value is not freed here.
    RValue value;
    Json_ToValue(json, &value);
    json_object_put(json);
    FreeValue(&result);
    result = value;
}
