// A collection whose end goes on over several steps: what scripts can reach meanwhile (weak
// references, new objects, the free stack) and what happens when something needs the end at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Code_GCTestKit.h"
#include "Files/Code/Code_GCSpread.h"

using namespace gckit;

namespace
{
class SpreadEnd : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override
    {
        StartCollector(GetParam());
        g_GCSpreadEndMinimum = 0;
        if (GC_StressInterval() > 0)
            GTEST_SKIP() << "the collector is stepped by hand here: stress collections would end it";
        if (VarNames_Find("@@Dispose@@") >= 0 || VarNames_Find("dispose") >= 0)
            GTEST_SKIP() << "a finaliser's name exists in this process: every end runs whole";
    }
    void TearDown() override
    {
        StopCollector();
        g_GCSpreadEndMinimum = 32768;
    }

    // Steps of no budget until the sweep is under way (false if the collection ended first).
    static bool StepUntilSweeping(int32_t generation)
    {
        g_GCTimeBudget = 0;
        const int32_t frame = g_GCFrameCounter;
        for (int i = 0; i < 100000; ++i)
        {
            GC_Collect(generation, frame, false);
            if (g_GCSweepSpread)
                return true;
            if (!g_GCInProgress)
                return false;
        }
        return false;
    }

    static void StepToTheEnd(int32_t generation)
    {
        const int32_t frame = g_GCFrameCounter++;
        while (g_GCInProgress)
            GC_Collect(generation, frame, false);
        g_GCTimeBudget = 100;
        if (g_GCMultithreaded)
        {
            GC_WaitForThread();
            GC_ProcessDecRefLists();
        }
    }

    // Garbage structs, some of them with weak references kept reachable.
    std::vector<CWeakRef*> MakeWatchedGarbage(int count)
    {
        RValue watchers = Undefined();
        SetNewArrayValue(&watchers);
        std::vector<CWeakRef*> weak;
        for (int i = 0; i < count; ++i)
        {
            ZVObjectBase* doomed = NewStruct();
            doomed->AddRealProperty("x", i, 0);
            if (i % 50 == 49)
            {
                weak.push_back(WeakRef_Create(doomed));
                RValue w = ObjectValue(weak.back());
                Array_SetElement(&watchers, &w, nullptr, int32_t(weak.size()) - 1);
            }
        }
        g_GlobalObject->AddValueProperty("watchers", &watchers, 0);
        FreeValue(&watchers);
        return weak;
    }
};
} // namespace

// A script between two steps of the sweep must not get a dead object back from its weak reference
// (it would hold an object that the next step frees).
TEST_P(SpreadEnd, WeakReferencesToTheDeadReadAsClearedBeforeTheSweepReachesThem)
{
    const std::vector<CWeakRef*> weak = MakeWatchedGarbage(4000);
    ASSERT_TRUE(StepUntilSweeping(0));
    int notSweptYet = 0;
    for (CWeakRef* w : weak)
    {
        notSweptYet += w->m_target != nullptr ? 1 : 0;
        EXPECT_EQ(WeakRef_Target(w), nullptr);
    }
    EXPECT_GT(notSweptYet, 0) << "the sweep ended in one step: nothing shown";
    StepToTheEnd(0);
    for (CWeakRef* w : weak)
    {
        EXPECT_EQ(w->m_target, nullptr);
        EXPECT_TRUE(IsRegistered(w));
    }
}

// Objects made while the sweep goes on take no slot it frees and are not freed by it; the freed
// slots reach the free stack afterwards in sweep order, as a sweep at once leaves them.
TEST_P(SpreadEnd, ObjectsMadeDuringTheSweepSurviveItAndTakeNoneOfItsSlots)
{
    std::vector<int32_t> doomedSlots;
    for (int i = 0; i < 3000; ++i)
        doomedSlots.push_back(NewStruct()->m_gcSlot);
    ASSERT_TRUE(StepUntilSweeping(0));
    const int32_t lo = g_GCProtectedLo;
    const int32_t hi = g_GCProtectedHi;
    std::vector<ZVObjectBase*> made;
    RValue keep = Undefined();
    SetNewArrayValue(&keep);
    // Until the end is done (the allocations' slices may finish it first).
    for (int i = 0; i < 300 && g_GCInProgress; ++i)
    {
        made.push_back(NewStruct());
        EXPECT_TRUE(made.back()->m_gcSlot < lo || made.back()->m_gcSlot >= hi) << made.back()->m_gcSlot;
        RValue v = ObjectValue(made.back());
        Array_SetElement(&keep, &v, nullptr, i);
        if (i % 10 == 0)
            GC_Collect(0, g_GCFrameCounter, false);
    }
    EXPECT_GT(made.size(), 16u) << "the end was done before anything was made: nothing shown";
    g_GlobalObject->AddValueProperty("keep", &keep, 0);
    FreeValue(&keep);
    StepToTheEnd(0);
    for (ZVObjectBase* object : made)
        EXPECT_TRUE(IsRegistered(object));
    // On top of the stack, the freed slots in sweep order (ascending, the highest on top).
    const GCSlotTable& t = g_GCSlotTable;
    const int32_t freed = g_GCGenerations[0].m_lastCollected;
    ASSERT_GE(freed, 3000);
    ASSERT_GE(t.m_freeCount, freed);
    std::vector<int32_t> top(t.m_freeStack + t.m_freeCount - freed, t.m_freeStack + t.m_freeCount);
    for (size_t i = 1; i < top.size(); ++i)
        EXPECT_LT(top[i - 1], top[i]) << "at " << i;
    for (int32_t slot : doomedSlots)
        EXPECT_TRUE(std::binary_search(top.begin(), top.end(), slot)) << slot;
    EXPECT_EQ(t.m_hint, top.front());
}

// gc_collect, the end of a game and the collector's shutdown need the end at once: what the spread
// end had left is done first, and nothing of it is lost.
TEST_P(SpreadEnd, AForcedCollectionFinishesTheEndUnderWayFirst)
{
    ZVObjectBase* kept = NewStruct();
    g_GlobalObject->AddObjectProperty("kept", kept, 0);
    const std::vector<CWeakRef*> weak = MakeWatchedGarbage(4000);
    const int32_t before = g_GCSlotTable.m_count;
    ASSERT_TRUE(StepUntilSweeping(0));
    g_GCTimeBudget = 100;
    FullCollect();
    if (g_GCMultithreaded)
    {
        GC_WaitForThread();
        GC_ProcessDecRefLists();
    }
    EXPECT_FALSE(g_GCInProgress);
    EXPECT_FALSE(g_GCSweepSpread);
    EXPECT_TRUE(IsRegistered(kept));
    for (CWeakRef* w : weak)
        EXPECT_EQ(w->m_target, nullptr);
    EXPECT_EQ(g_GCSlotTable.m_count, before - 4000);
}

// A remembered object waiting to be greyed as a root, then freed by the runtime outside the
// collector: the marking must not reach its memory, which the next struct made takes over.
TEST_P(SpreadEnd, ARememberedRootFreedBeforeTheMarkingReachesItIsNoRoot)
{
    ZVObjectBase* holder = NewStruct();
    g_GlobalObject->AddObjectProperty("holder", holder, 0);
    FullCollect();
    FullCollect();
    ASSERT_GT(holder->m_generation, 0);
    std::vector<ZVObjectBase*> young;
    for (int i = 0; i < 2000; ++i)
    {
        young.push_back(NewStruct());
        holder->AddObjectProperty(("y" + std::to_string(i)).c_str(), young.back(), 0);
    }
    ASSERT_GE(g_GCGenerations[0].m_remembered->m_count, 2000);
    // The last remembered member is the last greyed.
    ZVObjectBase* last = nullptr;
    for (auto& e : *g_GCGenerations[0].m_remembered)
        last = e.key;
    ASSERT_NE(last, nullptr);
    g_GCTimeBudget = 0;
    GC_Collect(0, g_GCFrameCounter, false);
    ASSERT_TRUE(g_GCInProgress);
    ASSERT_NE(last->m_markStamp, g_GCEpoch) << "greyed already: nothing shown";
    for (int i = 0; i < 2000; ++i)
        if (young[size_t(i)] == last)
            holder->AddRealProperty(("y" + std::to_string(i)).c_str(), 0.0, 0);
    GC_FreeObject(last, false);
    ZVObjectBase* reused = NewStruct();
    ASSERT_EQ(reused, last) << "the struct free list gave another object: nothing shown";
    StepToTheEnd(0);
    EXPECT_NE(reused->m_markStamp, g_GCEpoch) << "a freed object was marked as a root";
    for (ZVObjectBase* object : young)
    {
        if (object != last)
        {
            EXPECT_TRUE(IsRegistered(object));
        }
    }
}

namespace
{
// Steps of no budget of a collection of generation 3 until done(): false if it ended first.
template <typename Done> bool StepOlderUntil(Done done)
{
    g_GCTimeBudget = 0;
    const int32_t frame = g_GCFrameCounter;
    for (int i = 0; i < 100000; ++i)
    {
        GC_Collect(3, frame, false);
        if (!g_GCInProgress)
            return false;
        if (done())
            return true;
    }
    return false;
}

// A live struct at the generation given, its range widened as the climbs would have left it.
ZVObjectBase* StructOfGeneration(int32_t generation)
{
    ZVObjectBase* s = NewStruct();
    s->m_generation = generation;
    g_GCGenerations[generation].WidenSlotRange(s->m_gcSlot);
    return s;
}
} // namespace

// The compaction of an older collection's end goes on over steps: a store between two of them into
// a holder the walk has not reached (generation 1, climbing to 2) of an object it has (generation
// 0, climbed to 1) needs the remembered entry the climbed pair needs, or the next young collection
// frees an object still held. Both barriers: the full one and the inline one.
TEST_P(SpreadEnd, AStoreAcrossAClimbUnderWayKeepsTheHeldObject)
{
    for (const bool inlineBarrier : {false, true})
    {
        SCOPED_TRACE(inlineBarrier ? "inline barrier" : "full barrier");
        // The held object low in the table, held by a young array (so it has no remembered entry
        // of its own), its holder high, thousands of live objects between.
        RValue fill = Undefined();
        SetNewArrayValue(&fill);
        ZVObjectBase* held = NewStruct();
        RValue h = ObjectValue(held);
        Array_SetElement(&fill, &h, nullptr, 0);
        for (int i = 1; i < 6000; ++i)
        {
            RValue v = ObjectValue(NewStruct());
            Array_SetElement(&fill, &v, nullptr, i);
        }
        g_GlobalObject->AddValueProperty("fill", &fill, 0);
        RValue* fillCell = g_GlobalObject->FindSlotByName("fill");
        FreeValue(&fill);
        ASSERT_FALSE(g_GCGenerations[0].m_remembered->Contains(held));
        ZVObjectBase* holder = StructOfGeneration(1);
        g_GlobalObject->AddObjectProperty("holder", holder, 0);
        ASSERT_LT(held->m_gcSlot, holder->m_gcSlot);

        ASSERT_TRUE(StepOlderUntil([&] { return held->m_generation == 1; })) << "the walk ended in one step";
        ASSERT_EQ(holder->m_generation, 1) << "the walk reached the holder in the same step: nothing shown";
        if (inlineBarrier)
        {
            holder->m_prototype = held; // as a prototype store does
            GC_WriteBarrierInline(holder, held);
        }
        else
            holder->AddObjectProperty("held", held, 0);
        RValue zero = Real(0.0);
        Array_SetElement(fillCell, &zero, nullptr, 0);
        StepToTheEnd(3);
        ASSERT_EQ(held->m_generation, 1);
        ASSERT_EQ(holder->m_generation, 2);
        EXPECT_TRUE(g_GCGenerations[1].m_remembered->Contains(held));

        // A young collection: the holder is not traced, the remembered entry is what keeps the object.
        GC_Collect(1, g_GCFrameCounter++, true);
        if (g_GCMultithreaded)
        {
            GC_WaitForThread();
            GC_ProcessDecRefLists();
        }
        EXPECT_TRUE(IsRegistered(held));
        if (inlineBarrier)
            holder->m_prototype = nullptr;
        g_GlobalObject->AddRealProperty("holder", 0.0, 0);
        g_GlobalObject->AddRealProperty("fill", 0.0, 0);
        FullCollect();
        FullCollect();
    }
}

// Objects made while the walk goes on are neither walked nor moved: they keep the slot they were
// given, outside the walk's range, and stay in generation 0; the walked objects climb as at once.
TEST_P(SpreadEnd, ObjectsMadeDuringAnOlderCompactionKeepTheirSlotAndGeneration)
{
    RValue fill = Undefined();
    SetNewArrayValue(&fill);
    std::vector<ZVObjectBase*> old;
    for (int i = 0; i < 6000; ++i)
    {
        old.push_back(NewStruct());
        RValue v = ObjectValue(old.back());
        Array_SetElement(&fill, &v, nullptr, i);
        for (int k = 0; k < 2; ++k)
            NewStruct(); // garbage: holes for the walk to fill
    }
    g_GlobalObject->AddValueProperty("fill", &fill, 0);
    FreeValue(&fill);
    ASSERT_TRUE(StepOlderUntil([&] { return old.front()->m_generation == 1; }));
    const int32_t lo = g_GCProtectedLo;
    const int32_t hi = g_GCProtectedHi;
    RValue keep = Undefined();
    SetNewArrayValue(&keep);
    std::vector<std::pair<ZVObjectBase*, int32_t>> made;
    for (int i = 0; i < 200; ++i)
    {
        ZVObjectBase* s = NewStruct();
        EXPECT_TRUE(s->m_gcSlot < lo || s->m_gcSlot >= hi) << s->m_gcSlot;
        made.emplace_back(s, s->m_gcSlot);
        RValue v = ObjectValue(s);
        Array_SetElement(&keep, &v, nullptr, i);
        if (i % 20 == 0)
            GC_Collect(3, g_GCFrameCounter, false);
    }
    g_GlobalObject->AddValueProperty("keep", &keep, 0);
    FreeValue(&keep);
    StepToTheEnd(3);
    for (const auto& [object, slot] : made)
    {
        EXPECT_EQ(object->m_gcSlot, slot);
        EXPECT_EQ(object->m_generation, 0);
    }
    for (ZVObjectBase* object : old)
        EXPECT_EQ(object->m_generation, 1);
    // The walk closed the holes: the survivors lie together from the lowest slot up.
    std::vector<int32_t> slots;
    for (ZVObjectBase* object : old)
        slots.push_back(object->m_gcSlot);
    std::sort(slots.begin(), slots.end());
    EXPECT_LT(slots.back() - slots.front(), 6000 + 16);
}

INSTANTIATE_TEST_SUITE_P(Threads, SpreadEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return std::string(row.param ? "Multithreaded" : "SingleThreaded");
                         });
