// Virtual keys: their built-ins, the hit test of new touches (entered through the touch seam, since
// no touch layer exists on the X11 desktop) and the saved-game form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../Function/Function_TestKit.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_VirtualKey.h"
#include "Linux/LoomcraftM.h"

namespace
{
using fnkit::Arg;
using fnkit::Call;
using fnkit::ErrorOf;

// Takes either of the two names a built-in is registered under. The registering function goes
// along with the name, so tests call what the registry hands out and not the C++ function
// directly.
TRoutine Builtin(const char* name)
{
    return fnkit::Registered(name, VirtualKey_RegisterBuiltins);
}

class VirtualKeys : public ::testing::Test
{
  protected:
    // The shutdown comes first so that nothing an earlier test left in the IO state survives, then
    // the X11 input is zeroed before IO starts on it. The closing update makes the first Frame of
    // a test a normal frame and not the first one after start-up.
    void SetUp() override
    {
        IO_Shutdown();
        memset(&g_X11InputState, 0, sizeof g_X11InputState);
        X11_ResetInput();
        IO_Init();
        IO_Update();
    }
    // One test shuts IO down itself, so a second shutdown in a row has to be harmless.
    void TearDown() override { IO_Shutdown(); }

    // Returns the handle, which is the slot index plus 1, or -1 when no slot is free or IO is not
    // initialised.
    static double Add(int32_t x, int32_t y, int32_t w, int32_t h, int32_t key)
    {
        return Call(Builtin("virtual_key_add"), {Arg(x), Arg(y), Arg(w), Arg(h), Arg(key)}).real;
    }
    // Three digits in the order pressed, down, released: "100" in the frame of a press, "010"
    // while held, "001" in the frame of the release.
    static std::string Flags(int32_t key)
    {
        return std::to_string(IO_KeyPressed(key)) + std::to_string(IO_KeyDown(key)) + std::to_string(IO_KeyReleased(key));
    }
    // One frame in which the touches are entered first.
    static void Frame(std::initializer_list<std::pair<int32_t, int32_t>> touches)
    {
        // ASSERT_TRUE works here because the function returns void; a failure leaves this helper
        // but not the test that called it. With an empty list nothing is entered, and that is how
        // the tests lift a finger.
        for (const auto& t : touches)
            ASSERT_TRUE(IO_EnterTouch(t.first, t.second));
        IO_Update();
    }
};

TEST(VirtualKeyBuiltins, TheTableInOrderUnderBothNames)
{
    // Names come in pairs, so entries 2n and 2n + 1 must share an argument count in the table
    // below.
    const char* const golden[] = {"Xelo_AddVirtualKey",   "virtual_key_add",    "Xelo_DeleteVirtualKey",
                                  "virtual_key_delete",   "Xelo_ShowVirtualKey", "virtual_key_show",
                                  "Xelo_HideVirtualKey",  "virtual_key_hide"};
    const int32_t counts[] = {5, 5, 1, 1, 1, 1, 1, 1};
    // Other built-ins may already be registered in this process, so positions are taken relative
    // to the count found here.
    const int32_t first = g_BuiltinFunctionCount;
    VirtualKey_RegisterBuiltins();
    ASSERT_EQ(first + 8, g_BuiltinFunctionCount);
    for (int32_t i = 0; i < 8; ++i)
    {
        const char* name = nullptr;
        TRoutine f = nullptr;
        // No expected count is -2, so a lookup that leaves argc unwritten fails the comparison.
        int32_t argc = -2;
        BuiltinRegistry_Get(first + i, &name, &f, &argc);
        EXPECT_STREQ(golden[i], name);
        EXPECT_EQ(counts[i], argc) << golden[i];
    }
}

TEST_F(VirtualKeys, BuiltinsClaimShowHideAndFreeSlots)
{
    for (int i = 1; i <= 128; ++i)
        ASSERT_EQ(double(i), Add(i, 0, 10, 10, 65)) << "the first free slot";
    EXPECT_EQ(-1.0, Add(0, 0, 10, 10, 65)) << "the 129th";
    // Handles 5 and 9 are freed in a full table; the next two adds must return them lowest first.
    Call(Builtin("virtual_key_delete"), {Arg(5)});
    Call(Builtin("Xelo_DeleteVirtualKey"), {Arg(9)});
    EXPECT_EQ(5.0, Add(0, 0, 1, 1, 66)) << "the lowest free slot again";
    EXPECT_EQ(9.0, Add(0, 0, 1, 1, 66));

    // Handle 5 is index 4. Its right edge is stored ready computed: x 0 + width 1 = 1.
    const VirtualKey& k = g_IOState.virtualKeys[4];
    EXPECT_EQ(1, k.flags) << "in use, hidden";
    EXPECT_EQ(4, k.index);
    EXPECT_EQ(1, k.right);
    EXPECT_EQ(66, k.key);
    EXPECT_EQ(0, k.button);
    Call(Builtin("virtual_key_show"), {Arg(5)});
    // Bit 1 marks the slot in use and bit 2 marks it shown, so showing turns 1 into 3 and hiding
    // turns it back into 1.
    EXPECT_EQ(3, g_IOState.virtualKeys[4].flags);
    Call(Builtin("Xelo_HideVirtualKey"), {Arg(5)});
    EXPECT_EQ(1, g_IOState.virtualKeys[4].flags);
    EXPECT_EQ("<no error>", ErrorOf(Builtin("virtual_key_show"), {Arg(128)}));
    // A fractional handle is accepted: whether 1.9 becomes 1 or 2, both are in range.
    EXPECT_EQ("<no error>", ErrorOf(Builtin("virtual_key_hide"), {Arg(1.9)}));
    // Valid handles run from 1 to 128; the three values lie just outside both ends, with -1 added
    // because it is what a failed add returns.
    for (const char* name : {"virtual_key_show", "virtual_key_hide", "virtual_key_delete", "Xelo_ShowVirtualKey"})
        for (double handle : {0.0, 129.0, -1.0})
            EXPECT_NE(std::string::npos,
                      ErrorOf(Builtin(name), {Arg(handle)}).find("Illegal virtual key handle"))
                << name << " " << handle;
    // Deleting a free slot's handle is accepted.
    Call(Builtin("virtual_key_delete"), {Arg(5)});
    EXPECT_EQ("<no error>", ErrorOf(Builtin("virtual_key_delete"), {Arg(5)}));

    VirtualKey_DeleteAll();
    EXPECT_EQ(1.0, Add(0, 0, 1, 1, 65)) << "room end empties the table";
}

TEST_F(VirtualKeys, TouchesPressHoldAndReleaseTheirKeysInEverySlot)
{
    // Slot 40 and beyond register: the hit mask covers all 128 slots.
    for (int i = 0; i < 127; ++i)
        Add(-100, -100, 1, 1, 0);
    // The 127 fillers sit at (-100, -100), where no touch of this test lands, and take handles 1
    // to 127. That pushes this key into the last slot.
    ASSERT_EQ(128.0, Add(200, 100, 50, 20, 70)) << "slot 127";
    // VirtualKey_Delete takes the slot index, whereas the built-in takes the handle: index 40
    // freed here comes back as handle 41.
    VirtualKey_Delete(40);
    ASSERT_EQ(41.0, Add(10, 10, 30, 30, 65));
    ASSERT_TRUE(g_IOState.virtualKeys[40].flags == 1) << "hidden keys respond";

    Frame({{20, 20}});
    EXPECT_EQ("100", Flags(65)) << "pressed, not held in the frame of the press";
    // The touch has moved, but (25, 15) is still inside the key's 10 to 39 square, so the press
    // goes on as a hold and does not start afresh.
    Frame({{25, 15}});
    EXPECT_EQ("010", Flags(65)) << "held from the second frame";
    Frame({});
    EXPECT_EQ("001", Flags(65)) << "released once the touch layer stops entering it";
    Frame({});
    EXPECT_EQ("000", Flags(65));

    // The key spans x 200 to 249 and y 100 to 119, so this is its last pixel. One pixel further
    // right the finger is still down, yet the key counts as released.
    Frame({{249, 119}});
    EXPECT_EQ("100", Flags(70)) << "slot 127";
    Frame({{250, 119}});
    EXPECT_EQ("001", Flags(70)) << "right and bottom are outside";

    // Two overlapping keys are both pressed by one touch.
    VirtualKey_Delete(0);
    // Slot 0 now covers 0 to 39 both ways and contains the whole square of key 65, so (12, 12)
    // lies in both.
    ASSERT_EQ(1.0, Add(0, 0, 40, 40, 66));
    Frame({{12, 12}});
    EXPECT_EQ("100", Flags(65));
    EXPECT_EQ("100", Flags(66));

    // A slot whose key is 0 acts as its mouse button.
    VirtualKey_Delete(1);
    ASSERT_EQ(2.0, Add(300, 300, 10, 10, 0));
    // The built-in leaves button at 0, so the test sets it in the table directly.
    g_IOState.virtualKeys[1].button = 2;
    Frame({{305, 305}});
    EXPECT_EQ(1, IO_ButtonPressed(2, 0));
    Frame({{305, 305}});
    EXPECT_EQ(1, IO_ButtonDown(2, 0));
    EXPECT_EQ(0, IO_ButtonPressed(2, 0));

    // A freed slot no longer responds.
    Call(Builtin("virtual_key_delete"), {Arg(41)});
    // An empty frame ends the earlier touch, so the next one is a new press.
    Frame({});
    Frame({{20, 20}});
    // Slot 0 still covers (20, 20), but with key 66; key 65 belonged to the freed slot alone, so
    // any flag here would come from it.
    EXPECT_EQ("000", Flags(65));
}

TEST_F(VirtualKeys, TheTouchTableHoldsAHundredAndTwentyEightNewTouches)
{
    // Fills the table without an update in between, since an update consumes the waiting touches.
    for (int i = 0; i < IO_TOUCHES; ++i)
        ASSERT_TRUE(IO_EnterTouch(i, i));
    EXPECT_FALSE(IO_EnterTouch(0, 0));
    IO_Update();
    EXPECT_TRUE(IO_EnterTouch(0, 0)) << "every touch was consumed";
    // Before "IO Init" nothing runs.
    IO_Shutdown();
    // With IO down this must simply return; there is no result to check.
    VirtualKey_Update();
    EXPECT_EQ(-1.0, Add(0, 0, 1, 1, 65));
    EXPECT_NE(std::string::npos, ErrorOf(Builtin("virtual_key_show"), {Arg(1)}).find("Illegal virtual key handle"));
}

TEST_F(VirtualKeys, TheSavedFormRoundTripsAndDamagedCountsAreRefused)
{
    Add(1, 2, 3, 4, 65);
    Add(5, 6, 7, 8, 66);
    Call(Builtin("virtual_key_show"), {Arg(2)});
    // Starts at 64 bytes and has to grow to hold the save. Alignment 1 keeps the fields packed,
    // which the size check below relies on.
    IBuffer saved(64, BUFFER_GROW, 1);
    ASSERT_TRUE(VirtualKey_Save(&saved));
    // A mark and a count of 4 bytes each, then 44 bytes a slot: two 16-bit and ten 32-bit fields.
    // Free slots are written too, giving 5640 bytes for two keys.
    EXPECT_EQ(8 + 128 * 44, saved.m_usedSize);
    VirtualKey before[IO_VIRTUAL_KEYS];
    // Serves twice: as the expected result of the round trip, and as the state that a refused load
    // must leave alone.
    memcpy(before, g_IOState.virtualKeys, sizeof before);
    VirtualKey_DeleteAll();
    // Writing left the position at the end, so it goes back to the start before the load.
    saved.Seek(0, 0);
    ASSERT_TRUE(VirtualKey_Load(&saved));
    EXPECT_EQ(0, memcmp(before, g_IOState.virtualKeys, sizeof before));
    EXPECT_EQ(3, g_IOState.virtualKeys[1].flags);
    // x 5 + width 7 for the second key.
    EXPECT_EQ(12, g_IOState.virtualKeys[1].right);

    // Damaged forms change nothing: a wrong mark, counts above 128 or below 0, a cut table.
    auto Form = [](int32_t magic, int32_t count, int32_t slots) {
        // The caller owns the buffer and deletes it. Magic, count and the number of slots really
        // written are independent, so a form can claim more than it holds.
        auto* b = new IBuffer(64, BUFFER_GROW, 1);
        RValue v;
        v.kind = VALUE_REAL;
        v.flags = 0;
        v.val = magic;
        b->Write(BUFFER_S32, &v);
        v.val = count;
        b->Write(BUFFER_S32, &v);
        for (int32_t i = 0; i < slots; ++i)
        {
            v.val = 1;
            b->Write(BUFFER_S16, &v);
            b->Write(BUFFER_S16, &v);
            for (int f = 0; f < 10; ++f)
                b->Write(BUFFER_S32, &v);
        }
        b->Seek(0, 0);
        return b;
    };
    // Each row breaks one thing. The row of 129 really contains 129 slots, so its count alone must
    // cause the refusal; the huge count times 44 would overflow 32 bits; the last row has a legal
    // count and is short by one slot.
    const struct
    {
        const char* what;
        int32_t magic, count, slots;
    } damaged[] = {
        {"wrong mark", 851, 1, 1},
        {"129 slots", 852, 129, 129},
        {"a huge count", 852, 0x7FFFFFFF, 4},
        {"a negative count", 852, -1, 0},
        {"fewer slots than the count", 852, 3, 2},
    };
    for (const auto& d : damaged)
    {
        IBuffer* b = Form(d.magic, d.count, d.slots);
        EXPECT_FALSE(VirtualKey_Load(b)) << d.what;
        EXPECT_EQ(0, memcmp(before, g_IOState.virtualKeys, sizeof before)) << d.what;
        EXPECT_EQ(128, g_IOState.virtualKeyCount) << d.what;
        delete b;
    }
    // A count below 128 is valid when its slots are present, and it replaces the table's own
    // count.
    IBuffer* fewer = Form(852, 2, 2);
    EXPECT_TRUE(VirtualKey_Load(fewer));
    EXPECT_EQ(2, g_IOState.virtualKeyCount) << "the count is the save's";
    delete fewer;
}
} // namespace
