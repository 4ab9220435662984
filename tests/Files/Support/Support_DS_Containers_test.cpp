// ds_stack, ds_queue, ds_priority and ds_grid through their registered built-ins, with their text
// forms, copies and the grid's bounds-checking switch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <string>
#include <vector>

#include "../Code/Code_GCTestKit.h"
#include "../Function/Function_TestKit.h"
#include "Files/Base/Common.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_DS_Grid.h"
#include "Files/Support/Support_DS_Priority.h"
#include "Files/Support/Support_DS_Queue.h"
#include "Files/Support/Support_DS_Stack.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Function/Function_DS_Grid.h"

namespace
{
using fnkit::Arg;
using fnkit::Result;

// Looks the routine up by its script name on each call, so no routine pointer outlives a change in
// what the name stands for, such as the bounds-checking switch.
TRoutine Fn(const char* name)
{
    return fnkit::Registered(name, DS_RegisterBuiltins);
}

// Args convert from numbers and C strings, so an id goes in as a double, as a script would pass
// it. The answer is read from the Result as kind, real or text.
Result Ds(const char* name, std::vector<Arg> args = {})
{
    return fnkit::Call(Fn(name), std::move(args));
}

// Gives the text of the error the call raised, or "<no error>" when it raised none, so success can
// be compared in the same way as failure.
std::string ErrorOf(const char* name, std::vector<Arg> args)
{
    return fnkit::ErrorOf(Fn(name), std::move(args));
}

// Stands in for the release console for as long as the object lives. Instances must end in the
// reverse order of their creation, because each one puts back the pointer it found.
class CaptureConsole : public tagIConsole
{
  public:
    // m_saved is set in the initialiser list, before the body overwrites the global. The other way
    // round the object would save itself and leave a dangling console behind.
    CaptureConsole() : m_saved(g_ReleaseConsole) { g_ReleaseConsole = this; }
    ~CaptureConsole() override { g_ReleaseConsole = m_saved; }
    void Output(const char* format, ...) override
    {
        // vsnprintf cuts a longer message to 1023 characters plus the terminator, so a check on a
        // very long message would see only its beginning.
        char buffer[1024];
        va_list args;
        va_start(args, format);
        vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        // Messages pile up in the order they were written. A check on one step alone has to clear
        // text first.
        text += buffer;
    }
    std::string text;

  private:
    // Borrowed, not owned: it is put back by the destructor and not deleted.
    tagIConsole* m_saved;
};

// Containers, the bounds-checking switch and the precision are global state, so TearDown puts them
// back for the next test. Each test starts with a running collector because containers can hold
// arrays and structs.
class DsContainers : public ::testing::Test
{
  protected:
    void SetUp() override { gckit::StartCollector(false); }
    void TearDown() override
    {
        // One test turns checking off. Setting it here also covers a test that leaves early,
        // before its own line that turns checking on again.
        DS_SetGridBoundsChecking(true);
        // The containers go while the collector is still running, since they may hold the last
        // references to managed arrays and structs.
        DS_DestroyAll();
        DS_SetPrecision(1e-08);
        gckit::StopCollector();
    }
};

// ---- Stack, queue and priority as tables ----

TEST_F(DsContainers, PushOneTwoThreeThenTakeFromEachKind)
{
    // One row names the built-ins of a kind, and the loop runs the same steps on each. The last
    // two fields are what differs: after 1, 2, 3 a stack gives up 3 and then shows 2, a queue
    // gives up 1 and then shows 2.
    struct Row
    {
        const char* create;
        const char* put;
        const char* take;
        const char* peek;
        const char* size;
        double taken, peeked;
    };
    const Row rows[] = {
        {"ds_stack_create", "ds_stack_push", "ds_stack_pop", "ds_stack_top", "ds_stack_size", 3, 2},
        {"ds_queue_create", "ds_queue_enqueue", "ds_queue_dequeue", "ds_queue_head", "ds_queue_size", 1, 2},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.create);
        const double id = Ds(r.create).real;
        // One call puts in all three values, left to right, so 3 is the newest.
        Ds(r.put, {id, 1.0, 2.0, 3.0});
        EXPECT_EQ(Ds(r.take, {id}).real, r.taken);
        EXPECT_EQ(Ds(r.peek, {id}).real, r.peeked);
        EXPECT_EQ(Ds(r.size, {id}).real, 2.0);
    }
    const double q = Ds("ds_queue_create").real;
    Ds("ds_queue_enqueue", {q, 1.0, 2.0, 3.0});
    EXPECT_EQ(Ds("ds_queue_tail", {q}).real, 3.0);

    const double p = Ds("ds_priority_create").real;
    // The value comes first and its priority second. They are equal here, so each answer names
    // both: removing the maximum takes 3, the minimum stays 1 and two entries are left.
    Ds("ds_priority_add", {p, 1.0, 1.0});
    Ds("ds_priority_add", {p, 2.0, 2.0});
    Ds("ds_priority_add", {p, 3.0, 3.0});
    EXPECT_EQ(Ds("ds_priority_delete_max", {p}).real, 3.0);
    EXPECT_EQ(Ds("ds_priority_find_min", {p}).real, 1.0);
    EXPECT_EQ(Ds("ds_priority_size", {p}).real, 2.0);
}

TEST_F(DsContainers, EmptyContainersAnswerUndefinedOrZero)
{
    const double s = Ds("ds_stack_create").real, q = Ds("ds_queue_create").real, p = Ds("ds_priority_create").real;
    // Taking from or peeking into an empty stack or queue raises nothing and answers undefined,
    // which a script can tell apart from a stored 0.
    for (const char* name : {"ds_stack_pop", "ds_stack_top"})
        EXPECT_EQ(Ds(name, {s}).kind, uint32_t(VALUE_UNDEFINED)) << name;
    for (const char* name : {"ds_queue_dequeue", "ds_queue_head", "ds_queue_tail"})
        EXPECT_EQ(Ds(name, {q}).kind, uint32_t(VALUE_UNDEFINED)) << name;
    EXPECT_EQ(Ds("ds_stack_empty", {s}).real, 1.0);
    EXPECT_EQ(Ds("ds_queue_empty", {q}).real, 1.0);
    // Deleting from an empty priority queue answers the real 0, while the find built-ins below
    // answer undefined. Scripts see this difference, so the kind is checked as well as the number.
    const Result min = Ds("ds_priority_delete_min", {p});
    EXPECT_EQ(min.kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(min.real, 0.0);
    EXPECT_EQ(Ds("ds_priority_find_min", {p}).kind, uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(Ds("ds_priority_find_priority", {p, 5.0}).kind, uint32_t(VALUE_UNDEFINED));
}

TEST_F(DsContainers, BadIdsAndTheIdAlone)
{
    const double s = Ds("ds_stack_create").real, q = Ds("ds_queue_create").real;
    // With the id as the only argument the two kinds part ways: push reports a missing structure
    // although s exists, while enqueue accepts the call and adds nothing.
    EXPECT_EQ(ErrorOf("ds_stack_push", {s}), "Data structure with index does not exist.");
    EXPECT_EQ(ErrorOf("ds_queue_enqueue", {q}), "<no error>");
    EXPECT_EQ(Ds("ds_queue_size", {q}).real, 0.0);
    // No id as high as 7 has been handed out here, so each kind must report it through the same
    // message.
    for (const char* name : {"ds_stack_size", "ds_queue_size", "ds_priority_size", "ds_grid_width"})
        EXPECT_EQ(ErrorOf(name, {7.0}), "Data structure with index does not exist.") << name;
    // The destination exists and the source does not, which is enough to raise the error.
    EXPECT_EQ(ErrorOf("ds_stack_copy", {s, 9.0}), "Data structure with index does not exist.");
    Ds("ds_stack_destroy", {s});
    // ds_exists answers for an id and a kind together. The destroyed stack gives 0, and the live
    // queue gives 1 as a queue but 0 when its id is asked for as a stack.
    EXPECT_EQ(Ds("ds_exists", {s, double(DS_KIND_STACK)}).real, 0.0);
    EXPECT_EQ(Ds("ds_exists", {q, double(DS_KIND_QUEUE)}).real, 1.0);
    EXPECT_EQ(Ds("ds_exists", {q, double(DS_KIND_STACK)}).real, 0.0);
}

TEST_F(DsContainers, StackGrowsBySixteenAndKeepsValues)
{
    const double s = Ds("ds_stack_create").real;
    // Seventeen values are one more than sixteen, so the last push has to enlarge the storage.
    for (int i = 0; i < 17; ++i)
        Ds("ds_stack_push", {s, double(i)});
    // Capacity is not among the answers of the built-ins used here, so the object itself is read.
    // The pointer is good only until the stack is destroyed.
    const CDS_Stack* stack = g_DsStacks.Get(int32_t(s));
    EXPECT_EQ(stack->m_capacity, 32);
    // Popping from 16 down to 0 proves that the values stored before the growth were carried over
    // in order.
    for (int i = 16; i >= 0; --i)
        EXPECT_EQ(Ds("ds_stack_pop", {s}).real, double(i));
}

TEST_F(DsContainers, StackTextRoundTripAndForeignTexts)
{
    const double a = Ds("ds_stack_create").real, b = Ds("ds_stack_create").real;
    Ds("ds_stack_push", {a, 1.0, "a"});
    const std::string text = Ds("ds_stack_write", {a}).text;
    // Numbers are written as hexadecimal bytes, lowest byte first: 67000000 is 103 and 02000000 is
    // the count of two values.
    EXPECT_EQ(text.substr(0, 16), "6700000002000000");
    Ds("ds_stack_read", {b, text.c_str()});
    // The string was pushed last and comes off first, so reading the text keeps the order as well
    // as the values.
    EXPECT_EQ(Ds("ds_stack_pop", {b}).text, "a");
    EXPECT_EQ(Ds("ds_stack_pop", {b}).real, 1.0);

    // A queue's text is ignored: the stack keeps what it held.
    const double q = Ds("ds_queue_create").real;
    Ds("ds_queue_enqueue", {q, 5.0});
    Ds("ds_stack_push", {b, 9.0});
    // The queue's text opens with 203 where a stack's opens with 103, and that leading number is
    // what differs at the very start of the two texts.
    Ds("ds_stack_read", {b, Ds("ds_queue_write", {q}).text.c_str()});
    EXPECT_EQ(Ds("ds_stack_size", {b}).real, 1.0);
    EXPECT_EQ(Ds("ds_stack_top", {b}).real, 9.0);
}

TEST_F(DsContainers, QueueMovesItsValuesToTheFrontOnce)
{
    const double q = Ds("ds_queue_create").real;
    for (int i = 1; i <= 40; ++i)
        Ds("ds_queue_enqueue", {q, double(i)});
    // The pointer is taken once and its fields are read again after each step, to watch the slots
    // move, which the built-ins do not show.
    const CDS_Queue* queue = g_DsQueues.Get(int32_t(q));
    for (int i = 1; i <= 20; ++i)
        EXPECT_EQ(Ds("ds_queue_dequeue", {q}).real, double(i));
    // Twenty dequeues only advanced m_start. The values 21 to 40 still sit in slots 20 to 39, and
    // m_end is one past the last of them.
    EXPECT_EQ(queue->m_start, 20);
    EXPECT_EQ(queue->m_end, 40);
    // This dequeue still answers 21 and then closes the gap: the 40 - 21 = 19 values left move to
    // slot 0, so m_start becomes 0 and m_end 19.
    EXPECT_EQ(Ds("ds_queue_dequeue", {q}).real, 21.0);
    EXPECT_EQ(queue->m_start, 0);
    EXPECT_EQ(queue->m_end, 19);
    // Both ends are checked after the move, since a wrong offset or length would show at one of
    // them.
    EXPECT_EQ(Ds("ds_queue_head", {q}).real, 22.0);
    EXPECT_EQ(Ds("ds_queue_tail", {q}).real, 40.0);
}

TEST_F(DsContainers, QueueTextHoldsItsDequeuedSlots)
{
    const double q = Ds("ds_queue_create").real, r = Ds("ds_queue_create").real;
    Ds("ds_queue_enqueue", {q, 1.0, 2.0});
    // Leaves a gap at the front, so that the text has a start other than 0 to carry.
    Ds("ds_queue_dequeue", {q});
    const std::string text = Ds("ds_queue_write", {q}).text;
    // 203, end 2, start 1, capacity 16, then 16 values of 12 bytes each.
    EXPECT_EQ(text.substr(0, 32), "CB000000020000000100000010000000");
    // The header is four numbers of 4 bytes. With 16 slots of 12 bytes that makes 208 bytes, and
    // two hexadecimal digits a byte make 416 characters.
    EXPECT_EQ(text.size(), size_t(2 * (16 + 16 * 12)));
    // The first slot follows the 32 header digits. It still holds the dequeued 1: kind 0 in 4
    // bytes, then the double 3FF0000000000000 with its lowest byte first.
    EXPECT_EQ(text.substr(32, 24), "00000000000000000000F03F");
    Ds("ds_queue_read", {r, text.c_str()});
    // The start index is restored with the slots, so the reader begins at 2 and the old 1 does not
    // come back.
    EXPECT_EQ(Ds("ds_queue_head", {r}).real, 2.0);
    EXPECT_EQ(Ds("ds_queue_size", {r}).real, 1.0);
    // A stack's text leaves the queue unchanged.
    const double s = Ds("ds_stack_create").real;
    Ds("ds_queue_read", {r, Ds("ds_stack_write", {s}).text.c_str()});
    EXPECT_EQ(Ds("ds_queue_head", {r}).real, 2.0);
    Ds("ds_queue_clear", {r});
    EXPECT_EQ(Ds("ds_queue_size", {r}).real, 0.0);
    EXPECT_EQ(Ds("ds_queue_dequeue", {r}).kind, uint32_t(VALUE_UNDEFINED));
    // A cleared queue stays usable under the same id, and its next value becomes the head.
    Ds("ds_queue_enqueue", {r, 7.0});
    EXPECT_EQ(Ds("ds_queue_head", {r}).real, 7.0);
}

TEST_F(DsContainers, PriorityTiesPrecisionAndDuplicates)
{
    const double p = Ds("ds_priority_create").real;
    Ds("ds_priority_add", {p, "a", 5.0});
    Ds("ds_priority_add", {p, "b", 1.0});
    Ds("ds_priority_add", {p, "c", 1.0});
    // b and c share the lowest priority, and the one added first wins. Find and delete must pick
    // the same entry, so b is found and removed before c is seen.
    EXPECT_EQ(Ds("ds_priority_find_min", {p}).text, "b");
    EXPECT_EQ(Ds("ds_priority_delete_min", {p}).text, "b");
    EXPECT_EQ(Ds("ds_priority_find_min", {p}).text, "c");

    const double t = Ds("ds_priority_create").real;
    Ds("ds_priority_add", {t, "x", 2.0});
    Ds("ds_priority_add", {t, "y", 2.0});
    // With every priority equal, the earliest entry is both the maximum and the minimum.
    EXPECT_EQ(Ds("ds_priority_find_max", {t}).text, "x");
    EXPECT_EQ(Ds("ds_priority_find_min", {t}).text, "x");

    const double e = Ds("ds_priority_create").real;
    Ds("ds_priority_add", {e, "first", 1.0});
    // The two priorities differ by 1e-09, less than the precision of 1e-08 the fixture restores,
    // so they count as a tie and the first entry wins both searches.
    Ds("ds_priority_add", {e, "second", 1.000000001});
    EXPECT_EQ(Ds("ds_priority_find_min", {e}).text, "first");
    EXPECT_EQ(Ds("ds_priority_find_max", {e}).text, "first");

    const double d = Ds("ds_priority_create").real;
    Ds("ds_priority_add", {d, 7.0, 1.0});
    Ds("ds_priority_add", {d, 7.0, 2.0});
    // The value 7 is held twice. Only the first entry takes the new priority 9, the second keeps
    // 2, and find_priority also answers from the first.
    Ds("ds_priority_change_priority", {d, 7.0, 9.0});
    const CDS_Priority* pq = g_DsPriorities.Get(int32_t(d));
    EXPECT_EQ(pq->m_priorities[0].val, 9.0);
    EXPECT_EQ(pq->m_priorities[1].val, 2.0);
    EXPECT_EQ(Ds("ds_priority_find_priority", {d, 7.0}).real, 9.0);

    const double one = Ds("ds_priority_create").real;
    Ds("ds_priority_add", {one, "only", 3.0});
    // Removing the only entry must leave an empty queue that accepts new entries, which the add
    // after it proves.
    EXPECT_EQ(Ds("ds_priority_delete_max", {one}).text, "only");
    EXPECT_EQ(Ds("ds_priority_empty", {one}).real, 1.0);
    Ds("ds_priority_add", {one, "again", 3.0});
    EXPECT_EQ(Ds("ds_priority_find_max", {one}).text, "again");
}

TEST_F(DsContainers, PriorityText)
{
    const double p = Ds("ds_priority_create").real, r = Ds("ds_priority_create").real;
    Ds("ds_priority_add", {p, "a", 5.0});
    // A priority may be a string as well as a number, so the text has to carry a kind for
    // priorities too.
    Ds("ds_priority_add", {p, 7.0, "p"});
    // All priorities are written first and then all values, both in the order of adding. In the
    // text, 1440 ends the double 5 and 1C40 the double 7, while a string is kind 1, its length 1
    // and its single byte, 70 for "p".
    const std::string text = Ds("ds_priority_write", {p}).text;
    // 503, 2, priority 5 (real), priority "p", value "a", value 7.
    EXPECT_EQ(text, "F701000002000000"
                    "000000000000000000001440"
                    "010000000100000070"
                    "010000000100000061"
                    "000000000000000000001C40");
    Ds("ds_priority_read", {r, text.c_str()});
    const CDS_Priority* pq = g_DsPriorities.Get(int32_t(r));
    // Stops the test here on a wrong count, because the lines below index both arrays. Entry i of
    // m_values belongs to entry i of m_priorities.
    ASSERT_EQ(pq->m_count, 2);
    EXPECT_STREQ(pq->m_values[0].pRefString->Get(), "a");
    EXPECT_EQ(pq->m_priorities[0].val, 5.0);
    EXPECT_EQ(pq->m_values[1].val, 7.0);
    EXPECT_STREQ(pq->m_priorities[1].pRefString->Get(), "p");
}

TEST_F(DsContainers, CopiesAreIndependentOfTheirSource)
{
    // The built-ins of one kind, so that a single loop can hold all three to the same copy rules.
    struct Row
    {
        const char* create;
        const char* put;
        const char* copy;
        const char* size;
    };
    const Row rows[] = {
        {"ds_stack_create", "ds_stack_push", "ds_stack_copy", "ds_stack_size"},
        {"ds_queue_create", "ds_queue_enqueue", "ds_queue_copy", "ds_queue_size"},
        {"ds_priority_create", "ds_priority_add", "ds_priority_copy", "ds_priority_size"},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.create);
        const double a = Ds(r.create).real, b = Ds(r.create).real;
        // The same arguments mean two values to a stack or queue but one value with priority 1 to
        // a priority queue. The sizes are therefore 2, 2 and 1, and the checks compare sizes with
        // each other instead of with a fixed number.
        Ds(r.put, {b, "shared", 1.0});
        Ds(r.copy, {a, b});
        Ds(r.copy, {a, a}); // onto itself: nothing changes
        const double copied = Ds(r.size, {a}).real;
        EXPECT_GE(copied, 1.0);
        EXPECT_EQ(copied, Ds(r.size, {b}).real);
        // Adding to the source afterwards must not show in the copy: a stays at its size while b
        // grows.
        Ds(r.put, {b, 2.0, 3.0});
        EXPECT_EQ(Ds(r.size, {a}).real, copied);
        EXPECT_GT(Ds(r.size, {b}).real, copied);
    }
    // The string is shared by reference counting.
    const double a = Ds("ds_stack_create").real, b = Ds("ds_stack_create").real;
    Ds("ds_stack_push", {b, "text"});
    Ds("ds_stack_copy", {a, b});
    // Copying a container does not duplicate the characters: both stacks point at the same string
    // object. The count of 2 is one reference for each stack, so the argument used for the push
    // has already let go of its own.
    EXPECT_EQ(g_DsStacks.Get(int32_t(a))->Top()->pRefString, g_DsStacks.Get(int32_t(b))->Top()->pRefString);
    EXPECT_EQ(g_DsStacks.Get(int32_t(a))->Top()->pRefString->m_refCount, 2);
}

// ---- Grid ----

double Cell(double g, int x, int y)
{
    // Looks at the number alone. Where a cell's kind or text matters, the tests call ds_grid_get
    // themselves.
    return Ds("ds_grid_get", {g, double(x), double(y)}).real;
}

TEST_F(DsContainers, GridStorageResizeAndBounds)
{
    const double g = Ds("ds_grid_create", {3.0, 2.0}).real;
    const CDS_Grid* grid = g_DsGrids.Get(int32_t(g));
    // A new grid of 3 x 2 has six cells, and each must be a real from the start, not undefined.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(grid->m_cells[i].kind, uint32_t(VALUE_REAL));
    Ds("ds_grid_set", {g, 2.0, 1.0, 42.0});
    // Cells are stored row by row, so (2, 1) in a grid of width 3 is index 1 * 3 + 2 = 5.
    EXPECT_EQ(grid->m_cells[5].val, 42.0);
    EXPECT_EQ(Cell(g, 2, 1), 42.0);

    CaptureConsole console;
    // Column 3 is the first one past a width of 3. The write is dropped and logged, and the read
    // after it is logged too and answers undefined.
    Ds("ds_grid_set", {g, 3.0, 0.0, 1.0});
    const Result bad = Ds("ds_grid_get", {g, -1.0, 0.0});
    EXPECT_EQ(bad.kind, uint32_t(VALUE_UNDEFINED));
    const std::string id = std::to_string(int(g));
    EXPECT_EQ(console.text, "Grid " + id + ", index out of bounds writing [3,0] - size is [3,2]\n" + "Grid " + id +
                                ", index out of bounds reading [-1,0] - size is [3,2]\n");

    // Resize 3 x 2 of strings to 2 x 3: columns 0-1 of rows 0-1 kept, row 2 zeros.
    const double s = Ds("ds_grid_create", {3.0, 2.0}).real;
    // Filling with strings makes the resize move reference-counted values, not just plain numbers.
    Ds("ds_grid_clear", {s, "txt"});
    Ds("ds_grid_resize", {s, 2.0, 3.0});
    EXPECT_EQ(Ds("ds_grid_width", {s}).real, 2.0);
    EXPECT_EQ(Ds("ds_grid_height", {s}).real, 3.0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(Ds("ds_grid_get", {s, double(x), double(y)}).text, "txt");
    EXPECT_EQ(Ds("ds_grid_get", {s, 0.0, 2.0}).kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(Ds("ds_grid_get", {s, 1.0, 2.0}).real, 0.0);
}

TEST_F(DsContainers, GridDiskIsAPlusShape)
{
    const double g = Ds("ds_grid_create", {3.0, 3.0}).real;
    // Radius 1 around (1, 1) takes the cells at distance 0 or 1. The corners lie about 1.41 away
    // and stay 0, so five cells hold 7 and their sum is 35.
    Ds("ds_grid_set_disk", {g, 1.0, 1.0, 1.0, 7.0});
    const char* expected[3] = {"070", "777", "070"};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(Cell(g, x, y), expected[y][x] == '7' ? 7.0 : 0.0) << x << "," << y;
    EXPECT_EQ(Ds("ds_grid_get_disk_sum", {g, 1.0, 1.0, 1.0}).real, 35.0);
    // The first match is (0, 1): column 0 has a 7 only in its middle row.
    EXPECT_EQ(Ds("ds_grid_value_disk_x", {g, 1.0, 1.0, 1.0, 7.0}).real, 0.0);
    EXPECT_EQ(Ds("ds_grid_value_disk_y", {g, 1.0, 1.0, 1.0, 7.0}).real, 1.0);
    // NaN, infinite and huge centres and radii touch nothing they should not.
    const double nan = NAN, inf = INFINITY;
    Ds("ds_grid_set_disk", {g, nan, 1.0, 1.0, 9.0});
    Ds("ds_grid_set_disk", {g, 1.0, 1.0, nan, 9.0});
    // The sum is still 35, so neither a NaN centre nor a NaN radius wrote a 9 anywhere.
    EXPECT_EQ(Ds("ds_grid_get_disk_sum", {g, 1.0, 1.0, 1.0}).real, 35.0);
    Ds("ds_grid_set_disk", {g, 1e300, -1e300, inf, 1.0});
    Ds("ds_grid_set_disk", {g, 1.0, 1.0, inf, 1.0});
    // An infinite radius reaches every cell and is clipped to the grid, so nine cells of 1 add up
    // to 9.
    EXPECT_EQ(Ds("ds_grid_get_sum", {g, 0.0, 0.0, 2.0, 2.0}).real, 9.0);
}

TEST_F(DsContainers, GridAddAndMultiplyRules)
{
    const double g = Ds("ds_grid_create", {2.0, 1.0}).real;
    // Start and value are what the cell holds and what is applied to it. The expected Arg gives
    // the kind as well as the content of the result.
    struct Row
    {
        const char* what;
        const char* op;
        Arg start, value;
        Arg expected;
    };
    // Adding combines only two numbers or two strings, and a mixed pair is replaced by the new
    // value. Multiplying works on two numbers alone: the string "3" is not converted, so the 2
    // stays.
    const Row rows[] = {
        {"strings join", "ds_grid_add", "ab", "cd", "abcd"},
        {"a number onto a string sets", "ds_grid_add", "ab", 5.0, 5.0},
        {"a string onto a number sets", "ds_grid_add", 5.0, "x", "x"},
        {"numbers add", "ds_grid_add", 2.0, 3.0, 5.0},
        {"multiply a string changes nothing", "ds_grid_multiply", "ab", 3.0, "ab"},
        {"multiply by a string changes nothing", "ds_grid_multiply", 2.0, "3", 2.0},
        {"numbers multiply", "ds_grid_multiply", 2.0, 3.0, 6.0},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        // Each row overwrites the cell first, so the rows don't depend on one another or on their
        // order.
        Ds("ds_grid_set", {g, 0.0, 0.0, r.start});
        Ds(r.op, {g, 0.0, 0.0, r.value});
        const Result got = Ds("ds_grid_get", {g, 0.0, 0.0});
        // Stops on a wrong kind, because the branch below reads the expected value by the kind it
        // got. Taking a number's bits for a string pointer would crash. The mask keeps only the
        // kind bits of the Arg.
        ASSERT_EQ(got.kind, r.expected.value.kind & KIND_MASK);
        if (got.kind == VALUE_STRING)
            EXPECT_EQ(got.text, r.expected.value.pRefString->Get());
        else
            EXPECT_EQ(got.real, r.expected.value.val);
    }
    // A struct onto a number sets it; adding a number onto the struct sets again.
    Arg structArg = Arg::Of(VALUE_OBJECT, 0);
    // The Arg is made with its kind first and given the struct here, so both must be in place
    // before it is passed on.
    structArg.value.pObj = gckit::NewStruct();
    Ds("ds_grid_set", {g, 1.0, 0.0, 4.0});
    Ds("ds_grid_add", {g, 1.0, 0.0, structArg});
    EXPECT_EQ(Ds("ds_grid_get", {g, 1.0, 0.0}).kind, uint32_t(VALUE_OBJECT));
    Ds("ds_grid_add", {g, 1.0, 0.0, 3.0});
    EXPECT_EQ(Cell(g, 1, 0), 3.0);
    // Out of bounds: logged, nothing changed.
    CaptureConsole console;
    Ds("ds_grid_add", {g, 5.0, 0.0, 1.0});
    // Only part of the message is searched for, which leaves out the grid's id and size.
    EXPECT_NE(console.text.find("index out of bounds writing [5,0]"), std::string::npos);
}

TEST_F(DsContainers, GridRegionsAndGridRegions)
{
    const double g = Ds("ds_grid_create", {3.0, 3.0}).real;
    // The corners come in reverse order, from (2, 2) to (0, 0), and still mean the whole grid:
    // nine cells each gain 1.
    Ds("ds_grid_add_region", {g, 2.0, 2.0, 0.0, 0.0, 1.0});
    EXPECT_EQ(Ds("ds_grid_get_sum", {g, 0.0, 0.0, 2.0, 2.0}).real, 9.0);
    Ds("ds_grid_multiply_region", {g, 0.0, 0.0, 99.0, 0.0, 4.0}); // clipped silently
    // Row 0 now holds three cells of 1 * 4, so its sum is 12. The corners are reversed here as
    // well.
    EXPECT_EQ(Ds("ds_grid_get_sum", {g, 2.0, 0.0, 0.0, 0.0}).real, 12.0);

    // Onto itself, every column one place right with the contents it had before.
    const double r = Ds("ds_grid_create", {4.0, 2.0}).real;
    // Each cell holds 10 * x + y, so a value names the column and row it came from.
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 2; ++y)
            Ds("ds_grid_set", {r, double(x), double(y), double(10 * x + y)});
    // Source columns 0 to 2 land on columns 1 to 3 of the same grid. A plain copy from left to
    // right would read cells it had just overwritten and spread column 0 across the grid.
    Ds("ds_grid_set_grid_region", {r, r, 0.0, 0.0, 2.0, 1.0, 1.0, 0.0});
    const double expected[4][2] = {{0, 1}, {0, 1}, {10, 11}, {20, 21}};
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 2; ++y)
            EXPECT_EQ(Cell(r, x, y), expected[x][y]) << x << "," << y;
    // A negative destination skips the source cells that would land outside.
    const double d = Ds("ds_grid_create", {2.0, 2.0}).real;
    Ds("ds_grid_add_grid_region", {d, r, 0.0, 0.0, 3.0, 1.0, -2.0, 0.0});
    // With an offset of -2, source columns 2 and 3 land on columns 0 and 1. The target held zeros,
    // so adding gives r's own values: 10 from (2, 0) and 21 from (3, 1).
    EXPECT_EQ(Cell(d, 0, 0), 10.0);
    EXPECT_EQ(Cell(d, 1, 1), 21.0);
    EXPECT_EQ(ErrorOf("ds_grid_set_grid_region", {d, 77.0, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0}),
              "Data structure with index does not exist.");
}

TEST_F(DsContainers, GridStatisticsAndSearches)
{
    const double g = Ds("ds_grid_create", {4.0, 1.0}).real;
    Ds("ds_grid_set", {g, 0.0, 0.0, 1.0});
    Ds("ds_grid_set", {g, 1.0, 0.0, 2.0});
    Ds("ds_grid_set", {g, 2.0, 0.0, "x"});
    Ds("ds_grid_set", {g, 3.0, 0.0, 3.0});
    // The mean leaves the string out of both the total and the count: (1 + 2 + 3) / 3 = 2.
    EXPECT_EQ(Ds("ds_grid_get_mean", {g, 0.0, 0.0, 3.0, 0.0}).real, 2.0);
    // The sum does not skip the string as the mean does. It raises an error that names the type.
    EXPECT_NE(ErrorOf("ds_grid_get_sum", {g, 0.0, 0.0, 3.0, 0.0}).find("incorrect type (string)"), std::string::npos);
    {
        CaptureConsole console;
        // A text that is no number orders after any real, and a real after it: 3 wins.
        EXPECT_EQ(Ds("ds_grid_get_max", {g, 0.0, 0.0, 3.0, 0.0}).real, 3.0);
        EXPECT_EQ(console.text,
                  "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n");
        console.text.clear();
        // Columns 0 and 1 hold only numbers, so no warning is expected. The warning depends on the
        // cells searched, not on the whole grid.
        EXPECT_EQ(Ds("ds_grid_get_min", {g, 0.0, 0.0, 1.0, 0.0}).real, 1.0);
        EXPECT_EQ(console.text, "");
        // The centre 1.5 with radius 1 takes in columns 1 and 2, each 0.5 away, and leaves out 0
        // and 3 at 1.5. That is the 2 and the "x", hence a mix.
        Ds("ds_grid_get_disk_min", {g, 1.5, 0.0, 1.0});
        EXPECT_EQ(console.text,
                  "Warning:: ds_grid_get_disk_min called on grid with mix of strings and numerical values\n");
    }
    const double m = Ds("ds_grid_create", {3.0, 1.0}).real;
    Ds("ds_grid_set", {m, 0.0, 0.0, 1.0});
    Ds("ds_grid_set", {m, 1.0, 0.0, 3.0});
    Ds("ds_grid_set", {m, 2.0, 0.0, 2.0});
    EXPECT_EQ(Ds("ds_grid_get_max", {m, 0.0, 0.0, 2.0, 0.0}).real, 3.0);
    // A region wholly outside the grid has no cells to compare, so the answer is undefined and not
    // a number.
    EXPECT_EQ(Ds("ds_grid_get_max", {m, 10.0, 10.0, 20.0, 20.0}).kind, uint32_t(VALUE_UNDEFINED));

    // value_x searches columns first: (1, 1) before (2, 0).
    const double v = Ds("ds_grid_create", {3.0, 2.0}).real;
    Ds("ds_grid_set", {v, 2.0, 0.0, 5.0});
    Ds("ds_grid_set", {v, 1.0, 1.0, 5.0});
    // Both answers must describe the same cell, (1, 1). A search that went row by row would meet
    // (2, 0) first and answer 2 and 0.
    EXPECT_EQ(Ds("ds_grid_value_x", {v, 0.0, 0.0, 2.0, 1.0, 5.0}).real, 1.0);
    EXPECT_EQ(Ds("ds_grid_value_y", {v, 0.0, 0.0, 2.0, 1.0, 5.0}).real, 1.0);
    EXPECT_EQ(Ds("ds_grid_value_exists", {v, 0.0, 0.0, 2.0, 1.0, 6.0}).real, 0.0);
    // A missing value gives -1, which cannot be mistaken for a column.
    EXPECT_EQ(Ds("ds_grid_value_x", {v, 0.0, 0.0, 2.0, 1.0, 6.0}).real, -1.0);
}

TEST_F(DsContainers, GridSortMovesWholeRows)
{
    const double g = Ds("ds_grid_create", {2.0, 3.0}).real;
    const double keys[3] = {3, 1, 2};
    for (int y = 0; y < 3; ++y)
    {
        Ds("ds_grid_set", {g, 0.0, double(y), keys[y]});
        // The temporary string lives until the end of this full call, so its c_str pointer stays
        // valid while the cell is being set.
        Ds("ds_grid_set", {g, 1.0, double(y), std::string(1, char('a' + y)).c_str()});
    }
    // Sorts on column 0, ascending. The keys 3, 1, 2 carry a, b, c, so the rows end as 1 b, 2 c, 3
    // a, and the letters show whether the other column moved along.
    Ds("ds_grid_sort", {g, 0.0, 1.0});
    const char* names[3] = {"b", "c", "a"};
    for (int y = 0; y < 3; ++y)
    {
        EXPECT_EQ(Cell(g, 0, y), double(y + 1));
        EXPECT_EQ(Ds("ds_grid_get", {g, 1.0, double(y)}).text, names[y]);
    }
    // A last argument of 0 sorts in descending order, which brings 3 to the top.
    Ds("ds_grid_sort", {g, 0.0, 0.0});
    EXPECT_EQ(Cell(g, 0, 0), 3.0);
    Ds("ds_grid_sort", {g, 2.0, 1.0}); // column = width: nothing
    EXPECT_EQ(Cell(g, 0, 0), 3.0);
}

TEST_F(DsContainers, GridTextsAndCopies)
{
    const double g = Ds("ds_grid_create", {1.0, 1.0}).real;
    Ds("ds_grid_set", {g, 0.0, 0.0, 1.0});
    // 5B020000 is 603 with its lowest byte first, followed by width 1, height 1 and one 12-byte
    // value: kind 0 and the double 1.
    EXPECT_EQ(Ds("ds_grid_write", {g}).text, "5B020000010000000100000000000000000000000000F03F");

    // 601: values in layout 2 (a string is a length and its bytes, as in layout 0).
    const double r = Ds("ds_grid_create", {5.0, 5.0}).real;
    // After 601 come width 2 and height 1, then kind 1, length 2 and the bytes 68 69 for "hi",
    // then kind 0 and the double 2. The reading grid was 5 x 5 and takes its size from the text.
    Ds("ds_grid_read", {r, "59020000020000000100000001000000020000006869000000000000000000000040"});
    EXPECT_EQ(Ds("ds_grid_width", {r}).real, 2.0);
    EXPECT_EQ(Ds("ds_grid_get", {r, 0.0, 0.0}).text, "hi");
    EXPECT_EQ(Cell(r, 1, 0), 2.0);
    // Another format leaves the grid as it was.
    Ds("ds_grid_read", {r, "67000000"});
    EXPECT_EQ(Ds("ds_grid_width", {r}).real, 2.0);

    // Copy onto itself changes nothing; a copy is independent of its source.
    Ds("ds_grid_copy", {r, r});
    EXPECT_EQ(Ds("ds_grid_get", {r, 0.0, 0.0}).text, "hi");
    Ds("ds_grid_copy", {g, r});
    Ds("ds_grid_set", {r, 1.0, 0.0, 9.0});
    // The copy also took over the 2 x 1 size, since g had no column 1 before. It keeps the 2
    // although the source cell is now 9.
    EXPECT_EQ(Cell(g, 1, 0), 2.0);
    EXPECT_EQ(ErrorOf("ds_grid_copy", {g, 44.0}), "Data structure with index does not exist.");
}

TEST_F(DsContainers, GridSizesThatDoNotFitAreRefused)
{
    CaptureConsole console;
    // 65536 * 65536 is 2^32 cells, a product that would wrap to 0 in 32 bits. The grid still gets
    // an id but has no cells, and the refusal is logged.
    const double g = Ds("ds_grid_create", {65536.0, 65536.0}).real;
    EXPECT_EQ(g_DsGrids.Get(int32_t(g))->m_cells, nullptr);
    EXPECT_FALSE(console.text.empty());
    // The id is valid while m_cells is null, so set and get must cope with a grid that has no
    // storage.
    Ds("ds_grid_set", {g, 0.0, 0.0, 1.0});
    EXPECT_EQ(Ds("ds_grid_get", {g, 0.0, 0.0}).kind, uint32_t(VALUE_UNDEFINED));
    const double h = Ds("ds_grid_create", {2.0, 2.0}).real;
    // A resize that is refused does not keep the old 2 x 2 cells: the grid is left without
    // storage, and shuffling or summing it afterwards must do nothing and give 0.
    Ds("ds_grid_resize", {h, 100000.0, 100000.0});
    EXPECT_EQ(g_DsGrids.Get(int32_t(h))->m_cells, nullptr);
    Ds("ds_grid_shuffle", {h});
    EXPECT_EQ(Ds("ds_grid_get_sum", {h, 0.0, 0.0, 9.0, 9.0}).real, 0.0);
}

TEST_F(DsContainers, CheckedAndPlainFormsSwap)
{
    const double g = Ds("ds_grid_create", {2.0, 2.0}).real;
    CaptureConsole console;
    // The switch is global and applies to the grid built-ins called from here on. The grid made
    // before it stays in use, so both forms must work on the same storage.
    DS_SetGridBoundsChecking(false);
    // Plain: no logs, no reports, and nothing outside a live grid is touched.
    EXPECT_EQ(ErrorOf("ds_grid_set", {99.0, 0.0, 0.0, 1.0}), "<no error>");
    EXPECT_EQ(ErrorOf("ds_grid_get", {99.0, 0.0, 0.0}), "<no error>");
    Ds("ds_grid_set", {g, 5.0, -7.0, 1.0});
    // Without the checks a read outside the grid still answers undefined. Only the log line is
    // gone, as the empty console text below confirms.
    EXPECT_EQ(Ds("ds_grid_get", {g, 1e9, 0.0}).kind, uint32_t(VALUE_UNDEFINED));
    Ds("ds_grid_set", {g, 1.0, 1.0, 8.0});
    EXPECT_EQ(Cell(g, 1, 1), 8.0);
    EXPECT_EQ(console.text, "");
    DS_SetGridBoundsChecking(true);
    // The same calls as before the switch back, now expected to raise and to log again, so the
    // change works in both directions.
    EXPECT_EQ(ErrorOf("ds_grid_get", {99.0, 0.0, 0.0}), "Data structure with index does not exist.");
    Ds("ds_grid_set", {g, 5.0, 0.0, 1.0});
    EXPECT_NE(console.text.find("writing [5,0]"), std::string::npos);
}

TEST_F(DsContainers, ManagedValuesLiveWhileAContainerHoldsThem)
{
    // An array held only by each kind survives a full collection and is freed after its container.
    for (const char* kind : {"stack", "queue", "priority", "grid"})
    {
        SCOPED_TRACE(kind);
        double id;
        RValue array;
        SetUndefined(&array);
        // The array's first reference belongs to the local RValue. The pointer is kept aside to
        // ask the collector about it later.
        RefDynamicArrayOfRValue* a = SetNewArrayValue(&array);
        a->Resize(1);
        Arg value = Arg::Of(VALUE_ARRAY, 0);
        value.value.pArray = a;
        // The Arg was given the pointer directly, so it needs a reference of its own. Without it,
        // the Arg and the local RValue would both release the same one.
        Array_IncRef(a);
        const std::string k = kind;
        if (k == "stack")
        {
            id = Ds("ds_stack_create").real;
            Ds("ds_stack_push", {id, value});
        }
        else if (k == "queue")
        {
            id = Ds("ds_queue_create").real;
            Ds("ds_queue_enqueue", {id, value});
        }
        else if (k == "priority")
        {
            id = Ds("ds_priority_create").real;
            // The array goes in as the priority, not the value, so this covers the priorities
            // being kept alive too.
            Ds("ds_priority_add", {id, 1.0, value});
        }
        else
        {
            id = Ds("ds_grid_create", {1.0, 1.0}).real;
            Ds("ds_grid_set", {id, 0.0, 0.0, value});
        }
        // Both local references are dropped before collecting, here and by overwriting the Arg.
        // Otherwise the array would survive because of them, and the container's hold would not be
        // put to the test.
        FreeValue(&array);
        value = Arg(0.0);
        gckit::FullCollect();
        EXPECT_TRUE(gckit::IsRegistered(a));
        Ds(("ds_" + k + "_destroy").c_str(), {id});
        gckit::FullCollect();
        // Once the container is gone nothing holds the array, so a collection frees it. From here
        // the pointer serves only as an address to look up and must not be followed.
        EXPECT_FALSE(gckit::IsRegistered(a));
    }
}
} // namespace
