// ds_stack: the scripts' last-in, first-out container of values.
#pragma once

#include <cstdint>

#include "Files/Support/Support_Data_Structures.h"

class CDS_Stack
{
  public:
    CDS_Stack() = default;
    virtual ~CDS_Stack();
    CDS_Stack(const CDS_Stack&) = delete;
    CDS_Stack& operator=(const CDS_Stack&) = delete;

    void Push(const RValue* value);
    // Moves the top value into out (released first); false when empty.
    bool Pop(RValue* out);
    // The top value in place; null when empty.
    RValue* Top() const { return m_count > 0 ? &m_values[m_count - 1] : nullptr; }
    bool IsEmpty() const { return m_count == 0; }
    int32_t Size() const { return m_count; }
    void Clear();
    void Assign(const CDS_Stack* source);
    void WriteToText(char** out) const;
    // False when the text is not a stack's, or promises more than it holds: the stack is then unchanged.
    bool ReadFromText(const char* text, bool legacy);

    int32_t m_count = 0;
    int32_t m_capacity = 0;
    RValue* m_values = nullptr;
    DS_GCProxy* m_proxy = nullptr;

  private:
    int32_t m_allocated = 0; // cells the array holds: grows by half, while the capacity counts in 16s
    bool Reserve(int64_t n);
};
