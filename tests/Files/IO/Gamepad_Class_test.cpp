// The pad record and the gamepad built-ins over the pad table the Linux layer makes: presses
// across updates, thresholds, dead zones, the code bits, the range errors, out-of-range pads,
// options, GUIDs and mappings as scripts see them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../Function/Function_TestKit.h"
#include "Evdev_Fixture.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Linux/IO_Evdev.h"
#include "kit/Kit_Capture.h"

namespace
{
using fnkit::Arg;
using fnkit::Call;
using fnkit::ErrorOf;

// A misspelt name is recorded as a test failure here and gives null.
TRoutine Builtin(const char* name)
{
    for (const BuiltinTableRow& row : g_GamepadBuiltins)
        if (strcmp(row.name, name) == 0) return row.function;
    ADD_FAILURE() << "no built-in " << name;
    return nullptr;
}

double Real(const char* name, std::vector<Arg> args)
{
    return Call(Builtin(name), std::move(args)).real;
}

std::string Text(const char* name, std::vector<Arg> args)
{
    return Call(Builtin(name), std::move(args)).text;
}

TEST(GamepadBuiltins, TheTableKeepsItsOrder)
{
    const char* const golden[kGamepadBuiltinCount] = {
        "gamepad_is_supported", "gamepad_get_device_count", "gamepad_is_connected", "gamepad_get_description",
        "gamepad_get_button_threshold", "gamepad_set_button_threshold", "gamepad_get_axis_deadzone",
        "gamepad_set_axis_deadzone", "gamepad_button_count", "gamepad_button_check", "gamepad_button_check_pressed",
        "gamepad_button_check_released", "gamepad_button_value", "gamepad_axis_count", "gamepad_axis_value",
        "gamepad_hat_value", "gamepad_hat_count", "gamepad_remove_mapping", "gamepad_test_mapping",
        "gamepad_get_mapping", "gamepad_get_guid", "gamepad_set_vibration", "gamepad_add_hardware_mapping_from_string",
        "gamepad_add_hardware_mapping_from_file", "gamepad_get_hardware_mappings", "gamepad_set_color",
        "gamepad_set_colour", "gamepad_set_option", "gamepad_get_option",
    };
    // Paired by position with the names above; a row inserted in the table shifts both and fails
    // from that row on.
    const int argc[kGamepadBuiltinCount] = {0, 0, 1, 1, 1, 2, 1, 2, 1, 2, 2, 2, 2, 1, 2,
                                            2, 1, 1, 2, 1, 1, 3, 1, 1, 0, 2, 2, 3, 2};
    for (int i = 0; i < kGamepadBuiltinCount; ++i)
    {
        EXPECT_STREQ(g_GamepadBuiltins[i].name, golden[i]) << "row " << i;
        EXPECT_EQ(g_GamepadBuiltins[i].argCount, argc[i]) << golden[i];
    }
    // The two spellings of the colour call are rows 25 and 26 and must share one function.
    EXPECT_EQ(g_GamepadBuiltins[25].function, g_GamepadBuiltins[26].function);
}

// 32 disconnected pads from a machine without event devices; pad 0 is then connected by hand with
// 17 buttons, 6 axes and a hat, and fed values update by update.
class PadTest : public ::testing::Test
{
  protected:
    // m_devices is constructed before SetUp runs, so the seam is in place when Gamepad_Start looks
    // for devices and it finds none of the machine's own.
    void SetUp() override
    {
        m_saved = g_ReleaseConsole;
        g_ReleaseConsole = &m_log;
        Gamepad_Start();
        // Events and log text left from starting up are dropped, so tests can compare against
        // exact lists and strings.
        evkit::TakeEvents();
        m_log.text.clear();
        m_pad = g_Gamepads[0];
        m_pad->connected = 1;
        // Button, axis and hat counts, in that order. Push relies on the same 17 and 6.
        m_pad->SetCountsWithHats(17, 6, 1);
    }
    void TearDown() override
    {
        evkit::TakeEvents();
        Gamepad_ShutdownLinux();
        // Mappings outlive the pad table, so those added by one test have to be dropped before the
        // next.
        Gamepad_FreeMappings();
        g_ReleaseConsole = m_saved;
    }
    // Stands for one update. Missing values become 0, which lets a test name only the first few,
    // and fills the arrays to the counts the pad reads.
    void Push(std::vector<float> buttons, std::vector<float> axes, int hat = 0)
    {
        buttons.resize(17);
        axes.resize(6);
        m_pad->PushState(buttons.data(), axes.data(), &hat);
    }
    // Its destructor runs after TearDown and shuts the layer down a second time, which must
    // therefore be harmless.
    evkit::Fixture m_devices; // no device in any slot
    kit::CaptureConsole m_log;
    tagIConsole* m_saved = nullptr;
    // Borrowed from the pad table, which frees it.
    CGamepad* m_pad = nullptr;
};

TEST_F(PadTest, ButtonsAreHeldPressedAndReleasedAcrossUpdates)
{
    // Pressed and released compare an update with the one before, so holding 1 for a second update
    // is down but no longer pressed. 0.2 is under the default threshold of 0.5 and counts as
    // released although it is not 0.
    const struct
    {
        float value;
        int down, pressed, released;
    } updates[] = {{0, 0, 0, 0}, {1, 1, 1, 0}, {1, 1, 0, 0}, {0.2f, 0, 0, 1}, {0, 0, 0, 0}};
    for (const auto& u : updates)
    {
        Push({u.value}, {});
        SCOPED_TRACE(u.value);
        // 32769 is the named code for button 0; the value check below reads the same button by its
        // plain index.
        EXPECT_EQ(Real("gamepad_button_check", {0.0, 32769.0}), u.down);
        EXPECT_EQ(Real("gamepad_button_check_pressed", {0.0, 32769.0}), u.pressed);
        EXPECT_EQ(Real("gamepad_button_check_released", {0.0, 32769.0}), u.released);
        EXPECT_FLOAT_EQ(Real("gamepad_button_value", {0.0, 0.0}), u.value);
    }
}

TEST_F(PadTest, TheThresholdDecidesWhatIsDown)
{
    EXPECT_DOUBLE_EQ(Real("gamepad_get_button_threshold", {0.0}), 0.5);
    EXPECT_EQ(Call(Builtin("gamepad_set_button_threshold"), {0.0, 0.3}).real, 0.0);
    // The threshold is stored as a float, so 0.3 comes back slightly off as a double.
    EXPECT_FLOAT_EQ(float(Real("gamepad_get_button_threshold", {0.0})), 0.3f);
    // Buttons 6 and 7 lie on either side of the new threshold. With the default of 0.5 neither
    // would be down.
    Push({0, 0, 0, 0, 0, 0, 0.4f, 0.2f}, {});
    EXPECT_EQ(Real("gamepad_button_check", {0.0, 32775.0}), 1.0); // lefttrigger, 0.4
    EXPECT_EQ(Real("gamepad_button_check", {0.0, 32776.0}), 0.0); // righttrigger, 0.2
}

TEST_F(PadTest, TheDeadZoneRescalesWhatIsLeft)
{
    // The zone is taken off and the rest stretched back to full range with its sign kept: (0.625 -
    // 0.25) / (1 - 0.25) = 0.5. A value equal to the zone reads 0. At zone 1 the divisor would be
    // 0, and there full deflection still has to read 1 while 0.99 reads 0.
    const struct
    {
        double zone;
        float value, reads;
    } cases[] = {{0.25, 0.2f, 0.0f},  {0.25, 0.25f, 0.0f}, {0.25, 0.625f, 0.5f}, {0.25, -1.0f, -1.0f},
                 {0.25, -0.625f, -0.5f}, {1.0, 1.0f, 1.0f}, {1.0, -1.0f, -1.0f},  {1.0, 0.99f, 0.0f},
                 {0.0, 0.3f, 0.3f},   {0.0, -0.01f, -0.01f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.zone) + " " + std::to_string(c.value));
        Call(Builtin("gamepad_set_axis_deadzone"), {0.0, c.zone});
        Push({}, {c.value});
        EXPECT_FLOAT_EQ(float(Real("gamepad_axis_value", {0.0, 32785.0})), c.reads);
    }
}

TEST_F(PadTest, CodeBitsReadAxesAsButtonsAndButtonsAsAxes)
{
    // Button 3 and axes 0 to 3 get distinct values, so a wrong index or sign shows in the number
    // read.
    Push({0, 0, 0, 0.75f}, {0.5f, -0.25f, 0.7f, -0.6f});
    // 0x1000 crosses over to the other kind, 0x2000 picks the negative half of an axis read as a
    // button, and 0x8000 inverts an axis. Named codes also have 0x8000 set and are recognised
    // first: 32786 is axis 1 as it stands, while 32769 names a button, so the axis call takes it
    // as axis 1 inverted, -(-0.25) = 0.25.
    const struct
    {
        const char* name;
        double code;
        float reads;
    } cases[] = {
        {"gamepad_axis_value", 32786, -0.25f},         // lefty
        {"gamepad_axis_value", 32769, 0.25f},          // not an axis code: axis 1 with 0x8000, inverted
        {"gamepad_axis_value", 0x8000, -0.5f},         // axis 0 inverted
        {"gamepad_axis_value", 0x1003, 0.75f},         // button 3 as an axis
        {"gamepad_axis_value", 0x1000 + 17, 0.0f},     // past the buttons
        {"gamepad_axis_value", 6, 0.0f},               // past the axes
        {"gamepad_axis_value", -1, 0.0f},
        {"gamepad_button_value", 0x1002, 0.7f},        // axis 2's positive half
        {"gamepad_button_value", 0x3003, 0.6f},        // axis 3's negative half
        {"gamepad_button_value", 0x3002, 0.0f},
        {"gamepad_button_value", 0x5002, 0.7f},        // 0x4000 is ignored
        {"gamepad_button_value", 0x1006, 0.0f},
        {"gamepad_button_value", 17, 0.0f},
        {"gamepad_button_value", -3, 0.0f},
        {"gamepad_button_check", 0x1002, 1.0f},
        {"gamepad_button_check", 0x3003, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(float(Real(c.name, {0.0, c.code})), c.reads) << c.name << " " << c.code;
}

TEST_F(PadTest, HatsAndCountsReadWhileConnected)
{
    Push({}, {}, 9);
    EXPECT_EQ(Real("gamepad_hat_value", {0.0, 0.0}), 9.0);
    // The pad has one hat, so index 1 is past the end and reads 0.
    EXPECT_EQ(Real("gamepad_hat_value", {0.0, 1.0}), 0.0);
    EXPECT_EQ(Real("gamepad_hat_count", {0.0}), 1.0);
    EXPECT_EQ(Real("gamepad_button_count", {0.0}), 17.0);
    EXPECT_EQ(Real("gamepad_axis_count", {0.0}), 6.0);
    EXPECT_EQ(Real("gamepad_is_connected", {0.0}), 1.0);
    EXPECT_EQ(Real("gamepad_is_connected", {1.0}), 0.0);
    EXPECT_EQ(Real("gamepad_button_count", {1.0}), 0.0);
    // The size of the table, not the number of connected pads, which is one here.
    EXPECT_EQ(Real("gamepad_get_device_count", {}), 32.0);
    EXPECT_EQ(Real("gamepad_is_supported", {}), 1.0);
}

TEST_F(PadTest, ValuesOutsideTheRangeAreScriptErrorsAndChangeNothing)
{
    // NAN fails every ordered comparison, so a range check has to refuse what is not inside and
    // not just what is below or above. Pad -1 with value 5 gives no error, which shows that the
    // pad index is examined before the value.
    const struct
    {
        const char* name;
        double pad, value;
        const char* error;
    } cases[] = {
        {"gamepad_set_button_threshold", 0, 1.5, "Button threshold is outside the accepted range"},
        {"gamepad_set_button_threshold", 0, -0.1, "Button threshold is outside the accepted range"},
        {"gamepad_set_button_threshold", 0, NAN, "Button threshold is outside the accepted range"},
        {"gamepad_set_axis_deadzone", 0, 2, "Axis dead zone is outside the accepted range"},
        {"gamepad_set_axis_deadzone", 0, -1e300, "Axis dead zone is outside the accepted range"},
        {"gamepad_set_button_threshold", 40, 0.3, "<no error>"},
        {"gamepad_set_axis_deadzone", -1, 5, "<no error>"},
    };
    for (const auto& c : cases)
    {
        const std::string error = ErrorOf(Builtin(c.name), {c.pad, c.value});
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << " " << c.value << ": " << error;
    }
    // The refused values and the calls for pads 40 and -1 have left pad 0 at its defaults.
    EXPECT_EQ(m_pad->buttonThreshold, 0.5f);
    EXPECT_EQ(m_pad->axisDeadZone, 0.0f);
}

TEST_F(PadTest, PadsOutsideTheTableGiveTheirDefaults)
{
    // One below the table, one past its end and one far outside.
    for (double pad : {-1.0, 32.0, 1e9})
    {
        SCOPED_TRACE(pad);
        EXPECT_EQ(Text("gamepad_get_guid", {pad}), "device index out of range");
        EXPECT_EQ(Text("gamepad_get_mapping", {pad}), "device index out of range");
        const fnkit::Result description = Call(Builtin("gamepad_get_description"), {pad});
        EXPECT_EQ(description.kind, uint32_t(VALUE_STRING));
        EXPECT_EQ(description.text, "");
        for (const char* name : {"gamepad_is_connected", "gamepad_get_button_threshold", "gamepad_get_axis_deadzone",
                                 "gamepad_button_count", "gamepad_axis_count", "gamepad_hat_count"})
            EXPECT_EQ(Real(name, {pad}), 0.0) << name;
        for (const char* name : {"gamepad_button_check", "gamepad_button_value", "gamepad_axis_value",
                                 "gamepad_hat_value"})
            EXPECT_EQ(Real(name, {pad, 32769.0}), 0.0) << name;
        EXPECT_EQ(Call(Builtin("gamepad_get_option"), {pad, "x"}).kind, uint32_t(VALUE_UNDEFINED));
        const fnkit::Result set = Call(Builtin("gamepad_set_option"), {pad, "x", 1.0});
        // A setter on a missing pad returns a boolean false, while the getter above returns
        // undefined.
        EXPECT_EQ(set.kind, uint32_t(VALUE_BOOL));
        EXPECT_EQ(set.real, 0.0);
    }
    // Pads outside the table are passed over without a message, unlike an unknown option on an
    // existing pad.
    EXPECT_EQ(m_log.text, "");
}

TEST_F(PadTest, LinuxPadsHaveNoOptions)
{
    const fnkit::Result got = Call(Builtin("gamepad_get_option"), {0.0, "rumble"});
    EXPECT_EQ(got.kind, uint32_t(VALUE_UNDEFINED));
    const fnkit::Result set = Call(Builtin("gamepad_set_option"), {0.0, "rumble", 1.0});
    EXPECT_EQ(set.kind, uint32_t(VALUE_BOOL));
    EXPECT_EQ(set.real, 0.0);
    Call(Builtin("gamepad_set_option"), {0.0, 5.0, 1.0}); // a name that is not a string matches nothing
    EXPECT_EQ(m_log.text, "Could not get option 'rumble' for gamepad 0.\n"
                          "Failed to set option 'rumble' for gamepad 0.\n"
                          "Failed to set option '' for gamepad 0.\n");
}

TEST_F(PadTest, GuidsAndMappingsAsScriptsSeeThem)
{
    EXPECT_EQ(Text("gamepad_get_guid", {0.0}), "none");
    EXPECT_EQ(Text("gamepad_get_mapping", {0.0}), "no mapping");
    Call(Builtin("gamepad_test_mapping"), {0.0, "g,Tested,a:b4,leftx:-a1,"});
    // The text is rebuilt from the parsed mapping: the platform field is added after the name, and
    // "-a1" comes back as "a1".
    EXPECT_EQ(Text("gamepad_get_mapping", {0.0}), "g,Tested,platform:linux,a:b4,leftx:a1,");
    Call(Builtin("gamepad_test_mapping"), {0.0, "not a mapping"});
    // A string that doesn't parse also clears the mapping that was there.
    EXPECT_EQ(Text("gamepad_get_mapping", {0.0}), "no mapping");
    Call(Builtin("gamepad_test_mapping"), {0.0, "g,Again,b:b1,"});
    Call(Builtin("gamepad_remove_mapping"), {0.0});
    EXPECT_EQ(Text("gamepad_get_mapping", {0.0}), "no mapping");

    // Printed as two hex digits a byte in array order, so the pair 5e 04 is read back as "5e04".
    const uint8_t guid[16] = {3, 0, 0, 0, 0x5e, 0x04, 0, 0, 0x8e, 0x02, 0, 0, 0x14, 0x01, 0, 0};
    m_pad->SetGUID(guid);
    EXPECT_EQ(Text("gamepad_get_guid", {0.0}), "030000005e0400008e02000014010000");
    // Setting the GUID was enough to find a built-in mapping. 53 characters cover the 32 digits, a
    // comma, and the name with its comma; the bindings after them are not compared.
    EXPECT_EQ(Text("gamepad_get_mapping", {0.0}).substr(0, 53), "030000005e0400008e02000014010000,Xbox 360 Controller,");
}

TEST_F(PadTest, ScriptsAddMappingsToTheFrontOfTheList)
{
    const std::string before = Text("gamepad_get_hardware_mappings", {});
    // "before" is taken first, so the comparison shows the new line in front and the old list
    // unchanged behind it.
    Call(Builtin("gamepad_add_hardware_mapping_from_string"), {"03000000aaaa0000bbbb000000010000,Added,a:b0,"});
    Call(Builtin("gamepad_add_hardware_mapping_from_string"), {"no commas"});
    EXPECT_EQ(m_log.text, "Unable to parse mapping string - no commas\n");
    const std::string after = Text("gamepad_get_hardware_mappings", {});
    EXPECT_EQ(after, "03000000aaaa0000bbbb000000010000,Added,platform:linux,a:b0,\n" + before);
    EXPECT_EQ(after.back(), '\n');

    kit::TempDir dir;
    // The working directory belongs to the whole process, so it is saved here and put back before
    // the last check.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path()); // the save area while no game names one
    // A comment line and two mappings with different line endings; the call returns the number of
    // mappings added, 2.
    std::ofstream(dir.File("pads.txt")) << "# two\ng1,One,a:b0,\r\ng2,Two,a:b1,\n";
    EXPECT_EQ(Real("gamepad_add_hardware_mapping_from_file", {"pads.txt"}), 2.0);
    EXPECT_EQ(Real("gamepad_add_hardware_mapping_from_file", {"missing.txt"}), 0.0);
    // A name that climbs out of the save area adds nothing and gives the same 0 as a missing file.
    EXPECT_EQ(Real("gamepad_add_hardware_mapping_from_file", {"../../etc/passwd"}), 0.0);
    std::filesystem::current_path(cwd);
    // Each mapping goes to the front, so the file's last line, g2, ends up before g1.
    EXPECT_EQ(Text("gamepad_get_hardware_mappings", {}).substr(0, 32), "g2,Two,platform:linux,a:b1,\ng1,O");
}

TEST_F(PadTest, VibrationAndColourChangeNothingAPlayerSees)
{
    EXPECT_EQ(Real("gamepad_set_vibration", {0.0, 2.0, -1.0}), 0.0);
    // Strengths are held to 0 to 1 before they are stored: 2 becomes 1 and -1 becomes 0.
    EXPECT_EQ(m_pad->vibrationLeft, 1.0f);
    EXPECT_EQ(m_pad->vibrationRight, 0.0f);
    EXPECT_EQ(Real("gamepad_set_colour", {0.0, 255.0}), 0.0);
    // Pad 7 is in the table but not connected, and gives the same result.
    EXPECT_EQ(Real("gamepad_set_color", {7.0, 255.0}), 0.0);
}

TEST_F(PadTest, CallsWithFewerArgumentsReadNothingPastThem)
{
    // Runs each built-in with every argument count short of its own. The test has no expectations;
    // it passes if no call crashes.
    for (const BuiltinTableRow& row : g_GamepadBuiltins)
        for (int given = 0; given < row.argCount; ++given)
        {
            // Sized to exactly what is given, so reading one argument too many leaves the
            // allocation, where a memory-checking build can catch it.
            std::vector<RValue> args(static_cast<size_t>(given));
            for (RValue& a : args)
                a = {};
            RValue result;
            SetUndefined(&result);
            row.function(result, nullptr, nullptr, given, args.data());
            FreeValue(&result);
        }
    ScratchReset();
}

TEST_F(PadTest, ALostPadPostsOnceAndReadsZero)
{
    // Stores non-zero state first, so the zeros checked at the end can't be left over from SetUp.
    Push({1, 1}, {0.5f}, 4);
    m_pad->connected = 0;
    Gamepad_PostConnection(m_pad, true);
    // Posting a state the pad has already reported adds no event, here for connected and below for
    // lost.
    Gamepad_PostConnection(m_pad, true);
    // With connected at 0 an update clears the buttons, axes and hats and ignores the values
    // passed in.
    Push({1, 1}, {0.5f}, 4);
    Gamepad_PostConnection(m_pad, false);
    Gamepad_PostConnection(m_pad, false);
    const std::vector<evkit::PadEvent> want = {{"gamepad discovered", 0}, {"gamepad lost", 0}};
    EXPECT_EQ(evkit::TakeEvents(), want);
    for (int i = 0; i < m_pad->buttonCount; ++i)
        EXPECT_EQ(m_pad->buttons[i], 0.0f);
    EXPECT_EQ(m_pad->axes[0], 0.0f);
    EXPECT_EQ(m_pad->hats[0], 0);
    EXPECT_EQ(Real("gamepad_button_value", {0.0, 0.0}), 0.0);
}

TEST_F(PadTest, ARestartReportsEveryConnectedPad)
{
    g_Gamepads[5]->connected = 1;
    Gamepad_ReportConnected();
    // Pad 0 was connected in SetUp; the events come in table order.
    const std::vector<evkit::PadEvent> want = {{"gamepad discovered", 0}, {"gamepad discovered", 5}};
    EXPECT_EQ(evkit::TakeEvents(), want);
    m_log.text.clear();
    kit::CaptureConsole debug;
    tagIConsole* savedDebug = g_DebugConsole;
    g_DebugConsole = &debug;
    CGamepad** before = g_Gamepads;
    // Asking for the size the table already has must keep the same table, so pointers such as
    // m_pad stay valid.
    EXPECT_EQ(Gamepad_SetCount(32), before);
    g_DebugConsole = savedDebug;
    // The two captured texts are joined, so the message is accepted from either console but must
    // appear exactly once.
    EXPECT_EQ(debug.text + m_log.text, "Attempting to set gamepadcount to 32\n");
}
} // namespace
