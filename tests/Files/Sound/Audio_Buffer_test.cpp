// Buffer sounds, play queues and streams over real script buffers.
#include "Audio_Fixture.h"

#include "../Function/Function_TestKit.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Sound/Audio_Buffer.h"

namespace
{
// Fetches a buffer function as scripts see it, so the tests meet the same errors and refusals a
// script would.
TRoutine BufferFn(const char* name)
{
    return fnkit::Registered(name, Buffer_RegisterBuiltins);
}

// Adds script buffers to the audio fixture and tracks their ids, so buffers still held by sounds
// can be cleaned up.
class AudioBuffers : public AudioFixture
{
  protected:
    void TearDown() override
    {
        // The order matters: the sounds go first, then use counts still standing are zeroed,
        // because a buffer in use refuses deletion, and then the buffers are deleted. A test may
        // have deleted one itself, so a null lookup is passed over.
        Audio_Clear();
        for (int32_t id : made)
            if (IBuffer* b = Buffer_ByIndex(id))
                b->m_userCount = 0;
        Buffer_DeleteAll();
        AudioFixture::TearDown();
    }
    // A fixed buffer whose used size is `bytes`.
    int32_t Filled(int32_t bytes, uint8_t value = 128)
    {
        // Creating a buffer only reserves its size. The write below is what makes its bytes count
        // as used, and a buffer without it is refused as empty.
        const int32_t id = Buffer_Create(bytes, BUFFER_FIXED, 1);
        std::vector<uint8_t> data(size_t(bytes), value);
        Buffer_WriteBytes(id, data.data(), bytes);
        made.push_back(id);
        return id;
    }
    // Mixes the unstarted device by hand, as its thread would.
    void Mix(int32_t frames)
    {
        // One 16-bit sample per output channel and frame.
        std::vector<int16_t> out(size_t(frames) * size_t(device.outputChannels));
        // The block is mixed from the current source positions before those positions move on by
        // the same number of frames.
        Mixer_MixBlock(&device, out.data(), frames);
        Mixer_AdvanceSources(&device, frames);
    }
    std::vector<int32_t> made;
};
} // namespace

TEST_F(AudioBuffers, LengthsRatesAndOffsets)
{
    const int32_t second = Filled(44100 * 4); // one second of 16-bit stereo
    const SoundId stereo = Audio_CreateBufferSound(second, 4, 44100, 0, 0, 1);
    ASSERT_GE(stereo, kBufferSoundBase);
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(stereo), 1.0f);
    // The same 176400 bytes as 16-bit mono hold 88200 samples, which last two seconds at 44100 Hz.
    const SoundId mono = Audio_CreateBufferSound(second, 4, 44100, 0, 0, 0);
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(mono), 2.0f);
    EXPECT_EQ(mono, stereo + 1);

    const int32_t small = Filled(1000);
    // These sounds use one byte per sample in mono, so the length in seconds is bytes divided by
    // rate. A length of 0 means up to the end of the buffer: from offset 100, 900 bytes at 1000 Hz
    // last 0.9 s. The rate is held between 1000 and 48000.
    const struct
    {
        int32_t rate, offset, length;
        float seconds;
    } rows[] = {
        {500, 0, 0, 1.0f},      // raised to 1000
        {96000, 0, 0, 1000.0f / 48000.0f},
        {1000, -10, 0, 1.0f},   // a negative offset counts as 0
        {1000, 100, 0, 0.9f},   // from byte 100 to the end
        {1000, 100, 400, 0.4f},
    };
    for (const auto& row : rows)
    {
        const SoundId id = Audio_CreateBufferSound(small, 1, row.rate, row.offset, row.length, 0);
        ASSERT_GE(id, kBufferSoundBase) << row.rate << " " << row.offset;
        EXPECT_FLOAT_EQ(Audio_GetSoundLength(id), row.seconds) << row.rate << " " << row.offset;
        const CSound* s = Audio_GetSound(id);
        EXPECT_EQ(s->bufferOffset, std::max(row.offset, 0));
    }
    EXPECT_GT(Audio_PlaySound(stereo, 0, 1), kFirstVoiceId);
    EXPECT_FALSE(Audio_Exists(stereo)) << "buffer sounds are never reported as existing";
}

TEST_F(AudioBuffers, RefusedArguments)
{
    const int32_t small = Filled(100);
    const int32_t grow = Buffer_Create(100, BUFFER_GROW, 1);
    made.push_back(grow);
    // Created but not written to, so it has room for 100 bytes and none in use.
    const int32_t empty = Buffer_Create(100, BUFFER_FIXED, 1);
    made.push_back(empty);
    // Offset 50 with length 51 needs 101 bytes of 100, one too many. In the last row the sum is
    // 0x80000010, which does not fit a signed 32-bit integer, so a plain 32-bit addition could
    // turn negative and pass the check.
    const struct
    {
        int32_t buffer, offset, length;
        const char* line;
    } rows[] = {
        {77, 0, 0, "audio_create_buffer_sound: Invalid buffer id: 77\n"},
        {grow, 0, 0, "audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n"},
        {empty, 0, 0, "audio_create_buffer_sound: not queueing data, buffer 2 is empty\n"},
        {small, 50, 51, "audio_create_buffer_sound: not enough data in buffer to create sound with offset 50 length 51"},
        {small, 0, -50, "audio_create_buffer_sound: not enough data in buffer to create sound with offset 0 length -50"},
        {small, 0x7FFFFFF0, 0x20, "audio_create_buffer_sound: not enough data in buffer to create sound with offset "
                                  "2147483632 length 32"},
    };
    for (const auto& row : rows)
    {
        // Emptied for each row so the comparison covers exactly what this one call logged.
        log.text.clear();
        EXPECT_EQ(Audio_CreateBufferSound(row.buffer, 1, 1000, row.offset, row.length, 0), -1) << row.line;
        EXPECT_EQ(log.text, row.line);
    }
    // A bad format or channel value throws a script error, unlike the rows above, which log a line
    // and return -1. ADD_FAILURE is reached only if nothing was thrown.
    try
    {
        Audio_CreateBufferSound(small, 2, 1000, 0, 0, 0);
        ADD_FAILURE() << "no error";
    }
    catch (const ZVLCXException& e)
    {
        EXPECT_STREQ(e.Text(), "audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)");
    }
    try
    {
        Audio_CreateBufferSound(small, 1, 1000, 0, 0, 3);
        ADD_FAILURE() << "no error";
    }
    catch (const ZVLCXException& e)
    {
        EXPECT_STREQ(e.Text(), "audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
    }
    // None of the refused calls may leave a sound behind in the first slot.
    EXPECT_TRUE(g_Audio.bufferSounds.empty() || g_Audio.bufferSounds[0] == nullptr);
}

TEST_F(AudioBuffers, ABufferSoundHoldsItsBuffer)
{
    const int32_t id = Filled(200);
    const SoundId snd = Audio_CreateBufferSound(id, 1, 1000, 0, 0, 0);
    IBuffer* buffer = Buffer_ByIndex(id);
    // Kept to prove later that the storage stayed where it was while the sound was using it.
    const uint8_t* data = buffer->m_pData;
    EXPECT_EQ(buffer->m_userCount, 1);

    EXPECT_EQ(fnkit::ErrorOf(BufferFn("buffer_delete"), {double(id)}), "Cannot delete buffer, it's in use by 1 others");
    // Resizing a buffer in use is ignored without an error, whereas deleting it raises one.
    fnkit::Call(BufferFn("buffer_resize"), {double(id), 100000.0});
    EXPECT_EQ(buffer->m_pData, data) << "the memory the mixer reads does not move";
    EXPECT_EQ(buffer->m_size, 200);

    EXPECT_EQ(Audio_FreeBufferSound(snd), 1);
    // The second free finds nothing and returns 0, and the use count is lowered just once.
    EXPECT_EQ(Audio_FreeBufferSound(snd), 0);
    EXPECT_EQ(buffer->m_userCount, 0);
    // With the count back at 0 the same resize takes effect, and the delete after it succeeds.
    fnkit::Call(BufferFn("buffer_resize"), {double(id), 400.0});
    EXPECT_EQ(buffer->m_size, 400);
    EXPECT_EQ(fnkit::ErrorOf(BufferFn("buffer_delete"), {double(id)}), "<no error>");
}

TEST_F(AudioBuffers, QueuedBuffersComeBackInOrder)
{
    const SoundId q = Audio_CreatePlayQueue(1, 1000, 0);
    EXPECT_EQ(q, kQueueBase);
    EXPECT_NE(log.text.find("create queue 200000\n"), std::string::npos);
    const int32_t a = Filled(100), b = Filled(100), c = Filled(100);
    // The first buffer queued gives the queue a voice, and the later ones join that voice, so they
    // return the same id.
    const int32_t v1 = Audio_QueueSound(q, a, 0, 0);
    EXPECT_EQ(Audio_QueueSound(q, b, 0, 0), v1);
    EXPECT_EQ(Audio_QueueSound(q, c, 0, 0), v1);
    const int32_t playing = Audio_PlaySound(q, 0, 1);
    ASSERT_GT(playing, v1) << "playing the queue gives its voice a new id";
    EXPECT_EQ(Audio_PlaySound(q, 0, 1), -1) << "the queue plays already";
    EXPECT_EQ(Audio_GetTrackPos(q), 0.0f);

    // Three tenths of a second of samples, mixed at 48000 Hz.
    for (int i = 0; i < 40 && PendingEvents().size() < 3; ++i)
    {
        Mix(1024);
        // Mixing alone posts no events; the tick notices which buffers have been played and
        // reports them.
        Audio_Tick();
    }
    const std::vector<PostedEvent> events = PendingEvents();
    ASSERT_EQ(events.size(), 3u);
    const int32_t buffers[] = {a, b, c};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(events[i].event, 74);
        EXPECT_EQ(MapReal(events[i].map, "queue_id"), double(q));
        EXPECT_EQ(MapReal(events[i].map, "buffer_id"), double(buffers[i]));
        EXPECT_EQ(MapReal(events[i].map, "queue_shutdown"), 0.0);
        EXPECT_EQ(Buffer_ByIndex(buffers[i])->m_userCount, 0) << "its buffer sound is freed";
    }
}

TEST_F(AudioBuffers, AFreedQueueReportsTheRest)
{
    const SoundId q = Audio_CreatePlayQueue(4, 22050, 1);
    const int32_t a = Filled(400), b = Filled(400);
    Audio_QueueSound(q, a, 0, 0);
    Audio_QueueSound(q, b, 0, 0);
    // The queue was not played, yet freeing it hands both buffers back through events, in the
    // order they were queued, so a script can reuse them.
    EXPECT_EQ(Audio_FreePlayQueue(q), 1);
    const std::vector<PostedEvent> events = PendingEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(MapReal(events[0].map, "buffer_id"), double(a));
    EXPECT_EQ(MapReal(events[1].map, "buffer_id"), double(b));
    // The last event carries the shutdown mark, which tells the script that no more buffers will
    // come from this queue.
    EXPECT_EQ(MapReal(events[1].map, "queue_shutdown"), 1.0);
    EXPECT_FALSE(Audio_Exists(q));
    // Freeing the same queue again returns 0, and queueing to its old id is refused with a log
    // line.
    EXPECT_EQ(Audio_FreePlayQueue(q), 0);
    log.text.clear();
    EXPECT_EQ(Audio_QueueSound(q, a, 0, 0), -1);
    EXPECT_EQ(log.text, "audio_queue_buffer_sound : Invalid queue id: 200000\n");
}

TEST_F(AudioBuffers, StreamsAreMarkedThenFreed)
{
    EXPECT_EQ(Audio_CreateStream("missing.ogg"), -1);
    EXPECT_EQ(log.text, "audio_create_stream : could not file file 'missing.ogg'\n");
    log.text.clear();
    // This id belongs to the play queues, so the stream call turns it down.
    EXPECT_EQ(Audio_DestroyStream(200000), -1);
    EXPECT_EQ(log.text, "audio_destroy_stream : Invalid stream id: 200000\n");
    EXPECT_EQ(Audio_DestroyStream(300005), -1);

    // The stream is built by hand and put into the list directly, so no sound file is needed. It
    // takes slot 0, which answers to kStreamBase.
    CSound* stream = new CSound();
    stream->streamed = stream->compressed = true;
    g_Audio.streams.push_back(stream);
    EXPECT_EQ(Audio_DestroyStream(kStreamBase), 1);
    EXPECT_TRUE(Audio_Exists(kStreamBase)) << "destroyed but not yet freed";
    // Once marked, the stream can't be looked up for use, although its id still counts as existing
    // until the slot is emptied.
    EXPECT_EQ(Audio_GetSound(kStreamBase), nullptr);
    // The slot is cleared before the sound is freed, so the list does not hold a dangling pointer
    // that later cleanup would follow.
    g_Audio.streams[0] = nullptr;
    CSound_Free(stream);
    EXPECT_FALSE(Audio_Exists(kStreamBase));
}
