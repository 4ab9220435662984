#include "Files/Run/Run_GameInfo.h"

// Set by the general-header loader from the game's format; legacy "#" line breaks until then.
bool g_NewTextHandling = false;
