// Drawing posed skeletons through the vertex batch: per-slot blend modes, clipping and the
// tint-black uniform of game shaders.
#include <cmath>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Sprite/Sprite_Class.h"

bool g_SkeletonBlendModes = false;

namespace
{
// The shader of the last render, its tint-black uniform and the value last sent.
CShader* g_TintShader = nullptr;
int32_t g_TintLocation = -1;
float g_TintSent[4] = {0, 0, 0, 0};
bool g_TintPending = true;
std::vector<float> g_Scratch; // world positions of one attachment; only grows

constexpr int kSrcBlend = 6, kDestBlend = 7, kSrcBlendAlpha = 34, kDestBlendAlpha = 35;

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

uint32_t Pack(float r, float g, float b, float a)
{
    auto byte = [](float v) { return uint32_t(int32_t(std::fmax(0.0f, v * 255.0f))) & 0xFF; };
    return byte(r) | byte(g) << 8 | byte(b) << 16 | byte(a) << 24;
}

void SendTintBlack(const sk::Slot& slot, float r, float g, float b, float alpha)
{
    if (g_TintShader == nullptr || g_TintLocation == -1) return;
    const sk::Color dark = slot.hasDark ? slot.dark : sk::Color{0, 0, 0, 0};
    const float value[4] = {dark.r * r, dark.g * g, dark.b * b, alpha};
    if (!g_TintPending && value[0] == g_TintSent[0] && value[1] == g_TintSent[1] && value[2] == g_TintSent[2] &&
        value[3] == g_TintSent[3])
        return;
    Graphics_Flush();
    for (int i = 0; i < 4; ++i) g_TintSent[i] = value[i];
    Shader_SetUniformFArray(g_TintLocation, 4, value);
    g_TintPending = false;
}
} // namespace

void CSkeletonSprite_Render(CSkeletonSprite* sprite, sk::Skeleton* skeleton, uint32_t colour, float alpha)
{
    if (sprite == nullptr || skeleton == nullptr) return;
    int32_t saved[4] = {0, 0, 0, 0};
    if (g_SkeletonBlendModes)
        saved[0] = GetRenderState(kSrcBlend), saved[1] = GetRenderState(kDestBlend),
        saved[2] = GetRenderState(kSrcBlendAlpha), saved[3] = GetRenderState(kDestBlendAlpha);
    const float dr = float(colour & 0xFF) / 255.0f, dg = float((colour >> 8) & 0xFF) / 255.0f,
                db = float((colour >> 16) & 0xFF) / 255.0f;
    CShader* shader = Shader_GetCurrentAsset();
    if (shader != g_TintShader)
    {
        g_TintShader = shader;
        g_TintPending = true;
        g_TintLocation = shader != nullptr ? Shader_FindUniform(shader, "lc_SpineTintBlackColour") : -1;
    }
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
            SetRenderState(kSrcBlend, src), SetRenderState(kSrcBlendAlpha, src);
            SetRenderState(kDestBlend, dst), SetRenderState(kDestBlendAlpha, dst);
        }
        const bool drawable = a->type == sk::ATTACHMENT_REGION || a->type == sk::ATTACHMENT_MESH;
        const sk::Color ac = drawable ? a->color : sk::Color{};
        const sk::Color& sc = skeleton->color;
        const float tr = sc.r * slot.color.r, tg = sc.g * slot.color.g, tb = sc.b * slot.color.b,
                    ta = sc.a * slot.color.a;
        SendTintBlack(slot, dr, dg, db, alpha);
        if (a->type == sk::ATTACHMENT_CLIPPING)
        {
            if (sprite->m_clipper == nullptr) sprite->m_clipper = sk::SkeletonClipping_Create();
            sprite->m_clipper->ClipStart(*skeleton, slot, a);
            continue;
        }
        const uint32_t packed = Pack(ac.r * tr * dr, ac.g * tg * dg, ac.b * tb * db, ac.a * ta * alpha);
        const float* positions = nullptr;
        const float* uvs = nullptr;
        const uint16_t* indices = nullptr;
        int32_t count = 0;
        const sk::Bone& bone = skeleton->bones[size_t(slot.bone)];
        if (a->type == sk::ATTACHMENT_REGION)
        {
            g_Scratch.resize(std::max<size_t>(g_Scratch.size(), 8));
            sk::RegionAttachment_ComputeWorldVertices(a, bone, g_Scratch.data());
            positions = g_Scratch.data(), uvs = a->uvs4, indices = kQuad, count = 6;
        }
        else if (a->type == sk::ATTACHMENT_MESH)
        {
            g_Scratch.resize(std::max(g_Scratch.size(), a->vertices.size()));
            sk::VertexAttachment_ComputeWorldVertices(a, bone, g_Scratch.data());
            positions = g_Scratch.data(), uvs = a->uvs.data(), indices = a->triangles.data();
            count = int32_t(a->triangles.size());
        }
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
            auto* v = static_cast<VertexPCT*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, texture->texture, 24, count));
            for (int32_t i = 0; v != nullptr && i < count; ++i)
            {
                const uint16_t k = indices[i];
                v[i] = {uvs[2 * k], uvs[2 * k + 1], packed, positions[2 * k], positions[2 * k + 1], g_DrawDepth};
            }
        }
        if (sprite->m_clipper != nullptr) sprite->m_clipper->ClipEnd(slot);
    }
    if (sprite->m_clipper != nullptr) sprite->m_clipper->ClipEnd();
    if (g_SkeletonBlendModes)
        SetRenderState(kSrcBlend, saved[0]), SetRenderState(kDestBlend, saved[1]),
        SetRenderState(kSrcBlendAlpha, saved[2]), SetRenderState(kDestBlendAlpha, saved[3]);
}

// The sprite drawer's path: the current instance's own state, else a temporary one.
void CSkeletonSprite_Draw(CSkeletonSprite* sprite, uint32_t colour, float frame, float x, float y, float xscale,
                          float yscale, float angle, float alpha)
{
    sk::Bone_SetYDown(true);
    CInstance* inst = g_CurrentInstance;
    CSkeletonInstance* state = inst != nullptr ? inst->GetSkeletonInstance() : nullptr;
    if (state != nullptr)
    {
        state->Update(inst, nullptr, frame, x, y, xscale, yscale, angle);
        if (state->m_skeleton != nullptr) CSkeletonSprite_Render(sprite, state->m_skeleton, colour, alpha);
        return;
    }
    CSkeletonInstance temporary(sprite);
    if (temporary.m_skeleton == nullptr) return;
    temporary.SetAnimation(nullptr);
    temporary.m_dirty = true;
    temporary.Update(nullptr, nullptr, frame, x, y, xscale, yscale, angle);
    CSkeletonSprite_Render(sprite, temporary.m_skeleton, colour, alpha);
}
