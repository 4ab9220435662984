// Kit games on the real executable talk WebSocket with python3-websockets peers over loopback: a
// game's ws:// client against a python echo server, and a python client against a game's
// WebSocket server; both through the scripts' network events.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Call;
using e2e::Describe;
using e2e::Do;
using e2e::Number;
using e2e::Read;
using e2e::Said;
using e2e::Set;
using e2e::Show;
using e2e::Text;
// Two tests put a game built from assembly text up against a python peer, then compare everything
// the game printed with an exact list. WsPeer runs the python side as a child process and hands
// over its output line by line. The port travels in opposite directions. In the first test the
// python server reports its port and the client game is built around it, so the peer must start
// first. In the second FreePort picks one, and the peer starts only after the game has printed
// that it is listening.
constexpr int kCreate = 0, kOther = 7, kNetwork = 68, kBufferString = 11;

// Leaves the entry's value on the stack for Show, Set or another call to take. The async_load map
// is filled only while an async event runs, so this belongs in the network event's code.
std::string Field(const std::string& key)
{
    return Call("ds_map_find_value", {"push.v builtin.async_load\n", Text(key)});
}

// Compares the variable t with the value and branches past the code when they differ, so t must be
// set earlier in the same event. The label becomes a branch target and has to be unique within one
// code entry.
std::string When(int value, const std::string& label, const std::string& code)
{
    return Read("t") + Number(value) + "set.v.v eq\nbf " + label + "\n" + code + label + ":\n";
}

int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The zeroed sin_port asks the kernel to choose a free port, which getsockname then reads
    // back. Closing the socket releases the number so that the game can bind it.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// tests/Files/Networking/ws_peer.py in a child; its lines are read as they come.
class WsPeer
{
  public:
    explicit WsPeer(std::vector<std::string> args)
    {
        int out[2];
        if (pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0)
        {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<std::string> all = {"python3",
                                            std::string(LOOMCRAFT_SOURCE_DIR) + "/tests/Files/Networking/ws_peer.py"};
            all.insert(all.end(), args.begin(), args.end());
            // These pointers lead into the strings of `all`, which must stay alive and unchanged
            // until execvp; the list has to end in a null pointer.
            std::vector<char*> argv;
            for (std::string& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            // _exit skips the exit handlers and stdio buffers this child copied from the test
            // process, which would otherwise run and be flushed twice.
            _exit(127);
        }
        // While the parent held a write end open, read would not report the end of the output
        // after the child died, and Line would wait out its full time.
        close(out[1]);
        m_out = out[0];
        // The first line is consumed here in both modes, so a caller's first Line() returns the
        // second. If the pipe, the fork or python fails, Line gives "" and atoi turns that into 0.
        port = atoi(Line().c_str());
    }
    ~WsPeer()
    {
        // Only a real child may be signalled: kill with -1 would reach every process the user may
        // signal. waitpid then reaps the child so that no zombie remains.
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
    }
    WsPeer(const WsPeer&) = delete;
    WsPeer& operator=(const WsPeer&) = delete;
    // The next line, or "" when none comes within the time (a peer that hangs fails the test).
    std::string Line(int seconds = 60)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;)
        {
            // One read can bring several lines, so the buffer is searched before the clock or the
            // pipe is looked at; a line already received is returned even after the deadline.
            const size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos)
            {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            if (m_out < 0 || std::chrono::steady_clock::now() >= deadline) return "";
            pollfd p{m_out, POLLIN, 0};
            // Waiting in slices of 100 ms brings the loop back to check the deadline while the
            // peer is silent.
            if (poll(&p, 1, 100) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0) return "";
            m_buffer.append(chunk, size_t(n));
        }
    }
    int port = 0;

  private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
};

// Assembly: sends the text (with its terminator) on the socket as a text message.
std::string SendText(const std::string& socket, const std::string& text)
{
    // buffer_tell after the write gives the length to send: "hello python" is 12 bytes and its
    // terminator makes 13, hence "sent 13" in the expected output.
    return Set("b", Call("buffer_create", {Number(64), Number(1), Number(1)})) +
           Do("buffer_write", {Read("b"), Number(kBufferString), Text(text)}) +
           Show("sent", Call("network_send_raw", {socket, Read("b"), Call("buffer_tell", {Read("b")}), Number(2)})) +
           Do("buffer_delete", {Read("b")});
}

kit::Bytes ClientGame(int port)
{
    kit::GameBuilder g;
    g.setup.general.displayName = "WsClient";
    const int obj = g.Object("obj_client");
    std::string create = Set("sock", Call("network_create_socket", {Number(6)}));
    create += Show("connect", Call("network_connect_raw_async",
                                   {Read("sock"), Text("ws://127.0.0.1:" + std::to_string(port) + "/game"), Number(0)}));
    g.Event(obj, kCreate, 0, g.Code("client_create", create));
    std::string async = Set("t", Field("type")) + Show("event", Read("t"));
    // The connect call in the create event only starts the connection, so the text is sent from
    // event 4, which carries the outcome.
    async += When(4, "not_connected", Show("succeeded", Field("succeeded")) + SendText(Read("sock"), "hello python"));
    // Ending the game on the first reply is what lets the engine exit by itself with status 0.
    async += When(3, "not_data",
                  Show("reply", Call("buffer_read", {Field("buffer"), Number(kBufferString)})) +
                      Show("message_type", Field("message_type")) + Do("game_end", {}));
    g.Event(obj, kOther, kNetwork, g.Code("client_async", async));
    g.Place(g.Room(kit::RoomInfo{}), obj);
    return g.Build();
}

kit::Bytes ServerGame(int port)
{
    kit::GameBuilder g;
    g.setup.general.displayName = "WsServer";
    const int obj = g.Object("obj_server");
    g.Event(obj, kCreate, 0,
            g.Code("server_create",
                   Set("srv", Call("network_create_server_raw", {Number(6), Number(port), Number(4)})) +
                       Show("listening", Read("srv"))));
    // Each message goes back as it came, with its own type.
    std::string async = Set("t", Field("type")) + Show("event", Read("t"));
    // The event's id is used as the socket to answer on, so the reply goes back to whichever
    // client sent the message.
    async += When(3, "not_data",
                  Show("message_type", Field("message_type")) + Show("size", Field("size")) +
                      Do("network_send_raw", {Field("id"), Field("buffer"), Field("size"), Field("message_type")}));
    async += When(2, "not_gone", Do("game_end", {}));
    g.Event(obj, kOther, kNetwork, g.Code("server_async", async));
    g.Place(g.Room(kit::RoomInfo{}), obj);
    return g.Build();
}

TEST(E2EWebSocket, AGameClientTalksToAPythonServer)
{
    const std::string display = e2e::Xvfb::Display();
    if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
    WsPeer peer({"server"});
    ASSERT_GT(peer.port, 0);
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", ClientGame(peer.port)));
    const e2e::Exit client = e2e::RunEngine(dir, {}, display, 60);
    ASSERT_TRUE(client.exited) << Describe(client);
    EXPECT_EQ(client.status, 0) << Describe(client);
    EXPECT_EQ(Said(client.output), (std::vector<std::string>{"connect 0", "event 4", "succeeded 1", "sent 13",
                                                             "event 3", "reply hello python", "message_type 2"}))
        << Describe(client);
    EXPECT_EQ(peer.Line(), "open 127.0.0.1:" + std::to_string(peer.port));
}

TEST(E2EWebSocket, APythonClientTalksToAGameServer)
{
    const std::string display = e2e::Xvfb::Display();
    if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
    const int port = FreePort();
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", ServerGame(port)));
    e2e::Engine server(dir, {}, display);
    // The peer connects to a fixed port, so it may start only once the create event has printed
    // the result of opening the server.
    ASSERT_TRUE(server.WaitForOutput("@listening", 60)) << server.Output();
    WsPeer peer({"client", std::to_string(port)});
    EXPECT_EQ(peer.Line(), "echo text 12 17296108b623203e3ea76dc2342a0735f28a38f2");
    EXPECT_EQ(peer.Line(), "echo binary 76800 a95b7b1b4576c981b236d7dbfc57c0baeeaf04ec");
    EXPECT_EQ(peer.Line(), "echo text 10 6205bc0655671e9523a62a4cb245c267ef1eb8c6");
    EXPECT_EQ(peer.Line(), "closed 4001");
    const e2e::Exit served = server.Wait(60);
    ASSERT_TRUE(served.exited) << Describe(served);
    EXPECT_EQ(served.status, 0) << Describe(served);
    // Sizes 12, 76800 and 10 with types 2, 1 and 2 match the peer's text, binary and text lines
    // above. 76800 bytes is more than the 65535 that a WebSocket frame's 16-bit length can
    // express.
    EXPECT_EQ(Said(served.output),
              (std::vector<std::string>{"listening 0", "event 1", "event 3", "message_type 2", "size 12", "event 3",
                                        "message_type 1", "size 76800", "event 3", "message_type 2", "size 10",
                                        "event 2"}))
        << Describe(served);
}
} // namespace
