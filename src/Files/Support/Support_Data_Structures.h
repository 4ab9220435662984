// The data-structure containers scripts reach by id: the id tables and their lock, the value
// comparison, the byte and hexadecimal forms, nesting marks, the collector proxy, ds_map and ds_list.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"
#include "Platform/Mutex.h"

class CStream;
class DS_GCProxy;

enum DsKind : int32_t
{
    DS_KIND_MAP = 1,
    DS_KIND_LIST = 2,
    DS_KIND_STACK = 3,
    DS_KIND_QUEUE = 4,
    DS_KIND_GRID = 5,
    DS_KIND_PRIORITY = 6,
};

template <typename T> struct DsTable
{
    int32_t capacity = 0;
    T** slots = nullptr;
    int32_t count = 0;     // high-water mark
    int32_t firstFree = 0; // no slot below it is empty

    T* Get(int32_t id) const { return id >= 0 && id < count ? slots[id] : nullptr; }
    // Every slot is emptied here, so that the next id is still the lowest free one.
    void Release(int32_t id)
    {
        slots[id] = nullptr;
        if (id < firstFree) firstFree = id;
    }
};

class CDS_Map;
class CDS_List;
class CDS_Stack;
class CDS_Queue;
class CDS_Priority;
class CDS_Grid;
extern DsTable<CDS_Map> g_DsMaps;
extern DsTable<CDS_List> g_DsLists;
extern DsTable<CDS_Stack> g_DsStacks;
extern DsTable<CDS_Queue> g_DsQueues;
extern DsTable<CDS_Priority> g_DsPriorities;
extern DsTable<CDS_Grid> g_DsGrids;

// Both made at start-up (static storage), so no thread races to create them.
extern Mutex g_DsMutex;
void DsMutex_Lock();
void DsMutex_Unlock();
struct DsLock
{
    DsLock() { DsMutex_Lock(); }
    ~DsLock() { DsMutex_Unlock(); }
    DsLock(const DsLock&) = delete;
    DsLock& operator=(const DsLock&) = delete;
};

extern double g_DsPrecision;
double DS_SetPrecision(double x);
int32_t DS_CompareValues(const RValue* a, const RValue* b, double precision);
// The same answers, with the pair of two finite reals (the common case of searches and sorts)
// decided in place.
inline int32_t DS_Compare(const RValue* a, const RValue* b, double precision)
{
    if (a->kind == VALUE_REAL && b->kind == VALUE_REAL)
    {
        const double d = a->val - b->val;
        if (d == d) return d <= precision && d >= -precision ? 0 : (d < 0 ? -1 : 1);
    }
    return DS_CompareValues(a, b, precision);
}

// Byte form of one value. Layouts: 0 current, 1 legacy, 2 arrays of arrays, 3 flat or rows.
void WriteValue(CStream* stream, const RValue* value);
void ReadValue(RValue* value, CStream* stream, int32_t layout);
// Arrays nest no deeper than this when read; deeper input is refused.
constexpr int32_t DS_READ_MAX_DEPTH = 64;

// Hex text of a stream (a new block the caller frees; null when empty) and back.
char* DS_StreamToHex(const CStream* stream);

int32_t DS_NewMapSlot();
int32_t DS_NewListSlot();
int32_t DS_CountMaps(int32_t* outCount);
int32_t DS_CountLists(int32_t* outCount);
// The stack and grid slots are filled here; the queue and priority slots by their callers.
int32_t DS_NewStackSlot();
int32_t DS_NewQueueSlot();
int32_t DS_NewPrioritySlot();
int32_t DS_CreateGrid(int32_t width, int32_t height);
int32_t DS_CountStacks(int32_t* outCount);
int32_t DS_CountQueues(int32_t* outCount);
int32_t DS_CountPriorities(int32_t* outCount);
int32_t DS_CountGrids(int32_t* outCount);
CDS_Stack** DS_GetStackTable(int32_t* outCount);
CDS_Queue** DS_GetQueueTable(int32_t* outCount);
CDS_Priority** DS_GetPriorityTable(int32_t* outCount);
CDS_Grid** DS_GetGridTable(int32_t* outCount);

// Makes a cell whose content was moved elsewhere the real 0, releasing nothing.
inline void DS_SetRawReal(RValue* cell)
{
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = VALUE_REAL;
}
// Bytes a stream holds past its read position.
uint64_t DS_BytesLeft(const CStream* stream);
// A copy into a container cell with the container's proxy (or none) as the write barrier's holder.
void DS_StoreValue(RValue* cell, const RValue* value, DS_GCProxy* proxy);
// Grows a value array to n cells (new cells real 0); false when n is beyond 32 bits or memory ran out.
bool DS_GrowValues(RValue** values, int64_t n);

// A marked entry's value: the nested container's id; the flags word holds the container's creation
// serial, so a reused id is never mistaken for the container the entry owned (0: not known).
void DS_MarkValue(RValue* value, uint32_t mark, uint32_t serial);
// Destroys the container a marked value owns, when it is still the one the mark named.
void DS_DestroyNested(const RValue* value);
// A copy for scripts: marks and their serial stripped.
void DS_CopyUnmarked(RValue* out, const RValue* value);

class DS_GCProxy : public ZVObjectBase
{
  public:
    DS_GCProxy(int32_t kind, void* container);
    ~DS_GCProxy() override = default;
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keepSmallMap) override;
    void FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list) override;

    int32_t m_dsKind;
    void* m_container;
};
// Kind -1, out of the root container, the holder's pointer cleared; the collector frees it.
void DS_ReleaseProxy(DS_GCProxy** proxy);
inline bool DS_IsManaged(const RValue* v)
{
    const uint32_t k = v->kind & KIND_MASK;
    return k <= 11 && ((0x844u >> k) & 1) != 0;
}

struct DsMapEntry
{
    RValue key;
    RValue value;
};

struct DsMapNode
{
    DsMapNode* prev;
    DsMapNode* next;
    uint32_t hash;
    DsMapEntry* entry;
};

uint32_t DS_KeyHash(const RValue* key);

class CDS_Map
{
  public:
    CDS_Map();
    explicit CDS_Map(int32_t buckets);
    ~CDS_Map();
    CDS_Map(const CDS_Map&) = delete;
    CDS_Map& operator=(const CDS_Map&) = delete;

    DsMapEntry* Find(const RValue* key) const;
    bool Add(const RValue* key, const RValue* value);
    void Set(const RValue* key, const RValue* value, RValue* out);
    bool Replace(const RValue* key, const RValue* value);
    void Delete(const RValue* key);
    bool Exists(const RValue* key) const { return Find(key) != nullptr; }
    bool Empty() const { return m_count == 0; }
    int32_t Size() const { return m_count; }
    const RValue* FirstKey() const;
    const RValue* LastKey() const;
    const RValue* FindNextKey(const RValue* key) const;
    const RValue* FindPreviousKey(const RValue* key) const;
    void Clear();
    void Destroy();
    void Copy(const CDS_Map* source);
    bool AddKeyValue(const char* key, const char* valueText, double real);
    void WriteToString(char** out) const;
    bool ReadFromString(const char* text);

    template <typename F> void ForEach(F&& visit) const
    {
        for (int32_t b = 0; b <= m_mask; ++b)
            for (DsMapNode* n = m_buckets[b].head; n != nullptr; n = n->next)
                visit(n->entry);
    }

    struct Bucket
    {
        DsMapNode* head;
        DsMapNode* tail;
    };
    Bucket* m_buckets = nullptr;
    int32_t m_mask = 0;
    int32_t m_count = 0;
    uint32_t m_stamp = 0;
    uint32_t m_serial = 0;
    bool m_clearing = false;
    DS_GCProxy* m_proxy = nullptr;

  private:
    void Init(int32_t buckets);
    void Append(uint32_t hash, const RValue* key, const RValue* value);
    void RemoveAll();
    bool ReadLegacy(const char* text);
    void EnsureProxy(const RValue* a, const RValue* b);
};

class CDS_List
{
  public:
    CDS_List();
    virtual ~CDS_List();
    CDS_List(const CDS_List&) = delete;
    CDS_List& operator=(const CDS_List&) = delete;

    void Add(const RValue* value);
    void Insert(int32_t position, const RValue* value);
    void Set(int32_t position, const RValue* value, RValue* old);
    void Replace(int32_t position, const RValue* value);
    void Delete(int32_t position);
    RValue* At(int32_t position) const;
    int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    int32_t IndexOf(const RValue* value) const;
    void Sort(bool ascending);
    void Shuffle();
    void Assign(const CDS_List* source);
    void Clear();
    void WriteToString(char** out) const;
    bool ReadFromString(const char* text, bool legacy);

    int32_t m_count = 0;
    int32_t m_capacity = 0;
    RValue* m_values = nullptr;
    uint32_t m_stamp = 0;
    uint32_t m_serial = 0;
    bool m_clearing = false;
    DS_GCProxy* m_proxy = nullptr;

  private:
    bool Reserve(int64_t capacity);
    void Store(RValue* cell, const RValue* value);
};

// A new map of string keys: count triples (key text, real, value text or null).
int CreateDsMap(int count, ...);
// "ds_map_destroy" of the id: an empty slot is passed over, an id outside the table reported.
bool DsMap_Destroy(int32_t id);
bool DsMap_Add(int32_t id, const RValue* key, const RValue* value);
bool DsMap_AddReal(int32_t id, const char* key, double value);
bool DsMap_AddInt64(int32_t id, const char* key, int64_t value);
bool DsMap_AddValue(int32_t id, const char* key, const RValue* value);
bool DsMap_AddString(int32_t id, const char* key, const char* value);
bool DsMap_AddRealByRealKey(int32_t id, double key, double value);
bool DsMap_AddStringByRealKey(int32_t id, const char* value, double key);
void DS_DestroyAll();

// The engine's own use of lists (the collision list built-ins): the list of an id, or null after the
// script error "Data structure with index does not exist."; temporary lists outside the table.
CDS_List* DS_GetList(int32_t id);
CDS_List* DSList_New();
void DSList_Delete(CDS_List* list);
void DSList_Add(CDS_List* list, const RValue& value);
int32_t DSList_Size(const CDS_List* list);
// The value at the index, or null out of range.
RValue* DSList_At(CDS_List* list, int32_t index);
// A new list in the table; its id.
int32_t DSList_Create();
