// The data-structure containers: comparison, byte forms, id tables, ds_map, ds_list, nesting
// marks and the collector proxy, through the registered built-ins where scripts reach them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../Code/Code_GCTestKit.h"
#include "../Function/Function_TestKit.h"
#include "Files/Base/Common.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Stream.h"

namespace
{
using fnkit::Arg;
using fnkit::Result;

TRoutine Fn(const char* name)
{
    // The registration function goes along with the name, so a test can ask for a built-in without
    // registering the family first.
    return fnkit::Registered(name, DS_RegisterBuiltins);
}

Result Ds(const char* name, std::vector<Arg> args = {})
{
    return fnkit::Call(Fn(name), std::move(args));
}

// Runs a call that is expected to fail and gives back its message; a call that raises nothing
// gives the text <no error>, which the table test relies on.
std::string ErrorOf(const char* name, std::vector<Arg> args)
{
    return fnkit::ErrorOf(Fn(name), std::move(args));
}

// The number goes into the real field whatever the kind is. That suits reals and bools; for int32,
// int64 and struct values the callers overwrite the payload afterwards.
RValue V(uint32_t kind, double d = 0)
{
    RValue v;
    v.flags = 0;
    v.kind = kind;
    v.val = d;
    return v;
}
RValue I32(int32_t n)
{
    RValue v = V(VALUE_INT32);
    // The whole 64-bit payload is cleared before the low 32 bits are set, so no stray bits stay
    // beside the number.
    v.v64 = 0;
    v.v32 = n;
    return v;
}
RValue I64(int64_t n)
{
    RValue v = V(VALUE_INT64);
    v.v64 = n;
    return v;
}

// A console that keeps what is written to it.
class CaptureConsole : public tagIConsole
{
  public:
    // The console is in place from construction to destruction, so a capture declared in a block
    // takes only that block's output. Nested captures must end in reverse order, as each puts back
    // the one it found.
    CaptureConsole() : m_saved(g_ReleaseConsole) { g_ReleaseConsole = this; }
    ~CaptureConsole() override { g_ReleaseConsole = m_saved; }
    void Output(const char* format, ...) override
    {
        char buffer[1024];
        va_list args;
        va_start(args, format);
        // A message is cut at 1023 characters to fit the buffer; successive messages are joined in
        // text with nothing between them.
        vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        text += buffer;
    }
    std::string text;

  private:
    // Borrowed, not owned: it has to outlive this object.
    tagIConsole* m_saved;
};

// Every test runs with a collector of its own: script errors and arrays are collected objects.
class DsTest : public ::testing::Test
{
  protected:
    void SetUp() override { gckit::StartCollector(false); }
    void TearDown() override
    {
        // The containers are destroyed while the collector still runs, because they may hold
        // arrays and structs that it tracks.
        DS_DestroyAll();
        // The precision is shared by the whole process, so it goes back to the default before
        // another test compares reals.
        DS_SetPrecision(1e-08);
        gckit::StopCollector();
    }
};

// ---- Comparison ----

TEST_F(DsTest, CompareOneTableOverKindPairs)
{
    // These own the strings used in the table and stay in scope until the last case has run.
    Arg five("5"), abc("abc"), empty(""), x("x");
    RValue textless;
    SetUndefined(&textless);
    // A string value without any text, which is not the same as one holding the empty text; the
    // table has cases for both.
    SetStringValue(&textless, nullptr);
    int dummyA = 0, dummyB = 0;
    RValue structA = V(VALUE_OBJECT), structB = V(VALUE_OBJECT);
    // The structs are plain int addresses, not objects, so the comparison must go by the pointer
    // and never look behind it.
    structA.ptr = &dummyA;
    structB.ptr = &dummyB;
    const double inf = INFINITY, nan = NAN;
    struct Case
    {
        const char* what;
        RValue a, b;
        double precision;
        // 0 is equal, 1 means the first is greater, -1 the second; -2 is the separate answer for
        // undefined against a real.
        int32_t expected;
    };
    // 0.1 + 0.2 exceeds 0.3 by about 5.5e-17: equal at 1e-08, greater at 0. The int32 16777217
    // must equal the real 16777216 although they differ by 1, far above the precision; a
    // single-precision float cannot hold 16777217 and rounds it to 16777216. The int64 case keeps
    // the difference. Some pairs answer 1 in both directions, such as 5 and abc, or a textless
    // string and x, so the results are not an ordering that a sort may rely on.
    const Case cases[] = {
        {"0.1 + 0.2 against 0.3", V(0, 0.1 + 0.2), V(0, 0.3), 1e-08, 0},
        {"0.1 + 0.2 against 0.3 at precision 0", V(0, 0.1 + 0.2), V(0, 0.3), 0, 1},
        {"int32 2^24 + 1 against real 2^24", I32((1 << 24) + 1), V(0, 16777216.0), 1e-08, 0},
        {"int64 2^24 + 1 against real 2^24", I64((1 << 24) + 1), V(0, 16777216.0), 1e-08, 1},
        {"real 5 against the text 5", V(0, 5), five.value, 1e-08, 0},
        {"real 5 against abc", V(0, 5), abc.value, 1e-08, 1},
        {"abc against real 5", abc.value, V(0, 5), 1e-08, 1},
        {"abc against x", abc.value, x.value, 1e-08, -1},
        {"textless against the empty text", textless, empty.value, 1e-08, 0},
        {"textless against x", textless, x.value, 1e-08, 1},
        {"x against textless", x.value, textless, 1e-08, 1},
        {"int32 5 against the text 5", I32(5), five.value, 1e-08, 0},
        {"the text 5 against int64 6", five.value, I64(6), 1e-08, -1},
        {"undefined against a real", V(VALUE_UNDEFINED), V(0, 1), 1e-08, -2},
        {"undefined against undefined", V(VALUE_UNDEFINED), V(VALUE_UNDEFINED), 1e-08, 0},
        {"a real against a struct", V(0, 1), structA, 1e-08, -1},
        {"a struct against a real", structA, V(0, 1), 1e-08, 1},
        {"the same struct", structA, structA, 1e-08, 0},
        {"+inf against +inf", V(0, inf), V(0, inf), 1e-08, 0},
        {"+inf against -inf", V(0, inf), V(0, -inf), 1e-08, 1},
        {"NaN against 7 at precision 0", V(0, nan), V(0, 7), 0, 0},
        {"NaN against 7 at the default precision", V(0, nan), V(0, 7), 1e-08, 1},
        {"bool true against int32 1", V(VALUE_BOOL, 1), I32(1), 1e-08, 0},
        {"int32 3 against int64 2", I32(3), I64(2), 1e-08, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, DS_CompareValues(&c.a, &c.b, c.precision));
    }
    // The order of two structs is by address, the greater first.
    const int32_t ab = DS_CompareValues(&structA, &structB, 0);
    // The struct at the lower address counts as the greater one. Where the two ints lie is up to
    // the compiler, so the expected sign is worked out from their addresses.
    EXPECT_EQ(ab, &dummyA < &dummyB ? 1 : -1);
    RValue unset = V(VALUE_UNSET);
    RValue one = V(0, 1);
    try
    {
        DS_CompareValues(&unset, &one, 0);
        // Reached only when the comparison returns; the exception normally skips it.
        ADD_FAILURE() << "no error";
    }
    catch (const ZVLCXException& e)
    {
        EXPECT_NE(std::string(e.Text()).find("Cannot compare unset variables"), std::string::npos);
    }
    FreeValue(&textless);
}

// ---- Byte forms ----

std::string Hex(CStream& s)
{
    // ToHex hands over a buffer that the caller must free. The text is copied first, and a null
    // result becomes an empty string.
    char* text = nullptr;
    s.ToHex(&text);
    std::string out = text != nullptr ? text : "";
    MEM_FREE(text);
    return out;
}

TEST_F(DsTest, ThreeRealsWrite44BytesAndAStructWritesItsKindOnly)
{
    {
        RValue array;
        SetUndefined(&array);
        RefDynamicArrayOfRValue* a = SetNewArrayValue(&array);
        a->Resize(3);
        for (int i = 0; i < 3; ++i)
            a->m_pArray[i] = V(0, i + 1);
        CStream s(0);
        // An array writes its kind and length, 8 bytes, then 4 bytes of kind and 8 of real for
        // each element: 8 + 3 * 12 = 44.
        WriteValue(&s, &array);
        EXPECT_EQ(s.GetPosition(), 44u);
        FreeValue(&array);

        RValue object = gckit::ObjectValue(gckit::NewStruct());
        CStream t(0);
        // Declared before the write so that both the write's and the read's complaints end up in
        // the same log.
        CaptureConsole log;
        WriteValue(&t, &object);
        // Just the four bytes of kind 6, with no payload behind them, so the value cannot be
        // restored from the stream.
        EXPECT_EQ(Hex(t), "06000000");
        EXPECT_NE(log.text.find("Attempting to WriteValue for unsupported type 6"), std::string::npos);
        // Reading starts at the current position, which the write left at the end.
        t.SetPosition(0);
        // Starting from a real shows that the read itself sets undefined and does not merely leave
        // the value alone.
        RValue back = V(0, 3);
        ReadValue(&back, &t, 0);
        EXPECT_EQ(back.kind, uint32_t(VALUE_UNDEFINED));
        EXPECT_NE(log.text.find("Attempting to ReadValue for unsupported type 6"), std::string::npos);
    }
}

// Fixtures written with python3's struct module.
constexpr const char kMap403[] =
    "930100000500000001000000010000004100000000000000000000F03F0000000000000000000000400700000007000000010000000100"
    "000073020000000200000000000000000000000000F03F010000000100000078010000000100000075050000000100000001000000690A"
    "0000000000000000010000";
constexpr const char kMap401[] = "910100000100000001000000040000006772696402000000020000000200000000000000000000000000F03F"
                                 "00000000000000000000004001000000010000000100000061";
// Holds both sides of the row rule: flat has a single row and comes back as a plain array of
// three, rows has two and comes back as arrays inside an array.
constexpr const char kMap402[] =
    "92010000020000000100000004000000666C617402000000010000000300000000000000000000000000F03F00000000000000000000"
    "00400000000000000000000008400100000004000000726F777302000000020000000100000000000000000000000000F03F02000000"
    "000000000000000000000040000000000000000000000840";
// The values here are in the older form, so this text reads properly only with the third argument
// of ds_list_read.
constexpr const char kList303Legacy[] =
    "2F01000002000000000000000000000000001440040000006669766501000000000000000000000003000000747874";
constexpr const char kList301[] = "2D010000020000000100000000000000000000000000000000001240";

// The value under a string key of a map, as a script reads it.
Result Find(double map, const char* key)
{
    return Ds("ds_map_find_value", {map, key});
}

// Element i of an array result.
const RValue& Element(const Result& r, int i)
{
    // The reference points into the result's array and is good only until that result is freed.
    return r.raw.pArray->m_pArray[i];
}

using DsLayouts = DsTest;

TEST_F(DsLayouts, MapFixturesOfEveryLayoutRead)
{
    const double m = Ds("ds_map_create").real;
    Ds("ds_map_read", {m, kMap403});
    // The same map serves all the layouts below; each read replaces what the one before it left.
    EXPECT_EQ(Ds("ds_map_size", {m}).real, 5);
    EXPECT_EQ(Find(m, "A").real, 1.0);
    // The kind survives the stream: an int32 stays an int32 and is not turned into a real.
    EXPECT_EQ(Ds("ds_map_find_value", {m, 2.0}).kind, uint32_t(VALUE_INT32));
    EXPECT_EQ(Ds("ds_map_find_value", {m, 2.0}).raw.v32, 7);
    EXPECT_EQ(Find(m, "u").kind, uint32_t(VALUE_UNDEFINED));
    // 2^40 does not fit in 32 bits, so this fails if the upper half of the int64 is lost.
    EXPECT_EQ(Find(m, "i").i64, int64_t(1) << 40);
    {
        Result s = Find(m, "s");
        ASSERT_EQ(s.kind, uint32_t(VALUE_ARRAY));
        // Kind and length are asserted before elements are touched, because a failed ASSERT leaves
        // the test and the lines below would follow a bad pointer.
        ASSERT_EQ(s.raw.pArray->m_length, 2);
        EXPECT_EQ(Element(s, 0).val, 1.0);
        EXPECT_STREQ(Element(s, 1).pRefString->Get(), "x");
        FreeValue(&s.raw);
    }
    // Written again it reads back the same text.
    Result written = Ds("ds_map_write", {m});
    const double copy = Ds("ds_map_create").real;
    Ds("ds_map_read", {copy, written.text.c_str()});
    // Comparing texts also checks the order of the entries, which a lookup of each key would not.
    EXPECT_EQ(Ds("ds_map_write", {copy}).text, written.text);

    Ds("ds_map_read", {m, kMap401});
    {
        Result grid = Find(m, "grid");
        ASSERT_EQ(grid.kind, uint32_t(VALUE_ARRAY));
        ASSERT_EQ(grid.raw.pArray->m_length, 2);
        EXPECT_EQ(Element(grid, 0).pArray->m_length, 2);
        EXPECT_EQ(Element(grid, 0).pArray->m_pArray[1].val, 2.0);
        EXPECT_STREQ(Element(grid, 1).pArray->m_pArray[0].pRefString->Get(), "a");
        FreeValue(&grid.raw);
    }
    Ds("ds_map_read", {m, kMap402});
    {
        Result flat = Find(m, "flat");
        ASSERT_EQ(flat.raw.pArray->m_length, 3); // row count 1: read flat
        EXPECT_EQ(Element(flat, 2).val, 3.0);
        Result rows = Find(m, "rows");
        ASSERT_EQ(rows.raw.pArray->m_length, 2);
        // With two rows each row becomes an array of its own, unlike the single row of flat above.
        EXPECT_EQ(Element(rows, 1).pArray->m_length, 2);
        EXPECT_EQ(Element(rows, 1).pArray->m_pArray[1].val, 3.0);
        FreeValue(&flat.raw);
        FreeValue(&rows.raw);
    }
    // The legacy text: flag 1 (string key), key field 41, value field 3FF0000000000000.
    Ds("ds_map_read", {m, "1:41:3FF0000000000000"});
    // The five or so keys of earlier reads are gone: a legacy text replaces the contents just as a
    // stream does.
    EXPECT_EQ(Ds("ds_map_size", {m}).real, 1);
    // A legacy real is written with its highest digit first, so 3FF0000000000000 is 1.0, while the
    // streams store the low byte first.
    EXPECT_EQ(Find(m, "A").real, 1.0);
    // More than 16 digits in a real field: the extra ones are ignored.
    Ds("ds_map_read", {m, "1:41:3FF0000000000000FFFFFFFF"});
    EXPECT_EQ(Find(m, "A").real, 1.0);
    // Empty and one-character texts leave the map empty.
    Ds("ds_map_read", {m, ""});
    EXPECT_EQ(Ds("ds_map_size", {m}).real, 0);
    // An entry is added first, so the size 0 after the next read proves that the read cleared the
    // map.
    Ds("ds_map_add", {m, "k", 1.0});
    Ds("ds_map_read", {m, "4"});
    EXPECT_EQ(Ds("ds_map_size", {m}).real, 0);
}

TEST_F(DsLayouts, ListFixturesAndLegacyValues)
{
    const double l = Ds("ds_list_create").real;
    // The 1.0 selects legacy values; without it the same bytes would be taken in the current form.
    Ds("ds_list_read", {l, kList303Legacy, 1.0});
    ASSERT_EQ(Ds("ds_list_size", {l}).real, 2);
    EXPECT_EQ(Ds("ds_list_find_value", {l, 0.0}).text, "five"); // legacy values keep their text
    EXPECT_EQ(Ds("ds_list_find_value", {l, 1.0}).text, "txt");
    // The list still holds two values from the read above; they are replaced, not added to.
    Ds("ds_list_read", {l, kList301});
    ASSERT_EQ(Ds("ds_list_size", {l}).real, 2);
    Result first = Ds("ds_list_find_value", {l, 0.0});
    EXPECT_EQ(first.kind, uint32_t(VALUE_STRING));
    EXPECT_EQ(first.text, "");
    EXPECT_EQ(Ds("ds_list_find_value", {l, 1.0}).real, 4.5);
    // Another format leaves the list as it was.
    Ds("ds_list_read", {l, kMap403});
    // The map's format number is not one that a list accepts, and it is checked before the old
    // values are dropped.
    EXPECT_EQ(Ds("ds_list_size", {l}).real, 2);
}

// ---- Tables ----

TEST_F(DsTest, TablesReuseTheLowestIdAndGrowByHalf)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Ds("ds_map_create").real, i);
    Ds("ds_map_destroy", {1.0});
    // The second argument of ds_exists names the type: 1 is a map and 2 a list, as the calls below
    // show.
    EXPECT_EQ(Ds("ds_exists", {1.0, 1.0}).real, 0.0);
    EXPECT_EQ(Ds("ds_map_create").real, 1.0);
    // Ids 0 to 2 are in use, and these 14 calls take 3 to 16. That makes 17 maps, one more than 16
    // slots would hold.
    for (int i = 3; i < 17; ++i)
        Ds("ds_map_create");
    EXPECT_EQ(g_DsMaps.capacity, 32);
    // The count covers ids handed out so far, 0 to 16.
    EXPECT_EQ(g_DsMaps.count, 17);
    // Freed out of order, ids still come back lowest first, then the table grows on.
    Ds("ds_map_destroy", {9.0});
    // 9 was freed before 4, so getting 4 first shows that neither the oldest nor the latest free
    // id is preferred.
    Ds("ds_map_destroy", {4.0});
    EXPECT_EQ(Ds("ds_map_create").real, 4.0);
    EXPECT_EQ(Ds("ds_map_create").real, 9.0);
    // Once both gaps are filled, the next id is the first one never used.
    EXPECT_EQ(Ds("ds_map_create").real, 17.0);
    Ds("ds_map_destroy", {17.0});
    // Lists count on their own.
    EXPECT_EQ(Ds("ds_list_create").real, 0.0);
    // The map and the list both have id 0 at this point, so the type argument alone decides which
    // table is asked.
    EXPECT_EQ(Ds("ds_exists", {0.0, 2.0}).real, 1.0);
    EXPECT_EQ(Ds("ds_exists", {0.0, 1.0}).real, 1.0);
    // An unknown type answers 0 and raises no error.
    EXPECT_EQ(Ds("ds_exists", {0.0, 7.0}).real, 0.0);
    // 40 lies beyond the table's 32 slots.
    EXPECT_EQ(ErrorOf("ds_map_size", {40.0}), "Data structure with index does not exist.");
    // An empty slot is passed over silently; an id out of range is reported.
    Ds("ds_map_destroy", {1.0});
    // Id 1 is still inside the table, only its slot is empty, so destroying it twice raises
    // nothing.
    EXPECT_EQ(ErrorOf("ds_map_destroy", {1.0}), "<no error>");
    EXPECT_EQ(ErrorOf("ds_map_destroy", {99.0}), "Data structure with index does not exist.");
    DS_DestroyAll();
    int32_t count = 0;
    EXPECT_EQ(DS_CountMaps(&count), 0);
    // No map is left alive, but the count does not shrink: it stays at 18 because ids 0 to 17 have
    // been used.
    EXPECT_EQ(count, 18);
    EXPECT_EQ(Ds("ds_map_create").real, 0.0) << "after everything is destroyed";
    // Past 32 the table grows by half, not by 16 at a time.
    for (int i = 1; i < 33; ++i)
        Ds("ds_map_create");
    // Map 0 and the 32 created here make 33, one too many for 32 slots: 32 + 32 / 2 = 48.
    EXPECT_EQ(g_DsMaps.capacity, 48);
}

// ---- ds_map ----

TEST_F(DsTest, MapKeysAndTheirMatching)
{
    const double m = Ds("ds_map_create").real;
    // The result tells whether the key was new. Adding a key that exists answers 0 and leaves its
    // old value in place; ds_map_set is the call that overwrites.
    EXPECT_EQ(Ds("ds_map_add", {m, 5.0, "first"}).real, 1.0);
    EXPECT_EQ(Ds("ds_map_add", {m, 5.0, "second"}).real, 0.0);
    EXPECT_EQ(Ds("ds_map_find_value", {m, 5.0}).text, "first");
    // int32 5 is the real 5; the text 5 is another key; 0 and -0 are two keys.
    EXPECT_EQ(Ds("ds_map_find_value", {m, Arg::Of(VALUE_INT32, 5)}).text, "first");
    EXPECT_EQ(Ds("ds_map_exists", {m, "5"}).real, 0.0);
    Ds("ds_map_set", {m, 0.0, "zero"});
    // The two zeros compare equal as numbers, yet each gets an entry: with key 5 that makes the
    // size 3 checked next.
    Ds("ds_map_set", {m, -0.0, "minus zero"});
    EXPECT_EQ(Ds("ds_map_size", {m}).real, 3);
    Ds("ds_map_set", {m, 5.0, "set"});
    EXPECT_EQ(Ds("ds_map_find_value", {m, 5.0}).text, "set");
    // The post form returns the value that was there before, the pre form the one just stored.
    EXPECT_EQ(Ds("ds_map_set_post", {m, 5.0, "post"}).text, "set");
    EXPECT_EQ(Ds("ds_map_set_pre", {m, 5.0, "pre"}).text, "pre");
    EXPECT_EQ(Ds("ds_map_find_value", {m, "absent"}).kind, uint32_t(VALUE_UNDEFINED));
    // The key kind is checked before anything is stored, so the size is still 3 below.
    EXPECT_EQ(ErrorOf("ds_map_set", {m, Arg::Of(VALUE_VEC3, 0), 1.0}), "Illegal key type for ds_map");
    EXPECT_EQ(ErrorOf("ds_map_set", {m, Arg::Of(VALUE_NULL, 0), 1.0}), "Illegal key type for ds_map");
    // Deleting an absent key removes nothing, even when it shares a bucket.
    Ds("ds_map_delete", {m, 1234.5});
    EXPECT_EQ(Ds("ds_map_size", {m}).real, 3);
    // Only the entry of minus zero goes; the lookup of 0.0 at the end confirms that the other zero
    // kept its value.
    Ds("ds_map_delete", {m, -0.0});
    EXPECT_EQ(Ds("ds_map_size", {m}).real, 2);
    EXPECT_EQ(Ds("ds_map_find_value", {m, 0.0}).text, "zero");
}

TEST_F(DsTest, DeleteComparesKeysWhenHashesCollide)
{
    // Two keys whose 32-bit hashes collide: the stored hashes are made equal by hand.
    CDS_Map map(1);
    RValue a = V(0, 1.0), b = V(0, 2.0), one = V(0, 10), two = V(0, 20);
    // One bucket means both entries share a chain, and the order of adding makes 1.0 its head and
    // 2.0 the next node.
    map.Add(&a, &one);
    map.Add(&b, &two);
    // Make both nodes carry the same hash, as a 32-bit collision would.
    DsMapNode* first = map.m_buckets[0].head;
    // Both nodes now carry the hash of 2.0. A delete that trusted the hash alone would stop at the
    // head and remove 1.0, the wrong entry.
    first->next->hash = first->hash = DS_KeyHash(&b);
    map.Delete(&b);
    ASSERT_EQ(map.Size(), 1);
    // The survivor has to be the head, the entry whose key differs from the deleted one.
    EXPECT_EQ(map.m_buckets[0].head->entry->key.val, 1.0);
}

TEST_F(DsTest, MapIterationFollowsTheBuckets)
{
    const double m = Ds("ds_map_create", {16.0}).real;
    // The mask is the bucket count less one, so hash & 15 picks one of 16 buckets.
    EXPECT_EQ(g_DsMaps.Get(int32_t(m))->m_mask, 15);
    std::vector<double> keys = {3, 1, 4, 1.5, 9, 2.6, 5, 35};
    for (double k : keys)
        Ds("ds_map_add", {m, k, k * 2});
    std::vector<std::pair<uint32_t, double>> expected;
    for (double k : keys)
    {
        RValue key = V(0, k);
        // Works out the bucket the same way the map does, so the expectation follows the hash
        // function and no fixed key order is written into the test.
        expected.push_back({DS_KeyHash(&key) & 15, k});
    }
    // Keys in one bucket are walked in the order they were added. The sort looks at the bucket
    // number only and must be stable to keep that order.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<double> walked;
    // Iteration passes the key, not a position: each step looks up the previous key and returns
    // the one after it, and undefined ends the walk.
    for (Result k = Ds("ds_map_find_first", {m}); k.kind != uint32_t(VALUE_UNDEFINED);
         k = Ds("ds_map_find_next", {m, k.real}))
        walked.push_back(k.real);
    // Sizes are asserted first, so the loop below cannot index past the end of expected.
    ASSERT_EQ(walked.size(), expected.size());
    for (size_t i = 0; i < walked.size(); ++i)
        EXPECT_EQ(walked[i], expected[i].second);
    EXPECT_EQ(Ds("ds_map_find_last", {m}).real, expected.back().second);
    // Going back from the second key crosses a bucket border if the two keys lie in different
    // buckets.
    EXPECT_EQ(Ds("ds_map_find_previous", {m, expected[1].second}).real, expected[0].second);
    // A bucket count below 1 falls back to 256.
    const double fallback = Ds("ds_map_create", {0.0}).real;
    // 256 buckets give the mask 255.
    EXPECT_EQ(g_DsMaps.Get(int32_t(fallback))->m_mask, 255);
    EXPECT_EQ(Ds("ds_map_find_first", {fallback}).kind, uint32_t(VALUE_UNDEFINED));
}

TEST_F(DsTest, FindNextComparesWithoutHashing)
{
    // With one bucket the walk order is simply the order of adding, so 7 follows the sum.
    const double m = Ds("ds_map_create", {1.0}).real;
    Ds("ds_map_add", {m, 0.1 + 0.2, "sum"});
    Ds("ds_map_add", {m, 7.0, "seven"});
    // 0.3 and 0.1 + 0.2 differ in their last bits and count as different keys here.
    EXPECT_EQ(Ds("ds_map_exists", {m, 0.3}).real, 0.0);
    // The same 0.3 is within 1e-08 of the stored sum, so this search accepts it as that key and
    // returns the next one, 7.
    EXPECT_EQ(Ds("ds_map_find_next", {m, 0.3}).real, 7.0);
}

TEST_F(DsTest, MarkingErrorsAndKeysToArray)
{
    const double m = Ds("ds_map_create").real;
    // No list exists yet, so the index 3 cannot be valid. The value must name a live container
    // before it is stored as one.
    EXPECT_EQ(ErrorOf("ds_map_add_list", {m, "l", 3.0}), "Invalid list index for value");
    EXPECT_EQ(ErrorOf("ds_map_add_map", {m, "m", 9.0}), "Invalid map index for value");
    EXPECT_EQ(ErrorOf("ds_map_add_list", {m, "l", "0"}), "Invalid list index for value");
    // A map may not be put into itself, as it would then own itself.
    EXPECT_EQ(ErrorOf("ds_map_replace_map", {m, "m", m}), "Unable to use same map for replace");
    EXPECT_EQ(ErrorOf("ds_map_replace_list", {m, "l", 5.0}), "Invalid list index for value");
    // None of the refused calls left an entry behind.
    EXPECT_EQ(Ds("ds_map_size", {m}).real, 0);
    const double l = Ds("ds_list_create").real;
    EXPECT_EQ(Ds("ds_map_add_list", {m, "l", l}).real, 1.0);
    // The answer is a bool when the key exists, whichever way it turns out; for a missing key it
    // is undefined.
    EXPECT_EQ(Ds("ds_map_is_list", {m, "l"}).kind, uint32_t(VALUE_BOOL));
    EXPECT_EQ(Ds("ds_map_is_list", {m, "l"}).real, 1.0);
    EXPECT_EQ(Ds("ds_map_is_map", {m, "l"}).real, 0.0);
    EXPECT_EQ(Ds("ds_map_is_map", {m, "none"}).kind, uint32_t(VALUE_UNDEFINED));
    Result found = Ds("ds_map_find_value", {m, "l"});
    // The kind is compared without masking, so an ownership mark left in its other bits would fail
    // here.
    EXPECT_EQ(found.raw.kind, uint32_t(VALUE_REAL)); // marks stripped
    // A written map reads back plain.
    const double back = Ds("ds_map_create").real;
    // The list id travels as a plain number. The map read back therefore does not own the list and
    // will not destroy it.
    Ds("ds_map_read", {back, Ds("ds_map_write", {m}).text.c_str()});
    EXPECT_EQ(Ds("ds_map_is_list", {back, "l"}).real, 0.0);

    {
        Ds("ds_map_add", {m, "k", 2.0});
        RValue arr;
        SetUndefined(&arr);
        RefDynamicArrayOfRValue* a = SetNewArrayValue(&arr);
        a->Resize(1);
        a->m_pArray[0] = V(0, 42);
        Arg array = Arg::Of(VALUE_ARRAY, 0);
        array.value.pArray = a;
        // Two values now refer to the array, arr and the argument. The second pointer was set by
        // hand, so its reference has to be counted by hand as well.
        Array_IncRef(a);
        Result keys = Ds("ds_map_keys_to_array", {m, array});
        ASSERT_EQ(keys.kind, uint32_t(VALUE_ARRAY));
        // The two keys are appended to the array passed in, after the 42 it already held: 1 + 2 =
        // 3.
        ASSERT_EQ(keys.raw.pArray->m_length, 3);
        EXPECT_EQ(keys.raw.pArray->m_pArray[0].val, 42.0);
        FreeValue(&keys.raw);
        // Without an array argument the values go into a new one, so its length is just the two
        // entries.
        Result values = Ds("ds_map_values_to_array", {m});
        ASSERT_EQ(values.raw.pArray->m_length, 2);
        FreeValue(&values.raw);
        Arg object = Arg::Of(VALUE_OBJECT, 0);
        object.value.pObj = gckit::NewStruct();
        // A struct in the array's place is refused with a type error instead of being ignored.
        EXPECT_EQ(ErrorOf("ds_map_keys_to_array", {m, object}), "expected array got struct\n");
        FreeValue(&arr);
    }
}

// ---- Marks and the collector ----

TEST_F(DsTest, ClearingDestroysOwnedContainersOnce)
{
    // Clearing a map destroys the list it owns.
    const double m = Ds("ds_map_create").real;
    const double l = Ds("ds_list_create").real;
    // Unlike ds_map_add, this call marks the value as a list that the map owns, and the clear
    // below acts on that mark.
    Ds("ds_map_add_list", {m, "l", l});
    Ds("ds_map_clear", {m});
    EXPECT_EQ(Ds("ds_exists", {l, 2.0}).real, 0.0);

    // A copy shares the nested list; once the first clear destroyed it, a new list that took its
    // id is not destroyed by clearing the copy.
    const double owned = Ds("ds_list_create").real;
    Ds("ds_map_add_list", {m, "l", owned});
    const double copy = Ds("ds_map_create").real;
    Ds("ds_map_copy", {copy, m});
    // The copy takes over the mark along with the id, so two maps now claim the same list.
    EXPECT_EQ(Ds("ds_map_is_list", {copy, "l"}).real, 1.0);
    Ds("ds_map_clear", {m});
    EXPECT_EQ(Ds("ds_exists", {owned, 2.0}).real, 0.0);
    const double reused = Ds("ds_list_create").real;
    // This has to hold for the check below to mean anything: only a new list with the old id could
    // be destroyed by mistake.
    ASSERT_EQ(reused, owned);
    Ds("ds_map_clear", {copy});
    EXPECT_EQ(Ds("ds_exists", {reused, 2.0}).real, 1.0);

    // A cycle of marks: each map is destroyed once.
    const double a = Ds("ds_map_create").real;
    const double b = Ds("ds_map_create").real;
    Ds("ds_map_add_map", {a, "b", b});
    Ds("ds_map_add_map", {b, "a", a});
    // Destroying a reaches b through its mark, and b leads back to a; the walk has to end there
    // instead of destroying a again.
    Ds("ds_map_destroy", {a});
    EXPECT_EQ(Ds("ds_exists", {a, 1.0}).real, 0.0);
    EXPECT_EQ(Ds("ds_exists", {b, 1.0}).real, 0.0);

    // A list that owns a map through a mark destroys it when destroyed.
    const double list = Ds("ds_list_create").real;
    const double inner = Ds("ds_map_create").real;
    // Added as a plain number; without the mark on the next line the list would not own the map.
    Ds("ds_list_add", {list, inner});
    // Marking answers the value at that position, here the map's id, and -1 when the position is
    // outside the list.
    EXPECT_EQ(Ds("ds_list_mark_as_map", {list, 0.0}).real, inner);
    EXPECT_EQ(Ds("ds_list_mark_as_map", {list, 5.0}).real, -1.0);
    Ds("ds_list_destroy", {list});
    EXPECT_EQ(Ds("ds_exists", {inner, 1.0}).real, 0.0);
}

TEST_F(DsTest, AStructHeldOnlyByAMapSurvivesACollection)
{
    const double m = Ds("ds_map_create").real;
    const double l = Ds("ds_list_create").real;
    // These raw pointers do not keep the structs alive, as the last collection shows; they are
    // kept only to ask the collector about them.
    ZVObjectBase* held = gckit::NewStruct();
    ZVObjectBase* listed = gckit::NewStruct();
    {
        // The arguments live in this block alone and are gone before the collection, which leaves
        // the containers as the only holders.
        Arg value = Arg::Of(VALUE_OBJECT, 0);
        value.value.pObj = held;
        Ds("ds_map_add", {m, "s", value});
        Arg other = Arg::Of(VALUE_OBJECT, 0);
        other.value.pObj = listed;
        Ds("ds_list_add", {l, other});
    }
    gckit::FullCollect();
    EXPECT_TRUE(gckit::IsRegistered(held));
    EXPECT_TRUE(gckit::IsRegistered(listed));
    // Destroying the containers takes away the last references, so the next collection must drop
    // both structs and the pointers must not be followed after it.
    Ds("ds_map_destroy", {m});
    Ds("ds_list_destroy", {l});
    gckit::FullCollect();
    EXPECT_FALSE(gckit::IsRegistered(held));
    EXPECT_FALSE(gckit::IsRegistered(listed));
}

// ---- ds_list ----

std::vector<double> Reals(double list)
{
    std::vector<double> out;
    const int n = int(Ds("ds_list_size", {list}).real);
    for (int i = 0; i < n; ++i)
    {
        Result r = Ds("ds_list_find_value", {list, double(i)});
        // Anything but a real becomes NaN, which equals nothing, so a list with another kind in it
        // fails the comparison with an expected vector.
        out.push_back(r.kind == uint32_t(VALUE_REAL) ? r.real : NAN);
    }
    return out;
}

TEST_F(DsTest, ListPositions)
{
    const double l = Ds("ds_list_create").real;
    Ds("ds_list_add", {l, 1.0, 2.0, 3.0});
    // Position 3 equals the size and appends. The next insert, at 5 in a list of 4, is past the
    // end and changes nothing; the last, at 0, shifts the rest up.
    Ds("ds_list_insert", {l, 3.0, 4.0});
    Ds("ds_list_insert", {l, 5.0, 9.0});
    Ds("ds_list_insert", {l, 0.0, 0.0});
    EXPECT_EQ(Reals(l), (std::vector<double>{0, 1, 2, 3, 4}));
    // The post form answers the old 1, the pre form the new 20.
    EXPECT_EQ(Ds("ds_list_set_post", {l, 1.0, 10.0}).real, 1.0);
    EXPECT_EQ(Ds("ds_list_set_pre", {l, 2.0, 20.0}).real, 20.0);
    EXPECT_EQ(Ds("ds_list_find_index", {l, 20.0}).real, 2.0);
    // A value that is not found answers -1, while a position outside the list, below, answers
    // undefined.
    EXPECT_EQ(Ds("ds_list_find_index", {l, 99.0}).real, -1.0);
    EXPECT_EQ(Ds("ds_list_find_value", {l, 9.0}).kind, uint32_t(VALUE_UNDEFINED));
    // Delete the last, then set one beyond the new end: the freed position holds the real 0.
    Ds("ds_list_delete", {l, 4.0});
    // The delete left four values, so position 4 is a gap between the end and the 7 at position 5.
    Ds("ds_list_set", {l, 5.0, 7.0});
    EXPECT_EQ(Reals(l), (std::vector<double>{0, 10, 20, 3, 0, 7}));
    // Set far past the end of an empty list: reals 0 up to it.
    const double e = Ds("ds_list_create").real;
    Ds("ds_list_set", {e, 10.0, "x"});
    // Setting position 10 makes eleven values, 0 to 10, the first ten of them fillers.
    EXPECT_EQ(Ds("ds_list_size", {e}).real, 11);
    EXPECT_EQ(Ds("ds_list_find_value", {e, 9.0}).kind, uint32_t(VALUE_REAL));
    {
        CaptureConsole log;
        Ds("ds_list_set", {e, -2.0, 1.0});
        // The message names the list by its id: this is the second list of the test, so 1.
        EXPECT_NE(log.text.find("LIST 1 index is negative (-2)"), std::string::npos);
    }
    EXPECT_EQ(Ds("ds_list_size", {e}).real, 11);
    // Near 2^31 the size is computed in 64 bits and refused with the memory manager's error.
    const std::string error = ErrorOf("ds_list_set", {e, 2147483647.0, 1.0});
    // Position 2147483647 needs 2^31 values, one more than an int32 can count.
    EXPECT_NE(error.find("Memory allocation failed"), std::string::npos) << error;
    // The failed growth must leave the list with its old values and size.
    EXPECT_EQ(Ds("ds_list_size", {e}).real, 11);
}

TEST_F(DsTest, ListSortShuffleWriteRead)
{
    const double l = Ds("ds_list_create").real;
    Ds("ds_list_add", {l, 3.0, 1.0, 2.0});
    // The second argument picks the direction: 0 sorts from high to low, 1 from low to high.
    Ds("ds_list_sort", {l, 0.0});
    EXPECT_EQ(Reals(l), (std::vector<double>{3, 2, 1}));
    Ds("ds_list_sort", {l, 1.0});
    EXPECT_EQ(Reals(l), (std::vector<double>{1, 2, 3}));
    // Strings by bytes; mixed kinds whose answers are not antisymmetric still sort safely.
    const double s = Ds("ds_list_create").real;
    Ds("ds_list_add", {s, "b", "a", "B"});
    Ds("ds_list_sort", {s, 1.0});
    // The byte of B is 66 and that of a is 97, so the capital comes first.
    EXPECT_EQ(Ds("ds_list_find_value", {s, 0.0}).text, "B");
    EXPECT_EQ(Ds("ds_list_find_value", {s, 2.0}).text, "b");
    const double mixed = Ds("ds_list_create").real;
    for (int i = 0; i < 50; ++i)
        Ds("ds_list_add", {mixed, i % 3 == 0 ? Arg("x") : i % 3 == 1 ? Arg(double(i)) : Arg::Of(VALUE_UNDEFINED, 0)});
    Ds("ds_list_sort", {mixed, 1.0});
    // Only the size is checked, as these kinds have no agreed order among themselves; the sort
    // just has to end and keep all 50 values.
    EXPECT_EQ(Ds("ds_list_size", {mixed}).real, 50);

    // A seeded shuffle is the same shuffle every time and keeps the values.
    const double big = Ds("ds_list_create").real;
    for (int i = 0; i < 20; ++i)
        Ds("ds_list_add", {big, double(i)});
    // The seed is set right before the shuffle so that no other use of the random numbers comes
    // between.
    Random_Seed(42);
    Ds("ds_list_shuffle", {big});
    const std::vector<double> once = Reals(big);
    // The result depends on the starting order as well as on the seed, so the list goes back to 0
    // to 19 before the second shuffle.
    Ds("ds_list_sort", {big, 1.0});
    Random_Seed(42);
    Ds("ds_list_shuffle", {big});
    EXPECT_EQ(Reals(big), once);
    // Sorting a copy and finding 0 to 19 again shows that no value was lost or doubled.
    std::vector<double> sorted = once;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(sorted[i], i);

    // Written and read into another list: equal values, marks gone.
    const double inner = Ds("ds_map_create").real;
    // The list holds 1, 2, 3 by now, so the map id lands at position 3 and the text at 4.
    Ds("ds_list_add", {l, inner, "text"});
    Ds("ds_list_mark_as_map", {l, 3.0});
    const double copy = Ds("ds_list_create").real;
    Ds("ds_list_read", {copy, Ds("ds_list_write", {l}).text.c_str()});
    EXPECT_EQ(Ds("ds_list_size", {copy}).real, 5);
    // The id itself is written as a number; what gets lost on the way is the mark, checked two
    // lines below.
    EXPECT_EQ(Ds("ds_list_find_value", {copy, 3.0}).real, inner);
    EXPECT_EQ(Ds("ds_list_find_value", {copy, 4.0}).text, "text");
    EXPECT_EQ(Ds("ds_list_is_map", {copy, 3.0}).real, 0.0);
    EXPECT_EQ(Ds("ds_list_is_map", {l, 3.0}).real, 1.0);
    EXPECT_EQ(Ds("ds_list_is_map", {l, 30.0}).kind, uint32_t(VALUE_UNDEFINED));
}
} // namespace

namespace
{
TEST(DsRegistration, TheFamiliesRegisterInTheirOrder)
{
    // Each row is a name and its argument count. -1 stands with calls that take a varying number,
    // such as ds_map_create, used above with none and with one.
    const std::vector<std::pair<const char*, int32_t>> golden = {
        {"ds_set_precision", 1},      {"ds_exists", 2},
        {"ds_stack_create", 0}, {"ds_stack_destroy", 1}, {"ds_stack_clear", 1}, {"ds_stack_copy", 2},
        {"ds_stack_size", 1}, {"ds_stack_empty", 1}, {"ds_stack_push", -1}, {"ds_stack_pop", 1},
        {"ds_stack_top", 1}, {"ds_stack_write", 1}, {"ds_stack_read", 2},
        {"ds_queue_create", 0}, {"ds_queue_destroy", 1}, {"ds_queue_clear", 1}, {"ds_queue_copy", 2},
        {"ds_queue_size", 1}, {"ds_queue_empty", 1}, {"ds_queue_enqueue", -1}, {"ds_queue_dequeue", 1},
        {"ds_queue_head", 1}, {"ds_queue_tail", 1}, {"ds_queue_write", 1}, {"ds_queue_read", 2},
        {"ds_list_create", 0},
        {"ds_list_destroy", 1},       {"ds_list_clear", 1},          {"ds_list_copy", 2},
        {"ds_list_size", 1},          {"ds_list_empty", 1},          {"ds_list_add", -1},
        {"ds_list_insert", 3},        {"ds_list_replace", 3},        {"ds_list_delete", 2},
        {"ds_list_find_index", 2},    {"ds_list_find_value", 2},     {"ds_list_is_map", 2},
        {"ds_list_is_list", 2},       {"ds_list_mark_as_list", 2},   {"ds_list_mark_as_map", 2},
        {"ds_list_sort", 2},          {"ds_list_shuffle", 1},        {"ds_list_write", 1},
        {"ds_list_read", 2},          {"ds_list_set", 3},            {"ds_list_set_post", 3},
        {"ds_list_set_pre", 3},       {"ds_map_create", -1},         {"ds_map_destroy", 1},
        {"ds_map_clear", 1},          {"ds_map_copy", 2},            {"ds_map_size", 1},
        {"ds_map_empty", 1},          {"ds_map_add", 3},             {"ds_map_set", 3},
        {"ds_map_set_pre", 3},        {"ds_map_set_post", 3},        {"ds_map_add_list", 3},
        {"ds_map_add_map", 3},        {"ds_map_replace", 3},         {"ds_map_replace_list", 3},
        {"ds_map_replace_map", 3},    {"ds_map_delete", 2},          {"ds_map_exists", 2},
        {"ds_map_keys_to_array", -1}, {"ds_map_values_to_array", -1}, {"ds_map_find_value", 2},
        {"ds_map_is_map", 2},         {"ds_map_is_list", 2},         {"ds_map_find_previous", 2},
        {"ds_map_find_next", 2},      {"ds_map_find_first", 1},      {"ds_map_find_last", 1},
        {"ds_map_write", 1},          {"ds_map_read", -1},           {"ds_map_secure_save", 2},
        {"ds_map_secure_load", 1},    {"ds_map_secure_load_buffer", 1}, {"ds_map_secure_save_buffer", 2},
        {"ds_priority_create", 0}, {"ds_priority_destroy", 1}, {"ds_priority_clear", 1},
        {"ds_priority_copy", 2}, {"ds_priority_size", 1}, {"ds_priority_empty", 1}, {"ds_priority_add", 3},
        {"ds_priority_change_priority", 3}, {"ds_priority_find_priority", 2}, {"ds_priority_delete_value", 2},
        {"ds_priority_delete_min", 1}, {"ds_priority_find_min", 1}, {"ds_priority_delete_max", 1},
        {"ds_priority_find_max", 1}, {"ds_priority_write", 1}, {"ds_priority_read", 2},
        {"ds_grid_create", 2}, {"ds_grid_destroy", 1}, {"ds_grid_copy", 2}, {"ds_grid_resize", 3},
        {"ds_grid_width", 1}, {"ds_grid_height", 1}, {"ds_grid_clear", 2}, {"ds_grid_set", 4},
        {"ds_grid_set_pre", 4}, {"ds_grid_set_post", 4}, {"ds_grid_add", 4}, {"ds_grid_multiply", 4},
        {"ds_grid_set_region", 6}, {"ds_grid_add_region", 6}, {"ds_grid_multiply_region", 6},
        {"ds_grid_set_disk", 5}, {"ds_grid_add_disk", 5}, {"ds_grid_multiply_disk", 5},
        {"ds_grid_set_grid_region", 8}, {"ds_grid_add_grid_region", 8}, {"ds_grid_multiply_grid_region", 8},
        {"ds_grid_get", 3}, {"ds_grid_get_sum", 5}, {"ds_grid_get_max", 5}, {"ds_grid_get_min", 5},
        {"ds_grid_get_mean", 5}, {"ds_grid_get_disk_sum", 4}, {"ds_grid_get_disk_max", 4},
        {"ds_grid_get_disk_min", 4}, {"ds_grid_get_disk_mean", 4}, {"ds_grid_value_exists", 6},
        {"ds_grid_value_x", 6}, {"ds_grid_value_y", 6}, {"ds_grid_value_disk_exists", 5},
        {"ds_grid_value_disk_x", 5}, {"ds_grid_value_disk_y", 5}, {"ds_grid_shuffle", 1},
        {"ds_grid_write", 1}, {"ds_grid_read", 2}, {"ds_grid_sort", 3},
    };
    // Catches a row dropped from or added to the table itself, which the loop over its own length
    // would miss.
    ASSERT_EQ(golden.size(), 136u);
    // The result is not used; the call is made so that the built-ins are registered before the
    // search below.
    Fn("ds_exists");
    int32_t first = -1;
    // The rows are checked relative to this index, so families registered earlier do not matter.
    ASSERT_TRUE(BuiltinRegistry_Find("ds_set_precision", &first));
    for (size_t i = 0; i < golden.size(); ++i)
    {
        SCOPED_TRACE(golden[i].first);
        const char* name = nullptr;
        TRoutine f = nullptr;
        int32_t argc = 0;
        // One built-in moved or inserted shifts all the names after it, and the trace of the first
        // failing row shows where the order broke.
        BuiltinRegistry_Get(first + int32_t(i), &name, &f, &argc);
        // A null name ends the test here, before it is compared as a string.
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, golden[i].first);
        EXPECT_EQ(argc, golden[i].second);
    }
}

// The round trips are the file unit's tests; here only what needs no save area.
TEST_F(DsTest, SecureMapLoadsOfNothingAnswerMinusOne)
{
    // A missing file answers -1 where a successful load would give a map id, so scripts can tell
    // the two apart by the sign.
    EXPECT_EQ(Ds("ds_map_secure_load", {"no_such_secure_file.dat"}).real, -1.0);
    // The test has made no buffer, and a load from one that is not there answers the same -1.
    EXPECT_EQ(Ds("ds_map_secure_load_buffer", {0.0}).real, -1.0);
}
} // namespace
