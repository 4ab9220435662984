// stand-in: the least room drawing the frame needs until layers, views, cameras and the application
// surface are built: one view over the whole room through the whole window (device port 0 set for
// it, so the mouse and pixel reads map through it), the room's colour, and
// the draw-begin, draw and draw-end events of the active instances in depth order, an instance
// without a draw event drawing its sprite. Weak, so the real room drawing replaces it.
#include <algorithm>

#include "Files/Code/Event_Dispatch.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

namespace
{
constexpr int32_t kDrawEvent = 8;
constexpr int32_t kDraw = 0, kDrawBegin = 72, kDrawEnd = 73;

bool Drawable(const CInstance* instance)
{
    return (instance->m_instFlags & IF_VISIBLE) != 0 &&
           (instance->m_instFlags & (IF_MARKED | IF_DEACTIVATED)) == 0 && instance->m_pObject != nullptr;
}

// The event for every drawable instance that has it, in list order. The next link is read before
// the event runs, since the event may destroy its own instance.
void PerformDrawEvent(int32_t number)
{
    for (CInstance* instance = g_CurrentRoom->m_pFirstActive; instance != nullptr;)
    {
        CInstance* next = instance->m_pNextActive;
        if (Drawable(instance) && instance->m_pObject->HasEvent(kDrawEvent, number))
            PerformEventFilteredCatch(instance, instance, kDrawEvent, number);
        if (g_CurrentRoom == nullptr) return;
        instance = next;
    }
}

void DrawInstances()
{
    for (CInstance* instance = g_CurrentRoom->m_pFirstActive; instance != nullptr;)
    {
        CInstance* next = instance->m_pNextActive;
        if (Drawable(instance))
        {
            SetDrawDepth(std::min(instance->i_depth, 11000.0f));
            if (instance->m_pObject->HasEvent(kDrawEvent, kDraw))
                PerformEventFilteredCatch(instance, instance, kDrawEvent, kDraw);
            else if (Sprite_Exists(instance->i_spriteindex))
            {
                CSprite* sprite = Sprite_Data(instance->i_spriteindex);
                if (instance->m_instFlags & IF_SIMPLEDRAW)
                    sprite->DrawInstanceSimple(instance);
                else
                    sprite->DrawInstance(instance);
            }
        }
        if (g_CurrentRoom == nullptr) return;
        instance = next;
    }
}
} // namespace

__attribute__((weak)) void DrawRoom()
{
    if (g_CurrentRoom == nullptr) return;
    CRoom* room = g_CurrentRoom;
    // The one view's device port: the whole room through the whole window, in window pixels.
    for (int32_t i = 0; i < 8; ++i)
        ClearDevicePort(i);
    g_AppSurfaceInUse = g_AppSurfaceEnabled;
    g_PortScaleX = g_PortScaleY = 1.0f;
    SetDevicePort(0, -1, -1, 0.0f, 0.0f, float(g_ClientWidth), float(g_ClientHeight), 0.0f, 0.0f, float(room->m_width),
                  float(room->m_height), 0.0f);
    SetViewport(0, 0, g_ClientWidth, g_ClientHeight);
    SetViewArea(0.0f, 0.0f, float(room->m_width), float(room->m_height), 0.0f);
    MarkViewBoundsDirty();
    if (room->m_showColour) Graphics_Clear((room->m_colour & 0xFFFFFFu) | 0xFF000000u, 0, 7, 1.0f);

    PerformDrawEvent(kDrawBegin);
    if (g_CurrentRoom == nullptr) return;
    SetDrawDepth(12000.0f);
    DrawInstances();
    if (g_CurrentRoom == nullptr) return;
    SetDrawDepth(-12000.0f);
    PerformDrawEvent(kDrawEnd);
    Graphics_Flush();
    SetDrawDepth(0.0f);
}

// The default camera of a game with cameras: made at load, before the rooms' view cameras, so it
// takes id 0.
__attribute__((weak)) void Camera_InitDefault()
{
    const CCamera* camera = g_CameraManager.CreateCamera();
    g_DefaultCameraId = camera != nullptr ? camera->GetID() : -1;
}

// stand-in: the GUI layer is not drawn yet; its flag stays off and its view is the whole window.
__attribute__((weak)) bool g_DrawingGUI = false;
__attribute__((weak)) void Room_SetGUIView()
{
    SetViewport(0, 0, g_ClientWidth, g_ClientHeight);
    SetViewArea(0.0f, 0.0f, float(g_ClientWidth), float(g_ClientHeight), 0.0f);
}

// stand-in: the camera is given the rectangle and angle and applied, without the cache of states.
__attribute__((weak)) void Camera_ApplyView(CCamera* camera, float x, float y, float width, float height, float angle)
{
    if (camera == nullptr) return;
    camera->SetViewX(x);
    camera->SetViewY(y);
    camera->SetViewWidth(width);
    camera->SetViewHeight(height);
    camera->SetViewAngle(angle);
    camera->Build2DView(x + width * 0.5f, y + height * 0.5f);
    camera->Apply();
}

__attribute__((weak)) void Camera_ApplyDefaultView(float x, float y, float width, float height, float angle)
{
    Camera_ApplyView(g_CameraManager.GetCamera(g_DefaultCameraId), x, y, width, height, angle);
    g_CameraManager.SetActiveCamera(g_DefaultCameraId);
}
