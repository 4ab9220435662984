// The tool's pages of data-structure contents and its single-item edits, every kind, through the
// query dispatch as the tool's batch reaches them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Debug_TestBytes.h"
#include "Files/Debug/Debug_DataStructures.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Support/Support_DS_Grid.h"
#include "Files/Support/Support_DS_Priority.h"
#include "Files/Support/Support_DS_Queue.h"
#include "Files/Support/Support_DS_Stack.h"
#include "Files/Support/Support_Data_Structures.h"

namespace
{
using dbgtest::Bytes;

// Builds data structures of each kind straight in the runtime's global slot tables, then asks for
// their contents and edits them through the debugger's query dispatch. The helpers up to Priority2
// make a filled structure and return its id; Reals, GridColumns and MapPairs build the bytes a
// page of it should hold. Page and Edit wrap the two queries, and the tests compare whole replies
// or look into the slot afterwards. The tables are shared by the process, so they are emptied
// around each test and before each page case.
RValue Num(double d)
{
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}
// The value holds a string reference, which the caller gives back with FreeValue once a container
// has taken the value, as Map3 and Priority2 do.
RValue Text(const char* t)
{
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_REAL;
    InitStringValue(&v, t);
    return v;
}

// Each item equals its position, so a page that starts at 100 must begin with the real 100.
int32_t List(int32_t n)
{
    const int32_t id = DS_NewListSlot();
    g_DsLists.slots[id] = new CDS_List();
    for (int32_t i = 0; i < n; ++i)
    {
        RValue v = Num(i);
        g_DsLists.slots[id]->Add(&v);
    }
    return id;
}
// No container is created here, unlike for the other slot tables: the slot is used as
// DS_NewStackSlot returns it. The last push, 3, is the top.
int32_t Stack123()
{
    const int32_t id = DS_NewStackSlot();
    for (int i = 1; i <= 3; ++i)
    {
        RValue v = Num(i);
        g_DsStacks.slots[id]->Push(&v);
    }
    return id;
}
// 1, 2, 3 enqueued and 1 dequeued.
int32_t Queue23()
{
    const int32_t id = DS_NewQueueSlot();
    g_DsQueues.slots[id] = new CDS_Queue();
    for (int i = 1; i <= 3; ++i)
    {
        RValue v = Num(i);
        g_DsQueues.slots[id]->Enqueue(&v);
    }
    // Moves the head off the first item stored, so positions counted from the start of the storage
    // instead of from the head would give wrong results.
    g_DsQueues.slots[id]->Dequeue();
    return id;
}
int32_t Grid(int32_t w, int32_t h)
{
    const int32_t id = DS_CreateGrid(w, h);
    for (int32_t x = 0; x < w; ++x)
        for (int32_t y = 0; y < h; ++y)
        {
            // Column and row can both be read from the value: column 4, row 3 holds 403. This
            // stays unique for heights up to 100.
            RValue v = Num(x * 100 + y);
            g_DsGrids.slots[id]->SetCell(x, y, &v);
        }
    return id;
}
int32_t Map3()
{
    const int32_t id = DS_NewMapSlot();
    g_DsMaps.slots[id] = new CDS_Map();
    for (const char* k : {"alpha", "beta", "gamma"})
    {
        RValue key = Text(k);
        // The value is the code of the key's first letter, 97 for alpha, so each pair can be told
        // apart.
        RValue value = Num(double(k[0]));
        g_DsMaps.slots[id]->Add(&key, &value);
        FreeValue(&key);
    }
    return id;
}
// The item added first has the higher priority, so a page sorted by rising priority would give b
// before a and differ from storage order.
int32_t Priority2()
{
    const int32_t id = DS_NewPrioritySlot();
    g_DsPriorities.slots[id] = new CDS_Priority();
    RValue a = Text("a"), b = Text("b");
    RValue pa = Num(3), pb = Num(1);
    g_DsPriorities.slots[id]->Add(&a, &pa);
    g_DsPriorities.slots[id]->Add(&b, &pb);
    FreeValue(&a);
    FreeValue(&b);
    return id;
}

Bytes Reals(double from, int32_t n, double step = 1)
{
    Bytes b;
    for (int32_t i = 0; i < n; ++i)
        b.Real(from + i * step);
    return b;
}
// Columns follow one another, each from row 0 down: first 4, count 1 and h 20 give the reals 400
// to 419.
std::string GridColumns(int32_t first, int32_t count, int32_t h)
{
    Bytes b;
    for (int32_t x = first; x < first + count; ++x)
        b.Raw(Reals(x * 100, h).s);
    return b.s;
}
// The map's pairs in its storage order, from the given entry.
std::string MapPairs(int32_t id, int32_t from)
{
    Bytes b;
    int32_t at = 0;
    // The test cannot know in which order the map stores its keys, so the expected order is taken
    // from the map itself. Entries before the start are still counted, only not written.
    g_DsMaps.slots[id]->ForEach([&](DsMapEntry* e) {
        if (at++ < from) return;
        b.U32(VALUE_STRING).Str(e->key.pRefString->m_text).Real(e->value.val);
    });
    return b.s;
}

class DebugDataStructures : public ::testing::Test
{
  protected:
    void SetUp() override { DS_DestroyAll(); }
    void TearDown() override { DS_DestroyAll(); }

    // Asks for a single structure, hence the leading count of 1; the reply repeats that count.
    // EXPECT is used because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    std::string Page(uint32_t kind, int32_t index, int32_t start)
    {
        std::string reply;
        EXPECT_TRUE(dbgtest::Query(DEBUG_DATASTRUCTURES,
                                   Bytes().U32(1).U32(kind).S32(index).S32(start).s, &reply));
        return reply;
    }
    // Returns the reply's one word, 1 when the value was stored and 0 when it was refused. The row
    // matters for grids, where position is the column; the other kinds send 0.
    uint32_t Edit(uint32_t kind, int32_t index, int32_t position, int32_t row, const Bytes& value)
    {
        std::string reply;
        EXPECT_TRUE(dbgtest::Query(DEBUG_EDITDATASTRUCTURE,
                                   Bytes().U32(kind).S32(index).S32(position).S32(row).Raw(value.s).s, &reply));
        EXPECT_EQ(reply.size(), 4u);
        dbgtest::Reader r{reply};
        return r.U32();
    }
};

TEST_F(DebugDataStructures, PagesOfEveryKind)
{
    struct Case
    {
        const char* what;
        std::function<int32_t()> make;
        uint32_t kind;
        int32_t start;
        std::function<std::string(int32_t id)> block; // after the three echo words
    };
    // A block gives the total, the number of items sent, then the items; a page of a list holds at
    // most 50. Start -1 asks for everything, which 30 items get, while 120 get the total and no
    // items. A start past the end of a list gives total minus start, 5 - 9 = -4, with no items.
    // Grids send width, height and a number of whole columns: all ten for 10 x 10 from -1, one at
    // a time for 30 x 20. An id with no list behind it gives 0xFFFFFFFF instead of a total.
    const std::vector<Case> cases = {
        {"list of 120 from 100", [] { return List(120); }, DEBUG_DS_LIST, 100,
         [](int32_t) { return Bytes().U32(120).U32(20).Raw(Reals(100, 20).s).s; }},
        {"list of 120 from 0", [] { return List(120); }, DEBUG_DS_LIST, 0,
         [](int32_t) { return Bytes().U32(120).U32(50).Raw(Reals(0, 50).s).s; }},
        {"list of 120 from -1: none", [] { return List(120); }, DEBUG_DS_LIST, -1,
         [](int32_t) { return Bytes().U32(120).U32(0).s; }},
        {"list of 30 from -1: all", [] { return List(30); }, DEBUG_DS_LIST, -1,
         [](int32_t) { return Bytes().U32(30).U32(30).Raw(Reals(0, 30).s).s; }},
        {"list of 5 from 9: a negative count, no items", [] { return List(5); }, DEBUG_DS_LIST, 9,
         [](int32_t) { return Bytes().U32(5).S32(-4).s; }},
        {"a list id that names nothing", [] { return 7; }, DEBUG_DS_LIST, 0,
         [](int32_t) { return Bytes().U32(0xFFFFFFFFu).s; }},
        {"a negative list id", [] { return -1; }, DEBUG_DS_LIST, 0,
         [](int32_t) { return Bytes().U32(0xFFFFFFFFu).s; }},
        {"stack 1 2 3 from 0", Stack123, DEBUG_DS_STACK, 0,
         [](int32_t) { return Bytes().U32(3).U32(3).Real(3).Real(2).Real(1).s; }},
        {"stack 1 2 3 from 1", Stack123, DEBUG_DS_STACK, 1,
         [](int32_t) { return Bytes().U32(3).U32(2).Real(2).Real(1).s; }},
        {"queue with 1 dequeued", Queue23, DEBUG_DS_QUEUE, 0,
         [](int32_t) { return Bytes().U32(2).U32(2).Real(2).Real(3).s; }},
        {"map from 1, storage order", Map3, DEBUG_DS_MAP, 1,
         [](int32_t id) { return Bytes().U32(3).U32(2).Raw(MapPairs(id, 1)).s; }},
        {"map from -1", Map3, DEBUG_DS_MAP, -1,
         [](int32_t id) { return Bytes().U32(3).U32(3).Raw(MapPairs(id, 0)).s; }},
        {"priority in storage order with its priorities", Priority2, DEBUG_DS_PRIORITY, 0,
         [](int32_t) { return Bytes().U32(2).U32(2).U32(VALUE_STRING).Str("a").F64(3).U32(VALUE_STRING).Str("b").F64(1).s; }},
        {"grid 10 x 10 from -1: every column", [] { return Grid(10, 10); }, DEBUG_DS_GRID, -1,
         [](int32_t) { return Bytes().U32(10).U32(10).U32(10).Raw(GridColumns(0, 10, 10)).s; }},
        {"grid 30 x 20 from -1: none", [] { return Grid(30, 20); }, DEBUG_DS_GRID, -1,
         [](int32_t) { return Bytes().U32(30).U32(20).U32(0).s; }},
        {"grid 30 x 20 from 4: column 4", [] { return Grid(30, 20); }, DEBUG_DS_GRID, 4,
         [](int32_t) { return Bytes().U32(30).U32(20).U32(1).Raw(GridColumns(4, 1, 20)).s; }},
        {"grid 30 x 20 from its width: no column", [] { return Grid(30, 20); }, DEBUG_DS_GRID, 30,
         [](int32_t) { return Bytes().U32(30).U32(20).U32(0).s; }},
        {"grid 30 x 20 far past its width", [] { return Grid(30, 20); }, DEBUG_DS_GRID, 0x7FFFFFFF,
         [](int32_t) { return Bytes().U32(30).U32(20).U32(0).s; }},
        {"kind 7: the echo only", [] { return List(3); }, 7, 0, [](int32_t) { return std::string(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Needed for the case with id 7 as well: no list may be left from earlier cases for it to
        // name.
        DS_DestroyAll();
        const int32_t id = c.make();
        // A negative start is echoed as 0, so the request for everything comes back looking like a
        // page from the beginning.
        const std::string echo =
            Bytes().U32(1).U32(c.kind).S32(id).S32(c.start < 0 ? 0 : c.start).s;
        EXPECT_EQ(Page(c.kind, id, c.start), echo + c.block(id));
    }
}

TEST_F(DebugDataStructures, EditsOfEveryKind)
{
    // An edit's value is a kind word and its payload: 0 with eight bytes for a real, 1 with a
    // counted text for a string.
    const Bytes seven = Bytes().U32(0).F64(7.5);
    const Bytes text = Bytes().U32(1).Str("new");

    const int32_t list = List(3);
    EXPECT_EQ(Edit(DEBUG_DS_LIST, list, 1, 0, seven), 1u);
    EXPECT_EQ(g_DsLists.slots[list]->At(1)->val, 7.5);
    EXPECT_EQ(Edit(DEBUG_DS_LIST, list, 3, 0, seven), 0u) << "past the end: nothing is added";
    EXPECT_EQ(g_DsLists.slots[list]->Size(), 3);
    EXPECT_EQ(Edit(DEBUG_DS_LIST, list, -1, 0, seven), 0u);
    EXPECT_EQ(Edit(DEBUG_DS_LIST, list, 2, 0, text), 1u) << "a string replaces a real";
    EXPECT_STREQ(g_DsLists.slots[list]->At(2)->pRefString->m_text, "new");

    const int32_t stack = Stack123();
    EXPECT_EQ(Edit(DEBUG_DS_STACK, stack, 0, 0, seven), 1u);
    EXPECT_EQ(g_DsStacks.slots[stack]->Top()->val, 7.5) << "position 0 is the top";

    const int32_t queue = Queue23();
    // The queue holds 2 and 3 after its dequeue, so position 0 has to mean the 2, not the place
    // the removed 1 had.
    EXPECT_EQ(Edit(DEBUG_DS_QUEUE, queue, 0, 0, seven), 1u);
    EXPECT_EQ(g_DsQueues.slots[queue]->Head()->val, 7.5) << "position 0 is the head";
    // Nothing is dequeued from this one, so position 3 is just past the last item both from the
    // head and from the start of the storage.
    const int32_t full = DS_NewQueueSlot();
    g_DsQueues.slots[full] = new CDS_Queue();
    for (int i = 1; i <= 3; ++i)
    {
        RValue v = Num(i);
        g_DsQueues.slots[full]->Enqueue(&v);
    }
    EXPECT_EQ(Edit(DEBUG_DS_QUEUE, full, 3, 0, seven), 0u) << "position 3 of a queue of 3";
    EXPECT_EQ(Page(DEBUG_DS_QUEUE, full, 0), Bytes().U32(1).U32(DEBUG_DS_QUEUE).S32(full).U32(0).U32(3).U32(3)
                                                 .Raw(Reals(1, 3).s).s)
        << "nothing changed";

    const int32_t map = Map3();
    // Map positions follow storage order, so the key at position 1 is noted before the edit and
    // used afterwards to find the same entry.
    std::string keyAt1;
    int32_t at = 0;
    g_DsMaps.slots[map]->ForEach([&](DsMapEntry* e) {
        if (at++ == 1) keyAt1 = e->key.pRefString->m_text;
    });
    EXPECT_EQ(Edit(DEBUG_DS_MAP, map, 1, 0, text), 1u);
    RValue key = Text(keyAt1.c_str());
    DsMapEntry* entry = g_DsMaps.slots[map]->Find(&key);
    FreeValue(&key);
    // ASSERT, because the next line reads through the pointer.
    ASSERT_NE(entry, nullptr) << "the entry keeps its key";
    EXPECT_STREQ(entry->value.pRefString->m_text, "new");
    EXPECT_EQ(g_DsMaps.slots[map]->Size(), 3);
    EXPECT_EQ(Edit(DEBUG_DS_MAP, map, 3, 0, text), 0u);

    const int32_t priority = Priority2();
    // Position 1 is b, counted in storage order, whose priority is 1.
    EXPECT_EQ(Edit(DEBUG_DS_PRIORITY, priority, 1, 0, seven), 1u);
    EXPECT_EQ(g_DsPriorities.slots[priority]->m_values[1].val, 7.5);
    EXPECT_EQ(g_DsPriorities.slots[priority]->m_priorities[1].val, 1.0) << "the priority stays";

    const int32_t grid = Grid(3, 2);
    // Position is the column and row the row; in a 3 x 2 grid the last valid pair is 2, 1, so
    // column 3 and row 2 are refused below.
    EXPECT_EQ(Edit(DEBUG_DS_GRID, grid, 2, 1, seven), 1u);
    EXPECT_EQ(g_DsGrids.slots[grid]->Cell(2, 1)->val, 7.5);
    EXPECT_EQ(Edit(DEBUG_DS_GRID, grid, 3, 0, seven), 0u) << "column at the width";
    EXPECT_EQ(Edit(DEBUG_DS_GRID, grid, 0, 2, seven), 0u) << "row at the height";

    // The bad requests from here on are complete packets, so they are answered with 0; only a
    // packet cut short gets no answer at all.
    EXPECT_EQ(Edit(9, list, 0, 0, seven), 0u) << "no such kind";
    EXPECT_EQ(Edit(DEBUG_DS_LIST, 40, 0, 0, seven), 0u) << "no such list";
    EXPECT_EQ(Edit(DEBUG_DS_STACK, -3, 0, 0, seven), 0u);
}

TEST_F(DebugDataStructures, RequestsCutShortAreNotAnswered)
{
    const int32_t list = List(3);
    std::string reply;
    // The count says 2 requests but the bytes hold one, and even that complete one is not
    // answered.
    EXPECT_FALSE(dbgtest::Query(DEBUG_DATASTRUCTURES, Bytes().U32(2).U32(0).S32(list).S32(0).s, &reply))
        << "a count beyond the bytes";
    EXPECT_FALSE(dbgtest::Query(DEBUG_EDITDATASTRUCTURE, Bytes().U32(0).S32(list).S32(0).S32(0).U32(1).U32(99).s,
                                &reply))
        << "a text longer than the packet";
    // The kind word says real, which needs eight bytes, and only four follow.
    EXPECT_FALSE(dbgtest::Query(DEBUG_EDITDATASTRUCTURE, Bytes().U32(0).S32(list).S32(0).S32(0).U32(0).U32(0).s,
                                &reply))
        << "half a real";
    EXPECT_EQ(g_DsLists.slots[list]->At(0)->val, 0.0) << "a cut edit stores nothing";
}
} // namespace
