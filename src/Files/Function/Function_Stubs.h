// Built-ins of other platforms, registered so that games calling them still load.
#pragma once

void Win8_RegisterBuiltins();
void InitPushFunctions();
