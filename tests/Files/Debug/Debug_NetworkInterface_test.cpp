// The debugger link in process: the engine's debug server polled as the frame polls it, a tool
// played by a loopback socket written here, and the discovery ping caught by a python3 socket.
#include <gtest/gtest.h>

#include <random>

#include "../Networking/Network_TestKit.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Breakpoint.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Profiler.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Platform/MemoryManager.h"

namespace
{
using net::Clock;
using net::kWait;
using net::Le;

// The length word counts the whole packet, the 16 header bytes included: a request with a one-word
// body says 20. The mark word exists only in requests; the replies these tests expect go from the
// magic straight to their length.
std::string Request(uint32_t command, const std::string& body = "")
{
    return Le(DEBUG_PACKET_MAGIC) + Le(DEBUG_PACKET_MARK) + Le(uint32_t(16 + body.size())) + Le(command) + body;
}

uint32_t WordAt(const std::string& s, size_t at)
{
    uint32_t w = 0;
    // Words travel low byte first, so the loop starts at the highest byte: 10 00 00 00 gives 16.
    // The cast to uint8_t keeps a byte above 0x7F from being sign-extended over the bytes already
    // gathered. The caller makes sure that four bytes exist at the offset.
    for (int i = 3; i >= 0; --i)
        w = w << 8 | uint8_t(s[at + size_t(i)]);
    return w;
}

// A port that was free a moment ago, and a listener that keeps a port busy.
int FreePort()
{
    int port = 0;
    const int fd = net::ListenTcp(&port);
    close(fd);
    return port;
}
int Busy(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    // Taken on every IPv4 address and not just loopback, so a server that binds any of them finds
    // the port busy.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}
// count consecutive busy ports from the first that all could be taken; the listeners go to fds.
int BusyRun(int count, std::vector<int>* fds)
{
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        const int first = FreePort();
        // The run and the one port after it must all be valid numbers; Busy narrows the port to 16
        // bits, where a larger one would wrap to a low port. For a run of 5, first is at most
        // 65529.
        if (first + count + 1 > 65535) continue;
        std::vector<int> held;
        for (int i = 0; i < count; ++i)
        {
            const int fd = Busy(first + i);
            // The run must be unbroken. Stopping here leaves held shorter than count, which the
            // check below takes as a failed attempt.
            if (fd < 0) break;
            held.push_back(fd);
        }
        // The port after the run must be free: ABusyPortGivesTheNextWhichIsKept expects the server
        // to land exactly there, and FiveBusyPortsLeaveNoServer needs it free to show that a sixth
        // port is not tried.
        const int after = Busy(first + count);
        if (int(held.size()) == count && after >= 0)
        {
            // Taken only as a probe, so it is released for the server; the others stay open and
            // now belong to the caller.
            close(after);
            *fds = held;
            return first;
        }
        // A failed attempt gives back everything it took before another start port is drawn.
        if (after >= 0) close(after);
        for (int fd : held)
            close(fd);
    }
    return -1;
}

// The fixture plays both ends on one thread: the tool is the plain socket m_fd, and the engine
// moves only when a helper calls Debug_Update. The debugger's state is global, so it is reset
// before and after each test. Commands without a reply are followed by a ping: requests are
// handled in order, so the ping's answer proves that the earlier one has been dealt with.
class DebugLink : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        net::Fn("network_create_socket");
        Debug_Reset();
        g_DebuggerPaused = false;
        g_WaitForDebugger = false;
        g_FrameWait = true;
        g_Profiler = Profiler();
    }
    void TearDown() override
    {
        // A test that closes the socket itself sets m_fd to -1, or its number would be closed a
        // second time here.
        if (m_fd >= 0) close(m_fd);
        Debug_Reset();
        Debug_ClearBreakpoints();
        g_DebuggerPaused = false;
        g_WaitForDebugger = false;
        g_FrameWait = true;
        g_Profiler = Profiler();
    }

    // The server on a free port.
    int Open()
    {
        Debug_CreateServer();
        const int port = FreePort();
        EXPECT_TRUE(Debug_OpenServer(port));
        // The server's own port and not the one asked for, as it moves on to the next port when
        // the first is busy.
        return Debug_Port();
    }

    // Bytes from the engine, the debug server served between waits as the frame serves it.
    std::string Read(size_t n, double seconds = kWait, bool serve = true)
    {
        // The result may be shorter than n, after a timeout or a closed link, so callers compare
        // the bytes or check the size. With serve false this thread never runs the engine, and an
        // answer can come only from the debugger thread.
        std::string out;
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (out.size() < n && Clock::now() < deadline)
        {
            if (serve) Debug_Update();
            pollfd p{m_fd, POLLIN, 0};
            // A wait of one millisecond that ends empty is normal; it only leads to the next
            // Debug_Update.
            if (poll(&p, 1, 1) <= 0) continue;
            char chunk[65536];
            // Never takes more than is still asked for, so the bytes of a following reply stay in
            // the socket for the next Read.
            const ssize_t got = recv(m_fd, chunk, std::min(sizeof chunk, n - out.size()), 0);
            if (got <= 0) break;
            out.append(chunk, size_t(got));
        }
        return out;
    }
    bool ServeUntil(const std::function<bool()>& done)
    {
        const auto deadline = Clock::now() + std::chrono::duration<double>(kWait);
        while (!done() && Clock::now() < deadline)
        {
            Debug_Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Asked once more, so a condition that the last update fulfilled counts even when the
        // deadline has passed.
        return done();
    }

    // The handshake has a fixed order: the engine greets, the tool answers, the engine replies,
    // and only further polling makes the link count as connected. A failed ASSERT leaves this
    // function alone; the calling test goes on.
    void Connect(int port)
    {
        m_fd = net::ConnectTcp(port);
        ASSERT_GE(m_fd, 0);
        ASSERT_EQ(Read(HANDSHAKE_GREETING_SIZE), net::Greeting());
        ASSERT_TRUE(net::WriteAll(m_fd, net::Answer()));
        ASSERT_EQ(Read(HANDSHAKE_REPLY_SIZE), net::Reply());
        ASSERT_TRUE(ServeUntil([] { return Debug_IsConnected(); }));
    }

    void Send(const std::string& bytes) { ASSERT_TRUE(net::WriteAll(m_fd, bytes)); }

    // One whole reply: its length word read first.
    std::string ReadReply()
    {
        std::string head = Read(8);
        if (head.size() < 8) return head;
        const uint32_t length = WordAt(head, 4);
        // The length includes the 8 bytes already read. A smaller value would wrap in the unsigned
        // subtraction below and ask for about four billion bytes.
        if (length < 8) return head;
        return head + Read(length - 8);
    }

    // Four words, hence the length 16: magic, length, the command's number 15 and the word it
    // carries.
    static std::string PingReply() { return Le(DEBUG_PACKET_MAGIC) + Le(16) + Le(15) + Le(0xFFFFFFFFu); }

    int m_fd = -1;
};

TEST_F(DebugLink, PingsAndBatchesAreAnsweredWithLengthsThatMatchTheBytes)
{
    net::LogCapture log;
    Connect(Open());
    EXPECT_TRUE(log.Has("Debugger connected\n"));

    Send(Request(DEBUG_PING));
    EXPECT_EQ(ReadReply(), PingReply());

    Send(Request(DEBUG_BATCH, Le(0)));
    EXPECT_EQ(ReadReply(), Le(DEBUG_PACKET_MAGIC) + Le(16) + Le(19) + Le(0));

    // A ping inside a batch carries its word; a command the dispatch owns is unknown there and
    // carries only its number, without pausing the game.
    Send(Request(DEBUG_BATCH, Le(3) + Le(15) + Le(3) + Le(15)));
    // Nine words make the 36 bytes. The entry for command 3 is one word long, so the second ping's
    // number follows it directly.
    EXPECT_EQ(ReadReply(), Le(DEBUG_PACKET_MAGIC) + Le(36) + Le(19) + Le(3) + Le(15) + Le(0xFFFFFFFFu) + Le(3) +
                               Le(15) + Le(0xFFFFFFFFu));
    EXPECT_TRUE(log.Has("Debug_ReadCommand: unknown command 3\n"));
    EXPECT_FALSE(g_DebuggerPaused);
}

TEST_F(DebugLink, UnknownCommandsAreLoggedAndAnswerNothing)
{
    net::LogCapture log;
    Connect(Open());
    for (uint32_t command : {0u, 5u, 22u, 0x7FFFFFFFu})
    {
        SCOPED_TRACE(command);
        // The four body bytes have to be consumed with their packet; left in the stream, they
        // would put the following ping out of step.
        Send(Request(command, "body"));
        // The next bytes on the link are the ping's: nothing was sent for the unknown command.
        Send(Request(DEBUG_PING));
        EXPECT_EQ(ReadReply(), PingReply());
        EXPECT_TRUE(log.Has("ProcessDebugPacket called with unknown command " + std::to_string(int32_t(command)) +
                            "\n"));
    }
}

TEST_F(DebugLink, GameDataAndDebugInfoRepliesAreWholeAndSayTheirLength)
{
    net::LogCapture log;
    Connect(Open());
    Send(Request(DEBUG_GAMEDATA));
    const std::string data = ReadReply();
    // Guards the fixed offsets below, the last of which reads bytes 20 to 23.
    ASSERT_GE(data.size(), 24u);
    EXPECT_EQ(WordAt(data, 4), data.size());
    EXPECT_EQ(WordAt(data, 8), 2u);
    EXPECT_EQ(WordAt(data, 12), 0x5645525Fu);
    EXPECT_EQ(WordAt(data, 16), 16u);
    EXPECT_EQ(WordAt(data, 20), 6u);

    // Without a side file the reply is the magic, its length and a zero word.
    Send(Request(DEBUG_DEBUGINFO));
    EXPECT_EQ(ReadReply(), Le(DEBUG_PACKET_MAGIC) + Le(12) + Le(0));
    EXPECT_TRUE(log.Has("Debug_SendZVDebug: packet size 12\n"));
    Send(Request(DEBUG_PING));
    EXPECT_EQ(ReadReply(), PingReply());
}

TEST_F(DebugLink, PauseResumeAndTheBreakpointListAreTakenWithoutAReply)
{
    Connect(Open());
    g_Profiler.SetEnabled(true);
    Send(Request(DEBUG_PAUSE));
    Send(Request(DEBUG_PING));
    EXPECT_EQ(ReadReply(), PingReply());
    EXPECT_TRUE(g_DebuggerPaused);
    EXPECT_TRUE(g_Profiler.m_paused);

    EXPECT_FALSE(g_Debugger.breakpointsReceived);
    // A list of no breakpoints still counts as a list received.
    Send(Request(DEBUG_BREAKPOINTS, Le(0)));
    Send(Request(DEBUG_RESUME));
    Send(Request(DEBUG_PING));
    EXPECT_EQ(ReadReply(), PingReply());
    EXPECT_FALSE(g_DebuggerPaused);
    EXPECT_FALSE(g_Profiler.m_paused);
    EXPECT_TRUE(g_Debugger.breakpointsReceived);
    EXPECT_EQ(g_Debugger.stepLine, -1);
}

// Damaged requests: every command with its body cut, over-long or random. Counts and lengths
// beyond the packet end that request with a log line; the link stays in step and the next ping
// is answered.
TEST_F(DebugLink, EveryCommandSurvivesCutOverlongAndRandomBodies)
{
    net::LogCapture log;
    Connect(Open());
    // A fixed seed gives the same bodies on every run, so a failure can be repeated. The lists are
    // built anew for each command, and each therefore gets different noise.
    std::mt19937 random(74);
    auto noise = [&](size_t n) {
        std::string s(n, '\0');
        for (char& c : s)
            c = char(random());
        return s;
    };
    for (uint32_t command = 0; command <= 23; ++command)
    {
        if (command == DEBUG_QUIT) continue; // the Quit test holds its own case
        SCOPED_TRACE(command);
        // Read as a batch, Le(2) + Le(15) promises two commands and holds one, while 0xFFFFFFFF
        // promises far more than any packet carries. The three noise bytes are too few for even
        // one word.
        const std::vector<std::string> bodies = {"",
                                                 Le(0xFFFFFFFFu),
                                                 Le(0x7FFFFFFF) + Le(15),
                                                 Le(2) + Le(15),
                                                 Le(1) + Le(9) + Le(0xFFFFFFFFu),
                                                 noise(3),
                                                 noise(64),
                                                 noise(5000)};
        for (const std::string& body : bodies)
        {
            Send(Request(command, body));
            if (command == DEBUG_PING)
            {
                EXPECT_EQ(ReadReply(), PingReply());
            }
            Send(Request(DEBUG_PING));
            // Replies the damaged request still earned (game data, a batch that fits) come first.
            std::string reply;
            // Passes over up to three other replies until the ping's turns up. One under 12 bytes
            // ends the search, since it has no word at offset 8 to compare.
            for (int i = 0; i < 4; ++i)
            {
                reply = ReadReply();
                if (reply.size() < 12 || WordAt(reply, 8) == DEBUG_PING) break;
            }
            EXPECT_EQ(reply, PingReply());
        }
        // A pause among the requests must not carry over to the next command.
        g_DebuggerPaused = false;
    }
    EXPECT_TRUE(log.Has("is cut short; it is not answered\n"));
    EXPECT_TRUE(Debug_IsConnected());
}

TEST_F(DebugLink, ABusyPortGivesTheNextWhichIsKept)
{
    std::vector<int> held;
    const int first = BusyRun(1, &held);
    ASSERT_GT(first, 0);
    net::LogCapture log;
    Debug_CreateServer();
    EXPECT_TRUE(Debug_OpenServer(first));
    EXPECT_EQ(Debug_Port(), first + 1);
    const std::string p0 = std::to_string(first), p1 = std::to_string(first + 1);
    const size_t tried = log.Text().find("Creating Debugger server port:" + p0 + "\n");
    EXPECT_NE(tried, std::string::npos) << log.Text();
    EXPECT_GT(log.Text().find("Creating Debugger server port:" + p1 + "\n"), tried) << log.Text();
    EXPECT_TRUE(log.Has("[DbgServer]" + p1 + "\n"));
    // A full handshake shows that the second port is really served and not just reported.
    Connect(Debug_Port());
    for (int fd : held)
        close(fd);
}

TEST_F(DebugLink, FiveBusyPortsLeaveNoServer)
{
    std::vector<int> held;
    const int first = BusyRun(5, &held);
    ASSERT_GT(first, 0);
    net::LogCapture log;
    Debug_CreateServer();
    // Ports first to first + 4 are held and first + 5 was free when probed, so the failure shows
    // that the server gives up after five tries.
    EXPECT_FALSE(Debug_OpenServer(first));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(log.Has("Creating Debugger server port:" + std::to_string(first + i) + "\n"));
    EXPECT_FALSE(log.Has("[DbgServer]"));
    Debug_DestroyServer();
    EXPECT_FALSE(Debug_ServerExists());
    Debug_Update(); // nothing to serve
    for (int fd : held)
        close(fd);
}

TEST_F(DebugLink, QuitKeepsTheServerUntilTheToolGoes)
{
    net::LogCapture log;
    Connect(Open());
    Send(Request(DEBUG_QUIT));
    Send(Request(DEBUG_PING));
    EXPECT_EQ(ReadReply(), PingReply());
    EXPECT_TRUE(log.Has("Got Debugger quit command\n"));
    // Nothing is expected to happen, so there is no condition to wait for; a fixed number of polls
    // gives the server the chance to go too early.
    for (int i = 0; i < 20; ++i)
        Debug_Update();
    EXPECT_TRUE(Debug_ServerExists());
    close(m_fd);
    m_fd = -1;
    EXPECT_TRUE(ServeUntil([] { return !Debug_ServerExists(); }));
    EXPECT_TRUE(log.Has("Killing debug server\n"));
    EXPECT_FALSE(g_Debugger.quitRequested);
}

TEST_F(DebugLink, ADisconnectResumesStopsProfilingAndPacesAgain)
{
    net::LogCapture log;
    Connect(Open());
    g_Profiler.SetEnabled(true);
    g_FrameWait = false;
    Send(Request(DEBUG_PAUSE));
    // The pause must have arrived before the link is cut, or the flag found false afterwards would
    // prove nothing.
    ASSERT_TRUE(ServeUntil([] { return g_DebuggerPaused; }));
    close(m_fd);
    m_fd = -1;
    ASSERT_TRUE(ServeUntil([] { return !Debug_IsConnected(); }));
    EXPECT_FALSE(g_DebuggerPaused);
    EXPECT_TRUE(g_FrameWait);
    EXPECT_FALSE(g_Profiler.m_enabled);
    EXPECT_TRUE(log.Has("Debugger disconnected\n"));
    EXPECT_TRUE(Debug_ServerExists()) << "a new tool may connect";
    Connect(Debug_Port());
}

TEST_F(DebugLink, TheDebuggerThreadAnswersWhileTheMainThreadBlocks)
{
    Connect(Open());
    g_Profiler.SetEnabled(true);
    Debug_StartThread();
    EXPECT_TRUE(g_Profiler.m_paused);
    // This thread stands for a main thread held in a modal dialog: it serves nothing.
    for (int i = 0; i < 3; ++i)
    {
        Send(Request(DEBUG_PING));
        // Read with serve false instead of ReadReply, which would call Debug_Update on this thread
        // and could answer the ping itself.
        EXPECT_EQ(Read(16, kWait, false), PingReply());
    }
    Debug_StopThread();
    EXPECT_FALSE(g_Profiler.m_paused);
    EXPECT_EQ(g_Debugger.thread, nullptr);
}

// While a modal dialog holds the main thread, the code stays patched; the thread takes the tool's
// breakpoint changes with the code's own words in place, as the frame's poll does.
TEST_F(DebugLink, TheDebuggerThreadChangesBreakpointsOnlyWhileTheCodeIsUnpatched)
{
    Connect(Open());
    EXPECT_TRUE(g_VMDebuggerAttached) << "with a server the interpreter runs its debugger loop";
    CCode code(0x7FFFFFF0, 0);
    code.m_pVM = new VMBuffer();
    const uint32_t words[] = {0x840F0001u, 0x07520000u, 0x9C050000u}; // push.i.e 1, conv.i.v, ret.v
    code.m_pVM->m_size = int32_t(sizeof words);
    code.m_pVM->m_pBuffer = static_cast<uint8_t*>(MEM_ALLOC(sizeof words));
    memcpy(code.m_pVM->m_pBuffer, words, sizeof words);
    // The second instruction, four bytes in.
    uint8_t* at = code.m_pVM->m_pBuffer + 4;
    ASSERT_GE(Debug_AddBreakpoint(at, nullptr, 0), 0);
    Debug_PatchBreakpoints();
    auto word = [&] {
        uint32_t w;
        memcpy(&w, at, 4);
        return w;
    };
    Debug_StartThread();
    const uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(at));
    // One entry, its 64-bit address sent as two words with the low half first: 0x00007F1234567890
    // goes as 0x34567890, then 0x00007F12. Data version 2 takes one more word per entry.
    const std::string removal = Le(1) + Le(uint32_t(address)) + Le(uint32_t(address >> 32)) + Le(0) +
                                (g_IsDataVersion2 ? Le(0) : std::string());
    Send(Request(DEBUG_BREAKPOINTS, removal));
    Send(Request(DEBUG_PING));
    EXPECT_EQ(Read(16, kWait, false), PingReply());
    // The thread is stopped before the table and the code are looked at, so nothing changes them
    // during the checks.
    Debug_StopThread();
    EXPECT_EQ(Debug_FindBreakpoint(at), -1);
    EXPECT_EQ(word(), words[1]) << "removed while unpatched: the code has its own word at once";
    // A server that goes takes the breakpoints with it, and the plain loop runs again.
    ASSERT_GE(Debug_AddBreakpoint(at, nullptr, 0), 0);
    Debug_PatchBreakpoints();
    Debug_Reset();
    EXPECT_EQ(word(), words[1]);
    EXPECT_EQ(Debug_FindBreakpoint(at), -1);
    EXPECT_FALSE(g_VMDebuggerAttached);
}

TEST_F(DebugLink, TheDiscoveryPingGoesAtOnceThenAtMostEveryHalfSecond)
{
    net::PyPeer tool({"udp"}, "../Debug/debug_tool.py");
    ASSERT_GT(tool.port, 0);
    // The option owns its string, so the old one is freed and a copy from the same allocator put
    // in its place.
    MEM_FREE(g_IniOptions.debugIP);
    g_IniOptions.debugIP = StringDuplicate("127.0.0.1");
    g_IniOptions.debugPort = tool.port;
    Open();
    DebuggerCreateIPSocket();
    ASSERT_TRUE(g_Debugger.pingActive);
    // A single poll has to be enough for the first datagram.
    Debug_Update();
    const std::string first = tool.Line();
    EXPECT_EQ(first.substr(0, 12), "datagram 20 ");
    EXPECT_EQ(first.substr(first.size() - 8), "LCS:Ping");
    // Served without pause for a while: the datagrams that follow keep their distance.
    std::vector<double> times = {atof(first.substr(12).c_str())};
    while (times.size() < 3)
    {
        const std::string line = tool.Line(kWait, [] { Debug_Update(); });
        ASSERT_FALSE(line.empty());
        times.push_back(atof(line.substr(12).c_str()));
    }
    // The limit is 0.45 and not 0.5 because the times are taken on arrival, where delivery and
    // scheduling can shorten a gap a little.
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 0.45);
    // The tool's connection ends the ping.
    Connect(Debug_Port());
    EXPECT_FALSE(g_Debugger.pingActive);
    EXPECT_EQ(g_Debugger.pingSocket, -1);
    MEM_FREE(g_IniOptions.debugIP);
    g_IniOptions.debugIP = nullptr;
    g_IniOptions.debugPort = 6502;
}

TEST_F(DebugLink, TheHandshakeWordsAreTheOptionsOwn)
{
    // Set before the server is created. The handshake is then played by hand, since Connect would
    // fail the test at the reply that must not come.
    g_IniOptions.debugClientSigA = 0x11111111u;
    Debug_CreateServer();
    const int port = FreePort();
    ASSERT_TRUE(Debug_OpenServer(port));
    m_fd = net::ConnectTcp(port);
    ASSERT_EQ(Read(HANDSHAKE_GREETING_SIZE), net::Greeting());
    // The engine's usual answer is not this server's.
    Send(net::Answer());
    EXPECT_EQ(Read(1), "") << "the server closes the link";
    g_IniOptions.debugClientSigA = HANDSHAKE_CLIENT_SIG_A;
    EXPECT_FALSE(Debug_IsConnected());
}

// Requests cut below their header never reach a command; the reader never reads past a packet.
TEST(DebugRequest, ShortPacketsAndDamagedWordsStayInsideTheirBytes)
{
    net::LogCapture log;
    const std::string twelve = Le(DEBUG_PACKET_MAGIC) + Le(DEBUG_PACKET_MARK) + Le(12);
    // The socket is a made-up non-null pointer and the buffer is null; that works only because so
    // short a packet is dropped before either is used.
    ProcessDebugPacket(reinterpret_cast<zvSocket*>(8), nullptr, reinterpret_cast<const uint8_t*>(twelve.data()), 12);
    EXPECT_TRUE(log.Has("Debugger packet of 12 bytes has no command; it is ignored\n"));

    struct Case
    {
        const char* name;
        std::string bytes;
        bool textRead;
    };
    // Le(5) before four bytes misses by one. A text without its NUL is still read and comes back
    // terminated. The explicit size 4 keeps the NUL, which a plain literal would lose.
    const Case cases[] = {
        {"length word of four billion", Le(0xFFFFFFFFu) + "abc", false},
        {"length past the end by one", Le(5) + "abcd", false},
        {"no length word", "ab", false},
        {"text with its NUL", Le(4) + std::string("abc\0", 4), true},
        {"text without its NUL", Le(3) + "abc", true},
        {"empty", Le(0), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DebugReader r(reinterpret_cast<const uint8_t*>(c.bytes.data()), int32_t(c.bytes.size()));
        char* text = Debug_ReadString(r);
        EXPECT_EQ(text != nullptr, c.textRead);
        // A null text and the reader's short state go together: the empty text is a result, not a
        // failure.
        EXPECT_EQ(r.Short(), !c.textRead);
        if (text != nullptr)
        {
            EXPECT_STREQ(text, c.bytes.size() > 4 ? "abc" : "");
        }
        MEM_FREE(text);
    }
    DebugReader r(reinterpret_cast<const uint8_t*>("xy"), 2);
    EXPECT_EQ(r.U32(), 0xFFFFFFFDu) << "a missing word reads as the buffer's -3";
    EXPECT_EQ(r.S32(), -3);
    // Multiplied in 32 bits, the two numbers would wrap to 1 and seem to fit.
    EXPECT_FALSE(r.Holds(0xFFFFFFFFu, 0xFFFFFFFFu));
}

TEST(DebugReply, AMissingTextIsSentAsNull)
{
    // The two texts take 11 and 8 bytes, 19 in all, so the buffer of 16 also has to grow while
    // they are written.
    Buffer_Standard buffer(16, BUFFER_GROW, 1);
    DebugWriter w(&buffer);
    Debug_WriteString(w, nullptr);
    Debug_WriteString(w, "abc");
    // The data pointer is fetched after the writes, as growing may move the block.
    const std::string bytes(reinterpret_cast<const char*>(buffer.m_pData), size_t(w.Tell()));
    EXPECT_EQ(bytes, Le(7) + std::string("<null>\0", 7) + Le(4) + std::string("abc\0", 4));
}
} // namespace
