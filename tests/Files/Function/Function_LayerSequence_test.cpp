// The layer sequence built-ins in a room with a playing sequence element, a tile and a second
// sequence: one table of results, log lines and script errors (missing layer, missing element, an
// element of another kind), then the playback controls, destroying, finding and creating; and the
// sprites whose frames a sequence times.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../Code/Code_GCTestKit.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Kind.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_Playback.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"
#include "kit/Kit_Capture.h"

namespace
{
// Runs the layer sequence built-ins by name with arguments written as text, and compares the
// result, console output and script error as strings. The base fixture puts a playing sequence
// element and a tile in a current room; its Call method turns the text into values, captures the
// log, catches the script exception and clears the global error state for the next call. Tests
// also look directly at the element and its sequence instance for state the built-ins don't
// return. A derived fixture adds a sprite whose frames are keyed in a sequence, and checks frame
// setting and layer animation. Registries and pools must be ready before the room is filled, and
// the room's layers are freed before the sequences they refer to.
TRoutine Routine(const char* name)
{
    for (int32_t i = 0; i < g_LayerBuiltinCount; ++i)
        if (strcmp(g_LayerBuiltins[i].name, name) == 0) return g_LayerBuiltins[i].function;
    ADD_FAILURE() << "no built-in " << name;
    return nullptr;
}

// Puts the kind and the value into one string, so a real 1 ("1") and a boolean true ("true") can't
// pass for each other. Objects show their kind number: the table expects "object 8" for a sequence
// and "object 9" for a sequence instance.
std::string Format(const RValue& v)
{
    char text[64];
    // Flag bits outside the mask would keep a value from matching its case.
    switch (v.kind & KIND_MASK)
    {
    case VALUE_REAL: snprintf(text, sizeof text, "%.10g", v.val); return text;
    case VALUE_BOOL: return v.val != 0.0 ? "true" : "false";
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_OBJECT:
        return v.pObj == nullptr ? "null object" : "object " + std::to_string(v.pObj->m_kind);
    default: return "kind " + std::to_string(v.kind & KIND_MASK);
    }
}

// The result is filled in even when the call raised an error, so a test can also check what a
// built-in had stored before it raised.
struct Outcome
{
    std::string result, log, error;
};

// Both variables outlive a test, so the test that uses them resets the count and puts the id back
// to -1, which means no nested destroy.
int s_destroyEvents = 0;
int32_t s_selfDestroyId = -1;
// The sequence's destroy member: counts, and destroys its own element again when asked to.
void F_DestroyMember(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    // Counted before the nested call, so an event that ran again from inside it would show as a
    // count above 1.
    ++s_destroyEvents;
    if (s_selfDestroyId < 0) return;
    RValue result, arg;
    SetUndefined(&result);
    SetRealValue(&arg, double(s_selfDestroyId));
    // Calls the routine directly while the outer destroy of the same element is still running.
    F_LayerSequenceDestroy(result, nullptr, nullptr, 1, &arg);
}

// Wraps F_DestroyMember in a script method and stores it on the holder under "event_destroy".
void BindDestroyMember(ZVObjectBase* holder)
{
    int32_t index = -1;
    // The function registry outlasts a single call, so the name is looked up first and a later
    // call reuses its index.
    if (!BuiltinRegistry_Find("test_layer_sequence_destroy_member", &index))
        index = BuiltinRegistry_Add("test_layer_sequence_destroy_member", F_DestroyMember, 0, 0);
    RValue args[2];
    args[0].pObj = nullptr;
    args[0].flags = 0;
    args[0].kind = VALUE_OBJECT;
    SetRealValue(&args[1], double(index));
    RValue method;
    SetUndefined(&method);
    F_Method(method, nullptr, nullptr, 2, args);
    holder->AddValueProperty("event_destroy", &method, 0);
    FreeValue(&method);
}

// Adds a key on channel 0 and returns it so that the caller can fill in its payload after
// insertion. Key must be the class TrackKey_New makes for the track's type, because the
// static_cast checks nothing.
template <typename Key> Key* AddKey(CSequenceBaseTrack* track, float frame, float length)
{
    auto* key = static_cast<Key*>(TrackKey_New(track->m_type));
    key->m_channel = 0;
    auto* channels = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
    channels->Insert(0, key);
    EXPECT_TRUE(track->GetKeyframeStore()->AddKeyframe(false, false, channels, frame, length));
    return key;
}

// Layers: 3 "seq" (depth 0) with the playing element #el of "seq_walk" (length 40), 4 "tiles"
// (depth 10) with the tile #tile. Sequence "seq_other" (index 1) is on no element.
class LayerSequenceBuiltins : public gckit::CollectorTest
{
  protected:
    void SetUp() override
    {
        gckit::CollectorTest::SetUp();
        Object_InitRegistry();
        m_savedVersion = g_IsDataVersion2;
        g_IsDataVersion2 = true;
        // The pools come before the first layer or element is made.
        Layer_InitPools();
        // With -1 the built-ins work on the current room; one test points them at another room.
        g_LayerTargetRoom = -1;
        FrameTiming_SetSpeed(60.0);
        // Creation order matters: the table rows and several tests use index 0 for seq_walk and 1
        // for seq_other.
        walk = NewSequence("seq_walk", 40.0f);
        otherSequence = NewSequence("seq_other", 10.0f);
        room = new CRoom();
        // Made current before it is filled, because an element starts playing when it joins the
        // running room.
        g_CurrentRoom = room;
        seqLayer = MakeLayer(room, 3, 0, "seq");
        tiles = MakeLayer(room, 4, 10, "tiles");
        element = Layer_NewSequenceElement();
        // Set before the element is added, since adding it starts an instance of this sequence.
        element->m_sequence = walk->m_index;
        ids["el"] = Layer_AddElement(room, seqLayer, element, true);
        auto* tile = static_cast<CLayerTileElement*>(Layer_NewElement(eLE_Tile));
        ids["tile"] = Layer_AddElement(room, tiles, tile, true);
    }
    void TearDown() override
    {
        g_SuppressErrors = false;
        g_LayerTargetRoom = -1;
        // The layers go first, while the room is still current and the manager still holds the
        // instances their elements name.
        Room_FreeLayers(room);
        g_CurrentRoom = nullptr;
        delete room;
        g_SequenceManager.Clear();
        InstanceIdMap_Free();
        Object_FreeAll();
        Sequence_ClearPendingEvents();
        g_IsDataVersion2 = m_savedVersion;
        gckit::CollectorTest::TearDown();
    }

    // Makes a sequence held by the global manager, which TearDown clears. Loop mode 0 stops at the
    // end. With speed 1 and speed type 1, a sprite's image speed of 3 moves its head 3 sequence
    // frames a step, as the animation test relies on.
    CSequence* NewSequence(const char* name, float length)
    {
        CSequence* s = g_SequenceManager.NewSequence();
        s->m_name = StringDuplicate(name);
        s->m_loopmode = 0;
        s->m_length = length;
        s->m_playbackSpeed = 1.0f;
        s->m_playbackSpeedType = 1;
        return s;
    }
    CLayer* MakeLayer(CRoom* r, int32_t id, int32_t depth, const char* name)
    {
        CLayer* layer = Layer_NewLayer();
        layer->m_id = id;
        layer->m_depth = depth;
        layer->SetName(name);
        Room_InsertLayer(r, layer);
        // The id was chosen by hand, so the floor is raised to keep generated ids from meeting it.
        Layer_RaiseIdFloor(id);
        return layer;
    }
    // Looks the instance up by id at each call, so the answer follows the element's current
    // instance.
    CSequenceInstance* Instance() const { return g_SequenceManager.GetInstance(element->m_instanceId); }

    // Replaces "#el" and the like by the decimal id in the map. Other text, such as "9999", comes
    // back unchanged and is read as a number.
    std::string Resolve(std::string text) const
    {
        for (const auto& [key, id] : ids)
            if (text == "#" + key) return std::to_string(id);
        return text;
    }

    // Arguments: "'text'" a string, "#name" an element id, "@seq" the walk sequence as an object,
    // anything else a number.
    Outcome Call(const char* name, const std::vector<std::string>& args)
    {
        Outcome out;
        TRoutine fn = Routine(name);
        if (fn == nullptr) return out;
        // The extra undefined slot keeps data() usable when there are no arguments.
        std::vector<RValue> values(args.size() + 1);
        for (RValue& v : values)
            SetUndefined(&v);
        for (size_t i = 0; i < args.size(); ++i)
        {
            const std::string& a = args[i];
            if (a.size() >= 2 && a.front() == '\'')
                SetStringValue(&values[i], a.substr(1, a.size() - 2).c_str());
            else if (a == "@seq")
            {
                // Borrows the fixture's sequence without taking ownership, which is why the
                // cleanup loop below passes over objects.
                values[i].pObj = walk;
                values[i].flags = 0;
                values[i].kind = VALUE_OBJECT;
            }
            else
                SetRealValue(&values[i], std::stod(Resolve(a)));
        }
        kit::CaptureConsole console;
        // The release console is global, so it is swapped for the capturing one only around the
        // call and put back afterwards, also when a script error was caught.
        tagIConsole* saved = g_ReleaseConsole;
        g_ReleaseConsole = &console;
        RValue result;
        SetUndefined(&result);
        try
        {
            fn(result, nullptr, nullptr, int32_t(args.size()), values.data());
        }
        catch (const ZVLCXException& ex)
        {
            out.error = ex.Text();
        }
        g_ReleaseConsole = saved;
        // A raised error leaves its marks in globals. They are reset here so that the next call in
        // the same test doesn't start with an error pending.
        g_ErrorRaised = false;
        g_ExceptionPending = false;
        g_ExceptionThrown = false;
        FreeValue(&g_ExceptionValue);
        SetUndefined(&g_ExceptionValue);
        out.result = Format(result);
        out.log = console.text;
        FreeValue(&result);
        // Strings made for the call are released, but "@seq" points at a sequence that the manager
        // still holds.
        for (RValue& v : values)
            if ((v.kind & KIND_MASK) != VALUE_OBJECT) FreeValue(&v);
        ScratchReset();
        return out;
    }
    // For calls that must succeed silently: a script error or log line fails the test, naming the
    // built-in.
    std::string Result(const char* name, const std::vector<std::string>& args)
    {
        const Outcome o = Call(name, args);
        EXPECT_EQ("", o.error) << name;
        EXPECT_EQ("", o.log) << name;
        return o.result;
    }

    CRoom* room = nullptr;
    CLayer *seqLayer = nullptr, *tiles = nullptr;
    // Both belong to the sequence manager, not to the fixture.
    CSequence *walk = nullptr, *otherSequence = nullptr;
    // Owned by the room's layer, so the pointer must not be used after a test destroys the
    // element.
    CLayerSequenceElement* element = nullptr;
    // Names usable as "#name" in arguments; derived fixtures and tests add their own.
    std::map<std::string, int32_t> ids;
    bool m_savedVersion = false;
};

// One call with its exact expected result, log and error text. A row that raises still has a
// result, the preset stored before the error: "-1" for layer_sequence_create, "0" for
// layer_sequence_exists.
struct Row
{
    const char* name;
    std::vector<std::string> args;
    const char* result;
    const char* log;
    const char* error;
};

// Appended to the built-in's name to form the full error message.
const char* const kCount = "() - wrong number of arguments";

// Each setter and getter on the element (#el), on a missing id (9999), on the tile (#tile), and with
// one argument too many.
const Row kRows[] = {
    {"layer_sequence_x", {"#el", "12"}, "-1", "", ""},
    {"layer_sequence_x", {"9999", "12"}, "-1", "layer_sequence_x() - invalid sequence element specified\n", ""},
    {"layer_sequence_x", {"#tile", "12"}, "-1", "layer_sequence_x() - invalid sequence element specified\n", ""},
    {"layer_sequence_y", {"#tile", "1"}, "-1", "layer_sequence_y() - invalid sequence element specified\n", ""},
    {"layer_sequence_angle", {"#tile", "1"}, "-1", "layer_sequence_angle() - invalid sequence element specified\n", ""},
    {"layer_sequence_xscale", {"#tile", "1"}, "-1", "layer_sequence_xscale() - invalid sequence element specified\n", ""},
    {"layer_sequence_yscale", {"9999", "1"}, "-1", "layer_sequence_yscale() - invalid sequence element specified\n", ""},
    {"layer_sequence_get_x", {"#el"}, "12", "", ""}, // the first row moved it
    {"layer_sequence_get_x", {"#tile"}, "-1", "", ""},
    {"layer_sequence_get_yscale", {"#el"}, "1", "", ""},
    {"layer_sequence_get_angle", {"9999"}, "-1", "", ""},
    {"layer_sequence_get_headpos", {"#el"}, "0", "", ""},
    {"layer_sequence_get_headpos", {"#tile"}, "-1", "", ""},
    {"layer_sequence_get_headdir", {"#el"}, "1", "", ""},
    {"layer_sequence_get_headdir", {"9999"}, "1", "", ""},
    {"layer_sequence_get_speedscale", {"#el"}, "1", "", ""},
    {"layer_sequence_get_speedscale", {"#tile"}, "-1", "", ""},
    {"layer_sequence_get_length", {"#el"}, "40", "", ""},
    {"layer_sequence_get_length", {"9999"}, "-1", "", ""},
    {"layer_sequence_get_sequence", {"#el"}, "object 8", "", ""},
    {"layer_sequence_get_sequence", {"#tile"}, "-1", "", ""},
    {"layer_sequence_get_instance", {"#el"}, "object 9", "", ""},
    {"layer_sequence_get_instance", {"9999"}, "-1", "", ""},
    {"layer_sequence_is_paused", {"#el"}, "0", "", ""},
    {"layer_sequence_is_finished", {"#el"}, "0", "", ""},
    {"layer_sequence_is_finished", {"#tile"}, "-1", "", ""},
    {"layer_sequence_headpos", {"#tile", "3"}, "-1", "", ""},
    {"layer_sequence_headdir", {"9999", "1"}, "-1", "", ""},
    {"layer_sequence_pause", {"#tile"}, "-1", "", ""},
    {"layer_sequence_play", {"9999"}, "-1", "", ""},
    {"layer_sequence_speedscale", {"#tile", "2"}, "-1", "", ""},
    {"layer_sequence_exists", {"'seq'", "#el"}, "1", "", ""},
    {"layer_sequence_exists", {"3", "#el"}, "1", "", ""},
    {"layer_sequence_exists", {"'tiles'", "#el"}, "0", "", ""},
    {"layer_sequence_exists", {"'tiles'", "#tile"}, "0", "", ""},
    {"layer_sequence_exists", {"'nowhere'", "#el"}, "0", "", ""},
    {"layer_sequence_exists", {"'seq'"}, "0", "", "layer_sequence_exists() - wrong number of arguments"},
    {"sequence_instance_exists", {"0"}, "true", "", ""},
    {"sequence_instance_exists", {"1"}, "false", "", ""},
    {"sequence_instance_exists", {"0", "1"}, "false", "", "sequence_instance_exists() - wrong number of arguments"},
    {"layer_sequence_create", {"'nowhere'", "0", "0", "0"}, "-1", "",
     "layer_sequence_create() - could not find specified layer in current room"},
    {"layer_sequence_create", {"'seq'", "0", "0", "7"}, "-1", "", "layer_sequence_create() - couldn't find specified sequence\n"},
    {"layer_sequence_create", {"'seq'", "0", "0", "'seq_none'"}, "-1", "",
     "layer_sequence_create() - couldn't find specified sequence\n"},
    {"layer_sequence_destroy", {}, "-1", "", "layer_sequence_destroy() - wrong number of arguments"},
};

TEST_F(LayerSequenceBuiltins, TheTableOfResultsLogsAndErrors)
{
    // The rows share one room and run in order, so a change made by one is seen by later ones: the
    // first sets x to 12 and a later getter row expects 12. Moving or inserting setter rows can
    // break getter rows.
    for (const Row& row : kRows)
    {
        const Outcome o = Call(row.name, row.args);
        EXPECT_EQ(row.result, o.result) << row.name << " " << (row.args.empty() ? "" : row.args[0]);
        EXPECT_EQ(row.log, o.log) << row.name;
        EXPECT_EQ(row.error, o.error) << row.name;
    }
    // Every built-in of the family refuses one argument too many with its own count message.
    for (int32_t i = 0; i < g_LayerBuiltinCount; ++i)
    {
        const char* name = g_LayerBuiltins[i].name;
        // 15 is the length of "layer_sequence_", so this compares the prefix only.
        if (strncmp(name, "layer_sequence_", 15) != 0 && strcmp(name, "sequence_instance_exists") != 0) continue;
        // A built-in registered with 1 argument gets two zeros. Zeros suffice, because the count
        // message is expected whatever the arguments are.
        const std::vector<std::string> args(size_t(g_LayerBuiltins[i].argCount + 1), "0");
        EXPECT_EQ(std::string(name) + kCount, Call(name, args).error);
    }
    // With no room at all the getters answer their presets and the creator raises.
    g_CurrentRoom = nullptr;
    // The direction getter's preset is 1, where the other getters in the table answer -1 for a
    // missing element.
    EXPECT_EQ("1", Result("layer_sequence_get_headdir", {"#el"}));
    EXPECT_EQ("false", Result("sequence_instance_exists", {"0"}));
    EXPECT_EQ("layer_sequence_create() - could not find specified layer in current room",
              Call("layer_sequence_create", {"'seq'", "0", "0", "0"}).error);
    // Made current again so that TearDown frees the layers under the usual conditions.
    g_CurrentRoom = room;
}

TEST_F(LayerSequenceBuiltins, SettersStoreTheirValueAndFlagTheChange)
{
    struct Case
    {
        const char* set;
        const char* get;
        uint32_t flag;
    } cases[] = {{"layer_sequence_x", "layer_sequence_get_x", 0x4000u},
                 {"layer_sequence_y", "layer_sequence_get_y", 0x4000u},
                 {"layer_sequence_angle", "layer_sequence_get_angle", 0x100u},
                 {"layer_sequence_xscale", "layer_sequence_get_xscale", 0x8000u},
                 {"layer_sequence_yscale", "layer_sequence_get_yscale", 0x8000u}};
    for (const Case& c : cases)
    {
        // Cleared for each case, so bits left by the setter before can't hide a missing one.
        element->m_changedFlags = 0;
        // Setters answer -1 on success too; only the log line tells a failure apart.
        EXPECT_EQ("-1", Result(c.set, {"#el", "2.5"}));
        EXPECT_EQ("2.5", Result(c.get, {"#el"})) << c.get;
        // An exact comparison, so an additional bit fails as well. Position shares one bit for x
        // and y, scale shares another, and the angle has its own.
        EXPECT_EQ(c.flag, element->m_changedFlags) << c.set;
    }
    // The speed scale is stored unchecked.
    Result("layer_sequence_speedscale", {"#el", "-3"});
    // A negative factor comes back as it was given, neither clamped nor made positive.
    EXPECT_EQ("-3", Result("layer_sequence_get_speedscale", {"#el"}));
}

TEST_F(LayerSequenceBuiltins, HeadPositionDirectionPauseAndPlay)
{
    CSequenceInstance* instance = Instance();
    ASSERT_NE(nullptr, instance);
    // The sequence is 40 long, so the head is held within 0 to 40: -5 gives 0, 12.5 stays, 41
    // gives 40. NaN falls to 0.
    const struct
    {
        const char* position;
        float head;
    } heads[] = {{"-5", 0.0f}, {"12.5", 12.5f}, {"41", 40.0f}, {"NaN", 0.0f}};
    for (const auto& h : heads)
    {
        Result("layer_sequence_headpos", {"#el", h.position});
        EXPECT_FLOAT_EQ(h.head, instance->m_headPosition) << h.position;
        // The last position moves with the current one, so a jump leaves no stretch between the
        // two.
        EXPECT_FLOAT_EQ(h.head, instance->m_lastHeadPosition) << h.position;
    }
    // Without its sequence the head is only kept from going below 0.
    instance->m_sequence = 77;
    Result("layer_sequence_headpos", {"#el", "500"});
    EXPECT_FLOAT_EQ(500.0f, instance->m_headPosition);
    // Restored because the play calls below need the sequence's length to rewind.
    instance->m_sequence = walk->m_index;

    // Only the sign counts, and 0 keeps the direction already set, so the order of the rows
    // matters: the first 0 follows -0.5 and stays at -1, the second follows 3 and stays at 1.
    const struct
    {
        const char* direction;
        float expected;
    } directions[] = {{"-0.5", -1.0f}, {"0", -1.0f}, {"3", 1.0f}, {"0", 1.0f}};
    for (const auto& d : directions)
    {
        Result("layer_sequence_headdir", {"#el", d.direction});
        EXPECT_FLOAT_EQ(d.expected, instance->m_headDirection) << d.direction;
    }

    Result("layer_sequence_pause", {"#el"});
    EXPECT_EQ("1", Result("layer_sequence_is_paused", {"#el"}));
    // Playing a running sequence only resumes it.
    instance->m_headPosition = 7.0f;
    Result("layer_sequence_play", {"#el"});
    EXPECT_EQ("0", Result("layer_sequence_is_paused", {"#el"}));
    // The head stays at 7, which separates resuming from the rewind tested next.
    EXPECT_FLOAT_EQ(7.0f, instance->m_headPosition);
    // A finished sequence starts again where its direction begins.
    const struct
    {
        float direction;
        float head;
    } rewinds[] = {{1.0f, 0.0f}, {-1.0f, 39.0f}};
    for (const auto& r : rewinds)
    {
        instance->m_finished = true;
        instance->m_headDirection = r.direction;
        // A head in the middle differs from both starting points, so a rewind that didn't happen
        // is noticed.
        instance->m_headPosition = instance->m_lastHeadPosition = 20.0f;
        Result("layer_sequence_play", {"#el"});
        EXPECT_FLOAT_EQ(r.head, instance->m_headPosition) << r.direction;
        EXPECT_FLOAT_EQ(r.head, instance->m_lastHeadPosition) << r.direction;
        EXPECT_EQ("0", Result("layer_sequence_is_finished", {"#el"}));
    }
}

TEST_F(LayerSequenceBuiltins, DestroyRunsTheDestroyEventOnceAndRemovesAnyElement)
{
    // The event is bound to the sequence, not to the instance already playing it.
    BindDestroyMember(walk);
    s_destroyEvents = 0;
    s_selfDestroyId = ids["el"]; // the member destroys its own element again
    EXPECT_EQ("-1", Result("layer_sequence_destroy", {"#el"}));
    s_selfDestroyId = -1;
    // The nested destroy ran inside the event, yet the event was not raised a second time.
    EXPECT_EQ(1, s_destroyEvents);
    EXPECT_EQ(nullptr, Layer_FindElement(room, ids["el"], nullptr));
    // The room's own count must drop with the element, and the nested destroy must not lower it
    // twice.
    EXPECT_EQ(0, room->m_sequenceElementCount);
    // Any kind of element goes, and a missing one is no error.
    EXPECT_EQ("-1", Result("layer_sequence_destroy", {"#tile"}));
    EXPECT_EQ(nullptr, Layer_FindElement(room, ids["tile"], nullptr));
    EXPECT_EQ("-1", Result("layer_sequence_destroy", {"9999"}));
    // Neither the tile nor the missing id raised the event, so the count is unchanged.
    EXPECT_EQ(1, s_destroyEvents);
}

TEST_F(LayerSequenceBuiltins, CreateTakesANameAnObjectOrAnIndex)
{
    // The same sequence argument is accepted as a name, as an object, or as an index; the object
    // is seq_walk and the other two both mean seq_other.
    for (const char* sequence : {"'seq_other'", "@seq", "1"})
    {
        const std::string id = Result("layer_sequence_create", {"'seq'", "3.75", "-2", sequence});
        auto* made = static_cast<CLayerSequenceElement*>(Layer_FindElement(room, std::stoi(id), nullptr));
        // Stops here before the pointer is used: a failed create answers -1, which finds no
        // element.
        ASSERT_NE(nullptr, made) << sequence;
        EXPECT_EQ(eLE_Sequence, made->m_kind);
        EXPECT_EQ(strcmp(sequence, "@seq") == 0 ? walk->m_index : otherSequence->m_index, made->m_sequence);
        // The fractional part survives, so positions are not rounded to whole pixels.
        EXPECT_FLOAT_EQ(3.75f, made->m_x);
        EXPECT_FLOAT_EQ(-2.0f, made->m_y);
        EXPECT_TRUE(made->m_started) << "the running room starts it";
        EXPECT_NE(nullptr, g_SequenceManager.GetInstance(made->m_instanceId));
    }
    // The same question was answered false in the table, when no element showed sequence 1.
    EXPECT_EQ("true", Result("sequence_instance_exists", {"1"}));
}

TEST_F(LayerSequenceBuiltins, ARoomThatIsNotRunningShowsItsSequencesThroughUnstartedElements)
{
    Room_InitRegistry();
    const int32_t index = Room_Add();
    CRoom* target = Room_ByIndex(index);
    ASSERT_NE(nullptr, target);
    MakeLayer(target, 40, 0, "far");
    // From here the built-ins look up layers and elements in the target room, while the fixture's
    // room stays the running one.
    Result("layer_set_target_room", {std::to_string(index)});
    // Asked before the create, so the true answer below can only come from the new element.
    EXPECT_EQ("false", Result("sequence_instance_exists", {"1"}));
    const std::string id = Result("layer_sequence_create", {"'far'", "0", "0", "1"});
    CLayerElement* made = Layer_FindElement(target, std::stoi(id), nullptr);
    ASSERT_NE(nullptr, made);
    EXPECT_FALSE(made->m_started);
    // An element counts by the sequence it names, even though it has no instance yet.
    EXPECT_EQ("true", Result("sequence_instance_exists", {"1"}));
    EXPECT_EQ("false", Result("sequence_instance_exists", {"0"})) << "the running room's element is not looked at";
    // An unstarted element has no instance: its playback getters answer as for a missing one.
    ids["far"] = made->m_id;
    EXPECT_EQ("-1", Result("layer_sequence_get_headpos", {"#far"}));
    // The position is kept on the element itself, so it can be read without an instance.
    EXPECT_EQ("0", Result("layer_sequence_get_x", {"#far"}));
    Result("layer_reset_target_room", {});
}

// ---- Sprites timed by a sequence ----

class SequenceSprites : public LayerSequenceBuiltins
{
  protected:
    // The base setup runs first, because the sprite element joins its layer and room.
    void SetUp() override
    {
        LayerSequenceBuiltins::SetUp();
        spriteIndex = Sprite_CreateEmpty();
        CSprite* sprite = Sprite_Data(spriteIndex);
        sprite->num_subimages = 4;
        // Length 8 matches the four keys of two frames added below.
        frames = NewSequence("seq_frames", 8.0f);
        // Four keys of two frames each, showing frames 0 to 3.
        CSequenceBaseTrack* track = SequenceTrack_New(TRACK_SPRITE_FRAMES);
        // Key k covers frames 2k to 2k + 2 and shows image k; key 2, for instance, runs from 4 to
        // 6.
        for (int32_t k = 0; k < 4; ++k)
            AddKey<CSpriteFramesTrackKey>(track, float(2 * k), 2.0f)->m_imageIndex = k;
        SequenceTrack_AddToList(&frames->m_tracks, &frames->m_lastTrack, track);
        sprite->sequence = frames;
        spriteElement = static_cast<CLayerSpriteElement*>(Layer_NewElement(eLE_Sprite));
        spriteElement->m_sprite = spriteIndex;
        ids["spr"] = Layer_AddElement(room, seqLayer, spriteElement, true);
    }
    void TearDown() override
    {
        // The sequence belongs to the manager, so the sprite lets go of it before the sprites are
        // freed. The base teardown clears the sequences later.
        Sprite_Data(spriteIndex)->sequence = nullptr;
        Sprite_Free();
        LayerSequenceBuiltins::TearDown();
    }

    int32_t spriteIndex = -1;
    CSequence* frames = nullptr;
    CLayerSpriteElement* spriteElement = nullptr;
};

TEST_F(SequenceSprites, SpriteIndexMovesTheHeadIntoTheFramesKey)
{
    // The frame wraps into the 4 images, then maps to its key's span: 5.5 becomes 1.5, key 1
    // starts at 2, and half of its length of 2 gives head 3. In the same way -1 wraps to 3 and
    // head 6, while NaN counts as 0.
    const struct
    {
        const char* frame;
        float index, head;
    } cases[] = {{"5.5", 1.5f, 3.0f}, {"-1", 3.0f, 6.0f}, {"2", 2.0f, 4.0f}, {"NaN", 0.0f, 0.0f}};
    for (const auto& c : cases)
    {
        EXPECT_EQ("0", Result("layer_sprite_index", {"#spr", c.frame}));
        EXPECT_FLOAT_EQ(c.index, spriteElement->m_imageIndex) << c.frame;
        EXPECT_FLOAT_EQ(c.head, spriteElement->m_headPosition) << c.frame;
    }
    // A sprite not timed by a sequence stores the frame as read.
    Sprite_Data(spriteIndex)->sequence = nullptr;
    // Without a sequence 5.5 is no longer wrapped to 1.5, although the sprite still has 4 images.
    Result("layer_sprite_index", {"#spr", "5.5"});
    EXPECT_FLOAT_EQ(5.5f, spriteElement->m_imageIndex);
}

TEST_F(SequenceSprites, TheLayerAnimationAdvancesTheHeadByTheLoopMode)
{
    spriteElement->m_imageSpeed = 3.0f; // three sequence frames a game frame
    // The state expected after one animation step. A negative index means the image is not
    // compared.
    struct Step
    {
        float head, direction, index;
    };
    // From head 6 the next step reaches 9, past the length of 8. Mode 1 wraps to 9 - 8 = 1. Mode 2
    // reflects to 8 - 1 = 7 and turns back; later 1 - 3 = -2 reflects to 2 and turns forwards
    // again. Mode 0 stops at 8.
    const struct
    {
        int32_t loopmode;
        std::vector<Step> steps;
    } modes[] = {
        {1, {{3.0f, 1.0f, 1.0f}, {6.0f, 1.0f, 3.0f}, {1.0f, 1.0f, 0.0f}}},
        {2, {{3.0f, 1.0f, 1.0f}, {6.0f, 1.0f, 3.0f}, {7.0f, -1.0f, 3.0f}, {4.0f, -1.0f, 2.0f}, {1.0f, -1.0f, 0.0f},
             {2.0f, 1.0f, 1.0f}}},
        {0, {{3.0f, 1.0f, 1.0f}, {6.0f, 1.0f, 3.0f}, {8.0f, 1.0f, -9.0f}}},
    };
    for (const auto& mode : modes)
    {
        frames->m_loopmode = mode.loopmode;
        // The element is shared by the modes, so head and direction go back to the start before
        // each one.
        spriteElement->m_headPosition = 0.0f;
        spriteElement->m_headDirection = 1.0f;
        for (const Step& s : mode.steps)
        {
            Room_AnimateLayers();
            EXPECT_FLOAT_EQ(s.head, spriteElement->m_headPosition) << "loop mode " << mode.loopmode;
            EXPECT_FLOAT_EQ(s.direction, spriteElement->m_headDirection) << "loop mode " << mode.loopmode;
            // A head clamped to the end names no key's frame of its own.
            if (s.index >= 0.0f)
            {
                // Compared as whole numbers, because a head inside a key can give a fractional
                // image index: head 3 lies halfway through key 1.
                EXPECT_EQ(int32_t(s.index), int32_t(spriteElement->m_imageIndex))
                    << "loop mode " << mode.loopmode << " head " << s.head;
            }
        }
    }
    // A message key the head crosses is queued as a sprite event of the element.
    Sequence_ClearSpriteEvents();
    frames->m_loopmode = 1;
    auto* key = TrackKey_New(KEY_MESSAGE_EVENT);
    key->m_channel = 0;
    auto* channels = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
    channels->Insert(0, key);
    // Message keys live in the sequence's own store, not on a track, so AddKey doesn't fit here.
    // The key starts at frame 1, and the step from 0 to 3 crosses it once.
    ASSERT_TRUE(frames->m_messageEventKeyframes->AddKeyframe(false, false, channels, 1.0f, 1.0f));
    spriteElement->m_headPosition = 0.0f;
    Room_AnimateLayers();
    EXPECT_EQ(1, Sequence_PendingSpriteCount());
    // The queue is global, so it is emptied before the element its event refers to is freed.
    Sequence_ClearSpriteEvents();
}
} // namespace
