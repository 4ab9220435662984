// Damaged container texts and value streams: seeded flips, cuts, impossible counts and deep nesting
// read as far as they hold or are refused, without a crash and without memory out of proportion.
#include <gtest/gtest.h>

#include <random>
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

TRoutine Fn(const char* name)
{
    return fnkit::Registered(name, DS_RegisterBuiltins);
}

fnkit::Result Ds(const char* name, std::vector<Arg> args = {})
{
    return fnkit::Call(Fn(name), std::move(args));
}

// Writes the low byte first, two digits a byte: 403 is 0x193 and becomes 93010000.
std::string Hex32(int32_t v)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 4; ++i)
    {
        // Going through uint32_t makes the shift fill with zeros, so -1 comes out as FFFFFFFF.
        const uint8_t b = uint8_t(uint32_t(v) >> (8 * i));
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
std::string HexReal(double d)
{
    uint64_t bits;
    memcpy(&bits, &d, 8);
    // The low half goes first, so all eight bytes stand low to high: 1.0 has the bits
    // 3FF0000000000000 and becomes 000000000000F03F.
    return Hex32(int32_t(uint32_t(bits))) + Hex32(int32_t(uint32_t(bits >> 32)));
}
// A string is the number 1, the byte count without a terminator, then the bytes: ab becomes
// 01000000, 02000000, 6162.
std::string HexText(const std::string& t)
{
    std::string out = Hex32(1) + Hex32(int32_t(t.size()));
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned char c : t)
    {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class DsDamage : public ::testing::Test
{
  protected:
    void SetUp() override { gckit::StartCollector(false); }
    void TearDown() override
    {
        DS_DestroyAll();
        gckit::StopCollector();
    }

    // The texts of a map and a list holding strings, reals, int64s and nested arrays.
    void Sources(std::vector<std::string>& maps, std::vector<std::string>& lists)
    {
        const double m = Ds("ds_map_create").real;
        const double l = Ds("ds_list_create").real;
        // Each round gives the map one entry, a real or a string by turns, and the list two
        // values. From i = 1 on the int64 needs more than 32 bits.
        for (int i = 0; i < 12; ++i)
        {
            Ds("ds_map_add", {m, Arg(("key" + std::to_string(i)).c_str()),
                              i % 2 == 0 ? Arg(double(i) * 1.5) : Arg("value")});
            Ds("ds_list_add", {l, i % 3 == 0 ? Arg("text") : Arg(double(i)), Arg::Of(VALUE_INT64, int64_t(i) << 40)});
        }
        maps.push_back(Ds("ds_map_write", {m}).text);
        lists.push_back(Ds("ds_list_write", {l}).text);
        // Arrays in every layout: 403 with a flat array, 401 rows, 402 with a single row.
        const std::string array = Hex32(2) + Hex32(3) + Hex32(0) + HexReal(1) + HexText("ab") + Hex32(5);
        maps.push_back(Hex32(403) + Hex32(1) + HexText("a") + array);
        // Here each row carries its own count: two rows of one element, the real 2 and the text z.
        maps.push_back(Hex32(401) + Hex32(1) + HexText("a") + Hex32(2) + Hex32(2) + Hex32(1) + Hex32(0) + HexReal(2) +
                       Hex32(1) + HexText("z"));
        // One row of two reals, so the row count 1 stands before the element count 2.
        maps.push_back(Hex32(402) + Hex32(1) + HexText("a") + Hex32(2) + Hex32(1) + Hex32(2) + Hex32(0) + HexReal(3) +
                       Hex32(0) + HexReal(4));
        lists.push_back(Hex32(302) + Hex32(2) + array + array);
        lists.push_back(Hex32(301) + Hex32(1) + Hex32(2) + Hex32(1) + Hex32(1) + Hex32(0) + HexReal(7));
        maps.push_back("1:41:3FF0000000000000,3:4142:4344:0:3FF0:4000000000000000");
        // Only the texts are handed on; the containers that produced them are not needed for the
        // damaged reads.
        Ds("ds_map_destroy", {m});
        Ds("ds_list_destroy", {l});
    }

    // Reads the text every way scripts can and checks that what came in fits the text.
    void ReadAll(const std::string& text)
    {
        const double m = Ds("ds_map_create").real;
        const double l = Ds("ds_list_create").real;
        Ds("ds_map_read", {m, text.c_str()});
        Ds("ds_list_read", {l, text.c_str()});
        // An entry cannot come from less than one character, so a larger size would mean entries
        // made up from a damaged count.
        EXPECT_LE(Ds("ds_map_size", {m}).real, double(text.size()));
        // A streamed value starts with a four-byte kind, eight digits, which limits how many
        // values a text can hold.
        EXPECT_LE(Ds("ds_list_size", {l}).real, double(text.size()) / 8 + 1);
        Ds("ds_list_read", {l, text.c_str(), 1.0});
        // The third argument asks for legacy values. The limit is tighter here: 32 characters, or
        // 16 bytes, for each value.
        EXPECT_LE(Ds("ds_list_size", {l}).real, double(text.size()) / 32 + 1);
        Ds("ds_map_destroy", {m});
        Ds("ds_list_destroy", {l});
        CStream s(0);
        s.FromHex(text.c_str());
        // The same bytes go straight to ReadValue from position 0, so the format number at the
        // front is itself taken as a value's kind.
        for (int layout = 0; layout < 4; ++layout)
        {
            s.SetPosition(0);
            RValue v;
            SetUndefined(&v);
            // The limit of 64 reads ends the loop even if a damaged value leaves the position
            // where it was.
            for (int i = 0; i < 64 && s.GetPosition() < s.m_Size; ++i)
                ReadValue(&v, &s, layout);
            FreeValue(&v);
        }
        // Collecting after each text makes the collector meet whatever arrays the broken reads
        // built before the next text comes.
        gckit::FullCollect();
    }
};

TEST_F(DsDamage, SeededDamageReadsAsFarAsItHolds)
{
    std::vector<std::string> maps, lists;
    Sources(maps, lists);
    std::vector<std::string> sources = maps;
    sources.insert(sources.end(), lists.begin(), lists.end());
    // The fixed seed gives the same damage on each run of a build, so a failure can be repeated.
    std::mt19937 random(2024);
    // Sixteen digits and the two separators of the legacy text; the modulus 18 below has to follow
    // this length.
    const char* hex = "0123456789ABCDEF:,";
    DummyConsole quiet;
    tagIConsole* saved = g_ReleaseConsole;
    g_ReleaseConsole = &quiet;
    for (const std::string& source : sources)
        for (int round = 0; round < 60; ++round)
        {
            std::string text = source;
            switch (round % 4)
            {
            case 0: // flipped digits
                for (int k = 0; k < 3; ++k)
                    text[random() % text.size()] = hex[random() % 18];
                break;
            case 1: // a cut
                // The new length runs from 0 to one less than the old, so a cut can fall in the
                // middle of a byte.
                text.resize(random() % text.size());
                break;
            case 2: // a count of 0, -1 or 0x7FFFFFFF where a count or a kind stood
            {
                static const int32_t counts[] = {0, -1, 0x7FFFFFFF};
                // Steps of 8 digits match whole 32-bit numbers until a string of another length
                // shifts them. With 40 digits the offset can be 40, where nothing fits and the
                // text stays undamaged.
                const size_t at = (random() % (text.size() / 8 + 1)) * 8;
                if (at + 8 <= text.size()) text.replace(at, 8, Hex32(counts[random() % 3]));
                break;
            }
            default: // legacy texts without separators
                // A kind digit from 0 to 3 and a colon are put before a cut source, so that even
                // stream texts go down the legacy path.
                text = std::string(1, char('0' + random() % 4)) + ":" + source.substr(0, random() % source.size());
                for (char& c : text)
                    if ((c == ':' || c == ',') && random() % 2 == 0) c = 'A';
                break;
            }
            // A failure prints the damaged text itself, which is enough to replay it without the
            // random sequence.
            SCOPED_TRACE(text);
            ReadAll(text);
        }
    g_ReleaseConsole = saved;
}

TEST_F(DsDamage, ImpossibleCountsAndDeepNestingAreRefused)
{
    DummyConsole quiet;
    tagIConsole* saved = g_ReleaseConsole;
    g_ReleaseConsole = &quiet;
    for (int32_t count : {-1, 0x7FFFFFFF, int32_t(0x80000000)})
    {
        // The bad count moves one level at a time: entries of a map, values of a list, elements of
        // a nested array, and last a row's count with no data behind it.
        ReadAll(Hex32(403) + Hex32(count) + HexText("a") + HexReal(1));
        ReadAll(Hex32(303) + Hex32(count) + Hex32(0) + HexReal(1));
        ReadAll(Hex32(403) + Hex32(1) + HexText("a") + Hex32(2) + Hex32(count) + Hex32(0) + HexReal(1));
        ReadAll(Hex32(302) + Hex32(1) + Hex32(2) + Hex32(1) + Hex32(count));
    }
    // 10^5 arrays each holding the next: refused past the fixed depth, in every layout.
    std::string deep = Hex32(303) + Hex32(1);
    // Each level adds a kind and a length of 1, 16 digits, so the text is about 1.6 million
    // characters and nothing ends the innermost array.
    for (int i = 0; i < 100000; ++i)
        deep += Hex32(2) + Hex32(1);
    ReadAll(deep);
    for (int32_t format : {301, 302})
    {
        std::string rows = Hex32(format) + Hex32(1);
        // Each array claims two rows, and the first element of its first row is the next array;
        // the second row never comes.
        for (int i = 0; i < 100000; ++i)
            rows += Hex32(2) + Hex32(2) + Hex32(1);
        ReadAll(rows);
    }
    const double l = Ds("ds_list_create").real;
    Ds("ds_list_read", {l, deep.c_str()});
    // The outermost value still counts as read, although the nesting inside it was cut short.
    EXPECT_EQ(Ds("ds_list_size", {l}).real, 1);
    // What the fixed depth holds is kept; below it the value is refused (undefined).
    fnkit::Result top = Ds("ds_list_find_value", {l, 0.0});
    int depth = 0;
    // This pointer walks inside the arrays that top holds, so top may be freed only after the last
    // look at v.
    const RValue* v = &top.raw;
    while ((v->kind & KIND_MASK) == VALUE_ARRAY && v->pArray->m_length == 1)
    {
        ++depth;
        v = &v->pArray->m_pArray[0];
    }
    EXPECT_EQ(v->kind, uint32_t(VALUE_UNDEFINED));
    EXPECT_LE(depth, DS_READ_MAX_DEPTH);
    // The array in the result is released by hand once the walk is over.
    FreeValue(&top.raw);
    g_ReleaseConsole = saved;
}
} // namespace
