// The built-in programs that emulate the fixed-function pipeline when no shader asset is current:
// one per vertex layout, fog, alpha test and (for lit geometry) light count.
#pragma once

#include <cstdint>

struct GLProgram;

// Attribute sets as bit masks of vertex usages (1 << usage).
constexpr uint32_t kUsageBitPosition = 1u << 1;
constexpr uint32_t kUsageBitColour = 1u << 2;
constexpr uint32_t kUsageBitNormal = 1u << 3;
constexpr uint32_t kUsageBitTexCoord = 1u << 4;

// Program-table indices, -1 until created. Variant bit 0 fog, bit 1 alpha test; in the lit set
// bits 2-3 are the light bucket (1, 2, 4 or 8 lights).
extern int32_t g_BuiltinTextured[4];
extern int32_t g_BuiltinFull[4];
extern int32_t g_BuiltinLit[16];
extern int32_t g_BuiltinColour[4];
// The general programs (textured, full, colour): fog, alpha test and lighting switched by uniforms
// at every fragment and vertex, eight lights. Drawing uses them only while general emulation is on,
// which tests turn on to check that each variant draws the pixels of the general computation.
extern int32_t g_BuiltinGeneral[3];
void Graphics_SetGeneralEmulation(bool on);

// Header, the variant's defines, the common part, then the main part; a new memory-manager text.
char* Shader_BuildVariantSource(uint32_t bits, const char* header, const char* common, const char* main, bool lights);
void Graphics_CreateBuiltinShaders();
void Graphics_ForgetBuiltinShaders();
// The program that draws an attribute set under the current render state (a current shader
// asset's, else the matching built-in), bound and fed its matrices, fog, alpha-test and light
// uniforms; null when none draws the set.
GLProgram* Graphics_SelectProgram(uint32_t usageMask);
