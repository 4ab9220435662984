#include "Files/TimeLine/TimeLine_SequenceBase.h"

#include <gtest/gtest.h>

#include "Files/Code/Code_GCTestKit.h"
#include "TimeLine_SequenceTestKit.h"

namespace
{
// A sequence object of a real kind (the collector recycles kind-0 objects as plain structs), which
// remembers the kind the base left and counts its refreshes.
class Part : public CSequenceBaseClass
{
  public:
    Part() : m_kindAfterBase(m_kind) { m_kind = OBJECT_KIND_TRACK_EVAL_NODE; }
    void Refresh() override { ++m_refreshes; }
    int32_t m_kindAfterBase;
    int32_t m_refreshes = 0;
};
using CountingCompound = Part;

class SequenceStampTest : public seqkit::SequenceObjectTest
{
};
} // namespace

TEST_F(SequenceStampTest, ObjectsMadeInTurnHoldConsecutiveStamps)
{
    const int32_t before = Sequence_GetChangeStamp();
    auto* a = new Part();
    auto* b = new Part();
    auto* c = new Part();
    EXPECT_EQ(a->m_changeStamp, before);
    EXPECT_EQ(b->m_changeStamp, before + 1);
    EXPECT_EQ(c->m_changeStamp, before + 2);
    EXPECT_EQ(Sequence_GetChangeStamp(), before + 3);
    EXPECT_EQ(a->m_kindAfterBase, OBJECT_KIND_STRUCT);
    EXPECT_TRUE(gckit::IsRegistered(a));
    // Nothing holds them: the collector takes them at tear-down.
}

TEST_F(SequenceStampTest, OwnStampIsNotAChangeOneLessIs)
{
    auto* a = new Part();
    EXPECT_FALSE(a->IsChangedSince(a->m_changeStamp));
    EXPECT_TRUE(a->IsChangedSince(a->m_changeStamp - 1));
    const int32_t old = a->m_changeStamp;
    a->Touch();
    EXPECT_EQ(a->m_changeStamp, Sequence_GetChangeStamp() - 1);
    EXPECT_TRUE(a->IsChangedSince(old));
    EXPECT_FALSE(a->IsChangedSince(a->m_changeStamp));
}

TEST_F(SequenceStampTest, CompoundRefreshesAtMostOnceBetweenChangesAnywhere)
{
    auto* compound = new CountingCompound();
    auto* other = new CountingCompound();
    auto* elsewhere = new Part();
    for (int i = 0; i < 3; ++i)
        compound->IsChangedSince(0);
    EXPECT_EQ(compound->m_refreshes, 1);
    // A change anywhere, even in an unrelated object, makes every other object refresh once more.
    elsewhere->Touch();
    for (int i = 0; i < 3; ++i)
    {
        compound->IsChangedSince(0);
        other->IsChangedSince(0);
    }
    EXPECT_EQ(compound->m_refreshes, 2);
    EXPECT_EQ(other->m_refreshes, 1);
    // Making an object takes a stamp too.
    new Part();
    compound->IsChangedSince(0);
    EXPECT_EQ(compound->m_refreshes, 3);
}

TEST(SequenceCountersTest, TrackIdsAreTakenInTurn)
{
    const int32_t first = Sequence_NewTrackId();
    EXPECT_EQ(Sequence_NewTrackId(), first + 1);
}
