// The units' global tables, set up once per process before the first run and released in reverse
// order at exit. The start-up and shutdown of each run empty them again (Run_StartUp.cpp).
#pragma once

#include <cstdint>

struct StartUpInitialiser
{
    const char* unit;
    void (*init)();      // gives the tables their empty state; null when their definitions do
    void (*release)();   // at exit; null when the run's shutdown already leaves nothing
    int64_t (*entries)(); // what the tables hold now (0 when empty); null when nothing is countable
};

constexpr int32_t kStartUpInitialiserCount = 28;
extern const StartUpInitialiser g_StartUpInitialisers[kStartUpInitialiserCount];

// Runs every initialiser in order, once per process, and registers the reverse release at exit.
void StartUp_RunInitialisers();
// The releases, last unit first; a second call does nothing.
void StartUp_ReleaseInitialisers();
