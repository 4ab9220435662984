// End-to-end support: the real executable run in a directory of its own, a private Xvfb server, and
// an X client that watches and closes the game's window.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"
#include "kit/Kit_Leaks.h"

extern char** environ;

namespace e2e
{
using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What a wait allows: an engine that collects at every allocation or every few
// (LOOMCRAFT_GC_STRESS, which it inherits) is many times slower, and is waited for as much longer.
inline double Allowed(double seconds)
{
    const char* stress = getenv("LOOMCRAFT_GC_STRESS");
    const long n = stress != nullptr ? strtol(stress, nullptr, 10) : 0;
    return n > 0 && n < 1000 ? seconds * 10 : seconds;
}

// The executable in a temporary directory with an "assets/" folder and a home folder. The directory
// lies in the build tree so that the executable (a sanitizer build is over 100 MB, and many tests run
// at once) is a hard link, not a copy; the engine finds its assets beside the path it was started by,
// which a symbolic link would not give. It is copied only where linking fails.
class GameDir
{
  public:
    GameDir() : m_dir(LOOMCRAFT_BINARY_DIR "/e2e-runs")
    {
        std::error_code error;
        std::filesystem::create_hard_link(LOOMCRAFT_BINARY_DIR "/Loomcraft", m_dir.File("Loomcraft"), error);
        if (error)
        {
            error.clear();
            std::filesystem::copy_file(LOOMCRAFT_BINARY_DIR "/Loomcraft", m_dir.File("Loomcraft"), error);
        }
        m_ready = !error && chmod(m_dir.File("Loomcraft").c_str(), 0755) == 0 &&
                  mkdir(m_dir.File("assets").c_str(), 0775) == 0 &&
                  mkdir(m_dir.File("home").c_str(), 0775) == 0;
    }
    const std::string& Path() const { return m_dir.Path(); }
    std::string Home() const { return m_dir.File("home"); }
    std::string File(const std::string& name) const { return m_dir.File(name); }
    bool WriteGame(const std::string& name, kit::GameSetup setup) const
    {
        return kit::WriteGame(m_dir.File("assets/" + name), std::move(setup));
    }
    bool WriteBytes(const std::string& name, const kit::Bytes& bytes) const
    {
        return kit::WriteFile(m_dir.File("assets/" + name), bytes);
    }
    bool Ready() const { return m_ready; }

  private:
    kit::TempDir m_dir;
    bool m_ready = false;
};

struct Exit
{
    bool exited = false; // false: killed at the time-out
    int status = -1;     // the exit status when it exited
    int signal = 0;      // the signal that ended it, if any
    std::string output;  // standard output and standard error together
};

// A running engine, started from a directory that is not its own (it moves there itself). Its
// output goes to a file beside it.
class Engine
{
  public:
    Engine(const GameDir& dir, const std::vector<std::string>& args, const std::string& display) : m_dir(dir)
    {
        std::vector<std::string> env;
        std::string lsan;
        for (char** e = environ; *e != nullptr; ++e)
            if (strncmp(*e, "LSAN_OPTIONS=", 13) == 0)
                lsan = std::string(*e + 13) + ":";
            else if (strncmp(*e, "HOME=", 5) != 0 && strncmp(*e, "DISPLAY=", 8) != 0 &&
                     strncmp(*e, "XAUTHORITY=", 11) != 0)
                env.emplace_back(*e);
        env.push_back("HOME=" + dir.Home());
        // A sanitizer build reports leaks without changing the exit status; Wait judges the report.
        env.push_back("LSAN_OPTIONS=" + lsan + "exitcode=0");
        if (!display.empty()) env.push_back("DISPLAY=" + display);
        std::vector<std::string> argv = {dir.File("Loomcraft")};
        argv.insert(argv.end(), args.begin(), args.end());

        std::vector<char*> cargv, cenv;
        for (std::string& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (std::string& e : env)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);
        const std::string out = dir.File("output.txt");

        m_pid = fork();
        if (m_pid == 0)
        {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) _exit(127);
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
            if (chdir("/") != 0) _exit(127);
            execve(cargv[0], cargv.data(), cenv.data());
            _exit(127);
        }
    }
    ~Engine()
    {
        if (m_pid > 0 && !m_done) Wait(0);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    bool Started() const { return m_pid > 0; }
    // Sends the signal to the engine while it runs.
    bool Signal(int sig) const { return m_pid > 0 && !m_done && kill(m_pid, sig) == 0; }

    // Waits for the engine to end; kills it once the time-out has passed.
    Exit Wait(double seconds)
    {
        if (m_done) return m_exit;
        const auto start = Clock::now();
        int status = 0;
        for (;;)
        {
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) break;
            if (r < 0) return m_exit;
            if (SecondsSince(start) >= Allowed(seconds))
            {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                m_done = true;
                m_exit.output = Output();
                return m_exit;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_done = true;
        m_exit.exited = WIFEXITED(status);
        m_exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_exit.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        m_exit.output = Output();
        // Judged as in every test program: a leak allocated by our own code fails, the driver's is
        // only logged in the output.
        for (const kit::LeakRecord& leak : kit::LeakRecords(m_exit.output))
            if (leak.ours) ADD_FAILURE() << "the engine leaked:\n" << leak.text;
        // Reports that let the engine go on (float conversions out of range) fail it as well.
        const size_t report = m_exit.output.find("runtime error");
        if (report != std::string::npos)
            ADD_FAILURE() << m_exit.output.substr(m_exit.output.rfind('\n', report) + 1, 2000);
        return m_exit;
    }

    std::string Output() const { return kit::ReadText(m_dir.File("output.txt")); }

    // Waits until the output holds the text.
    bool WaitForOutput(const std::string& text, double seconds) const
    {
        const auto start = Clock::now();
        while (SecondsSince(start) < Allowed(seconds))
        {
            if (Output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

  private:
    const GameDir& m_dir;
    pid_t m_pid = -1;
    bool m_done = false;
    Exit m_exit;
};

inline Exit RunEngine(const GameDir& dir, const std::vector<std::string>& args, const std::string& display,
                      double seconds = 60)
{
    Engine engine(dir, args, display);
    return engine.Wait(seconds);
}

// A private X server for the tests of this program, started on first use and stopped at exit.
// The display is empty when Xvfb is not installed or does not start.
class Xvfb
{
  public:
    static const std::string& Display()
    {
        static Xvfb server;
        return server.m_display;
    }

  private:
    Xvfb()
    {
        const char* candidates[] = {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"};
        const char* path = nullptr;
        for (const char* c : candidates)
            if (access(c, X_OK) == 0) path = c;
        if (path == nullptr) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0)
        {
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0)
            {
                dup2(null, 1);
                dup2(null, 2);
            }
            const std::string fd = std::to_string(fds[1]);
            execl(path, "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                  "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes the display number it chose once it accepts connections.
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty()) m_display = ":" + number;
    }
    ~Xvfb()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t m_pid = -1;
    std::string m_display;
};

// The damage extension's notify event (libXdamage is loaded at run time; the build has no header).
struct DamageNotifyEvent
{
    int type;
    unsigned long serial;
    Bool send_event;
    ::Display* display;
    Drawable drawable;
    XID damage;
    int level;
    Bool more;
    Time timestamp;
    XRectangle area;
    XRectangle geometry;
};

// An X client of the test's own, to find, watch and close the game's window.
class XClient
{
  public:
    // Interns the close-request atoms as a window manager does when it starts, so they exist before
    // the game's window asks for them.
    explicit XClient(const std::string& display)
    {
        m_display = XOpenDisplay(display.c_str());
        if (m_display == nullptr) return;
        // The game's windows come and go while the test walks the window tree: a window that is gone
        // by the time it is asked about is simply not the one looked for.
        XSetErrorHandler(IgnoreError);
        XInternAtom(m_display, "WM_PROTOCOLS", False);
        XInternAtom(m_display, "WM_DELETE_WINDOW", False);
        XSync(m_display, False);
    }
    ~XClient()
    {
        if (m_display != nullptr) XCloseDisplay(m_display);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
    bool Open() const { return m_display != nullptr; }
    static int IgnoreError(Display*, XErrorEvent*) { return 0; }

    // The top-level window named `caption`, waiting for it to be mapped; 0 when none appears.
    Window FindWindow(const std::string& caption, double seconds)
    {
        const auto start = Clock::now();
        while (SecondsSince(start) < Allowed(seconds))
        {
            Window root, parent, *children = nullptr;
            unsigned count = 0;
            Window found = 0;
            if (XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            {
                for (unsigned i = 0; i < count && found == 0; ++i)
                {
                    char* name = nullptr;
                    XWindowAttributes attributes;
                    if (XFetchName(m_display, children[i], &name) && name != nullptr)
                    {
                        if (caption == name && XGetWindowAttributes(m_display, children[i], &attributes) &&
                            attributes.map_state == IsViewable)
                            found = children[i];
                        XFree(name);
                    }
                }
                if (children != nullptr) XFree(children);
            }
            if (found != 0) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }

    void Close(Window window)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, False, NoEventMask, &e);
        XFlush(m_display);
    }

    // Server times (milliseconds) at which the window received a new frame, until `frames` were
    // seen or `seconds` passed. The pixels of one buffer swap may arrive in several pieces within a
    // couple of milliseconds; those count as one frame. Empty when the damage extension is missing.
    std::vector<uint64_t> FrameTimes(Window window, int frames, double seconds)
    {
        std::vector<uint64_t> times;
        void* library = dlopen("libXdamage.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return times;
        auto query =
            reinterpret_cast<Bool (*)(::Display*, int*, int*)>(dlsym(library, "XDamageQueryExtension"));
        auto create = reinterpret_cast<XID (*)(::Display*, Drawable, int)>(dlsym(library, "XDamageCreate"));
        auto destroy = reinterpret_cast<void (*)(::Display*, XID)>(dlsym(library, "XDamageDestroy"));
        int eventBase = 0, errorBase = 0;
        // The library stays loaded: Xlib keeps its close hook until the display closes.
        if (query == nullptr || create == nullptr || destroy == nullptr ||
            !query(m_display, &eventBase, &errorBase))
            return times;
        constexpr int kReportRawRectangles = 0;
        const XID damage = create(m_display, window, kReportRawRectangles);
        XFlush(m_display);
        const auto start = Clock::now();
        uint64_t last = 0;
        while (int(times.size()) < frames && SecondsSince(start) < seconds)
        {
            while (XPending(m_display))
            {
                XEvent e;
                XNextEvent(m_display, &e);
                if (e.type != eventBase) continue;
                const auto& d = reinterpret_cast<const DamageNotifyEvent&>(e);
                const uint64_t t = d.timestamp;
                if (times.empty() || t > last + 2) times.push_back(t);
                last = t;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        destroy(m_display, damage);
        XFlush(m_display);
        return times;
    }

    // The window's pixels as 0xRRGGBB, row by row; empty when the window cannot be read.
    std::vector<uint32_t> Capture(Window window, int* width, int* height)
    {
        std::vector<uint32_t> pixels;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, window, &attributes)) return pixels;
        XImage* image = XGetImage(m_display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                                  AllPlanes, ZPixmap);
        if (image == nullptr) return pixels;
        *width = attributes.width;
        *height = attributes.height;
        pixels.resize(size_t(attributes.width) * size_t(attributes.height));
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
                pixels[size_t(y) * size_t(attributes.width) + size_t(x)] =
                    uint32_t(XGetPixel(image, x, y)) & 0xFFFFFFu;
        XDestroyImage(image);
        return pixels;
    }

  private:
    ::Display* m_display = nullptr;
};

// Empty when the texts appear in the text in this order, else the first one missing.
inline std::string MissingInOrder(const std::string& text, const std::vector<std::string>& expected)
{
    size_t at = 0;
    for (const std::string& e : expected)
    {
        const size_t found = text.find(e, at);
        if (found == std::string::npos) return e;
        at = found + e.size();
    }
    return "";
}
// The window's pixels (0xRRGGBB) after a game said its marker and drew a few frames more, and how
// the game ended once the window was closed.
struct Shot
{
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    Exit exit;
    uint32_t At(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0xDEADBEEF;
        return pixels[size_t(y) * size_t(width) + size_t(x)];
    }
};

// Whether every channel of two 0xRRGGBB colours differs by at most tolerance.
inline bool Near(uint32_t a, uint32_t b, int tolerance)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

// Plays the game already written into dir on the shared Xvfb: waits for the window with the
// caption and for the marker in the output, lets `frames` more frames be drawn, captures the
// window and closes it. A failure is reported where it happens and leaves the shot's pixels empty.
inline Shot PlayAndCapture(const GameDir& dir, const std::string& caption, const std::string& marker,
                           int frames = 3)
{
    Shot shot;
    const std::string display = Xvfb::Display();
    XClient x(display);
    EXPECT_TRUE(x.Open());
    if (!x.Open()) return shot;
    Engine engine(dir, {}, display);
    EXPECT_TRUE(engine.Started());
    if (!engine.Started()) return shot;
    const unsigned long window = x.FindWindow(caption, 60);
    EXPECT_NE(window, 0ul) << engine.Output();
    if (window == 0) return shot;
    if (!engine.WaitForOutput(marker, 60))
    {
        ADD_FAILURE() << "no \"" << marker << "\" in\n" << engine.Output();
        return shot;
    }
    if (frames > 0) x.FrameTimes(window, frames, 120);
    shot.pixels = x.Capture(window, &shot.width, &shot.height);
    x.Close(window);
    shot.exit = engine.Wait(60);
    EXPECT_TRUE(shot.exit.exited) << shot.exit.output;
    return shot;
}
} // namespace e2e
