// Asset tags: every tag name interned once, and each tagged asset's list of tags, from the TAGS
// chunk and changed at run time by the tag built-ins.
#pragma once

#include <cstdint>

#include "Files/Function/Function_Resource.h"

// A tag is the canonical copy of its name; tags compare by identity.
typedef const char* TagId;

constexpr int32_t TAGS_VERSION = 1;

struct AssetTagList
{
    int32_t count;
    int32_t capacity;
    TagId* tags;

    // Appends the ids that are not none and not held yet; true when the count grew.
    bool AddTags(const TagId* ids, int32_t n);
};

constexpr int32_t AssetKey(int32_t index, int32_t type)
{
    return int32_t(uint32_t(type) << 24 | (uint32_t(index) & 0xFFFFFFu));
}

// Builds both tables from the payload (an earlier load's tables are released first); false for a
// chunk of another version, which leaves every asset untagged. Damage is reported and refuses.
bool TagManager_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
// The known names' ids in place, compacted from the front; with add, new names become tags.
int32_t TagManager_GetTagIds(const char** names, int32_t count, bool add);
// Indexes of the assets (of the type, -1 any) carrying any of the names; the caller frees them.
int32_t* TagManager_GetAssetIds(const char** names, int32_t count, int32_t type, int32_t* length);
// Names of the assets carrying any of the names; the caller frees the array, not the names.
const char** TagManager_GetAssetNames(const char** names, int32_t count, int32_t* length);
AssetTagList* TagManager_GetAssetTags(int32_t index, int32_t type);
bool TagManager_AssetHasTags(int32_t index, int32_t type, const char** names, int32_t count, bool all);
bool TagManager_AddAssetTags(int32_t index, int32_t type, const char** names, int32_t count);
bool TagManager_RemoveAssetTags(int32_t index, int32_t type, const char** names, int32_t count);
bool TagManager_ClearAssetTags(int32_t index, int32_t type);
void TagManager_Free();
void TagManager_Dump();
// The list's names joined with ",", at most 2047 characters and the NUL.
void TagManager_JoinTagNames(const AssetTagList* list, char* buffer);
