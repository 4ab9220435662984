// The runner's own images (particle shapes, the debug font), independent of any game: one block of
// constant data, indexed at early start-up; tools/gen-runner-images.py writes it.
#pragma once

#include <cstdint>

struct GLTexture;

constexpr int32_t kRunnerImageDebugFont = 15;

extern const uint8_t g_RunnerImageBlock[];

// Keeps the block and the total of its images' sizes.
void RunnerImage_Init(const uint8_t* block);
// Address and byte size of image n; null and 0 for an n the block does not hold.
const uint8_t* RunnerImage_Data(int32_t n);
int32_t RunnerImage_Size(int32_t n);
// A texture made from image n (null data and size 0 for an n the block does not hold).
GLTexture* RunnerImage_Decode(int32_t n);
// Whether the address lies in the block, from its first byte up to the total of the image sizes.
bool RunnerImage_Contains(const void* address);
