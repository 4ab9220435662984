// The native host of a filter: its uniforms, its methods, and the shader pass it runs over a
// layer (single-layer mode, through a pooled surface) or over the whole render target.
#include <cstring>
#include <string>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Room/Draw/Room_Draw.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Timing.h"

namespace
{
constexpr uint32_t kAllAttributes = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;
// One prototype shared by all filter hosts. The constructor passes its address to
// SetupClassObject.
ZVObjectBase* s_filterHostPrototype = nullptr;

// The order must match kBuiltinUniforms. The constructor stores the location of name i in
// m_uniforms[i], and LayerEnd reads it back through these constants.
enum BuiltinUniform
{
    U_VTIME,
    U_PTIME,
    U_DIMENSIONS,
    U_TEXELSIZE,
    U_CAMOFFSET,
    U_PREMULTIPLY,
};
const char* const kBuiltinUniforms[6] = {"lc_vTime",           "lc_pTime",      "lc_pSurfaceDimensions",
                                         "lc_pSurfaceTexelSize", "lc_pCamOffset", "lc_pPreMultiplyAlpha"};

// Does no type check, so the functions below may only be installed on a FilterHost and called with
// that host as self.
FilterHost* HostOf(CInstance* self) { return static_cast<FilterHost*>(reinterpret_cast<ZVObjectBase*>(self)); }

// The plain draw event: type 8, number 0.
bool InPlainDraw() { return g_CurrentEventType == 8 && g_CurrentEventNumber == 0; }

// Sizes below 1 give 0 instead of a division by zero; a size of 256 gives 0.00390625.
float Inverse(int32_t size) { return size < 1 ? 0.0f : 1.0f / float(size); }

// The first call only records the start time, so m_elapsed stays 0 until the second call. The
// value -1 in m_startTime means that the clock has not started.
void Step(RValue& result, CInstance* self, CInstance*, int32_t, RValue*)
{
    SetUndefined(&result);
    FilterHost* host = HostOf(self);
    const int64_t now = Timing_Time();
    if (host->m_startTime == -1)
        host->m_startTime = now;
    else
        host->m_elapsed = now - host->m_startTime;
}

// Drops the surface id without freeing the surface or giving it back to the pool. It serves as
// both cleanup and @@Dispose@@.
void Forget(RValue& result, CInstance* self, CInstance*, int32_t, RValue*)
{
    SetUndefined(&result);
    HostOf(self)->m_heldSurface = -1;
}

void Nothing(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { SetUndefined(&result); }

// Handles a surface still held because a layer_begin had no layer_end. It frees the surface
// outright, whereas LayerEnd returns it to the pool for reuse.
void RoomEnd(RValue& result, CInstance* self, CInstance*, int32_t, RValue*)
{
    SetUndefined(&result);
    FilterHost* host = HostOf(self);
    if (host->m_heldSurface != -1) FreeSurface(host->m_heldSurface, false);
    host->m_heldSurface = -1;
}

void LayerBeginMethod(RValue& result, CInstance* self, CInstance*, int32_t, RValue*)
{
    SetUndefined(&result);
    HostOf(self)->LayerBegin();
}

void LayerEndMethod(RValue& result, CInstance* self, CInstance*, int32_t, RValue*)
{
    SetUndefined(&result);
    HostOf(self)->LayerEnd();
}

// Adds the native function as an own property of the object. The write barrier tells the collector
// about the new reference from object to method.
void AddMethod(ZVObjectBase* object, const char* name, TRoutine function, int32_t length)
{
    RValue method;
    SetUndefined(&method);
    JS_MakeNativeFunction(&method, function, length, false);
    object->AddValueProperty(name, &method, kAllAttributes);
    ObjectWriteBarrier(object, method.pObj);
}

// With all three matrices at identity, vertex positions are taken as clip space coordinates, which
// is what DrawCovering draws in.
void SetIdentityMatrices()
{
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int kind : {MATRIX_WORLD, MATRIX_VIEW, MATRIX_PROJECTION})
    {
        Graphics_SetMatrix(kind, kIdentity);
        MarkViewBoundsDirty();
    }
}

// The quad that covers clip space, drawn from a surface of w x h.
void DrawCovering(int32_t surface, int32_t w, int32_t h)
{
    // The renderer's y-direction of the current target: 1 on the window, -1 into a surface.
    const float s = float(g_RenderTargetOrientation);
    // With s = 1 and a 640 x 480 surface, the quad starts at (-1, 1) and is scaled by 2/640 and
    // -2/480, so it ends at (1, -1). With s = -1 it runs from (-1, -1) to (1, 1), which flips it
    // vertically.
    DrawSurfaceExt(surface, 0xFFFFFF, -1.0f, s, 2.0f / float(w), -2.0f * s / float(h), 0.0f, 1.0f);
    // The flush submits the quad while the caller's shader and render states are still in place;
    // LayerEnd changes both right after this returns.
    Graphics_Flush();
}

// The backend texture of a sprite frame's texture value (a table id or a texture-page entry).
GLTexture* FrameTexture(int64_t value)
{
    // Values from 0 up to the table size are table ids. Other values except -1 are looked up as
    // texture-page entries, and a texture that no longer exists gives null.
    if (value >= 0 && value < g_TextureTableCount)
        return TextureExists(int32_t(value)) ? GetBackendTexture(int32_t(value)) : nullptr;
    const TexturePageEntry* entry = value != -1 ? TexturePage_Find(value) : nullptr;
    return entry != nullptr && TextureExists(entry->texture) ? GetBackendTexture(entry->texture) : nullptr;
}

// Binds frame 0 of the sprite to the stage and tells the shader its size. A missing sprite, or one
// of vector or skeleton type, returns before the stage or any uniform is touched.
void BindSampler(int32_t stage, const EffectParameterDesc& p, int32_t dimensions, int32_t texelSize, int32_t sprite)
{
    CSprite* data = Sprite_Data(sprite);
    if (data == nullptr || data->type == SPRITE_VECTOR || data->type == SPRITE_SKELETON) return;
    GLTexture* texture = FrameTexture(data->GetTexture(0));
    // Draws batched so far must go out before the texture of this stage changes, or they would be
    // drawn with the new one.
    Graphics_Flush();
    if (texture != nullptr && stage >= 0 && stage < 8 && g_GraphicsInitialised) Graphics_SetTexture(stage, texture);
    const int32_t w = data->width, h = data->height;
    // These are the sprite's own width and height, not those of the texture or page that holds its
    // frame. A 64 x 32 sprite gives 64, 32 and then 1/64, 1/32.
    Shader_SetUniformF(dimensions, 2, float(w), float(h), 0.0f, 0.0f);
    Shader_SetUniformF(texelSize, 2, Inverse(w), Inverse(h), 0.0f, 0.0f);
    SetSamplerState(stage, SS_ADDRESSU, p.repeat ? 0 : 1);
    SetSamplerState(stage, SS_ADDRESSV, p.repeat ? 0 : 1);
    SetSamplerState(stage, SS_MAGFILTER, p.filter ? 1 : 0);
    SetSamplerState(stage, SS_MINFILTER, p.filter ? 1 : 0);
}
} // namespace

FilterHost::FilterHost(CShader* shader, EffectDescription* description)
{
    Init(0, VALUE_UNSET);
    GC_RegisterObject(this);
    m_kind = OBJECT_KIND_FILTERHOST;
    SetupClassObject(this, &s_filterHostPrototype, "FilterHost", "FilterHostPrototype", nullptr, 0);
    // Each host carries its methods as own properties, so a caller finds them by name. room_start
    // has nothing to do but still exists under its name.
    AddMethod(this, "cleanup", Forget, 0);
    AddMethod(this, "step", Step, 0);
    AddMethod(this, "layer_begin", LayerBeginMethod, 1);
    AddMethod(this, "layer_end", LayerEndMethod, 1);
    AddMethod(this, "room_start", Nothing, 0);
    AddMethod(this, "room_end", RoomEnd, 0);
    AddMethod(this, "@@Dispose@@", Forget, 0);
    m_shader = shader;
    m_description = description;
    if (shader != nullptr)
        for (int i = 0; i < 6; ++i) m_uniforms[i] = Shader_FindUniform(shader, kBuiltinUniforms[i]);
    // The three vectors run parallel to description->parameters. Parameters that are not samplers
    // push -1 for the two size uniforms so that index i means the same parameter in all of them.
    // UploadParameters depends on this.
    if (shader != nullptr && description != nullptr)
        for (const EffectParameterDesc& p : description->parameters)
        {
            if (p.type == EFFECT_PARAM_SAMPLER)
            {
                m_paramUniforms.push_back(Shader_FindSampler(shader, p.name.c_str()));
                m_paramDimensions.push_back(Shader_FindUniform(shader, (p.name + "Dimensions").c_str()));
                m_paramTexelSizes.push_back(Shader_FindUniform(shader, (p.name + "TexelSize").c_str()));
            }
            else
            {
                m_paramUniforms.push_back(Shader_FindUniform(shader, p.name.c_str()));
                m_paramDimensions.push_back(-1);
                m_paramTexelSizes.push_back(-1);
            }
        }
}

// The host deletes itself once its slots are freed, so the caller must not touch the pointer
// afterwards.
void FilterHost::Free(bool keepSmallMap)
{
    FreeSlots(keepSmallMap, nullptr);
    delete this;
}

// Works like Free, but passes the caller's list on to FreeSlots. The host itself is still deleted
// at once.
void FilterHost::FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list)
{
    FreeSlots(keepSmallMap, list);
    delete this;
}

// Starts single-layer mode: the layer's drawing is redirected into a pooled surface until LayerEnd
// filters it. On an early return nothing is pushed and m_heldSurface is unchanged, so normally
// LayerEnd then filters the whole target.
void FilterHost::LayerBegin()
{
    if (!InPlainDraw()) return;
    RValue single;
    JS_GetOwnProperty(this, &single, "lcAffectsSingleLayerOnly");
    // An unset or false property selects the whole-target mode, which needs no preparation here.
    if ((single.kind & KIND_MASK) == VALUE_UNSET || !ValueToBool(&single)) return;
    // A target of -1 is the window, whose size comes from the client area. The surface must match
    // the target in size because LayerEnd draws it over the whole of it.
    const int32_t target = GetSurfaceTarget();
    const int32_t width = target != -1 ? GetSurfaceWidth(target) : g_ClientWidth;
    const int32_t height = target != -1 ? GetSurfaceHeight(target) : g_ClientHeight;
    if (width < 1 || height < 1) return;
    m_heldSurface = EffectsManager::GetTempSurface(width, height);
    CCamera* active = g_CameraManager.GetActiveCamera();
    // The view is copied before the target switch and applied again after it, so the layer is
    // drawn into the held surface with the same view as it would have had on the old target.
    CCamera* copy = nullptr;
    if (active != nullptr)
    {
        copy = g_CameraManager.CreateCamera();
        copy->CopyFrom(active);
    }
    PushSurfaceTarget(0, m_heldSurface);
    DrawClearAlpha(0, 0.0);
    if (copy != nullptr)
    {
        Camera_ApplyView(g_CameraManager.GetActiveCamera(), copy->GetViewX(), copy->GetViewY(), copy->GetViewWidth(),
                         copy->GetViewHeight(), copy->GetViewAngle());
        copy->Apply();
        // The copy was created through the camera manager, so it is removed there by id.
        g_CameraManager.DestroyCamera(copy->GetID());
    }
    // Pushed after the surface target; LayerEnd therefore pops the GPU state first and the target
    // second.
    PushGPUState();
    // Separate alpha factors are set only when the blend pair is exactly 5 and 6 with no separate
    // alpha yet. Any other blend mode already in force is left alone.
    if (GetRenderState(RS_SEPARATEALPHABLENDENABLE) == 0 && GetRenderState(RS_SRCBLEND) == 5 &&
        GetRenderState(RS_DESTBLEND) == 6)
    {
        SetRenderState(RS_SEPARATEALPHABLENDENABLE, 1);
        SetRenderState(RS_SRCBLENDALPHA, 8);
        SetRenderState(RS_DESTBLENDALPHA, 2);
    }
}

// Runs the shader pass in one of two ways. In single-layer mode the held surface is blended
// through the shader onto the previous target. Otherwise the current target is filtered into a
// temporary surface and copied back. Shader, matrices, depth and GPU state are restored at the
// end.
void FilterHost::LayerEnd()
{
    if (!InPlainDraw()) return;
    const int32_t target = GetSurfaceTarget();
    if (target == -1) return;
    const int32_t w = GetSurfaceWidth(target), h = GetSurfaceHeight(target);
    if (w < 1 || h < 1) return;
    // m_heldSurface is the only link from LayerBegin to this call, and it decides which pushes
    // have to be undone.
    const bool singleLayer = m_heldSurface != -1;
    int32_t source = target, destination = -1;
    if (singleLayer)
    {
        PopGPUState();
        PopSurfaceTarget();
    }
    else
        destination = EffectsManager::GetTempSurface(w, h);

    // Saved after the pops above, so in single-layer mode these are the values that belong to the
    // outer target and not to the held surface.
    CShader* remembered = Shaders_GetCurrent();
    PushGPUState();
    float view[16], projection[16], world[16];
    Graphics_GetMatrix(MATRIX_VIEW, view);
    Graphics_GetMatrix(MATRIX_PROJECTION, projection);
    Graphics_GetMatrix(MATRIX_WORLD, world);
    const float depth = g_DrawDepth;
    CCamera* camera = g_CameraManager.GetActiveCamera();
    const float camX = camera != nullptr ? camera->GetViewX() : 0.0f;
    const float camY = camera != nullptr ? camera->GetViewY() : 0.0f;
    // A target cannot be sampled reliably while it is being drawn to, so the whole-target pass
    // writes into a second surface first.
    if (!singleLayer) PushSurfaceTarget(0, destination);

    // The shader must be applied before the uniforms are set below, since they go to the program
    // in use.
    Shaders_SetPending(m_shader);
    Shaders_ApplyCurrent();
    SetRenderState(RS_ZENABLE, 0);
    SetRenderState(RS_ZWRITEENABLE, 0);
    SetRenderState(RS_ALPHABLENDENABLE, 0);
    SetRenderState(RS_COLORWRITEENABLE, -1);
    SetRenderState(RS_CULLMODE, 0);
    SetIdentityMatrices();

    // Elapsed time is in microseconds: 2500000 becomes 2.5 seconds. Both time uniforms get the
    // same value.
    const float seconds = float(double(m_elapsed) / 1000000.0);
    Shader_SetUniformF(m_uniforms[U_VTIME], 1, seconds, 0.0f, 0.0f, 0.0f);
    Shader_SetUniformF(m_uniforms[U_PTIME], 1, seconds, 0.0f, 0.0f, 0.0f);
    Shader_SetUniformF(m_uniforms[U_DIMENSIONS], 2, float(w), float(h), 0.0f, 0.0f);
    Shader_SetUniformF(m_uniforms[U_TEXELSIZE], 2, Inverse(w), Inverse(h), 0.0f, 0.0f);
    Shader_SetUniformF(m_uniforms[U_CAMOFFSET], 2, camX, camY, 0.0f, 0.0f);
    Shader_SetUniformF(m_uniforms[U_PREMULTIPLY], 1, singleLayer ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f);
    UploadParameters();

    // Blending goes back on here so that the filtered layer joins what is already on the target.
    // The whole-target pass keeps it off and replaces every pixel.
    if (singleLayer)
    {
        SetRenderState(RS_ALPHABLENDENABLE, 1);
        SetRenderState(RS_SEPARATEALPHABLENDENABLE, 0);
        SetRenderState(RS_SRCBLEND, 2);
        SetRenderState(RS_DESTBLEND, 6);
    }
    SetDrawDepth(0.0f);
    DrawCovering(source, w, h);
    if (!singleLayer)
    {
        PopSurfaceTarget();
        // The matrices are set again after the target switch, and the filter shader is removed so
        // that the copy back does not apply the effect twice.
        SetIdentityMatrices();
        Shaders_SetPending(nullptr);
        Shaders_ApplyCurrent();
        DrawCovering(destination, w, h);
        // Released only after the copy has been flushed, because the pool may hand the surface out
        // again.
        EffectsManager::ReleaseTempSurface(destination);
    }
    else
    {
        EffectsManager::ReleaseTempSurface(m_heldSurface);
        // Without this reset the next LayerEnd would take itself for a single-layer pass and pop
        // state nobody pushed.
        m_heldSurface = -1;
    }
    PopGPUState();
    Shaders_SetPending(remembered);
    Shaders_ApplyCurrent();
    SetDrawDepth(depth);
    Graphics_SetMatrix(MATRIX_VIEW, view);
    Graphics_SetMatrix(MATRIX_PROJECTION, projection);
    Graphics_SetMatrix(MATRIX_WORLD, world);
    MarkViewBoundsDirty();
}

// Reads the host's own properties on each pass, so a value changed by script takes effect at the
// next LayerEnd.
void FilterHost::UploadParameters()
{
    // The sizes differ when the host was built without a shader, which leaves m_paramUniforms
    // empty.
    if (m_description == nullptr || m_paramUniforms.size() != m_description->parameters.size()) return;
    for (size_t i = 0; i < m_paramUniforms.size(); ++i)
    {
        const EffectParameterDesc& p = m_description->parameters[i];
        RValue v;
        JS_GetOwnProperty(this, &v, p.name.c_str());
        if ((v.kind & KIND_MASK) == VALUE_UNSET) continue;
        const int32_t uniform = m_paramUniforms[i];
        const bool integer = p.type == EFFECT_PARAM_INT || p.type == EFFECT_PARAM_BOOL;
        if ((v.kind & KIND_MASK) == VALUE_ARRAY)
        {
            // The count uploaded is the length of the script array, not the ValueCount of the
            // description. Empty arrays, and arrays given for sampler or other types, are skipped.
            const int32_t n = v.pArray != nullptr ? v.pArray->m_length : 0;
            if (n <= 0 || p.type == EFFECT_PARAM_SAMPLER || p.type == EFFECT_PARAM_OTHER) continue;
            if (integer)
            {
                std::vector<int32_t> values(static_cast<size_t>(n));
                for (int32_t k = 0; k < n; ++k) values[size_t(k)] = ValueToInt32(&v.pArray->m_pArray[k]);
                Shader_SetUniformIArray(uniform, n, values.data());
            }
            else
            {
                std::vector<float> values(static_cast<size_t>(n));
                for (int32_t k = 0; k < n; ++k) values[size_t(k)] = float(ValueToReal(&v.pArray->m_pArray[k]));
                Shader_SetUniformFArray(uniform, n, values.data());
            }
            continue;
        }
        if (integer)
            Shader_SetUniformI(uniform, 1, float(ValueToInt32(&v)), 0.0f, 0.0f, 0.0f);
        else if (p.type == EFFECT_PARAM_FLOAT)
            Shader_SetUniformF(uniform, 1, float(ValueToReal(&v)), 0.0f, 0.0f, 0.0f);
        else if (p.type == EFFECT_PARAM_SAMPLER && uniform >= 0)
            BindSampler(uniform, p, m_paramDimensions[i], m_paramTexelSizes[i], ValueToInt32(&v));
    }
}
