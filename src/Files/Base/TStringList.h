// TStringList: the laid-out lines of a text. Each TextLine points into one code-point buffer that
// the list owns; a line is a zero-terminated run inside it.
// stand-in: the support library's line list, as far as text drawing needs it.
#pragma once

#include <cstdint>

struct TextLine
{
    TextLine* next;
    uint32_t* text; // into the list's buffer
    float x, y;
    float spaceExtra; // added to the pen after each U+0020 (justified text)
    float width;
    bool lastLine; // last line of its paragraph
    int32_t wordCount;
};

class TStringList
{
  public:
    TStringList() = default;
    ~TStringList() { Clear(); }
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;

    // Frees the nodes and the buffer.
    void Clear();
    // Empties the list but keeps its nodes and buffer for the next text.
    void Reset();
    // The list's own buffer, with room for at least n code points (its contents are not kept).
    uint32_t* ReserveBuffer(int32_t n);
    // Takes ownership of a memory-manager block of code points.
    void SetBuffer(uint32_t* buffer);
    uint32_t* Buffer() const { return m_buffer; }
    // Appends a cleared line pointing at text.
    TextLine* Append(uint32_t* text);

    TextLine* head = nullptr;
    TextLine* tail = nullptr;
    int32_t count = 0;

  private:
    uint32_t* m_buffer = nullptr;
    int32_t m_capacity = 0;        // code points of m_buffer when the list made it, else 0
    TextLine* m_spare = nullptr;   // nodes of earlier texts, for reuse
};
