// Shared set-up of the object, array and collector tests: a fresh collector with the global object
// and the root container, torn down so that every object is freed again.
#pragma once

#include <gtest/gtest.h>

#include <unordered_set>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Run/Run_Main.h"
#include "Platform/Timing.h"

namespace gckit
{
inline RValue Undefined()
{
    RValue v;
    SetUndefined(&v);
    return v;
}

inline RValue Real(double d)
{
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}

// A borrowed object or array value (no reference added).
inline RValue ObjectValue(ZVObjectBase* object)
{
    RValue v;
    v.flags = 0;
    if (object != nullptr && object->m_kind == OBJECT_KIND_ARRAY)
    {
        v.pArray = static_cast<RefDynamicArrayOfRValue*>(object);
        v.kind = VALUE_ARRAY;
    }
    else
    {
        v.pObj = object;
        v.kind = VALUE_OBJECT;
    }
    return v;
}

inline ZVObjectBase* NewStruct()
{
    RValue v = Undefined();
    SetNewObjectValue(&v);
    PlainStructInit(v.pObj);
    return v.pObj;
}

// True when the pointer is an entry of the slot table (never dereferenced).
inline bool IsRegistered(const void* object)
{
    const GCSlotTable& t = g_GCSlotTable;
    for (int32_t i = 0; i < t.m_capacity; ++i)
        if (t.m_objects[i] == object)
            return true;
    return false;
}

inline std::unordered_set<const void*> RegisteredSet()
{
    std::unordered_set<const void*> set;
    const GCSlotTable& t = g_GCSlotTable;
    for (int32_t i = 0; i < t.m_capacity; ++i)
        if (t.m_objects[i] != nullptr)
            set.insert(t.m_objects[i]);
    return set;
}

// A full, finished collection of generations 0 to 3 (what gc_collect asks for).
inline void FullCollect()
{
    g_GCCollectRequested = true;
    g_GCPlannedGeneration = 3;
    GC_Frame(-1);
}

inline void StartCollector(bool multithreaded)
{
    // What earlier tests of the program left registered (a game's structs, errors they raised) is
    // collected first, so that dropping the table below leaks nothing of theirs.
    if (g_GCSlotTable.m_count > 0)
    {
        g_GCObjectCollection = true;
        GC_ReleaseGlobalObject();
        GC_CollectAll();
        GC_ClearGenerations();
    }
    GC_Shutdown();
    GC_DeleteFreeObjects();
    Timing_Init();
    g_GCObjectCollection = true;
    g_GCEnabled = true;
    g_GCCollectRequested = false;
    g_GCMultithreaded = multithreaded;
    g_GCMultithreadedRequested = multithreaded;
    g_GCTimeBudget = 100;
    GameRunning = true;
    GC_SetupGlobalObjects(0);
}

inline void StopCollector()
{
    GC_ReleaseGlobalObject();
    GC_CollectAll();
    GC_ClearGenerations();
    GC_Shutdown();
    GC_DeleteFreeObjects();
    ScratchReset();
    GameRunning = false;
    CurrentOwner = 0;
}

class CollectorTest : public ::testing::Test
{
  protected:
    void SetUp() override { StartCollector(false); }
    void TearDown() override { StopCollector(); }
};
} // namespace gckit
