/*
 * Calls json_decode, json_encode, json_stringify and json_parse by their script names and compares
 * what they return with literal tables. Results that are maps or values go through jsonkit's
 * canonical texts first, so member order does not matter. The suite tests then run the files of
 * the JSON test suite through the same functions and pass the outcome, in hex, to a python3 script
 * by way of temporary files; the script returns one verdict per file name. They need python3 on
 * the path and the suite below LOOMCRAFT_TESTDATA_DIR. The tests leave most containers they make
 * to the fixture, which destroys them in TearDown.
 */
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "File_JsonKit.h"
#include "Files/File/File_Json.h"
#include "Files/Support/Support_JSON.h"

namespace
{
using filekit::Arg;
using filekit::ErrorOf;
using filekit::F;
using jsonkit::JsonTest;

// Wraps a script value that Arg's own constructors are not used for here, such as a struct or an
// array. The Arg begins as the real 0, so AssignValue overwrites an initialised value.
Arg Held(const RValue& v)
{
    Arg a(0.0);
    AssignValue(&a.value, &v);
    return a;
}

// Puts an empty map straight into the table, without a script call. The lock is held from taking
// the slot until the slot is filled, and the table owns the map afterwards: DsMap_Destroy or the
// fixture's DS_DestroyAll frees it.
int32_t NewMap()
{
    DsLock lock;
    const int32_t id = DS_NewMapSlot();
    g_DsMaps.slots[id] = new CDS_Map();
    return id;
}

// A map of one member "v" holding the value.
int32_t MapOf(const RValue& value)
{
    const int32_t id = NewMap();
    DsMap_AddValue(id, "v", &value);
    return id;
}

// Adds nothing to JsonTest; it only gives these tests a suite name of their own.
class JsonBuiltins : public JsonTest
{
};

// A top-level object becomes the map itself, while other values go under the member "default":
// [1,2] gives {s'default':L[r1,r2]}. Booleans arrive as the reals 1 and 0, and null is a null
// pointer in a map but undefined in a list.
TEST_F(JsonBuiltins, DecodeTable)
{
    struct Case
    {
        // A real is accepted too and is turned into text with two decimals, so 3.0 ends up as the
        // string 3.00, while the string "42" keeps its own text.
        Arg input;
        const char* map; // jsonkit::Map of the result, or null for -1
    } cases[] = {
        {"42", "{s'default':s'42'}"},
        {3.0, "{s'default':s'3.00'}"},
        {-2.5, "{s'default':s'-2.50'}"},
        {"[1,2]", "{s'default':L[r1,r2]}"},
        {"{\"a\":null,\"b\":[null,1,{\"c\":true}]}", "{s'a':null,s'b':L[undef,r1,M{s'c':r1}]}"},
        {"\xEF\xBB\xBF  {\"a\":\"x\"}  ", "{s'a':s'x'}"},
        {"{\"big\":\"@i64@4000000000000001$i64$\",\"n\":3000000000}",
         "{s'big':i4611686018427387905,s'n':r3000000000}"},
        // Quotes and backslashes stay in the string; a crafted text adds no member.
        {"say \"hi\" \\ there", "{s'default':s'say \"hi\" \\ there'}"},
        {"x\", \"evil\": \"1", "{s'default':s'x\", \"evil\": \"1'}"},
        {"[1], \"evil\": [2]", "{s'default':L[r1]}"},
        // Texts that do not parse become the string member, wrapped as they were tried.
        {"{\"a\": }", "{s'default':s'{\"a\": }'}"},
        {"[1 2]", "{s'default':s'{ \"default\" : [1 2] }'}"},
        {"{unclosed", "{s'default':s'{unclosed'}"},
        {"", nullptr},
    };
    filekit::LogCapture log;
    for (const Case& c : cases)
    {
        // Only the empty text is expected to give -1; a text that does not parse still yields a
        // map, with the text as its member.
        const double id = F("json_decode", {c.input}).real;
        if (c.map == nullptr)
            EXPECT_EQ(id, -1.0);
        else
            EXPECT_EQ(jsonkit::Map(int32_t(id)), c.map) << jsonkit::Value(&c.input.value);
    }
}

// The first part encodes one value per map to pin how each kind is written, the second builds a
// map with nested containers by hand. The integer rows sit on the edges: 2147483646 is written
// plainly, 2147483647 and -2147483648 as reals with ".0", and 2^62+1, which a double would round,
// as a tagged hex string.
TEST_F(JsonBuiltins, EncodeTable)
{
    RValue inner = gckit::Real(1.5);
    const int32_t nested = MapOf(inner);
    // The list and the nested map above are not used by the table; they wait for the marked
    // members further down.
    const int32_t list = DSList_Create();
    RValue two = gckit::Real(2);
    DSList_Add(g_DsLists.Get(list), two);
    RValue text = kit::Str("q\"/\n");
    RValue ptr = kit::OfKind(VALUE_PTR, 0);
    struct Case
    {
        RValue value;
        const char* json;
    } cases[] = {
        {kit::OfKind(VALUE_INT64, INT32_MAX), "{ \"v\": 2147483647.0 }"},
        {kit::OfKind(VALUE_INT64, INT32_MAX - 1), "{ \"v\": 2147483646 }"},
        {kit::OfKind(VALUE_INT64, -INT32_MAX), "{ \"v\": -2147483647 }"},
        {kit::OfKind(VALUE_INT64, INT32_MIN), "{ \"v\": -2147483648.0 }"},
        {kit::OfKind(VALUE_INT64, (int64_t(1) << 62) + 1), "{ \"v\": \"@i64@4000000000000001$i64$\" }"},
        {kit::OfKind(VALUE_INT64, -(int64_t(1) << 62) - 1), "{ \"v\": \"@i64@bfffffffffffffff$i64$\" }"},
        {kit::Int32(-5), "{ \"v\": -5 }"},
        {kit::Bool(1), "{ \"v\": true }"},
        {gckit::Real(0.5), "{ \"v\": 0.5 }"},
        {text, "{ \"v\": \"q\\\"\\/\\n\" }"},
        {ptr, "{ \"v\": null }"},
        {kit::OfKind(VALUE_UNDEFINED), "{ \"v\": null }"},
    };
    for (const Case& c : cases)
    {
        const int32_t id = MapOf(c.value);
        EXPECT_EQ(F("json_encode", {double(id)}).text, c.json) << jsonkit::Value(&c.value);
    }
    // Dropped only after the loop, because a row of the table still uses this string.
    kit::Drop(&text);

    // Marked members are the nested containers; a mark whose container is gone is null.
    const int32_t outer = NewMap();
    RValue key = kit::Str("m");
    RValue mark = gckit::Real(nested);
    // A nested container is stored as a real holding its id, plus a mark that says map or list.
    // The mark also takes the serial of the container now living under that id.
    DS_MarkValue(&mark, KIND_NESTED_MAP, g_DsMaps.Get(nested)->m_serial);
    DsMap_Add(outer, &key, &mark);
    // The one key value is reused for all three members. Giving it a new text must leave the
    // members already added alone, which the searches for "m", "l" and "gone" below depend on.
    SetStringValue(&key, "l");
    mark = gckit::Real(list);
    DS_MarkValue(&mark, KIND_NESTED_LIST, g_DsLists.Get(list)->m_serial);
    DsMap_Add(outer, &key, &mark);
    SetStringValue(&key, "gone");
    // No map has the id 9999, so this mark points at nothing, whatever serial goes with it.
    mark = gckit::Real(9999);
    DS_MarkValue(&mark, KIND_NESTED_MAP, 1);
    DsMap_Add(outer, &key, &mark);
    kit::Drop(&key);
    const std::string json = F("json_encode", {double(outer)}).text;
    // Each member is searched for on its own, so the test does not depend on the order in which
    // the map is written.
    EXPECT_NE(json.find("\"m\": { \"v\": 1.5 }"), std::string::npos) << json;
    EXPECT_NE(json.find("\"l\": [ 2.0 ]"), std::string::npos) << json;
    EXPECT_NE(json.find("\"gone\": null"), std::string::npos) << json;

    // A destroyed id and one outside the table give the empty string.
    const int32_t dead = NewMap();
    DsMap_Destroy(dead);
    EXPECT_EQ(F("json_encode", {double(dead)}).text, "");
    EXPECT_EQ(F("json_encode", {1e6}).text, "");
    EXPECT_EQ(F("json_encode", {-1.0}).text, "");
}

// Writes a struct with one integer and parses the text again. Powers of two fit a double exactly
// and come out as reals, but their neighbours one further from zero would be rounded and are
// tagged: 2^60+1 becomes the hex digits 1000000000000001. The tagged ones must come back as 64-bit
// integers.
TEST_F(JsonBuiltins, StringifyAndParseKeep64BitIntegers)
{
    struct Case
    {
        int64_t value;
        const char* member; // the struct's member as stringify writes it
    } cases[] = {
        {(int64_t(1) << 60) + 1, "\"@i64@1000000000000001$i64$\""},
        {int64_t(1) << 60, "1152921504606846976.0"},
        {-(int64_t(1) << 60) - 1, "\"@i64@efffffffffffffff$i64$\""},
        {INT64_MAX, "\"@i64@7fffffffffffffff$i64$\""},
        {INT64_MIN, "-9223372036854775808.0"},
        {-1, "-1"},
    };
    for (const Case& c : cases)
    {
        RValue s = Struct();
        RValue v = kit::OfKind(VALUE_INT64, c.value);
        s.pObj->AddValueProperty("n", &v, 7);
        const std::string text = F("json_stringify", {Held(s)}).text;
        EXPECT_EQ(text, std::string("{ \"n\": ") + c.member + " }");
        filekit::Result back = F("json_parse", {text.c_str()});
        ASSERT_EQ(back.kind, VALUE_OBJECT);
        // The written form decides what is expected back. A leading quote means a tagged integer,
        // so the kind survives; otherwise the number is read as a real, and -1 is expected as
        // {n:r-1}.
        const std::string expected =
            c.member[0] == '"' ? "{n:i" + std::to_string(c.value) + "}" : "{n:r" + jsonkit::Num(double(c.value)) + "}";
        EXPECT_EQ(jsonkit::Value(&back.raw), expected);
    }
}

// A struct that contains itself must not recurse for ever: the member leading back to the struct
// being written becomes null. The array row mixes kinds, and shows that the real 1 is written as
// 1.0 but the 32-bit integer 7 as 7.
TEST_F(JsonBuiltins, StringifyTable)
{
    RValue self = Struct();
    self.pObj->AddValueProperty("self", &self, 7);
    RValue x = gckit::Real(1);
    self.pObj->AddValueProperty("x", &x, 7);
    RValue inner = Array({gckit::Real(4)});
    RValue text = kit::Str("t");
    RValue arr = Array({gckit::Real(1), text, kit::OfKind(VALUE_UNDEFINED), inner, kit::Bool(0),
                        kit::OfKind(VALUE_PTR, 0), kit::Int32(7)});
    // The string can go before the loop here, because the array took its own hold on it through
    // AssignValue.
    kit::Drop(&text);
    struct Case
    {
        RValue value;
        const char* json;
    } cases[] = {
        {self, "{ \"self\": null, \"x\": 1.0 }"},
        {arr, "[ 1.0, \"t\", null, [ 4.0 ], false, null, 7 ]"},
        {gckit::Real(2), "2.0"},
        {kit::OfKind(VALUE_UNDEFINED), "null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(F("json_stringify", {Held(c.value)}).text, c.json);
    EXPECT_EQ(ErrorOf("json_stringify"), "json_stringify expects a parameter");
}

// The second column holds either the canonical value or the error text. Unlike json_decode, a
// scalar at the top is returned as it is, the empty text gives undefined, and a lone null is an
// error. The tagged "ff" is read as hex, hence i255.
TEST_F(JsonBuiltins, ParseTable)
{
    struct Case
    {
        const char* text;
        const char* value; // jsonkit::Value, or the error text
    } cases[] = {
        {"true", "r1"},
        {"false", "r0"},
        {"[1,null,\"a\",[]]", "[r1,null,s'a',[]]"},
        {"{\"a\":{\"b\":[2]},\"c\":null}", "{a:{b:[r2]},c:null}"},
        {"\"@i64@ff$i64$\"", "i255"},
        {"\"@i64@$i64$\"", "s'@i64@$i64$'"}, // ten characters: not long enough to be tagged
        {"12", "r12"},
        {"", "undef"},
        {"null", "JSON parse error"},
        {"[1 2]", "JSON parse error"},
    };
    filekit::LogCapture log;
    for (const Case& c : cases)
    {
        // Each text is parsed up to twice: first to learn whether it raises an error, then again
        // for the value, since ErrorOf returns only the error text.
        const std::string error = ErrorOf("json_parse", {c.text});
        if (error != "<no error>")
        {
            EXPECT_EQ(error, c.value) << c.text;
            continue;
        }
        filekit::Result r = F("json_parse", {c.text});
        // A string is compared through the copied text, because the raw value no longer holds it
        // after the call.
        EXPECT_EQ(r.kind == VALUE_STRING ? "s'" + r.text + "'" : jsonkit::Value(&r.raw), c.value) << c.text;
    }
    EXPECT_EQ(ErrorOf("json_parse", {1.0}), "json_parse : expects a string argument");
    EXPECT_EQ(ErrorOf("json_parse"), "json_parse : expects a string argument");
}

// Deeper than the tokenizer reads back: written as null at the limit and logged, no stack overflow.
TEST_F(JsonBuiltins, DeepNestingIsCutAtTheLimit)
{
    // top keeps the outermost array while cur walks inwards; the loop puts 5000 more arrays inside
    // it, one in the other.
    RValue top = Array({});
    RValue cur = top;
    for (int i = 0; i < 5000; ++i)
    {
        RValue next = Array({});
        cur.pArray->Resize(1);
        AssignValue(&cur.pArray->m_pArray[0], &next);
        // Dropped once the parent's slot holds the array; cur is then read from that slot, not
        // from the local value.
        kit::Drop(&next);
        cur = cur.pArray->m_pArray[0];
    }
    filekit::LogCapture log;
    const std::string text = F("json_stringify", {Held(top)}).text;
    std::string expected;
    // The outermost kJsonMaxNesting arrays are written and the next one is replaced by null. With
    // a limit of 2 the text would be "[ [ null ] ]".
    for (int i = 0; i < kJsonMaxNesting; ++i)
        expected += "[ ";
    expected += "null";
    for (int i = 0; i < kJsonMaxNesting; ++i)
        expected += " ]";
    EXPECT_EQ(text, expected);
    // The limit is a literal here but comes from kJsonMaxNesting above, so a change of the limit
    // has to be made in both places.
    EXPECT_NE(log.Text().find("nested deeper than 127"), std::string::npos) << log.Text();
    // What was written reads back.
    filekit::Result back = F("json_parse", {text.c_str()});
    EXPECT_EQ(back.kind, VALUE_ARRAY);

    // Nested maps the same way.
    int32_t first = NewMap(), at = first;
    for (int i = 0; i < 3000; ++i)
    {
        const int32_t next = NewMap();
        RValue key = kit::Str("m");
        RValue mark = gckit::Real(next);
        DS_MarkValue(&mark, KIND_NESTED_MAP, g_DsMaps.Get(next)->m_serial);
        DsMap_Add(at, &key, &mark);
        kit::Drop(&key);
        at = next;
    }
    // Only the presence of a null is checked, not the whole text as for the arrays above.
    const std::string encoded = F("json_encode", {double(first)}).text;
    EXPECT_NE(encoded.find("null"), std::string::npos);
    EXPECT_GT(F("json_decode", {encoded.c_str()}).real, -1.0);
}

// ---- Interop with python3's json over the JSON test suite ----

std::string SuiteDir()
{
    // The same directory is passed to the python script, so names alone are enough to identify a
    // file in the exchange.
    return std::string(LOOMCRAFT_TESTDATA_DIR) + "/jsontestsuite/test_parsing";
}

// Lists the suite's files whose names begin with the given letter. A directory that cannot be
// opened gives an empty list, which the tests that check the number of files report as a failure.
// The names are sorted because readdir promises no order.
std::vector<std::string> SuiteFiles(char prefix)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(SuiteDir().c_str()))
    {
        while (dirent* e = readdir(d))
        {
            std::string n = e->d_name;
            // The length is tested first: it keeps the unsigned size() - 5 from wrapping round on
            // short names.
            if (n.size() > 5 && n[0] == prefix && n.compare(n.size() - 5, 5, ".json") == 0) names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Two lowercase digits per byte, so a newline is "0a". The text can then hold no tab or line break
// that would upset the line format. Reading bytes as unsigned char keeps those from 0x80 up inside
// the digit table.
std::string Hex(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s)
        out += std::string{digits[c >> 4], digits[c & 15]};
    return out;
}

// python3 answers each line "name<TAB>hex of engine text" with "name<TAB>verdict".
std::map<std::string, std::string> AskPython(const std::string& mode, const std::vector<std::string>& lines)
{
    // Tests run in parallel processes: each asks through files of its own.
    const std::string stem = testing::TempDir() + "json_interop_" + mode + "_" + std::to_string(getpid());
    const std::string in = stem + "_in.txt";
    const std::string out = stem + "_out.txt";
    {
        // The block closes the stream, and so writes everything to disk, before python is started.
        std::ofstream f(in);
        for (const std::string& l : lines)
            f << l << "\n";
    }
    const std::string cmd = "python3 '" LOOMCRAFT_SOURCE_DIR "/tests/Files/File/json_interop.py' " + mode + " '" +
                            SuiteDir() + "' '" + in + "' '" + out + "'";
    // A failed run is recorded but does not end the function, since a fatal assertion cannot be
    // used where a value is returned.
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    std::map<std::string, std::string> verdicts;
    std::ifstream f(out);
    std::string line;
    while (std::getline(f, line))
    {
        // A line without a tab becomes both name and verdict as a whole, because npos + 1 wraps to
        // 0; it then fails the callers' comparison with "same".
        const size_t tab = line.find('\t');
        verdicts[line.substr(0, tab)] = line.substr(tab + 1);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    return verdicts;
}

// The text form of a value that is sent to python. Strings and member names are in hex, so a comma
// or brace inside them cannot be taken for structure: {"a":[1,null]} gives {61:[d1,n]}. Kinds
// without a case here come out as "?" and their number.
std::string Canonical(const RValue* v)
{
    switch (v->kind & KIND_MASK)
    {
    case VALUE_REAL: return "d" + jsonkit::Num(v->val);
    case VALUE_STRING: return "s" + Hex(v->pRefString != nullptr ? v->pRefString->Get() : "");
    case VALUE_PTR: return "n";
    case VALUE_ARRAY:
    {
        std::string out = "[";
        for (int32_t i = 0; i < v->pArray->m_length; ++i)
            out += (i ? "," : "") + Canonical(&v->pArray->m_pArray[i]);
        return out + "]";
    }
    case VALUE_OBJECT:
    {
        std::vector<std::pair<std::string, std::string>> members;
        if (v->pObj->m_propertyMap != nullptr)
            for (auto& e : *v->pObj->m_propertyMap)
                if ((e.value->kind & KIND_MASK) != VALUE_UNSET)
                    members.emplace_back(Hex(VarNames_NameOf(e.key)), Canonical(e.value));
        // Hex keeps the byte order of the names, so this sorts members by name whatever order the
        // property map has.
        std::sort(members.begin(), members.end());
        std::string out = "{";
        for (size_t i = 0; i < members.size(); ++i)
            out += (i ? "," : "") + members[i].first + ":" + members[i].second;
        return out + "}";
    }
    default: return "?" + std::to_string(v->kind & KIND_MASK);
    }
}

// Every file the suite marks as valid must parse, except the one listed, and the canonical text of
// each result goes to python for comparison.
TEST_F(JsonBuiltins, SuiteAcceptedFilesParseAsPythonReadsThem)
{
    const std::vector<std::string> files = SuiteFiles('y');
    // Stops the test when the suite is absent or has changed size, instead of passing over too few
    // files.
    ASSERT_EQ(files.size(), 95u) << SuiteDir();
    std::vector<std::string> lines;
    std::set<std::string> errors;
    filekit::LogCapture log;
    for (const std::string& name : files)
    {
        const std::string text = filekit::ReadBytes(SuiteDir() + "/" + name);
        if (ErrorOf("json_parse", {text.c_str()}) != "<no error>")
        {
            errors.insert(name);
            continue;
        }
        // The second call fetches the value. For strings the line below builds the same "s" and
        // hex form that Canonical gives, from the copied text.
        filekit::Result r = F("json_parse", {text.c_str()});
        // A string result was copied out and released by the call.
        lines.push_back(name + "\t" + Hex(r.kind == VALUE_STRING ? "s" + Hex(r.text) : Canonical(&r.raw)));
    }
    // A lone null is the literal null, which json_parse reports as an error.
    EXPECT_EQ(errors, std::set<std::string>({"y_structure_lonely_null.json"}));
    for (const auto& [name, verdict] : AskPython("parse", lines))
        EXPECT_EQ(verdict, "same") << name;
}

TEST_F(JsonBuiltins, SuiteRejectedFilesAreParseErrorsOrRecordedLeniency)
{
    // What the JSON library's own test records as accepted, and why (Support_JSON_test).
    const std::set<std::string> lenient = {
        "n_array_extra_comma.json", "n_array_number_and_comma.json", "n_object_trailing_comma.json",
        "n_array_comma_after_close.json", "n_array_extra_close.json", "n_object_trailing_comment.json",
        "n_object_trailing_comment_open.json", "n_object_trailing_comment_slash_open.json",
        "n_object_trailing_comment_slash_open_incomplete.json", "n_object_with_trailing_garbage.json",
        "n_string_with_trailing_garbage.json", "n_structure_array_trailing_garbage.json",
        "n_structure_array_with_extra_array_close.json", "n_structure_close_unopened_array.json",
        "n_structure_double_array.json", "n_structure_number_with_trailing_garbage.json",
        "n_structure_object_followed_by_closing_object.json", "n_structure_object_with_trailing_garbage.json",
        "n_structure_trailing_#.json", "n_multidigit_number_then_00.json", "n_number_-1.0..json",
        "n_number_0.1.2.json", "n_number_0.3e+.json", "n_number_0.3e.json", "n_number_0_capital_E+.json",
        "n_number_0_capital_E.json", "n_number_0e+.json", "n_number_0e.json", "n_number_1.0e+.json",
        "n_number_1.0e-.json", "n_number_1.0e.json", "n_number_1eE2.json", "n_number_9.e+.json",
        "n_number_expression.json", "n_number_invalid+-.json", "n_number_-01.json", "n_number_-2..json",
        "n_number_0.e1.json", "n_number_2.e+3.json", "n_number_2.e-3.json", "n_number_2.e3.json",
        "n_number_neg_int_starting_with_zero.json", "n_number_neg_real_without_int_part.json",
        "n_number_real_without_fractional_part.json", "n_number_with_leading_zero.json",
        "n_object_single_quote.json", "n_string_single_quote.json", "n_string_unescaped_newline.json",
        "n_string_unescaped_tab.json", "n_structure_capitalized_True.json", "n_structure_object_with_comment.json",
        "n_structure_whitespace_formfeed.json",
        // Not the library's: an empty text is a string without text, which json_parse answers undefined.
        "n_structure_no_data.json"};
    // The list is checked in both directions: an accepted file that is not listed fails, and so
    // does a listed file that is now refused. A change in the parser's leniency therefore has to
    // be recorded above.
    const std::vector<std::string> files = SuiteFiles('n');
    ASSERT_EQ(files.size(), 188u);
    filekit::LogCapture log;
    std::set<std::string> accepted;
    for (const std::string& name : files)
    {
        const std::string text = filekit::ReadBytes(SuiteDir() + "/" + name);
        const std::string error = ErrorOf("json_parse", {text.c_str()});
        if (error == "<no error>")
            accepted.insert(name);
        else
            EXPECT_EQ(error, "JSON parse error") << name;
    }
    for (const std::string& name : accepted)
        EXPECT_TRUE(lenient.count(name)) << name << " was accepted";
    for (const std::string& name : lenient)
        EXPECT_TRUE(accepted.count(name)) << name << " is recorded as accepted";
}

// Takes each valid file through both pairs of functions, parse with stringify and decode with
// encode, and lets python compare the written text with the source file.
TEST_F(JsonBuiltins, WrittenTextReadsBackInPythonAsTheSource)
{
    filekit::LogCapture log;
    std::vector<std::string> stringified, encoded;
    for (const std::string& name : SuiteFiles('y'))
    {
        const std::string text = filekit::ReadBytes(SuiteDir() + "/" + name);
        if (ErrorOf("json_parse", {text.c_str()}) == "<no error>")
        {
            filekit::Result r = F("json_parse", {text.c_str()});
            // A string result is rebuilt from its copied text; other kinds are passed on as the
            // raw value.
            const Arg parsed = r.kind == VALUE_STRING ? Arg(r.text.c_str()) : Held(r.raw);
            stringified.push_back(name + "\t" + Hex(F("json_stringify", {parsed}).text));
        }
        // Decoding is also tried for texts json_parse refuses, so the two lists may differ in
        // length.
        const double id = F("json_decode", {text.c_str()}).real;
        if (id >= 0) encoded.push_back(name + "\t" + Hex(F("json_encode", {id}).text));
    }
    // python compares after the engine's value model: booleans and integers as reals, texts cut at a
    // zero character; non-objects decoded into the member "default".
    for (const char* mode : {"stringify", "encode"})
    {
        const auto verdicts = AskPython(mode, std::string(mode) == "encode" ? encoded : stringified);
        // Verdicts are keyed by file name, so equal counts show that python answered for every
        // line sent.
        EXPECT_EQ(verdicts.size(), std::string(mode) == "encode" ? encoded.size() : stringified.size());
        for (const auto& [name, verdict] : verdicts)
            EXPECT_EQ(verdict, "same") << mode << " " << name;
    }
}
} // namespace
