// The collector run inside allocations (stress mode), and the places a live value is reached from
// that it must root or clear: each fixture holds a value only where one of them does, runs the
// collection that would free it, and reads it afterwards (a freed one is a sanitizer report).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code_GCTestKit.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"

using namespace gckit;

namespace
{
// Pointers the tests keep without holding them: the stress collection scans the native stack, so
// a plain copy in a local would keep the object alive.
constexpr uintptr_t kHide = 0x5A5A5A5A5A5A5A50u;
uintptr_t Hide(const void* p) { return reinterpret_cast<uintptr_t>(p) ^ kHide; }
const void* Unhide(uintptr_t h) { return reinterpret_cast<const void*>(h ^ kHide); }

// Keeps the interval the program was started with (the stress label runs this program too).
class GCStressTest : public CollectorTest
{
  protected:
    void SetUp() override
    {
        m_interval = GC_StressInterval();
        GC_SetStressInterval(0);
        CollectorTest::SetUp();
    }
    void TearDown() override
    {
        GC_SetStressInterval(0);
        CollectorTest::TearDown();
        GC_SetStressInterval(m_interval);
    }
    int32_t m_interval = 0;
};

// A struct {x: value} that nothing but the caller holds.
ZVObjectBase* StructWithX(double value)
{
    ZVObjectBase* object = NewStruct();
    RValue x = Real(value);
    object->AddValueProperty("x", &x, 0);
    return object;
}

double ReadX(ZVObjectBase* object)
{
    RValue out = Undefined();
    JS_GetProperty(object, &out, "x");
    const double x = (out.kind & KIND_MASK) == VALUE_REAL ? out.val : -1;
    FreeValue(&out);
    return x;
}

// How many of the hidden pointers are still registered.
int StillRegistered(const std::vector<uintptr_t>& hidden)
{
    int n = 0;
    for (uintptr_t h : hidden)
        n += IsRegistered(Unhide(h)) ? 1 : 0;
    return n;
}

// Garbage made by a frame that is gone, so that few of its pointers are left on the native stack
// (which the stress collection scans without knowing what a word holds).
[[gnu::noinline]] std::vector<uintptr_t> HiddenGarbage(int count, int32_t generation)
{
    std::vector<uintptr_t> hidden;
    GC_CurrentGeneration = generation;
    for (int i = 0; i < count; ++i)
        hidden.push_back(Hide(NewStruct()));
    GC_CurrentGeneration = 0;
    return hidden;
}

TEST_F(GCStressTest, EveryNthRegistrationCollectsYoungAndFullInTurn)
{
    // One earlier stress collection (a young one) leaves the turn at full: a new interval starts it again.
    GC_SetStressInterval(1);
    NewStruct();
    GC_SetStressInterval(0);
    // Load-time objects (generation 4) that nothing holds: only a full collection frees them.
    const std::vector<uintptr_t> permanent = HiddenGarbage(64, 4);
    const std::vector<uintptr_t> young = HiddenGarbage(64, 0);
    const int64_t before = g_GCStressCollections;

    GC_SetStressInterval(3);
    NewStruct();
    NewStruct();
    EXPECT_EQ(g_GCStressCollections, before) << "nothing before the third registration";
    EXPECT_EQ(StillRegistered(young), 64);
    NewStruct(); // the first collection, a young one
    EXPECT_EQ(g_GCStressCollections, before + 1);
    EXPECT_LT(StillRegistered(young), 8);
    EXPECT_EQ(StillRegistered(permanent), 64) << "a young collection leaves generation 4 alone";
    NewStruct();
    NewStruct();
    NewStruct(); // the second, a full one
    EXPECT_EQ(g_GCStressCollections, before + 2);
    EXPECT_LT(StillRegistered(permanent), 8);

    GC_SetStressInterval(0);
    for (int i = 0; i < 10; ++i)
        NewStruct();
    EXPECT_EQ(g_GCStressCollections, before + 2) << "off, no registration collects";
}

// What a native caller holds in its locals (or registers) across allocations survives them.
TEST_F(GCStressTest, NativeHeldObjectsSurviveCollectionsAtEveryAllocation)
{
    ZVObjectBase* held = StructWithX(7);
    RValue array = Undefined();
    SetNewArrayValue(&array);
    GC_SetStressInterval(1);
    const double registeredBefore = double(g_GCSlotTable.m_count);
    for (int i = 0; i < 200; ++i)
        NewStruct(); // garbage at once
    GC_SetStressInterval(0);
    EXPECT_EQ(ReadX(held), 7);
    EXPECT_TRUE(IsRegistered(held));
    EXPECT_TRUE(IsRegistered(array.pArray));
    EXPECT_LT(double(g_GCSlotTable.m_count), registeredBefore + 10) << "the garbage is collected as it comes";
    FreeValue(&array);
}

// A finaliser is a script: inside an allocation it does not run; the object waits for the next
// collection between frames, which runs it.
int g_finalised = 0;
void CountingFinaliser(RValue&, CInstance*, CInstance*, int32_t, RValue*) { ++g_finalised; }

TEST_F(GCStressTest, StressCollectionsLeaveFinalisersToTheFrameCollection)
{
    g_finalised = 0;
    ZVObjectBase* method = nullptr;
    {
        RValue m = Undefined();
        SetMethodValue(&m);
        static_cast<CScriptRef*>(m.pObj)->m_nativeFunction = CountingFinaliser;
        method = m.pObj;
    }
    ZVObjectBase* finalisable = NewStruct();
    finalisable->AddObjectProperty("dispose", method, 0);
    const uintptr_t hidden = Hide(finalisable);
    finalisable = nullptr;
    method = nullptr;
    GC_SetStressInterval(1);
    for (int i = 0; i < 20; ++i)
        NewStruct();
    GC_SetStressInterval(0);
    EXPECT_EQ(g_finalised, 0);
    EXPECT_TRUE(IsRegistered(Unhide(hidden)));
    FullCollect();
    EXPECT_EQ(g_finalised, 1);
}

// One collection inside an allocation, as the stress mode runs it.
void CollectInsideAnAllocation()
{
    GC_SetStressInterval(1);
    NewStruct();
    GC_SetStressInterval(0);
}

// The interpreter's last element reference: the array whose element a VALUE_PTR names is held by
// nothing else, and a collection runs (inside an allocation) before the element is read.
TEST_F(GCStressTest, TheInterpretersArrayReferencesAreRootsAndAreClearedWithTheirArray)
{
    struct Case
    {
        const char* name;
        void** reference;
    };
    const Case cases[] = {
        {"g_LastElementRef", &g_LastElementRef},
        {"g_CurrentArrayRef", &g_CurrentArrayRef},
        {"g_SavedArrayRef", &g_SavedArrayRef},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RValue value = Undefined();
        RefDynamicArrayOfRValue* array = SetNewArrayValue(&value);
        ZVObjectBase* element = StructWithX(3);
        RValue e = ObjectValue(element);
        Array_SetElement(&value, &e, nullptr, 0);
        const uintptr_t cell = Hide(&array->m_pArray[0]);
        *c.reference = array;
        // What held the array goes: its value is released (no reference count left but its own).
        const uintptr_t hidden = Hide(array);
        array = nullptr;
        element = nullptr;
        SetUndefined(&value);
        CollectInsideAnAllocation();
        ASSERT_TRUE(IsRegistered(Unhide(hidden)));
        const RValue* kept = static_cast<const RValue*>(Unhide(cell));
        ASSERT_EQ(kept->kind & KIND_MASK, uint32_t(VALUE_OBJECT));
        EXPECT_EQ(ReadX(kept->pObj), 3) << "the element the reference names is still there";
        // Freed by anything, the array takes the reference with it.
        GC_FreeObject(const_cast<ZVObjectBase*>(static_cast<const ZVObjectBase*>(Unhide(hidden))), false);
        EXPECT_EQ(*c.reference, nullptr);
        FullCollect();
    }
}

// The rooms' self instances (layer scripts', camera scripts' and the watch's) are held by their
// pointers alone, which outlive a room: a collection with no room current, as between a game's end
// and its restart, keeps each one, and the next after its pointer is cleared frees it.
TEST_F(GCStressTest, TheRoomsSelfInstancesAreRootsAlsoWithNoRoom)
{
    struct Case
    {
        const char* name;
        CInstance** pointer;
    };
    const Case cases[] = {
        {"g_LayerSelfInstance", &g_LayerSelfInstance},
        {"g_CameraSelfInstance", &g_CameraSelfInstance},
        {"g_WatchSelfInstance", &g_WatchSelfInstance},
    };
    ASSERT_EQ(g_CurrentRoom, nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(*c.pointer, nullptr);
        *c.pointer = new CInstance(0, -1, false, 0.0f, 0.0f);
        const uintptr_t hidden = Hide(*c.pointer);
        CollectInsideAnAllocation();
        FullCollect();
        ASSERT_TRUE(IsRegistered(Unhide(hidden)));
        EXPECT_EQ(reinterpret_cast<ZVObjectBase*>(*c.pointer)->m_kind, OBJECT_KIND_INSTANCE);
        *c.pointer = nullptr;
        FullCollect();
        EXPECT_FALSE(IsRegistered(Unhide(hidden)));
    }
}

// A class prototype made while no root container exists is the object's own: the shared holder
// stays empty, so that a collection that frees it leaves no holder naming it for the next object.
TEST_F(GCStressTest, APrototypeMadeWithoutARootContainerIsNotShared)
{
    static ZVObjectBase* holder = nullptr;
    GCObjectContainer* container = g_pRootContainer;
    g_pRootContainer = nullptr;
    SetupClassObject(NewStruct(), &holder, "Probe", "ProbePrototype", nullptr, 0);
    g_pRootContainer = container;
    EXPECT_EQ(holder, nullptr);
    FullCollect(); // the struct and its prototype go
    ZVObjectBase* object = NewStruct();
    SetupClassObject(object, &holder, "Probe", "ProbePrototype", nullptr, 0);
    ASSERT_NE(object->m_prototype, nullptr);
    EXPECT_STREQ(object->m_prototype->m_className, "ProbePrototype");
    EXPECT_EQ(object->m_prototype, holder) << "shared once the container keeps it";
}

// An engine error in flight holds its struct only in the exception's own storage; the catcher
// reads its message after a collection (a frame's, or one inside an allocation).
TEST_F(GCStressTest, AnErrorInFlightKeepsItsStruct)
{
    std::string text;
    try
    {
        ZVObjectBase* error = NewStruct();
        RValue message = Undefined();
        SetStringValue(&message, "the message");
        error->AddValueProperty("message", &message, 0);
        FreeValue(&message);
        RValue value = ObjectValue(error);
        error = nullptr;
        throw ZVLCXException(&value);
    }
    catch (const ZVLCXException& e)
    {
        FullCollect();
        text = e.Text();
    }
    EXPECT_EQ(text, "the message");
    FullCollect(); // and freed once the exception is gone (the leak check at exit)
}

// The remembered flag says the object is in a set; an object freed outside the collector leaves
// every set first, whatever its generation was.
TEST_F(GCStressTest, AnObjectFreedOutsideTheCollectorLeavesEveryRememberedSet)
{
    GC_CurrentGeneration = 2;
    ZVObjectBase* old = NewStruct();
    GC_CurrentGeneration = 1;
    ZVObjectBase* middle = NewStruct();
    GC_CurrentGeneration = 0;
    ZVObjectBase* young = NewStruct();
    old->AddObjectProperty("young", young, 0);
    middle->AddObjectProperty("young", young, 0);
    ASSERT_TRUE(g_GCGenerations[0].m_remembered->Contains(young));
    ASSERT_TRUE(g_GCGenerations[1].m_remembered->Contains(old)) << "the holder, between the two generations";
    EXPECT_NE(young->m_flags & OBJECT_FLAG_REMEMBERED, 0u);

    // Out of the sets: the flag goes too, so the next removal looks nowhere.
    GC_RemoveFromRememberedSets(young);
    EXPECT_FALSE(g_GCGenerations[0].m_remembered->Contains(young));
    EXPECT_EQ(young->m_flags & OBJECT_FLAG_REMEMBERED, 0u);

    // Freed directly, the generation-2 holder left in generation 1's set would be deleted from the
    // free list and then walked by a collection of generation 1.
    GC_FreeObject(old, false);
    EXPECT_FALSE(g_GCGenerations[1].m_remembered->Contains(old));
    EXPECT_EQ(old->m_flags & OBJECT_FLAG_REMEMBERED, 0u) << "a recycled object starts in no set";
    GC_DeleteFreeObjects();
    // Walks generation 1's set: an entry left for the deleted holder is a sanitizer report.
    GC_Collect(1, g_GCFrameCounter, true);
}

TEST_F(GCStressTest, ClearingTheGenerationsClearsTheFlags)
{
    GC_CurrentGeneration = 3;
    ZVObjectBase* old = NewStruct();
    GC_CurrentGeneration = 0;
    ZVObjectBase* young = NewStruct();
    old->AddObjectProperty("young", young, 0);
    ASSERT_NE(young->m_flags & OBJECT_FLAG_REMEMBERED, 0u);
    ASSERT_NE(old->m_flags & OBJECT_FLAG_REMEMBERED, 0u);
    GC_ClearGenerations();
    EXPECT_EQ(young->m_flags & OBJECT_FLAG_REMEMBERED, 0u);
    EXPECT_EQ(old->m_flags & OBJECT_FLAG_REMEMBERED, 0u);
    // The slot ranges back, so that the last collection finds every object again.
    for (int32_t i = 0; i < g_GCSlotTable.m_capacity; ++i)
        if (ZVObjectBase* object = g_GCSlotTable.m_objects[i])
            g_GCGenerations[object->m_generation].WidenSlotRange(i);
}

} // namespace

// A script may set the collector's time budget to any count (gc_target_frame_time); the largest
// is no deadline at all, and a collection inside an allocation runs to its end under it.
TEST_F(GCStressTest, ABudgetPastTheClocksRangeIsNoDeadline)
{
    g_GCTimeBudget = INT64_MAX;
    const std::vector<uintptr_t> young = HiddenGarbage(64, 0);
    GC_SetStressInterval(1);
    NewStruct(); // a young collection, its deadline computed from the budget
    GC_SetStressInterval(0);
    EXPECT_LT(StillRegistered(young), 8);
    g_GCTimeBudget = 100;
}

// Objects made while object collection is off (a fixture that turns it off, then on again) take
// their place in their generation's slot range, so that a later collection reaches them.
TEST_F(GCStressTest, ObjectsMadeWhileCollectionIsOffAreCollectedOnceItIsOn)
{
    g_GCObjectCollection = false;
    const std::vector<uintptr_t> made = HiddenGarbage(8, 0);
    g_GCObjectCollection = true;
    FullCollect();
    EXPECT_EQ(StillRegistered(made), 0);
}
