// The GIF writer: the fixed palette, the table of open GIFs, frames from surfaces drawn under a
// real X server, and the written files read back with giflib's decoder, giftext and Pillow.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gif_lib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/VM_Error.h"
#include "Files/Gif/Gif_Writer.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Values.h"

namespace
{
// One test pixel without alpha; Surface() adds an opaque 255 when it uploads.
struct Rgb
{
    uint8_t r, g, b;
};

// An index packs the top three bits of red, the top three of green and the top two of blue. For
// 128, 64, 200 that is 4 << 5 = 128, plus 2 << 2 = 8, plus 3, giving 139.
TEST(GifPalette, TheFixedPaletteIndexAndItsLevels)
{
    struct Case
    {
        uint32_t r, g, b;
        int index;
    };
    // The lower rows sit on either side of a step: 31, 31, 63 is still index 0, while 32, 32, 64
    // moves up one level in each channel and gives 32 + 4 + 1 = 37.
    const Case cases[] = {
        {255, 0, 0, 224}, {0, 0, 0, 0}, {255, 255, 255, 255}, {0, 255, 0, 28}, {0, 0, 255, 3},
        {31, 31, 63, 0},  {32, 32, 64, 37}, {128, 64, 200, 139}, {223, 224, 191, 222},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Gif_FixedIndex(c.r, c.g, c.b), c.index) << c.r << "," << c.g << "," << c.b;
    // Each level lies in the middle of the range that maps to it: red or green 0 to 31 comes back
    // as 15, and blue 0 to 63 comes back as 31. That is why looking up an entry's own colour
    // returns the same index.
    const int levels[8] = {15, 47, 79, 111, 143, 175, 207, 239};
    const int blues[4] = {31, 95, 159, 223};
    for (int i = 0; i < 256; ++i)
    {
        uint8_t r, g, b;
        Gif_FixedColour(i, &r, &g, &b);
        EXPECT_EQ(r, levels[i >> 5]) << i;
        EXPECT_EQ(g, levels[(i >> 2) & 7]) << i;
        EXPECT_EQ(b, blues[i & 3]) << i;
        EXPECT_EQ(Gif_FixedIndex(r, g, b), i) << "each entry indexes itself";
    }
}

// A decoded GIF file.
struct Decoded
{
    // Owned here and closed by the destructor, which also frees the saved images, so pointers into
    // them must not outlive this object. Pass it by pointer, since a copy would close the same
    // decoder twice.
    GifFileType* gif = nullptr;
    ~Decoded()
    {
        int error = 0;
        if (gif != nullptr) DGifCloseFile(gif, &error);
    }
};

// The decoder's read position in a byte vector it does not own. The position never passes the end,
// so the subtraction in ReadMemory cannot wrap.
struct MemoryReader
{
    const std::vector<uint8_t>* bytes;
    size_t at;
};

// giflib's input callback. At the end of the data it hands out what is left and returns that
// shorter count, then 0, which the decoder takes as a failed read.
int ReadMemory(GifFileType* gif, GifByteType* out, int count)
{
    MemoryReader* r = static_cast<MemoryReader*>(gif->UserData);
    const size_t n = std::min(size_t(count), r->bytes->size() - r->at);
    memcpy(out, r->bytes->data() + r->at, n);
    r->at += n;
    return int(n);
}

bool Decode(const std::vector<uint8_t>& bytes, Decoded* out)
{
    // The decoder keeps this address in UserData after the function returns, so it must not be a
    // local on the stack. One reader can serve every call because DGifSlurp reads the whole file
    // before Decode ends.
    static MemoryReader reader;
    reader = {&bytes, 0};
    int error = 0;
    out->gif = DGifOpen(&reader, ReadMemory, &error);
    if (out->gif == nullptr) return false;
    // A file without frames is whole, though the decoder's slurp calls it an error.
    return DGifSlurp(out->gif) == GIF_OK || (out->gif->Error == D_GIF_ERR_NO_IMAG_DSCR && out->gif->ImageCount == 0);
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = fopen(path.c_str(), "rb"))
    {
        uint8_t chunk[4096];
        size_t n;
        // The count returned by fread ends the loop, so zero bytes inside the GIF are kept. A file
        // that cannot be opened gives an empty vector.
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
        fclose(f);
    }
    return bytes;
}

// Collects only the standard output of the command, so callers add 2>&1 to see error text as well.
// The exit status is dropped; a failure shows as empty or unexpected text.
std::string RunCommand(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r"))
    {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
            out.append(chunk, n);
        pclose(p);
    }
    return out;
}

class GifTest : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // A skip in the base set-up returns only from that function, so it has to be checked here
        // before going on. TearDown makes the same check because m_cwd would still be empty.
        if (IsSkipped()) return;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        m_cwd = cwd;
        // Relative names given to gif_save land in the temporary directory from here on.
        ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        Gif_FreeAll();
        FreeAllSurfaces();
        FreeSurfaceMap();
        // These globals outlive the fixture, so they are put back for the next test in the same
        // process.
        g_NextSurfaceId = 0;
        g_SuppressErrors = false;
        g_ErrorRaised = false;
        Graphics_Flush();
        // The working directory goes back before m_dir is destroyed, as members are destroyed only
        // after TearDown.
        EXPECT_EQ(chdir(m_cwd.c_str()), 0);
    }

    // Calls a script function directly, with no instances, and returns its numeric result. The
    // arguments are taken by value and dropped after the call, so callers give up any strings they
    // pass.
    static double Call(void (*fn)(RValue&, CInstance*, CInstance*, int32_t, RValue*), std::vector<RValue> args)
    {
        // A start value that is neither 0 nor -1, so a function that leaves its result unset
        // cannot pass for success or failure.
        RValue result = kit::Real(-12345);
        fn(result, nullptr, nullptr, int32_t(args.size()), args.data());
        for (RValue& a : args)
            kit::Drop(&a);
        return result.val;
    }
    static std::vector<RValue> Reals(std::vector<double> values)
    {
        std::vector<RValue> args;
        for (double v : values)
            args.push_back(kit::Real(v));
        return args;
    }
    static double Open(std::vector<double> args) { return Call(F_GifOpen, Reals(std::move(args))); }
    static double Add(std::vector<double> args) { return Call(F_GifAddSurface, Reals(std::move(args))); }

    // A surface whose pixels are given (red, green, blue per pixel, rows from the top).
    static int32_t Surface(int w, int h, const std::vector<Rgb>& pixels)
    {
        // The pixel list must hold w * h entries, because the upload below covers the whole
        // rectangle.
        const int32_t id = CreateSurface(w, h, -1);
        std::vector<uint8_t> rgba;
        for (const Rgb& p : pixels)
            rgba.insert(rgba.end(), {p.r, p.g, p.b, 255});
        Graphics_WriteTexturePixels(rgba.data(), GetBackendTexture(GetSurfaceTexture(id)), 0, 0, w, h);
        return id;
    }

    // The GIF's bytes through gif_save_buffer (its buffer deleted after).
    static std::vector<uint8_t> SaveToBytes(int32_t gif)
    {
        // Saving also ends the GIF: its id becomes free for the next gif_open. The bytes are
        // copied out before the buffer is deleted, and only up to its used size. If no buffer
        // comes back, the result is empty.
        const int32_t buffer = int32_t(Call(F_GifSaveBuffer, Reals({double(gif)})));
        std::vector<uint8_t> bytes;
        if (IBuffer* b = Buffer_ByIndex(buffer))
            bytes.assign(b->m_pData, b->m_pData + b->m_usedSize);
        Buffer_Delete(buffer);
        return bytes;
    }

    kit::TempDir m_dir;
    std::string m_cwd;
};

TEST_F(GifTest, OpeningChecksItsArgumentsAndReusesTheLowestId)
{
    EXPECT_EQ(ScriptErrorOf([] { Open({8}); }), "gif_open: must specify dimensions for gif");
    // Zero, negative and too wide sizes fail, and so does 65535 by 65535, where each side fits the
    // format's 16-bit fields but the product is 4,294,836,225 pixels.
    for (std::vector<double> bad : {std::vector<double>{0, 8}, {8, -1}, {70000, 2}, {65535, 65535}})
        EXPECT_EQ(Open(bad), -1) << bad[0] << " x " << bad[1];
    // The first id is still 0, so the refused calls above took no slots.
    EXPECT_EQ(Open({8, 8}), 0);
    EXPECT_EQ(Open({8, 8, 0x0000FF}), 1) << "red, as a script colour";
    EXPECT_EQ(Open({4, 4}), 2);
    // Script colours keep red in the low byte, so 0x0000FF must come out as palette index 224.
    // Saving frees id 1 while 0 and 2 stay open, which is why the next two opens give 1 and then
    // 3.
    std::vector<uint8_t> saved = SaveToBytes(1);
    Decoded red;
    ASSERT_TRUE(Decode(saved, &red));
    EXPECT_EQ(red.gif->SBackGroundColor, 224);
    EXPECT_EQ(red.gif->ImageCount, 0);
    EXPECT_EQ(Open({8, 8}), 1) << "the lowest free id again";
    EXPECT_EQ(Open({8, 8}), 3);
    // Unknown ids and surfaces answer -1 without an error.
    EXPECT_EQ(Add({9, 0, 1}), -1);
    // GIF 0 is open here, so the -1 comes from the unknown surface.
    EXPECT_EQ(Add({0, 99, 1}), -1);
    EXPECT_EQ(Call(F_GifSave, {kit::Real(9), kit::Str("x.gif")}), -1);
    EXPECT_EQ(Call(F_GifSaveBuffer, Reals({-1})), -1);
    // GIFs left open are released at the end (the leak check sees to it).
}

TEST_F(GifTest, AGifWhoseBufferTheScriptDeletedFailsWithoutAnError)
{
    const double gif = Open({4, 4});
    // Buffers and GIFs are numbered separately. The deletion below counts on the GIF's buffer
    // having index 0, so a buffer left over from an earlier test would break this one.
    ASSERT_EQ(gif, 0);
    // The GIF's buffer is a script buffer like any other: buffer_delete reaches it.
    Buffer_Delete(0);
    // Neither start value matches what is expected below, so both checks fail if the call never
    // reports back.
    std::string error = "<none>";
    double saved = 0;
    error = ScriptErrorOf([&] { saved = Call(F_GifSave, {kit::Real(gif), kit::Str("lost.gif")}); });
    EXPECT_EQ(error, "");
    EXPECT_EQ(saved, -1);
    EXPECT_EQ(access("lost.gif", F_OK), -1);
    // A failed save must release the id too, or it would stay taken for good.
    EXPECT_EQ(Open({4, 4}), 0) << "the GIF's slot is free again";
}

TEST_F(GifTest, AFrameKeepsTheBackgroundWhereTheSurfaceDoesNotReach)
{
    const Rgb green{0, 255, 0}, blue{0, 0, 255};
    const int32_t surface = Surface(4, 4, std::vector<Rgb>(16, green));
    const int32_t other = Surface(4, 4, {blue, green, green, green, green, green, green, green, green, green, green,
                                         green, green, green, green, green});
    // The GIF is larger than the 4 by 4 surfaces and has a red background, index 224, which has to
    // show wherever a frame finds no surface pixel.
    ASSERT_EQ(Open({8, 6, 0x0000FF}), 0);
    // The arguments are GIF, surface, delay, x offset, y offset and quality; quality 0 selects the
    // fixed palette, so exact indices can be compared.
    EXPECT_EQ(Add({0, double(surface), 5, 0, 0, 0}), 0);
    EXPECT_EQ(Add({0, double(other), 5, -1, 2, 0}), 0) << "offsets may point outside the surface";
    std::vector<uint8_t> bytes = SaveToBytes(0);
    Decoded d;
    ASSERT_TRUE(Decode(bytes, &d));
    ASSERT_EQ(d.gif->ImageCount, 2);
    for (int frame = 0; frame < 2; ++frame)
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 8; ++c)
            {
                // An offset is the surface position that lands in the frame's top left corner.
                // With -1, 2 the frame pixel 1, 0 reads surface pixel 0, 2, so the second frame
                // has green only in columns 1 to 4 of rows 0 and 1.
                const int sx = frame == 0 ? c : c - 1, sy = frame == 0 ? r : r + 2;
                int expected = 224;
                if (sx >= 0 && sx < 4 && sy >= 0 && sy < 4) expected = (frame == 1 && sx == 0 && sy == 0) ? 3 : 28;
                EXPECT_EQ(d.gif->SavedImages[frame].RasterBits[r * 8 + c], expected)
                    << "frame " << frame << " at " << c << "," << r;
            }
}

TEST_F(GifTest, TheQuantiserNeedsFiveHundredAndThreePixels)
{
    std::vector<Rgb> pixels;
    // The casts wrap at 256 and mix the channels: pixel 40 is 24, 120, 40. This gives the
    // quantiser many different colours to learn.
    for (int i = 0; i < 64 * 64; ++i)
        pixels.push_back({uint8_t(i * 7), uint8_t(i * 3), uint8_t(i)});
    const int32_t surface = Surface(64, 64, pixels);
    struct Case
    {
        int w, h;
        double result;
        bool error;
    };
    // 400 pixels are too few; 503 and the sizes below 3,000 learn at every sample.
    const Case cases[] = {{20, 20, -1, true}, {502, 1, -1, true}, {503, 1, 0, false}, {40, 25, 0, false},
                          {60, 49, 0, false}, {64, 64, 0, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        // The frame takes its size from the GIF and not from the 64 by 64 surface, so one surface
        // serves all cases.
        const double gif = Open({double(c.w), double(c.h)});
        ASSERT_GE(gif, 0);
        // Leaving out the offsets and the quality selects the quantiser.
        const std::string error = ScriptErrorOf([&] { EXPECT_EQ(Add({gif, double(surface), 1}), c.result); });
        EXPECT_EQ(error, c.error ? "Gif too small" : "");
        // Saving after a refused frame shows that the GIF is still usable, and it closes the GIF
        // before the next case.
        std::vector<uint8_t> bytes = SaveToBytes(int32_t(gif));
        Decoded d;
        ASSERT_TRUE(Decode(bytes, &d));
        EXPECT_EQ(d.gif->ImageCount, c.error ? 0 : 1) << "a frame that is too small is not added";
    }
}

// Four colour bands, frames with both palettes: the file is read back with giflib, giftext and
// Pillow, and the buffer form is the same bytes as the file.
TEST_F(GifTest, ARecordingReadsBackWithEveryDecoder)
{
    const int w = 40, h = 32;
    const Rgb bands[4] = {{255, 0, 0}, {0, 255, 0}, {16, 32, 230}, {250, 250, 250}};
    std::vector<Rgb> pixels;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            pixels.push_back(bands[c / 10]);
    const int32_t surface = Surface(w, h, pixels);
    const double delays[3] = {10, 20, 5};
    const double quality[3] = {0, 1, 0};
    // Saving ends a GIF, so two identical recordings are made: 0 goes to a file and 1 to a buffer.
    for (int copy = 0; copy < 2; ++copy)
    {
        ASSERT_EQ(Open({w, h}), copy);
        for (int f = 0; f < 3; ++f)
            ASSERT_EQ(Add({double(copy), double(surface), delays[f], 0, 0, quality[f]}), 0);
    }
    ASSERT_EQ(Call(F_GifSave, {kit::Real(0), kit::Str("Recording.gif")}), 0);
    // The file was saved as "Recording.gif" but is found under the name in lower case.
    const std::vector<uint8_t> file = ReadBytes(m_dir.File("recording.gif"));
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(SaveToBytes(1), file) << "gif_save_buffer writes the same bytes";

    Decoded d;
    ASSERT_TRUE(Decode(file, &d));
    EXPECT_EQ(d.gif->SWidth, w);
    EXPECT_EQ(d.gif->SHeight, h);
    ASSERT_EQ(d.gif->ImageCount, 3);
    for (int f = 0; f < 3; ++f)
    {
        SCOPED_TRACE("frame " + std::to_string(f));
        const SavedImage& image = d.gif->SavedImages[f];
        // Each frame carries its own loop block, the continuation with the loop count, and a
        // graphics control block, in that order.
        ASSERT_EQ(image.ExtensionBlockCount, 3);
        EXPECT_EQ(image.ExtensionBlocks[0].Function, APPLICATION_EXT_FUNC_CODE);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(image.ExtensionBlocks[0].Bytes), 11), "NETSCAPE2.0");
        EXPECT_EQ(image.ExtensionBlocks[1].Function, CONTINUE_EXT_FUNC_CODE);
        ASSERT_EQ(image.ExtensionBlocks[1].ByteCount, 3);
        EXPECT_EQ(image.ExtensionBlocks[1].Bytes[0], 1);
        // The count is stored low byte first after the sub-block id 1, and 0 means no limit.
        EXPECT_EQ(image.ExtensionBlocks[1].Bytes[1] | image.ExtensionBlocks[1].Bytes[2] << 8, 0) << "loop forever";
        GraphicsControlBlock control;
        ASSERT_EQ(DGifSavedExtensionToGCB(d.gif, f, &control), GIF_OK);
        EXPECT_EQ(control.DelayTime, int(delays[f]));
        EXPECT_EQ(control.TransparentColor, NO_TRANSPARENT_COLOR);
        // Every frame brings a local colour map, which lets both palettes appear in one file.
        const ColorMapObject* map = image.ImageDesc.ColorMap;
        ASSERT_NE(map, nullptr);
        ASSERT_EQ(map->ColorCount, 256);
        int worst = 0;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
            {
                const int index = image.RasterBits[r * w + c];
                const Rgb& want = bands[c / 10];
                // Fixed palette frames are checked by index, as their colours may lie far from the
                // source: 255, 0, 0 becomes 239, 15, 31, a distance of 62. The order of a learned
                // palette is not known beforehand, so those frames are judged by distance alone.
                if (quality[f] == 0)
                {
                    EXPECT_EQ(index, Gif_FixedIndex(want.r, want.g, want.b)) << c << "," << r;
                }
                const GifColorType& got = map->Colors[index];
                const int distance = abs(got.Red - want.r) + abs(got.Green - want.g) + abs(got.Blue - want.b);
                worst = std::max(worst, distance);
            }
        if (quality[f] != 0)
        {
            EXPECT_LE(worst, 12) << "quantised colours stay near their source";
        }
    }

    const std::string path = m_dir.File("recording.gif");
    const std::string text = RunCommand("giftext -e '" + path + "' 2>&1");
    ASSERT_FALSE(text.empty()) << "giftext (giflib-tools) is needed";
    // giftext names each block; the bytes show each application block with its loop count 0.
    size_t blocks = 0;
    for (size_t at = text.find("GIF89 application block"); at != std::string::npos;
         at = text.find("GIF89 application block", at + 1))
        ++blocks;
    EXPECT_EQ(blocks, 3u) << text;
    // The three delays differ, so the order of their first appearances in the text shows the order
    // of the frames.
    const size_t d10 = text.find("DelayTime: 10"), d20 = text.find("DelayTime: 20"), d5 = text.find("DelayTime: 5");
    EXPECT_TRUE(d10 != std::string::npos && d20 != std::string::npos && d5 != std::string::npos && d10 < d20 && d20 < d5)
        << text;
    const std::string raw(file.begin(), file.end());
    // The length is given because the block contains zero bytes, where a plain C string would
    // stop: 3 + 11 + 5 = 19.
    const std::string loopBlock = std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    size_t loops = 0, lastLoop = 0;
    for (size_t at = raw.find(loopBlock); at != std::string::npos; at = raw.find(loopBlock, at + 1))
    {
        ++loops;
        lastLoop = at;
    }
    EXPECT_EQ(loops, 3u);
    EXPECT_LT(lastLoop, raw.rfind("\x2C")) << "a loop block comes before the last frame";
    EXPECT_NE(text.find("Width = 40, Height = 32"), std::string::npos) << text;

    const std::string pil = RunCommand("/usr/bin/python3 -c \"from PIL import Image, ImageSequence; im = Image.open('" + path +
                                "'); print(im.n_frames, im.size[0], im.size[1], im.info.get('loop')); "
                                "print(' '.join(str(f.info.get('duration')) for f in ImageSequence.Iterator(im))); "
                                "im.seek(0); print(im.convert('RGB').getpixel((5, 5)), im.convert('RGB').getpixel((35, 5)))\" 2>&1");
    // The first line is frame count, width, height and loop count. Pillow reports milliseconds
    // where the file has hundredths of a second, so delays 10, 20 and 5 read as 100, 200 and 50.
    EXPECT_NE(pil.find("3 40 32 0\n100 200 50\n"), std::string::npos) << pil;
    // The first frame uses the fixed palette, so the red band shows entry 224 and the near-white
    // band, 250 in each channel, shows entry 255.
    EXPECT_NE(pil.find("(239, 15, 31) (239, 239, 223)"), std::string::npos) << pil;
}
} // namespace

namespace
{
// A surface drawn through the target stack (cleared to blue) records with both palettes.
TEST_F(GifTest, DrawnSurfacesRecordWithBothPalettes)
{
    const int32_t surface = CreateSurface(32, 32, -1);
    ASSERT_TRUE(PushSurfaceTarget(0, surface));
    DrawClear(0xFFFF0000u); // blue, as the device stores colours (0xAABBGGRR)
    // The target is popped before the surface is recorded, so it is no longer being drawn to when
    // its pixels are read.
    ASSERT_TRUE(PopSurfaceTarget());
    ASSERT_EQ(Open({32, 32}), 0);
    EXPECT_EQ(Add({0, double(surface), 3, 0, 0, 0}), 0);
    // The same surface with the quality left out, which sends this frame through the quantiser.
    EXPECT_EQ(Add({0, double(surface), 3}), 0);
    std::vector<uint8_t> bytes = SaveToBytes(0);
    Decoded d;
    ASSERT_TRUE(Decode(bytes, &d));
    ASSERT_EQ(d.gif->ImageCount, 2);
    for (int f = 0; f < 2; ++f)
    {
        const SavedImage& image = d.gif->SavedImages[f];
        for (int i = 0; i < 32 * 32; ++i)
        {
            const GifColorType& c = image.ImageDesc.ColorMap->Colors[image.RasterBits[i]];
            if (f == 0)
            {
                // Index 3 is full blue with no red or green. Swapped red and blue channels would
                // give 224 instead.
                ASSERT_EQ(image.RasterBits[i], 3) << i;
            }
            else
            {
                // With a single colour to learn, the limit is tighter than the 12 allowed for the
                // four bands. The fixed palette's own blue, 15, 15, 223, would miss it by far with
                // a distance of 62.
                ASSERT_LE(abs(c.Red - 0) + abs(c.Green - 0) + abs(c.Blue - 255), 6) << i;
            }
        }
    }
}
} // namespace
