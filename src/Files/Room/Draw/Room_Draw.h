// Room drawing: the frame's views, layers, draw events, camera cache and GUI transform.
#pragma once

#include <cstdint>

#include "Files/Graphics/Graphics_Camera.h"

class CLayer;
struct RValue;

constexpr int32_t kCameraCacheSize = 16;
struct CameraCacheEntry
{
    CCamera camera;
    int64_t stamp = -1; // frame of its last use, -1 free
};
extern CameraCacheEntry g_CameraCache[kCameraCacheSize];
extern float g_CameraCacheEpsilon;

extern int32_t g_CurrentViewIndex;
extern bool g_ForceLayerDepth;
extern float g_ForcedLayerDepth;
// The GUI size (negative: the application surface's) and the maximise switch with its offsets
// (2147483648.0 unset) and scales, set by the display built-ins.
extern int32_t g_GUIWidth, g_GUIHeight;
extern bool g_GUIMaximise;
extern float g_GUIMaximiseOffsetX, g_GUIMaximiseOffsetY;
extern float g_GUIMaximiseScaleX, g_GUIMaximiseScaleY;
// Window to GUI coordinates (row 3 the translation), kept by Room_ApplyGUITransform; g_GUIReady
// once it has been computed.
extern float g_GUIMatrix[16];
extern bool g_GUIReady;

// Called for each step drawing takes that tests follow (hooks, scripts, events, clears: 0 before
// the first pre-draw instance, 1 deferred past the views, 2 at once).
using DrawLog = void (*)(const char* what, int32_t a, int32_t b);
extern DrawLog g_DrawLog;
// The cursor sprite's image index.
extern int32_t g_CursorImage;

void DrawRoom();
void DrawTheRoom(const float* area);
void Room_DrawLayers(const float* area);
void Room_DrawLegacyDepthOrdered(const float* area);
void Room_DrawLegacyInstancesAndParticles(const float* area);
void Room_DrawLegacyInstances(const float* area);
void Room_PerformDrawEvent(const float* area, int32_t type, int32_t number);
bool Room_PerformDrawEventChecked(const float* area, int32_t type, int32_t number, bool clearFirst);
void Layer_RunScript(CLayer* layer, const RValue* value, int32_t type, int32_t number);
void Layer_ApplyShader(int32_t shader);
void Layer_ResetShader(int32_t shader);
void Layer_CallEffectHook(CLayer* layer, const char* name, int32_t type, int32_t number);
void Camera_ApplyView(CCamera* camera, float x, float y, float width, float height, float angle);
void Camera_ApplyDefaultView(float x, float y, float width, float height, float angle);
void Room_PrepareViews();
void Room_UpdateViews();
void Room_UpdateApplicationSurfaceSize();
// With keep aspect the surface keeps its shape, centred; with reset states it is copied as it
// stands (culling, depth test, fog, blending, alpha test off) and the window's presentation
// rectangle records where it went.
void Room_DrawApplicationSurface(int32_t surface, float x, float y, float width, float height, bool keepAspect,
                                 bool resetStates);
void Room_ComputeGUITransform(float* view, float* inverse, float* scaleX, float* scaleY, float* offsetX,
                              float* offsetY);
void Room_ApplyGUITransform();
void Room_SetGUIView();
