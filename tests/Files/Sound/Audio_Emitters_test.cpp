// Emitters and the listener.
#include "Audio_Fixture.h"

using AudioEmitters = AudioFixture;

TEST_F(AudioEmitters, SlotsAreReusedAndTheTableGrowsByEight)
{
    EXPECT_EQ(Audio_CreateEmitter(), 0);
    EXPECT_EQ(Audio_CreateEmitter(), 1);
    EXPECT_EQ(Audio_CreateEmitter(), 2);
    // The first creation makes eight slots at once, of which three are in use.
    EXPECT_EQ(g_Audio.emitters.size(), 8u);
    Audio_FreeEmitter(1);
    EXPECT_FALSE(Audio_EmitterExists(1));
    // The freed slot is filled before the unused slots from 3 on.
    EXPECT_EQ(Audio_CreateEmitter(), 1);
    // Six more give ids 3 to 8. Id 8 is the ninth emitter and no longer fits in eight slots, so
    // the table grows to 16, while the count covers live emitters only.
    for (int i = 3; i < 9; ++i)
        Audio_CreateEmitter();
    EXPECT_EQ(g_Audio.emitters.size(), 16u);
    EXPECT_EQ(Audio_GetEmitterCount(), 9);

    // Slot 10 lies inside the table but holds nothing: a bad id.
    float x = 5, y = 5, z = 5;
    Audio_SetEmitterPosition(10, 1, 2, 3);
    // The outputs start at 5, so a sum of 0 shows that the call wrote them even for a bad id.
    Audio_GetEmitterPosition(10, &x, &y, &z);
    EXPECT_EQ(x + y + z, 0.0f);
    Audio_GetEmitterVelocity(10, &x, &y, &z);
    EXPECT_EQ(x + y + z, 0.0f);
    EXPECT_EQ(Audio_GetEmitterGain(10), 0.0f);
    EXPECT_EQ(Audio_GetEmitterPitch(10), 1.0f);
    EXPECT_EQ(Audio_GetEmitterListenerMask(10), 1);
    EXPECT_FALSE(Audio_EmitterExists(10));
    EXPECT_EQ(Audio_PlaySoundOn(10, AddSound(), 0, 1), -1);
    EXPECT_NE(log.text.find("Audio_PlaySound Attempting to play sound on inactive emitter 10\n"), std::string::npos);
    // 99 lies beyond the 16 slots, unlike 10, so this covers the bounds check and not the empty
    // slot.
    EXPECT_EQ(Audio_PlaySoundOn(99, 0, 0, 1), -1);
    EXPECT_EQ(Audio_GetEmitterCount(), 9) << "a bad id creates nothing";
}

TEST_F(AudioEmitters, SettingsReachTheAttachedSources)
{
    const SoundId snd = AddSound();
    g_Audio.sounds[size_t(snd)]->pitch = 0.5f;
    const int32_t e = Audio_CreateEmitter();
    // Set before the sound is played, so the new voice has to take the mask over from its emitter.
    Audio_SetEmitterPosition(e, 10, 20, 30);
    Audio_SetEmitterListenerMask(e, 2);
    const int32_t v = Audio_PlaySoundOn(e, snd, 1, 1);
    CAudioVoice* voice = Audio_GetVoice(v);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->listenerMask, 2);
    EXPECT_EQ(voice->emitter, g_Audio.emitters[size_t(e)]);
    MixerSource* source = SourceRecord(voice);
    EXPECT_EQ(source->listenerMask, 2u);

    Audio_SetEmitterPitch(e, 2);
    EXPECT_FLOAT_EQ(source->pitch, 1.0f) << "sound pitch 0.5 x emitter pitch 2";
    // A negative gain is ignored and the emitter keeps 1, whereas Audio_SetGain turns it into 0.
    Audio_SetEmitterGain(e, -1);
    EXPECT_EQ(Audio_GetEmitterGain(e), 1.0f);
    Audio_SetEmitterGain(e, 0);
    Audio_SetEmitterPosition(e, 7, 8, 9);
    Audio_SetEmitterFalloff(e, 5, 50, 2);
    // Falloff is checked before the tick, so it must reach the source during the call. Gain and
    // position are checked after Audio_Tick.
    EXPECT_EQ(source->referenceDistance, 5.0f);
    EXPECT_EQ(source->maxDistance, 50.0f);
    EXPECT_EQ(source->rolloffFactor, 2.0f);
    Audio_Tick();
    EXPECT_EQ(source->targetGain, 0.0f);
    EXPECT_EQ(source->position[0], 7.0f);
    EXPECT_EQ(source->position[2], 9.0f);

    // Freeing the emitter soft-stops its voices.
    Audio_FreeEmitter(e);
    // The voice outlives its emitter: it is only marked as stopping, so the pointer can still be
    // read here.
    EXPECT_EQ(voice->stopping, 1);
}

TEST_F(AudioEmitters, ListenerDataInfoAndMasterGain)
{
    Audio_SetListenerOrientation(1, 9, 9, 9, 9, 9, 9);
    // The first three numbers after the index are the look-at vector, the last three the up
    // vector, hence lookat_x and up_z of 1 below.
    Audio_SetListenerOrientation(0, 1, 0, 0, 0, 0, 1);
    Audio_SetListenerPosition(0, 3, 4, 5);
    const int32_t data = Audio_GetListenerData(0);
    EXPECT_EQ(MapReal(data, "lookat_x"), 1.0);
    EXPECT_EQ(MapReal(data, "up_z"), 1.0);
    EXPECT_EQ(MapReal(data, "y"), 4.0);
    EXPECT_EQ(g_DsMaps.Get(data)->Size(), 12);
    EXPECT_EQ(Audio_GetListenerData(1), -1);
    // Position and orientation are looked for in the context after a tick, while the master gain
    // below must arrive without one.
    Audio_Tick();
    EXPECT_EQ(context->listenerPosition[1], 4.0f);
    EXPECT_EQ(context->listenerAt[0], 1.0f);

    const int32_t info = Audio_GetListenerInfo(0);
    EXPECT_EQ(MapText(info, "name"), "default");
    EXPECT_EQ(MapReal(info, "mask"), 1.0);
    EXPECT_EQ(MapReal(info, "index"), 0.0);
    EXPECT_EQ(Audio_GetListenerInfo(1), -1);
    // Both calls return a new map that the caller has to destroy.
    DsMap_Destroy(data);
    DsMap_Destroy(info);

    // Listener 1 does not exist: its gain reads 0, and the context must keep its gain of 1.
    Audio_SetMasterGain(1, 0.5f);
    EXPECT_EQ(Audio_GetMasterGain(1), 0.0f);
    EXPECT_EQ(context->listenerGain, 1.0f);
    Audio_SetMasterGain(0, 0.5f);
    EXPECT_EQ(Audio_GetMasterGain(0), 0.5f);
    EXPECT_EQ(context->listenerGain, 0.5f);
    // Negative master gains end up as 0 in the context.
    Audio_SetMasterGain(0, -2.0f);
    EXPECT_EQ(context->listenerGain, 0.0f);
}
