/*
 * Asks a key store which keys a head move crosses and checks the two index runs it answers with. A
 * table first fixes single moves by hand for play-once, loop and ping-pong. Random chains of moves
 * then go through a small model of the head wrapping, and the reported keys are counted over the
 * whole chain. Those counts are compared with a brute-force walk over every frame travelled, which
 * does not use the store. Head, direction and wrap flag must come out of the wrapping before the
 * store is asked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Files/Code/Code_GCTestKit.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "TimeLine_SequenceTestKit.h"

namespace
{
class KeysCrossedTest : public seqkit::SequenceObjectTest
{
  protected:
    // Zero-length keys at the frames.
    CKeyFrameStore* Store(const std::vector<float>& frames)
    {
        // The channel maps stay empty because these tests look at frames and indices, not at what
        // a key holds.
        CKeyFrameStore* store = KeyframeStore_New(KEY_MESSAGE_EVENT);
        for (float f : frames)
            EXPECT_TRUE(store->AddKeyframe(false, false, new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY), f, 0));
        return store;
    }
};

struct Runs
{
    // Both runs start at 7, so a -1 in the result proves that the call wrote "no run" itself.
    int32_t first[2] = {7, 7};
    int32_t last[2] = {7, 7};
    bool found = false;

    std::string Text() const
    {
        // Gives "found, run 0, run 1" with each run as first,last. The text "yes 3,3 0,0" means
        // key 3 before the wrap and key 0 after it.
        return (found ? "yes " : "no ") + std::to_string(first[0]) + "," + std::to_string(last[0]) + " " +
               std::to_string(first[1]) + "," + std::to_string(last[1]);
    }
};

// The defaults leave out the step and take a length of 30, the frame of the last key in the
// four-key store.
Runs Cross(CKeyFrameStore* store, int32_t mode, float previous, float head, float direction, bool closeAtEnd,
           bool wrapped, float stepInverse = 0.0f, float length = 30.0f)
{
    Runs r;
    r.found = store->GetKeysInRange(mode, r.first, r.last, closeAtEnd, wrapped, stepInverse, length, previous, head,
                                    direction);
    return r;
}

// The loop handling of a playing sequence: the head after a move and whether it wrapped.
void WrapHead(int32_t mode, float length, float* head, float* direction, bool* finished, bool* wrapped)
{
    const double L = length;
    // One fmod keeps the sign of a negative head, so a second one after adding the length brings
    // it into [0, n): -2 with length 10 gives -2, then 8. A length of 0 or less returns the head
    // as it is.
    auto wrap = [](double v, double n) { return n <= 0 ? v : std::fmod(std::fmod(v, n) + n, n); };
    double h = *head;
    *finished = false;
    *wrapped = false;
    if (mode == 1 && (h < 0 || h >= L))
    {
        h = wrap(h, L);
        *wrapped = true;
    }
    else if (mode == 2 && (h < 0 || h >= L))
    {
        if (h < 0)
            h = -h;
        // Counts the lengths travelled from 0. With length 30, a head of 33 gives n = 1 and w = 3,
        // so it stands at 27 going backward; 65 gives n = 2 and stands at 5 going forward.
        const int64_t n = int64_t(h / L);
        const double w = wrap(h, L);
        if (n % 2 == 1)
        {
            h = L - w;
            *direction = -1;
        }
        else
        {
            h = w;
            *direction = 1;
        }
        *wrapped = true;
    }
    else if (mode == 0)
    {
        // Standing on an end finishes only when the direction leads out of the sequence. A forward
        // play that starts at 0 is therefore not finished at once.
        if (h <= 0)
        {
            h = 0;
            *finished = *wrapped = *direction < 0;
        }
        else if (h >= L)
        {
            h = L;
            *finished = *wrapped = *direction > 0;
        }
    }
    *head = float(h);
}

// Where the head stands after travelling distance u from start in the first direction.
double PositionAt(int32_t mode, double length, double start, double direction, double u)
{
    const double x = start + direction * u;
    if (mode == 0)
        return std::min(std::max(x, 0.0), length);
    if (mode == 1)
        return std::fmod(std::fmod(x, length) + length, length);
    // Ping-pong repeats after two lengths, and the second half is read backward. With length 10, x
    // = 13 folds to 7, and x = -3 becomes 17 and folds to 3.
    const double w = std::fmod(std::fmod(x, 2 * length) + 2 * length, 2 * length);
    return w <= length ? w : 2 * length - w;
}

// A key at the wrap point of a loop is reached where the head restarts.
bool HeadMeetsKey(int32_t mode, double length, double position, double key)
{
    // Exact comparison works because starts, steps and keys are whole frames. In a loop the
    // position never equals the length, so a key there is matched at 0.
    return position == key || (mode == 1 && key == length && position == 0);
}
} // namespace

TEST_F(KeysCrossedTest, RunsOverLoopModesDirectionsAndEnds)
{
    CKeyFrameStore* four = Store({0, 10, 20, 30});
    CKeyFrameStore* one = Store({28});
    CKeyFrameStore* empty = Store({});
    AddToRootContainer(four);
    AddToRootContainer(one);
    AddToRootContainer(empty);
    // A move takes the key it starts on and leaves the one it lands on to the next move: 0 to 10
    // reports key 0 only. A backward run counts down, as in "1,0".
    const struct
    {
        CKeyFrameStore* store;
        int32_t mode;
        float previous, head, direction;
        // With closeAtEnd the key on the end of the sequence belongs to the move that reaches it:
        // 20 to 30 gives 2,3 with it and 2,2 without.
        bool closeAtEnd, wrapped;
        // One over the distance of a full move. At 0.25 a move of 3 frames makes 0.75, below 0.99,
        // and counts as a bounce; a move of 4 makes 1 and does not.
        float stepInverse;
        const char* expected; // found, run 0, run 1
    } cases[] = {
        // Once, forward and backward.
        {four, 0, 0, 10, 1, true, false, 0, "yes 0,0 -1,-1"},
        {four, 0, 10, 20, 1, true, false, 0, "yes 1,1 -1,-1"},
        {four, 0, 20, 30, 1, true, false, 0, "yes 2,3 -1,-1"},
        {four, 0, 20, 30, 1, false, false, 0, "yes 2,2 -1,-1"},
        {four, 0, 20, 10, -1, true, false, 0, "yes 2,2 -1,-1"},
        {four, 0, 10, 0, -1, true, false, 0, "yes 1,0 -1,-1"},
        {four, 0, 10, 0, -1, false, false, 0, "yes 1,1 -1,-1"},
        {four, 0, 11, 19, 1, true, false, 0, "no -1,-1 -1,-1"},
        // Loop.
        {four, 1, 25, 5, 1, true, true, 0, "yes 3,3 0,0"},
        {four, 1, 30, 5, 1, true, true, 0, "yes -1,-1 0,0"},
        {four, 1, 25, 5, 1, false, true, 0, "yes -1,-1 0,0"},
        {four, 1, 5, 25, -1, true, true, 0, "yes 0,0 3,3"},
        {four, 1, 0, 25, -1, true, true, 0, "yes -1,-1 3,3"},
        {four, 1, 5, 15, 1, true, false, 0, "yes 1,1 -1,-1"},
        {four, 1, 15, 5, -1, true, false, 0, "yes 1,1 -1,-1"},
        {four, 1, 25, 26, 1, true, true, 0, "yes 3,3 0,2"}, // a whole lap, as wrapped says
        // Ping-pong: a move shorter than 0.99 of a step counts as a bounce.
        {one, 2, 27, 29, -1, true, true, 0.25f, "yes 0,0 -1,-1"},
        {one, 2, 27, 29, -1, true, false, 0.25f, "yes 0,0 -1,-1"},
        {four, 2, 10, 14, 1, true, false, 0.25f, "yes 1,1 -1,-1"},
        {four, 2, 10, 13, 1, true, false, 0.25f, "yes 1,1 0,1"},
        {four, 2, 10, 13, 1, true, false, 0.0f, "yes 1,1 -1,-1"},  // no threshold without a step
        {four, 2, 25, 30, -1, true, true, 0.2f, "no -1,-1 -1,-1"}, // the end key waits for the way back
        {four, 2, 0, 5, 1, true, true, 0.2f, "yes -1,-1 0,0"},
        {four, 2, 30, 25, -1, true, true, 0.2f, "yes -1,-1 3,3"},
        {four, 2, 30, 25, -1, true, false, 0.2f, "yes 3,3 -1,-1"},
        // Nothing to find.
        {empty, 0, 0, 10, 1, true, false, 0, "no -1,-1 -1,-1"},
        {empty, 1, 25, 5, 1, true, true, 0, "no -1,-1 -1,-1"},
        {four, 3, 0, 10, 1, true, false, 0, "no -1,-1 -1,-1"},
        {four, -1, 0, 10, 1, true, false, 0, "no -1,-1 -1,-1"},
    };
    for (const auto& c : cases)
    {
        const Runs r = Cross(c.store, c.mode, c.previous, c.head, c.direction, c.closeAtEnd, c.wrapped, c.stepInverse);
        EXPECT_EQ(r.Text(), c.expected) << "mode " << c.mode << " " << c.previous << "->" << c.head << " direction "
                                        << c.direction << " close " << c.closeAtEnd << " wrapped " << c.wrapped
                                        << " step inverse " << c.stepInverse << " keys " << c.store->m_count;
    }
}

TEST_F(KeysCrossedTest, ChainsOfMovesReportEveryZeroLengthKeyOncePerPass)
{
    // The fixed seed and the plain modulo in pick give the same trials on every run, so the trial
    // number in a failure label can be reproduced.
    std::mt19937 random(2024);
    auto pick = [&random](int n) { return int(random() % uint32_t(n)); };
    for (int trial = 0; trial < 600 && !HasFailure(); ++trial)
    {
        const int32_t mode = pick(3);
        const int length = 4 + pick(37);
        std::vector<float> frames;
        for (int f = 0; f <= length; ++f)
            if (pick(3) == 0)
                frames.push_back(float(f));
        CKeyFrameStore* store = Store(frames);
        AddToRootContainer(store);
        // From 1 to length - 1, so a single move passes an end at most once.
        const float step = float(1 + pick(length - 1));
        float direction = pick(2) == 0 ? 1.0f : -1.0f;
        // Play-once starts at the end it moves away from, since starting at the other would finish
        // on the first move.
        float head = mode == 0 ? (direction > 0 ? 0.0f : float(length)) : float(pick(length));
        const double start = head;
        const double startDirection = direction;
        // Sequences embedded in sprites pass no wrapped flag: a bounce must then show in the move.
        const bool passWrapped = pick(2) == 0;
        const int moves = 1 + pick(3 * length);
        std::vector<int> reported(frames.size(), 0);
        int made = 0;
        for (; made < moves; ++made)
        {
            // Has to be taken before the move, because head is then advanced and wrapped in place.
            const float previous = head;
            head += direction * step;
            bool finished = false;
            bool wrapped = false;
            WrapHead(mode, float(length), &head, &direction, &finished, &wrapped);
            Runs r;
            store->GetKeysInRange(mode, r.first, r.last, true, wrapped && passWrapped, 1.0f / step, float(length),
                                  previous, head, direction);
            for (int run = 0; run < 2; ++run)
            {
                if (r.first[run] < 0)
                    continue;
                const int by = r.first[run] <= r.last[run] ? 1 : -1;
                // Both ends of a run belong to it and it may count down, so the loop leaves after
                // handling the last index instead of testing a bound.
                for (int i = r.first[run];; i += by)
                {
                    ++reported[size_t(i)];
                    if (i == r.last[run])
                        break;
                }
            }
            // The break skips the loop's own increment, so the finishing move is counted here;
            // otherwise the distance would come out one step short.
            if (finished)
            {
                ++made;
                break;
            }
        }
        // Every meeting of head and key strictly inside the chain is reported once; one at either
        // end of the chain at most once.
        // A play-once head stops at the end it reaches.
        const double travelled = mode == 0 ? std::min(double(made) * step, double(length)) : double(made) * step;
        for (size_t k = 0; k < frames.size(); ++k)
        {
            int inside = 0;
            int ends = 0;
            for (int u = 0; u <= int(travelled); ++u)
                if (HeadMeetsKey(mode, length, PositionAt(mode, length, start, startDirection, u), frames[k]))
                    (u == 0 || u == int(travelled) ? ends : inside) += 1;
            const std::string label = "trial " + std::to_string(trial) + " mode " + std::to_string(mode) + " length " +
                                      std::to_string(length) + " step " + std::to_string(step) + " start " +
                                      std::to_string(start) + " direction " + std::to_string(startDirection) +
                                      (passWrapped ? " wrapped" : "") + " moves " + std::to_string(made) + " key " +
                                      std::to_string(frames[k]);
            // Keys at the two ends of the chain may belong to a move outside it, so the count may
            // lie anywhere from inside to inside + ends.
            EXPECT_GE(reported[k], inside) << label;
            EXPECT_LE(reported[k], inside + ends) << label;
        }
        RemoveFromRootContainer(store);
    }
}
