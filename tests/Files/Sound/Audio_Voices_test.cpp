// Voices on the mixer's sources: allocation, stealing, stopping, ids, channel counts and the tick.
#include "Audio_Fixture.h"

using AudioVoices = AudioFixture;

TEST_F(AudioVoices, StealingFollowsPriorityAndSparesStreamedVoices)
{
    const SoundId snd = AddSound();
    // With 128 sources the 128 plays below take every voice, so each further play has to steal one
    // or fail.
    ASSERT_EQ(g_Audio.sourceCount, 128);
    std::vector<int32_t> ids;
    for (int i = 0; i < 128; ++i)
        ids.push_back(Audio_PlaySound(snd, 1, 1.0));
    ASSERT_EQ(g_Audio.voices.size(), 128u);
    EXPECT_EQ(Audio_PlaySound(snd, 1, 1.0), -1) << "an equal priority steals nothing";

    // Voices 5 and 9 share the lowest priority: the earlier one is taken.
    g_Audio.voices[9]->priority = 0.5f;
    g_Audio.voices[5]->priority = 0.5f;
    // Priority 2.0 beats all the voices, yet the lowest one, 0.5, is taken, and between 5 and 9
    // the lower index wins.
    const int32_t stolen = Audio_PlaySound(snd, 1, 2.0);
    ASSERT_GT(stolen, 0);
    EXPECT_EQ(Audio_GetVoice(stolen), g_Audio.voices[5]);
    // The voice object is the same, but it now answers to the new id only.
    EXPECT_EQ(Audio_GetVoice(ids[5]), nullptr);

    // A voice in its stopping ticks goes first, whatever the others' priorities.
    Audio_StopSound(ids[20]);
    // Stopping overwrites the priority with a value below any used here. The next play asks with
    // just 0.1, less than voice 9's 0.5, so the stopping voice is the only one it can take.
    EXPECT_EQ(g_Audio.voices[20]->priority, -1e9f);
    const int32_t next = Audio_PlaySound(snd, 1, 0.1);
    EXPECT_EQ(Audio_GetVoice(next), g_Audio.voices[20]);

    // A plain sound passes over a streamed voice of the lowest priority.
    g_Audio.voices[30]->streamed = true;
    g_Audio.voices[30]->priority = -5.0f;
    // 0.05 lies under the 0.1 now held by voice 20 and the 0.5 of voice 9, which makes voice 31
    // the lowest one that is not streamed.
    g_Audio.voices[31]->priority = 0.05f;
    const int32_t plain = Audio_PlaySound(snd, 1, 1.0);
    EXPECT_EQ(Audio_GetVoice(plain), g_Audio.voices[31]);
    EXPECT_TRUE(g_Audio.voices[30]->active);
}

TEST_F(AudioVoices, SoftStopEndsOnTheSecondTickAndIdsAreNeverReused)
{
    const SoundId snd = AddSound();
    const int32_t a = Audio_PlaySound(snd, 1, 1);
    EXPECT_EQ(a, kFirstVoiceId + 1);
    CAudioVoice* voice = Audio_GetVoice(a);
    Audio_StopSound(a);
    // The count goes 1, 2, then inactive: the gain drops to zero at once, but the source is
    // stopped only by the second tick.
    EXPECT_EQ(voice->stopping, 1);
    EXPECT_EQ(SourceGain(voice), 0.0f);
    EXPECT_EQ(Audio_GetVoice(a), nullptr) << "a stopping voice no longer answers to its id";
    Audio_Tick();
    EXPECT_TRUE(voice->active);
    EXPECT_EQ(voice->stopping, 2);
    Audio_Tick();
    EXPECT_FALSE(voice->active);
    int32_t state = 0;
    alGetSourcei(Audio_SourceOf(voice), AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_STOPPED);

    const int32_t b = Audio_PlaySound(snd, 0, 1);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(Audio_GetVoice(b), voice) << "the free voice is reused under a new id";

    // A start that fails (no mixer buffer) returns -1 but still uses up an id.
    g_Audio.sounds[size_t(snd)]->mixerBuffer = 0;
    EXPECT_EQ(Audio_PlaySound(snd, 0, 1), -1);
    g_Audio.sounds[size_t(snd)]->mixerBuffer = 1;
    // The failed start used up b + 1, so the next id is b + 2.
    EXPECT_EQ(Audio_PlaySound(snd, 0, 1), b + 2);
}

TEST_F(AudioVoices, MissingSoundsAndGroupsAreRefused)
{
    // The only sound gets id 0, so a failure reported as 0 could not be told from a real sound.
    const SoundId snd = AddSound();
    EXPECT_EQ(Audio_PlaySound(snd + 1, 0, 1), -1) << "not 0, the id of asset 0";
    EXPECT_NE(log.text.find("Error: no sound exists for soundid 1\n"), std::string::npos);
    EXPECT_EQ(Audio_PlaySoundAt(77, 0, 0, 0, 0, 1, 100, 1, 1), -1);
    // An id from the voice range is refused as well when no voice has been started.
    EXPECT_EQ(Audio_PlaySound(kFirstVoiceId + 1, 0, 1), -1);

    // The flag only hides the sounds: once it is cleared, the same id exists again without being
    // loaded anew.
    g_NoAudio = true;
    EXPECT_EQ(Audio_PlaySound(snd, 0, 1), -1);
    EXPECT_FALSE(Audio_Exists(snd));
    g_NoAudio = false;
    EXPECT_TRUE(Audio_Exists(snd));
}

TEST_F(AudioVoices, EveryPlayResetsTheListenerMaskUnlessOnAnEmitter)
{
    const SoundId snd = AddSound();
    const int32_t e = Audio_CreateEmitter();
    Audio_SetEmitterListenerMask(e, 2);
    const int32_t onEmitter = Audio_PlaySoundOn(e, snd, 0, 1);
    ASSERT_GT(onEmitter, 0);
    CAudioVoice* voice = Audio_GetVoice(onEmitter);
    EXPECT_EQ(voice->listenerMask, 2);
    // Unlike Audio_StopSound, which needs two ticks, this frees the voice at once, so the next
    // play picks the same object and would show a mask left over from the emitter.
    Audio_StopVoice(voice, true);

    const int32_t positional = Audio_PlaySoundAt(snd, 0, 1, 2, 3, 10, 100, 1, 1);
    ASSERT_EQ(Audio_GetVoice(positional), voice) << "the freed voice is reused";
    EXPECT_EQ(voice->listenerMask, 1);
}

TEST_F(AudioVoices, ChannelCounts)
{
    const struct
    {
        // The count asked for is a lower bound: 3 gives 6 sources and 7 gives 10, while 2 and 128
        // are met exactly.
        int32_t asked, sources;
    } rows[] = {{1, 2}, {2, 2}, {3, 6}, {5, 6}, {6, 8}, {7, 10}, {128, 128}};
    for (const auto& row : rows)
    {
        log.text.clear();
        // This is read before the call, which changes the count. Asking for 2 after 1, or for 5
        // after 3, leaves the count as it was and must log nothing.
        const bool same = g_Audio.sourceCount == row.sources;
        Audio_SetChannelCount(row.asked);
        EXPECT_EQ(g_Audio.sourceCount, row.sources) << row.asked;
        EXPECT_EQ(g_Audio.voiceLimit, row.sources) << row.asked;
        EXPECT_EQ(log.text.empty(), same) << row.asked << ": " << log.text;
    }
    // A change drops every voice; ids handed out before no longer resolve.
    const SoundId snd = AddSound();
    const int32_t v = Audio_PlaySound(snd, 1, 1);
    Audio_SetChannelCount(4);
    EXPECT_EQ(Audio_GetVoice(v), nullptr);
    EXPECT_TRUE(g_Audio.voices.empty());
}

TEST_F(AudioVoices, FadesAndTheTickGainProduct)
{
    const SoundId snd = AddSound("snd", 0.5f);
    const int32_t e = Audio_CreateEmitter();
    Audio_SetEmitterGain(e, 0.5f);
    const int32_t v = Audio_PlaySoundOn(e, snd, 1, 1);
    CAudioVoice* voice = Audio_GetVoice(v);
    Audio_Tick();
    EXPECT_FLOAT_EQ(SourceGain(voice), 0.25f) << "sound gain x voice gain x emitter gain";

    // The fade runs from 1 to 0 over 1000 ms of the test's clock. Halfway the voice gain is 0.5,
    // and the source gets 0.5 x 0.5 x 0.5 = 0.125.
    Audio_SetGain(v, 0.0f, 1000);
    AdvanceMs(500);
    Audio_Tick();
    EXPECT_NEAR(voice->gain, 0.5f, 0.01f);
    EXPECT_NEAR(SourceGain(voice), 0.125f, 0.01f);
    AdvanceMs(500);
    Audio_Tick();
    EXPECT_EQ(voice->gain, 0.0f) << "exactly at the end time the target is reached";
    EXPECT_NE(voice->fadeEnd, 0) << "and the fade ends at the next tick";
    // One more millisecond puts the clock past the end time, and only then does a tick clear the
    // fade.
    AdvanceMs(1);
    Audio_Tick();
    EXPECT_EQ(voice->fadeEnd, 0);

    // A long fade's microseconds do not wrap in 32 bits.
    Audio_SetGain(snd, 1.0f, 3000000.0);
    // 3,000,000 ms are 3,000,000,000 microseconds, above the 2,147,483,647 that a signed 32-bit
    // value can hold. Given a sound's id, the call sets the fade on the sound itself.
    EXPECT_EQ(g_Audio.sounds[size_t(snd)]->fadeEnd - g_Audio.sounds[size_t(snd)]->fadeStart, int64_t(3000000) * 1000);
}

TEST_F(AudioVoices, FalloffModels)
{
    Audio_SetFalloffModel(4);
    EXPECT_EQ(context->distanceModel, AL_LINEAR_DISTANCE_CLAMPED);
    Audio_SetFalloffModel(12);
    EXPECT_NE(log.text.find("Attempting to set audio falloff to unknown model\n"), std::string::npos);
    // The unknown model is logged but still stored, which is why the positional play below reports
    // it a second time.
    EXPECT_EQ(g_Audio.falloffModel, 12);
    const SoundId snd = AddSound();
    Audio_PlaySoundAt(snd, 0, 0, 0, 0, 1, 100, 1, 1);
    EXPECT_NE(log.text.find("Audio falloff is an unknown model\n"), std::string::npos);
}
