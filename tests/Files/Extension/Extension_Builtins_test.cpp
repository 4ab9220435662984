// external_define, external_call and external_free as scripts use them, on the kit's native
// library in a bundle of its own.
#include "Extension_TestKit.h"

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "Files/Extension/Extension_Call.h"
#include "Files/Extension/Extension_Native.h"
#include "Files/Function/Function_Misc.h"

namespace
{
using exttest::ExtensionGameTest;

// Made undefined first, so the setter does not meet whatever the new variable happened to hold.
RValue Real(double d)
{
    RValue v;
    SetUndefined(&v);
    SetRealValue(&v, d);
    return v;
}

RValue Text(const char* text)
{
    RValue v;
    SetUndefined(&v);
    SetStringValue(&v, text);
    return v;
}

class ExternalBuiltins : public ExtensionGameTest
{
  protected:
    void SetUp() override
    {
        ExtensionGameTest::SetUp();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        // Set only once getcwd has succeeded; TearDown takes an empty text to mean that there is
        // no directory to return to.
        m_cwd = cwd;
        std::filesystem::create_directory(m_dir.File("assets"));
        std::filesystem::copy_file(KIT_NATIVE_LIBRARY, m_dir.File("assets/libkitnative.so"));
        // Library paths such as "assets/libkitnative.so" are relative, so they resolve only from
        // inside the bundle.
        ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
    }
    void TearDown() override
    {
        if (!m_cwd.empty())
        {
            // Leaves the temporary directory before m_dir, which outlives TearDown, is destroyed.
            EXPECT_EQ(chdir(m_cwd.c_str()), 0);
        }
        // Reset here too, since a test that stops at a failed ASSERT may leave them set.
        g_SuppressErrors = false;
        g_ErrorRaised = false;
        ExtensionGameTest::TearDown();
    }

    // Calls the built-in with the values (released afterwards) and gives its result.
    static RValue Run(TRoutine fn, std::vector<RValue> args)
    {
        // One undefined value beyond the counted arguments. The count passed on leaves it out, and
        // it keeps the argument pointer valid when the list is empty.
        args.push_back(RValue{});
        SetUndefined(&args.back());
        RValue result;
        SetUndefined(&result);
        try
        {
            fn(result, nullptr, nullptr, int32_t(args.size() - 1), args.data());
        }
        catch (...)
        {
            for (RValue& a : args)
                FreeValue(&a);
            // Thrown on after the arguments are released, so that ErrorOf can still read the
            // message.
            throw;
        }
        for (RValue& a : args)
            FreeValue(&a);
        return result;
    }

    // external_define(library, function, 1, result type, n, types...).
    static std::vector<RValue> Definition(const char* function, double resultType, std::vector<double> types,
                                          int extra = 0)
    {
        // Kind 0 is a real and 1 a string. `extra` adds values without raising the announced
        // count: two types and 4 extra make 11 arguments that claim 2.
        std::vector<RValue> args = {Text("KitNative.dll"), Text(function), Real(1), Real(resultType),
                                    Real(double(types.size()))};
        for (double t : types)
            args.push_back(Real(t));
        for (int i = 0; i < extra; ++i)
            args.push_back(Real(0));
        return args;
    }

    kit::TempDir m_dir;
    std::string m_cwd;
};

TEST_F(ExternalBuiltins, DefineReportsItsFourMessages)
{
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({"four arguments", {Text("KitNative.dll"), Text("kn_zero"), Real(1), Real(0)},
                     "Wrong number of arguments to external_define()"});
    cases.push_back({"count 2 with 6 types", Definition("kn_add", 0, {0, 0}, 4),
                     "Wrong number of arguments to external_define()"});
    // The announced count agrees with the list here, so the limit of 16 is the only rule broken.
    cases.push_back({"17 arguments", Definition("kn_sum16", 0, std::vector<double>(17, 0.0)),
                     "DLL functions can have at most 16 arguments"});
    cases.push_back({"5 arguments with a string", Definition("kn_five", 1, {0, 0, 1, 0, 0}),
                     "DLL functions with more than 4 arguments cannot have string arguments"});
    cases.push_back({"no such function", Definition("kn_absent", 0, {}), "Error defining an external function."});
    for (Case& c : cases)
    {
        // Run releases the values it is given, so the second run needs its own, made before the
        // first run.
        std::vector<RValue> copy;
        for (const RValue& v : c.args)
        {
            RValue w;
            SetUndefined(&w);
            AssignValue(&w, &v);
            copy.push_back(w);
        }
        const std::string error = ErrorOf([&] { Run(F_ExternalDefine, c.args); });
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        // The same call with errors suppressed: nothing is thrown, and the script sees only the
        // result.
        g_SuppressErrors = true;
        const RValue quiet = Run(F_ExternalDefine, copy);
        g_SuppressErrors = false;
        // Cleared so that a raised error does not carry over into the next case.
        g_ErrorRaised = false;
        EXPECT_EQ(quiet.kind, uint32_t(VALUE_REAL)) << c.name;
        EXPECT_EQ(quiet.val, -1.0) << c.name << ": suppressed, the result stays -1";
    }
}

TEST_F(ExternalBuiltins, CallsTakeSixteenRealsReadANullTextAsEmptyAndStopAfterFree)
{
    const RValue sum16 = Run(F_ExternalDefine, Definition("kn_sum16", 0, std::vector<double>(16, 0.0)));
    ASSERT_EQ(sum16.kind, uint32_t(VALUE_REAL));
    ASSERT_GE(sum16.val, 0.0);
    std::vector<RValue> args = {Real(sum16.val)};
    double expected = 0;
    for (int i = 1; i <= 16; ++i)
    {
        args.push_back(Real(i));
        // The library weights each argument by its position, so the sum is 1*1 + 2*2 + ... + 16*16
        // = 1496. Two swapped arguments would change it: 1 and 2 exchanged give 4 in place of 5.
        expected += double(i) * double(i);
    }
    const RValue total = Run(F_ExternalCall, args);
    EXPECT_EQ(total.kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(total.val, expected) << "each of the 16 arguments arrives in its place";

    const RValue null = Run(F_ExternalDefine, Definition("kn_null", 1, {}));
    ASSERT_GE(null.val, 0.0);
    RValue text = Run(F_ExternalCall, {Real(null.val)});
    ASSERT_EQ(text.kind, uint32_t(VALUE_STRING));
    // A null string reference, a null text and an empty text all count as empty here.
    EXPECT_STREQ(text.pRefString != nullptr && text.pRefString->Get() != nullptr ? text.pRefString->Get() : "", "");
    FreeValue(&text);

    // A failed define returns -1, so a script may well pass it on. The result is -1 too, unlike
    // the 0 after a release.
    const RValue negative = Run(F_ExternalCall, {Real(-1)});
    EXPECT_EQ(negative.val, -1.0) << "a negative index calls nothing";

    const ExternalFunction* entry = ExternalCall_GetEntry(int32_t(sum16.val));
    ASSERT_NE(entry, nullptr);
    // Copied before the release, and taken from the entry because that holds the path the library
    // was opened under, not the name given to define.
    const std::string path = entry->libraryPath;
    Run(F_ExternalFree, {Text(path.c_str())});
    // All 16 arguments are given again, since a wrong argument count would also give 0. If the
    // call were still made, the result would be 1496.
    const RValue after = Run(F_ExternalCall, {Real(sum16.val), Real(1), Real(2), Real(3), Real(4), Real(5), Real(6),
                                              Real(7), Real(8), Real(9), Real(10), Real(11), Real(12), Real(13),
                                              Real(14), Real(15), Real(16)});
    EXPECT_EQ(after.kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(after.val, 0.0) << "a call after external_free gives 0";
}
} // namespace
