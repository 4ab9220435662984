/*
 * Keeps one shared input state, refreshes it once per IO_Update call and answers queries about
 * keys, buttons, wheel, typed text and pointer position. An update clears the one-frame flags,
 * then fills the state either from a raw recording or from the X11, gamepad, virtual key and input
 * playback steps, and can append the result to a raw file. IO_SetRawInput has to run before
 * IO_Init, which opens the file it names. Clears and some setters write to both g_IOState and
 * g_X11InputState, so the two copies agree.
 */
#include "Files/IO/IO_Main.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Value.h"
#include "Files/IO/Linux/IO_Evdev.h"
#include "Files/Support/Support_Utf8.h"
#include "Platform/MemoryManager.h"

// Its member layout matters: the raw frame copies fields by their offsets, and the flag clean-up
// after a replayed frame runs across neighbouring arrays.
IOState g_IOState;

namespace
{
// Key events may arrive before "IO Init": the map starts as the identity.
struct KeyMapStart
{
    // Globals in one source file are initialised in order of definition, so this object has to
    // stay below g_IOState.
    KeyMapStart() { IO_ResetKeyMap(); }
} s_keyMapStart;
} // namespace

namespace
{
bool KeyOk(int32_t key)
{
    return key >= 0 && key < IO_KEYS;
}
bool DeviceOk(int32_t device)
{
    return device >= 0 && device < IO_DEVICES;
}
// Buttons count from 1, unlike keys and devices. That leaves 0 and -1 free for the special
// questions in CheckButtons.
bool ButtonOk(int32_t button)
{
    return button >= 1 && button <= IO_BUTTONS;
}
// Flags lie device after device: button 1 on device 0 is at index 0, button 2 on device 1 at
// IO_BUTTONS + 1. Callers check both ranges first.
int32_t ButtonAt(int32_t button, int32_t device)
{
    return device * IO_BUTTONS + (button - 1);
}

void CloseRawFile()
{
    if (g_IOState.rawFile != nullptr) fclose(g_IOState.rawFile);
    g_IOState.rawFile = nullptr;
}

// Does nothing unless a mode and a path are set. If fopen fails, rawFile stays null and the frame
// functions return at once.
void OpenRawFile()
{
    IOState& s = g_IOState;
    if (!(s.rawRecording || s.rawPlaying) || s.rawPath == nullptr) return;
    CloseRawFile();
    if (s.rawPlaying)
    {
        // Playback wins when both modes were asked for, so the file being replayed is opened
        // read-only and is not truncated by "w+b".
        s.rawRecording = false;
        s.rawFile = fopen(s.rawPath, "rb");
    }
    else
        s.rawFile = fopen(s.rawPath, "w+b");
    // Without buffering, each frame goes directly between the program and the file.
    if (s.rawFile != nullptr) setvbuf(s.rawFile, nullptr, _IONBF, 0);
}

// The raw frame's fields in order, each as its bytes in the state.
struct RawField
{
    size_t offset;
    size_t bytes;
};
#define RAW(field) {offsetof(IOState, field), sizeof(IOState::field)}
// The order here is the order of bytes in the file. Moving, adding or resizing an entry makes
// earlier recordings unreadable.
constexpr RawField kRawFields[] = {
    RAW(keyboard_lastchar), RAW(keyboard_string), RAW(keyboard_lastkey), RAW(keyboard_key), RAW(keyDown),
    RAW(keyReleased),       RAW(keyPressed),      RAW(mouse_lastbutton), RAW(mouse_button), RAW(buttonDown),
    RAW(buttonReleased),    RAW(buttonPressed),   RAW(wheelUp),          RAW(wheelDown),    RAW(reserved),
    RAW(windowMouseX),      RAW(windowMouseY),
};
#undef RAW

constexpr size_t RawBytes()
{
    size_t n = 0;
    for (const RawField& f : kRawFields)
        n += f.bytes;
    return n;
}
// Both frame functions use a stack buffer of IO_RAW_FRAME_BYTES, so a table that adds up to
// another size must stop the build.
static_assert(RawBytes() == size_t(IO_RAW_FRAME_BYTES), "the raw input frame");

void NormaliseFlags(uint8_t* flags, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        flags[i] = flags[i] != 0 ? 1 : 0;
}
} // namespace

// A null path switches both modes off. Otherwise only the chosen mode is switched on and the other
// flag keeps its value. The file itself is not opened here.
void IO_SetRawInput(const char* path, bool playback)
{
    IOState& s = g_IOState;
    MemoryManager_Free(s.rawPath);
    s.rawPath = nullptr;
    if (path == nullptr)
    {
        s.rawRecording = s.rawPlaying = false;
        return;
    }
    s.rawPath = StringDuplicate(path);
    (playback ? s.rawPlaying : s.rawRecording) = true;
}

// Replaces the recorded fields with the next frame. At the end of the file the state is left as it
// is, so held keys and buttons keep their last values while IO_Update has already cleared the
// pressed and released flags.
void IO_ReadRawFrame()
{
    IOState& s = g_IOState;
    if (s.rawFile == nullptr || feof(s.rawFile)) return;
    uint8_t frame[IO_RAW_FRAME_BYTES];
    // A frame cut short at the end of the file is not applied.
    if (fread(frame, 1, sizeof frame, s.rawFile) != sizeof frame) return;
    uint8_t* state = reinterpret_cast<uint8_t*>(&s);
    size_t at = 0;
    for (const RawField& f : kRawFields)
    {
        memcpy(state + f.offset, frame + at, f.bytes);
        at += f.bytes;
    }
    // The file is outside data: the text ends within its array and holds only code points.
    int32_t kept = 0;
    // Compacts in place, which works because kept never passes i: 65, 0x110000, 66, 0 becomes 65,
    // 66, 0. The unsigned cast also drops negative values.
    for (int32_t i = 0; i < IO_STRING_MAX && s.keyboard_string[i] != 0; ++i)
        if (uint32_t(s.keyboard_string[i]) <= 0x10FFFF) s.keyboard_string[kept++] = s.keyboard_string[i];
    s.keyboard_string[kept] = 0;
    // The count covers three arrays, so keyDown, keyReleased and keyPressed must stay adjacent in
    // IOState. The button and wheel lines below depend on the same kind of layout.
    NormaliseFlags(s.keyDown, sizeof s.keyDown * 3);
    NormaliseFlags(s.buttonDown, sizeof s.buttonDown * 3);
    NormaliseFlags(s.wheelUp, sizeof s.wheelUp * 2);
    // Replayed clicks land where they were made.
    s.mouseX[0] = s.windowMouseX;
    s.mouseY[0] = s.windowMouseY;
}

void IO_WriteRawFrame()
{
    IOState& s = g_IOState;
    if (s.rawFile == nullptr) return;
    uint8_t frame[IO_RAW_FRAME_BYTES];
    const uint8_t* state = reinterpret_cast<const uint8_t*>(&s);
    size_t at = 0;
    for (const RawField& f : kRawFields)
    {
        memcpy(frame + at, state + f.offset, f.bytes);
        at += f.bytes;
    }
    fwrite(frame, 1, sizeof frame, s.rawFile);
    // Flushing each frame keeps the frames already written if the process ends abruptly.
    fflush(s.rawFile);
}

// Resets input, including any key remapping, and can run again: the old virtual key array is freed
// before a new one is allocated.
void IO_Init()
{
    IOState& s = g_IOState;
    memset(s.touches, 0, sizeof s.touches);
    IO_Clear();
    IO_ResetKeyMap();
    OpenRawFile();
    MemoryManager_Free(s.virtualKeys);
    s.virtualKeys = static_cast<VirtualKey*>(MEM_ALLOC(sizeof(VirtualKey) * IO_VIRTUAL_KEYS));
    s.virtualKeyCount = IO_VIRTUAL_KEYS;
    // Each slot stores its own position in the array.
    for (int32_t i = 0; i < IO_VIRTUAL_KEYS; ++i)
        s.virtualKeys[i].index = int16_t(i);
}

void IO_Shutdown()
{
    IOState& s = g_IOState;
    Gamepad_ShutdownLinux();
    CloseRawFile();
    MemoryManager_Free(s.virtualKeys);
    s.virtualKeys = nullptr;
    s.virtualKeyCount = 0;
    // Playback is reset and the raw modes are dropped, so neither carries over into a later
    // IO_Init.
    InputPlayback_Reset();
    // The command line names the file again on the next start-up pass.
    IO_SetRawInput(nullptr, false);
}

// Call once per frame. Pressed, released and wheel flags last for one update, while keyDown and
// buttonDown are not cleared here because they describe a held state.
void IO_Update()
{
    IOState& s = g_IOState;
    memset(s.keyReleased, 0, sizeof s.keyReleased);
    memset(s.keyPressed, 0, sizeof s.keyPressed);
    memset(s.buttonReleased, 0, sizeof s.buttonReleased);
    memset(s.buttonPressed, 0, sizeof s.buttonPressed);
    memset(s.wheelUp, 0, sizeof s.wheelUp);
    memset(s.wheelDown, 0, sizeof s.wheelDown);
    if (s.rawPlaying)
        IO_ReadRawFrame();
    else
    {
        // The recording or playback step comes last, after the live sources have run.
        X11_UpdateInput();
        Gamepad_PollLinux();
        VirtualKey_Update();
        if (InputPlayback_IsRecording())
            InputPlayback_RecordFrame();
        else if (InputPlayback_IsPlaying())
            InputPlayback_PlayFrame();
    }
    // Runs after every source, so the raw frame holds the state as queries will see it.
    if (s.rawRecording) IO_WriteRawFrame();
}

// Clears both copies of the state. For buttons and wheel only device 0 is reset; the key map,
// pointer positions and touches are left alone.
void IO_Clear()
{
    IOState& s = g_IOState;
    X11InputState& x = g_X11InputState;
    s.keyboard_string[0] = 0;
    s.keyboardStringLength = 0;
    memcpy(x.keyboard_string, s.keyboard_string, sizeof x.keyboard_string);
    s.keyboard_lastkey = s.keyboard_key = s.keyboard_lastchar = 0;
    s.anyKeyPressed = s.anyKeyReleased = s.anyKeyHeld = 0;
    x.keyboard_lastkey = x.keyboard_key = x.keyboard_lastchar = 0;
    memset(s.keyDown, 0, sizeof s.keyDown);
    memset(s.keyReleased, 0, sizeof s.keyReleased);
    memset(s.keyPressed, 0, sizeof s.keyPressed);
    memset(x.keyDown, 0, sizeof x.keyDown);
    memset(x.keyReleased, 0, sizeof x.keyReleased);
    memset(x.keyPressed, 0, sizeof x.keyPressed);
    s.mouse_lastbutton[0] = s.mouse_button[0] = 0;
    x.mouse_lastbutton = x.mouse_button = 0;
    memset(s.buttonDown, 0, IO_BUTTONS);
    memset(s.buttonPressed, 0, IO_BUTTONS);
    memset(s.buttonReleased, 0, IO_BUTTONS);
    memset(x.buttonDown, 0, sizeof x.buttonDown);
    memset(x.buttonPressed, 0, sizeof x.buttonPressed);
    memset(x.buttonReleased, 0, sizeof x.buttonReleased);
    s.wheelUp[0] = s.wheelDown[0] = 0;
    x.wheelUp = x.wheelDown = 0;
}

// ---- Accessors ----

int32_t IO_GetLastChar()
{
    return g_IOState.keyboard_lastchar;
}
void IO_SetLastChar(int32_t character)
{
    g_IOState.keyboard_lastchar = g_X11InputState.keyboard_lastchar = character;
}

// Returns a shared buffer that the next call overwrites, so copy the text to keep it.
const char* IO_GetKeyboardString()
{
    IOState& s = g_IOState;
    // Sized for four bytes a character, so no text of 1024 code points overruns it.
    char* cursor = s.textBuffer;
    for (int32_t i = 0; i <= IO_STRING_MAX && s.keyboard_string[i] != 0; ++i)
    {
        const uint32_t c = uint32_t(s.keyboard_string[i]);
        if (c <= 0x10FFFF) Utf8Encode(&cursor, c);
    }
    *cursor = 0;
    return s.textBuffer;
}

// Stores one code point per element and cuts the text at IO_STRING_MAX. Null gives an empty
// string.
void IO_SetKeyboardString(const char* text)
{
    IOState& s = g_IOState;
    int32_t n = 0;
    if (text != nullptr)
    {
        const int32_t count = Utf8Count(text);
        const char* cursor = text;
        while (n < count && n < IO_STRING_MAX)
            s.keyboard_string[n++] = int32_t(Utf8Decode(&cursor));
    }
    s.keyboard_string[n] = 0;
    s.keyboardStringLength = n;
    memcpy(g_X11InputState.keyboard_string, s.keyboard_string, sizeof s.keyboard_string);
}

int32_t IO_GetLastKey()
{
    return g_IOState.keyboard_lastkey;
}
// The key is stored without a range check, and the X11 copy's current key is reset as well.
void IO_SetLastKey(int32_t key)
{
    g_IOState.keyboard_lastkey = g_X11InputState.keyboard_lastkey = key;
    g_X11InputState.keyboard_key = 0;
}

int32_t IO_GetKey()
{
    return g_IOState.keyboard_key;
}
void IO_SetKey(int32_t key)
{
    if (KeyOk(key)) g_IOState.keyboard_key = key;
}

int32_t IO_GetLastButton(int32_t device)
{
    return DeviceOk(device) ? g_IOState.mouse_lastbutton[device] : 0;
}
void IO_SetLastButton(int32_t button, int32_t device)
{
    if (ButtonOk(button) && DeviceOk(device)) g_IOState.mouse_lastbutton[device] = button;
}
int32_t IO_GetButton(int32_t device)
{
    return DeviceOk(device) ? g_IOState.mouse_button[device] : 0;
}
void IO_SetButton(int32_t button, int32_t device)
{
    if (ButtonOk(button) && DeviceOk(device)) g_IOState.mouse_button[device] = button;
}

// Out-of-range keys read as not down. Key 0 and 1 are plain indexes here, unlike in
// Keyboard_Check.
int32_t IO_KeyDown(int32_t key)
{
    return KeyOk(key) ? g_IOState.keyDown[key] != 0 : 0;
}
int32_t IO_KeyPressed(int32_t key)
{
    return KeyOk(key) ? g_IOState.keyPressed[key] != 0 : 0;
}
int32_t IO_KeyReleased(int32_t key)
{
    return KeyOk(key) ? g_IOState.keyReleased[key] != 0 : 0;
}
void IO_ClearKey(int32_t key)
{
    if (!KeyOk(key)) return;
    IOState& s = g_IOState;
    X11InputState& x = g_X11InputState;
    s.keyDown[key] = s.keyPressed[key] = s.keyReleased[key] = 0;
    x.keyDown[key] = x.keyPressed[key] = x.keyReleased[key] = 0;
}

int32_t IO_ButtonDown(int32_t button, int32_t device)
{
    return ButtonOk(button) && DeviceOk(device) ? g_IOState.buttonDown[ButtonAt(button, device)] != 0 : 0;
}
int32_t IO_ButtonPressed(int32_t button, int32_t device)
{
    return ButtonOk(button) && DeviceOk(device) ? g_IOState.buttonPressed[ButtonAt(button, device)] != 0 : 0;
}
int32_t IO_ButtonReleased(int32_t button, int32_t device)
{
    return ButtonOk(button) && DeviceOk(device) ? g_IOState.buttonReleased[ButtonAt(button, device)] != 0 : 0;
}
void IO_ClearButton(int32_t button, int32_t device)
{
    if (!ButtonOk(button) || !DeviceOk(device)) return;
    IOState& s = g_IOState;
    const int32_t at = ButtonAt(button, device);
    s.buttonDown[at] = s.buttonPressed[at] = s.buttonReleased[at] = 0;
    // The X11 copy has buttons for one device only, so it is indexed by button - 1 with no device
    // offset.
    if (device == 0)
    {
        X11InputState& x = g_X11InputState;
        x.buttonDown[button - 1] = x.buttonPressed[button - 1] = x.buttonReleased[button - 1] = 0;
    }
}

int32_t IO_WheelUp(int32_t device)
{
    return DeviceOk(device) ? g_IOState.wheelUp[device] != 0 : 0;
}
int32_t IO_WheelDown(int32_t device)
{
    return DeviceOk(device) ? g_IOState.wheelDown[device] != 0 : 0;
}

// A code outside the table maps to itself. Stored values are not range-checked, so a mapped result
// may lie outside the key range.
int32_t IO_GetKeyMap(int32_t code)
{
    return KeyOk(code) ? g_IOState.keyMap[code] : code;
}
void IO_SetKeyMap(int32_t code, int32_t value)
{
    if (KeyOk(code)) g_IOState.keyMap[code] = value;
}
void IO_ResetKeyMap()
{
    for (int32_t i = 0; i < IO_KEYS; ++i)
        g_IOState.keyMap[i] = i;
}

int32_t IO_GetWindowMouseX(int32_t device)
{
    return DeviceOk(device) ? g_IOState.mouseX[device] : 0;
}
int32_t IO_GetWindowMouseY(int32_t device)
{
    return DeviceOk(device) ? g_IOState.mouseY[device] : 0;
}

// ---- The checks of scripts ----

namespace
{
// Codes 1 and 0 ask whether any key, or none, is in the state.
int32_t CheckKeys(const uint8_t* flags, int32_t key)
{
    if (!KeyOk(key)) return 0;
    if (key > 1) return flags[key] != 0;
    bool any = false;
    for (int32_t k = 0; k < IO_KEYS && !any; ++k)
        any = flags[k] != 0;
    // Key 1 wants any to be true, key 0 wants it false. With no flag set, key 0 gives 1 and key 1
    // gives 0.
    return (key == 1) == any;
}

// Takes the query as a function pointer so that down, pressed and released share one rule: -1 asks
// for any button, 0 for none. With an invalid device every query gives 0, so button 0 answers 1.
int32_t CheckButtons(int32_t (*state)(int32_t, int32_t), int32_t button, int32_t device)
{
    if (ButtonOk(button)) return state(button, device);
    if (button != 0 && button != -1) return 0;
    bool any = false;
    for (int32_t b = 1; b <= IO_BUTTONS && !any; ++b)
        any = state(b, device) != 0;
    return (button == -1) == any;
}
} // namespace

int32_t Keyboard_Check(int32_t key)
{
    return CheckKeys(g_IOState.keyDown, key);
}
int32_t Keyboard_CheckPressed(int32_t key)
{
    return CheckKeys(g_IOState.keyPressed, key);
}
int32_t Keyboard_CheckReleased(int32_t key)
{
    return CheckKeys(g_IOState.keyReleased, key);
}
// Gives the same answer as Keyboard_Check, from the state of the last update, without polling the
// device.
int32_t Keyboard_CheckDirect(int32_t key)
{
    return Keyboard_Check(key);
}
bool Keyboard_CheckDirectBool(int32_t key)
{
    return Keyboard_CheckDirect(key) != 0;
}

int32_t Mouse_CheckButton(int32_t button, int32_t device)
{
    return CheckButtons(IO_ButtonDown, button, device);
}
int32_t Mouse_CheckButtonPressed(int32_t button, int32_t device)
{
    return CheckButtons(IO_ButtonPressed, button, device);
}
int32_t Mouse_CheckButtonReleased(int32_t button, int32_t device)
{
    return CheckButtons(IO_ButtonReleased, button, device);
}
