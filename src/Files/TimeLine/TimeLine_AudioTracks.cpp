// Audio tracks: the sounds a sequence instance plays and the emitters they play on.
#include "Files/Base/StandIn.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"

// stand-in: audio tracks make no emitters yet, so there are none to free.
STAND_IN void CSequenceInstance::FreeEmitters() {}
