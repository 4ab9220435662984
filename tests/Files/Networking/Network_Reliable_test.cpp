// Reliable UDP: the packet layout against zlib's CRC, what the receiver refuses and delivers,
// acknowledgement lists and resends on an injected clock, the ring that must not overwrite what is
// unacknowledged, sockets whose ids are reused, and two engine sockets through a python relay that
// drops, duplicates, reorders and corrupts datagrams on the real clock.
#include <zlib.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "Files/Networking/Network_Reliable.h"
#include "Network_TestKit.h"
#include "Platform/Timing.h"

using namespace net;

namespace
{
int64_t g_now = 0;
int64_t FakeClock()
{
    return g_now;
}

uint32_t ZlibCrc(const std::string& bytes)
{
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()))) ^ 0xFFFFFFFFu;
}

uint32_t WordAt(const std::string& bytes, size_t at)
{
    uint32_t w = 0;
    memcpy(&w, bytes.data() + at, 4);
    return w;
}

// A reliable datagram with the CRC zlib computes.
std::string Packet(uint32_t type, const std::string& rest)
{
    const std::string body = Le(type) + rest;
    return Le(ZlibCrc(body)) + body;
}
std::string Sequenced(uint32_t sequence, const std::string& payload)
{
    return Packet(1, Le(sequence) + payload);
}
std::string Acks(uint32_t sequence, const std::vector<uint32_t>& list)
{
    std::string words;
    for (uint32_t s : list)
        words += Le(s);
    return Packet(2, Le(sequence) + words);
}

std::vector<uint32_t> ListOf(const std::string& ackPacket)
{
    std::vector<uint32_t> out;
    for (size_t at = 12; at + 4 <= ackPacket.size(); at += 4)
        out.push_back(WordAt(ackPacket, at));
    return out;
}

int LocalPort(int32_t id)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(g_SocketSlots[id].socket->m_handle, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// The next datagram on the descriptor, "" when none comes in time.
std::string NextDatagram(int fd, double seconds = kWait)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(seconds * 1000)) <= 0) return "";
    char chunk[70000];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    return n > 0 ? std::string(chunk, size_t(n)) : std::string();
}

// Everything the engine socket sends to the descriptor before a raw "end" datagram it is told to
// send now: datagrams from one socket to another on loopback keep their order.
std::vector<std::string> SentBefore(int fd, int32_t engineSocket, int port)
{
    const int32_t marker = MakeBuffer("end");
    R("network_send_udp_raw", {double(engineSocket), "127.0.0.1", double(port), double(marker), 3.0});
    Buffer_Delete(marker);
    std::vector<std::string> out;
    for (std::string d = NextDatagram(fd); d != "end" && !d.empty(); d = NextDatagram(fd))
        out.push_back(d);
    return out;
}

class Reliable : public NetTest
{
  protected:
    void SetUp() override
    {
        NetTest::SetUp();
        g_now = 1000000000;
        g_RelyClock = FakeClock;
        engine = int32_t(R("network_create_socket_ext", {1.0, 0.0}));
        R("network_set_config", {2.0, double(engine)});
        enginePort = LocalPort(engine);
        peer = BindUdp(&peerPort);
    }
    void TearDown() override
    {
        close(peer);
        NetTest::TearDown();
        g_RelyClock = Timing_Time;
        Rely_SetConfig("resend_time", "3");
        Rely_SetConfig("ack_send_time", "1");
    }
    // A plain datagram after the given ones; the events up to and including its own.
    std::vector<NetEvent> DeliverThenEnd(const std::vector<std::string>& datagrams)
    {
        for (const std::string& d : datagrams)
            SendUdpTo(peer, enginePort, d);
        SendUdpTo(peer, enginePort, Packet(0, "end"));
        std::vector<NetEvent> events;
        PollUntil([&] {
            for (NetEvent& e : TakeEvents())
                events.push_back(e);
            return !events.empty() && events.back().data == "end";
        });
        return events;
    }
    int32_t Send(const std::string& payload)
    {
        const int32_t b = MakeBuffer(payload);
        const int32_t r = int32_t(R("network_send_udp", {double(engine), "127.0.0.1", double(peerPort), double(b),
                                                         double(payload.size())}));
        Buffer_Delete(b);
        return r;
    }
    // Delivers straight to the receiver from a buffer of exactly the datagram's size, so a read
    // past its end is caught.
    bool Receive(const std::string& datagram, std::string* payload = nullptr, int port = 0)
    {
        std::vector<uint8_t> exact(datagram.begin(), datagram.end());
        const uint8_t* at = nullptr;
        int32_t length = -1;
        const bool delivered = Rely_Receive(engine, exact.data(), int32_t(exact.size()), "127.0.0.1",
                                            port != 0 ? port : peerPort, &at, &length);
        if (delivered && payload != nullptr)
        {
            EXPECT_GE(at, exact.data());
            EXPECT_LE(at + length, exact.data() + exact.size());
            payload->assign(reinterpret_cast<const char*>(at), size_t(length));
        }
        return delivered;
    }
    static RelyState& State() { return Rely_State(); }

    int32_t engine = -1;
    int enginePort = 0;
    int peer = -1;
    int peerPort = 0;
};

TEST_F(Reliable, ASequencedPacketIsTheBufferBehindATwelveByteHeaderWithZlibsCrcComplemented)
{
    const std::string payload(100, 'q');
    EXPECT_EQ(Send(payload), 100);
    EXPECT_EQ(Send(""), -4);
    const std::string first = NextDatagram(peer), empty = NextDatagram(peer);
    ASSERT_EQ(first.size(), 112u);
    EXPECT_EQ(WordAt(first, 0), ZlibCrc(first.substr(4)));
    EXPECT_EQ(WordAt(first, 4), 1u);
    EXPECT_EQ(first.substr(12), payload);
    ASSERT_EQ(empty.size(), 12u);
    EXPECT_EQ(WordAt(empty, 0), ZlibCrc(empty.substr(4)));
    // One counter for every packet; each kept for resending with its own bytes.
    EXPECT_EQ(WordAt(empty, 8), WordAt(first, 8) + 1);
    ASSERT_EQ(State().resends.size(), 2u);
    EXPECT_EQ(State().resends.front().sequence, WordAt(first, 8));
    EXPECT_EQ(std::string(State().resends.front().packet.begin(), State().resends.front().packet.end()), first);
}

TEST_F(Reliable, TheReceiverRefusesShortDamagedAndUnknownDatagramsAndDeliversFromItsHeader)
{
    struct Case
    {
        const char* what;
        std::string datagram;
        bool delivered;
        std::string payload;
        std::string log;
    };
    std::string badCrc = Sequenced(40, "abc");
    badCrc[13] ^= 1;
    const Case cases[] = {
        {"nothing", "", false, "", "RELY: packet of 0 bytes from 127.0.0.1"},
        {"seven bytes", Packet(0, "").substr(0, 7), false, "", "RELY: packet of 7 bytes"},
        {"type 1 without its sequence", Packet(1, "abc"), false, "", "RELY: packet of 11 bytes"},
        {"type 2 without its sequence", Packet(2, ""), false, "", "RELY: packet of 8 bytes"},
        {"plain, empty", Packet(0, ""), true, "", ""},
        {"plain", Packet(0, "hello"), true, "hello", ""},
        {"sequenced", Sequenced(41, "abc"), true, "abc", ""},
        {"sequenced, high type bytes", Packet(0x7701, Le(42) + "x"), true, "x", ""},
        {"bad crc", badCrc, false, "", "RELY: crc on incoming packet from 127.0.0.1:"},
        {"unknown type", Packet(3, Le(43)), false, "", "(unknown type).  discarding!"},
        {"unknown type, eight bytes", Packet(9, ""), false, "", "(unknown type).  discarding!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LogCapture log;
        std::string payload = "unset";
        EXPECT_EQ(Receive(c.datagram, &payload), c.delivered);
        if (c.delivered)
        {
            EXPECT_EQ(payload, c.payload);
        }
        if (c.log.empty())
        {
            EXPECT_EQ(log.Text(), "");
        }
        else
        {
            EXPECT_TRUE(log.Has(c.log)) << log.Text();
        }
    }
    // The damaged packet's sequence was never recorded: it arrives whole later.
    std::string payload;
    EXPECT_TRUE(Receive(Sequenced(40, "abc"), &payload));
    EXPECT_EQ(payload, "abc");
}

TEST_F(Reliable, ThroughTheSocketADuplicateAndABadCrcGiveNoEventAndALogEach)
{
    std::string damaged = Sequenced(71, "damaged");
    damaged.back() ^= 0x20;
    LogCapture log;
    const std::vector<NetEvent> events =
        DeliverThenEnd({Sequenced(70, "once"), Sequenced(70, "once"), damaged, Packet(0, "plain")});
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].data, "once");
    EXPECT_EQ(events[0]["id"], engine);
    EXPECT_EQ(events[1].data, "plain");
    const std::string duplicate = "Already received packet 70 from 127.0.0.1:" + std::to_string(peerPort) + "\n";
    EXPECT_TRUE(log.Has(duplicate)) << log.Text();
    EXPECT_EQ(log.Text().find(duplicate), log.Text().rfind(duplicate));
    EXPECT_TRUE(log.Has("RELY: crc on incoming packet from 127.0.0.1:" + std::to_string(peerPort) +
                        " does not match, discarding!\n"));
}

TEST_F(Reliable, APeersSequencesAreAcknowledgedInArrivalOrderOnlyAfterTheInterval)
{
    const int64_t start = g_now;
    DeliverThenEnd({Sequenced(7, "a"), Sequenced(9, "b"), Sequenced(8, "c")});
    ASSERT_EQ(State().peers.size(), 1u);
    g_now = start + 1000000; // exactly the interval: not yet
    Network_Poll();
    EXPECT_TRUE(State().resends.empty());
    g_now += 1;
    Network_Poll();
    const std::vector<std::string> sent = SentBefore(peer, engine, peerPort);
    ASSERT_EQ(sent.size(), 1u);
    const std::string& ack = sent[0];
    EXPECT_EQ(WordAt(ack, 0), ZlibCrc(ack.substr(4)));
    EXPECT_EQ(WordAt(ack, 4), 2u);
    EXPECT_EQ(ListOf(ack), (std::vector<uint32_t>{7, 9, 8}));
    // The list itself is sequenced and kept until the peer acknowledges it; nothing is pending now.
    ASSERT_EQ(State().resends.size(), 1u);
    g_now += 2000000;
    Network_Poll();
    EXPECT_TRUE(SentBefore(peer, engine, peerPort).empty());
    EXPECT_EQ(State().peers.front().Pending(), 0);
    // The peer's own list names it and is recorded in turn; the interval is long past, so that one
    // is acknowledged in the same step.
    DeliverThenEnd({Acks(500, {WordAt(ack, 8)})});
    ASSERT_EQ(State().resends.size(), 1u);
    EXPECT_NE(State().resends.front().sequence, WordAt(ack, 8));
    const std::vector<std::string> next = SentBefore(peer, engine, peerPort);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(ListOf(next[0]), (std::vector<uint32_t>{500}));
}

TEST_F(Reliable, AnUnacknowledgedPacketGoesAgainEveryResendTimeNeverEarlyUntilItsAcknowledgement)
{
    Rely_SetConfig("resend_time", "3");
    ASSERT_EQ(Send("again"), 5);
    const std::string original = NextDatagram(peer);
    const uint32_t sequence = WordAt(original, 8);
    const int64_t sentAt = State().resends.front().lastSend;
    for (int round = 1; round <= 3; ++round)
    {
        SCOPED_TRACE(round);
        g_now = sentAt + int64_t(round) * 3000001 - 1; // exactly resend_time after the last send
        Network_Poll();
        EXPECT_TRUE(SentBefore(peer, engine, peerPort).empty());
        g_now += 1;
        Network_Poll();
        EXPECT_EQ(SentBefore(peer, engine, peerPort), (std::vector<std::string>{original}));
        EXPECT_EQ(State().resends.front().lastSend, g_now);
    }
    // The list is read in whole words: the three bytes after the one word that names nothing are
    // the low bytes of the pending sequence, and must not be taken for it.
    ASSERT_LT(sequence, 1u << 24);
    LogCapture log;
    EXPECT_FALSE(Receive(Packet(2, Le(600) + Le(sequence + 1000) + Le(sequence).substr(0, 3))));
    EXPECT_EQ(State().resends.size(), 1u);
    EXPECT_FALSE(Receive(Acks(601, {sequence})));
    EXPECT_TRUE(State().resends.empty());
    EXPECT_EQ(log.Text(), "");
    // What goes out later is only the list of those two, never the packet again.
    g_now += 60000000;
    Network_Poll();
    const std::vector<std::string> sent = SentBefore(peer, engine, peerPort);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ListOf(sent[0]), (std::vector<uint32_t>{600, 601}));
}

TEST_F(Reliable, AFullRingSendsItsPendingListBeforeItWouldOverwriteIt)
{
    std::vector<uint32_t> first;
    for (uint32_t s = 1000; s < 1254; ++s)
    {
        first.push_back(s);
        ASSERT_TRUE(Receive(Sequenced(s, "p")));
    }
    // 254 pending and the clock has not moved: nothing yet.
    EXPECT_EQ(State().peers.front().Pending(), 254);
    EXPECT_TRUE(State().resends.empty());
    ASSERT_TRUE(Receive(Sequenced(1254, "p")));
    const std::vector<std::string> early = SentBefore(peer, engine, peerPort);
    ASSERT_EQ(early.size(), 1u);
    EXPECT_EQ(ListOf(early[0]), first);
    EXPECT_EQ(State().peers.front().Pending(), 1);
    // Every one of the 255 is still known, so none is delivered twice.
    LogCapture log;
    EXPECT_FALSE(Receive(Sequenced(1000, "p")));
    EXPECT_FALSE(Receive(Sequenced(1254, "p")));
    EXPECT_TRUE(log.Has("Already received packet 1000 from"));
    g_now += 1000001;
    Network_Poll();
    const std::vector<std::string> later = SentBefore(peer, engine, peerPort);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(ListOf(later[0]), (std::vector<uint32_t>{1254}));
}

TEST_F(Reliable, ASocketsPeersAndResendsGoWithItSoAReusedIdSendsNothingStale)
{
    ASSERT_EQ(Send("stale"), 5);
    NextDatagram(peer);
    ASSERT_TRUE(Receive(Sequenced(90, "p")));
    ASSERT_FALSE(State().resends.empty());
    ASSERT_FALSE(State().peers.empty());
    R("network_destroy", {double(engine)});
    EXPECT_TRUE(State().resends.empty());
    EXPECT_TRUE(State().peers.empty());
    const int32_t again = int32_t(R("network_create_socket_ext", {1.0, 0.0}));
    ASSERT_EQ(again, engine);
    g_now += 100000000;
    Network_Poll();
    EXPECT_TRUE(SentBefore(peer, again, peerPort).empty());
}

TEST_F(Reliable, ShutdownFreesEveryRecordAndAFailedResendDropsItsOwn)
{
    // A list sent through an id with no socket: kept, then dropped when its resend fails.
    EXPECT_LT(Rely_SendAcks(40, "127.0.0.1", peerPort, nullptr, 0), 0);
    ASSERT_EQ(State().resends.size(), 1u);
    g_now += 3000001;
    Network_Poll();
    EXPECT_TRUE(State().resends.empty());
    ASSERT_EQ(Send("kept"), 4);
    ASSERT_TRUE(Receive(Sequenced(91, "p")));
    ASSERT_TRUE(Rely_RecordReceived(41, "127.0.0.9", 5, 92));
    Network_Shutdown();
    EXPECT_TRUE(State().resends.empty());
    EXPECT_TRUE(State().resendIndex.empty());
    EXPECT_TRUE(State().peers.empty());
}

TEST_F(Reliable, SettingsTakeNumbersWithinTheirLimitsKeyedInAnyCase)
{
    struct Case
    {
        const char* key;
        const char* value;
        bool taken;
        float resend;
        float ack;
    };
    const Case cases[] = {
        {"RESEND_TIME", "5", true, 5, 1},      {"resend_time", "30", true, 30, 1},
        {"resend_time", "30.5", false, 30, 1}, {"resend_time", "-1", false, 30, 1},
        {"resend_time", "soon", false, 30, 1}, {"Ack_Send_Time", "0.25", true, 30, 0.25f},
        {"ack_send_time", "10", true, 30, 10}, {"ack_send_time", "11", false, 30, 10},
        {"ack_send_time", "nan", false, 30, 10}, {"other", "1", false, 30, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        EXPECT_EQ(Rely_SetConfig(c.key, c.value), c.taken);
        EXPECT_EQ(State().resendTime, c.resend);
        EXPECT_EQ(State().ackSendTime, c.ack);
    }
}

// ---- Two engine sockets through the python relay, on the real clock ----

// tests/Files/Networking/rely_relay.py in a child process; its first line is its port.
class Relay
{
  public:
    explicit Relay(const std::vector<std::string>& args)
    {
        int out[2];
        if (pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0)
        {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<std::string> all = {"python3",
                                            std::string(LOOMCRAFT_SOURCE_DIR) + "/tests/Files/Networking/rely_relay.py"};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            _exit(127);
        }
        close(out[1]);
        m_out = out[0];
        fcntl(m_out, F_SETFL, O_NONBLOCK);
        const auto deadline = Clock::now() + std::chrono::duration<double>(kWait);
        while (lines.empty() && Clock::now() < deadline)
        {
            pollfd p{m_out, POLLIN, 0};
            poll(&p, 1, 10);
            Drain();
        }
        if (!lines.empty())
        {
            port = atoi(lines.front().c_str());
            lines.clear();
        }
    }
    ~Relay()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Takes whatever report lines have come.
    void Drain()
    {
        char chunk[65536];
        for (ssize_t n; (n = read(m_out, chunk, sizeof chunk)) > 0;)
            m_partial.append(chunk, size_t(n));
        for (size_t nl; (nl = m_partial.find('\n')) != std::string::npos; m_partial.erase(0, nl + 1))
            lines.push_back(m_partial.substr(0, nl));
    }

    int port = 0;
    std::vector<std::string> lines;

  private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_partial;
};

// One relay line's fields.
std::map<std::string, std::string> Fields(const std::string& line)
{
    std::map<std::string, std::string> f;
    size_t at = line.find(' ');
    f["dir"] = line.substr(0, at);
    while (at != std::string::npos)
    {
        const size_t next = line.find(' ', at + 1);
        const std::string field = line.substr(at + 1, next == std::string::npos ? next : next - at - 1);
        const size_t eq = field.find('=');
        if (eq != std::string::npos) f[field.substr(0, eq)] = field.substr(eq + 1);
        at = next;
    }
    return f;
}

class ReliableRelay : public NetTest
{
  protected:
    void TearDown() override
    {
        NetTest::TearDown();
        Rely_SetConfig("resend_time", "3");
        Rely_SetConfig("ack_send_time", "1");
    }
};

TEST_F(ReliableRelay, EveryPayloadArrivesOnceThroughDropsDuplicatesReorderingAndDamage)
{
    ASSERT_TRUE(Rely_SetConfig("resend_time", "0.2"));
    ASSERT_TRUE(Rely_SetConfig("ack_send_time", "0.05"));
    const int64_t resendUs = 200000, ackUs = 50000;
    const int32_t a = int32_t(R("network_create_socket_ext", {1.0, 0.0}));
    const int32_t b = int32_t(R("network_create_socket_ext", {1.0, 0.0}));
    R("network_set_config", {2.0, double(a)});
    R("network_set_config", {2.0, double(b)});
    Relay relay({std::to_string(LocalPort(b)), "drop:2", "dup:3", "corrupt:4", "hold:5", "dropack:1"});
    ASSERT_GT(relay.port, 0);
    LogCapture log;
    std::vector<std::string> payloads;
    for (int i = 1; i <= 6; ++i)
    {
        payloads.push_back("payload " + std::to_string(i) + std::string(size_t(i) * 10, char('a' + i)));
        const int32_t buffer = MakeBuffer(payloads.back());
        EXPECT_EQ(R("network_send_udp", {double(a), "127.0.0.1", double(relay.port), double(buffer),
                                         double(payloads.back().size())}),
                  double(payloads.back().size()));
        Buffer_Delete(buffer);
    }
    std::set<uint32_t> dataSequences;
    for (const RelyResend& r : Rely_State().resends)
        dataSequences.insert(r.sequence);
    ASSERT_EQ(dataSequences.size(), 6u);

    // Every change of a send stamp or an acknowledgement time is checked against the settings on
    // the layer's own clock: a loaded machine may make them late, never early.
    std::map<uint32_t, int64_t> lastSend;
    std::map<const RelyPeer*, int64_t> lastAck;
    int64_t earlyResends = 0, earlyAcks = 0, resends = 0;
    auto watch = [&] {
        for (const RelyResend& r : Rely_State().resends)
        {
            auto it = lastSend.find(r.sequence);
            if (it != lastSend.end() && it->second != r.lastSend)
            {
                ++resends;
                if (r.lastSend - it->second <= resendUs) ++earlyResends;
            }
            lastSend[r.sequence] = r.lastSend;
        }
        for (const RelyPeer& p : Rely_State().peers)
        {
            auto it = lastAck.find(&p);
            if (it != lastAck.end() && it->second != p.lastAckTime && p.lastAckTime - it->second <= ackUs) ++earlyAcks;
            lastAck[&p] = p.lastAckTime;
        }
    };
    std::vector<NetEvent> events;
    auto dataPending = [&] {
        for (const RelyResend& r : Rely_State().resends)
            if (dataSequences.count(r.sequence) != 0) return true;
        return false;
    };
    const bool settled = PollUntil(
        [&] {
            for (NetEvent& e : TakeEvents())
                events.push_back(e);
            relay.Drain();
            return events.size() >= 6 && !dataPending();
        },
        kWait, watch);
    ASSERT_TRUE(settled) << log.Text();

    // Once each, all from b, the held fifth after the sixth.
    std::vector<std::string> got;
    for (const NetEvent& e : events)
    {
        EXPECT_EQ(e["id"], b);
        got.push_back(e.data);
    }
    EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()),
              std::multiset<std::string>(payloads.begin(), payloads.end()));
    const auto at = [&](int i) { return std::find(got.begin(), got.end(), payloads[size_t(i - 1)]) - got.begin(); };
    EXPECT_LT(at(6), at(5));
    EXPECT_TRUE(log.Has("RELY: crc on incoming packet from 127.0.0.1:")) << log.Text();
    EXPECT_TRUE(log.Has("Already received packet ")) << log.Text();
    EXPECT_EQ(earlyResends, 0);
    EXPECT_EQ(earlyAcks, 0);
    EXPECT_GE(resends, 2); // the dropped and the damaged packet at least

    // The wire as the relay saw it: zlib's CRC on everything not damaged on purpose, the dropped
    // packet and the dropped list sent again, and the lists naming every data packet.
    std::map<std::string, int> sightings;
    std::set<uint32_t> acknowledged;
    bool droppedListSeenAgain = false;
    std::string droppedList;
    for (const std::string& line : relay.lines)
    {
        std::map<std::string, std::string> f = Fields(line);
        SCOPED_TRACE(line);
        EXPECT_EQ(f["crc"], "ok");
        ++sightings[f["dir"] + f["seq"]];
        if (f["act"] == "dropack") droppedList = f["seq"];
        else if (!droppedList.empty() && f["dir"] == "b2a" && f["seq"] == droppedList) droppedListSeenAgain = true;
        if (f["dir"] == "b2a" && f["type"] == "2")
        {
            std::stringstream list(f["list"]);
            for (std::string s; std::getline(list, s, ',');)
                acknowledged.insert(uint32_t(std::stoul(s)));
        }
    }
    for (uint32_t s : dataSequences)
        EXPECT_EQ(acknowledged.count(s), 1u) << s;
    EXPECT_FALSE(droppedList.empty());
    EXPECT_TRUE(droppedListSeenAgain);
    const uint32_t second = *std::next(dataSequences.begin());
    EXPECT_GE(sightings["a2b" + std::to_string(second)], 2);
}
} // namespace
