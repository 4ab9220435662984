// The device-independent renderer: graphics start-up, screen size, viewport and view area, the
// visible room rectangle, frames, and the draw colour with the primitives drawn in it.
#pragma once

#include <cstdint>

struct GLTexture;

// ---- Frame and view ----

extern int32_t g_ScreenWidth, g_ScreenHeight; // drawing screen size, 640 x 480 until set
extern int32_t g_RendererViewport[4];          // x, y, width, height last set (-1 until set)
extern float g_ViewArea[5];                    // x, y, width, height, angle (-1 until set)
extern float g_ViewRect[4];                    // left, top, right, bottom of the view area, rotation included
extern float g_VisibleRoomRect[4];             // the view rectangle through the inverse world matrix
extern bool g_VisibleRectDirty;
extern int32_t g_WhiteTextureId;   // the 1 x 1 opaque white texture of untextured drawing, -1 none
extern GLTexture* g_WhiteTextureGL; // its back-end texture
extern int64_t g_PresentTime;      // microseconds of the last measured present

bool InitGraphicsDevice(int width, int height, uint32_t flags);
void SetViewport(int x, int y, int width, int height);
void SetViewArea(float x, float y, float width, float height, float angle);
void SetViewBounds(float x, float y, float width, float height, float angle);
void MarkViewBoundsDirty();
void UpdateVisibleRoomBounds();
void SetScreenSize(int width, int height);
void GetScreenSize(int* width, int* height);
void BeginScene();
// measure: time the present step; the main loop swaps buffers only after a measured frame.
void EndScene(bool measure);
bool PresentBlankFrame();
bool ApplyDisplayReset();
uint32_t GetScreenPixel(int x, int y);
// Writes width x height RGBA pixels as a PNG file in the save area; true once the file is written.
bool SaveImagePNG(const char* fileName, const uint8_t* pixels, int32_t width, int32_t height);
void ShutdownGraphics();

// ---- Draw colour and primitives ----

extern uint32_t g_DrawColour; // script colour in bits 0-23, draw alpha in 24-31
extern int32_t g_DrawAlpha;   // 0-255
extern float g_PixelOffsetX, g_PixelOffsetY;
extern int32_t g_CirclePrecision;
extern float g_CircleCos[65], g_CircleSin[65];

uint32_t ColourWithAlpha(uint32_t colour, int32_t alpha);
int32_t AlphaToByte(double alpha);
uint32_t MakeColourRGB(int32_t r, int32_t g, int32_t b);
void SetDrawColour(uint32_t colour);
void SetDrawAlpha(double alpha);
uint32_t GetDrawColour();
double GetDrawAlpha();
// The four corner colours of a textured quad (corner ids in the low bits of red and blue while
// they are enabled).
const uint32_t* GetQuadColours(uint32_t colour, float alpha);

void DrawClear(uint32_t colour);
void DrawClearAlpha(uint32_t colour, double alpha);

void DrawPoint(float x, float y);
void DrawPointColour(uint32_t colour, float x, float y);
void DrawLine(float x1, float y1, float x2, float y2);
void DrawLineColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2);
void DrawLineWidth(float x1, float y1, float x2, float y2, float width);
void DrawLineWidthColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2, float width);
void DrawTriangle(bool outline, float x1, float y1, float x2, float y2, float x3, float y3);
void DrawTriangleColour(uint32_t c1, uint32_t c2, uint32_t c3, bool outline, float x1, float y1, float x2, float y2,
                        float x3, float y3);
void DrawRectangle(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, bool outline, float x1, float y1, float x2,
                   float y2);
void DrawRectangleSimple(bool outline, float x1, float y1, float x2, float y2);
void DrawRoundRectColours(uint32_t c1, uint32_t c2, bool outline, float x1, float y1, float x2, float y2, float rx,
                          float ry);
void DrawRoundRect(bool outline, float x1, float y1, float x2, float y2, float rx, float ry);
void DrawRoundRectColour(uint32_t c1, uint32_t c2, bool outline, float x1, float y1, float x2, float y2, float rx,
                         float ry);
void DrawEllipseColours(uint32_t c1, uint32_t c2, bool outline, float x1, float y1, float x2, float y2);
void DrawEllipse(bool outline, float x1, float y1, float x2, float y2);
void DrawEllipseColour(uint32_t c1, uint32_t c2, bool outline, float x1, float y1, float x2, float y2);
void DrawCircle(bool outline, float x, float y, float r);
void DrawCircleColour(uint32_t c1, uint32_t c2, bool outline, float x, float y, float r);
void DrawArrow(float x1, float y1, float x2, float y2, float size);
void DrawButton(bool up, float x1, float y1, float x2, float y2);
void DrawHealthbar(uint32_t back, uint32_t minColour, uint32_t midColour, uint32_t maxColour, int32_t direction,
                   bool showBack, float x1, float y1, float x2, float y2, float amount, bool showBorder);

// 4..64, a multiple of 4; rebuilds the circle table.
void SetCirclePrecision(int32_t precision);
int32_t GetCirclePrecision();
void InitCirclePrecision();

// Free-form primitives: texture is a texture id, a texture-page entry, or -1 for none.
constexpr int32_t kPrimitiveMaxVertices = 1001;
struct PrimitiveBuilder
{
    int32_t kind;
    int32_t texture; // texture id, -1 none
    bool pageEntry;  // coordinates normalised through the page rectangle
    int32_t pageX, pageY, cropWidth, cropHeight;
    float textureWidth, textureHeight;
    int32_t count;
};
extern PrimitiveBuilder g_PrimitiveBuilder;
void Primitive_Begin(int32_t kind, int64_t texture);
void Primitive_Vertex(float x, float y);
void Primitive_VertexColour(float x, float y, uint32_t colour, double alpha);
void Primitive_VertexTexture(float x, float y, float u, float v);
void Primitive_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, double alpha);
void Primitive_End();

// ---- Neighbours not built yet ----

// Texture table (ids above the back end's textures).
// A script value naming a texture-page entry: its page's texture id, the rectangle on the page and
// the page size; false when the value names no entry the engine knows.
// The current render target when it is a surface: its size and its texture's (padded) size.
extern bool g_CornerIdsEnabled; // shader_enable_corner_id (the graphics built-ins)
