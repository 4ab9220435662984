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

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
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
