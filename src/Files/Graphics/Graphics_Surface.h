// Surfaces: off-screen render-target textures known to scripts by small integer ids, drawn as
// textured quads and read back, and the stack of render targets through which drawing is
// redirected into a surface and restored.
#pragma once

#include <cstdint>

#include "Platform/Hash.h"

class TBitmap;
class CCamera;

struct CSurface
{
    int32_t m_id;
    int32_t m_texture; // texture id of the render target, -1 none
    int32_t m_width;
    int32_t m_height;
};

struct SurfaceStackEntry
{
    int32_t viewport[4];
    float view[5]; // x, y, width, height, angle
    float viewMat[16];
    float projMat[16];
    uint8_t cullingOff;
    int32_t targets[4];
};

constexpr int32_t kNoApplicationSurface = int32_t(0xFEEEDEADu);
constexpr int32_t kSurfaceStackSize = 17;

// The surface map (id to record), made on first use and torn down by FreeSurfaceMap.
extern ChainedHash<CSurface>* g_Surfaces;
extern int32_t g_NextSurfaceId;
extern int32_t g_SurfaceTargets[4];
extern SurfaceStackEntry g_SurfaceStack[kSurfaceStackSize];
extern int32_t g_SurfaceStackDepth;
extern int32_t g_ApplicationSurface;
extern int32_t g_AppSurfaceWidth, g_AppSurfaceHeight;
extern bool g_AppSurfaceResizePending;
extern int32_t g_AppSurfaceRequestedWidth, g_AppSurfaceRequestedHeight;
extern bool g_SurfaceDepthEnabled; // new surfaces get a depth buffer

// The game-state reset: no application surface (one still made is freed), its size -1 by -1, and
// drawn to the window automatically again.
void ResetApplicationSurfaceState();

CSurface* GetSurface(int32_t id);
bool SurfaceExists(int32_t id);
// A negative id makes a new surface; an id of 0 or more re-creates that surface's texture.
// Returns the id, or -1 (the surface is then gone).
int32_t CreateSurface(int32_t width, int32_t height, int32_t id);
// formatKind as CreateBlankTexture's (1 one channel, 2 two channels, others RGBA).
int32_t CreateSurfaceFormat(int32_t width, int32_t height, int32_t id, int32_t formatKind);
bool ResizeSurface(int32_t id, int32_t width, int32_t height);
// The application surface is freed only with force.
void FreeSurface(int32_t id, bool force);
bool IsSurfaceOnStack(int32_t id);
void FreeAllSurfaces();
// Records and nodes only; the textures are left alone (program end).
void FreeSurfaceMap();
int32_t GetSurfaceWidth(int32_t id);
int32_t GetSurfaceHeight(int32_t id);
int32_t GetSurfaceTexture(int32_t id);

bool PushSurfaceTarget(int32_t slot, int32_t id);
bool PopSurfaceTarget();
int32_t GetSurfaceTarget();
int32_t GetSurfaceTargetExt(int32_t slot);
// The current slot-0 surface target: its size and its texture's (padded) size.
bool Surface_GetCurrentTarget(int32_t* width, int32_t* height, int32_t* textureWidth, int32_t* textureHeight);

// Angles in degrees.
void DrawSurface(int32_t id, float x, float y);
void DrawSurfaceExt(int32_t id, uint32_t colour, float x, float y, float xscale, float yscale, float angle,
                    float alpha);
void DrawSurfaceStretched(int32_t id, uint32_t colour, float x, float y, float width, float height, float alpha);
bool DrawSurfacePart(int32_t id, uint32_t colour, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float alpha);
// Colours: top left, top right, bottom right, bottom left.
void DrawSurfaceGeneral(int32_t id, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left, float top,
                        float width, float height, float x, float y, float xscale, float yscale, float angle,
                        float alpha);
void DrawSurfaceTiled(int32_t id, bool tileX, bool tileY, uint32_t colour, float x, float y, float xscale,
                      float yscale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha);

// A new 32-bit bitmap of the rectangle (the caller deletes it); pixels outside the surface are 0.
TBitmap* GrabSurfaceRegion(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);

// ---- Room drawing's ----

extern bool g_DrawingGUI; // on while the GUI layer is drawn

// ---- Neighbours ----


// ---- Built-ins ----

// Registers the surface built-ins (a part of the graphics built-ins).
void Surface_RegisterBuiltins();
