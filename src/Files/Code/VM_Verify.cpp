/*
 * Models the interpreter's value stack over a block of bytecode without running it, and refuses
 * code whose stack use, targets or call indices do not fit the model. Decode splits a block into
 * instructions; Run then follows the paths from an entry, with Step applying one instruction to a
 * copy of its stack and Reach handing the outcome to the next. VM_VerifyGameCode does this for the
 * loaded game and leaves s_trySites sorted for VM_TryTargetsAllowed to search at run time.
 * VM_StackBefore reruns the model with one instruction watched and remembers recent answers in
 * s_stackLooks; VM_VerifyReset empties both lists.
 */
#include "Files/Code/VM_Verify.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Code/VM_TypedRules.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Bytes.h"

namespace
{
// ---- The model of the stack ----

enum Sort : uint8_t
{
    // The first four sorts share their numbers with VMStackSort, so Typed can hand the items of a
    // VMTypedEffect straight to Pop and Push. The last two continue at 4 and 5, and every name and
    // size table below is indexed in this order.
    SORT_NUM4 = VMSS_NUM4, // int32, bool, float
    SORT_NUM8 = VMSS_NUM8, // double, int64
    SORT_STR = VMSS_STRING, // a string record pointer
    SORT_VAL = VMSS_VALUE,  // a whole value
    SORT_CELL,  // the pointer value "pushac" leaves: read only by the array helpers
    SORT_WITH,  // a with block's saved self, other and iteration state
};

const char* SortName(uint8_t s)
{
    static const char* names[] = {"a 4-byte number", "an 8-byte number", "a string", "a value",
                                  "an array cell reference", "a with block"};
    return s < 6 ? names[s] : "?";
}

// Depths, block moves and the stack limit are all counted through these sizes, so they must equal
// what the handlers really move. There is no range check as in SortName: the sort must be one of
// the six.
uint32_t SortBytes(uint8_t s)
{
    static const uint8_t bytes[] = {4, 8, 8, 16, 16, VM_WITH_BLOCK_BYTES};
    return bytes[s];
}

// Constants are followed because three things depend on them: a scope taken from the stack, a with
// target and the two targets of the try hook. The value means something only while known is set,
// and a constant double is held here as the integer it equals.
struct Item
{
    uint8_t sort = 0;
    bool known = false; // a constant of this value
    int64_t value = 0;
    bool operator==(const Item& o) const { return sort == o.sort && known == o.known && (!known || value == o.value); }
};

// Index 0 is the bottom of the frame's stack and the back is its top.
typedef std::vector<Item> Stack;

// The sort a type nibble's stack item has; false for types that have none.
bool SortOf(uint32_t type, uint8_t* sort)
{
    switch (type)
    {
    case VMT_DOUBLE:
    case VMT_LONG:
        *sort = SORT_NUM8;
        return true;
    case VMT_FLOAT:
    case VMT_INT:
    case VMT_BOOL:
        *sort = SORT_NUM4;
        return true;
    case VMT_VARIABLE:
        *sort = SORT_VAL;
        return true;
    case VMT_STRING:
        *sort = SORT_STR;
        return true;
    default:
        // The output is left unwritten here, so a caller must test the result before using the
        // sort.
        return false;
    }
}

// Older bytecode's popz: slot 31 without the break byte, which the shared handler runs as popz.
constexpr uint32_t kOlderPopNull = 0x9F;

// The opcode bytes of the instruction table; any other byte decodes to no instruction.
bool KnownOpcodeByte(uint32_t b)
{
    switch (b)
    {
    case VMOB_PUSH:
    case VMOB_PUSHV:
    case VMOB_PUSHLOCAL:
    case VMOB_PUSHGLOBAL:
    case VMOB_PUSHBUILTIN:
    case VMOB_PUSHIMMEDIATE:
    case VMOB_POP:
    case VMOB_POPV:
    case VMOB_DUP:
    case VMOB_BRANCH:
    case VMOB_BRANCHTRUE:
    case VMOB_BRANCHFALSE:
    case VMOB_CALL:
    case VMOB_CALLV:
    case VMOB_PUSHENV:
    case VMOB_POPENV:
    case VMOB_RET:
    case VMOB_EXIT:
    case VMOB_POPNULL:
    case VMOB_BREAK:
    case kOlderPopNull:
        return true;
    default:
        // The typed instructions are accepted as one contiguous range, so a byte inside it that
        // meant something else would be accepted too.
        return b >= VMOB_CONV && b <= VMOB_SET;
    }
}

// The constant a word pushes as a 4-byte scope or with target when it is "push.i.e", "push.e"
// or "pushv.e" of its immediate; the run-time checks use the same test on the word before.
bool ConstantPushWord(uint32_t w, int32_t* value)
{
    // This looks at a bare word and cannot tell whether it is an instruction or the operand of
    // one, nor whether the path came through it. Callers in the verifier therefore also compare
    // the value with the constant the model holds for the item.
    const uint32_t b = VMI_OpcodeByte(w);
    if (b == VMOB_PUSHIMMEDIATE || ((b == VMOB_PUSH || b == VMOB_PUSHV) && VMI_T1(w) == VMT_IMMEDIATE))
    {
        *value = VMI_Immediate(w);
        return true;
    }
    return false;
}

// ---- One block ----

class Verifier
{
  public:
    Verifier(const uint8_t* code, uint32_t length, uint32_t blockAt)
        : m_code(code), m_length(length), m_blockAt(blockAt)
    {
    }

    // Walks the block from its start and must run before anything that asks where instructions
    // begin. A block of 12 bytes holding an 8-byte and a 4-byte instruction gives the offsets 0
    // and 8 and the index 0, -1, 1, -1: the word at 4 is an operand, so a branch to it is refused.
    bool Decode()
    {
        m_index.assign(m_length / 4 + 1, -1);
        uint32_t at = 0;
        while (at < m_length)
        {
            if (at + 4 > m_length) return Fail(int32_t(at), "a fragment of %u bytes ends the block", m_length - at);
            const uint32_t w = Word(at);
            const uint32_t size = VMI_Size(w);
            // The sum is made in 64 bits so that an offset near the top of the range cannot wrap
            // round and pass.
            if (uint64_t(at) + size > m_length)
                return Fail(int32_t(at), "the operand of 0x%08x runs past the end of the block", w);
            m_index[at / 4] = int32_t(m_offsets.size());
            m_offsets.push_back(at);
            at += size;
        }
        return true;
    }

    // Each entry starts over with an empty stack and fresh states, while trySites and the deepest
    // stack gather over all the runs. An entry at the block's very end has nothing to execute and
    // passes.
    bool Run(uint32_t entry)
    {
        m_entry = int32_t(entry);
        if (entry == m_length) return true;
        if (!IsInstruction(entry)) return Fail(-1, "the entry at offset %u is no instruction of the block", entry);
        m_states.assign(m_offsets.size(), Stack());
        m_seen.assign(m_offsets.size(), false);
        m_work.clear();
        if (!Reach(int32_t(entry), Stack(), -1)) return false;
        // The loop ends because an instruction is queued on its first arrival and after that only
        // when one of its constants becomes unknown, which can happen once for each item.
        while (!m_work.empty())
        {
            const uint32_t n = m_work.back();
            m_work.pop_back();
            // Step gets its own copy of the stack: the stored one must stay as the state at the
            // instruction's start, for later paths to be compared with.
            if (!Step(m_offsets[n], m_states[n])) return false;
        }
        return true;
    }

    VMVerifyResult result{};
    std::vector<uint32_t> trySites; // block offsets of verified try hook calls, with their targets
    std::vector<int32_t> tryTargets;
    // When set, a path that runs off the block's end writes its stack here instead of being held
    // to the rules of End. A ret or exit still goes through End.
    std::string* endStack = nullptr;
    // The instruction whose stack is watched (-1: none): what a path brings there, and how many
    // items from the bottom it leaves untouched.
    int32_t watch = -1;
    bool watched = false;
    Stack watchedStack;
    size_t untouched = 0;

    // The instruction that ends at `next`, or -1.
    int32_t InstructionEndingAt(uint32_t next) const
    {
        // Finds the last instruction that starts before the offset and accepts it if it ends
        // exactly there. With instructions at 0, 8 and 12, the offset 8 gives 0, while 4 falls
        // inside the first one and gives -1; so does 0, which nothing precedes.
        const auto it = std::lower_bound(m_offsets.begin(), m_offsets.end(), next);
        if (it == m_offsets.begin()) return -1;
        const uint32_t at = *(it - 1);
        return at + VMI_Size(Word(at)) == next ? int32_t(at) : -1;
    }

  private:
    uint32_t Word(uint32_t at) const { return ReadU32(m_code + at); }
    // The parameter is 64 bits wide and signed, so negative targets are refused rather than
    // wrapped. The block's end is no instruction either; Reach handles that offset before it asks.
    bool IsInstruction(int64_t at) const
    {
        return at >= 0 && at < int64_t(m_length) && (at & 3) == 0 && m_index[size_t(at / 4)] >= 0;
    }

    // Returns false so that a check can report and leave in one statement. The attribute counts
    // the hidden object as argument 1, which makes the format number 3 and its values start at 4.
    // The current entry is noted too, so that the load check can name the code entry concerned.
    __attribute__((format(printf, 3, 4))) bool Fail(int32_t offset, const char* format, ...)
    {
        result.ok = false;
        result.offset = offset;
        result.entry = m_entry;
        va_list args;
        va_start(args, format);
        vsnprintf(result.what, sizeof result.what, format, args);
        va_end(args);
        return false;
    }

    static uint32_t Bytes(const Stack& s)
    {
        uint32_t total = 0;
        for (const Item& i : s) total += SortBytes(i.sort);
        return total;
    }

    // A path arrives at `at` with `s`: the first one sets the instruction's stack, the others must
    // bring the same sorts (constants that differ are forgotten).
    bool Reach(int32_t at, const Stack& s, int32_t from)
    {
        if (at == int32_t(m_length)) return endStack != nullptr ? Record(s) : End(from, s);
        if (!IsInstruction(at))
        {
            if (at < 0 || at > int32_t(m_length))
                return Fail(from, "the target %d lies outside the block of %u bytes", at, m_length);
            return Fail(from, "the target %d lies inside an instruction", at);
        }
        const uint32_t n = uint32_t(m_index[size_t(at) / 4]);
        const uint32_t depth = Bytes(s);
        // Depth is measured on arrival at an instruction, so what one leaves at the block's end
        // does not count towards maxDepth.
        if (depth > VM_VERIFY_STACK_LIMIT)
            return Fail(from, "the stack grows to %u bytes, more than the %u a function is given", depth,
                        VM_VERIFY_STACK_LIMIT);
        if (depth > result.maxDepth) result.maxDepth = depth;
        if (!m_seen[n])
        {
            m_seen[n] = true;
            m_states[n] = s;
            m_work.push_back(n);
            return true;
        }
        Stack& here = m_states[n];
        if (here.size() != s.size())
            return Fail(at, "paths join with %zu and %zu items on the stack", here.size(), s.size());
        bool changed = false;
        for (size_t i = 0; i < s.size(); ++i)
        {
            if (here[i].sort != s[i].sort)
                return Fail(at, "paths join with %s and %s at stack item %zu", SortName(here[i].sort),
                            SortName(s[i].sort), s.size() - 1 - i);
            // If one path brings 5 and another 7, the item becomes unknown and the instruction is
            // queued again, so that what follows is checked without the constant. Otherwise a
            // check passed with the first path's 5 would stand for the second path as well. An
            // item already unknown stays so, whatever a later path brings.
            if (here[i].known && (!s[i].known || s[i].value != here[i].value))
            {
                here[i].known = false;
                changed = true;
            }
        }
        if (changed) m_work.push_back(n);
        return true;
    }

    // The model's stack where a path runs off the block's end, for tests of single words.
    bool Record(const Stack& s)
    {
        // The text lists the items from the bottom up: an int32 with a string above it gives "4
        // s".
        std::string text;
        for (const Item& i : s)
        {
            static const char* names[] = {"4", "8", "s", "v", "c", "w"};
            text += text.empty() ? "" : " ";
            text += names[i.sort];
        }
        if (!endStack->empty() && *endStack != text)
            return Fail(int32_t(m_length), "paths end with the stacks %s and %s", endStack->c_str(), text.c_str());
        *endStack = text;
        return true;
    }

    // Where a run may end with nothing above the frame but what the stack holds: its topmost item
    // becomes the result, so it must be a whole value, and no with block may be left open.
    bool End(int32_t at, const Stack& s)
    {
        for (const Item& i : s)
            if (i.sort == SORT_WITH) return Fail(at, "the code ends inside a with block");
        if (!s.empty() && s.back().sort != SORT_VAL)
            return Fail(at, "the code ends with %s on top of the stack, where its result must be a value",
                        SortName(s.back().sort));
        return true;
    }

    // ---- Stack operations on the path being followed ----

    bool Pop(Stack& s, uint8_t sort, int32_t at, Item* out = nullptr)
    {
        // Nothing is taken when the check fails. Several callers that have already found the top
        // item unsuitable call this just to get the fitting message.
        if (s.empty()) return Fail(at, "the stack would fall below the frame's base");
        if (s.back().sort != sort)
            return Fail(at, "%s is read as %s", SortName(s.back().sort), SortName(sort));
        if (out != nullptr) *out = s.back();
        s.pop_back();
        // The lowest size the stack falls to is what later separates an instruction's operands
        // from the items it leaves alone.
        Touched(s.size());
        return true;
    }
    bool PopType(Stack& s, uint32_t type, int32_t at, uint32_t w, Item* out = nullptr)
    {
        uint8_t sort;
        if (!SortOf(type, &sort)) return Fail(at, "0x%08x does not take the type %u", w, type);
        return Pop(s, sort, at, out);
    }
    static void Push(Stack& s, uint8_t sort) { s.push_back({sort, false, 0}); }
    static void PushConst(Stack& s, uint8_t sort, int64_t value) { s.push_back({sort, true, value}); }

    // The variable access of a push or pop: index, scope, then the scope's own operands.
    bool Access(Stack& s, uint32_t w, uint32_t at, bool read)
    {
        const int32_t here = int32_t(at);
        int32_t scope = VMI_Immediate(w);
        if (VMI_HasOperand(w))
        {
            const uint32_t ref = Word(at + 4);
            const bool whole = (ref & VMVAR_WHOLE) != 0;
            // The index lies above the scope, so it is taken first. A whole-variable reference has
            // none, unless it is a read with the prepare bit, which takes one all the same.
            if (!whole || (read && (ref & VMVAR_PREPARE) != 0))
                if (!Pop(s, SORT_NUM4, here)) return false;
            if ((ref & VMVAR_IMMSCOPE) == 0)
            {
                Item taken;
                if (!Pop(s, SORT_NUM4, here, &taken)) return false;
                // Only a scope pushed by the word just before counts as -9 or -10 at run time.
                int32_t pushed = 0;
                const bool constant = at >= 4 && ConstantPushWord(Word(at - 4), &pushed);
                const int64_t value = int64_t(pushed) + ((ref & VMVAR_INSTANCE) != 0 ? VS_INSTANCE_BASE : 0);
                // Zero stands for a scope known only at run time, so that neither test below takes
                // further values for it. The special scopes are put back only if the word before
                // pushes them.
                scope = 0;
                if (constant && (value == VS_STACKTOP || value == VS_MEMBER))
                {
                    // The run-time test reads the word before this one even if a branch jumped
                    // past it. If that word pushes VS_STACKTOP but another path brings a different
                    // number, the handler would take a value this model did not count, so the item
                    // must be that very constant on every path.
                    if (!taken.known || taken.value != pushed)
                        return Fail(here, "the scope %lld taken from the stack is not the constant pushed before it",
                                    (long long)value);
                    scope = int32_t(value);
                }
            }
            else if ((ref & VMVAR_INSTANCE) != 0)
                scope += VS_INSTANCE_BASE;
        }
        if (scope == VS_STACKTOP && !Pop(s, SORT_VAL, here)) return false;
        if (scope == VS_MEMBER && !(Pop(s, SORT_VAL, here) && Pop(s, SORT_VAL, here))) return false;
        return true;
    }

    // The items of a duplicated or moved block of `bytes` at the top: whole items only.
    bool Region(const Stack& s, uint32_t bytes, int32_t at, size_t* count)
    {
        // Counts items down from the top until their sizes add up. With a 4-byte item above an
        // 8-byte one, 12 bytes give two items, while 8 bytes end in the middle of the second and
        // are refused. Zero bytes give no items.
        uint32_t total = 0;
        size_t n = 0;
        while (total < bytes)
        {
            if (n >= s.size()) return Fail(at, "the stack would fall below the frame's base");
            const Item& i = s[s.size() - 1 - n];
            // A with block may own a list of further targets, which the unwinder frees; two copies
            // of the block would both lead to the same list.
            if (i.sort == SORT_WITH) return Fail(at, "a with block is moved or copied");
            total += SortBytes(i.sort);
            ++n;
        }
        if (total != bytes) return Fail(at, "%u bytes cut through a stack item", bytes);
        *count = n;
        return true;
    }

    bool Dup(Stack& s, uint32_t w, int32_t at)
    {
        const uint32_t t1 = VMI_T1(w);
        size_t n = 0;
        if ((w & VMI_DUP_SWAP) != 0)
        {
            // Other types move nothing (those with an item are reported when it runs).
            if (t1 != VMT_INT && t1 != VMT_VARIABLE) return true;
            const uint32_t unit = t1 == VMT_INT ? 4 : 16;
            // The word holds two block sizes in units of 4 or 16 bytes: the low 11 bits for the
            // top block and the next 4 bits for the one beneath it. With T1 int, a 1 and a 2 move
            // the top 4 bytes under the 8 below, so three 4-byte items A, B, C with C on top
            // become C, A, B.
            const uint32_t top = (w & 0x7FF) * unit, next = ((w >> 11) & 0xF) * unit;
            size_t a = 0, b = 0;
            if (!Region(s, top, at, &a) || !Region(s, top + next, at, &b)) return false;
            // The top block goes below the next one.
            std::rotate(s.end() - ptrdiff_t(b), s.end() - ptrdiff_t(a), s.end());
            // Moved items change place without being popped, so both blocks count as the
            // instruction's own.
            Touched(s.size() - b);
            return true;
        }
        if (t1 > VMT_STRING) return true; // copies nothing
        // The count field is one less than the number of items: for a 4-byte type, 1 means 8
        // bytes. They may be two 4-byte items or a single 8-byte one, since plain numbers are
        // copied as bytes.
        const uint32_t bytes = VM_StackItemSize(t1) * ((w & 0x7FFF) + 1);
        if (!Region(s, bytes, at, &n)) return false;
        for (size_t k = s.size() - n; k < s.size(); ++k)
        {
            const uint8_t sort = s[k].sort;
            // Values are copied with their references and strings afresh; anything else byte for
            // byte, which would share a reference between two items.
            const bool fits = t1 == VMT_VARIABLE ? sort == SORT_VAL || sort == SORT_CELL
                              : t1 == VMT_STRING ? sort == SORT_STR
                                                 : sort == SORT_NUM4 || sort == SORT_NUM8 || sort == SORT_CELL;
            if (!fits) return Fail(at, "0x%08x copies %s", w, SortName(sort));
        }
        // The items are copied out first because a vector cannot insert a range of itself. The
        // originals stay where they are, so nothing is reported as touched, and known constants
        // remain known in the copies.
        const Stack copy(s.end() - ptrdiff_t(n), s.end());
        s.insert(s.end(), copy.begin(), copy.end());
        return true;
    }

    // The swap form of pop: the top item of T2's size goes below the n bytes under it, then d
    // bytes are dropped.
    bool PopSwap(Stack& s, uint32_t w, int32_t at)
    {
        uint8_t sort;
        if (!SortOf(VMI_T2(w), &sort)) return Fail(at, "0x%08x does not take the type %u", w, VMI_T2(w));
        const int32_t size = int32_t(VM_StackItemSize(VMI_T2(w)));
        // Both counts are signed bytes in units of 4 bytes: the low byte is what the top item
        // sinks under, the next one is what is dropped afterwards. A sink count smaller than the
        // item itself moves nothing, and only the drop takes place.
        const int32_t n = int32_t(int8_t(w & 0xFF)) * 4;
        const int32_t d = int32_t(int8_t((w >> 8) & 0xFF)) * 4;
        if (n >= size)
        {
            if (s.empty() || s.back().sort != sort)
                return Pop(s, sort, at);
            size_t below = 0;
            if (!Region(s, uint32_t(n + size), at, &below)) return false;
            // Only the top item moves: with A, B, C and C on top, sinking under the other two
            // gives C, A, B. The region covers the item as well as the bytes under it, so a count
            // that cuts through an item has been refused above.
            std::rotate(s.end() - ptrdiff_t(below), s.end() - 1, s.end());
            Touched(s.size() - below);
        }
        // A negative count would become a huge one in the unsigned size that Region takes.
        if (d < 0) return Fail(at, "0x%08x drops %d bytes", w, d);
        size_t dropped = 0;
        if (!Region(s, uint32_t(d), at, &dropped)) return false;
        s.resize(s.size() - dropped);
        Touched(s.size());
        return true;
    }

    bool Call(Stack& s, uint32_t w, uint32_t at)
    {
        const int32_t here = int32_t(at);
        const int32_t argc = int32_t(w & 0xFFFF);
        const uint32_t t1 = VMI_T1(w);
        if (t1 == VMT_VARIABLE && !VMI_HasOperand(w))
        {
            // This form takes two values besides its arguments, so a word with an argument count
            // of 3 removes five values and leaves one.
            for (int32_t i = 0; i < argc + 2; ++i)
                if (!Pop(s, SORT_VAL, here)) return false;
            Push(s, SORT_VAL);
            return true;
        }
        if (t1 != VMT_INT || !VMI_HasOperand(w)) return Fail(here, "0x%08x does not take the type %u", w, t1);
        const int32_t index = int32_t(Word(at + 4));
        if (index < 0) return Fail(here, "the call names the function %d, which does not exist", index);
        if (index < FUNCINDEX_SCRIPT_BASE)
        {
            if (index >= g_BuiltinFunctionCount || g_BuiltinFunctions[index].function == nullptr)
                return Fail(here, "the call names the built-in %d, which does not exist", index);
        }
        else if (index == FUNCINDEX_SCRIPT_FROM_STACK)
        {
            if (argc < 1) return Fail(here, "the call takes its script from the stack but has no arguments");
        }
        else if (index <= FUNCINDEX_EXTENSION_BASE)
        {
            if (index - FUNCINDEX_SCRIPT_BASE >= Script_Count)
                return Fail(here, "the call names the script %d, which does not exist", index - FUNCINDEX_SCRIPT_BASE);
        }
        // The arguments are kept in the order they are popped, so args[0] is the topmost one. For
        // the try hook that is the catch target and args[1] the finally target.
        std::vector<Item> args;
        for (int32_t i = 0; i < argc; ++i)
        {
            Item arg;
            if (!Pop(s, SORT_VAL, here, &arg)) return false;
            args.push_back(arg);
        }
        if (index < FUNCINDEX_SCRIPT_BASE && index == TryHookIndex())
        {
            // A thrown exception resumes at the target with the stack as it was before the
            // arguments, and the thrown value on it.
            int32_t targets[2] = {-1, -1};
            for (int32_t i = 0; i < argc && i < 2; ++i)
            {
                // The targets arrive as whole values, and they are still known because Typed
                // carries a constant through conv: pushing the int 64 and converting it to a
                // variable leaves a value known to be 64.
                if (!args[size_t(i)].known) return Fail(here, "the try hook is given a target that is no constant");
                targets[i] = int32_t(args[size_t(i)].value);
            }
            // The catch target is preferred, and -1 means there is none: -1 and 96 resume at 96,
            // while 64 and 96 resume at 64. The target not chosen is still checked to be an
            // instruction below.
            const int32_t target = targets[0] != -1 ? targets[0] : targets[1];
            for (int32_t t : targets)
                if (t != -1 && !IsInstruction(t)) return Fail(here, "the try target %d is no instruction of the block", t);
            // A call stepped more than once, for another entry or after a join, is listed again
            // each time with its targets.
            trySites.push_back(m_blockAt + at);
            tryTargets.push_back(targets[0]);
            tryTargets.push_back(targets[1]);
            if (target != -1)
            {
                Stack thrown = s;
                Push(thrown, SORT_VAL);
                if (!Reach(target, thrown, here)) return false;
            }
        }
        Push(s, SORT_VAL);
        return true;
    }

    static int32_t TryHookIndex()
    {
        // The name is looked up again only when the number of built-ins changes. If the hook is
        // missing, the cached -1 matches no call, since negative indices are refused before the
        // comparison.
        static int32_t cachedCount = -1, cached = -1;
        if (cachedCount != g_BuiltinFunctionCount)
        {
            cachedCount = g_BuiltinFunctionCount;
            if (!BuiltinRegistry_Find("@@try_hook@@", &cached)) cached = -1;
        }
        return cached;
    }

    // A code that fails this test ends its path without an error, while one that passes it but has
    // no case in Break makes the whole block fail.
    static bool KnownBreak(uint32_t w)
    {
        const uint32_t code = w & 0xFFFF;
        return code == BREAK_BREAKPOINT || code >= BREAK_ISNULLISH;
    }

    bool Break(Stack& s, uint32_t w, int32_t at)
    {
        switch (w & 0xFFFF)
        {
        case BREAK_BREAKPOINT:
        case BREAK_RESTOREAREF:
        case BREAK_SAVEAREF:
        case BREAK_SETSTATIC:
            return true;
        case BREAK_ISNULLISH:
            // The value is only looked at: it stays, and the answer goes on top of it. Pop is
            // reached here only when it must fail, and supplies the message.
            if (s.empty() || s.back().sort != SORT_VAL) return Pop(s, SORT_VAL, at);
            Push(s, SORT_NUM4);
            return true;
        case BREAK_ISSTATICOK:
            Push(s, SORT_NUM4);
            return true;
        case BREAK_SETOWNER:
            return Pop(s, SORT_NUM4, at);
        case BREAK_PUSHAC:
        case BREAK_PUSHAF:
            if (!Pop(s, SORT_NUM4, at)) return false;
            if (s.empty()) return Fail(at, "the stack would fall below the frame's base");
            if (s.back().sort != SORT_VAL && s.back().sort != SORT_CELL) return Pop(s, SORT_VAL, at);
            // The array item is replaced in place rather than popped, so it has to be marked as
            // touched by hand.
            Touched(s.size() - 1);
            s.back() = {uint8_t((w & 0xFFFF) == BREAK_PUSHAC ? SORT_CELL : SORT_VAL), false, 0};
            return true;
        // From the top down these are the index, the cell reference and the value to store. A
        // plain value in the place of the cell is refused.
        case BREAK_POPAF:
            return Pop(s, SORT_NUM4, at) && Pop(s, SORT_CELL, at) && Pop(s, SORT_VAL, at);
        case BREAK_CHKINDEX:
            if (s.empty() || s.back().sort != SORT_NUM4) return Pop(s, SORT_NUM4, at);
            return true;
        default:
            return Fail(at, "0x%08x decodes to no instruction", w);
        }
    }

    // conv, the operators and set, by the typed rules: the items taken, then the one left.
    bool Typed(Stack& s, uint32_t w, int32_t at)
    {
        VMTypedEffect e{};
        VM_TypedEffectOf(w, &e);
        // After the loop this holds the last item taken. That is enough, because constants are
        // carried on for conv alone, which takes a single item.
        Item from;
        for (uint8_t take : e.takes)
            if (take != VMSS_NOTHING && !Pop(s, take, at, &from)) return false;
        if (e.leaves == VMSS_NOTHING) return true;
        // A constant number converted to a number of the same value, or to a value, stays known.
        const uint32_t t2 = VMI_T2(w);
        // Conversions to bool and float are left out because they can change the number: 5 becomes
        // 1 as a bool, and 16777217 has no exact float.
        const bool keeps = VMI_Slot(w) == VMO_CONV && (w & 0x100) == 0 &&
                           ((w & 0x200) != 0 || t2 == VMT_DOUBLE || t2 == VMT_INT || t2 == VMT_LONG ||
                            t2 == VMT_VARIABLE);
        if (keeps && e.takes[0] != VMSS_NOTHING && from.known)
            PushConst(s, e.leaves, from.value);
        else
            Push(s, e.leaves);
        return true;
    }

    void Touched(size_t size)
    {
        // Keeps the lowest depth reached, but only during the watched instruction. An add on three
        // items takes two and leaves one untouched, even though its result makes the stack two
        // items high again.
        if (m_watching && size < untouched) untouched = size;
    }

    bool Step(uint32_t at, Stack s)
    {
        if (int32_t(at) != watch) return StepOn(at, std::move(s));
        watched = true;
        // The stack is saved before the instruction changes it. Since Reach only queues successors
        // and does not step them, the watch covers exactly this one instruction.
        watchedStack = s;
        untouched = s.size();
        m_watching = true;
        const bool ok = StepOn(at, std::move(s));
        m_watching = false;
        return ok;
    }

    bool StepOn(uint32_t at, Stack s)
    {
        const int32_t here = int32_t(at);
        const uint32_t w = Word(at);
        const uint32_t next = at + VMI_Size(w);
        const uint32_t b = VMI_OpcodeByte(w);
        // The switch below goes by slot, and different opcode bytes can share one, as the break
        // byte and the older popz do. The full byte is therefore checked first.
        if (!KnownOpcodeByte(b)) return Fail(here, "0x%08x decodes to no instruction", w);
        const uint32_t t1 = VMI_T1(w);
        // A case that breaks goes on to the next instruction at the end of this method. One that
        // returns true ends the path there, and a plain branch returns whatever its target gives.
        switch (VMI_Slot(w))
        {
        case VMO_PUSH:
            switch (t1)
            {
            case VMT_VARIABLE:
                if (!Access(s, w, at, true)) return false;
                Push(s, SORT_VAL);
                break;
            case VMT_IMMEDIATE:
                PushConst(s, SORT_NUM4, VMI_Immediate(w));
                break;
            case VMT_DOUBLE:
            case VMT_LONG:
            case VMT_FLOAT:
            case VMT_INT:
            case VMT_BOOL:
            case VMT_STRING:
            {
                if (!VMI_HasOperand(w)) return Fail(here, "0x%08x has no operand", w);
                const uint32_t operand = Word(at + 4);
                if (t1 == VMT_STRING)
                {
                    if (operand >= g_GameData.stringCount)
                        return Fail(here, "the string %u lies outside the table of %u strings", operand,
                                    g_GameData.stringCount);
                    Push(s, SORT_STR);
                }
                else if (t1 == VMT_DOUBLE)
                {
                    double d;
                    memcpy(&d, m_code + at + 4, 8);
                    // Only whole numbers in the int32 range are remembered, which is why a later
                    // conversion between number types cannot alter them: 64.0 is known as 64, 2.5
                    // is not known. The first comparison turns away NaN, and the range must be
                    // tested before the cast, which is undefined for larger doubles.
                    if (d == d && d >= -2147483648.0 && d <= 2147483647.0 && d == double(int64_t(d)))
                        PushConst(s, SORT_NUM8, int64_t(d));
                    else
                        Push(s, SORT_NUM8);
                }
                else if (t1 == VMT_INT || t1 == VMT_BOOL)
                    PushConst(s, SORT_NUM4, int32_t(operand));
                else
                    Push(s, t1 == VMT_LONG ? SORT_NUM8 : SORT_NUM4);
                break;
            }
            case VMT_DEBUGSTRING:
                // A block the debugger runs names an entry of its own string table.
                if (g_VMVerifyDebugStrings >= 0)
                {
                    if (!VMI_HasOperand(w)) return Fail(here, "0x%08x has no operand", w);
                    const uint32_t operand = Word(at + 4);
                    if (operand >= uint32_t(g_VMVerifyDebugStrings))
                        return Fail(here, "the debugger string %u lies outside the table of %d strings", operand,
                                    g_VMVerifyDebugStrings);
                }
                Push(s, SORT_STR);
                break;
            default:
                break; // pushes nothing
            }
            break;
        case VMO_PUSHLOCAL:
        case VMO_PUSHGLOBAL:
        case VMO_PUSHBUILTIN:
            if (!VMI_HasOperand(w)) return Fail(here, "0x%08x has no operand", w);
            Push(s, SORT_VAL);
            break;
        case VMO_PUSHIMMEDIATE:
            PushConst(s, SORT_NUM4, VMI_Immediate(w));
            break;
        case VMO_POP:
        {
            const uint32_t t2 = VMI_T2(w);
            if (t1 == VMT_IMMEDIATE)
            {
                if (!PopSwap(s, w, here)) return false;
                break;
            }
            // A pop of a type it does not store is reported when it runs, and the run goes no
            // further: nothing after it follows on this path.
            if (t1 == VMT_INT)
            {
                if (t2 == VMT_FLOAT || t2 > VMT_STRING) return true;
                // With T1 int the item to store lies above the index and scope, so it is taken
                // first. With T1 variable, further down, it lies beneath them and the order is
                // reversed; swapping either would check the wrong items.
                if (!PopType(s, t2, here, w) || !Access(s, w, at, false)) return false;
                break;
            }
            if (t1 != VMT_VARIABLE) return true;
            // Pre-decoding runs a store into a local through a handler that takes no scope operands.
            if (VMI_HasOperand(w) && (w & 0xFFFFFF) == 0x55FFF9 && (Word(at + 4) & VMVAR_IMMSCOPE) == 0)
                return Fail(here, "a store into a local takes its scope from the stack");
            if (!Access(s, w, at, false)) return false;
            if (t2 == VMT_DELETE)
                Push(s, SORT_VAL);
            else if (t2 == VMT_FLOAT || (t2 > VMT_STRING && t2 != VMT_UNDEFINED))
                return true; // its scope's operands taken, then reported
            else if (t2 != VMT_UNDEFINED && !PopType(s, t2, here, w))
                return false;
            break;
        }
        case VMO_DUP:
            if (!Dup(s, w, here)) return false;
            break;
        case VMO_CONV:
        case VMO_MUL:
        case VMO_DIV:
        case VMO_REM:
        case VMO_MOD:
        case VMO_ADD:
        case VMO_SUB:
        case VMO_AND:
        case VMO_OR:
        case VMO_XOR:
        case VMO_SHL:
        case VMO_SHR:
        case VMO_NEG:
        case VMO_NOT:
        case VMO_SET:
            if (!Typed(s, w, here)) return false;
            break;
        case VMO_BRANCH:
            // Branch offsets count words from the branch itself, not from the instruction after
            // it: 3 at offset 8 leads to 20.
            return Reach(here + VMI_BranchOffset(w) * 4, s, here);
        case VMO_BRANCHTRUE:
        case VMO_BRANCHFALSE:
            // The condition goes before the ways part, so both the target and the next instruction
            // see the stack without it.
            if (!Pop(s, SORT_NUM4, here)) return false;
            if (!Reach(here + VMI_BranchOffset(w) * 4, s, here)) return false;
            break;
        case VMO_CALL:
            if (!Call(s, w, at)) return false;
            break;
        case VMO_PUSHENV:
        {
            if ((w & VMI_PUSHENV_STRUCT) != 0)
            {
                if (!Pop(s, SORT_VAL, here)) return false;
            }
            else
            {
                Item target;
                if (!Pop(s, SORT_NUM4, here, &target)) return false;
                int32_t pushed = 0;
                // As with a variable's scope, the handler decides by the word before, so the model
                // must be sure that every path really brings this constant before it counts the
                // extra value.
                if (at >= 4 && ConstantPushWord(Word(at - 4), &pushed) && pushed == VS_STACKTOP)
                {
                    if (!target.known || target.value != pushed)
                        return Fail(here, "the with target -9 is not the constant pushed before it");
                    if (!Pop(s, SORT_VAL, here)) return false;
                }
            }
            Push(s, SORT_WITH);
            // Without a target the block is skipped: to the popenv, which finds nothing pending.
            if ((w & VMI_PUSHENV_STRUCT) == 0 && !Reach(here + VMI_BranchOffset(w) * 4, s, here)) return false;
            break;
        }
        case VMO_POPENV:
            if (!Pop(s, SORT_WITH, here)) return false;
            // Going round again keeps the with block on the stack, as the body's first instruction
            // saw it after pushenv, while falling through has released it. The exit form has no
            // way back.
            if (((w >> 16) & 0xFF) != VMI_POPENV_EXIT)
            {
                Stack again = s;
                Push(again, SORT_WITH);
                if (!Reach(here + VMI_BranchOffset(w) * 4, again, here)) return false;
            }
            break;
        case VMO_RET:
            // Types without an item return undefined and take nothing.
            if (t1 <= VMT_STRING && !PopType(s, t1, here, w)) return false;
            // The returned value stands as the result whatever T1 was, so the call to End can fail
            // here only for a with block left open beneath it.
            Push(s, SORT_VAL);
            return End(here, s);
        case VMO_EXIT:
            return End(here, s);
        case VMO_POPNULL:
            if (t1 <= VMT_STRING && !PopType(s, t1, here, w)) return false; // other types drop nothing
            break;
        default: // slot 31: the break byte, or the older popz
            if (b == kOlderPopNull)
            {
                if (t1 <= VMT_STRING && !PopType(s, t1, here, w)) return false;
            }
            else if (!KnownBreak(w))
                return true; // reported when it runs, and the run goes no further
            else if (!Break(s, w, here))
                return false;
            break;
        }
        return Reach(int32_t(next), s, here);
    }

    const uint8_t* m_code;
    uint32_t m_length;
    // Added only to the recorded try sites; every other offset in this class counts from the
    // block's start.
    uint32_t m_blockAt;
    int32_t m_entry = 0;
    std::vector<int32_t> m_index;    // per word: instruction number, -1 inside an operand
    std::vector<uint32_t> m_offsets; // per instruction: its offset
    std::vector<Stack> m_states;
    std::vector<bool> m_seen;
    std::vector<uint32_t> m_work;
    bool m_watching = false;
};

// The try sites of the loaded game: absolute offset of the call, then its two targets.
struct TrySite
{
    uint32_t at;
    int32_t catchOffset;
    int32_t finallyOffset;
    // Sites are ordered by their call offset alone, so a search key needs no targets; the caller
    // compares those afterwards.
    bool operator<(const TrySite& o) const { return at < o.at; }
};
std::vector<TrySite> s_trySites;

VMVerifyResult VerifyInto(const uint8_t* code, uint32_t length, const uint32_t* entries, uint32_t entryCount,
                          uint32_t blockAt, std::vector<TrySite>* sites)
{
    // The block is decoded once and then run for each entry, stopping at the first failure.
    // Success is assumed at the start since Fail is what withdraws it, and try sites are handed on
    // only when every entry has passed.
    Verifier v(code, length, blockAt);
    v.result.ok = true;
    v.result.offset = -1;
    if (v.Decode())
        for (uint32_t i = 0; i < entryCount; ++i)
            if (!v.Run(entries[i])) break;
    if (v.result.ok && sites != nullptr)
        for (size_t i = 0; i < v.trySites.size(); ++i)
            sites->push_back({v.trySites[i], v.tryTargets[2 * i], v.tryTargets[2 * i + 1]});
    return v.result;
}

// A code entry of the image: where its block lies and where in it the entry starts.
struct Entry
{
    uint32_t index;
    uint64_t start;
    uint32_t length;
    uint32_t offset;
    const char* name;
};
} // namespace

VMVerifyResult VM_VerifyBlock(const uint8_t* code, uint32_t length, const uint32_t* entries, uint32_t entryCount,
                              uint32_t blockAt)
{
    return VerifyInto(code, length, entries, entryCount, blockAt, nullptr);
}

// The text stays empty when no path runs off the end, or when one does so with an empty stack.
VMVerifyResult VM_VerifyBlockEnd(const uint8_t* code, uint32_t length, std::string* stack)
{
    stack->clear();
    Verifier v(code, length, 0);
    v.result.ok = true;
    v.result.offset = -1;
    v.endStack = stack;
    if (v.Decode()) v.Run(0);
    return v.result;
}

namespace
{
bool Verified(const uint8_t* bytes);

// What VM_StackBefore found for code of the loaded game, which stays put until it is released.
struct StackLook
{
    // The first four fields are the key. The code is told apart by its address, so these records
    // must not outlive the image they point into.
    const uint8_t* code;
    uint32_t entry;
    int32_t offset;
    bool endsAt;
    bool found;
    std::string sorts;
    uint32_t kept;
};
std::vector<StackLook> s_stackLooks;
constexpr size_t kStackLooksKept = 64;
} // namespace

// Both forms report the stack as it was before the chosen instruction: the one at the offset, or
// with endsAt the one that finishes there, such as the call a frame is waiting in. For a call with
// two arguments on a stack of three values the result is "vvv" with 1 kept.
bool VM_StackBefore(const uint8_t* code, uint32_t length, uint32_t entry, int32_t offset, bool endsAt,
                    std::string* sorts, uint32_t* kept)
{
    // Answers are remembered for the game's own code alone; other code may be freed and its
    // address used again for different bytes.
    const bool cached = Verified(code);
    if (cached)
        for (const StackLook& look : s_stackLooks)
            if (look.code == code && look.entry == entry && look.offset == offset && look.endsAt == endsAt)
            {
                *sorts = look.sorts;
                *kept = look.kept;
                return look.found;
            }
    sorts->clear();
    *kept = 0;
    Verifier v(code, length, 0);
    v.result.ok = true;
    v.result.offset = -1;
    bool found = false;
    if (v.Decode())
    {
        v.watch = endsAt ? v.InstructionEndingAt(uint32_t(offset)) : offset;
        // No answer is given unless the whole run from the entry succeeds and some path reaches
        // the instruction.
        if (v.watch >= 0 && v.Run(entry) && v.watched)
        {
            static const char names[] = {'4', '8', 's', 'v', 'c', 'w'};
            for (const Item& i : v.watchedStack) sorts->push_back(names[i.sort]);
            *kept = uint32_t(v.untouched);
            found = true;
        }
    }
    if (!found) sorts->clear();
    if (cached)
    {
        // A failed lookup is remembered as well, and the oldest record makes room once 64 are
        // held.
        if (s_stackLooks.size() >= kStackLooksKept) s_stackLooks.erase(s_stackLooks.begin());
        s_stackLooks.push_back({code, entry, offset, endsAt, found, *sorts, *kept});
    }
    return found;
}

void VM_VerifyReset()
{
    s_trySites.clear();
    s_trySites.shrink_to_fit();
    s_stackLooks.clear();
    s_stackLooks.shrink_to_fit();
}

// The number of entries in the debugger's string table while one of its blocks is checked; a
// negative number turns that check off.
int32_t g_VMVerifyDebugStrings = -1;
bool g_VMVerifyOnLoad = true;

bool VM_VerifyGameCode()
{
    // The old records go first, so that none from an earlier game remain even when the check below
    // is skipped.
    VM_VerifyReset();
    if (!g_VMVerifyOnLoad || g_GameData.codeList == nullptr || g_GameData.base == nullptr) return true;
    const bool newLayout = g_GameHeader.newBytecode;
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < g_GameData.codeCount; ++i)
    {
        const uint32_t offset = ReadU32(reinterpret_cast<const uint8_t*>(g_GameData.codeList + i));
        if (offset == 0 || !GameData_InImage(offset, newLayout ? 20 : 8)) continue;
        const uint8_t* entry = g_GameData.base + offset;
        Entry e;
        e.index = i;
        e.length = ReadU32(entry + 4);
        e.start = uint64_t(offset) + 8;
        e.offset = 0;
        if (newLayout)
        {
            // The field at byte 12 is a signed distance from its own position. For an entry at
            // 1000 holding -412 the code starts at 1012 - 412 = 600; the sum is made in 64 bits so
            // that it can be seen to fall below zero.
            const int64_t start = int64_t(offset) + 12 + int32_t(ReadU32(entry + 12));
            if (start < 0) continue;
            e.start = uint64_t(start);
            e.offset = ReadU32(entry + 16);
        }
        if (!GameData_InImage(e.start, e.length)) continue; // the code loader has refused it already
        e.name = GameData_String(ReadU32(entry));
        entries.push_back(e);
    }
    // Entries over the same bytes are one block with several entries.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Start and length put the entries of one block side by side for the grouping loop below,
        // and the index settles ties so that the order does not vary.
        return a.start != b.start ? a.start < b.start : a.length != b.length ? a.length < b.length : a.index < b.index;
    });
    std::vector<uint32_t> offsets;
    for (size_t i = 0; i < entries.size();)
    {
        size_t j = i;
        offsets.clear();
        while (j < entries.size() && entries[j].start == entries[i].start && entries[j].length == entries[i].length)
        {
            if (std::find(offsets.begin(), offsets.end(), entries[j].offset) == offsets.end())
                offsets.push_back(entries[j].offset);
            ++j;
        }
        const Entry& first = entries[i];
        const VMVerifyResult r = VerifyInto(g_GameData.base + first.start, first.length, offsets.data(),
                                            uint32_t(offsets.size()), uint32_t(first.start), &s_trySites);
        if (!r.ok)
        {
            const Entry* named = &first;
            // The failing run's entry offset picks the code entry to name. A failure while
            // decoding comes before any run and carries the offset 0; if no entry has it, the
            // first of the group is named.
            for (size_t k = i; k < j; ++k)
                if (int64_t(entries[k].offset) == r.entry) named = &entries[k];
            GameData_ReportDamage(GameData_Tag("CODE"), "code entry %u (%s), offset %d: %s", named->index,
                                  named->name != nullptr ? named->name : "?", r.offset, r.what);
            // One bad block discards the try sites of the blocks that had already passed.
            VM_VerifyReset();
            return false;
        }
        i = j;
    }
    // Within a block the sites come in the order they were stepped, but the search at run time
    // needs them sorted by offset.
    std::sort(s_trySites.begin(), s_trySites.end());
    return true;
}

// ---- Checks at run time ----

namespace
{
// Code of the loaded game, which the verifier saw; code made elsewhere (tests, the debugger's
// expressions) keeps the handlers' own rules.
bool Verified(const uint8_t* bytes)
{
    return bytes != nullptr && g_GameData.base != nullptr && bytes >= g_GameData.base && bytes < g_GameData.end;
}
} // namespace

bool VM_StackScopeAllowed(VMExec* exec, int32_t taken, int32_t scope)
{
    // Only these two scopes make a handler take more values from the stack, so any other needs no
    // check.
    if ((scope != VS_STACKTOP && scope != VS_MEMBER) || !Verified(exec->pCodeBytes)) return true;
    int32_t pushed = 0;
    const int32_t at = exec->currentOffset;
    // This is the same test on the same word as the verifier's, which keeps the two in agreement
    // about how many items are taken. It relies on currentOffset still naming the running
    // instruction.
    if (at >= 4 && ConstantPushWord(ReadU32(exec->pCodeBytes + at - 4), &pushed) && pushed == taken) return true;
    ReportFatalError(exec, "The scope %d taken from the stack was not pushed as a constant", scope);
    return false;
}

bool VM_TryTargetsAllowed(VMExec* exec, int32_t catchOffset, int32_t finallyOffset)
{
    const uint8_t* bytes = exec->pCodeBytes;
    if (Verified(bytes))
    {
        // The sites are stored by their offset in the whole image, so the block's place in it is
        // added to the offset within the block.
        const TrySite key{uint32_t(bytes - g_GameData.base) + uint32_t(exec->currentOffset), 0, 0};
        const auto found = std::lower_bound(s_trySites.begin(), s_trySites.end(), key);
        if (found != s_trySites.end() && found->at == key.at && found->catchOffset == catchOffset &&
            found->finallyOffset == finallyOffset)
            return true;
    }
    else
    {
        auto instruction = [&](int32_t t) {
            // Code outside the image has no recorded sites, so each target is instead checked
            // against the frame's own index table, where a negative entry marks no instruction. -1
            // means no target and passes without a table.
            return t == -1 || (t >= 0 && t < exec->codeLength && (t & 3) == 0 && exec->pIndices != nullptr &&
                               exec->pIndices[t / 4] >= 0);
        };
        if (instruction(catchOffset) && instruction(finallyOffset)) return true;
    }
    ReportFatalError(exec, "The try targets %d and %d are not those this call site was checked for", catchOffset,
                     finallyOffset);
    return false;
}
