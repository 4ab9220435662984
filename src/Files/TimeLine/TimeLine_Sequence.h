// Sequences at game level.
#pragma once

// Event members and moment keys get their functions as method values (table sequences only).
void Sequence_BindScriptFunctions();

// At game end: every sequence, instance and curve out of its table.
void Sequence_FreeAll();
