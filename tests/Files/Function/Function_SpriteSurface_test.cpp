// Sprite frames taken from a real surface under Xvfb, through the creation built-ins of both header
// kinds, each called on a block of exactly its arguments so that a read past them is a sanitizer report.
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_Data.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Function_TestKit.h"
#include "kit/Kit_Image.h"

namespace
{
using fnkit::Arg;

constexpr int kW = 6, kH = 3;

// Surface pixel (x, y) as 0xAABBGGRR: half transparent, its own colour, but for one key colour at
// the bottom left of each 3 x 3 half and again at (4, 0).
uint32_t SurfacePixel(int x, int y)
{
    if ((x == 0 && y == kH - 1) || (x == 3 && y == kH - 1) || (x == 4 && y == 0)) return 0x80102030u;
    return 0x80000000u | uint32_t(7 + 40 * x) | uint32_t(20 + 50 * y) << 8 | 0x99u << 16;
}

struct Outcome
{
    std::string error;
    double real = 0;
};

class SpriteSurface : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        if (IsSkipped()) return;
        m_savedKind = g_GameData.formatNumber;
        m_surface = CreateSurface(kW, kH, -1);
        std::vector<uint32_t> pixels;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                pixels.push_back(SurfacePixel(x, y));
        Graphics_WriteTexturePixels(reinterpret_cast<const uint8_t*>(pixels.data()),
                                    GetBackendTexture(GetSurfaceTexture(m_surface)), 0, 0, kW, kH);
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        for (const std::string& f : m_made)
            std::filesystem::remove(std::string(Platform_GetSaveDirectory()) + f);
        Sprite_Free();
        FreeAllSurfaces();
        FreeSurfaceMap();
        g_NextSurfaceId = 0;
        Graphics_Flush();
        g_GameData.formatNumber = m_savedKind;
        BuiltinRegistry_Free();
    }
    static void Register(int kind)
    {
        g_GameData.formatNumber = kind;
        BuiltinRegistry_Free();
        Sprite_RegisterResourceBuiltins();
    }
    // The registered built-in called with exactly the arguments given.
    static Outcome Do(const char* name, const std::vector<Arg>& given)
    {
        Outcome out;
        int32_t index = -1;
        if (!BuiltinRegistry_Find(name, &index))
        {
            ADD_FAILURE() << name << " is not registered";
            return out;
        }
        const char* found = nullptr;
        TRoutine fn = nullptr;
        int32_t registered = 0;
        BuiltinRegistry_Get(index, &found, &fn, &registered);
        EXPECT_EQ(size_t(registered), given.size()) << name << ": the registered count";
        auto* args = static_cast<RValue*>(malloc(sizeof(RValue) * (given.empty() ? 1 : given.size())));
        for (size_t i = 0; i < given.size(); ++i)
            args[i] = given[i].value;
        RValue result;
        SetUndefined(&result);
        result.val = -99;
        result.kind = VALUE_REAL;
        try
        {
            fn(result, nullptr, nullptr, int32_t(given.size()), args);
        }
        catch (const ZVLCXException& e)
        {
            out.error = e.Text();
        }
        out.real = result.val;
        FreeValue(&result);
        ScratchReset();
        free(args);
        return out;
    }
    static uint32_t Pixel(const CSprite* s, int frame, int x, int y)
    {
        return s->bitmaps[frame]->GetPixels()[size_t(y) * size_t(s->width) + size_t(x)];
    }
    // Frame `frame` of s against the surface region at (left, top): alpha as `alpha` says (0 keeps
    // the surface's), key pixels transparent when `keyed`.
    static void ExpectFrame(const CSprite* s, int frame, int left, int top, uint32_t alpha, bool keyed,
                            const char* what)
    {
        ASSERT_NE(nullptr, s->bitmaps) << what;
        ASSERT_NE(nullptr, s->bitmaps[frame]) << what;
        for (int y = 0; y < s->height; ++y)
            for (int x = 0; x < s->width; ++x)
            {
                const uint32_t want = SurfacePixel(left + x, top + y);
                const uint32_t got = Pixel(s, frame, x, y);
                if (keyed && (want & 0xFFFFFF) == 0x102030u)
                    EXPECT_EQ(0u, got >> 24) << what << " key pixel " << x << "," << y;
                else
                    EXPECT_EQ(alpha == 0 ? want : (want & 0xFFFFFFu) | alpha, got)
                        << what << " " << x << "," << y;
            }
    }
    std::string SaveFile(const std::string& base, const std::vector<uint8_t>& bytes)
    {
        m_made.push_back(std::to_string(getpid()) + "_" + base);
        std::ofstream(std::string(Platform_GetSaveDirectory()) + m_made.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return m_made.back();
    }

    int32_t m_surface = -1;
    int m_savedKind = 800;
    std::vector<std::string> m_made;
};

TEST_F(SpriteSurface, FramesFromASurfaceKeepOrDropItsAlphaInBothHeaderForms)
{
    const double s = m_surface;
    // Regions of 3 x 3: the left half holds the key at its bottom left, the right half at (1, 0).
    const struct
    {
        int kind;
        const char* what;
        std::vector<Arg> create;
        std::vector<Arg> add;
        uint32_t createAlpha, addAlpha; // 0: the surface's own alpha
        bool createKeyed, addKeyed;
        bool precise, preload;
    } cases[] = {
        {800,
         "newer, background kept",
         {s, 0.0, 0.0, 3, 3, 0.0, 0.0, 1, 2},
         {-1, s, 3, 0.0, 3, 3, 0.0, 0.0},
         0u,
         0u,
         false,
         false,
         true,
         false},
        {800,
         "newer, background removed",
         {s, 0.0, 0.0, 3, 3, 1, 0.0, 1, 2},
         {-1, s, 3, 0.0, 3, 3, 1, 0.0},
         0xFF000000u,
         0xFF000000u,
         true,
         true,
         true,
         false},
        // Older headers keep the surface's alpha whatever the flags; their add takes no flags.
        {700,
         "older, transparent",
         {s, 0.0, 0.0, 3, 3, 0.0, 1, 0.0, 1, 1, 2},
         {-1, s, 3, 0.0, 3, 3},
         0u,
         0u,
         true,
         false,
         false,
         true},
        {700,
         "older, precise and plain",
         {s, 0.0, 0.0, 3, 3, 1, 0.0, 0.0, 0.0, 1, 2},
         {-1, s, 3, 0.0, 3, 3},
         0u,
         0u,
         false,
         false,
         true,
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Register(c.kind);
        const Outcome made = Do("sprite_create_from_surface", c.create);
        ASSERT_EQ("", made.error);
        CSprite* sprite = Sprite_Data(int32_t(made.real));
        ASSERT_NE(nullptr, sprite);
        EXPECT_EQ(1, sprite->num_subimages);
        EXPECT_EQ(3, sprite->width);
        EXPECT_EQ(3, sprite->height);
        EXPECT_EQ(1, sprite->xoffset);
        EXPECT_EQ(2, sprite->yoffset);
        EXPECT_EQ(c.precise, sprite->use_mask != 0);
        EXPECT_EQ(c.preload, sprite->preload != 0);
        ExpectFrame(sprite, 0, 0, 0, c.createAlpha, c.createKeyed, "created");

        std::vector<Arg> add = c.add;
        add[0] = Arg(made.real);
        EXPECT_EQ("", Do("sprite_add_from_surface", add).error);
        ASSERT_EQ(2, sprite->num_subimages);
        EXPECT_EQ(2, sprite->num_textures);
        EXPECT_EQ(2, sprite->num_page_entries);
        ExpectFrame(sprite, 1, 3, 0, c.addAlpha, c.addKeyed, "appended");
    }
}

TEST_F(SpriteSurface, AppendedRegionsTakeTheSpritesSizeAndRefusalsComeInOrder)
{
    const double s = m_surface;
    for (const int kind : {700, 800})
    {
        SCOPED_TRACE(kind);
        Register(kind);
        std::vector<Arg> add = {0.0, s, 0.0, 0.0, 6, 3};
        if (kind == 800) add.insert(add.end(), {Arg(0.0), Arg(0.0)});

        // Into an empty sprite: the first frame gives the size.
        const int32_t empty = Sprite_CreateEmpty();
        add[0] = Arg(double(empty));
        EXPECT_EQ("", Do("sprite_add_from_surface", add).error);
        CSprite* sprite = Sprite_Data(empty);
        EXPECT_EQ(1, sprite->num_subimages);
        EXPECT_EQ(6, sprite->width);
        ExpectFrame(sprite, 0, 0, 0, 0, false, "whole surface");

        // A 2 x 1 region scaled up, nearest, to 6 x 3.
        add[2] = Arg(4.0);
        add[3] = Arg(1.0);
        add[4] = Arg(2.0);
        add[5] = Arg(1.0);
        EXPECT_EQ("", Do("sprite_add_from_surface", add).error);
        ASSERT_EQ(2, sprite->num_subimages);
        EXPECT_EQ(6, sprite->bitmaps[1]->GetWidth());
        EXPECT_EQ(3, sprite->bitmaps[1]->GetHeight());
        EXPECT_EQ(SurfacePixel(4, 1), Pixel(sprite, 1, 0, 2));
        EXPECT_EQ(SurfacePixel(5, 1), Pixel(sprite, 1, 5, 0));

        // An unknown surface adds nothing; so does a missing sprite, silently.
        add[1] = Arg(99.0);
        EXPECT_EQ("", Do("sprite_add_from_surface", add).error);
        EXPECT_EQ(2, sprite->num_subimages);
        add[0] = Arg(77.0);
        add[1] = Arg(s);
        EXPECT_EQ("", Do("sprite_add_from_surface", add).error);

        // A vector sprite is refused before its frames are looked at.
        add[0] = Arg(double(empty));
        sprite->type = SPRITE_VECTOR;
        EXPECT_EQ("sprite_add_from_surface: not supported with vector sprites",
                  Do("sprite_add_from_surface", add).error);
        sprite->type = SPRITE_BITMAP;
        EXPECT_EQ(2, sprite->num_subimages);

        // A region that cannot be grabbed still gives a new, empty sprite.
        std::vector<Arg> create = {99, 0.0, 0.0, 3, 3, 0.0, 0.0, 0.0, 0.0};
        if (kind == 700) create.insert(create.end(), {Arg(0.0), Arg(0.0)});
        const Outcome made = Do("sprite_create_from_surface", create);
        EXPECT_EQ("", made.error);
        ASSERT_NE(nullptr, Sprite_Data(int32_t(made.real)));
        EXPECT_EQ(0, Sprite_Data(int32_t(made.real))->num_subimages);
    }
}

TEST_F(SpriteSurface, OlderAddAndReplaceReadTheirFourFlags)
{
    Register(700);
    // A 4 x 2 strip of two frames, its bottom-left colour the key.
    std::vector<uint8_t> rgba(4 * 2 * 4, 0);
    for (int i = 0; i < 8; ++i)
    {
        rgba[size_t(i) * 4] = uint8_t(30 * i);
        rgba[size_t(i) * 4 + 1] = 90;
        rgba[size_t(i) * 4 + 2] = 5;
        rgba[size_t(i) * 4 + 3] = 0xC0;
    }
    rgba[4 * 4] = 0; // (0, 1) keys the same colour as (0, 0)
    const std::string file = SaveFile("older.png", kit::PNGFile(rgba, 4, 2));

    // file, count, precise, transparent, smooth, preload, x origin, y origin
    const Outcome plain = Do("sprite_add", {file.c_str(), 2, 1, 0.0, 0.0, 0.0, 3, 1});
    ASSERT_EQ("", plain.error);
    ASSERT_GE(plain.real, 0);
    CSprite* s = Sprite_Data(int32_t(plain.real));
    EXPECT_EQ(2, s->num_subimages);
    EXPECT_EQ(2, s->width);
    EXPECT_EQ(3, s->xoffset);
    EXPECT_EQ(1, s->yoffset);
    EXPECT_EQ(1, s->use_mask);
    EXPECT_EQ(0, s->transparent);
    EXPECT_EQ(0xC0u, Pixel(s, 1, 1, 0) >> 24) << "without background removal the alpha is kept";

    // sprite, file, count, precise, transparent, smooth, preload, x origin, y origin
    EXPECT_EQ(1, Do("sprite_replace", {plain.real, file.c_str(), 1, 0.0, 1, 0.0, 1, 0.0, 0.0}).real);
    EXPECT_EQ(1, s->num_subimages);
    EXPECT_EQ(4, s->width);
    EXPECT_EQ(0, s->use_mask);
    EXPECT_EQ(1, s->transparent);
    EXPECT_EQ(0u, Pixel(s, 0, 0, 0) >> 24) << "the key colour goes";
    EXPECT_EQ(0xFFu, Pixel(s, 0, 1, 0) >> 24) << "and the rest is opaque";
    EXPECT_EQ(-1, Do("sprite_replace", {55, file.c_str(), 1, 0.0, 1, 0.0, 1, 0.0, 0.0}).real);
    EXPECT_EQ(-1, Do("sprite_add", {"missing.png", 1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}).real);
}
} // namespace
