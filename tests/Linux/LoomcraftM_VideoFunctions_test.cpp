// The video built-ins on a real OpenGL device: the Y and UV planes read back from the two surfaces
// against ffmpeg's NV12 decode, statuses, events 70, seeks, volume and the missing libraries.
#include <gtest/gtest.h>

#include <unistd.h>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/GL_TestSupport.h"
#include "Files/Sound/Audio_Fixture.h"
#include "Linux/LoomcraftM_Video.h"
#include "Video_Files.h"

#include <GL/glext.h>

using namespace videofiles;

namespace
{
// Runs the built-ins through the registry by name on a live GL device. Time stands still until
// Period moves the injected clock, so a test decides which picture is due at each draw.
class VideoBuiltins : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // Without a device nothing below is installed. TearDown tests the same flag, so it never
        // restores a console, clock or directory that was not saved.
        if (IsSkipped())
            return;
        MixerTest::InstallClock();
        saved = g_ReleaseConsole;
        g_ReleaseConsole = &log;
        // The registry outlives a single test, so the built-ins are registered just once per
        // process; later tests find "video_open" already there.
        if (!BuiltinRegistry_Find("video_open", &index))
            Video_RegisterBuiltins();
        // The bundle is "assets/" below the working directory.
        getcwd(cwd, sizeof cwd);
        // The directory to return to is saved before the chdir below. Video() makes a clip on
        // first use, and overwriting lets each SetUp repeat the copy into the same place.
        std::filesystem::create_directories(VideoDir() + "/game/assets");
        for (const char* name : {"h264.mp4", "silent.mp4"})
            std::filesystem::copy_file(Video(name), VideoDir() + "/game/assets/" + name,
                                       std::filesystem::copy_options::overwrite_existing);
        chdir((VideoDir() + "/game").c_str());
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            // Closing comes first, while the clock and the log are still in place. With no video
            // open it only logs a line and returns 99. The console must be put back before the
            // fixture, which owns the log, is destroyed.
            Call("video_close");
            chdir(cwd);
            Video_SetAvcodecName(nullptr);
            // Events left pending would be counted by the next test's Events().
            Async_DeletePending();
            g_ReleaseConsole = saved;
            MixerTest::RestoreClock();
        }
    }
    bool IsSkipped() { return !s_ready; }

    // Takes over the arguments and frees them after the routine has run, so callers pass
    // temporaries. The result goes to the caller: RealOf and Draw read it and then free it.
    RValue Call(const char* name, std::vector<RValue> args = {})
    {
        int32_t at = -1;
        EXPECT_TRUE(BuiltinRegistry_Find(name, &at)) << name;
        const char* found = nullptr;
        TRoutine routine = nullptr;
        int32_t count = 0;
        BuiltinRegistry_Get(at, &found, &routine, &count);
        RValue result;
        // A routine that sets no result leaves undefined, which RealOf then reports as -12345.
        SetUndefined(&result);
        routine(result, nullptr, nullptr, int32_t(args.size()), args.data());
        for (RValue& a : args)
            FreeValue(&a);
        return result;
    }
    static RValue Text(const char* text)
    {
        RValue v;
        SetUndefined(&v);
        SetStringValue(&v, text);
        return v;
    }
    static RValue Real(double d)
    {
        RValue v;
        SetUndefined(&v);
        SetRealValue(&v, d);
        return v;
    }
    double RealOf(const char* name, std::vector<RValue> args = {})
    {
        RValue r = Call(name, std::move(args));
        // -12345 is a value no test expects, so a result of another kind fails the comparison
        // instead of passing as a number.
        const double v = (r.kind & KIND_MASK) == VALUE_REAL ? r.val : -12345;
        FreeValue(&r);
        return v;
    }
    // [status, Y surface, UV surface] of video_draw.
    std::vector<double> Draw()
    {
        RValue r = Call("video_draw");
        std::vector<double> out;
        for (int i = 0; i < 3; ++i)
        {
            RValue* e = Array_ElementPointer(&r, i);
            out.push_back(e != nullptr ? e->val : -12345);
        }
        // The elements were reached by pointer into the array, so their values are copied out
        // before the array is freed.
        FreeValue(&r);
        return out;
    }
    // The surface's texture read back, `channels` bytes a texel.
    std::vector<uint8_t> ReadBack(double surface, int width, int height, GLenum format, int channels)
    {
        GLTexture* texture = GetBackendTexture(GetSurface(int32_t(surface))->m_texture);
        glBindTexture(GL_TEXTURE_2D, texture->glTexture);
        std::vector<uint8_t> out(size_t(width) * height * channels);
        // Rows must be packed without padding to compare with the reference. At the default
        // alignment of 4 a row of 50 bytes would take 52; the planes here have 96 bytes a row, so
        // both settings agree for them. The default is restored afterwards.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, out.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // The bind above went straight to OpenGL, so the stage is reset through the engine's own
        // call.
        Graphics_SetTexture(0, nullptr);
        return out;
    }
    // Joins the planes in the order of Reference: 96 * 64 = 6144 bytes of Y, then 48 * 32 texels
    // of two bytes = 3072 of UV, 9216 in all.
    std::vector<uint8_t> Surfaces(const std::vector<double>& drawn)
    {
        std::vector<uint8_t> out = ReadBack(drawn[1], kW, kH, GL_RED, 1);
        const std::vector<uint8_t> uv = ReadBack(drawn[2], kW / 2, kH / 2, GL_RG, 2);
        out.insert(out.end(), uv.begin(), uv.end());
        return out;
    }
    int Events(const char* type)
    {
        int n = 0;
        for (const PostedEvent& e : PendingEvents())
            if (e.event == 70 && MapText(e.map, "type") == type)
                ++n;
        return n;
    }
    // The clock counts microseconds: at 25 pictures a second one picture lasts 1000000 / 25 =
    // 40000.
    void Period(int n = 1) { MixerTest::g_now.fetch_add(n * 40000); }

    kit::CaptureConsole log;
    tagIConsole* saved = nullptr;
    int32_t index = -1;
    char cwd[4096] = {};
};
} // namespace

TEST_F(VideoBuiltins, PlanesReachTheTwoSurfaces)
{
    EXPECT_EQ(RealOf("video_open", {Text("h264.mp4")}), 0);
    EXPECT_EQ(Events("video_start"), 1);
    // Status 2 is playing; the next test also sees 3 when paused and 0 after the end.
    EXPECT_EQ(RealOf("video_get_status"), 2);
    EXPECT_EQ(RealOf("video_get_format"), 1);
    std::vector<double> drawn = Draw();
    ASSERT_EQ(drawn[0], 0);
    ASSERT_GE(drawn[1], 0);
    ASSERT_GE(drawn[2], 0);
    const std::string path = VideoDir() + "/h264.mp4";
    EXPECT_EQ(Surfaces(drawn), Reference(path, 0));
    // Not due yet: the surfaces keep the picture.
    EXPECT_EQ(Draw(), drawn);
    EXPECT_EQ(Surfaces(drawn), Reference(path, 0));
    Period();
    EXPECT_EQ(Surfaces(Draw()), Reference(path, 1));
    Call("video_seek_to", {Real(1000)});
    drawn = Draw();
    // Positions are in milliseconds and a picture lasts 40, so 1000 / 40 + 0.5 truncates to
    // picture 25. The picture is compared at the reported position because the seek may land one
    // picture off.
    const int at = int(RealOf("video_get_position") / 40.0 + 0.5);
    EXPECT_NEAR(at, 25, 1);
    EXPECT_EQ(Surfaces(drawn), Reference(path, at));
    Call("video_seek_to", {Real(-500)});
    EXPECT_EQ(Surfaces(Draw()), Reference(path, 0)) << "a negative seek goes to 0";
    EXPECT_NEAR(RealOf("video_get_duration"), 2000, 50);
}

TEST_F(VideoBuiltins, StatusesVolumeLoopAndReopening)
{
    EXPECT_EQ(RealOf("video_get_volume"), 1);
    Call("video_set_volume", {Real(0.25)});
    EXPECT_EQ(RealOf("video_get_volume"), 0.25);
    EXPECT_EQ(RealOf("video_is_looping"), 0);
    EXPECT_EQ(Draw()[0], -1) << "no video";
    EXPECT_EQ(RealOf("video_close"), 99);
    EXPECT_NE(log.text.find("video_close: No video open\n"), std::string::npos);

    EXPECT_EQ(RealOf("video_open", {Text("silent.mp4")}), 0) << "a video without sound plays silently";
    // The second open returns 99, yet the pause, resume and end below show that a video is open
    // afterwards.
    EXPECT_EQ(RealOf("video_open", {Text("silent.mp4")}), 99);
    EXPECT_NE(log.text.find("video_open: Video already open, closing\n"), std::string::npos);
    Call("video_pause");
    EXPECT_EQ(RealOf("video_get_status"), 3);
    Call("video_resume");
    EXPECT_EQ(RealOf("video_get_status"), 2);
    // The clip has 2 * 25 = 50 pictures, so 80 periods reach its end; the bound keeps a player
    // that never ends from hanging the test.
    for (int i = 0; i < 80 && Draw()[0] == 0; ++i)
        Period();
    EXPECT_EQ(Draw()[0], -2) << "ended";
    EXPECT_EQ(RealOf("video_get_status"), 0);
    EXPECT_EQ(Events("video_end"), 1);
    EXPECT_EQ(RealOf("video_get_volume"), 0.25) << "kept across videos";
}

TEST_F(VideoBuiltins, RefusedOpens)
{
    Video_SetAvcodecName("libavcodec-missing.so");
    EXPECT_EQ(RealOf("video_open", {Text("h264.mp4")}), -1);
    EXPECT_NE(log.text.find("video_open: Cannot load avcodec - video playback not available\n"), std::string::npos);
    EXPECT_EQ(Events("video_start"), 0);
    Video_SetAvcodecName(nullptr);
    EXPECT_EQ(RealOf("video_open", {Text("h264.mp4")}), 0) << "tried again";
    // Closed first, so that the next open is judged by its name and does not take the already-open
    // path, which returns 99.
    Call("video_close");
    EXPECT_EQ(RealOf("video_open", {Text("../outside.mp4")}), -1) << "names stay inside the bundle";
    EXPECT_EQ(RealOf("video_open", {Text("none.mp4")}), -1);
    EXPECT_NE(log.text.find("video_open: Cannot open assets/none.mp4\n"), std::string::npos);
}
