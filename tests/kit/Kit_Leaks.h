// Test kit: leaks judged by where they were allocated.
//
// A LeakSanitizer report lists each leaked block with its allocation stack. A block allocated with a
// frame in the engine's or the tests' own code is a leak of ours and fails the program; a block whose
// stack lies wholly in system libraries, the GL driver or code without a module (the driver's JIT) is
// logged and does not. The driver's own allocations differ from one CPU to the next, so no list of
// suppressions or warm-up draw can name them all; the stack can.
//
// Every test program of the sanitizer build judges its own leaks this way at exit (Kit_Main.cpp), and
// the end-to-end runs judge the executable's report with the same function.
#pragma once

#include <string>
#include <vector>

namespace kit
{
struct LeakRecord
{
    std::string text; // the record as the sanitizer printed it, from "Direct leak of" or "Indirect leak of"
    bool ours = false; // a frame of its allocation stack lies in the engine's or the tests' sources
};

// The leak records of a report, in order; empty when it names no leak.
std::vector<LeakRecord> LeakRecords(const std::string& report);

// True when one line of an allocation stack names a file of the engine's or the tests' own sources.
bool IsOwnFrame(const std::string& line);

// Runs the leak check now, with the sanitizer's report caught and every record printed to standard
// error under its verdict. Returns the number of records of ours. Later checks (and the one at exit)
// do nothing. Returns 0 outside the sanitizer build.
int CheckLeaksNow();
} // namespace kit
