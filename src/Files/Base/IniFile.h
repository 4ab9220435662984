// One INI document in memory: sections of keys with text values, parsed from a file or a text,
// queried and changed by name, and written back as text.
#pragma once

#include <cstdint>

struct IniKey
{
    IniKey* next;
    char* name;
    char* value;
};

struct IniSection
{
    IniSection* next;
    IniKey* keys;
    char* name;
};

class IniFile
{
  public:
    // Reads the file (save area first, else the bundle) when `load` is set; a missing file leaves
    // an empty document.
    IniFile(const char* path, bool load);
    ~IniFile() { Destroy(); }
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // A document parsed from a copy of the text; it has no path, so Flush writes no file.
    static IniFile* FromText(const char* text);

    void Destroy();

    IniSection* FindSection(const char* section);
    // The first key of that name in the first section of that name.
    IniKey* FindKey(const char* section, const char* key);

    // The stored value itself (not a copy), or the default.
    const char* ReadString(const char* section, const char* key, const char* defaultValue);
    int ReadInt(const char* section, const char* key, int defaultValue);
    float ReadFloat(const char* section, const char* key, float defaultValue);

    // Section "SYSTEM_COMMAND" is a command channel: key "INI_FILE_FLUSH" with "NOW" writes the file.
    bool Write(const char* section, const char* key, const char* value);
    bool DeleteKey(const char* section, const char* key);
    bool DeleteSection(const char* section);

    // The document as text (a new block the caller frees); also written to the file when changed.
    char* Flush();
    int TextLength();

    const char* Path() const { return m_path; }
    bool IsDirty() const { return m_dirty; }
    IniSection* Sections() const { return m_sections; }

  private:
    IniFile() = default;
    void Parse();
    void SkipBlanks();
    bool ParseSectionHeader();
    void ParseKeys(IniSection* section);

    char* m_path = nullptr;
    int32_t m_textLength = 0;
    IniSection* m_sections = nullptr;
    int32_t m_cursor = 0;
    char* m_text = nullptr;
    int32_t m_lines = 0;
    bool m_dirty = false;
};
