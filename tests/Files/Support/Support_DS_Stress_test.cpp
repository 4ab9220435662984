// A container read from text makes its nested arrays one by one; a collection inside each of those
// allocations must find the ones read before it (held by the container being filled), or the
// write that follows reads freed arrays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Code/Code_GCTestKit.h"
#include "../Function/Function_TestKit.h"
#include "Files/Code/Code_GC.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_Data_Structures.h"

namespace
{
using fnkit::Arg;

fnkit::Result Ds(const std::string& name, std::vector<Arg> args = {})
{
    return fnkit::Call(fnkit::Registered(name.c_str(), DS_RegisterBuiltins), std::move(args));
}

class DsStress : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The interval in force is saved before it is zeroed, so TearDown can put it back for
        // tests that run later in the same process.
        m_interval = GC_StressInterval();
        GC_SetStressInterval(0);
        gckit::StartCollector(false);
    }
    void TearDown() override
    {
        GC_SetStressInterval(0);
        // Stress is off and the containers are gone before the collector that tracks their arrays
        // stops.
        DS_DestroyAll();
        gckit::StopCollector();
        GC_SetStressInterval(m_interval);
    }
    int32_t m_interval = 0;
};

TEST_F(DsStress, AContainerReadFromTextKeepsTheArraysItHasReadSoFar)
{
    for (const std::string kind : {"stack", "queue", "priority", "grid"})
    {
        SCOPED_TRACE(kind);
        // The grid is 4 by 1, one cell for each of the four arrays stored below.
        double id = kind == "grid" ? Ds("ds_grid_create", {4.0, 1.0}).real : Ds("ds_" + kind + "_create").real;
        for (int i = 0; i < 4; ++i)
        {
            Arg nested = Arg::Of(VALUE_UNDEFINED, 0);
            RefDynamicArrayOfRValue* a = SetNewArrayValue(&nested.value);
            a->Resize(2);
            SetStringValue(&a->m_pArray[1], ("inner " + std::to_string(i)).c_str());
            if (kind == "stack") Ds("ds_stack_push", {id, nested});
            if (kind == "queue") Ds("ds_queue_enqueue", {id, nested});
            if (kind == "priority") Ds("ds_priority_add", {id, nested, double(i)});
            if (kind == "grid") Ds("ds_grid_set", {id, double(i), 0.0, nested});
        }
        const std::string text = Ds("ds_" + kind + "_write", {id}).text;
        // The grid copy starts at 1 by 1, so the texts can match only if the read also takes the
        // size from the text.
        const double copy = kind == "grid" ? Ds("ds_grid_create", {1.0, 1.0}).real : Ds("ds_" + kind + "_create").real;
        // Stress covers the read alone, which ties a failure to the read and not to building the
        // source or writing it.
        GC_SetStressInterval(1);
        Ds("ds_" + kind + "_read", {copy, text.c_str()});
        GC_SetStressInterval(0);
        // Writing the copy again compares all four nested arrays at once; a lost or overwritten
        // one would change the text.
        EXPECT_EQ(Ds("ds_" + kind + "_write", {copy}).text, text);
    }
}
} // namespace
