/*
 * Turns INI text into a linked list of sections, each with a linked list of keys, and turns the
 * lists back into text. The text block lives only while Parse runs; names and values are copies of
 * their own. New nodes go to the front of their list, so lookups meet the latest duplicate first
 * and Flush writes in the reverse of the order of insertion. Changes only mark the document dirty,
 * and the file is written by Flush.
 */
#include "Files/Base/IniFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <clocale>
#include <cstring>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Files/IO/Linux/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace
{
// Takes a length because the parser passes slices of the text that have no terminator of their
// own.
char* CopyBytes(const char* text, size_t length)
{
    char* copy = static_cast<char*>(MEM_ALLOC(length + 1));
    if (length != 0) memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

char* CopyText(const char* text)
{
    return CopyBytes(text, strlen(text));
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void FreeKey(IniKey* key)
{
    MEM_FREE(key->name);
    MEM_FREE(key->value);
    MEM_FREE(key);
}

void FreeSection(IniSection* section)
{
    for (IniKey* key = section->keys; key != nullptr;)
    {
        // The link has to be read before its node is freed.
        IniKey* next = key->next;
        FreeKey(key);
        key = next;
    }
    MEM_FREE(section->name);
    MEM_FREE(section);
}

IniSection* NewSection(IniSection** head, const char* name, size_t length)
{
    IniSection* section = static_cast<IniSection*>(MEM_ALLOC(sizeof(IniSection)));
    section->name = CopyBytes(name, length);
    // With two "[a]" sections in a text, the second ends up in front, and FindSection returns that
    // one.
    section->next = *head;
    *head = section;
    return section;
}

void AddKey(IniSection* section, const char* name, size_t nameLength, const char* value, size_t valueLength)
{
    IniKey* key = static_cast<IniKey*>(MEM_ALLOC(sizeof(IniKey)));
    key->name = CopyBytes(name, nameLength);
    key->value = CopyBytes(value, valueLength);
    key->next = section->keys;
    section->keys = key;
}
} // namespace

IniFile::IniFile(const char* path, bool load)
{
    // The path is kept even when nothing is loaded, because Flush needs it to write the file.
    if (path != nullptr) m_path = CopyText(path);
    if (!load || path == nullptr) return;
    int64_t size = 0;
    char* text = LoadSave_ReadSaveFile(path, &size);
    if (text == nullptr) text = LoadSave_ReadBundleFile(path, &size);
    if (text == nullptr) return;
    // Cursor and length are 32-bit, so a longer text is dropped and the document stays empty.
    if (size > INT32_MAX)
    {
        MEM_FREE(text);
        return;
    }
    m_text = text;
    m_textLength = int32_t(size);
    Parse();
}

IniFile* IniFile::FromText(const char* text)
{
    IniFile* ini = new IniFile();
    if (text == nullptr) return ini;
    const size_t length = strlen(text);
    if (length > size_t(INT32_MAX)) return ini;
    ini->m_text = CopyBytes(text, length);
    ini->m_textLength = int32_t(length);
    ini->Parse();
    return ini;
}

void IniFile::Destroy()
{
    // Lists and pointers are cleared as they are freed, so the destructor can run after an
    // explicit call and finds nothing left to free.
    for (IniSection* section = m_sections; section != nullptr;)
    {
        IniSection* next = section->next;
        FreeSection(section);
        section = next;
    }
    m_sections = nullptr;
    if (m_path != nullptr) MEM_FREE(m_path);
    m_path = nullptr;
    if (m_text != nullptr) MEM_FREE(m_text);
    m_text = nullptr;
    m_textLength = 0;
}

// Skips blanks and "#"/";" comments, counting the line feeds passed.
void IniFile::SkipBlanks()
{
    while (m_cursor < m_textLength)
    {
        const char c = m_text[m_cursor];
        if (IsBlank(c))
        {
            if (c == '\n') ++m_lines;
            ++m_cursor;
        }
        else if (c == '#' || c == ';')
        {
            // Stops on the line feed without passing it, so that the next turn of the outer loop
            // counts it.
            while (m_cursor < m_textLength && m_text[m_cursor] != '\n')
                ++m_cursor;
        }
        else
            break;
    }
}

bool IniFile::ParseSectionHeader()
{
    SkipBlanks();
    const char* text = m_text;
    // Whatever stands before the first "[" is passed over, so keys ahead of any section are not
    // stored.
    int32_t open = m_cursor;
    while (open < m_textLength && text[open] != '[')
        ++open;
    if (open >= m_textLength) return false;
    int32_t close = open + 1;
    while (close < m_textLength && text[close] != ']')
        ++close;
    if (close >= m_textLength) return false;
    // The cursor jumps straight past the "]", so SkipBlanks would not see the line feeds in
    // between.
    for (int32_t i = m_cursor; i < close; ++i)
        if (text[i] == '\n') ++m_lines;
    // The name is taken as it stands between the brackets: "[ a ]" is stored with both spaces.
    IniSection* section = NewSection(&m_sections, text + open + 1, size_t(close - open - 1));
    m_cursor = close + 1;
    ParseKeys(section);
    // ParseKeys stops at a "[" or at the end of the text, so true means that another header
    // follows.
    return m_cursor < m_textLength && text[m_cursor] == '[';
}

void IniFile::ParseKeys(IniSection* section)
{
    const char* text = m_text;
    for (;;)
    {
        SkipBlanks();
        // Only a "[" where a key name would start ends the section; inside a value it is ordinary
        // text.
        if (m_cursor >= m_textLength || text[m_cursor] == '[') return;

        const int32_t nameStart = m_cursor;
        int32_t equals = nameStart;
        while (equals < m_textLength && text[equals] != '=')
            ++equals;
        if (equals >= m_textLength)
        {
            // Without another "=" there can be no further key. Moving to the end makes
            // ParseSectionHeader return false, which ends the parse.
            m_cursor = m_textLength;
            return;
        }
        // Blanks and comment signs before the "=" are cut from the name, so "size ;=4" is stored
        // as "size".
        int32_t nameEnd = equals;
        while (nameEnd > nameStart &&
               (IsBlank(text[nameEnd - 1]) || text[nameEnd - 1] == '#' || text[nameEnd - 1] == ';'))
            --nameEnd;
        for (int32_t i = nameStart; i < equals; ++i)
            if (text[i] == '\n') ++m_lines;

        // A value must start on the line of its "=": a key whose value is on a later line is dropped.
        m_cursor = equals + 1;
        while (m_cursor < m_textLength && (text[m_cursor] == ' ' || text[m_cursor] == '\t'))
            ++m_cursor;
        // A comment directly after the "=" leaves the cursor at the line end, so "a= ; note"
        // followed by another line counts as having no value and is dropped.
        if (m_cursor < m_textLength && (text[m_cursor] == '#' || text[m_cursor] == ';'))
            while (m_cursor < m_textLength && text[m_cursor] != '\n' && text[m_cursor] != '\r')
                ++m_cursor;
        // When the text ends right after the "=", there is no line end to meet, and the key is
        // kept with an empty value.
        if (m_cursor < m_textLength && (text[m_cursor] == '\n' || text[m_cursor] == '\r'))
            continue; // the blank skip at the top of the loop passes the line end

        int32_t valueStart = m_cursor;
        int32_t valueEnd = m_cursor;
        // Quotes protect comment signs and outer spaces: a="x;y " keeps all four characters. The
        // value ends at the same kind of quote or, without one, at the line end.
        if (m_cursor < m_textLength && (text[m_cursor] == '"' || text[m_cursor] == '\''))
        {
            const char quote = text[m_cursor];
            valueStart = valueEnd = m_cursor + 1;
            while (valueEnd < m_textLength && text[valueEnd] != quote && text[valueEnd] != '\n' &&
                   text[valueEnd] != '\r')
                ++valueEnd;
            m_cursor = valueEnd;
            // The rest of the line after the closing quote is ignored.
            while (m_cursor < m_textLength && text[m_cursor] != '\n' && text[m_cursor] != '\r')
                ++m_cursor;
        }
        else
        {
            // An unquoted value ends at a comment sign. For "a=1 ; b" the scan stops at the ";"
            // and the trim below leaves "1". The cursor is set before the trim, so SkipBlanks
            // continues at the comment.
            while (valueEnd < m_textLength && text[valueEnd] != ';' && text[valueEnd] != '#' &&
                   text[valueEnd] != '\n' && text[valueEnd] != '\r')
                ++valueEnd;
            m_cursor = valueEnd;
            while (valueEnd > valueStart && (text[valueEnd - 1] == ' ' || text[valueEnd - 1] == '\t'))
                --valueEnd;
        }
        AddKey(section, text + nameStart, size_t(nameEnd - nameStart), text + valueStart,
               size_t(valueEnd - valueStart));
    }
}

void IniFile::Parse()
{
    m_cursor = 0;
    m_lines = 0;
    // Skips the UTF-8 byte order mark, which would otherwise sit in front of the first header.
    if (m_textLength > 2 && uint8_t(m_text[0]) == 0xEF && uint8_t(m_text[1]) == 0xBB &&
        uint8_t(m_text[2]) == 0xBF)
        m_cursor = 3;
    while (ParseSectionHeader())
    {
    }
    // Sections and keys hold copies, so nothing points into the text any more.
    MEM_FREE(m_text);
    m_text = nullptr;
    m_textLength = 0;
}

IniSection* IniFile::FindSection(const char* section)
{
    if (section == nullptr) return nullptr;
    for (IniSection* s = m_sections; s != nullptr; s = s->next)
        if (strcmp(s->name, section) == 0) return s;
    return nullptr;
}

IniKey* IniFile::FindKey(const char* section, const char* key)
{
    IniSection* s = FindSection(section);
    if (s == nullptr || key == nullptr) return nullptr;
    for (IniKey* k = s->keys; k != nullptr; k = k->next)
        if (strcmp(k->name, key) == 0) return k;
    return nullptr;
}

const char* IniFile::ReadString(const char* section, const char* key, const char* defaultValue)
{
    IniKey* k = FindKey(section, key);
    // The pointer stays good only until this key is written or deleted or the document is
    // destroyed.
    return k != nullptr ? k->value : defaultValue;
}

int IniFile::ReadInt(const char* section, const char* key, int defaultValue)
{
    IniKey* k = FindKey(section, key);
    // The default stands in for a missing key only. A stored "12px" reads as 12 and "abc" as 0.
    return k != nullptr ? atoi(k->value) : defaultValue;
}

float IniFile::ReadFloat(const char* section, const char* key, float defaultValue)
{
    IniKey* k = FindKey(section, key);
    if (k == nullptr) return defaultValue;
    // atof's rules in the "C" locale, so "." is the decimal point whatever the user's locale is.
    static locale_t s_cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return float(strtod_l(k->value, nullptr, s_cLocale));
}

bool IniFile::Write(const char* section, const char* key, const char* value)
{
    // Set ahead of the command test, so the flush command writes the file of a document with a
    // path even when no key has changed.
    m_dirty = true;
    if (section != nullptr && strcmp(section, "SYSTEM_COMMAND") == 0)
    {
        // The command wants only the file, so the text block that Flush returns is freed at once.
        if (key != nullptr && value != nullptr && strcmp(key, "INI_FILE_FLUSH") == 0 &&
            strcmp(value, "NOW") == 0)
            MEM_FREE(Flush());
        return true;
    }
    if (section == nullptr || key == nullptr) return false;
    if (value == nullptr) value = "";
    if (IniKey* k = FindKey(section, key))
    {
        // The old block goes before the copy is made, so value must not be the pointer that
        // ReadString gave for this key.
        MEM_FREE(k->value);
        k->value = CopyText(value);
        return true;
    }
    IniSection* s = FindSection(section);
    if (s == nullptr) s = NewSection(&m_sections, section, strlen(section));
    AddKey(s, key, strlen(key), value, strlen(value));
    return true;
}

bool IniFile::DeleteKey(const char* section, const char* key)
{
    IniSection* s = FindSection(section);
    if (s == nullptr || key == nullptr) return false;
    // Walking the address of each link lets the first key be unlinked in the same way as a later
    // one. Only one key goes: an older duplicate, if there is one, is found from then on.
    for (IniKey** link = &s->keys; *link != nullptr; link = &(*link)->next)
    {
        if (strcmp((*link)->name, key) != 0) continue;
        IniKey* found = *link;
        *link = found->next;
        FreeKey(found);
        m_dirty = true;
        return true;
    }
    return false;
}

bool IniFile::DeleteSection(const char* section)
{
    if (section == nullptr) return false;
    // Removes one section with its keys; an older section of the same name then becomes the one
    // that lookups find.
    for (IniSection** link = &m_sections; *link != nullptr; link = &(*link)->next)
    {
        if (strcmp((*link)->name, section) != 0) continue;
        IniSection* found = *link;
        *link = found->next;
        FreeSection(found);
        m_dirty = true;
        return true;
    }
    return false;
}

int IniFile::TextLength()
{
    size_t length = 0;
    for (IniSection* s = m_sections; s != nullptr; s = s->next)
    {
        // The 4 covers the brackets and CR LF, and the 5 below covers "=", two quotes and CR LF.
        // Section "a" with key "k" of value "1" makes 5 + 7 = 12 bytes.
        length += strlen(s->name) + 4;
        for (IniKey* k = s->keys; k != nullptr; k = k->next)
            length += strlen(k->name) + strlen(k->value) + 5;
    }
    return int(length);
}

char* IniFile::Flush()
{
    // TextLength must match what the loop below puts out byte for byte, because the block is sized
    // from it and put makes no check. A change to the format has to be made in both places.
    const size_t length = size_t(TextLength());
    char* text = static_cast<char*>(MEM_ALLOC(length + 1));
    char* out = text;
    auto put = [&out](const char* s)
    {
        const size_t n = strlen(s);
        memcpy(out, s, n);
        out += n;
    };
    for (IniSection* s = m_sections; s != nullptr; s = s->next)
    {
        put("[");
        put(s->name);
        put("]\r\n");
        for (IniKey* k = s->keys; k != nullptr; k = k->next)
        {
            // A value holding a double quote goes between single quotes, which the parser reads
            // whole (the built-ins refuse values that hold both quotes).
            const char* quote = strchr(k->value, '"') != nullptr ? "'" : "\"";
            put(k->name);
            put("=");
            put(quote);
            put(k->value);
            put(quote);
            put("\r\n");
        }
    }
    *out = 0;
    // A failed write keeps the document dirty so a later flush tries again.
    if (m_dirty && m_path != nullptr && LoadSave_WriteFile(m_path, text, int64_t(length))) m_dirty = false;
    return text;
}
