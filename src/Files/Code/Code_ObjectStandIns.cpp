// stand-in: the services of the runner, the game world, the renderer and the language runtime that
// the object model and the collector call. Each is weak, so the real unit replaces it when it is
// linked in.
#include "Files/Code/Code_ObjectStandIns.h"

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Platform/Timing.h"

#define STAND_IN __attribute__((weak))

// stand-in: the runner's running flag, set from the entry into the main loop until the game ends.
STAND_IN bool GameRunning = false;
// stand-in: the "-headless" command-line flag.
STAND_IN bool g_Headless = false;
// stand-in: the global object is made by the game-data loader.
STAND_IN ZVObjectBase* g_GlobalObject = nullptr;

// stand-in: frame timing measures nothing yet, so the default speed.
STAND_IN double FrameTiming_GetSpeed() { return 30.0; }

// stand-in: the runner's frame sleep: at most 3,000,000 microseconds.
STAND_IN void Run_FrameSleep(int64_t microseconds, bool flag)
{
    (void)flag;
    Timing_Sleep(Timing_ClampSleep(microseconds), false);
}

// stand-in: no room exists until the game world is built.
STAND_IN CRoom* g_CurrentRoom = nullptr;
// stand-in: the bare instances of the layer scripts, the camera manager and the debugger's watches.
STAND_IN CInstance* g_LayerSelfInstance = nullptr;
STAND_IN CInstance* g_CameraSelfInstance = nullptr;
STAND_IN CInstance* g_WatchSelfInstance = nullptr;

// stand-in: instances arrive with the game world; none exists before, so no depth to read.
STAND_IN float Instance_GetDepth(ZVObjectBase* instance)
{
    (void)instance;
    return 0.0f;
}

// stand-in: instances carry no physics data before the physics layer exists.
STAND_IN void Instance_ReleasePhysics(ZVObjectBase* instance) { (void)instance; }

// stand-in: the renderer's drawing depth.
STAND_IN float g_DrawDepth = 0.0f;

// stand-in: the own-property read of plain objects: a plain copy of the own cell, or unset.
STAND_IN void JS_GetOwnProperty(ZVObjectBase* object, RValue* out, const char* name)
{
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
    if (object == nullptr || object->m_propertyMap == nullptr)
        return;
    RValue* const* cell = object->m_propertyMap->FindValue(VarNames_FindOrAdd(name));
    if (cell != nullptr)
        *out = **cell;
}

// stand-in: deleting makes the own cell unset; out is true.
STAND_IN void JS_DeleteOwnProperty(ZVObjectBase* object, RValue* out, const char* name, bool strict)
{
    (void)strict;
    if (object != nullptr && object->m_propertyMap != nullptr)
    {
        const VariableId id = VarNames_Find(name);
        RValue* const* cell = id >= 0 ? object->m_propertyMap->FindValue(id) : nullptr;
        if (cell != nullptr)
        {
            FreeValue(*cell);
            (*cell)->v64 = 0;
            (*cell)->flags = 0;
            (*cell)->kind = VALUE_UNSET;
        }
    }
    if (out != nullptr)
    {
        out->val = 1.0;
        out->flags = 0;
        out->kind = VALUE_BOOL;
    }
}

// stand-in: defining writes the value as a plain property.
STAND_IN int JS_DefineOwnProperty(ZVObjectBase* object, const char* name, RValue* value, bool throwFlag)
{
    (void)throwFlag;
    if (object == nullptr || !object->IsExtensible())
        return 0;
    object->AddValueProperty(name, value, value->flags);
    return 1;
}

// stand-in: reads own cells up the prototype chain, no accessor handling; a counted copy or unset.
STAND_IN void JS_GetProperty(ZVObjectBase* object, RValue* out, const char* name)
{
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
    const VariableId id = VarNames_Find(name);
    if (id < 0)
        return;
    for (ZVObjectBase* o = object; o != nullptr; o = (o->m_prototype == o ? nullptr : o->m_prototype))
    {
        if (o->m_propertyMap == nullptr)
            continue;
        RValue* const* cell = o->m_propertyMap->FindValue(id);
        if (cell != nullptr && ((*cell)->kind & KIND_MASK) != VALUE_UNSET)
        {
            AssignValue(out, *cell);
            return;
        }
    }
}

// stand-in: a method object over the native function, class "Function".
STAND_IN void JS_MakeNativeFunction(RValue* out, TRoutine function, int32_t argc, bool constructor)
{
    (void)argc;
    (void)constructor;
    SetMethodValue(out);
    CScriptRef* method = static_cast<CScriptRef*>(out->pObj);
    method->m_nativeFunction = function;
    method->m_className = "Function";
}

// stand-in: the struct text of the runtime, here the text of the engine classes' structs.
STAND_IN void Object_toString(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    Struct_ToStringRoutine(result, self, other, argc, args);
}
