// The package registry from the "EXTN" chunk of kit games, its damage checks, and the files'
// initialisation and finalisation functions.
#include "Extension_TestKit.h"

#include <cstring>
#include <functional>

#include "Files/Extension/Extension_Native.h"

namespace
{
using exttest::ExtensionGameTest;
using exttest::Marking;
using exttest::Marks;
using kit::ExtensionFileInfo;
using kit::ExtensionFunctionInfo;
using kit::ExtensionPackageInfo;

// The external name differs from the script name, so a loader that mixed up the two would be
// caught. Return type 2 is also what a default function has.
ExtensionFunctionInfo Function(const std::string& name, int32_t id, std::vector<int32_t> args = {}, int32_t ret = 2)
{
    ExtensionFunctionInfo f;
    f.name = name;
    f.externalName = "ext_" + name;
    f.id = id;
    f.argTypes = std::move(args);
    f.returnType = ret;
    return f;
}

ExtensionFileInfo File(const std::string& name, std::vector<ExtensionFunctionInfo> functions,
                       const std::string& init = "", const std::string& final = "")
{
    ExtensionFileInfo f;
    f.fileName = name;
    f.initName = init;
    f.finalName = final;
    f.functions = std::move(functions);
    return f;
}

ExtensionPackageInfo Package(const std::string& name, std::vector<ExtensionFileInfo> files)
{
    ExtensionPackageInfo p;
    p.name = name;
    p.files = std::move(files);
    return p;
}

// Stands for a slot in the chunk's list that has no package behind it; the registry keeps the slot
// as a null pointer, so walks over it must check.
ExtensionPackageInfo EmptyPackage()
{
    ExtensionPackageInfo p;
    p.empty = true;
    return p;
}

class ExtensionLoadTest : public ExtensionGameTest
{
};

TEST_F(ExtensionLoadTest, TheChunkBuildsPackagesFilesAndFunctions)
{
    std::vector<int32_t> twenty(20, 2);
    // The types set to 1 stand at the first stored place, the last stored place (15) and the first
    // one dropped (16). All others are 2, which is also the default, so a 1 read back proves that
    // it was stored.
    twenty[0] = 1;
    twenty[15] = 1;
    twenty[16] = 1; // beyond what is stored
    ExtensionFunctionInfo emptyFunction;
    emptyFunction.empty = true;
    ExtensionFileInfo emptyFile;
    emptyFile.empty = true;
    ExtensionPackageInfo alpha =
        Package("Alpha", {File("alpha.dll", {Function("a_one", 3, {1, 2}, 1), emptyFunction, Function("a_many", 7, twenty)},
                               "a_init", "a_final"),
                          emptyFile});
    alpha.second = "second text";
    alpha.third = "third text";
    // The file's kind and the function's kind get different numbers, so neither can pass for the
    // other.
    alpha.files[0].kind = 4;
    alpha.files[0].functions[0].kind = 12;
    ExtensionPackageInfo unnamed = Package("", {});
    // Repeats the name "a_one" under another id, which gives the lookups below two candidates.
    ExtensionPackageInfo beta = Package("Beta", {File("beta.so", {Function("a_one", 9), Function("b_two", 11, {2, 2})})});
    ASSERT_EQ(Load(Setup({EmptyPackage(), alpha, unnamed, beta})), GameDataResult::Ok) << Log();

    // The empty slot counts, so the packages keep the indices they have in the chunk.
    ASSERT_EQ(g_ExtensionPackageCount, 4);
    EXPECT_EQ(g_ExtensionPackages[0], nullptr) << "an empty package slot stays null";
    const CExtensionPackage* a = g_ExtensionPackages[1];
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->m_name, "Alpha");
    EXPECT_STREQ(a->m_second, "second text");
    EXPECT_STREQ(a->m_third, "third text");
    ASSERT_EQ(a->FileCount(), 2);
    const CExtensionFile* file = a->File(0);
    EXPECT_STREQ(file->m_fileName, "alpha.dll");
    EXPECT_STREQ(file->m_init, "a_init");
    EXPECT_STREQ(file->m_final, "a_final");
    EXPECT_EQ(file->m_kind, 4);
    ASSERT_EQ(file->FunctionCount(), 3);
    // An index one past the end gives null for files and functions alike.
    EXPECT_EQ(a->File(2), nullptr);
    EXPECT_EQ(file->Function(3), nullptr);

    const CExtensionFunction* one = file->Function(0);
    EXPECT_STREQ(one->m_name, "a_one");
    EXPECT_STREQ(one->m_externalName, "ext_a_one");
    EXPECT_EQ(one->m_id, 3);
    EXPECT_EQ(one->m_kind, 12);
    EXPECT_EQ(one->m_returnType, 1);
    EXPECT_EQ(one->m_argCount, 2);
    EXPECT_EQ(one->ArgType(0), 1);
    EXPECT_EQ(one->ArgType(1), 2);

    // A slot of offset 0 keeps a default function; a file slot of offset 0 a default file.
    const CExtensionFunction* fresh = file->Function(1);
    EXPECT_EQ(fresh->m_name, nullptr);
    // An argument count of -1 tells a default function from one that takes no arguments, which
    // would have 0.
    EXPECT_EQ(fresh->m_argCount, -1);
    EXPECT_EQ(fresh->m_returnType, 2);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(fresh->ArgType(i), 2) << i;
    const CExtensionFile* blank = a->File(1);
    EXPECT_EQ(blank->m_fileName, nullptr);
    EXPECT_EQ(blank->m_init, nullptr);
    EXPECT_EQ(blank->FunctionCount(), 0);

    // Twenty argument types: the count is kept, only sixteen types are stored; type 17 reads 2.
    const CExtensionFunction* many = file->Function(2);
    EXPECT_EQ(many->m_argCount, 20);
    EXPECT_EQ(many->ArgType(0), 1);
    EXPECT_EQ(many->ArgType(15), 1);
    EXPECT_EQ(many->ArgType(16), 2);
    EXPECT_EQ(many->ArgType(19), 2);
    // A copy, because the registry's own function is const here and should stay as loaded.
    CExtensionFunction copy(*many);
    copy.SetArgType(16, 1);
    EXPECT_EQ(copy.ArgType(16), 2) << "writes above 15 are ignored";
    EXPECT_STREQ(copy.m_name, "a_many");
    EXPECT_NE(copy.m_name, many->m_name) << "a copy owns its texts";

    // A package the chunk gives no name keeps its "temp" name.
    const std::string temp = g_ExtensionPackages[2]->m_name;
    EXPECT_EQ(temp.rfind("temp", 0), 0u) << temp;
    // "temp" and then one to three digits, which is a length of 5 to 7; the search from position 4
    // finds nothing but digits.
    EXPECT_TRUE(temp.size() > 4 && temp.size() <= 7 && temp.find_first_not_of("0123456789", 4) == std::string::npos)
        << temp;
    EXPECT_EQ(g_ExtensionPackages[2]->FileCount(), 0);

    struct Lookup
    {
        const char* name;
        int32_t id;
        int32_t argCount;
    };
    // The first package in order wins a shared name.
    const Lookup lookups[] = {{"a_one", 3, 2}, {"a_many", 7, 20}, {"b_two", 11, 2}, {"missing", -1, -100}};
    for (const Lookup& l : lookups)
    {
        EXPECT_EQ(Extension_FindFunction(l.name), l.id) << l.name;
        if (l.id >= 0)
        {
            // Only for names that were found; the entry for "missing" has no id to ask about.
            EXPECT_EQ(Extension_GetArgCount(l.id), l.argCount) << l.name;
        }
    }
    // Id 8 lies between ids in use but belongs to no function, so it gets the same -100 as any
    // unknown id.
    EXPECT_EQ(Extension_GetArgCount(8), -100);
    EXPECT_EQ(Extension_FindFunction(nullptr), -1);
    int32_t index = -1;
    ASSERT_TRUE(BuiltinRegistry_Find("b_two", &index));
    // The registry index is 500000 plus the function's id, so id 11 becomes 500011; the argument
    // counts below are asked for by that index.
    EXPECT_EQ(index, 500011);
    EXPECT_EQ(BuiltinRegistry_ArgCount(500007), 20);
    EXPECT_EQ(BuiltinRegistry_ArgCount(500008), -100);
}

// Damage ends the load with a message naming the chunk; nothing is left half built.
TEST_F(ExtensionLoadTest, DamagedChunksAreRefused)
{
    using Writer = std::function<void(kit::GameDataWriter&, kit::ChunkBuilder&)>;
    struct Case
    {
        const char* what;
        std::vector<ExtensionPackageInfo> packages;
        Writer raw; // replaces the chunk when set
        const char* message;
    };
    // Each case breaks one rule. The first three go through the normal chunk writer with bad ids:
    // below 0, one above the limit, and 5 used in two packages. The others write the chunk by
    // hand, and a null writer means that the packages are used.
    const Case cases[] = {
        {"a negative id", {Package("P", {File("p.so", {Function("f", -1)})})}, nullptr, "outside 0 to"},
        {"an id too large for the per-id tables", {Package("P", {File("p.so", {Function("f", kExtensionMaxFunctionId + 1)})})},
         nullptr, "outside 0 to"},
        {"an id repeated in another package",
         {Package("P", {File("p.so", {Function("f", 5)})}), Package("Q", {File("q.so", {Function("g", 5)})})}, nullptr,
         "repeats the id 5"},
        {"a package offset outside the file", {},
         [](kit::GameDataWriter&, kit::ChunkBuilder& c)
         {
             c.U32(1);
             // One package is announced, but its offset points far beyond any file the kit writes.
             c.U32(0x7FFFFFF0u);
         },
         "package 0 at offset"},
        {"a package list longer than the chunk", {},
         [](kit::GameDataWriter&, kit::ChunkBuilder& c) { c.U32(1000); }, "packages runs past"},
        {"a file count past the end of the file", {},
         [](kit::GameDataWriter&, kit::ChunkBuilder& c)
         {
             c.U32(1);
             // The package starts at byte 8, after the count and this offset: three text offsets,
             // then the file count at byte 20.
             c.OffsetTo(c.At(8));
             c.U32(0);
             c.U32(0);
             c.U32(0);
             // At four bytes an entry, 0x40000000 entries need 4 GB. That product is 0 in 32 bits,
             // so a check that multiplies in 32 bits would let it through.
             c.U32(0x40000000u);
         },
         "entries of package 0 runs past"},
        {"a text offset outside the file", {},
         [](kit::GameDataWriter&, kit::ChunkBuilder& c)
         {
             c.U32(1);
             c.OffsetTo(c.At(8));
             // Only the name is wrong; the other two texts have offset 0 and the file count is 0,
             // so nothing later in the record can cause the refusal.
             c.U32(0x7FFFFFF0u);
             c.U32(0);
             c.U32(0);
             c.U32(0);
         },
         "name of record 0"},
        {"argument types past the end of the file", {},
         [](kit::GameDataWriter&, kit::ChunkBuilder& c)
         {
             c.U32(1);
             c.OffsetTo(c.At(8)); // package at 8
             // Three text offsets fill bytes 8 to 19 and the file count stands at 20, so the
             // file's offset lands at 24 and the file itself at 28.
             c.U32(0), c.U32(0), c.U32(0), c.U32(1);
             c.OffsetTo(c.At(28)); // file at 28
             // Four fields from 28, the function count at 44 and the function's offset at 48,
             // which puts the function at 52.
             c.U32(0), c.U32(0), c.U32(0), c.U32(0), c.U32(1);
             c.OffsetTo(c.At(52)); // function at 52
             // The last value, at byte 72, is the argument count; its types would need 0x10000000
             // * 4 bytes, or 1 GB.
             c.U32(0), c.U32(1), c.U32(0), c.U32(0), c.U32(0), c.U32(0x10000000u);
         },
         "argument types of function 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case must find its own message, not one left by the case before.
        m_console.text.clear();
        kit::GameSetup setup = Setup(c.packages);
        if (c.raw) setup.chunks["EXTN"] = c.raw;
        EXPECT_EQ(Load(std::move(setup)), GameDataResult::Refused) << Log();
        EXPECT_NE(Log().find("is damaged in chunk EXTN"), std::string::npos) << Log();
        EXPECT_NE(Log().find(c.message), std::string::npos) << Log();
        EXPECT_EQ(g_ExtensionPackageCount, 0);
        // The loop loads several games within one test and TearDown runs only once, so each case
        // clears the registry, the game data and the header itself.
        Extension_Free();
        GameData_Free();
        GameHeader_Reset();
    }
}

// The files' functions run in package and file order; a file without a name is skipped; a
// script "lcx_Script_" + name runs in place of a function; they run again at every start.
TEST_F(ExtensionLoadTest, InitialisationAndFinalisationRunInPackageAndFileOrder)
{
    // "one.dll" also has a function called i_a, which shows that the script of that name takes its
    // place. The next two files each lack one of the names, so a walk has to skip a single entry
    // and go on.
    ExtensionPackageInfo first = Package("First", {File("one.dll", {Function("i_a", 1)}, "i_a", "f_a"),
                                                   File("two.dll", {}, "", "f_b"), File("script.lcx", {}, "i_b", "")});
    ExtensionPackageInfo second = Package("Second", {File("three.dll", {}, "i_c", "f_c")});
    // Initialisation leaves the marks 1 to 3 and finalisation 11 to 13, so a list shows both the
    // order and which walk ran.
    const std::vector<exttest::ScriptText> scripts = {
        {"lcx_Script_i_a", Marking(1)}, {"lcx_Script_i_b", Marking(2)}, {"lcx_Script_i_c", Marking(3)},
        {"lcx_Script_f_a", Marking(11)}, {"lcx_Script_f_b", Marking(12)}, {"lcx_Script_f_c", Marking(13)}};
    // The empty package between the two checks that the walks pass over a null slot.
    ASSERT_EQ(Load(Setup({first, EmptyPackage(), second}, scripts)), GameDataResult::Ok) << Log();
    ASSERT_TRUE(Script_Prepare());
    ASSERT_TRUE(Extension_Prepare());

    // The prepare steps ran once above; both walks must work a second time without them.
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass == 0 ? "first start" : "after a restart");
        Marks().clear();
        EXPECT_TRUE(Extension_Initialise());
        EXPECT_EQ(Marks(), (std::vector<double>{1, 2, 3}));
        Marks().clear();
        EXPECT_TRUE(Extension_Finalise());
        EXPECT_EQ(Marks(), (std::vector<double>{11, 12, 13}));
    }
}

TEST_F(ExtensionLoadTest, AMissingFunctionIsReportedAndStopsTheWalk)
{
    // The first file names functions that are neither among its own nor scripts. The second file's
    // names do match scripts, which would leave the marks 5 and 6 if a walk went on past the
    // failure.
    ExtensionPackageInfo p = Package("P", {File("one.dll", {Function("known", 1)}, "i_missing", "f_missing"),
                                           File("two.dll", {}, "i_later", "f_later")});
    ASSERT_EQ(Load(Setup({p}, {{"lcx_Script_i_later", Marking(5)}, {"lcx_Script_f_later", Marking(6)}})),
              GameDataResult::Ok)
        << Log();
    ASSERT_TRUE(Script_Prepare());
    ASSERT_TRUE(Extension_Prepare());
    // ErrorOf hands back the text of the error, so both walks report the name they could not find.
    // The failed initialisation does not keep finalisation from being tried.
    EXPECT_EQ(ErrorOf([] { Extension_Initialise(); }), "Could not locate initialization function i_missing");
    EXPECT_EQ(ErrorOf([] { Extension_Finalise(); }), "Could not locate finalization function f_missing");
    EXPECT_TRUE(Marks().empty()) << "the walk stops at the failure";
    g_SuppressErrors = true;
    // Cleared first, so that the flag checked below must come from this walk. With errors
    // suppressed, the false result and this flag are the only signs of the failure.
    g_ErrorRaised = false;
    EXPECT_FALSE(Extension_Initialise());
    EXPECT_TRUE(g_ErrorRaised);
    g_SuppressErrors = false;
    g_ErrorRaised = false;
}

// Calls by id: only ids bound to a native library are dispatched.
TEST_F(ExtensionLoadTest, CallsOfUnboundIdsDoNothing)
{
    ExtensionPackageInfo xelo = Package("XeloGames", {File("xelo.dll", {Function("x", 40)})});
    ExtensionPackageInfo p = Package("P", {File("nowhere.dll", {Function("f", 2, {2})})});
    ASSERT_EQ(Load(Setup({p, xelo})), GameDataResult::Ok) << Log();
    ASSERT_TRUE(Extension_Prepare());
    // The largest id in the chunk is 40, but it belongs to "XeloGames", which the binding step
    // passes over; the largest id left is 2.
    EXPECT_EQ(g_ExtensionMaxId, 2) << "the skipped package's ids make no table entries";
    RValue arg, result;
    arg.kind = VALUE_REAL;
    arg.flags = 0;
    arg.val = 1;
    // Starts undefined, so the real 0 checked below must have been written by the call.
    SetUndefined(&result);
    // Bound (kind 0) but its library is missing: dispatched, and the result is the real 0.
    EXPECT_TRUE(Extension_CallFunction(nullptr, nullptr, 2, 1, &arg, &result));
    EXPECT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.val, 0.0);
    // In turn: a negative id, two unused ids inside the table, the first id past its end, and the
    // id of the skipped package.
    for (int32_t id : {-1, 0, 1, 3, 40})
        EXPECT_FALSE(Extension_CallFunction(nullptr, nullptr, id, 1, &arg, &result)) << id;
}
} // namespace
