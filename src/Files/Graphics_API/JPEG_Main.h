// JPEG (libjpeg) and GIF (giflib, first image) decoding into RGBA pixel blocks.
#pragma once

#include <cstdint>

// RGBA pixels (a memory-manager block the caller frees with MemoryManager_Free) and the size, or
// null. A libjpeg error is reported as a script error once the decoder is released.
uint8_t* ReadJPEG(const void* data, int size, int* width, int* height);

// The first image on its logical screen: pixels outside it are transparent black; the
// graphics-control block's transparent index gives alpha 0. Null on a GIF error.
uint8_t* ReadGIF(const void* data, int size, int* width, int* height);
