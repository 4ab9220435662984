// The room block of saved games: written by a live room, checked, and read into a fresh room.
#include "Files/Room/Room_SaveFixture.h"

#include "Files/Code/VM_Error.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Save.h"
#include "Platform/MemoryManager.h"

using savetest::SaveGameTest;

namespace
{
// Adds up to 990 bytes for a freshly constructed room. The empty room test expects 16 more for its
// four counts, 1006 in all.
constexpr int32_t kFixedRoomBytes = 1 + 6 * 4 + 1 + 8 * 52 + 4 + 8 * 68;

// Follows m_next from m_first and keeps the x of the sprites alone, so a test can give each sprite
// its own whole x and compare the order in one step. The kind must be tested before the cast,
// because the list mixes element types.
std::vector<int32_t> SpriteOrder(CLayer* layer)
{
    std::vector<int32_t> xs;
    for (CLayerElement* e = layer->m_first; e != nullptr; e = e->m_next)
        if (e->m_kind == eLE_Sprite) xs.push_back(int32_t(static_cast<CLayerSpriteElement*>(e)->m_x));
    return xs;
}

// Reads the block into a fresh room that is not the current one.
CRoom* ReadBack(IBuffer* b)
{
    // The check and the reader both start at the seek position and move it, so it is put back to 0
    // before each of them.
    b->m_seek = 0;
    std::string why;
    EXPECT_TRUE(Room_CheckBlock(b, &why)) << why;
    // The check has to walk the whole block: ending before m_usedSize would mean that the writer
    // stored something the check does not cover.
    EXPECT_EQ(b->m_seek, b->m_usedSize);
    b->m_seek = 0;
    auto* room = new CRoom();
    EXPECT_TRUE(room->ReadFromBuffer(b, false));
    EXPECT_EQ(b->m_seek, b->m_usedSize);
    // The room was made with new and now belongs to the caller, who hands it to Free.
    return room;
}

void Free(CRoom* room)
{
    room->Clear();
    delete room;
}
} // namespace

TEST_F(SaveGameTest, AnEmptyRoomWritesItsSlotsAndFourZeroCounts)
{
    CRoom room;
    // The buffer starts far smaller than the 1006 bytes to come, so it has to be the growing kind.
    IBuffer b(64, BUFFER_GROW, 1);
    room.WriteToBuffer(&b);
    // An ASSERT, because the loop below reads the raw bytes up to index 1005 and must not run on a
    // shorter block.
    ASSERT_EQ(b.m_usedSize, kFixedRoomBytes + 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(b.m_pData[kFixedRoomBytes + i], 0) << i;
}

TEST_F(SaveGameTest, ARoomWithPhysicsRaisesTheSaveError)
{
    CRoom room;
    room.m_physicsEnabled = true;
    IBuffer b(64, BUFFER_GROW, 1);
    try
    {
        room.WriteToBuffer(&b);
        // FAIL returns from the test at once, so a write that raises nothing never gets to the
        // size check at the end.
        FAIL() << "no error raised";
    }
    catch (const ZVLCXException& e)
    {
        EXPECT_NE(std::string(e.Text()).find("ERROR: game_save unavailable for rooms using physics"),
                  std::string::npos);
    }
    // The error has to come before the first byte is written, so the caller is not left with half
    // a block.
    EXPECT_EQ(b.m_usedSize, 0);
}

TEST_F(SaveGameTest, TilesViewsLayersAndBothInstanceListsComeBack)
{
    kit::GameBuilder g;
    g.Object("obj_a");
    g.Room(kit::RoomInfo{});
    Load(g);
    Start();
    CRoom* room = g_CurrentRoom;
    room->SetCaption("Cave");
    room->m_width = 800;
    // The views are saved as whole numbers cut toward zero: 10.7 comes back as 10 and -3.9 as -3,
    // where rounding down would give -4.
    room->m_views[2]->viewX = 10.7f;
    room->m_views[2]->viewY = -3.9f;
    room->m_views[2]->cameraId = 5;
    room->m_backgrounds[1]->index = 3;
    room->m_backgrounds[1]->alpha = 0.5f;
    const int32_t tileCounter = g_RoomLastTileId;
    for (int i = 0; i < 3; ++i)
    {
        RoomTile t{};
        t.x = float(i);
        t.width = 16;
        t.alpha = 1;
        room->AppendTile(t);
    }
    // An id that the counter did not hand out. It shows that the copy takes its ids from the block
    // and does not number its tiles anew.
    room->m_pTiles[1].id = 4242;
    const int32_t counterAfterTiles = g_RoomLastTileId;
    EXPECT_EQ(counterAfterTiles, tileCounter + 3);

    CLayer* layer = Layer_Create(room, 100, "things");
    auto* bg = static_cast<CLayerBackgroundElement*>(Layer_NewElement(eLE_Background));
    // The memory comes without a constructor having run, so the next statement fills the whole
    // record before anything reads it.
    bg->m_record = static_cast<LayerBackgroundRecord*>(MEM_ALLOC(sizeof(LayerBackgroundRecord)));
    *bg->m_record = LayerBackgroundRecord{true, false, -1, true, false, 2, 3, false, 0xFF00FF, 0.5f, 1, 2, 0};
    Layer_AddElement(room, layer, bg, false);
    auto* map = static_cast<CLayerTilemapElement*>(Layer_NewElement(eLE_Tilemap));
    map->m_width = 2;
    map->m_height = 3;
    // Two by three cells of four bytes each. Cell i holds i * 7, so the last one, index 5, must
    // come back as 35.
    map->m_cells = static_cast<uint32_t*>(MEM_ALLOC(6 * 4));
    for (uint32_t i = 0; i < 6; ++i)
        map->m_cells[i] = i * 7;
    Layer_AddElement(room, layer, map, false);
    // Each element is put in front, so adding 3, 2, 1 leaves the list 1, 2, 3.
    for (int x : {3, 2, 1})
    {
        auto* s = static_cast<CLayerSpriteElement*>(Layer_NewElement(eLE_Sprite));
        s->m_x = float(x);
        Layer_AddElement(room, layer, s, false);
    }
    auto* tile = static_cast<CLayerTileElement*>(Layer_NewElement(eLE_Tile));
    tile->m_width = 9;
    tile->m_reserved = 0.75f;
    Layer_AddElement(room, layer, tile, false);
    ASSERT_EQ(SpriteOrder(layer), (std::vector<int32_t>{1, 2, 3}));

    // The third argument ends up in i_x and tells the instances apart later: a is 1, b is 2, c is
    // 3 and d is 4.
    CInstance* a = room->CreateInstanceAtDepth(5, 0, 1, 0);
    CInstance* b = room->CreateInstanceAtDepth(1, 0, 2, 0);
    CInstance* c = room->CreateInstanceAtDepth(3, 0, 3, 0);
    CInstance* d = room->CreateInstanceAtDepth(3, 0, 4, 0);
    // Deactivated in the order c, a.
    for (CInstance* inst : {c, a})
    {
        // Both instance lists are chained through m_pNextActive, so an instance has to leave the
        // active list before it is appended to the other one. Appending first would overwrite the
        // link that the active list still needs.
        room->UnlinkActive(inst);
        inst->m_instFlags |= IF_DEACTIVATED | IF_INDEACTIVELIST;
        room->AppendDeactive(inst);
    }

    IBuffer buffer(1024, BUFFER_GROW, 1);
    room->WriteToBuffer(&buffer);
    CRoom* copy = ReadBack(&buffer);
    // Reading three tiles into a room that is not current must not move the global tile counter.
    EXPECT_EQ(g_RoomLastTileId, counterAfterTiles);
    EXPECT_STREQ(copy->m_pCaption, "Cave");
    EXPECT_EQ(copy->m_width, 800);
    EXPECT_EQ(copy->m_views[2]->viewX, 10.0f);
    EXPECT_EQ(copy->m_views[2]->viewY, -3.0f);
    EXPECT_EQ(copy->m_views[2]->cameraId, 5);
    EXPECT_EQ(copy->m_backgrounds[1]->index, 3);
    EXPECT_EQ(copy->m_backgrounds[1]->alpha, 0.5f);
    ASSERT_EQ(copy->m_tileCount, 3);
    EXPECT_EQ(copy->m_pTiles[0].id, room->m_pTiles[0].id);
    EXPECT_EQ(copy->m_pTiles[1].id, 4242);
    EXPECT_EQ(copy->m_pTiles[2].x, 2.0f);

    CLayer* back = Layer_FindByName(copy, "things");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->m_id, layer->m_id);
    EXPECT_EQ(back->m_depth, 100);
    EXPECT_EQ(SpriteOrder(back), (std::vector<int32_t>{1, 2, 3}));
    // Indexed directly by m_kind, so the kinds met here have to be below 9.
    int kinds[9] = {};
    for (CLayerElement* e = back->m_first; e != nullptr; e = e->m_next)
    {
        ++kinds[e->m_kind];
        if (e->m_kind == eLE_Tilemap)
        {
            auto* m = static_cast<CLayerTilemapElement*>(e);
            // Guards the read of cell 5 below, which would run past a smaller map.
            ASSERT_EQ(m->m_width * m->m_height, 6);
            EXPECT_EQ(m->m_cells[5], 35u);
        }
        if (e->m_kind == eLE_Tile)
        {
            EXPECT_EQ(static_cast<CLayerTileElement*>(e)->m_reserved, 0.75f);
        }
        if (e->m_kind == eLE_Background)
        {
            EXPECT_EQ(static_cast<CLayerBackgroundElement*>(e)->m_record->colour, 0xFF00FFu);
            EXPECT_EQ(static_cast<CLayerBackgroundElement*>(e)->m_record->yscale, 3.0f);
        }
    }
    EXPECT_EQ(kinds[eLE_Background], 1);
    EXPECT_EQ(kinds[eLE_Tilemap], 1);
    EXPECT_EQ(kinds[eLE_Sprite], 3);
    EXPECT_EQ(kinds[eLE_Tile], 1);

    std::vector<float> active, deactive;
    for (CInstance* i = copy->m_pFirstActive; i != nullptr; i = i->m_pNextActive)
        active.push_back(i->i_x);
    for (CInstance* i = copy->m_pFirstDeactive; i != nullptr; i = i->m_pNextActive)
    {
        deactive.push_back(i->i_x);
        EXPECT_NE(i->m_instFlags & IF_INDEACTIVELIST, 0u);
        EXPECT_NE(i->m_instFlags & IF_DEACTIVATED, 0u);
    }
    EXPECT_EQ(active, (std::vector<float>{2, 4}));
    // The order of deactivation is kept: c with x 3 went first, then a with x 1.
    EXPECT_EQ(deactive, (std::vector<float>{3, 1}));
    EXPECT_EQ(copy->m_activeCount, 2);
    EXPECT_EQ(copy->m_deactiveCount, 2);
    // A room that is not the current one leaves the id map to its own instances.
    EXPECT_EQ(Instance_FindById(b->m_id), b);
    EXPECT_EQ(Instance_FindById(d->m_id), d);
    Free(copy);
}

TEST_F(SaveGameTest, TheBlockCheckRefusesDamageThatTheReadersWouldMeet)
{
    kit::GameBuilder g;
    g.Object("obj_a");
    g.Room(kit::RoomInfo{});
    Load(g);
    Start();
    CRoom* room = g_CurrentRoom;
    CLayer* layer = Layer_Create(room, 0, "one");
    Layer_Create(room, 1, "two");
    auto* s = static_cast<CLayerSpriteElement*>(Layer_NewElement(eLE_Sprite));
    Layer_AddElement(room, layer, s, false);
    room->CreateInstance(0, 1, 1);
    IBuffer buffer(1024, BUFFER_GROW, 1);
    room->WriteToBuffer(&buffer);
    const std::vector<uint8_t> good = savetest::Bytes(&buffer);
    // Gives the reason for a refusal, or an empty string when the block is accepted. A refusal
    // that left its reason empty would therefore look like an acceptance, which the loops below
    // would report.
    auto why = [](std::vector<uint8_t> bytes) {
        IBuffer view(bytes.data(), int32_t(bytes.size()), BUFFER_FIXED, 1, false);
        std::string reason;
        return Room_CheckBlock(&view, &reason) ? std::string() : reason;
    };
    ASSERT_EQ(why(good), "");
    // Tries each shorter length, from no bytes at all to one byte less than the whole. None may
    // pass, since a reader would run out of data on it.
    for (size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_NE(why(std::vector<uint8_t>(good.begin(), good.begin() + long(cut))), "") << cut;
    // Aligned words at boundary values: every refusal has a reason, every acceptance reads whole.
    for (size_t at = 0; at + 4 <= good.size(); at += 4)
        for (int32_t word : {INT32_MIN, -1, 0, 1, 0x7FFF, INT32_MAX})
        {
            // Starts from the good block each time, so only one word is damaged per try.
            std::vector<uint8_t> bytes = good;
            memcpy(bytes.data() + at, &word, 4);
            IBuffer view(bytes.data(), int32_t(bytes.size()), BUFFER_FIXED, 1, false);
            std::string reason;
            if (!Room_CheckBlock(&view, &reason))
            {
                EXPECT_NE(reason, "");
                continue;
            }
            view.m_seek = 0;
            auto* copy = new CRoom();
            // Only the success of the read is required, not its content: a changed coordinate, for
            // example, is still a valid room. Freeing the copy then also exercises the teardown of
            // rooms with odd values.
            EXPECT_TRUE(copy->ReadFromBuffer(&view, false)) << at << " " << word;
            Free(copy);
        }
}
