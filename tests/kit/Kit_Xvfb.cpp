/*
 * Runs a private Xvfb process and switches DISPLAY to it for as long as it lives. Start finds the
 * binary, forks, and reads the display number the server writes to a pipe; only then does it
 * change the environment. Stop ends and reaps the process, then puts the old DISPLAY back. m_pid
 * tells whether there is a process to end, and m_display whether there is an environment to
 * restore.
 */
#include "Kit_Xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>


namespace kit
{
static std::string FindXvfb()
{
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    dirs += ":/usr/bin";
    size_t start = 0;
    while (start <= dirs.size())
    {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/Xvfb";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

bool XvfbServer::Start(int width, int height)
{
    // Ends an earlier server first, so that the DISPLAY saved below is the caller's and not that
    // server's.
    Stop();
    const std::string binary = FindXvfb();
    if (binary.empty())
    {
        m_error = "Xvfb is not installed";
        return false;
    }
    int fds[2];
    if (pipe(fds) != 0)
    {
        m_error = "pipe failed";
        return false;
    }
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const pid_t pid = fork();
    if (pid < 0)
    {
        close(fds[0]);
        close(fds[1]);
        m_error = "fork failed";
        return false;
    }
    if (pid == 0)
    {
        // The server ends with the test process, even when that one dies without cleaning up.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl took effect, and then no death signal would come.
        if (getppid() == 1)
            _exit(127);
        close(fds[0]);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0)
        {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execl(binary.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
              "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, read returns 0 as soon as a failing server exits,
    // instead of the loop waiting out its minute.
    close(fds[1]);
    m_pid = pid;

    std::string number;
    struct pollfd p = {fds[0], POLLIN, 0};
    // Only polls that bring no data count, 600 of 100 ms each. The number may arrive in pieces, so
    // the newline marks its end.
    for (int waited = 0; waited < 60000 && number.find('\n') == std::string::npos;)
    {
        if (poll(&p, 1, 100) > 0)
        {
            char buffer[32];
            const ssize_t n = read(fds[0], buffer, sizeof(buffer));
            if (n <= 0)
                break;
            number.append(buffer, size_t(n));
        }
        else
            waited += 100;
    }
    close(fds[0]);
    const size_t newline = number.find('\n');
    if (newline == std::string::npos || newline == 0)
    {
        // m_display is still empty here, so Stop ends the process without touching DISPLAY.
        Stop();
        m_error = "Xvfb did not report a display";
        return false;
    }
    m_display = ":" + number.substr(0, newline);
    const char* old = getenv("DISPLAY");
    m_hadDisplay = old != nullptr;
    m_savedDisplay = old ? old : "";
    setenv("DISPLAY", m_display.c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    return true;
}

void XvfbServer::Stop()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    // A server that ignores the request (a client still attached) must not hang the test program.
    int status = 0;
    pid_t done = 0;
    // Checks every 20 ms for up to 5 seconds; a result of 0 means the server is still running.
    for (int waited = 0; waited < 5000 && (done = waitpid(m_pid, &status, WNOHANG)) == 0; waited += 20)
        usleep(20 * 1000);
    if (done == 0)
    {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    if (m_display.empty())
        return;
    if (m_hadDisplay)
        setenv("DISPLAY", m_savedDisplay.c_str(), 1);
    else
        unsetenv("DISPLAY");
    m_display.clear();
}
} // namespace kit
