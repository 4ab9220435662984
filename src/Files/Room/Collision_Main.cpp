/*
 * Decides whether instances, points and shapes touch, and fires the collision events that follow.
 * Each instance caches an axis-aligned box, which is recomputed when stale and mirrored in a
 * spatial tree. Tests go from cheap to costly: cached box, then skeleton or turned box, then
 * sprite mask. A collision pass refreshes queued boxes, searches the tree for each instance on the
 * event list, and gathers pairs; the events run only after that, because they may move instances
 * or change the lists. Two intrusive lists and a pass stamp carry the state between these steps.
 */
#include "Files/Room/Collision_Main.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Debug/Profiler.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "Files/Support/Support_Numbers.h"

bool g_CollisionAllObjects = false;
int32_t g_CollisionStamp = 0;


namespace
{
constexpr float kPi = 3.1415927f;

// Added to right and bottom edges in the box tests. In whole-pixel mode those edges name the last
// covered pixel, so a box from 10 to 19 ends at 19 + 1 = 20. Otherwise the small negative value
// keeps boxes that merely share an edge from touching.
float Tolerance()
{
    return g_WholePixelCollision ? 1.0f : -0.00001f;
}

// NaN compares false both ways and would pass every box test.
bool AnyNaN(float a, float b, float c = 0.0f, float d = 0.0f)
{
    return std::isnan(a) || std::isnan(b) || std::isnan(c) || std::isnan(d);
}

bool BoxIsNaN(const float* b)
{
    return AnyNaN(b[0], b[1], b[2], b[3]);
}

// Under the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes
// 4.
float Round(float v)
{
    return std::nearbyint(v);
}

// Floors before converting, so 2.9 is frame 2 and -0.5 is frame -1 rather than 0.
int32_t Frame(const CInstance* inst)
{
    return Collision_ToInt(std::floor(double(inst->i_imageindex)));
}

// A sprite without frames is reported as null, and the instance tests below turn that into "no
// hit".
CSprite* FramedMask(const CInstance* inst)
{
    CSprite* sprite = Collision_MaskSprite(inst);
    return sprite != nullptr && sprite->num_subimages > 0 ? sprite : nullptr;
}

// The local box of a turned instance (before the integer adjustment).
void LocalBox(const CInstance* inst, const CSprite* s, float out[4])
{
    if (s->EnabledNineSlice() != nullptr)
    {
        s->GetScaledBBox(inst->i_imagescalex, inst->i_imagescaley, out);
        return;
    }
    // The sprite's right and bottom are inclusive pixels, hence the added 1. With bounds 0 to 15,
    // origin 8 and scale 2 the result runs from (0 - 8) * 2 = -16 to (15 - 8 + 1) * 2 = 16. A
    // negative scale leaves the first edge greater than the second, so users of the box must not
    // assume an order.
    out[0] = (std::fmin(s->bbox_left, s->bbox_right) - float(s->xoffset)) * inst->i_imagescalex;
    out[2] = (std::fmax(s->bbox_left, s->bbox_right) - float(s->xoffset) + 1.0f) * inst->i_imagescalex;
    out[1] = (std::fmin(s->bbox_top, s->bbox_bottom) - float(s->yoffset)) * inst->i_imagescaley;
    out[3] = (std::fmax(s->bbox_top, s->bbox_bottom) - float(s->yoffset) + 1.0f) * inst->i_imagescaley;
}

// ---- Separating axes ----
void Normal(const float* xs, const float* ys, int k, float* nx, float* ny)
{
    // The mask with 3 wraps the last edge from corner 3 back to corner 0.
    const float dx = xs[(k + 1) & 3] - xs[k], dy = ys[(k + 1) & 3] - ys[k];
    // An edge of zero length makes the normal NaN. ApartOn then finds no gap on that axis, while
    // RotatedBox_ContainsPoint reports the point as outside.
    const float len = std::sqrt(dx * dx + dy * dy);
    *nx = -dy / len;
    *ny = dx / len;
}

// Reduces a set of points to the interval it covers along one axis; n must be at least 1, since
// the first point seeds both ends.
void Project(const float* xs, const float* ys, int n, float nx, float ny, float* lo, float* hi)
{
    *lo = *hi = xs[0] * nx + ys[0] * ny;
    for (int i = 1; i < n; ++i)
    {
        const float p = xs[i] * nx + ys[i] * ny;
        if (p < *lo) *lo = p;
        if (p > *hi) *hi = p;
    }
}

// Intervals that only meet count as apart: 0 to 4 and 4 to 9 do not overlap. With NaN both
// comparisons are false, so nothing is reported apart.
bool ApartOn(const float* ax, const float* ay, int an, const float* bx, const float* by, int bn, float nx, float ny)
{
    float alo, ahi, blo, bhi;
    Project(ax, ay, an, nx, ny, &alo, &ahi);
    Project(bx, by, bn, nx, ny, &blo, &bhi);
    return blo >= ahi || alo >= bhi;
}

RotatedBox RotatedOf(CInstance* inst)
{
    RotatedBox box;
    inst->GetRotatedBox(box.x, box.y);
    return box;
}

// The corners go round the rectangle, so that neighbours in the arrays share an edge, as Normal
// expects.
RotatedBox RectangleBox(float x1, float y1, float x2, float y2)
{
    return RotatedBox{{x1, x2, x2, x1}, {y1, y1, y2, y2}};
}

// ---- Upkeep lists ----
struct InstanceList
{
    // The head is a sentinel in a circular list, and each linked node points back to its list, so
    // a node can be unlinked without knowing which list holds it.
    InstanceListNode head;
    int32_t count;
};
// An empty list is a head linked to itself, which spares the linking code null checks at either
// end.
InstanceList s_updateList{{&s_updateList.head, &s_updateList.head, &s_updateList}, 0};
InstanceList s_eventList{{&s_eventList.head, &s_eventList.head, &s_eventList}, 0};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// These offsets lead from a node embedded in an instance back to the instance itself, so the lists
// need no allocation of their own.
const size_t kEventNodeOffset = offsetof(CInstance, i_colnode);
const size_t kUpdateNodeOffset = offsetof(CInstance, i_updatenode);
#pragma GCC diagnostic pop

InstanceListNode* NodeOf(CInstance* inst, InstanceList& list)
{
    return &list == &s_eventList ? &inst->i_colnode : &inst->i_updatenode;
}

// Reverses NodeOf. Any list other than the event list is taken to use the update node, so nodes
// borrowed by another list must be resolved with the event list as argument.
CInstance* InstanceOf(InstanceListNode* node, InstanceList& list)
{
    const size_t offset = &list == &s_eventList ? kEventNodeOffset : kUpdateNodeOffset;
    return reinterpret_cast<CInstance*>(reinterpret_cast<char*>(node) - offset);
}

// A null list pointer means the node is not linked, which makes repeated calls harmless. The count
// is lowered through that pointer before the node is reset.
void Unlink(InstanceListNode* node)
{
    if (node->list == nullptr) return;
    --static_cast<InstanceList*>(node->list)->count;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->Reset();
}

// Unlinking first means a queued instance moves to the front instead of appearing twice. It must
// come before head.next is read, or a node already in front would be linked to itself.
void PushFront(InstanceList& list, CInstance* inst)
{
    InstanceListNode* node = NodeOf(inst, list);
    Unlink(node);
    node->next = list.head.next;
    node->prev = &list.head;
    list.head.next->prev = node;
    list.head.next = node;
    node->list = &list;
    ++list.count;
}

CInstance* PopFront(InstanceList& list)
{
    if (list.head.next == &list.head) return nullptr;
    InstanceListNode* node = list.head.next;
    Unlink(node);
    return InstanceOf(node, list);
}

// Pops the nodes one by one rather than resetting the head, so no instance is left pointing into a
// list that has forgotten it.
void Clear(InstanceList& list)
{
    while (PopFront(list) != nullptr)
    {
    }
}

CollisionTree* s_tree = nullptr;

// Remove returning true means the entry was not found, so each attempt widens the search: the box
// it was stored under, then the area covered by the root, then an infinite rectangle.
void RemoveFromTree(CInstance* inst, const float box[4])
{
    if (s_tree->Remove(Collision_RectOf(box), inst) && s_tree->Remove(s_tree->RootCover(), inst))
    {
        // Neither box covers the entry (a NaN or stale box): walk the whole tree by pointer.
        const float inf = std::numeric_limits<float>::infinity();
        s_tree->Remove(RTreeRect{{-inf, -inf}, {inf, inf}}, inst);
    }
}

// ---- Pairs ----
struct CollisionPair
{
    CInstance* a;
    CInstance* b;
};
// The array is kept from pass to pass; only the count goes back to zero.
CollisionPair* s_pairs = nullptr;
int32_t s_pairCount = 0;
int32_t s_pairCapacity = 0;

void AddPair(CInstance* a, CInstance* b)
{
    if (s_pairCount == s_pairCapacity)
    {
        // Capacity goes 0, 64, 128, 256 and so on, so adding many pairs causes few reallocations.
        s_pairCapacity = s_pairCapacity < 33 ? 64 : s_pairCapacity * 2;
        s_pairs = static_cast<CollisionPair*>(MEM_REALLOC(s_pairs, sizeof(CollisionPair) * size_t(s_pairCapacity)));
    }
    s_pairs[s_pairCount++] = CollisionPair{a, b};
}

// Looks in one direction only, at a's object for an event against b's object index. FindPair asks
// both ways, as either side alone is reason enough to keep the pair.
bool HasCollisionEvent(const CInstance* a, const CInstance* b)
{
    return a->m_pObject != nullptr && a->m_pObject->FindEvent(EVENT_COLLISION, b->m_objectIndex) != nullptr;
}

// Called for each instance the tree search reports. A stamp equal to the current one means that
// instance has already run its own search in this pass: if A searched first and recorded A with B,
// B's search skips A, and the pair is not entered twice. Skipped candidates return true just like
// accepted ones.
bool FindPair(CInstance* found, void* context)
{
    CInstance* searching = static_cast<CInstance*>(context);
    if (found == searching || found->i_collisionpass == g_CollisionStamp) return true;
    if (!HasCollisionEvent(searching, found) && !HasCollisionEvent(found, searching)) return true;
    AddPair(searching, found);
    return true;
}

// On a path the position along it must go back too, or the next path step would start from the
// wrong place.
void MoveBack(CInstance* inst)
{
    inst->SetPosition(inst->i_xprevious, inst->i_yprevious);
    if (inst->i_pathinfo != nullptr) inst->SetPathPosition(inst->i_pathinfo->positionPrevious);
}

void HandlePair(CInstance* a, CInstance* b)
{
    // The pair is tested again because events of earlier pairs may have moved, marked or
    // deactivated either instance since the search.
    if (!Collision_Instance(a, b, false)) return;
    if (((a->m_instFlags | b->m_instFlags) & IF_DEACTIVATED) != 0) return;
    // Puts b back on the event list, so the next pass searches for it again.
    if (b->m_pObject != nullptr && (b->m_pObject->m_flags & OF_COLLISION) != 0) PushFront(s_eventList, b);
    // With a solid on either side both step back before the events run, so the event code sees the
    // positions from before the contact.
    if (((a->m_instFlags | b->m_instFlags) & IF_SOLID) != 0)
    {
        MoveBack(a);
        MoveBack(b);
    }
    // Each side gets the event with the other's object index as its subtype; the second call swaps
    // the roles.
    PerformEventFilteredCatch(a, b, EVENT_COLLISION, b->m_objectIndex);
    PerformEventFilteredCatch(b, a, EVENT_COLLISION, a->m_objectIndex);
    // The flags are read again because the events may have changed them. The movement is then
    // repeated with the speeds the events left behind: from a previous x of 6 with speed 4 an
    // instance returns to 10, but stays at 6 if the event set the speed to 0. If the two still
    // overlap, both go back once more.
    if (((a->m_instFlags | b->m_instFlags) & IF_SOLID) != 0)
    {
        a->AdvancePath();
        b->AdvancePath();
        a->SetPosition(a->i_x + a->i_hspeed, a->i_y + a->i_vspeed);
        b->SetPosition(b->i_x + b->i_hspeed, b->i_y + b->i_vspeed);
        if (Collision_Instance(a, b, true))
        {
            MoveBack(a);
            MoveBack(b);
        }
    }
}
} // namespace

int32_t Collision_ToInt(double value)
{
    return Number_ToInt32(value);
}

int32_t Collision_RoundInt(double value)
{
    return Collision_ToInt(std::nearbyint(value));
}

// A mask index of zero or more wins over the sprite index. If that mask does not exist the result
// is null; there is no fallback to the instance's own sprite.
CSprite* Collision_MaskSprite(const CInstance* inst)
{
    const int32_t index = inst->i_maskindex >= 0 ? inst->i_maskindex : inst->i_spriteindex;
    return Sprite_Exists(index) ? Sprite_Data(index) : nullptr;
}

// ---- Boxes ----

void Compute_BoundingBox(CInstance* inst, bool updateTree)
{
    const ProfileStage stage(2);
    // The former box is saved because the tree entry was stored under it, and
    // Collision_UpdateInstance needs it to find and remove that entry.
    float old[4];
    memcpy(old, inst->i_bbox, sizeof old);
    if (CSkeletonInstance* skeleton = inst->GetSkeletonInstance())
    {
        // The instance is made current while its skeleton is posed, and the previous one is
        // restored on both outcomes, since a skeleton that gives no box falls through to the
        // sprite code.
        CInstance* outer = g_CurrentInstance;
        g_CurrentInstance = inst;
        const bool posed = skeleton->GetBoundingBox(inst, inst->i_bbox, inst->GetImageIndex(), inst->i_x, inst->i_y,
                                                    inst->i_imagescalex, inst->i_imagescaley, inst->i_imageangle);
        g_CurrentInstance = outer;
        if (posed)
        {
            // A posed skeleton is marked precise whatever its sprite says about masks.
            inst->m_instFlags = (inst->m_instFlags | IF_PRECISE) & ~IF_BBOXDIRTY;
            if (updateTree) Collision_UpdateInstance(inst, old);
            return;
        }
    }
    const CSprite* s = Collision_MaskSprite(inst);
    const float x = inst->i_x, y = inst->i_y;
    // Without a mask sprite the box shrinks to the position. This path leaves the tree alone, so
    // an existing entry keeps its former box, and a later removal may need the wider searches in
    // RemoveFromTree.
    if (s == nullptr)
    {
        inst->i_bbox[0] = inst->i_bbox[2] = x;
        inst->i_bbox[1] = inst->i_bbox[3] = y;
        inst->m_instFlags &= ~(IF_PRECISE | IF_BBOXDIRTY);
        return;
    }
    const bool whole = g_WholePixelCollision != 0;
    const float xs = inst->i_imagescalex, ys = inst->i_imagescaley;
    float* box = inst->i_bbox;
    const bool sliced = s->EnabledNineSlice() != nullptr;
    if (inst->i_imageangle == 0.0f && sliced)
    {
        float scaled[4];
        s->GetScaledBBox(xs, ys, scaled);
        box[0] = x + scaled[0];
        box[1] = y + scaled[1];
        box[2] = x + scaled[2];
        box[3] = y + scaled[3];
    }
    else if (inst->i_imageangle == 0.0f)
    {
        // With bounds 0 to 15, origin 8, scale 1 and x 100, left is 92 and right is 16 + 92 = 108.
        // At scale -1 they come out as 108 and 92, which the swap below puts in order.
        float left = (s->bbox_left - float(s->xoffset)) * xs + x;
        float right = (s->bbox_right - s->bbox_left + 1.0f) * xs + left;
        if (whole)
        {
            left = Round(left);
            right = Round(right);
        }
        if (left > right) std::swap(left, right);
        float top = (s->bbox_top - float(s->yoffset)) * ys + y;
        float bottom = (s->bbox_bottom - s->bbox_top + 1.0f) * ys + top;
        if (whole)
        {
            top = Round(top);
            bottom = Round(bottom);
        }
        if (top > bottom) std::swap(top, bottom);
        // Turns the exclusive ends into the last covered pixel, 108 into 107. This has to follow
        // the swaps, so that the 1 comes off the larger edge even when the sprite is mirrored.
        if (whole)
        {
            right -= 1.0f;
            bottom -= 1.0f;
        }
        box[0] = left;
        box[1] = top;
        box[2] = right;
        box[3] = bottom;
    }
    else
    {
        float local[4];
        LocalBox(inst, s, local);
        // The whole-pixel step below takes 1 off the right and bottom edges; a nine-slice box gets
        // that 1 added to its local corner beforehand.
        if (sliced && whole)
        {
            local[2] += 1.0f;
            local[3] += 1.0f;
        }
        const float lx = local[0], ty = local[1], rx = local[2], by = local[3];
        const float a = inst->i_imageangle * kPi / 180.0f;
        const float c = std::cos(a), sn = std::sin(a);
        // A turned corner's x is a sum of one term from the local x and one from the local y, so
        // the smallest sum is the sum of the smallest terms and the four corners need not be
        // built. At 90 degrees a local box of -16 to 16 by -4 to 4 becomes about x - 4 to x + 4
        // and y - 16 to y + 16. Taking minimum and maximum also copes with negative scales.
        float left = x + std::fmin(lx * c, rx * c) + std::fmin(ty * sn, by * sn);
        float right = x + std::fmax(lx * c, rx * c) + std::fmax(ty * sn, by * sn);
        float top = y + std::fmin(ty * c, by * c) - std::fmax(lx * sn, rx * sn);
        float bottom = y + std::fmax(ty * c, by * c) - std::fmin(lx * sn, rx * sn);
        if (whole)
        {
            left = Round(left);
            right = Round(right) - 1.0f;
            top = Round(top);
            bottom = Round(bottom) - 1.0f;
        }
        box[0] = left;
        box[1] = top;
        box[2] = right;
        box[3] = bottom;
    }
    // The precise flag follows the mask sprite, so it must be renewed here whenever the sprite may
    // have changed; the shape tests read the flag, not the sprite.
    inst->m_instFlags = s->use_mask ? inst->m_instFlags | IF_PRECISE : inst->m_instFlags & ~IF_PRECISE;
    inst->m_instFlags &= ~IF_BBOXDIRTY;
    if (updateTree) Collision_UpdateInstance(inst, old);
}

// Gives the four corners in order around the box, shifted half a pixel up and left. The angle is
// negated because y grows downwards. Without a mask sprite all four corners fall on one point.
void CInstance::GetRotatedBox(float cornersX[4], float cornersY[4])
{
    float local[4] = {0, 0, 0, 0};
    const CSprite* s = Collision_MaskSprite(this);
    if (s != nullptr) LocalBox(this, s, local);
    const float a = -i_imageangle * kPi / 180.0f;
    const float c = std::cos(a), sn = std::sin(a);
    const float ox = i_x - 0.5f, oy = i_y - 0.5f;
    const float dxs[4] = {local[0], local[2], local[2], local[0]};
    const float dys[4] = {local[1], local[1], local[3], local[3]};
    for (int k = 0; k < 4; ++k)
    {
        cornersX[k] = ox + dxs[k] * c - dys[k] * sn;
        cornersY[k] = oy + dxs[k] * sn + dys[k] * c;
    }
}

// Separating axis test: one axis with a gap proves the boxes apart. Opposite edges are parallel,
// so two normals from each box are enough.
bool RotatedBox_Overlaps(const RotatedBox& a, const RotatedBox& b)
{
    for (int k = 0; k < 2; ++k)
    {
        float nx, ny;
        Normal(a.x, a.y, k, &nx, &ny);
        if (ApartOn(a.x, a.y, 4, b.x, b.y, 4, nx, ny)) return false;
        Normal(b.x, b.y, k, &nx, &ny);
        if (ApartOn(a.x, a.y, 4, b.x, b.y, 4, nx, ny)) return false;
    }
    return true;
}

bool RotatedBox_ContainsPoint(const RotatedBox& box, float px, float py)
{
    for (int k = 0; k < 2; ++k)
    {
        float nx, ny, lo, hi;
        Normal(box.x, box.y, k, &nx, &ny);
        Project(box.x, box.y, 4, nx, ny, &lo, &hi);
        const float p = px * nx + py * ny;
        // Both comparisons are strict, so a point on an edge is outside. Written as a negation,
        // the test also rejects NaN.
        if (!(lo < p && p < hi)) return false;
    }
    return true;
}

bool RotatedBox_OverlapsEllipse(const RotatedBox& box, float cx, float cy, float rx, float ry)
{
    // An ellipse without width or height would make the scaling below divide by zero or lose its
    // radius, so it is tested as a flat rectangle.
    if (rx == 0.0f || ry == 0.0f)
    {
        const RotatedBox flat = RectangleBox(cx - rx, cy - ry, cx + rx, cy + ry);
        return RotatedBox_Overlaps(box, flat);
    }
    // Scaling x by ry / rx turns the ellipse into a circle: radii 20 and 10 give 0.5, so a centre
    // x of 100 becomes 50 and the radius is 10. The box is scaled alike; its opposite sides stay
    // parallel, so two normals still cover four edges.
    const float scale = std::fabs(ry / rx);
    RotatedBox scaled = box;
    for (int k = 0; k < 4; ++k) scaled.x[k] *= scale;
    const float sx = cx * scale, r = std::fabs(ry);
    for (int k = 0; k < 2; ++k)
    {
        float nx, ny, lo, hi;
        Normal(scaled.x, scaled.y, k, &nx, &ny);
        Project(scaled.x, scaled.y, 4, nx, ny, &lo, &hi);
        const float p = sx * nx + cy * ny;
        if (p - r >= hi || lo >= p + r) return false;
    }
    return true;
}

bool RotatedBox_OverlapsSegment(const RotatedBox& box, float x1, float y1, float x2, float y2)
{
    const float sx[2] = {x1, x2}, sy[2] = {y1, y2};
    for (int k = 0; k < 2; ++k)
    {
        float nx, ny;
        Normal(box.x, box.y, k, &nx, &ny);
        if (ApartOn(box.x, box.y, 4, sx, sy, 2, nx, ny)) return false;
    }
    const float dx = x2 - x1, dy = y2 - y1;
    const float len = std::sqrt(dx * dx + dy * dy);
    // The segment's own normal is the remaining axis. A segment of zero length has none and is
    // judged by the box's axes alone.
    if (len > 0.0f && ApartOn(box.x, box.y, 4, sx, sy, 2, -dy / len, dx / len)) return false;
    return true;
}

// Scales the offset from the centre by the radii and compares with the unit circle, the border
// included. In the ellipse from 0,0 to 20,10 the point 16,8 gives 0.36 + 0.36 = 0.72 and is
// inside; 19,9 gives 0.81 + 0.64 = 1.45 and is not.
bool Ellipse_ContainsPoint(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t px, int32_t py)
{
    const double cx = (double(x1) + x2) / 2.0, cy = (double(y1) + y2) / 2.0;
    const double rx = std::fabs(double(x2) - x1) / 2.0, ry = std::fabs(double(y2) - y1) / 2.0;
    if (rx == 0.0 || ry == 0.0) return false;
    const double u = (px - cx) / rx, v = (py - cy) / ry;
    return u * u + v * v <= 1.0;
}

// ---- Instance tests ----

namespace
{
// A skeleton test runs with the instance current, so its events reach it.
template <typename F> bool SkeletonTest(CInstance* inst, F&& test)
{
    CInstance* outer = g_CurrentInstance;
    g_CurrentInstance = inst;
    const bool hit = test();
    g_CurrentInstance = outer;
    return hit;
}
} // namespace

bool CInstance::CollisionPoint(bool precise, float x, float y)
{
    // The box must be refreshed before anything reads it, including the NaN check on the next
    // line.
    if ((m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(this, true);
    if ((m_instFlags & IF_MARKED) != 0 || AnyNaN(x, y) || BoxIsNaN(i_bbox)) return false;
    const float tol = Tolerance();
    // Left and top edges belong to the box; right and bottom are exclusive once the tolerance is
    // added.
    if (x >= i_bbox[2] + tol || x < i_bbox[0] || y >= i_bbox[3] + tol || y < i_bbox[1]) return false;
    if (CSkeletonInstance* skeleton = i_skeleton)
        return !precise || SkeletonTest(this, [&] { return skeleton->CollidePoint(GetImageIndex(), i_x, i_y, i_imagescalex, i_imagescaley, i_imageangle, x, y); });
    CSprite* s = FramedMask(this);
    if (s == nullptr) return false;
    if (s->rotated_box && !RotatedBox_ContainsPoint(RotatedOf(this), x, y)) return false;
    if (!precise || !s->use_mask) return true;
    return s->CollidePoint(Frame(this), Collision_RoundInt(i_x), Collision_RoundInt(i_y), Collision_RoundInt(x),
                           Collision_RoundInt(y), i_imagescalex, i_imagescaley, i_imageangle);
}

bool CInstance::CollisionRectangle(bool precise, float x1, float y1, float x2, float y2)
{
    if ((m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(this, true);
    if ((m_instFlags & IF_MARKED) != 0 || AnyNaN(x1, y1, x2, y2) || BoxIsNaN(i_bbox)) return false;
    const float tol = Tolerance();
    // The corners may come in any order, hence the minimum and maximum on each axis.
    if (std::fmin(x1, x2) >= i_bbox[2] + tol || i_bbox[0] > std::fmax(x1, x2) ||
        std::fmin(y1, y2) >= i_bbox[3] + tol || i_bbox[1] > std::fmax(y1, y2))
        return false;
    if (CSkeletonInstance* skeleton = i_skeleton)
        return !precise || SkeletonTest(this, [&] { return skeleton->CollideRectangle(GetImageIndex(), i_x, i_y, i_imagescalex, i_imagescaley, i_imageangle, x1, y1, x2, y2); });
    CSprite* s = FramedMask(this);
    if (s == nullptr) return false;
    if (s->rotated_box && !RotatedBox_Overlaps(RotatedOf(this), RectangleBox(x1, y1, x2, y2))) return false;
    // From here on only the mask can refuse the hit. The flag was set by Compute_BoundingBox from
    // the mask sprite.
    if (!precise || (m_instFlags & IF_PRECISE) == 0) return true;
    const float rect[4] = {float(Collision_RoundInt(std::fmin(x1, x2))), float(Collision_RoundInt(std::fmin(y1, y2))),
                           float(Collision_RoundInt(std::fmax(x1, x2))), float(Collision_RoundInt(std::fmax(y1, y2)))};
    return s->CollideRectangle(Frame(this), i_bbox, Collision_RoundInt(i_x), Collision_RoundInt(i_y), rect,
                               i_imagescalex, i_imagescaley, i_imageangle);
}

bool CInstance::CollisionEllipse(bool precise, float x1, float y1, float x2, float y2)
{
    if ((m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(this, true);
    if ((m_instFlags & IF_MARKED) != 0 || AnyNaN(x1, y1, x2, y2) || BoxIsNaN(i_bbox)) return false;
    const float tol = Tolerance();
    if (std::fmin(x1, x2) >= i_bbox[2] + tol || i_bbox[0] > std::fmax(x1, x2) ||
        std::fmin(y1, y2) >= i_bbox[3] + tol || i_bbox[1] > std::fmax(y1, y2))
        return false;
    const int32_t ix1 = Collision_RoundInt(x1), iy1 = Collision_RoundInt(y1);
    const int32_t ix2 = Collision_RoundInt(x2), iy2 = Collision_RoundInt(y2);
    // An ellipse that rounds to no width or height, such as x from 10.2 to 10.4, is handled as a
    // rectangle.
    if (ix1 == ix2 || iy1 == iy2) return CollisionRectangle(precise, x1, y1, x2, y2);
    const float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
    // If the box reaches the centre's column or row, the overlap found above already implies
    // contact. Otherwise the point of the box nearest the centre is a corner, so testing the
    // corners settles it.
    const bool spans = (i_bbox[0] <= cx && cx <= i_bbox[2]) || (i_bbox[1] <= cy && cy <= i_bbox[3]);
    if (!spans)
    {
        bool inside = false;
        for (int k = 0; k < 4 && !inside; ++k)
        {
            // Bit 0 of k picks left or right and bit 1 top or bottom, giving all four corners.
            const int32_t px = Collision_ToInt(i_bbox[(k & 1) != 0 ? 2 : 0]);
            const int32_t py = Collision_ToInt(i_bbox[(k & 2) != 0 ? 3 : 1]);
            inside = Ellipse_ContainsPoint(ix1, iy1, ix2, iy2, px, py);
        }
        if (!inside) return false;
    }
    if (CSkeletonInstance* skeleton = i_skeleton)
        return !precise || SkeletonTest(this, [&] {
                   return skeleton->CollideEllipse(std::fmin(x1, x2), std::fmin(y1, y2), std::fmax(x1, x2),
                                                   std::fmax(y1, y2), GetImageIndex(), i_x, i_y, i_imagescalex,
                                                   i_imagescaley, i_imageangle);
               });
    CSprite* s = FramedMask(this);
    if (s == nullptr) return false;
    if (s->rotated_box &&
        !RotatedBox_OverlapsEllipse(RotatedOf(this), cx, cy, std::fabs(x1 - x2) / 2.0f, std::fabs(y2 - y1) / 2.0f))
        return false;
    if (!precise || (m_instFlags & IF_PRECISE) == 0) return true;
    const float rect[4] = {float(std::min(ix1, ix2)), float(std::min(iy1, iy2)), float(std::max(ix1, ix2)),
                           float(std::max(iy1, iy2))};
    return s->CollideEllipse(Frame(this), i_bbox, Collision_RoundInt(i_x), Collision_RoundInt(i_y), rect,
                             i_imagescalex, i_imagescaley, i_imageangle);
}

bool CInstance::CollisionLine(bool precise, float x1, float y1, float x2, float y2)
{
    if ((m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(this, true);
    if ((m_instFlags & IF_MARKED) != 0 || AnyNaN(x1, y1, x2, y2) || BoxIsNaN(i_bbox)) return false;
    const float tol = Tolerance();
    const float left = i_bbox[0], top = i_bbox[1], right = i_bbox[2], bottom = i_bbox[3];
    if (std::fmin(x1, x2) >= right + tol || left > std::fmax(x1, x2) || std::fmin(y1, y2) >= bottom + tol ||
        top > std::fmax(y1, y2))
        return false;
    if (CSkeletonInstance* skeleton = i_skeleton)
        return !precise || SkeletonTest(this, [&] { return skeleton->CollideLine(GetImageIndex(), i_x, i_y, i_imagescalex, i_imagescaley, i_imageangle, x1, y1, x2, y2); });
    // Ordering the ends by x lets the clipping below treat x1 as the left end and x2 as the right;
    // y must be swapped along with it to keep the same line.
    if (x2 < x1)
    {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    // The box test above keeps both denominators above zero.
    if (left > x1)
    {
        // Cuts the line at the box's left side. From 0,0 to 20,10 with the box starting at 10, y1
        // becomes 0 + 10 * 10 / 20 = 5. Here y1 has to be computed before x1 is overwritten.
        y1 = y1 + (y2 - y1) * (left - x1) / (x2 - x1);
        x1 = left;
    }
    if (right + tol < x2)
    {
        y2 = y1 + (y2 - y1) * (right + tol - x1) / (x2 - x1);
        x2 = right + tol;
    }
    // After clipping, a line with both ends above or both below the box misses it, even though its
    // full extent overlapped.
    if ((y1 < top && y2 < top) || (y1 >= bottom + tol && y2 >= bottom + tol)) return false;
    CSprite* s = FramedMask(this);
    if (s == nullptr) return false;
    if (s->rotated_box && !RotatedBox_OverlapsSegment(RotatedOf(this), x1, y1, x2, y2)) return false;
    if (!precise || (m_instFlags & IF_PRECISE) == 0) return true;
    return s->CollideLine(Frame(this), i_bbox, Collision_RoundInt(i_x), Collision_RoundInt(i_y),
                          Collision_RoundInt(x1), Collision_RoundInt(y1), Collision_RoundInt(x2),
                          Collision_RoundInt(y2), i_imagescalex, i_imagescaley, i_imageangle);
}

// This instance must have a skeleton, or the answer is false. Both boxes are refreshed if dirty,
// whatever the caller of Collision_Instance asked for.
bool CInstance::CollisionSkeleton(CInstance* other, bool precise)
{
    CSkeletonInstance* own = GetSkeletonInstance();
    CSkeletonInstance* theirs = other->GetSkeletonInstance();
    if (own == nullptr) return false;
    if ((other->m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(other, true);
    if ((m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(this, true);
    const float tol = Tolerance();
    const float* p = i_bbox;
    const float* q = other->i_bbox;
    if (BoxIsNaN(p) || BoxIsNaN(q)) return false;
    if (q[0] >= p[2] + tol || p[0] >= q[2] + tol || q[1] >= p[3] + tol || p[1] >= q[3] + tol) return false;
    // The other side needs a mask sprite with frames even when it has a skeleton of its own.
    CSprite* mask = FramedMask(other);
    if (mask == nullptr) return false;
    const CSprite* sprite = Sprite_Data(i_spriteindex);
    // The overlap of the boxes is the final answer unless a precise test is wanted and at least
    // one of the two sprites uses a mask.
    if (!precise || ((sprite == nullptr || !sprite->use_mask) && !mask->use_mask)) return true;
    const float pose[6] = {GetImageIndex(), i_x, i_y, i_imagescalex, i_imagescaley, i_imageangle};
    if (theirs != nullptr)
    {
        const float otherPose[6] = {other->GetImageIndex(), other->i_x, other->i_y, other->i_imagescalex,
                                    other->i_imagescaley, other->i_imageangle};
        return SkeletonTest(this, [&] { return own->CollideSkeleton(theirs, pose, otherPose); });
    }
    return SkeletonTest(this, [&] {
        return own->CollideSprite(mask, other->i_bbox, Frame(other), pose, other->i_x, other->i_y,
                                  other->i_imagescalex, other->i_imagescaley, other->i_imageangle);
    });
}

bool Collision_Instance(CInstance* a, CInstance* b, bool refreshBoxes)
{
    const ProfileStage stage(1);
    if (a == b || a == nullptr || b == nullptr) return false;
    if (((a->m_instFlags | b->m_instFlags) & IF_MARKED) != 0) return false;
    // A skeleton without a mask sprite answers with its polygons.
    if (a->i_maskindex < 0 && a->GetSkeletonInstance() != nullptr) return a->CollisionSkeleton(b, true);
    // Only a negative mask index brings in the skeleton; with an explicit mask the instance is
    // tested as an ordinary sprite. If only b qualifies, the roles are swapped.
    if (b->i_maskindex < 0 && b->GetSkeletonInstance() != nullptr) return b->CollisionSkeleton(a, true);
    // Callers passing false get an answer from the cached boxes as they stand, even if positions
    // have changed since.
    if (refreshBoxes)
    {
        if ((b->m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(b, true);
        if ((a->m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(a, true);
    }
    const float tol = Tolerance();
    const float* p = a->i_bbox;
    const float* q = b->i_bbox;
    if (BoxIsNaN(p) || BoxIsNaN(q)) return false;
    if (q[0] >= p[2] + tol || p[0] >= q[2] + tol || q[1] >= p[3] + tol || p[1] >= q[3] + tol) return false;
    CSprite* sa = FramedMask(a);
    CSprite* sb = FramedMask(b);
    if (sa == nullptr || sb == nullptr) return false;
    if ((sa->rotated_box || sb->rotated_box) && !RotatedBox_Overlaps(RotatedOf(a), RotatedOf(b))) return false;
    // If neither sprite uses a mask, the box tests above have decided; one masked sprite is enough
    // to require the pixel comparison.
    if (!sa->use_mask && !sb->use_mask) return true;
    return PreciseCollision(sa, Frame(a), a->i_bbox, sb, Frame(b), b->i_bbox, a->i_x, a->i_y, a->i_imagescalex,
                            a->i_imagescaley, a->i_imageangle, b->i_x, b->i_y, b->i_imagescalex, b->i_imagescaley,
                            b->i_imageangle);
}

// ---- Upkeep ----

RTreeRect Collision_RectOf(const float box[4])
{
    // Sorts the edges, so the tree receives its minimum before its maximum even if the box is
    // reversed.
    return RTreeRect{{std::fmin(box[0], box[2]), std::fmin(box[1], box[3])},
                     {std::fmax(box[0], box[2]), std::fmax(box[1], box[3])}};
}

void Collision_EnsureTree()
{
    if (s_tree == nullptr) s_tree = new CollisionTree(1024);
}

CollisionTree* Collision_Tree()
{
    return s_tree;
}

bool Collision_HasTree()
{
    return s_tree != nullptr;
}

bool Collision_TreeIsIdle()
{
    const bool empty = s_tree == nullptr || (s_tree->Root()->count == 0 && s_tree->Root()->IsLeaf());
    return empty && s_updateList.count == 0 && s_eventList.count == 0 && !g_CollisionAllObjects;
}

void Collision_DiscardTree()
{
    delete s_tree;
    s_tree = nullptr;
}

void Collision_ResetTree()
{
    Collision_DiscardTree();
    Collision_EnsureTree();
    Clear(s_updateList);
    Clear(s_eventList);
}

void Collision_InsertInstance(CInstance* inst)
{
    const float* b = inst->i_bbox;
    // A NaN box would make every later search and removal under it meaningless.
    if (std::isnan(b[0]) || std::isnan(b[1]) || std::isnan(b[2]) || std::isnan(b[3]))
    {
        inst->m_instFlags &= ~IF_INTREE;
        return;
    }
    Collision_EnsureTree();
    s_tree->Insert(Collision_RectOf(b), inst);
    inst->m_instFlags |= IF_INTREE;
}

void Collision_UpdateInstance(CInstance* inst, const float previousBox[4])
{
    const bool inTree = (inst->m_instFlags & IF_INTREE) != 0;
    // An instance already in the tree goes on even when marked or deactivated, so that its entry
    // does not keep the old box.
    if (!inTree && (inst->m_instFlags & (IF_MARKED | IF_DEACTIVATED)) != 0) return;
    const CObject* object = inst->m_pObject;
    if (object == nullptr || (object->m_flags & OF_TREE) == 0) return;
    // Only solids and instances whose object has collision events or has been queried are worth an
    // entry, unless g_CollisionAllObjects lets in the rest.
    if (!g_CollisionAllObjects && (object->m_flags & (OF_COLLISION | OF_QUERIED)) == 0 &&
        (inst->m_instFlags & IF_SOLID) == 0)
        return;
    Collision_EnsureTree();
    // Removal uses the box from before the change, since the entry is stored under that one;
    // inserting first would leave two entries for the same instance.
    if (inTree) RemoveFromTree(inst, previousBox);
    Collision_InsertInstance(inst);
}

void Collision_AddInstance(CInstance* inst)
{
    Collision_EnsureTree();
    Compute_BoundingBox(inst, true);
    if (inst->m_pObject != nullptr && (inst->m_pObject->m_flags & OF_COLLISION) != 0) PushFront(s_eventList, inst);
}

// Queues work without doing it: the update list leads to a new box, the event list to a search for
// pairs. An object with collision events goes on both, a solid or queried one without them only on
// the first. The dirty flag is not set here.
void Collision_MarkDirty(CInstance* inst)
{
    const CObject* object = inst->m_pObject;
    if (object == nullptr) return;
    if ((object->m_flags & (OF_COLLISION | OF_QUERIED)) != 0 || (inst->m_instFlags & IF_SOLID) != 0)
        PushFront(s_updateList, inst);
    if ((object->m_flags & OF_COLLISION) != 0) PushFront(s_eventList, inst);
}

void Collision_RemoveInstance(CInstance* inst)
{
    if (s_tree != nullptr && (inst->m_instFlags & IF_INTREE) != 0)
    {
        // The cached box serves as the search key, so it should still be the one the entry was
        // stored under; otherwise the wider searches take over.
        RemoveFromTree(inst, inst->i_bbox);
        inst->m_instFlags &= ~IF_INTREE;
    }
    // An empty list links no node: the instance's nodes are not read.
    if (s_eventList.count != 0) Unlink(&inst->i_colnode);
    if (s_updateList.count != 0) Unlink(&inst->i_updatenode);
}

void Collision_RebuildTree(bool resetQueryMarks)
{
    Collision_DiscardTree();
    Collision_EnsureTree();
    CRoom* room = g_CurrentRoom;
    if (room == nullptr) return;
    // Clearing the marks means objects that were in the tree only because of queries stay out
    // until they are marked again.
    if (resetQueryMarks)
        for (int32_t i = 0; i < g_ObjectCount; ++i)
            if (CObject* object = Object_Data(i)) object->m_flags &= ~OF_QUERIED;
    for (CInstance* inst = room->m_pFirstActive; inst != nullptr; inst = inst->m_pNextActive)
    {
        // The flag refers to the discarded tree. Left set, it would make the next update try to
        // remove an entry the new tree does not hold.
        inst->m_instFlags = (inst->m_instFlags & ~IF_INTREE) | IF_BBOXDIRTY;
        Collision_MarkDirty(inst);
        if ((inst->m_instFlags & (IF_MARKED | IF_DEACTIVATED)) == 0 && inst->m_pObject != nullptr &&
            (inst->m_pObject->m_flags & OF_TREE) != 0)
            Compute_BoundingBox(inst, true);
    }
    // Deactivated instances get no entry in the new tree; their flags are cleared so they agree
    // with it.
    for (CInstance* inst = room->m_pFirstDeactive; inst != nullptr; inst = inst->m_pNextActive)
        inst->m_instFlags &= ~IF_INTREE;
}

// Each instance leaves the list before its box is recomputed. Marked and deactivated ones are
// dropped without being refreshed.
void Collision_FlushPending()
{
    while (CInstance* inst = PopFront(s_updateList))
    {
        if ((inst->m_instFlags & (IF_MARKED | IF_DEACTIVATED)) != 0) continue;
        Compute_BoundingBox(inst, true);
    }
}

bool Collision_IsQueued(const CInstance* inst, bool eventList)
{
    return (eventList ? inst->i_colnode.list : inst->i_updatenode.list) != nullptr;
}

int32_t Collision_QueuedCount(bool eventList)
{
    return eventList ? s_eventList.count : s_updateList.count;
}

int32_t Collision_PairCount()
{
    return s_pairCount;
}

// ---- Events ----

void HandleCollision()
{
    const ProfileStage stage(0);
    s_pairCount = 0;
    InstanceList keep{{&keep.head, &keep.head, &keep}, 0};
    if (s_tree != nullptr)
    {
        // The searches below rely on the tree and the cached boxes, so pending updates have to be
        // applied first.
        Collision_FlushPending();
        while (CInstance* inst = PopFront(s_eventList))
        {
            if ((inst->m_instFlags & (IF_MARKED | IF_DEACTIVATED)) != 0) continue;
            int32_t found = 0;
            s_tree->Search(s_tree->Root(), Collision_RectOf(inst->i_bbox), found, FindPair, inst);
            const CSprite* s = Collision_MaskSprite(inst);
            // A precise mask with two or more frames can change shape without the instance moving,
            // so it is searched again in each pass. Putting it straight back on the event list
            // would keep this loop from ending, hence the separate list.
            if ((inst->m_instFlags & IF_PRECISE) != 0 && s != nullptr && s->num_subimages >= 2)
            {
                // The keep list borrows the event node; it goes back to the event list below.
                InstanceListNode* node = &inst->i_colnode;
                // Linked by hand because PushFront would choose the update node for any list but
                // the event list.
                node->next = keep.head.next;
                node->prev = &keep.head;
                keep.head.next->prev = node;
                keep.head.next = node;
                node->list = &keep;
                ++keep.count;
            }
            // Stamped only after its own search, so that later searches skip it and do not record
            // the same pair again.
            inst->i_collisionpass = g_CollisionStamp;
        }
    }
    // Moving to a new number makes all stamps of this pass outdated at once, without visiting the
    // instances.
    ++g_CollisionStamp;
    // The loop above has already emptied the list when a tree exists; without one, the queued
    // instances are dropped here.
    Clear(s_eventList);
    while (keep.head.next != &keep.head)
    {
        InstanceListNode* node = keep.head.next;
        // The kept nodes must leave the local list before this function returns, as its head lives
        // on the stack.
        Unlink(node);
        PushFront(s_eventList, InstanceOf(node, s_eventList));
    }
    // The count and each pair are copied to locals, so the loop does not depend on the shared
    // array staying unchanged while events run.
    const int32_t count = s_pairCount;
    for (int32_t i = 0; i < count; ++i)
    {
        const CollisionPair pair = s_pairs[i];
        HandlePair(pair.a, pair.b);
    }
}
