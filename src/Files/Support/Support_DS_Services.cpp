// The data-structure services by id: each builds the values a built-in expects and calls it.
#include "Files/Support/Support_DS_Services.h"

#include <cmath>
#include <cstdarg>

#include "Files/Code/Code_Value.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_Data_Structures.h"

namespace
{
// Argument values owned for one call; strings are released afterwards.
struct Args
{
    // Room for four arguments, with no check in the adders: a call that needs more must enlarge
    // this. Only the first n cells have been written, so the destructor stops at n.
    RValue v[4];
    int32_t n = 0;
    Args() = default;
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;
    ~Args()
    {
        for (int32_t i = 0; i < n; ++i)
            FreeValue(&v[i]);
    }
    Args& Real(double d)
    {
        // The cell is made undefined first so that the setter does not meet leftover content
        // there. The adders return the object, so that arguments are chained in the order the
        // built-in expects them.
        SetUndefined(&v[n]);
        SetRealValue(&v[n++], d);
        return *this;
    }
    Args& Text(const char* text)
    {
        SetUndefined(&v[n]);
        SetStringValue(&v[n++], text);
        return *this;
    }
    Args& Value(const RValue* value)
    {
        SetUndefined(&v[n]);
        AssignValue(&v[n++], value);
        return *this;
    }
};

struct Result
{
    RValue r;
    // Undefined from the start and released at the end, so a built-in may leave it alone or put a
    // string in it, and callers can return at any point.
    Result() { SetUndefined(&r); }
    ~Result() { FreeValue(&r); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
};

void Call(TRoutine f, Args& args, RValue* result)
{
    // Both instance arguments are null: these built-ins run outside any script instance.
    f(*result, nullptr, nullptr, args.n, args.v);
}

void CallIgnoring(TRoutine f, Args& args)
{
    Result result;
    Call(f, args, &result.r);
}

bool MapAdd(int32_t map, const char* key, const RValue* value)
{
    Args args;
    args.Real(map).Text(key).Value(value);
    Result result;
    Call(g_DsServiceBuiltins.mapAdd, args, &result.r);
    // Success is what the built-in answers: exactly the real 1. Any other number or kind counts as
    // not added.
    return result.r.kind == VALUE_REAL && result.r.val == 1.0;
}

bool ListAdd(int32_t list, const RValue* value)
{
    // Lists are filled directly, not through a built-in. DS_GetList raises the script error for an
    // unknown id, so a false from here has already been reported.
    CDS_List* l = DS_GetList(list);
    if (l == nullptr) return false;
    l->Add(value);
    return true;
}

RValue MakeReal(double d)
{
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}

bool AddChecked(int32_t index, const char* key, const RValue* value)
{
    if (key == nullptr) return false;
    CDS_Map* map = DS_GetMap(index);
    if (map == nullptr) return false;
    RValue k;
    SetUndefined(&k);
    SetStringValue(&k, key);
    // Add keeps copies, so the temporary key is released right after. DS_GetMap holds the lock for
    // its lookup only; the map must stay alive until Add returns.
    map->Add(&k, value);
    FreeValue(&k);
    return true;
}

// The value of ds_list_find_value at the index, copied into out.
void FindValue(int32_t list, int32_t index, RValue* out)
{
    Args args;
    args.Real(list).Real(index);
    Call(g_DsServiceBuiltins.listFindValue, args, out);
}
} // namespace

void ExtDs_MapClear(int32_t map)
{
    Args args;
    args.Real(map);
    CallIgnoring(g_DsServiceBuiltins.mapClear, args);
}

bool ExtDs_MapAddList(int32_t map, const char* key, int32_t list)
{
    Args args;
    args.Real(map).Text(key).Real(list);
    Result result;
    Call(g_DsServiceBuiltins.mapAddList, args, &result.r);
    return result.r.kind == VALUE_REAL && result.r.val == 1.0;
}

int32_t ExtDs_ListCreate()
{
    Args args;
    Result result;
    Call(g_DsServiceBuiltins.listCreate, args, &result.r);
    return int32_t(result.r.val);
}

void ExtDs_ListClear(int32_t list)
{
    Args args;
    args.Real(list);
    CallIgnoring(g_DsServiceBuiltins.listClear, args);
}

bool ExtDs_ListAddInt64(int32_t list, int64_t value)
{
    RValue v;
    v.v64 = value;
    v.flags = 0;
    v.kind = VALUE_INT64;
    return ListAdd(list, &v);
}

bool ExtDs_ListAddMap(int32_t list, int32_t map)
{
    // Held from the append to the marking, so that the last position is still the one just added.
    // ListAdd takes the same lock again inside, which needs a mutex that one thread can lock
    // repeatedly.
    DsLock lock;
    const RValue id = MakeReal(map);
    if (!ListAdd(list, &id)) return false;
    CDS_List* l = g_DsLists.Get(list);
    Args args;
    // The new value sits at Size() - 1. The built-in marks it as a map, so that clearing the list
    // later destroys that map too.
    args.Real(list).Real(l->Size() - 1);
    CallIgnoring(g_DsServiceBuiltins.listMarkAsMap, args);
    return true;
}

CDS_Map* DS_GetMap(int32_t index)
{
    DsLock lock;
    // Testing against the capacity instead of the count is enough, because table slots that were
    // not handed out yet are null.
    return index >= 0 && index < g_DsMaps.capacity ? g_DsMaps.slots[index] : nullptr;
}

bool DsMap_AddRealChecked(int32_t index, const char* key, double value)
{
    const RValue v = MakeReal(value);
    return AddChecked(index, key, &v);
}

bool DsMap_AddBool(int32_t index, const char* key, bool value)
{
    RValue v = MakeReal(value ? 1.0 : 0.0);
    // A bool keeps its state in val as 1.0 or 0.0, like a real; only the kind differs.
    v.kind = VALUE_BOOL;
    return AddChecked(index, key, &v);
}

bool DsMap_AddStringChecked(int32_t index, const char* key, const char* value)
{
    RValue v;
    SetUndefined(&v);
    SetStringValue(&v, value);
    const bool added = AddChecked(index, key, &v);
    FreeValue(&v);
    return added;
}

int32_t ExtDs_MapCreate()
{
    Args args;
    Result result;
    Call(g_DsServiceBuiltins.mapCreate, args, &result.r);
    return int32_t(result.r.val);
}

bool ExtDs_MapAddInt(int32_t map, const char* key, int32_t value)
{
    // The integer is stored as a real, which holds each 32-bit value exactly. Integers that need
    // 64 bits go through ExtDs_MapAddInt64 and keep their own kind.
    const RValue v = MakeReal(value);
    return MapAdd(map, key, &v);
}

bool ExtDs_MapAddReal(int32_t map, const char* key, double value)
{
    const RValue v = MakeReal(value);
    return MapAdd(map, key, &v);
}

bool ExtDs_MapAddInt64(int32_t map, const char* key, int64_t value)
{
    RValue v;
    v.v64 = value;
    v.flags = 0;
    v.kind = VALUE_INT64;
    return MapAdd(map, key, &v);
}

bool ExtDs_MapAddString(int32_t map, const char* key, const char* value)
{
    RValue v;
    SetUndefined(&v);
    SetStringValue(&v, value);
    const bool added = MapAdd(map, key, &v);
    FreeValue(&v);
    return added;
}

bool ExtDs_MapAddPointer(int32_t map, const char* key, void* value)
{
    RValue v;
    // Clears all eight bytes first: where pointers have four, the rest would be undefined, and the
    // hash and the text form read eight.
    v.v64 = 0;
    v.ptr = value;
    v.flags = 0;
    v.kind = VALUE_PTR;
    return MapAdd(map, key, &v);
}

bool ExtDs_MapAddValue(int32_t map, const char* key, const RValue* value)
{
    return MapAdd(map, key, value);
}

bool ExtDs_ListAddInt(int32_t list, int32_t value)
{
    const RValue v = MakeReal(value);
    return ListAdd(list, &v);
}

bool ExtDs_ListAddReal(int32_t list, double value)
{
    const RValue v = MakeReal(value);
    return ListAdd(list, &v);
}

bool ExtDs_ListAddString(int32_t list, const char* value)
{
    RValue v;
    SetUndefined(&v);
    SetStringValue(&v, value);
    const bool added = ListAdd(list, &v);
    FreeValue(&v);
    return added;
}

const char* ExtDs_ListGetString(int32_t list, int32_t index)
{
    Result found;
    FindValue(list, index, &found.r);
    if (found.r.kind != VALUE_STRING || found.r.pRefString == nullptr) return nullptr;
    // The list keeps its own reference: the text outlives this copy.
    return found.r.pRefString->Get();
}

double ExtDs_ListGetReal(int32_t list, int32_t index)
{
    Result found;
    FindValue(list, index, &found.r);
    // No conversion takes place: a string, a bool or an int64 at the index gives 0, the same
    // answer as a real 0.
    return found.r.kind == VALUE_REAL ? found.r.val : 0.0;
}

int32_t ExtDs_ListSize(int32_t list)
{
    Args args;
    args.Real(list);
    Result result;
    Call(g_DsServiceBuiltins.listSize, args, &result.r);
    return result.r.kind == VALUE_REAL ? int32_t(result.r.val) : 0;
}

void DsList_Destroy(int32_t list)
{
    Args args;
    args.Real(list);
    CallIgnoring(g_DsServiceBuiltins.listDestroy, args);
}

int32_t DsQueue_Create()
{
    Args args;
    Result result;
    // Called directly with no arguments; args.v only supplies a valid address. The id comes back
    // as a real and is rounded to the nearest integer.
    F_QueueCreate(result.r, nullptr, nullptr, 0, args.v);
    return int32_t(std::lround(result.r.val));
}

namespace
{
void Enqueue(int32_t queue, const RValue* value)
{
    Args args;
    args.Real(queue).Value(value);
    CallIgnoring(F_QueueEnqueue, args);
}
} // namespace

void DsQueue_EnqueueStrings(int32_t queue, int32_t count, ...)
{
    if (queue < 0) return;
    va_list list;
    va_start(list, count);
    for (int32_t i = 0; i < count; ++i)
    {
        // Both parts of a pair are read in each round, even when only one is used, or the next
        // pair would be read from the wrong place. The caller must pass a true double and a char
        // pointer: a plain 0 for either is not converted by the variable argument list.
        const double real = va_arg(list, double);
        const char* text = va_arg(list, const char*);
        RValue v = MakeReal(real);
        if (text != nullptr)
        {
            SetUndefined(&v);
            SetStringValue(&v, text);
        }
        Enqueue(queue, &v);
        // Releases the local string; the queue holds its own copy by now.
        FreeValue(&v);
    }
    va_end(list);
}

void DsQueue_EnqueuePointers(int32_t queue, int32_t count, ...)
{
    if (queue < 0) return;
    va_list list;
    va_start(list, count);
    for (int32_t i = 0; i < count; ++i)
    {
        const double real = va_arg(list, double);
        void* pointer = va_arg(list, void*);
        RValue v = MakeReal(real);
        if (pointer != nullptr)
        {
            // The eight bytes are cleared for the same reason as in ExtDs_MapAddPointer. There is
            // no string here, so nothing is released after the call.
            v.v64 = 0;
            v.ptr = pointer;
            v.kind = VALUE_PTR;
        }
        Enqueue(queue, &v);
    }
    va_end(list);
}

void DsQueue_Dequeue(int32_t queue, RValue* out)
{
    if (queue < 0) return;
    Args args;
    args.Real(queue);
    // out must hold a valid value on entry, since it is released here. With a negative id it is
    // left untouched, so the caller still finds its old value there.
    FreeValue(out);
    SetUndefined(out);
    F_QueueDequeue(*out, nullptr, nullptr, args.n, args.v);
}

int32_t DsQueue_Size(int32_t queue)
{
    if (queue < 0) return 0;
    Args args;
    args.Real(queue);
    Result result;
    F_QueueSize(result.r, nullptr, nullptr, args.n, args.v);
    return result.r.kind == VALUE_REAL ? int32_t(std::lround(result.r.val)) : 0;
}

void DsQueue_Clear(int32_t queue)
{
    if (queue < 0) return;
    Args args;
    args.Real(queue);
    CallIgnoring(F_QueueClear, args);
}
