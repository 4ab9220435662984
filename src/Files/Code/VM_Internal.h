// The interpreter's internal code: a verified block translated once into decoded operations, run
// by one dispatch loop.
//
// Operations. One entry per instruction of the block, in the block's instruction order, so that
// instruction number i (the block's index array maps a word to it) is entry i, and one END entry
// after the last. An entry keeps its original word and offsets, the decoded operand and the
// handler that runs the word when its fast case does not hold:
//   VMIO_GENERAL      the word's pre-decoded handler, called as the plain loop calls it
//   VMIO_PUSH_LOCAL   a whole local read, by push.v of scope -7 or by pushloc
//   VMIO_PUSH_INT     an int32 constant, by push.i or as push.i.e's immediate
//   VMIO_PUSH_DOUBLE  a real constant (push.d)
//   VMIO_POP_LOCAL    pop.v.v into a whole local
//   VMIO_POP_NUMBER   pop.v.i or pop.v.d into a whole local
//   VMIO_ARITH        add, sub or mul of plain number items (the typed part of the arithmetic)
//   VMIO_POPZ         popz of a number or a plain value
//   VMIO_BRANCH, VMIO_BRANCH_TRUE, VMIO_BRANCH_FALSE  with the target as an entry number
//   VMIO_PUSH_SELF, VMIO_POP_SELF  push.v and pop.v.v of a whole named variable of self
//   VMIO_COMPARE     set of kinds lt to gt on plain number items (the typed part of set)
//   VMIO_PUSH_GLOBAL  pushglb of a whole global (push.v of a global creates its cell: general)
//   VMIO_END          the block's end
// plus the fused operations of the table in VM_Internal.cpp.
//
// How a word becomes one: VM_TranslateWord looks at the word and its operand only; equivalent
// encodings land on one operation with the same decoded operand. A fast case that does not hold
// (a cell of another kind, a struct not made yet) runs the word's own general handler, which does
// exactly what the plain loop would, errors included. An operation that leaves the block (a call,
// an exception, a branch out of range) hands back to the loop, which resumes at the context's next
// instruction number.
//
// A new fused form is a row of kVMFusedForms: the operations it matches, in order, and the one it
// becomes, with its case in VM_RunInternal. One longest-match pass puts the fused operation on the
// entry of its first word; the later words keep their own entries, so a branch into the middle of a
// form, or a break word, runs them one by one. Where pre-decoding made a run in registers (VMBuffer.cpp)
// the run stays, as VMIO_GENERAL on its first word: no row starts there.
//
// Breakpoints: a breakpoint patched over a word changes the bytes, and every writer calls
// VM_BreakpointsChanged; a translation made under an older breakpoint version is made again (one a
// run is still inside is freed by that run when it leaves, which it does after its next general
// entry), and a
// break word translates to VMIO_GENERAL and is never matched by a fused form, so a breakpoint on
// any word of a form stops before that word. Entries are numbered as the block's instructions, so
// an original offset maps to its entry through the block's index array and back by the entry's
// offset.
#pragma once

#include <cstdint>

#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"

struct VMExec;
typedef bool (*VMFastPart)(uint32_t w, uint8_t*& sp, const uint8_t* operand, VMExec* exec);

enum VMInternalOp : uint8_t
{
    VMIO_GENERAL,
    VMIO_PUSH_LOCAL,
    VMIO_PUSH_INT,
    VMIO_PUSH_DOUBLE,
    VMIO_POP_LOCAL,
    VMIO_POP_NUMBER,
    VMIO_ARITH,
    VMIO_POPZ,
    VMIO_BRANCH,
    VMIO_BRANCH_TRUE,
    VMIO_BRANCH_FALSE,
    VMIO_PUSH_SELF,
    VMIO_POP_SELF,
    VMIO_PUSH_GLOBAL,
    VMIO_COMPARE,
    VMIO_END,
    // Fused forms (rows of kVMFusedForms).
    VMIO_PUSH_LOCAL_LOCAL, // push local, push local
    VMIO_INCREMENT_LOCAL,  // push local, push int, add, pop local
    VMIO_OP_COUNT,
};

struct VMInternalIns
{
    uint8_t op;
    uint8_t span;         // instructions the operation covers
    uint8_t flags;        // VMIF_*
    uint8_t pad;
    uint32_t word;        // the first original word
    int32_t offset;       // its byte offset
    int32_t next;         // byte offset of the instruction after it
    int32_t target;       // branches: the target's entry number
    uint32_t ref;         // locals: the whole reference
    union
    {
        int32_t i;
        double d;
    } k;                  // constants
    const uint8_t* operand;
    VMHandler general;    // runs the word when the fast case does not hold
    VMFastPart part;      // VMIO_ARITH, VMIO_COMPARE: the typed part
};

// A push.v read (clears the access flags as the general read does); pushloc's does not.
constexpr uint8_t VMIF_CLEARS_FLAGS = 1;

struct VMInternalCode
{
    const uint8_t* bytes;
    const VMHandler* handlers;
    int32_t length;
    int32_t count;           // instructions; ins[count] is END
    uint32_t breakVersion;   // the breakpoint version it was made under
    bool generalOnly;
    // Runs on the native stack inside it (a nested run may make a newer one meanwhile), and whether
    // a newer one took its place: the last run to leave a replaced one frees it.
    int32_t running;
    bool retired;
    VMInternalIns ins[1];
};

// On: the plain loop runs blocks through their internal code (off until it is as fast as the
// pre-decoded handlers on every benchmark; the debugger's loop never does).
extern bool g_VMInternalCode;
// Tests: every word is translated to its slot's general handler (the reference of the
// differential test), with no fast case and no fused form.
extern bool g_VMInternalGeneralOnly;

// What one word becomes, with no fusion. operand: the bytes after the word, null when the block
// ends before them; predecoded: the word's pre-decoded handler.
VMInternalIns VM_TranslateWord(uint32_t w, const uint8_t* operand, int32_t offset, int32_t next,
                               VMHandler predecoded);
// The block's internal code (made, or made again after a breakpoint change); null when the
// running state is not the block's own (then the loop runs it word by word).
VMInternalCode* VM_InternalCodeFor(VMExec* exec);
void VM_ReleaseInternalCode(VMBuffer* block);
// Runs from the context's next instruction until the block ends, the block changes, or an
// exception is pending; the context's offsets and instruction number are then right.
uint8_t* VM_RunInternal(VMExec* exec, uint8_t* sp, VMInternalCode* code);
// Whether the context's next instruction is an entry of the code (its number and offset agree).
inline bool VM_InternalResumes(const VMInternalCode* code, const VMExec* exec)
{
    return uint32_t(exec->nextIndex) < uint32_t(code->count) && code->ins[exec->nextIndex].offset == exec->nextOffset;
}

// The fused-form table, for tests: the operations of a row and the one it becomes.
struct VMFusedForm
{
    uint8_t length;
    uint8_t ops[4];
    uint8_t fused;
    const char* name;
};
extern const VMFusedForm kVMFusedForms[];
extern const int32_t kVMFusedFormCount;

// The typed part of add, sub and mul of a word (VM_Exec_Arith.cpp), and of set (VM_Exec_Compare.cpp);
// null when there is none.
VMFastPart VM_FastArithPart(uint32_t w);
VMFastPart VM_FastComparePart(uint32_t w);
