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
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "kit/Kit_Capture.h"

namespace
{
// Finds a built-in by exact, case-sensitive name in the g_LayerBuiltins table, so the tests reach
// the function itself and do not depend on anything having been registered first.
TRoutine Routine(const char* name)
{
    for (int32_t i = 0; i < g_LayerBuiltinCount; ++i)
        if (strcmp(g_LayerBuiltins[i].name, name) == 0) return g_LayerBuiltins[i].function;
    // ADD_FAILURE records the failure without ending the test. The null that follows is what Call
    // tests for before it builds any arguments; it then hands back an empty Outcome.
    ADD_FAILURE() << "no built-in " << name;
    return nullptr;
}

// Turns a result into text so that one string comparison checks both the kind and the value. The
// kinds stay distinguishable: a real prints as 1, a bool as true, a string as '1' in quotes. The
// table and the later tests compare against this exact spelling, so a change of format here
// changes what they must expect.
std::string Format(const RValue& v)
{
    char text[64];
    switch (v.kind & KIND_MASK)
    {
    case VALUE_REAL:
        // Ten significant digits keep the largest unsigned 32-bit value whole: 4294967295 has
        // exactly ten. Plain %g stops at six and would print 4.29497e+09, making different tile
        // data and colours look equal.
        snprintf(text, sizeof text, "%.10g", v.val);
        return text;
    case VALUE_BOOL:
        return v.val != 0.0 ? "true" : "false";
    case VALUE_STRING:
        // A string without a body prints as '' just as an empty one does, so the two cannot be
        // told apart in an expected text.
        return std::string("'") + (v.pRefString != nullptr ? v.pRefString->Get() : "") + "'";
    case VALUE_ARRAY:
    {
        std::string out = "[";
        // Elements go through Format again, so nested arrays print nested. A missing array body
        // ends the loop at once and gives [], the same text as an array of length 0.
        for (int32_t i = 0; v.pArray != nullptr && i < v.pArray->m_length; ++i)
            out += (i > 0 ? "," : "") + Format(v.pArray->m_pArray[i]);
        return out + "]";
    }
    case VALUE_UNDEFINED:
        return "undefined";
    default:
        // A kind with no case of its own still yields a text with its number, so an unexpected
        // kind shows up as a readable mismatch instead of passing for undefined.
        return "kind " + std::to_string(v.kind & KIND_MASK);
    }
}

// What one call left behind, gathered by Call. The result is filled in even when an error was
// raised, since the value set before the throw is still there; the table compares it only when
// nothing was thrown.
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
        // The collector's own set-up comes first, since objects, layers and instances are made on
        // top of it; TearDown runs the base part last for the same reason.
        gckit::CollectorTest::SetUp();
        Object_InitRegistry();
        // The data version is a global that outlives the fixture, so the value found here is put
        // back in TearDown.
        m_savedVersion = g_IsDataVersion2;
        g_IsDataVersion2 = true;
        Layer_InitPools();
        g_LayerTargetRoom = -1;
        g_ForceLayerDepth = false;
        g_ForcedLayerDepth = 0.0f;
        Run_ClearDeferred();
        // Made straight after the registry is initialised, these become objects 0 (parent) and 1
        // (child). The table relies on those numbers: layer_has_instance(12, 1) finds e by its own
        // object, (12, 0) finds it through the parent link set below, and (12, 2) finds nothing.
        parent = Object_Add();
        child = Object_Add();
        Object_Data(child)->m_parentIndex = parent;

        // Tile set 0: four 16 x 16 tiles, one frame each.
        g_Backgrounds = static_cast<CBackground**>(MEM_ALLOC(sizeof(CBackground*)));
        // Both arrays have a single slot and must stay the same length as g_BackgroundCount,
        // because a tile set and its name share one index. TearDown gives them up through
        // Background_Free.
        g_BackgroundNames = static_cast<char**>(MEM_ALLOC(sizeof(char*)));
        g_BackgroundCount = 1;
        g_Backgrounds[0] = new CBackground();
        g_BackgroundNames[0] = StringDuplicate("ts");
        CBackground* set = g_Backgrounds[0];
        set->tile_width = set->tile_height = 16;
        set->tile_columns = 4;
        // The limit behind the tile index checks: data whose masked index is 0 to 3 is accepted,
        // and 4 is refused with a log line.
        set->tile_count = 4;
        set->frames_per_tile = 1;

        // Sprite 0: four frames of 4 x 4.
        std::vector<uint8_t> rgba(16 * 4 * 4, 0xFF);
        // The pixels are one strip 16 wide and 4 high at 4 bytes each, 256 bytes in all, cut into
        // four frames. The frame count matters later: a background image index is wrapped into 0
        // to 3.
        const int32_t sprite = Sprite_CreateEmpty();
        Sprite_Data(sprite)->LoadFromPixels(rgba.data(), 16, 4, 4, false, false, false, 0, 0, true);

        room = new CRoom();
        other = new CRoom();
        // The room is made current before Build fills it, so the fixture's elements are added to a
        // running room. Elements added to a room that is not running stay unstarted, as the last
        // test shows.
        g_CurrentRoom = room;
        Build(room);
    }

    // Takes the state down from the outside in: layers go while their rooms and instances still
    // exist, then the rooms, then the instances' registrations, then sprites, backgrounds and
    // objects. The globals a test may have changed are put back too, because they would carry over
    // into the next test.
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
            // The instances are taken out of the id map and the root container but not deleted
            // here. Once they are no longer rooted, their memory is left to the collector.
            Instance_RemoveId(instance->m_id);
            RemoveFromRootContainer(instance);
        }
        InstanceIdMap_Free();
        Sprite_Free();
        Background_Free();
        Object_FreeAll();
        g_IsDataVersion2 = m_savedVersion;
        // The start value of the global tile mask. The row for tilemap_get_global_mask expects it
        // as 2147483647, and the tile map test changes it.
        g_TileMask = 0x7FFFFFFFu;
        gckit::CollectorTest::TearDown();
    }

    // Makes a layer with a chosen id instead of a generated one. A null name gives a layer that
    // layer_get_name reports as ''; the fixture uses that for its managed layers.
    CLayer* MakeLayer(CRoom* r, int32_t id, int32_t depth, const char* name, bool managed)
    {
        CLayer* layer = Layer_NewLayer();
        layer->m_id = id;
        layer->m_depth = depth;
        layer->m_managed = managed;
        layer->SetName(name);
        // The depth must be set before this call, since the room keeps its layers in depth order
        // and the place is chosen on insertion. Layers of equal depth keep the order in which they
        // were inserted: 10 comes before 14 at depth 0.
        Room_InsertLayer(r, layer);
        // Raises the id generator to at least this id, so a layer made later by layer_create
        // cannot be given an id the fixture already uses.
        Layer_RaiseIdFloor(id);
        return layer;
    }

    // Makes an instance that can be found by id and is held by the root container. Both
    // registrations are needed: the built-ins look instances up by id, and the root keeps the
    // collector from taking them. The list is what lets Reset and TearDown undo both.
    CInstance* Spawn(int32_t id, int32_t object)
    {
        CInstance* instance = new CInstance(id, object, false, 0.0f, 0.0f);
        Instance_AddId(instance);
        AddToRootContainer(instance);
        m_instances.push_back(instance);
        return instance;
    }

    // Makes an element, puts it on the layer and files its id under key, the name that "#key"
    // refers to in arguments and expected texts. T must be the class that belongs to kind, because
    // the static_cast checks nothing. The caller fills in the remaining fields through the
    // returned pointer, after the element is already on its layer.
    template <typename T> T* Add(CRoom* r, CLayer* layer, int32_t kind, const char* key, const char* name = nullptr)
    {
        auto* e = static_cast<T*>(Layer_NewElement(kind));
        e->m_name = name;
        Layer_AddElement(r, layer, e, true);
        ids[key] = e->m_id;
        return e;
    }

    // Fills a room with the layers and elements the table refers to. Order matters throughout: it
    // decides which of several layers wins a name lookup and how layer_get_all_elements lists
    // them. Adding, removing or moving a line here changes expected results in many rows.
    void Build(CRoom* r)
    {
        // This layer and Foo below differ only in case. Layer names are matched without regard to
        // case and the first in depth order wins, so layer_get_id gives 10 for 'foo', 'FOO' and
        // 'Foo' alike; Foo at depth 100 can be reached by its id 11 only.
        CLayer* foo = MakeLayer(r, 10, 0, "foo", false);
        MakeLayer(r, 14, 0, "zz", false);
        // Shares depth 0 with foo and zz, so the rows can show that a managed layer is left out:
        // layer_get_id_at_depth(0) gives [10,14] without 15.
        MakeLayer(r, 15, 0, nullptr, true);
        // The name "5" clashes on purpose with the id of the layer bg. layer_get_id(5) reads its
        // argument as a name and gives 7, while layer_get_depth('5') gives 50 from this layer and
        // layer_get_depth(5) gives 200 from the layer with id 5.
        MakeLayer(r, 7, 50, "5", false);
        CLayer* Foo = MakeLayer(r, 11, 100, "Foo", false);
        CLayer* bg = MakeLayer(r, 5, 200, "bg", false);
        CLayer* managed = MakeLayer(r, 12, 300, nullptr, true);
        CLayer* tiles = MakeLayer(r, 13, 400, "tiles", false);
        CLayer* zz = Layer_FindById(r, 14);
        // The layer's offset adds to the tile map's own x of 8, so the first column starts at
        // pixel 10. Four columns of 16 end at 74, which is why pixel 73.9 gives column 3 and pixel
        // 74 gives -1.
        tiles->m_x = 2.0f;

        // Two instances of the child object and two of the parent. The ids lie above 99999 because
        // layer_has_instance takes a number in that range as an instance id and a smaller one as
        // an object index.
        a = Spawn(100001, child);
        b = Spawn(100002, parent);
        d = Spawn(100003, parent);
        e = Spawn(100004, child);
        Layer_AddInstance(r, foo, a);
        Layer_AddInstance(r, foo, b);
        ids["ia"] = ElementOf(r, a);
        ids["ib"] = ElementOf(r, b);
        // Added after a and b, yet it lands behind them: a new element goes ahead of earlier ones
        // but after the layer's active instances. With d added last, foo reads b, a, s2, d.
        Add<CLayerSpriteElement>(r, foo, eLE_Sprite, "s2")->m_sprite = 0;
        // The flags must be set before the instance is added. A deactivated instance goes to the
        // back of the layer, and the activation walks depend on finding it there.
        d->m_instFlags |= IF_DEACTIVATED | IF_INDEACTIVELIST;
        Layer_AddInstance(r, foo, d);
        ids["id"] = ElementOf(r, d);
        // The one element of managed layer 12. Taking this element away leaves the layer empty,
        // which the destroy tests use to show when an emptied managed layer disappears and when it
        // stays.
        Layer_AddInstance(r, managed, e);
        ids["ie"] = ElementOf(r, e);

        // The element is named like its layer because layer_background_get_id searches by the
        // layer's name. An element under another name or none is not found that way.
        auto* back = Add<CLayerBackgroundElement>(r, bg, eLE_Background, "bgel", "bg");
        back->m_record = static_cast<LayerBackgroundRecord*>(MEM_ALLOC(sizeof(LayerBackgroundRecord)));
        back->m_record->visible = true;
        back->m_record->sprite = 0;
        back->m_record->xscale = back->m_record->yscale = 1.0f;
        // All 32 bits set, which the getter reads back as the unsigned number 4294967295.
        back->m_record->colour = 0xFFFFFFFFu;
        back->m_record->alpha = 1.0f;
        back->m_record->imageSpeed = 1.0f;

        // On Foo, a tilemap without a tile set named like the layer, then a background named so
        // (each new element goes ahead of the last: the background comes first).
        auto* loose = Add<CLayerTilemapElement>(r, Foo, eLE_Tilemap, "tmap2", "Foo");
        // Four cells of 4 bytes fill the 16 bytes allocated below. No tile set is assigned:
        // tilemap_set accepts index 99 here because there is no count to check against, while the
        // pixel functions raise an error because they need a tile size.
        loose->m_width = loose->m_height = 2;
        loose->m_cells = static_cast<uint32_t*>(MEM_ALLOC(16));
        // Being first on the layer under the name Foo, this background decides both lookups:
        // layer_background_get_id(11) finds it, and layer_tilemap_get_id(11) gives -1 although a
        // tile map of that name follows it.
        auto* bg2 = Add<CLayerBackgroundElement>(r, Foo, eLE_Background, "bg2", "Foo");
        bg2->m_record = static_cast<LayerBackgroundRecord*>(MEM_ALLOC(sizeof(LayerBackgroundRecord)));

        // A tilemap of no cells on zz.
        Add<CLayerTilemapElement>(r, zz, eLE_Tilemap, "tmap3")->m_tileset = 0;

        // The main map of the tests: 4 by 3 cells, so 12 cells of 4 bytes. Its y of 4 and tiles 16
        // high put the rows between pixels 4 and 52, and pixel 51.9 is still in row 2.
        auto* map = Add<CLayerTilemapElement>(r, tiles, eLE_Tilemap, "tmap", "tiles");
        map->m_tileset = 0;
        map->m_x = 8.0f;
        map->m_y = 4.0f;
        map->m_width = 4;
        map->m_height = 3;
        map->m_cells = static_cast<uint32_t*>(MEM_ALLOC(12 * 4));
        map->m_cells[0] = 2;
        // Cells are stored row by row, so column 1 of row 1 is at 1 + 1 * 4 = 5. The value is
        // index 5 with the mirror bit, read back as 268435461. Index 5 lies outside the four
        // tiles, and only a direct write gets it in; tilemap_get returns it without checking.
        map->m_cells[1 + 1 * 4] = 0x10000005u;
        auto* sprite = Add<CLayerSpriteElement>(r, tiles, eLE_Sprite, "spr", "hero");
        sprite->m_sprite = 0;
        sprite->m_x = 12.0f;
        auto* tile = Add<CLayerTileElement>(r, tiles, eLE_Tile, "tile");
        tile->m_source = 0;
        tile->m_visible = true;
        // Four different numbers, so that layer_tile_get_region giving [1,2,3,4] also proves the
        // order left, top, width, height.
        tile->m_left = 1;
        tile->m_top = 2;
        tile->m_width = 3;
        tile->m_height = 4;
    }

    // A fresh room: the layers rebuilt, the instances made again.
    void Reset()
    {
        // Layers go before the instances they refer to. The instances must then leave the id map
        // before Build makes new ones, since the new ones reuse the ids 100001 to 100004.
        Room_FreeLayers(room);
        Run_ClearDeferred();
        g_TileMask = 0x7FFFFFFFu;
        g_LayerTargetRoom = -1;
        for (CInstance* instance : m_instances)
        {
            Instance_RemoveId(instance->m_id);
            RemoveFromRootContainer(instance);
        }
        // The list must be emptied, or the old instances would be unregistered a second time at
        // the next Reset or in TearDown.
        m_instances.clear();
        // Rebuilding makes new elements, so the stored element ids are no longer valid. This is
        // why rows name elements with "#name" and are resolved only when they run. The pointers a,
        // b, d and e are likewise replaced by Build.
        ids.clear();
        Build(room);
    }

    // Looks an instance up by id in the room's own table and returns the id of its element, or -1
    // when the room has none. The room matters: the same instance id can have one element in the
    // running room and another in a target room.
    static int32_t ElementOf(CRoom* r, CInstance* instance)
    {
        CLayerElement** found = r->m_instanceElementLookup.FindValue(instance->m_id);
        return found != nullptr ? (*found)->m_id : -1;
    }

    // "#name" stands for the id of a fixture element, in arguments and in expected texts.
    std::string Resolve(std::string text) const
    {
        // After a replacement the search resumes at the same position. That still advances, since
        // the inserted digits contain no '#'. A text such as "[#ib,#ia]" is thus resolved name by
        // name.
        for (size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at))
        {
            // A name runs to the first character that is not a letter or digit, so "#tmap3" is
            // looked up whole and never as "#tmap" followed by 3. A comma or bracket ends it. The
            // cast avoids passing a negative char to isalnum, which is undefined.
            size_t end = at + 1;
            while (end < text.size() && (isalnum(uint8_t(text[end])) != 0)) ++end;
            auto it = ids.find(text.substr(at + 1, end - at - 1));
            // An unknown name stays in the text and ends the work there; without the break the
            // loop would find the same '#' for ever. In an argument the remaining "#name" then
            // makes std::stod throw.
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
        // Four undefined values follow the real arguments, so a body that looks past its argument
        // count meets undefined values inside the vector, and a call without arguments still gets
        // a valid pointer. The count passed to the function stays the true one.
        std::vector<RValue> values(args.size() + 4);
        for (RValue& v : values)
            SetUndefined(&v);
        for (size_t i = 0; i < args.size(); ++i)
        {
            const std::string& a = args[i];
            // Only the outer quotes are stripped, so "''" becomes an empty string. String
            // arguments do not go through Resolve; "#name" works in unquoted arguments only.
            if (a.size() >= 2 && a.front() == '\'')
                SetStringValue(&values[i], a.substr(1, a.size() - 2).c_str());
            else
                SetRealValue(&values[i], std::stod(Resolve(a)));
        }
        // The console is swapped for the length of the call, so the log holds what this call wrote
        // and nothing else. It is restored below on both paths, after a normal return and after a
        // caught script error.
        kit::CaptureConsole console;
        tagIConsole* saved = g_ReleaseConsole;
        g_ReleaseConsole = &console;
        // Starts as undefined, so a built-in that sets no result shows up as "undefined". The rows
        // for layer_force_draw_depth expect just that.
        RValue result;
        SetUndefined(&result);
        try
        {
            // The same instance is passed as self and as other, and null by default.
            fn(result, self, self, int32_t(args.size()), values.data());
        }
        catch (const ZVLCXException& ex)
        {
            out.error = ex.Text();
        }
        g_ReleaseConsole = saved;
        // A raised error leaves these globals set. They are cleared after each call, or the next
        // call would start with an error already pending. The exception value is freed first and
        // then made undefined, so it no longer refers to what was freed.
        g_ErrorRaised = false;
        g_ExceptionPending = false;
        g_ExceptionThrown = false;
        FreeValue(&g_ExceptionValue);
        SetUndefined(&g_ExceptionValue);
        // The text must be made before the result is freed, because a string or array result is
        // read through its pointer.
        out.result = Format(result);
        out.log = console.text;
        FreeValue(&result);
        for (RValue& v : values)
            FreeValue(&v);
        ScratchReset();
        return out;
    }
    // For calls that must not raise an error. EXPECT_EQ only records a failure, so the test goes
    // on with whatever result there was. Where an error is expected, the tests use Call and look
    // at the outcome themselves.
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
    // Element ids by fixture name, as Resolve needs them. Add and Build fill the map, and it is
    // valid until the next Reset.
    std::map<std::string, int32_t> ids;
    // Each instance made by Spawn, including those a test makes itself, so that clean-up covers
    // them all.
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

// Reads the registry back as one text of "name count" pairs and compares it with the list above.
// Order is part of the check: two names swapped fail just as a missing one does.
TEST(LayerRegistration, RegistersTheNamesWithTheirCountsInOrder)
{
    // The registry is emptied first, so the indices start at 0 and hold the layer functions alone.
    // It is emptied again further down, so later tests do not find them registered.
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
        // This is the registered count, which need not equal what the body accepts.
        // tilemap_set_width is registered with 1 but called below with a map and a width, and
        // layer_create is registered with 2 but is called with one and with three arguments.
        registered += (i > 0 ? "," : "") + std::string(name) + " " + std::to_string(count);
    }
    EXPECT_EQ(183, g_BuiltinFunctionCount);
    EXPECT_EQ(kGoldenList, registered);
    BuiltinRegistry_Free();
    // Two names for one function, so a change to either changes both.
    EXPECT_EQ(Routine("layer_background_sprite"), Routine("layer_background_change"));
}

// ---- The table ----

struct Row
{
    // One call and what it must leave behind. The arguments are written the way Call reads them,
    // and the result the way Format prints it; "#name" may be used in both.
    const char* call;
    std::vector<std::string> args;
    const char* result; // with errors suppressed, after an error: the preset
    const char* log;
    const char* error; // "" when the call raises nothing
    // The call is made with no current room at all. It comes last with a default, so most rows can
    // leave it out.
    bool noRoom = false;
};

// Each row runs in a rebuilt room, so rows do not affect one another and may stand in any order.
// Log and error texts are compared to the letter, including a final newline where there is one and
// the quotation marks inside some of the layer_tile names. A row with an error also states a
// result: the value a script gets when errors are suppressed, such as 0 for layer_get_visible and
// [-1] for layer_get_id_at_depth.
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
    // The first pass lets errors be raised and checks their text; the second suppresses them and
    // checks that the preset result comes back instead. Rows that raise nothing must behave the
    // same in both.
    for (int suppressed = 0; suppressed < 2; ++suppressed)
        for (const Row& row : kRows)
        {
            // Each row runs in a fresh room.
            Reset();
            // Set after Reset, because Build needs the room to be current while it works. Both
            // globals are put back at the end of the loop body for the next Reset.
            g_CurrentRoom = row.noRoom ? nullptr : room;
            g_SuppressErrors = suppressed != 0;
            // Spells the call out as a script would write it, with its conditions. The rows share
            // one assertion each, so this text is what tells which row failed and in which pass.
            std::string what = std::string(row.call) + "(";
            for (size_t i = 0; i < row.args.size(); ++i)
                what += (i > 0 ? ", " : "") + row.args[i];
            what += std::string(")") + (row.noRoom ? " without a room" : "") +
                    (suppressed ? ", errors suppressed" : ", errors raised");
            const Outcome o = Call(row.call, row.args);
            const bool raises = row.error[0] != 0;
            if (!raises || suppressed)
            {
                // The expected text is resolved now, not when the table is made, since the element
                // ids exist only after this row's Reset.
                EXPECT_EQ(Resolve(row.result), o.result) << what;
                EXPECT_EQ("", o.error) << what;
            }
            else
                EXPECT_EQ(row.error, o.error) << what;
            // Checked in both passes. For a row with an error and an empty log, this also means
            // that the suppressed error must not turn up in the console text.
            EXPECT_EQ(row.log, o.log) << what;
            g_SuppressErrors = false;
            g_CurrentRoom = room;
        }
}

// ---- What the table cannot show: state left behind ----

TEST_F(LayerBuiltins, NewLayersAreNamedByTheirHexIdAndFollowLayersOfTheirDepth)
{
    // Moves the base of the generated ids to 25, so the next id can be 26, whose hexadecimal form
    // 1a differs from its decimal one. With an id below 10 the two spellings would be the same and
    // the test would show nothing.
    Layer_SetIdBase(25);
    const std::string first = Result("layer_create", {"100"});
    const std::string second = Result("layer_create", {"100"});
    const int32_t id = std::stoi(first);
    char name[32];
    // The quotes belong to the text Format gives for a string; the name itself is _layer_ and the
    // hexadecimal id.
    snprintf(name, sizeof name, "'_layer_%x'", id);
    EXPECT_EQ(name, Result("layer_get_name", {first}));
    // The literal is checked only if the generator really gave 26. The comparison above holds for
    // any id, because it builds the name from the id returned.
    if (id == 26)
    {
        EXPECT_EQ("'_layer_1a'", Result("layer_get_name", {first})) << "id 26";
    }
    // Both new layers have depth 100, the depth of Foo. They follow it in the order they were made
    // and stay ahead of layer 5 at depth 200.
    EXPECT_EQ("[10,14,7,11," + first + "," + second + ",5,13]", Result("layer_get_all", {}));
    const std::string named = Result("layer_create", {"0", "'Named'", "7"});
    EXPECT_EQ("'Named'", Result("layer_get_name", {named}));
    EXPECT_EQ("[10,14," + named + "]", Result("layer_get_id_at_depth", {"0"}));
    // A managed layer is found by id only, and never listed.
    EXPECT_EQ("1", Result("layer_exists", {"15"}));
    // Layer 12 reports its name as '', yet looking for '' finds nothing: an empty name matches no
    // layer, not even one without a name.
    EXPECT_EQ("0", Result("layer_exists", {"''"}));
}

TEST_F(LayerBuiltins, ForcedDrawDepthIsClampedToTheDepthRange)
{
    EXPECT_EQ("undefined", Result("layer_force_draw_depth", {"1", "20000"}));
    // The depth range ends at 16000 either way, so 20000 is stored as 16000 and -20000.7 as
    // -16000.
    EXPECT_EQ("16000", Result("layer_get_forced_depth", {}));
    EXPECT_EQ("1", Result("layer_is_draw_depth_forced", {}));
    EXPECT_EQ(16000.0f, g_ForcedLayerDepth);
    // Switching the forcing off still stores the depth, so the getter shows the new clamped value
    // while layer_is_draw_depth_forced gives 0.
    Result("layer_force_draw_depth", {"0", "-20000.7"});
    EXPECT_EQ("-16000", Result("layer_get_forced_depth", {}));
    EXPECT_EQ("0", Result("layer_is_draw_depth_forced", {}));
}

TEST_F(LayerBuiltins, MovingALayerQueuesEachOfItsInstancesOnce)
{
    // Queues a by hand first. Queue 1 then holds one entry, and moving the layer must add b and d
    // but not a second entry for a: 1 + 2 = 3. The deactivated d is queued as well.
    Run_DeferDepthChange(a);
    EXPECT_EQ(1, Run_DeferredCount(1));
    Result("layer_depth", {"10", "60"});
    EXPECT_EQ(3, Run_DeferredCount(1)) << "a was queued already; b and d join";
    for (CInstance* instance : {a, b, d})
        EXPECT_EQ(60.0f, instance->i_depth);
    // At depth 60 layer 10 belongs between 7 at 50 and 11 at 100, so the move also changes its
    // place in the room's list, not just the number stored in it.
    EXPECT_EQ("[14,7,10,11,5,13]", Result("layer_get_all", {}));
    Result("layer_depth", {"10", "60"});
    EXPECT_EQ(3, Run_DeferredCount(1)) << "its own depth: nothing";
    EXPECT_EQ("60", Result("layer_get_depth", {"'foo'"}));
}

TEST_F(LayerBuiltins, ActivationWalksStopAtTheFirstInstanceAlreadyInTheWantedState)
{
    // foo holds b, a (active), a sprite, then d (deactivated).
    ASSERT_EQ(0, Run_DeferredCount(2));
    // Deactivation walks from the front. It changes b and a, passes the sprite, and stops at d,
    // which is deactivated already: two entries in queue 2.
    Result("instance_deactivate_layer", {"10"});
    EXPECT_TRUE(a->m_instFlags & IF_DEACTIVATED);
    EXPECT_TRUE(b->m_instFlags & IF_DEACTIVATED);
    EXPECT_EQ(2, Run_DeferredCount(2));
    Result("instance_deactivate_layer", {"10"});
    EXPECT_EQ(2, Run_DeferredCount(2)) << "b, first and deactivated, stops the second walk";
    // Activation walks from the back and finds d, a and b deactivated, so three more entries join
    // the two: 5. Walking from opposite ends works because deactivated instances are kept at the
    // back of a layer; an instance placed out of that order could be missed by an early stop.
    Result("instance_activate_layer", {"10"});
    EXPECT_EQ(5, Run_DeferredCount(2)) << "from the back: d, a and b";
    for (CInstance* instance : {a, b, d})
        EXPECT_FALSE(instance->m_instFlags & IF_DEACTIVATED);

    Reset();
    // After Reset d alone is deactivated. The walk from the back activates it, passes the sprite
    // and stops at a, so the count rises by one and b is never reached.
    const int before = Run_DeferredCount(2);
    Result("instance_activate_layer", {"10"});
    EXPECT_FALSE(d->m_instFlags & IF_DEACTIVATED);
    EXPECT_EQ(before + 1, Run_DeferredCount(2)) << "a, active, stops the walk from the back";
}

TEST_F(LayerBuiltins, AnInstanceMovesToTheLayerItIsAddedTo)
{
    // Moving an instance takes its element off the old layer, leaving the others there in their
    // order, and updates the layer id kept in the instance itself. The return value stays -1 even
    // on success, so the test has to look at the layers.
    EXPECT_EQ("-1", Result("layer_add_instance", {"'zz'", "100001"}));
    EXPECT_EQ("1", Result("layer_has_instance", {"14", "100001"}));
    EXPECT_EQ("-1", Result("layer_has_instance", {"10", "100001"}));
    EXPECT_EQ(14, a->i_layerid);
    EXPECT_EQ(Resolve("[#ib,#s2,#id]"), Result("layer_get_all_elements", {"10"}));
    EXPECT_EQ("1", Result("layer_has_instance", {"'ZZ'", "1"}));
    // Added again to the managed layer it alone holds: it stays, and so does the layer.
    EXPECT_EQ("-1", Result("layer_add_instance", {"12", "100004"}));
    EXPECT_EQ("1", Result("layer_exists", {"12"}));
    EXPECT_EQ("1", Result("layer_has_instance", {"12", "100004"}));
    // The element still has the id it got in Build, so adding an instance to the layer it is on
    // does not make a new element.
    EXPECT_EQ(Resolve("[#ie]"), Result("layer_get_all_elements", {"12"}));
}

TEST_F(LayerBuiltins, ElementSettersStoreWhatGettersReadBack)
{
    // Each case calls a setter and reads the value back through a getter. A background's index is
    // wrapped by the four frames of sprite 0: -1 becomes 3, and 5.7 becomes 1.7 and reads as 1. A
    // sprite element keeps 5.5 as given. Some cases aim a setter at an element of another kind,
    // and there the old value must remain.
    const struct
    {
        const char* set;
        std::vector<std::string> args;
        const char* get;
        const char* read;
    } cases[] = {
        {"layer_background_index", {"#bgel", "-1"}, "layer_background_get_index", "3"},
        {"layer_background_index", {"#bgel", "5.7"}, "layer_background_get_index", "1"},
        {"layer_background_blend", {"#bgel", "-1"}, "layer_background_get_blend", "4294967295"},
        {"layer_background_change", {"#bgel", "3"}, "layer_background_get_sprite", "3"},
        {"layer_background_sprite", {"#bgel", "2"}, "layer_background_get_sprite", "2"},
        {"layer_background_stretch", {"#bgel", "1"}, "layer_background_get_stretch", "1"},
        {"layer_background_alpha", {"#bgel", "0.5"}, "layer_background_get_alpha", "0.5"},
        {"layer_sprite_index", {"#spr", "5.5"}, "layer_sprite_get_index", "5.5"},
        {"layer_sprite_blend", {"#spr", "-1"}, "layer_sprite_get_blend", "4294967295"},
        {"layer_sprite_angle", {"#spr", "30"}, "layer_sprite_get_angle", "30"},
        {"layer_background_change", {"#spr", "3"}, "layer_sprite_get_sprite", "0"},
        {"layer_sprite_x", {"#bgel", "5"}, "layer_sprite_get_x", "12"},
        {"layer_tile_blend", {"#tile", "255.9"}, "layer_tile_get_blend", "255"},
        {"layer_tile_visible", {"#tile", "0"}, "layer_tile_get_visible", "0"},
        {"layer_tile_visible", {"#tile", "0.5"}, "layer_tile_get_visible", "1"},
        {"layer_tile_alpha", {"#tile", "3"}, "layer_tile_get_alpha", "3"},
        {"layer_tile_change", {"#tile", "9"}, "layer_tile_get_sprite", "9"},
        {"tilemap_x", {"#tmap", "-3.5"}, "tilemap_get_x", "-3.5"},
        {"tilemap_tileset", {"#tmap", "12"}, "tilemap_get_tileset", "12"},
    };
    for (const auto& c : cases)
    {
        Reset();
        // layer_sprite_index is the exception among these setters: it returns 0 where the others
        // return -1.
        EXPECT_EQ(strcmp(c.set, "layer_sprite_index") == 0 ? "0" : "-1", Result(c.set, c.args)) << c.set;
        // Normally the element that was set is the one read. For layer_sprite_get_x the setter was
        // aimed at a background, so the sprite is read instead and must still show its 12. Mixing
        // a literal and a string in the conditional makes a temporary string, which the const
        // reference keeps alive.
        const std::string& target = c.get[0] == 'l' && strstr(c.get, "sprite_get_x") != nullptr ? "#spr" : c.args[0];
        EXPECT_EQ(c.read, Result(c.get, {target})) << c.set << "(" << c.args[0] << ", " << c.args[1] << ")";
    }
    Reset();
    // Set apart from the cases above because it takes five arguments and reads back as an array.
    Result("layer_tile_region", {"#tile", "5", "6", "7", "8"});
    EXPECT_EQ("[5,6,7,8]", Result("layer_tile_get_region", {"#tile"}));
}

TEST_F(LayerBuiltins, DestroyBuiltInsRemoveAnyKindOfElement)
{
    // Each destroy built-in is given an element of a kind its name does not mention, and the
    // element must go all the same: a background, a tile map, a tile and an instance element in
    // turn.
    Result("layer_sprite_destroy", {"#bgel"});
    EXPECT_EQ("0", Result("layer_background_exists", {"5", "#bgel"}));
    Result("layer_tile_destroy", {"#tmap"});
    EXPECT_EQ("0", Result("layer_tilemap_exists", {"13", "#tmap"}));
    Result("layer_background_destroy", {"#tile"});
    EXPECT_EQ("0", Result("layer_tile_exists", {"#tile"}));
    // The instance element of the managed layer: the emptied layer goes, the instance stays.
    Result("layer_tilemap_destroy", {"#ie"});
    // Removing the last element this way takes the managed layer with it. layer_destroy_instances
    // behaves differently: it empties layer 12 and leaves it standing, as a later test checks.
    EXPECT_EQ("0", Result("layer_exists", {"12"}));
    EXPECT_EQ(e, Instance_FindById(100004));
    // The instance can still be found by id but no longer counts as being on a layer, so the flag
    // must be cleared together with the element.
    EXPECT_FALSE(e->m_instFlags & IF_HASLAYER);
}

TEST_F(LayerBuiltins, MadeElementsTakeTheirDefaultsAndTheirPlace)
{
    const std::string back = Result("layer_background_create", {"'zz'", "0"});
    EXPECT_EQ("-1", Result("layer_background_get_id", {"'zz'"})) << "a made element has no name";
    EXPECT_EQ("1", Result("layer_background_get_visible", {back}));
    EXPECT_EQ("1", Result("layer_background_get_xscale", {back}));
    EXPECT_EQ("4294967295", Result("layer_background_get_blend", {back}));
    EXPECT_EQ("1", Result("layer_background_get_alpha", {back}));
    EXPECT_EQ("1", Result("layer_background_get_speed", {back}));
    EXPECT_EQ("0", Result("layer_background_get_index", {back}));
    const std::string sprite = Result("layer_sprite_create", {"10", "3", "4", "0"});
    EXPECT_EQ("3", Result("layer_sprite_get_x", {sprite}));
    EXPECT_EQ("4", Result("layer_sprite_get_y", {sprite}));
    EXPECT_EQ("1", Result("layer_sprite_get_xscale", {sprite}));
    EXPECT_EQ("1", Result("layer_sprite_get_alpha", {sprite}));
    // The new sprite goes after the active instances b and a and ahead of the older sprite s2; the
    // deactivated d stays at the back.
    EXPECT_EQ(Resolve("[#ib,#ia," + sprite + ",#s2,#id]"), Result("layer_get_all_elements", {"10"}));
    // After the layer come x, y and the sprite, then left, top, width and height. The region is
    // therefore [3,4,5,6], and y, checked last, is 2.
    const std::string tile = Result("layer_tile_create", {"13", "1", "2", "0", "3", "4", "5", "6"});
    EXPECT_EQ("[3,4,5,6]", Result("layer_tile_get_region", {tile}));
    EXPECT_EQ("1", Result("layer_tile_get_visible", {tile}));
    EXPECT_EQ("1", Result("layer_tile_get_yscale", {tile}));
    // A tile's blend reads back signed: -1, where backgrounds and sprites give 4294967295 for the
    // same 32 set bits.
    EXPECT_EQ("-1", Result("layer_tile_get_blend", {tile}));
    EXPECT_EQ("2", Result("layer_tile_get_y", {tile}));
    // In the running room, made elements are started.
    EXPECT_TRUE(Layer_FindElement(room, std::stoi(tile), nullptr)->m_started);

    // The target of a move is an id: a name is handed to the number reader, never matched.
    EXPECT_NE("", Call("layer_element_move", {"#spr", "'foo'"}).error);
    EXPECT_EQ("13", Result("layer_get_element_layer", {"#spr"}));
    // Moving an element: by id only, after the layer's active instances.
    EXPECT_EQ("-1", Result("layer_element_move", {"#spr", "10"}));
    // A moved element takes the same place as a new one: behind the active instances, ahead of the
    // sprite made earlier in this test.
    EXPECT_EQ(Resolve("[#ib,#ia,#spr," + sprite + ",#s2,#id]"), Result("layer_get_all_elements", {"10"}));
    EXPECT_EQ("10", Result("layer_get_element_layer", {"#spr"}));
}

TEST_F(LayerBuiltins, LayerScriptsAreStoredAndMakeTheScriptInstance)
{
    // The shared script instance is made on demand. It must not exist yet, or the checks after the
    // two calls below would prove nothing.
    ASSERT_EQ(nullptr, g_LayerSelfInstance);
    Result("layer_script_begin", {"10", "-1"});
    EXPECT_EQ(nullptr, g_LayerSelfInstance) << "-1 is no script";
    Result("layer_script_begin", {"10", "3"});
    EXPECT_NE(nullptr, g_LayerSelfInstance);
    EXPECT_EQ("3", Result("layer_get_script_begin", {"'foo'"}));
    EXPECT_EQ("-1", Result("layer_get_script_end", {"'foo'"}));
    Result("layer_shader", {"10", "4"});
    EXPECT_EQ("4", Result("layer_get_shader", {"10"}));
    // The pointer is dropped here so that it does not outlive the instance it refers to; the next
    // run of this test also expects to find it null.
    g_LayerSelfInstance = nullptr; // the collector frees it
}

TEST_F(LayerBuiltins, LayersAndVisibilityAndOffsets)
{
    Result("layer_set_visible", {"'tiles'", "0"});
    EXPECT_EQ("0", Result("layer_get_visible", {"13"}));
    Result("layer_x", {"13", "7.5"});
    Result("layer_vspeed", {"13", "-2"});
    EXPECT_EQ("7.5", Result("layer_get_x", {"13"}));
    EXPECT_EQ("-2", Result("layer_get_vspeed", {"13"}));
    Result("layer_destroy", {"'zz'"});
    EXPECT_EQ("0", Result("layer_exists", {"14"}));
    // With a single argument layer_tile_exists asks whether the room has any element of that id,
    // whatever its kind, so it can be used to look for a tile map.
    EXPECT_EQ("0", Result("layer_tile_exists", {"#tmap3"})) << "its elements went with it";
}

TEST_F(LayerBuiltins, DestroyingALayersInstancesLeavesItsOtherElements)
{
    EXPECT_EQ("-1", Result("layer_destroy_instances", {"'foo'"}));
    // The elements of all three instances go, including that of the deactivated d, and only the
    // sprite is left. Yet only a and b are marked for destruction; d merely loses its layer.
    EXPECT_EQ(Resolve("[#s2]"), Result("layer_get_all_elements", {"10"}));
    EXPECT_TRUE(a->m_instFlags & IF_MARKED);
    EXPECT_TRUE(b->m_instFlags & IF_MARKED);
    EXPECT_FALSE(d->m_instFlags & IF_MARKED) << "a deactivated instance is left alone";
    EXPECT_FALSE(d->m_instFlags & IF_HASLAYER);
    // An emptied managed layer stays.
    Result("layer_destroy_instances", {"12"});
    EXPECT_EQ("1", Result("layer_exists", {"12"}));
    EXPECT_EQ("[]", Result("layer_get_all_elements", {"12"}));
}

// ---- Tile maps ----

TEST_F(LayerBuiltins, TileMapsResizeAroundTheirCellsAndCheckIndicesThroughBothMasks)
{
    // Widening has to move the cells, not just change the width: column 1 of row 1 sits at index 5
    // when rows are 4 wide and at 1 + 1 * 6 = 7 when they are 6 wide. Cells added by the change
    // read 0.
    Result("tilemap_set_width", {"#tmap", "6"});
    EXPECT_EQ("268435461", Result("tilemap_get", {"#tmap", "1", "1"}));
    EXPECT_EQ("0", Result("tilemap_get", {"#tmap", "5", "0"}));
    EXPECT_EQ("6", Result("tilemap_get_width", {"#tmap"}));
    // Only row 0 is left, so reading row 1 is now out of range and gives -1, while the cell at 0,
    // 0 keeps its 2.
    Result("tilemap_set_height", {"#tmap", "1"});
    EXPECT_EQ("-1", Result("tilemap_get", {"#tmap", "1", "1"}));
    EXPECT_EQ("2", Result("tilemap_get", {"#tmap", "0", "0"}));
    Result("tilemap_set_width", {"#tmap", "0"});
    EXPECT_EQ("1", Result("tilemap_get_width", {"#tmap"})) << "sizes below 1 become 1";
    EXPECT_EQ("2", Result("tilemap_get", {"#tmap", "0", "0"})) << "the first column stays";
    // The width is 1 by now, so the message names 1 x 100000000. A refused size leaves the map as
    // it was, which the height below confirms.
    const Outcome huge = Call("tilemap_set_height", {"#tmap", "100000000"});
    EXPECT_EQ("tilemap_set_height() - tilemap of 1 x 100000000 cells is too large", huge.error);
    EXPECT_EQ("1", Result("tilemap_get_height", {"#tmap"}));
    g_SuppressErrors = true;
    // 65536 times 65536 is 4294967296, which wraps to 0 in 32 bits. A size check made on a 32-bit
    // product would let this map through, so the product has to be formed in a wider type.
    EXPECT_EQ("-1", Call("layer_tilemap_create", {"13", "0", "0", "0", "65536", "65536"}).result);
    g_SuppressErrors = false;
    EXPECT_EQ(Resolve("[#tile,#spr,#tmap]"), Result("layer_get_all_elements", {"13"})) << "nothing was made";

    // Sizes of 0 and -5 are not errors when a map is made either; both become 1, giving a map of
    // one empty cell.
    const std::string small = Result("layer_tilemap_create", {"13", "1", "2", "0", "0", "-5"});
    EXPECT_EQ("1", Result("tilemap_get_width", {small}));
    EXPECT_EQ("1", Result("tilemap_get_height", {small}));
    EXPECT_EQ("0", Result("tilemap_get", {small, "0", "0"}));

    Reset();
    // The tile set has 4 tiles: the masked index must be below 4; the full data is stored.
    EXPECT_EQ("true", Result("tilemap_set", {"#tmap", "268435459", "2", "2"}));
    EXPECT_EQ("268435459", Result("tilemap_get", {"#tmap", "2", "2"}));
    // Under the default masks 4 is refused, since four tiles allow 0 to 3. With this mask the
    // check sees 4 & 3 = 0 and passes, but the cell receives the full 4. The mask governs the
    // check, not what is stored.
    Result("tilemap_set_mask", {"#tmap", "3"});
    EXPECT_EQ("3", Result("tilemap_get_mask", {"#tmap"}));
    EXPECT_EQ("true", Result("tilemap_set", {"#tmap", "4", "0", "0"})) << "the map's mask hides bit 2";
    EXPECT_EQ("4", Result("tilemap_get", {"#tmap", "0", "0"}));
    Reset();
    // The global mask is combined with the map's own, so 0 makes each masked index 0, which is
    // below 4.
    Result("tilemap_set_global_mask", {"0"});
    EXPECT_EQ("0", Result("tilemap_get_global_mask", {}));
    EXPECT_EQ("true", Result("tilemap_set", {"#tmap", "524287", "0", "0"})) << "a mask of 0 lets anything in";
    // Pixel 26, 20 lies 16 right of and 16 below the map's corner at 10, 4, so it falls in column
    // 1, row 1. The masks apply here as they do in tilemap_set.
    EXPECT_EQ("true", Result("tilemap_set_at_pixel", {"#tmap", "77", "26", "20"}));
    EXPECT_EQ("77", Result("tilemap_get", {"#tmap", "1", "1"}));
    Result("tilemap_set_global_mask", {"-1"});
    // The mask is read back as an unsigned number, so -1 returns as 4294967295.
    EXPECT_EQ("4294967295", Result("tilemap_get_global_mask", {}));
    Reset();
    // Fills the map without the index check that tilemap_set makes: 99 is stored although the tile
    // set has four tiles. The cell read is the last one, column 3 of row 2.
    Result("tilemap_clear", {"#tmap", "99"});
    EXPECT_EQ("99", Result("tilemap_get", {"#tmap", "3", "2"})) << "unchecked";
    // Pixels: the layer's offset and the map's position both count.
    Result("layer_x", {"13", "-2"});
    EXPECT_EQ("0", Result("tilemap_get_cell_x_at_pixel", {"#tmap", "6", "4"}));
    EXPECT_EQ("-1", Result("tilemap_get_cell_x_at_pixel", {"#tmap", "5.9", "4"}));
}

// These functions work on a number alone, so the test needs no fixture, room or instance.
TEST(TileData, BitBuiltInsAsOneTable)
{
    // The low 19 bits hold the index (524287 is all of them); bit 28 is mirror, bit 29 flip and
    // bit 30 rotate. Setting an index or emptying a tile keeps the flags. tile_set_index does not
    // trim its new index to 19 bits, whereas tile_get_index does. A flag argument counts as on
    // above 0.5, not at 0.5. Results are signed: 0x80000000 with rotate added is 0xC0000000, or
    // -1073741824.
    struct Case
    {
        const char* call;
        std::vector<double> args;
        double result;
    } cases[] = {
        {"tile_set_index", {268435461, 7}, 268435463},
        {"tile_set_index", {0, 0x80000}, 0x80000},
        {"tile_set_index", {0, 0x10000000}, 268435456},
        {"tile_set_empty", {268435461}, 268435456},
        {"tile_get_empty", {268435456}, 1},
        {"tile_get_empty", {5}, 0},
        {"tile_get_index", {0x1FFFFF}, 524287},
        {"tile_set_flip", {0, 0.5}, 0},
        {"tile_set_flip", {0x20000000, 0.5}, 0},
        {"tile_set_flip", {0, 0.51}, 536870912},
        {"tile_set_mirror", {5, 1}, 268435461},
        {"tile_set_mirror", {268435461, 0}, 5},
        {"tile_set_rotate", {0, 1}, 1073741824},
        {"tile_set_rotate", {-2147483648.0, 1}, -1073741824},
        {"tile_get_flip", {536870912}, 1},
        {"tile_get_mirror", {268435461}, 1},
        {"tile_get_rotate", {268435461}, 0},
        {"tile_get_rotate", {-1}, 1},
    };
    for (const Case& c : cases)
    {
        std::vector<RValue> values(c.args.size() + 1);
        for (size_t i = 0; i < values.size(); ++i)
        {
            SetUndefined(&values[i]);
            if (i < c.args.size()) SetRealValue(&values[i], c.args[i]);
        }
        RValue result;
        SetUndefined(&result);
        Routine(c.call)(result, nullptr, nullptr, int32_t(c.args.size()), values.data());
        // The getters answer with the reals 0 and 1, not with bools, so the kind is checked as
        // well as the value.
        EXPECT_EQ(VALUE_REAL, result.kind & KIND_MASK) << c.call;
        EXPECT_EQ(c.result, result.val) << c.call << "(" << c.args[0] << ")";
    }
}

// ---- A room that is not running ----

TEST_F(LayerBuiltins, ATargetRoomGetsElementsThatStartWhenItIsEntered)
{
    // The target must be a registered room, since scripts name it by index. The fixture's own room
    // is not in the registry; it is made current again below, so that the target is a room that
    // exists but is not running.
    Room_InitRegistry();
    const int32_t index = Room_Add();
    CRoom* target = Room_ByIndex(index);
    ASSERT_NE(nullptr, target);
    g_CurrentRoom = room;
    MakeLayer(target, 40, 0, "far", false);

    Result("layer_set_target_room", {std::to_string(index)});
    EXPECT_EQ(std::to_string(index), Result("layer_get_target_room", {}));
    // With a target set, the layer functions work on that room and no longer see the current one.
    EXPECT_EQ("[40]", Result("layer_get_all", {}));
    // Any id is accepted: nothing is looked up in a room that is not running.
    EXPECT_EQ("", Call("layer_add_instance", {"'far'", "777777"}).error);
    EXPECT_EQ("", Call("layer_add_instance", {"40", "100001"}).error);
    // Instance 100001 is now known to both rooms: its element in the target room waits, and the
    // instance itself still belongs to layer 10 of the running room.
    EXPECT_EQ(10, a->i_layerid) << "the running room's instance is left alone";
    const std::string sprite = Result("layer_sprite_create", {"'far'", "1", "2", "0"});
    const std::string map = Result("layer_tilemap_create", {"'far'", "0", "0", "0", "2", "2"});
    CLayerElement* made = Layer_FindElement(target, std::stoi(sprite), nullptr);
    ASSERT_NE(nullptr, made);
    EXPECT_FALSE(made->m_started);
    EXPECT_FALSE(Layer_FindElement(target, std::stoi(map), nullptr)->m_started);
    // The lookup goes by instance id, so it finds the waiting element even though no such instance
    // exists yet.
    CLayerElement** waiting = target->m_instanceElementLookup.FindValue(777777);
    ASSERT_NE(nullptr, waiting);
    EXPECT_FALSE((*waiting)->m_started);
    // Adding the same id again moves its element rather than making a second one.
    MakeLayer(target, 41, 10, "near", false);
    Result("layer_add_instance", {"'near'", "777777"});
    // The lookup has one entry per instance id, so a second element would leave the first on its
    // layer with nothing pointing to it. Moving the existing one keeps list and lookup in step.
    EXPECT_EQ(41, (*target->m_instanceElementLookup.FindValue(777777))->m_layer->m_id);
    // Elements waiting for their instance do not lead the list: new elements go to the front.
    EXPECT_EQ("[" + map + "," + sprite + "," + std::to_string(ElementOf(target, a)) + "]",
              Result("layer_get_all_elements", {"40"}));

    // A room index that names no room: the current room.
    Result("layer_set_target_room", {"999"});
    // The unknown index causes no error; the functions fall back to the current room and list its
    // layers again.
    EXPECT_EQ("[10,14,7,11,5,13]", Result("layer_get_all", {}));
    Result("layer_reset_target_room", {});
    EXPECT_EQ("-1", Result("layer_get_target_room", {}));

    // Entering the room starts what was made for it and attaches the instance.
    CInstance* late = Spawn(777777, parent);
    // The room is made current before its elements are started, as it would be on entering it. The
    // target room was reset above, so the script call below reaches 'near' through the current
    // room.
    g_CurrentRoom = target;
    Room_StartLayerElements(target);
    EXPECT_TRUE(made->m_started);
    EXPECT_EQ(41, late->i_layerid);
    EXPECT_TRUE(late->m_instFlags & IF_HASLAYER);
    EXPECT_EQ("1", Result("layer_has_instance", {"'near'", "777777"}));
    // The fixture's room is made current again before the target is freed, so the current room
    // never points at freed memory. The layers go before the rooms themselves, in the same order
    // as in TearDown.
    g_CurrentRoom = room;
    Room_FreeLayers(target);
    Room_FreeAll();
    // The fixture's room was made outside the registry, so it survives Room_FreeAll and is left
    // for TearDown to delete.
    g_CurrentRoom = room;
}
} // namespace
