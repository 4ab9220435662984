// The frame's drawing: every visible view of the current room, layer by layer from the back (or the
// legacy backgrounds, instances and tiles), into the application surface or the window, then the
// GUI; the camera cache and the views' device ports.
#include "Files/Room/Draw/Room_Draw.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/VM_Error.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_RenderStateM.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Draw/Room_DrawElements.h"
#include "Files/Room/Draw/Room_DrawSequence.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Numbers.h"

// Draws one frame in the order set by DrawRoom: the Pre-Draw event on the window, the room into
// the application surface or straight to the window, Post-Draw, the surface onto the window, then
// the GUI events and the cursor. Each view passes through DrawTheRoom, which takes the layer path
// if the room has layers and a depth-ordered legacy path otherwise. Room_UpdateViews has to run
// earlier in the frame, as it moves cameras and views. Event handlers may change the room, so the
// code remembers the room it started with and gives up as soon as g_CurrentRoom differs.
int32_t g_CurrentViewIndex = 0;
bool g_DrawingGUI = false;
bool g_ForceLayerDepth = false;
float g_ForcedLayerDepth = 0.0f;
// Recently built 2D cameras, shared by all views whichever camera asks. A negative stamp marks an
// empty entry; otherwise it is the frame in which the entry was last used.
CameraCacheEntry g_CameraCache[kCameraCacheSize];
float g_CameraCacheEpsilon = 1e-5f;
DrawLog g_DrawLog = nullptr;
uint8_t g_CullingOff = 0;
int32_t g_CursorImage = 0;
// If either size is negative, both are ignored and the GUI takes the size of the application
// surface, or of the client area when that surface is not in use.
int32_t g_GUIWidth = -1, g_GUIHeight = -1;
bool g_GUIMaximise = false;
// The value 2147483648 means that no offset was set and counts as 0 in Room_ComputeGUITransform.
float g_GUIMaximiseOffsetX = 2147483648.0f, g_GUIMaximiseOffsetY = 2147483648.0f;
// Takes window pixels to GUI coordinates; it holds the inverse of the GUI view once g_GUIReady is
// true.
float g_GUIMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
bool g_GUIReady = false;
float g_GUIMaximiseScaleX = 1.0f, g_GUIMaximiseScaleY = 1.0f;

namespace
{
constexpr int32_t kDrawEvent = 8;
constexpr int32_t kDraw = 0, kDrawBegin = 72, kDrawEnd = 73, kPreDraw = 76, kPostDraw = 77, kGUI = 64,
                  kGUIBegin = 74, kGUIEnd = 75;
// The setting as of the previous frame, so that switching the surface on again is noticed and its
// size is taken afresh from the window.
bool s_appSurfaceWasEnabled = false;

void Log(const char* what, int32_t a, int32_t b)
{
    if (g_DrawLog != nullptr) g_DrawLog(what, a, b);
}

float LayerDepth(const CLayer* layer)
{
    return g_ForceLayerDepth ? g_ForcedLayerDepth : float(layer->m_depth);
}

// Callers use m_pObject without a test of their own after this, so the null check here protects
// them.
bool Drawable(const CInstance* instance)
{
    return (instance->m_instFlags & IF_VISIBLE) != 0 && (instance->m_instFlags & (IF_MARKED | IF_DEACTIVATED)) == 0 &&
           instance->m_pObject != nullptr;
}

float* WindowRect(float* r)
{
    r[0] = 0.0f;
    r[1] = 0.0f;
    r[2] = float(g_ClientWidth);
    r[3] = float(g_ClientHeight);
    return r;
}

void SetVisibleArea(const float* area)
{
    g_VisibleRoomRect[0] = area[0];
    g_VisibleRoomRect[1] = area[1];
    g_VisibleRoomRect[2] = area[2];
    g_VisibleRoomRect[3] = area[3];
}

float* CurrentArea(float* r)
{
    // The bounds are brought up to date first and then copied, so the caller's area does not
    // change when a handler alters the global rectangle.
    UpdateVisibleRoomBounds();
    for (int i = 0; i < 4; ++i)
        r[i] = g_VisibleRoomRect[i];
    return r;
}
} // namespace

// Layer shaders go through the built-ins themselves, so a layer selects exactly as a script does.
// A layer keeps its shader index unchecked: one that names no shader selects nothing rather than
// raising in the middle of the room's drawing.
void Layer_ApplyShader(int32_t shader)
{
    if (shader == -1) return;
    Log("shader_set", shader, 0);
    if (!Shaders_IsValid(shader)) return;
    RValue argument, result;
    SetRealValue(&argument, double(shader));
    SetUndefined(&result);
    F_ShaderSet(result, nullptr, nullptr, 1, &argument);
}
void Layer_ResetShader(int32_t shader)
{
    if (shader == -1) return;
    Log("shader_reset", shader, 0);
    if (!Shaders_IsValid(shader)) return;
    RValue argument, result;
    SetRealValue(&argument, double(shader));
    SetUndefined(&result);
    F_ShaderReset(result, nullptr, nullptr, 1, &argument);
}

void Layer_RunScript(CLayer* layer, const RValue* value, int32_t type, int32_t number)
{
    // An object value is called as a method, a real or int32 is a script index, and any other kind
    // gives -1 and runs nothing.
    const uint32_t kind = value->kind & KIND_MASK;
    const bool method = kind == VALUE_OBJECT;
    const int32_t index = kind == VALUE_REAL ? Number_ToInt32(value->val) : kind == VALUE_INT32 ? value->v32 : -1;
    if (!method && index == -1) return;
    Log(method ? "script:method" : "script", layer->m_id, index);
    // The script sees the layer's id as its event object. The previous values are put back at the
    // end, because the call may happen in the middle of another event.
    const int32_t savedObject = g_CurrentEventObject, savedType = g_CurrentEventType, savedNumber = g_CurrentEventNumber;
    g_CurrentEventObject = layer->m_id;
    g_CurrentEventType = type;
    g_CurrentEventNumber = number;
    RValue result;
    SetUndefined(&result);
    if (method)
    {
        // The call needs a value it may write to, while value is const and points into the layer.
        RValue call = *value;
        JS_CallValue(g_GlobalObject, &result, &call, 0, nullptr);
    }
    else
    {
        // Script indices need an instance to run on, so one helper is made at first use and kept
        // for all layers. It carries the layer's id just for the length of the call.
        if (g_LayerSelfInstance == nullptr) g_LayerSelfInstance = new CInstance(0, g_ObjectInternalIndex, false, 0.0f, 0.0f);
        CInstance* self = g_LayerSelfInstance;
        self->m_instFlags |= IF_HASLAYER;
        self->i_layerid = layer->m_id;
        Script_Perform(index, self, self, 0, &result, nullptr);
        self->m_instFlags &= ~IF_HASLAYER;
        self->i_layerid = -1;
    }
    FreeValue(&result);
    g_CurrentEventObject = savedObject;
    g_CurrentEventType = savedType;
    g_CurrentEventNumber = savedNumber;
}

namespace
{
void LayerBegin(CLayer* layer, int32_t type, int32_t number)
{
    if (layer->m_effectDrawn)
    {
        Log("layer_begin", layer->m_id, 0);
        Layer_CallEffectHook(layer, "layer_begin", type, number);
    }
    Layer_ApplyShader(layer->m_shader);
    Layer_RunScript(layer, &layer->m_beginScript, type, number);
}
void LayerEnd(CLayer* layer, int32_t type, int32_t number)
{
    // The reverse of LayerBegin: script, shader, then effect, so the effect encloses everything
    // the layer draws.
    Layer_RunScript(layer, &layer->m_endScript, type, number);
    Layer_ResetShader(layer->m_shader);
    if (layer->m_effectDrawn)
    {
        Log("layer_end", layer->m_id, 0);
        Layer_CallEffectHook(layer, "layer_end", type, number);
    }
}

// A draw event through the layers (or the active list without layers). With clearFirst the target
// is cleared to the window colour before the first instance runs the event; setDepth gives each
// layer's instances the layer's (or the forced) depth.
bool PerformDrawEvent(const float* area, int32_t type, int32_t number, bool setDepth, bool clearFirst)
{
    SetVisibleArea(area);
    CRoom* room = g_CurrentRoom;
    if (room == nullptr) return false;
    bool cleared = false;
    // The clear waits for the first handler that really runs. If none does, the function returns
    // false and the caller still has to clear.
    auto run = [&](CInstance* instance) {
        if (clearFirst && !cleared)
        {
            DrawClear(uint32_t(GetWindowColour()));
            Log("clear", 0, 0);
            cleared = true;
        }
        Log("event", instance->m_id, number);
        PerformEventFilteredCatch(instance, instance, type, number);
    };
    if (room->m_layerCount == 0)
    {
        for (CInstance* instance = room->m_pFirstActive; instance != nullptr;)
        {
            // The next link is read before the handler runs, as the handler may take this instance
            // out of the list.
            CInstance* next = instance->m_pNextActive;
            if (Drawable(instance) && instance->m_pObject->HasEvent(type, number)) run(instance);
            // After a room change the saved link belongs to a room that is no longer current, so
            // the walk must not go on.
            if (g_CurrentRoom != room) return cleared;
            instance = next;
        }
        return cleared;
    }
    // No object has the event: no layer is visited.
    bool any = false;
    // This scan ignores visibility, and the next one counts deactivated instances too. Layers are
    // therefore visited, with their scripts, shaders and effects, even if no instance ends up
    // running the event; when the scans find nothing, none of those run.
    for (CInstance* instance = room->m_pFirstActive; instance != nullptr && !any; instance = instance->m_pNextActive)
        any = instance->m_pObject != nullptr && (instance->m_instFlags & IF_MARKED) == 0 &&
              instance->m_pObject->HasEvent(type, number);
    for (CInstance* instance = room->m_pFirstDeactive; instance != nullptr && !any;
         instance = instance->m_pNextActive)
        any = instance->m_pObject != nullptr && instance->m_pObject->HasEvent(type, number);
    if (!any) return false;
    for (CLayer* layer = room->m_pLastLayer; layer != nullptr;)
    {
        CLayer* prev = layer->m_prev;
        if (layer->m_visible)
        {
            LayerBegin(layer, type, number);
            if (setDepth) SetDrawDepth(LayerDepth(layer));
            // Only the instance elements at the head of the list are walked: another kind of
            // element ends the loop, and so does a deactivated instance.
            for (CLayerElement* e = layer->m_first; e != nullptr && e->m_kind == eLE_Instance;)
            {
                CLayerElement* next = e->m_next;
                CInstance* instance = static_cast<CLayerInstanceElement*>(e)->m_instance;
                if (instance != nullptr)
                {
                    if ((instance->m_instFlags & IF_DEACTIVATED) != 0) break;
                    if ((instance->m_instFlags & (IF_VISIBLE | IF_MARKED)) == IF_VISIBLE &&
                        instance->m_pObject != nullptr && instance->m_pObject->HasEvent(type, number))
                        run(instance);
                    if (g_CurrentRoom != room) return cleared;
                }
                e = next;
            }
            LayerEnd(layer, type, number);
        }
        layer = prev;
    }
    return cleared;
}
} // namespace

void Room_PerformDrawEvent(const float* area, int32_t type, int32_t number)
{
    PerformDrawEvent(area, type, number, true, false);
}

bool Room_PerformDrawEventChecked(const float* area, int32_t type, int32_t number, bool clearFirst)
{
    // Leaves the draw depth alone, unlike Room_PerformDrawEvent, and passes on whether the clear
    // took place, which DrawRoom needs for the Pre-Draw event.
    return PerformDrawEvent(area, type, number, false, clearFirst);
}

void Room_DrawLayers(const float* area)
{
    CRoom* room = g_CurrentRoom;
    if (room == nullptr) return;
    for (CLayer* layer = room->m_pLastLayer; layer != nullptr;)
    {
        CLayer* prev = layer->m_prev;
        if (layer->m_visible)
        {
            // Set before LayerBegin, so whatever the begin script draws already lies at the
            // layer's depth. All elements of the layer share it.
            SetDrawDepth(LayerDepth(layer));
            LayerBegin(layer, kDrawEvent, kDraw);
            for (CLayerElement* e = layer->m_first; e != nullptr;)
            {
                CLayerElement* next = e->m_next;
                switch (e->m_kind)
                {
                case eLE_Background: Layer_DrawBackground(area, layer, static_cast<CLayerBackgroundElement*>(e)); break;
                case eLE_Instance:
                    // A true result ends this layer's elements, but LayerEnd still runs for it.
                    if (Layer_DrawInstanceElement(static_cast<CLayerInstanceElement*>(e))) next = nullptr;
                    break;
                case eLE_Tilemap:
                    Layer_DrawTilemap(area, layer, static_cast<CLayerTilemapElement*>(e), 0.0f, 0.0f, 0.0f);
                    break;
                case eLE_Tile: Layer_DrawTile(area, layer, static_cast<CLayerTileElement*>(e)); break;
                case eLE_Sprite:
                {
                    auto* s = static_cast<CLayerSpriteElement*>(e);
                    // The sprite may have been deleted since the element was made, so it is looked
                    // up at each draw. Its position is relative to the layer's offset.
                    if (Sprite_Exists(s->m_sprite))
                        Sprite_Data(s->m_sprite)
                            ->DrawExt(s->m_imageIndex, s->m_x + layer->m_x, s->m_y + layer->m_y, s->m_xscale,
                                      s->m_yscale, s->m_angle, s->m_colour, s->m_alpha);
                    break;
                }
                case eLE_ParticleSystem:
                    ParticleSystem_DrawAutomatic(static_cast<CLayerParticleElement*>(e)->m_systemId);
                    break;
                case eLE_Sequence: Layer_DrawSequence(area, layer, static_cast<CLayerSequenceElement*>(e)); break;
                default:
                    // stand-in: legacy tilemaps draw once their unit lands.
                    break;
                }
                if (g_CurrentRoom != room) return;
                e = next;
            }
            LayerEnd(layer, kDrawEvent, kDraw);
        }
        layer = prev;
    }
    Graphics_Flush();
}

namespace
{
void DrawLegacyBackgrounds(CRoom* room, const float* area, bool foreground)
{
    // Called twice per room, for the back ones before the instances and for the foreground ones
    // after them. The area's edges are turned into a position and a size for the tiling.
    for (RoomBackground* b : room->m_backgrounds)
        if (b != nullptr && b->visible && b->foreground == foreground && Background_Exists(b->index))
            Background_Data(b->index)
                ->DrawTiled(b->tileH, b->tileV, uint32_t(b->blend), b->x, b->y, b->xscale, b->yscale, b->alpha, area[0],
                            area[1], area[2] - area[0], area[3] - area[1]);
}

void DrawLegacyInstance(CInstance* instance, bool setDepth = true)
{
    // The cap keeps every instance in front of the backgrounds, which DrawTheRoom puts at 12000: a
    // depth of 15000 is drawn at 11000.
    if (setDepth) SetDrawDepth(std::min(instance->i_depth, 11000.0f));
    Log("draw", instance->m_id, 0);
    // A Draw event replaces the default drawing altogether; the sprite is drawn only for objects
    // without one.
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
} // namespace

// Particle systems, instances and legacy tiles merged by depth, greatest first; at equal depths
// the instance goes before the particles, and the particles before the tile.
void Room_DrawLegacyDepthOrdered(const float* area)
{
    CRoom* room = g_CurrentRoom;
    if (room == nullptr) return;
    // A three-way merge that compares just the head of each sequence, so instances and tiles must
    // already run from the greatest depth down. DrawRoom sorts the tiles for this.
    int32_t t = 0;
    CInstance* instance = room->m_pFirstActive;
    float particles = ParticleSystem_MaxDepth();
    for (;;)
    {
        while (instance != nullptr && !Drawable(instance))
            instance = instance->m_pNextActive;
        while (t < room->m_tileCount && !room->m_pTiles[t].visible)
            ++t;
        const bool haveTile = t < room->m_tileCount;
        // A depth of -1e8 or less means that no particle system is left to draw.
        const bool haveParticles = particles > -1e8f;
        if (instance == nullptr && !haveTile && !haveParticles) break;
        // The strict test against the instance and the loose one against the tile settle ties.
        // With all three at 100 the particles first yield to the instance; once the next instance
        // is at 50 they pass both tests, and the tile comes last.
        if (haveParticles && (instance == nullptr || particles > instance->i_depth) &&
            (!haveTile || particles >= room->m_pTiles[t].depth))
        {
            SetDrawDepth(std::min(particles, 11000.0f));
            ParticleSystem_DrawAtDepth(particles);
            if (g_CurrentRoom != room) return;
            particles = ParticleSystem_NextDepthBelow(particles);
            continue;
        }
        if (instance != nullptr && (!haveTile || instance->i_depth >= room->m_pTiles[t].depth))
        {
            CInstance* next = instance->m_pNextActive;
            DrawLegacyInstance(instance);
            if (g_CurrentRoom != room) return;
            instance = next;
            continue;
        }
        const RoomTile& tile = room->m_pTiles[t++];
        // A negative scale puts the far corner before the near one, hence the min and max below: x
        // 100, width 32 and scale -1 give x1 = 68, and the tile covers 68 to 100. The index has
        // already moved on, so skipping a tile cannot stall the loop.
        const float x1 = tile.x + float(tile.width) * tile.xscale, y1 = tile.y + float(tile.height) * tile.yscale;
        if (!Background_Exists(tile.background) || area[2] < std::min(tile.x, x1) || area[3] < std::min(tile.y, y1) ||
            area[0] > std::max(tile.x, x1) || area[1] > std::max(tile.y, y1))
            continue;
        SetDrawDepth(std::min(tile.depth, 11000.0f));
        Log("tile", tile.id, 0);
        Background_Data(tile.background)
            ->DrawPart(uint32_t(tile.blend), float(tile.left), float(tile.top), float(tile.width), float(tile.height),
                       tile.x, tile.y, tile.xscale, tile.yscale, tile.alpha);
    }
    Graphics_Flush();
}

void Room_DrawLegacyInstancesAndParticles(const float*)
{
    CRoom* room = g_CurrentRoom;
    if (room == nullptr) return;
    float particles = ParticleSystem_MaxDepth();
    for (CInstance* instance = room->m_pFirstActive; instance != nullptr;)
    {
        CInstance* next = instance->m_pNextActive;
        if (Drawable(instance))
        {
            // Draws the particle depths behind this instance. With instances at 100 and 0 and
            // particles at 100 and 50, the instance at 100 goes first, then both particle depths,
            // then the instance at 0.
            for (; particles > -1e8f && particles > instance->i_depth; particles = ParticleSystem_NextDepthBelow(particles))
                ParticleSystem_DrawAtDepth(particles);
            // The draw depth is left as DrawTheRoom set it; in this path the order of drawing
            // alone decides what covers what.
            DrawLegacyInstance(instance, false);
            if (g_CurrentRoom != room) return;
        }
        instance = next;
    }
    // What remains lies level with or in front of the last drawable instance.
    for (; particles > -1e8f; particles = ParticleSystem_NextDepthBelow(particles))
        ParticleSystem_DrawAtDepth(particles);
    Graphics_Flush();
}

void Room_DrawLegacyInstances(const float*)
{
    CRoom* room = g_CurrentRoom;
    if (room == nullptr) return;
    for (CInstance* instance = room->m_pFirstActive; instance != nullptr;)
    {
        CInstance* next = instance->m_pNextActive;
        if (Drawable(instance))
        {
            DrawLegacyInstance(instance, false);
            if (g_CurrentRoom != room) return;
        }
        instance = next;
    }
    Graphics_Flush();
}

void DrawTheRoom(const float* area)
{
    const ProfileStage stage(13);
    CRoom* room = g_CurrentRoom;
    if (room == nullptr) return;
    SetVisibleArea(area);
    MarkViewBoundsDirty();
    // The top byte is forced to FF whatever the room stores, so 0x00336699 clears to 0xFF336699.
    // The clear-display setting matters here only when the room shows no colour.
    if (room->m_showColour)
        Graphics_Clear((room->m_colour & 0xFFFFFFu) | 0xFF000000u, 0, 7, 1.0f);
    else if (room->m_clearDisplay)
        Graphics_Clear(0, 0, 6, 1.0f);
    Room_PerformDrawEvent(area, kDrawEvent, kDrawBegin);
    if (g_CurrentRoom != room) return;
    if (room->m_layerCount > 0)
        Room_DrawLayers(area);
    else
    {
        // The legacy depths nest: backgrounds at 12000, depth-sorted content at 11000 at most,
        // foregrounds at -12000. The -13000 set last stays in force for the Draw End event, since
        // Room_PerformDrawEvent sets depths only in rooms with layers.
        SetDrawDepth(12000.0f);
        DrawLegacyBackgrounds(room, area, false);
        // The full merge is also taken when there are tiles but no instances, or no instances at
        // all, because it can draw particles on their own. The two cheaper paths rely on there
        // being no tiles.
        if (room->m_tileCount > 0 || room->m_pFirstActive == nullptr)
            Room_DrawLegacyDepthOrdered(area);
        else if (ParticleSystem_MaxDepth() > -1e9f)
            Room_DrawLegacyInstancesAndParticles(area);
        else
            Room_DrawLegacyInstances(area);
        if (g_CurrentRoom != room) return;
        SetDrawDepth(-12000.0f);
        DrawLegacyBackgrounds(room, area, true);
        SetDrawDepth(-13000.0f);
    }
    Room_PerformDrawEvent(area, kDrawEvent, kDrawEnd);
}

// ---- Cameras ----

void Camera_InitDefault()
{
    const CCamera* camera = g_CameraManager.CreateCamera();
    g_DefaultCameraId = camera != nullptr ? camera->GetID() : -1;
    // A stamp of -1 makes an entry empty, so it can neither match a view nor outlive a used one
    // when a slot is chosen.
    for (CameraCacheEntry& entry : g_CameraCache)
    {
        entry.camera.Reset();
        entry.stamp = -1;
    }
}

void Camera_ApplyView(CCamera* camera, float x, float y, float width, float height, float angle)
{
    if (camera == nullptr) return;
    if (!camera->IsSimple2D())
    {
        // The angle comes in degrees and turns the up vector the opposite way. For a 640 by 480
        // view at 0,0 the eye is at 320,240,-640, looking at 320,240,0, and the height ratio is
        // -0.75; a zero width falls back to -1 to avoid dividing by zero.
        const float a = -angle * 3.14159265358979f / 180.0f;
        const float eye[3] = {x + width * 0.5f, y + height * 0.5f, -width};
        const float at[3] = {x + width * 0.5f, y + height * 0.5f, 0.0f};
        const float up[3] = {std::sin(a), std::cos(a), 0.0f};
        float view[16], projection[16];
        Matrix_BuildLookAt(view, eye, at, up);
        Matrix_BuildPerspective(projection, 1.0f, width != 0.0f ? -(height / width) : -1.0f, 1.0f, 32000.0f);
        camera->SetViewMatrix(view);
        camera->SetProjMatrix(projection);
        camera->Apply();
        SetViewBounds(x, y, width, height, angle);
        return;
    }
    const int64_t frame = g_TotalFrames;
    const float e = g_CameraCacheEpsilon;
    for (CameraCacheEntry& entry : g_CameraCache)
    {
        const CCamera& c = entry.camera;
        // All five values must agree within the epsilon. Neighbouring floats around 640 are
        // already about 6e-5 apart, so at such sizes the default of 1e-5 asks for equal values.
        if (entry.stamp >= 0 && std::fabs(c.GetViewHeight() - height) <= e && std::fabs(c.GetViewWidth() - width) <= e &&
            std::fabs(c.GetViewX() - x) <= e && std::fabs(c.GetViewY() - y) <= e &&
            std::fabs(c.GetViewAngle() - angle) <= e)
        {
            // Refreshing the stamp keeps a view that is still in use from being replaced below.
            entry.stamp = frame;
            camera->CopyFrom(&entry.camera);
            camera->Apply();
            return;
        }
    }
    camera->SetViewX(x);
    camera->SetViewY(y);
    camera->SetViewWidth(width);
    camera->SetViewHeight(height);
    camera->SetViewAngle(angle);
    camera->Build2DView(x + width * 0.5f, y + height * 0.5f);
    camera->Apply();
    CameraCacheEntry* slot = nullptr;
    for (CameraCacheEntry& entry : g_CameraCache)
        if (entry.stamp < 0)
        {
            slot = &entry;
            break;
        }
    // With no empty entry left, the one unused for longest is replaced: of the stamps 7, 3 and 9
    // the entry with 3 goes. On a tie the earlier slot is taken.
    if (slot == nullptr)
    {
        slot = &g_CameraCache[0];
        for (CameraCacheEntry& entry : g_CameraCache)
            if (entry.stamp < slot->stamp) slot = &entry;
    }
    slot->camera.CopyFrom(camera);
    slot->stamp = frame;
}

void Camera_ApplyDefaultView(float x, float y, float width, float height, float angle)
{
    Camera_ApplyView(g_CameraManager.GetCamera(g_DefaultCameraId), x, y, width, height, angle);
    g_CameraManager.SetActiveCamera(g_DefaultCameraId);
}

// ---- Views ----

namespace
{
// Legacy view following of an instance or of an object's first instance.
void FollowTarget(CRoom* room, RoomView* view)
{
    CInstance* target = nullptr;
    // Above 99999 the number is an instance id, from 0 up an object index, and below 0 nothing is
    // followed. The index must match exactly, so instances of descendant objects are not followed.
    if (view->objectFollow > 99999)
    {
        target = Instance_FindById(view->objectFollow);
        if (target != nullptr && (target->m_instFlags & (IF_MARKED | IF_DEACTIVATED)) != 0) target = nullptr;
    }
    else if (view->objectFollow >= 0)
        for (CInstance* i = room->m_pFirstActive; i != nullptr && target == nullptr; i = i->m_pNextActive)
            if (i->m_objectIndex == view->objectFollow && (i->m_instFlags & (IF_MARKED | IF_DEACTIVATED)) == 0)
                target = i;
    if (target == nullptr) return;
    const float px = std::floor(target->i_x), py = std::floor(target->i_y);
    auto axis = [](float pos, float at, float size, float border, float roomSize, int32_t speed) {
        float want = at;
        // When the two borders fill the view there is no free middle, and the target is simply
        // centred. Otherwise the view moves just far enough to keep the border: position 700, view
        // at 0 of size 640 and border 32 give 700 + 32 - 640 = 92.
        if (size <= 2.0f * border)
            want = pos - size / 2.0f;
        else if (at > pos - border)
            want = pos - border;
        else if (pos + border > at + size)
            want = pos + border - size;
        // The upper limit comes second and so wins when the view is larger than the room: room 500
        // and view 640 end at -140.
        want = std::max(want, 0.0f);
        want = std::min(want, roomSize - size);
        // Applied last, so the speed limit beats the room limits. A speed of 4 turns a wish to go
        // from 0 to 92 into 4; a negative speed means no limit and would give clamp reversed
        // bounds.
        if (speed >= 0) want = std::clamp(want, at - float(speed), at + float(speed));
        return want;
    };
    view->viewX = axis(px, view->viewX, view->viewW, float(view->hborder), float(room->m_width), view->hspeed);
    view->viewY = axis(py, view->viewY, view->viewH, float(view->vborder), float(room->m_height), view->vspeed);
}

// The device ports of the visible views and the scale from port units to the drawing surface.
void SetPorts(CRoom* room)
{
    for (int32_t i = 0; i < 8; ++i)
        ClearDevicePort(i);
    g_PortScaleX = g_PortScaleY = 1.0f;
    if (!room->m_enableViews) return;
    float left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    for (int32_t i = 0; i < 8; ++i)
    {
        const RoomView* v = room->m_views[i];
        if (v == nullptr || !v->visible) continue;
        SetDevicePort(i, v->surfaceId, v->cameraId, float(v->portX), float(v->portY), float(v->portW), float(v->portH),
                      v->viewX, v->viewY, v->viewW, v->viewH, v->angle);
        // The first visible port sets the box and later ones widen it; starting from the zeros
        // would wrongly pull the point 0,0 into it.
        if (!any || v->portX < left) left = float(v->portX);
        if (!any || v->portY < top) top = float(v->portY);
        // Ports are any 32-bit values: their far edges are summed as floats, which cannot overflow.
        if (!any || float(v->portX) + float(v->portW) > right) right = float(v->portX) + float(v->portW);
        if (!any || float(v->portY) + float(v->portH) > bottom) bottom = float(v->portY) + float(v->portH);
        any = true;
    }
    const float w = float(g_AppSurfaceInUse ? g_AppSurfaceWidth : g_ClientWidth);
    const float h = float(g_AppSurfaceInUse ? g_AppSurfaceHeight : g_ClientHeight);
    // An empty box keeps the scale at 1 and avoids a division by zero. Two 640 by 480 ports side
    // by side on a 1280 by 960 surface give scales of 1 and 2.
    if (any && right > left && bottom > top)
    {
        g_PortScaleX = w / (right - left);
        g_PortScaleY = h / (bottom - top);
    }
}
} // namespace

void Room_PrepareViews()
{
    CRoom* room = g_CurrentRoom;
    if (room == nullptr) return;
    if (!room->m_enableViews)
    {
        for (int32_t i = 0; i < 8; ++i)
            ClearDevicePort(i);
        return;
    }
    for (int32_t i = 0; i < 8; ++i)
    {
        RoomView* v = room->m_views[i];
        if (v == nullptr || !v->visible) continue;
        // Newer data lets the view's camera update itself, with the view index set meanwhile for
        // code that asks for it; older data follows the target here.
        if (g_IsDataVersion2)
        {
            g_CurrentViewIndex = i;
            if (CCamera* camera = g_CameraManager.GetCamera(v->cameraId)) camera->Update();
            g_CurrentViewIndex = 0;
        }
        else
            FollowTarget(room, v);
    }
    // Comes after the loop so that the device ports receive the view positions just computed.
    SetPorts(room);
}

// The Scroll stage: legacy backgrounds move by their speeds, then cameras and device ports.
void Room_UpdateViews()
{
    if (g_CurrentRoom == nullptr) return;
    for (RoomBackground* b : g_CurrentRoom->m_backgrounds)
    {
        if (b == nullptr) continue;
        b->x += b->hspeed;
        b->y += b->vspeed;
    }
    Room_PrepareViews();
}

void Room_UpdateApplicationSurfaceSize()
{
    CRoom* room = g_CurrentRoom;
    if (room == nullptr) return;
    // Ports and room sizes are any 32-bit values (from the file or from scripts): their sums are
    // taken in 64 bits and the result is at least one pixel.
    int64_t w = room->m_width, h = room->m_height;
    if (room->m_enableViews)
    {
        // The size reaches from 0,0 to the farthest port edge: ports of 640 by 480 at x 0 and x
        // 640 ask for 1280 by 480. Without a visible view it stays 8 by 8.
        w = h = 8;
        for (const RoomView* v : room->m_views)
            if (v != nullptr && v->visible)
            {
                w = std::max(w, int64_t(v->portX) + v->portW);
                h = std::max(h, int64_t(v->portY) + v->portH);
            }
    }
    // The inner max keeps the upper bound at 1 or more, as clamp requires its bounds to be in
    // order.
    w = std::clamp<int64_t>(w, 1, std::max(Graphics_GetScreenWidth(), 1));
    h = std::clamp<int64_t>(h, 1, std::max(Graphics_GetScreenHeight(), 1));
    if (w != GetWindowWidth() || h != GetWindowHeight()) SetScreenSize(int(w), int(h));
}

void Room_DrawApplicationSurface(int32_t surface, float x, float y, float width, float height, bool keepAspect,
                                 bool resetStates)
{
    // Drawing that is still batched has to go out under the old states before they are changed.
    Graphics_Flush();
    if (GetSurfaceTexture(surface) < 0) return;
    const float sw = float(GetSurfaceWidth(surface)), sh = float(GetSurfaceHeight(surface));
    if (resetStates)
        for (int state : {8, 1, 21, 13, 12, 5, 25})
            Graphics_ApplyRenderState(state, 0);
    float dx = x, dy = y, dw = width, dh = height;
    if (keepAspect && sw > 0.0f && sh > 0.0f)
    {
        // Fits the surface inside the target and centres it. A 640 by 480 surface in 1920 by 1080
        // would need a height of 1440, so the width becomes 1440 and x moves to 240; in 800 by 800
        // the height becomes 600 and y moves to 100.
        const float aspect = sw / sh;
        if (height > width / aspect)
        {
            dh = width * sh / sw;
            dy = y + (height - dh) / 2.0f;
        }
        else if (width / aspect > height)
        {
            dw = aspect * height;
            dx = x + (width - dw) / 2.0f;
        }
    }
    DrawSurfaceStretched(surface, 0xFFFFFF, dx, dy, dw, dh, 1.0f);
    // Flushed before the states are restored, so that the surface is drawn with the zeroed ones.
    Graphics_Flush();
    if (resetStates)
    {
        g_WindowPresentRect = {ClampToInt32(dx), 0, ClampToInt32(dx + dw), g_ClientHeight};
        ForceApplyRenderState();
    }
}

// ---- GUI ----

void Room_ComputeGUITransform(float* view, float* inverse, float* scaleX, float* scaleY, float* offsetX, float* offsetY)
{
    Matrix_Identity(view);
    Matrix_Identity(inverse);
    int32_t left, top, right, bottom;
    GetAppSurfaceDrawRect(&left, &top, &right, &bottom);
    const float drawnW = float(right - left), drawnH = float(bottom - top);
    float guiW = float(g_GUIWidth), guiH = float(g_GUIHeight);
    if (g_GUIWidth < 0 || g_GUIHeight < 0)
    {
        guiW = float(g_AppSurfaceInUse ? g_AppSurfaceWidth : g_ClientWidth);
        guiH = float(g_AppSurfaceInUse ? g_AppSurfaceHeight : g_ClientHeight);
    }
    const float winW = float(g_ClientWidth), winH = float(g_ClientHeight);
    float sx, sy, ox, oy;
    if (g_GUIMaximise)
    {
        // The origin of this view is the middle of the window, so half the window is taken off the
        // offset. The scale is used as given, whatever the GUI size.
        ox = (g_GUIMaximiseOffsetX == 2147483648.0f ? 0.0f : g_GUIMaximiseOffsetX) - std::floor(winW / 2.0f);
        oy = (g_GUIMaximiseOffsetY == 2147483648.0f ? 0.0f : g_GUIMaximiseOffsetY) - std::floor(winH / 2.0f);
        sx = g_GUIMaximiseScaleX;
        sy = g_GUIMaximiseScaleY;
    }
    else
    {
        // Stretches the GUI over the rectangle the surface is drawn in. A 640 wide GUI on 1280
        // drawn pixels has scale 2 and offset -640, so GUI x 320 lands on 0, the middle. An empty
        // GUI size gives scale 1 rather than a division by zero.
        sx = guiW > 0.0f ? drawnW / guiW : 1.0f;
        sy = guiH > 0.0f ? drawnH / guiH : 1.0f;
        ox = -drawnW / 2.0f;
        oy = -drawnH / 2.0f;
    }
    view[0] = sx;
    view[5] = sy;
    view[12] = ox;
    view[13] = oy;
    // Puts the flat GUI about halfway into the projection's depth range of 1 to 32000.
    view[14] += 16000.0f;
    inverse[0] = 1.0f / sx;
    inverse[5] = 1.0f / sy;
    // Undoes scale and offset starting from a window pixel. In a 1920 wide window with 1440 drawn
    // for a 640 wide GUI, the scale is 2.25 and the offset -720; pixel 240 gives 240 / 2.25 - (960
    // - 720) / 2.25 = 0, the GUI's left edge.
    inverse[12] -= (winW / 2.0f + ox) / sx;
    inverse[13] -= (winH / 2.0f + oy) / sy;
    inverse[14] -= 1.0f;
    *scaleX = sx;
    *scaleY = sy;
    *offsetX = ox;
    *offsetY = oy;
}

void Room_ApplyGUITransform()
{
    float view[16], inverse[16], sx, sy, ox, oy;
    Room_ComputeGUITransform(view, inverse, &sx, &sy, &ox, &oy);
    memcpy(g_GUIMatrix, inverse, sizeof g_GUIMatrix);
    g_GUIReady = true;
    Graphics_SetMatrix(MATRIX_VIEW, view);
    const float winW = float(g_ClientWidth), winH = float(g_ClientHeight);
    // The window's edges carried back into GUI units, rounded outwards so that partly visible
    // units count. With a width of 1280, scale 2 and offset -640 they run from 0 to 640.
    g_VisibleRoomRect[0] = float(Number_ToInt32(std::floor((-winW / 2.0f - ox) / sx)));
    g_VisibleRoomRect[1] = float(Number_ToInt32(std::floor((-winH / 2.0f - oy) / sy)));
    g_VisibleRoomRect[2] = float(Number_ToInt32(std::ceil((winW / 2.0f - ox) / sx)));
    g_VisibleRoomRect[3] = float(Number_ToInt32(std::ceil((winH / 2.0f - oy) / sy)));
    MarkViewBoundsDirty();
}

void Room_SetGUIView()
{
    SetViewport(0, 0, g_ClientWidth, g_ClientHeight);
    float projection[16];
    // One unit is one window pixel here, which is why the GUI view works with half window sizes.
    Matrix_BuildOrtho(projection, float(g_ClientWidth), -(float(g_ClientHeight) * float(g_RenderTargetOrientation)), 1.0f,
                      32000.0f);
    Graphics_SetMatrix(MATRIX_PROJECTION, projection);
    Room_ApplyGUITransform();
}

// ---- The frame ----

namespace
{
void PrepareApplicationSurface()
{
    const bool enabled = g_AppSurfaceEnabled;
    if (enabled)
    {
        // Made at the window's drawable size: the window starts at the size the game asks for.
        if (!s_appSurfaceWasEnabled || g_AppSurfaceWidth <= 0 || g_AppSurfaceHeight <= 0)
        {
            g_AppSurfaceWidth = g_ClientWidth;
            g_AppSurfaceHeight = g_ClientHeight;
        }
        // Also remakes the surface if it has been freed since the last frame; the max guards
        // against a window with no area.
        if (g_ApplicationSurface < 0 || !SurfaceExists(g_ApplicationSurface))
        {
            g_ApplicationSurface = CreateSurface(std::max(g_AppSurfaceWidth, 1), std::max(g_AppSurfaceHeight, 1), -1);
            g_WindowStateWidth = g_AppSurfaceWidth;
            g_WindowStateHeight = g_AppSurfaceHeight;
        }
        // A requested size is applied here, before DrawRoom makes the surface the render target,
        // and the request is then dropped.
        if (g_AppSurfaceResizePending && g_AppSurfaceRequestedWidth > 0 && g_AppSurfaceRequestedHeight > 0)
        {
            ResizeSurface(g_ApplicationSurface, g_AppSurfaceRequestedWidth, g_AppSurfaceRequestedHeight);
            g_AppSurfaceWidth = g_AppSurfaceRequestedWidth;
            g_AppSurfaceHeight = g_AppSurfaceRequestedHeight;
            g_AppSurfaceResizePending = false;
        }
    }
    else
    {
        g_AppSurfaceWidth = g_ClientWidth;
        g_AppSurfaceHeight = g_ClientHeight;
        if (g_ApplicationSurface != kNoApplicationSurface && SurfaceExists(g_ApplicationSurface))
            FreeSurface(g_ApplicationSurface, true);
        g_ApplicationSurface = kNoApplicationSurface;
    }
    s_appSurfaceWasEnabled = enabled;
    // Stays false if the surface could not be made, and the frame then draws straight to the
    // window.
    g_AppSurfaceInUse = enabled && SurfaceExists(g_ApplicationSurface);
}

void WholeWindowView()
{
    SetViewport(0, 0, g_ClientWidth, g_ClientHeight);
    if (g_IsDataVersion2)
        Camera_ApplyDefaultView(0.0f, 0.0f, float(g_ClientWidth), float(g_ClientHeight), 0.0f);
    else
        SetViewArea(0.0f, 0.0f, float(g_ClientWidth), float(g_ClientHeight), 0.0f);
}

void DrawViews(CRoom* room)
{
    float area[4];
    if (room->m_clearWithWindowColour) DrawClear(uint32_t(GetWindowColour()));
    for (int32_t i = 0; i < 8; ++i)
    {
        RoomView* v = room->m_views[i];
        if (v == nullptr || !v->visible) continue;
        g_CurrentViewIndex = i;
        // Kept for each view and restored after it, so the next view starts from the scales
        // SetPorts worked out even if they changed during the drawing.
        const float keepX = g_PortScaleX, keepY = g_PortScaleY;
        bool pushed = false;
        // A view with its own live surface fills it from 0,0 and ignores its port and the port
        // scale. The flush sends earlier drawing to the old target before the switch.
        if (v->surfaceId >= 0 && SurfaceExists(v->surfaceId))
        {
            Graphics_Flush();
            if (g_IsDataVersion2) g_CameraManager.SetActiveCamera(v->cameraId);
            pushed = PushSurfaceTarget(0, v->surfaceId);
            SetViewport(0, 0, GetSurfaceWidth(v->surfaceId), GetSurfaceHeight(v->surfaceId));
        }
        else
            SetViewport(Number_ToInt32(float(v->portX) * g_PortScaleX),
                        Number_ToInt32(float(v->portY) * g_PortScaleY),
                        Number_ToInt32(float(v->portW) * g_PortScaleX),
                        Number_ToInt32(float(v->portH) * g_PortScaleY));
        CCamera* camera = g_IsDataVersion2 ? g_CameraManager.GetCamera(v->cameraId) : nullptr;
        if (g_IsDataVersion2)
        {
            g_CameraManager.SetActiveCamera(v->cameraId);
            if (camera != nullptr)
            {
                // The begin script runs before Apply, so what it changes in the camera takes
                // effect in this view.
                camera->RunBeginScript();
                camera->Apply();
            }
        }
        else
            SetViewArea(v->viewX, v->viewY, v->viewW, v->viewH, v->angle);
        // The area is read once the camera is in place, since it describes what this view shows.
        DrawTheRoom(CurrentArea(area));
        if (g_CurrentRoom != room) return;
        if (g_IsDataVersion2)
        {
            // Handlers may have made another camera active, so the view's own is selected again
            // before its end script.
            g_CameraManager.SetActiveCamera(v->cameraId);
            if (camera != nullptr) camera->RunEndScript();
            g_CameraManager.SetActiveCamera(-1);
        }
        if (pushed) PopSurfaceTarget();
        g_PortScaleX = keepX;
        g_PortScaleY = keepY;
    }
    Graphics_Flush();
}
} // namespace

void DrawRoom()
{
    const ProfileStage stage(12);
    CRoom* room = g_CurrentRoom;
    if (room == nullptr) return;
    float area[4];
    PrepareApplicationSurface();
    WholeWindowView();
    g_PortScaleX = g_PortScaleY = 1.0f;

    // Runs before the application surface becomes the target, so Pre-Draw drawing goes to the
    // window.
    const bool cleared = Room_PerformDrawEventChecked(WindowRect(area), kDrawEvent, kPreDraw, room->m_clearDisplay);
    if (g_CurrentRoom != room) return;
    bool deferredClear = false;
    if (room->m_clearDisplay && !cleared)
    {
        // With the surface in use the window clear can wait until the room has been drawn into the
        // surface and the window is the target again.
        if (g_AppSurfaceInUse)
            deferredClear = true;
        else
        {
            DrawClear(uint32_t(GetWindowColour()));
            Log("clear", 2, 0);
        }
    }
    bool surfacePushed = false;
    // The result is remembered so that the pop below happens only if the push did.
    if (g_AppSurfaceInUse) surfacePushed = PushSurfaceTarget(0, g_ApplicationSurface);

    // Cameras were updated in the Scroll stage; here the ports and scales are set for the frame.
    SetPorts(room);
    // Greatest depth first, as the legacy merge needs; the stable sort keeps tiles of equal depth
    // in their stored order.
    if (room->m_layerCount == 0 && room->m_tileCount > 1)
        std::stable_sort(room->m_pTiles, room->m_pTiles + room->m_tileCount,
                         [](const RoomTile& a, const RoomTile& b) { return a.depth > b.depth; });

    if (room->m_enableViews)
        DrawViews(room);
    else
    {
        // Without views the whole room is fitted to the surface or the window, and it counts as
        // view 0.
        g_CurrentViewIndex = 0;
        Graphics_Flush();
        SetViewport(0, 0, g_AppSurfaceInUse ? g_AppSurfaceWidth : g_ClientWidth,
                    g_AppSurfaceInUse ? g_AppSurfaceHeight : g_ClientHeight);
        if (g_IsDataVersion2)
            Camera_ApplyDefaultView(0.0f, 0.0f, float(room->m_width), float(room->m_height), 0.0f);
        else
            SetViewArea(0.0f, 0.0f, float(room->m_width), float(room->m_height), 0.0f);
        DrawTheRoom(CurrentArea(area));
    }
    if (g_CurrentRoom != room) return;
    if (surfacePushed) PopSurfaceTarget();

    SetViewport(0, 0, g_ClientWidth, g_ClientHeight);
    SetViewArea(0.0f, 0.0f, float(g_ClientWidth), float(g_ClientHeight), 0.0f);
    // Post-Draw works in plain window pixels, so the port scales are set aside and put back after
    // it.
    const float keepX = g_PortScaleX, keepY = g_PortScaleY;
    g_PortScaleX = g_PortScaleY = 1.0f;
    if (deferredClear)
    {
        DrawClear(uint32_t(GetWindowColour()));
        Log("clear", 1, 0);
    }
    Room_PerformDrawEvent(WindowRect(area), kDrawEvent, kPostDraw);
    if (g_CurrentRoom != room) return;

    // The frame's own pushes are undone by now, so anything left on the stack was set by a script
    // and not reset. The surface, the GUI and the cursor are then skipped for this frame.
    if (g_SurfaceStackDepth > 0)
    {
        g_CurrentViewIndex = 0;
        ReportScriptError("Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
        return;
    }
    g_PortScaleX = keepX;
    g_PortScaleY = keepY;
    if (g_IsDataVersion2) SetDrawDepth(0.0f);
    // With automatic drawing off, nothing here puts the surface on the window.
    if (g_AppSurfaceInUse && g_AppSurfaceDrawEnabled)
    {
        if (g_AppSurfaceLetterbox)
            Room_DrawApplicationSurface(g_ApplicationSurface, 0.0f, 0.0f, float(g_ClientWidth), float(g_ClientHeight),
                                        g_KeepAspectRatio, true);
        else
            DrawSurfaceStretched(g_ApplicationSurface, 0xFFFFFF, 0.0f, 0.0f, float(g_ClientWidth),
                                 float(g_ClientHeight), 1.0f);
    }

    g_DrawingGUI = true;
    Room_SetGUIView();
    CurrentArea(area);
    Room_PerformDrawEvent(area, kDrawEvent, kGUIBegin);
    // The room is tested before each event instead of returning, so that g_DrawingGUI is always
    // switched off again below.
    if (g_CurrentRoom == room) Room_PerformDrawEvent(area, kDrawEvent, kGUI);
    if (g_CurrentRoom == room) Room_PerformDrawEvent(area, kDrawEvent, kGUIEnd);
    g_DrawingGUI = false;
    Graphics_Flush();
    if (g_CurrentRoom == room && Sprite_Exists(g_GameState.cursorSprite))
    {
        float view[16];
        Matrix_Identity(view);
        // Shifts window pixels so that 0,0 is the top left corner, without the GUI's scale; the
        // projection is still the one from Room_SetGUIView.
        view[12] = -float(g_ClientWidth) / 2.0f;
        view[13] = -float(g_ClientHeight) / 2.0f;
        view[14] = 16000.0f;
        Graphics_SetMatrix(MATRIX_VIEW, view);
        // The cursor sits in window space: the room's visible area must not cull it.
        const uint8_t keep = g_CullingOff;
        g_CullingOff = 1;
        Sprite_Data(g_GameState.cursorSprite)
            ->DrawExt(float(g_CursorImage), float(GetWindowMouseX()), float(GetWindowMouseY()), 1.0f, 1.0f, 0.0f,
                      0xFFFFFF, 1.0f);
        Graphics_Flush();
        g_CullingOff = keep;
    }
    g_CurrentViewIndex = 0;
}
