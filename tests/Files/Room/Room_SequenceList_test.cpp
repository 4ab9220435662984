// The sequence list of a room record (record version 3): each listed sequence that exists gets an
// element on the room's "Sequence" layer; a list that runs outside the file refuses the game.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/TimeLine/TimeLine_Sequence.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Game.h"

namespace
{
// Loads built games into the process-wide game data and clears it around each test. SetUp and
// TearDown can also be called by hand in the middle of a test, as long as they stay paired.
class RoomSequenceListTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        GameData_Free();
        GameHeader_Reset();
        GameData_SetFileName("kit.unx");
        Object_InitRegistry();
    }
    void TearDown() override
    {
        Room_FreeAll();
        Sequence_FreeAll();
        InstanceIdMap_Free();
        Object_FreeAll();
        CodeList_Free();
        GameData_Free();
        GameHeader_Reset();
        // The global object is released before the last collection, so it no longer keeps anything
        // alive when the collector runs.
        GC_ReleaseGlobalObject();
        GC_CollectAll();
    }

    kit::Bytes Game()
    {
        kit::GameBuilder game;
        kit::SequenceInfo s;
        s.name = "seq_listed";
        game.setup.sequences = {s};
        kit::RoomInfo room;
        // The record version sits in the upper 16 bits of the flags, so this makes a version 3
        // room. Of the two listed indices only 0 exists, as the game has a single sequence; 7 is
        // there to be skipped.
        room.flags = 3u << 16;
        room.sequences = {0, 7};
        game.Room(room);
        return game.Build();
    }

    GameDataResult Load(kit::Bytes& bytes)
    {
        // Loading works on the member, so the caller's bytes stay as they were and the image lives
        // as long as the fixture.
        image = bytes;
        kit::StdoutCapture capture;
        const bool prescan = GameData_Prescan(image.data(), uint32_t(image.size()));
        const GameDataResult result =
            prescan ? GameData_ProcessChunks(image.data(), uint32_t(image.size())) : GameDataResult::Refused;
        log = capture.Text();
        return result;
    }

    kit::Bytes image;
    std::string log;
};

// Copies the bytes, so the offset need not be aligned. There is no bounds check: the caller must
// keep at + 4 within the data.
uint32_t Get32(const kit::Bytes& b, size_t at)
{
    uint32_t v = 0;
    memcpy(&v, b.data() + at, 4);
    return v;
}

// The first record of the ROOM chunk.
uint32_t FirstRoomRecord(const kit::Bytes& b)
{
    // The chunks start at byte 8, each with a four-byte name, a four-byte length and then its
    // data, hence the step of 8 plus the length. In ROOM the word at + 12 is the first record's
    // offset; 0 means that no such chunk was found.
    for (size_t at = 8; at + 8 <= b.size(); at += 8 + Get32(b, at + 4))
        if (memcmp(b.data() + at, "ROOM", 4) == 0)
            return Get32(b, at + 12);
    return 0;
}
} // namespace

TEST_F(RoomSequenceListTest, ListedSequencesGetElementsOnTheSequenceLayer)
{
    kit::Bytes bytes = Game();
    ASSERT_EQ(GameDataResult::Ok, Load(bytes)) << log;
    Sequence_BindScriptFunctions(); // what the game's preparation runs once every chunk is in
    CRoom* room = Room_ByIndex(0);
    ASSERT_NE(nullptr, room);
    CLayer* layer = Layer_FindByName(room, "Sequence");
    ASSERT_NE(nullptr, layer) << log;
    ASSERT_NE(nullptr, layer->m_first);
    EXPECT_EQ(nullptr, layer->m_first->m_next) << "the index without a sequence is skipped";
    ASSERT_EQ(eLE_Sequence, layer->m_first->m_kind);
    EXPECT_EQ(0, static_cast<CLayerSequenceElement*>(layer->m_first)->m_sequence);
}

TEST_F(RoomSequenceListTest, AListOutsideTheFileIsRefusedNamingTheRoomChunk)
{
    kit::Bytes good = Game();
    const uint32_t record = FirstRoomRecord(good);
    ASSERT_NE(0u, record);
    // The word 92 bytes into the record holds the file offset of the sequence list.
    const uint32_t list = Get32(good, record + 92);
    ASSERT_NE(0u, list);
    // Two kinds of damage: an enormous first word in the list itself, and a list offset far past
    // the end of the file. 0x40000000 times 4 is 2^32, which wraps to 0 in 32 bits, so a careless
    // size check would let it through.
    for (const auto& [at, value] : {std::pair<uint32_t, uint32_t>{list, 0x40000000u}, {record + 92, 0x7FFFFFF0u}})
    {
        SCOPED_TRACE(at);
        // Clears what the previous load left behind. The framework's own TearDown later pairs with
        // the last SetUp made here.
        TearDown();
        SetUp();
        kit::Bytes bad = good;
        memcpy(bad.data() + at, &value, 4);
        EXPECT_EQ(GameDataResult::Refused, Load(bad));
        EXPECT_NE(std::string::npos, log.find("ROOM")) << log;
        EXPECT_NE(std::string::npos, log.find("sequence list")) << log;
    }
}
