/*
 * Keeps the lines of a text as linked nodes over one code-point buffer and reuses both from text
 * to text. Reset moves the nodes to a spare chain, Append takes from that chain before it
 * allocates, and Clear frees everything.
 */
#include "Files/Base/TStringList.h"

#include "Platform/MemoryManager.h"

static void FreeNodes(TextLine* line)
{
    while (line != nullptr)
    {
        TextLine* next = line->next;
        MEM_FREE(line);
        line = next;
    }
}

void TStringList::Clear()
{
    FreeNodes(head);
    FreeNodes(m_spare);
    head = tail = m_spare = nullptr;
    count = 0;
    MEM_FREE(m_buffer);
    m_buffer = nullptr;
    m_capacity = 0;
}

void TStringList::Reset()
{
    if (tail != nullptr)
    {
        // The whole chain moves in one step: 3 lines in front of 2 spares make 5 spares.
        tail->next = m_spare;
        m_spare = head;
    }
    head = tail = nullptr;
    count = 0;
}

uint32_t* TStringList::ReserveBuffer(int32_t n)
{
    if (m_buffer == nullptr || n > m_capacity)
    {
        // Sizes double from 64 or the old capacity: a first request for 100 gets 128.
        int32_t size = m_capacity > 64 ? m_capacity : 64;
        while (size < n)
            size *= 2;
        MEM_FREE(m_buffer);
        m_buffer = static_cast<uint32_t*>(MEM_ALLOC_NOCLEAR(uint64_t(size) * sizeof(uint32_t)));
        m_capacity = size;
    }
    return m_buffer;
}

void TStringList::SetBuffer(uint32_t* buffer)
{
    if (m_buffer != buffer)
    {
        MEM_FREE(m_buffer);
        // The size of a block handed in is not known, so a capacity of 0 makes the next
        // ReserveBuffer for at least one code point replace it.
        m_capacity = 0;
    }
    m_buffer = buffer;
}

TextLine* TStringList::Append(uint32_t* text)
{
    TextLine* line = m_spare;
    if (line != nullptr)
    {
        // A reused node still holds its old position and widths, so it is cleared to match a new
        // one.
        m_spare = line->next;
        *line = TextLine{};
    }
    else
        line = static_cast<TextLine*>(MEM_ALLOC(sizeof(TextLine)));
    line->text = text;
    if (tail != nullptr)
        tail->next = line;
    else
        head = line;
    tail = line;
    ++count;
    return line;
}
