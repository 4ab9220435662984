// Instances under the collector: kept alive by the root container through young, full and
// incremental collections, freed once they leave it, and never reached after being deleted by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code_GCTestKit.h"
#include "Files/Object/Instance_Class.h"

using namespace gckit;

namespace
{
struct Mode
{
    bool multithreaded;
    const char* name;
};

class GCInstanceTest : public ::testing::TestWithParam<Mode>
{
  protected:
    void SetUp() override { StartCollector(GetParam().multithreaded); }
    void TearDown() override
    {
        InstanceIdMap_Free();
        StopCollector();
    }

    // Completes what the collector thread was handed.
    static void Settle()
    {
        if (g_GCMultithreaded)
        {
            GC_WaitForThread();
            GC_ProcessDecRefLists();
        }
    }
    static void Young(int32_t generation = 0)
    {
        GC_Collect(generation, g_GCFrameCounter, true);
        Settle();
    }
    static void Full()
    {
        FullCollect();
        Settle();
    }
    // An ordinary frame's collection of generations 0..3 with no time at all: many steps until it
    // ends.
    static int Incremental()
    {
        const int64_t budget = g_GCTimeBudget;
        g_GCTimeBudget = 0;
        g_GCPlannedGeneration = 3;
        int steps = 0;
        do
        {
            GC_Frame(-1);
            ++steps;
        } while (g_GCInProgress && steps < 100000);
        g_GCTimeBudget = budget;
        Settle();
        return steps;
    }

    // A weak reference kept by the root container: its target reads null once the collector has
    // found the target dead.
    static CWeakRef* Probe(ZVObjectBase* target)
    {
        CWeakRef* weak = WeakRef_Create(target);
        AddToRootContainer(weak);
        return weak;
    }

    static CInstance* NewInstance(int32_t id)
    {
        return new CInstance(id, -1, false, 10.0f, 20.0f);
    }
};

int32_t RegisteredInstances()
{
    int32_t n = 0;
    const GCSlotTable& t = g_GCSlotTable;
    for (int32_t i = 0; i < t.m_capacity; ++i)
        if (t.m_objects[i] != nullptr && t.m_objects[i]->m_kind == OBJECT_KIND_INSTANCE)
            ++n;
    return n;
}
} // namespace

TEST_P(GCInstanceTest, ConstructionRegistersTheInstanceInTheAllocationGeneration)
{
    CInstance* inst = NewInstance(100001);
    EXPECT_EQ(inst->m_kind, OBJECT_KIND_INSTANCE);
    ASSERT_GE(inst->m_gcSlot, 0);
    EXPECT_EQ(g_GCSlotTable.m_objects[inst->m_gcSlot], inst);
    EXPECT_EQ(inst->m_generation, 0);
    EXPECT_LE(g_GCGenerations[0].m_lowestSlot, inst->m_gcSlot);
    EXPECT_GE(g_GCGenerations[0].m_highestSlot, inst->m_gcSlot);
    EXPECT_EQ(RegisteredInstances(), 1);
    delete inst;
    EXPECT_EQ(RegisteredInstances(), 0);
}

TEST_P(GCInstanceTest, RootedInstanceAndWhatItHoldsSurviveEveryKindOfCollection)
{
    CInstance* inst = NewInstance(100001);
    ZVObjectBase* held = NewStruct();
    inst->AddObjectProperty("held", held, 0);
    // Enough behind it that a collection without time needs many steps.
    std::vector<ZVObjectBase*> leaves;
    for (int i = 0; i < 1000; ++i)
    {
        leaves.push_back(NewStruct());
        held->AddObjectProperty(("k" + std::to_string(i)).c_str(), leaves.back(), 0);
    }
    AddToRootContainer(inst);
    // Garbage beside it, so that each collection has something to free.
    for (int round = 0; round < 4; ++round)
    {
        NewStruct();
        Young(0);
        Young(1);
        NewStruct();
        Full();
        NewStruct();
        EXPECT_GT(Incremental(), 1);
        ASSERT_TRUE(IsRegistered(inst)) << "round " << round;
        ASSERT_TRUE(IsRegistered(held)) << "round " << round;
        for (ZVObjectBase* leaf : leaves)
            ASSERT_TRUE(IsRegistered(leaf)) << "round " << round;
    }
    EXPECT_EQ(inst->m_kind, OBJECT_KIND_INSTANCE);
    EXPECT_EQ(inst->i_x, 10.0f);
    EXPECT_EQ(inst->FindSlotByName("held")->pObj, held);
    EXPECT_EQ(inst->m_generation, 2);

    // A young object stored into the promoted instance lives through young collections.
    ZVObjectBase* fresh = NewStruct();
    inst->AddObjectProperty("fresh", fresh, 0);
    Young(0);
    EXPECT_GT(Incremental(), 1);
    EXPECT_TRUE(IsRegistered(fresh));
    RemoveFromRootContainer(inst);
}

TEST_P(GCInstanceTest, AnInstanceThatLeavesTheContainerIsFreedByTheNextCollectionOfItsGeneration)
{
    // Young: a generation-0 collection frees it at once, with what only it held.
    CInstance* young = NewInstance(100001);
    ZVObjectBase* held = NewStruct();
    young->AddObjectProperty("held", held, 0);
    AddToRootContainer(young);
    Instance_AddId(young);
    CWeakRef* youngProbe = Probe(young);
    CWeakRef* heldProbe = Probe(held);
    Young(0);
    ASSERT_EQ(youngProbe->m_target, young);
    RemoveFromRootContainer(young);
    Young(0);
    EXPECT_EQ(youngProbe->m_target, nullptr);
    EXPECT_EQ(heldProbe->m_target, nullptr);
    // The collector's release takes it out of the id map, so nothing frees it a second time.
    EXPECT_EQ(Instance_FindById(100001), nullptr);
    EXPECT_EQ(RegisteredInstances(), 0);

    // Promoted: the full collection frees it.
    CInstance* old = NewInstance(100002);
    AddToRootContainer(old);
    Full();
    Full();
    ASSERT_EQ(old->m_generation, 2);
    CWeakRef* oldProbe = Probe(old);
    RemoveFromRootContainer(old);
    Full();
    EXPECT_EQ(oldProbe->m_target, nullptr);
    EXPECT_EQ(RegisteredInstances(), 0);
}

TEST_P(GCInstanceTest, AnInstanceDeletedOutsideTheCollectorIsForgottenEverywhere)
{
    CInstance* inst = NewInstance(100001);
    AddToRootContainer(inst);
    Instance_AddId(inst);
    CWeakRef* probe = Probe(inst);
    // The container keeps instances in an array of their own beside its set.
    auto members = [] {
        return g_pRootContainer->m_members->m_count + g_pRootContainer->m_instanceCount - g_pRootContainer->m_instanceHoles;
    };
    const int32_t before = members();
    InstanceIdMap_Free(); // what shutdown does before the last collection
    EXPECT_EQ(RegisteredInstances(), 0);
    EXPECT_EQ(members(), before - 1);
    EXPECT_EQ(probe->m_target, nullptr);
    Full();
    EXPECT_TRUE(IsRegistered(probe));
}

// An instance deleted by hand while it waits grey on the mark stack of an unfinished collection.
TEST_P(GCInstanceTest, AnInstanceDeletedDuringAnIncrementalCollectionIsNeverMarked)
{
    std::vector<CInstance*> instances;
    for (int i = 0; i < 64; ++i)
    {
        instances.push_back(NewInstance(100001 + i));
        AddToRootContainer(instances.back());
    }
    for (int i = 0; i < 2000; ++i)
        AddToRootContainer(NewStruct());
    g_GCTimeBudget = 0;
    GC_Frame(-1);
    ASSERT_TRUE(g_GCInProgress);
    int deleted = 0;
    for (CInstance*& inst : instances)
        if ((inst->m_flags & OBJECT_FLAG_GREY) != 0)
        {
            RemoveFromRootContainer(inst);
            delete inst;
            inst = nullptr;
            ++deleted;
        }
    ASSERT_GT(deleted, 0);
    int steps = 0;
    while (g_GCInProgress && steps++ < 100000)
        GC_Frame(-1);
    g_GCTimeBudget = 100;
    Settle();
    EXPECT_EQ(RegisteredInstances(), 64 - deleted);
    for (CInstance* inst : instances)
    {
        if (inst != nullptr)
        {
            EXPECT_TRUE(IsRegistered(inst));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, GCInstanceTest,
                         ::testing::Values(Mode{false, "SingleThreaded"}, Mode{true, "Multithreaded"}),
                         [](const ::testing::TestParamInfo<Mode>& p) { return std::string(p.param.name); });
