// Shared helpers of the network tests: the built-ins by name, script buffers, the network events
// taken from the pending list as the dispatch would, plain loopback peers, python peers, and
// deadline-bounded waits.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../Function/Function_TestKit.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Networking/Network_Builtins.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/zvServer.h"
#include "Files/Networking/zvSocket.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_Data_Structures.h"
#include "kit/Kit_Capture.h"

namespace net
{
using fnkit::Arg;
using fnkit::Result;
using Clock = std::chrono::steady_clock;
constexpr double kWait = 30; // seconds: a bound for things that happen at once on an idle machine

inline TRoutine Fn(const char* name)
{
    return fnkit::Registered(name, Network_RegisterBuiltins);
}
inline Result F(const char* name, std::vector<Arg> args = {})
{
    return fnkit::Call(Fn(name), std::move(args));
}
inline double R(const char* name, std::vector<Arg> args = {})
{
    return F(name, std::move(args)).real;
}
inline std::string ErrorOf(const char* name, std::vector<Arg> args = {})
{
    return fnkit::ErrorOf(Fn(name), std::move(args));
}

inline std::string Le(uint32_t w)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = char(w >> (8 * i));
    return s;
}
inline std::string Framed(const std::string& payload)
{
    return Le(PACKET_MAGIC) + Le(PACKET_HEADER_SIZE) + Le(uint32_t(payload.size())) + payload;
}
inline std::string Answer()
{
    return Le(HANDSHAKE_CLIENT_SIG_A) + Le(HANDSHAKE_CLIENT_SIG_B) + Le(16) + Le(0);
}
inline std::string Reply()
{
    return Le(HANDSHAKE_SERVER_SIG_A) + Le(HANDSHAKE_SERVER_SIG_B) + Le(12);
}
inline std::string Greeting()
{
    return std::string(HANDSHAKE_GREETING, HANDSHAKE_GREETING_SIZE);
}

// A fixed script buffer holding the bytes.
inline int32_t MakeBuffer(const std::string& bytes)
{
    const int32_t id = Buffer_Create(int32_t(bytes.size()), BUFFER_FIXED, 1);
    IBuffer* b = Buffer_ByIndex(id);
    if (!bytes.empty()) memcpy(b->m_pData, bytes.data(), bytes.size());
    b->m_usedSize = int32_t(bytes.size());
    return id;
}

// One network event as a script would see it in async_load.
struct NetEvent
{
    std::vector<std::string> keys; // in the map's own order
    std::map<std::string, double> real;
    std::map<std::string, std::string> text;
    std::string data;      // the bytes of its buffer, when it names one
    int32_t bufferId = -1; // the buffer, which is gone once the event is taken
    double operator[](const std::string& key) const
    {
        auto it = real.find(key);
        return it != real.end() ? it->second : -999;
    }
};

inline std::vector<std::string> MapKeys(int32_t map)
{
    std::vector<std::string> keys;
    CDS_Map* m = g_DsMaps.Get(map);
    for (const RValue* k = m != nullptr ? m->FirstKey() : nullptr; k != nullptr; k = m->FindNextKey(k))
        keys.push_back(k->pRefString->Get());
    return keys;
}

// Every completed record of the pending list, in order, read and then released as the dispatch
// releases it (map and buffer destroyed).
inline std::vector<NetEvent> TakeEvents()
{
    std::vector<NetEvent> out;
    MutexLock http(&g_HttpMutex);
    DsLock ds;
    HTTP_REQ_CONTEXT** link = &g_HttpPending;
    while (*link != nullptr)
    {
        HTTP_REQ_CONTEXT* r = *link;
        if (r->state != HTTP_STATE_COMPLETE || r->process != Async_MapResult)
        {
            link = &r->next;
            continue;
        }
        *link = r->next;
        int map = -1;
        const int number = r->process(r, r->user, &map);
        if (number == NETWORK_EVENT)
        {
            NetEvent e;
            e.keys = MapKeys(map);
            CDS_Map* m = g_DsMaps.Get(map);
            for (const RValue* k = m->FirstKey(); k != nullptr; k = m->FindNextKey(k))
            {
                const RValue& v = m->Find(k)->value;
                if ((v.kind & KIND_MASK) == VALUE_STRING)
                    e.text[k->pRefString->Get()] = v.pRefString->Get();
                else
                    e.real[k->pRefString->Get()] = v.val;
            }
            if (e.real.count("buffer") != 0)
            {
                e.bufferId = int32_t(e.real["buffer"]);
                if (IBuffer* b = Buffer_ByIndex(e.bufferId))
                    e.data.assign(reinterpret_cast<const char*>(b->m_pData), size_t(b->m_usedSize));
            }
            out.push_back(e);
        }
        if (r->cleanup != nullptr) r->cleanup(r);
        delete r;
    }
    return out;
}

// Polls the network (and runs `step` between polls) until `done` holds or the time is up.
inline bool PollUntil(const std::function<bool()>& done, double seconds = kWait,
                      const std::function<void()>& step = nullptr)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline)
    {
        Network_Poll();
        if (step) step();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Events gathered while polling until `count` have come (or the time is up).
inline std::vector<NetEvent> PollEvents(size_t count, double seconds = kWait,
                                        const std::function<void()>& step = nullptr)
{
    std::vector<NetEvent> all;
    PollUntil(
        [&] {
            for (NetEvent& e : TakeEvents())
                all.push_back(e);
            return all.size() >= count;
        },
        seconds, step);
    return all;
}

// ---- Plain loopback peers ----

inline int ListenTcp(int* port, int backlog = 16)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

inline int BindUdp(int* port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// A port nothing listens on (bound, then let go).
inline int ClosedPort()
{
    int port = 0;
    const int fd = ListenTcp(&port);
    close(fd);
    return port;
}

inline int ConnectTcp(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

inline void SendUdpTo(int fd, int port, const std::string& bytes)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Reads exactly n bytes (fewer when the peer closes or the time is up), polling the network between
// waits so that an engine server or client on the other end keeps going.
inline std::string ReadN(int fd, size_t n, double seconds = kWait, bool pollEngine = true)
{
    std::string out;
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (out.size() < n && Clock::now() < deadline)
    {
        if (pollEngine) Network_Poll();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1) <= 0) continue;
        char chunk[65536];
        const ssize_t got = recv(fd, chunk, std::min(sizeof chunk, n - out.size()), 0);
        if (got <= 0) break;
        out.append(chunk, size_t(got));
    }
    return out;
}

// Whether the peer closed its end (reads until end of stream, polling the engine meanwhile).
inline bool PeerCloses(int fd, double seconds = kWait)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline)
    {
        Network_Poll();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1) <= 0) continue;
        char chunk[4096];
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN)) return true;
    }
    return false;
}

inline int AcceptWithin(int listener, double seconds = kWait)
{
    pollfd p{listener, POLLIN, 0};
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline)
    {
        Network_Poll();
        if (poll(&p, 1, 1) > 0) return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return -1;
}

inline zvServer* Server(int32_t id)
{
    return id >= 0 && id < NETWORK_SLOT_COUNT ? g_SocketSlots[id].server : nullptr;
}
inline int ServerPort(int32_t id)
{
    zvServer* s = Server(id);
    return s != nullptr && s->m_listen != nullptr ? s->m_listen->m_port : -1;
}

// While alive, the release log goes to a capture.
struct LogCapture
{
    kit::CaptureConsole console;
    tagIConsole* saved = g_ReleaseConsole;
    LogCapture() { g_ReleaseConsole = &console; }
    ~LogCapture() { g_ReleaseConsole = saved; }
    const std::string& Text() const { return console.text; }
    bool Has(const std::string& s) const { return console.text.find(s) != std::string::npos; }
};

// A python3 peer (tests/Files/Networking/net_peer.py MODE ARGS...) in a child process: its first
// line is its port, and every later line a report.
class PyPeer
{
  public:
    explicit PyPeer(const std::vector<std::string>& args, const char* scriptName = "net_peer.py")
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
            const std::string script = std::string(LOOMCRAFT_SOURCE_DIR) + "/tests/Files/Networking/" + scriptName;
            std::vector<std::string> all = {"python3", script};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        m_in = in[1];
        m_out = out[0];
        fcntl(m_out, F_SETFL, O_NONBLOCK);
        port = atoi(Line(kWait).c_str());
    }
    ~PyPeer()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
        if (m_in >= 0) close(m_in);
    }
    PyPeer(const PyPeer&) = delete;
    PyPeer& operator=(const PyPeer&) = delete;

    // The next report line, polling the engine while it waits ("" at the time limit).
    std::string Line(double seconds = kWait, const std::function<void()>& step = nullptr)
    {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        for (;;)
        {
            const size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos)
            {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            if (Clock::now() >= deadline) return "";
            if (step) step();
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 1) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n > 0) m_buffer.append(chunk, size_t(n));
            if (n == 0) return "";
        }
    }
    // A line to the peer's standard input.
    void Tell(const std::string& line) const
    {
        const std::string text = line + "\n";
        if (write(m_in, text.data(), text.size()) < 0) return;
    }
    int port = 0;

  private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

// The network built-ins registered afresh (every slot released), the settings at their start
// values, and nothing left pending.
class NetTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        saved = g_ReleaseConsole;
        g_ReleaseConsole = &quiet;
        int32_t index = -1;
        if (!BuiltinRegistry_Find("network_create_socket", &index)) Network_RegisterBuiltins();
        Network_Shutdown();
        g_network_connect_timeout = 50000;
        g_network_async_connect = false;
        g_NetworkBroadcastAddress = htonl(INADDR_BROADCAST);
        g_NetworkResolver = getaddrinfo;
        TakeEvents();
    }
    void TearDown() override
    {
        Network_Shutdown();
        TakeEvents();
        g_network_connect_timeout = 50000;
        g_network_async_connect = false;
        g_NetworkBroadcastAddress = htonl(INADDR_BROADCAST);
        g_NetworkResolver = getaddrinfo;
        g_ReleaseConsole = saved;
    }
    kit::QuietConsole quiet;
    tagIConsole* saved = nullptr;
};
} // namespace net
