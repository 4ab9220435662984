// The audio overlay's display of the mixer's sources.
#include <algorithm>
#include <cstdio>

#include "Files/Debug/Debug_Overlay.h"
#include "Files/Debug/Debug_Text.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/ZVOpenAL/AL_Objects.h"

namespace
{
// The playing colour doubles as the neutral one for headings, queued buffer names and the play
// cursor.
constexpr uint32_t kPlaying = 0xFFFFFFFFu, kPaused = 0xFF00FFFFu, kStopped = 0xFF0000FFu;
constexpr uint32_t kOutline = 0xFF000000u;
constexpr uint32_t kBar = 0xFF404040u;

// Whether the voice at the source's table position is active.
bool VoiceActive(uint32_t sourceName)
{
    // The source and voice tables run in parallel, so the index that matches the name picks the
    // voice. A missing or null voice entry counts as inactive.
    for (size_t i = 0; i < g_Audio.sources.size(); ++i)
        if (g_Audio.sources[i] == sourceName)
            return i < g_Audio.voices.size() && g_Audio.voices[i] != nullptr && g_Audio.voices[i]->active;
    return false;
}

// The gain as the display shows it, 16.16 fixed point.
int32_t FixedGain(float gain)
{
    // A gain of 0.5 becomes 32768 and 1.0 becomes 65536. Double holds both clamp limits exactly,
    // so the cast below stays in range.
    const double v = double(gain) * 65536.0;
    // Only NaN differs from itself. It would pass through the clamp and make the cast undefined,
    // so it shows as 0.
    return v == v ? int32_t(std::clamp(v, -2147483648.0, 2147483647.0)) : 0;
}

uint32_t StateColour(int32_t state)
{
    return state == AL_PLAYING ? kPlaying : (state == AL_PAUSED ? kPaused : kStopped);
}

void DrawQueue(const MixerSource* source, float x, float y)
{
    // Boxes are 100 wide on a pitch of 105, which leaves a gap of 5 between neighbours.
    for (const MixerBuffer* b = source->queueHead; b != nullptr; b = b->queueNext, x += 105)
    {
        DebugText_FillRect(kBar, x, y, 100, DebugOverlay_LineHeight() - 2);
        // An empty buffer has no cursor, which also avoids dividing by zero. At position 250 of
        // 1000 the mark sits 25 into the box.
        if (b == source->current && b->length > 0)
            DebugText_FillRect(kPlaying, x + float(100.0 * source->playPosition / b->length), y, 1,
                               DebugOverlay_LineHeight() - 2);
        DebugText_Printf(kOutline, kPlaying, x + 2, y, "%u", b->name);
    }
}
} // namespace

void Audio_DrawSourceDebug()
{
    // The context stays locked while its sources and queues are walked, so any early return added
    // below must unlock it first.
    MixerContext* context = Mixer_LockCurrent();
    if (context == nullptr) return;
    const float line = DebugOverlay_LineHeight();
    const float w3 = float(DebugFont_TextWidth("MMM", 3)), w5 = float(DebugFont_TextWidth("MMMMM", 5));
    const float w8 = float(DebugFont_TextWidth("MMMMMMMM", 8));
    float y = 100;
    DebugText_Printf(kOutline, kPlaying, 10, y, "Audio Debug!");
    y += line;
    DebugText_Printf(kOutline, kPlaying, 10, y, "Active Sources");
    for (const MixerSource* s = context->sourceHead; s != nullptr; s = s->next)
    {
        // Skipped before y moves on, so sources that were never played leave no blank row.
        if (s->state == AL_INITIAL) continue;
        y += line;
        const uint32_t colour = StateColour(s->state);
        float x = 10;
        DebugText_Printf(kOutline, colour, x, y, "%u", s->name);
        x += w3;
        if (s->current != nullptr && VoiceActive(s->name))
            DebugText_Printf(kOutline, colour, x, y, "%u", s->current->name);
        else
            DebugText_Printf(kOutline, colour, x, y, "-1");
        x += w5;
        DebugText_Printf(kOutline, colour, x, y, "%d", s->buffersProcessed);
        x += w3;
        DebugText_Printf(kOutline, colour, x, y, "%d", s->buffersQueued);
        x += w3;
        DebugText_Printf(kOutline, colour, x, y, "%d", FixedGain(s->targetGain));
        x += w8;
        // The name column advances by the width the print call returns, so a name longer than ten
        // characters pushes the position and queue to the right.
        x += float(DebugText_Printf(kOutline, colour, x, y, "%-10s",
                                    s->current != nullptr ? MixerBuffer_DebugName(s->current) : "none"));
        x += float(DebugText_Printf(kOutline, colour, x, y, "%08x", s->playPosition)) + 8;
        DrawQueue(s, x, y);
    }
    Mixer_UnlockContext(context);
}
