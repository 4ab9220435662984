// stand-in: gestures and the GUI matrix of the platform group are not built yet.
// Each is weak, so the real operation replaces it when its unit is linked in.
#include "Files/IO/IO_Main.h"

#include "Files/Base/StandIn.h"

// stand-in: no gesture recognition until it lands.
STAND_IN void Gesture_Process() {}
STAND_IN void Gesture_RegisterBuiltins() {}
// stand-in: the window-to-GUI matrix is kept by the platform group; until then GUI and window
// pixels are one.
STAND_IN void Display_WindowToGui(float x, float y, float* guiX, float* guiY)
{
    *guiX = x;
    *guiY = y;
}
