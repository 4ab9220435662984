// Room drawing under Xvfb: layers drawn from the back with their scripts and shaders around them,
// draw events through the layers, the camera cache, and the GUI transform of a letterboxed
// application surface.
#include "../../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <string>
#include <vector>

#include "Files/Background/Background_Class.h"
#include "Files/Code/Code_GC.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Room/Draw/Room_Draw.h"
#include "Files/Room/Draw/Room_DrawElements.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

namespace
{
// Shared by the tests in this file: the draw-log hook appends one line per logged step and the
// assertions compare the whole sequence. SetUp empties it, and a test that draws more than once
// clears it between draws.
std::vector<std::string> s_log;
// The second number is left out when it is zero, so a shader step reads "shader_set 7" while an
// event reads "event 100021 77". Expected strings must follow that rule.
void Record(const char* what, int32_t a, int32_t b)
{
    s_log.push_back(std::string(what) + " " + std::to_string(a) + (b != 0 ? " " + std::to_string(b) : ""));
}

// Gives each test an empty room installed as g_CurrentRoom, the version 2 data flag and the draw
// log hooked up. What a test hangs on the room from its own stack has to be taken off again before
// the test ends, because TearDown frees the layers and deletes the room afterwards.
class RoomDraw : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // A skip raised in the base SetUp only returns from the base function, so it has to be
        // tested here. TearDown runs even then, which is why it checks room for null.
        if (IsSkipped()) return;
        m_saved = g_CurrentRoom;
        m_savedVersion = g_IsDataVersion2;
        g_IsDataVersion2 = true;
        Layer_InitPools();
        room = new CRoom();
        g_CurrentRoom = room;
        s_log.clear();
        g_DrawLog = &Record;
    }
    void TearDown() override
    {
        // The hook comes off first, so freeing the layers cannot write to the log.
        g_DrawLog = nullptr;
        if (room != nullptr)
        {
            // The layers go while the room is still the current one. The saved pointer is put back
            // before the delete, so g_CurrentRoom does not point at a deleted room.
            Room_FreeLayers(room);
            g_CurrentRoom = m_saved;
            delete room;
        }
        g_IsDataVersion2 = m_savedVersion;
    }
    // Fills in a real-number RValue by hand. The tests use 1 and 2 as layer scripts, and those
    // numbers reappear in the log as the last figure of a "script" line.
    static RValue Real(double d)
    {
        RValue v;
        v.val = d;
        v.flags = 0;
        v.kind = VALUE_REAL;
        return v;
    }

    CRoom* room = nullptr;
    CRoom* m_saved = nullptr;
    bool m_savedVersion = false;
};

// Checks the whole order of a layered draw from the log: which layers are visited, in what order,
// and how hooks, shader and scripts nest around each one.
TEST_F(RoomDraw, LayersDrawFromTheBackWithScriptsAndShadersAroundThem)
{
    CLayer* front = Layer_Create(room, 10, "front");
    CLayer* back = Layer_Create(room, 100, "back");
    CLayer* hidden = Layer_Create(room, 50, "hidden");
    CLayer* later = Layer_Create(room, 10, "later"); // equal depth, made later: drawn first
    // The hidden layer still gets both scripts below, so their absence from the log shows that an
    // invisible layer is passed over entirely and not merely drawn empty.
    hidden->m_visible = false;
    const RValue one = Real(1), two = Real(2);
    for (CLayer* l : {front, back, hidden, later})
    {
        l->SetBeginScript(&one);
        l->SetEndScript(&two);
    }
    // Only this layer has a shader and keeps its effect drawn, so it alone shows the full nesting:
    // layer_begin, shader_set, both scripts, shader_reset, layer_end.
    back->m_shader = 7;
    // Only a layer whose effect is drawn has its hooks called.
    later->m_effectDrawn = front->m_effectDrawn = false;
    float area[4] = {0, 0, 320, 240};
    Room_DrawLayers(area);
    const auto id = [](const CLayer* l) { return std::to_string(l->m_id); };
    // Depth 100 comes first, then the two layers at 10 with the later one ahead of front. Nothing
    // appears for the hidden layer at 50.
    const std::vector<std::string> expected = {
        "layer_begin " + id(back), "shader_set 7", "script " + id(back) + " 1", "script " + id(back) + " 2",
        "shader_reset 7", "layer_end " + id(back),
        "script " + id(later) + " 1", "script " + id(later) + " 2",
        "script " + id(front) + " 1", "script " + id(front) + " 2"};
    EXPECT_EQ(expected, s_log);

    // A draw event that no object has visits no layer and runs no layer script.
    s_log.clear();
    // The room holds no instances at all here, while the layers still have their scripts and the
    // shader. An empty log therefore shows that the search for the event happens before any layer
    // is opened.
    Room_PerformDrawEvent(area, 8, 64);
    EXPECT_TRUE(s_log.empty());
}

// Draws one tile into the vertex batch and reads the z of its first vertex back from memory, so no
// pixel has to be read to check the depth.
TEST_F(RoomDraw, ForcedDepthAndLayerDepthReachTheTilesDrawn)
{
    // A 4 x 4 white tile set with one tile, on a tilemap layer.
    std::vector<uint32_t> pixels(8 * 4, 0xFFFFFFFFu);
    CBackground set;
    set.texture_id = CreateTextureFromPixels(8, 4, reinterpret_cast<const uint8_t*>(pixels.data()), 8 * 4 * 4);
    set.tile_width = set.tile_height = 4;
    // Two columns of 4 pixels cover the 8-pixel texture width.
    set.tile_columns = 2;
    set.tile_count = 2;
    set.frames_per_tile = 1;
    // One 32-bit entry per tile and frame, here 2 x 1, with each tile mapped to itself. The field
    // is a byte pointer, hence the cast, and it borrows this local array.
    const uint32_t table[2] = {0, 1};
    set.tile_images = reinterpret_cast<const uint8_t*>(table);
    uint32_t cells[1] = {1};
    CLayerTilemapElement map;
    map.m_cells = cells;
    map.m_width = map.m_height = 1;
    float area[4] = {0, 0, 320, 240};
    CLayer* layer = Layer_Create(room, 300, "tiles");
    struct Case
    {
        bool force;
        float forced;
        // The third case repeats the first, to show that a forced depth leaves nothing behind once
        // the switch is off again.
        float expected;
    } cases[] = {{false, 0, 300}, {true, -50, -50}, {false, 0, 300}};
    for (const Case& c : cases)
    {
        g_ForceLayerDepth = c.force;
        g_ForcedLayerDepth = c.forced;
        // Layer_DrawTilemapSet is called directly, without the loop over the layers, so the test
        // picks the current depth itself: the forced one if the switch is on, otherwise the
        // layer's 300.
        SetDrawDepth(c.force ? c.forced : float(layer->m_depth));
        // Empties the batch of earlier vertices. The count below can then be exactly 6, two
        // triangles for the single tile, and index 0 is that tile's first vertex.
        Graphics_Flush();
        Layer_DrawTilemapSet(area, &set, &map, 0, 0, g_DrawDepth);
        // Fatal on a mismatch, so that the batch memory is not read when the tile was not queued.
        ASSERT_EQ(6, g_Batch.count);
        EXPECT_EQ(c.expected, reinterpret_cast<const VertexPCT*>(g_Batch.memory)[0].z);
        Graphics_Flush();
    }
    g_ForceLayerDepth = false;
    // The table lives on this function's stack, so the tile set lets go of it before its own
    // destruction.
    set.tile_images = nullptr;
    FreeTexture(set.texture_id);
    set.texture_id = -1;
}

// Follows the stamps and contents of g_CameraCache through three frames. The entries are told
// apart by their view x, which is ten times the order in which they were made.
TEST_F(RoomDraw, CameraCacheKeepsSixteenRectanglesAndReplacesTheOldest)
{
    CCameraManager manager;
    CCamera* camera = manager.CreateCamera();
    // A stamp of -1 is older than any frame number used below, so the entries are filled from
    // index 0 upwards.
    for (CameraCacheEntry& e : g_CameraCache)
        e.stamp = -1;
    const int64_t savedFrames = g_TotalFrames;
    g_TotalFrames = 100;
    // Seventeen different rectangles, x from 0 to 160, go into sixteen entries. By the last one
    // all stamps are 100, and the tie falls to the lowest index, so x = 160 takes the place of x =
    // 0 in entry 0.
    for (int i = 0; i < 17; ++i)
        Camera_ApplyView(camera, float(i * 10), 0, 320, 240, 0);
    for (const CameraCacheEntry& e : g_CameraCache)
        EXPECT_EQ(100, e.stamp);
    EXPECT_EQ(160.0f, g_CameraCache[0].camera.GetViewX()) << "the seventeenth replaced the first entry";
    EXPECT_EQ(10.0f, g_CameraCache[1].camera.GetViewX());

    // Across frames: a hit restamps its entry; a miss replaces the one stamped earliest.
    g_TotalFrames = 101;
    for (int i = 2; i < 16; ++i)
        Camera_ApplyView(camera, float(i * 10), 0, 320, 240, 0); // hits: entries 2..15 take frame 101
    Camera_ApplyView(camera, 160, 0, 320, 240, 0);                // hit on entry 0
    g_TotalFrames = 102;
    // No entry holds x = 999, so this is a miss. Entries 0 and 2 to 15 were stamped 101 by the
    // hits above, which leaves entry 1, still at 100, as the oldest.
    Camera_ApplyView(camera, 999, 0, 320, 240, 0);
    EXPECT_EQ(999.0f, g_CameraCache[1].camera.GetViewX()) << "entry 1 was the last stamped in frame 100";
    EXPECT_EQ(102, g_CameraCache[1].stamp);
    // A hit copies the cached camera into the one applied.
    CCamera* other = manager.CreateCamera();
    // x = 30 is still held by entry 3. The camera is a new one, so its view x of 30 must come from
    // this call and not from the loops above.
    Camera_ApplyView(other, 30, 0, 320, 240, 0);
    EXPECT_EQ(30.0f, other->GetViewX());
    g_TotalFrames = savedFrames;
    manager.Clear();
}

// Works out a 640 x 480 surface in a 1280 x 720 window. The width would allow a scale of 2 and the
// height 1.5; the smaller one wins, so the surface covers 960 x 720 with 160 pixels free on either
// side.
TEST_F(RoomDraw, GUIOfALetterboxedSurfaceIsScaledIntoItsRectangle)
{
    const int savedW = g_ClientWidth, savedH = g_ClientHeight;
    const int32_t savedSurface = g_ApplicationSurface, savedSW = g_AppSurfaceWidth, savedSH = g_AppSurfaceHeight;
    const bool savedUse = g_AppSurfaceInUse, savedKeep = g_KeepAspectRatio;
    GLTexture* savedTarget = g_ScreenRenderTarget;
    g_ScreenRenderTarget = nullptr; // the window's own size, not the test's render target
    g_ClientWidth = 1280;
    g_ClientHeight = 720;
    // No surface is created: the id, the size and the in-use flag are set directly, which is
    // enough for a computation that draws nothing. The real values go back at the end of the test.
    g_ApplicationSurface = 1;
    g_AppSurfaceWidth = 640;
    g_AppSurfaceHeight = 480;
    g_AppSurfaceInUse = true;
    g_KeepAspectRatio = true;
    float view[16], inverse[16], sx, sy, ox, oy;
    // The offsets are measured from the window's centre, so they come out as minus half the drawn
    // size: 960 / 2 = 480 and 720 / 2 = 360.
    Room_ComputeGUITransform(view, inverse, &sx, &sy, &ox, &oy);
    EXPECT_FLOAT_EQ(1.5f, sx);
    EXPECT_FLOAT_EQ(1.5f, sy);
    EXPECT_FLOAT_EQ(-480.0f, ox) << "half the 960-wide drawn rectangle";
    EXPECT_FLOAT_EQ(-360.0f, oy);
    // GUI (0, 0) lands at the rectangle's corner (160, 0) of the window; (640, 480) at (1120, 720).
    auto toWindow = [&](float gx, float gy, float* wx, float* wy) {
        *wx = gx * view[0] + view[12] + 640.0f;
        *wy = gy * view[5] + view[13] + 360.0f;
    };
    float wx, wy;
    // Adding half the window turns centre-based coordinates into window pixels. For x: 0 * 1.5 -
    // 480 + 640 = 160, and 640 * 1.5 - 480 + 640 = 1120.
    toWindow(0, 0, &wx, &wy);
    EXPECT_FLOAT_EQ(160.0f, wx);
    EXPECT_FLOAT_EQ(0.0f, wy);
    toWindow(640, 480, &wx, &wy);
    EXPECT_FLOAT_EQ(1120.0f, wx);
    EXPECT_FLOAT_EQ(720.0f, wy);
    g_ScreenRenderTarget = savedTarget;
    g_ClientWidth = savedW;
    g_ClientHeight = savedH;
    g_ApplicationSurface = savedSurface;
    g_AppSurfaceWidth = savedSW;
    g_AppSurfaceHeight = savedSH;
    g_AppSurfaceInUse = savedUse;
    g_KeepAspectRatio = savedKeep;
}

// A one-colour 4 x 4 sprite in a sprite table of its own while alive.
class SolidSprite
{
  public:
    // Builds the texture, its page entry and the sprite, then swaps g_Sprites for a table in which
    // this sprite is index 0. The globals and the sprite point into this object, so it must not be
    // copied or moved while alive.
    explicit SolidSprite(uint32_t colour)
    {
        const std::vector<uint32_t> pixels(16, colour);
        m_texture = CreateTextureFromPixels(4, 4, reinterpret_cast<const uint8_t*>(pixels.data()), 16 * 4);
        m_entry.w = m_entry.crop_width = m_entry.original_width = 4;
        m_entry.h = m_entry.crop_height = m_entry.original_height = 4;
        m_entry.texture = int16_t(m_texture);
        // The pointer array comes from MEM_ALLOC, but the entry it points to is a member of this
        // class. Clearing owns_page_entries below marks the entry as not belonging to the sprite.
        m_sprite.page_entries = static_cast<TexturePageEntry**>(MEM_ALLOC(sizeof(TexturePageEntry*)));
        m_sprite.page_entries[0] = &m_entry;
        m_sprite.num_page_entries = 1;
        m_sprite.owns_page_entries = 0;
        m_sprite.from_data_file = 1;
        m_sprite.type = SPRITE_BITMAP;
        m_sprite.num_subimages = 1;
        m_sprite.width = m_sprite.height = 4;
        m_table[0] = &m_sprite;
        // The old table is remembered before it is replaced. Two of these objects alive at once
        // would have to be destroyed in reverse order, which C++ scoping does for locals.
        m_savedTable = g_Sprites;
        m_savedCount = g_SpriteCount;
        g_Sprites = m_table;
        g_SpriteCount = 1;
    }
    ~SolidSprite()
    {
        // The global table is put back before the members go, so g_Sprites does not keep pointing
        // at m_table.
        g_Sprites = m_savedTable;
        g_SpriteCount = m_savedCount;
        FreeTexture(m_texture);
    }

  private:
    int32_t m_texture = -1;
    TexturePageEntry m_entry{};
    // Declared after m_entry and therefore destroyed before it: the sprite's pointer to the entry
    // stays valid for the sprite's whole life.
    CSprite m_sprite;
    CSprite* m_table[1] = {};
    CSprite** m_savedTable = nullptr;
    int32_t m_savedCount = 0;
};

// The application-surface switches as they were, given back after a test.
struct AppSurfaceSwitches
{
    // The initialisers read the globals at the moment of construction, so the object has to be
    // declared before a test changes any of them.
    bool enabled = g_AppSurfaceEnabled, draw = g_AppSurfaceDrawEnabled, letterbox = g_AppSurfaceLetterbox,
         keep = g_KeepAspectRatio;
    ~AppSurfaceSwitches()
    {
        // The reset runs before the assignments, so the saved values win over whatever it sets.
        ResetApplicationSurfaceState();
        g_AppSurfaceEnabled = enabled;
        g_AppSurfaceDrawEnabled = draw;
        g_AppSurfaceLetterbox = letterbox;
        g_KeepAspectRatio = keep;
        // A resize asked for by the test must not be carried into the frame of a later one.
        g_AppSurfaceResizePending = false;
    }
};

// A frame that leaves a surface pushed reports the error after the post-draw event and draws
// neither the application surface, nor the GUI events, nor the cursor; the balanced frame after it
// draws all three.
TEST_F(RoomDraw, AnUnbalancedSurfaceStackSkipsTheApplicationSurfaceTheGUIAndTheCursor)
{
    // The pixel constants carry alpha in the top byte, then blue, green and red. The room's colour
    // has no alpha, which is why it is masked with 0xFFFFFF below.
    constexpr uint32_t Blue = 0xFFFF0000u, Red = 0xFF0000FFu, Green = 0xFF00FF00u;
    AppSurfaceSwitches keep;
    g_AppSurfaceEnabled = true;
    g_AppSurfaceDrawEnabled = true;
    g_KeepAspectRatio = false;
    if (g_DefaultCameraId < 0 || g_CameraManager.GetCamera(g_DefaultCameraId) == nullptr) Camera_InitDefault();
    room->m_showColour = true;
    room->m_colour = Red & 0xFFFFFFu;
    // With the room's own clear off, the blue put into the window before each frame survives
    // wherever nothing is drawn, so a blue pixel means "not reached".
    room->m_clearDisplay = false;
    room->m_width = kWindowW;
    room->m_height = kWindowH;
    SolidSprite cursor(Green);
    const int32_t savedCursor = g_GameState.cursorSprite;
    // Index 0 is the green sprite, the single entry in the table that SolidSprite installed.
    g_GameState.cursorSprite = 0;
    const int mx = GetWindowMouseX(), my = GetWindowMouseY();
    // The 4 x 4 cursor has to lie wholly inside the window, or its pixel could not be read back.
    ASSERT_TRUE(mx >= 0 && mx + 4 < kWindowW && my >= 0 && my + 4 < kWindowH) << mx << ", " << my;
    // Away from the cursor: the room's colour once the surface is drawn.
    const int fx = mx < kWindowW / 2 ? kWindowW - 10 : 10, fy = my < kWindowH / 2 ? kWindowH - 10 : 10;

    CObject object(-1);
    constexpr int32_t kGUIEvent = 64, kPostDrawEvent = 77;
    for (int32_t number : {kGUIEvent, kPostDrawEvent})
    {
        auto* holder = new CEvent;
        holder->m_ownerIndex = -1; // owned here: the object frees it
        object.SetEvent(8, number, holder);
    }
    CLayer* layer = Layer_Create(room, 0, "actors");
    auto* instance = new CInstance(100021, -1, false, 0.0f, 0.0f);
    // Registers the instance with the collector's root container. The test undoes this at its end
    // and then runs a collection.
    AddToRootContainer(instance);
    instance->m_pObject = &object;
    instance->m_instFlags |= IF_VISIBLE;
    instance->m_pNextActive = nullptr;
    Layer_AddInstance(room, layer, instance);
    // The instance has to be in two places: in the layer, which decides when it is drawn, and in
    // the room's active list.
    room->m_pFirstActive = instance;

    const int32_t surface = CreateSurface(16, 16, -1);
    struct Case
    {
        // The unbalanced case comes first on purpose: the balanced frame after it also shows that
        // the error left nothing behind that would stop normal drawing. Its events give the order
        // too, post-draw 77 before GUI 64.
        bool unbalanced;
        std::vector<std::string> events;
        uint32_t atCursor, away;
    } cases[] = {
        {true, {"event 100021 77"}, Blue, Blue},
        {false, {"event 100021 77", "event 100021 64"}, Green, Red},
    };
    for (const Case& c : cases)
    {
        ClearTo(Blue);
        if (c.unbalanced)
        {
            // The window is cleared before the push, so the blue goes to the window and not to the
            // 16 x 16 surface. The push then stands for a script that never reset its target.
            ASSERT_TRUE(PushSurfaceTarget(0, surface));
        }
        s_log.clear();
        const std::string error = ScriptErrorOf([] { DrawRoom(); });
        if (c.unbalanced)
        {
            EXPECT_NE(std::string::npos,
                      error.find("Unbalanced surface stack. You MUST use surface_reset_target() for each set."))
                << error;
            // Takes back the test's own push before the pixels are read, so that ScreenPixel looks
            // at the window and not at the small surface.
            PopSurfaceTarget();
        }
        else
            EXPECT_EQ("", error);
        // Checked in both cases: leaving the frame early through the error must restore the GUI
        // flag and the view index just as a complete frame does.
        EXPECT_FALSE(g_DrawingGUI);
        EXPECT_EQ(0, g_CurrentViewIndex);
        std::vector<std::string> events;
        // Finding "event " at position 0 is a prefix test. Other logged steps are dropped, because
        // this test compares draw events alone.
        for (const std::string& line : s_log)
            if (line.rfind("event ", 0) == 0) events.push_back(line);
        const char* what = c.unbalanced ? "unbalanced" : "balanced";
        EXPECT_EQ(c.events, events) << what;
        EXPECT_EQ(c.atCursor, ScreenPixel(mx + 1, my + 1)) << what << ": the cursor";
        EXPECT_EQ(c.away, ScreenPixel(fx, fy)) << what << ": the application surface";
    }

    FreeSurface(surface, false);
    g_GameState.cursorSprite = savedCursor;
    room->m_pFirstActive = nullptr;
    Layer_RemoveInstance(room, instance);
    // The object is a local of this test, so the instance lets go of it before the collection.
    instance->m_pObject = nullptr;
    RemoveFromRootContainer(instance);
    GC_CollectAll();
}

// The application surface reaches the window only while its automatic draw is on; letterboxed and
// with the render states reset it keeps its shape and records where it went as the window's
// presentation rectangle; stretched without the letterbox switch. The game-state reset frees it
// and turns the automatic draw back on.
TEST_F(RoomDraw, TheApplicationSurfaceIsDrawnToTheWindowAsItsSwitchesSay)
{
    constexpr uint32_t Blue = 0xFFFF0000u, Red = 0xFF0000FFu;
    AppSurfaceSwitches keep;
    if (g_DefaultCameraId < 0 || g_CameraManager.GetCamera(g_DefaultCameraId) == nullptr) Camera_InitDefault();
    room->m_showColour = true;
    room->m_colour = Red & 0xFFFFFFu;
    room->m_clearDisplay = false;
    room->m_width = kWindowW;
    room->m_height = kWindowH;
    g_AppSurfaceEnabled = true;
    // A rectangle that no case expects from drawing. If it is still there after the frame, the
    // presentation rectangle was not written.
    const PresentRect untouched = {-7, -7, -7, -7};
    struct Sample
    {
        int x, y;
        uint32_t colour;
    };
    struct Case
    {
        const char* what;
        bool draw, letterbox, keepAspect;
        int surfaceW, surfaceH;
        // The samples sit on both sides of each edge. A 160-wide surface in a 320-wide window
        // starts at (320 - 160) / 2 = 80 and ends before 240, so 79 and 240 stay blue while 80 and
        // 239 are red.
        std::vector<Sample> samples;
        PresentRect rect;
    } cases[] = {
        {"automatic draw off: the window as the frame left it", false, true, true, 320, 240,
         {{10, 10, Blue}, {160, 120, Blue}}, untouched},
        {"whole window", true, true, false, 320, 240, {{0, 0, Red}, {319, 239, Red}}, {0, 0, 320, 240}},
        {"narrow surface, bars left and right", true, true, true, 160, 240,
         {{79, 120, Blue}, {80, 120, Red}, {239, 120, Red}, {240, 120, Blue}}, {80, 0, 240, 240}},
        {"flat surface, bars above and below", true, true, true, 320, 120,
         {{160, 59, Blue}, {160, 60, Red}, {160, 179, Red}, {160, 180, Blue}}, {0, 0, 320, 240}},
        {"letterbox off: stretched over the window", true, false, true, 160, 240,
         {{10, 120, Red}, {310, 120, Red}}, untouched},
    };
    for (const Case& c : cases)
    {
        SetAppSurfaceDrawEnable(c.draw);
        g_AppSurfaceLetterbox = c.letterbox;
        g_KeepAspectRatio = c.keepAspect;
        // The size is changed through a pending request, which DrawRoom carries out; the check on
        // the surface's width after the frame confirms it.
        g_AppSurfaceResizePending = true;
        g_AppSurfaceRequestedWidth = c.surfaceW;
        g_AppSurfaceRequestedHeight = c.surfaceH;
        g_WindowPresentRect = untouched;
        ClearTo(Blue);
        DrawRoom();
        // Holds for the case with the automatic draw off as well: the switch decides about the
        // copy to the window, not about whether the room is drawn into the surface.
        ASSERT_TRUE(g_AppSurfaceInUse) << c.what;
        EXPECT_EQ(c.surfaceW, GetSurfaceWidth(g_ApplicationSurface)) << c.what;
        for (const Sample& x : c.samples)
            EXPECT_EQ(x.colour, ScreenPixel(x.x, x.y)) << c.what << ", at " << x.x << ", " << x.y;
        EXPECT_EQ(c.rect.left, g_WindowPresentRect.left) << c.what;
        EXPECT_EQ(c.rect.top, g_WindowPresentRect.top) << c.what;
        EXPECT_EQ(c.rect.right, g_WindowPresentRect.right) << c.what;
        EXPECT_EQ(c.rect.bottom, g_WindowPresentRect.bottom) << c.what;
    }
    // The frame drew into the surface all the same.
    SetAppSurfaceDrawEnable(false);
    DrawRoom();
    // While the surface is the target, ScreenPixel reads from it instead of the window. The pop
    // has to follow before anything else is drawn.
    ASSERT_TRUE(PushSurfaceTarget(0, g_ApplicationSurface));
    EXPECT_EQ(Red, ScreenPixel(1, 1)) << "the surface holds the frame";
    PopSurfaceTarget();

    // Kept because the reset replaces g_ApplicationSurface, and the old id is needed to ask
    // whether that surface still exists.
    const int32_t made = g_ApplicationSurface;
    Run_ResetGameState();
    EXPECT_TRUE(g_AppSurfaceDrawEnabled);
    EXPECT_EQ(kNoApplicationSurface, g_ApplicationSurface);
    EXPECT_FALSE(SurfaceExists(made)) << "freed";
    EXPECT_EQ(-1, g_AppSurfaceWidth);
    EXPECT_EQ(-1, g_AppSurfaceHeight);
    // The last case left the letterbox switch off and the aspect switch on, so both are set here
    // for a plain full-window draw.
    g_AppSurfaceLetterbox = true;
    g_KeepAspectRatio = false;
    ClearTo(Blue);
    DrawRoom();
    EXPECT_EQ(Red, ScreenPixel(160, 120)) << "drawn to the window again after the reset";
    EXPECT_EQ(kWindowW, GetSurfaceWidth(g_ApplicationSurface)) << "made again at the window's size";
}
// Draw events through layers that carry scripts and a shader, logged with the draw depth each
// instance runs at: a deactivated instance alone with the event, forced depth, and an event that no
// object has.
void RecordWithDepth(const char* what, int32_t a, int32_t b)
{
    // Record appends the line first, so back() is the line just written. The depth is added to
    // "event" lines alone; scripts, shaders and hooks keep their plain form.
    Record(what, a, b);
    if (std::string(what) == "event") s_log.back() += " @" + std::to_string(int(g_DrawDepth));
}

TEST_F(RoomDraw, DrawEventsFollowDeactivationAndForcedDepthAndSkipEventsNoObjectHas)
{
    // Replaces the hook that SetUp installed; TearDown takes this one off in the same way.
    g_DrawLog = &RecordWithDepth;
    constexpr int32_t kBegin = 72, kEnd = 73, kNobody = 76;
    CObject object(-1);
    auto* holder = new CEvent;
    holder->m_ownerIndex = -1; // owned here: the object frees it
    object.SetEvent(8, kBegin, holder);
    CLayer* a = Layer_Create(room, 200, "a");
    CLayer* b = Layer_Create(room, 100, "b");
    const RValue one = Real(1), two = Real(2);
    for (CLayer* l : {a, b})
    {
        l->SetBeginScript(&one);
        l->SetEndScript(&two);
    }
    b->m_shader = 7;
    a->m_effectDrawn = false; // no hooks for a; b's wrap its shader and scripts
    const std::string ia = std::to_string(a->m_id), ib = std::to_string(b->m_id);
    // Makes a visible instance of the shared object and puts it in a layer, but not in the room's
    // active or deactivated list. The caller does that, since the cases below need different
    // lists.
    auto make = [&](int32_t id, CLayer* layer) {
        auto* instance = new CInstance(id, -1, false, 0.0f, 0.0f);
        AddToRootContainer(instance);
        instance->m_pObject = &object;
        instance->m_instFlags |= IF_VISIBLE;
        instance->m_pNextActive = nullptr;
        Layer_AddInstance(room, layer, instance);
        return instance;
    };
    float area[4] = {0, 0, float(kWindowW), float(kWindowH)};

    // The only instance with the event is deactivated: its layer's begin script and shader are
    // still followed by the end script and the shader reset; the instance does not run.
    CInstance* lone = make(100011, b);
    // The flag and the list are set by hand. The layers are opened although this instance never
    // runs, so deactivated instances count when the room is searched for the event.
    lone->m_instFlags |= IF_DEACTIVATED;
    room->m_pFirstDeactive = lone;
    const std::vector<std::string> quiet = {"script " + ia + " 1",  "script " + ia + " 2", "layer_begin " + ib,
                                            "shader_set 7",         "script " + ib + " 1", "script " + ib + " 2",
                                            "shader_reset 7",       "layer_end " + ib};
    s_log.clear();
    Room_PerformDrawEvent(area, 8, kBegin);
    EXPECT_EQ(quiet, s_log) << "deactivated";
    s_log.clear();
    EXPECT_FALSE(Room_PerformDrawEventChecked(area, 8, kBegin, true)) << "no instance ran: no clear";
    EXPECT_EQ(quiet, s_log) << "deactivated, checked";
    // Out of the layer now, so the cases below see one instance per layer. It stays in the root
    // container until the clean-up, which therefore skips its layer removal.
    Layer_RemoveInstance(room, lone);
    room->m_pFirstDeactive = nullptr;

    // Two active instances, one per layer: each runs at its layer's depth, or at the forced depth;
    // the checked variant keeps the depth it was called at.
    CInstance* front = make(100012, b);
    CInstance* back = make(100013, a);
    // The list runs from back to front, and make left the next pointer of the last one null, which
    // ends it.
    back->m_pNextActive = front;
    room->m_pFirstActive = back;
    // Builds the expected log for a given pair of depths. Layer a at 200 comes first and has
    // scripts alone; b at 100 has the full nesting, so the cases differ in nothing but the figures
    // after "@".
    auto ran = [&](int backDepth, int frontDepth) {
        return std::vector<std::string>{"script " + ia + " 1",
                                        "event 100013 " + std::to_string(kBegin) + " @" + std::to_string(backDepth),
                                        "script " + ia + " 2",
                                        "layer_begin " + ib,
                                        "shader_set 7",
                                        "script " + ib + " 1",
                                        "event 100012 " + std::to_string(kBegin) + " @" + std::to_string(frontDepth),
                                        "script " + ib + " 2",
                                        "shader_reset 7",
                                        "layer_end " + ib};
    };
    struct Case
    {
        const char* what;
        bool force, checked;
        int backDepth, frontDepth;
    } cases[] = {
        {"own depths", false, false, 200, 100},
        {"forced", true, false, -50, -50},
        {"checked, forced", true, true, 7, 7},
        {"checked", false, true, 7, 7},
    };
    for (const Case& c : cases)
    {
        g_ForceLayerDepth = c.force;
        // Set in all cases, also where the switch is off, so the "own depths" row shows that the
        // value alone has no effect.
        g_ForcedLayerDepth = -50.0f;
        // 7 is neither a layer's depth nor the forced one. Seeing it in the log can only mean that
        // the checked variant left the current depth alone, even with forcing on.
        SetDrawDepth(7.0f);
        s_log.clear();
        if (c.checked)
            Room_PerformDrawEventChecked(area, 8, kBegin, false);
        else
            Room_PerformDrawEvent(area, 8, kBegin);
        EXPECT_EQ(ran(c.backDepth, c.frontDepth), s_log) << c.what;
    }
    g_ForceLayerDepth = false;

    // Objects with other draw events do not open the layers for one that none of them has.
    s_log.clear();
    // The active instances have an object with event 72 and nothing for 76 or 73, so both variants
    // must return before opening a layer.
    Room_PerformDrawEvent(area, 8, kNobody);
    EXPECT_FALSE(Room_PerformDrawEventChecked(area, 8, kEnd, true));
    EXPECT_TRUE(s_log.empty());

    room->m_pFirstActive = nullptr;
    for (CInstance* instance : {lone, front, back})
    {
        // The instance lone already left its layer above, so it is not removed a second time.
        if (instance != lone) Layer_RemoveInstance(room, instance);
        instance->m_pObject = nullptr;
        instance->m_pNextActive = nullptr;
        RemoveFromRootContainer(instance);
    }
    GC_CollectAll();
}
} // namespace

// A room without layers: a tiled background behind the room's tiles, a foreground in front, each
// drawn over the visible area.
TEST_F(RoomDraw, ARoomWithoutLayersDrawsItsLegacyBackgroundsAndTiles)
{
    constexpr uint32_t Blue = 0xFFFF0000u, Yellow = 0xFF00FFFFu, Green = 0xFF00FF00u, Black = 0xFF000000u;
    // Upper four rows blue, lower four yellow. A pixel's row modulo 8 then tells which half of the
    // repeated image it shows.
    std::vector<uint32_t> halves(8 * 8, Blue);
    for (size_t i = 8 * 4; i < halves.size(); ++i)
        halves[i] = Yellow;
    const std::vector<uint32_t> green(4 * 4, Green);
    CBackground back, front;
    back.texture_id = CreateTextureFromPixels(8, 8, reinterpret_cast<const uint8_t*>(halves.data()), 8 * 8 * 4);
    front.texture_id = CreateTextureFromPixels(4, 4, reinterpret_cast<const uint8_t*>(green.data()), 4 * 4 * 4);
    // The index fields refer to this table: 0 is the tiled background, 1 the green one, which both
    // the foreground and the tile use.
    CBackground* table[2] = {&back, &front};
    CBackground** savedTable = g_Backgrounds;
    const int32_t savedCount = g_BackgroundCount;
    g_Backgrounds = table;
    g_BackgroundCount = 2;

    room->m_colour = 0x000000;
    room->m_showColour = true;
    RoomBackground& b0 = *room->m_backgrounds[0];
    b0.visible = true;
    b0.index = 0;
    b0.tileH = b0.tileV = true;
    RoomBackground& b1 = *room->m_backgrounds[1];
    b1.visible = true;
    b1.foreground = true;
    b1.index = 1;
    b1.x = b1.y = 20.0f;
    b1.tileH = b1.tileV = false;
    // A tile of the green background at (40, 0), between the two.
    RoomTile tile{};
    tile.visible = true;
    tile.background = 1;
    tile.width = tile.height = 4;
    tile.x = 40.0f;
    tile.depth = 0.0f;
    tile.xscale = tile.yscale = 1.0f;
    tile.alpha = 1.0f;
    tile.blend = 0xFFFFFF;
    tile.id = 10000001;
    // The room borrows the tile from this stack frame. The pointer and the count are cleared at
    // the end, before TearDown deletes the room.
    room->m_pTiles = &tile;
    room->m_tileCount = 1;

    float area[4] = {0, 0, float(kWindowW), float(kWindowH)};
    if (g_DefaultCameraId < 0 || g_CameraManager.GetCamera(g_DefaultCameraId) == nullptr) Camera_InitDefault();
    // A view the size of the window makes room coordinates equal window pixels, so the samples can
    // be read off directly.
    Camera_ApplyDefaultView(0.0f, 0.0f, float(kWindowW), float(kWindowH), 0.0f);
    DrawTheRoom(area);
    // Quads may still be waiting in the batch, so they are sent out before any pixel is read.
    Graphics_Flush();
    struct Sample
    {
        // Rows 13 and 29 are both 5 modulo 8 and so yellow. The foreground covers 20 to 23, which
        // leaves (25, 29) to the background; the tile covers 40 to 43, so x = 45 is blue again.
        const char* what;
        int x, y;
        uint32_t colour;
    } samples[] = {
        {"top half", 1, 1, Blue},          {"bottom half", 1, 5, Yellow},     {"tiled across", 9, 1, Blue},
        {"tiled down", 1, 13, Yellow},     {"far corner", 319, 239, Yellow},  {"foreground", 21, 21, Green},
        {"not tiled", 25, 29, Yellow},     {"the tile", 41, 1, Green},        {"past the tile", 45, 1, Blue},
    };
    for (const Sample& x : samples)
        EXPECT_EQ(x.colour, ScreenPixel(x.x, x.y)) << x.what;
    // Backgrounds leave no line in the log; the tile does.
    EXPECT_EQ((std::vector<std::string>{"tile 10000001"}), s_log);
    (void)Black;

    room->m_pTiles = nullptr;
    room->m_tileCount = 0;
    g_Backgrounds = savedTable;
    g_BackgroundCount = savedCount;
    FreeTexture(back.texture_id);
    FreeTexture(front.texture_id);
    back.texture_id = front.texture_id = -1;
}

// A background layer's sprite, tiled from the layer's offset or stretched over the room: a 256 x
// 256 sprite of four coloured quadrants in a 1024 x 768 room is scaled by 4 and 3.
TEST_F(RoomDraw, BackgroundSpritesTileFromTheLayerOffsetAndStretchOverTheRoom)
{
    constexpr uint32_t R = 0xFF0000FFu, G = 0xFF00FF00u, B = 0xFFFF0000u, W = 0xFFFFFFFFu;
    constexpr int kSide = 256;
    std::vector<uint32_t> pixels(size_t(kSide) * kSide);
    // Red and green on top, blue and white below, split at 128, so one pixel identifies the
    // quadrant it came from.
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            pixels[size_t(y * kSide + x)] = y < 128 ? (x < 128 ? R : G) : (x < 128 ? B : W);
    const int32_t texture =
        CreateTextureFromPixels(kSide, kSide, reinterpret_cast<const uint8_t*>(pixels.data()), kSide * kSide * 4);
    // A failed creation stops the test here, before the id is narrowed into the page entry.
    ASSERT_GE(texture, 0);
    TexturePageEntry entry{};
    entry.w = entry.crop_width = entry.original_width = kSide;
    entry.h = entry.crop_height = entry.original_height = kSide;
    entry.texture = int16_t(texture);
    CSprite sprite;
    sprite.page_entries = static_cast<TexturePageEntry**>(MEM_ALLOC(sizeof(TexturePageEntry*)));
    sprite.page_entries[0] = &entry;
    sprite.num_page_entries = 1;
    sprite.owns_page_entries = 0;
    sprite.from_data_file = 1;
    sprite.type = SPRITE_BITMAP;
    sprite.num_subimages = 1;
    sprite.width = sprite.height = kSide;
    sprite.xoffset = sprite.yoffset = 100; // ignored for backgrounds
    CSprite* table[1] = {&sprite};
    CSprite** savedTable = g_Sprites;
    const int32_t savedCount = g_SpriteCount;
    g_Sprites = table;
    g_SpriteCount = 1;

    LayerBackgroundRecord record{};
    record.visible = true;
    record.sprite = 0;
    record.xscale = record.yscale = 1.0f;
    record.colour = 0xFFFFFF;
    record.alpha = 1.0f;
    CLayerBackgroundElement element;
    element.m_record = &record;
    CLayer* layer = Layer_Create(room, 0, "bg");
    struct Sample
    {
        int x, y;
        uint32_t colour;
    };
    // Maps an area of the given size onto the whole window, draws the one background element and
    // flushes. The black clear keeps pixels of the earlier draw from passing a later check.
    auto draw = [&](float areaW, float areaH) {
        ClearTo(0xFF000000u);
        SetViewArea(0.0f, 0.0f, areaW, areaH, 0.0f);
        const float area[4] = {0, 0, areaW, areaH};
        Layer_DrawBackground(area, layer, &element);
        Graphics_Flush();
    };

    // Tiled both ways from (0, -200): across at 256, down at 56 and 312.
    record.htiled = record.vtiled = true;
    // Copies start at y = -200, 56 and 312. Pixel (250, 10) is thus (250, 210) in the sprite, the
    // white quadrant, and (260, 10) is (4, 210) in the next copy, blue.
    layer->m_y = -200.0f;
    draw(float(kWindowW), float(kWindowH));
    for (const Sample& x : {Sample{250, 10, W}, Sample{260, 10, B}, Sample{10, 50, B}, Sample{10, 60, R},
                            Sample{130, 60, G}, Sample{262, 60, R}})
        EXPECT_EQ(x.colour, ScreenPixel(x.x, x.y)) << "tiled, at " << x.x << ", " << x.y;

    // Stretched over a 1024 x 768 room shown whole in the window: quadrant edges at the centre.
    record.htiled = record.vtiled = false;
    record.stretch = true;
    layer->m_y = 0.0f;
    // The stretch follows the room's size: 1024 / 256 = 4 and 768 / 256 = 3. The quadrant edges
    // land at (512, 384) in the room, which is (160, 120) in the window, and the samples lie 5
    // pixels to either side.
    room->m_width = 1024;
    room->m_height = 768;
    draw(1024.0f, 768.0f);
    for (const Sample& x : {Sample{155, 115, R}, Sample{165, 115, G}, Sample{155, 125, B}, Sample{165, 125, W},
                            Sample{318, 238, W}})
        EXPECT_EQ(x.colour, ScreenPixel(x.x, x.y)) << "stretched, at " << x.x << ", " << x.y;
    EXPECT_EQ(100, sprite.xoffset) << "the origin is given back";

    // The record is a local, so the element drops its pointer before it is destroyed.
    element.m_record = nullptr;
    g_Sprites = savedTable;
    g_SpriteCount = savedCount;
    FreeTexture(texture);
}

// With the clear-display switch on and no pre-draw instance, the window is cleared just before the
// post-draw event when the application surface is used, and before the views without it.
TEST_F(RoomDraw, TheClearWaitsForTheViewsOnlyWithTheApplicationSurface)
{
    const std::vector<uint32_t> green(4 * 4, 0xFF00FF00u);
    CBackground set;
    set.texture_id = CreateTextureFromPixels(4, 4, reinterpret_cast<const uint8_t*>(green.data()), 4 * 4 * 4);
    CBackground* table[1] = {&set};
    CBackground** savedTable = g_Backgrounds;
    const int32_t savedCount = g_BackgroundCount;
    g_Backgrounds = table;
    g_BackgroundCount = 1;
    // Zero-initialised: the tile sits at (0, 0), at depth 0, and uses background 0. It serves as
    // the mark in the log for the moment the views are drawn.
    RoomTile tile{};
    tile.visible = true;
    tile.width = tile.height = 4;
    tile.xscale = tile.yscale = tile.alpha = 1.0f;
    tile.blend = 0xFFFFFF;
    tile.id = 10000007;
    room->m_pTiles = &tile;
    room->m_tileCount = 1;
    room->m_clearDisplay = true;
    room->m_width = kWindowW;
    room->m_height = kWindowH;
    if (g_DefaultCameraId < 0 || g_CameraManager.GetCamera(g_DefaultCameraId) == nullptr) Camera_InitDefault();
    const bool savedEnabled = g_AppSurfaceEnabled;
    // The order of the two passes matters: the first makes the application surface, and the second
    // has to find it and free it, which the last check in the loop relies on.
    for (bool surface : {true, false})
    {
        g_AppSurfaceEnabled = surface;
        s_log.clear();
        DrawRoom();
        // The position of the clear relative to the tile is what is being tested: after the views
        // with the surface, ahead of them without it.
        const std::vector<std::string> expected =
            surface ? std::vector<std::string>{"tile 10000007", "clear 1"} : std::vector<std::string>{"clear 2", "tile 10000007"};
        EXPECT_EQ(expected, s_log) << (surface ? "with" : "without") << " the application surface";
        EXPECT_EQ(surface, g_AppSurfaceInUse);
        EXPECT_EQ(surface, SurfaceExists(g_ApplicationSurface)) << "made, then freed";
    }
    EXPECT_EQ(0, g_CurrentViewIndex);
    g_AppSurfaceEnabled = savedEnabled;
    room->m_pTiles = nullptr;
    room->m_tileCount = 0;
    g_Backgrounds = savedTable;
    g_BackgroundCount = savedCount;
    FreeTexture(set.texture_id);
    set.texture_id = -1;
}

// Rooms without layers merge instances and legacy tiles by depth, greatest first; at equal depths
// the instance goes first. An invisible instance is skipped.
TEST_F(RoomDraw, TheLegacyMergeDrawsAnInstanceBeforeATileOfItsDepth)
{
    const std::vector<uint32_t> green(4 * 4, 0xFF00FF00u);
    CBackground set;
    set.texture_id = CreateTextureFromPixels(4, 4, reinterpret_cast<const uint8_t*>(green.data()), 4 * 4 * 4);
    CBackground* table[1] = {&set};
    CBackground** savedTable = g_Backgrounds;
    const int32_t savedCount = g_BackgroundCount;
    g_Backgrounds = table;
    g_BackgroundCount = 1;
    RoomTile tiles[3] = {};
    // The tiles are listed greatest depth first, like the instances below. The middle one of each
    // list has depth 0, which creates the tie.
    const float tileDepths[3] = {100.0f, 0.0f, -50.0f};
    for (int i = 0; i < 3; ++i)
    {
        tiles[i].visible = true;
        tiles[i].width = tiles[i].height = 4;
        tiles[i].xscale = tiles[i].yscale = tiles[i].alpha = 1.0f;
        tiles[i].blend = 0xFFFFFF;
        tiles[i].depth = tileDepths[i];
        tiles[i].id = 10000001 + i;
    }
    room->m_pTiles = tiles;
    room->m_tileCount = 3;
    CObject object(-1);
    // The active list is in depth order, greatest first.
    const float depths[3] = {50.0f, 0.0f, -100.0f};
    CInstance* instances[3];
    for (int i = 0; i < 3; ++i)
    {
        instances[i] = new CInstance(100001 + i, -1, false, 0.0f, 0.0f);
        AddToRootContainer(instances[i]);
        instances[i]->m_pObject = &object;
        instances[i]->i_depth = depths[i];
        instances[i]->m_instFlags |= IF_VISIBLE;
        instances[i]->m_pNextActive = nullptr;
    }
    instances[0]->m_pNextActive = instances[1];
    instances[1]->m_pNextActive = instances[2];
    room->m_pFirstActive = instances[0];
    float area[4] = {0, 0, float(kWindowW), float(kWindowH)};
    // The merge is called directly, and the log alone is compared, so no view is set up. In depth
    // order: tile 100, instance 50, instance 0, tile 0, tile -50, instance -100.
    Room_DrawLegacyDepthOrdered(area);
    EXPECT_EQ((std::vector<std::string>{"tile 10000001", "draw 100001", "draw 100002", "tile 10000002",
                                        "tile 10000003", "draw 100003"}),
              s_log);

    s_log.clear();
    // Hides the instance in the tie. Its tile must still be drawn, and the walk has to go on to
    // the instance behind the hidden one.
    instances[1]->m_instFlags &= ~IF_VISIBLE;
    Room_DrawLegacyDepthOrdered(area);
    EXPECT_EQ((std::vector<std::string>{"tile 10000001", "draw 100001", "tile 10000002", "tile 10000003",
                                        "draw 100003"}),
              s_log);

    room->m_pFirstActive = nullptr;
    // The list is emptied and each instance loses its links and its object before the collection,
    // since the object is a local of this test.
    for (CInstance* instance : instances)
    {
        instance->m_pObject = nullptr;
        instance->m_pNextActive = nullptr;
        RemoveFromRootContainer(instance);
    }
    GC_CollectAll();
    room->m_pTiles = nullptr;
    room->m_tileCount = 0;
    g_Backgrounds = savedTable;
    g_BackgroundCount = savedCount;
    FreeTexture(set.texture_id);
    set.texture_id = -1;
}
