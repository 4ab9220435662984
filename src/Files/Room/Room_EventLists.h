// For each event type and subtype, the objects that have (or inherit) the event, in index order;
// the per-frame passes walk these. Also the flags of collision participants and the set of object
// pairs with a collision event between them.
#pragma once

#include <cstdint>

constexpr int32_t EVENT_LIST_TYPES = 15;
constexpr int32_t EVENT_LIST_SUBTYPES = 256;

void Object_BuildEventList(int32_t type, int32_t lastSubtype);
void Object_BuildEventLists();
void CreateColPairs();
void Object_FreeEventLists();

// The objects of an event: count and array (null when none).
int32_t EventList_Count(int32_t type, int32_t subtype);
const int32_t* EventList_Objects(int32_t type, int32_t subtype);

// The collision pair set: (larger << 32) | smaller.
bool CollisionPairs_Contains(int32_t a, int32_t b);
int32_t CollisionPairs_Count();
uint64_t CollisionPairs_Key(int32_t a, int32_t b);
// The i-th pair of the set (0 past the end).
uint64_t CollisionPairs_KeyAt(int32_t i);
