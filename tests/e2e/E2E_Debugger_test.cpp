// The debugger link end to end: the real executable plays a kit game with debugging on, and a
// python3 tool (tests/Files/Debug/debug_tool.py, standard library only) connects to its debug
// server; and the profiler's report of a "-profiledump" run.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Debug/Debug_LinkedBlock.h"
#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Assembler.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Call;
using e2e::Do;
using e2e::Number;
using e2e::Read;
using e2e::Set;
using e2e::Show;
constexpr int kCreate = 0, kStep = 3, kDraw = 8;

int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// The python tool in a child process: commands to its standard input, one JSON line back each.
class Tool
{
  public:
    explicit Tool(int port)
    {
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0) return;
        m_pid = fork();
        if (m_pid == 0)
        {
            dup2(out[1], 1);
            dup2(in[0], 0);
            close(out[0]);
            close(in[1]);
            const std::string script = std::string(LOOMCRAFT_SOURCE_DIR) + "/tests/Files/Debug/debug_tool.py";
            const std::string p = std::to_string(port);
            execlp("python3", "python3", script.c_str(), "session", p.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        m_in = in[1];
        m_out = out[0];
    }
    ~Tool()
    {
        if (m_in >= 0) close(m_in);
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
    }
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    std::string Line(double seconds = 60)
    {
        const auto start = e2e::Clock::now();
        for (;;)
        {
            const size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos)
            {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            if (e2e::SecondsSince(start) > e2e::Allowed(seconds)) return "";
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char chunk[65536];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0) return "";
            m_buffer.append(chunk, size_t(n));
        }
    }
    std::string Ask(const std::string& command)
    {
        const std::string text = command + "\n";
        if (write(m_in, text.data(), text.size()) < 0) return "";
        return Line();
    }

  private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::string m_buffer;
};

// A side file whose instance-name table holds one name, for the first of two instances.
kit::Bytes SideFile(const std::string& firstName)
{
    kit::Bytes b;
    auto word = [&](uint32_t w) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(w >> (8 * i)));
    };
    word(0x4742445Au);
    word(0); // size - 8, filled in below
    word(0x54534E49u); // "INST": the count, the offset, then the name itself
    word(0);           // the chunk's length, filled in below
    word(1);
    word(0); // the name's offset, filled in below
    const uint32_t nameAt = uint32_t(b.size());
    for (char c : firstName)
        b.push_back(uint8_t(c));
    b.push_back(0);
    while (b.size() % 4 != 0)
        b.push_back(0);
    const uint32_t rest = uint32_t(b.size()) - 8, chunk = uint32_t(b.size()) - 16;
    memcpy(b.data() + 4, &rest, 4);
    memcpy(b.data() + 12, &chunk, 4);
    memcpy(b.data() + 20, &nameAt, 4);
    return b;
}

// obj_dbg: step events 0 and 2 and a draw event; its normal step counts frames, says each, and
// divides by zero at frame `errorAt` (0: never); the game ends at frame `endAt`.
kit::GameBuilder DebugGame(int port, int major, int errorAt, int endAt)
{
    kit::GameBuilder g;
    g.setup.general.debuggerOn = true;
    g.setup.general.debugOff = 0;
    g.setup.general.debuggerPort = port;
    g.setup.general.majorVersion = major;
    g.setup.general.displayName = "DebugGame";
    const int obj = g.Object("obj_dbg");
    std::string step = Set("t", Read("t") + Number(1) + "add.v.v\n") + Show("t", Read("t"));
    if (errorAt > 0)
        step += Read("t") + Number(errorAt) + "set.v.v eq\nbf no_error\npush.i.e 1\npush.i.e 0\ndiv.i.i\npopz.i\nno_error:\n";
    step += Read("t") + Number(endAt) + "set.v.v eq\nbf no_end\n" + Do("game_end", {}) + "no_end:\n";
    g.Event(obj, kCreate, 0, g.Code("gml_Object_obj_dbg_Create_0", Set("t", Number(0))));
    g.Event(obj, kStep, 0, g.Code("gml_Object_obj_dbg_Step_0", step));
    g.Event(obj, kStep, 2, g.Code("gml_Object_obj_dbg_Step_2", "exit.i\n"));
    g.Event(obj, kDraw, 0, g.Code("gml_Object_obj_dbg_Draw_0", "exit.i\n"));
    const int room = g.Room(kit::RoomInfo{});
    g.Place(room, obj).creationCode = g.Code("gml_RoomCC_room0_0", "exit.i\n");
    g.Place(room, obj, 32, 0).creationCode = g.Code("gml_RoomCC_room0_1", "exit.i\n");
    // A script without code: an empty slot of the script table.
    kit::ScriptInfo empty;
    empty.name = "scr_empty";
    empty.empty = true;
    g.setup.scripts.push_back(empty);
    kit::ScriptInfo full;
    full.name = "scr_full";
    full.codeEntry = g.Code("gml_Script_scr_full", "exit.i\n");
    g.setup.scripts.push_back(full);
    return g;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class E2EDebugger : public e2e::DisplayTest
{
};

TEST_F(E2EDebugger, AToolConnectsReadsTheGameAndResumesAPausedError)
{
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    const int port = FreePort();
    kit::GameBuilder game = DebugGame(port, 2, 40, 60);
    ASSERT_TRUE(dir.WriteBytes("game.unx", game.Build()));
    ASSERT_TRUE(dir.WriteBytes("game.zvdebug", SideFile("inst_first")));
    e2e::Engine engine(dir, {}, e2e::Xvfb::Display());
    ASSERT_TRUE(engine.WaitForOutput("[DbgServer]" + std::to_string(port) + "\n", 60)) << engine.Output();
    EXPECT_TRUE(engine.WaitForOutput("Waiting for debugger to connect...\n", 60)) << engine.Output();

    Tool tool(port);
    EXPECT_EQ(tool.Line(), R"({"greeting": "LC:Vantry-Connect", "reply": [1279480654, 1380275801, 12]})");
    EXPECT_EQ(tool.Ask("ping"), R"({"ping": [16, 15, 4294967295]})");
    EXPECT_EQ(tool.Ask("batch0"), R"({"batch0": [16, 19, 0]})");
    EXPECT_EQ(tool.Ask("batchping"), R"({"batchping": [24, 19, 1, 15, 4294967295]})");
    EXPECT_FALSE(Has(engine.Output(), "Entering main loop."));
    EXPECT_EQ(tool.Ask("breakpoints"), R"({"breakpoints": "sent"})");
    ASSERT_TRUE(engine.WaitForOutput("Entering main loop.", 60)) << engine.Output();

    const std::string data = tool.Ask("gamedata");
    EXPECT_TRUE(Has(data, R"("version": 16)")) << data;
    EXPECT_TRUE(Has(data, R"("platform": 6)")) << data;
    EXPECT_TRUE(Has(data, R"("left": 0)")) << "the sections fill the reply exactly\n" << data;
    // Step events 0 and 2 under type 3, the draw event under type 8, nothing else.
    EXPECT_TRUE(Has(data, R"("events": {"0": [[0, )")) << data;
    EXPECT_TRUE(Has(data, R"("gml_Object_obj_dbg_Create_0"]], "3": [[0, )")) << data;
    EXPECT_TRUE(Has(data, R"("gml_Object_obj_dbg_Step_0"], [2, )")) << data;
    EXPECT_TRUE(Has(data, R"("gml_Object_obj_dbg_Step_2"]], "8": [[0, )")) << data;
    EXPECT_TRUE(Has(data, R"("gml_Object_obj_dbg_Draw_0"]]}, )")) << data;
    EXPECT_TRUE(Has(data, R"("scripts": [{"code": 4294967295, "entry": null, "name": )")) << data;
    EXPECT_TRUE(Has(data, R"("entry": 0, "name": "scr_full"})")) << data;
    // The side file names the first placed instance; its table ends before the second.
    EXPECT_TRUE(Has(data, R"("name": "inst_first")")) << data;
    EXPECT_TRUE(Has(data, R"("name": "<null>")")) << data;
    EXPECT_TRUE(Has(data, R"("name": "room0")")) << data;

    const std::string info = tool.Ask("debuginfo");
    const std::vector<uint8_t> side = SideFile("inst_first");
    EXPECT_TRUE(Has(info, R"({"debuginfo": [)" + std::to_string(8 + side.size()) + ", ")) << info;

    // The error at frame 40 holds the game in the pause loop, which still answers the tool.
    ASSERT_TRUE(engine.WaitForOutput("@t 40\n", 60)) << engine.Output();
    EXPECT_EQ(tool.Ask("ping"), R"({"ping": [16, 15, 4294967295]})");
    EXPECT_FALSE(Has(engine.Output(), "ERROR!!!")) << "held before the report goes on";
    EXPECT_FALSE(Has(engine.Output(), "@t 41\n"));
    // Quit asks for the server to go once the tool has; the game goes on until then.
    EXPECT_EQ(tool.Ask("quit"), R"({"quit": "sent"})");
    EXPECT_EQ(tool.Ask("ping"), R"({"ping": [16, 15, 4294967295]})");
    EXPECT_EQ(tool.Ask("resume"), R"({"resume": "sent"})");
    ASSERT_TRUE(engine.WaitForOutput("ERROR!!!", 60)) << engine.Output();
    EXPECT_EQ(tool.Ask("close"), R"({"close": "done"})");
    const e2e::Exit e = engine.Wait(60);
    EXPECT_TRUE(e.exited) << e2e::Describe(e);
    EXPECT_TRUE(Has(e.output, "Got Debugger quit command\n")) << e.output;
    EXPECT_TRUE(Has(e.output, "Debug_SendZVDebug: packet size")) << e.output;
}

TEST_F(E2EDebugger, WithoutASideFileEveryNameIsNullAndDebugInfoIsTwelveBytes)
{
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    const int port = FreePort();
    kit::GameBuilder game = DebugGame(port, 1, 0, 30);
    ASSERT_TRUE(dir.WriteBytes("game.unx", game.Build()));
    const std::string options = "[Linux]\nNewDebugger=1\n"; // a version 1 game asks for the server
    ASSERT_TRUE(dir.WriteBytes("options.ini", kit::Bytes(options.begin(), options.end())));
    e2e::Engine engine(dir, {}, e2e::Xvfb::Display());
    ASSERT_TRUE(engine.WaitForOutput("[DbgServer]" + std::to_string(port) + "\n", 60)) << engine.Output();
    Tool tool(port);
    ASSERT_FALSE(tool.Line().empty());
    tool.Ask("breakpoints");
    const std::string data = tool.Ask("gamedata");
    EXPECT_FALSE(Has(data, "inst_")) << data;
    EXPECT_TRUE(Has(data, R"("placed": [{"code": )")) << data;
    EXPECT_EQ(tool.Ask("debuginfo"), R"({"debuginfo": [12, "00000000"]})");
    tool.Ask("close");
    const e2e::Exit e = engine.Wait(60);
    EXPECT_TRUE(e.exited) << e2e::Describe(e);
    EXPECT_TRUE(Has(e.output, "Debugger disconnected\n")) << e.output;
}

TEST_F(E2EDebugger, FiveBusyPortsLeaveTheGameRunningWithoutADebugger)
{
    std::vector<int> held;
    int first = 0;
    for (int attempt = 0; attempt < 50 && held.size() < 5; ++attempt)
    {
        for (int fd : held)
            close(fd);
        held.clear();
        first = FreePort();
        for (int i = 0; i < 5 && first + i < 65536; ++i)
        {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(first + i));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0)
            {
                close(fd);
                break;
            }
            held.push_back(fd);
        }
    }
    ASSERT_EQ(held.size(), 5u);
    kit::GameBuilder game = DebugGame(first, 2, 0, 20);
    const e2e::Exit e = e2e::Play(game);
    for (int fd : held)
        close(fd);
    EXPECT_TRUE(e.exited) << e2e::Describe(e);
    EXPECT_EQ(e.status, 0) << e2e::Describe(e);
    EXPECT_TRUE(Has(e.output, "[DbgServer]Failed\n")) << e.output;
    EXPECT_TRUE(Has(e.output, "@t 20\n")) << "the game ran its frames\n" << e.output;
}

// obj_step's step event, one statement a line: n = t; n = n + 10; t = t + 1, said, and the game
// ends at frame 300. Its source and line table come with the side file.
const char* const kStepCode = R"(l1: push.v self.t
    pop.v.v local.n
l2: push.v local.n
    push.i.e 10
    add.i.v
    pop.v.v local.n
l3: push.v self.t
    push.i.e 1
    add.i.v
    pop.v.v self.t
)";
const char kStepSource[] = "n = t;\nn = n + 10;\nt = t + 1; show_debug_message(t); if (t == 300) game_end();\n";

kit::Program Labels(const std::string& text)
{
    kit::AssemblerNames names;
    names.variable = [](std::string_view, int32_t) { return 0; };
    names.function = [](std::string_view) { return 0; };
    names.string = [](std::string_view) { return 0u; };
    return kit::Assemble(text, names);
}

// A side file with one code entry's source and line table (its lines start at labels l1, l2, ...).
kit::Bytes SideFileWithLines(int codeCount, int code, const std::string& text, const char* source)
{
    const kit::Program p = Labels(text);
    std::vector<uint32_t> table;
    uint32_t position = 0;
    for (int line = 1; p.labels.count("l" + std::to_string(line)) != 0; ++line)
    {
        table.push_back(p.Label("l" + std::to_string(line)));
        table.push_back(position);
        position = uint32_t(strchr(source + position, '\n') - source) + 1;
    }
    kit::Bytes b;
    auto word = [&](uint32_t w) { dbgtest::Word(b, w); };
    auto patch = [&](size_t at, uint32_t w) { memcpy(b.data() + at, &w, 4); };
    word(0x4742445Au);
    word(0);
    // "DBGI": per code entry its line table's index (-1: none), the tables' offsets, the tables.
    word(0x49474244u);
    const size_t dbgiLength = b.size();
    word(0);
    word(uint32_t(codeCount));
    for (int i = 0; i < codeCount; ++i)
        word(i == code ? 0 : 0xFFFFFFFFu);
    word(1);
    const size_t tableOffset = b.size();
    word(0);
    patch(tableOffset, uint32_t(b.size()));
    word(uint32_t(table.size()));
    for (uint32_t w : table)
        word(w);
    patch(dbgiLength, uint32_t(b.size() - dbgiLength - 4));
    // "SCPT": per code entry the offset of its source (0: none), then the text.
    word(0x54504353u);
    const size_t scptLength = b.size();
    word(0);
    word(uint32_t(codeCount));
    size_t sourceOffset = 0;
    for (int i = 0; i < codeCount; ++i)
    {
        if (i == code) sourceOffset = b.size();
        word(0);
    }
    patch(sourceOffset, uint32_t(b.size()));
    b.insert(b.end(), source, source + strlen(source) + 1);
    while (b.size() % 4 != 0)
        b.push_back(0);
    patch(scptLength, uint32_t(b.size() - scptLength - 4));
    patch(4, uint32_t(b.size() - 8));
    return b;
}

// A linked block of the text in hex, as the tool sends it; "name@label" uses of variables.
std::string Block(const std::string& text, std::vector<std::pair<std::string, std::string>> uses = {})
{
    const kit::Program p = Labels(text);
    dbgtest::LinkedBlock block;
    block.code = p.bytes;
    for (const auto& [name, label] : uses)
        block.variables.push_back({name, {{1, p.Label(label)}}});
    std::string hex;
    char two[3];
    for (uint8_t byte : block.Encode())
    {
        snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

TEST_F(E2EDebugger, BreakpointsStepsWatchesConditionsAndARestartDriveTheGame)
{
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    const int port = FreePort();
    kit::GameBuilder g;
    g.setup.general.debuggerOn = true;
    g.setup.general.debugOff = 0;
    g.setup.general.debuggerPort = port;
    g.setup.general.majorVersion = 2;
    const int obj = g.Object("obj_step");
    g.Event(obj, kCreate, 0, g.Code("gml_Object_obj_step_Create_0", Set("t", Number(0))));
    const std::string step = std::string(kStepCode) + Show("t", Read("t")) + Read("t") + Number(300) +
                             "set.v.v eq\nbf no_end\n" + Do("game_end", {}) + "no_end:\n";
    const int stepCode = g.Code("gml_Object_obj_step_Step_0", step, 1);
    g.Event(obj, kStep, 0, stepCode);
    g.Place(g.Room(kit::RoomInfo{}), obj);
    const int codeCount = int(g.setup.code.EntryCount());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    ASSERT_TRUE(dir.WriteBytes("game.zvdebug", SideFileWithLines(codeCount, stepCode, step, kStepSource)));
    e2e::Engine engine(dir, {}, e2e::Xvfb::Display());
    ASSERT_TRUE(engine.WaitForOutput("Waiting for debugger to connect...\n", 60)) << engine.Output();

    Tool tool(port);
    ASSERT_TRUE(Has(tool.Line(), "greeting"));
    // The step event's first word, from the game data.
    const std::string data = tool.Ask("gamedata");
    const std::string key = "\"gml_Object_obj_step_Step_0\": ";
    const size_t at = data.find(key);
    ASSERT_NE(at, std::string::npos) << data;
    const uint64_t first = strtoull(data.c_str() + at + key.size(), nullptr, 10);
    const uint64_t line3 = first + Labels(kStepCode).Label("l3");
    const std::string A = std::to_string(first), L3 = std::to_string(line3);

    const std::string self_t = Block("r: push.v self.t\nret.v", {{"t", "r"}});
    const std::string local_n = Block("r: push.v local.n\nret.v", {{"n", "r"}});
    // Asks the watch until it answers `want`, or any number for "" (the game reaching a pause
    // takes a moment).
    auto until = [&](const std::string& watch, const std::string& want) {
        const std::string expected = R"({"watch": )" + want + "}";
        std::string last;
        const auto start = e2e::Clock::now();
        while (e2e::SecondsSince(start) < e2e::Allowed(60))
        {
            last = tool.Ask("watch " + watch);
            const bool number = last.rfind(R"({"watch": )", 0) == 0 && last.size() > 10 &&
                                (isdigit(static_cast<unsigned char>(last[10])) != 0 || last[10] == '-');
            if (last.empty() || (want.empty() ? number : last == expected)) break;
        }
        return last;
    };

    EXPECT_EQ(tool.Ask("breakpoints2 " + A), R"({"breakpoints2": "sent"})");
    ASSERT_TRUE(engine.WaitForOutput("Entering main loop.", 60)) << engine.Output();
    // Paused in the first frame's step event: self is the instance, n is not set yet.
    ASSERT_EQ(until(self_t, "0.0"), R"({"watch": 0.0})") << engine.Output();
    EXPECT_EQ(tool.Ask("watch " + local_n), R"({"watch": "Unable to evaluate"})");
    EXPECT_FALSE(Has(engine.Output(), "@t ")) << "held before the line that says t";
    // Update says the game is paused; State puts it at the breakpoint's word.
    EXPECT_EQ(tool.Ask("update"), R"({"update": {"paused": 1, "token": 7}})");
    const std::string where = tool.Ask("state 1");
    EXPECT_TRUE(Has(where, "\"address\": " + A + ",")) << where;
    EXPECT_TRUE(Has(where, "\"offset\": 0,")) << where;
    // Step over, line by line: the local as each line leaves it.
    tool.Ask("step 1");
    EXPECT_EQ(until(local_n, "0.0"), R"({"watch": 0.0})");
    tool.Ask("step 1");
    EXPECT_EQ(until(local_n, "10.0"), R"({"watch": 10.0})") << "n = n + 10 ran";
    EXPECT_FALSE(Has(engine.Output(), "@t ")) << "line 3 has not run";

    // A condition of 0 passes: the game runs on.
    tool.Ask("breakpoints2 -" + A + " " + L3 + ":" + Block("push.i.e 0\nconv.i.v\nret.v"));
    tool.Ask("resume");
    ASSERT_TRUE(engine.WaitForOutput("@t 5\n", 60)) << engine.Output();
    // A condition of 1 pauses it at line 3, where n is t + 10.
    tool.Ask("breakpoints2 -" + L3 + " " + L3 + ":" + Block("push.i.e 1\nconv.i.v\nret.v"));
    const std::string paused = until(local_n, "");
    ASSERT_TRUE(Has(paused, R"({"watch": )") && !Has(paused, "Unable")) << paused;
    const std::string t = tool.Ask("watch " + self_t);
    EXPECT_EQ(tool.Ask("ping"), R"({"ping": [16, 15, 4294967295]})");
    EXPECT_EQ(tool.Ask("watch " + self_t), t) << "still paused";

    // A restart while paused resumes; the breakpoint at the first word holds again after it.
    tool.Ask("breakpoints2 -" + L3 + " " + A);
    EXPECT_EQ(tool.Ask("restart"), R"({"restart": "sent"})");
    EXPECT_EQ(until(self_t, "0.0"), R"({"watch": 0.0})") << "t is 0 again: the game restarted\n" << engine.Output();

    tool.Ask("breakpoints2 -" + A);
    EXPECT_EQ(tool.Ask("quit"), R"({"quit": "sent"})");
    EXPECT_EQ(tool.Ask("resume"), R"({"resume": "sent"})");
    EXPECT_EQ(tool.Ask("close"), R"({"close": "done"})");
    const e2e::Exit e = engine.Wait(120);
    EXPECT_TRUE(e.exited) << e2e::Describe(e);
    EXPECT_EQ(e.status, 0) << e2e::Describe(e);
    EXPECT_TRUE(Has(e.output, "@t 300\n")) << e.output;
}

// Scripts whose loops run 100 and 1000 times, each called twice a frame, one that recurses, and
// one called twice a frame as a method value; and two sprite instances drawn by default, one scaled
// (the general sprite draw) and one plain (the simple one).
kit::GameBuilder ProfiledGame()
{
    kit::GameBuilder g;
    g.setup.general.debuggerOn = true;
    g.setup.general.debugOff = 0;
    g.setup.general.majorVersion = 1;
    g.setup.general.bytecodeVersion = 17;
    const int obj = g.Object("obj_prof");
    auto loop = [](int n) {
        return Set("k", Number(0)) + "loop:\n" + Read("k") + Number(n) + "set.v.v lt\nbf done\n" +
               Set("k", Read("k") + Number(1) + "add.v.v\n") + "b loop\ndone:\n" + Number(0) + "ret.v\n";
    };
    kit::ScriptInfo small, large;
    small.name = "scr_small";
    small.codeEntry = g.Code("gml_Script_scr_small", loop(100));
    large.name = "scr_large";
    large.codeEntry = g.Code("gml_Script_scr_large", loop(1000));
    // scr_rec calls itself until self.d reaches 0: three runs a frame, nested in each other.
    kit::ScriptInfo recursive;
    recursive.name = "scr_rec";
    recursive.codeEntry = g.Code("gml_Script_scr_rec", Set("d", Read("d") + Number(1) + "sub.v.v\n") + Read("d") +
                                                           Number(0) + "set.v.v gt\nbf done\n" + Do("scr_rec", {}) +
                                                           "done:\n" + Number(0) + "ret.v\n");
    g.setup.scripts.push_back(small);
    g.setup.scripts.push_back(large);
    g.setup.scripts.push_back(recursive);
    kit::ScriptInfo method;
    method.name = "scr_meth";
    method.codeEntry = g.Code("gml_Script_scr_meth", loop(10));
    g.setup.scripts.push_back(method);
    const std::string callMethod = "push.i.e -1\nconv.i.v\n" + Read("m") + "call.v 0\npopz.v\n";
    std::string step = Set("t", Read("t") + Number(1) + "add.v.v\n");
    step += Do("scr_small", {}) + Do("scr_small", {}) + Do("scr_large", {}) + Do("scr_large", {});
    step += Set("d", Number(3)) + Do("scr_rec", {});
    step += callMethod + callMethod;
    step += Read("t") + Number(30) + "set.v.v eq\nbf no_end\n" + Do("game_end", {}) + "no_end:\n";
    const std::string makeMethod = Set("m", Call("method", {"push.i.e -1\nconv.i.v\n", Number(100003)}));
    g.Event(obj, kCreate, 0, g.Code("gml_Object_obj_prof_Create_0", Set("t", Number(0)) + makeMethod));
    g.Event(obj, kStep, 0, g.Code("gml_Object_obj_prof_Step_0", step));
    e2e::AddWhiteSprite(g, "spr_white").extended = false; // a version 1 record
    const int scaled = g.Object("obj_scaled");
    g.setup.objects[size_t(scaled)].sprite = 0;
    g.Event(scaled, kCreate, 0, g.Code("gml_Object_obj_scaled_Create_0", Set("image_xscale", Number(2))));
    const int plain = g.Object("obj_plain");
    g.setup.objects[size_t(plain)].sprite = 0;
    const int room = g.Room(kit::RoomInfo{});
    g.Place(room, obj);
    g.Place(room, scaled);
    g.Place(room, plain);
    return g;
}

TEST_F(E2EDebugger, AProfileDumpIsWrittenAtExitWithCallsPerFrame)
{
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    kit::GameBuilder game = ProfiledGame();
    ASSERT_TRUE(dir.WriteBytes("game.unx", game.Build()));
    const std::string report = dir.File("profile.txt");
    const e2e::Exit e = e2e::RunEngine(dir, {"-profiledump", report, "0"}, e2e::Xvfb::Display());
    ASSERT_TRUE(e.exited) << e2e::Describe(e);
    const std::string text = kit::ReadText(report);
    ASSERT_EQ(text.rfind("game.unx (Linux)\n\n", 0), 0u) << text << "\n" << e.output;
    size_t dumps = 0;
    for (size_t at = e.output.find("Dumping profile data to"); at != std::string::npos;
         at = e.output.find("Dumping profile data to", at + 1))
        ++dumps;
    EXPECT_EQ(dumps, 1u) << "interval 0: only at exit";
    // Each script ran twice a frame; the larger loop costs more a call.
    auto field = [&](const std::string& name, int column) {
        const size_t at = text.find("\n" + name + " ");
        if (at == std::string::npos) return -1.0;
        std::string rest = text.substr(at + 1 + 50);
        double values[3] = {0, 0, 0};
        sscanf(rest.c_str(), "%lf %lf %lf", &values[0], &values[1], &values[2]);
        return values[column];
    };
    EXPECT_DOUBLE_EQ(field("gml_Script_scr_small", 2), 2.0) << text;
    EXPECT_DOUBLE_EQ(field("gml_Script_scr_large", 2), 2.0) << text;
    EXPECT_DOUBLE_EQ(field("gml_Script_scr_rec", 2), 3.0) << "the nested runs are one line\n" << text;
    EXPECT_DOUBLE_EQ(field("gml_Script_scr_meth", 2), 2.0) << "method calls count as calls\n" << text;
    // Each sprite instance is drawn every frame but the last, whose step ends the game.
    EXPECT_NEAR(field("[SpriteDraw]", 2), 29.0 / 30.0, 0.0005) << text;
    EXPECT_NEAR(field("[SpriteDrawSimple]", 2), 29.0 / 30.0, 0.0005) << text;
    EXPECT_GT(field("gml_Script_scr_large", 1), field("gml_Script_scr_small", 1)) << text;
}
// The paused error seen by the tool's queries: State gives the room's instances and the error text
// once; Instances gives an instance's record, and no record for an id that names none.
TEST_F(E2EDebugger, StateShowsAPausedErrorsInstancesAndTextAndInstancesTheirRecords)
{
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    const int port = FreePort();
    kit::GameBuilder game = DebugGame(port, 2, 40, 60);
    ASSERT_TRUE(dir.WriteBytes("game.unx", game.Build()));
    e2e::Engine engine(dir, {}, e2e::Xvfb::Display());
    ASSERT_TRUE(engine.WaitForOutput("[DbgServer]" + std::to_string(port) + "\n", 60)) << engine.Output();
    Tool tool(port);
    ASSERT_FALSE(tool.Line().empty());
    tool.Ask("breakpoints");
    ASSERT_TRUE(engine.WaitForOutput("Entering main loop.", 60)) << engine.Output();

    ASSERT_TRUE(engine.WaitForOutput("@t 40\n", 60)) << engine.Output();
    const std::string state = tool.Ask("state 1");
    EXPECT_TRUE(Has(state, R"("instances": [[100001, 0], [100002, 0]])")) << state;
    EXPECT_TRUE(Has(state, R"("left": 0, "paused": 1})")) << "the block fills the reply exactly\n" << state;
    EXPECT_TRUE(Has(state, "DoDiv :: Divide by zero")) << "the error that paused the game\n" << state;
    const std::string again = tool.Ask("state 1");
    EXPECT_TRUE(Has(again, R"("error": "")")) << "the text is sent once\n" << again;

    EXPECT_EQ(tool.Ask("instance 100002"),
              R"({"instance": {"found": 1, "id": 100002, "record": [100002, 0, 32.0, 0.0]}})");
    EXPECT_EQ(tool.Ask("instance 123"), R"({"instance": {"found": 0, "id": 123}})");

    EXPECT_EQ(tool.Ask("resume"), R"({"resume": "sent"})");
    ASSERT_TRUE(engine.WaitForOutput("ERROR!!!", 60)) << engine.Output();
    tool.Ask("close");
    engine.Wait(60);
}
} // namespace
