// Test kit: a writer of complete game data files.
//
// A GameDataWriter holds the chunks in file order. Chunk builders append little-endian fields;
// fields that must hold an absolute file offset (a pooled string, a record in any chunk) are
// recorded as fix-ups and patched when the file is finished, so builders never need to know
// where their chunk will land. Strings are pooled once in the "STRG" chunk: records point at the
// text, the string table entries at the 32-bit length in front of it.
#pragma once

#include <cstdint>
#include <cstring>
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

    // The payload starts at a multiple of 4 in the file (the chunk before it is padded), so that
    // Align(4) inside it also aligns from the file's start.
    void AlignPayloadInFile() { m_alignInFile = true; }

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
    bool m_alignInFile = false;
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
    bool debuggerOn = false; // the debugger's own tests: debugOff is written as it stands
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
    std::vector<uint32_t> roomOrder; // empty: {0}, unless emptyRoomOrder
    bool emptyRoomOrder = false;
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

// ---- Rooms ("ROOM") ----------------------------------------------------------------------

struct RoomInstanceInfo
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t object = 0;
    int32_t id = 0;            // 0: the next id after the header's last instance id
    int32_t creationCode = -1; // code entry index, -1 none
    float xscale = 1.0f;
    float yscale = 1.0f;
    float imageSpeed = 1.0f;
    int32_t imageIndex = 0;
    uint32_t colour = 0xFFFFFFFF;
    float angle = 0.0f;
    int32_t preCreateCode = -1;
};

// A view record: visible, view x, y, w, h, port x, y, w, h, borders, speeds, object followed.
struct RoomViewInfo
{
    int32_t words[14] = {0, 0, 0, 640, 480, 0, 0, 640, 480, 32, 32, -1, -1, -1};
};

// One entry of a layer's effect: value type 0 number, 1 colour, 2 texture; name and value texts.
struct RoomLayerEffectEntry
{
    int32_t type = 0;
    std::string name;
    std::string value;
};

// An element record of an assets layer: its name (sprites and sequences) and its words after it
// (tiles: twelve words, no name; sprites and sequences: ten words).
struct RoomAssetInfo
{
    std::string name;
    std::vector<uint32_t> words;
};

inline uint32_t FloatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// A layer record (room record version 2 and above).
struct RoomLayerInfo
{
    std::string name;
    int32_t id = 0;
    int32_t type = 5; // 1 background, 2 instances, 3 assets, 4 tilemap, 5 none, 6 effect
    int32_t depth = 0;
    float x = 0, y = 0, hspeed = 0, vspeed = 0;
    bool visible = true;
    bool effectEnabled = true;
    std::string effectType; // empty: no effect record
    std::vector<RoomLayerEffectEntry> effect;
    int64_t effectCount = -1; // written in place of the entries' count when 0 or more
    std::vector<uint32_t> background; // type 1: ten words
    std::vector<int32_t> instanceIds; // type 2
    std::vector<RoomAssetInfo> tiles, sprites, sequences; // type 3
    int32_t tileset = -1; // type 4
    int32_t mapWidth = 0, mapHeight = 0;
    std::vector<uint32_t> cells;
    // Written in place of the type data when set (damaged data for the tests).
    std::vector<uint32_t> rawTypeData;
};

struct RoomInfo
{
    bool empty = false; // an empty slot of the table (offset 0)
    std::string name = "room0";
    std::string caption;
    int32_t width = 640;
    int32_t height = 480;
    int32_t speed = 30;
    bool persistent = false;
    uint32_t colour = 0xC0C0C0;
    bool showColour = true;
    int32_t creationCode = -1; // code entry index
    uint32_t flags = 1u << 16; // bit 0 views, bit 1 window colour, bit 2 no clear; record version above
    // Legacy backgrounds: ten words each (visible, foreground, index, x, y, htiled, vtiled, hspeed,
    // vspeed, stretch).
    std::vector<std::vector<int32_t>> backgrounds;
    std::vector<RoomViewInfo> views;
    std::vector<RoomInstanceInfo> instances;
    std::vector<std::vector<int32_t>> tiles; // twelve words each
    bool physics = false;
    float gravityX = 0.0f, gravityY = 10.0f, pixelsToMetres = 0.1f;
    std::vector<RoomLayerInfo> layers; // written when the record version (flags >> 16) is 2 or more
    std::vector<int32_t> sequences;    // sequence list, written when the record version is 3 or more
};

// Fills a "ROOM" chunk. Instance ids of 0 are given the ids after `lastInstanceId`, which is
// raised to the highest id written.
void WriteRooms(GameDataWriter& w, ChunkBuilder& c, std::vector<RoomInfo> rooms, int32_t* lastInstanceId);

// ---- Objects ("OBJT") ----------------------------------------------------------------------

// One event of an object: type, subtype and the code entry its first action runs (-1: no action).
struct ObjectEventInfo
{
    int32_t type = 0;
    int32_t subtype = 0;
    int32_t code = -1;
};

struct ObjectInfo
{
    bool empty = false; // an empty slot of the table (offset 0)
    std::string name = "obj0";
    int32_t sprite = -1;
    bool spriteMarker = false; // bit 31 of the sprite word
    bool visible = true;
    bool solid = false;
    int32_t depth = 0;
    bool persistent = false;
    int32_t parent = -1;
    int32_t mask = -1;
    // Physics fields (bytecode version 6 on; the last three from version 9).
    bool usesPhysics = false;
    bool sensor = false;
    int32_t shape = 0;
    float density = 0.5f;
    float restitution = 0.1f;
    int32_t group = 0;
    float linearDamping = 0.1f;
    float angularDamping = 0.1f;
    std::vector<std::pair<float, float>> points;
    float friction = 0.2f;
    bool awake = true;
    bool kinematic = false;
    std::vector<ObjectEventInfo> events;
};

// Fills an "OBJT" chunk in the layout of the bytecode version. Each event's action record holds
// the code entry index in its word 8.
void WriteObjects(GameDataWriter& w, ChunkBuilder& c, const std::vector<ObjectInfo>& objects, int bytecodeVersion);

// ---- Texture pages and textures -----------------------------------------------------------

// One "TPAG" record: the rectangle on its page, where the drawn rectangle sits in the uncropped
// image, and the page's index in "TXTR".
struct TexturePageInfo
{
    int16_t x = 0, y = 0, w = 0, h = 0;
    int16_t xOffset = 0, yOffset = 0, cropWidth = 0, cropHeight = 0;
    int16_t originalWidth = 0, originalHeight = 0;
    int16_t page = 0;
};

// "TPAG": the count, the offsets, then the 22-byte records in order. Record i lies at payload
// offset TexturePageRecordAt(count, i), so records of chunks written earlier can point at it.
ChunkBuilder& WriteTexturePages(GameDataWriter& w, const std::vector<TexturePageInfo>& pages);
constexpr uint32_t TexturePageRecordAt(uint32_t count, uint32_t i)
{
    return 4 + 4 * count + 22 * i;
}

// One "TXTR" page: the flags word (bit 0: may be halved for the texture scale), the mip level
// count and the image file (PNG, QOI or raw); empty data writes offset 0.
struct TextureInfo
{
    uint32_t flags = 0;
    uint32_t mipLevels = 0;
    Bytes data;
};

// "TXTR": the count, the offsets, the 16-byte records, then each image (aligned to 16 bytes).
ChunkBuilder& WriteTextures(GameDataWriter& w, const std::vector<TextureInfo>& textures);

// ---- Scripts and global initialisation ---------------------------------------------------

struct ScriptInfo
{
    std::string name;         // as the registry keeps it ("lcx_Script_..." or a plain name)
    int codeEntry = -1;       // the CodeSet entry holding its block
    bool constructor = false; // bit 31 of the code index
    bool empty = false;       // a hole: the slot's offset is 0
};

// "SCPT": one record per slot, in order.
ChunkBuilder& WriteScripts(GameDataWriter& w, const std::vector<ScriptInfo>& scripts);
// "GLOB": the code entries run once the scripts are bound, in order.
ChunkBuilder& WriteGlobalInits(GameDataWriter& w, const std::vector<uint32_t>& codeEntries);
// "GMEN": the code entries run when the game ends, in order; the layout of "GLOB".
ChunkBuilder& WriteCodeList(GameDataWriter& w, uint32_t tag, const std::vector<uint32_t>& codeEntries);

// ---- Sequences ("SEQN"), animation curves ("ACRV") and asset tags ("TAGS") ---------------

struct CurvePointInfo
{
    float posx = 0, value = 0, inX = 0, inY = 0, outX = 0, outY = 0;
};

struct CurveChannelInfo
{
    std::string name; // empty: offset 0
    int32_t type = 0; // 0 linear, 1 Catmull-Rom, 2 Bezier
    int32_t iterations = 16;
    std::vector<CurvePointInfo> points;
};

struct AnimCurveInfo
{
    bool empty = false; // an ACRV slot of offset 0
    std::string name;   // named records only; empty: offset 0
    std::vector<CurveChannelInfo> channels;
};

// A key-data record: the channel, then its words; textWord names the word that is the offset of
// text (-1 none); a curve record follows when curve is set (real and colour keys).
struct KeyInfo
{
    int32_t channel = 0;
    std::vector<uint32_t> words;
    int textWord = -1;
    std::string text;
    bool hasCurve = false;
    AnimCurveInfo curve;
};

KeyInfo GraphicKey(int32_t channel, int32_t sprite);
KeyInfo InstanceKey(int32_t channel, int32_t object);
KeyInfo SequenceKey(int32_t channel, int32_t sequence);
KeyInfo SpriteFramesKey(int32_t channel, int32_t image);
KeyInfo BoolKey(int32_t channel, uint32_t word);
KeyInfo StringKey(int32_t channel, const std::string& text); // empty: offset 0
KeyInfo AudioKey(int32_t channel, int32_t sound, int32_t emitter, int32_t mode);
KeyInfo TextKey(int32_t channel, const std::string& text, uint32_t wrap, uint32_t alignment, int32_t font);
KeyInfo RealKey(int32_t channel, float value, int32_t curveIndex = -1);
KeyInfo ColourKey(int32_t channel, uint32_t colour, int32_t curveIndex = -1);
// A key with its curve embedded after it.
KeyInfo WithCurve(KeyInfo key, AnimCurveInfo curve);

struct KeyframeInfo
{
    float frame = 0, length = 1;
    uint32_t stretch = 0, disabled = 0;
    std::vector<KeyInfo> keys;
    int64_t channelCount = -1; // written in place of the keys' count when 0 or more
};

struct TrackTagInfo
{
    int32_t kind = 1;
    int32_t linkedId = 0; // kind 0 only
};

// An embedded-curve entry: the type name's word ("LCAnimCurve"; empty writes 0 and no curve).
struct EmbeddedCurveInfo
{
    std::string typeName = "LCAnimCurve";
    AnimCurveInfo curve;
};

struct TrackInfo
{
    std::string type = "GroupTrack"; // written after "LC"
    std::string name;                // empty: offset 0
    int32_t subType = 0, traits = 0;
    uint32_t applyOnce = 0;
    std::vector<TrackTagInfo> tags;
    std::vector<EmbeddedCurveInfo> curves;
    std::vector<TrackInfo> tracks;
    int32_t interpolation = 0; // real and colour tracks
    std::vector<KeyframeInfo> keyframes;
};

struct MessageKeyInfo
{
    int32_t channel = 0;
    std::vector<std::string> events; // empty text: offset 0
};

struct MomentKeyInfo
{
    int32_t channel = 0;
    int32_t n = 1;
    std::string function; // empty: offset 0
};

struct EventKeyframeInfo
{
    float frame = 0, length = 0;
    uint32_t stretch = 0, disabled = 0;
    std::vector<MessageKeyInfo> messages; // message keyframes
    std::vector<MomentKeyInfo> moments;   // moment keyframes
};

struct SequenceInfo
{
    bool empty = false; // a SEQN slot of offset 0
    std::string name = "seq0";
    int32_t loopmode = 0;
    float speed = 30, length = 60;
    int32_t speedType = 0;
    int32_t xorigin = 0, yorigin = 0;
    float volume = 1;
    std::vector<EventKeyframeInfo> messages;
    std::vector<TrackInfo> tracks;
    std::vector<std::pair<int32_t, std::string>> functions; // event id, name (empty: offset 0)
    std::vector<EventKeyframeInfo> moments;
};

struct TaggedAssetInfo
{
    int32_t key = 0; // asset type << 24 | index
    std::vector<std::string> tags; // empty text: offset 0
};

struct TagsInfo
{
    int32_t version = 1;
    std::vector<std::string> names;
    std::vector<TaggedAssetInfo> assets;
};

// The records, each at the builder's end (keyframe lists aligned to 4 inside the payload).
void WriteCurveRecord(ChunkBuilder& c, const AnimCurveInfo& curve, bool named);
void WriteTrackRecord(ChunkBuilder& c, const TrackInfo& track);
void WriteSequenceRecord(ChunkBuilder& c, const SequenceInfo& sequence);
ChunkBuilder& WriteSequences(GameDataWriter& w, const std::vector<SequenceInfo>& sequences);
ChunkBuilder& WriteAnimCurves(GameDataWriter& w, const std::vector<AnimCurveInfo>& curves);
ChunkBuilder& WriteTags(GameDataWriter& w, const TagsInfo& tags);

// ---- Sprites ("SPRT") and fonts ("FONT") -------------------------------------------------

// A sprite record. Frames name "TPAG" records by index (-1 writes a zero offset).
struct SpriteInfo
{
    bool empty = false; // an empty slot of the table (offset 0)
    std::string name = "spr0";
    int32_t width = 16, height = 16;
    int32_t bboxLeft = 0, bboxRight = 15, bboxBottom = 15, bboxTop = 0;
    bool transparent = true, smooth = false, preload = true;
    int32_t bboxMode = 0;
    int32_t collisionKind = 1; // 1 precise, 2 rotated box
    int32_t xorig = 0, yorig = 0;
    bool extended = true;       // frame count -1 and the record version words
    int32_t recordVersion = 1;  // extended form: 2 adds the sequence offset, 3 the nine-slice offset
    int32_t kind = 0;           // extended form: 0 bitmap, 1 vector, 2 skeleton
    float speed = 30.0f;        // extended form in version-2 games
    int32_t speedType = 0;
    bool countWord = false;     // legacy form: header count 0 and the count in the body (version-2 games)
    std::vector<int32_t> frames;
    std::vector<Bytes> masks;   // each height rows of (width + 7) / 8 bytes, leftmost pixel in the top bit
    // Record version 3 in version-2 games: the nine-slice block the record points at, if any.
    bool nineSlice = false;
    int32_t sliceLeft = 0, sliceTop = 0, sliceRight = 0, sliceBottom = 0;
    bool sliceEnabled = false;
    int32_t sliceModes[5] = {0, 0, 0, 0, 0}; // left, top, right, bottom edges and the centre
    // Record version 2 and above in version-2 games: the sequence the sprite is made from.
    bool hasSequence = false;
    SequenceInfo sequence;
    Bytes skeletonBody; // kind 2: the skeleton body as written (see SkeletonBody)
    // Kind 1: the vector data version, its page table (version 8 and above; "TPAG" indices, -1 a
    // zero offset) and the shape blob (see Kit_VectorShapes.h).
    int32_t vectorVersion = 8;
    std::vector<int32_t> vectorPages;
    Bytes shapeBlob;
};

// A glyph of a font record; kerning pairs (other character, amount) sorted by character.
struct FontGlyphInfo
{
    uint16_t ch = 32;
    int16_t x = 0, y = 0, w = 0, h = 0, shift = 0, offset = 0;
    std::vector<std::pair<int16_t, int16_t>> kerning;
};

struct FontInfo
{
    bool empty = false;
    std::string name = "fnt0";
    std::string family = "Kit Sans"; // empty: no family name
    float size = 12.0f;
    bool bold = false, italic = false;
    uint32_t range = 32; // first character, charset << 16, (antialias + 1) << 24
    int32_t last = 127;
    int32_t page = -1; // "TPAG" record index, -1 none
    float xscale = 1.0f, yscale = 1.0f;
    int32_t ascenderOffset = 0, ascender = 0; // newer layout only
    std::vector<FontGlyphInfo> glyphs;        // sorted by character
};

// A skeleton body of a sprite record: versions 0 and 1 carry one image, 2 and 3 a page table of
// (width, height, image bytes); the JSON and atlas texts are stored scrambled.
struct SkeletonPageInfo
{
    uint32_t width = 0, height = 0;
    Bytes image;
};
Bytes SkeletonBody(uint32_t version, const std::string& json, const std::string& atlas,
                   const std::vector<SkeletonPageInfo>& pages);

// Where "TPAG" record i of a game with pageCount records lies, for records written before it.
Place TexturePagePlace(int tpagChunk, uint32_t pageCount, int32_t i);
// "SPRT" and "FONT" in the layouts of the data version and header format version given.
ChunkBuilder& WriteSprites(GameDataWriter& w, const std::vector<SpriteInfo>& sprites, bool dataVersion2,
                           int tpagChunk, uint32_t pageCount);
ChunkBuilder& WriteFonts(GameDataWriter& w, const std::vector<FontInfo>& fonts, int formatVersion, int tpagChunk,
                         uint32_t pageCount);

// ---- Backgrounds and tile sets ("BGND") ---------------------------------------------------

// A background record. The page names a "TPAG" record by index (-1 writes a zero offset). The
// tile-set words follow in version-2 games (or always, with tileSetWords): the version, and from
// version 2 the description and tileCount x framesPerTile image cells (missing cells are 0).
struct BackgroundInfo
{
    bool empty = false; // an empty slot of the table (offset 0)
    std::string name = "bg0";
    bool transparent = false, smooth = false, preload = false;
    int32_t page = -1;
    bool tileSetWords = false;
    int32_t tileSetVersion = 2;
    int32_t tileWidth = 0, tileHeight = 0, borderX = 0, borderY = 0, columns = 0, framesPerTile = 0, tileCount = 0;
    int64_t frameLength = 0;
    std::vector<uint32_t> tileImages;
};

ChunkBuilder& WriteBackgrounds(GameDataWriter& w, const std::vector<BackgroundInfo>& backgrounds, bool dataVersion2,
                               int tpagChunk, uint32_t pageCount);

// ---- Extension packages ("EXTN") ---------------------------------------------------------

// Empty texts are written as offset 0 (no text).
struct ExtensionFunctionInfo
{
    bool empty = false; // a slot of offset 0: the loader keeps a default function there
    std::string name;
    int32_t id = 0;
    int32_t kind = 11; // 12: calling kind 0, else 1
    int32_t returnType = 2; // 1 string, else real
    std::string externalName;
    std::vector<int32_t> argTypes; // 1 string, else real; the count is their number
};

struct ExtensionFileInfo
{
    bool empty = false;
    std::string fileName;
    std::string finalName;
    std::string initName;
    int32_t kind = 1;
    std::vector<ExtensionFunctionInfo> functions;
};

struct ExtensionPackageInfo
{
    bool empty = false;
    std::string name;
    std::string second;
    std::string third;
    std::vector<ExtensionFileInfo> files;
};

ChunkBuilder& WriteExtensions(GameDataWriter& w, const std::vector<ExtensionPackageInfo>& packages);

// ---- Paths ("PATH") and timelines ("TMLN") ----------------------------------------------

struct PathPointInfo
{
    float x = 0, y = 0, speed = 100;
};

struct PathInfo
{
    bool empty = false;
    std::string name;
    int32_t kind = 0;
    bool closed = false;
    int32_t precision = 4;
    std::vector<PathPointInfo> points;
};

ChunkBuilder& WritePaths(GameDataWriter& w, const std::vector<PathInfo>& paths);

struct TimeLineMomentInfo
{
    int32_t time = 0;
    int32_t code = -1; // a code entry, or -1 for an empty action list
};

struct TimeLineInfo
{
    bool empty = false;
    std::string name;
    std::vector<TimeLineMomentInfo> moments;
};

ChunkBuilder& WriteTimeLines(GameDataWriter& w, const std::vector<TimeLineInfo>& timelines);

// ---- Sounds ("SOND"), audio ("AUDO") and audio groups ("AGRP") ---------------------------

struct SoundInfo
{
    bool empty = false;
    std::string name = "snd0";
    int32_t kind = 0; // 0 plain, 1..100 streamed, 102 compressed, 103 decompressed on load
    std::string fileName = "snd0.wav";
    float volume = 1.0f;
    int32_t group = 0;
    int32_t audioIndex = 0;
};

ChunkBuilder& WriteSounds(GameDataWriter& w, const std::vector<SoundInfo>& sounds);
// Each entry is a length word and the bytes; an empty entry gets offset 0.
ChunkBuilder& WriteAudio(GameDataWriter& w, const std::vector<Bytes>& entries);
ChunkBuilder& WriteAudioGroups(GameDataWriter& w, const std::vector<std::string>& names);
// An "audiogroup%d.dat" file: 8 bytes, the "AUDO" tag, the payload length and the payload, its
// entry offsets counted from the start of the file.
Bytes BuildAudioGroupFile(const std::vector<Bytes>& entries);


// ---- A whole game --------------------------------------------------------------------------

// One "SHDR" record. Empty GLSL texts write zero offsets; the other six source texts are written
// only when given (otherSources: words 2, 3 and 6 to 9).
struct ShaderInfo
{
    bool empty = false;
    std::string name;
    uint32_t kind = 3;
    std::string vertex, fragment;
    std::vector<std::string> otherSources;
    std::vector<std::string> attributes;
    bool extended = false; // bit 31 of the kind word, then the block version and its words
    uint32_t extendedVersion = 1;
};
ChunkBuilder& WriteShaders(GameDataWriter& w, const std::vector<ShaderInfo>& shaders);

// One "TGIN" group: texture pages (indices into "TXTR") and asset indices.
struct TextureGroupInfo
{
    std::string name;
    std::vector<uint32_t> pages, sprites, skeletons, fonts, tilesets;
};
ChunkBuilder& WriteTextureGroups(GameDataWriter& w, const std::vector<TextureGroupInfo>& groups, uint32_t version = 1);

// One "EMBI" entry: a name and a texture-page entry (an index into texturePages; -1 none).
struct EmbeddedImageInfo
{
    std::string name;
    int32_t page = -1;
};
ChunkBuilder& WriteEmbeddedImages(GameDataWriter& w, const std::vector<EmbeddedImageInfo>& images, int tpagChunk,
                                  uint32_t pageCount, uint32_t version = 1);

// One "FEDS" entry: an effect's name and its description text (JSON); either may be left out
// (offset 0).
struct EffectInfo
{
    std::string name;
    std::string text;
    bool noName = false;
    bool noText = false;
};
// Word 0 (a version), the count, the entry offsets, then each entry's two text offsets.
ChunkBuilder& WriteEffects(GameDataWriter& w, const std::vector<EffectInfo>& effects);

struct GameSetup
{
    GeneralInfo general;
    OptionsInfo options;
    LanguageTable languages;
    CodeSet code;
    // Texts pooled before any other, so they take string indices 0 .. n-1 (what assembled code pushes).
    std::vector<std::string> strings;
    // "TPAG" and "TXTR" (empty lists when empty).
    std::vector<TexturePageInfo> texturePages;
    std::vector<TextureInfo> textures;
    // "SPRT" and "FONT" (empty lists when empty); their frames and pages index texturePages.
    std::vector<SpriteInfo> sprites;
    std::vector<FontInfo> fonts;
    // Fills a chunk in place of the empty list the game otherwise gets (key: the tag's letters).
    std::map<std::string, std::function<void(GameDataWriter&, ChunkBuilder&)>> chunks;
    // Chunks left out of the file (key: the tag's letters).
    std::vector<std::string> omit;
    // The rooms of "ROOM". Without any (and without a "ROOM" hook) one empty room is written,
    // unless defaultRoom is off; an empty room order is filled with the rooms in index order
    // unless fillRoomOrder is off.
    std::vector<RoomInfo> rooms;
    bool defaultRoom = true;
    bool fillRoomOrder = true;
    // The objects of "OBJT", written in the layout of the header's bytecode version.
    std::vector<ObjectInfo> objects;
    // The scripts of "SCPT" and the global initialisation code of "GLOB".
    std::vector<ScriptInfo> scripts;
    std::vector<uint32_t> globalInits;
    // The code entries of "GMEN", run when the game ends; the chunk is written after every other
    // chunk, and only when the list is not empty.
    std::vector<uint32_t> gameEndScripts;
    // The backgrounds of "BGND"; their pages index texturePages.
    std::vector<BackgroundInfo> backgrounds;
    // The packages of "EXTN".
    std::vector<ExtensionPackageInfo> extensions;
    // The paths of "PATH".
    std::vector<PathInfo> paths;
    // The timelines of "TMLN".
    std::vector<TimeLineInfo> timelines;
    // "SOND", the main file's "AUDO" entries and the group names of "AGRP" (an empty list
    // writes an empty chunk; games that play sounds also set option bit 2).
    std::vector<SoundInfo> sounds;
    std::vector<Bytes> audio;
    std::vector<std::string> audioGroups;
    // "SHDR"; "EMBI" and "TGIN", written before "TXTR" only when not empty.
    std::vector<ShaderInfo> shaders;
    std::vector<EmbeddedImageInfo> embeddedImages;
    std::vector<TextureGroupInfo> textureGroups;
    // "SEQN", "ACRV" and "TAGS", each written after every other chunk (in lateOrder) only when
    // it has entries or a hook in chunks.
    std::vector<SequenceInfo> sequences;
    std::vector<AnimCurveInfo> curves;
    bool hasTags = false;
    TagsInfo tags;
    std::vector<std::string> lateOrder = {"SEQN", "ACRV", "TAGS"};
    // "FEDS", written after every other chunk, and only when not empty.
    std::vector<EffectInfo> effects;
};

// Gives automatic instance ids, raises the header's last instance id, adds the default room and
// fills the room order (BuildGame does this first).
void PrepareRooms(GameSetup& setup);

// The chunk tags of a game in file order.
const std::vector<std::string>& GameChunkOrder();

// A complete game: every chunk the start-up reads, in file order, the pool in "STRG".
Bytes BuildGame(GameSetup setup);
bool WriteGame(const std::string& path, GameSetup setup);
} // namespace kit
