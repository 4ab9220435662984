// Keyboard and mouse input state, fed by the X11 event pump.
#pragma once

void X11_OnKeyDown(int keySymbol, int unused, int character);
void X11_OnKeyUp(int keySymbol, int unused, int character);
void X11_OnChar(int keySymbol, int character);
// Engine mouse buttons 1 to 9; 4 and 5 are the wheel.
void X11_OnButtonDown(int button);
void X11_OnButtonUp(int button);
