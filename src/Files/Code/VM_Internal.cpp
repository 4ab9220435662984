/*
 * Translates a block's instruction words into an array of entries, one per word plus an end entry,
 * and runs that array with one indirect jump per operation. VM_InternalCodeFor hands out the
 * block's cached array, or builds it through Translate, which decodes each word, turns branch
 * offsets into entry indices and then fuses common sequences. VM_RunInternal starts at the
 * context's nextIndex and tries a short fast case for each specialised entry; a case that declines
 * falls back on the word's general handler. The context's offsets and nextIndex are written before
 * a general handler runs, because the loop reads nextIndex back afterwards. A running count keeps
 * an array alive when it is released in the middle of a run.
 */
#include "Files/Code/VM_Internal.h"

#include <cstring>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Fuse.h"
#include "Files/Code/VM_Handlers.h"
#include "Platform/MemoryManager.h"

extern uint32_t g_VMBreakpointVersion;

bool g_VMInternalCode = false;
// When set, every word gets its slot's handler and nothing is specialised or fused. The value is
// stored in each translation, so changing it makes VM_InternalCodeFor build a new one.
bool g_VMInternalGeneralOnly = false;

// Rows hold the length, the operations to match, the operation that replaces the first one, and a
// description. The longest matching row wins, and the earlier of two equally long ones. A new
// fused operation also needs its label in VM_RunInternal.
const VMFusedForm kVMFusedForms[] = {
    {4, {VMIO_PUSH_LOCAL, VMIO_PUSH_INT, VMIO_ARITH, VMIO_POP_LOCAL}, VMIO_INCREMENT_LOCAL, "local = local op int"},
    {2, {VMIO_PUSH_LOCAL, VMIO_PUSH_LOCAL, 0, 0}, VMIO_PUSH_LOCAL_LOCAL, "push local, push local"},
};
const int32_t kVMFusedFormCount = int32_t(sizeof kVMFusedForms / sizeof kVMFusedForms[0]);

namespace
{
uint32_t ReadWord(const uint8_t* at)
{
    uint32_t w;
    memcpy(&w, at, 4);
    return w;
}

// The general form of any word: its slot's handler.
VMInternalIns General(uint32_t w, const uint8_t* operand, int32_t offset, int32_t next, VMHandler handler)
{
    // Starting from zero leaves ref, flags, part and the constant empty. A target of -1 marks an
    // entry that is no branch, which the search for landing places in Translate relies on.
    VMInternalIns ins;
    memset(&ins, 0, sizeof ins);
    ins.op = VMIO_GENERAL;
    ins.span = 1;
    ins.word = w;
    ins.offset = offset;
    ins.next = next;
    ins.target = -1;
    ins.operand = operand;
    ins.general = handler;
    return ins;
}
// Whether the pre-decoded handler runs the word alone (its slot's, or a dedicated or fast form of
// one word); anything else is a run over the words after it too.
bool OneWordForm(VMHandler h, uint32_t w)
{
    const VMHandlerSet& set = g_VMHandlers;
    // A one-word handler missing from this list would be taken for a run of several words, and
    // Translate would put its entry back to the general form.
    return h == set.slot[VMI_Slot(w)] || h == set.popLocal || h == set.convIntToValue || h == set.callBuiltinFast ||
           h == set.callScriptFast || h == set.pushLocalVar || h == set.pushArgumentVar || h == set.pushSelfField ||
           h == set.pushMember || h == set.popLocalNumber || h == set.pushGlobalVar || h == set.pushBuiltinVar || h == VM_FastArithHandler(w, VMF_NONE) ||
           h == VM_FastCompareHandler(w, 0);
}
} // namespace

// Starts from the general form with the pre-decoded handler and changes it only where the word has
// exactly a known shape; a word matching no case keeps that handler. Branch targets are left at -1
// here, since resolving them needs the block's index array.
VMInternalIns VM_TranslateWord(uint32_t w, const uint8_t* operand, int32_t offset, int32_t next, VMHandler predecoded)
{
    VMInternalIns ins = General(w, operand, offset, next, predecoded);
    const VMHandler slot = g_VMHandlers.slot[VMI_Slot(w)];
    const uint32_t size = VMI_Size(w);
    const uint32_t ref = operand != nullptr && size >= 8 ? ReadWord(operand) : 0;
    // Specialised forms fall back on the word's own general handler.
    auto becomes = [&](uint8_t op) {
        ins.op = op;
        // The slot's handler runs this word alone, so when a fast case declines, the next entry is
        // still the right place to go on.
        ins.general = slot;
        ins.ref = ref;
    };
    switch (VMI_OpcodeByte(w))
    {
    case VMOB_PUSH:
        if (operand == nullptr) break;
        // The mask drops bits 20 to 23, so whatever they hold does not matter; opcode, first type
        // and the 16-bit immediate must all match.
        if ((w & 0xFF0FFFFFu) == VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, 0xFFF9) && VM_IsWholeImmediateRef(ref))
        {
            becomes(VMIO_PUSH_LOCAL);
            // Tells PushLocal to reset the index error and the not-found flag after the push. The
            // pushloc form below shares the operation but leaves both alone.
            ins.flags = VMIF_CLEARS_FLAGS;
        }
        else if ((w & 0xFF0FFFFFu) == VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, 0xFFFF) && VM_IsWholeImmediateRef(ref))
            becomes(VMIO_PUSH_SELF);
        else if (VMI_T1(w) == VMT_INT)
        {
            becomes(VMIO_PUSH_INT);
            ins.k.i = int32_t(ref);
        }
        else if (VMI_T1(w) == VMT_DOUBLE)
        {
            becomes(VMIO_PUSH_DOUBLE);
            memcpy(&ins.k.d, operand, 8);
        }
        break;
    case VMOB_PUSHLOCAL:
        if (operand != nullptr && VMI_T1(w) == VMT_VARIABLE && VM_IsWholeImmediateRef(ref))
            becomes(VMIO_PUSH_LOCAL);
        break;
    case VMOB_PUSHGLOBAL:
        if (operand != nullptr && VMI_T1(w) == VMT_VARIABLE && VM_IsWholeImmediateRef(ref))
            becomes(VMIO_PUSH_GLOBAL);
        break;
    case VMOB_PUSHIMMEDIATE:
        // The number sits in the word itself, so no operand is needed. Sharing the operation with
        // push.i lets one row of the fusion table match both.
        becomes(VMIO_PUSH_INT);
        ins.k.i = VMI_Immediate(w);
        break;
    case VMOB_POP:
        if (operand == nullptr) break;
        // Unlike the pushes, the pops are not tested for a whole reference here: the try function
        // decides at run time, and the general handler takes over when it returns false.
        if (w == (uint32_t(VMOB_POP) << 24 | 0x55FFF9u))
            becomes(VMIO_POP_LOCAL);
        else if (w == VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_INT, 0xFFF9) ||
                 w == VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_DOUBLE, 0xFFF9))
            becomes(VMIO_POP_NUMBER);
        else if (w == VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, 0xFFFF))
            becomes(VMIO_POP_SELF);
        break;
    case VMOB_ADD:
    case VMOB_SUB:
    case VMOB_MUL:
        // A null part means there is no fast case for these operand types, and the word keeps its
        // pre-decoded handler.
        if (VMFastPart part = VM_FastArithPart(w))
        {
            becomes(VMIO_ARITH);
            ins.part = part;
        }
        break;
    case VMOB_SET:
        if (VMFastPart part = VM_FastComparePart(w))
        {
            becomes(VMIO_COMPARE);
            ins.part = part;
        }
        break;
    case VMOB_POPNULL:
        if (VMI_T1(w) == VMT_INT || VMI_T1(w) == VMT_DOUBLE || VMI_T1(w) == VMT_VARIABLE)
            becomes(VMIO_POPZ);
        break;
    case VMOB_BRANCH:
        becomes(VMIO_BRANCH);
        break;
    case VMOB_BRANCHTRUE:
        becomes(VMIO_BRANCH_TRUE);
        break;
    case VMOB_BRANCHFALSE:
        becomes(VMIO_BRANCH_FALSE);
        break;
    default:
        break;
    }
    return ins;
}

namespace
{
// The longest row of the table that matches the entries from i (none fused across a branch target
// or a word already fused); 0: none.
int32_t MatchForm(const VMInternalIns* ins, int32_t count, int32_t i, const bool* landed)
{
    int32_t best = -1;
    for (int32_t row = 0; row < kVMFusedFormCount; ++row)
    {
        const VMFusedForm& form = kVMFusedForms[row];
        // The length test keeps the comparison inside the array, and a row no longer than the best
        // so far is skipped.
        if (i + form.length > count || (best >= 0 && kVMFusedForms[best].length >= form.length)) continue;
        bool match = true;
        for (int32_t k = 0; k < form.length && match; ++k)
            match = ins[i + k].op == form.ops[k] && (k == 0 || !landed[i + k]);
        if (match) best = row;
    }
    return best;
}

VMInternalCode* Translate(VMBuffer* block)
{
    const uint8_t* code = block->m_pBuffer;
    const uint32_t length = block->m_size > 0 ? uint32_t(block->m_size) : 0;
    // Instructions are where the block's index array says: a breakpoint patched over a word with an
    // operand leaves the operand where it was.
    int32_t count = 0;
    for (uint32_t word = 0; word < length / 4; ++word)
        if (block->m_pIndices[word] >= 0) ++count;
    // The end entry is written at ins[count], so this size counts on VMInternalCode itself holding
    // one entry.
    const uint64_t bytes = sizeof(VMInternalCode) + uint64_t(count) * sizeof(VMInternalIns);
    VMInternalCode* out = static_cast<VMInternalCode*>(MEM_ALLOC(bytes));
    memset(static_cast<void*>(out), 0, size_t(bytes));
    out->bytes = code;
    out->handlers = block->m_pHandlers;
    out->length = int32_t(length);
    out->count = count;
    out->breakVersion = g_VMBreakpointVersion;
    out->generalOnly = g_VMInternalGeneralOnly;

    int32_t i = 0;
    uint32_t at = 0;
    for (uint32_t word = 0; word < length / 4; ++word)
    {
        if (block->m_pIndices[word] < 0) continue;
        at = word * 4;
        const uint32_t w = ReadWord(code + at);
        uint32_t nextWord = word + 1;
        while (nextWord < length / 4 && block->m_pIndices[nextWord] < 0) ++nextWord;
        // The next instruction is found through the index array, not the word's size. If word 0
        // has an operand in word 1, m_pIndices[1] is negative, nextWord becomes 2 and next is 8.
        // The last instruction has no successor and uses its own size.
        const uint32_t next = nextWord < length / 4 ? nextWord * 4 : at + VMI_Size(w);
        const uint32_t size = VMI_Size(w);
        // The decoded operand only where the word's own operand lies whole inside the block.
        const uint8_t* operand = size >= 8 && uint64_t(at) + size <= length && next == at + size ? code + at + 4 : nullptr;
        VMInternalIns& ins = out->ins[i];
        // A break word skips specialisation and takes its slot's handler directly, not the block's
        // pre-decoded one.
        if (g_VMInternalGeneralOnly || VMI_OpcodeByte(w) == VMOB_BREAK)
            ins = General(w, code + at + 4, int32_t(at), int32_t(next), g_VMHandlers.slot[VMI_Slot(w)]);
        else
        {
            ins = VM_TranslateWord(w, operand, int32_t(at), int32_t(next), block->m_pHandlers[i]);
            ins.operand = code + at + 4; // what the loop hands every handler
        }
        if (ins.op == VMIO_BRANCH || ins.op == VMIO_BRANCH_TRUE || ins.op == VMIO_BRANCH_FALSE)
        {
            // The branch offset counts words from the branch itself: at 40 with an offset of -5,
            // the target is 40 - 20 = 20.
            const int64_t target = int64_t(at) + int64_t(VMI_BranchOffset(w)) * 4;
            if (target < 0 || target > int64_t(length) || (target & 3) != 0 ||
                (target < int64_t(length) && block->m_pIndices[target / 4] < 0))
            {
                // The general handler reports the stray target when it runs.
                ins.op = VMIO_GENERAL;
                // Specialising replaced the pre-decoded handler with the slot's, so it is put back
                // here.
                ins.general = block->m_pHandlers[i];
            }
            else
                ins.target = target == int64_t(length) ? count : block->m_pIndices[target / 4];
        }
        // The top of the loop sets this again; only the value left by the last instruction is
        // used, as the end entry's offset.
        at = next;
        ++i;
    }
    if (at < length) at = length; // never short of the end, whatever a breakpoint patched last
    // Both running off the last word and branching to the end arrive here, so the loop needs no
    // bounds check.
    VMInternalIns& end = out->ins[count];
    memset(&end, 0, sizeof end);
    end.op = VMIO_END;
    end.offset = int32_t(at);
    end.next = int32_t(at);

    if (!g_VMInternalGeneralOnly && count > 0)
    {
        // Words a branch lands on start a form and are never inside one.
        bool* landed = static_cast<bool*>(MEM_ALLOC(uint64_t(count) + 1));
        memset(landed, 0, size_t(count) + 1);
        for (int32_t e = 0; e < count; ++e)
            if (out->ins[e].target >= 0) landed[out->ins[e].target] = true;
        for (int32_t e = 0; e < count;)
        {
            // A run the pre-decoding found (several words in registers) stays whole where it starts:
            // it beats its words one by one. Its later words keep their own entries for anything
            // that jumps to them.
            VMInternalIns& ins = out->ins[e];
            if (ins.op != VMIO_GENERAL && !OneWordForm(block->m_pHandlers[e], ins.word))
            {
                ins.op = VMIO_GENERAL;
                ins.general = block->m_pHandlers[e];
                // Moves on by one entry, not by the run's length, so the later words are still
                // looked at for forms of their own.
                ++e;
                continue;
            }
            const int32_t row = MatchForm(out->ins, count, e, landed);
            if (row < 0)
            {
                ++e;
                continue;
            }
            // Only the first entry changes. The others keep their single operations, since the
            // fused case reads its parts from them and continues at one of them when a part
            // declines.
            ins.op = kVMFusedForms[row].fused;
            ins.span = kVMFusedForms[row].length;
            e += kVMFusedForms[row].length;
        }
        MEM_FREE(landed);
    }
    return out;
}

// ---- The fast cases ----

[[gnu::always_inline]] inline bool PushLocal(const VMInternalIns& ins, uint8_t*& sp, VMExec* exec)
{
    ZVObjectBase* locals = exec->pLocals;
    // Each refusal returns before sp moves, so the general handler finds the stack as it was.
    if (locals == nullptr) return false;
    const RValue* cell = VM_FindLocalCell(exec, locals, int32_t(ins.ref & VMVAR_ID_MASK));
    if (cell == nullptr) return false;
    if (ins.flags & VMIF_CLEARS_FLAGS)
    {
        // The value is written below the stack top, and sp takes it in only after the copy has
        // succeeded.
        if (!VM_CopyOut(cell, sp - 16, locals)) return false;
        g_IndexError.error = 0;
        g_VariableNotFound = false;
    }
    else
    {
        // pushloc copies as an assignment does; only plain values are the same bytes.
        if (!VM_PlainKind(cell->kind)) return false;
        vm::CopyValue(sp - 16, cell);
    }
    sp -= 16;
    return true;
}

[[gnu::always_inline]] inline void PushInt(const VMInternalIns& ins, uint8_t*& sp)
{
    sp -= 4;
    vm::Store<int32_t>(sp, ins.k.i);
}

// The store may make the frame's struct: the context names the word for what runs meanwhile.
[[gnu::always_inline]] inline bool PopLocal(const VMInternalIns& ins, uint8_t*& sp, VMExec* exec)
{
    exec->currentOffset = ins.offset;
    exec->nextOffset = ins.next;
    return VM_TryPopLocal(ins.word, sp, ins.operand, exec);
}
} // namespace

// Returns null when the context's bytes, handlers, indices or length are not the block's own, or
// when the block has no handlers. A cached translation is reused only while both the breakpoint
// version and the general-only setting equal those it was built with.
VMInternalCode* VM_InternalCodeFor(VMExec* exec)
{
    VMBuffer* block = exec->pBlock;
    if (block == nullptr || block->m_pBuffer != exec->pCodeBytes || block->m_pHandlers != exec->pHandlers ||
        block->m_pIndices != exec->pIndices || block->m_size != exec->codeLength || block->m_pHandlers == nullptr)
        return nullptr;
    VMInternalCode* code = block->m_pInternal;
    if (code != nullptr && code->breakVersion == g_VMBreakpointVersion && code->generalOnly == g_VMInternalGeneralOnly)
        return code;
    // An outer run may still be inside the old translation; releasing it first detaches it from
    // the block and leaves its memory to that run.
    VM_ReleaseInternalCode(block);
    block->m_pInternal = Translate(block);
    return block->m_pInternal;
}

void VM_ReleaseInternalCode(VMBuffer* block)
{
    VMInternalCode* code = block->m_pInternal;
    block->m_pInternal = nullptr;
    if (code == nullptr) return;
    // With two nested runs inside, the code is only marked: the count goes from 2 to 1 to 0 as
    // they end, and the memory is freed at 0.
    if (code->running > 0)
        code->retired = true; // its last run frees it
    else
        MEM_FREE(code);
}

namespace
{
// Keeps the code alive while a run is inside it, exceptions included.
struct RunningCode
{
    explicit RunningCode(VMInternalCode* c) : code(c) { ++code->running; }
    ~RunningCode()
    {
        if (--code->running == 0 && code->retired) MEM_FREE(code);
    }
    RunningCode(const RunningCode&) = delete;
    RunningCode& operator=(const RunningCode&) = delete;
    VMInternalCode* code;
};
} // namespace

// Computed goto: a GNU extension, one indirect jump per operation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
uint8_t* VM_RunInternal(VMExec* exec, uint8_t* sp, VMInternalCode* code)
{
    // Held until the function returns, so reading code->retired after a handler is valid even if
    // that handler released the translation.
    const RunningCode running(code);
    // The assert below checks only the number of labels; their order must follow the VMIO values,
    // because an entry's op indexes this table.
    static void* const kLabels[] = {
        &&general,    &&push_local,       &&push_int,     &&push_double,         &&pop_local,
        &&pop_number, &&arith,            &&popz,         &&branch,              &&branch_true,
        &&branch_false, &&push_self,      &&pop_self,     &&push_global,         &&compare,
        &&end,        &&push_local_local, &&increment_local,
    };
    static_assert(sizeof kLabels / sizeof kLabels[0] == VMIO_OP_COUNT, "one label per operation, in its order");
    const VMInternalIns* const base = code->ins;
    // nextIndex counts instructions, not bytes, so a run can begin anywhere in the block.
    const VMInternalIns* ip = base + exec->nextIndex;
#define VMI_NEXT() goto* kLabels[ip->op]
#define VMI_STEP(n) \
    do              \
    {               \
        ip += (n);  \
        VMI_NEXT(); \
    } while (0)
    VMI_NEXT();

// Runs one entry through its handler, and is where declined fast cases end up. A fused entry whose
// first part declines comes here too: its handler covers only the first word, and the run goes on
// at the second word's own entry.
general:
    exec->currentOffset = ip->offset;
    exec->nextOffset = ip->next;
    // Preset to the following entry and read back after the call, so a handler that jumps changes
    // nextIndex.
    exec->nextIndex = int32_t(ip - base) + 1;
    sp = ip->general(ip->word, sp, ip->operand, exec);
    // The run ends when an exception is pending, the translation was retired, the context now
    // points at other code, or VM_InternalResumes refuses. The context then says where to go on.
    if (g_ExceptionPending || code->retired || exec->pCodeBytes != code->bytes || exec->pHandlers != code->handlers ||
        exec->codeLength != code->length || !VM_InternalResumes(code, exec))
        return sp;
    ip = base + exec->nextIndex;
    VMI_NEXT();

push_local:
    if (!PushLocal(*ip, sp, exec)) goto general;
    VMI_STEP(1);

push_int:
    PushInt(*ip, sp);
    VMI_STEP(1);

push_double:
    sp -= 8;
    vm::Store<double>(sp, ip->k.d);
    VMI_STEP(1);

pop_local:
    if (!PopLocal(*ip, sp, exec)) goto general;
    VMI_STEP(1);

pop_number:
    // Set before the attempt, as in PopLocal, so the context names this word while the store runs.
    exec->currentOffset = ip->offset;
    exec->nextOffset = ip->next;
    if (!VM_TryPopLocalTyped(ip->word, sp, ip->operand, exec)) goto general;
    VMI_STEP(1);

// Both operations run the part chosen at translation, but they stay distinct because the fusion
// table matches arithmetic only.
arith:
compare:
    if (!ip->part(ip->word, sp, ip->operand, exec)) goto general;
    VMI_STEP(1);

popz:
    if (!VM_TryPopNull(ip->word, sp, ip->operand, exec)) goto general;
    VMI_STEP(1);

branch:
    // Translate has checked the target, which lies between 0 and count, so the jump needs no test.
    ip = base + ip->target;
    VMI_NEXT();

branch_true:
{
    // The condition is a 4-byte item and is popped whether or not the branch is taken.
    const int32_t flag = vm::Load<int32_t>(sp);
    sp += 4;
    ip = flag != 0 ? base + ip->target : ip + 1;
    VMI_NEXT();
}

branch_false:
{
    const int32_t flag = vm::Load<int32_t>(sp);
    sp += 4;
    ip = flag == 0 ? base + ip->target : ip + 1;
    VMI_NEXT();
}

push_self:
    if (!VM_TryPushSelfField(ip->word, sp, ip->operand, exec)) goto general;
    VMI_STEP(1);

pop_self:
    exec->currentOffset = ip->offset;
    exec->nextOffset = ip->next;
    if (!VM_TryPopSelfField(ip->word, sp, ip->operand, exec)) goto general;
    VMI_STEP(1);

push_global:
{
    // pushglb copies as an assignment does; only plain values are the same bytes.
    const RValue* cell = g_GlobalObject != nullptr ? g_GlobalObject->FindSlot(int32_t(ip->ref & VMVAR_ID_MASK)) : nullptr;
    // With no global object, no cell or a value that is not plain, DoPushGlobal's slot handler
    // does the work on an unchanged stack.
    if (cell == nullptr || !VM_PlainKind(cell->kind)) goto general;
    sp -= 16;
    vm::CopyValue(sp, cell);
    VMI_STEP(1);
}

end:
    // Leaves the context as if the last word had just run: with that word at 44 in 48 bytes of
    // code, the offsets become 44 and 48 and nextIndex becomes count. A block without instructions
    // gives 0 as the current offset.
    exec->currentOffset = ip == base ? 0 : ip[-1].offset;
    exec->nextOffset = ip->offset;
    exec->nextIndex = int32_t(ip - base);
    return sp;

// Fused forms: each part in turn; a part that declines leaves the rest to the entries of its words.
push_local_local:
    if (!PushLocal(ip[0], sp, exec)) goto general;
    // The first value is already on the stack, so the run continues at the second word's entry,
    // not at this one.
    if (!PushLocal(ip[1], sp, exec)) VMI_STEP(1);
    VMI_STEP(2);

increment_local:
    if (!PushLocal(ip[0], sp, exec)) goto general;
    PushInt(ip[1], sp);
    // The 16-byte value and the 4-byte number are already pushed, so stepping by 2 resumes at the
    // arithmetic word with its operands in place. Likewise a declined store steps by 3 with the
    // result on the stack, and no part that succeeded is repeated.
    if (!ip[2].part(ip[2].word, sp, ip[2].operand, exec)) VMI_STEP(2);
    if (!PopLocal(ip[3], sp, exec)) VMI_STEP(3);
    VMI_STEP(4);

#undef VMI_STEP
#undef VMI_NEXT
}
#pragma GCC diagnostic pop
