// Damaged game data never crashes the loaders: a rich game is damaged in many ways from a fixed
// seed and every copy is loaded and freed as a pass of the executable does. Each copy must come
// back, accepted or refused; the sanitizers catch the rest. The faults the sweep found are kept
// below as fixed cases.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Font/Font_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Background/Background_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_StartUp.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Game.h"
#include "kit/Kit_GameData.h"
#include "kit/Kit_Image.h"
#include "kit/Kit_Assembler.h"
#include "kit/Kit_Sequences.h"
#include "kit/Kit_VectorShapes.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Tags/TagManager.h"
#include "Files/TimeLine/TimeLine_AnimCurve.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"
#include "Files/Run/Run_Command.h"
#include "Files/TimeLine/TimeLine_Sequence.h"


namespace
{
// Copies the bytes with memcpy because an offset in a damaged image need not be aligned. Unlike
// Put32 it checks no bounds, so the caller must already know that `at + 4` lies within `b`.
uint32_t Get32(const kit::Bytes& b, size_t at)
{
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}

// A write that would cross the end of the image is dropped in silence. The image keeps its size
// and the damage simply does not happen.
void Put32(kit::Bytes& b, size_t at, uint32_t v)
{
    if (at + 4 <= b.size()) memcpy(b.data() + at, &v, 4);
}

// Holds offsets rather than pointers, so a span taken from one image also fits a copy of it. The
// payload starts 8 bytes after the header, and `length` leaves those 8 bytes out, as the word in
// the file does.
struct ChunkSpan
{
    uint32_t tag;
    uint32_t header; // offset of the tag word
    uint32_t payload;
    uint32_t length;
};

// Walks the container from offset 8, past its own tag and length. A chunk at 8 with a length of 20
// has its payload at 16, and the next chunk starts at 36. A length that runs past the end is
// recorded as the file gives it and ends the walk.
std::vector<ChunkSpan> Chunks(const kit::Bytes& b)
{
    std::vector<ChunkSpan> chunks;
    for (size_t at = 8; at + 8 <= b.size();)
    {
        const uint32_t length = Get32(b, at + 4);
        chunks.push_back({Get32(b, at), uint32_t(at), uint32_t(at + 8), length});
        // The sum is made in 64 bits. In 32 bits a length of 0xFFFFFFF8 plus 8 would wrap to 0,
        // and the walk would stay on the same chunk for ever.
        at += 8 + uint64_t(length);
    }
    return chunks;
}

// Finds the first chunk with the tag. The result refers into `chunks`, so a caller that passes a
// temporary must read it within the same expression or copy the span, as the callers here do.
// `chunks` must not be empty.
const ChunkSpan& ChunkOf(const std::vector<ChunkSpan>& chunks, const char (&tag)[5])
{
    for (const ChunkSpan& c : chunks)
        if (c.tag == kit::Tag(tag)) return c;
    // A missing chunk fails the test but does not stop it: the first chunk stands in, so that the
    // caller still gets a span it can use.
    ADD_FAILURE() << "no chunk " << tag;
    return chunks.front();
}

// The low byte of the word is the first character: 0x4D524F46 reads as "FORM". A byte that is not
// printable ASCII stays '?', so a damaged tag cannot upset the messages.
std::string TagName(uint32_t tag)
{
    std::string s(4, '?');
    for (int i = 0; i < 4; ++i)
    {
        const char c = char((tag >> (8 * i)) & 0xFF);
        if (c >= 32 && c < 127) s[size_t(i)] = c;
    }
    return s;
}

// ---- The game ----------------------------------------------------------------------------

std::vector<uint8_t> Pixels(int w, int h, uint8_t seed)
{
    // Four bytes for each pixel. The pattern wraps at 256 and depends only on the index and the
    // seed (1, 8, 15, 22 for a seed of 1), so each build of a game has the same pictures.
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint8_t(seed + i * 7);
    return p;
}

// One size serves for the width and height on the page, the cropped size and the original size, so
// the entry is square and nothing is trimmed from it.
kit::TexturePageInfo PageEntry(int16_t x, int16_t y, int16_t size, int16_t page)
{
    kit::TexturePageInfo e;
    e.x = x;
    e.y = y;
    e.w = e.h = e.cropWidth = e.cropHeight = e.originalWidth = e.originalHeight = size;
    e.page = page;
    return e;
}

// Every chunk the kit can fill, in the layout of the bytecode version given (above 14: the newer
// code layout; 14 and below: the older one).
kit::Bytes RichGame(int bytecodeVersion, bool runnable = false)
{
    kit::GameBuilder g;
    kit::GameSetup& s = g.setup;
    // Splits the versions of the sweep in two: 17 and 16 take the newer layout, 14 and 10 the
    // older one. Several records below exist only on one side, so the counts the tests expect
    // depend on this switch.
    const bool newLayout = bytecodeVersion > 14;
    s.general.bytecodeVersion = uint8_t(bytecodeVersion);
    s.general.majorVersion = newLayout ? 2 : 1;
    s.options.constants = {{"@@SleepMargin", "5"}, {"VersionMajor", "2"}};
    s.options.string21 = "kit";
    s.languages.entries = {"hello", "bye"};
    s.languages.languages = {{"en", "US", {"Hello", "Bye"}}, {"de", "", {"Hallo", "Tschuess"}}};

    s.textures.push_back({0, 0, kit::PNGFile(Pixels(32, 32, 1), 32, 32)});
    s.textures.push_back({1, 2, kit::PNGFile(Pixels(16, 16, 9), 16, 16, 2)});
    // Entries 0 to 2 are three quarters of the 32 by 32 texture, and entry 3 covers the whole of
    // the 16 by 16 one. Both textures are therefore in use.
    s.texturePages = {PageEntry(0, 0, 16, 0), PageEntry(16, 0, 16, 0), PageEntry(0, 16, 16, 0),
                      PageEntry(0, 0, 16, 1)};

    kit::SpriteInfo legacy;
    legacy.name = "spr_legacy";
    legacy.extended = false;
    legacy.frames = {0, 1};
    legacy.masks = {kit::Bytes(32, 0xA5), kit::Bytes(32, 0x5A)};
    kit::SpriteInfo extended;
    extended.name = "spr_extended";
    extended.recordVersion = 3;
    extended.collisionKind = 2;
    // The -1 puts a frame that names no texture page entry beside two that do. The older layout
    // gets no frames at all, so an empty list is loaded too.
    extended.frames = newLayout ? std::vector<int32_t>{2, 3, -1} : std::vector<int32_t>{};
    // Nine-slice settings (version-2 games only), so damage reaches their block and its offset.
    extended.nineSlice = newLayout;
    extended.sliceLeft = extended.sliceTop = 4;
    extended.sliceRight = extended.sliceBottom = 5;
    extended.sliceEnabled = true;
    extended.sliceModes[4] = 1;
    kit::SpriteInfo counted;
    counted.name = "spr_counted";
    counted.extended = false;
    counted.countWord = newLayout;
    counted.frames = {3};
    counted.masks = {kit::Bytes(32, 0xFF)};
    // An empty slot between real sprites. It still takes an index, so spr_counted is sprite 3 and
    // the load test expects four sprites.
    kit::SpriteInfo hole;
    hole.empty = true;
    s.sprites = {legacy, extended, hole, counted};

    kit::FontInfo font;
    font.name = "fnt_kit";
    font.page = 2;
    font.range = 32 | (1u << 24);
    font.last = 70;
    // Five glyphs, A to E, each 3 wide and laid side by side: their x runs 0, 3, 6, 9, 12.
    for (uint16_t ch = 'A'; ch <= 'E'; ++ch)
    {
        kit::FontGlyphInfo glyph;
        glyph.ch = ch;
        glyph.x = int16_t((ch - 'A') * 3);
        glyph.w = 3;
        glyph.h = 5;
        glyph.shift = 4;
        // Only C has kerning pairs, so the font holds glyph records both with and without a
        // kerning list.
        if (ch == 'C') glyph.kerning = {{'A', -1}, {'B', 2}};
        font.glyphs.push_back(glyph);
    }
    kit::FontInfo bare;
    bare.name = "fnt_bare";
    bare.family.clear();
    kit::FontInfo emptyFont;
    emptyFont.empty = true;
    s.fonts = {font, emptyFont, bare};

    kit::PathInfo straight;
    straight.name = "pth_straight";
    straight.points = {{0, 0, 100}, {64, 0, 50}, {64, 64, 100}};
    kit::PathInfo smooth = straight;
    smooth.name = "pth_smooth";
    smooth.kind = 1;
    smooth.closed = true;
    kit::PathInfo emptyPath;
    emptyPath.empty = true;
    s.paths = {straight, emptyPath, smooth};
    kit::TimeLineInfo timeline;
    timeline.name = "tl_moves";
    timeline.moments = {{0, -1}, {4, -1}, {9, -1}};
    kit::TimeLineInfo emptyTimeline;
    emptyTimeline.empty = true;
    s.timelines = {timeline, emptyTimeline};

    // Shaders, embedded images and texture groups, so that damage reaches their records.
    kit::ShaderInfo shader;
    shader.name = "sh_kit";
    shader.vertex = "attribute vec3 in_Position;\nvoid main() { gl_Position = vec4(in_Position, 1.0); }\n";
    shader.fragment = "void main() { gl_FragColor = vec4(1.0); }\n";
    shader.attributes = {"in_Position", "in_Colour"};
    shader.extended = newLayout;
    kit::ShaderInfo noShader;
    noShader.empty = true;
    s.shaders = {shader, noShader};
    s.embeddedImages = {{"pt_shape_disk", 1}, {"pt_shape_none", -1}};
    s.textureGroups = {{"tg_level", {0, 1}, {0, 1}, {}, {0}, {}}};

    // Sounds of the main file and of a group, with the audio switch on so that AGRP loads.
    s.options.bits |= 1u << 2;
    kit::SoundInfo noSound;
    noSound.empty = true;
    s.sounds = {kit::SoundInfo{false, "snd_a", 0, "a.wav", 0.5f, 0, 0}, noSound,
                kit::SoundInfo{false, "snd_b", 100, "b.ogg", 1.0f, 1, 1}};
    // One entry with bytes and one with none, so that an empty entry is loaded as well.
    s.audio = {kit::Bytes(48, 7), {}};
    s.audioGroups = {"audiogroup_default", "music"};

    // Effect descriptions, so that damage reaches the FEDS offsets and texts.
    s.effects = {{"fx_kit", R"({"name":"fx_kit","type":"filter","parameters":[)"
                            R"({"name":"g_A","type":"float","elements":2,"defaults":[1,2]}]})"},
                 {"fx_blank", "", false, true}};

    // Code: scripts with arguments and locals, a global initialiser, events and creation code.
    const int add = g.Code("gml_Script_scr_add", "push.v arg.argument0\npush.v arg.argument1\nadd.v.v\nret.v\n");
    // Adds 1 to global.score and sums self.x and self.hp into a local. It needs both variables to
    // be there already: the global comes from the code listed in globalInits, hp from the create
    // event of obj_base.
    const int score = g.Code("gml_Script_scr_score",
                             "push.d 1\nconv.d.v\npush.v global.score\nadd.v.v\npop.v.v global.score\n"
                             "push.v self.x\npush.v self.hp\nadd.v.v\npop.v.v local.sum\nexit.i\n");
    const int init = g.Code("gml_GlobalScript_init", "push.d 0\nconv.d.v\npop.v.v global.score\n" +
                                                         kit::SayText("init") + "exit.i\n");
    // Branches, a with block over every instance and an array element write: more for the
    // damage to turn into other instructions.
    const int loop = g.Code("gml_Script_scr_loop",
                            "push.d 0\nconv.d.v\npop.v.v self.n\ntop:\npush.v self.n\npush.d 3\nconv.d.v\n"
                            "set.v.v lt\nbf done\npush.v self.n\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v self.n\n"
                            "b top\ndone:\npush.i -3\npushenv next\nbody:\npush.d 2\nconv.d.v\npop.v.v self.hp\n"
                            "next:\npopenv body\npush.d 9\nconv.d.v\npush.i 1\npop.v.v self.list[]\n"
                            "push.v self.n\nret.v\n");
    kit::ScriptInfo s0{"scr_add", add, false, false};
    // scr_score and scr_make name the same code entry, which two scripts may share. scr_hole has
    // the code index -1 and is an empty slot.
    kit::ScriptInfo s1{"scr_score", score, false, false};
    kit::ScriptInfo s2{"scr_hole", -1, false, true};
    kit::ScriptInfo s3{"scr_make", score, true, false};
    kit::ScriptInfo s4{"scr_loop", loop, false, false};
    s.scripts = {s0, s1, s2, s3, s4};
    s.globalInits = {uint32_t(init)};

    // A chain of three objects: obj_child has obj_base as its parent, and obj_grand has obj_child.
    // The chain matters to the case of the repeated object chunk, where objects borrow events from
    // their parents.
    const int base = g.Object("obj_base");
    const int child = g.Object("obj_child", false, base);
    const int grand = g.Object("obj_grand", true, child);
    s.objects[size_t(base)].sprite = 0;
    s.objects[size_t(child)].sprite = 1;
    s.objects[size_t(child)].mask = 3;
    s.objects[size_t(grand)].usesPhysics = true;
    s.objects[size_t(grand)].points = {{0, 0}, {4, 0}, {4, 4}};
    // Sets hp to 5 before event 3 can run, since the code given to that event reads self.hp.
    g.Event(base, 0, 0, g.Say("base_create", {"base"}, "push.d 5\nconv.d.v\npop.v.v self.hp\n"));
    g.Event(base, 3, 0, score);
    g.Event(base, 3, 1, g.Code("base_step_loop", "call.i scr_loop 0\npopz.v\nexit.i\n"));
    (void)loop;
    g.Event(child, 2, 1, g.Say("child_alarm", {"alarm"}));
    // An event with no code behind it: the index is -1.
    g.Event(child, 7, 4, -1);
    g.Event(grand, 8, 0, g.Say("grand_draw", {"draw"}, "push.d 1\nconv.d.v\npush.d 2\nconv.d.v\ncall.i scr_add 2\npopz.v\n"));
    kit::ObjectInfo emptyObject;
    emptyObject.empty = true;
    s.objects.push_back(emptyObject);

    for (int r = 0; r < 2; ++r)
    {
        kit::RoomInfo room;
        room.name = r == 0 ? "room_first" : "room_second";
        room.caption = "Room";
        room.flags |= 1; // views on
        // The code says the name of the room. The run test looks for "room_first" in the output to
        // know that creation code really ran.
        room.creationCode = g.Say(room.name + "_code", {room.name});
        room.views.resize(2);
        room.views[1].words[0] = 1;
        room.tiles = {{0, 0, -1, 0, 0, 16, 16, 1000, 10000001, 1, 1, -1},
                      {16, 0, 0, 0, 0, 16, 16, 1000, 10000002, 1, 1, -1}};
        const int index = g.Room(room);
        // The room's creation code is used again as the creation code of one instance and the
        // pre-create code of another, so both instance fields hold a real index without more code
        // entries.
        g.Place(index, base, 10, 10).creationCode = room.creationCode;
        g.Place(index, child, 20, 10);
        g.Place(index, grand, 30, 10).preCreateCode = room.creationCode;
    }
    if (newLayout)
    {
        // A tile set and a room of every layer type (room index 2, outside the room order).
        kit::BackgroundInfo set;
        set.name = "ts_kit";
        set.page = 0;
        set.tileWidth = set.tileHeight = 8;
        set.columns = 2;
        set.framesPerTile = 1;
        set.tileCount = 4;
        set.tileImages = {0, 1, 2, 3};
        s.backgrounds = {set};
        kit::RoomInfo layered;
        layered.name = "room_layered";
        layered.flags = 2u << 16;
        auto layer = [](const char* name, int32_t id, int32_t type, int32_t depth) {
            kit::RoomLayerInfo l;
            l.name = name;
            l.id = id;
            l.type = type;
            l.depth = depth;
            return l;
        };
        kit::RoomLayerInfo instances = layer("Instances", 20, 2, 0);
        // The id must match the one given to the instance placed at the end of this block. The
        // layer names its instances by id, not by position.
        instances.instanceIds = {100900};
        kit::RoomLayerInfo assets = layer("Assets", 21, 3, 50);
        // The record is a row of raw 32-bit words, so floating-point values go in as their bit
        // patterns through FloatBits.
        assets.tiles = {{"", {0, 8, 0, 1, 2, 8, 8, 0, 0, kit::FloatBits(1), kit::FloatBits(2), 0xFF00FF00u}}};
        assets.sprites = {{"S1", {0, 10, 20, kit::FloatBits(1), kit::FloatBits(1), 0x80FFFFFFu, kit::FloatBits(1), 0,
                                  kit::FloatBits(2), kit::FloatBits(45)}}};
        assets.sequences = {{"Q1", {7, 0, 0, kit::FloatBits(1), kit::FloatBits(1), 0xFFFFFFFFu, kit::FloatBits(1), 0,
                                    0, 0}}};
        kit::RoomLayerInfo map = layer("Tiles", 22, 4, 100);
        // 3 by 2 makes the six cells listed below. Two of the cells have bits set in their top
        // four bits as well as a small number in the low ones.
        map.tileset = 0;
        map.mapWidth = 3;
        map.mapHeight = 2;
        map.cells = {1, 2, 3, 0x10000001u, 0, 0x80000002u};
        kit::RoomLayerInfo background = layer("Background", 23, 1, 200);
        background.background = {1, 0, 0, 1, 1, 0, 0x80FF0000u, kit::FloatBits(0), kit::FloatBits(1), 1};
        background.effectType = "_filter_tint";
        background.effect = {{1, "g_Colour", "#FF0000FF"}, {0, "g_N", "0.5"}, {0, "g_N", "2"}, {2, "g_Tex", "t.png"}};
        kit::RoomLayerInfo effect = layer("Effect", 24, 6, 300);
        effect.effectType = "_filter_blur";
        effect.effect = {{0, "g_R", "3"}};
        // The order is relied on by the fault cases, which reach layers by index through
        // LayerRecord: 0 for the instances, 1 for the assets, 2 for the tile map, 3 for the
        // background. A new layer belongs at the end.
        layered.layers = {instances, assets, map, background, effect, layer("Bare", 25, 5, 400)};
        const int index = g.Room(layered);
        g.Place(index, base, 5, 5).id = 100900;
    }
    kit::RoomInfo emptyRoom;
    emptyRoom.empty = true;
    s.rooms.push_back(emptyRoom);
    // Only the first two rooms are in the order, in every version. The layered room and the empty
    // slot are loaded but are not among the rooms the game walks through.
    s.general.roomOrder = {0, 1};

    // Extension packages: an empty slot, default files and functions, texts and argument lists.
    kit::ExtensionFunctionInfo extAdd{false, "ext_add", 3, 12, 2, "kn_add", {2, 2}};
    kit::ExtensionFunctionInfo join{false, "ext_join", 0, 11, 1, "kn_join", {1, 2, 1, 2}};
    // Twenty arguments of one type, so that one function record is much longer than the others.
    kit::ExtensionFunctionInfo many{false, "ext_many", 7, 11, 2, "kn_sum16", std::vector<int32_t>(20, 2)};
    kit::ExtensionFunctionInfo extHole;
    extHole.empty = true;
    // A game that runs in the test's own process names no initialisation of the native library,
    // which is not there to call.
    kit::ExtensionFileInfo native{false, "KitNative.dll", runnable ? "" : "kn_game_end", runnable ? "" : "kn_game_start",
                                  1, {extAdd, extHole, join}};
    kit::ExtensionFileInfo script{false, "kit.lcxext", "", "", 2, {many}};
    kit::ExtensionFileInfo blank;
    blank.empty = true;
    kit::ExtensionPackageInfo package{false, "KitPackage", "1.0.0", "kit", {native, blank, script}};
    kit::ExtensionPackageInfo emptyPackage;
    emptyPackage.empty = true;
    // The empty package takes index 0 and pushes the real one to index 1, which is where
    // ExtensionFunctionRecord looks for it.
    s.extensions = {emptyPackage, package};
    return g.Build();
}

// The layouts the sweep damages: the newer code and font layouts, the newer code layout with the
// older fonts, and the older code layout.
constexpr int kVersions[] = {17, 16, 14, 10};

// ---- Loading like a pass of the executable -----------------------------------------------

// The damage of the copy being loaded, which the sanitizers' abort prints.
std::string g_current;

// The handler for SIGABRT. It writes the description straight to file descriptor 2 without the
// buffered streams, since the process may have stopped in the middle of anything.
void SayCurrent(int signal)
{
    static const char intro[] = "\n*** while loading the damaged copy: ";
    // The results are tested but nothing follows: when standard error cannot be written to, there
    // is nowhere left to say so.
    if (write(2, intro, sizeof intro - 1) < 0 || write(2, g_current.data(), g_current.size()) < 0 ||
        write(2, "\n", 1) < 0)
    {
    }
    ::signal(signal, SIG_DFL);
    // The default action was put back just above, so the process still dies of the signal and
    // whoever started it sees an abort, instead of this handler being entered again.
    raise(signal);
}

// The start of a pass, the pre-scan and the chunks, then the shutdown a restart runs.
GameDataResult LoadAndFree(kit::Bytes image, std::string* log = nullptr, const std::function<void()>& loaded = {})
{
    // The image is taken by value, so the load works on bytes of its own and they stay alive until
    // the shutdown below has finished. A caller that is done with its copy moves it in.
    kit::CaptureConsole capture;
    kit::QuietConsole quiet;
    tagIConsole* release = g_ReleaseConsole;
    tagIConsole* debug = g_DebugConsole;
    tagIConsole* console = log != nullptr ? static_cast<tagIConsole*>(&capture) : &quiet;
    // Both consoles go to one sink: the capturing one when the caller wants the log, the silent
    // one otherwise.
    g_ReleaseConsole = g_DebugConsole = console;
    StartUp_EarlyInit();
    GameData_SetFileName("damaged.unx");
    // A failed pre-scan counts as a refusal and the chunks are not touched. Only an image that
    // passes it goes on to the chunk loaders.
    const GameDataResult r = GameData_Prescan(image.data(), uint32_t(image.size()))
                                 ? GameData_ProcessChunks(image.data(), uint32_t(image.size()))
                                 : GameDataResult::Refused;
    // The callback runs while the tables are still filled, which is the only moment a test can
    // look at them. It runs after a refusal too.
    if (loaded) loaded();
    // Runs for a refused image as well: the chunks before the damaged one may have filled their
    // tables, and these have to be freed before the next copy loads.
    Runner_Shutdown();
    Run_FreeGameState();
    GameHeader_Reset();
    // The sinks are locals of this function, so the global pointers must go back before it
    // returns, or the next message would go through a dead object.
    g_ReleaseConsole = release;
    g_DebugConsole = debug;
    // Taken last, so the log also holds what was printed during the shutdown.
    if (log != nullptr) *log = capture.text;
    return r;
}

// The fixture shared by the tests here. The game state is global, so each test begins by emptying
// it and does not depend on which test ran before.
class DamageTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // Installed once and left in place for the rest of the process.
        signal(SIGABRT, SayCurrent);
    }
    void SetUp() override
    {
        GameData_Free();
        GameHeader_Reset();
    }
};

// The control for the sweeps. If a rich game failed to load undamaged, each damaged copy would be
// refused for that same reason and the sweep would prove nothing.
TEST_F(DamageTest, TheUndamagedGamesLoad)
{
    for (int version : kVersions)
    {
        SCOPED_TRACE(version);
        std::string log;
        // Every table the damage reaches is filled: the internal object comes after the four slots.
        auto filled = [version]
        {
            EXPECT_EQ(g_ObjectCount, 5);
            EXPECT_EQ(Room_Count(), version > 14 ? 4 : 3) << "the layered room in the newer layout";
            if (version > 14)
            {
                EXPECT_EQ(Room_GetLayerCount(Room_ByIndex(2)), 6);
                EXPECT_EQ(g_BackgroundCount, 1);
            }
            EXPECT_EQ(g_SpriteCount, 4);
            EXPECT_EQ(g_FontCount, 3);
            EXPECT_EQ(Script_Count, 5);
            EXPECT_EQ(g_GameData.textureCount, 2u);
            EXPECT_EQ(g_ExtensionPackageCount, 2);
            EXPECT_EQ(Extension_FindFunction("ext_many"), 7);
        };
        // The log is printed with a failure, because it names the chunk that the loader objected
        // to.
        EXPECT_EQ(LoadAndFree(RichGame(version), &log, filled), GameDataResult::Ok) << log;
        if (getenv("KIT_SHOW_LOG") != nullptr) fprintf(stderr, "%s", log.c_str());
    }
}

// ---- The faults the sweep found --------------------------------------------------------

// The absolute offset of record `i` of a list chunk.
uint32_t RecordOf(const kit::Bytes& b, const char (&tag)[5], uint32_t i)
{
    // A list chunk starts with its count, followed by one offset for each record: record 2 is
    // found through the word at payload + 12. `i` is not checked against the count.
    return Get32(b, ChunkOf(Chunks(b), tag).payload + 4 + 4 * i);
}

// The absolute offset of function i of the first file of the second package in "EXTN".
uint32_t ExtensionFunctionRecord(const kit::Bytes& b, uint32_t i)
{
    // Follows two links: the word at 16 of the package leads to its first file, and the words from
    // 20 of that file lead to its functions, 4 bytes apart.
    const uint32_t package = RecordOf(b, "EXTN", 1);
    const uint32_t file = Get32(b, package + 16);
    return Get32(b, file + 20 + 4 * i);
}

// The absolute offset of layer i of the layered room (room 2).
uint32_t LayerRecord(const kit::Bytes& b, uint32_t i)
{
    // The word at 88 of the room record leads to the layer list, which is a count followed by one
    // offset for each layer. This holds only for images above version 14, where room 2 is the
    // layered one.
    return Get32(b, Get32(b, RecordOf(b, "ROOM", 2) + 88) + 4 + 4 * i);
}

// Appends the whole chunk, header included, so that the loaders meet the same tag a second time
// with the same contents.
void AppendCopyOf(kit::Bytes& b, const char (&tag)[5])
{
    const ChunkSpan c = ChunkOf(Chunks(b), tag);
    // The bytes are copied out first, since inserting a range of a vector into that same vector is
    // not allowed: growing it would move the source away.
    const kit::Bytes copy(b.begin() + c.header, b.begin() + c.payload + c.length);
    b.insert(b.end(), copy.begin(), copy.end());
    // The container's length leaves out its own 8-byte header. Without this update the new chunk
    // would lie beyond the stated end of the container.
    Put32(b, 4, uint32_t(b.size() - 8));
}

// Changes the tag word alone. The payload and length stay as they were, so another loader is given
// data that was not laid out for it.
void Retag(kit::Bytes& b, const char (&from)[5], const char (&to)[5])
{
    Put32(b, ChunkOf(Chunks(b), from).header, kit::Tag(to));
}

// One damage with the outcome expected of it. `damage` edits a freshly built game of the given
// version, so the cases do not affect each other.
struct FaultCase
{
    const char* what;
    int version;
    std::function<void(kit::Bytes&)> damage;
    GameDataResult result;
    const char* chunk; // named by the damage report; null when the copy is accepted
};

TEST_F(DamageTest, TheFaultsFoundStayMended)
{
    // Most cases reach their target through RecordOf, LayerRecord or ExtensionFunctionRecord and
    // overwrite one word. The links are read from the image being edited, so a case that changes
    // several words must not first break a link it still needs.
    const FaultCase cases[] = {
        // The sprite's cull radius squared the width in 32 bits.
        {"a sprite of a huge width and no masks", 17,
         [](kit::Bytes& b) { Put32(b, RecordOf(b, "SPRT", 1) + 4, 0x3F0000); }, GameDataResult::Ok, nullptr},
        {"a sprite of the widest width whose origin lies far outside it", 17,
         [](kit::Bytes& b)
         {
             // As signed words these are the greatest width and the lowest origin. The distance
             // between them, 2147483647 + 2147483648 = 4294967295, does not fit a signed 32-bit
             // number.
             Put32(b, RecordOf(b, "SPRT", 1) + 4, 0x7FFFFFFFu);
             Put32(b, RecordOf(b, "SPRT", 1) + 48, 0x80000000u);
         },
         GameDataResult::Ok, nullptr},
        // A second object chunk rebuilt the registry under objects that borrowed their parents' events.
        {"the object chunk given twice", 17, [](kit::Bytes& b) { AppendCopyOf(b, "OBJT"); },
         GameDataResult::Refused, "OBJT"},
        {"an empty chunk taken for a second object chunk", 14, [](kit::Bytes& b) { Retag(b, "AUDO", "OBJT"); },
         GameDataResult::Refused, "OBJT"},
        // An empty block that starts where the file ends: its code object freed a pointer one past
        // the image as if it were a block of its own.
        {"code entries whose empty blocks start at the end of the file", 14,
         [](kit::Bytes& b)
         {
             const ChunkSpan code = ChunkOf(Chunks(b), "CODE");
             // In the older layout an entry is two words with the code right behind them, at entry
             // + 8. An entry placed at size - 8 therefore has its code start exactly at the size
             // of the file.
             for (uint32_t i = 0; i < Get32(b, code.payload); ++i)
                 Put32(b, code.payload + 4 + 4 * i, uint32_t(b.size() - 8));
         },
         GameDataResult::Refused, "CODE"},
        // Extension function ids index per-id tables: negative, repeated and huge ids refuse the file.
        {"an extension function id made negative", 17,
         [](kit::Bytes& b) { Put32(b, ExtensionFunctionRecord(b, 0) + 4, 0xFFFFFFFFu); }, GameDataResult::Refused,
         "EXTN"},
        {"an extension function id repeated", 16,
         [](kit::Bytes& b) { Put32(b, ExtensionFunctionRecord(b, 2) + 4, 3); }, GameDataResult::Refused, "EXTN"},
        {"an extension function id too large for the tables", 14,
         [](kit::Bytes& b) { Put32(b, ExtensionFunctionRecord(b, 0) + 4, 0x7FFFFFF0u); }, GameDataResult::Refused,
         "EXTN"},
        // Audio records, entries and group names are checked against the file.
        {"a sound record past the end of the file", 17,
         [](kit::Bytes& b) { Put32(b, ChunkOf(Chunks(b), "SOND").payload + 4, uint32_t(b.size()) - 8); },
         GameDataResult::Refused, "SOND"},
        {"a sound name offset past the end of the file", 16,
         [](kit::Bytes& b) { Put32(b, RecordOf(b, "SOND", 0), uint32_t(b.size()) + 100); }, GameDataResult::Refused,
         "SOND"},
        {"an audio entry longer than the file", 17,
         [](kit::Bytes& b) { Put32(b, RecordOf(b, "AUDO", 0), 0xFFFFFFF0u); }, GameDataResult::Refused, "AUDO"},
        {"an audio entry count past the chunk", 14,
         [](kit::Bytes& b) { Put32(b, ChunkOf(Chunks(b), "AUDO").payload, 0x40000000u); }, GameDataResult::Refused,
         "AUDO"},
        {"an audio group name past the end of the file", 17,
         [](kit::Bytes& b) { Put32(b, RecordOf(b, "AGRP", 1), uint32_t(b.size()) + 4); }, GameDataResult::Refused,
         "AGRP"},
        // The layered room (record version 2): its layer list, records, type data and cells.
        {"a layer list past the end of the file", 17,
         [](kit::Bytes& b) { Put32(b, RecordOf(b, "ROOM", 2) + 88, uint32_t(b.size()) + 16); },
         GameDataResult::Refused, "ROOM"},
        {"a layer list of too many entries", 17,
         [](kit::Bytes& b) { Put32(b, Get32(b, RecordOf(b, "ROOM", 2) + 88), 0x20000000u); },
         GameDataResult::Refused, "ROOM"},
        {"a layer record past the end of the file", 16,
         [](kit::Bytes& b) { Put32(b, Get32(b, RecordOf(b, "ROOM", 2) + 88) + 4, uint32_t(b.size()) - 8); },
         GameDataResult::Refused, "ROOM"},
        {"an instance layer listing more instances than the file holds", 17,
         [](kit::Bytes& b) { Put32(b, LayerRecord(b, 0) + 48, 0x3FFFFFFFu); }, GameDataResult::Refused, "ROOM"},
        {"an asset list outside the file", 17,
         [](kit::Bytes& b) { Put32(b, LayerRecord(b, 1) + 48, uint32_t(b.size()) + 64); }, GameDataResult::Refused,
         "ROOM"},
        {"a tile map whose 64-bit size wraps in 32 bits", 17,
         [](kit::Bytes& b)
         {
             // 0x10000 times 0x10000 is 2 to the power of 32, which is 0 in 32 bits. A check made
             // in 32 bits would see an empty map and let it pass.
             Put32(b, LayerRecord(b, 2) + 52, 0x10000u);
             Put32(b, LayerRecord(b, 2) + 56, 0x10000u);
         },
         GameDataResult::Refused, "ROOM"},
        {"a tile map of a negative width", 16, [](kit::Bytes& b) { Put32(b, LayerRecord(b, 2) + 52, 0xFFFFFFFDu); },
         GameDataResult::Refused, "ROOM"},
        {"effect entries counted past the end of the file", 17,
         [](kit::Bytes& b) { Put32(b, LayerRecord(b, 3) + 44, 0x10000000u); }, GameDataResult::Refused, "ROOM"},
        {"an extension argument count that runs past the file", 10,
         [](kit::Bytes& b) { Put32(b, ExtensionFunctionRecord(b, 0) + 20, 0x3FFFFFFFu); }, GameDataResult::Refused,
         "EXTN"},
        // Effect descriptions: the count, the entry and text offsets, and a text that is not JSON.
        {"an effect count past the chunk", 17,
         [](kit::Bytes& b) { Put32(b, ChunkOf(Chunks(b), "FEDS").payload + 4, 0x40000000u); },
         GameDataResult::Refused, "FEDS"},
        {"a negative effect count", 14,
         [](kit::Bytes& b) { Put32(b, ChunkOf(Chunks(b), "FEDS").payload + 4, 0xFFFFFFFFu); },
         GameDataResult::Refused, "FEDS"},
        {"an effect entry past the file", 17,
         [](kit::Bytes& b) { Put32(b, ChunkOf(Chunks(b), "FEDS").payload + 8, uint32_t(b.size() - 4)); },
         GameDataResult::Refused, "FEDS"},
        {"an effect name past the file", 17,
         [](kit::Bytes& b) { Put32(b, Get32(b, ChunkOf(Chunks(b), "FEDS").payload + 8), uint32_t(b.size() + 16)); },
         GameDataResult::Refused, "FEDS"},
        {"an effect description that runs to the end of the file", 17,
         [](kit::Bytes& b)
         {
             // The chunk has a count at 4 and the entry offsets from 8. An entry is two offsets,
             // the name's first and then the text's.
             const uint32_t entry = Get32(b, ChunkOf(Chunks(b), "FEDS").payload + 8);
             Put32(b, entry + 4, uint32_t(b.size() - 1));
             // The text now begins at the last byte of the file. With that byte set to a letter,
             // no terminating zero follows before the end.
             b.back() = 'x';
         },
         GameDataResult::Refused, "FEDS"},
        {"an effect description that is not JSON", 16,
         [](kit::Bytes& b)
         {
             const uint32_t entry = Get32(b, ChunkOf(Chunks(b), "FEDS").payload + 8);
             // Overwrites the opening brace. The text keeps its length and its terminator, so only
             // the parsing can object.
             b[Get32(b, entry + 4)] = 'x';
         },
         GameDataResult::Refused, "FEDS"},
        {"an effect entry with neither name nor text", 17,
         [](kit::Bytes& b)
         {
             const uint32_t entry = Get32(b, ChunkOf(Chunks(b), "FEDS").payload + 8);
             // Two zero offsets mean that name and text are absent, which the loader accepts,
             // unlike an offset that points outside the file.
             Put32(b, entry, 0);
             Put32(b, entry + 4, 0);
         },
         GameDataResult::Ok, nullptr},
    };
    for (const FaultCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        kit::Bytes b = RichGame(c.version);
        c.damage(b);
        std::string log;
        EXPECT_EQ(LoadAndFree(b, &log), c.result) << log;
        // The refusal has to name the chunk that was damaged. A copy turned away by some other
        // chunk's loader would give the right result for the wrong reason.
        if (c.chunk != nullptr)
        {
            EXPECT_NE(log.find(std::string("is damaged in chunk ") + c.chunk), std::string::npos) << log;
        }
    }
}

// ---- The sweep ---------------------------------------------------------------------------

class Damager
{
  public:
    // Keeps a reference to the game, which must outlive the damager. The chunk table is taken from
    // the undamaged image and not renewed, so once a copy has been cut, its spans may reach past
    // the end of that copy.
    Damager(const kit::Bytes& game, uint32_t seed) : m_game(game), m_chunks(Chunks(game)), m_rng(seed) {}

    // A damaged copy and what was done to it: one damage, or a few stacked.
    kit::Bytes Next(std::string* what)
    {
        // Each copy starts again from the undamaged game, so damages add up only within one copy.
        kit::Bytes b = m_game;
        // About one copy in four gets two to four damages, the others a single one. A lone damage
        // is easier to trace back, while a stacked one reaches states that a single change cannot.
        const uint32_t n = Below(4) == 0 ? 2 + Below(3) : 1;
        what->clear();
        for (uint32_t i = 0; i < n; ++i)
        {
            std::string one;
            Damage(b, &one);
            *what += (i != 0 ? "; " : "") + one;
        }
        return b;
    }

  private:
    // Draws one of ten numbers. Changing a word (1 and 2) and changing a list (8 and 9, which fall
    // to the default) have two numbers each and so come up twice as often as the other kinds.
    // Where a kind cannot be applied to this copy, the method calls itself to draw again.
    void Damage(kit::Bytes& b, std::string* what)
    {
        if (b.size() < 16) return; // cut to its header already
        char text[160];
        switch (Below(10))
        {
        case 0:
        {
            const uint32_t n = 1 + Below(8);
            snprintf(text, sizeof text, "flip %u bytes:", n);
            *what = text;
            for (uint32_t i = 0; i < n; ++i)
            {
                // The first 8 bytes, the container's tag and length, are left alone, so the image
                // is still recognised and the damage gets as far as the chunks.
                const uint32_t at = 8 + Below(uint32_t(b.size()) - 8);
                // The mask runs from 1 to 255. A mask of 0 would leave the byte as it was.
                const uint8_t mask = uint8_t(1 + Below(255));
                b[at] ^= mask;
                snprintf(text, sizeof text, " %u^%02x", at, mask);
                *what += text;
            }
            break;
        }
        case 1:
        case 2:
        {
            // Picks a word on a 4-byte step that lies wholly inside the image. With a size of 20
            // there are three choices: 8, 12 and 16.
            const uint32_t at = 8 + 4 * Below((uint32_t(b.size()) - 8) / 4);
            const uint32_t v = Boundary(Get32(b, at), uint32_t(b.size()));
            Put32(b, at, v);
            snprintf(text, sizeof text, "word at %u (%s) = 0x%x", at, ChunkAt(at).c_str(), v);
            *what = text;
            break;
        }
        case 3:
        {
            // A cut file, either as cut or with the container's lengths made to fit, so the chunk
            // that was cut reaches its loader short.
            if (b.size() <= 9) return Damage(b, what);
            // Keeps at least the container's header and drops at least one byte.
            const uint32_t keep = 8 + Below(uint32_t(b.size()) - 8);
            const bool fit = Below(2) == 0;
            b.resize(keep);
            // Half of the cut files get lengths that agree with their new size. Without that a cut
            // shows as a length that runs past the file, and the chunk's own loader may not get to
            // see the short data.
            if (fit) Refit(b);
            snprintf(text, sizeof text, "cut at %u (%s)%s", keep, ChunkAt(keep).c_str(), fit ? " refitted" : "");
            *what = text;
            break;
        }
        case 4:
        {
            // A 16-bit field (texture-page entries and glyphs are made of them).
            const uint32_t at = 8 + 2 * Below((uint32_t(b.size()) - 8) / 2);
            // The edges of signed and unsigned 16-bit numbers, with a few ordinary sizes.
            const uint16_t values[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x100, 0x4000};
            const uint16_t v = values[Below(sizeof values / sizeof values[0])];
            memcpy(b.data() + at, &v, 2);
            snprintf(text, sizeof text, "u16 at %u (%s) = 0x%x", at, ChunkAt(at).c_str(), v);
            *what = text;
            break;
        }
        case 5:
        {
            // A chunk handed to another loader, or to none.
            const ChunkSpan& c = m_chunks[Below(uint32_t(m_chunks.size()))];
            const std::vector<std::string>& order = kit::GameChunkOrder();
            // The range is one longer than the list of known chunks. The extra number stands for a
            // tag that is not a chunk name, so the chunk is one that no loader claims.
            const uint32_t pick = Below(uint32_t(order.size()) + 1);
            const uint32_t tag = pick < order.size() ? kit::TagOf(order[pick]) : kit::Tag("XXXX");
            // An earlier damage of the same copy may have cut this chunk off.
            if (c.header + 4 <= b.size()) Put32(b, c.header, tag);
            snprintf(text, sizeof text, "chunk %s at %u tagged %s", TagName(c.tag).c_str(), c.header,
                     TagName(tag).c_str());
            *what = text;
            break;
        }
        case 7:
        {
            // The header read as another version: every chunk's layout changes under the loaders.
            const ChunkSpan& c = m_chunks.front();
            const uint8_t version = uint8_t(Below(20));
            const uint32_t major = 1 + Below(2);
            // The block must still be whole: the version byte is the second of the payload and the
            // major version lies at 44, so 48 bytes are needed.
            if (c.payload + 48 <= b.size())
            {
                b[c.payload + 1] = version;
                Put32(b, c.payload + 44, major);
            }
            snprintf(text, sizeof text, "header says bytecode %u, major version %u", version, major);
            *what = text;
            break;
        }
        case 6:
        {
            // A chunk given twice: a copy of it appended to the file.
            const ChunkSpan& c = m_chunks[Below(uint32_t(m_chunks.size()))];
            // A chunk that an earlier cut has shortened cannot be copied whole, so another damage
            // is drawn instead.
            if (uint64_t(c.payload) + c.length > b.size()) return Damage(b, what);
            const kit::Bytes copy(b.begin() + c.header, b.begin() + c.payload + c.length);
            b.insert(b.end(), copy.begin(), copy.end());
            // Makes the container long enough to take in the appended copy.
            Put32(b, 4, uint32_t(b.size() - 8));
            snprintf(text, sizeof text, "chunk %s given twice", TagName(c.tag).c_str());
            *what = text;
            break;
        }
        default:
        {
            // A chunk's count, one of its list's offsets, or a word of a record the list points at.
            const ChunkSpan& c = m_chunks[Below(uint32_t(m_chunks.size()))];
            // The chunk needs room for a count word and has to lie wholly within this copy, which
            // may already have been cut.
            if (c.length < 4 || uint64_t(c.payload) + c.length > b.size()) return Damage(b, what);
            // Read from the copy and not from the original game, so an earlier damage may have
            // changed it already.
            const uint32_t count = Get32(b, c.payload);
            uint32_t at = c.payload;
            // 0 aims at the count, 1 at one of the offsets in the list, 2 at a word of the record
            // behind such an offset.
            const uint32_t pick = Below(3);
            // Tells whether the chunk can be a list at all, with its count and offsets fitting
            // inside it. The product is 64 bits wide because a count of 0x40000000 times 4 would
            // be 0 in 32 bits. A chunk that does not qualify gets a word near its start changed
            // instead.
            const bool listed = count != 0 && 4 + uint64_t(count) * 4 <= c.length;
            if (pick >= 1 && listed)
            {
                at = c.payload + 4 + 4 * Below(count);
                const uint32_t record = Get32(b, at);
                if (pick == 2 && record != 0 && record + 4 <= b.size())
                    at = record + 4 * Below(std::min<uint32_t>(24, uint32_t(b.size() - record) / 4));
            }
            else if (pick >= 1)
                at = c.payload + 4 * Below(std::min<uint32_t>(40, c.length / 4));
            const uint32_t v = Boundary(Get32(b, at), uint32_t(b.size()));
            Put32(b, at, v);
            snprintf(text, sizeof text, "%s %s word at %u = 0x%x", TagName(c.tag).c_str(),
                     at == c.payload ? "count" : "listed", at, v);
            *what = text;
            break;
        }
        }
    }

    // Gives a number from 0 to n - 1, or 0 for n = 0 without drawing. The C++ standard fixes the
    // sequence of mt19937, and a plain remainder, unlike the library's distributions, gives the
    // same numbers everywhere. Adding or removing a draw changes all the copies that follow for
    // the same seed.
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : uint32_t(m_rng() % n); }

    // Picks a value likely to sit on the wrong side of a check: the signed and unsigned limits,
    // the file size and its neighbours, and small steps from the old word. 0x40000000 is there
    // because four times it wraps to 0 in 32 bits, and 0x3FFFFFFF because four times it is just
    // below the wrap. The choice may equal the old word, which then stays the same.
    uint32_t Boundary(uint32_t old, uint32_t size)
    {
        const uint32_t values[] = {0,          1,          0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, size,
                                   size - 1,   size + 1,   old + 4,     old - 4,     old + 1,     0x10000,
                                   0x1000000u, 0x3FFFFFFFu, 0x40000000u, 0xFFFFFFF0u, old ^ 0x80000000u, 2,
                                   size - 2,   size - 4,   size - 8,    old + 8,     old * 2,     255,
                                   1000,       0xFFFF};
        return values[Below(sizeof values / sizeof values[0])];
    }

    // Names the chunk that held this offset in the undamaged game, for the description only. An
    // offset outside the chunks of that game, such as one in an appended copy, is called "header".
    std::string ChunkAt(uint32_t at) const
    {
        for (const ChunkSpan& c : m_chunks)
            if (at >= c.header && at < c.payload + c.length) return TagName(c.tag);
        return "header";
    }

    // Makes the container's lengths match a cut file: the form length, and the last chunk's.
    static void Refit(kit::Bytes& b)
    {
        if (b.size() < 8) return;
        Put32(b, 4, uint32_t(b.size() - 8));
        size_t at = 8;
        while (at + 8 <= b.size())
        {
            // 64 bits, so that a damaged length cannot wrap the sums below.
            const uint64_t length = Get32(b, at + 4);
            // The first chunk that reaches the end is the one that was cut. In a file of 100
            // bytes, a chunk at 60 with a length of 50 would end at 118, so its length becomes 100
            // - 60 - 8 = 32.
            if (at + 8 + length >= b.size())
            {
                Put32(b, at + 4, uint32_t(b.size() - at - 8));
                b.resize(at + 8 + (b.size() - at - 8));
                return;
            }
            at += 8 + length;
        }
        b.resize(at); // a chunk header that was cut goes whole
        // Written a second time because the line above has made the file shorter.
        Put32(b, 4, uint32_t(b.size() - 8));
    }

    const kit::Bytes& m_game;
    std::vector<ChunkSpan> m_chunks;
    std::mt19937 m_rng;
};

// The highest memory use of the process so far, which Linux gives in kilobytes. It never goes
// down, so a copy shows up only when it rises above all that came before it.
long PeakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Loads `copies` damaged copies of each game; a copy that takes long or raises the peak memory
// by a lot is a fault as much as a crash is.
void Sweep(uint32_t seed, int copies)
{
    int refused = 0, total = 0;
    const bool trace = getenv("LOOMCRAFT_DAMAGE_TRACE") != nullptr;
    for (int version : kVersions)
    {
        const kit::Bytes game = RichGame(version);
        // Adding the version gives each game its own sequence of damages instead of the same draws
        // four times over.
        Damager damager(game, seed + uint32_t(version));
        for (int i = 0; i < copies; ++i)
        {
            std::string what;
            kit::Bytes copy = damager.Next(&what);
            // Set before the load, because SayCurrent prints it when the load aborts.
            g_current = "version " + std::to_string(version) + ", copy " + std::to_string(i) + ": " + what;
            // The undefined-behaviour checks end the program without an abort: this names the copy.
            if (trace) fprintf(stderr, "%s\n", g_current.c_str());
            const long before = PeakKilobytes();
            const auto start = std::chrono::steady_clock::now();
            // The copy is not needed after the load, so it is moved in rather than duplicated. Its
            // description stays in g_current for the messages below.
            const GameDataResult r = LoadAndFree(std::move(copy));
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const long grown = PeakKilobytes() - before;
            // A hang, not a speed: a copy takes about a millisecond.
            EXPECT_LT(seconds, 60.0) << g_current;
            // The limit is 256 MB for one copy. A damaged count that is believed and allocated
            // would go past it.
            EXPECT_LT(grown, 256L * 1024) << g_current << ": the peak grew by " << grown << " kB";
            if (r == GameDataResult::Refused) ++refused;
            ++total;
        }
    }
    // An abort later in the program must not be blamed on the last copy of this sweep.
    g_current.clear();
    printf("%d damaged copies loaded, %d refused\n", total, refused);
}

TEST_F(DamageTest, DamagedCopiesComeBackAcceptedOrRefused)
{
    // 7500 copies of each of the four versions make 30000 loads. The seed is fixed, so each run
    // sees the same ones.
    Sweep(20240611u, 7500);
}

// A longer sweep on demand: LOOMCRAFT_DAMAGE_COPIES=<copies per game> [LOOMCRAFT_DAMAGE_SEED=<n>].
// LOOMCRAFT_DAMAGE_TRACE=1 names each copy before it loads.
TEST_F(DamageTest, LongSweepOnRequest)
{
    const char* copies = getenv("LOOMCRAFT_DAMAGE_COPIES");
    // Skipped rather than passed, so a report shows that the long run did not take place.
    if (copies == nullptr) GTEST_SKIP() << "set LOOMCRAFT_DAMAGE_COPIES to run it";
    const char* seed = getenv("LOOMCRAFT_DAMAGE_SEED");
    // Text that is not a number counts as 0 for both variables: a seed of 0, or no copies at all.
    Sweep(seed != nullptr ? uint32_t(strtoul(seed, nullptr, 10)) : 1u, atoi(copies));
}

// ---- Damaged code ------------------------------------------------------------------------

// The shared examples: copies of the demo with a few bytes of code changed, each of which the
// interpreter once ran into a memory error.
TEST_F(DamageTest, TheDamagedBytecodeExamplesAreRefusedAtLoad)
{
    for (const char* name : {"call-reads-a-string-that-is-not-there.unx", "call-releases-past-the-stack.unx",
                             "call-arguments-misaligned.unx"})
    {
        SCOPED_TRACE(name);
        const std::string path = std::string(LOOMCRAFT_TESTDATA_DIR) + "/damaged-bytecode/" + name;
        FILE* f = fopen(path.c_str(), "rb");
        // Stops the test here, because without the file there is nothing to load.
        ASSERT_NE(f, nullptr) << path;
        kit::Bytes image;
        uint8_t buffer[65536];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) image.insert(image.end(), buffer, buffer + n);
        fclose(f);
        std::string log;
        EXPECT_EQ(LoadAndFree(image, &log), GameDataResult::Refused) << log;
        // Looks for the start of the message up to "code entry", so the refusal must come from the
        // check of the code at load time and not from another chunk.
        EXPECT_NE(log.find("Game data file damaged.unx is damaged in chunk CODE: code entry "), std::string::npos)
            << log;
    }
}

// Where the code of each entry lies in an image, and where its instructions start.
struct Block
{
    // Absolute as well: an offset into the image, not into the code chunk.
    uint32_t start;
    uint32_t length;
    std::vector<uint32_t> instructions; // absolute offsets
};

// Lists the blocks of an undamaged image, instruction by instruction. It trusts the offsets and
// lengths it reads, so it must not be given a damaged copy.
std::vector<Block> CodeBlocks(const kit::Bytes& b, bool newLayout)
{
    std::vector<Block> blocks;
    const ChunkSpan code = ChunkOf(Chunks(b), "CODE");
    for (uint32_t i = 0; i < Get32(b, code.payload); ++i)
    {
        const uint32_t entry = Get32(b, code.payload + 4 + 4 * i);
        // An offset of 0 marks an empty slot with no entry behind it.
        if (entry == 0) continue;
        Block block;
        block.length = Get32(b, entry + 4);
        // In the newer layout the word at entry + 12 is a signed distance counted from that word
        // itself: for an entry at 1000 holding -200 the block starts at 1012 - 200 = 812. The sum
        // is signed and 64 bits wide because the code may lie before the entry. In the older
        // layout the code simply follows the two words.
        block.start = newLayout ? uint32_t(int64_t(entry) + 12 + int32_t(Get32(b, entry + 12))) : entry + 8;
        // Leaving such an entry out keeps the same instructions from being listed twice and so
        // being picked more often than others.
        if (newLayout && Get32(b, entry + 16) != 0) continue; // shares its owner's block
        // Steps by the full size of each instruction, operand words included, so that only the
        // first words are recorded. A word from the middle of an operand would otherwise be taken
        // for an instruction.
        for (uint32_t at = 0; at + 4 <= block.length;)
        {
            block.instructions.push_back(block.start + at);
            at += VMI_Size(Get32(b, block.start + at));
        }
        // A block without instructions is left out, because CodeDamager picks an instruction from
        // whichever block it draws.
        if (!block.instructions.empty()) blocks.push_back(block);
    }
    return blocks;
}

// Seeded changes to the code: instruction words (opcode bytes, type fields, immediates, branch
// offsets), operand words and whole words of the blocks.
class CodeDamager
{
  public:
    // The blocks are found once in the undamaged game. Their offsets hold for each copy because
    // this damager overwrites words and never changes the size of the image.
    CodeDamager(const kit::Bytes& game, bool newLayout, uint32_t seed)
        : m_game(game), m_blocks(CodeBlocks(game, newLayout)), m_rng(seed)
    {
    }

    // Draws like Damager: about one copy in three has two to four changed words, the others one.
    // Each round picks a block and then an instruction in it, so an instruction of a short block
    // is hit more often than one of a long block.
    kit::Bytes Next(std::string* what)
    {
        kit::Bytes b = m_game;
        const uint32_t n = Below(3) == 0 ? 2 + Below(3) : 1;
        what->clear();
        for (uint32_t i = 0; i < n; ++i)
        {
            const Block& block = m_blocks[Below(uint32_t(m_blocks.size()))];
            const uint32_t at = block.instructions[Below(uint32_t(block.instructions.size()))];
            // Read from the copy, so two changes that fall on the same instruction build on each
            // other.
            const uint32_t w = Get32(b, at);
            uint32_t where = at, v = w;
            char text[160];
            static const uint8_t opcodes[] = {0xC0, 0x80, 0xC1, 0xC2, 0xC3, 0x84, 0x45, 0x05, 0x86, 0x07, 0x08, 0x09,
                                              0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                              0xB6, 0xB7, 0xB8, 0xD9, 0x99, 0xBA, 0xBB, 0x9C, 0x9D, 0x9E, 0xFF, 0x9F};
            switch (Below(7))
            {
            case 0: // another opcode byte, mostly one of the instruction table's
                // The opcode is the top byte of the word. Three times out of four it comes from
                // the table above, because a byte that is no opcode at all tells little about how
                // the real instructions are checked.
                v = (w & 0x00FFFFFFu) |
                    uint32_t(Below(4) == 0 ? Below(256) : opcodes[Below(sizeof opcodes)]) << 24;
                break;
            case 1: // a type nibble
                // The type byte lies in bits 16 to 23, with one nibble for each type. One of the
                // two is replaced and the other kept.
                v = Below(2) == 0 ? (w & 0xFFF0FFFFu) | Below(16) << 16 : (w & 0xFF0FFFFFu) | Below(16) << 20;
                break;
            case 2: // the immediate: a count, a scope, a sub-code, a branch offset
            {
                static const uint16_t values[] = {0, 1, 2, 3, 0xFFFF, 0xFFFE, 0xFFF7, 0xFFF6, 0xFFF9, 0xFFFC,
                                                  0xFFFD, 0xFFFB, 0x7FFF, 0x8000, 0xF000, 0x00F0, 5, 0x10};
                v = (w & 0xFFFF0000u) | values[Below(sizeof values / sizeof values[0])];
                // One time in three the value above is discarded and the old immediate is moved by
                // -4 to 4 instead. The sum is unsigned and masked to 16 bits: 2 moved by -4
                // becomes 0xFFFE, and nothing is borrowed from the opcode and type bits.
                if (Below(3) == 0) v = (w & 0xFFFF0000u) | ((w + (Below(9) - 4)) & 0xFFFF);
                break;
            }
            case 3: // the operand word, when there is one
            {
                // The instruction has no operand word. The whole copy is begun again, which also
                // drops the changes made so far together with their descriptions.
                if (VMI_Size(w) < 8) return Next(what);
                where = at + 4 + 4 * Below((VMI_Size(w) - 4) / 4);
                const uint32_t old = Get32(b, where);
                const uint32_t values[] = {0,          1,          0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 99999,
                                           100000,     100004,     100005,      499999,      500000,      500001,
                                           old + 1,    old - 1,    old ^ 0x80000000u, old ^ 0x20000000u,
                                           old ^ 0x40000000u, old ^ 0x10000000u, 2, 6, 0xFFFFFFF7u, 0xFFFFFFF6u};
                v = values[Below(sizeof values / sizeof values[0])];
                break;
            }
            case 4: // the type byte as a whole
                v = (w & 0xFF00FFFFu) | Below(256) << 16;
                break;
            case 5: // one bit
                // Any of the 32 bits, so this may land in the opcode, the types or the immediate.
                v = w ^ (1u << Below(32));
                break;
            default: // another instruction of the game's code
            {
                // Only the first word is taken over. When the two instructions differ in size, the
                // words that follow are read as something else than before.
                const Block& from = m_blocks[Below(uint32_t(m_blocks.size()))];
                v = Get32(b, from.instructions[Below(uint32_t(from.instructions.size()))]);
                break;
            }
            }
            Put32(b, where, v);
            // The old value shown is that of the undamaged game, even when an earlier change of
            // this copy hit the same word.
            snprintf(text, sizeof text, "%sword at %u 0x%08x -> 0x%08x", i != 0 ? "; " : "", where, Get32(m_game, where),
                     v);
            *what += text;
        }
        return b;
    }

  private:
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : uint32_t(m_rng() % n); }

    const kit::Bytes& m_game;
    std::vector<Block> m_blocks;
    std::mt19937 m_rng;
};

// ---- Running a copy, as a pass of the executable does ------------------------------------

// What happened to one copy.
enum CopyOutcome : char
{
    // Each outcome is one character because the child sends it as one byte. The parent counts the
    // bytes to learn how many copies were finished.
    COPY_REFUSED = 'r',
    COPY_RAN = 'a',    // accepted and ran its frames
    COPY_EXITED = 'x', // accepted; the game ended the program (an uncaught script error, game_end)
    COPY_HUNG = 'h',   // accepted; a script ran past the time one copy may take (a damaged loop)
};

int g_progress = -1; // the pipe the child reports on

// A single byte cannot be written in part. A failed write is ignored, since the parent also judges
// the child by the way it ended.
void Report(char outcome)
{
    if (write(g_progress, &outcome, 1) < 0)
    {
    }
}

// The program's end, from anywhere in the run: the copy is done, the child goes without its
// exit-time checks (the parent reads what the sanitizers printed).
void EndedByGame(int status, void*)
{
    // The outcome has to go out before the next line ends the child. The exit code is 0 whatever
    // status the game gave, because the parent takes any other code for a death of the child.
    Report(COPY_EXITED);
    _exit(status == 0 ? 0 : 0);
}
// Serves the hook that the program calls when it ends itself, where EndedByGame serves a call of
// exit. Both count as the game ending the program.
void EndedByHook(int)
{
    Report(COPY_EXITED);
    _exit(0);
}
// Runs as a signal handler in the middle of a script, so it does no more than write a byte and
// leave with _exit, both of which are allowed there.
void Hung(int)
{
    Report(COPY_HUNG);
    _exit(0);
}

// Start-up, load, preparation, a few frames and the shutdown of the restart loop.
char RunCopy(kit::Bytes& image, int frames, std::string* said = nullptr)
{
    // `image` is taken by reference and g_GameData points into it during the preparation, so the
    // caller must keep it alive and must expect its bytes to be written to.
    kit::QuietConsole quiet;
    kit::CaptureConsole capture;
    tagIConsole* release = g_ReleaseConsole;
    tagIConsole* debug = g_DebugConsole;
    g_ReleaseConsole = g_DebugConsole = said != nullptr ? static_cast<tagIConsole*>(&capture) : &quiet;
    StartUp_EarlyInit();
    GameData_SetFileName("damaged.unx");
    // No image is set until the pre-scan has accepted the bytes.
    g_GameData.image = nullptr;
    bool started = false;
    {
        if (GameData_Prescan(image.data(), uint32_t(image.size())))
        {
            g_GameData.image = image.data();
            g_GameData.size = uint32_t(image.size());
            // Loads the chunks and prepares the game. False means that the copy was refused, and
            // the frame loop below is then passed over.
            started = PrepareGame();
            // The pointer was only lent for the call above. The bytes still belong to the caller
            // when the state is freed.
            g_GameData.image = nullptr;
        }
        // Ends after the frames asked for, or earlier when the game clears g_Running.
        for (int f = 0; started && f < frames && g_Running; ++f)
        {
            Run_UpdateFrame();
            // A room change code of 0 or more is a room index, while negative ones are requests.
            // These three end the run of this copy.
            if (RoomChangeCode == -100 || RoomChangeCode == -400 || RoomChangeCode == -300) break;
            if (RoomChangeCode == -200)
            {
                // This request ends the game and starts it again from the data already loaded,
                // within the same count of frames.
                Run_EndGame();
                Run_StartGame();
            }
            else if (RoomChangeCode >= 0)
                SwitchRoom(RoomChangeCode);
        }
        // From here on refused copies take part too, since a refused load leaves half-filled
        // tables behind. The game's own end comes first, while its rooms and objects are still
        // there for it, and the state is freed after that.
        GameRunning = false;
        Run_EndGame();
        Game_EndStep();
        Runner_Shutdown();
        Run_FreeGameState();
        GameHeader_Reset();
        // One child runs many copies in a row, so the running flag and the room request must not
        // pass to the next one.
        g_Running = false;
        RoomChangeCode = -1;
    }
    g_ReleaseConsole = release;
    g_DebugConsole = debug;
    if (said != nullptr) *said = capture.text;
    // Says only that the copy was accepted. A run that ended early still counts as run.
    return started ? COPY_RAN : COPY_REFUSED;
}

// Sums over the versions of one sweep. `copies` also counts those that failed, so it can be
// greater than the other four together.
struct SweepFigures
{
    int copies = 0, refused = 0, ran = 0, exited = 0, hung = 0;
};

// Runs copies [first, count) of a damager in children, each child taking copies until one ends
// it; a sanitizer report in a child's output fails the copy it was on.
void RunInChildren(CodeDamager& damager, const std::string& label, int count, SweepFigures* figures)
{
    // The descriptions and images of the batch in hand, index for index. They stay in the parent,
    // so it can say what was done to a copy whose child has died.
    std::vector<std::string> whats;
    std::vector<kit::Bytes> copies;
    int next = 0;
    while (next < count)
    {
        // The copies of this child, made before the fork so that the parent can name them.
        const int batch = std::min(count - next, 250);
        whats.assign(size_t(batch), std::string());
        copies.clear();
        // The damager draws in the parent only. A child that dies therefore cannot disturb the
        // sequence, and the same seed gives the same copies however many children were needed.
        for (int i = 0; i < batch; ++i) copies.push_back(damager.Next(&whats[size_t(i)]));
        // How many copies of the batch are dealt with. Each new child starts at this index.
        int done = 0;
        while (done < batch)
        {
            int progress[2], errors[2];
            ASSERT_EQ(pipe(progress), 0);
            ASSERT_EQ(pipe(errors), 0);
            // Text still in the buffers would be inherited by the child and could be printed
            // twice.
            fflush(stdout);
            fflush(stderr);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0)
            {
                // The child keeps only the writing ends, the parent only the reading ends. The end
                // of a pipe is seen only once no process holds its writing end open.
                close(progress[0]);
                close(errors[0]);
                // Standard error goes to the parent, which searches it for sanitizer reports.
                // Standard output, where the games print, is thrown away.
                dup2(errors[1], 2);
                const int quiet = open("/dev/null", O_WRONLY);
                if (quiet >= 0) dup2(quiet, 1);
                g_progress = progress[1];
                // Catches a call of exit from anywhere in the run. Leaving with _exit, as the
                // child does elsewhere, does not trigger it.
                on_exit(EndedByGame, nullptr);
                g_ProgramExitHook = EndedByHook;
                // Without a handler the signal would kill the child, and the parent would take a
                // long loop for a crash.
                signal(SIGPROF, Hung);
                for (int i = done; i < batch; ++i)
                {
                    // CPU time, not wall time: a copy takes milliseconds however loaded the machine is.
                    itimerval limit{};
                    // One second for each copy. The timer is set anew before each run, and with no
                    // interval given it fires once at most.
                    limit.it_value.tv_sec = 1;
                    setitimer(ITIMER_PROF, &limit, nullptr);
                    // Four frames for each copy. A copy that ends the program does not get here:
                    // its outcome is sent by the exit functions, and the parent starts another
                    // child for the rest.
                    Report(RunCopy(copies[size_t(i)], 4));
                }
                // Keeps the child from returning into the test framework, where it would go on
                // with the remaining tests as a second process.
                _exit(0);
            }
            close(progress[1]);
            close(errors[1]);
            std::string said, printed;
            // Both pipes are read together. If the parent drained one first, a child that filled
            // the other would wait for ever, and so would the parent.
            pollfd fds[2] = {{progress[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
            for (int open = 2; open > 0;)
            {
                if (poll(fds, 2, -1) < 0) break;
                for (pollfd& p : fds)
                {
                    // poll skips negative descriptors, which is how a closed pipe is marked.
                    // POLLHUP has to be accepted too, since a pipe that is closed and empty may
                    // report nothing else.
                    if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP)) == 0) continue;
                    char chunk[4096];
                    const ssize_t n = read(p.fd, chunk, sizeof chunk);
                    // The end of the pipe or a read error. Either way this pipe is done, and the
                    // loop ends when both are.
                    if (n <= 0)
                    {
                        close(p.fd);
                        p.fd = -1;
                        --open;
                        continue;
                    }
                    (p.fd == progress[0] ? said : printed).append(chunk, size_t(n));
                }
            }
            int status = 0;
            // Waits for the child after its pipes have closed, so that its exit status is known
            // and it does not stay behind as a zombie.
            waitpid(child, &status, 0);
            for (char c : said)
            {
                ++figures->copies;
                figures->refused += c == COPY_REFUSED;
                figures->ran += c == COPY_RAN;
                figures->exited += c == COPY_EXITED;
                figures->hung += c == COPY_HUNG;
            }
            // The index of the copy the child was on when it ended. With `done` at 0 and three
            // outcomes received, copies 0 to 2 were finished and the child died on copy 3.
            const int current = done + int(said.size());
            // The text is searched as well as the status, because a sanitizer may print its report
            // and let the program go on to a normal exit.
            const bool reported = printed.find("AddressSanitizer") != std::string::npos ||
                                  printed.find("runtime error") != std::string::npos ||
                                  printed.find("LeakSanitizer") != std::string::npos;
            // Covers a signal, such as one from a bad memory access, and an exit code other than
            // 0. The ends the child arranges itself all give 0.
            const bool died = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
            if (reported || died)
            {
                // When all copies of the batch were reported before the child died, `current`
                // equals `batch`. The limit keeps the index on the last copy.
                ADD_FAILURE() << label << ", copy " << (next + std::min(current, batch - 1)) << ": "
                              << whats[size_t(std::min(current, batch - 1))] << "\n"
                              << printed.substr(0, 6000);
                // The failed copy sent no outcome of its own, so it was not counted in the loop
                // above.
                ++figures->copies;
                // Steps over the failed copy. Starting the next child on it would only fail in the
                // same way again.
                done = current + 1;
                continue;
            }
            // A child may stop before the end of its batch when a game ends the program or hangs.
            // The functions that end it report first, which is what moves `done` forward here.
            done = current;
        }
        next += batch;
    }
}

// Loads and runs `copies` damaged copies of the code of each game, in both code layouts.
void CodeSweep(uint32_t seed, int copies)
{
    SweepFigures figures;
    // One version for each code layout. The font and record differences of the other versions do
    // not matter to the code.
    for (int version : {17, 14})
    {
        // `runnable` leaves out the native library's initialisation names, because these games are
        // really started.
        const kit::Bytes game = RichGame(version, true);
        CodeDamager damager(game, version > 14, seed + uint32_t(version));
        RunInChildren(damager, "version " + std::to_string(version), copies, &figures);
    }
    printf("%d damaged copies of code: %d refused, %d ran, %d ended the program, %d ran past the time allowed\n",
           figures.copies, figures.refused, figures.ran, figures.exited, figures.hung);
}

TEST_F(DamageTest, TheUndamagedGamesRunInBothCodeLayouts)
{
    for (int version : {17, 14})
    {
        SCOPED_TRACE(version);
        kit::Bytes game = RichGame(version, true);
        // What the scripts print may reach standard output or the console, so both are gathered
        // and joined before the search.
        kit::StdoutCapture quiet;
        std::string said;
        const char outcome = RunCopy(game, 4, &said);
        said += quiet.Text();
        // Four frames, as in the damaged runs, so this is the control for them: the undamaged code
        // must be accepted and must run.
        EXPECT_EQ(outcome, COPY_RAN) << said;
        // The global script and the creation code ran: the code was not refused and not misread.
        EXPECT_NE(said.find("init"), std::string::npos) << said;
        EXPECT_NE(said.find("room_first"), std::string::npos) << said;
    }
}

// What the verifier cannot know before the code runs is checked when it runs: a scope of -9
// computed on the stack (the access would take a target the verifier did not count), and try
// targets given to the hook by any call but the one it checked. Each stops the run with an error,
// which the game's own try block catches here.
TEST_F(DamageTest, TheRunTimeChecksStopWhatTheVerifierCouldNotCount)
{
    // The built-ins are registered by the header's pre-scan, in the same order for every game.
    int32_t tryHook = -1;
    // The hook's number is known only once the built-ins are registered, so it is looked up inside
    // a load of a normal game. The last case below pushes it as a value and calls through it.
    LoadAndFree(RichGame(17, true), nullptr, [&] { BuiltinRegistry_Find("@@try_hook@@", &tryHook); });
    ASSERT_GE(tryHook, 0);
    struct Case
    {
        const char* what;
        std::string body;
        const char* message;
    };
    // Each body computes its scope or call target with pushes and conversions, so that it is not a
    // plain constant in the code. The message is what the run-time check prints with the values of
    // that body.
    const Case cases[] = {
        {"a stack scope of -9 that was computed",
         "push.d 1\nconv.d.v\npush.d -9\nconv.d.i\npush.v stack:self.x\npopz.v\npopz.v\n",
         "The scope -9 taken from the stack was not pushed as a constant"},
        {"a store through a stack scope of -9 that was computed",
         "push.d 5\nconv.d.v\npush.d 1\nconv.d.v\npush.d -9\nconv.d.i\npop.v.v stack:self.x\npopz.v\n",
         "The scope -9 taken from the stack was not pushed as a constant"},
        {"a with target of -9 that was computed",
         "push.d 1\nconv.d.v\npush.d -9\nconv.d.i\npushenv next\nbody:\nnext:\npopenv body\npopz.v\n",
         "The scope -9 taken from the stack was not pushed as a constant"},
        {"the try hook called through a value",
         "push.d -1\nconv.d.v\npush.d 4\nconv.d.v\ncall.i @@This@@ 0\npush.d " + std::to_string(tryHook) +
             "\nconv.d.v\ncall.v 2\npopz.v\n",
         "The try targets 4 and -1 are not those this call site was checked for"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Opens a try block around the body. The catch target is a number in the code, so CATCH
        // stands in until the position of the label is known.
        const std::string head = "push.d -1\nconv.d.v\npush.d CATCH\nconv.d.v\ncall.i @@try_hook@@ 2\npopz.v\n";
        const std::string tail = "call.i @@try_unhook@@ 0\npopz.v\nb done\ncatch:\ncall.i show_debug_message 1\n"
                                 "popz.v\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n"
                                 "done:\nexit.i\n";
        std::string text = head + c.body + tail;
        std::string probe = text;
        // Assembles once with 0 in place of the target just to learn where "catch" lies. The
        // operand takes the same space whatever its number, so the label stays put when the real
        // target goes in.
        probe.replace(probe.find("CATCH"), 5, "0");
        kit::StringPool pool;
        kit::AssemblerNames names;
        names.string = pool.Resolver();
        const kit::Program first = kit::Assemble(probe, names);
        ASSERT_TRUE(first.Ok()) << first.error;
        text.replace(text.find("CATCH"), 5, std::to_string(first.Label("catch")));

        kit::GameBuilder g;
        const int object = g.Object("obj_probe");
        // Event 0, 0 runs when the instance is created, so a single frame is enough to reach the
        // probe.
        g.Event(object, 0, 0, g.Code("probe_create", text));
        g.Place(g.Room(kit::RoomInfo{}), object);
        kit::Bytes game = g.Build();
        kit::StdoutCapture quiet;
        std::string said;
        // The outcome is a normal run and not an ended program, because the catch part of the code
        // deals with the error and goes on to the exit.
        EXPECT_EQ(RunCopy(game, 1, &said), COPY_RAN);
        said += quiet.Text();
        // The catch part prints the error it was given, which is how the message gets into the
        // output.
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
    }
}

TEST_F(DamageTest, DamagedCodeIsRefusedOrRunsWithoutAMemoryError)
{
    // 1000 copies for each of the two layouts, the same ones in each run because the seed is
    // fixed.
    CodeSweep(20261219u, 1000);
}

// The playing fuzz target's seeds: LOOMCRAFT_FUZZ_SEEDS=<dir> writes the rich games into
// <dir>/GamePlay (fuzz/corpus/ holds the ones committed).
TEST_F(DamageTest, WritesTheRichGamesAsSeedsOnRequest)
{
    const char* dir = getenv("LOOMCRAFT_FUZZ_SEEDS");
    if (dir == nullptr) GTEST_SKIP() << "set LOOMCRAFT_FUZZ_SEEDS to write them";
    // The files are named after their version: rich-17.unx and rich-14.unx.
    for (int version : {17, 14})
        EXPECT_TRUE(kit::WriteFile(std::string(dir) + "/GamePlay/rich-" + std::to_string(version) + ".unx",
                                   RichGame(version, true)));
}

// The longer run on demand: LOOMCRAFT_CODE_DAMAGE_COPIES=<copies per layout>
// [LOOMCRAFT_DAMAGE_SEED=<n>].
TEST_F(DamageTest, LongCodeSweepOnRequest)
{
    const char* copies = getenv("LOOMCRAFT_CODE_DAMAGE_COPIES");
    if (copies == nullptr) GTEST_SKIP() << "set LOOMCRAFT_CODE_DAMAGE_COPIES to run it";
    const char* seed = getenv("LOOMCRAFT_DAMAGE_SEED");
    CodeSweep(seed != nullptr ? uint32_t(strtoul(seed, nullptr, 10)) : 1u, atoi(copies));
}
} // namespace

// ---- Sequences, curves and tags ------------------------------------------------------------

namespace
{
kit::Bytes SequenceGame()
{
    kit::GameBuilder g;
    g.setup.general.bytecodeVersion = 17;
    kit::AddRichSequences(g);
    // One object placed in one default room makes a complete game around the sequences.
    g.Place(g.Room(kit::RoomInfo{}), g.Object("obj_seq"));
    return g.Build();
}

// The SEQN record of sequence i.
uint32_t SequenceRecord(const kit::Bytes& b, uint32_t i)
{
    // This chunk has two words before its offsets, where the lists that RecordOf reads have one.
    // Hence the 8.
    return Get32(b, ChunkOf(Chunks(b), "SEQN").payload + 8 + 4 * i);
}
} // namespace

TEST_F(DamageTest, TheSequenceGameLoadsWhole)
{
    std::string log;
    auto loaded = []
    {
        // The empty slot is counted too, so three entries stand for two real sequences.
        EXPECT_EQ(g_SequenceManager.m_sequences.m_used, 3);
        CSequence* rich = g_SequenceManager.GetSequence(0);
        ASSERT_NE(rich, nullptr);
        EXPECT_STREQ(rich->m_name, "seq_rich");
        EXPECT_EQ(g_SequenceManager.GetSequence(1)->m_name, nullptr) << "the empty slot";
        int32_t tracks = 0;
        // Only the top level is counted. Tracks nested inside these are reached through m_tracks
        // of each one.
        for (CSequenceBaseTrack* t = rich->m_tracks; t != nullptr; t = t->m_nextSibling)
            ++tracks;
        EXPECT_EQ(tracks, 12);
        // Track ids run in pre-order across the chunks: the sprite's sequence came first.
        CSequence* own = Sprite_Data(0)->sequence;
        ASSERT_NE(own, nullptr);
        EXPECT_STREQ(own->m_name, "spr_sequenced_seq");
        EXPECT_EQ(own->m_tracks->m_tracks->m_trackId, own->m_tracks->m_trackId + 1);
        EXPECT_EQ(rich->m_lastTrack->m_trackId, own->m_tracks->m_trackId + 2) << "\"self\", first in the file";
        EXPECT_FALSE(g_SequenceManager.IsSequence(own)) << "outside the table";
        EXPECT_EQ(g_AnimCurveManager.m_curves.m_used, 3) << "the group's embedded curve and two of ACRV";
        // m_index counts within the curve chunk. The embedded curve was loaded first and took
        // place 0 of the manager, so the first curve of the chunk sits at place 1 with the index
        // 0.
        EXPECT_EQ(g_AnimCurveManager.GetCurve(1)->m_index, 0);
        EXPECT_EQ(TagManager_GetAssetTags(0, ASSET_SPRITE)->count, 2);

        // The chunks leave the events with function names only. This separate step looks the names
        // up and puts function values into the slots checked below.
        Sequence_BindScriptFunctions();
        RValue* step = rich->FindSlotByName("event_step");
        ASSERT_NE(step, nullptr);
        // The mask takes off the other bits of the word, so that only the kind of value is
        // compared.
        EXPECT_EQ(step->kind & KIND_MASK, uint32_t(VALUE_OBJECT)) << "event id 3 names scr_seq_step";
        RValue* end = rich->FindSlotByName("event_step_end");
        // Either no slot or a slot without a function will do. What matters is that an unknown
        // name does not yield something to call.
        EXPECT_TRUE(end == nullptr || (end->kind & KIND_MASK) != VALUE_OBJECT) << "an unknown name binds nothing";
        EXPECT_EQ(rich->m_functionIdCount, 4) << "every named entry counts, found or not";
        EXPECT_EQ(rich->m_functionIds->Count(), 2) << "ids 3 and 9 found; -1 and the unknown name bind nothing";
        auto* moment = static_cast<CMomentEventKey*>(
            *rich->m_momentKeyframes->m_keyframes[0]->m_channels->FindValue(0));
        RValue* event = moment->FindSlotByName("event");
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->kind & KIND_MASK, uint32_t(VALUE_OBJECT));
        EXPECT_EQ(moment->m_functionName, nullptr) << "freed by the binding";
    };
    EXPECT_EQ(LoadAndFree(SequenceGame(), &log, loaded), GameDataResult::Ok) << log;
    EXPECT_NE(log.find("links back"), std::string::npos) << "the track that links to itself";
}

TEST_F(DamageTest, TheSequenceFaultsStayMended)
{
    // All cases use the one sequence game, so there is no version here. SEQN and ACRV have their
    // first offset at 8 of the payload, while TAGS has a count at 4. An ACRV offset of 0 is an
    // empty slot and is accepted, whereas one past the file is refused.
    const struct
    {
        const char* what;
        std::function<void(kit::Bytes&)> damage;
        GameDataResult result;
        const char* chunk;
    } cases[] = {
        {"a track type word that is none of the fourteen",
         [](kit::Bytes& b) { Put32(b, kit::RichSequencesFirstTrack(b), SequenceRecord(b, 0)); }, GameDataResult::Refused,
         "SEQN"},
        {"a negative sub-track count", [](kit::Bytes& b) { Put32(b, kit::RichSequencesFirstTrack(b) + 28, 0xFFFFFFFFu); },
         GameDataResult::Refused, "SEQN"},
        {"a sequence record past the file", [](kit::Bytes& b) { Put32(b, ChunkOf(Chunks(b), "SEQN").payload + 8, 0x7FFFFFF0u); },
         GameDataResult::Refused, "SEQN"},
        {"a curve offset past the file", [](kit::Bytes& b) { Put32(b, ChunkOf(Chunks(b), "ACRV").payload + 8, 0x7FFFFFF0u); },
         GameDataResult::Refused, "ACRV"},
        {"a negative channel count", [](kit::Bytes& b) { Put32(b, Get32(b, ChunkOf(Chunks(b), "ACRV").payload + 8) + 8, 0x80000000u); },
         GameDataResult::Refused, "ACRV"},
        {"tags counted past the chunk", [](kit::Bytes& b) { Put32(b, ChunkOf(Chunks(b), "TAGS").payload + 4, 0x10000000u); },
         GameDataResult::Refused, "TAGS"},
        {"an ACRV offset of 0", [](kit::Bytes& b) { Put32(b, ChunkOf(Chunks(b), "ACRV").payload + 8, 0); },
         GameDataResult::Ok, nullptr},
        {"a sprite's sequence offset past the file",
         [](kit::Bytes& b) { Put32(b, RecordOf(b, "SPRT", 0) + 76, 0x7FFFFFF0u); }, GameDataResult::Refused, "SPRT"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        kit::Bytes b = SequenceGame();
        c.damage(b);
        std::string log;
        EXPECT_EQ(LoadAndFree(b, &log), c.result) << log;
        // As for the rich games, the report must name the chunk that was damaged.
        if (c.chunk != nullptr)
        {
            EXPECT_NE(log.find(std::string("is damaged in chunk ") + c.chunk), std::string::npos) << log;
        }
    }
}

TEST_F(DamageTest, DamagedSequenceGamesComeBackAcceptedOrRefused)
{
    // LOOMCRAFT_SEQUENCE_DAMAGE_COPIES and LOOMCRAFT_DAMAGE_SEED run a longer sweep on demand.
    const char* more = getenv("LOOMCRAFT_SEQUENCE_DAMAGE_COPIES");
    const char* seed = getenv("LOOMCRAFT_DAMAGE_SEED");
    const kit::Bytes game = SequenceGame();
    // Uses the same kinds of damage as the main sweep. The damager finds the chunks of whatever
    // game it is given, so it needs no change for this one.
    Damager damager(game, seed != nullptr ? uint32_t(strtoul(seed, nullptr, 10)) : 20261228u);
    int refused = 0;
    const int copies = more != nullptr ? atoi(more) : 3000;
    for (int i = 0; i < copies; ++i)
    {
        std::string what;
        kit::Bytes copy = damager.Next(&what);
        g_current = "sequence game, copy " + std::to_string(i) + ": " + what;
        // A copy passes by coming back at all. Unlike Sweep, this loop sets no limit on time or
        // memory.
        if (LoadAndFree(std::move(copy)) == GameDataResult::Refused) ++refused;
    }
    g_current.clear();
    printf("%d damaged sequence games loaded, %d refused\n", copies, refused);
}

// The loading fuzz target's seed: LOOMCRAFT_FUZZ_SEEDS=<dir> writes the sequence game into
// <dir>/GameData.
TEST_F(DamageTest, WritesTheSequenceGameAsASeedOnRequest)
{
    const char* dir = getenv("LOOMCRAFT_FUZZ_SEEDS");
    if (dir == nullptr) GTEST_SKIP() << "set LOOMCRAFT_FUZZ_SEEDS to write it";
    EXPECT_TRUE(kit::WriteFile(std::string(dir) + "/GameData/sequences.unx", SequenceGame()));
}

// ---- Skeleton sprites -----------------------------------------------------------------------

namespace
{
// Skeleton sprites with bodies of versions 0 to 3: one image, then page tables of one and two.
kit::Bytes SkeletonGame()
{
    kit::GameBuilder g;
    // A small but complete skeleton: two bones, one the child of the other, a slot with a picture
    // and one with a bounding box, a skin, an event and an animation that turns a bone and fires
    // the event.
    const std::string json = R"({"bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 4}],
      "slots": [{"name": "s", "bone": "arm", "attachment": "r"}, {"name": "b", "bone": "root", "attachment": "box"}],
      "skins": [{"name": "default", "attachments": {"s": {"r": {"width": 4, "height": 4}},
        "b": {"box": {"type": "boundingbox", "vertices": [0, 0, 8, 0, 8, 8]}}}}],
      "events": {"e": {}},
      "animations": {"a": {"bones": {"arm": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 90}]}},
                           "events": [{"time": 0.5, "name": "e"}]}}})";
    // Names two pages, of which only the first has a region. The load test therefore expects two
    // atlas pages in each sprite, even in those whose body carries a single image.
    const std::string atlas = "page p.png\nregion r 0 0 4 4\npage q.png\n";
    const kit::Bytes png = kit::PNGFile(std::vector<uint8_t>(4 * 4 * 4, 255), 4, 4);
    for (uint32_t version = 0; version <= 3; ++version)
    {
        kit::SpriteInfo s;
        s.name = "spr_skeleton" + std::to_string(version);
        s.kind = 2;
        // Bodies of version 2 and 3 go into sprite records of version 3, the earlier two into
        // records of version 1.
        s.recordVersion = version >= 2 ? 3 : 1;
        std::vector<kit::SkeletonPageInfo> pages{{4, 4, png}};
        // Only the last sprite has a second page, so page tables of both lengths are loaded.
        if (version == 3) pages.push_back({4, 4, png});
        s.skeletonBody = kit::SkeletonBody(version, json, atlas, pages);
        g.setup.sprites.push_back(s);
    }
    g.Place(g.Room(kit::RoomInfo{}), g.Object("obj_skeleton"));
    return g.Build();
}
} // namespace

TEST_F(DamageTest, TheSkeletonGameLoadsWhole)
{
    std::string log;
    auto loaded = []
    {
        // The four sprites differ only in the version of their body and must all come out the
        // same: valid and with two pages.
        for (int32_t i = 0; i < 4; ++i)
        {
            const CSprite* s = Sprite_Data(i);
            ASSERT_NE(s, nullptr);
            ASSERT_NE(s->skeleton, nullptr) << i;
            EXPECT_TRUE(s->skeleton->IsValid()) << i;
            EXPECT_EQ(s->skeleton->GetAtlasPageCount(), 2) << i;
        }
    };
    EXPECT_EQ(LoadAndFree(SkeletonGame(), &log, loaded), GameDataResult::Ok) << log;
}

TEST_F(DamageTest, DamagedSkeletonGamesComeBackAcceptedOrRefused)
{
    // LOOMCRAFT_SKELETON_DAMAGE_COPIES and LOOMCRAFT_DAMAGE_SEED run a longer sweep on demand.
    const char* more = getenv("LOOMCRAFT_SKELETON_DAMAGE_COPIES");
    const char* seed = getenv("LOOMCRAFT_DAMAGE_SEED");
    // Built once for the whole loop. The damager refers to it, so it has to stay alive until the
    // last copy is made.
    const kit::Bytes game = SkeletonGame();
    Damager damager(game, seed != nullptr ? uint32_t(strtoul(seed, nullptr, 10)) : 20261229u);
    int refused = 0;
    const int copies = more != nullptr ? atoi(more) : 2000;
    for (int i = 0; i < copies; ++i)
    {
        std::string what;
        kit::Bytes copy = damager.Next(&what);
        g_current = "skeleton game, copy " + std::to_string(i) + ": " + what;
        if (LoadAndFree(std::move(copy)) == GameDataResult::Refused) ++refused;
    }
    g_current.clear();
    printf("%d damaged skeleton games loaded, %d refused\n", copies, refused);
}

// ---- Vector sprites ------------------------------------------------------------------------

namespace
{
// A version-8 vector sprite drawing from a page table, a version-6 one with inline images and
// precise collision, and a bitmap sprite after them.
kit::Bytes VectorGame()
{
    kit::GameBuilder g;
    kit::GameSetup& s = g.setup;
    s.general.bytecodeVersion = 17;
    s.general.majorVersion = 2;
    s.textures.push_back({0, 0, kit::PNGFile(Pixels(32, 32, 3), 32, 32)});
    s.texturePages = {PageEntry(0, 0, 16, 0), PageEntry(16, 0, 16, 0)};
    kit::SpriteInfo paged;
    paged.name = "spr_vector_paged";
    paged.kind = 1;
    paged.recordVersion = 3;
    // The pages are listed in reverse, so the numbers in the sprite's table differ from their
    // positions in it.
    paged.vectorPages = {1, 0};
    paged.shapeBlob = kit::ShapeBlob(kit::RichShapeBlob(8));
    kit::SpriteInfo inline6;
    inline6.name = "spr_vector_inline";
    inline6.kind = 1;
    inline6.collisionKind = 1;
    inline6.vectorVersion = 6;
    kit::ShapeBlobInfo masked = kit::RichShapeBlob(6);
    // The mask size of 21 by 13 and the two masks are what the load test looks for in the second
    // sprite.
    masked.maskWidth = 21;
    masked.maskHeight = 13;
    masked.masks = {{0x7F, 0xFF, 0x83}, {0x8A}};
    inline6.shapeBlob = kit::ShapeBlob(masked);
    kit::SpriteInfo bitmap;
    // A plain sprite after the two vector ones. It shows that loading them leaves the next record
    // readable.
    bitmap.name = "spr_after";
    bitmap.frames = {0};
    s.sprites = {paged, inline6, bitmap};
    g.Place(g.Room(kit::RoomInfo{}), g.Object("obj_vector"));
    return g.Build();
}
} // namespace

TEST_F(DamageTest, TheVectorGameLoadsWhole)
{
    std::string log;
    auto loaded = []
    {
        // Stops here on a wrong count, since the checks below fetch sprites by index.
        ASSERT_EQ(g_SpriteCount, 3);
        CSprite* paged = Sprite_Data(0);
        EXPECT_EQ(paged->type, SPRITE_VECTOR);
        EXPECT_EQ(paged->num_page_entries, 2);
        EXPECT_EQ(paged->vector_shape_count, 3);
        CSprite* inline6 = Sprite_Data(1);
        EXPECT_EQ(inline6->num_masks, 2);
        EXPECT_EQ(inline6->width, 21);
        EXPECT_EQ(Sprite_Data(2)->num_subimages, 1);
    };
    EXPECT_EQ(LoadAndFree(VectorGame(), &log, loaded), GameDataResult::Ok) << log;
}

TEST_F(DamageTest, DamagedVectorGamesComeBackAcceptedOrRefused)
{
    // LOOMCRAFT_VECTOR_DAMAGE_COPIES and LOOMCRAFT_DAMAGE_SEED run a longer sweep on demand.
    const char* more = getenv("LOOMCRAFT_VECTOR_DAMAGE_COPIES");
    const char* seed = getenv("LOOMCRAFT_DAMAGE_SEED");
    const kit::Bytes game = VectorGame();
    Damager damager(game, seed != nullptr ? uint32_t(strtoul(seed, nullptr, 10)) : 20261228u);
    int refused = 0;
    const int copies = more != nullptr ? atoi(more) : 2000;
    for (int i = 0; i < copies; ++i)
    {
        std::string what;
        kit::Bytes copy = damager.Next(&what);
        g_current = "vector game, copy " + std::to_string(i) + ": " + what;
        if (LoadAndFree(std::move(copy)) == GameDataResult::Refused) ++refused;
    }
    g_current.clear();
    printf("%d damaged vector games loaded, %d refused\n", copies, refused);
}

TEST_F(DamageTest, WritesTheVectorGameAsASeedOnRequest)
{
    const char* dir = getenv("LOOMCRAFT_FUZZ_SEEDS");
    if (dir == nullptr) GTEST_SKIP() << "set LOOMCRAFT_FUZZ_SEEDS to write it";
    EXPECT_TRUE(kit::WriteFile(std::string(dir) + "/GameData/vectors.unx", VectorGame()));
}
