// The input state as the frame sees it: the X11 side's handlers, the per-frame copy, the typed
// text, the key map, the accessors' ranges and IO_Clear; the raw input file of "-record" and
// "-playback".
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_CommandLine.h"
#include "Linux/LoomcraftM.h"
#include "kit/Kit_Capture.h"
#include "Platform/MemoryManager.h"

namespace
{
// A fresh input state for each test, as a start-up pass leaves it.
class InputState : public ::testing::Test
{
  protected:
    void SetUp() override { Fresh(); }
    // Shuts the input down and puts the pointer back to 0. g_MouseX and g_MouseY are globals
    // outside g_IOState, so a position left by one test would otherwise be read by the next.
    void TearDown() override
    {
        IO_Shutdown();
        g_MouseX = g_MouseY = 0;
    }
    // Brings both sides back to an empty state. It is static and can be called in the middle of a
    // test, which the text table does once per row because typed text accumulates from one update
    // to the next.
    static void Fresh()
    {
        IO_Shutdown();
        memset(&g_X11InputState, 0, sizeof g_X11InputState);
        IOState& s = g_IOState;
        // The frame side is zeroed by hand for all devices. IO_Clear would not do here: it leaves
        // devices other than 0 held, and several tests write to device 3 directly.
        s.keyboardStringLength = 0;
        memset(s.buttonDown, 0, sizeof s.buttonDown);
        memset(s.mouseX, 0, sizeof s.mouseX);
        memset(s.mouseY, 0, sizeof s.mouseY);
        memset(s.mouse_button, 0, sizeof s.mouse_button);
        memset(s.mouse_lastbutton, 0, sizeof s.mouse_lastbutton);
        g_MouseX = g_MouseY = 0;
        X11_ResetInput();
        IO_Init();
        IO_Update(); // the first update makes both sides equal
    }
    // A typed key as the pump hands it over: down, then its character.
    static void Press(int keysym, int character)
    {
        X11_OnKeyDown(keysym, 0, character);
        X11_OnChar(keysym, character);
    }
    static void Release(int keysym, int character) { X11_OnKeyUp(keysym, 0, character); }
    static void Type(int keysym, int character)
    {
        Press(keysym, character);
        Release(keysym, character);
    }
    // Runs an update before reading, so a call uses up one frame. Flags read afterwards belong to
    // that same frame, which is why a test can check Text() and then Flags() for one key press.
    static std::string Text()
    {
        IO_Update();
        return IO_GetKeyboardString();
    }
    // Packs pressed, down and released into three digits without updating: "110" is a key that
    // went down this frame, "010" one still held, "001" one let go and "101" a tap that began and
    // ended between two updates.
    static std::string Flags(int32_t key)
    {
        return std::to_string(IO_KeyPressed(key)) + std::to_string(IO_KeyDown(key)) + std::to_string(IO_KeyReleased(key));
    }
    // The same three digits for a mouse button, on device 0, the one the X11 handlers feed.
    static std::string ButtonFlags(int32_t button)
    {
        return std::to_string(IO_ButtonPressed(button, 0)) + std::to_string(IO_ButtonDown(button, 0)) +
               std::to_string(IO_ButtonReleased(button, 0));
    }
};

TEST_F(InputState, KeysymsBecomeKeyCodesAsOneTable)
{
    // The odd rows matter most. Keypad keys give the same code with or without a digit: KP_Insert
    // and KP_0 are both 96, KP_Begin is the 5 key at 101, KP_Prior the 9 key at 105. F10 is 121
    // (112 + 9), but F11 jumps to 128. An unlisted Latin-1 character comes out as a signed byte:
    // 0xE9 is 233, and 233 - 256 = -23. A keysym with neither a code nor a character gives 0.
    const struct
    {
        int keysym, character;
        int32_t code;
    } cases[] = {
        {XK_a, 'a', 65},          {XK_Z, 'Z', 90},           {XK_0, '0', 48},         {XK_9, '9', 57},
        {XK_BackSpace, 8, 8},     {XK_Tab, 9, 9},            {XK_Return, 13, 13},     {XK_Escape, 27, 27},
        {XK_space, ' ', 32},      {XK_Prior, 0, 33},         {XK_Down, 0, 40},        {XK_Delete, 127, 46},
        {XK_Super_L, 0, 91},      {XK_Menu, 0, 93},          {18, 0, 93},             {XK_KP_0, '0', 96},
        {XK_KP_9, '9', 105},      {XK_KP_Insert, 0, 96},     {XK_KP_Begin, 0, 101},   {XK_KP_Prior, 0, 105},
        {XK_KP_Multiply, '*', 106}, {XK_KP_Add, '+', 107},   {XK_KP_Subtract, '-', 109}, {XK_KP_Decimal, '.', 110},
        {XK_KP_Delete, 0, 110},   {XK_KP_Divide, '/', 111},  {XK_F1, 0, 112},         {XK_F10, 0, 121},
        {XK_F11, 0, 128},         {XK_F12, 0, 129},          {XK_Shift_L, 0, 160},    {XK_Shift_R, 0, 161},
        {XK_Control_L, 0, 162},   {XK_Control_R, 0, 163},    {XK_Alt_L, 0, 164},      {XK_Alt_R, 0, 165},
        {XK_ISO_Level3_Shift, 0, 165}, {XK_semicolon, ';', 186}, {XK_equal, '=', 187}, {XK_comma, ',', 188},
        {XK_minus, '-', 189},     {XK_period, '.', 190},     {XK_slash, '/', 191},    {XK_apostrophe, '\'', 192},
        {XK_bracketleft, '[', 219}, {XK_backslash, '\\', 220}, {XK_bracketright, ']', 221},
        {XK_numbersign, '#', 222}, {XK_grave, '`', 223},     {XK_eacute, 0xE9, -23},  {XK_Hyper_L, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.code, X11_KeyCodeOf(c.keysym, c.character)) << "keysym 0x" << std::hex << c.keysym;
}

TEST_F(InputState, ATapBetweenTwoFramesShowsAsPressedAndReleasedOnce)
{
    // Down and up both arrive before the update, so the held state is already 0 when the frame is
    // copied. The tap is visible only because the pressed and released marks are kept separately
    // from it.
    Type(XK_a, 'a');
    X11_OnButtonDown(1);
    X11_OnButtonUp(1);
    IO_Update();
    EXPECT_EQ("101", Flags(65)) << "pressed and released, never held";
    EXPECT_EQ("101", ButtonFlags(1));
    // With nothing held the current key is 0, while the last key still remembers the tapped one.
    EXPECT_EQ(0, IO_GetKey());
    EXPECT_EQ(65, IO_GetLastKey());
    // Nothing happened since the previous update, so this one must clear the marks; otherwise a
    // single tap would count again in each frame.
    IO_Update();
    EXPECT_EQ("000", Flags(65));
    EXPECT_EQ("000", ButtonFlags(1));

    // Held across frames: pressed once, whatever the auto-repeat does, then held, then released.
    Press(XK_b, 'b');
    IO_Update();
    EXPECT_EQ("110", Flags(66));
    // A second Press with no Release between them is what auto-repeat looks like to the handlers.
    // Key 66 is already down, so no new pressed mark may appear.
    Press(XK_b, 'b');
    IO_Update();
    EXPECT_EQ("010", Flags(66));
    Release(XK_b, 'b');
    IO_Update();
    EXPECT_EQ("001", Flags(66));
}

TEST_F(InputState, ShiftAndTheOtherModifiersDeriveTheirGenericKeys)
{
    // The handler stores only the sided code 160. The generic code 16 is worked out inside
    // IO_Update from the two sided keys, with its own pressed and released marks.
    X11_OnKeyDown(XK_Shift_L, 0, 0);
    EXPECT_EQ(1, g_X11InputState.keyDown[160]);
    EXPECT_EQ(0, g_X11InputState.keyDown[16]) << "not before the update";
    IO_Update();
    EXPECT_EQ("110", Flags(160));
    EXPECT_EQ("110", Flags(16));
    IO_Update();
    EXPECT_EQ("010", Flags(16));
    X11_OnKeyUp(XK_Shift_L, 0, 0);
    IO_Update();
    EXPECT_EQ("001", Flags(160));
    EXPECT_EQ("001", Flags(16));

    // One right-hand and one left-hand modifier, to show that either side is enough: 163 gives 17
    // and 164 gives 18.
    X11_OnKeyDown(XK_Control_R, 0, 0);
    X11_OnKeyDown(XK_Alt_L, 0, 0);
    IO_Update();
    EXPECT_EQ("110", Flags(17));
    EXPECT_EQ("110", Flags(18));

    // A simulated generic key is replaced by the derivation: neither Shift key is down.
    X11_SimulateKey(16, true);
    IO_Update();
    EXPECT_EQ("000", Flags(16));
}

TEST_F(InputState, TheCurrentKeyFallsBackToAKeyStillHeld)
{
    // B is the newest key, but once it is released A is the only one down. The current key
    // therefore goes back to 65, while the last key stays 66 because releases do not change it.
    Press(XK_a, 'a');
    Press(XK_b, 'b');
    Release(XK_b, 'b');
    IO_Update();
    EXPECT_EQ(65, IO_GetKey());
    EXPECT_EQ(66, IO_GetLastKey());
    // A is still held from above. B goes down again, then both are released, so there is no held
    // key left to fall back to.
    Press(XK_b, 'b');
    Release(XK_a, 'a');
    Release(XK_b, 'b');
    IO_Update();
    EXPECT_EQ(0, IO_GetKey());

    // A set key shows until the next update brings back the X11 side's; out of range changes nothing.
    Press(XK_c, 'c');
    IO_Update();
    IO_SetKey(300);
    EXPECT_EQ(67, IO_GetKey());
    // IO_SetKey changes the frame's copy only. C was never released, so the next update copies 67
    // over it again.
    IO_SetKey(65);
    EXPECT_EQ(65, IO_GetKey());
    IO_Update();
    EXPECT_EQ(67, IO_GetKey());
    // Unlike IO_SetKey, this value survives the update, so it reaches the X11 side as well. The
    // current key becomes 0 although C is still down.
    IO_SetLastKey(70);
    IO_Update();
    EXPECT_EQ(70, IO_GetLastKey());
    EXPECT_EQ(0, IO_GetKey()) << "setting the last key ends the X11 side's current key";
}

TEST_F(InputState, TheTypedTextAsOneTable)
{
    struct Step
    {
        int keysym, character;
    };
    // Each row types its steps within one frame and compares the whole text. Bytes below 32 add
    // nothing, backspace removes one character if there is one, and 127 counts as an ordinary
    // character. Code point 0xE9 is read back as UTF-8: its upper bits give 0xC3 and its low six
    // bits 0xA9.
    const struct
    {
        const char* what;
        std::vector<Step> steps;
        std::string text;
    } cases[] = {
        {"a, backspace, b", {{XK_a, 'a'}, {XK_BackSpace, 8}, {XK_b, 'b'}}, "b"},
        {"backspace on the empty text", {{XK_BackSpace, 8}, {XK_BackSpace, 8}}, ""},
        {"Delete types byte 127", {{XK_x, 'x'}, {XK_Delete, 127}}, "x\x7f"},
        {"control bytes only set the last character", {{XK_Tab, 9}, {XK_Return, 13}, {XK_Escape, 27}}, ""},
        {"Latin-1 bytes are typed as their code points", {{XK_eacute, 0xE9}}, "\xC3\xA9"},
        {"keys without text type nothing", {{XK_Shift_L, 0}, {XK_F5, 0}}, ""},
    };
    for (const auto& c : cases)
    {
        Fresh();
        for (const Step& s : c.steps)
            Type(s.keysym, s.character);
        EXPECT_EQ(c.text, Text()) << c.what;
    }
    Fresh();
    Type(XK_Tab, 9);
    IO_Update();
    EXPECT_EQ(9, IO_GetLastChar());
    Type(XK_eacute, 0xE9);
    IO_Update();
    EXPECT_EQ(0xE9, IO_GetLastChar());
    // The key code of this character is -23, which must not be used as an index into the key
    // tables. Every key is checked, so a stray write to any released mark would show.
    for (int k = 0; k < IO_KEYS; ++k)
        EXPECT_EQ(0, IO_KeyReleased(k)) << "byte 0xE9 names no key: " << k;

    // keyboard_key_press of 65 types the letter and presses the key.
    Fresh();
    // Code 65 is also the character 'A', so the simulated press types a capital letter, where the
    // real A key above typed 'a'.
    X11_SimulateKey(65, true);
    EXPECT_EQ("A", Text());
    EXPECT_EQ("110", Flags(65));
}

TEST_F(InputState, SetTextKeepsTheFirst1024CharactersAndFullTextRestartsWithTheNewOne)
{
    // The limit counts characters, not bytes: 2000 are cut to 1024.
    IO_SetKeyboardString(std::string(2000, 'x').c_str());
    EXPECT_EQ(std::string(1024, 'x'), Text());
    EXPECT_EQ(1024, g_IOState.keyboardStringLength);
    IO_SetKeyboardString("");
    EXPECT_EQ("", Text());
    EXPECT_EQ(0, g_IOState.keyboardStringLength);
    IO_SetKeyboardString(nullptr);
    EXPECT_EQ("", Text());

    // Four-byte characters: the whole text of 1024 of them comes back.
    std::string emoji;
    // 1100 characters of four bytes make 4400 bytes. The first 1024 of them are 4096 bytes, so a
    // buffer sized for one byte per character would cut the text short.
    for (int i = 0; i < 1100; ++i)
        emoji += "\xF0\x9F\x98\x80";
    IO_SetKeyboardString(emoji.c_str());
    EXPECT_EQ(emoji.substr(0, 4096), Text());
    IO_SetKeyboardString("h\xC3\xA9llo \xE2\x82\xAC");
    EXPECT_EQ("h\xC3\xA9llo \xE2\x82\xAC", Text());
    Type(XK_exclam, '!');
    EXPECT_EQ("h\xC3\xA9llo \xE2\x82\xAC!", Text()) << "typing continues from the set text";

    // 1022 characters take one more; at 1023 the text starts over holding the new character.
    IO_SetKeyboardString(std::string(1022, 'a').c_str());
    // Typing stops appending one character earlier than IO_SetKeyboardString does: 1022 + 1 = 1023
    // is kept, and the next key replaces everything. A text set to the full 1024 can still be
    // shortened by backspace, but a typed character restarts it too.
    Type(XK_b, 'b');
    EXPECT_EQ(std::string(1022, 'a') + "b", Text());
    Type(XK_c, 'c');
    EXPECT_EQ("c", Text());
    EXPECT_EQ(1, g_IOState.keyboardStringLength);
    IO_SetKeyboardString(std::string(1024, 'a').c_str());
    Type(XK_BackSpace, 8);
    EXPECT_EQ(std::string(1023, 'a'), Text());
    IO_SetKeyboardString(std::string(1024, 'a').c_str());
    Type(XK_d, 'd');
    EXPECT_EQ("d", Text());
}

TEST_F(InputState, TheKeyMapAndTheAccessorsRanges)
{
    // Codes outside 0 to 255 come back unchanged, and setting a mapping for one of them, as with
    // 300 below, has no effect.
    EXPECT_EQ(-1, IO_GetKeyMap(-1));
    EXPECT_EQ(300, IO_GetKeyMap(300));
    EXPECT_EQ(65, IO_GetKeyMap(65));
    IO_SetKeyMap(65, 66);
    IO_SetKeyMap(300, 1);
    EXPECT_EQ(66, IO_GetKeyMap(65));
    Type(XK_a, 'a');
    IO_Update();
    EXPECT_EQ("101", Flags(66)) << "the mapped code is stored";
    EXPECT_EQ("000", Flags(65));
    // The source code 65 is valid but its target 300 is not, so the key press is dropped entirely.
    // The last key therefore still holds 66 from the earlier mapped tap.
    IO_SetKeyMap(65, 300);
    Type(XK_a, 'a');
    IO_Update();
    EXPECT_EQ("000", Flags(65)) << "a mapping outside 0 to 255 is ignored";
    EXPECT_EQ(66, IO_GetLastKey());
    IO_ResetKeyMap();
    EXPECT_EQ(65, IO_GetKeyMap(65));

    // Buttons are stored five to a device and counted from 1, so the index is device * 5 + button
    // - 1. Button 1 on device 3 is element 15.
    g_IOState.buttonDown[3 * 5 + 0] = 1;
    IO_SetLastButton(2, 9);
    // Valid ranges are devices 0 to 9, buttons 1 to 5 and keys 0 to 255. Anything outside reads as
    // 0 instead of touching a neighbouring element: button 6 on device 0 would otherwise land on
    // button 1 of device 1.
    const struct
    {
        const char* what;
        int32_t got, wanted;
    } cases[] = {
        {"button 1 on device 3", IO_ButtonDown(1, 3), 1},
        {"button 1 on device 10", IO_ButtonDown(1, 10), 0},
        {"button 1 on device -1", IO_ButtonDown(1, -1), 0},
        {"button 6 on device 0", IO_ButtonDown(6, 0), 0},
        {"button 0 on device 0", IO_ButtonPressed(0, 0), 0},
        {"key -1", IO_KeyDown(-1), 0},
        {"key 256", IO_KeyPressed(256), 0},
        {"wheel of device 10", IO_WheelUp(10), 0},
        {"last button of device 9", IO_GetLastButton(9), 2},
        {"last button of device 10", IO_GetLastButton(10), 0},
        {"button of device -1", IO_GetButton(-1), 0},
        {"position of device 10", IO_GetWindowMouseX(10), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.wanted, c.got) << c.what;
    // Setters take the button first and the device second. Buttons 0 and 6 and device 10 are
    // ignored, so device 9 keeps its 2.
    IO_SetLastButton(0, 9);
    IO_SetLastButton(6, 9);
    IO_SetButton(1, 10);
    IO_SetButton(3, 4);
    EXPECT_EQ(2, IO_GetLastButton(9)) << "buttons 1 to 5 only";
    EXPECT_EQ(3, IO_GetButton(4));
    IO_ClearKey(300);
    IO_ClearButton(1, 3);
    EXPECT_EQ(0, IO_ButtonDown(1, 3));
}

TEST_F(InputState, ClearForgetsTheKeyboardAndTheMouseButLeavesOtherDevicesHeld)
{
    // Written straight into the frame state because the X11 handlers take no device number.
    g_IOState.buttonDown[3 * 5 + 0] = 1; // a touch on device 3
    g_IOState.mouseX[3] = 40;
    Press(XK_a, 'a');
    X11_OnButtonDown(1);
    g_MouseX = 12;
    IO_Update();
    ASSERT_EQ("110", Flags(65));
    ASSERT_EQ("110", ButtonFlags(1));
    IO_Clear();
    EXPECT_EQ("000", Flags(65));
    EXPECT_EQ("000", ButtonFlags(1));
    EXPECT_EQ("", std::string(IO_GetKeyboardString()));
    EXPECT_EQ(0, IO_GetLastKey());
    EXPECT_EQ(0, IO_GetButton(0));
    EXPECT_EQ(1, IO_ButtonDown(1, 3));
    EXPECT_EQ(40, IO_GetWindowMouseX(3));
    EXPECT_EQ(12, IO_GetWindowMouseX(0)) << "positions stay";
    // Neither the key nor the button was released, so if IO_Clear had emptied the frame side
    // alone, this update would copy both back as held.
    IO_Update();
    EXPECT_EQ("000", Flags(65)) << "the X11 side was cleared too";
    EXPECT_EQ("000", ButtonFlags(1));
    EXPECT_EQ("", std::string(IO_GetKeyboardString()));
}

TEST_F(InputState, ButtonsAndTheWheel)
{
    // The pump's X button numbers: 2 is the middle (3), 3 the right (2), 8 and 9 the side buttons.
    const struct
    {
        unsigned xButton;
        int32_t button;
    } cases[] = {{1, 1}, {2, 3}, {3, 2}, {8, 4}, {9, 5}};
    for (const auto& c : cases)
    {
        // The handler treats 4 and 5 as wheel steps, so the side buttons, which the frame shows as
        // 4 and 5, have to arrive from X11_MapButton under different numbers.
        X11_OnButtonDown(X11_MapButton(c.xButton));
        IO_Update();
        EXPECT_EQ("110", ButtonFlags(c.button)) << "X button " << c.xButton;
        EXPECT_EQ(c.button, IO_GetButton(0));
        EXPECT_EQ(c.button, IO_GetLastButton(0));
        X11_OnButtonUp(X11_MapButton(c.xButton));
        IO_Update();
        EXPECT_EQ("001", ButtonFlags(c.button));
        EXPECT_EQ(0, IO_GetButton(0));
    }
    // X numbers horizontal scrolling 6 and 7; these map to no button at all.
    EXPECT_EQ(0, X11_MapButton(6));
    EXPECT_EQ(0, X11_MapButton(7));

    X11_OnButtonDown(1);
    X11_OnButtonDown(4);
    IO_Update();
    EXPECT_EQ(1, IO_WheelUp(0));
    EXPECT_EQ(0, IO_WheelDown(0));
    EXPECT_EQ(1, IO_GetButton(0)) << "the wheel leaves the button alone";
    // Button 1 stays down throughout, so the frames below show wheel steps passing while it
    // remains held as "010".
    X11_OnButtonUp(4);
    X11_OnButtonDown(5);
    IO_Update();
    EXPECT_EQ(0, IO_WheelUp(0)) << "one frame only";
    EXPECT_EQ(1, IO_WheelDown(0));
    EXPECT_EQ("010", ButtonFlags(1));
    IO_Update();
    EXPECT_EQ(0, IO_WheelDown(0));
}

// ---- The raw input file ----

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the whole file. The stream closes when the function returns, so the bytes are on disk
// before the code under test opens it.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class RawInput : public InputState
{
  protected:
    // The name has to be set between shutdown and IO_Init, because IO_Init is where the raw file
    // is taken up. The fixture has already run IO_Init once without a file, hence the shutdown
    // first.
    void Start(const std::string& path, bool playback)
    {
        IO_Shutdown();
        IO_SetRawInput(path.c_str(), playback);
        IO_Init();
    }
    kit::TempDir m_dir;
};

TEST_F(RawInput, ARecordedRunPlaysBackFrameForFrame)
{
    const std::string file = m_dir.File("input.raw");
    // While recording, each IO_Update writes one frame of 5146 bytes. The three updates below give
    // 15438, read only after IO_Shutdown has closed the file.
    Start(file, false);
    Type(XK_a, 'a');
    g_MouseX = 30;
    g_MouseY = 40;
    IO_Update();
    X11_OnButtonDown(1);
    g_MouseX = 31;
    IO_Update();
    X11_OnButtonUp(1);
    X11_OnButtonDown(4);
    IO_Update();
    IO_Shutdown();
    EXPECT_EQ(size_t(3 * 5146), ReadBytes(file).size());

    // Played back against a live input that differs: the file's frames win, position included.
    Fresh();
    Start(file, true);
    // Live input that disagrees with the recording in both key and pointer, so that a value
    // leaking through from it would be noticed.
    g_MouseX = 500;
    Type(XK_z, 'z');
    IO_Update();
    EXPECT_EQ("101", Flags(65));
    EXPECT_EQ("000", Flags(90));
    EXPECT_EQ("a", std::string(IO_GetKeyboardString()));
    EXPECT_EQ(30, IO_GetWindowMouseX(0)) << "replayed clicks land where they were made";
    EXPECT_EQ(40, IO_GetWindowMouseY(0));
    IO_Update();
    EXPECT_EQ("110", ButtonFlags(1));
    EXPECT_EQ(31, IO_GetWindowMouseX(0));
    IO_Update();
    EXPECT_EQ("001", ButtonFlags(1));
    EXPECT_EQ(1, IO_WheelUp(0));
    // Past the last frame: no presses or releases, the rest as it was.
    IO_Update();
    EXPECT_EQ("000", ButtonFlags(1));
    EXPECT_EQ(0, IO_WheelUp(0));
    EXPECT_EQ(31, IO_GetWindowMouseX(0));
    EXPECT_EQ("a", std::string(IO_GetKeyboardString()));
}

TEST_F(RawInput, TheFileNamedLastIsPlayedAndNothingRecorded)
{
    const std::string recorded = m_dir.File("a.raw"), played = m_dir.File("b.raw");
    std::vector<uint8_t> frame(5146, 0);
    // Offset of one pressed flag in a frame: 4 bytes, 1025 text code points of 4 bytes (4100), two
    // 4-byte values and two 256-byte tables come first, then the pressed table at 4624, so key 66
    // is byte 4690.
    frame[4 + 4100 + 4 + 4 + 256 + 256 + 66] = 1; // key 66 pressed
    WriteBytes(played, frame);
    WriteBytes(recorded, {});
    IO_Shutdown();
    CommandLine_Parse(("-record " + recorded + " -playback " + played).c_str());
    IO_Init();
    EXPECT_TRUE(g_IOState.rawPlaying);
    EXPECT_FALSE(g_IOState.rawRecording);
    IO_Update();
    // Only the pressed byte was set in the file, and held stays 0: a played frame is taken as
    // stored, without deriving one flag from another.
    EXPECT_EQ("100", Flags(66));
    IO_Update();
    IO_Shutdown();
    EXPECT_EQ(0u, ReadBytes(recorded).size()) << "nothing recorded";

    // The other way round the recording's name is the one given last: it is played.
    CommandLine_Parse(("-playback " + played + " -record " + recorded).c_str());
    IO_Init();
    EXPECT_TRUE(g_IOState.rawPlaying);
    IO_Update();
    EXPECT_EQ("000", Flags(66)) << "the empty file plays nothing";
    IO_Shutdown();
    EXPECT_EQ(size_t(5146), ReadBytes(played).size()) << "and the other file is left alone";
    CommandLine_Parse("");
}

TEST_F(RawInput, CutAndGarbageFilesAreOutsideDataAndNeverOverrun)
{
    // A frame of garbage (a text with no terminator, code points past U+10FFFF, flag bytes of 0xFF)
    // and a cut second frame.
    std::vector<uint8_t> bytes(5146 + 3000);
    uint32_t x = 0x1234567;
    for (uint8_t& b : bytes)
    {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    // Fills all 1025 text slots with non-zero values so that no terminator exists. They cycle
    // through 'A', a value above U+10FFFF and U+1F600.
    for (int i = 0; i < 1025; ++i)
    {
        const uint32_t c = i % 3 == 0 ? 0x41 : i % 3 == 1 ? 0x110000u + uint32_t(i) : 0x1F600;
        memcpy(&bytes[4 + 4 * size_t(i)], &c, 4);
    }
    const std::string file = m_dir.File("garbage.raw");
    WriteBytes(file, bytes);
    Start(file, true);
    IO_Update();
    std::string expected;
    // Reading must stop by itself after 1024 slots. Invalid code points are dropped, not replaced,
    // leaving 342 letters and 341 four-byte characters.
    for (int i = 0; i < 1024; ++i)
        if (i % 3 == 0)
            expected += "A";
        else if (i % 3 == 2)
            expected += "\xF0\x9F\x98\x80";
    EXPECT_EQ(expected, std::string(IO_GetKeyboardString()));
    // Garbage flag bytes go up to 0xFF, yet the accessors must still not report more than 1, since
    // scripts and the digit strings above rely on 0 or 1.
    for (int k = 0; k < IO_KEYS; ++k)
        ASSERT_LE(IO_KeyDown(k), 1);
    const int32_t lastKey = IO_GetLastKey();
    const std::string text = IO_GetKeyboardString();
    IO_Update(); // the cut frame is not applied
    EXPECT_EQ(lastKey, IO_GetLastKey());
    EXPECT_EQ(text, std::string(IO_GetKeyboardString()));
    // Although the cut frame is not applied, the update still clears the pressed marks, or the
    // garbage frame's presses would repeat forever.
    for (int k = 0; k < IO_KEYS; ++k)
        ASSERT_EQ(0, IO_KeyPressed(k));
    IO_Update();
    EXPECT_EQ(lastKey, IO_GetLastKey());

    // A file that cannot be opened plays nothing and the live input does not run.
    Start(m_dir.File("missing.raw"), true);
    Type(XK_a, 'a');
    IO_Update();
    EXPECT_EQ("000", Flags(65));
}
} // namespace
