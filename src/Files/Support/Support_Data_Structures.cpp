// The shared core of the data-structure containers: id tables, comparison, byte and text forms,
// nesting marks with their destruction, the collector proxy, and the ds_map and ds_list classes.
#include "Files/Support/Support_Data_Structures.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/VM_Error.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_DS_Grid.h"
#include "Files/Support/Support_DS_Priority.h"
#include "Files/Support/Support_DS_Queue.h"
#include "Files/Support/Support_DS_Stack.h"
#include "Files/Support/Support_Hash.h"
#include "Files/Support/Support_Numbers.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"

namespace
{
constexpr const char* kTableSite = "Files/Function/Function_Data_Structures";
constexpr const char* kDsSite = "Files/Support/Support_Data_Structures";

// Shared by maps and lists and raised before use, so the first serial is 1. Serial 0 is thereby
// free to mean "no serial recorded" in a nesting mark.
uint32_t g_DsSerial = 0;
// One counter hands out the stamps; the other two remember the last stamp given to a destroyed map
// and a destroyed list. DS_DestroyNested compares against them.
uint32_t g_StampCounter = 1, g_LastMapNumber = 1, g_LastListNumber = 1;

// The lowest empty slot, as before, but the search starts where the last one ended (nothing below
// firstFree is empty) and the table grows by half, so making many containers is not quadratic.
template <typename T> int32_t NewSlot(DsTable<T>& table)
{
    // The slot returned is still null, so the caller must fill it before the next call, or that
    // call returns the same id. Where several threads create containers, one lock must cover both
    // steps.
    for (int32_t i = table.firstFree; i < table.count; ++i)
        if (table.slots[i] == nullptr)
        {
            table.firstFree = i;
            return i;
        }
    if (table.count >= table.capacity)
    {
        // At least 16 slots more: 0 grows to 16, 64 grows to 96. The new slots are set to null
        // below, as searches and lookups take null for "no container".
        const int32_t grown = table.count + std::max<int32_t>(16, table.count / 2);
        MemoryManager_ReAllocPtr(reinterpret_cast<void**>(&table.slots), uint64_t(grown) * sizeof(T*), kTableSite,
                                 __LINE__);
        for (int32_t i = table.capacity; i < grown; ++i)
            table.slots[i] = nullptr;
        table.capacity = grown;
    }
    table.firstFree = table.count;
    return table.count++;
}

template <typename T> int32_t CountLive(const DsTable<T>& table, int32_t* outCount)
{
    int32_t live = 0;
    for (int32_t i = 0; i < table.count; ++i)
        live += table.slots[i] != nullptr ? 1 : 0;
    // Two different numbers: outCount gets the length of the table including its empty slots, the
    // result only the containers that exist.
    if (outCount != nullptr) *outCount = table.count;
    return live;
}

const char* TextOf(const RValue* v)
{
    return v->pRefString != nullptr ? v->pRefString->m_text : nullptr;
}

// Whole text as a number (blanks around allowed); false when it is not one.
bool TextToReal(const char* text, double* out)
{
    if (text == nullptr) return false;
    char* end = nullptr;
    const double d = String_ToDouble(text, &end);
    // An unmoved end means no digits were found. After the number only blanks may follow: "12 " is
    // 12, "12a" is refused.
    if (end == text) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')
        ++end;
    if (*end != '\0') return false;
    *out = d;
    return true;
}

bool TextToInt64(const char* text, int64_t* out)
{
    if (text == nullptr) return false;
    char* end = nullptr;
    // errno must be zero beforehand, as strtoll sets it on overflow but does not reset it on
    // success.
    errno = 0;
    const long long v = strtoll(text, &end, 10);
    // The integer reading comes first because it is exact: "9007199254740993" would lose its last
    // digit as a double. Text such as "12.5", or one too large for 64 bits, goes on to the reading
    // as a real, where infinities and NaN are refused.
    if (end != text && *end == '\0' && errno == 0)
    {
        *out = v;
        return true;
    }
    double d;
    if (!TextToReal(text, &d) || !std::isfinite(d)) return false;
    *out = Number_ToInt64(d);
    return true;
}

bool TextToBool(const char* text, bool* out)
{
    if (text == nullptr) return false;
    if (strcmp(text, "true") == 0) return (*out = true), true;
    if (strcmp(text, "false") == 0) return (*out = false), true;
    double d;
    if (!TextToReal(text, &d)) return false;
    *out = d > 0.5;
    return true;
}

int32_t Sign(double d, double p)
{
    // The limit itself still counts as equal. A NaN passes both tests and ends up as 1, so callers
    // that want another answer replace it first.
    if (std::fabs(d) <= p) return 0;
    return d < 0 ? -1 : 1;
}

template <typename T> int32_t Order(T a, T b)
{
    // Compares instead of subtracting, since the difference of two 64-bit extremes would overflow.
    return a == b ? 0 : (a < b ? -1 : 1);
}

int64_t AsInteger(const RValue* v)
{
    switch (v->kind & KIND_MASK)
    {
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return v->v64;
    // Reached for bools, which keep their state in val. Values that are not finite become 0
    // instead of being converted.
    default: return std::isfinite(v->val) ? Number_ToInt64(v->val) : 0;
    }
}

constexpr uint32_t KindBit(uint32_t k)
{
    // Shifting by 32 or more is undefined, so larger kinds get no bit and belong to no group. The
    // groups below let the comparison test a kind with a single "and".
    return k < 32 ? 1u << k : 0u;
}
constexpr uint32_t kGroupG = KindBit(0) | KindBit(2) | KindBit(6) | KindBit(7) | KindBit(10) | KindBit(13);
constexpr uint32_t kRealObjInt = KindBit(0) | KindBit(6) | KindBit(7) | KindBit(10) | KindBit(13);
constexpr uint32_t kIntBool = KindBit(7) | KindBit(10) | KindBit(13);

void LogConsole(const char* format, uint32_t kind)
{
    if (g_ReleaseConsole != nullptr) g_ReleaseConsole->Output(format, kind);
}

void WriteValueDepth(CStream* s, const RValue* v, int32_t depth)
{
    const uint32_t kind = v->kind & KIND_MASK;
    // The kind goes out without its nesting mark, so a marked id comes back as an ordinary value.
    // An unsupported kind is written with nothing behind it; the reader likewise takes no payload
    // for kinds it does not know, and the two stay in step.
    s->WriteInt(int32_t(kind));
    switch (kind)
    {
    case VALUE_REAL:
    case VALUE_BOOL: s->WriteDouble(v->val); break;
    case VALUE_STRING: s->WriteString(TextOf(v)); break;
    case VALUE_ARRAY:
    {
        const RefDynamicArrayOfRValue* a = v->pArray;
        // A self-containing array would never end: deeper levels are written empty.
        const int32_t n = a != nullptr && depth < DS_READ_MAX_DEPTH ? a->m_length : 0;
        s->WriteInt(n);
        for (int32_t i = 0; i < n; ++i)
            WriteValueDepth(s, &a->m_pArray[i], depth + 1);
        break;
    }
    case VALUE_PTR:
    case VALUE_INT64: s->WriteInt64(v->v64); break;
    case VALUE_UNDEFINED: break;
    case VALUE_INT32: s->WriteInt(v->v32); break;
    default: LogConsole("Attempting to WriteValue for unsupported type %d\n", v->kind); break;
    }
}

uint64_t BytesLeft(const CStream* s)
{
    // The sizes are unsigned: a position beyond the end would otherwise give a huge remainder.
    return s->m_Position < s->m_Size ? s->m_Size - s->m_Position : 0;
}

// A count read from the stream that the remaining bytes can hold (each item at least minBytes);
// -1 when they cannot.
int32_t ReadCount(CStream* s, uint64_t minBytes)
{
    const int32_t n = s->ReadInt();
    // Keeps a false count from causing a large allocation. With 10 bytes left and items of at
    // least 4, a count of 2 passes and 3 is refused; the product is formed in 64 bits so it cannot
    // wrap.
    if (n < 0 || uint64_t(n) * minBytes > BytesLeft(s)) return -1;
    return n;
}

void Refuse(RValue* value, CStream* s)
{
    FreeValue(value);
    SetUndefined(value);
    // Once one value cannot be read, the start of the next is unknown, so the rest of the stream
    // is given up and BytesLeft answers 0.
    s->m_Position = s->m_Size;
}

void ReadValueDepth(RValue* value, CStream* s, int32_t layout, int32_t depth);

// An array of n values read in place; a temporary root while it fills.
void ReadFlatArray(RValue* value, CStream* s, int32_t layout, int32_t n, int32_t depth)
{
    RefDynamicArrayOfRValue* array = SetNewArrayValue(value);
    value->kind = VALUE_ARRAY;
    // Reading the elements can allocate further arrays. Until the caller has stored this one, the
    // holder entry is what keeps it from being collected; each push needs its pop at the end.
    GC_PushHolder(array);
    array->Resize(n);
    // The second condition covers a Resize that gave fewer cells than asked for.
    for (int32_t i = 0; i < n && i < array->m_length; ++i)
    {
        ReadValueDepth(&array->m_pArray[i], s, layout, depth + 1);
        if ((array->m_pArray[i].kind & KIND_MASK) == VALUE_ARRAY && array->m_pArray[i].pArray != nullptr)
            ObjectWriteBarrier(array, array->m_pArray[i].pArray);
    }
    GC_PopHolders(1);
}

void ReadRows(RValue* value, CStream* s, int32_t layout, int32_t rows, int32_t depth)
{
    RefDynamicArrayOfRValue* outer = SetNewArrayValue(value);
    value->kind = VALUE_ARRAY;
    GC_PushHolder(outer);
    outer->Resize(rows);
    for (int32_t r = 0; r < rows && r < outer->m_length; ++r)
    {
        RValue* cell = &outer->m_pArray[r];
        const int32_t m = ReadCount(s, 4);
        if (m < 0)
        {
            // A row with an impossible length ends the reading; the rows already read stay, and
            // the remaining cells keep what Resize gave them.
            s->m_Position = s->m_Size;
            break;
        }
        ReadFlatArray(cell, s, layout, m, depth + 1);
        ObjectWriteBarrier(outer, cell->pArray);
    }
    GC_PopHolders(1);
}

void ReadValueDepth(RValue* value, CStream* s, int32_t layout, int32_t depth)
{
    FreeValue(value);
    SetUndefined(value);
    const uint32_t kind = uint32_t(s->ReadInt());
    // The kind is set before its payload is known. The string and array branches put it back to
    // undefined before they call a setter, which would otherwise take the empty payload for an old
    // string or array to release.
    value->kind = kind;
    if (layout == 1)
    {
        // The old layout stores a real before each text; it has to be consumed to get to the text.
        s->ReadDouble();
        char* text = s->ReadString();
        value->kind = VALUE_UNDEFINED;
        SetStringValue(value, text);
        MEM_FREE(text);
        return;
    }
    // Arrays nest by recursion, so the depth limit protects the call stack from a text that nests
    // without end.
    if (kind == VALUE_ARRAY && depth >= DS_READ_MAX_DEPTH)
    {
        Refuse(value, s);
        return;
    }
    if (layout == 2)
    {
        switch (kind)
        {
        case VALUE_REAL: value->val = s->ReadDouble(); return;
        case VALUE_STRING:
        {
            char* text = s->ReadString();
            value->kind = VALUE_UNDEFINED;
            SetStringValue(value, text);
            MEM_FREE(text);
            return;
        }
        case VALUE_ARRAY:
        {
            // In this layout an array is a count of rows, each with its own length. Two rows of 3
            // and 1 values read as an outer array holding two arrays.
            const int32_t rows = ReadCount(s, 4);
            value->kind = VALUE_UNDEFINED;
            if (rows < 0) return Refuse(value, s);
            ReadRows(value, s, 2, rows, depth);
            return;
        }
        default: value->kind = VALUE_UNDEFINED; return;
        }
    }
    switch (kind)
    {
    case VALUE_REAL:
    case VALUE_BOOL: value->val = s->ReadDouble(); return;
    case VALUE_STRING:
    {
        char* text = s->ReadString();
        value->kind = VALUE_UNDEFINED;
        SetStringValue(value, text != nullptr ? text : "");
        MEM_FREE(text);
        return;
    }
    case VALUE_PTR:
    case VALUE_INT64: value->v64 = s->ReadInt64(); return;
    case VALUE_UNDEFINED: return;
    case VALUE_INT32: value->v32 = s->ReadInt(); return;
    case VALUE_ARRAY:
    {
        value->kind = VALUE_UNDEFINED;
        int32_t n = ReadCount(s, 4);
        if (n < 0) return Refuse(value, s);
        // Layout 3 also stores rows, but a single row stands for a flat array: the counts 1 and 5
        // give one array of five values, while a first count of 2 gives two nested rows. Layout 0
        // has just one count, directly followed by the values.
        if (layout == 3 && n == 1)
        {
            n = ReadCount(s, 4);
            if (n < 0) return Refuse(value, s);
            ReadFlatArray(value, s, 3, n, depth);
        }
        else if (layout == 3)
            ReadRows(value, s, 3, n, depth);
        else
            ReadFlatArray(value, s, layout, n, depth);
        return;
    }
    default:
        value->kind = VALUE_UNDEFINED;
        LogConsole("Attempting to ReadValue for unsupported type %d\n", kind);
        return;
    }
}

// The comparison with the pair of two reals (the common case of searches and sorts) done in place.
inline int32_t Compare(const RValue* a, const RValue* b, double p)
{
    // Must answer exactly as DS_CompareValues does for two reals; a change to the rule there has
    // to be repeated here.
    if ((a->kind & KIND_MASK) != VALUE_REAL || (b->kind & KIND_MASK) != VALUE_REAL) return DS_CompareValues(a, b, p);
    double d = a->val - b->val;
    if (std::isnan(d)) d = std::isinf(a->val) && std::isinf(b->val) ? 0.0 : 2 * p;
    return Sign(d, p);
}

// Copy into a container cell with the container's proxy as the write barrier's holder.
void StoreWithHolder(RValue* cell, const RValue* value, DS_GCProxy* proxy)
{
    // The push and pop must stay paired. Containers that hold no managed values have no proxy and
    // skip both.
    if (proxy != nullptr) GC_PushHolder(proxy);
    AssignValue(cell, value);
    if (proxy != nullptr) GC_PopHolders(1);
}
} // namespace

DsTable<CDS_Map> g_DsMaps;
DsTable<CDS_List> g_DsLists;
DsTable<CDS_Stack> g_DsStacks;
DsTable<CDS_Queue> g_DsQueues;
DsTable<CDS_Priority> g_DsPriorities;
DsTable<CDS_Grid> g_DsGrids;
// Methods that hold this mutex call others that lock it again, as DsMap_Destroy does through
// CDS_Map::Clear, so it must allow repeated locking by one thread.
Mutex g_DsMutex("DsMutex");
// The largest difference at which two reals still count as equal, for key searches, list searches
// and sorting alike.
double g_DsPrecision = 1e-08;

void DsMutex_Lock()
{
    g_DsMutex.Lock();
}
void DsMutex_Unlock()
{
    g_DsMutex.Unlock();
}

double DS_SetPrecision(double x)
{
    // The sign is dropped because with a negative limit even two identical reals would differ.
    g_DsPrecision = std::fabs(x);
    return g_DsPrecision;
}

int32_t DS_NewMapSlot()
{
    DsLock lock;
    return NewSlot(g_DsMaps);
}
int32_t DS_NewListSlot()
{
    // Takes no lock and leaves the slot null: the caller locks around this call and the filling of
    // the slot, as DSList_Create does.
    return NewSlot(g_DsLists);
}
int32_t DS_CountMaps(int32_t* outCount)
{
    return CountLive(g_DsMaps, outCount);
}
int32_t DS_CountLists(int32_t* outCount)
{
    return CountLive(g_DsLists, outCount);
}
int32_t DS_NewStackSlot()
{
    const int32_t id = NewSlot(g_DsStacks);
    // Stacks and grids are created together with their slot; for maps, lists, queues and
    // priorities the caller puts the object in.
    g_DsStacks.slots[id] = new CDS_Stack();
    return id;
}
int32_t DS_NewQueueSlot()
{
    return NewSlot(g_DsQueues);
}
int32_t DS_NewPrioritySlot()
{
    return NewSlot(g_DsPriorities);
}
int32_t DS_CreateGrid(int32_t width, int32_t height)
{
    const int32_t id = NewSlot(g_DsGrids);
    g_DsGrids.slots[id] = new CDS_Grid(width, height);
    return id;
}
int32_t DS_CountStacks(int32_t* outCount)
{
    return CountLive(g_DsStacks, outCount);
}
int32_t DS_CountQueues(int32_t* outCount)
{
    return CountLive(g_DsQueues, outCount);
}
int32_t DS_CountPriorities(int32_t* outCount)
{
    return CountLive(g_DsPriorities, outCount);
}
int32_t DS_CountGrids(int32_t* outCount)
{
    return CountLive(g_DsGrids, outCount);
}
CDS_Stack** DS_GetStackTable(int32_t* outCount)
{
    *outCount = g_DsStacks.count;
    return g_DsStacks.slots;
}
CDS_Queue** DS_GetQueueTable(int32_t* outCount)
{
    *outCount = g_DsQueues.count;
    return g_DsQueues.slots;
}
CDS_Priority** DS_GetPriorityTable(int32_t* outCount)
{
    *outCount = g_DsPriorities.count;
    return g_DsPriorities.slots;
}
CDS_Grid** DS_GetGridTable(int32_t* outCount)
{
    *outCount = g_DsGrids.count;
    return g_DsGrids.slots;
}

uint64_t DS_BytesLeft(const CStream* stream)
{
    return BytesLeft(stream);
}

void DS_StoreValue(RValue* cell, const RValue* value, DS_GCProxy* proxy)
{
    StoreWithHolder(cell, value, proxy);
}

bool DS_GrowValues(RValue** values, int64_t n)
{
    // The limit keeps cell indices within int32_t, in which the containers count. A block of 0
    // cells counts as success even when the memory manager returns null for it.
    if (n < 0 || n > INT32_MAX) return false;
    // The memory manager clears what a reallocation adds: the new cells read as the real 0.
    return MemoryManager_ReAllocPtr(reinterpret_cast<void**>(values), uint64_t(n) * sizeof(RValue), kDsSite,
                                    __LINE__) != nullptr ||
           n == 0;
}

int32_t DS_CompareValues(const RValue* A, const RValue* B, double p)
{
    // The pairs of kinds are tried in a fixed order and the first match decides. The answer is 0
    // for equal, negative for A before B and positive for after, but 1 is also the answer for
    // values that cannot be compared. Swapping the arguments therefore need not flip the sign, and
    // callers must not rely on a strict ordering.
    const uint32_t a = A->kind & KIND_MASK, b = B->kind & KIND_MASK;
    const uint32_t ab = KindBit(a), bb = KindBit(b);
    const bool aUnset = a == VALUE_UNSET, bUnset = b == VALUE_UNSET;
    if ((aUnset && ((bb & kGroupG) != 0 || bUnset)) || (bUnset && (ab & kGroupG) != 0))
    {
        ReportScriptError("Cannot compare unset variables");
        return 0;
    }
    const bool aRB = a == VALUE_REAL || a == VALUE_BOOL, bRB = b == VALUE_REAL || b == VALUE_BOOL;
    if (aRB && bRB)
    {
        double d = A->val - B->val;
        // Two infinities of the same sign subtract to NaN and count as equal. With any other NaN,
        // twice the precision is used as the difference, which for the default of 1e-08 is above
        // the limit and gives 1.
        if (std::isnan(d)) d = std::isinf(A->val) && std::isinf(B->val) ? 0.0 : 2 * p;
        return Sign(d, p);
    }
    if ((a == VALUE_REAL && b == VALUE_INT32) || (a == VALUE_INT32 && b == VALUE_REAL))
    {
        const float fa = a == VALUE_REAL ? float(A->val) : float(A->v32);
        const float fb = b == VALUE_REAL ? float(B->val) : float(B->v32);
        // The difference is taken in single precision: the int32 16777217 and the real 16777216
        // become the same float and compare equal.
        const float d = fa - fb;
        return Sign(double(d), p);
    }
    if ((a == VALUE_REAL && b == VALUE_INT64) || (a == VALUE_INT64 && b == VALUE_REAL))
    {
        const double da = a == VALUE_REAL ? A->val : double(A->v64);
        const double db = b == VALUE_REAL ? B->val : double(B->v64);
        return Sign(da - db, p);
    }
    if ((a == VALUE_REAL && b == VALUE_STRING) || (a == VALUE_STRING && b == VALUE_REAL))
    {
        double v;
        // Text that is not a number answers 1 on either side. Otherwise the numbers are compared
        // without the precision: the real 3 against "2.5" gives 1, and "2.5" against the real 3
        // gives -1.
        if (!TextToReal(TextOf(a == VALUE_STRING ? A : B), &v)) return 1;
        const double r = a == VALUE_REAL ? A->val : B->val;
        double d = a == VALUE_REAL ? r - v : v - r;
        if (std::isnan(d) && std::isinf(r) && std::isinf(v)) d = 0;
        if (d == 0) return 0;
        return d < 0 ? -1 : 1;
    }
    if (a == VALUE_STRING && b == VALUE_STRING)
    {
        const char* ta = TextOf(A);
        const char* tb = TextOf(B);
        if (ta != nullptr && tb != nullptr)
        {
            const int c = strcmp(ta, tb);
            // strcmp promises only a sign, so the result is brought to -1, 0 or 1.
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        // Reached when at least one string has no text. Null and empty text are the same here;
        // null against "a" gives 1 in either order.
        const bool emptyA = ta == nullptr || *ta == '\0', emptyB = tb == nullptr || *tb == '\0';
        return emptyA && emptyB ? 0 : 1;
    }
    if ((a == VALUE_STRING && (bb & kIntBool) != 0) || (b == VALUE_STRING && (ab & kIntBool) != 0))
    {
        const bool textFirst = a == VALUE_STRING;
        const RValue* num = textFirst ? B : A;
        const char* text = TextOf(textFirst ? A : B);
        const uint32_t nk = num->kind & KIND_MASK;
        int64_t parsed;
        if (nk == VALUE_BOOL)
        {
            // Against a bool the text must read as one, so "true" and "1" both match a true bool.
            // Against the integers it is read as a 64-bit integer, which keeps large values exact.
            bool flag;
            if (!TextToBool(text, &flag)) return 1;
            parsed = flag ? 1 : 0;
        }
        else if (!TextToInt64(text, &parsed))
            return 1;
        int64_t other = AsInteger(num);
        // For an int32 partner the text's number is cut to its low 32 bits, so "4294967297" equals
        // 1.
        if (nk == VALUE_INT32) parsed = int32_t(uint32_t(uint64_t(parsed)));
        return textFirst ? Order(parsed, other) : Order(other, parsed);
    }
    // Stays in integers, since two int64 values beyond 2 to the 53rd could become equal as
    // doubles. A bool takes part as 0 or 1.
    if ((ab & kIntBool) != 0 && (bb & kIntBool) != 0) return Order(AsInteger(A), AsInteger(B));
    if ((a == VALUE_PTR && b == VALUE_PTR) || (a == VALUE_OBJECT && b == VALUE_OBJECT))
    {
        const uintptr_t pa = uintptr_t(A->ptr), pb = uintptr_t(B->ptr);
        // The direction is the reverse of the numbers': the lower address answers 1.
        return pa == pb ? 0 : (pa < pb ? 1 : -1);
    }
    if (a == VALUE_ARRAY && b == VALUE_ARRAY)
    {
        if (A->pArray == nullptr) return 1;
        // Arrays are equal only when they are the same object; their contents are not looked at.
        return A->pArray == B->pArray ? 0 : 1;
    }
    // An array value without an array behind it counts as undefined, and so equals it.
    if (a == VALUE_ARRAY && b == VALUE_UNDEFINED) return A->pArray != nullptr ? 1 : 0;
    if (a == VALUE_UNDEFINED && b == VALUE_ARRAY) return B->pArray != nullptr ? 1 : 0;
    if ((a == VALUE_ARRAY && (bb & kRealObjInt) != 0) || (b == VALUE_ARRAY && (ab & kRealObjInt) != 0)) return 1;
    if (((ab & kRealObjInt) != 0 && b == VALUE_UNDEFINED) || (a == VALUE_UNDEFINED && (bb & kRealObjInt) != 0))
        return -2;
    if (a == VALUE_UNDEFINED && b == VALUE_UNDEFINED) return 0;
    return a == VALUE_REAL ? -1 : 1;
}

void WriteValue(CStream* stream, const RValue* value)
{
    WriteValueDepth(stream, value, 0);
}

void ReadValue(RValue* value, CStream* stream, int32_t layout)
{
    ReadValueDepth(value, stream, layout, 0);
}

char* DS_StreamToHex(const CStream* stream)
{
    char* out = nullptr;
    stream->ToHex(&out);
    return out;
}

// ---- Marks ----

void DS_MarkValue(RValue* value, uint32_t mark, uint32_t serial)
{
    // Any earlier mark in the top four bits is replaced while the kind below stays. flags then
    // carries the serial of the container meant, which DS_DestroyNested checks before it destroys
    // anything.
    value->kind = (value->kind & 0x0FFFFFFF) | mark;
    value->flags = serial;
}

void DS_CopyUnmarked(RValue* out, const RValue* value)
{
    AssignValue(out, value);
    if ((out->kind & ~KIND_MASK) != 0)
    {
        // The copy is an ordinary id that owns nothing: only the marked cell in the container
        // brings about the destruction. flags goes too, as it held a serial.
        out->kind &= KIND_MASK;
        out->flags = 0;
    }
}

void DS_DestroyNested(const RValue* value)
{
    // A bitwise copy that is not released, as it holds no reference of its own. It exists so that
    // the conversion to an id sees a kind without marks.
    RValue plain = *value;
    plain.kind &= KIND_MASK;
    const int32_t id = ValueToInt32(&plain);
    const uint32_t serial = value->flags;
    if ((value->kind & KIND_NESTED_MAP) != 0)
    {
        CDS_Map* map = g_DsMaps.Get(id);
        // Ids are reused, so the serial decides whether this is still the container that was
        // marked: a mark with serial 7 leaves alone a newer map with serial 12 in the same slot. A
        // map already being cleared is skipped, which ends cycles of nested containers.
        if (map != nullptr && !map->m_clearing && (serial == 0 || map->m_serial == serial) &&
            map->m_stamp < g_LastMapNumber)
        {
            ++g_StampCounter;
            g_LastMapNumber = g_StampCounter;
            map->m_stamp = g_StampCounter;
            // Taken out of the table before its contents go, so that marks inside it that lead
            // back here no longer find it. The delete afterwards finds no buckets left and has
            // nothing more to clear.
            g_DsMaps.Release(id);
            map->Destroy();
            delete map;
            return;
        }
    }
    if ((value->kind & KIND_NESTED_LIST) != 0)
    {
        CDS_List* list = g_DsLists.Get(id);
        if (list != nullptr && !list->m_clearing && (serial == 0 || list->m_serial == serial) &&
            list->m_stamp < g_LastListNumber)
        {
            ++g_StampCounter;
            g_LastListNumber = g_StampCounter;
            list->m_stamp = g_StampCounter;
            // As with maps, the slot is emptied first; the list's destructor then clears the
            // values and whatever is nested in them.
            g_DsLists.Release(id);
            delete list;
        }
    }
}

// ---- Collector proxy ----

DS_GCProxy::DS_GCProxy(int32_t kind, void* container)
{
    Init(0, VALUE_UNSET);
    // Kind and container are filled in before the proxy is registered with the collector. As a
    // root it keeps the container's values alive until DS_ReleaseProxy takes it out again.
    m_dsKind = kind;
    m_container = container;
    GC_RegisterObject(this);
    m_kind = OBJECT_KIND_CONTAINER;
    AddToRootContainer(this);
}

bool DS_GCProxy::Mark(uint32_t* bitmap, int32_t bitCount)
{
    const bool now = ZVObjectBase::Mark(bitmap, bitCount);
    // False from the base means there is nothing to walk on this visit. The container is null once
    // it has released its proxy.
    if (!now || m_container == nullptr) return now;
    if (m_dsKind == DS_KIND_MAP)
        static_cast<CDS_Map*>(m_container)->ForEach([](DsMapEntry* e) {
            GC_MarkValue(&e->key);
            GC_MarkValue(&e->value);
        });
    else if (m_dsKind == DS_KIND_LIST)
    {
        const CDS_List* list = static_cast<CDS_List*>(m_container);
        for (int32_t i = 0; i < list->m_count; ++i)
            GC_MarkValue(&list->m_values[i]);
    }
    else if (m_dsKind == DS_KIND_STACK)
    {
        const CDS_Stack* stack = static_cast<CDS_Stack*>(m_container);
        for (int32_t i = 0; i < stack->m_count; ++i)
            GC_MarkValue(&stack->m_values[i]);
    }
    else if (m_dsKind == DS_KIND_QUEUE)
    {
        const CDS_Queue* queue = static_cast<CDS_Queue*>(m_container);
        // Runs to the fill mark and not to the end index: dequeued cells still hold their values,
        // and a caller may be using the one last returned by Dequeue.
        for (int32_t i = 0; i < queue->m_capacity; ++i)
            GC_MarkValue(&queue->m_values[i]);
    }
    else if (m_dsKind == DS_KIND_PRIORITY)
    {
        const CDS_Priority* priority = static_cast<CDS_Priority*>(m_container);
        for (int32_t i = 0; i < priority->m_count; ++i)
        {
            GC_MarkValue(&priority->m_values[i]);
            GC_MarkValue(&priority->m_priorities[i]);
        }
    }
    else if (m_dsKind == DS_KIND_GRID)
    {
        const CDS_Grid* grid = static_cast<CDS_Grid*>(m_container);
        const int64_t cells = grid->CellCount();
        for (int64_t i = 0; i < cells; ++i)
            GC_MarkValue(&grid->m_cells[i]);
    }
    return now;
}

void DS_GCProxy::Free(bool keepSmallMap)
{
    FreeSlots(keepSmallMap, nullptr);
    // Frees only the proxy. The container belongs to its table or its creator.
    delete this;
}

void DS_GCProxy::FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list)
{
    FreeSlots(keepSmallMap, list);
    delete this;
}

void DS_ReleaseProxy(DS_GCProxy** proxy)
{
    if (*proxy == nullptr) return;
    (*proxy)->m_dsKind = -1;
    (*proxy)->m_container = nullptr;
    RemoveFromRootContainer(*proxy);
    *proxy = nullptr;
}

// ---- ds_map ----

uint32_t DS_KeyHash(const RValue* key)
{
    const uint32_t k = key->kind & KIND_MASK;
    switch (k)
    {
    // Hashes the exact bits, so reals that differ by less than the precision still hash apart.
    // Strings hash by their text, arrays and other references by address.
    case VALUE_REAL: return Crc32_Buffer(&key->val, 8);
    case VALUE_STRING: return Crc32_StringOrNull(TextOf(key));
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_OBJECT:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR: return Crc32_Buffer(&key->ptr, 8);
    case VALUE_UNDEFINED:
    case VALUE_UNSET: return 0;
    default:
    {
        // The remaining number kinds hash through their real value, so that the integer 5 finds an
        // entry stored under the real 5.
        const double d = ValueToReal(key);
        return Crc32_Buffer(&d, 8);
    }
    }
}

CDS_Map::CDS_Map()
{
    Crc32_InitTable();
    Init(256);
}

CDS_Map::CDS_Map(int32_t buckets)
{
    // A count below 1 has no usable table.
    Init(buckets >= 1 ? buckets : 256);
}

void CDS_Map::Init(int32_t buckets)
{
    // Relies on MEM_ALLOC clearing the block: a null head and tail is an empty bucket.
    m_buckets = static_cast<Bucket*>(MEM_ALLOC(uint64_t(buckets) * sizeof(Bucket)));
    // A bucket is chosen by hash & mask, which reaches all of them only for a power of two: 256
    // gives mask 255, whereas 100 would give 99 and use just 16 buckets.
    m_mask = buckets - 1;
    m_count = 0;
    m_serial = ++g_DsSerial;
}

CDS_Map::~CDS_Map()
{
    if (m_buckets != nullptr) Destroy();
}

void CDS_Map::EnsureProxy(const RValue* a, const RValue* b)
{
    // Created with the first managed key or value, and before it is stored, so that the store can
    // name the proxy as holder. Maps of plain numbers and strings go without one.
    if (m_proxy == nullptr && ((a != nullptr && DS_IsManaged(a)) || (b != nullptr && DS_IsManaged(b))))
        m_proxy = new DS_GCProxy(DS_KIND_MAP, this);
}

DsMapEntry* CDS_Map::Find(const RValue* key) const
{
    const uint32_t hash = DS_KeyHash(key);
    for (DsMapNode* n = m_buckets[hash & uint32_t(m_mask)].head; n != nullptr; n = n->next)
        if (n->hash == hash && Compare(&n->entry->key, key, g_DsPrecision) == 0) return n->entry;
    return nullptr;
}

void CDS_Map::Append(uint32_t hash, const RValue* key, const RValue* value)
{
    auto* entry = new DsMapEntry;
    SetUndefined(&entry->key);
    SetUndefined(&entry->value);
    // Does not look for an existing key and expects the proxy to be there already; both are the
    // caller's part.
    StoreWithHolder(&entry->key, key, m_proxy);
    StoreWithHolder(&entry->value, value, m_proxy);
    auto* node = static_cast<DsMapNode*>(MEM_ALLOC(sizeof(DsMapNode)));
    node->hash = hash;
    node->entry = entry;
    Bucket& b = m_buckets[hash & uint32_t(m_mask)];
    // Added at the tail, so each bucket keeps the order of insertion. The number of buckets stays
    // fixed, and larger maps get longer chains.
    node->prev = b.tail;
    node->next = nullptr;
    if (b.tail != nullptr)
        b.tail->next = node;
    else
        b.head = node;
    b.tail = node;
    ++m_count;
}

bool CDS_Map::Add(const RValue* key, const RValue* value)
{
    if (Find(key) != nullptr) return false;
    EnsureProxy(key, value);
    Append(DS_KeyHash(key), key, value);
    return true;
}

void CDS_Map::Set(const RValue* key, const RValue* value, RValue* out)
{
    const uint32_t k = key->kind & KIND_MASK;
    // Bit k of the constant tells whether kind k may be a key. The test against 13 comes first and
    // also keeps the shift in range.
    if (k > 13 || ((0x24EFu >> k) & 1) == 0)
    {
        ReportScriptError("Illegal key type for ds_map");
        return;
    }
    EnsureProxy(key, value);
    if (DsMapEntry* e = Find(key))
    {
        // out receives the value being replaced, so it must be copied before the store. For a new
        // key it receives the new value instead.
        if (out != nullptr) AssignValue(out, &e->value);
        // The key is stored anew because it can differ slightly from the old one while comparing
        // equal. The node's hash remains right, since Find demanded the same hash.
        StoreWithHolder(&e->key, key, m_proxy);
        StoreWithHolder(&e->value, value, m_proxy);
        return;
    }
    if (out != nullptr) AssignValue(out, value);
    Append(DS_KeyHash(key), key, value);
}

bool CDS_Map::Replace(const RValue* key, const RValue* value)
{
    DsMapEntry* e = Find(key);
    if (e == nullptr)
    {
        // The result tells the two cases apart: true for a replaced value, false for a pair that
        // had to be added.
        Add(key, value);
        return false;
    }
    EnsureProxy(nullptr, value);
    StoreWithHolder(&e->value, value, m_proxy);
    return true;
}

void CDS_Map::Delete(const RValue* key)
{
    // Only an entry whose key compares equal goes: a colliding hash alone is not a match.
    const uint32_t hash = DS_KeyHash(key);
    Bucket& b = m_buckets[hash & uint32_t(m_mask)];
    for (DsMapNode* n = b.head; n != nullptr; n = n->next)
    {
        if (n->hash != hash || DS_CompareValues(&n->entry->key, key, g_DsPrecision) != 0) continue;
        // A missing neighbour means the node was the head or the tail, so the bucket's own pointer
        // is moved instead. A container nested in the value is not destroyed here; Clear does
        // that.
        if (n->prev != nullptr)
            n->prev->next = n->next;
        else
            b.head = n->next;
        if (n->next != nullptr)
            n->next->prev = n->prev;
        else
            b.tail = n->prev;
        FreeValue(&n->entry->key);
        FreeValue(&n->entry->value);
        delete n->entry;
        MEM_FREE(n);
        --m_count;
        return;
    }
}

const RValue* CDS_Map::FirstKey() const
{
    for (int32_t b = 0; b <= m_mask; ++b)
        if (m_buckets[b].head != nullptr) return &m_buckets[b].head->entry->key;
    return nullptr;
}

const RValue* CDS_Map::LastKey() const
{
    const RValue* last = nullptr;
    ForEach([&](DsMapEntry* e) { last = &e->key; });
    return last;
}

const RValue* CDS_Map::FindNextKey(const RValue* key) const
{
    bool found = false;
    for (int32_t b = 0; b <= m_mask; ++b)
        for (DsMapNode* n = m_buckets[b].head; n != nullptr; n = n->next)
        {
            // The previous round matched, so this entry is the successor, even when it is in a
            // later bucket. Null means the key was the last one or is not in the map. Each call
            // walks from the first bucket, so visiting a whole map this way takes quadratic time.
            if (found) return &n->entry->key;
            RValue plain = n->entry->key;
            plain.kind &= KIND_MASK;
            // No hash is tested here, so the precision applies to all keys along the way. plain is
            // a bitwise copy without the mark and must not be released.
            found = DS_CompareValues(key, &plain, g_DsPrecision) == 0;
        }
    return nullptr;
}

const RValue* CDS_Map::FindPreviousKey(const RValue* key) const
{
    const RValue* previous = nullptr;
    for (int32_t b = 0; b <= m_mask; ++b)
        for (DsMapNode* n = m_buckets[b].head; n != nullptr; n = n->next)
        {
            RValue plain = n->entry->key;
            plain.kind &= KIND_MASK;
            // previous is still null when the key is the first one, so that case and a missing key
            // give the same answer.
            if (DS_CompareValues(key, &plain, g_DsPrecision) == 0) return previous;
            previous = &n->entry->key;
        }
    return nullptr;
}

void CDS_Map::RemoveAll()
{
    for (int32_t b = m_mask; b >= 0; --b)
    {
        DsMapNode* n = m_buckets[b].head;
        while (n != nullptr)
        {
            // The successor is read before the node is freed. Nested containers and the proxy are
            // left alone, which is what Copy needs and Clear does for itself.
            DsMapNode* next = n->next;
            FreeValue(&n->entry->key);
            FreeValue(&n->entry->value);
            delete n->entry;
            MEM_FREE(n);
            --m_count;
            n = next;
        }
        m_buckets[b].head = m_buckets[b].tail = nullptr;
    }
    m_count = 0;
}

void CDS_Map::Clear()
{
    DsLock lock;
    // A cycle of marks that leads back here finds the map clearing and leaves it alone.
    const bool outer = !m_clearing;
    m_clearing = true;
    ForEach([](DsMapEntry* e) {
        // Must come before the release, which wipes the id and the mark. Each entry is left
        // undefined while the nodes stay linked, so the chains remain walkable while nested
        // containers are being destroyed; RemoveAll frees them afterwards.
        if (e->value.kind >= KIND_NESTED_LIST) DS_DestroyNested(&e->value);
        FreeValue(&e->key);
        SetUndefined(&e->key);
        FreeValue(&e->value);
        SetUndefined(&e->value);
    });
    RemoveAll();
    DS_ReleaseProxy(&m_proxy);
    // Only the outermost call lifts the flag, so that an inner one does not end the protection
    // early.
    if (outer) m_clearing = false;
}

void CDS_Map::Destroy()
{
    // Makes a second call harmless, as when the destructor runs after an explicit Destroy. In
    // between the map has no buckets and must not be searched or filled.
    if (m_buckets == nullptr) return;
    Clear();
    MEM_FREE(m_buckets);
    m_buckets = nullptr;
    DS_ReleaseProxy(&m_proxy);
}

void CDS_Map::Copy(const CDS_Map* source)
{
    if (source == this) return;
    // Containers nested in the old entries stay alive, unlike with Clear. source must not be null.
    RemoveAll();
    if (m_proxy == nullptr && source->m_proxy != nullptr) m_proxy = new DS_GCProxy(DS_KIND_MAP, this);
    // Appended without a search, since the source's keys are taken as they are.
    source->ForEach([this](DsMapEntry* e) { Append(DS_KeyHash(&e->key), &e->key, &e->value); });
}

bool CDS_Map::AddKeyValue(const char* key, const char* valueText, double real)
{
    RValue k, v;
    SetUndefined(&k);
    SetUndefined(&v);
    SetStringValue(&k, key);
    if (valueText != nullptr)
        SetStringValue(&v, valueText);
    else
    {
        v.kind = VALUE_REAL;
        v.val = real;
    }
    // The first pair for a key wins; a later one is dropped and reported as false.
    const bool added = Add(&k, &v);
    FreeValue(&k);
    FreeValue(&v);
    return added;
}

void CDS_Map::WriteToString(char** out) const
{
    CStream s(0);
    s.WriteInt(403);
    s.WriteInt(m_count);
    ForEach([&s](DsMapEntry* e) {
        WriteValue(&s, &e->key);
        WriteValue(&s, &e->value);
    });
    s.ToHex(out);
}

bool CDS_Map::ReadFromString(const char* text)
{
    // Happens before the text is looked at, so a refused text leaves the map empty.
    Clear();
    if (text == nullptr || text[0] == '\0' || text[1] == '\0') return false;
    // The older form has ':' as its second character, which the hex form cannot have.
    if (text[1] == ':') return ReadLegacy(text), true;
    CStream s(0);
    s.FromHex(text);
    const int32_t format = s.ReadInt();
    const int32_t layout = format == 401 ? 2 : format == 402 ? 3 : format == 403 ? 0 : -1;
    if (layout < 0) return false;
    // An entry is at least two kinds: a larger count than the bytes hold reads what is there.
    int32_t count = s.ReadInt();
    if (count < 0) count = 0;
    RValue key, value;
    SetUndefined(&key);
    SetUndefined(&value);
    // Eight bytes are the two kinds of the smallest entry, so a count that is too large stops with
    // the data. ReadValue releases what key and value held from the round before.
    for (int32_t i = 0; i < count && BytesLeft(&s) >= 8; ++i)
    {
        ReadValue(&key, &s, layout);
        ReadValue(&value, &s, layout);
        Add(&key, &value);
    }
    FreeValue(&key);
    FreeValue(&value);
    return true;
}

namespace
{
bool FieldEnd(char c)
{
    return c == '\0' || c == ':' || c == ',';
}
int Digit(char c)
{
    const int v = HexDigitValue(c);
    // Characters that are no hex digits count as 0, so damaged text still yields bytes.
    return v < 0 ? 0 : v;
}
} // namespace

bool CDS_Map::ReadLegacy(const char* p)
{
    while (*p != '\0')
    {
        // An entry is a flag digit, a key and a value separated by ':', and entries are separated
        // by ','. Bit 0 makes the key a text and bit 1 the value, both written as hex bytes. In
        // "1:6162:3FF0000000000000" the digit 1 gives the text key "ab" and the real value 1.
        const int f = *p - '0';
        ++p;
        if (*p != ':') return false;
        ++p;
        RValue fields[2];
        bool complete = true;
        for (int which = 0; which < 2; ++which)
        {
            const char* start = p;
            while (!FieldEnd(*p))
                ++p;
            const size_t digits = size_t(p - start);
            SetUndefined(&fields[which]);
            if ((f >> which) & 1)
            {
                // One byte more than needed; MEM_ALLOC clears it, and it ends the string.
                char* bytes = static_cast<char*>(MEM_ALLOC(digits / 2 + 1));
                for (size_t i = 0; i < digits / 2; ++i)
                    bytes[i] = char(Digit(start[2 * i]) * 16 + Digit(start[2 * i + 1]));
                SetStringValue(&fields[which], bytes);
                MEM_FREE(bytes);
            }
            else
            {
                // Digits beyond the 16 of a double are ignored.
                uint8_t raw[8] = {};
                for (size_t i = 0; i < digits / 2 && i < 8; ++i)
                    raw[7 - i] = uint8_t(Digit(start[2 * i]) * 16 + Digit(start[2 * i + 1]));
                fields[which].kind = VALUE_REAL;
                memcpy(&fields[which].val, raw, 8);
            }
            if (which == 0)
            {
                if (*p == '\0')
                {
                    // The text ended after the key: the entry is dropped, and fields[1] was not
                    // set, so it must not be released below.
                    complete = false;
                    break;
                }
                ++p;
            }
        }
        if (complete) Append(DS_KeyHash(&fields[0]), &fields[0], &fields[1]);
        FreeValue(&fields[0]);
        if (complete) FreeValue(&fields[1]);
        if (!complete || *p == '\0') break;
        ++p;
        if (*p == '\0') break;
    }
    return true;
}

// ---- ds_list ----

CDS_List::CDS_List()
{
    // Drawn from the same counter as the maps' serials. It identifies this list even after its id
    // has passed to another one.
    m_serial = ++g_DsSerial;
}

CDS_List::~CDS_List()
{
    Clear();
    MEM_FREE(m_values);
    m_values = nullptr;
    m_capacity = 0;
    DS_ReleaseProxy(&m_proxy);
}

bool CDS_List::Reserve(int64_t capacity)
{
    if (capacity <= m_capacity) return true;
    if (capacity > INT32_MAX)
    {
        ReportScriptError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                          static_cast<unsigned long long>(uint64_t(capacity) * sizeof(RValue)));
        return false;
    }
    void* grown = MEM_REALLOC(m_values, uint64_t(capacity) * sizeof(RValue));
    if (grown == nullptr) return false;
    // Taken over only after the null test, so a failed request leaves the list with the block it
    // had.
    m_values = static_cast<RValue*>(grown);
    // Never-used storage reads as the real 0.
    memset(static_cast<void*>(m_values + m_capacity), 0, size_t(capacity - m_capacity) * sizeof(RValue));
    m_capacity = int32_t(capacity);
    return true;
}

void CDS_List::Store(RValue* cell, const RValue* value)
{
    if (m_proxy == nullptr && DS_IsManaged(value)) m_proxy = new DS_GCProxy(DS_KIND_LIST, this);
    StoreWithHolder(cell, value, m_proxy);
}

void CDS_List::Add(const RValue* value)
{
    if (m_count == m_capacity &&
        !Reserve(int64_t(m_capacity) + (m_capacity <= 127 ? 16 : m_capacity / 8)))
        return;
    Store(&m_values[m_count], value);
    ++m_count;
}

void CDS_List::Insert(int32_t position, const RValue* value)
{
    // A position equal to the count is allowed and appends.
    if (position < 0 || position > m_count) return;
    if (m_count == m_capacity && !Reserve(int64_t(m_count) + 16)) return;
    memmove(static_cast<void*>(m_values + position + 1), m_values + position,
            size_t(m_count - position) * sizeof(RValue));
    // After the shift this cell still shows the bits of the value that now belongs to the next
    // cell. It is overwritten without a release, or Store would treat that value as its own old
    // content.
    m_values[position].v64 = 0;
    m_values[position].flags = 0;
    m_values[position].kind = VALUE_REAL;
    Store(&m_values[position], value);
    ++m_count;
}

void CDS_List::Set(int32_t position, const RValue* value, RValue* old)
{
    if (position < 0)
    {
        ReportScriptError("DS_LIST index is negative (%d)\n", position);
        return;
    }
    if (position >= m_count)
    {
        const int64_t count = int64_t(position) + 1;
        if (count > m_capacity && !Reserve(count + 16)) return;
        // Writing past the end extends the list: with 2 values, position 5 makes the count 6, and
        // cells 2 to 4 show the real 0, or undefined where an earlier Clear had passed.
        m_count = int32_t(count);
    }
    if (old != nullptr) AssignValue(old, &m_values[position]);
    Store(&m_values[position], value);
}

void CDS_List::Replace(int32_t position, const RValue* value)
{
    if (position < 0 || position >= m_count) return;
    Store(&m_values[position], value);
}

void CDS_List::Delete(int32_t position)
{
    if (position < 0 || position >= m_count) return;
    FreeValue(&m_values[position]);
    memmove(static_cast<void*>(m_values + position), m_values + position + 1,
            size_t(m_count - position - 1) * sizeof(RValue));
    // The last value now lives one cell lower, so its old cell is reset without releasing it. With
    // 5 values and position 1, cells 2 to 4 move to 1 to 3 and cell 4 is reset.
    RValue& last = m_values[m_count - 1];
    last.v64 = 0;
    last.flags = 0;
    last.kind = VALUE_REAL;
    --m_count;
}

RValue* CDS_List::At(int32_t position) const
{
    return position >= 0 && position < m_count ? &m_values[position] : nullptr;
}

int32_t CDS_List::IndexOf(const RValue* value) const
{
    for (int32_t i = 0; i < m_count; ++i)
        if (Compare(&m_values[i], value, g_DsPrecision) == 0) return i;
    return -1;
}

void CDS_List::Sort(bool ascending)
{
    // A merge sort over positions: defined for any answers of the comparison, and a comparison
    // that raises an error leaves the list as it was.
    const int32_t n = m_count;
    if (n < 2) return;
    const int32_t direction = ascending ? 1 : -1;
    // Two halves of n positions each: a pass merges from one into the other, then they change
    // roles. The values themselves stay put until all comparisons are done.
    auto* order = static_cast<int32_t*>(MEM_ALLOC(uint64_t(n) * 2 * sizeof(int32_t)));
    int32_t* from = order;
    int32_t* to = order + n;
    for (int32_t i = 0; i < n; ++i)
        from[i] = i;
    try
    {
        for (int32_t width = 1; width < n; width *= 2)
        {
            for (int32_t lo = 0; lo < n; lo += 2 * width)
            {
                const int32_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
                int32_t i = lo, j = mid, k = lo;
                while (i < mid && j < hi)
                {
                    const int32_t c = Compare(&m_values[from[j]], &m_values[from[i]], g_DsPrecision);
                    // The right-hand run wins only when it is strictly before the left, so equal
                    // values keep their order in both directions. For 3, 1, 2 ascending, the first
                    // pass gives 1, 3 and 2, the second 1, 2, 3.
                    to[k++] = c * direction < 0 ? from[j++] : from[i++];
                }
                while (i < mid)
                    to[k++] = from[i++];
                while (j < hi)
                    to[k++] = from[j++];
            }
            std::swap(from, to);
        }
    }
    catch (...)
    {
        // A comparison can raise a script error that leaves by exception; the scratch block is
        // released before it travels on.
        MEM_FREE(order);
        throw;
    }
    auto* sorted = static_cast<RValue*>(MEM_ALLOC_NOCLEAR(uint64_t(n) * sizeof(RValue)));
    for (int32_t i = 0; i < n; ++i)
        sorted[i] = m_values[from[i]];
    memcpy(static_cast<void*>(m_values), sorted, size_t(n) * sizeof(RValue));
    MEM_FREE(sorted);
    MEM_FREE(order);
}

void CDS_List::Shuffle()
{
    if (m_count == 0) return;
    // Eight random swaps per value, 80 for a list of 10; counted in 64 bits because eight times
    // the count can exceed int32_t.
    for (int64_t i = 0; i < int64_t(m_count) * 8; ++i)
    {
        const uint32_t a = Random_Int(m_count), b = Random_Int(m_count);
        std::swap(m_values[a], m_values[b]);
    }
}

void CDS_List::Assign(const CDS_List* source)
{
    if (source == this) return;
    if (source == nullptr)
    {
        Clear();
        return;
    }
    for (int32_t i = 0; i < m_count; ++i)
    {
        // Released without DS_DestroyNested, so containers nested in the old values live on,
        // unlike with Clear.
        FreeValue(&m_values[i]);
        SetUndefined(&m_values[i]);
    }
    if (!Reserve(source->m_capacity)) return;
    if (m_proxy == nullptr && source->m_proxy != nullptr) m_proxy = new DS_GCProxy(DS_KIND_LIST, this);
    for (int32_t i = 0; i < source->m_count; ++i)
        StoreWithHolder(&m_values[i], &source->m_values[i], m_proxy);
    for (int32_t i = source->m_count; i < m_count; ++i)
        SetUndefined(&m_values[i]);
    m_count = source->m_count;
}

void CDS_List::Clear()
{
    DsLock lock;
    const bool outer = !m_clearing;
    m_clearing = true;
    for (int32_t i = 0; i < m_count; ++i)
    {
        // Comes first, because the release and the reset below wipe the id and the mark. The block
        // itself is kept for reuse, and m_clearing works as in CDS_Map::Clear.
        if (m_values[i].kind >= KIND_NESTED_LIST) DS_DestroyNested(&m_values[i]);
        FreeValue(&m_values[i]);
        SetUndefined(&m_values[i]);
    }
    m_count = 0;
    DS_ReleaseProxy(&m_proxy);
    if (outer) m_clearing = false;
}

void CDS_List::WriteToString(char** out) const
{
    CStream s(0);
    s.WriteInt(303);
    s.WriteInt(m_count);
    for (int32_t i = 0; i < m_count; ++i)
        WriteValue(&s, &m_values[i]);
    s.ToHex(out);
}

bool CDS_List::ReadFromString(const char* text, bool legacy)
{
    CStream s(0);
    s.FromHex(text != nullptr ? text : "");
    const int32_t format = s.ReadInt();
    if (format < 301 || format > 303) return false;
    // Only now, once the format is known: a text of another kind leaves the list as it was.
    Clear();
    const int32_t layout = legacy ? 1 : format == 301 ? 2 : format == 302 ? 3 : 0;
    // Each value takes at least its kind (legacy: kind, real and length): no more than that many fit.
    const uint64_t least = legacy ? 16 : 4;
    int32_t count = s.ReadInt();
    if (count < 0) count = 0;
    // A count that is too large is cut to what can fit instead of being refused: with 40 bytes
    // left, 100 becomes 10, or 2 in the legacy form.
    if (uint64_t(count) > BytesLeft(&s) / least) count = int32_t(BytesLeft(&s) / least);
    if (!Reserve(count)) return true;
    for (int32_t i = 0; i < count; ++i)
    {
        RValue value;
        SetUndefined(&value);
        ReadValue(&value, &s, layout);
        SetUndefined(&m_values[i]);
        Store(&m_values[i], &value);
        FreeValue(&value);
        m_count = i + 1;
    }
    return true;
}

// ---- By id ----

int CreateDsMap(int count, ...)
{
    auto* map = new CDS_Map();
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; ++i)
    {
        // The arguments come in threes: key, real, text. The real must be passed as a double, and
        // a text that is not null takes its place. The map is filled before it enters the table,
        // so the lock is needed only for the slot.
        const char* key = va_arg(args, const char*);
        const double real = va_arg(args, double);
        const char* text = va_arg(args, const char*);
        map->AddKeyValue(key, text, real);
    }
    va_end(args);
    DsLock lock;
    const int32_t id = NewSlot(g_DsMaps);
    g_DsMaps.slots[id] = map;
    return id;
}

bool DsMap_Destroy(int32_t id)
{
    DsLock lock;
    // An id outside the table is a script error, while an empty slot within it just answers false.
    if (id < 0 || id >= g_DsMaps.count)
    {
        ReportScriptError("Data structure with index does not exist.");
        return false;
    }
    CDS_Map* map = g_DsMaps.Get(id);
    if (map == nullptr) return false;
    // The slot is emptied first, so that nested marks leading back to this id find nothing.
    g_DsMaps.Release(id);
    map->Destroy();
    delete map;
    return true;
}

bool DsMap_Add(int32_t id, const RValue* key, const RValue* value)
{
    DsLock lock;
    CDS_Map* map = g_DsMaps.Get(id);
    if (map == nullptr)
    {
        ReportScriptError("Data structure with index %d, does not exist", id);
        return false;
    }
    return map->Add(key, value);
}

namespace
{
bool AddPair(int32_t id, const RValue* key, const RValue* value)
{
    DsLock lock;
    CDS_Map* map = g_DsMaps.Get(id);
    // Unlike DsMap_Add, an unknown id is answered with false and raises no script error.
    return map != nullptr && map->Add(key, value);
}
struct Temp
{
    RValue v;
    // The other constructors go through this one, so the setters start from an undefined value.
    Temp() { SetUndefined(&v); }
    explicit Temp(const char* text) : Temp() { SetStringValue(&v, text); }
    explicit Temp(double d) : Temp()
    {
        v.kind = VALUE_REAL;
        v.val = d;
    }
    ~Temp() { FreeValue(&v); }
    Temp(const Temp&) = delete;
    Temp& operator=(const Temp&) = delete;
};
} // namespace

bool DsMap_AddReal(int32_t id, const char* key, double value)
{
    Temp k(key), v(value);
    return AddPair(id, &k.v, &v.v);
}
bool DsMap_AddInt64(int32_t id, const char* key, int64_t value)
{
    Temp k(key), v;
    v.v.kind = VALUE_INT64;
    v.v.v64 = value;
    return AddPair(id, &k.v, &v.v);
}
bool DsMap_AddValue(int32_t id, const char* key, const RValue* value)
{
    Temp k(key);
    return AddPair(id, &k.v, value);
}
bool DsMap_AddString(int32_t id, const char* key, const char* value)
{
    Temp k(key), v(value);
    return AddPair(id, &k.v, &v.v);
}
bool DsMap_AddRealByRealKey(int32_t id, double key, double value)
{
    Temp k(key), v(value);
    return AddPair(id, &k.v, &v.v);
}
bool DsMap_AddStringByRealKey(int32_t id, const char* value, double key)
{
    // The value comes before the key in this parameter list, the other way round from the other
    // adders.
    Temp k(key), v(value);
    return AddPair(id, &k.v, &v.v);
}

void DS_DestroyAll()
{
    // Records first: they take "HttpMutex", which comes before DsMutex.
    Async_DeletePending();
    DsLock lock;
    for (int32_t i = 0; i < g_DsMaps.count; ++i)
        if (CDS_Map* map = g_DsMaps.slots[i])
        {
            g_DsMaps.Release(i);
            map->Destroy();
            delete map;
        }
    for (int32_t i = 0; i < g_DsLists.count; ++i)
        if (CDS_List* list = g_DsLists.slots[i])
        {
            g_DsLists.Release(i);
            delete list;
        }
    for (int32_t i = 0; i < g_DsStacks.count; ++i)
        if (CDS_Stack* stack = g_DsStacks.slots[i])
        {
            g_DsStacks.Release(i);
            delete stack;
        }
    for (int32_t i = 0; i < g_DsQueues.count; ++i)
        if (CDS_Queue* queue = g_DsQueues.slots[i])
        {
            g_DsQueues.Release(i);
            delete queue;
        }
    for (int32_t i = 0; i < g_DsGrids.count; ++i)
        if (CDS_Grid* grid = g_DsGrids.slots[i])
        {
            g_DsGrids.Release(i);
            // Grids need their own Free before the delete, as maps are given Destroy.
            grid->Free();
            delete grid;
        }
    for (int32_t i = 0; i < g_DsPriorities.count; ++i)
        if (CDS_Priority* priority = g_DsPriorities.slots[i])
        {
            g_DsPriorities.Release(i);
            delete priority;
        }
    Async_ResetCurrentMap();
}

CDS_List* DS_GetList(int32_t id)
{
    CDS_List* list;
    {
        DsLock lock;
        list = g_DsLists.Get(id);
    }
    if (list == nullptr) ReportScriptError("Data structure with index does not exist.");
    return list;
}

CDS_List* DSList_New()
{
    // This list has no id and is in no table, so DS_DestroyAll does not reach it; the creator has
    // to pass it to DSList_Delete.
    return new CDS_List();
}

void DSList_Delete(CDS_List* list)
{
    delete list;
}

void DSList_Add(CDS_List* list, const RValue& value)
{
    list->Add(&value);
}

int32_t DSList_Size(const CDS_List* list)
{
    return list->Size();
}

RValue* DSList_At(CDS_List* list, int32_t index)
{
    // The cell itself, or null outside the list. The pointer goes stale when the list grows and
    // its block moves.
    return list->At(index);
}

int32_t DSList_Create()
{
    // Spans the choice of the slot and its filling, so that no other thread can be given the same
    // id in between.
    DsLock lock;
    const int32_t id = DS_NewListSlot();
    g_DsLists.slots[id] = new CDS_List();
    return id;
}
