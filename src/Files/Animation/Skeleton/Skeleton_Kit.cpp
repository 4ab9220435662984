/*
 * Turns atlas text and skeleton JSON into shared data, then poses, animates, measures and clips
 * skeletons built on it. The atlas comes first, since region and mesh attachments are resolved
 * against it while the JSON is read; Skeleton_Create then makes an instance that points into the
 * SkeletonData, which must outlive it. For a frame, AnimationState::Update advances track times,
 * Apply writes local bone and slot values, and UpdateWorldTransform turns those into the matrices
 * that the vertex, bounds and clipping code reads. Bones, slots and timeline targets refer to one
 * another by index. The y direction and page hooks are global.
 */
#include "Files/Animation/Skeleton/Skeleton_Kit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Support/Support_JSON.h"

namespace sk
{
namespace
{
// Read by UpdateWorldTransform at the root bone, so a change shows in a skeleton the next time
// that skeleton is updated.
bool g_YDown = false;
PageCreateHook g_PageCreate = nullptr;
PageDisposeHook g_PageDispose = nullptr;

constexpr float kDegRad = 3.14159265358979323846f / 180.0f;

void Error(const char* fmt, const char* what)
{
    // snprintf cuts a longer message to 511 characters and still ends it with a zero.
    char text[512];
    snprintf(text, sizeof text, fmt, what);
    Skeleton_ErrorHook(text);
}

// --- atlas text --------------------------------------------------------------------------------

std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size())
    {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        // A word runs from i up to j. Trailing blanks leave j equal to i, so no empty word is
        // stored and callers may read the first character of any word. Counting '\r' as a blank
        // lets lines that end in CRLF parse like the others.
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// Accepts a whole word that is a decimal number from 0 to 16777216 (1 << 24). The upper bound
// keeps sums such as x + width in SetUVs far inside int32_t. "12px" is refused because strtol
// stops at the 'p', and out is left untouched on failure.
bool ToInt(const std::string& s, int32_t* out)
{
    char* end = nullptr;
    const long v = strtol(s.c_str(), &end, 10);
    if (end == s.c_str() || *end != 0 || v < 0 || v > 1 << 24) return false;
    *out = int32_t(v);
    return true;
}

bool ToFloat(const std::string& s, float* out)
{
    char* end = nullptr;
    const float v = strtof(s.c_str(), &end);
    // An empty word leaves end at the start, a tail such as "1.5x" leaves it before the zero, and
    // "inf" or "nan" parse but are not finite; all three are refused.
    if (end == s.c_str() || *end != 0 || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// "region NAME X Y W H [orig W H] [offset X Y] [rotate]"
bool ParseRegion(const std::vector<std::string>& w, AtlasRegion* r)
{
    if (w.size() < 6 || !ToInt(w[2], &r->x) || !ToInt(w[3], &r->y) || !ToInt(w[4], &r->width) ||
        !ToInt(w[5], &r->height))
        return false;
    r->name = w[1];
    // Without an "orig" part the region counts as untrimmed, so its original size is its packed
    // size. This must come before the loop, which may overwrite both.
    r->originalWidth = r->width, r->originalHeight = r->height;
    for (size_t i = 6; i < w.size();)
    {
        if (w[i] == "orig" && i + 2 < w.size())
        {
            // The bound i + 2 < w.size() guarantees both operands. An "orig" with one number after
            // it matches no branch and fails the line, as an unknown word does.
            if (!ToInt(w[i + 1], &r->originalWidth) || !ToInt(w[i + 2], &r->originalHeight)) return false;
            i += 3;
        }
        else if (w[i] == "offset" && i + 2 < w.size())
        {
            if (!ToFloat(w[i + 1], &r->offsetX) || !ToFloat(w[i + 2], &r->offsetY)) return false;
            i += 3;
        }
        else if (w[i] == "rotate")
        {
            r->rotate = true;
            ++i;
        }
        else
            return false;
    }
    return true;
}

void SetUVs(AtlasRegion* r, const AtlasPage& page)
{
    // A page of unknown size divides by 1, which leaves the coordinates in pixels and avoids a
    // division by zero.
    const float pw = page.width > 0 ? float(page.width) : 1.0f, ph = page.height > 0 ? float(page.height) : 1.0f;
    // A rotated region is stored turned a quarter, so its box on the page swaps width and height.
    const int32_t w = r->rotate ? r->height : r->width, h = r->rotate ? r->width : r->height;
    // On a 256 by 128 page, a rotated region at 64,32 of 32 by 16 covers a box 16 wide and 32
    // high, so u runs from 0.25 to 0.3125 and v from 0.25 to 0.5.
    r->u = float(r->x) / pw, r->v = float(r->y) / ph;
    r->u2 = float(r->x + w) / pw, r->v2 = float(r->y + h) / ph;
}

// --- JSON helpers ------------------------------------------------------------------------------

json_object* Get(json_object* o, const char* key)
{
    // Null and non-object parents give null, so lookups can be chained without checks: a list
    // entry that is a number simply has no "name".
    return o != nullptr && json_object_get_type(o) == json_type_object ? json_object_object_get(o, key) : nullptr;
}

bool IsNumber(json_object* v)
{
    return v != nullptr && (json_object_get_type(v) == json_type_double || json_object_get_type(v) == json_type_int);
}

// Missing, non-numeric and out-of-range values all give the fallback, so a bad number does not
// fail the load. The 1e30 limit is tested on the double, before the cast, so the float cannot
// become infinite.
float Num(json_object* o, const char* key, float fallback)
{
    json_object* v = Get(o, key);
    if (!IsNumber(v)) return fallback;
    const double d = json_object_get_double(v);
    return std::isfinite(d) && std::fabs(d) < 1e30 ? float(d) : fallback;
}

// The text belongs to the JSON tree and goes away when the root is released, so readers copy it
// into a std::string if it must last.
const char* Str(json_object* o, const char* key)
{
    json_object* v = Get(o, key);
    return v != nullptr && json_object_get_type(v) == json_type_string ? json_object_get_string(v) : nullptr;
}

bool IsArray(json_object* v) { return v != nullptr && json_object_get_type(v) == json_type_array; }
bool IsObject(json_object* v) { return v != nullptr && json_object_get_type(v) == json_type_object; }

// "rrggbbaa" (or "rrggbb") hexadecimal.
bool ParseColour(const char* text, Color* c, bool withAlpha)
{
    const size_t n = strlen(text);
    if (n != (withAlpha ? 8u : 6u)) return false;
    // Alpha starts at 1 and stays there for the six-digit form. "ff8000" gives 1, 128/255 (about
    // 0.502), 0 and 1.
    float v[4] = {1, 1, 1, 1};
    for (size_t i = 0; i < n / 2; ++i)
    {
        char pair[3] = {text[2 * i], text[2 * i + 1], 0};
        char* end = nullptr;
        const long byte = strtol(pair, &end, 16);
        // A pair that does not parse to its end, such as "g0", fails here, before c has been
        // written.
        if (*end != 0) return false;
        v[i] = float(byte) / 255.0f;
    }
    c->Set(v[0], v[1], v[2], v[3]);
    return true;
}

// Carries the reading of one skeleton. The methods fill data in place and stop at the first error,
// whose text Fail leaves in json->error; SkeletonJson_ReadSkeletonData then disposes of whatever
// was built.
struct Reader
{
    SkeletonJson* json;
    SkeletonData* data;

    // Returns false so that a reader can record the error and leave in one statement.
    // ReadAttachment, which returns a pointer, follows the call with a comma and nullptr.
    bool Fail(const std::string& text)
    {
        json->error = text;
        return false;
    }

    bool Bones(json_object* bones);
    bool Slots(json_object* slots);
    bool Skins(json_object* skins);
    Attachment* ReadAttachment(json_object* a, const char* name, int32_t slot);
    bool Events(json_object* events);
    bool Animations(json_object* animations);
    bool ReadAnimation(const char* name, json_object* a);
    bool KeyList(json_object* keys, Timeline* t, const char* const* fields, int32_t count, float fallback,
                 float* duration);
};

bool Reader::Bones(json_object* bones)
{
    if (!IsArray(bones)) return Fail("Skeleton has no bones.");
    const int32_t n = json_object_array_length(bones);
    if (n < 1) return Fail("Skeleton has no bones.");
    for (int32_t i = 0; i < n; ++i)
    {
        json_object* b = json_object_array_get_idx(bones, i);
        const char* name = Str(b, "name");
        if (name == nullptr) return Fail("Bone has no name.");
        BoneData bd;
        // The index is the position in data->bones, and it holds because a bone that fails ends
        // the whole read instead of being skipped. Skeleton::bones is built in the same order and
        // shares these indices.
        bd.index = i;
        bd.name = name;
        if (const char* parent = Str(b, "parent"))
        {
            // Parents come before their children, which also rules out cycles.
            bd.parent = data->FindBone(parent);
            // FindBone sees just the bones pushed so far, so a bone that names itself or a later
            // bone as its parent fails here. Entry 0 has nothing before it, so it must be the
            // root, and every later bone needs a parent.
            if (bd.parent < 0) return Fail(std::string("Parent bone not found: ") + parent);
        }
        else if (i > 0)
            return Fail(std::string("Only the first bone may be the root: ") + name);
        bd.length = Num(b, "length", 0), bd.x = Num(b, "x", 0), bd.y = Num(b, "y", 0);
        bd.rotation = Num(b, "rotation", 0), bd.scaleX = Num(b, "scaleX", 1), bd.scaleY = Num(b, "scaleY", 1);
        data->bones.push_back(bd);
    }
    return true;
}

bool Reader::Slots(json_object* slots)
{
    // A skeleton without slots is valid; a "slots" value of another type is an error.
    if (slots == nullptr) return true;
    if (!IsArray(slots)) return Fail("Slots are not a list.");
    for (int32_t i = 0, n = json_object_array_length(slots); i < n; ++i)
    {
        json_object* s = json_object_array_get_idx(slots, i);
        const char* name = Str(s, "name");
        const char* bone = Str(s, "bone");
        if (name == nullptr || bone == nullptr) return Fail("Slot needs a name and a bone.");
        SlotData sd;
        sd.index = i;
        sd.name = name;
        sd.bone = data->FindBone(bone);
        if (sd.bone < 0) return Fail(std::string("Slot bone not found: ") + bone);
        // The name is kept as text because skins are read after slots. SetSlotsToSetupPose looks
        // it up in the skin that is in use at that time.
        if (const char* a = Str(s, "attachment")) sd.attachmentName = a;
        if (const char* c = Str(s, "color"))
            if (!ParseColour(c, &sd.color, true)) return Fail(std::string("Bad slot colour: ") + c);
        if (const char* c = Str(s, "dark"))
        {
            if (!ParseColour(c, &sd.dark, false)) return Fail(std::string("Bad dark colour: ") + c);
            // hasDark records that a dark colour was given, since the colour value alone could not
            // tell black from absent.
            sd.hasDark = true;
        }
        if (const char* blend = Str(s, "blend"))
        {
            // The position in this list is cast to BlendMode, so its order must match the enum:
            // "multiply" becomes value 2.
            static const char* const kBlends[] = {"normal", "additive", "multiply", "screen"};
            int32_t mode = -1;
            for (int32_t k = 0; k < 4; ++k)
                if (strcmp(blend, kBlends[k]) == 0) mode = k;
            if (mode < 0) return Fail(std::string("Unknown blend mode: ") + blend);
            sd.blendMode = BlendMode(mode);
        }
        data->slots.push_back(sd);
    }
    return true;
}

// Appends to out and stops at the first bad entry, so out may be partly filled when it returns
// false. The limit is checked against the list's length before anything is stored.
bool FloatList(json_object* list, std::vector<float>* out, size_t limit)
{
    if (!IsArray(list)) return false;
    const int32_t n = json_object_array_length(list);
    if (size_t(n) > limit) return false;
    for (int32_t i = 0; i < n; ++i)
    {
        json_object* v = json_object_array_get_idx(list, i);
        if (!IsNumber(v)) return false;
        const double d = json_object_get_double(v);
        if (!std::isfinite(d) || std::fabs(d) > 1e30) return false;
        out->push_back(float(d));
    }
    return true;
}

// Mesh triangles store uint16_t indices, and 65536 vertices make 65535 the highest one. Callers
// scale the limit to what they count: two floats a vertex, three indices a triangle.
constexpr size_t kMaxVertices = 65536;

Attachment* Reader::ReadAttachment(json_object* a, const char* name, int32_t slot)
{
    auto* at = new Attachment();
    // data takes ownership at once, before any check can fail, so the error returns below need no
    // delete: SkeletonData_Dispose frees the attachment.
    data->attachments.push_back(at);
    at->name = name;
    const char* path = Str(a, "path");
    at->path = path != nullptr ? path : name;
    const char* type = Str(a, "type");
    const std::string kind = type != nullptr ? type : "region";
    if (const char* c = Str(a, "color"))
        if (!ParseColour(c, &at->color, true)) return Fail(std::string("Bad attachment colour: ") + c), nullptr;
    // Binds the attachment to its atlas region. The region is stored as an index with a pointer to
    // the atlas, and Attachment::Region reads through that pointer later, so the atlas must
    // outlive the skeleton data.
    auto findRegion = [&]() -> bool {
        if (json->atlas == nullptr) return Fail("No atlas for region: " + at->path);
        const AtlasRegion* r = json->atlas->FindRegion(at->path);
        if (r == nullptr) return Fail("Region not found in atlas: " + at->path);
        at->atlas = json->atlas;
        at->regionIndex = int32_t(r - json->atlas->regions.data());
        return true;
    };
    if (kind == "region")
    {
        at->type = ATTACHMENT_REGION;
        if (!findRegion()) return nullptr;
        const AtlasRegion* r = at->Region();
        at->x = Num(a, "x", 0), at->y = Num(a, "y", 0), at->rotation = Num(a, "rotation", 0);
        at->scaleX = Num(a, "scaleX", 1), at->scaleY = Num(a, "scaleY", 1);
        // The size falls back to the region's original, untrimmed size. findRegion has to run
        // first, since it sets the index that Region uses.
        at->width = Num(a, "width", float(r->originalWidth)), at->height = Num(a, "height", float(r->originalHeight));
        // Must follow the position, scale, rotation and size above, because drawing uses the
        // corners computed here and not those fields.
        RegionAttachment_UpdateOffset(at);
        return at;
    }
    if (kind == "mesh")
    {
        at->type = ATTACHMENT_MESH;
        if (!findRegion()) return nullptr;
        std::vector<float> uvs, tris;
        // All three lists are required. There must be one u,v pair for each x,y pair, coordinates
        // must come in twos and indices in threes. The loops below rely on this when they read uvs
        // at 2 * i + 1.
        if (!FloatList(Get(a, "vertices"), &at->vertices, kMaxVertices * 2) ||
            !FloatList(Get(a, "uvs"), &uvs, kMaxVertices * 2) ||
            !FloatList(Get(a, "triangles"), &tris, kMaxVertices * 3) || uvs.size() != at->vertices.size() ||
            at->vertices.size() % 2 != 0 || tris.size() % 3 != 0)
            return Fail(std::string("Bad mesh: ") + name), nullptr;
        const size_t count = at->vertices.size() / 2;
        for (float t : tris)
        {
            // Indices arrive as floats, so 1.5 is refused as well as -1 and anything from count
            // up. What passes fits in uint16_t, because count is at most 65536.
            if (!(t >= 0 && t < float(count)) || t != std::floor(t))
                return Fail(std::string("Mesh triangle index out of range: ") + name), nullptr;
            at->triangles.push_back(uint16_t(t));
        }
        // Region-relative coordinates become page coordinates.
        const AtlasRegion* r = at->Region();
        for (size_t i = 0; i < count; ++i)
        {
            // For a rotated region the axes trade places: the mesh corner 0,0 lands at the page's
            // u, v2 and 1,0 at u, v. The corner table in RegionAttachment_UpdateOffset uses the
            // same turn, so the two must be changed together.
            const float u = uvs[2 * i], v = uvs[2 * i + 1];
            if (r->rotate)
                at->uvs.push_back(r->u + v * (r->u2 - r->u)), at->uvs.push_back(r->v + (1 - u) * (r->v2 - r->v));
            else
                at->uvs.push_back(r->u + u * (r->u2 - r->u)), at->uvs.push_back(r->v + v * (r->v2 - r->v));
        }
        return at;
    }
    if (kind == "boundingbox" || kind == "clipping")
    {
        at->type = kind == "clipping" ? ATTACHMENT_CLIPPING : ATTACHMENT_BOUNDING_BOX;
        if (!FloatList(Get(a, "vertices"), &at->vertices, kMaxVertices * 2) || at->vertices.size() % 2 != 0 ||
            at->vertices.size() < 2)
            return Fail(std::string("Bad polygon: ") + name), nullptr;
        // Without an "end" a clip ends at its own slot. A name given here can refer to any slot,
        // earlier or later, because the whole slot list has been read before the skins.
        at->endSlot = slot;
        if (const char* end = Str(a, "end"))
        {
            at->endSlot = data->FindSlot(end);
            if (at->endSlot < 0) return Fail(std::string("Clipping end slot not found: ") + end), nullptr;
        }
        return at;
    }
    return Fail("Unknown attachment type: " + kind), nullptr;
}

bool Reader::Skins(json_object* skins)
{
    if (skins == nullptr) return true;
    if (!IsArray(skins)) return Fail("Skins are not a list.");
    for (int32_t i = 0, n = json_object_array_length(skins); i < n; ++i)
    {
        json_object* s = json_object_array_get_idx(skins, i);
        const char* name = Str(s, "name");
        if (name == nullptr) return Fail("Skin has no name.");
        auto* skin = new Skin();
        skin->name = name;
        // Handed to data before its attachments are read, so a failure further down still frees
        // the skin.
        data->skins.push_back(skin);
        // GetAttachment falls back to this skin when the chosen one lacks an entry. If two skins
        // are named "default", the later one is kept.
        if (skin->name == "default") data->defaultSkin = skin;
        json_object* slots = Get(s, "attachments");
        if (slots == nullptr) continue;
        if (!IsObject(slots)) return Fail("Skin attachments are not an object.");
        json_object_object_foreach(slots, slotName, attachments)
        {
            const int32_t slot = data->FindSlot(slotName);
            if (slot < 0) return Fail(std::string("Skin slot not found: ") + slotName);
            if (!IsObject(attachments)) return Fail("Slot attachments are not an object.");
            json_object_object_foreach(attachments, attName, att)
            {
                if (!IsObject(att)) return Fail(std::string("Attachment is not an object: ") + attName);
                Attachment* made = ReadAttachment(att, attName, slot);
                if (made == nullptr) return false;
                // The entry borrows the attachment, which data->attachments owns. Deleting a skin
                // must therefore leave its attachments alone.
                skin->entries.push_back({slot, attName, made});
            }
        }
    }
    return true;
}

bool Reader::Events(json_object* events)
{
    if (events == nullptr) return true;
    if (!IsObject(events)) return Fail("Events are not an object.");
    json_object_object_foreach(events, name, e)
    {
        EventData ed;
        ed.name = name;
        // The upper limit is the largest float below 2^31. Clamping to 2147483647 would not do,
        // since as a float that rounds up to 2^31, which does not fit in int32_t.
        ed.intValue = int32_t(std::clamp(Num(e, "int", 0), -2147483648.0f, 2147483520.0f));
        ed.floatValue = Num(e, "float", 0);
        if (const char* s = Str(e, "string")) ed.stringValue = s;
        data->events.push_back(ed);
    }
    return true;
}

// Keys as objects {"time": t, field: value ...}; times must not decrease.
bool Reader::KeyList(json_object* keys, Timeline* t, const char* const* fields, int32_t count, float fallback,
                     float* duration)
{
    if (!IsArray(keys)) return Fail("Timeline keys are not a list.");
    // Starting at -1 lets the first key sit at 0. Equal times are accepted, which gives a jump:
    // from that time on KeyAt picks the later of the two keys.
    float last = -1;
    for (int32_t i = 0, n = json_object_array_length(keys); i < n; ++i)
    {
        json_object* k = json_object_array_get_idx(keys, i);
        const float time = Num(k, "time", 0);
        if (time < 0 || time < last) return Fail("Timeline keys out of order.");
        last = time;
        // A key is stored flat, its time first and its values after it, and Timeline::Stride must
        // agree with the number of floats pushed here: 2 for an angle, 3 for x and y, 5 for a
        // colour.
        t->frames.push_back(time);
        if (t->type == TIMELINE_COLOR)
        {
            Color c;
            const char* text = Str(k, "color");
            if (text == nullptr || !ParseColour(text, &c, true)) return Fail("Bad colour key.");
            t->frames.insert(t->frames.end(), {c.r, c.g, c.b, c.a});
        }
        else if (t->type == TIMELINE_ATTACHMENT)
        {
            const char* name = Str(k, "name");
            // A key with no name stores an empty string, which ApplyAttachment takes as "show
            // nothing". frames and names grow together, so one index serves both.
            t->names.push_back(name != nullptr ? name : "");
        }
        else
            for (int32_t f = 0; f < count; ++f) t->frames.push_back(Num(k, fields[f], fallback));
        *duration = std::max(*duration, time);
    }
    return true;
}

bool Reader::ReadAnimation(const char* name, json_object* a)
{
    // Built as a local and moved into data at the end, so a failed animation leaves no half-read
    // entry behind.
    Animation anim;
    anim.name = name;
    float duration = 0;
    if (json_object* bones = Get(a, "bones"))
    {
        if (!IsObject(bones)) return Fail("Animation bones are not an object.");
        json_object_object_foreach(bones, boneName, timelines)
        {
            const int32_t bone = data->FindBone(boneName);
            if (bone < 0) return Fail(std::string("Animation bone not found: ") + boneName);
            static const char* const kAngle[] = {"angle"};
            static const char* const kXY[] = {"x", "y"};
            struct Kind
            {
                // The fallback is the neutral value for a missing field, because keys are relative
                // to the setup pose: 0 for what is added, 1 for what is multiplied. A scale key
                // with just "x": 2 leaves y as it was.
                const char* key;
                TimelineType type;
                const char* const* fields;
                int32_t count;
                float fallback;
            } kinds[] = {{"rotate", TIMELINE_ROTATE, kAngle, 1, 0},
                         {"translate", TIMELINE_TRANSLATE, kXY, 2, 0},
                         {"scale", TIMELINE_SCALE, kXY, 2, 1}};
            for (const Kind& k : kinds)
                if (json_object* keys = Get(timelines, k.key))
                {
                    Timeline t;
                    t.type = k.type, t.target = bone;
                    if (!KeyList(keys, &t, k.fields, k.count, k.fallback, &duration)) return false;
                    // Timelines without keys are dropped. Sample and ApplyAttachment depend on
                    // this, since they read the first key without checking that there is one.
                    if (t.KeyCount() > 0) anim.timelines.push_back(std::move(t));
                }
        }
    }
    if (json_object* slots = Get(a, "slots"))
    {
        if (!IsObject(slots)) return Fail("Animation slots are not an object.");
        json_object_object_foreach(slots, slotName, timelines)
        {
            const int32_t slot = data->FindSlot(slotName);
            if (slot < 0) return Fail(std::string("Animation slot not found: ") + slotName);
            for (auto [key, type] : {std::pair{"color", TIMELINE_COLOR}, std::pair{"attachment", TIMELINE_ATTACHMENT}})
                if (json_object* keys = Get(timelines, key))
                {
                    Timeline t;
                    t.type = type, t.target = slot;
                    if (!KeyList(keys, &t, nullptr, 0, 0, &duration)) return false;
                    if (t.KeyCount() > 0) anim.timelines.push_back(std::move(t));
                }
        }
    }
    if (json_object* events = Get(a, "events"))
    {
        if (!IsArray(events)) return Fail("Animation events are not a list.");
        Timeline t;
        t.type = TIMELINE_EVENT;
        float last = -1;
        for (int32_t i = 0, n = json_object_array_length(events); i < n; ++i)
        {
            json_object* k = json_object_array_get_idx(events, i);
            const char* ename = Str(k, "name");
            if (ename == nullptr) return Fail("Event key has no name.");
            const EventData* ed = nullptr;
            // The pointer kept in the event stays good because all events are read before the
            // animations and the vector does not grow after that. With two events of one name, the
            // last is used.
            for (const EventData& d : data->events)
                if (d.name == ename) ed = &d;
            if (ed == nullptr) return Fail(std::string("Event not found: ") + ename);
            Event e;
            e.time = Num(k, "time", 0);
            if (e.time < 0 || e.time < last) return Fail("Event keys out of order.");
            last = e.time;
            e.data = ed;
            // An "int" on the key replaces the event's default, and a missing one inherits it. The
            // clamp is the same as in Events and keeps the cast in range.
            e.intValue = Get(k, "int") != nullptr ? int32_t(std::clamp(Num(k, "int", 0), -2147483648.0f, 2147483520.0f))
                                                  : ed->intValue;
            e.floatValue = Num(k, "float", ed->floatValue);
            // Strings are not inherited: without one on the key, hasString is not set here and the
            // default has to be read through data.
            if (const char* s = Str(k, "string")) e.stringValue = s, e.hasString = true;
            duration = std::max(duration, e.time);
            t.frames.push_back(e.time);
            t.events.push_back(e);
        }
        if (!t.events.empty()) anim.timelines.push_back(std::move(t));
    }
    // A "duration" in the file can lengthen the animation past its last key but cannot cut it
    // short.
    anim.duration = std::max(duration, Num(a, "duration", 0));
    data->animations.push_back(std::move(anim));
    return true;
}

bool Reader::Animations(json_object* animations)
{
    if (animations == nullptr) return true;
    if (!IsObject(animations)) return Fail("Animations are not an object.");
    json_object_object_foreach(animations, name, a)
        if (!ReadAnimation(name, a)) return false;
    return true;
}

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

// The shortest turn from a to b, in (-180, 180].
float AngleDelta(float a, float b)
{
    // fmod leaves a value between -360 and 360, so one correction is enough. From 350 to 10 the
    // difference is -340, which becomes 20; a half turn either way gives 180.
    float d = std::fmod(b - a, 360.0f);
    if (d > 180) d -= 360;
    if (d <= -180) d += 360;
    return d;
}

// The key index at or before time (-1 when time is before the first key).
int32_t KeyAt(const Timeline& t, float time)
{
    const int32_t stride = t.Stride(), n = t.KeyCount();
    int32_t k = -1;
    // Scans forward and relies on KeyList having refused decreasing times. Among keys with the
    // same time, the last one wins.
    for (int32_t i = 0; i < n && t.frames[size_t(i * stride)] <= time; ++i) k = i;
    return k;
}

// Interpolated values of a numeric timeline at time (linear between keys, held at the ends).
void Sample(const Timeline& t, float time, float* out, int32_t count)
{
    const int32_t stride = t.Stride(), n = t.KeyCount();
    int32_t k = KeyAt(t, time);
    if (k < 0) k = 0;
    const float* f0 = &t.frames[size_t(k * stride)];
    // Before the first key k was raised to 0, so time <= f0[0] holds that key's value; at or past
    // the last key there is no next one, and the last value is held.
    if (k + 1 >= n || time <= f0[0])
    {
        for (int32_t i = 0; i < count; ++i) out[i] = f0[1 + i];
        return;
    }
    const float* f1 = f0 + stride;
    const float span = f1[0] - f0[0];
    // With keys of 10 at time 0 and 30 at time 2, time 0.5 gives p = 0.25 and the value 15.
    // Rotation goes the short way round: from 350 to 10 at p = 0.5 it gives 360, not 180.
    const float p = span > 0 ? (time - f0[0]) / span : 1.0f;
    for (int32_t i = 0; i < count; ++i)
        out[i] = t.type == TIMELINE_ROTATE ? f0[1 + i] + AngleDelta(f0[1 + i], f1[1 + i]) * p : Lerp(f0[1 + i], f1[1 + i], p);
}

// A pose of the mixed properties: what one animation sets at a time, setup values elsewhere.
struct PoseValue
{
    float v[4];
    bool keyed;
};
} // namespace

void Bone_SetYDown(bool on) { g_YDown = on; }
bool Bone_IsYDown() { return g_YDown; }

void Color::Clamp()
{
    r = std::clamp(r, 0.0f, 1.0f), g = std::clamp(g, 0.0f, 1.0f), b = std::clamp(b, 0.0f, 1.0f),
    a = std::clamp(a, 0.0f, 1.0f);
}

// Sets both hooks for all atlases. Atlas_Dispose uses the hook installed when it runs, so pages
// made under one pair should be disposed of under the same pair.
void Atlas_SetHooks(PageCreateHook create, PageDisposeHook dispose)
{
    g_PageCreate = create;
    g_PageDispose = dispose;
}

const AtlasRegion* Atlas::FindRegion(const std::string& name) const
{
    for (const AtlasRegion& r : regions)
        if (r.name == name) return &r;
    return nullptr;
}

Atlas* Atlas_Create(const char* text, int32_t length, const char* directory)
{
    if (text == nullptr || length < 0) return nullptr;
    auto* atlas = new Atlas();
    const std::string all(text, size_t(length));
    size_t at = 0;
    int32_t lineNo = 0;
    // The <= gives the text after the last newline a turn as well, even when it is empty; at then
    // becomes size + 1 and the loop ends.
    while (at <= all.size())
    {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        const std::vector<std::string> w = Words(all.substr(at, end - at));
        at = end + 1;
        ++lineNo;
        if (w.empty() || w[0][0] == '#') continue;
        // Stays false for an unknown first word, a page line with three words, or a region before
        // any page, so all of these end in the error below.
        bool ok = false;
        if (w[0] == "page" && (w.size() == 2 || w.size() == 4))
        {
            AtlasPage page;
            page.name = w[1];
            ok = w.size() == 2 || (ToInt(w[2], &page.width) && ToInt(w[3], &page.height));
            if (ok)
            {
                atlas->pages.push_back(page);
                const std::string path = std::string(directory != nullptr ? directory : "") + page.name;
                // Called after the page is in the vector, so the hook works on the atlas's own
                // copy, and before the page's regions are read. The pointer is good during the
                // call; a later page can move the vector.
                if (g_PageCreate != nullptr) g_PageCreate(&atlas->pages.back(), path.c_str());
            }
        }
        else if (w[0] == "region" && !atlas->pages.empty())
        {
            AtlasRegion r;
            ok = ParseRegion(w, &r);
            r.page = int32_t(atlas->pages.size()) - 1;
            if (ok)
            {
                SetUVs(&r, atlas->pages.back());
                atlas->regions.push_back(r);
            }
        }
        if (!ok)
        {
            char line[32];
            snprintf(line, sizeof line, "%d", lineNo);
            Error("Bad atlas line %s", line);
            // Goes through Atlas_Dispose, not a plain delete, so that pages already created get
            // their dispose hook.
            Atlas_Dispose(atlas);
            return nullptr;
        }
    }
    return atlas;
}

// Copies one ready page and region. The texture coordinates are taken as given and the create hook
// is not called, yet Atlas_Dispose will pass the page to the dispose hook.
Atlas* Atlas_CreateSingle(const AtlasPage& page, const AtlasRegion& region)
{
    auto* atlas = new Atlas();
    atlas->pages.push_back(page);
    atlas->regions.push_back(region);
    atlas->regions.back().page = 0;
    return atlas;
}

void Atlas_Dispose(Atlas* atlas)
{
    if (atlas == nullptr) return;
    if (g_PageDispose != nullptr)
        for (AtlasPage& page : atlas->pages) g_PageDispose(&page);
    delete atlas;
}

// Checks the index on each call and gives null for attachments without an atlas, such as bounding
// boxes, so callers that accept those must test the result.
const AtlasRegion* Attachment::Region() const
{
    return atlas != nullptr && regionIndex >= 0 && size_t(regionIndex) < atlas->regions.size()
               ? &atlas->regions[size_t(regionIndex)]
               : nullptr;
}

// Corners in bone space, in the order bottom-left, top-left, top-right, bottom-right of the
// y-up region, with the texture coordinates that go with them.
void RegionAttachment_UpdateOffset(Attachment* a)
{
    // Scales about the centre, then turns, then moves. With width 10, height 4, scale 1, a 90
    // degree rotation and no offset, the bottom-left corner -5,-2 ends up at 2,-5. Run this again
    // after changing any of these fields.
    const float hw = a->width / 2 * a->scaleX, hh = a->height / 2 * a->scaleY;
    const float c = std::cos(a->rotation * kDegRad), s = std::sin(a->rotation * kDegRad);
    const float lx[4] = {-hw, -hw, hw, hw}, ly[4] = {-hh, hh, hh, -hh};
    for (int i = 0; i < 4; ++i)
    {
        a->offset[2 * i] = a->x + lx[i] * c - ly[i] * s;
        a->offset[2 * i + 1] = a->y + lx[i] * s + ly[i] * c;
    }
    const AtlasRegion* r = a->Region();
    float u = 0, v = 0, u2 = 1, v2 = 1;
    bool rotate = false;
    if (r != nullptr) u = r->u, v = r->v, u2 = r->u2, v2 = r->v2, rotate = r->rotate;
    // Texture v grows downward while the region's y grows upward.
    const float plain[8] = {u, v2, u, v, u2, v, u2, v2};
    // The same corner order for a region stored on its side: the top-left corner reads the page
    // box at u, v2.
    const float turned[8] = {u2, v2, u, v2, u, v, u2, v};
    memcpy(a->uvs4, rotate ? turned : plain, sizeof plain);
}

Attachment* Skin::GetAttachment(int32_t slot, const std::string& name) const
{
    for (const Entry& e : entries)
        if (e.slot == slot && e.name == name) return e.attachment;
    return nullptr;
}

int32_t Timeline::KeyCount() const
{
    // Event timelines keep a time in frames and the rest in events, and attachment timelines use
    // names, so their own lists are counted; the others divide the flat floats by the stride.
    if (type == TIMELINE_EVENT) return int32_t(events.size());
    if (type == TIMELINE_ATTACHMENT) return int32_t(names.size());
    return int32_t(frames.size()) / Stride();
}

int32_t Timeline::Stride() const
{
    switch (type)
    {
    case TIMELINE_ROTATE: return 2;
    case TIMELINE_TRANSLATE:
    case TIMELINE_SCALE: return 3;
    case TIMELINE_COLOR: return 5;
    default: return 1;
    }
}

// The pointer is into the animations vector. Mix settings and track entries compare and keep such
// pointers, so the data must stay alive and unchanged while they are in use.
const Animation* SkeletonData::FindAnimation(const std::string& name) const
{
    for (const Animation& a : animations)
        if (a.name == name) return &a;
    return nullptr;
}

int32_t SkeletonData::FindBone(const std::string& name) const
{
    for (const BoneData& b : bones)
        if (b.name == name) return b.index;
    return -1;
}

int32_t SkeletonData::FindSlot(const std::string& name) const
{
    for (const SlotData& s : slots)
        if (s.name == name) return s.index;
    return -1;
}

const Skin* SkeletonData::FindSkin(const std::string& name) const
{
    for (const Skin* s : skins)
        if (s->name == name) return s;
    return nullptr;
}

SkeletonJson* SkeletonJson_Create(const Atlas* atlas)
{
    auto* json = new SkeletonJson();
    json->atlas = atlas;
    return json;
}

void SkeletonJson_Dispose(SkeletonJson* json) { delete json; }

SkeletonData* SkeletonJson_ReadSkeletonData(SkeletonJson* json, const char* text, int32_t length)
{
    if (json == nullptr) return nullptr;
    json->error.clear();
    if (text == nullptr || length <= 0)
    {
        json->error = "No skeleton text.";
        return nullptr;
    }
    json_tokener* tok = json_tokener_new();
    json_object* root = json_tokener_parse_ex(tok, text, length);
    // Copied out because the tokener is freed before the error text is made. Text that parses to
    // something other than an object, such as an array, has no parser error and reports "not an
    // object".
    const json_tokener_error err = tok->err;
    json_tokener_free(tok);
    if (root == nullptr || !IsObject(root))
    {
        json->error = std::string("Invalid skeleton JSON: ") +
                      (err != json_tokener_success ? json_tokener_errors[err] : "not an object");
        if (root != nullptr) json_object_put(root);
        return nullptr;
    }
    auto* data = new SkeletonData();
    Reader r{json, data};
    // The order matters: slots look up bones, skins look up slots, and animations look up bones,
    // slots and events. The && chain stops at the first failure, so its message is the one kept.
    const bool ok = r.Bones(Get(root, "bones")) && r.Slots(Get(root, "slots")) && r.Skins(Get(root, "skins")) &&
                    r.Events(Get(root, "events")) && r.Animations(Get(root, "animations"));
    json_object_put(root);
    if (!ok)
    {
        SkeletonData_Dispose(data);
        return nullptr;
    }
    // Has to happen before a skeleton is created, since it may move the bones that Skeleton_Create
    // takes pointers to.
    data->bones.shrink_to_fit();
    return data;
}

// Skins and attachments are freed from their own lists, so an attachment used by a skin is deleted
// once. Skeletons and animation states made from this data point into it and must not be used
// afterwards.
void SkeletonData_Dispose(SkeletonData* data)
{
    if (data == nullptr) return;
    for (Skin* s : data->skins) delete s;
    for (Attachment* a : data->attachments) delete a;
    delete data;
}

// --- bones -------------------------------------------------------------------------------------

float Bone::WorldRotationX() const { return std::atan2(c, a) / kDegRad; }
// The columns a,c and b,d are the bone's x and y axes in the world. This is the direction of the y
// axis, so an unrotated bone gives 90, not 0.
float Bone::WorldRotationY() const { return std::atan2(d, b) / kDegRad; }
// The length of the axis, so the sign is lost: a scale of -2 reads as 2.
float Bone::WorldScaleX() const { return std::sqrt(a * a + c * c); }
float Bone::WorldScaleY() const { return std::sqrt(b * b + d * d); }

void Bone::WorldToLocal(float wx, float wy, float* lx, float* ly) const
{
    const float det = a * d - b * c;
    // A bone scaled to zero has no inverse; using 0 maps every point to 0,0 instead of dividing by
    // zero. Otherwise, with a and d of 2, no shear and the bone at 10,0, the world point 14,6
    // becomes 2,3.
    const float inv = det != 0 ? 1.0f / det : 0.0f;
    const float x = wx - worldX, y = wy - worldY;
    *lx = (x * d - y * b) * inv;
    *ly = (y * a - x * c) * inv;
}

void Bone::LocalToWorld(float lx, float ly, float* wx, float* wy) const
{
    *wx = lx * a + ly * b + worldX;
    *wy = lx * c + ly * d + worldY;
}

Skeleton* Skeleton_Create(SkeletonData* data)
{
    if (data == nullptr || data->bones.empty()) return nullptr;
    auto* s = new Skeleton();
    s->data = data;
    for (const BoneData& bd : data->bones)
    {
        Bone b;
        // Points into data->bones, as the slots below point into data->slots, so those vectors
        // must not be resized while the skeleton lives.
        b.data = &bd;
        b.parent = bd.parent;
        s->bones.push_back(b);
    }
    for (const SlotData& sd : data->slots)
    {
        Slot slot;
        slot.data = &sd;
        slot.bone = sd.bone;
        s->slots.push_back(slot);
        // drawOrder gets its full length here, because SetSlotsToSetupPose assigns to it by index
        // and does not grow it.
        s->drawOrder.push_back(sd.index);
    }
    s->SetBonesToSetupPose();
    s->SetSlotsToSetupPose();
    return s;
}

void Skeleton_Dispose(Skeleton* skeleton) { delete skeleton; }

// Restores local values and leaves the world matrices alone until UpdateWorldTransform. A property
// that no running animation keys keeps its last value, so this is also how leftovers of an earlier
// animation are cleared.
void Skeleton::SetBonesToSetupPose()
{
    for (Bone& b : bones)
    {
        b.x = b.data->x, b.y = b.data->y, b.rotation = b.data->rotation;
        b.scaleX = b.data->scaleX, b.scaleY = b.data->scaleY;
    }
}

void Skeleton::SetSlotsToSetupPose()
{
    for (size_t i = 0; i < slots.size(); ++i)
    {
        Slot& s = slots[i];
        s.color = s.data->color;
        s.hasDark = s.data->hasDark;
        s.dark = s.data->dark;
        // Looked up through the current skin, so call this after SetSkinByName to show the new
        // skin's setup attachments. A name found in no skin leaves the slot empty.
        s.attachment = s.data->attachmentName.empty() ? nullptr : GetAttachment(int32_t(i), s.data->attachmentName);
        drawOrder[i] = int32_t(i);
    }
}

// Parents precede children in the data, so one pass in order sees every parent posed.
void Skeleton::UpdateWorldTransform()
{
    for (Bone& b : bones)
    {
        b.appliedRotation = b.rotation;
        const float r = b.rotation * kDegRad;
        // The local matrix is the rotation times the scale: la,lc is the turned x axis and lb,ld
        // the turned y axis.
        const float la = std::cos(r) * b.scaleX, lb = -std::sin(r) * b.scaleY;
        const float lc = std::sin(r) * b.scaleX, ld = std::cos(r) * b.scaleY;
        if (b.parent < 0)
        {
            // The y-down switch turns the kit's upward y into the screen's downward y.
            const float fy = g_YDown ? -scaleY : scaleY;
            // The skeleton's own position and scale enter at the root and reach the other bones
            // through their parents. With y down, a root at y 5 in a skeleton at y 100 with scale
            // 1 lands at 95.
            b.a = la * scaleX, b.b = lb * scaleX;
            b.c = lc * fy, b.d = ld * fy;
            b.worldX = b.x * scaleX + x;
            b.worldY = b.y * fy + y;
            continue;
        }
        const Bone& p = bones[size_t(b.parent)];
        // The position goes through the parent's matrix, and the axes below are the product of
        // parent and local matrix, so a parent's scale stretches both.
        b.worldX = p.a * b.x + p.b * b.y + p.worldX;
        b.worldY = p.c * b.x + p.d * b.y + p.worldY;
        b.a = p.a * la + p.b * lc, b.b = p.a * lb + p.b * ld;
        b.c = p.c * la + p.d * lc, b.d = p.c * lb + p.d * ld;
    }
}

// An empty name leaves just the default skin, and an unknown name returns false and keeps the
// current one. Slots go on showing what they hold until they are set again.
bool Skeleton::SetSkinByName(const std::string& name)
{
    if (name.empty())
    {
        skin = nullptr;
        return true;
    }
    const Skin* s = data->FindSkin(name);
    if (s == nullptr) return false;
    skin = s;
    return true;
}

Bone* Skeleton::FindBone(const std::string& name)
{
    const int32_t i = data->FindBone(name);
    return i < 0 ? nullptr : &bones[size_t(i)];
}

Slot* Skeleton::FindSlot(const std::string& name)
{
    const int32_t i = data->FindSlot(name);
    return i < 0 ? nullptr : &slots[size_t(i)];
}

int32_t Skeleton::FindSlotIndex(const std::string& name) const { return data->FindSlot(name); }

Attachment* Skeleton::GetAttachment(int32_t slot, const std::string& name) const
{
    // The chosen skin is asked first, so it needs to list just what differs from the default skin.
    if (skin != nullptr)
        if (Attachment* a = skin->GetAttachment(slot, name)) return a;
    return data->defaultSkin != nullptr ? data->defaultSkin->GetAttachment(slot, name) : nullptr;
}

void RegionAttachment_ComputeWorldVertices(const Attachment* a, const Bone& bone, float* out)
{
    // Writes 8 floats in the corner order of uvs4. The bone's world matrix must be up to date.
    for (int i = 0; i < 4; ++i) bone.LocalToWorld(a->offset[2 * i], a->offset[2 * i + 1], &out[2 * i], &out[2 * i + 1]);
}

void VertexAttachment_ComputeWorldVertices(const Attachment* a, const Bone& bone, float* out)
{
    // Writes as many floats as the attachment has, so out must be at least vertices.size() long.
    for (size_t i = 0; i + 1 < a->vertices.size(); i += 2)
        bone.LocalToWorld(a->vertices[i], a->vertices[i + 1], &out[i], &out[i + 1]);
}

// --- animation state ---------------------------------------------------------------------------

AnimationStateData* AnimationStateData_Create(SkeletonData* data)
{
    if (data == nullptr) return nullptr;
    auto* d = new AnimationStateData();
    d->data = data;
    return d;
}

void AnimationStateData_Dispose(AnimationStateData* data) { delete data; }

float AnimationStateData::GetMix(const Animation* from, const Animation* to) const
{
    // The direction counts: a mix from walk to run says nothing about run to walk, which gets the
    // default unless it is set too.
    for (const Mix& m : mixes)
        if (m.from == from && m.to == to) return m.duration;
    return defaultMix;
}

void AnimationStateData::SetMix(const Animation* from, const Animation* to, float duration)
{
    // Overwrites an existing pair, so the list holds one entry a pair and GetMix can stop at the
    // first match.
    for (Mix& m : mixes)
        if (m.from == from && m.to == to)
        {
            m.duration = duration;
            return;
        }
    mixes.push_back({from, to, duration});
}

bool AnimationStateData::SetMixByName(const std::string& from, const std::string& to, float duration)
{
    const Animation* f = data->FindAnimation(from);
    const Animation* t = data->FindAnimation(to);
    if (f == nullptr || t == nullptr) return false;
    SetMix(f, t, duration);
    return true;
}

AnimationState* AnimationState_Create(AnimationStateData* data)
{
    if (data == nullptr) return nullptr;
    auto* s = new AnimationState();
    s->data = data;
    return s;
}

namespace
{
void DisposeEntry(TrackEntry* e)
{
    while (e != nullptr)
    {
        // The next entry is read before the delete, since it is stored in the entry being freed.
        TrackEntry* from = e->mixingFrom;
        delete e;
        e = from;
    }
}
} // namespace

void AnimationState_Dispose(AnimationState* state)
{
    if (state == nullptr) return;
    for (TrackEntry* e : state->tracks) DisposeEntry(e);
    delete state;
}

float TrackEntry::AnimationTime() const
{
    const float duration = animation != nullptr ? animation->duration : 0;
    if (duration <= 0) return 0;
    // The inner fmod keeps the sign, so the duration is added and wrapped again to make negative
    // times count from the end: with duration 2, a track time of 5 gives 1 and -0.5 gives 1.5. A
    // time of exactly 2 wraps to 0.
    if (loop) return std::fmod(std::fmod(trackTime, duration) + duration, duration);
    return std::clamp(trackTime, 0.0f, duration);
}

TrackEntry* AnimationState::GetCurrent(int32_t track) const
{
    return track >= 0 && size_t(track) < tracks.size() ? tracks[size_t(track)] : nullptr;
}

TrackEntry* AnimationState::SetAnimation(int32_t track, const Animation* animation, bool loop)
{
    // The cap keeps a stray track number from growing the vector without bound, as the resize
    // makes room for all lower tracks too.
    if (track < 0 || track > 1000 || animation == nullptr) return nullptr;
    if (size_t(track) >= tracks.size()) tracks.resize(size_t(track) + 1, nullptr);
    TrackEntry* old = tracks[size_t(track)];
    auto* e = new TrackEntry();
    e->trackIndex = track;
    e->animation = animation;
    e->loop = loop;
    // With nothing playing there is nothing to mix from, so the new animation takes over at once,
    // as it does when the mix time is 0.
    e->mixDuration = old != nullptr ? data->GetMix(old->animation, animation) : 0;
    if (old != nullptr && e->mixDuration > 0)
    {
        // Only one animation mixes out; an older one still mixing is dropped.
        DisposeEntry(old->mixingFrom);
        // Cleared so that the chain is one entry deep. If A is mixing into B when C starts, A is
        // freed and B mixes into C. The old entry now belongs to the new one, which frees it
        // later.
        old->mixingFrom = nullptr;
        e->mixingFrom = old;
    }
    else
        DisposeEntry(old);
    tracks[size_t(track)] = e;
    return e;
}

void AnimationState::ClearTrack(int32_t track)
{
    if (track < 0 || size_t(track) >= tracks.size()) return;
    // Frees the entry and the one mixing out of it, so pointers got from GetCurrent or
    // SetAnimation are dead. The skeleton keeps the pose it has.
    DisposeEntry(tracks[size_t(track)]);
    tracks[size_t(track)] = nullptr;
}

void AnimationState::Update(float delta)
{
    // One infinite or NaN step would stay in trackTime for good, so it is ignored. Negative steps
    // are allowed and play backwards.
    if (!std::isfinite(delta)) return;
    for (TrackEntry* e : tracks)
    {
        if (e == nullptr) continue;
        e->trackTime += delta;
        if (TrackEntry* from = e->mixingFrom)
        {
            from->trackTime += delta;
            // The mix moves forward even when time runs backwards. With a mix of 0.2, two steps of
            // 0.1 or -0.1 finish it, and the old entry is freed here.
            e->mixTime += std::fabs(delta);
            if (e->mixTime >= e->mixDuration)
            {
                DisposeEntry(from);
                e->mixingFrom = nullptr;
            }
        }
    }
}

namespace
{
// The values a timeline sets at a time.
void TimelineValue(const Timeline& t, float time, const Skeleton& sk, float* out)
{
    if (t.type == TIMELINE_COLOR)
    {
        Sample(t, time, out, 4);
        return;
    }
    Sample(t, time, out, t.type == TIMELINE_ROTATE ? 1 : 2);
    // Bone keys are relative to the setup pose. A setup rotation of 30 with a key of 15 gives 45,
    // and a setup scale of 2 with a key of 1.5 gives 3. Colours returned above are absolute.
    const BoneData& bd = *sk.bones[size_t(t.target)].data;
    if (t.type == TIMELINE_ROTATE) out[0] += bd.rotation;
    if (t.type == TIMELINE_TRANSLATE) out[0] += bd.x, out[1] += bd.y;
    if (t.type == TIMELINE_SCALE) out[0] *= bd.scaleX, out[1] *= bd.scaleY;
}

// Stands in for an animation that does not key a property. It must use the same order and absolute
// units as TimelineValue, since Apply blends the two.
void SetupValue(TimelineType type, int32_t target, const Skeleton& sk, float* out)
{
    if (type == TIMELINE_COLOR)
    {
        const Color& c = sk.slots[size_t(target)].data->color;
        out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a;
        return;
    }
    const BoneData& bd = *sk.bones[size_t(target)].data;
    if (type == TIMELINE_ROTATE) out[0] = bd.rotation;
    if (type == TIMELINE_TRANSLATE) out[0] = bd.x, out[1] = bd.y;
    if (type == TIMELINE_SCALE) out[0] = bd.scaleX, out[1] = bd.scaleY;
}

void Store(TimelineType type, int32_t target, Skeleton* sk, const float* v)
{
    if (type == TIMELINE_COLOR)
    {
        sk->slots[size_t(target)].color.Set(v[0], v[1], v[2], v[3]);
        return;
    }
    Bone& b = sk->bones[size_t(target)];
    // Writes local values; the world matrices follow at the next UpdateWorldTransform.
    if (type == TIMELINE_ROTATE) b.rotation = v[0];
    if (type == TIMELINE_TRANSLATE) b.x = v[0], b.y = v[1];
    if (type == TIMELINE_SCALE) b.scaleX = v[0], b.scaleY = v[1];
}

const Timeline* FindTimeline(const Animation* a, TimelineType type, int32_t target)
{
    if (a == nullptr) return nullptr;
    for (const Timeline& t : a->timelines)
        if (t.type == type && t.target == target) return &t;
    return nullptr;
}

void ApplyAttachment(const Timeline& t, float time, Skeleton* sk)
{
    int32_t k = KeyAt(t, time);
    // Attachments switch without blending, and the first key also applies to times before it. An
    // empty name hides the slot, and so does a name the skins do not have.
    if (k < 0) k = 0;
    const std::string& name = t.names[size_t(k)];
    Slot& slot = sk->slots[size_t(t.target)];
    slot.attachment = name.empty() ? nullptr : sk->GetAttachment(t.target, name);
}

// Event keys crossed between two track times, in the order they were crossed.
void CollectEvents(const TrackEntry& e, float last, float now, bool first, std::vector<const Event*>* out)
{
    const Timeline* t = FindTimeline(e.animation, TIMELINE_EVENT, 0);
    const float duration = e.animation->duration;
    // Without a step in time nothing is crossed. The first application is the exception, so that
    // an event at the start time still fires.
    if (t == nullptr || (!first && last == now)) return;
    auto add = [&](float lo, float hi, bool forward, bool includeLo) {
        // lo and hi in animation time, within one pass of the animation.
        const size_t n = t->events.size();
        for (size_t i = 0; i < n; ++i)
        {
            // Going backwards, the keys are visited from last to first, so events come out in the
            // order they are passed.
            const Event& ev = t->events[forward ? i : n - 1 - i];
            // The end where the step began is left out unless includeLo is set, because the
            // previous step already reported it. Forwards that makes lo < time <= hi, and
            // backwards lo <= time < hi.
            const bool in = forward ? ((includeLo ? ev.time >= lo : ev.time > lo) && ev.time <= hi)
                                    : (ev.time >= lo && (includeLo ? ev.time <= hi : ev.time < hi));
            if (in) out->push_back(&ev);
        }
    };
    if (!e.loop || duration <= 0)
    {
        // Once both times are past the end they clamp to the same value and the range is empty, so
        // an event at the very end fires once and not on each later step.
        const float a = std::clamp(last, 0.0f, std::max(duration, 0.0f)),
                    b = std::clamp(now, 0.0f, std::max(duration, 0.0f));
        if (first || now >= last) add(a, b, true, first);
        else add(b, a, false, false);
        return;
    }
    // Walk the passes of the loop that the step covers; at most a bounded number of them.
    const bool forward = first || now >= last;
    float from = last, to = now;
    if (first) from = std::min(last, now);
    // The pass number is how many whole durations fit in the time. With duration 2, a step from
    // 1.5 to 4.5 covers passes 0 to 2: over 1.5 up to 2, then 0 to 2, then 0 to 0.5.
    double p0 = std::floor(double(from) / duration), p1 = std::floor(double(to) / duration);
    // A huge step keeps the passes nearest its end, so the work and the event list stay bounded.
    if (std::fabs(p1 - p0) > 64) p0 = p1 - (forward ? 64 : -64);
    if (forward)
        for (double p = p0; p <= p1; ++p)
        {
            const float lo = p == p0 ? float(from - p * duration) : 0.0f;
            const float hi = p == p1 ? float(to - p * duration) : duration;
            // Passes entered at their start include time 0; just the pass where the step began
            // leaves its start out.
            add(lo, hi, true, first || p != p0);
        }
    else
        for (double p = p0; p >= p1; --p)
        {
            const float hi = p == p0 ? float(from - p * duration) : duration;
            const float lo = p == p1 ? float(to - p * duration) : 0.0f;
            add(lo, hi, false, p != p0);
        }
}
} // namespace

void AnimationState::Apply(Skeleton* skeleton)
{
    if (skeleton == nullptr) return;
    // Events are gathered and handed out after the loop, so the listener sees the local pose with
    // every track applied.
    std::vector<std::pair<TrackEntry*, const Event*>> fired;
    for (TrackEntry* e : tracks)
    {
        if (e == nullptr || e->animation == nullptr) continue;
        const float time = e->AnimationTime();
        TrackEntry* from = e->mixingFrom;
        // With a mix of 0.4 and 0.1 gone by, alpha is 0.25, so a rotation going from 10 to 50
        // stands at 20.
        const float alpha = from != nullptr && e->mixDuration > 0 ? std::min(1.0f, e->mixTime / e->mixDuration) : 1.0f;
        // Numeric timelines: the mixed pair blends every property either keys; a lone entry sets its own.
        auto mixOne = [&](TimelineType type, int32_t target) {
            float a[4], b[4];
            const Timeline* tt = FindTimeline(e->animation, type, target);
            const Timeline* ft = from != nullptr ? FindTimeline(from->animation, type, target) : nullptr;
            if (from == nullptr)
            {
                // A property the animation does not key is left alone, which lets a higher track
                // add to a lower one. Tracks are applied in order, so where both key a property
                // the higher track wins.
                if (tt == nullptr) return;
                TimelineValue(*tt, time, *skeleton, b);
                Store(type, target, skeleton, b);
                return;
            }
            if (tt == nullptr && ft == nullptr) return;
            // A side without the timeline counts as the setup value, so a property keyed by one of
            // the two fades to or from the setup pose instead of jumping.
            if (ft != nullptr) TimelineValue(*ft, from->AnimationTime(), *skeleton, a);
            else SetupValue(type, target, *skeleton, a);
            if (tt != nullptr) TimelineValue(*tt, time, *skeleton, b);
            else SetupValue(type, target, *skeleton, b);
            const int32_t n = type == TIMELINE_COLOR ? 4 : type == TIMELINE_ROTATE ? 1 : 2;
            for (int32_t i = 0; i < n; ++i)
                a[i] = type == TIMELINE_ROTATE ? a[i] + AngleDelta(a[i], b[i]) * alpha : Lerp(a[i], b[i], alpha);
            Store(type, target, skeleton, a);
        };
        for (TimelineType type : {TIMELINE_ROTATE, TIMELINE_TRANSLATE, TIMELINE_SCALE})
            for (size_t bone = 0; bone < skeleton->bones.size(); ++bone) mixOne(type, int32_t(bone));
        for (size_t slot = 0; slot < skeleton->slots.size(); ++slot)
        {
            mixOne(TIMELINE_COLOR, int32_t(slot));
            const Timeline* at = FindTimeline(e->animation, TIMELINE_ATTACHMENT, int32_t(slot));
            const Timeline* fa = from != nullptr ? FindTimeline(from->animation, TIMELINE_ATTACHMENT, int32_t(slot)) : nullptr;
            // Attachments do not blend: the new animation's timeline takes effect from the start
            // of the mix, and the old one is used for slots the new one does not key.
            if (at != nullptr) ApplyAttachment(*at, time, skeleton);
            else if (fa != nullptr) ApplyAttachment(*fa, from->AnimationTime(), skeleton);
        }
        std::vector<const Event*> events;
        CollectEvents(*e, e->lastTime, e->trackTime, !e->applied, &events);
        for (const Event* ev : events) fired.push_back({e, ev});
        // Moved on after the events are collected, so the next call starts where this one stopped.
        // The entry mixing out is moved on as well, but its events are not reported.
        e->lastTime = e->trackTime;
        e->applied = true;
        if (from != nullptr) from->lastTime = from->trackTime, from->applied = true;
    }
    if (listener != nullptr)
        for (auto& [entry, ev] : fired) listener(this, EVENT_EVENT, entry, ev);
}

// --- bounds ------------------------------------------------------------------------------------

namespace
{
float Cross(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

bool OnSegment(float px, float py, float x1, float y1, float x2, float y2)
{
    // Zero when the point is on the endless line through both ends. The box test below then limits
    // it to the part between them.
    const float cr = Cross(x2 - x1, y2 - y1, px - x1, py - y1);
    const float scale = std::max({std::fabs(x2 - x1), std::fabs(y2 - y1), 1.0f});
    if (std::fabs(cr) > 1e-5f * scale) return false;
    return px >= std::min(x1, x2) - 1e-6f && px <= std::max(x1, x2) + 1e-6f && py >= std::min(y1, y2) - 1e-6f &&
           py <= std::max(y1, y2) + 1e-6f;
}

bool SegmentsMeet(float ax, float ay, float bx, float by, float cx, float cy, float dx, float dy)
{
    const float d1 = Cross(bx - ax, by - ay, cx - ax, cy - ay), d2 = Cross(bx - ax, by - ay, dx - ax, dy - ay);
    const float d3 = Cross(dx - cx, dy - cy, ax - cx, ay - cy), d4 = Cross(dx - cx, dy - cy, bx - cx, by - cy);
    // The segments cross properly when each one's ends lie strictly on opposite sides of the
    // other. What is left is touching, where an end lies on the other segment.
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
    return (d1 == 0 && OnSegment(cx, cy, ax, ay, bx, by)) || (d2 == 0 && OnSegment(dx, dy, ax, ay, bx, by)) ||
           (d3 == 0 && OnSegment(ax, ay, cx, cy, dx, dy)) || (d4 == 0 && OnSegment(bx, by, cx, cy, dx, dy));
}
} // namespace

// Even-odd rule; a point on an edge is outside.
bool Polygon::ContainsPoint(float x, float y) const
{
    const size_t n = vertices.size() / 2;
    if (n < 3 || !std::isfinite(x) || !std::isfinite(y)) return false;
    bool inside = false;
    for (size_t i = 0, j = n - 1; i < n; j = i++)
    {
        const float xi = vertices[2 * i], yi = vertices[2 * i + 1], xj = vertices[2 * j], yj = vertices[2 * j + 1];
        if (OnSegment(x, y, xi, yi, xj, yj)) return false;
        // Comparing with > on one end and not the other counts a corner for one of its two edges,
        // and it rules out yi == yj before the division. In a square from 0,0 to 4,4, the point
        // 1,1 crosses just the right side, so it is inside.
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

bool Polygon::IntersectsSegment(float x1, float y1, float x2, float y2) const
{
    const size_t n = vertices.size() / 2;
    if (n < 2 || !std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return false;
    // j starts at the last corner, so the closing edge is tested too. Edges alone are tested: a
    // segment lying wholly inside meets none and gives false.
    for (size_t i = 0, j = n - 1; i < n; j = i++)
        if (SegmentsMeet(x1, y1, x2, y2, vertices[2 * j], vertices[2 * j + 1], vertices[2 * i], vertices[2 * i + 1]))
            return true;
    return false;
}

SkeletonBounds* SkeletonBounds_Create() { return new SkeletonBounds(); }
void SkeletonBounds_Dispose(SkeletonBounds* bounds) { delete bounds; }

// Call after UpdateWorldTransform, whose matrices it uses. polygons and boundingBoxes are filled
// side by side, and the queries below return the attachment at the index of the polygon that was
// hit.
void SkeletonBounds::Update(const Skeleton& skeleton, bool updateAabb)
{
    polygons.clear();
    boundingBoxes.clear();
    for (const Slot& slot : skeleton.slots)
    {
        const Attachment* a = slot.attachment;
        if (a == nullptr || a->type != ATTACHMENT_BOUNDING_BOX) continue;
        Polygon p;
        p.vertices.resize(a->vertices.size());
        VertexAttachment_ComputeWorldVertices(a, skeleton.bones[size_t(slot.bone)], p.vertices.data());
        polygons.push_back(std::move(p));
        boundingBoxes.push_back(a);
    }
    // The polygons are new at this point, but minX to maxY still hold the values of an earlier
    // update.
    if (!updateAabb) return;
    minX = minY = 1e30f, maxX = maxY = -1e30f;
    for (const Polygon& p : polygons)
        for (size_t i = 0; i + 1 < p.vertices.size(); i += 2)
        {
            minX = std::min(minX, p.vertices[i]), maxX = std::max(maxX, p.vertices[i]);
            minY = std::min(minY, p.vertices[i + 1]), maxY = std::max(maxY, p.vertices[i + 1]);
        }
    if (polygons.empty()) minX = minY = maxX = maxY = 0;
}

const Attachment* SkeletonBounds::ContainsPoint(float x, float y) const
{
    // With overlapping boxes the first in slot order is returned, whatever the draw order.
    for (size_t i = 0; i < polygons.size(); ++i)
        if (polygons[i].ContainsPoint(x, y)) return boundingBoxes[i];
    return nullptr;
}

const Attachment* SkeletonBounds::IntersectsSegment(float x1, float y1, float x2, float y2) const
{
    for (size_t i = 0; i < polygons.size(); ++i)
        if (polygons[i].IntersectsSegment(x1, y1, x2, y2)) return boundingBoxes[i];
    return nullptr;
}

// --- clipping ----------------------------------------------------------------------------------

SkeletonClipping* SkeletonClipping_Create() { return new SkeletonClipping(); }
void SkeletonClipping_Dispose(SkeletonClipping* clipping) { delete clipping; }

void SkeletonClipping::ClipStart(const Skeleton& skeleton, const Slot& slot, const Attachment* clipping)
{
    // Clips do not nest: while one is active, another start is ignored. Fewer than three points
    // enclose nothing and start no clip.
    if (clip != nullptr || clipping == nullptr || clipping->vertices.size() < 6) return;
    clip = clipping;
    polygon.resize(clipping->vertices.size());
    VertexAttachment_ComputeWorldVertices(clipping, skeleton.bones[size_t(slot.bone)], polygon.data());
    // Keep the polygon counter-clockwise so "inside" is always the left of an edge.
    float area = 0;
    const size_t n = polygon.size() / 2;
    for (size_t i = 0, j = n - 1; i < n; j = i++)
        area += Cross(polygon[2 * j], polygon[2 * j + 1], polygon[2 * i], polygon[2 * i + 1]);
    // A negative area means clockwise. Swapping whole points from both ends inwards reverses the
    // order; with four points, 0 trades with 3 and 1 with 2.
    if (area < 0)
        for (size_t i = 0; i < n / 2; ++i)
        {
            std::swap(polygon[2 * i], polygon[2 * (n - 1 - i)]);
            std::swap(polygon[2 * i + 1], polygon[2 * (n - 1 - i) + 1]);
        }
}

void SkeletonClipping::ClipEnd(const Slot& slot)
{
    // Meant to be called after each slot; it ends the clip at the slot resolved when the
    // attachment was read. The form without a slot ends it at once.
    if (clip != nullptr && clip->endSlot == slot.data->index) ClipEnd();
}

void SkeletonClipping::ClipEnd()
{
    clip = nullptr;
    polygon.clear();
    clippedVertices.clear();
    clippedUVs.clear();
    clippedTriangles.clear();
}

// Each triangle is cut by every edge of the (convex) polygon in turn; the piece left is fanned
// into triangles, and texture coordinates follow by barycentric weights of the source triangle.
void SkeletonClipping::ClipTriangles(const float* vertices, const uint16_t* triangles, int32_t triangleCount,
                                     const float* uvs)
{
    // The results replace those of the last call, so they have to be used before the next call or
    // ClipEnd. With no active clip there are no edges, and the triangles come through uncut.
    clippedVertices.clear();
    clippedUVs.clear();
    clippedTriangles.clear();
    const size_t edges = polygon.size() / 2;
    std::vector<float> in, out;
    for (int32_t t = 0; t < triangleCount; ++t)
    {
        const uint16_t* tri = triangles + 3 * t;
        const float x0 = vertices[2 * tri[0]], y0 = vertices[2 * tri[0] + 1];
        const float x1 = vertices[2 * tri[1]], y1 = vertices[2 * tri[1] + 1];
        const float x2 = vertices[2 * tri[2]], y2 = vertices[2 * tri[2] + 1];
        in = {x0, y0, x1, y1, x2, y2};
        // The output of one edge is the input of the next. Below three points nothing is left, so
        // the other edges are skipped.
        for (size_t e = 0; e < edges && in.size() >= 6; ++e)
        {
            const float ex = polygon[2 * e], ey = polygon[2 * e + 1];
            const float fx = polygon[2 * ((e + 1) % edges)], fy = polygon[2 * ((e + 1) % edges) + 1];
            out.clear();
            const size_t m = in.size() / 2;
            for (size_t i = 0; i < m; ++i)
            {
                const float px = in[2 * i], py = in[2 * i + 1];
                const float qx = in[2 * ((i + 1) % m)], qy = in[2 * ((i + 1) % m) + 1];
                const float dp = Cross(fx - ex, fy - ey, px - ex, py - ey);
                const float dq = Cross(fx - ex, fy - ey, qx - ex, qy - ey);
                // A point on the edge counts as inside, so a triangle sharing a side with the
                // polygon keeps its corners.
                if (dp >= 0) out.insert(out.end(), {px, py});
                if ((dp >= 0) != (dq >= 0))
                {
                    // dp and dq lie on different sides, so the divisor is not zero. With dp = 3
                    // and dq = -1 the cut is at 0.75 of the way from p to q.
                    const float s = dp / (dp - dq);
                    out.insert(out.end(), {px + (qx - px) * s, py + (qy - py) * s});
                }
            }
            std::swap(in, out);
        }
        // Indices are 16-bit; a clipped attachment never needs more.
        if (in.size() < 6 || clippedVertices.size() / 2 + in.size() / 2 > 65535) continue;
        // Twice the signed area of the source triangle. Zero means it is flat and has no weights,
        // so its points then take the first corner's coordinates.
        const float det = (y1 - y2) * (x0 - x2) + (x2 - x1) * (y0 - y2);
        const uint16_t base = uint16_t(clippedVertices.size() / 2);
        for (size_t i = 0; i + 1 < in.size(); i += 2)
        {
            const float px = in[i], py = in[i + 1];
            float w0 = 1, w1 = 0;
            if (det != 0)
            {
                w0 = ((y1 - y2) * (px - x2) + (x2 - x1) * (py - y2)) / det;
                w1 = ((y2 - y0) * (px - x2) + (x0 - x2) * (py - y2)) / det;
            }
            const float w2 = 1 - w0 - w1;
            clippedVertices.insert(clippedVertices.end(), {px, py});
            clippedUVs.push_back(uvs[2 * tri[0]] * w0 + uvs[2 * tri[1]] * w1 + uvs[2 * tri[2]] * w2);
            clippedUVs.push_back(uvs[2 * tri[0] + 1] * w0 + uvs[2 * tri[1] + 1] * w1 + uvs[2 * tri[2] + 1] * w2);
        }
        // All triangles share the first point, which works because the piece is convex. Five
        // points give three triangles: base with 1,2, then 2,3, then 3,4.
        for (size_t i = 1; i + 1 < in.size() / 2; ++i)
            clippedTriangles.insert(clippedTriangles.end(), {base, uint16_t(base + i), uint16_t(base + i + 1)});
    }
}

} // namespace sk
