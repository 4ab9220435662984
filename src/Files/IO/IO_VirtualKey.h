// On-screen virtual keys.
#pragma once

void VirtualKey_DrawAll();
void VirtualKey_DeleteAll();
