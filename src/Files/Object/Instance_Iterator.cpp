/*
 * Walks the instances a target names, one at a time: a caller runs Begin once, then alternates
 * Next and Advance until Next gives null. For an object index, state moves through three lists in
 * turn: the object's own list, the relink list and the activation list, so instances waiting in a
 * deferred list are reached too. In those three the place is kept as an index and the list is
 * fetched again on each call, because code run between calls may change it.
 */
#include "Files/Object/Instance_Iterator.h"

#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"

namespace
{
constexpr int kRelinkList = 0;
constexpr int kActivationList = 2;

// A list without storage counts as empty, so callers can loop up to the result without testing the
// array. Single entries can still be null.
int32_t DeferredCount(int list, CInstance* const** items)
{
    *items = Run_DeferredItems(list);
    return *items != nullptr ? Run_DeferredCount(list) : 0;
}

// The object is looked up each time: an event may delete it while a walk runs. Holes left by
// removed instances are stepped over.
bool NodeValid(InstanceIterator* it)
{
    const CObject* object = Object_Data(it->target);
    if (object == nullptr)
        return false;
    // The bound is tested before the slot is read. With slots {A, null, C} and node 1, this stops
    // at node 2.
    while (it->node < object->m_instanceCount && object->m_instances[it->node] == nullptr)
        ++it->node;
    return it->node < object->m_instanceCount;
}
} // namespace

void InstanceIterator_Begin(InstanceIterator* it, int32_t target, CInstance* self, CInstance* other, int32_t)
{
    *it = InstanceIterator{};
    it->state = -1;
    it->target = target;
    if (target == ITERATE_GLOBAL)
        it->single = reinterpret_cast<CInstance*>(g_GlobalObject);
    else if (target == ITERATE_SELF)
        it->single = self;
    else if (target == ITERATE_OTHER)
        it->single = other;
    else if (target == ITERATE_ALL)
    {
        // Without a current room, state stays -1 with a null single, which makes an empty walk.
        if (g_CurrentRoom != nullptr)
        {
            it->roomCursor = g_CurrentRoom->m_pFirstActive;
            it->state = -2;
        }
    }
    else if (target > 99999)
        it->single = Instance_FindById(target);
    else if (Object_Data(target) == nullptr)
        it->state = 3; // no object has that index (none, or a deleted object): nothing
    else
    {
        it->state = 0;
        if (!NodeValid(it))
        {
            it->state = 1;
            it->index = 0;
        }
    }
}

CInstance* InstanceIterator_Next(InstanceIterator* it)
{
    switch (it->state)
    {
    case -1:
        return it->single;
    case -2:
        return it->roomCursor;
    case 0:
        // The slot is checked again because the current instance may have been removed since the
        // last call; node then slides on to the next filled slot.
        return NodeValid(it) ? Object_Data(it->target)->m_instances[it->node] : nullptr;
    default:
        break;
    }
    if (it->state == 1)
    {
        // Both deferred lists are matched on the exact object index, so instances of descendants
        // found there are passed over. The index stays on the match, ready for Advance.
        CInstance* const* items;
        const int32_t count = DeferredCount(kRelinkList, &items);
        for (; it->index < count; ++it->index)
            if (items[it->index] != nullptr && items[it->index]->m_objectIndex == it->target)
                return items[it->index];
        it->state = 2;
        it->index = 0;
    }
    if (it->state == 2)
    {
        CInstance* const* items;
        const int32_t count = DeferredCount(kActivationList, &items);
        for (; it->index < count; ++it->index)
        {
            CInstance* instance = items[it->index];
            if (instance != nullptr && instance->m_objectIndex == it->target &&
                (instance->m_instFlags & IF_INDEACTIVELIST) != 0)
                return instance;
        }
        it->state = 3;
    }
    return nullptr;
}

void InstanceIterator_Advance(InstanceIterator* it)
{
    switch (it->state)
    {
    case -1:
        it->single = nullptr;
        break;
    case -2:
        // The link is read from the current instance, so that instance must still exist when
        // Advance is called.
        if (it->roomCursor != nullptr)
            it->roomCursor = it->roomCursor->m_pNextActive;
        break;
    case 0:
        ++it->node;
        if (!NodeValid(it))
        {
            it->state = 1;
            it->index = 0;
        }
        break;
    case 1:
    case 2:
    {
        CInstance* const* items;
        const int32_t count = DeferredCount(it->state == 1 ? kRelinkList : kActivationList, &items);
        // Next left index on the item it returned, so one step passes it; at the end of a list the
        // walk moves to the next stage.
        if (it->index < count)
            ++it->index;
        else
        {
            it->state = it->state == 1 ? 2 : 3;
            it->index = 0;
        }
        break;
    }
    default:
        break;
    }
}
