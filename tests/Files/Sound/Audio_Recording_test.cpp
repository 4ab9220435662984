// Recording through capture functions put in place of the system library's: the recorder list,
// its indices, and the events of captured audio.
#include "Audio_Fixture.h"

#include <atomic>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Sound/Audio_Buffer.h"
#include "Files/Sound/ZVOpenAL/ALCdevice.h"

namespace
{
std::atomic<int32_t> s_waiting{0};
std::atomic<int> s_opens{0};

void* Open(const char*, uint32_t, int32_t, int32_t)
{
    s_opens.fetch_add(1);
    return &s_waiting;
}
void GetIntegerv(void*, int32_t parameter, int32_t size, int32_t* values)
{
    if (parameter == ALC_CAPTURE_SAMPLES && size >= 4)
        *values = s_waiting.load();
}
void Samples(void*, void* buffer, int32_t samples)
{
    int16_t* out = static_cast<int16_t*>(buffer);
    for (int32_t i = 0; i < samples; ++i)
        out[i] = 0x1234;
    // What was handed out leaves the count, or the next query would offer the same samples again.
    s_waiting.fetch_sub(samples);
}
char Close(void*) { return 1; }
void Start(void*) {}
void Stop(void*) {}
// The written terminator ends the name and the literal's own one ends the list, so the list holds
// exactly one device.
const char* DeviceList(void*, int32_t) { return "Test Mic\0"; }

class AudioRecording : public AudioFixture
{
  protected:
    void SetUp() override
    {
        AudioFixture::SetUp();
        s_waiting.store(0);
        s_opens.store(0);
        functions.alcCaptureOpenDevice = &Open;
        functions.alcGetIntegerv = &GetIntegerv;
        functions.alcCaptureSamples = &Samples;
        functions.alcCaptureCloseDevice = &Close;
        functions.alcCaptureStart = &Start;
        functions.alcCaptureStop = &Stop;
        functions.alcGetString = &DeviceList;
        SystemAL::SetTestFunctions(&functions);
        ASSERT_TRUE(SystemAL::Acquire()); // as the output device holds the library
    }
    void TearDown() override
    {
        Audio_ClearRecordings();
        SystemAL::Release();
        SystemAL::SetTestFunctions(nullptr);
        Buffer_DeleteAll();
        AudioFixture::TearDown();
    }
    SystemAL::Functions functions{};
};
} // namespace

TEST_F(AudioRecording, IndicesOfTheRecorderList)
{
    EXPECT_EQ(Audio_StartRecording(0), -1) << "the list is filled only by the count";
    EXPECT_EQ(log.text, "audio_start_recording: device 0 not available\n");
    EXPECT_EQ(Audio_GetRecorderCount(), 1);
    const int32_t info = Audio_GetRecorderInfo(0);
    EXPECT_EQ(MapText(info, "name"), "Test Mic");
    EXPECT_EQ(MapReal(info, "sample_rate"), 16000.0);
    EXPECT_EQ(MapReal(info, "data_format"), 4.0);
    DsMap_Destroy(info);
    const struct
    {
        // With one recorder, index 1 equals the count and gets its own message, while 2 and -1
        // share another.
        int32_t index;
        const char* line;
    } rows[] = {
        {1, "audio_get_recorder_info: device 1 no longer attached\n"},
        {2, "audio_get_recorder_info: device 2 not available\n"},
        {-1, "audio_get_recorder_info: device -1 not available\n"},
    };
    for (const auto& row : rows)
    {
        // The whole log text is compared, so each row has to start from an empty one.
        log.text.clear();
        EXPECT_EQ(Audio_GetRecorderInfo(row.index), -1);
        EXPECT_EQ(log.text, row.line);
    }
    log.text.clear();
    EXPECT_EQ(Audio_StartRecording(2), -1);
    EXPECT_EQ(log.text, "audio_start_recording: device 2 out of range\n");
    EXPECT_EQ(Audio_StopRecording(0), -1);
}

TEST_F(AudioRecording, CapturedAudioArrivesInEvents)
{
    // Called for its effect: it fills the recorder list, without which the start below would
    // return -1.
    Audio_GetRecorderCount();
    const int32_t recording = Audio_StartRecording(0);
    ASSERT_EQ(recording, 0);
    EXPECT_EQ(Audio_StartRecording(0), -1);
    EXPECT_NE(log.text.find("audio_start_recording: device 0 already recording\n"), std::string::npos);
    // The refused second start did not open the system device again.
    ASSERT_EQ(s_opens.load(), 1);

    // 1600 samples are a tenth of a second: not more than it, so no event.
    s_waiting.store(1600);
    for (int i = 0; i < 50; ++i)
    {
        MixerTest::Sleep(10);
        Audio_Tick();
    }
    EXPECT_TRUE(PendingEvents().empty());

    // Adding, not storing, keeps what is left of the first 1600, so 3600 samples are offered in
    // all: 0.225 s at 16000 Hz, past the tenth of a second that an event needs.
    s_waiting.fetch_add(2000);
    ASSERT_TRUE(MixerTest::SpinUntil([] {
        MixerTest::Sleep(10);
        Audio_Tick();
        return !PendingEvents().empty();
    }, 2000000));
    const std::vector<PostedEvent> events = PendingEvents();
    EXPECT_EQ(events[0].event, 73);
    EXPECT_EQ(MapReal(events[0].map, "channel_index"), 0.0);
    const int32_t length = int32_t(MapReal(events[0].map, "data_len"));
    // A tenth of a second is 1600 samples of two bytes, 3200 bytes. The exact length depends on
    // how much had arrived by the tick that posted the event, so only the lower bound is checked.
    EXPECT_GT(length, 3200);
    IBuffer* buffer = Buffer_ByIndex(int32_t(MapReal(events[0].map, "buffer_id")));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->m_usedSize, length);
    EXPECT_EQ(reinterpret_cast<int16_t*>(buffer->m_pData)[0], 0x1234);

    EXPECT_EQ(Audio_StopRecording(recording), 0);
    EXPECT_EQ(Audio_StopRecording(recording), -1);
}
