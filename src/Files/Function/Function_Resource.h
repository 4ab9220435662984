// The resource built-ins: one registration routine for the asset built-ins.
#pragma once

void Resources_RegisterBuiltins();
