// The http built-ins against real loopback peers: a python3 http.server and openssl s_server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <thread>

#include "File_TestKit.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Http.h"

using namespace filekit;

namespace
{
// A child process whose stdout gives its readiness; it ends when its stdin closes (or is killed).
class Child
{
  public:
    // Looks argv[0] up on the PATH and returns without waiting; readiness is learnt later through
    // LineWith. If the pipes can't be made, m_out stays null and LineWith returns "".
    explicit Child(const std::vector<std::string>& argv)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0)
        {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // Errors share the pipe with normal output, so LineWith finds its text whichever
            // stream the program uses.
            dup2(out[1], 2);
            close(in[1]);
            close(out[0]);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            // execvp needs a null pointer behind the last argument. The pointers lead into argv's
            // strings, which last until the new program replaces this one.
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        // The parent's copy of the writing end has to go, or LineWith would never see the end of
        // the output after the child exits.
        close(out[1]);
        m_in = in[1];
        m_out = fdopen(out[0], "r");
    }
    ~Child()
    {
        // Closing stdin gives the child its normal reason to stop, and the signal covers one that
        // ignores it. waitpid then collects it so that no zombie remains.
        if (m_in >= 0) close(m_in);
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out != nullptr) fclose(m_out);
    }
    // The next output line holding the text ("" at the end of the output).
    std::string LineWith(const char* text)
    {
        char line[4096];
        // Blocks until a line arrives. An empty text matches any line, so LineWith("") simply
        // returns the next one; lines of 4096 characters or more come in pieces.
        while (m_out != nullptr && fgets(line, sizeof line, m_out) != nullptr)
            if (strstr(line, text) != nullptr) return line;
        return "";
    }

  private:
    pid_t m_pid = -1;
    int m_in = -1;
    FILE* m_out = nullptr;
};

// A copy of what the script's async event would see, so tests can read it after the map and the
// request are gone. done stays false if the request was not found or did not complete in time.
struct Event
{
    bool done = false;
    int number = 0;
    std::map<std::string, std::string> text;
    std::map<std::string, double> real;
    std::map<std::string, std::string> headers;
};

// Gives null once the request has left the list, so a pointer from here is good only until the
// request is removed.
HTTP_REQ_CONTEXT* Find(int id)
{
    for (HTTP_REQ_CONTEXT* r = g_HttpPending; r != nullptr; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

// The values point into the map itself and must be used before it is destroyed. Keys are read as
// strings without a check, so this fits maps with string keys only. An id without a map gives an
// empty result.
std::map<std::string, RValue*> Entries(int32_t map)
{
    std::map<std::string, RValue*> out;
    CDS_Map* m = g_DsMaps.Get(map);
    if (m == nullptr) return out;
    for (const RValue* k = m->FirstKey(); k != nullptr; k = m->FindNextKey(k))
        out[k->pRefString->Get()] = &m->Find(k)->value;
    return out;
}

// Polls until the request completes (a generous limit), then does what the dispatch does with it,
// reading the map before it goes.
Event Await(int id, double seconds = 60)
{
    Event e;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    HTTP_REQ_CONTEXT* r = nullptr;
    // The request is looked up again in every round because polling may change the list. An
    // unknown id ends the loop at once instead of using up the limit.
    while ((r = Find(id)) != nullptr && r->state != HTTP_STATE_COMPLETE && std::chrono::steady_clock::now() < deadline)
    {
        Http_Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (r == nullptr || r->state != HTTP_STATE_COMPLETE) return e;
    // Both locks are held from here to the end, as the pending list and the maps are changed
    // below. Keep the order, http first and then the data structures.
    MutexLock http(&g_HttpMutex);
    DsLock ds;
    // Walking the links instead of the records lets the first record be taken out like any other,
    // with no special case for the head.
    for (HTTP_REQ_CONTEXT** link = &g_HttpPending; *link != nullptr; link = &(*link)->next)
        if (*link == r)
        {
            *link = r->next;
            break;
        }
    int map = -1;
    // process hands back the event number and stores the id of the map it filled in map.
    e.number = r->process(r, r->user, &map);
    e.done = true;
    for (const auto& [k, v] : Entries(map))
    {
        if ((v->kind & KIND_MASK) == VALUE_STRING)
            e.text[k] = v->pRefString->Get();
        else
            e.real[k] = v->val;
    }
    // The header map is read while the request still exists; cleanup and delete come after it.
    for (const auto& [k, v] : Entries(r->headerMap))
        e.headers[k] = v->pRefString->Get();
    DsMap_Destroy(map);
    if (r->cleanup != nullptr) r->cleanup(r);
    delete r;
    return e;
}

class FileHttpTest : public FileTest
{
  protected:
    void SetUp() override
    {
        FileTest::SetUp();
        const std::string script = std::string(LOOMCRAFT_SOURCE_DIR) + "/tests/Files/File/http_peer.py";
        peer = std::make_unique<Child>(std::vector<std::string>{"python3", script});
        // The peer prints its port as its first line, so this also waits until it has started.
        // Output that is no number gives 0 and fails the assertion.
        port = atoi(peer->LineWith("").c_str());
        ASSERT_GT(port, 0);
        // Short limits keep the tests with a silent peer to a few seconds, well below the 60
        // seconds that Await allows.
        g_HttpConnectTimeoutMs = 5000;
        g_HttpStallSeconds = 2;
    }
    void TearDown() override
    {
        // Requests go first, since a running one may still be using a buffer that is deleted two
        // lines on. The peer is stopped only when nothing talks to it any more.
        Http_Shutdown();
        Async_DeletePending();
        Buffer_DeleteAll();
        peer.reset();
        FileTest::TearDown();
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    int Get(const std::string& path) { return int(F("http_get", {Url(path).c_str()}).real); }

    std::unique_ptr<Child> peer;
    int port = 0;
};

// The caller owns the map and destroys it once the request is done.
int32_t HeaderMap(const std::vector<std::pair<Arg, Arg>>& entries)
{
    const int32_t id = CreateDsMap(0);
    for (const auto& [k, v] : entries)
        DsMap_Add(id, &k.value, &v.value);
    return id;
}
} // namespace

TEST_F(FileHttpTest, TwoGetsInOrderOneEventEach)
{
    const int a = Get("/size/5");
    const int b = Get("/echo");
    ASSERT_GE(a, 0);
    // Requests run one after another, so the second is still queued while the first has not
    // finished.
    EXPECT_EQ(Find(b)->state, int32_t(HTTP_STATE_QUEUED)) << "the second waits";
    const Event ea = Await(a);
    ASSERT_TRUE(ea.done);
    EXPECT_EQ(ea.number, 62);
    // The event carries the id that http_get returned, which is how a script tells its requests
    // apart.
    EXPECT_EQ(ea.real.at("id"), a);
    EXPECT_EQ(ea.text.at("url"), Url("/size/5"));
    EXPECT_EQ(ea.real.at("http_status"), 200);
    EXPECT_EQ(ea.real.at("status"), 0);
    EXPECT_EQ(ea.text.at("result").size(), 5u);
    EXPECT_EQ(ea.headers.at("Content-Length"), "5");
    const Event eb = Await(b);
    ASSERT_TRUE(eb.done);
    EXPECT_NE(eb.text.at("result").find("method=GET\n"), std::string::npos);
    EXPECT_NE(eb.text.at("result").find("h:User-Agent=libcurl-agent/1.0"), std::string::npos);
    EXPECT_EQ(F("http_get", {"ftp://127.0.0.1/"}).real, -1);
    EXPECT_EQ(F("http_get", {"HTTP://127.0.0.1/"}).real, -1);
}

TEST_F(FileHttpTest, PostsWithAndWithoutABody)
{
    const Event with = Await(int(F("http_post_string", {Url("/echo").c_str(), "a=1&b=2"}).real));
    EXPECT_NE(with.text.at("result").find("method=POST\nlength=7\nbody=a=1&b=2\n"), std::string::npos);
    // An empty body still goes out as a POST, with a length of 0.
    const Event without = Await(int(F("http_post_string", {Url("/echo").c_str(), ""}).real));
    EXPECT_NE(without.text.at("result").find("method=POST\nlength=0\n"), std::string::npos);
}

TEST_F(FileHttpTest, RequestHeadersAndContentLength)
{
    const int32_t buffer = Buffer_Create(1000, BUFFER_FIXED, 1);
    IBuffer* b = Buffer_ByIndex(buffer);
    memset(b->m_pData, 'q', 1000);
    // memset bypasses the buffer's own writers, so the used size has to be set by hand.
    b->m_usedSize = 1000;
    // Content-Length cuts the 1000 bytes to the first 10. The line break inside X-Bad would start
    // a header of its own, so that entry is left out whole while the others are still sent.
    const int32_t headers = HeaderMap({{"Content-Length", 10.0}, {"X-Mine", "yes"}, {"X-Bad", "a\r\nInjected: 1"}});
    LogCapture log;
    const Event e = Await(int(F("http_request", {Url("/echo").c_str(), "PUT", double(headers), double(buffer)}).real));
    const std::string& text = e.text.at("result");
    EXPECT_NE(text.find("method=PUT\nlength=10\nbody=qqqqqqqqqq\n"), std::string::npos) << text;
    EXPECT_NE(text.find("h:X-Mine=yes"), std::string::npos);
    EXPECT_EQ(text.find("Injected"), std::string::npos);
    EXPECT_NE(log.Text().find("X-Bad"), std::string::npos) << "the left-out header is logged";
    // A text body never goes out longer than its bytes, whatever Content-Length says.
    const int32_t big = HeaderMap({{"Content-Length", 500.0}});
    const Event t = Await(int(F("http_request", {Url("/echo").c_str(), "POST", double(big), "four"}).real));
    EXPECT_NE(t.text.at("result").find("length=4\nbody=four\n"), std::string::npos) << t.text.at("result");
    // No map: no headers; an empty buffer receives the answer.
    const int32_t target = Buffer_Create(0, BUFFER_GROW, 1);
    const int id = int(F("http_request", {Url("/size/300").c_str(), "GET", -1.0, double(target)}).real);
    // The request counts as a user of its target buffer until it completes, and the count is back
    // at 0 afterwards.
    EXPECT_EQ(Buffer_ByIndex(target)->m_userCount, 1);
    const Event r = Await(id);
    // With a buffer as the target, result holds the number of bytes received, not the text.
    EXPECT_EQ(r.real.at("result"), 300);
    EXPECT_EQ(r.real.at("contentLength"), 300);
    EXPECT_EQ(r.real.at("sizeDownloaded"), 300);
    EXPECT_EQ(Buffer_ByIndex(target)->m_userCount, 0);
    EXPECT_EQ(Buffer_ByIndex(target)->m_pData[1], 7);
    DsMap_Destroy(headers);
    DsMap_Destroy(big);
}

TEST_F(FileHttpTest, BlockGrowthAndDuplicateHeaders)
{
    LogCapture log;
    const Event e = Await(Get("/size/131072"));
    EXPECT_EQ(e.text.at("result").size(), 131072u);
    size_t growths = 0;
    // Stepping one past each hit finds the next one, which counts the log lines without cutting
    // the text up.
    for (size_t at = 0; (at = log.Text().find("Growing http buffer to ", at)) != std::string::npos; ++at)
        ++growths;
    EXPECT_EQ(growths, 1u);
    // The block grows to twice the body: 2 * 131072 = 262144.
    EXPECT_NE(log.Text().find("Growing http buffer to 262144 bytes\n"), std::string::npos);
    // When a header comes twice, its first value is the one the script sees.
    EXPECT_EQ(Await(Get("/dup")).headers.at("X-Twice"), "first");
}

TEST_F(FileHttpTest, GetFileIntoAMissingFolder)
{
    const int id = int(F("http_get_file", {Url("/size/64").c_str(), "Down/Deep/file.bin"}).real);
    EXPECT_TRUE(Exists(Save("down/deep"))) << "the folder exists before the transfer";
    const Event e = Await(id);
    EXPECT_EQ(e.real.at("status"), 0);
    EXPECT_EQ(e.text.at("result"), Save("down/deep/file.bin"));
    EXPECT_EQ(ReadBytes(Save("down/deep/file.bin")).size(), 64u);
    // A failed transfer leaves the old file and reports -1.
    WriteBytes(Save("keep.bin"), "old");
    // Nothing is expected to listen on port 1, so the connection fails at once and there is no
    // HTTP status to report.
    const Event f = Await(int(F("http_get_file", {"http://127.0.0.1:1/x", "keep.bin"}).real));
    EXPECT_EQ(f.real.at("http_status"), 0);
    EXPECT_EQ(f.real.at("status"), -1);
    EXPECT_EQ(ReadBytes(Save("keep.bin")), "old");
}

TEST_F(FileHttpTest, RefusedConnectionAndAPeerThatNeverAnswers)
{
    LogCapture log;
    const Event refused = Await(int(F("http_get", {"http://127.0.0.1:1/"}).real));
    EXPECT_EQ(refused.real.at("http_status"), 0);
    EXPECT_EQ(refused.real.at("status"), -1);
    EXPECT_NE(log.Text().find("Http Error: "), std::string::npos);
    // The peer accepts this one but stays silent, so the stall limit of 2 seconds from SetUp has
    // to end it. Only then can the request queued behind it run.
    const int hang = Get("/hang");
    const int after = Get("/size/3");
    const Event h = Await(hang);
    ASSERT_TRUE(h.done);
    EXPECT_EQ(h.real.at("http_status"), 0);
    EXPECT_EQ(h.real.at("status"), -1);
    const Event a = Await(after);
    ASSERT_TRUE(a.done) << "the request queued behind it completes";
    EXPECT_EQ(a.real.at("http_status"), 200);
}

TEST_F(FileHttpTest, RestartDuringATransferUsesNothingFreed)
{
    Get("/hang");
    Get("/size/10");
    // One poll gives the first request the chance to start, so the shutdown meets a transfer under
    // way as well as a queued one.
    Http_Poll();
    Http_Shutdown();
    // The list may hold pending records of other kinds, so the test is for the type and not for an
    // empty list.
    for (HTTP_REQ_CONTEXT* r = g_HttpPending; r != nullptr; r = r->next)
        EXPECT_EQ(dynamic_cast<HTTP_REQ_CONTEXT_LINUX*>(r), nullptr) << "no HTTP record is left";
    Http_Poll();
    // A shutdown is not final: a new request afterwards must run as usual.
    const Event e = Await(Get("/size/2"));
    EXPECT_EQ(e.real.at("http_status"), 200);
}

TEST_F(FileHttpTest, HostilePeerGivesACleanEventEachTime)
{
    const char* paths[] = {"/garbage", "/cut", "/bigheader", "/short", "/long", "/badchunk", "/reset"};
    for (const char* p : paths)
    {
        const Event e = Await(Get(p));
        ASSERT_TRUE(e.done) << p;
        EXPECT_EQ(e.number, 62);
        // Which status each broken answer gives is left open; what counts is that one event
        // arrives with both keys set, so a script never waits in vain.
        EXPECT_TRUE(e.real.count("http_status") == 1 && e.real.count("status") == 1) << p;
    }
}

TEST_F(FileHttpTest, SelfSignedCertificateIsRefused)
{
    kit::TempDir tls;
    const std::string cert = tls.File("c.pem"), key = tls.File("k.pem");
    ASSERT_EQ(system(("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" + cert +
                      "' -subj /CN=localhost -days 1 >/dev/null 2>&1")
                         .c_str()),
              0);
    // A free port from the kernel, then s_server on it; it says ACCEPT once it listens.
    int tlsPort = 0;
    std::unique_ptr<Child> server;
    // The probe gives its port up again before s_server takes it, so another process can get in
    // between. A server that ends without saying ACCEPT gives an empty line, and a new port is
    // tried.
    for (int attempt = 0; attempt < 20 && tlsPort == 0; ++attempt)
    {
        const std::string p = kit::CommandOutput(
            "python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\",0)); print(s.getsockname()[1])'");
        server = std::make_unique<Child>(std::vector<std::string>{
            "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(atoi(p.c_str())), "-cert", cert, "-key", key,
            "-www"});
        if (server->LineWith("ACCEPT").empty())
            server.reset();
        else
            tlsPort = atoi(p.c_str());
    }
    ASSERT_GT(tlsPort, 0);
    LogCapture log;
    const Event e = Await(int(F("http_get", {("https://localhost:" + std::to_string(tlsPort) + "/").c_str()}).real));
    ASSERT_TRUE(e.done);
    EXPECT_EQ(e.real.at("http_status"), 0);
    EXPECT_EQ(e.real.at("status"), -1);
    const size_t at = log.Text().find("Http Error: ");
    ASSERT_NE(at, std::string::npos);
    // The search starts at the error line, so an earlier mention of a certificate can't satisfy
    // it.
    EXPECT_NE(log.Text().find("certificate", at), std::string::npos) << log.Text();
}
