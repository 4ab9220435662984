// The loopback HTTP peer (http_peer.py) in a child process; its first line is its port.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace httppeer
{
// Starts the peer in the constructor, waits there for its port and stops it in the destructor. A
// port of 0 means that the start failed, so check it before using Url. Copying is barred because
// two owners would stop the same process.
class Peer
{
  public:
    Peer()
    {
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0) return;
        m_pid = fork();
        if (m_pid == 0)
        {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            const std::string script = std::string(LOOMCRAFT_SOURCE_DIR) + "/tests/Files/File/http_peer.py";
            execlp("python3", "python3", script.c_str(), static_cast<char*>(nullptr));
            // Reached only if python3 can't be started; _exit keeps the child from running the
            // parent's exit handlers.
            _exit(127);
        }
        // With this end left open, fgets would wait forever on a child that died.
        close(out[1]);
        close(in[0]);
        m_in = in[1];
        FILE* f = fdopen(out[0], "r");
        char line[64] = {};
        if (f != nullptr && fgets(line, sizeof line, f) != nullptr) port = atoi(line);
        if (f != nullptr) fclose(f);
    }
    ~Peer()
    {
        if (m_in >= 0) close(m_in);
        // kill with -1 would signal every process it may reach.
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    int port = 0;

  private:
    pid_t m_pid = -1;
    int m_in = -1;
};
} // namespace httppeer
