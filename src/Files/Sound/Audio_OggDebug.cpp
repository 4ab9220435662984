#include "Files/Sound/Audio_Ogg.h"

void Audio_DrawSourceDebug() {}
