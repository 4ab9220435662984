// stand-in: gestures are not built yet.
// Each is weak, so the real operation replaces it when its unit is linked in.
#include "Files/IO/IO_Main.h"

#include "Files/Base/StandIn.h"

// stand-in: no gesture recognition until it lands.
STAND_IN void Gesture_Process() {}
STAND_IN void Gesture_RegisterBuiltins() {}
