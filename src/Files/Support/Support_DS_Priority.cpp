// ds_priority: unsorted entries; the minimum, the maximum and value lookups scan them all.
#include "Files/Support/Support_DS_Priority.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "Files/Code/Code_Value.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"

// Holds values with priorities in two parallel arrays, where index i of both forms one entry and
// m_count covers both. Add appends, Find and Choose scan for an index, and the lookups and
// deletions work from that index. Remove fills the gap with the last entry, so indices and order
// change after a deletion, and with them which of several equal entries is found first.
// EnsureProxy must run before a store, so that managed values are stored with the proxy that
// stands for the queue; Clear releases it.
CDS_Priority::~CDS_Priority()
{
    Clear();
}

// A full queue of 16 asks for 32, more than the 24 that growth by half gives, and gets 32; a full
// one of 100 asks for 116 and gets 150. The capacities change only after both arrays have grown,
// so if the second fails, the recorded capacity still holds for both.
bool CDS_Priority::Reserve(int64_t n)
{
    if (n <= m_valueCapacity) return true;
    // Both arrays grow by half at least: adding stays amortised constant time.
    const int64_t grown = std::min<int64_t>(std::max<int64_t>(n, int64_t(m_valueCapacity) + m_valueCapacity / 2), INT32_MAX);
    if (!DS_GrowValues(&m_values, grown)) return false;
    if (!DS_GrowValues(&m_priorities, grown)) return false;
    m_valueCapacity = m_priorityCapacity = int32_t(grown);
    return true;
}

void CDS_Priority::EnsureProxy(const RValue* a, const RValue* b)
{
    if (m_proxy == nullptr && (DS_IsManaged(a) || DS_IsManaged(b)))
        m_proxy = new DS_GCProxy(DS_KIND_PRIORITY, this);
}

void CDS_Priority::Add(const RValue* value, const RValue* priority)
{
    // If no room can be made, the entry is dropped and the queue stays as it was.
    if (m_count >= m_valueCapacity || m_count >= m_priorityCapacity)
        if (!Reserve(int64_t(m_count) + 16)) return;
    EnsureProxy(value, priority);
    DS_StoreValue(&m_values[m_count], value, m_proxy);
    DS_StoreValue(&m_priorities[m_count], priority, m_proxy);
    ++m_count;
}

// Returns the first match under g_DsPrecision, so with duplicate values ChangePriority,
// FindPriority and DeleteValue act on one entry only.
int32_t CDS_Priority::Find(const RValue* value) const
{
    for (int32_t i = 0; i < m_count; ++i)
        if (DS_Compare(&m_values[i], value, g_DsPrecision) == 0) return i;
    return -1;
}

void CDS_Priority::ChangePriority(const RValue* value, const RValue* priority)
{
    const int32_t i = Find(value);
    if (i < 0) return;
    EnsureProxy(value, priority);
    DS_StoreValue(&m_priorities[i], priority, m_proxy);
}

// The pointer leads into m_priorities, so it must not be kept across calls that add, remove or
// clear entries.
RValue* CDS_Priority::FindPriority(const RValue* value) const
{
    const int32_t i = Find(value);
    return i >= 0 ? &m_priorities[i] : nullptr;
}

int32_t CDS_Priority::Choose(int32_t sign) const
{
    if (m_count == 0) return -1;
    int32_t best = 0;
    for (int32_t i = 1; i < m_count; ++i)
    {
        const int32_t c = DS_Compare(&m_priorities[i], &m_priorities[best], g_DsPrecision);
        // Strict comparisons keep the earlier entry on a tie: priorities 3, 1, 1 give index 1 for
        // the minimum.
        if (sign < 0 ? c < 0 : c > 0) best = i;
    }
    return best;
}

RValue* CDS_Priority::FindMin() const
{
    const int32_t i = Choose(-1);
    return i >= 0 ? &m_values[i] : nullptr;
}

RValue* CDS_Priority::FindMax() const
{
    const int32_t i = Choose(1);
    return i >= 0 ? &m_values[i] : nullptr;
}

// Needs 0 <= k < m_count. Removing entry 1 from A, B, C, D leaves A, D, C, which spares shifting
// the rest.
void CDS_Priority::Remove(int32_t k, RValue* out)
{
    // Copied out first, because the next line frees the value.
    if (out != nullptr) AssignValue(out, &m_values[k]);
    FreeValue(&m_values[k]);
    FreeValue(&m_priorities[k]);
    const int32_t last = m_count - 1;
    m_values[k] = m_values[last];
    m_priorities[k] = m_priorities[last];
    // The last entry's content now belongs to slot k, so its old slot is reset without freeing.
    // When k is the last entry itself, this clears the slot that was just freed.
    DS_SetRawReal(&m_values[last]);
    DS_SetRawReal(&m_priorities[last]);
    --m_count;
}

void CDS_Priority::DeleteValue(const RValue* value)
{
    const int32_t i = Find(value);
    if (i >= 0) Remove(i, nullptr);
}

void CDS_Priority::DeleteMin(RValue* out)
{
    // Set before the search, so an empty queue answers with the real 0.
    SetRealValue(out, 0.0);
    const int32_t i = Choose(-1);
    if (i >= 0) Remove(i, out);
}

void CDS_Priority::DeleteMax(RValue* out)
{
    SetRealValue(out, 0.0);
    const int32_t i = Choose(1);
    if (i >= 0) Remove(i, out);
}

void CDS_Priority::Clear()
{
    for (int32_t i = 0; i < m_count; ++i)
    {
        FreeValue(&m_values[i]);
        FreeValue(&m_priorities[i]);
    }
    MEM_FREE(m_values);
    MEM_FREE(m_priorities);
    m_values = m_priorities = nullptr;
    m_count = m_valueCapacity = m_priorityCapacity = 0;
    DS_ReleaseProxy(&m_proxy);
}

void CDS_Priority::Assign(const CDS_Priority* source)
{
    if (source == this) return;
    if (source == nullptr)
    {
        Clear();
        return;
    }
    // Going from 5 entries to 3 releases entries 3 and 4 first and resets their slots to plain
    // reals, so that a later Add stores over a slot that owns nothing.
    for (int32_t i = source->m_count; i < m_count; ++i)
    {
        FreeValue(&m_values[i]);
        FreeValue(&m_priorities[i]);
        DS_SetRawReal(&m_values[i]);
        DS_SetRawReal(&m_priorities[i]);
    }
    if (m_count > source->m_count) m_count = source->m_count;
    // When this fails, m_count still covers only entries the queue owns.
    if (!Reserve(source->m_count)) return;
    if (m_proxy == nullptr && source->m_proxy != nullptr) m_proxy = new DS_GCProxy(DS_KIND_PRIORITY, this);
    for (int32_t i = 0; i < source->m_count; ++i)
    {
        DS_StoreValue(&m_values[i], &source->m_values[i], m_proxy);
        DS_StoreValue(&m_priorities[i], &source->m_priorities[i], m_proxy);
    }
    // Raised only after the new slots have been filled.
    m_count = source->m_count;
}

// Writes all priorities before all values, the order in which ReadFromText fills the two arrays.
void CDS_Priority::WriteToText(char** out) const
{
    CStream s(0);
    s.WriteInt(503);
    s.WriteInt(m_count);
    for (int32_t i = 0; i < m_count; ++i)
        WriteValue(&s, &m_priorities[i]);
    for (int32_t i = 0; i < m_count; ++i)
        WriteValue(&s, &m_values[i]);
    *out = DS_StreamToHex(&s);
}

bool CDS_Priority::ReadFromText(const char* text, bool legacy)
{
    CStream s(0);
    s.FromHex(text != nullptr ? text : "");
    const int32_t format = s.ReadInt();
    if (format < 501 || format > 503) return false;
    const int32_t layout = legacy ? 1 : format == 501 ? 2 : format == 502 ? 3 : 0;
    const int32_t n = s.ReadInt();
    // n priorities and n values, each at least its kind (legacy: kind, real and text length).
    const uint64_t least = legacy ? 32 : 8;
    // Ten entries need at least 80 bytes left, or 320 in the legacy form. The test stands before
    // Clear, so a rejected text costs no entries.
    if (n < 0 || uint64_t(n) * least > DS_BytesLeft(&s)) return false;
    Clear();
    if (!Reserve(n)) return true;
    // Counted from the start (real 0 until read), so that the values already read are the
    // proxy's to mark while the later ones are made.
    if (n > 0)
    {
        // For n = 0 both arrays are still null, which memset does not accept even for a length of
        // zero.
        memset(m_priorities, 0, sizeof(RValue) * size_t(n));
        memset(m_values, 0, sizeof(RValue) * size_t(n));
    }
    m_count = n;
    RValue value;
    SetUndefined(&value);
    for (RValue* cells : {m_priorities, m_values})
        for (int32_t i = 0; i < n; ++i)
        {
            ReadValue(&value, &s, layout);
            // One value is read at a time, so it is passed for both parameters.
            EnsureProxy(&value, &value);
            DS_StoreValue(&cells[i], &value, m_proxy);
        }
    FreeValue(&value);
    return true;
}
