// The asset tag built-ins of the resource group: assets by tag, and the tags of one asset, named
// or given by index and type.
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_ResourceBuiltins.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Tags/TagManager.h"

namespace
{
// Script built-ins that find assets by tag and read, add, remove, test or clear the tags of one
// asset. Arguments pass through two readers: ReadTags gathers tag strings from a string or an
// array, and ReadAsset turns a name, or an index with a type, into an AssetRef. The tag manager
// then does the work, and its answer is returned as an array or as 1 or 0. Each built-in sets its
// empty or zero result first, so an early return leaves a usable value.
uint32_t KindOf(const RValue& value) { return value.kind & KIND_MASK; }

// No copy is made here, so the tag pointers collected from arguments can be used only while those
// argument values stay alive.
const char* TextOf(const RValue& value) { return value.pRefString != nullptr ? value.pRefString->Get() : ""; }

void EmptyArray(RValue& result) { MakeRealArrayResult(result, 0, nullptr); }

// Both limits are inclusive: with 2 and 3, calls of two or three arguments pass.
bool CountIn(int32_t argc, int32_t fewest, int32_t most, const char* name)
{
    if (argc >= fewest && argc <= most) return true;
    ReportScriptError("%s() - wrong number of arguments", name);
    return false;
}

// The tags of one argument: a string, or the strings of an array (other elements skipped). False,
// after the log line naming the built-in and the argument's position, for anything else.
bool ReadTags(RValue* args, int32_t index, const char* name, std::vector<const char*>* tags)
{
    const RValue& value = args[index];
    if (KindOf(value) == VALUE_STRING)
    {
        tags->push_back(TextOf(value));
        return true;
    }
    if (KindOf(value) != VALUE_ARRAY)
    {
        // Positions are logged counting from 1, so index 0 appears as parameter 1.
        ReleaseLog("%s: parameter %d should be string or array of strings\n", name, index + 1);
        return false;
    }
    const RefDynamicArrayOfRValue* array = value.pArray;
    // An empty array is refused here, whereas a non-empty array without any strings succeeds and
    // leaves the tag list empty.
    if (array == nullptr || array->m_pArray == nullptr || array->m_length <= 0)
    {
        ReleaseLog("%s: array parameter %d invalid\n", name, index + 1);
        return false;
    }
    for (int32_t i = 0; i < array->m_length; ++i)
        if (KindOf(array->m_pArray[i]) == VALUE_STRING) tags->push_back(TextOf(array->m_pArray[i]));
    return true;
}

struct AssetRef
{
    // A negative index means no asset, and callers test for it before asking the tag manager.
    int32_t index = -1;
    int32_t type = ASSET_NONE;
};

// A name is looked up; an index needs its type argument (the script error otherwise).
bool ReadAsset(RValue* args, int32_t argc, int32_t typeIndex, const char* name, AssetRef* asset)
{
    // A name returns true even if it is not found, so true means only that the arguments were
    // readable; callers must still test the index. The type comes from the lookup, and a type
    // argument passed along with a name is ignored.
    if (KindOf(args[0]) == VALUE_STRING)
    {
        AssetType type = ASSET_NONE;
        asset->index = Asset_FindByName(TextOf(args[0]), &type);
        asset->type = type;
        return true;
    }
    // For typeIndex 2 this demands at least three arguments, which also makes args[typeIndex]
    // readable below.
    if (argc <= typeIndex)
    {
        ReportScriptError("%s() - asset type argument is required", name);
        return false;
    }
    asset->index = ArgToInt32(args, 0);
    asset->type = ArgToInt32(args, typeIndex);
    return true;
}

// The shared body of the built-ins that take (asset, tags, [type]) and answer 1 or 0.
template <typename Apply>
void AssetTagsCall(RValue& result, int32_t argc, RValue* args, const char* name, const char* listName,
                   Apply apply)
{
    SetRealValue(&result, 0.0);
    if (!CountIn(argc, 2, 3, name)) return;
    AssetRef asset;
    if (!ReadAsset(args, argc, 2, name, &asset)) return;
    std::vector<const char*> tags;
    if (!ReadTags(args, 1, listName, &tags)) return;
    // Tested after the tags are read, so a malformed tag argument is logged even when the asset is
    // unknown.
    if (asset.index < 0) return;
    const bool done = apply(asset.index, asset.type, tags.data(), int32_t(tags.size()));
    SetRealValue(&result, done ? 1.0 : 0.0);
}
} // namespace

RESOURCE_BUILTIN(F_TagGetAssetIds)
{
    EmptyArray(result);
    if (!CountIn(argc, 2, 2, "tag_get_asset_ids")) return;
    std::vector<const char*> tags;
    if (!ReadTags(args, 0, "tag_get_asset_ids", &tags)) return;
    const int32_t type = ArgToInt32(args, 1);
    int32_t length = 0;
    int32_t* ids = TagManager_GetAssetIds(tags.data(), int32_t(tags.size()), type, &length);
    // A null buffer gives an empty range whatever length says. The ids are copied out before the
    // buffer is freed.
    std::vector<double> values(ids, ids + (ids != nullptr ? length : 0));
    MemoryManager_Free(ids);
    MakeRealArrayResult(result, int32_t(values.size()), values.data());
}

RESOURCE_BUILTIN(F_TagGetAssets)
{
    EmptyArray(result);
    if (!CountIn(argc, 1, 1, "tag_get_assets")) return;
    std::vector<const char*> tags;
    if (!ReadTags(args, 0, "tag_get_assets", &tags)) return;
    int32_t length = 0;
    const char** names = TagManager_GetAssetNames(tags.data(), int32_t(tags.size()), &length);
    std::vector<MixedValue> values;
    for (int32_t i = 0; names != nullptr && i < length; ++i)
        values.push_back(MixedValue{0.0, names[i]});
    // Frees only the array of pointers. The strings it pointed to are still in use, as values
    // holds them for the array maker on the next line.
    MemoryManager_Free(names);
    MakeMixedArrayResult(result, int32_t(values.size()), values.data());
}

RESOURCE_BUILTIN(F_AssetGetTags)
{
    EmptyArray(result);
    if (!CountIn(argc, 1, 2, "asset_get_tags")) return;
    AssetRef asset;
    if (!ReadAsset(args, argc, 1, "asset_get_tags", &asset) || asset.index < 0) return;
    // The list is only borrowed from the tag manager, so it is neither changed nor freed here, and
    // null counts as no tags.
    const AssetTagList* list = TagManager_GetAssetTags(asset.index, asset.type);
    std::vector<MixedValue> values;
    // Null entries must be left out, because a MixedValue with null text stands for a number and
    // would appear as 0 among the tags.
    for (int32_t i = 0; list != nullptr && i < list->count; ++i)
        if (list->tags[i] != nullptr) values.push_back(MixedValue{0.0, list->tags[i]});
    MakeMixedArrayResult(result, int32_t(values.size()), values.data());
}

RESOURCE_BUILTIN(F_AssetAddTags)
{
    AssetTagsCall(result, argc, args, "asset_add_tags", "asset_add_tags", TagManager_AddAssetTags);
}

RESOURCE_BUILTIN(F_AssetRemoveTags)
{
    AssetTagsCall(result, argc, args, "asset_remove_tags", "asset_remove_tags", TagManager_RemoveAssetTags);
}

RESOURCE_BUILTIN(F_AssetHasAnyTag)
{
    // The final flag is what separates this from asset_has_tags: false accepts a match on any one
    // tag, true asks for all of them.
    AssetTagsCall(result, argc, args, "asset_has_any_tag", "asset_has_tag",
                  [](int32_t index, int32_t type, const char** tags, int32_t count) {
                      return TagManager_AssetHasTags(index, type, tags, count, false);
                  });
}

RESOURCE_BUILTIN(F_AssetHasTags)
{
    AssetTagsCall(result, argc, args, "asset_has_tag", "asset_has_tag",
                  [](int32_t index, int32_t type, const char** tags, int32_t count) {
                      return TagManager_AssetHasTags(index, type, tags, count, true);
                  });
}

RESOURCE_BUILTIN(F_AssetClearTags)
{
    SetRealValue(&result, 0.0);
    if (!CountIn(argc, 1, 2, "asset_clear_tags")) return;
    AssetRef asset;
    // The second argument is the type here, so an index needs two arguments while a name needs
    // one.
    if (!ReadAsset(args, argc, 1, "asset_clear_tags", &asset) || asset.index < 0) return;
    SetRealValue(&result, TagManager_ClearAssetTags(asset.index, asset.type) ? 1.0 : 0.0);
}
