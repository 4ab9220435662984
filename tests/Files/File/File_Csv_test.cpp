#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "File_JsonKit.h"
#include "Files/Support/Support_Various.h"

namespace
{
using filekit::F;
using jsonkit::JsonTest;

std::string Hex(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s)
        out += std::string{digits[c >> 4], digits[c & 15]};
    return out;
}

// The grid in csv_rows.py's form; a cell that holds no string is "?".
std::string Rows(int32_t id)
{
    CDS_Grid* grid = g_DsGrids.Get(id);
    if (grid == nullptr) return "<no grid>";
    std::string out;
    for (int32_t y = 0; y < grid->m_height; ++y)
    {
        out += "R";
        for (int32_t x = 0; x < grid->m_width; ++x)
        {
            const RValue* c = grid->Cell(x, y);
            out += (x ? "," : "") + ((c->kind & KIND_MASK) == VALUE_STRING ? Hex(c->pRefString->Get()) : "?");
        }
        out += "\n";
    }
    return out;
}

// python3's csv rows of each file, one block per file.
std::vector<std::string> PythonRows(const std::vector<std::string>& paths)
{
    std::string cmd = "python3 '" LOOMCRAFT_SOURCE_DIR "/tests/Files/File/csv_rows.py'";
    for (const std::string& p : paths)
        cmd += " '" + p + "'";
    std::vector<std::string> blocks(1);
    FILE* pipe = popen(cmd.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (pipe == nullptr) return {};
    char line[1 << 16];
    while (fgets(line, sizeof line, pipe) != nullptr)
    {
        if (std::string(line) == "END\n")
            blocks.emplace_back();
        else
            blocks.back() += line;
    }
    EXPECT_EQ(pclose(pipe), 0);
    blocks.pop_back();
    return blocks;
}

class Csv : public JsonTest
{
};

// RFC 4180 files without line breaks inside fields read as python reads them.
TEST_F(Csv, Rfc4180FilesGiveTheCellsPythonReads)
{
    std::mt19937 rng(4180);
    const char* plain[] = {"abc", "12", "-3.5", "h\xC3\xA9llo", " spaced ", "x'y", "tab\there"};
    const char* quotedValues[] = {"a,b", "say \"hi\" now", "\"lead", "trail\"", ",", "\"\"", "both, \"q\""};
    auto quote = [](const std::string& v)
    {
        std::string q = "\"";
        for (char c : v)
            q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    std::vector<std::string> paths;
    for (int file = 0; file < 6; ++file)
    {
        const int columns = 1 + int(rng() % 6);
        const int rows = 1 + int(rng() % 40);
        const std::string eol = file % 2 == 0 ? "\r\n" : "\n";
        std::string text;
        for (int r = 0; r < rows; ++r)
        {
            for (int c = 0; c < columns; ++c)
            {
                if (c) text += ",";
                unsigned pick = rng() % 4;
                if (columns == 1 && pick == 1) pick = 0; // a lone empty field is an empty line
                switch (pick)
                {
                case 0: text += plain[rng() % 7]; break;
                case 1: break; // empty
                case 2: text += quote(quotedValues[rng() % 7]); break;
                default: text += quote(plain[rng() % 7]); break;
                }
            }
            if (r + 1 < rows || file % 3 != 0) text += eol; // some files end without a line break
        }
        const std::string name = "rfc" + std::to_string(file) + ".csv";
        filekit::WriteBytes(Save(name), text);
        paths.push_back(Save(name));
    }
    const std::vector<std::string> python = PythonRows(paths);
    ASSERT_EQ(python.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
    {
        const double id = F("load_csv", {("rfc" + std::to_string(i) + ".csv").c_str()}).real;
        ASSERT_GE(id, 0) << i;
        EXPECT_EQ(Rows(int32_t(id)), python[i]) << filekit::ReadBytes(paths[i]);
    }
}

// Where the engine's reader deliberately differs from RFC 4180 (and python).
TEST_F(Csv, DeliberateDifferencesFromPython)
{
    struct Case
    {
        const char* text;
        const char* engine; // rows, "|" between cells, "?" a cell no field reached
        const char* python;
    } cases[] = {
        // A quoted line break splits the row.
        {"a,\"x\ny\",b\n", "a|x\ny|b\n", "a|x\\ny|b\n"},
        // Empty lines vanish.
        {"a\n\n\r\n\nb\n", "a\nb\n", "a\n\n\n\nb\n"},
        // A lone quote inside a field vanishes.
        {"ab\"c,d\n", "abc|d\n", "ab\"c|d\n"},
        // A quote closes quotes only before a comma or the end: the rest stays in the field.
        {"\"a\"b,c\n", "ab,c\n", "ab|c\n"},
        // A doubled quote directly before a comma inside quotes closes the field.
        {"\"a\"\",b\"\n", "a|b\n", "a\",b\n"},
        // The first line's width holds: fields past it are dropped, missing ones left as they were.
        {"a,b\nc,d,e\nf\n", "a|b\nc|d\nf|?\n", "a|b\nc|d|e\nf\n"},
    };
    std::vector<std::string> paths;
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        paths.push_back(Save("diff" + std::to_string(i) + ".csv"));
        filekit::WriteBytes(paths.back(), cases[i].text);
    }
    const std::vector<std::string> python = PythonRows(paths);
    ASSERT_EQ(python.size(), std::size(cases));
    auto readable = [](const std::string& rows)
    {
        // R<hex>,<hex>\n -> cells joined by "|"
        std::string out;
        std::istringstream in(rows);
        std::string line;
        while (std::getline(in, line))
        {
            std::string cells = line.substr(1), row;
            size_t start = 0;
            while (true)
            {
                const size_t comma = cells.find(',', start);
                const std::string cell = cells.substr(start, comma - start);
                if (cell == "?")
                    row += "?";
                else
                    for (size_t k = 0; k + 1 < cell.size(); k += 2)
                    {
                        const char c = char(std::stoi(cell.substr(k, 2), nullptr, 16));
                        row += c == '\n' ? std::string("\\n") : std::string(1, c);
                    }
                if (comma == std::string::npos) break;
                row += "|";
                start = comma + 1;
            }
            out += row + "\n";
        }
        return out;
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const double id = F("load_csv", {("diff" + std::to_string(i) + ".csv").c_str()}).real;
        ASSERT_GE(id, 0) << cases[i].text;
        EXPECT_EQ(readable(Rows(int32_t(id))), cases[i].engine) << cases[i].text;
        EXPECT_EQ(readable(python[i]), cases[i].python) << cases[i].text;
    }
}

TEST_F(Csv, LineAndFieldRoutines)
{
    struct Lines
    {
        std::string text;
        int32_t count;
    } lines[] = {{"a\r\n\r\nb", 2}, {"\n", 0}, {"", 0}, {"one", 1}, {"\r\r\nx\n\ny\r", 2}};
    for (const Lines& c : lines)
        EXPECT_EQ(Text_CountLines(c.text.c_str(), int64_t(c.text.size())), c.count) << c.text;
    std::string text = "a\r\n\r\nb,c\n";
    char** starts = Text_SplitLines(text.data(), 2, int64_t(text.size()));
    ASSERT_NE(starts, nullptr);
    EXPECT_STREQ(starts[0], "a");
    EXPECT_STREQ(starts[1], "b,c");
    MEM_FREE(starts);
    EXPECT_EQ(Text_SplitLines(text.data(), 0, int64_t(text.size())), nullptr);

    struct Fields
    {
        const char* line;
        int32_t count;
    } fields[] = {{"a,\"b,c\",d", 3}, {"\"x\"\"y\",z", 2}, {"", 1}, {",,", 3}, {"\"open,still", 1}};
    for (const Fields& c : fields)
        EXPECT_EQ(Csv_CountFields(c.line), c.count) << c.line;

    const int32_t grid = DS_CreateGrid(2, 1);
    Csv_SetGridCell(grid, 1, 0, "v");
    Csv_SetGridCell(grid, 2, 0, "outside");
    Csv_SetGridCell(grid + 100, 0, 0, "no grid");
    EXPECT_EQ(Rows(grid), "R?," + Hex("v") + "\n");
    char line[] = "p,q,r";
    char* one[] = {line};
    EXPECT_TRUE(Csv_FillGrid(one, 1, grid));
    EXPECT_EQ(Rows(grid), "R" + Hex("p") + "," + Hex("q") + "\n");
    EXPECT_FALSE(Csv_FillGrid(one, 1, -1));
    EXPECT_FALSE(Csv_FillGrid(one, 1, g_DsGrids.count));
}

TEST_F(Csv, FilesThatGiveNoGrid)
{
    filekit::WriteBytes(Save("empty.csv"), "");
    filekit::WriteBytes(Save("breaks.csv"), "\r\n\n\r");
    // 70,001 fields on the first line: 40,000 lines pass 32 bits, 1,000 pass what a grid holds.
    const std::string wide(70000, ',');
    std::string huge = wide + "\n", big = wide + "\n";
    for (int i = 0; i < 40000; ++i)
        huge += "x\n";
    for (int i = 0; i < 1000; ++i)
        big += "x\n";
    filekit::WriteBytes(Save("huge.csv"), huge);
    filekit::WriteBytes(Save("big.csv"), big);
    filekit::LogCapture log;
    for (const char* name : {"missing.csv", "empty.csv", "breaks.csv", "huge.csv", "big.csv", "../x.csv"})
        EXPECT_EQ(F("load_csv", {name}).real, -1.0) << name;
    EXPECT_NE(log.Text().find("huge.csv holds 40001 lines of 70001 fields"), std::string::npos) << log.Text();
    EXPECT_EQ(filekit::ErrorOf("load_csv", {1.0}), "load_csv - parameter should be a filename");

    // The bundle is read when the save area has no such file; the save area wins when both do.
    filekit::WriteBytes(Bundle("data.csv"), "bundle,1\n");
    double id = F("load_csv", {"data.csv"}).real;
    EXPECT_EQ(Rows(int32_t(id)), "R" + Hex("bundle") + "," + Hex("1") + "\n");
    filekit::WriteBytes(Save("data.csv"), "save\n");
    id = F("load_csv", {"data.csv"}).real;
    EXPECT_EQ(Rows(int32_t(id)), "R" + Hex("save") + "\n");
}
} // namespace
