#include "Files/Code/VMBuffer.h"

#include <gtest/gtest.h>

#include <vector>

#include <cstring>
#include <memory>

#include "kit/Kit_Assembler.h"
#include "Platform/MemoryManager.h"

namespace
{
// A block owning a memory-manager copy of the bytes, as code outside the game image does.
std::unique_ptr<VMBuffer> MakeBlock(const kit::Bytes& bytes)
{
    auto block = std::make_unique<VMBuffer>();
    block->m_size = int32_t(bytes.size());
    if (!bytes.empty())
    {
        block->m_pBuffer = static_cast<uint8_t*>(MEM_ALLOC(bytes.size()));
        memcpy(block->m_pBuffer, bytes.data(), bytes.size());
    }
    return block;
}

// A block over someone else's bytes (a function declared inside a script).
std::unique_ptr<VMBuffer> ShareBlock(const VMBuffer& owner)
{
    auto block = std::make_unique<VMBuffer>();
    block->m_size = owner.m_size;
    block->m_pBuffer = owner.m_pBuffer;
    return block;
}

// Destroys a sharing block without freeing the bytes it does not own.
void DropShared(std::unique_ptr<VMBuffer>& block)
{
    VMBuffer_ReleaseJumpTable(block.get());
    block->m_pBuffer = nullptr;
    block.reset();
}

kit::Program Code(const char* text)
{
    return kit::Asm(text);
}
} // namespace

TEST(VMBuffer, EmptyBlockGetsTerminatedOneEntryArrays)
{
    for (bool withBytes : {false, true})
    {
        auto block = std::make_unique<VMBuffer>();
        if (withBytes) block->m_pBuffer = static_cast<uint8_t*>(MEM_ALLOC(4)); // length 0 all the same
        PrepareJumpTable(block.get());
        ASSERT_NE(block->m_pHandlers, nullptr);
        ASSERT_NE(block->m_pIndices, nullptr);
        EXPECT_EQ(block->m_pHandlers[0], nullptr);
        EXPECT_EQ(block->m_pIndices[0], 0);
        block.reset();
        EXPECT_EQ(JumpTableCache_Count(), 0);
    }
}

TEST(VMBuffer, HandlersAndIndexMapFollowTheInstructions)
{
    // Offsets: 0 push.d (12 bytes), 12 push.i.e, 16 add, 20 pop.v.v (8), 28 push.l (12), 40 b, 44 ret.
    kit::Program p = Code(R"(
        push.d 2.5
        push.i.e 3
        add.i.d
        pop.v.v self.%7
        push.l 1
        b end
    end:
        ret.v
    )");
    auto block = MakeBlock(p.bytes);
    PrepareJumpTable(block.get());

    const int32_t expected[] = {0, -1, -1, 1, 2, 3, -1, 4, -1, -1, 5, 6, 0};
    ASSERT_EQ(block->m_size / 4 + 1, int32_t(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(block->m_pIndices[i], expected[i]) << "word " << i;

    const VMHandler handlers[] = {g_VMHandlers.slot[VMO_PUSH],  g_VMHandlers.slot[VMO_PUSHIMMEDIATE],
                                  g_VMHandlers.slot[VMO_ADD],   g_VMHandlers.slot[VMO_POP],
                                  g_VMHandlers.slot[VMO_PUSH],  g_VMHandlers.slot[VMO_BRANCH],
                                  g_VMHandlers.slot[VMO_RET]};
    for (size_t i = 0; i < std::size(handlers); ++i) EXPECT_EQ(block->m_pHandlers[i], handlers[i]) << "instruction " << i;
    EXPECT_EQ(block->m_pHandlers[std::size(handlers)], nullptr);
}

TEST(VMBuffer, CallOperandsChooseTheFastPaths)
{
    struct Case
    {
        int32_t index;
        VMHandler expected;
    };
    const Case cases[] = {
        {0, g_VMHandlers.callBuiltinFast},       {99999, g_VMHandlers.callBuiltinFast},
        {100000, g_VMHandlers.callScriptFast},   {499998, g_VMHandlers.callScriptFast},
        {499999, g_VMHandlers.slot[VMO_CALL]},   {500000, g_VMHandlers.callScriptFast},
        {500001, g_VMHandlers.slot[VMO_CALL]},   {-1, g_VMHandlers.callBuiltinFast},
    };
    for (const Case& c : cases)
    {
        kit::Program p = Code(("call.i " + std::to_string(c.index) + " 2").c_str());
        auto block = MakeBlock(p.bytes);
        PrepareJumpTable(block.get());
        EXPECT_EQ(block->m_pHandlers[0], c.expected) << "index " << c.index;
    }

    // A callee on the stack, or a call whose T1 is not an integer, keeps the general handler.
    kit::Program p = Code("call.v 1\ncall.v 5 1\ncall.s 5 1");
    auto block = MakeBlock(p.bytes);
    PrepareJumpTable(block.get());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(block->m_pHandlers[i], g_VMHandlers.slot[VMO_CALL]) << i;
}

TEST(VMBuffer, LocalStoresAndIntegerConversionGetDedicatedHandlers)
{
    kit::Program p = Code(R"(
        pop.v.v local.%3          ; 0x4555FFF9: the local store
        pop.v.v local.%3[]        ; index from the stack: still the local store (low 24 bits)
        pop.v.v self.%3           ; another scope
        pop.i.v local.%3          ; value-first pop
        .word 0x0555FFF9          ; popv with the same low bits but no operand
        conv.i.v                  ; 0x07520000
        conv.i.v mode 1           ; a mode bit set
        conv.v.i
        conv.i.d
    )");
    auto block = MakeBlock(p.bytes);
    PrepareJumpTable(block.get());
    const VMHandler expected[] = {
        g_VMHandlers.popLocal,          g_VMHandlers.popLocal,      g_VMHandlers.slot[VMO_POP],
        g_VMHandlers.slot[VMO_POP],     g_VMHandlers.slot[VMO_POP], g_VMHandlers.convIntToValue,
        g_VMHandlers.slot[VMO_CONV],    g_VMHandlers.slot[VMO_CONV], g_VMHandlers.slot[VMO_CONV],
    };
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(block->m_pHandlers[i], expected[i]) << "instruction " << i;
}

TEST(VMBuffer, EveryOpcodeByteMapsToTheSlotOfItsLowBits)
{
    // T1 = .~ has no operand, so each word is one instruction even with the operand flag, and
    // T2 = .e matches no dedicated form. 0xFF shares the popz handler.
    kit::Bytes bytes;
    for (uint32_t op = 0; op < 256; ++op)
    {
        const uint32_t w = op << 24 | 0x00F80000;
        for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(w >> (8 * k)));
    }
    auto block = MakeBlock(bytes);
    PrepareJumpTable(block.get());
    for (uint32_t op = 0; op < 256; ++op)
    {
        const uint32_t slot = op & 0x1F;
        EXPECT_EQ(block->m_pHandlers[op], g_VMHandlers.slot[slot]) << "opcode " << op;
    }
    EXPECT_EQ(g_VMHandlers.slot[VMO_BREAK], g_VMHandlers.slot[VMO_POPNULL]);
}

TEST(VMBuffer, OperandWordsReadMinusOneAndOperandSizesFollowT1)
{
    // Every type with an operand: 8 bytes for .d and .l, 4 for the rest up to .ds, none after.
    kit::Program p = Code(R"(
        push.d 1
        push.f 1
        push.i 1
        push.l 1
        push.b true
        push.v self.%1
        push.s #0
        push.ds 0
        push.u
        push.e 4
        popz.i
    )");
    auto block = MakeBlock(p.bytes);
    PrepareJumpTable(block.get());
    const int32_t expected[] = {0, -1, -1, 1, -1, 2, -1, 3, -1, -1, 4, -1, 5, -1, 6, -1, 7, -1, 8, 9, 10, 0};
    ASSERT_EQ(block->m_size / 4 + 1, int32_t(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(block->m_pIndices[i], expected[i]) << "word " << i;
}

TEST(VMBuffer, TruncatedInstructionsAreNeverReadPastTheEnd)
{
    // A call whose operand is cut off by the end of the block, then a trailing half word.
    kit::Program p = Code("push.i.e 1\ncall.i 5 0");
    kit::Bytes bytes(p.bytes.begin(), p.bytes.end() - 4);
    bytes.push_back(0x12);
    bytes.push_back(0x34);
    auto block = MakeBlock(bytes); // 10 bytes: ASan reports any read past them
    PrepareJumpTable(block.get());
    EXPECT_EQ(block->m_pHandlers[0], g_VMHandlers.slot[VMO_PUSHIMMEDIATE]);
    EXPECT_EQ(block->m_pHandlers[1], g_VMHandlers.slot[VMO_CALL]);
    EXPECT_EQ(block->m_pHandlers[2], nullptr);
    EXPECT_EQ(block->m_pIndices[0], 0);
    EXPECT_EQ(block->m_pIndices[1], 1);
    EXPECT_EQ(block->m_pIndices[2], 0);
}

TEST(VMBuffer, BlocksOverTheSameBytesShareOneDecoding)
{
    kit::Program p = Code("call.i 10 0\ncall.i 100010 0\nret.v");
    auto owner = MakeBlock(p.bytes);
    PrepareJumpTable(owner.get());
    EXPECT_EQ(JumpTableCache_Count(), 1);

    // The bytes change before the second block is prepared: it must take the first decoding
    // rather than walk the code again.
    const uint32_t script = 499999;
    memcpy(owner->m_pBuffer + 12, &script, 4);
    auto shared = ShareBlock(*owner);
    PrepareJumpTable(shared.get());
    EXPECT_EQ(shared->m_pHandlers, owner->m_pHandlers);
    EXPECT_EQ(shared->m_pIndices, owner->m_pIndices);
    EXPECT_EQ(shared->m_pHandlers[1], g_VMHandlers.callScriptFast);
    EXPECT_EQ(JumpTableCache_Count(), 1);

    // Preparing again is a no-op.
    VMHandler* before = shared->m_pHandlers;
    PrepareJumpTable(shared.get());
    EXPECT_EQ(shared->m_pHandlers, before);

    // The sharer goes first: nothing is freed, the owner's arrays stay usable.
    DropShared(shared);
    EXPECT_EQ(JumpTableCache_Count(), 1);
    EXPECT_EQ(owner->m_pHandlers[0], g_VMHandlers.callBuiltinFast);
    owner.reset();
    EXPECT_EQ(JumpTableCache_Count(), 0);
}

// A damaged file can give two code entries the same first byte and different lengths: the shorter
// one's arrays would end before the longer one's words.
TEST(VMBuffer, BlocksThatStartTogetherButEndApartDecodeApart)
{
    kit::Program p = Code("push.i.e 1\npopz.i\npush.i.e 2\npopz.i\npush.i.e 3\nret.i");
    auto longer = MakeBlock(p.bytes);
    auto shorter = ShareBlock(*longer);
    shorter->m_size = 8;
    PrepareJumpTable(shorter.get());
    PrepareJumpTable(longer.get());
    EXPECT_EQ(JumpTableCache_Count(), 2);
    EXPECT_NE(longer->m_pIndices, shorter->m_pIndices);
    // Every word of the longer block has its entry (ASan reports a read past a shorter array).
    std::vector<int32_t> entries;
    for (int32_t word = 0; word <= longer->m_size / 4; ++word)
        entries.push_back(longer->m_pIndices[word]);
    EXPECT_EQ(entries, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 0}));
    EXPECT_EQ(shorter->m_pIndices[2], 0) << "the shorter block's arrays end at its own length";

    // A block of the same start and length shares the longer one's arrays.
    auto same = ShareBlock(*longer);
    PrepareJumpTable(same.get());
    EXPECT_EQ(same->m_pIndices, longer->m_pIndices);
    DropShared(same);
    DropShared(shorter);
    EXPECT_EQ(JumpTableCache_Count(), 1);
    longer.reset();
    EXPECT_EQ(JumpTableCache_Count(), 0);
}

TEST(VMBuffer, OwnerReleasedFirstLeavesTheSharersArraysAlive)
{
    kit::Program p = Code("push.i.e 1\nret.i");
    auto owner = MakeBlock(p.bytes);
    auto first = ShareBlock(*owner);
    auto second = ShareBlock(*owner);
    PrepareJumpTable(owner.get());
    PrepareJumpTable(first.get());
    PrepareJumpTable(second.get());

    // Only the owner's arrays are dropped from it; the bytes stay with a sharer to read.
    VMBuffer_ReleaseJumpTable(owner.get());
    EXPECT_EQ(owner->m_pHandlers, nullptr);
    EXPECT_EQ(owner->m_pIndices, nullptr);
    EXPECT_EQ(JumpTableCache_Count(), 1);
    EXPECT_EQ(first->m_pHandlers[1], g_VMHandlers.slot[VMO_RET]); // ASan: still allocated
    DropShared(first);
    EXPECT_EQ(second->m_pIndices[1], 1);
    DropShared(second);
    EXPECT_EQ(JumpTableCache_Count(), 0);

    // Released blocks decode afresh, and a block never prepared releases nothing.
    PrepareJumpTable(owner.get());
    EXPECT_EQ(owner->m_pHandlers[0], g_VMHandlers.slot[VMO_PUSHIMMEDIATE]);
    VMBuffer never;
    VMBuffer_ReleaseJumpTable(&never);
    owner.reset();
    EXPECT_EQ(JumpTableCache_Count(), 0);
}

TEST(VMBuffer, ManyBlocksGrowTheCache)
{
    std::vector<std::unique_ptr<VMBuffer>> blocks;
    kit::Program p = Code("push.i.e 1\npopz.i");
    for (int i = 0; i < 100; ++i)
    {
        blocks.push_back(MakeBlock(p.bytes));
        PrepareJumpTable(blocks.back().get());
    }
    EXPECT_EQ(JumpTableCache_Count(), 100);
    for (auto& b : blocks) EXPECT_EQ(b->m_pHandlers[1], g_VMHandlers.slot[VMO_POPNULL]);
    // Every block kept its own arrays.
    EXPECT_NE(blocks[0]->m_pHandlers, blocks[1]->m_pHandlers);
    blocks.clear();
    EXPECT_EQ(JumpTableCache_Count(), 0);
}

TEST(VMBuffer, SizeTablesMatchTheTypeNibbles)
{
    const uint32_t operand[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint32_t item[16] = {8, 4, 4, 8, 4, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t t = 0; t < 16; ++t)
    {
        EXPECT_EQ(VM_OperandSize(t), operand[t]) << t;
        EXPECT_EQ(VM_OperandSize(t + 16), operand[t]) << "masked " << t;
        EXPECT_EQ(VM_StackItemSize(t), item[t]) << t;
    }
    EXPECT_EQ(VM_StackItemSize(0xFFFFFFFF), 0u);
    EXPECT_EQ(VMI_BranchOffset(0xB6000001), 1);
    EXPECT_EQ(VMI_BranchOffset(0xB67FFFFF), -1);
    EXPECT_EQ(VMI_BranchOffset(0xB6400000), -(1 << 22));
    EXPECT_EQ(VMI_Immediate(0x4555FFF9), -7);
}
