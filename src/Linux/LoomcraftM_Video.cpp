// The video player: FFmpeg's libraries opened with dlopen on first use, one file demuxed and decoded
// on the main thread, pictures paced by the clock and sound fed to an audio play queue.
#include "Linux/LoomcraftM_Video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Sound/Audio_Buffer.h"
#include "Files/Sound/ZVOpenAL/ALu.h"
#include "Files/Sound/ZVOpenAL/ZVOpenAL.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Numbers.h"

// The wanted format reaches the player as a plain integer and is cast to AVPixelFormat here, so
// headers that number NV12 otherwise must stop the build.
static_assert(AV_PIX_FMT_NV12 == 23, "the wanted format is NV12 by number");

namespace
{
// The entry points, looked up by name once the libraries are open.
struct FFmpeg
{
    AVPacket* (*av_packet_alloc)();
    void (*av_packet_free)(AVPacket**);
    void (*av_packet_unref)(AVPacket*);
    AVCodecContext* (*avcodec_alloc_context3)(const AVCodec*);
    const AVCodec* (*avcodec_find_decoder)(enum AVCodecID);
    void (*avcodec_flush_buffers)(AVCodecContext*);
    void (*avcodec_free_context)(AVCodecContext**);
    int (*avcodec_open2)(AVCodecContext*, const AVCodec*, AVDictionary**);
    int (*avcodec_parameters_to_context)(AVCodecContext*, const AVCodecParameters*);
    int (*avcodec_receive_frame)(AVCodecContext*, AVFrame*);
    int (*avcodec_send_packet)(AVCodecContext*, const AVPacket*);
    int (*av_find_best_stream)(AVFormatContext*, enum AVMediaType, int, int, const AVCodec**, int);
    int (*av_read_frame)(AVFormatContext*, AVPacket*);
    int (*av_seek_frame)(AVFormatContext*, int, int64_t, int);
    void (*avformat_close_input)(AVFormatContext**);
    int (*avformat_open_input)(AVFormatContext**, const char*, const AVInputFormat*, AVDictionary**);
    AVFrame* (*av_frame_alloc)();
    void (*av_frame_free)(AVFrame**);
    int (*av_frame_get_buffer)(AVFrame*, int);
    const char* (*av_get_media_type_string)(enum AVMediaType);
    const char* (*av_get_pix_fmt_name)(enum AVPixelFormat);
    int (*av_strerror)(int, char*, size_t);
    int (*av_dict_set)(AVDictionary**, const char*, const char*, int);
    void (*av_dict_free)(AVDictionary**);
    SwrContext* (*swr_alloc_set_opts)(SwrContext*, int64_t, enum AVSampleFormat, int, int64_t, enum AVSampleFormat,
                                      int, int, void*);
    int (*swr_convert)(SwrContext*, uint8_t**, int, const uint8_t**, int);
    void (*swr_free)(SwrContext**);
    int (*swr_init)(SwrContext*);
    void (*sws_freeContext)(SwsContext*);
    SwsContext* (*sws_getContext)(int, int, enum AVPixelFormat, int, int, enum AVPixelFormat, int, SwsFilter*,
                                  SwsFilter*, const double*);
    int (*sws_scale)(SwsContext*, const uint8_t* const[], const int[], int, int, uint8_t* const[], const int[]);
};
// The pointers are null until LoadLibraries has run, so a call through ff must come after it.
// Video_Release tests each handle before it uses the table.
FFmpeg ff;
// Set only after the last symbol was found, so a failed load is tried again by the next player.
bool s_loaded = false;
const char* s_avcodecName = nullptr;

struct Library
{
    const char* shortName;
    const char* names[2];
};
// The series the player was written for first, then Debian 12's.
const Library kLibraries[5] = {
    {"avcodec", {"libavcodec.so.58", "libavcodec.so.59"}},
    {"avformat", {"libavformat.so.58", "libavformat.so.59"}},
    {"avutil", {"libavutil.so.56", "libavutil.so.57"}},
    {"swscale", {"libswscale.so.5", "libswscale.so.6"}},
    {"swresample", {"libswresample.so.3", "libswresample.so.4"}},
};

void* OpenLibrary(int index)
{
    // A name given through Video_SetAvcodecName replaces both built-in ones; if it does not open,
    // there is no fallback.
    if (index == 0 && s_avcodecName != nullptr)
        return dlopen(s_avcodecName, RTLD_NOW);
    for (const char* name : kLibraries[index].names)
        if (void* handle = dlopen(name, RTLD_NOW))
            return handle;
    return nullptr;
}

// T is deduced from the table's member, which gives the untyped dlsym result the right signature.
// A missing symbol ends the whole load with an exception.
template <typename T> void Find(void* library, const char* shortName, const char* symbol, T& out)
{
    out = reinterpret_cast<T>(dlsym(library, symbol));
    if (out == nullptr)
        throw std::runtime_error(std::string("Cannot find symbol ") + symbol + " in " + shortName +
                                 " - video playback not available");
}

void LoadLibraries()
{
    if (s_loaded)
        return;
    void* handles[5];
    for (int i = 0; i < 5; ++i)
    {
        handles[i] = OpenLibrary(i);
        if (handles[i] == nullptr)
            throw std::runtime_error(std::string("Cannot load ") + kLibraries[i].shortName +
                                     " - video playback not available");
    }
    void* codec = handles[0];
    void* format = handles[1];
    void* util = handles[2];
    void* scale = handles[3];
    void* resample = handles[4];
// Pasting lib and Index picks the constant below (codec gives codecIndex), so the handle variables
// and the constants must keep matching names. The one name serves as both the symbol and the
// member.
#define FIND(lib, name) Find(lib, kLibraries[lib##Index].shortName, #name, ff.name)
    constexpr int codecIndex = 0, formatIndex = 1, utilIndex = 2, scaleIndex = 3, resampleIndex = 4;
    FIND(codec, av_packet_alloc);
    FIND(codec, av_packet_free);
    FIND(codec, av_packet_unref);
    FIND(codec, avcodec_alloc_context3);
    FIND(codec, avcodec_find_decoder);
    FIND(codec, avcodec_flush_buffers);
    FIND(codec, avcodec_free_context);
    FIND(codec, avcodec_open2);
    FIND(codec, avcodec_parameters_to_context);
    FIND(codec, avcodec_receive_frame);
    FIND(codec, avcodec_send_packet);
    FIND(format, av_find_best_stream);
    FIND(format, av_read_frame);
    FIND(format, av_seek_frame);
    FIND(format, avformat_close_input);
    FIND(format, avformat_open_input);
    FIND(util, av_frame_alloc);
    FIND(util, av_frame_free);
    FIND(util, av_frame_get_buffer);
    FIND(util, av_get_media_type_string);
    FIND(util, av_get_pix_fmt_name);
    FIND(util, av_strerror);
    FIND(util, av_dict_set);
    FIND(util, av_dict_free);
    FIND(resample, swr_alloc_set_opts);
    FIND(resample, swr_convert);
    FIND(resample, swr_free);
    FIND(resample, swr_init);
    FIND(scale, sws_freeContext);
    FIND(scale, sws_getContext);
    FIND(scale, sws_scale);
#undef FIND
    // The handles are deliberately not closed: the pointers in ff are valid only while the
    // libraries stay mapped.
    s_loaded = true;
}

std::string ErrorText(int code)
{
    char text[256] = {};
    if (ff.av_strerror(code, text, sizeof text) < 0)
        snprintf(text, sizeof text, "error %d", code);
    return text;
}

const char* TypeName(AVMediaType type)
{
    const char* name = ff.av_get_media_type_string(type);
    return name != nullptr ? name : "unknown";
}

void PostVideoEvent(const char* type)
{
    const int map = CreateDsMap(1, "type", 0.0, type);
    Async_PostMap(map, 70);
}

// The period of one picture in microseconds; a stream without a frame rate is paced by its
// average rate, else at 25 pictures a second.
int64_t FramePeriod(const AVStream* stream)
{
    // A rate of 30000/1001 gives 1000000 * 1001 / 30000 = 33366 microseconds, the fraction cut
    // off; the fallback of 25 gives 40000.
    AVRational rate = stream != nullptr ? stream->r_frame_rate : AVRational{0, 1};
    if (rate.num <= 0 || rate.den <= 0)
        rate = stream != nullptr ? stream->avg_frame_rate : AVRational{0, 1};
    if (rate.num <= 0 || rate.den <= 0)
        rate = AVRational{25, 1};
    return int64_t(1000000.0 * rate.den / rate.num);
}

// Seconds per tick, which turns stream timestamps into seconds by multiplication and seconds into
// ticks by division.
double TimeBase(const AVStream* stream) { return stream != nullptr ? av_q2d(stream->time_base) : 0.0; }

// The decoder calls this with the formats it can produce, ended by AV_PIX_FMT_NONE. Taking the
// wanted one spares Video_DecodeVideo the conversion of each picture.
enum AVPixelFormat ChooseFormat(AVCodecContext* decoder, const enum AVPixelFormat* offered)
{
    const CVideoPlayer* player = static_cast<const CVideoPlayer*>(decoder->opaque);
    const enum AVPixelFormat* last = offered;
    for (const enum AVPixelFormat* f = offered; *f != AV_PIX_FMT_NONE; ++f)
    {
        if (*f == player->wantedFormat)
            return *f;
        last = f;
    }
    const char* name = ff.av_get_pix_fmt_name(AVPixelFormat(player->wantedFormat));
    ReleaseLog("Warning: %s cannot decode directly to %s - falling back to converting in software\n",
               player->path.c_str(), name != nullptr ? name : "(unknown)");
    // Hardware formats come first and need a device the player never makes; the decoder's own
    // software format is the last one offered.
    return *last;
}

// Finds the best stream of the type and opens a decoder for it, throwing on the first failure. The
// stream index is written last, so it is set only when the decoder is open.
void Open(CVideoPlayer* player, int32_t* streamIndex, AVCodecContext** decoderOut, AVFormatContext* format,
          AVMediaType type)
{
    const char* name = TypeName(type);
    const int index = ff.av_find_best_stream(format, type, -1, -1, nullptr, 0);
    if (index < 0)
        throw std::runtime_error(std::string("Could not find ") + name + " stream in " + player->path);
    const AVStream* stream = format->streams[index];
    const AVCodec* codec = ff.avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr)
        throw std::runtime_error(std::string("Could not find ") + name + " codec for " + player->path);
    AVCodecContext* decoder = ff.avcodec_alloc_context3(codec);
    if (decoder == nullptr)
        throw std::runtime_error(std::string("Could not allocate ") + name + " codec context");
    // Kept by the player at once, so that a failure below releases it.
    *decoderOut = decoder;
    if (ff.avcodec_parameters_to_context(decoder, stream->codecpar) < 0)
        throw std::runtime_error(std::string("Could not copy ") + name + " codec paramters to decoder context");
    if (type == AVMEDIA_TYPE_VIDEO)
    {
        // ChooseFormat casts opaque back to the player, so both fields are set before opening, and
        // the player must stay at its address as long as the decoder lives.
        decoder->opaque = player;
        decoder->get_format = &ChooseFormat;
    }
    const int error = ff.avcodec_open2(decoder, codec, nullptr);
    if (error < 0)
        throw std::runtime_error(std::string("Could not initialize ") + name + " decoder: " + ErrorText(error));
    *streamIndex = index;
}

// The pointer arrives by value, so the caller's copy is not cleared and must not be used
// afterwards.
void FreePacket(AVPacket* packet)
{
    ff.av_packet_unref(packet);
    ff.av_packet_free(&packet);
}

bool VoicePlays(const CVideoPlayer* player) { return player->voice >= 0 && Audio_IsPlaying(player->voice); }

// Fills the ring of buffers that carry the sound. It runs only while playQueue is below 0; running
// it over live buffers would lose their ids, which is why Video_ResetStreams makes its new queue
// directly.
void MakeQueue(CVideoPlayer* player)
{
    player->playQueue = Audio_CreatePlayQueue(4, 44100, 1);
    for (int32_t& buffer : player->queueBuffers)
        buffer = Buffer_Create(4096, 3, 1);
    player->nextQueueBuffer = 0;
}

// The ring's buffers are left alone, so a new queue can go on using them.
void FreeQueue(CVideoPlayer* player)
{
    if (player->playQueue >= 0)
        Audio_FreePlayQueue(player->playQueue);
    player->playQueue = -1;
}
} // namespace

// ---- The player ----

CVideoPlayer::CVideoPlayer(const char* filePath, int32_t wanted, bool looping, double gain)
{
    // -1 marks an empty slot. Video_Release deletes every id from 0 up, so zeroed slots would make
    // it delete buffer 0.
    std::fill(std::begin(queueBuffers), std::end(queueBuffers), -1);
    path = filePath != nullptr ? filePath : "";
    wantedFormat = wanted;
    loop = looping ? 1 : 0;
    volume = gain;
    // Throws before any FFmpeg object exists, so there is nothing to release yet.
    LoadLibraries();
    // Only plain files, and only containers that name no other file, so a video reaches nothing else.
    AVDictionary* options = nullptr;
    ff.av_dict_set(&options, "protocol_whitelist", "file", 0);
    ff.av_dict_set(&options, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,ogg,mpeg,mpegts,flv", 0);
    const int opened = ff.avformat_open_input(&formatContext, path.c_str(), nullptr, &options);
    // Opening leaves the options it did not use in the dictionary, so it is freed whether or not
    // the file opened.
    ff.av_dict_free(&options);
    if (opened < 0)
    {
        // FFmpeg frees the context itself when opening fails.
        formatContext = nullptr;
        throw std::runtime_error("Cannot open " + path);
    }
    try
    {
        Open(this, &videoStream, &videoDecoder, formatContext, AVMEDIA_TYPE_VIDEO);
        // A video without sound plays silently.
        if (ff.av_find_best_stream(formatContext, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0)
            Open(this, &audioStream, &audioDecoder, formatContext, AVMEDIA_TYPE_AUDIO);
        videoStreamInfo = formatContext->streams[videoStream];
        // A stream's timestamps need not begin at 0. The start is subtracted in GetPosition and
        // added to seek targets, so callers see time counted from 0.
        videoStartTime = videoStreamInfo->start_time != AV_NOPTS_VALUE ? videoStreamInfo->start_time : 0;
        if (audioStream >= 0)
        {
            audioStreamInfo = formatContext->streams[audioStream];
            audioStartTime = audioStreamInfo->start_time != AV_NOPTS_VALUE ? audioStreamInfo->start_time : 0;
        }
        videoFrame = ff.av_frame_alloc();
        audioFrame = ff.av_frame_alloc();
        if (videoFrame == nullptr || audioFrame == nullptr)
            throw std::runtime_error("Unable to allocate AVFrame structure");
    }
    catch (...)
    {
        // The destructor does not run for an object whose constructor throws, so whatever was made
        // so far is released here.
        Video_Release(this);
        throw;
    }
}

CVideoPlayer::~CVideoPlayer() { Video_Release(this); }

// Takes a player in any state of construction and may run twice, since each handle is cleared once
// released. The order matters for sound: first the voice stops, then its queue goes, and only then
// the buffers that the queue was fed from.
void Video_Release(CVideoPlayer* player)
{
    if (VoicePlays(player))
        Audio_StopSound(player->voice);
    player->voice = -1;
    FreeQueue(player);
    for (int32_t& buffer : player->queueBuffers)
    {
        if (buffer >= 0)
            Buffer_Delete(buffer);
        buffer = -1;
    }
    delete[] player->resampleBuffer;
    player->resampleBuffer = nullptr;
    if (player->resampler != nullptr)
        ff.swr_free(&player->resampler);
    if (player->audioFrame != nullptr)
        ff.av_frame_free(&player->audioFrame);
    for (AVPacket* packet : player->pendingPackets)
        FreePacket(packet);
    player->pendingPackets.clear();
    if (player->convertedFrame != nullptr)
        ff.av_frame_free(&player->convertedFrame);
    if (player->scaler != nullptr)
        ff.sws_freeContext(player->scaler);
    // Unlike the other free functions used here, sws_freeContext takes the plain pointer and
    // cannot clear it.
    player->scaler = nullptr;
    if (player->videoFrame != nullptr)
        ff.av_frame_free(&player->videoFrame);
    if (player->videoDecoder != nullptr)
        ff.avcodec_free_context(&player->videoDecoder);
    if (player->audioDecoder != nullptr)
        ff.avcodec_free_context(&player->audioDecoder);
    if (player->formatContext != nullptr)
        ff.avformat_close_input(&player->formatContext);
}

int32_t CVideoPlayer::GetWidth() const { return videoDecoder != nullptr ? videoDecoder->width : 0; }
int32_t CVideoPlayer::GetHeight() const { return videoDecoder != nullptr ? videoDecoder->height : 0; }

double CVideoPlayer::GetDuration() const
{
    if (videoStreamInfo == nullptr)
        return -1.0;
    // Ticks times seconds per tick: 900000 ticks at 1/90000 are 10 seconds.
    return double(videoStreamInfo->duration) * TimeBase(videoStreamInfo);
}

double CVideoPlayer::GetPosition() const
{
    // A new frame carries no timestamp, so the position is -1 until a picture has been decoded.
    // After that it is the time of the last decoded picture, not of the clock.
    if (videoStreamInfo == nullptr || videoFrame == nullptr || videoFrame->pts == AV_NOPTS_VALUE)
        return -1.0;
    return double(videoFrame->pts - videoStartTime) * TimeBase(videoStreamInfo);
}

void CVideoPlayer::SetVolume(double v)
{
    // Kept even when nothing plays, because every voice started later takes its gain from here.
    volume = v;
    if (VoicePlays(this))
        Audio_SetGain(voice, float(v), 1.0);
}

void CVideoPlayer::Pause()
{
    // The voice is stopped but the queue stays, and Resume starts a new voice on it.
    if (VoicePlays(this))
        Audio_StopSound(voice);
    paused = 1;
}

void CVideoPlayer::Resume()
{
    if (!paused)
        return;
    // -1 makes the next Video_DecodeVideo take the current time as due. With the old time the
    // whole pause would count as lateness, and pictures would be skipped to catch up.
    nextFrameTime = -1;
    paused = 0;
    if (playQueue >= 0 && !VoicePlays(this))
    {
        voice = Audio_PlaySound(playQueue, 0, 10);
        Audio_SetGain(voice, float(volume), 1.0);
    }
}

// ---- Sound ----

static void Video_DecodeAudio(CVideoPlayer* player, int64_t target, bool* inStep, bool* offTarget)
{
    // Empties the decoder after each packet and queues what comes out. A target of 0 or more drops
    // sound before it; once inStep or offTarget is set, later frames pass unchecked, as they do
    // for a target of -1.
    for (;;)
    {
        const int received = ff.avcodec_receive_frame(player->audioDecoder, player->audioFrame);
        if (received == AVERROR_EOF || received == AVERROR(EAGAIN))
            return;
        if (received < 0)
        {
            ReleaseLog("avcodec_receive_frame: %s\n", ErrorText(received).c_str());
            return;
        }
        // Without audio ("-noaudio", or a game that leaves it off) the sound has nowhere to go.
        if (!Audio_Usable())
            continue;
        AVFrame* frame = player->audioFrame;
        const double base = TimeBase(player->audioStreamInfo);
        double skip = 0.0;
        if (target >= 0 && !*inStep && !*offTarget)
        {
            const int64_t pts = frame->pts;
            // The frame ends at or before the target, so none of it is wanted.
            if (target >= pts + frame->pkt_duration)
                continue;
            if (target < pts)
            {
                // Dividing 0.045 seconds by the time base gives ticks, 2160 at 1/48000. A first
                // frame starting later than that counts as a missed seek, yet its sound is still
                // queued.
                if (double(pts - target) > 0.045 / base)
                {
                    ReleaseLog("DEBUG: Tried seeking to audio pts %ld (%fs), but wound up on %ld (%fs)\n", long(target),
                               target * base, long(pts), pts * base);
                    *offTarget = true;
                }
                else
                    *inStep = true;
            }
            else
            {
                *inStep = true;
                // The target lies inside this frame; the seconds before it are cut off after
                // resampling.
                skip = double(target - pts) * base;
            }
        }

        // Only a native-order layout has a channel mask. Otherwise one channel is taken as mono
        // and any other count as stereo.
        const int64_t layout = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE
                                   ? int64_t(frame->ch_layout.u.mask)
                                   : (frame->ch_layout.nb_channels == 1 ? int64_t(AV_CH_LAYOUT_MONO) : int64_t(AV_CH_LAYOUT_STEREO));
        // Built for the first frame and again whenever the sound's format, layout or rate changes
        // within the stream.
        if (player->resampler == nullptr || player->resamplerFormat != frame->format ||
            player->resamplerLayout != layout || player->resamplerRate != frame->sample_rate)
        {
            if (player->resampler != nullptr)
                ff.swr_free(&player->resampler);
            player->resampler = ff.swr_alloc_set_opts(nullptr, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_S16, 44100, layout,
                                                      AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
            if (player->resampler == nullptr)
            {
                ReleaseLog("Unable to set up m_audio_resample_ctx\n");
                ReleaseLog("Dropped %d audio samples!\n", frame->nb_samples);
                continue;
            }
            const int error = ff.swr_init(player->resampler);
            if (error < 0)
            {
                ReleaseLog("swr_init: %s\n", ErrorText(error).c_str());
                // This also clears the pointer, so the next frame sets the resampler up anew
                // instead of using one that failed to initialise.
                ff.swr_free(&player->resampler);
                ReleaseLog("Dropped %d audio samples!\n", frame->nb_samples);
                continue;
            }
            player->resamplerFormat = frame->format;
            player->resamplerLayout = layout;
            player->resamplerRate = frame->sample_rate;
        }
        if (player->resampleBuffer == nullptr)
            player->resampleBuffer = new uint8_t[size_t(player->resampleBufferSize)];
        uint8_t* out[1] = {player->resampleBuffer};
        // The 88200 is a limit per channel: two seconds at 44100 Hz. In 16-bit stereo that is
        // 352800 bytes, which resampleBufferSize must cover.
        const int converted = ff.swr_convert(player->resampler, out, 88200,
                                             const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (converted < 0)
        {
            ReleaseLog("swr_convert: %s\n", ErrorText(converted).c_str());
            ReleaseLog("Dropped %d audio samples!\n", frame->nb_samples);
            continue;
        }
        // The queue is made with the first converted sound, so a silent video does not get one.
        if (player->playQueue < 0)
            MakeQueue(player);
        int32_t queued = 0;
        if (VoicePlays(player))
        {
            CAudioVoice* v = Audio_GetVoice(player->voice);
            if (v != nullptr)
                alGetSourcei(Audio_SourceOf(v), AL_BUFFERS_QUEUED, &queued);
        }
        // With no voice playing the count stays 0, so this line is also logged for a video's very
        // first sound.
        if (queued == 0)
            ReleaseLog("Possible audio buffer underflow - did the sound stutter?\n");
        // One stereo sample of 16 bits takes 4 bytes. A skip of 0.01 seconds is 441 samples, so
        // copying starts at byte 1764.
        const int64_t total = int64_t(converted) * 4;
        // A skip longer than the output would run past it.
        int64_t at = std::min<int64_t>(int64_t(skip * 44100.0) * 4, total);
        // The ring has 64 buffers. While a voice plays, stopping at 64 queued keeps the ring from
        // coming round to a buffer that still waits to be heard.
        while (at < total && queued < 64)
        {
            // Pieces of at most 4096 bytes: 10000 bytes go out as 4096, 4096 and 1808.
            const int32_t length = int32_t(std::min<int64_t>(4096, total - at));
            const int32_t id = player->queueBuffers[player->nextQueueBuffer];
            IBuffer* buffer = Buffer_ByIndex(id);
            if (buffer == nullptr)
                break;
            memcpy(buffer->m_pData, player->resampleBuffer + at, size_t(length));
            buffer->m_usedSize = length;
            Audio_QueueSound(player->playQueue, id, 0, length);
            player->nextQueueBuffer = (player->nextQueueBuffer + 1) % 64;
            ++queued;
            at += length;
            // The voice starts once a buffer is queued, so it has something to play; it also
            // restarts here after running dry. While paused the sound only gathers, and Resume
            // starts the voice.
            if (!player->paused && !VoicePlays(player))
            {
                player->voice = Audio_PlaySound(player->playQueue, 0, 10);
                Audio_SetGain(player->voice, float(player->volume), 1.0);
            }
        }
        // The rest is given up instead of waited for, because this runs on the main thread.
        if (at < total)
            ReleaseLog("Dropped %u audio samples (queue full)!\n", unsigned((total - at) / 4));
    }
}

// ---- Demuxing ----

bool Video_ReadPackets(CVideoPlayer* player, double seekTime)
{
    // Feeds both decoders from the file. A negative seekTime is ordinary reading, where pictures
    // stay in the decoder for Video_DecodeVideo. From 0 up it also searches for the first picture
    // and sound at that time, and the result is true only when both were found in step.
    bool videoInStep = false, videoOffTarget = false;
    bool audioInStep = false, audioOffTarget = false;
    while (!player->pendingPackets.empty())
    {
        // Packets refused earlier go first. A refusal leaves the packet at the front for the next
        // call; on success the decoder holds its own reference and ours can be freed.
        if (ff.avcodec_send_packet(player->videoDecoder, player->pendingPackets.front()) < 0)
            break;
        FreePacket(player->pendingPackets.front());
        player->pendingPackets.pop_front();
    }

    // Reading goes on after the video decoder is full, so that sound stored between the waiting
    // pictures is still reached. The limit of 16 waiting packets bounds this read-ahead.
    while (!player->endOfFile && player->pendingPackets.size() < 16)
    {
        AVPacket* packet = ff.av_packet_alloc();
        if (packet == nullptr)
            break;
        const int read = ff.av_read_frame(player->formatContext, packet);
        if (read < 0)
        {
            FreePacket(packet);
            if (read == AVERROR(EAGAIN))
                return videoInStep && audioInStep;
            // A null packet tells the audio decoder that no more data follows.
            if (player->audioDecoder != nullptr)
                ff.avcodec_send_packet(player->audioDecoder, nullptr);
            if (read == AVERROR_EOF)
            {
                player->endOfFile = 1;
                break;
            }
            ReleaseLog("av_read_frame: %s\n", ErrorText(read).c_str());
            return videoInStep && audioInStep;
        }
        if (packet->stream_index == player->videoStream && player->videoDecoder != nullptr)
        {
            // Behind a waiting packet a new one waits too: the decoder takes them in file order.
            if (!player->pendingPackets.empty() || ff.avcodec_send_packet(player->videoDecoder, packet) < 0)
            {
                player->pendingPackets.push_back(packet);
                continue;
            }
            FreePacket(packet);
            if (seekTime >= 0 && !videoInStep && !videoOffTarget)
            {
                const double base = TimeBase(player->videoStreamInfo);
                // Seconds become ticks from the stream's own start: 2 seconds at 1/90000 with a
                // start of 9000 give 189000.
                const int64_t target = Number_ToInt64(seekTime / base) + player->videoStartTime;
                for (;;)
                {
                    const int received = ff.avcodec_receive_frame(player->videoDecoder, player->videoFrame);
                    if (received == AVERROR(EAGAIN))
                        break;
                    if (received == AVERROR_EOF)
                    {
                        // The video ran out before the target was reached, so it ends here just as
                        // it would in playback.
                        player->ended = 1;
                        PostVideoEvent("video_end");
                        break;
                    }
                    if (received < 0)
                    {
                        ReleaseLog("avcodec_receive_frame: %s\n", ErrorText(received).c_str());
                        break;
                    }
                    const int64_t pts = player->videoFrame->pts;
                    // The file seek lands at or before the target, so the pictures in between must
                    // be decoded but are not shown.
                    if (pts < target)
                        continue;
                    // The picture stays in videoFrame, and the flag makes Video_DecodeVideo show
                    // it before decoding another.
                    player->frameReady = 1;
                    // The same 45 milliseconds as for sound, 4050 ticks at 1/90000. A later
                    // picture is kept, but videoInStep stays false, so the seek is reported as not
                    // in step.
                    if (double(pts - target) > 0.045 / base)
                    {
                        ReleaseLog("DEBUG: Tried seeking to video pts %ld (%fs), but wound up on %ld (%fs)\n",
                                   long(target), target * base, long(pts), pts * base);
                        videoOffTarget = true;
                    }
                    else
                        videoInStep = true;
                    break;
                }
            }
        }
        else if (packet->stream_index == player->audioStream && player->audioDecoder != nullptr)
        {
            // -1 makes Video_DecodeAudio take every frame; a real target is passed only until the
            // sound is in step or known to have missed.
            int64_t target = -1;
            if (seekTime >= 0 && !audioInStep && !audioOffTarget)
                target = Number_ToInt64(seekTime / TimeBase(player->audioStreamInfo)) + player->audioStartTime;
            ff.avcodec_send_packet(player->audioDecoder, packet);
            Video_DecodeAudio(player, target, &audioInStep, &audioOffTarget);
            FreePacket(packet);
        }
        else
            FreePacket(packet);
        if (player->endOfFile)
            break;
    }
    // A silent video has no sound to wait for.
    if (player->audioDecoder == nullptr)
        audioInStep = true;
    if (seekTime >= 0)
        ReleaseLog("video_sync = %d audio_sync = %d\n", int(videoInStep), int(audioInStep));
    return videoInStep && audioInStep;
}

// ---- Pictures ----

AVFrame* Video_DecodeVideo(CVideoPlayer* player)
{
    // Null means that there is no new picture to show now. A returned frame stays the player's,
    // and a later call overwrites it.
    if (player->paused)
        return nullptr;
    const int64_t now = Mixer_Time();
    // A negative time means that the clock starts afresh, so the next picture is due at once.
    if (player->nextFrameTime < 0)
        player->nextFrameTime = now;
    // Periods in microseconds are added to this time, so Mixer_Time must count in microseconds
    // too.
    if (now < player->nextFrameTime)
        return nullptr;
    const int64_t period = FramePeriod(player->videoStreamInfo);
    if (player->frameReady)
    {
        player->nextFrameTime += period;
        player->frameReady = 0;
    }
    else
    {
        int32_t decoded = 0;
        bool show = false;
        // Decodes until the picture after the current one lies in the future. With a period of
        // 40000, a due time of 0 and now at 100000, the due time moves to 40000, 80000 and 120000:
        // the third picture is shown and two are skipped.
        while (!show)
        {
            Video_ReadPackets(player, -1.0);
            // Stays set after the end, so further calls give null until a seek clears it.
            if (player->ended)
                return nullptr;
            const int received = ff.avcodec_receive_frame(player->videoDecoder, player->videoFrame);
            if (received == 0)
            {
                player->nextFrameTime += period;
                ++decoded;
                show = now < player->nextFrameTime;
                continue;
            }
            if (received == AVERROR(EAGAIN))
            {
                // The video is drained only once the decoder asks for more: an empty packet sent while
                // the last packet still waits in the decoder's input discards that packet's picture.
                if (player->endOfFile && player->pendingPackets.empty() &&
                    ff.avcodec_send_packet(player->videoDecoder, nullptr) == 0)
                    continue;
                return nullptr;
            }
            if (received != AVERROR_EOF)
            {
                ReleaseLog("avcodec_receive_frame: %s\n", ErrorText(received).c_str());
                return nullptr;
            }
            if (player->loop)
            {
                // The seek leaves the first picture in videoFrame with frameReady set. The next
                // one is timed from now, because the seek has reset the clock.
                Video_Seek(player, 0.0);
                if (player->frameReady)
                {
                    player->nextFrameTime = now + period;
                    player->frameReady = 0;
                    break;
                }
                ReleaseLog("Something went wrong - we couldn't loop the video?!");
            }
            // Reached without looping, or when the seek back gave no picture; either way the end
            // is posted once, as later calls return above.
            player->ended = 1;
            PostVideoEvent("video_end");
            return nullptr;
        }
        if (decoded > 1)
            ReleaseLog("Skipped %d video frames (try calling video_draw() more frequently)\n", decoded - 1);
    }
    AVFrame* picture = player->videoFrame;
    // The decoder already gave the wanted format, so its own frame is handed out without a copy.
    if (picture->format == player->wantedFormat)
        return picture;
    if (player->convertedFrame == nullptr)
    {
        player->convertedFrame = ff.av_frame_alloc();
        if (player->convertedFrame == nullptr)
            throw std::runtime_error("Unable to allocate AVFrame structure");
        player->convertedFrame->format = player->wantedFormat;
        player->convertedFrame->width = picture->width;
        player->convertedFrame->height = picture->height;
        const int error = ff.av_frame_get_buffer(player->convertedFrame, 0);
        if (error < 0)
        {
            ReleaseLog("av_frame_get_buffer: %s\n", ErrorText(error).c_str());
            // Clears the pointer as well, so the next call tries again and does not convert into a
            // frame without memory.
            ff.av_frame_free(&player->convertedFrame);
            return nullptr;
        }
    }
    if (player->scaler == nullptr)
    {
        // Source and target have the same size; only the pixel format changes.
        player->scaler = ff.sws_getContext(picture->width, picture->height, AVPixelFormat(picture->format), picture->width,
                                           picture->height, AVPixelFormat(player->wantedFormat), SWS_BILINEAR, nullptr,
                                           nullptr, nullptr);
        if (player->scaler == nullptr)
        {
            ReleaseLog("cannot convert video format (sws_getContext() returned NULL)\n");
            return nullptr;
        }
    }
    ff.sws_scale(player->scaler, picture->data, picture->linesize, 0, picture->height, player->convertedFrame->data,
                 player->convertedFrame->linesize);
    // Scaling writes pixels only, so the timestamp is carried over by hand.
    player->convertedFrame->pts = picture->pts;
    return player->convertedFrame;
}

// ---- Seeking ----

void Video_ResetStreams(CVideoPlayer* player)
{
    player->endOfFile = 0;
    player->ended = 0;
    player->frameReady = 0;
    // Flushing drops pictures from the old position and also ends the draining begun by a null
    // packet; without it a decoder that reached the end would refuse new packets.
    if (player->videoDecoder != nullptr)
        ff.avcodec_flush_buffers(player->videoDecoder);
    if (player->audioDecoder != nullptr)
        ff.avcodec_flush_buffers(player->audioDecoder);
    for (AVPacket* packet : player->pendingPackets)
        FreePacket(packet);
    player->pendingPackets.clear();
    if (VoicePlays(player))
        Audio_StopSound(player->voice);
    player->voice = -1;
    // Replacing the queue discards old sound still waiting in it. The ring's buffers and the place
    // in it carry over.
    if (player->playQueue >= 0)
    {
        FreeQueue(player);
        player->playQueue = Audio_CreatePlayQueue(4, 44100, 1);
    }
}

static bool SeekStream(CVideoPlayer* player, int32_t stream, const AVStream* info, int64_t start, double seconds)
{
    const double base = TimeBase(info);
    int64_t target = Number_ToInt64(seconds / base);
    const int64_t last = info->duration != AV_NOPTS_VALUE ? info->duration - 1 : target;
    // The wish is held between 0 and the last tick before the start is added. With 900000 ticks at
    // 1/90000, asking for 20 seconds gives 1800000, cut to 899999.
    target = std::max<int64_t>(0, std::min(target, last)) + start;
    // Backward picks a point at or before the target, from which Video_ReadPackets decodes
    // forward. A failure is only logged, and reading goes on from wherever the file stands.
    const int error = ff.av_seek_frame(player->formatContext, stream, target, AVSEEK_FLAG_BACKWARD);
    if (error < 0)
        ReleaseLog("av_seek_frame: %s\n", ErrorText(error).c_str());
    return Video_ReadPackets(player, seconds);
}

// Seeks by the video stream first and, if picture and sound do not both land in step, once more by
// the audio stream. When that fails too, playback goes on from where the last attempt left the
// file. Every way out resets the clock, so time spent seeking does not count as lateness.
void Video_Seek(CVideoPlayer* player, double seconds)
{
    Video_ResetStreams(player);
    if (player->videoStream >= 0 &&
        SeekStream(player, player->videoStream, player->videoStreamInfo, player->videoStartTime, seconds))
    {
        player->nextFrameTime = -1;
        return;
    }
    if (player->audioStream >= 0)
    {
        // The first attempt has filled the decoders, the waiting packets and the sound queue from
        // its own position; all of that must go before the second.
        Video_ResetStreams(player);
        if (SeekStream(player, player->audioStream, player->audioStreamInfo, player->audioStartTime, seconds))
        {
            player->nextFrameTime = -1;
            return;
        }
    }
    ReleaseLog("video_seek_to: Unable to sync a/v streams, video may be out of sync!\n");
    player->nextFrameTime = -1;
}

void Video_SetAvcodecName(const char* name)
{
    // Only the pointer is kept, so the text must outlive the next load. Null returns to the
    // built-in names.
    s_avcodecName = name;
    // The next player loads again (the libraries already open stay open).
    s_loaded = false;
}
