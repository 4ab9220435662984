// The per-frame input state the game sees: the typed text, keys, mouse buttons, wheel and pointer
// positions of ten pointer devices, the key remap table, the raw input file of "-record" and
// "-playback", and the virtual keys with the touch table that feeds them. The X11 side writes its
// own copy (IO_X11.h), which IO_Update copies in once per frame, so a frame sees one snapshot.
#pragma once

#include <cstdint>
#include <cstdio>

class IBuffer;
struct RValue;
class CInstance;

constexpr int32_t IO_KEYS = 256;
constexpr int32_t IO_DEVICES = 10;
constexpr int32_t IO_BUTTONS = 5;
constexpr int32_t IO_STRING_MAX = 1024;
constexpr int32_t IO_VIRTUAL_KEYS = 128;
constexpr int32_t IO_TOUCHES = 128;
// Bytes of one raw input frame in the "-record" file.
constexpr int32_t IO_RAW_FRAME_BYTES = 5146;

struct VirtualKey
{
    int16_t flags; // bit 0 in use, bit 1 visible
    int16_t index;
    int32_t left, top, right, bottom;
    int32_t width, height;
    int32_t reserved[2];
    int32_t key;    // 0: the slot acts as mouse button `button`
    int32_t button;
};

struct TouchEntry
{
    int32_t state; // negative: a new touch waiting to be tested
    int32_t x, y;  // window pixels
    int32_t reserved[2];
};

struct IOState
{
    int32_t keyboard_lastchar;
    int32_t keyboard_string[IO_STRING_MAX + 1];
    int32_t keyboardStringLength; // shared with the X11 side's copy of the text
    int32_t keyboard_lastkey;
    int32_t keyboard_key;
    uint8_t keyDown[IO_KEYS];
    uint8_t keyReleased[IO_KEYS];
    uint8_t keyPressed[IO_KEYS];
    uint8_t anyKeyPressed, anyKeyReleased, anyKeyHeld;
    int32_t mouse_lastbutton[IO_DEVICES];
    int32_t mouse_button[IO_DEVICES];
    uint8_t buttonDown[IO_DEVICES * IO_BUTTONS]; // device * 5 + (button - 1)
    uint8_t buttonReleased[IO_DEVICES * IO_BUTTONS];
    uint8_t buttonPressed[IO_DEVICES * IO_BUTTONS];
    uint8_t wheelUp[IO_DEVICES];
    uint8_t wheelDown[IO_DEVICES];
    int32_t keyMap[IO_KEYS];
    char* rawPath;
    bool rawRecording;
    bool rawPlaying;
    FILE* rawFile;
    int32_t reserved[2];
    int32_t windowMouseX, windowMouseY;
    int32_t mouseX[IO_DEVICES];
    int32_t mouseY[IO_DEVICES];
    int32_t virtualKeyCount;
    VirtualKey* virtualKeys; // IO_VIRTUAL_KEYS slots from IO_Init to IO_Shutdown
    TouchEntry touches[IO_TOUCHES];
    char textBuffer[IO_STRING_MAX * 4 + 1]; // IO_GetKeyboardString's UTF-8 form
};

extern IOState g_IOState;

void IO_Init();
void IO_Update();
void IO_Clear();
void IO_Shutdown();

int32_t IO_GetLastChar();
void IO_SetLastChar(int32_t character);
const char* IO_GetKeyboardString();
void IO_SetKeyboardString(const char* text);
int32_t IO_GetLastKey();
void IO_SetLastKey(int32_t key);
int32_t IO_GetKey();
void IO_SetKey(int32_t key);
int32_t IO_GetLastButton(int32_t device);
void IO_SetLastButton(int32_t button, int32_t device);
int32_t IO_GetButton(int32_t device);
void IO_SetButton(int32_t button, int32_t device);
int32_t IO_KeyDown(int32_t key);
int32_t IO_KeyPressed(int32_t key);
int32_t IO_KeyReleased(int32_t key);
void IO_ClearKey(int32_t key);
int32_t IO_ButtonDown(int32_t button, int32_t device);
int32_t IO_ButtonPressed(int32_t button, int32_t device);
int32_t IO_ButtonReleased(int32_t button, int32_t device);
void IO_ClearButton(int32_t button, int32_t device);
int32_t IO_WheelUp(int32_t device);
int32_t IO_WheelDown(int32_t device);
int32_t IO_GetKeyMap(int32_t code);
void IO_SetKeyMap(int32_t code, int32_t value);
void IO_ResetKeyMap();
// The checks of scripts. Keys: 1 any key, 0 no key, 2 to 255 that key, any other code 0. Buttons:
// 1 to 5 that button, 0 none of them, -1 any of them, any other code 0.
int32_t Keyboard_Check(int32_t key);
int32_t Keyboard_CheckPressed(int32_t key);
int32_t Keyboard_CheckReleased(int32_t key);
int32_t Keyboard_CheckDirect(int32_t key);
bool Keyboard_CheckDirectBool(int32_t key);
int32_t Mouse_CheckButton(int32_t button, int32_t device);
int32_t Mouse_CheckButtonPressed(int32_t button, int32_t device);
int32_t Mouse_CheckButtonReleased(int32_t button, int32_t device);
// The device's position in window pixels; 0 outside devices 0 to 9.
int32_t IO_GetWindowMouseX(int32_t device);
int32_t IO_GetWindowMouseY(int32_t device);

// The raw input file (one fixed-size frame per frame, no header).
void IO_ReadRawFrame();
void IO_WriteRawFrame();
// The name "-record" or "-playback" gave last, and which of the two it was.
void IO_SetRawInput(const char* path, bool playback);

// Virtual keys.
int32_t VirtualKey_Add(); // the first free slot, or -1
void VirtualKey_Delete(int32_t slot);
void VirtualKey_Update();
bool VirtualKey_Save(IBuffer* buffer);
bool VirtualKey_Load(IBuffer* buffer);
// Enters a new touch at a window position for the next VirtualKey_Update; false when the touch
// table is full. No touch layer exists on the X11 desktop.
bool IO_EnterTouch(int32_t x, int32_t y);
void VirtualKey_RegisterBuiltins();
void F_VirtualKeyAdd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VirtualKeyDelete(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VirtualKeyShow(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VirtualKeyHide(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Input playback buffers.
void InputPlayback_StartRecording(int32_t flags);
void InputPlayback_RecordFrame();
void InputPlayback_Save(const char* name);
bool InputPlayback_Load(const char* name);
void InputPlayback_CheckIdle();
void InputPlayback_PlayFrame();
bool InputPlayback_IsRecording();
bool InputPlayback_IsPlaying();
// Drops any recording and loaded playback (game end and tests).
void InputPlayback_Reset();
void InputPlayback_RegisterBuiltins();
void F_ZubRecordInputPlayback(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ZubSaveInputPlayback(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ZubInputPlayback(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Input events to instances.

#include "Files/IO/Linux/IO_X11.h"
