// LOVE 11 as a peer of the drawing benchmarks: a scene under bench/love/ run in a child process on
// the same X server, reporting its frame times through a file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern char** environ;

namespace lovebench
{
inline std::string FindInPath(const char* program)
{
    const char* path = getenv("PATH");
    const std::string dirs = std::string(path != nullptr ? path : "") + ":/usr/bin:/usr/games";
    size_t start = 0;
    while (start <= dirs.size())
    {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (end > start)
        {
            const std::string candidate = dirs.substr(start, end - start) + "/" + program;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return "";
}

// A scene's folder under bench/love/.
inline std::string LoveSceneDir(const char* scene)
{
    std::string here = __FILE__;
    const size_t slash = here.rfind('/');
    here = slash == std::string::npos ? std::string(".") : here.substr(0, slash);
    return here + "/love/" + scene;
}

struct LoveResult
{
    std::string error; // empty on success
    std::string renderer;
    std::vector<double> frames; // seconds
    double emptyFrame = 0.0;    // seconds of a frame that only clears and presents
    int drawcalls = -1;
};

// Runs "love <scene> <before...> <file> <after...>" and reads the frame times the scene writes to
// <file>; it must write `frames` of them. The child inherits DISPLAY and LIBGL_ALWAYS_SOFTWARE from
// the private server; its standard output is dropped, its errors pass through.
inline LoveResult RunLove(const std::string& love, const char* sceneName, int64_t frames,
                          const std::vector<std::string>& before, const std::vector<std::string>& after = {})
{
    LoveResult result;
    const std::string scene = LoveSceneDir(sceneName);
    if (access((scene + "/main.lua").c_str(), R_OK) != 0)
    {
        result.error = "LOVE scene not found at " + scene;
        return result;
    }
    const char* tmp = getenv("TMPDIR");
    std::string folder =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/loomcraft-love-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr)
    {
        result.error = "cannot make a temporary folder";
        return result;
    }
    const std::string out = folder + "/frames.txt";

    // The environment, with audio and video drivers chosen and LOVE's save area kept in the folder.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (strncmp(*e, "SDL_AUDIODRIVER=", 16) != 0 && strncmp(*e, "SDL_VIDEODRIVER=", 16) != 0 &&
            strncmp(*e, "XDG_DATA_HOME=", 14) != 0)
            env.emplace_back(*e);
    env.emplace_back("SDL_AUDIODRIVER=dummy");
    env.emplace_back("SDL_VIDEODRIVER=x11");
    env.emplace_back("XDG_DATA_HOME=" + folder);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> args = {love, scene};
    args.insert(args.end(), before.begin(), before.end());
    args.push_back(out);
    args.insert(args.end(), after.begin(), after.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, love.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);

    int status = 0;
    if (spawned != 0)
        result.error = std::string("cannot start love: ") + strerror(spawned);
    else
    {
        // A hung child must not hang the run: generous, but bounded.
        const double limit = 120.0 + 0.5 * double(frames);
        double waited = 0.0;
        pid_t done = 0;
        const timespec step = {0, 20 * 1000 * 1000};
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && waited < limit)
        {
            nanosleep(&step, nullptr);
            waited += 0.02;
        }
        if (done == 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.error = "love did not finish in time";
        }
        else if (done < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            result.error =
                "love failed (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
    }

    if (result.error.empty())
    {
        std::ifstream in(out);
        std::string line;
        while (std::getline(in, line))
        {
            std::istringstream words(line);
            std::string key;
            words >> key;
            if (key == "frame")
            {
                double t = 0.0;
                words >> t;
                result.frames.push_back(t);
            }
            else if (key == "empty")
                words >> result.emptyFrame;
            else if (key == "drawcalls")
                words >> result.drawcalls;
            else if (key == "renderer")
            {
                std::getline(words >> std::ws, result.renderer);
            }
        }
        if (int64_t(result.frames.size()) != frames)
            result.error = "love wrote " + std::to_string(result.frames.size()) + " frame times, not " +
                           std::to_string(frames);
    }
    unlink(out.c_str());
    rmdir(folder.c_str());
    return result;
}
// One LOVE row: the scene run for the benchmark's iterations, its frames reported as their times,
// with its draw calls and empty frame when it counts them, `items` a frame (none for 0) and its
// renderer as the label. A machine without love skips the row.
inline void ReportLoveRow(benchmark::State& state, const char* scene, const std::vector<std::string>& before,
                          const std::vector<std::string>& after, int64_t items)
{
    static const std::string love = FindInPath("love");
    if (love.empty())
    {
        state.SkipWithError("love is not installed");
        return;
    }
    const LoveResult r = RunLove(love, scene, int64_t(state.max_iterations), before, after);
    if (!r.error.empty())
    {
        state.SkipWithError(r.error.c_str());
        return;
    }
    size_t i = 0;
    for (auto _ : state)
        state.SetIterationTime(r.frames[i++]);
    if (r.drawcalls >= 0)
    {
        state.counters["draws_per_frame"] = r.drawcalls;
        state.counters["empty_frame_ms"] = r.emptyFrame * 1000.0;
    }
    if (items > 0) state.SetItemsProcessed(state.iterations() * items);
    state.SetLabel(r.renderer);
}
} // namespace lovebench
