// The main of every test program: GoogleTest, then the leak check judged by allocation stack.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "Kit_Leaks.h"

#if defined(LOOMCRAFT_SANITIZE)
// The sanitizer's own check at exit would fail a program on any leak; this program judges its leaks
// itself (below), so the sanitizer only reports them.
extern "C" const char* __lsan_default_options() { return "exitcode=0"; }
#endif

namespace
{
// Registered first thing in main, so it runs after the destructors of everything made later (the
// tests' function-local servers and windows among them) and before the sanitizer's own check.
void JudgeLeaksAtExit()
{
    if (kit::CheckLeaksNow() != 0)
    {
        fprintf(stderr, "Leak check: FAILED, the program leaked memory of its own\n");
        fflush(stdout);
        fflush(stderr);
        _exit(1);
    }
}
// Each test program gets a home of its own: the games it plays keep their save areas under HOME, and
// a built-in swept with any argument may write there. The real home stays untouched, and no test
// sees files another program left.
std::string& OwnHome()
{
    static std::string home;
    return home;
}

pid_t s_homeOwner = 0;

// Only by the program that made it: a forked child that exits must leave it to its parent.
void RemoveOwnHome()
{
    std::error_code ignored;
    if (!OwnHome().empty() && getpid() == s_homeOwner) std::filesystem::remove_all(OwnHome(), ignored);
}

void MakeOwnHome()
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/loomcraft-home-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    OwnHome() = pattern;
    s_homeOwner = getpid();
    setenv("HOME", pattern.c_str(), 1);
}
} // namespace

int main(int argc, char** argv)
{
    atexit(JudgeLeaksAtExit);
    MakeOwnHome();
    atexit(RemoveOwnHome); // runs before the leak judge
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
