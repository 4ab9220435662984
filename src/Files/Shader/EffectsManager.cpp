// The effects manager: descriptions from FEDS, "_info" globals or the name, effect instances and
// their hosts, parameters, the per-frame step and the room hooks.
#include "Files/Shader/EffectsManager.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/File/File_Json.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Collision_Main.h"
#include "Files/Room/Draw/Room_Draw.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_Data.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Bytes.h"
#include "Files/Support/Support_JSON.h"

namespace
{
// Properties written with these attributes can be listed, redefined and assigned like ordinary
// script variables.
constexpr uint32_t kAllAttributes = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;

// The state shared by the functions in the EffectsManager namespace. The registry owns the
// descriptions while an EffectInstance keeps a plain pointer to its own, so a description has to
// outlive the instances made from it.
struct Manager
{
    std::unordered_map<std::string, std::unique_ptr<EffectDescription>> registry;
    // Kept in the root container while set. It serves as self and other when an effect's
    // constructor script runs, so Init makes it before any layer effect.
    CInstance* owner = nullptr;
    // Advanced at the end of Effects_Step. Instances compare it with their last stepped frame, and
    // pool entries with the frame of their release.
    int32_t frame = 0;
    // Holds surfaces in use as well as idle ones waiting for reuse; the inUse flag tells them
    // apart.
    std::vector<TempSurface> pool;
    bool initialised = false;
};
// The function-local static is built on first use, so a call from another static initialiser still
// finds it constructed.
Manager& M()
{
    static Manager s_manager;
    return s_manager;
}
// The last id handed out, so the first instance gets 1. After INT32_MAX the next id is 0, and from
// there ids may repeat.
int32_t s_nextEffectId = 0;

// Needs no length check: strncmp stops at the end of a shorter text, so "eff" simply does not
// match "effect_".
bool StartsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Bytes one value takes in EffectValues::bytes. Samplers give 0 because their values are strings,
// kept in texts and textPointers instead.
int32_t EntrySize(int32_t type)
{
    switch (type)
    {
    case EFFECT_PARAM_FLOAT:
    case EFFECT_PARAM_INT: return 4;
    case EFFECT_PARAM_BOOL: return 1;
    default: return 0;
    }
}

// Reads one JSON-made value into entry i by the parameter's type; convertAll false leaves every
// type but float and int zero (min and max).
void ConvertEntry(EffectValues* values, int32_t i, RValue* value, bool convertAll)
{
    switch (values->type)
    {
    case EFFECT_PARAM_FLOAT:
    {
        const float f = ArgToFloat(value, 0);
        // Entry i starts at byte 4 * i, so entry 3 fills bytes 12 to 15. Copying with memcpy
        // avoids reading or writing a number through a pointer into a byte buffer.
        memcpy(values->bytes.data() + 4 * size_t(i), &f, 4);
        break;
    }
    case EFFECT_PARAM_INT:
    {
        const int32_t n = ArgToInt32(value, 0);
        memcpy(values->bytes.data() + 4 * size_t(i), &n, 4);
        break;
    }
    case EFFECT_PARAM_BOOL:
        if (convertAll) values->bytes[size_t(i)] = ArgToBool(value, 0) ? 1 : 0;
        break;
    case EFFECT_PARAM_SAMPLER:
        if (convertAll)
        {
            const char* text = ArgToString(value, 0);
            values->texts[size_t(i)] = text != nullptr ? text : "";
            // Points into the string stored just above, so the pointer has to be taken again
            // whenever texts[i] is assigned or texts is resized.
            values->textPointers[size_t(i)] = values->texts[size_t(i)].c_str();
        }
        break;
    default: break;
    }
}

// The default, min or max buffer of a parameter (see the description reader's rules).
void ReadValues(ZVObjectBase* object, const char* firstKey, const char* secondKey, const EffectParameterDesc& p,
                EffectValues* out, bool convertAll)
{
    RValue first, second;
    SetUndefined(&first);
    JS_GetOwnProperty(object, &first, firstKey);
    if (secondKey != nullptr)
        JS_GetOwnProperty(object, &second, secondKey);
    else
        SetUndefined(&second);
    const int32_t n = p.ValueCount();
    // An array under the first key wins over one under the second: with "defaults" [1, 2] and
    // "default" [3], the values are 1 and 2.
    RValue* array = (first.kind & KIND_MASK) == VALUE_ARRAY    ? &first
                    : (second.kind & KIND_MASK) == VALUE_ARRAY ? &second
                                                               : nullptr;
    if (array != nullptr)
    {
        // Allocate zeroes the buffer first, so a short array leaves zeros behind it: [1, 0.5] for
        // four floats gives 1, 0.5, 0, 0. Entries beyond n are ignored.
        out->Allocate(p.type, n);
        const int32_t length = array->pArray != nullptr ? array->pArray->m_length : 0;
        for (int32_t i = 0; i < std::min(length, n); ++i) ConvertEntry(out, i, &array->pArray->m_pArray[i], convertAll);
        return;
    }
    // A plain value can stand only for a parameter with one element and no array size. For any
    // other shape without an array nothing is allocated and present stays as it was.
    if (p.elements == 1 && p.arraySize == 0)
    {
        // A single value is looked up in the other order: "default" before "defaults".
        RValue* single = secondKey == nullptr || (second.kind & KIND_MASK) == VALUE_UNSET ? &first : &second;
        // Allocated even when neither key is set. The entry then stays zero but counts as present,
        // so CreateEffect still writes 0 to the host, or -1 for a sampler, whose text pointer is
        // null.
        out->Allocate(p.type, 1);
        if ((single->kind & KIND_MASK) != VALUE_UNSET) ConvertEntry(out, 0, single, convertAll);
    }
}

// An unset member counts as 0; a member of another kind goes through the usual argument
// conversion.
int32_t IntMember(ZVObjectBase* object, const char* key)
{
    RValue v;
    JS_GetOwnProperty(object, &v, key);
    return (v.kind & KIND_MASK) == VALUE_UNSET ? 0 : ArgToInt32(&v, 0);
}

// Returns false and leaves *out alone when the member is not a string, so the caller's earlier
// text stands. A string value without text gives "" and true.
bool StringMember(ZVObjectBase* object, const char* key, std::string* out)
{
    RValue v;
    JS_GetOwnProperty(object, &v, key);
    if ((v.kind & KIND_MASK) != VALUE_STRING) return false;
    *out = v.pRefString != nullptr ? v.pRefString->Get() : "";
    return true;
}

// The type and both counts have to be settled before ReadValues runs, because they decide the
// entry size, the number of values and whether a single value is accepted.
void ParseParameter(ZVObjectBase* object, EffectParameterDesc* p)
{
    StringMember(object, "name", &p->name);
    StringMember(object, "displayname", &p->displayName);
    std::string type;
    StringMember(object, "type", &type);
    p->type = type == "float" ? EFFECT_PARAM_FLOAT
              : type == "int" ? EFFECT_PARAM_INT
              : type == "bool" ? EFFECT_PARAM_BOOL
              : type == "sampler" ? EFFECT_PARAM_SAMPLER
                                  : EFFECT_PARAM_OTHER;
    // The product with arraysize is checked below in 64 bits against 1 << 20, which is 1048576.
    // Four elements with an array size of 300000 make 1200000, so both counts become 0.
    p->elements = IntMember(object, "elements");
    p->arraySize = IntMember(object, "arraysize");
    // Negative counts from the text would size nothing sensible: they give no values.
    if (p->elements < 0 || p->arraySize < 0 || int64_t(p->elements) * std::max(p->arraySize, 1) > (1 << 20))
        p->elements = p->arraySize = 0;
    ReadValues(object, "defaults", "default", *p, &p->defaults, true);
    // Limits are read for numbers only; for the other types min and max are never allocated here.
    if (p->type == EFFECT_PARAM_FLOAT || p->type == EFFECT_PARAM_INT)
    {
        ReadValues(object, "min", nullptr, *p, &p->min, false);
        ReadValues(object, "max", nullptr, *p, &p->max, false);
    }
    std::string options;
    if (p->type == EFFECT_PARAM_SAMPLER && StringMember(object, "options", &options))
    {
        size_t start = 0;
        // For "repeat|filter" the first word ends at 6 and the next starts at 7; the second ends
        // at 13, start becomes 14 and the loop stops. Words are compared exactly, so a space
        // beside the bar prevents a match.
        while (start <= options.size())
        {
            size_t bar = options.find('|', start);
            if (bar == std::string::npos) bar = options.size();
            const std::string word = options.substr(start, bar - start);
            if (word == "repeat") p->repeat = true;
            if (word == "filter") p->filter = true;
            start = bar + 1;
        }
    }
}

// Gives null for a null pointer and for a value of any other kind, so callers can pass unchecked
// cells.
ZVObjectBase* ObjectOf(const RValue* value)
{
    return value != nullptr && (value->kind & KIND_MASK) == VALUE_OBJECT ? value->pObj : nullptr;
}

bool IsMethod(const RValue* value)
{
    ZVObjectBase* object = ObjectOf(value);
    return object != nullptr && object->m_kind == OBJECT_KIND_METHOD;
}

// A struct host's "@@Dispose@@": its own "cleanup", when it has one.
void DisposeScriptHost(RValue& result, CInstance* self, CInstance*, int32_t, RValue*)
{
    SetUndefined(&result);
    // Set before the call because Object_CallMethod leaves the result untouched when the host has
    // no "cleanup", and FreeValue runs on it either way.
    RValue ignored;
    SetUndefined(&ignored);
    Object_CallMethod(reinterpret_cast<ZVObjectBase*>(self), "cleanup", 0, nullptr, &ignored);
    FreeValue(&ignored);
}

// The barrier follows the store and tells the collector about the new reference from the object to
// the function. The caller has to keep the object alive, as CreateEffect does with a hold.
void AddMethod(ZVObjectBase* object, const char* name, TRoutine function, int32_t length)
{
    RValue method;
    SetUndefined(&method);
    JS_MakeNativeFunction(&method, function, length, false);
    object->AddValueProperty(name, &method, kAllAttributes);
    ObjectWriteBarrier(object, method.pObj);
}

// One value of step 3 of a raw parameter write.
void RawEntry(RValue* cell, int32_t type, const void* values, int32_t i)
{
    // values has the layout that EffectValues::Raw returns: packed 4-byte numbers, one byte per
    // bool, or a table of string pointers for samplers.
    switch (type)
    {
    case EFFECT_PARAM_FLOAT:
    {
        float f;
        memcpy(&f, static_cast<const uint8_t*>(values) + 4 * size_t(i), 4);
        // Widening to double keeps the float's own rounding: 0.1f arrives in script as about
        // 0.10000000149, not 0.1.
        SetRealValue(cell, double(f));
        break;
    }
    case EFFECT_PARAM_INT:
    {
        int32_t n;
        memcpy(&n, static_cast<const uint8_t*>(values) + 4 * size_t(i), 4);
        // Clearing v64 before writing v32 leaves no old bits in the rest of the cell.
        cell->v64 = 0;
        cell->v32 = n;
        cell->flags = 0;
        cell->kind = VALUE_INT32;
        break;
    }
    case EFFECT_PARAM_BOOL:
        cell->v64 = 0;
        // Bools reach the host as the integers 0 and 1; a byte of any other non-zero value also
        // becomes 1.
        cell->v32 = static_cast<const uint8_t*>(values)[i] != 0 ? 1 : 0;
        cell->flags = 0;
        cell->kind = VALUE_INT32;
        break;
    case EFFECT_PARAM_SAMPLER:
    {
        const char* name = static_cast<const char* const*>(values)[i];
        cell->v64 = 0;
        // The sprite name is resolved at the time of the write, so the host holds an index, not a
        // name. A null name gives -1.
        cell->v32 = name != nullptr ? Sprite_Find(name) : -1;
        cell->flags = 0;
        cell->kind = VALUE_INT32;
        break;
    }
    default: break;
    }
}

void SetInt32Value(RValue* v, int32_t n)
{
    v->v64 = 0;
    v->v32 = n;
    v->flags = 0;
    v->kind = VALUE_INT32;
}

// Integers refer to no collected object, so unlike the array and object stores this one needs no
// write barrier.
void SetHostInt(ZVObjectBase* host, const char* name, int32_t n)
{
    RValue v;
    SetInt32Value(&v, n);
    host->AddValueProperty(name, &v, kAllAttributes);
}

EffectInstance* AsEffectInstance(const RValue* value)
{
    return Value_IsEffectInstance(value) ? static_cast<EffectInstance*>(value->pObj) : nullptr;
}

// Both steps are needed: the layer holds the instance, and the room's list of effect layer ids is
// what the step, the room hooks and Shutdown walk. A layer missing from that list would never be
// stepped.
void SetLayerEffect(CRoom* room, CLayer* layer, EffectInstance* instance)
{
    RValue v;
    SetUndefined(&v);
    v.kind = VALUE_OBJECT;
    v.pObj = instance;
    layer->SetEffect(&v);
    room->AddEffectLayer(layer->m_id);
}
} // namespace

// ---- Values ----

void EffectValues::Allocate(int32_t t, int32_t n)
{
    type = t;
    count = n;
    present = true;
    // Starts all entries at zero. For samplers the entry size is 0, so this buffer is empty and
    // the two vectors below carry the values.
    bytes.assign(size_t(EntrySize(t)) * size_t(n), 0);
    if (t == EFFECT_PARAM_SAMPLER)
    {
        texts.assign(size_t(n), std::string());
        // Entries stay null until ConvertEntry fills them, and RawEntry turns a null into sprite
        // -1.
        textPointers.assign(size_t(n), nullptr);
    }
}

const void* EffectValues::Raw() const
{
    // Null means no values were read, and SetParameter does nothing when given null.
    if (!present) return nullptr;
    return type == EFFECT_PARAM_SAMPLER ? static_cast<const void*>(textPointers.data()) : bytes.data();
}

bool EffectDescription::Parse(const char* text)
{
    // False is returned for null text or a JSON error only. Valid JSON that is not a struct
    // returns true with the fields as they were.
    if (text == nullptr) return false;
    json_object* json = json_tokener_parse(text);
    if (json_is_error(json)) return false;
    // The literal null is JSON too, but no object: the description stays empty.
    if (json == nullptr) return true;
    RValue value;
    SetUndefined(&value);
    Json_ToValue(json, &value);
    // The script value now stands on its own, so the parsed tree is dropped here, before any of
    // the returns below.
    json_object_put(json);
    ZVObjectBase* object = ObjectOf(&value);
    if (object == nullptr || object->m_kind != OBJECT_KIND_STRUCT)
    {
        FreeValue(&value);
        return true;
    }
    // Only this local refers to the struct, so it is held against collection while its members are
    // read. Each path from here on has to reach the matching release.
    GC_HoldValue(&value);
    hasName = StringMember(object, "name", &name);
    StringMember(object, "displayname", &displayName);
    std::string type;
    const bool typed = StringMember(object, "type", &type);
    if (typed && type == "effect")
    {
        kind = EFFECT_KIND_EFFECT;
        // An effect runs the script of its own name, while a filter uses the shader with "_shader"
        // appended: "_filter_blur" leads to "_filter_blur_shader". A missing or unknown type gives
        // EFFECT_KIND_NONE, for which CreateEffect makes nothing.
        targetName = name;
    }
    else
    {
        kind = typed && type == "filter" ? EFFECT_KIND_FILTER : EFFECT_KIND_NONE;
        targetName = name + "_shader";
    }
    RValue list;
    JS_GetOwnProperty(object, &list, "parameters");
    if ((list.kind & KIND_MASK) == VALUE_ARRAY && list.pArray != nullptr)
    {
        // Room for the whole list is made first, so emplace_back does not move earlier parameters,
        // whose sampler pointers refer to their own strings.
        parameters.reserve(size_t(list.pArray->m_length));
        for (int32_t i = 0; i < list.pArray->m_length; ++i)
        {
            ZVObjectBase* element = ObjectOf(&list.pArray->m_pArray[i]);
            // A bad element is logged and skipped, and the ones after it are still read. The log
            // can use the name because it was read before the list.
            if (element == nullptr || element->m_kind != OBJECT_KIND_STRUCT)
            {
                ReleaseLog("Malformed parameter in filter/effect %s\n", name.c_str());
                continue;
            }
            parameters.emplace_back();
            ParseParameter(element, &parameters.back());
        }
    }
    GC_ReleaseValue(&value);
    FreeValue(&value);
    return true;
}

// ---- Effect instances ----

EffectInstance::EffectInstance(ZVObjectBase* host, EffectDescription* description)
{
    Init(0, VALUE_UNSET);
    GC_RegisterObject(this);
    m_kind = OBJECT_KIND_EFFECT_INSTANCE;
    m_className = "EffectInstance";
    m_getOwnProperty = JS_GetOwnProperty;
    m_host = host;
    // The host is referenced by a plain member, not by a slot, so the barrier has to be issued by
    // hand here.
    if (host != nullptr) ObjectWriteBarrier(this, host);
    m_description = description;
    // Ids run 1, 2, 3 and so on. The test before the addition avoids signed overflow at INT32_MAX.
    s_nextEffectId = s_nextEffectId == INT32_MAX ? 0 : s_nextEffectId + 1;
    m_id = s_nextEffectId;
}

bool EffectInstance::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZVObjectBase::Mark(bitmap, bitCount)) return false;
    // The base class does not know m_host, so without this mark the collector could free a host
    // whose only reference is its effect instance.
    if (m_host != nullptr) GC_MarkObject(m_host, false);
    return true;
}

void EffectInstance::Free(bool keepSmallMap)
{
    ClearWeakRefs();
    FreeSlots(keepSmallMap, nullptr);
    // The object is gone after this, so no member may be touched later in the function.
    delete this;
}

void EffectInstance::FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list)
{
    // Passes the caller's release list on to FreeSlots, where Free passes null.
    FreeSlots(keepSmallMap, list);
    delete this;
}

void EffectInstance::ClearWeakRefs()
{
    // The pointer is dropped without freeing the host. The methods below test m_host first and do
    // nothing once it is null.
    m_host = nullptr;
    ZVObjectBase::ClearWeakRefs();
}

// Writes raw values to the host under the given name without consulting the description, unlike
// SetParameterValue. A single value is stored plain; four floats become an array of four reals.
void EffectInstance::SetParameter(const char* name, int32_t type, int32_t n, const void* values)
{
    if (m_host == nullptr || name == nullptr || values == nullptr) return;
    RValue value;
    SetUndefined(&value);
    if (n < 2)
        RawEntry(&value, type, values, 0);
    else
    {
        RefDynamicArrayOfRValue* array = SetNewArrayValue(&value);
        array->Resize(n);
        if (type != EFFECT_PARAM_OTHER)
            for (int32_t i = 0; i < n; ++i) RawEntry(&array->m_pArray[i], type, values, i);
    }
    m_host->AddValueProperty(name, &value, kAllAttributes);
    // Only the array is a collected object here; the plain values RawEntry makes are numbers and
    // need no barrier.
    if ((value.kind & KIND_MASK) == VALUE_ARRAY) ObjectWriteBarrier(m_host, value.pArray);
    FreeValue(&value);
}

// Returns the host's live cell, so a write through it changes what the effect sees. Names not in
// the description give null, even when the host has such a variable.
RValue* EffectInstance::GetParameter(const char* name)
{
    if (m_host == nullptr || m_description == nullptr || name == nullptr) return nullptr;
    for (const EffectParameterDesc& p : m_description->parameters)
    {
        if (p.name != name) continue;
        RValue* cell = m_host->GetOrAddSlotByName(name);
        // A slot just added may be unset; callers get undefined instead, which is an ordinary
        // script value.
        if ((cell->kind & KIND_MASK) == VALUE_UNSET) SetUndefined(cell);
        return cell;
    }
    return nullptr;
}

bool EffectInstance::GetParameters(RValue* out)
{
    // With nothing to list, out is left untouched and the caller has to go by the return value.
    if (m_host == nullptr || m_description == nullptr || m_description->parameters.empty()) return false;
    SetNewObjectValue(out);
    ZVObjectBase* object = out->pObj;
    object->m_className = "EffectParameterObject";
    // The new object is held while properties are added, since nothing else need refer to it yet.
    GC_HoldValue(out);
    for (const EffectParameterDesc& p : m_description->parameters)
    {
        RValue v;
        JS_GetOwnProperty(m_host, &v, p.name.c_str());
        if ((v.kind & KIND_MASK) == VALUE_UNSET) continue;
        object->AddValueProperty(p.name.c_str(), &v, kAllAttributes);
        if (ObjectOf(&v) != nullptr) ObjectWriteBarrier(object, v.pObj);
        if ((v.kind & KIND_MASK) == VALUE_ARRAY) ObjectWriteBarrier(object, v.pArray);
    }
    GC_ReleaseValue(out);
    return true;
}

void EffectInstance::GetParameterNames(RValue* result)
{
    // The result keeps its former value when there are no names, so the caller's default stands.
    // It is freed only once an array is certain to replace it.
    if (m_host == nullptr || m_description == nullptr || m_description->parameters.empty()) return;
    FreeValue(result);
    SetUndefined(result);
    RefDynamicArrayOfRValue* array = SetNewArrayValue(result);
    for (const EffectParameterDesc& p : m_description->parameters)
    {
        RValue text;
        SetUndefined(&text);
        SetStringValue(&text, p.name.c_str());
        array->Push(&text);
        FreeValue(&text);
    }
}

// Accepts only names in the description. The value is stored as given, with no conversion to the
// parameter's declared type.
bool EffectInstance::SetParameterValue(const char* name, const RValue* value)
{
    if (m_host == nullptr || m_description == nullptr || name == nullptr) return false;
    for (const EffectParameterDesc& p : m_description->parameters)
    {
        if (p.name != name) continue;
        m_host->AddValueProperty(name, value, kAllAttributes);
        if (ObjectOf(value) != nullptr) ObjectWriteBarrier(m_host, value->pObj);
        if ((value->kind & KIND_MASK) == VALUE_ARRAY) ObjectWriteBarrier(m_host, value->pArray);
        return true;
    }
    return false;
}

bool EffectInstance::SetParameters(ZVObjectBase* parameters)
{
    if (m_host == nullptr || m_description == nullptr || parameters == nullptr) return false;
    // Walking the description rather than the given object means unknown members are ignored and
    // missing ones keep their current value. The result is true even when nothing matched.
    for (const EffectParameterDesc& p : m_description->parameters)
    {
        RValue v;
        JS_GetOwnProperty(parameters, &v, p.name.c_str());
        if ((v.kind & KIND_MASK) != VALUE_UNSET) SetParameterValue(p.name.c_str(), &v);
    }
    return true;
}

RValue* EffectInstance::GetSingleLayer()
{
    if (m_host == nullptr) return nullptr;
    // A negative id means the name is not known as a variable, so no host can have the slot; the
    // lookup itself adds none.
    const VariableId id = VarNames_Find("lcAffectsSingleLayerOnly");
    return id >= 0 ? m_host->FindSlot(id) : nullptr;
}

// ---- The manager ----

namespace EffectsManager
{
void AddDescription(const char* name, EffectDescription* description)
{
    // Takes ownership of the description. Adding a name again deletes the description registered
    // before it.
    M().registry[name] = std::unique_ptr<EffectDescription>(description);
}

// Deletes all descriptions, so no instance may use its description pointer after this.
void ClearDescriptions() { M().registry.clear(); }

// Whichever route supplies the description, it is registered, so the next lookup of that name ends
// at the registry. The returned pointer stays owned there.
EffectDescription* FindDescription(const char* name, bool fromScript)
{
    Manager& m = M();
    auto found = m.registry.find(name);
    if (found != m.registry.end())
    {
        EffectDescription* description = found->second.get();
        if (description->pending)
        {
            // Cleared before parsing, so the text is parsed once at most. The result can be
            // ignored because Effects_LoadChunk has already checked that the text is JSON.
            description->pending = false;
            description->Parse(description->pendingText.c_str());
            description->pendingText.clear();
        }
        return description;
    }
    const std::string infoName = std::string(name) + "_info";
    if (g_GlobalObject != nullptr)
    {
        // The name may be known while the global object has no such variable, hence the separate
        // slot test below.
        const VariableId id = VarNames_Find(infoName.c_str());
        RValue* slot = id >= 0 ? g_GlobalObject->FindSlot(id) : nullptr;
        if (slot != nullptr && (slot->kind & KIND_MASK) != VALUE_UNSET)
        {
            const char* text = ArgToString(slot, 0);
            ReleaseLog("Info string found for filter/effect \"%s\":\n%s\n", name, text != nullptr ? text : "");
            auto* description = new EffectDescription();
            const bool parsed = description->Parse(text);
            // Registered first: the script error does not return.
            AddDescription(name, description);
            if (!parsed)
            {
                // Outside a script there is no script to blame: the log names the effect.
                if (fromScript)
                    ReportScriptError("JSON parse error");
                else
                    ReleaseLog("Info string of filter/effect \"%s\" is not JSON\n", name);
            }
            return description;
        }
    }
    // With neither source available the name alone decides. "_effect_rain" becomes an effect run
    // by the script "_effect_rain"; any name without an effect prefix is a filter, so
    // "_filter_blur" needs the shader "_filter_blur_shader". Such a description has no parameters.
    auto* description = new EffectDescription();
    description->name = description->displayName = name;
    description->hasName = true;
    if (StartsWith(name, "effect_") || StartsWith(name, "_effect_"))
    {
        description->kind = EFFECT_KIND_EFFECT;
        description->targetName = name;
    }
    else
    {
        description->kind = EFFECT_KIND_FILTER;
        description->targetName = std::string(name) + "_shader";
    }
    AddDescription(name, description);
    return description;
}

// Returns null when the name is null, the shader or script does not exist, the constructor yields
// no object, or the description has no usable kind. The new instance is not attached to anything;
// the caller does that.
EffectInstance* CreateEffect(const char* name, bool fromScript)
{
    if (name == nullptr) return nullptr;
    EffectDescription* description = FindDescription(name, fromScript);
    ZVObjectBase* host = nullptr;
    if (description->kind == EFFECT_KIND_FILTER)
    {
        const int32_t shader = Shaders_FindByName(description->targetName.c_str());
        if (shader < 0) return nullptr;
        host = new FilterHost(Shaders_Get(shader), description);
    }
    else if (description->kind == EFFECT_KIND_EFFECT)
    {
        const int32_t script = Script_FindByName(description->targetName.c_str());
        if (script == -1) return nullptr;
        RValue argument, made;
        SetRealValue(&argument, double(script));
        SetUndefined(&made);
        // The script index travels as a real argument, and the owner instance stands in for self
        // and other because room loading has no calling instance.
        F_NewLCXObject(made, M().owner, M().owner, 1, &argument);
        host = ObjectOf(&made);
        if (host == nullptr)
        {
            FreeValue(&made);
            return nullptr;
        }
        // Held because AddMethod creates a function object while only this local refers to the
        // host.
        GC_HoldValue(&made);
        AddMethod(host, "@@Dispose@@", DisposeScriptHost, 0);
        GC_ReleaseValue(&made);
    }
    else
        return nullptr;
    RValue hostValue;
    SetUndefined(&hostValue);
    hostValue.kind = VALUE_OBJECT;
    hostValue.pObj = host;
    // Covers both kinds of host while the instance is created; after that the instance's Mark
    // keeps the host reachable.
    GC_HoldValue(&hostValue);
    auto* instance = new EffectInstance(host, description);
    GC_ReleaseValue(&hostValue);
    // Defaults go in first, so values from a layer's record, written later by CreateLayerEffect,
    // replace them.
    for (const EffectParameterDesc& p : description->parameters)
        if (p.defaults.present) instance->SetParameter(p.name.c_str(), p.type, p.defaults.count, p.defaults.Raw());
    SetHostInt(host, "lcAffectsSingleLayerOnly", 0);
    return instance;
}

// A layer's record comes first; without one, the layer's name may ask for an effect. A record
// replaces whatever effect the layer has, while the name is used only if the layer's effect is
// undefined.
void CreateLayerEffect(CRoom* room, CLayer* layer)
{
    if (room == nullptr || layer == nullptr) return;
    if (const LayerEffectRecord* record = layer->m_effectRecord)
    {
        EffectInstance* instance = CreateEffect(record->type, false);
        if (instance == nullptr) return;
        SetLayerEffect(room, layer, instance);
        for (int32_t i = 0; i < record->count; ++i)
        {
            const LayerEffectParam& p = record->params[i];
            instance->SetParameter(p.name, p.kind, p.count, p.values);
        }
        // Written after the parameters, and it replaces the 0 that CreateEffect stored.
        if (instance->m_host != nullptr) SetHostInt(instance->m_host, "lcAffectsSingleLayerOnly", record->singleLayer ? 1 : 0);
        return;
    }
    if (layer->m_name == nullptr || (layer->m_effect.kind & KIND_MASK) != VALUE_UNDEFINED) return;
    if (!StartsWith(layer->m_name, "effect_") && !StartsWith(layer->m_name, "filter_")) return;
    // Layer "effect_rain" asks for "_effect_rain" and layer "filter_blur" for "_filter_blur", the
    // names FindDescription then looks up.
    const std::string name = std::string("_") + layer->m_name;
    EffectInstance* instance = CreateEffect(name.c_str(), false);
    if (instance == nullptr) return;
    SetLayerEffect(room, layer, instance);
    if (instance->m_host != nullptr) SetHostInt(instance->m_host, "lcAffectsSingleLayerOnly", 0);
}

void Init()
{
    Manager& m = M();
    // Repeated calls do nothing until Shutdown resets the flag.
    if (m.initialised) return;
    if (m.owner != nullptr) RemoveFromRootContainer(m.owner);
    m.owner = new CInstance(0, g_ObjectInternalIndex, false, 0.0f, 0.0f);
    // The root container keeps the owner from being collected, since a pointer in the manager is
    // not seen by the collector.
    AddToRootContainer(m.owner);
    for (int32_t r = 0; r < Room_Count(); ++r)
    {
        CRoom* room = Room_ByIndex(r);
        if (room == nullptr) continue;
        for (CLayer* layer = room->m_pFirstLayer; layer != nullptr; layer = layer->m_next)
        {
            if (layer->m_effectRecord == nullptr)
            {
                if (layer->m_name == nullptr) continue;
                if (!StartsWith(layer->m_name, "effect_") && !StartsWith(layer->m_name, "filter_")) continue;
                // CreateEffect would look this up too, but CreateLayerEffect returns early for a
                // layer that already has an effect; here the description is registered in that
                // case as well.
                FindDescription((std::string("_") + layer->m_name).c_str(), false);
            }
            CreateLayerEffect(room, layer);
        }
    }
    m.initialised = true;
}

// Undoes Init and empties the surface pool, but leaves the registry alone; ClearDescriptions does
// that separately.
void Shutdown()
{
    Manager& m = M();
    RValue undefined;
    SetUndefined(&undefined);
    for (int32_t r = 0; r < Room_Count(); ++r)
    {
        CRoom* room = Room_ByIndex(r);
        if (room == nullptr) continue;
        for (int32_t i = 0; i < room->m_effectLayerCount; ++i)
            if (CLayer* layer = Layer_FindById(room, room->m_pEffectLayerIds[i])) layer->SetEffect(&undefined);
        // Must follow the loop, which needs the id list to find the layers whose effects are
        // dropped.
        room->ClearEffectLayers();
    }
    if (m.owner != nullptr) RemoveFromRootContainer(m.owner);
    m.owner = nullptr;
    for (TempSurface& t : m.pool)
        if (SurfaceExists(t.id)) FreeSurface(t.id, false);
    m.pool.clear();
    m.frame = 0;
    m.initialised = false;
}

int32_t FrameCounter() { return M().frame; }
CInstance* OwnerInstance() { return M().owner; }
const std::vector<TempSurface>& TempSurfaces() { return M().pool; }

// Reuses an idle surface only on an exact size match: a 320 by 240 request never gets a larger
// one. A reused surface is not cleared here, so the caller has to draw or clear it fully.
int32_t GetTempSurface(int32_t width, int32_t height)
{
    for (TempSurface& t : M().pool)
        if (!t.inUse && t.width == width && t.height == height && SurfaceExists(t.id))
        {
            t.inUse = true;
            return t.id;
        }
    TempSurface t;
    t.width = width;
    t.height = height;
    t.id = CreateSurface(width, height, -1);
    t.inUse = true;
    M().pool.push_back(t);
    return t.id;
}

// The surface stays in the pool for reuse; freeing it is left to the sweep. A second release is
// logged and does not move the recorded frame.
void ReleaseTempSurface(int32_t id)
{
    for (TempSurface& t : M().pool)
    {
        if (t.id != id) continue;
        if (t.inUse)
        {
            t.inUse = false;
            t.lastRelease = M().frame;
        }
        else
            ReleaseLog("Trying to release temp surface %d which isn't in use\n", id);
    }
}

void SweepTempSurfaces()
{
    std::vector<TempSurface>& pool = M().pool;
    for (size_t i = 0; i < pool.size();)
    {
        TempSurface& t = pool[i];
        // lastRelease -1 (never released) counts as long ago only for an entry not in use.
        const bool recent = t.inUse || (t.lastRelease >= 0 && int64_t(M().frame) - t.lastRelease < 2);
        // A surface released in frame 10 survives the sweeps of frames 10 and 11, with differences
        // 0 and 1, and is freed in frame 12. An entry whose surface no longer exists is dropped
        // even when marked in use.
        if (recent && SurfaceExists(t.id))
        {
            ++i;
            continue;
        }
        if (SurfaceExists(t.id)) FreeSurface(t.id, false);
        // The last entry fills the gap, which is cheap as order does not matter. The index stays
        // put so that the moved entry is examined next.
        t = pool.back();
        pool.pop_back();
    }
}
} // namespace EffectsManager

// ---- Loading, the step and the room hooks ----

namespace
{
// The text at an offset of the image [base, end), or null when it does not end inside it.
const char* ImageText(const uint8_t* base, const uint8_t* end, uint32_t offset)
{
    // Offset 0 means no text. The Inside test also keeps the length passed to memchr from wrapping
    // below zero.
    if (offset == 0 || !Inside(base, end, offset, 1)) return nullptr;
    const void* nul = memchr(base + offset, 0, size_t(end - base) - offset);
    return nul != nullptr ? reinterpret_cast<const char*>(base + offset) : nullptr;
}
} // namespace

bool Effects_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    const uint32_t tag = GameData_Tag("FEDS");
    // Offsets count from base, not from the chunk. When base is the loaded game data the whole
    // image is the limit, otherwise the end of the payload.
    const uint8_t* end = base == g_GameData.base && base != nullptr ? base + g_GameData.size : payload + length;
    // The count sits at byte 4 and the offsets start at byte 8. This test also keeps length - 8
    // below from wrapping.
    if (length < 8)
    {
        GameData_ReportDamage(tag, "the effect table is cut short");
        return false;
    }
    const int32_t count = ReadI32(payload + 4);
    // The product is taken in 64 bits so a huge count cannot overflow. A length of 20 leaves 12
    // bytes, so a count of 3 fits and 4 is refused.
    if (count < 0 || uint64_t(count) * 4 > length - 8)
    {
        GameData_ReportDamage(tag, "effect count %d does not fit the chunk", count);
        return false;
    }
    for (int32_t i = 0; i < count; ++i)
    {
        const uint32_t entry = ReadU32(payload + 8 + 4 * uint64_t(i));
        // Each entry is 8 bytes, the name offset followed by the text offset, and has to lie
        // wholly inside the limit before either is read.
        if (!Inside(base, end, entry, 8))
        {
            GameData_ReportDamage(tag, "effect %d's entry offset %u lies outside the file", i, entry);
            return false;
        }
        const uint32_t nameOffset = ReadU32(base + entry), textOffset = ReadU32(base + entry + 4);
        const char* name = ImageText(base, end, nameOffset);
        const char* text = ImageText(base, end, textOffset);
        // An offset of 0 is an absent text and is accepted; a non-zero offset without a terminated
        // text stops loading. Descriptions registered earlier in the loop stay registered.
        if ((nameOffset != 0 && name == nullptr) || (textOffset != 0 && text == nullptr))
        {
            GameData_ReportDamage(tag, "effect %d's name or description does not end inside the file", i);
            return false;
        }
        if (name == nullptr) continue;
        // Only checked here: script values are made when the game first asks for the effect.
        json_object* json = text != nullptr ? json_tokener_parse(text) : nullptr;
        if (json_is_error(json))
        {
            GameData_ReportDamage(tag, "effect %d (\"%s\") has a description that is not JSON", i, name);
            return false;
        }
        // With no text json is null, which json_object_put accepts.
        json_object_put(json);
        auto* description = new EffectDescription();
        // The text is copied, so the description does not depend on the file image when it is
        // parsed later.
        description->pendingText = text != nullptr ? text : "";
        // An entry without text is still registered, with nothing to parse. FindDescription then
        // returns it as it is and tries neither the "_info" global nor the name.
        description->pending = text != nullptr;
        EffectsManager::AddDescription(name, description);
    }
    return true;
}

void Effects_Step(CRoom* room)
{
    if (room == nullptr) room = g_CurrentRoom;
    // Without a room nothing happens at all: no sweep, and the frame does not advance.
    if (room == nullptr) return;
    const int32_t frame = M().frame;
    for (int32_t i = 0; i < room->m_effectLayerCount; ++i)
    {
        CLayer* layer = Layer_FindById(room, room->m_pEffectLayerIds[i]);
        if (layer == nullptr) continue;
        // The request is taken over once per step, so a change made later in the frame shows from
        // the next step on.
        layer->m_effectDrawn = layer->m_effectRequested;
        // An instance whose last stepped frame equals the current one is skipped, so one shared by
        // two layers runs its "step" once per frame.
        EffectInstance* instance = AsEffectInstance(&layer->m_effect);
        if (!layer->m_visible || !layer->m_effectDrawn || instance == nullptr || instance->m_lastSteppedFrame == frame)
            continue;
        if (instance->m_host != nullptr)
        {
            RValue result;
            SetUndefined(&result);
            Object_CallMethod(instance->m_host, "step", 0, nullptr, &result);
            FreeValue(&result);
        }
        instance->m_lastSteppedFrame = frame;
    }
    // Sweeping comes before the increment, so a surface released during this step is judged with a
    // difference of 0 and kept.
    EffectsManager::SweepTempSurfaces();
    ++M().frame;
}

void Effects_Step() { Effects_Step(nullptr); }

// Calls the named method on the host of each effect layer, with no frame check, so an instance
// shared by two layers is called twice. Hosts without the method are passed over by
// Object_CallMethod.
void Effects_CallRoomMethod(const char* name, CRoom* room, bool visibleOnly)
{
    if (room == nullptr) room = g_CurrentRoom;
    if (room == nullptr) return;
    for (int32_t i = 0; i < room->m_effectLayerCount; ++i)
    {
        CLayer* layer = Layer_FindById(room, room->m_pEffectLayerIds[i]);
        if (layer == nullptr || (visibleOnly && !layer->m_visible)) continue;
        EffectInstance* instance = AsEffectInstance(&layer->m_effect);
        if (instance == nullptr || instance->m_host == nullptr) continue;
        RValue result;
        SetUndefined(&result);
        Object_CallMethod(instance->m_host, name, 0, nullptr, &result);
        FreeValue(&result);
    }
}

void Effects_CallRoomMethod(const char* name) { Effects_CallRoomMethod(name, nullptr, false); }

void EffectsManager_Init() { EffectsManager::Init(); }
void EffectsManager_Shutdown() { EffectsManager::Shutdown(); }

// Room drawing's hook around a layer whose effect is drawn: the host's method with the layer id,
// run as the draw event with the layer as the current object.
void Layer_CallEffectHook(CLayer* layer, const char* name, int32_t type, int32_t number)
{
    EffectInstance* instance = AsEffectInstance(&layer->m_effect);
    if (instance == nullptr || instance->m_host == nullptr) return;
    // Saved and put back so that an event already running sees its own object, type and number
    // again after the hook.
    const int32_t savedObject = g_CurrentEventObject, savedType = g_CurrentEventType, savedNumber = g_CurrentEventNumber;
    g_CurrentEventObject = layer->m_id;
    g_CurrentEventType = type;
    g_CurrentEventNumber = number;
    RValue argument, result;
    SetInt32Value(&argument, layer->m_id);
    SetUndefined(&result);
    Object_CallMethod(instance->m_host, name, 1, &argument, &result);
    FreeValue(&result);
    g_CurrentEventObject = savedObject;
    g_CurrentEventType = savedType;
    g_CurrentEventNumber = savedNumber;
}

// ---- Values and calls ----

bool Value_IsEffectInstance(const RValue* value)
{
    ZVObjectBase* object = ObjectOf(value);
    return object != nullptr && object->m_kind == OBJECT_KIND_EFFECT_INSTANCE;
}

ZVObjectBase* Value_GetEffectHost(const RValue* value)
{
    EffectInstance* instance = AsEffectInstance(value);
    return instance != nullptr ? instance->m_host : nullptr;
}

// Returns false and leaves result untouched when there is no such method, so callers set result
// beforehand and can free it either way.
bool Object_CallMethod(ZVObjectBase* object, const char* name, int32_t argc, RValue* args, RValue* result)
{
    if (object == nullptr || name == nullptr) return false;
    RValue method;
    // Uses the full property lookup rather than the own-property one, so a method inherited by the
    // object is found too.
    JS_GetProperty(object, &method, name);
    if (!IsMethod(&method))
    {
        FreeValue(&method);
        return false;
    }
    JS_Call(object, object, result, method.pObj, argc, args);
    // The method value is freed only after the call, so the function stays referenced while it
    // runs.
    FreeValue(&method);
    return true;
}

float Math_Wrap(float value, float n)
{
    // Written as a negated comparison so that NaN is caught along with zero and negative n; value
    // is then returned unchanged.
    if (!(n > 0.0f)) return value;
    const double v = double(value), m = double(n);
    // fmod keeps the sign of its first operand, so n is added and the remainder taken again. For
    // -30 and 360 the steps are -30, 330, 330; for 370 they are 10, 370, 10.
    return float(std::fmod(std::fmod(v, m) + m, m));
}
