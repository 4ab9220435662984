// The sprite, tile-set and texture queries of the graphics group, and the array results that
// built-ins build.
#include <cmath>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Support/Support_Numbers.h"

// ---- Array results ----

void Value_CopyPayload(RValue* destination, const RValue* source)
{
    // Push calls this after it has filled in the kind, the flags and the raw 64 bits of the
    // destination.
    CopyValue(destination, source);
}

bool RefDynamicArrayOfRValue::Push(const RValue* value)
{
    // The holder stack only grows while the collector runs: pop exactly what was pushed.
    const int32_t before = g_GCHolderCount;
    // The array is registered as a holder before it grows, so that it stays known to the collector
    // while Resize works.
    GC_PushHolder(this);
    const int32_t pushed = g_GCHolderCount - before;
    // Resize raises m_length itself, which is why the new cell is the last one: an array of length
    // 3 is resized to 4 and the value goes to index 3. If Resize fails, no cell is written and
    // false is returned.
    const bool ok = Resize(m_length + 1);
    if (ok)
    {
        RValue* cell = &m_pArray[m_length - 1];
        cell->kind = value->kind;
        cell->flags = value->flags;
        cell->v64 = value->v64;
        Value_CopyPayload(cell, value);
    }
    // This runs after success and failure alike, so the holder stack is back at its former height
    // on return.
    GC_PopHolders(pushed);
    return ok;
}

void PushArrayValue(RValue* arrayValue, const RValue* value)
{
    // The kind is masked before the comparison because the field can carry further bits. The
    // return value of Push is dropped, so callers do not learn of a failed growth.
    if ((arrayValue->kind & KIND_MASK) == VALUE_ARRAY && arrayValue->pArray != nullptr)
        arrayValue->pArray->Push(value);
}

namespace
{
// Releases the old content of result before the new array takes its place. Both array builders
// below start with it, so they must not be given values that live inside result.
RefDynamicArrayOfRValue* NewArrayResult(RValue& result)
{
    FreeValue(&result);
    SetUndefined(&result);
    return SetNewArrayValue(&result);
}
} // namespace

void MakeRealArrayResult(RValue& result, int32_t n, const double* values)
{
    // With n at zero the loop does not run and the result is a new array without elements.
    NewArrayResult(result);
    for (int32_t i = 0; i < n; ++i)
    {
        // A real owns no memory, so the temporary is filled in field by field and needs no release
        // after it has been stored.
        RValue v;
        v.val = values[i];
        v.flags = 0;
        v.kind = VALUE_REAL;
        Array_SetElement(&result, &v, nullptr, i);
    }
}

void MakeMixedArrayResult(RValue& result, int32_t n, const MixedValue* values)
{
    NewArrayResult(result);
    for (int32_t i = 0; i < n; ++i)
    {
        RValue v;
        SetUndefined(&v);
        // The text decides the type: with one present the number is ignored, and an empty string
        // still counts as a text.
        if (values[i].text != nullptr)
            SetStringValue(&v, values[i].text);
        else
            SetRealValue(&v, values[i].number);
        Array_SetElement(&result, &v, nullptr, i);
        // A string element owns storage, so the temporary is released in each round. The array
        // must by then have its own hold on the value.
        FreeValue(&v);
    }
}

void PageEntryUVsResult(RValue& result, const TexturePageEntry* e)
{
    // The texture is looked up only if there is an entry. A missing entry and a missing texture
    // lead to the same default, which covers the whole page with no offset and full size.
    const TextureEntry* t = e != nullptr ? GetTextureEntry(e->texture) : nullptr;
    if (e == nullptr || t == nullptr)
    {
        const double none[8] = {0, 0, 1, 1, 0, 0, 1, 1};
        MakeRealArrayResult(result, 8, none);
        return;
    }
    // Multiplying by the inverse size turns page pixels into the range 0 to 1. With an inverse
    // width of 1/1024, an x of 256 and a crop width of 128, the left edge is 0.25 and the right
    // edge 0.375. The last two values compare the entry with the untrimmed image: a w of 60 for an
    // original width of 64 gives 0.9375. An original size of zero would divide by zero, so it
    // yields 1.
    const float iw = t->invWidth, ih = t->invHeight;
    const double uvs[8] = {double(float(e->x) * iw),
                           double(float(e->y) * ih),
                           double(float(e->x + e->crop_width) * iw),
                           double(float(e->y + e->crop_height) * ih),
                           double(e->x_offset),
                           double(e->y_offset),
                           e->original_width != 0 ? double(e->w) / double(e->original_width) : 1.0,
                           e->original_height != 0 ? double(e->h) / double(e->original_height) : 1.0};
    MakeRealArrayResult(result, 8, uvs);
}

// ---- Queries ----

namespace
{
bool Counted(int32_t argc, int32_t needed, const char* name)
{
    if (argc >= needed) return true;
    ReportScriptError("%s() - wrong number of arguments", name);
    return false;
}

// A negative frame is the calling instance's image index, rounded down.
int32_t FrameArg(RValue* args, int32_t at, CInstance* self)
{
    // Rounding down matters for fractions: an image index of 2.7 selects frame 2. Without a
    // calling instance of the right kind, the negative number is returned unchanged and its
    // handling is left to the function that receives it.
    int32_t frame = ArgToInt32(args, at);
    if (frame < 0 && self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE)
        frame = Number_ToInt32(std::floor(self->GetImageIndex()));
    return frame;
}

// Reports the error itself, so callers simply return on null.
const CSprite* TextureSprite(RValue* args)
{
    const CSprite* s = Sprite_Data(ArgToInt32(args, 0));
    if (s == nullptr) ReportScriptError("Trying to get texture from non-existing sprite.");
    return s;
}

// Carries a full 64-bit value, which a real could not hold exactly. The old content is released
// before v64 is overwritten, since the reference to it would be lost afterwards.
void PointerResult(RValue& result, int64_t value)
{
    FreeValue(&result);
    result.v64 = value;
    result.flags = 0;
    result.kind = VALUE_PTR;
}

SPRITE_BUILTIN(F_SpriteGetTexture)
{
    if (!Counted(argc, 2, "sprite_get_texture")) return;
    const CSprite* s = TextureSprite(args);
    if (s == nullptr) return;
    if (s->type == SPRITE_VECTOR || s->type == SPRITE_SKELETON)
    {
        // The result is set to -1 before the error is reported, so it is in place whatever the
        // report does.
        SetRealValue(&result, -1.0);
        ReportScriptError(s->type == SPRITE_VECTOR ? "sprite_get_texture: not supported for vector sprites"
                                                   : "sprite_get_texture: not supported for skeleton based sprites");
        return;
    }
    // The value may stand for a page entry rather than a plain texture id; TextureIdArg below
    // tells the two apart when a script hands it back.
    PointerResult(result, s->GetTexture(FrameArg(args, 1, self)));
}

SPRITE_BUILTIN(F_SpriteGetUVs)
{
    if (!Counted(argc, 2, "sprite_get_uvs")) return;
    const CSprite* s = TextureSprite(args);
    if (s == nullptr) return;
    if (s->type != SPRITE_BITMAP)
    {
        ReportScriptError("sprite_get_uvs: not supported for vector sprites");
        return;
    }
    // A frame without a page entry is no error: the null is passed on and yields the default eight
    // values.
    const TexturePageEntry* e = s->PageEntry(FrameArg(args, 1, self));
    PageEntryUVsResult(result, e);
}

// Members of sprite_get_info's struct.
struct Builder
{
    // Borrowed, not owned: the value from which the pointer was taken has to stay alive while the
    // builder is in use.
    ZVObjectBase* object;
    void Int(const char* name, int32_t v) { object->AddRealProperty(name, double(v), 0); }
    void Bool(const char* name, bool v) { object->AddBoolProperty(name, v, 0); }
    void Real(const char* name, double v) { object->AddRealProperty(name, v, 0); }
};

// One struct per frame with a page entry; no frames leave the real 0.
void AddFrames(Builder& b, const CSprite* s)
{
    RValue frames;
    SetRealValue(&frames, 0.0);
    // Without a page-entry list the loop ends at once and the member stays 0.
    for (int32_t i = 0; i < s->num_subimages && s->page_entries != nullptr; ++i)
    {
        const TexturePageEntry* e = s->page_entries[i];
        // Frames without an entry are skipped, but the others keep their own number as index. If
        // only frames 0 and 2 have entries, they are stored at 0 and 2, so scripts can still look
        // a frame up by its number.
        if (e == nullptr) continue;
        RValue frame;
        SetUndefined(&frame);
        SetNewObjectValue(&frame);
        Builder f{frame.pObj};
        f.Int("x", e->x);
        f.Int("y", e->y);
        f.Int("w", e->w);
        f.Int("h", e->h);
        f.Int("x_offset", e->x_offset);
        f.Int("y_offset", e->y_offset);
        f.Int("crop_width", e->crop_width);
        f.Int("crop_height", e->crop_height);
        f.Int("original_width", e->original_width);
        f.Int("original_height", e->original_height);
        f.Int("texture", e->texture);
        Value_SetElement(&frames, &frame, nullptr, i);
        // The array has its own hold on the struct by now, so the local one is given up. The same
        // holds for frames after it has been added as a member.
        FreeValue(&frame);
    }
    b.object->AddValueProperty("frames", &frames, 0);
    FreeValue(&frames);
}

// An array member built element by element.
template <typename F> void AddArray(Builder& b, const char* name, int32_t n, F&& element)
{
    // The value starts as the real 0 and is only turned into an array by the first element stored,
    // so an empty list reaches the script as the number 0. Code that reads these members has to
    // allow for that.
    RValue array;
    SetRealValue(&array, 0.0);
    for (int32_t i = 0; i < n; ++i)
    {
        RValue v;
        SetUndefined(&v);
        // The callback gets an undefined value to fill in, and this function releases it after
        // storing. The callback therefore must not free it or keep the pointer.
        element(i, &v);
        Value_SetElement(&array, &v, nullptr, i);
        FreeValue(&v);
    }
    b.object->AddValueProperty(name, &array, 0);
    FreeValue(&array);
}

void AddSkeleton(Builder& b, const CSkeletonSprite* k)
{
    // The atlas members are written ahead of the test for skeleton data, so they are present even
    // when the data is missing.
    const int32_t pages = k->GetAtlasPageCount();
    b.Int("num_atlas", pages);
    AddArray(b, "atlas_textures", pages, [&](int32_t i, RValue* v) {
        SetRealValue(v, double(k->m_atlas->pages[size_t(i)].rendererObject));
    });
    b.Bool("premultiplied", k->IsPremultiplied());
    const sk::SkeletonData* d = k->m_data;
    // Without data the names, bones and slots are left out altogether, not added as empty members.
    if (d == nullptr) return;
    AddArray(b, "animation_names", int32_t(d->animations.size()),
             [&](int32_t i, RValue* v) { SetStringValue(v, d->animations[size_t(i)].name.c_str()); });
    AddArray(b, "skin_names", int32_t(d->skins.size()),
             [&](int32_t i, RValue* v) { SetStringValue(v, d->skins[size_t(i)]->name.c_str()); });
    AddArray(b, "bones", int32_t(d->bones.size()), [&](int32_t i, RValue* v) {
        const sk::BoneData& bd = d->bones[size_t(i)];
        SetNewObjectValue(v);
        Builder f{v->pObj};
        RValue parent;
        SetUndefined(&parent);
        // The parent is given by name, looked up through its index in the same list. A root bone
        // has a negative parent index and reports undefined.
        if (bd.parent >= 0) SetStringValue(&parent, d->bones[size_t(bd.parent)].name.c_str());
        f.object->AddValueProperty("parent", &parent, 0);
        FreeValue(&parent);
        f.object->AddStringProperty("name", bd.name.c_str(), 0);
        f.Int("index", bd.index);
        f.Real("length", bd.length), f.Real("x", bd.x), f.Real("y", bd.y), f.Real("rotation", bd.rotation);
        f.Real("scale_x", bd.scaleX), f.Real("scale_y", bd.scaleY), f.Real("shear_x", 0), f.Real("shear_y", 0);
        f.Int("transform_mode", 0);
    });
    AddArray(b, "slots", int32_t(d->slots.size()), [&](int32_t i, RValue* v) {
        const sk::SlotData& sd = d->slots[size_t(i)];
        SetNewObjectValue(v);
        Builder f{v->pObj};
        f.object->AddStringProperty("name", sd.name.c_str(), 0);
        f.Int("index", sd.index);
        // The bone is given by name as well. A slot needs a valid bone index here, as there is no
        // counterpart to a bone without a parent.
        f.object->AddStringProperty("bone", d->bones[size_t(sd.bone)].name.c_str(), 0);
        f.object->AddStringProperty("attachment", sd.attachmentName.c_str(), 0);
        f.Real("red", sd.color.r), f.Real("green", sd.color.g), f.Real("blue", sd.color.b), f.Real("alpha", sd.color.a);
        f.Int("blend_mode", sd.blendMode);
        // The four dark colour members exist only for slots that have such a colour, so a script
        // has to check for them before reading.
        if (sd.hasDark)
            f.Real("dark_red", sd.dark.r), f.Real("dark_green", sd.dark.g), f.Real("dark_blue", sd.dark.b),
                f.Real("dark_alpha", sd.dark.a);
    });
}

SPRITE_BUILTIN(F_SpriteGetInfo)
{
    if (!Counted(argc, 1, "sprite_get_info")) return;
    const CSprite* s = Sprite_Data(ArgToInt32(args, 0));
    // An unknown sprite raises no error and leaves result as the caller set it up.
    if (s == nullptr) return;
    FreeValue(&result);
    SetUndefined(&result);
    SetNewObjectValue(&result);
    // The builder points into the struct held by result, so result must not be reassigned before
    // the last member has been added.
    Builder b{result.pObj};
    b.Int("width", s->width);
    b.Int("height", s->height);
    b.Int("xoffset", s->xoffset);
    b.Int("yoffset", s->yoffset);
    b.Bool("transparent", s->transparent != 0);
    b.Bool("smooth", s->smooth != 0);
    b.Bool("preload", s->preload != 0);
    b.Int("type", s->type);
    b.Real("bbox_left", s->bbox_left);
    b.Real("bbox_top", s->bbox_top);
    b.Real("bbox_right", s->bbox_right);
    b.Real("bbox_bottom", s->bbox_bottom);
    // The name member is always a string; a sprite without a name gives an empty one.
    b.object->AddStringProperty("name", s->name != nullptr ? s->name : "", 0);
    b.Int("num_subimages", s->type == SPRITE_SKELETON ? 0x7FFFFFFF : s->num_subimages);
    // stand-in: the speeds of an embedded sequence come with the sequence chunks; no sprite has one.
    b.Real("frame_speed", -1.0);
    b.Int("frame_type", -1);
    b.Bool("use_mask", s->use_mask != 0);
    b.Int("num_masks", s->num_masks);
    // The type decides which extra members appear: skeleton sprites get the atlas, bone and slot
    // members, bitmap sprites get frames, and vector sprites get neither.
    if (s->type == SPRITE_SKELETON && s->skeleton != nullptr) AddSkeleton(b, s->skeleton);
    if (s->type == SPRITE_BITMAP) AddFrames(b, s);
    // The member is present in both cases, so a script can test it for undefined without first
    // asking whether it exists.
    if (s->nineslice != nullptr)
        b.object->AddObjectProperty("nineslice", s->nineslice, 0);
    else
    {
        RValue none;
        SetUndefined(&none);
        b.object->AddValueProperty("nineslice", &none, 0);
    }
}

// A texture argument's id: page-entry values name no texture id, whatever their low bits say.
int32_t TextureIdArg(RValue* args)
{
    const int64_t value = ArgToPtrOrInt(args, 0);
    // The page lookup has to come before the cut to 32 bits. A value such as 0x100000005 would
    // otherwise shrink to 5 and name an unrelated texture. For page entries the answer is -1; a
    // plain id such as 5 passes through unchanged.
    if (TexturePage_Find(value) != nullptr) return -1;
    return int32_t(uint32_t(uint64_t(value)));
}

SPRITE_BUILTIN(F_TextureGetWidth)
{
    if (!Counted(argc, 1, "texture_get_width")) return;
    const int32_t id = TextureIdArg(args);
    // An id that does not exist gives 1 rather than an error, which is a neutral factor for
    // scripts that scale coordinates by it.
    SetRealValue(&result, TextureExists(id) ? double(GetTextureUVWidth(id)) : 1.0);
}

SPRITE_BUILTIN(F_TextureGetHeight)
{
    if (!Counted(argc, 1, "texture_get_height")) return;
    const int32_t id = TextureIdArg(args);
    SetRealValue(&result, TextureExists(id) ? double(GetTextureUVHeight(id)) : 1.0);
}

SPRITE_BUILTIN(F_TexturePreload)
{
    if (!Counted(argc, 1, "texture_preload")) return;
    // The id is passed on without an existence test, so PreloadTexture also receives the -1 that
    // stands for a page entry.
    PreloadTexture(TextureIdArg(args));
}

SPRITE_BUILTIN(F_TextureSetPriority)
{
    if (!Counted(argc, 2, "texture_set_priority")) return;
    // As with preloading, the id may be -1 here, and the priority is forwarded without a range
    // check.
    SetTexturePriority(TextureIdArg(args), ArgToInt32(args, 1));
}

// The counts repeat what the handlers demand through Counted, so a changed signature has to be
// updated in both places.
const SpriteBuiltinRow kQueryRows[] = {
    {"sprite_get_texture", F_SpriteGetTexture, 2},
    {"sprite_get_uvs", F_SpriteGetUVs, 2},
    {"sprite_get_info", F_SpriteGetInfo, 1},
    {"texture_get_width", F_TextureGetWidth, 1},
    {"texture_get_height", F_TextureGetHeight, 1},
    {"texture_preload", F_TexturePreload, 1},
    {"texture_set_priority", F_TextureSetPriority, 2},
};
} // namespace

void Sprite_RegisterQueryBuiltins()
{
    // All rows are added regardless of format number or data version. The last argument is 0,
    // where the resource group passes 1.
    for (const SpriteBuiltinRow& r : kQueryRows)
        BuiltinRegistry_Add(r.name, r.function, r.argCount, 0);
}
