// How far the end of a collection is spread over steps (Code_GC.cpp).
#pragma once

#include <cstdint>

// A collection whose protected range is smaller than this many entries ends in the step that
// ends its marking: so small an end takes less than a step's budget. Tests lower it to 0.
extern int32_t g_GCSpreadEndMinimum;
// The end of a collection of generation 2 or older (with its compaction) spread too; the benchmark
// turns it off to compare with young ends spread alone.
extern bool g_GCSpreadOlderEnds;

// What the last call of GC_Collect did, for the benchmark's account of its longest step.
enum GCStepKind : int32_t
{
    GC_STEP_NONE,           // no collection ran
    GC_STEP_MARK,           // marking, the collection still in progress
    GC_STEP_END,            // the marking's last part and the whole end in one step
    GC_STEP_SPREAD_SWEEP,   // a spread end's sweep
    GC_STEP_SPREAD_FREE,    // a spread end's release of the dead
    GC_STEP_SPREAD_COMPACT, // a spread end's compaction walk
    GC_STEP_SPREAD_FORCED,  // a spread end finished at once
};
struct GCStepRecord
{
    int32_t kind;
    int32_t generation;
    bool started;    // the step started its collection
    int32_t marked;  // objects marked
    int32_t pending; // pending roots left when it returned
    int32_t swept;   // objects freed by the sweep
    int32_t walked;  // entries the compaction walked
};
extern GCStepRecord g_GCLastStep;
