// The registered built-in variables: the table's order, instance, global and physics variables
// on real instances and rooms, and a sweep of every variable under the sanitizers.
#include "Files/Code/Code_BuiltinVariables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_ErrorConsole.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Option/Option_Main.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Physics/Physics_Kit.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Values.h"

#include "Files/IO/IO_Main.h"
#include "Files/Object/Instance_Physics.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Collision_Main.h"

namespace
{
using kit::OfKind;
using kit::Real;
using kit::Str;
using kit::Drop;

// Runs f and returns the text of the ZVLCXException it throws, or the marker "<no error>" when f
// returns normally. Tests compare the result with a full message, or with the marker when it is
// enough that some error was raised. Other exception types are not caught here.
template <typename F> std::string ErrorOf(F f)
{
    try
    {
        f();
    }
    catch (const ZVLCXException& e)
    {
        return e.Text();
    }
    return "<no error>";
}

// Looks the name up in the live table on each call, so a test names a variable by its text and
// does not depend on its position. An unknown name is recorded as a failure that shows the name.
int32_t Id(const char* name)
{
    const int32_t id = FindBuiltinVariable(name);
    EXPECT_GE(id, 0) << name;
    return id;
}

// Gives each test a freshly built variable table and name registry, no current room and empty
// deferred lists, and undoes this afterwards. The helpers come in two families: Get and Set go
// through the variable access core with a self, while GetG and SetG call the table's function
// pointers with a null self.
class Builtins : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Tests share process-wide state, so each one starts from a known point. The room is null
        // by default, and a test that needs one points g_CurrentRoom at its own.
        BuiltinVariables_Init();
        VarNames_Reset(0, 16);
        g_CurrentRoom = nullptr;
        Run_ClearDeferred();
    }
    // Runs after the test body's locals are gone, so the globals that may point at a local room or
    // argument array are nulled here as well. Instances are deleted before the collector runs at
    // the end.
    void TearDown() override
    {
        g_CurrentRoom = nullptr;
        Run_ClearDeferred();
        for (CInstance* inst : m_instances)
        {
            // Cleared so that the instance's destructor finds no physics object. The physics
            // fixture has already released its body by the time this runs.
            inst->i_physicsobject = nullptr;
            delete inst;
        }
        g_CurrentArgs = nullptr;
        g_CurrentArgCount = 0;
        VarNames_FreeAll();
        BuiltinVariables_Free();
        // The error values, structs and arrays made here belong to the collector.
        GC_CollectAll();
        GC_DeleteFreeObjects();
    }
    // Makes an instance that the fixture owns and deletes in TearDown, so a test must not delete
    // it. Ids follow the order of creation: the first is 100001, the second 100002.
    CInstance* NewInstance()
    {
        CInstance* inst = new CInstance();
        inst->m_id = 100001 + int32_t(m_instances.size());
        m_instances.push_back(inst);
        return inst;
    }
    // Reads through the access core, as compiled code on self does.
    RValue Get(ZVObjectBase* self, const char* name, int32_t index = ARRAY_INDEX_WHOLE)
    {
        // Starting from VALUE_UNSET lets a test see that a getter wrote nothing, as the
        // phy_collision_x check without contacts does.
        RValue out = OfKind(VALUE_UNSET);
        Variable_GetValue(self, Id(name), index, &out, false, false);
        return out;
    }
    double GetReal(ZVObjectBase* self, const char* name, int32_t index = ARRAY_INDEX_WHOLE)
    {
        // A result of another kind is recorded as a failure under the variable's name, and the
        // test carries on with the remaining checks.
        RValue v = Get(self, name, index);
        EXPECT_EQ(v.kind, VALUE_REAL) << name;
        return v.val;
    }
    // Takes over the caller's value: its reference is dropped once the write is done, so a
    // temporary can be passed straight in. A setter that keeps a string must therefore have taken
    // a reference of its own.
    bool Set(ZVObjectBase* self, const char* name, RValue value, int32_t index = ARRAY_INDEX_WHOLE)
    {
        const bool ok = Variable_SetValue(self, Id(name), index, &value);
        Drop(&value);
        return ok;
    }
    bool Set(ZVObjectBase* self, const char* name, double value, int32_t index = ARRAY_INDEX_WHOLE)
    {
        return Set(self, name, Real(value), index);
    }
    // Global built-ins: called as the interpreter calls them, with no self.
    RValue GetG(const char* name, int32_t index = ARRAY_INDEX_WHOLE)
    {
        RValue out = OfKind(VALUE_UNSET);
        const int32_t id = Id(name);
        // Goes straight to the table entry and not through Variable_GetValue, so the getter has to
        // cope with a null self.
        g_BuiltinVariables[id].getter(nullptr, index, &out);
        return out;
    }
    double GetGReal(const char* name, int32_t index = ARRAY_INDEX_WHOLE)
    {
        RValue v = GetG(name, index);
        EXPECT_EQ(v.kind, VALUE_REAL) << name;
        return v.val;
    }
    std::string GetGText(const char* name)
    {
        RValue v = GetG(name);
        EXPECT_EQ(v.kind, VALUE_STRING) << name;
        // The text is copied before Drop gives up the reference, since the string may be freed at
        // that point. A result that is not a string yields an empty text next to the recorded
        // failure.
        std::string text = v.kind == VALUE_STRING ? v.pRefString->Get() : "";
        Drop(&v);
        return text;
    }
    bool SetG(const char* name, RValue value, int32_t index = ARRAY_INDEX_WHOLE)
    {
        const int32_t id = Id(name);
        // Calls the setter pointer without looking at canSet, so the name must belong to a
        // writable variable. As in Set, the value's reference is dropped after the write.
        const bool ok = g_BuiltinVariables[id].setter(nullptr, index, &value);
        Drop(&value);
        return ok;
    }
    bool SetG(const char* name, double value, int32_t index = ARRAY_INDEX_WHOLE)
    {
        return SetG(name, Real(value), index);
    }
    // Owns the instances made by NewInstance; its size also supplies the next id.
    std::vector<CInstance*> m_instances;
};

// Name and setter flag of every registered variable, in registration order.
struct Row
{
    const char* name;
    // Stands for two things in the table that must agree: the canSet flag and the presence of a
    // setter function.
    bool canSet;
};
// A row's position is the id the variable must have, from "x" at 0 to "sequence_instance" at 88. A
// row inserted in the middle shifts the expected id of each row after it, the global ones
// included. The physics test without a body also walks this list to find the phy_ names.
const Row kInstanceRows[] = {
    {"x", true}, {"y", true}, {"xprevious", true}, {"yprevious", true}, {"xstart", true}, {"ystart", true},
    {"hspeed", true}, {"vspeed", true}, {"direction", true}, {"speed", true}, {"friction", true},
    {"gravity", true}, {"gravity_direction", true}, {"in_collision_tree", false}, {"object_index", false},
    {"id", false}, {"alarm", true}, {"solid", true}, {"visible", true}, {"persistent", true}, {"depth", true},
    {"bbox_left", false}, {"bbox_right", false}, {"bbox_top", false}, {"bbox_bottom", false},
    {"sprite_index", true}, {"image_index", true}, {"image_single", true}, {"image_number", false},
    {"sprite_width", false}, {"sprite_height", false}, {"sprite_xoffset", false}, {"sprite_yoffset", false},
    {"image_xscale", true}, {"image_yscale", true}, {"image_angle", true}, {"image_alpha", true},
    {"image_blend", true}, {"image_speed", true}, {"mask_index", true}, {"path_index", false},
    {"path_position", true}, {"path_positionprevious", true}, {"path_speed", true}, {"path_scale", true},
    {"path_orientation", true}, {"path_endaction", true}, {"timeline_index", true}, {"timeline_position", true},
    {"timeline_speed", true}, {"timeline_running", true}, {"timeline_loop", true}, {"async_load", false},
    {"event_data", false}, {"iap_data", false}, {"phy_rotation", true}, {"phy_position_x", true},
    {"phy_position_y", true}, {"phy_angular_velocity", true}, {"phy_linear_velocity_x", true},
    {"phy_linear_velocity_y", true}, {"phy_speed_x", true}, {"phy_speed_y", true}, {"phy_angular_damping", true},
    {"phy_linear_damping", true}, {"phy_bullet", true}, {"phy_fixed_rotation", true}, {"phy_active", true},
    {"phy_mass", false}, {"phy_inertia", false}, {"phy_com_x", false}, {"phy_com_y", false}, {"phy_speed", false},
    {"phy_dynamic", false}, {"phy_kinematic", false}, {"phy_sleeping", false}, {"phy_position_xprevious", false},
    {"phy_position_yprevious", false}, {"phy_collision_points", false}, {"phy_collision_x", false},
    {"phy_collision_y", false}, {"phy_col_normal_x", false}, {"phy_col_normal_y", false}, {"display_aa", false},
    {"delta_time", false}, {"webgl_enabled", false}, {"layer", true}, {"in_sequence", false},
    {"sequence_instance", false}};
// Continues the numbering right after the instance rows: "argument_relative" is 89, "argument" is
// 90 and "argument0" is 91. Both spellings of the background colour names have rows and ids of
// their own.
const Row kGlobalRows[] = {
    {"argument_relative", false}, {"argument", true}, {"argument0", true}, {"argument1", true},
    {"argument2", true}, {"argument3", true}, {"argument4", true}, {"argument5", true}, {"argument6", true},
    {"argument7", true}, {"argument8", true}, {"argument9", true}, {"argument10", true}, {"argument11", true},
    {"argument12", true}, {"argument13", true}, {"argument14", true}, {"argument15", true},
    {"argument_count", false}, {"debug_mode", false}, {"pointer_invalid", false}, {"pointer_null", false},
    {"undefined", false}, {"NaN", false}, {"infinity", false}, {"room", true}, {"room_first", false},
    {"room_last", false}, {"transition_kind", true}, {"transition_steps", true}, {"score", true}, {"lives", true},
    {"health", true}, {"game_id", false}, {"game_display_name", false}, {"game_project_name", false},
    {"game_save_id", false}, {"working_directory", false}, {"temp_directory", false},
    {"program_directory", false}, {"instance_count", false}, {"instance_id", false}, {"room_width", true},
    {"room_height", true}, {"room_caption", true}, {"room_speed", true}, {"room_persistent", true},
    {"background_color", true}, {"background_showcolor", true}, {"background_colour", true},
    {"background_showcolour", true}, {"background_visible", true}, {"background_foreground", true},
    {"background_index", true}, {"background_x", true}, {"background_y", true}, {"background_width", false},
    {"background_height", false}, {"background_htiled", true}, {"background_vtiled", true},
    {"background_xscale", true}, {"background_yscale", true}, {"background_hspeed", true},
    {"background_vspeed", true}, {"background_blend", true}, {"background_alpha", true}, {"view_enabled", true},
    {"view_current", false}, {"view_visible", true}, {"view_xview", true}, {"view_yview", true},
    {"view_wview", true}, {"view_hview", true}, {"view_xport", true}, {"view_yport", true}, {"view_wport", true},
    {"view_hport", true}, {"view_angle", true}, {"view_hborder", true}, {"view_vborder", true},
    {"view_hspeed", true}, {"view_vspeed", true}, {"view_object", true}, {"view_surface_id", true},
    {"view_camera", true}, {"mouse_x", false}, {"mouse_y", false}, {"mouse_button", true},
    {"mouse_lastbutton", true}, {"keyboard_key", true}, {"keyboard_lastkey", true}, {"keyboard_lastchar", true},
    {"keyboard_string", true}, {"cursor_sprite", true}, {"show_score", true}, {"show_lives", true},
    {"show_health", true}, {"caption_score", true}, {"caption_lives", true}, {"caption_health", true},
    {"fps", false}, {"fps_real", false}, {"current_time", false}, {"current_year", false},
    {"current_month", false}, {"current_day", false}, {"current_weekday", false}, {"current_hour", false},
    {"current_minute", false}, {"current_second", false}, {"event_type", false}, {"event_number", false},
    {"event_object", false}, {"event_action", false}, {"error_occurred", true}, {"error_last", true},
    {"application_surface", false}, {"font_texture_page_size", true},
    {"os_type", false}, {"os_device", false}, {"os_version", false}, {"os_browser", false},
    {"browser_width", false}, {"browser_height", false}};

// Joins the two lists and compares them with the table row by row, so a missing, renamed or moved
// variable shows up at the first id where the two differ.
TEST_F(Builtins, TheTableHoldsEveryNameInOrderWithOneIdInEveryScope)
{
    ASSERT_EQ(g_InstanceBuiltinCount, 89);
    std::vector<Row> rows(std::begin(kInstanceRows), std::end(kInstanceRows));
    rows.insert(rows.end(), std::begin(kGlobalRows), std::end(kGlobalRows));
    // The table may go on past the listed names, hence "at least". This is an ASSERT because the
    // loop below indexes the table by row number and must not run past its end.
    ASSERT_GE(g_BuiltinVariableCount, int32_t(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const BuiltinVariable& v = g_BuiltinVariables[i];
        EXPECT_STREQ(v.name, rows[i].name) << "id " << i;
        EXPECT_EQ(v.canSet != 0, rows[i].canSet) << rows[i].name;
        // Checked apart from canSet, since SetG and the sweep rely on the pointer and not on the
        // flag.
        EXPECT_EQ(v.setter != nullptr, rows[i].canSet) << rows[i].name;
        EXPECT_NE(v.getter, nullptr) << rows[i].name;
        // Built-in marker, self, other, global and an object index all give the table index.
        for (int32_t scope : {-6, -1, -2, -5, 0})
            EXPECT_EQ(VarNames_IndexOf(rows[i].name, scope), int32_t(i)) << rows[i].name << " scope " << scope;
    }
    // Pins both ends of the instance block and the first global id, whatever the lists above say.
    EXPECT_EQ(FindBuiltinVariable("x"), 0);
    EXPECT_EQ(FindBuiltinVariable("sequence_instance"), 88);
    EXPECT_EQ(FindBuiltinVariable("argument_relative"), 89);
}

// Checks that a move marks the box out of date and queues the instance, and that hspeed and vspeed
// stay in step with speed and direction whichever pair is written.
TEST_F(Builtins, PositionAndMotionKeepTheirCoupling)
{
    CInstance* inst = NewInstance();
    CObject queried;
    queried.m_flags |= OF_QUERIED; // a query named it: moves queue a tree refresh
    inst->m_pObject = &queried;
    // Cleared by hand so that finding the flag set after the next write proves that the x setter
    // set it.
    inst->m_instFlags &= ~IF_BBOXDIRTY;
    EXPECT_TRUE(Set(inst, "x", 12.5));
    EXPECT_EQ(inst->i_x, 12.5f);
    EXPECT_NE(inst->m_instFlags & IF_BBOXDIRTY, 0u);
    EXPECT_TRUE(Collision_IsQueued(inst, false));
    // Takes the instance off the queue again, so that the check after the next write sees the
    // effect of that write alone.
    Collision_RemoveInstance(inst);
    EXPECT_TRUE(Set(inst, "y", -3));
    EXPECT_EQ(inst->i_y, -3.0f);
    EXPECT_EQ(inst->i_x, 12.5f);
    EXPECT_TRUE(Collision_IsQueued(inst, false));
    Collision_RemoveInstance(inst);
    Set(inst, "y", -3); // unchanged: nothing queued
    EXPECT_FALSE(Collision_IsQueued(inst, false));

    struct Case
    {
        double h, v;
        double speed, direction;
    };
    // Direction runs counterclockwise in degrees while y grows downwards, so moving down is 270
    // and moving up is 90. For (3, 4) the speed is 5, atan2 gives about 53.13 degrees, and the
    // direction is 360 - 53.13 = 306.87. The last row expects a stopped instance to read direction
    // 0, although the row before it gave 180.
    const Case cases[] = {{3, 4, 5, 360.0 - std::atan2(4.0, 3.0) * 180.0 / double(3.1415927f)},
                          {0, -2, 2, 90},
                          {0, 2, 2, 270},
                          {-1, 0, 1, 180},
                          {0, 0, 0, 0}};
    for (const Case& c : cases)
    {
        // Both parts go to zero first, so the result of one row does not depend on the speeds the
        // previous row left behind.
        Set(inst, "hspeed", 0.0);
        Set(inst, "vspeed", 0.0);
        Set(inst, "hspeed", c.h);
        Set(inst, "vspeed", c.v);
        // Speed is compared exactly after rounding to float, while direction gets a small
        // tolerance because it comes out of an arc tangent.
        EXPECT_EQ(GetReal(inst, "speed"), double(float(c.speed))) << c.h << "," << c.v;
        EXPECT_NEAR(GetReal(inst, "direction"), c.direction, 1e-4) << c.h << "," << c.v;
    }
    // And back: speed and direction give hspeed and vspeed, snapped near integers.
    Set(inst, "speed", 5.0);
    // 90 + 720 = 810 degrees has to wrap to 90. That is straight up, so speed 5 becomes hspeed 0
    // and vspeed -5.
    Set(inst, "direction", 90.0 + 360.0 * 2);
    EXPECT_EQ(GetReal(inst, "direction"), 90.0);
    EXPECT_EQ(GetReal(inst, "hspeed"), 0.0);
    EXPECT_EQ(GetReal(inst, "vspeed"), -5.0);
    // Negative angles wrap as well: -90 becomes 270, straight down, and vspeed turns to 5 at the
    // same speed.
    Set(inst, "direction", -90.0);
    EXPECT_EQ(GetReal(inst, "direction"), 270.0);
    EXPECT_EQ(GetReal(inst, "vspeed"), 5.0);
    // The object is a local of this test, but the instance lives until TearDown, so the pointer
    // must not stay behind.
    inst->m_pObject = nullptr;
}

TEST_F(Builtins, AlarmsFlagsDepthAndImageRules)
{
    CInstance* inst = NewInstance();
    // Indices outside 0..11 use alarm 0; values truncate toward zero and saturate.
    struct AlarmCase
    {
        int32_t index;
        double value;
        int32_t stored;
    };
    // The index 12 and -1 rows both land in alarm 0. 2.9 becoming 2 and -2.9 becoming -2 show
    // truncation rather than rounding or flooring. 4294967296 is 2 to the power 32: keeping just
    // the low 32 bits would give 0, so this row tells saturation from wrapping. NaN is stored as
    // 0.
    const AlarmCase alarms[] = {{12, 2.9, 2},          {-1, -2.9, -2},      {3, 7.0, 7},
                                {0, NAN, 0},           {0, INFINITY, INT32_MAX}, {0, -1e300, INT32_MIN},
                                {0, 4294967296.0, INT32_MAX}};
    for (const AlarmCase& a : alarms)
    {
        Set(inst, "alarm", a.value, a.index);
        // Repeats the fallback rule so that the stored slot can be checked directly: index 3 gives
        // slot 3, index 12 gives slot 0. The read through the same index afterwards shows that the
        // getter falls back in the same way.
        const int32_t slot = a.index >= 0 && a.index < 12 ? a.index : 0;
        EXPECT_EQ(inst->i_timer[slot], a.stored) << a.index << " " << a.value;
        EXPECT_EQ(GetReal(inst, "alarm", a.index), double(a.stored));
    }

    CObject plain; // no collision events, never queried: only solid instances are kept
    inst->m_pObject = &plain;
    Set(inst, "solid", -1.0); // non-zero after rounding: set
    EXPECT_NE(inst->m_instFlags & IF_SOLID, 0u);
    EXPECT_TRUE(Collision_IsQueued(inst, false));
    // 0.4 rounds to 0 and so clears the flag. With it goes the one reason this object gives for
    // being kept in the collision tree.
    Set(inst, "solid", 0.4);
    EXPECT_EQ(inst->m_instFlags & IF_SOLID, 0u);
    EXPECT_FALSE(Collision_IsQueued(inst, false)); // left the tree's lists
    inst->m_pObject = nullptr;
    Set(inst, "timeline_loop", 1.0);
    EXPECT_NE(inst->m_instFlags & IF_TLLOOP, 0u);
    // The rule differs from the one for solid, where -1 counts as set because it is not zero.
    Set(inst, "timeline_loop", -1.0); // only a rounded value above 0.5 sets it
    EXPECT_EQ(inst->m_instFlags & IF_TLLOOP, 0u);

    // Depth: listed once however often it changes; the same depth lists nothing.
    Set(inst, "depth", 0.0);
    // A new instance already has depth 0, so writing 0 is no change.
    EXPECT_EQ(Run_DeferredCount(1), 0);
    Set(inst, "depth", 10.0);
    Set(inst, "depth", -20.0);
    EXPECT_EQ(Run_DeferredCount(1), 1);
    // The new depth is stored at once; the entry in the deferred list does not delay what a read
    // of the field sees.
    EXPECT_EQ(inst->i_depth, -20.0f);

    // image_single packs two fields into one variable. Writing -1 sets the animation speed to 1
    // and leaves the frame at 2; writing 3 selects frame 3 and sets the speed to 0. Reading gives
    // -1 in the first state and the frame number in the second.
    inst->i_imageindex = 2;
    Set(inst, "image_single", -1.0);
    EXPECT_EQ(inst->i_imagespeed, 1.0f);
    EXPECT_EQ(inst->i_imageindex, 2.0f);
    EXPECT_EQ(GetReal(inst, "image_single"), -1.0);
    Set(inst, "image_single", 3.0);
    EXPECT_EQ(inst->i_imageindex, 3.0f);
    EXPECT_EQ(inst->i_imagespeed, 0.0f);
    EXPECT_EQ(GetReal(inst, "image_single"), 3.0);

    // A new instance must start with this flag, or the checks below would prove nothing. It goes
    // away while alpha is 0.5, comes back at 1, and goes away again once a blend colour is set.
    ASSERT_NE(inst->m_instFlags & IF_SIMPLEDRAW, 0u);
    Set(inst, "image_alpha", 0.5);
    EXPECT_EQ(inst->m_instFlags & IF_SIMPLEDRAW, 0u);
    Set(inst, "image_alpha", 1.0);
    EXPECT_NE(inst->m_instFlags & IF_SIMPLEDRAW, 0u);
    Set(inst, "image_blend", double(0xFF0000));
    EXPECT_EQ(inst->m_instFlags & IF_SIMPLEDRAW, 0u);
    EXPECT_EQ(GetReal(inst, "image_blend"), double(0xFF0000));
}

TEST_F(Builtins, PathTimelineBoxAndReadOnlyVariables)
{
    CInstance* inst = NewInstance();
    // The reads that follow are meant to run without a path record, so the test stops here if a
    // new instance already has one.
    ASSERT_EQ(inst->i_pathinfo, nullptr);
    EXPECT_EQ(GetReal(inst, "path_index"), -1.0);
    EXPECT_EQ(GetReal(inst, "path_position"), 0.0);
    EXPECT_EQ(GetReal(inst, "timeline_index"), -1.0);
    EXPECT_EQ(GetReal(inst, "timeline_speed"), -1.0);
    EXPECT_EQ(GetReal(inst, "timeline_position"), -1.0);
    EXPECT_EQ(inst->i_pathinfo, nullptr); // reads make no record
    // The first write creates the record, and its defaults differ from what is read without one:
    // timeline_speed was -1 before and is 1 now, while path_index stays -1.
    Set(inst, "timeline_index", 2.0);
    ASSERT_NE(inst->i_pathinfo, nullptr);
    EXPECT_EQ(GetReal(inst, "timeline_speed"), 1.0);
    EXPECT_EQ(GetReal(inst, "path_index"), -1.0);
    Set(inst, "path_position", 1.5); // clamped
    EXPECT_EQ(GetReal(inst, "path_position"), 1.0);

    // The box: recomputed first when out of date; right and bottom lose 0.00001 unless flag 27.
    // Without a sprite the box is the position.
    inst->i_x = 32.0f;
    inst->i_y = 32.0f;
    // The position was written straight into the fields, which bypasses the setters, so the box
    // has to be marked out of date by hand.
    inst->m_instFlags |= IF_BBOXDIRTY;
    g_GameOptions.collisionCompatibility = false;
    // Floats just below 32 lie about 0.0000019 apart, so subtracting 0.00001 survives rounding and
    // the result really differs from 32, at about 31.99999.
    EXPECT_EQ(GetReal(inst, "bbox_right"), double(32.0f - 0.00001f));
    EXPECT_EQ(inst->m_instFlags & IF_BBOXDIRTY, 0u); // up to date now
    EXPECT_EQ(GetReal(inst, "bbox_left"), 32.0);
    g_GameOptions.collisionCompatibility = true;
    EXPECT_EQ(GetReal(inst, "bbox_right"), 32.0);
    EXPECT_EQ(GetReal(inst, "bbox_bottom"), 32.0);
    g_GameOptions.collisionCompatibility = false;
    Set(inst, "x", 100.0); // moving marks the box out of date again
    EXPECT_NE(inst->m_instFlags & IF_BBOXDIRTY, 0u);
    // The setter did no more than mark the box; this read recomputes it, and the left edge comes
    // back without the small deduction that the right edge gets.
    EXPECT_EQ(GetReal(inst, "bbox_left"), 100.0);

    for (const char* name : {"bbox_left", "async_load", "in_sequence", "sequence_instance", "id"})
    {
        // The expected message carries the variable's name and ends with a line break, which is
        // part of the text.
        EXPECT_EQ(ErrorOf([&] { Set(inst, name, 1.0); }), std::string("unable to set built in variable ") + name + "\n");
    }
    // The refused write above left the value as it was.
    EXPECT_EQ(GetReal(inst, "async_load"), -1.0);
    EXPECT_EQ(GetReal(inst, "layer"), -1.0);
    EXPECT_EQ(Get(inst, "sequence_instance").kind, VALUE_UNDEFINED);

    // A struct's field x is its own cell, never the instance's getter.
    ZVObjectBase* s = AllocObjectBase(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue out = OfKind(VALUE_UNSET);
    // A field that was never written makes the read return false instead of falling back to the
    // built-in of the same name.
    EXPECT_FALSE(Variable_GetValue(s, Id("x"), ARRAY_INDEX_WHOLE, &out, false, false));
    EXPECT_TRUE(Set(s, "x", 7.0));
    EXPECT_EQ(GetReal(s, "x"), 7.0);
    // The write to the struct did not reach the instance, which keeps the 100 set earlier.
    EXPECT_EQ(GetReal(inst, "x"), 100.0);
    EXPECT_TRUE(Set(s, "bbox_left", 1.0)); // no built-in on a struct: no error
}

// Contrasts the two ways to reach an argument: a numbered name that was not supplied reads as
// undefined, while the indexed form raises an error for the same position.
TEST_F(Builtins, ArgumentsOfATwoArgumentScript)
{
    RValue args[2] = {OfKind(VALUE_UNSET), Real(20)};
    RefDynamicArrayOfRValue* array = Array_New();
    // The first argument is turned into an array whose element 1 is 11, so that an index on
    // argument0 can be seen to select within the value and not among the arguments.
    args[0].kind = VALUE_ARRAY;
    args[0].flags = 0;
    args[0].pArray = array;
    RValue e1 = Real(11);
    Value_SetElement(&args[0], &e1, nullptr, 1);
    // These globals point at a local array, so they are cleared at the end of the test, before the
    // array goes away.
    g_CurrentArgs = args;
    g_CurrentArgCount = 2;

    EXPECT_EQ(GetG("argument3").kind, VALUE_UNDEFINED);
    EXPECT_EQ(ErrorOf([&] { GetG("argument", 3); }),
              "illegal access of argument, argument is not provided to script");
    EXPECT_EQ(ErrorOf([&] { GetG("argument", -1); }),
              "illegal access of argument, argument is not provided to script");
    EXPECT_EQ(GetGReal("argument", 1), 20.0);
    // The index means different things here: argument with index 1 is the second argument, 20,
    // while argument0 with index 1 is element 1 of the array, 11.
    EXPECT_EQ(GetGReal("argument0", 1), 11.0);
    EXPECT_EQ(GetGReal("argument_count"), 2.0);

    // Writes beyond the two given arguments change nothing (and never touch memory past them).
    EXPECT_TRUE(SetG("argument3", 5.0));
    // Index 2 is the first one past the supplied arguments, and 15 is the last one that has a
    // numbered name.
    EXPECT_TRUE(SetG("argument", 5.0, 2));
    EXPECT_TRUE(SetG("argument", 5.0, 15));
    EXPECT_EQ(GetG("argument3").kind, VALUE_UNDEFINED);
    EXPECT_TRUE(SetG("argument1", 21.0));
    EXPECT_EQ(args[1].val, 21.0);
    // 99 lies outside the sixteen numbered arguments, unlike 2 and 15 above, so this write is not
    // ignored: it replaces the array in argument 0 with 22.
    EXPECT_TRUE(SetG("argument", 22.0, 99)); // other indices use argument 0
    EXPECT_EQ(args[0].kind, VALUE_REAL);
    EXPECT_EQ(args[0].val, 22.0);
    g_CurrentArgs = nullptr;
    g_CurrentArgCount = 0;
}

TEST_F(Builtins, GlobalsWithAndWithoutARoom)
{
    // Without a room: -1, the stated 0 or empty, and writes do nothing.
    for (const char* name : {"room_width", "room_height", "room_persistent", "background_color",
                             "background_showcolor", "background_x", "background_visible", "view_enabled",
                             "view_current", "view_xview", "view_wport", "instance_count"})
        EXPECT_EQ(GetGReal(name), -1.0) << name;
    // These differ from the -1 group above, so a change to one shared default for a missing room
    // would fail here.
    EXPECT_EQ(GetGReal("background_width"), 0.0);
    EXPECT_EQ(GetGReal("view_camera"), 0.0);
    EXPECT_EQ(GetGText("room_caption"), "");
    EXPECT_EQ(GetGReal("instance_id", 0), -4.0);
    // Writing without a room still reports success, so a caller cannot tell from the result that
    // nothing was stored.
    EXPECT_TRUE(SetG("room_width", 100.0));
    EXPECT_TRUE(SetG("background_x", 3.0, 2));
    EXPECT_TRUE(SetG("room_caption", Str("none")));

    CRoom room;
    room.m_width = 300;
    g_CurrentRoom = &room;
    EXPECT_EQ(GetGReal("room_width"), 300.0);
    SetG("background_x", 7.5, 9); // slot 0
    // Index 9 and the read at -1 both resolve to the first background, so reads and writes share
    // one fallback.
    EXPECT_EQ(room.m_backgrounds[0]->x, 7.5f);
    EXPECT_EQ(GetGReal("background_x", -1), 7.5);
    SetG("view_xview", 4.0, 3);
    EXPECT_EQ(GetGReal("view_xview", 3), 4.0);
    SetG("room_caption", Str("Level 1"));
    EXPECT_EQ(GetGText("room_caption"), "Level 1");
    SetG("room_caption", Real(3)); // another kind clears it
    EXPECT_EQ(GetGText("room_caption"), "");

    CInstance* a = NewInstance();
    CInstance* b = NewInstance();
    // Builds the room's active list by hand, a followed by b. The list and the count are separate
    // fields and are kept in agreement: index 1 finds b, and index 2, equal to the count, finds
    // nothing and gives -4.
    room.m_pFirstActive = a;
    a->m_pNextActive = b;
    room.m_activeCount = 2;
    EXPECT_EQ(GetGReal("instance_count"), 2.0);
    EXPECT_EQ(GetGReal("instance_id", 1), double(b->m_id));
    EXPECT_EQ(GetGReal("instance_id", int32_t(GetGReal("instance_count"))), -4.0);
    // Unhooks the instances so that the room goes out of scope without pointers to objects that
    // the fixture owns.
    a->m_pNextActive = nullptr;
    room.m_pFirstActive = nullptr;
    room.m_activeCount = 0;

    // room_speed: below 1 after rounding fails; 0.6 rounds to 1.
    const bool savedMode = g_IsDataVersion2;
    // In this mode the speed is stored in the room as a whole number. 0.4 rounds to 0 and is
    // refused, and the room keeps its 30.
    g_IsDataVersion2 = false;
    room.m_speed = 30;
    EXPECT_EQ(ErrorOf([&] { SetG("room_speed", 0.4); }), "Trying to set the room speed to a value <= 0.");
    EXPECT_EQ(room.m_speed, 30);
    EXPECT_TRUE(SetG("room_speed", 0.6));
    EXPECT_EQ(room.m_speed, 1);
    // In the other mode the speed goes to the frame timing and keeps its fraction: the same 0.6
    // that became 1 above reads back as 0.6. The frame timing is shared by the whole process, so
    // its old speed is saved and put back.
    g_IsDataVersion2 = true;
    const double savedSpeed = FrameTiming_GetSpeed();
    EXPECT_TRUE(SetG("room_speed", 0.6));
    EXPECT_EQ(GetGReal("room_speed"), 0.6);
    FrameTiming_SetSpeed(savedSpeed);
    g_IsDataVersion2 = savedMode;
    g_CurrentRoom = nullptr;
}

TEST_F(Builtins, GameStateConstantsAndText)
{
    // The console is a local object, so the global pointer is restored right after the one write
    // whose message is wanted.
    kit::CaptureConsole log;
    tagIConsole* saved = g_ReleaseConsole;
    g_ReleaseConsole = &log;
    g_GameState.transitionKind = 0;
    SetG("transition_kind", 3.0);
    g_ReleaseConsole = saved;
    EXPECT_EQ(GetGReal("transition_kind"), 0.0);
    EXPECT_NE(log.text.find("BUG: Room transitions don't function well - setting to 0"), std::string::npos);

    RValue nan = GetG("NaN");
    EXPECT_TRUE(std::isnan(nan.val));
    // A NaN compares unequal to itself, so this holds for no other number.
    EXPECT_NE(nan.val, nan.val);
    EXPECT_EQ(GetG("pointer_null").kind, VALUE_PTR);
    EXPECT_EQ(GetG("pointer_null").ptr, nullptr);
    // All bits set, which tells it apart from the null pointer that pointer_null holds.
    EXPECT_EQ(GetG("pointer_invalid").v64, -1);
    EXPECT_EQ(GetG("undefined").kind, VALUE_UNDEFINED);
    EXPECT_TRUE(std::isinf(GetGReal("infinity")));

    // The flag records that the variable was written, not what was written: writing 0 sets it too.
    g_GameState.showScoreSet = false;
    SetG("show_score", 0.0);
    EXPECT_TRUE(g_GameState.showScoreSet);
    EXPECT_EQ(GetGReal("show_score"), 0.0);
    SetG("show_score", 1.0);

    EXPECT_EQ(GetGText("temp_directory"), "");
    const std::string save = GetGText("game_save_id");
    // Stops here on an empty text, because back() must not be called on an empty string.
    ASSERT_FALSE(save.empty());
    EXPECT_EQ(save.back(), '/');
    // Cuts off the final slash and looks at the character before it, which catches a separator
    // that was added twice.
    EXPECT_NE(save.substr(0, save.size() - 1).back(), '/'); // exactly one separator
    const std::string program = GetGText("program_directory");
    EXPECT_EQ(program.back(), '/');
    EXPECT_EQ(GetGText("working_directory").back(), '/');

    // The clock hook fixes "now": 2023-01-01 12:00 local is a Sunday in January.
    g_DateClockHook = [] {
        // Minutes and seconds stay zero. tm_year counts from 1900, so 123 is 2023, and tm_mon
        // counts from 0.
        struct tm t = {};
        t.tm_year = 123;
        t.tm_mon = 0;
        t.tm_mday = 1;
        t.tm_hour = 12;
        // Leaves it to mktime to work out whether daylight saving time applies.
        t.tm_isdst = -1;
        // mktime reads the fields as local time, so the checks below give the same results in
        // whatever time zone the test runs.
        return mktime(&t);
    };
    // Months are reported from 1, although the C field starts at 0; weekdays keep the C numbering,
    // with Sunday as 0.
    EXPECT_EQ(GetGReal("current_month"), 1.0);
    EXPECT_EQ(GetGReal("current_weekday"), 0.0);
    EXPECT_EQ(GetGReal("current_year"), 2023.0);
    EXPECT_EQ(GetGReal("current_day"), 1.0);
    EXPECT_EQ(GetGReal("current_hour"), 12.0);
    // The hook is global, so later tests would keep seeing this fixed time if it stayed in place.
    g_DateClockHook = nullptr;

    // keyboard_lastchar keeps the first byte of a two-byte character only.
    SetG("keyboard_lastchar", Str("\xC3\xA9"));
    // The stored byte is sign-extended: 0xC3 as a signed char is -61, not 195.
    EXPECT_EQ(IO_GetLastChar(), int32_t(static_cast<signed char>('\xC3')));
    SetG("keyboard_lastchar", Str("A"));
    EXPECT_EQ(GetGText("keyboard_lastchar"), "A");
    SetG("keyboard_lastchar", Real(66)); // other kinds are ignored
    EXPECT_EQ(GetGText("keyboard_lastchar"), "A");
    SetG("keyboard_string", Str("typed"));
    EXPECT_EQ(GetGText("keyboard_string"), "typed");
    // Unlike keyboard_lastchar, which ignores a number, keyboard_string is emptied by one.
    SetG("keyboard_string", Real(1));
    EXPECT_EQ(GetGText("keyboard_string"), "");

    SetG("score", 41.5); // ties to even
    EXPECT_EQ(GetGReal("score"), 42.0);
    SetG("score", NAN);
    EXPECT_EQ(GetGReal("score"), 0.0);
    // Saturates as the alarms do: 1e20 does not fit and becomes the largest 32-bit integer.
    SetG("score", 1e20);
    EXPECT_EQ(GetGReal("score"), double(INT32_MAX));
    // The score belongs to the shared game state, so it is put back to 0.
    SetG("score", 0.0);
}

TEST_F(Builtins, CaptionsAndErrorTextShareTheStringAndReleaseTheOld)
{
    struct Case
    {
        const char* name;
        // Address of the global pointer behind the variable, so the test can compare the stored
        // string object itself and not just its text.
        RefString** slot;
    };
    const Case cases[] = {{"caption_score", &g_GameState.scoreCaption},
                          {"caption_lives", &g_GameState.livesCaption},
                          {"caption_health", &g_GameState.healthCaption},
                          {"error_last", &g_LastErrorText}};
    for (const Case& c : cases)
    {
        // The setter is called directly and not through SetG, because SetG would drop the value at
        // once and the counts below need the test's own reference to stay alive.
        RValue first = Str("first");
        const int32_t id = Id(c.name);
        g_BuiltinVariables[id].setter(nullptr, ARRAY_INDEX_WHOLE, &first);
        EXPECT_EQ(*c.slot, first.pRefString) << c.name;
        // One reference is held by the test and one by the global, which shows that the string is
        // shared and not copied.
        EXPECT_EQ(first.pRefString->m_refCount, 2) << c.name;
        RValue second = Str("second");
        g_BuiltinVariables[id].setter(nullptr, ARRAY_INDEX_WHOLE, &second);
        // Replacing the text gives up the global's reference, and the one left is the test's own.
        EXPECT_EQ(first.pRefString->m_refCount, 1) << c.name << ": the old text is released";
        EXPECT_EQ(GetGText(c.name), "second");
        RValue number = Real(5);
        g_BuiltinVariables[id].setter(nullptr, ARRAY_INDEX_WHOLE, &number);
        EXPECT_EQ(GetGText(c.name), "second") << c.name << ": another kind keeps the text";
        // Drops just the test's references. "second" lives on through the one that the global
        // holds.
        Drop(&first);
        Drop(&second);
    }
    // Here 0.5 already counts as true, while phy_bullet below treats 0.5 as false, so the
    // thresholds cannot be merged into one helper without changing a result.
    SetG("error_occurred", 0.5);
    EXPECT_EQ(GetGReal("error_occurred"), 1.0);
    SetG("error_occurred", 0.49);
    EXPECT_EQ(GetGReal("error_occurred"), 0.0);
}

// ---- Physics on a real body ----

class PhysicsBuiltins : public Builtins
{
  protected:
    void SetUp() override
    {
        Builtins::SetUp();
        // One instance with a named object and a world, but no body and no link from the room to
        // the world. Each test adds the pieces it needs, so the setters can be tried at each
        // stage.
        m_inst = NewInstance();
        m_object.m_name = "obj_ball";
        m_inst->m_pObject = &m_object;
        m_world = std::make_unique<CPhysicsWorld>(30, 0.1f);
        Physics_InstallAssertHandler();
    }
    // The order matters. The body belongs to the world, so it is released while the world still
    // exists; the room lets go of its pointer before the world is destroyed; and the base class
    // deletes the instance last.
    void TearDown() override
    {
        Instance_ReleasePhysics(m_inst);
        m_room.m_pPhysicsWorld = nullptr;
        m_world.reset();
        m_inst->m_pObject = nullptr;
        Builtins::TearDown();
    }
    // A dynamic body at (3, 2) metres with a unit box.
    b2Body* GiveBody()
    {
        b2BodyDef bd;
        bd.type = b2_dynamicBody;
        bd.position.Set(3.0f, 2.0f);
        // Box2D keeps this value with the body, which gives a way back from the body to its
        // instance.
        bd.userData.pointer = reinterpret_cast<uintptr_t>(m_inst);
        b2Body* body = m_world->Kit()->CreateBody(&bd);
        b2PolygonShape box;
        // SetAsBox takes half the width and half the height, so the box measures 1 by 1 metre, and
        // density 1 gives a mass of 1.
        box.SetAsBox(0.5f, 0.5f);
        body->CreateFixture(&box, 1.0f);
        // Hung on the instance and given back through Instance_ReleasePhysics in TearDown, so
        // tests do not free the body themselves.
        m_inst->i_physicsobject = new CPhysicsObject(m_world.get(), body);
        return body;
    }
    CInstance* m_inst = nullptr;
    CObject m_object;
    std::unique_ptr<CPhysicsWorld> m_world;
    // Starts without a physics world; m_world stays the owner after a test links the two.
    CRoom m_room;
};

TEST_F(PhysicsBuiltins, WithoutABodyEveryVariableIsUndefined)
{
    // Room and world are both present here, so the missing body is the one thing left that can
    // make the reads undefined.
    m_room.m_pPhysicsWorld = m_world.get();
    g_CurrentRoom = &m_room;
    for (const Row& r : kInstanceRows)
    {
        // Picks the names from the table's own list, so a phy_ variable added there is covered
        // without a change here.
        if (strncmp(r.name, "phy_", 4) == 0)
        {
            EXPECT_EQ(Get(m_inst, r.name, 0).kind, VALUE_UNDEFINED) << r.name;
        }
    }
    // Reading without a body is quiet, but writing raises an error that names the object, which is
    // why the fixture gives it a name.
    EXPECT_EQ(ErrorOf([&] { Set(m_inst, "phy_rotation", 1.0); }),
              "Can not set the physics property for object \"obj_ball\", as physics have not been enabled for "
              "this object.");
}

// Walks through the states in order: no room, a room without a world, then a room with one. Later
// checks build on earlier writes, such as the x position of 5 metres that the rotation check
// expects.
TEST_F(PhysicsBuiltins, RoomAndWorldDecideTheSetters)
{
    b2Body* body = GiveBody();
    // No room: nothing happens, and it succeeds.
    EXPECT_TRUE(Set(m_inst, "phy_position_x", 50.0));
    // The write reported success, but the body is still where GiveBody put it.
    EXPECT_EQ(body->GetPosition().x, 3.0f);
    // A room without a world.
    g_CurrentRoom = &m_room;
    EXPECT_EQ(ErrorOf([&] { Set(m_inst, "phy_position_x", 50.0); }),
              "Can not set any physics properties as physics has not been in this room.");
    EXPECT_EQ(Get(m_inst, "phy_position_x").kind, VALUE_UNDEFINED);
    // With a world at 0.1 metres per pixel.
    m_room.m_pPhysicsWorld = m_world.get();
    // 3 metres at 0.1 metres per pixel make 30 pixels. The write goes the other way: 50 pixels
    // make 5 metres, and y is left alone.
    EXPECT_EQ(GetReal(m_inst, "phy_position_x"), 30.0);
    EXPECT_TRUE(Set(m_inst, "phy_position_x", 50.0));
    EXPECT_EQ(body->GetPosition().x, 5.0f);
    EXPECT_EQ(body->GetPosition().y, 2.0f);
    // The kit turns in radians per second and the variable in degrees per second, so pi reads as
    // 180.
    body->SetAngularVelocity(3.1415927f);
    EXPECT_EQ(GetReal(m_inst, "phy_angular_velocity"), 180.0);
    body->SetLinearVelocity(b2Vec2(1.0f, 0.0f));
    EXPECT_NEAR(GetReal(m_inst, "phy_linear_velocity_x"), 10.0, 1e-5);
    // phy_speed_x is per frame: metres per second over pixels per metre over frames per second.
    m_room.m_speed = 30;
    // 1 metre per second is 10 pixels per second, and at 30 frames per second that is a third of a
    // pixel per frame. Written back, 2 pixels per frame become 2 * 0.1 * 30 = 6 metres per second.
    EXPECT_NEAR(GetReal(m_inst, "phy_speed_x"), 10.0 / 30.0, 1e-6);
    EXPECT_TRUE(Set(m_inst, "phy_speed_x", 2.0));
    EXPECT_NEAR(body->GetLinearVelocity().x, 2.0 * 0.1 * 30.0, 1e-5);

    EXPECT_EQ(ErrorOf([&] { Get(m_inst, "phy_collision_x", -1); }), "Invalid index passed to phy_collision_x -1");
    EXPECT_EQ(ErrorOf([&] { Get(m_inst, "phy_col_normal_y", -1); }),
              "Invalid index passed to phy_col_normal_y -1");
    EXPECT_EQ(GetReal(m_inst, "phy_collision_points"), 0.0);
    // A valid index without contacts leaves the result as Get prepared it, unlike a negative
    // index, which raises an error.
    EXPECT_EQ(Get(m_inst, "phy_collision_x", 0).kind, uint32_t(VALUE_UNSET)); // no contact runs

    EXPECT_EQ(GetReal(m_inst, "phy_dynamic"), 1.0);
    // A static body is neither dynamic nor kinematic, so both variables must read 0 for it.
    body->SetType(b2_staticBody);
    EXPECT_EQ(GetReal(m_inst, "phy_dynamic"), 0.0);
    EXPECT_EQ(GetReal(m_inst, "phy_kinematic"), 0.0);
    body->SetType(b2_kinematicBody);
    EXPECT_EQ(GetReal(m_inst, "phy_kinematic"), 1.0);
    body->SetType(b2_dynamicBody);

    Set(m_inst, "phy_bullet", 0.6);
    EXPECT_TRUE(body->IsBullet());
    Set(m_inst, "phy_bullet", 0.5);
    EXPECT_FALSE(body->IsBullet());
    // Inertia about the body origin, as the mass data gives it.
    b2MassData data;
    // With mass 2 and the centre at (1, 2), the offset adds 2 * (1 + 4) = 10 to the inertia. The
    // value about the centre would be 1, so reading 11 shows that the body origin is the reference
    // point.
    data.mass = 2.0f;
    data.center.Set(1.0f, 2.0f);
    data.I = 11.0f;
    body->SetMassData(&data);
    EXPECT_EQ(GetReal(m_inst, "phy_mass"), 2.0);
    EXPECT_FLOAT_EQ(float(GetReal(m_inst, "phy_inertia")), 11.0f);
    Set(m_inst, "phy_rotation", 90.0);
    EXPECT_NEAR(body->GetAngle(), 3.1415927f / 2, 1e-6);
    EXPECT_EQ(body->GetPosition().x, 5.0f) << "a rotation keeps the position";
    // A negative damping never reaches the kit.
    EXPECT_NE(ErrorOf([&] { Set(m_inst, "phy_linear_damping", -1.0); }), "<no error>");
    // The error comes before the value is applied, so the damping is still at its initial 0.
    EXPECT_EQ(body->GetLinearDamping(), 0.0f);
}

// Every variable read and written with every kind of value at awkward indices, on a live and a
// bare instance, with and without a room, with errors raised and suppressed. The sanitizers judge.
TEST_F(Builtins, SweepOfEveryVariable)
{
    CInstance* live = NewInstance();
    CInstance* bare = NewInstance();
    // An id of 0 lies outside the range NewInstance hands out and sets this instance apart from
    // the live one.
    bare->m_id = 0;
    RValue args[2] = {Real(1), Real(2)};
    g_CurrentArgs = args;
    g_CurrentArgCount = 2;
    // One array and one struct serve all the writes in the sweep; creating them anew in each pass
    // is not needed because they belong to the collector.
    RefDynamicArrayOfRValue* array = Array_New();
    ZVObjectBase* object = AllocObjectBase(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // Chosen to strain the conversions: NaN, an infinity and 1e300 fit no integer, 1 << 40 does
    // not fit 32 bits, and the last three carry no number.
    std::vector<RValue> values = {Real(0),        Real(-1.5),         Real(NAN),           Real(1e300),
                                  Real(-INFINITY), kit::Int32(7),     kit::Bool(1),        OfKind(VALUE_INT64, 1LL << 40),
                                  OfKind(VALUE_UNDEFINED), OfKind(VALUE_PTR), OfKind(VALUE_UNSET)};
    // 16 is one past the highest numbered argument, and the whole-array marker is what a plain
    // access without an index passes.
    const int32_t indices[] = {-1, 0, 7, 8, 16, ARRAY_INDEX_WHOLE};
    CRoom room;
    // The sweep writes junk into lives, so the real value is kept and restored at the end.
    const int32_t saved = g_GameState.lives;
    kit::CaptureConsole quiet;
    tagIConsole* savedConsole = g_ReleaseConsole;
    g_ReleaseConsole = &quiet;
    for (bool withRoom : {false, true})
        for (bool suppress : {true, false})
            for (CInstance* self : {live, bare, static_cast<CInstance*>(nullptr)})
                for (int32_t id = 0; id < g_BuiltinVariableCount; ++id)
                {
                    const BuiltinVariable& v = g_BuiltinVariables[id];
                    // A room change or a game end is a request only; writing room is left out so
                    // that no request outlives the test.
                    if (strcmp(v.name, "room") == 0) continue;
                    for (int32_t index : indices)
                    {
                        // Set again for each index, because the calls of the pass before may have
                        // changed these globals.
                        g_CurrentRoom = withRoom ? &room : nullptr;
                        g_SuppressErrors = suppress;
                        RValue out = OfKind(VALUE_UNSET);
                        try
                        {
                            // An error raised here is an accepted outcome, and no result is
                            // compared. What counts is that the call comes back without breaking a
                            // memory or arithmetic rule.
                            v.getter(self, index, &out);
                        }
                        catch (const ZVLCXException&)
                        {
                        }
                        Drop(&out);
                        if (v.setter == nullptr) continue;
                        std::vector<RValue> all = values;
                        // The strings are created anew for each index, since setters may take
                        // references to them and drop them again.
                        all.push_back(Str("text"));
                        all.push_back(Str("\xC3\xA9"));
                        RValue arr = OfKind(VALUE_ARRAY);
                        arr.pArray = array;
                        all.push_back(arr);
                        RValue obj = OfKind(VALUE_OBJECT);
                        obj.pObj = object;
                        all.push_back(obj);
                        for (RValue& value : all)
                        {
                            try
                            {
                                v.setter(self, index, &value);
                            }
                            catch (const ZVLCXException&)
                            {
                            }
                        }
                        // The last four entries are the two strings, the array and the struct, in
                        // that order, so size - 4 and size - 3 are the strings: 11 and 12 of the
                        // 15 entries. The array and the struct are left to the collector. The
                        // offsets must be adjusted if the order of the pushes above changes.
                        Drop(&all[all.size() - 4]);
                        Drop(&all[all.size() - 3]);
                    }
                }
    g_ReleaseConsole = savedConsole;
    // With suppressed errors a failure can leave its mark in g_ErrorRaised, so both flags are
    // reset for the tests that follow.
    g_SuppressErrors = false;
    g_ErrorRaised = false;
    g_CurrentRoom = nullptr;
    g_GameState.lives = saved;
    // The sweep also wrote to the argument variables, so these two may now hold something other
    // than the numbers they started with. They are released before the globals stop pointing at
    // them.
    FreeValue(&args[0]);
    FreeValue(&args[1]);
    g_CurrentArgs = nullptr;
    g_CurrentArgCount = 0;
    live->i_physicsobject = nullptr;
}
} // namespace
