// The data-structure built-ins: precision and existence, the ds_list and ds_map families, and
// the registration of every family.
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/File/File_SecureMap.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Numbers.h"
#include "Platform/MemoryManager.h"

namespace
{
// Script built-ins for lists and maps, the shared precision and existence calls, and the one
// function that registers every container family. ListArg and MapArg turn an id into a container
// or report an error, after which the handler calls the container and fills result. A stored value
// can carry a mark saying that it is the id of a nested list or map, with that container's serial
// in flags; marks are set through Marked or MarkAs and stripped before values go back to scripts.
// The map handlers take DsLock before they touch the map table.
const char kNoSuchDs[] = "Data structure with index does not exist.";

// Writes the boolean kind directly, so the old content must be freed first or whatever it held
// would be lost. The is_map and is_list tests use this; other yes-or-no answers here are a real 1
// or 0.
void Bool(RValue& result, bool b)
{
    FreeValue(&result);
    result.kind = VALUE_BOOL;
    result.flags = 0;
    result.val = b ? 1.0 : 0.0;
}

// Takes over the buffer a writer allocated and frees it once the string is in result. A null
// buffer becomes an empty string.
void Text(RValue& result, char* text)
{
    FreeValue(&result);
    SetUndefined(&result);
    SetStringValue(&result, text != nullptr ? text : "");
    MEM_FREE(text);
}

// The map handlers call this with DsLock already held, so the lookup and the use of the pointer
// fall under the same lock.
CDS_Map* MapArg(RValue* args, int32_t index)
{
    CDS_Map* map = g_DsMaps.Get(ArgToInt32(args, index));
    if (map == nullptr) ReportScriptError("%s", kNoSuchDs);
    return map;
}

CDS_List* ListArg(RValue* args, int32_t index)
{
    CDS_List* list = g_DsLists.Get(ArgToInt32(args, index));
    if (list == nullptr) ReportScriptError("%s", kNoSuchDs);
    return list;
}

// The value of a marking built-in: a copy of the argument carrying the mark and the serial.
struct Marked
{
    RValue v;
    Marked(const RValue* source, uint32_t mark, uint32_t serial)
    {
        // v must hold a proper value before AssignValue writes over it.
        SetUndefined(&v);
        AssignValue(&v, source);
        // Only this copy is marked; the script's own argument stays plain.
        DS_MarkValue(&v, mark, serial);
    }
    // Frees the copy when the handler's scope ends, whether or not the container accepted it.
    // Copying is deleted because two holders of the same v would free it twice.
    ~Marked() { FreeValue(&v); }
    Marked(const Marked&) = delete;
    Marked& operator=(const Marked&) = delete;
};

// ---- Shared ----

void F_DsSetPrecision(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    DS_SetPrecision(ArgToReal(args, 0));
}

void F_DsExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    const int32_t id = ArgToInt32(args, 0);
    const int32_t kind = ArgToInt32(args, 1);
    // Ids are counted per table, so the same number can be alive in several kinds at once and only
    // the table named by kind is asked. A kind that matches none of the tests gives 0.
    bool exists = false;
    if (kind == DS_KIND_MAP) exists = g_DsMaps.Get(id) != nullptr;
    if (kind == DS_KIND_LIST) exists = g_DsLists.Get(id) != nullptr;
    if (kind == DS_KIND_STACK) exists = g_DsStacks.Get(id) != nullptr;
    if (kind == DS_KIND_QUEUE) exists = g_DsQueues.Get(id) != nullptr;
    if (kind == DS_KIND_GRID) exists = g_DsGrids.Get(id) != nullptr;
    if (kind == DS_KIND_PRIORITY) exists = g_DsPriorities.Get(id) != nullptr;
    SetRealValue(&result, exists ? 1.0 : 0.0);
}

// ---- ds_list ----

void F_ListCreate(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    SetRealValue(&result, DSList_Create());
}

void F_ListDestroy(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    const int32_t id = ArgToInt32(args, 0);
    CDS_List* list = ListArg(args, 0);
    if (list == nullptr) return;
    // Removing the id before the delete keeps the table from ever holding a pointer to a freed
    // list.
    g_DsLists.Release(id);
    delete list;
}

void F_ListClear(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    if (CDS_List* list = ListArg(args, 0)) list->Clear();
}

void F_ListCopy(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    CDS_List* list = ListArg(args, 0);
    // The second lookup is skipped when the first has failed, which avoids a second error for the
    // same call.
    CDS_List* source = list != nullptr ? ListArg(args, 1) : nullptr;
    if (source != nullptr) list->Assign(source);
}

void F_ListSize(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // A dead id therefore returns 0 after the report, while F_ListEmpty leaves result as it was.
    SetRealValue(&result, 0.0);
    if (CDS_List* list = ListArg(args, 0)) SetRealValue(&result, list->Size());
}

void F_ListEmpty(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_List* list = ListArg(args, 0)) SetRealValue(&result, list->Empty() ? 1.0 : 0.0);
}

void F_ListAdd(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    // The id is read only when there is also a value to add; a shorter call gets the report on the
    // next line. Several values are added in argument order.
    CDS_List* list = argc >= 2 ? ListArg(args, 0) : nullptr;
    if (argc < 2) ReportScriptError("%s", kNoSuchDs);
    if (list == nullptr) return;
    for (int32_t i = 1; i < argc; ++i)
        list->Add(&args[i]);
}

void F_ListInsert(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_List* list = ListArg(args, 0)) list->Insert(ArgToInt32(args, 1), &args[2]);
}

void F_ListSet(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    CDS_List* list = ListArg(args, 0);
    if (list == nullptr) return;
    const int32_t position = ArgToInt32(args, 1);
    // A negative position is logged with the list id and nothing is written, and the script goes
    // on.
    if (position < 0)
    {
        ReleaseLog("LIST %d index is negative (%d)\n", ArgToInt32(args, 0), position);
        return;
    }
    list->Set(position, &args[2], nullptr);
}

void F_ListSetPre(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    CDS_List* list = ListArg(args, 0);
    if (list == nullptr) return;
    list->Set(ArgToInt32(args, 1), &args[2], nullptr);
    // Returns the value just written; F_ListSetPost returns the one that was there before.
    AssignValue(&result, &args[2]);
}

void F_ListSetPost(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    CDS_List* list = ListArg(args, 0);
    if (list == nullptr) return;
    // The third argument asks Set to hand back the old value, which may still carry a nested mark.
    list->Set(ArgToInt32(args, 1), &args[2], &result);
    // Scripts must not see marks, so the mark bits are cut off. flags is cleared with them because
    // on a marked value it holds the container's serial, which means nothing on a plain one.
    if ((result.kind & ~KIND_MASK) != 0)
    {
        result.kind &= KIND_MASK;
        result.flags = 0;
    }
}

void F_ListReplace(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_List* list = ListArg(args, 0)) list->Replace(ArgToInt32(args, 1), &args[2]);
}

void F_ListDelete(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_List* list = ListArg(args, 0)) list->Delete(ArgToInt32(args, 1));
}

void F_ListFindIndex(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_List* list = ListArg(args, 0)) SetRealValue(&result, list->IndexOf(&args[1]));
}

void F_ListFindValue(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    CDS_List* list = ListArg(args, 0);
    if (list == nullptr) return;
    // A position without a value leaves result untouched. The copy drops any nested mark, so the
    // script gets the bare id.
    if (const RValue* v = list->At(ArgToInt32(args, 1))) DS_CopyUnmarked(&result, v);
}

void IsMarked(RValue& result, RValue* args, uint32_t mark)
{
    CDS_List* list = ListArg(args, 0);
    if (list == nullptr) return;
    // A missing element leaves result as it was, which is not the same as answering false.
    if (const RValue* v = list->At(ArgToInt32(args, 1))) Bool(result, (v->kind & mark) != 0);
}
void F_ListIsMap(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    IsMarked(result, args, KIND_NESTED_MAP);
}
void F_ListIsList(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    IsMarked(result, args, KIND_NESTED_LIST);
}

// Marks an element in place as the id of a nested list or map and returns its plain value, or -1
// when the position holds nothing.
void MarkAs(RValue& result, RValue* args, uint32_t mark)
{
    CDS_List* list = ListArg(args, 0);
    if (list == nullptr) return;
    RValue* v = list->At(ArgToInt32(args, 1));
    if (v == nullptr)
    {
        SetRealValue(&result, -1.0);
        return;
    }
    // The conversion needs a kind without mark bits, so it runs on a stripped copy. That copy is
    // never passed to FreeValue, so the list keeps its hold on the element.
    RValue plain = *v;
    plain.kind &= KIND_MASK;
    const int32_t id = ValueToInt32(&plain);
    // Zero stands for no known container. If element 0 holds 5 and list 5 is alive with serial 12,
    // marking it as a list stores 12 in flags; if list 5 is gone, the mark is still set but the
    // serial is 0.
    uint32_t serial = 0;
    if (mark == KIND_NESTED_MAP && g_DsMaps.Get(id) != nullptr) serial = g_DsMaps.Get(id)->m_serial;
    if (mark == KIND_NESTED_LIST && g_DsLists.Get(id) != nullptr) serial = g_DsLists.Get(id)->m_serial;
    // A value marked both ways names no one container: its serial is unknown.
    if ((v->kind & ~KIND_MASK & ~mark) != 0) serial = 0;
    // The new mark is added to the existing ones, so an element can end up marked as both list and
    // map.
    const uint32_t kind = v->kind | mark;
    v->kind = kind;
    v->flags = serial;
    // The script gets the value without mark or serial, although the list now stores both.
    DS_CopyUnmarked(&result, v);
}
void F_ListMarkAsList(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    MarkAs(result, args, KIND_NESTED_LIST);
}
void F_ListMarkAsMap(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    MarkAs(result, args, KIND_NESTED_MAP);
}

void F_ListSort(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_List* list = ListArg(args, 0)) list->Sort(ArgToBool(args, 1));
}

void F_ListShuffle(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_List* list = ListArg(args, 0)) list->Shuffle();
}

void F_ListWrite(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    CDS_List* list = ListArg(args, 0);
    if (list == nullptr) return;
    char* text = nullptr;
    list->WriteToString(&text);
    Text(result, text);
}

void F_ListRead(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    CDS_List* list = ListArg(args, 0);
    if (list == nullptr) return;
    const char* text = ArgToString(args, 1);
    // The argument is compared as a real number, so even 0.5 switches the legacy reading on.
    // Without a third argument it is off.
    const bool legacy = argc > 2 && ArgToReal(args, 2) > 0;
    list->ReadFromString(text, legacy);
}

// ---- ds_map ----

void F_MapCreate(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    // A single argument is passed on to the map's constructor; any other count uses the default
    // one. The map is built before the lock is taken, which keeps the locked part short.
    CDS_Map* map = argc == 1 ? new CDS_Map(ArgToInt32(args, 0)) : new CDS_Map();
    DsLock lock;
    // Reserving the slot and filling it happen under one lock, so no other holder of the lock sees
    // a reserved slot without its map.
    const int32_t id = DS_NewMapSlot();
    g_DsMaps.slots[id] = map;
    SetRealValue(&result, id);
}

void F_MapDestroy(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    const int32_t id = ArgToInt32(args, 0);
    // Only the range is tested here. An id inside the range goes on to DsMap_Destroy even if its
    // slot is empty, so that case brings no report from this handler.
    if (id < 0 || id >= g_DsMaps.count)
    {
        ReportScriptError("%s", kNoSuchDs);
        return;
    }
    DsMap_Destroy(id);
}

void F_MapClear(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    if (CDS_Map* map = MapArg(args, 0)) map->Clear();
}

void F_MapCopy(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    CDS_Map* map = MapArg(args, 0);
    CDS_Map* source = map != nullptr ? MapArg(args, 1) : nullptr;
    if (source != nullptr) map->Copy(source);
}

void F_MapSize(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    if (CDS_Map* map = MapArg(args, 0)) SetRealValue(&result, map->Size());
}

void F_MapEmpty(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    if (CDS_Map* map = MapArg(args, 0)) SetRealValue(&result, map->Empty() ? 1.0 : 0.0);
}

void F_MapAdd(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    // Preset so that a dead id answers 0, the same as an Add that was refused.
    SetRealValue(&result, 0.0);
    if (CDS_Map* map = MapArg(args, 0)) SetRealValue(&result, map->Add(&args[1], &args[2]) ? 1.0 : 0.0);
}

void F_MapSet(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    if (CDS_Map* map = MapArg(args, 0)) map->Set(&args[1], &args[2], nullptr);
}

void F_MapSetPre(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    CDS_Map* map = MapArg(args, 0);
    if (map == nullptr) return;
    // The answer is the new value, taken straight from the argument, so the map need not be
    // searched for it afterwards.
    AssignValue(&result, &args[2]);
    map->Set(&args[1], &args[2], nullptr);
}

void F_MapSetPost(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    CDS_Map* map = MapArg(args, 0);
    if (map == nullptr) return;
    // Set hands the previous value back through result.
    map->Set(&args[1], &args[2], &result);
    // As with lists, the mark bits and the serial stored in flags are removed before the script
    // sees the old value.
    if ((result.kind & ~KIND_MASK) != 0)
    {
        result.kind &= KIND_MASK;
        result.flags = 0;
    }
}

// Adds an id under a key together with a mark, so the map knows that the value names a nested
// container. The container must be alive at this moment, because its serial is stored with the id.
void AddMarked(RValue& result, RValue* args, bool asMap)
{
    DsLock lock;
    SetRealValue(&result, 0.0);
    CDS_Map* map = MapArg(args, 0);
    if (map == nullptr) return;
    const RValue* v = &args[2];
    // Only the plain real kind is accepted as an id. A value of another kind skips both lookups,
    // keeps serial 0 and ends in the error below.
    const int32_t id = v->kind == VALUE_REAL ? Number_ToInt32(v->val) : -1;
    uint32_t serial = 0;
    if (v->kind == VALUE_REAL && asMap && g_DsMaps.Get(id) != nullptr) serial = g_DsMaps.Get(id)->m_serial;
    if (v->kind == VALUE_REAL && !asMap && g_DsLists.Get(id) != nullptr) serial = g_DsLists.Get(id)->m_serial;
    // Serial 0 means that no live container was found, so this test relies on live ones having a
    // serial other than 0. result already holds 0 by now.
    if (serial == 0)
    {
        ReportScriptError(asMap ? "Invalid map index for value" : "Invalid list index for value");
        return;
    }
    // Declared after the lock, so the marked copy is freed while the lock is still held.
    Marked marked(v, asMap ? KIND_NESTED_MAP : KIND_NESTED_LIST, serial);
    SetRealValue(&result, map->Add(&args[1], &marked.v) ? 1.0 : 0.0);
}
void F_MapAddList(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    AddMarked(result, args, false);
}
void F_MapAddMap(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    AddMarked(result, args, true);
}

void F_MapReplace(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    if (CDS_Map* map = MapArg(args, 0)) SetRealValue(&result, map->Replace(&args[1], &args[2]) ? 1.0 : 0.0);
}

// The counterpart of AddMarked for an existing key. It differs in two ways: the id goes through
// ArgToInt32, so it is not limited to the real kind, and result is not preset, so an error leaves
// it as it was.
void ReplaceMarked(RValue& result, RValue* args, bool asMap)
{
    DsLock lock;
    CDS_Map* map = MapArg(args, 0);
    if (map == nullptr) return;
    const int32_t self = ArgToInt32(args, 0);
    const int32_t id = ArgToInt32(args, 2);
    // A map may not be nested in itself. The test is for maps only, since lists have their own
    // ids: putting list 3 into map 3 is fine, putting map 3 into map 3 is not.
    if (asMap && id == self)
    {
        ReportScriptError("Unable to use same map for replace");
        return;
    }
    uint32_t serial = 0;
    if (asMap && g_DsMaps.Get(id) != nullptr) serial = g_DsMaps.Get(id)->m_serial;
    if (!asMap && g_DsLists.Get(id) != nullptr) serial = g_DsLists.Get(id)->m_serial;
    if (serial == 0)
    {
        ReportScriptError(asMap ? "Invalid map index for value" : "Invalid list index for value");
        return;
    }
    Marked marked(&args[2], asMap ? KIND_NESTED_MAP : KIND_NESTED_LIST, serial);
    SetRealValue(&result, map->Replace(&args[1], &marked.v) ? 1.0 : 0.0);
}
void F_MapReplaceList(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    ReplaceMarked(result, args, false);
}
void F_MapReplaceMap(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    ReplaceMarked(result, args, true);
}

void F_MapDelete(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    if (CDS_Map* map = MapArg(args, 0)) map->Delete(&args[1]);
}

void F_MapExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    if (CDS_Map* map = MapArg(args, 0)) SetRealValue(&result, map->Exists(&args[1]) ? 1.0 : 0.0);
}

// Collects the keys or the values of a map into an array. Given an array as second argument, it
// appends to that one; otherwise it fills from index 0. With no second array and an empty map,
// nothing is written to result.
void ToArray(RValue& result, CInstance* self, int32_t argc, RValue* args, bool keys)
{
    DsLock lock;
    if (argc < 1)
    {
        ReportScriptError("%s", kNoSuchDs);
        return;
    }
    CDS_Map* map = MapArg(args, 0);
    if (map == nullptr) return;
    int32_t next = 0;
    if (argc >= 2)
    {
        // The mask removes any mark bits before the kinds are compared.
        if ((args[1].kind & KIND_MASK) != VALUE_ARRAY)
        {
            ReportScriptError("expected array got %s\n", ValueKindName(&args[1]));
            return;
        }
        AssignValue(&result, &args[1]);
        // Writing starts just past the existing elements. With an array of length 3 and a map of
        // two entries, the new elements land at 3 and 4. An array value without storage counts as
        // length 0.
        next = args[1].pArray != nullptr ? args[1].pArray->m_length : 0;
    }
    // Keys and values both come from this walk, so for an unchanged map, equal positions in the
    // two arrays belong to the same entry.
    map->ForEach([&](DsMapEntry* e) {
        RValue copy;
        SetUndefined(&copy);
        // A nested container shows up in the array as its plain id.
        DS_CopyUnmarked(&copy, keys ? &e->key : &e->value);
        Value_SetElement(&result, &copy, self, next++);
        // The temporary is released on every step; without this, each copied string or array would
        // stay held.
        FreeValue(&copy);
    });
}
void F_MapKeysToArray(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    ToArray(result, self, argc, args, true);
}
void F_MapValuesToArray(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    ToArray(result, self, argc, args, false);
}

void F_MapFindValue(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    CDS_Map* map = MapArg(args, 0);
    if (map == nullptr) return;
    // An unknown key leaves result untouched, with no error.
    if (DsMapEntry* e = map->Find(&args[1])) DS_CopyUnmarked(&result, &e->value);
}

// An unknown key gives no answer at all, not false; result stays as the caller passed it.
void MapIsMarked(RValue& result, RValue* args, uint32_t mark)
{
    DsLock lock;
    CDS_Map* map = MapArg(args, 0);
    if (map == nullptr) return;
    if (DsMapEntry* e = map->Find(&args[1])) Bool(result, (e->value.kind & mark) != 0);
}
void F_MapIsMap(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    MapIsMarked(result, args, KIND_NESTED_MAP);
}
void F_MapIsList(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    MapIsMarked(result, args, KIND_NESTED_LIST);
}

// Shared by the four calls that step through keys. A null key, when the map has none to offer,
// leaves result as it was, and that is how a script can notice the end.
void KeyResult(RValue& result, const RValue* key)
{
    if (key != nullptr) DS_CopyUnmarked(&result, key);
}
void F_MapFindPrevious(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    if (CDS_Map* map = MapArg(args, 0)) KeyResult(result, map->FindPreviousKey(&args[1]));
}
void F_MapFindNext(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    if (CDS_Map* map = MapArg(args, 0)) KeyResult(result, map->FindNextKey(&args[1]));
}
void F_MapFindFirst(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    if (CDS_Map* map = MapArg(args, 0)) KeyResult(result, map->FirstKey());
}
void F_MapFindLast(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    if (CDS_Map* map = MapArg(args, 0)) KeyResult(result, map->LastKey());
}

void F_MapWrite(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    DsLock lock;
    CDS_Map* map = MapArg(args, 0);
    if (map == nullptr) return;
    char* text = nullptr;
    map->WriteToString(&text);
    Text(result, text);
}

void F_MapRead(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    DsLock lock;
    // The row for this built-in leaves the count open, so it is checked here before argument 1 is
    // read.
    if (argc < 2)
    {
        ReportScriptError("%s", kNoSuchDs);
        return;
    }
    const char* text = ArgToString(args, 1);
    CDS_Map* map = MapArg(args, 0);
    if (map == nullptr) return;
    if (argc > 2) ArgToInt32(args, 2);
    map->ReadFromString(text);
}

} // namespace

// Gives other engine code a way to call handlers that are otherwise local to this unit. The
// entries are matched to the struct's fields by position, so the order must follow its
// declaration; two swapped handlers of the same type would still compile.
const DsServiceBuiltins g_DsServiceBuiltins = {
    F_MapCreate,  F_MapClear,  F_MapAdd,    F_MapAddList,    F_MapDestroy,    F_ListCreate,
    F_ListClear,  F_ListDestroy, F_ListFindValue, F_ListMarkAsMap, F_ListSize,
};

void DS_RegisterBuiltins()
{
    // Static, like the larger table below, so the rows stay in place after the function returns.
    static const BuiltinTableRow shared[] = {
        {"ds_set_precision", F_DsSetPrecision, 1},
        {"ds_exists", F_DsExists, 2},
    };
    BuiltinRegistry_AddTable(shared);
    DS_RegisterStackBuiltins();
    DS_RegisterQueueBuiltins();
    // A count of -1 marks handlers that accept a varying number and look at argc themselves: list
    // add, map create, the two array exports and map read. The other list and map handlers index
    // args without testing, so their counts must not be lowered.
    static const BuiltinTableRow rows[] = {
        {"ds_list_create", F_ListCreate, 0},
        {"ds_list_destroy", F_ListDestroy, 1},
        {"ds_list_clear", F_ListClear, 1},
        {"ds_list_copy", F_ListCopy, 2},
        {"ds_list_size", F_ListSize, 1},
        {"ds_list_empty", F_ListEmpty, 1},
        {"ds_list_add", F_ListAdd, -1},
        {"ds_list_insert", F_ListInsert, 3},
        {"ds_list_replace", F_ListReplace, 3},
        {"ds_list_delete", F_ListDelete, 2},
        {"ds_list_find_index", F_ListFindIndex, 2},
        {"ds_list_find_value", F_ListFindValue, 2},
        {"ds_list_is_map", F_ListIsMap, 2},
        {"ds_list_is_list", F_ListIsList, 2},
        {"ds_list_mark_as_list", F_ListMarkAsList, 2},
        {"ds_list_mark_as_map", F_ListMarkAsMap, 2},
        {"ds_list_sort", F_ListSort, 2},
        {"ds_list_shuffle", F_ListShuffle, 1},
        {"ds_list_write", F_ListWrite, 1},
        {"ds_list_read", F_ListRead, 2},
        {"ds_list_set", F_ListSet, 3},
        {"ds_list_set_post", F_ListSetPost, 3},
        {"ds_list_set_pre", F_ListSetPre, 3},
        {"ds_map_create", F_MapCreate, -1},
        {"ds_map_destroy", F_MapDestroy, 1},
        {"ds_map_clear", F_MapClear, 1},
        {"ds_map_copy", F_MapCopy, 2},
        {"ds_map_size", F_MapSize, 1},
        {"ds_map_empty", F_MapEmpty, 1},
        {"ds_map_add", F_MapAdd, 3},
        {"ds_map_set", F_MapSet, 3},
        {"ds_map_set_pre", F_MapSetPre, 3},
        {"ds_map_set_post", F_MapSetPost, 3},
        {"ds_map_add_list", F_MapAddList, 3},
        {"ds_map_add_map", F_MapAddMap, 3},
        {"ds_map_replace", F_MapReplace, 3},
        {"ds_map_replace_list", F_MapReplaceList, 3},
        {"ds_map_replace_map", F_MapReplaceMap, 3},
        {"ds_map_delete", F_MapDelete, 2},
        {"ds_map_exists", F_MapExists, 2},
        {"ds_map_keys_to_array", F_MapKeysToArray, -1},
        {"ds_map_values_to_array", F_MapValuesToArray, -1},
        {"ds_map_find_value", F_MapFindValue, 2},
        {"ds_map_is_map", F_MapIsMap, 2},
        {"ds_map_is_list", F_MapIsList, 2},
        {"ds_map_find_previous", F_MapFindPrevious, 2},
        {"ds_map_find_next", F_MapFindNext, 2},
        {"ds_map_find_first", F_MapFindFirst, 1},
        {"ds_map_find_last", F_MapFindLast, 1},
        {"ds_map_write", F_MapWrite, 1},
        {"ds_map_read", F_MapRead, -1},
        {"ds_map_secure_save", F_MapSecureSave, 2},
        {"ds_map_secure_load", F_MapSecureLoad, 1},
        {"ds_map_secure_load_buffer", F_MapSecureLoadBuffer, 1},
        {"ds_map_secure_save_buffer", F_MapSecureSaveBuffer, 2},
    };
    BuiltinRegistry_AddTable(rows);
    // Priority queues and grids keep their rows beside their handlers, so a new built-in for them
    // is added there, while lists and maps are extended in the table above.
    DS_RegisterPriorityBuiltins();
    DS_RegisterGridBuiltins();
}
