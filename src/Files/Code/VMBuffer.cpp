#include "Files/Code/VMBuffer.h"

#include "Files/Code/VM_Handlers.h"

#include "Files/Runner/Runner_Form.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

// ---- Handlers ----

VMHandlerSet g_VMHandlers = {
    {
        DoPush,              DoPushLocal,         DoPushGlobal,        DoPushBuiltin,
        DoPushImmediate,     DoPop,               DoDup,               DoConv,
        DoMul,               DoDiv,               DoRem,               DoMod,
        DoAdd,               DoSub,               DoAnd,               DoOr,
        DoXor,               DoNeg,               DoNot,               DoShl,
        DoShr,               DoSet,               DoBranch,            DoBranchTrue,
        DoBranchFalse,       DoCall,              DoPushEnv,           DoPopEnv,
        DoRet,               DoExit,              DoPopNull,           DoPopNull,
    },
    DoPopLocal,
    DoConvIntToVar,
    CallBuiltinFast,
    CallScriptFast,
    DoPushLocalVar,
    DoPushArgumentVar,
    DoPushSelfField,
    DoPushMember,
};

// ---- The cache ----

namespace
{
// Arrays shared by every block over one run of bytes, counted by the blocks holding them.
struct JumpTable
{
    VMHandler* handlers;
    int32_t* indices;
    int32_t users;
};

struct CodeAddressKey
{
    static uint32_t Hash(const uint8_t* code) { return uint32_t(uintptr_t(code) + 1); }
    static bool Equal(const uint8_t* a, const uint8_t* b) { return a == b; }
};

typedef HashMap<const uint8_t*, JumpTable*, CodeAddressKey> JumpTableCache;

JumpTableCache& Cache()
{
    // Lives for the whole run; made on first use so that it never precedes the memory manager.
    static JumpTableCache* cache = new JumpTableCache(8);
    return *cache;
}

uint32_t ReadWord(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// What an instruction is as a part of a fused pair; operand as for ChooseHandler.
VMFusePart FusePartOf(uint32_t w, const uint8_t* operand)
{
    switch (VMI_OpcodeByte(w))
    {
    case VMOB_PUSH:
        if (operand == nullptr) return VMF_NONE;
        if ((w & 0xFF0FFFFFu) == VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, 0xFFF9) &&
            VM_IsWholeImmediateRef(ReadWord(operand)))
            return VMF_PUSH_LOCAL;
        if ((w & 0xFF0FFFFFu) == VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(VS_ARGUMENT)) &&
            VM_IsWholeImmediateRef(ReadWord(operand)))
            return VMF_PUSH_ARGUMENT;
        if ((w & 0xFF0FFFFFu) == VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(VS_SELF)) &&
            VM_IsWholeImmediateRef(ReadWord(operand)))
            return VMF_PUSH_SELF;
        if ((w & 0xFF0FFFFFu) == VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(VS_STACKTOP)) &&
            VM_IsWholeImmediateRef(ReadWord(operand)))
            return VMF_PUSH_MEMBER;
        return VMI_T1(w) == VMT_INT || VMI_T1(w) == VMT_DOUBLE ? VMF_PUSH_NUMBER : VMF_NONE;
    case VMOB_PUSHIMMEDIATE:
        return VMF_PUSH_NUMBER;
    case VMOB_POP:
        if (operand == nullptr) return VMF_NONE;
        if ((w & 0xFFFFFF) == 0x55FFF9) return VMF_POP_LOCAL;
        if (w == VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, uint16_t(VS_SELF))) return VMF_POP_SELF;
        if (w == VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, uint16_t(VS_STACKTOP))) return VMF_POP_MEMBER;
        return VMF_NONE;
    case VMOB_POPNULL:
        return VMF_POP_NULL;
    default:
        return VMF_NONE;
    }
}

// The instructions after one: their words and what each is as a part (VMF_NONE past the end
// of the block or for one whose operand does not lie inside it).
struct Following
{
    uint32_t word[3];
    VMFusePart part[3];
};

Following Look(const uint8_t* code, uint32_t length, uint32_t at)
{
    Following f = {{0, 0, 0}, {VMF_NONE, VMF_NONE, VMF_NONE}};
    for (int k = 0; k < 3; ++k)
    {
        at += VMI_Size(ReadWord(code + at));
        if (uint64_t(at) + 4 > length) break;
        const uint32_t w = ReadWord(code + at);
        const uint32_t size = VMI_Size(w);
        f.word[k] = w;
        if (uint64_t(at) + size > length) break;
        f.part[k] = FusePartOf(w, size >= 8 ? code + at + 4 : nullptr);
    }
    return f;
}

// Handler of one instruction; `operand` is null when the operand does not lie inside the block,
// `after` the instructions that follow it.
VMHandler ChooseHandler(uint32_t w, const uint8_t* operand, const Following& after)
{
    const uint32_t next = after.word[0];
    const VMFusePart nextPart = after.part[0];
    const uint32_t slot = VMI_Slot(w);
    // Integer pushes lead a pair (loop bounds and steps); real constants stay on their own.
    const VMFusePart part = FusePartOf(w, operand);
    if (after.word[1] != 0)
        if (VMHandler run = VM_FusedExpression(part, nextPart, after.word[1], after.part[2])) return run;
    if (part == VMF_PUSH_LOCAL || part == VMF_PUSH_ARGUMENT || part == VMF_PUSH_SELF || part == VMF_PUSH_MEMBER ||
        (part == VMF_PUSH_NUMBER && VMI_T1(w) != VMT_DOUBLE))
        if (VMHandler fused = VM_FusedPushHandler(part, nextPart)) return fused;
    switch (slot)
    {
    case VMO_ADD:
    case VMO_SUB:
    case VMO_MUL:
        if (VMHandler fast = VM_FastArithHandler(w, nextPart)) return fast;
        break;
    case VMO_SET:
        if (VMHandler fast = VM_FastCompareHandler(w, next)) return fast;
        break;
    case VMO_PUSH:
        if (VMI_HasOperand(w) && VMI_T1(w) == VMT_VARIABLE && VMI_Immediate(w) == VS_LOCAL && operand != nullptr &&
            VM_IsWholeImmediateRef(ReadWord(operand)))
            return g_VMHandlers.pushLocalVar;
        if (part == VMF_PUSH_ARGUMENT) return g_VMHandlers.pushArgumentVar;
        if (part == VMF_PUSH_SELF) return g_VMHandlers.pushSelfField;
        if (part == VMF_PUSH_MEMBER) return g_VMHandlers.pushMember;
        break;
    case VMO_POP:
        if (VMI_HasOperand(w) && (w & 0xFFFFFF) == 0x55FFF9) return g_VMHandlers.popLocal;
        break;
    case VMO_CONV:
        if ((w & 0xFF0F00) == 0x520000) return g_VMHandlers.convIntToValue;
        break;
    case VMO_CALL:
        if (VMI_HasOperand(w) && VMI_T1(w) == VMT_INT && operand != nullptr)
        {
            const int32_t index = int32_t(ReadWord(operand));
            if (index < FUNCINDEX_SCRIPT_BASE) return g_VMHandlers.callBuiltinFast;
            if (index <= FUNCINDEX_EXTENSION_BASE && index != FUNCINDEX_SCRIPT_FROM_STACK)
                return g_VMHandlers.callScriptFast;
        }
        break;
    default:
        break;
    }
    return g_VMHandlers.slot[slot];
}

void Decode(VMBuffer* block, JumpTable* table)
{
    const uint32_t length = block->m_size > 0 ? uint32_t(block->m_size) : 0;
    const uint8_t* code = block->m_pBuffer;
    if (code == nullptr) return; // nothing to decode: the arrays stay empty and terminated

    // Only whole words are instructions; a trailing fragment is never read.
    uint32_t count = 0;
    for (uint32_t at = 0; at + 4 <= length; at += VMI_Size(ReadWord(code + at))) ++count;

    table->handlers = static_cast<VMHandler*>(MEM_ALLOC((uint64_t(count) + 1) * sizeof(VMHandler)));
    for (uint32_t i = 0; i < length / 4; ++i) table->indices[i] = -1;

    uint32_t number = 0;
    for (uint32_t at = 0; at + 4 <= length;)
    {
        const uint32_t w = ReadWord(code + at);
        const uint32_t size = VMI_Size(w);
        const uint8_t* operand = size >= 8 && uint64_t(at) + 8 <= length ? code + at + 4 : nullptr;
        table->indices[at / 4] = int32_t(number);
        table->handlers[number] = ChooseHandler(w, operand, Look(code, length, at));
        ++number;
        at += size;
    }
}
} // namespace

void PrepareJumpTable(VMBuffer* block)
{
    if (block->m_pHandlers != nullptr) return;

    JumpTableCache& cache = Cache();
    if (JumpTable** found = cache.FindValue(block->m_pBuffer))
    {
        JumpTable* shared = *found;
        ++shared->users;
        block->m_pHandlers = shared->handlers;
        block->m_pIndices = shared->indices;
        return;
    }

    JumpTable* table = static_cast<JumpTable*>(MEM_ALLOC(sizeof(JumpTable)));
    const uint32_t length = block->m_size > 0 ? uint32_t(block->m_size) : 0;
    // Index array: one entry per word, then a last entry that stays 0.
    table->indices = static_cast<int32_t*>(MEM_ALLOC((uint64_t(length / 4) + 1) * sizeof(int32_t)));
    Decode(block, table);
    if (table->handlers == nullptr)
        table->handlers = static_cast<VMHandler*>(MEM_ALLOC(sizeof(VMHandler)));
    table->users = 1;
    cache.Insert(block->m_pBuffer, table);

    block->m_pHandlers = table->handlers;
    block->m_pIndices = table->indices;
}

void VMBuffer_ReleaseJumpTable(VMBuffer* block)
{
    if (block->m_pHandlers == nullptr) return;
    JumpTableCache& cache = Cache();
    JumpTable** found = cache.FindValue(block->m_pBuffer);
    if (found != nullptr && (*found)->handlers == block->m_pHandlers && --(*found)->users == 0)
    {
        JumpTable* table = *found;
        cache.Remove(block->m_pBuffer);
        MEM_FREE(table->handlers);
        MEM_FREE(table->indices);
        MEM_FREE(table);
    }
    block->m_pHandlers = nullptr;
    block->m_pIndices = nullptr;
}

int32_t JumpTableCache_Count()
{
    return Cache().Count();
}

// ---- The block ----

namespace
{
// stand-in: the game data image test belongs with the rooms' loader, which is not built yet.
bool InGameDataImage(const void* p)
{
    const uint8_t* at = static_cast<const uint8_t*>(p);
    return g_GameData.base != nullptr && at >= g_GameData.base && at < g_GameData.end;
}
} // namespace

VMBuffer::~VMBuffer()
{
    VMBuffer_ReleaseJumpTable(this);
    if (m_pBuffer != nullptr && !InGameDataImage(m_pBuffer)) MEM_FREE(m_pBuffer);
    m_pBuffer = nullptr;
}
