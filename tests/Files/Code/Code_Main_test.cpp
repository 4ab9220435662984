/*
 * Checks how code objects are built from a game data image, run, listed, turned into method text
 * and saved as bytes. A fixture lays out a small image by hand, points the g_GameData globals at
 * it, and each layout helper then writes the entry headers that CCode reads in its constructor.
 * Runs go through Code_Execute or Code_ExecuteEvent and end in g_VMExecuteRecord, which the tests
 * read to see what the VM was given. The layout has to be written before a CCode is made, and
 * global switches that TearDown leaves alone are put back by the tests that change them.
 */
#include "Files/Code/Code_Main.h"
#include "kit/Kit_Values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Profiler.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Script/Script_Main.h"

namespace
{
using kit::OfKind;
using kit::Real;

// Copies through memcpy, so the offset needs no alignment and the word lands in host byte order.
// There is no range check: at + 4 must stay within the vector.
void Put32(std::vector<uint8_t>& image, uint32_t at, uint32_t v) { memcpy(image.data() + at, &v, 4); }
void Put16(std::vector<uint8_t>& image, uint32_t at, uint16_t v) { memcpy(image.data() + at, &v, 2); }

// A game data image with two code entries (the second shares the first's bytecode in the newer
// layout) and a debug side file with a source text and line information for code 0.
class CodeObjects : public ::testing::Test
{
  protected:
    // The image starts with names at 16 and 40, entry headers at 100 and 140, and shared bytecode
    // at 300. A header takes at most 20 bytes, so 100..119 and 140..159 do not overlap.
    void SetUp() override
    {
        m_image.assign(512, 0);
        // 17 bytes are the 16 characters and the terminator, which the name comparisons depend on.
        memcpy(m_image.data() + 16, "lcx_Script_first", 17);
        memcpy(m_image.data() + 40, "lcx_Script_inner", 17);
        Put32(m_image, 300, 0x9D000000); // bytecode: 3 exit words at 300
        Put32(m_image, 304, 0x9D000000);
        Put32(m_image, 308, 0x9D000000);
        // Entries are found through byte offsets into the image, not through pointers.
        m_list[0] = 100;
        m_list[1] = 140;
        g_GameData = GameDataState{};
        // These pointers go into the vector's storage, so m_image must not grow or be reassigned
        // while g_GameData refers to it.
        g_GameData.base = m_image.data();
        g_GameData.size = uint32_t(m_image.size());
        g_GameData.end = m_image.data() + m_image.size();
        g_GameData.codeList = m_list;
        g_GameData.codeCount = 2;
        g_GameData.codePresent = true;
    }
    // The code list goes first, while the image its entries were built from is still described by
    // g_GameData. CCode locals of a test body are already destroyed by this point.
    void TearDown() override
    {
        CodeList_Free();
        g_GameData = GameDataState{};
        g_GameHeader.newBytecode = false;
        g_Profiler = Profiler();
        g_VMExecuteRecord = VMExecuteRecord{};
    }

    // Writes five words per entry: name offset, bytecode length, two 16-bit halves for locals and
    // arguments, the distance to the bytecode, and the start offset inside the block.
    void NewLayout()
    {
        g_GameHeader.newBytecode = true;
        // Entry 0 at 100 owns the block; entry 1 at 140 starts 8 bytes into it.
        Put32(m_image, 100, 16);
        Put32(m_image, 104, 12);
        Put16(m_image, 108, 3);                         // locals
        // The low 13 bits hold the argument count and the top 3 the flags: 2 | (5 << 13) is
        // 0xA002, read back as 2 arguments and flags 5.
        Put16(m_image, 110, uint16_t(2 | (5u << 13))); // 2 arguments, flags 5
        // The distance counts from the field's own position: 112 + 188 = 300. The second entry
        // stores 148 at 152 and so reaches the same 300.
        Put32(m_image, 112, uint32_t(300 - 112));
        Put32(m_image, 116, 0);
        Put32(m_image, 140, 40);
        Put32(m_image, 144, 12);
        Put16(m_image, 148, 1);
        Put16(m_image, 150, 1);
        Put32(m_image, 152, uint32_t(300 - 152));
        // Start offset 8 skips two of the three 4-byte words, while the block pointer stays the
        // same as the first entry's.
        Put32(m_image, 156, 8);
    }

    // This header is only a name offset and a length. The bytecode follows directly, at 100 + 8 =
    // 108, with no words for locals, arguments or a start offset.
    void OldLayout()
    {
        g_GameHeader.newBytecode = false;
        Put32(m_image, 100, 16);
        Put32(m_image, 104, 8);
        Put32(m_image, 108, 0xAABBCCDD); // the bytecode starts at offset 8
        Put32(m_image, 112, 0x01020304);
    }

    // Gives code 0 a source text and line information, and code 1 neither, so one file covers both
    // outcomes. Call it after SetUp, which resets g_GameData and would drop these pointers.
    void DebugFile()
    {
        m_debug.assign(128, 0);
        memcpy(m_debug.data() + 64, "show_message(1);", 17);
        // The count is in words and precedes the data, so the information proper is 2 * 4 = 8
        // bytes starting at 100.
        Put32(m_debug, 96, 2); // line information: 2 words
        Put32(m_debug, 100, 7);
        Put32(m_debug, 104, 9);
        m_debugScripts[0] = 64;
        // Offset 0 stands for no source text.
        m_debugScripts[1] = 0;
        m_debugMap[0] = 0;
        // The map leads from a code index to an entry in debugEntries; -1 means there is none.
        m_debugMap[1] = -1;
        m_debugEntries[0] = 96;
        g_GameData.debugImage = m_debug.data();
        g_GameData.debugSize = uint32_t(m_debug.size());
        g_GameData.debugScripts = m_debugScripts;
        g_GameData.debugScriptCount = 2;
        g_GameData.debugCodeMap = m_debugMap;
        g_GameData.debugCodeCount = 2;
        g_GameData.debugEntries = m_debugEntries;
        g_GameData.debugEntryCount = 1;
    }

    // Owns the bytes behind g_GameData and behind the name and bytecode pointers of code objects,
    // so it has to outlive them.
    std::vector<uint8_t> m_image;
    std::vector<uint8_t> m_debug;
    uint32_t m_list[2] = {};
    uint32_t m_debugScripts[2] = {};
    int32_t m_debugMap[2] = {};
    uint32_t m_debugEntries[1] = {};
};
} // namespace

TEST_F(CodeObjects, NewerLayoutEntries)
{
    NewLayout();
    DebugFile();
    // Counted relative to the start, so code objects that already exist elsewhere do not upset the
    // check.
    const int32_t before = g_TotalCodeBlocks;
    // The top bit is a mark and not part of the index: m_index becomes 0 and the bit turns up in
    // m_flags, giving 0x80000000 | 5.
    CCode owner(int32_t(0x80000000u), 0); // a constructor's creation index
    CCode inner(1, 0);
    EXPECT_EQ(g_TotalCodeBlocks, before + 2);
    // The newest object heads the list, so creation order is reversed there.
    EXPECT_EQ(g_pFirstCode, &inner);
    EXPECT_EQ(owner.m_index, 0);
    EXPECT_STREQ(owner.m_pName, "lcx_Script_first");
    ASSERT_NE(owner.m_pVM, nullptr);
    EXPECT_EQ(owner.m_pVM->m_pBuffer, m_image.data() + 300);
    EXPECT_EQ(owner.m_pVM->m_size, 12);
    EXPECT_EQ(owner.m_pVM->m_numLocals, 3);
    EXPECT_EQ(owner.m_localsCount, 3u);
    EXPECT_EQ(owner.m_argsCount, 2u);
    EXPECT_EQ(owner.m_flags, 0x80000005u);
    EXPECT_EQ(owner.m_offset, 0u);
    // The constructor's second argument is stored one higher: 0 gives kind 1, 1 gives kind 2, 2
    // gives kind 3.
    EXPECT_EQ(owner.m_kind, 1u);
    EXPECT_EQ(owner.m_value.kind, VALUE_UNSET);
    EXPECT_STREQ(owner.GetSource(), "show_message(1);");
    EXPECT_EQ(owner.m_pCurrentSource, owner.m_pSource);
    ASSERT_NE(owner.m_pVMDebugInfo, nullptr);
    // Size is in bytes and the pointer is past the count word at 96.
    EXPECT_EQ(owner.m_pVMDebugInfo->m_size, 8);
    EXPECT_EQ(owner.m_pVMDebugInfo->m_pBuffer, m_debug.data() + 100);

    EXPECT_EQ(inner.m_pVM->m_pBuffer, m_image.data() + 300); // the shared block
    // Sharing shows as an equal buffer pointer with a different m_offset; running the inner code
    // from the buffer's start would run the owner's code.
    EXPECT_EQ(inner.m_offset, 8u);
    EXPECT_EQ(inner.m_flags, 0u);
    EXPECT_STREQ(inner.m_pName, "lcx_Script_inner");
    EXPECT_EQ(inner.GetSource(), nullptr); // the side file has no text for it
    EXPECT_EQ(inner.m_pVMDebugInfo, nullptr);
}

TEST_F(CodeObjects, OlderLayoutAndMissingEntries)
{
    OldLayout();
    CCode code(0, 1);
    ASSERT_NE(code.m_pVM, nullptr);
    EXPECT_EQ(code.m_pVM->m_pBuffer, m_image.data() + 108);
    EXPECT_EQ(code.m_pVM->m_size, 8);
    EXPECT_EQ(code.m_pVM->m_numLocals, 0); // no locals word in this layout
    EXPECT_EQ(code.m_localsCount, 0u);
    EXPECT_EQ(code.m_argsCount, 0u);
    EXPECT_EQ(code.m_offset, 0u);
    EXPECT_EQ(code.m_kind, 2u);

    // Index 7 is beyond the two entries. The object is still made, but without a VM block or name,
    // and its source is an empty text rather than null.
    CCode missing(7, 0);
    EXPECT_EQ(missing.m_pVM, nullptr);
    EXPECT_EQ(missing.m_pName, nullptr);
    EXPECT_STREQ(missing.GetSource(), "");
    // A recognisable value goes in, so the check below can tell that running a code without a
    // block leaves the result untouched while still reporting success.
    RValue result = Real(4);
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, &missing, &result));
    EXPECT_EQ(g_VMExecuteRecord.calls, 0);
    EXPECT_EQ(result.val, 4.0);
}

TEST_F(CodeObjects, ExecuteRunsTheBlockWithTheCurrentArguments)
{
    NewLayout();
    CCode code(0, 0);
    RValue args[2] = {Real(1), Real(2)};
    // Arguments reach the block through these globals and not as parameters of Code_Execute; the
    // record must show the same pointer and count.
    g_CurrentArgs = args;
    g_CurrentArgCount = 2;
    g_Profiler.m_active = true;
    // Set beforehand so that the false seen afterwards proves the run clears an old error.
    g_ErrorRaised = true;
    RValue result = OfKind(VALUE_UNDEFINED);
    // Made-up addresses are enough because the run just hands them on to be recorded; nothing on
    // this path may dereference them.
    CInstance* self = reinterpret_cast<CInstance*>(0x10);
    CInstance* other = reinterpret_cast<CInstance*>(0x20);
    EXPECT_TRUE(Code_Execute(self, other, &code, &result));
    EXPECT_FALSE(g_ErrorRaised);
    EXPECT_EQ(g_VMExecuteRecord.calls, 1);
    EXPECT_EQ(g_VMExecuteRecord.code, &code);
    EXPECT_EQ(g_VMExecuteRecord.self, self);
    EXPECT_EQ(g_VMExecuteRecord.other, other);
    EXPECT_EQ(g_VMExecuteRecord.result, &result);
    EXPECT_EQ(g_VMExecuteRecord.args, args);
    EXPECT_EQ(g_VMExecuteRecord.argc, 2);
    EXPECT_EQ(g_Profiler.CallsOf(1, 0), 1);
    // Depth back at 0 means the profiler's enter and leave were paired.
    EXPECT_EQ(g_Profiler.Depth(), 0);

    // With the VM switched off the call count stays at 1. The switch is set back by hand because
    // TearDown does not reset it.
    g_VMEnabled = false;
    Code_Execute(self, other, &code, &result);
    EXPECT_EQ(g_VMExecuteRecord.calls, 1);
    g_VMEnabled = true;

    // Kind 3 yields its constant.
    CCode constant(0, 2);
    // The constant is stored in m_value, and no VM call is needed to yield it.
    SetStringValue(&constant.m_value, "constant");
    Code_Execute(self, other, &constant, &result);
    ASSERT_EQ(result.kind, VALUE_STRING);
    EXPECT_STREQ(result.pRefString->Get(), "constant");
    // Two references, one held by constant.m_value and one by result: the string is shared, not
    // duplicated. Freeing result gives back only its own.
    EXPECT_EQ(result.pRefString->m_refCount, 2);
    FreeValue(&result);
    // args is a local array, so the global must not keep pointing at it after the test returns.
    g_CurrentArgs = nullptr;
    g_CurrentArgCount = 0;
}

// An event's run: the block runs as Code_Execute runs it, argument_relative is put back after, and
// a result that holds a reference is dropped.
TEST_F(CodeObjects, AnEventRunDropsItsResultAndPutsArgumentRelativeBack)
{
    NewLayout();
    CCode code(0, 0);
    CInstance* self = reinterpret_cast<CInstance*>(0x10);
    CInstance* other = reinterpret_cast<CInstance*>(0x20);
    // Starts as true, since a false start could not tell a restored value from one that was merely
    // cleared.
    g_ArgumentRelative = true;
    g_Profiler.m_active = true;
    g_ErrorRaised = true;
    Code_ExecuteEvent(self, other, &code);
    EXPECT_EQ(g_VMExecuteRecord.calls, 1);
    EXPECT_EQ(g_VMExecuteRecord.code, &code);
    EXPECT_EQ(g_VMExecuteRecord.self, self);
    EXPECT_EQ(g_VMExecuteRecord.other, other);
    // The caller passes no result here, so the event run has to supply its own storage to the VM.
    EXPECT_NE(g_VMExecuteRecord.result, nullptr);
    EXPECT_FALSE(g_ErrorRaised);
    EXPECT_TRUE(g_ArgumentRelative);
    EXPECT_EQ(g_Profiler.CallsOf(1, 0), 1);
    EXPECT_EQ(g_Profiler.Depth(), 0);

    g_Profiler.m_active = false;
    Code_ExecuteEvent(self, other, &code);
    EXPECT_EQ(g_VMExecuteRecord.calls, 2);
    EXPECT_EQ(g_Profiler.CallsOf(1, 0), 1) << "an inactive profiler counts nothing";
    EXPECT_EQ(g_Profiler.Depth(), 0);

    CCode constant(0, 2);
    SetStringValue(&constant.m_value, "constant");
    Code_ExecuteEvent(self, other, &constant);
    // Yielding the constant raises the count to 2 and dropping the result brings it back to 1. A
    // count left at 2 would mean a leaked reference per event.
    EXPECT_EQ(constant.m_value.pRefString->m_refCount, 1) << "the event's copy of the result is freed";
    EXPECT_TRUE(g_ArgumentRelative);
    g_ArgumentRelative = false;
}

TEST_F(CodeObjects, CodeList)
{
    NewLayout();
    EXPECT_EQ(CodeList_Add(0, 0), 0);
    // A negative index still uses up a slot, so the returned slot number and the code index drift
    // apart: slot 2 below holds code 1.
    EXPECT_EQ(CodeList_Add(-1, 0), 1);
    EXPECT_EQ(CodeList_Add(1, 0), 2);
    EXPECT_EQ(g_CodeListCapacity, 3);
    ASSERT_NE(CodeList_Get(0), nullptr);
    EXPECT_EQ(CodeList_Get(0)->m_index, 0);
    EXPECT_EQ(CodeList_Get(1), nullptr);
    EXPECT_EQ(CodeList_Get(2)->m_index, 1);
    EXPECT_EQ(CodeList_Get(3), nullptr);
    EXPECT_EQ(CodeList_Get(-1), nullptr);
    // Without code in the game data, adding still hands out slot 3, but the slot stays empty. Get
    // therefore returns null both for an empty slot and for a number out of range.
    g_GameData.codePresent = false;
    EXPECT_EQ(CodeList_Add(0, 0), 3);
    EXPECT_EQ(CodeList_Get(3), nullptr);
}

TEST_F(CodeObjects, MethodText)
{
    RValue result = OfKind(VALUE_UNDEFINED);
    RValue method = OfKind(VALUE_UNDEFINED);
    SetMethodValue(&method);
    // The method object itself is passed as self; that is where the text's name comes from. With
    // no script attached the text is the bare word.
    Method_toString(result, reinterpret_cast<CInstance*>(method.pObj), nullptr, 0, nullptr);
    EXPECT_STREQ(result.pRefString->Get(), "function");
    CScript script;
    char name[] = "lcx_Script_move";
    script.m_name = name;
    static_cast<CScriptRef*>(method.pObj)->m_code = &script;
    Method_toString(result, reinterpret_cast<CInstance*>(method.pObj), nullptr, 0, nullptr);
    EXPECT_STREQ(result.pRefString->Get(), "function lcx_Script_move");
    FreeValue(&result);

    // Index 9 has no entry in the image, which shows that the prototype does not depend on
    // bytecode.
    CCode code(9, 0);
    ZVObjectBase* prototype = code.GetMethodPrototype();
    ASSERT_NE(prototype, nullptr);
    // A second call returns the same object: the prototype is built once and then reused.
    EXPECT_EQ(code.GetMethodPrototype(), prototype);
    EXPECT_STREQ(prototype->m_className, "[[Method]]");
    EXPECT_EQ(prototype->m_prototype, nullptr);
    EXPECT_TRUE(prototype->IsExtensible());
    RValue* toString = prototype->FindSlotByName("toString");
    ASSERT_NE(toString, nullptr);
    EXPECT_EQ(toString->flags, 6u);
    EXPECT_EQ(static_cast<CScriptRef*>(toString->pObj)->m_nativeFunction, Method_toString);
}

// ---- Value serialisation ----

namespace
{
// Takes m_usedSize bytes, the part written so far, and leaves out spare capacity.
std::vector<uint8_t> Bytes(const IBuffer& buffer)
{
    return std::vector<uint8_t>(buffer.m_pData, buffer.m_pData + buffer.m_usedSize);
}
} // namespace

// The size adds up as a kind word and a count word (8 bytes) plus two elements of a 4-byte kind
// and an 8-byte double: 8 + 2 * 12 = 32.
TEST(ValueSerialise, ArrayOfTwoNumbersIs32Bytes)
{
    RValue array = OfKind(VALUE_UNDEFINED);
    SetNewArrayValue(&array);
    RValue one = Real(1), two = Real(2);
    Array_SetElement(&array, &one, nullptr, 0);
    Array_SetElement(&array, &two, nullptr, 1);
    // Starts smaller than the 32 bytes needed, so writing also has to grow the buffer.
    IBuffer buffer(8);
    Value_Serialise(&array, &buffer);
    const std::vector<uint8_t> bytes = Bytes(buffer);
    ASSERT_EQ(bytes.size(), 32u);
    uint32_t words[2];
    memcpy(words, bytes.data(), 8);
    EXPECT_EQ(words[0], 2u);
    EXPECT_EQ(words[1], 2u);
    double second;
    // Skips the array header (8), the first element (12) and the second element's kind word (4),
    // landing on byte 24.
    memcpy(&second, bytes.data() + 8 + 12 + 4, 8);
    EXPECT_EQ(second, 2.0);

    // Reading continues from the current position, so the buffer is rewound first.
    buffer.Seek(0, 0);
    RValue back = OfKind(VALUE_UNDEFINED);
    ASSERT_TRUE(Value_Deserialise(&back, &buffer));
    ASSERT_EQ(back.kind, VALUE_ARRAY);
    ASSERT_EQ(back.pArray->m_length, 2);
    EXPECT_EQ(back.pArray->m_pArray[0].val, 1.0);
    EXPECT_EQ(back.pArray->m_pArray[1].val, 2.0);
    EXPECT_EQ(back.pArray->m_refCount, 1);
    FreeValue(&back);
    FreeValue(&array);
}

TEST(ValueSerialise, EveryKindReadsBack)
{
    RValue text = OfKind(VALUE_UNDEFINED);
    SetStringValue(&text, "abc");
    IBuffer buffer(4);
    Value_Serialise(&text, &buffer);
    // A string is its kind word, the characters and a terminator. No length is stored, so the
    // reader relies on the zero byte.
    EXPECT_EQ(Bytes(buffer), (std::vector<uint8_t>{1, 0, 0, 0, 'a', 'b', 'c', 0}));

    RValue i32 = OfKind(VALUE_INT32);
    i32.v32 = -12;
    RValue object = OfKind(VALUE_OBJECT);
    object.pObj = AllocObjectBase(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue boolean = OfKind(VALUE_BOOL);
    boolean.val = 1.0;
    // Values are written back to back after the string, so a kind that reads too many or too few
    // bytes also spoils those after it.
    const RValue values[] = {i32, OfKind(VALUE_PTR, int64_t(0x8000123456789ABCull)), OfKind(VALUE_UNSET),
                             OfKind(VALUE_INT64, -5), object, OfKind(VALUE_UNDEFINED), boolean, Real(-0.25)};
    for (const RValue& v : values)
        Value_Serialise(&v, &buffer);
    buffer.Seek(0, 0);
    RValue back = OfKind(VALUE_UNDEFINED);
    ASSERT_TRUE(Value_Deserialise(&back, &buffer));
    EXPECT_STREQ(back.pRefString->Get(), "abc");
    FreeValue(&back);
    for (const RValue& v : values)
    {
        // A marker value, set before each read, to expose a reader that writes the flags.
        back.flags = 0x55;
        ASSERT_TRUE(Value_Deserialise(&back, &buffer)) << v.kind;
        EXPECT_EQ(back.kind, v.kind);
        EXPECT_EQ(back.flags, 0x55u); // the flags word is left as it was
        if (v.kind == VALUE_OBJECT)
        {
            EXPECT_EQ(back.pObj, nullptr); // the kind word alone
        }
        else if (v.kind != VALUE_UNSET && v.kind != VALUE_UNDEFINED)
        {
            EXPECT_EQ(back.v64, v.v64) << v.kind;
        }
    }
    // A count beyond the bytes left is refused, not allocated.
    IBuffer bad(16);
    // Builds an array header by hand: kind word 2, as in the array test, then a count of
    // 0x7FFFFFFF with no element bytes behind it.
    RValue word = OfKind(VALUE_INT32);
    word.v32 = 2;
    bad.Write(BUFFER_S32, &word);
    word.v32 = 0x7FFFFFFF;
    bad.Write(BUFFER_S32, &word);
    bad.Seek(0, 0);
    EXPECT_FALSE(Value_Deserialise(&back, &bad));
    // Freed even though the read failed, so a refused read has to leave a value that FreeValue can
    // take.
    FreeValue(&back);
    FreeValue(&text);
}

TEST(CodeMemory, TaggedAllocations)
{
    void* block = Code_Alloc(24);
    ASSERT_NE(block, nullptr);
    memset(block, 1, 24);
    // Growing from 24 to 4096 bytes may move the block, so the returned pointer replaces the old
    // one. Byte 23, the last of the original, shows the contents came along.
    block = Code_Realloc(block, 4096);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(block)[23], 1);
    Code_Free(block);
    Code_Finalize();
}
