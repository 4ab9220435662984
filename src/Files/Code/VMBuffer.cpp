#include "Files/Code/VMBuffer.h"

#include "Files/Code/VM_Breakpoint.h"
#include "Files/Code/VM_Fuse.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Internal.h"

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
    DoPopLocalNumber,
    DoPushGlobalVar,
    DoPushBuiltinVar,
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

// A run of bytes is its start and its length: two blocks that start at the same byte but end
// apart (a damaged file, or a prefix of another block) each need arrays of their own length.
struct CodeRun
{
    const uint8_t* bytes;
    int32_t size;
};

struct CodeRunKey
{
    static uint32_t Hash(const CodeRun& run) { return uint32_t(uintptr_t(run.bytes) + 1) ^ uint32_t(run.size) * 0x9E3779B1u; }
    static bool Equal(const CodeRun& a, const CodeRun& b) { return a.bytes == b.bytes && a.size == b.size; }
};

typedef HashMap<CodeRun, JumpTable*, CodeRunKey> JumpTableCache;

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

// The type of the item a push of a register run leaves (see VM_RegisterRun), -1 when the
// instruction at `at` is none; *size is its size. pushLocal: pushloc of a whole local counts as
// push.v of it, where the run's own handler never runs the word itself (not its first push): a
// number in the cell reads the same either way, and anything else leaves the word to its handler.
int32_t RunPushType(const uint8_t* code, uint32_t length, uint32_t at, uint32_t* size, bool* argument = nullptr,
                    bool pushLocal = false)
{
    if (uint64_t(at) + 4 > length) return -1;
    const uint32_t w = ReadWord(code + at);
    *size = VMI_Size(w);
    if (uint64_t(at) + *size > length) return -1;
    if (VMI_OpcodeByte(w) == VMOB_PUSHIMMEDIATE) return VMT_INT;
    if (pushLocal && (w & 0xFF0FFFFFu) == VMI_Make(VMOB_PUSHLOCAL, VMT_VARIABLE, 0, 0xFFF9) &&
        VM_IsWholeImmediateRef(ReadWord(code + at + 4)))
        return VMT_VARIABLE;
    if (VMI_OpcodeByte(w) != VMOB_PUSH) return -1;
    if (VMI_T1(w) == VMT_INT || VMI_T1(w) == VMT_DOUBLE) return int32_t(VMI_T1(w));
    if ((w & 0xFF0FFFFFu) == VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, 0xFFF9) && VM_IsWholeImmediateRef(ReadWord(code + at + 4)))
        return VMT_VARIABLE;
    if (argument != nullptr && (w & 0xFF0FFFFFu) == VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(VS_ARGUMENT)) &&
        VM_IsWholeImmediateRef(ReadWord(code + at + 4)))
    {
        *argument = true;
        return VMT_VARIABLE;
    }
    return -1;
}

// A push of a whole script variable of self (push.v) or of the global object (push.v, pushglb) at
// `at`, as the second push of a run after a local: its source, VMR_NUMBER when it is none.
VMRunSource RunFieldSource(const uint8_t* code, uint32_t length, uint32_t at, uint32_t* size)
{
    if (uint64_t(at) + 8 > length) return VMR_NUMBER;
    const uint32_t w = ReadWord(code + at);
    const uint32_t ref = ReadWord(code + at + 4);
    if (VMI_Size(w) != 8 || !VM_IsWholeImmediateRef(ref) || int32_t(ref & VMVAR_ID_MASK) < VARIABLE_FIRST_SCRIPT)
        return VMR_NUMBER;
    *size = 8;
    switch (w & 0xFF0FFFFFu)
    {
    case VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(VS_SELF)):
        return VMR_SELF;
    case VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(VS_GLOBAL)):
    case VMI_Make(VMOB_PUSHGLOBAL, VMT_VARIABLE, 0, uint16_t(VS_GLOBAL)):
        return VMR_GLOBAL;
    default:
        return VMR_NUMBER;
    }
}

// The item type add, sub or mul leaves in a register run, -1 when the word is no such operator
// of these items.
int32_t RunArithType(uint32_t w, int32_t left, int32_t right)
{
    const uint32_t byte = VMI_OpcodeByte(w);
    if (byte != VMOB_ADD && byte != VMOB_SUB && byte != VMOB_MUL) return -1;
    if ((w & 0xFFFFFF00u) != VMI_Make(byte, uint32_t(right), uint32_t(left), 0)) return -1;
    if (left != right && left != VMT_VARIABLE) return -1;
    return left;
}

// Whether a branch word at `at` names an instruction of the block (or its end).
bool BranchLands(const uint8_t* code, uint32_t length, uint32_t at, const int32_t* indices)
{
    const int64_t target = int64_t(at) + int64_t(VMI_BranchOffset(ReadWord(code + at))) * 4;
    if (target < 0 || target > int64_t(length) || (target & 3) != 0) return false;
    return target == int64_t(length) || indices[target / 4] >= 0;
}

template <VMRunSource A, VMRunSource B, VMRunShape Shape, VMRunSource C, uint32_t Op = 0>
VMHandler RunWithEnd(VMRunEnd end, bool jump, bool intoFirst = false, bool inside = false)
{
    if (end == VMR_STORE)
    {
        if constexpr (A == VMR_LOCAL && Op != 0)
            if (intoFirst)
                return jump     ? VM_RegisterRun<A, B, Shape, C, VMR_STORE, true, 0, Op, true>
                       : inside ? VM_RegisterRun<A, B, Shape, C, VMR_STORE, false, 0, Op, true, true>
                                : VM_RegisterRun<A, B, Shape, C, VMR_STORE, false, 0, Op, true>;
        return jump ? VM_RegisterRun<A, B, Shape, C, VMR_STORE, true, 0, Op>
                    : VM_RegisterRun<A, B, Shape, C, VMR_STORE, false, 0, Op>;
    }
    return jump ? VM_RegisterRun<A, B, Shape, C, VMR_POPZ, true, 0, Op>
                : VM_RegisterRun<A, B, Shape, C, VMR_POPZ, false, 0, Op>;
}
// A one-operator run; with a local first, of its operator, and told whether it stores back
// into that local.
template <VMRunSource A, VMRunSource B>
VMHandler OneOperatorRun(uint32_t op, VMRunEnd end, bool jump, bool intoFirst, bool inside)
{
    if constexpr (A == VMR_LOCAL)
    {
        switch (op)
        {
        case VMOB_ADD:
            return RunWithEnd<A, B, VMR_ONE_OP, VMR_NUMBER, VMOB_ADD>(end, jump, intoFirst, inside);
        case VMOB_SUB:
            return RunWithEnd<A, B, VMR_ONE_OP, VMR_NUMBER, VMOB_SUB>(end, jump, intoFirst, inside);
        default:
            return RunWithEnd<A, B, VMR_ONE_OP, VMR_NUMBER, VMOB_MUL>(end, jump, intoFirst, inside);
        }
    }
    else
        return RunWithEnd<A, B, VMR_ONE_OP, VMR_NUMBER>(end, jump);
}
// A comparison run of its kind (pre-decoding checked it is one of the six).
template <VMRunSource A, VMRunSource B> VMHandler CompareRun(uint32_t kind)
{
    switch (kind)
    {
    case VMC_LT:
        return VM_RegisterRun<A, B, VMR_COMPARE, VMR_NUMBER, VMR_POPZ, false, VMC_LT>;
    case VMC_LE:
        return VM_RegisterRun<A, B, VMR_COMPARE, VMR_NUMBER, VMR_POPZ, false, VMC_LE>;
    case VMC_EQ:
        return VM_RegisterRun<A, B, VMR_COMPARE, VMR_NUMBER, VMR_POPZ, false, VMC_EQ>;
    case VMC_NE:
        return VM_RegisterRun<A, B, VMR_COMPARE, VMR_NUMBER, VMR_POPZ, false, VMC_NE>;
    case VMC_GE:
        return VM_RegisterRun<A, B, VMR_COMPARE, VMR_NUMBER, VMR_POPZ, false, VMC_GE>;
    default:
        return VM_RegisterRun<A, B, VMR_COMPARE, VMR_NUMBER, VMR_POPZ, false, VMC_GT>;
    }
}
// The second push's number form counts for the comparison and the one-operator runs only.
// What a run is beyond its pushes, as pre-decoding found it.
struct RunDetail
{
    uint32_t kind;  // of a comparison
    uint32_t op;    // the opcode byte of a single operator
    bool intoFirst; // the store names the first push's local
    bool inside;    // an instruction follows the run's end inside the block
};
template <VMRunSource A, VMRunSource B>
VMHandler RunOfShape(VMRunShape shape, VMRunSource c, VMRunEnd end, bool jump, const RunDetail& detail)
{
    switch (shape)
    {
    case VMR_COMPARE:
        return CompareRun<A, B>(detail.kind);
    case VMR_ONE_OP:
        return OneOperatorRun<A, B>(detail.op, end, jump, detail.intoFirst, detail.inside);
    default:
        if constexpr (VM_RunField(B))
            return nullptr; // pre-decoding takes no field into a two-operator run
        else if constexpr (B == VMR_LOCAL || B == VMR_NUMBER)
            return c == VMR_LOCAL ? RunWithEnd<A, B, VMR_TWO_OPS, VMR_LOCAL>(end, jump)
                                  : RunWithEnd<A, B, VMR_TWO_OPS, VMR_NUMBER>(end, jump);
        else
            return RunOfShape<A, VMR_NUMBER>(shape, c, end, jump, detail);
    }
}
// The second push by its form: a local, or a number of one of the three forms.
template <VMRunSource A>
VMHandler RunOfSecond(VMRunSource b, VMRunShape shape, VMRunSource c, VMRunEnd end, bool jump, const RunDetail& detail)
{
    switch (b)
    {
    case VMR_LOCAL:
        return RunOfShape<A, VMR_LOCAL>(shape, c, end, jump, detail);
    case VMR_IMMEDIATE:
        return RunOfShape<A, VMR_IMMEDIATE>(shape, c, end, jump, detail);
    case VMR_INT:
        return RunOfShape<A, VMR_INT>(shape, c, end, jump, detail);
    case VMR_SELF:
    case VMR_GLOBAL:
        if constexpr (A == VMR_LOCAL)
            return b == VMR_SELF ? RunOfShape<A, VMR_SELF>(shape, c, end, jump, detail)
                                 : RunOfShape<A, VMR_GLOBAL>(shape, c, end, jump, detail);
        else
            return nullptr;
    default:
        return RunOfShape<A, VMR_DOUBLE>(shape, c, end, jump, detail);
    }
}

// A loop's test at `top` that the step of `ref` may do after its jump (see VM_RegisterLoopStep):
// push.v of that local, a push of a local or a number, a comparison of the six and its bf or bt;
// the handler for the step's operator and the comparison that falls through, null when the test
// has no such shape.
template <uint32_t Op, VMRunSource B> VMHandler LoopStepOfKind(uint32_t kind)
{
    switch (kind)
    {
    case VMC_LT:
        return VM_RegisterLoopStep<Op, B, VMC_LT>;
    case VMC_LE:
        return VM_RegisterLoopStep<Op, B, VMC_LE>;
    case VMC_EQ:
        return VM_RegisterLoopStep<Op, B, VMC_EQ>;
    case VMC_NE:
        return VM_RegisterLoopStep<Op, B, VMC_NE>;
    case VMC_GE:
        return VM_RegisterLoopStep<Op, B, VMC_GE>;
    default:
        return VM_RegisterLoopStep<Op, B, VMC_GT>;
    }
}
template <uint32_t Op> VMHandler LoopStepOfSecond(VMRunSource b, uint32_t kind)
{
    switch (b)
    {
    case VMR_LOCAL:
        return LoopStepOfKind<Op, VMR_LOCAL>(kind);
    case VMR_IMMEDIATE:
        return LoopStepOfKind<Op, VMR_IMMEDIATE>(kind);
    case VMR_INT:
        return LoopStepOfKind<Op, VMR_INT>(kind);
    default:
        return LoopStepOfKind<Op, VMR_DOUBLE>(kind);
    }
}
VMHandler LoopStepHandler(const uint8_t* code, uint32_t length, uint32_t top, const int32_t* indices, uint32_t ref,
                          uint32_t op)
{
    uint32_t size = 0;
    if (top >= length || RunPushType(code, length, top, &size) != VMT_VARIABLE || size != 8) return nullptr;
    if (((ReadWord(code + top + 4) ^ ref) & VMVAR_ID_MASK) != 0) return nullptr;
    const uint32_t secondAt = top + 8;
    const int32_t right = RunPushType(code, length, secondAt, &size);
    if (right < 0) return nullptr;
    const uint32_t setAt = secondAt + size;
    if (uint64_t(setAt) + 8 > length) return nullptr;
    const uint32_t w = ReadWord(code + setAt);
    if ((w & 0xFFFF0000u) != VMI_Make(VMOB_SET, uint32_t(right), uint32_t(VMT_VARIABLE), 0) || VMI_Mode(w) < VMC_LT ||
        VMI_Mode(w) > VMC_GT)
        return nullptr;
    const uint32_t branch = VMI_OpcodeByte(ReadWord(code + setAt + 4));
    if ((branch != VMOB_BRANCHFALSE && branch != VMOB_BRANCHTRUE) || !BranchLands(code, length, setAt + 4, indices))
        return nullptr;
    // The test's four instructions follow each other in the index array, and one follows them.
    if (uint64_t(setAt) + 8 >= length || indices[top / 4] < 0 || indices[(setAt + 4) / 4] != indices[top / 4] + 3)
        return nullptr;
    const uint32_t secondWord = ReadWord(code + secondAt);
    const VMRunSource b = right == VMT_VARIABLE                                 ? VMR_LOCAL
                          : VMI_OpcodeByte(secondWord) == VMOB_PUSHIMMEDIATE ? VMR_IMMEDIATE
                          : VMI_T1(secondWord) == VMT_INT                    ? VMR_INT
                                                                              : VMR_DOUBLE;
    // The comparison whose truth falls through: a bt's complement (lt and ge, le and gt, eq and ne).
    static constexpr uint32_t complement[7] = {0, VMC_GE, VMC_GT, VMC_NE, VMC_EQ, VMC_LT, VMC_LE};
    const uint32_t stay = branch == VMOB_BRANCHTRUE ? complement[VMI_Mode(w)] : VMI_Mode(w);
    return op == VMOB_ADD ? LoopStepOfSecond<VMOB_ADD>(b, stay) : LoopStepOfSecond<VMOB_SUB>(b, stay);
}

// push.v of a whole local, push.v or pushbltn of a whole built-in, add, sub or mul .v.v, pop.v.v
// into a whole local and perhaps a b, from `at` (VM_BuiltinRunHandler); null when the words there
// are no such run.
VMHandler BuiltinRunHandler(const uint8_t* code, uint32_t length, uint32_t at, const int32_t* indices)
{
    if (uint64_t(at) + 28 > length) return nullptr;
    const uint32_t second = ReadWord(code + at + 8);
    const uint32_t ref = ReadWord(code + at + 12);
    const uint32_t op = ReadWord(code + at + 16);
    const uint32_t byte = VMI_OpcodeByte(op);
    if ((ReadWord(code + at) & 0xFF0FFFFFu) != VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, 0xFFF9) ||
        !VM_IsWholeImmediateRef(ReadWord(code + at + 4)) || !VM_IsWholeImmediateRef(ref) ||
        (byte != VMOB_ADD && byte != VMOB_SUB && byte != VMOB_MUL) ||
        (op & 0xFFFFFF00u) != VMI_Make(byte, VMT_VARIABLE, VMT_VARIABLE, 0) ||
        ReadWord(code + at + 20) != (uint32_t(VMOB_POP) << 24 | 0x55FFF9u) || !VM_IsWholeImmediateRef(ReadWord(code + at + 24)))
        return nullptr;
    // push.v reads by the getter only ids below the script variables' (see ReadsByGetter).
    const bool plain = (second & 0xFF0F0000u) == VMI_Make(VMOB_PUSHBUILTIN, VMT_VARIABLE, 0, 0);
    if (!plain && ((second & 0xFF0FFFFFu) != VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(VS_BUILTIN)) ||
                   (ref & VMVAR_ID_MASK) > 9999))
        return nullptr;
    const uint32_t after = at + 28;
    const bool jump = uint64_t(after) + 4 <= length && VMI_OpcodeByte(ReadWord(code + after)) == VMOB_BRANCH &&
                      BranchLands(code, length, after, indices);
    return VM_BuiltinRunHandler(plain, byte, jump, ReadWord(code + at + 4) == ReadWord(code + at + 24));
}

// The handler of a run done in registers (VM_RegisterRun) starting at `at`, null when the
// instructions from there have no such shape. The index array must be complete up to the
// run's branch targets: pre-decoding numbers every instruction before choosing handlers.
VMHandler RegisterRunHandler(const uint8_t* code, uint32_t length, uint32_t at, const int32_t* indices)
{
    const uint32_t start = at;
    RunDetail detail = {0, 0, false, false};
    uint32_t size = 0;
    bool argument = false;
    const int32_t left = RunPushType(code, length, at, &size, &argument);
    if (left < 0) return nullptr;
    at += size;
    int32_t right = RunPushType(code, length, at, &size, nullptr, true);
    const VMRunSource field =
        right < 0 && left == VMT_VARIABLE && !argument ? RunFieldSource(code, length, at, &size) : VMR_NUMBER;
    if (field != VMR_NUMBER) right = VMT_VARIABLE;
    if (right < 0) return nullptr;
    const uint32_t secondAt = at;
    at += size;
    if (uint64_t(at) + 4 > length) return nullptr;
    const VMRunSource a = argument ? VMR_ARGUMENT : left == VMT_VARIABLE ? VMR_LOCAL : VMR_NUMBER;
    const uint32_t secondWord = ReadWord(code + secondAt);
    // push.i.e then conv.i.v after a local: the integer made a real value, read as push.d is.
    const bool immediateValue = a == VMR_LOCAL && VMI_OpcodeByte(secondWord) == VMOB_PUSHIMMEDIATE &&
                                ReadWord(code + at) == VMI_Make(VMOB_CONV, VMT_INT, VMT_VARIABLE, 0);
    if (immediateValue)
    {
        right = VMT_VARIABLE;
        at += 4;
        if (uint64_t(at) + 4 > length) return nullptr;
    }
    const VMRunSource b = immediateValue                                       ? VMR_IMMEDIATE_VALUE
                          : field != VMR_NUMBER                                   ? field
                          : right == VMT_VARIABLE                                 ? VMR_LOCAL
                          : VMI_OpcodeByte(secondWord) == VMOB_PUSHIMMEDIATE ? VMR_IMMEDIATE
                          : VMI_T1(secondWord) == VMT_INT                    ? VMR_INT
                                                                              : VMR_DOUBLE;
    VMRunShape shape = VMR_ONE_OP;
    VMRunSource c = VMR_NUMBER;
    uint32_t thirdWord = 0;
    VMRunEnd end = VMR_POPZ;
    bool jump = false;
    uint32_t w = ReadWord(code + at);
    if (VMI_OpcodeByte(w) == VMOB_SET)
    {
        if (immediateValue) return nullptr;
        if ((w & 0xFFFF0000u) != VMI_Make(VMOB_SET, uint32_t(right), uint32_t(left), 0) || VMI_Mode(w) < VMC_LT ||
            VMI_Mode(w) > VMC_GT || uint64_t(at) + 8 > length)
            return nullptr;
        if (left != right && left != VMT_VARIABLE && right != VMT_VARIABLE) return nullptr;
        const uint32_t branch = VMI_OpcodeByte(ReadWord(code + at + 4));
        if ((branch != VMOB_BRANCHFALSE && branch != VMOB_BRANCHTRUE) || !BranchLands(code, length, at + 4, indices))
            return nullptr;
        shape = VMR_COMPARE;
    }
    else
    {
        int32_t value = RunArithType(w, left, right);
        if (value < 0) return nullptr;
        detail.op = VMI_OpcodeByte(w);
        at += 4;
        if (uint64_t(at) + 4 > length) return nullptr;
        w = ReadWord(code + at);
        if (VMI_OpcodeByte(w) != VMOB_POP && VMI_OpcodeByte(w) != VMOB_POPNULL)
        {
            if (immediateValue || field != VMR_NUMBER) return nullptr;
            const int32_t third = RunPushType(code, length, at, &size, nullptr, true);
            if (third < 0) return nullptr;
            c = third == VMT_VARIABLE ? VMR_LOCAL : VMR_NUMBER;
            thirdWord = ReadWord(code + at);
            at += size;
            if (uint64_t(at) + 4 > length) return nullptr;
            value = RunArithType(ReadWord(code + at), value, third);
            if (value < 0) return nullptr;
            at += 4;
            if (uint64_t(at) + 4 > length) return nullptr;
            w = ReadWord(code + at);
            shape = VMR_TWO_OPS;
        }
        if (VMI_OpcodeByte(w) == VMOB_POP)
        {
            if (w != (uint32_t(VMOB_POP) << 24 | 0x55FFF9u) || value != VMT_VARIABLE || uint64_t(at) + 8 > length ||
                !VM_IsWholeImmediateRef(ReadWord(code + at + 4)))
                return nullptr;
            end = VMR_STORE;
            detail.intoFirst = a == VMR_LOCAL && ((ReadWord(code + at + 4) ^ ReadWord(code + start + 4)) & VMVAR_ID_MASK) == 0;
            at += 8;
        }
        else
        {
            if (VMI_OpcodeByte(w) != VMOB_POPNULL || int32_t(VMI_T1(w)) != value) return nullptr;
            at += 4;
        }
        detail.inside = uint64_t(at) + 4 <= length;
        jump = detail.inside && VMI_OpcodeByte(ReadWord(code + at)) == VMOB_BRANCH &&
               BranchLands(code, length, at, indices);
    }
    detail.kind = shape == VMR_COMPARE ? VMI_Mode(w) : 0;
    if (a == VMR_LOCAL && b == VMR_IMMEDIATE && shape == VMR_ONE_OP && end == VMR_STORE && detail.intoFirst && jump &&
        (detail.op == VMOB_ADD || detail.op == VMOB_SUB))
    {
        const int64_t top = int64_t(at) + int64_t(VMI_BranchOffset(ReadWord(code + at))) * 4;
        if (VMHandler step = LoopStepHandler(code, length, uint32_t(top), indices, ReadWord(code + start + 4), detail.op))
            return step;
    }
    if (immediateValue)
        return OneOperatorRun<VMR_LOCAL, VMR_IMMEDIATE_VALUE>(detail.op, end, jump, detail.intoFirst, detail.inside);
    if (a == VMR_LOCAL) return RunOfSecond<VMR_LOCAL>(b, shape, c, end, jump, detail);
    if (a == VMR_ARGUMENT) return RunOfSecond<VMR_ARGUMENT>(b, shape, c, end, jump, detail);
    // Three constants of one form into a popz (typed arithmetic whose result is dropped): read with
    // no tests of their forms.
    const uint32_t firstWord = ReadWord(code + start);
    if (a == VMR_NUMBER && shape == VMR_TWO_OPS && end == VMR_POPZ && !jump && c == VMR_NUMBER &&
        VMI_OpcodeByte(firstWord) == VMOB_PUSH && VMI_OpcodeByte(thirdWord) == VMOB_PUSH &&
        VMI_T1(firstWord) == VMI_T1(thirdWord))
    {
        if (b == VMR_INT && VMI_T1(firstWord) == VMT_INT)
            return VM_RegisterRun<VMR_INT, VMR_INT, VMR_TWO_OPS, VMR_INT, VMR_POPZ, false>;
        if (b == VMR_DOUBLE && VMI_T1(firstWord) == VMT_DOUBLE)
            return VM_RegisterRun<VMR_DOUBLE, VMR_DOUBLE, VMR_TWO_OPS, VMR_DOUBLE, VMR_POPZ, false>;
    }
    // Two constants have no real form to gain from: their numbers are told apart as they run.
    return b == VMR_LOCAL ? RunOfShape<VMR_NUMBER, VMR_LOCAL>(shape, c, end, jump, detail)
                          : RunOfShape<VMR_NUMBER, VMR_NUMBER>(shape, c, end, jump, detail);
}

template <uint32_t Kind> VMHandler ArgumentTestOfEnd(bool inside)
{
    return inside ? VM_ArgumentTest<Kind, true> : VM_ArgumentTest<Kind, false>;
}
// The handler of a test of an argument against a push.i.e (push.v argN, push.i.e, a comparison of
// the six, bf or bt) starting at `at`, null when the instructions from there are no such test.
// These are the words for which RegisterRunHandler gives the comparison run that the handler
// falls back to.
VMHandler ArgumentTestHandler(const uint8_t* code, uint32_t length, uint32_t at, const int32_t* indices)
{
    uint32_t size = 0;
    bool argument = false;
    if (RunPushType(code, length, at, &size, &argument) != VMT_VARIABLE || !argument || size != 8) return nullptr;
    if (uint64_t(at) + 20 > length || VMI_OpcodeByte(ReadWord(code + at + 8)) != VMOB_PUSHIMMEDIATE) return nullptr;
    const uint32_t w = ReadWord(code + at + 12);
    if ((w & 0xFFFF0000u) != VMI_Make(VMOB_SET, VMT_INT, VMT_VARIABLE, 0) || VMI_Mode(w) < VMC_LT ||
        VMI_Mode(w) > VMC_GT)
        return nullptr;
    const uint32_t branch = VMI_OpcodeByte(ReadWord(code + at + 16));
    if ((branch != VMOB_BRANCHFALSE && branch != VMOB_BRANCHTRUE) || !BranchLands(code, length, at + 16, indices))
        return nullptr;
    const bool inside = uint64_t(at) + 24 <= length;
    switch (VMI_Mode(w))
    {
    case VMC_LT:
        return ArgumentTestOfEnd<VMC_LT>(inside);
    case VMC_LE:
        return ArgumentTestOfEnd<VMC_LE>(inside);
    case VMC_EQ:
        return ArgumentTestOfEnd<VMC_EQ>(inside);
    case VMC_NE:
        return ArgumentTestOfEnd<VMC_NE>(inside);
    case VMC_GE:
        return ArgumentTestOfEnd<VMC_GE>(inside);
    default:
        return ArgumentTestOfEnd<VMC_GT>(inside);
    }
}

// A ret.v at `at`, inside the block.
bool ReturnsVariableAt(const uint8_t* code, uint32_t length, uint32_t at)
{
    if (uint64_t(at) + 4 > length) return false;
    const uint32_t w = ReadWord(code + at);
    return VMI_OpcodeByte(w) == VMOB_RET && VMI_T1(w) == VMT_VARIABLE;
}

template <VMRunSource A, VMRunSource B> VMHandler CallRunWithOp(uint32_t op)
{
    return op == VMOB_ADD ? VM_CallRun<A, B, VMOB_ADD> : VM_CallRun<A, B, VMOB_SUB>;
}

template <VMRunSource A> VMHandler CallRunWithSecond(VMRunSource b, uint32_t op)
{
    switch (b)
    {
    case VMR_IMMEDIATE:
        return CallRunWithOp<A, VMR_IMMEDIATE>(op);
    case VMR_INT:
        return CallRunWithOp<A, VMR_INT>(op);
    default:
        return CallRunWithOp<A, VMR_DOUBLE>(op);
    }
}

// The handler of a call or return sequence (the calls and returns section of VM_Fuse.h) starting
// at `at`, null when the instructions from there are none of them.
VMHandler CallRunHandler(const uint8_t* code, uint32_t length, uint32_t at)
{
    if (uint64_t(at) + 4 > length) return nullptr;
    const uint32_t w = ReadWord(code + at);
    // add.v.v, ret.v
    if ((w & 0xFFFFFF00u) == VMI_Make(VMOB_ADD, VMT_VARIABLE, VMT_VARIABLE, 0))
        return ReturnsVariableAt(code, length, at + 4) ? VM_AddReturn : nullptr;
    // push.i.e, add or sub .i.v, ret.v
    if (VMI_OpcodeByte(w) == VMOB_PUSHIMMEDIATE)
    {
        if (uint64_t(at) + 8 > length || !ReturnsVariableAt(code, length, at + 8)) return nullptr;
        const uint32_t op = ReadWord(code + at + 4) & 0xFFFFFF00u;
        if (op == VMI_Make(VMOB_ADD, VMT_INT, VMT_VARIABLE, 0)) return VM_ImmediateReturn<VMOB_ADD>;
        if (op == VMI_Make(VMOB_SUB, VMT_INT, VMT_VARIABLE, 0)) return VM_ImmediateReturn<VMOB_SUB>;
        return nullptr;
    }
    uint32_t size = 0;
    bool argument = false;
    if (RunPushType(code, length, at, &size, &argument) != VMT_VARIABLE || size != 8) return nullptr;
    // push.v argN, ret.v
    if (argument && ReturnsVariableAt(code, length, at + 8)) return VM_ArgumentReturn;
    // push.v argN or local, a push of a number, add or sub, call.i of a script
    const uint32_t secondAt = at + 8;
    const int32_t second = RunPushType(code, length, secondAt, &size);
    if (second != VMT_INT && second != VMT_DOUBLE) return nullptr;
    const uint32_t opAt = secondAt + size;
    const uint32_t callAt = opAt + 4;
    if (uint64_t(callAt) + 8 > length) return nullptr;
    const uint32_t op = ReadWord(code + opAt);
    const uint32_t byte = VMI_OpcodeByte(op);
    if ((byte != VMOB_ADD && byte != VMOB_SUB) || (op & 0xFFFFFF00u) != VMI_Make(byte, uint32_t(second), VMT_VARIABLE, 0))
        return nullptr;
    const uint32_t call = ReadWord(code + callAt);
    if (VMI_OpcodeByte(call) != VMOB_CALL || VMI_T1(call) != VMT_INT || !VMI_HasOperand(call)) return nullptr;
    const int32_t index = int32_t(ReadWord(code + callAt + 4));
    if (index < FUNCINDEX_SCRIPT_BASE || index > FUNCINDEX_EXTENSION_BASE || index == FUNCINDEX_SCRIPT_FROM_STACK)
        return nullptr;
    const uint32_t secondWord = ReadWord(code + secondAt);
    const VMRunSource b = VMI_OpcodeByte(secondWord) == VMOB_PUSHIMMEDIATE ? VMR_IMMEDIATE
                          : VMI_T1(secondWord) == VMT_INT                  ? VMR_INT
                                                                            : VMR_DOUBLE;
    if (size != (b == VMR_IMMEDIATE ? 4u : b == VMR_INT ? 8u : 12u)) return nullptr;
    return argument ? CallRunWithSecond<VMR_ARGUMENT>(b, byte) : CallRunWithSecond<VMR_LOCAL>(b, byte);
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
        if (VMI_HasOperand(w) && (w & 0xFF0FFFFFu) == VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(VS_GLOBAL)) &&
            operand != nullptr && VM_IsWholeImmediateRef(ReadWord(operand)))
            return g_VMHandlers.pushGlobalVar;
        if (VMI_HasOperand(w) && (w & 0xFF0FFFFFu) == VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(VS_BUILTIN)) &&
            operand != nullptr && VM_IsWholeImmediateRef(ReadWord(operand)))
            return g_VMHandlers.pushBuiltinVar;
        break;
    case VMO_POP:
        if (VMI_HasOperand(w) && (w & 0xFFFFFF) == 0x55FFF9) return g_VMHandlers.popLocal;
        if (w == VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_INT, 0xFFF9) || w == VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_DOUBLE, 0xFFF9))
            return g_VMHandlers.popLocalNumber;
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

// A number pushed and at once stored into a whole local, where both instructions kept their
// general forms (the push its slot's handler, the store popLocalNumber's), gets the pair's handler.
// The store keeps its own for anything that jumps to it.
void PairNumberStores(const uint8_t* code, uint32_t length, VMHandler* handlers)
{
    uint32_t number = 0;
    for (uint32_t at = 0; at + 4 <= length; ++number)
    {
        const uint32_t w = ReadWord(code + at);
        const uint32_t size = VMI_Size(w);
        const uint32_t storeAt = at + size;
        at = storeAt;
        if (uint64_t(storeAt) + 8 > length || handlers[number] != g_VMHandlers.slot[VMI_Slot(w)] ||
            handlers[number + 1] != g_VMHandlers.popLocalNumber)
            continue;
        const uint32_t store = ReadWord(code + storeAt);
        const uint32_t intStore = VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_INT, 0xFFF9);
        const uint32_t doubleStore = VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_DOUBLE, 0xFFF9);
        if (VMI_OpcodeByte(w) == VMOB_PUSHIMMEDIATE && size == 4 && store == intStore)
            handlers[number] = VM_PushNumberPopLocal<VMOB_PUSHIMMEDIATE>;
        else if ((w & 0xFF0F0000u) == VMI_Make(VMOB_PUSH, VMT_INT, 0, 0) && size == 8 && store == intStore)
            handlers[number] = VM_PushNumberPopLocal<VMOB_PUSH>;
        else if ((w & 0xFF0F0000u) == VMI_Make(VMOB_PUSH, VMT_DOUBLE, 0, 0) && size == 12 && store == doubleStore)
            handlers[number] = VM_PushNumberPopLocal<VMI_PUSH_DOUBLE_FORM>;
    }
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
    for (uint32_t at = 0; at + 4 <= length; at += VMI_Size(ReadWord(code + at))) table->indices[at / 4] = int32_t(number++);
    number = 0;
    for (uint32_t at = 0; at + 4 <= length;)
    {
        const uint32_t w = ReadWord(code + at);
        const uint32_t size = VMI_Size(w);
        const uint8_t* operand = size >= 8 && uint64_t(at) + 8 <= length ? code + at + 4 : nullptr;
        VMHandler handler = ArgumentTestHandler(code, length, at, table->indices);
        if (handler == nullptr) handler = RegisterRunHandler(code, length, at, table->indices);
        if (handler == nullptr) handler = BuiltinRunHandler(code, length, at, table->indices);
        if (handler == nullptr) handler = CallRunHandler(code, length, at);
        if (handler == nullptr) handler = VM_FieldRunHandler(code, length, at);
        table->handlers[number] = handler != nullptr ? handler : ChooseHandler(w, operand, Look(code, length, at));
        ++number;
        at += size;
    }
    PairNumberStores(code, length, table->handlers);
}
} // namespace

// ---- Field runs ----

namespace
{
enum FieldStep
{
    FS_NONE,
    FS_ARGUMENT_READ,  // push.v argumentN, push.v -9 field
    FS_ARGUMENT_WRITE, // push.v argumentN, pop.v.v -9 field
    FS_SELF_READ,      // push.v of a named variable of self
    FS_SELF_WRITE,     // pop.v.v into a named variable of self
    FS_ARITH,          // add, sub, mul .v.v
    FS_ARGUMENT_PUSH,  // push.v argumentN followed by no member access
    FS_IMMEDIATE,      // push.i.e
    FS_ARITH_INT,      // add, sub, mul .i.v
    FS_CALL_VALUE,     // call.v
};

bool NamedRef(uint32_t ref) { return VM_IsWholeImmediateRef(ref) && int32_t(ref & VMVAR_ID_MASK) >= VARIABLE_FIRST_SCRIPT; }

// The step at `at` and its length in bytes (0: none).
FieldStep FieldStepAt(const uint8_t* code, uint32_t length, uint32_t at, uint32_t* bytes)
{
    *bytes = 0;
    if (uint64_t(at) + 4 > length) return FS_NONE;
    const uint32_t w = ReadWord(code + at);
    const uint32_t byte = VMI_OpcodeByte(w);
    if ((byte == VMOB_ADD || byte == VMOB_SUB || byte == VMOB_MUL) &&
        (w & 0xFFFFFF00u) == VMI_Make(byte, VMT_VARIABLE, VMT_VARIABLE, 0))
    {
        *bytes = 4;
        return FS_ARITH;
    }
    if ((byte == VMOB_ADD || byte == VMOB_SUB || byte == VMOB_MUL) &&
        (w & 0xFFFFFF00u) == VMI_Make(byte, VMT_INT, VMT_VARIABLE, 0))
    {
        *bytes = 4;
        return FS_ARITH_INT;
    }
    if (byte == VMOB_PUSHIMMEDIATE)
    {
        *bytes = 4;
        return FS_IMMEDIATE;
    }
    if (byte == VMOB_CALLV)
    {
        *bytes = 4;
        return FS_CALL_VALUE;
    }
    if (uint64_t(at) + 8 > length) return FS_NONE;
    const uint32_t ref = ReadWord(code + at + 4);
    *bytes = 8;
    if ((w & 0xFF0FFFFFu) == VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(VS_SELF)) && NamedRef(ref)) return FS_SELF_READ;
    if (w == VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, uint16_t(VS_SELF)) && NamedRef(ref)) return FS_SELF_WRITE;
    *bytes = 0;
    if ((w & 0xFF0FFFFFu) != VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(VS_ARGUMENT)) ||
        !VM_IsWholeImmediateRef(ref))
        return FS_NONE;
    *bytes = 8;
    if (uint64_t(at) + 16 > length || !NamedRef(ReadWord(code + at + 12))) return FS_ARGUMENT_PUSH;
    const uint32_t second = ReadWord(code + at + 8);
    *bytes = 16;
    if ((second & 0xFF0FFFFFu) == VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(VS_STACKTOP))) return FS_ARGUMENT_READ;
    if (second == VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, uint16_t(VS_STACKTOP))) return FS_ARGUMENT_WRITE;
    *bytes = 8;
    return FS_ARGUMENT_PUSH;
}
} // namespace

VMHandler VM_FieldRunHandler(const uint8_t* code, uint32_t length, uint32_t at)
{
    const uint32_t start = at;
    FieldStep steps[4] = {FS_NONE, FS_NONE, FS_NONE, FS_NONE};
    int count = 0;
    for (uint32_t bytes = 0; count < 4; ++count, at += bytes)
        if ((steps[count] = FieldStepAt(code, length, at, &bytes)) == FS_NONE) break;
    // Words of the run (the shapes below lie inside the block).
    const auto word = [&](uint32_t offset) { return ReadWord(code + start + offset); };
    typedef VMArgumentMemberRead AR;
    typedef VMArgumentMemberWrite AW;
    typedef VMSelfFieldRead SR;
    typedef VMSelfFieldWrite SW;
    typedef VMFieldArith OP;
    const auto is = [&](FieldStep a, FieldStep b, FieldStep c, FieldStep d) {
        return steps[0] == a && (b == FS_NONE || steps[1] == b) && (c == FS_NONE || steps[2] == c) &&
               (d == FS_NONE || steps[3] == d);
    };
    // The longest shape first: a field update, the operands of one, a single access.
    // A statement on one cell (the same argument and field, or self's field, read and written) is
    // tried whole first.
    if (is(FS_ARGUMENT_READ, FS_ARGUMENT_READ, FS_ARITH, FS_ARGUMENT_WRITE))
        return word(0) == word(16) && word(4) == word(20) && word(0) == word(36) && word(4) == word(40) &&
                       word(12) == word(48)
                   ? VM_FieldRunWhole<VMArgumentFieldUpdate, AR, AR, OP, AW>
                   : VM_FieldRun<AR, AR, OP, AW>;
    if (is(FS_SELF_READ, FS_SELF_READ, FS_ARITH, FS_SELF_WRITE))
        return word(4) == word(24) ? VM_FieldRunWhole<VMSelfFieldUpdate, SR, SR, OP, SW> : VM_FieldRun<SR, SR, OP, SW>;
    if (is(FS_SELF_READ, FS_IMMEDIATE, FS_ARITH_INT, FS_SELF_WRITE))
        return word(4) == word(20) ? VM_FieldRunWhole<VMSelfFieldStep, SR, VMFieldImmediate, VMFieldArithInt, SW>
                                   : VM_FieldRun<SR, VMFieldImmediate, VMFieldArithInt, SW>;
    if (is(FS_ARGUMENT_READ, FS_ARGUMENT_READ, FS_ARITH, FS_NONE)) return VM_FieldRun<AR, AR, OP>;
    if (is(FS_ARGUMENT_READ, FS_ARGUMENT_READ, FS_NONE, FS_NONE)) return VM_FieldRun<AR, AR>;
    if (is(FS_ARGUMENT_READ, FS_NONE, FS_NONE, FS_NONE)) return VM_FieldRun<AR>;
    if (is(FS_ARGUMENT_WRITE, FS_NONE, FS_NONE, FS_NONE)) return VM_FieldRun<AW>;
    // The self of a method call, then the method read from the same struct, and the call.
    if (is(FS_ARGUMENT_PUSH, FS_ARGUMENT_READ, FS_CALL_VALUE, FS_NONE) && word(0) == word(8) && word(4) == word(12))
        return VM_ArgumentMethodCallRun;
    if (is(FS_ARGUMENT_PUSH, FS_ARGUMENT_READ, FS_NONE, FS_NONE)) return VM_FieldRun<VMArgumentPush, AR>;
    return nullptr;
}

void PrepareJumpTable(VMBuffer* block)
{
    if (block->m_pHandlers != nullptr) return;
    // New bytes may lie where a block the debugger's loop looked over lay.
    VM_ForgetBreakpointLook();
    block->m_breakLookVersion = 0;

    JumpTableCache& cache = Cache();
    if (JumpTable** found = cache.FindValue(CodeRun{block->m_pBuffer, block->m_size}))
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
    cache.Insert(CodeRun{block->m_pBuffer, block->m_size}, table);

    block->m_pHandlers = table->handlers;
    block->m_pIndices = table->indices;
}

void VMBuffer_ReleaseJumpTable(VMBuffer* block)
{
    VM_ForgetBreakpointLook();
    VM_ReleaseInternalCode(block);
    if (block->m_pHandlers == nullptr) return;
    JumpTableCache& cache = Cache();
    const CodeRun run{block->m_pBuffer, block->m_size};
    JumpTable** found = cache.FindValue(run);
    if (found != nullptr && (*found)->handlers == block->m_pHandlers && --(*found)->users == 0)
    {
        JumpTable* table = *found;
        cache.Remove(run);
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
// Blocks read in place from the loaded image are not the block's to free.
bool InGameDataImage(const void* p)
{
    const uint8_t* at = static_cast<const uint8_t*>(p);
    return g_GameData.base != nullptr && at >= g_GameData.base && at < g_GameData.end;
}
} // namespace

VMBuffer::~VMBuffer()
{
    VMBuffer_ReleaseJumpTable(this);
    if (m_pBuffer != nullptr && !InGameDataImage(m_pBuffer))
    {
        // The bytes go: so do the breakpoints in them, never to be written again.
        Debug_ForgetBreakpointsIn(m_pBuffer, m_size);
        MEM_FREE(m_pBuffer);
    }
    m_pBuffer = nullptr;
}
