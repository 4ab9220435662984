// Test kit: a writer of complete game data files.
//
// A GameDataWriter holds the chunks in file order. Chunk builders append little-endian fields;
// fields that must hold an absolute file offset (a pooled string, a record in any chunk) are
// recorded as fix-ups and patched when the file is finished, so builders never need to know
// where their chunk will land. Strings are pooled once in the "STRG" chunk: records point at the
// text, the string table entries at the 32-bit length in front of it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kit
{
using Bytes = std::vector<uint8_t>;

constexpr uint32_t Tag(const char (&letters)[5])
{
    return uint32_t(uint8_t(letters[0])) | uint32_t(uint8_t(letters[1])) << 8 |
           uint32_t(uint8_t(letters[2])) << 16 | uint32_t(uint8_t(letters[3])) << 24;
}

// The same from text (its first four letters).
uint32_t TagOf(std::string_view letters);

class GameDataWriter;

// A byte inside a chunk's payload: chunk index in file order and offset in its payload.
struct Place
{
    int chunk = -1;
    uint32_t at = 0;
};

class ChunkBuilder
{
  public:
    uint32_t Tag() const { return m_tag; }
    int Index() const { return m_index; }
    uint32_t Size() const { return uint32_t(m_data.size()); }
    Bytes& Data() { return m_data; }
    const Bytes& Data() const { return m_data; }

    // Each writer returns the payload offset it wrote at.
    uint32_t U8(uint8_t v);
    uint32_t U16(uint16_t v);
    uint32_t U32(uint32_t v);
    uint32_t I32(int32_t v) { return U32(uint32_t(v)); }
    uint32_t U64(uint64_t v);
    uint32_t F32(float v);
    uint32_t Raw(const void* data, size_t size);
    uint32_t Zeros(size_t count);
    void Align(uint32_t boundary);

    void SetU32(uint32_t at, uint32_t v);
    uint32_t GetU32(uint32_t at) const;

    // A field that becomes the absolute offset of a pooled text.
    uint32_t StringRef(std::string_view text);
    // A field that becomes the absolute offset of a place (plus an addend).
    uint32_t OffsetTo(Place place, int32_t addend = 0);
    // The same, patching an existing field.
    void PatchOffset(uint32_t at, Place place, int32_t addend = 0);

    Place Here() const { return {m_index, Size()}; }
    Place At(uint32_t at) const { return {m_index, at}; }

  private:
    friend class GameDataWriter;
    ChunkBuilder(GameDataWriter* writer, int index, uint32_t tag)
        : m_writer(writer), m_index(index), m_tag(tag)
    {
    }

    GameDataWriter* m_writer;
    int m_index;
    uint32_t m_tag;
    Bytes m_data;
};

class GameDataWriter
{
  public:
    GameDataWriter() = default;
    GameDataWriter(const GameDataWriter&) = delete;
    GameDataWriter& operator=(const GameDataWriter&) = delete;

    // Appends a chunk in file order. The reference stays valid while the writer lives.
    ChunkBuilder& AddChunk(uint32_t tag);
    // A chunk of a count and offsets of records (empty: count 0). Records are added by the caller
    // after the list, with ListRecord giving each one its slot.
    ChunkBuilder& AddListChunk(uint32_t tag, uint32_t count = 0);
    // Points slot i of a list chunk at a place (0 stays for an empty slot).
    void ListRecord(ChunkBuilder& list, uint32_t slot, Place record);
    // Places the string pool here in file order; without a call it goes last.
    void AddStringChunk();

    // Pools a text and returns its index in the string table.
    uint32_t String(std::string_view text);

    ChunkBuilder& Chunk(int index) { return *m_chunks[size_t(index)]; }
    ChunkBuilder* FindChunk(uint32_t tag);
    size_t ChunkCount() const { return m_chunks.size(); }

    // Lays the chunks out, patches every offset and returns the file. The writer is spent after.
    Bytes Finish();
    // Absolute offset of a place; valid after Finish.
    uint32_t OffsetOf(Place place) const;

  private:
    friend class ChunkBuilder;
    struct Fixup
    {
        int chunk;
        uint32_t at;
        bool toString;
        uint32_t string;
        Place place;
        int32_t addend;
    };
    void BuildStringChunk(ChunkBuilder& strg);

    std::vector<std::unique_ptr<ChunkBuilder>> m_chunks;
    std::vector<std::string> m_strings;
    std::map<std::string, uint32_t, std::less<>> m_stringIndex;
    std::vector<uint32_t> m_stringText; // payload offset of each text inside STRG
    std::vector<Fixup> m_fixups;
    std::vector<uint32_t> m_chunkStart; // absolute offset of each payload
    int m_stringChunk = -1;
    bool m_finished = false;
};

// Writes bytes to a file; false when it cannot be written.
bool WriteFile(const std::string& path, const Bytes& bytes);

// ---- The header chunk ----------------------------------------------------------------------

struct GeneralInfo
{
    uint8_t debugOff = 1; // every kit game runs without a debugger; 0 is written as 1
    uint8_t bytecodeVersion = 17;
    std::string configName = "Default";
    int32_t lastInstanceId = 100000;
    int32_t lastTileId = 10000000;
    int32_t gameId = 1234;
    uint8_t identifier[16] = {};
    std::string gameName = "KitGame";
    int32_t majorVersion = 2;
    int32_t windowWidth = 640;
    int32_t windowHeight = 360;
    uint32_t windowFlags = 0x2;
    std::string displayName = "Kit Game";
    uint64_t featureMask = ~uint64_t(0);
    int32_t debuggerPort = 6502;
    std::vector<uint32_t> roomOrder;
    float gameSpeed = 60.0f;
};

// "GEN8" (or another header tag) with the fields the bytecode version has.
ChunkBuilder& WriteGeneral(GameDataWriter& w, const GeneralInfo& info, uint32_t tag = Tag("GEN8"));

// Where the room order lies in the header for a bytecode version.
uint32_t RoomOrderOffset(int bytecodeVersion);

// ---- Options and languages -----------------------------------------------------------------

struct OptionsInfo
{
    uint64_t bits = 1u << 4; // show cursor
    int32_t value6 = 100;
    int32_t windowColour = 0xFFFFFF;
    int32_t value11 = 0;
    int32_t value18 = 0;
    std::string string21;
    int32_t value23 = 0;
    std::vector<std::pair<std::string, std::string>> constants;
};

// "OPTN" in the new layout (marker, version 2).
ChunkBuilder& WriteOptions(GameDataWriter& w, const OptionsInfo& info);

struct LanguageInfo
{
    std::string name;
    std::string region;
    std::vector<std::string> texts; // one per entry
};

struct LanguageTable
{
    std::vector<std::string> entries;
    std::vector<LanguageInfo> languages;
};

ChunkBuilder& WriteLanguages(GameDataWriter& w, const LanguageTable& table);

// ---- Code, variables and functions ---------------------------------------------------------

struct CodeEntry
{
    std::string name;
    Bytes bytecode; // the block; empty for an entry that shares its parent's block
    uint16_t locals = 0;
    uint16_t arguments = 0; // low 13 bits
    uint8_t flags = 0;      // top 3 bits of the argument word
    int parent = -1;        // newer layout: the entry whose block this one starts inside
    uint32_t offsetInParent = 0;
    std::vector<std::string> localNames;
};

// A referring instruction: code entry and byte offset of the instruction inside its bytecode.
// The operand word after the instruction receives the reference chain.
struct CodeRef
{
    int entry;
    uint32_t at;
};

struct VariableInfo
{
    std::string name;
    int32_t instanceType = -1;
    int32_t kind = 0; // -6 marks a built-in variable
    std::vector<CodeRef> refs;
};

struct FunctionInfo
{
    std::string name;
    std::vector<CodeRef> refs;
};

class CodeSet
{
  public:
    bool newLayout = true;    // bytecode version above 14
    uint32_t globalCount = 0; // newer "VARI" header
    uint32_t instanceCount = 0;
    uint32_t thirdCount = 0;

    int AddEntry(CodeEntry entry);
    void AddVariable(VariableInfo v) { m_variables.push_back(std::move(v)); }
    void AddFunction(FunctionInfo f) { m_functions.push_back(std::move(f)); }
    size_t EntryCount() const { return m_entries.size(); }

    // "CODE" first: the other two chain their references through its bytes.
    ChunkBuilder& WriteCode(GameDataWriter& w);
    ChunkBuilder& WriteVariables(GameDataWriter& w);
    ChunkBuilder& WriteFunctions(GameDataWriter& w);

    // Where an entry's bytecode block starts in the "CODE" payload (after WriteCode).
    uint32_t BlockStart(int entry) const;

  private:
    uint32_t RefPlace(const CodeRef& r) const;
    void Chain(const std::vector<CodeRef>& refs, uint32_t keepMask);

    std::vector<CodeEntry> m_entries;
    std::vector<VariableInfo> m_variables;
    std::vector<FunctionInfo> m_functions;
    std::vector<uint32_t> m_blockStart;
    ChunkBuilder* m_code = nullptr;
};

// ---- A whole game --------------------------------------------------------------------------

struct GameSetup
{
    GeneralInfo general;
    OptionsInfo options;
    LanguageTable languages;
    CodeSet code;
    // Texts pooled before any other, so they take string indices 0 .. n-1 (what assembled code pushes).
    std::vector<std::string> strings;
    // Fills a chunk in place of the empty list the game otherwise gets (key: the tag's letters).
    std::map<std::string, std::function<void(GameDataWriter&, ChunkBuilder&)>> chunks;
    // Chunks left out of the file (key: the tag's letters).
    std::vector<std::string> omit;
};

// The chunk tags of a game in file order.
const std::vector<std::string>& GameChunkOrder();

// A complete game: every chunk the start-up reads, in file order, the pool in "STRG".
Bytes BuildGame(GameSetup setup);
bool WriteGame(const std::string& path, GameSetup setup);
} // namespace kit
