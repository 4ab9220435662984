// Drawing posed skeletons through the vertex batch: per-slot blend modes, clipping and the
// tint-black uniform of game shaders.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Value.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_Data_Structures.h"

// While this is false, CSkeletonSprite_Render leaves the blend states alone. When true, it sets
// them slot by slot and puts the caller's values back at the end.
bool g_SkeletonBlendModes = false;

namespace
{
// The shader of the last render, its tint-black uniform and the value last sent.
CShader* g_TintShader = nullptr;
// -1 means there is no uniform to feed, and SendTintBlack then returns at once.
int32_t g_TintLocation = -1;
// Mirrors what the shader holds, so an unchanged tint costs neither a flush nor an upload.
float g_TintSent[4] = {0, 0, 0, 0};
// Forces the next send whatever g_TintSent holds. That cache describes the previous shader after a
// switch, so equal numbers would prove nothing about the new one.
bool g_TintPending = true;
std::vector<float> g_Scratch; // world positions of one attachment; only grows

constexpr int kSrcBlend = 6, kDestBlend = 7, kSrcBlendAlpha = 34, kDestBlendAlpha = 35;

// The premultiplied flag changes only the source factor of the normal and additive modes: normal
// gives 2 and 6 with it, 5 and 6 without. An unknown mode falls back to the pair of straight-alpha
// normal.
void BlendPair(int32_t mode, bool premultiplied, int32_t* src, int32_t* dst)
{
    switch (mode)
    {
    case sk::BLEND_NORMAL: *src = premultiplied ? 2 : 5, *dst = 6; return;
    case sk::BLEND_ADDITIVE: *src = premultiplied ? 2 : 5, *dst = 2; return;
    case sk::BLEND_MULTIPLY: *src = 9, *dst = 6; return;
    case sk::BLEND_SCREEN: *src = 2, *dst = 4; return;
    default: *src = 5, *dst = 6; return;
    }
}

// Red goes in the lowest byte and alpha in the highest. Negative input becomes 0 and fractions are
// cut off, so 0.5 gives 127 and 1.0 gives 255. Inputs are expected to be at most 1, as the mask
// keeps the low eight bits and does not clamp.
uint32_t Pack(float r, float g, float b, float a)
{
    auto byte = [](float v) { return uint32_t(int32_t(std::fmax(0.0f, v * 255.0f))) & 0xFF; };
    return byte(r) | byte(g) << 8 | byte(b) << 16 | byte(a) << 24;
}

// Sends the slot's dark colour scaled by the draw colour, with the draw alpha as fourth component.
// A slot without a dark colour sends zeros for the first three, so the tint of an earlier slot
// does not linger.
void SendTintBlack(const sk::Slot& slot, float r, float g, float b, float alpha)
{
    if (g_TintShader == nullptr || g_TintLocation == -1) return;
    const sk::Color dark = slot.hasDark ? slot.dark : sk::Color{0, 0, 0, 0};
    const float value[4] = {dark.r * r, dark.g * g, dark.b * b, alpha};
    // Exact float comparison is enough here: slots with the same dark colour in one render go
    // through the same products and give identical values.
    if (!g_TintPending && value[0] == g_TintSent[0] && value[1] == g_TintSent[1] && value[2] == g_TintSent[2] &&
        value[3] == g_TintSent[3])
        return;
    // Vertices already batched belong to earlier slots and must be drawn with the old tint, so
    // they go out before the uniform changes.
    Graphics_Flush();
    for (int i = 0; i < 4; ++i) g_TintSent[i] = value[i];
    Shader_SetUniformFArray(g_TintLocation, 4, value);
    g_TintPending = false;
}
} // namespace

// Walks the slots in draw order and turns each region or mesh into a plain triangle list: world
// positions, then optional clipping, then one vertex per index. The skeleton must already be
// posed, since nothing here updates the bones.
void CSkeletonSprite_Render(CSkeletonSprite* sprite, sk::Skeleton* skeleton, uint32_t colour, float alpha)
{
    if (sprite == nullptr || skeleton == nullptr) return;
    int32_t saved[4] = {0, 0, 0, 0};
    if (g_SkeletonBlendModes)
        saved[0] = GetRenderState(kSrcBlend), saved[1] = GetRenderState(kDestBlend),
        saved[2] = GetRenderState(kSrcBlendAlpha), saved[3] = GetRenderState(kDestBlendAlpha);
    // The draw colour has red in its low byte: 0x0000FF gives dr = 1 and dg = db = 0.
    const float dr = float(colour & 0xFF) / 255.0f, dg = float((colour >> 8) & 0xFF) / 255.0f,
                db = float((colour >> 16) & 0xFF) / 255.0f;
    CShader* shader = Shader_GetCurrentAsset();
    // The uniform is looked up again only when the shader differs from that of the last render,
    // which saves a search by name on each draw.
    if (shader != g_TintShader)
    {
        g_TintShader = shader;
        g_TintPending = true;
        g_TintLocation = shader != nullptr ? Shader_FindUniform(shader, "lc_SpineTintBlackColour") : -1;
    }
    // Two triangles over the four region corners, sharing corners 0 and 2.
    static const uint16_t kQuad[6] = {0, 1, 2, 2, 3, 0};
    for (int32_t index : skeleton->drawOrder)
    {
        const sk::Slot& slot = skeleton->slots[size_t(index)];
        const sk::Attachment* a = slot.attachment;
        if (a == nullptr) continue;
        if (g_SkeletonBlendModes)
        {
            int32_t src, dst;
            BlendPair(slot.data->blendMode, sprite->m_premultiplied, &src, &dst);
            // Colour and alpha get the same factors, which is why four states are saved above for
            // one pair.
            SetRenderState(kSrcBlend, src), SetRenderState(kSrcBlendAlpha, src);
            SetRenderState(kDestBlend, dst), SetRenderState(kDestBlendAlpha, dst);
        }
        // Only regions and meshes have their colour read. Other kinds take a default one, which
        // reaches no vertex because their count stays 0.
        const bool drawable = a->type == sk::ATTACHMENT_REGION || a->type == sk::ATTACHMENT_MESH;
        const sk::Color ac = drawable ? a->color : sk::Color{};
        const sk::Color& sc = skeleton->color;
        const float tr = sc.r * slot.color.r, tg = sc.g * slot.color.g, tb = sc.b * slot.color.b,
                    ta = sc.a * slot.color.a;
        // This must come before the slot's vertices are allocated: the flush inside then covers
        // earlier slots only.
        SendTintBlack(slot, dr, dg, db, alpha);
        // A clipping attachment draws nothing itself; it opens a clip for the slots after it. The
        // clipper is made on first need and kept on the sprite for later renders.
        if (a->type == sk::ATTACHMENT_CLIPPING)
        {
            if (sprite->m_clipper == nullptr) sprite->m_clipper = sk::SkeletonClipping_Create();
            sprite->m_clipper->ClipStart(*skeleton, slot, a);
            continue;
        }
        // Attachment, skeleton, slot and draw colour are multiplied together. With all other
        // factors at 1, a draw alpha of 0.5 packs as 127.
        const uint32_t packed = Pack(ac.r * tr * dr, ac.g * tg * dg, ac.b * tb * db, ac.a * ta * alpha);
        const float* positions = nullptr;
        const float* uvs = nullptr;
        const uint16_t* indices = nullptr;
        // Stays 0 for attachment kinds that have no triangles to show, and both the clipping and
        // the drawing below are then skipped.
        int32_t count = 0;
        const sk::Bone& bone = skeleton->bones[size_t(slot.bone)];
        if (a->type == sk::ATTACHMENT_REGION)
        {
            // Eight floats hold the x and y of four corners. The max keeps the buffer from
            // shrinking after a large mesh.
            g_Scratch.resize(std::max<size_t>(g_Scratch.size(), 8));
            sk::RegionAttachment_ComputeWorldVertices(a, bone, g_Scratch.data());
            positions = g_Scratch.data(), uvs = a->uvs4, indices = kQuad, count = 6;
        }
        else if (a->type == sk::ATTACHMENT_MESH)
        {
            g_Scratch.resize(std::max(g_Scratch.size(), a->vertices.size()));
            sk::VertexAttachment_ComputeWorldVertices(a, bone, g_Scratch.data());
            // The pointer is taken after the resize, which may have moved the buffer.
            positions = g_Scratch.data(), uvs = a->uvs.data(), indices = a->triangles.data();
            count = int32_t(a->triangles.size());
        }
        // Clipping yields its own vertices, UVs and indices, so all three pointers and the count
        // must be switched together. A slot that is clipped away entirely leaves count at 0 and is
        // not drawn.
        if (count > 0 && sprite->m_clipper != nullptr && sprite->m_clipper->IsClipping())
        {
            sprite->m_clipper->ClipTriangles(positions, indices, count / 3, uvs);
            positions = sprite->m_clipper->clippedVertices.data(), uvs = sprite->m_clipper->clippedUVs.data();
            indices = sprite->m_clipper->clippedTriangles.data();
            count = int32_t(sprite->m_clipper->clippedTriangles.size());
        }
        const sk::AtlasRegion* region = a->Region();
        const TextureEntry* texture =
            region != nullptr ? GetTextureEntry(int32_t(a->atlas->pages[size_t(region->page)].rendererObject)) : nullptr;
        if (count > 0 && texture != nullptr && texture->texture != nullptr)
        {
            // The batch takes no index buffer, so each index is expanded into a full vertex: a
            // region's 4 corners become 6 vertices. A null result drops this attachment.
            auto* v = static_cast<VertexPCT*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, texture->texture, 24, count));
            for (int32_t i = 0; v != nullptr && i < count; ++i)
            {
                const uint16_t k = indices[i];
                v[i] = {uvs[2 * k], uvs[2 * k + 1], packed, positions[2 * k], positions[2 * k + 1], g_DrawDepth};
            }
        }
        // Comes after the slot's own triangles, so a slot that ends the clip is itself still
        // clipped.
        if (sprite->m_clipper != nullptr) sprite->m_clipper->ClipEnd(slot);
    }
    // Closes a clip that ran past the last slot; the clipper lives on the sprite and would
    // otherwise carry it into the next render.
    if (sprite->m_clipper != nullptr) sprite->m_clipper->ClipEnd();
    if (g_SkeletonBlendModes)
        SetRenderState(kSrcBlend, saved[0]), SetRenderState(kDestBlend, saved[1]),
        SetRenderState(kSrcBlendAlpha, saved[2]), SetRenderState(kDestBlendAlpha, saved[3]);
}

// The sprite drawer's path: the current instance's own state, else a temporary one.
void CSkeletonSprite_Draw(CSkeletonSprite* sprite, uint32_t colour, float frame, float x, float y, float xscale,
                          float yscale, float angle, float alpha)
{
    // A shared setting rather than one per skeleton, so each entry point that poses a skeleton
    // sets it first.
    sk::Bone_SetYDown(true);
    CInstance* inst = g_CurrentInstance;
    CSkeletonInstance* state = inst != nullptr ? inst->GetSkeletonInstance() : nullptr;
    if (state == nullptr)
    {
        // With null names the temporary state takes the first animation and the default skin.
        CSkeletonSprite_DrawAnimation(sprite, nullptr, nullptr, colour, nullptr, frame, x, y, xscale, yscale, angle,
                                      alpha);
        return;
    }
    state->Update(inst, nullptr, frame, x, y, xscale, yscale, angle);
    if (state->m_skeleton == nullptr) return;
    CSkeletonSprite_Render(sprite, state->m_skeleton, colour, alpha);
    // Drawn after the skeleton so that the outlines lie on top.
    if (state->m_drawCollision && state->m_bounds != nullptr) CSkeletonSprite_DrawBounds(state->m_bounds);
}

namespace
{
const char* Track0Name(const CSkeletonInstance* s) { return s->GetAnimationName(0); }

// The named animation, or the first one, on track 0 when the data has it.
void SetNamedOrFirst(CSkeletonInstance* s, const char* animation)
{
    if (s->m_data == nullptr) return;
    // An unknown name leaves the track as it was.
    if (animation != nullptr && s->m_data->FindAnimation(animation) == nullptr) return;
    s->SetAnimation(animation);
}

// A named skin, else the default one, set when the skeleton shows another.
void SetSkinIfOther(CSkeletonInstance* s, const char* skin)
{
    if (s->m_skeleton == nullptr) return;
    std::string wanted;
    // The second branch reads m_data unchecked, relying on it being set whenever m_skeleton is.
    if (skin != nullptr) wanted = skin;
    else if (s->m_data->defaultSkin != nullptr) wanted = s->m_data->defaultSkin->name;
    else return;
    // Leaving early matters: the reset below would undo attachments chosen on the slots, though
    // the skin stays the same.
    if (s->m_skeleton->skin != nullptr && s->m_skeleton->skin->name == wanted) return;
    // The slots go back to the setup pose so that they show the new skin's attachments. If the
    // skin isn't found they are left alone.
    if (s->m_skeleton->SetSkinByName(wanted)) s->m_skeleton->SetSlotsToSetupPose();
}

void BoundsLine(float x1, float y1, float x2, float y2)
{
    if (Shader_GetCurrentAsset() == nullptr)
    {
        DrawLine(x1, y1, x2, y2);
        return;
    }
    // A textured line, so a game shader's attributes are all fed.
    auto* v = static_cast<VertexPCT*>(Graphics_AllocVertices(PRIM_LINELIST, g_WhiteTextureGL, 24, 2));
    if (v == nullptr) return;
    v[0] = {0, 0, g_DrawColour, x1, y1, g_DrawDepth};
    v[1] = {0, 0, g_DrawColour, x2, y2, g_DrawDepth};
}

// The z part of the cross product. Its sign tells on which side of a the vector b lies: (1,0) with
// (0,1) gives 1, swapped it gives -1.
float Cross(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

// Strictly inside a convex outline: every edge sees the point on the same side. Either winding
// counts, so a mirrored skeleton is still hit; a point on an edge is outside.
bool InsideOutline(const float* v, size_t n, float px, float py)
{
    if (n < 3) return false;
    int32_t sign = 0;
    for (size_t k = 0; k < n; ++k)
    {
        const size_t m = (k + 1) % n;
        // Takes edge k to m against the point seen from k. For the square (0,0), (10,0), (10,10),
        // (0,10) the point (5,5) gives 50 at each edge; (15,5) gives 50 at the first and -50 at
        // the second, so it is outside.
        const float c = Cross(v[2 * m] - v[2 * k], v[2 * m + 1] - v[2 * k + 1], px - v[2 * k], py - v[2 * k + 1]);
        const int32_t s = c > 0 ? 1 : c < 0 ? -1 : 0;
        // A zero also comes from an edge of no length, so an outline with a vertex repeated in a
        // row contains no point.
        if (s == 0 || (sign != 0 && s != sign)) return false;
        sign = s;
    }
    return true;
}

// Tests in world space, so the skeleton must be posed and the point given in the same coordinates.
// The caller has to rule out a slot without an attachment.
bool AttachmentCovers(const sk::Skeleton& skeleton, const sk::Slot& slot, float px, float py)
{
    const sk::Attachment* a = slot.attachment;
    const sk::Bone& bone = skeleton.bones[size_t(slot.bone)];
    if (a->type == sk::ATTACHMENT_REGION)
    {
        float v[8];
        sk::RegionAttachment_ComputeWorldVertices(a, bone, v);
        return InsideOutline(v, 4, px, py);
    }
    std::vector<float> world(a->vertices.size());
    sk::VertexAttachment_ComputeWorldVertices(a, bone, world.data());
    if (a->type == sk::ATTACHMENT_BOUNDING_BOX) return InsideOutline(world.data(), world.size() / 2, px, py);
    if (a->type != sk::ATTACHMENT_MESH) return false;
    const size_t count = world.size() / 2;
    // A mesh outline may be concave, which InsideOutline can't judge, so each triangle is tested
    // alone and the first hit decides.
    for (size_t t = 0; t + 2 < a->triangles.size(); t += 3)
    {
        const uint16_t i0 = a->triangles[t], i1 = a->triangles[t + 1], i2 = a->triangles[t + 2];
        // Keeps the reads below within the computed vertices.
        if (i0 >= count || i1 >= count || i2 >= count) continue;
        const float tri[6] = {world[2 * i0], world[2 * i0 + 1], world[2 * i1], world[2 * i1 + 1],
                              world[2 * i2], world[2 * i2 + 1]};
        if (InsideOutline(tri, 3, px, py)) return true;
    }
    return false;
}
} // namespace

// Draws with the instance's own state when it has one, and animation and skin set here then stay
// on that instance. Otherwise a temporary state made from the sprite is used and dropped on
// return.
void CSkeletonSprite_DrawAnimation(CSkeletonSprite* sprite, const char* animation, const char* skin, uint32_t colour,
                                   CInstance* inst, float frame, float x, float y, float xscale, float yscale,
                                   float angle, float alpha)
{
    if (sprite == nullptr) return;
    sk::Bone_SetYDown(true);
    CSkeletonInstance* owned = inst != nullptr ? inst->GetSkeletonInstance() : nullptr;
    CSkeletonInstance temporary(owned == nullptr ? sprite : nullptr);
    CSkeletonInstance* s = owned != nullptr ? owned : &temporary;
    const sk::Animation* before = s->m_currentAnimation;
    if (animation != nullptr)
    {
        // Skips setting an animation that track 0 already plays.
        if (strcmp(animation, Track0Name(s)) != 0 && s->m_data != nullptr) s->SetAnimation(animation);
    }
    else if (s->m_data != nullptr && !s->m_data->animations.empty())
        s->SetAnimation(s->m_data->animations[0].name.c_str());
    SetSkinIfOther(s, skin);
    // Compares pointers from before and after, so a request that leaves the same animation in
    // place does not mark the state dirty.
    if (s->m_currentAnimation != before) s->m_dirty = true;
    s->Update(nullptr, nullptr, frame, x, y, xscale, yscale, angle);
    if (s->m_skeleton != nullptr) CSkeletonSprite_Render(sprite, s->m_skeleton, colour, alpha);
}

// Poses by time in seconds instead of by frame, on a fresh state, so no instance is altered.
void CSkeletonSprite_DrawTime(CSkeletonSprite* sprite, const char* animation, const char* skin, uint32_t colour,
                              float seconds, float x, float y, float xscale, float yscale, float angle, float alpha)
{
    if (sprite == nullptr) return;
    sk::Bone_SetYDown(true);
    CSkeletonInstance s(sprite);
    if (s.m_skeleton == nullptr) return;
    SetNamedOrFirst(&s, animation);
    SetSkinIfOther(&s, skin);
    s.UpdateAtTime(seconds, x, y, xscale, yscale, angle);
    CSkeletonSprite_Render(sprite, s.m_skeleton, colour, alpha);
}

// Works on a copy, so a different animation, skin or transform can be drawn without disturbing the
// state passed in.
void CSkeletonSprite_DrawInstance(CSkeletonSprite* sprite, const CSkeletonInstance* other, const char* animation,
                                  const char* skin, uint32_t colour, float frame, float x, float y, float xscale,
                                  float yscale, float angle, float alpha)
{
    if (sprite == nullptr || other == nullptr) return;
    sk::Bone_SetYDown(true);
    CSkeletonInstance s;
    s.CopyFrom(other);
    if (s.m_skeleton == nullptr) return;
    SetNamedOrFirst(&s, animation);
    SetSkinIfOther(&s, skin);
    s.Update(nullptr, nullptr, frame, x, y, xscale, yscale, angle);
    // Attachments are carried over last because setting a skin can reset the slots and would
    // discard them. A slot that is empty in the source is emptied here too.
    if (other->m_skeleton != nullptr)
        for (size_t i = 0; i < other->m_skeleton->slots.size(); ++i)
        {
            const sk::Slot& o = other->m_skeleton->slots[i];
            s.SetAttachment(o.data->name.c_str(), o.attachment != nullptr ? o.attachment->name.c_str() : nullptr, true);
        }
    CSkeletonSprite_Render(sprite, s.m_skeleton, colour, alpha);
}

// Poses a throwaway state just to obtain its bounds; the skeleton itself is not drawn and the
// colour argument is ignored.
void CSkeletonSprite_DrawCollision(CSkeletonSprite* sprite, const char* animation, uint32_t, CSprite* owner,
                                   float frame, float x, float y, float xscale, float yscale, float angle)
{
    if (sprite == nullptr) return;
    sk::Bone_SetYDown(true);
    CSkeletonInstance s(sprite);
    if (s.m_skeleton == nullptr) return;
    SetNamedOrFirst(&s, animation);
    s.Update(nullptr, owner, frame, x, y, xscale, yscale, angle);
    if (s.m_bounds != nullptr) CSkeletonSprite_DrawBounds(s.m_bounds);
}

// Outlines the overall box first, then each bounding polygon.
void CSkeletonSprite_DrawBounds(const sk::SkeletonBounds* bounds)
{
    if (bounds == nullptr) return;
    const float l = bounds->minX, t = bounds->minY, r = bounds->maxX, b = bounds->maxY;
    BoundsLine(l, t, l, b);
    BoundsLine(l, b, r, b);
    BoundsLine(r, b, r, t);
    BoundsLine(r, t, l, t);
    for (const sk::Polygon& p : bounds->polygons)
    {
        const size_t n = p.vertices.size() / 2;
        if (p.vertices.size() <= 1) continue;
        for (size_t k = 0; k < n; ++k)
        {
            // The modulo closes the shape: with 4 vertices the last line runs from 3 to 0.
            const size_t m = (k + 1) % n;
            BoundsLine(p.vertices[2 * k], p.vertices[2 * k + 1], p.vertices[2 * m], p.vertices[2 * m + 1]);
        }
    }
}

// Fills the list with the names of the slots under the point, topmost first. The list is cleared
// before any search, so it ends up empty when nothing is hit or no skeleton exists.
void CSkeletonSprite_FindSlotAtPoint(CSkeletonSprite* sprite, CInstance* inst, const char* animation,
                                     const char* skin, CDS_List* list, float frame, float x, float y, float xscale,
                                     float yscale, float angle, float px, float py)
{
    if (list == nullptr || sprite == nullptr) return;
    list->Clear();
    sk::Bone_SetYDown(true);
    CSkeletonInstance* owned = inst != nullptr ? inst->GetSkeletonInstance() : nullptr;
    CSkeletonInstance temporary(owned == nullptr ? sprite : nullptr);
    CSkeletonInstance* s = owned;
    if (owned != nullptr)
    {
        // For an instance's own state, null or unknown names keep what it is showing. The
        // temporary state below has nothing to keep and falls back to the first animation and
        // default skin.
        if (animation != nullptr && s->m_data != nullptr && s->m_data->FindAnimation(animation) != nullptr)
            s->SetAnimation(animation);
        if (skin != nullptr) SetSkinIfOther(s, skin);
    }
    else
    {
        s = &temporary;
        SetNamedOrFirst(s, animation);
        SetSkinIfOther(s, skin);
    }
    if (s->m_skeleton == nullptr) return;
    CInstance* outer = g_CurrentInstance;
    // Update runs with the searched instance as the current one; the outer instance is put back
    // straight after.
    if (inst != nullptr) g_CurrentInstance = inst;
    s->Update(inst, nullptr, frame, x, y, xscale, yscale, angle);
    g_CurrentInstance = outer;
    const sk::Skeleton& skeleton = *s->m_skeleton;
    // Runs the draw order backwards, since what is drawn last lies on top. The test comes before
    // the decrement, so the unsigned counter handles an empty order too.
    for (size_t k = skeleton.drawOrder.size(); k-- > 0;)
    {
        const sk::Slot& slot = skeleton.slots[size_t(skeleton.drawOrder[k])];
        if (slot.attachment == nullptr || !AttachmentCovers(skeleton, slot, px, py)) continue;
        RValue v;
        InitStringValue(&v, slot.data->name.c_str());
        list->Add(&v);
        FreeValue(&v);
    }
}

// Returns true once the search has run, even if no slot was hit. On false the list is left
// untouched.
bool CSprite::FindSkeletonSlot(CInstance* instance, int32_t list, float x, float y)
{
    // Any live list will do: id 0 is the first list a game makes.
    CDS_List* target = DS_GetList(list);
    if (instance == nullptr || type != SPRITE_SKELETON || skeleton == nullptr || target == nullptr) return false;
    float frame = instance->GetImageIndex();
    CSkeletonInstance* state = instance->GetSkeletonInstance();
    const float frames = state != nullptr ? state->GetTrackFrames(this, 0) : 0.0f;
    // Wraps the frame into the track's length, negatives included: with 10 frames, -1 becomes 9
    // and 12 becomes 2. A length of 0 skips this, as fmod by zero gives no number.
    if (frames > 0) frame = std::fmod(std::fmod(frame, frames) + frames, frames);
    CSkeletonSprite_FindSlotAtPoint(skeleton, instance, nullptr, nullptr, target, frame, instance->i_x, instance->i_y,
                                    instance->i_imagescalex, instance->i_imagescaley, instance->i_imageangle, x, y);
    return true;
}
