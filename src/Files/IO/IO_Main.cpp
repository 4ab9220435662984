#include "Files/IO/IO_Main.h"

// stand-in: the input state comes with the input subsystem; until then reports are dropped.
__attribute__((weak)) void X11_OnKeyDown(int keySymbol, int unused, int character) {}
__attribute__((weak)) void X11_OnKeyUp(int keySymbol, int unused, int character) {}
__attribute__((weak)) void X11_OnChar(int keySymbol, int character) {}
__attribute__((weak)) void X11_OnButtonDown(int button) {}
__attribute__((weak)) void X11_OnButtonUp(int button) {}
