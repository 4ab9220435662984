// Layer records of the room data, their copy into a live room and the saved-game layer record:
// kit games loaded as start-up loads them.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Game.h"

namespace
{
using kit::FloatBits;

// Each test builds one kit room, loads it and inspects the result. The globals behind the loader
// are cleared on both sides of a test. Loaded definitions point into image, so they have to be
// freed while that member still holds the bytes, which TearDown does.
class LayerDataTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Load expects no game data, header or object registry from an earlier run. The
        // damaged-layer test also calls this in mid-test, once for each case.
        GameData_Free();
        GameHeader_Reset();
        GameData_SetFileName("kit.unx");
        Object_InitRegistry();
    }
    void TearDown() override
    {
        if (live != nullptr) delete live;
        Room_FreeAll();
        Room_EndLayerElements(nullptr); // the layer scripts' self, which a read-back room made

        InstanceIdMap_Free();
        Object_FreeAll();
        CodeList_Free();
        GameData_Free();
        GameHeader_Reset();
        GC_ReleaseGlobalObject();
        GC_CollectAll();
    }

    // Builds a game holding just this room and passes its bytes through the prescan, then the
    // chunk loader. A failed prescan is reported as Refused, so callers see one kind of refusal
    // whichever step turned the data down.
    GameDataResult Load(const kit::RoomInfo& room)
    {
        kit::GameBuilder game;
        game.Room(room);
        image = game.Build();
        // Captures what both loading steps print. The text is kept in log for the assertion
        // messages and for the check that a refusal names the room.
        kit::StdoutCapture capture;
        const bool prescan = GameData_Prescan(image.data(), uint32_t(image.size()));
        const GameDataResult result =
            prescan ? GameData_ProcessChunks(image.data(), uint32_t(image.size())) : GameDataResult::Refused;
        log = capture.Text();
        return result;
    }

    // The starting point of each room loaded here. The flag value is 0x20000, that is bit 17
    // alone, and the tests add their layers to it afterwards.
    static kit::RoomInfo LayeredRoom()
    {
        kit::RoomInfo room;
        room.flags = 2u << 16;
        return room;
    }

    // The element names (or kinds) of a layer in list order.
    static std::string Names(const CLayer* layer)
    {
        // Elements without a name show as "k" and their kind, so a layer with two instance
        // elements gives "k2 k2".
        std::string out;
        for (const CLayerElement* e = layer->m_first; e != nullptr; e = e->m_next)
            out += std::string(out.empty() ? "" : " ") + (e->m_name != nullptr ? e->m_name : "k" + std::to_string(e->m_kind));
        return out;
    }

    // Names and tilemap cells of the loaded definition are used in place here. Replacing these
    // bytes while a definition is still loaded would leave it with dangling pointers, so TearDown
    // must come before a second Load.
    kit::Bytes image;
    std::string log;
    // Held by the fixture rather than the test body, so it is deleted even when a fatal assertion
    // ends the test early.
    CRoom* live = nullptr;
};

// An unnamed asset given as raw words. Only x and the third word vary; the third comes back as
// m_source, which is how the live copy is recognised as T1 or T2.
kit::RoomAssetInfo Tile(int32_t x, int32_t source)
{
    return {"", {uint32_t(x), 8, uint32_t(source), 1, 2, 16, 16, 0, 0, FloatBits(1), FloatBits(2), 0xFF00FF00u}};
}
// Floats are stored as their bit patterns among the integer words. The sixth word, 0x80FFFFFF, is
// split on loading: the low 24 bits become colour 0xFFFFFF and the top byte 0x80 becomes alpha
// 128/255. The ninth word, float 2, comes back as m_headPosition.
kit::RoomAssetInfo SpriteRecord(const char* name, int32_t sprite)
{
    return {name, {uint32_t(sprite), 10, 20, FloatBits(1), FloatBits(1), 0x80FFFFFFu, FloatBits(1), 0, FloatBits(2),
                   FloatBits(45)}};
}

// One room holds layers of types 1 to 6. The definition is checked first, then the live room
// copied from it, because the two differ in element order and in who owns the memory.
TEST_F(LayerDataTest, EveryLayerTypeLoadsItsElementsAndEffect)
{
    kit::RoomInfo room = LayeredRoom();
    kit::RoomLayerInfo assets;
    assets.name = "Assets";
    assets.id = 5;
    assets.type = 3;
    assets.depth = 100;
    assets.tiles = {Tile(0, 1), Tile(16, 2)};
    assets.sprites = {SpriteRecord("S1", 3), SpriteRecord("S2", 4)};
    assets.sequences = {{"Q1", {7, 0, 0, FloatBits(1), FloatBits(1), 0xFFFFFFFFu, FloatBits(1), 0, 0, 0}}};
    // The tile names come from the order: T1 is the tile at x 0.
    kit::RoomLayerInfo background;
    background.name = "Background";
    background.id = 9;
    background.type = 1;
    background.depth = 200;
    // The third word is -1 and must come back as a signed sprite index. The seventh carries colour
    // and alpha together: 0x80FF0000 gives colour 0xFF0000 and alpha 128/255.
    background.background = {1, 0, uint32_t(-1), 1, 1, 0, 0x80FF0000u, FloatBits(0), FloatBits(1), 1};
    background.effectType = "_filter_tint";
    // Five entries that must become three parameters: the two neighbouring g_N entries merge into
    // one with two values, g_Image is dropped for its .png value, and g_Colour and g_Tex stand
    // alone.
    background.effect = {{1, "g_Colour", "#FF0000FF"}, {0, "g_N", "0.5"}, {0, "g_N", "2"},
                         {2, "g_Image", "pic.png"},    {2, "g_Tex", "tex"}};
    kit::RoomLayerInfo effect;
    effect.name = "Effect";
    effect.id = 40;
    effect.type = 6;
    effect.depth = 100;
    effect.effectType = "_filter_blur";
    effect.effect = {{0, "g_R", "3"}};
    kit::RoomLayerInfo instances;
    instances.name = "Instances";
    instances.id = 7;
    instances.type = 2;
    instances.instanceIds = {100001, 100002};
    kit::RoomLayerInfo map;
    map.name = "Tiles";
    map.id = 8;
    map.type = 4;
    map.depth = 300;
    map.tileset = 0;
    map.mapWidth = 3;
    map.mapHeight = 2;
    // Six cells for a 3 by 2 map. The last has its top bit set, which shows that all 32 bits of a
    // cell survive loading.
    map.cells = {1, 2, 3, 4, 5, 0x80000006u};
    // Copies the good map, cells included, and changes only name, id and tile set, so the lack of
    // an element later can come only from the negative tile set.
    kit::RoomLayerInfo noMap = map;
    noMap.name = "NoMap";
    noMap.id = 10;
    noMap.tileset = -1;
    kit::RoomLayerInfo bare;
    bare.name = "Bare";
    bare.id = 11;
    bare.type = 5;
    bare.effect = {{0, "g_Lost", "1"}}; // entries without an effect type: no record
    room.layers = {assets, background, effect, instances, map, noMap, bare};
    ASSERT_EQ(GameDataResult::Ok, Load(room)) << log;

    CRoom* def = Room_ByIndex(0);
    ASSERT_NE(nullptr, def);
    std::string order;
    // Layers are listed by rising depth. Assets and Effect share depth 100, and Tiles and NoMap
    // share 300; each pair must keep the order in which the room data gave it.
    for (const CLayer* l = def->m_pFirstLayer; l != nullptr; l = l->m_next)
        order += std::string(order.empty() ? "" : " ") + l->m_name;
    EXPECT_EQ("Instances Bare Assets Effect Background Tiles NoMap", order) << "equal depths keep list order";
    EXPECT_TRUE(GameData_Contains(Layer_FindById(def, 5)->m_name)) << "names are used in place";

    CLayer* bg = Layer_FindById(def, 9);
    // Fatal on purpose: the lines below cast and dereference m_first, which would be null in an
    // empty layer.
    ASSERT_EQ(1, bg->m_elementCount);
    const auto* b = static_cast<const CLayerBackgroundElement*>(bg->m_first);
    EXPECT_STREQ("Background", b->m_name);
    EXPECT_EQ(0xFF0000u, b->m_record->colour);
    EXPECT_FLOAT_EQ(128.0f / 255.0f, b->m_record->alpha);
    EXPECT_EQ(-1, b->m_record->sprite);
    EXPECT_TRUE(b->m_record->htiled);
    EXPECT_EQ(1.0f, b->m_record->xscale);
    const LayerEffectRecord* fx = bg->m_effectRecord;
    ASSERT_NE(nullptr, fx);
    EXPECT_STREQ("_filter_tint", fx->type);
    EXPECT_TRUE(fx->singleLayer);
    ASSERT_EQ(3, fx->count) << "the .png entry is dropped";
    EXPECT_STREQ("g_Colour", fx->params[0].name);
    // A colour takes four floats from a single entry, scaled so that FF gives 1 and 00 gives 0.
    ASSERT_EQ(4, fx->params[0].count);
    const float* rgba = static_cast<const float*>(fx->params[0].values);
    EXPECT_EQ((std::vector<float>{1, 0, 0, 1}), std::vector<float>(rgba, rgba + 4));
    EXPECT_STREQ("g_N", fx->params[1].name);
    // Kinds are renumbered on loading: entry kind 0 becomes parameter kind 1 and entry kind 2
    // becomes 4. The kind decides how values is read, as floats for g_N but as string pointers for
    // g_Tex.
    EXPECT_EQ(1, fx->params[1].kind);
    ASSERT_EQ(2, fx->params[1].count);
    EXPECT_EQ(0.5f, static_cast<const float*>(fx->params[1].values)[0]);
    EXPECT_EQ(2.0f, static_cast<const float*>(fx->params[1].values)[1]);
    EXPECT_EQ(4, fx->params[2].kind);
    EXPECT_STREQ("tex", static_cast<char* const*>(fx->params[2].values)[0]);
    // The same record type serves both uses: an effect attached to the background layer is marked
    // singleLayer, while the one on a type 6 layer is not.
    EXPECT_FALSE(Layer_FindById(def, 40)->m_effectRecord->singleLayer) << "an effect layer's effect";
    EXPECT_EQ(nullptr, Layer_FindById(def, 11)->m_effectRecord);
    EXPECT_EQ(0, Layer_FindById(def, 11)->m_elementCount);

    CLayer* tiles = Layer_FindById(def, 8);
    ASSERT_EQ(1, tiles->m_elementCount);
    const auto* t = static_cast<const CLayerTilemapElement*>(tiles->m_first);
    EXPECT_EQ(3, t->m_width);
    EXPECT_EQ(2, t->m_height);
    // The definition does not copy its cells but points into the loaded image, unlike the live map
    // checked further down.
    EXPECT_TRUE(GameData_Contains(t->m_cells));
    EXPECT_EQ(0x80000006u, t->m_cells[5]);
    EXPECT_STREQ("Tiles", t->m_name);
    EXPECT_EQ(0, Layer_FindById(def, 10)->m_elementCount) << "a negative tile set makes no tilemap";
    EXPECT_EQ("k2 k2", Names(Layer_FindById(def, 7)));

    // The live room holds the assets as the data lists them; effect records are deep copies.
    live = new CRoom();
    // Copies the layers from the definition into an empty room. The checks below compare pointers
    // as well as values, since equal values alone would not show who owns what.
    Room_CopyLayers(live, def);
    EXPECT_EQ(def->m_layerCount, live->m_layerCount);
    CLayer* copied = Layer_FindById(live, 5);
    std::string kinds;
    for (const CLayerElement* e = copied->m_first; e != nullptr; e = e->m_next)
        kinds += e->m_kind == eLE_Tile ? "T" + std::to_string(static_cast<const CLayerTileElement*>(e)->m_source) + " "
                                       : std::string(e->m_name) + " ";
    // Tiles come first, then sprites, then sequences, each group in the order the asset record
    // gave.
    EXPECT_EQ("T1 T2 S1 S2 Q1 ", kinds);
    // Two steps on from the first element skip the tiles T1 and T2 and land on S1.
    const auto* s1 = static_cast<const CLayerSpriteElement*>(copied->m_first->m_next->m_next);
    EXPECT_EQ(2.0f, s1->m_headPosition);
    EXPECT_FLOAT_EQ(128.0f / 255.0f, s1->m_alpha);
    EXPECT_EQ(0xFFFFFFu, s1->m_colour);
    const LayerEffectRecord* liveFx = Layer_FindById(live, 9)->m_effectRecord;
    ASSERT_NE(nullptr, liveFx);
    // Record, type string and value array must each be separate memory, because the live room and
    // the definition are freed one after the other in TearDown.
    EXPECT_NE(fx, liveFx);
    EXPECT_NE(fx->type, liveFx->type);
    EXPECT_NE(fx->params[2].values, liveFx->params[2].values);
    EXPECT_STREQ("tex", static_cast<char* const*>(liveFx->params[2].values)[0]);
    const auto* liveMap = static_cast<const CLayerTilemapElement*>(Layer_FindById(live, 8)->m_first);
    EXPECT_FALSE(GameData_Contains(liveMap->m_cells)) << "the live map owns its cells";
    EXPECT_EQ(5u, liveMap->m_cells[4]);
    // Element ids are shared with the definition; made layers stay above every loaded id.
    EXPECT_EQ(copied->m_first->m_id, Layer_FindById(def, 5)->m_last->m_id);
    // The highest loaded layer id is 40, on the effect layer, so the first id left for a made
    // layer is 41.
    EXPECT_GE(Layer_Create(live, 0, "made")->m_id, 41);
}

TEST_F(LayerDataTest, EffectEntriesOutOfOrderNeverWritePastTheirParameters)
{
    kit::RoomInfo room = LayeredRoom();
    kit::RoomLayerInfo layer;
    layer.name = "L";
    layer.effectType = "_fx";
    // "a" comes back after "b": counted and filled by one walk, so three parameters.
    layer.effect = {{0, "a", "1"}, {0, "b", "2"}, {0, "a", "3"}, {2, "a", "t"}, {1, "c", "no hash"}};
    room.layers = {layer};
    ASSERT_EQ(GameDataResult::Ok, Load(room)) << log;
    const LayerEffectRecord* fx = Room_ByIndex(0)->m_pFirstLayer->m_effectRecord;
    ASSERT_NE(nullptr, fx);
    // Only neighbours with the same name merge, so the runs are a, b, a again and c: four
    // parameters from five entries.
    ASSERT_EQ(4, fx->count);
    EXPECT_STREQ("a", fx->params[2].name);
    EXPECT_EQ(1, fx->params[2].count) << "the texture value of a number parameter adds nothing";
    EXPECT_EQ(3.0f, static_cast<const float*>(fx->params[2].values)[0]);
    // A colour parameter has its four values even when the text cannot be read as a colour, so
    // code that reads all four stays within the array.
    ASSERT_EQ(4, fx->params[3].count);
    EXPECT_EQ(0.0f, static_cast<const float*>(fx->params[3].values)[3]) << "a colour without # stays 0";
}

// Each case damages one thing in an otherwise plain layer. Loading must return Refused and print a
// message that mentions ROOM.
TEST_F(LayerDataTest, DamagedLayerDataIsRefusedNamingRoom)
{
    struct Case
    {
        const char* what;
        int32_t type;
        // Words written in place of the layer's normal type data. For a tilemap they are tile set,
        // width, height, then cells. 0x10000 times 0x10000 is 2^32, which wraps to 0 in 32 bits,
        // and 100 by 100 asks for 10000 cells where two follow.
        std::vector<uint32_t> raw;
        // Zero leaves the count as the kit writes it; another value claims that many entries
        // although none are there.
        uint32_t effectCount;
        int32_t id = 0;
    } cases[] = {
        {"tilemap size past 32 bits", 4, {0, 0x10000, 0x10000}, 0},
        {"negative tilemap size", 4, {0, uint32_t(-1), 2}, 0},
        {"tilemap cells past the end", 4, {0, 100, 100, 1, 2}, 0},
        {"instance count past the end", 2, {0x40000000u}, 0},
        {"asset list outside the file", 3, {0x7FFFFFF0u, 0, 0}, 0},
        {"effect entries past the end", 5, {}, 0x20000000u},
        // The floor it raises would leave no id for a made layer.
        {"the greatest layer id", 5, {}, 0, INT32_MAX},
    };
    for (const Case& c : cases)
    {
        // Frees the previous case's data before Load replaces image, then sets up empty globals
        // again, so one refusal cannot affect the next.
        TearDown();
        SetUp();
        kit::RoomInfo room = LayeredRoom();
        kit::RoomLayerInfo layer;
        layer.name = "L";
        layer.type = c.type;
        layer.id = c.id;
        layer.rawTypeData = c.raw;
        if (c.effectCount != 0) layer.effectCount = int64_t(c.effectCount);
        room.layers = {layer};
        EXPECT_EQ(GameDataResult::Refused, Load(room)) << c.what;
        EXPECT_NE(std::string::npos, log.find("ROOM")) << c.what << ": " << log;
    }
}

// Writes a layer with one element of each of four kinds and reads it into a second room. Layer id,
// name and fields must return unchanged, while the elements get fresh ids.
TEST_F(LayerDataTest, SavedLayerRecordsComeBackWithNewElementIds)
{
    Layer_InitPools();
    CRoom from;
    CRoom to;
    CLayer* layer = Layer_Create(&from, 150, "Saved");
    layer->m_x = 4.5f;
    layer->m_hspeed = -1.0f;
    auto* bg = static_cast<CLayerBackgroundElement*>(Layer_NewElement(eLE_Background));
    bg->m_record = static_cast<LayerBackgroundRecord*>(MEM_ALLOC(sizeof(LayerBackgroundRecord)));
    bg->m_record->sprite = 3;
    bg->m_record->colour = 0x00FF00;
    bg->m_record->alpha = 0.25f;
    const int32_t bgId = Layer_AddElement(&from, layer, bg, false);
    auto* map = static_cast<CLayerTilemapElement*>(Layer_NewElement(eLE_Tilemap));
    map->m_tileset = 1;
    map->m_width = 2;
    map->m_height = 2;
    // 16 bytes hold 2 by 2 cells of four bytes each, so index 3 below is the last cell.
    map->m_cells = static_cast<uint32_t*>(MEM_ALLOC(16));
    map->m_cells[3] = 0x10000007u;
    map->m_mask = 0xFFFF;
    Layer_AddElement(&from, layer, map, false);
    auto* sprite = static_cast<CLayerSpriteElement*>(Layer_NewElement(eLE_Sprite));
    sprite->m_sprite = 2;
    sprite->m_colour = 0x80112233u;
    Layer_AddElement(&from, layer, sprite, false);
    auto* tile = static_cast<CLayerTileElement*>(Layer_NewElement(eLE_Tile));
    tile->m_visible = true;
    tile->m_left = 9;
    Layer_AddElement(&from, layer, tile, false);

    IBuffer buffer(64);
    Layer_WriteToBuffer(layer, &buffer);
    // Taken before rewinding; the cut lengths further down are worked out from it.
    const int32_t size = buffer.m_usedSize;
    buffer.Seek(0, 0);
    ASSERT_TRUE(Layer_ReadFromBuffer(&to, &buffer));
    CLayer* back = Layer_FindById(&to, layer->m_id);
    ASSERT_NE(nullptr, back);
    EXPECT_STREQ("Saved", back->m_name);
    EXPECT_EQ(150, back->m_depth);
    EXPECT_EQ(4.5f, back->m_x);
    EXPECT_EQ(-1.0f, back->m_hspeed);
    ASSERT_EQ(4, back->m_elementCount);
    bool sawBackground = false;
    for (const CLayerElement* e = back->m_first; e != nullptr; e = e->m_next)
    {
        // Looking the new id up in the source room finds nothing. Restored ids, or ids counted
        // afresh for each room, would collide with those already there.
        EXPECT_EQ(nullptr, Layer_FindElement(&from, e->m_id, nullptr)) << "new element ids";
        if (e->m_kind == eLE_Background)
        {
            sawBackground = true;
            const auto* r = static_cast<const CLayerBackgroundElement*>(e)->m_record;
            EXPECT_EQ(3, r->sprite);
            EXPECT_EQ(0x00FF00u, r->colour);
            EXPECT_EQ(0.25f, r->alpha);
        }
        if (e->m_kind == eLE_Tilemap)
        {
            const auto* t = static_cast<const CLayerTilemapElement*>(e);
            EXPECT_EQ(0x10000007u, t->m_cells[3]);
            EXPECT_EQ(0xFFFFu, t->m_mask);
        }
        if (e->m_kind == eLE_Sprite)
        {
            EXPECT_EQ(0x80112233u, static_cast<const CLayerSpriteElement*>(e)->m_colour);
        }
        if (e->m_kind == eLE_Tile)
        {
            EXPECT_EQ(9, static_cast<const CLayerTileElement*>(e)->m_left);
        }
    }
    EXPECT_TRUE(sawBackground);
    EXPECT_NE(bgId, back->m_last->m_id);

    // Cut short anywhere, or with a tilemap larger than what is left: refused, nothing read past.
    for (int32_t cut : {4, 40, size / 2, size - 4})
    {
        CRoom other;
        // A fixed buffer does not grow, so the reader meets the end exactly at the cut. A cut of 4
        // leaves just the layer id, and size - 4 takes away only the last four bytes.
        IBuffer part(cut, BUFFER_FIXED);
        part.WriteBytesAtSeek(buffer.m_pData, cut);
        part.Seek(0, 0);
        EXPECT_FALSE(Layer_ReadFromBuffer(&other, &part)) << "cut at " << cut;
    }
    IBuffer huge(64);
    // Each number goes in as a real value, and the buffer type decides how it is stored. Calls
    // must follow the order in which the reader takes the fields.
    auto put = [&](int32_t type, double v) {
        RValue value;
        value.val = v;
        value.flags = 0;
        value.kind = VALUE_REAL;
        huge.Write(type, &value);
    };
    auto text = [&](const char* t) {
        RValue value;
        SetUndefined(&value);
        // The value owns a string from here on, so it is released once the buffer has written the
        // text.
        InitStringValue(&value, t);
        huge.Write(BUFFER_STRING, &value);
        FreeValue(&value);
    };
    // A record written by hand, field by field, since a real layer could not hold a map this
    // large. Everything before the map size is plausible, so the reader gets as far as the size.
    put(BUFFER_S32, 77);
    text("Huge");
    for (int i = 0; i < 5; ++i)
        put(i == 0 ? BUFFER_S32 : BUFFER_F32, 0); // depth, x, y, speeds
    for (double v : {1.0, 0.0, -1.0, -1.0, -1.0, -1.0, 0.0, 1.0, 0.0})
        put(BUFFER_S32, v); // visible .. shader, no backgrounds, one tilemap, its tile set
    text("");
    put(BUFFER_F32, 0);
    put(BUFFER_F32, 0);
    // 65536 times 65536 is 2^32, which is 0 in 32-bit arithmetic. A size check done in 32 bits
    // would take the map for an empty one.
    put(BUFFER_S32, 65536);
    put(BUFFER_S32, 65536);
    put(BUFFER_F32, 0);
    huge.Seek(0, 0);
    CRoom other;
    EXPECT_FALSE(Layer_ReadFromBuffer(&other, &huge)) << "65536 x 65536 cells cannot fit";
}

// ---- Damaged saved layer records ----

// A layer with two elements of each saved kind, its begin script set, written out whole.
std::vector<uint8_t> WrittenRecord()
{
    CRoom from;
    CLayer* layer = Layer_Create(&from, 40, "Damaged");
    layer->m_y = 2.0f;
    RValue script;
    script.val = 3;
    script.flags = 0;
    script.kind = VALUE_REAL;
    layer->SetBeginScript(&script);
    // With two of each kind, a cut can fall after the first element was built but before the
    // second, which is when a refusal has something to give back.
    for (int i = 0; i < 2; ++i)
    {
        auto* bg = static_cast<CLayerBackgroundElement*>(Layer_NewElement(eLE_Background));
        bg->m_record = static_cast<LayerBackgroundRecord*>(MEM_ALLOC(sizeof(LayerBackgroundRecord)));
        *bg->m_record = LayerBackgroundRecord{};
        bg->m_record->sprite = i;
        bg->m_record->speedType = 1;
        bg->m_record->imageSpeed = 0.5f;
        Layer_AddElement(&from, layer, bg, false);
        auto* map = static_cast<CLayerTilemapElement*>(Layer_NewElement(eLE_Tilemap));
        map->m_tileset = i;
        map->m_width = 3;
        // Heights 1 and 2 give maps of 3 and 6 cells, so the two take up different lengths in the
        // record.
        map->m_height = 1 + i;
        map->m_cells = static_cast<uint32_t*>(MEM_ALLOC(size_t(map->m_width * map->m_height) * 4));
        for (int c = 0; c < map->m_width * map->m_height; ++c)
            map->m_cells[c] = uint32_t(c + 1);
        Layer_AddElement(&from, layer, map, false);
        auto* sprite = static_cast<CLayerSpriteElement*>(Layer_NewElement(eLE_Sprite));
        sprite->m_sprite = i;
        Layer_AddElement(&from, layer, sprite, false);
        auto* tile = static_cast<CLayerTileElement*>(Layer_NewElement(eLE_Tile));
        tile->m_visible = true;
        tile->m_width = tile->m_height = 4;
        Layer_AddElement(&from, layer, tile, false);
    }
    IBuffer buffer(64);
    Layer_WriteToBuffer(layer, &buffer);
    // Copies only the used bytes, not the buffer's whole capacity. The room and buffer end with
    // this function, so the result must stand alone.
    return std::vector<uint8_t>(buffer.m_pData, buffer.m_pData + buffer.m_usedSize);
}

// The free records of every pool: a refused read must give back each record it took.
std::vector<int32_t> PoolFree()
{
    std::vector<int32_t> counts;
    // ReadBack compares the whole list before and after a read, so a single record kept in one
    // pool is enough to fail.
    for (int32_t kind : {0, int(eLE_Background), int(eLE_Tilemap), int(eLE_Sprite), int(eLE_Tile)})
        counts.push_back(Layer_PoolFreeCount(kind));
    return counts;
}

// What a read of the bytes did to an empty room: "refused" (room untouched, pools whole), or
// "read" (one layer, its elements all listed and found by id). Anything else is a fault.
std::string ReadBack(const std::vector<uint8_t>& bytes)
{
    CRoom room;
    IBuffer buffer(int32_t(bytes.size()), BUFFER_FIXED);
    // The shortest cut is an empty vector, whose data() may be null, so nothing is written then.
    if (!bytes.empty()) buffer.WriteBytesAtSeek(bytes.data(), int32_t(bytes.size()));
    buffer.Seek(0, 0);
    // Taken right before the read. The comparison holds only while no pool is refilled in between,
    // which the calling test arranges by filling them beforehand.
    const std::vector<int32_t> before = PoolFree();
    if (!Layer_ReadFromBuffer(&room, &buffer))
    {
        // A layer could be left behind in the count, the list or either lookup, so all four are
        // checked.
        if (room.m_layerCount != 0 || room.m_pFirstLayer != nullptr || room.m_layerLookup.Count() != 0 ||
            room.m_elementLookup.Count() != 0)
            return "refused, but left a layer in the room";
        if (PoolFree() != before) return "refused, but kept pool records";
        return "refused";
    }
    if (room.m_layerCount != 1 || room.m_layerLookup.Count() != 1) return "read, but not one layer";
    int32_t listed = 0;
    for (CLayerElement* e = room.m_pFirstLayer->m_first; e != nullptr; e = e->m_next, ++listed)
        if (Layer_FindElement(&room, e->m_id, nullptr) != e) return "read, but an element is not found";
    // The walk, the layer's own count and the room's lookup must agree on the number of elements.
    // A lookup entry without a listed element would show up here.
    if (listed != room.m_pFirstLayer->m_elementCount || room.m_elementLookup.Count() != listed)
        return "read, but the element count is off";
    // The frame's animation reads what was loaded.
    CRoom* savedRoom = g_CurrentRoom;
    const bool savedVersion = g_IsDataVersion2;
    g_CurrentRoom = &room;
    g_IsDataVersion2 = true;
    Room_AnimateLayers();
    g_CurrentRoom = savedRoom;
    g_IsDataVersion2 = savedVersion;
    Room_FreeLayers(&room);
    return "read";
}

// Copies of a written record cut short at every length, with each byte flipped three ways, and
// with every 4-byte window replaced by a huge or negative count: each is refused cleanly or read
// whole, with nothing half-added to the room and nothing leaked (the sanitizers see the rest).
TEST_F(LayerDataTest, DamagedSavedLayerRecordsAreRefusedOrReadWhole)
{
    Layer_InitPools();
    // Enough free records that no read refills a pool, so the counts show what each read kept.
    {
        // All 300 of a kind are taken before any is returned. Freeing each at once would hand out
        // the same record again and the pool would not grow.
        std::vector<CLayerElement*> taken;
        for (int32_t kind : {int(eLE_Background), int(eLE_Tilemap), int(eLE_Sprite), int(eLE_Tile)})
            for (int i = 0; i < 300; ++i)
                taken.push_back(Layer_NewElement(kind));
        for (CLayerElement* e : taken)
            Layer_FreeElement(e);
        std::vector<CLayer*> layers;
        for (int i = 0; i < 40; ++i)
            layers.push_back(Layer_NewLayer());
        for (CLayer* l : layers)
            Layer_DiscardLayer(l);
    }
    const std::vector<uint8_t> record = WrittenRecord();
    // A very short record would make the loops below pass while testing little. The next line then
    // shows that the undamaged bytes do read, without which the refusals would prove nothing.
    ASSERT_GT(record.size(), 200u);
    ASSERT_EQ("read", ReadBack(record));
    // Nothing was read yet that would have made the layer script instance.
    CInstance* const selfBefore = g_LayerSelfInstance;

    // Runs from no bytes up to one byte short of the whole, so even the loss of the final byte
    // must be refused.
    for (size_t cut = 0; cut < record.size(); ++cut)
    {
        const std::vector<uint8_t> part(record.begin(), record.begin() + std::ptrdiff_t(cut));
        ASSERT_EQ("refused", ReadBack(part)) << "cut at " << cut << " of " << record.size();
    }
    EXPECT_EQ(selfBefore, g_LayerSelfInstance) << "a refused record makes no layer script instance";

    int refused = 0, read = 0;
    // Either outcome is allowed for a damaged copy, since a changed coordinate, for instance,
    // still gives a readable layer. Other outcomes fail and name the damage, and the sweep carries
    // on.
    auto tally = [&](const std::string& outcome, const std::string& what) {
        if (outcome == "refused")
            ++refused;
        else if (outcome == "read")
            ++read;
        else
            ADD_FAILURE() << what << ": " << outcome;
    };
    // The three masks flip the lowest bit, the highest bit or all bits of one byte: 0x04 becomes
    // 0x05, 0x84 or 0xFB.
    for (size_t at = 0; at < record.size(); ++at)
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)})
        {
            std::vector<uint8_t> copy = record;
            copy[at] ^= flip;
            tally(ReadBack(copy), "byte " + std::to_string(at) + " ^ " + std::to_string(flip));
        }
    // The window moves one byte at a time, so it also straddles neighbouring fields. As signed
    // counts the words include the largest, the smallest and -1. 0x40000000 items of 4 bytes come
    // to 2^32, which wraps to 0 in 32 bits.
    for (size_t at = 0; at + 4 <= record.size(); ++at)
        for (uint32_t word : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x40000000u, 0x00010000u})
        {
            std::vector<uint8_t> copy = record;
            memcpy(copy.data() + at, &word, 4);
            tally(ReadBack(copy), "word at " + std::to_string(at) + " = " + std::to_string(word));
        }
    // Both counts must be above zero, or the sweep would have tried only one of the two paths.
    EXPECT_GT(refused, 0);
    EXPECT_GT(read, 0);

    // A layer whose id the room holds already, and the greatest id, are refused too.
    CRoom room;
    IBuffer buffer(int32_t(record.size()), BUFFER_FIXED);
    buffer.WriteBytesAtSeek(record.data(), int32_t(record.size()));
    buffer.Seek(0, 0);
    ASSERT_TRUE(Layer_ReadFromBuffer(&room, &buffer));
    const int32_t elements = room.m_elementLookup.Count();
    // Rewinds to read the very same bytes again. This time the layer id is already taken in the
    // room.
    buffer.Seek(0, 0);
    EXPECT_FALSE(Layer_ReadFromBuffer(&room, &buffer)) << "the same id twice";
    // The refused second read must neither add to the room nor disturb the layer and elements that
    // the first one put there.
    EXPECT_EQ(1, room.m_layerCount);
    EXPECT_EQ(elements, room.m_elementLookup.Count());
    std::vector<uint8_t> greatest = record;
    const int32_t top = INT32_MAX;
    // The record starts with the layer id, so its first four bytes are replaced. With INT32_MAX in
    // use no higher id would be left for a layer made later.
    memcpy(greatest.data(), &top, 4);
    EXPECT_EQ("refused", ReadBack(greatest));
}
} // namespace
