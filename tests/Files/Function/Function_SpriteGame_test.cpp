// The sprite built-ins and queries on a started kit game: frames of the data file's pages,
// instances that show them, and the frame count that animation and image_number read.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "kit/Kit_Image.h"
#include "Files/Support/Support_Http.h"
#include "../File/File_HttpPeer.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Collision_Main.h"
#include "Linux/LoomcraftM.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/TimeLine_Class.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Game.h"
#include "kit/Kit_Values.h"
#include "Function_StartedGame.h"

namespace
{
using fntest::Outcome;
// Event type of the handler registered in WithFourFrames. With subtype 7 it is the event the
// animation test sees run when playback wraps.
constexpr int kOther = 7;

// Fixture for a game with one sprite, one object and one placed instance. WithFourFrames only
// fills g.setup, so it has to run before Start; after that the tests reach the sprite as
// Sprite_Data(0) and the instance as the room's first active one.
class SpriteGame : public fntest::StartedGame
{
  protected:
    // Chooses the built-in groups the tests can call by name. The layer group is not among them,
    // so the tile set test registers it itself.
    void RegisterGroups() override
    {
        Game_RegisterBuiltins();
        Misc_RegisterBuiltins();
        Resources_RegisterBuiltins();
        Graphics_RegisterBuiltins();
    }

    // Builds the setup by position: page entries 0 to 3, sprite 0, room 0. The literal indices
    // below hold only while nothing has been added to those lists beforehand.
    void WithFourFrames()
    {
        // One 64 x 16 page of four 16 x 16 frames; frame i's entry is cropped by i pixels on the left.
        std::vector<uint8_t> rgba(64 * 16 * 4, 0xFF);
        kit::TextureInfo page;
        page.data = kit::PNGFile(rgba, 64, 16);
        g.setup.textures.push_back(page);
        for (int16_t i = 0; i < 4; ++i)
        {
            kit::TexturePageInfo e;
            // Each frame starts in its own 16-pixel cell and skips i more pixels. Frame 1 starts
            // at 17 and is 15 wide, so it ends at 32, the edge of its cell. Different crops let a
            // test tell from the numbers which frame a query read.
            e.x = int16_t(16 * i + i);
            e.w = int16_t(16 - i);
            e.h = 16;
            e.xOffset = i;
            e.cropWidth = int16_t(16 - i);
            e.cropHeight = 16;
            // The uncropped size stays 16 x 16 for every frame, so the sprite's width does not
            // depend on the crop, while crop fractions such as 15/16 can be checked.
            e.originalWidth = e.originalHeight = 16;
            g.setup.texturePages.push_back(e);
        }
        kit::SpriteInfo s;
        s.name = "spr_four";
        s.frames = {0, 1, 2, 3};
        g.setup.sprites.push_back(s);
        const int obj = g.Object("obj_shown");
        g.setup.objects[size_t(obj)].sprite = 0;
        // The handler writes a line to the log, which turns the firing of the event into text a
        // test can compare.
        g.Event(obj, kOther, 7, g.Say("anim_end", {"animation ended"}));
        kit::RoomInfo room;
        g.Room(room);
        g.Place(0, obj, 10, 10);
    }
};


// Steps one instance through a full cycle, then swaps its sprite to see which image indices
// survive.
TEST_F(SpriteGame, FourFramesAnimateWrapAndEndWhateverShowsThem)
{
    WithFourFrames();
    Start();
    CInstance* inst = g_CurrentRoom->m_pFirstActive;
    ASSERT_NE(nullptr, inst);
    ASSERT_EQ(0, inst->i_spriteindex);
    EXPECT_EQ(4, inst->GetImageNumber()) << "image_number is the sprite's frame count";
    EXPECT_EQ(4, Sprite_GetAnimatedFrameCount(0));
    // No sprite has index 7. The frame count is 0 here, whereas the script query sprite_get_number
    // answers -1 for a missing sprite.
    EXPECT_EQ(0, Sprite_GetAnimatedFrameCount(7));

    // Frame-per-step playback: 0, 1, 2, 3, then wrapped to 0 with the animation-end event.
    Sprite_Data(0)->frame_type = 1;
    // With this frame type, a speed of 1 and an image speed of 1 move the index by exactly one per
    // call, so the floats below can be compared for equality.
    Sprite_Data(0)->frame_speed = 1.0f;
    inst->i_imagespeed = 1.0f;
    inst->SetImageIndex(0.0f);
    // Drops whatever was logged earlier, so that the log holds only what the animation steps
    // cause.
    log.text.clear();
    // Three steps go from 0 to 3, the last valid index, and must not fire the event. The fourth
    // would reach 4, the frame count, and so wraps.
    for (int i = 0; i < 3; ++i)
        Instance_AdvanceAnimation(inst);
    EXPECT_EQ(3.0f, inst->GetImageIndex());
    EXPECT_EQ("", log.text);
    Instance_AdvanceAnimation(inst);
    EXPECT_EQ(0.0f, inst->GetImageIndex()) << "the animation wraps";
    EXPECT_EQ("animation ended\n", log.text);

    // A new sprite keeps an image index it has frames for.
    const int32_t other = Sprite_Duplicate(0);
    // Slot 0 belongs to spr_four, so a successful copy has a positive index; this also rules out a
    // negative failure result before the index is used.
    ASSERT_GT(other, 0);
    inst->SetImageIndex(2.0f);
    inst->SetSpriteIndex(other);
    EXPECT_EQ(2.0f, inst->GetImageIndex());
    inst->SetSpriteIndex(Sprite_CreateEmpty());
    EXPECT_EQ(0.0f, inst->GetImageIndex()) << "a sprite without frames resets it";
}

// Checks that a setter on a sprite flags the instance showing it for a new bounding box, then how
// each built-in answers when the sprite does not exist.
TEST_F(SpriteGame, SettersMarkTheInstancesThatShowTheSprite)
{
    WithFourFrames();
    Start();
    CInstance* inst = g_CurrentRoom->m_pFirstActive;
    ASSERT_NE(nullptr, inst);
    const struct
    {
        const char* name;
        std::vector<RValue> args;
    } setters[] = {
        {"sprite_set_offset", {R(0), R(3), R(4)}},
        {"sprite_set_bbox_mode", {R(0), R(2)}},
        {"sprite_set_bbox", {R(0), R(2.9), R(1), R(9), R(9)}},
    };
    // The entries run in order and their effects add up: the box mode is already 2 when the box is
    // set, and the getters after the loop read the combined state.
    for (const auto& c : setters)
    {
        // Cleared before each call; otherwise the mark left by one setter would let the next one
        // pass without setting it.
        inst->m_instFlags &= ~IF_BBOXDIRTY;
        EXPECT_FALSE(Do(c.name, c.args).raised) << c.name;
        EXPECT_NE(0u, inst->m_instFlags & IF_BBOXDIRTY) << c.name;
    }
    EXPECT_EQ(3, Real("sprite_get_xoffset", {R(0)}));
    EXPECT_EQ(4, Real("sprite_get_yoffset", {R(0)}));
    EXPECT_EQ(2, Real("sprite_get_bbox_mode", {R(0)}));
    EXPECT_EQ(2, Real("sprite_get_bbox_left", {R(0)})) << "2.9 stored as given, read truncated";
    // A missing sprite: queries answer -1, setters do nothing.
    for (const char* q : {"sprite_get_number", "sprite_get_width", "sprite_get_height", "sprite_get_xoffset",
                          "sprite_get_bbox_mode", "sprite_get_bbox_right", "sprite_get_speed"})
        EXPECT_EQ(-1, Real(q, {R(42)})) << q;
    EXPECT_EQ(0, Real("sprite_exists", {R(42)}));
    EXPECT_EQ("<undefined>", Text("sprite_get_name", {R(42)}));
    EXPECT_EQ("spr_four", Text("sprite_get_name", {R(0)}));
    EXPECT_EQ(4, Real("sprite_get_number", {R(0)}));
    EXPECT_FALSE(Do("sprite_set_offset", {R(42), R(1), R(1)}).raised);
    // These three report a missing sprite through their return value, while assign and merge below
    // raise an error with a message.
    EXPECT_EQ(-1, Real("sprite_delete", {R(42)}));
    EXPECT_EQ(-1, Real("sprite_duplicate", {R(42)}));
    EXPECT_EQ(-1, Real("sprite_replace", {R(42), S("x.png"), R(1), R(0), R(0), R(0), R(0)}));
    // The missing sprite is the second argument here and the first one in the merge, so the two
    // calls cover both positions.
    EXPECT_EQ("Cannot assign to or from non-existing sprite", Do("sprite_assign", {R(0), R(42)}).message);
    EXPECT_EQ("Cannot merge to or from non-existing sprite", Do("sprite_merge", {R(42), R(0)}).message);
}

// Compares texture queries with the page entries the sprite points to, including frame numbers
// outside 0 to 3.
TEST_F(SpriteGame, QueriesReadTheDataFilesPageEntries)
{
    WithFourFrames();
    Start();
    CInstance* inst = g_CurrentRoom->m_pFirstActive;
    const CSprite* s = Sprite_Data(0);
    ASSERT_NE(nullptr, s->page_entries);
    const TexturePageEntry* e1 = s->page_entries[1];
    const TextureEntry* page = GetTextureEntry(e1->texture);
    ASSERT_NE(nullptr, page);
    // The size that texture coordinates are divided by is recovered from the texture's own inverse
    // size, not taken from the 64 x 16 image, so the expectations hold even if the two differ.
    const double W = 1.0 / page->invWidth, H = 1.0 / page->invHeight;

    // Frame 5 wraps to frame 1: x 17, crop width 15, x offset 1.
    const Outcome uvs = Do("sprite_get_uvs", {R(0), R(5)});
    ASSERT_EQ(8u, uvs.array.size());
    EXPECT_FLOAT_EQ(float(17 / W), float(uvs.array[0]));
    EXPECT_FLOAT_EQ(0.0f, float(uvs.array[1]));
    // The right edge is x plus crop width: 17 + 15 = 32.
    EXPECT_FLOAT_EQ(float(32 / W), float(uvs.array[2]));
    EXPECT_FLOAT_EQ(float(16 / H), float(uvs.array[3]));
    // Elements 4 and 5 are the crop offsets in pixels, 6 and 7 the share of the original size that
    // the crop covers: 15 of 16 across and 16 of 16 down.
    EXPECT_EQ(1.0, uvs.array[4]);
    EXPECT_EQ(0.0, uvs.array[5]);
    EXPECT_DOUBLE_EQ(15.0 / 16.0, uvs.array[6]);
    EXPECT_EQ(1.0, uvs.array[7]);

    // Textures: wrapped frames, and a negative frame takes the caller's image index.
    const Outcome tex = Do("sprite_get_texture", {R(0), R(6)});
    // The returned value is a pointer to the page entry itself. Frame 6 wraps to 6 - 4 = 2, hence
    // entry 2.
    EXPECT_EQ(VALUE_PTR, tex.kind);
    EXPECT_EQ(int64_t(reinterpret_cast<intptr_t>(s->page_entries[2])), tex.i64);
    // The fraction is dropped: 3.7 selects frame 3. The instance must be passed as the caller
    // below, because frame -1 is looked up on it.
    inst->SetImageIndex(3.7f);
    EXPECT_EQ(int64_t(reinterpret_cast<intptr_t>(s->page_entries[3])),
              Do("sprite_get_texture", {R(0), R(-1)}, inst).i64);
    // Rebuilds the pointer value by hand from the raw 64 bits, so that the same entry can be
    // passed to a built-in that takes texture ids.
    RValue entryValue;
    entryValue.v64 = tex.i64;
    entryValue.flags = 0;
    entryValue.kind = VALUE_PTR;
    EXPECT_EQ(1.0, Real("texture_get_width", {entryValue})) << "a page entry is no texture id";
    // For a real texture id the answer is the used share of the texture, inverse size times width.
    // The pointer above and the unknown id below both give the fallback 1.
    EXPECT_FLOAT_EQ(page->invWidth * page->width, float(Real("texture_get_width", {R(e1->texture)})));
    EXPECT_EQ(1.0, Real("texture_get_height", {R(9999)}));

    // No frames, no entries: the neutral rectangle.
    const int32_t empty = Sprite_CreateEmpty();
    EXPECT_EQ((std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}), Do("sprite_get_uvs", {R(empty), R(0)}).array);
    EXPECT_EQ("Trying to get texture from non-existing sprite.", Do("sprite_get_uvs", {R(42), R(0)}).message);
    EXPECT_EQ("Trying to get texture from non-existing sprite.", Do("sprite_get_texture", {R(42), R(0)}).message);
}

// Reads the object returned by sprite_get_info member by member, first for a sprite with frames,
// then for one without.
TEST_F(SpriteGame, InfoDescribesTheSpriteAndItsFrames)
{
    WithFourFrames();
    Start();
    RValue result;
    SetUndefined(&result);
    int32_t index = -1;
    ASSERT_TRUE(BuiltinRegistry_Find("sprite_get_info", &index));
    RValue arg = R(0);
    // Called straight through the built-in table, so the returned object stays in result and its
    // slots can be looked up.
    g_BuiltinFunctions[index].function(result, nullptr, nullptr, 1, &arg);
    ASSERT_EQ(VALUE_OBJECT, result.kind & KIND_MASK);
    ZVObjectBase* info = result.pObj;
    // A missing member reads as -999, which none of the expectations use; it cannot pass for the
    // -1 that frame_speed and frame_type really hold.
    auto real = [&](const char* name) {
        RValue* cell = info->FindSlotByName(name);
        return cell != nullptr ? cell->val : -999.0;
    };
    EXPECT_EQ(16, real("width"));
    EXPECT_EQ(0, real("type"));
    EXPECT_EQ(4, real("num_subimages"));
    EXPECT_EQ(-1, real("frame_speed")) << "no embedded sequence";
    EXPECT_EQ(-1, real("frame_type"));
    // Without a sequence these two members are not there at all, unlike nineslice below, which
    // exists and holds undefined.
    EXPECT_EQ(nullptr, info->FindSlotByName("messages"));
    EXPECT_EQ(nullptr, info->FindSlotByName("frame_info"));
    RValue* name = info->FindSlotByName("name");
    ASSERT_NE(nullptr, name);
    EXPECT_STREQ("spr_four", name->pRefString->Get());
    RValue* frames = info->FindSlotByName("frames");
    ASSERT_NE(nullptr, frames);
    ASSERT_EQ(VALUE_ARRAY, frames->kind & KIND_MASK);
    ASSERT_EQ(4, frames->pArray->m_length);
    // Frame 2 is cropped by 2 pixels, so its width is 16 - 2 = 14 and its x offset 2.
    ZVObjectBase* third = frames->pArray->m_pArray[2].pObj;
    ASSERT_NE(nullptr, third->FindSlotByName("w"));
    EXPECT_EQ(14, third->FindSlotByName("w")->val);
    EXPECT_EQ(Sprite_Data(0)->page_entries[2]->texture, third->FindSlotByName("texture")->val);
    EXPECT_EQ(2, third->FindSlotByName("x_offset")->val);
    EXPECT_EQ(14, third->FindSlotByName("crop_width")->val);
    RValue* slices = info->FindSlotByName("nineslice");
    ASSERT_NE(nullptr, slices);
    EXPECT_EQ(VALUE_UNDEFINED, slices->kind & KIND_MASK);
    // info, frames and the other pointers above were all reached through this value, so it is
    // released only after the last of them has been read.
    FreeValue(&result);

    // A sprite without frames reports "frames" as the real 0; settings appear as their object.
    const int32_t empty = Sprite_CreateEmpty();
    // The object is attached with its default settings; only its identity matters, because the
    // info must hand out the same pointer the sprite holds.
    Sprite_Data(empty)->SetNineSlice(new CNineSliceData());
    RValue emptyArg = R(empty);
    SetUndefined(&result);
    g_BuiltinFunctions[index].function(result, nullptr, nullptr, 1, &emptyArg);
    RValue* none = result.pObj->FindSlotByName("frames");
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(VALUE_REAL, none->kind & KIND_MASK);
    EXPECT_EQ(0.0, none->val);
    EXPECT_EQ(Sprite_Data(empty)->nineslice, result.pObj->FindSlotByName("nineslice")->pObj);
    FreeValue(&result);
}

// Gives the sprite's fields recognisable values and checks each listed member for both its number
// and its kind, so a flag returned as a real fails even when the number matches.
TEST_F(SpriteGame, EveryInfoMemberHasItsValueAndKind)
{
    WithFourFrames();
    Start();
    CSprite* s = Sprite_Data(0);
    // The two offsets differ so that swapped members would show; for the same reason smooth is 0
    // while the other flags are 1.
    s->xoffset = 3;
    s->yoffset = 5;
    s->transparent = 1;
    s->smooth = 0;
    s->preload = 1;
    s->use_mask = 1;
    s->SetBBoxMode(2);
    // 1.5 and 14.25 are exact in float and double, so they can be compared for equality. They also
    // show that the info returns the box untruncated, unlike sprite_get_bbox_left.
    const float box[4] = {1.5f, 2, 13, 14.25f};
    s->SetManualBBox(box);
    RValue result;
    SetUndefined(&result);
    int32_t index = -1;
    ASSERT_TRUE(BuiltinRegistry_Find("sprite_get_info", &index));
    RValue arg = R(0);
    g_BuiltinFunctions[index].function(result, nullptr, nullptr, 1, &arg);
    ASSERT_EQ(VALUE_OBJECT, result.kind & KIND_MASK);
    const struct
    {
        const char* name;
        uint32_t kind;
        double value;
    } members[] = {
        {"width", VALUE_REAL, 16},          {"height", VALUE_REAL, 16},        {"xoffset", VALUE_REAL, 3},
        {"yoffset", VALUE_REAL, 5},         {"transparent", VALUE_BOOL, 1},    {"smooth", VALUE_BOOL, 0},
        {"preload", VALUE_BOOL, 1},         {"type", VALUE_REAL, 0},           {"bbox_left", VALUE_REAL, 1.5},
        {"bbox_top", VALUE_REAL, 2},        {"bbox_right", VALUE_REAL, 13},    {"bbox_bottom", VALUE_REAL, 14.25},
        {"num_subimages", VALUE_REAL, 4},   {"frame_speed", VALUE_REAL, -1},   {"frame_type", VALUE_REAL, -1},
        {"use_mask", VALUE_BOOL, 1},        {"num_masks", VALUE_REAL, double(s->num_masks)},
    };
    for (const auto& m : members)
    {
        // By id: names of built-in variables ("bbox_left") are stored under the built-in's id.
        const RValue* cell = result.pObj->FindSlot(VarNames_FindOrAdd(m.name));
        ASSERT_NE(nullptr, cell) << m.name;
        EXPECT_EQ(m.kind, cell->kind & KIND_MASK) << m.name;
        EXPECT_EQ(m.value, cell->val) << m.name;
    }
    FreeValue(&result);
    // A missing sprite leaves the result as it was.
    SetRealValue(&result, 7.0);
    RValue missing = R(42);
    g_BuiltinFunctions[index].function(result, nullptr, nullptr, 1, &missing);
    EXPECT_EQ(VALUE_REAL, result.kind & KIND_MASK);
    EXPECT_EQ(7.0, result.val);
}

// Does for a tile set what the sprite queries do for frames, with an entry whose position, size
// and offsets all differ, so that mixed-up fields give wrong numbers.
TEST_F(SpriteGame, TileSetQueriesReadTheirPageEntry)
{
    WithFourFrames();
    // A fifth entry on the page for a tile set: x 8, y 2, 12 x 10 of a 16 x 12 image placed at (3, 1).
    kit::TexturePageInfo e;
    e.x = 8;
    e.y = 2;
    e.w = 12;
    e.h = 10;
    e.xOffset = 3;
    e.yOffset = 1;
    e.cropWidth = 12;
    e.cropHeight = 10;
    e.originalWidth = 16;
    e.originalHeight = 12;
    g.setup.texturePages.push_back(e);
    kit::BackgroundInfo tiles;
    tiles.name = "ts_panel";
    // Entries 0 to 3 are the sprite's frames, so the one just pushed is number 4. This relies on
    // WithFourFrames having run first.
    tiles.page = 4;
    g.setup.backgrounds.push_back(tiles);
    Start();
    // Supplies the tileset_ functions, which the fixture's own groups leave out; it has to come
    // before the first Do that names one.
    Layers_RegisterBuiltins();
    const TexturePageEntry* entry = TexturePage_Find(int64_t(Do("tileset_get_texture", {R(0)}).i64));
    ASSERT_NE(nullptr, entry) << "the tile set's texture is its page entry";
    EXPECT_EQ(8, entry->x);
    const TextureEntry* page = GetTextureEntry(entry->texture);
    ASSERT_NE(nullptr, page);
    const double W = 1.0 / page->invWidth, H = 1.0 / page->invHeight;
    const Outcome uvs = Do("tileset_get_uvs", {R(0)});
    ASSERT_EQ(8u, uvs.array.size());
    EXPECT_FLOAT_EQ(float(8 / W), float(uvs.array[0]));
    EXPECT_FLOAT_EQ(float(2 / H), float(uvs.array[1]));
    // Far edges are position plus size: 8 + 12 = 20 across, and 2 + 10 = 12 down on the next line.
    EXPECT_FLOAT_EQ(float(20 / W), float(uvs.array[2]));
    EXPECT_FLOAT_EQ(float(12 / H), float(uvs.array[3]));
    EXPECT_EQ(3.0, uvs.array[4]);
    EXPECT_EQ(1.0, uvs.array[5]);
    // The entry's 12 x 10 area is measured against the 16 x 12 original, giving 12/16 and 10/12.
    EXPECT_DOUBLE_EQ(12.0 / 16.0, uvs.array[6]);
    EXPECT_DOUBLE_EQ(10.0 / 12.0, uvs.array[7]);
    EXPECT_EQ("ts_panel", Text("tileset_get_name", {R(0)}));
    // Both texture queries raise an error for an unknown tile set, while the name query below just
    // answers undefined.
    for (const char* q : {"tileset_get_uvs", "tileset_get_texture"})
        EXPECT_EQ("Trying to get texture from non-existing background.", Do(q, {R(9)}).message) << q;
    EXPECT_EQ("<undefined>", Text("tileset_get_name", {R(9)}));
}

// ---- Files and URLs ----

std::string RunText(const std::string& command)
{
    // Collects what a shell command prints. It stays empty if the command cannot be started, and
    // the exit status is not looked at, so a failure shows only as a mismatch in the caller's
    // comparison.
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char block[4096];
    size_t n;
    // The output can be raw pixels containing zero bytes, so each block is appended by its length
    // and not as a C string.
    while ((n = fread(block, 1, sizeof block, pipe)) > 0)
        out.append(block, n);
    pclose(pipe);
    return out;
}

// Files in the game's save area, named after this process and removed afterwards.
class SpriteFiles : public SpriteGame
{
  protected:
    // Deletes the recorded files before the base class takes the game down. A name that was never
    // written is harmless, since removing an absent file only returns false.
    void TearDown() override
    {
        for (const std::string& f : m_made)
            std::filesystem::remove(Path(f));
        SpriteGame::TearDown();
    }
    std::string Name(const std::string& base)
    {
        // The process id keeps test processes running side by side from sharing a file. The name
        // is recorded before anything is written, so a file that a built-in creates unexpectedly
        // is removed too.
        m_made.push_back(std::to_string(getpid()) + "_" + base);
        return m_made.back();
    }
    // Joins by plain concatenation, so the save directory has to end in its separator already.
    // Built-ins get the bare name; only direct file access and shell commands need this full path.
    static std::string Path(const std::string& name) { return std::string(Platform_GetSaveDirectory()) + name; }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        // The stream is a temporary and closes at the end of the statement, so the bytes are in
        // the file before a built-in opens it.
        std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          std::streamsize(bytes.size()));
    }
    std::vector<std::string> m_made;
};

// Saves sprites made from known pixels and compares the files as decoded by an outside program, so
// an error shared by the engine's own writer and reader cannot hide.
TEST_F(SpriteFiles, SavedFramesAndStripsReadBackByImageMagick)
{
    WithFourFrames();
    Start();
    // 2 frames of 3 x 2, every pixel its own colour and alpha.
    std::vector<uint8_t> rgba(6 * 2 * 4);
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = uint8_t(17 + 9 * i);
    // Alpha starts at 84 and steps by 32 per pixel, wrapping past 255 to 20. It never becomes 0,
    // so no pixel is fully transparent.
    for (size_t i = 3; i < rgba.size(); i += 4)
        rgba[i] = uint8_t(60 + 8 * i);
    const int32_t s = Sprite_CreateEmpty();
    Sprite_Data(s)->LoadFromPixels(rgba.data(), 6, 2, 2, false, false, false, 0, 0, true);
    const std::string frame = Name("frame.png"), strip = Name("strip.png");
    EXPECT_FALSE(Do("sprite_save", {R(s), R(1), S(frame.c_str())}).raised);
    std::string want;
    // Frame 1 starts at column 3 of each 6-pixel row and takes 3 pixels, 12 bytes. For row 1 that
    // is pixel 9, byte 36.
    for (int y = 0; y < 2; ++y)
        want.append(reinterpret_cast<const char*>(&rgba[size_t(y * 6 + 3) * 4]), 12);
    EXPECT_EQ(want, RunText("convert '" + Path(frame) + "' rgba:- 2>/dev/null")) << "frame 1";
    EXPECT_EQ("3 2\n", RunText("identify -format '%w %h\\n' '" + Path(frame) + "'"));

    EXPECT_FALSE(Do("sprite_save_strip", {R(s), S(strip.c_str())}).raised);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rgba.data()), rgba.size()),
              RunText("convert '" + Path(strip) + "' rgba:- 2>/dev/null"))
        << "the strip is the frames side by side";

    // Frames of the data file were never duplicated: nothing to save.
    log.text.clear();
    const std::string none = Name("none.png");
    Do("sprite_save", {R(0), R(0), S(none.c_str())});
    EXPECT_EQ("sprite_save() failed - no bitmap data available\n", log.text);
    // The sprite has frames 0 and 1, so 2 is just past the end; the call must not leave a file
    // behind.
    Do("sprite_save", {R(s), R(2), S(none.c_str())});
    EXPECT_FALSE(std::filesystem::exists(Path(none)));
    log.text.clear();
    Do("sprite_save_strip", {R(0), S(none.c_str())});
    EXPECT_EQ("sprite_save_strip() failed - Missing bitmap data\n", log.text);
    EXPECT_FALSE(std::filesystem::exists(Path(none)));
}

// Feeds broken files to sprite_add and sprite_replace and checks that neither leaves a trace, then
// loads the intact image to show that the same calls do work.
TEST_F(SpriteFiles, DamagedImagesAddNothingAndReplaceNothing)
{
    WithFourFrames();
    Start();
    std::vector<uint8_t> rgba(8 * 4 * 4, 0x7F);
    const std::vector<uint8_t> png = kit::PNGFile(rgba, 8, 4);
    std::vector<uint8_t> cutPng(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2));
    std::vector<uint8_t> badCrc = png;
    // The stored checksum of that chunk no longer fits its contents, although the file has its
    // full length.
    badCrc[20] ^= 0x55; // inside the header chunk
    // This and the next two start with their format's signature but end after a few bytes, so they
    // can be recognised and yet not decoded.
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 8, 0, 4, 0, 0xF7, 0, 0, 1, 2, 3};
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 2, 3};
    const std::vector<uint8_t> bmp = {'B', 'M', 1, 2, 3, 4, 5, 6};
    const struct
    {
        const char* name;
        const std::vector<uint8_t>* bytes;
    } damaged[] = {{"cut.png", &cutPng}, {"crc.png", &badCrc}, {"bad.gif", &gif}, {"bad.jpg", &jpeg},
                   {"bad.bmp", &bmp}};
    // Serves as the count that must not grow, and later as the index the first good sprite gets.
    const int32_t before = g_SpriteCount;
    for (const auto& d : damaged)
    {
        const std::string name = Name(d.name);
        Write(name, *d.bytes);
        // Makes sure the file can be found, so the -1 below comes from its contents and not from a
        // missing file.
        ASSERT_TRUE(LoadSave_SaveFileExists(name.c_str())) << name;
        EXPECT_EQ(-1, Real("sprite_add", {S(name.c_str()), R(1), R(0), R(0), R(0), R(0)})) << d.name;
        EXPECT_EQ(before, g_SpriteCount) << d.name << ": the slot is taken back";
        // A failed load into an existing sprite answers 0; -1 is the answer when the sprite itself
        // does not exist.
        EXPECT_EQ(0, Real("sprite_replace", {R(0), S(name.c_str()), R(1), R(0), R(0), R(0), R(0)})) << d.name;
        EXPECT_EQ(4, Sprite_Data(0)->num_subimages) << d.name << ": the sprite is unchanged";
    }
    EXPECT_EQ(-1, Real("sprite_add", {S("missing.png"), R(1), R(0), R(0), R(0), R(0)}));
    const std::string good = Name("good.png");
    Write(good, png);
    const double added = Real("sprite_add", {S(good.c_str()), R(2), R(0), R(0), R(1), R(2)});
    // Equal to the old count, which shows that the failed adds used up no index.
    ASSERT_EQ(double(before), added);
    EXPECT_EQ(2, Sprite_Data(int32_t(added))->num_subimages);
    // The 8-pixel image split into 2 frames gives a width of 4; the replace below asks for 1 frame
    // and gets the full 8.
    EXPECT_EQ(4, Sprite_Data(int32_t(added))->width);
    EXPECT_EQ(1, Sprite_Data(int32_t(added))->xoffset);
    EXPECT_EQ(1, Real("sprite_replace", {R(added), S(good.c_str()), R(1), R(0), R(0), R(0), R(0)}));
    EXPECT_EQ(8, Sprite_Data(int32_t(added))->width);
}

// The request the add started, polled to its end, then completed as the dispatch would.
struct AddEvent
{
    bool done = false;
    // Starting values that none of the cases expect, so a key absent from the event's map cannot
    // look like a real answer.
    double status = 99, httpStatus = -99, id = -99;
};

// Drives the newest request by hand: finds it, polls until it completes, takes it off the list,
// runs its handler and reads the resulting map. done stays false if there was no request or time
// ran out; in the second case the request remains on the list.
AddEvent CompleteLastRequest()
{
    AddEvent e;
    // Walks to the tail of the pending list, where the latest request is expected. Callers
    // therefore complete each request before starting another.
    HTTP_REQ_CONTEXT* r = g_HttpPending;
    while (r != nullptr && r->next != nullptr)
        r = r->next;
    // The limit turns a request that never finishes into a failed check instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (r != nullptr && r->state != HTTP_STATE_COMPLETE && std::chrono::steady_clock::now() < deadline)
    {
        Http_Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (r == nullptr || r->state != HTTP_STATE_COMPLETE) return e;
    // The list is singly linked, so the loop keeps the predecessor for the unlink; it is null when
    // the request is the head. This happens before the request is deleted, so the list never
    // points to freed memory.
    for (HTTP_REQ_CONTEXT *p = g_HttpPending, *previous = nullptr; p != nullptr; previous = p, p = p->next)
        if (p == r)
        {
            Async_UnlinkAfter(previous, r);
            break;
        }
    int map = -1;
    EXPECT_EQ(60, r->process(r, r->user, &map));
    e.done = true;
    if (CDS_Map* m = g_DsMaps.Get(map))
        for (const RValue* k = m->FirstKey(); k != nullptr; k = m->FindNextKey(k))
        {
            const std::string key = k->pRefString->Get();
            const double v = m->Find(k)->value.val;
            if (key == "status") e.status = v;
            if (key == "http_status") e.httpStatus = v;
            if (key == "id") e.id = v;
        }
    // The map and the request are both released here. The map goes only after its values have been
    // copied into e, and cleanup runs before the delete because it still takes the request.
    DsMap_Destroy(map);
    if (r->cleanup != nullptr) r->cleanup(r);
    delete r;
    return e;
}

// Runs adds and replaces from a local server through three kinds of failure, checking the
// immediate answer, the later event and the state of the sprite.
TEST_F(SpriteFiles, URLAddsAgainstTheLoopbackPeerFailWithoutAnImage)
{
    WithFourFrames();
    Start();
    httppeer::Peer peer;
    ASSERT_GT(peer.port, 0);
    // With these short limits a request that stops making progress can end well inside the 60
    // seconds that CompleteLastRequest waits.
    g_HttpConnectTimeoutMs = 5000;
    g_HttpStallSeconds = 2;
    const struct
    {
        const char* path;
        double httpStatus;
        const char* what;
    } cases[] = {
        {"/nothing", 404, "not found"},
        {"/cut", -1, "a cut answer"},
        {"/size/300", 200, "bytes that are no image"},
    };
    for (const auto& c : cases)
    {
        log.text.clear();
        const std::string url = peer.Url(c.path);
        const Outcome added = Do("sprite_add", {S(url.c_str()), R(1), R(0), R(0), R(0), R(0)});
        ASSERT_GE(added.real, 0) << c.what << ": an index at once";
        EXPECT_EQ(0, Sprite_Data(int32_t(added.real))->num_subimages);
        const AddEvent e = CompleteLastRequest();
        ASSERT_TRUE(e.done) << c.what;
        // The id ties the event to the sprite this call created, not to one from an earlier case.
        EXPECT_EQ(added.real, e.id) << c.what;
        EXPECT_EQ(-1, e.status) << c.what;
        // -1 in the table means that the HTTP status is left unchecked for that case.
        if (c.httpStatus >= 0)
        {
            EXPECT_EQ(c.httpStatus, e.httpStatus) << c.what;
        }
        EXPECT_EQ(0, Sprite_Data(int32_t(added.real))->num_subimages) << c.what << ": the sprite stays empty";
        // Only this case delivers a complete body, so only here does the decoder run and log its
        // message.
        if (c.httpStatus == 200)
        {
            EXPECT_NE(std::string::npos, log.text.find("Failed to decode data in Sprite_Add")) << log.text;
        }
        // Replacing from a URL answers 0 at once; its event reports the outcome.
        EXPECT_EQ(0, Real("sprite_replace", {R(0), S(url.c_str()), R(1), R(0), R(0), R(0), R(0)})) << c.what;
        // Finishes the replace request within the same round; otherwise it would still be pending
        // when the next case starts.
        EXPECT_TRUE(CompleteLastRequest().done);
        EXPECT_EQ(4, Sprite_Data(0)->num_subimages) << c.what;
    }
    // Comes after the last request has been completed and freed, while the peer is still alive.
    Http_Shutdown();
}

// Computes one instance's box three times, with insets disabled, enabled, and enabled at a quarter
// turn, so each result differs by a single change.
TEST_F(SpriteGame, EnabledInsetsShapeTheInstanceBoxStraightAndTurned)
{
    WithFourFrames();
    Start();
    CInstance* inst = g_CurrentRoom->m_pFirstActive;
    CSprite* s = Sprite_Data(0);
    s->SetBBoxMode(2);
    // The last pixel is included: 13 makes the far edge 14, which is the number the scaled results
    // start from.
    const float box[4] = {2, 2, 13, 13};
    s->SetManualBBox(box);
    CNineSliceData* n = new CNineSliceData();
    n->left = n->top = n->right = n->bottom = 4;
    s->SetNineSlice(n);
    inst->i_x = 100;
    inst->i_y = 50;
    // At scale 3 the 16-pixel sprite covers 48 pixels, the total that the insets and the centre
    // share.
    inst->i_imagescalex = inst->i_imagescaley = 3;
    inst->i_imageangle = 0;
    // Restored at the end of the test. The checks in between are all EXPECTs, which do not leave
    // the function; an ASSERT there could skip the restore.
    const uint8_t savedWhole = g_WholePixelCollision;
    g_WholePixelCollision = 0;

    // Disabled: the box scales with the sprite, 2 .. 14 becoming 6 .. 42.
    Compute_BoundingBox(inst, false);
    // 6 and 42 are added to the instance position (100, 50), giving 106 to 142 across and 56 to 92
    // down.
    EXPECT_EQ((std::vector<float>{106, 56, 142, 92}), std::vector<float>(inst->i_bbox, inst->i_bbox + 4));
    // Enabled: the insets keep their 4 pixels, the centre takes the rest of the 48.
    n->enabled = true;
    Compute_BoundingBox(inst, false);
    EXPECT_EQ((std::vector<float>{102, 52, 146, 96}), std::vector<float>(inst->i_bbox, inst->i_bbox + 4))
        << "2 stays 2; 14 is 2 into the far inset: 48 - 4 + 2";
    // Turned a quarter: the same local box about the origin.
    inst->i_imageangle = 90;
    Compute_BoundingBox(inst, false);
    // The local box is 2 to 46 on both axes. The turn maps local y to x and local x to upward y:
    // 100 + 2 and 100 + 46 across, 50 - 46 = 4 and 50 - 2 = 48 down. The rotation brings rounding,
    // hence the tolerance.
    const float turned[4] = {102, 4, 146, 48};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(turned[i], inst->i_bbox[i], 0.01f) << i;
    g_WholePixelCollision = savedWhole;
}
} // namespace
