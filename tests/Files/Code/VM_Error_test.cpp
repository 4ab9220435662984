/*
 * Checks how runtime errors are located, worded, raised, shown and turned into an exit status,
 * running small step programs through the interpreter where a call stack is needed. Every test
 * starts and ends with the shared error globals put back to defaults, because suppression, abort
 * and event state would otherwise carry into the next one. Hooks replace the dialog and the
 * process exit, so outcomes can be read back in the same process. The game-code tests add a
 * generated game and debug side file, let a script called from an event raise an error, and
 * inspect the exception value that escapes.
 */
#include "Files/Code/VM_Error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_ErrorConsole.h"
#include "Files/Code/VM_ErrorHarness.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Object/Object_Class.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Support/Support_Utf8.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"
#include "Files/Code/Code_Specials.h"

using errharness::CallScript;
using errharness::Harness;
using errharness::Real;
using errharness::String;
using errharness::TextOf;

namespace
{
// Looks a member up without creating it. A non-object, a null object, a name that was never
// registered and an unset slot all come back as null, so callers can't tell these cases apart.
const RValue* Property(const RValue* value, const char* name)
{
    if ((value->kind & KIND_MASK) != VALUE_OBJECT || value->pObj == nullptr)
        return nullptr;
    // A negative id means no variable of that name is known, so no slot lookup is made with it.
    const VariableId id = VarNames_Find(name);
    const RValue* cell = id >= 0 ? value->pObj->FindSlot(id) : nullptr;
    return cell != nullptr && (cell->kind & KIND_MASK) != VALUE_UNSET ? cell : nullptr;
}

// Keeps two failures distinct in test output: a missing property reads "<absent>", while one
// holding another kind reads "<not a string>" through TextOf.
std::string StringProperty(const RValue* value, const char* name)
{
    const RValue* cell = Property(value, name);
    return cell != nullptr ? TextOf(cell) : "<absent>";
}

// Returns the stacktrace entries in array order. A missing or non-array property gives an empty
// list, the same as a trace with no entries.
std::vector<std::string> TraceOf(const RValue* value)
{
    std::vector<std::string> lines;
    const RValue* trace = Property(value, "stacktrace");
    if (trace != nullptr && trace->kind == VALUE_ARRAY)
        for (int32_t i = 0; i < trace->pArray->m_length; ++i)
            lines.push_back(TextOf(&trace->pArray->m_pArray[i]));
    return lines;
}

// The character position (code points) where a piece of the source starts.
uint32_t CharPos(const char* source, const char* piece)
{
    // Finds the first occurrence only, and the piece must occur in the source because the pointer
    // is used unchecked. Only the text before it is counted, so a two-byte character ahead of the
    // piece adds one to the position, not two.
    const char* at = strstr(source, piece);
    std::string prefix(source, size_t(at - source));
    return uint32_t(Utf8Count(prefix.c_str()));
}

// A line table over (code offset, source piece) pairs.
struct LineTable
{
    std::vector<DebugLineEntry> entries;
    VMBuffer block;
    LineTable(const char* source, std::vector<std::pair<uint32_t, const char*>> rows)
    {
        for (auto& row : rows)
            entries.push_back({row.first, CharPos(source, row.second)});
        // The block borrows the vector's storage, so the pointer is taken only after the last
        // push_back; a later one could move the entries. Each entry is 8 bytes: a code offset and
        // a character position.
        block.m_pBuffer = reinterpret_cast<uint8_t*>(entries.data());
        block.m_size = int32_t(8 * entries.size());
    }
    // Detaches the borrowed storage before the block's own destructor runs, since the vector owns
    // and releases it.
    ~LineTable() { block.m_pBuffer = nullptr; }
};

struct ExitRequest
{
    int status;
};
// Throwing instead of returning leaves the reporting code at the point where it would end the
// process, carrying the status out to the test's catch.
void ThrowExit(int status) { throw ExitRequest{status}; }

int g_BoxCalls = 0;
std::string g_BoxText;
bool g_BoxAllowIgnore = false;
bool g_BoxAnswer = false;
// Records what the dialog would have been asked to show and answers with g_BoxAnswer, where true
// stands for Abort. Tests set the answer before the call and read the recorded values after it.
bool CountingBox(const char* text, bool allowIgnore)
{
    ++g_BoxCalls;
    g_BoxText = text;
    g_BoxAllowIgnore = allowIgnore;
    return g_BoxAnswer;
}

// Error state, options, hooks and the event context back to the defaults around every test.
class ErrorTest : public ::testing::Test
{
  protected:
    void SetUp() override { Reset(); }
    void TearDown() override
    {
        Reset();
        DebugInfo_FreeLineMaps();
    }
    // Runs both before and after each test. RoomChangeCode goes to -1 so that the -400 of an
    // ending game is visible, and event type 0 with object -1 yields the "Create Event" header for
    // "<undefined>".
    static void Reset()
    {
        ErrorConsole_Reset();
        Exception_Reset();
        g_SuppressErrors = false;
        g_ErrorRaised = false;
        g_Headless = false;
        g_GameOptions.abortOnAllErrors = false;
        g_GameOptions.showErrors = true;
        g_ErrorBoxHook = nullptr;
        g_ProgramExitHook = nullptr;
        g_BoxCalls = 0;
        g_BoxText.clear();
        g_BoxAnswer = false;
        RoomChangeCode = -1;
        g_CurrentEventType = 0;
        g_CurrentEventNumber = 0;
        g_CurrentEventObject = -1;
    }
};
} // namespace

// ---- Line maps ----

TEST_F(ErrorTest, LineMapsFollowLineDirectivesWithOneLeadingCharacter)
{
    const char* source = "a = 1;\n #line foo.gml 10\nb = 2;\n#line bar 50\nc = \xC3\xA9 + d;\nlast";
    struct Row
    {
        const char* piece;
        int32_t line;
        const char* file;
        const char* text;
    };
    const Row rows[] = {
        {"a = 1", 1, nullptr, "a = 1;"},
        {"#line foo", 10, "foo.gml", " #line foo.gml 10"}, // the directive's own line
        {"b = 2", 11, "foo.gml", "b = 2;"},
        {"#line bar", 12, "foo.gml", "#line bar 50"}, // no leading character: an ordinary line
        {"+ d", 13, "foo.gml", "c = \xC3\xA9 + d;"},   // positions count characters, not bytes
        {"last", 14, "foo.gml", "last"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.piece);
        const DebugLineEntry entry = {0, CharPos(source, row.piece)};
        char* file = nullptr;
        EXPECT_EQ(DebugInfo_GetLine(&entry, source, &file), row.line);
        if (row.file == nullptr)
            EXPECT_EQ(file, nullptr);
        else
            EXPECT_STREQ(file, row.file);
        // The file name is handed over to the caller, who frees it; the first row passes the null
        // it got back. The source line at the next check is not freed, as it lives in a shared
        // buffer.
        MemoryManager_Free(file);
        EXPECT_STREQ(DebugInfo_GetSourceLine(&entry, source), row.text);
    }
    // Past the last character no line holds the position.
    const DebugLineEntry beyond = {0, uint32_t(Utf8Count(source)) + 5};
    EXPECT_EQ(DebugInfo_GetLine(&beyond, source, nullptr), -1);
    // A null entry is accepted by both functions, which matters because a table lookup may find no
    // entry.
    EXPECT_EQ(DebugInfo_GetLine(nullptr, source, nullptr), -1);
    EXPECT_STREQ(DebugInfo_GetSourceLine(nullptr, source), "<unknown source line>");
}

TEST_F(ErrorTest, LineTableLookupTakesTheLastEntryNotAboveTheOffset)
{
    const char* source = "x = 1;\ny = 2;\nz = 3;";
    LineTable table(source, {{8, "x"}, {16, "y"}, {40, "z"}});
    struct Row
    {
        uint32_t offset;
        int32_t line;
    };
    const Row rows[] = {{0, -1}, {4, -1}, {8, 1}, {12, 1}, {16, 2}, {39, 2}, {40, 3}, {4000, 3}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.offset);
        EXPECT_EQ(DebugInfo_GetLine(DebugInfo_FindEntry(&table.block, row.offset), source, nullptr), row.line);
    }
    VMBuffer tooShort;
    uint8_t bytes[7] = {};
    tooShort.m_pBuffer = bytes;
    // One byte short of a single 8-byte entry, so the lookup must return null without reading one.
    tooShort.m_size = 7;
    EXPECT_EQ(DebugInfo_FindEntry(&tooShort, 100), nullptr);
    // The bytes are a local array, so the block lets go of them before it is destroyed.
    tooShort.m_pBuffer = nullptr;
    EXPECT_EQ(DebugInfo_FindEntry(nullptr, 100), nullptr);

    // A line longer than the shared buffer is cut on a character boundary.
    std::string longLine = "x" + std::string(300, 'y');
    const DebugLineEntry entry = {0, 10};
    EXPECT_EQ(strlen(DebugInfo_GetSourceLine(&entry, longLine.c_str())), 254u);
}

// ---- Reporting ----

TEST_F(ErrorTest, OutsideAnyCodeTheErrorHasNoLocation)
{
    char* stack = VM_GetCallStackText();
    EXPECT_STREQ(stack, "allocated_outside_vm:-1");
    MemoryManager_Free(stack);

    const std::string longText(2000, 'x');
    try
    {
        ReportScriptError("%s", longText.c_str());
        ADD_FAILURE() << "no error raised";
    }
    catch (const ZVLCXException& e)
    {
        // 2000 characters go in and 1023 come out, leaving room for the terminator in a 1024-byte
        // buffer.
        EXPECT_EQ(strlen(e.Text()), 1023u); // cut to the message buffer
        EXPECT_EQ(StringProperty(&e.m_value, "script"), "unknown");
        // The line is stored as a real number, and -1 marks an unknown location.
        EXPECT_EQ(Property(&e.m_value, "line")->val, -1.0);
        EXPECT_TRUE(TraceOf(&e.m_value).empty());
        // Without a context the long message is the header alone.
        const std::string expected = "ERROR in\naction number 1\nof Create Event\nfor object <undefined>:\n\n\n" +
                                     longText.substr(0, 1023);
        EXPECT_EQ(StringProperty(&e.m_value, "longMessage"), expected);
    }
}

TEST_F(ErrorTest, SuppressedErrorsOnlyRaiseTheFlag)
{
    g_SuppressErrors = true;
    // With suppression on, both calls return normally instead of throwing; otherwise the exception
    // would escape the test here.
    ReportScriptError("ignored %d", 1);
    ReportPlainError("100% plain");
    EXPECT_TRUE(g_ErrorRaised);

    // A run-stopping error ends the run at the next instruction boundary instead.
    Harness h;
    std::vector<std::string> trail;
    // The step itself returns normally after the fatal error. The empty trail shows that the run
    // stopped before fetching the second word.
    const int32_t fatal = h.Add([](uint8_t* sp, VMExec* exec) {
        ReportFatalError(exec, "Cannot use global in with statement");
        return sp;
    });
    const int32_t after = h.Add([&](uint8_t* sp, VMExec*) {
        trail.push_back("after");
        return sp;
    });
    // The two earlier reports already raised the flag, so it is cleared to prove that the fatal
    // error raises it by itself.
    g_ErrorRaised = false;
    Harness::Run(h.Code("event", {fatal, after}));
    EXPECT_TRUE(g_ErrorRaised);
    EXPECT_TRUE(trail.empty());

    // A plain error's text is never read as a format.
    g_SuppressErrors = false;
    try
    {
        ReportPlainError("100% %s %d plain");
        ADD_FAILURE() << "no error raised";
    }
    catch (const ZVLCXException& e)
    {
        EXPECT_STREQ(e.Text(), "100% %s %d plain");
    }
}

TEST_F(ErrorTest, HeadersFollowTheEventType)
{
    struct Row
    {
        int32_t type;
        int32_t number;
        const char* header;
    };
    // Negative types select the shader and room headers, which say "FATAL ERROR", carry no action
    // number and end in a line break. For time lines the event number is printed as the time step,
    // here 30.
    const Row rows[] = {
        {100000, 30, "ERROR in\naction number 1\nat time step30\nof time line <undefined>:\n\n\nbad"},
        {-1, 0, "FATAL ERROR in Vertex Shader compilation\n\nShaderName: \n\n\nbad\n"},
        {-2, 0, "FATAL ERROR in Room Creation Code for room <undefined>\n\n\nbad\n"},
        {8, 0, "ERROR in\naction number 1\nof Draw Event\nfor object <undefined>:\n\n\nbad"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.type);
        g_CurrentEventType = row.type;
        g_CurrentEventNumber = row.number;
        try
        {
            ReportScriptError("bad");
            ADD_FAILURE();
        }
        catch (const ZVLCXException& e)
        {
            EXPECT_EQ(StringProperty(&e.m_value, "longMessage"), row.header);
        }
    }
}

// ---- Script errors in game code with a debug side file ----

namespace
{
void Put32(kit::Bytes& b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }
void Add32(kit::Bytes& b, uint32_t v)
{
    b.resize(b.size() + 4);
    Put32(b, b.size() - 4, v);
}
// Appends tag, payload length and payload, then rewrites the length at byte 4 as the file size
// minus the 8-byte header. The file must already start with that header, and its total is right
// after each chunk.
void AddChunk(kit::Bytes& file, const char* tag, const kit::Bytes& payload)
{
    file.insert(file.end(), tag, tag + 4);
    Add32(file, uint32_t(payload.size()));
    file.insert(file.end(), payload.begin(), payload.end());
    Put32(file, 4, uint32_t(file.size() - 8));
}

const char* const kEventSource = "// step of obj_player\n #line lcx_Object_obj_player_Step_2 5\nx = 1;\nscr_hurt(3);";
const char* const kScriptSource = "function scr_hurt(n) {\nvar a = n;\nreturn n / 0;\n}";

// A side file for two code blocks: per block a line table of (offset, character position) pairs and
// its source text.
kit::Bytes SideFile(const std::vector<std::vector<std::pair<uint32_t, uint32_t>>>& tables,
                    const std::vector<const char*>& sources)
{
    const uint32_t count = uint32_t(tables.size());
    const uint32_t dbgiLength = 4 + 4 * count + 4 + 4 * count;
    const uint32_t scptLength = 4 + 4 * count;
    // Table and source positions are absolute file offsets, so the chunk sizes must be known
    // before anything is written. For two blocks DBGI holds 24 bytes and SCPT 12, so data starts
    // at 8 + 32 + 20 + 8 = 68. Changing the chunk order or layout means changing this sum too.
    const uint32_t dataStart = 8 + (8 + dbgiLength) + (8 + scptLength) + 8;

    kit::Bytes data;
    std::vector<uint32_t> entryAt, sourceAt;
    for (const auto& table : tables)
    {
        entryAt.push_back(dataStart + uint32_t(data.size()));
        // The leading count is in 32-bit words, not rows: two rows write 4. Such a table takes 20
        // bytes, which puts the second one at 88 and the first source at 108.
        Add32(data, uint32_t(2 * table.size()));
        for (const auto& row : table)
            Add32(data, row.first), Add32(data, row.second);
    }
    for (const char* source : sources)
    {
        sourceAt.push_back(dataStart + uint32_t(data.size()));
        // The terminator is copied too, so each source can be read in place as a C string.
        data.insert(data.end(), source, source + strlen(source) + 1);
    }
    kit::Bytes dbgi, scpt;
    Add32(dbgi, count);
    // Maps each code index to the table of the same number; the table offsets follow in a second
    // counted list.
    for (uint32_t i = 0; i < count; ++i)
        Add32(dbgi, i);
    Add32(dbgi, count);
    for (uint32_t at : entryAt)
        Add32(dbgi, at);
    Add32(scpt, count);
    for (uint32_t at : sourceAt)
        Add32(scpt, at);

    kit::Bytes file = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
    AddChunk(file, "DBGI", dbgi);
    AddChunk(file, "SCPT", scpt);
    AddChunk(file, "DATA", data);
    return file;
}

// A loaded kit game with an object's step event code (index 0) and a script (index 1), both
// covered by the debug side file; the object registry holds obj_player.
class GameCodeErrors : public ErrorTest
{
  protected:
    void SetUp() override
    {
        ErrorTest::SetUp();
        GameData_Free();
        GameHeader_Reset();
        GameData_SetFileName("kit.unx");
        kit::GameSetup setup;
        // The order fixes the code indices that the code objects below are made with: 0 for the
        // event, 1 for the script. The side file lists its tables and sources in the same order.
        for (const char* name : {"lcx_Object_obj_player_Step_0", "lcx_Script_scr_hurt"})
        {
            kit::CodeEntry entry;
            entry.name = name;
            // Two zero words, just enough to load an entry. The harness later swaps in a block of
            // two step words, whose offsets 0 and 4 match the rows of the line tables.
            entry.bytecode = kit::Bytes(8, 0);
            setup.code.AddEntry(entry);
        }
        m_image = kit::BuildGame(setup);
        kit::Bytes side = SideFile({{{0, CharPos(kEventSource, "x = 1")}, {4, CharPos(kEventSource, "scr_hurt(3)")}},
                                    {{0, CharPos(kScriptSource, "var a")}, {4, CharPos(kScriptSource, "return")}}},
                                   {kEventSource, kScriptSource});
        uint8_t* sideCopy = static_cast<uint8_t*>(MemoryManager_Alloc(side.size(), __FILE__, __LINE__, false));
        memcpy(sideCopy, side.data(), side.size());
        {
            kit::StdoutCapture quiet;
            // The loader is given a pointer into m_image, which is a member so that the bytes
            // outlive this function.
            ASSERT_TRUE(GameData_Prescan(m_image.data(), uint32_t(m_image.size())));
            GameData_ParseDebugFile(sideCopy, uint32_t(side.size()));
        }
        m_object.m_name = "obj_player";
        m_object.m_index = 0;
        // The registry is pointed at a one-element array inside the fixture, and the old pointer
        // and count are kept for TearDown to put back.
        m_savedObjects = g_Objects;
        m_savedObjectCount = g_ObjectCount;
        g_Objects = m_objects;
        g_ObjectCount = 1;

        // The script's error, and the event's call of the script.
        const int32_t divide = h.Add([](uint8_t* sp, VMExec*) {
            ReportScriptError("DoDiv :: Divide by zero");
            return sp;
        });
        // Runs as the script's first word, before the error, so both the script and its calling
        // event are on the stack. It asks for the callstack array without a limit and then with a
        // limit of 1.
        const int32_t callstack = h.Add([this](uint8_t* sp, VMExec*) {
            char* text = VM_GetCallStackText();
            m_callStack = text;
            MemoryManager_Free(text);
            for (RValue* limit : {static_cast<RValue*>(nullptr), &m_one})
            {
                RValue result;
                SetUndefined(&result);
                F_DebugGetCallstack(result, nullptr, nullptr, limit != nullptr ? 1 : 0, limit);
                std::vector<std::string> entries;
                // Non-string entries are written as their number in angle brackets, so the closing
                // real 0 of the array shows up as "<0.000000>".
                for (int32_t i = 0; i < result.pArray->m_length; ++i)
                    entries.push_back(result.pArray->m_pArray[i].kind == VALUE_STRING
                                          ? TextOf(&result.pArray->m_pArray[i])
                                          : "<" + std::to_string(result.pArray->m_pArray[i].val) + ">");
                (limit != nullptr ? m_debugStackOne : m_debugStack) = entries;
                FreeValue(&result);
            }
            return sp;
        });
        // Passing null as the name keeps the name that came from the game data, along with the
        // source and line table. The event's second step reads m_script only when it runs.
        m_script = h.Code(nullptr, {callstack, divide}, new CCode(1, 0));
        m_event = h.Code(nullptr, {h.Add([](uint8_t* sp, VMExec*) { return sp; }),
                                   h.Add([this](uint8_t* sp, VMExec* exec) { return CallScript(sp, exec, m_script); })},
                         new CCode(0, 0));
        g_CurrentEventType = 3;
        g_CurrentEventNumber = 0;
        g_CurrentEventObject = 0;
    }
    void TearDown() override
    {
        // Put back first, so that the registry stops pointing into the fixture before anything
        // else is torn down.
        g_Objects = m_savedObjects;
        g_ObjectCount = m_savedObjectCount;
        ErrorTest::TearDown();
        GameData_Free();
        GameHeader_Reset();
    }

    // Runs the event; the uncaught engine error comes back as its exception value.
    RValue RunEvent()
    {
        RValue value;
        SetUndefined(&value);
        try
        {
            Harness::Run(m_event);
            ADD_FAILURE() << "no error raised";
        }
        catch (const ZVLCXException& e)
        {
            // The exception object ends with this catch block, so its value is assigned to a local
            // that outlives it. The caller must release the returned value with FreeValue.
            AssignValue(&value, &e.m_value);
        }
        return value;
    }

    Harness h;
    kit::Bytes m_image;
    CObject m_object;
    CObject* m_objects[1] = {&m_object};
    CObject** m_savedObjects = nullptr;
    int32_t m_savedObjectCount = 0;
    CCode* m_script = nullptr;
    CCode* m_event = nullptr;
    RValue m_one = Real(1);
    std::string m_callStack;
    std::vector<std::string> m_debugStack, m_debugStackOne;
};
} // namespace

TEST_F(GameCodeErrors, AScriptErrorCarriesObjectEventLineAndStackTrace)
{
    ASSERT_NE(m_script->m_pVMDebugInfo, nullptr); // the line tables came from the side file
    ASSERT_STREQ(m_script->GetSource(), kScriptSource);

    RValue value = RunEvent();
    const std::string header =
        "ERROR in\naction number 2\nof  Step Event0\nfor object obj_player:\n\n\nDoDiv :: Divide by zero";
    EXPECT_EQ(StringProperty(&value, "message"), "DoDiv :: Divide by zero");
    EXPECT_EQ(StringProperty(&value, "longMessage"),
              header + "\n at lcx_Script_scr_hurt (line 3) - return n / 0;\n");
    EXPECT_EQ(StringProperty(&value, "script"), "lcx_Script_scr_hurt");
    EXPECT_EQ(Property(&value, "line")->val, 3.0);
    EXPECT_EQ(TraceOf(&value), (std::vector<std::string>{"lcx_Script_scr_hurt (line 3)",
                                                          "lcx_Object_obj_player_Step_0 (line 7) - scr_hurt(3);"}));
    FreeValue(&value);

    EXPECT_EQ(m_callStack, "lcx_Script_scr_hurt:2\nlcx_Object_obj_player_Step_0:7\n");
    EXPECT_EQ(m_debugStack, (std::vector<std::string>{"lcx_Script_scr_hurt:2", "lcx_Object_obj_player_Step_0:7",
                                                       "<0.000000>"}));
    EXPECT_EQ(m_debugStackOne, (std::vector<std::string>{"lcx_Script_scr_hurt:2", "<0.000000>"}));
}

TEST_F(GameCodeErrors, AnUncaughtErrorIsShownLoggedAndEndsTheProgram)
{
    RValue value = RunEvent();
    const std::string row = std::string(92, '#') + "\n";
    // The long message already ends in a line break, so the second row of marks starts on a line
    // of its own. The trace follows, one entry per line.
    const std::string expected = row + StringProperty(&value, "longMessage") + row +
                                 "lcx_Script_scr_hurt (line 3)\nlcx_Object_obj_player_Step_0 (line 7) - scr_hurt(3);\n";
    g_ProgramExitHook = ThrowExit;

    struct Case
    {
        bool headless;
        bool hook;
    };
    for (const Case& c : {Case{true, true}, Case{false, true}, Case{false, false}})
    {
        SCOPED_TRACE(std::string(c.headless ? "headless" : "windowed") + (c.hook ? "" : ", no dialog yet"));
        // An aborting game drops further errors, so without this reset the second and third cases
        // would report nothing.
        ErrorConsole_Reset();
        RoomChangeCode = -1;
        g_BoxCalls = 0;
        g_Headless = c.headless;
        g_ErrorBoxHook = c.hook ? CountingBox : nullptr;
        // A value that no case expects, so a report that returns without reaching the exit hook
        // fails the status check.
        int status = -1;
        kit::StdoutCapture capture;
        try
        {
            ReportUncaughtException(&value);
        }
        catch (const ExitRequest& exit)
        {
            status = exit.status;
        }
        const std::string log = capture.Text();
        EXPECT_EQ(status, 1);
        EXPECT_NE(log.find("ERROR!!! :: " + expected + "\n"), std::string::npos) << log;
        ASSERT_NE(g_LastErrorText, nullptr);
        EXPECT_EQ(std::string(g_LastErrorText->Get()), expected);
        EXPECT_EQ(g_ErrorOccurred, 1);
        EXPECT_EQ(RoomChangeCode, -400);
        EXPECT_TRUE(g_GameAborting);
        EXPECT_EQ(g_BoxCalls, c.headless || !c.hook ? 0 : 1);
        if (!c.headless && c.hook)
        {
            EXPECT_FALSE(g_BoxAllowIgnore);
        }
        // Before the window and its dialog exist the error is logged, never shown.
        EXPECT_EQ(log.find("no dialog to show it") != std::string::npos, !c.headless && !c.hook);
    }
    FreeValue(&value);
}

TEST_F(GameCodeErrors, TheGamesUnhandledExceptionFunctionDecidesTheExitStatus)
{
    RValue value = RunEvent();
    // Static because the native function is a lambda without captures and can reach only objects
    // of static storage.
    static RValue s_seen;
    SetUndefined(&s_seen);
    RValue handler;
    SetUndefined(&handler);
    JS_MakeNativeFunction(
        &handler,
        [](RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
            if (argc == 1)
                AssignValue(&s_seen, &args[0]);
            // The number returned here becomes the exit status, 3 instead of the usual 1.
            result.kind = VALUE_REAL;
            result.val = 3.0;
        },
        1, false);
    RValue previous;
    SetUndefined(&previous);
    F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &handler);
    g_ProgramExitHook = ThrowExit;
    g_ErrorBoxHook = CountingBox;

    int status = -1;
    try
    {
        ReportUncaughtException(&value);
    }
    catch (const ExitRequest& exit)
    {
        status = exit.status;
    }
    EXPECT_EQ(status, 3);
    // The game's function replaces the normal report: no dialog opens and no error text is
    // recorded.
    EXPECT_EQ(g_BoxCalls, 0);
    EXPECT_EQ(g_LastErrorText, nullptr);
    ASSERT_EQ(s_seen.kind, VALUE_OBJECT);
    // The function receives the very same object, not a copy of it.
    EXPECT_EQ(s_seen.pObj, value.pObj);
    EXPECT_TRUE(g_SuppressErrors);
    FreeValue(&s_seen);
    FreeValue(&previous);
    FreeValue(&handler);
    FreeValue(&value);
}

TEST_F(ErrorTest, AnUncaughtValueEndsTheProcessWithStatusOne)
{
    // Runs the statement in a freshly started process, which matters because the exit hook is
    // unset here and the report really ends that process. Changes made inside it don't reach this
    // one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            g_Headless = true;
            RValue value = Real(42);
            ReportUncaughtException(&value);
        },
        ::testing::ExitedWithCode(1), "");
}

// ---- The error box and the error console ----

TEST_F(ErrorTest, ShowErrorWithAndWithoutTheDialog)
{
    struct Row
    {
        const char* what;
        bool headless;
        bool showErrors;
        bool abortOnAll;
        bool abort;
        bool answer; // the player's choice: true Abort
        int boxCalls;
        bool allowIgnore;
        bool ends;
    };
    // The answer counts only when the box opens: "errors not shown" is set to Abort yet the game
    // goes on. Conversely, an abort flag or the abort-on-all option ends the game even with the
    // answer false, and then Ignore is not offered.
    const Row rows[] = {
        {"ignored by the player", false, true, false, false, false, 1, true, false},
        {"aborted by the player", false, true, false, false, true, 1, true, true},
        {"abort: no Ignore offered", false, true, false, true, false, 1, false, true},
        {"abort on all errors", false, true, true, false, false, 1, false, true},
        {"errors not shown", false, false, false, false, true, 0, false, false},
        {"headless", true, true, false, false, true, 0, false, false},
        {"headless abort", true, true, false, true, false, 0, false, true},
    };
    g_ErrorBoxHook = CountingBox;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        ErrorConsole_Reset();
        RoomChangeCode = -1;
        g_BoxCalls = 0;
        g_Headless = row.headless;
        g_GameOptions.showErrors = row.showErrors;
        g_GameOptions.abortOnAllErrors = row.abortOnAll;
        g_BoxAnswer = row.answer;
        kit::StdoutCapture capture;
        ShowError("it broke", row.abort);
        EXPECT_EQ(capture.Text(), "ERROR!!! :: it broke\n");
        EXPECT_EQ(g_BoxCalls, row.boxCalls);
        // Without a box call the recorded flag would be left over from an earlier row, so it is
        // compared only when the box was opened.
        if (row.boxCalls > 0)
        {
            EXPECT_EQ(g_BoxAllowIgnore, row.allowIgnore);
        }
        EXPECT_EQ(std::string(g_LastErrorText->Get()), "it broke");
        EXPECT_EQ(g_ErrorOccurred, 1);
        EXPECT_EQ(g_GameAborting, row.ends);
        EXPECT_EQ(RoomChangeCode, row.ends ? -400 : -1);
    }

    // Once the game is aborting, further errors are dropped.
    ErrorConsole_Reset();
    g_Headless = true;
    ShowError("first", true);
    ShowError("second", false);
    EXPECT_EQ(std::string(g_LastErrorText->Get()), "first");

    // Suppressed errors are recorded but not logged.
    ErrorConsole_Reset();
    g_SuppressErrors = true;
    kit::StdoutCapture capture;
    ShowError("quiet", false);
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(std::string(g_LastErrorText->Get()), "quiet");
}

TEST_F(ErrorTest, TheDialogTextBreaksLinesAndExpandsTabs)
{
    const std::string underscores = "\r\n" + std::string(43, '_') + "\r\n";
    struct Row
    {
        const char* text;
        std::string shown;
    };
    // The two characters of a mixed pair are consumed together, so "\n\r" gives one "\r\n" and the
    // lone "\r" after b gives another. Every text, even an empty one, gets the underscore rule in
    // front.
    const Row rows[] = {
        {"first\r\nsecond\tx", underscores + "first\r\nsecond       x"},
        {"a\n\nb", underscores + "a\r\n\r\nb"},   // two line ends of the same kind are two lines
        {"a\n\rb\rc", underscores + "a\r\nb\r\nc"}, // a pair of different ones is one line end
        {"", underscores},
    };
    for (const Row& row : rows)
    {
        char* text = ErrorBox_FormatText(row.text);
        EXPECT_EQ(std::string(text), row.shown);
        MemoryManager_Free(text);
    }
    g_ErrorBoxHook = CountingBox;
    g_BoxAnswer = false;
    EXPECT_FALSE(ShowErrorBox("first\r\nsecond\tx", true));
    EXPECT_EQ(g_BoxText, rows[0].shown);
    // The dialog state keeps the formatted text, the same as the hook received, not the raw
    // message.
    EXPECT_STREQ(g_ErrorDialog.text, rows[0].shown.c_str());
    EXPECT_TRUE(g_ErrorDialog.allowIgnore);
    // The hook still answers false here, so the true result comes from the missing Ignore button
    // alone.
    EXPECT_TRUE(ShowErrorBox("no ignore", false)); // no Ignore button: always abort
}

TEST_F(ErrorTest, TheErrorConsoleGrowsPastItsFirstBuffer)
{
    TErrStreamConsole console;
    EXPECT_EQ(console.Capacity(), 102400u);
    EXPECT_STREQ(console.Text(), "");
    const std::string piece(10000, 'p');
    std::string expected;
    // Ten pieces of 10001 characters make 100010, which still fits in 102400. The eleventh brings
    // it to 110012 and forces the buffer to grow with the earlier text intact.
    for (int i = 0; i < 12; ++i)
    {
        console.Output("%s%d", piece.c_str(), i);
        expected += piece + std::to_string(i);
    }
    EXPECT_EQ(std::string(console.Text()), expected);
    EXPECT_GT(console.Capacity(), expected.size() + 1);
    // One output is cut at the 16 KB scratch buffer.
    TErrStreamConsole small;
    small.Output("%s", std::string(20000, 'q').c_str());
    // 20000 characters are cut to 16383, with the last byte of the 16384 left for the terminator.
    EXPECT_EQ(strlen(small.Text()), 16383u);
}

TEST_F(ErrorTest, ExtensionDebugOutputIsLoggedAsPlainText)
{
    kit::StdoutCapture capture;
    Ext_DebugPrintf("%s %d%%", "value", 5);
    Ext_DebugPrintf("%s", std::string(2000, 'z').c_str());
    // No line break is added after either output, so the second follows the first directly. Its
    // 2000 characters are cut to 1023.
    EXPECT_EQ(capture.Text(), "value 5%" + std::string(1023, 'z'));
}
