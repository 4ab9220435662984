/*
 * Keeps the tags of the game's assets in two tables, one from tag name to id and one from asset
 * key to a list of ids. An id is the pointer to the name as stored, so ids are compared as
 * pointers and not as text. TagManager_Load fills both tables with pointers into the game data,
 * which must stay in memory until TagManager_Free; names added at run time are copied and owned
 * here. Queries first turn the caller's names into ids, then search the lists. An asset key
 * carries the type in its top 8 bits and the index in the low 24.
 */
#include "Files/Tags/TagManager.h"

#include <cstring>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Runner/Runner_Data.h"
#include "Files/Support/Support_Bytes.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

namespace
{
constexpr uint32_t kTagsTag = GameData_Tag("TAGS");
constexpr int32_t kTableCapacity = 128;

typedef HashMap<const char*, TagId> TagNameTable;
typedef HashMap<int32_t, AssetTagList> AssetTagTable;

TagNameTable* s_names = nullptr;
AssetTagTable* s_assets = nullptr;
// Names made at run time; they live until the tables are released.
std::vector<char*> s_ownedNames;

// Releasing first lets a second load start clean. The two tables are made and released together.
void MakeTables()
{
    TagManager_Free();
    s_names = new TagNameTable(kTableCapacity);
    s_assets = new AssetTagTable(kTableCapacity);
}

TagId FindTag(const char* name)
{
    if (s_names == nullptr || name == nullptr)
        return nullptr;
    TagId* found = s_names->FindValue(name);
    return found != nullptr ? *found : nullptr;
}

AssetTagList* ListOf(int32_t key) { return s_assets != nullptr ? s_assets->FindValue(key) : nullptr; }

// Pointer equality is enough because every id for a name is meant to be the one stored pointer.
bool Holds(const AssetTagList& list, TagId id)
{
    for (int32_t i = 0; i < list.count; ++i)
        if (list.tags[i] == id)
            return true;
    return false;
}

// The ids of the names, or an empty list when none is a tag.
std::vector<TagId> IdsOf(const char** names, int32_t count)
{
    // TagManager_GetTagIds overwrites the array it is given, so it works on a copy and the
    // caller's names survive.
    std::vector<const char*> copy(names, names + (count > 0 ? count : 0));
    const int32_t n = TagManager_GetTagIds(copy.data(), count, false);
    // Names that are not tags were dropped, so the result can be shorter than count.
    copy.resize(size_t(n > 0 ? n : 0));
    return copy;
}

bool HoldsAny(const AssetTagList& list, const std::vector<TagId>& ids)
{
    for (TagId id : ids)
        if (Holds(list, id))
            return true;
    return false;
}

// Releases both tables so no partly loaded data remains, and returns false so that the loader can
// return the call directly.
bool Damaged(const char* what, uint32_t at)
{
    GameData_ReportDamage(kTagsTag, "the %s at offset %u does not lie inside the file", what, at);
    TagManager_Free();
    return false;
}

const char* TextAt(const uint8_t* base, const uint8_t* end, uint32_t offset)
{
    const uint64_t size = uint64_t(end - base);
    // Offset 0 stands for no text. The terminator must lie before end, or later string reads would
    // run past the data.
    if (offset == 0 || offset >= size || memchr(base + offset, 0, size - offset) == nullptr)
        return nullptr;
    return reinterpret_cast<const char*>(base + offset);
}
} // namespace

bool AssetTagList::AddTags(const TagId* ids, int32_t n)
{
    if (n <= 0)
        return false;
    // Makes room as if all n ids were new: 2 held plus 3 given yields a capacity of 5 even when
    // some turn out to be duplicates.
    if (capacity < count + n)
    {
        auto* grown = static_cast<TagId*>(MEM_ALLOC(uint64_t(count + n) * sizeof(TagId)));
        if (count > 0)
            memcpy(grown, tags, size_t(count) * sizeof(TagId));
        MemoryManager_Free(tags);
        tags = grown;
        capacity = count + n;
    }
    const int32_t before = count;
    // The search covers ids appended earlier in this loop, so a repeat within ids is stored once.
    // Null ids are skipped.
    for (int32_t i = 0; i < n; ++i)
        if (ids[i] != nullptr && !Holds(*this, ids[i]))
            tags[count++] = ids[i];
    return count > before;
}

bool TagManager_Load(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    MakeTables();
    // Offsets count from base and may point outside the chunk. For the loaded game data the limit
    // is the end of the whole file, otherwise the end of the payload.
    const uint8_t* end = base == g_GameData.base && base != nullptr ? base + g_GameData.size : payload + length;
    // A chunk this short, or one of another version, leaves both tables present but empty, whereas
    // damage found further on releases them.
    if (length < 4)
    {
        GameData_ReportDamage(kTagsTag, "the chunk is too short (%u bytes) to hold its version", length);
        return false;
    }
    const int32_t version = ReadI32(payload);
    if (version != TAGS_VERSION)
    {
        ReleaseLog("unknown TAGS_VERSION:%d expected:%d\n", version, TAGS_VERSION);
        return false;
    }
    if (length < 8)
        return Damaged("name count", 4);
    const int32_t names = ReadI32(payload + 4);
    const uint64_t nameCount = names > 0 ? uint64_t(names) : 0;
    // Covers the 8-byte header, 4 bytes for each name and the asset count that follows: 3 names
    // need 24 bytes. The sum is taken in 64 bits, so a huge count cannot wrap around; a negative
    // one was treated as zero.
    if (8 + 4 * nameCount + 4 > length)
        return Damaged("name list", 8);
    for (uint64_t i = 0; i < nameCount; ++i)
    {
        const uint32_t offset = ReadU32(payload + 8 + 4 * i);
        const char* name = TextAt(base, end, offset);
        if (name == nullptr)
            return Damaged("tag name", offset);
        // Key and value are the same pointer, which makes the stored name its own id.
        s_names->Insert(name, name);
    }
    const uint8_t* entries = payload + 8 + 4 * nameCount;
    const int32_t assets = ReadI32(entries);
    const uint64_t assetCount = assets > 0 ? uint64_t(assets) : 0;
    // Continues the sum above: with 3 names, 2 assets raise the need from 24 to 32 bytes.
    if (8 + 4 * nameCount + 4 + 4 * assetCount > length)
        return Damaged("asset list", uint32_t(8 + 4 * nameCount));
    for (uint64_t i = 0; i < assetCount; ++i)
    {
        const uint32_t offset = ReadU32(entries + 4 + 4 * i);
        // An entry is a key, a tag count and that many name offsets. The first 8 bytes must be
        // checked before the count can be read and used to check the rest.
        if (!Inside(base, end, offset, 8))
            return Damaged("asset entry", offset);
        const int32_t key = ReadI32(base + offset);
        const int32_t count = ReadI32(base + offset + 4);
        if (count < 0 || !Inside(base, end, uint64_t(offset) + 8, uint64_t(count) * 4))
            return Damaged("asset entry's tag list", offset);
        TagId* tags = count > 0 ? static_cast<TagId*>(MEM_ALLOC(uint64_t(count) * sizeof(TagId))) : nullptr;
        for (int32_t t = 0; t < count; ++t)
        {
            const uint32_t tagOffset = ReadU32(base + offset + 8 + 4 * uint64_t(t));
            // A zero offset is kept as a null tag and still takes its place in the list. Other
            // tags match a name in the table when both come from the same offset, since ids are
            // pointers.
            tags[t] = tagOffset != 0 ? TextAt(base, end, tagOffset) : nullptr;
            if (tagOffset != 0 && tags[t] == nullptr)
            {
                // This block is not in the table yet, so the release inside Damaged would not
                // reach it.
                MemoryManager_Free(tags);
                return Damaged("asset tag", tagOffset);
            }
        }
        // When a key occurs twice the later entry wins, and the earlier list's block is freed
        // before its pointer is replaced.
        if (AssetTagList* earlier = s_assets->FindValue(key))
            MemoryManager_Free(earlier->tags);
        s_assets->Insert(key, AssetTagList{count, count, tags});
    }
    return true;
}

// Replaces names by ids in place and packs them to the front, returning how many there are. With
// add false, a known name, an unknown one and another known one give 2 ids. The write index never
// passes the read index, so no unread name is lost; entries from the returned count on are not ids
// to use.
int32_t TagManager_GetTagIds(const char** names, int32_t count, bool add)
{
    if (count <= 0 || names == nullptr)
        return 0;
    int32_t written = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const char* name = names[i];
        if (name == nullptr)
            continue;
        if (TagId id = FindTag(name))
        {
            names[written++] = id;
            continue;
        }
        // An empty name does not become a new tag, and nothing can be added before the tables
        // exist.
        if (!add || name[0] == 0 || s_names == nullptr)
            continue;
        const size_t n = strlen(name);
        // The caller's text may not last, so the table gets its own copy, recorded for
        // TagManager_Free.
        char* copy = static_cast<char*>(MEM_ALLOC(n + 1));
        memcpy(copy, name, n + 1);
        s_ownedNames.push_back(copy);
        s_names->Insert(copy, copy);
        names[written++] = copy;
    }
    return written;
}

int32_t* TagManager_GetAssetIds(const char** names, int32_t count, int32_t type, int32_t* length)
{
    *length = 0;
    const std::vector<TagId> ids = IdsOf(names, count);
    // No known tag gives null, while known tags without a matching asset give an allocated block
    // with a length of 0.
    if (ids.empty() || s_assets == nullptr)
        return nullptr;
    int32_t capacity = 256;
    auto* out = static_cast<int32_t*>(MEM_ALLOC(uint64_t(capacity) * sizeof(int32_t)));
    for (int32_t i = 0; i < s_assets->m_capacity; ++i)
    {
        const auto& e = s_assets->m_elements[i];
        // Slots with a hash of zero or less hold no entry, and a list that was cleared or never
        // filled cannot match.
        if (e.hash <= 0 || e.value.count == 0)
            continue;
        // A type of -1 accepts every type. The unsigned cast keeps the shift from spreading the
        // sign bit for types of 128 and above.
        if (type != -1 && int32_t(uint32_t(e.key) >> 24) != type)
            continue;
        if (!HoldsAny(e.value, ids))
            continue;
        if (*length == capacity)
        {
            void* block = out;
            capacity *= 2;
            MemoryManager_ReAllocPtr(&block, uint64_t(capacity) * sizeof(int32_t), __FILE__, __LINE__);
            out = static_cast<int32_t*>(block);
        }
        // The key 0x03000010 is type 3, index 16; the index alone is returned. Results follow the
        // order of table slots, not of indices.
        out[(*length)++] = e.key & 0xFFFFFF;
    }
    return out;
}

const char** TagManager_GetAssetNames(const char** names, int32_t count, int32_t* length)
{
    *length = 0;
    const std::vector<TagId> ids = IdsOf(names, count);
    if (ids.empty() || s_assets == nullptr)
        return nullptr;
    std::vector<const char*> found;
    for (int32_t i = 0; i < s_assets->m_capacity; ++i)
    {
        const auto& e = s_assets->m_elements[i];
        if (e.hash <= 0 || e.value.count == 0 || !HoldsAny(e.value, ids))
            continue;
        // Matching assets for which no name is returned are left out, so the length can be below
        // the number of matches.
        if (const char* name = Asset_GetName(e.key & 0xFFFFFF, AssetType(uint32_t(e.key) >> 24)))
            found.push_back(name);
    }
    // Sized for at least 256 names, so the block exists even when nothing was found.
    auto* out = static_cast<const char**>(MEM_ALLOC(uint64_t(found.size() > 256 ? found.size() : 256) * sizeof(char*)));
    for (size_t i = 0; i < found.size(); ++i)
        out[i] = found[i];
    *length = int32_t(found.size());
    return out;
}

// The list stays the table's property; the pointer is dead after TagManager_Free.
AssetTagList* TagManager_GetAssetTags(int32_t index, int32_t type) { return ListOf(AssetKey(index, type)); }

bool TagManager_AssetHasTags(int32_t index, int32_t type, const char** names, int32_t count, bool all)
{
    const AssetTagList* list = ListOf(AssetKey(index, type));
    if (list == nullptr)
        return false;
    // Names that are not tags are gone from ids, so they neither satisfy nor fail the test.
    const std::vector<TagId> ids = IdsOf(names, count);
    for (TagId id : ids)
    {
        const bool held = Holds(*list, id);
        if (held && !all)
            return true;
        if (!held && all)
            return false;
    }
    // Reached with all set when no id was missing, which includes an empty id list, and otherwise
    // when none was held.
    return all;
}

bool TagManager_AddAssetTags(int32_t index, int32_t type, const char** names, int32_t count)
{
    if (index < 0)
        return false;
    // A game whose data has no tags may still tag its assets at run time.
    if (s_assets == nullptr)
        MakeTables();
    const int32_t key = AssetKey(index, type);
    // The entry is made before the names are resolved, so it may stay empty; the searches by tag
    // skip such lists.
    if (ListOf(key) == nullptr)
        s_assets->Insert(key, AssetTagList{0, 0, nullptr});
    std::vector<const char*> ids(names, names + (count > 0 ? count : 0));
    const int32_t n = TagManager_GetTagIds(ids.data(), count, true);
    return ListOf(key)->AddTags(ids.data(), n);
}

bool TagManager_RemoveAssetTags(int32_t index, int32_t type, const char** names, int32_t count)
{
    AssetTagList* list = index >= 0 ? ListOf(AssetKey(index, type)) : nullptr;
    if (list == nullptr)
        return false;
    const std::vector<TagId> ids = IdsOf(names, count);
    bool removed = false;
    for (TagId id : ids)
        for (int32_t k = 0; k < list->count; ++k)
            if (list->tags[k] == id)
            {
                // The reduced count is the index of the last tag, which fills the gap: removing A
                // from A, B, C leaves C, B. The order of tags is therefore not kept.
                --list->count;
                if (k != list->count)
                    list->tags[k] = list->tags[list->count];
                removed = true;
                break;
            }
    return removed;
}

bool TagManager_ClearAssetTags(int32_t index, int32_t type)
{
    AssetTagList* list = index >= 0 ? ListOf(AssetKey(index, type)) : nullptr;
    if (list == nullptr)
        return false;
    // The block and its capacity stay, so AddTags can refill the list without allocating.
    list->count = 0;
    return true;
}

void TagManager_Free()
{
    // The lists' blocks are reachable through the table alone, so they go before it. Owned names
    // go last because the tables point at them. With the pointers reset, a second call finds
    // nothing to release.
    if (s_assets != nullptr)
        for (int32_t i = 0; i < s_assets->m_capacity; ++i)
            if (s_assets->m_elements[i].hash > 0)
                MemoryManager_Free(s_assets->m_elements[i].value.tags);
    delete s_assets;
    s_assets = nullptr;
    delete s_names;
    s_names = nullptr;
    for (char* name : s_ownedNames)
        MemoryManager_Free(name);
    s_ownedNames.clear();
    s_ownedNames.shrink_to_fit();
}

// The buffer must hold 2048 bytes; longer text is cut at 2047 to leave room for the terminator.
void TagManager_JoinTagNames(const AssetTagList* list, char* buffer)
{
    constexpr size_t kCapacity = 2048;
    size_t at = 0;
    buffer[0] = 0;
    for (int32_t i = 0; list != nullptr && i < list->count; ++i)
    {
        // A null tag joins as empty text but keeps its comma, so "a", null, "b" gives "a,,b".
        const char* parts[2] = {list->tags[i] != nullptr ? list->tags[i] : "", i + 1 < list->count ? "," : ""};
        for (const char* part : parts)
            for (const char* p = part; *p != 0 && at < kCapacity - 1; ++p)
                buffer[at++] = *p;
    }
    buffer[at] = 0;
}

void TagManager_Dump()
{
    ReleaseLog("--- all tag names ----\n");
    for (int32_t i = 0; s_names != nullptr && i < s_names->m_capacity; ++i)
        if (s_names->m_elements[i].hash > 0)
            ReleaseLog("%x: %s\n", unsigned(uintptr_t(s_names->m_elements[i].value)), s_names->m_elements[i].key);
    ReleaseLog("--- all asset tags ----\n");
    // Must be at least as large as the capacity TagManager_JoinTagNames assumes, since no size is
    // passed.
    char joined[2048];
    for (int32_t i = 0; s_assets != nullptr && i < s_assets->m_capacity; ++i)
        if (s_assets->m_elements[i].hash > 0)
        {
            TagManager_JoinTagNames(&s_assets->m_elements[i].value, joined);
            ReleaseLog("%x:%s\n", unsigned(s_assets->m_elements[i].key), joined);
        }
}
