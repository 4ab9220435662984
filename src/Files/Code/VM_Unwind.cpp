// What a frame's value stack still holds when an error leaves the frame. The loops drop a stack
// without reading its items (they are packed by size, with no tags), so the strings and values on
// it are found through the verifier's model of the code at the instruction the frame stopped at.
#include <cstring>
#include <string>

#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Code/VM_StepBudget.h"
#include "Files/Code/VM_Verify.h"
#include "Platform/MemoryManager.h"

void VM_ReleaseFrameStack(VMExec* exec, bool innermost, const uint8_t* keepFrom)
{
    if (exec->pFrame == nullptr || exec->pCodeBytes == nullptr || exec->codeLength <= 0)
        return;
    const uint32_t length = uint32_t(exec->codeLength);
    // Between instructions nothing on the stack is an operand in a handler's hands.
    const bool between = innermost && exec->currentOffset == VM_BETWEEN_INSTRUCTIONS;
    if (between)
        innermost = false;
    const int32_t offset = innermost ? exec->currentOffset : exec->nextOffset;
    if (offset < 0 || uint32_t(offset) > length || (offset & 3) != 0)
        return;
    if (innermost)
    {
        // The running instruction is this block's only while the next offset follows it: a
        // handler that has already returned to the caller (or branched) leaves its stack alone.
        if (uint32_t(offset) + 4 > length)
            return;
        uint32_t word;
        memcpy(&word, exec->pCodeBytes + offset, 4);
        if (int64_t(offset) + VMI_Size(word) != exec->nextOffset)
            return;
    }
    uint32_t entry = 0;
    if (exec->pCode != nullptr && exec->pCode->m_pVM != nullptr && exec->pCode->m_pVM->m_pBuffer == exec->pCodeBytes)
        entry = exec->pCode->m_offset;
    std::string sorts;
    uint32_t kept = 0;
    if (!VM_StackBefore(exec->pCodeBytes, length, entry, offset, !innermost && !between, &sorts, &kept))
        return;
    if (between)
        kept = uint32_t(sorts.size());
    // The instruction's own operands (those above `kept`) are its handler's to release.
    uint8_t* at = reinterpret_cast<uint8_t*>(exec->pFrame);
    for (uint32_t i = 0; i < kept && i < sorts.size(); ++i)
    {
        uint32_t size = 0;
        switch (sorts[i])
        {
        case '4':
            size = 4;
            break;
        case '8':
        case 's':
            size = 8;
            break;
        case 'v':
        case 'c': // a pointer into an array, which holds nothing
            size = 16;
            break;
        case 'w':
            size = VM_WITH_BLOCK_BYTES;
            break;
        default:
            return;
        }
        at -= size;
        if (keepFrom != nullptr && at + size > keepFrom)
            continue;
        if (sorts[i] == 's')
        {
            RefString* text;
            memcpy(&text, at, sizeof text);
            if (text != nullptr)
                text->Release();
            text = nullptr;
            memcpy(at, &text, sizeof text);
        }
        else if (sorts[i] == 'w')
        {
            // A list of further targets is the block's own (its state word -1, the list two
            // words up); the block is left as one with nothing pending.
            int64_t state;
            memcpy(&state, at, sizeof state);
            if (state == -1)
            {
                void* list;
                memcpy(&list, at + 16, sizeof list);
                MEM_FREE(list);
            }
            state = 0;
            memcpy(at, &state, sizeof state);
        }
        else if (sorts[i] == 'v')
        {
            RValue value;
            memcpy(&value, at, sizeof value);
            if (KindNeedsFree(value.kind & KIND_MASK))
            {
                FreeValue(&value);
                SetUndefined(&value);
                memcpy(at, &value, sizeof value);
            }
        }
    }
}
