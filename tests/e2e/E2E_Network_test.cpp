// Two kit games on the real executable, a server and a client that connects in the background,
// exchange packets from their scripts over loopback and log their network events in order.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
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
// The first three are the event type and subtype numbers handed to g.Event; kBufferString is the
// value type passed to buffer_write and buffer_read, so the sender and the reader have to use the
// same one.
constexpr int kCreate = 0, kOther = 7, kNetwork = 68, kBufferString = 11;

// Yields assembly that leaves one value of the async_load map on the stack, for Set, Show or
// another call to consume. The map belongs to the running async event, so this is used in the
// kNetwork code alone.
std::string Field(const std::string& key)
{
    return Call("ds_map_find_value", {"push.v builtin.async_load\n", Text(key)});
}

// A port that was free a moment ago (the server game binds it; nothing else here takes ports).
int FreePort()
{
    // The address is zero-initialised, so bind sees port 0 and the system picks an unused port;
    // getsockname then reads back which one. The socket is closed before returning so that the
    // server game can bind the same number.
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

// Assembly: when self.t equals the value, run the code.
std::string When(int value, const std::string& label, const std::string& code)
{
    // The bf jumps to the label when the comparison is false, and the label stands right after the
    // code, so execution falls through to the next When either way. Labels must differ within one
    // event's code, as not_data and not_gone do.
    return Read("t") + Number(value) + "set.v.v eq\nbf " + label + "\n" + code + label + ":\n";
}

// Assembly: prints "@map <async_load as JSON>".
std::string ShowMap()
{
    return Show("map", Call("json_encode", {"push.v builtin.async_load\n"}));
}

std::string Packet(const std::string& socket, const std::string& text)
{
    // buffer_tell gives the bytes written, not the 16 allocated: "ping" and its closing zero make
    // 5. The send is expected to report 17, which is 12 more than that payload. The socket
    // argument is assembly that pushes a socket, not a number.
    return Set("b", Call("buffer_create", {Number(16), Number(1), Number(1)})) +
           Do("buffer_write", {Read("b"), Number(kBufferString), Text(text)}) +
           Show("sent", Call("network_send_packet", {socket, Read("b"), Call("buffer_tell", {Read("b")})})) +
           Do("buffer_delete", {Read("b")});
}

kit::Bytes ServerGame(int port)
{
    kit::GameBuilder g;
    g.setup.general.displayName = "NetServer";
    const int obj = g.Object("obj_server");
    g.Event(obj, kCreate, 0,
            g.Code("server_create", Set("srv", Call("network_create_server", {Number(0), Number(port), Number(4)})) +
                                         Show("listening", Read("srv"))));
    // The type is stored in self.t first because the When blocks compare against it. Type 1, the
    // client's arrival, has no block and is just logged.
    std::string async = Set("t", Field("type")) + Show("event", Read("t")) + ShowMap();
    // The id in a data event is the socket the packet came from, so pong goes back to the sender.
    async += When(3, "not_data",
                  Show("data", Call("buffer_read", {Field("buffer"), Number(kBufferString)})) +
                      Packet(Field("id"), "pong"));
    // The server ends itself when the client leaves, which makes its exit depend on that event
    // arriving.
    async += When(2, "not_gone", Do("game_end", {}));
    g.Event(obj, kOther, kNetwork, g.Code("server_async", async));
    g.Place(g.Room(kit::RoomInfo{}), obj);
    return g.Build();
}

kit::Bytes ClientGame(int port)
{
    kit::GameBuilder g;
    g.setup.general.displayName = "NetClient";
    const int obj = g.Object("obj_client");
    std::string create = Set("sock", Call("network_create_socket", {Number(0)}));
    // The call returns before the connection is settled; the outcome arrives later as an event of
    // type 4, and ping is sent from there.
    create += Show("connect", Call("network_connect_async", {Read("sock"), Text("127.0.0.1"), Number(port)}));
    g.Event(obj, kCreate, 0, g.Code("client_create", create));
    std::string async = Set("t", Field("type")) + Show("event", Read("t")) + ShowMap();
    async += When(4, "not_connected", Show("succeeded", Field("succeeded")) + Packet(Read("sock"), "ping"));
    // Ending the game on the reply drops the connection, which is what raises the server's event
    // 2.
    async += When(3, "not_data",
                  Show("reply", Call("buffer_read", {Field("buffer"), Number(kBufferString)})) + Do("game_end", {}));
    g.Event(obj, kOther, kNetwork, g.Code("client_async", async));
    g.Place(g.Room(kit::RoomInfo{}), obj);
    return g.Build();
}
// The said lines without the maps, which go to `maps`.
std::vector<std::string> Lines(const std::string& output, std::vector<std::string>* maps)
{
    std::vector<std::string> lines;
    // rfind with position 0 is a prefix test, and substr(4) cuts off "map ". Both groups keep
    // their printed order, so maps[0] belongs to the first event.
    for (const std::string& line : Said(output))
        if (line.rfind("map ", 0) == 0)
            maps->push_back(line.substr(4));
        else
            lines.push_back(line);
    return lines;
}

// The keys of a flat JSON object, sorted.
std::vector<std::string> Keys(const std::string& json)
{
    std::vector<std::string> keys;
    for (size_t at = json.find('"'); at != std::string::npos; at = json.find('"', at))
    {
        const size_t end = json.find('"', at + 1);
        if (end == std::string::npos) break;
        if (end + 1 < json.size() && json[end + 1] == ':') keys.push_back(json.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}
} // namespace

TEST(E2ENetwork, AServerAndAClientGameExchangePacketsAndTheServerSeesTheClientLeave)
{
    const std::string display = e2e::Xvfb::Display();
    if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
    // Both games have the port built into their code, so it must be chosen before either is built.
    const int port = FreePort();
    e2e::GameDir serverDir, clientDir;
    ASSERT_TRUE(serverDir.Ready() && clientDir.Ready());
    ASSERT_TRUE(serverDir.WriteBytes("game.unx", ServerGame(port)));
    ASSERT_TRUE(clientDir.WriteBytes("game.unx", ClientGame(port)));
    e2e::Engine server(serverDir, {}, display);
    // The client starts after the server has reported its socket; earlier, its connection attempt
    // could find nobody listening.
    ASSERT_TRUE(server.WaitForOutput("@listening", 60)) << server.Output();
    const e2e::Exit client = e2e::RunEngine(clientDir, {}, display, 60);
    // Waited for after the client's run, since the server quits on the client's departure.
    const e2e::Exit served = server.Wait(60);
    ASSERT_TRUE(client.exited) << Describe(client);
    EXPECT_EQ(client.status, 0) << Describe(client);
    ASSERT_TRUE(served.exited) << Describe(served);
    EXPECT_EQ(served.status, 0) << Describe(served);
    std::vector<std::string> clientMaps, serverMaps;
    EXPECT_EQ(Lines(client.output, &clientMaps),
              (std::vector<std::string>{"connect 0", "event 4", "succeeded 1", "sent 17", "event 3", "reply pong"}))
        << Describe(client);
    EXPECT_EQ(Lines(served.output, &serverMaps),
              (std::vector<std::string>{"listening 0", "event 1", "event 3", "data ping", "sent 17", "event 2"}))
        << Describe(served);
    // What the scripts saw in async_load.
    const std::vector<std::string> connection = {"id", "ip", "other_port", "port", "socket", "type"};
    const std::vector<std::string> data = {"buffer", "id", "ip", "port", "size", "type"};
    // One map each for arrival, data and departure; the first and last carry the same keys.
    ASSERT_EQ(serverMaps.size(), 3u);
    EXPECT_EQ(Keys(serverMaps[0]), connection) << serverMaps[0];
    EXPECT_EQ(Keys(serverMaps[1]), data) << serverMaps[1];
    EXPECT_EQ(Keys(serverMaps[2]), connection) << serverMaps[2];
    EXPECT_NE(serverMaps[1].find("\"size\": 5.0"), std::string::npos) << serverMaps[1];
    ASSERT_EQ(clientMaps.size(), 2u);
    EXPECT_EQ(Keys(clientMaps[0]), (std::vector<std::string>{"id", "ip", "port", "socket", "succeeded", "type"}))
        << clientMaps[0];
    EXPECT_EQ(Keys(clientMaps[1]), data) << clientMaps[1];
    // In the client's data event the port is the server's, which is known here.
    EXPECT_NE(clientMaps[1].find("\"port\": " + std::to_string(port) + ".0"), std::string::npos) << clientMaps[1];
}
