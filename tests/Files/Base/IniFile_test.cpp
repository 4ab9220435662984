#include "Files/Base/IniFile.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/MemoryManager.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"

namespace
{
std::unique_ptr<IniFile> Parse(const char* text)
{
    return std::unique_ptr<IniFile>(IniFile::FromText(text));
}

std::string Serialise(IniFile& ini)
{
    char* text = ini.Flush();
    std::string s = text;
    MEM_FREE(text);
    return s;
}

// What a lookup gives: the value, or "<none>" when the key is not there.
std::string Value(IniFile& ini, const char* section, const char* key)
{
    const char* v = ini.ReadString(section, key, nullptr);
    return v != nullptr ? v : "<none>";
}

TEST(IniFileParse, KeysAndValuesAsTheFileHoldsThem)
{
    struct Case
    {
        const char* text;
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"\xEF\xBB\xBF[a]\nk=1\n", "a", "k", "1"},                // byte-order mark skipped
        {"[s]\nk = v  ; note\n", "s", "k", "v"},                  // comment and trailing blanks cut
        {"[s]\nk = \"x ; y\"\n", "s", "k", "x ; y"},              // a quoted value keeps its ';'
        {"[s]\nk = 'single' rest of line\n", "s", "k", "single"}, // text after the quote ignored
        {"[s]\nk = \"unclosed\nj=2\n", "s", "k", "unclosed"},     // an open quote ends at the line end
        {"[s]\nk=\nj=2\n", "s", "k", "<none>"},                   // no value on its line: dropped
        {"[s]\nk=\nj=2\n", "s", "j", "2"},
        {"[s]\nk= ; only a note\nj=2\n", "s", "k", "<none>"},
        {"[s]\nk=", "s", "k", ""},                           // "=" at the very end: empty value
        {"k=1\n[s]\nj=2\n", "s", "k", "<none>"},             // keys before any section ignored
        {"[A]\nk=upper\n[a]\nk=lower\n", "a", "k", "lower"}, // names are case-sensitive
        {"[A]\nk=upper\n[a]\nk=lower\n", "A", "k", "upper"},
        {"[s]\nk=first\nk=second\n", "s", "k", "second"},             // the last in the file is found
        {"[s]\n# note = 1\n; other = 2\nk\t=\tv\t\n", "s", "k", "v"}, // comment lines and tabs
        {"[s]\nname ; = 3\n", "s", "name", "3"},                      // ";" before "=" trimmed off the name
        {"[my section]\nk=1\n", "my section", "k", "1"},
        {"[s]\r\nk=v\r\nj=w\r\n", "s", "j", "w"}, // CR LF line ends
        {"[s", "s", "k", "<none>"},               // no "]": nothing parsed
    };
    for (const Case& c : cases)
    {
        auto ini = Parse(c.text);
        EXPECT_EQ(Value(*ini, c.section, c.key), c.expected) << "text: " << c.text;
    }
}

TEST(IniFileParse, ASecondSectionOfTheSameNameIsNotSearched)
{
    // The later section is first in the list; a key only in the earlier one is not found by name.
    auto ini = Parse("[s]\nonlyfirst=1\n[s]\nother=2\n");
    EXPECT_EQ(Value(*ini, "s", "other"), "2");
    EXPECT_EQ(Value(*ini, "s", "onlyfirst"), "<none>");
}

TEST(IniFileParse, NumbersReadWithTheCLibraryRules)
{
    auto ini = Parse("[n]\ni=  -42xyz\nf=2.5\nt=text\n");
    EXPECT_EQ(ini->ReadInt("n", "i", 7), -42);
    EXPECT_EQ(ini->ReadInt("n", "t", 7), 0);
    EXPECT_EQ(ini->ReadInt("n", "missing", 7), 7);
    EXPECT_FLOAT_EQ(ini->ReadFloat("n", "f", 1.0f), 2.5f);
    EXPECT_FLOAT_EQ(ini->ReadFloat("x", "f", 1.5f), 1.5f);

    // The decimal point is "." whatever the process locale says.
    const std::string previous = setlocale(LC_NUMERIC, nullptr);
    if (setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr)
    {
        EXPECT_FLOAT_EQ(ini->ReadFloat("n", "f", 1.0f), 2.5f);
        setlocale(LC_NUMERIC, previous.c_str());
    }
}

TEST(IniFileWrite, SerialisesInListOrder)
{
    auto empty = Parse("");
    EXPECT_TRUE(empty->Write("s", "k", "1"));
    EXPECT_EQ(Serialise(*empty), "[s]\r\nk=\"1\"\r\n");

    // Parsing puts each entry at the head of its list, so writing back reverses the file order.
    auto ini = Parse("[s]\na=1\nb=2\n[t]\nc=3\n");
    const std::string text = Serialise(*ini);
    EXPECT_EQ(text, "[t]\r\nc=\"3\"\r\n[s]\r\nb=\"2\"\r\na=\"1\"\r\n");
    EXPECT_EQ(ini->TextLength(), int(text.size()));
}

TEST(IniFileWrite, ChangesAndDeletions)
{
    auto ini = Parse("[s]\na=1\n");
    EXPECT_FALSE(ini->IsDirty());
    EXPECT_TRUE(ini->Write("s", "a", "changed"));
    EXPECT_TRUE(ini->IsDirty());
    EXPECT_TRUE(ini->Write("s", "b", nullptr)); // a null value stores an empty text
    EXPECT_TRUE(ini->Write("new", "k", "v"));
    EXPECT_FALSE(ini->Write(nullptr, "k", "v"));
    EXPECT_FALSE(ini->Write("s", nullptr, "v"));
    EXPECT_EQ(Value(*ini, "s", "a"), "changed");
    EXPECT_EQ(Value(*ini, "s", "b"), "");
    EXPECT_EQ(Serialise(*ini), "[new]\r\nk=\"v\"\r\n[s]\r\nb=\"\"\r\na=\"changed\"\r\n");

    EXPECT_TRUE(ini->DeleteKey("s", "a"));
    EXPECT_FALSE(ini->DeleteKey("s", "a"));
    EXPECT_FALSE(ini->DeleteKey("nosection", "b"));
    EXPECT_TRUE(ini->DeleteSection("new"));
    EXPECT_FALSE(ini->DeleteSection("new"));
    EXPECT_EQ(Serialise(*ini), "[s]\r\nb=\"\"\r\n");
}

TEST(IniFileWrite, AValueWithADoubleQuoteGoesBetweenSingleQuotes)
{
    auto ini = Parse("");
    ini->Write("s", "k", "say \"hi\"");
    char* text = ini->Flush();
    EXPECT_STREQ(text, "[s]\r\nk='say \"hi\"'\r\n");
    auto again = Parse(text);
    MEM_FREE(text);
    EXPECT_EQ(Value(*again, "s", "k"), "say \"hi\"");
}

// The save area of the file layer is the working directory and the bundle its "assets/" folder,
// so the file tests run inside a temporary directory.
class IniFileOnDisk : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(m_previous, sizeof m_previous), nullptr);
        ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
        mkdir("assets", 0775);
    }
    void TearDown() override { ASSERT_EQ(chdir(m_previous), 0); }

    kit::TempDir m_dir;
    char m_previous[4096];
};

TEST_F(IniFileOnDisk, ReadsTheSaveAreaFirstThenTheBundle)
{
    ASSERT_TRUE(kit::WriteFile("assets/both.ini", {'[', 's', ']', '\n', 'k', '=', 'b', '\n'}));
    ASSERT_TRUE(kit::WriteFile("both.ini", {'[', 's', ']', '\n', 'k', '=', 's', '\n'}));
    ASSERT_TRUE(kit::WriteFile("assets/bundled.ini", {'[', 's', ']', '\n', 'k', '=', 'b', '\n'}));

    IniFile both("both.ini", true);
    EXPECT_EQ(Value(both, "s", "k"), "s");
    IniFile bundled("bundled.ini", true);
    EXPECT_EQ(Value(bundled, "s", "k"), "b");
    IniFile missing("missing.ini", true);
    EXPECT_EQ(missing.Sections(), nullptr);
    EXPECT_STREQ(missing.Path(), "missing.ini");
}

TEST_F(IniFileOnDisk, FlushWritesChangesIntoTheSaveArea)
{
    {
        IniFile ini("saves/settings.ini", true);
        ini.Write("audio", "volume", "7");
        MEM_FREE(ini.Flush());
        EXPECT_FALSE(ini.IsDirty());
    }
    EXPECT_EQ(kit::ReadText("saves/settings.ini"), "[audio]\r\nvolume=\"7\"\r\n");
    IniFile again("saves/settings.ini", true);
    EXPECT_EQ(again.ReadInt("audio", "volume", 0), 7);

    // An unchanged document writes nothing.
    ASSERT_EQ(unlink("saves/settings.ini"), 0);
    MEM_FREE(again.Flush());
    EXPECT_NE(access("saves/settings.ini", F_OK), 0);
}

TEST_F(IniFileOnDisk, TheFlushCommandWritesAtOnceAndStoresNothing)
{
    ASSERT_TRUE(kit::WriteFile("cmd.ini", {'[', 's', ']', '\n', 'k', '=', '1', '\n'}));
    IniFile ini("cmd.ini", true);
    ASSERT_EQ(unlink("cmd.ini"), 0);
    EXPECT_TRUE(ini.Write("SYSTEM_COMMAND", "OTHER", "NOW")); // no effect beyond the answer
    EXPECT_NE(access("cmd.ini", F_OK), 0);
    EXPECT_TRUE(ini.Write("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
    EXPECT_EQ(kit::ReadText("cmd.ini"), "[s]\r\nk=\"1\"\r\n");
    EXPECT_EQ(ini.FindSection("SYSTEM_COMMAND"), nullptr);
}

TEST_F(IniFileOnDisk, AFailedWriteKeepsThePreviousFile)
{
    // The target's folder is a plain file, so the document cannot be written there.
    ASSERT_TRUE(kit::WriteFile("blocked", {'x'}));
    IniFile ini("blocked/settings.ini", false);
    ini.Write("s", "k", "1");
    MEM_FREE(ini.Flush());
    EXPECT_TRUE(ini.IsDirty());
    EXPECT_EQ(kit::ReadText("blocked"), "x");
}
} // namespace
