// The audio system over a context on an unstarted device: nothing mixes unless a test says so,
// so a looping voice stays playing, and the mixer's clock is moved by hand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZVOpenAL/Mixer_TestSupport.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Value.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_Data_Structures.h"
#include "kit/Kit_Capture.h"

class AudioFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        MixerTest::InstallClock();
        Mixer_SetLastMixTime(0);
        (void)alGetError();
        Mixer_InitPanning(&device);
        context = alcCreateContext(&device, nullptr);
        alcMakeContextCurrent(context);
        g_NoAudio = false;
        saved = g_ReleaseConsole;
        g_ReleaseConsole = &log;
        Audio_Clear();
        g_Audio.enabled = true;
        Audio_Start();
    }
    void TearDown() override
    {
        Audio_Clear();
        Async_DeletePending();
        g_Audio.enabled = false;
        g_ReleaseConsole = saved;
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        MixerTest::RestoreClock();
        (void)alGetError();
    }

    // A plain sound asset of one second of 16-bit mono silence at 1000 Hz.
    SoundId AddSound(const char* name = "snd", float gain = 1.0f, bool streamed = false)
    {
        CSound* sound = new CSound();
        sound->gain = gain;
        sound->length = -1.0f;
        sound->streamed = sound->compressed = streamed;
        if (!streamed)
        {
            uint32_t buffer = 0;
            alGenBuffers(1, &buffer);
            std::vector<int16_t> samples(1000, 100);
            alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), int32_t(samples.size() * 2), 1000);
            sound->mixerBuffer = int32_t(buffer);
        }
        g_Audio.sounds.push_back(sound);
        g_Audio.soundNames.push_back(strdup(name));
        return SoundId(g_Audio.sounds.size() - 1);
    }
    CAudioVoice* VoiceOf(int32_t voiceId) { return Audio_GetVoice(voiceId); }
    MixerSource* SourceRecord(const CAudioVoice* v)
    {
        for (MixerSource* s = context->sourceHead; s != nullptr; s = s->next)
            if (s->name == Audio_SourceOf(v))
                return s;
        return nullptr;
    }
    // The gain last set (the read-back gives the ramped gain of the mixer).
    float SourceGain(const CAudioVoice* v) { return SourceRecord(v)->targetGain; }
    float SourcePitch(const CAudioVoice* v)
    {
        float value = -1;
        alGetSourcef(Audio_SourceOf(v), AL_PITCH, &value);
        return value;
    }
    void AdvanceMs(int64_t ms) { MixerTest::g_now.fetch_add(ms * 1000); }

    ALCdevice_struct device;
    MixerContext* context = nullptr;
    kit::CaptureConsole log;
    tagIConsole* saved = nullptr;
};

// A map's real or text entry, for the maps the audio system posts and returns.
inline double MapReal(int32_t map, const char* key)
{
    CDS_Map* m = g_DsMaps.Get(map);
    if (m == nullptr) return -12345;
    RValue k;
    SetUndefined(&k);
    SetStringValue(&k, key);
    DsMapEntry* e = m->Find(&k);
    FreeValue(&k);
    return e != nullptr ? e->value.val : -12345;
}
inline std::string MapText(int32_t map, const char* key)
{
    CDS_Map* m = g_DsMaps.Get(map);
    if (m == nullptr) return "<no map>";
    RValue k;
    SetUndefined(&k);
    SetStringValue(&k, key);
    DsMapEntry* e = m->Find(&k);
    FreeValue(&k);
    return e != nullptr && (e->value.kind & KIND_MASK) == VALUE_STRING ? e->value.pRefString->Get() : "<none>";
}

// The event number and map of every posted map event still pending, oldest first.
struct PostedEvent
{
    int event;
    int map;
};
inline std::vector<PostedEvent> PendingEvents()
{
    std::vector<PostedEvent> events;
    MutexLock lock(&g_HttpMutex);
    for (HTTP_REQ_CONTEXT* r = g_HttpPending; r != nullptr; r = r->next)
    {
        if (r->process != &Async_MapResult) continue;
        int map = -1;
        const int event = r->process(r, r->user, &map);
        events.push_back({event, map});
    }
    return events;
}
