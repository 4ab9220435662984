#include "Files/Object/Object_Class.h"

// stand-in: see the header.
CObject** g_Objects = nullptr;
int32_t g_ObjectCount = 0;

CInstance::CInstance()
{
    Init(0, VALUE_UNSET);
    m_kind = OBJECT_KIND_INSTANCE;
}

CObject* Object_Data(int32_t index)
{
    return index >= 0 && index < g_ObjectCount ? g_Objects[index] : nullptr;
}

const char* Object_NameOf(int32_t index)
{
    const CObject* object = Object_Data(index);
    return object != nullptr && object->m_name != nullptr ? object->m_name : "<undefined>";
}

bool Object_IsA(const CObject* object, int32_t index)
{
    // Parent chains are short; the bound guards a looped chain.
    for (int32_t depth = 0; object != nullptr && depth < 1000; ++depth, object = object->m_pParent)
        if (object->m_index == index)
            return true;
    return false;
}
