// The AL operations: buffers, sources, queues and the listener of the current context.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/ZVOpenAL/AL_Objects.h"
#include "Platform/MemoryManager.h"

namespace
{
// Implements the AL calls on the current mixer context, whose sources and buffers are reached
// through tables indexed by name. Apart from alGetError, the calls hold the context's lock for
// their whole length, so lists, queues and source fields change together. Buffers are queued at a
// source's tail and handed back from its head once they count as processed. Mixer_MakeCurrent
// publishes a context, and Mixer_RetireContext must finish before that context is freed. Errors
// are kept per thread until alGetError reads them.
std::atomic<MixerContext*> s_current{nullptr};
// Callers between reading the current context and holding its lock; a context is freed only
// once none is left, so nobody locks a context that has just been destroyed.
std::atomic<int32_t> s_locking{0};

// Per thread: a streaming thread checking its own alBufferData must never see the main thread's
// error (and lose its good buffer), nor clear one the main thread has yet to read.
thread_local int32_t t_lastError = AL_NO_ERROR;

const char MIXER_FILE[] = "Files/Sound/ZVOpenAL/ALu";

// Holds the current context's lock for the length of one operation.
class ContextLock
{
  public:
    // Get answers null when no context is current, so callers test it or pass it to FindSource and
    // FindBuffer, which accept null.
    ContextLock() : m_context(Mixer_LockCurrent()) {}
    ~ContextLock() { Mixer_UnlockContext(m_context); }
    ContextLock(const ContextLock&) = delete;
    ContextLock& operator=(const ContextLock&) = delete;
    MixerContext* Get() const { return m_context; }

  private:
    MixerContext* m_context;
};

// Intrusive doubly linked lists: the context's sources and buffers (linked through next and prev)
// and a source's queue of buffers (through queueNext and queuePrev).
template <typename T, T* T::*Next = &T::next, T* T::*Prev = &T::prev>
void ListAppend(T*& head, T*& tail, T* node)
{
    // The links are template parameters, so one buffer can stand in the context's list and in a
    // source's queue without either disturbing the other.
    node->*Next = nullptr;
    node->*Prev = tail;
    if (tail != nullptr)
        tail->*Next = node;
    else
        head = node;
    tail = node;
}

template <typename T, T* T::*Next = &T::next, T* T::*Prev = &T::prev>
void ListUnlink(T*& head, T*& tail, T* node)
{
    // A node without a previous link is taken to be the head, so it must really be in this list:
    // unlinking a lone stranger would overwrite head and tail with its null links.
    if (node->*Prev != nullptr)
        (node->*Prev)->*Next = node->*Next;
    else
        head = node->*Next;
    if (node->*Next != nullptr)
        (node->*Next)->*Prev = node->*Prev;
    else
        tail = node->*Prev;
    // BufferIsQueued takes a link that is set as proof of being queued, so a removed node must not
    // keep its old ones.
    node->*Next = nullptr;
    node->*Prev = nullptr;
}

// Frees every node of a chain linked through next, the next link read before the node goes.
template <typename T, typename Free> void FreeChain(T* node, Free free)
{
    while (node != nullptr)
    {
        T* next = node->next;
        free(node);
        node = next;
    }
}

// Names are handed out from 1 upwards, so the index is a table by name that only grows.
template <typename T> void SetNamed(T**& table, uint32_t& size, uint32_t name, T* node)
{
    if (name >= size)
    {
        // Doubles until the name fits: name 200 in a table of 64 grows it to 256. Doubling keeps
        // the copies rare as names count up.
        uint32_t grown = size < 64 ? 64 : size;
        while (grown <= name)
            grown *= 2;
        T** fresh = static_cast<T**>(MemoryManager_Alloc(static_cast<uint64_t>(grown) * sizeof(T*), MIXER_FILE, __LINE__, true));
        if (size > 0)
            memcpy(fresh, table, size * sizeof(T*));
        MemoryManager_Free(table);
        table = fresh;
        size = grown;
    }
    table[name] = node;
}

template <typename T> T* FindNamed(MixerContext* context, T** MixerContext::*table, uint32_t MixerContext::*size, uint32_t name)
{
    // Name 0 stands for no object. A deleted object's slot holds null, so its name gets the same
    // answer as one that was never handed out.
    if (context == nullptr || name == 0 || name >= context->*size)
        return nullptr;
    return (context->*table)[name];
}

MixerSource* FindSource(MixerContext* context, uint32_t name)
{
    return FindNamed(context, &MixerContext::sourceByName, &MixerContext::sourceByNameSize, name);
}

MixerBuffer* FindBuffer(MixerContext* context, uint32_t name)
{
    return FindNamed(context, &MixerContext::bufferByName, &MixerContext::bufferByNameSize, name);
}

// A buffer sits in at most one queue; linking it twice would tie the queues into a loop.
bool BufferIsQueued(MixerContext* context, MixerBuffer* buffer)
{
    if (buffer->queueNext != nullptr || buffer->queuePrev != nullptr)
        return true;
    // A buffer alone in its queue has no link on either side and shows only as some source's queue
    // head.
    for (MixerSource* source = context->sourceHead; source != nullptr; source = source->next)
        if (source->queueHead == buffer)
            return true;
    // Deleted sources keep their queue while they wait for reuse, so their heads count too.
    for (MixerSource* source = context->freeSources; source != nullptr; source = source->next)
        if (source->queueHead == buffer)
            return true;
    return false;
}

bool IsBufferFormat(int32_t format)
{
    switch (format)
    {
    case AL_FORMAT_MONO8:
    case AL_FORMAT_MONO16:
    case AL_FORMAT_STEREO8:
    case AL_FORMAT_STEREO16:
    case AL_FORMAT_MONO_FLOAT32:
    case AL_FORMAT_STEREO_FLOAT32:
    case AL_FORMAT_MONO_DOUBLE_EXT:
    case AL_FORMAT_STEREO_DOUBLE_EXT:
        return true;
    default:
        return false;
    }
}

// Float fields read as integers truncate toward zero; the largest float would not fit.
int32_t TruncateToInt(double value)
{
    // Only NaN differs from itself, and casting it to an integer would be undefined.
    if (!(value == value))
        return 0;
    // Clamping comes before the cast, which is undefined outside the int range: 3.4e38 becomes
    // 2147483647, while 2.9 simply becomes 2 and -2.9 becomes -2.
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int32_t>(value);
}

// NaN fails both comparisons and so lies in no range, while an infinite upper end lets infinity
// through.
bool InRange(float value, float low, float high) { return value >= low && value <= high; }

void FreeBuffer(MixerBuffer* buffer)
{
    // Samples are held by reference and belong to the caller unless alBufferOwnData set this flag.
    if ((buffer->flags & MIXERBUFFER_OWNS_DATA) != 0)
        MemoryManager_Free(const_cast<void*>(buffer->data));
    MemoryManager_Free(buffer->debugName);
    delete buffer;
}

// Leaves the play position alone, so alSourcePlay carries on from where the source stands;
// alSourcePlayv does its own rewinding. The caller must hold the context's lock.
void PlaySource(MixerContext* context, MixerSource* source)
{
    source->state = AL_PLAYING;
    // The mask is taken from the context at each play, so one set through alSourceListenerMask
    // lasts only until the source is played again.
    source->listenerMask = context->listenerMask;
    // Streaming threads play sources too, while the main thread moves the tick on.
    source->startTime = __atomic_load_n(&tickTime, __ATOMIC_RELAXED);
    source->firstMix = 1;
    source->lateStart = 0;
}
} // namespace

// Takes no lock, so the answer may be out of date at once. Code that works on the context needs
// Mixer_LockCurrent instead.
MixerContext* Mixer_CurrentContext() { return s_current.load(); }

namespace
{
// A fork copies the context lock as it is: held by the mixer thread, which the child does not
// have, it would never be released there. The forking thread holds it across the fork instead,
// so that no mix is half done; the child, whose thread has another id, starts the lock afresh.
MixerContext* s_forkHeld = nullptr;
// The handlers take no arguments, so the locked context is remembered here. It may be null, in
// which case the other two handlers have nothing to release or reset.
void ForkPrepare() { s_forkHeld = Mixer_LockCurrent(); }
void ForkParent()
{
    Mixer_UnlockContext(s_forkHeld);
    s_forkHeld = nullptr;
}
void ForkChild()
{
    if (s_forkHeld != nullptr)
    {
        s_forkHeld->lock.Destroy();
        s_forkHeld->lock.Init("ALC");
    }
    s_forkHeld = nullptr;
}
pthread_once_t s_forkOnce = PTHREAD_ONCE_INIT;
void RegisterForkHandlers() { pthread_atfork(ForkPrepare, ForkParent, ForkChild); }
} // namespace

void Mixer_MakeCurrent(MixerContext* context)
{
    // Fork handlers add up and cannot be removed, so they are registered once however many
    // contexts are made current.
    pthread_once(&s_forkOnce, RegisterForkHandlers);
    s_current.store(context);
}

// Returns the current context locked, or null with nothing locked. The counter rises before the
// pointer is read, while Mixer_RetireContext clears the pointer before it reads the counter. So
// either this thread sees null or the retiring thread sees this one and waits; the sequentially
// consistent atomics are needed for that.
MixerContext* Mixer_LockCurrent()
{
    s_locking.fetch_add(1);
    MixerContext* context = s_current.load();
    if (context != nullptr)
    {
        context->lock.Lock();
        // The context may have stopped being current while this thread waited for its lock. The
        // caller then gets null and not a context on its way out.
        if (s_current.load() != context)
        {
            context->lock.Unlock();
            context = nullptr;
        }
    }
    // From here on the held lock protects the context, because the retiring thread has to take it
    // once before it goes on.
    s_locking.fetch_sub(1);
    return context;
}

void Mixer_UnlockContext(MixerContext* context)
{
    if (context != nullptr)
        context->lock.Unlock();
}

// Run this before the context is destroyed; once it returns, no caller of Mixer_LockCurrent still
// holds or waits for the context. The calling thread must not hold the context's lock itself: a
// thread waiting for that lock keeps s_locking above zero, and the loop below would never end.
void Mixer_RetireContext(MixerContext* context)
{
    if (s_current.load() == context)
        s_current.store(nullptr);
    while (s_locking.load() != 0)
        sched_yield();
    // Whoever got the lock before the context stopped being current finishes first.
    context->lock.Lock();
    context->lock.Unlock();
}

// A null context is allowed, so a getter called with no current context still leaves its error for
// the calling thread. A newer error replaces one that has not been read.
void Mixer_SetError(MixerContext* context, int32_t code)
{
    t_lastError = code;
    if (context != nullptr)
        context->lastError = code;
}

// Takes no lock, so the context must already be out of use. Buffers in a queue are freed once,
// through the context's buffer list, since the queues only link them.
void Mixer_DestroyContextObjects(MixerContext* context)
{
    auto deleteSource = [](MixerSource* source) { delete source; };
    FreeChain(context->sourceHead, deleteSource);
    FreeChain(context->freeSources, deleteSource);
    FreeChain(context->bufferHead, FreeBuffer);
    // The cleared heads, tables and sizes leave an empty context, in which each name lookup fails.
    context->sourceHead = context->sourceTail = context->freeSources = nullptr;
    context->bufferHead = context->bufferTail = nullptr;
    MemoryManager_Free(context->sourceByName);
    MemoryManager_Free(context->bufferByName);
    context->sourceByName = nullptr;
    context->bufferByName = nullptr;
    context->sourceByNameSize = 0;
    context->bufferByNameSize = 0;
}

// Reading also clears the error, but only for the calling thread. The value is thread local, so no
// context lock is needed.
int32_t alGetError()
{
    const int32_t code = t_lastError;
    t_lastError = AL_NO_ERROR;
    return code;
}

// Buffers ---------------------------------------------------------------------------------------

void alGenBuffers(int32_t count, uint32_t* names)
{
    ContextLock lock;
    MixerContext* context = lock.Get();
    if (context == nullptr || names == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        MixerBuffer* buffer = new MixerBuffer();
        // Buffer names are not used twice, so the name of a deleted buffer finds nothing instead
        // of a stranger's samples.
        buffer->name = context->nextBufferName++;
        ListAppend(context->bufferHead, context->bufferTail, buffer);
        SetNamed(context->bufferByName, context->bufferByNameSize, buffer->name, buffer);
        names[i] = buffer->name;
    }
}

void alDeleteBuffers(int32_t count, const uint32_t* names)
{
    ContextLock lock;
    MixerContext* context = lock.Get();
    if (context == nullptr || names == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        // A name given twice is harmless: the first round clears its table slot, and the second
        // finds null and skips it.
        MixerBuffer* buffer = FindBuffer(context, names[i]);
        if (buffer == nullptr)
            continue;
        ListUnlink(context->bufferHead, context->bufferTail, buffer);
        context->bufferByName[buffer->name] = nullptr;
        FreeBuffer(buffer);
    }
}

bool alIsBuffer(uint32_t name)
{
    ContextLock lock;
    return FindBuffer(lock.Get(), name) != nullptr;
}

void alBufferData(uint32_t name, int32_t format, const void* data, int32_t size, int32_t frequency)
{
    ContextLock lock;
    MixerContext* context = lock.Get();
    MixerBuffer* buffer = FindBuffer(context, name);
    if (buffer == nullptr)
        return;
    // Each check comes before the first store, so a refused call leaves the buffer with the data
    // it had. An unknown name is ignored without an error.
    if (size < 1)
    {
        Mixer_SetError(context, AL_INVALID_VALUE);
        return;
    }
    if (!IsBufferFormat(format))
    {
        Mixer_SetError(context, AL_INVALID_ENUM);
        return;
    }
    // Bytes for one sample in every channel: stereo 16-bit makes 2 * 2 = 4, so 3200 bytes are 800
    // frames and 3202 bytes are refused. The format is checked first because the remainder below
    // needs a size other than zero.
    const int32_t frameSize = Mixer_FormatChannels(format) * Mixer_FormatBytes(format);
    // The samples are kept by reference, so a null pointer would be read by the mixer later.
    if (size % frameSize != 0 || data == nullptr)
    {
        Mixer_SetError(context, AL_INVALID_VALUE);
        return;
    }
    // Only the pointer is stored, so the samples must stay valid for as long as the buffer can be
    // played.
    buffer->data = data;
    buffer->format = format;
    buffer->size = size;
    buffer->frequency = frequency;
    buffer->length = size / frameSize;
}

void alGetBufferi(uint32_t name, int32_t parameter, int32_t* value)
{
    ContextLock lock;
    MixerContext* context = lock.Get();
    if (value == nullptr)
    {
        Mixer_SetError(context, AL_INVALID_VALUE);
        return;
    }
    MixerBuffer* buffer = FindBuffer(context, name);
    if (buffer == nullptr)
    {
        Mixer_SetError(context, AL_INVALID_NAME);
        return;
    }
    // An unknown parameter sets the error and leaves the caller's value as it was.
    switch (parameter)
    {
    case AL_FREQUENCY: *value = buffer->frequency; break;
    case AL_BITS: *value = Mixer_FormatBytes(buffer->format) * 8; break;
    case AL_CHANNELS: *value = Mixer_FormatChannels(buffer->format); break;
    case AL_SIZE: *value = buffer->size; break;
    default: Mixer_SetError(context, AL_INVALID_ENUM); break;
    }
}

// Passes the samples to the buffer, which frees them when it is deleted. They must come from
// MemoryManager_Alloc, because FreeBuffer gives them to MemoryManager_Free, and the caller must
// not free them afterwards.
void alBufferOwnData(uint32_t name)
{
    ContextLock lock;
    MixerBuffer* buffer = FindBuffer(lock.Get(), name);
    if (buffer != nullptr)
        buffer->flags |= MIXERBUFFER_OWNS_DATA;
}

// Keeps its own copy, terminator included, so the caller's text may change or go away afterwards.
// A null text just removes the old name.
void alBufferSetName(uint32_t name, const char* text)
{
    ContextLock lock;
    MixerBuffer* buffer = FindBuffer(lock.Get(), name);
    if (buffer == nullptr)
        return;
    MemoryManager_Free(buffer->debugName);
    buffer->debugName = nullptr;
    if (text != nullptr)
    {
        const size_t length = strlen(text);
        buffer->debugName = static_cast<char*>(MemoryManager_Alloc(length + 1, MIXER_FILE, __LINE__, false));
        memcpy(buffer->debugName, text, length + 1);
    }
}

// Sources ---------------------------------------------------------------------------------------

void alGenSources(int32_t count, uint32_t* names)
{
    ContextLock lock;
    MixerContext* context = lock.Get();
    if (context == nullptr || names == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        // A source waiting for reuse comes back under the name it already had, so the name counter
        // moves only when the free list is empty.
        MixerSource* source = context->freeSources;
        if (source != nullptr)
            context->freeSources = source->next;
        else
        {
            source = new MixerSource();
            source->name = context->nextSourceName++;
        }
        ListAppend(context->sourceHead, context->sourceTail, source);
        SetNamed(context->sourceByName, context->sourceByNameSize, source->name, source);
        names[i] = source->name;
    }
}

void alDeleteSources(int32_t count, const uint32_t* names)
{
    ContextLock lock;
    MixerContext* context = lock.Get();
    if (context == nullptr || names == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        MixerSource* source = FindSource(context, names[i]);
        if (source == nullptr)
            continue;
        ListUnlink(context->sourceHead, context->sourceTail, source);
        context->sourceByName[source->name] = nullptr;
        // ListUnlink has cleared the links, so next is free to chain the source into the free
        // list. The object is kept, and the one deleted last is the first to be handed out again.
        source->next = context->freeSources;
        context->freeSources = source;
    }
}

void alSourcePlay(uint32_t name)
{
    ContextLock lock;
    MixerSource* source = FindSource(lock.Get(), name);
    if (source != nullptr)
        PlaySource(lock.Get(), source);
}

void alSourcePlayv(int32_t count, const uint32_t* names)
{
    ContextLock lock;
    if (names == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        MixerSource* source = FindSource(lock.Get(), names[i]);
        if (source == nullptr)
            continue;
        // Must be read before PlaySource overwrites the state: a paused source resumes where it
        // was, and one in another state starts from frame 0.
        const bool wasPaused = source->state == AL_PAUSED;
        PlaySource(lock.Get(), source);
        if (!wasPaused)
        {
            source->playPosition = 0;
            source->playFraction = 0;
        }
    }
}

void alSourcePause(uint32_t name)
{
    ContextLock lock;
    MixerSource* source = FindSource(lock.Get(), name);
    if (source != nullptr)
        source->state = AL_PAUSED;
}

void alSourceStop(uint32_t name)
{
    ContextLock lock;
    MixerSource* source = FindSource(lock.Get(), name);
    if (source == nullptr)
        return;
    source->state = AL_STOPPED;
    // Stopping counts the whole queue as played, so that all of it can be unqueued: with 4 queued
    // and 1 processed, processed becomes 4.
    source->buffersProcessed = source->buffersQueued;
}

void alSourcei(uint32_t name, int32_t parameter, int32_t value)
{
    ContextLock lock;
    MixerContext* context = lock.Get();
    MixerSource* source = FindSource(context, name);
    if (source == nullptr)
        return;
    switch (parameter)
    {
    case AL_SOURCE_RELATIVE:
    case AL_LOOPING:
        if (value != 0 && value != 1)
        {
            Mixer_SetError(context, AL_INVALID_VALUE);
            return;
        }
        if (parameter == AL_SOURCE_RELATIVE)
            source->relative = static_cast<uint8_t>(value);
        else
            source->looping = static_cast<uint8_t>(value);
        break;
    case AL_BUFFER:
    {
        // The buffer can be changed only while the source is not in use, and a paused source still
        // counts as in use.
        if (source->state != AL_INITIAL && source->state != AL_STOPPED)
        {
            Mixer_SetError(context, AL_INVALID_VALUE);
            return;
        }
        // Value 0, or a name that finds nothing, detaches the current buffer. A buffer set here
        // becomes current without entering the queue, so the queue and its count stay as they are.
        MixerBuffer* buffer = FindBuffer(context, static_cast<uint32_t>(value));
        if (buffer != nullptr)
            source->current = buffer;
        else
        {
            source->current = nullptr;
            source->buffersProcessed = 0;
        }
        source->playPosition = 0;
        break;
    }
    case AL_DISTANCE_MODEL: source->distanceModel = value; break;
    case AL_SOURCE_NONSPATIAL: source->nonSpatial = value != 0 ? 1 : 0; break;
    default: Mixer_SetError(context, AL_INVALID_ENUM); break;
    }
}

void alSourcef(uint32_t name, int32_t parameter, float value)
{
    ContextLock lock;
    MixerContext* context = lock.Get();
    MixerSource* source = FindSource(context, name);
    if (source == nullptr)
        return;
    constexpr float HUGE_RANGE = 3.4028235e38f;
    float low = 0.0f;
    float high = HUGE_RANGE;
    // The first switch picks the range and refuses unknown parameters, and the second stores. A
    // new parameter needs a case in both.
    switch (parameter)
    {
    case AL_CONE_INNER_ANGLE:
    case AL_CONE_OUTER_ANGLE: high = 360.0f; break;
    case AL_MIN_GAIN:
    case AL_MAX_GAIN:
    case AL_CONE_OUTER_GAIN:
    case AL_DOPPLER_FACTOR: high = 1.0f; break;
    case AL_PITCH:
    case AL_GAIN:
    case AL_REFERENCE_DISTANCE:
    case AL_ROLLOFF_FACTOR:
    case AL_MAX_DISTANCE:
    case AL_SEC_OFFSET:
    case AL_SAMPLE_OFFSET:
    // These have no upper limit, not even infinity, but negative values and NaN are still refused.
    case AL_BYTE_OFFSET: high = INFINITY; break;
    default: Mixer_SetError(context, AL_INVALID_ENUM); return;
    }
    if (!InRange(value, low, high))
    {
        Mixer_SetError(context, AL_INVALID_VALUE);
        return;
    }
    switch (parameter)
    {
    case AL_CONE_INNER_ANGLE: source->coneInnerAngle = value; break;
    case AL_CONE_OUTER_ANGLE: source->coneOuterAngle = value; break;
    // A pitch of 0 passes the range check but is stored as 0.001, so this call never stores zero.
    case AL_PITCH: source->pitch = value < 0.001f ? 0.001f : value; break;
    // Only the target changes here. alGetSourcef answers with gain, a separate field, so it need
    // not return the value just set.
    case AL_GAIN: source->targetGain = value; break;
    case AL_MIN_GAIN: source->minGain = value; break;
    case AL_MAX_GAIN: source->maxGain = value; break;
    case AL_REFERENCE_DISTANCE: source->referenceDistance = value; break;
    case AL_ROLLOFF_FACTOR: source->rolloffFactor = value; break;
    case AL_CONE_OUTER_GAIN: source->coneOuterGain = value; break;
    case AL_MAX_DISTANCE: source->maxDistance = value; break;
    // Seconds turn into frames at the current buffer's rate: 0.5 at 48000 Hz gives frame 24000.
    case AL_SEC_OFFSET:
        // Without a current buffer there is no frequency to turn seconds into frames.
        if (source->current != nullptr)
            source->playPosition = static_cast<uint32_t>(
                TruncateToInt(static_cast<double>(source->current->frequency) * static_cast<double>(value)));
        break;
    case AL_SAMPLE_OFFSET: source->playPosition = static_cast<uint32_t>(TruncateToInt(value)); break;
    case AL_BYTE_OFFSET: break;
    case AL_DOPPLER_FACTOR: source->dopplerFactor = value; break;
    default: break;
    }
}

void alSource3f(uint32_t name, int32_t parameter, float x, float y, float z)
{
    ContextLock lock;
    MixerContext* context = lock.Get();
    MixerSource* source = FindSource(context, name);
    if (source == nullptr)
        return;
    float* target = nullptr;
    switch (parameter)
    {
    case AL_POSITION: target = source->position; break;
    case AL_VELOCITY: target = source->velocity; break;
    case AL_DIRECTION: target = source->direction; break;
    default: Mixer_SetError(context, AL_INVALID_ENUM); return;
    }
    // All three parts are stored under one hold of the lock, so no other holder sees a vector half
    // changed.
    target[0] = x;
    target[1] = y;
    target[2] = z;
}

namespace
{
bool PlayingOrPaused(const MixerSource* source) { return source->state == AL_PLAYING || source->state == AL_PAUSED; }

// Seconds into the current buffer, divided in double and rounded to float.
float SecondsOffset(const MixerSource* source)
{
    // An initial or stopped source answers 0 even if its position still holds an old value. The
    // frequency test keeps the division from a zero divisor.
    if (!PlayingOrPaused(source) || source->current == nullptr || source->current->frequency <= 0)
        return 0.0f;
    return static_cast<float>(static_cast<double>(source->playPosition) / static_cast<double>(source->current->frequency));
}

// Shared checks of the source getters. The pointer is tested before the name, so when both are bad
// the error is AL_INVALID_VALUE. The source setters differ: they ignore an unknown name without
// setting an error.
MixerSource* SourceForGetter(MixerContext* context, uint32_t name, const void* out)
{
    if (out == nullptr)
    {
        Mixer_SetError(context, AL_INVALID_VALUE);
        return nullptr;
    }
    MixerSource* source = FindSource(context, name);
    if (source == nullptr)
        Mixer_SetError(context, AL_INVALID_NAME);
    return source;
}
} // namespace

void alGetSourcei(uint32_t name, int32_t parameter, int32_t* value)
{
    ContextLock lock;
    MixerContext* context = lock.Get();
    MixerSource* source = SourceForGetter(context, name, value);
    if (source == nullptr)
        return;
    switch (parameter)
    {
    case AL_SOURCE_RELATIVE: *value = source->relative; break;
    case AL_CONE_INNER_ANGLE: *value = TruncateToInt(source->coneInnerAngle); break;
    case AL_CONE_OUTER_ANGLE: *value = TruncateToInt(source->coneOuterAngle); break;
    case AL_LOOPING: *value = source->looping; break;
    // No buffer carries the name 0, so it can stand for having no current buffer.
    case AL_BUFFER: *value = source->current != nullptr ? static_cast<int32_t>(source->current->name) : 0; break;
    case AL_SOURCE_STATE: *value = source->state; break;
    case AL_BUFFERS_QUEUED: *value = source->buffersQueued; break;
    case AL_BUFFERS_PROCESSED: *value = source->buffersProcessed; break;
    case AL_REFERENCE_DISTANCE: *value = TruncateToInt(source->referenceDistance); break;
    case AL_ROLLOFF_FACTOR: *value = TruncateToInt(source->rolloffFactor); break;
    case AL_MAX_DISTANCE: *value = TruncateToInt(source->maxDistance); break;
    // Only whole seconds survive here: 1.9 reads as 1. The float getter returns the fraction as
    // well.
    case AL_SEC_OFFSET: *value = TruncateToInt(SecondsOffset(source)); break;
    case AL_SAMPLE_OFFSET: *value = PlayingOrPaused(source) ? static_cast<int32_t>(source->playPosition) : 0; break;
    case AL_BYTE_OFFSET: *value = 0; break;
    case AL_SOURCE_TYPE: *value = source->sourceType; break;
    case AL_DOPPLER_FACTOR: *value = TruncateToInt(source->dopplerFactor); break;
    case AL_DISTANCE_MODEL: *value = source->distanceModel; break;
    default: Mixer_SetError(context, AL_INVALID_ENUM); break;
    }
}

void alGetSourcef(uint32_t name, int32_t parameter, float* value)
{
    ContextLock lock;
    MixerContext* context = lock.Get();
    MixerSource* source = SourceForGetter(context, name, value);
    if (source == nullptr)
        return;
    switch (parameter)
    {
    case AL_CONE_INNER_ANGLE: *value = source->coneInnerAngle; break;
    case AL_CONE_OUTER_ANGLE: *value = source->coneOuterAngle; break;
    case AL_PITCH: *value = source->pitch; break;
    case AL_GAIN: *value = source->gain; break;
    case AL_MIN_GAIN: *value = source->minGain; break;
    case AL_MAX_GAIN: *value = source->maxGain; break;
    case AL_CONE_OUTER_GAIN: *value = source->coneOuterGain; break;
    case AL_REFERENCE_DISTANCE: *value = source->referenceDistance; break;
    case AL_ROLLOFF_FACTOR: *value = source->rolloffFactor; break;
    case AL_MAX_DISTANCE: *value = source->maxDistance; break;
    case AL_SEC_OFFSET: *value = SecondsOffset(source); break;
    case AL_SAMPLE_OFFSET: *value = PlayingOrPaused(source) ? static_cast<float>(source->playPosition) : 0.0f; break;
    case AL_BYTE_OFFSET: *value = 0.0f; break;
    case AL_DOPPLER_FACTOR: *value = source->dopplerFactor; break;
    default: Mixer_SetError(context, AL_INVALID_ENUM); break;
    }
}

// Queues ----------------------------------------------------------------------------------------

void alSourceQueueBuffers(uint32_t name, int32_t count, const uint32_t* buffers)
{
    ContextLock lock;
    MixerContext* context = lock.Get();
    MixerSource* source = FindSource(context, name);
    if (source == nullptr || buffers == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        MixerBuffer* buffer = FindBuffer(context, buffers[i]);
        // Skipped buffers set no error and are not counted. A name repeated within one call is
        // caught too, because its first round has already linked the buffer into this queue.
        if (buffer == nullptr || BufferIsQueued(context, buffer))
            continue;
        ListAppend<MixerBuffer, &MixerBuffer::queueNext, &MixerBuffer::queuePrev>(source->queueHead,
                                                                                  source->queueTail, buffer);
        source->buffersQueued += 1;
    }
    // A source without a current buffer takes the head of its queue, and one that has a buffer
    // keeps its place.
    if (source->current == nullptr)
        source->current = source->queueHead;
}

void alSourceUnqueueBuffers(uint32_t name, int32_t count, uint32_t* buffers)
{
    ContextLock lock;
    MixerContext* context = lock.Get();
    MixerSource* source = FindSource(context, name);
    if (source == nullptr || count <= 0)
        return;
    // The request is refused as a whole: asking for 3 with only 2 processed sets an error and
    // removes none.
    if (source->buffersProcessed < count || buffers == nullptr)
    {
        Mixer_SetError(context, AL_INVALID_VALUE);
        return;
    }
    for (int32_t i = 0; i < count; ++i)
    {
        MixerBuffer* buffer = source->queueHead;
        if (buffer == nullptr)
            break;
        ListUnlink<MixerBuffer, &MixerBuffer::queueNext, &MixerBuffer::queuePrev>(source->queueHead,
                                                                                  source->queueTail, buffer);
        // The caller may now refill or delete this buffer, so the source must not keep pointing at
        // it. The next alSourceQueueBuffers call makes the new head current.
        if (source->current == buffer)
            source->current = nullptr;
        buffers[i] = buffer->name;
        // A processed buffer is also a queued one, so both counts fall: 4 queued and 2 processed
        // become 3 and 1.
        source->buffersQueued -= 1;
        source->buffersProcessed -= 1;
    }
}

void alSourceListenerMask(uint32_t name, uint32_t mask)
{
    ContextLock lock;
    MixerSource* source = FindSource(lock.Get(), name);
    if (source != nullptr)
        source->listenerMask = mask;
}

// Listener --------------------------------------------------------------------------------------

void alListener3f(int32_t parameter, float x, float y, float z)
{
    ContextLock lock;
    MixerContext* context = lock.Get();
    if (context == nullptr)
        return;
    float* target = nullptr;
    switch (parameter)
    {
    case AL_POSITION: target = context->listenerPosition; break;
    case AL_VELOCITY: target = context->listenerVelocity; break;
    default: Mixer_SetError(context, AL_INVALID_ENUM); return;
    }
    target[0] = x;
    target[1] = y;
    target[2] = z;
}

void alListenerfv(int32_t parameter, const float* values)
{
    ContextLock lock;
    MixerContext* context = lock.Get();
    if (context == nullptr)
        return;
    if (values == nullptr)
    {
        Mixer_SetError(context, AL_INVALID_VALUE);
        return;
    }
    switch (parameter)
    {
    case AL_POSITION:
    case AL_VELOCITY:
        // This thread already holds the context's lock through the outer ContextLock, so the lock
        // has to be one that its owner can take twice.
        alListener3f(parameter, values[0], values[1], values[2]); // takes the lock again
        break;
    case AL_GAIN:
        // Written as a negated test so that NaN is refused along with negative gains; a plain test
        // for less than zero would let NaN through.
        if (!(values[0] >= 0.0f))
        {
            Mixer_SetError(context, AL_INVALID_VALUE);
            return;
        }
        context->listenerGain = values[0];
        break;
    case AL_ORIENTATION:
        // The caller must pass six floats for the orientation: the forward vector first, then the
        // up vector.
        memcpy(context->listenerAt, values, 3 * sizeof(float));
        memcpy(context->listenerUp, values + 3, 3 * sizeof(float));
        break;
    default: Mixer_SetError(context, AL_INVALID_ENUM); break;
    }
}

// Reaches sources through PlaySource, so it counts for those played from now on, while sources
// already playing keep the mask they were given.
void alListenerMask(uint32_t mask)
{
    ContextLock lock;
    if (lock.Get() != nullptr)
        lock.Get()->listenerMask = mask;
}

void alDistanceModel(int32_t model)
{
    ContextLock lock;
    MixerContext* context = lock.Get();
    if (context == nullptr)
        return;
    // Apart from AL_NONE the models are accepted as one run of values, so a new one must lie
    // between these two ends or get its own test.
    if (model != AL_NONE && (model < AL_INVERSE_DISTANCE || model > AL_EXPONENT_DISTANCE_FADED))
    {
        Mixer_SetError(context, AL_INVALID_VALUE);
        return;
    }
    // Sets the context's model only; the one a source got through alSourcei is left alone.
    context->distanceModel = model;
}
