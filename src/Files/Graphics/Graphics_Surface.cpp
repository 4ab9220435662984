/*
 * Keeps a table of off-screen drawing targets, each an id tied to a texture with a framebuffer,
 * and the stack that decides which one receives drawing. PushSurfaceTarget saves the viewport,
 * view, culling flag and four bound slots before it rebinds slot 0, and PopSurfaceTarget puts them
 * back, so the two have to balance. Drawing and read-back look up the id and pass its texture to
 * the texture and back-end routines. Script built-ins wrap these functions with argument checks
 * and error reports, and Surface_RegisterBuiltins enters them in the registry.
 */
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Graphics/Graphics_Surface.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Room/Draw/Room_Draw.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

// Stays null until Map() is first called; lookups and removals test for null instead of creating
// it.
ChainedHash<CSurface>* g_Surfaces = nullptr;
int32_t g_NextSurfaceId = 0;
// The surface id bound to each of the four render-target slots, -1 for none. Slot 0 is the one the
// stack is built around; the others are set directly.
int32_t g_SurfaceTargets[4] = {-1, -1, -1, -1};
SurfaceStackEntry g_SurfaceStack[kSurfaceStackSize];
// Number of entries in use, so the top entry is at depth - 1 and the next push writes at index
// depth.
int32_t g_SurfaceStackDepth = 0;
int32_t g_ApplicationSurface = kNoApplicationSurface;
// Copy of the application surface's size, which GetSurfaceWidth and GetSurfaceHeight return in
// place of the record's. Whatever creates, resizes or resets that surface has to update it: -1
// means there is none, 1 that its texture was dropped or could not be made.
int32_t g_AppSurfaceWidth = -1, g_AppSurfaceHeight = -1;
// Set together with the requested size below by F_SurfaceResize, which leaves the surface itself
// untouched.
bool g_AppSurfaceResizePending = false;
int32_t g_AppSurfaceRequestedWidth = -1, g_AppSurfaceRequestedHeight = -1;
bool g_SurfaceDepthEnabled = true;

namespace
{
// Pi / 180: script angles are in degrees and the texture routines get radians, so 90 becomes about
// 1.5708.
constexpr float kDegToRad = 0.017453292f;

// Whether each stack entry's matrices were taken from a camera: a push in camera mode without an
// active camera leaves them unwritten, and the pop must not hand them to a camera then.
bool s_entryHasMatrices[kSurfaceStackSize];

// For code that is about to add or probe ids, since it creates the table on demand. Plain lookups
// go through GetSurface, which leaves a missing table missing.
ChainedHash<CSurface>& Map()
{
    if (g_Surfaces == nullptr)
        g_Surfaces = new ChainedHash<CSurface>(128);
    return *g_Surfaces;
}

void RemoveRecord(int32_t id)
{
    if (g_Surfaces != nullptr)
        g_Surfaces->Delete(id);
}

// The first id from the counter with no record; an id present with a null record counts as free.
int32_t NewSurfaceId()
{
    int32_t id = g_NextSurfaceId;
    // With the counter at 5 and live records at 5 and 6, the loop stops at 7 and the counter moves
    // on to 8. Starting from the counter instead of 0 keeps a just-freed id from being handed out
    // again at once, so a stale id in a script is less likely to hit a new surface.
    for (;;)
    {
        ChainedHash<CSurface>::Node* node = Map().FindNode(id);
        if (node == nullptr || node->value == nullptr)
            break;
        ++id;
    }
    g_NextSurfaceId = id + 1;
    return id;
}

// Looks at the bound slots only. IsSurfaceOnStack also covers surfaces that a later pop would bind
// again.
bool IsCurrentTarget(int32_t id)
{
    for (int32_t target : g_SurfaceTargets)
        if (target == id)
            return true;
    return false;
}

// Shared path for creating and re-creating. A negative id asks for a new record; any other id must
// already have one, whose texture is replaced. Returns the id, or -1 on failure, in which case the
// record is gone too, even if it existed before the call.
int32_t CreateWithFormat(int32_t width, int32_t height, int32_t id, int32_t reserved, int32_t formatKind)
{
    CSurface* surface = nullptr;
    if (id < 0)
    {
        id = NewSurfaceId();
        // NewSurfaceId accepts an id whose record is null, so such a node can still be in the
        // table here.
        ChainedHash<CSurface>::Node* stale = Map().FindNode(id);
        if (stale != nullptr)
            RemoveRecord(id); // a null record: replaced, not duplicated
        surface = new CSurface{id, 0, 0, 0};
        Map().Add(id, surface);
    }
    else
    {
        surface = GetSurface(id);
        if (surface == nullptr)
            return -1;
        // Re-creating a surface that still holds a texture would lose that texture.
        if (surface->m_texture >= 0)
        {
            // Queued draws may still refer to the texture, so they are sent before it is freed.
            Graphics_Flush();
            FreeTexture(surface->m_texture);
            surface->m_texture = -1;
        }
    }

    int32_t texture = CreateBlankTexture(width, height, true, reserved, formatKind);
    const GLTexture* backend = GetBackendTexture(texture);
    // Framebuffer 0 is the window's own in OpenGL, so accepting it would send the surface's
    // drawing to the screen; ~0u is likewise refused.
    if (texture >= 0 && (backend == nullptr || backend->framebuffer == 0 || backend->framebuffer == ~0u))
    {
        FreeTexture(texture); // a render target without a framebuffer cannot be drawn into
        texture = -1;
    }
    if (texture >= 0)
    {
        // The record takes the requested size, while the back-end texture has its own width and
        // height, which Surface_GetCurrentTarget reports separately.
        surface->m_texture = texture;
        surface->m_width = width;
        surface->m_height = height;
        if (id == g_ApplicationSurface)
        {
            g_AppSurfaceWidth = width;
            g_AppSurfaceHeight = height;
        }
        return id;
    }
    // A failed application surface reads as 1 by 1, not 0, so script code that divides by its size
    // still has a nonzero number.
    if (id == g_ApplicationSurface)
    {
        g_AppSurfaceWidth = 1;
        g_AppSurfaceHeight = 1;
    }
    RemoveRecord(id);
    return -1;
}

// The record's back-end texture, or null.
GLTexture* SurfaceBackend(const CSurface* surface)
{
    return surface != nullptr ? GetBackendTexture(surface->m_texture) : nullptr;
}
} // namespace

// The pointer belongs to the table and is good only until the id is removed, which a failed resize
// does as well as a free.
CSurface* GetSurface(int32_t id)
{
    return g_Surfaces != nullptr ? g_Surfaces->Find(id) : nullptr;
}

bool SurfaceExists(int32_t id)
{
    return GetSurface(id) != nullptr;
}

// Passing -1 makes a new surface; passing an existing id rebuilds that one in place, which is how
// ResizeSurface uses it.
int32_t CreateSurface(int32_t width, int32_t height, int32_t id)
{
    return CreateWithFormat(width, height, id, 0, 4);
}

int32_t CreateSurfaceFormat(int32_t width, int32_t height, int32_t id, int32_t formatKind)
{
    return CreateWithFormat(width, height, id, 1, formatKind);
}

// Checks the bound slots first, then the four targets saved in each used entry. With A pushed and
// then B, A is no longer bound but sits in B's entry, and the pop will bind it again, so it still
// counts as in use.
bool IsSurfaceOnStack(int32_t id)
{
    if (IsCurrentTarget(id))
        return true;
    for (int32_t d = 0; d < g_SurfaceStackDepth; ++d)
        for (int32_t target : g_SurfaceStack[d].targets)
            if (target == id)
                return true;
    return false;
}

// Replaces the texture under the same id, so the old contents are lost. Refused while the surface
// is bound or saved on the stack, because a pop would then restore a target whose texture had
// changed underneath it.
bool ResizeSurface(int32_t id, int32_t width, int32_t height)
{
    if (IsSurfaceOnStack(id))
    {
        ReportScriptError("Surface in use via surface_set_target(). It can not be resized until it has been removed "
                          "from the surface stack.");
        return false;
    }
    Graphics_Flush();
    CSurface* surface = GetSurface(id);
    if (surface == nullptr)
        return false;
    FreeTexture(surface->m_texture);
    // Marks the texture as already freed, so that CreateWithFormat does not free it a second time.
    surface->m_texture = -1;
    surface->m_width = 0;
    surface->m_height = 0;
    if (id == g_ApplicationSurface)
    {
        g_AppSurfaceWidth = 1;
        g_AppSurfaceHeight = 1;
    }
    // If the new texture cannot be made, the record is removed and the id stops existing.
    return CreateSurface(width, height, id) >= 0;
}

// The application surface is skipped unless force is set, so ordinary callers cannot remove it by
// passing its id. An unknown id does nothing beyond the flush.
void FreeSurface(int32_t id, bool force)
{
    if (id == g_ApplicationSurface && !force)
        return;
    Graphics_Flush();
    CSurface* surface = GetSurface(id);
    if (surface == nullptr)
        return;
    // The pop comes before the texture is freed, so the previous target is bound again while this
    // one is still valid.
    if (IsCurrentTarget(id))
        PopSurfaceTarget();
    FreeTexture(surface->m_texture);
    RemoveRecord(id);
}

void FreeAllSurfaces()
{
    if (g_Surfaces != nullptr)
    {
        // Ids first: popping and freeing must not walk the buckets being changed.
        int32_t count = 0;
        // One extra element keeps the request above zero bytes when the table is empty.
        int32_t* ids = static_cast<int32_t*>(MEM_ALLOC(sizeof(int32_t) * size_t(g_Surfaces->Count() + 1)));
        g_Surfaces->ForEach([&](int32_t key, CSurface*) { ids[count++] = key; });
        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t id = ids[i];
            // The same surface may have been pushed several times in a row, so popping repeats
            // until it is no longer bound. A failed pop can leave the depth as it was, and without
            // the break the loop would then spin forever.
            while (g_SurfaceStackDepth > 0 && IsCurrentTarget(id))
                if (!PopSurfaceTarget())
                    break;
            // Clears what the pops did not, such as an id left in a slot when the stack was
            // already empty or a pop failed.
            for (int32_t& target : g_SurfaceTargets)
                if (target == id)
                    target = -1;
            CSurface* surface = GetSurface(id);
            if (surface != nullptr)
                FreeTexture(surface->m_texture);
            RemoveRecord(id);
        }
        MEM_FREE(ids);
    }
    // The table itself stays allocated, now empty, and the id counter is left where it was.
    g_ApplicationSurface = kNoApplicationSurface;
}

// Returns the application surface to the state before one was made: no id, size -1, and its
// drawing switched on again.
void ResetApplicationSurfaceState()
{
    // Force is needed here, since FreeSurface otherwise ignores the application surface's id.
    if (g_ApplicationSurface != kNoApplicationSurface && SurfaceExists(g_ApplicationSurface))
        FreeSurface(g_ApplicationSurface, true);
    g_ApplicationSurface = kNoApplicationSurface;
    g_AppSurfaceWidth = g_AppSurfaceHeight = -1;
    g_AppSurfaceDrawEnabled = true;
}

// FreeAllSurfaces needs the table to find the textures it frees, so it has to run before this.
// Afterwards lookups find nothing, and the next creation builds a new table.
void FreeSurfaceMap()
{
    delete g_Surfaces;
    g_Surfaces = nullptr;
}

// The application surface answers from its global, so a resize that is only requested does not
// show yet. For other ids a missing record gives -1.
int32_t GetSurfaceWidth(int32_t id)
{
    if (id == g_ApplicationSurface)
        return g_AppSurfaceWidth;
    const CSurface* surface = GetSurface(id);
    return surface != nullptr ? surface->m_width : -1;
}

int32_t GetSurfaceHeight(int32_t id)
{
    if (id == g_ApplicationSurface)
        return g_AppSurfaceHeight;
    const CSurface* surface = GetSurface(id);
    return surface != nullptr ? surface->m_height : -1;
}

int32_t GetSurfaceTexture(int32_t id)
{
    const CSurface* surface = GetSurface(id);
    return surface != nullptr ? surface->m_texture : -1;
}

// ---- The render-target stack ----

bool PushSurfaceTarget(int32_t slot, int32_t id)
{
    // Binds a surface to a slot. Slot 0 saves the current state in a new stack entry first; slots
    // 1 to 3 are bound without one. The checks up to the full-stack test leave the stack untouched
    // when they fail, but a failure while binding slot 0 comes after the entry was written, so a
    // caller that needs to clean up must compare g_SurfaceStackDepth, not just the result.
    if (slot < 0 || slot >= 4)
        return false;
    if (g_SurfaceTargets[slot] != id)
    {
        if (!g_GraphicsInitialised)
            return false;
        // Draws still in the batch belong to the old target and must reach it before the binding
        // changes.
        Graphics_Flush();
    }
    const CSurface* surface = GetSurface(id);
    if (surface == nullptr)
    {
        ReportScriptError("Trying to set a surface target that does not exist.");
        return false;
    }
    GLTexture* texture = SurfaceBackend(surface);
    if (texture == nullptr)
        return false;
    if (g_SurfaceStackDepth >= kSurfaceStackSize)
    {
        ReportScriptError("Surface stack is full - ensure surface_reset_target() is called for each "
                          "surface_set_target().");
        return false;
    }

    // No entry is needed here, because each entry holds all four slots. Push A to slot 0, bind B
    // to slot 1, and the next pop returns both slots to what they held before A.
    if (slot != 0)
    {
        if (g_SurfaceTargets[slot] == id)
            return true;
        g_SurfaceTargets[slot] = id;
        return Graphics_SetRenderTarget(slot, texture);
    }

    SurfaceStackEntry& entry = g_SurfaceStack[g_SurfaceStackDepth];
    memcpy(entry.viewport, g_RendererViewport, sizeof(entry.viewport));
    // In camera mode the view comes from the active camera, otherwise from g_ViewArea. Both fill
    // entry.view in the order x, y, width, height, angle, which the pop relies on.
    CCamera* camera = g_IsDataVersion2 ? g_CameraManager.GetActiveCamera() : nullptr;
    if (camera != nullptr)
    {
        entry.view[0] = camera->GetViewX();
        entry.view[1] = camera->GetViewY();
        entry.view[2] = camera->GetViewWidth();
        entry.view[3] = camera->GetViewHeight();
        entry.view[4] = camera->GetViewAngle();
        camera->GetViewMatrix(entry.viewMat);
        camera->GetProjMatrix(entry.projMat);
    }
    else
        memcpy(entry.view, g_ViewArea, sizeof(entry.view));
    s_entryHasMatrices[g_SurfaceStackDepth] = camera != nullptr;
    entry.cullingOff = g_CullingOff;
    // Has to be copied before slot 0 changes below, since the pop compares these ids with the
    // bound ones to tell whether anything was rebound.
    memcpy(entry.targets, g_SurfaceTargets, sizeof(entry.targets));
    // From here on the entry counts, even if binding fails further down.
    ++g_SurfaceStackDepth;

    // The same surface again: the state is saved, nothing is rebound, and the pop will match.
    if (g_SurfaceTargets[0] == id)
        return true;

    // The back end keeps a target stack of its own, pushed only when slot 0 really changes; the
    // pop makes the matching decision from the saved ids.
    if (!Graphics_PushTarget())
    {
        ReportScriptError("surface stack is full - ensure surface_reset_target() is called for each "
                          "surface_set_target().");
        return false;
    }
    if (!Graphics_SetRenderTarget(0, texture))
        return false;
    // Drawing starts with the whole surface in view, one unit to a pixel and the origin at its
    // corner, whatever view was active before.
    SetViewport(0, 0, surface->m_width, surface->m_height);
    if (g_IsDataVersion2)
        Camera_ApplyDefaultView(0.0f, 0.0f, float(surface->m_width), float(surface->m_height), 0.0f);
    else
        SetViewArea(0.0f, 0.0f, float(surface->m_width), float(surface->m_height), 0.0f);
    // Written last, once binding has succeeded, so a failed push leaves the old id here.
    g_SurfaceTargets[0] = id;
    MarkViewBoundsDirty();
    return true;
}

// Undoes the latest slot 0 push. False means the stack was empty or the back end could not rebind,
// and in both cases the depth is unchanged.
bool PopSurfaceTarget()
{
    if (g_SurfaceStackDepth < 1)
    {
        ReportScriptError("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
        return false;
    }
    const int32_t top = g_SurfaceStackDepth - 1;
    const SurfaceStackEntry& entry = g_SurfaceStack[top];
    // True if any slot differs from what the entry saved. Pushing A while A is bound saves A, so
    // that pop finds no difference and leaves the back end, viewport and view alone.
    bool rebound = false;
    for (int32_t s = 3; s >= 0; --s)
        if (g_SurfaceTargets[s] != entry.targets[s])
            rebound = true;
    if (rebound)
    {
        if (!g_GraphicsInitialised)
            return false;
        Graphics_Flush();
        if (!Graphics_PopTarget())
            return false;
    }

    // Lowered only after the back end has popped, so a failure above keeps the entry for another
    // try.
    g_SurfaceStackDepth = top;
    memcpy(g_SurfaceTargets, entry.targets, sizeof(g_SurfaceTargets));
    g_CullingOff = entry.cullingOff;

    // Back at the bottom of the stack during GUI drawing, the GUI view is set up afresh and the
    // saved viewport and view are not used. This applies even when nothing was rebound.
    if (g_DrawingGUI && g_SurfaceStackDepth == 0)
    {
        Room_SetGUIView();
        return true;
    }
    if (!rebound)
        return true;

    SetViewport(entry.viewport[0], entry.viewport[1], entry.viewport[2], entry.viewport[3]);
    if (!g_IsDataVersion2)
        SetViewArea(entry.view[0], entry.view[1], entry.view[2], entry.view[3], entry.view[4]);
    else
    {
        // The view is applied first and the camera's saved matrices are set after it, so the
        // matrices have the last word where they were recorded at push time.
        Camera_ApplyView(g_CameraManager.GetActiveCamera(), entry.view[0], entry.view[1], entry.view[2],
                         entry.view[3], entry.view[4]);
        CCamera* camera = g_CameraManager.GetActiveCamera();
        // The flag belongs to the entry just popped, hence the index top rather than the depth,
        // which has already been lowered.
        if (camera != nullptr && s_entryHasMatrices[top])
        {
            camera->SetViewMatrix(entry.viewMat);
            camera->SetProjMatrix(entry.projMat);
            camera->Apply();
        }
    }
    MarkViewBoundsDirty();
    return true;
}

int32_t GetSurfaceTarget()
{
    return g_SurfaceTargets[0];
}

// A slot outside 0 to 3 gives -1, the same answer as an empty slot.
int32_t GetSurfaceTargetExt(int32_t slot)
{
    return slot >= 0 && slot < 4 ? g_SurfaceTargets[slot] : -1;
}

// Reports the size of the slot 0 surface and of its texture. When it returns false the four
// outputs have not been written, so callers must test the result first.
bool Surface_GetCurrentTarget(int32_t* width, int32_t* height, int32_t* textureWidth, int32_t* textureHeight)
{
    const CSurface* surface = g_SurfaceTargets[0] >= 0 ? GetSurface(g_SurfaceTargets[0]) : nullptr;
    const GLTexture* texture = SurfaceBackend(surface);
    if (texture == nullptr)
        return false;
    *width = surface->m_width;
    *height = surface->m_height;
    *textureWidth = texture->width;
    *textureHeight = texture->height;
    return true;
}

// ---- Drawing ----

void DrawSurface(int32_t id, float x, float y)
{
    // A missing id draws nothing and reports nothing here; the script built-ins do the reporting
    // through Existing().
    if (const CSurface* s = GetSurface(id))
        DrawTexture(s->m_texture, x, y);
}

void DrawSurfaceExt(int32_t id, uint32_t colour, float x, float y, float xscale, float yscale, float angle,
                    float alpha)
{
    if (const CSurface* s = GetSurface(id))
        DrawTextureExt(s->m_texture, colour, 0.0f, 0.0f, x, y, xscale, yscale, angle * kDegToRad, alpha);
}

// Turns a target size into scale factors: a 200 by 100 surface drawn at 100 by 300 gets 0.5 and
// 3.0.
void DrawSurfaceStretched(int32_t id, uint32_t colour, float x, float y, float width, float height, float alpha)
{
    const CSurface* s = GetSurface(id);
    // Writing the tests as !(x > 0) also rejects NaN, which would pass a plain x <= 0 check. The
    // surface's own size is tested because it is the divisor below.
    if (s == nullptr || !(width > 0.0f) || !(height > 0.0f) || s->m_width <= 0 || s->m_height <= 0)
        return;
    DrawTextureExt(s->m_texture, colour, 0.0f, 0.0f, x, y, width / float(s->m_width), height / float(s->m_height),
                   0.0f, alpha);
}

// Unlike the other draw functions here, this one reports a missing surface itself and returns
// false.
bool DrawSurfacePart(int32_t id, uint32_t colour, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float alpha)
{
    const CSurface* s = GetSurface(id);
    if (s == nullptr)
    {
        ReportScriptError("Trying to use non-existing surface.");
        return false;
    }
    DrawTexturePart(s->m_texture, colour, left, top, width, height, x, y, xscale, yscale, 0.0f, alpha);
    return true;
}

void DrawSurfaceGeneral(int32_t id, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left, float top,
                        float width, float height, float x, float y, float xscale, float yscale, float angle,
                        float alpha)
{
    if (const CSurface* s = GetSurface(id))
        DrawTextureGeneral(s->m_texture, c1, c2, c3, c4, left, top, width, height, x, y, xscale, yscale,
                           angle * kDegToRad, alpha);
}

// The area is the rectangle to fill with copies, and tileX and tileY choose the directions in
// which the image repeats. The built-ins pass the whole room.
void DrawSurfaceTiled(int32_t id, bool tileX, bool tileY, uint32_t colour, float x, float y, float xscale,
                      float yscale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha)
{
    if (const CSurface* s = GetSurface(id))
        DrawTextureTiled(s->m_texture, tileX, tileY, colour, 0.0f, 0.0f, x, y, xscale, yscale, areaLeft, areaTop,
                         areaWidth, areaHeight, alpha);
}

// ---- Reading back ----

TBitmap* GrabSurfaceRegion(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // Returns a new 32-bit bitmap of exactly the requested size, or null if graphics are not up,
    // the surface has no texture, the size is not positive or the read fails. The caller receives
    // the bitmap.
    if (!g_GraphicsInitialised)
        return nullptr;
    // Sends queued draws first, so that the pixels read back include them.
    Graphics_Flush();
    GLTexture* texture = SurfaceBackend(GetSurface(id));
    if (texture == nullptr || width <= 0 || height <= 0)
        return nullptr;

    const size_t rowBytes = size_t(width) * 4;
    uint8_t* pixels = nullptr;
    // The sums are done in 64 bits because x + width could overflow an int32_t and then pass the
    // bounds test.
    if (x >= 0 && y >= 0 && int64_t(x) + width <= texture->width && int64_t(y) + height <= texture->height)
        pixels = Graphics_ReadSurfacePixels(texture, x, y, width, height);
    else
    {
        g_ReleaseConsole->Output("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x,
                                 y, width, height);
        pixels = static_cast<uint8_t*>(MEM_ALLOC(rowBytes * size_t(height)));
        // Clips the request to the texture. For a 100 by 50 texture and x = -10, y = 0, width =
        // 30, height = 20, left is 0 and right is 20, so 20 by 20 pixels are read.
        const int64_t left = x < 0 ? 0 : x, top = y < 0 ? 0 : y;
        const int64_t right = int64_t(x) + width < texture->width ? int64_t(x) + width : texture->width;
        const int64_t bottom = int64_t(y) + height < texture->height ? int64_t(y) + height : texture->height;
        if (right > left && bottom > top)
        {
            const int32_t w = int32_t(right - left), h = int32_t(bottom - top);
            uint8_t* inside = Graphics_ReadSurfacePixels(texture, int32_t(left), int32_t(top), w, h);
            if (inside != nullptr)
            {
                // Each clipped row goes to its place in the full-size buffer. In the example above
                // rowBytes is 120 and left - x is 10, so row 0 starts 40 bytes in and row 1 at
                // byte 160.
                for (int32_t row = 0; row < h; ++row)
                    memcpy(pixels + size_t(top - y + row) * rowBytes + size_t(left - x) * 4,
                           inside + size_t(row) * size_t(w) * 4, size_t(w) * 4);
                MEM_FREE(inside);
            }
        }
    }
    if (pixels == nullptr)
        return nullptr;

    TBitmap* bitmap = TBitmap_New();
    bitmap->SetFormat(TBITMAP_FORMAT_32BPP);
    bitmap->SetWidth(width);
    bitmap->SetHeight(height);
    // Copied row by row through Lock, because the bitmap's rows need not follow each other at
    // exactly rowBytes.
    for (int32_t row = 0; row < height; ++row)
    {
        uint8_t *base = nullptr, *start = nullptr;
        int32_t stride = 0;
        if (bitmap->Lock(row, &base, &start, &stride) && start != nullptr)
            memcpy(start, pixels + size_t(row) * rowBytes, rowBytes);
        bitmap->Unlock();
    }
    MEM_FREE(pixels);
    return bitmap;
}

// ---- Built-ins ----

namespace
{
// Gives each built-in the signature that the table's function pointers need. A built-in that
// returns early leaves result as the caller set it up.
#define BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

void Real(RValue& result, double value)
{
    result.kind = VALUE_REAL;
    result.val = value;
}

int32_t I(RValue* args, int32_t i)
{
    return ArgToInt32(args, i);
}

float F(RValue* args, int32_t i)
{
    return ArgToFloat(args, i);
}

// The data file asks for the debugger's surface messages.
bool DebugMessagesWanted()
{
    return g_IsDataVersion2 && g_GameHeader.debugOff == 0;
}

// A missing surface is reported, and the built-in does nothing else.
const CSurface* Existing(int32_t id)
{
    const CSurface* surface = GetSurface(id);
    if (surface == nullptr)
        ReportScriptError("Trying to use non-existing surface.");
    return surface;
}

// The current global draw alpha, for the built-ins whose scripts pass no alpha of their own.
float DrawAlpha()
{
    return float(GetDrawAlpha());
}

BUILTIN(F_SurfaceCreate)
{
    const int32_t width = I(args, 0), height = I(args, 1);
    if (width < 1 || height < 1)
    {
        ReportScriptError("Can't create a surface with either a width or height with a value less than or equal to "
                          "zero");
        return;
    }
    // Id -1 asks for a new surface. If that fails, the script receives -1 as the id.
    const int32_t id = CreateSurface(width, height, -1);
    Real(result, id);
    if (DebugMessagesWanted())
        Debug_AddMessage(4, "Create %ix%i surface (id %i)", width, height, id);
}

BUILTIN(F_SurfaceCreateExt)
{
    ReportScriptError("surface_create_ext() not supported");
    Real(result, -1);
}

BUILTIN(F_SurfaceResize)
{
    const int32_t id = I(args, 0), width = I(args, 1), height = I(args, 2);
    // Sizes from 1 to 8192 are accepted, both ends included; creation above has only the lower
    // limit.
    if (width < 1 || height < 1 || width > 8192 || height > 8192)
    {
        ReportScriptError("Invalid surface dimensions");
        return;
    }
    if (id == g_ApplicationSurface)
    {
        // The room drawing carries it out at the start of its next frame.
        g_AppSurfaceResizePending = true;
        g_AppSurfaceRequestedWidth = width;
        g_AppSurfaceRequestedHeight = height;
        Real(result, 1);
        return;
    }
    if (!SurfaceExists(id))
    {
        ReportScriptError("Surface does not exist");
        return;
    }
    if (ResizeSurface(id, width, height))
    {
        Real(result, 1);
        if (DebugMessagesWanted())
            Debug_AddMessage(4, "Resize surface to %ix%i (id %i)", width, height, id);
    }
}

BUILTIN(F_SurfaceExists)
{
    Real(result, SurfaceExists(I(args, 0)) ? 1 : 0);
}

BUILTIN(F_SurfaceFree)
{
    const int32_t id = I(args, 0);
    // Negative ids are ignored silently, so a script may free a variable that still holds -1.
    if (id < 0)
        return;
    if (IsSurfaceOnStack(id))
    {
        ReportScriptError("Surface in use via surface_set_target(). It can not be freed until it has been removed from "
                          "the surface stack.");
        return;
    }
    // Worked out before the call, since afterwards the record is gone. It keeps the debug message
    // from claiming a free for the application surface or an unknown id.
    const bool freed = id != g_ApplicationSurface && SurfaceExists(id);
    FreeSurface(id, false);
    if (freed && DebugMessagesWanted())
        Debug_AddMessage(4, "Free surface (id %i)", id);
}

BUILTIN(F_SurfaceGetWidth)
{
    Real(result, GetSurfaceWidth(I(args, 0)));
}

BUILTIN(F_SurfaceGetHeight)
{
    Real(result, GetSurfaceHeight(I(args, 0)));
}

BUILTIN(F_SurfaceGetTexture)
{
    // The texture id travels as a pointer-kind value in v64, not as a real; -1 stands for a
    // missing surface.
    result.kind = VALUE_PTR;
    result.v64 = GetSurfaceTexture(I(args, 0));
}

BUILTIN(F_SurfaceSetTarget)
{
    Real(result, PushSurfaceTarget(0, I(args, 0)) ? 1 : 0);
}

BUILTIN(F_SurfaceGetTarget)
{
    Real(result, GetSurfaceTarget());
}

BUILTIN(F_SurfaceSetTargetExt)
{
    Real(result, PushSurfaceTarget(I(args, 0), I(args, 1)) ? 1 : 0);
}

BUILTIN(F_SurfaceGetTargetExt)
{
    Real(result, GetSurfaceTargetExt(I(args, 0)));
}

BUILTIN(F_SurfaceResetTarget)
{
    Real(result, PopSurfaceTarget() ? 1 : 0);
}

BUILTIN(F_SurfaceDepthDisable)
{
    // The script passes "disable" while the global stores "enabled", so the value is inverted here
    // and again when it is read back.
    g_SurfaceDepthEnabled = !ArgToBool(args, 0);
}

BUILTIN(F_SurfaceGetDepthDisable)
{
    Real(result, g_SurfaceDepthEnabled ? 0 : 1);
}

BUILTIN(F_DrawSurface)
{
    const int32_t id = I(args, 0);
    if (Existing(id) != nullptr)
        DrawSurface(id, F(args, 1), F(args, 2));
}

BUILTIN(F_DrawSurfaceExt)
{
    // Scripts pass the angle, colour and alpha last, as arguments 5, 6 and 7, whereas
    // DrawSurfaceExt takes the colour second.
    const int32_t id = I(args, 0);
    if (Existing(id) != nullptr)
        DrawSurfaceExt(id, uint32_t(I(args, 6)), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5),
                       F(args, 7));
}

BUILTIN(F_DrawSurfacePart)
{
    // White and a scale of 1 draw the part unchanged apart from the global alpha.
    if (!DrawSurfacePart(I(args, 0), 0xFFFFFF, F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5),
                         F(args, 6), 1.0f, 1.0f, DrawAlpha()))
        ReportScriptError("Trying to use non-existing surface.");
}

BUILTIN(F_DrawSurfacePartExt)
{
    if (!DrawSurfacePart(I(args, 0), uint32_t(I(args, 9)), F(args, 1), F(args, 2), F(args, 3), F(args, 4),
                         F(args, 5), F(args, 6), F(args, 7), F(args, 8), F(args, 10)))
        ReportScriptError("Trying to use non-existing surface.");
}

BUILTIN(F_DrawSurfaceGeneral)
{
    // The four corner colours are arguments 10 to 13, between the angle at 9 and the alpha at 14.
    const int32_t id = I(args, 0);
    if (Existing(id) != nullptr)
        DrawSurfaceGeneral(id, uint32_t(I(args, 10)), uint32_t(I(args, 11)), uint32_t(I(args, 12)),
                           uint32_t(I(args, 13)), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5),
                           F(args, 6), F(args, 7), F(args, 8), F(args, 9), F(args, 14));
}

BUILTIN(F_DrawSurfaceStretched)
{
    const int32_t id = I(args, 0);
    if (Existing(id) != nullptr)
        DrawSurfaceStretched(id, 0xFFFFFF, F(args, 1), F(args, 2), F(args, 3), F(args, 4), DrawAlpha());
}

BUILTIN(F_DrawSurfaceStretchedExt)
{
    const int32_t id = I(args, 0);
    if (Existing(id) != nullptr)
        DrawSurfaceStretched(id, uint32_t(I(args, 5)), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 6));
}

BUILTIN(F_DrawSurfaceTiled)
{
    // The room's size sets the area to tile, so without a room there is nothing to fill.
    if (g_CurrentRoom == nullptr)
        return;
    const int32_t id = I(args, 0);
    if (Existing(id) != nullptr)
        DrawSurfaceTiled(id, true, true, 0xFFFFFF, F(args, 1), F(args, 2), 1.0f, 1.0f, 0.0f, 0.0f,
                         float(g_CurrentRoom->m_width), float(g_CurrentRoom->m_height), DrawAlpha());
}

BUILTIN(F_DrawSurfaceTiledExt)
{
    if (g_CurrentRoom == nullptr)
        return;
    const int32_t id = I(args, 0);
    if (Existing(id) != nullptr)
        DrawSurfaceTiled(id, true, true, uint32_t(I(args, 5)), F(args, 1), F(args, 2), F(args, 3), F(args, 4), 0.0f,
                         0.0f, float(g_CurrentRoom->m_width), float(g_CurrentRoom->m_height), F(args, 6));
}

// Writes a rectangle of the surface to a PNG file; if the pixels cannot be read, no file is
// written.
void SaveRegion(const CSurface* surface, const char* fileName, int32_t x, int32_t y, int32_t width, int32_t height)
{
    uint8_t* pixels = Graphics_ReadSurfacePixels(SurfaceBackend(surface), x, y, width, height);
    if (pixels == nullptr)
        return;
    SaveImagePNG(fileName, pixels, width, height);
    MEM_FREE(pixels);
}

BUILTIN(F_SurfaceSave)
{
    const CSurface* surface = Existing(I(args, 0));
    if (surface != nullptr)
        SaveRegion(surface, ArgToString(args, 1), 0, 0, surface->m_width, surface->m_height);
}

BUILTIN(F_SurfaceSavePart)
{
    const CSurface* surface = Existing(I(args, 0));
    if (surface != nullptr)
        SaveRegion(surface, ArgToString(args, 1), I(args, 2), I(args, 3), I(args, 4), I(args, 5));
}

// The pixel word at (x, y), bytes R, G, B, A from the low end; 0 when nothing could be read.
uint32_t PixelAt(const CSurface* surface, int32_t x, int32_t y)
{
    uint8_t* p = Graphics_ReadSurfacePixels(SurfaceBackend(surface), x, y, 1, 1);
    if (p == nullptr)
        return 0;
    // Each byte is widened before shifting, so a high alpha byte cannot overflow a signed int.
    // Bytes 0x11, 0x22, 0x33, 0xFF give 0xFF332211.
    const uint32_t value = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    MEM_FREE(p);
    return value;
}

BUILTIN(F_SurfaceGetPixel)
{
    const CSurface* surface = Existing(I(args, 0));
    // Drops the alpha byte, so 0xFF332211 comes back as 0x332211; the ext variant returns the
    // whole word.
    if (surface != nullptr)
        Real(result, PixelAt(surface, I(args, 1), I(args, 2)) & 0xFFFFFFu);
}

BUILTIN(F_SurfaceGetPixelExt)
{
    const CSurface* surface = Existing(I(args, 0));
    // The word is unsigned, so full alpha gives a large positive real (0xFF332211 is 4281541137)
    // and not a negative one.
    if (surface != nullptr)
        Real(result, PixelAt(surface, I(args, 1), I(args, 2)));
}

// Copies a rectangle by binding the destination as the target for the duration of the copy. Both
// surfaces are checked before anything is bound, so a bad id changes no state.
void CopySurface(int32_t destination, int32_t x, int32_t y, int32_t source, int32_t left, int32_t top, int32_t width,
                 int32_t height)
{
    const CSurface* to = Existing(destination);
    if (to == nullptr)
        return;
    const CSurface* from = Existing(source);
    if (from == nullptr)
        return;
    // A push that wrote no stack entry must not be popped: that pop would be unbalanced.
    const int32_t depth = g_SurfaceStackDepth;
    const bool pushed = PushSurfaceTarget(0, destination);
    if (pushed)
    {
        // With blending and depth testing off, source pixels replace the destination's, alpha
        // included, instead of mixing with them. The saved state confines that to this copy.
        PushGPUState();
        SetRenderState(RS_ALPHABLENDENABLE, 0);
        SetRenderState(RS_ZENABLE, 0);
        Graphics_CopyTextureToSurface(SurfaceBackend(to), x, y, SurfaceBackend(from), left, top, width, height);
        PopGPUState();
    }
    // The depth decides, not the push result: a push that failed after writing its entry still has
    // to be undone.
    if (g_SurfaceStackDepth > depth)
        PopSurfaceTarget();
}

BUILTIN(F_SurfaceCopy)
{
    // Looked up without a report, since CopySurface reports a missing source itself; the zero size
    // is then not used.
    const CSurface* from = GetSurface(I(args, 3));
    CopySurface(I(args, 0), I(args, 1), I(args, 2), I(args, 3), 0, 0, from != nullptr ? from->m_width : 0,
                from != nullptr ? from->m_height : 0);
}

BUILTIN(F_SurfaceCopyPart)
{
    CopySurface(I(args, 0), I(args, 1), I(args, 2), I(args, 3), I(args, 4), I(args, 5), I(args, 6), I(args, 7));
}

#undef BUILTIN

// Script name, function and argument count. The functions index args without looking at argc, so
// the count has to cover the highest index read: draw_surface_general reads up to args[14] and is
// listed with 15.
const BuiltinTableRow kSurfaceBuiltins[] = {
    {"surface_create", F_SurfaceCreate, 2},
    {"surface_create_ext", F_SurfaceCreateExt, 3},
    {"surface_resize", F_SurfaceResize, 3},
    {"surface_exists", F_SurfaceExists, 1},
    {"surface_free", F_SurfaceFree, 1},
    {"surface_get_width", F_SurfaceGetWidth, 1},
    {"surface_get_height", F_SurfaceGetHeight, 1},
    {"surface_get_texture", F_SurfaceGetTexture, 1},
    {"surface_set_target", F_SurfaceSetTarget, 1},
    {"surface_get_target", F_SurfaceGetTarget, 0},
    {"surface_set_target_ext", F_SurfaceSetTargetExt, 2},
    {"surface_get_target_ext", F_SurfaceGetTargetExt, 1},
    {"surface_reset_target", F_SurfaceResetTarget, 0},
    {"surface_depth_disable", F_SurfaceDepthDisable, 1},
    {"surface_get_depth_disable", F_SurfaceGetDepthDisable, 0},
    {"draw_surface", F_DrawSurface, 3},
    {"draw_surface_ext", F_DrawSurfaceExt, 8},
    {"draw_surface_part", F_DrawSurfacePart, 7},
    {"draw_surface_part_ext", F_DrawSurfacePartExt, 11},
    {"draw_surface_general", F_DrawSurfaceGeneral, 15},
    {"draw_surface_stretched", F_DrawSurfaceStretched, 5},
    {"draw_surface_stretched_ext", F_DrawSurfaceStretchedExt, 7},
    {"draw_surface_tiled", F_DrawSurfaceTiled, 3},
    {"draw_surface_tiled_ext", F_DrawSurfaceTiledExt, 7},
    {"surface_save", F_SurfaceSave, 2},
    {"surface_save_part", F_SurfaceSavePart, 6},
    {"surface_getpixel", F_SurfaceGetPixel, 3},
    {"surface_getpixel_ext", F_SurfaceGetPixelExt, 3},
    {"surface_copy", F_SurfaceCopy, 4},
    {"surface_copy_part", F_SurfaceCopyPart, 8},
};
} // namespace

void Surface_RegisterBuiltins()
{
    for (const BuiltinTableRow& row : kSurfaceBuiltins)
        BuiltinRegistry_Add(row.name, row.function, row.argCount, 0);
}
