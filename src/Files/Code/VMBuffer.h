// A block of bytecode and its pre-decoded side arrays.
//
// Before a block first runs it is decoded once into one handler per instruction and a map from
// 4-byte word to instruction number, so the run loop dispatches without decoding and branches
// turn byte targets into instruction numbers. Code objects over the same bytes (functions
// declared inside a script share its block) share one pair of arrays through a cache keyed by
// the address of the bytes.
#pragma once

#include <cstdint>

#include "Files/Code/VM_Opcodes.h"

struct VMExec;
struct VMInternalCode;

// Every instruction handler: the word, the stack pointer (the stack grows down, the pointer
// addresses the topmost item), the bytes after the word and the execution context. Returns the
// new stack pointer.
typedef uint8_t* (*VMHandler)(uint32_t instruction, uint8_t* sp, const uint8_t* operand, VMExec* exec);

// The handlers pre-decoding chooses from: one per slot (slots 30 and 31 share the popz handler,
// which hands 0xFF words on to the break handler) and the dedicated forms.
struct VMHandlerSet
{
    VMHandler slot[VMO_SLOT_COUNT];
    VMHandler popLocal;        // pop.v.v into a local (low 24 bits 0x55FFF9, with operand)
    VMHandler convIntToValue;  // conv.i.v with no mode bits
    VMHandler callBuiltinFast; // call.i of a built-in index
    VMHandler callScriptFast;  // call.i of a script index
    VMHandler pushLocalVar;    // push.v of a whole local (scope -7 in the immediate)
    VMHandler pushArgumentVar; // push.v of a whole argument variable (scope -15)
    VMHandler pushSelfField;   // push.v of a whole named variable of self
    VMHandler pushMember;      // push.v of a whole named variable of the object on the stack
    VMHandler popLocalNumber;  // pop.v.i and pop.v.d into a local (scope -7 in the immediate)
    VMHandler pushGlobalVar;   // push.v of a whole global (scope -5 in the immediate)
    VMHandler pushBuiltinVar;  // push.v of a whole built-in variable (scope -6 in the immediate)
};
extern VMHandlerSet g_VMHandlers;

// What an instruction can be as a part of a fused pair.
enum VMFusePart
{
    VMF_NONE,
    VMF_PUSH_LOCAL,  // push.v of a whole local
    VMF_PUSH_NUMBER, // push.i, push.d, push.i.e
    VMF_PUSH_ARGUMENT, // push.v of argumentN
    VMF_PUSH_SELF,   // push.v of a named variable of self
    VMF_PUSH_MEMBER, // push.v of a named variable of the object on the stack
    VMF_POP_SELF,    // pop.v.v into a named variable of self
    VMF_POP_MEMBER,  // pop.v.v into a named variable of the object on the stack
    VMF_POP_LOCAL,   // pop.v.v of a local
    VMF_POP_NULL,    // popz
};

// The fast forms pre-decoding picks beyond the set, null when the word has none: add, sub and
// mul of plain number items (fused with what follows them when `next` is a pop or a push), set of
// them (fused with a bf or bt that follows: `next` is the next word, 0 when none), and the pushes
// fused with a push that follows.
VMHandler VM_FastArithHandler(uint32_t w, VMFusePart next);
VMHandler VM_FastCompareHandler(uint32_t w, uint32_t next);
VMHandler VM_FusedPushHandler(VMFusePart first, VMFusePart second);
// push, push, add/sub/mul (its word), then a store, a popz or a push (`tail`, VMF_NONE for none)
// as one run; null when there is no such form.
VMHandler VM_FusedExpression(VMFusePart first, VMFusePart second, uint32_t operatorWord, VMFusePart tail);

class VMBuffer
{
  public:
    int32_t m_size = 0;       // code length in bytes
    int32_t m_numLocals = 0;
    int32_t m_argWord = 0;    // argument count (low 13 bits) and code flags
    uint8_t* m_pBuffer = nullptr;
    VMHandler* m_pHandlers = nullptr; // one per instruction, then a null entry
    int32_t* m_pIndices = nullptr;    // per 4-byte word: its instruction number, -1 inside operands
    int8_t m_localsOnEntry = -1;      // the code makes its locals when it starts; -1: not looked at yet
    // The debugger's loop: whether it would run the block as the plain loop does (no break word,
    // no handler it swaps) when it last looked it over, and the breakpoint version then (0: never
    // looked over). See g_VMPlainBytes in VM_Fuse.h.
    bool m_debugPlain = false;
    uint32_t m_breakLookVersion = 0;
    VMInternalCode* m_pInternal = nullptr; // the internal code (VM_Internal.h), made on first run

    VMBuffer() = default;
    VMBuffer(const VMBuffer&) = delete;
    VMBuffer& operator=(const VMBuffer&) = delete;
    // Drops the side arrays, and frees the bytes unless they lie in the game data image.
    ~VMBuffer();
};

// Gives the block its handler and index arrays: from the cache when another block over the same
// bytes has them, else by decoding. Never fails.
void PrepareJumpTable(VMBuffer* block);

// Drops the block's side arrays. Shared arrays are counted: the last block holding them frees
// them and removes the cache entry, whichever of them was first.
void VMBuffer_ReleaseJumpTable(VMBuffer* block);

// Number of blocks of bytes the cache holds arrays for.
int32_t JumpTableCache_Count();
