// Collision boxes, the shape tests between instances and simple shapes, the upkeep of the room's
// collision tree (lazy entry, batched refresh, mass removal) and the per-frame collision events.
#pragma once

#include <cstdint>

#include "Files/Room/Collision_Tree.h"

class CInstance;
class CSprite;

// ---- Boxes and tests ----
// Recomputes i_bbox from the mask sprite (or sprite), scales, angle and position; with
// updateTree the old box goes to Collision_UpdateInstance.
void Compute_BoundingBox(CInstance* instance, bool updateTree);
// The sprite whose mask the instance collides with, or null.
CSprite* Collision_MaskSprite(const CInstance* instance);
bool Collision_Instance(CInstance* instance, CInstance* other, bool refreshBoxes);
// Float to integer without undefined behaviour: NaN is 0, out-of-range values saturate.
int32_t Collision_ToInt(double value);
int32_t Collision_RoundInt(double value); // to nearest, ties to even, saturated

struct RotatedBox
{
    float x[4];
    float y[4];
};
bool RotatedBox_Overlaps(const RotatedBox& a, const RotatedBox& b);
bool RotatedBox_ContainsPoint(const RotatedBox& box, float px, float py);
bool RotatedBox_OverlapsEllipse(const RotatedBox& box, float cx, float cy, float rx, float ry);
bool RotatedBox_OverlapsSegment(const RotatedBox& box, float x1, float y1, float x2, float y2);
// Inside or on the ellipse inscribed in the integer rectangle.
bool Ellipse_ContainsPoint(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t px, int32_t py);

// ---- Tree upkeep ----
void Collision_EnsureTree();
CollisionTree* Collision_Tree();
void Collision_ResetTree();
void Collision_DiscardTree();
bool Collision_HasTree();
// No instance is in the tree or waiting to enter it, and no query takes every object: a rebuild
// would leave the tree as empty as it is.
bool Collision_TreeIsIdle();
// Recreates the tree from the room's active instances; resetQueryMarks clears every object's
// query mark first.
void Collision_RebuildTree(bool resetQueryMarks = true);
void Collision_AddInstance(CInstance* instance);
void Collision_UpdateInstance(CInstance* instance, const float previousBox[4]);
void Collision_MarkDirty(CInstance* instance);
void Collision_RemoveInstance(CInstance* instance);
void Collision_FlushPending();
// The box normalised to min/max.
RTreeRect Collision_RectOf(const float box[4]);
// Inserts the instance's current box (NaN boxes stay out) and sets the in-tree flag.
void Collision_InsertInstance(CInstance* instance);
bool Collision_IsQueued(const CInstance* instance, bool eventList);
int32_t Collision_QueuedCount(bool eventList);

// ---- Events ----
void HandleCollision();
// The pairs recorded by the last pass (for the tests and the benchmark).
int32_t Collision_PairCount();
extern int32_t g_CollisionStamp;
extern bool g_CollisionAllObjects;
