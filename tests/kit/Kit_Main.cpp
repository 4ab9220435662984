// The main of every test program: GoogleTest, then the leak check judged by allocation stack.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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
} // namespace

int main(int argc, char** argv)
{
    atexit(JudgeLeaksAtExit);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
