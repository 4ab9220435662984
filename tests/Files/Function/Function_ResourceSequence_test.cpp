// The sequence and animation-curve built-ins, called in process on a started kit game whose data
// holds sequences of every track type and a curve.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Support/Support_DS_Services.h"
#include "Files/TimeLine/TimeLine_AnimCurve.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_Sequence.h"
#include "Files/TimeLine/TimeLine_SequenceMaps.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"
#include "Function_StartedGame.h"

namespace
{
using fntest::Outcome;
// Event type that Build hands to g.Event, with subtype 0, to attach code to an object's create
// event.
constexpr int kCreate = 0;

// Leaves stretch and disabled at the kit's defaults. Build sets them by hand on the one keyframe
// that needs them.
kit::KeyframeInfo Key(float frame, float length, std::vector<kit::KeyInfo> keys)
{
    kit::KeyframeInfo k;
    k.frame = frame;
    k.length = length;
    k.keys = std::move(keys);
    return k;
}

// Fills only what every track here needs. A caller that wants a subType or child tracks sets them
// on the result, and must do so before copying it into a parent's list.
kit::TrackInfo Track(const char* type, const char* name, std::vector<kit::KeyframeInfo> keyframes)
{
    kit::TrackInfo t;
    t.type = type;
    t.name = name;
    t.keyframes = std::move(keyframes);
    return t;
}

// Wraps the bare pointer and takes no hold on the object, so the object has to be kept alive by
// something else while the value is in use.
RValue Obj(ZVObjectBase* object)
{
    RValue v = kit::OfKind(VALUE_OBJECT);
    v.pObj = object;
    return v;
}

// The outcome carries an object's address in its 64-bit integer field. Any other result, such as
// the -1 of a call that raised, gives null, so a null check on the return also catches failed
// calls.
ZVObjectBase* ObjectOf(const Outcome& o) { return o.kind == VALUE_OBJECT ? reinterpret_cast<ZVObjectBase*>(o.i64) : nullptr; }

// The entries of a ds_map as texts: numbers with %g, strings quoted.
std::map<std::string, std::string> MapEntries(int32_t id)
{
    std::map<std::string, std::string> out;
    const CDS_Map* map = DS_GetMap(id);
    // An id with no map gives an empty list, so a comparison with the expected entries fails
    // instead of reading through null.
    if (map == nullptr) return out;
    map->ForEach([&](const DsMapEntry* e) {
        const std::string key = e->key.pRefString != nullptr ? e->key.pRefString->Get() : "";
        // The kind is masked before it is compared. The added quotes keep text apart from numbers:
        // the string 1 becomes "1" with quotes, the number 1 stays bare.
        if ((e->value.kind & KIND_MASK) == VALUE_STRING)
            out[key] = std::string("\"") + (e->value.pRefString != nullptr ? e->value.pRefString->Get() : "") + "\"";
        else
        {
            char text[64];
            // Ten significant digits, because the plain six would print the colour 2164195344 as
            // 2.1642e+09 and lose its low bits.
            snprintf(text, sizeof text, "%.10g", e->value.val);
            out[key] = text;
        }
    });
    return out;
}

// Fixture for the sequence and curve tests. Each test calls Build to fill the kit's data and then
// Start to run the game on it, so whatever reads g_SequenceManager or g_AnimCurveManager has to
// come after Start.
class SequenceBuiltins : public fntest::StartedGame
{
  protected:
    void RegisterGroups() override
    {
        Game_RegisterBuiltins();
        Resources_RegisterBuiltins();
    }
    void TearDown() override
    {
        // The sequences go first, while the game that the base class takes down is still up.
        Sequence_FreeAll();
        fntest::StartedGame::TearDown();
    }
    // Objects 0 (obj_puppet) and 1 (obj_faulty, whose create event raises); sequence 0 "seq_data"
    // with a track of every kind that has keys, sequence 1 "seq_faulty" driving obj_faulty, and
    // curve 0 "curve_data" with channels "x" and "y".
    void Build()
    {
        m_puppet = g.Object("obj_puppet");
        m_faulty = g.Object("obj_faulty");
        // The event calls sequence_get with no arguments, which raises "requires a sequence ID".
        // The override test looks for that text to prove that the error came out of this event.
        g.Event(m_faulty, kCreate, 0, g.Code("faulty_create", "call.i sequence_get 0\npopz.v\nexit.i\n"));

        // Sequence 0. Its length of 60 is read back later to show that a refused setter changed
        // nothing.
        kit::SequenceInfo s;
        s.name = "seq_data";
        s.length = 60;
        s.speed = 30;
        s.loopmode = 1;
        kit::TrackInfo instance = Track("InstanceTrack", "inst", {Key(0, 60, {kit::InstanceKey(0, m_puppet)})});
        kit::TrackInfo position = Track("RealTrack", "position", {Key(0, 60, {kit::RealKey(0, 5), kit::RealKey(1, 6)})});
        // Has to be set before the next line, since the list takes a copy of position. The same
        // holds for instance, which is complete before it is copied into s.tracks.
        position.subType = 14;
        instance.tracks = {position};
        // A track with children but no keyframes, used for the cases where the keyframe count is 0
        // and every keyframe index is out of range.
        kit::TrackInfo group = Track("GroupTrack", "group", {});
        group.tracks = {Track("BoolTrack", "inner_a", {}), Track("BoolTrack", "inner_b", {})};
        // Ten top-level tracks; "frames" is added below as the eleventh. "real" has two keyframes,
        // the first naming curve 0 and the second curve 7, which does not exist. "nest" plays
        // sequence 0 inside itself, so code that walks nested sequences has to cope with a loop.
        s.tracks = {
            instance,
            Track("GraphicTrack", "gfx", {Key(2, 3, {kit::GraphicKey(0, 4)})}),
            Track("AudioTrack", "snd", {Key(0, 1, {kit::AudioKey(0, 3, 2, 1)})}),
            Track("RealTrack", "real", {Key(0, 10, {kit::RealKey(0, 2.5f, 0)}), Key(10, 5, {kit::RealKey(0, 1, 7)})}),
            Track("ColourTrack", "col", {Key(0, 1, {kit::ColourKey(0, 0x80FF0010u)})}),
            Track("BoolTrack", "bool", {Key(0, 1, {kit::BoolKey(0, 1)})}),
            Track("StringTrack", "str", {Key(0, 1, {kit::StringKey(0, "hi")})}),
            Track("SequenceTrack", "nest", {Key(0, 1, {kit::SequenceKey(0, 0)})}),
            Track("TextTrack", "text", {Key(0, 1, {kit::TextKey(0, "words", 1, 0x0201, 3)})}),
            group,
        };
        // The only keyframe with both flags set, so the keyframe map test sees a 1 as well as a 0
        // for stretch and disabled.
        kit::KeyframeInfo stretched = Key(4, 2, {kit::SpriteFramesKey(0, 1)});
        stretched.stretch = 1;
        stretched.disabled = 1;
        s.tracks.push_back(Track("SpriteFramesTrack", "frames", {stretched}));
        kit::SequenceInfo faulty;
        faulty.name = "seq_faulty";
        // Playing this track makes an obj_faulty instance, and with it runs the create event that
        // raises.
        faulty.tracks = {Track("InstanceTrack", "bad", {Key(0, 60, {kit::InstanceKey(0, m_faulty)})})};
        // The position in this list is the sequence's index: seq_data is 0 and seq_faulty is 1, so
        // the first one made at run time gets 2.
        g.setup.sequences = {s, faulty};

        kit::AnimCurveInfo curve;
        curve.name = "curve_data";
        kit::CurveChannelInfo x;
        x.name = "x";
        // A line from 0 to 10, so evaluating at 0.5 gives 5. Channel "y" below is flat at 4 and
        // gives 4 at every position between its points.
        x.points = {kit::CurvePointInfo{0, 0}, kit::CurvePointInfo{1, 10}};
        kit::CurveChannelInfo y;
        y.name = "y";
        y.points = {kit::CurvePointInfo{0, 4}, kit::CurvePointInfo{1, 4}};
        curve.channels = {x, y};
        g.setup.curves = {curve};
    }
    // Looks the sequence up on each call instead of keeping a pointer. It is usable only once
    // Start has loaded the data.
    static CSequence* Data() { return g_SequenceManager.GetSequence(0); }
    // Searches one level of siblings and does not go down into children, so "position" or
    // "inner_a" cannot be found from the sequence's first track. Tracks without a name are passed
    // over, and no match gives null.
    static CSequenceBaseTrack* Named(CSequenceBaseTrack* first, const char* name)
    {
        for (CSequenceBaseTrack* t = first; t != nullptr; t = t->m_nextSibling)
            if (t->m_name != nullptr && std::string(t->m_name) == name) return t;
        return nullptr;
    }
    // Reaches top-level tracks of sequence 0 only. A misspelt name gives an object value holding a
    // null pointer, not a test failure at this point.
    static RValue TrackValue(const char* name) { return Obj(Named(Data()->m_tracks, name)); }

    // Object indices, -1 until Build has created the objects.
    int m_puppet = -1, m_faulty = -1;
};

// ---- Asset lookup ----

TEST_F(SequenceBuiltins, SequencesAndCurvesAreAssetsFoundByName)
{
    Build();
    Start();
    // Index 0 belongs to both seq_data and curve_data: indices count separately for each asset
    // type, and the type number, 11 for sequences and 12 for curves, tells them apart.
    const struct
    {
        const char* name;
        double index, type;
    } cases[] = {{"seq_data", 0, 11}, {"seq_faulty", 1, 11}, {"curve_data", 0, 12}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(Real("asset_get_index", {S(c.name)}), c.index) << c.name;
        EXPECT_EQ(Real("asset_get_type", {S(c.name)}), c.type) << c.name;
    }
    EXPECT_STREQ(Asset_GetName(0, ASSET_SEQUENCE), "seq_data");
    EXPECT_STREQ(Asset_GetName(1, ASSET_SEQUENCE), "seq_faulty");
    EXPECT_STREQ(Asset_GetName(0, ASSET_ANIMCURVE), "curve_data");
    // One past the end of each table: two sequences make 2 the first unused index, one curve makes
    // it 1. The answer is null, not an empty string.
    EXPECT_EQ(Asset_GetName(2, ASSET_SEQUENCE), nullptr);
    EXPECT_EQ(Asset_GetName(1, ASSET_ANIMCURVE), nullptr);
}

// ---- Sequence settings ----

TEST_F(SequenceBuiltins, SettersStoreWhatTheirReadersReturn)
{
    Build();
    Start();
    const Outcome made = Do("sequence_create", {});
    ASSERT_FALSE(made.raised) << made.message;
    CSequence* fresh = static_cast<CSequence*>(ObjectOf(made));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->m_kind, OBJECT_KIND_SEQUENCE);
    EXPECT_EQ(fresh->m_index, 2) << "the first free slot after the two from the data";
    // What is read back can differ from what was given. Length is cut to a whole number and kept
    // at 0 or above, so 12.7 reads 12 and -5 reads 0. Speed keeps its fraction but also stops at
    // 0. The loop mode is stored as it comes, even 7 or -3.
    const struct
    {
        const char* setter;
        double given;
        const char* getter;
        double read;
    } cases[] = {
        {"sequence_length", -5, "sequence_get_length", 0},   {"sequence_length", 12.7, "sequence_get_length", 12},
        {"sequence_length", 40, "sequence_get_length", 40},  {"sequence_fps", -1, "sequence_get_fps", 0},
        {"sequence_fps", 24.5, "sequence_get_fps", 24.5},    {"sequence_loopmode", 7, "sequence_get_loopmode", 7},
        {"sequence_loopmode", -3, "sequence_get_loopmode", -3},
    };
    // A sequence given as a struct, by name and by index.
    for (const auto& c : cases)
    {
        // Setters report nothing useful: a successful call still leaves the initial result of -1.
        EXPECT_EQ(Real(c.setter, {Obj(fresh), R(c.given)}), -1.0) << c.setter;
        EXPECT_EQ(Real(c.getter, {Obj(fresh)}), c.read) << c.setter << " " << c.given;
        // Index 2 is the slot of the sequence just created, so reading by index must show the
        // value that was set through the struct.
        EXPECT_EQ(Real(c.getter, {R(2)}), c.read) << c.setter << " " << c.given;
        // The same value also goes into sequence 0, which shows that name lookup works for setters
        // too and that data sequences can be changed at run time.
        Do(c.setter, {S("seq_data"), R(c.given)});
        EXPECT_EQ(Real(c.getter, {R(0)}), c.read) << c.setter << " " << c.given << " by name";
    }
    EXPECT_EQ(Text("sequence_get_name", {Obj(fresh)}), "") << "no name yet";
    Do("sequence_name", {Obj(fresh), S("seq_made")});
    EXPECT_EQ(Text("sequence_get_name", {R(2)}), "seq_made");
    // Renaming takes effect at once for asset lookup: the new name is found without any other
    // step.
    EXPECT_EQ(Real("asset_get_index", {S("seq_made")}), 2.0);
    EXPECT_EQ(Text("sequence_get_name", {S("seq_data")}), "seq_data");
}

// Four kinds of bad argument reach each reader: an index past the table, an unknown name, a null
// value and a struct that is not a sequence. None of them may raise.
TEST_F(SequenceBuiltins, MissingSequencesAndOtherObjectsLeaveTheInitialResult)
{
    Build();
    Start();
    RValue plain;
    SetUndefined(&plain);
    SetNewObjectValue(&plain);
    PlainStructInit(plain.pObj);
    // Borrowed from plain, which has to stay unfreed until the last use of this pointer at the end
    // of the test.
    const ZVObjectBase* other = plain.pObj;
    const char* readers[] = {"sequence_get_length", "sequence_get_fps", "sequence_get_loopmode", "sequence_get_name",
                             "sequence_get_tracks", "sequence_get_objects"};
    for (const char* reader : readers)
        for (RValue given : {R(9), S("seq_missing"), kit::OfKind(VALUE_NULL), Obj(const_cast<ZVObjectBase*>(other))})
        {
            const Outcome o = Do(reader, {given});
            EXPECT_FALSE(o.raised) << reader << ": " << o.message;
            // Checked apart from the number, because the readers that give a string or an array on
            // success must also fall back to a real here.
            EXPECT_EQ(o.kind, uint32_t(VALUE_REAL)) << reader;
            EXPECT_EQ(o.real, -1.0) << reader;
        }
    // A setter given another kind of object returns before it reads its value (a string would raise).
    EXPECT_FALSE(Do("sequence_length", {Obj(const_cast<ZVObjectBase*>(other)), S("not a number")}).raised);
    // Sequence 0 still has the length from Build, so the refused call did not write to another
    // sequence instead.
    EXPECT_EQ(Data()->m_length, 60.0f);
    FreeValue(&plain);
}

// Calls each built-in with a wrong number of arguments and checks the raised text. Some messages
// spell the function differently from its registered name, as animcurve_channel_evaluate reports
// animcurvechannel_evaluate(), and the table keeps the text as raised.
TEST_F(SequenceBuiltins, WrongCountsRaiseTheirMessages)
{
    Build();
    Start();
    const struct
    {
        const char* name;
        int32_t argc;
        const char* message;
    } cases[] = {
        {"sequence_length", 1, "sequence_length() - wrong number of arguments"},
        {"sequence_get_name", 2, "sequence_get_name() - wrong number of arguments"},
        {"sequence_destroy", 0, "sequence_destroy() - requires a sequence ID or object"},
        {"sequence_get", 2, "sequence_get() - requires a sequence ID"},
        {"sequence_exists", 0, "sequence_exists() - requires a sequence ID or struct"},
        {"sequence_instance_override_object", 2, "sequence_instance_override_object() - wrong number of arguments"},
        {"sequence_track_get_keyframe", 1, "sequence_track_get_keyframe() - wrong number of arguments"},
        {"sequence_track_get_numkeyframes", 0, "sequence_track_get_numkeyframes() - wrong number of arguments"},
        {"animcurve_get", 0, "animcurve_get() - requires a curve ID"},
        {"animcurve_get_channel", 3, "animcurve_get_channel() - wrong number of arguments"},
        {"animcurve_channel_evaluate", 1, "animcurvechannel_evaluate() - wrong number of arguments"},
        {"animcurve_destroy", 2, "animcurve_destroy() - requires a curve ID or object"},
        {"animcurve_exists", 0, "animcurve_exists() - requires an animcurve ID or struct"},
        {"sequence_keyframe_new", 0, "sequencekeyframe_new() - requires a type parameter"},
        {"sequence_keyframedata_new", 2, "sequencekeyframedata_new() - requires a type parameter"},
        {"sequence_track_new", 0, "sequencetrack_new() - requires a type parameter"},
    };
    for (const auto& c : cases)
    {
        // Builds argc copies of the number 0. The count has to be checked before the values, or a
        // 0 would be taken for a valid index or type.
        const Outcome o = Do(c.name, std::vector<RValue>(size_t(c.argc), R(0)));
        EXPECT_TRUE(o.raised) << c.name;
        // A substring search, so the raised message may carry other text around the expected part.
        EXPECT_NE(o.message.find(c.message), std::string::npos) << c.name << ": " << o.message;
    }
}

// ---- Creating, finding and destroying ----

TEST_F(SequenceBuiltins, GetExistsAndDestroyRefuseDataSequencesAndOtherObjects)
{
    Build();
    Start();
    // Takes slot 2, after the two data sequences. It is the only sequence in this test that may be
    // destroyed.
    CSequence* fresh = static_cast<CSequence*>(ObjectOf(Do("sequence_create", {})));
    ASSERT_NE(fresh, nullptr);
    RValue plain;
    SetUndefined(&plain);
    SetNewObjectValue(&plain);
    PlainStructInit(plain.pObj);
    ZVObjectBase* other = plain.pObj;

    // The same object must come back, not a copy, so scripts that change the result change the
    // sequence itself.
    EXPECT_EQ(ObjectOf(Do("sequence_get", {S("seq_data")})), Data());
    EXPECT_EQ(ObjectOf(Do("sequence_get", {R(2)})), fresh);
    // Two different refusals: an argument that leads to no sequence is "not valid", while a
    // sequence loaded from the data is found but may not be deleted. The second applies whether it
    // is given by name or by index.
    const struct
    {
        const char* name;
        RValue given;
        const char* message;
    } refused[] = {
        {"sequence_get", R(5), "sequence_get() - specified sequence not valid"},
        {"sequence_get", Obj(other), "sequence_get() - specified sequence not valid"},
        {"sequence_destroy", Obj(other), "sequence_destroy() - specified sequence not valid"},
        {"sequence_destroy", S("seq_missing"), "sequence_destroy() - specified sequence not valid"},
        {"sequence_destroy", S("seq_data"), "sequence_destroy() - can't delete a sequence created in the IDE"},
        {"sequence_destroy", R(1), "sequence_destroy() - can't delete a sequence created in the IDE"},
    };
    for (const auto& r : refused)
    {
        const Outcome o = Do(r.name, {r.given});
        EXPECT_TRUE(o.raised) << r.name;
        EXPECT_EQ(o.message.find(r.message) != std::string::npos, true) << r.name << ": " << o.message;
    }
    EXPECT_EQ(Real("sequence_exists", {R(0)}), 1.0) << "the data sequence is kept";
    EXPECT_EQ(Real("sequence_exists", {R(1)}), 1.0);
    // A struct is judged by its kind and by its place in the table: fresh passes, the plain struct
    // gives 0 without raising.
    EXPECT_EQ(Real("sequence_exists", {Obj(fresh)}), 1.0);
    EXPECT_EQ(Real("sequence_exists", {Obj(other)}), 0.0);
    EXPECT_EQ(Real("sequence_exists", {R(3)}), 0.0);

    // Frees slot 2. The checks that follow pass the same struct again, so they test that the table
    // decides whether a sequence exists, not the struct's kind.
    EXPECT_FALSE(Do("sequence_destroy", {Obj(fresh)}).raised);
    EXPECT_EQ(Real("sequence_exists", {R(2)}), 0.0);
    EXPECT_EQ(Real("sequence_exists", {Obj(fresh)}), 0.0) << "no longer in the table";
    EXPECT_TRUE(Do("sequence_destroy", {Obj(fresh)}).raised) << "a second destroy finds nothing";
    FreeValue(&plain);
}

// ---- Tracks and keyframes ----

TEST_F(SequenceBuiltins, TrackIdsInListOrderAndTheirGetters)
{
    Build();
    Start();
    // Ids are gathered by walking the track list, not written as constants, so the test does not
    // depend on how ids are handed out.
    std::vector<double> ids;
    for (CSequenceBaseTrack* t = Data()->m_tracks; t != nullptr; t = t->m_nextSibling)
        ids.push_back(t->m_trackId);
    // Ten tracks from the list in Build plus "frames". "position", "inner_a" and "inner_b" are
    // children and are not counted.
    ASSERT_EQ(ids.size(), 11u);
    EXPECT_EQ(Do("sequence_get_tracks", {S("seq_data")}).array, ids);
    // One object only, although "nest" refers back to sequence 0: the walk must neither loop nor
    // list the puppet twice.
    EXPECT_EQ(Do("sequence_get_objects", {R(0)}).array, std::vector<double>{double(m_puppet)});
    EXPECT_EQ(Do("sequence_get_objects", {R(1)}).array, std::vector<double>{double(m_faulty)});
    // A sequence made at run time has no tracks. The result must still be an array, since -1 is
    // kept for sequences that do not exist.
    const Outcome none = Do("sequence_get_tracks", {Obj(static_cast<CSequence*>(ObjectOf(Do("sequence_create", {}))))});
    EXPECT_EQ(none.kind, uint32_t(VALUE_ARRAY)) << "an empty array for no tracks";
    EXPECT_TRUE(none.array.empty());

    CSequenceBaseTrack* group = Named(Data()->m_tracks, "group");
    ASSERT_NE(group, nullptr);
    // By id and by struct alike.
    for (RValue given : {R(group->m_trackId), Obj(group)})
    {
        EXPECT_EQ(Text("sequence_track_get_name", {given}), "group");
        // Type 11 is the group track, the same number that sequence_track_new accepts in the
        // constructor test.
        EXPECT_EQ(Real("sequence_track_get_type", {given}), 11.0);
    }
    std::vector<double> inner;
    for (CSequenceBaseTrack* t = group->m_tracks; t != nullptr; t = t->m_nextSibling)
        inner.push_back(t->m_trackId);
    EXPECT_EQ(inner.size(), 2u);
    // Lists direct children in sibling order, the same order as the walk above.
    EXPECT_EQ(Do("sequence_track_get_tracks", {Obj(group)}).array, inner);
    EXPECT_EQ(Real("sequence_track_get_numkeyframes", {Obj(group)}), 0.0);
    EXPECT_EQ(Real("sequence_track_get_numkeyframes", {TrackValue("real")}), 2.0);

    // Missing tracks: -1, but 0 for the two whose initial result is 0.
    const double missing = 1e6;
    EXPECT_EQ(Real("sequence_track_get_name", {R(missing)}), -1.0);
    // An object of the wrong kind is treated like a missing track and does not raise.
    EXPECT_EQ(Real("sequence_track_get_type", {Obj(Data())}), -1.0) << "a sequence is no track";
    EXPECT_EQ(Real("sequence_track_get_animcurves", {R(missing)}), -1.0);
    EXPECT_EQ(Real("sequence_track_get_numkeyframes", {R(missing)}), 0.0);
    EXPECT_EQ(Real("sequence_track_get_tracks", {R(missing)}), 0.0);

    // A track holding three table curves lists their ids in order.
    CSequenceBaseTrack* made = SequenceTrack_New(TRACK_REAL);
    // Nothing else refers to this track, and each animcurve_create below allocates. Without the
    // holder a collection in between could free the track while it is still being filled.
    GC_PushHolder(made);
    for (int i = 0; i < 3; ++i)
        made->AddEmbeddedCurve(static_cast<CAnimCurve*>(ObjectOf(Do("animcurve_create", {}))));
    // The data curve has index 0, so the three curves made here take 1, 2 and 3.
    EXPECT_EQ(Do("sequence_track_get_animcurves", {Obj(made)}).array, (std::vector<double>{1, 2, 3}));
    // Released only after the last use of made, and matched to the single push above.
    GC_PopHolders(1);
    // An existing track without curves gives an empty array, unlike the -1 of a missing track.
    EXPECT_TRUE(Do("sequence_track_get_animcurves", {TrackValue("gfx")}).array.empty());
}

// Compares each keyframe's whole map, so an entry too many fails just as a missing or wrong one
// does.
TEST_F(SequenceBuiltins, KeyframeMapsByTrackType)
{
    Build();
    Start();
    const std::map<std::string, std::string> base = {{"key", "0"}, {"length", "1"}, {"stretch", "0"}, {"disabled", "0"}};
    // Starts from the four entries every keyframe has and then adds or replaces. For "gfx", key
    // and length change to 2 and 3, stretch and disabled stay 0, and sprite_index is added.
    auto with = [&](std::map<std::string, std::string> more) {
        std::map<std::string, std::string> all = base;
        for (auto& [k, v] : more)
            all[k] = v;
        return all;
    };
    // Expected maps follow the key values in Build. The text key's alignment 0x0201 splits into
    // its high byte, alignmentV 2, and its low byte, alignmentH 1. The second "real" keyframe
    // names curve 7, which does not exist, so its curve_index reads -1.
    const struct
    {
        const char* track;
        int32_t index;
        std::map<std::string, std::string> entries;
    } cases[] = {
        {"gfx", 0, with({{"key", "2"}, {"length", "3"}, {"sprite_index", "4"}})},
        {"snd", 0, with({{"sound_index", "3"}, {"emitter_index", "2"}, {"mode", "1"}})},
        {"real", 0, with({{"length", "10"}, {"value", "2.5"}, {"curve_index", "0"}})},
        {"real", 1, with({{"key", "10"}, {"length", "5"}, {"value", "1"}, {"curve_index", "-1"}})}, // no curve 7
        {"col", 0, with({{"value", "2164195344"}})}, // 0x80FF0010 unsigned
        {"bool", 0, with({{"value", "1"}})},
        {"str", 0, with({{"value", "\"hi\""}})},
        {"nest", 0, with({{"sequence_index", "0"}})}, // itself: walks pass it over
        {"inst", 0, with({{"length", "60"}, {"object_index", std::to_string(m_puppet)}})},
        {"text", 0, with({{"text", "\"words\""}, {"wrap", "1"}, {"alignmentV", "2"}, {"alignmentH", "1"},
                          {"font_index", "3"}})},
        // Sprite-frames keys add nothing of their own.
        {"frames", 0, {{"key", "4"}, {"length", "2"}, {"stretch", "1"}, {"disabled", "1"}}},
    };
    for (const auto& c : cases)
    {
        const Outcome o = Do("sequence_track_get_keyframe", {TrackValue(c.track), R(c.index)});
        ASSERT_FALSE(o.raised) << c.track << ": " << o.message;
        // The result is the id of a new ds_map, given as a real. Without this check a wrong kind
        // would be looked up as a map id.
        ASSERT_EQ(o.kind, uint32_t(VALUE_REAL)) << c.track;
        EXPECT_EQ(MapEntries(int32_t(o.real)), c.entries) << c.track << " " << c.index;
    }
    // "gfx" has a single keyframe, so 1 is already the first index out of range. These calls give
    // -1 and no map.
    for (double index : {-1.0, 1.0, 100.0})
        EXPECT_EQ(Real("sequence_track_get_keyframe", {TrackValue("gfx"), R(index)}), -1.0) << index;
    EXPECT_EQ(Real("sequence_track_get_keyframe", {TrackValue("group"), R(0)}), -1.0) << "a track without keys";
}

// ---- Constructors by type ----

TEST_F(SequenceBuiltins, ConstructorsByTypeAndTheUnsupportedOnes)
{
    Build();
    Start();
    // Runs from one below to one above the supported types, so both ends are tested as
    // unsupported.
    for (int32_t type = 0; type <= 18; ++type)
    {
        // The two sets overlap only in part. Types 1 to 7, 13, 14 and 17 have both a track and a
        // key form, 8 to 11 only a track, 15 and 16 only a key, and 0, 12 and 18 neither.
        const bool track = (type >= 1 && type <= 11) || type == 13 || type == 14 || type == 17;
        const bool key = (type >= 1 && type <= 7) || (type >= 13 && type <= 17);
        // What each call makes is held until the next type: the calls between allocate.
        int32_t held = 0;
        // Counts only the calls that made an object. A refused type pushes nothing, so held
        // matches the number of holders to pop at the end of the round.
        auto hold = [&held](const Outcome& o) {
            if (ZVObjectBase* made = ObjectOf(o))
            {
                GC_PushHolder(made);
                ++held;
            }
            return o;
        };
        const Outcome t = hold(Do("sequence_track_new", {R(type)}));
        EXPECT_EQ(t.raised, !track) << "track " << type;
        if (track)
        {
            auto* made = static_cast<CSequenceBaseTrack*>(ObjectOf(t));
            ASSERT_NE(made, nullptr) << type;
            EXPECT_EQ(made->m_type, type);
            // Looks the track up by id instead of by struct, which works only if the constructor
            // has registered the new track.
            EXPECT_EQ(Real("sequence_track_get_type", {R(made->m_trackId)}), double(type)) << "in the track-id map";
        }
        else
        {
            EXPECT_NE(t.message.find("Unsupported track type"), std::string::npos) << t.message;
            EXPECT_EQ(t.real, -1.0);
        }
        // Keyframes and key data share one set of supported types and one message, so both calls
        // are checked against the same flag.
        const Outcome k = hold(Do("sequence_keyframe_new", {R(type)}));
        const Outcome d = hold(Do("sequence_keyframedata_new", {R(type)}));
        EXPECT_EQ(k.raised, !key) << "keyframe " << type;
        EXPECT_EQ(d.raised, !key) << "key data " << type;
        if (key)
        {
            ASSERT_NE(ObjectOf(k), nullptr);
            EXPECT_EQ(static_cast<Keyframe*>(ObjectOf(k))->m_keyKind, type);
            EXPECT_EQ(ObjectOf(d)->m_kind, OBJECT_KIND_KEYDATA);
            EXPECT_EQ(static_cast<CTrackKeyBase*>(ObjectOf(d))->m_keyKind, type);
        }
        else
        {
            EXPECT_NE(k.message.find("Unsupported keyframe type"), std::string::npos) << k.message;
            EXPECT_NE(d.message.find("Unsupported keyframe type"), std::string::npos) << d.message;
        }
        // The holders have to go before the collection, or the objects of this type would be kept
        // through it. Each round then starts without the last one's leftovers.
        GC_PopHolders(held);
        GC_CollectAll();
    }
}

// ---- Re-targeting instance tracks ----

TEST_F(SequenceBuiltins, OverrideRecordsTheInstanceAndPopsItsStackEntryAfterAnError)
{
    Build();
    Start();
    // The depth is compared with this starting value and not with 0, so entries that were there
    // before do not matter.
    const int32_t depth = g_SequencePathStack.count;
    // An instance refers to its sequence by index, so setting m_sequence is enough to make it play
    // sequence 0.
    CSequenceInstance* playing = g_SequenceManager.NewInstance();
    playing->m_sequence = 0;
    CInstance* target = Run_CreateInstanceDepth(m_puppet, 0.0f, nullptr, 0.0f, 0.0f);
    ASSERT_NE(target, nullptr);

    // Asks for the obj_puppet tracks of this playing sequence to use the existing target in place
    // of an instance of their own.
    const Outcome ok = Do("sequence_instance_override_object", {Obj(playing), R(m_puppet), R(target->m_id)});
    ASSERT_FALSE(ok.raised) << ok.message;
    EXPECT_EQ(g_SequencePathStack.count, depth);
    const auto& map = playing->m_trackInstances.m_map;
    // Sequence 0 has one top-level instance track, so one entry is expected.
    ASSERT_EQ(map.m_count, 1);
    // Goes through the raw slots of the hash map, where a hash above 0 marks a slot in use.
    for (int32_t i = 0; i < map.m_capacity; ++i)
        if (map.m_elements[i].hash > 0)
        {
            EXPECT_EQ(map.m_elements[i].value.instanceId, target->m_id);
            // The target was created outside the sequence, so the record must not claim it as the
            // sequence's own.
            EXPECT_FALSE(map.m_elements[i].value.ownsInstance);
        }

    // The faulty sequence makes its instance, whose create event raises: the error comes through
    // and the stack is as it was.
    CSequenceInstance* faulty = g_SequenceManager.NewInstance();
    faulty->m_sequence = 1;
    // Sequence 1 has no obj_puppet track to re-target. Its obj_faulty track makes its instance as
    // usual during the call, and that runs the raising create event.
    const Outcome raised = Do("sequence_instance_override_object", {Obj(faulty), R(m_puppet), R(-1)});
    EXPECT_TRUE(raised.raised);
    EXPECT_NE(raised.message.find("sequence_get() - requires a sequence ID"), std::string::npos) << raised.message;
    // The call puts an entry on the path stack while it works. It has to come off on the error
    // path too, or later calls would start from a stack that is too deep.
    EXPECT_EQ(g_SequencePathStack.count, depth);

    // Data() is a sequence, not a playing instance of one, so the kind check refuses it before the
    // other two arguments matter.
    const Outcome notInstance = Do("sequence_instance_override_object", {Obj(Data()), R(0), R(0)});
    EXPECT_TRUE(notInstance.raised);
    EXPECT_NE(notInstance.message.find("sequence_instance_override_object() - specified sequence instance is not valid"),
              std::string::npos);
    // An instance whose sequence is gone does nothing.
    faulty->m_sequence = 9;
    EXPECT_FALSE(Do("sequence_instance_override_object", {Obj(faulty), R(m_faulty), R(-1)}).raised);
}

// ---- Animation curves ----

TEST_F(SequenceBuiltins, CurvesChannelsAndTheirMessages)
{
    Build();
    Start();
    CAnimCurve* data = g_AnimCurveManager.GetCurve(0);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->m_channels.size(), 2u);
    EXPECT_EQ(ObjectOf(Do("animcurve_get", {R(0)})), data);
    // A curve struct passes straight through: the same object comes back.
    EXPECT_EQ(ObjectOf(Do("animcurve_get", {Obj(data)})), data);
    // A channel can be picked by name or by position, and both lead to the object held in the
    // curve's own list.
    EXPECT_EQ(ObjectOf(Do("animcurve_get_channel", {R(0), S("y")})), data->m_channels[1]);
    EXPECT_EQ(ObjectOf(Do("animcurve_get_channel", {Obj(data), R(0)})), data->m_channels[0]);
    EXPECT_EQ(Real("animcurve_get_channel_index", {R(0), S("y")}), 1.0);
    EXPECT_EQ(Real("animcurve_get_channel_index", {R(0), S("missing")}), -1.0);

    // Rows with a message must raise, and their result is not compared; the others must not raise.
    // animcurve_get_channel stays quiet with -1 for an unknown curve index or channel name, but
    // raises for a wrong object or a channel index out of range.
    const struct
    {
        const char* name;
        std::vector<RValue> given;
        // On channel "x", 0.5 lies halfway between 0 and 10 and gives 5, while 3 lies past the
        // last point and gives that point's value, 10.
        double result; // when nothing is raised
        const char* message; // null: nothing raised
    } cases[] = {
        {"animcurve_get_channel", {R(0), S("missing")}, -1, nullptr},
        {"animcurve_get_channel", {R(4), R(0)}, -1, nullptr},
        {"animcurve_get_channel", {Obj(Data()), R(0)}, -1,
         "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)"},
        {"animcurve_get_channel", {kit::OfKind(VALUE_NULL), R(0)}, -1,
         "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)"},
        {"animcurve_get_channel", {R(0), R(2)}, -1, "animcurve_get_channel() - specified channel index out of range"},
        {"animcurve_get_channel", {R(0), R(-1)}, -1, "animcurve_get_channel() - specified channel index out of range"},
        {"animcurve_get", {R(3)}, -1, "animcurve_get() - specified curve not valid"},
        {"animcurve_get", {Obj(Data())}, -1, "animcurve_get() - specified curve not valid"},
        {"animcurve_get_channel_index", {R(3), S("x")}, -1, "animcurve_get_channel_index() - specified curve not valid"},
        {"animcurve_get_channel_index", {R(0), R(1)}, -1,
         "animcurve_get_channel_index() - second parameter must be channel name"},
        {"animcurve_channel_evaluate", {Obj(data), R(0.5)}, 0,
         "animcurvechannel_evaluate() - first parameter is not valid animation curve channel"},
        {"animcurve_channel_evaluate", {Obj(data->m_channels[0]), R(0.5)}, 5, nullptr},
        {"animcurve_channel_evaluate", {Obj(data->m_channels[0]), R(3)}, 10, nullptr},
        {"animcurve_channel_evaluate", {Obj(data->m_channels[1]), R(0.2)}, 4, nullptr},
        {"animcurve_destroy", {R(0)}, -1, "animcurve_destroy() - can't delete a curve created in the IDE"},
        {"animcurve_destroy", {R(6)}, -1, "animcurve_destroy() - specified curve not valid"},
        {"animcurve_destroy", {Obj(Data())}, -1, "animcurve_destroy() - specified curve not valid"},
        {"animcurve_exists", {R(0)}, 1, nullptr},
        {"animcurve_exists", {Obj(data)}, 1, nullptr},
        {"animcurve_exists", {R(1)}, 0, nullptr},
        {"animcurve_exists", {Obj(Data())}, 0, nullptr},
    };
    for (const auto& c : cases)
    {
        const Outcome o = Do(c.name, c.given);
        EXPECT_EQ(o.raised, c.message != nullptr) << c.name << ": " << o.message;
        if (c.message != nullptr)
            EXPECT_NE(o.message.find(c.message), std::string::npos) << c.name << ": " << o.message;
        else
            EXPECT_NEAR(o.real, c.result, 1e-5) << c.name;
    }
    // Repeated after the table because animcurve_destroy was tried on this curve there.
    EXPECT_EQ(Real("animcurve_exists", {R(0)}), 1.0) << "the data curve is kept";

    // An empty channel slot.
    CAnimCurveChannel* const held[] = {data->m_channels[0], nullptr};
    data->m_channels.assign(held, held + 2);
    const Outcome empty = Do("animcurve_get_channel", {R(0), R(1)});
    EXPECT_NE(empty.message.find("animcurve_get_channel() - specified channel is invalid"), std::string::npos);
}

TEST_F(SequenceBuiltins, MadeCurvesChannelsAndPoints)
{
    Build();
    Start();
    CAnimCurve* curve = static_cast<CAnimCurve*>(ObjectOf(Do("animcurve_create", {})));
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->m_index, 1);
    // This flag separates it from curve 0: animcurve_destroy refuses curves from the data, and
    // this one can be destroyed below.
    EXPECT_FALSE(curve->m_fromGameData);
    // Channels and points are made on their own, attached to no curve, so only the kind of the new
    // object is checked.
    const Outcome channel = Do("animcurve_channel_new", {});
    ASSERT_NE(ObjectOf(channel), nullptr);
    EXPECT_EQ(ObjectOf(channel)->m_kind, OBJECT_KIND_ANIMCURVE_CHANNEL);
    const Outcome point = Do("animcurve_point_new", {});
    ASSERT_NE(ObjectOf(point), nullptr);
    EXPECT_EQ(ObjectOf(point)->m_kind, OBJECT_KIND_ANIMCURVE_POINT);
    EXPECT_EQ(Real("animcurve_exists", {R(1)}), 1.0);
    EXPECT_FALSE(Do("animcurve_destroy", {Obj(curve)}).raised);
    EXPECT_EQ(Real("animcurve_exists", {R(1)}), 0.0);
    // The struct is still at hand but no longer counts as existing, because the table is what is
    // asked.
    EXPECT_EQ(Real("animcurve_exists", {Obj(curve)}), 0.0);
    EXPECT_TRUE(Do("animcurve_destroy", {Obj(curve)}).raised) << "no longer in the table";
}
} // namespace
