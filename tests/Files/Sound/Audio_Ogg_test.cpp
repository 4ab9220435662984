// Streamed, compressed and decompressed Ogg Vorbis sounds through the streaming threads and the
// mixer, held against oggdec's decode of the same files.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Audio_Fixture.h"
#include "Audio_OggFiles.h"
#include "Files/Sound/Audio_Buffer.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/ZVOpenAL/ALu.h"

namespace
{
// One fixture to encode; the name is also the file name that Make and Reference share.
struct Tone
{
    const char* name;
    int rate;
    int channels;
};
// Both rates with both channel counts. Other tests reuse these names, and must ask for the same
// rate, channels and 1.5 s, because Make keeps the first file it made for a name.
const Tone kTones[] = {{"mono22", 22050, 1}, {"stereo44", 44100, 2}, {"mono44", 44100, 1}, {"stereo22", 22050, 2}};
} // namespace

TEST_F(OggTest, EveryKindDecodesAsOggdecDoes)
{
    for (const Tone& tone : kTones)
        for (Kind kind : {Kind::Streamed, Kind::Compressed, Kind::Decompressed})
        {
            SCOPED_TRACE(std::string(tone.name) + " kind " + std::to_string(int(kind)));
            const std::string path = OggFiles::Make(tone.name, tone.rate, tone.channels, 1.5);
            const std::vector<int16_t> want = OggFiles::Reference(tone.name);
            // Follows each tone's rate, so the mixer does not resample and the output can be
            // compared sample by sample.
            device.frequency = tone.rate;
            const SoundId id = AddOgg(path, kind);
            const int32_t voiceId = PlayAndWait(id);
            // The reference is interleaved: 132300 samples of a stereo tone are 66150 frames.
            const int64_t frames = int64_t(want.size()) / tone.channels;
            // The extra 2048 frames reach past the end, to show that silence follows.
            const std::vector<float> got = Capture(voiceId, frames + 2048, tone.channels);
            double gain = 0;
            std::vector<float> head(got.begin(), got.begin() + int64_t(want.size()));
            EXPECT_LT(OggFiles::Difference(head, want, &gain), 40.0);
            // Needed beside the difference: silent output fits a gain of 0 and would then differ
            // from the reference by nothing.
            EXPECT_GT(gain, 0.5);
            EXPECT_LT(gain, 1.01);
            // Nothing after the end.
            for (size_t i = want.size(); i < got.size(); ++i)
                ASSERT_EQ(got[i], 0.0f) << i;
            Audio_Tick();
            // Streamed and compressed sounds are fed by a streaming channel, so their voices end
            // only after that channel has finished and a tick has noticed it.
            if (kind != Kind::Decompressed)
            {
                EXPECT_TRUE(Await([&] {
                    Audio_Tick();
                    return Ended(voiceId);
                })) << "the ended stream finishes its voice on the main thread";
            }
            // Leaves nothing playing that could be mixed into the next combination.
            Audio_StopAll(true);
            Audio_Tick();
        }
}

TEST_F(OggTest, LoopsWithoutGapOrRepeatAtTheSeam)
{
    for (Kind kind : {Kind::Streamed, Kind::Compressed})
    {
        const std::string path = OggFiles::Make("loop", 44100, 2, 0.5);
        const std::vector<int16_t> once = OggFiles::Reference("loop");
        std::vector<int16_t> want;
        // The expected output is the decode three times end to end; a block lost or repeated at a
        // seam would shift everything after it.
        for (int i = 0; i < 3; ++i)
            want.insert(want.end(), once.begin(), once.end());
        device.frequency = 44100;
        const int32_t voiceId = PlayAndWait(AddOgg(path, kind), true);
        const std::vector<float> got = Capture(voiceId, int64_t(want.size()) / 2, 2);
        EXPECT_LT(OggFiles::Difference(got, want, nullptr), 40.0) << int(kind);
        // More than one pass through the sound has been heard, and the looping voice must still be
        // alive.
        EXPECT_TRUE(Audio_IsPlaying(voiceId));
        Audio_StopVoice(VoiceOf(voiceId), true);
        // Even an immediate stop needs the channel to let go first, so the voice id goes on
        // resolving for a while.
        EXPECT_TRUE(Await([&] {
            Audio_Tick();
            return Ended(voiceId);
        }));
    }
}

TEST_F(OggTest, StartPositionAndTrackPositions)
{
    const std::string path = OggFiles::Make("four", 22050, 1, 4.0);
    const std::vector<int16_t> all = OggFiles::Reference("four");
    device.frequency = 22050;
    CSound* sound = NewOgg(path, Kind::Compressed);
    // 2.5 s at 22050 Hz is sample 55125, where the expected slice below begins.
    sound->startPosition = 2.5f;
    const SoundId id = Add(sound);
    const int32_t voiceId = PlayAndWait(id);
    // Nothing has been mixed yet, so the position is exactly the start position.
    EXPECT_NEAR(Audio_GetTrackPos(voiceId), 2.5f, 0.001f);
    const std::vector<float> got = Capture(voiceId, 22050, 1);
    const std::vector<int16_t> want(all.begin() + 55125, all.begin() + 55125 + 22050);
    EXPECT_LT(OggFiles::Difference(got, want, nullptr), 40.0);
    // One second was captured, so 2.5 s has become 3.5 s; the length below still counts the whole
    // sound.
    EXPECT_NEAR(Audio_GetTrackPos(voiceId), 3.5f, 0.01f);
    EXPECT_NEAR(Audio_GetSoundLength(id), 4.0f, 0.001f);
    Audio_StopVoice(VoiceOf(voiceId), true);

    // A looping voice 5.5 s into a 2 s sound.
    const std::string two = OggFiles::Make("two", 22050, 1, 2.0);
    const int32_t looping = PlayAndWait(AddOgg(two, Kind::Streamed), true);
    // 22050 * 11 / 2 is 121275 frames, or 5.5 s; two full rounds of 2 s leave a position of 1.5 s.
    Capture(looping, 22050 * 11 / 2, 1);
    EXPECT_NEAR(Audio_GetTrackPos(looping), 1.5f, 0.01f);
}

TEST_F(OggTest, MissingFileAndRefusedChannels)
{
    // No filePath is set, so the play is refused in the call itself and no voice is made.
    CSound* sound = new CSound();
    sound->fileName = strdup("nosuch.ogg");
    sound->streamed = sound->compressed = true;
    const SoundId id = Add(sound);
    EXPECT_EQ(Audio_PlaySound(id, 0, 1), -1);
    EXPECT_NE(log.text.find("COggAudio::PlaySound- could not find audio file for sound nosuch.ogg\n"), std::string::npos);

    // A file that vanished after it was found: the thread logs and the voice is finished.
    CSound* gone = new CSound();
    gone->fileName = strdup("gone.ogg");
    gone->streamed = gone->compressed = true;
    gone->filePath = strdup((OggFiles::Dir() + "/gone.ogg").c_str());
    // Here a path is set, so the play succeeds and hands out a voice; the missing file is
    // discovered only when the stream is opened.
    const int32_t voiceId = Audio_PlaySound(Add(gone), 0, 1);
    ASSERT_GE(voiceId, kFirstVoiceId);
    EXPECT_TRUE(Await([&] {
        Audio_Tick();
        return Ended(voiceId);
    }));
    // Waited for separately, so the test does not depend on whether the log line or the end of the
    // voice comes first.
    EXPECT_TRUE(Await([&] {
        Audio_Tick();
        return log.text.find("Could not open Ogg file " + OggFiles::Dir() + "/gone.ogg\n") != std::string::npos;
    }));

    // Six channels have no mixer format: refused at load and when streamed.
    ASSERT_TRUE(OggFiles::Run("sox -n -r 22050 -c 6 -b 16 -e signed-integer " + OggFiles::Dir() + "/six.wav synth 0.3 sine 440") &&
                OggFiles::Run("oggenc -Q -o " + OggFiles::Dir() + "/six.ogg " + OggFiles::Dir() + "/six.wav"));
    CSound* six = NewOgg(OggFiles::Dir() + "/six.ogg", Kind::Decompressed, "six.ogg");
    EXPECT_EQ(six->mixerBuffer, 0);
    EXPECT_NE(log.text.find("Cannot decode ogg six.ogg: 6 channels"), std::string::npos);
    // This sound was never added to g_Audio, so the test still owns it.
    delete six;
    // The streamed sound is accepted by the play and refused once its header has been read, so
    // both the ended voice and the log line are awaited.
    const int32_t sixVoice = Audio_PlaySound(Add(NewOgg(OggFiles::Dir() + "/six.ogg", Kind::Streamed, "six.ogg")), 0, 1);
    EXPECT_TRUE(Await([&] {
        Audio_Tick();
        return Ended(sixVoice) && log.text.find("Ogg stream six.ogg refused: 6 channels") != std::string::npos;
    }));
}

TEST_F(OggTest, ChannelCountNotAMultipleOfFourLeavesSourcesWithoutChannel)
{
    const std::string path = OggFiles::Make("mono22", 22050, 1, 1.5);
    const SoundId id = AddOgg(path, Kind::Compressed);
    Audio_SetChannelCount(5); // 6 sources, 4 streaming channels
    std::vector<int32_t> voices;
    // Looping, so no voice ends and gives its source back while the six are being started.
    for (int i = 0; i < 6; ++i)
        voices.push_back(Audio_PlaySound(id, 1, 1));
    for (int i = 0; i < 4; ++i)
        EXPECT_GE(voices[size_t(i)], kFirstVoiceId);
    // Sources 4 and 5 exist but no streaming channel serves them; the play reports that instead of
    // leaving a silent voice.
    EXPECT_EQ(voices[4], -1);
    EXPECT_EQ(voices[5], -1);
    EXPECT_NE(log.text.find("COggAudio::PlaySound- no streaming channel serves source 4\n"), std::string::npos);
}

TEST_F(OggTest, PollingRunsThePassesFromTheTick)
{
    // Set before the first play, so that the attempt to start a streaming thread fails and the
    // passes run inside Audio_Tick. That makes every step below repeatable: nothing happens
    // between two ticks.
    COggAudio::SetThreadStartFails(true);
    const std::string path = OggFiles::Make("mono22", 22050, 1, 1.5);
    const SoundId id = AddOgg(path, Kind::Compressed);

    // Stopped before any pass took the play: the channel never opens and the voice is finished.
    int32_t voiceId = Audio_PlaySound(id, 0, 1);
    ASSERT_GE(voiceId, kFirstVoiceId);
    EXPECT_TRUE(COggAudio::RunsOnMainThread());
    EXPECT_NE(log.text.find("creating ogg thread, swapping to main thread polling\n"), std::string::npos);
    CAudioVoice* voice = VoiceOf(voiceId);
    // Taken while the voice is still active, since the source is examined after the voice has been
    // finished.
    const uint32_t source = Audio_SourceOf(voice);
    Audio_StopVoice(voice, true);
    // Waits for two more passes because one may be under way when the count is read; the second is
    // then certain to have started after the stop.
    EXPECT_TRUE(AwaitPasses(voice->sourceIndex));
    Audio_Tick();
    // Read through the pointer, as the id no longer resolves once the voice is finished.
    EXPECT_FALSE(voice->active);
    EXPECT_NE(State(source), AL_PLAYING);

    // No tick, no pass: the play waits for the frame.
    voiceId = Audio_PlaySound(id, 0, 1);
    voice = VoiceOf(voiceId);
    // The source stays in its initial state and the count unchanged, as no tick lies between the
    // play and these checks.
    const int64_t passes = COggAudio::PassesRun(voice->sourceIndex);
    EXPECT_EQ(State(Audio_SourceOf(voice)), AL_INITIAL);
    EXPECT_EQ(COggAudio::PassesRun(voice->sourceIndex), passes);

    // Paused before the pass took it: starts paused; a resume before the pass clears the mark.
    Audio_PauseVoice(voice);
    EXPECT_TRUE(AwaitPasses(voice->sourceIndex));
    EXPECT_EQ(State(Audio_SourceOf(voice)), AL_PAUSED);
    // Stopped and finished before the next part, which needs a fresh play that no pass has seen.
    Audio_StopVoice(voice, true);
    EXPECT_TRUE(AwaitPasses(voice->sourceIndex));
    Audio_Tick();
    voiceId = Audio_PlaySound(id, 0, 1);
    voice = VoiceOf(voiceId);
    Audio_PauseVoice(voice);
    Audio_ResumeVoice(voice);
    EXPECT_TRUE(AwaitPasses(voice->sourceIndex));
    EXPECT_EQ(State(Audio_SourceOf(voice)), AL_PLAYING);

    // A seek while paused refills and stays paused.
    Audio_PauseVoice(voice);
    EXPECT_EQ(State(Audio_SourceOf(voice)), AL_PAUSED);
    // The seek has to replace the blocks already queued without starting the source, so the state
    // is checked again after the passes.
    Audio_SetTrackPosition(voiceId, 1.0f);
    EXPECT_TRUE(AwaitPasses(voice->sourceIndex));
    EXPECT_EQ(State(Audio_SourceOf(voice)), AL_PAUSED);
    EXPECT_NEAR(Audio_GetTrackPos(voiceId), 1.0f, 0.001f);
    Audio_ResumeVoice(voice);
    // Set only here, as this is the first part that compares samples.
    device.frequency = 22050;
    const std::vector<int16_t> all = OggFiles::Reference("mono22");
    const std::vector<float> got = Capture(voiceId, 4096, 1);
    // 1.0 s of a mono tone at 22050 Hz is sample 22050; hearing it first proves that no block from
    // before the seek was left in the queue.
    EXPECT_LT(OggFiles::Difference(got, std::vector<int16_t>(all.begin() + 22050, all.begin() + 22050 + 4096), nullptr),
              40.0);
}

TEST_F(OggTest, SeekWhilePausedOnAStreamingThread)
{
    const std::string path = OggFiles::Make("stereo44", 44100, 2, 1.5);
    device.frequency = 44100;
    const int32_t voiceId = PlayAndWait(AddOgg(path, Kind::Streamed));
    CAudioVoice* voice = VoiceOf(voiceId);
    // Pause and seek are issued back to back while the streaming thread is running, so the thread
    // has to refill without undoing the pause.
    Audio_PauseVoice(voice);
    Audio_SetTrackPosition(voiceId, 0.5f);
    EXPECT_TRUE(AwaitPasses(voice->sourceIndex));
    EXPECT_EQ(State(Audio_SourceOf(voice)), AL_PAUSED);
    EXPECT_TRUE(Audio_IsPaused(voiceId));
    Audio_ResumeVoice(voice);
    const std::vector<int16_t> all = OggFiles::Reference("stereo44");
    const std::vector<float> got = Capture(voiceId, 2048, 2);
    // 0.5 s at 44100 Hz is 22050 frames, or 44100 interleaved samples; 2048 stereo frames are 4096
    // samples.
    EXPECT_LT(OggFiles::Difference(got, std::vector<int16_t>(all.begin() + 44100, all.begin() + 44100 + 4096), nullptr),
              40.0);
}

TEST_F(OggTest, DestroyedStreamIsFreedOnlyAfterItsChannelEnds)
{
    const std::string path = OggFiles::Make("mono22", 22050, 1, 1.5);
    CSound* stream = NewOgg(path, Kind::Streamed);
    g_Audio.streams.push_back(stream);
    // Streams live in a list of their own, and their ids are the list index offset by kStreamBase.
    const SoundId id = kStreamBase + SoundId(g_Audio.streams.size() - 1);
    // Looping, so the channel goes on using the stream until the test stops it.
    const int32_t voiceId = PlayAndWait(id, true);
    Audio_DestroyStream(id);
    Audio_Tick();
    // The destroy is only remembered: freeing now would take the sound away from the channel still
    // reading it.
    EXPECT_TRUE(Audio_Exists(id)) << "still playing on a channel";
    ASSERT_NE(g_Audio.streams.back(), nullptr);
    Audio_StopVoice(VoiceOf(voiceId), true);
    EXPECT_TRUE(Await([&] {
        Audio_Tick();
        // The slot is emptied but not removed, so the ids of other streams keep their meaning.
        return g_Audio.streams.back() == nullptr;
    }));
    EXPECT_FALSE(Audio_Exists(id));
}

// Cut and damaged data: logged, never a read outside the data (the memory is exactly its size).
TEST_F(OggTest, DamagedDataIsRefusedOrEndsEarly)
{
    const std::string path = OggFiles::Make("stereo22", 22050, 2, 1.5);
    const std::vector<uint8_t> whole = OggFiles::ReadAll(path);
    std::vector<std::vector<uint8_t>> cases;
    // The cuts run from no data at all to one byte short of the whole file; min keeps the fixed
    // cuts inside a file smaller than they are.
    for (size_t cut : {size_t(0), size_t(1), size_t(27), size_t(58), size_t(200), size_t(4000), whole.size() / 2, whole.size() - 1})
        cases.emplace_back(whole.begin(), whole.begin() + int64_t(std::min(cut, whole.size())));
    for (size_t at : {size_t(0), size_t(5), size_t(30), size_t(100), size_t(3000), whole.size() / 3, whole.size() - 10})
    {
        std::vector<uint8_t> flipped = whole;
        // XOR with a nonzero value changes the byte whatever it was. Two neighbours are changed,
        // so `at` has to stay below the last index.
        flipped[at] ^= 0x5A;
        flipped[at + 1] ^= 0xFF;
        cases.push_back(flipped);
    }
    device.frequency = 22050;
    for (size_t c = 0; c < cases.size(); ++c)
    {
        SCOPED_TRACE(c);
        data.push_back(std::make_unique<std::vector<uint8_t>>(cases[c]));
        CSound* sound = new CSound();
        sound->fileName = strdup("damaged.ogg");
        // The pointer of an empty vector is unspecified, so the empty case passes null with size
        // 0.
        sound->oggData = data.back()->empty() ? nullptr : data.back()->data();
        sound->oggSize = int32_t(data.back()->size());
        // Runs the full decode only for its handling of the data; the result is then replaced, so
        // that the play below takes the compressed path.
        sound->mixerBuffer = DecompressOgg(sound);
        sound->mixerBuffer = 0;
        sound->compressed = true;
        const SoundId id = Add(sound);
        const int32_t voiceId = Audio_PlaySound(id, 0, 1);
        // Either outcome is accepted: a refused play, or a voice that must then end by itself.
        if (voiceId >= kFirstVoiceId)
        {
            // 44100 frames are 2 s, longer than the undamaged tone, so whatever can be decoded is
            // played out.
            Capture(voiceId, 44100, 2);
            EXPECT_TRUE(Await([&] {
                Audio_Tick();
                return Ended(voiceId);
            }));
        }
        // And as a file.
        const std::string file = OggFiles::Dir() + "/damaged.ogg";
        FILE* out = fopen(file.c_str(), "wb");
        // The empty case still creates the file, so it tests an empty file and not a missing one.
        if (!cases[c].empty())
            fwrite(cases[c].data(), 1, cases[c].size(), out);
        fclose(out);
        const int32_t fileVoice = Audio_PlaySound(AddOgg(file, Kind::Streamed), 0, 1);
        ASSERT_GE(fileVoice, kFirstVoiceId);
        Capture(fileVoice, 44100, 2);
        // The voice has to be over before the next case writes to the same path.
        EXPECT_TRUE(Await([&] {
            Audio_Tick();
            return Ended(fileVoice);
        }));
    }
    // Checked once after all the cases, so it asks for at least one such refusal and not for one
    // per case.
    EXPECT_NE(log.text.find("Error -132 opening ogg stream for damaged.ogg\n"), std::string::npos);
}

// Everything at once on all four streaming threads and a sync group; run under ThreadSanitizer
// by hand (README).
TEST_F(OggTest, FourThreadsAndASyncGroupTogether)
{
    device.frequency = 22050;
    const std::string path = OggFiles::Make("mono22", 22050, 1, 1.5);
    const SoundId streamed = AddOgg(path, Kind::Streamed);
    const SoundId compressed = AddOgg(path, Kind::Compressed);
    const int32_t group = COggAudio::CreateSyncGroup(true);
    // Without a voice and with a group number the play adds the sound to that group and returns
    // its slot; the group reads one member from memory and one from a file.
    EXPECT_EQ(COggAudio::PlaySound(g_Audio.sounds[size_t(compressed)], nullptr, group), 0);
    EXPECT_EQ(COggAudio::PlaySound(g_Audio.sounds[size_t(streamed)], nullptr, group), 1);
    COggAudio::PlaySyncGroup(group);
    std::vector<int32_t> voices;
    // Even voices are compressed and odd ones streamed, and all loop, so none ends by itself
    // during the rounds.
    for (int i = 0; i < 8; ++i)
        voices.push_back(Audio_PlaySound(i % 2 ? streamed : compressed, 1, 1));
    // As 8 is a multiple of 4, voice n meets the same action each time it comes up, the one of
    // case n % 4.
    for (int round = 0; round < 20; ++round)
    {
        MixFrames(1024);
        Audio_Tick();
        CAudioVoice* voice = VoiceOf(voices[size_t(round % 8)]);
        if (voice == nullptr)
            continue;
        switch (round % 4)
        {
        // The rounds that get here are 0, 4, 8, 12 and 16, giving 0, 1.0, 0.75, 0.5 and 0.25 s,
        // all inside the 1.5 s tone.
        case 0: Audio_SetTrackPosition(voice->voiceId, 0.25f * float(round % 5)); break;
        case 1: Audio_PauseVoice(voice); break;
        case 2: Audio_ResumeVoice(voice); break;
        default: (void)Audio_GetTrackPos(voice->voiceId); break;
        }
        (void)COggAudio::GetSyncGroupPosition(group);
        (void)COggAudio::IsSyncGroupPlaying(group);
    }
    // The stops are only requested here; the wait below ticks until every id has stopped
    // resolving.
    for (int32_t id : voices)
        if (CAudioVoice* voice = VoiceOf(id))
            Audio_StopVoice(voice, true);
    COggAudio::StopSyncGroup(group);
    EXPECT_TRUE(Await([&] {
        Audio_Tick();
        for (int32_t id : voices)
            if (!Ended(id))
                return false;
        return true;
    }));
    // The group goes last, after its stop and the end of all voices; -1 is the position reported
    // for an empty slot.
    COggAudio::DestroySyncGroup(group);
    EXPECT_EQ(COggAudio::GetSyncGroupPosition(group), -1.0f);
}
