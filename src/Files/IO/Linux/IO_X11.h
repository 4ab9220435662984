// The X11 side of the input double buffer: the event pump's key and button handlers write it
// between frames, and X11_UpdateInput moves it into the frame's state once per frame.
#pragma once

#include <cstdint>

struct X11InputState
{
    int32_t keyboard_lastchar;
    int32_t keyboard_string[1025]; // its length is IOState's keyboardStringLength
    int32_t previousKey;
    int32_t keyboard_lastkey;
    int32_t keyboard_key;
    uint8_t keyDown[256];
    uint8_t keyReleased[256];
    uint8_t keyPressed[256];
    int32_t mouse_lastbutton;
    int32_t mouse_button;
    uint8_t buttonDown[5];
    uint8_t buttonReleased[5];
    uint8_t buttonPressed[5];
    uint8_t wheelUp, wheelDown;
    // The pointer in window pixels is the pump's g_MouseX and g_MouseY.
};

extern X11InputState g_X11InputState;

// From the event pump: a KeyPress runs X11_OnKeyDown then X11_OnChar; character is the first byte
// of the key's Latin-1 text, 0 for none.
void X11_OnKeyDown(int keySymbol, int unused, int character);
void X11_OnKeyUp(int keySymbol, int unused, int character);
void X11_OnChar(int keySymbol, int character);
// Engine button numbers: 1 left, 2 right, 3 middle, 4 and 5 the wheel, 8 and 9 the side buttons.
void X11_OnButtonDown(int button);
void X11_OnButtonUp(int button);
// keyboard_key_press (down) and keyboard_key_release (up) of a key code.
void X11_SimulateKey(int32_t key, bool down);
// The engine's key code of an X keysym and its character byte, before the key map.
int32_t X11_KeyCodeOf(int keySymbol, int character);
void X11_UpdateInput();
// Forgets that the first update ran (tests and a new start-up pass).
void X11_ResetInput();
