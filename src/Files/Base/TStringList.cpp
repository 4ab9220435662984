#include "Files/Base/TStringList.h"

#include "Platform/MemoryManager.h"

void TStringList::Clear()
{
    for (TextLine* line = head; line != nullptr;)
    {
        TextLine* next = line->next;
        MEM_FREE(line);
        line = next;
    }
    head = tail = nullptr;
    count = 0;
    MEM_FREE(m_buffer);
    m_buffer = nullptr;
}

void TStringList::SetBuffer(uint32_t* buffer)
{
    if (m_buffer != buffer) MEM_FREE(m_buffer);
    m_buffer = buffer;
}

TextLine* TStringList::Append(uint32_t* text)
{
    TextLine* line = static_cast<TextLine*>(MEM_ALLOC(sizeof(TextLine)));
    line->text = text;
    if (tail != nullptr)
        tail->next = line;
    else
        head = line;
    tail = line;
    ++count;
    return line;
}
