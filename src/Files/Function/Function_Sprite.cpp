// The sprite built-ins of the resource group: queries, settings, adding from files, URLs and
// surfaces, copies, merges, deletion and saving.
#include "Files/Function/Function_Sprite.h"

#include <cmath>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_TextureGroups.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Platform/MemoryManager.h"

namespace
{
// Implements the script-callable functions that read, change, create, copy, delete and save
// sprites, and registers them by name. A call arrives as an argument count and an array of values;
// the handler checks the count, converts what it needs, looks the sprite up by index and hands the
// main work to CSprite or the Sprite_ functions. Answers go out through result, mostly as reals.
// Problems end the call early, often with a script error or a log line.
// Sprite_RegisterResourceBuiltins fills the registry from the row tables at the end, choosing
// among them by the loaded game's format number and data version.
void Real(RValue& result, double d)
{
    SetRealValue(&result, d);
}

// The call's own count falls short of what the form reads: refused before any argument is read.
bool Counted(int32_t argc, int32_t needed, const char* name)
{
    // Only a shortfall is refused; surplus arguments pass and are simply not read. The handlers
    // index args without further checks, so needed must cover the highest index they use plus one.
    if (argc >= needed) return true;
    ReportScriptError("%s() - wrong number of arguments", name);
    return false;
}

// Gives null for an index without a sprite, so callers test the pointer before they use it.
CSprite* SpriteAt(RValue* args, int32_t at)
{
    return Sprite_Data(ArgToInt32(args, at));
}

// Strictly greater than zero counts as true: 0.5 is true, while 0 and -1 are both false.
bool Flag(RValue* args, int32_t at)
{
    return ArgToFloat(args, at) > 0.0f;
}

// ---- Queries ----

#define SPRITE_QUERY(fn, builtinName, missing, expression)                                                             \
    SPRITE_BUILTIN(fn)                                                                                                 \
    {                                                                                                                  \
        if (!Counted(argc, 1, builtinName)) return;                                                                    \
        const CSprite* s = SpriteAt(args, 0);                                                                          \
        Real(result, s != nullptr ? double(expression) : double(missing));                                            \
    }
// The expression sits in the branch taken when s is not null, so it may dereference s freely. A
// skeleton sprite has no fixed frame count here and answers with the largest 32-bit integer,
// 2147483647, the same number that sprite_get_info reports. The box edges below lose their
// fraction towards zero, so 10.9 reads as 10 and -3.5 as -3; sprite_get_info gives them uncut.
SPRITE_QUERY(F_SpriteGetNumber, "sprite_get_number", -1, s->type == SPRITE_SKELETON ? 0x7FFFFFFF : s->num_subimages)
SPRITE_QUERY(F_SpriteGetWidth, "sprite_get_width", -1, s->width)
SPRITE_QUERY(F_SpriteGetHeight, "sprite_get_height", -1, s->height)
SPRITE_QUERY(F_SpriteGetXOffset, "sprite_get_xoffset", -1, s->xoffset)
SPRITE_QUERY(F_SpriteGetYOffset, "sprite_get_yoffset", -1, s->yoffset)
SPRITE_QUERY(F_SpriteGetBBoxMode, "sprite_get_bbox_mode", -1, s->bbox_mode)
SPRITE_QUERY(F_SpriteGetBBoxLeft, "sprite_get_bbox_left", -1, std::trunc(s->bbox_left))
SPRITE_QUERY(F_SpriteGetBBoxTop, "sprite_get_bbox_top", -1, std::trunc(s->bbox_top))
SPRITE_QUERY(F_SpriteGetBBoxRight, "sprite_get_bbox_right", -1, std::trunc(s->bbox_right))
SPRITE_QUERY(F_SpriteGetBBoxBottom, "sprite_get_bbox_bottom", -1, std::trunc(s->bbox_bottom))
#undef SPRITE_QUERY

SPRITE_BUILTIN(F_SpriteExists)
{
    if (!Counted(argc, 1, "sprite_exists")) return;
    // The one query for which a missing sprite is an ordinary answer: it gives 0 rather than -1.
    Real(result, Sprite_Exists(ArgToInt32(args, 0)) ? 1.0 : 0.0);
}

SPRITE_BUILTIN(F_SpriteGetName)
{
    if (!Counted(argc, 1, "sprite_get_name")) return;
    // Whatever the result held is released first, and the value is made undefined before the
    // string is stored in it.
    FreeValue(&result);
    SetUndefined(&result);
    SetStringValue(&result, Sprite_GetName(ArgToInt32(args, 0)));
}

// The speeds of a sprite; an embedded sequence would answer for them once sequences exist.
CSprite* SpeedSprite(RValue& result, int32_t argc, RValue* args, const char* name)
{
    // Null has two causes: too few arguments, where result stays as it was, and an unknown sprite,
    // where result becomes -1 and a log line is written. In both cases the two callers have
    // nothing left to do.
    if (!Counted(argc, 1, name)) return nullptr;
    const int32_t index = ArgToInt32(args, 0);
    CSprite* s = Sprite_Data(index);
    if (s == nullptr)
    {
        Real(result, -1.0);
        ReleaseLog("Sprite id %d not found\n", index);
    }
    return s;
}

SPRITE_BUILTIN(F_SpriteGetSpeed)
{
    // The pointer declared in the condition doubles as the test, so a real is written here only
    // for a sprite that was found.
    if (const CSprite* s = SpeedSprite(result, argc, args, "sprite_get_speed")) Real(result, s->frame_speed);
}

SPRITE_BUILTIN(F_SpriteGetSpeedType)
{
    if (const CSprite* s = SpeedSprite(result, argc, args, "sprite_get_speed_type")) Real(result, s->frame_type);
}

// ---- Settings ----

SPRITE_BUILTIN(F_SpriteSetOffset)
{
    if (!Counted(argc, 3, "sprite_set_offset")) return;
    const int32_t index = ArgToInt32(args, 0);
    CSprite* s = Sprite_Data(index);
    if (s == nullptr) return;
    // Both offsets are stored before ComputeBBox runs, so that it works from the new origin and
    // not from a half-changed one. Marking the instances comes last, once the sprite is consistent
    // again.
    s->xoffset = ArgToInt32(args, 1);
    s->yoffset = ArgToInt32(args, 2);
    s->ComputeBBox();
    Sprite_MarkInstancesDirty(index);
}

SPRITE_BUILTIN(F_SpriteSetBBoxMode)
{
    if (!Counted(argc, 2, "sprite_set_bbox_mode")) return;
    const int32_t index = ArgToInt32(args, 0);
    CSprite* s = Sprite_Data(index);
    if (s == nullptr) return;
    // The mode goes through the sprite's own method instead of straight into the bbox_mode field,
    // and the instances are marked dirty after the change.
    s->SetBBoxMode(ArgToInt32(args, 1));
    Sprite_MarkInstancesDirty(index);
}

SPRITE_BUILTIN(F_SpriteSetBBox)
{
    if (!Counted(argc, 5, "sprite_set_bbox")) return;
    const int32_t index = ArgToInt32(args, 0);
    CSprite* s = Sprite_Data(index);
    if (s == nullptr) return;
    // The four values keep their argument order. A braced list is converted from left to right,
    // unlike the arguments of a function call, whose order C++ leaves open.
    const float box[4] = {ArgToFloat(args, 1), ArgToFloat(args, 2), ArgToFloat(args, 3), ArgToFloat(args, 4)};
    s->SetManualBBox(box);
    Sprite_MarkInstancesDirty(index);
}

SPRITE_BUILTIN(F_SpriteSetSpeed)
{
    if (!Counted(argc, 3, "sprite_set_speed")) return;
    const int32_t index = ArgToInt32(args, 0);
    CSprite* s = Sprite_Data(index);
    if (s == nullptr)
    {
        ReleaseLog("Sprite id %d not found\n", index);
        return;
    }
    // Speed and type are stored together because the type says how the speed is to be read.
    // Neither value is range-checked here, and the instances are not marked, since no box or
    // offset changes.
    s->frame_speed = ArgToFloat(args, 1);
    s->frame_type = ArgToInt32(args, 2);
}

SPRITE_BUILTIN(F_SpriteCollisionMask)
{
    if (!Counted(argc, 9, "sprite_collision_mask")) return;
    CSprite* s = SpriteAt(args, 0);
    // A sprite without frames has nothing to build masks from and is left alone without an error.
    if (s == nullptr || s->num_subimages <= 0) return;
    if (s->type != SPRITE_BITMAP)
    {
        ReportScriptError("sprite_collision_mask: not supported for vector sprites");
        return;
    }
    // The flag is set before the masks are built. Arguments 3 to 6 form the box and are read ahead
    // of arguments 1, 2, 7 and 8, which go straight into the call.
    s->use_mask = 1;
    const float box[4] = {ArgToFloat(args, 3), ArgToFloat(args, 4), ArgToFloat(args, 5), ArgToFloat(args, 6)};
    // The last argument is shifted into the top byte of a 32-bit value, which keeps only its low
    // eight bits: 128 becomes 0x80000000, while 256 becomes 0. The cast to unsigned comes before
    // the shift, so a set top bit is well defined.
    s->BuildMasks(ArgToFloat(args, 1) > 0.0f, ArgToInt32(args, 2), box, MaskShape(ArgToInt32(args, 7)),
                  uint32_t(ArgToInt32(args, 8)) << 24);
}

SPRITE_BUILTIN(F_SpriteSetAlphaFromSprite)
{
    if (!Counted(argc, 2, "sprite_set_alpha_from_sprite")) return;
    CSprite* target = SpriteAt(args, 0);
    CSprite* source = SpriteAt(args, 1);
    // Both sprites must exist before either type is read; a missing one ends the call without a
    // message.
    if (target == nullptr || source == nullptr) return;
    // The target is tested before the source, so when neither is a bitmap sprite the message names
    // the one to be changed.
    if (target->type != SPRITE_BITMAP)
    {
        ReportScriptError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a "
                          "vector sprite");
        return;
    }
    if (source->type != SPRITE_BITMAP)
    {
        ReportScriptError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive "
                          "transparency from is a vector sprite");
        return;
    }
    target->SetAlphaFromSprite(source);
}

// ---- Adding, replacing, copying ----

SPRITE_BUILTIN(F_SpriteAdd)
{
    // The failure value is stored first, so a call with a wrong argument count still answers -1.
    Real(result, -1.0);
    // Exactly six arguments select the short form. It has only two flags, passes false for the
    // third and sixth parameters of Sprite_Add, and its last two numbers sit at 4 and 5 instead of
    // 6 and 7. Seven arguments match neither form and fail the count of eight below.
    if (argc == 6)
    {
        Real(result, Sprite_Add(ArgToString(args, 0), ArgToInt32(args, 1), false, Flag(args, 2), Flag(args, 3),
                                false, ArgToInt32(args, 4), ArgToInt32(args, 5)));
        return;
    }
    if (!Counted(argc, 8, "sprite_add")) return;
    Real(result, Sprite_Add(ArgToString(args, 0), ArgToInt32(args, 1), Flag(args, 2), Flag(args, 3), Flag(args, 4),
                            Flag(args, 5), ArgToInt32(args, 6), ArgToInt32(args, 7)));
}

SPRITE_BUILTIN(F_SpriteReplace)
{
    // Seven arguments are accepted as the short form; otherwise at least nine are needed, so a
    // call with eight is refused.
    if (argc != 7 && !Counted(argc, 9, "sprite_replace")) return;
    const int32_t index = ArgToInt32(args, 0);
    // An unknown index answers -1, which a script can tell apart from the 0 of a replacement that
    // failed.
    if (Sprite_Data(index) == nullptr)
    {
        Real(result, -1.0);
        return;
    }
    bool ok;
    if (argc == 7)
        ok = Sprite_Replace(index, ArgToString(args, 1), ArgToInt32(args, 2), true, Flag(args, 3), Flag(args, 4),
                            true, ArgToInt32(args, 5), ArgToInt32(args, 6));
    else
        ok = Sprite_Replace(index, ArgToString(args, 1), ArgToInt32(args, 2), Flag(args, 3), Flag(args, 4),
                            Flag(args, 5), Flag(args, 6), ArgToInt32(args, 7), ArgToInt32(args, 8));
    // Sprite_Replace reports only success or failure; the sprite keeps its index, so no new one
    // has to be returned.
    Real(result, ok ? 1.0 : 0.0);
}

// The region (x, y, w, h) of the surface named by argument `at`, or null.
TBitmap* Region(RValue* args, int32_t at)
{
    // The surface id is at position at, followed by x, y, width and height, so five arguments are
    // read from there on. The caller owns the returned bitmap and has to delete it.
    return GrabSurfaceRegion(ArgToInt32(args, at), ArgToInt32(args, at + 1), ArgToInt32(args, at + 2),
                             ArgToInt32(args, at + 3), ArgToInt32(args, at + 4));
}

SPRITE_BUILTIN(F_SpriteCreateFromSurface)
{
    if (argc != 9 && !Counted(argc, 11, "sprite_create_from_surface")) return;
    // The empty sprite is created and its index stored as the result before the surface is read.
    // If the region cannot be grabbed, the script therefore still receives the index of a sprite
    // without frames.
    const int32_t index = Sprite_CreateEmpty();
    Real(result, index);
    TBitmap* bitmap = Region(args, 0);
    if (bitmap == nullptr) return;
    CSprite* s = Sprite_Data(index);
    if (argc == 9)
    {
        // In the short form one argument steers two parameters: removing the background passes
        // true for the third and false for the last, and keeping it does the reverse. The long
        // form below always passes true for the last.
        const bool removeBackground = Flag(args, 5);
        s->SetFromBitmap(bitmap, true, removeBackground, Flag(args, 6), false, ArgToInt32(args, 7),
                         ArgToInt32(args, 8), !removeBackground);
    }
    else
        s->SetFromBitmap(bitmap, Flag(args, 5), Flag(args, 6), Flag(args, 7), Flag(args, 8), ArgToInt32(args, 9),
                         ArgToInt32(args, 10), true);
    // The bitmap is deleted on both paths, so SetFromBitmap must not hold on to the pointer.
    delete bitmap;
}

SPRITE_BUILTIN(F_SpriteAddFromSurface)
{
    // Older headers register six arguments: no background removal and no smoothing there.
    if (!Counted(argc, 6, "sprite_add_from_surface")) return;
    CSprite* s = SpriteAt(args, 0);
    if (s == nullptr) return;
    if (s->type != SPRITE_BITMAP)
    {
        ReportScriptError("sprite_add_from_surface: not supported with vector sprites");
        return;
    }
    // A new frame can only be appended when each existing one has a bitmap slot. With 3 frames and
    // 2 bitmaps the call is refused; a sprite without frames passes, because there is nothing to
    // lose step with. The test stands before the grab, so the refusal has no bitmap to release.
    if (s->num_subimages > 0 && (s->bitmaps == nullptr || s->num_bitmaps < s->num_subimages))
    {
        ReportScriptError("sprite_add_from_surface() requires the destination sprite to have been duplicated");
        return;
    }
    // The count is tested before the flag is read, since arguments 6 and 7 may not exist. A call
    // with seven arguments is treated like one with six.
    const bool removeBackground = argc >= 8 && Flag(args, 6);
    const bool smooth = argc >= 8 && Flag(args, 7);
    TBitmap* bitmap = Region(args, 1);
    if (bitmap == nullptr) return;
    // The last parameter is again the opposite of the background removal, as in the short form of
    // sprite_create_from_surface.
    s->AddFrameFromBitmap(bitmap, removeBackground, smooth, !removeBackground);
    delete bitmap;
}

SPRITE_BUILTIN(F_SpriteDuplicate)
{
    if (!Counted(argc, 1, "sprite_duplicate")) return;
    const int32_t index = ArgToInt32(args, 0);
    const CSprite* s = Sprite_Data(index);
    // A missing sprite is not a script error here: the call quietly answers -1. The two refused
    // types below raise an error instead and leave result as it was.
    if (s == nullptr)
    {
        Real(result, -1.0);
        return;
    }
    if (s->type == SPRITE_SKELETON)
    {
        ReportScriptError("sprite_duplicate: not supported for skeleton based sprites");
        return;
    }
    if (s->type == SPRITE_VECTOR)
    {
        ReportScriptError("sprite_duplicate: not supported for vector sprites");
        return;
    }
    Real(result, Sprite_Duplicate(index));
}

// The errors of assign and merge, first that applies; true when one was raised.
bool RefusePair(const CSprite* to, const CSprite* from, const char* name, const char* missing)
{
    // Null is ruled out first because the loop below reads the type of both sprites.
    if (to == nullptr || from == nullptr)
    {
        ReportScriptError("%s", missing);
        return true;
    }
    // The order of the rows decides which message is shown. Both vector rows come before the
    // skeleton rows, so a skeleton destination with a vector source is reported as a vector
    // source. The destination precedes the source within each pair.
    const struct
    {
        const CSprite* sprite;
        int32_t kind;
        const char* text;
    } checks[] = {
        {to, SPRITE_VECTOR, "not supported for vector sprites - destination sprite is a vector sprite"},
        {from, SPRITE_VECTOR, "not supported for vector sprites - source sprite is a vector sprite"},
        {to, SPRITE_SKELETON, "not supported for skeleton based sprites - destination sprite is a skeleton sprite"},
        {from, SPRITE_SKELETON, "not supported for skeleton based sprites - source sprite is a skeleton sprite"},
    };
    for (const auto& c : checks)
        if (c.sprite->type == c.kind)
        {
            ReportScriptError("%s: %s", name, c.text);
            return true;
        }
    return false;
}

SPRITE_BUILTIN(F_SpriteAssign)
{
    if (!Counted(argc, 2, "sprite_assign")) return;
    const int32_t to = ArgToInt32(args, 0), from = ArgToInt32(args, 1);
    // The pointers serve only for the checks; the assignment itself works with the two indices.
    if (RefusePair(Sprite_Data(to), Sprite_Data(from), "sprite_assign", "Cannot assign to or from non-existing sprite"))
        return;
    if (!Sprite_Assign(to, from)) ReportScriptError("Error assigning a sprite.");
}

SPRITE_BUILTIN(F_SpriteMerge)
{
    if (!Counted(argc, 2, "sprite_merge")) return;
    CSprite* to = SpriteAt(args, 0);
    CSprite* from = SpriteAt(args, 1);
    if (RefusePair(to, from, "sprite_merge", "Cannot merge to or from non-existing sprite")) return;
    // Only the destination's Merge is called, with the source passed as an argument; afterwards
    // the script gets no value back.
    to->Merge(from);
}

SPRITE_BUILTIN(F_SpriteDelete)
{
    if (!Counted(argc, 1, "sprite_delete")) return;
    const int32_t index = ArgToInt32(args, 0);
    // Three answers are possible: -1 for an index without a sprite, 1 when Sprite_Delete succeeds
    // and 0 when it declines.
    if (Sprite_Data(index) == nullptr)
    {
        Real(result, -1.0);
        return;
    }
    Real(result, Sprite_Delete(index) ? 1.0 : 0.0);
}

// ---- Saving ----

SPRITE_BUILTIN(F_SpriteSave)
{
    if (!Counted(argc, 3, "sprite_save")) return;
    const CSprite* s = SpriteAt(args, 0);
    if (s == nullptr) return;
    if (s->type != SPRITE_BITMAP)
    {
        ReportScriptError("sprite_save: not supported for vector sprites");
        return;
    }
    const int32_t frame = ArgToInt32(args, 1);
    const char* name = ArgToString(args, 2);
    // The frame's bitmap itself, under the same conditions as its copy.
    const bool has = frame >= 0 && frame < s->num_subimages && s->bitmaps != nullptr && frame < s->num_bitmaps &&
                     s->bitmaps[frame] != nullptr;
    // A negative frame, one past the end or one without pixels ends here with a log line, not a
    // script error, so the game carries on.
    if (!has)
    {
        ReleaseLog("sprite_save() failed - no bitmap data available\n");
        return;
    }
    const CBitmap32* b = s->bitmaps[frame];
    // SaveImagePNG gets the sprite's width and height along with the bitmap's raw pixels. If the
    // two sizes differed, rows would be read at the wrong stride or past the buffer, so the frame
    // is then not saved.
    if (name == nullptr || b->GetWidth() != s->width || b->GetHeight() != s->height) return;
    SaveImagePNG(name, reinterpret_cast<const uint8_t*>(b->GetPixels()), s->width, s->height);
}

SPRITE_BUILTIN(F_SpriteSaveStrip)
{
    if (!Counted(argc, 2, "sprite_save_strip")) return;
    const CSprite* s = SpriteAt(args, 0);
    const char* name = ArgToString(args, 1);
    // Missing sprite, missing name and empty name all end the call without a message.
    if (s == nullptr || name == nullptr || name[0] == '\0') return;
    if (s->type != SPRITE_BITMAP)
    {
        ReportScriptError("sprite_save_strip: not supported for vector sprites");
        return;
    }
    const int32_t frames = s->num_subimages;
    if (frames <= 0 || s->width <= 0 || s->height <= 0) return;
    // The product is formed in 64 bits because frames times width can exceed 32 bits. 70000 frames
    // of 40000 pixels make 2800000000, which is above INT32_MAX and is refused, since the width is
    // later passed on as an int32_t.
    const uint64_t stripWidth = uint64_t(frames) * uint64_t(s->width);
    if (stripWidth > uint64_t(INT32_MAX)) return;
    // Four bytes per pixel for one row of frames side by side. The buffer belongs to this function
    // and is freed at its end, including when a frame turns out to be missing.
    uint32_t* strip = static_cast<uint32_t*>(MEM_ALLOC(stripWidth * uint64_t(s->height) * 4));
    // Each pixel starts with only its top byte set. Where a frame's bitmap is smaller than the
    // sprite, the uncovered part keeps this value instead of uninitialised memory.
    for (uint64_t i = 0; i < stripWidth * uint64_t(s->height); ++i)
        strip[i] = 0xFF000000u;
    bool complete = true;
    for (int32_t f = 0; f < frames && complete; ++f)
    {
        // The slot is read only when the bitmap list exists and reaches this far; otherwise the
        // frame counts as missing.
        const CBitmap32* b = s->bitmaps != nullptr && f < s->num_bitmaps ? s->bitmaps[f] : nullptr;
        if (b == nullptr)
        {
            ReleaseLog("sprite_save_strip() failed - Missing bitmap data\n");
            // One missing frame cancels the whole strip: nothing is written, but control still
            // reaches the release of the buffer.
            complete = false;
            break;
        }
        // The copy is clipped to the smaller of both sizes, so a larger bitmap cannot spill into
        // the next frame or past the last row. Source and target rows have different strides. With
        // 3 frames of width 16 the strip is 48 wide, and row 1 of frame 2 starts at 1 * 48 + 2 *
        // 16 = 80.
        const int32_t w = std::min(b->GetWidth(), s->width), h = std::min(b->GetHeight(), s->height);
        const uint32_t* px = b->GetPixels();
        for (int32_t y = 0; y < h; ++y)
            memcpy(&strip[uint64_t(y) * stripWidth + uint64_t(f) * uint64_t(s->width)],
                   &px[uint64_t(y) * uint64_t(b->GetWidth())], size_t(w) * 4);
    }
    if (complete) SaveImagePNG(name, reinterpret_cast<const uint8_t*>(strip), int32_t(stripWidth), s->height);
    MEM_FREE(strip);
}

// The rows before the scripts, in their order; creation rows follow the header kind.
const SpriteBuiltinRow kSettingRows[] = {
    {"sprite_exists", F_SpriteExists, 1},
    {"sprite_get_name", F_SpriteGetName, 1},
    {"sprite_get_number", F_SpriteGetNumber, 1},
    {"sprite_get_width", F_SpriteGetWidth, 1},
    {"sprite_get_height", F_SpriteGetHeight, 1},
    {"sprite_get_xoffset", F_SpriteGetXOffset, 1},
    {"sprite_get_yoffset", F_SpriteGetYOffset, 1},
    {"sprite_get_bbox_mode", F_SpriteGetBBoxMode, 1},
    {"sprite_get_bbox_left", F_SpriteGetBBoxLeft, 1},
    {"sprite_get_bbox_right", F_SpriteGetBBoxRight, 1},
    {"sprite_get_bbox_top", F_SpriteGetBBoxTop, 1},
    {"sprite_get_bbox_bottom", F_SpriteGetBBoxBottom, 1},
    {"sprite_set_offset", F_SpriteSetOffset, 3},
    {"sprite_set_bbox_mode", F_SpriteSetBBoxMode, 2},
    {"sprite_set_bbox", F_SpriteSetBBox, 5},
    {"sprite_collision_mask", F_SpriteCollisionMask, 9},
    {"sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2},
};
// Used when the format number is below 800. The counts are those of the long forms, except for
// sprite_add_from_surface, which is registered without its two flags.
const SpriteBuiltinRow kCreationRows700[] = {
    {"sprite_add", F_SpriteAdd, 8},
    {"sprite_create_from_surface", F_SpriteCreateFromSurface, 11},
    {"sprite_add_from_surface", F_SpriteAddFromSurface, 6},
    {"sprite_replace", F_SpriteReplace, 9},
};
// Used from format number 800 on. The same four functions appear with other counts, and the
// handlers tell the forms apart by argc. Only this table offers sprite_save_strip.
const SpriteBuiltinRow kCreationRows800[] = {
    {"sprite_add", F_SpriteAdd, 6},
    {"sprite_create_from_surface", F_SpriteCreateFromSurface, 9},
    {"sprite_add_from_surface", F_SpriteAddFromSurface, 8},
    {"sprite_replace", F_SpriteReplace, 7},
    {"sprite_save_strip", F_SpriteSaveStrip, 2},
};
// Registered for all games, whatever their format number or data version.
const SpriteBuiltinRow kCopyRows[] = {
    {"sprite_delete", F_SpriteDelete, 1},
    {"sprite_duplicate", F_SpriteDuplicate, 1},
    {"sprite_assign", F_SpriteAssign, 2},
    {"sprite_merge", F_SpriteMerge, 2},
    {"sprite_save", F_SpriteSave, 3},
};
// Registered only for data version 2; in other games these names are not added here.
const SpriteBuiltinRow kSpeedRows[] = {
    {"sprite_set_speed", F_SpriteSetSpeed, 3},
    {"sprite_get_speed_type", F_SpriteGetSpeedType, 1},
    {"sprite_get_speed", F_SpriteGetSpeed, 1},
};
// The handlers of these rows are not defined alongside the others; only their registration happens
// here.
const SpriteBuiltinRow kNineSliceRows[] = {
    {"sprite_get_nineslice", F_SpriteGetNineslice, 1},
    {"sprite_set_nineslice", F_SpriteSetNineslice, 2},
    {"sprite_nineslice_create", F_SpriteNinesliceCreate, 0},
};

// The array is taken by reference so that its length is deduced. A row added to a table is thus
// registered without a count to keep up to date.
template <size_t N>
void AddRows(const SpriteBuiltinRow (&rows)[N])
{
    // The last argument is 1 for all rows added here, while the query rows of the graphics group
    // pass 0.
    for (const SpriteBuiltinRow& r : rows)
        BuiltinRegistry_Add(r.name, r.function, r.argCount, 1);
}
} // namespace

void Sprite_RegisterResourceBuiltins()
{
    AddRows(kSettingRows);
    // Exactly one of the two creation tables is added, so a shared name such as sprite_add is not
    // registered twice with different counts. A format number of exactly 800 takes the newer
    // table.
    if (g_GameData.formatNumber < 800)
        AddRows(kCreationRows700);
    else
        AddRows(kCreationRows800);
    AddRows(kCopyRows);
    TextureGroups_RegisterSpriteBuiltins();
    // The data version is tested twice so that the nine-slice rows keep their place between the
    // speed rows and the texture rows. Both globals must be set from the loaded game before this
    // function runs.
    if (g_IsDataVersion2) AddRows(kSpeedRows);
    AddRows(kNineSliceRows);
    if (g_IsDataVersion2) TextureGroups_RegisterTextureBuiltins();
}
