// The graphics built-ins: draw colour and alpha, colour helpers, clears and primitives.
#pragma once

// Registers every graphics built-in of this unit.
void Graphics_RegisterBuiltins();
