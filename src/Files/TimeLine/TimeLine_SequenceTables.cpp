/*
 * Holds the global tables of sequences and animation curves, where an asset's index is the slot
 * its pointer sits in. New assets go through SequenceObjectSlots::Place, which finds a slot and
 * enters the object in the root container; the manager then writes the slot number back into
 * m_index. Lookups by index are range-checked array reads, while lookups by name scan the slots in
 * order. Sequence_FromValue sends script arguments to whichever lookup fits their kind, and the
 * plain functions at the end forward to the two global managers.
 */
#include "Files/TimeLine/TimeLine_SequenceTables.h"

#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Function/Function_Resource.h"
#include "Files/TimeLine/TimeLine_AnimCurve.h"
#include "Platform/MemoryManager.h"

CSequenceManager g_SequenceManager;
CAnimCurveManager g_AnimCurveManager;

// ---- Slots ----

int32_t SequenceObjectSlots::Place(CSequenceBaseClass* object)
{
    // Fullness is judged by the counter and not by a scan, so whatever empties a slot must also
    // lower m_used, or the table grows early. Capacity runs 0, 1, 2, 4, 8: a fifth object finds 4
    // of 4 used, the array becomes 8 long and the object lands in slot 4. Existing slots keep
    // their position, so indexes already handed out stay valid.
    if (m_used == m_count)
    {
        const int32_t grown = m_count == 0 ? 1 : m_count * 2;
        auto* slots = static_cast<CSequenceBaseClass**>(MEM_ALLOC(uint64_t(grown) * sizeof(CSequenceBaseClass*)));
        if (m_count > 0)
            memcpy(slots, m_slots, size_t(m_count) * sizeof(CSequenceBaseClass*));
        MemoryManager_Free(m_slots);
        m_slots = slots;
        m_count = grown;
    }
    // Starting from slot 0 means a freed index is given out again: with slots 0 and 2 taken, the
    // next object becomes 1, and an old index 1 now names it.
    for (int32_t i = 0; i < m_count; ++i)
        if (m_slots[i] == nullptr)
        {
            m_slots[i] = object;
            ++m_used;
            AddToRootContainer(object);
            return i;
        }
    return -1;
}

void SequenceObjectSlots::Clear()
{
    // Occupants are unregistered but not deleted here. Without a root container that step is
    // skipped and the array is still freed.
    for (int32_t i = 0; i < m_count; ++i)
        if (m_slots[i] != nullptr && g_pRootContainer != nullptr)
            RemoveFromRootContainer(m_slots[i]);
    MemoryManager_Free(m_slots);
    m_slots = nullptr;
    m_used = 0;
    m_count = 0;
}

namespace
{
// Returns the slot, not the object. The cast is unchecked, so T must be the type the table really
// holds. Unnamed objects are passed over, and of two equal names the lower slot wins.
template <typename T>
int32_t FindByName(const SequenceObjectSlots& table, const char* name)
{
    if (name == nullptr)
        return -1;
    for (int32_t i = 0; i < table.m_count; ++i)
    {
        const T* object = static_cast<const T*>(table.m_slots[i]);
        if (object != nullptr && object->m_name != nullptr && strcmp(object->m_name, name) == 0)
            return i;
    }
    return -1;
}
} // namespace

// ---- Sequences ----

CSequence* CSequenceManager::NewSequence()
{
    auto* sequence = new CSequence();
    const int32_t slot = m_sequences.Place(sequence);
    if (slot < 0)
    {
        // Place enters an object in the root container only once it has a slot, so on failure the
        // object still belongs to this function.
        delete sequence;
        return nullptr;
    }
    sequence->m_index = slot;
    return sequence;
}

const char* CSequenceManager::GetName(int32_t index) const
{
    const CSequence* sequence = GetSequence(index);
    return sequence != nullptr ? sequence->m_name : nullptr;
}

int32_t CSequenceManager::FindIndex(const char* name) const
{
    const int32_t slot = FindByName<CSequence>(m_sequences, name);
    return slot < 0 ? -1 : GetSequence(slot)->m_index;
}

CSequence* CSequenceManager::FindSequence(const char* name) const
{
    // A failed search passes -1 on, which the range check in At turns into null.
    return GetSequence(FindByName<CSequence>(m_sequences, name));
}

// ---- Curves ----

// At exit the collector may already be gone: only the array is released here; the game's end
// empties the table through Clear while the root container still exists.
CAnimCurveManager::~CAnimCurveManager()
{
    MemoryManager_Free(m_curves.m_slots);
    m_curves.m_slots = nullptr;
    m_curves.m_used = 0;
    m_curves.m_count = 0;
}

CAnimCurve* CAnimCurveManager::NewCurve()
{
    auto* curve = new CAnimCurve();
    const int32_t slot = m_curves.Place(curve);
    if (slot < 0)
    {
        delete curve;
        return nullptr;
    }
    curve->m_index = slot;
    return curve;
}

CAnimCurve* CAnimCurveManager::GetCurve(int32_t index) const { return static_cast<CAnimCurve*>(m_curves.At(index)); }

const char* CAnimCurveManager::GetName(int32_t index) const
{
    const CAnimCurve* curve = GetCurve(index);
    return curve != nullptr ? curve->m_name : nullptr;
}

int32_t CAnimCurveManager::FindIndex(const char* name) const
{
    const int32_t slot = FindByName<CAnimCurve>(m_curves, name);
    return slot < 0 ? -1 : GetCurve(slot)->m_index;
}

CAnimCurve* CAnimCurveManager::FindCurve(const char* name) const
{
    return GetCurve(FindByName<CAnimCurve>(m_curves, name));
}

// Compares addresses and reads nothing through the pointer, so it can be asked about a curve that
// may no longer exist.
bool CAnimCurveManager::IsCurve(const CAnimCurve* curve) const
{
    if (curve == nullptr)
        return false;
    for (int32_t i = 0; i < m_curves.m_count; ++i)
        if (m_curves.m_slots[i] == curve)
            return true;
    return false;
}

// Does not delete the curve. A second call for the same curve finds no slot and leaves m_used
// alone, which lets the several teardown paths of a track each call it.
void CAnimCurveManager::Forget(CAnimCurve* curve)
{
    for (int32_t i = 0; i < m_curves.m_count; ++i)
        if (m_curves.m_slots[i] == curve)
        {
            m_curves.m_slots[i] = nullptr;
            --m_curves.m_used;
            if (g_pRootContainer != nullptr)
                RemoveFromRootContainer(curve);
            return;
        }
}

// ---- Resource lookups ----

CSequence* Sequence_FromValue(RValue* args, int32_t index)
{
    const RValue* value = &args[index];
    switch (value->kind & KIND_MASK)
    {
        case VALUE_STRING:
            return g_SequenceManager.FindSequence(value->pRefString != nullptr ? value->pRefString->Get() : "");
        case VALUE_OBJECT:
            // The kind is tested before the downcast because a script can pass an object of
            // another type, which gives null.
            return value->pObj != nullptr && value->pObj->m_kind == OBJECT_KIND_SEQUENCE
                       ? static_cast<CSequence*>(value->pObj)
                       : nullptr;
        case VALUE_NULL:
            return nullptr;
        default:
            // Negative or too large indexes also end as null, through the range check in At.
            return g_SequenceManager.GetSequence(ArgToInt32(args, index));
    }
}

int32_t Sequence_FindIndex(const char* name) { return g_SequenceManager.FindIndex(name); }
bool Sequence_Exists(int32_t index) { return g_SequenceManager.Exists(index); }
const char* Sequence_GetName(int32_t index) { return g_SequenceManager.GetName(index); }
int32_t AnimCurve_FindIndex(const char* name) { return g_AnimCurveManager.FindIndex(name); }
bool AnimCurve_Exists(int32_t index) { return g_AnimCurveManager.Exists(index); }
const char* AnimCurve_GetName(int32_t index) { return g_AnimCurveManager.GetName(index); }
