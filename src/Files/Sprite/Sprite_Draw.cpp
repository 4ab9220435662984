// Sprite drawing: frame choice, culling against the visible room and the hand-off to the
// textured-quad drawers; and the draw_self / draw_sprite family of built-ins.
#include <cmath>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Support/Support_Numbers.h"

namespace
{
// Only the textured-quad drawers get radians. The skeleton, vector and nine-slice drawers get the
// angle in degrees just as it was passed in. For example, 90 degrees becomes about 1.5708.
constexpr float kDegToRad = 3.1415927f / 180.0f;

// Logs a failed draw and lets the game carry on; no script error is raised. The number n tells
// which call failed, so each failing call passes its own value. DrawExt passes 0, which leaves the
// number out of the message, and uses it for both its page and its plain-texture path.
void DrawError(const CSprite* s, int n)
{
    if (n == 0)
        ReleaseLog("Error attempting to draw sprite %s\n", s->name != nullptr ? s->name : "");
    else
        ReleaseLog("Error attempting to draw sprite (%d) %s\n", n, s->name != nullptr ? s->name : "");
}

// Gives -1 when the sprite has no texture table or the frame lies past its end. Only the upper
// bound is tested, so the frame must not be negative; callers pass a result of WrapFrame.
int32_t TextureOf(const CSprite* s, int32_t frame)
{
    return s->textures != nullptr && frame < s->num_textures ? s->textures[frame] : -1;
}

// Unlike TextureOf, this does not check the frame against a count. Callers first test page_entries
// and wrap the frame, and a new caller has to do the same.
TexturePageEntry* EntryOf(const CSprite* s, int32_t frame)
{
    return s->page_entries != nullptr ? s->page_entries[frame] : nullptr;
}

// The drawers that place a frame by its own rectangle cannot keep the slices' corners.
bool RefuseNineSlice(const CSprite* s)
{
    if (s->EnabledNineSlice() == nullptr) return false;
    ReportScriptError("This function can't be used to draw sprites that have nine-slice drawing enabled");
    return true;
}
} // namespace

// Tells whether a draw can be skipped. The sprite is treated as a square reaching r to each side
// of (x, y), and it is outside when that square misses the visible rectangle. With a left edge of
// 0, a sprite at x = -50 is outside when r is 40, as 40 < 50, but is kept when r is 60. The
// comparisons are strict, so a sprite that just touches the edge is drawn.
bool CSprite::Culled(float x, float y, float r) const
{
    if (g_CullingOff || type == SPRITE_SKELETON) return false;
    // The visible rectangle is worked out only when something needs it after a change, so this has
    // to run before the four bounds are read.
    if (g_VisibleRectDirty) UpdateVisibleRoomBounds();
    const float left = g_VisibleRoomRect[0], top = g_VisibleRoomRect[1];
    const float right = g_VisibleRoomRect[2], bottom = g_VisibleRoomRect[3];
    const bool outside = r < top - y || r < y - bottom || r < left - x || r < x - right;
    if (!outside) return false;
    // With version 2 data and an active camera that is not simple 2D, a flat rectangle test proves
    // nothing about what is seen, so the sprite is drawn after all. The camera is asked last, and
    // so only for sprites that would otherwise be dropped.
    return !(g_IsDataVersion2 && Camera_ActiveIsNotSimple2D());
}

// The full draw with scale, rotation in degrees, blend and alpha. The sprite's type picks the
// path: skeletons go first and skip the frame checks, then culling applies, then vector,
// nine-slice and plain bitmap frames are handled in that order.
void CSprite::DrawExt(float subimage, float x, float y, float xscale, float yscale, float angle,
                      uint32_t colour, float alpha)
{
    const ProfileStage stage(15); // "SpriteDraw"
    if (type == SPRITE_SKELETON)
    {
        // The subimage goes to the skeleton unfloored and unwrapped, since wrapping to a bitmap
        // frame has no meaning for it.
        if (skeleton != nullptr) CSkeletonSprite_Draw(skeleton, colour, subimage, x, y, xscale, yscale, angle, alpha);
        return;
    }
    // A sprite with a sequence draws nothing for a negative subimage. Without a sequence, a
    // negative value goes on to WrapFrame.
    if (num_subimages <= 0 || (sequence != nullptr && subimage < 0.0f)) return;
    // The larger of the two scale magnitudes covers both axes. A radius of 20 with scales -3 and 2
    // gives 60. The magnitude is needed because a mirrored sprite would otherwise have a negative
    // radius and be culled while in view.
    const float r = float(cull_radius) * std::max(std::fabs(xscale), std::fabs(yscale));
    if (Culled(x, y, r)) return;
    // Flooring first leaves no fraction for the integer conversion to round, so 2.9 selects frame
    // 2 and -0.25 becomes -1 before wrapping.
    const int32_t frame = WrapFrame(Number_ToInt32(std::floor(subimage)));
    if (type == SPRITE_VECTOR)
        return DrawVector(frame, colour, float(xoffset), float(yoffset), x, y, xscale, yscale, angle, alpha);
    // Skeleton frames are drawn by their own layer.
    if (type != SPRITE_BITMAP) return;
    if (CNineSliceData* n = EnabledNineSlice())
    {
        // Nine-slice drawing wants the final size, not a scale: a sprite 32 wide at xscale 2 is
        // passed as 64.
        NineSlice_Draw(n, colour, frame, this, false, x, y, float(width) * xscale, float(height) * yscale, angle,
                       alpha);
        return;
    }
    const float a = angle * kDegToRad;
    bool ok;
    // Page entries win when the table exists. The sprite's own textures are used only without one.
    if (page_entries != nullptr)
        ok = DrawTexturePageExt(EntryOf(this, frame), colour, float(xoffset), float(yoffset), x, y, xscale,
                                yscale, a, alpha);
    else
        ok = DrawTextureExt(TextureOf(this, frame), colour, float(xoffset), float(yoffset), x, y, xscale,
                            yscale, a, alpha);
    if (!ok) DrawError(this, 0);
}

// Draws a whole frame at its own size, with no rotation, tint or alpha of the caller's choosing.
// Skeleton sprites are never culled and fall out at the bitmap test below, so they draw nothing
// here.
void CSprite::DrawSimple(int32_t subimage, float x, float y)
{
    const ProfileStage stage(16); // "SpriteDrawSimple"
    if (num_subimages <= 0 || (sequence != nullptr && subimage < 0)) return;
    if (Culled(x, y, float(cull_radius))) return;
    if (type == SPRITE_VECTOR)
        return DrawVector(WrapFrame(subimage), 0xFFFFFFFFu, float(xoffset), float(yoffset), x, y, 1.0f, 1.0f, 0.0f,
                          1.0f);
    if (type != SPRITE_BITMAP) return;
    const int32_t frame = WrapFrame(subimage);
    if (CNineSliceData* n = EnabledNineSlice())
    {
        NineSlice_Draw(n, 0xFFFFFF, frame, this, false, x, y, float(width), float(height), 0.0f, 1.0f);
        return;
    }
    // The plain drawers take no origin, so it is subtracted here: x = 100 with an xoffset of 16
    // puts the frame's left edge at 84.
    const float dx = x - float(xoffset), dy = y - float(yoffset);
    if (page_entries != nullptr)
    {
        if (!DrawTexturePage(EntryOf(this, frame), dx, dy)) DrawError(this, 7);
    }
    else if (!DrawTexture(TextureOf(this, frame), dx, dy))
        DrawError(this, 6);
}

// Does the work of DrawExt with position, scale, angle, blend and alpha read from the instance. A
// null instance draws nothing, whatever the sprite's type.
void CSprite::DrawInstance(CInstance* inst)
{
    const ProfileStage stage(15); // "SpriteDraw"
    // This comes before the frame count test, so a skeleton sprite is drawn even when
    // num_subimages is 0.
    if (inst != nullptr && type == SPRITE_SKELETON)
    {
        if (skeleton == nullptr) return;
        // The instance being drawn is made current while the skeleton draws, and the outer one is
        // put back afterwards. Without the restore, code running after this draw would see the
        // wrong instance.
        CInstance* outer = g_CurrentInstance;
        g_CurrentInstance = inst;
        CSkeletonSprite_Draw(skeleton, inst->i_imageblend, inst->GetImageIndex(), inst->i_x, inst->i_y,
                             inst->i_imagescalex, inst->i_imagescaley, inst->i_imageangle, inst->i_imagealpha);
        g_CurrentInstance = outer;
        return;
    }
    if (num_subimages <= 0 || inst == nullptr) return;
    const float r =
        float(cull_radius) * std::max(std::fabs(inst->i_imagescalex), std::fabs(inst->i_imagescaley));
    if (Culled(inst->i_x, inst->i_y, r)) return;
    if (type == SPRITE_VECTOR)
        return DrawVector(WrapFrame(Number_ToInt32(inst->GetImageIndex())), inst->i_imageblend, float(xoffset),
                          float(yoffset), inst->i_x, inst->i_y, inst->i_imagescalex, inst->i_imagescaley,
                          inst->i_imageangle, inst->i_imagealpha);
    if (type != SPRITE_BITMAP) return;
    const int32_t frame = WrapFrame(Number_ToInt32(inst->GetImageIndex()));
    if (CNineSliceData* n = EnabledNineSlice())
    {
        NineSlice_Draw(n, inst->i_imageblend, frame, this, false, inst->i_x, inst->i_y,
                       float(width) * inst->i_imagescalex, float(height) * inst->i_imagescaley, inst->i_imageangle,
                       inst->i_imagealpha);
        return;
    }
    const float a = inst->i_imageangle * kDegToRad;
    if (page_entries != nullptr)
    {
        if (!DrawTexturePageExt(EntryOf(this, frame), inst->i_imageblend, float(xoffset), float(yoffset),
                                inst->i_x, inst->i_y, inst->i_imagescalex, inst->i_imagescaley, a,
                                inst->i_imagealpha))
            DrawError(this, 3);
    }
    else if (!DrawTextureExt(TextureOf(this, frame), inst->i_imageblend, float(xoffset), float(yoffset),
                             inst->i_x, inst->i_y, inst->i_imagescalex, inst->i_imagescaley, a,
                             inst->i_imagealpha))
        DrawError(this, 4);
}

// Uses just the instance's position and image index; its scale, angle, blend and alpha are
// ignored. Skeleton sprites are the exception, because they are handed to DrawInstance, which
// applies them all.
void CSprite::DrawInstanceSimple(CInstance* inst)
{
    const ProfileStage stage(16); // "SpriteDrawSimple"
    if (inst != nullptr && type == SPRITE_SKELETON) return DrawInstance(inst);
    if (num_subimages <= 0 || inst == nullptr) return;
    // The radius is used unscaled because the frame is drawn at scale 1 whatever the instance's
    // own scale is.
    if (Culled(inst->i_x, inst->i_y, float(cull_radius))) return;
    if (type == SPRITE_VECTOR)
        return DrawVector(WrapFrame(Number_ToInt32(inst->GetImageIndex())), 0xFFFFFFFFu, float(xoffset),
                          float(yoffset), inst->i_x, inst->i_y, 1.0f, 1.0f, 0.0f, 1.0f);
    if (type != SPRITE_BITMAP) return;
    const int32_t frame = WrapFrame(Number_ToInt32(inst->GetImageIndex()));
    if (CNineSliceData* n = EnabledNineSlice())
    {
        NineSlice_Draw(n, 0xFFFFFF, frame, this, false, inst->i_x, inst->i_y, float(width), float(height), 0.0f,
                       1.0f);
        return;
    }
    const float dx = inst->i_x - float(xoffset), dy = inst->i_y - float(yoffset);
    if (page_entries != nullptr)
    {
        if (!DrawTexturePage(EntryOf(this, frame), dx, dy)) DrawError(this, 9);
    }
    else if (!DrawTexture(TextureOf(this, frame), dx, dy))
        DrawError(this, 8);
}

// Stretches a frame over four free corner points. Nothing is culled, as cull_radius says nothing
// about where the corners lie. Vector and skeleton sprites are dropped without a message here; the
// built-in reports them beforehand.
void CSprite::DrawPos(int32_t subimage, uint32_t colour, float x1, float y1, float x2, float y2, float x3,
                      float y3, float x4, float y4, float alpha)
{
    if (num_subimages <= 0 || (sequence != nullptr && subimage < 0) || type != SPRITE_BITMAP) return;
    // The nine-slice refusal is tested first, so the script error is raised even for a sprite
    // without page entries. There is no plain-texture path: lacking page entries, the call ends
    // without drawing.
    if (RefuseNineSlice(this) || page_entries == nullptr) return;
    if (!DrawTexturePageCorners(EntryOf(this, WrapFrame(subimage)), colour, x1, y1, x2, y2, x3, y3, x4, y4,
                                alpha))
        DrawError(this, 5);
}

// Fills the rectangle w by h with a frame. The origin is passed as zero, so (x, y) is the
// rectangle's corner and the sprite's own offsets play no part.
void CSprite::DrawStretched(int32_t subimage, uint32_t colour, float x, float y, float w, float h,
                            float alpha)
{
    if (num_subimages <= 0 || (sequence != nullptr && subimage < 0)) return;
    // The negated comparisons also turn away NaN sizes, which a test such as w <= 0 would let
    // through. The width and height tests protect the divisions below from a zero divisor.
    if (!(w > 0.0f) || !(h > 0.0f) || width < 1 || height < 1) return;
    const int32_t frame = WrapFrame(subimage);
    if (type == SPRITE_VECTOR)
        return DrawVector(frame, colour, 0.0f, 0.0f, x, y, w / float(width), h / float(height), 0.0f, alpha);
    if (type != SPRITE_BITMAP) return;
    if (CNineSliceData* n = EnabledNineSlice())
    {
        NineSlice_Draw(n, colour, frame, this, true, x, y, w, h, 0.0f, alpha);
        return;
    }
    // The wanted size becomes a scale relative to the sprite: 48 over a width of 32 gives 1.5.
    const float sx = w / float(width), sy = h / float(height);
    if (page_entries != nullptr)
    {
        if (!DrawTexturePageExt(EntryOf(this, frame), colour, 0.0f, 0.0f, x, y, sx, sy, 0.0f, alpha))
            DrawError(this, 10);
    }
    else if (!DrawTextureExt(TextureOf(this, frame), colour, 0.0f, 0.0f, x, y, sx, sy, 0.0f, alpha))
        DrawError(this, 11);
}

// Draws the rectangle left, top, w, h of a frame at (x, y), scaled but never rotated. The sprite's
// origin is not applied, and no culling is done.
void CSprite::DrawPart(int32_t subimage, uint32_t colour, float left, float top, float w, float h, float x,
                       float y, float xscale, float yscale, float alpha)
{
    if (num_subimages <= 0 || (sequence != nullptr && subimage < 0) || type != SPRITE_BITMAP) return;
    if (RefuseNineSlice(this)) return;
    const int32_t frame = WrapFrame(subimage);
    if (page_entries != nullptr)
    {
        if (!DrawTexturePagePart(EntryOf(this, frame), colour, left, top, w, h, x, y, xscale, yscale, 0.0f,
                                 alpha))
            DrawError(this, 12);
    }
    else if (!DrawTexturePart(TextureOf(this, frame), colour, left, top, w, h, x, y, xscale, yscale, 0.0f,
                              alpha))
        DrawError(this, 13);
}

// Draws part of a frame with scale, rotation and four separate colours. Culling is worked out from
// the part itself, because cull_radius describes the whole sprite about its origin.
void CSprite::DrawGeneral(int32_t subimage, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left,
                          float top, float w, float h, float x, float y, float xscale, float yscale,
                          float angle, float alpha)
{
    if (num_subimages <= 0 || (sequence != nullptr && subimage < 0) || type != SPRITE_BITMAP) return;
    if (RefuseNineSlice(this)) return;
    // The rotated part's centre follows each axis' signed scale; its radius uses their magnitude,
    // so mirrored parts near the view's edge are not culled by a negative radius.
    const float rad = angle * kDegToRad;
    // Example: with angle 90, w = 10, h = 20 and scale 1, s is 1 and c is 0, hw is 5 and hh is 10,
    // so the centre lies at (x + 10, y - 5). The part turns about (x, y), not about its own
    // centre.
    const float s = std::sin(rad), c = std::cos(rad);
    const float k = std::max(std::fabs(xscale), std::fabs(yscale));
    // Half the part's diagonal, enlarged by the bigger scale, so it covers the part at any
    // rotation. For w = 10 and h = 20 at scale 1 it is about 11.2.
    const float radius = std::sqrt(w * w + h * h) * k * 0.5f;
    const float hw = w * xscale * 0.5f, hh = h * yscale * 0.5f;
    const float cx = x + c * hw + s * hh, cy = y - s * hw + c * hh;
    if (Culled(cx, cy, radius)) return;
    const int32_t frame = WrapFrame(subimage);
    if (page_entries != nullptr)
    {
        if (!DrawTexturePageGeneral(EntryOf(this, frame), c1, c2, c3, c4, left, top, w, h, x, y, xscale,
                                    yscale, rad, alpha))
            DrawError(this, 14);
    }
    else if (!DrawTextureGeneral(TextureOf(this, frame), c1, c2, c3, c4, left, top, w, h, x, y, xscale,
                                 yscale, rad, alpha))
        DrawError(this, 15);
}

// Repeats a frame along the chosen axes. The area bounds go to the vector and plain-texture
// drawers, while the page drawer is not given them. The tiles reach well beyond one sprite's
// radius, so nothing is culled.
void CSprite::DrawTiled(int32_t subimage, bool htiled, bool vtiled, uint32_t colour, float x, float y,
                        float xscale, float yscale, float areaLeft, float areaTop, float areaWidth,
                        float areaHeight, float alpha)
{
    if (num_subimages <= 0 || (sequence != nullptr && subimage < 0)) return;
    if (type == SPRITE_VECTOR)
        return DrawVectorTiled(WrapFrame(subimage), htiled, vtiled, colour, x, y, xscale, yscale, areaLeft, areaTop,
                               areaWidth, areaHeight, alpha);
    if (type != SPRITE_BITMAP) return;
    if (RefuseNineSlice(this)) return;
    const int32_t frame = WrapFrame(subimage);
    if (page_entries != nullptr)
    {
        if (!DrawTexturePageTiled(EntryOf(this, frame), htiled, vtiled, colour, float(xoffset),
                                  float(yoffset), x, y, xscale, yscale, alpha))
            DrawError(this, 16);
    }
    else if (!DrawTextureTiled(TextureOf(this, frame), htiled, vtiled, colour, float(xoffset), float(yoffset),
                               x, y, xscale, yscale, areaLeft, areaTop, areaWidth, areaHeight, alpha))
        DrawError(this, 17);
}

// ---- Built-ins ----

namespace
{
// Looks up the sprite named by argument 0. A missing sprite is reported here, so callers just
// return on null without a second message.
CSprite* SpriteArg(RValue* args)
{
    const int32_t index = ArgToInt32(args, 0);
    CSprite* s = Sprite_Data(index);
    if (s == nullptr) ReportScriptError("Trying to draw non-existing sprite.");
    return s;
}

// The calling instance, or null: a struct's method runs with the struct as self, and a struct has
// none of an instance's fields.
CInstance* CallingInstance(CInstance* self)
{
    return self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE ? self : nullptr;
}

// A negative subimage is the calling instance's image index, floored.
int32_t SubimageArg(RValue* args, int32_t at, CInstance* self)
{
    int32_t sub = ArgToInt32(args, at);
    self = CallingInstance(self);
    // With an image index of 2.7, a subimage of -1 becomes 2. When a struct is calling there is no
    // instance to ask, so the negative value is returned as it is and the draw method decides what
    // to do with it.
    if (sub < 0 && self != nullptr) sub = Number_ToInt32(std::floor(self->GetImageIndex()));
    return sub;
}

// Returns true once it has reported an unsupported type, so the built-in must stop. The name is
// the script function's, for the message. Nine-slice sprites pass this test and are turned away
// later by the draw method itself.
bool Refuse(const CSprite* s, const char* name)
{
    if (s->type == SPRITE_SKELETON)
    {
        ReportScriptError("%s: not supported for skeleton based sprites", name);
        return true;
    }
    if (s->type == SPRITE_VECTOR)
    {
        ReportScriptError("%s: not supported for vector sprites", name);
        return true;
    }
    return false;
}

// Stands in for the alpha argument in the built-ins that have none: stretched, part and tiled
// drawing.
float DrawAlpha()
{
    return float(GetDrawAlpha());
}

void F_DrawSelf(RValue&, CInstance* self, CInstance*, int32_t, RValue*)
{
    // A struct caller becomes null here, and the built-in then ends quietly, before any instance
    // field is read.
    self = CallingInstance(self);
    if (self == nullptr) return;
    CSprite* s = Sprite_Data(self->i_spriteindex);
    if (s == nullptr)
    {
        ReportScriptError("Trying to draw non-existing sprite.");
        return;
    }
    // DrawExt does not set the current instance, unlike DrawInstance, so it is set around the
    // call. The previous one is restored because this draw may run inside another instance's code.
    CInstance* previous = g_CurrentInstance;
    g_CurrentInstance = self;
    // The image index is floored here, so a skeleton sprite also gets a whole number, where
    // DrawInstance would hand it the raw index.
    s->DrawExt(std::floor(self->GetImageIndex()), self->i_x, self->i_y, self->i_imagescalex,
               self->i_imagescaley, self->i_imageangle, self->i_imageblend, self->i_imagealpha);
    g_CurrentInstance = previous;
}

void F_DrawSprite(RValue&, CInstance* self, CInstance*, int32_t, RValue* args)
{
    CSprite* s = SpriteArg(args);
    if (s == nullptr) return;
    s->DrawSimple(SubimageArg(args, 1, self), ArgToFloat(args, 2), ArgToFloat(args, 3));
}

void F_DrawSpriteExt(RValue&, CInstance* self, CInstance*, int32_t, RValue* args)
{
    CSprite* s = SpriteArg(args);
    if (s == nullptr) return;
    // SubimageArg has already given an integer, so the floor inside DrawExt does not alter it.
    // Arguments 2 to 8 follow the order of DrawExt's own parameters.
    s->DrawExt(float(SubimageArg(args, 1, self)), ArgToFloat(args, 2), ArgToFloat(args, 3),
               ArgToFloat(args, 4), ArgToFloat(args, 5), ArgToFloat(args, 6), uint32_t(ArgToInt32(args, 7)),
               ArgToFloat(args, 8));
}

void F_DrawSpritePos(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    CSprite* s = SpriteArg(args);
    if (s == nullptr || Refuse(s, "draw_sprite_pos")) return;
    // The subimage is read directly, not through SubimageArg, so a negative value does not pick up
    // the calling instance's image index.
    s->DrawPos(ArgToInt32(args, 1), 0xFFFFFFFFu, ArgToFloat(args, 2), ArgToFloat(args, 3),
               ArgToFloat(args, 4), ArgToFloat(args, 5), ArgToFloat(args, 6), ArgToFloat(args, 7),
               ArgToFloat(args, 8), ArgToFloat(args, 9), ArgToFloat(args, 10));
}

void F_DrawSpriteStretched(RValue&, CInstance* self, CInstance*, int32_t, RValue* args)
{
    CSprite* s = SpriteArg(args);
    if (s == nullptr) return;
    // No colour or alpha comes from the script: the sprite is drawn with white and the current
    // draw alpha.
    s->DrawStretched(SubimageArg(args, 1, self), 0xFFFFFF, ArgToFloat(args, 2), ArgToFloat(args, 3),
                     ArgToFloat(args, 4), ArgToFloat(args, 5), DrawAlpha());
}

void F_DrawSpriteStretchedExt(RValue&, CInstance* self, CInstance*, int32_t, RValue* args)
{
    CSprite* s = SpriteArg(args);
    if (s == nullptr) return;
    // The script gives colour and alpha last, as arguments 6 and 7, while DrawStretched takes the
    // colour before the rectangle.
    s->DrawStretched(SubimageArg(args, 1, self), uint32_t(ArgToInt32(args, 6)), ArgToFloat(args, 2),
                     ArgToFloat(args, 3), ArgToFloat(args, 4), ArgToFloat(args, 5), ArgToFloat(args, 7));
}

void F_DrawSpritePart(RValue&, CInstance* self, CInstance*, int32_t, RValue* args)
{
    CSprite* s = SpriteArg(args);
    if (s == nullptr || Refuse(s, "draw_sprite_part")) return;
    // Arguments 2 to 5 select the part within the frame, and 6 and 7 place it. The scale is fixed
    // at 1.
    s->DrawPart(SubimageArg(args, 1, self), 0xFFFFFF, ArgToFloat(args, 2), ArgToFloat(args, 3),
                ArgToFloat(args, 4), ArgToFloat(args, 5), ArgToFloat(args, 6), ArgToFloat(args, 7), 1.0f,
                1.0f, DrawAlpha());
}

void F_DrawSpritePartExt(RValue&, CInstance* self, CInstance*, int32_t, RValue* args)
{
    CSprite* s = SpriteArg(args);
    if (s == nullptr || Refuse(s, "draw_sprite_part_ext")) return;
    // Scales are arguments 8 and 9, with colour and alpha following as 10 and 11, so the colour
    // has to be moved ahead of the rectangle.
    s->DrawPart(SubimageArg(args, 1, self), uint32_t(ArgToInt32(args, 10)), ArgToFloat(args, 2),
                ArgToFloat(args, 3), ArgToFloat(args, 4), ArgToFloat(args, 5), ArgToFloat(args, 6),
                ArgToFloat(args, 7), ArgToFloat(args, 8), ArgToFloat(args, 9), ArgToFloat(args, 11));
}

void F_DrawSpriteGeneral(RValue&, CInstance* self, CInstance*, int32_t, RValue* args)
{
    CSprite* s = SpriteArg(args);
    if (s == nullptr || Refuse(s, "draw_sprite_general")) return;
    // Arguments 11 to 14 are the four colours in the order c1 to c4. The angle is argument 10, in
    // degrees, and DrawGeneral converts it itself.
    s->DrawGeneral(SubimageArg(args, 1, self), uint32_t(ArgToInt32(args, 11)), uint32_t(ArgToInt32(args, 12)),
                   uint32_t(ArgToInt32(args, 13)), uint32_t(ArgToInt32(args, 14)), ArgToFloat(args, 2),
                   ArgToFloat(args, 3), ArgToFloat(args, 4), ArgToFloat(args, 5), ArgToFloat(args, 6),
                   ArgToFloat(args, 7), ArgToFloat(args, 8), ArgToFloat(args, 9), ArgToFloat(args, 10),
                   ArgToFloat(args, 15));
}

void F_DrawSpriteTiled(RValue&, CInstance* self, CInstance*, int32_t, RValue* args)
{
    CSprite* s = SpriteArg(args);
    // The room supplies the size of the tiled area, so without a current room nothing is drawn and
    // no error is raised.
    if (s == nullptr || g_CurrentRoom == nullptr) return;
    s->DrawTiled(SubimageArg(args, 1, self), true, true, 0xFFFFFF, ArgToFloat(args, 2), ArgToFloat(args, 3),
                 1.0f, 1.0f, 0.0f, 0.0f, float(g_CurrentRoom->m_width), float(g_CurrentRoom->m_height),
                 DrawAlpha());
}

void F_DrawSpriteTiledExt(RValue&, CInstance* self, CInstance*, int32_t, RValue* args)
{
    CSprite* s = SpriteArg(args);
    if (s == nullptr || g_CurrentRoom == nullptr) return;
    // The area still starts at (0, 0) and spans the room; arguments 4 and 5 scale the tiles, not
    // the area.
    s->DrawTiled(SubimageArg(args, 1, self), true, true, uint32_t(ArgToInt32(args, 6)), ArgToFloat(args, 2),
                 ArgToFloat(args, 3), ArgToFloat(args, 4), ArgToFloat(args, 5), 0.0f, 0.0f,
                 float(g_CurrentRoom->m_width), float(g_CurrentRoom->m_height), ArgToFloat(args, 7));
}
} // namespace

// The first number is the argument count. The handlers ignore the count they are called with and
// read by position, so it must be one more than the highest index read: draw_sprite_ext reads up
// to argument 8 and is registered with 9.
void Sprite_RegisterDrawBuiltins()
{
    BuiltinRegistry_Add("draw_self", F_DrawSelf, 0, 0);
    BuiltinRegistry_Add("draw_sprite", F_DrawSprite, 4, 0);
    BuiltinRegistry_Add("draw_sprite_ext", F_DrawSpriteExt, 9, 0);
    BuiltinRegistry_Add("draw_sprite_pos", F_DrawSpritePos, 11, 0);
    BuiltinRegistry_Add("draw_sprite_stretched", F_DrawSpriteStretched, 6, 0);
    BuiltinRegistry_Add("draw_sprite_stretched_ext", F_DrawSpriteStretchedExt, 8, 0);
    BuiltinRegistry_Add("draw_sprite_part", F_DrawSpritePart, 8, 0);
    BuiltinRegistry_Add("draw_sprite_part_ext", F_DrawSpritePartExt, 12, 0);
    BuiltinRegistry_Add("draw_sprite_general", F_DrawSpriteGeneral, 16, 0);
    BuiltinRegistry_Add("draw_sprite_tiled", F_DrawSpriteTiled, 4, 0);
    BuiltinRegistry_Add("draw_sprite_tiled_ext", F_DrawSpriteTiledExt, 8, 0);
}
