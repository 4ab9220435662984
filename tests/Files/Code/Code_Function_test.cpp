/*
 * Checks how built-ins read their arguments as C++ types, how a function name is resolved to an
 * index, and how long converted texts live in the scratch area. A reader takes the argument array
 * and a position, and on an unsuitable kind it raises an error or, with errors suppressed, sets a
 * flag and gives a fallback. ArgToString keeps converted texts in scratch memory, which ties the
 * reader tests to the scratch tests: such a text lasts until a reset, or until the end of the
 * ScratchDepth it was made under. The builtin name, the registry, the script and extension tables
 * and the scratch area are all global, so the fixtures put them back between tests.
 */
#include "Files/Code/Code_Function.h"
#include "kit/Kit_Values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>
#include <cstring>
#include <string>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Script/Script_Main.h"

namespace
{
using kit::OfKind;
using kit::Real;
using kit::Bool;
using kit::Int32;
using kit::Str;

// Runs the callable and returns the text of the ZVLCXException it raises, or "<no error>". The
// text is copied into a string because the exception object ends with the handler; other exception
// types pass through.
template <typename F> std::string ErrorOf(F f)
{
    try
    {
        f();
    }
    catch (const ZVLCXException& e)
    {
        return e.Text();
    }
    return "<no error>";
}

// Fixture for the reader and scratch tests. The name set here is the one that opens the expected
// error texts, and the reset at the end invalidates all texts a test got from ArgToString.
class ArgReaders : public ::testing::Test
{
  protected:
    void SetUp() override { g_CurrentBuiltinName = "test_builtin"; }
    void TearDown() override
    {
        g_CurrentBuiltinName = "";
        g_SuppressErrors = false;
        ScratchReset();
    }
};
} // namespace

TEST_F(ArgReaders, NumbersByKind)
{
    // Strings are read as numbers when their text allows it, hexadecimal included, so they appear
    // in the table beside the real number kinds.
    RValue twelve = Str("12"), twelveAbc = Str("12abc"), abc = Str("abc"), minus3 = Str("-3"), hex = Str("0x10"),
           bigHex = Str("0x1FFFFFFFF");
    struct Case
    {
        RValue value;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        double real;
    };
    // Fractions are cut towards zero, so -1.5 reads as -1. Values beyond 32 bits keep their low
    // half: 4294967297 is 2^32 + 1 and reads as 1. Below the int32 range the two 32-bit readers
    // differ for reals: -3e9 wraps in the signed one but gives 0x80000000 in the unsigned one. NaN
    // and 1e19 do not fit an int64 and give INT64_MIN, whose low half is 0.
    const Case cases[] = {
        {Real(4294967297.0), 1, 1, 4294967297LL, 4294967297.0},
        {Real(-1.5), -1, 0xFFFFFFFFu, -1, -1.5},
        {Real(-1.0), -1, 0xFFFFFFFFu, -1, -1.0},
        {Real(4294967296.0), 0, 0, 4294967296LL, 4294967296.0},
        {Real(-3e9), int32_t(uint32_t(uint64_t(int64_t(-3e9)))), 0x80000000u, -3000000000LL, -3e9},
        {Real(NAN), 0, 0, INT64_MIN, NAN},
        {Real(1e19), 0, 0, INT64_MIN, 1e19},
        {Bool(1), 1, 1, 1, 1.0},
        {Int32(-5), -5, uint32_t(-5), -5, -5.0},
        {OfKind(VALUE_INT64, 0x100000002LL), 2, 2, 0x100000002LL, double(0x100000002LL)},
        {twelve, 12, 12, 12, 12.0},
        {twelveAbc, 0, 0, INT64_MIN, NAN}, // the text converts to NaN
        {hex, 16, 16, 16, 16.0},
        {bigHex, -1, 0xFFFFFFFFu, 0x1FFFFFFFFLL, double(0x1FFFFFFFFLL)},
    };
    for (const Case& c : cases)
    {
        // The readers take a non-const pointer, so each case is copied first.
        RValue v = c.value;
        EXPECT_EQ(ArgToInt32(&v, 0), c.i32) << ValueKindName(&v) << " " << c.real;
        EXPECT_EQ(ArgToUint32(&v, 0), c.u32) << ValueKindName(&v) << " " << c.real;
        EXPECT_EQ(ArgToInt64(&v, 0), c.i64) << ValueKindName(&v) << " " << c.real;
        const double real = ArgToReal(&v, 0);
        // NaN is not equal to itself, so it needs its own check.
        if (std::isnan(c.real))
            EXPECT_TRUE(std::isnan(real));
        else
            EXPECT_EQ(real, c.real);
    }
    EXPECT_EQ(ArgToFloat(&minus3, 0), -3.0f);
    // The integer reader refuses "-3" just as it refuses "abc", although ArgToFloat has just
    // converted it. "12abc" in the table is accepted and reads as 0.
    EXPECT_EQ(ErrorOf([&] { ArgToInt32(&minus3, 0); }),
              "test_builtin argument 1 incorrect type (string) expecting a Number (ZVGI32)");
    EXPECT_EQ(ErrorOf([&] { ArgToInt32(&abc, 0); }),
              "test_builtin argument 1 incorrect type (string) expecting a Number (ZVGI32)");
    // An instance reads as its id. The test owns the object and deletes it directly, so this value
    // is not passed to FreeValue.
    RValue instance = OfKind(VALUE_OBJECT);
    CInstance* inst = new CInstance();
    inst->m_id = 100007;
    instance.pObj = inst;
    EXPECT_EQ(ArgToInt32(&instance, 0), 100007);
    EXPECT_EQ(ArgToReal(&instance, 0), 100007.0);
    delete inst;
    // The table holds copies of these same values, so the texts are released only here, through
    // the named variables.
    for (RValue* v : {&twelve, &twelveAbc, &abc, &minus3, &hex, &bigHex})
        FreeValue(v);
}

TEST_F(ArgReaders, BoolPointerAndString)
{
    // A real has to be above 0.5 to count as true, so 0.5 itself is false and 0.51 is true. A bool
    // follows another rule: 0.1 and even NaN are true. Undefined is false and raises no error.
    RValue r05 = Real(0.5), r051 = Real(0.51), b01 = Bool(0.1), bnan = Bool(NAN), undef = OfKind(VALUE_UNDEFINED),
           ptr = OfKind(VALUE_PTR, 0x1000), i0 = Int32(0), l2 = OfKind(VALUE_INT64, 2);
    EXPECT_FALSE(ArgToBool(&r05, 0));
    EXPECT_TRUE(ArgToBool(&r051, 0));
    EXPECT_TRUE(ArgToBool(&b01, 0));
    EXPECT_TRUE(ArgToBool(&bnan, 0));
    EXPECT_FALSE(ArgToBool(&undef, 0));
    EXPECT_TRUE(ArgToBool(&ptr, 0));
    EXPECT_FALSE(ArgToBool(&i0, 0));
    EXPECT_TRUE(ArgToBool(&l2, 0));
    EXPECT_EQ(ArgToPtr(&ptr, 0), reinterpret_cast<void*>(0x1000));
    EXPECT_EQ(ArgToPtrOrInt(&ptr, 0), 0x1000);
    RValue m7 = Real(-7.9);
    // Cut towards zero: -7.9 gives -7, where rounding down would give -8.
    EXPECT_EQ(ArgToPtrOrInt(&m7, 0), -7);

    RValue three = Real(3.0), quarter = Real(0.25), text = Str("hello"), yes = Bool(1), big = OfKind(VALUE_INT64, -9);
    EXPECT_STREQ(ArgToString(&three, 0), "3");
    EXPECT_STREQ(ArgToString(&quarter, 0), "0.25");
    EXPECT_EQ(ArgToString(&text, 0), text.pRefString->m_text); // its own text, not a copy
    EXPECT_STREQ(ArgToString(&yes, 0), "1");
    EXPECT_STREQ(ArgToString(&big, 0), "-9");
    RValue none = OfKind(VALUE_STRING);
    EXPECT_STREQ(ArgToString(&none, 0), "");
    FreeValue(&text);
}

// Every reader against every kind: the error text, or with errors suppressed the fallback.
TEST_F(ArgReaders, EveryReaderAgainstEveryKind)
{
    // Two strings are needed because the numeric readers judge the text: "5" is accepted and "x5"
    // is refused.
    RValue digits = Str("5"), letters = Str("x5");
    RValue array = OfKind(VALUE_UNDEFINED);
    SetNewArrayValue(&array);
    RValue method = OfKind(VALUE_UNDEFINED);
    SetMethodValue(&method);
    RValue structValue = OfKind(VALUE_OBJECT);
    structValue.pObj = AllocObjectBase(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // The order here is shared with names and with the characters of each reader's accepts string.
    // A kind added or moved in one must be added or moved in all three.
    const RValue kinds[] = {Real(2),         digits,           letters,                 array,
                            OfKind(VALUE_PTR, 8), OfKind(VALUE_VEC3), OfKind(VALUE_UNDEFINED), structValue,
                            method,          Int32(2),         OfKind(VALUE_VEC4),      OfKind(VALUE_VEC44),
                            OfKind(VALUE_INT64, 2), OfKind(VALUE_ACCESSOR), OfKind(VALUE_NULL), Bool(1),
                            OfKind(VALUE_ITERATOR), OfKind(VALUE_UNSET)};
    const char* names[] = {"number", "string", "string", "array", "ptr", "vec3", "undefined", "struct", "method",
                           "int32", "vec4", "vec44", "int64", "accessor", "null", "bool", "iterator", "unknown"};
    struct Reader
    {
        const char* name;
        const char* accepts; // one character per kind above: 1 accepted
        const char* expecting;
        // Each reader's result is turned into a string, so one loop can compare them all whatever
        // type they return. All of them read position 2.
        std::string (*call)(RValue*);
        const char* fallback;
    };
    // Example: the ones for ArgToPtrOrInt stand at 0, 4, 9 and 12, which are number, ptr, int32
    // and int64, so a bool at 15 is refused. The numeric readers also accept structs and methods,
    // at 7 and 8.
    const Reader readers[] = {
        {"ArgToReal", "110000011100100100", "a Number (ZVGR)",
         [](RValue* v) { return std::to_string(ArgToReal(v, 2)); }, "0.000000"},
        {"ArgToFloat", "110000011100100100", "a Number (ZVGF)",
         [](RValue* v) { return std::to_string(ArgToFloat(v, 2)); }, "0.000000"},
        {"ArgToInt32", "110000011100100100", "a Number (ZVGI32)",
         [](RValue* v) { return std::to_string(ArgToInt32(v, 2)); }, "0"},
        {"ArgToUint32", "110000011100100100", "a Number (ZVGU32)",
         [](RValue* v) { return std::to_string(ArgToUint32(v, 2)); }, "0"},
        {"ArgToInt64", "110000011100100100", "a Number", [](RValue* v) { return std::to_string(ArgToInt64(v, 2)); },
         "0"},
        {"ArgToPtrOrInt", "100010000100100000", "a Number or Pointer",
         [](RValue* v) { return std::to_string(ArgToPtrOrInt(v, 2)); }, "-1"},
        {"ArgToPtr", "000010000000000000", "a Pointer",
         [](RValue* v) { return std::to_string(reinterpret_cast<intptr_t>(ArgToPtr(v, 2))); }, "0"},
        {"ArgToBool", "100010111100100100", "a Boolean (ZVGB)",
         [](RValue* v) { return std::string(ArgToBool(v, 2) ? "true" : "false"); }, "false"},
        {"ArgToString", "111000011100100100", "a String (ZVGS)",
         [](RValue* v) { return std::string(ArgToString(v, 2)); }, ""},
    };
    for (const Reader& r : readers)
        for (size_t k = 0; k < std::size(kinds); ++k)
        {
            // The value under test goes last, behind two plain numbers. Error texts count from 1,
            // so position 2 is reported as argument 3.
            RValue args[3] = {Real(0), Real(0), kinds[k]};
            const bool accepted = r.accepts[k] == '1';
            // Must be set in each round, because a refused kind leaves suppression on at the end
            // of its round.
            g_SuppressErrors = false;
            const std::string error = ErrorOf([&] { r.call(args); });
            if (accepted)
                EXPECT_EQ(error, "<no error>") << r.name << " of " << names[k];
            else
            {
                EXPECT_EQ(error, std::string("test_builtin argument 3 incorrect type (") + names[k] +
                                     ") expecting " + r.expecting)
                    << r.name << " of kind " << k;
                g_SuppressErrors = true;
                // Cleared just before the call, so the flag checked afterwards can only come from
                // that call.
                g_ErrorRaised = false;
                EXPECT_EQ(r.call(args), r.fallback) << r.name << " of " << names[k];
                EXPECT_TRUE(g_ErrorRaised);
            }
        }
    FreeValue(&digits);
    FreeValue(&letters);
}

namespace
{
// Neither routine is called in these tests; their addresses tell which one a record holds.
void BuiltinA(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { result.val = 1; }
void BuiltinB(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { result.val = 2; }

// Fixture for the name lookup. It empties the registry before each test, so the first record added
// gets index 0.
class Registry : public ::testing::Test
{
  protected:
    void SetUp() override { BuiltinRegistry_Free(); }
    void TearDown() override
    {
        BuiltinRegistry_Free();
        // The tests point these globals at their own local arrays, which are gone by now, so they
        // are cleared before anything else can read them.
        Script_Array = nullptr;
        Script_Count = 0;
        g_ExtensionPackages = nullptr;
        g_ExtensionPackageCount = 0;
    }
};
} // namespace

// One name is given to several sources to see which wins. The index tells the source: builtins
// count from 0, scripts from 100000 and extension functions from 500000.
TEST_F(Registry, PrecedenceScriptsThenExtensionsThenBuiltins)
{
    EXPECT_EQ(BuiltinRegistry_Add("shared_name", BuiltinA, 2, 0), 0);
    EXPECT_EQ(BuiltinRegistry_Add("only_builtin", BuiltinB, -1, 1), 1);
    EXPECT_EQ(BuiltinRegistry_Add("shared_name", BuiltinB, 3, 0), 2); // a second record; the first is found
    CExtensionPackage package;
    package.SetFileCount(1);
    CExtensionFile* file = package.File(0);
    file->SetFunctionCount(3);
    const struct
    {
        const char* name;
        int32_t argCount;
    } extensions[] = {{"ext_one", 4}, {"shared_name", 5}, {"ext_and_script", 1}};
    for (int32_t i = 0; i < 3; ++i)
    {
        file->Function(i)->SetName(extensions[i].name);
        // The id sets the index: function 1 is found as 500001.
        file->Function(i)->m_id = i;
        file->Function(i)->m_argCount = extensions[i].argCount;
    }
    CExtensionPackage* packages[] = {&package};
    g_ExtensionPackages = packages;
    g_ExtensionPackageCount = 1;
    CScript s0, s1;
    char n0[] = "ext_and_script", n1[] = "script_only";
    s0.m_name = n0;
    s1.m_name = n1;
    // The empty entry in the middle must be skipped by the search yet keep its number, so
    // "script_only" is 100002 and not 100001.
    CScript* scripts[] = {&s0, nullptr, &s1};
    Script_Array = scripts;
    Script_Count = 3;

    struct Case
    {
        const char* name;
        bool found;
        int32_t index;
    };
    const Case cases[] = {{"script_only", true, 100002}, {"ext_and_script", true, 100000},
                          {"shared_name", true, 500001}, {"ext_one", true, 500000},
                          {"only_builtin", true, 1},     {"missing", false, -1},
                          {"", false, -1},               {nullptr, false, -1}};
    for (const Case& c : cases)
    {
        // Starts at a value no case expects, so a failed lookup is seen to write -1 rather than
        // leave the variable alone.
        int32_t index = 12345;
        EXPECT_EQ(BuiltinRegistry_Find(c.name, &index), c.found) << (c.name ? c.name : "(null)");
        EXPECT_EQ(index, c.index) << (c.name ? c.name : "(null)");
    }
    // Without extensions, "shared_name" falls through to the builtins, where record 0 wins over
    // record 2.
    g_ExtensionPackageCount = 0;
    int32_t index = -1;
    ASSERT_TRUE(BuiltinRegistry_Find("shared_name", &index));
    EXPECT_EQ(index, 0);

    EXPECT_EQ(BuiltinRegistry_ArgCount(0), 2);
    EXPECT_EQ(BuiltinRegistry_ArgCount(1), -1);
    // -100 marks an index with no function behind it: 3 is one past the last record. It differs
    // from -1, which is a count that a real builtin or script can have.
    EXPECT_EQ(BuiltinRegistry_ArgCount(3), -100);
    EXPECT_EQ(BuiltinRegistry_ArgCount(-3), -100);
    EXPECT_EQ(BuiltinRegistry_ArgCount(100002), -1);
    g_ExtensionPackageCount = 1;
    EXPECT_EQ(BuiltinRegistry_ArgCount(500000), 4);
    EXPECT_EQ(BuiltinRegistry_ArgCount(500009), -100);

    BuiltinRegistry_Replace("shared_name", BuiltinA);
    const char* name = nullptr;
    TRoutine function = nullptr;
    int32_t count = 0;
    BuiltinRegistry_Get(2, &name, &function, &count);
    EXPECT_STREQ(name, "shared_name");
    EXPECT_EQ(function, BuiltinB); // only the first record is replaced
    EXPECT_EQ(count, 3);
    BuiltinRegistry_Get(99, &name, &function, &count); // untouched outside the table
    EXPECT_EQ(count, 3);
    EXPECT_EQ(g_BuiltinFunctions[0].reserved, -1);
}

// Adds 1201 records, enough to make the table grow, and checks that names are compared over their
// full length.
TEST_F(Registry, LongNamesAndGrowth)
{
    const std::string name64(64, 'n');
    for (int i = 0; i < 1200; ++i)
    {
        // The string is gone after each round, so finding "f1199" later depends on the registry
        // having kept the name's text itself.
        std::string name = "f";
        name += std::to_string(i);
        BuiltinRegistry_Add(name.c_str(), BuiltinA, i, 0);
    }
    BuiltinRegistry_Add(name64.c_str(), BuiltinB, 7, 0);
    EXPECT_EQ(g_BuiltinFunctionCapacity, 1500);
    int32_t index = -1;
    ASSERT_TRUE(BuiltinRegistry_Find(name64.c_str(), &index));
    EXPECT_EQ(index, 1200);
    // One character shorter than the stored name: a prefix must not match.
    EXPECT_FALSE(BuiltinRegistry_Find(std::string(63, 'n').c_str(), &index));
    ASSERT_TRUE(BuiltinRegistry_Find("f1199", &index));
    EXPECT_EQ(BuiltinRegistry_ArgCount(index), 1199);
}

// ---- Scratch area ----

namespace
{
// A struct's "toString" that runs "script code": a nested interpreter run whose built-ins fill the
// scratch area and reset it after each call.
void NestedToString(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    // Everything this function takes, and each reset below, must stay within this mark. Without it
    // the resets would also give up the texts that the outer conversion still needs.
    ScratchDepth run;
    for (int call = 0; call < 3; ++call)
    {
        RValue n = Real(123456789.0 + call);
        ArgToString(&n, 0);
        // Overwrites a large piece of scratch, so an outer text whose space had been handed out
        // again would be visibly damaged.
        memset(ScratchAlloc(4000), 'X', 4000);
        ScratchReset();
    }
    SetStringValue(&result, "inner");
}
} // namespace

// Converts a number, then a struct whose toString uses and resets scratch memory, then another
// number. All three pointers are held until the end, as a built-in with several string arguments
// would hold them.
TEST_F(ArgReaders, ConvertedTextsSurviveScriptCodeInALaterConversion)
{
    RValue method = OfKind(VALUE_UNDEFINED);
    JS_MakeNativeFunction(&method, NestedToString, 0, false);
    RValue structValue = OfKind(VALUE_OBJECT);
    structValue.pObj = AllocObjectBase(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    structValue.pObj->AddObjectProperty("toString", method.pObj, 7);

    RValue args[3] = {Real(42.5), structValue, Real(7)};
    const char* first = ArgToString(args, 0);
    const char* second = ArgToString(args, 1);
    // Later conversions after the nested run land in fresh scratch space.
    memset(ScratchAlloc(64), 'Y', 64);
    const char* third = ArgToString(args, 2);
    EXPECT_STREQ(first, "42.50");
    EXPECT_STREQ(second, "inner");
    EXPECT_STREQ(third, "7");
}

// The texts are held by pointer while about 756000 bytes of filler are allocated between them, so
// growth must add new blocks and never move old ones.
TEST_F(ArgReaders, ScratchGrowthKeepsEarlierBlocks)
{
    std::string expected[200];
    const char* texts[200];
    for (int i = 0; i < 200; ++i)
    {
        RValue v = Real(1000000.0 * i + 0.75);
        texts[i] = ArgToString(&v, 0);
        // Copied at once, before the filler can touch it, to have something to compare with later.
        expected[i] = texts[i];
        memset(ScratchAlloc(100 + 37 * i), 'Z', size_t(100 + 37 * i)); // forces several new blocks
    }
    for (int i = 0; i < 200; ++i)
        EXPECT_STREQ(texts[i], expected[i].c_str());
    void* a = ScratchAlloc(24);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    ScratchReset();
    // The first pointer, a, lies behind the earlier texts, so it is not compared. Only two
    // allocations that each follow a reset must share an address.
    void* b = ScratchAlloc(24);
    ScratchReset();
    EXPECT_EQ(ScratchAlloc(24), b); // the kept block starts again at its base
    ScratchFree();
}

// A run's mark, dropped, hands back what the run took and nothing more: outer texts stay, and the
// next allocation lands where the run's space began (the newest block's base when the area was
// empty before the run).
TEST_F(ArgReaders, ARunsScratchMarkHandsBackWhatTheRunTook)
{
    // One pattern of use: how much is taken before the run, and which sizes are taken inside it.
    struct Case
    {
        const char* name;
        uint64_t before; // taken before the run (0: the area is empty)
        std::vector<uint64_t> inside;
    };
    const Case cases[] = {
        {"empty area, nothing inside", 0, {}},
        {"empty area, one block inside", 0, {64}},
        {"empty area, blocks grown inside", 0, {900, 4000, 9000}},
        {"nothing inside", 48, {}},
        {"inside the mark's block", 48, {64, 32}},
        {"blocks grown inside", 48, {900, 4000, 9000}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts without any blocks, so its result does not depend on what the previous
        // case left behind.
        ScratchFree();
        char* outer = c.before > 0 ? static_cast<char*>(ScratchAlloc(c.before)) : nullptr;
        if (outer != nullptr)
            memset(outer, 'O', c.before);
        void* last = nullptr;
        {
            // The inner braces end this mark before the next allocation, and its destructor is
            // what gives the space back.
            ScratchDepth run;
            for (uint64_t size : c.inside)
            {
                last = ScratchAlloc(size);
                memset(last, 'I', size);
            }
        }
        void* next = ScratchAlloc(16);
        if (outer != nullptr)
        {
            EXPECT_EQ(std::string(outer, c.before), std::string(c.before, 'O'));
            // Scratch addresses are multiples of 16 and 48 is one too, so there is no padding and
            // the next allocation starts right behind the outer text.
            EXPECT_EQ(next, outer + c.before);
        }
        else if (last != nullptr)
        {
            // In the empty-area cases the last allocation opened the newest block, so its address
            // is that block's base.
            EXPECT_EQ(next, last) << "the newest block is kept, emptied";
        }
    }
    ScratchFree();
}

// Runs nested deeper than the mark stack's first capacity: each level's text survives its inner
// runs, and once all have ended the area is back where it was.
TEST_F(ArgReaders, NestedRunsKeepEachLevelsScratchText)
{
    ScratchFree();
    char* base = static_cast<char*>(ScratchAlloc(16));
    // A std::function, because the lambda has to call itself by name. It captures itself by
    // reference and so must not outlive this test.
    std::function<void(int)> nest = [&](int depth) {
        ScratchDepth run;
        char* mine = static_cast<char*>(ScratchAlloc(80));
        // Each level writes its own letter, and neighbouring levels always differ. With 41 levels
        // the letters repeat after 26, so depth 26 writes 'a' again.
        memset(mine, 'a' + depth % 26, 80);
        if (depth < 40)
            nest(depth + 1);
        // Checked after the inner runs have ended, when their marks have already handed space
        // back.
        EXPECT_EQ(std::string(mine, 80), std::string(80, char('a' + depth % 26))) << "depth " << depth;
    };
    nest(0);
    // Only the first 16 bytes are still taken, so the next allocation must follow them directly.
    EXPECT_EQ(ScratchAlloc(16), base + 16);
    ScratchFree();
}
