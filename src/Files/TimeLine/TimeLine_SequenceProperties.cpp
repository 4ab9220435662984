// Script access to sequences and sequence instances.
#include "Files/Base/StandIn.h"
#include "Files/Code/Code_Object.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"

namespace
{
ZVObjectBase* s_sequencePrototype = nullptr;
ZVObjectBase* s_instancePrototype = nullptr;
} // namespace

// stand-in: the class, its shared prototype and the eight event members, without the property
// rows (those come with the sequence properties).
STAND_IN void Sequence_InitPrototype(CSequence* sequence)
{
    SetupClassObject(sequence, &s_sequencePrototype, "Sequence", "SequencePrototype", nullptr, 0);
    static constexpr const char* kMembers[] = {"event_create",     "event_destroy",      "event_clean_up",
                                               "event_step",       "event_step_begin",   "event_step_end",
                                               "event_async_system", "event_broadcast_message"};
    for (const char* member : kMembers)
        sequence->AddNullProperty(member, 0);
}

// stand-in: the class and its shared prototype, without the property rows.
STAND_IN void SequenceInstance_InitPrototype(CSequenceInstance* instance)
{
    SetupClassObject(instance, &s_instancePrototype, "SequenceInstance", "SequenceInstancePrototype", nullptr, 0);
}
