// The keyframes a head move crossed. Each span decides which of its ends counts, so that a key lying
// exactly where one frame's move ends and the next begins is reported by only one of the two.
#include "Files/TimeLine/TimeLine_Keyframe.h"

#include <algorithm>

// Halves [lo, hi) until it holds one index. With frames 0, 10, 20 and value 10 the answer is 1
// when inclusive and 0 when strict. It also returns 0 when even the first keyframe starts later,
// and it reads no keyframe when the store is empty, so the caller must rule out both cases first.
int32_t CKeyFrameStore::LastStartingBefore(float value, bool inclusive) const
{
    int32_t lo = 0;
    int32_t hi = m_count;
    int32_t mid = m_count >> 1;
    while (mid != lo)
    {
        const float start = m_keyframes[mid]->m_frame;
        if (inclusive ? start <= value : start < value)
            lo = mid;
        else
            hi = mid;
        mid = (lo + hi) >> 1;
    }
    return lo;
}

bool CKeyFrameStore::GetKeysInSpan(int32_t* first, int32_t* last, bool closed, float from, float to, float direction,
                                   float boundary) const
{
    const int32_t n = m_count;
    if (n == 0)
        return false;
    const float low = std::min(from, to);
    const float high = std::max(from, to);
    bool highIncluded;
    bool lowIncluded;
    if (direction > 0.0f)
    {
        // A forward move owns its start but not its end: after 5 to 10 and then 10 to 15, a key at
        // 10 belongs to the second move. Only the closed boundary adds the end, since no later
        // move would start there.
        highIncluded = high == boundary && closed;
        lowIncluded = true;
    }
    else
    {
        // Going backward, high is where the move began, so it counts, and low is left to the next
        // move unless it is a closed 0.
        highIncluded = true;
        lowIncluded = low == 0.0f && closed;
    }
    const Keyframe* head = m_keyframes[0];
    if (head->m_frame > high || (head->m_frame == high && !highIncluded))
        return false;
    const Keyframe* tail = m_keyframes[n - 1];
    // A stretched last keyframe has no end of its own, so a span after its start cannot be ruled
    // out here.
    if (!tail->m_stretch)
    {
        const float end = tail->m_frame + tail->m_length;
        if (end < low || (end == low && !lowIncluded))
            return false;
    }
    int32_t f = LastStartingBefore(low, true);
    const float fEnd = m_keyframes[f]->m_frame + m_keyframes[f]->m_length;
    // The keyframe before the span counts only if its extent reaches into it; otherwise the run
    // begins with the next one.
    if (fEnd < low || (fEnd == low && !lowIncluded))
        ++f;
    const int32_t l = LastStartingBefore(high, highIncluded);
    // The span fell into a gap. With extents 0 to 2 and 10 to 12, a move from 4 to 6 gives f = 1
    // and l = 0.
    if (l < f)
        return false;
    if (from > to)
    {
        *first = l;
        *last = f;
    }
    else
    {
        *first = f;
        *last = l;
    }
    return true;
}

bool CKeyFrameStore::GetKeysInRange(int32_t loopMode, int32_t* first, int32_t* last, bool closeAtEnd, bool wrapped,
                                    float stepInverse, float length, float previousHead, float head, float direction)
{
    // Cleared first, because GetKeysInSpan leaves its outputs alone when it finds nothing.
    first[0] = first[1] = last[0] = last[1] = -1;
    const float p = previousHead;
    const float h = head;
    const float d = direction;
    const bool c = closeAtEnd;
    bool before = false; // run 0: the part of the move before a wrap or bounce
    bool after = false;  // run 1
    switch (loopMode)
    {
    case 0:
        return GetKeysInSpan(&first[0], &last[0], c, p, h, d, length);
    case 1:
        if (d > 0.0f && (p > h || wrapped))
        {
            // A closed move that ended exactly on the length has already reported the keys there,
            // so the part before the wrap is skipped. Otherwise, with length 100, a move from 95
            // to 3 becomes 95 to 100 and 0 to 3.
            if (!(p == length && c))
                before = GetKeysInSpan(&first[0], &last[0], c, p, length, d, length);
            after = GetKeysInSpan(&first[1], &last[1], c, 0.0f, h, d, length);
        }
        else if (!(d > 0.0f) && (h > p || wrapped))
        {
            if (!(p == 0.0f && c))
                before = GetKeysInSpan(&first[0], &last[0], c, p, 0.0f, d, length);
            after = GetKeysInSpan(&first[1], &last[1], c, length, h, d, length);
        }
        else
            return GetKeysInSpan(&first[0], &last[0], c, p, h, d, length);
        break;
    case 2: {
        // A move shorter than most of one step can only be the remainder after a bounce.
        const float threshold = stepInverse > 0.0f ? 0.99f / stepInverse : 0.0f;
        if (d > 0.0f && (p > h || wrapped || h - p < threshold))
        {
            // The direction is the one after the bounce, so the first part runs with -d. It is
            // passed as open, which leaves a key exactly at the turning point to the second part
            // alone.
            if (!(p <= 0.0f && c))
                before = GetKeysInSpan(&first[0], &last[0], false, p, 0.0f, -d, -1.0f);
            after = GetKeysInSpan(&first[1], &last[1], c, 0.0f, h, d, length);
        }
        else if (!(d > 0.0f) && (h > p || wrapped || p - h < threshold))
        {
            if (!(p >= length && c))
                before = GetKeysInSpan(&first[0], &last[0], false, p, length, -d, -1.0f);
            after = GetKeysInSpan(&first[1], &last[1], c, length, h, d, length);
        }
        else
            return GetKeysInSpan(&first[0], &last[0], false, p, h, d, -1.0f);
        break;
    }
    default:
        return false;
    }
    return before || after;
}
