/*
 * Encodes script values and variable lists for the debugger. A value is its kind word followed by
 * a payload that depends on the kind, and a list is a count followed by its entries. The list
 * writers share CountedList for the count and ForEachEntry for the walk over a property map, and
 * differ in which entries they leave out and how they name them. Each one hands its values to
 * Debug_WriteValue.
 */
#include "Files/Debug/Debug_Values.h"

#include <cstring>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Object/Instance_Class.h"

namespace
{
constexpr uint32_t kKindLow28 = 0x0FFFFFFFu;
constexpr int32_t kPrototypeDepthMax = 1024;

template <typename F> void ForEachEntry(const ZVObjectBase* object, F&& visit)
{
    // A null object or one without a map visits nothing, so callers need no check of their own.
    const PropertyMap* map = object != nullptr ? object->m_propertyMap : nullptr;
    if (map == nullptr) return;
    for (int32_t i = 0; i < map->m_capacity; ++i)
    {
        const PropertyMap::Entry& e = map->m_elements[i];
        // Unused slots of the table have a zero hash. Entries come in slot order, which need not
        // be the order they were added in.
        if (e.hash != 0 && e.value != nullptr) visit(e.key, e.value);
    }
}

// A counted list: the count as 0, the entries, then the count filled in.
template <typename F> void CountedList(DebugWriter& w, F&& entries)
{
    // Entries can be filtered out during the walk, so the count is known only afterwards. The
    // callback must return exactly the number of entries it wrote, or the reader loses its place.
    const int32_t at = w.Tell();
    w.U32(0);
    const uint32_t n = entries();
    if (n != 0) w.PatchU32(at, n);
}

bool IsNamed(const ZVObjectBase* o, const char* name)
{
    return o->m_className != nullptr && strcmp(o->m_className, name) == 0;
}
} // namespace

void Debug_WriteValue(const RValue* value, DebugWriter& w)
{
    // The kind goes out whole, upper bits included, while the payload is chosen by its low 28
    // bits. A reader has to mask it in the same way.
    w.U32(value->kind);
    switch (value->kind & kKindLow28)
    {
    case VALUE_REAL:
    case VALUE_BOOL:
        w.F64(value->val);
        break;
    case VALUE_STRING:
        w.String((value->kind & KIND_MASK) == VALUE_STRING && value->pRefString != nullptr &&
                         value->pRefString->m_text != nullptr
                     ? value->pRefString->m_text
                     : nullptr);
        break;
    case VALUE_ARRAY:
    // Arrays and pointers are sent as their raw 64 bits, like an integer; the array's contents are
    // not followed.
    case VALUE_PTR:
    case VALUE_INT64:
        w.U64(uint64_t(value->v64));
        break;
    case VALUE_OBJECT:
        w.U64(uint64_t(uintptr_t(value->pObj)));
        // The object's own kind follows its address, with 0 for a null object.
        w.S32(value->pObj != nullptr ? value->pObj->m_kind : 0);
        break;
    case VALUE_INT32:
        w.S32(value->v32);
        break;
    // Other kinds have no payload; the kind word is the whole value.
    default:
        break;
    }
}

void Debug_WriteSelfOther(DebugWriter& w, ZVObjectBase* object)
{
    // An instance is sent as its id alone. Anything else is the all-ones word followed by a full
    // value, and a null object becomes an unset value there.
    if (object != nullptr && object->m_kind == OBJECT_KIND_INSTANCE)
    {
        w.U32(uint32_t(static_cast<CInstance*>(object)->m_id));
        return;
    }
    w.U32(0xFFFFFFFFu);
    RValue v;
    v.flags = 0;
    if (object != nullptr)
    {
        // The value only borrows the object, so it is not passed to FreeValue afterwards.
        v.pObj = object;
        v.kind = VALUE_OBJECT;
    }
    else
    {
        v.v64 = 0;
        v.kind = VALUE_UNSET;
    }
    Debug_WriteValue(&v, w);
}

void Debug_WriteSlots(DebugWriter& w, ZVObjectBase* object, bool include)
{
    CountedList(w, [&] {
        uint32_t n = 0;
        if (include)
            ForEachEntry(object, [&](int32_t id, const RValue* value) {
                // Unset slots are listed too, unlike in Debug_WriteInstanceVariables.
                w.S32(id);
                Debug_WriteValue(value, w);
                ++n;
            });
        return n;
    });
}

void Debug_WriteInstanceVariables(DebugWriter& w, CInstance* instance, bool include, int32_t idOffset)
{
    CountedList(w, [&] {
        uint32_t n = 0;
        if (include)
            ForEachEntry(instance, [&](int32_t id, const RValue* value) {
                if ((value->kind & KIND_MASK) == VALUE_UNSET) return;
                w.S32(id + idOffset);
                Debug_WriteValue(value, w);
                ++n;
            });
        return n;
    });
}

void Debug_WriteStructMembers(DebugWriter& w, ZVObjectBase* object, bool include)
{
    CountedList(w, [&] {
        uint32_t n = 0;
        // The zero count already written then stands for the whole list.
        if (!include) return n;
        // A chain is never this long; the bound keeps a chain that loops back from running forever.
        int32_t depth = 0;
        // The object's own members come first, then those of each prototype. A name present at two
        // levels is listed twice, nearest first.
        for (ZVObjectBase* o = object; o != nullptr && depth < kPrototypeDepthMax; o = o->m_prototype, ++depth)
        {
            // Only this level's members are skipped; the loop still moves on to its prototype.
            if (IsNamed(o, "[[Instance]]") || IsNamed(o, "[[Method]]")) continue;
            ForEachEntry(o, [&](int32_t id, const RValue* value) {
                if (value->kind == VALUE_UNSET) return;
                w.String(VarNames_NameOf(id));
                if ((value->kind & KIND_MASK) == VALUE_UNDEFINED)
                    Debug_WriteValue(value, w);
                else
                {
                    RValue element;
                    SetUndefined(&element);
                    // The member is read into a temporary with o, the level that holds it, not the
                    // object the walk began at. The temporary is freed once written.
                    Value_GetElement(&element, const_cast<RValue*>(value), o, ARRAY_INDEX_WHOLE, false, false);
                    Debug_WriteValue(&element, w);
                    FreeValue(&element);
                }
                ++n;
            });
        }
        return n;
    });
}

void Debug_WriteGlobals(DebugWriter& w, bool include)
{
    CountedList(w, [&] {
        uint32_t n = 0;
        if (include)
            ForEachEntry(g_GlobalObject, [&](int32_t id, const RValue* value) {
                const uint32_t kind = value->kind & KIND_MASK;
                // Ids below the first script variable are left out and the rest are sent counted
                // from it, so VARIABLE_FIRST_SCRIPT + 5 goes out as 5.
                if (kind == VALUE_UNSET || id < VARIABLE_FIRST_SCRIPT) return;
                // Null objects, methods and containers are left out of the list and of its count.
                if (kind == VALUE_OBJECT && (value->pObj == nullptr || value->pObj->m_kind == OBJECT_KIND_METHOD ||
                                             value->pObj->m_kind == OBJECT_KIND_CONTAINER))
                    return;
                w.S32(id - VARIABLE_FIRST_SCRIPT);
                Debug_WriteValue(value, w);
                ++n;
            });
        return n;
    });
}

double Debug_NumberOf(const RValue& v)
{
    switch (v.kind & KIND_MASK)
    {
    case VALUE_REAL:
    case VALUE_BOOL:
        return v.val;
    case VALUE_INT32:
        return double(v.v32);
    case VALUE_INT64:
        // An integer beyond 2^53 may be rounded, as a double cannot hold each one exactly.
        return double(v.v64);
    default:
        // Strings are not parsed; they count as 0 like every other kind that is not a number.
        return 0.0;
    }
}
