// Paragraph layout of sequence text tracks: wrapping in a box, line and paragraph spacing,
// tracking and horizontal alignment with justification, and drawing of the laid-out lines.
#pragma once

#include <cstdint>

class TStringList;

// Lays UTF-8 text (changed in place) out with the selected font. alignment: low byte horizontal
// (0 left, 1 centre, 2 right, 3 justify), next byte vertical (0 top, 1 middle, 2 bottom); box
// sizes -1 when the track gives none.
void LayoutTextLines(char* text, TStringList* lines, int32_t boxWidth, int32_t boxHeight, uint32_t alignment,
                     bool wrap, float tracking, float lineSpacing, float paragraphSpacing, float* widest,
                     float* totalHeight);
// Draws the lines with the selected font, the draw colour and alpha.
void DrawTextLines(TStringList* lines, float dx, float dy, float tracking);
