// The layer built-ins as scripts call them, in a room of layers, instances, backgrounds, sprites,
// tilemaps and tiles: one table of calls with their results, log lines and script errors (run with
// errors raised and suppressed), the registration order, the state changes the table cannot show,
// tile maps cell by cell, the tile-data bits, and a target room that is not running.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../Code/Code_GCTestKit.h"
#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Iterator.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Draw/Room_Draw.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "kit/Kit_Capture.h"

namespace
{
TRoutine Routine(const char* name)
{
    for (int32_t i = 0; i < g_LayerBuiltinCount; ++i)
        if (strcmp(g_LayerBuiltins[i].name, name) == 0) return g_LayerBuiltins[i].function;
    ADD_FAILURE() << "no built-in " << name;
    return nullptr;
}

std::string Format(const RValue& v)
{
    char text[64];
    switch (v.kind & KIND_MASK)
    {
    case VALUE_REAL:
        snprintf(text, sizeof text, "%.10g", v.val);
        return text;
    case VALUE_BOOL:
        return v.val != 0.0 ? "true" : "false";
    case VALUE_STRING:
        return std::string("'") + (v.pRefString != nullptr ? v.pRefString->Get() : "") + "'";
    case VALUE_ARRAY:
    {
        std::string out = "[";
        for (int32_t i = 0; v.pArray != nullptr && i < v.pArray->m_length; ++i)
            out += (i > 0 ? "," : "") + Format(v.pArray->m_pArray[i]);
        return out + "]";
    }
    case VALUE_UNDEFINED:
        return "undefined";
    default:
        return "kind " + std::to_string(v.kind & KIND_MASK);
    }
}

struct Outcome
{
    std::string result;
    std::string log;
    std::string error; // "" when nothing was raised
};

// The room of the tests. Layers by id (depth, name): 10 (0, foo), 14 (0, zz), 15 (0, managed),
// 7 (50, "5"), 11 (100, Foo), 5 (200, bg), 12 (300, managed), 13 (400, tiles).
class LayerBuiltins : public gckit::CollectorTest
{
  protected:
    void SetUp() override
    {
        gckit::CollectorTest::SetUp();
        Object_InitRegistry();
        m_savedVersion = g_IsDataVersion2;
        g_IsDataVersion2 = true;
        Layer_InitPools();
        g_LayerTargetRoom = -1;
        g_ForceLayerDepth = false;
        g_ForcedLayerDepth = 0.0f;
        Run_ClearDeferred();
        parent = Object_Add();
        child = Object_Add();
        Object_Data(child)->m_parentIndex = parent;

        // Tile set 0: four 16 x 16 tiles, one frame each.
        g_Backgrounds = static_cast<CBackground**>(MEM_ALLOC(sizeof(CBackground*)));
        g_BackgroundNames = static_cast<char**>(MEM_ALLOC(sizeof(char*)));
        g_BackgroundCount = 1;
        g_Backgrounds[0] = new CBackground();
        g_BackgroundNames[0] = StringDuplicate("ts");
        CBackground* set = g_Backgrounds[0];
        set->tile_width = set->tile_height = 16;
        set->tile_columns = 4;
        set->tile_count = 4;
        set->frames_per_tile = 1;

        // Sprite 0: four frames of 4 x 4.
        std::vector<uint8_t> rgba(16 * 4 * 4, 0xFF);
        const int32_t sprite = Sprite_CreateEmpty();
        Sprite_Data(sprite)->LoadFromPixels(rgba.data(), 16, 4, 4, false, false, false, 0, 0, true);

        room = new CRoom();
        other = new CRoom();
        g_CurrentRoom = room;
        Build(room);
    }

    void TearDown() override
    {
        g_SuppressErrors = false;
        g_CurrentRoom = nullptr;
        g_LayerTargetRoom = -1;
        Run_ClearDeferred();
        Room_FreeLayers(room);
        Room_FreeLayers(other);
        delete room;
        delete other;
        for (CInstance* instance : m_instances)
        {
            Instance_RemoveId(instance->m_id);
            RemoveFromRootContainer(instance);
        }
        InstanceIdMap_Free();
        Sprite_Free();
        Background_Free();
        Object_FreeAll();
        g_IsDataVersion2 = m_savedVersion;
        g_TileMask = 0x7FFFFFFFu;
        gckit::CollectorTest::TearDown();
    }

    CLayer* MakeLayer(CRoom* r, int32_t id, int32_t depth, const char* name, bool managed)
    {
        CLayer* layer = Layer_NewLayer();
        layer->m_id = id;
        layer->m_depth = depth;
        layer->m_managed = managed;
        layer->SetName(name);
        Room_InsertLayer(r, layer);
        Layer_RaiseIdFloor(id);
        return layer;
    }

    CInstance* Spawn(int32_t id, int32_t object)
    {
        CInstance* instance = new CInstance(id, object, false, 0.0f, 0.0f);
        Instance_AddId(instance);
        AddToRootContainer(instance);
        m_instances.push_back(instance);
        return instance;
    }

    template <typename T> T* Add(CRoom* r, CLayer* layer, int32_t kind, const char* key, const char* name = nullptr)
    {
        auto* e = static_cast<T*>(Layer_NewElement(kind));
        e->m_name = name;
        Layer_AddElement(r, layer, e, true);
        ids[key] = e->m_id;
        return e;
    }

    void Build(CRoom* r)
    {
        CLayer* foo = MakeLayer(r, 10, 0, "foo", false);
        MakeLayer(r, 14, 0, "zz", false);
        MakeLayer(r, 15, 0, nullptr, true);
        MakeLayer(r, 7, 50, "5", false);
        CLayer* Foo = MakeLayer(r, 11, 100, "Foo", false);
        CLayer* bg = MakeLayer(r, 5, 200, "bg", false);
        CLayer* managed = MakeLayer(r, 12, 300, nullptr, true);
        CLayer* tiles = MakeLayer(r, 13, 400, "tiles", false);
        CLayer* zz = Layer_FindById(r, 14);
        tiles->m_x = 2.0f;

        a = Spawn(100001, child);
        b = Spawn(100002, parent);
        d = Spawn(100003, parent);
        e = Spawn(100004, child);
        Layer_AddInstance(r, foo, a);
        Layer_AddInstance(r, foo, b);
        ids["ia"] = ElementOf(r, a);
        ids["ib"] = ElementOf(r, b);
        Add<CLayerSpriteElement>(r, foo, eLE_Sprite, "s2")->m_sprite = 0;
        d->m_instFlags |= IF_DEACTIVATED | IF_INDEACTIVELIST;
        Layer_AddInstance(r, foo, d);
        ids["id"] = ElementOf(r, d);
        Layer_AddInstance(r, managed, e);
        ids["ie"] = ElementOf(r, e);

        auto* back = Add<CLayerBackgroundElement>(r, bg, eLE_Background, "bgel", "bg");
        back->m_record = static_cast<LayerBackgroundRecord*>(MEM_ALLOC(sizeof(LayerBackgroundRecord)));
        back->m_record->visible = true;
        back->m_record->sprite = 0;
        back->m_record->xscale = back->m_record->yscale = 1.0f;
        back->m_record->colour = 0xFFFFFFFFu;
        back->m_record->alpha = 1.0f;
        back->m_record->imageSpeed = 1.0f;

        // On Foo, a tilemap without a tile set named like the layer, then a background named so
        // (each new element goes ahead of the last: the background comes first).
        auto* loose = Add<CLayerTilemapElement>(r, Foo, eLE_Tilemap, "tmap2", "Foo");
        loose->m_width = loose->m_height = 2;
        loose->m_cells = static_cast<uint32_t*>(MEM_ALLOC(16));
        auto* bg2 = Add<CLayerBackgroundElement>(r, Foo, eLE_Background, "bg2", "Foo");
        bg2->m_record = static_cast<LayerBackgroundRecord*>(MEM_ALLOC(sizeof(LayerBackgroundRecord)));

        // A tilemap of no cells on zz.
        Add<CLayerTilemapElement>(r, zz, eLE_Tilemap, "tmap3")->m_tileset = 0;

        auto* map = Add<CLayerTilemapElement>(r, tiles, eLE_Tilemap, "tmap", "tiles");
        map->m_tileset = 0;
        map->m_x = 8.0f;
        map->m_y = 4.0f;
        map->m_width = 4;
        map->m_height = 3;
        map->m_cells = static_cast<uint32_t*>(MEM_ALLOC(12 * 4));
        map->m_cells[0] = 2;
        map->m_cells[1 + 1 * 4] = 0x10000005u;
        auto* sprite = Add<CLayerSpriteElement>(r, tiles, eLE_Sprite, "spr", "hero");
        sprite->m_sprite = 0;
        sprite->m_x = 12.0f;
        auto* tile = Add<CLayerTileElement>(r, tiles, eLE_Tile, "tile");
        tile->m_source = 0;
        tile->m_visible = true;
        tile->m_left = 1;
        tile->m_top = 2;
        tile->m_width = 3;
        tile->m_height = 4;
    }

    // A fresh room: the layers rebuilt, the instances made again.
    void Reset()
    {
        Room_FreeLayers(room);
        Run_ClearDeferred();
        g_TileMask = 0x7FFFFFFFu;
        g_LayerTargetRoom = -1;
        for (CInstance* instance : m_instances)
        {
            Instance_RemoveId(instance->m_id);
            RemoveFromRootContainer(instance);
        }
        m_instances.clear();
        ids.clear();
        Build(room);
    }

    static int32_t ElementOf(CRoom* r, CInstance* instance)
    {
        CLayerElement** found = r->m_instanceElementLookup.FindValue(instance->m_id);
        return found != nullptr ? (*found)->m_id : -1;
    }

    // "#name" stands for the id of a fixture element, in arguments and in expected texts.
    std::string Resolve(std::string text) const
    {
        for (size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at))
        {
            size_t end = at + 1;
            while (end < text.size() && (isalnum(uint8_t(text[end])) != 0)) ++end;
            auto it = ids.find(text.substr(at + 1, end - at - 1));
            if (it == ids.end()) break;
            text.replace(at, end - at, std::to_string(it->second));
        }
        return text;
    }

    // Arguments: "'text'" a string, "#name" an element id, anything else a number.
    Outcome Call(const char* name, const std::vector<std::string>& args, CInstance* self = nullptr)
    {
        Outcome out;
        TRoutine fn = Routine(name);
        if (fn == nullptr) return out;
        std::vector<RValue> values(args.size() + 4);
        for (RValue& v : values)
            SetUndefined(&v);
        for (size_t i = 0; i < args.size(); ++i)
        {
            const std::string& a = args[i];
            if (a.size() >= 2 && a.front() == '\'')
                SetStringValue(&values[i], a.substr(1, a.size() - 2).c_str());
            else
                SetRealValue(&values[i], std::stod(Resolve(a)));
        }
        kit::CaptureConsole console;
        tagIConsole* saved = g_ReleaseConsole;
        g_ReleaseConsole = &console;
        RValue result;
        SetUndefined(&result);
        try
        {
            fn(result, self, self, int32_t(args.size()), values.data());
        }
        catch (const ZVLCXException& ex)
        {
            out.error = ex.Text();
        }
        g_ReleaseConsole = saved;
        g_ErrorRaised = false;
        g_ExceptionPending = false;
        g_ExceptionThrown = false;
        FreeValue(&g_ExceptionValue);
        SetUndefined(&g_ExceptionValue);
        out.result = Format(result);
        out.log = console.text;
        FreeValue(&result);
        for (RValue& v : values)
            FreeValue(&v);
        ScratchReset();
        return out;
    }
    std::string Result(const char* name, const std::vector<std::string>& args)
    {
        const Outcome o = Call(name, args);
        EXPECT_EQ("", o.error) << name;
        return o.result;
    }

    CRoom* room = nullptr;
    CRoom* other = nullptr;
    CInstance *a = nullptr, *b = nullptr, *d = nullptr, *e = nullptr;
    int32_t parent = -1, child = -1;
    std::map<std::string, int32_t> ids;
    std::vector<CInstance*> m_instances;
    bool m_savedVersion = false;
};

// ---- Registration ----

// Transcribed once from the registration list: every name with its registered count, in order.
const char* const kGoldenList =
    "layer_get_id 1,layer_get_id_at_depth 1,layer_get_depth 1,layer_create 2,layer_destroy 1,"
    "layer_destroy_instances 1,layer_add_instance 2,layer_has_instance 2,layer_set_visible 2,layer_get_visible 1,"
    "layer_exists 1,layer_x 2,layer_y 2,layer_get_x 1,layer_get_y 1,layer_hspeed 2,layer_vspeed 2,"
    "layer_get_hspeed 1,layer_get_vspeed 1,layer_script_begin 2,layer_script_end 2,layer_shader 2,"
    "layer_get_script_begin 1,layer_get_script_end 1,layer_get_shader 1,layer_set_target_room 1,"
    "layer_get_target_room 0,layer_reset_target_room 0,layer_get_all 0,layer_get_all_elements 1,layer_get_name 1,"
    "layer_depth 2,layer_get_element_layer 1,layer_get_element_type 1,layer_element_move 2,"
    "layer_force_draw_depth 2,layer_is_draw_depth_forced 0,layer_get_forced_depth 0,layer_background_get_id 1,"
    "layer_background_exists 2,layer_background_create 2,layer_background_destroy 1,layer_background_visible 2,"
    "layer_background_htiled 2,layer_background_vtiled 2,layer_background_xscale 2,layer_background_yscale 2,"
    "layer_background_stretch 2,layer_background_blend 2,layer_background_alpha 2,layer_background_index 2,"
    "layer_background_speed 2,layer_background_sprite 2,layer_background_change 2,layer_background_get_visible 1,"
    "layer_background_get_sprite 1,layer_background_get_htiled 1,layer_background_get_vtiled 1,"
    "layer_background_get_xscale 1,layer_background_get_yscale 1,layer_background_get_stretch 1,"
    "layer_background_get_blend 1,layer_background_get_alpha 1,layer_background_get_index 1,"
    "layer_background_get_speed 1,layer_sprite_get_id 2,layer_sprite_exists 2,layer_sprite_create 4,"
    "layer_sprite_destroy 1,layer_sprite_change 2,layer_sprite_index 2,layer_sprite_speed 2,layer_sprite_xscale 2,"
    "layer_sprite_yscale 2,layer_sprite_angle 2,layer_sprite_blend 2,layer_sprite_alpha 2,layer_sprite_x 2,"
    "layer_sprite_y 2,layer_sprite_get_sprite 1,layer_sprite_get_index 1,layer_sprite_get_speed 1,"
    "layer_sprite_get_xscale 1,layer_sprite_get_yscale 1,layer_sprite_get_angle 1,layer_sprite_get_blend 1,"
    "layer_sprite_get_alpha 1,layer_sprite_get_x 1,layer_sprite_get_y 1,instance_activate_layer 1,"
    "instance_deactivate_layer 1,layer_tilemap_get_id 1,layer_tilemap_exists 2,layer_tilemap_create 6,"
    "layer_tilemap_destroy 1,tilemap_tileset 2,tilemap_x 2,tilemap_y 2,tilemap_set 4,tilemap_set_at_pixel 4,"
    "tileset_get_texture 1,tileset_get_uvs 1,tileset_get_name 1,tilemap_get_tileset 1,tilemap_get_tile_width 1,"
    "tilemap_get_tile_height 1,tilemap_get_width 1,tilemap_get_height 1,tilemap_set_width 1,tilemap_set_height 1,"
    "tilemap_get_x 1,tilemap_get_y 1,tilemap_get 3,tilemap_get_at_pixel 3,tilemap_get_cell_x_at_pixel 3,"
    "tilemap_get_cell_y_at_pixel 3,tilemap_clear 2,draw_tilemap 3,draw_tile 5,tilemap_set_global_mask 1,"
    "tilemap_get_global_mask 0,tilemap_set_mask 2,tilemap_get_mask 1,tilemap_get_frame 1,tile_set_empty 1,"
    "tile_set_index 2,tile_set_flip 2,tile_set_mirror 2,tile_set_rotate 2,tile_get_empty 1,tile_get_index 1,"
    "tile_get_flip 1,tile_get_mirror 1,tile_get_rotate 1,layer_tile_exists 2,layer_tile_create 8,"
    "layer_tile_destroy 1,layer_tile_change 2,layer_tile_xscale 2,layer_tile_yscale 2,layer_tile_blend 2,"
    "layer_tile_alpha 2,layer_tile_x 2,layer_tile_y 2,layer_tile_region 5,layer_tile_visible 2,"
    "layer_tile_get_sprite 1,layer_tile_get_xscale 1,layer_tile_get_yscale 1,layer_tile_get_blend 1,"
    "layer_tile_get_alpha 1,layer_tile_get_x 1,layer_tile_get_y 1,layer_tile_get_region 1,"
    "layer_tile_get_visible 1,layer_instance_get_instance 1,layer_sequence_create 4,layer_sequence_destroy 1,"
    "layer_sequence_exists 2,layer_sequence_x 2,layer_sequence_y 2,layer_sequence_angle 2,layer_sequence_xscale 2,"
    "layer_sequence_yscale 2,layer_sequence_headpos 2,layer_sequence_headdir 2,layer_sequence_pause 1,"
    "layer_sequence_play 1,layer_sequence_speedscale 2,layer_sequence_get_x 1,layer_sequence_get_y 1,"
    "layer_sequence_get_angle 1,layer_sequence_get_xscale 1,layer_sequence_get_yscale 1,"
    "layer_sequence_get_headpos 1,layer_sequence_get_headdir 1,layer_sequence_get_sequence 1,"
    "layer_sequence_get_instance 1,layer_sequence_is_paused 1,layer_sequence_is_finished 1,"
    "layer_sequence_get_speedscale 1,layer_sequence_get_length 1,sequence_instance_exists 1";

TEST(LayerRegistration, RegistersTheNamesWithTheirCountsInOrder)
{
    BuiltinRegistry_Free();
    Layers_RegisterBuiltins();
    std::string registered;
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
    {
        const char* name = nullptr;
        TRoutine fn = nullptr;
        int32_t count = 0;
        BuiltinRegistry_Get(i, &name, &fn, &count);
        EXPECT_NE(nullptr, fn) << name;
        registered += (i > 0 ? "," : "") + std::string(name) + " " + std::to_string(count);
    }
    EXPECT_EQ(183, g_BuiltinFunctionCount);
    EXPECT_EQ(kGoldenList, registered);
    BuiltinRegistry_Free();
    EXPECT_EQ(Routine("layer_background_sprite"), Routine("layer_background_change"));
}

// ---- The table ----

struct Row
{
    const char* call;
    std::vector<std::string> args;
    const char* result; // with errors suppressed, after an error: the preset
    const char* log;
    const char* error; // "" when the call raises nothing
    bool noRoom = false;
};

const Row kRows[] = {
    // Layers by name and by id.
    {"layer_get_id", {"'foo'"}, "10", "", ""},
    {"layer_get_id", {"'FOO'"}, "10", "", ""},
    {"layer_get_id", {"'Foo'"}, "10", "", "", false},
    {"layer_get_id", {"5"}, "7", "", ""},
    {"layer_get_id", {"'nope'"}, "-1", "", ""},
    {"layer_get_id", {"'foo'"}, "-1", "", "", true},
    {"layer_get_id", {}, "-1", "", "layer_get_id() - wrong number of arguments"},
    {"layer_get_depth", {"'FOO'"}, "0", "", ""},
    {"layer_get_depth", {"'5'"}, "50", "", ""},
    {"layer_get_depth", {"5"}, "200", "", ""},
    {"layer_get_depth", {"12"}, "300", "", ""},
    {"layer_get_depth", {"''"}, "-1", "layer_get_depth() - layer not found in current room\n", ""},
    {"layer_get_depth", {"99"}, "-1", "layer_get_depth() - layer not found in current room\n", ""},
    {"layer_get_depth", {"5"}, "-1", "layer_get_depth() - layer not found in current room\n", "", true},
    {"layer_get_id_at_depth", {"0"}, "[10,14]", "", ""},
    {"layer_get_id_at_depth", {"300"}, "[-1]", "", ""},
    {"layer_get_id_at_depth", {"999"}, "[-1]", "", ""},
    {"layer_get_id_at_depth", {}, "[-1]", "", "layer_get_id_at_depth() - takes a single argument"},
    {"layer_get_id_at_depth", {}, "[-1]", "", "", true},
    {"layer_get_all", {}, "[10,14,7,11,5,13]", "", ""},
    {"layer_get_all", {"1"}, "-1", "", "layer_get_all() - doesn't take any arguments"},
    {"layer_get_all", {}, "-1", "", "", true},
    {"layer_create", {}, "-1", "", "layer_create() - must have at least 1 argument"},
    {"layer_create", {"5"}, "-1", "", "layer_create() - can't create layer", true},
    {"layer_destroy", {"99"}, "-1", "layer_destroy() - layer not found in current room\n", ""},
    {"layer_destroy", {"5"}, "-1", "layer_destroy() - layer not found in current room\n", "", true},
    {"layer_destroy", {}, "-1", "", "layer_destroy() - wrong number of arguments"},
    {"layer_destroy_instances", {"99"}, "-1", "layer_destroy_instances() - can't find specified layer\n", ""},
    {"layer_destroy_instances", {"10"}, "-1", "", "", true},
    {"layer_destroy_instances", {}, "-1", "", "layer_destroy_instances() - takes one argument"},
    {"layer_add_instance", {"99", "100001"}, "-1", "",
     "layer_add_instance() - could not find specified layer in current room"},
    {"layer_add_instance", {"10", "100001"}, "-1", "",
     "layer_add_instance() - could not find specified layer in current room", true},
    {"layer_add_instance", {"10", "555"}, "-1", "", "layer_add_instance() - could not find specified instance"},
    {"layer_add_instance", {"10", "-3"}, "-1", "", "layer_add_instance() - could not find specified instance"},
    {"layer_add_instance", {"'zz'", "100001"}, "-1", "", ""},
    // Instances: by id (above 99999) and by object, parents included.
    {"layer_has_instance", {"10", "100001"}, "1", "", ""},
    {"layer_has_instance", {"10", "100003"}, "1", "", ""},
    {"layer_has_instance", {"10", "100004"}, "-1", "", ""},
    {"layer_has_instance", {"10", "100099"}, "-1", "layer_has_instance() - could not find specified instance\n", ""},
    {"layer_has_instance", {"12", "1"}, "1", "", ""},
    {"layer_has_instance", {"12", "0"}, "1", "", ""},
    {"layer_has_instance", {"12", "2"}, "-1", "", ""},
    {"layer_has_instance", {"99", "100001"}, "-1",
     "layer_has_instance() - could not find specified layer in current room\n", ""},
    {"layer_has_instance", {"10", "100001"}, "-1",
     "layer_has_instance() - could not find specified layer in current room\n", "", true},
    {"layer_set_visible", {"99", "0"}, "-1", "layer_set_visible() - could not find specified layer in current room\n",
     ""},
    {"layer_get_visible", {"'foo'"}, "1", "", ""},
    {"layer_get_visible", {"99"}, "0", "layer_get_visible() - could not find specified layer in current room\n", ""},
    {"layer_get_visible", {}, "0", "", "layer_get_visible() - wrong number of arguments"},
    {"layer_exists", {"99"}, "0", "", ""},
    {"layer_exists", {"'FOO'"}, "1", "", ""},
    {"layer_exists", {"12"}, "1", "", ""},
    {"layer_exists", {"''"}, "0", "", ""},
    {"layer_exists", {"10"}, "0", "", "", true},
    {"layer_x", {"99", "3"}, "-1", "", ""},
    {"layer_x", {"13"}, "-1", "", "layer_x() - wrong number of arguments"},
    {"layer_get_x", {"13"}, "2", "", ""},
    {"layer_get_x", {"99"}, "0", "", ""},
    {"layer_get_vspeed", {"13"}, "0", "", ""},
    {"layer_get_hspeed", {}, "0", "", "layer_get_hspeed() - wrong number of arguments"},
    {"layer_script_begin", {"99", "3"}, "-1", "", ""},
    {"layer_script_end", {"10", "'text'"}, "-1", "", "layer_script_end :: invalid script reference"},
    {"layer_get_script_begin", {"10"}, "-1", "", ""},
    {"layer_get_script_end", {"99"}, "-1", "", ""},
    {"layer_get_shader", {"10"}, "-1", "", ""},
    {"layer_shader", {"99", "2"}, "-1", "", ""},
    {"layer_get_all_elements", {"10"}, "[#ib,#ia,#s2,#id]", "", ""},
    {"layer_get_all_elements", {"'tiles'"}, "[#tile,#spr,#tmap]", "", ""},
    {"layer_get_all_elements", {"99"}, "-1", "layer_get_all_elements() - can't find specified layer\n", ""},
    {"layer_get_all_elements", {"10"}, "-1", "", "", true},
    {"layer_get_all_elements", {}, "-1", "", "layer_get_all_elements() - takes one argument"},
    {"layer_get_name", {"7"}, "'5'", "", ""},
    {"layer_get_name", {"12"}, "''", "", ""},
    {"layer_get_name", {"99"}, "-1", "", ""},
    {"layer_get_name", {}, "-1", "", "layer_get_name() - takes a layer name or ID"},
    {"layer_depth", {"99", "5"}, "-1", "layer_depth() - can't find specified layer\n", ""},
    {"layer_depth", {"10", "5"}, "-1", "", "", true},
    {"layer_depth", {"10"}, "-1", "", "layer_depth() - wrong number of parameters"},
    {"layer_get_element_layer", {"#tile"}, "13", "", ""},
    {"layer_get_element_layer", {"9999999"}, "-1", "layer_get_element_layer() - can't find specified element\n", ""},
    {"layer_get_element_layer", {"#tile"}, "-1", "layer_get_element_layer() - room is invalid\n", "", true},
    {"layer_get_element_layer", {}, "-1", "", "layer_get_element_layer() - takes a single parameter"},
    {"layer_get_element_type", {"#bgel"}, "1", "", ""},
    {"layer_get_element_type", {"#ia"}, "2", "", ""},
    {"layer_get_element_type", {"#spr"}, "4", "", ""},
    {"layer_get_element_type", {"#tmap"}, "5", "", ""},
    {"layer_get_element_type", {"#tile"}, "7", "", ""},
    {"layer_get_element_type", {"9999999"}, "-1", "layer_get_element_type() - can't find specified element\n", ""},
    {"layer_get_element_type", {"#tile"}, "-1", "layer_get_element_type() - room is invalid\n", "", true},
    {"layer_get_element_type", {"1", "2"}, "-1", "", "layer_get_element_type() - takes a single parameter"},
    {"layer_element_move", {"#spr", "99"}, "-1", "layer_element_move() - can't find target layer\n", ""},
    {"layer_element_move", {"9999999", "5"}, "-1", "layer_element_move() - can't find specified element\n", ""},
    {"layer_element_move", {"#spr", "5"}, "-1", "layer_element_move() - room is invalid\n", "", true},
    {"layer_element_move", {"#spr", "5"}, "-1", "", ""},
    {"layer_element_move", {"#spr"}, "-1", "", "layer_element_move() - takes two parameters"},
    {"layer_force_draw_depth", {"1"}, "undefined", "", "layer_force_draw_depth() - takes two parameters"},
    {"layer_force_draw_depth", {"1", "20000"}, "undefined", "", ""},
    {"layer_get_target_room", {}, "-1", "", ""},
    {"instance_activate_layer", {"99"}, "0", "", ""},
    {"instance_deactivate_layer", {"99"}, "0", "", ""},
    {"instance_deactivate_layer", {}, "0", "", "instance_deactivate_layer() - wrong number of arguments"},

    // Backgrounds and sprites.
    {"layer_background_get_id", {"'bg'"}, "#bgel", "", ""},
    {"layer_background_get_id", {"11"}, "#bg2", "", ""},
    {"layer_background_get_id", {"13"}, "-1", "", ""},
    {"layer_background_get_id", {"12"}, "-1", "", ""},
    {"layer_background_exists", {"5", "#bgel"}, "1", "", ""},
    {"layer_background_exists", {"13", "#bgel"}, "0", "", ""},
    {"layer_background_exists", {"13", "#spr"}, "0", "", ""},
    {"layer_background_exists", {"99", "#bgel"}, "0", "", ""},
    {"layer_background_exists", {"5"}, "0", "", "layer_background_exists() - wrong number of arguments"},
    {"layer_background_create", {"99", "0"}, "-1", "",
     "layer_background_create() - could not find specified layer in current room"},
    {"layer_background_create", {"5", "0"}, "-1", "",
     "layer_background_create() - could not find specified layer in current room", true},
    {"layer_background_get_visible", {"9999999"}, "1", "", ""},
    {"layer_background_get_visible", {}, "-1", "", "layer_background_get_visible() - wrong number of arguments"},
    {"layer_background_get_alpha", {"9999999"}, "0", "", ""},
    {"layer_background_get_xscale", {"9999999"}, "1", "", ""},
    {"layer_background_get_sprite", {"9999999"}, "-1", "", ""},
    {"layer_background_get_index", {"9999999"}, "-1", "", ""},
    {"layer_background_get_speed", {"9999999"}, "0", "", ""},
    {"layer_background_get_htiled", {"9999999"}, "0", "", ""},
    {"layer_background_get_blend", {"9999999"}, "0", "", ""},
    {"layer_background_get_sprite", {"#spr"}, "-1", "", ""},
    {"layer_background_get_xscale", {"#spr"}, "1", "", ""},
    {"layer_background_get_sprite", {"#bgel"}, "0", "", ""},
    {"layer_background_get_blend", {"#bgel"}, "4294967295", "", ""},
    {"layer_background_get_sprite", {"#bgel"}, "-1", "", "", true},
    {"layer_background_visible", {"#spr", "0"}, "-1", "", ""},
    {"layer_sprite_get_id", {"13", "'HERO'"}, "#spr", "", ""},
    {"layer_sprite_get_id", {"13", "'tiles'"}, "-1", "", ""},
    {"layer_sprite_get_id", {"99", "'hero'"}, "-1", "", ""},
    {"layer_sprite_exists", {"13", "#spr"}, "1", "", ""},
    {"layer_sprite_exists", {"13", "#tile"}, "0", "", ""},
    {"layer_sprite_create", {"99", "0", "0", "0"}, "-1", "",
     "layer_sprite_create() - could not find specified layer in current room\n"},
    {"layer_sprite_create", {"1"}, "-1", "", "layer_sprite_create() - wrong number of arguments"},
    {"layer_sprite_index", {"#spr", "5.5"}, "0", "", ""},
    {"layer_sprite_index", {"9999999", "1"}, "0", "", ""},
    {"layer_sprite_index", {}, "0", "", "layer_sprite_index() - wrong number of arguments"},
    {"layer_sprite_get_sprite", {"9999999"}, "-1", "", ""},
    {"layer_sprite_get_index", {"9999999"}, "-1", "", ""},
    {"layer_sprite_get_speed", {"9999999"}, "0", "", ""},
    {"layer_sprite_get_xscale", {"9999999"}, "1", "", ""},
    {"layer_sprite_get_angle", {"9999999"}, "0", "", ""},
    {"layer_sprite_get_blend", {"9999999"}, "0", "", ""},
    {"layer_sprite_get_alpha", {"9999999"}, "0", "", ""},
    {"layer_sprite_get_y", {"9999999"}, "0", "", ""},
    {"layer_sprite_get_x", {"#spr"}, "12", "", ""},
    {"layer_sprite_get_blend", {"#spr"}, "4294967295", "", ""},
    {"layer_sprite_get_xscale", {"#bgel"}, "1", "", ""},
    {"layer_sprite_get_sprite", {"#bgel"}, "-1", "", ""},
    {"layer_sprite_get_alpha", {}, "-1", "", "layer_sprite_get_alpha() - wrong number of arguments"},

    // Tilemaps.
    {"layer_tilemap_get_id", {"'tiles'"}, "#tmap", "", ""},
    {"layer_tilemap_get_id", {"11"}, "-1", "", ""},
    {"layer_tilemap_get_id", {"12"}, "-1", "", ""},
    {"layer_tilemap_get_id", {"99"}, "-1", "layer_tilemap_get_id() - specified tilemap not found\n", ""},
    {"layer_tilemap_exists", {"13", "#tmap"}, "1", "", ""},
    {"layer_tilemap_exists", {"13", "#spr"}, "0", "", ""},
    {"layer_tilemap_exists", {"99", "#tmap"}, "0", "layer_tilemap_exists() - specified tilemap not found\n", ""},
    {"layer_tilemap_create", {"99", "0", "0", "0", "1", "1"}, "-1", "",
     "layer_tilemap_create() - could not find specified layer in current room\n"},
    {"layer_tilemap_create", {"13", "0", "0", "0", "100000", "100000"}, "-1", "",
     "layer_tilemap_create() - tilemap of 100000 x 100000 cells is too large"},
    {"layer_tilemap_create", {"13", "0", "0", "0", "1"}, "-1", "", "layer_tilemap_create() - wrong number of arguments"},
    {"tilemap_set", {"#tmap", "1", "0", "0"}, "true", "", ""},
    {"tilemap_set", {"#tmap", "1", "4", "0"}, "false", "", ""},
    {"tilemap_set", {"#tmap", "1", "0", "-1"}, "false", "", ""},
    {"tilemap_set", {"#tmap", "4", "0", "0"}, "false", "tilemap_set() - tile index outside tile set size\n", ""},
    {"tilemap_set", {"#tmap", "268435459", "0", "0"}, "true", "", ""},
    {"tilemap_set", {"#spr", "1", "0", "0"}, "false", "tilemap_set() - couldn't find specified tilemap\n", ""},
    {"tilemap_set", {"#tmap3", "1", "0", "0"}, "false", "tilemap_set() - tilemap is 0 by 0, not setting anything\n", ""},
    {"tilemap_set", {"#tmap2", "99", "0", "0"}, "true", "", ""},
    {"tilemap_set", {"#tmap"}, "false", "", "tilemap_set() - wrong number of arguments\n"},
    {"tilemap_set_at_pixel", {"#tmap", "3", "10", "4"}, "true", "", ""},
    {"tilemap_set_at_pixel", {"#tmap", "3", "74", "4"}, "false", "", ""},
    {"tilemap_set_at_pixel", {"#tmap", "4", "10", "4"}, "false",
     "tilemap_set_at_pixel() - tile index outside tile set count\n", ""},
    {"tilemap_set_at_pixel", {"#tmap2", "1", "0", "0"}, "false", "",
     "tilemap_set_at_pixel() - could not find tileset for this map\n"},
    {"tilemap_set_at_pixel", {"#tmap3", "1", "0", "0"}, "false", "",
     "tilemap_set_at_pixel() - tilemap element corrupted\n"},
    {"tilemap_set_at_pixel", {"#tile", "1", "0", "0"}, "false",
     "tilemap_set_at_pixel() - couldn't find specified tilemap\n", ""},
    {"tilemap_get", {"#tmap", "1", "1"}, "268435461", "", ""},
    {"tilemap_get", {"#tmap", "4", "0"}, "-1", "", ""},
    {"tilemap_get", {"#tmap", "-1", "0"}, "-1", "", ""},
    {"tilemap_get", {"#tmap", "0", "3"}, "-1", "", ""},
    {"tilemap_get", {"#spr", "0", "0"}, "-1", "tilemap_get() - couldn't find specified tilemap\n", ""},
    {"tilemap_get", {"#tmap3", "0", "0"}, "-1", "", "tilemap_get() - tilemap element corrupted"},
    {"tilemap_get_at_pixel", {"#tmap", "10", "4"}, "2", "", ""},
    {"tilemap_get_at_pixel", {"#tmap", "26.5", "20"}, "268435461", "", ""},
    {"tilemap_get_at_pixel", {"#tmap", "74", "4"}, "-1", "", ""},
    {"tilemap_get_at_pixel", {"#tmap", "9.9", "4"}, "-1", "", ""},
    {"tilemap_get_at_pixel", {"#tmap2", "0", "0"}, "-1", "",
     "tilemap_get_at_pixel() - could not find tileset for this map"},
    {"tilemap_get_at_pixel", {"#tmap3", "0", "0"}, "-1", "", "tilemap_get_at_pixel() - tilemap element corrupted"},
    {"tilemap_get_cell_x_at_pixel", {"#tmap", "10", "4"}, "0", "", ""},
    {"tilemap_get_cell_x_at_pixel", {"#tmap", "73.9", "4"}, "3", "", ""},
    {"tilemap_get_cell_y_at_pixel", {"#tmap", "10", "51.9"}, "2", "", ""},
    {"tilemap_get_cell_y_at_pixel", {"#tmap", "10", "52"}, "-1", "", ""},
    {"tilemap_get_cell_y_at_pixel", {"#tmap2", "0", "0"}, "-1", "",
     "tilemap_get_cell_y_at_pixel() - could not find tileset for this map"},
    {"tilemap_get_cell_x_at_pixel", {"#bgel", "0", "0"}, "-1",
     "tilemap_get_cell_x_at_pixel() - couldn't find specified tilemap\n", ""},
    {"tilemap_get_tile_width", {"#tmap"}, "16", "", ""},
    {"tilemap_get_tile_height", {"#tmap2"}, "-1", "", "tilemap_get_tile_height() - could not find tileset for this map"},
    {"tilemap_get_tile_width", {"#spr"}, "-1", "", ""},
    {"tilemap_get_width", {"#tmap"}, "4", "", ""},
    {"tilemap_get_height", {"#tmap"}, "3", "", ""},
    {"tilemap_get_width", {"9999999"}, "-1", "", ""},
    {"tilemap_get_x", {"#tmap"}, "8", "", ""},
    {"tilemap_get_y", {"#spr"}, "-1", "", ""},
    {"tilemap_get_tileset", {"#tmap"}, "0", "", ""},
    {"tilemap_get_tileset", {"#tmap"}, "-1", "", "", true},
    {"tilemap_get_mask", {"#tmap"}, "2147483647", "", ""},
    {"tilemap_get_mask", {"9999999"}, "-1", "tilemap_get_mask() - couldn't find specified tilemap\n", ""},
    {"tilemap_set_mask", {"#spr", "1"}, "-1", "tilemap_set_mask() - couldn't find specified tilemap\n", ""},
    {"tilemap_get_frame", {"#tmap"}, "0", "", ""},
    {"tilemap_get_frame", {"#tile"}, "-1", "tilemap_get_frame() - couldn't find specified tilemap\n", ""},
    {"tilemap_get_global_mask", {}, "2147483647", "", ""},
    {"tilemap_clear", {"#tmap3", "1"}, "-1", "", "tilemap_clear() - tilemap element corrupted"},
    {"tilemap_clear", {"#spr", "1"}, "-1", "", ""},
    {"tilemap_tileset", {"#spr", "1"}, "-1", "", ""},
    {"draw_tilemap", {"#spr", "0", "0"}, "-1", "draw_tilemap() - couldn't find specified tilemap\n", ""},
    {"draw_tilemap", {"#tmap3", "0", "0"}, "-1", "", "draw_tilemap() - tilemap element corrupted"},
    {"draw_tile", {"5", "1", "0", "0", "0"}, "-1", "draw_tile() - couldn't find specified tilemap\n", ""},
    {"draw_tile", {"0", "4", "0", "0", "0"}, "-1", "draw_tile() - tile index outside tile set count\n", ""},
    {"draw_tile", {"0", "1", "0", "0"}, "-1", "", "draw_tile() - wrong number of arguments"},

    // Tile data.
    {"tile_set_empty", {}, "-1", "", "tile_set_empty() - wrong number of arguments"},
    {"tile_set_index", {"1"}, "-1", "", "tile_set_index() - wrong number of arguments"},
    {"tile_set_flip", {"1"}, "-1", "", "tile_set_flip() - wrong number of arguments"},
    {"tile_set_mirror", {"1"}, "-1", "", "tile_set_mirror() - wrong number of arguments"},
    {"tile_set_rotate", {"1"}, "-1", "", "tile_set_rotate() - wrong number of arguments"},
    {"tile_get_empty", {}, "-1", "", "tilemap_tile_get_empty() - wrong number of arguments"},
    {"tile_get_index", {}, "-1", "", "tilemap_tile_get_index() - wrong number of arguments"},
    {"tile_get_flip", {}, "-1", "", "tilemap_tile_get_flip() - wrong number of arguments"},
    {"tile_get_mirror", {}, "-1", "", "tilemap_tile_get_mirror() - wrong number of arguments"},
    {"tile_get_rotate", {}, "-1", "", "tilemap_tile_get_rotate() - wrong number of arguments"},

    // Tile elements and instance elements.
    {"layer_tile_exists", {"#spr"}, "1", "", ""},
    {"layer_tile_exists", {"13", "#spr"}, "0", "", ""},
    {"layer_tile_exists", {"13", "#tile"}, "1", "", ""},
    {"layer_tile_exists", {"5", "#tile"}, "0", "", ""},
    {"layer_tile_exists", {"9999999"}, "0", "", ""},
    {"layer_tile_exists", {"#tile"}, "0", "", "", true},
    {"layer_tile_exists", {}, "0", "", "layer_tile_exists() - takes one or two parameters"},
    {"layer_tile_exists", {"1", "2", "3"}, "0", "", "layer_tile_exists() - takes one or two parameters"},
    {"layer_tile_create", {"99", "0", "0", "0", "0", "0", "1", "1"}, "-1",
     "layer_tile_create() - could not find specified layer in current room\n", ""},
    {"layer_tile_create", {"1"}, "-1", "", "layer_tile_create() - wrong number of arguments"},
    {"layer_tile_destroy", {}, "-1", "", "layer_tile_destroy() - wrong number of arguments"},
    {"layer_tile_change", {}, "-1", "", "\"layer_tile_change\"() - wrong number of arguments"},
    {"layer_tile_xscale", {"1"}, "-1", "", "\"layer_tile_xscale\"() - wrong number of arguments"},
    {"layer_tile_yscale", {"1"}, "-1", "", "\"layer_tile_yscale\"() - wrong number of arguments"},
    {"layer_tile_blend", {"1"}, "-1", "", "\"layer_tile_blend\"() - wrong number of arguments"},
    {"layer_tile_alpha", {"1"}, "-1", "", "\"layer_tile_alpha\"() - wrong number of arguments"},
    {"layer_tile_x", {"1"}, "-1", "", "\"layer_tile_x\"() - wrong number of arguments"},
    {"layer_tile_y", {"1"}, "-1", "", "\"layer_tile_y\"() - wrong number of arguments"},
    {"layer_tile_visible", {"1"}, "-1", "", "\"layer_tile_visible\"() - wrong number of arguments"},
    {"layer_tile_region", {"1"}, "-1", "", "layer_tile_region() - wrong number of arguments"},
    {"layer_tile_get_sprite", {}, "-1", "", "\"layer_tile_get_sprite\"() - wrong number of arguments"},
    {"layer_tile_get_xscale", {}, "-1", "", "\"layer_tile_get_xscale\"() - wrong number of arguments"},
    {"layer_tile_get_yscale", {}, "-1", "", "\"layer_tile_get_yscale\"() - wrong number of arguments"},
    {"layer_tile_get_blend", {}, "-1", "", "\"layer_tile_get_blend\"() - wrong number of arguments"},
    {"layer_tile_get_alpha", {}, "-1", "", "\"layer_tile_get_alpha\"() - wrong number of arguments"},
    {"layer_tile_get_x", {}, "-1", "", "\"layer_tile_get_x\"() - wrong number of arguments"},
    {"layer_tile_get_y", {}, "-1", "", "\"layer_tile_get_y\"() - wrong number of arguments"},
    {"layer_tile_get_visible", {}, "-1", "", "\"layer_tile_get_visible\"() - wrong number of arguments"},
    {"layer_tile_get_region", {}, "-1", "", "layer_tile_get_region() - wrong number of arguments"},
    {"layer_tile_get_xscale", {"9999999"}, "1", "", ""},
    {"layer_tile_get_yscale", {"#spr"}, "1", "", ""},
    {"layer_tile_get_x", {"9999999"}, "0", "", ""},
    {"layer_tile_get_sprite", {"9999999"}, "-1", "", ""},
    {"layer_tile_get_blend", {"9999999"}, "0", "", ""},
    {"layer_tile_get_alpha", {"9999999"}, "0", "", ""},
    {"layer_tile_get_visible", {"9999999"}, "0", "", ""},
    {"layer_tile_get_region", {"9999999"}, "-1", "", ""},
    {"layer_tile_get_region", {"#tile"}, "[1,2,3,4]", "", ""},
    {"layer_tile_get_blend", {"#tile"}, "-1", "", ""},
    {"layer_tile_get_visible", {"#tile"}, "1", "", ""},
    {"layer_tile_get_sprite", {"#tile"}, "0", "", ""},
    {"layer_tile_get_x", {"#tile"}, "0", "", "", true},
    {"layer_instance_get_instance", {"#ia"}, "100001", "", ""},
    {"layer_instance_get_instance", {"#tile"}, "-4", "", ""},
    {"layer_instance_get_instance", {"9999999"}, "-4", "", ""},
    {"layer_instance_get_instance", {}, "-4", "", "layer_instance_get_instance() - wrong number of arguments"},

    // Names whose bodies come with sequences: their presets.
    {"layer_sequence_exists", {"13", "1"}, "0", "", ""},
    {"layer_sequence_get_headdir", {"1"}, "1", "", ""},
    {"layer_sequence_get_x", {"1"}, "-1", "", ""},
    {"sequence_instance_exists", {"1"}, "false", "", ""},
};

TEST_F(LayerBuiltins, EveryRowGivesItsResultLogAndErrorRaisedAndSuppressed)
{
    for (int suppressed = 0; suppressed < 2; ++suppressed)
        for (const Row& row : kRows)
        {
            // Each row runs in a fresh room.
            Reset();
            g_CurrentRoom = row.noRoom ? nullptr : room;
            g_SuppressErrors = suppressed != 0;
            std::string what = std::string(row.call) + "(";
            for (size_t i = 0; i < row.args.size(); ++i)
                what += (i > 0 ? ", " : "") + row.args[i];
            what += std::string(")") + (row.noRoom ? " without a room" : "") +
                    (suppressed ? ", errors suppressed" : ", errors raised");
            const Outcome o = Call(row.call, row.args);
            const bool raises = row.error[0] != 0;
            if (!raises || suppressed)
            {
                EXPECT_EQ(Resolve(row.result), o.result) << what;
                EXPECT_EQ("", o.error) << what;
            }
            else
                EXPECT_EQ(row.error, o.error) << what;
            EXPECT_EQ(row.log, o.log) << what;
            g_SuppressErrors = false;
            g_CurrentRoom = room;
        }
}
} // namespace
