/*
 * Collects key, character, mouse button and wheel events in g_X11InputState and hands them to
 * g_IOState when X11_UpdateInput runs. The handlers turn X symbols into key codes, pass these
 * through the key map and record both the held state and the press and release edges. An update
 * derives the side-neutral modifier keys, copies the held state, merges the edges into the frame's
 * flags and then clears its own. The typed string is split between the two: its characters are
 * buffered here, while its length lives in g_IOState.
 */
#include "Files/IO/Linux/IO_X11.h"

#include <X11/keysym.h>

#include <cctype>
#include <cstring>

#include "Files/IO/IO_Main.h"
#include "Linux/LoomcraftM.h"

X11InputState g_X11InputState;

namespace
{
// False until the first update has copied the frame's state into the buffer.
bool s_x11Initialised = false;

bool InRange(int32_t code)
{
    return code >= 0 && code < IO_KEYS;
}

void KeyDown(int32_t code)
{
    X11InputState& x = g_X11InputState;
    const int32_t c = IO_GetKeyMap(code);
    if (!InRange(c)) return;
    x.previousKey = x.keyboard_key;
    x.keyboard_lastkey = c;
    x.keyboard_key = c;
    // Autorepeat sends further presses of a held key; the pressed flag is set only on the change
    // from up to down.
    if (x.keyDown[c] == 0) x.keyPressed[c] = 1;
    x.keyDown[c] = 1;
}

void KeyUp(int32_t code)
{
    X11InputState& x = g_X11InputState;
    const int32_t c = IO_GetKeyMap(code);
    if (!InRange(c)) return;
    if (x.keyboard_key == c)
    {
        const int32_t p = x.previousKey;
        // Falls back to the key held before: with 65 down and then 66, releasing 66 makes 65
        // current again, while releasing 65 leaves 66 in place. After autorepeat previousKey
        // equals the key itself, which p != c turns into 0.
        x.keyboard_key = InRange(p) && p != c && x.keyDown[p] != 0 ? p : 0;
    }
    // The pressed flag stays: a tap between two frames reaches the game as pressed and released.
    x.keyDown[c] = 0;
    x.keyReleased[c] = 1;
}

// Keeps the string zero-terminated and its length in range after each character. Backspace
// shortens it, codes from 32 up are appended, and other control codes change just
// keyboard_lastchar.
void TypedCharacter(int32_t character)
{
    X11InputState& x = g_X11InputState;
    int32_t& length = g_IOState.keyboardStringLength;
    const int32_t b = character & 0xFF;
    if (b != 0) x.keyboard_lastchar = b;
    if (length < 0) length = 0;
    if (b == 8)
    {
        if (length > 0 && x.keyboard_string[0] != 0) --length;
    }
    else if (b >= 32)
    {
        // A full string starts over with the new character as its only one.
        if (length >= IO_STRING_MAX - 1) length = 0;
        x.keyboard_string[length++] = b;
    }
    if (length > IO_STRING_MAX) length = IO_STRING_MAX;
    x.keyboard_string[length] = 0;
}

// Gives 1 to 5, or 0 for a button that is not tracked; callers subtract 1 to index the five-entry
// arrays.
int32_t ButtonIndex(int button)
{
    if (button == 8) return 4;
    if (button == 9) return 5;
    return button >= 1 && button <= 3 ? button : 0;
}
} // namespace

int32_t X11_KeyCodeOf(int keySymbol, int character)
{
    switch (keySymbol)
    {
    case XK_BackSpace: return 8;
    case XK_Tab: return 9;
    case XK_Return: return 13;
    case XK_Pause: return 19;
    case XK_Caps_Lock: return 20;
    case XK_Escape: return 27;
    case XK_space: return 32;
    case XK_Prior: return 33;
    case XK_Next: return 34;
    case XK_End: return 35;
    case XK_Home: return 36;
    case XK_Left: return 37;
    case XK_Up: return 38;
    case XK_Right: return 39;
    case XK_Down: return 40;
    case XK_Insert: return 45;
    case XK_Delete: return 46;
    case XK_Super_L: return 91;
    case XK_Super_R: return 92;
    case XK_Menu:
    case 18: return 93;
    // Each keypad key has one symbol with Num Lock on and another with it off; both give the same
    // code, so toggling it while a key is held does not lose the release.
    case XK_KP_0: case XK_KP_Insert: return 96;
    case XK_KP_1: case XK_KP_End: return 97;
    case XK_KP_2: case XK_KP_Down: return 98;
    case XK_KP_3: case XK_KP_Next: return 99;
    case XK_KP_4: case XK_KP_Left: return 100;
    case XK_KP_5: case XK_KP_Begin: return 101;
    case XK_KP_6: case XK_KP_Right: return 102;
    case XK_KP_7: case XK_KP_Home: return 103;
    case XK_KP_8: case XK_KP_Up: return 104;
    case XK_KP_9: case XK_KP_Prior: return 105;
    case XK_KP_Multiply: return 106;
    case XK_KP_Add: return 107;
    case XK_KP_Subtract: return 109;
    case XK_KP_Decimal:
    case XK_KP_Delete: return 110;
    case XK_KP_Divide: return 111;
    // These two do not continue the run 112..121 that F1 to F10 get below.
    case XK_F11: return 128;
    case XK_F12: return 129;
    // Left and right have their own codes; 16, 17 and 18, which stand for either side, are worked
    // out in X11_UpdateInput.
    case XK_Shift_L: return 160;
    case XK_Shift_R: return 161;
    case XK_Control_L: return 162;
    case XK_Control_R: return 163;
    case XK_Alt_L: return 164;
    case XK_Alt_R:
    case XK_ISO_Level3_Shift: return 165;
    case XK_semicolon: return 186;
    case XK_equal: return 187;
    case XK_comma: return 188;
    case XK_minus: return 189;
    case XK_period: return 190;
    case XK_slash: return 191;
    case XK_apostrophe: return 192;
    case XK_bracketleft: return 219;
    case XK_backslash: return 220;
    case XK_bracketright: return 221;
    case XK_numbersign: return 222;
    case XK_grave: return 223;
    default: break;
    }
    if (keySymbol >= XK_F1 && keySymbol <= XK_F10) return 112 + (keySymbol - XK_F1);
    // The character byte as a signed char: bytes above 127 give a negative code, which is ignored.
    const int32_t byte = static_cast<signed char>(character & 0xFF);
    // Letters give the same code with or without Shift: 'a' (97) and 'A' both become 65. Digits
    // pass unchanged.
    return byte < 0 ? byte : toupper(byte);
}

void X11_OnKeyDown(int keySymbol, int, int character)
{
    KeyDown(X11_KeyCodeOf(keySymbol, character));
}

void X11_OnKeyUp(int keySymbol, int, int character)
{
    KeyUp(X11_KeyCodeOf(keySymbol, character));
}

void X11_OnChar(int, int character)
{
    TypedCharacter(character);
}

// Takes the path of a real key, key map included. On a press the low byte of the code is also
// typed as a character, so 65 adds "A" to the string.
void X11_SimulateKey(int32_t key, bool down)
{
    if (down)
    {
        KeyDown(key);
        TypedCharacter(key & 0xFF);
    }
    else
        KeyUp(key);
}

void X11_OnButtonDown(int button)
{
    X11InputState& x = g_X11InputState;
    // X reports a wheel notch as a press and release of button 4 or 5, so the press sets a flag
    // and X11_OnButtonUp ignores the release.
    if (button == 4)
    {
        x.wheelUp = 1;
        return;
    }
    if (button == 5)
    {
        x.wheelDown = 1;
        return;
    }
    const int32_t b = ButtonIndex(button);
    if (b == 0) return;
    x.mouse_lastbutton = b;
    x.mouse_button = b;
    if (x.buttonDown[b - 1] == 0) x.buttonPressed[b - 1] = 1;
    x.buttonDown[b - 1] = 1;
}

void X11_OnButtonUp(int button)
{
    X11InputState& x = g_X11InputState;
    if (button == 4 || button == 5) return;
    const int32_t b = ButtonIndex(button);
    if (b == 0) return;
    // Cleared even while another button is held; buttonDown still tells which ones are.
    x.mouse_button = 0;
    // As with keys, a click between two frames shows as pressed and released.
    x.buttonDown[b - 1] = 0;
    x.buttonReleased[b - 1] = 1;
}

void X11_ResetInput()
{
    s_x11Initialised = false;
}

void X11_UpdateInput()
{
    X11InputState& x = g_X11InputState;
    IOState& s = g_IOState;
    // The first update loads the buffer from the frame's state, since the copies below would
    // otherwise overwrite that state with the buffer's zeros.
    if (!s_x11Initialised)
    {
        s_x11Initialised = true;
        x.keyboard_lastchar = s.keyboard_lastchar;
        memcpy(x.keyboard_string, s.keyboard_string, sizeof x.keyboard_string);
        x.keyboard_lastkey = s.keyboard_lastkey;
        x.keyboard_key = s.keyboard_key;
        memcpy(x.keyDown, s.keyDown, sizeof x.keyDown);
        memcpy(x.keyReleased, s.keyReleased, sizeof x.keyReleased);
        memcpy(x.keyPressed, s.keyPressed, sizeof x.keyPressed);
        x.mouse_lastbutton = s.mouse_lastbutton[0];
        x.mouse_button = s.mouse_button[0];
        memcpy(x.buttonDown, s.buttonDown, IO_BUTTONS);
        memcpy(x.buttonReleased, s.buttonReleased, IO_BUTTONS);
        memcpy(x.buttonPressed, s.buttonPressed, IO_BUTTONS);
        x.wheelUp = s.wheelUp[0];
        x.wheelDown = s.wheelDown[0];
    }
    s.mouseX[0] = s.windowMouseX = g_MouseX;
    s.mouseY[0] = s.windowMouseY = g_MouseY;

    // Left, right and either-side code of Shift, Control and Alt. The third is the union of the
    // first two, so it stays down while one side is held. This must come before the copies below.
    static const int32_t kModifiers[3][3] = {{160, 161, 16}, {162, 163, 17}, {164, 165, 18}};
    for (const auto& m : kModifiers)
    {
        const int32_t l = IO_GetKeyMap(m[0]), r = IO_GetKeyMap(m[1]), g = IO_GetKeyMap(m[2]);
        if (!InRange(l) || !InRange(r) || !InRange(g)) continue;
        x.keyPressed[g] = uint8_t(x.keyPressed[l] | x.keyPressed[r]);
        x.keyReleased[g] = uint8_t(x.keyReleased[l] | x.keyReleased[r]);
        x.keyDown[g] = uint8_t(x.keyDown[l] | x.keyDown[r]);
    }

    s.keyboard_lastchar = x.keyboard_lastchar;
    memcpy(s.keyboard_string, x.keyboard_string, sizeof s.keyboard_string);
    s.keyboard_lastkey = x.keyboard_lastkey;
    s.keyboard_key = x.keyboard_key;
    memcpy(s.keyDown, x.keyDown, sizeof s.keyDown);
    // Edges are added, not copied, so that flags already set in the frame's state survive; the
    // held state above is replaced outright.
    for (int32_t k = 0; k < IO_KEYS; ++k)
    {
        if (x.keyPressed[k] != 0) s.keyPressed[k] = 1;
        if (x.keyReleased[k] != 0) s.keyReleased[k] = 1;
    }

    s.mouse_lastbutton[0] = x.mouse_lastbutton;
    s.mouse_button[0] = x.mouse_button;
    memcpy(s.buttonDown, x.buttonDown, IO_BUTTONS);
    s.wheelUp[0] = x.wheelUp;
    s.wheelDown[0] = x.wheelDown;
    for (int32_t b = 0; b < IO_BUTTONS; ++b)
    {
        if (x.buttonPressed[b] != 0) s.buttonPressed[b] = 1;
        if (x.buttonReleased[b] != 0) s.buttonReleased[b] = 1;
    }

    // Clearing the edges and the wheel delivers each of them in one update; the held state stays,
    // as its end comes with a release event.
    memset(x.buttonPressed, 0, sizeof x.buttonPressed);
    memset(x.buttonReleased, 0, sizeof x.buttonReleased);
    memset(x.keyPressed, 0, sizeof x.keyPressed);
    memset(x.keyReleased, 0, sizeof x.keyReleased);
    x.wheelUp = x.wheelDown = 0;
}
