/*
 * Runs small code blocks through VM_Execute and Code_ExecuteEvent and checks the context, stack,
 * arguments, locals and result that a run works with. The fixture routes the pushenv slot to
 * ProbeHandler, so a probe word in a block calls the lambda held in g_Probe, which inspects the
 * VMExec from inside the run and may push values. A test loads its game first, which fills
 * m_codes, then sets g_Probe if it needs one, then runs an entry. TearDown checks that no context
 * stays current and that the stack pool's used count is back where it was. The tests run once per
 * value of the debugger flag.
 */
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Verify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Error.h"
#include "Files/Debug/Profiler.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "kit/Kit_Assembler.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"

namespace
{
// A probe instruction: the "pushenv" slot runs the test's function, so the run's own layer is
// watched without depending on what the instruction handlers do. Each probe word carries a number
// in its low 16 bits.
constexpr uint32_t kProbeWord = 0xBA000000u;
std::function<uint8_t*(uint32_t number, uint8_t* sp, VMExec* exec)> g_Probe;

// The pointer returned here is the stack pointer the run goes on with, so a probe that pushes must
// return the lowered one. With no function set, a probe word changes nothing. The mask leaves the
// number: 0xBA000003 gives 3.
uint8_t* ProbeHandler(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    return g_Probe ? g_Probe(word & 0xFFFF, sp, exec) : sp;
}

// Lays the words end to end, 4 bytes each, in the host's byte order. Three words make 12 bytes
// with the third at offset 8, and an empty list makes an empty block.
kit::Bytes Words(std::initializer_list<uint32_t> words)
{
    kit::Bytes bytes(words.size() * 4);
    size_t at = 0;
    for (uint32_t w : words)
        memcpy(bytes.data() + at, &w, 4), at += 4;
    return bytes;
}

RValue Real(double v)
{
    RValue r;
    r.val = v;
    r.flags = 0;
    r.kind = VALUE_REAL;
    return r;
}

// The returned value holds one reference to its string, and whoever keeps it has to release it
// with FreeValue.
RValue Text(const char* text)
{
    RValue r;
    // Gives the local a defined kind before the setter sees it.
    SetUndefined(&r);
    SetStringValue(&r, text);
    return r;
}

// The stack grows downward: the pointer drops by one RValue first, then the value is written where
// it points. The caller must hand the new pointer back to the run, or the pushed value is not on
// its stack.
uint8_t* PushReal(uint8_t* sp, double v)
{
    sp -= sizeof(RValue);
    RValue r = Real(v);
    memcpy(sp, &r, sizeof r);
    return sp;
}

// Loads a kit game of the given code entries and makes code objects of them.
class VMExecTest : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override
    {
        // Starts from empty game state, whatever ran before in this process.
        GameData_Free();
        GameHeader_Reset();
        // The handler table is global and outlives the test, so the real handler is kept for
        // TearDown to put back.
        m_savedSlot = g_VMHandlers.slot[VMO_PUSHENV];
        g_VMHandlers.slot[VMO_PUSHENV] = ProbeHandler;
        g_VMDebuggerAttached = GetParam();
        // A baseline rather than zero: stacks that were in use before the test do not count
        // against it.
        m_poolUsed = VMStackPool_UsedCount();
        g_VMVerifyOnLoad = false; // probe words are no instructions of the game's code
    }
    void TearDown() override
    {
        // The code objects were made from the loaded game, so they go before GameData_Free drops
        // it.
        for (CCode* c : m_codes)
            delete c;
        m_codes.clear();
        // The lambda captures locals of the test body by reference, and those are gone by now.
        g_Probe = nullptr;
        g_VMHandlers.slot[VMO_PUSHENV] = m_savedSlot;
        // This flag and the verify flag are set to fixed values, not to saved ones: after each
        // test no debugger is attached and verification is on.
        g_VMDebuggerAttached = false;
        g_VMVerifyOnLoad = true;
        EXPECT_EQ(g_pCurrentExec, nullptr);
        EXPECT_EQ(VMStackPool_UsedCount(), m_poolUsed) << "every stack goes back to the pool";
        GameData_Free();
        Object_FreeAll(); // the loaded objects' table, which the game's data does not own
        GameHeader_Reset();
    }

    // Builds a game image, with the given string pool if there is one, and loads it. The image
    // sits in a member, so its bytes stay alive until the fixture itself is destroyed, after
    // GameData_Free has run.
    void Load(kit::GameSetup setup, const kit::StringPool* pool = nullptr)
    {
        m_image = pool != nullptr ? kit::BuildGame(std::move(setup), *pool) : kit::BuildGame(std::move(setup));
        // Holds back what the loader prints, so that it can be shown if the load fails.
        kit::StdoutCapture capture;
        ASSERT_TRUE(GameData_Prescan(m_image.data(), uint32_t(m_image.size())));
        ASSERT_EQ(GameData_ProcessChunks(m_image.data(), uint32_t(m_image.size())), GameDataResult::Ok)
            << capture.Text();
        // Appends one object per entry, in index order, so Code(i) is entry i of the game. A test
        // that loads a second game must delete and clear m_codes first, or Code(0) would still be
        // the object of the first.
        for (size_t i = 0; i < g_GameData.codeCount; ++i)
            m_codes.push_back(new CCode(int32_t(i), 0));
    }

    // One entry of probe words (and whatever else the test puts there).
    void LoadBlock(kit::Bytes bytes, uint16_t arguments = 0, uint16_t locals = 0, uint8_t flags = 0)
    {
        kit::GameSetup setup;
        kit::CodeEntry entry;
        entry.name = "gml_Script_probe";
        entry.bytecode = std::move(bytes);
        entry.arguments = arguments;
        entry.locals = locals;
        entry.flags = flags;
        setup.code.AddEntry(entry);
        Load(std::move(setup));
    }

    CCode* Code(size_t i) { return m_codes[i]; }

    kit::Bytes m_image;
    std::vector<CCode*> m_codes;
    VMHandler m_savedSlot = nullptr;
    int32_t m_poolUsed = 0;
};

TEST_P(VMExecTest, ArgumentsFrameAndContextAreLaidOutForTheRun)
{
    // Three arguments are declared and two will be given, so the run has to fill the third. The
    // two locals make it create a locals object.
    LoadBlock(Words({kProbeWord}), 3, 2);
    // Made-up addresses: the test compares these pointers and does not read through them.
    CInstance* self = reinterpret_cast<CInstance*>(0x1000);
    CInstance* other = reinterpret_cast<CInstance*>(0x2000);
    RValue args[2] = {Real(1), Text("two")};
    RValue* savedArgs = g_CurrentArgs;
    const int32_t savedCount = g_CurrentArgCount;
    int probes = 0;
    g_Probe = [&](uint32_t, uint8_t* sp, VMExec* exec) {
        ++probes;
        EXPECT_EQ(exec, g_pCurrentExec);
        EXPECT_EQ(exec->pCaller, nullptr);
        EXPECT_EQ(exec->pDeeper, nullptr);
        EXPECT_EQ(exec->pSelf, self);
        EXPECT_EQ(exec->pOther, other);
        EXPECT_EQ(exec->pCode, Code(0));
        EXPECT_EQ(exec->callDepth, 0);
        EXPECT_EQ(exec->stackSize, VM_STACK_SIZE);
        // The probe word is the 4 bytes at offset 0, and the next offset is already past it when
        // the handler is called.
        EXPECT_EQ(exec->currentOffset, 0);
        EXPECT_EQ(exec->nextOffset, 4);
        EXPECT_STREQ(exec->pName, "gml_Script_probe");
        // Fewer arguments than declared: the rest read as undefined; the given ones are the
        // caller's bytes, without a reference added.
        EXPECT_EQ(exec->argCount, 3);
        EXPECT_EQ(g_CurrentArgCount, 3);
        EXPECT_EQ(g_CurrentArgs, exec->pArgs);
        EXPECT_EQ(exec->pArgs[0].val, 1.0);
        EXPECT_EQ(exec->pArgs[1].pRefString, args[1].pRefString);
        EXPECT_EQ(args[1].pRefString->m_refCount, 1);
        EXPECT_EQ(exec->pArgs[2].kind, uint32_t(VALUE_UNDEFINED));
        // Arguments are placed by their end, not their start: with 16-byte values, three of them
        // begin 48 bytes below VM_STACK_ARGS_END and a fourth would push the start 16 bytes lower.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(exec->pArgs + 3), exec->pStack + VM_STACK_ARGS_END);
        // The first frame lies directly below the arguments, and the stack starts at it.
        VMFrame* frame = exec->pFrame;
        EXPECT_EQ(reinterpret_cast<uint8_t*>(frame) + sizeof(VMFrame), reinterpret_cast<uint8_t*>(exec->pArgs));
        // Nothing is pushed yet, so the stack pointer and the frame coincide.
        EXPECT_EQ(sp, reinterpret_cast<uint8_t*>(frame));
        EXPECT_EQ(frame->marker, VM_FRAME_MARKER);
        // The outermost frame of a run has no frame to return to, which -1 and the null block
        // below express.
        EXPECT_EQ(frame->callerFrame, -1);
        EXPECT_EQ(frame->callerArgCount, 3);
        EXPECT_EQ(frame->pCallerBlock, nullptr);
        EXPECT_EQ(frame->pTryRecords, nullptr);
        // The distance from the top and the pointer convert into each other without loss. The
        // distance is the form that stays valid when the stack moves.
        EXPECT_EQ(VM_FrameAt(exec, VM_DistanceFromTop(exec, frame)), frame);
        // The code has locals: a "Locals" struct of this run.
        EXPECT_NE(exec->pLocals, nullptr);
        if (exec->pLocals != nullptr)
        {
            EXPECT_STREQ(exec->pLocals->m_className, "Locals");
            EXPECT_EQ(exec->pLocals->m_prototype, nullptr);
        }
        EXPECT_EQ(exec->localsBorrowed, 0);
        EXPECT_EQ(CurrentOwner, int64_t(reinterpret_cast<intptr_t>(self)));
        return sp;
    };
    RValue result = Real(-1);
    // After the result come the lent locals, null here so that the run makes its own, then the
    // argument count and the array.
    VM_Execute(Code(0), self, other, &result, nullptr, 2, args);
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(result.kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(result.val, -1.0) << "nothing was left on the stack: the result stays as it was";
    EXPECT_EQ(g_CurrentArgs, savedArgs);
    EXPECT_EQ(g_CurrentArgCount, savedCount);
    EXPECT_STREQ(args[1].pRefString->Get(), "two");
    // The run took no ownership of the string, so the caller still releases it.
    FreeValue(&args[1]);

    // More arguments than declared: all of them are passed.
    RValue many[5] = {Real(0), Real(1), Real(2), Real(3), Real(4)};
    g_Probe = [&](uint32_t, uint8_t* sp, VMExec* exec) {
        // The count is the larger of declared and given: 3 declared with 2 given made 3 above, and
        // with 5 given it is 5.
        EXPECT_EQ(exec->argCount, 5);
        EXPECT_EQ(exec->pArgs[4].val, 4.0);
        return sp;
    };
    VM_Execute(Code(0), self, other, nullptr, nullptr, 5, many);
}

TEST_P(VMExecTest, WhatTheCodeLeavesOnTheStackIsTheResult)
{
    LoadBlock(Words({kProbeWord, kProbeWord | 1}));
    // The first word pushes 7 and the second 42 on top of it. The topmost value becomes the
    // result, and the 7 beneath it is not returned.
    g_Probe = [](uint32_t n, uint8_t* sp, VMExec*) { return PushReal(sp, n == 0 ? 7.0 : 42.0); };
    RValue result = Text("replaced"); // the result gives up what it held
    VM_Execute(Code(0), nullptr, nullptr, &result, nullptr, 0, nullptr);
    EXPECT_EQ(result.kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(result.val, 42.0);
}

TEST_P(VMExecTest, AnEntryInsideASharedBlockStartsThere)
{
    kit::GameSetup setup;
    kit::CodeEntry owner;
    owner.name = "gml_Script_owner";
    owner.bytecode = Words({kProbeWord | 1, kProbeWord | 2, kProbeWord | 3});
    setup.code.AddEntry(owner);
    kit::CodeEntry inner;
    inner.name = "gml_Script_inner";
    inner.parent = 0;
    // Two words of 4 bytes come before this offset, so the inner entry starts at the third word.
    // It brings no bytecode of its own and names entry 0 as its parent.
    inner.offsetInParent = 8;
    setup.code.AddEntry(inner);
    Load(std::move(setup));
    std::vector<uint32_t> seen;
    g_Probe = [&](uint32_t n, uint8_t* sp, VMExec*) {
        seen.push_back(n);
        return sp;
    };
    VM_Execute(Code(1), nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(seen, (std::vector<uint32_t>{3}));
    seen.clear();
    // The owner still runs its block from the start to the end, through the word where the inner
    // entry begins.
    VM_Execute(Code(0), nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3}));
}

TEST_P(VMExecTest, LocalsAreLentMadeOrLeftOut)
{
    LoadBlock(Words({kProbeWord}), 0, 1);
    ZVObjectBase* lent = VM_NewLocals(4);
    ZVObjectBase* seen = nullptr;
    // Neither 0 nor 1, so the check below fails if the probe was not reached.
    int32_t borrowed = -1;
    g_Probe = [&](uint32_t, uint8_t* sp, VMExec* exec) {
        seen = exec->pLocals;
        borrowed = exec->localsBorrowed;
        return sp;
    };
    VM_Execute(Code(0), nullptr, nullptr, nullptr, lent, 0, nullptr);
    EXPECT_EQ(seen, lent);
    EXPECT_EQ(borrowed, 1);
    EXPECT_GE(lent->m_gcSlot, 0) << "a lent locals object stays its owner's";
    EXPECT_STREQ(lent->m_className, "Locals");
    // The run left the lent object alive, so the test, as its owner, frees it.
    GC_FreeObject(lent, false);

    // Code flagged to run without locals gets none.
    delete m_codes[0];
    // Load appends to this list, so it has to be empty for Code(0) to mean the new game's entry.
    m_codes.clear();
    GameData_Free();
    // Three locals are declared, yet the flags value 4 makes the run go without a locals object.
    LoadBlock(Words({kProbeWord}), 0, 3, 4);
    VM_Execute(Code(0), nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(seen, nullptr);
    // Marked as borrowed although there is none: the run created no object of its own that it
    // would have to free.
    EXPECT_EQ(borrowed, 1);
}

TEST_P(VMExecTest, NestedRunsFormAChainOfContexts)
{
    kit::GameSetup setup;
    kit::CodeEntry outer;
    outer.name = "gml_Script_outer";
    outer.bytecode = Words({kProbeWord | 1, kProbeWord | 3});
    setup.code.AddEntry(outer);
    kit::CodeEntry inner;
    inner.name = "gml_Script_inner";
    inner.bytecode = Words({kProbeWord | 2});
    inner.arguments = 1;
    setup.code.AddEntry(inner);
    Load(std::move(setup));

    // Recorded by word 1 of the outer block, so that word 2, which runs in the inner block, can
    // compare its own context with it.
    VMExec* outerExec = nullptr;
    RValue* outerArgs = nullptr;
    std::vector<uint32_t> order;
    g_Probe = [&](uint32_t n, uint8_t* sp, VMExec* exec) {
        order.push_back(n);
        if (n == 1)
        {
            outerExec = exec;
            outerArgs = g_CurrentArgs;
            // A built-in that runs code: the inner run nests in this one.
            RValue arg = Real(5);
            RValue result = Real(0);
            VM_Execute(Code(1), nullptr, nullptr, &result, nullptr, 1, &arg);
            EXPECT_EQ(result.val, 9.0);
            // Once the inner run has returned, the outer context is current again, its link to the
            // deeper one is cleared, and the argument globals point at the outer run's arguments.
            EXPECT_EQ(g_pCurrentExec, exec);
            EXPECT_EQ(exec->pDeeper, nullptr);
            EXPECT_EQ(g_CurrentArgs, outerArgs);
        }
        else if (n == 2)
        {
            EXPECT_EQ(exec->pCaller, outerExec);
            EXPECT_EQ(outerExec->pDeeper, exec);
            EXPECT_EQ(exec->pArgs[0].val, 5.0);
            // A nested run has a stack of its own, so its pushes cannot overwrite values of the
            // outer one.
            EXPECT_NE(exec->pStack, outerExec->pStack);
            return PushReal(sp, 9.0);
        }
        return sp;
    };
    VM_Execute(Code(0), nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    // Word 1 starts the inner run and waits for it, so word 2 comes before the outer block goes on
    // with word 3.
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3}));
}

TEST_P(VMExecTest, ACallWithManyArgumentsGetsAStackThatHoldsThem)
{
    // 2000 arguments take 32000 bytes: far more than a pooled stack. The stack must hold them and
    // the frame with the margin above its base, and nothing is written below it.
    LoadBlock(Words({kProbeWord}), 0, 0);
    std::vector<RValue> args(2000);
    for (size_t i = 0; i < args.size(); ++i)
        args[i] = Real(double(i));
    // The checks sit inside the lambda and would pass unnoticed if it never ran.
    bool probed = false;
    g_Probe = [&](uint32_t, uint8_t* sp, VMExec* exec) {
        probed = true;
        EXPECT_EQ(exec->argCount, 2000);
        EXPECT_EQ(exec->pArgs[1999].val, 1999.0);
        EXPECT_GE(exec->stackSize, int32_t(2000 * sizeof(RValue) + sizeof(VMFrame) + VM_STACK_MARGIN));
        EXPECT_GE(reinterpret_cast<uint8_t*>(exec->pFrame) - exec->pStack, VM_STACK_MARGIN);
        // The arguments end 16 bytes below the upper end of the block, however large the block had
        // to be made.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(exec->pArgs + 2000) + 16, exec->pStack + exec->stackSize);
        // A push on every free byte above the base stays inside the stack.
        memset(exec->pStack, 0x55, size_t(reinterpret_cast<uint8_t*>(exec->pFrame) - exec->pStack));
        return sp;
    };
    VM_Execute(Code(0), nullptr, nullptr, nullptr, nullptr, int32_t(args.size()), args.data());
    EXPECT_TRUE(probed);
}

TEST_P(VMExecTest, TheStackGrowsAndMovesEverythingThatPointsIntoIt)
{
    LoadBlock(Words({kProbeWord}), 2, 0);
    RValue args[2] = {Real(1), Real(2)};
    g_Probe = [&](uint32_t, uint8_t* sp, VMExec* exec) {
        // A live value on the stack, to show that the move carries pushed values along with the
        // frame and the arguments.
        sp = PushReal(sp, 77.0);
        // Taken as a distance because the pointer itself changes with the move. The room is added
        // at the low end, so distances from the top stay the same.
        const int32_t frameAt = VM_DistanceFromTop(exec, exec->pFrame);
        uint8_t* oldStack = exec->pStack;
        // Ask for more room than is left: the stack moves into a larger block.
        uint8_t* moved = VM_EnsureStack(exec, sp, uint32_t(sp - exec->pStack));
        EXPECT_NE(exec->pStack, oldStack);
        // The request equalled the bytes left below the stack pointer, and that was already enough
        // to double the stack.
        EXPECT_EQ(exec->stackSize, 2 * VM_STACK_SIZE);
        EXPECT_EQ(VM_DistanceFromTop(exec, exec->pFrame), frameAt);
        EXPECT_EQ(exec->pFrame->marker, VM_FRAME_MARKER);
        EXPECT_EQ(g_CurrentArgs, exec->pArgs);
        EXPECT_EQ(exec->pArgs[1].val, 2.0);
        EXPECT_EQ(reinterpret_cast<RValue*>(moved)->val, 77.0);
        EXPECT_GE(moved - exec->pStack, VM_STACK_MARGIN);
        // Enough room: nothing moves.
        EXPECT_EQ(VM_EnsureStack(exec, moved, 64), moved);
        // The run must go on with the moved pointer, since the old one refers to the block the
        // stack has left.
        return moved;
    };
    RValue result = Real(0);
    VM_Execute(Code(0), nullptr, nullptr, &result, nullptr, 2, args);
    // The 77 was pushed before the move and is still found as the result after it.
    EXPECT_EQ(result.val, 77.0);
}

TEST_P(VMExecTest, AssignedArgumentsGoBackToTheCallerAlsoWhenAnErrorUnwinds)
{
    // The code replaces argument 0 (releasing the string it was lent) and then fails. The caller
    // must find the new value in its array, or it would release the old string a second time.
    LoadBlock(Words({kProbeWord}), 3, 0);
    // Two values for three declared arguments: slots 0 and 1 have a place in this array to go back
    // to, slot 2 has none.
    RValue args[2] = {Text("lent"), Real(2)};
    g_Probe = [&](uint32_t, uint8_t* sp, VMExec* exec) {
        // The slot holds the caller's bytes with no extra reference, so this gives up the
        // reference that args[0] counts on.
        FreeValue(&exec->pArgs[0]);
        SetUndefined(&exec->pArgs[0]);
        SetStringValue(&exec->pArgs[0], "assigned");
        SetStringValue(&exec->pArgs[2], "beyond the given ones"); // the run's own: released
        ReportScriptError("probe failure");
        return sp;
    };
    bool thrown = false;
    try
    {
        VM_Execute(Code(0), nullptr, nullptr, nullptr, nullptr, 2, args);
    }
    catch (const ZVLCXException&)
    {
        thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(g_pCurrentExec, nullptr);
    // Stops the test here if the kind is wrong, because the next line reads the value as a string.
    ASSERT_EQ(args[0].kind, uint32_t(VALUE_STRING));
    EXPECT_STREQ(args[0].pRefString->Get(), "assigned");
    FreeValue(&args[0]);

    // The same without an error.
    args[0] = Text("lent");
    g_Probe = [&](uint32_t, uint8_t* sp, VMExec* exec) {
        FreeValue(&exec->pArgs[0]);
        exec->pArgs[0] = Real(3);
        return sp;
    };
    VM_Execute(Code(0), nullptr, nullptr, nullptr, nullptr, 2, args);
    EXPECT_EQ(args[0].kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(args[0].val, 3.0);
}

// An event's run shares the interpreter's frame: what the caller had is put back however it ends,
// and the result is the event's own, dropped afterwards.
TEST_P(VMExecTest, AnEventRunPutsBackItsCallersStateAlsoWhenAnErrorUnwinds)
{
    LoadBlock(Words({kProbeWord}));
    CInstance* self = reinterpret_cast<CInstance*>(0x10);
    CInstance* other = reinterpret_cast<CInstance*>(0x20);
    // The test keeps one reference for the whole loop, which makes the count a measure of what
    // each run releases.
    RValue kept = Text("left on the stack");
    // The flags start out as the opposite of what the checks expect, so a case whose probe never
    // ran fails.
    struct Seen
    {
        bool relative = true, errorRaised = true;
        int32_t enters = 0;
        CInstance *self = nullptr, *other = nullptr;
        bool current = false;
    };
    struct Case
    {
        const char* name;
        bool profiler;
        bool fails;
    };
    const Case cases[] = {{"plain", false, false}, {"profiled", true, false}, {"failing", false, true},
                          {"profiled and failing", true, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Seen seen;
        g_Probe = [&](uint32_t, uint8_t* sp, VMExec* exec) {
            seen = {g_ArgumentRelative, g_ErrorRaised, g_Profiler.Depth(), exec->pSelf, exec->pOther,
                    g_pCurrentExec == exec};
            if (c.fails)
                ReportScriptError("probe failure"); // a failing run's stack is thrown away, result untaken
            RValue copy = kept;
            // The bytes are copied onto the stack by memcpy, which counts nothing, so the pushed
            // copy gets its reference by hand: the count goes from 1 to 2, and back to 1 when the
            // event's result is dropped.
            ++copy.pRefString->m_refCount;
            sp -= sizeof(RValue);
            memcpy(sp, &copy, sizeof copy);
            return sp;
        };
        // Set to the opposite of what the event must see. The probe has to find false and the
        // check after the run true, which tells a restored value from one that was merely reset.
        g_ArgumentRelative = true;
        g_ErrorRaised = true;
        g_Profiler.m_active = c.profiler;
        // The profiler's depth before the run serves as the baseline: inside a profiled run it is
        // one more, afterwards it must be the same again.
        const int32_t enters = g_Profiler.Depth();
        const int32_t argCount = g_CurrentArgCount;
        RValue* const args = g_CurrentArgs;
        bool thrown = false;
        try
        {
            Code_ExecuteEvent(self, other, Code(0));
        }
        catch (const ZVLCXException&)
        {
            thrown = true;
        }
        g_Profiler.m_active = false;
        EXPECT_EQ(thrown, c.fails);
        EXPECT_FALSE(seen.relative) << "event code runs with argument_relative 0";
        EXPECT_FALSE(seen.errorRaised);
        EXPECT_EQ(seen.enters, enters + (c.profiler ? 1 : 0));
        EXPECT_EQ(seen.self, self);
        EXPECT_EQ(seen.other, other);
        EXPECT_TRUE(seen.current);
        EXPECT_TRUE(g_ArgumentRelative);
        EXPECT_EQ(g_Profiler.Depth(), enters) << "every entry is closed";
        EXPECT_EQ(g_pCurrentExec, nullptr);
        EXPECT_EQ(g_CurrentArgCount, argCount);
        EXPECT_EQ(g_CurrentArgs, args);
        // Holds for the failing cases too, since the probe throws before it adds the reference.
        EXPECT_EQ(kept.pRefString->m_refCount, 1) << "the value the run left is freed";
    }
    FreeValue(&kept);
}

// A run's context dies with it, at an address the next run may take again: the next run must not
// find the cells the dead one cached.
TEST_P(VMExecTest, ARunFindsNoLocalCellAnEarlierRunCached)
{
    LoadBlock(Words({kProbeWord}), 0, 1);
    // Declared outside the runs, so a cached pointer to it would still look valid in a later run,
    // and the null check in the probe would catch it.
    RValue cell = Real(1);
    int32_t runs = 0;
    g_Probe = [&](uint32_t, uint8_t* sp, VMExec* exec) {
        EXPECT_EQ(VM_CachedLocalCell(exec, 3), nullptr) << "run " << runs;
        VM_CacheLocalCell(exec, 3, &cell);
        EXPECT_EQ(VM_CachedLocalCell(exec, 3), &cell);
        ++runs;
        return sp;
    };
    for (int i = 0; i < 3; ++i)
        VM_Execute(Code(0), nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    // Events go through their own entry function, so they are checked as well, following on from
    // the direct runs. Three and two make the 5 expected below.
    for (int i = 0; i < 2; ++i)
        Code_ExecuteEvent(nullptr, nullptr, Code(0));
    EXPECT_EQ(runs, 5);
}

TEST_P(VMExecTest, AnEmptyBlockRunsNothing)
{
    // The block has no bytes at all, so there is no instruction to fetch and nothing that could
    // push a value.
    LoadBlock({});
    RValue result = Real(5);
    VM_Execute(Code(0), nullptr, nullptr, &result, nullptr, 0, nullptr);
    EXPECT_EQ(result.val, 5.0);
}

// The argument variables are numbered from `argument_relative`; a test that reads arguments by
// name needs them registered in that order.
void RegisterArgumentVariables()
{
    // The registrations last beyond a single test, so a later call finds the name and must not add
    // the list again.
    if (FindBuiltinVariable("argument_relative") >= 0) return;
    AddBuiltinVariable("argument_relative", nullptr, nullptr);
    AddBuiltinVariable("argument", nullptr, nullptr);
    // With argument_relative at index n, argument is n + 1, argument0 is n + 2 and argument15 is n
    // + 17.
    for (int i = 0; i < 16; ++i)
        AddBuiltinVariable(("argument" + std::to_string(i)).c_str(), nullptr, nullptr);
}

TEST_P(VMExecTest, AnAssembledBlockRunsWithArgumentsLocalsAndAResult)
{
    RegisterArgumentVariables();
    // With arguments 3 and 4 the product is 12, stored in the local. Argument 1 is overwritten
    // with 100 only after the multiplication has read it, and 12 + 0.5 leaves 12.5 as the result.
    const kit::Program program = kit::Asm(R"(
        push.v arg.argument0
        push.v arg.argument1
        mul.v.v
        pop.v.v local.product      ; a local store: pre-decoded in the plain loop
        push.d 100
        pop.v.d arg.argument1      ; assigning an argument hands it back to the caller
        push.v local.product
        push.d 0.5
        add.d.v
    )");
    kit::GameSetup setup;
    kit::CodeLinks links;
    kit::CodeEntry entry;
    entry.name = "gml_Script_product";
    entry.arguments = 2;
    entry.locals = 1;
    links.AddEntry(setup.code, entry, program);
    // Has to come after the entry is added and before Load, which takes the setup away by move.
    links.Flush(setup.code);
    Load(std::move(setup));

    RValue args[2] = {Real(3), Real(4)};
    RValue result = Real(0);
    VM_Execute(Code(0), nullptr, nullptr, &result, nullptr, 2, args);
    // Compares just the kind bits, so other bits set in the field do not matter.
    ASSERT_EQ(result.kind & KIND_MASK, uint32_t(VALUE_REAL));
    EXPECT_EQ(result.val, 12.5);
    EXPECT_EQ(args[0].val, 3.0);
    EXPECT_EQ(args[1].val, 100.0);

    // A second run of the same block reuses its pre-decoding and gets fresh locals.
    args[1] = Real(-2);
    VM_Execute(Code(0), nullptr, nullptr, &result, nullptr, 2, args);
    // 3 * -2 + 0.5 is -5.5. Argument 0 is still 3 from the first run, but argument 1 had come back
    // as 100 and was set anew: left alone it would give 300.5.
    EXPECT_EQ(result.val, -5.5);
}

// The parameter reaches the interpreter through SetUp, as g_VMDebuggerAttached. The name function
// ends each test's name in Plain or Debug, so a failure tells which loop it came from.
INSTANTIATE_TEST_SUITE_P(BothLoops, VMExecTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& loop) { return loop.param ? "Debug" : "Plain"; });

} // namespace
