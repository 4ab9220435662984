// Controls and queries on sound ids and voice ids.
#include "Audio_Fixture.h"

using AudioControls = AudioFixture;

TEST_F(AudioControls, GainAndPitch)
{
    const SoundId snd = AddSound();
    // Played looping, so the voice stays alive for the whole test.
    const int32_t v = Audio_PlaySound(snd, 1, 1);
    CAudioVoice* voice = Audio_GetVoice(v);
    // Reads the mixer's own record, since the gain read back through AL is the ramped one and not
    // the target just set.
    MixerSource* source = SourceRecord(voice);

    // A gain set on the sound reaches the voice already playing it: 1 x 0.5 gives a target of 0.5.
    Audio_SetGain(snd, 0.5f, 0);
    EXPECT_EQ(source->targetGain, 0.5f);
    // Puts a foreign value into the source, so that a second write of 0.5 would show.
    source->targetGain = 0.9f;
    Audio_SetGain(snd, 0.5f, 0);
    EXPECT_EQ(source->targetGain, 0.9f) << "an equal gain with no fade changes nothing";
    Audio_SetGain(snd, -3, 0);
    EXPECT_EQ(Audio_GetGain(snd), 0.0f);
    // The sound's gain is 0 by now, yet the voice reads back 0.25: each id keeps its own gain, and
    // the query does not multiply them.
    Audio_SetGain(v, 0.25f, 0);
    EXPECT_EQ(Audio_GetGain(v), 0.25f);
    EXPECT_EQ(Audio_GetGain(kFirstVoiceId + 999), 0.0f);

    const struct
    {
        // Pitch is held between 0.0039 and 256: 0 is raised to the lower end, 1000 is cut to the
        // upper, and 2 passes unchanged.
        float asked, stored;
    } pitches[] = {{0.0f, 0.0039f}, {1000.0f, 256.0f}, {2.0f, 2.0f}};
    for (const auto& row : pitches)
    {
        Audio_SetPitch(v, row.asked);
        EXPECT_FLOAT_EQ(Audio_GetPitch(v), row.stored);
        // The source follows the voice's pitch alone. In the second row the sound still holds
        // 0.0039 from the first, but the source must read 256 and not their product, about 1.
        EXPECT_FLOAT_EQ(source->pitch, row.stored);
        Audio_SetPitch(snd, row.asked);
        EXPECT_FLOAT_EQ(Audio_GetPitch(snd), row.stored);
    }
    // An unknown id answers with the neutral pitch 1, where the gain query answers 0.
    EXPECT_EQ(Audio_GetPitch(12345), 1.0f);
}

TEST_F(AudioControls, TrackPositionsAndLength)
{
    // One second of 16-bit stereo at 44100 Hz.
    CSound* sound = new CSound();
    // A negative length makes the query work it out from the mixer buffer, as the check for 1
    // second below shows.
    sound->length = -1.0f;
    uint32_t buffer = 0;
    alGenBuffers(1, &buffer);
    std::vector<int16_t> samples(44100 * 2, 0);
    // 88200 samples of 2 bytes are 176400 bytes; at 4 bytes a stereo frame that makes 44100
    // frames, one second.
    alBufferData(buffer, AL_FORMAT_STEREO16, samples.data(), int32_t(samples.size() * 2), 44100);
    sound->mixerBuffer = int32_t(buffer);
    g_Audio.sounds.push_back(sound);
    // Names and sounds are parallel tables under one id, so both must grow together.
    g_Audio.soundNames.push_back(strdup("stereo"));
    const SoundId snd = SoundId(g_Audio.sounds.size() - 1);
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(snd), 1.0f);

    Audio_SetTrackPosition(snd, 99);
    EXPECT_EQ(Audio_GetTrackPos(snd), 0.0f) << "beyond the length is ignored";
    Audio_SetTrackPosition(snd, 0.5f);
    EXPECT_EQ(Audio_GetTrackPos(snd), 0.5f);
    const int32_t v = Audio_PlaySound(snd, 1, 1);
    // The tolerance of a millisecond is about 44 frames at this rate.
    EXPECT_NEAR(Audio_GetTrackPos(v), 0.5f, 1e-3f) << "new voices start at the stored position";
    Audio_SetTrackPosition(v, 0.25f);
    EXPECT_NEAR(Audio_GetTrackPos(v), 0.25f, 1e-3f);
    EXPECT_EQ(Audio_GetTrackPos(snd), 0.5f) << "the sound keeps its start, not the voice's place";
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(v), 1.0f);
    EXPECT_EQ(Audio_GetSoundLength(777), -1.0f);

    log.text.clear();
    // No queue was created in this test, so the range of the id is enough for the refusal.
    Audio_SetTrackPosition(kQueueBase, 0.1f);
    EXPECT_EQ(log.text, "Error: audio_sound_set_track_position not supported on sound queues.\n");
}

TEST_F(AudioControls, QueriesByKindOfId)
{
    const SoundId snd = AddSound("first");
    const SoundId streamed = AddSound("music", 1.0f, true);
    const int32_t v = Audio_PlaySound(snd, 1, 1);
    // An entry with nothing set: it has a slot in the table, but the row below expects it not to
    // exist, while its type still reads 0.
    g_Audio.bufferSounds.push_back(new CSound());
    g_Audio.queues.push_back(new CSound());
    g_Audio.queues.back()->isQueue = true;
    CSound* stream = new CSound();
    stream->streamed = stream->compressed = true;
    stream->deleted = true;
    g_Audio.streams.push_back(stream);

    // Type is 0 for plain sounds and 1 for streamed ones; voices and unknown ids give -1. Id 2 is
    // the first past the two assets added above.
    const struct
    {
        SoundId id;
        bool exists, playing;
        int32_t type;
        const char* name;
    } rows[] = {
        {snd, true, true, 0, "first"},
        {streamed, true, false, 1, "music"},
        {v, true, true, -1, "first"},
        {kFirstVoiceId + 500, false, false, -1, "<undefined>"},
        {kBufferSoundBase, false, false, 0, "<undefined>"},
        {kQueueBase, true, false, 0, "<undefined>"},
        {kStreamBase, true, false, -1, "<undefined>"}, // destroyed, not yet freed
        {kStreamBase + 1, false, false, -1, "<undefined>"},
        {2, false, false, -1, "<undefined>"},
        {-1, false, false, -1, "<undefined>"},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(Audio_Exists(row.id), row.exists) << row.id;
        EXPECT_EQ(Audio_IsPlaying(row.id), row.playing) << row.id;
        EXPECT_EQ(Audio_GetType(row.id), row.type) << row.id;
        EXPECT_STREQ(Audio_GetName(row.id), row.name) << row.id;
    }

    Audio_PauseSound(v);
    EXPECT_TRUE(Audio_IsPaused(v));
    // A sound counts as paused through its voice; here v is the only one.
    EXPECT_TRUE(Audio_IsPaused(snd));
    EXPECT_TRUE(Audio_IsPlaying(v)) << "a paused voice still plays";
    Audio_ResumeAll();
    EXPECT_FALSE(Audio_IsPaused(snd));

    EXPECT_EQ(Audio_GetVoiceListenerMask(v), 1);
    // 6 is binary 110: the default bit 1 is dropped, and the mixer source must get the same mask.
    Audio_SetVoiceListenerMask(v, 6);
    EXPECT_EQ(Audio_GetVoiceListenerMask(v), 6);
    EXPECT_EQ(SourceRecord(Audio_GetVoice(v))->listenerMask, 6u);
    // The mask belongs to voices, so a sound id still reads the default 1 after this call.
    Audio_SetVoiceListenerMask(snd, 4);
    EXPECT_EQ(Audio_GetVoiceListenerMask(snd), 1);
}
