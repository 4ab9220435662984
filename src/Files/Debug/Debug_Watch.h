// Watches and breakpoint conditions: blocks of bytecode the tool compiles, linked into a code
// buffer of their own and run against the paused script (or the watch instance when none runs).
//
// A linked block, as the tool sends it: the expression's text (not used); the bytecode; variable
// groups (a name, then (scope, offset) uses: the word at offset + 4 takes the name's variable id
// in its low 27 bits); function groups (a name, then offsets: the word at offset + 4 in a
// condition, at offset in a watch, becomes the function's index); the block's string table; and
// the string pushes (the word at offset - 4 becomes a push of that table's entry). A fix-up whose
// word lies outside the code is skipped. The linked code runs only once the verifier accepts it.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

class CInstance;
class DebugReader;
class DebugWriter;
class VMBuffer;

// The instance that is self and other of a watch when no script runs; made at the first watch.
extern CInstance* g_WatchSelfInstance;

// Command 10: u32 n, then per watch u32 id and a linked block; the reply is u32 n, then per watch
// u32 id and its value. False when the request was cut short (nothing is answered).
bool Debug_QueryWatches(DebugReader& request, DebugWriter& reply);

// Runs a linked code buffer as a watch: errors only set the error flag, the result is "Unable to
// evaluate" when one was raised. result must hold nothing; the caller frees what it receives.
void Debug_EvaluateWatch(VMBuffer* code, RValue* result);

// A block read and linked: its code, its string table (owned), and whether the verifier refused it.
struct DebugLinkedBlock
{
    VMBuffer* code = nullptr;
    char** strings = nullptr;
    uint32_t stringCount = 0;
    bool refused = false;
};
// Reads and links one block (condition: its function fix-ups sit four bytes further) and verifies
// it. False when the request was cut short; nothing is then left to release.
bool Debug_LinkBlock(DebugReader& request, bool condition, DebugLinkedBlock* out);
void Debug_ReleaseLinkedBlock(DebugLinkedBlock* block);

// Reads, links, verifies and runs one block (a watch, or with condition a breakpoint's condition,
// whose function fix-ups sit four bytes further). False when the request was cut short; the
// result is then unset. A refused block answers "Unable to evaluate" with the error flag raised.
bool Debug_EvaluateLinkedBlock(DebugReader& request, bool condition, RValue* result);
