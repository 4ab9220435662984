// ds_queue: dequeuing moves the start; the remaining values move to the front once the dequeued
// part reaches 16 slots and half of the used part.
#include "Files/Support/Support_DS_Queue.h"

#include <algorithm>

#include "Files/Code/Code_Value.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"

// Keeps the values in one array between a start and an end index. Enqueue writes at the end;
// Dequeue steps the start forward and hands back the cell in place, so a dequeued cell keeps its
// value until it is overwritten or cleared. That is why clearing, copying and the text form run
// over the fill mark m_capacity and not just over the live range. Reserve must have written the
// cells up to a new mark before the mark is raised.
CDS_Queue::~CDS_Queue()
{
    Clear();
    MEM_FREE(m_values);
}

bool CDS_Queue::Reserve(int64_t n)
{
    if (n > m_allocated)
    {
        // The fill mark moves in 16s (the text form shows it); the block grows by half.
        const int64_t grown = std::min<int64_t>(std::max<int64_t>(n, int64_t(m_allocated) + m_allocated / 2), INT32_MAX);
        // When the larger block cannot be had, exactly n is tried before giving up: with 64 cells
        // and n 80, first 96 cells, then 80.
        if (DS_GrowValues(&m_values, grown))
            m_allocated = int32_t(grown);
        else if (DS_GrowValues(&m_values, n))
            m_allocated = int32_t(n);
        else
            return false;
    }
    // Cells between the fill mark and n were released by a clear (undefined) or never used.
    for (int64_t i = m_capacity; i < n; ++i)
        DS_SetRawReal(&m_values[i]);
    return true;
}

void CDS_Queue::Enqueue(const RValue* value)
{
    if (m_end >= m_capacity)
    {
        if (!Reserve(int64_t(m_end) + 16)) return;
        m_capacity = m_end + 16;
    }
    if (m_proxy == nullptr && DS_IsManaged(value)) m_proxy = new DS_GCProxy(DS_KIND_QUEUE, this);
    DS_StoreValue(&m_values[m_end], value, m_proxy);
    ++m_end;
}

RValue* CDS_Queue::Dequeue()
{
    if (m_start == m_end) return nullptr;
    const int32_t a = m_start;
    m_start = a + 1;
    // From here on at least half of the used part is dequeued, so the values moved to the front
    // end below cell a and the returned cell stays intact. With m_end 40 and a 20, the 19 values
    // of cells 21 to 39 move to cells 0 to 18.
    if (a <= 15 || a < m_end / 2) return &m_values[a];
    for (int32_t from = a + 1, to = 0; from < m_end; ++from, ++to)
        DS_StoreValue(&m_values[to], &m_values[from], m_proxy);
    m_end = m_end - a - 1;
    m_start = 0;
    return &m_values[a];
}

void CDS_Queue::Clear()
{
    for (int32_t i = 0; i < m_capacity; ++i)
    {
        FreeValue(&m_values[i]);
        SetUndefined(&m_values[i]);
    }
    m_start = m_end = m_capacity = 0;
    DS_ReleaseProxy(&m_proxy);
}

void CDS_Queue::Assign(const CDS_Queue* source)
{
    if (source == this) return;
    if (source == nullptr)
    {
        Clear();
        return;
    }
    // Cells above the source's fill mark would drop out of the reach of Clear once the mark is
    // lowered, so they are released first.
    for (int32_t i = source->m_capacity; i < m_capacity; ++i)
    {
        FreeValue(&m_values[i]);
        SetUndefined(&m_values[i]);
    }
    if (source->m_capacity > m_capacity && !Reserve(source->m_capacity)) return;
    if (m_proxy == nullptr && source->m_proxy != nullptr) m_proxy = new DS_GCProxy(DS_KIND_QUEUE, this);
    m_capacity = source->m_capacity;
    for (int32_t i = 0; i < m_capacity; ++i)
        DS_StoreValue(&m_values[i], &source->m_values[i], m_proxy);
    m_end = source->m_end;
    m_start = source->m_start;
}

void CDS_Queue::WriteToText(char** out) const
{
    CStream s(0);
    s.WriteInt(203);
    s.WriteInt(m_end);
    s.WriteInt(m_start);
    s.WriteInt(m_capacity);
    for (int32_t i = 0; i < m_capacity; ++i)
        WriteValue(&s, &m_values[i]);
    *out = DS_StreamToHex(&s);
}

bool CDS_Queue::ReadFromText(const char* text, bool legacy)
{
    CStream s(0);
    s.FromHex(text != nullptr ? text : "");
    const int32_t format = s.ReadInt();
    if (format < 201 || format > 203) return false;
    const int32_t layout = legacy ? 1 : format == 201 ? 2 : format == 202 ? 3 : 0;
    const int32_t end = s.ReadInt();
    const int32_t start = s.ReadInt();
    const int32_t n = s.ReadInt();
    const uint64_t least = legacy ? 16 : 4;
    // The chain of comparisons also proves n is not negative, which the unsigned product needs. It
    // all runs before Clear, so a refused text costs nothing.
    if (start < 0 || start > end || end > n || uint64_t(n) * least > DS_BytesLeft(&s)) return false;
    Clear();
    if (!Reserve(n)) return true;
    for (int32_t i = 0; i < n; ++i)
    {
        RValue value;
        SetUndefined(&value);
        ReadValue(&value, &s, layout);
        if (m_proxy == nullptr && DS_IsManaged(&value)) m_proxy = new DS_GCProxy(DS_KIND_QUEUE, this);
        DS_StoreValue(&m_values[i], &value, m_proxy);
        FreeValue(&value);
        // The mark rises with each stored value; start and end follow only when all of them are in
        // place.
        m_capacity = i + 1;
    }
    m_end = end;
    m_start = start;
    return true;
}
