// The evdev gamepad layer over fixture devices: identification and the GUID, refusals of devices
// that are not joysticks, calibration and hats, the drain of the event stream, the mapped and raw
// layouts, connection and loss, and damaged devices and streams.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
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
using evkit::Ev;
using evkit::Info;
using evkit::PadEvent;
using fnkit::Arg;
using fnkit::Call;

// Fetches a script function from the registration table by name, so the tests call it as a script
// would. An unknown name gives null.
TRoutine Builtin(const char* name)
{
    for (const BuiltinTableRow& row : g_GamepadBuiltins)
        if (strcmp(row.name, name) == 0) return row.function;
    return nullptr;
}

std::string Text(const char* name, std::vector<Arg> args)
{
    return Call(Builtin(name), std::move(args)).text;
}

class EvdevTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_saved = g_ReleaseConsole;
        g_ReleaseConsole = &m_log;
    }
    void TearDown() override
    {
        // Takes what is left in the event queue, so that the next test's comparison sees only its
        // own events. The slots are then closed before the mappings their pads point to are freed.
        evkit::TakeEvents();
        Gamepad_ShutdownLinux();
        Gamepad_FreeMappings();
        g_ReleaseConsole = m_saved;
    }
    // The database and the 32 slots, as the registration starts them.
    void Start()
    {
        // The capture lasts as long as this object, so standard output returns to normal when the
        // function ends.
        StdoutQuiet quiet;
        Gamepad_Start();
    }
    void Poll(int times = 1)
    {
        StdoutQuiet quiet;
        // One call is one step of the layer. A closed slot is not retried on every step, so tests
        // that wait for a connection pass a larger count.
        for (int i = 0; i < times; ++i)
            Gamepad_PollLinux();
    }
    // Valid for slots 0 to 31, and only after Start has created them.
    CGamepad& Pad(int i) { return *g_Gamepads[i]; }

    // The layer prints its findings to standard output; the tests keep them out of their own.
    struct StdoutQuiet
    {
        kit::StdoutCapture capture;
    };

    // Stands in for the system's device calls. As a member it outlives TearDown, so the shutdown
    // there can still close descriptors that belong to it.
    evkit::Fixture m_devices;
    kit::CaptureConsole m_log;
    tagIConsole* m_saved = nullptr;
};

// ---- Identification ----

TEST_F(EvdevTest, TheGuidIsBuiltFromTheDeviceId)
{
    // The ids are little-endian in the GUID, each followed by two zero bytes: vendor 0x045e
    // becomes "5e040000".
    m_devices.Add(0, evkit::StandardPad());
    evkit::Device byName = evkit::StandardPad();
    // The fields are bus, vendor, product and version. With the vendor zero here, and the product
    // zero in the third device, the GUID keeps only the bus and fills up with the name; version
    // and the remaining id do not appear in it.
    byName.id = {3, 0, 0x1234, 5};
    byName.name = "Nameless Pad With A Long Name";
    m_devices.Add(1, byName);
    evkit::Device shortName = evkit::StandardPad();
    shortName.id = {5, 0x1234, 0, 7};
    shortName.name = "Pad";
    m_devices.Add(2, shortName);
    Start();
    // Identification already happens in Start, before the first poll; the connection and its event
    // come with the poll.
    EXPECT_NE(m_log.text.find("looks like a joystick with guid : 030000005e0400008e02000014010000\n"),
              std::string::npos);
    Poll();
    EXPECT_EQ(Text("gamepad_get_guid", {0.0}), "030000005e0400008e02000014010000");
    // Bytes 4 to 15 hold the name's first 12 bytes, zero-padded.
    EXPECT_EQ(Text("gamepad_get_guid", {1.0}), "030000004e616d656c65737320506164");
    EXPECT_EQ(Text("gamepad_get_guid", {2.0}), "05000000506164000000000000000000");
    EXPECT_EQ(Text("gamepad_get_description", {0.0}), "Xbox 360 Controller");
    EXPECT_EQ(Text("gamepad_get_description", {1.0}), "Nameless Pad With A Long Name");
    EXPECT_NE(m_log.text.find("Unable to find mapping for device \"Pad\"\n"), std::string::npos);
    const std::vector<PadEvent> want = {{"gamepad discovered", 0}, {"gamepad discovered", 1}, {"gamepad discovered", 2}};
    EXPECT_EQ(evkit::TakeEvents(), want);
}

TEST_F(EvdevTest, DevicesThatAreNotJoysticksAreRefusedAndLogged)
{
    const struct
    {
        const char* name;
        // Changes one thing in a fresh standard pad, so the refusal can only come from that
        // change. The numbers in "failing" are the evdev request numbers: 0x20 plus an event type
        // reads that type's capability bits, 0x06 the name and 0x02 the id.
        std::function<void(evkit::Device&)> change;
        const char* logged;
    } cases[] = {
        {"event types unreadable", [](evkit::Device& d) { d.failing = {0x20}; },
         "Something not big enough 1 : nEVBIT=-1, nKEYBIT=96, nABSBIT=8\n"},
        {"key bits unreadable", [](evkit::Device& d) { d.failing = {0x20 + EV_KEY}; },
         "Something not big enough 1 : nEVBIT=8, nKEYBIT=-1, nABSBIT=8\n"},
        {"axis bits unreadable", [](evkit::Device& d) { d.failing = {0x20 + EV_ABS}; },
         "Something not big enough 1 : nEVBIT=8, nKEYBIT=96, nABSBIT=-1\n"},
        {"no keys", [](evkit::Device& d) { d.keys.clear(); }, "Something not big enough 2\n"},
        {"no Y axis", [](evkit::Device& d) { d.abs = {ABS_X, ABS_Z}; }, "Something not big enough 2\n"},
        {"no name", [](evkit::Device& d) { d.failing = {0x06}; }, "Nae name\n"},
        {"no id", [](evkit::Device& d) { d.failing = {0x02}; }, "no EBIOCGID\n"},
        {"an excluded tablet", [](evkit::Device& d) { d.id = {3, 0x056a, 0x00d1, 1}; }, "GAMEPAD: Enumerating"},
        {"an excluded receiver", [](evkit::Device& d) { d.id = {3, 0x2516, 0x0028, 1}; }, "GAMEPAD: Enumerating"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        evkit::Device d = evkit::StandardPad();
        c.change(d);
        m_devices.Add(4, d);
        m_log.text.clear();
        Start();
        EXPECT_NE(m_log.text.find(c.logged), std::string::npos) << m_log.text;
        EXPECT_NE(m_log.text.find("!!!!!Hmmmm we don't think this is a joystick!!!!!\n"), std::string::npos);
        EXPECT_EQ(m_log.text.find("looks like a joystick"), std::string::npos);
        // A refused device must be closed again, since the retries below would otherwise use up
        // one more descriptor each time.
        EXPECT_EQ(m_devices.OpenCount(), 0) << "the descriptor stays open";
        // Retried with the closed slots, and never connected.
        m_log.text.clear();
        // Closed slots are revisited within 32 polls, so 64 are enough to come back to slot 4. The
        // log was cleared before, so the refusal found below proves that the retry took place.
        Poll(64);
        EXPECT_EQ(Pad(4).connected, 0);
        EXPECT_TRUE(evkit::TakeEvents().empty());
        EXPECT_NE(m_log.text.find("!!!!!Hmmmm"), std::string::npos);
        // Closes the slots so that Start in the next case looks at the devices afresh.
        Gamepad_ShutdownLinux();
    }
}

// ---- Values ----

TEST(EvdevValues, CalibrationMapsTheDeviceRangeOntoSixteenBits)
{
    // The flat is a dead zone on both sides of the middle: for 0..255 with flat 15 the middle is
    // 127.5, so 128 and 135 both read 0. Results stop at -32768 and 32767. A full 16-bit range
    // without a flat passes values unchanged, and a reversed range turns the sign round, so 100 in
    // 100..-100 reads -32768.
    const struct
    {
        int32_t minimum, maximum, flat, value, reads;
    } cases[] = {
        {-32768, 32767, 0, 32767, 32767},      {-32768, 32767, 0, -32768, -32768},
        {-32768, 32767, 0, 0, 0},              {-32768, 32767, 0, 16384, 16384},
        {0, 255, 15, 128, 0},                  {0, 255, 15, 255, 32767},
        {0, 255, 15, 0, -32768},               {0, 255, 15, 135, 0},
        {0, 255, 0, 255, 32767},               {0, 255, 0, 0, -32768},
        // A tiny range and values far outside a range overflowed 32-bit arithmetic.
        {0, 1, 0, 1, 32767},                   {0, 1, 0, 100000, 32767},
        {0, 1, 0, -100000, -32768},            {-32768, 32767, 0, INT32_MAX, 32767},
        {-32768, 32767, 0, INT32_MIN, -32768},
        // A flat wider than the range leaves no scale: every value reads 0.
        {INT32_MIN, INT32_MAX, INT32_MAX, 0, 0},  {INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, 0},
        // No range: the value passes, clamped.
        {7, 7, 0, 5, 5},                       {7, 7, 0, 40000, 32767},
        // Minimum above maximum: a finite answer.
        {100, -100, 0, 100, -32768},           {100, -100, 0, -100, 32767},
    };
    for (const auto& c : cases)
    {
        const AxisCalibration cal = Evdev_Calibrate(c.minimum, c.maximum, c.flat);
        EXPECT_EQ(Evdev_Correct(cal, c.value), c.reads)
            << c.minimum << ".." << c.maximum << " flat " << c.flat << " value " << c.value;
    }
    // A range of zero width has nothing to divide by, so it is marked unused and Evdev_Correct
    // only clamps the value.
    EXPECT_EQ(Evdev_Calibrate(7, 7, 0).used, 0);
    // The divisor 195 is the range of 255 less four times the flat of 15.
    EXPECT_EQ(Evdev_Calibrate(0, 255, 15).scale, (1 << 28) / 195);
}

TEST(EvdevValues, HatStatesGiveTheDirectionMask)
{
    // x, y: 0 negative, 1 centre, 2 positive.
    const int masks[3][3] = {{9, 8, 12}, {1, 0, 4}, {3, 2, 6}};
    // The mask adds 1 for up, 2 for right, 4 for down and 8 for left. Left and up together, x 0
    // and y 0, give 8 + 1 = 9.
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ(Evdev_HatMask(x, y), masks[x][y]) << x << "," << y;
}

TEST_F(EvdevTest, EventsMoveButtonsAxesAndHats)
{
    evkit::Device d = evkit::StandardPad();
    d.id.product = 0x7777; // no mapping: the raw layout
    m_devices.Add(0, d);
    Start();
    Poll();
    CGamepad& pad = Pad(0);
    ASSERT_EQ(pad.connected, 1);
    EXPECT_EQ(pad.buttonCount, 11);
    EXPECT_EQ(pad.axisCount, 6);
    EXPECT_EQ(pad.hatCount, 1);
    // At rest: sticks centred, triggers at their low end.
    EXPECT_EQ(pad.axes[0], 0.0f);
    EXPECT_EQ(pad.axes[2], -1.0f);
    // 16384 of 32768 reads as 0.5. For hats only the sign counts: the -5 on Y means up just as -1
    // would, so the hat becomes left plus up, 9.
    m_devices.Append(0, {Ev(EV_KEY, BTN_EAST, 1), Ev(EV_ABS, ABS_X, 16384), Ev(EV_ABS, ABS_HAT0X, -1),
                         Ev(EV_ABS, ABS_HAT0Y, -5), Ev(EV_SYN, SYN_REPORT, 0)});
    Poll();
    EXPECT_EQ(pad.buttons[1], 1.0f);
    EXPECT_EQ(pad.buttons[0], 0.0f);
    EXPECT_EQ(pad.axes[0], 0.5f);
    EXPECT_EQ(Call(Builtin("gamepad_hat_value"), {0.0, 0.0}).real, 9.0);
    m_devices.Append(0, {Ev(EV_KEY, BTN_EAST, 0), Ev(EV_ABS, ABS_HAT0X, 0), Ev(EV_ABS, ABS_HAT0Y, 0)});
    Poll();
    EXPECT_EQ(pad.buttons[1], 0.0f);
    // The previous values are those of the poll before, which is how a release can be told from a
    // button that was never down.
    EXPECT_EQ(pad.prevButtons[1], 1.0f);
    EXPECT_EQ(pad.hats[0], 0);
    EXPECT_EQ(pad.prevHats[0], 9);
}

TEST_F(EvdevTest, DroppedEventsReReadTheAxes)
{
    m_devices.Add(0, evkit::StandardPad());
    Start();
    Poll();
    EXPECT_EQ(Pad(0).axes[0], 0.0f);
    // Changes what the device would answer without sending an event. The poll after it must still
    // read 0, which shows that axes are normally followed by events alone.
    m_devices.At(0).info[ABS_X].value = -16384; // moved while the kernel's queue overflowed
    Poll();
    EXPECT_EQ(Pad(0).axes[0], 0.0f);
    // SYN_DROPPED is evdev's notice that events were lost, so the stored values can no longer be
    // relied on and the axes are asked for again.
    m_devices.Append(0, {Ev(EV_SYN, SYN_DROPPED, 0)});
    Poll();
    EXPECT_FLOAT_EQ(Pad(0).axes[0], -0.5f);
}

TEST_F(EvdevTest, ARecordCutInTheMiddleEndsTheDrain)
{
    m_devices.Add(0, evkit::StandardPad());
    Start();
    Poll();
    const input_event a = Ev(EV_KEY, BTN_SOUTH, 1), b = Ev(EV_KEY, BTN_EAST, 1);
    m_devices.Append(0, {a});
    // Ten bytes are less than one input_event, so the press of the second button must not be acted
    // on.
    m_devices.AppendBytes(0, &b, 10);
    Poll();
    EXPECT_EQ(Pad(0).buttons[0], 1.0f);
    EXPECT_EQ(Pad(0).buttons[1], 0.0f);
    // The next whole record is read in the next poll.
    m_devices.Append(0, {Ev(EV_KEY, BTN_NORTH, 1)});
    Poll();
    EXPECT_EQ(Pad(0).buttons[2], 1.0f);
}

// ---- Layouts ----

TEST_F(EvdevTest, TheMappingBuildsTheStandardLayout)
{
    evkit::Device d = evkit::StandardPad();
    // The standard pad has raw buttons 0 to 10, so these become 11 and 12. No slot of the mapping
    // names them, and they follow the 17 standard buttons as 17 and 18.
    d.keys.push_back(BTN_TRIGGER_HAPPY1);
    d.keys.push_back(BTN_TRIGGER_HAPPY2);
    m_devices.Add(0, d);
    Start();
    Poll();
    CGamepad& pad = Pad(0);
    ASSERT_NE(pad.mapping, nullptr);
    // 17 standard buttons and the two raw buttons no slot names; 4 standard axes and the two
    // trigger axes, which serve button slots only.
    EXPECT_EQ(pad.buttonCount, 19);
    EXPECT_EQ(pad.axisCount, 6);
    // The same resting trigger appears twice: as a button, where the range -1..1 is moved to 0..1
    // and rest is 0, and as a raw axis, where rest is -1.
    EXPECT_FLOAT_EQ(pad.buttons[6], 0.0f);
    EXPECT_FLOAT_EQ(pad.axes[4], -1.0f);
    m_devices.Append(0, {Ev(EV_ABS, ABS_Z, 255), Ev(EV_KEY, BTN_TRIGGER_HAPPY2, 1), Ev(EV_KEY, BTN_SELECT, 1),
                         Ev(EV_ABS, ABS_HAT0Y, 1), Ev(EV_ABS, ABS_RY, -32768)});
    Poll();
    // Full travel is 32767 / 32768, about 0.99997, as an axis. As a button it is (0.99997 + 1) /
    // 2, about 0.99998.
    EXPECT_NEAR(pad.buttons[6], 0.99998, 1e-5);                   // lefttrigger:a2
    // Script constants start at 32769 for slot 0, so 32775 is slot 6 and 32782 further down is
    // slot 13.
    EXPECT_NEAR(Call(Builtin("gamepad_button_value"), {0.0, 32775.0}).real, 0.99998, 1e-5);
    EXPECT_NEAR(pad.axes[4], 0.99997, 1e-5);                      // raw axis 2 after axis 3
    EXPECT_EQ(pad.buttons[16], 1.0f);                             // back:b6
    EXPECT_EQ(pad.buttons[18], 1.0f);                             // the second unused raw button
    EXPECT_EQ(pad.buttons[17], 0.0f);
    EXPECT_EQ(pad.buttons[13], 1.0f);                             // dpdown:h0.4
    EXPECT_EQ(pad.buttons[12], 0.0f);
    EXPECT_EQ(pad.axes[3], -1.0f);                                // righty:a4
    EXPECT_EQ(Call(Builtin("gamepad_button_check"), {0.0, 32782.0}).real, 1.0);
}

TEST_F(EvdevTest, ATestedMappingReadsItsRawIndicesAndNothingPastTheDevice)
{
    m_devices.Add(0, evkit::StandardPad());
    Start();
    Poll();
    // The line mixes indices the pad has (b3, a1, h0) with ones beyond its 11 buttons, 6 axes and
    // single hat (b40, a30, h3). The latter must read as rest.
    Call(Builtin("gamepad_test_mapping"), {0.0, "x,Tested,a:b3,b:b40,leftx:a30,lefty:-a1,dpup:h3.1,dpdown:h0.4,"});
    m_devices.Append(0, {Ev(EV_KEY, BTN_WEST, 1), Ev(EV_ABS, ABS_Y, 16384), Ev(EV_ABS, ABS_HAT0Y, 1)});
    Poll();
    CGamepad& pad = Pad(0);
    EXPECT_EQ(Call(Builtin("gamepad_button_check"), {0.0, 32769.0}).real, 1.0); // "a" is raw button 3
    EXPECT_EQ(pad.buttons[1], 0.0f);                                             // raw button 40
    EXPECT_EQ(pad.axes[0], 0.0f);                                                // raw axis 30
    EXPECT_EQ(pad.buttons[12], 0.0f);                                            // hat 3
    EXPECT_EQ(pad.buttons[13], 1.0f);
    EXPECT_FLOAT_EQ(pad.axes[1], 0.5f); // the sign is stored, not applied
    // Slots outside the device mark nothing: every raw button but 3 and every raw axis but 1 follow.
    EXPECT_EQ(pad.buttonCount, 17 + 11 - 1);
    EXPECT_EQ(pad.axisCount, 4 + 6 - 1);
}

// ---- Connection ----

TEST_F(EvdevTest, PadsAreFoundLostAndFoundAgain)
{
    m_devices.Add(3, evkit::StandardPad());
    Start();
    // Start opens the device but reports nothing; the event waits for the first poll.
    EXPECT_TRUE(evkit::TakeEvents().empty());
    Poll();
    EXPECT_EQ(evkit::TakeEvents(), (std::vector<PadEvent>{{"gamepad discovered", 3}}));
    m_devices.Append(3, {Ev(EV_KEY, BTN_SOUTH, 1), Ev(EV_ABS, ABS_X, 32767)});
    Poll();
    EXPECT_EQ(Pad(3).buttons[0], 1.0f);

    m_devices.At(3).present = false;
    // Long enough to pass over the closed slot again, so a second "gamepad lost" for the same loss
    // would show up.
    Poll(40);
    EXPECT_EQ(evkit::TakeEvents(), (std::vector<PadEvent>{{"gamepad lost", 3}}));
    EXPECT_EQ(Call(Builtin("gamepad_is_connected"), {3.0}).real, 0.0);
    // The button and the stick were held when the device vanished. They must fall back to rest, or
    // a script would see them held for good.
    EXPECT_EQ(Pad(3).buttons[0], 0.0f);
    EXPECT_EQ(Pad(3).axes[0], 0.0f);
    EXPECT_EQ(Call(Builtin("gamepad_button_value"), {3.0, 32769.0}).real, 0.0);
    EXPECT_EQ(m_devices.OpenCount(), 0);

    m_devices.At(3).present = true;
    int polls = 0;
    // The limit of 100 keeps a pad that never returns from hanging the test; the real bound is the
    // 32 polls checked below.
    while (Pad(3).connected == 0 && polls < 100)
    {
        Poll();
        ++polls;
    }
    EXPECT_LE(polls, 32);
    EXPECT_EQ(evkit::TakeEvents(), (std::vector<PadEvent>{{"gamepad discovered", 3}}));
    // The device starts again from its resting axes, not from the lost one's values.
    EXPECT_EQ(Pad(3).axes[0], 0.0f);
    EXPECT_EQ(Pad(3).buttons[6], 0.0f);

    // Sends the discovery event again for a pad that is already connected, without any change in
    // the connection.
    Gamepad_ReportConnected();
    EXPECT_EQ(evkit::TakeEvents(), (std::vector<PadEvent>{{"gamepad discovered", 3}}));
}

TEST_F(EvdevTest, AMappingAddedByScriptReachesAPadAtItsNextConnection)
{
    evkit::Device d = evkit::StandardPad();
    // Without a mapping of its own at first: bus 3, vendor 0xaaaa, product 0xbbbb and version 1
    // give exactly the GUID in the script's line below.
    d.id = {3, 0xaaaa, 0xbbbb, 1};
    m_devices.Add(0, d);
    Start();
    Poll();
    EXPECT_EQ(Text("gamepad_get_mapping", {0.0}), "no mapping");
    Call(Builtin("gamepad_add_hardware_mapping_from_string"),
         {"03000000aaaa0000bbbb000001000000,Script Pad,a:b1,platform:Linux,"});
    // The mapping is chosen when a pad connects, so one that is already connected keeps what it
    // has.
    Poll();
    EXPECT_EQ(Text("gamepad_get_mapping", {0.0}), "no mapping");
    m_devices.At(0).present = false;
    // The layer has to notice the loss before the device comes back, otherwise there is no new
    // connection and no new lookup.
    Poll();
    m_devices.At(0).present = true;
    // One full round of the 32 slots and one poll more, so slot 0 has surely been retried.
    Poll(33);
    EXPECT_EQ(Text("gamepad_get_mapping", {0.0}), "03000000aaaa0000bbbb000001000000,Script Pad,platform:linux,a:b1,");
    EXPECT_EQ(Text("gamepad_get_description", {0.0}), "Script Pad");
}

TEST_F(EvdevTest, AMachineWithoutEventDevicesHasThirtyTwoClosedSlots)
{
    Evdev_SetSeam(nullptr); // the system's calls: these machines have no /dev/input
    Start();
    // More than two rounds of the 32 slots, so each one has been retried and must still be closed.
    Poll(70);
    EXPECT_EQ(g_GamepadCount, 32);
    for (int i = 0; i < 32; ++i)
    {
        EXPECT_EQ(g_EvdevJoysticks[i].fd, -1);
        EXPECT_EQ(Pad(i).connected, 0);
    }
    EXPECT_TRUE(evkit::TakeEvents().empty());
}

// ---- Damage ----

TEST_F(EvdevTest, DamagedStreamsAreIgnoredWithoutHarm)
{
    evkit::Device d = evkit::StandardPad();
    d.info[ABS_RX] = Info(5, 1000, -1000, 7);  // minimum above maximum
    d.info[ABS_RY] = Info(0, INT32_MIN, INT32_MAX, INT32_MIN);
    m_devices.Add(0, d);
    Start();
    Poll();
    // Codes at and past the ends of the key and axis tables, codes the device never announced, and
    // unknown event types. None may move a button or hat. The extreme values on the two odd axes
    // may move those axes, but only within -1..1.
    std::vector<input_event> odd = {
        Ev(EV_KEY, KEY_MAX, 1),       Ev(EV_KEY, KEY_CNT, 1),        Ev(EV_KEY, 0xFFFF, 1),
        Ev(EV_KEY, KEY_A, 1),         // a key the device never reported
        Ev(EV_ABS, ABS_MAX, 5),       Ev(EV_ABS, ABS_CNT, 5),        Ev(EV_ABS, 0xFFFF, 5),
        Ev(EV_ABS, ABS_MT_SLOT, 5),   // an axis the device never reported
        Ev(EV_ABS, ABS_HAT3Y, 1),     // a hat the device lacks
        Ev(EV_MSC, MSC_SCAN, 9),      Ev(0xFFFF, 0xFFFF, -1),        Ev(EV_REL, REL_X, 3),
        Ev(EV_ABS, ABS_RX, INT32_MIN), Ev(EV_ABS, ABS_RY, INT32_MAX), Ev(EV_SYN, SYN_DROPPED, 0),
    };
    m_devices.Append(0, odd);
    Poll();
    CGamepad& pad = Pad(0);
    for (int i = 0; i < pad.buttonCount; ++i)
        EXPECT_EQ(pad.buttons[i], 0.0f) << "button " << i;
    EXPECT_EQ(pad.hats[0], 0);
    for (int i = 0; i < pad.axisCount; ++i)
        EXPECT_TRUE(std::isfinite(pad.axes[i]) && std::fabs(pad.axes[i]) <= 1.0f) << "axis " << i;

    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(1234);
    // 300 whole records of 24 bytes and a rest of 11 that ends in the middle of a record.
    std::vector<uint8_t> garbage(24 * 300 + 11);
    for (uint8_t& b : garbage)
        b = uint8_t(random());
    m_devices.AppendBytes(0, garbage.data(), garbage.size());
    Poll(3);
    // Random events may change values, but they must not be taken for the loss of the device.
    EXPECT_EQ(pad.connected, 1);
    for (int i = 0; i < pad.axisCount; ++i)
        EXPECT_TRUE(std::isfinite(pad.axes[i]) && std::fabs(pad.axes[i]) <= 1.0f) << "axis " << i;
}

TEST_F(EvdevTest, ADeviceWithEveryCapabilityStaysInsideItsTables)
{
    evkit::Device d = evkit::StandardPad();
    d.keys.clear();
    // Reports all 768 key codes, far more buttons than the pad can number, to reach the upper
    // limit of the table.
    for (int code = 0; code < KEY_CNT; ++code)
        d.keys.push_back(code);
    d.abs.clear();
    for (int code = 0; code < ABS_CNT; ++code)
    {
        d.abs.push_back(code);
        d.info[code] = Info(0, -1, 1);
    }
    // One X and Y pair of relative axes counts as one ball.
    d.rel = {REL_X, REL_Y};
    d.id.product = 0x7777;
    m_devices.Add(0, d);
    Start();
    Poll();
    CGamepad& pad = Pad(0);
    EXPECT_EQ(pad.buttonCount, 255); // button numbers are bytes
    // The 64 axis codes give 63 because the last, ABS_MAX, is not counted. Eight of those belong
    // to the four hats, two axes each, which leaves 55.
    EXPECT_EQ(pad.axisCount, 63 - 8);
    EXPECT_EQ(pad.hatCount, 4);
    EXPECT_EQ(g_EvdevJoysticks[0].ballCount, 1);
    // One event for each code, including the buttons beyond number 255 and the uncounted last
    // axis, so that a write past a table would have its chance to happen.
    std::vector<input_event> all;
    for (int code = 0; code < KEY_CNT; ++code)
        all.push_back(Ev(EV_KEY, uint16_t(code), 1));
    for (int code = 0; code < ABS_CNT; ++code)
        all.push_back(Ev(EV_ABS, uint16_t(code), 1));
    m_devices.Append(0, all);
    Poll();
    // Numbering starts at key 288, not at key 0, so the ordinary keyboard keys before it do not
    // take the first button numbers.
    EXPECT_EQ(pad.buttons[0], 1.0f); // key 288, the first button
    // Both axes of the last hat are positive: right 2 plus down 4.
    EXPECT_EQ(pad.hats[3], 6);
}
} // namespace
