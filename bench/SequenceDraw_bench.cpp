// One frame of sequence drawing: a layer of 100 sequence elements, each with 10 graphic tracks
// placed by position tracks, drawn through the room's layer drawing, against the same 1000 sprites
// drawn with the sprite's extended draw (what draw_sprite_ext does) in one loop, in one run. The
// difference is the walk's own cost over the drawing.
#include "Bench_Drawing.h"

#include <vector>

#include "Files/Code/Code_GC.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Draw/Room_Draw.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_Playback.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"
#include "Platform/Timing.h"

namespace
{
constexpr int kElements = 100, kTracks = 10;
constexpr int kWidth = 640, kHeight = 480;

// Set by Prepare, read by the benchmarks and released by Finish, so a benchmark needs Prepare to
// have run first.
int32_t s_sprite = -1;
CRoom* s_room = nullptr;

// Gives a track a value on one channel from frame 0. The key object is made from the track's own
// m_type and then cast unchecked, so Key must be the class that type produces.
template <typename Key> Key* AddKey(CSequenceBaseTrack* track, int32_t channel, float length)
{
    CKeyFrameStore* store = track->GetKeyframeStore();
    auto* key = static_cast<Key*>(TrackKey_New(track->m_type));
    key->m_channel = channel;
    // A second channel joins the keyframe made by the first call, so its length argument has no
    // effect. The position tracks use this: x on channel 0 creates the keyframe, y on channel 1
    // goes into the same map.
    if (store->m_count > 0)
    {
        store->m_keyframes[0]->m_channels->Insert(channel, key);
        return key;
    }
    auto* channels = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
    channels->Insert(channel, key);
    store->AddKeyframe(false, false, channels, 0.0f, length);
    return key;
}

// The positions stay inside the 640 by 480 view: ten tracks reach x 360 and y 108, and a hundred
// elements add at most 36 on each axis, giving 396 and 144 at the far end.
float TrackX(int t) { return float(t * 40 % kWidth); }
float TrackY(int t) { return float(t * 12 % kHeight); }
float ElementX(int e) { return float(e % 10) * 4.0f; }
float ElementY(int e) { return float(e / 10) * 4.0f; }

// Brings up the timing, collector, object and layer state first, then builds the scene on top of
// it: a sprite, a room with one layer, and one sequence that the elements share.
bool Prepare()
{
    Timing_Init();
    g_GCObjectCollection = true;
    g_GCEnabled = true;
    GC_SetupGlobalObjects(0);
    Object_InitRegistry();
    g_IsDataVersion2 = true;
    Layer_InitPools();
    FrameTiming_SetSpeed(60.0);
    std::vector<uint32_t> pixels(16 * 16, 0xFF3080FFu);
    s_sprite = Sprite_CreateEmpty();
    Sprite_Data(s_sprite)->LoadFromPixels(reinterpret_cast<const uint8_t*>(pixels.data()), 16, 16, 1, false, false,
                                          false, 0, 0, true);
    s_room = new CRoom();
    g_CurrentRoom = s_room;
    CLayer* layer = Layer_Create(s_room, 0, "sequences");
    CSequence* s = g_SequenceManager.NewSequence();
    s->m_loopmode = 1;
    s->m_length = 100.0f;
    s->m_playbackSpeed = 1.0f;
    s->m_playbackSpeedType = 1;
    for (int t = 0; t < kTracks; ++t)
    {
        CSequenceBaseTrack* graphic = SequenceTrack_New(TRACK_GRAPHIC);
        // The keys last 100 frames, the whole length of the sequence, so a head anywhere inside it
        // finds a key on each track.
        AddKey<CGraphicTrackKey>(graphic, 0, 100.0f)->m_spriteIndex = s_sprite;
        CSequenceBaseTrack* position = SequenceTrack_New(TRACK_REAL);
        position->m_subType = SUBTYPE_POSITION;
        AddKey<CRealTrackKey>(position, 0, 100.0f)->m_value = TrackX(t);
        AddKey<CRealTrackKey>(position, 1, 100.0f)->m_value = TrackY(t);
        graphic->AddSubTrack(position);
        SequenceTrack_AddToList(&s->m_tracks, &s->m_lastTrack, graphic);
    }
    for (int e = 0; e < kElements; ++e)
    {
        CLayerSequenceElement* element = Layer_NewSequenceElement();
        // Elements refer to the sequence by index, so ten graphic tracks shown by a hundred
        // elements give the 1000 sprites of the comparison.
        element->m_sequence = s->m_index;
        element->m_x = ElementX(e);
        element->m_y = ElementY(e);
        Layer_AddElement(s_room, layer, element, true);
    }
    SequenceUpdate(s_room); // the nodes are made
    return true;
}

// The layers are freed while the room still exists, and g_CurrentRoom is cleared before the delete
// so that it does not point to a destroyed room.
void Finish()
{
    Room_FreeLayers(s_room);
    g_CurrentRoom = nullptr;
    delete s_room;
    g_SequenceManager.Clear();
    Sprite_Free();
}

// Both benchmarks begin an iteration with the same world matrix, camera and view bounds, so this
// cost is equal on both sides and cancels out of the difference.
void FrameStart()
{
    float identity[16];
    Matrix_Identity(identity);
    Graphics_SetMatrix(MATRIX_WORLD, identity);
    Graphics_SetOrthoCamera(0.0f, 0.0f, float(kWidth), float(kHeight), 0.0f);
    SetViewBounds(0.0f, 0.0f, float(kWidth), float(kHeight), 0.0f);
}

// glFinish waits until the GL commands issued so far are complete, so an iteration includes the
// drawing itself. The flush has to come first for its commands to be covered by that wait.
void FrameEnd()
{
    Graphics_Flush();
    glFinish();
}

void BM_SequenceElements(benchmark::State& state)
{
    float area[4] = {0, 0, float(kWidth), float(kHeight)};
    for (auto _ : state)
    {
        FrameStart();
        Room_DrawLayers(area);
        FrameEnd();
    }
    state.counters["sprites"] = kElements * kTracks;
}
BENCHMARK(BM_SequenceElements)->Unit(benchmark::kMicrosecond);

// Draws at the sum of the element and track offsets, computed directly. Element 23 lies at (12, 8)
// and track 3 at (120, 36), so that sprite is drawn at (132, 44).
void BM_DrawSpriteExtLoop(benchmark::State& state)
{
    CSprite* sprite = Sprite_Data(s_sprite);
    for (auto _ : state)
    {
        FrameStart();
        for (int e = 0; e < kElements; ++e)
            for (int t = 0; t < kTracks; ++t)
                sprite->DrawExt(0.0f, ElementX(e) + TrackX(t), ElementY(e) + TrackY(t), 1.0f, 1.0f, 0.0f,
                                0xFFFFFFu, 1.0f);
        FrameEnd();
    }
    state.counters["sprites"] = kElements * kTracks;
}
BENCHMARK(BM_DrawSpriteExtLoop)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    return RunDrawingBenchmarks(argc, argv, kWidth, kHeight, Prepare, Finish);
}
