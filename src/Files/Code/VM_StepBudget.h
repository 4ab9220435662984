// A budget of the interpreter's steps, for the fuzz targets that play games.
#pragma once

#include <cstdint>

// Dispatches the debugger's loop may still make (each runs at most VM_CHAIN_LENGTH instructions);
// once spent the program ends. -1: no budget.
extern int64_t g_VMStepBudget;

// A context's current offset once the budget stops it between two instructions (the last one has
// finished): an error's unwinding then releases the running frame's whole stack, as it stands
// before the next offset.
constexpr int32_t VM_BETWEEN_INSTRUCTIONS = -1;
