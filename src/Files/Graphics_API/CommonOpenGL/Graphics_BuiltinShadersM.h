// The built-in programs that draw when no shader asset is current.
#pragma once

#include <cstdint>

// Attribute sets as bit masks of vertex usages (1 << usage).
constexpr uint32_t kUsageBitPosition = 1u << 1;
constexpr uint32_t kUsageBitColour = 1u << 2;
constexpr uint32_t kUsageBitNormal = 1u << 3;
constexpr uint32_t kUsageBitTexCoord = 1u << 4;

void Graphics_CreateBuiltinShaders();
void Graphics_ForgetBuiltinShaders();
// The program-table index of the built-in program for an attribute set and the current render
// state, or -1 when none draws that set.
int32_t Graphics_ChooseBuiltinProgram(uint32_t usageMask);
