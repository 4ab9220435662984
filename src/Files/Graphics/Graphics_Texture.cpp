#include "Files/Graphics/Graphics_Texture.h"

// stand-in: the texture table comes with the texture pages; until then it holds nothing to free.
__attribute__((weak)) void FreeAllTextures() {}
