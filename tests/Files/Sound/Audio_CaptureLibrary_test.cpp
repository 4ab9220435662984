// Recording through a capture library that the engine opens in place of the system OpenAL: the
// recorder list and the events of captured audio, read through the library's real entry points.
#include "Audio_Fixture.h"

#include <dlfcn.h>

#include <filesystem>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Sound/Audio_Buffer.h"
#include "Files/Sound/ZVOpenAL/ALCdevice.h"

namespace
{
enum Count
{
    kOpens,
    kCloses,
    kStarts,
    kStops,
    kFrequency,
    kFormat,
    kRead,
    kCounts
};

class CaptureLibrary : public AudioFixture
{
  protected:
    void SetUp() override
    {
        AudioFixture::SetUp();
        // The library under the name the engine tries first, in a folder of the test's own.
        dir = std::filesystem::temp_directory_path() / ("loomcraft-capture-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::filesystem::create_symlink(LOOMCRAFT_CAPTURE_LIBRARY, dir / "libopenal.so");
        SystemAL::SetLibraryNames((dir / "libopenal.so").c_str(), (dir / "libopenal.so.1").c_str());
        ASSERT_TRUE(SystemAL::Acquire()); // as the output device holds the library
        // The engine's handle, not a second copy: the control functions reach the same device.
        handle = dlopen(LOOMCRAFT_CAPTURE_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr) << "the engine opened the capture library";
        reset = reinterpret_cast<void (*)()>(dlsym(handle, "capture_test_reset"));
        feed = reinterpret_cast<void (*)(int32_t)>(dlsym(handle, "capture_test_feed"));
        counts = reinterpret_cast<void (*)(int32_t*)>(dlsym(handle, "capture_test_counts"));
        ASSERT_TRUE(reset != nullptr && feed != nullptr && counts != nullptr);
        reset();
    }
    void TearDown() override
    {
        Audio_ClearRecordings();
        SystemAL::Release();
        SystemAL::SetLibraryNames(nullptr, nullptr);
        if (handle != nullptr) dlclose(handle);
        Buffer_DeleteAll();
        std::filesystem::remove_all(dir);
        AudioFixture::TearDown();
    }
    int32_t Counted(Count which)
    {
        int32_t values[kCounts] = {};
        counts(values);
        return values[which];
    }
    // Ticks until an event is pending; false after the spin limit.
    bool TickUntilEvent()
    {
        return MixerTest::SpinUntil([] {
            MixerTest::Sleep(10);
            Audio_Tick();
            return !PendingEvents().empty();
        }, 2000000);
    }

    std::filesystem::path dir;
    void* handle = nullptr;
    void (*reset)() = nullptr;
    void (*feed)(int32_t) = nullptr;
    void (*counts)(int32_t*) = nullptr;
};
} // namespace

TEST_F(CaptureLibrary, TheRecorderListComesFromTheLibrary)
{
    EXPECT_EQ(Audio_GetRecorderCount(), 1);
    const int32_t info = Audio_GetRecorderInfo(0);
    EXPECT_EQ(MapText(info, "name"), "Capture Test Mic");
    EXPECT_EQ(MapReal(info, "sample_rate"), 16000.0);
    EXPECT_EQ(MapReal(info, "data_format"), 4.0);
    DsMap_Destroy(info);
    log.text.clear();
    EXPECT_EQ(Audio_GetRecorderInfo(1), -1);
    EXPECT_EQ(log.text, "audio_get_recorder_info: device 1 no longer attached\n");
    EXPECT_EQ(Counted(kOpens), 0) << "listing opens no device";
}

TEST_F(CaptureLibrary, CapturedSamplesArriveInOrderInEvents)
{
    Audio_GetRecorderCount();
    const int32_t recording = Audio_StartRecording(0);
    ASSERT_EQ(recording, 0);
    EXPECT_EQ(Counted(kOpens), 1);
    EXPECT_EQ(Counted(kFrequency), 16000);
    EXPECT_EQ(Counted(kFormat), AL_FORMAT_MONO16);
    EXPECT_EQ(Counted(kStarts), 1);

    // A tenth of a second (1600 samples) is not more than the event needs.
    feed(1600);
    for (int i = 0; i < 50; ++i)
    {
        MixerTest::Sleep(10);
        Audio_Tick();
    }
    EXPECT_TRUE(PendingEvents().empty());

    // Two events in a row: the second goes on with the sample after the first one's last.
    int32_t next = 0;
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        feed(2000);
        ASSERT_TRUE(TickUntilEvent());
        const std::vector<PostedEvent> events = PendingEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].event, 73);
        EXPECT_EQ(MapReal(events[0].map, "channel_index"), 0.0);
        const int32_t length = int32_t(MapReal(events[0].map, "data_len"));
        EXPECT_GT(length, 3200);
        IBuffer* buffer = Buffer_ByIndex(int32_t(MapReal(events[0].map, "buffer_id")));
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(buffer->m_usedSize, length);
        const int16_t* samples = reinterpret_cast<const int16_t*>(buffer->m_pData);
        int32_t wrong = 0;
        for (int32_t i = 0; i < length / 2; ++i)
            wrong += samples[i] != int16_t(next + i);
        EXPECT_EQ(wrong, 0) << "samples counting up from " << next;
        next += length / 2;
        Async_DeletePending();
        Buffer_DeleteAll();
    }
    EXPECT_LE(next, Counted(kRead));

    EXPECT_EQ(Audio_StopRecording(recording), 0);
    EXPECT_GE(Counted(kStops), 1);
    EXPECT_EQ(Counted(kCloses), 1);
    EXPECT_EQ(Audio_StopRecording(recording), -1);
}
