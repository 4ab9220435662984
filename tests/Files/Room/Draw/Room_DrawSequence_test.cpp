// Sequence elements drawn under Xvfb and read back: the element's transform, disabled and invisible
// tracks, the frame a graphic key shows, colours, nested sequences in and out of their key, clip
// masks inside clip masks, and the instances a sequence made drawn by its track alone.
#include "../../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <cmath>
#include <string>
#include <vector>

#include "../../Code/Code_GCTestKit.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Draw/Room_Draw.h"
#include "Files/Room/Draw/Room_DrawSequence.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/TimeLine/TimeLine_EvalNode.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_Playback.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"
#include "Platform/MemoryManager.h"
#include "kit/Kit_Capture.h"

namespace
{
// Colours are packed with red in the low byte and alpha in the high one, so 0xFF0000FF is opaque
// red and 0xFFFF0000 opaque blue. At and Count force the alpha byte to 0xFF before they compare,
// so an expected colour must carry a full alpha.
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u, kWhite = 0xFFFFFFFFu;

// Makes a key of the track's own type and files it under the channel at that frame. Key must be
// the class that belongs to track->m_type, because the cast is unchecked.
template <typename Key> Key* AddKey(CSequenceBaseTrack* track, float frame, int32_t channel, float length)
{
    CKeyFrameStore* store = track->GetKeyframeStore();
    auto* key = static_cast<Key*>(TrackKey_New(track->m_type));
    key->m_channel = channel;
    // Channels of one frame share a single keyframe. When RealParameter adds channel 1 at frame 0,
    // this loop finds the keyframe made for channel 0 and inserts into its map, and the length
    // passed with the second key is ignored. The frames are compared exactly, so callers must pass
    // the identical float.
    for (int32_t i = 0; i < store->m_count; ++i)
        if (store->m_keyframes[i]->m_frame == frame)
        {
            store->m_keyframes[i]->m_channels->Insert(channel, key);
            return key;
        }
    auto* channels = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
    channels->Insert(channel, key);
    // EXPECT and not ASSERT, because the ASSERT macros return void and cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(store->AddKeyframe(false, false, channels, frame, length));
    return key;
}

// Builds a parameter track with x on channel 0 and y on channel 1 of one keyframe at frame 0. The
// key lasts 1000 frames against sequences of 100, so the value holds for the whole playback.
// One-value parameters such as the image index pass 0 for y.
CSequenceBaseTrack* RealParameter(int32_t subType, float x, float y)
{
    CSequenceBaseTrack* t = SequenceTrack_New(TRACK_REAL);
    t->m_subType = subType;
    AddKey<CRealTrackKey>(t, 0.0f, 0, 1000.0f)->m_value = x;
    AddKey<CRealTrackKey>(t, 0.0f, 1, 1000.0f)->m_value = y;
    return t;
}

// The colour uses the same byte order as the pixels: 0xFFFF80FF leaves red and blue full and sets
// green to 0x80.
CSequenceBaseTrack* ColourParameter(int32_t subType, uint32_t colour)
{
    CSequenceBaseTrack* t = SequenceTrack_New(TRACK_COLOUR);
    t->m_subType = subType;
    AddKey<CColorTrackKey>(t, 0.0f, 0, 1000.0f)->m_colour = colour;
    return t;
}

// Both ends of the sequence's track list go in by address so that the helper can update them.
void AddTrack(CSequence* s, CSequenceBaseTrack* t) { SequenceTrack_AddToList(&s->m_tracks, &s->m_lastTrack, t); }

// Gives each test a window, a running collector, a room and one layer. A test builds a sequence,
// hangs tracks on it, puts it on the layer with Place, advances and draws it with Draw, then reads
// the window with At and Count. The view matches the window, so room coordinates are also pixel
// coordinates.
class SequenceDraw : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // A skipped test leaves room null and the globals untouched, which is why TearDown makes
        // the same check before it uses them.
        if (IsSkipped()) return;
        // A collector still running from an earlier test is stopped first, so that this one starts
        // from a fresh state.
        if (g_pRootContainer != nullptr) gckit::StopCollector();
        gckit::StartCollector(false);
        Object_InitRegistry();
        m_savedVersion = g_IsDataVersion2;
        g_IsDataVersion2 = true;
        Layer_InitPools();
        FrameTiming_SetSpeed(60.0);
        room = new CRoom();
        m_savedRoom = g_CurrentRoom;
        g_CurrentRoom = room;
        layer = Layer_Create(room, 0, "seq");
        SetDrawAlpha(1.0);
        SetDrawDepth(0.0f);
        SetViewBounds(0.0f, 0.0f, float(kWindowW), float(kWindowH), 0.0f);
        g_VisibleRectDirty = true;
        ClearTo(kBlack);
        Graphics_Clear(kBlack, 0, 7, 1.0f);
    }
    // Pending vertices are flushed while the sprites and textures they use still exist. Layers and
    // instances go before their room, and g_CurrentRoom is put back before the room is deleted so
    // that it does not point at freed memory. The collector was started first and is stopped last.
    void TearDown() override
    {
        if (IsSkipped()) return;
        Graphics_Flush();
        Room_FreeLayers(room);
        room->DestroyActiveInstances();
        g_CurrentRoom = m_savedRoom;
        delete room;
        InstanceIdMap_Free();
        Object_FreeAll();
        g_SequenceManager.Clear();
        Sequence_ClearPendingEvents();
        Sprite_Free();
        FreeAllTextures();
        g_IsDataVersion2 = m_savedVersion;
        gckit::StopCollector();
    }

    // A sprite of frames w x h, frame k filled with colours[k] (0xAABBGGRR).
    int32_t Sprite(int32_t w, int32_t h, const std::vector<uint32_t>& colours, int32_t xorigin = 0, int32_t yorigin = 0)
    {
        const int32_t n = int32_t(colours.size());
        // The frames lie side by side in one strip w * n wide, which LoadFromPixels is told to
        // split into n. Four 4 x 4 colours make a 16 x 4 image in which frame 2 fills columns 8 to
        // 11.
        std::vector<uint32_t> pixels(size_t(w) * size_t(n) * size_t(h));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t k = 0; k < n; ++k)
                for (int32_t x = 0; x < w; ++x)
                    pixels[size_t(y) * size_t(w * n) + size_t(k * w + x)] = colours[size_t(k)];
        const int32_t index = Sprite_CreateEmpty();
        Sprite_Data(index)->LoadFromPixels(reinterpret_cast<const uint8_t*>(pixels.data()), w * n, h, n, false, false,
                                           false, xorigin, yorigin, true);
        return index;
    }

    // With the default speed the head moves one frame an update, so it stands at n after n
    // updates. The tests play fewer than ten frames of the 100, so none of them reaches the end.
    CSequence* NewSequence(float length, float speed = 1.0f)
    {
        CSequence* s = g_SequenceManager.NewSequence();
        s->m_loopmode = 1;
        s->m_length = length;
        s->m_playbackSpeed = speed;
        s->m_playbackSpeedType = 1;
        return s;
    }

    // A graphic track showing the sprite over the whole sequence, at (x, y) when moved.
    CSequenceBaseTrack* Graphic(CSequence* s, int32_t sprite, float x, float y, float keyLength = 1000.0f)
    {
        // A null sequence leaves the track unattached, for a caller that hangs it under another
        // track, such as a clip's mask or subject.
        CSequenceBaseTrack* t = SequenceTrack_New(TRACK_GRAPHIC);
        AddKey<CGraphicTrackKey>(t, 0.0f, 0, keyLength)->m_spriteIndex = sprite;
        // At (0, 0) no position track is added at all, so the tests at the origin also cover a
        // graphic without one.
        if (x != 0.0f || y != 0.0f) t->AddSubTrack(RealParameter(SUBTYPE_POSITION, x, y));
        if (s != nullptr) AddTrack(s, t);
        return t;
    }

    // The element names its sequence by index. Tests may change the returned element's position,
    // scale, angle or colour afterwards, and the next draw shows it. The playing instance is
    // looked up through m_instanceId after an update.
    CLayerSequenceElement* Place(CSequence* s)
    {
        CLayerSequenceElement* e = Layer_NewSequenceElement();
        e->m_sequence = s->m_index;
        Layer_AddElement(room, layer, e, true);
        return e;
    }

    // One sequence update (the head moves from 0 to the speed) and the room's layers drawn.
    void Draw(int updates = 1)
    {
        // With 0 updates the head stays where it is and the layers are just drawn again, so a test
        // can change the element and look at the same frame.
        for (int i = 0; i < updates; ++i)
            SequenceUpdate(room);
        float area[4] = {0, 0, float(kWindowW), float(kWindowH)};
        Room_DrawLayers(area);
        // Batched quads must be submitted before a test reads pixels back, or the window would
        // still lack them.
        Graphics_Flush();
    }

    // Pixels of the colour in the rectangle [x0, x1) x [y0, y1); kLit counts every one not black.
    static constexpr uint32_t kLit = 0x00000001u;
    // kLit cannot clash with a real colour: a pixel is compared with its alpha byte forced to
    // 0xFF, and kLit has 0 there. The window's own alpha is left out of v, so it affects neither
    // kind of count.
    static int Count(uint32_t colour, int x0, int y0, int x1, int y1)
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
        {
            // Each row comes back in a newly allocated buffer that the caller has to free, hence
            // the free at the end of the loop body.
            uint8_t* p = Graphics_ReadScreenPixels(x0, y, x1 - x0, 1);
            for (int x = 0; x < x1 - x0; ++x)
            {
                const uint32_t v = uint32_t(p[4 * x]) | uint32_t(p[4 * x + 1]) << 8 | uint32_t(p[4 * x + 2]) << 16;
                if ((v | 0xFF000000u) == colour || (colour == kLit && v != 0)) ++n;
            }
            MemoryManager_Free(p);
        }
        return n;
    }
    static uint32_t At(int x, int y) { return ScreenPixel(x, y) | 0xFF000000u; }

    CRoom* room = nullptr;
    // Tests that free the room's layers partway must assign a new layer here, because Place adds
    // to whatever this points at.
    CLayer* layer = nullptr;
    CRoom* m_savedRoom = nullptr;
    bool m_savedVersion = false;
};

TEST_F(SequenceDraw, TheElementsTransformMovesTurnsAndScalesItsTracks)
{
    const int32_t red = Sprite(4, 4, {kRed});
    CSequence* s = NewSequence(100.0f);
    Graphic(s, red, 0.0f, 0.0f);
    CLayerSequenceElement* e = Place(s);
    SequenceUpdate(room);
    // At the origin, unturned and unscaled, the element leaves the world matrix alone.
    CSequence* empty = NewSequence(100.0f);
    CLayerSequenceElement* bare = Place(empty);
    SequenceUpdate(room);
    // The counter is read on both sides of a direct draw of a sequence without tracks, so a change
    // could come only from the element's own transform.
    const int32_t before = g_MatrixChangeCounter;
    float area[4] = {0, 0, float(kWindowW), float(kWindowH)};
    Layer_DrawSequence(area, layer, bare);
    EXPECT_EQ(before, g_MatrixChangeCounter);
    Draw(0);
    EXPECT_EQ(16, Count(kRed, 0, 0, 8, 8));
    EXPECT_EQ(kRed, At(0, 0));
    EXPECT_EQ(kRed, At(3, 3));

    ClearTo(kBlack);
    e->m_x = 100.0f;
    e->m_y = 50.0f;
    e->m_xscale = 3.0f;
    e->m_yscale = 2.0f;
    Draw(0);
    // The 4 x 4 sprite becomes 4 * 3 by 4 * 2 pixels, covering x 100 to 111 and y 50 to 57. The
    // counted rectangle is larger than the block, so a block shifted by a few pixels is caught by
    // the At checks on its corners and not by the count.
    EXPECT_EQ(12 * 8, Count(kRed, 90, 40, 130, 70));
    EXPECT_EQ(kRed, At(100, 50));
    EXPECT_EQ(kRed, At(111, 57));
    EXPECT_EQ(kBlack, At(112, 50));
    EXPECT_EQ(kBlack, At(100, 58));
    // Turned a quarter counter-clockwise (y down): the 12 x 8 block now reaches up from (100, 50).
    ClearTo(kBlack);
    // A point (x, y) of the block now lands at (y, -x) from the element, so the block covers about
    // x 100 to 108 and y 38 to 50. (103, 45) is newly covered, while (103, 55) was red before the
    // turn.
    e->m_angle = 90.0f;
    Draw(0);
    EXPECT_EQ(12 * 8, Count(kRed, 80, 20, 130, 70));
    EXPECT_EQ(kRed, At(103, 45));
    EXPECT_EQ(kBlack, At(103, 55));
    // The world matrix is what it was.
    float world[16], identity[16];
    Graphics_GetMatrix(MATRIX_WORLD, world);
    Matrix_Identity(identity);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(identity[i], world[i]) << i;
}

TEST_F(SequenceDraw, DisabledAndInvisibleTracksHideTheirSubtreeWithoutShiftingNodes)
{
    const int32_t red = Sprite(4, 4, {kRed}), green = Sprite(4, 4, {kGreen}), blue = Sprite(4, 4, {kBlue});
    CSequence* s = NewSequence(100.0f);
    // Tracks are listed in the order added last first: blue, green, red.
    CSequenceBaseTrack* r = Graphic(s, red, 10.0f, 10.0f);
    CSequenceBaseTrack* g = Graphic(s, green, 30.0f, 10.0f);
    Graphic(s, blue, 50.0f, 10.0f);
    // A child of the green track, hidden with it.
    CSequenceBaseTrack* child = Graphic(nullptr, red, 0.0f, 20.0f);
    g->AddSubTrack(child);
    CSequenceBaseTrack::SetEnabled(g, false);
    CSequenceBaseTrack::SetVisible(r, false);
    Place(s);
    Draw();
    EXPECT_EQ(16, Count(kBlue, 50, 10, 54, 14)) << "the tracks after the disabled one keep their nodes";
    EXPECT_EQ(0, Count(kGreen, 0, 0, 100, 60));
    // The rectangle takes in the red track's own place and also the green track's red child, so
    // one count checks both ways of hiding.
    EXPECT_EQ(0, Count(kRed, 0, 0, 100, 60));
    // Visible again, the red track shows at its own place.
    ClearTo(kBlack);
    // Green stays disabled here. Red is listed after it, so red would pick up the wrong evaluated
    // node if the walk did not step over the nodes of green and its child.
    CSequenceBaseTrack::SetVisible(r, true);
    Draw();
    EXPECT_EQ(16, Count(kRed, 10, 10, 14, 14));
    EXPECT_EQ(16, Count(kBlue, 50, 10, 54, 14));
}

TEST_F(SequenceDraw, TheFrameAGraphicKeyShows)
{
    const uint32_t colours[4] = {kRed, kGreen, kBlue, kWhite};
    const int32_t four = Sprite(4, 4, {colours[0], colours[1], colours[2], colours[3]});
    const int32_t one = Sprite(4, 4, {kGreen});
    struct Case
    {
        int32_t sprite;
        // Tells a key without an image index track, where the head picks the frame, from one whose
        // index is set, even to 0.
        bool setIndex;
        float index;
        int updates; // sequence frames played, one a game frame
        uint32_t expected;
    } cases[] = {
        {one, false, 0.0f, 3, kGreen},  // one frame: always frame 0
        {four, true, 10.0f, 1, kWhite}, // past the end: the last frame
        {four, true, -2.0f, 1, kRed},   // below 0: frame 0
        {four, true, 2.0f, 1, kBlue},
        {four, false, 0.0f, 2, kBlue}, // the frame follows the head, one a sequence frame
        {four, false, 0.0f, 5, kGreen}, // and wraps
    };
    for (const Case& c : cases)
    {
        ClearTo(kBlack);
        // Frees the previous case's element, which would otherwise still be on the layer and draw
        // in the same place.
        Room_FreeLayers(room);
        layer = Layer_Create(room, 0, "seq");
        // One image a sequence frame: head 2 shows frame 2, blue, and head 5 shows 5 mod 4 = 1,
        // green. In the cases with a set index the head is at 1, which would give green, so white,
        // red and blue prove that the index wins.
        Sprite_Data(c.sprite)->frame_speed = 1.0f;
        Sprite_Data(c.sprite)->frame_type = 1;
        CSequence* s = NewSequence(100.0f);
        CSequenceBaseTrack* t = Graphic(s, c.sprite, 0.0f, 0.0f);
        if (c.setIndex) t->AddSubTrack(RealParameter(SUBTYPE_IMAGE_INDEX, c.index, 0.0f));
        Place(s);
        Draw(c.updates);
        EXPECT_EQ(c.expected, At(1, 1)) << "index " << c.index << " after " << c.updates;
    }
}

TEST_F(SequenceDraw, ColourMultiplyAndAddAreClamped)
{
    const int32_t white = Sprite(4, 4, {kWhite});
    CSequence* s = NewSequence(100.0f);
    CSequenceBaseTrack* t = Graphic(s, white, 0.0f, 0.0f);
    t->AddSubTrack(ColourParameter(SUBTYPE_BLEND_MULTIPLY, 0xFFFF80FFu)); // green halved
    t->AddSubTrack(ColourParameter(SUBTYPE_BLEND_ADD, 0x000000FFu));      // red doubled, past 255
    CLayerSequenceElement* e = Place(s);
    // Halves each channel on top of the track's colours. White times the multiply colour is 255,
    // 128, 255 in red, green, blue, and the half makes that about 128, 64, 128. The add lifts red
    // to 255; clamping red before the element's half would have left it at 128.
    e->m_colour = 0x808080u;
    Draw();
    const uint32_t got = At(1, 1);
    EXPECT_EQ(255u, got & 0xFFu);
    EXPECT_NEAR(64, int((got >> 8) & 0xFFu), 1);
    EXPECT_NEAR(128, int((got >> 16) & 0xFFu), 1);
}

TEST_F(SequenceDraw, ANineSliceSpriteKeepsItsCornersAtPixelSize)
{
    // A 6 x 6 sprite: a red 2-pixel border around a green centre, sliced 2 on each side.
    std::vector<uint32_t> pixels(36, kRed);
    for (int y = 2; y < 4; ++y)
        for (int x = 2; x < 4; ++x)
            pixels[size_t(y * 6 + x)] = kGreen;
    const int32_t index = Sprite_CreateEmpty();
    CSprite* sprite = Sprite_Data(index);
    sprite->LoadFromPixels(reinterpret_cast<const uint8_t*>(pixels.data()), 6, 6, 1, false, false, false, 0, 0, true);
    auto* slices = new CNineSliceData();
    slices->left = slices->top = slices->right = slices->bottom = 2;
    slices->enabled = true;
    sprite->SetNineSlice(slices);
    CSequence* s = NewSequence(100.0f);
    Graphic(s, index, 0.0f, 0.0f);
    CLayerSequenceElement* e = Place(s);
    e->m_x = 20.0f;
    e->m_y = 20.0f;
    e->m_xscale = e->m_yscale = 4.0f;
    Draw();
    // 24 x 24: the border stays 2 pixels wide, the centre stretches to 20 x 20.
    EXPECT_EQ(kRed, At(21, 30));
    // The samples sit on both sides of each edge along one row: border 20 and 21, centre 22 to 41,
    // border 42 and 43, nothing from 44. A plain stretch by 4 would make the border 8 pixels wide,
    // and x = 22 would be red.
    EXPECT_EQ(kGreen, At(22, 30));
    EXPECT_EQ(kGreen, At(41, 30));
    EXPECT_EQ(kRed, At(42, 30));
    EXPECT_EQ(kBlack, At(44, 30));
    EXPECT_EQ(20 * 20, Count(kGreen, 16, 16, 48, 48));
}

TEST_F(SequenceDraw, ASequenceThatNestsItselfIsDrawnOnce)
{
    // Half-transparent red: a second copy drawn over the first would come out brighter.
    const int32_t red = Sprite(4, 4, {0x800000FFu});
    CSequence* s = NewSequence(100.0f);
    Graphic(s, red, 0.0f, 0.0f);
    CSequenceBaseTrack* t = SequenceTrack_New(TRACK_SEQUENCE);
    // The key names the very sequence that holds it, so a walk that followed it without a check
    // would never end.
    AddKey<CSequenceTrackKey>(t, 0.0f, 0, 1000.0f)->m_sequence = s->m_index;
    AddTrack(s, t);
    Place(s);
    kit::CaptureConsole quiet;
    tagIConsole* saved = g_ReleaseConsole;
    // The global points at a local object from here on, so it must be restored before quiet goes
    // out of scope.
    g_ReleaseConsole = &quiet;
    // Three updates but a single draw, so the brightness below comes from one pass over the layer.
    Draw(3);
    g_ReleaseConsole = saved;
    // Half-transparent red over black gives about 0x80. A second copy would cover half of what
    // remains and give about 0xC0, far outside the tolerance.
    EXPECT_NEAR(0x80, int(At(1, 1) & 0xFFu), 2);
    EXPECT_EQ(0, g_SequencePathStack.count) << "the walk leaves the path empty";
}

TEST_F(SequenceDraw, ANestedSequenceShowsOnlyWithinItsKey)
{
    const int32_t red = Sprite(4, 4, {kRed});
    CSequence* inner = NewSequence(100.0f);
    Graphic(inner, red, 0.0f, 0.0f);
    CSequence* outer = NewSequence(100.0f);
    CSequenceBaseTrack* t = SequenceTrack_New(TRACK_SEQUENCE);
    AddKey<CSequenceTrackKey>(t, 3.0f, 0, 4.0f)->m_sequence = inner->m_index;
    AddTrack(outer, t);
    Place(outer);
    // The head reaches n after n updates: the key spans [3, 7). At 3 itself the playback has not
    // entered the key yet (it enters keys the head crossed), so that frame is not judged here.
    const int shown[] = {0, 0, 0, -1, 1, 1, 1, 0, 0};
    // n is the head's position after this round's update and the index into shown, whose entry 0
    // is unused; -1 marks the frame that is not checked. The key at 3 with length 4 still shows at
    // head 6 and is gone at 7.
    for (int n = 1; n < 9; ++n)
    {
        ClearTo(kBlack);
        Draw();
        if (shown[n] >= 0)
        {
            EXPECT_EQ(shown[n] != 0 ? 16 : 0, Count(kRed, 0, 0, 8, 8)) << "head " << n;
        }
    }
}

TEST_F(SequenceDraw, NestedClipMasksShowTheInnerSubjectOnlyInsideBoth)
{
    const int32_t maskA = Sprite(40, 40, {kWhite}), maskB = Sprite(40, 40, {kWhite});
    const int32_t subject = Sprite(100, 100, {kRed});
    CSequence* s = NewSequence(100.0f);
    // Outer mask [0, 40) x [0, 40); inner mask [20, 60) x [20, 60); the subject covers everything.
    auto clip = [&](int32_t mask, float x, CSequenceBaseTrack* inside) {
        // A clip is one track with two children: the mask child holds the graphic that gives the
        // shape, the subject child holds what is clipped. Since inside can be another clip, calls
        // to this lambda nest.
        CSequenceBaseTrack* c = SequenceTrack_New(TRACK_CLIP_MASK);
        CSequenceBaseTrack* m = SequenceTrack_New(TRACK_CLIP_MASK_MASK);
        CSequenceBaseTrack* sub = SequenceTrack_New(TRACK_CLIP_MASK_SUBJECT);
        m->AddSubTrack(Graphic(nullptr, mask, x, x));
        sub->AddSubTrack(inside);
        c->AddSubTrack(sub);
        c->AddSubTrack(m);
        return c;
    };
    AddTrack(s, clip(maskA, 0.0f, clip(maskB, 20.0f, Graphic(nullptr, subject, 0.0f, 0.0f))));
    Place(s);
    Draw();
    // The masks overlap in [20, 40) on both axes, which is 400 pixels. If the inner mask replaced
    // the outer one instead of narrowing it, 40 * 40 = 1600 would show.
    EXPECT_EQ(20 * 20, Count(kRed, 0, 0, 100, 100));
    EXPECT_EQ(kRed, At(25, 25));
    EXPECT_EQ(kBlack, At(10, 10)) << "outer mask only";
    EXPECT_EQ(kBlack, At(50, 50)) << "inner mask only";
    EXPECT_EQ(kBlack, At(80, 80));
    EXPECT_EQ(0, Seq_ClipDepth());
    EXPECT_EQ(0, GetRenderState(RS_STENCILENABLE)) << "the states before the clip come back";
    EXPECT_EQ(15, GetRenderState(RS_COLORWRITEENABLE));
    // A clip mask without its mask draws its subject unclipped.
    ClearTo(kBlack);
    Room_FreeLayers(room);
    layer = Layer_Create(room, 0, "seq");
    CSequence* lone = NewSequence(100.0f);
    CSequenceBaseTrack* c = SequenceTrack_New(TRACK_CLIP_MASK);
    CSequenceBaseTrack* sub = SequenceTrack_New(TRACK_CLIP_MASK_SUBJECT);
    sub->AddSubTrack(Graphic(nullptr, maskA, 0.0f, 0.0f));
    c->AddSubTrack(sub);
    AddTrack(lone, c);
    Place(lone);
    Draw();
    EXPECT_EQ(40 * 40, Count(kWhite, 0, 0, 100, 100));
}

TEST_F(SequenceDraw, ASequencesInstancesAreDrawnOnceAtTheirOwnPositions)
{
    // Half-transparent red: drawn twice it would come out brighter.
    const int32_t sprite = Sprite(8, 8, {0x800000FFu});
    const int32_t object = Object_Add();
    Object_Data(object)->m_spriteIndex = sprite;
    CSequence* s = NewSequence(100.0f);
    CSequenceBaseTrack* t = SequenceTrack_New(TRACK_INSTANCE);
    AddKey<CInstanceTrackKey>(t, 0.0f, 0, 1000.0f)->m_objectIndex = object;
    t->AddSubTrack(RealParameter(SUBTYPE_POSITION, 60.0f, 40.0f));
    AddTrack(s, t);
    CLayerSequenceElement* e = Place(s);
    e->m_x = 5.0f; // applied once, by the playback, to the instance's own position
    // The update makes the track's instance and positions it; the Draw(0) below then shows it
    // without moving the head again.
    SequenceUpdate(room);
    CSequenceInstance* instance = g_SequenceManager.GetInstance(e->m_instanceId);
    ASSERT_NE(nullptr, instance);
    ASSERT_EQ(1, instance->m_trackInstances.Count());
    Draw(0);
    int32_t drawnX = -1, drawnY = -1;
    // Scans row by row, so the first hit is the top left pixel of the sprite. The threshold 0x40
    // is half the expected red of 0x80, which leaves room for rounding in the blend.
    for (int y = 0; y < 120 && drawnX < 0; ++y)
        for (int x = 0; x < 200 && drawnX < 0; ++x)
            if ((At(x, y) & 0xFFu) > 0x40u)
            {
                drawnX = x;
                drawnY = y;
            }
    ASSERT_GE(drawnX, 0) << "the instance was not drawn";
    // 60 from the position track plus 5 from the element. Adding the element's offset a second
    // time while drawing would give 70.
    EXPECT_EQ(65, drawnX);
    EXPECT_EQ(40, drawnY);
    EXPECT_NEAR(0x80, int(At(drawnX + 1, drawnY + 1) & 0xFFu), 2) << "drawn once";
}
TEST_F(SequenceDraw, WrappedTextLongerThanItsFrameIsClippedToTheFramePlusOnePixel)
{
    // A 30 x 24 frame at (10, 10): wrapped, the first line is wider than the frame and the lines
    // below it run past its foot.
    const char* const text = "WWWW WWWW WWWW WWWW WWWW WWWW WWWW WWWW";
    for (bool wrap : {true, false})
    {
        ClearTo(kBlack);
        // Without this the wrapped element of the first pass would still be drawn in the second
        // and mix with the unwrapped text.
        Room_FreeLayers(room);
        layer = Layer_Create(room, 0, "seq");
        CSequence* s = NewSequence(100.0f);
        CSequenceBaseTrack* t = SequenceTrack_New(TRACK_TEXT);
        auto* key = AddKey<CTextTrackKey>(t, 0.0f, 0, 1000.0f);
        key->m_text = StringDuplicate(text);
        key->m_wrap = wrap;
        key->m_fontIndex = -1;
        t->AddSubTrack(RealParameter(SUBTYPE_FRAME_SIZE, 30.0f, 24.0f));
        t->AddSubTrack(RealParameter(SUBTYPE_POSITION, 10.0f, 10.0f));
        AddTrack(s, t);
        Place(s);
        // Read before drawing, since text tracks have to leave the caller's font and colour as
        // they found them.
        const int32_t font = GetDrawFont();
        const uint32_t colour = GetDrawColour();
        Draw();
        // The frame ends at 10 + 30 = 40 and 10 + 24 = 34, and the extra pixel makes the exclusive
        // bounds 41 and 35. Any lit pixel elsewhere in the window lands in outside, so both the
        // overlong line and the lines below the foot are covered.
        const int inside = Count(kLit, 10, 10, 41, 35);
        const int outside = Count(kLit, 0, 0, kWindowW, kWindowH) - inside;
        EXPECT_GT(inside, 0) << "wrap " << wrap;
        if (wrap)
        {
            EXPECT_EQ(0, outside) << "clipped to (10, 10) - (41, 35)";
        }
        else
        {
            EXPECT_GT(outside, 0) << "unwrapped text is not clipped";
        }
        EXPECT_EQ(0, Seq_ClipDepth());
        EXPECT_EQ(0, GetRenderState(RS_STENCILENABLE));
        EXPECT_EQ(font, GetDrawFont()) << "the draw font is kept";
        EXPECT_EQ(colour, GetDrawColour());
    }
}
} // namespace
