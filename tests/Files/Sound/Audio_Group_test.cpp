// Sound assets and audio groups from kit games: SOND kinds, AUDO entries, group files on a
// loader thread, their events, unloading and damaged files.
#include "Audio_Fixture.h"

#include <filesystem>
#include <unistd.h>

#include "Files/Runner/Runner_Form.h"
#include "Files/Support/Support_Async.h"
#include "kit/Kit_GameLoad.h"

namespace
{
// A WAV image of 16-bit (or 8-bit) samples.
kit::Bytes Wav(int channels, int rate, int bits, int frames)
{
    // The image is a 44-byte header followed by the samples, so it plays for frames / rate seconds
    // whatever the channels and width: Wav(1, 22050, 16, 2205) has 4410 data bytes and lasts 0.1
    // s.
    kit::Bytes b;
    // Fields are pushed low byte first, as WAV wants them, whatever the byte order of the host.
    auto put32 = [&b](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); };
    auto put16 = [&b](uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
    const uint32_t data = uint32_t(frames * channels * bits / 8);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out the first 8 bytes of the image: 4 for WAVE, 24 for the fmt chunk
    // and 8 for the data chunk's header make 36.
    put32(36 + data);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(16);
    put16(1);
    put16(uint16_t(channels));
    put32(uint32_t(rate));
    put32(uint32_t(rate * channels * bits / 8));
    put16(uint16_t(channels * bits / 8));
    put16(uint16_t(bits));
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(data);
    // Silence: 8-bit WAV samples are unsigned with their midpoint at 128, 16-bit ones are signed
    // around 0.
    b.resize(b.size() + data, bits == 8 ? 128 : 0);
    return b;
}

// Runs each test with its own scratch directory as the working directory. A test calls Load first,
// writes its group files under assets before AudioGroup_LoadFile reads them, and ticks until a
// started load has finished.
class AudioGroups : public AudioFixture
{
  protected:
    void SetUp() override
    {
        AudioFixture::SetUp();
        GameData_Free();
        // The process id keeps test processes running side by side out of each other's files.
        dir = std::filesystem::temp_directory_path() / ("loomcraft-audio-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "assets");
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    void TearDown() override
    {
        // The sounds go before the game data they were prepared from, and the working directory
        // moves back before the scratch directory is removed.
        Audio_Clear();
        GameData_Free();
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
        AudioFixture::TearDown();
    }
    // Loads the game and prepares its sounds as game preparation does.
    void Load(kit::GameSetup setup)
    {
        setup.options.bits |= 1u << 2;
        // Held in a member, so the bytes outlive this call and stay valid while the test uses the
        // loaded game.
        image = kit::BuildGame(std::move(setup));
        // A failed ASSERT leaves only Load: the sounds stay unprepared, but the calling test goes
        // on.
        ASSERT_EQ(kit::LoadGameQuietly(image), GameDataResult::Ok) << log.text;
        Audio_PrepareSounds();
    }
    void WriteGroupFile(int group, const kit::Bytes& bytes)
    {
        ASSERT_TRUE(kit::WriteFile((dir / "assets" / ("audiogroup" + std::to_string(group) + ".dat")).string(), bytes));
    }
    // Ticks until the group has loaded (the loader thread ends on its own).
    bool TickUntilLoaded(int group)
    {
        // The limit counts ticks, not time; a group that does not load within it makes this return
        // false instead of hanging the test.
        for (int i = 0; i < 2000000 && !AudioGroup_IsLoaded(group); ++i)
        {
            Audio_Tick();
            std::this_thread::yield();
        }
        return AudioGroup_IsLoaded(group);
    }
    std::filesystem::path dir, previous;
    kit::Bytes image;
};
} // namespace

TEST_F(AudioGroups, SoundKindsAndAGameWithoutGroups)
{
    kit::GameSetup setup;
    const int32_t kinds[] = {0, 1, 100, 102, 103, 101, 104, -3};
    for (int i = 0; i < 8; ++i)
        setup.sounds.push_back({false, "s" + std::to_string(i), kinds[i], "s.wav", 0.5f, 4, i == 0 ? 0 : 1});
    // An absent entry still takes index 8, so the second "s1" after it gets index 9.
    setup.sounds.push_back({true});
    setup.sounds.push_back({false, "s1", 0, "again.wav", 1.0f, 0, 0});
    setup.audio = {Wav(1, 22050, 16, 2205), kit::Bytes{1, 2, 3}};
    Load(setup);

    ASSERT_EQ(g_Audio.sounds.size(), 10u);
    // Row i belongs to kinds[i]: 1 and 100 are streamed and compressed, 102 is compressed only,
    // 103 is decompressed on load, and 0, 101, 104 and the negative kind set no flag.
    const struct
    {
        bool streamed, compressed, decompress;
    } flags[] = {{false, false, false}, {true, true, false}, {true, true, false}, {false, true, false},
                 {false, false, true},  {false, false, false}, {false, false, false}, {false, false, false}};
    for (int i = 0; i < 8; ++i)
    {
        const CSound* s = g_Audio.sounds[size_t(i)];
        EXPECT_EQ(s->streamed, flags[i].streamed) << kinds[i];
        EXPECT_EQ(s->compressed, flags[i].compressed) << kinds[i];
        EXPECT_EQ(s->decompressOnLoad, flags[i].decompress) << kinds[i];
        // The setup asked for group 4 here, so this shows the number being overridden, not merely
        // left at its default.
        EXPECT_EQ(s->group, 0) << "no AGRP: every sound is of group 0";
        EXPECT_EQ(s->gain, 0.5f);
    }
    EXPECT_EQ(g_Audio.sounds[8], nullptr);
    EXPECT_STREQ(Audio_GetSoundName(8), nullptr);
    EXPECT_EQ(Audio_FindSound("s1"), 9) << "the last match wins";
    EXPECT_EQ(Audio_FindSound("nothing"), -1);
    EXPECT_STREQ(g_Audio.sounds[9]->fileName, "again.wav");

    // Sound 0 holds a WAV of a tenth of a second; the others' entry is no WAV.
    EXPECT_GT(g_Audio.sounds[0]->mixerBuffer, 0);
    EXPECT_NEAR(Audio_GetSoundLength(0), 0.1f, 1e-4f);
    EXPECT_EQ(g_Audio.sounds[5]->mixerBuffer, 0) << "a broken WAV gives no buffer";
    // Sound 3 is compressed, so it keeps the raw entry and its size instead of a mixer buffer made
    // from it.
    EXPECT_EQ(g_Audio.sounds[3]->oggSize, 3);
    EXPECT_TRUE(AudioGroup_IsLoaded(0));
    EXPECT_EQ(AudioGroup_GetProgress(0), 100);
    EXPECT_FALSE(AudioGroup_LoadFile(0));
    EXPECT_GT(Audio_PlaySound(0, 0, 1), kFirstVoiceId);
    EXPECT_EQ(Audio_PlaySound(1, 0, 1), -1) << "streamed sounds fail to start until the streaming side exists";
}

TEST_F(AudioGroups, AGroupLoadsOnItsThreadPostsItsEventAndUnloads)
{
    kit::GameSetup setup;
    // The last two values are the group and the entry within that group's own file: g1a and g1b
    // use entries 0 and 1 of audiogroup1.dat, although the game's own audio holds a single entry.
    setup.sounds = {{false, "main", 0, "a.wav", 1, 0, 0}, {false, "g1a", 0, "b.wav", 1, 1, 0},
                    {false, "g1b", 0, "c.wav", 1, 1, 1}, {false, "g3", 0, "d.wav", 1, 3, 0}};
    setup.audio = {Wav(2, 44100, 16, 4410)};
    setup.audioGroups = {"audiogroup_default", "music", "unused", "broken"};
    Load(setup);
    WriteGroupFile(1, kit::BuildAudioGroupFile({Wav(1, 22050, 8, 22050), Wav(2, 22050, 16, 11025)}));
    kit::Bytes bad = kit::BuildAudioGroupFile({Wav(1, 22050, 8, 100)});
    // One changed byte ahead of the length field at offset 12 is enough to have the file refused.
    bad[8] = 'X';
    WriteGroupFile(3, bad);

    EXPECT_STREQ(AudioGroups_GetName(1), "music");
    EXPECT_STREQ(AudioGroups_GetName(9), "<undefined>");
    EXPECT_FALSE(AudioGroup_IsLoaded(1));
    EXPECT_EQ(Audio_PlaySound(1, 0, 1), -1);
    EXPECT_NE(log.text.find("g1a: Audio Group 1 is not loaded\n"), std::string::npos);
    // The positional play answers the same refusal with 0 where Audio_PlaySound gives -1.
    EXPECT_EQ(Audio_PlaySoundAt(1, 0, 0, 0, 0, 1, 100, 1, 1), 0);

    // The format is checked inside the call: the result and the log line are there without a tick.
    EXPECT_FALSE(AudioGroup_LoadFile(3));
    EXPECT_NE(log.text.find("Format error loading audiogroup3.dat\n"), std::string::npos);
    EXPECT_FALSE(AudioGroup_LoadFile(2)) << "a group without sounds";

    ASSERT_TRUE(AudioGroup_LoadFile(1));
    EXPECT_FALSE(AudioGroup_LoadFile(1)) << "already loading";
    EXPECT_NE(log.text.find("Audio group 1 -> Loading...\n"), std::string::npos);
    ASSERT_TRUE(TickUntilLoaded(1));
    EXPECT_NE(log.text.find("Audio group 1 -> Loaded\n"), std::string::npos);
    EXPECT_EQ(AudioGroup_GetProgress(1), 100);
    // Exactly one event: the refused loads of groups 3 and 2 posted none.
    const std::vector<PostedEvent> events = PendingEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, 72);
    const int32_t map = events[0].map;
    EXPECT_EQ(MapText(map, "type"), "audiogroup_load");
    EXPECT_EQ(MapReal(map, "group_id"), 1.0);

    EXPECT_NEAR(Audio_GetSoundLength(1), 1.0f, 1e-4f) << "8-bit mono, 22050 frames";
    EXPECT_NEAR(Audio_GetSoundLength(2), 0.5f, 1e-4f);
    // Played looping, so the voice cannot run out by itself and the unload has to stop it.
    const int32_t v = Audio_PlaySound(2, 1, 1);
    ASSERT_GT(v, kFirstVoiceId);

    // Unloading waits for the group's voices to stop.
    ASSERT_TRUE(AudioGroup_Unload(1));
    EXPECT_FALSE(AudioGroup_Unload(1));
    // State 3 lasts from the accepted unload until the group's voices are gone; 0 is the unloaded
    // state, from which a new load may start.
    EXPECT_EQ(AudioGroup_Get(1)->state, 3);
    Audio_Tick();
    EXPECT_EQ(AudioGroup_Get(1)->state, 3) << "the voice is still stopping";
    Audio_Tick();
    Audio_Tick();
    EXPECT_EQ(AudioGroup_Get(1)->state, 0);
    EXPECT_NE(log.text.find("Audio group 1 -> Unloaded\n"), std::string::npos);
    EXPECT_EQ(g_Audio.sounds[2]->data, nullptr) << "no pointer into the freed file";
    // -1 marks a sound whose group is not loaded, unlike the 0 that a broken WAV leaves.
    EXPECT_EQ(g_Audio.sounds[2]->mixerBuffer, -1);
    EXPECT_NEAR(Audio_GetSoundLength(2), 0.5f, 1e-4f) << "answered from the stored length";

    ASSERT_TRUE(AudioGroup_LoadFile(1));
    ASSERT_TRUE(TickUntilLoaded(1));
    EXPECT_GT(Audio_PlaySound(1, 0, 1), kFirstVoiceId);
}

TEST_F(AudioGroups, DamagedGroupFilesAreRefused)
{
    kit::GameSetup setup;
    setup.sounds = {{false, "g1", 0, "a.wav", 1, 1, 0}};
    setup.audioGroups = {"audiogroup_default", "g"};
    Load(setup);
    const kit::Bytes good = kit::BuildAudioGroupFile({Wav(1, 22050, 16, 100)});
    // Overwrites one little-endian 32-bit field in a copy of the good file, so each case differs
    // from it in that field alone.
    auto with = [&](size_t at, uint32_t v) {
        kit::Bytes b = good;
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
        return b;
    };
    // With one entry the fields lie at 12 (length), 16 (entry count), 20 (entry offset) and 24
    // (entry length). The length 0xFFFFFFF0 also catches a bounds check done in 32 bits: added to
    // an offset of 16 or more it wraps to a small number.
    const std::vector<std::pair<const char*, kit::Bytes>> cases = {
        {"cut in its header", kit::Bytes(good.begin(), good.begin() + 14)},
        {"cut in its entry", kit::Bytes(good.begin(), good.end() - 20)},
        {"zero length", with(12, 0)},
        {"length past the end", with(12, uint32_t(good.size()))},
        {"entry count past the payload", with(16, 100000)},
        {"entry offset past the end", with(20, uint32_t(good.size()) + 8)},
        {"entry length past the end", with(24, 0xFFFFFFF0u)},
    };
    for (const auto& c : cases)
    {
        WriteGroupFile(1, c.second);
        // Cleared for each case, so the comparison below proves that exactly one line was logged.
        log.text.clear();
        EXPECT_FALSE(AudioGroup_LoadFile(1)) << c.first;
        EXPECT_EQ(log.text, "Format error loading audiogroup1.dat\n") << c.first;
        // A refused file must leave the group unloaded, or the next case could not try again.
        EXPECT_EQ(AudioGroup_Get(1)->state, 0) << c.first;
    }
    std::filesystem::remove(dir / "assets" / "audiogroup1.dat");
    log.text.clear();
    EXPECT_FALSE(AudioGroup_LoadFile(1));
    EXPECT_EQ(log.text, "Failed to load audiogroup1.dat\n");
}
