#include "Files/Run/Run_GameInfo.h"

// stand-in: the general-header loader will set this from the header's format field; until it exists
// the flag keeps its start value (legacy "#" line breaks).
bool g_NewTextHandling = false;
