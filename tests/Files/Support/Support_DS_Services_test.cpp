// The data-structure services by id, each against the built-in it forwards to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Code/Code_GCTestKit.h"
#include "../Function/Function_TestKit.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_DS_Services.h"
#include "Files/Support/Support_Data_Structures.h"

namespace
{
using fnkit::Arg;
using fnkit::Result;

// Gives the script-side routine, so that what a service did can be checked through the built-in of
// the same container.
TRoutine Fn(const char* name)
{
    return fnkit::Registered(name, DS_RegisterBuiltins);
}

// Ids from the services are int32_t, so callers turn them into double before passing them here as
// script arguments.
Result Ds(const char* name, std::vector<Arg> args = {})
{
    return fnkit::Call(Fn(name), std::move(args));
}

// The services are plain C++ calls, so the error arrives as an exception. It is turned into its
// text here, and "<no error>" means the callable returned normally. Exceptions of other types pass
// through and fail the test.
template <typename F> std::string Raised(F&& f)
{
    try
    {
        f();
    }
    catch (const ZVLCXException& e)
    {
        ScratchReset();
        return e.Text();
    }
    return "<no error>";
}

// The services work on the same global containers as the built-ins, so all of them are destroyed
// before the collector stops.
class DsServices : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        gckit::StartCollector(false);
        // The result is not needed. The lookup is made for the registration behind it, because a
        // test may call a service before its first Ds call.
        Fn("ds_exists");
    }
    void TearDown() override
    {
        DS_DestroyAll();
        gckit::StopCollector();
    }
};

TEST_F(DsServices, ListAddMapMarksTheMapAndTheListOwnsIt)
{
    const int32_t list = ExtDs_ListCreate();
    const int32_t map = ExtDs_MapCreate();
    EXPECT_TRUE(ExtDs_ListAddMap(list, map));
    EXPECT_EQ(ExtDs_ListSize(list), 1);
    EXPECT_EQ(Ds("ds_list_is_map", {double(list), 0.0}).real, 1.0);
    // Destroying the list also destroys the map it holds, which is why the map's id no longer
    // exists. Code that keeps such an id must not use it after the list is gone.
    DsList_Destroy(list);
    EXPECT_EQ(Ds("ds_exists", {double(map), double(DS_KIND_MAP)}).real, 0.0);
    EXPECT_EQ(Raised([] { ExtDs_ListAddMap(40, 0); }), "Data structure with index does not exist.");
}

TEST_F(DsServices, MapsByIndexForEngineCallers)
{
    const int32_t map = ExtDs_MapCreate();
    // A null key is refused with false, and the size check shows that nothing was stored.
    EXPECT_FALSE(DsMap_AddRealChecked(map, nullptr, 1.0));
    EXPECT_EQ(Ds("ds_map_size", {double(map)}).real, 0.0);
    EXPECT_TRUE(DsMap_AddRealChecked(map, "k", 1.0));
    // Adding a key that is already there answers true but keeps the first value, so the lookup
    // still gives 1.
    EXPECT_TRUE(DsMap_AddRealChecked(map, "k", 2.0));
    EXPECT_EQ(Ds("ds_map_find_value", {double(map), "k"}).real, 1.0);
    EXPECT_TRUE(DsMap_AddBool(map, "b", true));
    EXPECT_EQ(Ds("ds_map_find_value", {double(map), "b"}).kind, uint32_t(VALUE_BOOL));
    EXPECT_TRUE(DsMap_AddStringChecked(map, "s", "text"));
    EXPECT_EQ(Ds("ds_map_find_value", {double(map), "s"}).text, "text");
    // The checked form answers false for a negative id and for one not handed out, without
    // raising.
    EXPECT_FALSE(DsMap_AddRealChecked(-1, "k", 1.0));
    EXPECT_FALSE(DsMap_AddRealChecked(map + 1, "k", 1.0));
    EXPECT_EQ(DS_GetMap(map), g_DsMaps.Get(map));
    EXPECT_EQ(DS_GetMap(1 << 20), nullptr);
    DsMap_Destroy(map);
    EXPECT_EQ(DS_GetMap(map), nullptr);
    // Destroying the same map a second time is quiet, while an id that was never handed out raises
    // an error.
    EXPECT_EQ(Raised([&] { DsMap_Destroy(map); }), "<no error>");
    EXPECT_EQ(Raised([] { DsMap_Destroy(1000); }), "Data structure with index does not exist.");
}

TEST_F(DsServices, EachForwarderAnswersAsItsBuiltIn)
{
    const int32_t map = ExtDs_MapCreate();
    const int32_t list = ExtDs_ListCreate();
    // The map exists and the list does not, so the message speaks of the value and not of a
    // missing structure.
    EXPECT_EQ(Raised([&] { ExtDs_MapAddList(map, "l", 99); }), "Invalid list index for value");
    EXPECT_TRUE(ExtDs_MapAddList(map, "l", list));
    EXPECT_EQ(Ds("ds_map_is_list", {double(map), "l"}).real, 1.0);
    EXPECT_FALSE(ExtDs_MapAddList(map, "l", list)); // as ds_map_add: the key is there

    EXPECT_TRUE(ExtDs_MapAddInt(map, "i", 3));
    EXPECT_TRUE(ExtDs_MapAddReal(map, "r", 2.5));
    // 2^40 does not fit in 32 bits, and the kind is checked below so that a value stored as a real
    // would be noticed.
    EXPECT_TRUE(ExtDs_MapAddInt64(map, "i64", int64_t(1) << 40));
    EXPECT_TRUE(ExtDs_MapAddString(map, "s", "text"));
    int target = 0;
    EXPECT_TRUE(ExtDs_MapAddPointer(map, "p", &target));
    RValue v = gckit::Real(8);
    EXPECT_TRUE(ExtDs_MapAddValue(map, "v", &v));
    EXPECT_EQ(Ds("ds_map_find_value", {double(map), "i"}).real, 3.0);
    EXPECT_EQ(Ds("ds_map_find_value", {double(map), "r"}).real, 2.5);
    const Result big = Ds("ds_map_find_value", {double(map), "i64"});
    EXPECT_EQ(big.kind, uint32_t(VALUE_INT64));
    EXPECT_EQ(big.i64, int64_t(1) << 40);
    EXPECT_EQ(Ds("ds_map_find_value", {double(map), "s"}).text, "text");
    EXPECT_EQ(Ds("ds_map_find_value", {double(map), "p"}).kind, uint32_t(VALUE_PTR));
    EXPECT_EQ(Ds("ds_map_find_value", {double(map), "v"}).real, 8.0);
    EXPECT_EQ(Raised([] { ExtDs_MapAddReal(77, "k", 1); }), "Data structure with index does not exist.");

    // The positions used below follow this order: 4 at 0, 0.5 at 1, "word" at 2 and -7 at 3.
    EXPECT_TRUE(ExtDs_ListAddInt(list, 4));
    EXPECT_TRUE(ExtDs_ListAddReal(list, 0.5));
    EXPECT_TRUE(ExtDs_ListAddString(list, "word"));
    EXPECT_TRUE(ExtDs_ListAddInt64(list, -7));
    EXPECT_EQ(ExtDs_ListSize(list), int32_t(Ds("ds_list_size", {double(list)}).real));
    EXPECT_EQ(ExtDs_ListGetReal(list, 1), 0.5);
    EXPECT_STREQ(ExtDs_ListGetString(list, 2), "word");
    // Position 0 holds a number, and the string getter answers null for it without converting, so
    // callers have to check the pointer.
    EXPECT_EQ(ExtDs_ListGetString(list, 0), nullptr);
    EXPECT_EQ(Ds("ds_list_find_value", {double(list), 3.0}).kind, uint32_t(VALUE_INT64));
    EXPECT_EQ(Raised([] { ExtDs_ListAddReal(55, 1); }), "Data structure with index does not exist.");
    EXPECT_EQ(Raised([] { ExtDs_ListSize(55); }), "Data structure with index does not exist.");

    // The list was handed to the map under "l", so it is cleared and measured before the map
    // itself is cleared.
    ExtDs_ListClear(list);
    EXPECT_EQ(ExtDs_ListSize(list), 0);
    ExtDs_MapClear(map);
    EXPECT_EQ(Ds("ds_map_size", {double(map)}).real, 0.0);
    EXPECT_EQ(Raised([] { ExtDs_MapClear(66); }), "Data structure with index does not exist.");
}

TEST_F(DsServices, QueueFamily)
{
    const int32_t q = DsQueue_Create();
    EXPECT_EQ(Ds("ds_exists", {double(q), double(DS_KIND_QUEUE)}).real, 1.0);
    // The count is the number of pairs that follow, each a number and a string. The string is
    // queued when there is one, the number when it is null, so the two pairs give "one" and 2. The
    // cast passes the null with a string's pointer type.
    DsQueue_EnqueueStrings(q, 2, 1.0, "one", 2.0, static_cast<const char*>(nullptr));
    int target = 0;
    // The same rule with pointers: the first pair queues the address of target, the second the
    // number 4. Four pairs so far make four entries.
    DsQueue_EnqueuePointers(q, 2, 3.0, static_cast<void*>(&target), 4.0, static_cast<void*>(nullptr));
    EXPECT_EQ(DsQueue_Size(q), 4);
    // One RValue receives every dequeued value, so it has to be a valid value before the first
    // call.
    RValue out;
    SetUndefined(&out);
    DsQueue_Dequeue(q, &out);
    // Must stop on a wrong kind, because the next line follows the string pointer.
    ASSERT_EQ(out.kind, uint32_t(VALUE_STRING));
    EXPECT_STREQ(out.pRefString->Get(), "one");
    DsQueue_Dequeue(q, &out);
    EXPECT_EQ(out.kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(out.val, 2.0);
    DsQueue_Dequeue(q, &out);
    EXPECT_EQ(out.kind, uint32_t(VALUE_PTR));
    EXPECT_EQ(out.ptr, &target);
    DsQueue_Dequeue(q, &out);
    EXPECT_EQ(out.val, 4.0);
    // The fifth dequeue finds the queue empty and overwrites the 4 with undefined, so no stale
    // value is left in out.
    DsQueue_Dequeue(q, &out);
    EXPECT_EQ(out.kind, uint32_t(VALUE_UNDEFINED));
    // A negative id does nothing.
    DsQueue_EnqueueStrings(-1, 1, 1.0, "x");
    EXPECT_EQ(DsQueue_Size(-1), 0);
    DsQueue_Clear(-1);
    DsQueue_EnqueueStrings(q, 1, 5.0, static_cast<const char*>(nullptr));
    DsQueue_Clear(q);
    // The service and the built-in must agree, and the check against 0 after it shows that the
    // clear removed the 5 queued just before.
    EXPECT_EQ(DsQueue_Size(q), int32_t(Ds("ds_queue_size", {double(q)}).real));
    EXPECT_EQ(DsQueue_Size(q), 0);
}
} // namespace
