#include "Files/Room/Room_Main.h"

// stand-in: see the header.
CRoom* g_CurrentRoom = nullptr;
CInstance** g_DeferredActivate = nullptr;
int32_t g_DeferredActivateCount = 0;
CInstance** g_DeferredDeactivate = nullptr;
int32_t g_DeferredDeactivateCount = 0;

ChainedHash<CInstance>* InstanceIdMap()
{
    static ChainedHash<CInstance>* s_map = new ChainedHash<CInstance>(512);
    return s_map;
}

CInstance* Instance_FindById(int32_t id) { return InstanceIdMap()->Find(id); }

void InstanceIterator_Begin(InstanceIterator* it, int32_t target, CInstance* self, CInstance* other, int32_t flags)
{
    it->target = target;
    it->self = self;
    it->other = other;
    it->next = nullptr;
    it->position = 0;
    it->done = false;
    if (target == -1)
        it->next = self;
    else if (target == -2)
        it->next = other;
    else if (target == -3)
        it->next = g_CurrentRoom != nullptr ? g_CurrentRoom->m_pFirstActive : nullptr;
    else if (target >= 100000)
        it->next = Instance_FindById(target);
}

CInstance* InstanceIterator_Next(InstanceIterator* it)
{
    if (it->done)
        return nullptr;
    const int32_t t = it->target;
    if (t == -3)
    {
        CInstance* inst = it->next;
        if (inst == nullptr)
            it->done = true;
        else
            it->next = inst->m_pNextActive;
        return inst;
    }
    if (t >= 0 && t < 100000)
    {
        const CObject* object = Object_Data(t);
        if (object == nullptr || it->position >= object->m_instanceCount)
        {
            it->done = true;
            return nullptr;
        }
        return object->m_instances[it->position++];
    }
    it->done = true;
    return it->next;
}
