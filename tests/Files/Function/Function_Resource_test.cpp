// The resource built-ins for scripts, paths, timelines, objects, rooms and assets by name, called
// in process on a started kit game.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Data.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/TimeLine_Class.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Game.h"
#include "kit/Kit_Values.h"
#include "Function_StartedGame.h"

namespace
{
using fntest::Outcome;
// Event type numbers for g.Event, HasEvent, EventList_Count, HandleStep's lists and
// object_event_clear. The subtype is a separate argument: (kStep, 0) is the normal step, (kStep,
// 1) the begin step, and (kOther, 10) is what event_user(0) runs.
constexpr int kCreate = 0, kStep = 3, kOther = 7;

// A built-in that records how it was called: the count and the kinds and values it read.
struct Probe
{
    // Starts at -1, so a call that never reached the probe cannot pass for a call with 0
    // arguments.
    int32_t argc = -1;
    std::vector<uint32_t> kinds;
    std::vector<double> values;
};
// Shared by every call of F_Probe. A test sets it to Probe{} before the call it checks, so that
// nothing recorded by an earlier call is read as the new one's.
Probe s_probe;
// Registered as "probe_three" with 3 arguments. It reads its argument slots directly, so a caller
// has to provide at least 3 slots even when argc is smaller.
void F_Probe(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    s_probe.argc = argc;
    s_probe.kinds.clear();
    s_probe.values.clear();
    // The kinds up to its registered 3 whatever the count: a short call's slots past it hold undefined.
    for (int32_t i = 0; i < (argc > 3 ? argc : 3); ++i)
        s_probe.kinds.push_back(args[i].kind & KIND_MASK);
    // Values are read up to argc alone, so their number shows the real count while kinds has at
    // least 3 entries. An argument that is not a real is recorded as -999, which no test passes,
    // so a wrong kind also fails the comparison of values.
    for (int32_t i = 0; i < argc; ++i)
        s_probe.values.push_back((args[i].kind & KIND_MASK) == VALUE_REAL ? args[i].val : -999.0);
    // A fixed result that differs from the arguments used in the tests, so that a test can see the
    // built-in's own result come back through script_execute and script_execute_ext.
    SetRealValue(&result, 77.0);
}

// The fixture for the tests that need a running game. A test fills g.setup or uses g's helpers
// first and calls Start after that, because the game is built from what was described; from then
// on it calls built-ins by name through Do, Real and Text.
class Resources : public fntest::StartedGame
{
  protected:
    // The game and misc groups are registered beside the resource group because the script and
    // event tests also call built-ins such as method and event_user. The probe comes last, so it
    // takes an index after all of the real ones.
    void RegisterGroups() override
    {
        Game_RegisterBuiltins();
        Misc_RegisterBuiltins();
        Resources_RegisterBuiltins();
        BuiltinRegistry_Add("probe_three", F_Probe, 3, 1);
    }
    // Gives the built-in's position in the registry, which is also the id script_execute and
    // script_get_name take for a built-in. A name that is not registered gives -1.
    static int32_t IndexOf(const char* name)
    {
        int32_t index = -1;
        BuiltinRegistry_Find(name, &index);
        return index;
    }
    // Builds a script array of reals, with values[i] at index i: {10, 11, 12} gives a[0] = 10 to
    // a[2] = 12. The value is made undefined before it is turned into an array, so that no
    // uninitialised kind is ever read. An empty list gives an array without elements.
    static RValue ArrayOf(std::vector<double> values)
    {
        RValue a;
        SetUndefined(&a);
        SetNewArrayValue(&a);
        for (size_t i = 0; i < values.size(); ++i)
        {
            RValue v = kit::Real(values[i]);
            Array_SetElement(&a, &v, nullptr, int32_t(i));
        }
        return a;
    }
};

// ---- Registration ----

int32_t IndexOfName(const char* name)
{
    // The same lookup as the fixture's IndexOf, for the plain TESTs that register the built-ins
    // themselves and start no game.
    int32_t index = -1;
    BuiltinRegistry_Find(name, &index);
    return index;
}

// Collects "name/argument count" for the rows from first to last in registration order, both ends
// included: the row is pushed before the test for last ends the loop. If first is not registered
// the list is empty, and if last is not, it runs to the end of the table.
std::vector<std::string> RegisteredBetween(const char* first, const char* last)
{
    std::vector<std::string> names;
    bool inside = false;
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
    {
        const std::string name = g_BuiltinFunctions[i].name;
        if (name == first) inside = true;
        if (inside) names.push_back(name + "/" + std::to_string(g_BuiltinFunctions[i].argCount));
        if (name == last) break;
    }
    return names;
}

TEST(ResourceRegistration, RowsInOrderWithTheViewRowsOnlyForDataVersion2)
{
    // The expected rows from the script group to the last sprite cache row, in registration order.
    // Order is part of the check, since a built-in's index is its position in the table. The rows
    // with -1 take a varying number of arguments.
    const std::vector<std::string> golden = {
        "script_exists/1", "script_get_name/1", "script_execute/-1", "script_execute_ext/-1",
        "path_exists/1", "path_get_name/1", "path_get_length/1", "path_get_kind/1", "path_get_closed/1",
        "path_get_precision/1", "path_get_number/1", "path_get_point_x/2", "path_get_point_y/2",
        "path_get_point_speed/2", "path_get_x/2", "path_get_y/2", "path_get_speed/2", "path_set_kind/2",
        "path_set_closed/2", "path_set_precision/2", "path_add/0", "path_duplicate/1", "path_assign/2",
        "path_append/2", "path_delete/1", "path_add_point/4", "path_insert_point/5", "path_change_point/5",
        "path_delete_point/2", "path_clear_points/1", "path_reverse/1", "path_mirror/1", "path_flip/1",
        "path_rotate/2", "path_rescale/3", "path_shift/3",
        "timeline_exists/1", "timeline_get_name/1", "timeline_add/0", "timeline_delete/1",
        "timeline_moment_clear/2", "timeline_clear/1", "timeline_size/1", "timeline_max_moment/1",
        "timeline_moment_add/3", "timeline_moment_add_script/3",
        "object_exists/1", "object_get_name/1", "object_get_sprite/1", "object_get_solid/1",
        "object_get_visible/1", "object_get_persistent/1", "object_get_mask/1", "object_get_parent/1",
        "object_get_physics/1", "object_is_ancestor/2", "object_set_sprite/2", "object_set_solid/2",
        "object_set_visible/2", "object_set_persistent/2", "object_set_mask/2", "object_set_parent/2",
        "object_add/0", "object_delete/1", "object_event_clear/3", "object_event_add/4",
        "room_exists/1", "room_get_name/1", "room_set_width/2", "room_set_height/2", "room_set_caption/2",
        "room_set_persistent/2", "room_set_background_colour/3", "room_set_background_color/3",
        "room_set_viewport/7", "room_get_viewport/2", "room_set_view_enabled/2", "room_get_camera/2",
        "room_set_camera/3", "room_add/0", "room_duplicate/1", "room_assign/2", "room_instance_add/4",
        "room_instance_clear/1",
        "asset_get_index/1", "asset_get_type/1", "sprite_set_cache_size/2", "sprite_set_cache_size_ext/3",
        "sprite_get_tpe/2",
    };
    // The data version is a global that registration reads, so the value found here is kept and
    // put back at the end; otherwise the last pass, version 1, would leak into later tests.
    const bool saved = g_IsDataVersion2;
    for (const bool version2 : {true, false})
    {
        g_IsDataVersion2 = version2;
        // The table is emptied before each registration. Without this the rows of the version 2
        // pass would still be there in the version 1 pass and the four view rows would seem to be
        // registered.
        BuiltinRegistry_Free();
        Resources_RegisterBuiltins();
        std::vector<std::string> expected;
        // rfind(prefix, 0) can match at position 0 alone, so it is a "starts with" test that
        // ignores the "/7" behind the name. For version 1 it drops room_set_viewport,
        // room_get_viewport, room_get_camera and room_set_camera, while room_set_view_enabled/2
        // does not start with any of the four and stays.
        for (const std::string& row : golden)
            if (version2 || (row.rfind("room_set_viewport", 0) != 0 && row.rfind("room_get_viewport", 0) != 0 &&
                             row.rfind("room_get_camera", 0) != 0 && row.rfind("room_set_camera", 0) != 0))
                expected.push_back(row);
        EXPECT_EQ(RegisteredBetween("script_exists", "sprite_get_tpe"), expected) << "data version 2: " << version2;
        // The sprite rows come first; drawing sprites is the graphics group's.
        EXPECT_LT(IndexOfName("sprite_nineslice_create"), IndexOfName("script_exists"));
        EXPECT_EQ(-1, IndexOfName("draw_sprite"));
    }
    g_IsDataVersion2 = saved;
    // Leaves no rows behind, so the next test starts from an empty table and registers what it
    // needs.
    BuiltinRegistry_Free();
}

// The whole resource table in its order, each row with the games that have it: every game, data
// version 2 only, or header kind 700 or 800 only.
TEST(ResourceRegistration, TheWholeTableByHeaderKindAndDataVersion)
{
    enum When
    {
        All,
        V2,
        K700,
        K800
    };
    // Four names stand here twice, once for each header kind with another argument count:
    // sprite_add takes 8 arguments for kind 700 and 6 for 800. That is why a row is compared as
    // name and count together. sprite_save_strip has a row for 800 alone.
    const struct
    {
        const char* row;
        When when;
    } table[] = {
        {"sprite_exists/1", All}, {"sprite_get_name/1", All}, {"sprite_get_number/1", All},
        {"sprite_get_width/1", All}, {"sprite_get_height/1", All}, {"sprite_get_xoffset/1", All},
        {"sprite_get_yoffset/1", All}, {"sprite_get_bbox_mode/1", All}, {"sprite_get_bbox_left/1", All},
        {"sprite_get_bbox_right/1", All}, {"sprite_get_bbox_top/1", All}, {"sprite_get_bbox_bottom/1", All},
        {"sprite_set_offset/3", All}, {"sprite_set_bbox_mode/2", All}, {"sprite_set_bbox/5", All},
        {"sprite_collision_mask/9", All}, {"sprite_set_alpha_from_sprite/2", All},
        {"sprite_add/8", K700}, {"sprite_create_from_surface/11", K700}, {"sprite_add_from_surface/6", K700},
        {"sprite_replace/9", K700},
        {"sprite_add/6", K800}, {"sprite_create_from_surface/9", K800}, {"sprite_add_from_surface/8", K800},
        {"sprite_replace/7", K800}, {"sprite_save_strip/2", K800},
        {"sprite_delete/1", All}, {"sprite_duplicate/1", All}, {"sprite_assign/2", All}, {"sprite_merge/2", All},
        {"sprite_save/3", All}, {"sprite_prefetch/1", All}, {"sprite_prefetch_multi/1", All},
        {"sprite_flush/1", All}, {"sprite_flush_multi/1", All},
        {"sprite_set_speed/3", V2}, {"sprite_get_speed_type/1", V2}, {"sprite_get_speed/1", V2},
        {"sprite_get_nineslice/1", All}, {"sprite_set_nineslice/2", All}, {"sprite_nineslice_create/0", All},
        {"texture_is_ready/1", V2}, {"texture_prefetch/1", V2}, {"texture_flush/1", V2},
        {"texturegroup_get_textures/1", V2}, {"texturegroup_get_sprites/1", V2}, {"texturegroup_get_fonts/1", V2},
        {"texturegroup_get_tilesets/1", V2}, {"texture_debug_messages/1", V2},
        {"font_exists/1", All}, {"font_get_name/1", All}, {"font_get_fontname/1", All}, {"font_get_size/1", All},
        {"font_get_bold/1", All}, {"font_get_italic/1", All}, {"font_get_first/1", All}, {"font_get_last/1", All},
        {"font_add_enable_aa/1", All}, {"font_add_get_enable_aa/0", All}, {"font_add/6", All},
        {"font_add_sprite/4", All}, {"font_add_sprite_ext/4", All}, {"font_replace_sprite/5", All},
        {"font_replace_sprite_ext/5", All}, {"font_delete/1", All}, {"font_set_cache_size/2", All},
        {"script_exists/1", All}, {"script_get_name/1", All}, {"script_execute/-1", All},
        {"script_execute_ext/-1", All},
        {"path_exists/1", All}, {"path_get_name/1", All}, {"path_get_length/1", All}, {"path_get_kind/1", All},
        {"path_get_closed/1", All}, {"path_get_precision/1", All}, {"path_get_number/1", All},
        {"path_get_point_x/2", All}, {"path_get_point_y/2", All}, {"path_get_point_speed/2", All},
        {"path_get_x/2", All}, {"path_get_y/2", All}, {"path_get_speed/2", All}, {"path_set_kind/2", All},
        {"path_set_closed/2", All}, {"path_set_precision/2", All}, {"path_add/0", All}, {"path_duplicate/1", All},
        {"path_assign/2", All}, {"path_append/2", All}, {"path_delete/1", All}, {"path_add_point/4", All},
        {"path_insert_point/5", All}, {"path_change_point/5", All}, {"path_delete_point/2", All},
        {"path_clear_points/1", All}, {"path_reverse/1", All}, {"path_mirror/1", All}, {"path_flip/1", All},
        {"path_rotate/2", All}, {"path_rescale/3", All}, {"path_shift/3", All},
        {"timeline_exists/1", All}, {"timeline_get_name/1", All}, {"timeline_add/0", All},
        {"timeline_delete/1", All}, {"timeline_moment_clear/2", All}, {"timeline_clear/1", All},
        {"timeline_size/1", All}, {"timeline_max_moment/1", All}, {"timeline_moment_add/3", All},
        {"timeline_moment_add_script/3", All},
        {"object_exists/1", All}, {"object_get_name/1", All}, {"object_get_sprite/1", All},
        {"object_get_solid/1", All}, {"object_get_visible/1", All}, {"object_get_persistent/1", All},
        {"object_get_mask/1", All}, {"object_get_parent/1", All}, {"object_get_physics/1", All},
        {"object_is_ancestor/2", All}, {"object_set_sprite/2", All}, {"object_set_solid/2", All},
        {"object_set_visible/2", All}, {"object_set_persistent/2", All}, {"object_set_mask/2", All},
        {"object_set_parent/2", All}, {"object_add/0", All}, {"object_delete/1", All},
        {"object_event_clear/3", All}, {"object_event_add/4", All},
        {"room_exists/1", All}, {"room_get_name/1", All}, {"room_set_width/2", All}, {"room_set_height/2", All},
        {"room_set_caption/2", All}, {"room_set_persistent/2", All}, {"room_set_background_colour/3", All},
        {"room_set_background_color/3", All}, {"room_set_viewport/7", V2}, {"room_get_viewport/2", V2},
        {"room_set_view_enabled/2", All}, {"room_get_camera/2", V2}, {"room_set_camera/3", V2},
        {"room_add/0", All}, {"room_duplicate/1", All}, {"room_assign/2", All}, {"room_instance_add/4", All},
        {"room_instance_clear/1", All},
        {"asset_get_index/1", All}, {"asset_get_type/1", All}, {"sprite_set_cache_size/2", All},
        {"sprite_set_cache_size_ext/3", All}, {"sprite_get_tpe/2", All},
        {"sequence_length/2", V2}, {"sequence_fps/2", V2}, {"sequence_loopmode/2", V2}, {"sequence_name/2", V2},
        {"sequence_get_length/1", V2}, {"sequence_get_fps/1", V2}, {"sequence_get_loopmode/1", V2},
        {"sequence_get_name/1", V2}, {"sequence_get_tracks/1", V2}, {"sequence_get_objects/1", V2},
        {"sequence_create/0", V2}, {"sequence_destroy/1", V2}, {"sequence_get/1", V2}, {"sequence_exists/1", V2},
        {"sequence_instance_override_object/3", V2},
        {"sequence_track_get_name/1", V2}, {"sequence_track_get_type/1", V2},
        {"sequence_track_get_animcurves/1", V2}, {"sequence_track_get_numkeyframes/1", V2},
        {"sequence_track_get_keyframe/2", V2}, {"sequence_track_get_tracks/1", V2},
        {"animcurve_get/1", V2}, {"animcurve_get_channel/2", V2}, {"animcurve_get_channel_index/2", V2},
        {"animcurve_channel_evaluate/2", V2}, {"animcurve_create/0", V2}, {"animcurve_destroy/1", V2},
        {"animcurve_exists/1", V2}, {"animcurve_channel_new/0", V2}, {"animcurve_point_new/0", V2},
        {"sequence_keyframe_new/1", V2}, {"sequence_keyframedata_new/1", V2}, {"sequence_track_new/1", V2},
        {"fx_create/1", V2}, {"fx_get_name/1", V2}, {"fx_get_parameter_names/1", V2}, {"fx_get_parameter/2", V2},
        {"fx_get_parameters/1", V2}, {"fx_get_single_layer/1", V2}, {"fx_set_parameter/-1", V2},
        {"fx_set_parameters/2", V2}, {"fx_set_single_layer/2", V2}, {"layer_set_fx/2", V2},
        {"layer_get_fx/1", V2}, {"layer_clear_fx/1", V2}, {"layer_enable_fx/2", V2},
        {"layer_fx_is_enabled/1", V2},
        {"tag_get_asset_ids/2", All}, {"tag_get_assets/1", All}, {"asset_get_tags/1", All},
        {"asset_add_tags/2", All}, {"asset_remove_tags/2", All}, {"asset_has_any_tag/2", All},
        {"asset_has_tags/2", All}, {"asset_clear_tags/1", All},
    };
    // Both globals decide which rows are registered, so both are saved here and restored after the
    // last pass.
    const bool savedVersion = g_IsDataVersion2;
    const int savedKind = g_GameData.formatNumber;
    // Four passes, one for each pair of header kind and data version, so that a row tied to one of
    // the two is also seen to ignore the other: the sequence rows must appear for 700 and 800
    // alike when the version is 2.
    for (const int kind : {700, 800})
        for (const bool version2 : {false, true})
        {
            g_GameData.formatNumber = kind;
            g_IsDataVersion2 = version2;
            // Kind and version have to be set before this point, because the choice of rows is
            // made while registering and not when a built-in is called.
            BuiltinRegistry_Free();
            Resources_RegisterBuiltins();
            std::vector<std::string> expected, registered;
            // Keeps the table's order while filtering. With kind 700 and version 1, for example,
            // the All and K700 rows remain: sprite_add/8 is expected, sprite_add/6 and
            // texture_is_ready/1 are not.
            for (const auto& t : table)
                if (t.when == All || (t.when == V2 && version2) || (t.when == K700 && kind == 700) ||
                    (t.when == K800 && kind == 800))
                    expected.push_back(t.row);
            // Reads the registry from its first row to its last rather than a slice, so an extra
            // row anywhere fails the comparison just as a missing or moved one does.
            for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
                registered.push_back(std::string(g_BuiltinFunctions[i].name) + "/" +
                                     std::to_string(g_BuiltinFunctions[i].argCount));
            EXPECT_EQ(registered, expected) << "header kind " << kind << ", data version " << (version2 ? 2 : 1);
        }
    g_GameData.formatNumber = savedKind;
    g_IsDataVersion2 = savedVersion;
    BuiltinRegistry_Free();
}

// ---- Assets by name ----

class AssetLookup : public Resources
{
  protected:
    // Describes one asset for most kinds, and the name "both" twice, as a sprite and as a room. It
    // must run before Start. Assets are numbered by kind in the order they are added, which is
    // where the indices in the tests come from.
    void Build()
    {
        g.Object("obj_a");
        kit::SpriteInfo sprite;
        sprite.name = "both";
        g.setup.sprites.push_back(sprite);
        // The order of the two rooms matters: rm_first becomes room 0 and "both" room 1. A lookup
        // of "both" that wrongly found the room would therefore give index 1 and not the sprite's
        // 0.
        kit::RoomInfo first;
        first.name = "rm_first";
        g.Room(first);
        kit::RoomInfo both;
        both.name = "both";
        g.Room(both);
        kit::BackgroundInfo background;
        background.name = "bg_a";
        g.setup.backgrounds.push_back(background);
        kit::PathInfo path;
        path.name = "pth_a";
        g.setup.paths.push_back(path);
        kit::FontInfo font;
        font.name = "fnt_a";
        g.setup.fonts.push_back(font);
        kit::TimeLineInfo timeline;
        timeline.name = "tl_a";
        g.setup.timelines.push_back(timeline);
        // The only script, so its own index is 0 and its id 100000. Its body leaves at once, as
        // the test needs just the name.
        AddScript("scr_a", "exit.i\n");
    }
};

// Checks the lookup in both directions: name to index and kind through the built-ins, then index
// and kind back to the name through Asset_GetName.
TEST_F(AssetLookup, EveryKindInSearchOrderAndNamesBack)
{
    Build();
    Start(2);
    // Scripts are the one kind whose index is not a plain position: scr_a gives the id 100000,
    // which can be passed straight to script_execute. An unknown name and the empty name both give
    // -1 for index and kind.
    const struct
    {
        const char* name;
        double index, type;
    } cases[] = {
        {"obj_a", 0, 0},   {"both", 0, 1} /* a sprite and a room: sprites come first */,
        {"bg_a", 0, 9},    {"pth_a", 0, 5}, {"fnt_a", 0, 7}, {"tl_a", 0, 8}, {"scr_a", 100000, 6},
        {"rm_first", 0, 3}, {"nothing", -1, -1}, {"", -1, -1},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Real("asset_get_index", {S(c.name)}), c.index) << c.name;
        EXPECT_EQ(Real("asset_get_type", {S(c.name)}), c.type) << c.name;
    }
    // A script's name is found by its position 0 as well as by its id 100000, and a background
    // answers as a tileset too. The rows with null cover kinds without assets here, indices
    // outside the list on both sides, and kind numbers that do not name a searchable kind,
    // negative ones included.
    const struct
    {
        int32_t index;
        AssetType type;
        const char* name; // null: none
    } names[] = {
        {0, ASSET_OBJECT, "obj_a"},    {0, ASSET_SPRITE, "both"},    {0, ASSET_ROOM, "rm_first"},
        {1, ASSET_ROOM, "both"},       {0, ASSET_BACKGROUND, "bg_a"}, {0, ASSET_TILESET, "bg_a"},
        {0, ASSET_PATH, "pth_a"},      {0, ASSET_SCRIPT, "scr_a"},   {100000, ASSET_SCRIPT, "scr_a"},
        {0, ASSET_FONT, "fnt_a"},      {0, ASSET_TIMELINE, "tl_a"},  {0, ASSET_SOUND, nullptr},
        {0, ASSET_SHADER, nullptr},    {0, ASSET_SEQUENCE, nullptr}, {0, ASSET_ANIMCURVE, nullptr},
        {5, ASSET_OBJECT, nullptr},    {-1, ASSET_SPRITE, nullptr},  {0, AssetType(-1), nullptr},
        {0, AssetType(-7), nullptr},   {0, AssetType(13), nullptr},
    };
    for (const auto& n : names)
    {
        const char* got = Asset_GetName(n.index, n.type);
        if (n.name == nullptr)
            EXPECT_EQ(got, nullptr) << n.index << " of kind " << n.type;
        else
            EXPECT_STREQ(got, n.name) << n.index << " of kind " << n.type;
    }
    // Preset to a real kind and not to -1, so that a lookup that wrote "no kind" on a miss would
    // be noticed.
    AssetType type = ASSET_OBJECT;
    EXPECT_EQ(Asset_FindByName("nothing", &type), -1);
    EXPECT_EQ(type, ASSET_OBJECT) << "the kind is written only when an asset is found";
}

// The same assets in a version 1 game: the background keeps its index 0, but its kind is reported
// as 4 where version 2 reports 9.
TEST_F(AssetLookup, BackgroundsAreKindFourInDataVersionOne)
{
    Build();
    Start(1);
    // Stops the test if the game did not start as version 1, since the expected kind below holds
    // for that version alone.
    ASSERT_FALSE(g_IsDataVersion2);
    EXPECT_EQ(Real("asset_get_type", {S("bg_a")}), 4.0);
    EXPECT_EQ(Real("asset_get_index", {S("bg_a")}), 0.0);
}

// ---- Paths ----

TEST_F(Resources, PathsMissingSetAndReadBack)
{
    // An open path of three points, right by 10 and then down by 10, so its length is 10 + 10 =
    // 20. Were it closed, the way back from (10, 10) to (0, 0) would be added. The middle point's
    // speed of 50 differs from its neighbours so that a wrong index shows.
    kit::PathInfo path;
    path.name = "pth_square";
    path.closed = false;
    path.points = {{0, 0, 100}, {10, 0, 50}, {10, 10, 100}};
    g.setup.paths.push_back(path);
    Start();

    // A missing path gives the bracketed result of each getter and changes nothing.
    const struct
    {
        const char* name;
        // The result for a path that does not exist. It is -1 except for path_get_closed, which
        // gives 0, the same answer as for an open path.
        double missing;
    } getters[] = {{"path_get_length", -1}, {"path_get_kind", -1}, {"path_get_closed", 0},
                   {"path_get_precision", -1}, {"path_get_number", -1}};
    // -1 lies below the list and 7 beyond its single path, so both bounds of the index check are
    // exercised.
    for (const auto& getter : getters)
        for (double p : {-1.0, 7.0})
            EXPECT_EQ(Real(getter.name, {R(p)}), getter.missing) << getter.name << " " << p;
    for (const char* name : {"path_get_point_x", "path_get_point_y", "path_get_point_speed", "path_get_x", "path_get_y",
                             "path_get_speed"})
        EXPECT_EQ(Real(name, {R(7), R(0)}), -1.0) << name;
    EXPECT_EQ(Real("path_exists", {R(7)}), 0.0);
    EXPECT_EQ(Text("path_get_name", {R(7)}), "<undefined>");
    EXPECT_EQ(Do("path_set_kind", {R(7), R(1)}).raised, false);
    EXPECT_EQ(Do("path_rotate", {R(7), R(90)}).raised, false);

    EXPECT_EQ(Real("path_exists", {R(0)}), 1.0);
    EXPECT_EQ(Text("path_get_name", {R(0)}), "pth_square");
    EXPECT_EQ(Real("path_get_number", {R(0)}), 3.0);
    EXPECT_EQ(Real("path_get_length", {R(0)}), 20.0);
    EXPECT_EQ(Real("path_get_point_x", {R(0), R(1)}), 10.0);
    EXPECT_EQ(Real("path_get_point_speed", {R(0), R(1)}), 50.0);
    EXPECT_EQ(Real("path_get_point_y", {R(0), R(9)}), 0.0) << "a point outside the range reads empty";
    // Positions run from 0 to 1 over the length. 0.5 of 20 is 10, exactly the corner at (10, 0),
    // so x is 10; position 1 is the end point, so y is 10.
    EXPECT_EQ(Real("path_get_x", {R(0), R(0.5)}), 10.0);
    EXPECT_EQ(Real("path_get_y", {R(0), R(1.0)}), 10.0);

    // Each setter read back.
    Do("path_set_kind", {R(0), R(1)});
    EXPECT_EQ(Real("path_get_kind", {R(0)}), 1.0);
    Do("path_set_closed", {R(0), R(1)});
    EXPECT_EQ(Real("path_get_closed", {R(0)}), 1.0);
    Do("path_set_precision", {R(0), R(7)});
    EXPECT_EQ(Real("path_get_precision", {R(0)}), 7.0);
    Do("path_set_kind", {R(0), R(0)});
    Do("path_set_closed", {R(0), R(0)});
    // Appends (0, 10) with speed 25 as point 3. The edits that follow build on each other: the
    // insert at 0 makes five points, the change rewrites that new point, and deleting it brings
    // back the four points with (0, 0) first.
    Do("path_add_point", {R(0), R(0), R(10), R(25)});
    EXPECT_EQ(Real("path_get_number", {R(0)}), 4.0);
    EXPECT_EQ(Real("path_get_point_speed", {R(0), R(3)}), 25.0);
    Do("path_insert_point", {R(0), R(0), R(-5), R(0), R(1)});
    EXPECT_EQ(Real("path_get_point_x", {R(0), R(0)}), -5.0);
    Do("path_change_point", {R(0), R(0), R(-6), R(1), R(2)});
    EXPECT_EQ(Real("path_get_point_x", {R(0), R(0)}), -6.0);
    EXPECT_EQ(Real("path_get_point_y", {R(0), R(0)}), 1.0);
    Do("path_delete_point", {R(0), R(0)});
    EXPECT_EQ(Real("path_get_number", {R(0)}), 4.0);
    // Moves every point by (100, 200), so the first goes from (0, 0) to (100, 200) and the last
    // from (0, 10) to (100, 210).
    Do("path_shift", {R(0), R(100), R(200)});
    EXPECT_EQ(Real("path_get_point_x", {R(0), R(0)}), 100.0);
    EXPECT_EQ(Real("path_get_point_y", {R(0), R(0)}), 200.0);
    // After the reversal the former last point is first. Its x is 100 like that of the old first
    // point, so it is y, 210 instead of 200, that proves the order changed.
    Do("path_reverse", {R(0)});
    EXPECT_EQ(Real("path_get_point_x", {R(0), R(0)}), 100.0);
    EXPECT_EQ(Real("path_get_point_y", {R(0), R(0)}), 210.0);

    // Copies, appends and deletes.
    const double copy = Real("path_duplicate", {R(0)});
    // New paths take the next free index: the game started with path 0, so the duplicate is 1 and
    // the added path below is 2, a number that also ends its generated name.
    EXPECT_EQ(copy, 1.0);
    EXPECT_EQ(Real("path_get_number", {R(copy)}), 4.0);
    // The copy has its own points: appending path 0 to it gives 4 + 4 = 8 there, while path 0
    // keeps 4, as the later assign from it shows.
    Do("path_append", {R(copy), R(0)});
    EXPECT_EQ(Real("path_get_number", {R(copy)}), 8.0);
    Do("path_append", {R(copy), R(42)});
    EXPECT_EQ(Real("path_get_number", {R(copy)}), 8.0) << "a missing path to append adds nothing";
    const double added = Real("path_add", {});
    EXPECT_EQ(added, 2.0);
    EXPECT_EQ(Text("path_get_name", {R(added)}), "__newpath2");
    Do("path_assign", {R(added), R(0)});
    EXPECT_EQ(Real("path_get_number", {R(added)}), 4.0);
    Do("path_clear_points", {R(added)});
    EXPECT_EQ(Real("path_get_number", {R(added)}), 0.0);
    EXPECT_EQ(Real("path_delete", {R(added)}), 1.0);
    EXPECT_EQ(Real("path_exists", {R(added)}), 0.0);

    // The calls that raise an error rather than returning a quiet result. path_assign gives the
    // same message whether the target (-1) or the source (9) is missing. For path_append a missing
    // target is an error, but a missing source, as tested above, is not.
    const struct
    {
        const char* name;
        std::vector<double> args;
        const char* message;
    } errors[] = {
        {"path_duplicate", {9}, "Trying to duplicate non-existing path."},
        {"path_delete", {9}, "Trying to delete non-existing path."},
        {"path_assign", {-1, 0}, "Error assigning a path."},
        {"path_assign", {0, 9}, "Error assigning a path."},
        {"path_append", {9, 0}, "Appending to non-existing path."},
    };
    for (const auto& e : errors)
    {
        std::vector<RValue> args;
        for (double d : e.args)
            args.push_back(R(d));
        // The message is searched for the expected text and not compared whole, because the error
        // may carry other text around it.
        const Outcome o = Do(e.name, args);
        EXPECT_TRUE(o.raised) << e.name;
        EXPECT_NE(o.message.find(e.message), std::string::npos) << e.name << ": " << o.message;
    }
    // With errors suppressed the result named with the error is left.
    g_SuppressErrors = true;
    EXPECT_EQ(Real("path_duplicate", {R(9)}), 0.0);
    EXPECT_EQ(Real("path_delete", {R(9)}), 0.0);
    // The flag is global. Left on, it would keep the errors that later tests wait for from being
    // raised.
    g_SuppressErrors = false;
}

// Appending a path to itself makes the source grow with the target, so the count doubles: 2, 4, 8
// and so on. Unbounded, 40 rounds would reach 2 * 2^40 points, so the loop is sure to meet the
// limit. The result must be exactly kMaxPathPoints, which means the last append that fits in part
// fills the rest.
TEST(PathAppend, SelfAppendStopsAtTheBound)
{
    CPath path;
    path.AddPoint(0, 0, 100);
    path.AddPoint(1, 0, 100);
    for (int i = 0; i < 40; ++i)
        path.Append(&path);
    EXPECT_EQ(path.GetNumber(), kMaxPathPoints) << "2 points doubled up to the bound and no further";
}

// ---- Timelines ----

TEST_F(Resources, TimelinesMissingMomentsAndScripts)
{
    // One timeline without moments. It tells two answers apart that are easy to mix up: a missing
    // timeline gives -1 for size and last moment, an empty one gives 0.
    kit::TimeLineInfo timeline;
    timeline.name = "tl_a";
    g.setup.timelines.push_back(timeline);
    const int scr = AddScript("scr_moment", "exit.i\n");
    Start();

    EXPECT_EQ(Real("timeline_exists", {R(0)}), 1.0);
    EXPECT_EQ(Real("timeline_exists", {R(3)}), 0.0);
    EXPECT_EQ(Text("timeline_get_name", {R(0)}), "tl_a");
    EXPECT_EQ(Real("timeline_size", {R(3)}), -1.0);
    EXPECT_EQ(Real("timeline_max_moment", {R(3)}), -1.0);
    EXPECT_EQ(Real("timeline_size", {R(0)}), 0.0);
    EXPECT_EQ(Real("timeline_max_moment", {R(0)}), 0.0) << "an empty timeline";

    // Built-ins that take a script expect its id, which is the script's position plus
    // FUNCTION_INDEX_SCRIPT, and not the position AddScript returns.
    const double script = double(FUNCTION_INDEX_SCRIPT + scr);
    // Step 10 is added before step 4 on purpose. Moments are kept sorted by step, so moment 0 must
    // end up as step 4 although it was added second.
    Do("timeline_moment_add_script", {R(0), R(10), R(script)});
    Do("timeline_moment_add_script", {R(0), R(4), R(script)});
    EXPECT_EQ(Real("timeline_size", {R(0)}), 2.0);
    EXPECT_EQ(Real("timeline_max_moment", {R(0)}), 10.0);
    CTimeLine* t = TimeLine_ByIndex(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetMomentTime(0), 4);
    // The event of step 10, which is at position 1 after sorting. It is kept to show that adding
    // to the same step again does not replace it.
    const uintptr_t before = t->GetEvent(1);
    // A step that has a moment keeps it: neither a new moment nor a new action.
    Do("timeline_moment_add_script", {R(0), R(10), R(script + 1)});
    EXPECT_EQ(Real("timeline_size", {R(0)}), 2.0);
    EXPECT_EQ(t->GetEvent(1), before);
    Do("timeline_moment_clear", {R(0), R(4)});
    EXPECT_EQ(Real("timeline_size", {R(0)}), 1.0);
    // Clearing needs an exact step: nothing is at 5, so the moment at step 10 stays and the size
    // is still 1.
    Do("timeline_moment_clear", {R(0), R(5)});
    EXPECT_EQ(Real("timeline_size", {R(0)}), 1.0);
    Do("timeline_clear", {R(0)});
    EXPECT_EQ(Real("timeline_size", {R(0)}), 0.0);

    const double added = Real("timeline_add", {});
    EXPECT_EQ(added, 1.0);
    EXPECT_EQ(Text("timeline_get_name", {R(added)}), "__newtimeline1");
    EXPECT_EQ(Real("timeline_delete", {R(added)}), 1.0);
    // The index is not valid any more after the delete, so a second delete raises an error instead
    // of returning 0 quietly.
    const Outcome missing = Do("timeline_delete", {R(added)});
    EXPECT_TRUE(missing.raised);
    EXPECT_NE(missing.message.find("Trying to delete non-existing timeline."), std::string::npos);
    // The log is emptied first, so that the comparison sees what this one call wrote and nothing
    // from the start of the game.
    log.text.clear();
    Do("timeline_moment_add", {R(0), R(1), S("x = 1")});
    EXPECT_EQ(log.text, "timeline_moment_add :: deprecated function\n");
}

// ---- Objects ----

TEST_F(Resources, ObjectsGetSetAndMissing)
{
    // Object 0 gets values that differ from the defaults, and object 1 is left with the defaults
    // apart from its parent. A getter that read the wrong object or a fixed value would then fail
    // in one of the two columns. The fields are set before Start because the objects are built
    // from this description.
    const int a = g.Object("obj_a", true);
    g.setup.objects[size_t(a)].sprite = 3;
    g.setup.objects[size_t(a)].mask = 4;
    g.setup.objects[size_t(a)].solid = true;
    g.setup.objects[size_t(a)].usesPhysics = true;
    g.Object("obj_b", false, a);
    Start();

    const struct
    {
        const char* name;
        // Expected results for object 0, object 1 and an object that does not exist. Missing
        // objects give -1 where the result is an index and 0 where it is a yes or no.
        double of0, of1, missing;
    } getters[] = {
        {"object_exists", 1, 1, 0},       {"object_get_sprite", 3, -1, -1}, {"object_get_solid", 1, 0, 0},
        {"object_get_visible", 1, 1, 0},  {"object_get_persistent", 1, 0, 0}, {"object_get_mask", 4, -1, -1},
        {"object_get_parent", -1, 0, -1}, {"object_get_physics", 1, 0, 0},
    };
    for (const auto& getter : getters)
    {
        EXPECT_EQ(Real(getter.name, {R(0)}), getter.of0) << getter.name;
        EXPECT_EQ(Real(getter.name, {R(1)}), getter.of1) << getter.name;
        EXPECT_EQ(Real(getter.name, {R(99)}), getter.missing) << getter.name;
        EXPECT_EQ(Real(getter.name, {R(-1)}), getter.missing) << getter.name;
    }
    EXPECT_EQ(Text("object_get_name", {R(1)}), "obj_b");
    EXPECT_EQ(Text("object_get_name", {R(99)}), "<undefined>");

    // Applied to object 1 from top to bottom, and the order counts: the flags left after the last
    // row are checked below. Solid and persistent are set both ways, so that a setter that can
    // only set or only clear its bit is found.
    const struct
    {
        const char* setter;
        const char* getter;
        double value, readBack;
    } setters[] = {
        {"object_set_sprite", "object_get_sprite", 8, 8},    {"object_set_mask", "object_get_mask", 2, 2},
        {"object_set_solid", "object_get_solid", 0, 0},      {"object_set_solid", "object_get_solid", 1, 1},
        {"object_set_visible", "object_get_visible", 0, 0},  {"object_set_persistent", "object_get_persistent", 0, 0},
        {"object_set_persistent", "object_get_persistent", 1, 1},
    };
    for (const auto& s : setters)
    {
        Do(s.setter, {R(1), R(s.value)});
        EXPECT_EQ(Real(s.getter, {R(1)}), s.readBack) << s.setter << " " << s.value;
        EXPECT_FALSE(Do(s.setter, {R(99), R(s.value)}).raised) << "a missing object changes nothing";
    }
    // After the table solid and persistent were last set to 1 and visible to 0. The flags are
    // masked to these three bits, so others the object may have do not matter; the check shows
    // that the setters leave each other's bits alone.
    EXPECT_EQ(Object_Data(1)->m_flags & (OF_SOLID | OF_VISIBLE | OF_PERSISTENT), OF_SOLID | OF_PERSISTENT);

    const double added = Real("object_add", {});
    EXPECT_EQ(Real("object_exists", {R(added)}), 1.0);
    EXPECT_EQ(Real("object_delete", {R(added)}), 1.0);
    EXPECT_EQ(Real("object_exists", {R(added)}), 0.0);
    const Outcome again = Do("object_delete", {R(added)});
    EXPECT_TRUE(again.raised);
    EXPECT_NE(again.message.find("Trying to delete non-existing object."), std::string::npos);
    log.text.clear();
    Do("object_event_add", {R(0), R(0), R(0), S("x = 1")});
    EXPECT_EQ(log.text, "object_event_add :: deprecated function\n");
}

TEST_F(Resources, ParentsAncestryCyclesAndInheritedEvents)
{
    // a and b each have a step event; c starts under a, d under c.
    const int a = g.Object("obj_a");
    const int b = g.Object("obj_b");
    const int c = g.Object("obj_c", false, a);
    const int d = g.Object("obj_d", false, c);
    // Every event writes its own line to the log, which lets the test tell whose event ran once
    // the events are inherited.
    g.Event(a, kStep, 0, g.Say("a_step", {"a step"}));
    g.Event(b, kStep, 1, g.Say("b_begin", {"b begin"}));
    g.Event(c, kCreate, 0, g.Say("c_create", {"c create"}));
    Start();
    CObject* oc = Object_Data(c);
    CObject* od = Object_Data(d);

    // The relation reaches over several levels, as d is under a through c. It goes one way, so a
    // is not under c, and no object is its own ancestor. A missing object has none.
    const struct
    {
        int o, parent;
        double ancestor;
    } ancestry[] = {{c, a, 1}, {d, a, 1}, {d, c, 1}, {a, a, 0}, {c, c, 0}, {a, c, 0}, {b, a, 0}, {99, a, 0}};
    for (const auto& x : ancestry)
        EXPECT_EQ(Real("object_is_ancestor", {R(x.o), R(x.parent)}), x.ancestor) << x.o << " under " << x.parent;

    EXPECT_TRUE(od->HasEvent(kStep, 0)) << "inherited from a through c";
    // A missing parent and a cycle keep the old parent, and the events inherited through it.
    const Outcome missing = Do("object_set_parent", {R(c), R(50)});
    EXPECT_TRUE(missing.raised);
    EXPECT_NE(missing.message.find("Setting a non-existing parent."), std::string::npos);
    // d is under c and c is under a, so putting a under d would close a ring in which a walk up
    // the parents never ends. It has to be refused before anything is changed.
    const Outcome cycle = Do("object_set_parent", {R(a), R(d)});
    EXPECT_TRUE(cycle.raised);
    EXPECT_NE(cycle.message.find("Creating a cycle in the parent relation."), std::string::npos);
    EXPECT_EQ(Real("object_get_parent", {R(c)}), double(a));
    EXPECT_EQ(Real("object_get_parent", {R(a)}), -1.0);
    EXPECT_TRUE(oc->HasEvent(kStep, 0));
    EXPECT_TRUE(od->HasEvent(kStep, 0));
    // Setting an object as its own parent does nothing.
    EXPECT_FALSE(Do("object_set_parent", {R(c), R(c)}).raised);
    EXPECT_EQ(Real("object_get_parent", {R(c)}), double(a));

    // Moved under b: c and d lose a's step and gain b's begin step, and the event lists follow.
    CInstance* ofD = Run_CreateInstance(d, 0, 0);
    ASSERT_NE(ofD, nullptr);
    // An instance is also counted by the ancestors of its object: this one is of d, and a counts
    // it through c. Changing a parent therefore has to move live instances between lists, not just
    // event tables.
    EXPECT_EQ(Object_Data(a)->LiveInstanceCount(), 1);
    // The parent of c alone is changed, but d inherits through c, so d's events, its instances and
    // the event lists must be rebuilt as well.
    Do("object_set_parent", {R(c), R(b)});
    EXPECT_EQ(Real("object_get_parent", {R(c)}), double(b));
    EXPECT_EQ(Real("object_is_ancestor", {R(d), R(b)}), 1.0);
    EXPECT_EQ(Real("object_is_ancestor", {R(d), R(a)}), 0.0);
    EXPECT_FALSE(oc->HasEvent(kStep, 0));
    EXPECT_FALSE(od->HasEvent(kStep, 0));
    EXPECT_TRUE(od->HasEvent(kStep, 1));
    EXPECT_TRUE(od->HasEvent(kCreate, 0)) << "c's own event still reaches d";
    // The list counts the objects that have the event, their own or inherited. Before the move it
    // held a, c and d.
    EXPECT_EQ(EventList_Count(kStep, 0), 1) << "only a has a normal step now";
    EXPECT_EQ(EventList_Count(kStep, 1), 3) << "b, c and d";
    EXPECT_EQ(Object_Data(a)->LiveInstanceCount(), 0) << "d's instance left a's list";
    EXPECT_EQ(Object_Data(b)->LiveInstanceCount(), 1);
    log.text.clear();
    // The sole instance is of d, which has no begin step of its own. The line it logs comes from b
    // through c and appears once, so the instance is not listed twice.
    HandleStep(1);
    EXPECT_EQ(log.text, "b begin\n");

    // A parent below 0 clears it.
    Do("object_set_parent", {R(c), R(-1)});
    // c now has no parent, but d is still under c. What both had from b is gone: the begin step is
    // left with b alone, and b counts no instance.
    EXPECT_EQ(Real("object_get_parent", {R(c)}), -1.0);
    EXPECT_FALSE(od->HasEvent(kStep, 1));
    EXPECT_EQ(Object_Data(b)->LiveInstanceCount(), 0);
    EXPECT_EQ(EventList_Count(kStep, 1), 1);
}

TEST_F(Resources, EventClearRebuildsTheListsAndUncoversTheParentsEvent)
{
    // A chain of three, c under b under a. a and b both have user event 0, so b's hides a's, while
    // the step belongs to b alone with nothing above it to take its place.
    const int a = g.Object("obj_a");
    const int b = g.Object("obj_b", false, a);
    const int c = g.Object("obj_c", false, b);
    g.Event(a, kOther, 10, g.Say("a_user", {"a user"}));
    g.Event(b, kOther, 10, g.Say("b_user", {"b user"}));
    g.Event(b, kStep, 0, g.Say("b_step", {"b step"}));
    Start();
    // b has the step itself and c inherits it; a has none. After the clear nothing further up
    // provides one, so the count falls from 2 to 0.
    EXPECT_EQ(EventList_Count(kStep, 0), 2);
    Do("object_event_clear", {R(b), R(kStep), R(0)});
    EXPECT_EQ(EventList_Count(kStep, 0), 0) << "b and c had the step; neither has it now";
    EXPECT_FALSE(Object_Data(c)->HasEvent(kStep, 0));
    // b's own user event goes; a's shows through in b and c.
    Do("object_event_clear", {R(b), R(kOther), R(10)});
    CInstance* ofC = Run_CreateInstance(c, 0, 0);
    ASSERT_NE(ofC, nullptr);
    log.text.clear();
    // Runs as the instance of c, which has no user event of its own. Before the clear the search
    // upwards would have ended at b; now it goes on to a.
    Do("event_user", {R(0)}, ofC);
    EXPECT_EQ(log.text, "a user\n");
    // An event the object only inherits, or does not have, is left alone.
    Do("object_event_clear", {R(c), R(kOther), R(10)});
    Do("object_event_clear", {R(99), R(kOther), R(10)});
    log.text.clear();
    // The same answer as before shows that clearing on c did not reach up and remove the event
    // from a, where it is defined.
    Do("event_user", {R(0)}, ofC);
    EXPECT_EQ(log.text, "a user\n");
}

// ---- Rooms ----

TEST_F(Resources, RoomsSetReadBackDuplicateAndViews)
{
    // The game starts as version 2 below because the viewport and camera built-ins are registered
    // for that version alone.
    kit::RoomInfo room;
    room.name = "rm_main";
    room.flags |= 1; // views on
    kit::RoomViewInfo view;
    view.words[0] = 1;
    room.views = {view};
    g.Room(room);
    g.Object("obj_a");
    Start(2);

    EXPECT_EQ(Real("room_exists", {R(0)}), 1.0);
    EXPECT_EQ(Real("room_exists", {R(5)}), 0.0);
    EXPECT_EQ(Text("room_get_name", {R(0)}), "rm_main");
    // The setters change the room's definition, and there are no getters for these fields among
    // the built-ins, so the tests read them from the room itself.
    CRoom* r = Room_ByIndex(0);
    Do("room_set_width", {R(0), R(320)});
    Do("room_set_height", {R(0), R(200)});
    Do("room_set_caption", {R(0), S("The Caption")});
    Do("room_set_persistent", {R(0), R(1)});
    Do("room_set_background_colour", {R(0), R(0x123456), R(0)});
    Do("room_set_view_enabled", {R(0), R(0)});
    EXPECT_EQ(r->m_width, 320);
    EXPECT_EQ(r->m_height, 200);
    EXPECT_STREQ(r->m_pCaption, "The Caption");
    EXPECT_TRUE(r->m_persistent);
    EXPECT_EQ(r->m_colour, 0x123456u);
    EXPECT_FALSE(r->m_showColour);
    EXPECT_FALSE(r->m_enableViews);
    // The other spelling must set the same two fields. The values are the opposite of the earlier
    // call, a new colour and shown instead of hidden, so a call without effect would be seen.
    Do("room_set_background_color", {R(0), R(0xFF), R(1)});
    EXPECT_EQ(r->m_colour, 0xFFu);
    EXPECT_TRUE(r->m_showColour);
    Do("room_set_caption", {R(0), S("Second")});
    EXPECT_STREQ(r->m_pCaption, "Second");

    // After the room and view come visible, x, y, width and height. The getter returns those five
    // in the same order, so distinct numbers reveal any swap.
    Do("room_set_viewport", {R(0), R(2), R(1), R(10), R(20), R(300), R(150)});
    EXPECT_EQ(Do("room_get_viewport", {R(0), R(2)}).array, (std::vector<double>{1, 10, 20, 300, 150}));
    // The views are numbered 0 to 7, so 8 and -1 are the nearest numbers outside. Setting does
    // nothing and raises no error, reading gives five zeros, and the camera is -1.
    for (double v : {8.0, -1.0})
    {
        EXPECT_FALSE(Do("room_set_viewport", {R(0), R(v), R(1), R(1), R(1), R(1), R(1)}).raised);
        EXPECT_EQ(Do("room_get_viewport", {R(0), R(v)}).array, (std::vector<double>{0, 0, 0, 0, 0})) << v;
        EXPECT_EQ(Real("room_get_camera", {R(0), R(v)}), -1.0);
    }
    EXPECT_EQ(Do("room_get_viewport", {R(7), R(0)}).array, (std::vector<double>{0, 0, 0, 0, 0}));
    EXPECT_EQ(Real("room_get_camera", {R(7), R(0)}), -1.0);
    // The number is stored as given; no camera 12 is made here.
    Do("room_set_camera", {R(0), R(3), R(12)});
    EXPECT_EQ(Real("room_get_camera", {R(0), R(3)}), 12.0);
    // Back to no camera before the room is duplicated. The loop below looks up the camera of each
    // view whose id is not -1 and requires that it exists.
    Do("room_set_camera", {R(0), R(3), R(-1)});

    // A duplicate's cameras are not room cameras, so ending a room destroys none the two share.
    const double copy = Real("room_duplicate", {R(0)});
    EXPECT_EQ(copy, 1.0);
    EXPECT_EQ(Text("room_get_name", {R(copy)}), "__newroom1");
    EXPECT_EQ(Room_ByIndex(1)->m_width, 320);
    // Counted so that the loop cannot pass by finding nothing: without view cameras in the copy
    // the check on m_roomCamera would never run.
    int cameras = 0;
    for (const RoomView* v : Room_ByIndex(1)->m_views)
        if (v != nullptr && v->cameraId != -1)
        {
            const CCamera* camera = g_CameraManager.GetCamera(v->cameraId);
            ASSERT_NE(camera, nullptr);
            EXPECT_FALSE(camera->m_roomCamera) << "view camera " << v->cameraId;
            ++cameras;
        }
    EXPECT_GT(cameras, 0) << "the copy has view cameras";
    // Unlike path_duplicate, a missing room raises no error here and the result is -1.
    EXPECT_EQ(Real("room_duplicate", {R(9)}), -1.0);

    // Instances added to a definition come with it when the room is entered.
    const double id = Real("room_instance_add", {R(copy), R(12.7), R(30), R(0)});
    EXPECT_GT(id, 100000.0);
    EXPECT_EQ(Real("room_instance_add", {R(9), R(0), R(0), R(0)}), -1.0);
    EXPECT_FALSE(Do("room_instance_clear", {R(copy)}).raised);
    // Entering the room turns its instance definitions into live instances, so this has to come
    // after room_instance_add.
    SwitchRoom(int32_t(copy));
    ASSERT_NE(g_CurrentRoom, nullptr);
    EXPECT_EQ(g_CurrentRoom->m_width, 320);
    const CInstance* placed = nullptr;
    // Looks for the instance by the id room_instance_add returned, which shows that the id given
    // for the definition is the one the live instance gets.
    for (CInstance* inst = g_CurrentRoom->m_pFirstActive; inst != nullptr; inst = inst->m_pNextActive)
        if (inst->m_id == int32_t(id)) placed = inst;
    ASSERT_NE(placed, nullptr);
    // The position is stored as a whole number and the fraction is dropped: 12.7 becomes 12, where
    // rounding would give 13.
    EXPECT_EQ(placed->i_x, 12.0f);
    EXPECT_EQ(placed->i_y, 30.0f);

    const double added = Real("room_add", {});
    EXPECT_EQ(Text("room_get_name", {R(added)}), "__newroom" + std::to_string(int(added)));
    Do("room_assign", {R(added), R(0)});
    EXPECT_EQ(Room_ByIndex(int32_t(added))->m_width, 320);
    const Outcome bad = Do("room_assign", {R(added), R(40)});
    EXPECT_TRUE(bad.raised);
    EXPECT_NE(bad.message.find("Error assigning a room."), std::string::npos);
}

TEST_F(Resources, InstancesAddedToARoomOthersShareLeaveTheOthersWhole)
{
    kit::RoomInfo room;
    room.name = "rm_main";
    // Room 0 starts with a single instance at (1, 2). The second room added below is empty, so
    // whatever room 1 holds later came from the assignment.
    const int main = g.Room(room);
    const int a = g.Object("obj_a");
    g.Place(main, a, 1, 2);
    g.Room(kit::RoomInfo{});
    Start();
    // Room 1 takes room 0's definitions by assignment and so shares its array; growing room 0's
    // array freed it under room 1 (the sweep found it).
    Do("room_assign", {R(1), R(0)});
    // Many more instances than the one the room began with, so its array has to grow. Room 0 then
    // has 1 + 40 = 41 definitions and room 1 must still have 1.
    for (int i = 0; i < 40; ++i)
        Do("room_instance_add", {R(0), R(i), R(0), R(a)});
    EXPECT_EQ(Room_ByIndex(0)->m_instanceDefCount, 41);
    EXPECT_EQ(Room_ByIndex(1)->m_instanceDefCount, 1);
    // Now the other side of the sharing: room 1 grows in its turn. Its first definition must still
    // be the placed one with x = 1, and the new one with x = 5 follows it.
    const double id = Real("room_instance_add", {R(1), R(5), R(6), R(a)});
    EXPECT_GT(id, 100000.0);
    ASSERT_EQ(Room_ByIndex(1)->m_instanceDefCount, 2);
    EXPECT_EQ(Room_ByIndex(1)->m_pInstanceDefs[0].x, 1);
    EXPECT_EQ(Room_ByIndex(1)->m_pInstanceDefs[1].x, 5);
    // A duplicate must get both definitions, the one that came by assignment and the one added
    // afterwards.
    const double copy = Real("room_duplicate", {R(1)});
    EXPECT_EQ(Room_ByIndex(int32_t(copy))->m_instanceDefCount, 2);
}

// ---- Scripts ----

TEST_F(Resources, ScriptNamesOfMethodsIdsBuiltinsAndTheGap)
{
    AddScript("scr_first", "exit.i\n");
    AddScript("scr_second", "exit.i\n");
    Start();
    // Numbers from 100000 up are scripts in the order they were added, and numbers below the
    // built-in count are built-ins. Two scripts exist, so 100005 names nothing and the result is
    // undefined.
    EXPECT_EQ(Text("script_get_name", {R(100000)}), "scr_first");
    EXPECT_EQ(Text("script_get_name", {R(100001)}), "scr_second");
    EXPECT_EQ(Text("script_get_name", {R(100005)}), "<undefined>");
    EXPECT_EQ(Text("script_get_name", {R(-3)}), "<undefined>");
    EXPECT_EQ(Text("script_get_name", {R(IndexOf("path_add"))}), "path_add");
    EXPECT_EQ(Text("script_get_name", {R(double(g_BuiltinFunctionCount) + 10)}), "<unknown>") << "the gap";
    // The last number before the scripts. It belongs to the gap between the built-ins and 100000,
    // where the answer is the text "<unknown>" and not undefined.
    EXPECT_EQ(Text("script_get_name", {R(99999)}), "<unknown>");

    // A method over a script gives the script's name; one over a built-in has none.
    RValue scriptMethod;
    SetUndefined(&scriptMethod);
    {
        // Makes the methods by calling the built-in "method" directly, with an undefined instance
        // to bind to and then the function's id. args is used for both calls, with just the id
        // replaced for the second.
        int32_t index = -1;
        BuiltinRegistry_Find("method", &index);
        RValue args[2];
        args[0] = kit::OfKind(VALUE_UNDEFINED);
        args[1] = R(100001);
        g_BuiltinFunctions[index].function(scriptMethod, nullptr, nullptr, 2, args);
        args[1] = R(double(IndexOf("path_add")));
        RValue builtinMethod;
        SetUndefined(&builtinMethod);
        g_BuiltinFunctions[index].function(builtinMethod, nullptr, nullptr, 2, args);
        // Both methods are known to nothing but local variables here, which the collector does not
        // see. Holding them keeps them alive through the calls below.
        GC_PushHolder(scriptMethod.pObj);
        GC_PushHolder(builtinMethod.pObj);
        RValue copy;
        SetUndefined(&copy);
        AssignValue(&copy, &scriptMethod);
        EXPECT_EQ(Do("script_get_name", {copy}).text, "scr_second");
        SetUndefined(&copy);
        AssignValue(&copy, &builtinMethod);
        // The kind is checked and not the text, because the result must really be undefined and
        // not a string that reads like it.
        EXPECT_EQ(Do("script_get_name", {copy}).kind, uint32_t(VALUE_UNDEFINED)) << "no name: no result";
        // Has to match the two pushes above. Fewer would leave a holder on a value about to be
        // freed, more would take away one that belongs to someone else.
        GC_PopHolders(2);
        FreeValue(&builtinMethod);
    }
    FreeValue(&scriptMethod);
    // One number from each range: the second script, a built-in's index, and the first number
    // after the two scripts, which does not exist.
    EXPECT_EQ(Real("script_exists", {R(100001)}), 1.0);
    EXPECT_EQ(Real("script_exists", {R(1)}), 1.0);
    EXPECT_EQ(Real("script_exists", {R(100002)}), 0.0);
}

TEST_F(Resources, ScriptExecuteExtOffsetsCountsAndBuiltinsWithTooFewArguments)
{
    // The script returns its argument count.
    AddScript("scr_count", "push.v builtin.argument_count\nret.v\n");
    Start();
    const double script = 100000;
    const double probe = IndexOf("probe_three");
    // The arguments after the array are an offset and a count, both optional. With 5 elements, no
    // offset passes 5, and offset 2 passes 5 - 2 = 3. Offset 5, just past the end, is allowed and
    // passes none, but 6 and -1 are errors. A count too large is cut to what is left: offset 1 and
    // count 40 give 4.
    const struct
    {
        std::vector<RValue> args; // after the id and the array
        double count;             // the arguments the script got
        const char* error;        // null: none
    } cases[] = {
        {{}, 5, nullptr},
        {{R(2)}, 3, nullptr},
        {{R(5)}, 0, nullptr},
        {{R(6)}, 0, "array base offset 6 is out of range 0..5"},
        {{R(-1)}, 0, "array base offset -1 is out of range 0..5"},
        {{R(1), R(2)}, 2, nullptr},
        {{R(1), R(40)}, 4, nullptr},
        {{R(1), R(0)}, 0, nullptr},
        {{R(1), R(-3)}, 0, nullptr}, // a negative count passes nothing
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    {
        const auto& c = cases[i];
        std::vector<RValue> args = {R(script), ArrayOf({10, 11, 12, 13, 14})};
        for (const RValue& a : c.args)
            args.push_back(a);
        const Outcome o = Do("script_execute_ext", args);
        // An error case has no result to compare, so it ends here after its message was checked.
        if (c.error != nullptr)
        {
            EXPECT_TRUE(o.raised) << "case " << i;
            EXPECT_NE(o.message.find(c.error), std::string::npos) << o.message;
            continue;
        }
        ASSERT_FALSE(o.raised) << "case " << i << ": " << o.message;
        // The script returns the number of arguments it received, so the result is the count that
        // was passed on.
        EXPECT_EQ(o.real, c.count) << "case " << i;
    }
    // The same lists to a built-in registered with 3 arguments.
    const struct
    {
        std::vector<RValue> args;
        int32_t passed; // the call's own count, fewer than the 3 it is registered with included
        std::vector<double> values;
    } probes[] = {
        {{}, 5, {10, 11, 12, 13, 14}},
        {{R(2)}, 3, {12, 13, 14}},
        {{R(5)}, 0, {}},
        {{R(3), R(1)}, 1, {13}},
        {{R(0), R(-2)}, 0, {}},
    };
    // Goes beyond the count checked for the script: the probe also shows which elements arrived.
    // Offset 3 with count 1 must pass exactly the element 13.
    for (const auto& p : probes)
    {
        std::vector<RValue> args = {R(probe), ArrayOf({10, 11, 12, 13, 14})};
        for (const RValue& a : p.args)
            args.push_back(a);
        // Reset for each case. Otherwise a call that did not reach the probe would be compared
        // with what the previous case left.
        s_probe = Probe{};
        const Outcome o = Do("script_execute_ext", args);
        ASSERT_FALSE(o.raised) << o.message;
        EXPECT_EQ(o.real, 77.0);
        EXPECT_EQ(s_probe.argc, p.passed);
        EXPECT_EQ(s_probe.values, p.values);
        // Checks the slots after the passed values up to the registered 3. With one value passed
        // these are slots 1 and 2; with five there are none and the loop does not run.
        for (size_t k = p.values.size(); k < s_probe.kinds.size(); ++k)
            EXPECT_EQ(s_probe.kinds[k], uint32_t(VALUE_UNDEFINED)) << "slot " << k << " past the count";
    }
    // A 3-element array to a built-in passes 3.
    s_probe = Probe{};
    Do("script_execute_ext", {R(probe), ArrayOf({1, 2, 3})});
    EXPECT_EQ(s_probe.values, (std::vector<double>{1, 2, 3}));

    // script_execute: the arguments after the id, their count as given; undefined past it in memory.
    EXPECT_EQ(Real("script_execute", {R(script), R(7), R(8)}), 2.0);
    s_probe = Probe{};
    EXPECT_EQ(Real("script_execute", {R(probe), R(4)}), 77.0);
    EXPECT_EQ(s_probe.argc, 1);
    // The count stays 1 as given, but the two further slots the built-in is registered with are
    // filled with undefined, so reading them finds a defined value.
    EXPECT_EQ(s_probe.kinds, (std::vector<uint32_t>{VALUE_REAL, VALUE_UNDEFINED, VALUE_UNDEFINED}));
    // draw_sprite read its four arguments past the one given; now the missing ones are undefined
    // and its reader refuses them.
    const Outcome drawn = Do("script_execute", {R(IndexOf("draw_sprite"))});
    EXPECT_TRUE(drawn.raised);
    const Outcome drawnExt = Do("script_execute_ext", {R(IndexOf("draw_sprite")), ArrayOf({0})});
    EXPECT_TRUE(drawnExt.raised);

    // For both built-ins an id is refused when it lies past the last script or below 0;
    // script_execute is also tried with one in the gap below 100000 and with no id at all. The
    // last two rows have a valid script but no array, once with a number in its place and once
    // with nothing. The message counts arguments from 1, so the array is argument 2.
    const struct
    {
        std::vector<RValue> args;
        const char* name;
        const char* error;
    } errors[] = {
        {{R(100009)}, "script_execute", "Trying to execute non-existing script."},
        {{R(-1)}, "script_execute", "Trying to execute non-existing script."},
        {{R(99999)}, "script_execute", "Trying to execute non-existing script."},
        {{}, "script_execute", "Trying to execute non-existing script."},
        {{R(100009), ArrayOf({})}, "script_execute_ext", "Trying to execute non-existing script."},
        {{R(-4), ArrayOf({})}, "script_execute_ext", "Trying to execute non-existing script."},
        {{R(script), R(3)}, "script_execute_ext", "script_execute_ext : argument 2 is not an array"},
        {{R(script)}, "script_execute_ext", "script_execute_ext : argument 2 is not an array"},
    };
    for (const auto& e : errors)
    {
        const Outcome o = Do(e.name, e.args);
        EXPECT_TRUE(o.raised) << e.name;
        EXPECT_NE(o.message.find(e.error), std::string::npos) << e.name << ": " << o.message;
    }
}
} // namespace
