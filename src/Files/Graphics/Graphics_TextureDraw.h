// Textured quads: whole textures by id and cropped images on texture pages, placed with an origin,
// scaled, turned, coloured, partly drawn and tiled, appended to the vertex batch. Angles are in
// radians, positive counter-clockwise on screen. Each returns whether it drew (false for an invalid
// id or a null entry).
#pragma once

#include <cstdint>

struct GLTexture;
struct TexturePageEntry;

bool DrawTexture(int32_t id, float x, float y);
bool DrawTexturePage(TexturePageEntry* entry, float x, float y);
// Corners: top left, top right, bottom right, bottom left.
bool DrawTexturePageCorners(TexturePageEntry* entry, uint32_t colour, float x1, float y1, float x2, float y2, float x3,
                            float y3, float x4, float y4, float alpha);
bool DrawTextureExt(int32_t id, uint32_t colour, float originX, float originY, float x, float y, float xscale,
                    float yscale, float angle, float alpha);
bool DrawTexturePageExt(TexturePageEntry* entry, uint32_t colour, float originX, float originY, float x, float y,
                        float xscale, float yscale, float angle, float alpha);
bool DrawTexturePart(int32_t id, uint32_t colour, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float angle, float alpha);
// The part is given in uncropped image pixels and clipped to the cropped rectangle.
bool DrawTexturePagePart(TexturePageEntry* entry, uint32_t colour, float left, float top, float width, float height,
                         float x, float y, float xscale, float yscale, float angle, float alpha);
// Colours: top left, top right, bottom right, bottom left.
bool DrawTextureGeneral(int32_t id, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left, float top,
                        float width, float height, float x, float y, float xscale, float yscale, float angle,
                        float alpha);
bool DrawTexturePageGeneral(TexturePageEntry* entry, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left,
                            float top, float width, float height, float x, float y, float xscale, float yscale,
                            float angle, float alpha);
bool DrawTextureTiled(int32_t id, bool tileX, bool tileY, uint32_t colour, float originX, float originY, float x,
                      float y, float xscale, float yscale, float viewLeft, float viewTop, float viewWidth,
                      float viewHeight, float alpha);
// Tiles over the current view rectangle.
bool DrawTexturePageTiled(TexturePageEntry* entry, bool tileX, bool tileY, uint32_t colour, float originX,
                          float originY, float x, float y, float xscale, float yscale, float alpha);
// Device-level drawing of a back-end texture: points and colours top left, top right, bottom
// right, bottom left.
bool DrawBackendTextureQuad(GLTexture* texture, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x1, float y1,
                            float x2, float y2, float x3, float y3, float x4, float y4, float u0, float v0, float u1,
                            float v1);
