// Bringing the mixer up and down, and WAV images as mixer buffers.
#pragma once

#include <cstdint>

// Opens the output device, makes one context and makes it current. Both pointers or neither.
bool ALToolkit_Init(int* argumentCount, char** arguments);
bool ALToolkit_Exit();
// A new buffer that refers to the image's samples in place (the image must outlive it); 0 on failure.
uint32_t ALToolkit_BufferFromWAV(const void* image, int64_t length);
