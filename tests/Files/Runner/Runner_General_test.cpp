/*
 * Writes games that consist of a header chunk, loads them and checks how the fields read depend on
 * the bytecode version, the major version, the window flags and the in-a-window setting. The
 * fixture's Load writes the header, optionally lets a callback damage the finished bytes, then
 * runs the pre-scan and the dispatch and keeps the log. Results are read from the global header,
 * so tests that load several games in a loop reset it before each.
 */
#include "Files/Runner/Runner_General.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Files/Runner/Runner_Form.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"

namespace
{
class GeneralTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The in-a-window setting is a global too and is put back explicitly here and in TearDown,
        // so a test that turns it on does not affect the next one.
        GameData_Free();
        GameHeader_Reset();
        GameHeader_SetInAWindow(false);
    }
    void TearDown() override
    {
        GameHeader_SetInAWindow(false);
        GameData_Free();
        GameHeader_Reset();
    }

    // Writes a game with this header and runs the pre-scan and the dispatch over it.
    bool Load(const kit::GeneralInfo& info, void (*damage)(kit::Bytes&) = nullptr)
    {
        kit::GameDataWriter w;
        kit::WriteGeneral(w, info);
        image = w.Finish();
        // The callback works on finished bytes. If it changes their number, it has to correct the
        // chunk and container lengths itself.
        if (damage != nullptr) damage(image);
        kit::StdoutCapture capture;
        const bool ok = GameData_Prescan(image.data(), uint32_t(image.size())) &&
                        GameData_ProcessChunks(image.data(), uint32_t(image.size())) == GameDataResult::Ok;
        log = capture.Text();
        return ok;
    }

    kit::Bytes image;
    std::string log;
};

TEST_F(GeneralTest, RoomOrderOffsetByBytecodeVersion)
{
    // Versions up to 7 share offset 44, the later steps follow the header's growth, and from 14 on
    // the offset stays at 128. The values -1 and 255 share a byte pattern but expect 100 and 128,
    // so the version must arrive as an int.
    const struct
    {
        int version;
        uint32_t offset;
    } cases[] = {{0, 44},   {7, 44},   {8, 100},  {9, 100},  {10, 104},  {11, 112},  {12, 120},
                 {13, 124}, {14, 128}, {15, 128}, {17, 128}, {200, 128}, {255, 128}, {-1, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(GameHeader_RoomOrderOffset(c.version), c.offset) << c.version;
}

TEST_F(GeneralTest, TheRoomOrderIsReadWhereEachVersionPutsIt)
{
    // Version 200 fits only an unsigned byte: read as signed it would be -56 and lose the game
    // speed that versions from 14 on have.
    for (int version : {6, 8, 9, 10, 11, 12, 13, 14, 17, 200})
    {
        GameHeader_Reset();
        kit::GeneralInfo info;
        info.bytecodeVersion = uint8_t(version);
        info.roomOrder = {5, 3, 9};
        // 45.5 is exact in a float, so the comparison with the stored double can be strict.
        info.gameSpeed = 45.5f;
        ASSERT_TRUE(Load(info)) << version << "\n" << log;
        ASSERT_EQ(g_GameHeader.roomOrderCount, 3u) << version;
        uint32_t rooms[3];
        // Copied bytewise, so the check does not rely on how the room list is aligned.
        memcpy(rooms, g_GameHeader.roomOrder, sizeof rooms);
        EXPECT_EQ(rooms[0], 5u);
        EXPECT_EQ(rooms[2], 9u);
        EXPECT_EQ(g_GameHeader.hasGameSpeed, version >= 14) << version;
        if (version >= 14)
        {
            EXPECT_DOUBLE_EQ(g_GameHeader.savedGameSpeed, 45.5);
        }
    }
}

TEST_F(GeneralTest, FieldsOfANewHeader)
{
    kit::GeneralInfo info;
    info.debugOff = 2;
    info.bytecodeVersion = 17;
    info.configName = "Release";
    info.gameName = "Spacer";
    info.gameId = 77;
    // The last of the 16 identifier bytes. It shows up at index 19 of the id block because the
    // game id fills the first four: 4 + 15 = 19.
    info.identifier[15] = 0xAB;
    info.windowWidth = 1024;
    info.windowHeight = 768;
    info.windowFlags = 0x41 | 0x1000;
    info.displayName = "Spacer Deluxe";
    // Bit 57 is lost if the mask passes through 32 bits anywhere.
    info.featureMask = 1ull << 57;
    info.debuggerPort = 6510;
    ASSERT_TRUE(Load(info)) << log;
    const GameHeader& h = g_GameHeader;
    EXPECT_EQ(h.debugOff, 2);
    EXPECT_EQ(h.bytecodeVersion, 17);
    EXPECT_TRUE(h.newBytecode);
    EXPECT_STREQ(h.configName, "Release");
    EXPECT_STREQ(h.gameName, "Spacer");
    EXPECT_EQ(h.gameId, 77);
    EXPECT_EQ(h.gameIdBlock[0], 77);
    EXPECT_EQ(h.gameIdBlock[19], 0xAB);
    EXPECT_EQ(h.windowWidth, 1024);
    EXPECT_EQ(h.surfaceHeight, 768);
    EXPECT_EQ(h.windowFlags, 0x1041u);
    EXPECT_TRUE(h.storePlatform);
    EXPECT_EQ(h.startMode, 3);
    EXPECT_STREQ(h.caption, "Spacer Deluxe");
    EXPECT_EQ(h.featureMask, 1ull << 57);
    EXPECT_EQ(h.debuggerPort, 6510);
    EXPECT_TRUE(g_IsDataVersion2);
    EXPECT_NE(log.find("InitLCXFunctions\n"), std::string::npos);
}

TEST_F(GeneralTest, BytecodeFourteenAndBelowUseTheOldLayouts)
{
    kit::GeneralInfo info;
    // The highest version that still uses the old layouts; 17 in the test above is on the other
    // side.
    info.bytecodeVersion = 14;
    ASSERT_TRUE(Load(info));
    EXPECT_FALSE(g_GameHeader.newBytecode);
}

TEST_F(GeneralTest, VersionNineHasNoDisplayNameAndNoDebuggerPort)
{
    kit::GeneralInfo info;
    info.bytecodeVersion = 9;
    info.displayName = "Never read";
    info.debuggerPort = 7000;
    // Zero differs from the all-ones default, so the check shows that the written mask was not
    // read. The name and port are chosen to differ from their defaults for the same reason.
    info.featureMask = 0;
    ASSERT_TRUE(Load(info));
    EXPECT_STREQ(g_GameHeader.caption, "Made with Loomcraft: Vantry");
    EXPECT_EQ(g_GameHeader.debuggerPort, 6502);
    EXPECT_EQ(g_GameHeader.featureMask, ~uint64_t(0));
}

TEST_F(GeneralTest, StartModeFromTheWindowFlags)
{
    // Bits 0x200 and 0x400 decide the mode: neither gives 3, the first alone 1, the second alone
    // 2, both 4. Bit 0x800 changes nothing, so 0xE00 acts like 0x600 and 0xA00 like 0x200.
    const struct
    {
        uint32_t flags;
        int mode;
    } cases[] = {{0, 3}, {0x200, 1}, {0x400, 2}, {0x600, 4}, {0x800, 3}, {0xE00, 4}, {0xA00, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(GameHeader_StartMode(c.flags), c.mode) << std::hex << c.flags;
}

TEST_F(GeneralTest, TheDisplayNameIsTakenOnlyInStartModesTwoAndThree)
{
    for (uint32_t flags : {0x200u, 0x600u, 0x400u, 0x800u})
    {
        GameHeader_Reset();
        kit::GeneralInfo info;
        info.windowFlags = flags;
        info.displayName = "Own Caption";
        ASSERT_TRUE(Load(info));
        // Flag 0x400 means start mode 2 and 0x800 mode 3; the other two give modes 1 and 4, which
        // keep the default caption.
        const bool takes = flags == 0x400u || flags == 0x800u;
        EXPECT_STREQ(g_GameHeader.caption, takes ? "Own Caption" : "Made with Loomcraft: Vantry")
            << std::hex << flags;
    }
}

TEST_F(GeneralTest, InAWindowClearsTheFullScreenBitInBothReads)
{
    kit::GeneralInfo info;
    // Bit 0 is the full-screen bit: 0x3 becomes 0x2 while the setting is on, and the same header
    // gives 0x3 once it is off.
    info.windowFlags = 0x3;
    GameHeader_SetInAWindow(true);
    ASSERT_TRUE(Load(info));
    EXPECT_EQ(g_GameHeader.windowFlags, 0x2u);

    GameHeader_SetInAWindow(false);
    ASSERT_TRUE(Load(info));
    EXPECT_EQ(g_GameHeader.windowFlags, 0x3u);
}

TEST_F(GeneralTest, AVersionOneGameHasNoGameSpeed)
{
    kit::GeneralInfo info;
    // Version 17 alone would bring a game speed, so its absence must come from the major version.
    info.bytecodeVersion = 17;
    info.majorVersion = 1;
    ASSERT_TRUE(Load(info));
    EXPECT_FALSE(g_IsDataVersion2);
    EXPECT_FALSE(g_GameHeader.hasGameSpeed);
}

TEST_F(GeneralTest, AZeroConfigurationNameReadsDefault)
{
    kit::GeneralInfo info;
    info.configName = "Ignored";
    // The payload starts at 16, after the two eight-byte heads, and the configuration name's
    // offset is its third word, at +8. A zero offset selects the default name.
    ASSERT_TRUE(Load(info, [](kit::Bytes& b) { memset(b.data() + 16 + 8, 0, 4); }));
    EXPECT_STREQ(g_GameHeader.configName, "Default");
}

TEST_F(GeneralTest, ShortOrDamagedHeadersAreRefused)
{
    kit::GeneralInfo info;
    info.roomOrder = {1, 2};
    // The header chunk without its game speed: the bytes go and both length words shrink.
    EXPECT_FALSE(Load(info,
                      [](kit::Bytes& b)
                      {
                          uint32_t length;
                          memcpy(&length, b.data() + 12, 4);
                          // Removes the payload's last four bytes. For a payload of 140 bytes
                          // these are bytes 152 to 155 of the file.
                          b.erase(b.begin() + 16 + length - 4, b.begin() + 16 + length);
                          length -= 4;
                          memcpy(b.data() + 12, &length, 4);
                          // If either length word kept its old value, the container check would
                          // refuse the file first and the message about the game speed would not
                          // appear.
                          const uint32_t form = uint32_t(b.size() - 8);
                          memcpy(b.data() + 4, &form, 4);
                      }));
    EXPECT_NE(log.find("damaged in chunk GEN8: the game speed"), std::string::npos) << log;
    // A display name that ends outside the image.
    EXPECT_FALSE(Load(info,
                      [](kit::Bytes& b)
                      {
                          // The name's offset points at the file's last byte, which becomes a
                          // letter, so the image ends before any terminating zero.
                          const uint32_t end = uint32_t(b.size() - 1);
                          memcpy(b.data() + 16 + 100, &end, 4);
                          b.back() = 'x';
                      }));
    EXPECT_NE(log.find("display name"), std::string::npos) << log;
}
} // namespace
