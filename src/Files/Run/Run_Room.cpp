/*
 * Moves the game between rooms: it builds or resumes a room, carries persistent instances across
 * and runs the start and end events in a fixed order. A room left as persistent stays in a table
 * indexed by room number and is resumed from there, while other rooms are destroyed on leaving.
 * Run_RoomEnd fills the carried list and the next Run_RoomStart empties it, so a switch must call
 * them in that order. Script errors that escape a game start, a switch or a game end are caught
 * and reported at those entry points.
 */
#include "Files/Run/Run_Room.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/VM_Error.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_VirtualKey.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Collision_Main.h"
#include "Files/Room/Draw/Room_Draw.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Support/Support_Numbers.h"
#include "Linux/LoomcraftM_Platform.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

bool g_WaitForDebugger = false;

namespace
{
// Indexed by room number. A null slot means the room is built from its stored definition when next
// entered.
CRoom** s_liveRooms = nullptr;
int32_t s_liveCount = 0;

// The name is an owned copy that ResetCarried frees; the instance is only referred to.
struct Carried
{
    CInstance* instance;
    char* layerName; // null: no layer kept
};
Carried* s_carried = nullptr;
int32_t s_carriedCount = 0;
int32_t s_carriedCapacity = 0;

// The table only grows: existing slots keep their rooms and the new ones start as null.
void GrowLiveRooms(int32_t n)
{
    if (n <= s_liveCount) return;
    s_liveRooms = static_cast<CRoom**>(MEM_REALLOC(s_liveRooms, sizeof(CRoom*) * uint64_t(n)));
    for (int32_t i = s_liveCount; i < n; ++i)
        s_liveRooms[i] = nullptr;
    s_liveCount = n;
}

// Empties the list and frees the names, leaving the instances alone. The array never shrinks, so a
// capacity of 0 just clears it for reuse.
void ResetCarried(int32_t capacity)
{
    for (int32_t i = 0; i < s_carriedCount; ++i)
        if (s_carried[i].layerName != nullptr) MEM_FREE(s_carried[i].layerName);
    s_carriedCount = 0;
    if (capacity > s_carriedCapacity)
    {
        s_carried = static_cast<Carried*>(MEM_REALLOC(s_carried, sizeof(Carried) * uint64_t(capacity)));
        s_carriedCapacity = capacity;
    }
}

// Keeps a copy of the name of the instance's layer, unless the engine made that layer for a depth.
void AddCarried(CRoom* room, CInstance* instance)
{
    if (s_carriedCount == s_carriedCapacity)
    {
        // An empty array grows to 8 entries, and a full one of 10 grows to 20.
        s_carriedCapacity = s_carriedCount < 8 ? s_carriedCount + 8 : s_carriedCount * 2;
        s_carried = static_cast<Carried*>(MEM_REALLOC(s_carried, sizeof(Carried) * uint64_t(s_carriedCapacity)));
    }
    const CLayer* layer = Layer_FindById(room, instance->i_layerid);
    // The name has to be copied because the layer may be destroyed with its room before the next
    // room looks the name up.
    char* name = layer != nullptr && !layer->m_managed && layer->m_name != nullptr ? StringDuplicate(layer->m_name)
                                                                                    : nullptr;
    s_carried[s_carriedCount++] = Carried{instance, name};
}

// The walk of a large room is skipped when no object has the event: it would run nothing.
void PerformEventForAllThatHave(int32_t type, int32_t number)
{
    if (Object_AnyHasEvent(type, number)) PerformEventForAll(type, number);
}

// Run after each group of events, so that the next one walks lists with the pending changes
// applied and dead instances gone.
void ApplyAndRemoveDead()
{
    UpdateActiveLists();
    Room_RemoveDeadInstances();
}

// The room's creation code runs with a temporary instance of the internal object as self. The
// collector frees it once nothing refers to it: the code may have kept its self.
void RunRoomCreationCode(CRoom* room)
{
    const int32_t savedObject = g_CurrentEventObject;
    const int32_t savedType = g_CurrentEventType;
    const int32_t savedNumber = g_CurrentEventNumber;
    g_CurrentEventObject = -1;
    g_CurrentEventType = -2;
    g_CurrentEventNumber = -1;
    CInstance* temporary = new CInstance(0, g_ObjectInternalIndex, false, 0.0f, 0.0f);
    RValue result;
    SetUndefined(&result);
    // Shared by the normal and the throwing exit, so the event globals are put back even when the
    // creation code raises an error.
    auto restore = [&]() {
        FreeValue(&result);
        g_CurrentEventObject = savedObject;
        g_CurrentEventType = savedType;
        g_CurrentEventNumber = savedNumber;
    };
    try
    {
        Code_Execute(temporary, temporary, room->m_pCreationCode, &result);
    }
    catch (...)
    {
        restore();
        throw;
    }
    restore();
}

// The code's return value is not used, but it must be freed on both exits, as a script error
// passes through here to the caller.
void ExecuteInstanceCode(CInstance* instance, CCode* code)
{
    RValue result;
    SetUndefined(&result);
    try
    {
        Code_Execute(instance, instance, code, &result);
    }
    catch (...)
    {
        FreeValue(&result);
        throw;
    }
    FreeValue(&result);
}

// Instances still carried when a game starts again belong to no room: they are handed back.
void ReleaseCarried()
{
    for (int32_t i = 0; i < s_carriedCount; ++i)
    {
        CInstance* inst = s_carried[i].instance;
        // The instance is not deleted here; it loses its id and links and leaves the root
        // container.
        Instance_RemoveIdOf(inst);
        inst->ReleaseLinks();
        RemoveFromRootContainer(inst);
    }
    ResetCarried(0);
}

void ClearRoom(CRoom* room)
{
    room->Clear();
    delete room;
}
} // namespace

CRoom* Run_LiveRoom(int32_t index)
{
    return index >= 0 && index < s_liveCount ? s_liveRooms[index] : nullptr;
}

// This is the size of the table including null slots, so callers must test what Run_LiveRoom
// returns for each index.
int32_t Run_LiveRoomCount()
{
    return s_liveCount;
}

int32_t Run_CarriedCount()
{
    return s_carriedCount;
}

CInstance* Run_CarriedInstance(int32_t index)
{
    return index >= 0 && index < s_carriedCount ? s_carried[index].instance : nullptr;
}

// Finds something only between the gathering in Run_RoomEnd and the end of the hand-over in
// Run_RoomStart, or after a game end, because the list is empty otherwise.
bool Run_IsCarriedId(int32_t id)
{
    for (int32_t i = 0; i < s_carriedCount; ++i)
        if (s_carried[i].instance->m_id == id) return true;
    return false;
}

void Run_FreeLiveRooms()
{
    for (int32_t i = 0; i < s_liveCount; ++i)
        if (s_liveRooms[i] != nullptr)
        {
            // The global is cleared before the room is destroyed, so it never points at a freed
            // room.
            if (g_CurrentRoom == s_liveRooms[i]) g_CurrentRoom = nullptr;
            ClearRoom(s_liveRooms[i]);
            s_liveRooms[i] = nullptr;
        }
    if (s_liveRooms != nullptr) MEM_FREE(s_liveRooms);
    s_liveRooms = nullptr;
    s_liveCount = 0;
}

// Only the array is released. Rooms still in it are not destroyed, so they must be freed or held
// elsewhere beforehand.
void Run_ResetLiveRooms(int32_t count)
{
    if (s_liveRooms != nullptr) MEM_FREE(s_liveRooms);
    s_liveRooms = nullptr;
    s_liveCount = 0;
    GrowLiveRooms(count);
}

// An index outside the table is ignored, and a room already in the slot is replaced without being
// destroyed.
void Run_SetLiveRoom(int32_t index, CRoom* room)
{
    if (index >= 0 && index < s_liveCount) s_liveRooms[index] = room;
}

void Run_EnterMainLoop()
{
    if (!GameRunning)
    {
        g_Running = true;
        GameRunning = true;
        Run_StartGame();
    }
    g_DebuggerPaused = false;
    // Read after Run_StartGame, so the time spent entering the first room does not count towards
    // the first frame.
    const int64_t now = Timing_Time();
    g_LastFrameEnd = now;
    g_FpsCountedTime = now;
    g_Fps = 0;
    g_FpsCounter = 0;
    ReleaseLog("**********************************.\n");
    ReleaseLog("Entering main loop.\n");
    ReleaseLog("**********************************.\n");
    g_LastUpdateTime = Timing_Time();
    if (g_GameHeader.debugOff == 0) g_Profiler.Init(g_ProfileDumpFile, g_ProfileDumpFrames);
    if (g_WaitForDebugger)
    {
        g_DebuggerPaused = true;
        ReleaseLog("...Waiting for debugger to connect...\n");
    }
}

void Run_InitTiming()
{
    if (g_IsDataVersion2)
    {
        g_DrawColour = g_DefaultDrawColour;
        FrameTiming_SetSpeed(g_GameHeader.hasGameSpeed ? g_GameHeader.savedGameSpeed : 0.0);
    }
    g_GameState.score = 0;
    g_GameState.lives = -1;
    g_GameState.cursorSprite = -1;
    g_GameState.frameCounter = 0;
    g_GameState.gameCounter = 0;
    Window_SetCursor(g_GameOptions.showCursor ? 0 : -1);
    SetTextureInterpolation(true);
}

namespace
{
void StartGame();
}

// A script error escaping the start's events ends the program as an uncaught exception, never
// through a native terminate.
void Run_StartGame()
{
    try
    {
        StartGame();
    }
    catch (const ZVLCXException& e)
    {
        ReportUncaughtException(&e.m_value);
    }
}

namespace
{
// Drops the rooms and carried instances of an earlier run before entering the first room. If the
// extensions fail to initialise, or the run waits for the debugger, no room is entered here.
void StartGame()
{
    EffectsManager_Init();
    Object_BuildEventLists();
    if (!Extension_Initialise()) return;
    Run_FreeLiveRooms();
    GrowLiveRooms(Room_Count());
    ReleaseCarried();
    ResetCarried(10);
    if (!g_WaitForDebugger)
    {
        int32_t room = RoomChangeCode;
        // Both values are taken as no particular room asked for. A code of 0 or above is kept, and
        // any other negative code returns below.
        if (room == -200 || room == -1) room = Room_First();
        // A game ended or quit during start-up (a global script) enters no room: the main loop
        // sees the pending code and stops.
        if (room < 0) return;
        RoomChangeCode = room;
        Run_RoomStart(room, true);
        // Run_RoomStart resets the code on entry, so a value of 0 or above now was asked for by
        // the start's own events. One such request is served here; a further one stays pending.
        if (RoomChangeCode >= 0) SwitchRoom(RoomChangeCode);
    }
    // stand-in: the memory totals are printed by the memory manager's report when it lands.
}
} // namespace

// Leaving comes first because it fills the carried list that the new room takes in. An error while
// leaving skips the entry as well.
void SwitchRoom(int32_t room)
{
    if (g_IsDataVersion2 && g_GameHeader.debugOff == 0)
        Debug_AddMessage(2, "Room switch from %s to %s", Room_NameOf(g_GameState.room), Room_NameOf(room));
    try
    {
        Run_RoomEnd(false);
        Run_RoomStart(room, false);
    }
    catch (const ZVLCXException& e)
    {
        ReportUncaughtException(&e.m_value);
    }
}

// Makes the room current, takes in the carried instances, runs the creation events of a new room,
// then the room-level events. The index must not be negative, as it addresses the table directly.
// Dead instances are cleared away between the event groups.
void Run_RoomStart(int32_t index, bool gameStart)
{
    RoomChangeCode = -1;
    if (gameStart) IO_Clear();
    Effect_ClearAll();
    GrowLiveRooms(index + 1);
    g_GameState.room = index;
    g_GameState.transitionKind = 0;
    CRoom* room = s_liveRooms[index];
    const bool resumed = room != nullptr;
    if (resumed)
    {
        Run_SetCurrentRoom(room);
        for (CInstance* inst = room->m_pFirstActive; inst != nullptr; inst = inst->m_pNextActive)
        {
            inst->JoinObjectLists();
            // Run_RoomEnd took the object lists and ids away when the room was left. An id that is
            // still registered is not added twice.
            if (Instance_FindById(inst->m_id) == nullptr) Instance_AddId(inst);
            inst->m_instFlags &= ~IF_INTREE;
            Collision_AddInstance(inst);
        }
        // The deactivated list is chained through the same link field as the active one.
        for (CInstance* inst = room->m_pFirstDeactive; inst != nullptr; inst = inst->m_pNextActive)
            inst->m_instFlags &= ~IF_INTREE;
        Collision_RebuildTree();
    }
    else
    {
        room = new CRoom();
        s_liveRooms[index] = room;
        Run_SetCurrentRoom(room);
        room->CopyFrom(Room_ByIndex(index), false, true);
    }
    if (!Collision_HasTree()) Collision_RebuildTree();
    if (g_IsDataVersion2) g_CameraManager.InitScriptInstance();
    Room_StartLayerElements(room);
    ParticleSystem_RoomStart();
    Room_UpdateApplicationSurfaceSize();

    // Carried persistent instances join the room, or hand their state to the room's own copy.
    for (int32_t i = 0; i < s_carriedCount; ++i)
    {
        CInstance* carried = s_carried[i].instance;
        CLayer* layer = nullptr;
        if (s_carried[i].layerName != nullptr)
        {
            layer = Layer_FindByName(room, s_carried[i].layerName);
            // If the new room has no layer of that name, one is made at the instance's depth.
            if (layer == nullptr)
                layer = Layer_Create(room, Number_ToInt32(carried->i_depth), s_carried[i].layerName);
        }
        const int32_t layerId = layer != nullptr ? layer->m_id : -1;
        CInstance* same = nullptr;
        // The room may hold its own copy under the same id, for example when a new room's
        // definition places an instance that is already being carried.
        for (CInstance* inst = room->m_pFirstActive; inst != nullptr; inst = inst->m_pNextActive)
            if (inst->m_id == carried->m_id)
            {
                same = inst;
                break;
            }
        if (same == nullptr)
        {
            carried->JoinObjectLists();
            carried->m_instFlags |= IF_BBOXDIRTY;
            Collision_MarkDirty(carried);
            // The room's layer data may hold an element for this id; the carried instance does not take it.
            if (CLayerElement** made = room->m_instanceElementLookup.FindValue(carried->m_id))
                Layer_DestroyElement(room, (*made)->m_id, false, false);
            room->InsertByDepth(carried);
            Instance_AddId(carried);
            carried->m_instFlags &= ~(IF_HASLAYER | IF_INTREE);
            // This mark makes the creation loop below pass over the instance, so its create events
            // do not run again.
            carried->m_instFlags |= IF_CARRIED;
            carried->i_layerid = layerId;
            Layer_PlaceInstance(room, carried);
            CObject* object = carried->m_pObject;
            // An object with neither flag is marked as queried if an ancestor has one of them; the
            // first such ancestor settles it. Comparing with the object itself ends the walk if
            // the parent chain leads back to it.
            if (object != nullptr && (object->m_flags & (OF_COLLISION | OF_QUERIED)) == 0)
                for (const CObject* p = object->m_pParent; p != nullptr && p != object; p = p->m_pParent)
                    if ((p->m_flags & (OF_COLLISION | OF_QUERIED)) != 0)
                    {
                        object->m_flags |= OF_QUERIED;
                        break;
                    }
        }
        else
        {
            if (g_IsDataVersion2)
            {
                same->i_depth = carried->i_depth;
                // Done while i_layerid still names the old layer, before the new id is stored
                // below.
                Layer_RemoveInstance(room, same);
            }
            // The room's own instance stays in its lists and takes over the carried state, so the
            // carried one can be dropped.
            same->CopyFrom(carried, true);
            same->m_instFlags &= ~(IF_HASLAYER | IF_INTREE);
            same->m_instFlags |= IF_CARRIED;
            same->i_layerid = layerId;
            Layer_PlaceInstance(room, same);
            // The carried record itself is no longer part of the game.
            Instance_RemoveIdOf(carried);
            carried->ReleaseLinks();
            RemoveFromRootContainer(carried);
        }
    }
    ResetCarried(0);

    if (!resumed)
    {
        for (int32_t i = 0; i < room->m_createdCount; ++i)
        {
            const CRoom::Created& c = room->m_pCreated[i];
            // Looked up by id each time, because the create code of an earlier instance may have
            // removed this one.
            CInstance* inst = Instance_FindById(c.id);
            if (inst == nullptr) continue;
            if ((inst->m_instFlags & IF_CARRIED) != 0)
            {
                // The mark is used up here, so it suppresses creation for this room entry only.
                inst->m_instFlags &= ~IF_CARRIED;
                continue;
            }
            if ((inst->m_instFlags & IF_MARKED) != 0) continue;
            // The order matters: each instance's own code runs after the matching object event and
            // can override what that event set.
            PerformEvent(inst, inst, inst->m_objectIndex, EVENT_PRECREATE, 0);
            if (c.preCreateCode != nullptr) ExecuteInstanceCode(inst, c.preCreateCode);
            PerformEvent(inst, inst, inst->m_objectIndex, EVENT_CREATE, 0);
            if (c.creationCode != nullptr) ExecuteInstanceCode(inst, c.creationCode);
            inst->m_instFlags |= IF_CREATED;
        }
        // The list serves one entry only; a persistent room resumed later must not create its
        // instances again.
        if (room->m_pCreated != nullptr) MEM_FREE(room->m_pCreated);
        room->m_pCreated = nullptr;
        room->m_createdCount = 0;
    }
    ApplyAndRemoveDead();

    if (gameStart)
    {
        PerformEventForAllThatHave(EVENT_OTHER, EVENT_OTHER_GAME_START);
        ApplyAndRemoveDead();
    }
    // Creation code runs only when the room is built, while the room-start event below also runs
    // on each resume.
    if (!resumed && room->m_pCreationCode != nullptr) RunRoomCreationCode(room);
    PerformEventForAllThatHave(EVENT_OTHER, EVENT_OTHER_ROOM_START);
    Effects_CallRoomMethod("room_start");
    ApplyAndRemoveDead();
}

// Runs the end events, gathers the persistent instances, then either puts the room to sleep or
// destroys it. Without a current room it does nothing.
void Run_RoomEnd(bool gameEnd)
{
    CRoom* room = g_CurrentRoom;
    if (room == nullptr) return;
    // The cameras of a persistent room's views live on with it.
    for (int i = 0; i < 8; ++i)
    {
        const int32_t id = room->m_views[i]->cameraId;
        CCamera* camera = id != -1 ? g_CameraManager.GetCamera(id) : nullptr;
        if (camera != nullptr) camera->m_keepAfterRoom = room->m_persistent;
    }
    if (g_IsDataVersion2) g_CameraManager.EndRoom();
    ApplyAndRemoveDead();

    // Room changes asked for by room-end and game-end events are discarded.
    const int32_t saved = RoomChangeCode;
    RoomChangeCode = -1;
    Effects_CallRoomMethod("room_end");
    PerformEventForAllThatHave(EVENT_OTHER, EVENT_OTHER_ROOM_END);
    ApplyAndRemoveDead();
    if (gameEnd)
    {
        PerformEventForAllThatHave(EVENT_OTHER, EVENT_OTHER_GAME_END);
        room->CleanUpPersistent();
        ApplyAndRemoveDead();
    }
    RoomChangeCode = saved;
    ParticleSystem_RoomEnd();
    VirtualKey_DeleteAll();
    // The persistent instances left active are gathered in the activation's own walk.
    ResetCarried(10);
    room->ApplyActivation([](CRoom* r, CInstance* inst) {
        // The comparison demands that the persistent flag is set and both others are clear, so
        // marked or deactivated instances are not carried.
        if ((inst->m_instFlags & (IF_PERSISTENT | IF_MARKED | IF_DEACTIVATED)) == IF_PERSISTENT) AddCarried(r, inst);
    });
    // A persistent room lives on, so it must let go of the carried instances or they would stay in
    // its lists while joining the next room's.
    if (room->m_persistent)
        for (int32_t i = 0; i < s_carriedCount; ++i)
            room->DetachInstance(s_carried[i].instance);
    ApplyAndRemoveDead();
    g_ActiveCacheStale = true;
    g_DeactivatedCacheStale = true;

    const int32_t index = g_GameState.room;
    if (room->m_persistent)
    {
        // Takes the sleeping room's instances out of the object lists, layers and id map, so
        // lookups from other rooms do not find them. The resume branch of Run_RoomStart undoes
        // this.
        for (CInstance* inst = room->m_pFirstActive; inst != nullptr; inst = inst->m_pNextActive)
        {
            if ((inst->m_instFlags & (IF_PERSISTENT | IF_MARKED | IF_DEACTIVATED)) != 0) continue;
            inst->LeaveObjectLists();
            Layer_RemoveInstance(room, inst);
            Instance_RemoveIdOf(inst);
        }
        Room_EndLayerElements(room);
        Collision_RebuildTree();
    }
    else
    {
        Room_EndLayerElements(room);
        // The slot is cleared only if it still holds this room, and the current room is set to
        // null before the room is destroyed.
        if (index >= 0 && index < s_liveCount && s_liveRooms[index] == room) s_liveRooms[index] = nullptr;
        g_CurrentRoom = nullptr;
        ClearRoom(room);
    }
}

// The room end must come first, as its events need the current room and the live table. An
// escaping script error skips the steps that remain.
void Run_EndGame()
{
    try
    {
        Run_RoomEnd(true);
        Run_FreeLiveRooms();
        Run_SetCurrentRoom(nullptr);
        if (Extension_Finalise())
        {
            Window_SetCursor(0);
            // stand-in: the drawing and render state are reset by their subsystems when they land.
            Collision_RebuildTree();
            Audio_StopAll(true);
            EffectsManager_Shutdown();
            GC_Frame(4);
        }
    }
    catch (const ZVLCXException& e)
    {
        ReportUncaughtException(&e.m_value);
    }
}

// Also releases the instances that the last Run_RoomEnd gathered. The capacity returns to 0 with
// the array, so later use allocates afresh.
void Run_FreeCarriedInstances()
{
    ReleaseCarried();
    if (s_carried != nullptr) MEM_FREE(s_carried);
    s_carried = nullptr;
    s_carriedCapacity = 0;
}
