// stand-in: the input layer's state as the built-in variables read and write it. Until the input
// layer lands the values are only kept here, with the ranges the setters accept.
#include <cstring>

#include "Files/Code/Code_BuiltinVariables.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Linux/LoomcraftM.h"

#define STAND_IN __attribute__((weak))

namespace
{
int32_t s_button[10] = {};
int32_t s_lastButton[10] = {};
int32_t s_key = 0;
int32_t s_lastKey = 0;
int32_t s_lastChar = 0;
char s_keyboardString[1024 * 4 + 1] = {};

bool DeviceOk(int32_t device) { return device >= 0 && device < 10; }
} // namespace

STAND_IN int32_t IO_GetButton(int32_t device)
{
    return DeviceOk(device) ? s_button[device] : 0;
}
STAND_IN void IO_SetButton(int32_t button, int32_t device)
{
    if (DeviceOk(device) && button >= 1 && button <= 5) s_button[device] = button;
}
STAND_IN int32_t IO_GetLastButton(int32_t device)
{
    return DeviceOk(device) ? s_lastButton[device] : 0;
}
STAND_IN void IO_SetLastButton(int32_t button, int32_t device)
{
    if (DeviceOk(device)) s_lastButton[device] = button;
}
STAND_IN int32_t IO_GetKey()
{
    return s_key;
}
STAND_IN void IO_SetKey(int32_t key)
{
    if (key >= 0 && key <= 255) s_key = key;
}
STAND_IN int32_t IO_GetLastKey()
{
    return s_lastKey;
}
STAND_IN void IO_SetLastKey(int32_t key)
{
    s_lastKey = key;
}
STAND_IN int32_t IO_GetLastChar()
{
    return s_lastChar;
}
STAND_IN void IO_SetLastChar(int32_t character)
{
    s_lastChar = character;
}
STAND_IN const char* IO_GetKeyboardString()
{
    return s_keyboardString;
}
STAND_IN void IO_SetKeyboardString(const char* text)
{
    if (text == nullptr) text = "";
    // At most 1024 characters: count UTF-8 lead bytes.
    size_t at = 0;
    int characters = 0;
    while (text[at] != 0 && at < sizeof s_keyboardString - 1)
    {
        if ((uint8_t(text[at]) & 0xC0) != 0x80 && characters++ == 1024) break;
        s_keyboardString[at] = text[at];
        ++at;
    }
    s_keyboardString[at] = 0;
}

// stand-in: the window mouse positions per device; device 0 follows the pointer the X11 event
// pump last saw, the others stay at 0, 0.
STAND_IN int32_t IO_GetWindowMouseX(int32_t device)
{
    return device == 0 ? g_MouseX : 0;
}
STAND_IN int32_t IO_GetWindowMouseY(int32_t device)
{
    return device == 0 ? g_MouseY : 0;
}
