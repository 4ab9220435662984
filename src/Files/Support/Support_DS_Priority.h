// ds_priority: a bag of (value, priority) entries in insertion order; every query is a linear scan.
#pragma once

#include <cstdint>

#include "Files/Support/Support_Data_Structures.h"

class CDS_Priority
{
  public:
    CDS_Priority() = default;
    virtual ~CDS_Priority();
    CDS_Priority(const CDS_Priority&) = delete;
    CDS_Priority& operator=(const CDS_Priority&) = delete;

    void Add(const RValue* value, const RValue* priority);
    void ChangePriority(const RValue* value, const RValue* priority);
    // The priority of the first entry with the value; null when none.
    RValue* FindPriority(const RValue* value) const;
    void DeleteValue(const RValue* value);
    RValue* FindMin() const;
    RValue* FindMax() const;
    // out becomes the real 0, or the chosen entry's value, which is removed.
    void DeleteMin(RValue* out);
    void DeleteMax(RValue* out);
    bool IsEmpty() const { return m_count == 0; }
    int32_t Size() const { return m_count; }
    void Clear();
    void Assign(const CDS_Priority* source);
    void WriteToText(char** out) const;
    // False when the text is not a priority queue's or promises more than it holds (unchanged then).
    bool ReadFromText(const char* text, bool legacy);

    int32_t m_count = 0;
    int32_t m_valueCapacity = 0;
    RValue* m_values = nullptr;
    int32_t m_priorityCapacity = 0;
    RValue* m_priorities = nullptr;
    DS_GCProxy* m_proxy = nullptr;

  private:
    int32_t Find(const RValue* value) const;
    // Lowest index wins among equal priorities, for both directions.
    int32_t Choose(int32_t sign) const;
    void Remove(int32_t k, RValue* out);
    bool Reserve(int64_t n);
    void EnsureProxy(const RValue* a, const RValue* b);
};
