// Images as they cross module boundaries: IBitmap (TBitmap, an in-memory bitmap of one of seven
// pixel formats) and IBitmapLoader (BitmapLoader, decoded RGBA pixels as a one-frame source).
#pragma once

#include <cstdint>

// Pixel formats: 1 (1 bit), 2 (4 bits), 3 (8 bits), 4 (15 bits), 5 (16 bits), 6 (24 bits, bytes
// blue, green, red), 7 (32 bits).
enum
{
    TBITMAP_FORMAT_1BPP = 1,
    TBITMAP_FORMAT_24BPP = 6,
    TBITMAP_FORMAT_32BPP = 7,
};

// The image block: a 52-byte header, then the pixels, rows top first.
enum
{
    TBITMAP_HEADER_SIZE = 52,
    TBITMAP_OFFSET_PIXELS = 8,  // u32: offset of the pixels from the block start
    TBITMAP_OFFSET_INFOSIZE = 12, // u32: 40
    TBITMAP_OFFSET_WIDTH = 16,  // i32
    TBITMAP_OFFSET_HEIGHT = 20, // i32
    TBITMAP_OFFSET_PLANES = 24, // u16: 1
    TBITMAP_OFFSET_BITS = 26,   // u16: bits per pixel
    TBITMAP_OFFSET_COMPRESSION = 28, // u32: 0
};

class IBitmap
{
  public:
    virtual ~IBitmap() = default;
    virtual void SetWidth(int32_t width) = 0;
    virtual int32_t GetWidth() = 0;
    virtual void SetHeight(int32_t height) = 0;
    virtual int32_t GetHeight() = 0;
    virtual void SetFormat(int32_t format) = 0;
    virtual int32_t GetFormat() = 0;
    // Base of the pixels, the start of the row and the bytes per row; false (outs null) for a
    // row outside the bitmap.
    virtual bool Lock(int32_t row, uint8_t** base, uint8_t** rowStart, int32_t* stride) = 0;
    virtual void Unlock() = 0;
    virtual void Assign(IBitmap* other) = 0;
    virtual void FreeImage() = 0;
    virtual int32_t GetReserved() = 0;
    // Takes ownership of a memory-manager block in the layout above.
    virtual void Attach(uint8_t* block, uint32_t blockSize) = 0;
};

class TBitmap : public IBitmap
{
  public:
    TBitmap();
    ~TBitmap() override;
    void SetWidth(int32_t width) override;
    int32_t GetWidth() override { return m_width; }
    void SetHeight(int32_t height) override;
    int32_t GetHeight() override { return m_height; }
    void SetFormat(int32_t format) override;
    int32_t GetFormat() override { return m_format; }
    bool Lock(int32_t row, uint8_t** base, uint8_t** rowStart, int32_t* stride) override;
    void Unlock() override {}
    void Assign(IBitmap* other) override;
    void FreeImage() override;
    int32_t GetReserved() override { return m_reserved; }
    void Attach(uint8_t* block, uint32_t blockSize) override;

    int32_t GetStride() const { return m_stride; }
    int32_t GetChangeCount() const { return m_changes; }
    const uint8_t* GetBlock() const { return m_block; }
    uint32_t GetBlockSize() const { return m_blockSize; }

    // Bytes per row of a format, rounded up to whole bytes.
    static int32_t StrideOf(int32_t format, int32_t width);

  private:
    void UpdateStride();
    // Width, height and format from the block's header; an inconsistent header leaves 0 x 0.
    void ReadHeader(bool anyFormat);

    uint8_t* m_block;
    int32_t m_reserved;
    uint8_t* m_pixels;
    uint32_t m_blockSize;
    int32_t m_format;
    int32_t m_width, m_height;
    int32_t m_stride;
    int32_t m_changes;
};

TBitmap* TBitmap_New();

class IBitmapLoader
{
  public:
    virtual ~IBitmapLoader() = default;
    virtual int32_t GetReserved() = 0;
    virtual int32_t GetFrameCount() = 0;
    // A new bitmap the caller deletes, or null.
    virtual IBitmap* GetFrame(int32_t frame) = 0;
};

class BitmapLoader : public IBitmapLoader
{
  public:
    BitmapLoader(const uint8_t* rgba, int32_t width, int32_t height);
    ~BitmapLoader() override;
    int32_t GetReserved() override { return 0; }
    int32_t GetFrameCount() override { return m_frameCount; }
    IBitmap* GetFrame(int32_t frame) override;

  private:
    uint8_t* m_block;
    uint32_t m_blockSize;
    int32_t m_frameCount;
    [[maybe_unused]] int32_t m_second;
};

// A loader over a copy of width x height RGBA pixels.
IBitmapLoader* BitmapLoader_New(const uint8_t* rgba, int32_t width, int32_t height);

// Writes the 52-byte header of a block.
void TBitmap_WriteHeader(uint8_t* block, int32_t width, int32_t height, int32_t bitsPerPixel);
