// Layers between their forms: the room data's layer records, the live room's copy of a definition,
// and the saved-game layer record.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_GC.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Support/Support_Bytes.h"

// Tells a name that points into the loaded game data from one on the heap; Room_CopyLayers shares
// the first kind and duplicates the second.
bool GameData_Contains(const void* pointer);

namespace
{
constexpr uint32_t kRoomTag = 0x4D4F4F52; // "ROOM"

// No range check is made in these three readers: the caller must have passed the offset through
// Inside or GameData_InImage first.
uint32_t U32At(uint64_t offset)
{
    return ReadU32(g_GameData.base + offset);
}
int32_t I32At(uint64_t offset)
{
    return int32_t(U32At(offset));
}
float F32At(uint64_t offset)
{
    return ReadF32(g_GameData.base + offset);
}

// Offset 0 counts as damage here, unlike in Text and AssetList, which take 0 as "absent" before
// they get this far. Every failure is reported with the index of the layer record.
bool Inside(uint64_t offset, uint64_t count, const char* what, uint32_t layer)
{
    if (offset != 0 && GameData_InImage(offset, count)) return true;
    GameData_ReportDamage(kRoomTag, "the %s of layer record %u at offset %llu does not lie inside the file", what,
                          layer, static_cast<unsigned long long>(offset));
    return false;
}

// A text of the record: null offsets give null; a text that leaves the image is damage.
bool Text(uint32_t offset, const char* what, uint32_t layer, const char** out)
{
    *out = nullptr;
    if (offset == 0) return true;
    *out = GameData_String(offset);
    if (*out != nullptr) return true;
    GameData_ReportDamage(kRoomTag, "the %s of layer record %u at offset %u does not lie inside the file", what, layer,
                          offset);
    return false;
}

// A list of the assets type data: a count and that many offsets of records of `size` bytes.
bool AssetList(uint32_t offset, uint32_t size, const char* what, uint32_t layer, uint32_t* count)
{
    *count = 0;
    if (offset == 0) return true;
    if (!Inside(offset, 4, what, layer)) return false;
    const uint32_t n = U32At(offset);
    // The count is widened to 64 bits before the multiplication, so a huge value in the file
    // cannot wrap round to a small size and pass.
    if (!Inside(uint64_t(offset) + 4, uint64_t(n) * 4, what, layer)) return false;
    // Each record is checked here once, so the loops that build elements can follow the offsets
    // without checking again. The count is handed out only when all have passed.
    for (uint32_t i = 0; i < n; ++i)
        if (!Inside(U32At(uint64_t(offset) + 4 + uint64_t(i) * 4), size, what, layer)) return false;
    *count = n;
    return true;
}

// Splits a word with alpha in the top byte: 0x80FF0000 gives the colour 0xFF0000 and the alpha 128
// / 255, about 0.502.
void ColourAndAlpha(uint32_t word, uint32_t* colour, float* alpha)
{
    *colour = word & 0xFFFFFFu;
    *alpha = float(word >> 24) / 255.0f;
}

// The name is stored as a pointer, not copied, so it must outlive the element; the callers pass
// text of the game data, the layer's name or null.
CLayerElement* NewElement(int32_t kind, const char* name)
{
    CLayerElement* element = Layer_NewElement(kind);
    element->m_name = name;
    return element;
}

// The false is the start argument: elements built from room data are not started at this point,
// whereas Layer_ReadFromBuffer may ask for it.
void Join(CRoom* room, CLayer* layer, CLayerElement* element)
{
    Layer_AddElement(room, layer, element, false);
}

// An object counts as a script, and so does a real of 0 or more; a real of -1 stands for none.
// Other kinds, 32-bit integers included, count as none, which is why saved script numbers are read
// back as reals.
bool HasScript(const RValue& value)
{
    if ((value.kind & KIND_MASK) == VALUE_OBJECT) return true;
    if ((value.kind & KIND_MASK) == VALUE_REAL) return value.val >= 0.0;
    return false;
}

// Makes the shared instance at most once, and only when a layer has a begin or end script. The
// layer's scripts must therefore be set before this is called.
void NeedLayerSelfInstance(const CLayer* layer)
{
    if (g_LayerSelfInstance != nullptr) return;
    if (HasScript(layer->m_beginScript) || HasScript(layer->m_endScript))
        g_LayerSelfInstance = new CInstance(0, g_ObjectInternalIndex, false, 0.0f, 0.0f);
}

// The match is made anywhere in the text and depends on case: "a.png" and "a.png.bak" both match,
// "a.PNG" does not.
bool EndsWithImage(const char* text)
{
    return strstr(text, ".png") != nullptr || strstr(text, ".jpg") != nullptr;
}

// Parses without regard to the locale, so the decimal sign is a point on every system. Text that
// is no number leaves 0, and what follows a number is ignored: " 2.5px" gives 2.5.
float NumberOf(const char* text)
{
    double value = 0.0;
    // from_chars does not skip white space itself and would fail on a leading blank.
    while (*text == ' ' || *text == '\t')
        ++text;
    std::from_chars(text, text + strlen(text), value);
    return float(value);
}

// Grows the array by exactly the new values and copies them behind the old ones. The size must be
// the same in each call for one parameter, since the old count is scaled by it.
void AppendValues(LayerEffectParam* param, const void* values, int32_t count, size_t size)
{
    param->values = MEM_REALLOC(param->values, size * uint64_t(param->count + count));
    memcpy(static_cast<uint8_t*>(param->values) + size * size_t(param->count), values, size * size_t(count));
    param->count += count;
}

// The effect of a layer record. Parameters are counted by the same walk that fills them, so
// entries out of the promised order can never be written past the array.
bool BuildEffect(CLayer* layer, uint32_t record, uint32_t index, const char* type, uint32_t entries)
{
    struct Entry
    {
        int32_t valueType;
        uint32_t nameOffset;
        const char* name;
        const char* value;
    };
    // Reads entry i of the 12-byte entries that follow the 48-byte record head: entry 3 starts at
    // record + 84. The caller has checked that the whole table lies in the image, so only the two
    // texts can fail.
    auto read = [&](uint32_t i, Entry* e) {
        const uint64_t at = uint64_t(record) + 48 + uint64_t(i) * 12;
        e->valueType = I32At(at);
        e->nameOffset = U32At(at + 4);
        const uint32_t valueOffset = U32At(at + 8);
        if (!Text(e->nameOffset, "effect parameter name", index, &e->name)) return false;
        if (!Text(valueOffset, "effect parameter value", index, &e->value)) return false;
        return true;
    };
    // Both passes must use this same filter, or the number of parameters counted would differ from
    // the number filled.
    auto kept = [](const Entry& e) {
        return e.value != nullptr && e.name != nullptr && e.valueType >= 0 && e.valueType <= 2 &&
               !EndsWithImage(e.value);
    };
    int32_t params = 0;
    uint32_t previous = 0;
    bool first = true;
    for (uint32_t i = 0; i < entries; ++i)
    {
        Entry e;
        if (!read(i, &e)) return false;
        if (!kept(e)) continue;
        // A parameter is a run of kept entries with the same name offset. Offsets A, A, B, A
        // therefore make three parameters, the last with the same name as the first.
        if (first || e.nameOffset != previous) ++params;
        previous = e.nameOffset;
        first = false;
    }
    // Neither the parameter count of the effect nor the values and count of its parameters are set
    // here, so the code needs MEM_ALLOC to return zeroed memory.
    auto* effect = static_cast<LayerEffectRecord*>(MEM_ALLOC(sizeof(LayerEffectRecord)));
    effect->type = StringDuplicate(type);
    effect->singleLayer = true;
    effect->params =
        params > 0 ? static_cast<LayerEffectParam*>(MEM_ALLOC(sizeof(LayerEffectParam) * uint64_t(params))) : nullptr;
    // From here on the layer holds the effect, and nothing below can fail.
    layer->m_effectRecord = effect;
    LayerEffectParam* current = nullptr;
    // Starting over with first set makes the offset left in previous by the counting pass
    // irrelevant.
    first = true;
    for (uint32_t i = 0; i < entries; ++i)
    {
        Entry e;
        // The result can be ignored: the first pass read every entry and returned on the first bad
        // one.
        read(i, &e);
        if (!kept(e)) continue;
        if (first || e.nameOffset != previous)
        {
            current = &effect->params[effect->count++];
            current->name = StringDuplicate(e.name);
            // The first entry of a run fixes the kind for the whole run: 4 holds texts, 1 holds
            // floats, which serve both numbers and colours.
            current->kind = e.valueType == 2 ? 4 : 1;
        }
        previous = e.nameOffset;
        first = false;
        if (current->kind == 4 && e.valueType == 2)
        {
            // Each text gets its own copy, and the array stores the pointer to it.
            char* text = StringDuplicate(e.value);
            AppendValues(current, &text, 1, sizeof(char*));
        }
        else if (current->kind == 1 && e.valueType == 0)
        {
            const float f = NumberOf(e.value);
            AppendValues(current, &f, 1, sizeof(float));
        }
        else if (current->kind == 1 && e.valueType == 1)
        {
            // A colour adds four floats to the parameter where a number adds one. Text without a
            // leading '#' leaves all four at zero.
            float rgba[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            if (e.value[0] == '#')
            {
                uint64_t bits = 0;
                const char* hex = e.value + 1;
                std::from_chars(hex, hex + strlen(hex), bits, 16);
                // The lowest byte comes first: "#FF804020" gives 0x20, 0x40, 0x80 and 0xFF, each
                // divided by 255, so the first two digits of an eight-digit text end up in
                // rgba[3].
                for (int b = 0; b < 4; ++b)
                    rgba[b] = float((bits >> (8 * b)) & 0xFFu) / 255.0f;
            }
            AppendValues(current, rgba, 4, sizeof(float));
        }
        // A value whose type differs from its parameter's kind (out-of-order data) adds nothing.
    }
    return true;
}

// Builds the elements of one layer from the data behind its effect entries. On false, elements
// already joined stay in the layer, and so with the room.
bool BuildElements(CRoom* room, CLayer* layer, uint32_t index, int32_t type, uint64_t data)
{
    switch (type)
    {
    case 1:
    {
        if (!Inside(data, 40, "background data", index)) return false;
        auto* element = static_cast<CLayerBackgroundElement*>(NewElement(eLE_Background, layer->m_name));
        auto* b = static_cast<LayerBackgroundRecord*>(MEM_ALLOC(sizeof(LayerBackgroundRecord)));
        b->visible = I32At(data) != 0;
        b->foreground = I32At(data + 4) != 0;
        b->sprite = I32At(data + 8);
        b->htiled = I32At(data + 12) != 0;
        b->vtiled = I32At(data + 16) != 0;
        b->stretch = I32At(data + 20) != 0;
        ColourAndAlpha(U32At(data + 24), &b->colour, &b->alpha);
        // The record has no scale, so a background starts at 1; a saved game does store one.
        b->xscale = b->yscale = 1.0f;
        b->imageIndex = F32At(data + 28);
        b->imageSpeed = F32At(data + 32);
        b->speedType = I32At(data + 36);
        // The element points to a heap record of its own, which Room_CopyLayers has to duplicate.
        element->m_record = b;
        Join(room, layer, element);
        return true;
    }
    case 2:
    {
        if (!Inside(data, 4, "instance list", index)) return false;
        const uint32_t n = U32At(data);
        if (!Inside(data + 4, uint64_t(n) * 4, "instance list", index)) return false;
        for (uint32_t i = 0; i < n; ++i)
        {
            // Only the id is stored; no instance is looked up or made here.
            auto* element = static_cast<CLayerInstanceElement*>(NewElement(eLE_Instance, nullptr));
            element->m_instanceId = I32At(data + 4 + uint64_t(i) * 4);
            Join(room, layer, element);
        }
        return true;
    }
    case 3:
    {
        if (!Inside(data, 12, "assets data", index)) return false;
        const uint32_t lists[3] = {U32At(data), U32At(data + 4), U32At(data + 8)};
        uint32_t counts[3];
        // All three lists are checked before the first element is made, so a bad offset in the
        // last one leaves no tiles behind.
        if (!AssetList(lists[0], 48, "tile list", index, &counts[0]) ||
            !AssetList(lists[1], 44, "sprite list", index, &counts[1]) ||
            !AssetList(lists[2], 44, "sequence list", index, &counts[2]))
            return false;
        // Gives the offset of entry i of a list, past the count word at its start.
        auto record = [&](int list, uint32_t i) { return uint64_t(U32At(uint64_t(lists[list]) + 4 + uint64_t(i) * 4)); };
        for (uint32_t i = 0; i < counts[0]; ++i)
        {
            const uint64_t r = record(0, i);
            auto* e = static_cast<CLayerTileElement*>(NewElement(eLE_Tile, nullptr));
            // Positions are whole numbers in the file and floats in the element.
            e->m_x = float(I32At(r));
            e->m_y = float(I32At(r + 4));
            e->m_source = I32At(r + 8);
            e->m_left = I32At(r + 12);
            e->m_top = I32At(r + 16);
            e->m_width = I32At(r + 20);
            e->m_height = I32At(r + 24);
            // The words at 28 and 32 of a tile record are not read.
            e->m_xscale = F32At(r + 36);
            e->m_yscale = F32At(r + 40);
            ColourAndAlpha(U32At(r + 44), &e->m_colour, &e->m_alpha);
            e->m_visible = true;
            Join(room, layer, e);
        }
        for (uint32_t i = 0; i < counts[1]; ++i)
        {
            const uint64_t r = record(1, i);
            const char* name;
            // This check can still fail after earlier sprites have joined, as AssetList covers the
            // records but not the names they refer to.
            if (!Text(U32At(r), "sprite name", index, &name)) return false;
            auto* e = static_cast<CLayerSpriteElement*>(NewElement(eLE_Sprite, name));
            e->m_sprite = I32At(r + 4);
            e->m_x = float(I32At(r + 8));
            e->m_y = float(I32At(r + 12));
            e->m_xscale = F32At(r + 16);
            e->m_yscale = F32At(r + 20);
            ColourAndAlpha(U32At(r + 24), &e->m_colour, &e->m_alpha);
            e->m_imageSpeed = F32At(r + 28);
            e->m_speedType = I32At(r + 32);
            // The head position starts at the image index; Room_CopyLayers sets the two equal
            // again in the live copy.
            e->m_imageIndex = e->m_headPosition = F32At(r + 36);
            e->m_angle = F32At(r + 40);
            Join(room, layer, e);
        }
        for (uint32_t i = 0; i < counts[2]; ++i)
        {
            const uint64_t r = record(2, i);
            const char* name;
            if (!Text(U32At(r), "sequence name", index, &name)) return false;
            auto* e = static_cast<CLayerSequenceElement*>(NewElement(eLE_Sequence, name));
            e->m_sequence = I32At(r + 4);
            e->m_x = float(I32At(r + 8));
            e->m_y = float(I32At(r + 12));
            e->m_xscale = F32At(r + 16);
            e->m_yscale = F32At(r + 20);
            ColourAndAlpha(U32At(r + 24), &e->m_colour, &e->m_alpha);
            e->m_speed = F32At(r + 28);
            e->m_speedType = I32At(r + 32);
            e->m_headPosition = F32At(r + 36);
            e->m_angle = F32At(r + 40);
            Join(room, layer, e);
        }
        return true;
    }
    case 4:
    {
        if (!Inside(data, 12, "tilemap data", index)) return false;
        const int32_t tileset = I32At(data);
        const int32_t width = I32At(data + 4);
        const int32_t height = I32At(data + 8);
        // Must come before the product below: a negative side cast to 64 bits would become an
        // enormous number.
        if (width < 0 || height < 0)
        {
            GameData_ReportDamage(kRoomTag, "the tilemap of layer record %u has a size of %d x %d", index, width,
                                  height);
            return false;
        }
        // Two sides of at most 2147483647 give a product that, even times 4, still fits in 64
        // bits.
        const uint64_t cells = uint64_t(width) * uint64_t(height);
        if (cells > 0 && !Inside(data + 12, cells * 4, "tilemap cells", index)) return false;
        // A tilemap without a tileset is valid and makes no element, but its size and cells have
        // been checked all the same.
        if (tileset < 0) return true;
        auto* e = static_cast<CLayerTilemapElement*>(NewElement(eLE_Tilemap, layer->m_name));
        e->m_tileset = tileset;
        e->m_width = width;
        e->m_height = height;
        // Cells on a word boundary are used in place, so m_cells may point into the image or at a
        // heap block. Writing to the first kind would change the game data itself; Room_CopyLayers
        // gives its tilemaps a block of their own.
        const uint8_t* at = g_GameData.base + data + 12;
        if (cells == 0)
            e->m_cells = nullptr;
        else if ((reinterpret_cast<uintptr_t>(at) & 3) == 0)
            e->m_cells = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(at));
        else
        {
            // Cells off a word boundary are copied, so that no drawer reads them unaligned.
            e->m_cells = static_cast<uint32_t*>(MEM_ALLOC(cells * 4));
            memcpy(e->m_cells, at, size_t(cells) * 4);
        }
        Join(room, layer, e);
        return true;
    }
    // Other layer types have no elements. Type 6 comes through here too, and Room_BuildLayers
    // handles its effect.
    default:
        return true;
    }
}
} // namespace

// Reads a list of record offsets and builds one layer for each. No room or a zero offset means
// nothing to do and gives true; false means damage, with the layers made so far left in the room.
bool Room_BuildLayers(CRoom* room, uint32_t listOffset)
{
    if (room == nullptr || listOffset == 0) return true;
    Layer_InitPools();
    if (!GameData_InImage(listOffset, 4))
    {
        GameData_ReportDamage(kRoomTag, "the layer list at offset %u does not lie inside the file", listOffset);
        return false;
    }
    const int32_t count = I32At(listOffset);
    // A list of zero or negative length is an empty one, not damage.
    if (count < 1) return true;
    if (!GameData_InImage(uint64_t(listOffset) + 4, uint64_t(count) * 4))
    {
        GameData_ReportDamage(kRoomTag, "the layer list of %d entries runs past the end of the file", count);
        return false;
    }
    for (uint32_t i = 0; i < uint32_t(count); ++i)
    {
        const uint32_t record = U32At(uint64_t(listOffset) + 4 + uint64_t(i) * 4);
        if (!Inside(record, 48, "record", i)) return false;
        const uint32_t entries = U32At(uint64_t(record) + 44);
        // The entry count is the last word of the head, so the head must be checked before it is
        // read and the table after.
        if (!Inside(uint64_t(record) + 48, uint64_t(entries) * 12, "effect parameters", i)) return false;
        const char* name;
        const char* effectType;
        // Both texts are checked before the layer is made, so this return leaves no unlinked layer
        // behind.
        if (!Text(U32At(record), "name", i, &name) || !Text(U32At(uint64_t(record) + 40), "effect type", i, &effectType))
            return false;
        CLayer* layer = Layer_NewLayer();
        // Points into the game data, without a copy.
        layer->m_name = const_cast<char*>(name);
        layer->m_id = I32At(uint64_t(record) + 4);
        const int32_t type = I32At(uint64_t(record) + 8);
        layer->m_depth = I32At(uint64_t(record) + 12);
        layer->m_x = F32At(uint64_t(record) + 16);
        layer->m_y = F32At(uint64_t(record) + 20);
        layer->m_hspeed = F32At(uint64_t(record) + 24);
        layer->m_vspeed = F32At(uint64_t(record) + 28);
        layer->m_visible = I32At(uint64_t(record) + 32) != 0;
        layer->m_effectDrawn = layer->m_effectRequested = I32At(uint64_t(record) + 36) != 0;
        // Linked first, so that a damaged record leaves everything with the room to free.
        Room_InsertLayer(room, layer);
        if (layer->m_id == INT32_MAX)
        {
            // The id floor would leave no id for the layers scripts make.
            GameData_ReportDamage(kRoomTag, "layer record %u has the id %d", i, layer->m_id);
            return false;
        }
        Layer_RaiseIdFloor(layer->m_id);
        // The effect type decides: without one the entries are skipped, though their size still
        // counts for finding the element data.
        if (effectType != nullptr && !BuildEffect(layer, record, i, effectType, entries)) return false;
        // The element data starts right behind the entries: with two of them, at record + 48 + 24.
        if (!BuildElements(room, layer, i, type, uint64_t(record) + 48 + uint64_t(entries) * 12)) return false;
        // BuildEffect sets singleLayer to true for every effect; layers of type 6 are the
        // exception.
        if (type == 6 && layer->m_effectRecord != nullptr) layer->m_effectRecord->singleLayer = false;
    }
    return true;
}

// Makes the layers of room a deep copy of those of source, replacing what room had. The two must
// be different rooms, since the old layers are freed before the source is read.
void Room_CopyLayers(CRoom* room, const CRoom* source)
{
    if (room == nullptr || source == nullptr) return;
    Room_FreeLayers(room);
    room->ClearEffectLayers();
    for (const CLayer* from = source->m_pFirstLayer; from != nullptr; from = from->m_next)
    {
        CLayer* layer = Layer_NewLayer();
        layer->m_id = from->m_id;
        layer->m_depth = from->m_depth;
        layer->m_x = from->m_x;
        layer->m_y = from->m_y;
        layer->m_hspeed = from->m_hspeed;
        layer->m_vspeed = from->m_vspeed;
        layer->m_visible = from->m_visible;
        layer->m_managed = from->m_managed;
        // The scripts and the effect go through setters, unlike the plain fields around them.
        layer->SetBeginScript(&from->m_beginScript);
        layer->SetEndScript(&from->m_endScript);
        layer->m_effectDrawn = from->m_effectDrawn;
        layer->m_effectRequested = from->m_effectRequested;
        layer->SetEffect(&from->m_effect);
        // The room keeps the ids of layers with an effect instance; ClearEffectLayers emptied that
        // record above.
        if (Value_IsEffectInstance(&from->m_effect)) room->AddEffectLayer(layer->m_id);
        layer->m_shader = from->m_shader;
        if (from->m_effectRecord != nullptr)
        {
            layer->m_effectRecord = static_cast<LayerEffectRecord*>(MEM_ALLOC(sizeof(LayerEffectRecord)));
            Layer_CopyEffectRecord(layer->m_effectRecord, from->m_effectRecord);
        }
        NeedLayerSelfInstance(layer);
        // A name in the game data is shared, any other is duplicated, so no two layers point to
        // the same heap text.
        if (from->m_name != nullptr) layer->m_name = GameData_Contains(from->m_name) ? from->m_name : StringDuplicate(from->m_name);
        for (const CLayerElement* e = from->m_first; e != nullptr; e = e->m_next)
        {
            // Stays null for elements that are not copied; the check after the switch then skips
            // them.
            CLayerElement* copy = nullptr;
            switch (e->m_kind)
            {
            case eLE_Background:
            {
                auto* b = static_cast<const CLayerBackgroundElement*>(e);
                // A background without a record has nothing to show for itself and is dropped from
                // the copy.
                if (b->m_record == nullptr) break;
                auto* c = static_cast<CLayerBackgroundElement*>(Layer_NewElement(eLE_Background));
                c->m_record = static_cast<LayerBackgroundRecord*>(MEM_ALLOC(sizeof(LayerBackgroundRecord)));
                *c->m_record = *b->m_record;
                copy = c;
                break;
            }
            case eLE_Instance:
            {
                auto* c = static_cast<CLayerInstanceElement*>(Layer_NewElement(eLE_Instance));
                c->m_instanceId = static_cast<const CLayerInstanceElement*>(e)->m_instanceId;
                copy = c;
                break;
            }
            case eLE_Sprite:
            {
                auto* c = static_cast<CLayerSpriteElement*>(Layer_NewElement(eLE_Sprite));
                *c = *static_cast<const CLayerSpriteElement*>(e);
                // The assignment brought over the playing state of the source, so the copy starts
                // again at its image index, running forwards.
                c->m_headPosition = c->m_imageIndex;
                c->m_headDirection = 1.0f;
                copy = c;
                break;
            }
            case eLE_Tilemap:
            {
                auto* t = static_cast<const CLayerTilemapElement*>(e);
                auto* c = static_cast<CLayerTilemapElement*>(Layer_NewElement(eLE_Tilemap));
                *c = *t;
                const uint64_t cells = uint64_t(t->m_width) * uint64_t(t->m_height);
                // The assignment copied the pointer to the source's cells. It must be replaced, by
                // null if there are none, or both tilemaps would share one block.
                c->m_cells = cells > 0 && t->m_cells != nullptr ? static_cast<uint32_t*>(MEM_ALLOC(cells * 4)) : nullptr;
                if (c->m_cells != nullptr) memcpy(c->m_cells, t->m_cells, size_t(cells) * 4);
                copy = c;
                break;
            }
            case eLE_ParticleSystem:
            {
                auto* c = static_cast<CLayerParticleElement*>(Layer_NewElement(eLE_ParticleSystem));
                *c = *static_cast<const CLayerParticleElement*>(e);
                copy = c;
                break;
            }
            case eLE_Tile:
            {
                auto* c = static_cast<CLayerTileElement*>(Layer_NewElement(eLE_Tile));
                *c = *static_cast<const CLayerTileElement*>(e);
                copy = c;
                break;
            }
            case eLE_Sequence:
            {
                auto* c = static_cast<CLayerSequenceElement*>(Layer_NewElement(eLE_Sequence));
                *c = *static_cast<const CLayerSequenceElement*>(e);
                copy = c;
                break;
            }
            default:
                // stand-in: legacy tilemaps are never made from room data, so none is copied.
                break;
            }
            if (copy == nullptr) continue;
            copy->m_id = e->m_id;
            copy->m_name = e->m_name;
            copy->m_started = false;
            // The whole-struct copies above also took the links and layer of the source element.
            // They are cleared before the insert, so that the copy never points into the source's
            // list.
            copy->m_next = copy->m_prev = nullptr;
            copy->m_layer = nullptr;
            Layer_InsertElement(room, layer, copy, false);
        }
        // The definition is in depth order already.
        layer->m_prev = room->m_pLastLayer;
        // Appends at the tail without sorting, which keeps the order of the source.
        if (room->m_pLastLayer != nullptr)
            room->m_pLastLayer->m_next = layer;
        else
            room->m_pFirstLayer = layer;
        room->m_pLastLayer = layer;
        ++room->m_layerCount;
        // The list links alone are not enough: lookups by id go through this table.
        room->m_layerLookup.Insert(layer->m_id, layer);
    }
}

// ---- Saved games ----

namespace
{
// The buffer takes its input as an RValue. A double holds every 32-bit integer exactly, so nothing
// is lost on the way, here or in PutU32.
void PutS32(IBuffer* b, int32_t v)
{
    RValue value;
    value.val = double(v);
    value.flags = 0;
    value.kind = VALUE_REAL;
    b->Write(BUFFER_S32, &value);
}
void PutU32(IBuffer* b, uint32_t v)
{
    RValue value;
    value.val = double(v);
    value.flags = 0;
    value.kind = VALUE_REAL;
    b->Write(BUFFER_U32, &value);
}
void PutF32(IBuffer* b, float v)
{
    RValue value;
    value.val = double(v);
    value.flags = 0;
    value.kind = VALUE_REAL;
    b->Write(BUFFER_F32, &value);
}
void PutText(IBuffer* b, const char* text)
{
    RValue value;
    SetUndefined(&value);
    // A null text is written as an empty one, so the two cannot be told apart when read back.
    InitStringValue(&value, text != nullptr ? text : "");
    b->Write(BUFFER_STRING, &value);
    FreeValue(&value);
}
// Reduces a script or effect value to the one number a saved game stores, with -1 for none.
// Objects also become -1, so they are not restored from the save.
int32_t ScriptWord(const RValue& v, bool undefinedIsNone)
{
    const uint32_t kind = v.kind & KIND_MASK;
    if (kind == VALUE_OBJECT || (undefinedIsNone && kind == VALUE_UNDEFINED)) return -1;
    // Converting a double outside the range of int32_t is undefined, hence the test. NaN fails
    // both comparisons and gives -1.
    if (kind == VALUE_REAL) return v.val > -2147483649.0 && v.val < 2147483648.0 ? int32_t(v.val) : -1;
    if (kind == VALUE_INT32 || kind == VALUE_BOOL) return v.v32;
    // Keeps the low 32 bits only.
    if (kind == VALUE_INT64) return int32_t(v.v64);
    return -1;
}

int32_t CountOf(const CLayer* layer, int32_t kind)
{
    int32_t n = 0;
    for (const CLayerElement* e = layer->m_first; e != nullptr; e = e->m_next)
        n += e->m_kind == kind ? 1 : 0;
    return n;
}

// The count, then each element of the kind in list order.
template <typename T, typename F> void WriteEach(IBuffer* b, const CLayer* layer, int32_t kind, F&& each)
{
    // The count goes first because the reader needs it to know where the next kind begins. It is
    // written even when it is 0.
    PutS32(b, CountOf(layer, kind));
    for (const CLayerElement* e = layer->m_first; e != nullptr; e = e->m_next)
        if (e->m_kind == kind) each(static_cast<const T*>(e));
}

// Reads one typed value; false once the buffer runs out.
struct Reader
{
    IBuffer* b;
    bool ok = true;
    double Number(int32_t type)
    {
        RValue v;
        SetUndefined(&v);
        // Once ok is false the buffer is no longer touched. A caller can thus read a run of fields
        // without tests between them and look at ok once at the end.
        if (ok && b->Read(type, &v) != 0) ok = false;
        double d = 0.0;
        switch (v.kind & KIND_MASK)
        {
        case VALUE_REAL: d = v.val; break;
        case VALUE_INT32: d = double(v.v32); break;
        case VALUE_INT64: d = double(v.v64); break;
        // A kind that is not a number is a failure too, and so is the untouched undefined value
        // left when the read was skipped.
        default: ok = false; break;
        }
        if (!ok) d = 0.0;
        FreeValue(&v);
        return d;
    }
    int32_t S32() { return int32_t(Number(BUFFER_S32)); }
    uint32_t U32() { return uint32_t(Number(BUFFER_U32)); }
    float F32() { return float(Number(BUFFER_F32)); }
    // The text is a heap copy that belongs to the caller, or null after a failure.
    char* Text()
    {
        RValue v;
        SetUndefined(&v);
        if (ok && (b->Read(BUFFER_STRING, &v) != 0 || (v.kind & KIND_MASK) != VALUE_STRING)) ok = false;
        char* text = ok ? StringDuplicate(v.pRefString != nullptr ? v.pRefString->Get() : "")
                        : nullptr;
        FreeValue(&v);
        return text;
    }
    // A count of records of `bytes` bytes each that must fit in what is left of the buffer.
    int32_t Count(uint64_t bytes)
    {
        // Refuses a count that the rest of the buffer cannot hold, before anything is allocated
        // for it. With 104 bytes left, Count(52) accepts up to 2. The bound is only a lower limit
        // for records of varying size.
        const int32_t n = S32();
        if (!ok) return 0;
        const int64_t left = int64_t(b->m_size) - int64_t(b->m_seek);
        if (n < 0 || uint64_t(n) * bytes > uint64_t(left < 0 ? 0 : left)) ok = false;
        return ok ? n : 0;
    }
};
} // namespace

// The order and width of the fields are the format: Layer_ReadFromBuffer must read the same
// sequence, and its Count sizes must follow any field added here. Backgrounds, tilemaps, sprites
// and tiles are written; instance, sequence and particle elements are not.
void Layer_WriteToBuffer(const CLayer* layer, IBuffer* b)
{
    PutS32(b, layer->m_id);
    PutText(b, layer->m_name);
    PutS32(b, layer->m_depth);
    PutF32(b, layer->m_x);
    PutF32(b, layer->m_y);
    PutF32(b, layer->m_hspeed);
    PutF32(b, layer->m_vspeed);
    PutS32(b, layer->m_visible ? 1 : 0);
    PutS32(b, layer->m_managed ? 1 : 0);
    PutS32(b, ScriptWord(layer->m_beginScript, false));
    PutS32(b, ScriptWord(layer->m_endScript, false));
    PutS32(b, ScriptWord(layer->m_effect, true));
    PutS32(b, layer->m_shader);
    WriteEach<CLayerBackgroundElement>(b, layer, eLE_Background, [b](const CLayerBackgroundElement* e) {
        // A missing record is written as a zeroed one, so that each counted element still fills
        // its 13 values.
        const LayerBackgroundRecord r = e->m_record != nullptr ? *e->m_record : LayerBackgroundRecord{};
        PutS32(b, r.visible);
        PutS32(b, r.foreground);
        PutS32(b, r.sprite);
        PutS32(b, r.htiled);
        PutS32(b, r.vtiled);
        PutF32(b, r.xscale);
        PutF32(b, r.yscale);
        PutS32(b, r.stretch);
        PutS32(b, int32_t(r.colour));
        PutF32(b, r.alpha);
        PutF32(b, r.imageIndex);
        PutF32(b, r.imageSpeed);
        PutS32(b, r.speedType);
    });
    WriteEach<CLayerTilemapElement>(b, layer, eLE_Tilemap, [b](const CLayerTilemapElement* e) {
        PutS32(b, e->m_tileset);
        PutText(b, e->m_name);
        PutF32(b, e->m_x);
        PutF32(b, e->m_y);
        PutS32(b, e->m_width);
        PutS32(b, e->m_height);
        PutF32(b, e->m_frame);
        // The cells have no count of their own; the reader works it out from width and height.
        const uint64_t cells = uint64_t(e->m_width) * uint64_t(e->m_height);
        for (uint64_t i = 0; i < cells; ++i)
            PutU32(b, e->m_cells != nullptr ? e->m_cells[i] : 0u);
        // Comes after the cells, so its place in the record depends on the size of the map.
        PutU32(b, e->m_mask);
    });
    // Ten values for each sprite; the name and image index are not among them.
    WriteEach<CLayerSpriteElement>(b, layer, eLE_Sprite, [b](const CLayerSpriteElement* e) {
        PutS32(b, e->m_sprite);
        PutF32(b, e->m_imageSpeed);
        PutS32(b, e->m_speedType);
        PutF32(b, e->m_xscale);
        PutF32(b, e->m_yscale);
        PutF32(b, e->m_angle);
        PutU32(b, e->m_colour);
        PutF32(b, e->m_alpha);
        PutF32(b, e->m_x);
        PutF32(b, e->m_y);
    });
    WriteEach<CLayerTileElement>(b, layer, eLE_Tile, [b](const CLayerTileElement* e) {
        PutS32(b, e->m_visible ? 1 : 0);
        PutS32(b, e->m_source);
        PutF32(b, e->m_x);
        PutF32(b, e->m_y);
        PutS32(b, e->m_width);
        PutS32(b, e->m_height);
        PutF32(b, e->m_xscale);
        PutF32(b, e->m_yscale);
        PutF32(b, e->m_reserved);
        PutU32(b, e->m_colour);
        PutF32(b, e->m_alpha);
        PutS32(b, e->m_left);
        PutS32(b, e->m_top);
    });
}

namespace
{
// Elements read from a saved record, held apart until the whole record has been read.
struct PendingElements
{
    // The list runs through m_next alone, in the order of reading, and owns its elements until
    // they are joined to a layer or freed.
    CLayerElement* first = nullptr;
    CLayerElement* last = nullptr;
    void Append(CLayerElement* e)
    {
        e->m_next = nullptr;
        if (last != nullptr)
            last->m_next = e;
        else
            first = e;
        last = e;
    }
    void FreeAll()
    {
        while (first != nullptr)
        {
            // The next element is fetched before the free, after which the current one must not be
            // touched.
            CLayerElement* next = first->m_next;
            first->m_next = nullptr;
            Layer_FreeElement(first);
            first = next;
        }
        last = nullptr;
    }
};

// The cells and mask of a saved tilemap; false when the size cannot fit in what is left.
bool ReadTilemap(Reader& r, IBuffer* b, PendingElements* out)
{
    // The fields go to locals first, because no element is made until the size has been accepted.
    const int32_t tileset = r.S32();
    char* name = r.Text();
    const float x = r.F32(), y = r.F32();
    const int32_t width = r.S32(), height = r.S32();
    const float frame = r.F32();
    if (name != nullptr) MEM_FREE(name); // a saved tilemap's name is not kept past the read
    // A negative side gives the largest possible count, which the test below then refuses.
    const uint64_t cells = width < 0 || height < 0 ? ~uint64_t(0) : uint64_t(width) * uint64_t(height);
    const int64_t left = int64_t(b->m_size) - int64_t(b->m_seek);
    // Dividing the bytes left avoids a product that could overflow: 100 bytes allow 25 cells. The
    // check comes before the allocation, so a false size cannot ask for a huge block.
    if (!r.ok || cells > uint64_t(left < 0 ? 0 : left) / 4)
    {
        r.ok = false;
        return false;
    }
    auto* e = static_cast<CLayerTilemapElement*>(Layer_NewElement(eLE_Tilemap));
    // Appended at once, so that FreeAll reaches the element if a later read fails.
    out->Append(e);
    e->m_tileset = tileset;
    e->m_x = x;
    e->m_y = y;
    e->m_width = width;
    e->m_height = height;
    e->m_frame = frame;
    e->m_cells = cells > 0 ? static_cast<uint32_t*>(MEM_ALLOC(cells * 4)) : nullptr;
    for (uint64_t c = 0; c < cells; ++c)
        e->m_cells[c] = r.U32();
    // The size check leaves no room for this word, so the record can still fail here.
    e->m_mask = r.U32();
    return r.ok;
}
} // namespace

// The whole record is read before anything joins the room: a damaged one is refused and leaves the
// room, the pools and the layer script instance as they were.
bool Layer_ReadFromBuffer(CRoom* room, IBuffer* b)
{
    if (room == nullptr || b == nullptr) return false;
    Reader r{b};
    PendingElements pending;
    // Not linked to the room until the record has proved good; on failure it is discarded at the
    // end.
    CLayer* layer = Layer_NewLayer();
    layer->m_id = r.S32();
    layer->m_name = r.Text();
    layer->m_depth = r.S32();
    layer->m_x = r.F32();
    layer->m_y = r.F32();
    layer->m_hspeed = r.F32();
    layer->m_vspeed = r.F32();
    layer->m_visible = r.S32() != 0;
    layer->m_managed = r.S32() != 0;
    RValue script;
    SetUndefined(&script);
    // The script numbers are wrapped as reals, a kind HasScript recognises, while the effect is
    // set as a 32-bit integer.
    script.kind = VALUE_REAL;
    script.val = double(r.S32());
    layer->SetBeginScript(&script);
    script.val = double(r.S32());
    layer->SetEndScript(&script);
    script.kind = VALUE_INT32;
    script.v64 = 0;
    script.v32 = r.S32();
    layer->SetEffect(&script);
    layer->m_shader = r.S32();
    // The rooms a saved game fills were emptied first, so an id the room holds already is damage;
    // and the greatest id would leave none for the layers made after it.
    if (r.ok && (layer->m_id == INT32_MAX || Layer_FindById(room, layer->m_id) != nullptr)) r.ok = false;

    // A background is 13 values of 4 bytes. After a failure n is 0 and the loop is skipped, as are
    // those below.
    for (int32_t i = 0, n = r.ok ? r.Count(13 * 4) : 0; r.ok && i < n; ++i)
    {
        auto* e = static_cast<CLayerBackgroundElement*>(Layer_NewElement(eLE_Background));
        pending.Append(e);
        auto* rec = static_cast<LayerBackgroundRecord*>(MEM_ALLOC(sizeof(LayerBackgroundRecord)));
        // Attached before it is filled, so the record goes with its element if a read fails.
        e->m_record = rec;
        rec->visible = r.S32() != 0;
        rec->foreground = r.S32() != 0;
        rec->sprite = r.S32();
        rec->htiled = r.S32() != 0;
        rec->vtiled = r.S32() != 0;
        rec->xscale = r.F32();
        rec->yscale = r.F32();
        rec->stretch = r.S32() != 0;
        rec->colour = uint32_t(r.S32());
        rec->alpha = r.F32();
        rec->imageIndex = r.F32();
        rec->imageSpeed = r.F32();
        rec->speedType = r.S32();
    }
    // 28 bytes is the least a tilemap takes: seven numbers, without its name and cells.
    // ReadTilemap checks the cells itself and leaves its failure in r.ok, which ends the loop.
    for (int32_t i = 0, n = r.ok ? r.Count(7 * 4) : 0; r.ok && i < n; ++i)
        ReadTilemap(r, b, &pending);
    for (int32_t i = 0, n = r.ok ? r.Count(10 * 4) : 0; r.ok && i < n; ++i)
    {
        auto* e = static_cast<CLayerSpriteElement*>(Layer_NewElement(eLE_Sprite));
        pending.Append(e);
        e->m_sprite = r.S32();
        e->m_imageSpeed = r.F32();
        e->m_speedType = r.S32();
        e->m_xscale = r.F32();
        e->m_yscale = r.F32();
        e->m_angle = r.F32();
        // Written as unsigned and read as signed: the width is the same, and the cast restores the
        // bits.
        e->m_colour = uint32_t(r.S32());
        e->m_alpha = r.F32();
        e->m_x = r.F32();
        e->m_y = r.F32();
    }
    for (int32_t i = 0, n = r.ok ? r.Count(13 * 4) : 0; r.ok && i < n; ++i)
    {
        auto* e = static_cast<CLayerTileElement*>(Layer_NewElement(eLE_Tile));
        pending.Append(e);
        e->m_visible = r.S32() != 0;
        e->m_source = r.S32();
        e->m_x = r.F32();
        e->m_y = r.F32();
        e->m_width = r.S32();
        e->m_height = r.S32();
        e->m_xscale = r.F32();
        e->m_yscale = r.F32();
        e->m_reserved = r.F32();
        e->m_colour = r.U32();
        e->m_alpha = r.F32();
        e->m_left = r.S32();
        e->m_top = r.S32();
    }
    // All failures above meet here, where nothing has reached the room yet: the elements held
    // apart are freed first, then the layer.
    if (!r.ok)
    {
        pending.FreeAll();
        Layer_DiscardLayer(layer);
        return false;
    }

    NeedLayerSelfInstance(layer);
    // From here on nothing is refused. The layer joins the room before its elements do.
    Room_InsertLayer(room, layer);
    Layer_RaiseIdFloor(layer->m_id);
    // Elements are started only when the room is the one being played.
    const bool start = room == g_CurrentRoom;
    // Each element goes in front of the ones added before it: adding the last first keeps the
    // saved order.
    std::vector<CLayerElement*> order;
    for (CLayerElement* e = pending.first; e != nullptr; e = e->m_next)
        order.push_back(e);
    // The vector now has the elements, so pending gives up its hold on them.
    pending.first = pending.last = nullptr;
    for (auto it = order.rbegin(); it != order.rend(); ++it)
    {
        (*it)->m_next = nullptr;
        Layer_AddElement(room, layer, *it, start);
    }
    return true;
}
