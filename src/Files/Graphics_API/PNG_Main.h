// PNG decoding into RGBA pixel blocks (bytes R, G, B, A, rows top first, no row gaps), and the
// 2 x 2 reduction used to honour the global texture scale.
#pragma once

#include <cstddef>
#include <cstdint>

struct GLTexture;

// RGBA pixels of the image and its size, or null with width and height -1. With allowHalving the
// image is halved once per power of two of the global texture scale. The pixels belong to the
// decoder until FreeDecodedPNG; pair every call with it before decoding the next image.
uint8_t* DecodePNG(const void* data, int size, int* width, int* height, bool allowHalving = false);
void FreeDecodedPNG();

// Width and height of the texture's PNG source data into the texture, format 6. False (and the
// texture unchanged) when the data is not a readable PNG header.
bool getTextureInfo(GLTexture* texture);

// The decoder's state: one at a time, held by DecodePNG until FreeDecodedPNG.
struct PNGDecoder
{
    int32_t error;
    const uint8_t* data;
    size_t size;
    size_t position;
    int32_t width, height;
    void* png;     // png_structp
    void* info;    // png_infop
    void* endInfo; // png_infop
    uint8_t* pixels;
    uint8_t** rows;
    char message[256]; // libpng's last error text
};

// The libpng decode into the decoder's buffer; false on any libpng error or a size the data
// cannot hold.
bool ReadPNG(PNGDecoder* decoder);

// 2 x 2 box filter with 16.16 stepping; destination may equal source.
void HalveRGBA(int newWidth, int newHeight, uint8_t* destination, int oldWidth, int oldHeight, const uint8_t* source);
