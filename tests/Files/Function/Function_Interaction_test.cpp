// The interaction built-ins: their table's order, the keyboard and mouse checks on a started game
// whose input is handed to the X11 side as the event pump would, the clears and maps, and the
// dialog rows as they answer while no dialog window exists.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <X11/keysym.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_GameInfo.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Score.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Linux/LoomcraftM.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Game.h"
#include "kit/Kit_Values.h"

namespace
{
// Event type under which AsynchronousDialogsCompleteAsCancelledInTheNextFrame files its handler,
// together with subtype 63.
constexpr int kOther = 7;

// The table is pinned row by row, then the registry built from it is compared under both data
// versions. Position matters as well as presence: leaving out the on-screen keyboard rows moves
// each later built-in down by that many indices.
TEST(InteractionRegistration, TheTableKeepsItsOrderAndTheOnScreenKeyboardNeedsDataVersion2)
{
    const char* const golden[kInteractionBuiltinCount] = {
        "show_message", "show_question", "show_message_async", "show_question_async", "show_error", "show_info",
        "load_info", "highscore_clear", "highscore_add", "highscore_value", "highscore_name", "draw_highscore",
        "get_integer", "get_integer_async", "get_string", "get_string_async", "get_login_async",
        "get_open_filename", "get_save_filename", "get_open_filename_ext", "get_save_filename_ext",
        "keyboard_get_numlock", "keyboard_set_numlock", "keyboard_key_press", "keyboard_key_release",
        "keyboard_set_map", "keyboard_get_map", "keyboard_unset_map", "keyboard_check", "keyboard_check_pressed",
        "keyboard_check_released", "keyboard_check_direct", "mouse_check_button", "mouse_check_button_pressed",
        "mouse_check_button_released", "mouse_wheel_up", "mouse_wheel_down", "keyboard_virtual_show",
        "keyboard_virtual_hide", "keyboard_virtual_status", "keyboard_virtual_height", "keyboard_clear",
        "mouse_clear", "io_clear", "device_mouse_dbclick_enable", "browser_input_capture"};
    // Runs parallel to the names above, so a new row needs an entry at the same place in both
    // lists. For example, row 4 is show_error with 2 arguments and row 11 is draw_highscore with
    // 4.
    const int32_t counts[kInteractionBuiltinCount] = {1, 1, 1, 1, 2, 0, 1, 0, 2, 1, 1, 4, 2, 2, 2, 2,
                                                      2, 2, 2, 4, 4, 0, 1, 1, 1, 2, 1, 0, 1, 1, 1, 1,
                                                      1, 1, 1, 0, 0, 4, 0, 0, 0, 1, 1, 0, 0, 1};
    for (int32_t i = 0; i < kInteractionBuiltinCount; ++i)
    {
        EXPECT_STREQ(golden[i], g_InteractionBuiltins[i].name) << "row " << i;
        EXPECT_EQ(counts[i], g_InteractionBuiltins[i].argCount) << golden[i];
        EXPECT_NE(nullptr, g_InteractionBuiltins[i].function) << golden[i];
    }

    // The data version is a process-wide flag, so it is saved here and put back at the end for the
    // tests that follow.
    const bool version2 = g_IsDataVersion2;
    for (bool v2 : {false, true})
    {
        g_IsDataVersion2 = v2;
        // Emptied before each registration so that the built-ins land from index 0 and the count
        // checked below belongs to this pass alone.
        BuiltinRegistry_Free();
        Interaction_RegisterBuiltins();
        std::vector<std::string> expected;
        for (int32_t i = 0; i < kInteractionBuiltinCount; ++i)
            if (v2 || i < kInteractionVirtualKeyboardFirstRow ||
                i >= kInteractionVirtualKeyboardFirstRow + kInteractionVirtualKeyboardRowCount)
                expected.push_back(golden[i]);
        // The gesture group follows, in data version 2 only.
        if (v2)
            for (const char* name :
                 {"gesture_drag_time", "gesture_drag_distance", "gesture_flick_speed", "gesture_double_tap_time",
                  "gesture_double_tap_distance", "gesture_pinch_distance", "gesture_pinch_angle_towards",
                  "gesture_pinch_angle_away", "gesture_rotate_time", "gesture_rotate_angle", "gesture_tap_count",
                  "gesture_get_drag_time", "gesture_get_drag_distance", "gesture_get_flick_speed",
                  "gesture_get_double_tap_time", "gesture_get_double_tap_distance", "gesture_get_pinch_distance",
                  "gesture_get_pinch_angle_towards", "gesture_get_pinch_angle_away", "gesture_get_rotate_time",
                  "gesture_get_rotate_angle", "gesture_get_tap_count"})
                expected.push_back(name);
        // This must be an ASSERT: the loop below runs to the registry's count and indexes the
        // expected list with it, so a longer registry would read past the vector's end.
        ASSERT_EQ(int32_t(expected.size()), g_BuiltinFunctionCount) << "data version 2: " << v2;
        for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
            EXPECT_EQ(expected[size_t(i)], g_BuiltinFunctions[i].name) << i;
    }
    g_IsDataVersion2 = version2;
    BuiltinRegistry_Free();
}

TEST(InteractionRegistration, TheDialogCaptionIsTheDisplayNameElseTheDefault)
{
    // Both cases set the display name first and register afterwards, so the caption asked for
    // belongs to the name in force at that registration.
    GameHeader_Reset();
    char* saved = g_GameHeader.displayName;
    g_GameHeader.displayName = nullptr;
    Interaction_RegisterBuiltins();
    EXPECT_STREQ("Made with Loomcraft: Vantry", Interaction_DialogCaption());
    char name[] = "Space Rocks";
    g_GameHeader.displayName = name;
    BuiltinRegistry_Free();
    Interaction_RegisterBuiltins();
    EXPECT_STREQ("Space Rocks", Interaction_DialogCaption());
    // The header only borrows the local array, so the saved pointer goes back before
    // GameHeader_Reset sees the header and before the array leaves scope.
    g_GameHeader.displayName = saved;
    GameHeader_Reset();
    BuiltinRegistry_Free();
}

// One call of a registered built-in, its arguments on a block of exactly their number, so that a
// read past the count is a sanitizer report.
struct Answer
{
    bool raised = false;
    std::string error;
    uint32_t kind = VALUE_UNSET;
    // NaN compares unequal to every number, so an Answer returned before the call was made cannot
    // pass for a correct result.
    double real = NAN;
    std::string text;
};

// Finds the built-in by name, calls it directly and turns the outcome, an exception included, into
// a plain Answer that owns its text. The arguments are used up: they are dropped after the call,
// so a kit::Str handed in must not be used again by the caller.
Answer Ask(const char* name, std::vector<RValue> given)
{
    Answer out;
    int32_t index = -1;
    const char* found = nullptr;
    TRoutine fn = nullptr;
    int32_t registered = 0;
    EXPECT_TRUE(BuiltinRegistry_Find(name, &index)) << name;
    if (index < 0) return out;
    BuiltinRegistry_Get(index, &found, &fn, &registered);
    // With no arguments the block still has room for one value, since malloc of zero bytes may
    // return null. The call is then given args + 1, the end of the block, so that even a read of
    // the first argument is out of bounds.
    RValue* args = static_cast<RValue*>(malloc(sizeof(RValue) * (given.empty() ? 1 : given.size())));
    for (size_t i = 0; i < given.size(); ++i)
        args[i] = given[i];
    RValue result;
    // Preset to undefined, so that a built-in which stores nothing is seen as VALUE_UNDEFINED, the
    // kind that Do expects.
    SetUndefined(&result);
    g_CurrentBuiltinName = name;
    try
    {
        fn(result, nullptr, nullptr, int32_t(given.size()), given.empty() ? args + 1 : args);
    }
    catch (const ZVLCXException& e)
    {
        out.raised = true;
        out.error = e.Text();
    }
    // The catch falls through to here, so the name is cleared after a raised error as well as
    // after a normal return.
    g_CurrentBuiltinName = nullptr;
    // The mask strips the flag bits from the kind word, leaving a plain kind for the tests to
    // compare.
    out.kind = result.kind & KIND_MASK;
    out.real = result.val;
    if (out.kind == VALUE_STRING) out.text = result.pRefString != nullptr ? result.pRefString->Get() : "";
    // Released only after the text has been copied out above, because the string goes with the
    // result.
    FreeValue(&result);
    ScratchReset();
    for (RValue& v : given)
        kit::Drop(&v);
    free(args);
    return out;
}

// The kind must be exactly VALUE_REAL: a built-in that answers with an int32 or a bool fails here
// even when its number is right.
double Real(const char* name, std::vector<RValue> given = {})
{
    const Answer a = Ask(name, std::move(given));
    EXPECT_FALSE(a.raised) << name << ": " << a.error;
    EXPECT_EQ(uint32_t(VALUE_REAL), a.kind) << name;
    return a.real;
}

// A built-in that sets no result.
void Do(const char* name, std::vector<RValue> given = {})
{
    const Answer a = Ask(name, std::move(given));
    EXPECT_FALSE(a.raised) << name << ": " << a.error;
    EXPECT_EQ(uint32_t(VALUE_UNDEFINED), a.kind) << name;
}

// A built-in of the tests: writes the asynchronous event's map, "@key value" for each key asked
// about ("-" for a key the map lacks).
void F_TestReportAsync(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    // Without a current map the pointer is null and each key is written as "-", so a handler run
    // outside an asynchronous event still gives readable output.
    const CDS_Map* map = g_DsMaps.Get(Async_CurrentMapId());
    std::string text;
    for (const char* key : {"id", "status", "result", "value", "username", "password"})
    {
        RValue k = kit::Str(key);
        const DsMapEntry* e = map != nullptr ? map->Find(&k) : nullptr;
        kit::Drop(&k);
        std::string value = "-";
        // Strings are quoted so that an empty one, written '', can be told from a missing key,
        // written -, and from a number.
        if (e != nullptr && (e->value.kind & KIND_MASK) == VALUE_STRING)
            value = "'" + std::string(e->value.pRefString != nullptr ? e->value.pRefString->Get() : "") + "'";
        else if (e != nullptr)
            value = std::to_string(int64_t(e->value.val));
        // The leading "@" is what Interaction::Frame filters on, so these lines survive while the
        // rest of the game's output is dropped.
        text += std::string("@") + key + " " + value + "\n";
    }
    fputs(text.c_str(), stdout);
}

// A started kit game: input goes to the X11 side as the pump hands it over, frames run whole.
class Interaction : public ::testing::Test
{
  protected:
    // Brings the process back to a state without a game, since the game, the input and the
    // registries live in globals that an earlier test may have changed. The reporting built-in is
    // added on the first call only; the static flag outlives the fixture object.
    void SetUp() override
    {
        static bool registered = false;
        if (!registered) BuiltinRegistry_Add("test_report_async", F_TestReportAsync, 0, 0);
        registered = true;
        GameData_Free();
        GameHeader_Reset();
        GameData_SetFileName("kit.unx");
        Object_InitRegistry();
        RoomChangeCode = -1;
        IO_Shutdown();
        // The X11 state is wiped between IO_Shutdown and IO_Init, so that a key or button still
        // held at the end of another test is not picked up when input starts again.
        memset(&g_X11InputState, 0, sizeof g_X11InputState);
        X11_ResetInput();
        IO_Init();
        g_MouseX = g_MouseY = 0;
    }
    void TearDown() override
    {
        // Run_EndGame is called only if Start got as far as starting the game. The rest goes from
        // users to what they use: instances, rooms, event lists, objects, then code; the global
        // object is released before the final collection.
        if (m_started) Run_EndGame();
        Run_FreeCarriedInstances();
        Room_FreeAll();
        Object_FreeEventLists();
        InstanceIdMap_Free();
        Object_FreeAll();
        CodeList_Free();
        GameData_Free();
        GameHeader_Reset();
        GC_ReleaseGlobalObject();
        GC_CollectAll();
        RoomChangeCode = -1;
        g_PerformEventDepth = 0;
        IO_Shutdown();
        g_MouseX = g_MouseY = 0;
    }

    // Builds a one-room game holding the objects in m_placed, loads it and runs one frame, so that
    // a test begins on a running room. A failed ASSERT only returns from this helper, and
    // m_started then stays false, which keeps TearDown from ending a game that never began.
    void Start(kit::GameBuilder& game)
    {
        kit::RoomInfo room;
        room.name = "room_checks";
        const int r = game.Room(room);
        for (int object : m_placed)
            game.Place(r, object);
        // Kept in a member rather than a local, so the bytes outlive this function and last as
        // long as the game loaded from them.
        m_image = game.Build();
        kit::StdoutCapture capture;
        ASSERT_TRUE(GameData_Prescan(m_image.data(), uint32_t(m_image.size())));
        ASSERT_EQ(GameData_ProcessChunks(m_image.data(), uint32_t(m_image.size())), GameDataResult::Ok);
        Run_ResetGameState();
        Run_StartGame();
        m_started = true;
        // Takes the loading and start-up output and throws it away, before Frame opens a capture
        // of its own.
        capture.Text();
        Frame();
    }
    void Start()
    {
        kit::GameBuilder g;
        Start(g);
    }
    // One frame; the lines the game wrote that start with "@".
    std::string Frame()
    {
        kit::StdoutCapture capture;
        Run_UpdateFrame();
        const std::string text = capture.Text();
        std::string said;
        size_t at = 0;
        while (at < text.size())
        {
            // A last line without a newline ends at the end of the text. For "x\n@id 3\n" the
            // first line is skipped, the second starts at 2 and ends at 7, and "@id 3\n" is
            // returned; the next start, 8, is the text's size and ends the loop.
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            if (text[at] == '@') said += text.substr(at, end - at) + "\n";
            at = end + 1;
        }
        return said;
    }

    // Object indices to place in the room; fill it before calling Start, which reads it once.
    std::vector<int> m_placed;
    kit::Bytes m_image;
    bool m_started = false;
};

// What the checks answer after each frame of injected input.
struct Probe
{
    const char* name;
    double code; // NAN: the built-in takes no argument
    double expected;
};

// Collects the mismatches in one string, so that a single EXPECT against "" shows each wrong
// answer of a frame and not just the first. A keyboard_check of 65 that gives 0 where 1 was
// expected adds "keyboard_check(65) = 0.000000; ".
std::string Failures(const std::vector<Probe>& probes)
{
    std::string failed;
    for (const Probe& p : probes)
    {
        // NaN is not equal to itself, so the no-argument mark has to be tested with isnan and not
        // with ==.
        const double got = std::isnan(p.code) ? Real(p.name) : Real(p.name, {kit::Real(p.code)});
        if (got != p.expected)
            failed += std::string(p.name) + "(" + (std::isnan(p.code) ? "" : std::to_string(int(p.code))) +
                      ") = " + std::to_string(got) + "; ";
    }
    return failed;
}

// The rows are one continuous session: what is held carries over from row to row, so a row cannot
// be moved, added or removed without going through those after it. For keys, code 1 means any key
// and 0 means no key; for buttons, -1 means any and 0 none, while 1 is an ordinary button. Codes
// out of range, such as 300 or -5, answer 0.
TEST_F(Interaction, TheChecksFrameByFrameAsOneTable)
{
    Start();
    const double none = NAN;
    // X11 button numbers differ from those the built-ins use: X11 button 9 arrives as button 5,
    // while X11 buttons 4 and 5 are the wheel. A wheel turn lasts one frame and needs no matching
    // release, which is why the "rests" row injects nothing.
    const struct
    {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything and must
        // work through the X11 entry points alone.
        void (*inject)();
        std::vector<Probe> probes;
    } frames[] = {
        {"nothing held", [] {},
         {{"keyboard_check", 0, 1}, {"keyboard_check", 1, 0}, {"keyboard_check", 65, 0}, {"keyboard_check", 300, 0},
          {"keyboard_check", -5, 0}, {"keyboard_check_pressed", 0, 1}, {"keyboard_check_pressed", 1, 0},
          {"keyboard_check_released", 0, 1}, {"keyboard_check_released", 1, 0}, {"mouse_check_button", 0, 1},
          {"mouse_check_button", -1, 0}, {"mouse_check_button_pressed", 0, 1}, {"mouse_wheel_up", none, 0},
          {"mouse_wheel_down", none, 0}}},
        {"A goes down", [] { X11_OnKeyDown(XK_a, 0, 'a'); },
         {{"keyboard_check", 65, 1}, {"keyboard_check", 1, 1}, {"keyboard_check", 0, 0},
          {"keyboard_check_direct", 65, 1}, {"keyboard_check_pressed", 65, 1}, {"keyboard_check_pressed", 1, 1},
          {"keyboard_check_pressed", 0, 0}, {"keyboard_check_released", 65, 0}, {"keyboard_check", 300, 0},
          {"keyboard_check", -5, 0}, {"keyboard_check_pressed", -5, 0}, {"keyboard_check_released", 256, 0}}},
        {"A held", [] {},
         {{"keyboard_check", 65, 1}, {"keyboard_check_pressed", 65, 0}, {"keyboard_check_pressed", 0, 1},
          {"keyboard_check_released", 65, 0}}},
        {"A goes up", [] { X11_OnKeyUp(XK_a, 0, 'a'); },
         {{"keyboard_check", 65, 0}, {"keyboard_check", 0, 1}, {"keyboard_check_released", 65, 1},
          {"keyboard_check_released", 1, 1}, {"keyboard_check_released", 0, 0}}},
        {"A stays up", [] {}, {{"keyboard_check_released", 65, 0}, {"keyboard_check_released", 0, 1}}},
        {"side button 5 goes down", [] { X11_OnButtonDown(9); },
         {{"mouse_check_button", 5, 1}, {"mouse_check_button", -1, 1}, {"mouse_check_button", 0, 0},
          {"mouse_check_button_pressed", 5, 1}, {"mouse_check_button_pressed", -1, 1},
          {"mouse_check_button", 1, 0}, {"mouse_check_button", 6, 0}, {"mouse_check_button", -2, 0}}},
        {"button 5 held", [] {},
         {{"mouse_check_button", 5, 1}, {"mouse_check_button_pressed", 5, 0}, {"mouse_check_button_pressed", 0, 1}}},
        {"button 5 goes up", [] { X11_OnButtonUp(9); },
         {{"mouse_check_button", 5, 0}, {"mouse_check_button", 0, 1}, {"mouse_check_button_released", 5, 1},
          {"mouse_check_button_released", -1, 1}}},
        {"the wheel turns up", [] { X11_OnButtonDown(4); },
         {{"mouse_wheel_up", none, 1}, {"mouse_wheel_down", none, 0}, {"mouse_check_button", 0, 1}}},
        {"then down", [] { X11_OnButtonDown(5); }, {{"mouse_wheel_up", none, 0}, {"mouse_wheel_down", none, 1}}},
        {"and rests", [] {}, {{"mouse_wheel_up", none, 0}, {"mouse_wheel_down", none, 0}}},
    };
    for (const auto& f : frames)
    {
        // The event is injected before the frame runs, because the checks answer from the state
        // that the frame takes over; asked in between, they would still describe the previous
        // frame.
        f.inject();
        Frame();
        EXPECT_EQ("", Failures(f.probes)) << f.what;
    }
}

// Simulated input passes through the same frame step as real input, and the key map is applied on
// the way in. The order of mapping, key event and frame is therefore what this test is about.
TEST_F(Interaction, ASimulatedKeyTypesAndPressesThroughTheKeyMap)
{
    Start();
    Do("keyboard_key_press", {kit::Real(65)});
    EXPECT_EQ(0.0, Real("keyboard_check", {kit::Real(65)})) << "seen from the next frame on";
    Frame();
    EXPECT_EQ("", Failures({{"keyboard_check_pressed", 65, 1}, {"keyboard_check", 65, 1}}));
    // The simulated press also types: code 65 adds its letter to the keyboard string, just as a
    // key event from the window would.
    EXPECT_STREQ("A", IO_GetKeyboardString());
    Do("keyboard_key_release", {kit::Real(65)});
    Frame();
    EXPECT_EQ("", Failures({{"keyboard_check_released", 65, 1}, {"keyboard_check", 65, 0}}));

    // B is mapped onto A: typed or simulated, it arrives as A.
    Do("keyboard_set_map", {kit::Real(66), kit::Real(65)});
    EXPECT_EQ(65.0, Real("keyboard_get_map", {kit::Real(66)}));
    // A code outside the key range is handed back unchanged instead of being looked up.
    EXPECT_EQ(-1.0, Real("keyboard_get_map", {kit::Real(-1)}));
    X11_OnKeyDown(XK_b, 0, 'b');
    Frame();
    EXPECT_EQ("", Failures({{"keyboard_check", 65, 1}, {"keyboard_check", 66, 0}}));
    // B goes up while the map still stands, and the map is removed before the frame runs. The
    // release is nevertheless expected on 65 below, since the key was translated when the event
    // came in and not when the frame read it.
    X11_OnKeyUp(XK_b, 0, 'b');
    Do("keyboard_unset_map");
    // Unsetting restores the identity, so 66 maps to itself again.
    EXPECT_EQ(66.0, Real("keyboard_get_map", {kit::Real(66)}));
    Frame();
    EXPECT_EQ("", Failures({{"keyboard_check_released", 65, 1}}));
}

// Each clear is checked twice, at once and after another frame. The first check shows that the
// visible state changed; the second shows that the held state behind it did too, as otherwise the
// next frame would bring the key or button back.
TEST_F(Interaction, TheClearsForgetWhatTheyNameAndNothingElse)
{
    Start();
    X11_OnKeyDown(XK_a, 0, 'a');
    X11_OnKeyDown(XK_b, 0, 'b');
    X11_OnButtonDown(1);
    X11_OnButtonDown(8); // side button 4
    Frame();
    Do("keyboard_clear", {kit::Real(65)});
    // Codes outside the key range, 300 and -1, clear nothing: B must still be held afterwards.
    Do("keyboard_clear", {kit::Real(300)});
    Do("keyboard_clear", {kit::Real(-1)});
    EXPECT_EQ("", Failures({{"keyboard_check", 65, 0}, {"keyboard_check", 66, 1}}));
    Frame();
    EXPECT_EQ("", Failures({{"keyboard_check", 65, 0}, {"keyboard_check", 66, 1}})) << "the X11 side forgot it too";

    // Buttons other than -1 and 1 to 5 clear nothing.
    for (double b : {-2.0, 0.0, 6.0, 1e9})
        Do("mouse_clear", {kit::Real(b)});
    EXPECT_EQ("", Failures({{"mouse_check_button", 1, 1}, {"mouse_check_button", 4, 1}}));
    Do("mouse_clear", {kit::Real(4)});
    EXPECT_EQ("", Failures({{"mouse_check_button", 1, 1}, {"mouse_check_button", 4, 0}}));
    // Button 4 was just cleared, so it is pressed again to give -1 more than one held button to
    // clear. Key B stays down, which shows that mouse_clear leaves the keyboard alone.
    X11_OnButtonDown(8);
    Frame();
    Do("mouse_clear", {kit::Real(-1)});
    EXPECT_EQ("", Failures({{"mouse_check_button", -1, 0}, {"mouse_check_button", 0, 1}, {"keyboard_check", 66, 1}}));
    Frame();
    EXPECT_EQ("", Failures({{"mouse_check_button", -1, 0}}));

    // io_clear: the keyboard, its text and device 0's buttons; a touch on device 3 stays.
    X11_OnButtonDown(3);
    X11_SimulateKey('Q', true);
    // The button array holds IO_BUTTONS entries per device, with button n at offset n - 1, so this
    // is button 1 of device 3. It is written straight into the state, without an X11 event.
    g_IOState.buttonDown[3 * IO_BUTTONS] = 1;
    Frame();
    EXPECT_STREQ("Q", IO_GetKeyboardString()) << "the simulated key typed its letter";
    Do("io_clear");
    EXPECT_EQ("", Failures({{"keyboard_check", 1, 0}, {"mouse_check_button", 0, 1}}));
    EXPECT_STREQ("", IO_GetKeyboardString());
    // Asked before the next frame, so the answer shows what io_clear itself left standing.
    EXPECT_EQ(1, Mouse_CheckButton(1, 3));
    Frame();
    EXPECT_EQ("", Failures({{"keyboard_check", 0, 1}, {"mouse_check_button", 0, 1}}));
}

// Needs no started game: the button state is written by hand and the check functions are called
// directly with a device number.
TEST(InteractionChecks, TheButtonChecksOfOtherDevices)
{
    IO_Shutdown();
    IO_Init();
    // Device 3 starts at 3 * IO_BUTTONS and button 5 is its fifth entry, hence the + 4.
    g_IOState.buttonDown[3 * IO_BUTTONS + 4] = 1; // button 5 of device 3
    g_IOState.buttonReleased[3 * IO_BUTTONS] = 1;
    EXPECT_EQ(1, Mouse_CheckButton(5, 3));
    EXPECT_EQ(1, Mouse_CheckButton(-1, 3));
    EXPECT_EQ(0, Mouse_CheckButton(0, 3));
    EXPECT_EQ(0, Mouse_CheckButton(5, 0));
    EXPECT_EQ(1, Mouse_CheckButtonReleased(1, 3));
    // Down, pressed and released are separate arrays. Nothing was put in the pressed one, so even
    // "any button" answers 0 here.
    EXPECT_EQ(0, Mouse_CheckButtonPressed(-1, 3));
    // Device numbers out of range, 10 and -1, answer 0 instead of indexing outside the array.
    EXPECT_EQ(0, Mouse_CheckButton(5, 10));
    EXPECT_EQ(0, Mouse_CheckButton(5, -1));
    IO_Shutdown();
}

// Each registered row that takes arguments is called with one too few. Ask allocates exactly that
// many, so a built-in that read its arguments before checking the count would be reported by the
// sanitizer.
TEST_F(Interaction, EveryRowChecksItsArgumentCountAndReadsNoFurther)
{
    Start();
    // Built-ins that do nothing read nothing, and so have nothing to refuse.
    const std::string readsNothing = " load_info keyboard_set_numlock keyboard_virtual_show browser_input_capture ";
    for (int32_t i = 0; i < kInteractionBuiltinCount; ++i)
    {
        const BuiltinTableRow& row = g_InteractionBuiltins[i];
        int32_t index = -1;
        // Rows without arguments cannot be given fewer, and rows left out under the current data
        // version are not in the registry to be called.
        if (row.argCount == 0 || !BuiltinRegistry_Find(row.name, &index)) continue;
        std::vector<RValue> fewer;
        // Gives argCount - 1 values: none for a one-argument row, three for a four-argument row.
        for (int32_t a = 0; a + 1 < row.argCount; ++a)
            fewer.push_back(kit::Real(1));
        // Only the first line of the error is compared below. A call that raises nothing leaves
        // the text empty and so fails the comparison without a separate check.
        const Answer a = Ask(row.name, fewer);
        // The spaces around the name make this a whole-word search, so a name that is merely part
        // of a listed one does not match.
        if (readsNothing.find(std::string(" ") + row.name + " ") != std::string::npos)
            EXPECT_FALSE(a.raised) << row.name;
        else
            EXPECT_EQ(std::string(row.name) + "() - wrong number of arguments", a.error.substr(0, a.error.find('\n')))
                << row.name;
    }
    // Registered without arguments, it still takes a first one when given.
    Do("device_mouse_dbclick_enable", {kit::Real(1)});
    EXPECT_TRUE(Interaction_DoubleClickEnabled());
    // Without an argument the switch goes off again, so the missing value counts as false and does
    // not leave the setting as it was.
    Do("device_mouse_dbclick_enable");
    EXPECT_FALSE(Interaction_DoubleClickEnabled());
}

TEST_F(Interaction, ModalDialogsWithoutAWindowAnswerAtOnceAndClearTheInput)
{
    Start();
    // Puts a key and a button down and confirms that the key is seen. Without this before each
    // dialog, the "cleared" checks would pass on input that was never held.
    auto holdA = [&] {
        X11_OnKeyDown(XK_a, 0, 'a');
        X11_OnButtonDown(1);
        Frame();
        ASSERT_EQ(1.0, Real("keyboard_check", {kit::Real(65)}));
    };
    holdA();
    EXPECT_EQ(0.0, Real("show_question", {kit::Str("Quit?#Really")}));
    EXPECT_EQ("", Failures({{"keyboard_check", 1, 0}, {"mouse_check_button", -1, 0}})) << "cleared after the dialog";

    holdA();
    const Answer text = Ask("get_string", {kit::Str("Name"), kit::Str("Bob")});
    EXPECT_EQ(uint32_t(VALUE_STRING), text.kind);
    EXPECT_EQ("Bob", text.text) << "without a dialog the default stands";
    EXPECT_EQ(0.0, Real("keyboard_check", {kit::Real(65)}));
    // As with get_string, the default given as second argument comes back, here the number 3.
    EXPECT_EQ(3.0, Real("get_integer", {kit::Str("Lives"), kit::Real(3)}));

    // The legacy text handling turns "#" into a line break; the newer one leaves it.
    const bool newText = g_NewTextHandling;
    for (bool legacy : {true, false})
    {
        g_NewTextHandling = !legacy;
        holdA();
        // Opened after holdA, which runs a frame with a capture of its own; only the dialog's
        // output should land in this one.
        kit::StdoutCapture capture;
        Do("show_message", {kit::Str("one#two \\# three")});
        const std::string shown = capture.Text();
        // In legacy mode "\\#" stands for a literal "#" while a bare "#" breaks the line, so
        // "one#two \\# three" becomes two lines. In the newer mode both the "#" and the backslash
        // come through untouched.
        EXPECT_EQ(legacy ? "ShowMessage: one\ntwo # three\n" : "ShowMessage: one#two \\# three\n", shown);
        EXPECT_EQ(0.0, Real("keyboard_check", {kit::Real(65)}));
    }
    g_NewTextHandling = newText;
    {
        holdA();
        kit::StdoutCapture capture;
        Do("show_info");
        EXPECT_EQ(0.0, Real("load_info", {kit::Str("x")}));
        EXPECT_EQ("show_info(str) not supported\nload_info(str) not supported\n", capture.Text());
        EXPECT_EQ(0.0, Real("keyboard_check", {kit::Real(65)}));
    }

    // Linux has no file dialog: nothing picked, nothing whitelisted, the input cleared.
    holdA();
    for (const char* name : {"get_open_filename", "get_save_filename"})
        EXPECT_EQ("", Ask(name, {kit::Str("*.txt"), kit::Str("save.txt")}).text) << name;
    for (const char* name : {"get_open_filename_ext", "get_save_filename_ext"})
        EXPECT_EQ("", Ask(name, {kit::Str("*.txt"), kit::Str("save.txt"), kit::Str("/tmp"), kit::Str("Pick")}).text)
            << name;
    EXPECT_EQ(nullptr, g_ReadWhitelist);
    EXPECT_EQ(nullptr, g_WriteWhitelist);
    EXPECT_EQ(0.0, Real("keyboard_check", {kit::Real(65)}));
}

TEST_F(Interaction, ShowErrorRaisesItsTextAsItStands)
{
    Start();
    // The text holds percent signs on purpose. It must be passed on as data: used as a format
    // string, %s and %n would look for arguments that do not exist.
    const Answer raised = Ask("show_error", {kit::Str("100% broken %s %n"), kit::Real(1)});
    EXPECT_TRUE(raised.raised);
    EXPECT_NE(std::string::npos, raised.error.find("100% broken %s %n")) << raised.error;
    // With errors suppressed nothing is thrown, and the error shows only in g_ErrorRaised. Both
    // flags are global, so they are cleared again below.
    g_SuppressErrors = true;
    g_ErrorRaised = false;
    const Answer suppressed = Ask("show_error", {kit::Str("quiet"), kit::Real(0)});
    EXPECT_FALSE(suppressed.raised);
    EXPECT_TRUE(g_ErrorRaised);
    g_SuppressErrors = false;
    g_ErrorRaised = false;
}

// The requests are made outside a frame and merely return ids. The next frame delivers the answers
// to the placed object, whose handler prints the event's map.
TEST_F(Interaction, AsynchronousDialogsCompleteAsCancelledInTheNextFrame)
{
    kit::GameBuilder g;
    const int o = g.Object("obj_dialogs");
    g.Event(o, kOther, 63, g.Code("dialogs_async", "call.i test_report_async 0\npopz.v\n"));
    // Must come before Start, which places the listed objects; without an instance in the room
    // there would be nobody to receive the events.
    m_placed.push_back(o);
    Start(g);

    std::string log;
    std::vector<double> ids;
    {
        kit::StdoutCapture capture;
        ids.push_back(Real("show_message_async", {kit::Str("hello")}));
        ids.push_back(Real("show_question_async", {kit::Str("sure?")}));
        ids.push_back(Real("get_integer_async", {kit::Str("Lives"), kit::Real(3)}));
        ids.push_back(Real("get_string_async", {kit::Str("Name"), kit::Str("Bob")}));
        ids.push_back(Real("get_login_async", {kit::Str("bob"), kit::Str("secret")}));
        log = capture.Text();
    }
    for (size_t i = 1; i < ids.size(); ++i)
        EXPECT_EQ(ids[i - 1] + 1, ids[i]) << "consecutive ids";
    size_t lines = 0;
    // Counts the occurrences by searching on from one past the last hit; one line is expected for
    // each of the five dialogs.
    for (size_t at = log.find("Failed to load debug font: dialogs disabled\n"); at != std::string::npos;
         at = log.find("Failed to load debug font: dialogs disabled\n", at + 1))
        ++lines;
    EXPECT_EQ(5u, lines);

    const std::string frame = Frame();
    auto id = [&](size_t i) { return std::to_string(int(ids[i])); };
    // The answers arrive in the order of the requests. The message carries a status alone;
    // question, integer and string add an empty result and the value 0; the login has empty name
    // and password. The defaults passed in, such as "Bob" and 3, do not come back, unlike in the
    // modal dialogs.
    const std::string expected =
        "@id " + id(0) + "\n@status 0\n@result -\n@value -\n@username -\n@password -\n"
        "@id " + id(1) + "\n@status 0\n@result ''\n@value 0\n@username -\n@password -\n"
        "@id " + id(2) + "\n@status 0\n@result ''\n@value 0\n@username -\n@password -\n"
        "@id " + id(3) + "\n@status 0\n@result ''\n@value 0\n@username -\n@password -\n"
        "@id " + id(4) + "\n@status 0\n@result -\n@value -\n@username ''\n@password ''\n";
    EXPECT_EQ(expected, frame);
    EXPECT_EQ("", Frame()) << "each answered once";
}

// draw_highscore on a device, with a font whose only glyph is "0": the ten scores (0 while the
// table is empty) are the digit drawn once, moved down by a tenth of the height per place, and
// right-aligned on x2.
class InteractionDrawing : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be asked about
        // here before a device is used. TearDown does the same.
        if (IsSkipped()) return;
        FreeAllTextures();
        SetDrawAlpha(1.0);
        SetDrawDepth(0.0f);
        ResetDrawState();
        SetDrawColour(0xFFFFFF);
        m_glyph = FontGlyph{'0', 0, 0, 6, 9, 10, 0, 0};
        m_glyphs[0] = &m_glyph;
        m_font.glyphs = m_glyphs;
        m_font.glyphCount = 1;
        m_font.lineHeight = 12;
        // An opaque white 16 by 16 texture, 1024 bytes, so the glyph is drawn as a solid block
        // whose lit pixels are easy to compare.
        std::vector<uint8_t> rgba(16 * 16 * 4, 255);
        m_font.textureId = CreateTextureFromPixels(16, 16, rgba.data(), int(rgba.size()));
        m_saved = g_SelectedFont;
        g_SelectedFont = &m_font;
        BuiltinRegistry_Free();
        Interaction_RegisterBuiltins();
        HighScore_Clear();
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        // The batch is dropped and flushed while the font and its texture still exist, because
        // pending draws may refer to both.
        Graphics_ResetBatch();
        Graphics_Flush();
        g_SelectedFont = m_saved;
        // The font only borrows m_glyphs, an array of this fixture, so it is unhooked before the
        // members are destroyed.
        m_font.glyphs = nullptr;
        m_font.glyphCount = 0;
        ResetDrawState();
        ShutdownText();
        FreeAllTextures();
        BuiltinRegistry_Free();
    }
    // The lit pixels of the window after one draw on black, as "x,y" keys.
    template <typename Fn> static std::set<std::pair<int, int>> Lit(Fn draw)
    {
        ClearTo(0xFF000000);
        draw();
        Graphics_Flush();
        // Four bytes per pixel, row by row; the first channel is enough to tell white from black.
        // The buffer is the caller's and goes back through MemoryManager_Free.
        uint8_t* p = Graphics_ReadScreenPixels(0, 0, kWindowW, kWindowH);
        std::set<std::pair<int, int>> lit;
        for (int y = 0; y < kWindowH; ++y)
            for (int x = 0; x < kWindowW; ++x)
                if (p[(size_t(y) * kWindowW + size_t(x)) * 4] > 128) lit.insert({x, y});
        MemoryManager_Free(p);
        return lit;
    }

    FontGlyph m_glyph{};
    const FontGlyph* m_glyphs[1] = {};
    CFontLC m_font;
    CFontLC* m_saved = nullptr;
};

// Draws one "0" as a reference and expects the score column to be exactly ten shifted copies of
// it. Comparing whole pixel sets also catches stray pixels and missing rows.
TEST_F(InteractionDrawing, TenRowsATenthApartWithTheScoresEndingOnX2)
{
    char zero[] = "0";
    const int32_t width = GetTextWidth(zero, -1, -1);
    // Starting at 200 - width makes the digit end on x2 = 200, which is how a right-aligned score
    // must lie.
    const auto one = Lit([&] { DrawText(zero, -1, -1, float(200 - width), 10.0f); });
    ASSERT_FALSE(one.empty());
    // Whichever way the screen's rows run, the ten copies are the one moved by 10 rows each.
    const int firstRow = one.begin()->second;
    // The box runs from y 10 to 110, so a tenth of its height is 10 rows and the places are offset
    // by 0, 10, up to 90. The sign follows the half of the window in which the reference digit was
    // read back.
    std::set<std::pair<int, int>> expected;
    for (int place = 0; place < 10; ++place)
        for (const auto& [x, y] : one)
            expected.insert({x, y + (firstRow < kWindowH / 2 ? 10 : -10) * place});
    const auto table = Lit([&] { Do("draw_highscore", {kit::Real(10), kit::Real(10), kit::Real(200), kit::Real(110)}); });
    // The names start at x1; the scores' column is the rest.
    std::set<std::pair<int, int>> scores, names;
    // Names start at x 10 and scores end at x 200, so column 100 separates the two.
    for (const auto& p : table)
        (p.first >= 100 ? scores : names).insert(p);
    EXPECT_EQ(expected, scores);
    ASSERT_FALSE(names.empty());
    // Pairs sort by x first, so the first element of the set holds the leftmost lit column.
    EXPECT_EQ(names.begin()->first, 10) << "the names begin at x1";
}
} // namespace
