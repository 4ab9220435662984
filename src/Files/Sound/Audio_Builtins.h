// The audio built-ins.
#pragma once

void Audio_RegisterBuiltins();
