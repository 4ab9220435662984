/*
 * Holds independent helpers for paths, "#" line breaks and bit arithmetic, and a CSV reader that
 * fills a grid. Csv_LoadGrid drives the reader: it reads the whole file, counts the lines, splits
 * the text in place, takes the grid's width from the first line and hands the rows to
 * Csv_FillGrid. Counting and filling share CsvWalk, so both see the same field boundaries. The
 * line pointers point into the file's text, which therefore has to outlive them.
 */
#include "Files/Support/Support_Various.h"

#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_GameInfo.h"
#include "Files/Support/Support_DS_Grid.h"
#include "Files/Support/Support_Utf8.h"
#include "Platform/MemoryManager.h"

// For "a/b.txt" the length is 1, or 2 with the separator kept. The block is requested cleared, so
// the extra byte serves as the terminator without being written here.
char* String_DirectoryPart(const char* path, bool keepSeparator)
{
    size_t length = 0;
    if (path != nullptr)
    {
        const char* separator = Utf8FindLastOf(path, '/', '\\');
        if (separator != nullptr)
            length = static_cast<size_t>(separator - path) + (keepSeparator ? 1 : 0);
    }
    char* part = static_cast<char*>(MemoryManager_Alloc(length + 1, "Files/Support/Support_Various", 78, true));
    if (length > 0)
        memcpy(part, path, length);
    return part;
}

int Text_HashToNewline(char* text)
{
    if (text == nullptr)
        return 0;
    if (g_NewTextHandling)
        return Utf8Count(text);

    // The text only shrinks, so the writer never overtakes the reader.
    const char* read = text;
    char* write = text;
    bool afterBackslash = false;
    int count = 0;
    while (*read != 0)
    {
        const char* start = read;
        const uint32_t codePoint = Utf8Decode(&read);
        if (codePoint == '#')
        {
            // For "a\#b" the backslash is already written and counted when the "#" arrives, so
            // replacing it gives "a#b" with a count of 3.
            if (afterBackslash)
                write[-1] = '#'; // the backslash written last becomes the "#"; the count stays
            else
            {
                *write++ = '\n';
                ++count;
            }
        }
        else
        {
            for (const char* byte = start; byte < read; ++byte)
                *write++ = *byte;
            ++count;
        }
        // A two-byte sequence can also decode to a backslash. The length test excludes it, because
        // write[-1] replaces a single byte.
        afterBackslash = codePoint == '\\' && read - start == 1;
    }
    *write = 0;
    return count;
}

bool Support_AlwaysFalse()
{
    return false;
}

uint32_t NextPowerOfTwo(uint32_t value)
{
    // 32-bit wrap-around gives 0 for 0 and for values above 2^31.
    --value;
    // Copies the highest set bit into every lower place, so adding 1 carries to the next power: 5
    // becomes 4, then 7, then 8. The decrement beforehand keeps an exact power such as 8
    // unchanged.
    value |= value >> 1;
    value |= value >> 2;
    value |= value >> 4;
    value |= value >> 8;
    value |= value >> 16;
    return value + 1;
}

int IntLog2(uint32_t value)
{
    static const int kDeBruijnPosition[32] = {0,  9,  1,  10, 13, 21, 2,  29, 11, 14, 16, 18, 22, 25, 3, 30,
                                              8,  12, 20, 28, 15, 17, 24, 7,  19, 27, 23, 6,  26, 5,  4, 31};
    value |= value >> 1;
    value |= value >> 2;
    value |= value >> 4;
    value |= value >> 8;
    value |= value >> 16;
    // After the shifts the value is all ones below its highest bit, and the multiplication gives
    // each such pattern its own top five bits. For 5 the pattern is 7, the product's top bits are
    // 6, and entry 6 holds 2.
    return kDeBruijnPosition[static_cast<uint32_t>(value * 0x07C4ACDDu) >> 27];
}

// ---- CSV ----

namespace
{
bool IsLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

// One pass of the quote rule over a line: each field's text goes to field (text, length) in turn.
// A quote opens a field's quotes only at its start and closes them only directly before a comma or
// the end; elsewhere a doubled quote gives one and a lone one vanishes.
template <typename F> void CsvWalk(const char* line, std::string& scratch, F&& field)
{
    // inQuotes makes commas plain text, pending remembers a first quote that may be half of a
    // pair, and atStart lets a quote open the field. The line "a,b",c gives the two fields a,b and
    // c.
    bool inQuotes = false, pending = false, atStart = true;
    scratch.clear();
    for (const char* p = line;; ++p)
    {
        const char c = *p;
        if (c == '\0')
        {
            // The last field is reported at the terminator, so an empty line has one field and a
            // trailing comma adds an empty one.
            field(scratch);
            return;
        }
        if (c == '"')
        {
            const char next = p[1];
            if (!inQuotes || (next != ',' && next != '\0'))
            {
                if (atStart)
                    inQuotes = true;
                else if (pending)
                {
                    scratch.push_back('"');
                    pending = false;
                }
                else
                    pending = true;
            }
            else
                inQuotes = false;
        }
        else if (c == ',' && !inQuotes)
        {
            field(scratch);
            scratch.clear();
            atStart = true;
            pending = false;
            continue;
        }
        else
            scratch.push_back(c);
        // Opening quotes also reach this line, so a second quote is not taken for another opening
        // one.
        atStart = false;
    }
}
} // namespace

int32_t Text_CountLines(const char* text, int64_t length)
{
    if (text == nullptr) return 0;
    int64_t count = 0;
    bool inLine = false;
    for (int64_t i = 0; i < length; ++i)
    {
        const bool end = IsLineEnd(text[i]);
        // Counts the step from a line end into text, so "a\r\n\r\nb" gives 2.
        if (!end && !inLine) ++count;
        inLine = !end;
    }
    return count > INT32_MAX ? INT32_MAX : int32_t(count);
}

char** Text_SplitLines(char* text, int32_t count, int64_t length)
{
    if (text == nullptr || length <= 0 || count < 1) return nullptr;
    // Slots beyond the lines found stay null, which Csv_FillGrid skips. Passing the count from
    // Text_CountLines for the same length fills every slot.
    auto** lines = static_cast<char**>(
        MemoryManager_Alloc(uint64_t(count) * sizeof(char*), "Files/Support/Support_Various", 234, true));
    if (lines == nullptr) return nullptr;
    int32_t n = 0;
    bool inLine = false;
    for (int64_t i = 0; i < length; ++i)
    {
        if (IsLineEnd(text[i]))
        {
            // Terminates the line before it. A last line without a line break needs a zero already
            // present after length.
            text[i] = '\0';
            inLine = false;
            continue;
        }
        if (!inLine && n < count) lines[n++] = text + i;
        inLine = true;
    }
    return lines;
}

int32_t Csv_CountFields(const char* line)
{
    if (line == nullptr) return 0;
    std::string scratch;
    int32_t fields = 0;
    CsvWalk(line, scratch, [&](const std::string&) { ++fields; });
    return fields;
}

bool Csv_FillGrid(char** lines, int32_t count, int32_t gridId)
{
    // Csv_LoadGrid holds this lock while calling here, so DsLock has to allow nesting on one
    // thread.
    DsLock lock;
    if (gridId < 0 || gridId >= g_DsGrids.count) return false;
    CDS_Grid* grid = g_DsGrids.slots[gridId];
    if (grid == nullptr || lines == nullptr) return true;
    std::string scratch;
    for (int32_t row = 0; row < count && row < grid->m_height; ++row)
    {
        if (lines[row] == nullptr) continue;
        int32_t column = 0;
        CsvWalk(lines[row], scratch,
                [&](const std::string& text)
                {
                    // Surplus fields of a long row are dropped, and a short row leaves its
                    // remaining cells as they were.
                    if (column < grid->m_width && grid->Inside(column, row))
                    {
                        // Strings need no write barrier: the cell is filled in place.
                        RValue* cell = grid->Cell(column, row);
                        // The old value has to be released before the flags are reset, since they
                        // describe what the cell holds.
                        FreeValue(cell);
                        cell->flags = 0;
                        InitStringValue(cell, text.c_str());
                    }
                    ++column;
                });
    }
    return true;
}

int32_t Csv_LoadGrid(const char* name)
{
    int64_t size = 0;
    char* text = LoadSave_ReadSaveFile(name, &size);
    if (text == nullptr) text = LoadSave_ReadBundleFile(name, &size);
    if (text == nullptr) return -1;
    const int32_t count = Text_CountLines(text, size);
    char** lines = Text_SplitLines(text, count, size);
    // A file with nothing but line breaks counts 0 lines and ends here.
    if (lines == nullptr)
    {
        MEM_FREE(text);
        return -1;
    }
    const int32_t width = Csv_CountFields(lines[0]);
    // Multiplied in 64 bits, so the limits below are tested against the true product.
    const int64_t cells = int64_t(width) * count;
    int32_t id = -1;
    if (cells > INT32_MAX || cells > DS_GRID_MAX_CELLS)
        ReleaseLog("load_csv: %s holds %d lines of %d fields, more cells than a grid can hold\n", name, count, width);
    else
    {
        // Held from creation to the last cell, so other holders of the lock do not meet a
        // half-filled grid.
        DsLock lock;
        id = DS_CreateGrid(width, count);
        if (!Csv_FillGrid(lines, count, id))
        {
            CDS_Grid* grid = g_DsGrids.Get(id);
            g_DsGrids.slots[id] = nullptr;
            if (grid != nullptr) grid->Free();
            delete grid;
            id = -1;
        }
    }
    MEM_FREE(lines);
    MEM_FREE(text);
    return id;
}

void Csv_SetGridCell(int32_t gridId, int32_t column, int32_t row, const char* text)
{
    DsLock lock;
    CDS_Grid* grid = g_DsGrids.Get(gridId);
    if (grid == nullptr || !grid->Inside(column, row)) return;
    RValue v;
    // Gives the local value a defined state before the string is stored in it.
    SetUndefined(&v);
    SetStringValue(&v, text);
    grid->SetCell(column, row, &v);
    FreeValue(&v);
}
