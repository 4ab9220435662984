/*
 * Lays text out in a box and draws the result, as two separate steps. LayoutTextLines splits the
 * text into paragraphs, stores one line for each or lets WrapParagraph break them at spaces, and
 * then aligns the stored lines. DrawTextLines only reads the list, so one layout can be drawn
 * repeatedly at different offsets. Both use g_SelectedFont as it stands, so the caller has to
 * select the same font before each.
 */
#include "Files/Graphics/Graphics_TextLayout.h"

#include <cstring>
#include <vector>

#include "Files/Base/TStringList.h"
#include "Files/Font/Font_Class.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Support/Support_Utf8.h"
#include "Files/Support/Support_Various.h"

namespace
{
bool IsLineBreak(uint32_t c)
{
    return c == 0x0A || c == 0x0D;
}

// The state carried from line to line: y is the top of the next line, and widest grows with each
// stored line.
struct Layout
{
    TStringList* lines;
    CFontLC* font;
    float y;
    float lineStep; // line height + line spacing
    float widest;

    TextLine* Store(uint32_t* text, float width, int32_t words)
    {
        TextLine* l = lines->Append(text);
        l->x = 0.0f;
        l->y = y;
        l->width = width;
        // Needed later for justifying; unwrapped lines pass 0 and so are never stretched.
        l->wordCount = words;
        if (width > widest) widest = width;
        y += lineStep;
        return l;
    }
};

// Length of the zero-terminated run at p.
int32_t RunLength(const uint32_t* p)
{
    int32_t n = 0;
    while (p[n] != 0)
        ++n;
    return n;
}

// One paragraph (zero-terminated at its end) broken into lines no wider than the box.
void WrapParagraph(Layout& L, uint32_t* para, float boxWidth, float space, float tracking,
                   float paragraphSpacing)
{
    uint32_t* p = para;
    // Leading spaces are dropped. A paragraph of nothing but spaces stores no line but still takes
    // up the height of one.
    while (*p == 0x20)
        ++p;
    if (*p == 0)
    {
        L.y += L.lineStep + paragraphSpacing;
        return;
    }
    uint32_t* lineStart = p;
    float J = 0.0f;
    int32_t words = 0;
    TextLine* last = nullptr;
    uint32_t* i = p;
    while (*i != 0)
    {
        uint32_t* word = i;
        while (*i != 0 && *i != 0x20)
            ++i;
        const int32_t len = int32_t(i - word);
        if (*i == 0x20 && i[1] == 0x20)
        {
            // Several spaces after a word count as one: the rest of the paragraph moves left.
            uint32_t* more = i + 1;
            while (*more == 0x20)
                ++more;
            // The count includes the terminator, and the ranges overlap, hence memmove. Afterwards
            // exactly one space follows the word, which the write to word[-1] below depends on.
            memmove(i + 1, more, (size_t(RunLength(more)) + 1) * sizeof(uint32_t));
        }
        if (len == 0)
        {
            if (*i == 0x20) ++i;
            continue;
        }
        const float N = L.font->StringWidthN(word, len, tracking);
        if (N + J <= boxWidth)
        {
            if (words > 0) J += space + tracking;
            J += N;
            ++words;
        }
        else if (words > 0)
        {
            word[-1] = 0; // the single space before the word
            last = L.Store(lineStart, J, words);
            lineStart = word;
            J = N;
            words = 1;
        }
        else
        {
            // Remember the space before the 0 overwrites it; at the end of the paragraph i must
            // not step past the terminator.
            const bool more = *i == 0x20;
            *i = 0;
            last = L.Store(lineStart, N, 1);
            if (more) ++i;
            lineStart = i;
            J = 0.0f;
            words = 0;
            continue;
        }
        if (*i == 0x20) ++i;
    }
    // A word wider than the box that ends the paragraph leaves no rest to store.
    if (words > 0 || last == nullptr)
        last = L.Store(lineStart, L.font->StringWidthN(lineStart, RunLength(lineStart), tracking), words);
    // Marks the line that justifying leaves alone. last is set here, as a paragraph with a word in
    // it has stored at least one line.
    last->lastLine = true;
    L.y += paragraphSpacing;
}
} // namespace

void LayoutTextLines(char* text, TStringList* lines, int32_t boxWidth, int32_t boxHeight, uint32_t alignment,
                     bool wrap, float tracking, float lineSpacing, float paragraphSpacing, float* widest,
                     float* totalHeight)
{
    lines->Reset();
    CFontLC* font = g_SelectedFont;
    uint32_t* buf = nullptr;
    int32_t n = 0;
    if (text != nullptr)
    {
        n = Text_HashToNewline(text);
        buf = lines->ReserveBuffer(n + 1);
        const char* cursor = text;
        for (int32_t i = 0; i < n; ++i)
            buf[i] = Utf8Decode(&cursor);
        buf[n] = 0;
    }

    // Paragraphs: a break ends the one before it; breaks right after it are skipped.
    std::vector<uint32_t*> paragraphs;
    if (buf != nullptr)
    {
        int32_t start = 0;
        for (int32_t i = 0; i < n; ++i)
        {
            if (!IsLineBreak(buf[i])) continue;
            paragraphs.push_back(buf + start);
            // A run of breaks is cleared as one, so blank lines vanish here, unlike in
            // Text_BreakLines. The --i below makes up for the loop's ++i.
            while (i < n && IsLineBreak(buf[i]))
                buf[i++] = 0;
            start = i;
            --i;
        }
        if (start < n && buf[start] != 0) paragraphs.push_back(buf + start);
    }

    const float LH = font != nullptr ? float(font->lineHeight) : 0.0f;
    const float SP = font != nullptr ? float(font->GetShift(0x20)) : 0.0f;
    Layout L{lines, font, 0.0f, LH + lineSpacing, 0.0f};
    if (font != nullptr)
    {
        for (size_t k = 0; k < paragraphs.size(); ++k)
        {
            uint32_t* para = paragraphs[k];
            if (!wrap)
            {
                TextLine* l = L.Store(para, float(font->StringWidth(para, tracking)), 0);
                if (k + 1 == paragraphs.size())
                {
                    l->lastLine = true;
                    L.y += paragraphSpacing;
                }
                continue;
            }
            WrapParagraph(L, para, float(boxWidth), SP, tracking, paragraphSpacing);
        }
    }

    // Takes off the spacing added after the last line: 3 lines of height 16 with line spacing 4
    // bring y to 60 plus the paragraph spacing, and T to 56.
    const float T = L.y - lineSpacing - paragraphSpacing;
    const uint32_t valign = alignment >> 8;
    if (wrap && (valign == 1 || valign == 2))
    {
        // For a box 100 high and T = 56, bottom moves the lines by 44 and middle by 22. Text
        // taller than the box gets a negative move and starts above it.
        const float move = valign == 2 ? float(boxHeight) - T : (float(boxHeight) - T) * 0.5f;
        for (TextLine* l = lines->head; l != nullptr; l = l->next)
            l->y += move;
    }
    // The low byte is horizontal and the bits above it vertical: 0x0201 is centred and at the
    // bottom.
    const uint32_t halign = alignment & 0xFF;
    const float R = wrap ? float(boxWidth) : L.widest;
    for (TextLine* l = lines->head; l != nullptr; l = l->next)
    {
        if (halign == 1)
            l->x = (R - l->width) * 0.5f;
        else if (halign == 2)
            l->x = R - l->width;
        else if (halign == 3 && !l->lastLine && l->wordCount > 1)
            l->spaceExtra = (R - l->width) / float(l->wordCount - 1);
    }
    if (widest != nullptr) *widest = L.widest;
    if (totalHeight != nullptr) *totalHeight = T;
}

// Pass the tracking used for the layout, or the stored widths and positions no longer match what
// is drawn.
void DrawTextLines(TStringList* lines, float dx, float dy, float tracking)
{
    CFontLC* font = g_SelectedFont;
    if (font == nullptr || lines == nullptr) return;
    const uint32_t colour = GetDrawColour();
    const float alpha = float(GetDrawAlpha());
    for (TextLine* l = lines->head; l != nullptr; l = l->next)
    {
        if (l->text == nullptr || l->text[0] == 0) continue;
        font->DrawStringForTextTrack(l->text, colour, l->x + dx, l->y + dy, alpha, tracking, l->spaceExtra);
    }
}
