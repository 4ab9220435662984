/*
 * Builds small game containers in memory, damages chosen words and checks what the loader accepts,
 * refuses and prints. A container is an eight-byte head, whose second word is the length of the
 * rest, followed by chunks of tag, length and payload. The first fixture clears the loader's
 * global state around each test; its Load copies the bytes, runs the pre-scan and, if that passes,
 * the chunk dispatch, so a test can read the result, the log, the globals and the rewritten image.
 * The second fixture adds a working directory of its own and loads real files by name.
 */
#include "Files/Runner/Runner_Form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Files/Runner/Runner_General.h"
#include "Linux/LoomcraftM.h"
#include "Platform/MemoryManager.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"

namespace
{
// Copies the word out with memcpy, so the offset need not be aligned. There is no bounds check:
// the caller keeps at + 4 within the vector.
uint32_t Get32(const kit::Bytes& b, size_t at)
{
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}

// Overwrites four bytes in place and does not grow the vector, so a caller that adds a word
// resizes first.
void Put32(kit::Bytes& b, size_t at, uint32_t v)
{
    memcpy(b.data() + at, &v, 4);
}

// Payload offset of the first chunk with a tag, or 0.
size_t PayloadOf(const kit::Bytes& b, uint32_t tag)
{
    // Each step adds the chunk's own eight-byte head and its length: a 20-byte payload in the
    // chunk at 8 puts the next chunk at 36. The smallest payload offset is 16, which leaves 0 free
    // to mean none.
    for (size_t at = 8; at + 8 <= b.size(); at += 8 + Get32(b, at + 4))
        if (Get32(b, at) == tag) return at + 8;
    return 0;
}

// Appends a raw chunk and keeps the container's length word right.
void AppendChunk(kit::Bytes& b, uint32_t tag, const kit::Bytes& payload)
{
    // The old end is taken before the resize, because the new chunk's tag and length go there.
    const size_t at = b.size();
    b.resize(at + 8);
    Put32(b, at, tag);
    Put32(b, at + 4, uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    // The length word leaves out the first eight bytes. Left stale, it would get the container
    // refused before the appended chunk mattered.
    Put32(b, 4, uint32_t(b.size() - 8));
}

// Builds the payload of a counted list, the count first: {1, 0, 7} becomes the four words 3, 1, 0,
// 7, which is 16 bytes.
kit::Bytes ListPayload(std::initializer_list<uint32_t> words)
{
    kit::Bytes p(4 * (words.size() + 1));
    Put32(p, 0, uint32_t(words.size()));
    size_t i = 4;
    for (uint32_t w : words)
        Put32(p, i, w), i += 4;
    return p;
}

class GameDataTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        GameData_Free();
        GameHeader_Reset();
        // This name is quoted in the damage messages, and the tests below search the log for it.
        GameData_SetFileName("kit.unx");
    }
    void TearDown() override
    {
        GameData_Free();
        GameHeader_Reset();
    }

    // Runs both walks over a copy of the bytes the way start-up does; keeps the log.
    GameDataResult Load(kit::Bytes& bytes)
    {
        // The loader writes into the image it is given: the texture test reads new ids back out of
        // this member. The copy therefore lives in the fixture, and the caller's bytes stay as
        // they were built.
        image = bytes;
        kit::StdoutCapture capture;
        // Refused can come from either walk, so prescanOk is kept to tell a test which one said
        // it.
        prescanOk = GameData_Prescan(image.data(), uint32_t(image.size()));
        GameDataResult result = prescanOk ? GameData_ProcessChunks(image.data(), uint32_t(image.size()))
                                          : GameDataResult::Refused;
        log = capture.Text();
        return result;
    }

    kit::Bytes image;
    bool prescanOk = false;
    std::string log;
};

TEST_F(GameDataTest, AKitGameLoadsThroughBothWalks)
{
    kit::Bytes game = kit::BuildGame({});
    EXPECT_EQ(Load(game), GameDataResult::Ok) << log;
    EXPECT_TRUE(prescanOk);
    // Later tests take the absence of this line as proof that no chunk was read, so a good load
    // has to show that it is printed at all.
    EXPECT_NE(log.find("Get Header Information\n"), std::string::npos);
    EXPECT_NE(log.find("Process Chunk: GEN8   "), std::string::npos);
    EXPECT_EQ(log.find("unknown Chunk"), std::string::npos);
    EXPECT_TRUE(g_GameData.codePresent);
    EXPECT_EQ(g_GameData.formatNumber, 800);
    EXPECT_STREQ(g_GameHeader.gameName, "KitGame");
}

TEST_F(GameDataTest, ALengthWordThatDoesNotMatchTheFileIsRefused)
{
    kit::Bytes game = kit::BuildGame({});
    for (int32_t delta : {-1, 1, 100})
    {
        kit::Bytes bad = game;
        // The sum is done in signed arithmetic so that -1 lowers the word. For a file of 1008
        // bytes the right word is 1000, and the three cases write 999, 1001 and 1100.
        Put32(bad, 4, uint32_t(int32_t(bad.size() - 8) + delta));
        EXPECT_EQ(Load(bad), GameDataResult::Refused) << delta;
        EXPECT_FALSE(prescanOk);
        EXPECT_NE(log.find("Game data file kit.unx is damaged: its length word"), std::string::npos) << log;
        EXPECT_EQ(log.find("Get Header Information"), std::string::npos) << "no chunk may be read";
    }
}

TEST_F(GameDataTest, AChunkRunningPastTheEndIsRefusedByName)
{
    kit::Bytes game = kit::BuildGame({});
    const size_t glob = PayloadOf(game, kit::Tag("GLOB"));
    // Without this stop, a result of 0 would make glob - 4 below wrap round to a huge offset.
    ASSERT_NE(glob, 0u);
    // The word before the payload is the chunk's length. The whole file's size is too long for a
    // chunk at any position, while the container's own length word stays right, so only the check
    // on chunk bounds can refuse the file.
    Put32(game, glob - 4, uint32_t(game.size()));
    EXPECT_EQ(Load(game), GameDataResult::Refused);
    EXPECT_NE(log.find("damaged in chunk GLOB"), std::string::npos) << log;
    EXPECT_EQ(log.find("Get Header Information"), std::string::npos);
}

TEST_F(GameDataTest, AZeroLengthChunkIsSkippedEvenWhenItsTagIsKnown)
{
    kit::Bytes game = kit::BuildGame({});
    AppendChunk(game, kit::Tag("GLOB"), {}); // a read would find no count and refuse the file
    AppendChunk(game, kit::Tag("GEN8"), {});
    // A zero length is decided before the tag is looked up, so even a tag the loader does not know
    // goes unreported.
    AppendChunk(game, kit::Tag("QQQQ"), {});
    EXPECT_EQ(Load(game), GameDataResult::Ok) << log;
    EXPECT_EQ(log.find("unknown Chunk"), std::string::npos);
}

TEST_F(GameDataTest, AnUnknownChunkIsReportedAndTheLaterChunksStillLoad)
{
    kit::GameSetup setup;
    // Left out here and appended after the unknown chunk below, so the counts checked at the end
    // can only come from chunks that follow it.
    setup.omit = {"GLOB", "GMEN"};
    kit::CodeEntry entry;
    entry.name = "gml_Script_a";
    entry.bytecode = {0x00, 0x00, 0x02, 0x9D, 0x00, 0x00, 0x02, 0x9D}; // exit.i, exit.i
    // The GLOB list appended below names code block 0, so the game needs one code entry for that
    // index to be valid.
    setup.code.AddEntry(entry);
    kit::Bytes game = kit::BuildGame(setup);
    // The payload must not be empty, since a chunk of length zero is skipped without a report.
    AppendChunk(game, kit::Tag("ZZZZ"), kit::Bytes(12, 7));
    AppendChunk(game, kit::Tag("GLOB"), ListPayload({0}));
    // Letters in another order make another tag.
    AppendChunk(game, kit::Tag("8NEG"), kit::Bytes(4, 0));
    AppendChunk(game, kit::Tag("GMEN"), ListPayload({0, 0}));
    EXPECT_EQ(Load(game), GameDataResult::UnknownChunk);
    char expected[64];
    // The loader prints the tag both as letters and as a signed decimal number, so the expected
    // line is built from the same value.
    snprintf(expected, sizeof expected, "unknown Chunk ZZZZ:%d\n", int(kit::Tag("ZZZZ")));
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_NE(log.find("unknown Chunk 8NEG:"), std::string::npos);
    EXPECT_EQ(g_GameData.globalInitCount, 1u);
    EXPECT_EQ(g_GameData.gameEndCount, 2u);
}

TEST_F(GameDataTest, OffsetsAndCountsOutsideTheImageAreRefusedByChunk)
{
    struct Case
    {
        const char* tag;
        size_t field; // payload offset of the word to damage
        uint32_t value;
        const char* expect;
    };
    const Case cases[] = {
        {"GEN8", 40, 0xFFFFFF00u, "chunk GEN8"},  // game name
        {"GEN8", 128, 0x40000000u, "chunk GEN8"}, // room-order count
        {"STRG", 0, 0x40000000u, "chunk STRG"},   // string count
        {"STRG", 4, 0xFFFFFFF0u, "chunk STRG"},   // first string
        {"CODE", 0, 0x10000000u, "chunk CODE"},
        {"GLOB", 0, 0x20000000u, "chunk GLOB"},
        {"GLOB", 4, 5000u, "chunk GLOB"}, // names no code block
        {"TPAG", 0, 9u, "chunk TPAG"},
        {"TXTR", 0, 3u, "chunk TXTR"},
    };
    kit::GameSetup setup;
    kit::CodeEntry entry;
    entry.name = "gml_Script_a";
    entry.bytecode = kit::Bytes(8, 0);
    setup.code.AddEntry(entry);
    // A valid list of one, naming code block 0. It gives the GLOB cases a count at +0 and an entry
    // at +4 to damage; the entry 5000 is then refused because the game has a single code block.
    setup.chunks["GLOB"] = [](kit::GameDataWriter&, kit::ChunkBuilder& c) { c.U32(1), c.U32(0); };
    const kit::Bytes good = kit::BuildGame(setup);
    for (const Case& c : cases)
    {
        kit::Bytes bad = good;
        const size_t payload = PayloadOf(bad, kit::TagOf(c.tag));
        ASSERT_NE(payload, 0u) << c.tag;
        // Each case starts from a fresh copy of the good game and changes one word, so the chunk
        // named in the log must be the one that holds that word.
        Put32(bad, payload + c.field, c.value);
        EXPECT_EQ(Load(bad), GameDataResult::Refused) << c.tag << " +" << c.field;
        EXPECT_NE(log.find(std::string("Game data file kit.unx is damaged in ") + c.expect),
                  std::string::npos)
            << c.tag << " +" << c.field << "\n"
            << log;
    }
}

// Cut at every word and damage every word: each image is loaded or refused, never misread
// (the sanitizer build catches any read outside it).
TEST_F(GameDataTest, TruncatedAndDamagedImagesNeverReadOutside)
{
    kit::GameSetup setup;
    kit::CodeEntry entry;
    entry.name = "gml_Script_a";
    entry.bytecode = kit::Bytes(16, 0);
    setup.code.AddEntry(entry);
    setup.general.roomOrder = {0, 1};
    const kit::Bytes good = kit::BuildGame(setup);
    // Collects the offsets at which a cut leaves whole chunks only. A chunk at 8 with a 20-byte
    // payload ends at 36, so a cut at 36 is a boundary and a cut at 32 is not. The 8 stands for a
    // container with no chunks.
    std::vector<size_t> boundaries = {8};
    for (size_t at = 8; at < good.size(); at += 8 + Get32(good, at + 4))
        boundaries.push_back(at + 8 + Get32(good, at + 4));
    for (size_t cut = 0; cut < good.size(); cut += 4)
    {
        kit::Bytes bad(good.begin(), good.begin() + long(cut));
        // With the length word corrected, the refusal has to come from the chunk walk. Cuts at 0
        // and 4 leave no room for that word and are refused as too short.
        if (cut >= 8) Put32(bad, 4, uint32_t(cut - 8));
        // Cut inside a chunk the container is refused; cut between chunks it may still hold
        // offsets to what was cut away, which the chunks' own checks refuse.
        const GameDataResult result = Load(bad);
        if (std::find(boundaries.begin(), boundaries.end(), cut) == boundaries.end())
        {
            EXPECT_EQ(result, GameDataResult::Refused) << "cut at " << cut;
        }
    }
    // The three values try an offset that wraps when a little is added, the largest positive int32
    // and the first offset past the end. The result is not checked, because some words may change
    // without making the file invalid.
    for (size_t at = 0; at + 4 <= good.size(); at += 4)
        for (uint32_t value : {0xFFFFFFF0u, 0x7FFFFFFFu, uint32_t(good.size())})
        {
            kit::Bytes bad = good;
            Put32(bad, at, value);
            Load(bad);
        }
}

TEST_F(GameDataTest, AMissingImageOrAnEmptyContainer)
{
    kit::StdoutCapture capture;
    EXPECT_EQ(GameData_ProcessChunks(nullptr, 0), GameDataResult::Refused);
    // A head with a length of zero is a valid container: both walks accept it and find nothing to
    // do. Six bytes cannot hold the head, so the pre-scan refuses them.
    uint8_t empty[8] = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
    EXPECT_TRUE(GameData_Prescan(empty, 8));
    EXPECT_EQ(GameData_ProcessChunks(empty, 8), GameDataResult::Ok);
    uint8_t shorter[6] = {'F', 'O', 'R', 'M', 0, 0};
    EXPECT_FALSE(GameData_Prescan(shorter, 6));
}

TEST_F(GameDataTest, HeaderTagsSetTheFormatNumber)
{
    for (const char* tag : {"GEN7", "GENL", "GEN8"})
    {
        kit::GameDataWriter w;
        kit::WriteGeneral(w, {}, kit::TagOf(tag));
        kit::Bytes game = w.Finish();
        EXPECT_EQ(Load(game), GameDataResult::Ok) << tag;
        // The number follows the header's tag alone here: GEN8 gives 800, while GEN7 and GENL give
        // 700.
        EXPECT_EQ(g_GameData.formatNumber, std::string(tag) == "GEN8" ? 800 : 700) << tag;
    }
}

TEST_F(GameDataTest, TexturesAreCreatedAndPageEntriesRemapped)
{
    kit::GameSetup setup;
    setup.chunks["TPAG"] = [](kit::GameDataWriter& w, kit::ChunkBuilder& c)
    {
        c.U32(3);
        const uint32_t list = c.Zeros(12);
        // The first two entries name the textures in swapped order, so a loader that paired entry
        // and texture by position would fail the checks below. The third names no texture.
        const int16_t textures[3] = {1, 0, -1};
        for (uint32_t i = 0; i < 3; ++i)
        {
            // The texture field sits 20 bytes into a page entry, after these zeros; the read-back
            // below adds the same 20.
            const uint32_t entry = c.Zeros(20);
            c.U16(uint16_t(textures[i]));
            c.U16(0);
            c.PatchOffset(list + 4 * i, c.At(entry));
        }
        (void)w;
    };
    setup.chunks["TXTR"] = [](kit::GameDataWriter& w, kit::ChunkBuilder& c)
    {
        c.U32(2);
        const uint32_t list = c.Zeros(8);
        const uint32_t data = c.Raw("PNGDATA!", 8);
        for (uint32_t i = 0; i < 2; ++i)
        {
            c.PatchOffset(list + 4 * i, c.Here());
            c.U32(1);
            c.U32(0);
            c.U32(8);
            c.OffsetTo(c.At(data));
        }
        (void)w;
    };
    kit::Bytes game = kit::BuildGame(setup);
    ASSERT_EQ(Load(game), GameDataResult::Ok) << log;
    ASSERT_EQ(g_GameData.textureCount, 2u);
    EXPECT_NE(g_GameData.textureIds[0], g_GameData.textureIds[1]);

    const size_t tpag = PayloadOf(image, kit::Tag("TPAG"));
    int16_t fields[3];
    // Word i of the list holds the entry's offset from the start of the image. The texture number
    // there has been replaced by the id the loader created, and -1 stays -1.
    for (int i = 0; i < 3; ++i)
        memcpy(&fields[i], image.data() + Get32(image, tpag + 4 + 4 * size_t(i)) + 20, 2);
    EXPECT_EQ(fields[0], int16_t(g_GameData.textureIds[1]));
    EXPECT_EQ(fields[1], int16_t(g_GameData.textureIds[0]));
    EXPECT_EQ(fields[2], -1);
    size_t whats = 0;
    // Each search resumes one past the last hit, so every line is counted once.
    for (size_t at = log.find("what!!!!\n"); at != std::string::npos; at = log.find("what!!!!\n", at + 1))
        ++whats;
    EXPECT_EQ(whats, 1u);
}

TEST_F(GameDataTest, DebugSideFileTables)
{
    // DBGI: code 0 -> entry 1, code 1 -> entry 0 (offset 0: none), code 2 -> entry 7 (no such entry).
    kit::Bytes side = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
    kit::Bytes dbgi = ListPayload({1, 0, 7});
    // The list fills 16 bytes, so the entry table starts at payload offset 16: a count of 2, a
    // zero offset for entry 0 and a slot for entry 1 that is filled in below.
    const size_t entriesAt = dbgi.size();
    dbgi.resize(entriesAt + 12);
    Put32(dbgi, entriesAt, 2);
    Put32(dbgi, entriesAt + 4, 0);
    AppendChunk(side, kit::Tag("DBGI"), dbgi);
    // The next chunk's payload begins eight bytes past the current end, here 44 + 8 = 52.
    const uint32_t entryOffset = uint32_t(side.size()) + 8;
    AppendChunk(side, kit::Tag("XTRA"), {2, 0, 0, 0, 11, 0, 0, 0, 22, 0, 0, 0});
    // The DBGI payload starts at 16 in the file and its slot for entry 1 at 16 + 8 within the
    // payload, so the offset lands at byte 40.
    Put32(side, 16 + entriesAt + 8, entryOffset);

    // The parser is handed a block from the engine's allocator rather than the vector's storage,
    // and this test does not free it.
    uint8_t* copy = static_cast<uint8_t*>(MemoryManager_Alloc(side.size(), __FILE__, __LINE__, false));
    memcpy(copy, side.data(), side.size());
    {
        kit::StdoutCapture capture;
        GameData_ParseDebugFile(copy, uint32_t(side.size()));
    }
    const uint32_t* entry = DebugInfo_ForCode(0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry[0], 2u);
    EXPECT_EQ(entry[2], 22u);
    EXPECT_EQ(DebugInfo_ForCode(1), nullptr);
    EXPECT_EQ(DebugInfo_ForCode(2), nullptr);
    // The map holds codes 0 to 2, so 3 and -1 fall just outside either end and must give null as
    // well.
    EXPECT_EQ(DebugInfo_ForCode(3), nullptr);
    EXPECT_EQ(DebugInfo_ForCode(-1), nullptr);
}

class RunnerLoadGameTest : public GameDataTest
{
  protected:
    void SetUp() override
    {
        GameDataTest::SetUp();
        // The old directory is saved before the change, since TearDown needs it to go back.
        ASSERT_NE(getcwd(oldDir, sizeof oldDir), nullptr);
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
        mkdir("assets", 0775);
        Platform_ForgetSaveDirectory(); // the save area is this directory, not an earlier game's
    }
    void TearDown() override
    {
        // The working directory belongs to the whole process. It is restored before the fixture's
        // own directory object is destroyed, so later tests do not inherit it.
        EXPECT_EQ(chdir(oldDir), 0);
        GameDataTest::TearDown();
    }
    kit::TempDir dir;
    char oldDir[PATH_MAX];
};

TEST_F(RunnerLoadGameTest, ReadsTheGameFromTheBundleAndLoadsIt)
{
    const kit::Bytes game = kit::BuildGame({});
    ASSERT_TRUE(kit::WriteFile("assets/game.unx", game));
    ASSERT_TRUE(kit::WriteFile("assets/options.ini", {'[', 'L', 'i', 'n', 'u', 'x', ']', '\n'}));
    kit::StdoutCapture capture;
    // The request is in mixed case and has no folder, yet the file found is assets/game.unx: the
    // name is lowered and looked up in the bundle folder.
    ASSERT_EQ(RunnerLoadGame("Game.UNX", false), 0);
    // RunnerLoadGame only brings the bytes into memory. The pre-scan has to run before
    // LoadGameData, as in Load above.
    ASSERT_TRUE(GameData_Prescan(g_GameData.image, g_GameData.size));
    EXPECT_TRUE(LoadGameData());
    const std::string out = capture.Text();
    EXPECT_NE(out.find("RunnerLoadGame() - assets/game.unx\n"), std::string::npos) << out;
    EXPECT_NE(out.find("INIFile assets/options.ini Exists, loading....\n"), std::string::npos);
    EXPECT_NE(out.find("Loaded File assets/game.unx(" + std::to_string(game.size()) + ")\n"),
              std::string::npos);
    EXPECT_NE(out.find("IFF wad found\n"), std::string::npos);
    EXPECT_EQ(g_GameData.size, game.size());
    // The overlay is 128 bytes larger than the file, so a game of 1000 bytes gives 1128.
    EXPECT_EQ(g_GameData.overlaySize, game.size() + 128);
}

TEST_F(RunnerLoadGameTest, AMissingGameFailsWithAMessage)
{
    kit::StdoutCapture capture;
    EXPECT_EQ(RunnerLoadGame("missing.unx", false), 1);
    const std::string out = capture.Text();
    EXPECT_NE(out.find("not in bundle\n"), std::string::npos);
    EXPECT_NE(out.find("FAILED to load File missing.unx\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ShowMessage: Unable to find game!!: missing.unx\n"), std::string::npos);
    EXPECT_EQ(g_GameData.image, nullptr);
}

TEST_F(RunnerLoadGameTest, NoGameNameFailsQuietly)
{
    kit::StdoutCapture capture;
    // An empty name and a null one both fail with 1 but, unlike a name that is not found, show no
    // message to the player.
    EXPECT_EQ(RunnerLoadGame("", true), 1);
    EXPECT_EQ(RunnerLoadGame(nullptr, false), 1);
    EXPECT_EQ(capture.Text().find("ShowMessage"), std::string::npos);
}

TEST_F(RunnerLoadGameTest, AGameWithoutAPathSeparatorHasNoOptionsFile)
{
    // From the save area (the working directory): the path holds no "/".
    ASSERT_TRUE(kit::WriteFile("plain.unx", kit::BuildGame({})));
    // This file exists, so the log without a check line shows that it was not even looked for.
    ASSERT_TRUE(kit::WriteFile("options.ini", {'\n'}));
    kit::StdoutCapture capture;
    EXPECT_EQ(RunnerLoadGame("plain.unx", false), 0);
    EXPECT_EQ(capture.Text().find("Checking if INIFile"), std::string::npos);
}

TEST_F(RunnerLoadGameTest, TheDebugSideFileBesideTheGameIsRead)
{
    ASSERT_TRUE(kit::WriteFile("assets/game.unx", kit::BuildGame({})));
    kit::Bytes side = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
    AppendChunk(side, kit::Tag("SCPT"), ListPayload({0, 0, 0}));
    // The side file has the game's name with another extension. Its list of three words makes a
    // 16-byte payload, hence the 16 in the log and the count of 3.
    ASSERT_TRUE(kit::WriteFile("assets/game.zvdebug", side));
    kit::StdoutCapture capture;
    EXPECT_EQ(RunnerLoadGame("game.unx", false), 0);
    EXPECT_EQ(g_GameData.debugScriptCount, 3u);
    EXPECT_NE(capture.Text().find("Process Chunk: SCPT   16\n"), std::string::npos);
}
} // namespace
