// ds_stack: values pushed on top of an array that grows 16 slots at a time.
#include "Files/Support/Support_DS_Stack.h"

#include <algorithm>

#include "Files/Code/Code_Value.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"

// Keeps the values in cells 0 to m_count - 1 of one array, with the top in the last of them. Push
// raises the capacity in steps of 16 while Reserve lets the block behind it grow by half. Cells at
// and above the count own nothing, which lets Pop hand a value over without copying and lets Clear
// stop at the count. Clear also gives back the block, so destruction needs nothing more.
CDS_Stack::~CDS_Stack()
{
    Clear();
}

bool CDS_Stack::Reserve(int64_t n)
{
    if (n <= m_allocated) return true;
    const int64_t grown = std::min<int64_t>(std::max<int64_t>(n, int64_t(m_allocated) + m_allocated / 2), INT32_MAX);
    if (DS_GrowValues(&m_values, grown))
        m_allocated = int32_t(grown);
    else if (DS_GrowValues(&m_values, n))
        m_allocated = int32_t(n);
    else
        return false;
    return true;
}

void CDS_Stack::Push(const RValue* value)
{
    if (m_count >= m_capacity)
    {
        if (!Reserve(int64_t(m_count) + 16)) return;
        m_capacity = m_count + 16;
    }
    // The proxy has to exist before the first managed value is stored, because the store names it
    // as the holder.
    if (m_proxy == nullptr && DS_IsManaged(value)) m_proxy = new DS_GCProxy(DS_KIND_STACK, this);
    DS_StoreValue(&m_values[m_count], value, m_proxy);
    ++m_count;
}

bool CDS_Stack::Pop(RValue* out)
{
    if (m_count == 0) return false;
    FreeValue(out);
    --m_count;
    *out = m_values[m_count];
    // The value was moved bit by bit into out, which now owns its reference. The cell is therefore
    // overwritten without a release; releasing it would take the reference away from out.
    DS_SetRawReal(&m_values[m_count]);
    return true;
}

void CDS_Stack::Clear()
{
    for (int32_t i = 0; i < m_count; ++i)
        FreeValue(&m_values[i]);
    MEM_FREE(m_values);
    m_values = nullptr;
    m_count = m_capacity = m_allocated = 0;
    DS_ReleaseProxy(&m_proxy);
}

void CDS_Stack::Assign(const CDS_Stack* source)
{
    if (source == this) return;
    if (source == nullptr)
    {
        Clear();
        return;
    }
    // Cells beyond the source's count go before the array may shrink.
    for (int32_t i = source->m_count; i < m_count; ++i)
    {
        FreeValue(&m_values[i]);
        SetRealValue(&m_values[i], 0.0);
    }
    if (!Reserve(source->m_capacity)) return;
    m_capacity = source->m_capacity;
    if (m_proxy == nullptr && source->m_proxy != nullptr) m_proxy = new DS_GCProxy(DS_KIND_STACK, this);
    // The count may rise before the copies are made, since the cells above the old count read as
    // plain reals.
    m_count = source->m_count;
    for (int32_t i = 0; i < m_count; ++i)
        DS_StoreValue(&m_values[i], &source->m_values[i], m_proxy);
}

void CDS_Stack::WriteToText(char** out) const
{
    CStream s(0);
    s.WriteInt(103);
    s.WriteInt(m_count);
    for (int32_t i = 0; i < m_count; ++i)
        WriteValue(&s, &m_values[i]);
    *out = DS_StreamToHex(&s);
}

bool CDS_Stack::ReadFromText(const char* text, bool legacy)
{
    CStream s(0);
    s.FromHex(text != nullptr ? text : "");
    const int32_t format = s.ReadInt();
    if (format < 101 || format > 103) return false;
    const int32_t layout = legacy ? 1 : format == 101 ? 2 : format == 102 ? 3 : 0;
    // Every value takes at least its kind (legacy: kind, real and text length).
    const uint64_t least = legacy ? 16 : 4;
    const int32_t n = s.ReadInt();
    // Checked before Clear, and in 64 bits so that the product cannot wrap: 10 values need 40
    // bytes, or 160 in the legacy form.
    if (n < 0 || uint64_t(n) * least > DS_BytesLeft(&s)) return false;
    Clear();
    // Without memory the text still counts as accepted, and the stack is left empty.
    if (!Reserve(n)) return true;
    m_capacity = n;
    for (int32_t i = 0; i < n; ++i)
    {
        RValue value;
        SetUndefined(&value);
        ReadValue(&value, &s, layout);
        if (m_proxy == nullptr && DS_IsManaged(&value)) m_proxy = new DS_GCProxy(DS_KIND_STACK, this);
        DS_StoreValue(&m_values[i], &value, m_proxy);
        FreeValue(&value);
        // Raised value by value, so a collection during the reading sees just the cells already
        // filled.
        m_count = i + 1;
    }
    return true;
}
