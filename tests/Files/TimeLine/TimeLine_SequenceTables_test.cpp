/*
 * Checks the global tables of sequences and animation curves: how slots are handed out and reused,
 * how the garbage collector treats entries, and how names, indexes and script values lead to an
 * object. An object's m_index is its slot in the table, and the name, asset and argument lookups
 * all come back to that number. The tests expect the first object at index 0, so they need both
 * tables empty when they start.
 */
#include "Files/TimeLine/TimeLine_SequenceTables.h"

#include <gtest/gtest.h>

#include <vector>

#include "Files/Code/Code_GCTestKit.h"
#include "TimeLine_SequenceTestKit.h"
#include "Files/Function/Function_Resource.h"
#include "Files/TimeLine/TimeLine_AnimCurve.h"

namespace
{
class SequenceTablesTest : public seqkit::SequenceObjectTest
{
};

// Gives each object its own copy of the text instead of a pointer to a literal.
char* Copy(const char* text) { return StringDuplicate(text); }
} // namespace

TEST_F(SequenceTablesTest, NewObjectsTakeTheLowestEmptySlotAsTheTableDoubles)
{
    std::vector<int32_t> counts;
    for (int32_t i = 0; i < 3; ++i)
    {
        CSequence* sequence = g_SequenceManager.NewSequence();
        ASSERT_NE(sequence, nullptr);
        EXPECT_EQ(sequence->m_index, i);
        EXPECT_EQ(sequence->m_kind, OBJECT_KIND_SEQUENCE);
        // m_count is the length of the table, not the number of objects: three sequences need
        // lengths 1, 2 and then 4.
        counts.push_back(g_SequenceManager.m_sequences.m_count);
    }
    EXPECT_EQ(counts, (std::vector<int32_t>{1, 2, 4}));
    EXPECT_TRUE(g_SequenceManager.Exists(2));
    // Slot 3 lies inside the table but is empty, while 4 and -1 lie outside it. All three must
    // read as not existing.
    EXPECT_FALSE(g_SequenceManager.Exists(3));
    EXPECT_FALSE(g_SequenceManager.Exists(4));
    EXPECT_FALSE(g_SequenceManager.Exists(-1));
    // Table entries are collector roots.
    gckit::FullCollect();
    EXPECT_TRUE(gckit::IsRegistered(g_SequenceManager.GetSequence(1)));

    // A curve emptied from slot 1 (freed by the collector) leaves the slot to the next new curve.
    CAnimCurve* curves[3];
    for (CAnimCurve*& c : curves)
        c = g_AnimCurveManager.NewCurve();
    // Without its root entry nothing keeps curve 1 alive, so the next collection frees it and its
    // slot is cleared.
    RemoveFromRootContainer(curves[1]);
    gckit::FullCollect();
    EXPECT_EQ(g_AnimCurveManager.GetCurve(1), nullptr);
    // m_used counts the objects left, 2 here, while the table keeps its length of 4. The next
    // curve takes slot 1 before the never used slot 3.
    EXPECT_EQ(g_AnimCurveManager.m_curves.m_used, 2);
    CAnimCurve* again = g_AnimCurveManager.NewCurve();
    EXPECT_EQ(again->m_index, 1);
    EXPECT_EQ(g_AnimCurveManager.GetCurve(1), again);
    EXPECT_EQ(g_AnimCurveManager.m_curves.m_count, 4);
    EXPECT_EQ(g_AnimCurveManager.GetCurve(-1), nullptr);
    EXPECT_EQ(g_AnimCurveManager.GetCurve(4), nullptr);
    EXPECT_EQ(g_AnimCurveManager.GetCurve(3), nullptr);
    EXPECT_TRUE(g_AnimCurveManager.IsCurve(curves[2]));
    EXPECT_FALSE(g_AnimCurveManager.IsCurve(nullptr));
}

TEST_F(SequenceTablesTest, NameLookups)
{
    const char* names[] = {"seq_a", "seq_b", "seq_b", nullptr};
    // Sequences 0 to 3 get these names in order, so "seq_b" occurs twice and sequence 3 has none.
    for (const char* name : names)
        g_SequenceManager.NewSequence()->m_name = name != nullptr ? Copy(name) : nullptr;
    g_AnimCurveManager.NewCurve()->m_name = Copy("curve_a");
    g_AnimCurveManager.NewCurve()->m_name = Copy("seq_a");

    const struct
    {
        const char* name;
        int32_t sequence;
        int32_t curve;
    } cases[] = {
        {"seq_b", 1, -1}, {"seq_a", 0, 1}, {"curve_a", -1, 0}, {"seq_", -1, -1}, {"", -1, -1}, {nullptr, -1, -1},
    };
    // The lowest index wins among equal names, so "seq_b" gives 1. A prefix such as "seq_" does
    // not match, and a null query does not find the unnamed sequence 3.
    for (const auto& c : cases)
    {
        const char* label = c.name != nullptr ? c.name : "(null)";
        EXPECT_EQ(g_SequenceManager.FindIndex(c.name), c.sequence) << label;
        EXPECT_EQ(g_AnimCurveManager.FindIndex(c.name), c.curve) << label;
        // For -1 both sides are null, so the same comparison covers hits and misses.
        EXPECT_EQ(g_SequenceManager.FindSequence(c.name), g_SequenceManager.GetSequence(c.sequence)) << label;
        EXPECT_EQ(g_AnimCurveManager.FindCurve(c.name), g_AnimCurveManager.GetCurve(c.curve)) << label;
    }
    EXPECT_STREQ(g_SequenceManager.GetName(2), "seq_b");
    // Null covers two cases: sequence 3 exists without a name, and index 9 is not in the table.
    // Sequence_Exists tells them apart.
    EXPECT_EQ(g_SequenceManager.GetName(3), nullptr);
    EXPECT_EQ(g_SequenceManager.GetName(9), nullptr);
    EXPECT_STREQ(AnimCurve_GetName(0), "curve_a");
    EXPECT_TRUE(Sequence_Exists(3));
    EXPECT_FALSE(AnimCurve_Exists(2));

    // The resource lookups reach both tables; a sequence name wins over a curve of the same name.
    AssetType type = ASSET_OBJECT;
    // type starts as ASSET_OBJECT, so the check below shows that the lookup sets it.
    EXPECT_EQ(Asset_FindByName("seq_b", &type), 1);
    EXPECT_EQ(type, ASSET_SEQUENCE);
    EXPECT_EQ(Asset_FindByName("curve_a", &type), 0);
    EXPECT_EQ(type, ASSET_ANIMCURVE);
    EXPECT_EQ(Asset_FindByName("seq_a", &type), 0);
    EXPECT_EQ(type, ASSET_SEQUENCE);
    RValue result = gckit::Undefined();
    AssetIndexByName("curve_a", &result);
    EXPECT_EQ(result.val, 0.0);
    AssetIndexByName("seq_b", &result);
    EXPECT_EQ(result.val, 1.0);
    // Indexes are per type: 1 is "seq_a" among the curves but "seq_b" among the sequences.
    EXPECT_STREQ(Asset_GetName(1, ASSET_ANIMCURVE), "seq_a");
}

TEST_F(SequenceTablesTest, AnArgumentNamesASequenceByNameObjectOrIndex)
{
    CSequence* first = g_SequenceManager.NewSequence();
    first->m_name = Copy("seq_a");
    CSequence* second = g_SequenceManager.NewSequence();
    second->m_name = Copy("seq_b");

    RValue values[8];
    for (RValue& v : values)
        v = gckit::Undefined();
    SetStringValue(&values[0], "seq_b");
    SetStringValue(&values[1], "missing");
    values[2] = gckit::ObjectValue(first);
    // An object that is not a sequence must give null, not be treated as one.
    values[3] = gckit::ObjectValue(gckit::NewStruct());
    values[4].kind = VALUE_NULL;
    values[5] = gckit::Real(1.0);
    values[6] = gckit::Real(2.0);
    values[7] = gckit::Real(-1.0);
    // Lines up with values by position. The number 1.0 is an index and gives second; 2.0 is past
    // the two sequences and -1.0 is below the table, so both give null.
    const CSequence* expected[] = {second, nullptr, first, nullptr, nullptr, second, nullptr, nullptr};
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(Sequence_FromValue(values, i), expected[i]) << "argument " << i;
    FreeValue(&values[0]);
    FreeValue(&values[1]);
}
