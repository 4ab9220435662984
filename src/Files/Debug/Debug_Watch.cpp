/*
 * Links bytecode blocks from the debugging tool and runs them in the game's virtual machine, as
 * watches or breakpoint conditions. Debug_QueryWatches and Debug_EvaluateCodeBuffer both go
 * through Debug_EvaluateLinkedBlock, which links and verifies a block, lends its string table to
 * Debug_WatchString for the run, then releases the block. Debug_EvaluateWatch borrows self, other
 * and locals from the paused script and puts the step and suppression state back when the code
 * ends. g_ErrorRaised is left as the run set it, so callers can tell a failure from a value.
 */
#include "Files/Debug/Debug_Watch.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Breakpoint.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Debug_Values.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Main.h"
#include "Platform/MemoryManager.h"

CInstance* g_WatchSelfInstance = nullptr;

namespace
{
constexpr char kUnableToEvaluate[] = "Unable to evaluate";
constexpr uint32_t kDebugStringPush = 0xC0070000u;
constexpr uint32_t kVariableIdMask = 0x07FFFFFFu;

// The watch string table of the block that runs now (blocks may nest: a watch calling code whose
// breakpoint condition runs, so each run keeps the one before).
char** s_strings = nullptr;
uint32_t s_stringCount = 0;

// Callers pass a 32-bit offset moved by at most 4, so the sum stays inside 64 bits. With size 12,
// at 8 fits and at 9 does not.
bool Fits(uint64_t at, uint64_t size) { return at + 4 <= size; }

// Copied bytewise because an offset from the request need not be a multiple of four.
void PatchWord(uint8_t* code, uint64_t at, uint32_t word) { memcpy(code + at, &word, 4); }

uint32_t ReadWord(const uint8_t* code, uint64_t at)
{
    uint32_t w;
    memcpy(&w, code + at, 4);
    return w;
}

// Reads and applies the fix-ups; false when the request runs out. Every count is checked against
// what is left before anything is made for it.
bool LinkFixups(DebugReader& r, bool condition, uint8_t* code, uint32_t size, DebugLinkedBlock& strings)
{
    // A failed read gives 0xFFFFFFFD, so Short is asked before the count is believed. A group
    // takes at least 8 bytes: its name's length and its use count.
    const uint32_t groups = r.U32();
    if (r.Short() || !r.Holds(groups, 8)) return false;
    for (uint32_t g = 0; g < groups; ++g)
    {
        char* name = r.String();
        const uint32_t uses = r.U32();
        if (name == nullptr || r.Short() || !r.Holds(uses, 8))
        {
            MEM_FREE(name);
            return false;
        }
        for (uint32_t u = 0; u < uses; ++u)
        {
            const int32_t scope = r.S32();
            // Widened before the addition: in 32 bits an offset of 0xFFFFFFFF would wrap to 3 and
            // pass Fits.
            const uint64_t at = uint64_t(r.U32()) + 4;
            if (!Fits(at, size)) continue;
            const uint32_t id = uint32_t(VarNames_FindForType(name, scope)) & kVariableIdMask;
            // The top five bits of the word survive: 0xA0000005 with id 0x123 becomes 0xA0000123.
            PatchWord(code, at, (ReadWord(code, at) & ~kVariableIdMask) | id);
        }
        MEM_FREE(name);
    }

    const uint32_t functions = r.U32();
    if (r.Short() || !r.Holds(functions, 8)) return false;
    for (uint32_t g = 0; g < functions; ++g)
    {
        char* name = r.String();
        const uint32_t uses = r.U32();
        if (name == nullptr || r.Short() || !r.Holds(uses, 4))
        {
            MEM_FREE(name);
            return false;
        }
        // A name the registry does not know is linked as 0xFFFFFFFF rather than ending the
        // request; the verifier judges the code afterwards.
        int32_t index = -1;
        if (!BuiltinRegistry_Find(name, &index)) index = -1;
        MEM_FREE(name);
        for (uint32_t u = 0; u < uses; ++u)
        {
            const uint64_t at = uint64_t(r.U32()) + (condition ? 4 : 0);
            if (Fits(at, size)) PatchWord(code, at, uint32_t(index));
        }
    }

    const uint32_t count = r.U32();
    if (r.Short() || !r.Holds(count, 4)) return false;
    if (count > 0)
        strings.strings = static_cast<char**>(MEM_ALLOC(sizeof(char*) * count));
    for (uint32_t i = 0; i < count; ++i)
    {
        char* text = r.String();
        if (text == nullptr) return false;
        // The count grows only once a text is stored, so when the request ends midway the release
        // frees just the entries that were filled.
        strings.strings[strings.stringCount++] = text;
    }

    const uint32_t pushes = r.U32();
    if (r.Short() || !r.Holds(pushes, 4)) return false;
    for (uint32_t i = 0; i < pushes; ++i)
    {
        const uint32_t offset = r.U32();
        // The first test keeps the subtraction from wrapping: offset 3 would give 2^64 - 1, and
        // the sum inside Fits would wrap again to 3 and pass. Offset 12 rewrites bytes 8 to 11 and
        // leaves the word at 12 alone.
        if (offset >= 4 && Fits(uint64_t(offset) - 4, size)) PatchWord(code, uint64_t(offset) - 4, kDebugStringPush);
    }
    return !r.Short();
}

// The linked code, accepted by the verifier with its string pushes checked against its own table.
bool Verified(const uint8_t* code, uint32_t size, uint32_t strings)
{
    const int32_t saved = g_VMVerifyDebugStrings;
    // The verifier takes the table's size from this global, which is signed, hence the cap. The
    // former value goes back right after the call, so other verifications do not see this block's
    // count.
    g_VMVerifyDebugStrings = int32_t(strings > 0x7FFFFFFFu ? 0x7FFFFFFFu : strings);
    const uint32_t entry = 0;
    const VMVerifyResult verdict = VM_VerifyBlock(code, size, &entry, 1, 0);
    g_VMVerifyDebugStrings = saved;
    if (!verdict.ok) ReleaseLog("The debugger's block is refused at offset %d: %s\n", verdict.offset, verdict.what);
    return verdict.ok;
}

void SetUnable(RValue* result)
{
    // The run may have left a partial value, which is released before the text replaces it.
    FreeValue(result);
    SetStringValue(result, kUnableToEvaluate);
}
} // namespace

const char* Debug_WatchString(uint32_t index)
{
    // Null when no block is running or the index is past its table. The text belongs to the block
    // and lasts until that is released.
    return s_strings != nullptr && index < s_stringCount ? s_strings[index] : nullptr;
}

void Debug_EvaluateWatch(VMBuffer* block, RValue* result)
{
    if (g_WatchSelfInstance == nullptr)
        g_WatchSelfInstance = new CInstance(0, g_ObjectInternalIndex, false, 0.0f, 0.0f);
    SetUndefined(result);
    result->kind = VALUE_UNSET;

    // Only the suppression flag is saved. The raised flag is cleared here and read after the run,
    // and its final state is the caller's to inspect.
    const bool savedSuppress = g_SuppressErrors;
    g_SuppressErrors = true;
    g_ErrorRaised = false;

    VMExec* paused = g_pCurrentExec;
    CInstance* self = g_WatchSelfInstance;
    CInstance* other = g_WatchSelfInstance;
    ZVObjectBase* locals = nullptr;
    RValue held;
    SetUndefined(&held);
    if (paused != nullptr)
    {
        self = paused->pSelf;
        other = paused->pOther;
        // A pending struct is made now, as if at the frame's start, so a local the watch writes is
        // the script's own when it resumes.
        locals = VM_LocalsToWrite(paused);
    }
    if (locals == nullptr)
    {
        // Reached when no script is paused or it yields no locals. held.kind then doubles as the
        // mark that the struct was made here, so the release below never touches a script's own
        // locals.
        locals = VM_NewLocals(0);
        held.kind = VALUE_OBJECT;
        held.pObj = locals;
        GC_HoldValue(&held); // nothing else roots it while the watch runs
    }

    // A watch's own code: no step ends inside it.
    const int32_t savedStep = g_Debugger.stepKind;
    g_Debugger.stepKind = -1;
    CCode code(0x7FFFFFF0, 0);
    code.m_pVM = block;
    code.m_pName = "watch";
    code.m_pSource = nullptr;
    bool failed = false;
    try
    {
        VM_Execute(&code, self, other, result, locals, 0, nullptr);
    }
    catch (const ZVLCXException&)
    {
        failed = true;
        Exception_Reset();
    }
    // Failure can arrive in two ways, as a C++ exception caught above or as a pending script
    // exception left after a normal return. Both are cleared, so neither reaches the paused
    // script.
    if (g_ExceptionPending)
    {
        // A throw no handler inside the watch takes never unwinds into the paused script.
        failed = true;
        Exception_Reset();
    }
    code.m_pVM = nullptr; // the caller's
    // Put back whichever way the run ended, so that the paused script is current again.
    g_pCurrentExec = paused;
    g_Debugger.stepKind = savedStep;
    if (paused != nullptr && paused->pLocals == locals)
        VM_ForgetLocalCells(paused); // the watch may have added cells, moving the cached ones
    if (held.kind == VALUE_OBJECT) GC_ReleaseValue(&held);

    if (g_ErrorRaised || failed) SetUnable(result);
    // An exception need not have raised the flag itself; callers look only at the flag, so it is
    // set for them here.
    if (failed) g_ErrorRaised = true;
    g_SuppressErrors = savedSuppress;
}

bool Debug_LinkBlock(DebugReader& r, bool condition, DebugLinkedBlock* out)
{
    *out = DebugLinkedBlock{};
    MEM_FREE(r.String()); // the expression's text
    const uint32_t size = r.U32();
    if (r.Short() || !r.Holds(size, 1)) return false;
    // Points into the packet, which is read-only; the fix-ups need a copy they can patch.
    const uint8_t* bytes = r.Take(size);
    VMBuffer* block = new VMBuffer();
    block->m_size = int32_t(size);
    block->m_pBuffer = size > 0 ? static_cast<uint8_t*>(MEM_ALLOC(size)) : nullptr;
    if (size > 0) memcpy(block->m_pBuffer, bytes, size);
    // Handed over before linking, so the failure path releases the code together with the strings
    // read so far.
    out->code = block;
    if (!LinkFixups(r, condition, block->m_pBuffer, size, *out))
    {
        Debug_ReleaseLinkedBlock(out);
        return false;
    }
    // Code that is not whole words, such as 10 bytes, is refused without asking the verifier. A
    // refused block still returns true: its bytes have all been read, so the reader stands at the
    // next watch.
    out->refused = size % 4 != 0 || !Verified(block->m_pBuffer, size, out->stringCount);
    return true;
}

// Leaves the block empty, with a zero count and null pointers, so no stale pointer remains in it.
void Debug_ReleaseLinkedBlock(DebugLinkedBlock* block)
{
    for (uint32_t i = 0; i < block->stringCount; ++i)
        MEM_FREE(block->strings[i]);
    MEM_FREE(block->strings);
    // Out of the pre-decoding cache, its bytes released; its address may come back for new code.
    delete block->code;
    VM_ForgetBreakpointLook();
    *block = DebugLinkedBlock{};
}

bool Debug_EvaluateLinkedBlock(DebugReader& r, bool condition, RValue* result)
{
    SetUndefined(result);
    result->kind = VALUE_UNSET;
    DebugLinkedBlock block;
    if (!Debug_LinkBlock(r, condition, &block)) return false;
    if (block.refused)
    {
        SetUnable(result);
        g_ErrorRaised = true;
    }
    else
    {
        char** savedStrings = s_strings;
        const uint32_t savedCount = s_stringCount;
        // The table must be in place before the code runs, since its string pushes are looked up
        // through Debug_WatchString. The outer table returns before this block is released, so
        // s_strings never points at freed memory.
        s_strings = block.strings;
        s_stringCount = block.stringCount;
        Debug_EvaluateWatch(block.code, result);
        s_strings = savedStrings;
        s_stringCount = savedCount;
    }
    Debug_ReleaseLinkedBlock(&block);
    return true;
}

bool Debug_QueryWatches(DebugReader& request, DebugWriter& reply)
{
    const uint32_t n = request.U32();
    // Every watch takes at least its id, its text's length and its size.
    if (request.Short() || !request.Holds(n, 12)) return false;
    reply.U32(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t id = request.U32();
        RValue result;
        // The reply already holds the count and any earlier values at this point, so on false the
        // caller has to discard it.
        if (!Debug_EvaluateLinkedBlock(request, false, &result)) return false;
        reply.U32(id);
        Debug_WriteValue(&result, reply);
        FreeValue(&result);
    }
    return true;
}

double Debug_EvaluateCodeBuffer(IBuffer* buffer)
{
    // Reading starts at the seek position, or at 0 when that lies outside the used bytes: seek 12
    // of 40 leaves 28 to read. The seek itself is not moved, so the same condition can be
    // evaluated again.
    const int32_t at = buffer->m_seek > 0 && buffer->m_seek <= buffer->m_usedSize ? buffer->m_seek : 0;
    DebugReader request(buffer->m_pData + at, buffer->m_usedSize - at);
    RValue result;
    if (!Debug_EvaluateLinkedBlock(request, true, &result))
    {
        ReleaseLog("A breakpoint condition is cut short; the game pauses\n");
        // The 0.0 alone would look like a condition that is false; the flag tells the two apart.
        g_ErrorRaised = true;
        return 0.0;
    }
    // A number decides; any other value passes.
    double value = 0.0;
    switch (result.kind & KIND_MASK)
    {
    case VALUE_REAL:
    case VALUE_BOOL:
        value = result.val;
        break;
    case VALUE_INT32:
        value = double(result.v32);
        break;
    case VALUE_INT64:
        value = double(result.v64);
        break;
    default:
        break;
    }
    FreeValue(&result);
    return value;
}
