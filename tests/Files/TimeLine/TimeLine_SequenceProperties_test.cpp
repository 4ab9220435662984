// The script-visible rows of sequences, sequence instances, tracks, keyframe stores and keyframes.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/VM_Error.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_General.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"
#include "TimeLine_LoadTestKit.h"

namespace
{
// Index passed for access to a whole property. Any other value, 0 included, asks for a single
// element.
constexpr int32_t kNone = INT_MIN;

class SequencePropertiesTest : public seqkit::SequenceObjectTest
{
};

bool IsAccessor(const RValue* cell)
{
    // The null test on pObj has to come before the last two conditions, which look into the
    // object.
    return cell != nullptr && (cell->kind & KIND_MASK) == VALUE_OBJECT && cell->pObj != nullptr &&
           (ValueIsAccessor(cell) || cell->pObj->m_kind == OBJECT_KIND_PROPERTY);
}

// The row on the prototype, or (a store's "keyframes") the accessor on the object itself.
ZVObjectBase* Accessor(ZVObjectBase* object, const char* name)
{
    RValue* cell = object->m_prototype != nullptr ? object->m_prototype->FindSlotByName(name) : nullptr;
    // A plain value on the prototype counts as a miss too, so the object's own slot is still
    // tried.
    if (!IsAccessor(cell))
        cell = object->FindSlotByName(name);
    return IsAccessor(cell) ? cell->pObj : nullptr;
}

// The error text, or "" when the access went through.
std::string Read(ZVObjectBase* object, const char* name, RValue* out, int32_t index = kNone)
{
    ZVObjectBase* accessor = Accessor(object, name);
    // A distinct text for a missing row keeps it apart from a row that exists but throws;
    // TrackRows relies on this for interpolation.
    if (accessor == nullptr)
        return std::string("no row ") + name;
    // Only ZVLCXException is turned into text; an exception of another type passes through to the
    // test.
    try
    {
        Property_Get(accessor, object, out, index);
    }
    catch (const ZVLCXException& e)
    {
        return e.Text();
    }
    return "";
}

// Counterpart of Read through Property_Set. An empty result means only that nothing was thrown:
// several setters refuse a value by logging and keeping the old one, so callers also check the log
// or read the value back.
std::string Write(ZVObjectBase* object, const char* name, const RValue& value, int32_t index = kNone)
{
    ZVObjectBase* accessor = Accessor(object, name);
    if (accessor == nullptr)
        return std::string("no row ") + name;
    try
    {
        Property_Set(accessor, object, &value, index);
    }
    catch (const ZVLCXException& e)
    {
        return e.Text();
    }
    return "";
}

RValue Real(double v)
{
    RValue r;
    SetRealValue(&r, v);
    return r;
}

double ReadReal(ZVObjectBase* object, const char* name)
{
    RValue r;
    // The marker shows up in the comparison if a getter returns without writing a result.
    SetRealValue(&r, -999.0);
    EXPECT_EQ("", Read(object, name, &r)) << name;
    // Integer rows leave their result in v32, so the kind decides which field is read.
    return (r.kind & KIND_MASK) == VALUE_INT32 ? double(r.v32) : r.val;
}

// A script array of object values (null entries become the real 3).
RValue Array(const std::vector<ZVObjectBase*>& objects)
{
    RValue v;
    SetUndefined(&v);
    RefDynamicArrayOfRValue* a = SetNewArrayValue(&v);
    a->Resize(int32_t(objects.size()));
    for (size_t i = 0; i < objects.size(); ++i)
    {
        // Gives setters an entry they must refuse: Array({a, nullptr}) has a valid entry 0 and a
        // number at entry 1, which is the index named in the error text.
        if (objects[i] == nullptr)
        {
            SetRealValue(&a->m_pArray[i], 3.0);
            continue;
        }
        a->m_pArray[i].pObj = objects[i];
        a->m_pArray[i].flags = 0;
        a->m_pArray[i].kind = VALUE_OBJECT;
    }
    return v;
}

std::vector<ZVObjectBase*> Objects(const RValue& v)
{
    std::vector<ZVObjectBase*> out;
    // A value that is not an array gives an empty list, so a row that answers -1 looks the same
    // here as one with no entries. Tests for the -1 case use Read instead.
    if ((v.kind & KIND_MASK) != VALUE_ARRAY || v.pArray == nullptr)
        return out;
    for (int32_t i = 0; i < v.pArray->m_length; ++i)
        out.push_back(v.pArray->m_pArray[i].pObj);
    return out;
}

std::vector<ZVObjectBase*> ReadList(ZVObjectBase* object, const char* name)
{
    RValue v;
    SetUndefined(&v);
    EXPECT_EQ("", Read(object, name, &v)) << name;
    // The pointers are copied out before FreeValue gives up the array that holds them.
    std::vector<ZVObjectBase*> out = Objects(v);
    FreeValue(&v);
    return out;
}

// Builds one key per channel, of the store's own key kind, and adds them as a keyframe of length
// 1. The store reports only success, so the new keyframe is then found by its frame; use a frame
// the store does not hold yet, or an earlier keyframe may be returned.
Keyframe* AddKeyframe(CKeyFrameStore* store, float frame, std::vector<int32_t> channels)
{
    auto* map = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
    for (int32_t c : channels)
    {
        CTrackKeyBase* key = TrackKey_New(store->m_keyKind);
        // The channel is recorded twice, in the key and as the map's key, and the two must agree.
        key->m_channel = c;
        map->Insert(c, key);
    }
    EXPECT_TRUE(store->AddKeyframe(false, false, map, frame, 1.0f));
    for (int32_t i = 0; i < store->m_count; ++i)
        if (store->m_keyframes[i]->m_frame == frame)
            return store->m_keyframes[i];
    return nullptr;
}
} // namespace

TEST_F(SequencePropertiesTest, SequenceRows)
{
    seqkit::LogCapture log;
    CSequence* s = g_SequenceManager.NewSequence();
    CSequenceBaseTrack* a = SequenceTrack_New(TRACK_GRAPHIC);
    CSequenceBaseTrack* b = SequenceTrack_New(TRACK_GRAPHIC);
    CSequenceBaseTrack* c = SequenceTrack_New(TRACK_GROUP);
    for (CSequenceBaseTrack* t : {a, b, c})
        SequenceTrack_AddToList(&s->m_tracks, &s->m_lastTrack, t); // the loader's order
    // Each AddToList call puts the track at the front, so adding a, b, c lists them as c, b, a.
    EXPECT_EQ((std::vector<ZVObjectBase*>{c, b, a}), ReadList(s, "tracks"));
    // The setter of a sequence reverses the array in the same way: {c, b, a} reads back as a, b,
    // c, and the array's first entry becomes m_lastTrack. The tracks row of a group track, tested
    // in TrackRows, keeps the array's order.
    EXPECT_EQ("", Write(s, "tracks", Array({c, b, a})));
    EXPECT_EQ((std::vector<ZVObjectBase*>{a, b, c}), ReadList(s, "tracks"));
    EXPECT_EQ(c, s->m_lastTrack);

    // One write: the value stored, the value expected on reading back, and the message expected in
    // the log, or null when the log is not checked.
    struct Case
    {
        const char* name;
        double value;
        double reads;
        const char* logged;
    };
    const Case cases[] = {
        {"loopmode", 2, 2, nullptr},
        {"loopmode", 3, 2, "Trying to set loopmode property of sequence to out-of-bounds value 3.000000\n"},
        {"loopmode", -1, 2, "Trying to set loopmode property of sequence to out-of-bounds value -1.000000\n"},
        {"playbackSpeedType", 1, 1, nullptr},
        {"playbackSpeedType", 4, 1, "Trying to set playbackSpeedType property of sequence to out-of-bounds value 4.000000\n"},
        {"length", 60, 60, nullptr},
        {"length", -5, 0, nullptr},
        {"volume", -1, 0, nullptr},
        {"volume", 0.5, 0.5, nullptr},
        {"playbackSpeed", -2, -2, nullptr},
        {"xorigin", 3.5, 3.5, nullptr},
        {"yorigin", -4, -4, nullptr},
    };
    // The cases run in order on one sequence, so a refused value reads as what an earlier case
    // stored: loopmode 3 and -1 both leave the 2 from the first case. Length and volume instead
    // raise negative values to 0, while playbackSpeed keeps its sign.
    for (const Case& k : cases)
    {
        EXPECT_EQ("", Write(s, k.name, Real(k.value))) << k.name << " " << k.value;
        EXPECT_DOUBLE_EQ(k.reads, ReadReal(s, k.name)) << k.name << " " << k.value;
        if (k.logged != nullptr)
        {
            // The messages contain the rejected value, so the two loopmode refusals are counted
            // apart.
            EXPECT_EQ(1, log.Count(k.logged)) << k.logged;
        }
    }

    RValue r;
    SetRealValue(&r, 7.0);
    // This row returns a list when read whole but takes no element index, so even index 0 is
    // refused.
    EXPECT_EQ("trying to index a property which is not an array", Read(s, "messageEventKeyframes", &r, 0));
    EXPECT_EQ("trying to index a property which is not an array", Read(s, "length", &r, 1));
    EXPECT_EQ("trying to index a property which is not an array", Write(s, "length", Real(1), 1));
    // Still 0 from the length -5 case: the refused indexed write stored nothing.
    EXPECT_EQ(0.0, s->m_length);
    // Cuts a, b, c down to a, b, so index 1 is the last valid one and yields b.
    s->m_tracks->m_nextSibling->m_nextSibling = nullptr; // two tracks now
    EXPECT_EQ("trying to access index 5 from an array with 2 elements", Read(s, "tracks", &r, 5));
    EXPECT_EQ("", Read(s, "tracks", &r, 1));
    EXPECT_EQ(b, r.pObj);
    EXPECT_EQ("Entry 1 in array passed to tracks property is not a track", Write(s, "tracks", Array({a, nullptr})));
    EXPECT_EQ("Can't currently set an individual element of the tracks property", Write(s, "tracks", Array({a}), 0));

    // Keyframe arrays: checked whole before anything changes.
    Keyframe* moment = AddKeyframe(s->m_momentKeyframes, 4.0f, {0});
    EXPECT_EQ("Invalid value found in keyframe array passed to keyframes property",
              Write(s, "momentKeyframes", Array({moment, nullptr})));
    // The first entry was valid, yet the bad second one made the whole write fail and the old list
    // remains.
    EXPECT_EQ((std::vector<ZVObjectBase*>{moment}), ReadList(s, "momentKeyframes"));
    Keyframe* other = Keyframe_New(KEY_MOMENT);
    // The same keyframe may appear twice; duplicates and array order are kept.
    EXPECT_EQ("", Write(s, "momentKeyframes", Array({other, moment, other})));
    EXPECT_EQ((std::vector<ZVObjectBase*>{other, moment, other}), ReadList(s, "momentKeyframes"));
    EXPECT_EQ(4, s->m_momentKeyframes->m_capacity);
    EXPECT_EQ("Can't currently set an individual element of the keyframes property",
              Write(s, "messageEventKeyframes", Array({}), 0));
    // Without a store the row reads as -1 but a write is an error. r is cleared first so that the
    // -1 can only come from the getter.
    s->m_messageEventKeyframes = nullptr;
    SetUndefined(&r);
    EXPECT_EQ("", Read(s, "messageEventKeyframes", &r));
    EXPECT_EQ(-1.0, r.val);
    EXPECT_EQ("Sequence data is corrupted", Write(s, "messageEventKeyframes", Array({})));

    // The event members are plain members holding -1 until a function is stored.
    RValue* member = s->FindSlotByName("event_step");
    // Looked up directly because Read would find no accessor in a plain cell and answer "no row".
    ASSERT_NE(nullptr, member);
    EXPECT_EQ(VALUE_REAL, member->kind & KIND_MASK);
    EXPECT_EQ(-1.0, member->val);
}

TEST_F(SequencePropertiesTest, InstanceRows)
{
    seqkit::LogCapture log;
    CSequence* s = g_SequenceManager.NewSequence();
    s->m_length = 60.0f;
    CSequenceInstance* i = g_SequenceManager.NewInstance();
    // An instance refers to its sequence by table index, not by pointer.
    i->m_sequence = s->m_index;

    // The head is clamped to 0..length: 1000 becomes 60 and -3 becomes 0. The last head position
    // is moved along with it, so both agree after a jump.
    EXPECT_EQ("", Write(i, "headPosition", Real(1000)));
    EXPECT_EQ(60.0f, i->m_headPosition);
    EXPECT_EQ(60.0f, i->m_lastHeadPosition);
    EXPECT_EQ("", Write(i, "headPosition", Real(-3)));
    EXPECT_EQ(0.0f, i->m_headPosition);
    EXPECT_EQ(0.0f, i->m_lastHeadPosition);
    // Only the sign counts: -0.5 is stored as -1. Writing 0 leaves -1 in place instead of storing
    // 0.
    EXPECT_EQ("", Write(i, "headDirection", Real(-0.5)));
    EXPECT_EQ(-1.0, ReadReal(i, "headDirection"));
    EXPECT_EQ("", Write(i, "headDirection", Real(0)));
    EXPECT_EQ(-1.0, ReadReal(i, "headDirection"));
    EXPECT_EQ("", Write(i, "volume", Real(-2)));
    EXPECT_EQ(0.0, ReadReal(i, "volume"));
    // Unlike volume, which stops at 0, the speed scale accepts negative values.
    EXPECT_EQ("", Write(i, "speedScale", Real(-2)));
    EXPECT_EQ(-2.0, ReadReal(i, "speedScale"));
    EXPECT_EQ("Unable to set property", Write(i, "paused", Real(1)));
    EXPECT_FALSE(i->m_paused);
    EXPECT_EQ(0.0, ReadReal(i, "finished"));
    EXPECT_EQ(-1.0, ReadReal(i, "event_data"));
    EXPECT_EQ(-1.0, ReadReal(i, "async_load"));

    RValue r;
    SetUndefined(&r);
    EXPECT_EQ("", Read(i, "sequence", &r));
    EXPECT_EQ(s, r.pObj);

    // The sequence row: objects, indexes and what it refuses.
    CSequence* t = g_SequenceManager.NewSequence();
    // An object value with a null pointer. The three refusals that follow return no error text;
    // they only log, and the instance keeps its sequence.
    RValue empty;
    empty.pObj = nullptr;
    empty.flags = 0;
    empty.kind = VALUE_OBJECT;
    EXPECT_EQ("", Write(i, "sequence", empty));
    EXPECT_EQ(1, log.Count("sequence property - invalid sequence specified\n"));
    RValue notSequence;
    // A real object of the wrong type: the instance itself.
    notSequence.pObj = i;
    notSequence.flags = 0;
    notSequence.kind = VALUE_OBJECT;
    EXPECT_EQ("", Write(i, "sequence", notSequence));
    EXPECT_EQ(1, log.Count("sequence property - specified object is not a sequence\n"));
    EXPECT_EQ("", Write(i, "sequence", Real(9)));
    EXPECT_EQ(1, log.Count("sequence property - specified sequence does not exist\n"));
    EXPECT_EQ(s->m_index, i->m_sequence);
    // A plain number is taken as a table index. Here t is the second sequence made, after s at
    // index 0, hence the ID 1 in the log.
    EXPECT_EQ("", Write(i, "sequence", Real(t->m_index)));
    EXPECT_EQ(t->m_index, i->m_sequence);
    EXPECT_EQ(1, log.Count("setting sequence ID 1!!!\n"));
    // The instance keeps the index after the sequence is gone. With no object to return, the row
    // gives the number itself.
    g_SequenceManager.DestroySequence(t);
    EXPECT_EQ(double(t->m_index), ReadReal(i, "sequence")) << "a destroyed sequence reads as its index";

    // elementID: -1 while no element plays it, then the element found and remembered.
    CRoom* saved = g_CurrentRoom;
    EXPECT_EQ(-1.0, ReadReal(i, "elementID"));
    Layer_InitPools();
    CRoom* room = new CRoom();
    g_CurrentRoom = room;
    // Read twice in a room without layers; a failed search must give -1 each time and must not
    // stop a later one from succeeding.
    EXPECT_EQ(-1.0, ReadReal(i, "elementID"));
    EXPECT_EQ(-1.0, ReadReal(i, "elementID"));
    CLayer* layer = Layer_Create(room, 0, "l");
    CLayerSequenceElement* e = Layer_NewSequenceElement();
    e->m_sequence = s->m_index;
    Layer_AddElement(room, layer, e, false);
    // The element is matched through this id. The next read finds it and stores its id in
    // m_elementID, and the read after that must give the same answer.
    e->m_instanceId = i->m_index;
    EXPECT_EQ(double(e->m_id), ReadReal(i, "elementID"));
    EXPECT_EQ(e->m_id, i->m_elementID);
    EXPECT_EQ(double(e->m_id), ReadReal(i, "elementID"));
    EXPECT_EQ("trying to index a property which is not an array", Read(i, "elementID", &r, 0));
    // r held the sequence object until now, so the row writes -1 before it refuses the index.
    EXPECT_EQ(-1.0, r.val);
    // Detaches the element from the instance before the layers are freed. The previous room is put
    // back at the end so that later code does not use the deleted one.
    e->m_instanceId = -1;
    Room_FreeLayers(room);
    delete room;
    g_CurrentRoom = saved;
}

TEST_F(SequencePropertiesTest, TrackRows)
{
    seqkit::LogCapture log;
    CSequenceBaseTrack* t = SequenceTrack_New(TRACK_GRAPHIC);
    struct NameCase
    {
        const char* name;
        double subType;
    };
    // Writing a name recomputes subType, ignoring case and underscores: "frame_SIZE" and
    // "FrameSize" both give 20. The same track is renamed each time, so the empty name after
    // "Image_Blend" shows 10 falling back to 0.
    for (const NameCase& k : {NameCase{"IMAGE_ANGLE", 8}, {"frame_SIZE", 20}, {"FrameSize", 20}, {"positionx", 0},
                              {"Image_Blend", 10}, {"", 0}, {"line_spacing", 22}})
    {
        RValue v;
        SetUndefined(&v);
        InitStringValue(&v, k.name);
        EXPECT_EQ("", Write(t, "name", v));
        FreeValue(&v);
        EXPECT_EQ(k.subType, ReadReal(t, "subType")) << k.name;
    }
    // subType follows from the name and cannot be written directly.
    EXPECT_EQ("Unable to set property", Write(t, "subType", Real(3)));

    // A track without tags counts as visible; a tag is made only when the flag is first switched
    // off.
    EXPECT_EQ(1.0, ReadReal(t, "visible"));
    EXPECT_EQ("", Write(t, "visible", Real(1)));
    EXPECT_EQ(nullptr, t->m_tags) << "true on a track without tags makes none";
    EXPECT_EQ("", Write(t, "visible", Real(0)));
    EXPECT_EQ("", Write(t, "visible", Real(0)));
    // The second write of 0 must reuse the existing tag. Switching off enabled then adds a
    // separate one, giving 2, and turning visible back on must leave enabled off.
    EXPECT_EQ(1, t->m_tags->Count());
    EXPECT_EQ(0.0, ReadReal(t, "visible"));
    EXPECT_EQ("", Write(t, "enabled", Real(0)));
    EXPECT_EQ(2, t->m_tags->Count());
    EXPECT_EQ("", Write(t, "visible", Real(1)));
    EXPECT_EQ(1.0, ReadReal(t, "visible"));
    EXPECT_EQ(0.0, ReadReal(t, "enabled"));

    RValue r;
    SetUndefined(&r);
    EXPECT_EQ("", Write(t, "traits", Real(5)));
    EXPECT_EQ("", Read(t, "traits", &r));
    // The value is written as a real but comes back as an integer, so it is checked in v32.
    EXPECT_EQ(VALUE_INT32, r.kind & KIND_MASK);
    EXPECT_EQ(5, r.v32);

    // A link to an id that names no track: not linked, its own keyframes.
    t->AddTag(new TagLink(987654));
    EXPECT_EQ(0.0, ReadReal(t, "linked"));
    EXPECT_EQ(-1.0, ReadReal(t, "linkedTrack"));
    Keyframe* k = AddKeyframe(t->GetKeyframeStore(), 0.0f, {0});
    EXPECT_EQ((std::vector<ZVObjectBase*>{k}), ReadList(t, "keyframes"));

    CSequenceBaseTrack* group = SequenceTrack_New(TRACK_GROUP);
    SetUndefined(&r);
    // A group track has no keyframe store: reading gives -1, and writing is an error even with an
    // empty array.
    EXPECT_EQ("", Read(group, "keyframes", &r));
    EXPECT_EQ(-1.0, r.val);
    EXPECT_EQ("Track data is corrupted", Write(group, "keyframes", Array({})));

    CSequenceBaseTrack* a = SequenceTrack_New(TRACK_GRAPHIC);
    CSequenceBaseTrack* b = SequenceTrack_New(TRACK_AUDIO);
    // Besides linking the tracks in array order, the setter makes the group the parent of each
    // one.
    EXPECT_EQ("", Write(group, "tracks", Array({a, b})));
    EXPECT_EQ(a, group->m_tracks);
    EXPECT_EQ(b, group->m_lastTrack);
    EXPECT_EQ(group, a->m_parentTrack);
    EXPECT_EQ(group, b->m_parentTrack);
    EXPECT_EQ((std::vector<ZVObjectBase*>{a, b}), ReadList(group, "tracks"));
    // A keyframe is an object, so this shows that the type is checked and not just whether the
    // entry is an object.
    EXPECT_EQ("Entry 0 in array passed to tracks property is not a track", Write(group, "tracks", Array({k})));

    // Clip masks: each part takes only its own kind of track.
    CSequenceBaseTrack* clip = SequenceTrack_New(TRACK_CLIP_MASK);
    CSequenceBaseTrack* mask = SequenceTrack_New(TRACK_CLIP_MASK_MASK);
    CSequenceBaseTrack* subject = SequenceTrack_New(TRACK_CLIP_MASK_SUBJECT);
    RValue maskValue = Array({});
    // The array is released before its pointer is overwritten; the value is then reused to hold a
    // track object.
    FreeValue(&maskValue);
    maskValue.pObj = mask;
    maskValue.flags = 0;
    maskValue.kind = VALUE_OBJECT;
    RValue subjectValue = maskValue;
    subjectValue.pObj = subject;
    EXPECT_EQ("", Write(clip, "mask", maskValue));
    EXPECT_EQ("", Write(clip, "subject", subjectValue));
    // A subject track is refused as a mask, and the mask set earlier must still be there when read
    // back below.
    EXPECT_EQ("Attempting to set mask track to an invalid value", Write(clip, "mask", subjectValue));
    EXPECT_EQ("Attempting to set subject track to an invalid value", Write(clip, "subject", Real(1)));
    SetUndefined(&r);
    EXPECT_EQ("", Read(clip, "mask", &r));
    EXPECT_EQ(mask, r.pObj);
    EXPECT_EQ("", Read(clip, "subject", &r));
    EXPECT_EQ(subject, r.pObj);

    CSequenceBaseTrack* real = SequenceTrack_New(TRACK_REAL);
    EXPECT_EQ("", Write(real, "interpolation", Real(1)));
    EXPECT_EQ("", Write(real, "interpolation", Real(2)));
    EXPECT_EQ(1.0, ReadReal(real, "interpolation"));
    EXPECT_EQ(1, log.Count("Trying to set interpolation property of track to out-of-bounds value 2.000000\n"));
    // The row exists on the real track above but not on t, a graphic track.
    EXPECT_EQ("no row interpolation", Write(t, "interpolation", Real(1)));
}

TEST_F(SequencePropertiesTest, KeyframeAndStoreRows)
{
    CKeyFrameStore* store = KeyframeStore_New(KEY_GRAPHIC);
    // The channels are inserted out of order so that the sorted result 0, 1, 2 cannot come from
    // insertion order.
    Keyframe* k = AddKeyframe(store, 2.0f, {2, 0, 1});
    std::vector<ZVObjectBase*> channels = ReadList(k, "channels");
    ASSERT_EQ(3u, channels.size());
    for (int32_t c = 0; c < 3; ++c)
        EXPECT_EQ(c, static_cast<CTrackKeyBase*>(channels[size_t(c)])->m_channel);
    RValue r;
    SetUndefined(&r);
    for (int32_t c = 0; c < 3; ++c)
    {
        EXPECT_EQ("", Read(k, "channels", &r, c));
        EXPECT_EQ(channels[size_t(c)], r.pObj) << "indexed reads follow the sorted order";
    }
    EXPECT_EQ("trying to access index 3 from an array with 3 elements", Read(k, "channels", &r, 3));

    CTrackKeyBase* first = TrackKey_New(KEY_GRAPHIC);
    CTrackKeyBase* second = TrackKey_New(KEY_GRAPHIC);
    // Both keys claim channel 4. A keyframe holds one key per channel, so the later entry replaces
    // the earlier and only second is listed.
    first->m_channel = second->m_channel = 4;
    EXPECT_EQ("", Write(k, "channels", Array({first, second})));
    EXPECT_EQ((std::vector<ZVObjectBase*>{second}), ReadList(k, "channels"));
    // k is an object but a keyframe, not a channel key, so entry 1 is refused.
    EXPECT_EQ("Entry 1 in array passed to channels property is not an keyframe channel",
              Write(k, "channels", Array({first, k})));
    EXPECT_EQ("Can't currently set an individual element of the channels property", Write(k, "channels", Array({}), 0));

    EXPECT_EQ("", Write(k, "frame", Real(9.5)));
    EXPECT_EQ(9.5, ReadReal(k, "frame"));
    EXPECT_EQ("", Write(k, "length", Real(3)));
    EXPECT_EQ(3.0, ReadReal(k, "length"));
    EXPECT_EQ("", Write(k, "stretch", Real(1)));
    EXPECT_EQ(1.0, ReadReal(k, "stretch"));
    EXPECT_EQ("", Write(k, "disabled", Real(0)));
    EXPECT_EQ(0.0, ReadReal(k, "disabled"));

    // The store's own accessor.
    EXPECT_EQ((std::vector<ZVObjectBase*>{k}), ReadList(store, "keyframes"));
    EXPECT_EQ("", Read(store, "keyframes", &r, 0));
    EXPECT_EQ(k, r.pObj);
    Keyframe* other = Keyframe_New(KEY_GRAPHIC);
    // Replaces the whole list. k may be passed again although the store already holds it.
    EXPECT_EQ("", Write(store, "keyframes", Array({other, k})));
    EXPECT_EQ((std::vector<ZVObjectBase*>{other, k}), ReadList(store, "keyframes"));
}
