/*
 * Checks a bitmap class and the loader that turns raw 32-bit pixels into such bitmaps. Format,
 * width and height describe an image, and Lock then makes its block, a 52-byte header followed by
 * unpadded rows, and hands out pointers into it. Attach and Assign work the other way round and
 * read the size back from a block's header. The loader's frames are checked through the same Lock.
 */
#include "Files/Platform/TBitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Platform/MemoryManager.h"

namespace
{

// Copies the four bytes out, so the offset needs no alignment and the byte buffer is not read
// through a pointer of another type. The value comes in the machine's own byte order.
uint32_t U32At(const uint8_t* block, int offset)
{
    uint32_t v;
    memcpy(&v, block + offset, 4);
    return v;
}

TEST(TBitmap, NewIsEmpty32Bit)
{
    std::unique_ptr<TBitmap> b(TBitmap_New());
    EXPECT_EQ(b->GetFormat(), 7);
    EXPECT_EQ(b->GetWidth(), 0);
    EXPECT_EQ(b->GetHeight(), 0);
    EXPECT_EQ(b->GetBlock(), nullptr);
    EXPECT_EQ(b->GetReserved(), 0);
    EXPECT_EQ(b->GetChangeCount(), -1);
}

TEST(TBitmap, StrideFollowsFormatAndWidth)
{
    // The stride is the row's bits rounded up to whole bytes, with no padding to four: 7 pixels of
    // format 1 take one byte, 5 of format 2 take 2.5 and so 3, and 5 of format 6 take exactly 15.
    struct Case
    {
        int format, width, stride;
    } cases[] = {
        {1, 16, 2}, {1, 7, 1}, {2, 6, 3}, {2, 5, 3}, {3, 5, 5}, {4, 5, 10}, {5, 5, 10}, {6, 5, 15}, {7, 5, 20},
    };
    for (const Case& c : cases)
    {
        TBitmap b;
        b.SetFormat(c.format);
        b.SetWidth(c.width);
        EXPECT_EQ(b.GetStride(), c.stride) << "format " << c.format << " width " << c.width;
    }
    TBitmap counted;
    counted.SetWidth(3);
    counted.SetHeight(2);
    counted.SetFormat(6);
    // The count starts at -1 and each of the three setter calls adds one, which gives 2.
    EXPECT_EQ(counted.GetChangeCount(), 2);
}

TEST(TBitmap, LockMakesAClearedBlock)
{
    TBitmap b;
    b.SetFormat(6);
    b.SetWidth(5);
    b.SetHeight(3);
    uint8_t *base = nullptr, *row = nullptr;
    int32_t stride = 0;
    ASSERT_TRUE(b.Lock(2, &base, &row, &stride));
    EXPECT_EQ(stride, 15);
    // Row 2 starts two strides of 15 bytes past the base.
    EXPECT_EQ(row, base + 30);
    ASSERT_NE(b.GetBlock(), nullptr);
    EXPECT_EQ(b.GetBlockSize(), 3u * 15 + 52);
    EXPECT_EQ(U32At(b.GetBlock(), 8), 52u);
    EXPECT_EQ(base, b.GetBlock() + 52);
    std::vector<uint8_t> zeros(45, 0);
    EXPECT_EQ(memcmp(base, zeros.data(), 45), 0);
    // The same block on the next lock; a row outside gives no row pointer.
    uint8_t* again = nullptr;
    // A failed lock still writes the base and clears the row pointer, which held a valid row until
    // now. Callers may pass null for outputs they don't need.
    EXPECT_FALSE(b.Lock(3, &again, &row, nullptr));
    EXPECT_EQ(again, base);
    EXPECT_EQ(row, nullptr);
    EXPECT_FALSE(b.Lock(-1, nullptr, &row, nullptr));

    // Grown after its block was made: the old block cannot hold the rows, so a new one is made.
    b.SetHeight(100);
    // 100 rows of 15 bytes and the header need 1552 bytes, where the first block had 97. Pointers
    // from the earlier lock must not be used after this.
    ASSERT_TRUE(b.Lock(99, &base, &row, &stride));
    EXPECT_GE(b.GetBlockSize(), 100u * 15 + 52);
    row[14] = 1; // the last byte of the last row is inside the block
}

TEST(TBitmap, AttachAndAssignReadTheHeader)
{
    // A 24-bit block: attach reads only width and height and takes it as 32-bit rows.
    uint32_t size = 52 + 2 * 3 * 4;
    uint8_t* block = static_cast<uint8_t*>(MemoryManager_Alloc(size, __FILE__, __LINE__, true));
    TBitmap_WriteHeader(block, 2, 3, 24);
    block[52] = 0xAB;
    TBitmap attached;
    attached.Attach(block, size);
    EXPECT_EQ(attached.GetWidth(), 2);
    EXPECT_EQ(attached.GetHeight(), 3);
    EXPECT_EQ(attached.GetFormat(), 7);
    EXPECT_EQ(attached.GetStride(), 8);
    uint8_t* row = nullptr;
    ASSERT_TRUE(attached.Lock(0, nullptr, &row, nullptr));
    // Attach keeps the caller's block instead of copying it, so the header rewrites further down
    // are seen through this bitmap.
    EXPECT_EQ(row, block + 52);
    EXPECT_EQ(row[0], 0xAB);

    // Assign copies the block and reads the format from the bits per pixel.
    TBitmap assigned;
    assigned.Assign(&attached);
    // The format comes from the header's 24 bits, not from the source bitmap, which reports 7. The
    // stride drops from 8 to 6 accordingly.
    EXPECT_EQ(assigned.GetFormat(), 6);
    EXPECT_EQ(assigned.GetWidth(), 2);
    EXPECT_EQ(assigned.GetHeight(), 3);
    EXPECT_EQ(assigned.GetStride(), 6);
    ASSERT_NE(assigned.GetBlock(), block);
    EXPECT_EQ(memcmp(assigned.GetBlock(), block, size), 0);
    struct
    {
        int bits, format;
    } formats[] = {{1, 1}, {4, 2}, {8, 3}, {15, 4}, {16, 5}, {24, 6}, {32, 7}, {12, 7}};
    // Each pass rewrites the header in the attached block and assigns from it again. A depth with
    // no format of its own, such as 12, falls back to 7.
    for (auto f : formats)
    {
        TBitmap_WriteHeader(block, 2, 3, f.bits);
        TBitmap t;
        t.Assign(&attached);
        EXPECT_EQ(t.GetFormat(), f.format) << f.bits;
    }

    // Assigning from a bitmap without a block copies its size only.
    TBitmap empty;
    empty.SetWidth(9);
    assigned.Assign(&empty);
    EXPECT_EQ(assigned.GetWidth(), 9);
    EXPECT_EQ(assigned.GetBlock(), nullptr);

    assigned.FreeImage();
    EXPECT_EQ(assigned.GetBlock(), nullptr);
}

TEST(TBitmap, HeaderThatPromisesMoreThanTheBlockIsNotTrusted)
{
    struct Case
    {
        const char* what;
        int32_t width, height;
        uint32_t offset, size;
    } cases[] = {
        {"rows past the block", 4, 100, 52, 52 + 16},
        {"pixels start past the block", 1, 1, 4000, 52 + 4},
        {"negative height", 2, -2, 52, 52 + 16},
        {"block shorter than a header", 1, 1, 52, 20},
    };
    for (const Case& c : cases)
    {
        // The header writer needs 52 bytes even where Attach is told of only 20, so the allocation
        // never goes below that.
        uint32_t allocated = c.size < 52 ? 52 : c.size;
        uint8_t* block = static_cast<uint8_t*>(MemoryManager_Alloc(allocated, __FILE__, __LINE__, true));
        TBitmap_WriteHeader(block, c.width, c.height, 32);
        // This must follow the header writer, which fills in the pixel offset itself.
        memcpy(block + 8, &c.offset, 4);
        TBitmap b;
        b.Attach(block, c.size);
        // A refused header leaves the bitmap at size 0 by 0. In the first case 100 rows of 16
        // bytes would need 1600 bytes, but only 16 follow the header.
        EXPECT_EQ(b.GetWidth(), 0) << c.what;
        EXPECT_EQ(b.GetHeight(), 0) << c.what;
    }
}

TEST(BitmapLoader, OneFrameOfCopies)
{
    const uint8_t rgba[2 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::unique_ptr<IBitmapLoader> loader(BitmapLoader_New(rgba, 2, 2));
    EXPECT_EQ(loader->GetFrameCount(), 1);
    EXPECT_EQ(loader->GetReserved(), 0);
    EXPECT_EQ(loader->GetFrame(1), nullptr);

    // Each call makes a new bitmap that the caller owns, even for the same frame index.
    std::unique_ptr<IBitmap> a(loader->GetFrame(0)), b(loader->GetFrame(0));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetFormat(), 7);
    EXPECT_EQ(a->GetWidth(), 2);
    EXPECT_EQ(a->GetHeight(), 2);
    uint8_t *base = nullptr, *row = nullptr;
    int32_t stride = 0;
    ASSERT_TRUE(a->Lock(1, &base, &row, &stride));
    EXPECT_EQ(stride, 8);
    EXPECT_EQ(memcmp(base, rgba, sizeof(rgba)), 0);
    // Row 1 starts 8 bytes in, at the ninth source value, so rows keep their top-to-bottom order.
    EXPECT_EQ(row[0], 9);
    // The header the block carries.
    const uint8_t* block = static_cast<TBitmap*>(a.get())->GetBlock();
    EXPECT_EQ(U32At(block, 8), 52u);
    // The 40 bytes counted from offset 12 end at 52, just where the pixels start.
    EXPECT_EQ(U32At(block, 12), 40u);
    EXPECT_EQ(U32At(block, 16), 2u);
    EXPECT_EQ(U32At(block, 20), 2u);
    EXPECT_EQ(block[26], 32);

    // Frames are independent copies.
    row[0] = 99;
    uint8_t* other = nullptr;
    ASSERT_TRUE(b->Lock(1, nullptr, &other, nullptr));
    EXPECT_EQ(other[0], 9);
}

} // namespace
