/*
 * Implements the script built-ins for changing rooms, ending the game, sleeping, collision
 * queries, and creating, finding, destroying and (de)activating instances. Game_RegisterBuiltins
 * adds them to the registry from one table; each then reads its arguments by position, and most
 * leave the work to a Run_ routine and put the answer in result. Negative targets are special: -1
 * is self, -2 other, -3 everything, -4 nothing. Queries that fill a script list share ListResult.
 * Deactivation and activation mostly work from two caches of instance pointers, refilled from the
 * current room's lists when their stale flags are set, and on every region call.
 */
#include "Files/Function/Function_Game.h"

#include <algorithm>
#include <cmath>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Function/Function_Geometry.h"
#include "Files/Function/Function_Motion.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Iterator.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Collision_Main.h"
#include "Files/Room/Collision_Query.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

int32_t g_GameExitCode = 0;
// Starts true so that the first use fills the cache. FillActive clears it and
// Game_FreeInstanceCaches sets it again; while it is false, F_InstanceDeactivateAll walks the
// cached pointers without looking at the room's lists.
bool g_ActiveCacheStale = true;
// The same for the deactivated cache, which ActivateMatching reads.
bool g_DeactivatedCacheStale = true;

namespace
{
} // namespace

void F_RoomGoto(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    Run_GotoRoom(ArgToInt32(args, 0));
}

void F_RoomGotoPrevious(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    Run_GotoPreviousRoom();
}

void F_RoomGotoNext(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    Run_GotoNextRoom();
}

void F_RoomPrevious(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const int32_t room = ArgToInt32(args, 0);
    // Room_Exists is tested first, so an unknown room gives -1 without being compared or looked
    // up; the first room has no predecessor and gives -1 as well.
    SetRealValue(&result, Room_Exists(room) && room != Room_First() ? double(Room_Previous(room)) : -1.0);
}

void F_RoomNext(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const int32_t room = ArgToInt32(args, 0);
    // Mirrors F_RoomPrevious: -1 for an unknown room and for the last one.
    SetRealValue(&result, Room_Exists(room) && room != Room_Last() ? double(Room_Next(room)) : -1.0);
}

void F_RoomRestart(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    Run_RestartRoom();
}

void F_GameEnd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    // A game that is already ending keeps the code it is ending with.
    if (g_GameEnding) return;
    // Without an argument the code keeps its present value, which is 0 unless something has set
    // it.
    if (argc >= 1) g_GameExitCode = ArgToInt32(args, 0);
    ReleaseLog("###game_end###%d\n", g_GameExitCode);
    Run_RequestGameEnd();
}

void F_GameRestart(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    Run_RestartGame();
}

namespace
{
void TimingServiceSleep(int64_t microseconds)
{
    Timing_Sleep(microseconds, false);
}
} // namespace

// F_Sleep calls through this pointer, so assigning another function reroutes every script sleep.
// It is called without a null test and must always point at a function.
void (*g_GameSleepService)(int64_t microseconds) = TimingServiceSleep;

void F_Sleep(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    // In 64 bits: the product of a long sleep overflows 32.
    const int64_t microseconds = int64_t(ArgToInt32(args, 0)) * 1000;
    // The argument is in milliseconds: 20 becomes 20000 microseconds, while 5000 becomes 5000000
    // and is cut to the cap of 3000000 before the service sees it.
    g_GameSleepService(Timing_ClampSleep(microseconds));
}

void F_TransitionDefine(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    // Nothing is stored from the arguments; the answer is -1 whatever they are.
    SetRealValue(&result, -1.0);
}

void F_TransitionExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    SetRealValue(&result, -1.0);
}

// Takes its argument without effect and leaves result as the caller set it up; the matching getter
// answers -1.
void F_SchedulerResolutionSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {}

void F_SchedulerResolutionGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    SetRealValue(&result, -1.0);
}


// ---- Collision and instance built-ins ----

namespace
{
// Either flag takes an instance out of play: marked means it is on its way to removal, deactivated
// means it is asleep but can come back.
constexpr uint32_t kGone = IF_MARKED | IF_DEACTIVATED;

// Turns an instance into the id a script sees. A null instance becomes none, by default -4, the
// "nothing" target; F_InstanceCreateDepth asks for -1 instead.
void SetInstance(RValue& result, const CInstance* inst, double none = -4.0)
{
    SetRealValue(&result, inst != nullptr ? double(inst->m_id) : none);
}

// Builds a value of boolean kind, where the other yes/no built-ins here answer through
// SetRealValue. The old content is freed first, because overwriting kind beforehand would lose
// what has to be released.
void SetBool(RValue& result, bool value)
{
    FreeValue(&result);
    result.kind = VALUE_BOOL;
    result.flags = 0;
    result.val = value ? 1.0 : 0.0;
}

// Iterators hand self and other on as they are, and self may be a struct.
bool Live(const CInstance* inst)
{
    return inst != nullptr && inst->m_kind == OBJECT_KIND_INSTANCE && (inst->m_instFlags & kGone) == 0;
}

// Filters out null and structs but, unlike Live, lets marked and deactivated instances through.
// F_PlaceMeeting uses it before reading m_id.
CInstance* AsInstance(CInstance* inst)
{
    return inst != nullptr && inst->m_kind == OBJECT_KIND_INSTANCE ? inst : nullptr;
}

// Calls visit for each instance the target stands for, until visit returns false. It does no
// filtering of its own, so visitors test Live themselves.
template <typename Visit> void ForEachIterated(int32_t target, CInstance* self, CInstance* other, Visit&& visit)
{
    InstanceIterator it;
    InstanceIterator_Begin(&it, target, self, other);
    while (CInstance* inst = InstanceIterator_Next(&it))
    {
        // The iterator moves on before the visit, so the visit may destroy or deactivate the
        // instance without the iterator still standing on it.
        InstanceIterator_Advance(&it);
        if (!visit(inst)) return;
    }
}

// An id with its squared distance, so that sorting moves small records and needs no further look
// at the instances.
struct DistancePair
{
    int32_t id;
    float distance;
};

// A total order: NaN distances go last, so the sort never sees an inconsistent comparison.
bool Closer(const DistancePair& a, const DistancePair& b)
{
    if (std::isnan(a.distance)) return false;
    if (std::isnan(b.distance)) return true;
    return a.distance < b.distance;
}

void AppendId(CDS_List* list, double id)
{
    RValue value;
    value.val = id;
    value.flags = 0;
    value.kind = VALUE_REAL;
    DSList_Add(list, value);
}

// The temporary hit list holds raw instance pointers in ptr, not ids. ListResult uses the pointer
// without a null test, so a query must add instances only.
CInstance* HitAt(CDS_List* hits, int32_t i)
{
    const RValue* value = DSList_At(hits, i);
    return value != nullptr ? static_cast<CInstance*>(value->ptr) : nullptr;
}

// Runs a list query into a temporary list and appends the ids (ordered by distance from the
// point when asked); the result is the number of hits. A missing list gives no result.
template <typename Query>
void ListResult(RValue& result, int32_t listId, bool ordered, float px, float py, Query&& query)
{
    CDS_List* target = DS_GetList(listId);
    // Returning here leaves result untouched and skips the query altogether, so a bad list id is
    // distinct from a search with 0 hits.
    if (target == nullptr) return;
    CDS_List* hits = DSList_New();
    query(hits);
    // Taken once after the query; both branches append to target, not to hits, so the number stays
    // right and is also the answer.
    const int32_t n = DSList_Size(hits);
    if (!ordered)
    {
        // New ids go behind whatever the script's list already holds; the list is not cleared, so
        // repeated calls accumulate.
        for (int32_t i = 0; i < n; ++i) AppendId(target, double(HitAt(hits, i)->m_id));
    }
    else if (n > 0)
    {
        DistancePair* pairs = static_cast<DistancePair*>(MEM_ALLOC(sizeof(DistancePair) * size_t(n)));
        for (int32_t i = 0; i < n; ++i)
        {
            const CInstance* inst = HitAt(hits, i);
            const float dx = inst->i_x - px, dy = inst->i_y - py;
            // The distance is to the instance's position, not its box, and stays squared, since
            // leaving out the root does not change the order. From point (0, 0), positions (3, 4)
            // and (6, 0) give 25 and 36, so the first comes first.
            pairs[i] = DistancePair{inst->m_id, dx * dx + dy * dy};
        }
        // Stable, so instances at equal distance keep the order in which the query found them.
        std::stable_sort(pairs, pairs + n, Closer);
        for (int32_t i = 0; i < n; ++i) AppendId(target, double(pairs[i].id));
        MEM_FREE(pairs);
    }
    // Only the temporary list is deleted; the instances its entries point to are not owned by it.
    DSList_Delete(hits);
    SetRealValue(&result, double(n));
}

// ---- Activation caches ----
struct InstanceCache
{
    // The array is owned by the cache, but the instances are not. An entry is only as good as the
    // last fill, which is why users test its flags again before acting on it.
    CInstance** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    void Add(CInstance* inst)
    {
        if (count == capacity)
        {
            // Room grows 32, 64, 128 and so on. Refills only reset count, so the memory is reused
            // from one fill to the next.
            capacity = capacity == 0 ? 32 : capacity * 2;
            items = static_cast<CInstance**>(MEM_REALLOC(items, sizeof(CInstance*) * size_t(capacity)));
        }
        items[count++] = inst;
    }
};
InstanceCache s_activeCache;
InstanceCache s_deactivatedCache;

// Not the opposite of Live: a marked instance is in neither state, so it enters neither cache and
// cannot be reactivated once its removal is due.
bool InDeactivatedState(const CInstance* inst)
{
    return (inst->m_instFlags & IF_MARKED) == 0 && (inst->m_instFlags & IF_DEACTIVATED) != 0;
}

// Refills the cache from the room's lists, applying the test to each instance as it is added.
template <typename Test> void FillActive(Test&& test)
{
    s_activeCache.count = 0;
    // Cleared before the walk, not after it: test may deactivate instances, and a stale mark set
    // on the way must survive so that the next user refills the cache.
    g_ActiveCacheStale = false;
    CRoom* room = g_CurrentRoom;
    if (room == nullptr) return;
    for (CInstance* inst = room->m_pFirstActive; inst != nullptr; inst = inst->m_pNextActive)
        if (Live(inst))
        {
            s_activeCache.Add(inst);
            test(inst);
        }
    // An instance's flags can change before it is moved between the room's lists. While such moves
    // are pending, a live instance may still stand in the deactivated list, so that list is
    // searched too.
    if (Run_DeferredCount(2) > 0)
        for (CInstance* inst = room->m_pFirstDeactive; inst != nullptr; inst = inst->m_pNextActive)
            if (Live(inst))
            {
                s_activeCache.Add(inst);
                test(inst);
            }
}

// The mirror of FillActive for sleeping instances. While moves are pending it first searches the
// active list for instances already flagged as deactivated, then walks the deactivated list.
template <typename Test> void FillDeactivated(Test&& test)
{
    s_deactivatedCache.count = 0;
    g_DeactivatedCacheStale = false;
    CRoom* room = g_CurrentRoom;
    if (room == nullptr) return;
    if (Run_DeferredCount(2) > 0)
        for (CInstance* inst = room->m_pFirstActive; inst != nullptr; inst = inst->m_pNextActive)
            if (InDeactivatedState(inst))
            {
                s_deactivatedCache.Add(inst);
                test(inst);
            }
    for (CInstance* inst = room->m_pFirstDeactive; inst != nullptr; inst = inst->m_pNextActive)
        if (InDeactivatedState(inst))
        {
            s_deactivatedCache.Add(inst);
            test(inst);
        }
}

// For callers that only want the cache refilled and do their work in a later loop.
void NoTest(CInstance*) {}

// A rectangle in room coordinates. With inside true the call affects instances touching it, with
// inside false those wholly outside it.
struct Region
{
    float left, top, right, bottom;
    bool inside;
};

Region ReadRegion(RValue* args)
{
    const float left = ArgToFloat(args, 0), top = ArgToFloat(args, 1);
    // Scripts give width and height, which become edges here: 100, 50, 200, 80 gives left 100, top
    // 50, right 300, bottom 130.
    return Region{left, top, left + ArgToFloat(args, 2), top + ArgToFloat(args, 3), ArgToBool(args, 4)};
}

bool BoxOutside(const float* b, const Region& r)
{
    // The box is ordered left, top, right, bottom. Comparisons are strict, so a box that just
    // touches the region's edge is not outside: a box ending at x 100 meets a region that starts
    // at 100, one ending at 99 does not.
    return b[0] > r.right || r.left > b[2] || b[3] < r.top || b[1] > r.bottom;
}

// Wakes sleeping instances whose object is target or descends from it; -3 wakes all of them.
void ActivateMatching(CInstance* self, CInstance* other, int32_t target)
{
    (void)self;
    (void)other;
    if (g_DeactivatedCacheStale) FillDeactivated(NoTest);
    // Activation makes the cache stale; the walk goes over the entries taken before.
    const int32_t count = s_deactivatedCache.count;
    // The second bound matters if activating an instance leads to a refill that shortens the
    // cache, since entries past the new count are no longer valid.
    for (int32_t i = 0; i < count && i < s_deactivatedCache.count; ++i)
    {
        CInstance* inst = s_deactivatedCache.items[i];
        // An entry may have been woken or marked since the fill, even by an earlier turn of this
        // loop.
        if (!InDeactivatedState(inst)) continue;
        if (target == -3 || Object_IsA(inst->m_pObject, target)) inst->Activate();
    }
}
} // namespace

void Game_DestroyInstances(CInstance* self, CInstance* other, int32_t target, bool performEvents)
{
    ForEachIterated(target, self, other, [&](CInstance* inst) {
        // An event run for an earlier instance can destroy or deactivate a later one; this test
        // keeps such an instance from being destroyed twice.
        if (!Live(inst)) return true;
        if (performEvents)
            Run_DestroyInstance(inst);
        else
        {
            // The clean-up event runs while the instance is still unmarked, so its code sees a
            // live instance. The mark follows, and the counter rises once for each instance marked
            // here.
            PerformEvent(inst, inst, inst->m_objectIndex, EVENT_CLEANUP, 0);
            inst->m_instFlags |= IF_MARKED;
            ++g_InstancesMarkedThisFrame;
        }
        return true;
    });
}

void Game_FreeInstanceCaches()
{
    if (s_activeCache.items != nullptr) MEM_FREE(s_activeCache.items);
    if (s_deactivatedCache.items != nullptr) MEM_FREE(s_deactivatedCache.items);
    // Resetting to an empty cache clears the freed pointers, which the next Add would otherwise
    // write through or reallocate. With both flags stale, the next use fills from the room again.
    s_activeCache = InstanceCache();
    s_deactivatedCache = InstanceCache();
    g_ActiveCacheStale = g_DeactivatedCacheStale = true;
}

// Counts entries as of the last fill, including any deactivated or marked since; it does not
// refill a stale cache.
int32_t Game_ActiveCacheCount()
{
    return s_activeCache.count;
}

int32_t Game_DeactivatedCacheCount()
{
    return s_deactivatedCache.count;
}

#define BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

BUILTIN(F_PlaceFree)
{
    SetRealValue(&result, Run_PlaceFree(self, ArgToFloat(args, 0), ArgToFloat(args, 1)) ? 1.0 : 0.0);
}

BUILTIN(F_PlaceEmpty)
{
    // With exactly three arguments the third names the target; any other count tests against
    // everything.
    const int32_t target = argc == 3 ? ArgToInt32(args, 2) : -3;
    SetRealValue(&result, Run_PlaceEmpty(self, target, ArgToFloat(args, 0), ArgToFloat(args, 1)) ? 1.0 : 0.0);
}

BUILTIN(F_PlaceMeeting)
{
    int32_t target = ArgToInt32(args, 2);
    // Self and other are turned into ids here, so the query gets one definite instance. If self or
    // other is null or a struct, the negative number is passed on as it is.
    if (target == -1 && AsInstance(self) != nullptr) target = self->m_id;
    if (target == -2 && AsInstance(other) != nullptr) target = other->m_id;
    // "Nothing" can meet nothing, so the answer is 0 without a query.
    if (target == -4)
    {
        SetRealValue(&result, 0.0);
        return;
    }
    SetRealValue(&result, Run_PlaceMeetingAny(self, target, ArgToFloat(args, 0), ArgToFloat(args, 1)) ? 1.0 : 0.0);
}

BUILTIN(F_CollisionPoint)
{
    // The null list asks for a single hit, returned directly; F_CollisionPointList passes a list
    // to the same routine to collect the hits instead.
    SetInstance(result, Run_CollisionPoint(self, ArgToInt32(args, 2), ArgToBool(args, 3), ArgToBool(args, 4), nullptr,
                                           ArgToFloat(args, 0), ArgToFloat(args, 1)));
}

BUILTIN(F_CollisionPointList)
{
    const float x = ArgToFloat(args, 0), y = ArgToFloat(args, 1);
    ListResult(result, ArgToInt32(args, 5), ArgToBool(args, 6), x, y, [&](CDS_List* hits) {
        Run_CollisionPoint(self, ArgToInt32(args, 2), ArgToBool(args, 3), ArgToBool(args, 4), hits, x, y);
    });
}

namespace
{
// The signature shared by the rectangle, ellipse and line queries, which lets the two helpers
// below serve all three. The four floats are two corners, or the two ends of a line.
typedef CInstance* (*ShapeQuery)(CInstance*, int32_t, bool, bool, CDS_List*, float, float, float, float);

// Argument layout of the single-hit shapes: 0 to 3 coordinates, 4 target, 5 and 6 the two flags
// handed to the query. The list forms add 7 for the list and 8 for ordering.
void ShapeResult(RValue& result, CInstance* self, RValue* args, ShapeQuery query)
{
    SetInstance(result, query(self, ArgToInt32(args, 4), ArgToBool(args, 5), ArgToBool(args, 6), nullptr,
                              ArgToFloat(args, 0), ArgToFloat(args, 1), ArgToFloat(args, 2), ArgToFloat(args, 3)));
}

// fromStart: ordered from the first corner (lines), else from the centre.
void ShapeListResult(RValue& result, CInstance* self, RValue* args, ShapeQuery query, bool fromStart)
{
    const float x1 = ArgToFloat(args, 0), y1 = ArgToFloat(args, 1), x2 = ArgToFloat(args, 2), y2 = ArgToFloat(args, 3);
    // Reference point for the ordering: from x 10 to 30, a line sorts from 10 and a rectangle or
    // ellipse from the centre, 20.
    const float px = fromStart ? x1 : (x1 + x2) / 2.0f, py = fromStart ? y1 : (y1 + y2) / 2.0f;
    ListResult(result, ArgToInt32(args, 7), ArgToBool(args, 8), px, py, [&](CDS_List* hits) {
        query(self, ArgToInt32(args, 4), ArgToBool(args, 5), ArgToBool(args, 6), hits, x1, y1, x2, y2);
    });
}
} // namespace

BUILTIN(F_CollisionRectangle)
{
    ShapeResult(result, self, args, Run_CollisionRectangle);
}

BUILTIN(F_CollisionRectangleList)
{
    ShapeListResult(result, self, args, Run_CollisionRectangle, false);
}

BUILTIN(F_CollisionEllipse)
{
    ShapeResult(result, self, args, Run_CollisionEllipse);
}

BUILTIN(F_CollisionEllipseList)
{
    ShapeListResult(result, self, args, Run_CollisionEllipse, false);
}

BUILTIN(F_CollisionLine)
{
    ShapeResult(result, self, args, Run_CollisionLine);
}

BUILTIN(F_CollisionLineList)
{
    ShapeListResult(result, self, args, Run_CollisionLine, true);
}

BUILTIN(F_CollisionCircle)
{
    const float x = ArgToFloat(args, 0), y = ArgToFloat(args, 1), r = ArgToFloat(args, 2);
    // A circle is an ellipse whose box reaches r to each side: x 50 with r 10 spans 40 to 60.
    // Having one coordinate fewer than the other shapes, its target and flags sit one place
    // earlier.
    SetInstance(result, Run_CollisionEllipse(self, ArgToInt32(args, 3), ArgToBool(args, 4), ArgToBool(args, 5),
                                             nullptr, x - r, y - r, x + r, y + r));
}

BUILTIN(F_CollisionCircleList)
{
    const float x = ArgToFloat(args, 0), y = ArgToFloat(args, 1), r = ArgToFloat(args, 2);
    // Ordering is from the circle's centre, which is at hand, so ShapeListResult with its
    // averaging of corners is not needed.
    ListResult(result, ArgToInt32(args, 6), ArgToBool(args, 7), x, y, [&](CDS_List* hits) {
        Run_CollisionEllipse(self, ArgToInt32(args, 3), ArgToBool(args, 4), ArgToBool(args, 5), hits, x - r, y - r,
                             x + r, y + r);
    });
}

BUILTIN(F_InstanceFind)
{
    const int32_t n = ArgToInt32(args, 1);
    CInstance* found = nullptr;
    int32_t i = 0;
    // A negative n matches nothing, so the walk is skipped and the answer is -4.
    if (n >= 0)
        ForEachIterated(ArgToInt32(args, 0), self, other, [&](CInstance* inst) {
            if (!Live(inst)) return true;
            // Only live instances are counted, from 0: for n = 1 the first live one raises i to 1
            // and the second is the match, which ends the walk.
            if (i++ == n)
            {
                found = inst;
                return false;
            }
            return true;
        });
    SetInstance(result, found);
}

BUILTIN(F_InstanceExists)
{
    bool any = false;
    ForEachIterated(ArgToInt32(args, 0), self, other, [&](CInstance* inst) {
        // The walk goes on past dead entries and stops at the first live one, so any ends up true
        // if there is one; an empty target leaves it false.
        any = Live(inst);
        return !any;
    });
    SetRealValue(&result, any ? 1.0 : 0.0);
}

BUILTIN(F_InstanceNumber)
{
    const int32_t target = ArgToInt32(args, 0);
    // Self and other stand for one instance at most, so the answer is 1 or 0; other targets are
    // counted by the engine.
    if (target == -1 || target == -2)
    {
        const CInstance* inst = target == -1 ? self : other;
        SetRealValue(&result, inst != nullptr && inst->m_kind == OBJECT_KIND_INSTANCE && Live(inst) ? 1.0 : 0.0);
        return;
    }
    SetRealValue(&result, double(Run_InstanceNumber(target)));
}

BUILTIN(F_InstancePosition)
{
    SetInstance(result, Run_InstancePosition(ArgToInt32(args, 2), nullptr, ArgToFloat(args, 0), ArgToFloat(args, 1)));
}

BUILTIN(F_InstancePositionList)
{
    const float x = ArgToFloat(args, 0), y = ArgToFloat(args, 1);
    ListResult(result, ArgToInt32(args, 3), ArgToBool(args, 4), x, y,
               [&](CDS_List* hits) { Run_InstancePosition(ArgToInt32(args, 2), hits, x, y); });
}

BUILTIN(F_InstanceNearest)
{
    SetInstance(result, Run_InstanceNearest(ArgToInt32(args, 2), ArgToFloat(args, 0), ArgToFloat(args, 1)));
}

BUILTIN(F_InstanceFurthest)
{
    SetInstance(result, Run_InstanceFurthest(ArgToInt32(args, 2), ArgToFloat(args, 0), ArgToFloat(args, 1)));
}

BUILTIN(F_InstancePlace)
{
    SetInstance(result, Run_PlaceMeeting(self, ArgToInt32(args, 2), nullptr, ArgToFloat(args, 0), ArgToFloat(args, 1)));
}

BUILTIN(F_InstancePlaceList)
{
    const float x = ArgToFloat(args, 0), y = ArgToFloat(args, 1);
    ListResult(result, ArgToInt32(args, 3), ArgToBool(args, 4), x, y,
               [&](CDS_List* hits) { Run_PlaceMeeting(self, ArgToInt32(args, 2), hits, x, y); });
}

BUILTIN(F_InstanceCreateDepth)
{
    // Depth is read as an integer, so a fraction does not reach the new instance. Failure gives -1
    // here, where F_InstanceCreateLayer gives -4.
    SetInstance(result,
                Run_CreateInstanceDepth(ArgToInt32(args, 3), float(ArgToInt32(args, 2)), nullptr, ArgToFloat(args, 0),
                                        ArgToFloat(args, 1)),
                -1.0);
}

BUILTIN(F_InstanceCreateLayer)
{
    const float x = ArgToFloat(args, 0), y = ArgToFloat(args, 1);
    const int32_t object = ArgToInt32(args, 3);
    CInstance* inst;
    // The layer may be given by name or by number; the argument's kind decides, with KIND_MASK
    // stripping any extra bits first.
    if ((args[2].kind & KIND_MASK) == VALUE_STRING)
        inst = Run_CreateInstanceLayerName(object, ArgToString(args, 2), nullptr, x, y);
    else
        inst = Run_CreateInstanceLayer(object, ArgToInt32(args, 2), nullptr, x, y);
    SetInstance(result, inst);
}

BUILTIN(F_InstanceCopy)
{
    CRoom* room = g_CurrentRoom;
    if (room == nullptr || self == nullptr || self->m_kind != OBJECT_KIND_INSTANCE)
    {
        SetRealValue(&result, -1.0);
        return;
    }
    const bool events = ArgToBool(args, 0);
    // Incremented before use, so the copy gets the next id after the last one handed out: 100041
    // is followed by 100042.
    const int32_t id = ++g_RoomLastInstanceId;
    CInstance* copy = new CInstance(id, self->m_objectIndex, true, self->i_x, self->i_y);
    copy->CopyFrom(self, true);
    // Set again after CopyFrom, so the copy has its own id whatever was copied over it.
    copy->m_id = id;
    // The copy is not yet on a layer or in the collision tree, whatever the source was. Keeping
    // these flags would claim a registration that was never made for it.
    copy->m_instFlags &= ~(IF_HASLAYER | IF_INTREE);
    copy->i_collisionpass = -1;
    room->AddInstance(copy);
    // Events run only after AddInstance, so their code finds the copy already in the room. Without
    // events IF_CREATED is not set here.
    if (events)
    {
        PerformEvent(copy, copy, copy->m_objectIndex, EVENT_PRECREATE, 0);
        PerformEvent(copy, copy, copy->m_objectIndex, EVENT_CREATE, 0);
        copy->m_instFlags |= IF_CREATED;
    }
    SetRealValue(&result, double(id));
}

BUILTIN(F_InstanceChange)
{
    Run_ChangeInstance(self, ArgToInt32(args, 0), ArgToBool(args, 1));
}

BUILTIN(F_InstanceDestroy)
{
    // No argument means the calling instance, and events run unless a second argument says
    // otherwise. The table registers this built-in with -1 arguments, so argc has to be checked
    // here.
    const int32_t target = argc >= 1 ? ArgToInt32(args, 0) : -1;
    const bool events = argc >= 2 ? ArgToBool(args, 1) : true;
    Game_DestroyInstances(self, other, target, events);
}

BUILTIN(F_PositionEmpty)
{
    // The engine answers whether the spot is occupied, so the result is inverted.
    SetRealValue(&result, Run_PositionOccupied(-3, ArgToFloat(args, 0), ArgToFloat(args, 1)) ? 0.0 : 1.0);
}

BUILTIN(F_PositionMeeting)
{
    SetBool(result, Run_PositionMeeting(self, other, ArgToInt32(args, 2), ArgToFloat(args, 0), ArgToFloat(args, 1)));
}

BUILTIN(F_PositionDestroy)
{
    Run_PositionDestroy(ArgToFloat(args, 0), ArgToFloat(args, 1));
}

BUILTIN(F_PositionChange)
{
    Run_PositionChange(ArgToInt32(args, 2), ArgToBool(args, 3), ArgToFloat(args, 0), ArgToFloat(args, 1));
}

BUILTIN(F_InstanceIdGet)
{
    const int32_t index = ArgToInt32(args, 0);
    CRoom* room = g_CurrentRoom;
    CInstance* found = nullptr;
    // The bound check rejects a bad index before any walking. The list is linked, so each lookup
    // costs index steps, and a loop over all indices grows with the square of the count.
    if (room != nullptr && index >= 0 && index < room->m_activeCount)
    {
        CInstance* inst = room->m_pFirstActive;
        for (int32_t i = 0; inst != nullptr && i < index; ++i) inst = inst->m_pNextActive;
        found = inst;
    }
    SetInstance(result, found);
}

BUILTIN(F_InstanceDeactivateAll)
{
    const bool notMe = ArgToBool(args, 0);
    if (g_ActiveCacheStale) FillActive(NoTest);
    const int32_t count = s_activeCache.count;
    for (int32_t i = 0; i < count && i < s_activeCache.count; ++i)
    {
        CInstance* inst = s_activeCache.items[i];
        // Cached entries may have been marked or put to sleep since the fill; only live ones are
        // deactivated.
        if (Live(inst)) inst->Deactivate();
    }
    // The caller was put to sleep with the rest and is woken again here, unless it is marked for
    // removal.
    if (notMe && self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE && (self->m_instFlags & IF_MARKED) == 0)
        self->Activate();
}

BUILTIN(F_InstanceDeactivateObject)
{
    ForEachIterated(ArgToInt32(args, 0), self, other, [](CInstance* inst) {
        if (Live(inst)) inst->Deactivate();
        return true;
    });
}

BUILTIN(F_InstanceDeactivateRegion)
{
    const Region r = ReadRegion(args);
    const bool notMe = ArgToBool(args, 5);
    // Always refills, even if the cache is fresh, because the test runs inside the fill.
    FillActive([&](CInstance* inst) {
        // A moved instance may carry an old box, so it is recomputed before the comparison.
        if ((inst->m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(inst, true);
        // With inside true, an instance touching the region has outside false, the two differ and
        // it is deactivated. With inside false, the one wholly outside is.
        if (BoxOutside(inst->i_bbox, r) != r.inside) inst->Deactivate();
    });
    if (notMe && self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE && InDeactivatedState(self)) self->Activate();
}

BUILTIN(F_InstanceActivateAll)
{
    ActivateMatching(self, other, -3);
}

// The number's range picks the route: -3 is everything, -1 and -2 self and other, 100000 and up an
// instance id, 0 up to 99999 an object with its descendants. Other negative values do nothing.
BUILTIN(F_InstanceActivateObject)
{
    const int32_t target = ArgToInt32(args, 0);
    if (target == -3)
        ActivateMatching(self, other, -3);
    else if (target == -1 || target == -2)
    {
        CInstance* inst = target == -1 ? self : other;
        if (inst != nullptr && inst->m_kind == OBJECT_KIND_INSTANCE && (inst->m_instFlags & IF_MARKED) == 0)
            inst->Activate();
    }
    else if (target >= 100000)
    {
        CInstance* inst = Instance_FindById(target);
        if (inst != nullptr && InDeactivatedState(inst)) inst->Activate();
    }
    else if (target >= 0)
        ActivateMatching(self, other, target);
}

BUILTIN(F_InstanceActivateRegion)
{
    const Region r = ReadRegion(args);
    FillDeactivated([&](CInstance* inst) {
        bool outside;
        // Without a mask sprite the instance is judged by its position alone; otherwise by its
        // box, as in deactivation.
        if (Collision_MaskSprite(inst) != nullptr)
        {
            if ((inst->m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(inst, true);
            outside = BoxOutside(inst->i_bbox, r);
        }
        else
            outside = inst->i_x > r.right || inst->i_x < r.left || inst->i_y < r.top || inst->i_y > r.bottom;
        if (outside != r.inside) inst->Activate();
    });
}

#undef BUILTIN

namespace
{
// The game group in registration order. The order matters: the game data's "FUNC" chunk links
// names to indices at load (a name that is missing refuses the game), and the debugger's name
// table follows registration order. Rows without a routine belong to built-ins that are not built
// yet and stay unregistered.
const BuiltinTableRow kGameRows[] = {
    {"move_random", F_MoveRandom, 2},
    {"place_free", F_PlaceFree, 2},
    {"place_empty", F_PlaceEmpty, 2},
    {"place_meeting", F_PlaceMeeting, 3},
    {"place_snapped", F_PlaceSnapped, 2},
    {"move_snap", F_MoveSnap, 2},
    {"move_towards_point", F_MoveTowardsPoint, 3},
    {"move_contact_solid", F_MoveContactSolid, 2},
    {"move_contact_all", F_MoveContactAll, 2},
    {"move_outside_solid", F_MoveOutsideSolid, 2},
    {"move_outside_all", F_MoveOutsideAll, 2},
    {"move_bounce_solid", F_MoveBounceSolid, 1},
    {"move_bounce_all", F_MoveBounceAll, 1},
    {"move_wrap", F_MoveWrap, 3},
    {"motion_set", F_MotionSet, 2},
    {"motion_add", F_MotionAdd, 2},
    {"distance_to_point", F_DistanceToPoint, 2},
    {"distance_to_object", F_DistanceToObject, 1},
    {"path_start", F_PathStart, 4},
    {"path_end", F_PathEnd, 0},
    {"mp_linear_step", nullptr, 4},
    {"mp_linear_path", nullptr, 5},
    {"mp_linear_step_object", nullptr, 4},
    {"mp_linear_path_object", nullptr, 5},
    {"mp_potential_settings", nullptr, 4},
    {"mp_potential_step", nullptr, 4},
    {"mp_potential_path", nullptr, 6},
    {"mp_potential_step_object", nullptr, 4},
    {"mp_potential_path_object", nullptr, 6},
    {"mp_grid_create", nullptr, 6},
    {"mp_grid_destroy", nullptr, 1},
    {"mp_grid_clear_all", nullptr, 1},
    {"mp_grid_clear_cell", nullptr, 3},
    {"mp_grid_clear_rectangle", nullptr, 5},
    {"mp_grid_add_cell", nullptr, 3},
    {"mp_grid_get_cell", nullptr, 3},
    {"mp_grid_add_rectangle", nullptr, 5},
    {"mp_grid_add_instances", nullptr, 3},
    {"mp_grid_path", nullptr, 7},
    {"mp_grid_draw", nullptr, 1},
    {"mp_grid_to_ds_grid", nullptr, 1},
    {"collision_point", F_CollisionPoint, 5},
    {"collision_point_list", F_CollisionPointList, 7},
    {"collision_rectangle", F_CollisionRectangle, 7},
    {"collision_rectangle_list", F_CollisionRectangleList, 9},
    {"collision_circle", F_CollisionCircle, 6},
    {"collision_circle_list", F_CollisionCircleList, 8},
    {"collision_ellipse", F_CollisionEllipse, 7},
    {"collision_ellipse_list", F_CollisionEllipseList, 9},
    {"collision_line", F_CollisionLine, 7},
    {"collision_line_list", F_CollisionLineList, 9},
    {"instance_find", F_InstanceFind, 2},
    {"instance_exists", F_InstanceExists, 1},
    {"instance_number", F_InstanceNumber, 1},
    {"instance_position", F_InstancePosition, 3},
    {"instance_position_list", F_InstancePositionList, 5}, // reads five arguments
    {"instance_nearest", F_InstanceNearest, 3},
    {"instance_furthest", F_InstanceFurthest, 3},
    {"instance_place", F_InstancePlace, 3},
    {"instance_place_list", F_InstancePlaceList, 5},
    {"instance_create_depth", F_InstanceCreateDepth, 4},
    {"instance_create_layer", F_InstanceCreateLayer, 4},
    {"instance_copy", F_InstanceCopy, 1},
    {"instance_change", F_InstanceChange, 2},
    {"instance_destroy", F_InstanceDestroy, -1},
    {"position_empty", F_PositionEmpty, 2},
    {"position_meeting", F_PositionMeeting, 3},
    {"position_destroy", F_PositionDestroy, 2},
    {"position_change", F_PositionChange, 4},
    {"instance_id_get", F_InstanceIdGet, 1},
    {"instance_deactivate_all", F_InstanceDeactivateAll, 1},
    {"instance_deactivate_object", F_InstanceDeactivateObject, 1},
    {"instance_deactivate_region", F_InstanceDeactivateRegion, 6},
    {"instance_activate_all", F_InstanceActivateAll, 0},
    {"instance_activate_object", F_InstanceActivateObject, 1},
    {"instance_activate_region", F_InstanceActivateRegion, 5},
    {"room_goto", F_RoomGoto, 1},
    {"room_goto_previous", F_RoomGotoPrevious, 0},
    {"room_goto_next", F_RoomGotoNext, 0},
    {"room_previous", F_RoomPrevious, 1},
    {"room_next", F_RoomNext, 1},
    {"room_restart", F_RoomRestart, 0},
    {"game_end", F_GameEnd, -1},
    {"game_restart", F_GameRestart, 0},
    {"game_load", nullptr, 1},
    {"game_save", nullptr, 1},
    {"game_save_buffer", nullptr, 1},
    {"game_load_buffer", nullptr, 1},
    {"transition_define", F_TransitionDefine, 2},
    {"transition_exists", F_TransitionExists, 1},
    {"sleep", F_Sleep, 1},
    {"scheduler_resolution_set", F_SchedulerResolutionSet, 1},
    {"scheduler_resolution_get", F_SchedulerResolutionGet, 0},
    {"point_in_rectangle", F_PointInRectangle, 6},
    {"point_in_triangle", F_PointInTriangle, 8},
    {"point_in_circle", F_PointInCircle, 5},
    {"rectangle_in_rectangle", F_RectangleInRectangle, 8},
    {"rectangle_in_triangle", F_RectangleInTriangle, 10},
    {"rectangle_in_circle", F_RectangleInCircle, 7},
};
} // namespace

// The count includes rows without a routine, so callers must test function before using it. The
// table is static: the pointer stays valid and must not be freed.
const BuiltinTableRow* Game_BuiltinRows(int32_t* count)
{
    *count = int32_t(sizeof kGameRows / sizeof kGameRows[0]);
    return kGameRows;
}

// Walks the table from top to bottom, which gives the built-ins their registration order. Rows
// without a routine are skipped and take no place in the registry, so giving one a routine shifts
// those registered after it.
void Game_RegisterBuiltins()
{
    for (const BuiltinTableRow& row : kGameRows)
        if (row.function != nullptr) BuiltinRegistry_Add(row.name, row.function, row.argCount, 0);
}
