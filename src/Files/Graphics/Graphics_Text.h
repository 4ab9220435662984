// Text: the drawing state (font, alignment), the built-in default font, the line breaker shared by
// every text draw and measure, and the line-by-line drawing with alignment, scale and rotation.
#pragma once

#include <cstdint>

class CFontLC;
class TStringList;

extern int32_t g_DrawFont;     // -1: the built-in default font
extern int32_t g_DrawHAlign;   // 0 left, 1 centre, 2 right
extern int32_t g_DrawVAlign;   // 0 top, 1 middle, 2 bottom
extern CFontLC* g_DefaultFont; // made on first need
extern CFontLC* g_SelectedFont;

void Text_CreateDefaultFont();
void SelectDrawFont();
bool SetDrawFont(int32_t font);
int32_t GetDrawFont();
void SetDrawHAlign(int32_t value);
void SetDrawVAlign(int32_t value);
int32_t GetDrawHAlign();
int32_t GetDrawVAlign();

// White space for line breaking.
bool Text_IsWhiteSpace(uint32_t ch);
// Breaks UTF-8 text (changed in place) into lines with the selected font; width < 0: no wrapping.
void Text_BreakLines(char* text, int32_t width, TStringList* lines);

int32_t GetTextWidth(char* text, int32_t separation, int32_t width);
int32_t GetTextHeight(char* text, int32_t separation, int32_t width);
void DrawText(char* text, int32_t separation, int32_t width, float x, float y);
void DrawTextTransformed(char* text, int32_t separation, int32_t width, float x, float y, float xscale,
                         float yscale, float angle);
void DrawTextColour(char* text, int32_t separation, int32_t width, uint32_t c1, uint32_t c2, uint32_t c3,
                    float x, float y, float alpha, uint32_t c4);
void DrawTextTransformedColour(char* text, int32_t separation, int32_t width, uint32_t c1, uint32_t c2,
                               uint32_t c3, float x, float y, float xscale, float yscale, float angle,
                               float alpha, uint32_t c4);

void ResetDrawState();
void ShutdownText();

// Registers the text built-ins (font and alignment state, measures, draw_text family).
void Text_RegisterBuiltins();
