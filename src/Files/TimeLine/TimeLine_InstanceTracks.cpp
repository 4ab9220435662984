// Instance tracks: the game instances a sequence instance creates and drives.
#include "Files/Base/StandIn.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"

// stand-in: instance tracks start no game instances yet, so there are none to release.
STAND_IN void CSequenceInstance::ReleaseTrackInstances() { m_trackInstances.Clear(); }
