// Video playback through FFmpeg, loaded at run time: pictures as NV12 planes, sound through an
// audio play queue, all on the main thread inside the video built-ins.
#pragma once

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>

#include "Files/Sound/Audio_Main.h"

struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct AVCodecContext;
struct SwsContext;
struct SwrContext;

class CVideoPlayer
{
  public:
    // Throws std::runtime_error with the reason when the video cannot be played.
    CVideoPlayer(const char* path, int32_t wantedFormat, bool loop, double volume);
    ~CVideoPlayer();
    CVideoPlayer(const CVideoPlayer&) = delete;
    CVideoPlayer& operator=(const CVideoPlayer&) = delete;

    int32_t GetWidth() const;
    int32_t GetHeight() const;
    double GetDuration() const;
    double GetPosition() const;
    bool HasEnded() const { return ended != 0; }
    bool IsPaused() const { return paused != 0; }
    void SetVolume(double v);
    void SetLoop(bool flag) { loop = flag ? 1 : 0; }
    void Pause();
    void Resume();

    std::string path;
    int32_t wantedFormat = -1;
    AVFormatContext* formatContext = nullptr;
    uint8_t endOfFile = 0;
    double volume = 1.0;
    uint8_t loop = 0;
    uint8_t paused = 0;
    int64_t nextFrameTime = -1;
    AVFrame* videoFrame = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* convertedFrame = nullptr;
    int32_t videoStream = -1;
    AVStream* videoStreamInfo = nullptr;
    int64_t videoStartTime = -1;
    std::deque<AVPacket*> pendingPackets;
    AVCodecContext* videoDecoder = nullptr;
    uint8_t ended = 0;
    uint8_t frameReady = 0;
    int32_t audioStream = -1;
    AVStream* audioStreamInfo = nullptr;
    int64_t audioStartTime = -1;
    AVCodecContext* audioDecoder = nullptr;
    AVFrame* audioFrame = nullptr;
    SwrContext* resampler = nullptr;
    int32_t resamplerFormat = -1;
    int64_t resamplerLayout = -1;
    int32_t resamplerRate = -1;
    uint8_t* resampleBuffer = nullptr;
    int64_t resampleBufferSize = 352800;
    SoundId playQueue = -1;
    int32_t queueBuffers[64];
    int32_t nextQueueBuffer = 0;
    SoundId voice = -1;
};

void Video_Release(CVideoPlayer* player);
bool Video_ReadPackets(CVideoPlayer* player, double seekTime);
// The picture due now, or null.
AVFrame* Video_DecodeVideo(CVideoPlayer* player);
void Video_Seek(CVideoPlayer* player, double seconds);
void Video_ResetStreams(CVideoPlayer* player);

// The fourteen video built-ins, registered with the platform group.
void Video_RegisterBuiltins();

struct RValue;
class CInstance;
#define VIDEO_BUILTIN_DECL(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
VIDEO_BUILTIN_DECL(F_VideoOpen);
VIDEO_BUILTIN_DECL(F_VideoClose);
VIDEO_BUILTIN_DECL(F_VideoDraw);
VIDEO_BUILTIN_DECL(F_VideoSetVolume);
VIDEO_BUILTIN_DECL(F_VideoPause);
VIDEO_BUILTIN_DECL(F_VideoResume);
VIDEO_BUILTIN_DECL(F_VideoEnableLoop);
VIDEO_BUILTIN_DECL(F_VideoSeekTo);
VIDEO_BUILTIN_DECL(F_VideoGetDuration);
VIDEO_BUILTIN_DECL(F_VideoGetPosition);
VIDEO_BUILTIN_DECL(F_VideoGetStatus);
VIDEO_BUILTIN_DECL(F_VideoGetFormat);
VIDEO_BUILTIN_DECL(F_VideoIsLooping);
VIDEO_BUILTIN_DECL(F_VideoGetVolume);
#undef VIDEO_BUILTIN_DECL

// Test hook: the file tried for avcodec in place of its usual names (null restores them), so that
// loading can be made to fail.
void Video_SetAvcodecName(const char* name);
