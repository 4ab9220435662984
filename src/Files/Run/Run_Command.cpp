#include "Files/Run/Run_Command.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/VM_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Neighbours.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"

GameState g_GameState;
// One counter under two names: the frame update's motion step reads it as the event step counter.
int64_t g_EventDispatchCounter = 0;
extern int64_t g_EventStepCounter __attribute__((alias("g_EventDispatchCounter")));
bool g_GameEnding = false;

namespace
{
bool s_gameEndScriptsDone = false;

RefString* NewCaption(const char* text)
{
    RValue value;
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

// Runs the event for every instance of the objects listed for it. The instance arrays of the
// objects only grow during a pass (removal waits for the draw stage), so walking by position is
// safe and instances appended by an event are skipped by the stamp.
template <typename Visit> void ForEachListed(int32_t type, int32_t subtype, int64_t stamp, Visit&& visit)
{
    const int32_t count = EventList_Count(type, subtype);
    const int32_t* objects = EventList_Objects(type, subtype);
    for (int32_t o = 0; o < count; ++o)
    {
        CObject* object = Object_Data(objects[o]);
        if (object == nullptr) continue;
        for (int32_t i = 0; i < object->m_ownInstanceCount; ++i)
        {
            CInstance* instance = object->m_ownInstances[i];
            if (instance != nullptr && TakesPart(instance, stamp)) visit(instance);
        }
    }
}

int64_t TakeStamp()
{
    return g_EventDispatchCounter++;
}

bool Outside(const CInstance* inst, const CRoom* room)
{
    // stand-in: sprites and masks arrive with the assets; until then every instance is tested by
    // its position.
    return inst->i_x < 0.0f || inst->i_x > float(room->m_width) || inst->i_y < 0.0f ||
           inst->i_y > float(room->m_height);
}
} // namespace

void Run_ResetGameState()
{
    GameState& g = g_GameState;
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
    Run_ResetGameEndScripts();
}

void Run_FreeGameState()
{
    ReleaseCaption(&g_GameState.scoreCaption);
    ReleaseCaption(&g_GameState.livesCaption);
    ReleaseCaption(&g_GameState.healthCaption);
    g_GameState.gameId = 0;
    GC_ReleaseGlobalObject();
    GC_CollectAll();
    GC_DeleteFreeObjects();
}

void HandleStep(int row)
{
    const int64_t stamp = TakeStamp();
    ForEachListed(EVENT_STEP, row, stamp,
                  [&](CInstance* inst) { PerformEventFilteredCatch(inst, inst, EVENT_STEP, row); });
}

void HandleAlarm()
{
    const int64_t stamp = TakeStamp();
    for (int32_t a = 0; a < 12; ++a)
        ForEachListed(EVENT_ALARM, a, stamp, [&](CInstance* inst) {
            const int32_t value = inst->GetAlarm(a);
            if (value < 0) return;
            inst->SetAlarm(a, value - 1);
            if (value - 1 == 0) PerformEventFilteredCatch(inst, inst, EVENT_ALARM, a);
        });
}

void HandleOther()
{
    const CRoom* room = g_CurrentRoom;
    if (room == nullptr) return;
    int64_t stamp = TakeStamp();
    ForEachListed(EVENT_OTHER, EVENT_OTHER_OUTSIDE, stamp, [&](CInstance* inst) {
        if (g_CurrentRoom == nullptr) return;
        if (Outside(inst, g_CurrentRoom))
        {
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
        if (g_CurrentRoom != nullptr && Outside(inst, g_CurrentRoom))
            PerformEventFilteredCatch(inst, inst, EVENT_OTHER, EVENT_OTHER_BOUNDARY);
    });
    // stand-in: the view events (outside view, view boundary) need the views' cameras and the
    // instances' boxes, which arrive with the rendering and the assets.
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
    instance->m_instFlags |= IF_DESTROYED;
    PerformEvent(instance, instance, instance->m_objectIndex, EVENT_DESTROY, 0);
    PerformEvent(instance, instance, instance->m_objectIndex, EVENT_CLEANUP, 0);
    instance->m_instFlags |= IF_MARKED;
    ++g_InstancesMarkedThisFrame;
    if ((instance->m_instFlags & IF_DEACTIVATED) != 0)
        g_DeactivatedCacheStale = true;
    else
        g_ActiveCacheStale = true;
}

void Run_GotoRoom(int32_t room)
{
    if (RoomChangeCode == -400 || RoomChangeCode == -100)
    {
        ReleaseLog("Unable to change room when exiting the game\n");
        return;
    }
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
    if (g_GameState.room == Room_First())
    {
        ReportScriptError("Moving to previous room before the first room.");
        RoomChangeCode = -400;
        return;
    }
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
    Run_GotoRoom(Room_Next(g_GameState.room));
}

void Run_RestartRoom()
{
    Run_GotoRoom(g_GameState.room);
}

void Run_RequestGameEnd()
{
    // stand-in: no debugger restarts the game, so its breakpoints are never suspended here.
    g_GameEnding = true;
    if (!s_gameEndScriptsDone)
    {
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
    RoomChangeCode = -200;
    // stand-in: the "Game restarted" message goes to the debugger when it lands.
}

void Run_ResetGameEndScripts()
{
    s_gameEndScriptsDone = false;
}
