// The collector set-up of the sequence-object tests. A game loaded by an earlier test of this
// program leaves its globals behind; they are released first so that nothing of theirs leaks.
#pragma once

#include "Files/Code/Code_GCTestKit.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"

namespace seqkit
{
class SequenceObjectTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (g_pRootContainer != nullptr)
            gckit::StopCollector();
        gckit::StartCollector(false);
    }
    void TearDown() override
    {
        g_AnimCurveManager.Clear();
        g_SequenceManager.Clear();
        gckit::StopCollector();
    }
};
} // namespace seqkit
