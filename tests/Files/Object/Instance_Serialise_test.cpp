// The instance record of saved games and the debug dump, in process over a started kit game.
#include "Files/Room/Room_SaveFixture.h"

#include "Files/Object/Instance_Serialise.h"

using savetest::SaveGameTest;

namespace
{
// Writes the fields directly instead of through setters such as SetSpeed, so speed, direction,
// hspeed and vspeed keep unrelated values and a mix-up between two of them shows in a test.
void Fill(CInstance* a)
{
    // The games built here add no sprites, and the record check refuses a sprite index that does
    // not exist, so the index stays at -1, which it accepts.
    a->i_spriteindex = -1;
    a->i_imageindex = 2.5f;
    a->i_imagespeed = 0.25f;
    a->i_imagescalex = 3.0f;
    a->i_imagescaley = -2.0f;
    a->i_imageangle = 45.0f;
    a->i_imagealpha = 0.5f;
    a->i_imageblend = 0x123456;
    a->i_maskindex = -1;
    a->i_depth = -7.0f;
    // The order matters: each entry gets 10 plus its place in the list, so i_x is 10, i_gravitydir
    // 19 and i_vspeed 22. The tests below expect these numbers, and the loop bound must match the
    // list's length.
    float* motion[] = {&a->i_x,         &a->i_y,     &a->i_xstart,   &a->i_ystart,     &a->i_xprevious,
                       &a->i_yprevious, &a->i_direction, &a->i_speed, &a->i_friction, &a->i_gravitydir,
                       &a->i_gravity,   &a->i_hspeed, &a->i_vspeed};
    for (int i = 0; i < 13; ++i)
        *motion[i] = 10.0f + float(i);
    // Timers run from -1 in slot 0 to 32 in slot 11.
    for (int i = 0; i < 12; ++i)
        a->i_timer[i] = i * 3 - 1;
    a->i_layerid = 77;
    a->m_instFlags |= IF_PERSISTENT | IF_SOLID;
}
} // namespace

TEST_F(SaveGameTest, AnInstanceRecordRoundTripsEveryField)
{
    kit::GameBuilder g;
    g.Object("obj_a");
    g.Object("obj_b");
    g.Room(kit::RoomInfo{});
    Load(g);
    Start();
    // Object 1, not 0, so the index read back cannot pass as a zero default.
    CInstance* a = g_CurrentRoom->CreateInstance(1, 0, 0);
    Fill(a);
    // With the dirty bit clear, the box written by hand below counts as current.
    a->m_instFlags &= ~IF_BBOXDIRTY;
    a->i_bbox[0] = 1;
    a->i_bbox[1] = 2;
    a->i_bbox[2] = 3;
    a->i_bbox[3] = 4;
    CInstancePathInfo* p = a->GetPathInfo();
    p->pathIndex = 4;
    p->position = 0.5f;
    p->positionPrevious = 0.25f;
    p->speed = 3;
    p->scale = 2;
    p->orientation = 90;
    p->endAction = 3;
    p->originX = 5;
    p->originY = 6;
    p->timelineIndex = 2;
    p->timelinePrevious = 7;
    p->timelinePosition = 8;
    p->timelineSpeed = -1;
    SetRealValue(Var(a, "hp"), 42.0);
    InitStringValue(Var(a, "title"), "knight");
    Var(a, "never_set"); // made and left unset: still counted

    // Starts at 64 bytes, less than the record needs, so writing it also makes the buffer grow.
    IBuffer b(64, BUFFER_GROW, 1);
    a->SerialiseToBuffer(&b);
    // The count word sits right after the layer id: 3 variables.
    constexpr int32_t kCountAt = 4 * 43 + 4 + 4 * 13 + 4;
    // With a path record the count is at byte 232: 43 words, the path flag, 13 path words and the
    // layer id come first.
    int32_t count = 0;
    memcpy(&count, b.m_pData + kCountAt, 4);
    EXPECT_EQ(count, 3);

    // Writing, checking and reading share one seek position, so it goes back to 0 before each
    // pass. Ending at m_usedSize shows that a pass consumed the whole record.
    b.m_seek = 0;
    std::string why;
    EXPECT_TRUE(Instance_CheckRecord(&b, &why)) << why;
    EXPECT_EQ(b.m_seek, b.m_usedSize);

    b.m_seek = 0;
    // The id and object index given here are placeholders that the record replaces.
    CInstance copy(0, g_ObjectInternalIndex, false, 0, 0);
    copy.m_instFlags |= IF_HASLAYER; // the loading instance's own layer bit survives
    copy.DeserialiseFromBuffer(&b, false);
    EXPECT_EQ(b.m_seek, b.m_usedSize);
    EXPECT_EQ(copy.m_id, a->m_id);
    EXPECT_EQ(copy.m_objectIndex, 1);
    // IF_INTREE is masked on the expected side only, so the test fails if the loaded copy claims
    // to be in the tree.
    EXPECT_EQ(copy.m_instFlags & ~IF_HASLAYER, a->m_instFlags & ~(IF_HASLAYER | IF_INTREE));
    EXPECT_NE(copy.m_instFlags & IF_HASLAYER, 0u);
    EXPECT_EQ(copy.i_imageindex, 2.5f);
    EXPECT_EQ(copy.i_imagespeed, 0.25f);
    EXPECT_EQ(copy.i_imagescaley, -2.0f);
    EXPECT_EQ(copy.i_imageblend, 0x123456u);
    EXPECT_EQ(copy.i_depth, -7.0f);
    EXPECT_EQ(copy.i_vspeed, 22.0f);
    EXPECT_EQ(copy.i_gravitydir, 19.0f);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(copy.i_bbox[i], float(i + 1)) << i;
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(copy.i_timer[i], i * 3 - 1);
    EXPECT_EQ(copy.i_layerid, 77);
    // Stops the test here if no path record was made, as the lines below dereference it.
    ASSERT_NE(copy.i_pathinfo, nullptr);
    EXPECT_EQ(copy.i_pathinfo->pathIndex, 4);
    EXPECT_EQ(copy.i_pathinfo->position, 0.5f);
    EXPECT_EQ(copy.i_pathinfo->endAction, 3);
    EXPECT_EQ(copy.i_pathinfo->timelineSpeed, -1.0f);
    EXPECT_EQ(copy.i_pathinfo->originY, 6.0f);
    EXPECT_EQ(Var(&copy, "hp")->val, 42.0);
    EXPECT_STREQ(Var(&copy, "title")->pRefString->Get(), "knight");
    // Var makes a variable that is missing, but never_set is not looked up on the copy, so a count
    // of 3 means it came from the record.
    EXPECT_EQ(copy.m_propertyMap->Count(), 3);

    // No path record: the flag is 0 and the reader makes none.
    CInstance* plain = g_CurrentRoom->CreateInstance(0, 5, 6);
    IBuffer c(64, BUFFER_GROW, 1);
    plain->SerialiseToBuffer(&c);
    // 46 words, 184 bytes: the 43 fixed words, a zero path flag, the layer id and a zero variable
    // count.
    EXPECT_EQ(c.m_usedSize, 4 * 46);
    c.m_seek = 0;
    CInstance back(0, g_ObjectInternalIndex, false, 0, 0);
    back.DeserialiseFromBuffer(&c, false);
    EXPECT_EQ(back.i_pathinfo, nullptr);
    EXPECT_EQ(back.i_x, 5.0f);
    // An instance without variables may have no map at all, which counts as 0.
    EXPECT_EQ(back.m_propertyMap == nullptr ? 0 : back.m_propertyMap->Count(), 0);

    // A record whose flags word claims the collector already released the instance: the bit is
    // the engine's own and is not taken, so freeing the loaded instance still unlinks it.
    uint32_t flags = 0;
    // The flags are the second word, at byte 4. Only that word is patched, so the rest of the
    // record stays valid.
    memcpy(&flags, c.m_pData + 4, 4);
    flags |= IF_RELEASED;
    memcpy(c.m_pData + 4, &flags, 4);
    c.m_seek = 0;
    CInstance claimed(0, g_ObjectInternalIndex, false, 0, 0);
    claimed.DeserialiseFromBuffer(&c, false);
    EXPECT_EQ(claimed.m_instFlags & IF_RELEASED, 0u);
}

// Starts from one good record and spoils one thing at a time, so each refusal can be tied to its
// cause by the message.
TEST_F(SaveGameTest, TheRecordCheckRefusesWhatTheReaderCouldNotUse)
{
    kit::GameBuilder g;
    g.Object("obj_a");
    g.Room(kit::RoomInfo{});
    Load(g);
    Start();
    CInstance* a = g_CurrentRoom->CreateInstance(0, 0, 0);
    SetRealValue(Var(a, "hp"), 1.0);
    IBuffer b(64, BUFFER_GROW, 1);
    a->SerialiseToBuffer(&b);
    const std::vector<uint8_t> good = savetest::Bytes(&b);
    // Returns an empty string for an accepted record and the reason otherwise. A refusal without a
    // reason would therefore look like acceptance.
    auto check = [](std::vector<uint8_t> bytes) {
        IBuffer view(bytes.data(), int32_t(bytes.size()), BUFFER_FIXED, 1, false);
        std::string why;
        const bool ok = Instance_CheckRecord(&view, &why);
        return ok ? std::string() : why;
    };
    // Changes a copy, so good stays intact for the next case. The offset is not checked: four
    // bytes from it must lie inside the record.
    auto poke = [&](int32_t at, int32_t word) {
        std::vector<uint8_t> bytes = good;
        memcpy(bytes.data() + at, &word, 4);
        return bytes;
    };
    EXPECT_EQ(check(good), "");
    // Byte 8 holds the object index and byte 12 the sprite index.
    EXPECT_NE(check(poke(8, 57)).find("object 57"), std::string::npos);
    EXPECT_NE(check(poke(12, 3)).find("sprite 3"), std::string::npos);
    // No path record here, so the 13 path words drop out and the count is at byte 180. The first
    // variable's id follows it at 184.
    constexpr int32_t kCountAt = 4 * 45;
    EXPECT_NE(check(poke(kCountAt, 100000)).find("variable count"), std::string::npos);
    EXPECT_NE(check(poke(kCountAt + 4, 999999)).find("variable id 999999"), std::string::npos);
    // Tries each shorter length from 0 up to one byte less than the whole, so cuts inside a word
    // and between words must both be refused with a reason.
    for (size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_NE(check(std::vector<uint8_t>(good.begin(), good.begin() + long(cut))), "") << cut;
}

TEST_F(SaveGameTest, TheDebugDumpPrintsTheStateAndSetVariables)
{
    kit::GameBuilder g;
    g.Object("obj_a");
    g.Room(kit::RoomInfo{});
    Load(g);
    Start();
    CInstance* a = g_CurrentRoom->CreateInstance(0, 0, 0);
    Fill(a);
    a->m_instFlags &= ~IF_BBOXDIRTY;
    // The dump truncates towards zero: 1.9 prints as 1 and -2.5 as -2, where rounding down would
    // give -3.
    a->i_bbox[0] = 1.9f;
    a->i_bbox[1] = -2.5f;
    a->i_bbox[2] = 3;
    a->i_bbox[3] = 4;
    SetRealValue(Var(a, "hp"), 42.0);
    Var(a, "never_set");
    savetest::TextConsole out;
    a->DebugDump(&out);
    // The id is assigned at run time, so it is spliced in. The blend colour prints in decimal:
    // 0x123456 is 1193046.
    const std::string expect = "i_id                   = " + std::to_string(a->m_id) +
                               "\n"
                               "i_spriteindex          = -1(<undefined>)\n"
                               "i_imageindex           = 2.500000\n"
                               "i_imagespeed           = 0.250000\n"
                               "i_imagescalex          = 3.000000\n"
                               "i_imagescaley          = -2.000000\n"
                               "i_imageangle           = 45.000000\n"
                               "i_imagealpha           = 0.500000\n"
                               "i_imageblend           = 1193046\n"
                               "i_maskindex            = -1\n"
                               "i_depth                = -7.000000\n"
                               "i_x                    = 10.000000\n";
    EXPECT_EQ(out.text.substr(0, expect.size()), expect);
    // The box is stored as left, top, right, bottom but printed as left, right, top, bottom.
    EXPECT_NE(out.text.find("i_vspeed               = 22.000000\n"
                            "i_bbox.left            = 1\n"
                            "i_bbox.right           = 3\n"
                            "i_bbox.top             = -2\n"
                            "i_bbox.bottom          = 4\n"
                            "i_objindex             = 0\n"
                            "i_timer[0]           = -1\n"),
              std::string::npos)
        << out.text;
    // Matching across the line break also proves that the variables follow directly after the last
    // timer.
    EXPECT_NE(out.text.find("i_timer[11]           = 32\nhp = "), std::string::npos) << out.text;
    // Unlike the saved record, which counts unset variables, the dump leaves them out.
    EXPECT_EQ(out.text.find("never_set"), std::string::npos);
}
