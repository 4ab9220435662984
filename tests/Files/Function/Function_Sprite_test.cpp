// The sprite built-ins, the nine-slice settings as scripts see them, the sprite's collected proxy
// under a real collector, and frames made from bitmaps and other sprites.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../Code/Code_GCTestKit.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "kit/Kit_Capture.h"

namespace
{
using gckit::ObjectValue;

// What one call of a registered built-in left.
struct Outcome
{
    // Starts as the same text that ErrorOf returns when nothing is thrown, so tests can compare
    // either result with "<no error>" and need no separate flag.
    std::string error = "<no error>";
    // Stays unset only when the name was not registered. After a call it holds the result's kind
    // with the flag bits masked off.
    uint32_t kind = VALUE_UNSET;
    double real = 0;
    // Set only for an object result. Do does not free that object, so a test can compare the
    // pointer with what the sprite holds.
    ZVObjectBase* object = nullptr;
    // The numbers of an array result, copied out because the array itself is released before Do
    // returns. Only the numeric field of an element is read, so it says nothing useful about
    // strings or objects.
    std::vector<double> array;
};

// Calls by name with exactly the arguments given (borrowed values).
Outcome Do(const char* name, std::vector<RValue> given)
{
    Outcome out;
    int32_t index = -1;
    // An unknown name records a failure and returns the defaults rather than ending the test, so
    // later checks in the same test still run and may fail too.
    if (!BuiltinRegistry_Find(name, &index))
    {
        ADD_FAILURE() << name << " is not registered";
        return out;
    }
    const char* found = nullptr;
    TRoutine fn = nullptr;
    int32_t registered = 0;
    BuiltinRegistry_Get(index, &found, &fn, &registered);
    std::vector<RValue> args(given.begin(), given.end());
    RValue result;
    // The result gets a defined kind before the call, so a built-in that throws before writing
    // anything still leaves a value that can be read and freed below.
    SetUndefined(&result);
    try
    {
        fn(result, nullptr, nullptr, int32_t(args.size()), args.empty() ? nullptr : args.data());
    }
    catch (const ZVLCXException& e)
    {
        // Only the text is kept and control goes on, so a call that threw goes through the same
        // release of its result and the same scratch reset as one that returned. Other exception
        // types pass through to the test framework.
        out.error = e.Text();
    }
    out.kind = result.kind & KIND_MASK;
    // Read whatever the kind is, so it means something only for a numeric result. Tests that
    // expect an error should not rely on it.
    out.real = result.val;
    if (out.kind == VALUE_OBJECT) out.object = result.pObj;
    // This must come before FreeValue below, which may release the array that the numbers are read
    // from.
    if (out.kind == VALUE_ARRAY && result.pArray != nullptr)
        for (int32_t i = 0; i < result.pArray->m_length; ++i)
            out.array.push_back(result.pArray->m_pArray[i].val);
    // An object result is left alone because out.object hands the pointer on to the test.
    if (out.kind != VALUE_OBJECT) FreeValue(&result);
    ScratchReset();
    return out;
}

RValue R(double d)
{
    return gckit::Real(d);
}

// A sprite of n frames of w x h from pixels, each frame filled with its own colour (alpha given).
int32_t MakeSprite(int32_t n, int32_t w, int32_t h, uint8_t alpha = 255)
{
    // The frames lie side by side in one strip, so a row is n * w pixels long. Three frames of 4 x
    // 2 make rows of 12 pixels and 12 * 2 * 4 = 96 bytes.
    std::vector<uint8_t> rgba(size_t(n * w) * size_t(h) * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < n * w; ++x)
        {
            uint8_t* p = &rgba[(size_t(y) * size_t(n * w) + size_t(x)) * 4];
            // The first byte tells the frames apart: x / w is the frame number, giving 10, 50 and
            // 90 for frames 0, 1 and 2. It passes 255 from frame 7 on and would wrap there.
            p[0] = uint8_t(10 + 40 * (x / w));
            // The next two bytes hold the column within the frame and the row, so a copy that is
            // shifted or has x and y swapped gives a different pixel and does not pass by luck.
            p[1] = uint8_t(x % w);
            p[2] = uint8_t(y);
            p[3] = alpha;
        }
    const int32_t index = Sprite_CreateEmpty();
    // The loader is given the width of the whole strip and the frame count, and divides the strip
    // itself: 12 pixels and 3 frames give a sprite 4 wide. Passing w here instead would make the
    // frames too narrow.
    Sprite_Data(index)->LoadFromPixels(rgba.data(), n * w, h, n, false, false, false, 0, 0, true);
    return index;
}

uint32_t PixelOf(const CSprite* s, int32_t frame, int32_t x, int32_t y)
{
    // The frame must have a bitmap of its own, and neither the frame nor the position is checked.
    // Pixels are stored row by row, so (3, 1) in a bitmap 4 wide is element 1 * 4 + 3 = 7.
    const CBitmap32* b = s->bitmaps[frame];
    return b->GetPixels()[y * b->GetWidth() + x];
}

// Gives each test an empty registry filled with the resource built-ins, a captured console and a
// running collector. Tests that switch the collector off or fill the registry differently for
// themselves use plain TEST instead, except the array push test, which switches collection back on
// before it ends.
class SpriteSettings : public gckit::CollectorTest
{
  protected:
    void SetUp() override
    {
        gckit::CollectorTest::SetUp();
        // Rows left by an earlier test would otherwise stay in the table beside the ones
        // registered below.
        BuiltinRegistry_Free();
        // The variable table may already have been set up elsewhere. Remembering whether this
        // fixture made it lets TearDown free it only in that case.
        m_madeVariables = g_BuiltinVariableCount == 0;
        if (m_madeVariables) BuiltinVariables_Init();
        Resources_RegisterBuiltins();
        m_savedConsole = g_ReleaseConsole;
        // Messages now go to log, which is how tests see refusals that write a line and do not
        // throw. The text builds up, so a test clears it before comparing the whole of it.
        g_ReleaseConsole = &log;
    }
    void TearDown() override
    {
        // The global must stop pointing at log before the fixture, and log with it, is destroyed.
        g_ReleaseConsole = m_savedConsole;
        // Sprites go before the base fixture is taken down, because releasing a sprite lets go of
        // settings and a proxy that the collector knows about.
        Sprite_Free();
        BuiltinRegistry_Free();
        if (m_madeVariables) BuiltinVariables_Free();
        gckit::CollectorTest::TearDown();
    }

    // A property read or write through the accessor of the object's class, as a script's access goes.
    static RValue* Accessor(ZVObjectBase* object, const char* property)
    {
        // Properties are looked up on the class's prototype and not on the object. A missing one
        // records a failure and gives null, which Get and Set test for, so the test goes on
        // without a crash.
        RValue* cell = object->m_prototype != nullptr ? object->m_prototype->FindSlotByName(property) : nullptr;
        EXPECT_NE(nullptr, cell) << property;
        return cell;
    }
    // Leaving out the index asks for the whole property. If the result is an array, the caller
    // must free it. A property that was not found reads as undefined.
    static RValue Get(ZVObjectBase* object, const char* property, int32_t index = ARRAY_INDEX_WHOLE)
    {
        RValue out;
        SetUndefined(&out);
        if (RValue* cell = Accessor(object, property)) Value_GetElement(&out, cell, object, index, false, false);
        return out;
    }
    // The value is not freed here. A test that passes an array frees it after the call.
    static void Set(ZVObjectBase* object, const char* property, RValue value, int32_t index = ARRAY_INDEX_WHOLE)
    {
        if (RValue* cell = Accessor(object, property)) Value_SetElement(cell, &value, object, index);
    }
    static std::string ErrorOf(const std::function<void()>& access)
    {
        try
        {
            access();
        }
        catch (const ZVLCXException& e)
        {
            // The throw cut the access short, so scratch space it was using is reset here, as Do
            // does after its calls.
            ScratchReset();
            return e.Text();
        }
        return "<no error>";
    }
    static RValue ArrayOf(std::vector<double> values)
    {
        RValue a;
        SetUndefined(&a);
        // Builds a new array that the caller must release with FreeValue. An empty list gives an
        // array with no elements, which the size check of tilemode is tested with.
        SetNewArrayValue(&a);
        for (size_t i = 0; i < values.size(); ++i)
        {
            RValue v = R(values[i]);
            Array_SetElement(&a, &v, nullptr, int32_t(i));
        }
        return a;
    }

    kit::CaptureConsole log;
    tagIConsole* m_savedConsole = nullptr;
    bool m_madeVariables = false;
};

// ---- Registration ----

std::vector<std::string> RowsBetween(const char* first, const char* last)
{
    // Collects rows in table order as "name/argument count", both ends included. The result is
    // empty if the first name is missing or comes after the last one, and runs to the end of the
    // table if the last name is missing.
    std::vector<std::string> names;
    bool inside = false;
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
    {
        const std::string name = g_BuiltinFunctions[i].name;
        // Tested before the row is added, so the first row is part of the list. The stop comes
        // after adding, so the last one is too.
        if (name == first) inside = true;
        if (inside) names.push_back(name + "/" + std::to_string(g_BuiltinFunctions[i].argCount));
        if (name == last) break;
    }
    return names;
}

// Registers the resource built-ins for each pairing of header kind 700 or 800 with the data
// version flag off or on. It compares the exact order and argument counts, then does the same once
// for the graphics built-ins.
TEST(SpriteBuiltinTables, RowsFollowTheHeaderKindAndTheDataVersion)
{
    const std::vector<std::string> settings = {
        "sprite_exists/1", "sprite_get_name/1", "sprite_get_number/1", "sprite_get_width/1",
        "sprite_get_height/1", "sprite_get_xoffset/1", "sprite_get_yoffset/1", "sprite_get_bbox_mode/1",
        "sprite_get_bbox_left/1", "sprite_get_bbox_right/1", "sprite_get_bbox_top/1", "sprite_get_bbox_bottom/1",
        "sprite_set_offset/3", "sprite_set_bbox_mode/2", "sprite_set_bbox/5", "sprite_collision_mask/9",
        "sprite_set_alpha_from_sprite/2"};
    // For kind 700. The same four names appear in the list below with other argument counts, so
    // the kind decides how a script must call them, while sprite_save_strip is there only for kind
    // 800.
    const std::vector<std::string> older = {"sprite_add/8", "sprite_create_from_surface/11",
                                            "sprite_add_from_surface/6", "sprite_replace/9"};
    const std::vector<std::string> newer = {"sprite_add/6", "sprite_create_from_surface/9",
                                            "sprite_add_from_surface/8", "sprite_replace/7", "sprite_save_strip/2"};
    const std::vector<std::string> copies = {"sprite_delete/1", "sprite_duplicate/1", "sprite_assign/2",
                                             "sprite_merge/2", "sprite_save/3", "sprite_prefetch/1",
                                             "sprite_prefetch_multi/1", "sprite_flush/1", "sprite_flush_multi/1"};
    const std::vector<std::string> speeds = {"sprite_set_speed/3", "sprite_get_speed_type/1", "sprite_get_speed/1"};
    const std::vector<std::string> slices = {"sprite_get_nineslice/1", "sprite_set_nineslice/2",
                                             "sprite_nineslice_create/0"};
    // Both globals steer registration for the whole process, so they are put back after the loop
    // for the tests that follow.
    const int savedKind = g_GameData.formatNumber;
    const bool savedVersion = g_IsDataVersion2;
    for (const int kind : {700, 800})
        for (const bool version2 : {false, true})
        {
            g_GameData.formatNumber = kind;
            g_IsDataVersion2 = version2;
            // Emptied on each pass, since rows from the previous setting would otherwise mix with
            // the new ones and spoil the positions compared below.
            BuiltinRegistry_Free();
            Resources_RegisterBuiltins();
            std::vector<std::string> expected = settings;
            for (const auto* part : {kind == 800 ? &newer : &older, &copies})
                expected.insert(expected.end(), part->begin(), part->end());
            // The speed rows depend on the data version alone and sit between the copying rows and
            // the nine-slice rows, so they must be added to the expected list at this point.
            if (version2) expected.insert(expected.end(), speeds.begin(), speeds.end());
            expected.insert(expected.end(), slices.begin(), slices.end());
            EXPECT_EQ(expected, RowsBetween("sprite_exists", "sprite_nineslice_create"))
                << "header kind " << kind << ", data version 2: " << version2;
            int32_t scripts = -1, last = -1;
            BuiltinRegistry_Find("script_exists", &scripts);
            BuiltinRegistry_Find("sprite_nineslice_create", &last);
            if (version2)
            {
                const std::vector<std::string> textures = {
                    "texture_is_ready/1",         "texture_prefetch/1",         "texture_flush/1",
                    "texturegroup_get_textures/1", "texturegroup_get_sprites/1", "texturegroup_get_fonts/1",
                    "texturegroup_get_tilesets/1", "texture_debug_messages/1"};
                EXPECT_EQ(textures, RowsBetween("texture_is_ready", "texture_debug_messages"));
                int32_t first = -1;
                BuiltinRegistry_Find("texture_is_ready", &first);
                EXPECT_EQ(last + 1, first) << "the texture rows follow the nine-slice rows";
                // Moves last on to the end of the texture rows. The font check below then holds
                // for both data versions: fonts follow the texture rows if there are any, and the
                // nine-slice rows if not.
                BuiltinRegistry_Find("texture_debug_messages", &last);
            }
            int32_t fonts = -1;
            BuiltinRegistry_Find("font_exists", &fonts);
            EXPECT_EQ(last + 1, fonts) << "the fonts follow";
            BuiltinRegistry_Find("font_set_cache_size", &last);
            EXPECT_EQ(last + 1, scripts) << "the scripts follow";
        }
    g_GameData.formatNumber = savedKind;
    g_IsDataVersion2 = savedVersion;
    BuiltinRegistry_Free();
    // Registered into an empty table, so the last row of the whole table must be the last graphics
    // row, as checked below.
    Graphics_RegisterBuiltins();
    const std::vector<std::string> queries = {"sprite_get_texture/2", "sprite_get_uvs/2",  "sprite_get_info/1",
                                              "texture_get_width/1",  "texture_get_height/1", "texture_preload/1",
                                              "texture_set_priority/2"};
    EXPECT_EQ(queries, RowsBetween("sprite_get_texture", "texture_set_priority"));
    EXPECT_STREQ("texture_set_priority", g_BuiltinFunctions[g_BuiltinFunctionCount - 1].name);
    int32_t drawSelf = -1, drawText = -1;
    EXPECT_TRUE(BuiltinRegistry_Find("draw_self", &drawSelf)) << "sprite drawing is a graphics built-in";
    EXPECT_TRUE(BuiltinRegistry_Find("draw_text", &drawText)) << "so is text";
    BuiltinRegistry_Free();
}

// ---- Nine-slice settings ----

TEST_F(SpriteSettings, PropertiesReadAndWriteAsOneTable)
{
    CNineSliceData* n = new CNineSliceData();
    RValue held = ObjectValue(n);
    // The global holds the settings the way a script variable would, so they stay reachable if a
    // collection runs during the test.
    Variable_SetGlobal(VarNames_FindOrAdd("held_settings"), ARRAY_INDEX_WHOLE, &held);
    const struct
    {
        const char* property;
        double written;
        // Insets drop their fraction, so 7.9 reads back as 7, and negative values are kept, so -3
        // stays -3. The enabled property becomes a truth value with the limit between 0.4 and 0.6,
        // and reads back as 0 or 1.
        double read;
        // Whether the write marks the settings as out of date. The four insets do so, while
        // switching enabled on or off does not.
        bool rebuilds;
    } cases[] = {
        {"left", 7.9, 7, true},  {"top", -3, -3, true},    {"right", 12, 12, true},
        {"bottom", 0, 0, true},  {"enabled", 0.6, 1, false}, {"enabled", 0.4, 0, false},
    };
    for (const auto& c : cases)
    {
        // Cleared for each row, so a mark left by an earlier inset cannot pass for the effect of
        // this write.
        n->outOfDate = false;
        Set(n, c.property, R(c.written));
        RValue v = Get(n, c.property);
        EXPECT_EQ(VALUE_REAL, v.kind & KIND_MASK) << c.property;
        EXPECT_EQ(c.read, v.val) << c.property << " = " << c.written;
        EXPECT_EQ(c.rebuilds, n->outOfDate) << c.property;
    }
    n->outOfDate = false;
    Set(n, "left", R(n->left));
    EXPECT_TRUE(n->outOfDate) << "the same inset again still rebuilds";

    // An index is refused both ways on the plain properties, and out of range on the modes.
    for (const char* plain : {"left", "top", "right", "bottom", "enabled"})
    {
        // Even index 0 is refused: a plain property is not treated as an array of one element. The
        // read and the write give the same message.
        EXPECT_EQ("trying to index a property which is not an array", ErrorOf([&] { Get(n, plain, 0); })) << plain;
        EXPECT_EQ("trying to index a property which is not an array", ErrorOf([&] { Set(n, plain, R(1), 2); }))
            << plain;
    }
    // These are the nearest indexes outside 0 to 4 on either side, and the message repeats the
    // index as it was given.
    for (const int32_t index : {5, -1})
    {
        const std::string want =
            "trying to access index " + std::to_string(index) + " from an array with 5 elements";
        EXPECT_EQ(want, ErrorOf([&] { Get(n, "tilemode", index); }));
        EXPECT_EQ(want, ErrorOf([&] { Set(n, "tilemode", R(1), index); }));
    }
}

TEST_F(SpriteSettings, TileModeArraysAreCheckedAndElementsAreNot)
{
    CNineSliceData* n = new CNineSliceData();
    RValue held = ObjectValue(n);
    Variable_SetGlobal(VarNames_FindOrAdd("held_settings"), ARRAY_INDEX_WHOLE, &held);

    // One element more than the five modes. The first five are all valid modes and use each of 0
    // to 4 once, so a wrong order or a shift would show.
    RValue five = ArrayOf({1, 2, 3, 4, 0, 9});
    Set(n, "tilemode", five);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 0}), std::vector<int32_t>(n->tilemode, n->tilemode + 5))
        << "a sixth element is ignored";
    FreeValue(&five);

    // Each bad element is dealt with on its own: 7 and -1 become 0 with a message each, and the
    // three valid 2s are stored. The array as a whole is not refused.
    RValue bad = ArrayOf({7, -1, 2, 2, 2});
    log.text.clear();
    Set(n, "tilemode", bad);
    EXPECT_EQ((std::vector<int32_t>{0, 0, 2, 2, 2}), std::vector<int32_t>(n->tilemode, n->tilemode + 5));
    EXPECT_NE(std::string::npos,
              log.text.find("Invalid mode (7) passed to tilemode property in nineslice, defaulting to stretch mode\n"));
    EXPECT_NE(std::string::npos, log.text.find("Invalid mode (-1)"));
    FreeValue(&bad);

    // No elements and four elements, the second being one short of enough. The size is checked
    // before anything is stored, so the modes from the previous step must still be there
    // afterwards.
    for (const std::vector<double>& small : {std::vector<double>{}, std::vector<double>{1, 1, 1, 1}})
    {
        RValue a = ArrayOf(small);
        EXPECT_EQ("Array passed to tilemode property is too small - should have 5 elements",
                  ErrorOf([&] { Set(n, "tilemode", a); }))
            << small.size() << " elements";
        FreeValue(&a);
    }
    EXPECT_EQ((std::vector<int32_t>{0, 0, 2, 2, 2}), std::vector<int32_t>(n->tilemode, n->tilemode + 5))
        << "refused arrays change nothing";
    // Without an index only an array is accepted. A number neither throws nor sets all five modes.
    Set(n, "tilemode", R(3));
    EXPECT_EQ(0, n->tilemode[0]) << "a value that is no array is ignored";

    // Elements are stored as given: a 5 is kept (and draws as a single copy).
    n->outOfDate = false;
    // Writing one element skips the range check that a whole array goes through: here 5 is stored,
    // while in an array it would have become 0. Code that reads the modes must therefore cope with
    // values outside 0 to 4.
    Set(n, "tilemode", R(5), 4);
    EXPECT_EQ(5, n->tilemode[4]);
    EXPECT_TRUE(n->outOfDate);
    RValue element = Get(n, "tilemode", 4);
    EXPECT_EQ(5.0, element.val);

    // Every read is a new array; writing into it leaves the settings.
    RValue first = Get(n, "tilemode"), second = Get(n, "tilemode");
    // Stops the test if this is no array, because the lines below follow the array pointer.
    ASSERT_EQ(VALUE_ARRAY, first.kind & KIND_MASK);
    EXPECT_NE(first.pArray, second.pArray);
    EXPECT_EQ(5, first.pArray->m_length);
    RValue one = R(1);
    Array_SetElement(&first, &one, nullptr, 0);
    EXPECT_EQ(0, n->tilemode[0]);
    FreeValue(&first);
    FreeValue(&second);
}

TEST_F(SpriteSettings, NineSliceBuiltinsAsOneTable)
{
    const int32_t s = Sprite_CreateEmpty();
    CSprite* sprite = Sprite_Data(s);
    EXPECT_EQ(nullptr, sprite->nineslice);
    // Reading is not free of effects: a sprite without settings gets default ones attached by this
    // call, disabled and with zero insets, and a second call returns the same object.
    const Outcome got = Do("sprite_get_nineslice", {R(s)});
    ASSERT_EQ(VALUE_OBJECT, got.kind);
    EXPECT_EQ(sprite->nineslice, got.object) << "settings are attached to the sprite";
    const CNineSliceData* n = sprite->nineslice;
    EXPECT_FALSE(n->enabled);
    EXPECT_EQ(0, n->left + n->top + n->right + n->bottom);
    EXPECT_EQ(got.object, Do("sprite_get_nineslice", {R(s)}).object) << "and kept";

    const Outcome made = Do("sprite_nineslice_create", {});
    ASSERT_EQ(VALUE_OBJECT, made.kind);
    EXPECT_EQ(OBJECT_KIND_NINESLICE, made.object->m_kind);
    EXPECT_STREQ("NineSlice", made.object->m_className);
    // The result is -1 even when the call succeeds, so it cannot tell success from refusal. The
    // tests look at the sprite's own pointer for that.
    EXPECT_EQ(-1.0, Do("sprite_set_nineslice", {R(s), ObjectValue(made.object)}).real);
    EXPECT_EQ(made.object, sprite->nineslice) << "attached by reference";

    log.text.clear();
    // Refusals come in two forms. A wrong number of arguments throws and logs nothing, while an
    // unknown sprite or an unsuitable second argument logs one line and returns -1.
    const struct
    {
        const char* name;
        std::vector<RValue> args;
        double result;
        const char* error;
        const char* logged;
    } cases[] = {
        {"sprite_get_nineslice", {}, -1, "Invalid number of arguments to sprite_get_nineslice() - should be 1 argument",
         ""},
        {"sprite_get_nineslice", {R(99)}, -1, "<no error>", "Sprite id 99 not found\n"},
        {"sprite_set_nineslice", {R(s)}, -1,
         "Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments", ""},
        {"sprite_set_nineslice", {R(99), R(-1)}, -1, "<no error>", "Sprite id 99 not found\n"},
        {"sprite_set_nineslice", {R(s), R(3)}, -1, "<no error>",
         "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n"},
        {"sprite_set_nineslice", {R(s), ObjectValue(gckit::NewStruct())}, -1, "<no error>",
         "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n"},
    };
    for (const auto& c : cases)
    {
        log.text.clear();
        const Outcome o = Do(c.name, c.args);
        EXPECT_EQ(c.error, o.error) << c.name;
        // A call that threw has no meaningful result, so the result column is compared only for
        // calls that returned.
        if (o.error == "<no error>")
        {
            EXPECT_EQ(c.result, o.real) << c.name;
        }
        EXPECT_EQ(c.logged, log.text) << c.name;
    }
    EXPECT_EQ(made.object, sprite->nineslice) << "refused calls leave the settings";
    // Unlike 3, which was refused above, -1 is accepted as a request to remove the settings, and
    // the proxy goes with them.
    Do("sprite_set_nineslice", {R(s), R(-1)});
    EXPECT_EQ(nullptr, sprite->nineslice) << "-1 removes them";
    EXPECT_EQ(nullptr, sprite->proxy);
}

// ---- The proxy under the collector ----

TEST_F(SpriteSettings, OneProxyKeepsTheSettingsAliveAsLongAsTheSprite)
{
    const int32_t s = Sprite_CreateEmpty();
    CSprite* sprite = Sprite_Data(s);
    for (int i = 0; i < 4; ++i)
    {
        // The first assignment creates the proxy and later ones only swap the settings. The
        // replaced settings are not deleted here, since they are left to the collector.
        sprite->SetNineSlice(new CNineSliceData());
        if (i == 0)
        {
            ASSERT_NE(nullptr, sprite->proxy);
        }
    }
    // Taken after four assignments, so the next one shows whether the pointer stays the same.
    Sprite_GCProxy* proxy = sprite->proxy;
    sprite->SetNineSlice(new CNineSliceData());
    EXPECT_EQ(proxy, sprite->proxy) << "one proxy however often the settings change";
    EXPECT_EQ(OBJECT_KIND_CONTAINER, proxy->m_kind);

    // Held by nothing but the sprite: alive through collections, gone with the sprite.
    CNineSliceData* only = sprite->nineslice;
    // No script variable or root refers to the settings, so only the proxy, which leads the
    // collector to its sprite, can keep them alive through both passes.
    gckit::FullCollect();
    gckit::FullCollect();
    ASSERT_TRUE(gckit::IsRegistered(only));
    EXPECT_EQ(only, sprite->nineslice);
    EXPECT_EQ(sprite, proxy->sprite);
    ASSERT_TRUE(Sprite_Delete(s));
    gckit::FullCollect();
    gckit::FullCollect();
    // Both pointers may dangle by now, so they are used only to ask whether the object is still
    // registered and are not followed.
    EXPECT_FALSE(gckit::IsRegistered(only)) << "the settings went with their sprite";
    EXPECT_FALSE(gckit::IsRegistered(proxy)) << "and so did the proxy";
}

TEST_F(SpriteSettings, AFreedSpriteLeavesAProxyThatMarksNothing)
{
    CSprite* sprite = Sprite_Data(Sprite_CreateEmpty());
    CNineSliceData* settings = new CNineSliceData();
    sprite->SetNineSlice(settings);
    Sprite_GCProxy* proxy = sprite->proxy;
    // A script still holds the settings: they outlive the sprite's letting go, the proxy does not.
    AddToRootContainer(settings);
    sprite->Free();
    EXPECT_EQ(nullptr, sprite->proxy);
    EXPECT_EQ(nullptr, sprite->nineslice);
    gckit::FullCollect();
    gckit::FullCollect();
    EXPECT_TRUE(gckit::IsRegistered(settings));
    EXPECT_FALSE(gckit::IsRegistered(proxy));
    // Undoes the rooting, so the settings are not kept alive beyond this test.
    RemoveFromRootContainer(settings);
}

TEST(SpriteProxy, WithTheCollectorOffOldSettingsGoAtOnceAndNoProxyIsMade)
{
    const bool saved = g_GCObjectCollection;
    // The flag is global and is put back at the end. With collection off, the sprite has to
    // destroy its settings itself, so no proxy is needed.
    g_GCObjectCollection = false;
    CSprite sprite;
    CNineSliceData* first = new CNineSliceData();
    sprite.SetNineSlice(first);
    EXPECT_EQ(nullptr, sprite.proxy);
    // With destruction at once, a setter that destroyed the old settings without comparing
    // pointers would leave the sprite holding a dead object here.
    sprite.SetNineSlice(first);
    EXPECT_TRUE(gckit::IsRegistered(first)) << "setting the same settings again keeps them";
    sprite.SetNineSlice(new CNineSliceData());
    EXPECT_FALSE(gckit::IsRegistered(first)) << "replaced settings are destroyed at once";
    EXPECT_EQ(nullptr, sprite.proxy);
    // Copied before the release, which clears the sprite's own pointer.
    CNineSliceData* last = sprite.nineslice;
    sprite.Free();
    EXPECT_FALSE(gckit::IsRegistered(last)) << "and the sprite's release destroys its own";
    g_GCObjectCollection = saved;
}

TEST_F(SpriteSettings, ArrayPushesPopOnlyTheHolderTheyPushed)
{
    for (const bool collecting : {true, false})
    {
        g_GCObjectCollection = collecting;
        RValue a = ArrayOf({1});
        // An unrelated holder below: a pop of one too many would take it.
        ZVObjectBase* outer = gckit::NewStruct();
        GC_PushHolder(outer);
        // Measured after the unrelated holder was pushed, so it is the depth that PushArrayValue
        // must leave behind in both modes.
        const int32_t depth = g_GCHolderCount;
        RValue text;
        SetUndefined(&text);
        SetStringValue(&text, "two");
        PushArrayValue(&a, &text);
        EXPECT_EQ(depth, g_GCHolderCount) << "collecting: " << collecting;
        if (collecting)
        {
            // An equal depth alone does not prove that the right holder was popped, so the top is
            // checked as well.
            EXPECT_EQ(outer, GC_TopHolder());
        }
        // With a balanced count this pops one holder while collecting, the unrelated one, and none
        // with collection off. Had the push left one behind, it would pop 2 and 1, so a failure
        // does not spill into the next round.
        GC_PopHolders(g_GCHolderCount - depth + (collecting ? 1 : 0));
        ASSERT_EQ(2, a.pArray->m_length);
        EXPECT_STREQ("two", a.pArray->m_pArray[1].pRefString->Get());
        RValue number = R(3);
        PushArrayValue(&number, &text); // not an array: nothing
        FreeValue(&text);
        // The pointer is saved because releasing the value gives up the reference, and with
        // collection off the array must still be deleted by hand.
        RefDynamicArrayOfRValue* array = a.pArray;
        FreeValue(&a);
        if (!collecting)
        {
            // Nothing collects what was made while collection was off.
            delete array;
            delete outer;
        }
    }
    // The last round ran with collection off, so it is switched on again before the fixture is
    // taken down.
    g_GCObjectCollection = true;
}

// ---- Frames from bitmaps and other sprites ----

TEST_F(SpriteSettings, MergedFramesTakeTheDestinationsSizeEvenFromThemselves)
{
    const int32_t source = MakeSprite(3, 4, 2);
    const int32_t empty = Sprite_Duplicate(Sprite_CreateEmpty());
    ASSERT_GE(empty, 0);
    CSprite* into = Sprite_Data(empty);
    // The destination has no frames and no size yet, so it takes both from the source: three
    // frames of 4 x 2.
    into->Merge(Sprite_Data(source));
    EXPECT_EQ(3, into->num_subimages);
    EXPECT_EQ(4, into->width);
    EXPECT_EQ(2, into->height);
    // The last pixel of the last frame, made from the bytes 90, 3 and 1, so a wrong frame, column
    // or row would differ.
    EXPECT_EQ(PixelOf(Sprite_Data(source), 2, 3, 1), PixelOf(into, 2, 3, 1));
    EXPECT_EQ(3, into->num_textures);
    ASSERT_NE(nullptr, into->page_entries);
    EXPECT_EQ(1, into->owns_page_entries);

    // Into itself: the copies are of its own first three frames.
    into->Merge(into);
    // Three frames become six and no more. The frame count has to be fixed before copying starts,
    // or the loop would go on to copy the frames it had just added.
    ASSERT_EQ(6, into->num_subimages);
    for (int32_t f = 0; f < 3; ++f)
        EXPECT_EQ(PixelOf(into, f, 1, 1), PixelOf(into, f + 3, 1, 1)) << f;

    // A wider source is cut to the destination's size.
    const int32_t wide = MakeSprite(1, 8, 4);
    into->Merge(Sprite_Data(wide));
    EXPECT_EQ(7, into->num_subimages);
    EXPECT_EQ(4, into->bitmaps[6]->GetWidth());
    EXPECT_EQ(2, into->bitmaps[6]->GetHeight());
}

TEST_F(SpriteSettings, AlphaOfFiveFramesFromTwo)
{
    // The target starts fully opaque, so any other alpha found afterwards must come from the call.
    const int32_t target = MakeSprite(5, 2, 2, 255);
    const int32_t source = MakeSprite(2, 2, 2, 255);
    CSprite* from = Sprite_Data(source);
    // The alpha comes from the source's brightness: frame 0 black, frame 1 mid grey.
    for (int32_t f = 0; f < 2; ++f)
        for (int32_t i = 0; i < 4; ++i)
            from->bitmaps[f]->GetPixels()[i] = f == 0 ? 0xFF000000u : 0xFF808080u;
    // Both source frames are opaque, so alphas of 0 and 0x80 can only come from brightness. With
    // fewer source frames than target frames, the source starts over: target frame 3 uses source
    // frame 3 % 2 = 1.
    Sprite_Data(target)->SetAlphaFromSprite(from);
    std::vector<uint32_t> alphas;
    for (int32_t f = 0; f < 5; ++f)
        alphas.push_back(PixelOf(Sprite_Data(target), f, 1, 1) >> 24);
    EXPECT_EQ((std::vector<uint32_t>{0, 0x80, 0, 0x80, 0}), alphas) << "source frames 0, 1, 0, 1, 0";
}

TEST_F(SpriteSettings, FramesOfTheDataFileMustBeDuplicatedFirst)
{
    // A data-file sprite: unowned page entries and no bitmaps of its own.
    static TexturePageEntry entry{};
    // The entry is static because the sprite only points at it and does not own it, so it has to
    // outlast the sprite's release.
    entry.w = entry.h = entry.crop_width = entry.crop_height = entry.original_width = entry.original_height = 2;
    entry.texture = -1;
    const int32_t page = Sprite_CreateEmpty();
    CSprite* paged = Sprite_Data(page);
    paged->width = paged->height = 2;
    paged->num_subimages = 1;
    // Only the array of pointers is allocated, not the entry it points to. The ownership mark is
    // left unset, which is what sets this sprite apart from a duplicated one.
    paged->page_entries = static_cast<TexturePageEntry**>(MEM_ALLOC(sizeof(TexturePageEntry*)));
    paged->page_entries[0] = &entry;
    // A sprite with its own bitmaps serves as the other side of each case, so only the paged
    // sprite can be the cause of the refusal.
    const int32_t made = MakeSprite(2, 2, 2);
    CSprite* own = Sprite_Data(made);
    const struct
    {
        const char* what;
        // The calls are stored and run one by one in the loop below, so the state can be checked
        // after each. Four call the methods directly and the last goes through the registered
        // built-in.
        std::function<std::string()> call;
        const char* error;
    } cases[] = {
        {"merge into", [&] { return ErrorOf([&] { paged->Merge(own); }); },
         "sprite_merge() requires the destination sprite to have been duplicated"},
        {"merge from", [&] { return ErrorOf([&] { own->Merge(paged); }); },
         "sprite_merge() requires the source sprite to have been duplicated"},
        {"alpha into", [&] { return ErrorOf([&] { paged->SetAlphaFromSprite(own); }); },
         "sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated"},
        {"alpha from", [&] { return ErrorOf([&] { own->SetAlphaFromSprite(paged); }); },
         "sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated"},
        {"add from surface",
         [&] { return Do("sprite_add_from_surface", {R(page), R(0), R(0), R(0), R(2), R(2), R(0), R(0)}).error; },
         "sprite_add_from_surface() requires the destination sprite to have been duplicated"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.error, c.call()) << c.what;
        // The refusal has to come before any change, so frame counts, the page entry and the alpha
        // are compared after each case and not just once at the end.
        EXPECT_EQ(1, paged->num_subimages) << c.what;
        EXPECT_EQ(&entry, paged->page_entries[0]) << c.what;
        EXPECT_EQ(2, own->num_subimages) << c.what << ": nothing changes";
        EXPECT_EQ(0xFFu, PixelOf(own, 0, 0, 0) >> 24) << c.what;
    }
    paged->Free();
}

TEST_F(SpriteSettings, AssignCopiesWhatItShouldAndNotItself)
{
    const int32_t from = MakeSprite(2, 3, 5);
    CSprite* source = Sprite_Data(from);
    // The values from here on differ from those of a new sprite, so a field that was not copied
    // shows up as its default.
    source->xoffset = 1;
    source->yoffset = 2;
    source->bbox_mode = 2;
    source->bbox_left = 0.5f;
    source->smooth = 1;
    source->frame_speed = 12.0f;
    source->rotated_box = 1;
    CNineSliceData* settings = new CNineSliceData();
    settings->left = 3;
    settings->enabled = true;
    settings->tilemode[4] = 2;
    source->SetNineSlice(settings);

    const int32_t to = Sprite_CreateEmpty();
    // The target exists already and keeps its own index and name, which are checked below, while
    // the contents come from the source.
    ASSERT_TRUE(Sprite_Assign(to, from));
    const CSprite* copy = Sprite_Data(to);
    EXPECT_EQ(2, copy->num_subimages);
    EXPECT_EQ(3, copy->width);
    EXPECT_EQ(5, copy->height);
    EXPECT_EQ(1, copy->xoffset);
    EXPECT_EQ(2, copy->yoffset);
    EXPECT_EQ(2, copy->bbox_mode);
    EXPECT_EQ(0.5f, copy->bbox_left);
    EXPECT_EQ(1, copy->smooth);
    EXPECT_EQ(source->cull_radius, copy->cull_radius);
    // The source has 12, so 30 is the value the new target had before the assignment.
    EXPECT_EQ(30.0f, copy->frame_speed) << "the speed is not copied";
    EXPECT_EQ(0, copy->rotated_box) << "nor the rotated box";
    EXPECT_EQ(PixelOf(source, 1, 2, 4), PixelOf(copy, 1, 2, 4));
    EXPECT_NE(source->bitmaps[1], copy->bitmaps[1]) << "bitmaps are copies";
    EXPECT_EQ(to, copy->index);
    EXPECT_STREQ(Sprite_GetName(to), copy->name);
    ASSERT_NE(nullptr, copy->nineslice);
    EXPECT_NE(settings, copy->nineslice) << "settings are copied into new ones";
    EXPECT_EQ(3, copy->nineslice->left);
    EXPECT_TRUE(copy->nineslice->enabled);
    EXPECT_EQ(2, copy->nineslice->tilemode[4]);
    // What is derived from the settings is not carried over, so the copy starts marked and is
    // rebuilt from its own values.
    EXPECT_TRUE(copy->nineslice->outOfDate);

    // Onto itself: nothing is freed, nothing changes, and it succeeds.
    const Outcome self = Do("sprite_assign", {R(from), R(from)});
    // A copy that first released the target would here release its own source, so the case where
    // both are the same has to be caught before that.
    EXPECT_EQ("<no error>", self.error);
    EXPECT_EQ(2, source->num_subimages);
    ASSERT_NE(nullptr, source->bitmaps);
    EXPECT_EQ(PixelOf(Sprite_Data(to), 1, 2, 4), PixelOf(source, 1, 2, 4));
    EXPECT_EQ(settings, source->nineslice);
}

TEST_F(SpriteSettings, FramesFromBitmapsKeepOrDropTheirAlpha)
{
    // A 2 x 2 bitmap, half transparent.
    CBitmap32 pixels;
    pixels.InitBlank(2, 2, 0);
    for (int32_t i = 0; i < 4; ++i)
        pixels.GetPixels()[i] = 0x80336699u;
    TBitmap* bitmap = pixels.ToTBitmap();
    ASSERT_NE(nullptr, bitmap);
    const int32_t index = Sprite_CreateEmpty();
    CSprite* s = Sprite_Data(index);
    // The bitmap is only read here. It is used again for the next frame, and the test still
    // deletes it at the end.
    s->SetFromBitmap(bitmap, true, false, false, false, 1, 1, true);
    EXPECT_EQ(1, s->num_subimages);
    EXPECT_EQ(2, s->width);
    EXPECT_EQ(0x80336699u, PixelOf(s, 0, 1, 1)) << "keep alpha: copied as it is";
    EXPECT_EQ(1, s->xoffset);
    s->AddFrameFromBitmap(bitmap, false, false, false);
    EXPECT_EQ(2, s->num_subimages);
    // The colour 336699 is unchanged and only the alpha goes from 80 to FF.
    EXPECT_EQ(0xFF336699u, PixelOf(s, 1, 1, 1)) << "without keep alpha: opaque";
    // Textures and page entries grow together with the frames, one of each per frame.
    EXPECT_EQ(2, s->num_textures);
    EXPECT_EQ(2, s->num_page_entries);
    // A larger bitmap is resized to the sprite's frames.
    CBitmap32 large;
    // The large bitmap is 6 x 3 and the frames are 2 x 2, so width and height are fitted
    // separately and the proportions are not kept.
    large.InitBlank(6, 3, 0xFF0000FFu);
    TBitmap* big = large.ToTBitmap();
    s->AddFrameFromBitmap(big, false, false, true);
    EXPECT_EQ(3, s->num_subimages);
    EXPECT_EQ(2, s->bitmaps[2]->GetWidth());
    EXPECT_EQ(2, s->bitmaps[2]->GetHeight());
    // The sprite took over neither bitmap, so both are deleted here.
    delete big;
    delete bitmap;
}
} // namespace
