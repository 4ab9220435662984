#include "Files/Script/Script_Main.h"

#include <cstring>

// stand-in: see the header.
CScript** Script_Array = nullptr;
int32_t Script_Count = 0;

CScript* Script_Data(int32_t index)
{
    return index >= 0 && index < Script_Count ? Script_Array[index] : nullptr;
}

int32_t Script_FindIndex(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int32_t i = Script_Count - 1; i >= 0; --i)
        if (Script_Array[i] != nullptr && Script_Array[i]->m_name != nullptr && strcmp(Script_Array[i]->m_name, name) == 0)
            return i;
    return -1;
}
