/*
 * Brings a game data file into memory and walks its chunks in two passes, both driven by one table
 * keyed on the chunk tag. RunnerLoadGame reads the image, GameData_Prescan gathers the strings,
 * code list and variables, and LoadGameData runs the loaders in file order; the loaders lean on
 * what the prescan stored, so it has to come first. Both passes check the container before
 * touching a chunk and share g_GameData, whose lists point into the image and die with it. Trouble
 * inside a chunk reaches the walks through the damage flag, not through return values. A separate
 * walk indexes the optional debug side file.
 */
#include "Files/Runner/Runner_Form.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "Files/Base/Common.h"
#include "Files/Base/IniFile.h"
#include "Files/Code/Code_BuiltinVariables.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Option/Option_Main.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Run/Run_Console.h"
#include "Files/Runner/Runner_Code.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Support/Support_Bytes.h"
#include "Files/Tags/TagManager.h"
#include "Platform/MemoryManager.h"
#include "Files/Background/Background_Main.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Extension/Extension_Native.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_TextureGroups.h"
#include "Files/Language/Language_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_StandIns.h"
#include "Files/Script/Script_Main.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Files/TimeLine/TimeLine_SequenceLoad.h"

namespace
{
using TagText = GameData_TagText;

const char* FileLabel() { return GameData_FileLabel(); }

// A count followed by that many 32-bit words, all inside the payload.
bool ReadList(uint32_t tag, const uint8_t* payload, uint32_t length, uint32_t* count, const uint32_t** list)
{
    // A payload under 4 bytes has no whole count word, so this test must precede the read. Neither
    // output is written until both tests pass: after a false result the caller's count and list
    // are as they were.
    if (length < 4)
    {
        GameData_ReportDamage(tag, "the chunk is too short (%u bytes) to hold its count", length);
        return false;
    }
    // Widened to 64 bits so that the size test cannot wrap. A count of 0x40000001 would come to 4
    // + 4 = 8 bytes in 32-bit arithmetic and fit a 12-byte chunk; here it comes to 4294967304 and
    // is refused. Bytes after the list are allowed, as some chunks keep their records there.
    const uint64_t n = ReadU32(payload);
    if (4 + n * 4 > length)
    {
        GameData_ReportDamage(tag, "its list of %llu entries runs past the chunk's %u bytes",
                              (unsigned long long)n, length);
        return false;
    }
    *count = uint32_t(n);
    *list = reinterpret_cast<const uint32_t*>(payload + 4);
    return true;
}

// Reads through bytes instead of dereferencing the typed pointer: a chunk's length need not be a
// multiple of 4, so a list can start at an unaligned address. There is no range check here; `i`
// must be below the count that ReadList accepted.
uint32_t ListEntry(const uint32_t* list, uint32_t i)
{
    return ReadU32(reinterpret_cast<const uint8_t*>(list) + 4 * uint64_t(i));
}

// Code indices of "GLOB" and "GMEN" must name entries of the code list.
bool CheckCodeIndices(uint32_t tag, uint32_t count, const uint32_t* list)
{
    // The flag is set by PrescanCode once a code list has passed its checks. Without it there is
    // no count to compare with, and the list is accepted as it is.
    if (!g_GameData.codePresent) return true;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t index = ListEntry(list, i);
        // With 10 code blocks the valid indices are 0 to 9, so an index equal to the count is
        // refused too.
        if (index >= g_GameData.codeCount)
        {
            GameData_ReportDamage(tag, "entry %u names code block %u of %u", i, index, g_GameData.codeCount);
            return false;
        }
    }
    return true;
}

bool PrescanStrings(uint32_t tag, const uint8_t* payload, uint32_t length)
{
    uint32_t count;
    const uint32_t* list;
    if (!ReadList(tag, payload, length, &count, &list)) return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t offset = ListEntry(list, i);
        // The first test covers the length word and must come first, because the second reads that
        // word. The second covers the text and one byte beyond it: a string at offset 100 with
        // length 5 needs bytes 100 to 103 and then 104 to 109. The sums are 64-bit, so a huge
        // length cannot wrap back into range.
        if (!GameData_InImage(offset, 4) ||
            !GameData_InImage(uint64_t(offset) + 4, uint64_t(ReadU32(g_GameData.base + offset)) + 1))
        {
            GameData_ReportDamage(tag, "string %u at offset %u does not lie inside the file", i, offset);
            return false;
        }
    }
    // Count and list are stored together, after each entry has passed; a failed scan leaves the
    // earlier values. The list is not copied, it stays in the chunk's payload.
    g_GameData.stringCount = count;
    g_GameData.strings = list;
    return true;
}

// The code entries and their bytecode must lie inside the image; the linking reads them later.
bool PrescanCode(uint32_t tag, const uint8_t* payload, uint32_t length)
{
    uint32_t count;
    const uint32_t* list;
    if (!ReadList(tag, payload, length, &count, &list)) return false;
    // Decides both the size of an entry and where its bytecode is found, so the flag must already
    // be right when the code chunk is scanned.
    const bool newLayout = g_GameHeader.newBytecode;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t offset = ListEntry(list, i);
        // A zero offset is an empty slot, not damage. The slot still counts, which keeps the later
        // code indices in step, so whoever walks codeList has to expect zeros.
        if (offset == 0) continue;
        if (!GameData_InImage(offset, newLayout ? 20 : 8))
        {
            GameData_ReportDamage(tag, "code entry %u at offset %u does not lie inside the file", i, offset);
            return false;
        }
        const uint8_t* entry = g_GameData.base + offset;
        const uint32_t codeLength = ReadU32(entry + 4);
        // In the 8-byte entry the bytecode follows directly: an entry at 1000 has its code at
        // 1008.
        int64_t codeStart = int64_t(offset) + 8;
        if (newLayout)
        {
            int32_t relative;
            memcpy(&relative, entry + 12, 4);
            // The distance is signed and counts from its own field at byte 12, so code may lie
            // before its entry. An entry at 1000 with a distance of -400 has its code at 1000 + 12
            // - 400 = 612.
            codeStart = int64_t(offset) + 12 + relative;
        }
        // The sign is tested before the cast, since the range check takes an unsigned offset and a
        // negative start would turn into a huge one.
        if (codeStart < 0 || !GameData_InImage(uint64_t(codeStart), codeLength))
        {
            GameData_ReportDamage(
                tag, "the bytecode of code entry %u (%u bytes) does not lie inside the file", i, codeLength);
            return false;
        }
    }
    g_GameData.codePresent = true;
    g_GameData.codeCount = count;
    g_GameData.codeList = list;
    return true;
}

bool LoadTexturePages(uint32_t tag, uint8_t* payload, uint32_t length)
{
    uint32_t count;
    const uint32_t* list;
    if (!ReadList(tag, payload, length, &count, &list)) return false;
    // The renderer's entries are its own; this unit rewrites the 16-bit texture field at byte 20.
    // Every record lies inside this chunk, after the list.
    const uint64_t start = uint64_t(payload - g_GameData.base), end = start + length;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t offset = ListEntry(list, i);
        // Worked through: with the payload at 1000, a length of 100 and 2 entries, the list ends
        // at 1012, and an entry may start anywhere from 1012 to 1078, as 22 bytes reach just past
        // the 16-bit field at byte 20. Zero offsets are empty slots and pass.
        if (offset != 0 && (offset < start + 4 + 4 * uint64_t(count) || uint64_t(offset) + 22 > end))
        {
            GameData_ReportDamage(tag, "texture-page entry %u at offset %u does not lie inside the chunk", i,
                                  offset);
            return false;
        }
    }
    // GameData_LoadTextures later follows these offsets and writes through them without checking
    // again, so the payload may be stored here only after the loop above has accepted the whole
    // list.
    g_GameData.texturePages = payload;
    g_GameData.texturePagesLength = length;
    return true;
}

// ---- The chunk table ----

using ChunkPrescan = void (*)(uint32_t tag, const uint8_t* payload, uint32_t length, const uint8_t* image);
using ChunkLoad = void (*)(uint32_t tag, uint8_t* payload, uint32_t length, uint8_t* image);

// One known chunk: what the prescan reads of it (null: nothing), what the dispatch hands it to
// (null: known, nothing to load), and whether a second copy is damage. A loader reads its chunk
// once per load: a second copy would rebuild its registry over definitions others point into.
struct ChunkRow
{
    uint32_t tag;
    ChunkPrescan prescan;
    ChunkLoad load;
    bool once;
};

// A loader of the common shape, as a row's load.
template <bool (*Loader)(const uint8_t*, uint32_t, const uint8_t*)>
void Load(uint32_t, uint8_t* payload, uint32_t length, uint8_t* image)
{
    // The loader's result is dropped. A loader that has to stop the load must call
    // GameData_ReportDamage, which the dispatch looks for after each chunk.
    Loader(payload, length, image);
}

void PrescanHeader(uint32_t, const uint8_t* payload, uint32_t length, const uint8_t*)
{
    ReleaseLog("Get Header Information\n");
    GameData_PrescanGeneral(payload, length);
}
void PrescanCodeChunk(uint32_t tag, const uint8_t* payload, uint32_t length, const uint8_t*)
{
    ReleaseLog("Code_Load()\n");
    PrescanCode(tag, payload, length);
}
void PrescanStringChunk(uint32_t tag, const uint8_t* payload, uint32_t length, const uint8_t*)
{
    ReleaseLog("ID_STRG\n");
    PrescanStrings(tag, payload, length);
}
void PrescanVariables(uint32_t, const uint8_t* payload, uint32_t length, const uint8_t* image)
{
    ReleaseLog("VARI_Load()\n");
    GameData_LinkVariables(payload, length, image);
    g_GameData.variables = payload;
    // Whole words only: a payload of 30 bytes counts as 7 words and the last 2 bytes are left out.
    g_GameData.variableWords = length / 4;
}

void LoadOlderHeader(uint32_t, uint8_t* payload, uint32_t length, uint8_t* image)
{
    // The format number is the one thing that sets the "GEN7" and "GENL" rows apart from "GEN8" at
    // load; the same header loader follows.
    g_GameData.formatNumber = 700;
    GameData_LoadGeneral(payload, length, image);
}
void LoadGlobalInits(uint32_t tag, uint8_t* payload, uint32_t length, uint8_t*)
{
    // ReadList fills the global count and list before the indices are checked. A bad index does
    // not take them back; it raises the damage flag, and the dispatch then gives up the load. The
    // check needs the code list from the prescan, not the "CODE" loader, so the order of the two
    // chunks in the file does not matter.
    if (ReadList(tag, payload, length, &g_GameData.globalInitCount, &g_GameData.globalInitList))
        CheckCodeIndices(tag, g_GameData.globalInitCount, g_GameData.globalInitList);
}
void LoadGameEnds(uint32_t tag, uint8_t* payload, uint32_t length, uint8_t*)
{
    if (ReadList(tag, payload, length, &g_GameData.gameEndCount, &g_GameData.gameEndList))
        CheckCodeIndices(tag, g_GameData.gameEndCount, g_GameData.gameEndList);
}
void LoadNineSlices(uint32_t, uint8_t*, uint32_t, uint8_t*) { ReleaseLog("Nine-slice resource type not handled yet\n"); }
void LoadTexturePageChunk(uint32_t tag, uint8_t* payload, uint32_t length, uint8_t*)
{
    LoadTexturePages(tag, payload, length);
}
void LoadEmbeddedImages(uint32_t, uint8_t* payload, uint32_t length, uint8_t* image)
{
    EmbeddedImages_Load(payload, length, image);
    // Tied to this row, so an absent or empty "EMBI" chunk does not lead here: the dispatch calls
    // no loader for a chunk of length 0.
    Particle_CreateShapeSprites();
}
void LoadAudioGroups(uint32_t, uint8_t* payload, uint32_t length, uint8_t* image)
{
    // The setting counts as it stands when the dispatch reaches this chunk. When it is off, the
    // chunk is still a known one and is passed over without a complaint.
    if (Options_AudioGroupsEnabled()) AudioGroup_Load(payload, length, image);
}

// Every chunk the engine knows; a tag not listed is an unknown chunk.
constexpr ChunkRow kChunks[] = {
    {GameData_Tag("GEN7"), PrescanHeader, LoadOlderHeader, true},
    {GameData_Tag("GENL"), PrescanHeader, LoadOlderHeader, true},
    {GameData_Tag("GEN8"), PrescanHeader, Load<GameData_LoadGeneral>, true},
    {GameData_Tag("GLOB"), nullptr, LoadGlobalInits, true},
    {GameData_Tag("FUNC"), nullptr, Load<GameData_LoadFunctions>, true},
    {GameData_Tag("BGND"), nullptr, Load<Background_Load>, true},
    {GameData_Tag("SOND"), nullptr, Load<Audio_Load>, true},
    {GameData_Tag("CODE"), PrescanCodeChunk, Load<GameData_LoadCode>, true},
    {GameData_Tag("NINE"), nullptr, LoadNineSlices, false},
    {GameData_Tag("TPAG"), nullptr, LoadTexturePageChunk, true},
    {GameData_Tag("LANG"), nullptr, Load<Language_Load>, true},
    {GameData_Tag("STRG"), PrescanStringChunk, nullptr, true},
    {GameData_Tag("VARI"), PrescanVariables, nullptr, true},
    {GameData_Tag("DAFL"), nullptr, nullptr, false},
    {GameData_Tag("HELP"), nullptr, nullptr, false},
    {GameData_Tag("RASP"), nullptr, nullptr, false},
    {GameData_Tag("PSPS"), nullptr, nullptr, false},
    {GameData_Tag("STAT"), nullptr, nullptr, false},
    {GameData_Tag("PATH"), nullptr, Load<Path_Load>, true},
    {GameData_Tag("EMBI"), nullptr, LoadEmbeddedImages, true},
    {GameData_Tag("ROOM"), nullptr, Load<Room_Load>, true},
    {GameData_Tag("GMEN"), nullptr, LoadGameEnds, true},
    {GameData_Tag("TGIN"), nullptr, Load<TextureGroups_Load>, true},
    {GameData_Tag("TMLN"), nullptr, Load<TimeLine_Load>, true},
    {GameData_Tag("SEQN"), nullptr, Load<Sequence_LoadChunk>, true},
    {GameData_Tag("OPTN"), nullptr, Load<Options_Load>, true},
    {GameData_Tag("EXTN"), nullptr, Load<Extension_Load>, true},
    {GameData_Tag("AUDO"), nullptr, Load<Audio_WAVs>, true},
    {GameData_Tag("AGRP"), nullptr, LoadAudioGroups, true},
    {GameData_Tag("SHDR"), nullptr, Load<Shaders_LoadChunk>, true},
    {GameData_Tag("TXTR"), nullptr, Load<GameData_LoadTextures>, true},
    {GameData_Tag("FEDS"), nullptr, Load<Effects_LoadChunk>, true},
    {GameData_Tag("TAGS"), nullptr, Load<TagManager_Load>, true},
    {GameData_Tag("OBJT"), nullptr, Load<Object_Load>, true},
    {GameData_Tag("FONT"), nullptr, Load<Font_Load>, true},
    {GameData_Tag("SCPT"), nullptr, Load<Script_Load>, true},
    {GameData_Tag("SPRT"), nullptr, Load<Sprite_Load>, true},
    {GameData_Tag("ACRV"), nullptr, Load<AnimCurve_LoadChunk>, true},
};
// Sizes the `seen` array of GameData_CheckContainer, which is indexed by a row's position in the
// table; a new row is taken in without further change.
constexpr size_t kChunkCount = sizeof kChunks / sizeof kChunks[0];

// The row of a tag, or null for a chunk the engine does not know.
const ChunkRow* ChunkOf(uint32_t tag)
{
    // The result points into kChunks itself, not at a copy, which lets a caller subtract the
    // table's start to get the row's index.
    for (const ChunkRow& row : kChunks)
        if (row.tag == tag) return &row;
    return nullptr;
}

bool PathExists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// The game file's name comes from the command line, not from a script: in the bundle it resolves
// as any bundle name; otherwise the save area's resolver is used where it accepts the name, and a
// name it refuses (absolute, or climbing out with "..") is the player's own path, used as given
// with "\" made "/".
void ResolveGamePath(char* out, size_t outSize, const char* name, bool bundle)
{
    char resolved[kLoadSavePathMax];
    const int32_t r = bundle ? LoadSave_BundlePath(resolved, name) : LoadSave_SavePath(resolved, name);
    const char* chosen = r == 0 ? resolved : name;
    const size_t n = strlen(chosen);
    // The `+ 1` counts the closing NUL. A path that does not fit gives an empty text instead of a
    // cut one, since a cut path could name some other file.
    if (n + 1 > outSize)
    {
        out[0] = 0;
        return;
    }
    // Runs to `n` inclusive, so the NUL is copied along with the text.
    for (size_t i = 0; i <= n; ++i)
        out[i] = chosen[i] == '\\' ? '/' : chosen[i];
}
} // namespace

// Checks the structure alone: the header's length word, that each chunk ends inside the file, and
// that no once-only chunk repeats. Callers must go by the result and not by GameData_Damaged,
// because only the repeated chunk is filed as a damage report; the other refusals are just logged.
bool GameData_CheckContainer(const uint8_t* image, uint32_t size)
{
    if (image == nullptr || size < 8)
    {
        ReleaseLog("Game data file %s is damaged: %u bytes cannot hold the container header\n", FileLabel(),
                   size);
        return false;
    }
    const uint32_t declared = ReadU32(image + 4);
    // The word counts what follows the 8-byte header, so a file of 108 bytes must say 100. The
    // size test above keeps the subtraction from wrapping.
    if (declared != size - 8)
    {
        ReleaseLog("Game data file %s is damaged: its length word says %u bytes follow the header, the file "
                   "holds %u\n",
                   FileLabel(), declared, size - 8);
        return false;
    }
    bool seen[kChunkCount] = {};
    uint64_t at = 8;
    while (at < size)
    {
        if (size - at < 8)
        {
            ReleaseLog(
                "Game data file %s is damaged: a chunk header at offset %llu runs past the end of the file\n",
                FileLabel(), (unsigned long long)at);
            return false;
        }
        const uint32_t tag = ReadU32(image + at);
        const uint32_t length = ReadU32(image + at + 4);
        // The test above left at least 8 bytes from `at`, so this subtraction cannot wrap. In a
        // 100-byte file a chunk header at 60 may announce at most 32 bytes. Comparing this way
        // round also avoids adding an unchecked length.
        if (length > size - at - 8)
        {
            ReleaseLog("Game data file %s is damaged in chunk %s: its %u bytes at offset %llu run past the "
                       "end of the file\n",
                       FileLabel(), TagText(tag).text, length, (unsigned long long)at);
            return false;
        }
        // Empty chunks are not looked up, so an empty copy beside a full one is no repeat. This
        // matches both walks, which hand empty chunks to nobody.
        const ChunkRow* row = length != 0 ? ChunkOf(tag) : nullptr;
        if (row != nullptr && row->once)
        {
            bool& met = seen[size_t(row - kChunks)];
            if (met)
            {
                GameData_ReportDamage(tag, "the chunk appears a second time at offset %llu", (unsigned long long)at);
                return false;
            }
            met = true;
        }
        at += 8 + uint64_t(length);
    }
    return true;
}

bool GameData_Prescan(const uint8_t* image, uint32_t size)
{
    // Set before anything else because the scans below turn file offsets into addresses through
    // `base`. The damage flag is cleared for the same reason: one left from an earlier walk would
    // end the loop at once.
    g_GameData.base = image;
    g_GameData.end = image + size;
    g_GameData.size = size;
    GameData_ClearDamage();
    if (!GameData_CheckContainer(image, size)) return false;
    if (size < 9) return true;

    for (uint32_t at = 8; at < size && !GameData_Damaged();)
    {
        const uint32_t tag = ReadU32(image + at);
        const uint32_t length = ReadU32(image + at + 4);
        const uint8_t* payload = image + at + 8;
        // Cannot wrap in 32 bits: the container check has shown that each chunk ends at or before
        // `size`. The step is taken before the `continue` below, or an empty chunk would hold the
        // loop in place.
        at += 8 + length;
        if (length == 0) continue;
        if (const ChunkRow* row = ChunkOf(tag); row != nullptr && row->prescan != nullptr)
            row->prescan(tag, payload, length, image);
    }
    return !GameData_Damaged();
}

GameDataResult GameData_ProcessChunks(uint8_t* image, uint32_t size)
{
    DebugLog("initialise everything!\n");
    // The registries are emptied before the image is looked at, so even a call that is then
    // refused leaves the former game's definitions dropped.
    Sprite_Free();
    Background_Reset();
    Path_FreeAll();
    Script_Init();
    FreeType_Init();
    TimeLine_Init();
    Object_InitRegistry();
    Room_InitRegistry();
    Options_Reset();
    // No chunk has been dispatched yet, so the flag must already hold the right value from an
    // earlier read of the header.
    if (g_IsDataVersion2)
    {
        g_CameraManager.Clear();
        Camera_InitDefault();
    }
    // stand-in: with the collector, the load runs with new objects born into generation 4, and the
    // global object and its "ObjectContainer" root are made here.

    GameData_ClearDamage();
    if (image == nullptr)
    {
        ReleaseLog("Game data file %s: no image was loaded\n", FileLabel());
        return GameDataResult::Refused;
    }
    g_GameData.base = image;
    g_GameData.end = image + size;
    g_GameData.size = size;
    // The whole container is checked before any loader runs, so no loader sees a cut-off chunk.
    if (!GameData_CheckContainer(image, size)) return GameDataResult::Refused;
    if (size < 9) return GameDataResult::Ok;

    GameDataResult result = GameDataResult::Ok;
    for (uint32_t at = 8; at < size;)
    {
        const uint32_t tag = ReadU32(image + at);
        const uint32_t length = ReadU32(image + at + 4);
        uint8_t* payload = image + at + 8;
        at += 8 + length;
        const TagText name(tag);
        ReleaseLog("Process Chunk: %s   %d  (%4.2fMB)\n", name.text, int(length),
                   double(float(length) * (1.0f / 1048576.0f)));
        MemoryManager_PushTag(name.text);
        const ChunkRow* row = length != 0 ? ChunkOf(tag) : nullptr;
        if (row != nullptr && row->load != nullptr)
            row->load(tag, payload, length, image);
        const bool known = length == 0 || row != nullptr;
        // Popped before either of the checks below, so that leaving on damage does not leave the
        // chunk's tag pushed.
        MemoryManager_PopTag();
        if (GameData_Damaged()) return GameDataResult::Refused;
        // An unknown chunk does not stop the walk; the remaining chunks still load and the result
        // remembers it. Damage, by contrast, ends the load at once, and a failed code check at the
        // end overrides this result.
        if (!known)
        {
            ReleaseLog("unknown Chunk %s:%d\n", name.text, int(tag));
            result = GameDataResult::UnknownChunk;
        }
    }
    // Every block is checked once all tables its instructions index are loaded, before any of it runs.
    if (!VM_VerifyGameCode()) return GameDataResult::Refused;
    return result;
}

bool LoadGameData()
{
    ReleaseLog("LoadGameData()\n");
    // Only a plain Ok counts: a file with a non-empty unknown chunk is walked to its end, yet
    // gives false here. RunnerLoadGame must have stored the image first.
    return GameData_ProcessChunks(g_GameData.image, g_GameData.size) == GameDataResult::Ok;
}

// Works in three steps: check all records, create one texture for each, then rewrite the
// texture-page entries from texture indices to the ids just made. Since the checks come first, a
// damaged chunk leaves the old id table and the entries untouched.
bool GameData_LoadTextures(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    constexpr uint32_t tag = GameData_Tag("TXTR");
    uint32_t count;
    const uint32_t* list;
    if (!ReadList(tag, payload, length, &count, &list)) return false;
    // Records and their image data lie inside this chunk, after the list.
    const uint64_t start = uint64_t(payload - g_GameData.base) + 4 + 4 * uint64_t(count);
    const uint64_t end = uint64_t(payload - g_GameData.base) + length;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t offset = ListEntry(list, i);
        // Unlike the texture-page list, this one has no empty slots: offset 0 lies below `start`
        // and is damage. With the payload at 1000, a length of 200 and 2 records, a 16-byte record
        // may start from 1012 to 1184.
        if (offset < start || uint64_t(offset) + 16 > end)
        {
            GameData_ReportDamage(tag, "texture record %u at offset %u does not lie inside the chunk", i,
                                  offset);
            return false;
        }
        const uint8_t* record = g_GameData.base + offset;
        const uint32_t dataLength = ReadU32(record + 8);
        const uint32_t dataOffset = ReadU32(record + 12);
        // A data offset of 0 means a texture without image data. Its length is then not looked at,
        // and the creation below passes null and 0.
        if (dataOffset != 0 && (dataOffset < start || uint64_t(dataOffset) + dataLength > end))
        {
            GameData_ReportDamage(
                tag, "the image data of texture %u (%u bytes at offset %u) does not lie inside the chunk", i,
                dataLength, dataOffset);
            return false;
        }
    }

    if (g_GameData.textureIds != nullptr) MEM_FREE(g_GameData.textureIds);
    // The table has one id per record, in record order, and is null for an empty list. g_GameData
    // owns it: the next load of this chunk or GameData_Free releases it.
    g_GameData.textureIds = count != 0 ? static_cast<int32_t*>(MEM_ALLOC(uint64_t(count) * 4)) : nullptr;
    g_GameData.textureCount = count;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t* record = g_GameData.base + ListEntry(list, i);
        const uint32_t flags = ReadU32(record);
        const uint32_t mipLevels = ReadU32(record + 4);
        const uint32_t dataLength = ReadU32(record + 8);
        const uint32_t dataOffset = ReadU32(record + 12);
        const uint8_t* data = dataOffset != 0 ? g_GameData.base + dataOffset : nullptr;
        g_GameData.textureIds[i] =
            CreateTexturePage(data, dataOffset != 0 ? dataLength : 0, 0, (flags & 1) != 0);
        // The page asks for a mip chain: the back end builds it when the stage's mip mode follows it.
        if (mipLevels != 0)
            if (GLTexture* texture = GetBackendTexture(g_GameData.textureIds[i]))
            {
                texture->flags |= kTexWantsMips;
                texture->mipLevels = int32_t(mipLevels);
            }
    }

    // Takes effect only when "TPAG" was loaded earlier in the walk, as the dispatch follows file
    // order. The offsets need no check here because LoadTexturePages stores the payload after
    // checking them.
    if (g_GameData.texturePages != nullptr)
    {
        const uint32_t pageCount = ReadU32(g_GameData.texturePages);
        for (uint32_t i = 0; i < pageCount; ++i)
        {
            const uint32_t offset = ReadU32(g_GameData.texturePages + 4 + 4 * uint64_t(i));
            if (offset == 0) continue;
            // The entries lie in the loaded image, which the loaders may rewrite in place.
            uint8_t* field = const_cast<uint8_t*>(g_GameData.base) + offset;
            int16_t texture;
            memcpy(&texture, field + 20, 2);
            // The field holds an index into this chunk's records and becomes the id: with a field
            // of 1 and textureIds[1] equal to 7, it ends as 7. The change is made in the image, so
            // a second pass would take ids for indices. The id goes back into 16 bits and has to
            // fit them.
            if (texture >= 0 && uint32_t(texture) < count)
            {
                const int16_t id = int16_t(g_GameData.textureIds[texture]);
                memcpy(field + 20, &id, 2);
            }
            else
                ReleaseLog("what!!!!\n");
        }
    }
    TextureGroups_RemapIds();
    return true;
}

// Takes ownership of `image`, even when its header is refused: the block stays in debugImage until
// another replaces it or GameData_Free runs. The counts are zeroed first, so a file that is
// refused or lacks a table leaves that table empty instead of pointing into the block just freed.
void GameData_ParseDebugFile(uint8_t* image, uint32_t size)
{
    if (g_GameData.debugImage != nullptr && g_GameData.debugImage != image)
        MEM_FREE(g_GameData.debugImage);
    g_GameData.debugCodeCount = g_GameData.debugEntryCount = 0;
    g_GameData.debugInstanceCount = g_GameData.debugScriptCount = 0;
    g_GameData.debugImage = image;
    g_GameData.debugSize = size;
    if (image == nullptr || size < 8 || ReadU32(image + 4) != size - 8) return;
    // Fewer than 8 bytes left at the end are ignored here, where the main file's check would call
    // them damage.
    for (uint64_t at = 8; at + 8 <= size;)
    {
        const uint32_t tag = ReadU32(image + at);
        const uint32_t length = ReadU32(image + at + 4);
        if (length > size - at - 8)
        {
            ReleaseLog("Debug file of %s is damaged in chunk %s; its tables are not used\n", FileLabel(),
                       TagText(tag).text);
            // Tables found before the damaged chunk are withdrawn too, so the debug data is not
            // used in part.
            g_GameData.debugCodeCount = g_GameData.debugEntryCount = 0;
            g_GameData.debugInstanceCount = g_GameData.debugScriptCount = 0;
            break;
        }
        const uint8_t* payload = image + at + 8;
        ReleaseLog("Process Chunk: %s   %d\n", TagText(tag).text, int(length));
        at += 8 + uint64_t(length);
        // Each chunk handled below opens with a count word; a shorter payload cannot hold one and
        // is passed over.
        if (length < 4) continue;
        const uint64_t count = ReadU32(payload);
        switch (tag)
        {
        case GameData_Tag("DBGI"):
        {
            // Two lists lie back to back, each behind its own count, so the second count may be
            // read only once the first list is known to fit. With 3 codes and 2 entries, the
            // second count is at byte 16, its list at byte 20, and the chunk needs 28 bytes. These
            // breaks leave the switch, not the walk: a short chunk is skipped and the next is
            // read.
            if (4 + count * 4 + 4 > length) break;
            const uint64_t entries = ReadU32(payload + 4 + count * 4);
            if (8 + count * 4 + entries * 4 > length) break;
            g_GameData.debugCodeCount = uint32_t(count);
            g_GameData.debugCodeMap = reinterpret_cast<const int32_t*>(payload + 4);
            g_GameData.debugEntryCount = uint32_t(entries);
            g_GameData.debugEntries = reinterpret_cast<const uint32_t*>(payload + 8 + count * 4);
            break;
        }
        case GameData_Tag("INST"):
            g_GameData.debugInstanceCount = uint32_t(count);
            g_GameData.debugInstances = payload + 4;
            break;
        case GameData_Tag("SCPT"):
            if (4 + count * 4 > length) break;
            g_GameData.debugScriptCount = uint32_t(count);
            g_GameData.debugScripts = reinterpret_cast<const uint32_t*>(payload + 4);
            break;
        default:
            break;
        }
    }
}

// Follows two tables: code index to entry number, then entry number to an offset in the side file.
// For code 4, a map value of 2 and an entry offset of 600, the word at 600 is the length; if it is
// 3, the file must reach byte 616. The result points at that length word, not at the first word
// after it, and lasts as long as debugImage. Null means no usable entry.
const uint32_t* DebugInfo_ForCode(int codeIndex)
{
    if (codeIndex < 0 || uint32_t(codeIndex) >= g_GameData.debugCodeCount) return nullptr;
    int32_t entry;
    memcpy(&entry, g_GameData.debugCodeMap + codeIndex, 4);
    // A negative map value gives null, as does a number past the entry table.
    if (entry < 0 || uint32_t(entry) >= g_GameData.debugEntryCount) return nullptr;
    const uint32_t offset = ReadU32(reinterpret_cast<const uint8_t*>(g_GameData.debugEntries + entry));
    // The entry is a word count and that many words, all inside the side file.
    if (offset == 0 || offset > g_GameData.debugSize || g_GameData.debugSize - offset < 4) return nullptr;
    const uint64_t words = ReadU32(g_GameData.debugImage + offset);
    if (words * 4 > g_GameData.debugSize - offset - 4) return nullptr;
    return reinterpret_cast<const uint32_t*>(g_GameData.debugImage + offset);
}

namespace
{
char s_workingDirectory[1024] = {};
} // namespace

// The data file and its bundle are opened relative to "assets/" unless something set it first.
void WorkingDirectory_Init()
{
    // Repeated calls change nothing once the text is set, which is why RunnerLoadGame may call
    // this twice.
    if (s_workingDirectory[0] == 0) snprintf(s_workingDirectory, sizeof s_workingDirectory, "%s", "assets/");
}

// Hands out the static buffer itself, so the caller must not free it.
const char* WorkingDirectory_Get()
{
    return s_workingDirectory;
}

// Finds and reads the data file, its options and its debug side file, and gives 0 on success or 1
// on failure. It runs no chunk loader; GameData_Prescan and LoadGameData work later on the image
// it stores. Options are applied before the data file is read.
int RunnerLoadGame(const char* gameFile, bool headless)
{
    ReleaseLog("RunnerLoadGame: %s\n", gameFile != nullptr ? gameFile : "");
    const char* name = gameFile;
    if (name == nullptr || name[0] == 0)
    {
        // Without a name, a headless run fails here instead of asking the platform for a file.
        if (headless) return 1;
        name = Platform_FindGameFile();
        if (name == nullptr) return 1;
    }

    WorkingDirectory_Init();
    char path[4096];
    const bool inBundle = LoadSave_BundleFileExists(name);
    ResolveGamePath(path, sizeof path, name, inBundle);
    if (!inBundle) ReleaseLog("not in bundle\n");
    ReleaseLog("RunnerLoadGame() - %s\n", path);
    WorkingDirectory_Init();
    ReleaseLog("ZVG Game launching. Game file: %s\n", path);
    GameData_SetFileName(path);

    // "options.ini" beside the data file.
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) slash = strrchr(path, '\\');
    // The `sizeof` includes the NUL, so the test covers the whole new path. For "assets/game.dat"
    // the result is "assets/options.ini". A path with no directory part skips the options
    // altogether.
    if (slash != nullptr && size_t(slash - path) + sizeof "/options.ini" <= sizeof path)
    {
        char ini[4096];
        memcpy(ini, path, size_t(slash - path));
        memcpy(ini + (slash - path), "/options.ini", sizeof "/options.ini");
        ReleaseLog("Checking if INIFile exists at %s\n", ini);
        if (PathExists(ini))
        {
            ReleaseLog("INIFile %s Exists, loading....\n", ini);
            // g_GameData owns the parsed file and GameData_Free deletes it; the three readers
            // below are handed the same object.
            g_GameData.options = new IniFile(ini, true);
            IO_ReadOptions(g_GameData.options);
            LoadSave_ApplyOptions(g_GameData.options);
            Options_ReadIni(g_GameData.options);
        }
    }

    // The debug side file: the same path with ".zvdebug" in place of the extension.
    const char* dot = strrchr(path, '.');
    if (dot != nullptr && size_t(dot - path) + sizeof ".zvdebug" <= sizeof path)
    {
        char side[4096];
        memcpy(side, path, size_t(dot - path));
        memcpy(side + (dot - path), ".zvdebug", sizeof ".zvdebug");
        if (inBundle && PathExists(side))
        {
            int64_t sideSize = 0;
            char* sideImage = LoadSave_ReadFile(side, &sideSize);
            // On this branch the block passes to GameData_ParseDebugFile. A size that does not fit
            // 32 bits leaves it with this method, which frees it.
            if (sideImage != nullptr && sideSize >= 0 && sideSize <= int64_t(UINT32_MAX))
                GameData_ParseDebugFile(reinterpret_cast<uint8_t*>(sideImage), uint32_t(sideSize));
            else if (sideImage != nullptr)
                MEM_FREE(sideImage);
        }
    }

    ReleaseLog("Reading File %s\n", path);
    MemoryManager_PushTag("WAD file");
    int64_t size = 0;
    char* image = LoadSave_ReadFile(path, &size);
    MemoryManager_PopTag();
    // Sizes and offsets are held in 32 bits from here on. Dropping the image lets the failure path
    // below serve this case too.
    if (image != nullptr && (size < 0 || size > int64_t(UINT32_MAX)))
    {
        ReleaseLog("Game data file %s is too large (%lld bytes)\n", path, (long long)size);
        MEM_FREE(image);
        image = nullptr;
    }
    if (image == nullptr)
    {
        ReleaseLog("FAILED to load File %s\n", path);
        char text[4200];
        snprintf(text, sizeof text, "Unable to find game!!: %s", name);
        ShowMessage(text);
        return 1;
    }
    ReleaseLog("Loaded File %s(%d)\n", path, int(size));
    // The former image is released only now, so a failed read leaves it in place, although the
    // file name and options have already changed. Pointers into the old image are dead after this
    // until the new one is scanned.
    if (g_GameData.image != nullptr)
        MEM_FREE(g_GameData.image);
    g_GameData.image = reinterpret_cast<uint8_t*>(image);
    g_GameData.size = uint32_t(size);
    g_GameData.overlaySize = uint32_t(size) + 128;
    g_GameData.base = g_GameData.image;
    g_GameData.end = g_GameData.image + size;

    // The first four bytes decide only whether the extension hook runs. Any other start also ends
    // in 0 here; the length word and chunks are judged later by GameData_CheckContainer.
    if (size >= 4 && (memcmp(image, "FORM", 4) == 0 || memcmp(image, "MROF", 4) == 0))
    {
        ReleaseLog("IFF wad found\n");
        Extension_PreLoadHook();
    }
    return 0;
}

// The subsystems let go first, while the image is still allocated. Only blocks that g_GameData
// owns are freed: the string, code and debug tables are pointers into the images and go with them.
// An image handed in by the caller leaves `image` null and stays the caller's to free.
void GameData_Free()
{
    VM_VerifyReset();
    Path_FreeAll();
    TimeLine_FreeAll();
    TagManager_Free();
    if (g_GameData.image != nullptr) MEM_FREE(g_GameData.image);
    if (g_GameData.debugImage != nullptr) MEM_FREE(g_GameData.debugImage);
    if (g_GameData.textureIds != nullptr) MEM_FREE(g_GameData.textureIds);
    if (g_GameData.fileName != nullptr) MEM_FREE(g_GameData.fileName);
    delete g_GameData.options;
    // Clears the freed pointers and their counts together, so a second call finds nothing here to
    // free and no table leads into released memory.
    g_GameData = GameDataState{};
}
