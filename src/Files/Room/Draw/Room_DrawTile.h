// One tile of a tile set drawn as a tilemap cell would be, in the current draw colour (draw_tile).
#pragma once

#include <cstdint>

class CBackground;

// The cell is masked with the global tile mask; a negative frame counts back from the tile's last
// frame. The visible area is (left, top, right, bottom) in room units.
void Tileset_DrawTile(const float* area, const CBackground* set, uint32_t cell, int32_t frame, float x, float y,
                      float depth);
