// Damaged stack, queue, priority and grid texts: seeded flipped digits, cuts, boundary counts and
// huge grids are refused (the container unchanged) or read as far as they hold, without a crash
// and with memory in proportion to the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../Code/Code_GCTestKit.h"
#include "../Function/Function_TestKit.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_DS_Grid.h"
#include "Files/Support/Support_DS_Priority.h"
#include "Files/Support/Support_DS_Queue.h"
#include "Files/Support/Support_DS_Stack.h"
#include "Files/Support/Support_Data_Structures.h"

namespace
{
using fnkit::Arg;

TRoutine Fn(const char* name)
{
    return fnkit::Registered(name, DS_RegisterBuiltins);
}

fnkit::Result Ds(const std::string& name, std::vector<Arg> args = {})
{
    return fnkit::Call(Fn(name.c_str()), std::move(args));
}

std::string Hex32(uint32_t v)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 4; ++i)
    {
        const uint8_t b = uint8_t(v >> (8 * i));
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

class DsContainersDamage : public ::testing::Test
{
  protected:
    void SetUp() override { gckit::StartCollector(false); }
    void TearDown() override
    {
        DS_DestroyAll();
        gckit::StopCollector();
    }
};

// Values held by one container of the kind: the cells it holds, for the memory bound.
int64_t Held(const std::string& kind, double id)
{
    if (kind == "stack") return g_DsStacks.Get(int32_t(id))->m_capacity;
    if (kind == "queue") return g_DsQueues.Get(int32_t(id))->m_capacity;
    if (kind == "priority") return 2 * int64_t(g_DsPriorities.Get(int32_t(id))->m_valueCapacity);
    return g_DsGrids.Get(int32_t(id))->CellCount();
}

// A container of the kind filled with numbers, texts and a nested array; its id.
double Filled(const std::string& kind)
{
    Arg nested = Arg::Of(VALUE_UNDEFINED, 0);
    RefDynamicArrayOfRValue* a = SetNewArrayValue(&nested.value);
    a->Resize(3);
    SetStringValue(&a->m_pArray[1], "inner");
    const std::vector<Arg> values = {1.5, "text", nested, -7.0, "", 1e300};
    if (kind == "grid")
    {
        const double g = Ds("ds_grid_create", {3.0, 2.0}).real;
        for (size_t i = 0; i < values.size(); ++i)
            Ds("ds_grid_set", {g, double(i % 3), double(i / 3), values[i]});
        return g;
    }
    const double id = Ds("ds_" + kind + "_create").real;
    for (const Arg& v : values)
    {
        if (kind == "stack") Ds("ds_stack_push", {id, v});
        if (kind == "queue") Ds("ds_queue_enqueue", {id, v});
        if (kind == "priority") Ds("ds_priority_add", {id, v, v});
    }
    if (kind == "queue") Ds("ds_queue_dequeue", {id});
    return id;
}

TEST_F(DsContainersDamage, SeededDamageIsRefusedOrReadAsFarAsItHolds)
{
    std::mt19937 random(0xDA3A6E);
    for (const std::string kind : {"stack", "queue", "priority", "grid"})
    {
        SCOPED_TRACE(kind);
        const std::string good = Ds("ds_" + kind + "_write", {Filled(kind)}).text;
        ASSERT_FALSE(good.empty());
        const double target = Filled(kind);
        for (int round = 0; round < 400; ++round)
        {
            std::string text = good;
            switch (round % 4)
            {
            case 0: // flipped digits
                for (int k = 0; k < 1 + int(random() % 4); ++k)
                    text[random() % text.size()] = "0123456789ABCDEFxZ"[random() % 18];
                break;
            case 1: // a cut
                text.resize(random() % text.size());
                break;
            case 2: // a boundary count in one of the header words
            {
                static const uint32_t counts[] = {0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x10000, 40};
                const size_t word = 1 + random() % 3;
                if (text.size() >= 8 * (word + 1))
                    text.replace(8 * word, 8, Hex32(counts[random() % 7]));
                break;
            }
            default: // a flipped byte in the values, then a cut
                text[8 * 3 + random() % (text.size() - 8 * 3)] = "0F"[random() % 2];
                if (random() % 2) text.resize(text.size() - random() % (text.size() / 2));
                break;
            }
            Ds("ds_" + kind + "_read", {target, text.c_str()});
            // Accepted or not, the container never holds more values than the text's bytes could
            // (the good container it held before is no larger than that either).
            EXPECT_LE(Held(kind, target), std::max<int64_t>(int64_t(text.size() / 2), int64_t(good.size() / 2)) + 16)
                << text;
            // What it holds now writes and reads back.
            const std::string now = Ds("ds_" + kind + "_write", {target}).text;
            Ds("ds_" + kind + "_read", {target, now.c_str()});
            EXPECT_EQ(Ds("ds_" + kind + "_write", {target}).text, now);
            // Put back a good container for the next round.
            Ds("ds_" + kind + "_read", {target, good.c_str()});
        }
    }
}

TEST_F(DsContainersDamage, BoundaryHeadersAreRefusedWholesale)
{
    struct Case
    {
        const char* kind;
        std::string text;
    };
    const Case cases[] = {
        {"stack", Hex32(103) + Hex32(0x7FFFFFFF)},
        {"stack", Hex32(103) + Hex32(0xFFFFFFFF)},
        {"stack", Hex32(103) + Hex32(3) + Hex32(5)},
        {"queue", Hex32(203) + Hex32(2) + Hex32(3) + Hex32(4) + std::string(4 * 24, '0')}, // start > end
        {"queue", Hex32(203) + Hex32(5) + Hex32(0) + Hex32(4) + std::string(4 * 24, '0')}, // end > capacity
        {"queue", Hex32(203) + Hex32(0) + Hex32(0xFFFFFFFF) + Hex32(4)},
        {"queue", Hex32(203) + Hex32(1) + Hex32(0) + Hex32(0x7FFFFFFF)},
        {"priority", Hex32(503) + Hex32(0x40000000)},
        {"priority", Hex32(503) + Hex32(2) + std::string(24, '0')}, // 4 values promised, 1 held
        {"grid", Hex32(603) + Hex32(65536) + Hex32(65536)},
        {"grid", Hex32(603) + Hex32(0x7FFFFFFF) + Hex32(0x7FFFFFFF)},
        {"grid", Hex32(603) + Hex32(0x10000) + Hex32(1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.kind) + " " + c.text);
        const double id = Filled(c.kind);
        const std::string before = Ds(std::string("ds_") + c.kind + "_write", {id}).text;
        Ds(std::string("ds_") + c.kind + "_read", {id, c.text.c_str()});
        EXPECT_EQ(Ds(std::string("ds_") + c.kind + "_write", {id}).text, before);
    }
    // A grid of no cells is a size, not a promise: it is read.
    const double g = Filled("grid");
    Ds("ds_grid_read", {g, (Hex32(603) + Hex32(0x7FFFFFFF) + Hex32(0)).c_str()});
    EXPECT_EQ(Ds("ds_grid_width", {g}).real, 2147483647.0);
    EXPECT_EQ(g_DsGrids.Get(int32_t(g))->m_cells, nullptr);
}

TEST_F(DsContainersDamage, LegacyTextsAndTextsOfOtherFormats)
{
    for (const std::string kind : {"stack", "queue", "priority", "grid"})
    {
        SCOPED_TRACE(kind);
        const double id = Filled(kind);
        const std::string good = Ds("ds_" + kind + "_write", {id}).text;
        // A good text read as legacy: each value a kind, a real and a text, as far as they go.
        Ds("ds_" + kind + "_read", {id, good.c_str(), 1.0});
        Ds("ds_" + kind + "_read", {id, "", 0.0});
        Ds("ds_" + kind + "_read", {id, "zz", 0.0});
        Ds("ds_" + kind + "_read", {id, (Hex32(303) + Hex32(0)).c_str()});
        EXPECT_LE(Held(kind, id), int64_t(good.size()));
    }
}
} // namespace
