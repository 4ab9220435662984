#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <string>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "kit/Kit_Image.h"

namespace
{
constexpr uint32_t kOpaqueRed = 0xFF0000FFu, kOpaqueGreen = 0xFF00FF00u, kOpaqueBlack = 0xFF000000u;

// A two-bone arm: a red 4 x 4 region on the upper arm, a green one on the forearm turned a quarter.
const char* const kArm = R"({
 "bones": [{"name": "root"}, {"name": "upper", "parent": "root"},
           {"name": "fore", "parent": "upper", "x": 4, "rotation": 90}],
 "slots": [{"name": "s1", "bone": "upper", "attachment": "red"}, {"name": "s2", "bone": "fore", "attachment": "green"}],
 "skins": [{"name": "default", "attachments": {
   "s1": {"red": {"x": 2, "width": 4, "height": 4}},
   "s2": {"green": {"x": 2, "width": 4, "height": 4}}}}]
})";
const char* const kArmAtlas = "page arm.png\nregion red 0 0 4 4\nregion green 4 0 4 4\n";

class SkeletonDrawTest : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        if (IsSkipped()) return;
        FreeAllTextures();
        SetDrawAlpha(1.0);
        SetDrawDepth(0.0f);
        SetSamplerState(0, SS_MAGFILTER, 0);
        SetSamplerState(0, SS_MINFILTER, 0);
        SetViewBounds(0.0f, 0.0f, float(kWindowW), float(kWindowH), 0.0f);
        g_VisibleRectDirty = true;
        std::vector<uint8_t> px(8 * 4 * 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
            {
                uint8_t* p = &px[size_t(4 * (y * 8 + x))];
                p[0] = x < 4 ? 255 : 0, p[1] = x < 4 ? 0 : 255, p[2] = 0, p[3] = 255;
            }
        m_png = kit::PNGFile(px, 8, 4);
        std::vector<uint8_t> block(kArm, kArm + strlen(kArm));
        block.insert(block.end(), kArmAtlas, kArmAtlas + strlen(kArmAtlas));
        const int32_t jl = int32_t(strlen(kArm)), al = int32_t(strlen(kArmAtlas));
        Skeleton_Scramble(block.data(), jl);
        Skeleton_Scramble(block.data() + jl, al);
        block.insert(block.end(), m_png.begin(), m_png.end());
        m_block = block;
        ASSERT_TRUE(m_sprite.LoadFromData(m_block.data(), jl, al, int32_t(m_png.size()), 8, 4));
        ClearTo(0xFF000000u);
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        Graphics_ResetBatch();
        Graphics_Flush();
        m_sprite.Free();
        FreeAllTextures();
    }
    uint32_t At(int x, int y)
    {
        Graphics_Flush();
        return ScreenPixel(x, y) | 0xFF000000u;
    }
    std::vector<uint8_t> m_png, m_block;
    CSkeletonSprite m_sprite;
};

TEST_F(SkeletonDrawTest, TwoBoneArmLandsWhereHandComputationPutsIt)
{
    // Upper arm: screen x 50..54, y 48..52. Forearm: from (54, 50) pointing up, x 52..56, y 46..50.
    CSkeletonSprite_Draw(&m_sprite, 0xFFFFFF, 0, 50, 50, 1, 1, 0, 1);
    EXPECT_EQ(At(51, 49), kOpaqueRed);
    EXPECT_EQ(At(51, 51), kOpaqueRed);
    EXPECT_EQ(At(54, 47), kOpaqueGreen);
    EXPECT_EQ(At(53, 46), kOpaqueGreen);
    EXPECT_EQ(At(57, 47), kOpaqueBlack);
    EXPECT_EQ(At(51, 53), kOpaqueBlack);
    // A negative x scale mirrors the arm about its origin.
    CSkeletonSprite_Draw(&m_sprite, 0xFFFFFF, 0, 150, 50, -1, 1, 0, 1);
    EXPECT_EQ(At(148, 49), kOpaqueRed);
    EXPECT_EQ(At(145, 47), kOpaqueGreen);
    EXPECT_EQ(At(152, 49), kOpaqueBlack);
}
} // namespace
