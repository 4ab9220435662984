#include "Files/Code/Code_GC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Code_GCTestKit.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"

using namespace gckit;

namespace
{
// global.chain -> c0 -> c1 -> ... -> the last of n + 1 structs, which it returns: the marking
// reaches it only after many steps.
ZVObjectBase* ChainFromGlobal(int n)
{
    ZVObjectBase* link = NewStruct();
    g_GlobalObject->AddObjectProperty("chain", link, 0);
    for (int i = 0; i < n; ++i)
    {
        ZVObjectBase* next = NewStruct();
        link->AddObjectProperty("next", next, 0);
        link = next;
    }
    return link;
}

class GCTest : public CollectorTest
{
};

class GCThreadTest : public ::testing::Test
{
  protected:
    void SetUp() override { StartCollector(true); }
    void TearDown() override { StopCollector(); }
};

ZVObjectBase* MakeMethod(TRoutine function)
{
    RValue m = Undefined();
    SetMethodValue(&m);
    static_cast<CScriptRef*>(m.pObj)->m_nativeFunction = function;
    return m.pObj;
}

int g_finaliserCalls = 0;
bool g_resurrect = false;
void Finaliser(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    ++g_finaliserCalls;
    if (g_resurrect)
        g_GlobalObject->AddObjectProperty("resurrected", reinterpret_cast<ZVObjectBase*>(self), 0);
}

// Generation of an object after n full collections (survivors climb to generation 2).
void Promote(int n)
{
    for (int i = 0; i < n; ++i)
        FullCollect();
}

int32_t CountRegistered() { return g_GCSlotTable.m_count; }

int CountThreads()
{
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return -1;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            ++n;
    closedir(dir);
    return n;
}

// A joined thread can stay listed for a moment after it has exited: wait up to a second for the
// expected count.
int CountThreadsSettled(int expected)
{
    int n = CountThreads();
    for (int i = 0; i < 1000 && n != expected; ++i)
    {
        Timing_Sleep(1000, false);
        n = CountThreads();
    }
    return n;
}
} // namespace

TEST_F(GCTest, OldToYoungStoreSurvivesAYoungCollection)
{
    ZVObjectBase* holder = NewStruct();
    g_GlobalObject->AddObjectProperty("holder", holder, 0);
    Promote(2);
    ASSERT_EQ(holder->m_generation, 2);

    ZVObjectBase* young = NewStruct();
    ZVObjectBase* garbage = NewStruct();
    EXPECT_EQ(young->m_generation, 0);
    holder->AddObjectProperty("young", young, 0);
    EXPECT_TRUE(g_GCGenerations[0].m_remembered->Contains(young));
    EXPECT_TRUE(g_GCGenerations[1].m_remembered->Contains(holder));

    GC_Collect(0, g_GCFrameCounter, true);
    EXPECT_TRUE(IsRegistered(young));
    EXPECT_FALSE(IsRegistered(garbage));
    EXPECT_EQ(holder->FindSlotByName("young")->pObj, young);

    // Generation 1 collections find it through the holder in generation 1's set.
    GC_Collect(1, g_GCFrameCounter, true);
    EXPECT_TRUE(IsRegistered(young));

    holder->AddRealProperty("young", 0.0, 0);
    FullCollect();
    EXPECT_FALSE(IsRegistered(young));
}

TEST_F(GCTest, ObjectCreatedDuringACollectionSurvivesIt)
{
    ZVObjectBase* keeper = NewStruct();
    g_GlobalObject->AddObjectProperty("keeper", keeper, 0);
    for (int i = 0; i < 2000; ++i)
    {
        RValue child = ObjectValue(NewStruct());
        keeper->AddValueProperty(("k" + std::to_string(i)).c_str(), &child, 0);
    }
    g_GCTimeBudget = 0;
    GC_Collect(0, g_GCFrameCounter, false);
    ASSERT_TRUE(g_GCInProgress);

    ZVObjectBase* born = NewStruct();       // referenced by nothing
    ZVObjectBase* stored = NewStruct();     // stored into an object already marked
    keeper->AddObjectProperty("late", stored, 0);
    int steps = 0;
    while (g_GCInProgress && steps < 100000)
    {
        GC_Collect(0, g_GCFrameCounter, false);
        ++steps;
    }
    EXPECT_GT(steps, 1);
    EXPECT_TRUE(IsRegistered(born));
    EXPECT_TRUE(IsRegistered(stored));
    g_GCTimeBudget = 100;

    FullCollect();
    EXPECT_FALSE(IsRegistered(born));
    EXPECT_TRUE(IsRegistered(stored));
}

TEST_F(GCTest, StoreIntoAnOldObjectInsideTheCollectedRangeGreysTheReferent)
{
    // An old object whose slot lies inside generation 0's range: it is not traced by a
    // generation 0 collection, so a store into it during the marking must grey the referent.
    ZVObjectBase* old = NewStruct();
    g_GlobalObject->AddObjectProperty("old", old, 0);
    NewStruct(); // a later young object keeps the old one inside the young slot range
    // As a promotion leaves it: generation 2, remembered there and no longer in generation 0.
    old->m_generation = 2;
    g_GCGenerations[2].WidenSlotRange(old->m_gcSlot);
    PointerSet_Remove(g_GCGenerations[0].m_remembered, old);
    g_GCGenerations[2].Remember(old);

    // global -> c0 -> c1 -> ... -> c99 -> x -> y: the marking reaches x only after many steps.
    ZVObjectBase* x = ChainFromGlobal(100);
    ZVObjectBase* y = NewStruct();
    x->AddObjectProperty("y", y, 0);

    g_GCTimeBudget = 0;
    GC_Collect(0, g_GCFrameCounter, false);
    ASSERT_TRUE(g_GCInProgress);
    ASSERT_NE(x->m_markStamp, g_GCEpoch);
    ASSERT_NE(old->m_markStamp, g_GCEpoch);
    ASSERT_GE(old->m_gcSlot, g_GCProtectedLo);
    ASSERT_LT(old->m_gcSlot, g_GCProtectedHi);

    old->AddObjectProperty("y", y, 0); // the only reference moves to the old object

    x->AddRealProperty("y", 0.0, 0);
    while (g_GCInProgress)
        GC_Collect(0, g_GCFrameCounter, false);
    g_GCTimeBudget = 100;
    EXPECT_TRUE(IsRegistered(y));
    EXPECT_EQ(old->FindSlotByName("y")->pObj, y);
}

TEST_F(GCTest, DisposeRunsOnceAndTheObjectOutlivesThatCollection)
{
    g_finaliserCalls = 0;
    g_resurrect = false;
    ZVObjectBase* doomed = NewStruct();
    ZVObjectBase* child = NewStruct();
    doomed->AddObjectProperty("child", child, 0);
    doomed->AddObjectProperty("@@Dispose@@", MakeMethod(Finaliser), 0);

    FullCollect();
    EXPECT_EQ(g_finaliserCalls, 1);
    EXPECT_TRUE(IsRegistered(doomed));
    EXPECT_TRUE(IsRegistered(child));
    EXPECT_NE(doomed->m_flags & OBJECT_FLAG_DISPOSED, 0u);

    FullCollect();
    EXPECT_EQ(g_finaliserCalls, 1);
    EXPECT_FALSE(IsRegistered(doomed));
    EXPECT_FALSE(IsRegistered(child));

    // Outside the running game the method is not a finaliser.
    GameRunning = false;
    ZVObjectBase* quiet = NewStruct();
    quiet->AddObjectProperty("@@Dispose@@", MakeMethod(Finaliser), 0);
    FullCollect();
    EXPECT_EQ(g_finaliserCalls, 1);
    EXPECT_FALSE(IsRegistered(quiet));
    GameRunning = true;
}

TEST_F(GCTest, FinaliserThatStoresSelfLeavesNoFreedObjectReachable)
{
    for (const char* name : {"@@Dispose@@", "dispose"})
    {
        SCOPED_TRACE(name);
        g_finaliserCalls = 0;
        g_resurrect = true;
        ZVObjectBase* doomed = NewStruct();
        ZVObjectBase* child = NewStruct();
        child->AddStringProperty("text", "still here", 0);
        doomed->AddObjectProperty("child", child, 0);
        doomed->AddObjectProperty(name, MakeMethod(Finaliser), 0);

        FullCollect();
        EXPECT_EQ(g_finaliserCalls, 1);
        g_resurrect = false;
        ASSERT_EQ(g_GlobalObject->FindSlotByName("resurrected")->pObj, doomed);
        // Reachable again: neither it nor what it holds was freed, now or later.
        FullCollect();
        FullCollect();
        ASSERT_TRUE(IsRegistered(doomed));
        ASSERT_TRUE(IsRegistered(child));
        EXPECT_STREQ(doomed->FindSlotByName("child")->pObj->FindSlotByName("text")->pRefString->Get(), "still here");
        EXPECT_EQ(g_finaliserCalls, 1);

        g_GlobalObject->AddRealProperty("resurrected", 0.0, 0);
        FullCollect(); // dead again: re-armed by being reachable, so it runs again
        FullCollect();
        EXPECT_EQ(g_finaliserCalls, 2);
        EXPECT_FALSE(IsRegistered(doomed));
    }
}

TEST_F(GCTest, CollectionsWithFinalisersStillFreeTheRest)
{
    g_finaliserCalls = 0;
    g_resurrect = false;
    const int32_t baseline = CountRegistered();
    int32_t highest = 0;
    for (int frame = 0; frame < 40; ++frame)
    {
        NewStruct()->AddObjectProperty("@@Dispose@@", MakeMethod(Finaliser), 0);
        for (int i = 0; i < 50; ++i)
            NewStruct();
        FullCollect();
        if (CountRegistered() > highest)
            highest = CountRegistered();
    }
    EXPECT_EQ(g_finaliserCalls, 40);
    // At most the last finalised struct and its method wait for the next collection.
    EXPECT_LE(highest, baseline + 2 + 2 + 51);
    FullCollect();
    EXPECT_LE(CountRegistered(), baseline + 2);
}

TEST_F(GCTest, WeakReferencesClearWhenTheirTargetDies)
{
    ZVObjectBase* target = NewStruct();
    CWeakRef* weak = WeakRef_Create(target);
    g_GlobalObject->AddObjectProperty("weak", weak, 0);
    EXPECT_STREQ(weak->m_className, "WeakRef");
    ASSERT_EQ(target->m_weakReferrerCount, 1u);

    RValue* ref = weak->GetSlotInherited(VarNames_FindOrAdd("ref"));
    ASSERT_EQ(ref->kind, uint32_t(VALUE_OBJECT));
    EXPECT_EQ(ref->pObj, target);

    FullCollect();
    EXPECT_FALSE(IsRegistered(target));
    EXPECT_EQ(weak->m_target, nullptr);
    EXPECT_EQ(weak->GetSlotInherited(VarNames_FindOrAdd("ref"))->kind, uint32_t(VALUE_UNDEFINED));

    // A weak reference lives at least as long as its target.
    ZVObjectBase* kept = NewStruct();
    g_GlobalObject->AddObjectProperty("kept", kept, 0);
    CWeakRef* orphan = WeakRef_Create(kept);
    FullCollect();
    EXPECT_TRUE(IsRegistered(orphan));
    EXPECT_EQ(orphan->m_target, kept);
    // Both dead in one sweep, in either order.
    g_GlobalObject->AddRealProperty("kept", 0.0, 0);
    FullCollect();
    EXPECT_FALSE(IsRegistered(kept));
    EXPECT_FALSE(IsRegistered(orphan));
    ScratchReset();
}

TEST_F(GCTest, RootContainerKeepsEngineObjectsAlive)
{
    ZVObjectBase* engine = NewStruct();
    ZVObjectBase* held = NewStruct();
    engine->AddObjectProperty("held", held, 0);
    AddToRootContainer(engine);
    Promote(3);
    EXPECT_TRUE(IsRegistered(engine));
    EXPECT_TRUE(IsRegistered(held));

    const int32_t members = g_pRootContainer->m_members->m_count;
    ZVObjectBase* stranger = NewStruct();
    RemoveFromRootContainer(stranger);
    EXPECT_EQ(g_pRootContainer->m_members->m_count, members);

    RemoveFromRootContainer(engine);
    EXPECT_EQ(g_pRootContainer->m_members->m_count, members - 1);
    FullCollect();
    EXPECT_FALSE(IsRegistered(engine));
    EXPECT_FALSE(IsRegistered(held));
}

// The end of a game collects every generation; the global object and the root container are
// its roots until shutdown forgets them, and then the last collection frees them too.
TEST_F(GCTest, CollectingEveryGenerationKeepsTheGlobalsUntilTheyAreForgotten)
{
    ZVObjectBase* global = g_GlobalObject;
    ZVObjectBase* container = g_pRootContainer;
    ZVObjectBase* kept = NewStruct();
    global->AddObjectProperty("kept", kept, 0);
    ZVObjectBase* garbage = NewStruct();
    GC_Frame(4);
    EXPECT_TRUE(IsRegistered(global));
    EXPECT_TRUE(IsRegistered(container));
    EXPECT_TRUE(IsRegistered(kept));
    EXPECT_FALSE(IsRegistered(garbage));
    EXPECT_EQ(global->FindSlotByName("kept")->pObj, kept);

    GC_ReleaseGlobalObject();
    GC_CollectAll();
    EXPECT_FALSE(IsRegistered(global));
    EXPECT_FALSE(IsRegistered(container));
    EXPECT_FALSE(IsRegistered(kept));
}

// A shared class prototype lives in the root container; the next run (a restart, the next game)
// makes its own instead of reaching the freed one.
TEST_F(GCTest, ClassPrototypesOfOneRunAreNotReusedByTheNext)
{
    RValue first = Undefined();
    VM_MakeExceptionValue(&first, "one", "one", "script", 1, nullptr, 0);
    ASSERT_NE(first.pObj->m_prototype, nullptr);
    FreeValue(&first);
    StopCollector();
    StartCollector(false);

    RValue second = Undefined();
    VM_MakeExceptionValue(&second, "two", "two", "script", 2, nullptr, 0);
    ZVObjectBase* prototype = second.pObj->m_prototype;
    ASSERT_NE(prototype, nullptr);
    EXPECT_TRUE(IsRegistered(prototype)) << "a prototype of this run";
    EXPECT_STREQ(prototype->m_className, "[[ZVLCXException]]");
    FreeValue(&second);
}

TEST_F(GCTest, CollectAboveGenerationFourDoesNothing)
{
    ZVObjectBase* garbage = NewStruct();
    const uint32_t epoch = g_GCEpoch;
    GC_Collect(5, 0, true);
    EXPECT_FALSE(g_GCInProgress);
    EXPECT_EQ(g_GCEpoch, epoch);
    EXPECT_TRUE(IsRegistered(garbage));
}

TEST_F(GCTest, DisabledCollectorStillRunsARequestedCollection)
{
    g_GCEnabled = false;
    ZVObjectBase* garbage = NewStruct();
    for (int i = 0; i < 5; ++i)
        GC_Frame(-1);
    EXPECT_TRUE(IsRegistered(garbage));
    FullCollect(); // what gc_collect asks for: the request and generation 3

    EXPECT_FALSE(IsRegistered(garbage));
    EXPECT_FALSE(g_GCCollectRequested);
    EXPECT_EQ(g_GCLastCollectedGeneration, 3);
    g_GCEnabled = true;
}

TEST_F(GCTest, MinorCollectionsPromoteNothingAndKeepSlots)
{
    ZVObjectBase* kept = NewStruct();
    g_GlobalObject->AddObjectProperty("kept", kept, 0);
    for (int i = 0; i < 20; ++i)
        NewStruct();
    const int32_t slot = kept->m_gcSlot;
    for (int g = 0; g <= 1; ++g)
    {
        GC_Collect(g, g_GCFrameCounter, true);
        EXPECT_EQ(kept->m_generation, 0);
        EXPECT_EQ(kept->m_gcSlot, slot);
    }
    // A generation 2 collection promotes and packs the survivors down.
    GC_Collect(2, g_GCFrameCounter, true);
    EXPECT_EQ(kept->m_generation, 1);
    EXPECT_LE(kept->m_gcSlot, slot);
    EXPECT_EQ(g_GCSlotTable.m_objects[kept->m_gcSlot], kept);
}

TEST_F(GCTest, MinorCollectionTrimsItsRangeAndStillFindsLaterGarbage)
{
    ZVObjectBase* kept = NewStruct();
    g_GlobalObject->AddObjectProperty("kept", kept, 0);
    std::vector<ZVObjectBase*> garbage;
    for (int i = 0; i < 100; ++i)
        garbage.push_back(NewStruct());
    int32_t highest = -1;
    for (ZVObjectBase* o : garbage)
        highest = std::max(highest, o->m_gcSlot);
    ASSERT_EQ(g_GCGenerations[0].m_highestSlot, highest);
    GC_Collect(0, g_GCFrameCounter, true);
    for (ZVObjectBase* o : garbage)
        EXPECT_FALSE(IsRegistered(o));
    // Only slots that still hold objects stay in generation 0's range.
    EXPECT_LT(g_GCGenerations[0].m_highestSlot, highest);
    EXPECT_LE(g_GCGenerations[0].m_lowestSlot, kept->m_gcSlot);
    EXPECT_GE(g_GCGenerations[0].m_highestSlot, kept->m_gcSlot);

    // Objects made afterwards widen it again and are collected like any others, also when made
    // while a collection is in progress (outside its protected range). Enough live objects make
    // marking with no budget take several frames.
    RValue live = Undefined();
    SetNewArrayValue(&live);
    for (int i = 0; i < 200; ++i)
    {
        RValue element = ObjectValue(NewStruct());
        Array_SetElement(&live, &element, nullptr, i);
    }
    g_GlobalObject->AddValueProperty("live", &live, 0);
    FreeValue(&live);
    g_GCTimeBudget = 0;
    std::vector<ZVObjectBase*> later;
    for (int i = 0; i < 50; ++i)
        later.push_back(NewStruct());
    GC_Frame(-1);
    ASSERT_TRUE(g_GCInProgress);
    for (int i = 0; i < 50; ++i)
        later.push_back(NewStruct());
    for (int frame = 0; frame < 1000 && g_GCInProgress; ++frame)
        GC_Frame(-1);
    GC_Collect(0, g_GCFrameCounter, true);
    GC_Collect(0, g_GCFrameCounter, true);
    g_GCTimeBudget = 100;
    for (ZVObjectBase* o : later)
        EXPECT_FALSE(IsRegistered(o));
    EXPECT_TRUE(IsRegistered(kept));
}

TEST_F(GCTest, SlotTableGrowsAndReusesFreedIndices)
{
    EXPECT_EQ(g_GCSlotTable.m_capacity >= 128, true);
    std::vector<ZVObjectBase*> objects;
    for (int i = 0; i < 400; ++i)
        objects.push_back(NewStruct());
    EXPECT_GE(g_GCSlotTable.m_capacity, 400);
    for (ZVObjectBase* o : objects)
        EXPECT_EQ(g_GCSlotTable.m_objects[o->m_gcSlot], o);
    GC_Collect(0, g_GCFrameCounter, true);
    for (ZVObjectBase* o : objects)
        EXPECT_FALSE(IsRegistered(o));
    const int32_t capacity = g_GCSlotTable.m_capacity;
    for (int i = 0; i < 300; ++i)
        NewStruct();
    EXPECT_EQ(g_GCSlotTable.m_capacity, capacity);
}

TEST_F(GCTest, StatisticsOfTheLastCollection)
{
    for (int i = 0; i < 10; ++i)
        NewStruct();
    FullCollect();
    GCStats stats;
    GC_GetStats(&stats);
    EXPECT_GE(stats.objectsCollected, 10.0);
    EXPECT_GT(stats.objectsTouched, 0.0);
    EXPECT_EQ(stats.generationCollected, 3.0);
    double total = 0;
    for (double n : stats.objectsInGeneration)
        total += n;
    EXPECT_EQ(total, double(g_GCSlotTable.m_count));
    EXPECT_EQ(stats.collectionTime, 0.0);
}

TEST_F(GCThreadTest, StartingTwiceMakesOneThread)
{
    const int before = CountThreads();
    GC_StartThread();
    GC_StartThread();
    EXPECT_EQ(CountThreads(), before);
    GC_StopThread();
    EXPECT_EQ(CountThreadsSettled(before - 1), before - 1);
    GC_StartThread();
    EXPECT_EQ(CountThreads(), before);
}

// A process forked while the worker runs has no worker: the child's collections do the worker's
// batches themselves, so a collection that waits for them ends (the child would wait for ever).
TEST_F(GCThreadTest, AForkedChildCollectsWithoutTheParentsWorker)
{
    ZVObjectBase* parentGarbage = NewStruct();
    (void)parentGarbage;
    FullCollect(); // a batch handed to the worker before the fork
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        alarm(120); // a child left waiting is killed: the parent sees a signal, not an exit
        const uintptr_t garbage = reinterpret_cast<uintptr_t>(NewStruct()) ^ 1;
        GC_CollectAll();
        _exit(!g_GCMultithreaded && !IsRegistered(reinterpret_cast<void*>(garbage ^ 1)) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child's collection waited for a worker it does not have";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(g_GCMultithreaded) << "the parent keeps its worker";
}

TEST_F(GCThreadTest, EmptyDeadListHandsNothingOver)
{
    FullCollect();
    GC_WaitForThread();
    const int32_t requested = g_GCThreadRequested.load();
    FullCollect();
    EXPECT_EQ(g_GCThreadRequested.load(), requested);
    GCStats stats;
    GC_GetStats(&stats);
    EXPECT_EQ(stats.collectionTime, 0.0);
}

TEST_F(GCThreadTest, WorkerLeavesElementReferencesToTheMainThread)
{
    RValue text = Undefined();
    SetStringValue(&text, "kept by the test");
    RValue array = Undefined();
    SetNewArrayValue(&array);
    Array_SetElement(&array, &text, nullptr, 0);
    RValue nested = Undefined();
    SetNewArrayValue(&nested);
    Array_SetElement(&array, &nested, nullptr, 1);
    RefDynamicArrayOfRValue* inner = nested.pArray;
    g_GlobalObject->AddValueProperty("inner", &nested, 0);
    FreeValue(&nested);
    ZVObjectBase* holder = NewStruct();
    holder->AddValueProperty("s", &text, 0);
    FreeValue(&array); // the outer array and the struct are garbage now
    EXPECT_EQ(text.pRefString->m_refCount, 3);
    EXPECT_EQ(inner->m_refCount, 2);

    FullCollect();
    GC_WaitForThread();
    // The worker has run; counts are the main thread's to drop.
    EXPECT_EQ(text.pRefString->m_refCount, 3);
    EXPECT_EQ(inner->m_refCount, 2);
    EXPECT_EQ(g_ReleaseList.m_arraysCount, 1);
    GC_ProcessDecRefLists();
    EXPECT_EQ(text.pRefString->m_refCount, 1);
    EXPECT_EQ(inner->m_refCount, 1);
    EXPECT_EQ(g_ReleaseList.m_arraysCount, 0);
    EXPECT_EQ(g_ReleaseList.m_deferredCount, 0);
    EXPECT_FALSE(IsRegistered(holder));
    FreeValue(&text);

    // The struct was recycled through the pending list.
    ZVObjectBase* again = AllocObjectBase(1, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    EXPECT_EQ(again, holder);
}

TEST_F(GCThreadTest, RecycledStructsKeepTheirEmptiedSmallMap)
{
    ZVObjectBase* dead = NewStruct();
    dead->AddRealProperty("x", 1.0, 0);
    dead->AddRealProperty("y", 2.0, 0);
    ASSERT_NE(dead->m_propertyMap, nullptr);
    const uint64_t cellBytes = ValueCellPool_BytesHeld();
    FullCollect();
    GC_WaitForThread();
    GC_ProcessDecRefLists();
    EXPECT_FALSE(IsRegistered(dead));
    // Its cells are back in the pool, and the next struct takes the object with its map, so a
    // churn of short-lived structs costs no allocation on either thread.
    EXPECT_EQ(ValueCellPool_BytesHeld(), cellBytes + 2 * sizeof(RValue));
    ZVObjectBase* again = AllocObjectBase(1, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    ASSERT_EQ(again, dead);
    ASSERT_NE(again->m_propertyMap, nullptr);
    EXPECT_EQ(again->m_propertyMap->m_count, 0);
    EXPECT_EQ(again->m_propertyMap->m_capacity, 8);
    EXPECT_EQ(again->FindSlot(VarNames_FindOrAdd("x")), nullptr);
}

TEST_F(GCThreadTest, SwitchingModesTakesEffectAtTheEndOfMarking)
{
    g_GCMultithreadedRequested = false;
    EXPECT_TRUE(g_GCMultithreaded);
    ZVObjectBase* garbage = NewStruct();
    FullCollect();
    EXPECT_FALSE(g_GCMultithreaded);
    EXPECT_FALSE(IsRegistered(garbage));
    EXPECT_EQ(g_ReleaseList.m_deferredCount, 0);
    g_GCMultithreadedRequested = true;
    FullCollect();
    EXPECT_TRUE(g_GCMultithreaded);
}

// The removal from the remembered sets is skipped for an object never put in one, so no reset of
// an object's flags on its way through a free and a reuse may lose that it was.
TEST_F(GCTest, AnObjectRememberedBeforeItsReuseIsStillTakenOutOfTheSets)
{
    ZVObjectBase* holder = NewStruct();
    g_GlobalObject->AddObjectProperty("holder", holder, 0);
    Promote(2);
    ASSERT_EQ(holder->m_generation, 2);

    struct Case
    {
        const char* name;
        ZVObjectBase* (*reuse)(ZVObjectBase* object); // frees the object and makes it anew
        bool leftInTheSets; // the park's caller takes it out; the free does so itself
    };
    const Case cases[] = {
        {"freed and taken from the free list",
         [](ZVObjectBase* object) {
             GC_FreeObject(object, true);
             return AllocObjectBase(2, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
         },
         false},
        {"parked and taken back",
         [](ZVObjectBase* object) {
             if (!GC_ParkStruct(object))
                 return static_cast<ZVObjectBase*>(nullptr);
             return GC_TakeParkedStruct(2);
         },
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZVObjectBase* young = NewStruct();
        holder->AddObjectProperty("young", young, 0);
        ASSERT_TRUE(g_GCGenerations[0].m_remembered->Contains(young));
        holder->AddRealProperty("young", 0.0, 0);

        ZVObjectBase* again = c.reuse(young);
        ASSERT_EQ(again, young);
        EXPECT_EQ(again->m_flags & OBJECT_FLAG_EXTENSIBLE, OBJECT_FLAG_EXTENSIBLE);
        if (!c.leftInTheSets)
        {
            // The free took it out of the sets, and the flag with it.
            EXPECT_FALSE(g_GCGenerations[0].m_remembered->Contains(again));
            EXPECT_EQ(again->m_flags & OBJECT_FLAG_REMEMBERED, 0u);
            continue;
        }
        // A stale entry the collector removes on its own when the object is freed again.
        ASSERT_TRUE(g_GCGenerations[0].m_remembered->Contains(again));
        GC_RemoveFromRememberedSets(again);
        EXPECT_FALSE(g_GCGenerations[0].m_remembered->Contains(again));
        GC_FreeParkedStruct();
    }
    FullCollect();
}

// The inline barrier leaves out only stores that need neither a remembered-set entry nor greying:
// a young referent stored into a holder of its own generation made during the marking (outside
// the collected range) must still be greyed, or the collection frees it.
TEST_F(GCTest, TheInlineBarrierGreysAReferentTheMarkingWouldMiss)
{
    for (const bool greyBefore : {false, true})
    {
        SCOPED_TRACE(greyBefore ? "already grey" : "not yet grey");
        ZVObjectBase* link = ChainFromGlobal(100);
        ZVObjectBase* y = NewStruct();
        link->AddObjectProperty("y", y, 0);

        g_GCTimeBudget = 0;
        GC_Collect(0, g_GCFrameCounter, false);
        ASSERT_TRUE(g_GCInProgress);
        ASSERT_NE(y->m_markStamp, g_GCEpoch);
        ZVObjectBase* holder = NewStruct(); // made now: outside the collected range, never swept by it
        g_GlobalObject->AddObjectProperty("holder", holder, 0);
        ASSERT_EQ(holder->m_generation, y->m_generation);
        ASSERT_FALSE(holder->m_gcSlot >= g_GCProtectedLo && holder->m_gcSlot < g_GCProtectedHi);
        if (greyBefore)
            GC_MarkObject(y, false);

        RValue* cell = holder->GetOrAddSlotByName("y"); // the store, then its barrier
        cell->kind = VALUE_OBJECT;
        cell->pObj = y;
        GC_WriteBarrierInline(holder, y);
        EXPECT_NE(y->m_flags & OBJECT_FLAG_GREY, 0u);

        link->AddRealProperty("y", 0.0, 0); // the holder keeps the only reference
        while (g_GCInProgress)
            GC_Collect(0, g_GCFrameCounter, false);
        g_GCTimeBudget = 100;
        EXPECT_TRUE(IsRegistered(y));
        g_GlobalObject->AddRealProperty("holder", 0.0, 0);
        g_GlobalObject->AddRealProperty("chain", 0.0, 0);
        FullCollect();
    }
}

namespace
{
// Runs one sequence of root-container changes and collections, recording after each finished
// collection what the collector can see of the tracked objects and its figures. With walkAlways,
// the container's member walk is never skipped: the reference run.
struct RootRun
{
    bool walkAlways = false;
    std::vector<ZVObjectBase*> tracked;
    std::vector<std::vector<double>> snapshots;

    // An engine object in the root container holding a struct of its own.
    ZVObjectBase* Member()
    {
        ZVObjectBase* member = NewStruct();
        ZVObjectBase* child = NewStruct();
        member->AddObjectProperty("child", child, 0);
        AddToRootContainer(member);
        tracked.push_back(member);
        tracked.push_back(child);
        return member;
    }
    ZVObjectBase* Track(ZVObjectBase* object)
    {
        tracked.push_back(object);
        return object;
    }
    void Walk()
    {
        if (walkAlways)
            g_pRootContainer->m_lowestMemberGeneration = -1;
    }
    void Collect(int32_t generation)
    {
        Walk();
        GC_Collect(generation, g_GCFrameCounter, true);
        Record(generation);
    }
    void Full()
    {
        Walk();
        FullCollect();
        Record(3);
    }
    void Record(int32_t generation)
    {
        g_GCCompletedThisFrame = true;
        g_GCLastCollectedGeneration = generation;
        GCStats stats;
        GC_GetStats(&stats);
        std::vector<double> s = {stats.objectsTouched, stats.objectsCollected, double(g_GCSlotTable.m_count)};
        for (double n : stats.objectsInGeneration)
            s.push_back(n);
        for (int32_t i = 0; i < GC_GENERATION_COUNT; ++i)
            s.push_back(g_GCGenerations[i].m_remembered != nullptr ? g_GCGenerations[i].m_remembered->m_count : -1);
        for (ZVObjectBase* object : tracked)
        {
            const bool live = IsRegistered(object);
            s.push_back(live ? object->m_generation : -1);
            s.push_back(live ? object->m_gcSlot : -1);
        }
        snapshots.push_back(s);
    }
    // The skip is in force: young collections leave the members alone.
    void ExpectSkipping(int32_t bound)
    {
        if (!walkAlways)
        {
            EXPECT_EQ(g_pRootContainer->m_lowestMemberGeneration, bound);
        }
    }
};

// Twenty members with children, promoted to generation 2: collections of 0 and 1 skip them.
void OldMembers(RootRun& r)
{
    for (int i = 0; i < 20; ++i)
        r.Member();
    r.Full();
    r.Full();
    // The last walk saw them in generation 1, before their promotion: one more walk raises the bound.
    r.Collect(0);
    r.Collect(1);
    r.ExpectSkipping(2);
    r.Collect(0);
    r.Collect(1);
    r.ExpectSkipping(2);
}

void YoungMemberAdded(RootRun& r)
{
    OldMembers(r);
    ZVObjectBase* young = r.Member();
    ZVObjectBase* garbage = r.Track(NewStruct());
    r.Collect(0);
    EXPECT_TRUE(IsRegistered(young));
    EXPECT_TRUE(IsRegistered(young->FindSlotByName("child")->pObj));
    EXPECT_FALSE(IsRegistered(garbage));
    r.ExpectSkipping(0);
    // An old member's young child lives through the remembered sets, walk or not.
    ZVObjectBase* old = r.tracked[0];
    ZVObjectBase* late = r.Track(NewStruct());
    old->AddObjectProperty("late", late, 0);
    r.Collect(0);
    r.Collect(1);
    EXPECT_TRUE(IsRegistered(late));
}

// A member freed after leaving and its memory taken by a new object: the newcomer is younger than
// every generation the last walk saw.
void ReusedMemberMemory(RootRun& r)
{
    OldMembers(r);
    ZVObjectBase* leaving = r.tracked[0];
    leaving->AddRealProperty("child", 0.0, 0);
    RemoveFromRootContainer(leaving);
    r.Full();
    r.ExpectSkipping(2);
    ZVObjectBase* reused = r.Member();
    EXPECT_EQ(reused->m_generation, 0);
    r.Collect(0);
    EXPECT_TRUE(IsRegistered(reused->FindSlotByName("child")->pObj));
    r.Collect(1);
    EXPECT_TRUE(IsRegistered(reused->FindSlotByName("child")->pObj));
}

// Full collections walk the members and free what they dropped.
void FullCollection(RootRun& r)
{
    OldMembers(r);
    ZVObjectBase* member = r.tracked[2];
    ZVObjectBase* child = member->FindSlotByName("child")->pObj;
    member->AddRealProperty("child", 0.0, 0);
    r.Collect(1);
    EXPECT_TRUE(IsRegistered(child)); // generation 2: not collected yet
    r.Collect(2);
    EXPECT_FALSE(IsRegistered(child));
    r.Full();
    EXPECT_TRUE(IsRegistered(member));
}

// A young member added after the container was marked by a collection still running.
void CollectionInProgress(RootRun& r)
{
    OldMembers(r);
    ZVObjectBase* young = NewStruct(); // inside the collected range
    ZVObjectBase* fresh = NewStruct();
    young->AddObjectProperty("fresh", fresh, 0);
    ZVObjectBase* keeper = NewStruct(); // enough young objects that the marking takes steps
    g_GlobalObject->AddObjectProperty("keeper", keeper, 0);
    for (int i = 0; i < 2000; ++i)
        keeper->AddObjectProperty(("k" + std::to_string(i)).c_str(), NewStruct(), 0);
    g_GCTimeBudget = 0;
    r.Walk();
    GC_Collect(0, g_GCFrameCounter, false);
    ASSERT_TRUE(g_GCInProgress);
    EXPECT_EQ(g_pRootContainer->m_markStamp, g_GCEpoch);
    AddToRootContainer(young);
    r.Track(young);
    r.Track(fresh);
    while (g_GCInProgress)
        GC_Collect(0, g_GCFrameCounter, false);
    g_GCTimeBudget = 100;
    r.Record(0);
    EXPECT_TRUE(IsRegistered(young));
    EXPECT_TRUE(IsRegistered(fresh));
    r.Collect(0);
    EXPECT_TRUE(IsRegistered(fresh));
}

// The youngest member leaves: the next walk still runs, frees it, and raises the bound.
void YoungestRemoved(RootRun& r)
{
    OldMembers(r);
    ZVObjectBase* youngest = r.Member();
    ZVObjectBase* child = youngest->FindSlotByName("child")->pObj;
    r.Collect(0);
    EXPECT_TRUE(IsRegistered(child));
    RemoveFromRootContainer(youngest);
    r.ExpectSkipping(0);
    r.Collect(0);
    EXPECT_FALSE(IsRegistered(youngest));
    EXPECT_FALSE(IsRegistered(child));
    r.ExpectSkipping(2);
    r.Collect(0);
    r.Collect(1);
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(IsRegistered(r.tracked[size_t(i)]));
}
} // namespace

// Skipping the walk of members older than every generation marked changes nothing the collector
// shows: each sequence gives the same objects, generations, slots, remembered sets and figures as
// with the walk always done.
TEST_F(GCTest, RootContainerSkipsOnlyMembersTheMarkingWouldNotTouch)
{
    const struct
    {
        const char* name;
        void (*run)(RootRun&);
    } cases[] = {
        {"young member added", YoungMemberAdded},
        {"member memory reused", ReusedMemberMemory},
        {"full collection", FullCollection},
        {"collection in progress", CollectionInProgress},
        {"youngest member removed", YoungestRemoved},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RootRun skipping;
        c.run(skipping);
        StopCollector();
        StartCollector(false);
        RootRun walking;
        walking.walkAlways = true;
        c.run(walking);
        StopCollector();
        StartCollector(false);
        ASSERT_EQ(skipping.snapshots.size(), walking.snapshots.size());
        for (size_t i = 0; i < skipping.snapshots.size(); ++i)
            EXPECT_EQ(skipping.snapshots[i], walking.snapshots[i]) << "after collection " << i;
    }
}

TEST_F(GCTest, AStepPastItsBudgetStopsWithinAFewObjectsWhateverTheAllocationRate)
{
    // A first collection sets the count the allocation is measured from; the 20000 live structs
    // made after it raise the allocation estimate to well over a thousand objects a step.
    FullCollect();
    constexpr int kLive = 20000;
    RValue live = Undefined();
    SetNewArrayValue(&live);
    for (int i = 0; i < kLive; ++i)
    {
        RValue element = ObjectValue(NewStruct());
        Array_SetElement(&live, &element, nullptr, i);
    }
    g_GlobalObject->AddValueProperty("live", &live, 0);
    FreeValue(&live);

    // A budget that has passed before the step starts: each step marks one stretch between two
    // reads of the clock, however much the allocation asks for.
    g_GCTimeBudget = -1;
    int steps = 0;
    GC_Collect(3, g_GCFrameCounter, false);
    while (g_GCInProgress && steps < 100000)
    {
        GC_Collect(3, g_GCFrameCounter, false);
        ++steps;
    }
    g_GCTimeBudget = 100;
    EXPECT_FALSE(g_GCInProgress);
    EXPECT_GE(steps, kLive / 64);
    GCStats stats;
    GC_GetStats(&stats);
    EXPECT_GE(stats.objectsTouched, kLive);
}

TEST_F(GCTest, AllocationsDuringMarkingPayTheMarkingAsTheyGo)
{
    constexpr int kLive = 20000;
    RValue live = Undefined();
    SetNewArrayValue(&live);
    for (int i = 0; i < kLive; ++i)
    {
        RValue element = ObjectValue(NewStruct());
        Array_SetElement(&live, &element, nullptr, i);
    }
    g_GlobalObject->AddValueProperty("live", &live, 0);
    FreeValue(&live);
    ZVObjectBase* dropped = NewStruct(); // dead before the collection starts

    // Steps whose budget has passed mark a few dozen objects each; the allocations in between mark
    // the rest, so the marking ends in a handful of frames instead of hundreds.
    g_GCTimeBudget = -1;
    GC_Collect(3, g_GCFrameCounter, false);
    ASSERT_TRUE(g_GCInProgress);
    std::vector<ZVObjectBase*> made; // referenced by nothing, made while the marking runs
    for (int i = 0; i < kLive / 2; ++i)
        made.push_back(NewStruct());
    int steps = 0;
    while (g_GCInProgress && steps < 100000)
    {
        GC_Collect(3, g_GCFrameCounter, false);
        ++steps;
    }
    g_GCTimeBudget = 100;
    EXPECT_LE(steps, 3);
    EXPECT_FALSE(IsRegistered(dropped));
    const RValue* kept = g_GlobalObject->FindSlotByName("live");
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->kind, VALUE_ARRAY);
    int registered = 0;
    std::unordered_set<const void*> table = RegisteredSet();
    for (const ZVObjectBase* o : made)
        registered += table.count(o) != 0 ? 1 : 0;
    EXPECT_EQ(registered, kLive / 2); // made during the marking: kept by this collection

    FullCollect();
    FullCollect();
    table = RegisteredSet();
    registered = 0;
    for (const ZVObjectBase* o : made)
        registered += table.count(o) != 0 ? 1 : 0;
    EXPECT_EQ(registered, 0);
    EXPECT_GE(g_GCSlotTable.m_count, kLive);
}
