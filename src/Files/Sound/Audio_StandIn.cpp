#include "Files/Sound/Audio_StandIn.h"

// stand-in: defined here until the audio system and the runner own them.
int64_t tickTime = 0;
bool g_NoAudio = false;
