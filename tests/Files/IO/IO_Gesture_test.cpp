// Gestures in process: a kit game with gesture events is started, the pointer devices' state is
// set as the input update leaves it, the gesture clock is the test's, and each frame's gesture
// step is run by hand. Every event records its instance, its number and its map.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DS_Services.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Linux/LoomcraftM.h"
#include "Platform/Timing.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Game.h"

int32_t Event_CurrentDataMapId();

namespace
{
constexpr int kGesture = 13;

struct Note
{
    int32_t self;
    int32_t number;
    int32_t keys;
    std::map<std::string, double> values;
};
std::vector<Note> s_notes;
int64_t s_now = 0;

int64_t TestClock()
{
    return s_now;
}

void F_TestGestureNote(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    Note n{self != nullptr ? self->m_id : -1, g_CurrentEventNumber, 0, {}};
    DsLock lock;
    if (const CDS_Map* map = DS_GetMap(Event_CurrentDataMapId()))
    {
        n.keys = map->Size();
        map->ForEach([&](const DsMapEntry* e) {
            if ((e->key.kind & KIND_MASK) == VALUE_STRING && e->key.pRefString != nullptr)
                n.values[e->key.pRefString->Get()] = e->value.val;
        });
    }
    s_notes.push_back(n);
}

class Gestures : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        static bool registered = false;
        if (!registered) BuiltinRegistry_Add("test_gesture_note", F_TestGestureNote, 0, 0);
        registered = true;
        GameData_Free();
        GameHeader_Reset();
        GameData_SetFileName("kit.unx");
        Object_InitRegistry();
        RoomChangeCode = -1;
        m_clientW = g_ClientWidth;
        m_clientH = g_ClientHeight;
        m_version2 = g_IsDataVersion2;
        IO_Shutdown();
        IO_Init();
        g_GestureSettings = GestureSettings{};
        g_GestureClock = TestClock;
        s_now = 1000000;
        s_notes.clear();
        Gesture_Shutdown();
    }
    void TearDown() override
    {
        Gesture_Shutdown();
        g_GestureClock = Timing_Time;
        g_GestureSettings = GestureSettings{};
        if (m_started) Run_EndGame();
        Run_FreeCarriedInstances();
        Room_FreeAll();
        Object_FreeEventLists();
        InstanceIdMap_Free();
        Object_FreeAll();
        CodeList_Free();
        Sprite_Free();
        GameData_Free();
        GameHeader_Reset();
        GC_ReleaseGlobalObject();
        GC_CollectAll();
        RoomChangeCode = -1;
        g_PerformEventDepth = 0;
        g_ClientWidth = m_clientW;
        g_ClientHeight = m_clientH;
        g_IsDataVersion2 = m_version2;
        IO_Shutdown();
    }

    void Start(kit::GameBuilder& game)
    {
        game.setup.general.gameName = "";
        kit::RoomInfo room;
        room.name = "room_gestures";
        game.Room(room);
        image = game.Build();
        kit::StdoutCapture capture;
        ASSERT_TRUE(GameData_Prescan(image.data(), uint32_t(image.size())));
        ASSERT_EQ(GameData_ProcessChunks(image.data(), uint32_t(image.size())), GameDataResult::Ok);
        Run_ResetGameState();
        Run_StartGame();
        m_started = true;
        capture.Text();
        g_ClientWidth = g_CurrentRoom->m_width;
        g_ClientHeight = g_CurrentRoom->m_height;
        std::vector<uint8_t> rgba(64 * 64 * 4, 0xFF);
        m_sprite = Sprite_CreateEmpty();
        Sprite_Data(m_sprite)->LoadFromPixels(rgba.data(), 64, 64, 1, false, true, false, 0, 0, true);
    }
    // An instance with the 64 x 64 sprite.
    CInstance* Spawn(int32_t object, float x, float y)
    {
        kit::StdoutCapture capture;
        CInstance* inst = Run_CreateInstance(object, x, y);
        inst->SetSpriteIndex(m_sprite);
        capture.Text();
        return inst;
    }
    // The object notes each listed gesture event.
    static void Notes(kit::GameBuilder& g, int object, std::initializer_list<int> subtypes)
    {
        for (int subtype : subtypes)
            g.Event(object, kGesture, subtype,
                    g.Code("g" + std::to_string(object) + "_" + std::to_string(subtype),
                           "call.i test_gesture_note 0\npopz.v\n"));
    }
    // Device d's button 1 and position as the input update leaves them.
    static void Touch(int32_t device, bool down, int32_t x, int32_t y)
    {
        g_IOState.buttonDown[device * IO_BUTTONS] = down ? 1 : 0;
        g_IOState.mouseX[device] = x;
        g_IOState.mouseY[device] = y;
    }
    // One frame of the gesture step, after `us` microseconds; the numbers of the events noted.
    static std::string Step(int64_t us = 16000)
    {
        s_now += us;
        const size_t before = s_notes.size();
        kit::StdoutCapture capture;
        Gesture_Process();
        capture.Text();
        std::string said;
        for (size_t i = before; i < s_notes.size(); ++i)
            said += std::to_string(s_notes[i].number) + ";";
        EXPECT_EQ(-1, Event_CurrentDataMapId()) << "event_data only during the event";
        return said;
    }
    static const Note* Last(int number)
    {
        for (size_t i = s_notes.size(); i-- > 0;)
            if (s_notes[i].number == number) return &s_notes[i];
        return nullptr;
    }

    kit::Bytes image;
    int32_t m_sprite = -1;
    bool m_started = false;
    int m_clientW = 0, m_clientH = 0;
    bool m_version2 = false;
};

TEST_F(Gestures, ATapReachesTheInstanceUnderItAndEveryGlobalListener)
{
    kit::GameBuilder g;
    const int pad = g.Object("obj_pad");
    const int watcher = g.Object("obj_watcher");
    Notes(g, pad, {0});
    Notes(g, watcher, {64});
    Start(g);
    g_IsDataVersion2 = true;
    CInstance* under = Spawn(pad, 100, 100);
    Spawn(pad, 400, 400); // not under the finger
    CInstance* w = Spawn(watcher, 600, 600);

    Touch(0, true, 120, 130);
    EXPECT_EQ("", Step());
    ASSERT_EQ(1u, Gesture_Touches().size());
    Touch(0, false, 120, 130);
    EXPECT_EQ("0;64;", Step());
    ASSERT_EQ(2u, s_notes.size());
    EXPECT_EQ(under->m_id, s_notes[0].self);
    EXPECT_EQ(w->m_id, s_notes[1].self);
    const Note& tap = s_notes[0];
    EXPECT_EQ(21, tap.keys) << "the 20 keys and tapcount";
    EXPECT_EQ(1.0, tap.values.at("tapcount"));
    EXPECT_EQ(0.0, tap.values.at("touch"));
    EXPECT_EQ(120.0, tap.values.at("rawposX"));
    EXPECT_EQ(130.0, tap.values.at("rawposY"));
    EXPECT_EQ(120.0, tap.values.at("posX")) << "the window spans the room one to one";
    EXPECT_EQ(120.0, tap.values.at("rawstartposX"));
    EXPECT_EQ(0.0, tap.values.at("rawdiffX"));
    // The touch stays one frame after its release, marked released; then it goes.
    EXPECT_TRUE(Gesture_Touches().empty() || Gesture_Touches()[0]->released);
    Step();
    EXPECT_TRUE(Gesture_Touches().empty());
}

TEST_F(Gestures, NothingRunsWithoutGestureEventsOrBeforeDataVersion2)
{
    {
        kit::GameBuilder g;
        const int plain = g.Object("obj_plain");
        Start(g);
        g_IsDataVersion2 = true;
        Spawn(plain, 0, 0);
        Touch(0, true, 10, 10);
        Step();
        EXPECT_TRUE(Gesture_Touches().empty());
        EXPECT_TRUE(Gesture_Running().empty());
    }
    TearDown();
    SetUp();
    kit::GameBuilder g;
    const int pad = g.Object("obj_pad");
    Notes(g, pad, {0, 64});
    Start(g);
    g_IsDataVersion2 = false;
    Spawn(pad, 0, 0);
    Touch(0, true, 10, 10);
    Step();
    Touch(0, false, 10, 10);
    EXPECT_EQ("", Step());
    EXPECT_TRUE(Gesture_Touches().empty());
}

TEST_F(Gestures, TapCountsDoubleTapsAndTheDistanceOfTheSecondTouch)
{
    kit::GameBuilder g;
    const int pad = g.Object("obj_pad");
    Notes(g, pad, {0, 1});
    Start(g);
    g_IsDataVersion2 = true;
    Spawn(pad, 0, 0);
    auto tap = [](int32_t x) {
        Touch(0, true, x, 10);
        std::string said = Step(10000);
        Touch(0, false, x, 10);
        said += Step(10000);
        return said;
    };
    // Tap count on: every tap at once with a growing count, and one double tap.
    std::string said = tap(10) + tap(10) + tap(10);
    said += Step(200000); // the wait runs out
    EXPECT_EQ("0;0;1;0;", said);
    std::vector<double> counts;
    for (const Note& n : s_notes)
        if (n.number == 0) counts.push_back(n.values.at("tapcount"));
    EXPECT_EQ((std::vector<double>{1, 2, 3}), counts);

    // Tap count off: two quick taps are one double tap and no tap; one tap waits for the time.
    g_GestureSettings.tapCount = false;
    s_notes.clear();
    EXPECT_EQ("1;", tap(10) + tap(10) + Step(200000));
    EXPECT_EQ("", tap(10));
    EXPECT_EQ("0;", Step(200000));
    EXPECT_EQ(1.0, Last(0)->values.at("tapcount"));

    // A second touch 0.2 inch (20 pixels at 96 per inch) from the first tap is no double tap.
    g_GestureSettings.tapCount = true;
    s_notes.clear();
    EXPECT_EQ("0;0;", tap(10) + tap(30) + Step(200000) + Step(200000)) << "two taps, no double tap";
}

TEST_F(Gestures, DragsStartAfterTheTimeOrAMoveAndAFastReleaseIsAFlick)
{
    kit::GameBuilder g;
    const int pad = g.Object("obj_pad");
    Notes(g, pad, {2, 3, 4, 5});
    Start(g);
    g_IsDataVersion2 = true;
    Spawn(pad, 0, 0);

    // Held still past the drag time: a drag at the start position.
    Touch(0, true, 20, 20);
    EXPECT_EQ("", Step());
    EXPECT_EQ("", Step(100000));
    EXPECT_EQ("2;", Step(100000));
    EXPECT_EQ(20.0, Last(2)->values.at("rawposX"));
    Touch(0, true, 25, 20);
    EXPECT_EQ("3;", Step());
    EXPECT_EQ(5.0, Last(3)->values.at("rawdiffX"));
    EXPECT_EQ("", Step()) << "no move, no dragging";
    // Released after 5 pixels in 16 ms: 312 pixels per second, 3.25 inches per second.
    Touch(0, true, 30, 20);
    Step();
    Touch(0, false, 30, 20);
    EXPECT_EQ("4;5;", Step());
    EXPECT_EQ(1.0, s_notes[s_notes.size() - 2].values.at("isflick"));
    EXPECT_EQ(21, s_notes[s_notes.size() - 2].keys) << "the 20 keys and isflick";

    // A slow drag started by a move; its release is no flick, and the flick speed setting decides.
    for (float flickSpeed : {2.0f, 0.01f})
    {
        g_GestureSettings.flickSpeed = flickSpeed;
        Step();
        Step(); // the old touch leaves
        s_notes.clear();
        Touch(0, true, 20, 20);
        Step();
        Touch(0, true, 40, 20); // 20 pixels in a frame: above 0.1 inch
        EXPECT_EQ("2;", Step());
        Touch(0, true, 41, 20);
        Step(500000);
        Touch(0, false, 41, 20);
        // 1 pixel in half a second: 2 pixels, about 0.02 inch, per second.
        EXPECT_EQ(flickSpeed < 1.0f ? "4;5;" : "4;", Step(500000)) << flickSpeed;
    }
}

TEST_F(Gestures, PinchesAndRotationsOfTwoTouches)
{
    kit::GameBuilder g;
    const int pad = g.Object("obj_pad");
    Notes(g, pad, {6, 7, 8, 9, 10, 11, 12});
    Start(g);
    g_IsDataVersion2 = true;
    Spawn(pad, 100, 100);

    // Apart along their line: a pinch start, then pinch outs, then both scales 1 at the end.
    Touch(0, true, 120, 130);
    Touch(1, true, 150, 130);
    Step();
    for (int i = 1; i <= 4; ++i)
    {
        Touch(0, true, 120 - 10 * i, 130);
        Touch(1, true, 150 + 10 * i, 130);
        Step();
    }
    const Note* start = Last(6);
    ASSERT_NE(nullptr, start);
    EXPECT_EQ(23, start->keys);
    EXPECT_EQ(0.0, start->values.at("touch1"));
    EXPECT_EQ(1.0, start->values.at("touch2"));
    const Note* out = Last(8);
    ASSERT_NE(nullptr, out);
    EXPECT_GT(out->values.at("relativescale"), 1.0);
    EXPECT_GT(out->values.at("absolutescale"), out->values.at("relativescale"));
    EXPECT_EQ(nullptr, Last(7)) << "never closer";
    Touch(1, false, 190, 130);
    Step();
    const Note* end = Last(9);
    ASSERT_NE(nullptr, end);
    EXPECT_EQ(1.0, end->values.at("relativescale"));
    EXPECT_EQ(1.0, end->values.at("absolutescale"));
    Touch(0, false, 80, 130);
    Step();
    Step();

    // Circling their centre across +y (the vector from the first to the second touch turns
    // through angle 0): a rotation whose changes stay small; a pinch may run on the same touches.
    s_notes.clear();
    const float cx = 130.0f, cy = 130.0f, r = 20.0f;
    auto place = [&](float degrees) {
        const float a = degrees * 0.017453292f;
        // The second touch sits at angle a from +y (towards +x), the first opposite.
        Touch(0, true, int32_t(cx - r * std::sin(a)), int32_t(cy - r * std::cos(a)));
        Touch(1, true, int32_t(cx + r * std::sin(a)), int32_t(cy + r * std::cos(a)));
    };
    for (int step = 0; step <= 20; ++step)
    {
        place(-80.0f + 5.0f * float(step));
        Step(16000);
    }
    ASSERT_NE(nullptr, Last(10)) << "a rotation started";
    double largest = 0;
    for (const Note& n : s_notes)
        if (n.number == 11) largest = std::max(largest, std::fabs(n.values.at("relativeangle")));
    EXPECT_GT(largest, 0.0);
    EXPECT_LT(largest, 20.0) << "no jump of 360 degrees across +y";
    // The same touches pinching apart too.
    for (int i = 1; i <= 3; ++i)
    {
        Touch(0, true, 100 - 12 * i, 130);
        Touch(1, true, 160 + 12 * i, 130);
        Step();
    }
    bool pinchAndRotate = false;
    for (const CGesture* a : Gesture_Running())
        for (const CGesture* b : Gesture_Running())
            pinchAndRotate |= a->kind == 4 && b->kind == 5;
    EXPECT_TRUE(pinchAndRotate);
    Touch(0, false, 0, 0);
    Touch(1, false, 0, 0);
    Step();
    EXPECT_NE(nullptr, Last(12));
    Step();
}

TEST_F(Gestures, ATouchKeepsItsLatest63Samples)
{
    kit::GameBuilder g;
    const int pad = g.Object("obj_pad");
    Notes(g, pad, {0});
    Start(g);
    g_IsDataVersion2 = true;
    for (int i = 0; i < 100; ++i)
    {
        Touch(0, true, i, 0);
        Step();
    }
    ASSERT_EQ(1u, Gesture_Touches().size());
    const GestureTouch* t = Gesture_Touches()[0];
    EXPECT_EQ(63, t->Count());
    EXPECT_EQ(99, t->Latest()->x);
    EXPECT_EQ(98, t->BeforeLatest()->x);
    EXPECT_EQ(0, t->start.x);
    EXPECT_GT(t->Latest()->velX, 0.0f);
}

TEST(GestureSettingsBuiltins, SettersAndGettersRoundTrip)
{
    g_GestureSettings = GestureSettings{};
    const char* const golden[kGestureBuiltinCount] = {
        "gesture_drag_time", "gesture_drag_distance", "gesture_flick_speed", "gesture_double_tap_time",
        "gesture_double_tap_distance", "gesture_pinch_distance", "gesture_pinch_angle_towards",
        "gesture_pinch_angle_away", "gesture_rotate_time", "gesture_rotate_angle", "gesture_tap_count",
        "gesture_get_drag_time", "gesture_get_drag_distance", "gesture_get_flick_speed",
        "gesture_get_double_tap_time", "gesture_get_double_tap_distance", "gesture_get_pinch_distance",
        "gesture_get_pinch_angle_towards", "gesture_get_pinch_angle_away", "gesture_get_rotate_time",
        "gesture_get_rotate_angle", "gesture_get_tap_count"};
    for (int32_t i = 0; i < kGestureBuiltinCount; ++i)
    {
        EXPECT_STREQ(golden[i], g_GestureBuiltins[i].name);
        EXPECT_EQ(i < 11 ? 1 : 0, g_GestureBuiltins[i].argCount) << golden[i];
    }
    // Each setter (row i) against its getter (row 11 + i), with the value given and read back.
    const double given[11] = {0.3, 0.25, 3.5, 0.25, 0.2, 0.15, 30, 60, 0.5, 10, 0};
    for (int32_t i = 0; i < 11; ++i)
    {
        RValue arg;
        SetRealValue(&arg, given[i]);
        RValue ignored;
        SetUndefined(&ignored);
        g_GestureBuiltins[i].function(ignored, nullptr, nullptr, 1, &arg);
        RValue got;
        SetUndefined(&got);
        g_GestureBuiltins[11 + i].function(got, nullptr, nullptr, 0, nullptr);
        EXPECT_NEAR(given[i], got.val, 1e-6) << golden[11 + i];
        // A call without its argument changes nothing.
        g_GestureBuiltins[i].function(ignored, nullptr, nullptr, 0, nullptr);
        g_GestureBuiltins[11 + i].function(got, nullptr, nullptr, 0, nullptr);
        EXPECT_NEAR(given[i], got.val, 1e-6) << golden[i] << " without an argument";
    }
    EXPECT_EQ(250000, g_GestureSettings.doubleTapTime);
    g_GestureSettings = GestureSettings{};
}
} // namespace
