// Input events to instances, in process: a kit game is loaded and started, input is handed to the
// X11 side as the event pump would, and frames are run by hand; the order of what the events
// write is checked.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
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
#include "Linux/LoomcraftM.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Game.h"

namespace
{
// Event types as Says hands them to the game builder. For the three key types the subtype is a key
// code, with 0 and 1 kept for the "no key" and "any key" forms; for the mouse type it selects the
// button, enter, leave or wheel event.
constexpr int kKeyboard = 5, kMouse = 6, kKeyPress = 9, kKeyRelease = 10;

// A built-in of the tests: creates an instance of object 1 at (0, 0).
void F_TestSpawnOne(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    Run_CreateInstance(1, 0.0f, 0.0f);
}

// Each test defines objects whose events print through Says, calls Start, then Spawn, feeds input
// and compares the string from Frame. Start must come before Spawn, because Start makes the sprite
// that Spawn assigns. The engine state is global, so SetUp and TearDown both clear it, and the
// window size and data version are saved and put back.
class InputEvents : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        static bool registered = false;
        // The static flag lives as long as the process while the fixture is rebuilt for each test,
        // so the built-in is registered once however many tests run.
        if (!registered) BuiltinRegistry_Add("test_spawn_one", F_TestSpawnOne, 0, 0);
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
        memset(&g_X11InputState, 0, sizeof g_X11InputState);
        X11_ResetInput();
        IO_Init();
        g_MouseX = g_MouseY = 0;
    }
    void TearDown() override
    {
        // The game ends first, while its room, instances and objects still exist; the frees that
        // follow take those away. If loading failed in Start, m_started is still false and there
        // is no game to end.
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
        g_MouseX = g_MouseY = 0;
    }

    void Start(kit::GameBuilder& game)
    {
        // A game without a name has no save folder: loading it (the gamepad layer looks for its
        // mapping file there) leaves the working directory the save area of the later tests.
        game.setup.general.gameName = "";
        kit::RoomInfo room;
        room.name = "room_input";
        game.Room(room);
        // Kept in a member, so the bytes handed over by pointer stay valid until the test is
        // finished.
        image = game.Build();
        kit::StdoutCapture capture;
        ASSERT_TRUE(GameData_Prescan(image.data(), uint32_t(image.size())));
        ASSERT_EQ(GameData_ProcessChunks(image.data(), uint32_t(image.size())), GameDataResult::Ok);
        Run_ResetGameState();
        Run_StartGame();
        m_started = true;
        capture.Text();
        // The window spans the room one to one.
        g_ClientWidth = g_CurrentRoom->m_width;
        g_ClientHeight = g_CurrentRoom->m_height;
        // Four bytes for each of 256 pixels, 1024 in all, every one 0xFF, so the sprite has no
        // transparent pixel and the mouse can hit it anywhere in its square.
        std::vector<uint8_t> rgba(16 * 16 * 4, 0xFF);
        m_sprite = Sprite_CreateEmpty();
        Sprite_Data(m_sprite)->LoadFromPixels(rgba.data(), 16, 16, 1, false, true, false, 0, 0, true);
        IO_Update(); // the X11 side's first update
    }
    // An instance with the 16 x 16 sprite.
    CInstance* Spawn(int32_t object, float x, float y)
    {
        // Whatever the creation prints is caught and dropped here, so it can't turn up in the next
        // Frame.
        kit::StdoutCapture capture;
        CInstance* inst = Run_CreateInstance(object, x, y);
        inst->SetSpriteIndex(m_sprite);
        capture.Text();
        return inst;
    }
    // One frame's update; what the events wrote, each line followed by ";".
    std::string Frame()
    {
        // Only lines starting with "@", the mark Says puts before a label, are kept, so other
        // engine output can't upset a comparison. Example: "@key 65\nnoise\n@press 65\n" gives
        // "key 65;press 65;".
        kit::StdoutCapture capture;
        Run_UpdateFrame();
        const std::string text = capture.Text();
        std::string said;
        size_t at = 0;
        while (at < text.size())
        {
            size_t end = text.find('\n', at);
            // A last line without a newline ends at the end of the text; "at" then lands one past
            // the size and the loop stops.
            if (end == std::string::npos) end = text.size();
            if (text[at] == '@') said += text.substr(at + 1, end - at - 1) + ";";
            at = end + 1;
        }
        return said;
    }
    // The object's event (type, subtype) writes "<label>".
    static void Says(kit::GameBuilder& g, int object, int type, int subtype, const std::string& label)
    {
        // Object, type and subtype make the code name distinct for each event, such as "o0_9_65".
        g.Event(object, type, subtype,
                g.Say("o" + std::to_string(object) + "_" + std::to_string(type) + "_" + std::to_string(subtype),
                      {"@" + label}));
    }

    kit::Bytes image;
    int32_t m_sprite = -1;
    bool m_started = false;
    int m_clientW = 0, m_clientH = 0;
    bool m_version2 = false;
};

TEST_F(InputEvents, KeysRaiseTheirEventsThenTheAnyAndNoKeyForms)
{
    kit::GameBuilder g;
    const int a = g.Object("obj_keys");
    // Key 7 has handlers too, so the later silence for it shows that the dispatch skips it, not
    // that nobody listens.
    for (int key : {65, 66, 7})
    {
        Says(g, a, kKeyboard, key, "key " + std::to_string(key));
        Says(g, a, kKeyPress, key, "press " + std::to_string(key));
        Says(g, a, kKeyRelease, key, "release " + std::to_string(key));
    }
    const char* forms[] = {"none", "any"};
    for (int sub : {0, 1})
    {
        Says(g, a, kKeyboard, sub, std::string("key ") + forms[sub]);
        Says(g, a, kKeyPress, sub, std::string("press ") + forms[sub]);
        Says(g, a, kKeyRelease, sub, std::string("release ") + forms[sub]);
    }
    Start(g);
    Spawn(a, 500, 400);

    EXPECT_EQ("key none;press none;release none;", Frame());
    X11_OnKeyDown(XK_b, 0, 'b');
    X11_OnKeyDown(XK_a, 0, 'a');
    // B went down first, yet 65 comes before 66: keys are walked by code, and each key's events
    // are raised together. The any and no-key forms follow once, after all the keys.
    EXPECT_EQ("key 65;press 65;key 66;press 66;key any;press any;release none;", Frame());
    X11_OnKeyUp(XK_b, 0, 'b');
    // A is still held, so the held form is "any"; nothing was newly pressed, so the press form is
    // "none".
    EXPECT_EQ("key 65;release 66;key any;press none;release any;", Frame());
    X11_OnKeyUp(XK_a, 0, 'a');
    EXPECT_EQ("release 65;key none;press none;release any;", Frame());
    // Keys 0 to 7 raise nothing of their own, nor the any-key forms.
    X11_SimulateKey(7, true);
    // Down, up and down again gives key 7 a press, a release and a held state within the same
    // frame, so all three kinds are tried at once.
    X11_SimulateKey(7, false);
    X11_SimulateKey(7, true);
    EXPECT_EQ("key none;press none;release none;", Frame());
    // A tap between two frames: pressed and released in one frame, never held.
    X11_SimulateKey(7, false);
    X11_OnKeyDown(XK_a, 0, 'a');
    X11_OnKeyUp(XK_a, 0, 'a');
    // The held event is raised along with the press, even though the key is already up when the
    // frame runs.
    EXPECT_EQ("key 65;press 65;release 65;key any;press any;release any;", Frame());
    // The carry flags join the any-key forms.
    g_IOState.anyKeyHeld = 1;
    // The flag changes only the held form; press and release still report "none".
    EXPECT_EQ("key any;press none;release none;", Frame());
    g_IOState.anyKeyHeld = 0;
}

TEST_F(InputEvents, KeysAbove128RaiseTheirEventsUpTo255)
{
    kit::GameBuilder g;
    const int a = g.Object("obj_high_keys");
    // No handlers for subtypes 0 and 1 here, so the output holds key events alone. 128 and 223 are
    // never pressed and must stay silent.
    for (int key : {128, 129, 160, 161, 188, 223, 255})
    {
        Says(g, a, kKeyboard, key, "key " + std::to_string(key));
        Says(g, a, kKeyPress, key, "press " + std::to_string(key));
        Says(g, a, kKeyRelease, key, "release " + std::to_string(key));
    }
    Start(g);
    Spawn(a, 500, 400);

    X11_OnKeyDown(XK_F12, 0, 0);
    X11_OnKeyDown(XK_Shift_R, 0, 0);
    X11_OnKeyDown(XK_comma, 0, ',');
    EXPECT_EQ("key 129;press 129;key 161;press 161;key 188;press 188;", Frame());
    X11_OnKeyUp(XK_Shift_R, 0, 0);
    X11_OnKeyDown(XK_Shift_L, 0, 0);
    // The release of 161 falls between the events of 160 and 188, which shows one pass over the
    // key codes rather than one pass per kind of event.
    EXPECT_EQ("key 129;key 160;press 160;release 161;key 188;", Frame());
    X11_OnKeyUp(XK_F12, 0, 0);
    X11_OnKeyUp(XK_Shift_L, 0, 0);
    X11_OnKeyUp(XK_comma, 0, ',');
    EXPECT_EQ("release 129;release 160;release 188;", Frame());
    // The last key code, only a simulated key or the key map reaches.
    X11_SimulateKey(255, true);
    EXPECT_EQ("key 255;press 255;", Frame());
    X11_SimulateKey(255, false);
    EXPECT_EQ("release 255;", Frame());
}

TEST_F(InputEvents, InstancesMadeInTheDispatchAndDeactivatedOnesAreSkipped)
{
    kit::GameBuilder g;
    const int a = g.Object("obj_maker");
    // Must be the second object defined, since F_TestSpawnOne creates object 1 by number.
    const int b = g.Object("obj_made");
    // The call takes no arguments, and popz drops its result from the stack.
    g.Event(a, kKeyboard, 65, g.Say("maker_key", {"@maker"}, "call.i test_spawn_one 0\npopz.v\n"));
    Says(g, b, kKeyboard, 65, "made");
    Start(g);
    CInstance* maker = Spawn(a, 0, 0);
    X11_OnKeyDown(XK_a, 0, 'a');
    EXPECT_EQ("maker;", Frame()) << "the instance made by the event waits for the next dispatch";
    // The key is still held, so the maker fires again and makes a second instance, while only the
    // first one answers. That is why the next frame says "made" twice.
    EXPECT_EQ("maker;made;", Frame());
    maker->m_instFlags |= IF_DEACTIVATED;
    EXPECT_EQ("made;made;", Frame()) << "two made, the deactivated maker silent";
    maker->m_instFlags &= ~IF_DEACTIVATED;
}

TEST_F(InputEvents, MouseButtonsInTheOrderOfEachDataVersion)
{
    kit::GameBuilder g;
    const int over = g.Object("obj_over");
    const int away = g.Object("obj_away");
    for (int object : {over, away})
    {
        const std::string name = object == over ? "over " : "away ";
        // Subtypes 0 to 9 go only to the instance under the mouse; 12, 13 and those from 50 up
        // reach both instances. Numbers left out, such as 54, have no handler, so the right
        // button's press shows no such line.
        for (int sub : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 50, 51, 52, 53, 56, 60, 61})
            Says(g, object, kMouse, sub, name + std::to_string(sub));
    }
    Start(g);
    Spawn(over, 0, 0);
    Spawn(away, 200, 200);
    g_MouseX = 5;
    g_MouseY = 5;

    // The first evaluation: enter where the mouse is, leave where it is not.
    EXPECT_EQ("over 3;over 10;away 11;", Frame());
    // Enter and leave are raised on a change only; subtype 3 repeats while the mouse rests on the
    // instance with no button down.
    EXPECT_EQ("over 3;", Frame());

    g_IsDataVersion2 = false;
    X11_OnButtonDown(1);
    EXPECT_EQ("over 0;over 50;away 50;over 4;over 12;away 12;over 53;away 53;", Frame()) << "held, then pressed";
    EXPECT_EQ("over 0;over 50;away 50;", Frame());
    X11_OnButtonUp(1);
    EXPECT_EQ("over 3;over 7;over 13;away 13;over 56;away 56;", Frame());

    g_IsDataVersion2 = true;
    X11_OnButtonDown(1);
    EXPECT_EQ("over 4;over 12;away 12;over 53;away 53;over 0;over 50;away 50;", Frame()) << "pressed, then held";
    X11_OnButtonUp(1);
    // Uses up the release, so that the next check starts with no button event pending.
    Frame();

    // The right and middle buttons; the side buttons and the wheel.
    X11_OnButtonDown(X11_MapButton(3));
    EXPECT_EQ("over 5;over 12;away 12;over 1;over 51;away 51;", Frame());
    X11_OnButtonUp(X11_MapButton(3));
    X11_OnButtonDown(X11_MapButton(2));
    // The right button's release, 8 and 13, lands in the same frame as the middle button's press
    // and comes after the pressed and held events.
    EXPECT_EQ("over 6;over 12;away 12;over 2;over 52;away 52;over 8;over 13;away 13;", Frame());
    X11_OnButtonUp(X11_MapButton(2));
    Frame();
    X11_OnButtonDown(X11_MapButton(8));
    X11_OnButtonDown(X11_MapButton(9));
    EXPECT_EQ("over 3;", Frame()) << "buttons 4 and 5 raise nothing";
    X11_OnButtonUp(X11_MapButton(8));
    X11_OnButtonUp(X11_MapButton(9));
    // Given without X11_MapButton, 4 and 5 are the wheel's two directions, unlike the side buttons
    // 8 and 9 mapped above. They need no release and leave subtype 3 in place.
    X11_OnButtonDown(4);
    X11_OnButtonDown(5);
    EXPECT_EQ("over 3;over 60;away 60;over 61;away 61;", Frame());

    // The mouse moves from one instance to the other.
    g_MouseX = 205;
    g_MouseY = 205;
    // "over" was created first but its leave comes last: the order follows the event number, not
    // the instance.
    EXPECT_EQ("away 3;away 10;over 11;", Frame());
    EXPECT_EQ("away 3;", Frame());
}

TEST_F(InputEvents, AnInstanceMadeUnderARestingMouseEntersInItsFirstFrame)
{
    kit::GameBuilder g;
    const int object = g.Object("obj_late");
    Says(g, object, kMouse, 10, "enter");
    Says(g, object, kMouse, 11, "leave");
    Start(g);
    g_MouseX = g_MouseY = 30;
    EXPECT_EQ("", Frame());
    // The sprite covers 25 to 40 on both axes, so the mouse at 30 is inside; the instance at 100
    // is clear of it and gets a leave though the mouse was never on it.
    Spawn(object, 25, 25);
    Spawn(object, 100, 100);
    EXPECT_EQ("enter;leave;", Frame());
    EXPECT_EQ("", Frame());
}
} // namespace
