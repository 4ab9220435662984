// stand-in: the operations of the subsystems that are not built yet, as the start-up, the shutdown
// and the frame call them. Each is weak, so the real operation replaces it as soon as its unit is
// linked in; each does the least its caller needs: nothing, success, or no room.
#include <cstdarg>
#include <cstdio>

#include "Files/Base/Common.h"
#include "Files/Code/Code_BuiltinVariables.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/IO/IO_Main.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_General.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"
#include "Linux/LoomcraftM_Video.h"

#include "Files/Base/StandIn.h"
#include "Files/Run/Run_StandIns.h"

// Support library.

// Runner units of their own.

// Game world.

STAND_IN void PrepareFrame() {}
STAND_IN void GraphicsFrameHook() {}

// Layers, room drawing, effects and particles.

// Input and dialogs.

// Audio and video.

// Sequences, animation curves and tags.

// Networking and remote debugging.

STAND_IN bool g_FramePresent = false;

// stand-in: the current action index and the frame-rate meter of the built-in variables.
STAND_IN int32_t Event_CurrentActionIndex()
{
    return 0;
}
STAND_IN double Run_RealFps()
{
    return g_DeltaTime > 0 ? 1000000.0 / double(g_DeltaTime) : 0.0;
}
