// A budget of the interpreter's steps, for the fuzz targets that play games.
#pragma once

#include <cstdint>

// Dispatches the debugger's loop may still make (each runs at most VM_CHAIN_LENGTH instructions);
// once spent the program ends. -1: no budget.
extern int64_t g_VMStepBudget;
