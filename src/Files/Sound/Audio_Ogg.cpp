// Ogg Vorbis streaming: four worker threads each serve every fourth mixer source, decoding into
// two 16 KB blocks per channel; sync groups mix several streams on one thread and one source.
#include "Files/Sound/Audio_Ogg.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Debug/Debug_Text.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/ZVOpenAL/ZVOpenAL.h"
#include "Files/Support/Support_Numbers.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace
{
// Spacing between the mixer sources of one thread record: record 1 owns sources 1, 5, 9 and so on.
// StartedThreadOf maps a source back by dividing by s_ogg.threadCount, so this value and the
// thread count handed to CreateThreads have to agree.
constexpr int32_t kThreadStride = 4;
// Target length of one worker pass. The clock counts microseconds, so the loops divide elapsed
// time by 1000 before comparing it with this.
constexpr int64_t kPassMs = 16;

std::atomic<bool> s_threadStartFails{false};
// Set once a thread could not start; never cleared.
std::atomic<bool> s_polling{false};

// Single entry for starting OS threads, so the switch above can make a start report EAGAIN without
// trying one. Callers then take their ordinary failure branch: a streaming record falls back to
// polling, a sync group frees itself.
bool StartThread(Thread* thread, ThreadEntryFunction entry, void* data, const char* name, int priority)
{
    if (s_threadStartFails.load())
    {
        thread->error = EAGAIN;
        return false;
    }
    return thread->Start(entry, data, name, priority);
}

// Compressed data in memory, read through the channel that decodes it.
size_t MemRead(void* out, size_t size, size_t count, void* source)
{
    // The data source is the channel, not the sound, because the read position belongs to one
    // decoder; two channels can read the same sound independently.
    SOggChannel* channel = static_cast<SOggChannel*>(source);
    const CSound* sound = channel->sound;
    if (sound == nullptr || sound->oggData == nullptr || size == 0)
        return 0;
    // Computed in 64 bits. Zero or less means the end of the data, and returning 0 is how the
    // decoder learns of it.
    const int64_t left = int64_t(sound->oggSize) - channel->readPosition;
    if (left <= 0)
        return 0;
    // Guards the product: a size and count whose multiplication would wrap are treated as "as much
    // as possible", and the next line cuts that down to what is left.
    const size_t wanted = count > SIZE_MAX / size ? SIZE_MAX : size * count;
    const size_t n = std::min<size_t>(wanted, size_t(left));
    memcpy(out, sound->oggData + channel->readPosition, n);
    channel->readPosition += int32_t(n);
    return n;
}

int MemSeek(void* source, ogg_int64_t offset, int whence)
{
    SOggChannel* channel = static_cast<SOggChannel*>(source);
    const int64_t size = channel->sound != nullptr ? channel->sound->oggSize : 0;
    int64_t position;
    switch (whence)
    {
    case SEEK_SET: position = offset; break;
    case SEEK_CUR: position = channel->readPosition + offset; break;
    case SEEK_END: position = size - offset; break;
    default: return -1;
    }
    // Never before the data either: the read callback would copy from in front of it.
    if (position < 0)
        return -1;
    // A target past the end parks the position at the end, so that a following read returns 0, and
    // still reports failure. Since oggSize is 32 bits wide, a position that passes both checks
    // fits readPosition.
    if (position > size)
    {
        channel->readPosition = int32_t(size);
        return -1;
    }
    channel->readPosition = int32_t(position);
    return 0;
}

int MemClose(void*) { return 0; }
long MemTell(void* source) { return static_cast<SOggChannel*>(source)->readPosition; }

const ov_callbacks OggMemoryCallbacks = {&MemRead, &MemSeek, &MemClose, &MemTell};

// A missing info and every channel count other than one map to stereo. Open has already refused
// streams with more than two channels, so the fallback does not mislabel a stream that got through
// it.
int32_t FormatOf(const vorbis_info* info)
{
    return info != nullptr && info->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
}

// Detaches whatever is queued, one buffer at a time. The source has to be stopped first: OpenAL
// lets go of processed buffers only, and stopping marks the whole queue as processed.
void UnqueueAll(uint32_t source)
{
    int32_t queued = 0;
    alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    for (int32_t i = 0; i < queued; ++i)
    {
        uint32_t buffer = 0;
        alSourceUnqueueBuffers(source, 1, &buffer);
    }
}

int32_t SourceState(uint32_t source)
{
    // The preset is what callers see if the query writes nothing, for instance for an invalid
    // source name.
    int32_t state = AL_INITIAL;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    return state;
}
} // namespace

// ---- Logs ----

void COggLog::Log(const char* format, ...)
{
    // Formatting happens on the stack before the lock is taken, so the lock covers just the
    // append. A message longer than 254 characters is cut here.
    char line[255];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    MutexLock guard(&lock);
    const size_t used = strlen(logText);
    // strncat writes a terminator after the characters it copies, which is why one byte is held
    // back. When the text is full, further messages are dropped until Flush empties it.
    const size_t room = sizeof(logText) - 1 - used;
    strncat(logText, line, room);
    logPending = logText[0] != 0;
}

void COggLog::Flush(int32_t prefixIndex)
{
    // Worker text is collected by Log and printed from here by the main-thread tick, keeping
    // ReleaseLog off the workers' decoding path. A negative prefix index prints the text without a
    // thread number.
    MutexLock guard(&lock);
    if (!logPending)
        return;
    if (prefixIndex >= 0)
        ReleaseLog("ThreadIndex:(%d): ", prefixIndex);
    ReleaseLog("%s", logText);
    logText[0] = 0;
    logPending = false;
}

// ---- Channels ----

SOggChannel::~SOggChannel()
{
    // openState is the mark that the decoder needs clearing. Open does not set it, so a caller
    // that opens a channel must either set openState or call ov_clear itself.
    if (openState != 0)
        ov_clear(&decoder);
    // Temporary channels used for reading headers or decoding at load never go through Init and
    // own no mixer buffers.
    if (buffersMade)
        alDeleteBuffers(2, buffers);
    free(block);
}

// Binds the channel to a mixer source and makes its two buffers and a block with one half for
// each. It runs on the main thread, before the worker that will use the channel is started. The
// error check before alGenBuffers keeps an older error from being blamed on it.
void SOggChannel::Init(uint32_t sourceName, int32_t sourceIndex)
{
    source = sourceName;
    index = sourceIndex;
    Audio_CheckError("SOggChannel before alGenBuffers");
    alGenBuffers(2, buffers);
    Audio_CheckError("SOggChannel alGenBuffers");
    buffersMade = true;
    block = static_cast<uint8_t*>(malloc(2 * kOggBlockBytes));
    half[0] = block;
    half[1] = block + kOggBlockBytes;
}

bool SOggChannel::Open(CSound* opened, COggLog* log, bool forSync)
{
    // Stored before the decoder is opened because the memory callbacks find the compressed data
    // through this field.
    sound = opened;
    if (opened == nullptr)
        return false;
    int error = 0;
    if (opened->streamed)
    {
        FILE* file = opened->filePath != nullptr ? fopen(opened->filePath, "rb") : nullptr;
        if (file == nullptr)
        {
            if (!forSync)
                log->Log("Could not open Ogg file %s\n", opened->filePath != nullptr ? opened->filePath : "");
            return false;
        }
        error = ov_open(file, &decoder, nullptr, 0);
        if (error != 0)
        {
            // When ov_open fails the file still belongs to the caller. After a success the decoder
            // owns it, and ov_clear closes it.
            fclose(file);
            if (!forSync)
                log->Log("ov_open error %d\n", error);
            return false;
        }
    }
    else
    {
        // The channel may have played another sound before; decoding has to begin at the first
        // byte of this one.
        readPosition = 0;
        error = ov_open_callbacks(this, &decoder, nullptr, 0, OggMemoryCallbacks);
        if (error != 0)
        {
            if (!forSync)
                log->Log("ov_open_callbacks error %d\n", error);
            return false;
        }
    }
    info = ov_info(&decoder, -1);
    // Only mono and stereo have a mixer format, and a stream of unknown length cannot be placed.
    const int64_t frames = ov_pcm_total(&decoder, -1);
    if (info == nullptr || info->channels < 1 || info->channels > 2 || frames <= 0)
    {
        log->Log("Ogg stream %s refused: %d channels, %lld samples\n", opened->fileName != nullptr ? opened->fileName : "",
                 info != nullptr ? info->channels : 0, (long long)frames);
        // The caller leaves openState at 0 after a failure, so nothing later would clear this
        // decoder or close its file.
        ov_clear(&decoder);
        info = nullptr;
        return false;
    }
    return true;
}

// Decodes up to one block into the current half and uploads it to the given buffer. Returns the
// bytes decoded; 0 means the stream has ended or failed, and nothing was uploaded. The last block
// of a stream that does not loop may be shorter than the others.
int32_t SOggChannel::FillBuffer(COggLog* log, uint32_t buffer, bool looping)
{
    char* out = reinterpret_cast<char*>(half[currentHalf]);
    int32_t got = 0;
    bool failed = false;
    bool rewound = false;
    while (got < kOggBlockBytes)
    {
        int bitstream = 0;
        // ov_read usually delivers far less than asked for, so the loop keeps appending until the
        // block is full.
        const long n = ov_read(&decoder, out + got, kOggBlockBytes - got, &bitstream);
        if (n == 0)
        {
            // A stream that ends again straight after a rewind holds nothing to loop.
            if (!looping || rewound)
                break;
            const int error = ov_raw_seek(&decoder, 0);
            if (error != 0)
            {
                log->Log("ov_raw_seek error %d\n", error);
                break;
            }
            // Cleared again by the next successful read, so a loop shorter than one block can wrap
            // several times within a single call, while an empty stream cannot spin here for ever.
            rewound = true;
            continue;
        }
        if (n < 0)
        {
            log->Log("ov_read error: %d\n", int(n));
            failed = true;
            break;
        }
        rewound = false;
        got += int32_t(n);
    }
    // A decode error discards what this call had already gathered, which makes callers handle it
    // just like the end of the stream.
    if (failed)
        got = 0;
    if (got > 0)
        alBufferData(buffer, FormatOf(info), out, got, int32_t(info->rate));
    // Flipped on failure as well. Two calls in a row therefore write to different halves, and the
    // block uploaded by the previous call stays untouched.
    currentHalf ^= 1;
    return got;
}

// ---- Streaming threads ----

class COggThread : public COggLog
{
  public:
    // Used when the record is polled: Tick compares it with the clock to space the passes.
    int64_t lastPoll = 0;
    // Written by Terminate under the lock and read at the top of a pass under the same lock.
    bool terminate = false;
    bool started = false;
    // The OS thread did not start: the tick runs this record's passes.
    bool polled = false;
    // Channel j serves source threadIndex + 4 * j. The array exists from Start until Terminate has
    // joined the thread, so the worker can use it without checking.
    SOggChannel* channels = nullptr;
    int32_t channelCount = 0;
    int32_t threadIndex = -1;
    // The worker's private copy of the channel commands, taken under the lock so that the rest of
    // the pass can decode without holding it.
    uint8_t* commands = nullptr;
    Thread thread;
    Mutex termMutex{"TermMutex"};
    // Counts completed passes. The pass that handles the terminate flag is not counted.
    std::atomic<int64_t> passes{0};

    bool Start(int32_t first, int32_t stride, int32_t count);
    void Terminate();
    // One pass; true once a pass has handled the terminate flag.
    bool Process();
    void QueueSeek(int32_t channel, float seconds);
    static int ThreadMain(Thread* thread);

  private:
    void CloseChannel(SOggChannel& channel);
    void QueueFilled(SOggChannel& channel, bool looping);
};

namespace
{
struct OggState
{
    // Records made by CreateThreads; each starts its OS thread when one of its sources is first
    // used. The worker functions do not touch this struct, so it has no lock of its own.
    std::vector<COggThread*> threads;
    // The index is the group id that callers hold. A null slot is free and gets reused by the next
    // CreateSyncGroup.
    std::vector<COggSyncGroup*> groups = std::vector<COggSyncGroup*>(8, nullptr);
    int32_t groupsUsed = 0;
    int32_t threadCount = 0;
    // Source count rounded down to a multiple of the thread count, so that every record gets the
    // same number of channels.
    int32_t channelTotal = 0;
    int32_t debugGroup = 0;
};
OggState s_ogg;

int32_t AddToSyncGroup(int32_t id, CSound* sound);
SOggChannel* FindSyncChannel(int32_t id, int32_t index);
void TickSyncGroups();

COggThread* ThreadOf(int32_t sourceIndex)
{
    if (s_ogg.threadCount <= 0 || sourceIndex < 0)
        return nullptr;
    // Sources are dealt out in turn: with four threads, source 6 belongs to record 2 and is its
    // channel 1.
    return s_ogg.threads[size_t(sourceIndex % s_ogg.threadCount)];
}

// The thread serving a source, started when needed; null when it cannot serve that source.
COggThread* StartedThreadOf(int32_t sourceIndex, int32_t* channel)
{
    COggThread* thread = ThreadOf(sourceIndex);
    if (thread == nullptr)
        return nullptr;
    // The first use of a record builds its channels and starts its thread. If Start refuses,
    // started stays false and the next request tries again.
    if (!thread->started &&
        !thread->Start(sourceIndex % s_ogg.threadCount, kThreadStride, s_ogg.channelTotal / s_ogg.threadCount))
        return nullptr;
    *channel = sourceIndex / s_ogg.threadCount;
    // The sources left over by the rounding end up here. With 130 sources and 4 threads each
    // record has 32 channels, so source 128 maps to channel 32 and is refused.
    if (*channel >= thread->channelCount)
        return nullptr;
    return thread;
}
} // namespace

bool COggThread::Start(int32_t first, int32_t stride, int32_t count)
{
    // Checks the last source this record would own before allocating anything, so a refusal leaves
    // the record unchanged. For first 1, stride 4 and count 32 that is source 125.
    if (first + stride * (count - 1) >= g_Audio.sourceCount)
        return false;
    channels = count > 0 ? new SOggChannel[size_t(count)] : nullptr;
    channelCount = count;
    for (int32_t j = 0; j < count; ++j)
    {
        const int32_t index = first + stride * j;
        channels[j].Init(g_Audio.sources[size_t(index)], index);
    }
    commands = new uint8_t[size_t(std::max(count, 1))]();
    threadIndex = first;
    lastPoll = Timing_Time();
    // Started last, once channels, commands and threadIndex are in place, because the worker reads
    // them on its first pass without waiting for anything.
    if (!StartThread(&thread, &COggThread::ThreadMain, this, "OggThread", 2))
    {
        ReleaseLog("Error %d creating ogg thread, swapping to main thread polling\n", thread.error);
        // Not a failure for the caller: the record counts as started, and Tick runs its passes on
        // the main thread from now on.
        polled = true;
        s_polling.store(true);
    }
    started = true;
    return true;
}

void COggThread::Terminate()
{
    if (!started)
        return;
    {
        MutexLock guard(&lock);
        terminate = true;
    }
    // Either way one pass sees the flag, closes the open channels and marks them inactive. A
    // polled record has no thread to do that, so it is done here directly.
    if (polled)
        Process();
    else
        thread.Join();
    // Safe from concurrent use only because the join above has returned; the worker uses channels
    // and commands without the lock. The fields are then reset so that the record could be started
    // again.
    delete[] channels;
    channels = nullptr;
    channelCount = 0;
    delete[] commands;
    commands = nullptr;
    started = false;
    polled = false;
    terminate = false;
    threadIndex = -1;
}

int COggThread::ThreadMain(Thread* self)
{
    COggThread* record = static_cast<COggThread*>(self->userData);
    for (;;)
    {
        const int64_t start = Timing_Time();
        if (record->Process())
            break;
        // Sleeps for what is left of the 16 ms: a pass that took 5 ms is followed by 11 ms of
        // sleep, one that took 20 ms by none.
        const int64_t left = kPassMs - (Timing_Time() - start) / 1000;
        if (left > 0)
            Thread_SleepMs(left);
    }
    return 0;
}

void COggThread::QueueSeek(int32_t channel, float seconds)
{
    MutexLock guard(&lock);
    // Added to the pending command rather than replacing it, so a seek issued right after a play
    // becomes that play's starting position.
    channels[channel].command |= kOggSeek;
    channels[channel].seekSeconds = seconds;
}

// Stops the source, takes its buffers back and closes the decoder. It leaves active alone; callers
// clear that afterwards, under the lock. The order matters: once active is false the main thread
// may delete the sound, and a decoder still open would be reading its data.
void COggThread::CloseChannel(SOggChannel& channel)
{
    alSourceStop(channel.source);
    UnqueueAll(channel.source);
    if (channel.openState != 0)
        ov_clear(&channel.decoder);
    channel.info = nullptr;
    channel.openState = 0;
    channel.buffersDone = 0;
}

// Fills both buffers from the current decoder position and plays them; closes on nothing.
void COggThread::QueueFilled(SOggChannel& channel, bool looping)
{
    channel.currentHalf = 0;
    // Nothing decoded means there is nothing to queue. The channel is closed here, so callers must
    // look at openState again after this call.
    if (channel.FillBuffer(this, channel.buffers[0], looping) == 0)
    {
        CloseChannel(channel);
        MutexLock guard(&lock);
        channel.active = false;
        return;
    }
    const int32_t second = channel.FillBuffer(this, channel.buffers[1], looping);
    // A stream that fits into one block queues a single buffer; queueing the second one would play
    // whatever it held before.
    alSourceQueueBuffers(channel.source, second > 0 ? 2 : 1, channel.buffers);
    alListenerMask(channel.listenerMask);
    alSourcePlay(channel.source);
}

// A pass has two halves. Under the lock it takes a snapshot of the commands and requests; without
// the lock it acts on them, refills played buffers and restarts sources that ran dry. Decoding
// stays outside the lock so that the main thread is not held up by it. openState is 0 closed, 1
// playing once, 2 looping and 3 when the decoder is drained but queued audio is still playing.
bool COggThread::Process()
{
    bool ending;
    {
        MutexLock guard(&lock);
        ending = terminate;
        for (int32_t i = 0; i < channelCount; ++i)
        {
            SOggChannel& channel = channels[i];
            commands[i] = channel.command;
            // The sound in use changes only with a play command. Until then the open decoder goes
            // on reading the old one, even if the main thread has already written a new request.
            if (channel.command & kOggPlay)
            {
                channel.sound = channel.requestedSound;
                channel.voice = channel.requestedVoice;
            }
            channel.seekMilliseconds = Number_ToInt32(channel.seekSeconds * 1000.0f);
            // Cleared in the same locked section that copied it, so a command written after this
            // point is kept for the next pass.
            channel.command = 0;
        }
    }
    if (ending)
    {
        for (int32_t i = 0; i < channelCount; ++i)
        {
            SOggChannel& channel = channels[i];
            if (channel.openState != 0)
                CloseChannel(channel);
            MutexLock guard(&lock);
            channel.active = false;
        }
        return true;
    }

    for (int32_t i = 0; i < channelCount; ++i)
    {
        SOggChannel& channel = channels[i];
        const uint8_t c = commands[i];
        if (c == 0 && channel.openState == 0)
            continue;
        // A play on a channel that is still open replaces the old stream, whose decoder and queued
        // buffers have to go first.
        if (((c & kOggPlay) || c == kOggStop) && channel.openState != 0)
            CloseChannel(channel);
        if (c == kOggStop)
        {
            MutexLock guard(&lock);
            channel.active = false;
        }
        if (c & kOggPlay)
        {
            if (!channel.Open(channel.sound, this, false))
            {
                MutexLock guard(&lock);
                // With active false, Tick finishes the voice on the main thread, so a stream that
                // cannot be opened does not leave its voice hanging.
                channel.active = false;
                continue;
            }
            channel.openState = (c & kOggLoop) ? 2 : 1;
            channel.buffersDone = 0;
            // The source may still hold the buffer of an ordinary sound, and OpenAL does not allow
            // queueing on such a source. Setting buffer 0 releases it.
            alSourcei(channel.source, AL_BUFFER, 0);
            if (int32_t error = alGetError(); error != AL_NO_ERROR)
                Log("AL Error %x detaching buffer", error);
            // Looping is done by rewinding the decoder. If the source itself looped, it would
            // repeat its queue and its buffers would never be reported as processed.
            alSourcei(channel.source, AL_LOOPING, 0);
            if (int32_t error = alGetError(); error != AL_NO_ERROR)
                Log("AL Error %x set looping to false", error);
            // The seek has to come before QueueFilled, which starts decoding from wherever the
            // decoder stands.
            if ((c & kOggSeek) && channel.seekMilliseconds > 0)
                ov_time_seek(&channel.decoder, channel.seekMilliseconds);
            QueueFilled(channel, channel.openState == 2);
            // A pause that arrived before the stream was opened takes effect here, after the
            // buffers are queued. QueueFilled may have closed the channel, hence the check on
            // openState.
            if (channel.openState != 0 && (c & kOggStartPaused))
                alSourcePause(channel.source);
        }
        else if ((c & kOggSeek) && channel.openState != 0)
        {
            // Remembered because refilling the queue ends with a play: a stream that was paused
            // before the seek is paused again afterwards.
            const int32_t state = SourceState(channel.source);
            alSourceStop(channel.source);
            UnqueueAll(channel.source);
            // TrackPosition adds the blocks played to the seek time, so the count has to restart
            // from zero at the new place.
            channel.buffersDone = 0;
            ov_time_seek(&channel.decoder, channel.seekMilliseconds);
            QueueFilled(channel, channel.openState == 2);
            if (channel.openState != 0)
            {
                alSourcef(channel.source, AL_SAMPLE_OFFSET, 0.0f);
                if (state == AL_PAUSED)
                    alSourcePause(channel.source);
            }
        }
        if (channel.openState == 0)
            continue;

        int32_t processed = 0;
        alGetSourcei(channel.source, AL_BUFFERS_PROCESSED, &processed);
        for (int32_t k = 0; k < processed; ++k)
        {
            uint32_t buffer = 0;
            alSourceUnqueueBuffers(channel.source, 1, &buffer);
            // Counted for drained streams too, so that the reported position keeps moving while
            // the last buffers play out.
            channel.buffersDone += 1;
            if (channel.openState == 3)
                continue;
            // State 3 does not close the channel yet, as the other buffer may still be audible.
            // The close follows once the source reports that it has stopped.
            if (channel.FillBuffer(this, buffer, channel.openState == 2) == 0)
                channel.openState = 3;
            else
                alSourceQueueBuffers(channel.source, 1, &buffer);
        }
        // A stopped source means one of two things. In state 3 everything has been played and the
        // channel can close. In state 1 or 2 the worker was too late and the queue ran dry, so the
        // freshly queued buffers are started again.
        if (SourceState(channel.source) == AL_STOPPED)
        {
            if (channel.openState == 3)
            {
                CloseChannel(channel);
                // The voice itself is finished by the tick on the main thread.
                MutexLock guard(&lock);
                channel.active = false;
            }
            else
            {
                alListenerMask(channel.listenerMask);
                alSourcePlay(channel.source);
            }
        }
    }
    passes.fetch_add(1);
    return false;
}

// ---- Main-thread side ----

void COggAudio::SetThreadStartFails(bool fails) { s_threadStartFails.store(fails); }

int64_t COggAudio::PassesRun(int32_t sourceIndex)
{
    COggThread* thread = ThreadOf(sourceIndex);
    return thread != nullptr ? thread->passes.load() : 0;
}

bool COggAudio::RunsOnMainThread() { return s_polling.load(); }

void COggAudio::CreateThreads(int32_t threads, int32_t sources)
{
    // Only creates the records; no OS thread or mixer buffer exists until a source is used. The
    // thread count must not be zero, because it divides the source count here.
    s_ogg.threadCount = threads;
    s_ogg.channelTotal = sources - sources % threads;
    for (int32_t i = 0; i < threads; ++i)
        s_ogg.threads.push_back(new COggThread());
}

void COggAudio::Shutdown()
{
    for (COggThread* thread : s_ogg.threads)
    {
        // Terminate waits for the worker to leave its loop, so the record is no longer in use when
        // it is deleted.
        thread->Terminate();
        delete thread;
    }
    s_ogg.threads.clear();
    s_ogg.threadCount = 0;
    for (size_t id = 0; id < s_ogg.groups.size(); ++id)
        if (s_ogg.groups[id] != nullptr)
            DestroySyncGroup(int32_t(id));
    s_polling.store(false);
}

int32_t COggAudio::PlaySound(CSound* sound, CAudioVoice* voice, int32_t syncGroup)
{
    if (sound == nullptr)
        return -1;
    // A streamed sound without a path is looked up in the bundle once; the copy made by strdup
    // belongs to the sound and is reused by later plays.
    if (sound->streamed && (sound->filePath == nullptr || sound->filePath[0] == 0))
    {
        char path[kLoadSavePathMax];
        if (sound->fileName != nullptr && LoadSave_BundlePath(path, sound->fileName) == 0 &&
            LoadSave_BundleFileExists(sound->fileName))
        {
            free(sound->filePath);
            sound->filePath = strdup(path);
        }
    }
    // Sync groups get the sound as it is, even without a path. A missing file shows up later, when
    // the group's thread tries to open it.
    if (syncGroup != -1)
        return AddToSyncGroup(syncGroup, sound);
    if (sound->streamed && (sound->filePath == nullptr || sound->filePath[0] == 0))
    {
        ReleaseLog("COggAudio::PlaySound- could not find audio file for sound %s\n",
                   sound->fileName != nullptr ? sound->fileName : "");
        return -1;
    }
    if (voice == nullptr)
        return -1;
    int32_t index = 0;
    COggThread* thread = StartedThreadOf(voice->sourceIndex, &index);
    if (thread == nullptr)
    {
        // After a channel count that is not a multiple of 4 the last sources have no channel.
        ReleaseLog("COggAudio::PlaySound- no streaming channel serves source %d\n", voice->sourceIndex);
        return -1;
    }
    SOggChannel& channel = thread->channels[index];
    {
        // Everything the worker copies at the start of a pass is written under one lock, so it
        // cannot combine the new command with the old sound. The command is assigned, not merged,
        // which drops whatever was still pending for the previous sound.
        MutexLock guard(&thread->lock);
        channel.command = uint8_t(kOggPlay | (voice->loop ? kOggLoop : 0) | (sound->startPosition > 0.0f ? kOggSeek : 0));
        // Written even when it is zero: TrackPosition adds this value, and a leftover from an
        // earlier seek would shift the reported time.
        channel.seekSeconds = sound->startPosition;
        channel.requestedSound = sound;
        channel.requestedVoice = voice;
        channel.listenerMask = uint32_t(voice->listenerMask);
        // Set here instead of by the worker. Otherwise a tick running before the worker's next
        // pass would find an active voice on an inactive channel and finish it at once.
        channel.active = true;
        channel.buffersDone = 0;
    }
    alBufferSetName(channel.buffers[0], sound->fileName);
    alBufferSetName(channel.buffers[1], sound->fileName);
    return index;
}

void COggAudio::StopChannel(int32_t sourceIndex)
{
    int32_t index = 0;
    COggThread* thread = StartedThreadOf(sourceIndex, &index);
    if (thread == nullptr)
        return;
    MutexLock guard(&thread->lock);
    // Replaces a pending play, so a sound stopped before the worker got to it is never opened. The
    // worker clears active when it handles the stop.
    thread->channels[index].command = kOggStop;
}

void COggAudio::PauseChannel(int32_t sourceIndex)
{
    if (sourceIndex < 0 || sourceIndex >= int32_t(g_Audio.sources.size()))
        return;
    const uint32_t source = g_Audio.sources[size_t(sourceIndex)];
    const int32_t state = SourceState(source);
    if (state == AL_PAUSED)
        return;
    if (state == AL_PLAYING)
    {
        alSourcePause(source);
        return;
    }
    // The source is neither playing nor paused, so the play may still be waiting for the worker.
    // Marking the command makes the stream start paused; with no play pending the call changes
    // nothing.
    int32_t index = 0;
    COggThread* thread = StartedThreadOf(sourceIndex, &index);
    if (thread == nullptr)
        return;
    MutexLock guard(&thread->lock);
    if (thread->channels[index].command & kOggPlay)
        thread->channels[index].command |= kOggStartPaused;
}

void COggAudio::ResumeChannel(int32_t sourceIndex, CAudioVoice* voice)
{
    if (sourceIndex < 0 || sourceIndex >= int32_t(g_Audio.sources.size()))
        return;
    const uint32_t source = g_Audio.sources[size_t(sourceIndex)];
    const int32_t state = SourceState(source);
    if (state == AL_PLAYING)
        return;
    if (state == AL_PAUSED)
    {
        alListenerMask(uint32_t(voice->listenerMask));
        alSourcePlay(source);
        return;
    }
    // Mirror of PauseChannel: if the play has not been picked up yet, only the mark that would
    // make it start paused is removed.
    int32_t index = 0;
    COggThread* thread = StartedThreadOf(sourceIndex, &index);
    if (thread == nullptr)
        return;
    MutexLock guard(&thread->lock);
    thread->channels[index].command &= uint8_t(~kOggStartPaused);
}

void COggAudio::Seek(int32_t sourceIndex, float seconds)
{
    int32_t index = 0;
    COggThread* thread = StartedThreadOf(sourceIndex, &index);
    if (thread != nullptr)
        thread->QueueSeek(index, seconds);
}

// Looks the channel up without starting a thread, unlike StartedThreadOf, so asking for a position
// has no side effects.
SOggChannel* COggAudio::FindChannel(int32_t sourceIndex, int32_t syncGroup)
{
    if (syncGroup != -1)
        return FindSyncChannel(syncGroup, sourceIndex);
    COggThread* thread = ThreadOf(sourceIndex);
    if (thread == nullptr || !thread->started)
        return nullptr;
    const int32_t index = sourceIndex / s_ogg.threadCount;
    return index < thread->channelCount ? &thread->channels[index] : nullptr;
}

float COggAudio::TrackPosition(CAudioVoice* voice, CSound* sound)
{
    if (sound->sampleRate < 1)
        EnsureSoundInfo(sound);
    const uint32_t source = Audio_SourceOf(voice);
    int32_t offset = 0;
    alGetSourcei(source, AL_SAMPLE_OFFSET, &offset);
    Audio_CheckError("Audio_GetTrackPos");
    SOggChannel* channel = FindChannel(voice->sourceIndex, -1);
    if (channel == nullptr || sound->sampleRate < 1)
        return 0.0f;
    int32_t processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    float seekSeconds;
    {
        COggThread* thread = ThreadOf(voice->sourceIndex);
        MutexLock guard(&thread->lock);
        seekSeconds = channel->seekSeconds;
    }
    // 16-bit samples take 2 bytes per channel, so a 16384-byte block holds 4096 stereo or 8192
    // mono frames.
    const int32_t framesPerBlock = kOggBlockBytes / (std::max(sound->channels, 1) * 2);
    // Blocks handed back, plus processed ones still queued, plus the offset in the source, counted
    // from the last seek. For stereo at 44100 Hz, 10 blocks and an offset of 2048 give 43008
    // frames or about 0.98 s; after a seek to 30 s the result is 30.98 s.
    float position =
        float(double(int64_t(channel->buffersDone.load() + processed) * framesPerBlock + offset) / sound->sampleRate) +
        seekSeconds;
    // buffersDone keeps growing while a stream loops, so the time is wrapped to the sound's
    // length; a stream that plays once is held at its end.
    if (position > sound->length && sound->length > 0.0f)
        position = voice->loop ? fmodf(position, sound->length) : sound->length;
    return position;
}

void COggAudio::EnsureSoundInfo(CSound* sound)
{
    if (sound == nullptr)
        return;
    if (sound->streamed && (sound->filePath == nullptr || sound->filePath[0] == 0))
    {
        char path[kLoadSavePathMax];
        if (sound->fileName != nullptr && LoadSave_BundlePath(path, sound->fileName) == 0 &&
            LoadSave_BundleFileExists(sound->fileName))
        {
            free(sound->filePath);
            sound->filePath = strdup(path);
        }
    }
    ReadSoundInfo(sound);
}

void COggAudio::ReadSoundInfo(CSound* sound)
{
    // A throwaway channel without Init: it has no source and no mixer buffers, just a decoder for
    // reading the headers. The forSync argument used below keeps open errors silent.
    SOggChannel channel;
    COggLog quiet;
    if (sound->streamed && (sound->filePath == nullptr || sound->filePath[0] == 0))
    {
        ReleaseLog("can't find file for %s at %s\n", sound->fileName != nullptr ? sound->fileName : "",
                   sound->filePath != nullptr ? sound->filePath : "");
        return;
    }
    if (!sound->streamed && (sound->oggData == nullptr || sound->oggSize <= 0))
        return;
    if (!channel.Open(sound, &quiet, true))
        return;
    const int64_t total = ov_pcm_total(&channel.decoder, -1);
    // Length in seconds is frames over rate: 441000 frames at 44100 Hz make 10 s.
    if (channel.info->rate > 0)
        sound->length = total == OV_EINVAL ? 0.0f : float(double(total) / double(channel.info->rate));
    sound->sampleRate = int32_t(channel.info->rate);
    sound->channels = channel.info->channels;
    // openState was never set on this channel, so its destructor will not clear the decoder.
    ov_clear(&channel.decoder);
    channel.info = nullptr;
}

void COggAudio::Tick(std::vector<CAudioVoice*>& voices)
{
    const int64_t now = Timing_Time();
    for (COggThread* thread : s_ogg.threads)
    {
        if (!thread->started)
            continue;
        thread->Flush(thread->threadIndex);
        // Only a record without its own thread is run from here, so no record runs on two threads.
        if (thread->polled && now - thread->lastPoll > 15000)
        {
            thread->lastPoll = now;
            thread->Process();
        }
        for (int32_t j = 0; j < thread->channelCount; ++j)
        {
            SOggChannel& channel = thread->channels[j];
            // The sources of one record rise with j, so once one lies beyond the voice table the
            // rest do as well.
            if (channel.index >= int32_t(voices.size()))
                break;
            CAudioVoice* voice = voices[size_t(channel.index)];
            bool channelActive;
            {
                MutexLock guard(&thread->lock);
                channelActive = channel.active;
            }
            // The worker never touches voices; it just clears the channel's flag. The voice is
            // finished here, after the lock has been released.
            if (voice->active && voice->streamed && !channelActive)
                Audio_FinishVoice(voice);
        }
    }

    // Streams marked as deleted are freed only when no active channel names them, because a worker
    // may still be decoding from the sound. Both fields are compared: sound is what the worker
    // reads now, requestedSound what it will take over on its next pass.
    for (size_t slot = g_Audio.streams.size(); slot-- > 0;)
    {
        CSound* stream = g_Audio.streams[slot];
        if (stream == nullptr || !stream->deleted)
            continue;
        bool inUse = false;
        for (COggThread* thread : s_ogg.threads)
        {
            if (!thread->started)
                continue;
            MutexLock guard(&thread->lock);
            for (int32_t j = 0; j < thread->channelCount && !inUse; ++j)
                inUse = thread->channels[j].active &&
                        (thread->channels[j].sound == stream || thread->channels[j].requestedSound == stream);
        }
        if (!inUse)
        {
            delete stream;
            g_Audio.streams[slot] = nullptr;
        }
    }

    TickSyncGroups();
}

// ---- Decoding at load ----

int32_t DecompressOgg(CSound* sound)
{
    // Decodes a whole stream into one mixer buffer and returns the buffer's name, or 0 on failure.
    // It runs on the calling thread and uses the same memory callbacks as streaming, which is why
    // the temporary channel gets the sound before the decoder is opened.
    if (sound == nullptr || sound->oggData == nullptr || sound->oggSize <= 0)
        return 0;
    const char* name = sound->fileName != nullptr ? sound->fileName : "";
    ReleaseLog("Decoding ogg %s ...\n", name);
    SOggChannel channel;
    channel.sound = sound;
    const int error = ov_open_callbacks(&channel, &channel.decoder, nullptr, 0, OggMemoryCallbacks);
    if (error != 0)
    {
        ReleaseLog("Error %d opening ogg stream for %s\n", error, name);
        return 0;
    }
    // From here on the channel's destructor clears the decoder, whichever return is taken.
    channel.openState = 1;
    vorbis_info* info = ov_info(&channel.decoder, -1);
    const int64_t total = ov_pcm_total(&channel.decoder, -1);
    const int32_t channels = info != nullptr ? info->channels : 0;
    // A negative total is an error code, and more than two channels have no mixer format.
    const int64_t size = total * (channels == 1 ? 2 : 4);
    // The size limit is checked in 64 bits, because the mixer takes a 32-bit byte count. A stereo
    // stream of 441000 frames needs 1764000 bytes.
    if (total <= 0 || channels < 1 || channels > 2 || size > INT32_MAX)
    {
        ReleaseLog("Cannot decode ogg %s: %d channels, %lld samples\n", name, channels, (long long)total);
        return 0;
    }
    uint8_t* bytes = static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(size), __FILE__, __LINE__, false));
    if (bytes == nullptr)
    {
        ReleaseLog("ERROR: failed to allocate buffer of %d bytes for sound %s\n", int32_t(size), name);
        return 0;
    }
    int64_t got = 0;
    while (got < size)
    {
        int bitstream = 0;
        const long n = ov_read(&channel.decoder, reinterpret_cast<char*>(bytes) + got, int(std::min<int64_t>(size - got, 1 << 20)), &bitstream);
        if (n == 0)
            break;
        if (n < 0)
        {
            ReleaseLog("ov_read error: %d\n", int(n));
            break;
        }
        got += n;
    }
    // A short decode is logged but not fatal: the buffer is made from the bytes that were actually
    // decoded.
    if (got != size)
        ReleaseLog("Ogg unexpected decompressed size: %d (expected: %d)\n", int32_t(got), int32_t(size));
    uint32_t buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, bytes, int32_t(got), int32_t(info->rate));
    Audio_CheckError("DecompressOgg: alBufferData");
    // The buffer keeps the block and frees it with itself.
    alBufferOwnData(buffer);
    return int32_t(buffer);
}

// ---- Sync groups ----

class COggSyncGroup : public COggLog
{
  public:
    // Set by the group's thread when a member cannot be opened. The thread then ends by itself,
    // and the next TickSyncGroups destroys the group.
    bool error = false;
    bool terminate = false;
    bool running = false;
    SOggChannel* channels = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;
    int32_t groupId = -1;
    int64_t position = 0;
    // How often the source ran dry and had to be started again; the debug display shows it as
    // fails.
    int32_t restarts = 0;
    int32_t format = AL_FORMAT_STEREO16;
    int32_t rate = 44100;
    uint8_t* commands = nullptr;
    Thread thread;
    bool isGroup = true;
    // Requests from the main thread, written under the lock. Run copies and clears them together
    // at the top of each pass.
    bool stopRequest = false, playRequest = false, pauseRequest = false, resumeRequest = false;
    bool loop = false;
    // What IsSyncGroupPlaying reports. Request changes it at once, and the thread later sets it
    // from the state of its channels.
    bool playing = false;
    uint8_t* mixBlock = nullptr;
    // Both point into mixBlock at a 128-byte boundary and must not be freed themselves.
    int16_t* mixBuffers[2] = {};
    uint32_t buffers[2] = {};
    uint32_t source = 0;
    int32_t currentMix = 0;
    // Channels opened by the last play.
    int32_t mixCount = 0;

    bool Start(int32_t channelCapacity);
    void Free();
    void Terminate();
    int32_t AddSound(CSound* sound);
    void Request(bool* flag);
    void Run();
    static int ThreadMain(Thread* thread);
    void MixNext();
    void UpdatePlaying();
    void CloseChannel(SOggChannel& channel);
    int64_t GroupPosition();
};

int32_t SOggChannel::MixInto(COggSyncGroup* group, bool looping)
{
    // Decodes up to one block and adds it to the group's current mix buffer. The caller has to
    // clear that buffer before the first member of a block is mixed. Returns the bytes decoded; 0
    // tells the caller to close this member.
    char* out = reinterpret_cast<char*>(half[currentHalf]);
    int32_t got = 0;
    bool rewound = false;
    while (got <= kOggBlockBytes - 1)
    {
        int bitstream = 0;
        const long n = ov_read(&decoder, out + got, kOggBlockBytes - got, &bitstream);
        if (n == 0)
        {
            // A stream of no known length has nothing to wrap at: it ends.
            if (!looping || total <= 0 || rewound)
                break;
            // At the end of the stream the decoder's position equals the total, so the remainder
            // is 0 and decoding goes on from the start.
            const int error = ov_pcm_seek(&decoder, ov_pcm_tell(&decoder) % total);
            if (error != 0)
            {
                group->Log("ov_pcm_seek error %d\n", error);
                break;
            }
            rewound = true;
            continue;
        }
        if (n < 0)
        {
            group->Log("ov_read error: %d\n", int(n));
            currentHalf ^= 1;
            return 0;
        }
        rewound = false;
        got += int32_t(n);
    }
    if (got >= 2)
    {
        // The gain moves in a straight line from the last block's value to the current one, which
        // avoids a click when it changes. Going from 0 to 1 over 8192 samples, sample 4096 is
        // scaled by 0.5.
        const float g0 = lastGain;
        const float g1 = sound->gain;
        const int32_t samples = got / 2;
        const int16_t* in = reinterpret_cast<const int16_t*>(out);
        int16_t* mix = group->mixBuffers[group->currentMix];
        for (int32_t i = 0; i < samples; ++i)
        {
            const float g = g0 + (g1 - g0) * float(i) / float(samples);
            const float v = float(mix[i]) + float(in[i]) * g;
            // Clamped after each addition, so loud members flatten out instead of wrapping around:
            // 20000 plus 20000 becomes 32767.
            mix[i] = int16_t(Number_ToInt32(std::clamp(v, -32767.0f, 32767.0f)));
        }
        lastGain = g1;
        const int64_t frames = got / (2 * StreamChannels());
        {
            MutexLock guard(&group->lock);
            // Counted in frames, so a full stereo block adds 4096. In a loop of 100000 frames,
            // position 98000 moves on to 102096 and wraps to 2096.
            position += frames;
            if (looping && total > 0)
                position %= total;
        }
    }
    currentHalf ^= 1;
    return got;
}

namespace
{
COggSyncGroup* GroupOf(int32_t id)
{
    if (id < 0 || id >= int32_t(s_ogg.groups.size()))
        return nullptr;
    return s_ogg.groups[size_t(id)];
}

int32_t AddToSyncGroup(int32_t id, CSound* sound)
{
    COggSyncGroup* group = GroupOf(id);
    return group != nullptr ? group->AddSound(sound) : -1;
}

SOggChannel* FindSyncChannel(int32_t id, int32_t index)
{
    COggSyncGroup* group = GroupOf(id);
    if (group == nullptr || group->channels == nullptr)
        return nullptr;
    for (int32_t i = 0; i < group->capacity; ++i)
        if (group->channels[i].index == index)
            return &group->channels[i];
    return nullptr;
}

void TickSyncGroups()
{
    for (size_t id = 0; id < s_ogg.groups.size(); ++id)
    {
        COggSyncGroup* group = s_ogg.groups[id];
        if (group == nullptr)
            continue;
        group->Flush(int32_t(id));
        bool failed;
        {
            MutexLock guard(&group->lock);
            failed = group->error;
        }
        // Done after the lock is released, because destroying the group also deletes the mutex.
        if (failed)
            COggAudio::DestroySyncGroup(int32_t(id));
    }
}
} // namespace

bool COggSyncGroup::Start(int32_t channelCapacity)
{
    capacity = channelCapacity;
    channels = capacity > 0 ? new SOggChannel[size_t(capacity)] : nullptr;
    // Members have no source of their own; they are mixed and heard through the group's single
    // source. Init is still needed for their decode blocks.
    for (int32_t i = 0; i < capacity; ++i)
        channels[i].Init(uint32_t(-1), -1);
    mixBlock = static_cast<uint8_t*>(malloc(32895));
    // Two blocks of 16384 bytes plus 127 spare make 32895, enough to round the start up to the
    // next multiple of 128. An address ending up at 1000, for example, moves to 1024.
    uint8_t* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(mixBlock) + 127) & ~uintptr_t(127));
    mixBuffers[0] = reinterpret_cast<int16_t*>(aligned);
    mixBuffers[1] = reinterpret_cast<int16_t*>(aligned + kOggBlockBytes);
    alGenSources(1, &source);
    // The source stays silent until Run has queued the first two buffers and started it.
    alSourcef(source, AL_GAIN, 0.0f);
    alSourcei(source, AL_DISTANCE_MODEL, 0);
    alSourcei(source, AL_SOURCE_NONSPATIAL, 1);
    alGenBuffers(2, buffers);
    commands = new uint8_t[size_t(std::max(capacity, 1))]();
    if (!StartThread(&thread, &COggSyncGroup::ThreadMain, this, "Ogg Sync Thread", 0))
    {
        ReleaseLog("Error %d creating ogg thread\n", thread.error);
        // Leaves running false and no channels, so later requests and added sounds are turned
        // away.
        Free();
        return false;
    }
    running = true;
    return true;
}

void COggSyncGroup::Free()
{
    // mixBlock doubles as the mark that the source and buffers were made, so it is released last.
    if (mixBlock != nullptr)
    {
        alDeleteBuffers(2, buffers);
        alDeleteSources(1, &source);
    }
    delete[] channels;
    channels = nullptr;
    capacity = 0;
    count = 0;
    delete[] commands;
    commands = nullptr;
    free(mixBlock);
    mixBlock = nullptr;
    running = false;
}

void COggSyncGroup::Terminate()
{
    if (!running)
        return;
    {
        MutexLock guard(&lock);
        terminate = true;
    }
    thread.Join();
    // After the join no more text can arrive, so the thread's last messages are printed before the
    // group goes away.
    Flush(-1);
    Free();
}

int32_t COggSyncGroup::AddSound(CSound* sound)
{
    // A group whose thread never started has no channels to take the sound.
    if (!running)
        return -1;
    if (count >= capacity)
    {
        ReleaseLog("Too many sounds added to sync group, not adding this one.\n");
        return -1;
    }
    // Slots are filled in order and not given back, so the returned number stays valid for the
    // life of the group. The stream is opened by the thread when the group is played.
    const int32_t slot = count++;
    MutexLock guard(&lock);
    SOggChannel& channel = channels[slot];
    channel.command = kOggPlay;
    channel.listenerMask = 1;
    channel.seekSeconds = 0.0f;
    channel.requestedSound = sound;
    channel.active = true;
    channel.buffersDone = 0;
    return slot;
}

void COggSyncGroup::Request(bool* flag)
{
    if (!running)
        return;
    MutexLock guard(&lock);
    // The caller passes the address of one of this group's own flags, and comparing addresses
    // tells which request it is. Playing an empty group is ignored; otherwise playing turns true
    // at once, so a query right after the call does not have to wait for the thread.
    if (flag == &playRequest)
    {
        if (count <= 0)
            return;
        playing = true;
    }
    if (flag == &stopRequest)
        playing = false;
    *flag = true;
}

int COggSyncGroup::ThreadMain(Thread* self)
{
    static_cast<COggSyncGroup*>(self->userData)->Run();
    return 0;
}

void COggSyncGroup::CloseChannel(SOggChannel& channel)
{
    // Unlike the streaming version this clears active itself, and takes the lock for it, so it
    // must not be called with the lock held.
    if (channel.openState != 0)
        ov_clear(&channel.decoder);
    channel.info = nullptr;
    channel.openState = 0;
    channel.buffersDone = 0;
    MutexLock guard(&lock);
    channel.active = false;
}

int64_t COggSyncGroup::GroupPosition()
{
    // The caller holds the lock. The result is the furthest member position, limited by the
    // longest member: totals of 100000 and 80000 with positions 90000 and 80000 give 90000.
    // Members that have ended still count.
    int64_t longest = 0, furthest = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        if (channels[i].openState == 0 && channels[i].total == INT64_MAX)
            continue;
        longest = std::max(longest, channels[i].total);
        furthest = std::max(furthest, channels[i].position);
    }
    return std::min(longest, furthest);
}

void COggSyncGroup::UpdatePlaying()
{
    MutexLock guard(&lock);
    bool any = false;
    for (int32_t i = 0; i < count; ++i)
        any = any || channels[i].active;
    playing = any;
    // With no active member left, the thread posts a stop to itself, and its next pass stops and
    // empties the source.
    if (!any)
        stopRequest = true;
}

void COggSyncGroup::MixNext()
{
    for (int32_t i = 0; i < mixCount; ++i)
    {
        SOggChannel& channel = channels[i];
        bool active;
        {
            MutexLock guard(&lock);
            active = channel.active;
        }
        if (!active || channel.openState == 0)
            continue;
        channel.buffersDone += 1;
        // position is what counts, and the decoder is moved to match it. When a loop's last read
        // ended exactly at its total, position has wrapped to 0 while the decoder still stands at
        // the end, so it is sent back to the start here.
        const int64_t at = ov_pcm_tell(&channel.decoder);
        if (at != channel.position && channel.position <= channel.total)
            ov_pcm_seek(&channel.decoder, channel.position);
        if (channel.MixInto(this, channel.openState == 2) == 0)
            CloseChannel(channel);
    }
    {
        MutexLock guard(&lock);
        position = GroupPosition();
    }
    UpdatePlaying();
}

// The group's thread. Each pass takes the requests under the lock, opens and primes the streams on
// a play, refills played buffers, handles pause and resume and sleeps out the 16 ms. It leaves the
// loop on terminate or after a failed open and then cleans up the source and decoders itself.
void COggSyncGroup::Run()
{
    for (;;)
    {
        const int64_t start = Timing_Time();
        bool failed, ending, play, stop, pause, resume;
        {
            MutexLock guard(&lock);
            failed = error;
            ending = terminate;
            play = playRequest;
            stop = stopRequest;
            pause = pauseRequest;
            resume = resumeRequest;
            playRequest = stopRequest = pauseRequest = resumeRequest = false;
            for (int32_t i = 0; i < capacity; ++i)
            {
                commands[i] = channels[i].command;
                channels[i].sound = channels[i].requestedSound;
                channels[i].seekMilliseconds = Number_ToInt32(channels[i].seekSeconds * 1000.0f);
                channels[i].command = 0;
            }
        }
        if (ending || failed)
            break;
        int32_t state = SourceState(source);
        if (play)
        {
            if (state == AL_PLAYING)
            {
                Log("OggSyncThread already playing, ignoring new play request\n");
                continue;
            }
            memset(mixBuffers[0], 0, kOggBlockBytes);
            memset(mixBuffers[1], 0, kOggBlockBytes);
            int32_t n = 0;
            {
                MutexLock guard(&lock);
                for (int32_t i = 0; i < count; ++i)
                {
                    if (channels[i].requestedSound != nullptr)
                        n = i + 1;
                    channels[i].position = 0;
                }
                position = 0;
            }
            currentMix = 0;
            // Streams left open by an earlier play start again from their beginning.
            for (int32_t i = 0; i < n; ++i)
                if (channels[i].openState != 0)
                    CloseChannel(channels[i]);
            bool openFailed = false;
            for (int32_t i = 0; i < n && !openFailed; ++i)
            {
                SOggChannel& channel = channels[i];
                // Starting the ramp at the current gain lets the first block play at its proper
                // level instead of sliding from an older one.
                channel.lastGain = channel.sound->gain;
                if (!channel.Open(channel.sound, this, true))
                {
                    Log("failed to open stream file!");
                    MutexLock guard(&lock);
                    error = true;
                    openFailed = true;
                    break;
                }
                {
                    MutexLock guard(&lock);
                    // Needed again although AddSound had set it: closing the streams of an earlier
                    // play above cleared it.
                    channel.active = true;
                }
                channel.openState = loop ? 2 : 1;
                channel.buffersDone = 0;
                channel.total = ov_pcm_total(&channel.decoder, -1);
                channel.currentHalf = 0;
            }
            if (openFailed)
            {
                mixCount = n;
                continue;
            }
            mixCount = n;
            // The first member sets the format for the whole mix. Members that are closed below
            // lose their info, but the loop starts at 1, so channel 0's stays valid throughout.
            format = FormatOf(channels[0].info);
            rate = int32_t(channels[0].info->rate);
            for (int32_t i = 1; i < n; ++i)
            {
                const vorbis_info* info = channels[i].info;
                // Mixed into one block, every member has to share the first one's layout.
                if (info->channels != channels[0].info->channels || info->rate != channels[0].info->rate)
                {
                    Log("Sync group member %d (%s) has %d channels at %ld Hz, the group %d at %d Hz: left out\n", i,
                        channels[i].sound->fileName != nullptr ? channels[i].sound->fileName : "", info->channels,
                        long(info->rate), channels[0].info->channels, rate);
                    CloseChannel(channels[i]);
                }
            }
            for (int32_t i = 0; i < n; ++i)
                if (channels[i].openState != 0 && channels[i].MixInto(this, channels[i].openState == 2) == 0)
                    CloseChannel(channels[i]);
            {
                MutexLock guard(&lock);
                position = GroupPosition();
            }
            UpdatePlaying();
            alBufferData(buffers[0], format, mixBuffers[0], kOggBlockBytes, rate);
            // The first mix buffer is full and uploaded; the second is filled through the same
            // path that later refills use.
            currentMix = 1;
            MixNext();
            alBufferData(buffers[1], format, mixBuffers[1], kOggBlockBytes, rate);
            alSourceQueueBuffers(source, 2, buffers);
            alSourcePlay(source);
            alSourcef(source, AL_GAIN, 1.0f);
            // Buffer 0 is the first to finish playing, so the refills begin with mix buffer 0 and
            // alternate from there.
            currentMix = 0;
            // Read again because the value from before the play would make the code below skip the
            // refill or mistake the source for one that ran dry.
            state = SourceState(source);
        }
        bool restart = false;
        if (stop)
        {
            alSourceStop(source);
            UnqueueAll(source);
            // With no channels in the mix, the stopped source is not taken for one that ran dry on
            // later passes.
            mixCount = 0;
        }
        else
            restart = mixCount >= 1 && state == AL_STOPPED;
        if (state == AL_PLAYING || restart)
        {
            int32_t processed = 0;
            alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
            for (int32_t k = 0; k < processed; ++k)
            {
                uint32_t buffer = 0;
                alSourceUnqueueBuffers(source, 1, &buffer);
                // MixInto adds to what is there, so the previous block has to be wiped first.
                memset(mixBuffers[currentMix], 0, kOggBlockBytes);
                MixNext();
                alBufferData(buffer, format, mixBuffers[currentMix], kOggBlockBytes, rate);
                currentMix ^= 1;
                alSourceQueueBuffers(source, 1, &buffer);
            }
            if (restart)
            {
                // Started only after the refill, so that there is new audio in the queue.
                alSourcePlay(source);
                restarts += 1;
            }
        }
        if (pause && state == AL_PLAYING)
            alSourcePause(source);
        if (resume && state == AL_PAUSED)
            alSourcePlay(source);
        const int64_t left = kPassMs - (Timing_Time() - start) / 1000;
        if (left > 0)
            Thread_SleepMs(left);
    }
    alSourceStop(source);
    UnqueueAll(source);
    for (int32_t i = 0; i < capacity; ++i)
        if (channels[i].openState != 0)
            CloseChannel(channels[i]);
    UpdatePlaying();
}

int32_t COggAudio::CreateSyncGroup(bool loop)
{
    COggSyncGroup* group = new COggSyncGroup();
    group->isGroup = true;
    group->loop = loop;
    size_t slot = 0;
    while (slot < s_ogg.groups.size() && s_ogg.groups[slot] != nullptr)
        ++slot;
    // The table grows by eight slots when it is full; ids already handed out keep their place.
    if (slot == s_ogg.groups.size())
        s_ogg.groups.resize(s_ogg.groups.size() + 8, nullptr);
    s_ogg.groups[slot] = group;
    s_ogg.groupsUsed += 1;
    group->groupId = int32_t(slot);
    // A group can take as many sounds as one streaming record has channels, for example 32 with
    // 128 sources on 4 threads. The id is returned even if the start fails; such a group refuses
    // sounds and ignores requests.
    group->Start(s_ogg.threadCount > 0 ? s_ogg.channelTotal / s_ogg.threadCount : 0);
    return int32_t(slot);
}

void COggAudio::DestroySyncGroup(int32_t id)
{
    COggSyncGroup* group = GroupOf(id);
    if (group == nullptr)
        return;
    // Joins the group's thread, so the call can block until its current pass is over. The slot is
    // cleared afterwards and the id may then be given to a new group.
    group->Terminate();
    delete group;
    s_ogg.groups[size_t(id)] = nullptr;
    s_ogg.groupsUsed -= 1;
}

void COggAudio::PlaySyncGroup(int32_t id)
{
    if (COggSyncGroup* group = GroupOf(id))
        group->Request(&group->playRequest);
}

void COggAudio::StopSyncGroup(int32_t id)
{
    if (COggSyncGroup* group = GroupOf(id))
        group->Request(&group->stopRequest);
}

void COggAudio::PauseSyncGroup(int32_t id)
{
    if (COggSyncGroup* group = GroupOf(id))
        group->Request(&group->pauseRequest);
}

void COggAudio::ResumeSyncGroup(int32_t id)
{
    if (COggSyncGroup* group = GroupOf(id))
        group->Request(&group->resumeRequest);
}

bool COggAudio::IsSyncGroupPlaying(int32_t id)
{
    COggSyncGroup* group = GroupOf(id);
    if (group == nullptr)
        return false;
    MutexLock guard(&group->lock);
    return group->playing;
}

float COggAudio::GetSyncGroupPosition(int32_t id)
{
    COggSyncGroup* group = GroupOf(id);
    if (group == nullptr)
        return -1.0f;
    if (!group->running)
        return 0.0f;
    CSound* first;
    int64_t samples;
    {
        MutexLock guard(&group->lock);
        first = group->capacity > 0 ? group->channels[0].sound : nullptr;
        samples = group->position;
    }
    // Used when the first member is missing or its header cannot be read, so the division below
    // always has a rate above zero. An unknown group has returned -1 by now, and one whose thread
    // never started 0.
    int32_t rate = 44100;
    if (first != nullptr)
    {
        if (first->sampleRate < 1)
            EnsureSoundInfo(first);
        if (first->sampleRate > 0)
            rate = first->sampleRate;
    }
    int32_t offset = 0;
    alGetSourcei(group->source, AL_SAMPLE_OFFSET, &offset);
    return float(double(samples + offset) / double(rate));
}

void COggAudio::SetDebugSyncGroup(int32_t id) { s_ogg.debugGroup = id; }

namespace
{
uint32_t SyncLineColour(const CSound* sound, int32_t state)
{
    if (state == AL_PAUSED) return 0xFFFF0000u;
    if (state == AL_STOPPED) return 0xFFFF00FFu;
    if (state == AL_INITIAL) return 0xFF00FFFFu;
    // A playing member with a gain of 0.01 or less gets the same colour as a paused one, as
    // neither can be heard.
    return sound != nullptr && sound->gain > 0.01f ? 0xFF00FF00u : 0xFFFF0000u;
}

void DrawSyncQueue(COggSyncGroup* group, float y, int32_t firstChannels)
{
    int32_t queued = 0, offset = 0;
    alGetSourcei(group->source, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(group->source, AL_SAMPLE_OFFSET, &offset);
    const float height = DebugOverlay_LineHeight() - 2;
    for (int32_t i = 0; i < queued; ++i)
        DebugText_FillRect(0xFF404040u, 10 + 105.0f * float(i), y, 100, height);
    if (queued > 0)
    {
        // Turns the sample offset into pixels on a bar 100 wide that stands for one 16384-byte
        // block: stereo offset 2048 is 8192 bytes, so the marker sits at 50. Larger offsets are
        // held at the right edge.
        const double at = 100.0 * 2.0 * double(offset) * double(firstChannels) / 16384.0;
        DebugText_FillRect(0xFFFF0000u, 10 + float(std::clamp(at, 0.0, 100.0)), y, 1, height);
    }
    DebugText_Printf(0xFF000000u, 0xFFFFFFFFu, 10, y + DebugOverlay_LineHeight(), "%d buffers queued", queued);
}
} // namespace

void COggAudio::DrawDebug()
{
    // Group -1 switches the display off; an id without a group shows just the number of groups in
    // use.
    if (s_ogg.debugGroup == -1) return;
    const float line = DebugOverlay_LineHeight();
    COggSyncGroup* group = GroupOf(s_ogg.debugGroup);
    if (group == nullptr)
    {
        DebugText_Printf(0xFF000000u, 0xFFFFFFFFu, 10, 100, "Audio Sync Count %d", s_ogg.groupsUsed);
        return;
    }
    DebugText_Printf(0xFF000000u, 0xFFFFFFFFu, 10, 100, "Audio Sync Count %d Debug %d, %d channels, %d fails",
                     s_ogg.groupsUsed, s_ogg.debugGroup, group->count, group->restarts);
    const int32_t state = SourceState(group->source);
    MutexLock guard(&group->lock);
    CSound* first = group->count > 0 ? group->channels[0].sound : nullptr;
    DrawSyncQueue(group, 100 + 2 * line, first != nullptr ? first->channels : 1);
    float y = 100 + 4 * line;
    for (int32_t i = 0; i < group->count; ++i, y += line)
    {
        SOggChannel& c = group->channels[i];
        CSound* sound = c.sound;
        if (sound != nullptr && sound->sampleRate < 1) EnsureSoundInfo(sound);
        const long long bytes = state == AL_INITIAL ? 0 : static_cast<long long>(ov_pcm_total(&c.decoder, -1));
        const int64_t total = c.total;
        // The group's position wrapped to this member's own length: 150000 in a stream of 100000
        // frames shows as 50000. The check keeps an unopened stream with no length from dividing
        // by zero.
        const int64_t at = total > 0 ? group->position % total : 0;
        DebugText_Printf(0xFF000000u, SyncLineColour(sound, state), 10, y,
                         "Channel %d : %s : %lld bytes %d channels %d hz synclen %lld (%lld)", i,
                         sound != nullptr && sound->fileName != nullptr ? sound->fileName : "NULL", bytes,
                         sound != nullptr ? sound->channels : 1, sound != nullptr ? sound->sampleRate : 44100,
                         static_cast<long long>(total), static_cast<long long>(at));
    }
}
