// CBitmap32: a 32-bit pixel buffer for image work on the processor (sprites and backgrounds made at
// run time, merged and resized frames, gradient images, grabs). Words hold colour bytes 0-2 in the
// order of the image they came from and alpha in bits 24-31.
#pragma once

#include <cstdint>

class IBitmap;
class TBitmap;

class CBitmap32
{
  public:
    CBitmap32();
    CBitmap32(const CBitmap32& other);
    CBitmap32& operator=(const CBitmap32&) = delete;
    virtual ~CBitmap32();

    // Each Init replaces what the bitmap held.
    void InitFromRegion(const CBitmap32& source, int x, int y, int width, int height);
    void InitBlank(int width, int height, uint32_t colour);
    void InitShape(int width, int height, uint32_t colour1, uint32_t colour2, int shape);
    void InitFromIBitmap(IBitmap* bitmap, bool removeBackground, bool smoothEdges, bool keepAlpha);
    void ConvertFromIBitmap(IBitmap* bitmap, bool removeBackground, bool smoothEdges);
    void CopyFromIBitmap32(IBitmap* bitmap, bool removeBackground, bool smoothEdges);

    void RemoveBackground();
    void FillTransparentColour();
    void SmoothEdges();
    void ApplyAlphaFrom(const CBitmap32& other);
    void Resize(int newWidth, int newHeight);
    // Left, top, right, bottom of the pixels with alpha >= 1, in a cleared block of four floats
    // that the caller frees with MemoryManager_Free.
    float* GetBoundingBox() const;
    // A new 32-bit TBitmap holding the same bytes, or null when invalid.
    TBitmap* ToTBitmap() const;

    bool IsValid() const { return m_valid != 0; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    uint32_t* GetPixels(int32_t* byteLength = nullptr) const
    {
        if (byteLength)
            *byteLength = m_byteLength;
        return m_pixels;
    }

  private:
    void Release();
    // Takes a block of width x height words.
    void Adopt(uint32_t* pixels, int width, int height);
    void FromIBitmap(IBitmap* bitmap, bool removeBackground, bool smoothEdges, bool keepAlpha);

    uint8_t m_valid;
    int32_t m_width, m_height;
    int32_t m_byteLength;
    uint32_t* m_pixels;
};
