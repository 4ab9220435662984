// Shared helpers of the file unit's tests: a save area under a private HOME, a bundle in the
// current directory, and calls of the unit's built-ins by name.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../Function/Function_TestKit.h"
#include "Files/Base/Common.h"
#include "Files/File/File_Builtins.h"
#include "Files/Runner/Runner_General.h"
#include "kit/Kit_Capture.h"

const char* Platform_GetSaveDirectory();

namespace filekit
{
using fnkit::Arg;
using fnkit::Result;

inline TRoutine Fn(const char* name)
{
    return fnkit::Registered(name, File_RegisterBuiltins);
}

inline Result F(const char* name, std::vector<Arg> args = {})
{
    return fnkit::Call(Fn(name), std::move(args));
}

inline std::string ErrorOf(const char* name, std::vector<Arg> args = {})
{
    return fnkit::ErrorOf(Fn(name), std::move(args));
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) system(("mkdir -p '" + path.substr(0, slash) + "'").c_str());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// While alive, the release log goes to a capture.
struct LogCapture
{
    kit::CaptureConsole console;
    tagIConsole* saved = g_ReleaseConsole;
    LogCapture() { g_ReleaseConsole = &console; }
    ~LogCapture() { g_ReleaseConsole = saved; }
    const std::string& Text() const { return console.text; }
};

// The save area is HOME/.config/game/ (fixed for the process, emptied per test); the bundle is
// assets/ in a fresh current directory.
class FileTest : public ::testing::Test
{
  protected:
    static std::string& Home()
    {
        static std::string home;
        if (home.empty())
        {
            // Inside the test program's own home, which it removes at exit.
            const char* own = getenv("HOME");
            std::string t = (own != nullptr && *own != 0 ? std::string(own) + "/" : testing::TempDir()) +
                            "filehome_XXXXXX";
            home = mkdtemp(t.data());
            setenv("HOME", home.c_str(), 1);
            static char name[] = "game";
            g_GameHeader.gameName = name;
        }
        return home;
    }
    void SetUp() override
    {
        Home();
        save = Platform_GetSaveDirectory();
        system(("rm -rf '" + save + "'; mkdir -p '" + save + "'").c_str());
        char cwd[4096];
        saved = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
        mkdir("assets", 0755);
        File_RegisterBuiltins();
    }
    void TearDown() override
    {
        File_CloseAll();
        EXPECT_EQ(chdir(saved.c_str()), 0);
    }
    std::string Save(const std::string& name) const { return save + name; }
    std::string Bundle(const std::string& name) const { return dir.Path() + "/assets/" + name; }

    kit::TempDir dir;
    std::string saved;
    std::string save;
};
} // namespace filekit
