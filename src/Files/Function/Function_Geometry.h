// The plane-geometry built-ins: points, rectangles, triangles and circles, in single precision.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

class CInstance;

// The barycentric test: the two edges that meet at the first vertex count as inside, the edge
// from the second to the third vertex does not.
bool PointInTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3);

void F_PointInRectangle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PointInTriangle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PointInCircle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RectangleInRectangle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RectangleInTriangle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RectangleInCircle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
