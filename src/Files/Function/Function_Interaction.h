// The interaction built-ins: message, question and input dialogs (modal and asynchronous), the
// error report, the high-score table and its drawing, the file-name dialogs, and the keyboard and
// mouse checks, maps and clears.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

constexpr int32_t kInteractionBuiltinCount = 46;
extern const BuiltinTableRow g_InteractionBuiltins[kInteractionBuiltinCount];
// The four on-screen keyboard rows, registered for games of data version 2 only.
constexpr int32_t kInteractionVirtualKeyboardFirstRow = 37;
constexpr int32_t kInteractionVirtualKeyboardRowCount = 4;

// Registers the table (and, for data version 2, the gestures); takes the dialog caption from the
// game's display name.
void Interaction_RegisterBuiltins();
// The caption every dialog of the group is shown with.
const char* Interaction_DialogCaption();
// What device_mouse_dbclick_enable last set; nothing else reads it.
bool Interaction_DoubleClickEnabled();
