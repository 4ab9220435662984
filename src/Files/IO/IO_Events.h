// Input events to instances.
#pragma once

void Events_Keyboard();
void Events_Mouse();
