// The video player over FFmpeg with files made by the ffmpeg command: pictures against ffmpeg's own
// NV12 decode, pacing by the injected clock, ends, loops, seeks, missing libraries and the sound.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Sound/Audio_Fixture.h"
#include "Linux/LoomcraftM_Video.h"
#include "Video_Files.h"

using namespace videofiles;

namespace
{
// Drives CVideoPlayer directly, without the built-ins or a GL device. The audio fixture supplies
// the clock, the mixer device and the console log.
class VideoTest : public AudioFixture
{
  protected:
    void TearDown() override
    {
        // The library name is global to the process; a missing one left set would make later opens
        // fail.
        Video_SetAvcodecName(nullptr);
        AudioFixture::TearDown();
        Buffer_DeleteAll();
    }
    // Microseconds per picture: 1000000 / 25 = 40000.
    const int64_t period = 1000000 / kRate;
    // The next picture, the clock moved on by one period first.
    AVFrame* Next(CVideoPlayer& player, int periods = 1)
    {
        // Converts to whole milliseconds without loss: one period is 40, three are 120.
        AdvanceMs(periods * period / 1000);
        return Video_DecodeVideo(&player);
    }
    int VideoEvents(const char* type)
    {
        int n = 0;
        for (const PostedEvent& e : PendingEvents())
            if (e.event == 70 && MapText(e.map, "type") == type)
                ++n;
        return n;
    }
};
} // namespace

TEST_F(VideoTest, PicturesEqualFfmpegsDecodeFirstAndAfterASeek)
{
    for (const char* name : {"h264.mp4", "vp8.webm", "silent.mp4"})
    {
        SCOPED_TRACE(name);
        const std::string path = Video(name);
        CVideoPlayer player(path.c_str(), 23, false, 1.0);
        EXPECT_EQ(player.GetWidth(), kW);
        EXPECT_EQ(player.GetHeight(), kH);
        if (std::string(name) != "vp8.webm") // WebM leaves the stream's duration unset
        {
            EXPECT_NEAR(player.GetDuration(), 2.0, 0.05);
        }
        // The first picture is due at once, with no step of the clock.
        AVFrame* first = Video_DecodeVideo(&player);
        ASSERT_NE(first, nullptr);
        if (std::string(name) == "h264.mp4")
        {
            EXPECT_NE(log.text.find("Warning: " + path + " cannot decode directly to nv12 - falling back to converting in software\n"),
                      std::string::npos);
        }
        EXPECT_EQ(Planes(first), Reference(path, 0));
        EXPECT_EQ(Video_DecodeVideo(&player), nullptr) << "the next picture is not due yet";
        for (int n = 1; n < 4; ++n)
        {
            AVFrame* frame = Next(player);
            ASSERT_NE(frame, nullptr) << n;
            EXPECT_EQ(Planes(frame), Reference(path, n)) << n;
        }
        Video_Seek(&player, 1.0);
        AVFrame* sought = Video_DecodeVideo(&player);
        ASSERT_NE(sought, nullptr);
        // Seeks and positions are in seconds here, unlike in the built-ins. The tolerance is a
        // little more than one picture of 0.04 s, so pictures 24 to 26 pass, and the reference is
        // chosen by the position actually reached.
        EXPECT_NEAR(player.GetPosition(), 1.0, 0.045);
        EXPECT_EQ(Planes(sought), Reference(path, int(player.GetPosition() * kRate + 0.5))) << "the picture at 1 s";
    }
}

TEST_F(VideoTest, PicturesDrawnTooRarelyAreSkipped)
{
    const std::string path = Video("h264.mp4");
    CVideoPlayer player(path.c_str(), 23, false, 1.0);
    ASSERT_NE(Video_DecodeVideo(&player), nullptr);
    for (int n = 1; n <= 3; ++n)
    {
        // Cleared each round, so the message found below must come from this round's skip.
        log.text.clear();
        // From picture 0, three periods make picture 3 due; 1 and 2 are passed over, which gives
        // the count of 2 in the log.
        AVFrame* frame = Next(player, 3);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(Planes(frame), Reference(path, 3 * n)) << "every third picture";
        EXPECT_NE(log.text.find("Skipped 2 video frames (try calling video_draw() more frequently)\n"), std::string::npos);
    }
}

TEST_F(VideoTest, EndPostsOneEventAndLoopRestarts)
{
    for (const char* name : {"silent.mp4", "h264.mp4", "vp8.webm"})
    {
        SCOPED_TRACE(name);
        const std::string file = Video(name);
        // Every picture ffmpeg decodes, the last one (the decoder's drain) included.
        const int expected = int(std::filesystem::file_size(file + ".nv12") / (size_t(kW) * kH * 3 / 2));
        CVideoPlayer player(file.c_str(), 23, false, 1.0);
        int pictures = 0;
        std::vector<uint8_t> last;
        // Runs well past the end on purpose: the surplus calls must give no picture and post no
        // second event. The clock also moves before the first picture, and the full count shows
        // that none is lost to that.
        for (int i = 0; i < 80; ++i)
            if (AVFrame* frame = Next(player); frame != nullptr)
            {
                ++pictures;
                last = Planes(frame);
            }
        EXPECT_EQ(pictures, expected);
        EXPECT_EQ(last, Reference(file, expected - 1)) << "ffmpeg's last picture";
        EXPECT_TRUE(player.HasEnded());
        EXPECT_EQ(VideoEvents("video_end"), 1);
        // Each file must post exactly one end event, so the count starts again from zero.
        Async_DeletePending();
    }
    const std::string path = Video("silent.mp4");
    CVideoPlayer looping(path.c_str(), 23, true, 1.0);
    int pictures = 0;
    double last = 0;
    bool restarted = false;
    for (int i = 0; i < 120; ++i)
    {
        if (AVFrame* frame = Next(looping); frame != nullptr)
        {
            // A position that goes backwards marks the restart, for instance from 1.96 to 0. The
            // strict comparison keeps the very first picture, also at 0, from counting as one.
            if (looping.GetPosition() < last)
            {
                EXPECT_EQ(looping.GetPosition(), 0.0);
                EXPECT_EQ(Planes(frame), Reference(path, 0)) << "back at the start";
                restarted = true;
            }
            last = looping.GetPosition();
            ++pictures;
        }
    }
    EXPECT_TRUE(restarted);
    EXPECT_FALSE(looping.HasEnded());
    // More than 60 pictures cannot come from a single pass of a two-second clip, which has about
    // 50.
    EXPECT_GT(pictures, 2 * kRate + 10);
    EXPECT_EQ(VideoEvents("video_end"), 0);
}

TEST_F(VideoTest, SeeksAreClampedAtBothEnds)
{
    const std::string path = Video("h264.mp4");
    CVideoPlayer player(path.c_str(), 23, false, 1.0);
    Video_Seek(&player, -3.0);
    AVFrame* start = Video_DecodeVideo(&player);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(Planes(start), Reference(path, 0));
    Video_Seek(&player, 100.0);
    AVFrame* end = Video_DecodeVideo(&player);
    ASSERT_NE(end, nullptr);
    // Past the end the seek stops at a picture that can still be shown, at 1.92 or 1.96 s, so the
    // player has not ended yet.
    EXPECT_GT(player.GetPosition(), 1.9) << "the last pictures";
    EXPECT_EQ(Planes(end), Reference(path, int(player.GetPosition() * kRate + 0.5)));
    EXPECT_FALSE(player.HasEnded());
}

TEST_F(VideoTest, MissingLibrariesAndUnplayableFiles)
{
    Video_SetAvcodecName("libavcodec-missing.so");
    // The second attempt must fail with the same message as the first, so a failed load leaves no
    // half-loaded state behind.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_THROW(
            {
                try
                {
                    CVideoPlayer player(Video("h264.mp4").c_str(), 23, false, 1.0);
                }
                catch (const std::runtime_error& e)
                {
                    EXPECT_STREQ(e.what(), "Cannot load avcodec - video playback not available");
                    // EXPECT_THROW sees only the type, so the text is checked inside and the
                    // exception passed on to it.
                    throw;
                }
            },
            std::runtime_error);
    // Loading is tried again at the next open, and then succeeds.
    Video_SetAvcodecName(nullptr);
    EXPECT_NO_THROW(CVideoPlayer(Video("h264.mp4").c_str(), 23, false, 1.0));

    const std::string missing = VideoDir() + "/none.mp4";
    try
    {
        CVideoPlayer player(missing.c_str(), 23, false, 1.0);
        ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "Cannot open " + missing);
    }
    // A playlist naming another file is not a format the player opens.
    const std::string list = VideoDir() + "/list.m3u8";
    // The temporary stream closes at the end of the statement, so the list is on disk before the
    // player opens it. The h264.mp4 it names exists beside it, so the refusal is not due to a
    // missing entry.
    std::ofstream(list) << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nh264.mp4\n#EXT-X-ENDLIST\n";
    EXPECT_THROW(CVideoPlayer(list.c_str(), 23, false, 1.0), std::runtime_error);

    // Cut and corrupted files: refused or played to an early end, never a crash.
    const std::string whole = Video("h264.mp4");
    std::ifstream in(whole, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string damaged = VideoDir() + "/damaged.mp4";
    for (int c = 0; c < 8; ++c)
    {
        std::vector<char> copy = bytes;
        // Cases 0 to 3 keep one to four fifths of the file. Cases 4 to 7 keep its length and
        // change about 13 bytes spread over it, starting at offset 97 * c, so 388 for case 4; the
        // exclusive or with a non-zero value changes each byte it touches.
        if (c < 4)
            copy.resize(copy.size() * size_t(c + 1) / 5);
        else
            for (size_t i = size_t(c) * 97; i < copy.size(); i += copy.size() / 13)
                copy[i] = char(copy[i] ^ 0x55);
        std::ofstream(damaged, std::ios::binary).write(copy.data(), std::streamsize(copy.size()));
        try
        {
            // Both a refusal and an early end are accepted. Only std::runtime_error is caught, so
            // another kind of exception fails the test. The seek after the loop also covers a
            // player that has already ended.
            CVideoPlayer player(damaged.c_str(), 23, false, 1.0);
            for (int i = 0; i < 60 && !player.HasEnded(); ++i)
                Next(player);
            Video_Seek(&player, 0.5);
            Next(player);
        }
        catch (const std::runtime_error&)
        {
        }
    }
}

TEST_F(VideoTest, TheToneReachesTheMixer)
{
    const std::string path = Video("h264.mp4");
    CVideoPlayer player(path.c_str(), 23, false, 1.0);
    ASSERT_NE(Video_DecodeVideo(&player), nullptr);
    // Decoding the first picture is what the test relies on to have the queue and its voice
    // started.
    ASSERT_GE(player.playQueue, kQueueBase);
    ASSERT_GE(player.voice, kFirstVoiceId);
    EXPECT_TRUE(Audio_IsPlaying(player.voice));
    device.frequency = 44100;
    device.format = AL_FORMAT_STEREO_FLOAT32;
    // Two interleaved floats per frame, so the left channel is at the even indices.
    std::vector<float> out(2 * 8192);
    Mixer_MixBlock(&device, out.data(), 8192);
    device.format = AL_FORMAT_STEREO16;
    // 440 Hz: count the rising zero crossings of the left channel over the stretch after the
    // encoder's priming.
    int crossings = 0;
    float peak = 0;
    for (int i = 4096; i < 8192; ++i)
    {
        peak = std::max(peak, std::fabs(out[size_t(i) * 2]));
        if (out[size_t(i - 1) * 2] < 0 && out[size_t(i) * 2] >= 0)
            ++crossings;
    }
    EXPECT_GT(peak, 0.05f);
    // A sine rises through zero once a cycle: 440 * 4096 / 44100 is about 40.9, so 39 to 42
    // crossings pass.
    EXPECT_NEAR(crossings, 440.0 * 4096 / 44100, 2);
}
