// Secure WebSockets: the certificate host check over certificates made in memory, and the TLS
// stream against openssl s_server and a python3-websockets server with certificates made by
// openssl req and trusted through SSL_CERT_FILE.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <memory>

#include "Files/Networking/WebSocket.h"
#include "Network_TestKit.h"
#include "kit/Kit_Capture.h"

using namespace net;

namespace
{
// A certificate with the commonName (none when null) and the DNS names (no extension when empty).
X509* MakeCertificate(const char* commonName, const std::vector<std::string>& dnsNames, bool withExtension)
{
    X509* x = X509_new();
    // The returned name still belongs to the certificate, so entries added to it land in the
    // certificate itself and it must not be freed here.
    X509_NAME* subject = X509_get_subject_name(x);
    if (commonName != nullptr)
        X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // The flag alone decides whether the extension exists, whatever the list holds. An empty list
    // with the flag set gives an extension that is present but names nothing, which the "empty
    // list" case needs.
    if (withExtension)
    {
        GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
        for (const std::string& n : dnsNames)
        {
            ASN1_IA5STRING* text = ASN1_IA5STRING_new();
            // The length is passed explicitly so that a NUL inside a name survives.
            // "localhost\0.evil.example" goes in as 23 bytes; measured as a C string it would
            // shrink to the 9 of "localhost" and the malformed case would turn into a plain match.
            ASN1_STRING_set(text, n.data(), int(n.size()));
            GENERAL_NAME* g = GENERAL_NAME_new();
            // Ownership moves inwards here: the text now belongs to g, and the push below hands g
            // to the list, so neither is freed separately.
            GENERAL_NAME_set0_value(g, GEN_DNS, text);
            sk_GENERAL_NAME_push(names, g);
        }
        // The add1 call stores an encoded copy, which leaves the list with this function to free,
        // along with every name in it.
        X509_add1_ext_i2d(x, NID_subject_alt_name, names, 0, 0);
        GENERAL_NAMES_free(names);
    }
    return x;
}

TEST(HostNameCheck, NamesAgainstHosts)
{
    using namespace std::string_literals;
    // The table pins down the precedence: the commonName counts only when the extension is absent,
    // and once the extension is present even an empty list overrules a matching commonName. Case
    // is ignored, and so is a single trailing dot on either side, but not two.
    const struct
    {
        const char* name;
        const char* commonName;
        std::vector<std::string> dns;
        bool extension;
        const char* host;
        HostCheckResult result;
    } cases[] = {
        {"commonName", "localhost", {}, false, "localhost", HostCheck_Match},
        {"other commonName", "other.example", {}, false, "localhost", HostCheck_NoMatch},
        {"no commonName", nullptr, {}, false, "localhost", HostCheck_Error},
        {"listed", "x", {"a.example", "localhost"}, true, "localhost", HostCheck_Match},
        {"case and a trailing dot", nullptr, {"LOCALHOST"}, true, "localhost.", HostCheck_Match},
        {"trailing dot in the name", nullptr, {"Game.Example."}, true, "game.example", HostCheck_Match},
        {"two trailing dots", nullptr, {"game.example"}, true, "game.example..", HostCheck_NoMatch},
        {"not listed, commonName matching", "localhost", {"a.example", "b.example"}, true, "localhost",
         HostCheck_NoMatch},
        {"wildcards only", nullptr, {"*.example.com", "*.example.org"}, true, "www.example.com", HostCheck_NoMatch},
        {"embedded NUL", nullptr, {"localhost\0.evil.example"s}, true, "localhost", HostCheck_Malformed},
        {"prefix", nullptr, {"localhos"}, true, "localhost", HostCheck_NoMatch},
        {"empty list", "localhost", {}, true, "localhost", HostCheck_NoMatch},
    };
    for (const auto& c : cases)
    {
        X509* x = MakeCertificate(c.commonName, c.dns, c.extension);
        EXPECT_EQ(HostName_Validate(c.host, x), c.result) << c.name;
        X509_free(x);
    }
    // The certificate here is one that would match, so the errors below can only come from the
    // null argument.
    X509* x = MakeCertificate("localhost", {}, false);
    EXPECT_EQ(HostName_Validate(nullptr, x), HostCheck_Error);
    EXPECT_EQ(HostName_Validate("localhost", nullptr), HostCheck_Error);
    X509_free(x);
    EXPECT_FALSE(HostName_Match("", 0, "a", 1));
    // Equal texts are not enough: a lone dot on both sides must not count as a match, just as an
    // empty name or a null one must not.
    EXPECT_FALSE(HostName_Match(".", 1, ".", 1));
    EXPECT_FALSE(HostName_Match("a", 1, nullptr, 0));
}

// A child process whose output the test reads line by line.
class Child
{
  public:
    explicit Child(const std::vector<std::string>& argv)
    {
        int out[2];
        // A failed pipe leaves m_pid at -1 and m_out null, so the destructor does nothing and
        // LineWith returns an empty string.
        if (pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0)
        {
            // Standard output and standard error share one pipe, so LineWith finds a line
            // whichever of the two the program writes it to.
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[0]);
            // execvp wants a null-terminated array of mutable pointers. They point into the
            // strings of argv, which stay alive until the new program replaces this process image.
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            // Reached only when execvp fails. _exit skips the exit handlers and the stdio buffers
            // copied from the test process, which would otherwise run or be flushed a second time.
            _exit(127);
        }
        // The parent has to drop its copy of the write end. While it stayed open, fgets would
        // never see end of file after the child died, and LineWith would block for good.
        close(out[1]);
        m_out = fdopen(out[0], "r");
    }
    ~Child()
    {
        // The guard matters for more than a child that never started: kill with a pid of -1 would
        // signal every process the user may signal.
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            // Waiting reaps the child so no zombie is left, and blocks until it has really gone.
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out != nullptr) fclose(m_out);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Blocks until a line contains the text or the child's output ends. Lines read on the way are
    // discarded, so a later call continues after the match. An empty result means the output ended
    // first, or that there was no pipe.
    std::string LineWith(const char* text)
    {
        char line[4096];
        while (m_out != nullptr && fgets(line, sizeof line, m_out) != nullptr)
            if (strstr(line, text) != nullptr) return line;
        return "";
    }

  private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
};

// The tests call Certificate to write a key pair into dir, Trust to name a certificate as the
// trusted one, StartServer to serve one, and then ConnectSecure. Trust comes before the connect,
// since the environment has to be in place when the client verifies the server.
class WebSocketTLS : public NetTest
{
  protected:
    void SetUp() override
    {
        NetTest::SetUp();
        const char* was = getenv("SSL_CERT_FILE");
        // The value is copied because a later setenv may invalidate the pointer from getenv. The
        // separate flag tells an unset variable from one set to an empty string, so TearDown can
        // restore either.
        savedCertFile = was != nullptr ? was : "";
        hadCertFile = was != nullptr;
    }
    void TearDown() override
    {
        NetTest::TearDown();
        if (hadCertFile)
            setenv("SSL_CERT_FILE", savedCertFile.c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
        g_NetworkTLSMethod = TLS_client_method;
    }
    // A key and a self-signed certificate; the extension line may be empty.
    std::string Certificate(const std::string& name, const std::string& subject, const std::string& altNames)
    {
        const std::string cert = dir.File(name + ".pem"), key = dir.File(name + ".key");
        // The shell runs this command, so the single quotes keep the wildcard names from being
        // expanded, and no argument may contain a single quote itself. The -nodes option leaves
        // the key unencrypted, so the server can load it without asking for a passphrase.
        std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                              key + "' -out '" + cert + "' -subj '" + subject + "' -days 1";
        if (!altNames.empty()) command += " -addext 'subjectAltName=" + altNames + "'";
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // recorded and the name is returned anyway.
        EXPECT_EQ(system((command + " >/dev/null 2>&1").c_str()), 0) << command;
        return name;
    }
    // openssl s_server -www with the certificate, on a free port it reports.
    int StartServer(const std::string& name)
    {
        // Another process may take the port between ClosedPort and the server's bind. The server
        // then exits, LineWith meets the end of its output and returns an empty string, and the
        // next round tries a new port.
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            const int port = ClosedPort();
            // The new child is started before the assignment destroys the previous one, so for a
            // moment two servers can run, each on its own port.
            server = std::make_unique<Child>(std::vector<std::string>{
                "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", dir.File(name + ".pem"),
                "-key", dir.File(name + ".key"), "-www"});
            if (!server->LineWith("ACCEPT").empty()) return port;
        }
        return -1;
    }
    void Trust(const std::string& name) { setenv("SSL_CERT_FILE", dir.File(name + ".pem").c_str(), 1); }
    int32_t ConnectSecure(int port, const char* host = "localhost")
    {
        const int32_t s = int32_t(R("network_create_socket", {7.0}));
        const std::string url = std::string("wss://") + host + ":" + std::to_string(port) + "/";
        // A failure folds the socket id into a negative number: socket 0 gives -1 and socket 3
        // gives -4. Id 0 therefore stays a valid success, and callers test the sign.
        return R("network_connect_raw", {double(s), url.c_str(), 0.0}) == 0 ? s : -1 - s;
    }
    // Members are destroyed in reverse order, so the server is stopped before the directory with
    // its certificate and key goes away.
    kit::TempDir dir;
    std::unique_ptr<Child> server;
    std::string savedCertFile;
    bool hadCertFile = false;
};

TEST_F(WebSocketTLS, LocalhostPassesTheHandshakeAndTheCheckThenMeetsPlainHTTP)
{
    Trust(Certificate("local", "/CN=localhost", "DNS:localhost"));
    const int port = StartServer("local");
    ASSERT_GT(port, 0);
    LogCapture log;
    // The connect is meant to fail even though TLS succeeds, because s_server -www answers with a
    // web page and not an upgrade. The log lines below show how far it got.
    EXPECT_LT(ConnectSecure(port), 0);
    EXPECT_FALSE(log.Has("SSL handshake failed")) << log.Text();
    EXPECT_FALSE(log.Has("did not match hostname")) << log.Text();
    EXPECT_TRUE(log.Has("WebSocket upgrade failed (the answer is not 'HTTP/1.1 101').\n")) << log.Text();
    // A connect that fails after the handshake must also give up its hold on the shared context.
    EXPECT_EQ(Network_TLSContextUsers(), 0);
}

TEST_F(WebSocketTLS, CertificatesThatDoNotNameTheHostOrAreNotTrusted)
{
    // This has the same subject and names as the "untrusted" case but its own key. Trusting it
    // there gives the client a valid trust file that still does not vouch for the server, so only
    // verification can fail.
    Certificate("trusted-other", "/CN=localhost", "DNS:localhost");
    const struct
    {
        const char* name;
        const char* subject;
        const char* altNames;
        bool trusted;
        const char* line;
    } cases[] = {
        {"another name", "/CN=other.example", "", true, "Server certificate did not match hostname.\n"},
        {"listed without the host", "/CN=localhost", "DNS:a.example,DNS:b.example", true,
         "Server certificate did not match hostname.\n"},
        {"wildcards only", "/CN=localhost", "DNS:*.localhost,DNS:*.example", true,
         "Server certificate did not match hostname.\n"},
        {"untrusted", "/CN=localhost", "DNS:localhost", false, "SSL handshake failed.\n"},
    };
    int index = 0;
    for (const auto& c : cases)
    {
        const std::string name = Certificate("case" + std::to_string(index++), c.subject, c.altNames);
        Trust(c.trusted ? name : "trusted-other");
        const int port = StartServer(name);
        ASSERT_GT(port, 0) << c.name;
        LogCapture log;
        EXPECT_LT(ConnectSecure(port), 0) << c.name;
        EXPECT_TRUE(log.Has(c.line)) << c.name << ": " << log.Text();
        if (!c.trusted)
        {
            EXPECT_TRUE(log.Has("certificate verify failed")) << log.Text();
        }
        EXPECT_FALSE(log.Has("WebSocket upgrade failed")) << c.name;
    }
}

// Every name is the loopback address, so the socket meets the names the certificates carry.
int LoopbackResolver(const char*, const char* service, const addrinfo* hints, addrinfo** result)
{
    // Only the host is replaced; the service and hints pass through, so the port in the URL still
    // applies.
    return getaddrinfo("127.0.0.1", service, hints, result);
}

TEST_F(WebSocketTLS, HostNamesAsTheSocketMeetsThem)
{
    g_NetworkResolver = LoopbackResolver;
    Trust(Certificate("names", "/CN=x", "DNS:game.example.test,DNS:*.example.test"));
    const int port = StartServer("names");
    ASSERT_GT(port, 0);
    const struct
    {
        const char* host;
        bool match;
    } cases[] = {{"GAME.Example.TEST.", true}, {"game.example.test", true}, {"www.example.test", false}};
    for (const auto& c : cases)
    {
        LogCapture log;
        EXPECT_LT(ConnectSecure(port, c.host), 0);
        // Comparing with the negated flag checks both directions: the line must appear for a
        // mismatch and must be absent for a match.
        EXPECT_EQ(log.Has("Server certificate did not match hostname.\n"), !c.match) << c.host << log.Text();
        // A host that matches gets as far as the upgrade, which s_server answers in plain HTTP.
        EXPECT_EQ(log.Has("the answer is not 'HTTP/1.1 101'"), c.match) << c.host << log.Text();
    }
}

TEST_F(WebSocketTLS, SilentListenerExpiresTheHandshakeNoEarlierThanTheTimeOut)
{
    int port = 0;
    // Nothing accepts on this listener. The kernel completes the TCP connect from the backlog, so
    // the socket connects while the TLS hello goes unanswered.
    const int listener = ListenTcp(&port);
    zvSocket socket(eSocketType_wss);
    socket.m_socketId = 3;
    ASSERT_EQ(socket.Connect("127.0.0.1", port), 0);
    ASSERT_TRUE(PollUntil([&] { return socket.CheckConnect() != 0; }));
    g_network_connect_timeout = 200;
    LogCapture log;
    std::unique_ptr<RawWebSocketClientSSLStream> stream(RawWebSocketClientSSLStream::Create(&socket, "localhost"));
    ASSERT_NE(stream, nullptr);
    const auto start = Clock::now();
    int r = 0;
    // Handshake returns 0 while it is still under way and has to be called again. The 5 ms poll
    // keeps the loop from spinning, yet returns without data so that the expiry is noticed.
    while ((r = stream->Handshake()) == 0)
    {
        pollfd p{socket.m_handle, POLLIN, 0};
        poll(&p, 1, 5);
    }
    EXPECT_EQ(r, 2);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_TRUE(log.Has("Socket(3): SSL handshake expired (start=")) << log.Text();
    EXPECT_EQ(stream->Read(nullptr, 0), -1);
    close(listener);
}

TEST_F(WebSocketTLS, ContextThatCannotBeMadeFailsTheConnectOnly)
{
    g_NetworkTLSMethod = [] { return static_cast<const SSL_METHOD*>(nullptr); };
    int port = 0;
    // The listener is real, so the TCP connect can succeed and the failure comes from the missing
    // context.
    const int listener = ListenTcp(&port);
    LogCapture log;
    EXPECT_LT(ConnectSecure(port), 0);
    EXPECT_TRUE(log.Has("Unable to create SSL_CTX.\n")) << log.Text();
    // The library's own error lines follow.
    EXPECT_GT(log.Text().size(), log.Text().find("Unable to create SSL_CTX.\n") + 26) << log.Text();
    EXPECT_EQ(Network_SharedTLSContext(), nullptr);
    // In the background it is a failed connect event.
    g_network_async_connect = true;
    const int32_t s = int32_t(R("network_create_socket", {7.0}));
    R("network_connect_raw_async", {double(s), ("wss://127.0.0.1:" + std::to_string(port)).c_str(), 0.0});
    // In the background the call cannot report the failure itself; it arrives as an event of type
    // 4 with succeeded at 0.
    const std::vector<NetEvent> events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], 4);
    EXPECT_EQ(events[0]["succeeded"], 0);
    close(listener);
}

TEST_F(WebSocketTLS, FullExchangeWithAPythonServerAndOneSharedContext)
{
    Trust(Certificate("py", "/CN=localhost", "DNS:localhost"));
    PyPeer peer({"server", dir.File("py.pem"), dir.File("py.key")}, "ws_peer.py");
    ASSERT_GT(peer.port, 0);
    // The client needs Network_Poll to make progress, so this is passed to each wait for a line
    // from the peer.
    const auto poll = [] { Network_Poll(); };
    LogCapture log;
    const int32_t a = ConnectSecure(peer.port);
    ASSERT_GE(a, 0) << log.Text();
    EXPECT_EQ(peer.Line(kWait, poll), "open localhost:" + std::to_string(peer.port));
    SSL_CTX* shared = Network_SharedTLSContext();
    EXPECT_NE(shared, nullptr);
    const int32_t b = ConnectSecure(peer.port);
    ASSERT_GE(b, 0) << log.Text();
    EXPECT_EQ(peer.Line(kWait, poll), "open localhost:" + std::to_string(peer.port));
    // The second connection must reuse the first one's context: the same pointer, now with two
    // users.
    EXPECT_EQ(Network_SharedTLSContext(), shared);
    EXPECT_EQ(Network_TLSContextUsers(), 2);
    // Echoes of a small and a large message, both ways through TLS records.
    std::string big(200000, '\0');
    // The pattern repeats every 249 bytes, which does not divide the 16384-byte limit of a TLS
    // record. 16384 leaves a remainder of 199, so a lost or swapped record shifts the pattern and
    // the comparison fails. The message needs at least 13 records.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i % 249);
    for (const std::string& data : {std::string("secure hello"), big})
    {
        const int32_t buffer = MakeBuffer(data);
        EXPECT_EQ(R("network_send_raw", {double(a), double(buffer), double(data.size()), 1.0}), double(data.size()));
        Buffer_Delete(buffer);
        peer.Line(kWait, poll);
        const std::vector<NetEvent> events = PollEvents(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["id"], a);
        // A plain truth check keeps a failure from printing 200000 bytes; only the size is shown.
        EXPECT_TRUE(events[0].data == data) << data.size();
    }
    F("network_destroy", {double(a)});
    EXPECT_EQ(Network_TLSContextUsers(), 1);
    // The context lives as long as its last user: the count goes from 2 to 1 to 0, and only then
    // does the shared pointer become null.
    F("network_destroy", {double(b)});
    EXPECT_EQ(Network_TLSContextUsers(), 0);
    EXPECT_EQ(Network_SharedTLSContext(), nullptr);
    // A third, in the background, makes a new one.
    g_network_async_connect = true;
    const int32_t c = int32_t(R("network_create_socket", {7.0}));
    // The background connect returns the socket id at once; whether it worked is told by the event
    // polled below.
    EXPECT_EQ(R("network_connect_raw_async",
                {double(c), ("wss://localhost:" + std::to_string(peer.port) + "/").c_str(), 0.0}),
              c);
    const std::vector<NetEvent> events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], 4);
    EXPECT_EQ(events[0]["succeeded"], 1) << log.Text();
    EXPECT_EQ(Network_TLSContextUsers(), 1);
    // The pointer is checked only for being set, not for differing from the earlier one, since the
    // allocator may hand out the same address again.
    EXPECT_NE(Network_SharedTLSContext(), nullptr);
    F("network_destroy", {double(c)});
}
} // namespace
