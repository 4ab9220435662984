// Turning a target (self, other, all, global, an object index or an instance id) into the
// instances it names. The iterator does not filter: callers skip instances marked destroyed or
// deactivated.
#pragma once

#include <cstdint>

class CInstance;

// Targets below 100000 other than these are object indices.
constexpr int32_t ITERATE_SELF = -1;
constexpr int32_t ITERATE_OTHER = -2;
constexpr int32_t ITERATE_ALL = -3;
constexpr int32_t ITERATE_NONE = -4;
constexpr int32_t ITERATE_GLOBAL = -5;

struct InstanceIterator
{
    int32_t target;
    // -1 one instance, -2 the room's active list, 0 the object's with-descendants list, 1 the
    // relink list, 2 the activation list, 3 finished.
    int32_t state;
    int32_t node;  // position in the object's with-descendants list
    int32_t index; // position in the relink or activation list
    CInstance* single;
    CInstance* roomCursor;
    bool flag; // always off in this build
};

// flags: accepted for the callers that pass one; no flag changes the walk.
void InstanceIterator_Begin(InstanceIterator* it, int32_t target, CInstance* self, CInstance* other,
                            int32_t flags = 0);
// The current instance, or null at the end; does not move.
CInstance* InstanceIterator_Next(InstanceIterator* it);
void InstanceIterator_Advance(InstanceIterator* it);

// The frame update's deferred lists: 0 relink, 1 depth, 2 activation (count through
// Run_DeferredCount); null when the list has no storage.
CInstance* const* Run_DeferredItems(int list);
