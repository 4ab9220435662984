#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCSpread.h"

#include <pthread.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_CommandLine.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

GCSlotTable g_GCSlotTable = {};
GCGeneration g_GCGenerations[GC_GENERATION_COUNT] = {};

bool g_GCObjectCollection = true;
bool g_GCEnabled = true;
bool g_GCCollectRequested = false;
bool g_GCMultithreaded = true;
bool g_GCMultithreadedRequested = true;
uint32_t g_GCEpoch = 1;
bool g_GCInProgress = false;
int32_t g_GCPlannedGeneration = 0;
int32_t g_GCLastCollectedGeneration = 0;
int32_t g_GCFrameCounter = 0;
bool g_GCCompletedThisFrame = false;
int64_t g_GCTimeBudget = 100;
int32_t g_GCProtectedLo = 0;
int32_t g_GCProtectedHi = 0;
int32_t GC_CurrentGeneration = 0;
int32_t g_GCCollectingGeneration = 0;
GCObjectContainer* g_pRootContainer = nullptr;
int32_t g_GCHolderCount = 0;
bool g_GCEndStepShortcuts = true;
int32_t g_GCClimbSlack = 0;
GCStepRecord g_GCLastStep = {};

namespace
{
struct MarkEntry
{
    ZVObjectBase* object;
    uint8_t valueEntry; // always 0
    uint8_t forced;
};

MarkEntry* s_markStack = nullptr;
int32_t s_markCount = 0;
int32_t s_markCapacity = 0;
int32_t s_markResume = 0;
// By collector slot, where its object was pushed on the mark stack (valid while the object is
// grey: slots only move in the sweep, when no entry is left), so an object deleted while grey
// clears its entry without a search of the stack.
int32_t* s_markPositions = nullptr;
int32_t s_markPositionCapacity = 0;

ZVObjectBase** s_holders = nullptr;
int32_t s_holderCapacity = 0;

int32_t s_highestMarked = 5;     // highest generation being marked
bool s_forceFlag = false;        // the next Mark ignores the generation limit
bool s_keepDisposed = false;     // marking after finalisers: leave the disposed bits
int32_t s_objectsMarked = 0;
float s_allocEstimate = 0.0f;
int32_t s_previousCount = -1;
// Objects the marking still owes the allocation: each step adds the estimate, marking pays it off.
// A step that reaches its budget first carries the rest to the next ones (see ProcessMarkStack).
double s_markDebt = 0.0;
// Objects marked between two reads of the clock: fine enough that a step overruns its deadline by a
// few microseconds at most, whatever the estimate says.
constexpr int32_t kMarkClockStride = 32;
// While a collection marks, every so many registrations mark a few objects each, as the allocation
// estimate's three per new object: a high allocation rate is paid where it happens, in slices of a
// few microseconds, instead of in one long step at the frame's end.
constexpr int32_t kAssistInterval = 256;
constexpr int32_t kAssistMarks = 3 * kAssistInterval;
// While an end is spread, the allocations pay it in smaller, more frequent slices and at a rate
// that ends it before they outrun it by an eighth of the heap (see ContinueSpreadEnd): per
// allocation 64 entries swept or dead objects released, 128 entries of the compaction walk.
constexpr int32_t kEndAssistInterval = 16;
constexpr int32_t kEndAssistObjects = 64 * kEndAssistInterval;
constexpr int32_t kEndAssistCompactEntries = 128 * kEndAssistInterval;
int32_t s_assistCountdown = kAssistInterval;
// References the marking has looked at: an array of a thousand elements is one object off the
// stack but a thousand reads, so the clock is read by this count as well.
uint32_t s_markVisits = 0;
double s_assistMarked = 0.0; // marked by the allocations since the last step

// The remembered set of the collected generation, taken whole when a collection starts (the
// generation gets an empty one for the stores meanwhile) and greyed by the marking steps entry by
// entry as their budget allows: reading each member is a cache miss, and tens of thousands of them
// at once (or a copy of the set) made the first step long. Each member is a root until it is
// greyed. One taken out of the remembered sets meanwhile (GC_RemoveFromRememberedSetsNow,
// GC_ForgetObject) is marked gone in place (value 0, as moving entries would carry some past the
// cursor) and listed; when the marking ends the set joins the generation's own again.
PointerSet* s_pendingSet = nullptr;
int32_t s_pendingGeneration = 0;
int32_t s_pendingCount = 0;  // entries of its table
int32_t s_pendingNext = 0;   // the next entry to read
std::vector<ZVObjectBase*> s_pendingGone;

uint32_t* s_bitmap = nullptr;
int32_t s_bitmapWords = 0;
// By slot, the generation + 1 of the object marked there in this collection, 0 when unknown: the
// compaction reads it instead of the object, so objects that neither move nor climb are not
// touched. Cleared over the marked range when a collection starts; a freed entry clears its byte.
uint8_t* s_slotGeneration = nullptr;
int32_t s_markedLo = 0;   // the protected range when the marking began
int32_t s_markedHi = 0;

bool s_initialised = false;
bool s_collecting = false;       // inside GC_Collect: finalisers' allocations start no collection

// Stress mode.
int32_t s_stressInterval = -1;   // -1: not read yet; 0: off
bool s_stressFull = false;       // the next stress collection is a full one
bool s_stressCollecting = false;
// The main thread and its stack: stress collections run there only, and scan that stack.
const pthread_t s_mainThread = pthread_self();
uintptr_t s_mainStackBase = 0;
uintptr_t s_mainStackTop = 0;

// Values natives hold outside the heap (GC_HoldValue).
std::vector<const RValue*> s_heldValues;

// Registered objects by address, for the scans that cannot tell a pointer from other bytes.
std::vector<uintptr_t> s_snapshot;

// Grows an array of elements to hold at least one more, doubling from 1.
template <typename T> bool Reserve(T** array, int32_t count, int32_t* capacity)
{
    if (count < *capacity)
        return true;
    const int32_t wanted = *capacity > 0 ? *capacity * 2 : 1;
    void* block = *array;
    MemoryManager_ReAllocPtr(&block, uint64_t(wanted) * sizeof(T), __FILE__, __LINE__);
    if (block == nullptr)
        return false;
    *array = static_cast<T*>(block);
    *capacity = wanted;
    return true;
}

void EnsureInit()
{
    if (s_initialised)
        return;
    s_initialised = true;
    GCSlotTable& t = g_GCSlotTable;
    t.m_capacity = 128;
    t.m_objects = static_cast<ZVObjectBase**>(MEM_ALLOC(uint64_t(t.m_capacity) * sizeof(ZVObjectBase*)));
    t.m_freeCapacity = 128;
    t.m_freeStack = static_cast<uint32_t*>(MEM_ALLOC(uint64_t(t.m_freeCapacity) * sizeof(uint32_t)));
    // 127 at the bottom, 0 on top: index 0 is popped first.
    for (int32_t i = 0; i < 128; ++i)
        t.m_freeStack[i] = uint32_t(127 - i);
    t.m_freeCount = 128;
    t.m_count = 0;
    t.m_hint = 0;
    for (int32_t g = 0; g < GC_GENERATION_COUNT; ++g)
        g_GCGenerations[g].Init(g);
}

void PushFreeIndex(int32_t index)
{
    GCSlotTable& t = g_GCSlotTable;
    if (!Reserve(&t.m_freeStack, t.m_freeCount, &t.m_freeCapacity))
        return; // the index is found again by the scans
    t.m_freeStack[t.m_freeCount++] = uint32_t(index);
}

void FreeTableEntryNow(ZVObjectBase* object);

// Entry = null, the index back on the free stack.
void FreeTableEntry(ZVObjectBase* object)
{
    VM_BeforeCollector();
    FreeTableEntryNow(object);
}

void FreeTableEntryNow(ZVObjectBase* object)
{
    GCSlotTable& t = g_GCSlotTable;
    const int32_t index = object->m_gcSlot;
    if (index < 0 || index >= t.m_capacity || t.m_objects[index] != object)
        return;
    t.m_objects[index] = nullptr;
    if (s_slotGeneration != nullptr && index < s_bitmapWords * 32)
        s_slotGeneration[index] = 0;
    PushFreeIndex(index);
    if (index < t.m_hint)
        t.m_hint = index;
    --t.m_count;
    object->m_gcSlot = -1;
}

inline bool InProtected(int32_t index) { return index >= g_GCProtectedLo && index < g_GCProtectedHi; }

void PushMark(ZVObjectBase* object, bool forced)
{
    if (!Reserve(&s_markStack, s_markCount, &s_markCapacity))
        return;
    object->m_flags |= OBJECT_FLAG_GREY;
    const int32_t slot = object->m_gcSlot;
    if (slot >= 0 && slot >= s_markPositionCapacity)
    {
        const int32_t wanted = slot < g_GCSlotTable.m_capacity ? g_GCSlotTable.m_capacity : slot + 1;
        void* block = s_markPositions;
        if (MemoryManager_ReAllocPtr(&block, uint64_t(wanted) * sizeof(int32_t), __FILE__, __LINE__) != nullptr)
        {
            s_markPositions = static_cast<int32_t*>(block);
            s_markPositionCapacity = wanted;
        }
    }
    if (slot >= 0 && slot < s_markPositionCapacity)
        s_markPositions[slot] = s_markCount;
    s_markStack[s_markCount++] = MarkEntry{object, 0, uint8_t(forced ? 1 : 0)};
}

// Greys a root (forced) unless it is grey or stamped in this epoch.
void PushRoot(ZVObjectBase* object)
{
    if (object == nullptr || (object->m_flags & OBJECT_FLAG_GREY) != 0 || object->m_markStamp == g_GCEpoch)
        return;
    PushMark(object, true);
}

void SizeBitmap(bool starting)
{
    const int32_t words = (g_GCSlotTable.m_capacity + 31) / 32;
    if (words > s_bitmapWords)
    {
        void* block = s_bitmap;
        MemoryManager_ReAllocPtr(&block, uint64_t(words) * sizeof(uint32_t), __FILE__, __LINE__);
        if (block == nullptr)
            return;
        s_bitmap = static_cast<uint32_t*>(block);
        memset(s_bitmap + s_bitmapWords, 0, uint64_t(words - s_bitmapWords) * sizeof(uint32_t));
        void* generations = s_slotGeneration;
        MemoryManager_ReAllocPtr(&generations, uint64_t(words) * 32, __FILE__, __LINE__);
        if (generations == nullptr)
        {
            // Without the bytes the compaction reads every object, as it would anyway.
            MemoryManager_Free(s_slotGeneration);
            s_slotGeneration = nullptr;
        }
        else
        {
            s_slotGeneration = static_cast<uint8_t*>(generations);
            memset(s_slotGeneration + uint64_t(s_bitmapWords) * 32, 0, uint64_t(words - s_bitmapWords) * 32);
        }
        s_bitmapWords = words;
    }
    if (starting)
        memset(s_bitmap, 0, uint64_t(s_bitmapWords) * sizeof(uint32_t));
}

inline bool BitSet(int32_t index) { return (s_bitmap[index >> 5] >> (index & 31)) & 1u; }

bool BarrierMustGrey(ZVObjectBase* holder, ZVObjectBase* referent) { return GC_BarrierMustGrey(holder, referent); }

// The variable id of "dispose", resolved once per finaliser scan (and again after each finaliser,
// which may have made the name): no plain struct has the property while the name does not exist.
VariableId s_plainDisposeId = -1;

void ResolveFinaliserNames()
{
    Object_BeginDisposeScan();
    s_plainDisposeId = VarNames_Find("dispose");
}

// Whether the object or one of its prototypes holds a set cell for the id.
bool HasCellOnChain(ZVObjectBase* object, VariableId id)
{
    int32_t depth = 0;
    for (ZVObjectBase* o = object; o != nullptr && depth < 64; o = o->m_prototype, ++depth)
    {
        if (o->m_propertyMap == nullptr)
            continue;
        RValue* const* cell = o->m_propertyMap->FindValue(id);
        if (cell != nullptr && ((*cell)->kind & KIND_MASK) != VALUE_UNSET)
            return true;
    }
    return false;
}

// A finaliser of the object: its "@@Dispose@@" method, or the "dispose" method of a plain struct.
bool FinaliserOf(ZVObjectBase* object, RValue* out)
{
    *out = object->Dispose();
    if ((out->kind & KIND_MASK) != VALUE_UNSET)
    {
        if ((out->kind & KIND_MASK) == VALUE_OBJECT && JS_IsCallable(out))
            return true;
        FreeValue(out);
    }
    SetUndefined(out);
    if (object->m_kind == OBJECT_KIND_STRUCT && object->m_slots == nullptr && s_plainDisposeId >= 0 &&
        HasCellOnChain(object, s_plainDisposeId))
    {
        JS_GetProperty(object, out, "dispose");
        if ((out->kind & KIND_MASK) == VALUE_OBJECT && JS_IsCallable(out))
            return true;
        if ((out->kind & KIND_MASK) != VALUE_UNSET)
            FreeValue(out);
        SetUndefined(out);
    }
    return false;
}

// The end of a collection touches every dead object, and the compaction every object of the
// collected generations, long after they were last used: fetching them ahead keeps that from
// costing one memory round trip each. The lines read are the vtable pointer's and the collector's
// fields' (the map pointer to the kind).
// Always inlined: a call whose only effect is a prefetch counts as having none and is dropped.
__attribute__((always_inline)) inline void PrefetchObject(const ZVObjectBase* object)
{
    __builtin_prefetch(object);
    __builtin_prefetch(&object->m_propertyMap);
    __builtin_prefetch(&object->m_kind);
}

// Bits of a bitmap word that lie in [lo, hi).
inline uint32_t WordMask(int32_t word, int32_t lo, int32_t hi)
{
    uint32_t mask = 0xFFFFFFFFu;
    if (word == (lo >> 5))
        mask &= 0xFFFFFFFFu << (lo & 31);
    if (word == ((hi - 1) >> 5) && ((hi - 1) & 31) != 31)
        mask &= (1u << (((hi - 1) & 31) + 1)) - 1u;
    return mask;
}

// Dead candidates of the collection being ended (slot indices), reused from one to the next.
int32_t* s_candidates = nullptr;
int32_t s_candidateCount = 0;
int32_t s_candidateCapacity = 0;
constexpr int32_t kCandidateAhead = 8;

__attribute__((always_inline)) inline void PrefetchCandidate(int32_t k)
{
    if (k < s_candidateCount)
        if (const ZVObjectBase* object = g_GCSlotTable.m_objects[s_candidates[k]])
            PrefetchObject(object);
}

// Lists the entries of [lo, hi) whose bit is clear. Counts seen objects as the sweep does: a word
// of all ones counts its bits, and after any other word the gathering stops once the count
// reaches the registered count. True when it went all the way to hi.
bool GatherCandidates(int32_t lo, int32_t hi, int32_t registered)
{
    s_candidateCount = 0;
    if (hi <= lo)
        return true;
    ZVObjectBase* const* objects = g_GCSlotTable.m_objects;
    int32_t seen = 0;
    const int32_t lastWord = (hi - 1) >> 5;
    for (int32_t word = lo >> 5; word <= lastWord; ++word)
    {
        const uint32_t mask = WordMask(word, lo, hi);
        const uint32_t bits = s_bitmap[word] & mask;
        seen += __builtin_popcount(bits);
        if (bits == mask)
            continue;
        uint32_t clear = ~bits & mask;
        while (clear != 0)
        {
            const int32_t index = (word << 5) + __builtin_ctz(clear);
            clear &= clear - 1;
            if (objects[index] == nullptr)
                continue;
            ++seen;
            if (!Reserve(&s_candidates, s_candidateCount, &s_candidateCapacity))
                return false; // out of memory: what was listed is swept, the rest waits
            s_candidates[s_candidateCount++] = index;
        }
        if (seen >= registered)
            return word == lastWord;
    }
    return true;
}

int32_t FirstSetBit(int32_t lo, int32_t hi)
{
    for (int32_t word = lo >> 5; hi > lo && word <= (hi - 1) >> 5; ++word)
        if (const uint32_t bits = s_bitmap[word] & WordMask(word, lo, hi))
            return (word << 5) + __builtin_ctz(bits);
    return 0x7FFFFFFF;
}

int32_t LastSetBit(int32_t lo, int32_t hi)
{
    for (int32_t word = (hi - 1) >> 5; hi > lo && word >= (lo >> 5); --word)
        if (const uint32_t bits = s_bitmap[word] & WordMask(word, lo, hi))
            return (word << 5) + 31 - __builtin_clz(bits);
    return -1;
}

// Runs the mark stack. Entries are taken from the top, so the stack stays as deep as the object
// graph's fan-out rather than as long as the whole heap. False when the deadline passed first.
bool ProcessMarkStack(bool finish, int64_t start, int64_t deadline, int32_t limit = INT32_MAX)
{
    // Past the budget, a step still marks while it owes the allocation debt, but never beyond twice
    // its budget: what is left then is paid by the following steps.
    const int64_t budget = deadline - start;
    const int64_t hardDeadline = budget > INT64_MAX / 2 - start ? INT64_MAX : start + 2 * budget;
    int32_t n = 0;
    uint32_t nextClock = s_markVisits + kMarkClockStride * 8;
    while (s_markCount > s_markResume || s_pendingNext < s_pendingCount)
    {
        if (s_markCount <= s_markResume)
        {
            // A few pending roots at a time, fetched ahead; they count as visits for the clock.
            // A batch is 16 members (the table's empty entries between them are read, not counted).
            constexpr int32_t kPendingBatch = 16;
            const PointerSet::Entry* const entries = s_pendingSet->m_elements;
            const int32_t end = std::min(s_pendingCount, s_pendingNext + 4 * kPendingBatch);
            for (int32_t i = s_pendingNext + 2 * kPendingBatch; i < std::min(s_pendingCount, end + 2 * kPendingBatch); ++i)
                if (entries[i].hash != 0 && entries[i].value != 0)
                    __builtin_prefetch(entries[i].key);
            int32_t members = 0;
            for (; s_pendingNext < end && members < kPendingBatch; ++s_pendingNext)
                if (entries[s_pendingNext].hash != 0 && entries[s_pendingNext].value != 0)
                {
                    PushRoot(entries[s_pendingNext].key);
                    ++members;
                }
            s_markVisits += kPendingBatch;
            n += members > 0 ? members : 1;
            if (s_pendingNext >= s_pendingCount)
                s_pendingCount = s_pendingNext = 0;
            if (n >= limit)
            {
                s_assistMarked += double(n);
                return false;
            }
            if (!finish && int32_t(s_markVisits - nextClock) >= 0)
            {
                nextClock = s_markVisits + kMarkClockStride * 8;
                const int64_t now = Timing_Time();
                if (now > deadline && (double(n) >= s_markDebt || now > hardDeadline))
                {
                    s_markDebt = s_markDebt > double(n) ? s_markDebt - double(n) : 0.0;
                    g_GCGenerations[g_GCCollectingGeneration].m_traversalTime += now - start;
                    return false;
                }
            }
            continue;
        }
        const MarkEntry entry = s_markStack[--s_markCount];
        if (entry.object == nullptr)
            continue; // deleted outside the collector while grey
        if (entry.forced)
            s_forceFlag = true;
        entry.object->Mark(s_bitmap, s_bitmapWords * 32);
        s_forceFlag = false;
        entry.object->m_flags &= ~OBJECT_FLAG_GREY;
        ++n;
        if (n >= limit)
        {
            s_assistMarked += double(n);
            return false;
        }
        if (!finish && ((n % kMarkClockStride) == 0 || int32_t(s_markVisits - nextClock) >= 0))
        {
            nextClock = s_markVisits + kMarkClockStride * 8;
            const int64_t now = Timing_Time();
            if (now > deadline && (double(n) >= s_markDebt || now > hardDeadline))
            {
                s_markDebt = s_markDebt > double(n) ? s_markDebt - double(n) : 0.0;
                g_GCGenerations[g_GCCollectingGeneration].m_traversalTime += now - start;
                return false;
            }
        }
    }
    s_markDebt = 0.0;
    return true;
}

void TakeSnapshot()
{
    s_snapshot.clear();
    const GCSlotTable& t = g_GCSlotTable;
    for (int32_t i = 0; i < t.m_capacity; ++i)
        if (t.m_objects[i] != nullptr)
            s_snapshot.push_back(reinterpret_cast<uintptr_t>(t.m_objects[i]));
    std::sort(s_snapshot.begin(), s_snapshot.end());
}

// Greys every registered object whose address lies in [from, to) at a 4-byte step (value-stack
// items are 4, 8 or 16 bytes). The words are read unchecked: the native stack holds redzones.
[[gnu::noinline]] __attribute__((no_sanitize("address"))) void ScanWords(const void* from, const void* to)
{
    if (s_snapshot.empty())
        return;
    const uintptr_t lowest = s_snapshot.front();
    const uintptr_t highest = s_snapshot.back();
    const uint32_t* p = reinterpret_cast<const uint32_t*>((reinterpret_cast<uintptr_t>(from) + 3) & ~uintptr_t(3));
    const uint32_t* end = static_cast<const uint32_t*>(to);
    for (; p + 2 <= end; ++p)
    {
        const uintptr_t w = uintptr_t(p[0]) | (uintptr_t(p[1]) << 32);
        if ((w & 7) != 0 || w < lowest || w > highest)
            continue;
        if (std::binary_search(s_snapshot.begin(), s_snapshot.end(), w))
            PushRoot(reinterpret_cast<ZVObjectBase*>(w));
    }
}

// The native stack of the main thread, callee-saved registers included.
[[gnu::noinline]] void ScanNativeStack()
{
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (s_mainStackTop == 0 || !pthread_equal(pthread_self(), s_mainThread) || here < s_mainStackBase ||
        here >= s_mainStackTop)
        return; // on another stack: nothing known to scan
    jmp_buf registers;
    setjmp(registers);
    ScanWords(&registers, reinterpret_cast<const uint8_t*>(&registers) + sizeof(registers));
    ScanWords(__builtin_frame_address(0), reinterpret_cast<const void*>(s_mainStackTop));
}

// Values natives hold, the error being thrown, and what a running script holds: the interpreter's
// last array and element references, every context's state, value stack and lent arguments. A
// collection between frames finds no context; a stress collection also roots what native callers
// hold on their stack.
void PushRootValue(const RValue* value)
{
    switch (value->kind & KIND_MASK)
    {
    case VALUE_ARRAY:
        PushRoot(value->pArray);
        break;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
        PushRoot(value->pObj);
        break;
    default:
        break;
    }
}

void PushRunningRoots()
{
    for (const RValue* value : s_heldValues)
        PushRootValue(value);
    PushRootValue(&g_ExceptionValue);
    if (g_pCurrentExec == nullptr && !s_stressCollecting)
        return;
    // Between frames nothing uses them (they are cleared when their array goes).
    PushRoot(static_cast<ZVObjectBase*>(g_LastElementRef));
    PushRoot(static_cast<ZVObjectBase*>(g_CurrentArrayRef));
    PushRoot(static_cast<ZVObjectBase*>(g_SavedArrayRef));
    TakeSnapshot();
    for (VMExec* exec = g_pCurrentExec; exec != nullptr; exec = exec->pCaller)
    {
        ScanWords(exec, exec + 1);
        if (exec->pStack != nullptr)
            ScanWords(exec->pStack, exec->pStack + exec->stackSize);
        if (exec->pCallerArgs != nullptr && exec->callerArgCount > 0)
            ScanWords(exec->pCallerArgs, exec->pCallerArgs + exec->callerArgCount);
    }
    if (s_stressCollecting)
        ScanNativeStack();
}

void RejoinPendingSet(bool spread);

void EndCollection()
{
    RejoinPendingSet(false);
    g_GCInProgress = false;
    g_GCProtectedLo = 0;
    g_GCProtectedHi = 0;
    g_GCCompletedThisFrame = true;
    s_markCount = 0;
    s_markResume = 0;
    s_pendingCount = s_pendingNext = 0;
    s_highestMarked = 5;
}

// Frees one dead object found by the sweep.
void SweepObject(ZVObjectBase* object, int32_t g)
{
    // Out of the sets of generations 0..g: only an object that was put in one is looked for, and
    // only up to its own generation (no set above it holds it), so a dead young object costs one
    // look-up, not one per collected generation.
    if (g_GCEndStepShortcuts)
        GC_RemoveFromRememberedSets(object);
    else
        for (int32_t i = 0; i <= g && i < GC_GENERATION_COUNT; ++i)
        {
            PointerSet* set = g_GCGenerations[i].m_remembered;
            if (set != nullptr && set->m_count > 0)
                set->Remove(object);
        }
    object->m_flags &= ~OBJECT_FLAG_REMEMBERED;
    if (object->m_kind == OBJECT_KIND_METHOD)
    {
        GC_FreeObject(object, true);
        return;
    }
    // Every dead object goes through the release list, so that no dead array is deleted while
    // another dead object still drops its reference to it.
    object->ClearWeakRefs();
    FreeTableEntry(object);
    object->m_gcSlot = -1;
    GC_AddToDeadList(object);
}

// The compaction of the slot table after the sweep of a collection of generations 0..g: the
// objects of generations below g - 1 climb one generation, every object of the collected
// generations moves down into the holes below it, and the generations' ranges are rebuilt. It runs
// whole (Compact) or over several steps (CompactTakeRanges when the end begins, CompactStartWalk,
// CompactSlice as the budgets allow, CompactEnd);
// between those the write barrier takes each object not walked yet at the generation the walk will
// give it (GC_ClimbTarget), so that no remembered-set entry the climb needs is missed.
struct CompactWalk
{
    bool active = false;
    int32_t g = 0;
    int32_t lo = 0;
    int32_t hi = -1;
    int32_t i = 0;           // the next entry to walk
    int32_t next = 0;        // the lowest entry that may be a hole below i
    int32_t lowest[GC_GENERATION_COUNT] = {};
    int32_t highest[GC_GENERATION_COUNT] = {};
};
CompactWalk s_compact;

// The generations' ranges taken apart for the walk (the objects made from now on widen their own).
void CompactTakeRanges(int32_t g)
{
    CompactWalk& c = s_compact;
    c.g = g;
    c.lo = 0x7FFFFFFF;
    c.hi = -1;
    for (int32_t i = 0; i <= g && i < GC_GENERATION_COUNT; ++i)
    {
        GCGeneration& gen = g_GCGenerations[i];
        if (gen.m_lowestSlot < c.lo)
            c.lo = gen.m_lowestSlot;
        if (gen.m_highestSlot > c.hi)
            c.hi = gen.m_highestSlot;
        gen.m_lowestSlot = 0x7FFFFFFF;
        gen.m_highestSlot = -1;
    }
    GCSlotTable& t = g_GCSlotTable;
    if (c.hi >= t.m_capacity)
        c.hi = t.m_capacity - 1;
    c.i = c.lo;
    c.next = c.lo;
    for (int32_t k = 0; k < GC_GENERATION_COUNT; ++k)
    {
        c.lowest[k] = g_GCGenerations[k].m_lowestSlot;
        c.highest[k] = g_GCGenerations[k].m_highestSlot;
    }
}

// A large set's merge, spread: its members go into s_mergeTo in slices while the end goes on. A
// member taken out meanwhile is left where it is with its value 0 (moving entries would carry some
// past the cursor), and skipped.
PointerSet* s_mergeFrom = nullptr;
PointerSet* s_mergeTo = nullptr;
int32_t s_mergeCursor = 0;
constexpr int32_t kMergeAtOnce = 4096;

// The remembered sets move up with their objects and the free stack is dropped (the walk fills the
// holes; the scans find the rest). From here until CompactEnd an object not walked yet is taken at
// the generation the walk will give it.
void CompactStartWalk(int32_t g, bool spread = false)
{
    for (int32_t i = g - 2; i >= 0; --i)
    {
        PointerSet*& from = g_GCGenerations[i].m_remembered;
        PointerSet*& to = g_GCGenerations[i + 1].m_remembered;
        // The smaller set is inserted into the larger, which then belongs to generation i + 1:
        // the members are the same, only the order the next marking pushes them in differs.
        if (g_GCEndStepShortcuts && from->m_count > to->m_count)
            std::swap(from, to);
        if (spread && from->m_count > kMergeAtOnce && s_mergeFrom == nullptr)
        {
            s_mergeFrom = from;
            s_mergeTo = to;
            s_mergeCursor = 0;
            from = new PointerSet(16);
            continue;
        }
        for (auto& e : *from)
            to->Insert(e.key, 1);
        from->Clear();
    }
    g_GCSlotTable.m_freeCount = 0;
    s_compact.active = true;
    g_GCClimbSlack = 1;
}

// Walks on from where the last slice stopped until the deadline (checked every few hundred
// entries). True once the walk is done.
bool CompactSlice(int64_t deadline, int32_t limit = INT32_MAX)
{
    CompactWalk& c = s_compact;
    const int32_t g = c.g;
    const int32_t hi = c.hi;
    GCSlotTable& t = g_GCSlotTable;
    ZVObjectBase** const objects = t.m_objects;
    // Generations are known without reading the object where the marking recorded them (inside the
    // range it protected, where no entry can have changed since but by a free, which clears it).
    const uint8_t* const known = g_GCEndStepShortcuts ? s_slotGeneration : nullptr;
    const int32_t knownLo = known != nullptr ? s_markedLo : 0;
    const int32_t knownHi = known != nullptr ? std::min(s_markedHi, s_bitmapWords * 32) : 0;
    // A struct parked since (its free half done) is read as the free left it.
    const int32_t parkedSlot = g_GCParkedStruct != nullptr ? g_GCParkedStruct->m_gcSlot : -1;
    auto knownGeneration = [&](int32_t i) {
        return i >= knownLo && i < knownHi && i != parkedSlot ? int32_t(known[i]) - 1 : -1;
    };
    int32_t next = c.next;
    // The objects the walk must read or move, one line each: fetched far enough ahead, the memory
    // system brings many at once.
    constexpr int32_t kAhead = 16;
    auto prefetch = [&](int32_t i) {
        if (i <= hi && objects[i] != nullptr && (knownGeneration(i) < g - 1 || next < i))
            __builtin_prefetch(&objects[i]->m_generation, 1);
    };
    auto widen = [&](int32_t generation, int32_t index) {
        c.lowest[generation] = std::min(c.lowest[generation], index);
        c.highest[generation] = std::max(c.highest[generation], index);
    };
    for (int32_t i = c.i; i <= hi && i < c.i + kAhead; ++i)
        prefetch(i);
    constexpr int32_t kClockStride = 128;
    int32_t clock = kClockStride;
    int32_t i = c.i;
    // limit counts objects; an empty entry, which costs a read of the table alone, a sixteenth.
    int64_t units = int64_t(limit) * 16;
    while (i <= hi && units > 0)
    {
        if (--clock <= 0)
        {
            clock = kClockStride;
            if (deadline != INT64_MAX && Timing_Time() > deadline)
                break;
        }
        // A run of 32 marked objects of one generation that stays, with no hole below it to fill:
        // nothing moves or climbs, and its generation's range takes the run's ends.
        if ((i & 31) == 0 && next == i && i + 31 <= hi && i >= knownLo && i + 32 <= knownHi &&
            (parkedSlot < i || parkedSlot > i + 31))
        {
            uint64_t words[4];
            memcpy(words, known + i, sizeof(words));
            const uint64_t byte = words[0] & 0xFF;
            if (byte != 0 && words[0] == byte * 0x0101010101010101ull && words[1] == words[0] &&
                words[2] == words[0] && words[3] == words[0] && int32_t(byte) - 1 >= g - 1 && int32_t(byte) - 1 <= g)
            {
                widen(int32_t(byte) - 1, i);
                widen(int32_t(byte) - 1, i + 31);
                next = i + 32;
                i += 32;
                units -= 16;
                continue;
            }
        }
        prefetch(i + kAhead);
        ZVObjectBase* object = objects[i];
        if (object == nullptr)
        {
            ++i;
            --units;
            continue;
        }
        units -= 16;
        int32_t generation = knownGeneration(i);
        if (generation < 0)
            generation = object->m_generation;
        if (generation > g)
        {
            ++i;
            continue;
        }
        if (generation < g - 1)
            generation = ++object->m_generation;
        while (next < i && objects[next] != nullptr)
            ++next;
        int32_t index = i;
        if (next < i)
        {
            objects[next] = object;
            objects[i] = nullptr;
            object->m_gcSlot = next;
            index = next;
        }
        next = index + 1;
        widen(generation, index);
        ++i;
    }
    c.i = i;
    c.next = next;
    return i > hi;
}

// Up to limit more entries of the spread merge, until the deadline. True once it is done.
bool MergeSlice(int64_t deadline, int32_t limit = INT32_MAX)
{
    PointerSet* from = s_mergeFrom;
    if (from == nullptr)
        return true;
    int32_t clock = 256;
    // limit counts members; an empty entry a sixteenth.
    int64_t units = int64_t(limit) * 16;
    while (s_mergeCursor < from->m_capacity && units > 0)
    {
        if (--clock <= 0)
        {
            clock = 256;
            if (deadline != INT64_MAX && Timing_Time() > deadline)
                return false;
        }
        const PointerSet::Entry& e = from->m_elements[s_mergeCursor++];
        if (e.hash != 0 && e.value != 0)
        {
            s_mergeTo->Insert(e.key, 1);
            units -= 16;
        }
        else
            --units;
    }
    if (s_mergeCursor < from->m_capacity)
        return false;
    delete from;
    s_mergeFrom = nullptr;
    s_mergeTo = nullptr;
    s_mergeCursor = 0;
    return true;
}

// The taken remembered set joins its generation's again once the marking is done: the smaller of
// the two is inserted into the larger, at once or (spread) in MergeSlice's slices.
void RejoinPendingSet(bool spread)
{
    PointerSet* taken = s_pendingSet;
    if (taken == nullptr)
        return;
    s_pendingSet = nullptr;
    s_pendingCount = s_pendingNext = 0;
    for (ZVObjectBase* object : s_pendingGone)
        taken->Remove(object);
    s_pendingGone.clear();
    PointerSet*& current = g_GCGenerations[s_pendingGeneration].m_remembered;
    PointerSet* larger = taken->m_count >= current->m_count ? taken : current;
    PointerSet* smaller = larger == taken ? current : taken;
    current = larger;
    if (spread && smaller->m_count > kMergeAtOnce && s_mergeFrom == nullptr)
    {
        s_mergeFrom = smaller;
        s_mergeTo = larger;
        s_mergeCursor = 0;
        return;
    }
    for (auto& e : *smaller)
        larger->Insert(e.key, 1);
    delete smaller;
}

// The ranges the walk rebuilt, with those of the objects made meanwhile.
void CompactEnd()
{
    CompactWalk& c = s_compact;
    for (int32_t k = 0; k < GC_GENERATION_COUNT; ++k)
    {
        GCGeneration& gen = g_GCGenerations[k];
        gen.m_lowestSlot = std::min(c.lowest[k], gen.m_lowestSlot);
        gen.m_highestSlot = std::max(c.highest[k], gen.m_highestSlot);
    }
    GCSlotTable& t = g_GCSlotTable;
    if (t.m_hint > c.next)
        t.m_hint = c.next;
    c.active = false;
    g_GCClimbSlack = 0;
}

void Compact(int32_t g)
{
    CompactStartWalk(g);
    CompactTakeRanges(g);
    CompactSlice(INT64_MAX);
    CompactEnd();
}

// The statistics of the collection of generations 0..g and its end, in the step that ends it.
void FinishCollection(int32_t g, int32_t frame, int64_t start, bool compacted = false)
{
    GCGeneration& gen = g_GCGenerations[g];
    if (g >= 2 && !compacted)
        Compact(g);

    if (gen.m_lastFrame < 0)
    {
        gen.m_baselineTouched = s_objectsMarked;
        gen.m_baselineCollected = gen.m_lastCollected;
    }
    else if (gen.m_lastFrame + 1 < frame)
    {
        bool olderLater = false;
        for (int32_t i = g + 1; i < GC_GENERATION_COUNT; ++i)
            if (g_GCGenerations[i].m_lastFrame > gen.m_lastFrame)
                olderLater = true;
        if (olderLater)
        {
            gen.m_baselineTouched = s_objectsMarked;
            gen.m_ratio = s_objectsMarked > 0 ? float(gen.m_lastCollected) / float(s_objectsMarked) : 4096.0f;
        }
    }
    gen.m_lastFrame = frame;
    gen.m_lastTouched = s_objectsMarked;
    gen.m_traversalTime += Timing_Time() - start;

    EndCollection();
}

// ---- The end of a collection spread over steps ----
//
// Once the marking is done and no finaliser can exist, the sweep of [lo, hi), the release of the
// dead, the completion of the release list and, for a collection of generation 2 or older, the
// compaction walk run as the steps' budgets allow (and, between steps, in the allocations' slices),
// the collection staying in progress with its protected range until the last of them; then the
// statistics, as at once. An older collection's protected range covers the whole range the walk
// takes from the start of the sweep, so that nothing made meanwhile is walked, climbs or moves;
// while the walk goes on the write barrier sees each object at the generation the walk will give
// it (GC_ClimbTarget). What nothing may see meanwhile is kept from sight: a dead object's weak references read as cleared
// (GC_AwaitsSweep), its table entry is empty from its sweep on, and the entries freed are pushed on
// the free stack in sweep order when the sweep is done, so that objects made during the sweep
// (outside the protected range, as during the marking) never take them.
struct SpreadEnd
{
    bool active = false;
    bool freeing = false;    // the sweep is done; the release of the dead list goes on
    bool handed = false;     // the dead list went to the worker
    bool compacting = false; // an older collection's compaction walk is under way
    int32_t g = 0;
    int32_t lo = 0;
    int32_t hi = 0;
    int32_t word = 0;        // the bitmap word being swept
    uint32_t clear = 0;      // its clear bits still to visit
    bool wordStarted = false;
    int32_t seen = 0;
    int32_t registered = 0;  // the registered count when the marking ended
    int32_t allocated = 0;   // registrations since the current part (sweep, release, walk) began
    bool sweptWhole = true;
    int32_t firstLeft = 0x7FFFFFFF;
    int32_t lastLeft = -1;
    int32_t collected = 0;
    int32_t* freed = nullptr; // table entries emptied, in sweep order
    int32_t freedCount = 0;
    int32_t freedCapacity = 0;
};
SpreadEnd s_spread;
} // namespace

bool g_GCSweepSpread = false;
int32_t g_GCSpreadEndMinimum = 32768;
bool g_GCSpreadOlderEnds = true;

int32_t GC_ClimbTargetNow(const ZVObjectBase* object)
{
    const CompactWalk& c = s_compact;
    const int32_t generation = object->m_generation;
    const int32_t index = object->m_gcSlot;
    if (!c.active || generation >= c.g - 1 || index < c.i || index > c.hi ||
        g_GCSlotTable.m_objects[index] != object)
        return generation;
    return generation + 1;
}

bool GC_AwaitsSweepNow(const ZVObjectBase* object)
{
    const SpreadEnd& e = s_spread;
    if (!e.active || e.freeing || object == nullptr)
        return false;
    const int32_t index = object->m_gcSlot;
    if (index < e.lo || index >= e.hi || index >= g_GCSlotTable.m_capacity || g_GCSlotTable.m_objects[index] != object)
        return false;
    return !BitSet(index) && object->m_generation <= e.g;
}

namespace
{
void EndSpreadSweep();

void BeginSpreadEnd(int32_t g, int32_t lo, int32_t hi)
{
    SpreadEnd& e = s_spread;
    e.active = true;
    e.freeing = false;
    e.g = g;
    e.lo = lo;
    e.hi = hi;
    e.word = lo >> 5;
    e.clear = 0;
    e.wordStarted = false;
    e.seen = 0;
    e.registered = g_GCSlotTable.m_count;
    e.allocated = 0;
    e.sweptWhole = true;
    e.firstLeft = FirstSetBit(lo, hi);
    e.lastLeft = LastSetBit(lo, hi);
    e.collected = 0;
    e.freedCount = 0;
    e.handed = false;
    e.compacting = false;
    if (g >= 2)
    {
        // The walk's range now, kept from the registrations until the walk is done.
        CompactTakeRanges(g);
        if (s_compact.hi >= s_compact.lo)
        {
            g_GCProtectedLo = std::min(g_GCProtectedLo, s_compact.lo);
            g_GCProtectedHi = std::max(g_GCProtectedHi, s_compact.hi + 1);
        }
    }
    g_GCSweepSpread = true;
    if (hi <= lo)
        EndSpreadSweep();
}

// A dead object that the sweep can take inside an allocation: nothing of its own runs when its
// weak references are cleared (a plain object without any), and it goes to the dead list.
bool SweepsQuietly(const ZVObjectBase* object)
{
    return object->m_kind != OBJECT_KIND_METHOD && object->m_weakReferrers == nullptr && GC_IsPlainObjectType(object);
}

// SweepObject with the table entry's free kept back (see above).
void SweepObjectSpread(ZVObjectBase* object)
{
    SpreadEnd& e = s_spread;
    GC_RemoveFromRememberedSets(object);
    object->m_flags &= ~OBJECT_FLAG_REMEMBERED;
    GCSlotTable& t = g_GCSlotTable;
    const int32_t index = object->m_gcSlot;
    t.m_objects[index] = nullptr;
    if (s_slotGeneration != nullptr && index < s_bitmapWords * 32)
        s_slotGeneration[index] = 0;
    --t.m_count;
    if (Reserve(&e.freed, e.freedCount, &e.freedCapacity))
        e.freed[e.freedCount++] = index;
    else
        PushFreeIndex(index); // out of memory: on the stack at once, still outside the registrations' reach
    object->m_gcSlot = -1;
    if (object->m_kind == OBJECT_KIND_METHOD)
    {
        object->ClearWeakRefs();
        delete object;
        return;
    }
    object->ClearWeakRefs();
    GC_AddToDeadList(object);
}

// Sweeps on from where the last slice stopped. budget: objects to visit, or the clock when quiet is
// false; quiet: inside an allocation, stopping before an object that is not SweepsQuietly. True
// once the sweep is done.
bool SweepSlice(int32_t budget, int64_t deadline, bool quiet)
{
    SpreadEnd& e = s_spread;
    GCSlotTable& t = g_GCSlotTable;
    ZVObjectBase** const objects = t.m_objects;
    const int32_t hi = e.hi < t.m_capacity ? e.hi : t.m_capacity;
    const int32_t lastWord = (hi - 1) >> 5;
    int64_t done = 0;
    while (e.word <= lastWord && hi > e.lo)
    {
        if (!e.wordStarted)
        {
            const uint32_t mask = WordMask(e.word, e.lo, hi);
            const uint32_t bits = s_bitmap[e.word] & mask;
            e.seen += __builtin_popcount(bits);
            e.clear = ~bits & mask;
            e.wordStarted = true;
            if (bits == mask)
            {
                e.wordStarted = false;
                ++e.word;
                continue;
            }
        }
        while (e.clear != 0)
        {
            const int32_t index = (e.word << 5) + __builtin_ctz(e.clear);
            ZVObjectBase* object = objects[index];
            if (object != nullptr)
            {
                if (object->m_generation <= e.g && (quiet ? !SweepsQuietly(object) : false))
                    return false;
                ++e.seen;
                if (object->m_generation > e.g)
                {
                    e.firstLeft = std::min(e.firstLeft, index);
                    e.lastLeft = std::max(e.lastLeft, index);
                }
                else
                {
                    if (object->m_gcSlot != index)
                    {
                        ReleaseLog("Entry in wrong slot - entry = %d, actual = %d\n", index, object->m_gcSlot);
                        object->m_gcSlot = index;
                    }
                    SweepObjectSpread(object);
                    ++e.collected;
                }
            }
            e.clear &= e.clear - 1;
            // Objects count in full, empty entries (no read of an object) as a sixteenth.
            done += object != nullptr ? 16 : 1;
            if (done >= int64_t(budget) * 16)
            {
                if (quiet)
                    return false;
                done = 0;
                if (Timing_Time() > deadline)
                    return false;
            }
        }
        e.wordStarted = false;
        if (e.seen >= e.registered)
        {
            e.sweptWhole = e.word == lastWord;
            e.word = lastWord + 1;
            break;
        }
        ++e.word;
    }
    return true;
}

// Generations up to g whose range lay inside the swept [lo, hi) keep only the part that still
// holds objects (from firstLeft to lastLeft), or outside it.
void NarrowSweptRanges(int32_t g, int32_t lo, int32_t hi, int32_t firstLeft, int32_t lastLeft)
{
    for (int32_t i = 0; i <= g && i < GC_GENERATION_COUNT; ++i)
    {
        GCGeneration& range = g_GCGenerations[i];
        if (range.m_highestSlot < 0)
            continue;
        const int32_t above = firstLeft < hi ? firstLeft : hi;
        const int32_t below = lastLeft > lo - 1 ? lastLeft : lo - 1;
        if (range.m_lowestSlot >= lo && range.m_lowestSlot < above)
            range.m_lowestSlot = above;
        if (range.m_highestSlot < hi && range.m_highestSlot > below)
            range.m_highestSlot = below;
        if (range.m_lowestSlot > range.m_highestSlot)
        {
            range.m_lowestSlot = 0x7FFFFFFF;
            range.m_highestSlot = -1;
        }
    }
}

// What the sweep does once it has gone through the range: the generations' ranges narrowed and the
// dead list handed over, as at once.
void EndSpreadSweep()
{
    SpreadEnd& e = s_spread;
    const int32_t lo = e.lo;
    const int32_t hi = e.hi < g_GCSlotTable.m_capacity ? e.hi : g_GCSlotTable.m_capacity;
    // An older collection's ranges are rebuilt by the walk.
    if (e.sweptWhole && hi > lo && e.g < 2)
        NarrowSweptRanges(e.g, lo, hi, e.firstLeft, e.lastLeft);
    g_GCGenerations[e.g].m_lastCollected = e.collected;
    e.freeing = true;
    e.allocated = 0;
    g_GCSweepSpread = false;
    e.handed = g_GCMultithreaded;
    if (e.handed)
        GC_HandOverDeadList();
}

// The entries the sweep emptied go on the free stack in its order, as each free would have put
// them; the hint as the frees would have left it.
void PushSpreadFrees()
{
    SpreadEnd& e = s_spread;
    GCSlotTable& t = g_GCSlotTable;
    for (int32_t i = 0; i < e.freedCount; ++i)
    {
        PushFreeIndex(e.freed[i]);
        if (e.freed[i] < t.m_hint)
            t.m_hint = e.freed[i];
    }
    e.freedCount = 0;
}

// Runs the spread end on, within the deadline (none when finishing). True when the collection
// ended in this call.
bool ContinueSpreadEnd(bool finish, int32_t frame, int64_t start, int64_t deadline)
{
    SpreadEnd& e = s_spread;
    // A collector that falls behind the allocations ends the collection at once rather than let
    // the heap grow without bound: past an eighth as many registrations as there were objects when
    // the marking ended, in any one part of the end (the allocations' slices keep well within it).
    if (e.allocated > std::max(e.registered / 8, 16384))
        finish = true;
    constexpr int32_t kStride = 32;
    // The remembered set taken for the marking joins its generation's first.
    if (!e.compacting && !MergeSlice(finish ? INT64_MAX : deadline))
    {
        g_GCLastStep.kind = GC_STEP_SPREAD_SWEEP;
        g_GCGenerations[e.g].m_traversalTime += Timing_Time() - start;
        return false;
    }
    if (!e.freeing)
    {
        g_GCLastStep.kind = GC_STEP_SPREAD_SWEEP;
        if (!SweepSlice(finish ? INT32_MAX : kStride, finish ? INT64_MAX : deadline, false))
        {
            g_GCGenerations[e.g].m_traversalTime += Timing_Time() - start;
            return false;
        }
        EndSpreadSweep();
    }
    if (!e.handed)
    {
        g_GCLastStep.kind = GC_STEP_SPREAD_FREE;
        while (!GC_FreeDeadListSlice(finish ? INT32_MAX : kStride))
            if (!finish && Timing_Time() > deadline)
            {
                g_GCGenerations[e.g].m_traversalTime += Timing_Time() - start;
                return false;
            }
        GC_ProcessDecRefLists();
        g_GCFreeTime.store(0, std::memory_order_relaxed);
        e.handed = true;
    }
    if (e.g >= 2)
    {
        g_GCLastStep.kind = GC_STEP_SPREAD_COMPACT;
        if (!e.compacting)
        {
            // As at once: the sweep's frees on the free stack, which the compaction then drops.
            PushSpreadFrees();
            CompactStartWalk(e.g, true);
            e.compacting = true;
            e.allocated = 0;
        }
        const int32_t from = s_compact.i;
        const bool walked = MergeSlice(finish ? INT64_MAX : deadline) && CompactSlice(finish ? INT64_MAX : deadline);
        g_GCLastStep.walked += s_compact.i - from;
        if (!walked)
        {
            g_GCGenerations[e.g].m_traversalTime += Timing_Time() - start;
            return false;
        }
        CompactEnd();
        e.compacting = false;
    }
    else
        PushSpreadFrees();
    if (finish)
        g_GCLastStep.kind = GC_STEP_SPREAD_FORCED;
    e.active = false;
    e.freeing = false;
    FinishCollection(e.g, frame, start, true);
    return true;
}

// A slice of the spread end inside an allocation: the sweep of quiet objects, the release of the
// dead list and the compaction walk; the rest (and the collection's end) waits for the frame's step.
void SpreadEndAssist()
{
    SpreadEnd& e = s_spread;
    if (!e.compacting && !MergeSlice(INT64_MAX, kEndAssistObjects))
        return;
    if (!e.freeing)
    {
        if (SweepSlice(kEndAssistObjects, INT64_MAX, true))
            EndSpreadSweep();
        return;
    }
    if (!e.handed)
    {
        GC_FreeDeadListSlice(kEndAssistObjects);
        return;
    }
    // Moving an object changes only its table entry and slot number, which nothing outside the
    // collector holds across an allocation.
    if (e.compacting && MergeSlice(INT64_MAX, kEndAssistObjects))
        CompactSlice(INT64_MAX, kEndAssistCompactEntries);
}
} // namespace

// ---- PointerSet ----

void PointerSet_Remove(PointerSet* set, ZVObjectBase* object)
{
    if (set != nullptr && object != nullptr)
        set->Remove(object);
}

void PointerSet_ShrinkToFit(PointerSet* set)
{
    if (set != nullptr)
        set->Shrink();
}

// ---- Generations ----

void GCGeneration::Init(int32_t number)
{
    if (m_remembered == nullptr)
        m_remembered = new PointerSet(16);
    else
        m_remembered->Clear();
    MemoryManager_Free(m_roots);
    MemoryManager_Free(m_rootForced);
    m_roots = nullptr;
    m_rootForced = nullptr;
    m_rootCount = 0;
    m_rootCapacity = 0;
    m_number = number;
    m_lowestSlot = 0x7FFFFFFF;
    m_highestSlot = -1;
    m_lastFrame = -1;
    m_baselineTouched = 0;
    m_baselineCollected = 0;
    m_lastTouched = 0;
    m_lastCollected = 0;
    m_ratio = 4096.0f;
    m_traversalTime = 0;
}

void GCGeneration::Clear()
{
    if (m_remembered != nullptr)
    {
        for (auto& e : *m_remembered)
        {
            bool elsewhere = false;
            for (int32_t i = 0; i < GC_GENERATION_COUNT && !elsewhere; ++i)
                if (&g_GCGenerations[i] != this && g_GCGenerations[i].m_remembered != nullptr)
                    elsewhere = g_GCGenerations[i].m_remembered->Contains(e.key);
            if (!elsewhere)
                e.key->m_flags &= ~OBJECT_FLAG_REMEMBERED;
        }
        m_remembered->Clear();
    }
    m_rootCount = 0;
    m_lowestSlot = 0x7FFFFFFF;
    m_highestSlot = -1;
    m_lastFrame = -1;
    m_baselineTouched = 0;
    m_baselineCollected = 0;
    m_lastTouched = 0;
    m_lastCollected = 0;
    m_ratio = 4096.0f;
}

void GCGeneration::Remember(ZVObjectBase* object)
{
    if (object == nullptr)
        return;
    object->m_flags |= OBJECT_FLAG_REMEMBERED;
    if (m_remembered == nullptr)
        m_remembered = new PointerSet(16);
    if (!m_remembered->Contains(object))
        m_remembered->Insert(object, 1);
}

void GCGeneration::AddRoot(ZVObjectBase* object, bool forced)
{
    if (object == nullptr)
        return;
    int32_t capacity = m_rootCapacity;
    if (!Reserve(&m_roots, m_rootCount, &capacity))
        return;
    int32_t forcedCapacity = m_rootCapacity;
    if (!Reserve(&m_rootForced, m_rootCount, &forcedCapacity))
        return;
    m_rootCapacity = capacity < forcedCapacity ? capacity : forcedCapacity;
    m_roots[m_rootCount] = object;
    m_rootForced[m_rootCount] = forced ? 1 : 0;
    ++m_rootCount;
}

void GCGeneration::ClearRoots() { m_rootCount = 0; }

void GCGeneration::WidenSlotRange(int32_t index)
{
    if (index < m_lowestSlot)
        m_lowestSlot = index;
    if (index > m_highestSlot)
        m_highestSlot = index;
}

// ---- Registration ----

namespace
{
// The slot the free stack's top gives when the table needs no growth and that slot is usable:
// what the full search below would take first. -1 sends the caller to the full search.
[[gnu::always_inline]] inline int32_t TakeTopFreeSlot(ZVObjectBase* object)
{
    GCSlotTable& t = g_GCSlotTable;
    const int32_t lo = g_GCProtectedLo;
    const int32_t hi = g_GCProtectedHi;
    const int32_t excluded = hi - lo > 0 ? hi - lo : 0;
    if (!s_initialised || t.m_count >= t.m_capacity - excluded || t.m_freeCount <= 0)
        return -1;
    const int32_t candidate = int32_t(t.m_freeStack[t.m_freeCount - 1]);
    if (candidate >= t.m_capacity || (candidate >= lo && candidate < hi) || t.m_objects[candidate] != nullptr)
        return -1;
    --t.m_freeCount;
    t.m_objects[candidate] = object;
    t.m_hint = candidate;
    ++t.m_count;
    return candidate;
}

int32_t RegisterSearching(ZVObjectBase* object);
} // namespace

int32_t RegisterGCObject(ZVObjectBase* object)
{
    VM_BeforeCollector();
    const int32_t index = TakeTopFreeSlot(object);
    return index >= 0 ? index : RegisterSearching(object);
}

namespace
{
[[gnu::noinline]] int32_t RegisterSearching(ZVObjectBase* object)
{
    EnsureInit();
    GCSlotTable& t = g_GCSlotTable;
    const int32_t lo = g_GCProtectedLo;
    const int32_t hi = g_GCProtectedHi;
    const int32_t excluded = hi - lo > 0 ? hi - lo : 0;

    if (t.m_count >= t.m_capacity - excluded)
    {
        const int32_t oldCapacity = t.m_capacity;
        const int32_t newCapacity = (oldCapacity + excluded) * 3 / 2;
        void* block = t.m_objects;
        MemoryManager_ReAllocPtr(&block, uint64_t(newCapacity) * sizeof(ZVObjectBase*), __FILE__, __LINE__);
        if (block != nullptr)
        {
            t.m_objects = static_cast<ZVObjectBase**>(block);
            for (int32_t i = oldCapacity; i < newCapacity; ++i)
                t.m_objects[i] = nullptr;
            t.m_capacity = newCapacity;
            for (int32_t i = newCapacity - 1; i >= oldCapacity; --i)
                PushFreeIndex(i);
        }
    }

    int32_t index = -1;
    while (t.m_freeCount > 0)
    {
        const int32_t candidate = int32_t(t.m_freeStack[--t.m_freeCount]);
        if (candidate < t.m_capacity && !(candidate >= lo && candidate < hi) && t.m_objects[candidate] == nullptr)
        {
            index = candidate;
            break;
        }
    }
    if (index < 0)
    {
        const int32_t end = lo < t.m_capacity ? lo : t.m_capacity;
        for (int32_t i = t.m_hint; i < end; ++i)
            if (t.m_objects[i] == nullptr)
            {
                index = i;
                break;
            }
    }
    if (index < 0)
    {
        const int32_t start = t.m_hint > hi ? t.m_hint : hi;
        int32_t steps = t.m_capacity + hi - excluded - start;
        for (int32_t i = start; steps > 0; --steps)
        {
            if (i >= t.m_capacity)
                i = 0;
            if (!(i >= lo && i < hi) && t.m_objects[i] == nullptr)
            {
                index = i;
                break;
            }
            ++i;
        }
    }
    if (index < 0)
    {
        const int32_t end = t.m_hint < t.m_capacity ? t.m_hint : t.m_capacity;
        for (int32_t i = hi; i < end; ++i)
            if (t.m_objects[i] == nullptr)
            {
                index = i;
                break;
            }
    }
    if (index < 0)
    {
        // Every other scan came up empty: take any free entry outside the protected range.
        for (int32_t i = 0; i < t.m_capacity; ++i)
            if (!(i >= lo && i < hi) && t.m_objects[i] == nullptr)
            {
                index = i;
                break;
            }
    }
    if (index < 0)
        return -1; // out of memory: the object stays unregistered and is never collected

    t.m_objects[index] = object;
    t.m_hint = index;
    ++t.m_count;
    return index;
}
} // namespace

namespace
{
// A slice of the marking in progress, from an allocation. Only marks: nothing is freed or moved,
// and the frame's step still re-reads the roots before the collection ends.
[[gnu::noinline]] void MarkAssist()
{
    s_assistCountdown = s_spread.active ? kEndAssistInterval : kAssistInterval;
    if (s_collecting || s_stressCollecting || !s_initialised || !g_GCObjectCollection || GC_CurrentGeneration != 0 ||
        (s_markCount <= s_markResume && s_pendingNext >= s_pendingCount && !s_spread.active) ||
        !pthread_equal(pthread_self(), s_mainThread))
        return;
    s_collecting = true;
    const int64_t start = Timing_Time();
    if (s_spread.active)
    {
        s_spread.allocated += kEndAssistInterval;
        SpreadEndAssist();
    }
    else
        ProcessMarkStack(false, start, INT64_MAX, kAssistMarks);
    g_GCGenerations[g_GCCollectingGeneration].m_traversalTime += Timing_Time() - start;
    s_collecting = false;
}
} // namespace

void GC_RegisterObject(ZVObjectBase* object)
{
    if (--g_GCStressCountdown == 0) [[unlikely]]
        GC_StressCollect();
    VM_BeforeCollector();
    if (g_GCInProgress && --s_assistCountdown <= 0) [[unlikely]]
        MarkAssist();
    int32_t index = TakeTopFreeSlot(object);
    if (index < 0)
        index = RegisterSearching(object);
    object->m_gcSlot = index;
    object->m_generation = GC_CurrentGeneration;
    object->m_creationStamp = g_GCEpoch;
    // Also while collection is off: an object made then is reached once it is on again.
    if (object->m_gcSlot >= 0)
        g_GCGenerations[GC_CurrentGeneration].WidenSlotRange(object->m_gcSlot);
}

// ---- Stress mode ----

int32_t g_GCStressCountdown = 1; // the first registration reads the variable
int64_t g_GCStressCollections = 0;

namespace
{
void ReadStressInterval()
{
    const char* text = getenv("LOOMCRAFT_GC_STRESS");
    const long n = text != nullptr ? strtol(text, nullptr, 10) : 0;
    s_stressInterval = n > 0 && n < INT32_MAX ? int32_t(n) : 0;
    pthread_attr_t attr;
    if (s_mainStackTop == 0 && pthread_equal(pthread_self(), s_mainThread) && pthread_getattr_np(pthread_self(), &attr) == 0)
    {
        void* base = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &base, &size) == 0)
        {
            s_mainStackBase = reinterpret_cast<uintptr_t>(base);
            s_mainStackTop = s_mainStackBase + size;
        }
        pthread_attr_destroy(&attr);
    }
}
} // namespace

int32_t GC_StressInterval()
{
    if (s_stressInterval < 0)
        ReadStressInterval();
    return s_stressInterval;
}

void GC_SetStressInterval(int32_t interval)
{
    GC_StressInterval();
    s_stressInterval = interval > 0 ? interval : 0;
    g_GCStressCountdown = s_stressInterval > 0 ? s_stressInterval : INT32_MAX;
    s_stressFull = false; // a new interval starts the turn with a young collection
}

void GC_StressCollect()
{
    if (GC_StressInterval() == 0)
    {
        g_GCStressCountdown = INT32_MAX;
        return;
    }
    g_GCStressCountdown = s_stressInterval;
    // Not inside a collection (finalisers, the sweep's frees), before the collector exists, while
    // the game data loads (its objects are permanent) or off the main thread.
    if (s_collecting || !s_initialised || !g_GCObjectCollection || GC_CurrentGeneration != 0 ||
        !pthread_equal(pthread_self(), s_mainThread))
        return;
    s_stressCollecting = true;
    ++g_GCStressCollections;
    int32_t g = g_GCCollectingGeneration;
    if (!g_GCInProgress)
    {
        g = s_stressFull ? GC_GENERATION_COUNT - 1 : 0;
        s_stressFull = !s_stressFull;
    }
    // The worker's share is done here, at once: its batch in flight first, then this collection's
    // dead objects freed as in single-threaded mode (the worker sleeps up to a frame between
    // batches, which a collection at every allocation would wait for each time).
    if (g_GCMultithreaded)
    {
        GC_WaitForThread();
        GC_ProcessDecRefLists();
    }
    const bool requested = g_GCMultithreadedRequested;
    g_GCMultithreaded = false;
    g_GCMultithreadedRequested = false;
    GC_Collect(g, g_GCFrameCounter, true);
    // The requested mode active afterwards, as the end of any collection's marking makes it.
    g_GCMultithreadedRequested = requested;
    g_GCMultithreaded = requested;
    s_stressCollecting = false;
}

void GC_HoldValue(const RValue* value) { s_heldValues.push_back(value); }

void GC_ReleaseValue(const RValue* value)
{
    for (size_t i = s_heldValues.size(); i-- > 0;)
        if (s_heldValues[i] == value)
        {
            s_heldValues.erase(s_heldValues.begin() + ptrdiff_t(i));
            return;
        }
}

// ---- Write barrier, marking ----

void ObjectWriteBarrier(ZVObjectBase* holder, ZVObjectBase* referent)
{
    if (!g_GCObjectCollection || holder == nullptr || referent == nullptr)
        return;
    bool greyed = false;
    if (g_GCInProgress && BarrierMustGrey(holder, referent))
    {
        GC_MarkObject(referent, false);
        greyed = true;
    }
    const int32_t rg = GC_ClimbTarget(referent);
    const int32_t hg = GC_ClimbTarget(holder);
    if (rg < hg && rg >= 0 && hg < GC_GENERATION_COUNT)
    {
        g_GCGenerations[rg].Remember(referent);
        if (g_GCInProgress && !greyed && BarrierMustGrey(holder, referent))
            GC_MarkObject(referent, false);
        for (int32_t g = rg + 1; g < hg; ++g)
            g_GCGenerations[g].Remember(holder);
    }
}

void GC_RootWriteBarrier(ZVObjectBase* member)
{
    if (!g_GCObjectCollection || g_pRootContainer == nullptr || member == nullptr)
        return;
    if (g_GCInProgress && BarrierMustGrey(g_pRootContainer, member))
        GC_MarkObject(member, false);
}

void GC_MarkObject(ZVObjectBase* object, bool forced)
{
    // Once the marking has ended nothing is greyed: a grey flag left then would outlive the
    // collection's mark stack and hide the object from every later marking.
    if (s_spread.active) [[unlikely]]
        return;
    ++s_markVisits;
    if (object == nullptr || (object->m_flags & OBJECT_FLAG_GREY) != 0 || object->m_markStamp == g_GCEpoch)
        return;
    if (!forced && object->m_generation > s_highestMarked)
        return;
    PushMark(object, forced);
}

bool GC_MarkSkipsGeneration(int32_t generation) { return generation > s_highestMarked; }

void GC_MarkValue(const RValue* value)
{
    switch (value->kind & KIND_MASK)
    {
    case VALUE_ARRAY:
        if (value->pArray != nullptr)
            GC_MarkObject(value->pArray, false);
        break;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
        if (value->pObj != nullptr)
            GC_MarkObject(value->pObj, false);
        break;
    default:
        break;
    }
}

bool ZVObjectBase::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!s_forceFlag && m_generation > s_highestMarked)
        return false;
    s_forceFlag = false;
    if (m_markStamp == g_GCEpoch)
        return false;
    m_markStamp = g_GCEpoch;
    ++s_objectsMarked;
    if (!s_keepDisposed)
        m_flags &= ~OBJECT_FLAG_DISPOSED;

    if (m_kind == OBJECT_KIND_METHOD)
    {
        CScriptRef* method = static_cast<CScriptRef*>(this);
        GC_MarkValue(&method->m_firstValue);
        GC_MarkValue(&method->m_boundSelf);
        GC_MarkObject(method->m_functionPrototype, false);
    }
    if (bitmap != nullptr && m_gcSlot >= 0 && m_gcSlot < bitCount)
    {
        bitmap[m_gcSlot >> 5] |= 1u << (m_gcSlot & 31);
        if (bitmap == s_bitmap && s_slotGeneration != nullptr && uint32_t(m_generation) < GC_GENERATION_COUNT)
            s_slotGeneration[m_gcSlot] = uint8_t(m_generation + 1);
    }

    GC_MarkObject(m_prototype, false);
    if (m_propertyMap != nullptr)
        for (auto& e : *m_propertyMap)
            GC_MarkValue(e.value);
    if (m_slots != nullptr)
        for (uint32_t i = 0; i < m_slotCount; ++i)
            GC_MarkValue(&m_slots[i]);
    for (uint32_t i = 0; i < m_weakReferrerCount; ++i)
        GC_MarkObject(reinterpret_cast<ZVObjectBase*>(m_weakReferrers[i]), false);
    return true;
}

// ---- Holder stack ----

void GC_PushHolder(ZVObjectBase* holder)
{
    if (!g_GCObjectCollection)
        return;
    if (!Reserve(&s_holders, g_GCHolderCount, &s_holderCapacity))
        return;
    s_holders[g_GCHolderCount++] = holder;
}

void GC_PopHolders(int32_t count)
{
    g_GCHolderCount -= count;
    if (g_GCHolderCount < 0)
        g_GCHolderCount = 0;
}

ZVObjectBase* GC_TopHolderOfMany() { return g_GCHolderCount > 0 ? s_holders[g_GCHolderCount - 1] : nullptr; }

namespace
{
// Out of the set whose merge is spread: its entry stays in place, marked as gone.
void ForgetPendingMerge(const ZVObjectBase* object)
{
    if (PointerSet::Entry* e = s_mergeFrom->Find(const_cast<ZVObjectBase*>(object)))
        e->value = 0;
}

// An object taken out of the remembered sets while the collected generation's set is taken: gone
// from that set too (and so no root, if not greyed yet).
void DropPendingRoot(ZVObjectBase* object)
{
    PointerSet::Entry* e = s_pendingSet->Find(object);
    if (e != nullptr && e->value != 0)
    {
        e->value = 0;
        s_pendingGone.push_back(object);
    }
}
} // namespace

void GC_RemoveFromRememberedSetsNow(ZVObjectBase* object)
{
    if (s_pendingSet != nullptr)
        DropPendingRoot(object);
    if (s_mergeFrom != nullptr)
        ForgetPendingMerge(object);
    // One the compaction walk has not reached yet sits in the sets of the generation it climbs to.
    const int32_t generation = GC_ClimbTarget(object);
    const int32_t top = generation < GC_GENERATION_COUNT ? generation : GC_GENERATION_COUNT - 1;
    for (int32_t i = 0; i <= top; ++i)
    {
        // An empty set holds nothing to look for.
        PointerSet* set = g_GCGenerations[i].m_remembered;
        if (set != nullptr && set->m_count != 0)
            set->Remove(object);
    }
    // No set above its generation holds it (the compaction moves members up with their objects).
    object->m_flags &= ~OBJECT_FLAG_REMEMBERED;
}

void GC_ForgetObject(ZVObjectBase* object)
{
    if (object == nullptr || object->m_gcSlot < 0 || !s_initialised)
        return;
    GCSlotTable& t = g_GCSlotTable;
    if (object->m_gcSlot >= t.m_capacity || t.m_objects[object->m_gcSlot] != object)
        return;
    for (int32_t i = 0; i < GC_GENERATION_COUNT; ++i)
        PointerSet_Remove(g_GCGenerations[i].m_remembered, object);
    if (s_mergeFrom != nullptr)
        ForgetPendingMerge(object);
    if (s_pendingSet != nullptr)
        DropPendingRoot(object);
    object->m_flags &= ~OBJECT_FLAG_REMEMBERED;
    RootContainer_Forget(object);
    // A grey entry left for the next step of a collection in progress: found where the push
    // noted it; the walk is kept for an object pushed before it had a slot.
    if ((object->m_flags & OBJECT_FLAG_GREY) != 0)
    {
        const int32_t slot = object->m_gcSlot;
        const int32_t at = slot < s_markPositionCapacity ? s_markPositions[slot] : -1;
        if (at >= s_markResume && at < s_markCount && s_markStack[at].object == object)
            s_markStack[at].object = nullptr;
        else
            for (int32_t i = s_markResume; i < s_markCount; ++i)
                if (s_markStack[i].object == object)
                    s_markStack[i].object = nullptr;
    }
    FreeTableEntry(object);
}

// ---- Collection ----

void GC_Collect(int32_t g, int32_t frame, bool finish)
{
    VM_BeforeCollector();
    EnsureInit();
    struct Collecting
    {
        bool was = s_collecting;
        Collecting() { s_collecting = true; }
        ~Collecting() { s_collecting = was; }
    } collecting;
    if (!g_GCObjectCollection)
    {
        g_GCCompletedThisFrame = true;
        return;
    }
    GCSlotTable& t = g_GCSlotTable;
    const bool starting = !g_GCInProgress;
    if (starting && g > 4)
        return;
    SizeBitmap(starting);

    int64_t start = Timing_Time();
    // The step's kind and work, as the benchmark reports its longest step.
    struct StepAccount
    {
        int32_t marked;
        int32_t collected;
        StepAccount(int32_t g, bool starting)
            : marked(starting ? 0 : s_objectsMarked), collected(s_spread.active ? s_spread.collected : 0)
        {
            g_GCLastStep = GCStepRecord{GC_STEP_MARK, starting ? g : g_GCCollectingGeneration, starting, 0, 0, 0, 0};
        }
        ~StepAccount()
        {
            g_GCLastStep.marked = s_objectsMarked - marked;
            g_GCLastStep.pending = s_pendingCount - s_pendingNext;
            g_GCLastStep.swept = g_GCLastStep.kind == GC_STEP_END
                                     ? g_GCGenerations[g_GCLastStep.generation].m_lastCollected
                                     : (g_GCLastStep.kind >= GC_STEP_SPREAD_SWEEP ? s_spread.collected - collected : 0);
        }
    } account(g, starting);
    // A script sets the budget (gc_target_frame_time) to any count: past the clock's range it is
    // no deadline at all.
    const int64_t deadline = g_GCTimeBudget > INT64_MAX - start ? INT64_MAX : start + g_GCTimeBudget;
    if (s_spread.active)
    {
        ContinueSpreadEnd(finish, frame, start, deadline);
        return;
    }
    if (starting)
    {
        ++g_GCEpoch;
        g_GCCollectingGeneration = g;
        g_GCGenerations[g].m_traversalTime = 0;
        int32_t lo = 0x7FFFFFFF;
        int32_t hi = -1;
        for (int32_t i = 0; i <= g; ++i)
        {
            if (g_GCGenerations[i].m_lowestSlot < lo)
                lo = g_GCGenerations[i].m_lowestSlot;
            if (g_GCGenerations[i].m_highestSlot > hi)
                hi = g_GCGenerations[i].m_highestSlot;
        }
        if (hi < 0)
        {
            lo = 0;
            hi = -1;
        }
        g_GCProtectedLo = lo;
        g_GCProtectedHi = hi + 1;
        s_markedLo = lo;
        s_markedHi = hi + 1 < s_bitmapWords * 32 ? hi + 1 : s_bitmapWords * 32;
        if (s_slotGeneration != nullptr && s_markedHi > s_markedLo)
            memset(s_slotGeneration + s_markedLo, 0, uint64_t(s_markedHi - s_markedLo));
        for (int32_t i = s_markResume; i < s_markCount; ++i)
            if (s_markStack[i].object != nullptr)
                s_markStack[i].object->m_flags &= ~OBJECT_FLAG_GREY;
        s_markCount = 0;
        s_markResume = 0;
        g_GCInProgress = true;
        s_objectsMarked = 0;
        s_highestMarked = g;
        RejoinPendingSet(false);
        MergeSlice(INT64_MAX);
        PointerSet*& remembered = g_GCGenerations[g].m_remembered;
        if (g_GCEndStepShortcuts && !finish && remembered->m_count > 0)
        {
            // Taken whole, greyed by the marking as it goes.
            s_pendingSet = remembered;
            s_pendingGeneration = g;
            s_pendingCount = remembered->m_capacity;
            s_pendingNext = 0;
            remembered = new PointerSet(16);
        }
        else
        {
            // Remembered objects lie anywhere in memory: each is fetched a few entries before it is
            // pushed.
            constexpr int32_t kAhead = 16;
            ZVObjectBase* ring[kAhead] = {};
            int32_t seen = 0;
            for (auto& e : *remembered)
            {
                __builtin_prefetch(e.key);
                ZVObjectBase*& slot = ring[seen++ % kAhead];
                PushRoot(slot);
                slot = e.key;
            }
            for (int32_t i = 0; i < kAhead; ++i)
                PushRoot(ring[(seen + i) % kAhead]);
        }
    }
    else
        g = g_GCCollectingGeneration;

    GCGeneration& gen = g_GCGenerations[g];
    gen.ClearRoots();
    // The root container is traced in every collection, young or full: its members hold no
    // remembered-set entries for it, so one that leaves it is freed by the next collection of its
    // generation. Nothing fills generation 4's remembered set, so a collection of all generations
    // also roots the global object while the game knows it (GC_ReleaseGlobalObject forgets it
    // before the last collection of a run).
    gen.AddRoot(g_pRootContainer, true);
    if (g == GC_GENERATION_COUNT - 1)
        gen.AddRoot(g_GlobalObject, true);
    // The rooms' self instances, also between rooms (a game's restart, a room read back before it
    // starts): their holders keep them across, and a collection then would leave them dangling.
    gen.AddRoot(reinterpret_cast<ZVObjectBase*>(g_LayerSelfInstance), true);
    gen.AddRoot(reinterpret_cast<ZVObjectBase*>(g_CameraSelfInstance), true);
    gen.AddRoot(reinterpret_cast<ZVObjectBase*>(g_WatchSelfInstance), true);
    for (int32_t i = 0; i < gen.m_rootCount; ++i)
        PushRoot(gen.m_roots[i]);
    PushRunningRoots();

    if (s_previousCount >= 0)
    {
        const int32_t growth = t.m_count - s_previousCount > 0 ? t.m_count - s_previousCount : 0;
        s_allocEstimate = float(growth) * 3.0f * 0.02f + 0.98f * s_allocEstimate;
    }
    s_previousCount = t.m_count;
    if (starting)
        s_markDebt = 0.0;
    if (double(s_allocEstimate) > s_assistMarked)
        s_markDebt += double(s_allocEstimate) - s_assistMarked;
    s_assistMarked = 0.0;

    if (!ProcessMarkStack(finish, start, deadline))
        return;

    // Marking done.
    // Without any finaliser nothing of the end runs a script: it is spread over the next steps.
    const auto spreads = [&](int32_t lo, int32_t hi) {
        return !finish && g_GCEndStepShortcuts && (g < 2 || g_GCSpreadOlderEnds) && hi - lo >= g_GCSpreadEndMinimum &&
               VarNames_Find("dispose") < 0 && VarNames_Find("@@Dispose@@") < 0;
    };
    {
        const int32_t capacity = g_GCSlotTable.m_capacity;
        RejoinPendingSet(spreads(g_GCProtectedLo, g_GCProtectedHi < capacity ? g_GCProtectedHi : capacity));
    }
    if (g_GCMultithreaded)
    {
        if (!finish && !GC_ThreadIdle())
            return; // the worker still holds the dead list: finish next frame
        GC_WaitForThread();
        GC_ProcessDecRefLists();
    }
    g_GCMultithreaded = g_GCMultithreadedRequested;
    s_highestMarked = 5;

    const int32_t lo = g_GCProtectedLo;
    const int32_t hi = g_GCProtectedHi < t.m_capacity ? g_GCProtectedHi : t.m_capacity;

    // The dead candidates: entries of [lo, hi) whose bit is clear. Gathering them first reads only
    // the bitmap and the table; the two walks over the objects below then fetch each one a few
    // steps ahead. Whole words of live objects are skipped, and the gathering stops once every
    // registered object has been seen.
    if (spreads(lo, hi))
    {
        BeginSpreadEnd(g, lo, hi);
        ContinueSpreadEnd(false, frame, start, deadline);
        return;
    }
    MergeSlice(INT64_MAX);
    g_GCLastStep.kind = GC_STEP_END;
    const bool sweptWhole = GatherCandidates(lo, hi, t.m_count);

    // Finalisers. The disposed bit keeps each from running twice for one death. Whatever a
    // finaliser can reach (itself included) is marked afterwards, so an object it stored
    // somewhere survives; the unreachable objects without finalisers are freed in this sweep.
    ZVObjectBase** finalised = nullptr;
    int32_t finalisedCount = 0;
    int32_t finalisedCapacity = 0;
    ResolveFinaliserNames();
    // While neither name exists no object holds a finaliser (a finaliser is found by name only):
    // the scan would read every candidate to find none.
    const bool anyFinaliser = !g_GCEndStepShortcuts || s_plainDisposeId >= 0 || VarNames_Find("@@Dispose@@") >= 0;
    for (int32_t k = 0; anyFinaliser && k < s_candidateCount; ++k)
    {
        PrefetchCandidate(k + kCandidateAhead);
        // Re-read: a finaliser may have grown the table or freed an object.
        ZVObjectBase* object = g_GCSlotTable.m_objects[s_candidates[k]];
        if (object == nullptr || object->m_generation > g || (object->m_flags & OBJECT_FLAG_DISPOSED) != 0)
            continue;
        RValue method;
        if (!FinaliserOf(object, &method))
            continue;
        if (s_stressCollecting)
        {
            // Scripts run only between frames: a collection inside an allocation keeps the object
            // (and what it reaches) for the next frame's collection to finalise.
            FreeValue(&method);
            if (Reserve(&finalised, finalisedCount, &finalisedCapacity))
                finalised[finalisedCount++] = object;
            continue;
        }
        object->m_flags |= OBJECT_FLAG_DISPOSED;
        if (Reserve(&finalised, finalisedCount, &finalisedCapacity))
            finalised[finalisedCount++] = object;
        RValue result;
        SetUndefined(&result);
        JS_CallValue(object, &result, &method, 0, nullptr);
        FreeValue(&result);
        FreeValue(&method);
        ResolveFinaliserNames();
    }
    Object_EndDisposeScan();
    if (finalisedCount > 0)
    {
        SizeBitmap(false);
        s_highestMarked = g;
        for (int32_t i = 0; i < finalisedCount; ++i)
            GC_MarkObject(finalised[i], true);
        s_keepDisposed = true;
        ProcessMarkStack(true, start, deadline);
        s_keepDisposed = false;
        s_highestMarked = 5;
    }
    MemoryManager_Free(finalised);

    // Sweep the candidates that are still unmarked.
    int32_t collected = 0;
    int32_t firstLeft = FirstSetBit(lo, hi); // lowest and highest index in [lo, hi) still holding an object
    int32_t lastLeft = LastSetBit(lo, hi);
    // The remembered sets a dead object is taken out of are large under churn: their entries are
    // fetched ahead too, from the object's address alone.
    PointerSet* sets[GC_GENERATION_COUNT];
    int32_t setCount = 0;
    for (int32_t i = 0; i <= g && i < GC_GENERATION_COUNT; ++i)
        if (PointerSet* set = g_GCGenerations[i].m_remembered; set != nullptr && set->m_count > 0)
            sets[setCount++] = set;
    for (int32_t k = 0; k < s_candidateCount; ++k)
    {
        PrefetchCandidate(k + kCandidateAhead);
        if (setCount > 0 && k + kCandidateAhead < s_candidateCount && !BitSet(s_candidates[k + kCandidateAhead]))
            if (ZVObjectBase* ahead = t.m_objects[s_candidates[k + kCandidateAhead]])
                for (int32_t i = 0; i < setCount; ++i)
                    __builtin_prefetch(&sets[i]->m_elements[PointerSet::StoredHash(ahead) & sets[i]->m_mask]);
        const int32_t index = s_candidates[k];
        ZVObjectBase* object = t.m_objects[index];
        if (object == nullptr || BitSet(index))
            continue;
        if (object->m_generation > g)
        {
            if (index < firstLeft)
                firstLeft = index;
            if (index > lastLeft)
                lastLeft = index;
            continue;
        }
        if (object->m_gcSlot != index)
        {
            ReleaseLog("Entry in wrong slot - entry = %d, actual = %d\n", index, object->m_gcSlot);
            object->m_gcSlot = index;
        }
        SweepObject(object, g);
        ++collected;
    }
    s_candidateCount = 0;
    // Generations whose range lay inside the swept one keep only the part that still holds
    // objects, so that steady churn does not leave later collections scanning emptied slots.
    if (sweptWhole && hi > lo)
        NarrowSweptRanges(g, lo, hi, firstLeft, lastLeft);
    gen.m_lastCollected = collected;

    if (g_GCMultithreaded)
        GC_HandOverDeadList();
    else
        GC_FreeDeadListNow();

    FinishCollection(g, frame, start);
}

// ---- A plain struct freed with its slot entry still held ----
//
// A released "Locals" struct is freed at once, all but its slot entry and its free-list push, which
// wait until anything else reads or changes the slot table or the struct free list (every such
// place first calls GC_FreeParkedStruct, directly or through VM_BeforeCollector). The next locals
// struct made before then would have taken that very object and slot, so it takes them as they are.

ZVObjectBase* g_GCParkedStruct = nullptr;
bool g_GCParkStructs = true;
int32_t g_GCParkedCellId = -1;
PropertyMap::Entry* g_GCParkedCellEntry = nullptr;

namespace
{
void PushOnFreeList(ZVObjectBase* object, int32_t kind)
{
    object->m_pPrevFree = nullptr;
    object->m_pNextFree = g_ObjectFreeLists[kind];
    if (g_ObjectFreeLists[kind] != nullptr)
        g_ObjectFreeLists[kind]->m_pPrevFree = object;
    g_ObjectFreeLists[kind] = object;
}
} // namespace

void GC_ReleaseParkedCellNow()
{
    // What the struct's release did not do yet, as it would have done it (the value needed none).
    g_GCParkedCellId = -1;
    PropertyMap::Entry& e = *g_GCParkedCellEntry;
    RValue* cell = e.value;
    SetUndefined(cell);
    ValueCellPool_Free(cell, nullptr);
    e.hash = 0;
    --g_GCParkedStruct->m_propertyMap->m_count;
}

void GC_FreeParkedStructNow()
{
    GC_ReleaseParkedCell();
    ZVObjectBase* object = g_GCParkedStruct;
    g_GCParkedStruct = nullptr;
    // The inline park left the free's field resets to here (again for GC_ParkStruct's, which
    // changes nothing: nothing reaches a parked struct).
    GC_ResetFreedObject(object);
    // No hook: the free this finishes came before whatever asks for it.
    FreeTableEntryNow(object);
    object->m_gcSlot = -1;
    PushOnFreeList(object, OBJECT_KIND_STRUCT);
}

bool GC_ParkStruct(ZVObjectBase* object)
{
    if (!g_GCParkStructs || object == nullptr || object->m_kind != OBJECT_KIND_STRUCT || g_VMPendingLocals != 0)
        return false;
    GC_FreeParkedStruct(); // the older one's free came first
    const GCSlotTable& t = g_GCSlotTable;
    const int32_t index = object->m_gcSlot;
    // The free stack must take the index without growing, as the free would have pushed it then.
    if (index < 0 || index >= t.m_capacity || t.m_objects[index] != object || t.m_freeCount >= t.m_freeCapacity)
        return false;
    // What GC_FreeObject does, in its order; set before the release of its values, whose frees
    // come after its own.
    g_GCParkedStruct = object;
    GC_ResetFreedObject(object);
    object->Free(true);
    return true;
}

ZVObjectBase* GC_TakeParkedStruct(uint32_t slotCount) { return GC_TakeParkedStructInline(slotCount, -1); }

void GC_FreeObject(ZVObjectBase* object, bool keepSmallMap)
{
    if (object == nullptr)
        return;
    // Before the reset below takes its generation, which says which sets to look in: a set must
    // never keep an object that goes to the free list (or is deleted from it).
    GC_RemoveFromRememberedSets(object);
    if (object->m_kind == OBJECT_KIND_METHOD)
    {
        FreeTableEntry(object);
        object->ClearWeakRefs();
        delete object;
        return;
    }
    FreeTableEntry(object);
    object->m_gcSlot = -1;
    GC_ResetFreedObject(object);
    const int32_t kind = object->m_kind;
    object->Free(keepSmallMap);
    if (kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_ACCESSOR_PAIR || kind == OBJECT_KIND_PROPERTY)
        PushOnFreeList(object, kind);
}

void GC_Frame(int32_t count)
{
    g_GCCompletedThisFrame = false;
    if (!g_GCObjectCollection || (!g_GCEnabled && !g_GCCollectRequested))
        return;

    if (!g_GCCollectRequested && count < 0)
    {
        // Continues the collection in progress, or starts one; neither has to finish.
        GC_Collect(g_GCPlannedGeneration, g_GCFrameCounter, false);
    }
    else
    {
        // A collection whose end is under way is ended first: its dead are out of reach already.
        if (s_spread.active)
            GC_Collect(g_GCCollectingGeneration, g_GCFrameCounter, true);
        if (g_GCInProgress)
        {
            // Abandon: the next start clears the grey flags left on the mark stack.
            RejoinPendingSet(false);
            g_GCInProgress = false;
            g_GCProtectedLo = 0;
            g_GCProtectedHi = 0;
            s_highestMarked = 5;
        }
        g_GCCollectRequested = false;
        if (count < 0)
            count = g_GCPlannedGeneration;
        g_GCPlannedGeneration = count;
        for (int32_t i = 0; i < count && i < GC_GENERATION_COUNT; ++i)
        {
            PointerSet* set = g_GCGenerations[i].m_remembered;
            if (set != nullptr && set->m_capacity > 16 && set->m_count < set->m_capacity / 16)
                set->Shrink();
        }
        GC_Collect(count, g_GCFrameCounter, true);
    }

    if (g_GCInProgress)
        return;
    {
        g_GCLastCollectedGeneration = g_GCPlannedGeneration;
        int32_t planned = g_GCPlannedGeneration;
        if (planned < 0 || planned >= GC_GENERATION_COUNT)
            planned = 0;
        GCGeneration& s = g_GCGenerations[planned];
        bool escalate = false;
        if (s.m_baselineTouched == 0 || (s.m_lastTouched <= 200 && s.m_traversalTime <= 500))
            planned = 0;
        else
        {
            const float baseline = float(s.m_baselineTouched - s.m_baselineCollected);
            const float growth = baseline < 1.0f ? 0.0f : float(s.m_lastTouched - s.m_lastCollected) / baseline;
            if (growth > 2.0f)
                escalate = true;
            if (!escalate && planned <= 2 && s.m_lastTouched > 0)
            {
                const float r = s.m_ratio;
                if (r == 0.0f)
                    escalate = true;
                else if (r > 0.0f)
                {
                    const float h = float(s.m_lastCollected) / float(s.m_lastTouched);
                    if (h < 4.0f && h / r < 0.5f)
                        escalate = true;
                    s.m_ratio = r * 1.1f;
                }
            }
            if (!escalate && (planned == 1 || planned == 2))
            {
                const int64_t previous = g_GCGenerations[planned - 1].m_traversalTime;
                if (previous > 0 && double(s.m_traversalTime) > 2.0 * double(previous))
                    escalate = true;
            }
            if (escalate)
            {
                ++planned;
                if (planned > 3)
                {
                    planned = 3;
                    g_GCGenerations[3].m_baselineTouched = g_GCGenerations[3].m_lastTouched;
                }
            }
            else
                planned = 0;
        }
        g_GCPlannedGeneration = planned;
    }
    ++g_GCFrameCounter;
}

void GC_CollectAll()
{
    if (!g_GCObjectCollection || g_Headless)
        return;
    const bool enabled = g_GCEnabled;
    g_GCEnabled = true;
    GC_Frame(4);
    g_GCEnabled = enabled;
    if (g_GCMultithreaded)
    {
        GC_WaitForThread();
        GC_ProcessDecRefLists();
    }
}

void GC_ClearGenerations()
{
    if (s_spread.active)
        GC_Collect(g_GCCollectingGeneration, g_GCFrameCounter, true);
    RejoinPendingSet(false);
    MergeSlice(INT64_MAX);
    GC_WaitForThread();
    GC_ProcessDecRefLists();
    g_GCPlannedGeneration = 0;
    g_GCFrameCounter = 0;
    for (int32_t i = 0; i < GC_GENERATION_COUNT; ++i)
        g_GCGenerations[i].Clear();
}

void GC_ReleaseGlobalObject()
{
    GC_WaitForThread();
    GC_ProcessDecRefLists();
    if (g_GlobalObject != nullptr)
        GC_RemoveFromRememberedSets(g_GlobalObject);
    g_GlobalObject = nullptr;
    g_pRootContainer = nullptr;
    g_ObjectPrototype = nullptr;
    ClassObject_ForgetPrototypes();
}

void GC_SetupGlobalObjects(uint32_t slotHint)
{
    EnsureInit();
    for (int32_t i = 0; i < GC_GENERATION_COUNT; ++i)
        g_GCGenerations[i].m_number = i;
    GC_CurrentGeneration = 4;
    g_GlobalObject = AllocObjectBase(slotHint, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    g_pRootContainer = new GCObjectContainer();
    g_GlobalObject->AddObjectProperty("ObjectContainer", g_pRootContainer, 0);
    g_GCGenerations[3].Remember(g_GlobalObject);
    if (g_GCObjectCollection)
        GC_StartThread();
    GC_CurrentGeneration = 0;
}

void GC_Shutdown()
{
    GC_FreeParkedStruct();
    GC_StopThread();
    GCSlotTable& t = g_GCSlotTable;
    MemoryManager_Free(t.m_objects);
    MemoryManager_Free(t.m_freeStack);
    t = GCSlotTable{};
    for (int32_t i = 0; i < GC_GENERATION_COUNT; ++i)
    {
        GCGeneration& gen = g_GCGenerations[i];
        delete gen.m_remembered;
        MemoryManager_Free(gen.m_roots);
        MemoryManager_Free(gen.m_rootForced);
        gen = GCGeneration{};
    }
    MemoryManager_Free(s_markStack);
    s_markStack = nullptr;
    s_markCount = s_markCapacity = s_markResume = 0;
    MemoryManager_Free(s_markPositions);
    s_markPositions = nullptr;
    s_markPositionCapacity = 0;
    MemoryManager_Free(s_holders);
    s_holders = nullptr;
    g_GCHolderCount = s_holderCapacity = 0;
    MemoryManager_Free(s_bitmap);
    s_bitmap = nullptr;
    MemoryManager_Free(s_slotGeneration);
    s_slotGeneration = nullptr;
    s_markedLo = s_markedHi = 0;
    s_bitmapWords = 0;
    MemoryManager_Free(s_candidates);
    s_candidates = nullptr;
    delete s_pendingSet;
    s_pendingSet = nullptr;
    s_pendingGone.clear();
    s_pendingCount = s_pendingNext = 0;
    delete s_mergeFrom;
    s_mergeFrom = s_mergeTo = nullptr;
    s_mergeCursor = 0;
    MemoryManager_Free(s_spread.freed);
    s_spread = SpreadEnd{};
    g_GCSweepSpread = false;
    s_candidateCount = s_candidateCapacity = 0;
    s_previousCount = -1;
    s_allocEstimate = 0.0f;
    s_markDebt = 0.0;
    s_assistMarked = 0.0;
    s_assistCountdown = kAssistInterval;
    s_initialised = false;
    g_GCInProgress = false;
    g_GCProtectedLo = g_GCProtectedHi = 0;
    g_GCEpoch = 1;
    g_GCFrameCounter = 0;
    g_GCPlannedGeneration = 0;
}

void GC_GetStats(GCStats* stats)
{
    VM_BeforeCollector();
    memset(stats, 0, sizeof(*stats));
    const int32_t g = g_GCLastCollectedGeneration;
    if (g_GCCompletedThisFrame && g >= 0 && g < GC_GENERATION_COUNT)
    {
        stats->objectsTouched = g_GCGenerations[g].m_lastTouched;
        stats->objectsCollected = g_GCGenerations[g].m_lastCollected;
        stats->traversalTime = double(g_GCGenerations[g].m_traversalTime);
    }
    stats->collectionTime = g_GCFreeTime.load(std::memory_order_relaxed);
    stats->gcFrame = g_GCFrameCounter;
    stats->generationCollected = g;
    const GCSlotTable& t = g_GCSlotTable;
    for (int32_t i = 0; i < t.m_capacity; ++i)
    {
        const ZVObjectBase* object = t.m_objects[i];
        if (object != nullptr && object->m_generation >= 0 && object->m_generation < GC_GENERATION_COUNT &&
            !GC_AwaitsSweep(object))
            stats->objectsInGeneration[object->m_generation] += 1.0;
    }
}
