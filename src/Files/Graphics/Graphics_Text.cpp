/*
 * Draws and measures multi-line text for scripts with the current font, alignment, colour and
 * alpha. The text built-ins copy their string into a TextArg and call a draw or measure function,
 * which resolves the font with SelectDrawFont, fills one shared line list through Text_BreakLines
 * and then walks that list. The order matters, because line breaking and the default separation
 * both use g_SelectedFont. As the list is shared, its lines last only until the next measure or
 * draw. ShutdownText frees what is kept between calls and puts the drawing state back to its
 * defaults.
 */
#include "Files/Graphics/Graphics_Text.h"

#include <cmath>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Base/TStringList.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Option/Option_Main.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Support/Support_Utf8.h"
#include "Files/Support/Support_Various.h"
#include "Platform/MemoryManager.h"

int32_t g_DrawFont = -1;
int32_t g_DrawHAlign = 0;
int32_t g_DrawVAlign = 0;
CFontLC* g_DefaultFont = nullptr;
// The font object that g_DrawFont led to at the last SelectDrawFont, null before the first. It may
// be the same object as g_DefaultFont, so ShutdownText clears both.
CFontLC* g_SelectedFont = nullptr;

namespace
{
// Replaces a negative width. Text_BreakLines compares with this number to choose the branch that
// looks only for line breaks and measures nothing.
constexpr int32_t kNoWrap = 10000000;

bool IsBreak(uint32_t c)
{
    return c == 0x0A || c == 0x0D;
}

// The second half of a CR LF or LF CR pair.
bool PairsWith(uint32_t c, uint32_t previousBreak)
{
    // Only two different characters pair, so CR LF counts as one break while LF LF stays two and
    // leaves a blank line.
    return (c == 0x0D && previousBreak == 0x0A) || (c == 0x0A && previousBreak == 0x0D);
}

// A negative separation, such as the -1 passed by the short built-ins, means the font's own line
// height. 0 is kept and puts all lines at the same place. g_SelectedFont must be set by now.
int32_t Separation(int32_t separation)
{
    return separation < 0 ? g_SelectedFont->LineHeight() : separation;
}

// Shift from the anchor to the left edge of a line. The division truncates towards zero, so a
// width of 5 gives -2 when centred and -5 when right-aligned.
int32_t AlignOffset(int32_t width)
{
    if (g_DrawHAlign == 1) return width / -2;
    if (g_DrawHAlign == 2) return -width;
    return 0;
}

// Holds a timing bar entry open while the object lives, so push and pop stay matched however the
// function is left.
class TimingScope
{
  public:
    TimingScope() { TimingBar_Push(0xFFFF00, "Text"); }
    ~TimingScope() { TimingBar_Pop(); }
};
} // namespace

// Does nothing once the font exists, so callers can ask for it each time they need it. The data
// version decides whether it is built from a table or from the debug overlay's texture.
void Text_CreateDefaultFont()
{
    if (g_DefaultFont != nullptr) return;
    g_DefaultFont = new CFontLC();
    if (g_IsDataVersion2)
        g_DefaultFont->CreateFromTable();
    else
        g_DefaultFont->CreateFromImage(DebugOverlay_FontTexture());
}

// Runs before every measure and draw, because the font behind g_DrawFont may have gone since it
// was set. In that case g_DrawFont keeps its value and only g_SelectedFont falls back to the
// default.
void SelectDrawFont()
{
    if (Font_Exists(g_DrawFont))
    {
        g_SelectedFont = Font_Data(g_DrawFont);
        return;
    }
    Text_CreateDefaultFont();
    g_SelectedFont = g_DefaultFont;
}

// An unknown id, -1 included, selects the default font and returns false. g_SelectedFont does not
// change until the next SelectDrawFont.
bool SetDrawFont(int32_t font)
{
    if (Font_Exists(font))
    {
        g_DrawFont = font;
        return true;
    }
    Text_CreateDefaultFont();
    g_DrawFont = -1;
    return false;
}

int32_t GetDrawFont()
{
    return g_DrawFont;
}

// Values other than 1 and 2 become 0, so the drawing code needs no case for anything else.
void SetDrawHAlign(int32_t value)
{
    g_DrawHAlign = value == 1 || value == 2 ? value : 0;
}

void SetDrawVAlign(int32_t value)
{
    g_DrawVAlign = value == 1 || value == 2 ? value : 0;
}

int32_t GetDrawHAlign()
{
    return g_DrawHAlign;
}

int32_t GetDrawVAlign()
{
    return g_DrawVAlign;
}

// Counts 0 as white space, which lets the word scan in Text_BreakLines stop at the terminator. The
// no-break spaces 0xA0, 0x2007 and 0x202F are absent, so a line is not broken at them.
bool Text_IsWhiteSpace(uint32_t c)
{
    return c == 0 || (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0x1680 || c == 0x180E ||
           (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200D) || c == 0x2028 || c == 0x2029 ||
           c == 0x205F || c == 0x3000;
}

namespace
{
// The lines of the text being measured or drawn: one list kept from call to call.
TStringList* s_lines = nullptr;
TStringList& ScratchLines()
{
    if (s_lines == nullptr) s_lines = new TStringList();
    return *s_lines;
}
} // namespace

// Decodes the text into the list's own buffer, then ends each line by writing a 0 over the
// character that follows it and appends it. A break at the very end adds no empty line: "a" plus
// LF gives one line. Null or empty text leaves the list empty.
void Text_BreakLines(char* text, int32_t width, TStringList* lines)
{
    const int32_t W = width < 0 ? kNoWrap : width;
    lines->Reset();
    if (text == nullptr) return;
    const int32_t n = Text_HashToNewline(text);
    // One more than the character count, for the terminator that the scans below rely on.
    uint32_t* buf = lines->ReserveBuffer(n + 1);
    const char* cursor = text;
    for (int32_t i = 0; i < n; ++i)
        buf[i] = Utf8Decode(&cursor);
    buf[n] = 0;
    if (n == 0) return;
    CFontLC* font = g_SelectedFont;
    int32_t start = 0;
    // B is the break that ended the previous line. Starting with the first character is harmless,
    // since no character pairs with itself, so a leading break still gives an empty line.
    uint32_t B = buf[0];
    while (start < n)
    {
        if (W == kNoWrap)
        {
            int32_t pos = start;
            while (pos < n && !IsBreak(buf[pos]))
                ++pos;
            if (pos == start && pos < n && PairsWith(buf[pos], B))
            {
                start = pos + 1;
                continue;
            }
            // At the end of the text this reads the 0 at buf[n], which pairs with nothing, and
            // start becomes n + 1, which ends the loop.
            B = buf[pos];
            buf[pos] = 0;
            lines->Append(buf + start);
            start = pos + 1;
            continue;
        }

        int32_t p = start;
        while (p < n && buf[p] == 0x20)
            ++p; // leading spaces stay in the line but are not measured
        if (p == start && p < n && PairsWith(buf[p], B))
        {
            start = p + 1;
            continue;
        }
        // Advances p over the characters that fit. With a width of 0 nothing is measured and p
        // stays behind the leading spaces.
        if (p < n && W > 0)
        {
            int32_t sum = 0;
            while (p < n && !IsBreak(buf[p]))
            {
                sum += font != nullptr ? font->GetShift(buf[p]) : 0;
                ++p;
                if (sum >= W) break;
            }
            // Only the character that went past the width is given back. With characters 10 wide,
            // a width of 30 keeps three, while 25 stops at a sum of 30 and keeps two.
            if (sum > W) --p;
        }
        if (p < n && IsBreak(buf[p]))
        {
            B = buf[p];
            buf[p] = 0;
            lines->Append(buf + start);
            start = p + 1;
            continue;
        }
        // No character could be taken, for instance when the first one alone is wider than W. The
        // lines appended so far stay in the list and the rest of the text is left out.
        if (p == start)
        {
            char* stack = VM_GetCallStackText();
            ReleaseLog("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", text, W,
                       stack != nullptr ? stack : "");
            MEM_FREE(stack);
            return;
        }
        int32_t e;
        if (p == n || Text_IsWhiteSpace(buf[p]))
            e = p;
        else
        {
            // The cut fell inside a word, so go back to the last space. "one two" cut at index 5
            // ends its line at index 3, and the next line starts at index 4.
            e = -1;
            for (int32_t i = p - 1; i >= start; --i)
                if (buf[i] == 0x20)
                {
                    e = i;
                    break;
                }
            if (e < 0)
            {
                // A word longer than the width stays whole and overflows.
                e = p;
                // Stops at buf[n] at the latest, because the terminator counts as white space.
                while (!Text_IsWhiteSpace(buf[e]))
                    ++e;
            }
        }
        // Trailing white space is dropped so that it does not shift centred or right-aligned
        // lines. A line of nothing but spaces becomes empty yet still takes up its height.
        int32_t t = e;
        while (t > start && Text_IsWhiteSpace(buf[t - 1]))
            --t;
        // A line that ends on a line break remembers it, so the other half of a CR LF pair that
        // follows is not taken for an empty line.
        if (e < n && IsBreak(buf[e])) B = buf[e];
        buf[t] = 0;
        buf[e] = 0;
        lines->Append(buf + start);
        start = e + 1;
    }
}

// The second parameter, the separation, is ignored because it cannot affect a width. The result is
// that of the widest line, or 0 when there are no lines.
int32_t GetTextWidth(char* text, int32_t, int32_t width)
{
    SelectDrawFont();
    TStringList& lines = ScratchLines();
    Text_BreakLines(text, width, &lines);
    int32_t widest = 0;
    for (TextLine* l = lines.head; l != nullptr; l = l->next)
    {
        const int32_t w = g_SelectedFont->StringWidth(l->text, 0.0f);
        if (w > widest) widest = w;
    }
    return widest;
}

// The separation applies between lines and the last line adds the font's line height: 3 lines with
// separation 20 and line height 16 give 2 * 20 + 16 = 56.
int32_t GetTextHeight(char* text, int32_t separation, int32_t width)
{
    SelectDrawFont();
    TStringList& lines = ScratchLines();
    Text_BreakLines(text, width, &lines);
    if (lines.count == 0) return 0;
    return (lines.count - 1) * Separation(separation) + g_SelectedFont->LineHeight();
}

namespace
{
// Draws the lines without rotation. With gradient set it uses the four colours and the alpha
// passed in; otherwise it uses the current draw colour and draw alpha, and ignores c and alpha.
void DrawLines(char* text, int32_t separation, int32_t width, float x, float y, bool gradient,
               const uint32_t c[4], float alpha)
{
    SelectDrawFont();
    TStringList& lines = ScratchLines();
    Text_BreakLines(text, width, &lines);
    const int32_t sep = Separation(separation);
    const int32_t L = lines.count;
    float y0 = y;
    // Counts a full separation for each line, the last included: 3 lines at 20 move up by 60 for
    // bottom and by 30 for middle.
    if (g_DrawVAlign == 2)
        y0 -= float(sep * L);
    else if (g_DrawVAlign == 1)
        y0 -= float(sep * L / 2);
    const uint32_t colour = GetDrawColour();
    const float drawAlpha = float(GetDrawAlpha());
    int32_t i = 0;
    for (TextLine* l = lines.head; l != nullptr; l = l->next, ++i)
    {
        // An empty line is not drawn, but the loop header still advances i, which keeps its gap.
        if (l->text[0] == 0) continue;
        const int32_t wl = g_SelectedFont->StringWidth(l->text, 0.0f);
        const float lx = x + float(AlignOffset(wl)), ly = y0 + float(i * sep);
        if (gradient)
            g_SelectedFont->DrawStringColour(l->text, c[0], c[1], c[2], c[3], lx, ly, alpha);
        else
            g_SelectedFont->DrawString(l->text, colour, lx, ly, drawAlpha);
    }
}

// The same walk as DrawLines, but the step from line to line and the alignment shift are vectors
// turned by the angle, so the whole block rotates about (x, y).
void DrawLinesTransformed(char* text, int32_t separation, int32_t width, float x, float y, float sx, float sy,
                          float angle, bool gradient, const uint32_t c[4], float alpha)
{
    SelectDrawFont();
    TStringList& lines = ScratchLines();
    Text_BreakLines(text, width, &lines);
    const float r = 3.1415927f * angle / 180.0f;
    const float s = std::sin(r), co = std::cos(r);
    const float sep = float(Separation(separation));
    // The step to the next line, at right angles to the text. With a separation of 20 and a scale
    // of 1 it is (0, 20) at 0 degrees and (20, 0) at 90 degrees.
    const float dx = sep * sy * s, dy = sep * sy * co;
    const float L = float(lines.count);
    float ox = x, oy = y;
    if (g_DrawVAlign == 1)
    {
        ox -= L * dx * 0.5f;
        oy -= L * dy * 0.5f;
    }
    else if (g_DrawVAlign == 2)
    {
        ox -= L * dx;
        oy -= L * dy;
    }
    const uint32_t colour = GetDrawColour();
    const float drawAlpha = float(GetDrawAlpha());
    CFontLC* f = g_SelectedFont;
    for (TextLine* l = lines.head; l != nullptr; l = l->next, ox += dx, oy += dy)
    {
        // The step is added in the loop header, so skipping an empty line still leaves room for
        // it.
        if (l->text[0] == 0) continue;
        const float wl = float(f->StringWidth(l->text, 0.0f));
        float h = 0.0f;
        if (g_DrawHAlign == 1)
            h = -(wl * sx) * 0.5f;
        else if (g_DrawHAlign == 2)
            h = -(wl * sx);
        const float lx = ox + h * co, ly = oy - h * s;
        if (gradient)
            f->DrawStringTransformedColour(l->text, c[0], c[1], c[2], c[3], lx, ly, f->xScale * sx,
                                           sy * f->yScale, angle, alpha);
        else
            f->DrawStringTransformed(l->text, colour, lx, ly, f->xScale * sx, sy * f->yScale, angle,
                                     drawAlpha);
    }
}
} // namespace

void DrawText(char* text, int32_t separation, int32_t width, float x, float y)
{
    TimingScope timing;
    const uint32_t none[4] = {};
    DrawLines(text, separation, width, x, y, false, none, 1.0f);
}

// The fourth colour comes last, after alpha, which is why the built-ins pass their arguments out
// of order.
void DrawTextColour(char* text, int32_t separation, int32_t width, uint32_t c1, uint32_t c2, uint32_t c3,
                    float x, float y, float alpha, uint32_t c4)
{
    const uint32_t c[4] = {c1, c2, c3, c4};
    DrawLines(text, separation, width, x, y, true, c, alpha);
}

void DrawTextTransformed(char* text, int32_t separation, int32_t width, float x, float y, float xscale,
                         float yscale, float angle)
{
    TimingScope timing;
    const uint32_t none[4] = {};
    DrawLinesTransformed(text, separation, width, x, y, xscale, yscale, angle, false, none, 1.0f);
}

void DrawTextTransformedColour(char* text, int32_t separation, int32_t width, uint32_t c1, uint32_t c2,
                               uint32_t c3, float x, float y, float xscale, float yscale, float angle,
                               float alpha, uint32_t c4)
{
    const uint32_t c[4] = {c1, c2, c3, c4};
    DrawLinesTransformed(text, separation, width, x, y, xscale, yscale, angle, true, c, alpha);
}

void ResetDrawState()
{
    g_DrawFont = -1;
    g_DrawHAlign = 0;
    g_DrawVAlign = 0;
    SetDrawColour(g_DefaultDrawColour);
    SetDrawAlpha(1.0);
}

// Declared here because TextArg, which holds the block, is defined further down.
void FreeTextArgBlock();

// Must not run while a TextArg is in use, since its block is freed here. The pointers are cleared,
// so a later draw would create the list and the default font again.
void ShutdownText()
{
    delete s_lines;
    s_lines = nullptr;
    FreeTextArgBlock();
    delete g_DefaultFont;
    g_DefaultFont = nullptr;
    g_SelectedFont = nullptr;
    ResetDrawState();
}

// ---- Built-ins ----

namespace
{
// A private copy of the text argument that the layout may change; freed by the holder.
// The text argument as a block the layout may change in place. A string goes into one block kept
// from call to call, so that drawing text allocates nothing; other values are converted afresh.
class TextArg
{
  public:
    // With anyValue, as the draw built-ins pass, a value of another type is turned into text; the
    // measuring built-ins go through ArgToString instead.
    TextArg(RValue* args, int32_t index, bool anyValue)
    {
        const RValue& v = args[index];
        // If another TextArg holds the block, this one falls through and allocates its own copy,
        // so the holder's text is not overwritten.
        if (anyValue && (v.kind & KIND_MASK) == VALUE_STRING && !s_busy)
        {
            const char* t = v.pRefString != nullptr ? v.pRefString->Get() : "";
            const size_t n = strlen(t) + 1;
            // The old contents are not needed, so the block is replaced rather than resized. It
            // never shrinks before FreeBlock and starts at 256 bytes or more.
            if (n > s_capacity)
            {
                MEM_FREE(s_block);
                s_capacity = n < 256 ? 256 : n;
                s_block = static_cast<char*>(MEM_ALLOC_NOCLEAR(s_capacity));
            }
            memcpy(s_block, t, n);
            m_text = s_block;
            s_busy = true;
            return;
        }
        if (anyValue)
            m_text = ValueToNewString(&v);
        else
        {
            const char* t = ArgToString(args, index);
            m_text = StringDuplicate(t != nullptr ? t : "");
        }
    }
    ~TextArg()
    {
        // The pointer tells where the text came from. s_block cannot be replaced while it is held,
        // because only a TextArg that finds s_busy off may grow it.
        if (m_text == s_block)
            s_busy = false;
        else
            MEM_FREE(m_text);
    }
    // A copy would release the same text twice.
    TextArg(const TextArg&) = delete;
    TextArg& operator=(const TextArg&) = delete;
    char* Get() { return m_text; }
    static void FreeBlock()
    {
        MEM_FREE(s_block);
        s_block = nullptr;
        s_capacity = 0;
    }

  private:
    char* m_text;
    static inline char* s_block = nullptr;
    static inline size_t s_capacity = 0;
    static inline bool s_busy = false;
};

} // namespace

void FreeTextArgBlock()
{
    TextArg::FreeBlock();
}

namespace
{
void SetReal(RValue& result, double v)
{
    result.kind = VALUE_REAL;
    result.val = v;
}

void F_DrawSetFont(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetDrawFont(ArgToInt32(args, 0));
}
void F_DrawGetFont(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    SetReal(result, GetDrawFont());
}
void F_DrawSetHAlign(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetDrawHAlign(ArgToInt32(args, 0));
}
void F_DrawGetHAlign(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    SetReal(result, GetDrawHAlign());
}
void F_DrawSetVAlign(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetDrawVAlign(ArgToInt32(args, 0));
}
void F_DrawGetVAlign(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    SetReal(result, GetDrawVAlign());
}
void F_StringWidth(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    TextArg t(args, 0, false);
    SetReal(result, GetTextWidth(t.Get(), -1, -1));
}
void F_StringHeight(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    TextArg t(args, 0, false);
    SetReal(result, GetTextHeight(t.Get(), -1, -1));
}
void F_StringWidthExt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    TextArg t(args, 0, false);
    SetReal(result, GetTextWidth(t.Get(), ArgToInt32(args, 1), ArgToInt32(args, 2)));
}
void F_StringHeightExt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    TextArg t(args, 0, false);
    SetReal(result, GetTextHeight(t.Get(), ArgToInt32(args, 1), ArgToInt32(args, 2)));
}
// The two -1 arguments select the font's line height as separation and no wrapping.
void F_DrawText(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    TextArg t(args, 2, true);
    DrawText(t.Get(), -1, -1, ArgToFloat(args, 0), ArgToFloat(args, 1));
}
void F_DrawTextExt(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    TextArg t(args, 2, true);
    DrawText(t.Get(), ArgToInt32(args, 3), ArgToInt32(args, 4), ArgToFloat(args, 0), ArgToFloat(args, 1));
}
void F_DrawTextTransformed(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    TextArg t(args, 2, true);
    DrawTextTransformed(t.Get(), -1, -1, ArgToFloat(args, 0), ArgToFloat(args, 1), ArgToFloat(args, 3),
                        ArgToFloat(args, 4), ArgToFloat(args, 5));
}
void F_DrawTextExtTransformed(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    TextArg t(args, 2, true);
    DrawTextTransformed(t.Get(), ArgToInt32(args, 3), ArgToInt32(args, 4), ArgToFloat(args, 0),
                        ArgToFloat(args, 1), ArgToFloat(args, 5), ArgToFloat(args, 6), ArgToFloat(args, 7));
}
// Script order is x, y, text, four colours, alpha. Argument 6, the fourth colour, therefore goes
// behind argument 7, the alpha.
void F_DrawTextColour(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    TextArg t(args, 2, true);
    DrawTextColour(t.Get(), -1, -1, uint32_t(ArgToInt32(args, 3)), uint32_t(ArgToInt32(args, 4)),
                   uint32_t(ArgToInt32(args, 5)), ArgToFloat(args, 0), ArgToFloat(args, 1),
                   ArgToFloat(args, 7), uint32_t(ArgToInt32(args, 6)));
}
void F_DrawTextTransformedColour(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    TextArg t(args, 2, true);
    DrawTextTransformedColour(t.Get(), -1, -1, uint32_t(ArgToInt32(args, 6)), uint32_t(ArgToInt32(args, 7)),
                              uint32_t(ArgToInt32(args, 8)), ArgToFloat(args, 0), ArgToFloat(args, 1),
                              ArgToFloat(args, 3), ArgToFloat(args, 4), ArgToFloat(args, 5),
                              ArgToFloat(args, 10), uint32_t(ArgToInt32(args, 9)));
}
void F_DrawTextExtColour(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    TextArg t(args, 2, true);
    DrawTextColour(t.Get(), ArgToInt32(args, 3), ArgToInt32(args, 4), uint32_t(ArgToInt32(args, 5)),
                   uint32_t(ArgToInt32(args, 6)), uint32_t(ArgToInt32(args, 7)), ArgToFloat(args, 0),
                   ArgToFloat(args, 1), ArgToFloat(args, 9), uint32_t(ArgToInt32(args, 8)));
}
// Separation and width at 3 and 4 push the scales and angle to 5 to 7, the colours to 8 to 11 and
// the alpha to 12.
void F_DrawTextExtTransformedColour(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    TextArg t(args, 2, true);
    DrawTextTransformedColour(t.Get(), ArgToInt32(args, 3), ArgToInt32(args, 4),
                              uint32_t(ArgToInt32(args, 8)), uint32_t(ArgToInt32(args, 9)),
                              uint32_t(ArgToInt32(args, 10)), ArgToFloat(args, 0), ArgToFloat(args, 1),
                              ArgToFloat(args, 5), ArgToFloat(args, 6), ArgToFloat(args, 7),
                              ArgToFloat(args, 12), uint32_t(ArgToInt32(args, 11)));
}
} // namespace

void Text_RegisterBuiltins()
{
    struct Entry
    {
        const char* name;
        // The functions ignore the count they are called with, so argCount has to be one more than
        // the highest argument index the function reads.
        TRoutine function;
        int32_t argCount;
    };
    static const Entry kBuiltins[] = {
        {"draw_set_font", F_DrawSetFont, 1},
        {"draw_get_font", F_DrawGetFont, 0},
        {"draw_set_halign", F_DrawSetHAlign, 1},
        {"draw_get_halign", F_DrawGetHAlign, 0},
        {"draw_set_valign", F_DrawSetVAlign, 1},
        {"draw_get_valign", F_DrawGetVAlign, 0},
        {"string_width", F_StringWidth, 1},
        {"string_height", F_StringHeight, 1},
        {"string_width_ext", F_StringWidthExt, 3},
        {"string_height_ext", F_StringHeightExt, 3},
        {"draw_text", F_DrawText, 3},
        {"draw_text_ext", F_DrawTextExt, 5},
        {"draw_text_transformed", F_DrawTextTransformed, 6},
        {"draw_text_ext_transformed", F_DrawTextExtTransformed, 8},
        {"draw_text_colour", F_DrawTextColour, 8},
        {"draw_text_color", F_DrawTextColour, 8},
        {"draw_text_transformed_colour", F_DrawTextTransformedColour, 11},
        {"draw_text_transformed_color", F_DrawTextTransformedColour, 11},
        {"draw_text_ext_colour", F_DrawTextExtColour, 10},
        {"draw_text_ext_color", F_DrawTextExtColour, 10},
        {"draw_text_ext_transformed_colour", F_DrawTextExtTransformedColour, 13},
        {"draw_text_ext_transformed_color", F_DrawTextExtTransformedColour, 13},
    };
    for (const Entry& e : kBuiltins)
        BuiltinRegistry_Add(e.name, e.function, e.argCount, 0);
}
