// Hostile numbers in well-formed game files: every size, position, speed, scale, count and colour
// that the loaders read is written by the test kit at the limits of its type (the ends of int32,
// NaN and the infinities for floats, zero and negative sizes) into a game that is then loaded and
// played for a few frames with the OpenGL device up. Each copy is refused with its chunk named or
// plays with no sanitizer report. Scripts that use pointer values from built-ins as objects and
// array cells get script errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/VM_Error.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_StartUp.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "kit/Kit_Assembler.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Game.h"
#include "kit/Kit_GameData.h"
#include "kit/Kit_Image.h"
#include "kit/Kit_Xvfb.h"
#include "Linux/LoomcraftM.h"

namespace
{
// Four bytes a pixel, each 7 more than the one before, wrapping at 256: seed 1 gives 1, 8, 15, 22.
// The image is therefore not one flat colour.
std::vector<uint8_t> Pixels(int w, int h, uint8_t seed)
{
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint8_t(seed + i * 7);
    return p;
}

// Crop size and untrimmed size both equal the size on the page, so the entry starts out consistent
// and a test can then break one of these fields alone.
kit::TexturePageInfo PageEntry(int16_t x, int16_t y, int16_t size, int16_t page)
{
    kit::TexturePageInfo e;
    e.x = x;
    e.y = y;
    e.w = e.h = e.cropWidth = e.cropHeight = e.originalWidth = e.originalHeight = size;
    e.page = page;
    return e;
}

// The room indices of the game below.
constexpr int kViewRoom = 0;
constexpr int kLayerRoom = 1;

// A game whose first room has views, legacy backgrounds, tiles and instances that draw sprites and
// text, and whose second room has a layer of every type; the order plays the first.
kit::GameBuilder BaseGame()
{
    // The field table further down addresses this game by position (sprite 1, tile 0, glyph 1,
    // view 1 and so on), so reordering or removing a part here changes what those entries damage
    // or makes them index past the end.
    kit::GameBuilder g;
    kit::GameSetup& s = g.setup;
    s.textures.push_back({0, 0, kit::PNGFile(Pixels(32, 32, 1), 32, 32)});
    // Cuts the single 32 by 32 texture into four 16 by 16 quarters. The plain sprite uses entries
    // 0 and 1, the masked sprite 2 and the font 3; the tile set shares entry 0.
    s.texturePages = {PageEntry(0, 0, 16, 0), PageEntry(16, 0, 16, 0), PageEntry(0, 16, 16, 0),
                      PageEntry(16, 16, 16, 0)};

    kit::SpriteInfo plain;
    plain.name = "spr_plain";
    plain.recordVersion = 2;
    plain.collisionKind = 2;
    // Two frames here against one in the masked sprite below. The script test relies on that
    // difference when it switches an instance to a sprite with fewer frames.
    plain.frames = {0, 1};
    kit::SpriteInfo masked;
    masked.name = "spr_masked";
    masked.extended = false;
    masked.frames = {2};
    masked.masks = {kit::Bytes(32, 0xA5)};
    s.sprites = {plain, masked};

    kit::FontInfo font;
    font.name = "fnt_kit";
    font.page = 3;
    font.range = 32 | (1u << 24);
    font.last = 70;
    for (uint16_t ch = 'A'; ch <= 'C'; ++ch)
    {
        kit::FontGlyphInfo glyph;
        glyph.ch = ch;
        glyph.x = int16_t((ch - 'A') * 4);
        glyph.w = 4;
        glyph.h = 6;
        glyph.shift = 5;
        // Only B gets a kerning pair. The field table reaches it as kerning[0] of glyph 1, so it
        // has to stay on the second glyph.
        if (ch == 'B') glyph.kerning = {{'A', -1}};
        font.glyphs.push_back(glyph);
    }
    s.fonts = {font};

    kit::BackgroundInfo set;
    set.name = "ts_kit";
    set.page = 0;
    set.tileWidth = set.tileHeight = 8;
    set.columns = 2;
    set.framesPerTile = 1;
    set.tileCount = 4;
    // One image for each tile and frame: 4 tiles of 1 frame need 4 entries, so a hostile tile
    // count or frame count disagrees with the list.
    set.tileImages = {0, 1, 2, 3};
    s.backgrounds = {set};

    kit::PathInfo path;
    path.name = "pth_kit";
    path.points = {{0, 0, 100}, {32, 0, 50}, {32, 32, 100}};
    s.paths = {path};

    // The drawer becomes object 0 and the mover object 1. The field table and the script test use
    // these numbers directly.
    const int drawer = g.Object("obj_drawer");
    const int mover = g.Object("obj_mover");
    s.objects[size_t(drawer)].sprite = 0;
    s.objects[size_t(drawer)].depth = -10;
    s.objects[size_t(mover)].sprite = 1;
    s.objects[size_t(mover)].mask = 1;
    // Says "drawn" in the log on each draw, which the base test looks for. Arguments are pushed
    // last first, so the string goes on before the two coordinates, and the text uses just the
    // three characters the font has.
    g.Event(drawer, 8, 0,
            g.Say("drawer_draw", {"drawn"},
                  "push.d 0\nconv.d.v\ncall.i draw_set_font 1\npopz.v\n"
                  "push.s \"ABCA\"\nconv.s.v\npush.d 4\nconv.d.v\npush.d 4\nconv.d.v\n"
                  "call.i draw_text 3\npopz.v\n"));
    // The mover walks the path, so that speeds and positions meet the path code too.
    g.Event(mover, 0, 0,
            g.Code("mover_create", "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\npush.d 2\nconv.d.v\npush.d 0\n"
                                   "conv.d.v\ncall.i path_start 4\npopz.v\n"));

    kit::RoomInfo views;
    views.name = "room_views";
    views.flags |= 1;
    // The hostile view fields are written to view 1, since a view that is not shown would leave
    // much of the view code unused.
    views.views.resize(2);
    views.views[1].words[0] = 1; // the second view is the visible one
    views.views[1].words[11] = -1;
    views.backgrounds = {{1, 0, 0, 4, 4, 1, 1, 1, 1, 0}};
    // Tile words as the field table counts them: 0 is x, 2 the background, 3 left, 5 and 6 width
    // and height, 7 depth, 9 a scale and 11 the colour.
    views.tiles = {{0, 0, 0, 0, 0, 16, 16, 1000, 10000001, 1, 1, -1},
                   {16, 0, 0, 0, 0, 16, 16, 1000, 10000002, 1, 1, -1}};
    const int first = g.Room(views);
    // The order of placing matters: the drawer becomes instance 0 of the room and the mover
    // instance 1, which the instance fields index.
    g.Place(first, drawer, 10, 10);
    g.Place(first, mover, 20, 10);

    kit::RoomInfo layered;
    layered.name = "room_layered";
    layered.flags = 2u << 16;
    // The type numbers used below are 1 for a background, 2 for instances, 3 for assets and 4 for
    // a tile map. LayerOfType finds a layer by them.
    auto layer = [](const char* name, int32_t id, int32_t type, int32_t depth)
    {
        kit::RoomLayerInfo l;
        l.name = name;
        l.id = id;
        l.type = type;
        l.depth = depth;
        return l;
    };
    kit::RoomLayerInfo instances = layer("Instances", 20, 2, 0);
    // The layer refers to its instance by id, so this number has to equal the one given to the
    // drawer placed in the second room below.
    instances.instanceIds = {100900};
    kit::RoomLayerInfo assets = layer("Assets", 21, 3, 50);
    // These records are plain 32-bit words, so scales, speeds and angles go in as the bit patterns
    // of floats.
    assets.tiles = {{"", {0, 8, 0, 1, 2, 8, 8, 0, 0, kit::FloatBits(1), kit::FloatBits(2), 0xFF00FF00u}}};
    assets.sprites = {{"S1", {0, 10, 20, kit::FloatBits(1), kit::FloatBits(1), 0x80FFFFFFu, kit::FloatBits(1), 0,
                              kit::FloatBits(2), kit::FloatBits(45)}}};
    kit::RoomLayerInfo map = layer("Tiles", 22, 4, 100);
    map.tileset = 0;
    map.mapWidth = 3;
    map.mapHeight = 2;
    // Six cells for a map of 3 by 2. Two of them also carry high bits above the tile number, so
    // the bits outside the index are exercised before any hostile value is set.
    map.cells = {1, 2, 3, 0x10000001u, 0, 0x80000002u};
    kit::RoomLayerInfo background = layer("Background", 23, 1, 200);
    background.background = {1, 0, 0, 1, 1, 0, 0x80FF0000u, kit::FloatBits(0), kit::FloatBits(1), 1};
    layered.layers = {instances, assets, map, background};
    const int second = g.Room(layered);
    g.Place(second, drawer, 5, 5).id = 100900;
    // Tests replace this list with a single room to choose where play starts.
    s.general.roomOrder = {uint32_t(kViewRoom), uint32_t(kLayerRoom)};
    return g;
}

// ---- Playing a copy -------------------------------------------------------------------------

struct GameEnded
{
    int status;
};
// Thrown from inside the engine, this unwinds to the catch in PlayHere. A real exit there would
// end the child before it could report an outcome.
void ThrowOnExit(int status)
{
    throw GameEnded{status};
}

// What happened to one copy, as the child tells it.
enum Outcome : char
{
    // The values are single nonzero bytes, because the child sends its outcome as one byte through
    // a pipe and 0 stands for a child that sent nothing.
    OUTCOME_REFUSED = 'r',
    OUTCOME_PLAYED = 'p',
    OUTCOME_ENDED = 'x', // the game ended the program
};

// In the child: what the executable does with a game file, in this process: start-up, the header's
// window and the graphics device, load and preparation, a few frames, then the shutdown.
char PlayHere(kit::Bytes& image, int frames)
{
    char outcome = OUTCOME_REFUSED;
    // Installed before start-up, so that an exit requested at any later step is caught.
    g_ProgramExitHook = ThrowOnExit;
    g_GCMultithreaded = g_GCMultithreadedRequested = false;
    try
    {
        StartUp_EarlyInit();
        GameData_SetFileName("hostile.unx");
        g_GameData.image = nullptr;
        bool started = false;
        if (GameData_Prescan(image.data(), uint32_t(image.size())))
        {
            // The pre-scan must come first, as the window takes its size from the header it fills
            // in. The textures are set up once the window exists.
            CreateDesktopWindow(g_GameHeader.windowWidth, g_GameHeader.windowHeight);
            if (GameData_InitTextures())
            {
                g_GameData.image = image.data();
                g_GameData.size = uint32_t(image.size());
                started = PrepareGame();
                // The bytes belong to the caller's vector, not to the engine, so the global
                // pointer is set only for the preparation and withdrawn before the frames and the
                // shutdown.
                g_GameData.image = nullptr;
            }
        }
        for (int f = 0; started && f < frames && g_Running; ++f)
        {
            Run_UpdateFrame();
            // The three codes here stop the play, -200 ends the game and starts it again, and zero
            // or more is the room to switch to. Other negative values carry on with the next
            // frame.
            if (RoomChangeCode == -100 || RoomChangeCode == -400 || RoomChangeCode == -300) break;
            if (RoomChangeCode == -200)
            {
                Run_EndGame();
                Run_StartGame();
            }
            else if (RoomChangeCode >= 0)
                SwitchRoom(RoomChangeCode);
        }
        // A refused copy goes through the same shutdown as a played one, so that path is also run
        // on a half-loaded game.
        outcome = started ? OUTCOME_PLAYED : OUTCOME_REFUSED;
        GameRunning = false;
        Run_EndGame();
        Game_EndStep();
        Runner_Shutdown();
        Run_FreeGameState();
    }
    catch (const GameEnded&)
    {
        // An exit during the shutdown ends up here too and replaces the outcome already set.
        outcome = OUTCOME_ENDED;
    }
    return outcome;
}

struct Played
{
    char outcome = 0;   // 0: the child died
    std::string log;    // the engine's consoles and standard output
    std::string errors; // standard error: the sanitizers' reports
    // The raw value from waitpid, which holds a signal or an exit code in encoded form. It stays 0
    // if the child was never started.
    int status = 0;
};

// Reads until end of file, which a pipe reports only after every write end is closed, and closes
// the descriptor itself. The caller must not close it again.
std::string ReadAll(int fd)
{
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, size_t(n));
    close(fd);
    return text;
}

// Plays a copy in a child of its own, as one run of the executable; a sanitizer report ends the
// child, and the parent reads it from the child's standard error.
Played Play(kit::Bytes image, int frames)
{
    Played out;
    int outcome[2], logs[2], errors[2];
    // With no pipes there is no child, and the empty result has outcome 0, which the tests treat
    // as a failure.
    if (pipe(outcome) != 0 || pipe(logs) != 0 || pipe(errors) != 0) return out;
    // A fork copies unflushed output buffers. Without these flushes, text pending in the parent
    // could be written a second time by the child and turn up in the captured log.
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child == 0)
    {
        // The child keeps only the write ends. Descriptors 1 and 2 then point into the pipes, so
        // what the engine or a sanitizer prints directly is captured as well.
        close(outcome[0]);
        close(logs[0]);
        close(errors[0]);
        dup2(logs[1], 1);
        dup2(errors[1], 2);
        // Console text is collected in memory and sent only after PlayHere returns. If the child
        // dies before that, the log holds no more than what reached standard output.
        kit::CaptureConsole capture;
        g_ReleaseConsole = g_DebugConsole = &capture;
        const char o = PlayHere(image, frames);
        // The log goes before the outcome, matching the order in which the parent reads. The
        // outcome is a single byte and fits in its pipe while the parent is still busy with the
        // others.
        if (write(logs[1], capture.text.data(), capture.text.size()) < 0 || write(outcome[1], &o, 1) < 0)
        {
        }
        // Leaves without running the exit handlers and static destructors that the child inherited
        // from the test program.
        _exit(0);
    }
    // The parent's copies of the write ends have to go, or the reads below would wait for an end
    // of file that cannot come.
    close(outcome[1]);
    close(logs[1]);
    close(errors[1]);
    // Standard error is drained first: the sanitizers write their report before the child ends.
    std::string err, log;
    // Both pipes are read at once. A pipe holds a limited amount, so reading one to its end while
    // the child was blocked writing to the other would hang both processes.
    std::thread drain([&] { err = ReadAll(errors[0]); });
    log = ReadAll(logs[0]);
    drain.join();
    // Nothing in this pipe means the child ended before it could report, and the outcome becomes
    // 0.
    const std::string said = ReadAll(outcome[0]);
    // Waiting comes after the reads: a child blocked on a full pipe would not end, and a wait
    // placed earlier would not return.
    waitpid(child, &out.status, 0);
    out.outcome = said.empty() ? 0 : said[0];
    out.log = log;
    out.errors = err;
    return out;
}

// "runtime error" is the wording of the undefined-behaviour sanitizer, whose lines do not carry
// its name. The search is plain text, so an engine message on standard error with the same words
// would count too.
bool SanitizerSpoke(const std::string& errors)
{
    return errors.find("AddressSanitizer") != std::string::npos || errors.find("runtime error") != std::string::npos ||
           errors.find("LeakSanitizer") != std::string::npos;
}

class HostileTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // One server serves the whole suite, since the tests start a new child for each game and a
        // server for each would be slow.
        s_server = new kit::XvfbServer();
        s_ready = s_server->Start();
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so a machine without an X server
        // reports skips rather than refused games.
        if (!s_ready) GTEST_SKIP() << "no X server: " << s_server->Error();
    }
    static inline kit::XvfbServer* s_server = nullptr;
    static inline bool s_ready = false;
};

// The control for the tests below: if the undamaged game were refused or drew nothing, a hostile
// copy that is refused or stays quiet would prove little.
TEST_F(HostileTest, TheBaseGamePlaysBothRooms)
{
    for (const int room : {kViewRoom, kLayerRoom})
    {
        kit::GameBuilder g = BaseGame();
        // A room order of one entry makes the chosen room the first, so the layered room is
        // reached without a room change.
        g.setup.general.roomOrder = {uint32_t(room)};
        const Played p = Play(g.Build(), 4);
        EXPECT_EQ(p.outcome, OUTCOME_PLAYED) << p.log << p.errors;
        EXPECT_FALSE(SanitizerSpoke(p.errors)) << p.errors;
        EXPECT_NE(p.log.find("drawn"), std::string::npos) << "the draw events ran:\n" << p.log;
    }
}

// The playing fuzz target's seeds: LOOMCRAFT_FUZZ_SEEDS=<dir> writes both rooms' games into
// <dir>/GamePlay (fuzz/corpus/ holds the ones committed).
TEST(HostileSeeds, WritesTheBaseGamesOnRequest)
{
    // A plain test outside the fixture, because writing the files needs no X server.
    const char* dir = getenv("LOOMCRAFT_FUZZ_SEEDS");
    if (dir == nullptr) GTEST_SKIP() << "set LOOMCRAFT_FUZZ_SEEDS to write them";
    for (const int room : {kViewRoom, kLayerRoom})
    {
        kit::GameBuilder g = BaseGame();
        g.setup.general.roomOrder = {uint32_t(room)};
        EXPECT_TRUE(kit::WriteFile(std::string(dir) + "/GamePlay/" + (room == kViewRoom ? "views" : "layers") + ".unx",
                                   g.Build()));
    }
}

// ---- The table of hostile fields -------------------------------------------------------------

constexpr int32_t kInts[] = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), -1, 0};
// The two ends test additions and sign changes that overflow, -1 turns into the largest value when
// read as unsigned, and 0 tests sizes that are divided by.
constexpr int16_t kShorts[] = {std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max(), -1, 0};
// Comparisons with NaN are false, so a range check written as a rejection lets it through. The
// last value is finite and passes a test for infinities, yet lies far outside the range of an int.
const float kFloats[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::max()};

// Some layer records store floats as raw words. A numeric conversion would change the value, and
// for NaN it has no defined result, so the bits are carried over as they are.
uint32_t Bits(float f)
{
    return kit::FloatBits(f);
}

// One row of the table. Exactly one of the three setters is filled, and the test picks the list of
// values by which one it is. The chunk must be the one a refusal names in the log, because the
// test searches for it.
struct Field
{
    const char* chunk;
    const char* name;
    int room; // the room the order starts in
    std::function<void(kit::GameSetup&, int32_t)> setInt;
    std::function<void(kit::GameSetup&, float)> setFloat;
    std::function<void(kit::GameSetup&, int16_t)> setShort;
};

kit::RoomInfo& Views(kit::GameSetup& s)
{
    return s.rooms[kViewRoom];
}
kit::RoomInfo& Layers(kit::GameSetup& s)
{
    return s.rooms[kLayerRoom];
}
// Returns the first layer of that type in the layered room. The base game has types 1 to 4, so the
// fallback to the front layer does not come into play for the table's entries.
kit::RoomLayerInfo& LayerOfType(kit::GameSetup& s, int32_t type)
{
    for (kit::RoomLayerInfo& l : Layers(s).layers)
        if (l.type == type) return l;
    return Layers(s).layers.front();
}

// The body is pasted into a lambda that sees the setup as s and the value as v, and may hold
// several statements split by semicolons. A comma outside round brackets would split the macro
// argument, even inside braces.
#define INT_FIELD(chunk, name, room, body) {chunk, name, room, [](kit::GameSetup& s, int32_t v) { body; }, {}, {}}
#define FLOAT_FIELD(chunk, name, room, body) {chunk, name, room, {}, [](kit::GameSetup& s, float v) { body; }, {}}
// Takes no room: the fields that use it are font glyphs and page entries, and they start in the
// view room.
#define SHORT_FIELD(chunk, name, body) {chunk, name, kViewRoom, {}, {}, [](kit::GameSetup& s, int16_t v) { body; }}

// To add a field, name its chunk, choose the room that makes use of it and write one assignment.
// Layer fields start in the layered room, as do the tile-set fields, since the tile map there
// draws with that set. Some of the entries for instance ids set the neighbouring ids as well, so
// that only the intended number is hostile.
std::vector<Field> Fields()
{
    return {
        INT_FIELD("GEN8", "window width", kViewRoom, s.general.windowWidth = v),
        INT_FIELD("GEN8", "window height", kViewRoom, s.general.windowHeight = v),
        // The ids are given, so that the kit counts none on from the hostile one.
        INT_FIELD("GEN8", "last instance id", kViewRoom, s.general.lastInstanceId = v; Views(s).instances[0].id = 100001;
                  Views(s).instances[1].id = 100002),
        INT_FIELD("GEN8", "last tile id", kViewRoom, s.general.lastTileId = v),
        FLOAT_FIELD("GEN8", "game speed", kViewRoom, s.general.gameSpeed = v),
        INT_FIELD("GEN8", "room order entry", kViewRoom, s.general.roomOrder = {uint32_t(v)}),
        INT_FIELD("FONT", "ascender", kViewRoom, s.fonts[0].ascender = v),
        INT_FIELD("OPTN", "window colour", kViewRoom, s.options.windowColour = v),
        INT_FIELD("OPTN", "value 6", kViewRoom, s.options.value6 = v),
        INT_FIELD("ROOM", "room width", kViewRoom, Views(s).width = v),
        INT_FIELD("ROOM", "room height", kViewRoom, Views(s).height = v),
        INT_FIELD("ROOM", "room speed", kViewRoom, Views(s).speed = v),
        INT_FIELD("ROOM", "room colour", kViewRoom, Views(s).colour = uint32_t(v)),
        INT_FIELD("ROOM", "layered room width", kLayerRoom, Layers(s).width = v),
        INT_FIELD("ROOM", "layered room height", kLayerRoom, Layers(s).height = v),
        INT_FIELD("ROOM", "background x", kViewRoom, Views(s).backgrounds[0][3] = v),
        INT_FIELD("ROOM", "background y", kViewRoom, Views(s).backgrounds[0][4] = v),
        INT_FIELD("ROOM", "background hspeed", kViewRoom, Views(s).backgrounds[0][7] = v),
        INT_FIELD("ROOM", "background index", kViewRoom, Views(s).backgrounds[0][2] = v),
        INT_FIELD("ROOM", "view x", kViewRoom, Views(s).views[1].words[1] = v),
        INT_FIELD("ROOM", "view y", kViewRoom, Views(s).views[1].words[2] = v),
        INT_FIELD("ROOM", "view width", kViewRoom, Views(s).views[1].words[3] = v),
        INT_FIELD("ROOM", "view height", kViewRoom, Views(s).views[1].words[4] = v),
        INT_FIELD("ROOM", "port x", kViewRoom, Views(s).views[1].words[5] = v),
        INT_FIELD("ROOM", "port y", kViewRoom, Views(s).views[1].words[6] = v),
        INT_FIELD("ROOM", "port width", kViewRoom, Views(s).views[1].words[7] = v),
        INT_FIELD("ROOM", "port height", kViewRoom, Views(s).views[1].words[8] = v),
        INT_FIELD("ROOM", "view border", kViewRoom, Views(s).views[1].words[9] = v),
        INT_FIELD("ROOM", "view speed", kViewRoom, Views(s).views[1].words[11] = v),
        INT_FIELD("ROOM", "view object", kViewRoom, Views(s).views[1].words[13] = v),
        INT_FIELD("ROOM", "instance x", kViewRoom, Views(s).instances[0].x = v),
        INT_FIELD("ROOM", "instance y", kViewRoom, Views(s).instances[1].y = v),
        INT_FIELD("ROOM", "instance object", kViewRoom, Views(s).instances[1].object = v),
        INT_FIELD("ROOM", "instance id", kViewRoom, Views(s).instances[0].id = 100001; Views(s).instances[1].id = v),
        INT_FIELD("ROOM", "instance image index", kViewRoom, Views(s).instances[0].imageIndex = v),
        INT_FIELD("ROOM", "instance colour", kViewRoom, Views(s).instances[0].colour = uint32_t(v)),
        FLOAT_FIELD("ROOM", "instance x scale", kViewRoom, Views(s).instances[0].xscale = v),
        FLOAT_FIELD("ROOM", "instance y scale", kViewRoom, Views(s).instances[1].yscale = v),
        FLOAT_FIELD("ROOM", "instance image speed", kViewRoom, Views(s).instances[0].imageSpeed = v),
        FLOAT_FIELD("ROOM", "instance angle", kViewRoom, Views(s).instances[0].angle = v),
        INT_FIELD("ROOM", "tile x", kViewRoom, Views(s).tiles[0][0] = v),
        INT_FIELD("ROOM", "tile background", kViewRoom, Views(s).tiles[0][2] = v),
        INT_FIELD("ROOM", "tile left", kViewRoom, Views(s).tiles[0][3] = v),
        INT_FIELD("ROOM", "tile width", kViewRoom, Views(s).tiles[0][5] = v),
        INT_FIELD("ROOM", "tile height", kViewRoom, Views(s).tiles[1][6] = v),
        INT_FIELD("ROOM", "tile depth", kViewRoom, Views(s).tiles[0][7] = v),
        INT_FIELD("ROOM", "tile scale", kViewRoom, Views(s).tiles[0][9] = v),
        INT_FIELD("ROOM", "tile colour", kViewRoom, Views(s).tiles[1][11] = v),
        INT_FIELD("ROOM", "layer depth", kLayerRoom, LayerOfType(s, 3).depth = v),
        FLOAT_FIELD("ROOM", "layer x", kLayerRoom, LayerOfType(s, 1).x = v),
        FLOAT_FIELD("ROOM", "layer hspeed", kLayerRoom, LayerOfType(s, 4).hspeed = v),
        FLOAT_FIELD("ROOM", "layer vspeed", kLayerRoom, LayerOfType(s, 1).vspeed = v),
        INT_FIELD("ROOM", "tile map width", kLayerRoom, LayerOfType(s, 4).mapWidth = v),
        INT_FIELD("ROOM", "tile map height", kLayerRoom, LayerOfType(s, 4).mapHeight = v),
        INT_FIELD("ROOM", "tile map cell", kLayerRoom, LayerOfType(s, 4).cells[1] = uint32_t(v)),
        INT_FIELD("ROOM", "tile map tile set", kLayerRoom, LayerOfType(s, 4).tileset = v),
        INT_FIELD("ROOM", "background layer sprite", kLayerRoom, LayerOfType(s, 1).background[2] = uint32_t(v)),
        INT_FIELD("ROOM", "background layer colour", kLayerRoom, LayerOfType(s, 1).background[6] = uint32_t(v)),
        FLOAT_FIELD("ROOM", "background layer speed", kLayerRoom, LayerOfType(s, 1).background[8] = Bits(v)),
        INT_FIELD("ROOM", "asset tile x", kLayerRoom, LayerOfType(s, 3).tiles[0].words[0] = uint32_t(v)),
        INT_FIELD("ROOM", "asset tile width", kLayerRoom, LayerOfType(s, 3).tiles[0].words[5] = uint32_t(v)),
        FLOAT_FIELD("ROOM", "asset tile scale", kLayerRoom, LayerOfType(s, 3).tiles[0].words[9] = Bits(v)),
        INT_FIELD("ROOM", "asset sprite index", kLayerRoom, LayerOfType(s, 3).sprites[0].words[0] = uint32_t(v)),
        FLOAT_FIELD("ROOM", "asset sprite scale", kLayerRoom, LayerOfType(s, 3).sprites[0].words[3] = Bits(v)),
        FLOAT_FIELD("ROOM", "asset sprite speed", kLayerRoom, LayerOfType(s, 3).sprites[0].words[8] = Bits(v)),
        FLOAT_FIELD("ROOM", "asset sprite angle", kLayerRoom, LayerOfType(s, 3).sprites[0].words[9] = Bits(v)),
        INT_FIELD("OBJT", "object sprite", kViewRoom, s.objects[0].sprite = v),
        INT_FIELD("OBJT", "object mask", kViewRoom, s.objects[1].mask = v),
        INT_FIELD("OBJT", "object depth", kViewRoom, s.objects[0].depth = v),
        INT_FIELD("OBJT", "object parent", kViewRoom, s.objects[1].parent = v),
        INT_FIELD("SPRT", "sprite width", kViewRoom, s.sprites[0].width = v),
        INT_FIELD("SPRT", "sprite height", kViewRoom, s.sprites[0].height = v),
        INT_FIELD("SPRT", "masked sprite width", kViewRoom, s.sprites[1].width = v),
        INT_FIELD("SPRT", "masked sprite height", kViewRoom, s.sprites[1].height = v),
        INT_FIELD("SPRT", "bounding box left", kViewRoom, s.sprites[1].bboxLeft = v),
        INT_FIELD("SPRT", "bounding box right", kViewRoom, s.sprites[1].bboxRight = v),
        INT_FIELD("SPRT", "bounding box bottom", kViewRoom, s.sprites[0].bboxBottom = v),
        INT_FIELD("SPRT", "bounding box mode", kViewRoom, s.sprites[0].bboxMode = v),
        INT_FIELD("SPRT", "x origin", kViewRoom, s.sprites[0].xorig = v),
        INT_FIELD("SPRT", "y origin", kViewRoom, s.sprites[1].yorig = v),
        INT_FIELD("SPRT", "collision kind", kViewRoom, s.sprites[0].collisionKind = v),
        FLOAT_FIELD("SPRT", "playback speed", kViewRoom, s.sprites[0].speed = v),
        INT_FIELD("SPRT", "playback speed type", kViewRoom, s.sprites[0].speedType = v),
        INT_FIELD("BGND", "tile width", kLayerRoom, s.backgrounds[0].tileWidth = v),
        INT_FIELD("BGND", "tile height", kLayerRoom, s.backgrounds[0].tileHeight = v),
        INT_FIELD("BGND", "border", kLayerRoom, s.backgrounds[0].borderX = v),
        INT_FIELD("BGND", "columns", kLayerRoom, s.backgrounds[0].columns = v),
        INT_FIELD("BGND", "frames per tile", kLayerRoom, s.backgrounds[0].framesPerTile = v),
        INT_FIELD("BGND", "tile count", kLayerRoom, s.backgrounds[0].tileCount = v),
        INT_FIELD("BGND", "frame length", kLayerRoom, s.backgrounds[0].frameLength = v),
        FLOAT_FIELD("FONT", "font size", kViewRoom, s.fonts[0].size = v),
        FLOAT_FIELD("FONT", "font x scale", kViewRoom, s.fonts[0].xscale = v),
        FLOAT_FIELD("FONT", "font y scale", kViewRoom, s.fonts[0].yscale = v),
        INT_FIELD("FONT", "font last character", kViewRoom, s.fonts[0].last = v),
        INT_FIELD("FONT", "font ascender", kViewRoom, s.fonts[0].ascender = v),
        INT_FIELD("FONT", "font range", kViewRoom, s.fonts[0].range = uint32_t(v)),
        SHORT_FIELD("FONT", "glyph x", s.fonts[0].glyphs[0].x = v),
        SHORT_FIELD("FONT", "glyph width", s.fonts[0].glyphs[1].w = v),
        SHORT_FIELD("FONT", "glyph height", s.fonts[0].glyphs[1].h = v),
        SHORT_FIELD("FONT", "glyph shift", s.fonts[0].glyphs[2].shift = v),
        SHORT_FIELD("FONT", "glyph offset", s.fonts[0].glyphs[0].offset = v),
        SHORT_FIELD("FONT", "kerning amount", s.fonts[0].glyphs[1].kerning[0].second = v),
        SHORT_FIELD("TPAG", "page x", s.texturePages[0].x = v),
        SHORT_FIELD("TPAG", "page y", s.texturePages[1].y = v),
        SHORT_FIELD("TPAG", "page width", s.texturePages[0].w = v),
        SHORT_FIELD("TPAG", "page height", s.texturePages[2].h = v),
        SHORT_FIELD("TPAG", "x offset", s.texturePages[0].xOffset = v),
        SHORT_FIELD("TPAG", "crop width", s.texturePages[1].cropWidth = v),
        SHORT_FIELD("TPAG", "crop height", s.texturePages[3].cropHeight = v),
        SHORT_FIELD("TPAG", "original width", s.texturePages[0].originalWidth = v),
        SHORT_FIELD("TPAG", "original height", s.texturePages[3].originalHeight = v),
        SHORT_FIELD("TPAG", "texture page", s.texturePages[2].page = v),
        INT_FIELD("TXTR", "flags", kViewRoom, s.textures[0].flags = uint32_t(v)),
        INT_FIELD("TXTR", "mip levels", kViewRoom, s.textures[0].mipLevels = uint32_t(v)),
        INT_FIELD("PATH", "path kind", kViewRoom, s.paths[0].kind = v),
        INT_FIELD("PATH", "path precision", kViewRoom, s.paths[0].precision = v),
        FLOAT_FIELD("PATH", "path point x", kViewRoom, s.paths[0].points[1].x = v),
        FLOAT_FIELD("PATH", "path point speed", kViewRoom, s.paths[0].points[1].speed = v),
    };
}

// Only a label for traces. Short form rounds, so the smallest int32 shows as -2.14748e+09, while
// NaN and the infinities print as words.
std::string ValueText(double v)
{
    char text[64];
    snprintf(text, sizeof text, "%g", v);
    return text;
}

TEST_F(HostileTest, EveryHostileFieldIsRefusedWithItsChunkOrPlaysCleanly)
{
    int refused = 0, played = 0;
    // LOOMCRAFT_HOSTILE_ONLY=<text> plays only the fields whose chunk and name hold the text.
    const char* only = getenv("LOOMCRAFT_HOSTILE_ONLY");
    for (const Field& field : Fields())
    {
        // The text is matched against chunk and name joined by a space, so "ROOM view" selects
        // view x, view border and the other view fields.
        if (only != nullptr && (std::string(field.chunk) + " " + field.name).find(only) == std::string::npos) continue;
        // The setters hold a reference to the current field and a copy of the value. Both the
        // table and this list outlive the loop that calls them.
        std::vector<std::pair<std::string, std::function<void(kit::GameSetup&)>>> values;
        if (field.setInt)
            for (int32_t v : kInts)
                values.push_back({ValueText(v), [&field, v](kit::GameSetup& s) { field.setInt(s, v); }});
        if (field.setFloat)
            for (float v : kFloats)
                values.push_back({ValueText(v), [&field, v](kit::GameSetup& s) { field.setFloat(s, v); }});
        if (field.setShort)
            for (int16_t v : kShorts)
                values.push_back({ValueText(v), [&field, v](kit::GameSetup& s) { field.setShort(s, v); }});
        for (const auto& [text, set] : values)
        {
            const std::string current = std::string(field.chunk) + " " + field.name + " = " + text;
            SCOPED_TRACE(current);
            // Each copy starts from a new base game, so one hostile value does not carry over into
            // the next.
            kit::GameBuilder g = BaseGame();
            // Set before the hostile value, because the "room order entry" field writes the same
            // list and its value has to win.
            g.setup.general.roomOrder = {uint32_t(field.room)};
            set(g.setup);
            const Played p = Play(g.Build(), 3);
            // A child that died has outcome 0, which would end the text early, so it is shown as a
            // question mark.
            if (getenv("KIT_SHOW_LOG") != nullptr)
                fprintf(stderr, "%s: %c\n%s\n", current.c_str(), p.outcome ? p.outcome : '?',
                        (p.log + p.errors).c_str());
            EXPECT_FALSE(SanitizerSpoke(p.errors)) << p.errors.substr(0, 6000);
            // A game that ends the program fails here as much as a child that died: a bad number
            // must lead to a refusal or to normal play.
            EXPECT_TRUE(p.outcome == OUTCOME_PLAYED || p.outcome == OUTCOME_REFUSED)
                << "the child ended with status " << p.status << " (" << p.outcome << ")\n"
                << p.log.substr(0, 3000) << p.errors.substr(0, 3000);
            if (p.outcome == OUTCOME_PLAYED)
                ++played;
            else if (p.outcome == OUTCOME_REFUSED)
            {
                ++refused;
                // A refusal counts as correct only if it names the chunk that holds the field.
                // Being refused for some other chunk would mean that the value got past its own
                // loader.
                EXPECT_NE(p.log.find(std::string("in chunk ") + field.chunk), std::string::npos)
                    << "refused without naming its chunk:\n"
                    << p.log;
            }
        }
    }
    printf("hostile fields: %d copies refused with their chunk named, %d played\n", refused, played);
}

// ---- Hostile numbers from scripts -----------------------------------------------------------

// Numbers no file holds but any script computes, handed to instance variables whose values end in
// integer conversions (a frame compared with a new sprite's count, a depth matched to a layer's):
// each copy plays with no sanitizer report, in the room of views and in the layered room.
TEST_F(HostileTest, HostileNumbersFromScriptsPlayCleanly)
{
    struct Case
    {
        const char* what;
        const char* code; // %V: the value's pushes
    };
    // The first case relies on the drawer's sprite having two frames and sprite 1 having one, so
    // the hostile frame number meets a smaller count as the sprite changes.
    const Case cases[] = {
        {"image index, then a sprite of fewer frames",
         "%Vpop.v.v self.image_index\npush.d 1\nconv.d.v\npop.v.v self.sprite_index\n"},
        {"depth", "%Vpop.v.v self.depth\n"},
    };
    // Kept as text, since each is pasted into assembler source as the operand of a push.
    const char* values[] = {"1e30", "-1e30", "nan", "inf", "-inf"};
    for (const Case& c : cases)
        for (const char* value : values)
            for (const int room : {kViewRoom, kLayerRoom})
            {
                SCOPED_TRACE(std::string(c.what) + " = " + value + (room == kViewRoom ? " (views)" : " (layers)"));
                std::string code = c.code;
                const std::string push = std::string("push.d ") + value + "\nconv.d.v\n";
                // Replaces each marker with the pushes. The loop ends because the inserted text
                // contains no marker. For depth and 1e30 the code becomes push.d 1e30, conv.d.v,
                // pop.v.v self.depth.
                for (size_t at; (at = code.find("%V")) != std::string::npos;)
                    code.replace(at, 2, push);
                kit::GameBuilder g = BaseGame();
                g.setup.general.roomOrder = {uint32_t(room)};
                // Object 0 is the drawer, which stands in both rooms, so the same code runs in
                // each of them.
                g.Event(0, 3, 0, g.Code("drawer_step", code));
                const Played p = Play(g.Build(), 3);
                // A refusal is not accepted here: the file itself is well formed, and the number
                // only appears while the script runs.
                EXPECT_EQ(p.outcome, OUTCOME_PLAYED) << p.log << p.errors.substr(0, 3000);
                EXPECT_FALSE(SanitizerSpoke(p.errors)) << p.errors.substr(0, 6000);
            }
}

// ---- Pointer values used as objects ---------------------------------------------------------

// A value of kind pointer from a built-in (a texture pointer, or any bits through ptr()) used as
// self, as a with target, as a call's self and as an array cell: each is a script error, which
// the game's own try block catches and says. A pointer to an object the engine made still names it.
TEST_F(HostileTest, PointerValuesAreNeverFollowedAsObjects)
{
    // Two sources of a pointer value: one that a built-in hands out, and one that ptr() makes from
    // an ordinary number.
    const std::string texture = "push.d -1\nconv.d.v\ncall.i surface_get_texture 1\n";
    const std::string anyBits = "push.d 1094795585\nconv.d.v\ncall.i ptr 1\n";
    struct Case
    {
        const char* what;
        std::string body; // %P: the pointer's pushes
        const char* said;
    };
    // A push of -9 after the pointer makes the next instruction take its instance from the stack.
    // The expected text of the store case depends on the code around it: offset 88 moves if the
    // head or the pointer pushes change length, and entry 1 holds only while the callee is added
    // first.
    const Case cases[] = {
        {"a pointer read as self", "%Ppush.i.e -9\npush.v stack:self.x\npopz.v\n", "Variable ptr.x"},
        {"a pointer stored into as self", "push.d 5\nconv.d.v\n%Ppush.i.e -9\npop.v.v stack:self.x\n",
         "Variable ptr.x"},
        {"a pointer as a with target", "%Ppush.i.e -9\npushenv next\nbody:\nnext:\npopenv body\n",
         "invalid with reference"},
        {"a pointer as a call's self", "%Ppush.d 100000\nconv.d.v\ncall.v 0\npopz.v\n",
         "Unable to get object for index"},
        // The verifier already refuses a plain value where a cell must be.
        {"a pointer as the array cell of a store", "push.d 5\nconv.d.v\n%Ppush.i.e 0\npopaf.e\n",
         "damaged in chunk CODE: code entry 1 (probe_create), offset 88: a value is read as an array cell reference"},
        {"a pointer as the array of a cell", "push.d 5\nconv.d.v\n%Ppush.i.e 0\npushac.e\npush.i.e 1\npopaf.e\n",
         "variable is not an array"},
        {"a pointer as the array of a read", "%Ppush.i.e 0\npushaf.e\npopz.v\n",
         "trying to index a variable which is not an array"},
    };
    for (const Case& c : cases)
        for (const std::string& pointer : {texture, anyBits})
        {
            SCOPED_TRACE(std::string(c.what) + (pointer == texture ? " (texture)" : " (any bits)"));
            std::string body = c.body;
            // One replacement is enough, as each body holds the marker once.
            body.replace(body.find("%P"), 2, pointer);
            // CATCH is a placeholder for the code offset of the catch label, which is not known
            // until the text has been assembled.
            const std::string head = "push.d -1\nconv.d.v\npush.d CATCH\nconv.d.v\ncall.i @@try_hook@@ 2\npopz.v\n";
            // Without an error the code removes the hook and jumps to done. On an error, control
            // arrives at catch with the error value on the stack, and the message call there
            // prints it. Both ways end by printing "went on", which shows that the script
            // survived.
            const std::string tail = "call.i @@try_unhook@@ 0\npopz.v\nb done\ncatch:\ncall.i show_debug_message 1\n"
                                     "popz.v\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n"
                                     "done:\npush.s \"went on\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n"
                                     "exit.i\n";
            std::string text = head + body + tail;
            std::string probe = text;
            // First of two passes: the text is assembled with 0 in place of the offset to find
            // where the label falls. The operand is a double either way, so putting in the real
            // offset does not move the label.
            probe.replace(probe.find("CATCH"), 5, "0");
            kit::StringPool pool;
            kit::AssemblerNames names;
            names.string = pool.Resolver();
            const kit::Program first = kit::Assemble(probe, names);
            ASSERT_TRUE(first.Ok()) << first.error;
            // The search is case-sensitive, so it finds the placeholder and not the lower-case
            // label.
            text.replace(text.find("CATCH"), 5, std::to_string(first.Label("catch")));

            kit::GameBuilder g;
            // Added before the probe so that it takes code entry 0 and leaves 1 for probe_create,
            // the number the refusal message quotes.
            const int callee = g.Code("gml_Script_scr_callee", "push.d 1\nconv.d.v\nret.v\n");
            g.setup.scripts = {kit::ScriptInfo{"scr_callee", callee, false, false}};
            const int object = g.Object("obj_probe");
            g.Event(object, 0, 0, g.Code("probe_create", text));
            g.Place(g.Room(kit::RoomInfo{}), object);
            const Played p = Play(g.Build(), 1);
            // The kind of result is read from the expected text: a message about a damaged chunk
            // means the verifier rejects the game at load, so the script does not run and "went
            // on" cannot appear.
            const bool refused = std::string(c.said).find("damaged in chunk") != std::string::npos;
            EXPECT_EQ(p.outcome, refused ? OUTCOME_REFUSED : OUTCOME_PLAYED) << p.log << p.errors;
            EXPECT_FALSE(SanitizerSpoke(p.errors)) << p.errors.substr(0, 6000);
            EXPECT_NE(p.log.find(c.said), std::string::npos) << p.log;
            if (!refused)
            {
                EXPECT_NE(p.log.find("went on"), std::string::npos) << p.log;
            }
        }

    // An instance's own pointer still names it.
    kit::GameBuilder g;
    const int object = g.Object("obj_probe");
    // The control for the cases above: "x=" is pushed, @@This@@ and ptr() yield the instance's own
    // pointer, and x is read through it. The 7 stored at the start is turned into a string and
    // joined on, giving "x=7", so the checks do not simply reject every pointer.
    g.Event(object, 0, 0,
            g.Code("probe_create", "push.d 7\nconv.d.v\npop.v.v self.x\npush.s \"x=\"\nconv.s.v\n"
                                   "call.i @@This@@ 0\ncall.i ptr 1\npush.i.e -9\npush.v stack:self.x\n"
                                   "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\nexit.i\n"));
    g.Place(g.Room(kit::RoomInfo{}), object);
    const Played p = Play(g.Build(), 1);
    EXPECT_EQ(p.outcome, OUTCOME_PLAYED) << p.log << p.errors;
    EXPECT_NE(p.log.find("x=7"), std::string::npos) << p.log;
}
} // namespace
