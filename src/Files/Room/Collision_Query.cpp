/*
 * Answers collision and placement questions about the instances of a target: -3 for everything in
 * the room, an instance id from 100000 up, or an object index. Run_PrepareCollisionTarget first
 * decides how the rectangle, line, place and position-meeting queries run: through the shared
 * collision tree, by a direct walk, or not at all. Tree searches flush pending updates, pass a
 * Query to a callback and read the outcome from it; walks apply the same kind of test to each live
 * candidate. Placement queries move self for the duration of the test and then put it back. With a
 * result list, hits are appended and the function returns null.
 */
#include "Files/Room/Collision_Query.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/VM_Error.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Iterator.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Collision_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_Data_Structures.h"

namespace
{
// Either flag alone is enough to keep an instance out of the queries.
constexpr uint32_t kGone = IF_MARKED | IF_DEACTIVATED;

// Accepts null, so the result of a lookup by id can be passed in unchecked.
bool Live(const CInstance* inst)
{
    return inst != nullptr && inst->m_kind == OBJECT_KIND_INSTANCE && (inst->m_instFlags & kGone) == 0;
}

// Self and other as instances; a struct (or nothing) counts as no instance.
CInstance* AsInstance(CInstance* inst)
{
    return inst != nullptr && inst->m_kind == OBJECT_KIND_INSTANCE ? inst : nullptr;
}

// The list entry holds the instance pointer itself, tagged VALUE_PTR, not the numeric id.
void Append(CDS_List* list, CInstance* inst)
{
    RValue value;
    value.ptr = inst;
    value.flags = 0;
    value.kind = VALUE_PTR;
    DSList_Add(list, value);
}

// Walks the candidates of a target (the room's active list, the object's list with its
// descendants, or the one instance of an id) until the visitor returns false.
template <typename Visit> void ForEachCandidate(int32_t target, Visit&& visit)
{
    CRoom* room = g_CurrentRoom;
    if (room == nullptr) return;
    // Negative targets other than -3 match none of the three branches, so nothing is visited for
    // them.
    if (target == -3)
    {
        for (CInstance* inst = room->m_pFirstActive; inst != nullptr;)
        {
            // The link is read before the visitor runs, so the walk does not depend on the state
            // the visitor leaves the instance in.
            CInstance* next = inst->m_pNextActive;
            if (Live(inst) && !visit(inst)) return;
            inst = next;
        }
    }
    else if (target >= 100000)
    {
        CInstance* inst = Instance_FindById(target);
        if (Live(inst)) visit(inst);
    }
    else if (target >= 0)
    {
        CObject* object = Object_Data(target);
        if (object == nullptr) return;
        for (int32_t i = 0; i < object->m_instanceCount; ++i)
        {
            CInstance* inst = object->m_instances[i];
            if (Live(inst) && !visit(inst)) return;
        }
    }
}

// The walk of the direct queries: hits end it without a list and are collected with one.
template <typename Test> CInstance* Walk(int32_t target, CInstance* skip, CDS_List* list, Test&& test)
{
    // Stays null when a list is given, even if there were hits, so callers with a list must look
    // in the list and not at the return value.
    CInstance* result = nullptr;
    ForEachCandidate(target, [&](CInstance* inst) {
        // Returning true moves on to the next candidate, both for the skipped instance and for one
        // that fails the test.
        if (inst == skip || !test(inst)) return true;
        if (list != nullptr)
        {
            Append(list, inst);
            return true;
        }
        result = inst;
        return false;
    });
    return result;
}

// The tree holds instances of many objects, so a callback must filter by target after the box
// search has found a candidate. Negative targets other than -3 are logged and rejected.
bool PassesTarget(const CInstance* inst, int32_t target, const char* message)
{
    if (inst == nullptr || inst->m_kind != OBJECT_KIND_INSTANCE || (inst->m_instFlags & kGone) != 0) return false;
    if (target == -3) return true;
    if (target >= 100000) return inst->m_id == target;
    if (target < 0)
    {
        ReleaseLog("%s\n", message);
        return false;
    }
    return Object_IsA(inst->m_pObject, target);
}

// Puts one instance into the tree. A dirty box is recomputed first, because the tree files the
// instance under the box it has now; updateTree is false since there is no earlier entry to move.
void EnterInstance(CInstance* inst)
{
    Collision_EnsureTree();
    if ((inst->m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(inst, false);
    Collision_InsertInstance(inst);
}

// The IF_INTREE check stops an instance from being inserted a second time when several queries
// prepare overlapping targets.
bool Enterable(const CInstance* inst)
{
    return inst != nullptr && (inst->m_instFlags & (kGone | IF_INTREE)) == 0;
}

// The state of one tree search.
struct Query
{
    CInstance* self;
    int32_t target;
    bool precise;
    bool notMe;
    CDS_List* list;
    // Set by Hit only when there is no list, and then it is the first instance that passed.
    CInstance* found;
    // The shape under test. The place callbacks ignore these fields and test self at its temporary
    // position, so their callers pass zeros.
    float x1, y1, x2, y2;
    // The caller picks the starting value, which is also the answer when nothing is hit: true for
    // the empty and free tests, which a hit clears, and false for the point test, which a hit
    // sets.
    bool result;
};

// Shared ending of the callbacks that look for instances. True lets the search go on, as after a
// miss or when collecting into a list; false ends it at the first hit.
template <typename Test> bool Hit(Query* q, CInstance* inst, Test&& test)
{
    if (!test(inst)) return true;
    if (q->list != nullptr)
    {
        Append(q->list, inst);
        return true;
    }
    q->found = inst;
    return false;
}

// The target filter comes before the shape test, so the possibly precise and costlier test runs
// only on instances that could count.
bool RectangleHit(CInstance* inst, void* context)
{
    Query* q = static_cast<Query*>(context);
    if (!PassesTarget(inst, q->target, "not sure if this should happen")) return true;
    if (q->notMe && inst == q->self) return true;
    return Hit(q, inst, [&](CInstance* c) { return c->CollisionRectangle(q->precise, q->x1, q->y1, q->x2, q->y2); });
}

bool LineHit(CInstance* inst, void* context)
{
    Query* q = static_cast<Query*>(context);
    if (!PassesTarget(inst, q->target, "not sure if this should happen")) return true;
    if (q->notMe && inst == q->self) return true;
    return Hit(q, inst, [&](CInstance* c) { return c->CollisionLine(q->precise, q->x1, q->y1, q->x2, q->y2); });
}

// Self is always excluded here, whatever notMe says, since it would otherwise meet itself at the
// new position. Boxes are not refreshed per pair because the caller has flushed the pending ones.
bool PlaceHit(CInstance* inst, void* context)
{
    Query* q = static_cast<Query*>(context);
    if (inst == q->self) return true;
    if (!PassesTarget(inst, q->target, "Not sure if this should happen")) return true;
    return Hit(q, inst, [&](CInstance* c) { return Collision_Instance(q->self, c, false); });
}

// One colliding instance settles the answer, so the first hit clears the result and stops the
// search.
bool EmptyHit(CInstance* inst, void* context)
{
    Query* q = static_cast<Query*>(context);
    if (inst->m_id == q->self->m_id) return true;
    if (!PassesTarget(inst, q->target, "Not sure if this should happen")) return true;
    if (!Collision_Instance(q->self, inst, false)) return true;
    q->result = false;
    return false;
}

// Has no target filter: any live instance with IF_SOLID other than self blocks the place, and the
// target stored in the Query is not read.
bool FreeHit(CInstance* inst, void* context)
{
    Query* q = static_cast<Query*>(context);
    if (inst == nullptr || inst->m_kind != OBJECT_KIND_INSTANCE || (inst->m_instFlags & kGone) != 0) return true;
    if (inst->m_id == q->self->m_id || (inst->m_instFlags & IF_SOLID) == 0) return true;
    if (!Collision_Instance(q->self, inst, false)) return true;
    q->result = false;
    return false;
}

// Always asks for the precise point test, and uses only x1 and y1 of the Query.
bool PointHit(CInstance* inst, void* context)
{
    Query* q = static_cast<Query*>(context);
    if (!PassesTarget(inst, q->target, "not sure if this should happen")) return true;
    if (!inst->CollisionPoint(true, q->x1, q->y1)) return true;
    q->result = true;
    return false;
}

// Without a tree no callback runs, so the Query keeps the values the caller gave it.
void Search(const RTreeRect& rect, CollisionTree::Callback callback, Query* q)
{
    CollisionTree* tree = Collision_Tree();
    if (tree == nullptr) return;
    int32_t found = 0;
    tree->Search(tree->Root(), rect, found, callback, q);
}

// Moves self for a placement test and puts it back afterwards.
class Placement
{
  public:
    // Position and box are saved before SetPosition, so both describe self where it really stands.
    // The destructor restores the position on every way out of the scope; the box comes back only
    // through RestoreBox.
    Placement(CInstance* self, float x, float y) : m_self(self), m_x(self->i_x), m_y(self->i_y)
    {
        memcpy(m_box, self->i_bbox, sizeof m_box);
        self->SetPosition(x, y);
    }
    ~Placement() { m_self->SetPosition(m_x, m_y); }
    void RestoreBox() { memcpy(m_self->i_bbox, m_box, sizeof m_box); }
    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;

  private:
    CInstance* m_self;
    float m_x, m_y;
    float m_box[4];
};

// Turns -1 into the id of self and -2 into the id of other. If that side is null or a struct the
// target stays negative, and Run_PrepareCollisionTarget then answers -1.
void ResolveTarget(int32_t* target, CInstance* self, CInstance* other)
{
    if (*target == -1 && AsInstance(self) != nullptr) *target = self->m_id;
    if (*target == -2 && AsInstance(other) != nullptr) *target = other->m_id;
}
} // namespace

bool Collision_SelfIsInstance(CInstance* self)
{
    if (self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE) return true;
    ReportScriptError("current self is not an instance");
    return false;
}

// Returns 1 to search the tree, 2 to walk the candidates directly, and -1 when there is nothing to
// test. Instances enter the tree lazily here, on the first query that needs them, so it must run
// before the search.
int32_t Run_PrepareCollisionTarget(int32_t target)
{
    if (target >= 100000) return 2;
    if (target == -3)
    {
        // Once everything has been entered, later calls for -3 return at once.
        if (g_CollisionAllObjects) return 1;
        g_CollisionAllObjects = true;
        for (int32_t o = 0; o < g_ObjectCount; ++o)
        {
            CObject* object = Object_Data(o);
            if (object == nullptr || (object->m_flags & (OF_COLLISION | OF_QUERIED)) != 0) continue;
            object->m_flags |= OF_QUERIED;
            // Own instances are enough, because the outer loop visits every object and so reaches
            // descendants under their own index. Instances without a mask sprite are left out.
            for (int32_t i = 0; i < object->m_ownInstanceCount; ++i)
            {
                CInstance* inst = object->m_ownInstances[i];
                if (Enterable(inst) && Collision_MaskSprite(inst) != nullptr) EnterInstance(inst);
            }
        }
        return 1;
    }
    if (target < 0) return -1;
    CObject* object = Object_Data(target);
    if (object == nullptr || object->LiveInstanceCount() == 0) return -1;
    Collision_EnsureTree();
    // With fewer live instances than the tree has levels above its leaves, a walk is cheaper than
    // a search. With a root level of 2, an object with one live instance is walked, while one with
    // two goes on to the tree.
    if (object->LiveInstanceCount() < Collision_Tree()->Root()->level) return 2;
    if ((object->m_flags & (OF_COLLISION | OF_QUERIED)) != 0 || g_CollisionAllObjects) return 1;
    // Marking comes before the loop, so the next query on this object skips it. Unlike the branch
    // for -3, this list includes the instances of descendants.
    Object_MarkQueried(object);
    for (int32_t i = 0; i < object->m_instanceCount; ++i)
        if (Enterable(object->m_instances[i])) EnterInstance(object->m_instances[i]);
    return 1;
}

// Never uses the tree: each candidate is tested in list order. If self is null or a struct, notMe
// excludes nobody.
CInstance* Run_CollisionPoint(CInstance* self, int32_t target, bool precise, bool notMe, CDS_List* list, float x,
                              float y)
{
    self = AsInstance(self);
    if (g_CurrentRoom == nullptr) return nullptr;
    // Asking for oneself while excluding oneself can have no hit, so the walk is skipped.
    if (notMe && self != nullptr && target == self->m_id) return nullptr;
    return Walk(target, notMe ? self : nullptr, list, [&](CInstance* c) { return c->CollisionPoint(precise, x, y); });
}

CInstance* Run_CollisionEllipse(CInstance* self, int32_t target, bool precise, bool notMe, CDS_List* list, float x1,
                                float y1, float x2, float y2)
{
    self = AsInstance(self);
    if (g_CurrentRoom == nullptr) return nullptr;
    if (notMe && self != nullptr && target == self->m_id) return nullptr;
    return Walk(target, notMe ? self : nullptr, list,
                [&](CInstance* c) { return c->CollisionEllipse(precise, x1, y1, x2, y2); });
}

CInstance* Run_CollisionRectangle(CInstance* self, int32_t target, bool precise, bool notMe, CDS_List* list,
                                  float x1, float y1, float x2, float y2)
{
    self = AsInstance(self);
    if (g_CurrentRoom == nullptr) return nullptr;
    const int32_t mode = Run_PrepareCollisionTarget(target);
    if (mode == 1)
    {
        // Boxes changed since the last flush must reach the tree first, or the search would use
        // outdated positions and miss instances.
        Collision_FlushPending();
        Query q{self, target, precise, notMe, list, nullptr, x1, y1, x2, y2, false};
        if (!notMe || self == nullptr || target != self->m_id)
        {
            // The corners may come in any order: the search gets a normalised rectangle, while the
            // callback gets the coordinates as given.
            const float box[4] = {x1, y1, x2, y2};
            Search(Collision_RectOf(box), RectangleHit, &q);
        }
        return list != nullptr ? nullptr : q.found;
    }
    if (mode != 2) return nullptr;
    if (notMe && self != nullptr && target == self->m_id) return nullptr;
    return Walk(target, notMe ? self : nullptr, list,
                [&](CInstance* c) { return c->CollisionRectangle(precise, x1, y1, x2, y2); });
}

CInstance* Run_CollisionLine(CInstance* self, int32_t target, bool precise, bool notMe, CDS_List* list, float x1,
                             float y1, float x2, float y2)
{
    self = AsInstance(self);
    if (g_CurrentRoom == nullptr) return nullptr;
    const int32_t mode = Run_PrepareCollisionTarget(target);
    if (mode == 1)
    {
        Collision_FlushPending();
        Query q{self, target, precise, notMe, list, nullptr, x1, y1, x2, y2, false};
        CollisionTree* tree = Collision_Tree();
        if (tree != nullptr && (!notMe || self == nullptr || target != self->m_id))
        {
            int32_t found = 0;
            // The tree takes a start point and a delta, and the left end goes first so that the x
            // delta is not negative. A line from (10, 0) to (4, 6) is passed as start (4, 6) with
            // delta (6, -6); a vertical line takes the second branch with an x delta of 0.
            if (x1 < x2)
                tree->SearchSegment(tree->Root(), x1, y1, x2 - x1, y2 - y1, found, LineHit, &q);
            else
                tree->SearchSegment(tree->Root(), x2, y2, x1 - x2, y1 - y2, found, LineHit, &q);
        }
        return list != nullptr ? nullptr : q.found;
    }
    if (mode != 2) return nullptr;
    if (notMe && self != nullptr && target == self->m_id) return nullptr;
    return Walk(target, notMe ? self : nullptr, list,
                [&](CInstance* c) { return c->CollisionLine(precise, x1, y1, x2, y2); });
}

CInstance* Run_InstancePosition(int32_t target, CDS_List* list, float x, float y)
{
    if (g_CurrentRoom == nullptr) return nullptr;
    return Walk(target, nullptr, list, [&](CInstance* c) { return c->CollisionPoint(true, x, y); });
}

namespace
{
// Compares squared distances, which order the same way without a square root: an instance at (3,
// 4) seen from (0, 0) scores 25. Both callers compare strictly, so the first of several equal
// candidates wins. Instance ids are refused, and null means no candidate was better than the start
// value.
template <typename Better> CInstance* Extreme(int32_t target, float x, float y, float start, Better&& better)
{
    if (g_CurrentRoom == nullptr || target >= 100000 || (target < 0 && target != -3)) return nullptr;
    CInstance* best = nullptr;
    float bestDistance = start;
    ForEachCandidate(target, [&](CInstance* inst) {
        const float dx = inst->i_x - x, dy = inst->i_y - y;
        const float d = dx * dx + dy * dy;
        if (better(d, bestDistance))
        {
            best = inst;
            bestDistance = d;
        }
        return true;
    });
    return best;
}
} // namespace

CInstance* Run_InstanceNearest(int32_t target, float x, float y)
{
    return Extreme(target, x, y, FLT_MAX, [](float d, float best) { return d < best; });
}

CInstance* Run_InstanceFurthest(int32_t target, float x, float y)
{
    // Starts below zero so that an instance exactly on the point, at distance 0, still qualifies.
    return Extreme(target, x, y, -1.0f, [](float d, float best) { return d > best; });
}

// For an object, instances in its list flagged IF_CHANGED are left out, then matching entries of
// deferred lists 0 and 2 are added. Three listed with one changed, one match in list 0 and two
// distinct matches in list 2 give 2 + 1 + 2 = 5.
int32_t Run_InstanceNumber(int32_t target)
{
    CRoom* room = g_CurrentRoom;
    if (room == nullptr) return 0;
    int32_t n = 0;
    if (target == -3)
    {
        for (CInstance* inst = room->m_pFirstActive; inst != nullptr; inst = inst->m_pNextActive)
            if (Live(inst)) ++n;
        return n;
    }
    if (target >= 100000) return Live(Instance_FindById(target)) ? 1 : 0;
    CObject* object = Object_Data(target);
    if (target < 0 || object == nullptr) return 0;
    for (int32_t i = 0; i < object->m_instanceCount; ++i)
    {
        const CInstance* inst = object->m_instances[i];
        if (Live(inst) && (inst->m_instFlags & IF_CHANGED) == 0) ++n;
    }
    const int32_t relinkCount = Run_DeferredCount(0);
    CInstance* const* relink = Run_DeferredItems(0);
    for (int32_t i = 0; relink != nullptr && i < relinkCount; ++i)
        if (Live(relink[i]) && relink[i]->m_objectIndex == target) ++n;
    // An instance activated, deactivated and activated again in one frame is listed twice.
    const int32_t activationCount = Run_DeferredCount(2);
    CInstance* const* activation = Run_DeferredItems(2);
    std::vector<const CInstance*> activated;
    for (int32_t i = 0; activation != nullptr && i < activationCount; ++i)
    {
        const CInstance* inst = activation[i];
        if (Live(inst) && (inst->m_instFlags & IF_INDEACTIVELIST) != 0 && inst->m_objectIndex == target)
            activated.push_back(inst);
    }
    // std::unique drops only neighbouring duplicates, so sorting has to bring equal pointers
    // together first: A, B, A becomes A, A, B and counts as 2.
    std::sort(activated.begin(), activated.end());
    return n + int32_t(std::unique(activated.begin(), activated.end()) - activated.begin());
}

CInstance* Run_PlaceMeeting(CInstance* self, int32_t target, CDS_List* list, float x, float y)
{
    if (g_CurrentRoom == nullptr) return nullptr;
    if (!Collision_SelfIsInstance(self)) return nullptr;
    const int32_t mode = Run_PrepareCollisionTarget(target);
    if (mode == 1)
    {
        Collision_FlushPending();
        // Self's box is brought up to date at its real position before Placement saves it;
        // otherwise an outdated box would be saved and later restored.
        if ((self->m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(self, true);
        Query q{self, target, false, false, list, nullptr, 0, 0, 0, 0, false};
        {
            Placement placed(self, x, y);
            // The move is only temporary, so updateTree is false and the tree keeps self's entry
            // for its real position.
            if ((self->m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(self, false);
            Search(Collision_RectOf(self->i_bbox), PlaceHit, &q);
            // Runs while the Placement is still alive; the end of this scope then restores the
            // position.
            placed.RestoreBox();
        }
        return list != nullptr ? nullptr : q.found;
    }
    if (mode != 2) return nullptr;
    // This path has not flushed pending boxes, so each pair test is told to refresh them. The walk
    // finishes before the destructor moves self back.
    Placement placed(self, x, y);
    return Walk(target, nullptr, list, [&](CInstance* c) { return Collision_Instance(self, c, true); });
}

bool Run_PlaceMeetingAny(CInstance* self, int32_t target, float x, float y)
{
    // Checked here as well, so that a bad self is reported even when there is no current room.
    if (!Collision_SelfIsInstance(self)) return false;
    return Run_PlaceMeeting(self, target, nullptr, x, y) != nullptr;
}

bool Run_PlaceEmpty(CInstance* self, int32_t target, float x, float y)
{
    if (g_CurrentRoom == nullptr) return true;
    if (!Collision_SelfIsInstance(self)) return true;
    const int32_t mode = Run_PrepareCollisionTarget(target);
    // With nothing to collide with, the place counts as empty.
    if (mode == -1) return true;
    if (mode == 1)
    {
        Collision_FlushPending();
        Query q{self, target, false, false, nullptr, nullptr, 0, 0, 0, 0, true};
        Placement placed(self, x, y);
        if ((self->m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(self, true);
        Search(Collision_RectOf(self->i_bbox), EmptyHit, &q);
        // The result is read before the destructor of placed puts self back.
        return q.result;
    }
    Placement placed(self, x, y);
    return Walk(target, nullptr, nullptr, [&](CInstance* c) { return Collision_Instance(self, c, true); }) == nullptr;
}

// Does not prepare a target, so it considers only the instances that are in the tree after the
// flush.
bool Run_PlaceFree(CInstance* self, float x, float y)
{
    if (g_CurrentRoom == nullptr) return true;
    if (!Collision_SelfIsInstance(self)) return true;
    Collision_FlushPending();
    Query q{self, -3, false, false, nullptr, nullptr, 0, 0, 0, 0, true};
    Placement placed(self, x, y);
    if ((self->m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(self, true);
    Search(Collision_RectOf(self->i_bbox), FreeHit, &q);
    return q.result;
}

bool Run_PositionMeeting(CInstance* self, CInstance* other, int32_t target, float x, float y)
{
    if (g_CurrentRoom == nullptr) return false;
    ResolveTarget(&target, self, other);
    const int32_t mode = Run_PrepareCollisionTarget(target);
    // An instance id, or an object with few instances, is tested directly with the same precise
    // point test.
    if (mode == 2) return Run_InstancePosition(target, nullptr, x, y) != nullptr;
    if (mode != 1) return false;
    Collision_FlushPending();
    float px = x, py = y;
    if (g_WholePixelCollision)
    {
        px = float(Collision_ToInt(x));
        py = float(Collision_ToInt(y));
    }
    Query q{self, target, true, false, nullptr, nullptr, x, y, x, y, false};
    // The search area is a single point, converted to integers when g_WholePixelCollision is set,
    // while PointHit still receives the original x and y.
    Search(RTreeRect{{px, py}, {px, py}}, PointHit, &q);
    return q.result;
}
