// Object definitions and game instances.
// stand-in: only the fields the variable access and the conversions read; the game world brings
// the real classes.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"

class CInstance;

// Instance flags word bits.
constexpr uint32_t INSTANCE_FLAG_DELETED = 0x1;
constexpr uint32_t INSTANCE_FLAG_DEACTIVATED = 0x2;

// stand-in: name, index, parent and the list of instances.
class CObject
{
  public:
    const char* m_name = nullptr;
    int32_t m_index = -1;
    CObject* m_pParent = nullptr;
    CInstance** m_instances = nullptr; // in creation order, not owned
    int32_t m_instanceCount = 0;
};

// stand-in: an instance is an object of kind 1 that converts to a number as its id.
class CInstance : public ZVObjectBase
{
  public:
    CInstance(); // a bare instance: no object, id 0
    ~CInstance() override = default;

    uint32_t m_instFlags = 0;
    int32_t m_id = 0;
    int32_t m_objectIndex = -1;
    CObject* m_pObject = nullptr;
    CInstance* m_pNextActive = nullptr; // the current room's active list
};

// stand-in: the object registry is a table the game-data loader fills.
extern CObject** g_Objects;
extern int32_t g_ObjectCount;
CObject* Object_Data(int32_t index);
// The object's name, or "<undefined>".
const char* Object_NameOf(int32_t index);
// Whether the object or one of its parents has the index.
bool Object_IsA(const CObject* object, int32_t index);
