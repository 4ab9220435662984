// Descriptor numbers and failures at the operating-system edge: handles of 1024 and above, an
// accept that fails, a peer that resets before its greeting, and sends to a closed peer.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "Network_TestKit.h"

using namespace net;

namespace
{
// Puts the engine's sockets under operating-system conditions that ordinary traffic does not
// reach: high descriptor numbers, no descriptors left, and peers that vanish. The first two are
// made by changing the soft descriptor limit of the whole test process. SetUp therefore saves the
// limit and TearDown puts it back, even after a failed ASSERT. Tests then inspect the slot table,
// the server's client count and the queued events for leftovers.
class NetworkDescriptors : public NetTest
{
  protected:
    void SetUp() override
    {
        NetTest::SetUp();
        getrlimit(RLIMIT_NOFILE, &saved);
    }
    void TearDown() override
    {
        for (int fd : fillers)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &saved);
        NetTest::TearDown();
    }
    // Takes every descriptor number below `below`, so the next ones made are at least that.
    bool FillBelow(int below)
    {
        rlimit more = saved;
        // An ordinary process cannot raise its hard limit, so the request must fit under it.
        // FillBelow(1030) needs 1094: the 64 extra numbers leave room for the sockets made
        // afterwards.
        if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < rlim_t(below + 64)) return false;
        more.rlim_cur = rlim_t(below + 64);
        if (setrlimit(RLIMIT_NOFILE, &more) != 0) return false;
        for (;;)
        {
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) return false;
            // open returns the lowest free number, so once 1029 is handed out for a limit of 1030,
            // everything below is taken and the next descriptor is at least 1030.
            if (fd >= below - 1)
            {
                fillers.push_back(fd);
                return true;
            }
            fillers.push_back(fd);
        }
    }
    rlimit saved{};
    std::vector<int> fillers;
};

TEST_F(NetworkDescriptors, HandlesOf1024AndAboveAreServed)
{
    // 1024 is the usual capacity of the descriptor sets used by select(), so higher handles need
    // another way of waiting.
    if (!FillBelow(1030)) GTEST_SKIP() << "the descriptor limit cannot reach 1030 here";
    const int32_t server = int32_t(R("network_create_server", {0.0, 0.0, 4.0}));
    const int32_t client = int32_t(R("network_create_socket", {0.0}));
    ASSERT_EQ(R("network_connect", {double(client), "127.0.0.1", double(ServerPort(server))}), 0);
    const std::vector<NetEvent> connected = TakeEvents();
    ASSERT_EQ(connected.size(), 1u);
    const int32_t connection = int32_t(connected[0]["socket"]);
    // All three ends are checked: the listening socket, the client and the connection the server
    // accepted.
    EXPECT_GE(Server(server)->m_listen->m_handle, 1024);
    EXPECT_GE(g_SocketSlots[client].socket->m_handle, 1024);
    EXPECT_GE(g_SocketSlots[connection].socket->m_handle, 1024);
    const int32_t b = MakeBuffer("high");
    EXPECT_EQ(R("network_send_packet", {double(client), double(b), 4.0}), 16);
    const std::vector<NetEvent> events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, "high");
    Buffer_Delete(b);
}

TEST_F(NetworkDescriptors, AFailedAcceptTakesNoSlotCountOrRecord)
{
    const int32_t server = int32_t(R("network_create_server_raw", {0.0, 0.0, 4.0}));
    // The connection completes in the listener's queue without the server polling, so it is
    // already waiting when descriptors run out.
    const int fd = ConnectTcp(ServerPort(server));
    ASSERT_GE(fd, 0);
    // No descriptor can be made: the waiting connection cannot be accepted.
    rlimit none = saved;
    // F_DUPFD from 0 yields the lowest free number, which is closed again and used as the limit.
    // If 9 is the lowest free, a limit of 9 allows numbers only up to 8, all in use.
    none.rlim_cur = rlim_t(fcntl(fd, F_DUPFD, 0));
    close(int(none.rlim_cur));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    // Repeated polls retry the accept, so a slot or count lost on each failure would show up in
    // the checks below.
    for (int i = 0; i < 20; ++i)
        Network_Poll();
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(Server(server)->m_clientCount, 0);
    for (int i = 0; i < NETWORK_SLOT_COUNT; ++i)
        EXPECT_TRUE(i == server || !g_SocketSlots[i].used) << i;
    EXPECT_TRUE(TakeEvents().empty());
    // With room again the connection is taken.
    const std::vector<NetEvent> events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], 1);
    const int32_t connection = int32_t(events[0]["socket"]);
    EXPECT_EQ(Server(server)->m_clientCount, 1);
    // Accepted connections never block the server.
    EXPECT_NE(fcntl(g_SocketSlots[connection].socket->m_handle, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
}

TEST_F(NetworkDescriptors, APeerThatResetsBeforeItsGreetingLeavesNothingBehind)
{
    const int32_t server = int32_t(R("network_create_server", {0.0, 0.0, 4.0}));
    LogCapture log;
    for (int i = 0; i < 3; ++i)
    {
        const int fd = ConnectTcp(ServerPort(server));
        // Lingering for zero seconds makes close send a reset instead of an orderly end of stream.
        const linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(fd);
    }
    // Each is accepted and its greeting fails (or the system drops it from the queue first).
    const auto handled = [&] {
        size_t n = 0;
        for (size_t at = log.Text().find("send error"); at != std::string::npos; at = log.Text().find("send error", at + 1))
            ++n;
        return n;
    };
    // The result is not checked because the system may drop a reset connection before it is
    // accepted, leaving fewer than three log entries. The two-second limit then ends the wait.
    PollUntil([&] { return handled() == 3; }, 2);
    EXPECT_EQ(Server(server)->m_clientCount, 0) << log.Text();
    for (int i = 0; i < NETWORK_SLOT_COUNT; ++i)
        EXPECT_TRUE(i == server || !g_SocketSlots[i].used) << i;
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(NetworkDescriptors, SendingToAClosedPeerFailsWithoutEndingTheProcess)
{
    int port = 0;
    const int listener = ListenTcp(&port);
    const int32_t s = int32_t(R("network_create_socket", {0.0}));
    ASSERT_EQ(R("network_connect_raw", {double(s), "127.0.0.1", double(port)}), 0);
    const int peer = AcceptWithin(listener);
    close(peer);
    const int32_t b = MakeBuffer(std::string(4096, 'z'));
    double last = 0;
    // The first sends may succeed, since the system buffers them before the closed peer's reset
    // arrives; the loop stops at the first negative result. Writing to a reset connection raises
    // SIGPIPE by default, which would end the process, so reaching the check below is part of the
    // test.
    for (int i = 0; i < 50 && last >= 0; ++i)
        last = R("network_send_packet", {double(s), double(b), 4096.0});
    EXPECT_LT(last, 0);
    Buffer_Delete(b);
    close(listener);
}
} // namespace
