/*
 * Lays out a complete game data file in memory from plain descriptions of its contents. Each
 * writer appends one chunk to a GameDataWriter and fills it through a ChunkBuilder, leaving a zero
 * word and a fixup wherever a file offset belongs. Finish then writes the pooled strings, settles
 * where the chunks start and patches every fixup, so records can refer to chunks that come later.
 * BuildGame runs the writers in the order of GameChunkOrder, which puts CODE before the VARI and
 * FUNC chunks that thread their references through it. Wrong use of the kit that is detected
 * aborts the process with a message.
 */
#include "kit/Kit_GameData.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kit
{
namespace
{
[[noreturn]] void Misuse(const char* what)
{
    fprintf(stderr, "test kit: %s\n", what);
    abort();
}

void PutU32(Bytes& b, size_t at, uint32_t v)
{
    // memcpy lets `at` be unaligned. The bytes go out in the host's order, so the host has to be
    // little-endian like the file. There is no bounds check here.
    memcpy(b.data() + at, &v, 4);
}
} // namespace

uint32_t TagOf(std::string_view letters)
{
    // The first letter lands in the lowest byte, so the word written little-endian spells the tag
    // in reading order: "GEN8" gives 0x384E4547. Letters after the fourth are ignored, and the
    // uint8_t casts stop a negative char from spreading into the higher bytes.
    if (letters.size() < 4) Misuse("a tag has four letters");
    return uint32_t(uint8_t(letters[0])) | uint32_t(uint8_t(letters[1])) << 8 |
           uint32_t(uint8_t(letters[2])) << 16 | uint32_t(uint8_t(letters[3])) << 24;
}

// ---- ChunkBuilder --------------------------------------------------------------------------

uint32_t ChunkBuilder::Raw(const void* data, size_t size)
{
    // Taken before the insert, so the result is the payload offset of the first new byte. Callers
    // keep such offsets rather than pointers, because the buffer may move when it grows.
    const uint32_t at = Size();
    const auto* p = static_cast<const uint8_t*>(data);
    m_data.insert(m_data.end(), p, p + size);
    return at;
}

uint32_t ChunkBuilder::U8(uint8_t v)
{
    return Raw(&v, 1);
}
uint32_t ChunkBuilder::U16(uint16_t v)
{
    return Raw(&v, 2);
}
uint32_t ChunkBuilder::U32(uint32_t v)
{
    return Raw(&v, 4);
}
uint32_t ChunkBuilder::U64(uint64_t v)
{
    return Raw(&v, 8);
}
uint32_t ChunkBuilder::F32(float v)
{
    return Raw(&v, 4);
}

uint32_t ChunkBuilder::Zeros(size_t count)
{
    const uint32_t at = Size();
    m_data.resize(m_data.size() + count, 0);
    return at;
}

void ChunkBuilder::Align(uint32_t boundary)
{
    // Aligns the offset inside the payload, not the position in the file. The two agree only when
    // the payload itself starts on the boundary, which AlignPayloadInFile arranges for multiples
    // of 4.
    while (m_data.size() % boundary != 0)
        m_data.push_back(0);
}

void ChunkBuilder::SetU32(uint32_t at, uint32_t v)
{
    // Only overwrites bytes that already exist. The sum is done in 64 bits so that an `at` close
    // to 4 GB cannot wrap round and pass the test.
    if (uint64_t(at) + 4 > m_data.size()) Misuse("SetU32 past the end of a chunk");
    PutU32(m_data, at, v);
}

uint32_t ChunkBuilder::GetU32(uint32_t at) const
{
    // Does not check the range: the caller must know that four bytes exist at `at`. A word waiting
    // for a fixup still reads as 0 here.
    uint32_t v;
    memcpy(&v, m_data.data() + at, 4);
    return v;
}

uint32_t ChunkBuilder::StringRef(std::string_view text)
{
    // The zero holds the place until Finish knows where the string lies. The patched value leads
    // to the first character, not to the length word before it. An empty text also gets a pool
    // entry, so a caller that needs a zero word has to test for it first.
    const uint32_t at = U32(0);
    m_writer->m_fixups.push_back({m_index, at, true, m_writer->String(text), {}, 0});
    return at;
}

uint32_t ChunkBuilder::OffsetTo(Place place, int32_t addend)
{
    const uint32_t at = U32(0);
    PatchOffset(at, place, addend);
    return at;
}

void ChunkBuilder::PatchOffset(uint32_t at, Place place, int32_t addend)
{
    // The word at `at` must already have been written, since Finish patches it without a bounds
    // check. Fixups run in the order they were added, so a second one for the same word wins.
    m_writer->m_fixups.push_back({m_index, at, false, 0, place, addend});
}

// ---- GameDataWriter ------------------------------------------------------------------------

ChunkBuilder& GameDataWriter::AddChunk(uint32_t tag)
{
    if (m_finished) Misuse("chunk added to a finished writer");
    // The chunk's index is the number of chunks before it, and a Place refers to a chunk by that
    // index. Holding each builder through a unique_ptr keeps its address fixed while the vector
    // grows, so references handed out earlier stay valid.
    m_chunks.push_back(std::unique_ptr<ChunkBuilder>(new ChunkBuilder(this, int(m_chunks.size()), tag)));
    return *m_chunks.back();
}

ChunkBuilder& GameDataWriter::AddListChunk(uint32_t tag, uint32_t count)
{
    ChunkBuilder& c = AddChunk(tag);
    c.U32(count);
    // One zero slot for each record. A slot that never goes through ListRecord stays 0, which is
    // how the writers below leave out an empty record without moving the others.
    c.Zeros(size_t(count) * 4);
    return c;
}

void GameDataWriter::ListRecord(ChunkBuilder& list, uint32_t slot, Place record)
{
    // The first word of a list chunk is its count, so slot 2 lies at payload offset 4 + 4 * 2 =
    // 12.
    if (slot >= list.GetU32(0)) Misuse("list slot out of range");
    list.PatchOffset(4 + 4 * slot, record);
}

void GameDataWriter::AddStringChunk()
{
    if (m_stringChunk >= 0) Misuse("two string chunks");
    // Only fixes the chunk's position in the file. Finish fills it in, so chunks added afterwards
    // can still pool new strings.
    m_stringChunk = AddChunk(Tag("STRG")).Index();
}

uint32_t GameDataWriter::String(std::string_view text)
{
    // A text seen before returns its first index, so each distinct text is stored once and indexes
    // follow the order of first use.
    auto found = m_stringIndex.find(text);
    if (found != m_stringIndex.end()) return found->second;
    const uint32_t index = uint32_t(m_strings.size());
    m_strings.emplace_back(text);
    m_stringIndex.emplace(std::string(text), index);
    return index;
}

ChunkBuilder* GameDataWriter::FindChunk(uint32_t tag)
{
    // Returns the first match in file order when two chunks share a tag, and null when there is
    // none.
    for (auto& c : m_chunks)
        if (c->Tag() == tag) return c.get();
    return nullptr;
}

void GameDataWriter::BuildStringChunk(ChunkBuilder& strg)
{
    // Layout: the count, a table of offsets, then for each string a length word, its characters
    // and a closing zero byte. With two strings and "abc" first, its length is at payload offset
    // 12, its characters at 16 to 18, the zero at 19 and the next record at 20.
    strg.U32(uint32_t(m_strings.size()));
    const uint32_t list = strg.Zeros(m_strings.size() * 4);
    m_stringText.clear();
    for (size_t i = 0; i < m_strings.size(); ++i)
    {
        strg.Align(4);
        const uint32_t at = strg.U32(uint32_t(m_strings[i].size()));
        strg.Raw(m_strings[i].data(), m_strings[i].size());
        strg.U8(0);
        // Two addresses are kept for a string: references from other chunks use the characters at
        // `at` + 4, while the table in this chunk points to the length word.
        m_stringText.push_back(at + 4);
        strg.PatchOffset(list + 4 * uint32_t(i), strg.At(at));
    }
    strg.Align(4);
}

uint32_t GameDataWriter::OffsetOf(Place place) const
{
    // The chunk starts are known only after Finish, so asking earlier aborts.
    if (!m_finished || place.chunk < 0 || size_t(place.chunk) >= m_chunkStart.size())
        Misuse("OffsetOf before Finish or of no chunk");
    return m_chunkStart[size_t(place.chunk)] + place.at;
}

Bytes GameDataWriter::Finish()
{
    // A writer can be finished once. The order inside matters: the string chunk must have its full
    // size before padding and chunk starts are worked out, and all chunk starts must be known
    // before any fixup is resolved.
    if (m_finished) Misuse("writer finished twice");
    if (m_stringChunk < 0) AddStringChunk();
    BuildStringChunk(*m_chunks[size_t(m_stringChunk)]);
    // Set only now, because AddStringChunk goes through AddChunk, which refuses a finished writer.
    m_finished = true;

    // Puts a chunk's payload on a multiple of 4 by growing the chunk before it. If that one is
    // first and holds 5 bytes, this header starts at 8 + 8 + 5 = 21 and the payload at 29, so 3
    // zeros move it to 32. Going upwards lets each sum include the padding already added. Chunk 0
    // needs none, as its payload starts at 16.
    for (size_t i = 1; i < m_chunks.size(); ++i)
        if (m_chunks[i]->m_alignInFile)
        {
            uint64_t start = 8;
            for (size_t j = 0; j < i; ++j)
                start += 8 + m_chunks[j]->Size();
            m_chunks[i - 1]->Zeros(size_t((4 - (start + 8) % 4) % 4));
        }
    // Kept in 64 bits so that the size test after the loop sees the true total even when the
    // 32-bit starts have wrapped.
    uint64_t at = 8;
    for (auto& c : m_chunks)
    {
        // The start of the payload, past the 8-byte tag and length, since Place offsets count from
        // there.
        m_chunkStart.push_back(uint32_t(at + 8));
        at += 8 + c->Size();
    }
    if (at > 0xFFFFFFFFu) Misuse("game data larger than 4 GB");

    for (const Fixup& f : m_fixups)
    {
        uint32_t target;
        if (f.toString)
            target = m_chunkStart[size_t(m_stringChunk)] + m_stringText[f.string];
        else
        {
            if (f.place.chunk < 0 || size_t(f.place.chunk) >= m_chunks.size()) Misuse("offset to no chunk");
            // Signed 64-bit arithmetic lets a negative addend point before the place.
            target = uint32_t(int64_t(m_chunkStart[size_t(f.place.chunk)]) + f.place.at + f.addend);
        }
        PutU32(m_chunks[size_t(f.chunk)]->Data(), f.at, target);
    }

    Bytes file;
    file.reserve(size_t(at));
    const char form[4] = {'F', 'O', 'R', 'M'};
    file.insert(file.end(), form, form + 4);
    file.resize(8);
    // The outer length leaves out the 8 bytes of its own header.
    PutU32(file, 4, uint32_t(at - 8));
    for (auto& c : m_chunks)
    {
        const size_t head = file.size();
        file.resize(head + 8);
        PutU32(file, head, c->Tag());
        PutU32(file, head + 4, c->Size());
        file.insert(file.end(), c->Data().begin(), c->Data().end());
    }
    return file;
}

bool WriteFile(const std::string& path, const Bytes& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    // An empty file has no data pointer to hand fwrite.
    const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose runs first so that the file is closed even after a short write. Its result counts
    // too, because buffered bytes may fail to reach the disk only then.
    return fclose(f) == 0 && ok;
}

// ---- Header --------------------------------------------------------------------------------

uint32_t RoomOrderOffset(int version)
{
    // Each step equals the size of the fields WriteGeneral adds for that version: 100 for versions
    // 8 and 9, 104 once the display name is there, 112 with the next 8 bytes, and so on up to 128.
    // Change both together, or the check in WriteGeneral aborts.
    if (version >= 14) return 128;
    switch (version)
    {
    case 10:
        return 104;
    case 11:
        return 112;
    case 12:
        return 120;
    case 13:
        return 124;
    default:
        return version <= 7 ? 44 : 100;
    }
}

ChunkBuilder& WriteGeneral(GameDataWriter& w, const GeneralInfo& info, uint32_t tag)
{
    ChunkBuilder& c = w.AddChunk(tag);
    const int v = info.bytecodeVersion;
    const uint32_t roomOrderAt = RoomOrderOffset(v);
    // The condition covers the whole `||`: a zero debugOff goes out as 0 only when debuggerOn is
    // set and otherwise becomes 1, while a nonzero value is written as it is.
    c.U8(info.debugOff != 0 || info.debuggerOn ? info.debugOff : 1);
    c.U8(info.bytecodeVersion);
    c.Zeros(6);
    c.StringRef(info.configName); // 8
    c.I32(info.lastInstanceId);   // 12
    c.I32(info.lastTileId);       // 16
    c.I32(info.gameId);           // 20
    c.Raw(info.identifier, 16);   // 24
    c.StringRef(info.gameName);   // 40
    // False for versions up to 7, whose header goes straight from the game name to the room order.
    if (roomOrderAt > 44)
    {
        c.I32(info.majorVersion);                   // 44
        c.Zeros(12);                                // 48
        c.I32(info.windowWidth);                    // 60
        c.I32(info.windowHeight);                   // 64
        c.U32(info.windowFlags);                    // 68
        c.Zeros(28);                                // 72 .. 99
        if (v >= 10) c.StringRef(info.displayName); // 100
        if (v >= 11) c.Zeros(8);                    // 104
        if (v >= 12) c.U64(info.featureMask);       // 112
        if (v >= 13) c.Zeros(4);                    // 120
        if (v >= 14) c.I32(info.debuggerPort);      // 124
    }
    if (c.Size() != roomOrderAt) Misuse("header layout does not meet the room order");
    // A game always has a first room; an empty order is written only when asked for (the load refuses it).
    std::vector<uint32_t> order = info.roomOrder;
    if (order.empty() && !info.emptyRoomOrder) order.push_back(0);
    c.U32(uint32_t(order.size()));
    for (uint32_t room : order)
        c.U32(room);
    // These fields come after the room order, so their offset depends on how many rooms it lists.
    if (v >= 14 && info.majorVersion > 1)
    {
        c.Zeros(40);
        c.F32(info.gameSpeed);
    }
    return c;
}

// ---- Options and languages -----------------------------------------------------------------

ChunkBuilder& WriteOptions(GameDataWriter& w, const OptionsInfo& info)
{
    ChunkBuilder& c = w.AddChunk(Tag("OPTN"));
    c.U32(0x80000000u);
    c.U32(2);
    c.U64(info.bits);
    c.I32(info.value6);
    c.I32(info.windowColour);
    c.Zeros(12);
    c.I32(info.value11);
    c.I32(info.value18);
    c.Zeros(8);
    // No text means a zero word here, while the constants below always get string references, even
    // for an empty name or value.
    if (info.string21.empty())
        c.U32(0);
    else
        c.StringRef(info.string21);
    c.I32(info.value23);
    c.U32(uint32_t(info.constants.size()));
    for (const auto& [name, value] : info.constants)
    {
        c.StringRef(name);
        c.StringRef(value);
    }
    return c;
}

ChunkBuilder& WriteLanguages(GameDataWriter& w, const LanguageTable& table)
{
    ChunkBuilder& c = w.AddChunk(Tag("LANG"));
    // The counts go out as languages first, then entries, although the entry names are written
    // before the languages.
    c.U32(1);
    c.U32(uint32_t(table.languages.size()));
    c.U32(uint32_t(table.entries.size()));
    for (const std::string& e : table.entries)
        c.StringRef(e);
    for (const LanguageInfo& l : table.languages)
    {
        // The file holds no text count per language, so one text too many or too few would shift
        // everything read after it. Texts match entries by position.
        if (l.texts.size() != table.entries.size()) Misuse("a language needs one text per entry");
        c.StringRef(l.name);
        c.StringRef(l.region);
        for (const std::string& t : l.texts)
            c.StringRef(t);
    }
    return c;
}

// ---- Code ----------------------------------------------------------------------------------

int CodeSet::AddEntry(CodeEntry entry)
{
    // With parents first, a single pass in index order finds a parent's m_blockStart already set.
    // The next check reads newLayout, so it must be on before an entry with a parent is added.
    if (entry.parent >= int(m_entries.size())) Misuse("a code entry's parent must come first");
    if (entry.parent >= 0 && !newLayout) Misuse("shared code blocks need the newer layout");
    m_entries.push_back(std::move(entry));
    return int(m_entries.size()) - 1;
}

uint32_t CodeSet::BlockStart(int entry) const
{
    // Valid once WriteCode has run; before that m_blockStart is empty and any index aborts. For an
    // entry with a parent, the result is its own start inside the parent's block.
    if (entry < 0 || size_t(entry) >= m_blockStart.size()) Misuse("no such code entry");
    return m_blockStart[size_t(entry)];
}

ChunkBuilder& CodeSet::WriteCode(GameDataWriter& w)
{
    ChunkBuilder& c = w.AddListChunk(Tag("CODE"), uint32_t(m_entries.size()));
    // Kept so that WriteVariables and WriteFunctions can rewrite operands in this chunk. The
    // writer owns the chunk and must outlive those calls.
    m_code = &c;
    m_blockStart.assign(m_entries.size(), 0);
    // In the older layout the bytecode follows its own name and length directly. Locals, arguments
    // and flags are not written.
    if (!newLayout)
    {
        for (size_t i = 0; i < m_entries.size(); ++i)
        {
            const CodeEntry& e = m_entries[i];
            w.ListRecord(c, uint32_t(i), c.Here());
            c.StringRef(e.name);
            c.U32(uint32_t(e.bytecode.size()));
            m_blockStart[i] = c.Raw(e.bytecode.data(), e.bytecode.size());
        }
        return c;
    }

    // The newer layout takes three passes: fixed 20-byte records, then the bytecode blocks, then
    // the words that link them, since no block position is known during the first pass.
    std::vector<uint32_t> entryAt(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i)
    {
        const CodeEntry& e = m_entries[i];
        const CodeEntry& owner = e.parent >= 0 ? m_entries[size_t(e.parent)] : e;
        entryAt[i] = c.Size();
        w.ListRecord(c, uint32_t(i), c.Here());
        c.StringRef(e.name);
        // An entry with a parent gives the length of the parent's whole block, not of its own
        // share; the last word of the record says where in the block it starts.
        c.U32(uint32_t(owner.bytecode.size()));
        c.U16(e.locals);
        // Arguments take the low 13 bits and flags the top 3: 2 arguments with flags 4 give
        // 0x8002.
        c.U16(uint16_t((e.arguments & 0x1FFF) | (uint16_t(e.flags & 7) << 13)));
        c.I32(0); // patched below: from byte 12 of the entry to its block
        c.U32(e.parent >= 0 ? e.offsetInParent : 0);
    }
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].parent < 0)
        {
            // Only entries without a parent add bytes. The bytecode field of one with a parent is
            // never written, as its code is part of the parent's block.
            c.Align(4);
            m_blockStart[i] = c.Raw(m_entries[i].bytecode.data(), m_entries[i].bytecode.size());
        }
    for (size_t i = 0; i < m_entries.size(); ++i)
    {
        const int parent = m_entries[i].parent;
        if (parent >= 0) m_blockStart[i] = m_blockStart[size_t(parent)] + m_entries[i].offsetInParent;
        const uint32_t block = m_blockStart[size_t(parent >= 0 ? parent : int(i))];
        // The word holds the distance from itself to the block, so it needs no fixup. With a
        // single entry, the record starts at 8, the word sits at 20 and the block at 28, which
        // stores 8. An entry with a parent points to the start of the parent's block.
        c.SetU32(entryAt[i] + 12, uint32_t(int32_t(block) - int32_t(entryAt[i] + 12)));
    }
    return c;
}

uint32_t CodeSet::RefPlace(const CodeRef& r) const
{
    // Turns a reference, counted from the start of its entry, into a payload offset in the CODE
    // chunk. It relies on m_blockStart, so WriteCode must have run.
    if (r.entry < 0 || size_t(r.entry) >= m_entries.size()) Misuse("reference to no code entry");
    const int owner = m_entries[size_t(r.entry)].parent >= 0 ? m_entries[size_t(r.entry)].parent : r.entry;
    const uint32_t place = m_blockStart[size_t(r.entry)] + r.at;
    const uint32_t blockEnd =
        m_blockStart[size_t(owner)] + uint32_t(m_entries[size_t(owner)].bytecode.size());
    // An instruction word and its operand take 8 bytes, and both must lie in the block that owns
    // the code; Chain would otherwise overwrite whatever follows it.
    if (uint64_t(place) + 8 > blockEnd)
        Misuse("a referring instruction needs its operand word inside the bytecode");
    return place;
}

// Each referring instruction's operand holds the distance to the next one; bits outside the
// distance field keep what the bytecode had.
void CodeSet::Chain(const std::vector<CodeRef>& refs, uint32_t keepMask)
{
    // References at payload offsets 100, 120 and 160 get the distances 20, 40 and 0, the last one
    // ending the chain. The chain follows the order of `refs`; a step backwards is stored as a
    // negative distance cut to the field's width.
    for (size_t k = 0; k < refs.size(); ++k)
    {
        const uint32_t here = RefPlace(refs[k]);
        const int64_t distance = k + 1 < refs.size() ? int64_t(RefPlace(refs[k + 1])) - here : 0;
        const uint32_t old = m_code->GetU32(here + 4);
        m_code->SetU32(here + 4, (old & keepMask) | (uint32_t(distance) & ~keepMask));
    }
}

ChunkBuilder& CodeSet::WriteVariables(GameDataWriter& w)
{
    // The references can only be placed once the code blocks have their positions, hence the abort
    // when CODE has not been written.
    if (m_code == nullptr && !m_variables.empty()) Misuse("write CODE before VARI");
    ChunkBuilder& c = w.AddChunk(Tag("VARI"));
    if (newLayout)
    {
        c.U32(globalCount);
        c.U32(instanceCount);
        c.U32(thirdCount);
    }
    for (const VariableInfo& v : m_variables)
    {
        c.StringRef(v.name);
        if (newLayout)
        {
            c.I32(v.instanceType);
            c.I32(v.kind);
        }
        c.U32(uint32_t(v.refs.size()));
        if (v.refs.empty())
            c.U32(0);
        else
            c.OffsetTo(m_code->At(RefPlace(v.refs.front())));
        // The distance has 28 bits in the newer layout and 29 in the older one; the bits above it
        // stay as assembled. This rewrites the CODE chunk in place, which works at any time before
        // Finish copies it out. The offset above leads to the first referring instruction, not to
        // its operand.
        Chain(v.refs, newLayout ? 0xF0000000u : 0xE0000000u);
    }
    return c;
}

ChunkBuilder& CodeSet::WriteFunctions(GameDataWriter& w)
{
    if (m_code == nullptr && !m_functions.empty()) Misuse("write CODE before FUNC");
    ChunkBuilder& c = w.AddChunk(Tag("FUNC"));
    // The older layout has no count, so records start at the first byte of the chunk.
    if (newLayout) c.U32(uint32_t(m_functions.size()));
    for (const FunctionInfo& f : m_functions)
    {
        c.StringRef(f.name);
        c.U32(uint32_t(f.refs.size()));
        if (f.refs.empty())
            c.U32(0);
        else
            c.OffsetTo(m_code->At(RefPlace(f.refs.front())));
        // With no bits kept, the whole operand word becomes the distance, unlike a variable's
        // operand.
        Chain(f.refs, 0);
    }
    if (newLayout)
    {
        // The code-locals table: per code entry its local names.
        c.U32(uint32_t(m_entries.size()));
        for (const CodeEntry& e : m_entries)
        {
            // The number of locals comes before the entry's name, and an entry without locals
            // still gets its two words.
            c.U32(uint32_t(e.localNames.size()));
            c.StringRef(e.name);
            for (size_t i = 0; i < e.localNames.size(); ++i)
            {
                c.U32(uint32_t(i));
                c.StringRef(e.localNames[i]);
            }
        }
    }
    return c;
}

// ---- Texture pages and textures -----------------------------------------------------------

ChunkBuilder& WriteTexturePages(GameDataWriter& w, const std::vector<TexturePageInfo>& pages)
{
    const uint32_t count = uint32_t(pages.size());
    ChunkBuilder& c = w.AddListChunk(Tag("TPAG"), count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const TexturePageInfo& p = pages[i];
        const uint32_t at = c.Size();
        // Sprites, fonts and others compute a page's address with TexturePageRecordAt, often
        // before this chunk exists. The check ties that formula to what is really written: records
        // of eleven 16-bit values, 22 bytes each, right after the slots. With two pages they start
        // at 12 and 34.
        if (at != TexturePageRecordAt(count, i)) Misuse("TPAG record out of place");
        for (int16_t v : {p.x, p.y, p.w, p.h, p.xOffset, p.yOffset, p.cropWidth, p.cropHeight, p.originalWidth,
                          p.originalHeight, p.page})
            c.U16(uint16_t(v));
        w.ListRecord(c, i, c.At(at));
    }
    return c;
}

ChunkBuilder& WriteTextures(GameDataWriter& w, const std::vector<TextureInfo>& textures)
{
    const uint32_t count = uint32_t(textures.size());
    ChunkBuilder& c = w.AddListChunk(Tag("TXTR"), count);
    // All the headers come first and the image data after them, so each header's data word is
    // remembered here and patched in the second loop.
    std::vector<uint32_t> dataFields;
    for (uint32_t i = 0; i < count; ++i)
    {
        w.ListRecord(c, i, c.Here());
        c.U32(textures[i].flags);
        c.U32(textures[i].mipLevels);
        c.U32(uint32_t(textures[i].data.size()));
        dataFields.push_back(c.U32(0));
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        // A texture without data keeps a zero offset next to its zero size.
        if (textures[i].data.empty()) continue;
        // The boundary counts from the start of the payload. With one texture the header ends at
        // 24, so its data starts at 32.
        c.Align(16);
        c.PatchOffset(dataFields[i], c.Here());
        c.Raw(textures[i].data.data(), textures[i].data.size());
    }
    return c;
}

// ---- Sprites and fonts ---------------------------------------------------------------------

Place TexturePagePlace(int tpagChunk, uint32_t pageCount, int32_t i)
{
    // Names a record by chunk index alone, so the page chunk need not be written yet. Callers
    // handle a negative page themselves. If the page chunk is left out, its index is -1 and Finish
    // aborts on the fixup.
    return {tpagChunk, TexturePageRecordAt(pageCount, uint32_t(i))};
}

// The 40-byte block after the record, its offset patched into the record's field.
static void WriteNineSlice(ChunkBuilder& c, uint32_t field, const SpriteInfo& s)
{
    // Called after the sprite's shape, or its frames and masks, because those follow the record
    // without offsets and nothing may come between them.
    c.Align(4);
    c.PatchOffset(field, c.Here());
    for (int32_t v : {s.sliceLeft, s.sliceTop, s.sliceRight, s.sliceBottom})
        c.I32(v);
    c.U32(s.sliceEnabled ? 1 : 0);
    for (int32_t m : s.sliceModes)
        c.I32(m);
}

ChunkBuilder& WriteSprites(GameDataWriter& w, const std::vector<SpriteInfo>& sprites, bool dataVersion2,
                           int tpagChunk, uint32_t pageCount)
{
    const uint32_t count = uint32_t(sprites.size());
    ChunkBuilder& c = w.AddListChunk(Tag("SPRT"), count);
    // WriteTrackRecord aligns by payload offset, so one embedded sequence is enough to require
    // that the payload starts on a multiple of 4 in the file.
    for (const SpriteInfo& s : sprites)
        if (s.hasSequence) c.AlignPayloadInFile();
    for (uint32_t i = 0; i < count; ++i)
    {
        const SpriteInfo& s = sprites[i];
        if (s.empty) continue;
        c.Align(4);
        w.ListRecord(c, i, c.Here());
        c.StringRef(s.name);
        // The box is written as left, right, bottom, top; keep this order.
        for (int32_t v : {s.width, s.height, s.bboxLeft, s.bboxRight, s.bboxBottom, s.bboxTop})
            c.I32(v);
        c.U32(s.transparent);
        c.U32(s.smooth);
        c.U32(s.preload);
        c.I32(s.bboxMode);
        c.I32(s.collisionKind);
        c.I32(s.xorig);
        c.I32(s.yorig);
        const int32_t frames = int32_t(s.frames.size());
        uint32_t sliceField = 0, sequenceField = 0;
        // Both checks guard the fields below: without the right versions sequenceField or
        // sliceField stays 0, and patching offset 0 would overwrite the list's count.
        if (s.hasSequence && (!s.extended || s.recordVersion < 2 || !dataVersion2))
            Misuse("an embedded sequence needs a version-2 record in a version-2 game");
        if (s.nineSlice && (!s.extended || s.recordVersion < 3 || !dataVersion2))
            Misuse("nine-slice settings need a version-3 record in a version-2 game");
        if (s.extended)
        {
            // -1 stands where a plain record has its frame count, a value no count can take, so
            // the two forms can be told apart.
            c.I32(-1);
            c.I32(s.recordVersion);
            c.I32(s.kind);
            if (dataVersion2)
            {
                c.F32(s.speed);
                c.I32(s.speedType);
                // The sequence word comes before the nine-slice word, and both before the frame
                // count. They stay 0 when the sprite has neither.
                if (s.recordVersion >= 2) sequenceField = c.U32(0);
                if (s.recordVersion >= 3) sliceField = c.U32(0);
                if (s.kind == 0) c.I32(frames);
            }
        }
        else
        {
            // Three frames are written as the single word 3, or as 0 followed by 3 when countWord
            // is set.
            c.I32(s.countWord ? 0 : frames);
            if (s.countWord) c.I32(frames);
        }
        if (s.kind == 2) c.Raw(s.skeletonBody.data(), s.skeletonBody.size());
        if (s.kind == 1)
        {
            c.I32(s.vectorVersion);
            // Page references exist only from vector version 8; before that the shape data follows
            // the version word directly.
            if (s.vectorVersion >= 8)
            {
                c.U32(uint32_t(s.vectorPages.size()));
                for (int32_t p : s.vectorPages)
                    p < 0 ? c.U32(0) : c.OffsetTo(TexturePagePlace(tpagChunk, pageCount, p));
            }
            c.Raw(s.shapeBlob.data(), s.shapeBlob.size());
            if (s.nineSlice) WriteNineSlice(c, sliceField, s);
        }
        // Kinds other than 0 end here, without frame offsets or masks.
        if (s.kind != 0) continue;
        // Extended bitmap records of version-1 games have no frame words.
        if (s.extended && !dataVersion2 && !s.frames.empty()) Misuse("extended sprite frames need a version-2 game");
        for (int32_t f : s.frames)
            f < 0 ? c.U32(0) : c.OffsetTo(TexturePagePlace(tpagChunk, pageCount, f));
        // Only the number of masks is written, not their lengths, so each mask must have the size
        // the reader works out for itself.
        c.I32(int32_t(s.masks.size()));
        for (const Bytes& m : s.masks)
            c.Raw(m.data(), m.size());
        if (s.nineSlice) WriteNineSlice(c, sliceField, s);
        // The sequence goes last, since its length varies, and the record finds it through the
        // word reserved earlier.
        if (s.hasSequence)
        {
            c.Align(4);
            c.PatchOffset(sequenceField, c.Here());
            WriteSequenceRecord(c, s.sequence);
        }
    }
    return c;
}

ChunkBuilder& WritePaths(GameDataWriter& w, const std::vector<PathInfo>& paths)
{
    const uint32_t count = uint32_t(paths.size());
    ChunkBuilder& c = w.AddListChunk(Tag("PATH"), count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const PathInfo& p = paths[i];
        if (p.empty) continue;
        c.Align(4);
        w.ListRecord(c, i, c.Here());
        c.StringRef(p.name);
        c.I32(p.kind);
        c.U32(p.closed ? 1 : 0);
        c.I32(p.precision);
        c.U32(uint32_t(p.points.size()));
        // Points are stored inline, 12 bytes each, so the count before them is enough to step over
        // a path.
        for (const PathPointInfo& pt : p.points)
        {
            c.F32(pt.x);
            c.F32(pt.y);
            c.F32(pt.speed);
        }
    }
    return c;
}

ChunkBuilder& WriteTimeLines(GameDataWriter& w, const std::vector<TimeLineInfo>& timelines)
{
    const uint32_t count = uint32_t(timelines.size());
    ChunkBuilder& c = w.AddListChunk(Tag("TMLN"), count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const TimeLineInfo& t = timelines[i];
        if (t.empty) continue;
        c.Align(4);
        w.ListRecord(c, i, c.Here());
        c.StringRef(t.name);
        c.U32(uint32_t(t.moments.size()));
        // The moments form one unbroken table of time and offset pairs. Their action lists come
        // after it, so the offset words are remembered and patched in the second loop.
        std::vector<uint32_t> fields;
        for (const TimeLineMomentInfo& m : t.moments)
        {
            c.I32(m.time);
            fields.push_back(c.U32(0));
        }
        // Each moment's action list, as object events hold them: only word 8 of the action is read.
        for (size_t k = 0; k < t.moments.size(); ++k)
        {
            c.PatchOffset(fields[k], c.Here());
            // A negative code index writes a list of no actions. The moment keeps its time and a
            // valid offset.
            if (t.moments[k].code < 0)
            {
                c.U32(0);
                continue;
            }
            c.U32(1);
            const uint32_t action = c.U32(0);
            // The list's only slot points to the action right behind it: eight zero words, then
            // the code index at byte 32.
            c.PatchOffset(action, c.Here());
            for (int wd = 0; wd < 8; ++wd)
                c.U32(0);
            c.I32(t.moments[k].code);
        }
    }
    return c;
}

ChunkBuilder& WriteFonts(GameDataWriter& w, const std::vector<FontInfo>& fonts, int formatVersion, int tpagChunk,
                         uint32_t pageCount)
{
    const uint32_t count = uint32_t(fonts.size());
    ChunkBuilder& c = w.AddListChunk(Tag("FONT"), count);
    // Above version 16 the size is a float and two ascender words are added. At 16 and below the
    // size is cut to a whole number, so 12.5 is stored as 12.
    const bool newer = formatVersion > 16;
    for (uint32_t i = 0; i < count; ++i)
    {
        const FontInfo& f = fonts[i];
        if (f.empty) continue;
        c.Align(4);
        w.ListRecord(c, i, c.Here());
        c.StringRef(f.name);
        f.family.empty() ? c.U32(0) : c.StringRef(f.family);
        newer ? c.F32(f.size) : c.I32(int32_t(f.size));
        c.U32(f.bold);
        c.U32(f.italic);
        c.U32(f.range);
        c.I32(f.last);
        f.page < 0 ? c.U32(0) : c.OffsetTo(TexturePagePlace(tpagChunk, pageCount, f.page));
        c.F32(f.xscale);
        c.F32(f.yscale);
        if (newer)
        {
            c.I32(f.ascenderOffset);
            c.I32(f.ascender);
        }
        c.U32(uint32_t(f.glyphs.size()));
        std::vector<uint32_t> fields;
        // A glyph's length depends on its kerning pairs, so the glyphs are found through this
        // table of offsets, reserved in full before the first of them.
        for (size_t g = 0; g < f.glyphs.size(); ++g)
            fields.push_back(c.U32(0));
        for (size_t g = 0; g < f.glyphs.size(); ++g)
        {
            const FontGlyphInfo& gl = f.glyphs[g];
            c.Align(4);
            c.PatchOffset(fields[g], c.Here());
            c.U16(gl.ch);
            for (int16_t v : {gl.x, gl.y, gl.w, gl.h, gl.shift, gl.offset})
                c.U16(uint16_t(v));
            // Kerning pairs follow the 16-byte glyph inline, 4 bytes each, after this count.
            c.U16(uint16_t(gl.kerning.size()));
            for (const auto& k : gl.kerning)
            {
                c.U16(uint16_t(k.first));
                c.U16(uint16_t(k.second));
            }
        }
    }
    return c;
}

// ---- A whole game --------------------------------------------------------------------------

const std::vector<std::string>& GameChunkOrder()
{
    // Header first; extensions and scripts before "FUNC", which looks their names up; texture
    // pages before the textures that remap them.
    static const std::vector<std::string> order = {
        "GEN8", "OPTN", "LANG", "EXTN", "SOND", "AGRP", "SPRT", "BGND", "PATH", "SCPT", "GLOB", "SHDR",
        "FONT", "TMLN", "OBJT", "ROOM", "TPAG", "CODE", "VARI", "FUNC", "STRG", "TXTR", "AUDO"};
    return order;
}

namespace
{
// The index a tag's chunk takes in the file BuildGame writes (every tag not left out adds one).
int KitChunkIndex(const GameSetup& setup, const std::string& tag)
{
    // With nothing omitted TPAG gets 16; leaving out LANG makes it 15. This holds as long as each
    // tag before the wanted one adds exactly one chunk, so a custom writer must not add more ahead
    // of TPAG. An omitted tag gives -1.
    int index = 0;
    for (const std::string& t : GameChunkOrder())
    {
        if (std::find(setup.omit.begin(), setup.omit.end(), t) != setup.omit.end()) continue;
        if (t == tag) return index;
        ++index;
    }
    return -1;
}
} // namespace

// Takes the setup by value, because PrepareRooms and the choice of code layout change it and the
// caller's copy has to stay as it was.
Bytes BuildGame(GameSetup setup)
{
    PrepareRooms(setup);
    GameDataWriter w;
    // Pooled before anything else, so distinct texts in this list get the indexes 0, 1, 2 and so
    // on, whatever the chunks add later.
    for (const std::string& text : setup.strings) w.String(text);
    // Replaces whatever the caller set: the layout follows from the bytecode version, and all
    // three code chunks must agree on it.
    setup.code.newLayout = setup.general.bytecodeVersion > 14;
    for (const std::string& tagText : GameChunkOrder())
    {
        if (std::find(setup.omit.begin(), setup.omit.end(), tagText) != setup.omit.end()) continue;
        const uint32_t tag = TagOf(tagText);
        if (tagText == "STRG")
        {
            // Reached before custom writers are looked up, so an entry for STRG in setup.chunks
            // has no effect.
            w.AddStringChunk();
            continue;
        }
        // A custom writer takes the place of the built-in one and receives a chunk that is already
        // added and still empty.
        auto custom = setup.chunks.find(tagText);
        if (custom != setup.chunks.end())
        {
            ChunkBuilder& c = w.AddChunk(tag);
            custom->second(w, c);
            continue;
        }
        if (tagText == "GEN8")
            WriteGeneral(w, setup.general);
        else if (tagText == "OPTN")
            WriteOptions(w, setup.options);
        else if (tagText == "LANG")
            WriteLanguages(w, setup.languages);
        else if (tagText == "CODE")
            setup.code.WriteCode(w);
        else if (tagText == "VARI")
            setup.code.WriteVariables(w);
        else if (tagText == "FUNC")
            setup.code.WriteFunctions(w);
        else if (tagText == "TPAG")
            WriteTexturePages(w, setup.texturePages);
        else if (tagText == "SPRT")
            WriteSprites(w, setup.sprites, setup.general.majorVersion > 1, KitChunkIndex(setup, "TPAG"),
                         uint32_t(setup.texturePages.size()));
        else if (tagText == "FONT")
            WriteFonts(w, setup.fonts, setup.general.bytecodeVersion, KitChunkIndex(setup, "TPAG"),
                       uint32_t(setup.texturePages.size()));
        else if (tagText == "TXTR")
        {
            // These two extra chunks have no tag in GameChunkOrder, so KitChunkIndex does not
            // count them. Written here, after TPAG, they leave the index it returned for that
            // chunk correct.
            if (!setup.embeddedImages.empty())
                WriteEmbeddedImages(w, setup.embeddedImages, KitChunkIndex(setup, "TPAG"),
                                    uint32_t(setup.texturePages.size()));
            if (!setup.textureGroups.empty()) WriteTextureGroups(w, setup.textureGroups);
            WriteTextures(w, setup.textures);
        }
        else if (tagText == "SHDR")
            WriteShaders(w, setup.shaders);
        else if (tagText == "BGND")
            WriteBackgrounds(w, setup.backgrounds, setup.general.majorVersion > 1, KitChunkIndex(setup, "TPAG"),
                             uint32_t(setup.texturePages.size()));
        else if (tagText == "ROOM")
            WriteRooms(w, w.AddChunk(tag), setup.rooms, nullptr);
        else if (tagText == "OBJT")
            WriteObjects(w, w.AddChunk(tag), setup.objects, setup.general.bytecodeVersion);
        else if (tagText == "SCPT")
            WriteScripts(w, setup.scripts);
        else if (tagText == "GLOB")
            WriteGlobalInits(w, setup.globalInits);
        else if (tagText == "EXTN")
            WriteExtensions(w, setup.extensions);
        else if (tagText == "PATH")
            WritePaths(w, setup.paths);
        else if (tagText == "TMLN")
            WriteTimeLines(w, setup.timelines);
        else if (tagText == "SOND")
            WriteSounds(w, setup.sounds);
        else if (tagText == "AUDO")
            WriteAudio(w, setup.audio);
        else if (tagText == "AGRP")
            WriteAudioGroups(w, setup.audioGroups);
        else
            w.AddListChunk(tag);
    }
    // Last, so that no other chunk's index moves.
    if (!setup.gameEndScripts.empty()) WriteCodeList(w, Tag("GMEN"), setup.gameEndScripts);
    // The test chooses the order of these chunks. A tag with neither a custom writer nor data of
    // its own adds nothing.
    for (const std::string& tagText : setup.lateOrder)
    {
        auto custom = setup.chunks.find(tagText);
        if (custom != setup.chunks.end())
        {
            ChunkBuilder& c = w.AddChunk(TagOf(tagText));
            // Requested before the writer fills the chunk; the padding itself goes into the chunk
            // before it, during Finish.
            c.AlignPayloadInFile();
            custom->second(w, c);
        }
        else if (tagText == "SEQN" && !setup.sequences.empty())
            WriteSequences(w, setup.sequences);
        else if (tagText == "ACRV" && !setup.curves.empty())
            WriteAnimCurves(w, setup.curves);
        else if (tagText == "TAGS" && setup.hasTags)
            WriteTags(w, setup.tags);
    }
    if (!setup.effects.empty()) WriteEffects(w, setup.effects);
    return w.Finish();
}

ChunkBuilder& WriteEffects(GameDataWriter& w, const std::vector<EffectInfo>& effects)
{
    ChunkBuilder& c = w.AddChunk(Tag("FEDS"));
    c.U32(1);
    c.U32(uint32_t(effects.size()));
    const uint32_t table = c.Zeros(effects.size() * 4);
    for (size_t i = 0; i < effects.size(); ++i)
    {
        const EffectInfo& e = effects[i];
        c.PatchOffset(table + 4 * uint32_t(i), c.Here());
        // noName gives a zero word, while an empty name without the flag still refers to a pooled
        // empty text, so a test can produce either case. The text below works the same way.
        if (e.noName)
            c.U32(0);
        else
            c.StringRef(e.name);
        if (e.noText)
            c.U32(0);
        else
            c.StringRef(e.text);
    }
    return c;
}

ChunkBuilder& WriteShaders(GameDataWriter& w, const std::vector<ShaderInfo>& shaders)
{
    const uint32_t count = uint32_t(shaders.size());
    ChunkBuilder& c = w.AddListChunk(Tag("SHDR"), count);
    auto text = [&](const std::string& t) {
        if (t.empty())
            c.U32(0);
        else
            c.StringRef(t);
    };
    // Missing sources count as empty and become zero words, so a short list is fine. The eight
    // texts come out as other 0, other 1, vertex, fragment, then other 2 to 5.
    auto other = [](const ShaderInfo& s, size_t i) { return i < s.otherSources.size() ? s.otherSources[i] : ""; };
    for (uint32_t i = 0; i < count; ++i)
    {
        const ShaderInfo& s = shaders[i];
        if (s.empty) continue;
        w.ListRecord(c, i, c.Here());
        c.StringRef(s.name);
        // The top bit of the kind marks a record that has the extended part after its attributes.
        c.U32(s.kind | (s.extended ? 0x80000000u : 0u));
        text(other(s, 0));
        text(other(s, 1));
        text(s.vertex);
        text(s.fragment);
        for (size_t k = 2; k < 6; ++k) text(other(s, k));
        c.U32(uint32_t(s.attributes.size()));
        for (const std::string& a : s.attributes) c.StringRef(a);
        if (s.extended)
        {
            c.U32(s.extendedVersion);
            // The extended part has no size field: version 0 adds no words, version 1 adds 8 and
            // later versions 12, all zero.
            const int words = s.extendedVersion >= 2 ? 12 : s.extendedVersion >= 1 ? 8 : 0;
            for (int k = 0; k < words; ++k) c.U32(0);
        }
    }
    return c;
}

ChunkBuilder& WriteTextureGroups(GameDataWriter& w, const std::vector<TextureGroupInfo>& groups, uint32_t version)
{
    ChunkBuilder& c = w.AddChunk(Tag("TGIN"));
    c.U32(version);
    c.U32(uint32_t(groups.size()));
    const uint32_t table = c.Zeros(groups.size() * 4);
    for (size_t g = 0; g < groups.size(); ++g)
    {
        const TextureGroupInfo& group = groups[g];
        c.PatchOffset(table + 4 * uint32_t(g), c.Here());
        c.StringRef(group.name);
        // Five offsets, one for each list, in the order of the array below. An empty list still
        // gets a valid offset, leading to a count of 0.
        const uint32_t lists = c.Zeros(5 * 4);
        const std::vector<uint32_t>* all[5] = {&group.pages, &group.sprites, &group.skeletons, &group.fonts,
                                               &group.tilesets};
        for (int k = 0; k < 5; ++k)
        {
            c.PatchOffset(lists + 4 * uint32_t(k), c.Here());
            c.U32(uint32_t(all[k]->size()));
            for (uint32_t v : *all[k]) c.U32(v);
        }
    }
    return c;
}

ChunkBuilder& WriteEmbeddedImages(GameDataWriter& w, const std::vector<EmbeddedImageInfo>& images, int tpagChunk,
                                  uint32_t pageCount, uint32_t version)
{
    ChunkBuilder& c = w.AddChunk(Tag("EMBI"));
    c.U32(version);
    c.U32(uint32_t(images.size()));
    for (const EmbeddedImageInfo& image : images)
    {
        c.StringRef(image.name);
        // When TPAG is omitted, tpagChunk is -1 and the word stays 0, where an OffsetTo would make
        // Finish abort.
        if (image.page < 0 || tpagChunk < 0)
            c.U32(0);
        else
            c.OffsetTo(Place{tpagChunk, TexturePageRecordAt(pageCount, uint32_t(image.page))});
    }
    return c;
}

ChunkBuilder& WriteSounds(GameDataWriter& w, const std::vector<SoundInfo>& sounds)
{
    const uint32_t count = uint32_t(sounds.size());
    ChunkBuilder& c = w.AddListChunk(Tag("SOND"), count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const SoundInfo& s = sounds[i];
        if (s.empty) continue;
        w.ListRecord(c, i, c.Here());
        // Nine words make up a sound, with zeros after the kind, the file name and the volume. The
        // writers of those zeros must stay, as they keep the later fields in place.
        c.StringRef(s.name);
        c.I32(s.kind);
        c.U32(0);
        c.StringRef(s.fileName);
        c.U32(0);
        c.F32(s.volume);
        c.U32(0);
        c.I32(s.group);
        c.I32(s.audioIndex);
    }
    return c;
}

ChunkBuilder& WriteAudio(GameDataWriter& w, const std::vector<Bytes>& entries)
{
    const uint32_t count = uint32_t(entries.size());
    ChunkBuilder& c = w.AddListChunk(Tag("AUDO"), count);
    for (uint32_t i = 0; i < count; ++i)
    {
        if (entries[i].empty()) continue;
        // Entries can have any length, so the next one has to be brought back to a multiple of 4.
        // A 5-byte entry takes 9 bytes with its length word and gets 3 bytes of padding.
        c.Align(4);
        w.ListRecord(c, i, c.Here());
        c.U32(uint32_t(entries[i].size()));
        c.Raw(entries[i].data(), entries[i].size());
    }
    return c;
}

ChunkBuilder& WriteAudioGroups(GameDataWriter& w, const std::vector<std::string>& names)
{
    const uint32_t count = uint32_t(names.size());
    ChunkBuilder& c = w.AddListChunk(Tag("AGRP"), count);
    for (uint32_t i = 0; i < count; ++i)
    {
        w.ListRecord(c, i, c.Here());
        // A record is nothing but the name's offset, so a slot reaches the text in two steps.
        c.StringRef(names[i]);
    }
    return c;
}

Bytes BuildAudioGroupFile(const std::vector<Bytes>& entries)
{
    // Builds a file that holds a single AUDO chunk. Positions in this vector are file offsets
    // already, so the slots are filled directly, with no writer or fixups. The first 8 bytes stay
    // zero, the tag is at 8, the length at 12 and the count at 16. One 3-byte entry has its slot
    // at 20 and its record at 24, and the file ends at 31 with a chunk length of 31 - 16 = 15.
    Bytes file(8, 0);
    auto put = [&file](uint32_t v) {
        // Shifting the bytes out makes the words little-endian on any host.
        for (int b = 0; b < 4; ++b) file.push_back(uint8_t(v >> (8 * b)));
    };
    auto set = [&file](size_t at, uint32_t v) {
        for (int b = 0; b < 4; ++b) file[at + size_t(b)] = uint8_t(v >> (8 * b));
    };
    file.insert(file.end(), {'A', 'U', 'D', 'O'});
    put(0); // payload length, patched below
    put(uint32_t(entries.size()));
    const size_t table = file.size();
    for (size_t i = 0; i < entries.size(); ++i) put(0);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (entries[i].empty()) continue;
        while (file.size() % 4 != 0) file.push_back(0);
        set(table + 4 * i, uint32_t(file.size()));
        put(uint32_t(entries[i].size()));
        file.insert(file.end(), entries[i].begin(), entries[i].end());
    }
    set(12, uint32_t(file.size() - 16));
    return file;
}

bool WriteGame(const std::string& path, GameSetup setup)
{
    return WriteFile(path, BuildGame(std::move(setup)));
}
} // namespace kit

// ---- Sequences, animation curves and tags --------------------------------------------------

namespace kit
{
namespace
{
KeyInfo Words(int32_t channel, std::vector<uint32_t> words)
{
    KeyInfo k;
    k.channel = channel;
    k.words = std::move(words);
    return k;
}

void TextOrZero(ChunkBuilder& c, const std::string& text)
{
    // Here an empty text means "none" and becomes a zero word. StringRef is used directly where a
    // text must always have an address.
    if (text.empty())
        c.U32(0);
    else
        c.StringRef(text);
}

void WriteKeyframeHeader(ChunkBuilder& c, float frame, float length, uint32_t stretch, uint32_t disabled,
                         uint32_t channels)
{
    c.F32(frame);
    c.F32(length);
    c.U32(stretch);
    c.U32(disabled);
    c.U32(channels);
}

void WriteEventKeyframes(ChunkBuilder& c, const std::vector<EventKeyframeInfo>& keyframes, bool moments)
{
    c.U32(uint32_t(keyframes.size()));
    for (const EventKeyframeInfo& k : keyframes)
    {
        // The flag selects both which list is counted and which is written, so the count always
        // matches the entries that follow.
        WriteKeyframeHeader(c, k.frame, k.length, k.stretch, k.disabled,
                            uint32_t(moments ? k.moments.size() : k.messages.size()));
        if (moments)
            for (const MomentKeyInfo& m : k.moments)
            {
                c.I32(m.channel);
                c.I32(m.n);
                // The function name is present only when n is above 0, and there is a single one
                // however large n is.
                if (m.n > 0) TextOrZero(c, m.function);
            }
        else
            for (const MessageKeyInfo& m : k.messages)
            {
                c.I32(m.channel);
                c.U32(uint32_t(m.events.size()));
                for (const std::string& e : m.events) TextOrZero(c, e);
            }
    }
}
} // namespace

KeyInfo GraphicKey(int32_t channel, int32_t sprite) { return Words(channel, {uint32_t(sprite)}); }
KeyInfo InstanceKey(int32_t channel, int32_t object) { return Words(channel, {uint32_t(object)}); }
KeyInfo SequenceKey(int32_t channel, int32_t sequence) { return Words(channel, {uint32_t(sequence)}); }
KeyInfo SpriteFramesKey(int32_t channel, int32_t image) { return Words(channel, {uint32_t(image)}); }
KeyInfo BoolKey(int32_t channel, uint32_t word) { return Words(channel, {word}); }
KeyInfo StringKey(int32_t channel, const std::string& text)
{
    KeyInfo k = Words(channel, {0});
    // Word 0 is a placeholder: textWord tells WriteTrackRecord to put the text's offset there
    // instead of the number.
    k.textWord = 0;
    k.text = text;
    return k;
}
KeyInfo AudioKey(int32_t channel, int32_t sound, int32_t emitter, int32_t mode)
{
    return Words(channel, {uint32_t(sound), uint32_t(emitter), uint32_t(mode)});
}
KeyInfo TextKey(int32_t channel, const std::string& text, uint32_t wrap, uint32_t alignment, int32_t font)
{
    // The text is word 0 again, followed by wrap, alignment and font.
    KeyInfo k = Words(channel, {0, wrap, alignment, uint32_t(font)});
    k.textWord = 0;
    k.text = text;
    return k;
}
KeyInfo RealKey(int32_t channel, float value, int32_t curveIndex)
{
    // The words are the value's bits, a flag for an embedded curve, and a curve index. WithCurve
    // turns the flag on; as built here the key only refers to a curve by index.
    return Words(channel, {FloatBits(value), 0, uint32_t(curveIndex)});
}
KeyInfo ColourKey(int32_t channel, uint32_t colour, int32_t curveIndex)
{
    return Words(channel, {colour, 0, uint32_t(curveIndex)});
}
KeyInfo WithCurve(KeyInfo key, AnimCurveInfo curve)
{
    if (key.words.size() != 3) Misuse("only real and colour keys embed a curve");
    // The flag announces the curve that WriteTrackRecord appends after the key's words. The index
    // in word 2 stays as it was given.
    key.words[1] = 1;
    key.hasCurve = true;
    key.curve = std::move(curve);
    return key;
}

void WriteCurveRecord(ChunkBuilder& c, const AnimCurveInfo& curve, bool named)
{
    // Only curves of the ACRV chunk carry a name; those inside tracks and keys start at the next
    // word.
    if (named) TextOrZero(c, curve.name);
    c.U32(0); // the word the loader does not read
    c.U32(uint32_t(curve.channels.size()));
    for (const CurveChannelInfo& ch : curve.channels)
    {
        TextOrZero(c, ch.name);
        c.I32(ch.type);
        c.I32(ch.iterations);
        c.U32(uint32_t(ch.points.size()));
        for (const CurvePointInfo& p : ch.points)
            for (float f : {p.posx, p.value, p.inX, p.inY, p.outX, p.outY}) c.F32(f);
    }
}

void WriteTrackRecord(ChunkBuilder& c, const TrackInfo& t)
{
    // Writes a track and, by calling itself, the tracks inside it. The three counts come together,
    // then the tags, curves and tracks in the same order, and the track's own keyframes last,
    // after everything nested in it.
    c.StringRef("LC" + t.type);
    TextOrZero(c, t.name);
    c.I32(t.subType);
    c.I32(t.traits);
    c.U32(t.applyOnce);
    c.U32(uint32_t(t.tags.size()));
    c.U32(uint32_t(t.curves.size()));
    c.U32(uint32_t(t.tracks.size()));
    for (const TrackTagInfo& tag : t.tags)
    {
        c.I32(tag.kind);
        // The linked id exists for kind 0 alone; other kinds take one word.
        if (tag.kind == 0) c.I32(tag.linkedId);
    }
    for (const EmbeddedCurveInfo& e : t.curves)
    {
        if (e.typeName.empty())
        {
            c.U32(0);
            continue;
        }
        c.StringRef(e.typeName);
        // Any other type name is written without a body, and an empty one only as a zero word.
        if (e.typeName == "LCAnimCurve") WriteCurveRecord(c, e.curve, false);
    }
    for (const TrackInfo& sub : t.tracks) WriteTrackRecord(c, sub);
    static const char* const kNoKeys[] = {"ClipMaskTrack", "ClipMask_Mask", "ClipMask_Subject", "GroupTrack"};
    // These types end without even a keyframe count, so a zero written here would be read as the
    // start of whatever comes next.
    for (const char* none : kNoKeys)
        if (t.type == none) return;
    c.Align(4);
    // Only these two types have an interpolation word ahead of the keyframe count.
    if (t.type == "RealTrack" || t.type == "ColourTrack") c.I32(t.interpolation);
    c.U32(uint32_t(t.keyframes.size()));
    for (const KeyframeInfo& k : t.keyframes)
    {
        // A channelCount of 0 or more replaces the real number of keys, which lets a test write a
        // count that does not match them.
        WriteKeyframeHeader(c, k.frame, k.length, k.stretch, k.disabled,
                            k.channelCount >= 0 ? uint32_t(k.channelCount) : uint32_t(k.keys.size()));
        for (const KeyInfo& key : k.keys)
        {
            c.I32(key.channel);
            for (size_t i = 0; i < key.words.size(); ++i)
                if (int(i) == key.textWord)
                    TextOrZero(c, key.text);
                else
                    c.U32(key.words[i]);
            if (key.hasCurve) WriteCurveRecord(c, key.curve, false);
        }
    }
}

void WriteSequenceRecord(ChunkBuilder& c, const SequenceInfo& s)
{
    // Serves both the SEQN chunk and sequences embedded in sprites. Messages, tracks, functions
    // and moments follow one another without offsets, so each can be found only by reading what
    // precedes it.
    TextOrZero(c, s.name);
    c.I32(s.loopmode);
    c.F32(s.speed);
    c.I32(s.speedType);
    c.F32(s.length);
    c.I32(s.xorigin);
    c.I32(s.yorigin);
    c.F32(s.volume);
    WriteEventKeyframes(c, s.messages, false);
    c.U32(uint32_t(s.tracks.size()));
    for (const TrackInfo& t : s.tracks) WriteTrackRecord(c, t);
    c.U32(uint32_t(s.functions.size()));
    for (const auto& f : s.functions)
    {
        c.I32(f.first);
        TextOrZero(c, f.second);
    }
    WriteEventKeyframes(c, s.moments, true);
}

ChunkBuilder& WriteSequences(GameDataWriter& w, const std::vector<SequenceInfo>& sequences)
{
    ChunkBuilder& c = w.AddChunk(Tag("SEQN"));
    c.AlignPayloadInFile();
    c.U32(1);
    c.U32(uint32_t(sequences.size()));
    const uint32_t list = c.Zeros(sequences.size() * 4);
    for (size_t i = 0; i < sequences.size(); ++i)
    {
        // The slot stays 0, and the sequences after it keep their indexes.
        if (sequences[i].empty) continue;
        c.Align(4);
        c.PatchOffset(list + uint32_t(4 * i), c.Here());
        WriteSequenceRecord(c, sequences[i]);
    }
    return c;
}

ChunkBuilder& WriteAnimCurves(GameDataWriter& w, const std::vector<AnimCurveInfo>& curves)
{
    ChunkBuilder& c = w.AddChunk(Tag("ACRV"));
    c.AlignPayloadInFile();
    c.U32(1);
    c.U32(uint32_t(curves.size()));
    const uint32_t list = c.Zeros(curves.size() * 4);
    for (size_t i = 0; i < curves.size(); ++i)
    {
        if (curves[i].empty) continue;
        c.PatchOffset(list + uint32_t(4 * i), c.Here());
        WriteCurveRecord(c, curves[i], true);
    }
    return c;
}

ChunkBuilder& WriteTags(GameDataWriter& w, const TagsInfo& tags)
{
    ChunkBuilder& c = w.AddChunk(Tag("TAGS"));
    c.AlignPayloadInFile();
    c.I32(tags.version);
    c.U32(uint32_t(tags.names.size()));
    // The names follow their count directly, while the assets, whose records vary in length, are
    // reached through a table of offsets.
    for (const std::string& n : tags.names) c.StringRef(n);
    c.U32(uint32_t(tags.assets.size()));
    const uint32_t list = c.Zeros(tags.assets.size() * 4);
    for (size_t i = 0; i < tags.assets.size(); ++i)
    {
        c.PatchOffset(list + uint32_t(4 * i), c.Here());
        c.I32(tags.assets[i].key);
        c.U32(uint32_t(tags.assets[i].tags.size()));
        for (const std::string& t : tags.assets[i].tags) TextOrZero(c, t);
    }
    return c;
}
} // namespace kit

// ---- Skeleton bodies ----------------------------------------------------------------------

namespace kit
{
namespace
{
// The tool's scramble: a running key added to each byte, reset for each block.
void ScrambleInto(Bytes& out, const std::string& text)
{
    // Each call starts again from this key, so every block can be decoded alone by subtracting the
    // same series. The arithmetic wraps at 256: the keys begin 0x4D, 0x94, 0xF7, and "AB" becomes
    // 0x8E, 0xD6.
    uint8_t key = 0x4D;
    for (char ch : text)
    {
        out.push_back(uint8_t(uint8_t(ch) + key));
        key = uint8_t(key * 5 + 0x13);
    }
}

void Word(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
} // namespace

// Builds the raw bytes that WriteSprites copies into a sprite of kind 2. Up to version 1 there is
// room for one image, whose size fields stand in the header, and further pages are ignored. Later
// versions put the page count there and give each page its own width, height and length before its
// image.
Bytes SkeletonBody(uint32_t version, const std::string& json, const std::string& atlas,
                   const std::vector<SkeletonPageInfo>& pages)
{
    Bytes out;
    Word(out, version);
    Word(out, 0);
    // These are the lengths of the plain texts. They also fit the scrambled blocks, since
    // scrambling turns each byte into exactly one byte.
    Word(out, uint32_t(json.size()));
    Word(out, uint32_t(atlas.size()));
    const SkeletonPageInfo none;
    // Without pages the default-made `none` supplies the header fields. It is a named local
    // because the reference is used until the end of the function.
    const SkeletonPageInfo& first = pages.empty() ? none : pages[0];
    if (version <= 1)
    {
        Word(out, uint32_t(first.image.size()));
        Word(out, first.width);
        Word(out, first.height);
    }
    else
        Word(out, uint32_t(pages.size()));
    ScrambleInto(out, json);
    ScrambleInto(out, atlas);
    if (version <= 1)
        out.insert(out.end(), first.image.begin(), first.image.end());
    else
        for (const SkeletonPageInfo& p : pages)
        {
            Word(out, p.width);
            Word(out, p.height);
            Word(out, uint32_t(p.image.size()));
            out.insert(out.end(), p.image.begin(), p.image.end());
        }
    return out;
}
} // namespace kit
