// The asset tag built-ins, called in process on a started kit game whose data tags a sprite and an
// object.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Function/Function_Resource.h"
#include "Function_StartedGame.h"

namespace
{
using fntest::Outcome;

// Fixture for the tag tests. As in the sequence tests, Build fills the kit's data and must come
// before Start.
class TagBuiltins : public fntest::StartedGame
{
  protected:
    void RegisterGroups() override { Resources_RegisterBuiltins(); }
    // Sprite 0 "spr_a" tagged "hero" and "blue", object 0 "obj_a" tagged "npc" and "hero", object 1
    // "obj_b" untagged; withTags off writes no tag chunk at all.
    void Build(bool withTags = true)
    {
        // The order of these two calls fixes the indices used below: obj_a is 0 and obj_b is 1.
        g.Object("obj_a");
        g.Object("obj_b");
        kit::SpriteInfo sprite;
        sprite.name = "spr_a";
        g.setup.sprites.push_back(sprite);
        // Leaves before hasTags is set, so the objects and the sprite exist but the data has no
        // tags.
        if (!withTags) return;
        g.setup.hasTags = true;
        g.setup.tags.names = {"hero", "blue", "npc"};
        // An asset's id holds its type above bit 24 and its index below. 1 << 24 is therefore type
        // 1, sprites, index 0, which is spr_a; plain 0 is type 0, objects, index 0, which is
        // obj_a.
        g.setup.tags.assets = {kit::TaggedAssetInfo{1 << 24, {"hero", "blue"}}, kit::TaggedAssetInfo{0, {"npc", "hero"}}};
    }
    // Makes a script array from the given values. An empty list gives a real array of length 0,
    // which the built-ins answer differently from a value of the wrong kind.
    static RValue Array(std::vector<RValue> elements)
    {
        RValue a;
        SetUndefined(&a);
        RefDynamicArrayOfRValue* array = SetNewArrayValue(&a);
        for (RValue& e : elements)
        {
            array->Push(&e);
            // Each local element is released once it has been pushed, so only the array goes on
            // holding it.
            FreeValue(&e);
        }
        return a;
    }
    // The string elements of an array result, sorted (the manager's order is its table's).
    static std::vector<std::string> Texts(const char* name, std::vector<RValue> given)
    {
        std::vector<std::string> out;
        int32_t index = -1;
        // An EXPECT because the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(BuiltinRegistry_Find(name, &index)) << name;
        const char* found = nullptr;
        TRoutine fn = nullptr;
        int32_t registered = 0;
        BuiltinRegistry_Get(index, &found, &fn, &registered);
        RValue result;
        SetUndefined(&result);
        // Calls the routine straight from the registry, with no self or other instance, so the
        // string elements can be read from the raw result.
        fn(result, nullptr, nullptr, int32_t(given.size()), given.data());
        EXPECT_EQ(result.kind & KIND_MASK, uint32_t(VALUE_ARRAY)) << name;
        // A result that is not an array has been reported just above and then counts as an empty
        // list.
        if ((result.kind & KIND_MASK) == VALUE_ARRAY)
            for (int32_t i = 0; i < result.pArray->m_length; ++i)
            {
                const RValue& e = result.pArray->m_pArray[i];
                out.push_back((e.kind & KIND_MASK) == VALUE_STRING ? e.pRefString->Get() : "(not a string)");
            }
        // Comes after the strings have been copied into out, since they belong to the result. The
        // arguments are freed next because this function, not the routine, owns them.
        FreeValue(&result);
        for (RValue& v : given)
            FreeValue(&v);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Sorts the expected tags the way Texts sorts the found ones, so a test can list them in any
    // order.
    static std::vector<std::string> V(std::vector<std::string> texts)
    {
        std::sort(texts.begin(), texts.end());
        return texts;
    }
};

TEST_F(TagBuiltins, TagsOfAnAssetByNameOrByIndexAndType)
{
    Build();
    Start();
    EXPECT_EQ(Texts("asset_get_tags", {S("spr_a")}), V({"hero", "blue"}));
    // The pair means index 0 of type 1, the same sprite that the line above finds by name.
    EXPECT_EQ(Texts("asset_get_tags", {R(0), R(1)}), V({"hero", "blue"}));
    EXPECT_EQ(Texts("asset_get_tags", {S("obj_a")}), V({"npc", "hero"}));
    EXPECT_EQ(Texts("asset_get_tags", {S("obj_b")}), V({}));
    EXPECT_EQ(Texts("asset_get_tags", {S("missing")}), V({}));

    // A name identifies an asset by itself, but an index needs the type after it, so R(0) alone is
    // refused. The messages for asset_has_tags say asset_has_tag(), and the table keeps them that
    // way.
    const struct
    {
        const char* name;
        std::vector<RValue> given;
        const char* message;
    } refused[] = {
        {"asset_get_tags", {R(0)}, "asset_get_tags() - asset type argument is required"},
        {"asset_add_tags", {R(0), S("x")}, "asset_add_tags() - asset type argument is required"},
        {"asset_remove_tags", {R(0), S("x")}, "asset_remove_tags() - asset type argument is required"},
        {"asset_has_any_tag", {R(0), S("x")}, "asset_has_any_tag() - asset type argument is required"},
        {"asset_has_tags", {R(0), S("x")}, "asset_has_tag() - asset type argument is required"},
        {"asset_clear_tags", {R(0)}, "asset_clear_tags() - asset type argument is required"},
        {"asset_get_tags", {S("spr_a"), R(1), R(1)}, "asset_get_tags() - wrong number of arguments"},
        {"asset_add_tags", {S("spr_a")}, "asset_add_tags() - wrong number of arguments"},
        {"asset_has_tags", {S("spr_a")}, "asset_has_tag() - wrong number of arguments"},
        {"asset_has_any_tag", {S("spr_a"), S("x"), R(1), R(1)}, "asset_has_any_tag() - wrong number of arguments"},
        {"asset_clear_tags", {}, "asset_clear_tags() - wrong number of arguments"},
        {"tag_get_asset_ids", {S("hero")}, "tag_get_asset_ids() - wrong number of arguments"},
        {"tag_get_assets", {}, "tag_get_assets() - wrong number of arguments"},
    };
    for (const auto& r : refused)
    {
        const Outcome o = Do(r.name, r.given);
        EXPECT_TRUE(o.raised) << r.name;
        EXPECT_NE(o.message.find(r.message), std::string::npos) << r.name << ": " << o.message;
    }
}

TEST_F(TagBuiltins, AnyTagAgainstEveryTag)
{
    Build();
    Start();
    const struct
    {
        // Tested against spr_a, which holds "hero" and "blue". With "hero" and "npc" one of two
        // matches, so any is 1 and all is 0; "npc" alone gives 0 for both.
        std::vector<const char*> tags;
        double any, all;
    } cases[] = {
        {{"hero", "blue"}, 1, 1}, {{"hero", "npc"}, 1, 0}, {{"npc", "blue"}, 1, 0}, {{"blue"}, 1, 1}, {{"npc"}, 0, 0},
    };
    for (const auto& c : cases)
    {
        // Makes a fresh array for each of the four calls below, so that none depends on what an
        // earlier call did with its argument.
        auto list = [&] {
            std::vector<RValue> texts;
            for (const char* t : c.tags)
                texts.push_back(S(t));
            return Array(texts);
        };
        EXPECT_EQ(Real("asset_has_any_tag", {S("spr_a"), list()}), c.any) << c.tags[0];
        EXPECT_EQ(Real("asset_has_tags", {S("spr_a"), list()}), c.all) << c.tags[0];
        EXPECT_EQ(Real("asset_has_any_tag", {R(0), list(), R(1)}), c.any) << "by index";
        EXPECT_EQ(Real("asset_has_tags", {R(0), list(), R(1)}), c.all) << "by index";
    }
    EXPECT_EQ(Real("asset_has_tags", {S("spr_a"), S("hero")}), 1.0) << "a single string";
    // An unknown asset simply has no tags and does not raise.
    EXPECT_EQ(Real("asset_has_any_tag", {S("missing"), S("hero")}), 0.0);
}

TEST_F(TagBuiltins, TagListsOfTheWrongKindOnlyLog)
{
    Build();
    Start();
    const struct
    {
        const char* name;
        std::vector<RValue> given;
        const char* logged;
    } cases[] = {
        {"asset_add_tags", {S("spr_a"), R(5)}, "asset_add_tags: parameter 2 should be string or array of strings\n"},
        {"asset_add_tags", {S("spr_a"), Array({})}, "asset_add_tags: array parameter 2 invalid\n"},
        {"asset_remove_tags", {S("spr_a"), R(5)}, "asset_remove_tags: parameter 2 should be string or array of strings\n"},
        {"asset_has_any_tag", {S("spr_a"), R(5)}, "asset_has_tag: parameter 2 should be string or array of strings\n"},
        {"asset_has_tags", {S("spr_a"), kit::OfKind(VALUE_UNDEFINED)},
         "asset_has_tag: parameter 2 should be string or array of strings\n"},
        {"tag_get_assets", {R(1)}, "tag_get_assets: parameter 1 should be string or array of strings\n"},
        {"tag_get_asset_ids", {Array({}), R(1)}, "tag_get_asset_ids: array parameter 1 invalid\n"},
    };
    for (const auto& c : cases)
    {
        // Emptied before each call, so the comparison below covers exactly what this call logged
        // and catches extra lines too.
        log.text.clear();
        const Outcome o = Do(c.name, c.given);
        EXPECT_FALSE(o.raised) << c.name << ": " << o.message;
        EXPECT_EQ(log.text, c.logged) << c.name;
        // Built-ins that answer yes or no leave 0, those that return lists leave an empty array.
        if (o.kind == VALUE_REAL)
            EXPECT_EQ(o.real, 0.0) << c.name;
        else
            EXPECT_TRUE(o.array.empty()) << c.name << ": the initial empty array";
    }
    EXPECT_EQ(Texts("asset_get_tags", {S("spr_a")}), V({"hero", "blue"})) << "nothing added";
}

TEST_F(TagBuiltins, AssetsByTagAddRemoveAndClear)
{
    Build();
    Start();
    // The number in the list is skipped: the two strings are looked up.
    EXPECT_EQ(Texts("tag_get_assets", {Array({S("blue"), R(3), S("npc")})}), V({"spr_a", "obj_a"}));
    EXPECT_EQ(Texts("tag_get_assets", {S("hero")}), V({"spr_a", "obj_a"}));
    EXPECT_EQ(Texts("tag_get_assets", {S("unknown")}), V({}));
    // The ids come back as plain indices without the type: spr_a is stored as 1 << 24 but listed
    // as 0. The next line also gives 0, there meaning obj_a.
    EXPECT_EQ(Do("tag_get_asset_ids", {S("hero"), R(1)}).array, std::vector<double>{0});
    EXPECT_EQ(Do("tag_get_asset_ids", {S("hero"), R(0)}).array, std::vector<double>{0});
    EXPECT_EQ(Do("tag_get_asset_ids", {S("hero"), R(5)}).array, std::vector<double>{});

    // Gives 1 because something was added. "new" is not among the data's tag names, so names can
    // be created at run time.
    EXPECT_EQ(Real("asset_add_tags", {S("obj_b"), Array({S("npc"), S("new")})}), 1.0);
    // The same asset by index and type: object 1 is obj_b, which has just been given "npc".
    EXPECT_EQ(Real("asset_add_tags", {R(1), S("npc"), R(0)}), 0.0) << "held already";
    EXPECT_EQ(Texts("asset_get_tags", {R(1), R(0)}), V({"npc", "new"}));
    EXPECT_EQ(Texts("tag_get_assets", {S("new")}), V({"obj_b"}));
    // Sorted first because the order of the result is not fixed.
    std::vector<double> npcs = Do("tag_get_asset_ids", {S("npc"), R(0)}).array;
    std::sort(npcs.begin(), npcs.end());
    EXPECT_EQ(npcs, (std::vector<double>{0, 1}));

    EXPECT_EQ(Real("asset_remove_tags", {S("obj_b"), S("npc")}), 1.0);
    // The second removal finds nothing to take off and says so with 0, leaving "new" in place.
    EXPECT_EQ(Real("asset_remove_tags", {S("obj_b"), S("npc")}), 0.0);
    EXPECT_EQ(Texts("asset_get_tags", {S("obj_b")}), V({"new"}));
    EXPECT_EQ(Real("asset_clear_tags", {S("spr_a")}), 1.0);
    EXPECT_EQ(Texts("asset_get_tags", {S("spr_a")}), V({}));
    EXPECT_EQ(Real("asset_clear_tags", {R(5), R(1)}), 0.0) << "an asset never tagged";
    // An unknown name leads to no asset, so nothing is tagged.
    EXPECT_EQ(Real("asset_add_tags", {S("missing"), S("hero")}), 0.0);
}

// A game whose data has no tags tags its assets at run time all the same.
TEST_F(TagBuiltins, AGameWithoutTagDataTagsAtRunTime)
{
    // Same assets as in the other tests, but without tag data.
    Build(false);
    Start();
    EXPECT_EQ(Texts("asset_get_tags", {S("spr_a")}), V({}));
    EXPECT_EQ(Real("asset_add_tags", {S("spr_a"), S("hero")}), 1.0);
    EXPECT_EQ(Texts("asset_get_tags", {S("spr_a")}), V({"hero"}));
    // The reverse lookup from tag to asset must also work with tags that were added only at run
    // time.
    EXPECT_EQ(Texts("tag_get_assets", {S("hero")}), V({"spr_a"}));
}
} // namespace
