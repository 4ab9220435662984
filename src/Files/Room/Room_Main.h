// Rooms, the instance-id map and iteration over the instances a target names.
// stand-in: only what the variable access reads; the game world brings the real rooms.
#pragma once

#include <cstdint>

#include "Files/Object/Object_Class.h"
#include "Platform/Hash.h"

// stand-in: the active instance list (depth order) and its count.
class CRoom
{
  public:
    CInstance* m_pFirstActive = nullptr;
    int32_t m_activeCount = 0;
};
extern CRoom* g_CurrentRoom;

// Instance id (100000 and up) -> instance; 512 buckets; owns the instances left at exit.
ChainedHash<CInstance>* InstanceIdMap();
CInstance* Instance_FindById(int32_t id);

// Instances waiting to be activated or deactivated at the end of the step.
extern CInstance** g_DeferredActivate;
extern int32_t g_DeferredActivateCount;
extern CInstance** g_DeferredDeactivate;
extern int32_t g_DeferredDeactivateCount;

// stand-in: iterates self (-1), other (-2), all (-3), an object index or an instance id.
struct InstanceIterator
{
    int32_t target;
    CInstance* self;
    CInstance* other;
    CInstance* next;
    int32_t position;
    bool done;
};
void InstanceIterator_Begin(InstanceIterator* it, int32_t target, CInstance* self, CInstance* other, int32_t flags);
CInstance* InstanceIterator_Next(InstanceIterator* it);
