// The packet framing: cutting received reads into packets, and the payload of one packet.
#include <gtest/gtest.h>

#include "Network_TestKit.h"

using namespace net;

namespace
{
// What one stream gives when it arrives as the reads: the packets in order, and whether it broke.
struct Cut
{
    // Copies of the bytes, so they stay valid after the read or the stash they were cut from is
    // gone.
    std::vector<std::string> packets;
    bool damaged = false;
    int32_t held = 0; // bytes waiting in the stash at the end
};

// Plays the part of a receive loop. One stash lives across all the reads, so bytes that one read
// leaves unfinished can be completed by the next, and the cut stops at the first damaged read.
Cut Feed(const std::vector<std::string>& reads)
{
    Cut out;
    PacketStash stash;
    for (const std::string& read : reads)
    {
        const uint8_t* cursor = reinterpret_cast<const uint8_t*>(read.data());
        const uint8_t* end = cursor + read.size();
        const uint8_t* packet = nullptr;
        int32_t length = 0;
        UnpackResult r;
        // One read can hold several packets, so the same cursor is offered again until the result
        // is something other than Packet. The bytes are copied at once because the next call
        // reuses packet and length.
        while ((r = UnpackLCS(stash, cursor, end, &packet, &length)) == UnpackResult::Packet)
            out.packets.emplace_back(reinterpret_cast<const char*>(packet), size_t(length));
        if (r == UnpackResult::Damaged)
        {
            // A broken stream has no known packet border any more, so the reads after this one are
            // not fed.
            out.damaged = true;
            break;
        }
    }
    // Taken before Free, so that it is the count the stream left behind and not what freeing
    // leaves.
    out.held = stash.held;
    stash.Free();
    return out;
}

// Three little-endian words of 4 bytes, then the rest. The total counts the whole packet:
// Debug(16, "abcd") is 12 + 4 = 16 bytes and complete, while Debug(24, "abcd") still lacks 8.
std::string Debug(uint32_t total, const std::string& rest = "")
{
    return Le(DEBUG_PACKET_MAGIC) + Le(DEBUG_PACKET_MARK) + Le(total) + rest;
}

struct UnpackCase
{
    // Also becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> packets;
    bool damaged;
    // Bytes expected to be left in the stash: 12 when just a header has come, 0 when the reads end
    // on a packet border or the stream broke in these cases.
    int32_t held;
};

// GoogleTest finds this overload by its name and prints the case with it, instead of dumping the
// bytes of the struct.
void PrintTo(const UnpackCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnpackTable : public ::testing::TestWithParam<UnpackCase>
{
};

// These strings stand before kCases because globals of one file are initialised in the order of
// their definition, and the table is built from them.
const std::string kEight = "ABCDEFGH";
const std::string kOne = Framed(kEight); // 20 bytes
// 12 header bytes and 3 of payload, 15 in all.
const std::string kTwo = Framed("xyz");

// What a short read means depends on what came before. The first 5 bytes of a header pass as raw
// bytes at the start of a stream, but wait once a framed packet has been seen; "hi" passes even
// then, since it does not begin like a header. The length rows guard the sum of header and
// payload: 0xFFFFFFF8 + 12 wraps to 4 in 32 bits and must break, a payload of the maximum less the
// header still waits, and one of the full maximum breaks.
const UnpackCase kCases[] = {
    {"OnePacketOfTwentyBytes", {kOne}, {kOne}, false, 0},
    {"SplitAtByteFifteen", {kOne.substr(0, 15), kOne.substr(15)}, {kOne}, false, 0},
    {"FiveRawBytesAtOnce", {kOne.substr(0, 5)}, {kOne.substr(0, 5)}, false, 0},
    {"HeaderAnnouncingAHundredWaits", {Framed(std::string(100, 'p')).substr(0, 12)}, {}, false, 12},
    {"HeaderAnnouncingAHundredThenTheRest",
     {Framed(std::string(100, 'p')).substr(0, 12), std::string(60, 'p'), std::string(40, 'p')},
     {Framed(std::string(100, 'p'))},
     false,
     0},
    {"TwoPacketsInOneRead", {kOne + kTwo}, {kOne, kTwo}, false, 0},
    {"RawBytesWithoutMagicPassWhole", {"hello, raw world"}, {"hello, raw world"}, false, 0},
    {"EmptyPayloadIsAPacket", {Framed("")}, {Framed("")}, false, 0},
    {"PacketThenHalfOfTheNext", {kOne + kTwo.substr(0, 13), kTwo.substr(13)}, {kOne, kTwo}, false, 0},
    {"ShortTailAfterAFramedPacketWaits", {kOne + kTwo.substr(0, 5), kTwo.substr(5)}, {kOne, kTwo}, false, 0},
    {"HeaderStartInALaterReadWaits", {kOne, kTwo.substr(0, 5), kTwo.substr(5)}, {kOne, kTwo}, false, 0},
    {"ShortRawBytesAfterAFramedPacketPass", {kOne, "hi"}, {kOne, "hi"}, false, 0},
    {"DebuggerTotalZeroBreaks", {Debug(0, "abcd")}, {}, true, 0},
    {"DebuggerTotalTwelveBreaks", {Debug(12, "abcd")}, {}, true, 0},
    {"DebuggerHeaderOnlyIsAPacket", {Debug(16, "abcd")}, {Debug(16, "abcd")}, false, 0},
    {"DebuggerSplitWaits", {Debug(24, "abcd"), "efghijkl"}, {Debug(24, "abcdefghijkl")}, false, 0},
    {"WrappingLengthBreaks", {Le(PACKET_MAGIC) + Le(12) + Le(0xFFFFFFF8u) + "tail"}, {}, true, 0},
    {"LengthPastTheLimitBreaks", {Le(PACKET_MAGIC) + Le(12) + Le(NETWORK_MAX_PACKET_SIZE)}, {}, true, 0},
    {"LengthAtTheLimitWaits",
     {Le(PACKET_MAGIC) + Le(12) + Le(NETWORK_MAX_PACKET_SIZE - PACKET_HEADER_SIZE)},
     {},
     false,
     12},
};

TEST_P(UnpackTable, CutsAsExpected)
{
    const UnpackCase& c = GetParam();
    const Cut cut = Feed(c.reads);
    EXPECT_EQ(cut.packets, c.packets);
    EXPECT_EQ(cut.damaged, c.damaged);
    EXPECT_EQ(cut.held, c.held);
}

INSTANTIATE_TEST_SUITE_P(Framing, UnpackTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<UnpackCase>& i) { return std::string(i.param.name); });

TEST(NetworkFraming, EveryCuttingThatKeepsHeadersWholeGivesTheSamePackets)
{
    // An empty payload gives a packet of 12 bytes that is all header, and the 300-byte one is
    // longer than any cut, so it is spread over many reads.
    const std::vector<std::string> packets = {Framed("first"), Framed(""), Framed(std::string(300, 'z')),
                                              Framed("last one")};
    std::string stream;
    for (const std::string& p : packets)
        stream += p;
    // Each packet's header arrives whole (a short first read would be raw bytes); the rest is cut anywhere.
    for (size_t cut = 1; cut < 40; ++cut)
    {
        std::vector<std::string> reads;
        size_t at = 0;
        for (const std::string& p : packets)
        {
            const size_t end = at + p.size();
            // The first read of a packet holds its header and up to cut bytes of payload. For
            // "first", 17 bytes long, a cut of 3 gives a read of 15 and then one of 2.
            size_t first = std::min(end, at + PACKET_HEADER_SIZE + cut);
            reads.push_back(stream.substr(at, first - at));
            // No read crosses into the next packet, so the next header starts a read of its own.
            for (size_t next = first; next < end; next += cut)
                reads.push_back(stream.substr(next, std::min(cut, end - next)));
            at = end;
        }
        EXPECT_EQ(Feed(reads).packets, packets) << "cut " << cut;
    }
}

TEST(NetworkFraming, OnceFramedAStreamCutAnywhereGivesItsPackets)
{
    std::string stream;
    std::vector<std::string> packets;
    for (int i = 0; i < 30; ++i)
    {
        // Payloads grow from 0 to 145 bytes, so the borders fall at a different place in the reads
        // for each cut. The fill letter starts again at 'a' after 26 packets.
        packets.push_back(Framed(std::string(size_t(i * 5), char('a' + i % 26))));
        stream += packets.back();
    }
    for (size_t cut = 1; cut < 30; ++cut)
    {
        // The first read holds the first header; every later boundary falls anywhere.
        std::vector<std::string> reads = {stream.substr(0, PACKET_HEADER_SIZE)};
        // Packet 0 has no payload, so the first read was a whole framed packet. From then on even
        // a read of one byte, which may be the start of a header, has to wait for the rest.
        for (size_t at = PACKET_HEADER_SIZE; at < stream.size(); at += cut)
            reads.push_back(stream.substr(at, cut));
        EXPECT_EQ(Feed(reads).packets, packets) << "cut " << cut;
    }
}

TEST(NetworkFraming, PayloadOfAPacket)
{
    const uint8_t* payload = nullptr;
    int32_t size = 0;
    const std::string whole = Framed("12345678");
    ASSERT_TRUE(Network_PacketPayload(reinterpret_cast<const uint8_t*>(whole.data()), int32_t(whole.size()), &payload,
                                      &size));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload), size_t(size)), "12345678");
    // Raw bytes are their own payload.
    const std::string raw = "no header here";
    ASSERT_TRUE(
        Network_PacketPayload(reinterpret_cast<const uint8_t*>(raw.data()), int32_t(raw.size()), &payload, &size));
    EXPECT_EQ(size, int32_t(raw.size()));
    // A header announcing more than the bytes hold is refused: nothing past the end is read.
    LogCapture log;
    // 12 header bytes and 3 of the 8 payload bytes.
    const std::string shortOne = Framed("12345678").substr(0, 15);
    EXPECT_FALSE(Network_PacketPayload(reinterpret_cast<const uint8_t*>(shortOne.data()), int32_t(shortOne.size()),
                                       &payload, &size));
    EXPECT_TRUE(log.Has("announces 8 bytes but only 3 follow"));
}

TEST(NetworkFraming, HexDumpLines)
{
    LogCapture log;
    // The literal is split because a hex escape takes as many hex digits as follow: "\x03AB" would
    // be read as one character. The text is 13 + 3 + 2 = 18 bytes, one full row of 16 and a row of
    // 2.
    const std::string bytes = "Hello, world!\x01\x02\x03" "AB";
    Network_HexDump(&log.console, reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()));
    // The text column shows a dot for the comma, the space and the exclamation mark as well as for
    // the control bytes. The line break comes before the second row, and one more ends the dump.
    EXPECT_EQ(log.Text(), "00000000 ::  48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 01 02 03\t H e l l o . . w o r l d . . . ."
                          "\n00000010 ::  41 42\t A B\n");
}
} // namespace
