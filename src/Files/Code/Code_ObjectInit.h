// The plain struct's set-up, inline for the locals made on a run's first store.
#pragma once

#include <cstdint>

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/Code_Property.h"

// Sets three callback pointers and leaves the object's other fields alone, so it can run at any
// point of the set-up.
inline void InstallPlainCallbacks(ZVObjectBase* object)
{
    object->m_getOwnProperty = JS_GetOwnProperty;
    object->m_deleteProperty = JS_DeleteOwnProperty;
    object->m_defineOwnProperty = JS_DefineOwnProperty;
}

// PlainStructInit once the shared prototype exists.
[[gnu::always_inline]] inline void PlainStructInitShared(ZVObjectBase* object, ZVObjectBase* prototype)
{
    object->m_className = "Object";
    // The bit is added with OR, so flags the object already carries survive.
    object->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    InstallPlainCallbacks(object);
    object->m_prototype = prototype;
    // The barrier follows the store because the object now refers to the prototype, and the
    // collector must hear of that link.
    GC_WriteBarrierInline(object, prototype);
}

// PlainStructFromParked's body.
[[gnu::always_inline]] inline ZVObjectBase* PlainStructFromParkedInline(uint32_t slotCount, int32_t firstCellId)
{
    ZVObjectBase* prototype = g_ObjectPrototype;
    // This test comes before a parked struct is taken, so none is used up when there is no
    // prototype to give it.
    if (prototype == nullptr)
        return nullptr;
    ZVObjectBase* object = GC_TakeParkedStructInline(slotCount, firstCellId);
    if (object != nullptr)
        PlainStructInitShared(object, prototype);
    return object;
}
