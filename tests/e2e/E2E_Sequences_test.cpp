// The real executable loads a game rich in sequences, animation curves and asset tags, and refuses a
// copy whose sequence chunk is cut inside a track record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"
#include "kit/Kit_Sequences.h"

namespace
{
using e2e::Describe;
using e2e::Exit;

class E2ESequences : public e2e::DisplayTest
{
};

kit::Bytes SequenceGame()
{
    kit::GameBuilder g;
    g.setup.general.displayName = "Sequences";
    kit::AddRichSequences(g);
    const int control = g.Object("obj_control");
    g.Event(control, 0, 0,
            g.Code("control_create", kit::SayText("sequences loaded") + e2e::Number(0) +
                                         "call.i game_end 1\npopz.v\nexit.i\n"));
    g.Place(g.Room(kit::RoomInfo{}), control);
    return g.Build();
}

void Put32(kit::Bytes& b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }
} // namespace

TEST_F(E2ESequences, TheSequenceGameLoadsAndEnds)
{
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", SequenceGame()));
    const Exit e = e2e::RunEngine(dir, {}, e2e::Xvfb::Display(), 240);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 0) << Describe(e);
    EXPECT_NE(e.output.find("sequences loaded"), std::string::npos) << Describe(e);
    EXPECT_EQ(e.output.find("is damaged"), std::string::npos) << Describe(e);
}

TEST_F(E2ESequences, ACopyCutInsideATrackRecordIsRefusedNamingItsChunk)
{
    kit::Bytes b = SequenceGame();
    // The sequence chunk comes last but for the tag and curve chunks: cut everything from the middle
    // of its first track record on, and let the container and the chunk say so.
    const uint32_t cut = kit::RichSequencesFirstTrack(b) + 10;
    uint32_t seqn = 8;
    while (seqn + 8 <= b.size())
    {
        uint32_t tag, length;
        memcpy(&tag, b.data() + seqn, 4);
        memcpy(&length, b.data() + seqn + 4, 4);
        if (tag == kit::Tag("SEQN")) break;
        seqn += 8 + length;
    }
    ASSERT_LT(seqn, cut);
    b.resize(cut);
    Put32(b, 4, uint32_t(b.size() - 8));
    Put32(b, seqn + 4, uint32_t(b.size() - seqn - 8));
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", b));
    const Exit e = e2e::RunEngine(dir, {}, e2e::Xvfb::Display(), 240);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 1) << Describe(e);
    EXPECT_NE(e.output.find("is damaged in chunk SEQN"), std::string::npos) << Describe(e);
}
