// The INI built-ins over one current document.
#include <gtest/gtest.h>

#include <clocale>

#include "File_TestKit.h"
#include "kit/Kit_Locale.h"

using namespace filekit;

namespace
{
class FileIniTest : public FileTest
{
  protected:
    // The current document outlives a test, so it is closed while the base fixture is still set
    // up. Closing with nothing open does no harm, so tests may close it themselves.
    void TearDown() override
    {
        F("ini_close");
        FileTest::TearDown();
    }
};
} // namespace

TEST_F(FileIniTest, RealsDefaultsAndClosingWithNothingOpen)
{
    EXPECT_EQ(F("ini_close").text, "") << "nothing open: the empty string, no error";
    // Outside quotes a semicolon starts a comment, and the spaces before it are dropped, so k
    // reads as "v". Inside quotes it belongs to the value.
    F("ini_open_from_string", {"[s]\nk = v  ; note\nq = \"x ; y\"\n"});
    F("ini_write_real", {"s", "two", 2.0});
    // Reals are stored as text with six decimals, and this is what the string reader sees.
    EXPECT_EQ(F("ini_read_string", {"s", "two", ""}).text, "2.000000");
    EXPECT_EQ(F("ini_read_real", {"s", "two", 0.0}).real, 2);
    EXPECT_EQ(F("ini_read_string", {"s", "k", ""}).text, "v");
    EXPECT_EQ(F("ini_read_string", {"s", "q", ""}).text, "x ; y");
    const Result absent = F("ini_read_string", {"s", "none", 5.0});
    EXPECT_EQ(absent.kind, uint32_t(VALUE_STRING));
    // A default is returned as text even when it is a number, and without the six decimals: 5.0
    // gives "5".
    EXPECT_EQ(absent.text, "5");
    EXPECT_EQ(F("ini_read_real", {"s", "none", 7.5}).real, 7.5);
    EXPECT_EQ(F("ini_key_exists", {"s", "k"}).real, 1);
    // Keys are matched by case.
    EXPECT_EQ(F("ini_key_exists", {"s", "K"}).real, 0);
    EXPECT_EQ(F("ini_section_exists", {"s"}).real, 1);
    F("ini_key_delete", {"s", "k"});
    EXPECT_EQ(F("ini_key_exists", {"s", "k"}).real, 0);
    F("ini_section_delete", {"s"});
    EXPECT_EQ(F("ini_section_exists", {"s"}).real, 0);
    F("ini_write_string", {"a", "b", "c"});
    // Closing returns the whole document as text. Section s was deleted, so only the new one is
    // left, with its value in quotes and CR LF line ends.
    EXPECT_EQ(F("ini_close").text, "[a]\r\nb=\"c\"\r\n");
}

TEST_F(FileIniTest, ErrorsWithNothingOpen)
{
    const std::pair<const char*, std::vector<Arg>> reads[] = {
        {"ini_read_string", {"s", "k", ""}}, {"ini_read_real", {"s", "k", 0.0}},
        {"ini_key_exists", {"s", "k"}}, {"ini_section_exists", {"s"}}};
    for (const auto& [fn, args] : reads)
        EXPECT_NE(ErrorOf(fn, args).find("Trying to read from undefined INI file"), std::string::npos) << fn;
    EXPECT_NE(ErrorOf("ini_write_string", {"s", "k", "v"}).find("Trying to write to undefined INI file"),
              std::string::npos);
    EXPECT_NE(ErrorOf("ini_write_real", {"s", "k", 1.0}).find("Trying to write to undefined INI file"),
              std::string::npos);
    EXPECT_NE(ErrorOf("ini_key_delete", {"s", "k"}).find("Trying to change undefined INI file"), std::string::npos);
    EXPECT_NE(ErrorOf("ini_section_delete", {"s"}).find("Trying to change undefined INI file"), std::string::npos);
}

TEST_F(FileIniTest, SecondOpenWritesTheFirstBackAndEmptyNameKeepsIt)
{
    F("ini_open", {"first.ini"});
    F("ini_write_string", {"s", "k", "1"});
    F("ini_open", {""});
    EXPECT_EQ(F("ini_read_string", {"s", "k", ""}).text, "1") << "an empty name changes nothing";
    EXPECT_FALSE(Exists(Save("first.ini")));
    F("ini_open", {"second.ini"});
    // Opening another file closes the current one as ini_close would, so its changes are written
    // now.
    EXPECT_EQ(ReadBytes(Save("first.ini")), "[s]\r\nk=\"1\"\r\n");
    F("ini_close");
    EXPECT_FALSE(Exists(Save("second.ini"))) << "unchanged: not written";
    // The bundle's file is read when the save area has none; the change goes to the save area.
    WriteBytes(Bundle("cfg.ini"), "[b]\nx=bundle\n");
    F("ini_open", {"cfg.ini"});
    EXPECT_EQ(F("ini_read_string", {"b", "x", ""}).text, "bundle");
    F("ini_write_string", {"b", "y", "2"});
    F("ini_close");
    // The new key goes in front of the old one. The whole document is written anew, so x gains
    // quotes and the LF line ends become CR LF.
    EXPECT_EQ(ReadBytes(Save("cfg.ini")), "[b]\r\ny=\"2\"\r\nx=\"bundle\"\r\n");
}

TEST_F(FileIniTest, QuotesReadBackWhole)
{
    struct Case
    {
        const char* value;
        bool stored;
    };
    // One kind of quote inside a value can be stored, but both kinds together can't, and neither
    // can a line break, as it would cut the entry in two.
    const Case cases[] = {
        {"say \"hi\"", true}, {"it's", true}, {"plain ; text", true}, {"both \" and '", false},
        {"line\nend", false}, {"cr\rhere", false},
    };
    for (const Case& c : cases)
    {
        F("ini_open", {"q.ini"});
        // Gives a refused write something to leave in place: the entry must then still read "old".
        F("ini_write_string", {"s", "k", "old"});
        LogCapture log;
        F("ini_write_string", {"s", "k", c.value});
        F("ini_close");
        // Opening the file again makes the check read what was written to disk, not what was held
        // in memory.
        F("ini_open", {"q.ini"});
        EXPECT_EQ(F("ini_read_string", {"s", "k", ""}).text, c.stored ? c.value : "old") << c.value;
        EXPECT_EQ(log.Text().empty(), c.stored) << "a refused value is logged: " << c.value;
        F("ini_close");
    }
}

TEST_F(FileIniTest, NumbersIgnoreACommaDecimalLocale)
{
    const std::string name = kit::CommaLocaleName();
    if (name.empty()) GTEST_SKIP() << "no comma-decimal locale can be had";
    // Copied into a string because a later setlocale may overwrite the text it returned.
    const std::string saved = setlocale(LC_ALL, nullptr);
    ASSERT_NE(setlocale(LC_ALL, name.c_str()), nullptr);
    F("ini_open_from_string", {"[s]\nr=2.5\n"});
    F("ini_write_real", {"s", "w", 1.25});
    const std::string written = F("ini_read_string", {"s", "w", ""}).text;
    const double read = F("ini_read_real", {"s", "r", 0.0}).real;
    // The locale is put back before the results are checked, so a failed check can't leave it
    // changed for later tests.
    setlocale(LC_ALL, saved.c_str());
    // In such a locale the plain C functions would write "1,250000" and would stop reading 2.5 at
    // the point, giving 2.
    EXPECT_EQ(written, "1.250000");
    EXPECT_EQ(read, 2.5);
}

TEST_F(FileIniTest, DamagedTextsParseWithoutHarm)
{
    uint32_t seed = 99;
    // A fixed seed repeats the same 300 texts in every run.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    const std::string pieces[] = {"[", "]", "=", "\"", "'", ";", "#", "\r", "\n", " ", "\xEF\xBB\xBF", "a", "key",
                                  "[sec]", "k=v"};
    for (int round = 0; round < 300; ++round)
    {
        std::string text;
        const int n = int(next() % 40);
        // Up to 39 pieces are joined, so marks, quotes and brackets turn up in odd places; a text
        // may also be empty.
        for (int i = 0; i < n; ++i)
            text += pieces[next() % 15];
        F("ini_open_from_string", {text.c_str()});
        F("ini_read_string", {"sec", "k", ""});
        F("ini_write_string", {"sec", "k2", "v"});
        const std::string out = F("ini_close").text;
        // The writer's own output is parsed again, so damage that survives one round shows up in
        // the second.
        F("ini_open_from_string", {out.c_str()});
        // Duplicate sections come back reversed, so only texts without headers must round-trip.
        if (text.find('[') == std::string::npos)
        {
            EXPECT_EQ(F("ini_read_string", {"sec", "k2", ""}).text, "v") << text;
        }
        F("ini_close");
    }
}
