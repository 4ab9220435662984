// The bytecode verifier: every code block of a loaded game is checked, before any of it runs, for
// what could make the interpreter leave its memory.
//
// It walks the raw instruction words from every entry of a block and follows every path with a
// model of the value stack: the size and sort of each item (4- and 8-byte numbers, string
// pointers, whole values, array-cell references, with-block states) and, for numbers pushed as
// constants, their value. A block is refused when a word decodes to no instruction, a branch or
// try target is no instruction of the block, a path would take more than the stack holds or read
// an item as another sort than it is, paths join with different stacks, a call names no
// function, or a string index lies outside the string table. conv, the operators and set are
// modelled by the typed rules their handlers follow (VM_TypedRules.h). A word whose handler only
// raises a script error when it runs (a typed pair without a rule, a pop of a type it does not
// store, a break sub-code of no meaning) is no damage: it is accepted, and a word that always
// stops the run ends the path it is on.
//
// Where the stack effect of an instruction depends on a value known only when it runs (a variable
// scope or a with target taken from the stack, the targets a try hook is given), the handlers
// check it through the functions at the end and stop the run with an error instead.
#pragma once

#include <cstdint>
#include <string>

struct VMExec;

// Verifies every code block of the loaded game (the "CODE" list of g_GameData, with the string,
// function and script tables as loaded). Refuses the file through GameData_ReportDamage, naming
// the code entry and the offset, and returns false on the first fault.
bool VM_VerifyGameCode();

// Verifies one block from its entry offsets; on a fault, false with a message (and the offset
// of the instruction, -1 for the block as a whole) in `what` / `offset`. Used by the loader's
// pass and by tests. `maxDepth` receives the most bytes any path keeps on the stack.
struct VMVerifyResult
{
    bool ok;
    int32_t offset;      // the instruction the fault was found at, or -1
    int32_t entry;       // the entry offset whose paths found it
    uint32_t maxDepth;   // bytes
    char what[256];
};
VMVerifyResult VM_VerifyBlock(const uint8_t* code, uint32_t length, const uint32_t* entries, uint32_t entryCount,
                              uint32_t blockAt);

// For tests of single words: verifies the block from offset 0 and gives, where its paths run off
// the block's end, the sorts their stack holds, bottom first ("4", "8", "s" for a string, "v" for
// a value, "c" an array cell, "w" a with block; separated by spaces). The end's own checks on the
// result are left out.
VMVerifyResult VM_VerifyBlockEnd(const uint8_t* code, uint32_t length, std::string* stack);

// The stack that the paths of a block from `entry` bring to the instruction at `offset` (with endsAt,
// to the one that ends there), bottom first, one letter per item as VM_VerifyBlockEnd names them,
// and how many items from the bottom that instruction leaves untouched. False when the block does
// not verify from the entry or no path reaches the instruction. An unwinding run uses it to find
// what its frames hold.
bool VM_StackBefore(const uint8_t* code, uint32_t length, uint32_t entry, int32_t offset, bool endsAt,
                    std::string* sorts, uint32_t* kept);

// A with block's bytes on the value stack, whatever its state (VM_Exec_Branch.cpp has its words).
constexpr uint32_t VM_WITH_BLOCK_BYTES = 48;

// Forgets what the last verification recorded (the try sites); the game data's release calls it.
void VM_VerifyReset();

// On (the default) the load verifies the code. Tests of the interpreter's own run-time checks and
// of the test kit's file layout load code the verifier refuses, and turn it off meanwhile.
extern bool g_VMVerifyOnLoad;

// The debugger's string table size while VM_VerifyBlock checks a block the debugger links (its
// string pushes must name an entry); -1 otherwise: game code's are taken as missing strings.
extern int32_t g_VMVerifyDebugStrings;

// Bytes one path of a function may keep on the value stack: every call leaves a callee this much
// room (the interpreter's margin), so a block that needs more is refused.
constexpr uint32_t VM_VERIFY_STACK_LIMIT = 1024;

// ---- Checks at run time ----

// A scope of -9 or -10 taken from the stack makes the access take its target (and key) from the
// stack too. The verifier counts those only when the value taken was pushed as a constant by the
// word just before the instruction; otherwise the handler stops the run. `taken` is the value as
// it lay on the stack, `scope` what the access made of it. True when the access may go on; code
// outside the game data (which the verifier never saw) always may.
bool VM_StackScopeAllowed(VMExec* exec, int32_t taken, int32_t scope);

// The targets given to the try hook must be those the verifier checked at this call site (game
// code), or at least instructions of the running block (code made elsewhere). False (the error
// reported) otherwise.
bool VM_TryTargetsAllowed(VMExec* exec, int32_t catchOffset, int32_t finallyOffset);
