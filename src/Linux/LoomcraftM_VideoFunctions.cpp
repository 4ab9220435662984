// The video built-ins: one video at a time, its picture uploaded into a luma and a chroma surface
// by video_draw.
#include <GL/gl.h>
#include <GL/glext.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Linux/LoomcraftM_Video.h"

namespace
{
// The one open video, owned here and deleted only in Close. Null means no video is open, and the
// two surface ids are then -1.
CVideoPlayer* s_player = nullptr;
double s_ySurface = -1;
double s_uvSurface = -1;
// Loop and volume outlive the player: a script may set them before video_open, which hands them to
// the constructor, and Close leaves them alone.
bool s_loop = false;
double s_volume = 1.0;

#define VIDEO_FN(name) \
    void name(RValue& result, CInstance*, CInstance*, [[maybe_unused]] int32_t argc, [[maybe_unused]] RValue* args)

// On a false return the error is already reported, so the caller just returns.
bool Counted(int32_t argc, int32_t wanted, const char* name)
{
    if (argc == wanted)
        return true;
    ReportScriptError("%s() - wrong number of arguments", name);
    return false;
}

// The ids go back to -1 so that a later video_draw doesn't hand out freed surfaces.
void Close()
{
    FreeSurface(int32_t(s_ySurface), false);
    FreeSurface(int32_t(s_uvSurface), false);
    s_ySurface = s_uvSurface = -1;
    delete s_player;
    s_player = nullptr;
}

// rowLength is in pixels, not bytes, so callers divide the frame's linesize by the bytes per
// pixel.
void Upload(double surfaceId, GLint internal, GLenum format, int32_t width, int32_t height, const uint8_t* pixels,
            int32_t rowLength)
{
    // The lookup may find no surface for the id; that plane is then skipped.
    CSurface* surface = GetSurface(int32_t(surfaceId));
    if (surface == nullptr)
        return;
    SetTextureById(surface->m_texture);
    // Rows are packed to the byte: with GL's default alignment of 4, a one-byte format with a row
    // length of 1922 would be read in steps of 1924 and the picture would slant.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
    // Unpack settings belong to the GL context, so the defaults are put back or later texture
    // uploads would read their rows wrongly.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

} // namespace

// The platform group's table registers these among its own.
VIDEO_FN(F_VideoOpen)
{
    SetRealValue(&result, 0);
    if (!Counted(argc, 1, "video_open"))
        return;
    const char* name = ArgToString(args, 0);
    // Opening over an open video closes it first. The 99 stays as the result if the new one opens;
    // a failure below replaces it with -1.
    if (s_player != nullptr)
    {
        ReleaseLog("video_open: Video already open, closing\n");
        SetRealValue(&result, 99);
        Close();
    }
    // Resolved inside the bundle ("assets/"); a name that climbs out opens nothing.
    char path[kLoadSavePathMax];
    if (LoadSave_BundlePath(path, name) != 0)
    {
        ReleaseLog("video_open: %s\n", (std::string("Cannot open ") + (name != nullptr ? name : "")).c_str());
        SetRealValue(&result, -1);
        return;
    }
    try
    {
        // If the constructor throws, the assignment never happens, so s_player stays null and the
        // surface ids stay -1.
        s_player = new CVideoPlayer(path, 23, s_loop, s_volume);
    }
    catch (const std::exception& error)
    {
        ReleaseLog("video_open: %s\n", error.what());
        SetRealValue(&result, -1);
        return;
    }
    const int32_t width = s_player->GetWidth();
    const int32_t height = s_player->GetHeight();
    // Chroma has half the size each way, rounded down: 1280x720 gives 640x360, and a width of 853
    // gives 426.
    s_ySurface = CreateSurfaceFormat(width, height, -1, 1);
    s_uvSurface = CreateSurfaceFormat(width / 2, height / 2, -1, 2);
    Async_PostMap(CreateDsMap(1, "type", 0.0, "video_start"), 70);
}

VIDEO_FN(F_VideoClose)
{
    SetRealValue(&result, 99);
    if (s_player == nullptr)
    {
        ReleaseLog("video_close: No video open\n");
        return;
    }
    Close();
}

VIDEO_FN(F_VideoDraw)
{
    // Status: -1 with no video, -2 once it has ended, -3 without a luma surface, otherwise 0.
    double status = -1;
    if (s_player != nullptr)
    {
        if (s_player->HasEnded())
            status = -2;
        else if (s_ySurface < 0)
            status = -3;
        else
        {
            AVFrame* picture = Video_DecodeVideo(s_player);
            // With no picture due, the surfaces keep the previous one and the status is still 0.
            if (picture != nullptr)
            {
                Upload(s_ySurface, GL_R8, GL_RED, picture->width, picture->height, picture->data[0], picture->linesize[0]);
                // Each chroma pixel is two bytes, so a linesize of 1920 bytes is a row length of
                // 960.
                Upload(s_uvSurface, GL_RG8, GL_RG, picture->width / 2, picture->height / 2, picture->data[1],
                       picture->linesize[1] / 2);
            }
            status = 0;
        }
    }
    FreeValue(&result);
    SetUndefined(&result);
    SetNewArrayValue(&result);
    const double values[3] = {status, s_ySurface, s_uvSurface};
    for (int32_t i = 0; i < 3; ++i)
    {
        RValue v;
        SetUndefined(&v);
        SetRealValue(&v, values[i]);
        Array_SetElement(&result, &v, nullptr, i);
    }
}

VIDEO_FN(F_VideoSetVolume)
{
    if (!Counted(argc, 1, "video_set_volume"))
        return;
    s_volume = ArgToReal(args, 0);
    if (s_player != nullptr)
        s_player->SetVolume(s_volume);
}

VIDEO_FN(F_VideoPause)
{
    if (s_player != nullptr)
        s_player->Pause();
}

VIDEO_FN(F_VideoResume)
{
    if (s_player != nullptr && s_player->IsPaused())
        s_player->Resume();
}

VIDEO_FN(F_VideoEnableLoop)
{
    if (!Counted(argc, 1, "video_enable_loop"))
        return;
    s_loop = ArgToBool(args, 0);
    if (s_player != nullptr)
        s_player->SetLoop(s_loop);
}

VIDEO_FN(F_VideoSeekTo)
{
    if (!Counted(argc, 1, "video_seek_to"))
        return;
    // Scripts count in milliseconds, the player in seconds: 1500 becomes 1.5, and negatives seek
    // to the start.
    const int64_t ms = ArgToInt64(args, 0);
    if (s_player != nullptr)
        Video_Seek(s_player, ms < 0 ? 0.0 : double(ms) / 1000.0);
}

VIDEO_FN(F_VideoGetDuration)
{
    // A negative duration, also used here for no video, is reported as 0.
    const double seconds = s_player != nullptr ? s_player->GetDuration() : -1;
    SetRealValue(&result, seconds >= 0 ? seconds * 1000.0 : 0.0);
}

VIDEO_FN(F_VideoGetPosition)
{
    const double seconds = s_player != nullptr ? s_player->GetPosition() : -1;
    SetRealValue(&result, seconds >= 0 ? seconds * 1000.0 : 0.0);
}

VIDEO_FN(F_VideoGetStatus)
{
    // 0 covers both no video and an ended one, even if paused; 2 is playing, 3 paused.
    double status = 0;
    if (s_player != nullptr && !s_player->HasEnded())
        status = s_player->IsPaused() ? 3 : 2;
    SetRealValue(&result, status);
}

VIDEO_FN(F_VideoGetFormat) { SetRealValue(&result, 1); }
// Answers from the stored setting, so it works with no video open.
VIDEO_FN(F_VideoIsLooping) { SetRealValue(&result, s_loop ? 1 : 0); }
VIDEO_FN(F_VideoGetVolume) { SetRealValue(&result, s_volume); }
#undef VIDEO_FN

// The last column is the argument count; functions with 1 also check it through Counted.
const BuiltinTableRow kVideoBuiltins[] = {
    {"video_open", F_VideoOpen, 1},
    {"video_close", F_VideoClose, 0},
    {"video_draw", F_VideoDraw, 0},
    {"video_set_volume", F_VideoSetVolume, 1},
    {"video_pause", F_VideoPause, 0},
    {"video_resume", F_VideoResume, 0},
    {"video_enable_loop", F_VideoEnableLoop, 1},
    {"video_seek_to", F_VideoSeekTo, 1},
    {"video_get_duration", F_VideoGetDuration, 0},
    {"video_get_position", F_VideoGetPosition, 0},
    {"video_get_status", F_VideoGetStatus, 0},
    {"video_get_format", F_VideoGetFormat, 0},
    {"video_is_looping", F_VideoIsLooping, 0},
    {"video_get_volume", F_VideoGetVolume, 0},
};

void Video_RegisterBuiltins() { BuiltinRegistry_AddTable(kVideoBuiltins); }
