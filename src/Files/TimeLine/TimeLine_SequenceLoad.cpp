// The SEQN and ACRV chunks: sequences with their tracks, keyframes and event tables, and the
// animation curves, read from the file image with every count, offset and text checked.
#include "Files/TimeLine/TimeLine_SequenceLoad.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Value.h"
#include "Files/Runner/Runner_Data.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Support/Support_Bytes.h"
#include "Files/TimeLine/TimeLine_AnimCurve.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"
#include "Platform/MemoryManager.h"

namespace
{
constexpr uint32_t kSequenceTag = GameData_Tag("SEQN");
constexpr uint32_t kCurveTag = GameData_Tag("ACRV");
// Deeper nesting than any authored sequence; a damaged file could otherwise recurse off the stack.
constexpr int32_t kMaxTrackDepth = 128;
// Five words of 4 bytes: frame, length, stretch, disabled and the key count, as ReadHeader takes
// them.
constexpr uint64_t kKeyframeHeader = 20;

// The end of the image the payload lies in.
const uint8_t* ImageEnd(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    // Offsets count from the start of the image and may point outside the chunk, so with the
    // loaded game image the limit is the end of the whole image. With any other base only the
    // payload is known to be readable.
    return base == g_GameData.base && base != nullptr ? base + g_GameData.size : payload + length;
}

// Null stays null, so a text offset of 0 ends up as no text rather than as an empty one.
char* CopyText(const char* text) { return text != nullptr ? StringDuplicate(text) : nullptr; }
} // namespace

// ---- The cursor ----

bool SequenceCursor::Need(uint64_t n, const char* what)
{
    // Failure is sticky: after the first damage every read is refused, and nothing more is
    // reported.
    if (!m_ok)
        return false;
    if (Inside(m_base, m_end, m_at, n))
        return true;
    Fail("the %s at offset %llu runs past the end of the file", what, (unsigned long long)m_at);
    return false;
}

uint32_t SequenceCursor::U32(const char* what)
{
    // A refused read gives 0 and leaves the cursor where it was. Callers can therefore read
    // several fields in a row and test Ok() once before they act on them.
    if (!Need(4, what))
        return 0;
    const uint32_t v = ReadU32(m_base + m_at);
    m_at += 4;
    return v;
}

float SequenceCursor::F32(const char* what)
{
    const uint32_t bits = U32(what);
    float f;
    // Copies the bits as they are; a conversion from the integer would change the value.
    memcpy(&f, &bits, 4);
    return f;
}

int32_t SequenceCursor::Count(const char* what, uint64_t minBytes)
{
    // Kept from before the read, so that a negative count is reported at its own position and not
    // at the word after it.
    const uint64_t at = m_at;
    const int32_t n = I32(what);
    if (!m_ok)
        return 0;
    if (n < 0)
    {
        Fail("the %s count at offset %llu is negative (%d)", what, (unsigned long long)at, n);
        return 0;
    }
    // The product is taken in 64 bits and cannot wrap: the largest count, 2^31 - 1, times 32 stays
    // below 2^36. A count of 10 with minBytes 16 passes only if 160 bytes follow the count word,
    // which also keeps a damaged count from sizing a huge allocation.
    if (!Inside(m_base, m_end, m_at, uint64_t(n) * minBytes))
    {
        Fail("%d %s records at offset %llu run past the end of the file", n, what, (unsigned long long)m_at);
        return 0;
    }
    return n;
}

bool SequenceCursor::Text(uint32_t offset, const char** text, const char* what)
{
    *text = nullptr;
    if (!m_ok)
        return false;
    // Offset 0 means that there is no text. It is not damage, so the result is true and the text
    // stays null.
    if (offset == 0)
        return true;
    const uint64_t size = uint64_t(m_end - m_base);
    // The terminator must lie inside the image too, because callers go on to use strlen, strcmp
    // and copying, which read up to it.
    if (offset >= size || memchr(m_base + offset, 0, size - offset) == nullptr)
    {
        Fail("the %s text at offset %u does not lie inside the file", what, offset);
        return false;
    }
    *text = reinterpret_cast<const char*>(m_base + offset);
    return true;
}

// A cursor at 13 moves to 16, and one at 16 stays.
void SequenceCursor::Align4() { m_at = (m_at + 3) & ~uint64_t(3); }

void SequenceCursor::Fail(const char* format, ...)
{
    // Only the first damage is reported; the reads that fail after it are just its consequences.
    if (!m_ok)
        return;
    m_ok = false;
    char what[512];
    va_list args;
    va_start(args, format);
    // A message that is too long is cut to 511 characters and still terminated.
    vsnprintf(what, sizeof what, format, args);
    va_end(args);
    // Passed as an argument, not as the format, because the text may quote names from the file
    // that contain percent signs.
    GameData_ReportDamage(m_tag, "%s", what);
}

// ---- Curves ----

namespace
{
// C channel records at the cursor into the curve.
void ReadChannels(SequenceCursor& c, CAnimCurve* curve)
{
    // A channel record takes at least 16 bytes: name offset, type, iterations and point count.
    const int32_t channels = c.Count("curve channel", 16);
    if (!c.Ok())
        return;
    // All slots start as null, so when reading stops half-way the curve holds null for the
    // channels it did not reach.
    curve->m_channels.assign(size_t(channels), nullptr);
    curve->Touch();
    for (int32_t i = 0; i < channels && c.Ok(); ++i)
    {
        const char* name = nullptr;
        c.Text(c.U32("channel name"), &name, "channel name");
        const int32_t type = c.I32("channel type");
        const int32_t iterations = c.I32("channel iterations");
        // A point is six floats, 24 bytes. Count has then proved that all the points are present,
        // which is why the loop over them does not test the cursor.
        const int32_t points = c.Count("curve point", 24);
        if (!c.Ok())
            return;
        auto* channel = new CAnimCurveChannel();
        // Linked before its points are made, so that the curve already leads to the channel while
        // more objects are allocated.
        curve->m_channels[size_t(i)] = channel;
        channel->SetName(name);
        channel->m_type = type;
        channel->m_iterations = iterations;
        channel->m_points.assign(size_t(points), nullptr);
        channel->Touch();
        for (int32_t p = 0; p < points; ++p)
        {
            auto* point = new CCurvePoint();
            channel->m_points[size_t(p)] = point;
            point->m_posx = c.F32("curve point");
            point->m_value = c.F32("curve point");
            point->m_inHandleX = c.F32("curve point");
            point->m_inHandleY = c.F32("curve point");
            point->m_outHandleX = c.F32("curve point");
            point->m_outHandleY = c.F32("curve point");
            point->Touch();
            ObjectWriteBarrier(channel, point);
        }
        ObjectWriteBarrier(curve, channel);
    }
}
} // namespace

CAnimCurve* AnimCurve_Read(SequenceCursor& c, bool inTable)
{
    // One word, read and not kept, comes before the channel count. The named records that
    // AnimCurve_LoadChunk reads have a name offset ahead of that word.
    c.U32("curve record");
    if (!c.Ok())
        return nullptr;
    CAnimCurve* curve = inTable ? g_AnimCurveManager.NewCurve() : new CAnimCurve();
    if (curve == nullptr)
        return nullptr;
    // A free-standing curve is not yet linked to anything, so it is held against collection while
    // its channels are allocated.
    GC_PushHolder(curve);
    ReadChannels(c, curve);
    GC_PopHolders(1);
    // Damage found among the channels still returns the partly filled curve; the cursor's Ok()
    // tells the caller about it.
    return curve;
}

bool AnimCurve_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    // The count is the second word of the chunk and the offsets start at byte 8. This test also
    // keeps the subtraction of 8 further down from wrapping below zero.
    if (length < 8)
    {
        GameData_ReportDamage(kCurveTag, "the chunk is too short (%u bytes) to hold its count", length);
        return false;
    }
    const int32_t n = ReadI32(payload + 4);
    // An empty table is valid and loads nothing.
    if (n <= 0)
        return true;
    // A chunk of 48 bytes has room for 40 / 4 = 10 offsets, so a count of 11 is damage.
    if (uint64_t(n) * 4 > length - 8)
    {
        GameData_ReportDamage(kCurveTag, "%d curve offsets do not fit in %u bytes", n, length);
        return false;
    }
    const uint8_t* end = ImageEnd(payload, length, base);
    for (int32_t i = 0; i < n; ++i)
    {
        const uint32_t offset = ReadU32(payload + 8 + 4 * uint64_t(i));
        CAnimCurve* curve = g_AnimCurveManager.NewCurve();
        if (curve == nullptr)
            return false;
        curve->m_index = i;
        curve->m_fromGameData = true;
        // An entry without a record still gets its curve with index i, so the curves after it keep
        // the numbers they have in the file.
        if (offset == 0)
            continue;
        // The offset is not tested here: the cursor checks it against the image on the first read.
        SequenceCursor c(base, end, kCurveTag, offset);
        const char* name = nullptr;
        c.Text(c.U32("curve record"), &name, "curve name");
        curve->SetName(name);
        c.U32("curve record");
        ReadChannels(c, curve);
        // Loading stops at the first damaged curve; those made before it stay in the manager.
        if (!c.Ok())
            return false;
    }
    return true;
}

// ---- Keys ----

namespace
{
// The smallest size of one key record, used to check a key count before any key is read. Each
// record starts with its channel word: audio adds three words (16 bytes), text adds four (20), and
// real and colour add a value, the embedded flag and a curve index (16). An embedded curve comes
// on top of that.
uint64_t KeyRecordSize(int32_t type)
{
    switch (type)
    {
    case TRACK_AUDIO:
    case TRACK_REAL:
    case TRACK_COLOUR:
        return 16;
    case TRACK_TEXT:
        return 20;
    default:
        return 8;
    }
}

// One key-data record of the track type; null on damage.
CTrackKeyBase* ReadKey(SequenceCursor& c, int32_t type)
{
    // Once made, the key is returned even if a later word is damaged. Its remaining words then
    // read as 0, and ReadKeyframes sees the failed cursor and drops the whole keyframe.
    CTrackKeyBase* key = TrackKey_New(type);
    if (key == nullptr)
        return nullptr;
    key->m_channel = c.I32("key");
    switch (type)
    {
    case TRACK_GRAPHIC:
        static_cast<CGraphicTrackKey*>(key)->m_spriteIndex = c.I32("key");
        break;
    case TRACK_INSTANCE:
        static_cast<CInstanceTrackKey*>(key)->m_objectIndex = c.I32("key");
        break;
    case TRACK_SEQUENCE:
        static_cast<CSequenceTrackKey*>(key)->m_sequence = c.I32("key");
        break;
    case TRACK_SPRITE_FRAMES:
        static_cast<CSpriteFramesTrackKey*>(key)->m_imageIndex = c.I32("key");
        break;
    case TRACK_BOOL:
        // Only the low byte counts: 0x00000001 is true, while 0x00000100 is false.
        static_cast<CBoolTrackKey*>(key)->m_value = (c.U32("key") & 0xFFu) != 0;
        break;
    case TRACK_STRING:
    {
        const char* text = nullptr;
        c.Text(c.U32("key"), &text, "string key");
        static_cast<CStringTrackKey*>(key)->m_value = CopyText(text);
        break;
    }
    case TRACK_AUDIO:
    {
        auto* audio = static_cast<CAudioTrackKey*>(key);
        audio->m_soundIndex = c.I32("key");
        audio->m_emitterIndex = c.I32("key");
        audio->m_playbackMode = c.I32("key");
        break;
    }
    case TRACK_TEXT:
    {
        auto* text = static_cast<CTextTrackKey*>(key);
        const char* value = nullptr;
        c.Text(c.U32("key"), &value, "text key");
        text->m_text = CopyText(value);
        // Only the exact value 1 turns wrapping on, unlike the keyframe flags, where every
        // non-zero word is true.
        text->m_wrap = c.U32("key") == 1;
        text->m_alignment = c.U32("key");
        text->m_fontIndex = c.I32("key");
        break;
    }
    case TRACK_REAL:
    case TRACK_COLOUR:
    {
        // Real and colour keys differ in their value word but end in the same curve reference, so
        // the pointer lets one piece of code read it for both.
        TrackKeyCurve* curve;
        if (type == TRACK_REAL)
        {
            auto* real = static_cast<CRealTrackKey*>(key);
            real->m_value = c.F32("key");
            curve = &real->m_curve;
        }
        else
        {
            auto* colour = static_cast<CColorTrackKey*>(key);
            colour->m_colour = c.U32("key");
            curve = &colour->m_curve;
        }
        curve->embedded = c.I32("key");
        curve->index = c.I32("key");
        // The flag may have been read before the index word failed, so the cursor is tested as
        // well.
        if (curve->embedded != 0 && c.Ok())
        {
            // The key is known only to this function so far, and reading the curve allocates
            // collected objects, so it is held until the curve is attached.
            GC_PushHolder(key);
            curve->embeddedCurve = AnimCurve_Read(c, false);
            ObjectWriteBarrier(key, curve->embeddedCurve);
            GC_PopHolders(1);
        }
        break;
    }
    default:
        break;
    }
    return key;
}

struct KeyframeHeader
{
    float frame;
    float length;
    bool stretch;
    bool disabled;
    int32_t channels;
};

// Reads the fixed front of a keyframe record. minChannel is the smallest size of one key, so the
// count that comes back is known to fit in the rest of the image.
bool ReadHeader(SequenceCursor& c, KeyframeHeader* h, uint64_t minChannel)
{
    h->frame = c.F32("keyframe");
    h->length = c.F32("keyframe");
    h->stretch = c.U32("keyframe") != 0;
    h->disabled = c.U32("keyframe") != 0;
    h->channels = c.Count("key", minChannel);
    return c.Ok();
}

// The keys of a keyframe record into a new map; the keyframe is offered to the store.
void ReadKeyframes(SequenceCursor& c, CSequenceBaseTrack* track, CKeyFrameStore* store)
{
    const int32_t type = track->m_type;
    const int32_t count = c.Count("keyframe", kKeyframeHeader);
    for (int32_t i = 0; i < count && c.Ok(); ++i)
    {
        KeyframeHeader h;
        if (!ReadHeader(c, &h, KeyRecordSize(type)))
            return;
        // Each keyframe gets a map of its own, which passes to the store only if the store accepts
        // the keyframe.
        auto* channels = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
        for (int32_t k = 0; k < h.channels && c.Ok(); ++k)
            if (CTrackKeyBase* key = ReadKey(c, type))
                channels->Insert(key->m_channel, key);
        // Only a keyframe read to its end is offered. Real tracks go through AddRealKeyframe, the
        // others through AddKeyframe.
        const bool added = c.Ok() && store != nullptr &&
                           (type == TRACK_REAL ? store->AddRealKeyframe(h.stretch, h.disabled, channels, h.frame, h.length)
                                               : store->AddKeyframe(h.stretch, h.disabled, channels, h.frame, h.length));
        // A map that no store took still belongs to this function and is freed here.
        if (!added)
            delete channels;
    }
}

// Keys go to the store at the end of the links that resolve now, when it holds this track's kind.
CKeyFrameStore* StoreFor(CSequenceBaseTrack* track)
{
    CKeyFrameStore* linked = track->GetLinkedKeyframeStore();
    // The kinds are compared because ReadKey builds keys of this track's own type, and they must
    // not land in a store that holds another kind.
    if (linked != nullptr && linked->m_keyKind == track->m_type)
        return linked;
    return track->GetKeyframeStore();
}

void ReadTag(SequenceCursor& c, CSequenceBaseTrack* track)
{
    const int32_t kind = c.I32("tag");
    if (!c.Ok())
        return;
    switch (kind)
    {
    case TAG_LINK:
    {
        // A link carries a second word, the id. The other two kinds consist of the kind word
        // alone, so reading a second one for them would shift everything that follows.
        const int32_t id = c.I32("tag");
        if (c.Ok())
            track->AddTag(new TagLink(id));
        break;
    }
    case TAG_INVISIBLE:
    case TAG_DISABLE:
        track->AddTag(new TrackTag(kind));
        break;
    // An unknown kind adds no tag, and only its kind word is consumed.
    default:
        break;
    }
}

void ReadEmbeddedCurve(SequenceCursor& c, CSequenceBaseTrack* track)
{
    const uint64_t at = c.At();
    // This word is both a flag and an offset: 0 means that there is no curve and nothing more to
    // read, and any other value is the position of the type name.
    const uint32_t word = c.U32("embedded curve");
    if (!c.Ok() || word == 0)
        return;
    const char* type = nullptr;
    if (!c.Text(word, &type, "embedded curve type"))
        return;
    if (strcmp(type, "LCAnimCurve") != 0)
    {
        // The length of a record of another type is not known, so it cannot be stepped over and
        // has to count as damage.
        c.Fail("the embedded curve at offset %llu names \"%s\", not a curve", (unsigned long long)at, type);
        return;
    }
    if (CAnimCurve* curve = AnimCurve_Read(c, true))
        track->AddEmbeddedCurve(curve);
}
} // namespace

// Reads a track in file order: eight fixed words, tags, embedded curves, sub-tracks by recursion
// and, for types that have a store, keyframes. No part stores its size, so each must be read
// exactly for the next to be found.
CSequenceBaseTrack* SequenceTrackFactory(SequenceCursor& c, int32_t depth)
{
    const uint64_t at = c.At();
    // The eight fixed words take 32 bytes, which is also the minimum size given to Count for a
    // list of tracks.
    if (!c.Need(32, "track record"))
        return nullptr;
    // Tracks of a sequence start at depth 0, so 127 is the deepest level accepted.
    if (depth >= kMaxTrackDepth)
    {
        c.Fail("the track record at offset %llu is nested %d deep", (unsigned long long)at, depth);
        return nullptr;
    }
    const char* typeName = nullptr;
    const char* name = nullptr;
    c.Text(c.U32("track record"), &typeName, "track type");
    c.Text(c.U32("track record"), &name, "track name");
    // The first two characters of the type name are dropped before the lookup. A missing or
    // shorter name gives 0, which is reported below as no track type.
    const int32_t type = typeName != nullptr && strlen(typeName) >= 2 ? SequenceTrack_TypeOfWord(typeName + 2) : 0;
    if (!c.Ok())
        return nullptr;
    if (type == 0)
    {
        c.Fail("the track record at offset %llu has the type \"%s\", which is no track type", (unsigned long long)at,
               typeName != nullptr ? typeName : "");
        return nullptr;
    }
    CSequenceBaseTrack* track = SequenceTrack_New(type);
    // The parent links the track only after this call returns, so until then the holder keeps it
    // alive. Nested calls push and pop their own track, so the single pop at the end removes this
    // one.
    GC_PushHolder(track);
    track->m_name = CopyText(name);
    track->m_subType = c.I32("track record");
    track->m_traits = c.I32("track record");
    track->m_applyOnce = c.U32("track record") != 0;
    // The three counts stand together ahead of their records. Each is checked by itself against
    // the bytes left, and the cursor goes on checking as the records are read.
    const int32_t tags = c.Count("tag", 4);
    const int32_t curves = c.Count("embedded curve", 4);
    const int32_t subTracks = c.Count("track", 32);
    for (int32_t i = 0; i < tags && c.Ok(); ++i)
        ReadTag(c, track);
    for (int32_t i = 0; i < curves && c.Ok(); ++i)
        ReadEmbeddedCurve(c, track);
    for (int32_t i = 0; i < subTracks && c.Ok(); ++i)
        if (CSequenceBaseTrack* sub = SequenceTrackFactory(c, depth + 1))
            track->AddSubTrack(sub);
    if (c.Ok() && SequenceTrack_HasStore(type))
    {
        // Texts and records are found by position, so the padding before the keyframe part must be
        // skipped here.
        c.Align4();
        // Asked for after the tags are in, because a link tag can send the keys to the store of
        // another track.
        CKeyFrameStore* store = StoreFor(track);
        // Only these two types have the interpolation word; reading it for the others would take
        // their keyframe count instead.
        if (type == TRACK_REAL || type == TRACK_COLOUR)
            static_cast<CSequenceParameterTrack*>(track)->m_interpolation = c.I32("track interpolation");
        ReadKeyframes(c, track, store);
    }
    GC_PopHolders(1);
    // A damaged track is given up together with all that was read below it, so a parent never
    // links a half-read one.
    return c.Ok() ? track : nullptr;
}

// ---- Sequences ----

namespace
{
// Message events and moments; the snap to the end and the zero length apply to the keyframe
// built, never to the file image.
void ReadEventKeyframes(SequenceCursor& c, CSequence* sequence, bool moments)
{
    const int32_t count = c.Count(moments ? "moment keyframe" : "message keyframe", kKeyframeHeader);
    CKeyFrameStore* store = moments ? sequence->m_momentKeyframes : sequence->m_messageEventKeyframes;
    for (int32_t i = 0; i < count && c.Ok(); ++i)
    {
        KeyframeHeader h;
        // An event key takes at least 8 bytes: its channel and its count.
        if (!ReadHeader(c, &h, 8))
            return;
        if (!moments)
        {
            // With a length of 60, a message at 59.9999 moves to 60, while one at 59.5 stays. This
            // needs m_length to be loaded already.
            if (h.frame > sequence->m_length - 0.0002f && h.frame < sequence->m_length)
                h.frame = sequence->m_length;
            h.length = 0.0f;
        }
        auto* channels = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
        for (int32_t k = 0; k < h.channels && c.Ok(); ++k)
        {
            const int32_t channel = c.I32("event key");
            // For messages this is the number of text offsets that follow. For moments it only
            // tells whether one function name follows, so it is not checked as a number of
            // records.
            const int32_t n = c.Count("event", moments ? 0 : 4);
            if (!c.Ok())
                break;
            if (moments)
            {
                const char* function = nullptr;
                if (n > 0)
                    c.Text(c.U32("moment key"), &function, "moment function");
                auto* key = static_cast<CMomentEventKey*>(TrackKey_New(KEY_MOMENT));
                key->m_channel = channel;
                key->m_functionName = CopyText(function);
                channels->Insert(channel, key);
                continue;
            }
            auto* key = static_cast<CMessageEventKey*>(TrackKey_New(KEY_MESSAGE_EVENT));
            key->m_channel = channel;
            channels->Insert(channel, key);
            key->m_eventCount = n;
            key->m_events = n > 0 ? static_cast<char**>(MEM_ALLOC(uint64_t(n) * sizeof(char*))) : nullptr;
            // Runs to the end even after damage, so that each slot of the new array gets a copy or
            // null and none is left unset.
            for (int32_t e = 0; e < n; ++e)
            {
                const char* text = nullptr;
                c.Text(c.U32("message key"), &text, "message");
                key->m_events[e] = CopyText(text);
            }
        }
        // Also reached after a break on damage; the map is then freed, as it is when the store
        // refuses the keyframe.
        if (!c.Ok() || !store->AddKeyframe(h.stretch, h.disabled, channels, h.frame, h.length))
            delete channels;
    }
}

void ReadFunctionIds(SequenceCursor& c, CSequence* sequence)
{
    const int32_t count = c.Count("function id", 8);
    sequence->m_functionIdCount = 0;
    for (int32_t i = 0; i < count && c.Ok(); ++i)
    {
        const int32_t eventId = c.I32("function id");
        const char* name = nullptr;
        c.Text(c.U32("function id"), &name, "event function");
        if (!c.Ok() || name == nullptr || name[0] == 0)
            continue;
        // Counts every named entry, even one that does not enter the map. Of three entries, one
        // without a name, one with event id -1 and one with a known function, the count becomes 2
        // and the map gains 1.
        ++sequence->m_functionIdCount;
        int32_t function = -1;
        if (eventId != -1 && BuiltinRegistry_Find(name, &function))
            sequence->m_functionIds->Insert(eventId, function);
    }
}
} // namespace

// Fills the sequence from its record in file order: fixed fields, message events, tracks, function
// ids, moments. After damage it returns false with whatever was read up to then still in place.
bool CSequence::LoadFromChunk(const uint8_t* record, const uint8_t* base, const uint8_t* end, uint32_t tag)
{
    // Without a record there is nothing to read, and the sequence keeps its present values.
    if (record == nullptr || base == nullptr || end == nullptr)
        return true;
    SequenceCursor c(base, end, tag, uint64_t(record - base));
    // Eight fixed words and the message keyframe count behind them: 9 * 4 = 36 bytes.
    if (!c.Need(36, "sequence record"))
        return false;
    const char* name = nullptr;
    c.Text(c.U32("sequence record"), &name, "sequence name");
    MemoryManager_Free(m_name);
    m_name = CopyText(name);
    m_loopmode = c.I32("sequence record");
    m_playbackSpeed = c.F32("sequence record");
    m_playbackSpeedType = c.I32("sequence record");
    m_length = c.F32("sequence record");
    // The origin is stored in the file as whole numbers, unlike the other measures here, and
    // becomes a float only in memory.
    m_xorigin = float(c.I32("sequence record"));
    m_yorigin = float(c.I32("sequence record"));
    m_volume = c.F32("sequence record");
    // Must come after m_length is read, since message frames close to the end are moved onto it.
    ReadEventKeyframes(c, this, false);
    const int32_t tracks = c.Count("track", 32);
    for (int32_t i = 0; i < tracks && c.Ok(); ++i)
        if (CSequenceBaseTrack* track = SequenceTrackFactory(c))
        {
            SequenceTrack_AddToList(&m_tracks, &m_lastTrack, track);
            ObjectWriteBarrier(this, track);
        }
    ReadFunctionIds(c, this);
    ReadEventKeyframes(c, this, true);
    return c.Ok();
}

bool Sequence_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    if (length < 8)
    {
        GameData_ReportDamage(kSequenceTag, "the chunk is too short (%u bytes) to hold its count", length);
        return false;
    }
    const int32_t n = ReadI32(payload + 4);
    if (n <= 0)
        return true;
    // The length is at least 8 here, so the subtraction cannot wrap, and the product is taken in
    // 64 bits.
    if (uint64_t(n) * 4 > length - 8)
    {
        GameData_ReportDamage(kSequenceTag, "%d sequence offsets do not fit in %u bytes", n, length);
        return false;
    }
    const uint8_t* end = ImageEnd(payload, length, base);
    for (int32_t i = 0; i < n; ++i)
    {
        const uint32_t offset = ReadU32(payload + 8 + 4 * uint64_t(i));
        // Made even when the offset is 0, so that each entry of the table has its sequence and the
        // numbering has no gaps.
        CSequence* sequence = g_SequenceManager.NewSequence();
        if (sequence == nullptr)
            return false;
        // The first damaged sequence ends the load, before its index is set; those loaded earlier
        // stay in the manager.
        if (offset != 0 && !sequence->LoadFromChunk(base + offset, base, end, kSequenceTag))
            return false;
        sequence->m_index = i;
        sequence->m_fromGameData = true;
    }
    return true;
}
