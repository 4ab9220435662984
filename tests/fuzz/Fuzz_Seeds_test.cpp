// The seeds that only the engine's and the kit's writers can make: game data files, saved cameras
// and globals, the saved value encoding and the ds_map and ds_list texts. Run with
// LOOMCRAFT_FUZZ_SEEDS=<dir> to write them (fuzz/corpus/ holds the ones committed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Fuzz.h"
#include "Files/Run/Run_StartUp.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "kit/Kit_Game.h"
#include "kit/Kit_GameLoad.h"
#include "kit/Kit_Image.h"
#include "Platform/MemoryManager.h"
#include "Files/Run/Run_Command.h"

namespace
{
namespace fs = std::filesystem;

// Default open mode truncates, so running the test again over the same directory replaces each
// seed in place. The target becomes a subdirectory, made here if it is missing.
void Write(const fs::path& dir, const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(dir / target);
    std::ofstream out(dir / target / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Copies the bytes in use, not the whole allocation. The prefix has its own flag because 0 is a
// possible prefix byte: Used(value, 0x07, true) gives 07 followed by the value's bytes, while
// Used(buffer) gives the bytes alone.
std::vector<uint8_t> Used(const IBuffer& b, uint8_t prefix = 0, bool prefixed = false)
{
    std::vector<uint8_t> out;
    if (prefixed) out.push_back(prefix);
    out.insert(out.end(), b.m_pData, b.m_pData + b.m_usedSize);
    return out;
}

// The first byte tells the two text kinds apart, 0 for the map text and 1 for the list text in the
// calls below. The terminating zero is left out, so Text(1, "AB") is 01 41 42 and the length has
// to come from the file size.
std::vector<uint8_t> Text(uint8_t form, const char* text)
{
    std::vector<uint8_t> out{form};
    out.insert(out.end(), text, text + strlen(text));
    return out;
}

// Four bytes a pixel, filled by a fixed rule so that each run makes the same image. Values wrap at
// 256: with seed 1 the bytes run 1, 8, 15, 22, and byte 37 is 260, stored as 4.
std::vector<uint8_t> Pixels(int w, int h, uint8_t seed)
{
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint8_t(seed + i * 7);
    return p;
}

// A small game that fills most chunks, in the layout of the bytecode version given.
kit::Bytes Game(int bytecodeVersion)
{
    kit::GameBuilder g;
    kit::GameSetup& s = g.setup;
    // The callers pass 17 and 14, one on each side of this test, which gives major version 2 for
    // the first and 1 for the second.
    const bool newLayout = bytecodeVersion > 14;
    s.general.bytecodeVersion = uint8_t(bytecodeVersion);
    s.general.majorVersion = newLayout ? 2 : 1;
    s.options.constants = {{"@@SleepMargin", "5"}};
    s.languages.entries = {"hello"};
    s.languages.languages = {{"en", "US", {"Hello"}}};
    s.textures.push_back({0, 0, kit::PNGFile(Pixels(8, 8, 1), 8, 8)});
    kit::TexturePageInfo page;
    // All the sizes are 8, the size of the one texture above, so the page covers that texture
    // exactly. A different image size needs a change in both places.
    page.w = page.h = page.cropWidth = page.cropHeight = page.originalWidth = page.originalHeight = 8;
    s.texturePages = {page};
    kit::SpriteInfo sprite;
    sprite.name = "spr_seed";
    sprite.extended = false;
    sprite.frames = {0};
    sprite.masks = {kit::Bytes(8, 0xA5)};
    s.sprites = {sprite};
    kit::FontInfo font;
    font.name = "fnt_seed";
    font.page = 0;
    font.range = 32 | (1u << 24);
    font.last = 66;
    kit::FontGlyphInfo glyph;
    glyph.ch = 'A';
    glyph.w = 3;
    glyph.h = 5;
    glyph.shift = 4;
    glyph.kerning = {{'B', -1}};
    font.glyphs = {glyph};
    s.fonts = {font};
    kit::PathInfo path;
    path.name = "pth_seed";
    path.points = {{0, 0, 100}, {8, 0, 50}};
    s.paths = {path};
    kit::TimeLineInfo timeline;
    timeline.name = "tl_seed";
    timeline.moments = {{0, -1}, {3, -1}};
    s.timelines = {timeline};

    // The code entries come before the script and the global init because those two hold the
    // indices returned here. The script pushes its two arguments, adds them and returns the sum.
    const int add = g.Code("gml_Script_scr_add", "push.v arg.argument0\npush.v arg.argument1\nadd.v.v\nret.v\n");
    const int init = g.Code("gml_GlobalScript_init", "push.d 0\nconv.d.v\npop.v.v global.score\nexit.i\n");
    s.scripts = {kit::ScriptInfo{"scr_add", add, false, false}};
    s.globalInits = {uint32_t(init)};
    const int base = g.Object("obj_base");
    const int child = g.Object("obj_child", false, base);
    // Sprite 0 is spr_seed, the only sprite in the setup, so the base object refers to a sprite
    // that exists.
    s.objects[size_t(base)].sprite = 0;
    g.Event(base, 0, 0, g.Say("base_create", {"base"}, "push.d 5\nconv.d.v\npop.v.v self.hp\n"));
    // Two doubles are converted to variables for the two arguments of scr_add. The popz.v drops
    // the result, 3, which nobody uses; without it the event would end with a value left on the
    // stack.
    g.Event(child, 8, 0, g.Say("child_draw", {"draw"}, "push.d 1\nconv.d.v\npush.d 2\nconv.d.v\ncall.i scr_add 2\npopz.v\n"));
    kit::RoomInfo room;
    room.name = "room_seed";
    room.caption = "Room";
    room.flags |= 1;
    room.creationCode = g.Say("room_code", {"room"});
    room.views.resize(1);
    room.tiles = {{0, 0, -1, 0, 0, 8, 8, 1000, 10000001, 1, 1, -1}};
    const int index = g.Room(room);
    // Place returns the record of the instance just placed, so its creation code can be set on the
    // spot. The instance shares the entry that the room itself uses, so one piece of code is
    // reached from two places.
    g.Place(index, base, 10, 10).creationCode = room.creationCode;
    g.Place(index, child, 20, 10);
    return g.Build();
}

// A game whose code takes the verifier's paths that the small game's straight lines do not:
// loops, both branch kinds, array cells, a with block, integer and string arithmetic, compares,
// dup, conversions and calls with results.
kit::Bytes CodeGame()
{
    kit::GameBuilder g;
    // The argument is pushed once and copied by dup, so the add sees it twice: 4 comes back as 8.
    const int twice = g.Code("gml_Script_scr_twice", "push.v arg.argument0\ndup.v 0\nadd.v.v\nret.v\n");
    g.setup.scripts = {kit::ScriptInfo{"scr_twice", twice, false, false}};
    const int obj = g.Object("obj_code");
    // The loop fills cells[0] to cells[7] with twice their index and leaves when i reaches 8.
    // Since cells[3] is 6, the compare with 6 holds and bt jumps over the lines that store "no",
    // which still stand in the bytecode to be verified. Then text becomes "ab", the integer
    // operators make bits, and the with block on object 0 sets hp to 2.5 before the last compare
    // reads it.
    const std::string code = R"(
        push.i 0
        conv.i.v
        pop.v.v self.i
    top:
        push.v self.i
        push.i 8
        conv.i.v
        set.v.v lt
        bf after
        push.v self.i
        call.i scr_twice 1
        push.v self.i
        conv.v.i
        pop.v.v self.cells[]
        push.v self.i
        push.i 1
        conv.i.v
        add.v.v
        pop.v.v self.i
        b top
    after:
        push.i 3
        push.v self.cells[]
        push.d 6
        conv.d.v
        set.v.v eq
        bt equal
        push.s "no"
        conv.s.v
        pop.v.v self.text
    equal:
        push.s "a"
        conv.s.v
        push.s "b"
        conv.s.v
        add.v.v
        pop.v.v self.text
        push.i 7
        push.i 3
        rem.i.i
        push.i 2
        mul.i.i
        push.i 1
        shl.i.i
        conv.i.v
        pop.v.v self.bits
        push.i 0
        pushenv wend
    wbody:
        push.d 2.5
        conv.d.v
        pop.v.v self.hp
    wend: popenv wbody
        push.v self.bits
        push.v self.hp
        set.v.v ge
        conv.b.v
        pop.v.v self.flag
        exit.i
    )";
    g.Event(obj, 0, 0, g.Code("code_create", code));
    g.Place(g.Room(kit::RoomInfo{}), obj);
    return g.Build();
}

TEST(FuzzSeeds, WritesTheWritersSeedsOnRequest)
{
    const char* where = getenv("LOOMCRAFT_FUZZ_SEEDS");
    if (where == nullptr) GTEST_SKIP() << "set LOOMCRAFT_FUZZ_SEEDS to write them";
    const fs::path dir(where);

    // Nine-slice settings behind a sprite record of version 3.
    {
        kit::GameBuilder g;
        g.setup.general.bytecodeVersion = 17;
        g.setup.general.majorVersion = 2;
        kit::SpriteInfo sliced;
        sliced.name = "spr_sliced";
        sliced.recordVersion = 3;
        sliced.nineSlice = true;
        sliced.sliceLeft = sliced.sliceTop = sliced.sliceRight = sliced.sliceBottom = 3;
        sliced.sliceEnabled = true;
        sliced.sliceModes[1] = 2;
        sliced.sliceModes[4] = 1;
        g.setup.sprites = {sliced};
        g.Place(g.Room(kit::RoomInfo{}), g.Object("obj_seed"));
        kit::Bytes game = g.Build();
        // Written before the load because loading links the game in place; afterwards the bytes
        // would no longer be those the builder made.
        Write(dir, "GameData", "sprite-nineslice.unx", game);
        EXPECT_EQ(kit::LoadGameQuietly(game), GameDataResult::Ok) << "a seed that loads whole";
        // The three calls put the loaded game away so that the next block starts from none. The
        // same order follows each load in this test and is meant to stay the same in a new block.
        Runner_Shutdown();
        Run_FreeGameState();
        GameHeader_Reset();
    }
    // Shaders, embedded images and texture groups.
    {
        kit::GameBuilder g;
        g.setup.general.bytecodeVersion = 17;
        g.setup.general.majorVersion = 2;
        g.setup.textures.push_back({0, 0, kit::PNGFile(std::vector<uint8_t>(16 * 16 * 4, 0x80), 16, 16)});
        g.setup.texturePages = {kit::TexturePageInfo{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}};
        kit::ShaderInfo shader;
        shader.name = "sh_seed";
        shader.vertex = "attribute vec3 in_Position;\nvoid main() { gl_Position = vec4(in_Position, 1.0); }\n";
        shader.fragment = "void main() { gl_FragColor = vec4(1.0); }\n";
        shader.attributes = {"in_Position"};
        shader.extended = true;
        shader.extendedVersion = 2;
        kit::ShaderInfo hole;
        hole.empty = true;
        kit::ShaderInfo empty;
        empty.name = "sh_empty";
        // Three cases in one list: a shader with sources and an attribute, an entry marked empty
        // between two others, and a shader that has a name but no sources.
        g.setup.shaders = {shader, hole, empty};
        // The second image refers to page -1 instead of a real one, next to a first image that
        // uses page 0.
        g.setup.embeddedImages = {{"pt_shape_disk", 0}, {"pt_shape_none", -1}};
        g.setup.textureGroups = {{"tg_seed", {0, 3}, {0}, {}, {0}, {1}}, {"tg_empty", {}, {}, {}, {}, {}}};
        g.Place(g.Room(kit::RoomInfo{}), g.Object("obj_seed"));
        kit::Bytes game = g.Build();
        Write(dir, "GameData", "shaders-groups.unx", game);
        EXPECT_EQ(kit::LoadGameQuietly(game), GameDataResult::Ok) << "a seed that loads whole";
        Runner_Shutdown();
        Run_FreeGameState();
        GameHeader_Reset();
    }
    // Effect descriptions, one parameter of each kind, and a layer that names one.
    {
        kit::GameBuilder g;
        g.setup.general.bytecodeVersion = 17;
        g.setup.general.majorVersion = 2;
        // The parameters vary on purpose in shape: g_F has four elements but two defaults and one
        // minimum and maximum, and the key is "default" in some and "defaults" in others. The name
        // fx_seed appears twice, so the list also holds a duplicate, and the layer below refers to
        // that name.
        g.setup.effects = {
            {"fx_seed", R"({"name":"fx_seed","type":"filter","parameters":[)"
                        R"({"name":"g_F","type":"float","elements":4,"defaults":[1,2],"min":[0],"max":[9]},)"
                        R"({"name":"g_I","type":"int","elements":1,"default":3},)"
                        R"({"name":"g_B","type":"bool","elements":1,"defaults":true},)"
                        R"({"name":"g_S","type":"sampler","elements":1,"default":"spr","options":"repeat|filter"}]})"},
            {"fx_seed", R"({"name":"fx_seed","type":"effect"})"},
            {"fx_none", "", false, true}};
        kit::RoomInfo room;
        room.flags = 2u << 16;
        kit::RoomLayerInfo layer;
        layer.name = "tinted";
        layer.id = 3;
        layer.effectType = "fx_seed";
        // Gives g_I the text "4" where the description has 3 as its default, so the layer's own
        // value differs from the one it would get otherwise.
        layer.effect = {{0, "g_I", "4"}};
        room.layers = {layer};
        g.Place(g.Room(room), g.Object("obj_seed"));
        kit::Bytes game = g.Build();
        Write(dir, "GameData", "effects.unx", game);
        EXPECT_EQ(kit::LoadGameQuietly(game), GameDataResult::Ok) << "a seed that loads whole";
        Runner_Shutdown();
        Run_FreeGameState();
        GameHeader_Reset();
    }
    for (int version : {17, 14})
    {
        kit::Bytes game = Game(version);
        Write(dir, "GameData", "game-" + std::to_string(version) + ".unx", game);
        EXPECT_EQ(kit::LoadGameQuietly(game), GameDataResult::Ok) << "a seed that loads whole";
        Runner_Shutdown();
        Run_FreeGameState();
        GameHeader_Reset();
    }

    kit::Bytes code = CodeGame();
    Write(dir, "GameData", "game-17-code.unx", code);
    // The chunks are processed only if the prescan accepts the data. Both work directly on this
    // copy, which is why the seed was written first. The game is not started here, as the check is
    // that its code gets through loading.
    const bool prescan = GameData_Prescan(code.data(), uint32_t(code.size()));
    EXPECT_TRUE(prescan);
    if (prescan)
    {
        EXPECT_EQ(GameData_ProcessChunks(code.data(), uint32_t(code.size())), GameDataResult::Ok)
            << "the code seed passes the verifier";
    }
    // Placed after the if, so the state is reset whether the prescan passed or not.
    Runner_Shutdown();
    Run_FreeGameState();
    GameHeader_Reset();

    FuzzCollector collector;
    {
        CCameraManager manager;
        CCamera* a = manager.CreateCamera();
        a->SetViewX(12.5f);
        const RValue begin{};
        a->SetBeginScript(&begin);
        manager.CreateCamera()->BuildPerspectiveView(10, 10);
        IBuffer buffer(0);
        // A failed write ends the test here, before a half-filled buffer could be stored as a
        // seed.
        ASSERT_TRUE(manager.WriteToBuffer(&buffer));
        Write(dir, "Camera", "two-cameras.bin", Used(buffer));
        manager.Clear();
    }
    {
        // The count is set before the flags are initialised and matches the three
        // Variable_SetGlobal calls below, with ids 100000 to 100002. A further global in this seed
        // needs a higher count. It goes back to 0 at the end of the block.
        g_GlobalVariableCount = 3;
        Variable_InitGlobalFlags();
        // The number is filled in by hand, since it owns nothing. The string and the array are
        // made by their setters and are given back with FreeValue at the end, where the number
        // needs no such call.
        RValue real{}, text{}, array{};
        real.val = 2.5;
        real.kind = VALUE_REAL;
        SetStringValue(&text, "saved");
        SetNewArrayValue(&array);
        // The array becomes [2.5, "saved"]. The same array then serves as a global, as the lone
        // saved value, as a map entry and as a list entry.
        Array_SetElement(&array, &real, nullptr, 0);
        Array_SetElement(&array, &text, nullptr, 1);
        Variable_SetGlobal(100000, ARRAY_INDEX_WHOLE, &real);
        Variable_SetGlobal(100001, ARRAY_INDEX_WHOLE, &text);
        Variable_SetGlobal(100002, ARRAY_INDEX_WHOLE, &array);
        // A few flags are enough for a seed (the table holds thousands).
        const int32_t flags = g_GlobalFlagLength;
        g_GlobalFlagLength = 6;
        // The index must stay below the shortened length of 6, or the set flag would fall outside
        // what is saved.
        g_GlobalFlagArray[2] = 1;
        IBuffer globals(0);
        Variable_SaveGlobals(&globals);
        // The table itself was not shrunk, just the length that the save goes by. The real length
        // returns right after the save, before other code can take the table for a short one.
        g_GlobalFlagLength = flags;
        Write(dir, "Globals", "three-globals.bin", Used(globals));
        IBuffer value(0);
        Value_Serialise(&array, &value);
        Write(dir, "Buffer", "saved-value.bin", Used(value, 0x07, true));

        CDS_Map map;
        RValue key{};
        SetStringValue(&key, "key");
        // One entry has a string key and an array value, the other the number 2.5 as key and a
        // string value, so the text holds more than one kind on either side.
        map.Add(&key, &array);
        map.Add(&real, &text);
        char* out = nullptr;
        // The text is allocated by WriteToString and released here with MemoryManager_Free. The
        // same pointer is used again for the list, so the map's text has to be freed before that
        // call overwrites it.
        map.WriteToString(&out);
        Write(dir, "DSText", "map.txt", Text(0, out));
        MemoryManager_Free(out);
        CDS_List list;
        list.Add(&real);
        list.Add(&text);
        list.Add(&array);
        list.WriteToString(&out);
        Write(dir, "DSText", "list.txt", Text(1, out));
        MemoryManager_Free(out);
        // The map and the list were filled from pointers to these values, so the values are freed
        // last, after both texts have been written and the map destroyed.
        map.Destroy();
        FreeValue(&key);
        FreeValue(&text);
        FreeValue(&array);
        g_GlobalVariableCount = 0;
    }
}
} // namespace
