// The collision, position and placement queries of the current room. Targets: -3 all, 0..99999
// an object (with its descendants), 100000 and above an instance id; -1 and -2 are resolved by the
// built-ins before. With an output list every hit is appended (as a pointer value) and the result
// is none; without one the first hit is the result.
#pragma once

#include <cstdint>

class CInstance;
class CObject;
class CDS_List;

// -1 nothing to find, 1 search the tree, 2 test the candidates directly.
int32_t Run_PrepareCollisionTarget(int32_t target);

CInstance* Run_CollisionPoint(CInstance* self, int32_t target, bool precise, bool notMe, CDS_List* list, float x,
                              float y);
CInstance* Run_CollisionEllipse(CInstance* self, int32_t target, bool precise, bool notMe, CDS_List* list, float x1,
                                float y1, float x2, float y2);
CInstance* Run_CollisionRectangle(CInstance* self, int32_t target, bool precise, bool notMe, CDS_List* list,
                                  float x1, float y1, float x2, float y2);
CInstance* Run_CollisionLine(CInstance* self, int32_t target, bool precise, bool notMe, CDS_List* list, float x1,
                             float y1, float x2, float y2);
CInstance* Run_InstancePosition(int32_t target, CDS_List* list, float x, float y);
CInstance* Run_InstanceNearest(int32_t target, float x, float y);
CInstance* Run_InstanceFurthest(int32_t target, float x, float y);
int32_t Run_InstanceNumber(int32_t target);
CInstance* Run_PlaceMeeting(CInstance* self, int32_t target, CDS_List* list, float x, float y);
bool Run_PlaceMeetingAny(CInstance* self, int32_t target, float x, float y);
bool Run_PlaceEmpty(CInstance* self, int32_t target, float x, float y);
bool Run_PlaceFree(CInstance* self, float x, float y);
bool Run_PositionMeeting(CInstance* self, CInstance* other, int32_t target, float x, float y);

// Whether self is a real instance; otherwise the script error "current self is not an instance".
bool Collision_SelfIsInstance(CInstance* self);
