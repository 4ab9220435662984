// ds_queue: the scripts' first-in, first-out container of values, stored with a moving start.
#pragma once

#include <cstdint>

#include "Files/Support/Support_Data_Structures.h"

class CDS_Queue
{
  public:
    CDS_Queue() = default;
    virtual ~CDS_Queue();
    CDS_Queue(const CDS_Queue&) = delete;
    CDS_Queue& operator=(const CDS_Queue&) = delete;

    void Enqueue(const RValue* value);
    // The head's cell (it keeps its value until reused); null when empty.
    RValue* Dequeue();
    RValue* Head() const { return m_start < m_end ? &m_values[m_start] : nullptr; }
    RValue* Tail() const { return m_start < m_end ? &m_values[m_end - 1] : nullptr; }
    bool IsEmpty() const { return m_start == m_end; }
    int32_t Size() const { return m_end - m_start; }
    void Clear();
    void Assign(const CDS_Queue* source);
    void WriteToText(char** out) const;
    // False when the text is not a queue's or its indices do not hold (0 <= start <= end <= capacity,
    // capacity within the bytes left): the queue is then unchanged.
    bool ReadFromText(const char* text, bool legacy);

    int32_t m_end = 0;
    int32_t m_start = 0;
    int32_t m_capacity = 0; // the fill mark: cells up to it are marked and written
    RValue* m_values = nullptr;
    DS_GCProxy* m_proxy = nullptr;

  private:
    int32_t m_allocated = 0; // cells the array holds; stays after a clear for reuse
    bool Reserve(int64_t n);
};
