/*
 * Runs the instance passes of a step (step, alarm, timeline, outside and boundary events) and
 * carries out the commands that create, destroy, change and move instances or ask for another
 * room. Most passes take a stamp from the event counter and walk the per-object lists through
 * ForEachListed; timelines walk the room's active list instead. Destroying only marks an instance,
 * so pointers held by a running pass stay usable. Room and game changes are only requested here,
 * by writing RoomChangeCode, and the game-end scripts block other requests while they run.
 */
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Run/Run_Command.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/VM_Error.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Collision_Main.h"
#include "Files/Room/Collision_Query.h"
#include "Files/Code/Code_BuiltinVariables.h"
#include "Files/Code/Code_GC.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/TimeLine/TimeLine_Class.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Code/VM_Breakpoint.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Room/Room_Layers.h"

GameState g_GameState;
// One counter under two names: the frame update's motion step reads it as the event step counter.
int64_t g_EventDispatchCounter = 0;
// An alias needs its target defined in the same source file, so this line has to stay with the
// definition above.
extern int64_t g_EventStepCounter __attribute__((alias("g_EventDispatchCounter")));
bool g_GameEnding = false;

namespace
{
// Set when the game-end scripts start and cleared only by Run_ResetGameEndScripts, so they run at
// most once per game.
bool s_gameEndScriptsDone = false;

RefString* NewCaption(const char* text)
{
    RValue value;
    // The value is not freed here: its string reference passes to the caller, and ReleaseCaption
    // gives it back.
    SetUndefined(&value);
    InitStringValue(&value, text);
    return value.pRefString;
}

void ReleaseCaption(RefString** caption)
{
    if (*caption != nullptr) (*caption)->Release();
    *caption = nullptr;
}

// An instance of a pass: live, active and not made during the pass.
bool TakesPart(const CInstance* instance, int64_t stamp)
{
    return (instance->m_instFlags & (IF_MARKED | IF_DEACTIVATED)) == 0 && instance->i_createcounter <= stamp;
}

// How many instances ahead the walk asks for the lines it and the event entry read: an event
// takes a few tens of nanoseconds, a line from memory about a hundred.
constexpr int32_t kWalkPrefetchAhead = 4;

// The walk's test reads i_createcounter and m_instFlags, the event entry m_objectIndex; they lie
// within 56 bytes, so in one or two lines. Only a hint: nothing is read.
inline void PrefetchWalkedFields(const CInstance* instance)
{
    __builtin_prefetch(reinterpret_cast<const char*>(&instance->i_createcounter));
    __builtin_prefetch(reinterpret_cast<const char*>(&instance->m_objectIndex));
}

// Runs the event for every instance of the objects listed for it. The instance arrays of the
// objects only grow during a pass (removal waits for the draw stage), so walking by position is
// safe and instances appended by an event are skipped by the stamp.
template <typename Visit> void ForEachListed(int32_t type, int32_t subtype, int64_t stamp, Visit&& visit)
{
    // The object list and its count are fetched once for the whole walk, unlike the instance
    // arrays, which are read again for every instance.
    const int32_t count = EventList_Count(type, subtype);
    const int32_t* objects = EventList_Objects(type, subtype);
    for (int32_t o = 0; o < count; ++o)
    {
        CObject* object = Object_Data(objects[o]);
        if (object == nullptr) continue;
        for (int32_t i = 0; i < object->m_ownInstanceCount; ++i)
        {
            // The array is read afresh: an event may have grown it.
            CInstance* const* instances = object->m_ownInstances;
            if (i + kWalkPrefetchAhead < object->m_ownInstanceCount && instances[i + kWalkPrefetchAhead] != nullptr)
                PrefetchWalkedFields(instances[i + kWalkPrefetchAhead]);
            CInstance* instance = instances[i];
            if (instance != nullptr && TakesPart(instance, stamp)) visit(instance);
        }
    }
}

int64_t TakeStamp()
{
    // The pass gets the old value and the counter moves on. If the pass gets 7, the counter stands
    // at 8 while its events run, and an instance stamped 8 fails the test against 7 in TakesPart.
    return g_EventDispatchCounter++;
}

// The box of an instance with a sprite or mask (computed when out of date); false without one.
bool BoxOf(CInstance* inst, float box[4])
{
    if (Collision_MaskSprite(inst) == nullptr) return false;
    // The stored box is brought up to date only when flagged, so an instance that has not moved
    // costs just the copy. The order is left, top, right, bottom.
    if ((inst->m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(inst, true);
    memcpy(box, inst->i_bbox, 4 * sizeof(float));
    return true;
}

bool Outside(CInstance* inst, const CRoom* room)
{
    const float w = float(room->m_width), h = float(room->m_height);
    float b[4];
    // Outside means wholly past one edge, and touching does not count: in a room 640 wide, a box
    // starting at 640 is still inside and one starting at 641 is outside.
    if (BoxOf(inst, b)) return b[2] < 0.0f || b[0] > w || b[3] < 0.0f || b[1] > h;
    return inst->i_x < 0.0f || inst->i_x > w || inst->i_y < 0.0f || inst->i_y > h;
}

bool CrossesBoundary(CInstance* inst, const CRoom* room)
{
    const float w = float(room->m_width), h = float(room->m_height);
    float b[4];
    // One side past an edge is enough, so an instance wholly outside the room passes this test as
    // well. Without a box the position is tested as a point.
    if (BoxOf(inst, b)) return b[0] < 0.0f || b[2] > w || b[1] < 0.0f || b[3] > h;
    return inst->i_x < 0.0f || inst->i_x > w || inst->i_y < 0.0f || inst->i_y > h;
}

// A view in room coordinates: four corners in order round it and their integer bounds.
struct ViewArea
{
    float cx[4], cy[4];
    int32_t left, top, right, bottom;
    bool rotated;
};

ViewArea AreaOfView(const RoomView* view)
{
    ViewArea a{};
    if (g_IsDataVersion2)
    {
        // A camera may look at the room from any angle, so its area always gets the edge tests,
        // even when it happens to be upright.
        a.rotated = true;
        CCamera* camera = g_CameraManager.GetCamera(view->cameraId);
        // Without a camera the area stays all zero, a single point at the room's origin.
        if (camera == nullptr) return a;
        if (camera->IsDirty()) camera->Update();
        float m[16];
        camera->GetInvViewProjMatrix(m);
        // The four corners of clip space, in order round the square. Each is taken back into the
        // room through the inverse matrix with z as 0, which is why the third row of the matrix is
        // not used.
        const float u[4] = {-1.0f, 1.0f, 1.0f, -1.0f}, v[4] = {1.0f, 1.0f, -1.0f, -1.0f};
        for (int k = 0; k < 4; ++k)
        {
            float w = u[k] * m[3] + v[k] * m[7] + m[15];
            // Avoids a division by zero for a degenerate matrix.
            if (w == 0.0f) w = 1.0f;
            a.cx[k] = (u[k] * m[0] + v[k] * m[4] + m[12]) / w;
            a.cy[k] = (u[k] * m[1] + v[k] * m[5] + m[13]) / w;
        }
    }
    else if (std::fabs(view->angle) <= 0.0001f)
    {
        const float x = view->viewX, y = view->viewY, r = x + view->viewW, b = y + view->viewH;
        const float xs[4] = {x, r, r, x}, ys[4] = {y, y, b, b};
        memcpy(a.cx, xs, sizeof xs);
        memcpy(a.cy, ys, sizeof ys);
        a.left = Collision_RoundInt(x);
        a.top = Collision_RoundInt(y);
        a.right = Collision_RoundInt(r);
        a.bottom = Collision_RoundInt(b);
        // The bounds are the view's own sides here, so the minimum and maximum search below is not
        // needed.
        return a;
    }
    else
    {
        a.rotated = true;
        // The factor turns degrees into radians, negated because y grows downwards. A 640 by 480
        // view at the origin turned by 90 has its centre at (320, 240), and its first corner
        // offset (-320, 240) lands at about (80, -80).
        const float ang = view->angle * -0.017453292f, s = std::sin(ang), c = std::cos(ang);
        const float cx = view->viewX + view->viewW / 2.0f, cy = view->viewY + view->viewH / 2.0f;
        const float hw = view->viewW / 2.0f, hh = view->viewH / 2.0f;
        const float us[4] = {-hw, hw, hw, -hw}, vs[4] = {hh, hh, -hh, -hh};
        for (int k = 0; k < 4; ++k)
        {
            a.cx[k] = cx + c * us[k] + s * vs[k];
            a.cy[k] = cy - s * us[k] + c * vs[k];
        }
    }
    float l = a.cx[0], t = a.cy[0], r = a.cx[0], b = a.cy[0];
    for (int k = 1; k < 4; ++k)
    {
        l = std::fmin(l, a.cx[k]);
        r = std::fmax(r, a.cx[k]);
        t = std::fmin(t, a.cy[k]);
        b = std::fmax(b, a.cy[k]);
    }
    a.left = Collision_ToInt(l);
    a.top = Collision_ToInt(t);
    a.right = Collision_ToInt(r);
    a.bottom = Collision_ToInt(b);
    return a;
}

// The side of an edge of the view a point lies on: positive outside. The view's corners go round
// it either way, so the sign is taken against the view's centre.
float EdgeSide(const ViewArea& a, int k, float px, float py)
{
    // The mask wraps the corner after 3 back to 0, so the last edge closes the shape.
    const float ex = a.cx[(k + 1) & 3] - a.cx[k], ey = a.cy[(k + 1) & 3] - a.cy[k];
    const float mx = (a.cx[0] + a.cx[2]) / 2.0f, my = (a.cy[0] + a.cy[2]) / 2.0f;
    // Both values are cross products with the edge, and their signs tell the side. For the edge
    // (0, 0) to (100, 0) and the centre (50, 25), inner is 2500; the point (50, -10) gives -1000,
    // returned as 1000, so it is outside.
    const float inner = ex * (my - a.cy[k]) - ey * (mx - a.cx[k]);
    const float side = ex * (py - a.cy[k]) - ey * (px - a.cx[k]);
    return inner > 0.0f ? -side : side;
}

bool MissesBounds(const ViewArea& a, const float b[4])
{
    return b[2] < float(a.left) || b[0] > float(a.right) || b[3] < float(a.top) || b[1] > float(a.bottom);
}

// Whether some edge of the view has all four corners of the box strictly on its outer side.
bool BeyondAnEdge(const ViewArea& a, const float b[4])
{
    // The bounds of a turned view include empty triangles at its corners. A box lying in one of
    // them passes MissesBounds and is found only by this test along the view's own edges.
    const float xs[4] = {b[0], b[2], b[2], b[0]}, ys[4] = {b[1], b[1], b[3], b[3]};
    for (int k = 0; k < 4; ++k)
    {
        bool all = true;
        for (int i = 0; i < 4 && all; ++i) all = EdgeSide(a, k, xs[i], ys[i]) > 0.0f;
        if (all) return true;
    }
    return false;
}

bool OutsideView(CInstance* inst, const ViewArea& a)
{
    float b[4];
    // Without a box the position stands in as a box of no size, so such an instance can still be
    // outside a view.
    if (!BoxOf(inst, b)) b[0] = b[2] = inst->i_x, b[1] = b[3] = inst->i_y;
    if (MissesBounds(a, b)) return true;
    return a.rotated && BeyondAnEdge(a, b);
}

bool CrossesView(CInstance* inst, const ViewArea& a)
{
    float b[4];
    // Unlike the outside test, an instance without a box never crosses a view.
    if (!BoxOf(inst, b) || MissesBounds(a, b)) return false;
    if (!a.rotated)
        return !(b[0] > float(a.left) && b[2] < float(a.right) && b[1] > float(a.top) && b[3] < float(a.bottom));
    if (BeyondAnEdge(a, b)) return false;
    const float xs[4] = {b[0], b[2], b[2], b[0]}, ys[4] = {b[1], b[1], b[3], b[3]};
    // The box is known not to lie wholly beyond a single edge, so one corner past any edge is
    // taken as crossing it.
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 4; ++i)
            if (EdgeSide(a, k, xs[i], ys[i]) > 0.0f) return true;
    return false;
}
} // namespace

void Run_ResetGameState()
{
    GameState& g = g_GameState;
    // The old captions are released before a new text is stored, so resetting again does not leak
    // them.
    ReleaseCaption(&g.scoreCaption);
    ReleaseCaption(&g.livesCaption);
    ReleaseCaption(&g.healthCaption);
    g.transitionKind = 0;
    g.score = 0;
    g.showScore = true;
    g.showScoreSet = false;
    g.lives = -1;
    g.showLives = false;
    g.health = 100.0;
    g.showHealth = false;
    g.currentView = 0;
    g.cursorSprite = -1;
    g.frameCounter = 0;
    g.gameCounter = 0;
    g.runnerFlags[0] = g.runnerFlags[1] = g.runnerFlags[2] = false;
    g.gameId = 0;
    // The score and lives captions start without a text; the health caption keeps its default.
    g.healthCaption = NewCaption("Health: ");
    g_DrawEventEnabled = true;
    g_EventDispatchCounter = 0;
    ResetApplicationSurfaceState();
    // Lets the next game run its game-end scripts again.
    Run_ResetGameEndScripts();
}

void Run_FreeGameState()
{
    ReleaseCaption(&g_GameState.scoreCaption);
    ReleaseCaption(&g_GameState.livesCaption);
    ReleaseCaption(&g_GameState.healthCaption);
    g_GameState.gameId = 0;
    // The global object is let go before the full collection, so that what only it kept alive can
    // be collected in the same go.
    GC_ReleaseGlobalObject();
    GC_CollectAll();
    GC_DeleteFreeObjects();
}

void HandleStep(int row)
{
    const ProfileStage stage(4);
    const int64_t stamp = TakeStamp();
    ForEachListed(EVENT_STEP, row, stamp,
                  [&](CInstance* inst) { PerformEventFilteredCatch(inst, inst, EVENT_STEP, row); });
}

void HandleAlarm()
{
    const ProfileStage stage(8);
    // One stamp serves all twelve alarms, so an instance created by the event of alarm 0 does not
    // have its other alarms counted down in the same step.
    const int64_t stamp = TakeStamp();
    for (int32_t a = 0; a < 12; ++a)
        ForEachListed(EVENT_ALARM, a, stamp, [&](CInstance* inst) {
            const int32_t value = inst->GetAlarm(a);
            if (value < 0) return;
            // Stored before the event runs, so the event can set its own alarm again without being
            // overwritten. An alarm at 1 goes to 0 and fires; one at 0 goes to -1 without an event
            // and is then left alone as negative.
            inst->SetAlarm(a, value - 1);
            if (value - 1 == 0) PerformEventFilteredCatch(inst, inst, EVENT_ALARM, a);
        });
}

void Timelines_Step()
{
    if (g_CurrentRoom == nullptr) return;
    const int64_t stamp = TakeStamp();
    CInstance* next = nullptr;
    for (CInstance* inst = g_CurrentRoom->m_pFirstActive; inst != nullptr; inst = next)
    {
        // Taken before the moments run, because their code may change this instance's place in the
        // list.
        next = inst->m_pNextActive;
        if ((inst->m_instFlags & (IF_MARKED | IF_DEACTIVATED)) != 0 || inst->i_createcounter > stamp) continue;
        if ((inst->m_instFlags & IF_TLRUNNING) == 0 || inst->i_pathinfo == nullptr) continue;
        CInstancePathInfo* info = inst->i_pathinfo;
        const int32_t index = info->timelineIndex;
        CTimeLine* timeline = TimeLine_ByIndex(index);
        if (timeline == nullptr || timeline->GetMomentCount() == 0) continue;
        const float p = info->timelinePosition;
        const float s = info->timelineSpeed;
        // The moments to run form a half-open range of indices. At position 4 with speed 2 and
        // moments at 4, 5 and 6, those at 4 and 5 run now and the one at 6 is left for the next
        // step. At speed 0 the range goes from the previous position to the present one, so
        // moments passed over by setting the position still run.
        int32_t from, to, dir;
        if (s == 0.0f)
            from = timeline->FindMomentAtOrAfter(info->timelinePrevious), to = timeline->FindMomentAtOrAfter(p), dir = 1;
        else if (s > 0.0f)
            from = timeline->FindMomentAtOrAfter(p), to = timeline->FindMomentAtOrAfter(double(p) + s), dir = 1;
        else
            from = timeline->FindMomentAtOrBefore(p), to = timeline->FindMomentAtOrAfter(double(p) + s), dir = -1;
        for (int32_t k = from; dir > 0 ? k < to : k > to && k >= 0; k += dir)
        {
            // The moments may edit or delete the timeline, or change the instance's: look again each time.
            if (inst->i_pathinfo == nullptr || inst->i_pathinfo->timelineIndex != index) break;
            CTimeLine* current = TimeLine_ByIndex(index);
            if (current == nullptr || k >= current->GetMomentCount()) break;
            // Enter and leave must balance even when the moment throws, hence the catch that
            // leaves and throws on.
            TimeLine_EnterMoment();
            try
            {
                PerformTimelineMoment(inst, inst, index, k);
            }
            catch (...)
            {
                TimeLine_LeaveMoment();
                throw;
            }
            TimeLine_LeaveMoment();
        }
        // Fetched again because a moment may have replaced the path info that was read before the
        // loop.
        info = inst->GetPathInfo();
        // The position advances only if no moment has changed it, so a jump made by a moment's
        // code is kept.
        if (info->timelinePosition == p) info->timelinePosition = p + s;
        info->timelinePrevious = p;
        if ((inst->m_instFlags & IF_TLLOOP) != 0)
        {
            // Looked up by the index as it is now, since a moment may have switched the instance
            // to another timeline.
            CTimeLine* current = TimeLine_ByIndex(info->timelineIndex);
            const float last = current != nullptr && current->GetMomentCount() > 0
                                   ? float(current->GetMomentTime(current->GetMomentCount() - 1))
                                   : 0.0f;
            // The wrap needs a position strictly past the last moment. With the last at 30, a
            // position of 30 stays so that this moment can still run, and 31 goes back to 0.
            if (s >= 0.0f && info->timelinePosition > last) info->timelinePosition = 0.0f;
            if (s < 0.0f && info->timelinePosition < 0.0f) info->timelinePosition = last;
        }
    }
}

void HandleOther()
{
    const ProfileStage stage(10);
    const CRoom* room = g_CurrentRoom;
    if (room == nullptr) return;
    int64_t stamp = TakeStamp();
    ForEachListed(EVENT_OTHER, EVENT_OTHER_OUTSIDE, stamp, [&](CInstance* inst) {
        if (g_CurrentRoom == nullptr) return;
        if (Outside(inst, g_CurrentRoom))
        {
            // The flag makes this event fire once on leaving the room and again only after the
            // instance has been back inside. The boundary event below has no such flag and fires
            // on each step that the test holds.
            if ((inst->m_instFlags & IF_OUTSIDE) == 0)
            {
                inst->m_instFlags |= IF_OUTSIDE;
                PerformEventFilteredCatch(inst, inst, EVENT_OTHER, EVENT_OTHER_OUTSIDE);
            }
        }
        else
            inst->m_instFlags &= ~IF_OUTSIDE;
    });
    stamp = TakeStamp();
    ForEachListed(EVENT_OTHER, EVENT_OTHER_BOUNDARY, stamp, [&](CInstance* inst) {
        if (g_CurrentRoom != nullptr && CrossesBoundary(inst, g_CurrentRoom))
            PerformEventFilteredCatch(inst, inst, EVENT_OTHER, EVENT_OTHER_BOUNDARY);
    });
    if (!room->m_enableViews) return;
    // The first round handles events 40 to 47, outside view 0 to 7, and the second 50 to 57,
    // crossing the boundary of view 0 to 7. Each round has its own stamp.
    for (int pass = 0; pass < 2; ++pass)
    {
        const int32_t base = pass == 0 ? 40 : 50;
        stamp = TakeStamp();
        for (int32_t j = 0; j < 8; ++j)
        {
            // Tested again for every view, because an event run for an earlier one may have
            // switched the views off.
            if (g_CurrentRoom == nullptr || !g_CurrentRoom->m_enableViews) return;
            const RoomView* view = g_CurrentRoom->m_views[j];
            // Views without listeners are dropped here, before the cost of working out their area.
            if (view == nullptr || !view->visible || EventList_Count(EVENT_OTHER, base + j) == 0) continue;
            // Worked out once per view, so a view or camera moved by one of these events does not
            // affect the instances still to be tested against it.
            const ViewArea area = AreaOfView(view);
            ForEachListed(EVENT_OTHER, base + j, stamp, [&](CInstance* inst) {
                const bool fire = pass == 0 ? OutsideView(inst, area) : CrossesView(inst, area);
                if (fire) PerformEventFilteredCatch(inst, inst, EVENT_OTHER, base + j);
            });
        }
    }
}

void Room_CountFrame()
{
    ++g_GameState.frameCounter;
}

// ---- Engine commands ----

CInstance* Run_CreateInstance(int32_t objectIndex, float x, float y)
{
    if (g_CurrentRoom == nullptr) return nullptr;
    if (!Object_Exists(objectIndex))
    {
        ReportScriptError("Creating instance for non-existing object: %d", objectIndex);
        return nullptr;
    }
    CInstance* instance = g_CurrentRoom->CreateInstance(objectIndex, x, y);
    // Pre-create must run before create, and IF_CREATED is set only when both are done, so during
    // these events the instance can still be told from a finished one.
    PerformEvent(instance, instance, objectIndex, EVENT_PRECREATE, 0);
    PerformEvent(instance, instance, objectIndex, EVENT_CREATE, 0);
    instance->m_instFlags |= IF_CREATED;
    return instance;
}

void Run_DestroyInstance(CInstance* instance)
{
    if (instance == nullptr || instance->m_kind != OBJECT_KIND_INSTANCE)
    {
        ReportScriptError("not an instance");
        return;
    }
    if ((instance->m_instFlags & IF_DESTROYED) != 0) return;
    // Set before the events, so a destroy event that destroys its own instance again returns at
    // the test above and the events run once.
    instance->m_instFlags |= IF_DESTROYED;
    PerformEvent(instance, instance, instance->m_objectIndex, EVENT_DESTROY, 0);
    PerformEvent(instance, instance, instance->m_objectIndex, EVENT_CLEANUP, 0);
    // Set only after the events, since marked instances are left out of the passes. The memory is
    // not released here.
    instance->m_instFlags |= IF_MARKED;
    ++g_InstancesMarkedThisFrame;
    // Only the cache for the list that holds the instance is declared stale.
    if ((instance->m_instFlags & IF_DEACTIVATED) != 0)
        g_DeactivatedCacheStale = true;
    else
        g_ActiveCacheStale = true;
}

namespace
{
CInstance* FinishCreation(CInstance* instance, ZVObjectBase* sequence)
{
    if (sequence != nullptr)
    {
        // Attached before the events so that the create code already finds the sequence. The write
        // barrier tells the garbage collector about the new reference.
        instance->i_sequenceinstance = sequence;
        instance->m_instFlags |= IF_SEQUENCE | IF_INSEQUENCE;
        ObjectWriteBarrier(instance, sequence);
    }
    PerformEvent(instance, instance, instance->m_objectIndex, EVENT_PRECREATE, 0);
    PerformEvent(instance, instance, instance->m_objectIndex, EVENT_CREATE, 0);
    instance->m_instFlags |= IF_CREATED;
    return instance;
}

bool CheckObject(int32_t objectIndex, const char* message)
{
    if (Object_Exists(objectIndex)) return true;
    ReportScriptError("%s%d", message, objectIndex);
    return false;
}
} // namespace

CInstance* Run_CreateInstanceDepth(int32_t objectIndex, float depth, ZVObjectBase* sequence, float x, float y)
{
    if (g_CurrentRoom == nullptr) return nullptr;
    if (!CheckObject(objectIndex, "Creating instance for non-existing object: ")) return nullptr;
    return FinishCreation(g_CurrentRoom->CreateInstanceAtDepth(depth, objectIndex, x, y), sequence);
}

CInstance* Run_CreateInstanceLayer(int32_t objectIndex, int32_t layerId, ZVObjectBase* sequence, float x, float y)
{
    if (g_CurrentRoom == nullptr) return nullptr;
    if (!CheckObject(objectIndex, "Creating instance for non-existing object: ")) return nullptr;
    CLayer* layer = Layer_FindById(g_CurrentRoom, layerId);
    if (layer == nullptr)
    {
        ReleaseLog("Specified layer does not exist\n");
        return nullptr;
    }
    CInstance* instance = g_CurrentRoom->CreateInstance(objectIndex, x, y);
    // The instance joins its layer before the create events run, so their code sees it in place. A
    // missing layer is found before anything is created, and nothing has to be undone.
    Layer_AddInstance(g_CurrentRoom, layer, instance);
    return FinishCreation(instance, sequence);
}

CInstance* Run_CreateInstanceLayerName(int32_t objectIndex, const char* layerName, ZVObjectBase* sequence, float x,
                                       float y)
{
    if (g_CurrentRoom == nullptr) return nullptr;
    if (!CheckObject(objectIndex, "Creating instance for non-existing object: ")) return nullptr;
    CLayer* layer = Layer_FindByName(g_CurrentRoom, layerName);
    if (layer == nullptr)
    {
        ReportScriptError("instance_create_layer :: specified layer \"%s\" does not exist", layerName);
        return nullptr;
    }
    CInstance* instance = g_CurrentRoom->CreateInstance(objectIndex, x, y);
    Layer_AddInstance(g_CurrentRoom, layer, instance);
    return FinishCreation(instance, sequence);
}

void Run_ChangeInstance(CInstance* instance, int32_t objectIndex, bool performEvents)
{
    if (!CheckObject(objectIndex, "Asking to change into non-existing object: ")) return;
    // Changing into the same object does nothing at all, not even the events.
    if (instance != nullptr && instance->m_objectIndex == objectIndex) return;
    if (instance == nullptr || instance->m_kind != OBJECT_KIND_INSTANCE)
    {
        ReportScriptError("not an instance");
        return;
    }
    if (!performEvents)
    {
        instance->ChangeObject(objectIndex);
        return;
    }
    // When the change is asked for during the instance's own destruction, its destroy and clean-up
    // events are not run a second time.
    if ((instance->m_instFlags & IF_DESTROYED) == 0)
    {
        PerformEvent(instance, instance, instance->m_objectIndex, EVENT_DESTROY, 0);
        PerformEvent(instance, instance, instance->m_objectIndex, EVENT_CLEANUP, 0);
    }
    instance->ChangeObject(objectIndex);
    // The index is read again after ChangeObject, so these events are those of the new object,
    // while the destroy and clean-up events above were those of the old one.
    PerformEvent(instance, instance, instance->m_objectIndex, EVENT_PRECREATE, 0);
    PerformEvent(instance, instance, instance->m_objectIndex, EVENT_CREATE, 0);
}

namespace
{
// The live instances of the active list whose precise shape holds the point, taken before any
// of them is acted on (the events may reorder the list).
template <typename Act> void ForEachAtPosition(float x, float y, Act&& act)
{
    if (g_CurrentRoom == nullptr) return;
    std::vector<CInstance*> hits;
    for (CInstance* inst = g_CurrentRoom->m_pFirstActive; inst != nullptr; inst = inst->m_pNextActive)
        if ((inst->m_instFlags & (IF_MARKED | IF_DEACTIVATED)) == 0 && inst->CollisionPoint(true, x, y))
            hits.push_back(inst);
    // An earlier hit's event may already have destroyed a later one. Its pointer is still good
    // because destroying only marks, and Run_DestroyInstance returns at its own flag test.
    for (CInstance* inst : hits) act(inst);
}
} // namespace

void Run_PositionDestroy(float x, float y)
{
    ForEachAtPosition(x, y, [](CInstance* inst) { Run_DestroyInstance(inst); });
}

void Run_PositionChange(int32_t objectIndex, bool performEvents, float x, float y)
{
    if (!CheckObject(objectIndex, "Asking to change into non-existing object: ")) return;
    ForEachAtPosition(x, y, [&](CInstance* inst) { Run_ChangeInstance(inst, objectIndex, performEvents); });
}

bool Run_PositionOccupied(int32_t target, float x, float y)
{
    return Run_InstancePosition(target, nullptr, x, y) != nullptr;
}

// ---- Motion with contact tests ----

namespace
{
// Built from the float value of pi widened to double, so angles carry that rounding; a full double
// pi would give slightly different positions.
constexpr double kDegToRad = double(3.1415927f) / 180.0;

// The free test of the contact motions: no solid instance, or no instance at all.
bool FreeAt(CInstance* self, bool all, float x, float y)
{
    return all ? Run_PlaceEmpty(self, -3, x, y) : Run_PlaceFree(self, x, y);
}

// lrint of the maximum as the count of one-pixel steps; an infinite or huge maximum saturates.
int64_t ContactSteps(float maxDistance)
{
    // Zero or a negative maximum stands for 1000 steps.
    if (maxDistance <= 0.0f) return 1000;
    // Written as a negated test so that NaN lands here too and gives no steps; values from 9.0e18
    // up would not fit the conversion below. With the usual rounding mode, 2.5 gives 2 steps and
    // 3.5 gives 4.
    if (!(maxDistance < 9.0e18f)) return std::isnan(maxDistance) ? 0 : INT64_MAX;
    return int64_t(std::nearbyint(double(maxDistance)));
}

bool Stalled(float x, float y, float nx, float ny)
{
    // Far out, a float can no longer take a step of one: 16777216 + 1 is 16777216 again. Without
    // this test a saturated step count would keep the loops running practically for ever.
    return std::isnan(nx) || std::isnan(ny) || (nx == x && ny == y);
}

// The joined boxes of everything that could block self (a superset: deactivated and destroyed
// instances too), so that steps well away from all of them need no placement test.
struct BlockerRegion
{
    // The inverted infinities stand for an empty region. With nothing to block self, Near is then
    // false and the whole way is walked without a placement test.
    double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    double selfBox[4] = {};
    float x0 = 0.0f, y0 = 0.0f;

    BlockerRegion(CInstance* self, bool all)
    {
        auto join = [&](CInstance* inst) {
            if (inst == self || Collision_MaskSprite(inst) == nullptr) return;
            if (!all && (inst->m_instFlags & IF_SOLID) == 0) return;
            if ((inst->m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(inst, true);
            const float* b = inst->i_bbox;
            // A box may have its sides swapped, so both are compared for each bound.
            left = std::fmin(left, std::fmin(b[0], b[2]));
            right = std::fmax(right, std::fmax(b[0], b[2]));
            top = std::fmin(top, std::fmin(b[1], b[3]));
            bottom = std::fmax(bottom, std::fmax(b[1], b[3]));
        };
        if (g_CurrentRoom != nullptr)
        {
            for (CInstance* inst = g_CurrentRoom->m_pFirstActive; inst != nullptr; inst = inst->m_pNextActive)
                join(inst);
            for (CInstance* inst = g_CurrentRoom->m_pFirstDeactive; inst != nullptr; inst = inst->m_pNextActive)
                join(inst);
        }
        if ((self->m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(self, true);
        const float* b = self->i_bbox;
        selfBox[0] = std::fmin(b[0], b[2]);
        selfBox[2] = std::fmax(b[0], b[2]);
        selfBox[1] = std::fmin(b[1], b[3]);
        selfBox[3] = std::fmax(b[1], b[3]);
        x0 = self->i_x;
        y0 = self->i_y;
    }

    // Whether self's box at (x, y) comes near the region; the margin covers the box's own rounding.
    bool Near(float x, float y) const
    {
        // Self's box is shifted by the distance from its starting point instead of being computed
        // afresh at each step.
        const double sx = double(x) - x0, sy = double(y) - y0;
        const double margin = 4.0 + (std::fabs(x) + std::fabs(y)) * 1e-6;
        // A box that is not a number can rule nothing out, so the answer is near and the full
        // placement test decides.
        if (std::isnan(selfBox[0]) || std::isnan(selfBox[1])) return true;
        return selfBox[0] + sx < right + margin && selfBox[2] + sx > left - margin &&
               selfBox[1] + sy < bottom + margin && selfBox[3] + sy > top - margin;
    }
};

// lrint(value / snap) * snap, without the undefined conversion of a huge quotient.
float Snapped(float value, float snap)
{
    // With a snap of 16, 37 gives 2.3125, rounds to 2 and becomes 32. Halves go to the even side
    // in the usual rounding mode: 40 becomes 32 and 56 becomes 64.
    return float(std::nearbyint(value / snap)) * snap;
}
} // namespace

void Run_MoveSnap(CInstance* self, float hsnap, float vsnap)
{
    if (!Collision_SelfIsInstance(self)) return;
    float x = self->i_x, y = self->i_y;
    // A snap of zero or less leaves that axis alone, which also avoids the division by zero.
    if (hsnap > 0.0f) x = Snapped(x, hsnap);
    if (vsnap > 0.0f) y = Snapped(y, vsnap);
    self->SetPosition(x, y);
}

void Run_MoveTowardsPoint(CInstance* self, float x, float y, float speed)
{
    if (!Collision_SelfIsInstance(self)) return;
    self->SetHSpeed(x - self->i_x);
    self->SetVSpeed(y - self->i_y);
    // The offsets to the point are put in as speeds just to set the direction. The wanted speed
    // must come last, since setting the components afterwards would change it again.
    self->SetSpeed(speed);
}

void Run_MoveContact(CInstance* self, float direction, float maxDistance, bool all)
{
    if (!Collision_SelfIsInstance(self)) return;
    const int64_t steps = ContactSteps(maxDistance);
    // An instance that is already blocked where it stands does not move.
    if (!FreeAt(self, all, self->i_x, self->i_y)) return;
    const double a = double(direction) * kDegToRad;
    // Sine is negated because y grows downwards: direction 90 gives a dy of -1.
    const float dx = float(std::cos(a)), dy = float(-std::sin(a));
    // Built once, as nothing but self moves during the walk and self is not part of the region.
    const BlockerRegion region(self, all);
    float x = self->i_x, y = self->i_y;
    for (int64_t i = 0; i < steps; ++i)
    {
        const float nx = x + dx, ny = y + dy;
        // Where a step no longer changes the position no later one will.
        if (Stalled(x, y, nx, ny)) break;
        // The placement test runs only near possible blockers. On a hit x and y still hold the
        // last free place, and self is moved there in one go after the loop.
        if (region.Near(nx, ny) && !FreeAt(self, all, nx, ny)) break;
        x = nx;
        y = ny;
    }
    self->SetPosition(x, y);
}

void Run_MoveOutside(CInstance* self, float direction, float maxDistance, bool all)
{
    if (!Collision_SelfIsInstance(self)) return;
    const int64_t steps = ContactSteps(maxDistance);
    // The opposite of Run_MoveContact: an instance that is already free stays where it is.
    if (FreeAt(self, all, self->i_x, self->i_y)) return;
    const double a = double(direction) * kDegToRad;
    const float dx = float(std::cos(a)), dy = float(-std::sin(a));
    for (int64_t i = 0; i < steps; ++i)
    {
        const float nx = self->i_x + dx, ny = self->i_y + dy;
        if (Stalled(self->i_x, self->i_y, nx, ny)) break;
        // Self moves with every step, so when the steps run out before a free place is found it
        // stays at the last one tried.
        self->SetPosition(nx, ny);
        if (FreeAt(self, all, nx, ny)) break;
    }
}

void Run_MoveBounce(CInstance* self, bool advanced, bool all)
{
    if (!Collision_SelfIsInstance(self)) return;
    bool hit = false;
    if (!FreeAt(self, all, self->i_x, self->i_y))
    {
        // Steps back to the position before the move, so that the directions are tried from there
        // and not from inside the obstacle.
        self->SetPosition(self->i_xprevious, self->i_yprevious);
        hit = true;
    }
    const float x = self->i_x, y = self->i_y;
    if (advanced)
    {
        // The search starts from the direction rounded to tens, so 47 becomes 50.
        const double r = std::nearbyint(double(self->i_direction) / 10.0) * 10.0;
        const double speed = self->i_speed;
        // The first free direction turning one way from r, in steps of 10 degrees.
        auto search = [&](double turn) {
            for (int32_t k = 1; k <= 35; ++k)
            {
                const double angle = r + turn * 10.0 * k;
                const double a = angle * kDegToRad;
                if (FreeAt(self, all, float(x + std::cos(a) * speed), float(y - std::sin(a) * speed)))
                    return angle;
                // A blocked direction also counts as a hit, so an instance that stands free but
                // has something beside its path is turned as well.
                hit = true;
            }
            // With all 35 directions blocked, the last one tried is the answer.
            return r + turn * 350.0;
        };
        const double clockwise = search(-1.0);
        const double anticlockwise = search(1.0);
        // Mirrors the direction about the surface lying between the two free directions. Moving at
        // 300 onto a floor where 180 and 360 are the first free ones gives 180 + 360 + 180 - 300 =
        // 420, which is 60; straight down at 270 gives 450, which is 90.
        if (hit) self->SetDirection(clockwise + anticlockwise + 180.0 - r);
        return;
    }
    const float h = self->i_hspeed, v = self->i_vspeed;
    const bool freeH = FreeAt(self, all, x + h, y);
    const bool freeV = FreeAt(self, all, x, y + v);
    const bool freeD = FreeAt(self, all, x + h, y + v);
    // Both speeds turn round when both axes are blocked, or when each is free by itself and only
    // the diagonal is blocked, as at an outer corner. When all three are free, nothing changes.
    if ((!freeH && !freeV) || (freeH && freeV && !freeD))
    {
        self->SetHSpeed(-h);
        self->SetVSpeed(-v);
    }
    else if (!freeH)
        self->SetHSpeed(-h);
    else if (!freeV)
        self->SetVSpeed(-v);
}

void Run_GotoRoom(int32_t room)
{
    // While the game-end scripts run, the end they belong to is already decided.
    if (RoomChangeCode == -400 || RoomChangeCode == -100 || g_GameEnding)
    {
        ReleaseLog("Unable to change room when exiting the game\n");
        return;
    }
    // Only the request is noted here. For a room that does not exist it is replaced below by -400,
    // one of the two codes that make later calls refuse to change room.
    RoomChangeCode = room;
    g_GameState.transitionKind = 0;
    if (!Room_Exists(room))
    {
        ReportScriptError("Unexisting room number: %d", room);
        RoomChangeCode = -400;
    }
}

void Run_GotoPreviousRoom()
{
    // Checked here because Room_Previous has no earlier room to give for the first one, and this
    // way the message says what went wrong.
    if (g_GameState.room == Room_First())
    {
        ReportScriptError("Moving to previous room before the first room.");
        RoomChangeCode = -400;
        return;
    }
    // When the current room is not in the room order, the result is -1 and Run_GotoRoom judges it
    // like any other index.
    Run_GotoRoom(Room_Previous(g_GameState.room));
}

void Run_GotoNextRoom()
{
    if (g_GameState.room == Room_Last())
    {
        ReportScriptError("Moving to next room after the last room.");
        RoomChangeCode = -400;
        return;
    }
    // Goes through Run_GotoRoom, so the refusal during a game end applies here as well.
    Run_GotoRoom(Room_Next(g_GameState.room));
}

void Run_RestartRoom()
{
    Run_GotoRoom(g_GameState.room);
}

void Run_RequestGameEnd()
{
    // A restart the debugger asked for is under way: it ends nothing.
    if (g_BreakpointsSuspended) return;
    // While this is set, Run_GotoRoom and Run_RestartGame do nothing, so a game-end script cannot
    // turn the end into a room change or a restart.
    g_GameEnding = true;
    if (!s_gameEndScriptsDone)
    {
        // Set before the scripts run, so a script that asks for the game end again does not start
        // them a second time.
        s_gameEndScriptsDone = true;
        CInstance* global = reinterpret_cast<CInstance*>(g_GlobalObject);
        for (uint32_t i = 0; i < g_GameData.gameEndCount; ++i)
        {
            CCode* code = new CCode(int32_t(g_GameData.gameEndList[i]), 0);
            RValue result;
            SetUndefined(&result);
            try
            {
                Code_Execute(global, global, code, &result);
            }
            catch (...)
            {
                FreeValue(&result);
                delete code;
                // When a script throws, the flag is taken back and the end is not requested. The
                // scripts count as done, though, so a later request skips them and goes straight
                // to -100.
                g_GameEnding = false;
                throw;
            }
            FreeValue(&result);
            delete code;
        }
    }
    g_GameEnding = false;
    RoomChangeCode = -100;
}

void Run_RestartGame()
{
    if (g_GameEnding) return;
    // Just a request code, like the rooms and the game end; nothing is reset here.
    RoomChangeCode = -200;
    if (g_IsDataVersion2 && g_GameHeader.debugOff == 0) Debug_AddMessage(2, "Game restarted");
}

void Run_ResetGameEndScripts()
{
    // Called from Run_ResetGameState, which readies the state for a new game.
    s_gameEndScriptsDone = false;
}
