// The audio built-ins as scripts call them: the table in order, the "-noaudio" answers, the
// deprecated music functions, sync-group checks and the debug switches.
#include "Audio_Fixture.h"

#include "../Function/Function_TestKit.h"
#include "Files/Code/Code_Function.h"
#include "Files/Sound/Audio_Builtins.h"
#include "Files/Sound/Audio_Sync.h"

namespace
{
// Hands the kit the audio registration function along with the name, so a routine under test comes
// from the same table that the first test checks.
TRoutine Fn(const char* name)
{
    return fnkit::Registered(name, Audio_RegisterBuiltins);
}
// One script call from lookup to answer. Ids go in as doubles and come back in real, so callers
// cast them to int32_t before using them as voice or queue ids; leaving args out makes a call with
// no arguments.
fnkit::Result A(const char* name, std::vector<fnkit::Arg> args = {}) { return fnkit::Call(Fn(name), std::move(args)); }

using AudioBuiltins = AudioFixture;
} // namespace

// Position is part of the contract here: entry i of the registry must carry name i and its count.
// A built-in inserted in the middle shifts all entries after it, so golden has to change at the
// same place.
TEST_F(AudioBuiltins, TheTableInOrderWithItsCounts)
{
    // The counts are the registered ones, which can differ from what a routine reads:
    // audio_free_play_queue stands here with 0, yet takes a queue id in
    // DeprecatedMusicAndArgumentOrder.
    const std::vector<std::pair<std::string, int32_t>> golden = {
        {"MCI_command", 1},
        {"audio_listener_position", 3},
        {"audio_listener_velocity", 3},
        {"audio_listener_orientation", 6},
        {"audio_emitter_position", 4},
        {"audio_emitter_velocity", 4},
        {"audio_system", 0},
        {"audio_emitter_create", 0},
        {"audio_emitter_free", 1},
        {"audio_play_sound", 3},
        {"audio_play_sound_on", 4},
        {"audio_play_sound_at", 9},
        {"audio_falloff_set_model", 1},
        {"audio_stop_sound", 1},
        {"audio_pause_sound", 1},
        {"audio_resume_sound", 1},
        {"audio_pause_all", 0},
        {"audio_resume_all", 0},
        {"audio_is_playing", 1},
        {"audio_is_paused", 1},
        {"audio_exists", 1},
        {"audio_system_is_available", 0},
        {"audio_sound_is_playable", 1},
        {"audio_master_gain", 1},
        {"audio_emitter_exists", 1},
        {"audio_get_type", 1},
        {"audio_emitter_gain", 2},
        {"audio_emitter_pitch", 2},
        {"audio_emitter_falloff", 4},
        {"audio_channel_num", 1},
        {"audio_play_music", 2},
        {"audio_stop_music", 0},
        {"audio_pause_music", 0},
        {"audio_resume_music", 0},
        {"audio_music_is_playing", 0},
        {"audio_music_gain", 2},
        {"audio_sound_gain", 3},
        {"audio_sound_pitch", 2},
        {"audio_stop_all", 0},
        {"audio_sound_length", 1},
        {"audio_emitter_get_gain", 1},
        {"audio_emitter_get_pitch", 1},
        {"audio_emitter_get_x", 1},
        {"audio_emitter_get_y", 1},
        {"audio_emitter_get_z", 1},
        {"audio_emitter_get_vx", 1},
        {"audio_emitter_get_vy", 1},
        {"audio_emitter_get_vz", 1},
        {"audio_listener_set_position", 4},
        {"audio_listener_set_velocity", 4},
        {"audio_listener_set_orientation", 7},
        {"audio_listener_get_data", 1},
        {"audio_set_master_gain", 2},
        {"audio_get_master_gain", 1},
        {"audio_sound_get_gain", 1},
        {"audio_sound_get_pitch", 1},
        {"audio_get_name", 1},
        {"audio_sound_set_track_position", 2},
        {"audio_sound_get_track_position", 1},
        {"audio_group_load", 1},
        {"audio_group_unload", 1},
        {"audio_group_is_loaded", 1},
        {"audio_group_load_progress", 1},
        {"audio_group_name", 1},
        {"audio_group_stop_all", 1},
        {"audio_group_set_gain", 3},
        {"audio_create_buffer_sound", 6},
        {"audio_free_buffer_sound", 1},
        {"audio_create_play_queue", 3},
        {"audio_free_play_queue", 0},
        {"audio_queue_sound", 4},
        {"audio_start_recording", 1},
        {"audio_stop_recording", 1},
        {"audio_get_recorder_count", 0},
        {"audio_get_recorder_info", 1},
        {"audio_sound_get_listener_mask", 1},
        {"audio_sound_set_listener_mask", 2},
        {"audio_emitter_get_listener_mask", 1},
        {"audio_emitter_set_listener_mask", 2},
        {"audio_get_listener_mask", 0},
        {"audio_set_listener_mask", 1},
        {"audio_get_listener_info", 0},
        {"audio_get_listener_count", 0},
        {"audio_create_sync_group", 1},
        {"audio_destroy_sync_group", 1},
        {"audio_play_in_sync_group", 4},
        {"audio_start_sync_group", 1},
        {"audio_pause_sync_group", 1},
        {"audio_resume_sync_group", 1},
        {"audio_stop_sync_group", 1},
        {"audio_sync_group_get_track_pos", 1},
        {"audio_sync_group_debug", 1},
        {"audio_sync_group_is_playing", 1},
        {"audio_create_stream", 1},
        {"audio_destroy_stream", 1},
        {"audio_debug", 1}
    };
    // The loop reads from index 0, so the registry has to be emptied first; entries left from an
    // earlier registration would push the audio ones to higher indexes.
    BuiltinRegistry_Free();
    Audio_RegisterBuiltins();
    for (size_t i = 0; i < golden.size(); ++i)
    {
        const char* name = nullptr;
        TRoutine f = nullptr;
        // No golden count is negative, so a count that the registry did not fill in cannot match
        // by chance.
        int32_t count = -1;
        BuiltinRegistry_Get(int32_t(i), &name, &f, &count);
        // This has to stop the test: the next line compares name with a std::string, which must
        // not be done with a null pointer.
        ASSERT_NE(name, nullptr) << i;
        EXPECT_EQ(name, golden[i].first) << i;
        EXPECT_EQ(count, golden[i].second) << name;
    }
    // Counts the list itself, so an entry added to or dropped from golden needs a change here too.
    EXPECT_EQ(golden.size(), 96u);
    BuiltinRegistry_Free();
}

TEST_F(AudioBuiltins, NoAudioAnswers)
{
    const SoundId snd = AddSound();
    // The comparison case with sound on: the first voice of the test gets kFirstVoiceId + 1, as a
    // real.
    EXPECT_EQ(A("audio_play_sound", {double(snd), 1.0, 0.0}).real, double(kFirstVoiceId + 1));
    // The switch is global. It is set back below, and SetUp clears it again for the next test of
    // this fixture.
    g_NoAudio = true;
    EXPECT_EQ(A("audio_play_sound", {double(snd), 1.0, 0.0}).kind, uint32_t(VALUE_UNDEFINED));
    // This answer does not follow the switch: it stays 1 while g_NoAudio is set.
    EXPECT_EQ(A("audio_system_is_available").real, 1.0);
    const fnkit::Result exists = A("audio_exists", {double(snd)});
    EXPECT_EQ(exists.kind, uint32_t(VALUE_UNDEFINED)) << "tests the switch itself: left as handed in";
    // Unlike audio_exists, this one does write an answer under the switch, a real 0 instead of
    // undefined.
    EXPECT_EQ(A("audio_sound_is_playable", {double(snd)}).real, 0.0);
    const fnkit::Result mci = A("MCI_command", {"play"});
    EXPECT_EQ(mci.kind, uint32_t(VALUE_STRING));
    EXPECT_EQ(mci.text, "");
    g_NoAudio = false;
    // The sound added before the switch is still in the table, so turning the switch off is enough
    // to find it again.
    EXPECT_EQ(A("audio_exists", {double(snd)}).real, 1.0);
}

TEST_F(AudioBuiltins, DeprecatedMusicAndArgumentOrder)
{
    // Deprecated, but still answers with a real. The kind is checked as well because a value of 0
    // alone would not show that a real was returned.
    const fnkit::Result playing = A("audio_music_is_playing");
    EXPECT_EQ(playing.kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(playing.real, 0.0);
    A("audio_play_music", {1.0, 1.0});
    // Compares the whole log, one line for each call in call order. That is why these calls come
    // first: anything written to the console before this line would break the match.
    EXPECT_EQ(log.text, "audio_music_is_playing :: deprecated function\naudio_play_music :: deprecated function\n");

    const SoundId snd = AddSound("named");
    // The 7 is what shows the order. With the two arguments swapped, priority would read 1, while
    // loop would still be true.
    const int32_t v = int32_t(A("audio_play_sound", {double(snd), 7.0, 1.0}).real);
    EXPECT_EQ(Audio_GetVoice(v)->priority, 7.0f) << "priority is the second argument";
    EXPECT_TRUE(Audio_GetVoice(v)->loop) << "loop the third";
    // A voice id is accepted here and gives the name of the sound it plays.
    EXPECT_EQ(A("audio_get_name", {double(v)}).text, "named");
    // The last argument is the fade time; with 0 the new gain can be read back at once. 0.25 is
    // exact in a float, so the comparison needs no tolerance.
    A("audio_sound_gain", {double(v), 0.25, 0.0});
    EXPECT_EQ(A("audio_sound_get_gain", {double(v)}).real, 0.25);

    const int32_t q = int32_t(A("audio_create_play_queue", {1.0, 8000.0, 0.0}).real);
    EXPECT_EQ(A("audio_free_play_queue", {double(q)}).real, 1.0) << "registered with no arguments, reads one";
    // Only tells a map id from the -1 given for a listener that does not exist; the entries of the
    // map are checked in ListenerDataInfoAndMasterGain.
    EXPECT_EQ(A("audio_get_listener_info", {0.0}).real >= 0, true);
    EXPECT_EQ(A("audio_get_listener_count").real, 1.0);
    // Fewer arguments than the built-in reads: the missing ones are 0, never read past the array.
    EXPECT_EQ(A("audio_free_play_queue").real, 0.0);
    // The missing id reads as 0, and no emitter was created in this test, so the 1 is the answer
    // for an emitter that does not exist.
    EXPECT_EQ(A("audio_emitter_get_pitch").real, 1.0);
}

TEST_F(AudioBuiltins, SyncGroupChecksAndDebugSwitches)
{
    // AddSound leaves compressed false by default, which is what gets this sound refused.
    const SoundId plain = AddSound();
    // No sync group has been created, yet the message is about the sound: its checks do not wait
    // for a valid group.
    EXPECT_EQ(A("audio_play_in_sync_group", {0.0, double(plain)}).real, -1.0);
    EXPECT_EQ(log.text, "Error: cannot play uncompressed sounds in a sync group\n");
    // Each message is compared with the full log, so the log is emptied between the cases.
    log.text.clear();
    EXPECT_EQ(A("audio_play_in_sync_group", {0.0, 55.0}).real, -1.0);
    EXPECT_EQ(log.text, "Error: no sound exists for soundid 55\n");

    CAudioGroup* group = nullptr;
    (void)group;
    // Streamed also sets compressed, so this sound passes the check that stopped the first one and
    // reaches the test of its audio group.
    const SoundId streamed = AddSound("music", 1.0f, true);
    // Group 2 is written straight into the asset and never loaded; the message must name both the
    // asset and this number.
    g_Audio.sounds[size_t(streamed)]->group = 2;
    log.text.clear();
    EXPECT_EQ(Audio_PlayInSyncGroup(0, streamed), -1);
    EXPECT_EQ(log.text, "music: Audio Group 2 is not loaded\n");
    EXPECT_EQ(A("audio_sync_group_is_playing", {0.0}).real, 0.0);

    // The fixture does not reset these flags, so the test puts them back itself. The checks in
    // between are EXPECT, which carry on after a failure, so the last line still runs.
    const uint32_t saved = g_DebugOverlayFlags;
    // Starts with three unrelated bits set, to show that switching a display on replaces the whole
    // value: 0x7 becomes 0x10, not 0x17.
    g_DebugOverlayFlags = 0x7;
    A("audio_debug", {1.0});
    EXPECT_EQ(g_DebugOverlayFlags, 0x10u);
    // Group 3 was never created; the display bit is set all the same.
    A("audio_sync_group_debug", {3.0});
    EXPECT_EQ(g_DebugOverlayFlags, 0x20u) << "one display on turns the other off";
    // Off is a negative number for this built-in, but 0 for audio_debug below.
    A("audio_sync_group_debug", {-1.0});
    EXPECT_EQ(g_DebugOverlayFlags, 0u);
    A("audio_debug", {1.0});
    A("audio_debug", {0.0});
    EXPECT_EQ(g_DebugOverlayFlags, 0u);
    g_DebugOverlayFlags = saved;
}
