// The platform services outside the window: integer formatting, the OS version from a fake
// lsb_release, the machine id and what scripts see of it, and the locale's language.
#include "Linux/LoomcraftM_System.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_TestKit.h"
#include "Files/Function/Xelo_Functions.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Support/Support_DS_Services.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Locale.h"

namespace
{
TEST(PlatformIntToString, BasesTwoToThirtySixAndNothingElse)
{
    // Negative values get a sign and a magnitude, not two's complement: -255 in base 16 is -ff.
    // INT32_MIN is included because its magnitude does not fit in an int32_t. Bases below 2 or
    // above 36 give an empty string.
    const struct
    {
        int32_t value, base;
        const char* text;
    } cases[] = {
        {-255, 16, "-ff"},
        {255, 16, "ff"},
        {0, 10, "0"},
        {0, 2, "0"},
        {35, 36, "z"},
        {-35, 36, "-z"},
        {12345, 10, "12345"},
        {7, 1, ""},
        {7, 37, ""},
        {7, 0, ""},
        {7, -2, ""},
        {INT32_MAX, 2, "1111111111111111111111111111111"},
        {INT32_MIN, 2, "-10000000000000000000000000000000"},
        {INT32_MIN, 10, "-2147483648"},
        {INT32_MIN, 36, "-zik0zk"},
    };
    for (const auto& c : cases)
    {
        // The longest result is INT32_MIN in base 2: a sign, 32 digits and the terminator, 34
        // bytes.
        char buffer[40];
        // Filled with x so that a buffer left untouched for a bad base cannot pass as an empty
        // string.
        memset(buffer, 'x', sizeof buffer);
        EXPECT_STREQ(Platform_IntToString(c.value, buffer, c.base), c.text) << c.value << " base " << c.base;
    }
}

// PATH pointed at a folder of the test's own, holding (or not) an lsb_release of its own.
class FakeLsbRelease : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        const char* path = getenv("PATH");
        // Copied, because the setenv below may invalidate the pointer from getenv.
        m_path = path != nullptr ? path : "";
        // Replaces PATH instead of extending it, so an lsb_release installed on the machine cannot
        // be found.
        setenv("PATH", m_dir.Path().c_str(), 1);
    }
    void TearDown() override { setenv("PATH", m_path.c_str(), 1); }
    void Install(const std::string& output)
    {
        const std::string file = m_dir.File("lsb_release");
        // The output becomes a printf format within single quotes: \\t in the C++ source is \t in
        // the script and a real tab when it runs. It must hold no single quote or stray percent
        // sign. Any first argument but -r makes the script fail. The temporary stream closes at
        // the end of the statement, so the script is complete before it is run.
        std::ofstream(file) << "#!/bin/sh\n[ \"$1\" = -r ] || exit 1\nprintf '" << output << "'\n";
        ASSERT_EQ(chmod(file.c_str(), 0755), 0);
    }
    kit::TempDir m_dir;
    std::string m_path;
};

TEST_F(FakeLsbRelease, TheLastLinesNumberOrMinusOne)
{
    EXPECT_EQ(Platform_GetOSVersion(), -1.0) << "no lsb_release on PATH";
    // The second row has a line ahead of the number, the third uses spaces and has no final
    // newline, and the last prints nothing, which counts as no version.
    const struct
    {
        const char* output;
        double version;
    } cases[] = {
        {"Release:\\t20.04\\n", 20.04},
        {"No LSB modules are available.\\nRelease:\\t12\\n", 12.0},
        {"Release:  7.5", 7.5},
        {"", -1.0},
    };
    for (const auto& c : cases)
    {
        // Each round overwrites the same script, so a version remembered from an earlier call
        // would fail here.
        Install(c.output);
        EXPECT_DOUBLE_EQ(Platform_GetOSVersion(), c.version) << c.output;
    }
}

// Points both machine id paths into a temporary folder where neither file exists at first. The
// global array holds bare pointers into m_first and m_second, so these strings must not change
// while it does, and TearDown puts the old pointers back before they are destroyed.
class MachineId : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_saved[0] = g_MachineIdPaths[0];
        m_saved[1] = g_MachineIdPaths[1];
        m_first = m_dir.File("machine-id");
        m_second = m_dir.File("dbus-machine-id");
        g_MachineIdPaths[0] = m_first.c_str();
        g_MachineIdPaths[1] = m_second.c_str();
        memcpy(m_gameId, g_GameHeader.gameIdBlock, sizeof m_gameId);
    }
    void TearDown() override
    {
        g_MachineIdPaths[0] = m_saved[0];
        g_MachineIdPaths[1] = m_saved[1];
        memcpy(g_GameHeader.gameIdBlock, m_gameId, sizeof m_gameId);
    }
    static std::string Read()
    {
        char* id = nullptr;
        Platform_GetMachineId(&id);
        std::string text = id != nullptr ? id : "<null>";
        // The caller owns the id, so it is copied into text before being freed.
        MemoryManager_Free(id);
        return text;
    }
    // The "udid" of os_get_info, "<none>" when the map has none; the map is destroyed.
    static std::string Udid()
    {
        int32_t index = -1;
        // Emptied and filled again, so the lookup does not depend on what earlier tests left
        // registered.
        BuiltinRegistry_Free();
        XeloFunctions_RegisterBuiltins();
        EXPECT_TRUE(BuiltinRegistry_Find("os_get_info", &index));
        const char* name;
        TRoutine f;
        int32_t argc;
        BuiltinRegistry_Get(index, &name, &f, &argc);
        const fnkit::Result r = fnkit::Call(f, {});
        BuiltinRegistry_Free();
        // os_get_info returns the index of a new map as a real number.
        const int32_t map = int32_t(r.real);
        std::string udid = "<none>";
        if (CDS_Map* m = DS_GetMap(map))
        {
            RValue key;
            SetUndefined(&key);
            // Only udid may be absent, and its value is the one returned. The other keys must be
            // there whatever the machine id files hold, and is64bit must be 1.
            for (const char* k : {"udid", "is64bit", "gl_vendor_string", "gl_renderer_string", "gl_version_string"})
            {
                SetStringValue(&key, k);
                const DsMapEntry* e = m->Find(&key);
                if (strcmp(k, "udid") == 0)
                {
                    // Copied out, since the map is destroyed before the return.
                    if (e != nullptr) udid = e->value.pRefString->Get();
                    continue;
                }
                EXPECT_NE(e, nullptr) << k;
                if (e != nullptr && strcmp(k, "is64bit") == 0)
                {
                    EXPECT_EQ(e->value.val, 1.0);
                }
            }
            FreeValue(&key);
        }
        else
            ADD_FAILURE() << "no map " << map;
        DsMap_Destroy(map);
        return udid;
    }
    kit::TempDir m_dir;
    std::string m_first, m_second;
    const char* m_saved[2];
    uint8_t m_gameId[sizeof g_GameHeader.gameIdBlock];
};

TEST_F(MachineId, ReadAsItStandsAndHandedToScriptsOnlyAsAPerGameHash)
{
    // With neither file, the reader gives a fixed text, while os_get_info leaves udid out instead
    // of hashing that text.
    EXPECT_EQ(Read(), "NOT YET SUPPORTED");
    EXPECT_EQ(Udid(), "<none>");

    const std::string id = "0123456789abcdef0123456789abcdef\n"; // 33 bytes, as systemd writes it
    // The second file is written first, to show the fallback; once the first file exists as well,
    // it wins.
    std::ofstream(m_second, std::ios::binary) << "fedcba9876543210fedcba9876543210\n";
    EXPECT_EQ(Read(), "fedcba9876543210fedcba9876543210\n") << "the second file when the first is missing";
    std::ofstream(m_first, std::ios::binary) << id;
    EXPECT_EQ(Read(), id);
    EXPECT_EQ(Read().size(), 33u);

    const std::string udid = Udid();
    ASSERT_EQ(udid.size(), 40u);
    // All 40 characters must be lower-case hex digits. The next check looks for the first half of
    // the id, which its second half repeats.
    EXPECT_EQ(udid.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(udid.find("0123456789abcdef"), std::string::npos) << "the id itself never reaches scripts";
    EXPECT_EQ(Udid(), udid) << "stable for one game";
    // XOR with a nonzero constant changes the byte whatever it held; TearDown restores the block.
    g_GameHeader.gameIdBlock[0] ^= 0x5A;
    EXPECT_NE(Udid(), udid) << "another game sees another value";

    std::ofstream(m_first, std::ios::binary) << std::string(300, 'a');
    EXPECT_EQ(Read(), std::string(256, 'a')) << "the first 256 bytes";
}

// The language is read from the environment without touching the process locale.
TEST(PlatformLanguage, FromTheEnvironmentsLocaleNameWithTheProcessLocaleLeftAtC)
{
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i)
    {
        const char* v = getenv(names[i]);
        // Kept apart from the value, so that a variable that was unset is not restored as an empty
        // one.
        had[i] = v != nullptr;
        saved[i] = v != nullptr ? v : "";
        unsetenv(names[i]);
    }
    const std::string comma = kit::CommaLocaleName();

    // This step must come first: an unknown locale keeps the language already found, so en can be
    // expected only before a real locale is read.
    setenv("LANG", "xx_NOWHERE.UTF-8", 1);
    EXPECT_STREQ(Platform_GetLanguage(), "en") << "a locale that does not exist keeps the language";
    // Empty when no suitable locale is found, and the checks of precedence are then left out.
    if (!comma.empty())
    {
        setenv("LANG", comma.c_str(), 1);
        // A locale name starts with its language, so de_DE.UTF-8 would give de.
        EXPECT_EQ(std::string(Platform_GetLanguage()), comma.substr(0, 2));
        // LANG keeps its value here, and LC_MESSAGES keeps C in the next step, so each answer
        // shows which variable wins.
        setenv("LC_MESSAGES", "C", 1);
        EXPECT_STREQ(Platform_GetLanguage(), "C") << "LC_MESSAGES before LANG";
        setenv("LC_ALL", comma.c_str(), 1);
        EXPECT_EQ(std::string(Platform_GetLanguage()), comma.substr(0, 2)) << "LC_ALL before both";
    }
    // A null locale only asks for the current one. With a decimal comma in force, the number below
    // would print as 1,5.
    EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
    char number[32];
    snprintf(number, sizeof number, "%.1f", 1.5);
    EXPECT_STREQ(number, "1.5");
    EXPECT_STREQ(Platform_GetRegion(), "us");

    // Always reached, because EXPECT failures, unlike ASSERT ones, do not leave the function.
    for (int i = 0; i < 3; ++i)
        had[i] ? setenv(names[i], saved[i].c_str(), 1) : unsetenv(names[i]);
}
} // namespace
