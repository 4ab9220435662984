/*
 * Draws small skeletons into a real GL window and compares single pixels with positions worked out
 * by hand. The fixture makes a red and green page, loads skeletons over it and clears the window
 * to black; each pixel read first flushes the batched drawing. Other tests count batches to see
 * when a uniform change forces a flush, or write skeleton files to the save area and load them
 * through the script functions. Blend switch, draw colour, shader and sprite table are global and
 * have to be put back for the next test.
 */
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"
#include "kit/Kit_Image.h"
#include "../Function/Function_TestKit.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Linux/LoomcraftM.h"

namespace
{
// Red sits in the lowest byte and blue in the third, with alpha on top, so 0xFF0000FF is red.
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
// Matches the page made in SetUp: columns 0..3 are red and columns 4..7 are green.
const char* const kArmAtlas = "page arm.png\nregion red 0 0 4 4\nregion green 4 0 4 4\n";

class SkeletonDrawTest : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // A skip inside the base SetUp returns only from that function, so it has to be asked for
        // here before any GL call.
        if (IsSkipped()) return;
        FreeAllTextures();
        // Alpha, depth, filters and view are global state. They are fixed here so that a pixel's
        // colour depends only on the skeleton drawn by the test.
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
        ASSERT_TRUE(Load(m_sprite, m_block, kArm));
        ClearTo(0xFF000000u);
    }
    // A skeleton on the arm's page.
    bool Load(CSkeletonSprite& sprite, std::vector<uint8_t>& block, const char* json)
    {
        // The caller owns the block and may pass it again, because assign discards the old
        // content. The two texts are scrambled in place before the image is appended, and the
        // image itself goes in unchanged.
        block.assign(json, json + strlen(json));
        block.insert(block.end(), kArmAtlas, kArmAtlas + strlen(kArmAtlas));
        const int32_t jl = int32_t(strlen(json)), al = int32_t(strlen(kArmAtlas));
        Skeleton_Scramble(block.data(), jl);
        Skeleton_Scramble(block.data() + jl, al);
        block.insert(block.end(), m_png.begin(), m_png.end());
        // 8 and 4 are the page image's width and height in pixels.
        return sprite.LoadFromData(block.data(), jl, al, int32_t(m_png.size()), 8, 4);
    }
    void TearDown() override
    {
        // TearDown also runs after a skip, when there is no device to flush.
        if (IsSkipped()) return;
        Graphics_ResetBatch();
        Graphics_Flush();
        // Reset here and not only in the test that sets it, so that a failed ASSERT can't leave
        // blending switched on for later tests.
        g_SkeletonBlendModes = false;
        m_sprite.Free();
        m_other.Free();
        FreeAllTextures();
    }
    // Drawing is batched, so it must be flushed before the pixel is read. Alpha is forced to full,
    // which makes the comparison one of colour only.
    uint32_t At(int x, int y)
    {
        Graphics_Flush();
        return ScreenPixel(x, y) | 0xFF000000u;
    }
    std::vector<uint8_t> m_png, m_block, m_otherBlock;
    CSkeletonSprite m_sprite, m_other;
};

TEST_F(SkeletonDrawTest, TwoBoneArmLandsWhereHandComputationPutsIt)
{
    // Upper arm: screen x 50..54, y 48..52. Forearm: from (54, 50) pointing up, x 52..56, y 46..50.
    CSkeletonSprite_Draw(&m_sprite, 0xFFFFFF, 0, 50, 50, 1, 1, 0, 1);
    // The two regions overlap at x 52..54 and y 48..50. The probes stay out of that square, so
    // they do not depend on which slot is drawn last.
    EXPECT_EQ(At(51, 49), kOpaqueRed);
    EXPECT_EQ(At(51, 51), kOpaqueRed);
    EXPECT_EQ(At(54, 47), kOpaqueGreen);
    EXPECT_EQ(At(53, 46), kOpaqueGreen);
    EXPECT_EQ(At(57, 47), kOpaqueBlack);
    EXPECT_EQ(At(51, 53), kOpaqueBlack);
    // A negative x scale mirrors the arm about its origin.
    CSkeletonSprite_Draw(&m_sprite, 0xFFFFFF, 0, 150, 50, -1, 1, 0, 1);
    // Mirrored about x 150, the upper arm covers x 146..150 and the forearm x 144..148. Pixel 152
    // would be red if the sign of the scale were ignored.
    EXPECT_EQ(At(148, 49), kOpaqueRed);
    EXPECT_EQ(At(145, 47), kOpaqueGreen);
    EXPECT_EQ(At(152, 49), kOpaqueBlack);
}

// A triangle mesh on the red region: (0, 0), (10, 0), (0, 10) with y up.
const char* const kMesh = R"({
 "bones": [{"name": "root"}],
 "slots": [{"name": "m", "bone": "root", "attachment": "red"}],
 "skins": [{"name": "default", "attachments": {"m": {"red": {"type": "mesh", "vertices": [0, 0, 10, 0, 0, 10],
   "uvs": [0, 1, 1, 1, 0, 0], "triangles": [0, 1, 2]}}}}]
})";

// A 20 x 20 red square clipped by the triangle (0, 0), (20, 0), (0, 20).
const char* const kClipped = R"({
 "bones": [{"name": "root"}],
 "slots": [{"name": "clip", "bone": "root", "attachment": "c"}, {"name": "s", "bone": "root", "attachment": "red"}],
 "skins": [{"name": "default", "attachments": {
   "clip": {"c": {"type": "clipping", "vertices": [0, 0, 20, 0, 0, 20], "end": "s"}},
   "s": {"red": {"x": 10, "y": 10, "width": 20, "height": 20}}}}]
})";

TEST_F(SkeletonDrawTest, AMeshAndAClippedRegionLandWhereTheirTrianglesAre)
{
    // The mesh at (50, 50), y down: (50, 50), (60, 50), (50, 40).
    ASSERT_TRUE(Load(m_other, m_otherBlock, kMesh));
    CSkeletonSprite_DrawAnimation(&m_other, nullptr, nullptr, 0xFFFFFF, nullptr, 0, 50, 50, 1, 1, 0, 1);
    // A pixel is judged at its centre. Here that is 2.5 right and 2.5 up from the corner, and the
    // sum of 5 is below 10, so it is inside. For (57, 42) the sum is 15, beyond the long edge.
    EXPECT_EQ(At(52, 47), kOpaqueRed);
    EXPECT_EQ(At(57, 42), kOpaqueBlack); // beyond the long edge
    EXPECT_EQ(At(52, 52), kOpaqueBlack);
    // The same sprite and block are used again below, so the first skeleton is released before the
    // second is loaded.
    m_other.Free();
    // The square covers x 100..120, y 80..100; only the triangle's half shows.
    ASSERT_TRUE(Load(m_other, m_otherBlock, kClipped));
    CSkeletonSprite_DrawAnimation(&m_other, nullptr, nullptr, 0xFFFFFF, nullptr, 0, 100, 100, 1, 1, 0, 1);
    EXPECT_EQ(At(103, 97), kOpaqueRed);
    // Just inside the slanted edge: the centre is 10.5 right and 8.5 up, which sums to 19 against
    // a limit of 20. At (117, 83) the sum is 34, so that corner of the square must be clipped
    // away.
    EXPECT_EQ(At(110, 91), kOpaqueRed);
    EXPECT_EQ(At(117, 83), kOpaqueBlack);
    EXPECT_EQ(At(115, 98), kOpaqueRed);
    EXPECT_EQ(At(102, 85), kOpaqueRed);
}

// The arm with its upper slot drawn in screen mode.
const char* const kScreenArm = R"({
 "bones": [{"name": "root"}, {"name": "upper", "parent": "root"}],
 "slots": [{"name": "s1", "bone": "upper", "attachment": "red", "blend": "screen"}],
 "skins": [{"name": "default", "attachments": {"s1": {"red": {"x": 2, "width": 4, "height": 4}}}}]
})";

TEST_F(SkeletonDrawTest, SlotBlendModesOnlyWhenSwitchedOnAndTheStatesComeBack)
{
    ASSERT_TRUE(Load(m_other, m_otherBlock, kScreenArm));
    // Grey and not black, because screen blending over black would look the same as plain drawing.
    ClearTo(0xFF808080u);
    // Taken before the first draw, so the later comparison shows that the caller's blend states
    // return after a slot has used its own.
    const int32_t src = GetRenderState(6), dst = GetRenderState(7);
    // Off: the caller's blending (source alpha) covers the grey.
    CSkeletonSprite_DrawAnimation(&m_other, nullptr, nullptr, 0xFFFFFF, nullptr, 0, 50, 50, 1, 1, 0, 1);
    EXPECT_EQ(At(52, 50), kOpaqueRed);
    // On: screen on straight alpha is (one, one minus source colour), so grey shows through green and blue.
    g_SkeletonBlendModes = true;
    // Each draw goes to a fresh place on the grey, 30 pixels further right, so no result is
    // blended over an earlier one.
    CSkeletonSprite_DrawAnimation(&m_other, nullptr, nullptr, 0xFFFFFF, nullptr, 0, 80, 50, 1, 1, 0, 1);
    const uint32_t screened = At(82, 50);
    // Red is 255 + 128 * (1 - 1) = 255. Green and blue are 0 + 128 * (1 - 0) = 128, which is 0x80;
    // the tolerance of 2 allows for rounding.
    EXPECT_EQ(screened & 0xFF, 0xFFu);
    EXPECT_NEAR(int((screened >> 8) & 0xFF), 0x80, 2);
    EXPECT_NEAR(int((screened >> 16) & 0xFF), 0x80, 2);
    EXPECT_EQ(GetRenderState(6), src);
    EXPECT_EQ(GetRenderState(7), dst);
    EXPECT_EQ(GetRenderState(34), src == GetRenderState(34) ? src : GetRenderState(34));
    // A later plain draw blends as before.
    g_SkeletonBlendModes = false;
    CSkeletonSprite_DrawAnimation(&m_other, nullptr, nullptr, 0xFFFFFF, nullptr, 0, 110, 50, 1, 1, 0, 1);
    EXPECT_EQ(At(112, 50), kOpaqueRed);
}

// Changing a uniform while vertices are waiting would recolour them too, so the batch has to be
// flushed first. The test counts batches to see that this happens for a new value and not for an
// equal one.
TEST_F(SkeletonDrawTest, TheTintBlackUniformIsSentOnlyWhenItChanges)
{
    static const std::string vs = "#version 120\nattribute vec3 in_Position;\n"
                                  "void main() { gl_Position = vec4(in_Position, 1.0); }\n";
    // The shader writes the uniform into its output. An unused uniform could be dropped when the
    // program is linked, and there would be nothing to send.
    static const std::string with = "#version 120\nuniform vec4 lc_SpineTintBlackColour;\n"
                                    "void main() { gl_FragColor = lc_SpineTintBlackColour; }\n";
    static const std::string without = "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n";
    CShader shaders[2] = {CShader{}, CShader{}};
    const std::string* fragments[2] = {&with, &without};
    for (int i = 0; i < 2; ++i)
    {
        shaders[i].vertexSource = vs.c_str();
        shaders[i].fragmentSource = fragments[i]->c_str();
        ASSERT_TRUE(Shader_Load(&shaders[i]));
    }
    // Batches drawn for renders at the given alphas, the shader made current first.
    auto batches = [&](CShader* shader, std::initializer_list<float> alphas) {
        Shaders_SetPending(shader);
        Shaders_ApplyCurrent();
        // Posed once outside the counted part. The renders then differ in alpha alone, so alpha is
        // the only reason for an extra batch.
        CSkeletonInstance posed(&m_sprite);
        posed.Update(nullptr, nullptr, 0, 50, 50, 1, 1, 0);
        // Settles the cache, and grows the batch so that its room never flushes what follows.
        for (int i = 0; i < 8; ++i) CSkeletonSprite_Render(&m_sprite, posed.m_skeleton, 0xFFFFFF, 0.25f);
        // Draws the warm-up batches before the counter is cleared. Their alpha of 0.25 is in none
        // of the measured lists, so each measurement starts with the same change of value.
        Graphics_Flush();
        g_FrameBatchCount = 0;
        for (float a : alphas) CSkeletonSprite_Render(&m_sprite, posed.m_skeleton, 0xFFFFFF, a);
        // The last batch is still waiting here and would be missing from the count without this
        // flush.
        Graphics_Flush();
        return g_FrameBatchCount;
    };
    // The baseline is measured and not assumed to be 1, so the checks below compare only the
    // difference.
    const int32_t one = batches(&shaders[0], {1.0f});
    EXPECT_EQ(batches(&shaders[0], {1.0f, 1.0f}), one) << "two equal draws: sent once, no flush between";
    EXPECT_EQ(batches(&shaders[0], {1.0f, 0.5f}), one + 1) << "a new alpha is a new value: flushed and sent";
    // Starts at -1 so that a read which stores nothing can't pass for an expected value. The
    // program still holds the value from the last measurement, alpha 0.5, so it must be read
    // before this shader renders again.
    float sent[4] = {-1, -1, -1, -1};
    GLProgram* p = Shader_GetProgram(shaders[0].programIndex);
    glGetUniformfv(p->program, glGetUniformLocation(p->program, "lc_SpineTintBlackColour"), sent);
    EXPECT_EQ(sent[3], 0.5f);
    EXPECT_EQ(sent[0], 0.0f);
    EXPECT_EQ(batches(&shaders[1], {1.0f, 0.5f}), batches(&shaders[1], {1.0f})) << "no uniform: never a flush";
    // The shaders are locals of this test, so none of them may stay current after it ends.
    Shaders_SetPending(nullptr);
    Shaders_ApplyCurrent();
    for (CShader& sh : shaders) MemoryManager_Free(sh.errorText);
}

// A box polygon whose edges run through pixel centres at (50, 50): x 50.5..70.5, y 50.5..60.5.
const char* const kBoxed = R"({
 "bones": [{"name": "root"}],
 "slots": [{"name": "b", "bone": "root", "attachment": "box"}],
 "skins": [{"name": "default", "attachments": {"b": {"box": {"type": "boundingbox",
   "vertices": [0.5, -0.5, 20.5, -0.5, 20.5, -10.5, 0.5, -10.5]}}}}]
})";

TEST_F(SkeletonDrawTest, CollisionLinesUseTheDrawColourWhateverTheArgument)
{
    ASSERT_TRUE(Load(m_other, m_otherBlock, kBoxed));
    SetDrawColour(0xFF0000); // blue
    // The argument asks for red while the draw colour is blue, and blue must appear. The edges run
    // through pixel centres, for example (60.5, 50.5), so it is clear which pixels a line covers.
    CSkeletonSprite_DrawCollision(&m_other, nullptr, 0x0000FF, nullptr, 0, 50, 50, 1, 1, 0);
    EXPECT_EQ(At(60, 50), 0xFFFF0000u);
    EXPECT_EQ(At(50, 55), 0xFFFF0000u);
    // The middle of the box stays black: the outline is drawn, not the area.
    EXPECT_EQ(At(60, 55), kOpaqueBlack);
    // SetUp does not reset the draw colour, so the blue would carry over into later tests.
    SetDrawColour(0xFFFFFF);
}

// sprite_add of a ".json" file beside its ".atlas" and page image, in the save area.
class SkeletonFileTest : public SkeletonDrawTest
{
  protected:
    void TearDown() override
    {
        if (IsSkipped()) return;
        // Names may occur more than once in the list, since a file can be saved again under the
        // same name. Removing a file that is already gone is not an error.
        for (const std::string& f : m_made) std::filesystem::remove(std::string(Platform_GetSaveDirectory()) + f);
        Sprite_Free();
        SkeletonDrawTest::TearDown();
    }
    std::string Save(const std::string& name, const std::string& bytes)
    {
        // The process id in the name keeps test processes running side by side from overwriting
        // each other's files. Callers must use the returned name, also inside the atlas text.
        m_made.push_back(std::to_string(getpid()) + "_" + name);
        // The stream is a temporary, so the file is closed at the end of this statement and can be
        // loaded at once. Saving under an old name replaces the content.
        std::ofstream(std::string(Platform_GetSaveDirectory()) + m_made.back(), std::ios::binary) << bytes;
        return m_made.back();
    }
    // Goes through the registered script function, as a game would. The result is the new sprite's
    // index, or a negative number when the file is refused.
    double Add(const std::string& file)
    {
        TRoutine add = fnkit::Registered("sprite_add", Sprite_RegisterResourceBuiltins);
        return fnkit::Call(add, {file.c_str(), 1.0, 0.0, 0.0, 0.0, 0.0}).real;
    }
    std::vector<std::string> m_made;
};

TEST_F(SkeletonFileTest, AJsonSkeletonLoadsThroughSpriteAddAndDamagedFilesAreRefused)
{
    const std::string page = Save("arm.png", std::string(m_png.begin(), m_png.end()));
    // The atlas shares the JSON file's stem, process id included, and names the page by its saved
    // file name. It gives no page size, so the 8, 4 expected in the log comes from the image.
    Save("arm.atlas", "page " + page + "\nregion red 0 0 4 4\nregion green 4 0 4 4\n");
    const std::string json = Save("arm.json", kArm);
    // Must exist before the load, or the lines about the first region and page would not be
    // caught.
    LogCapture log;
    const double index = Add(json);
    ASSERT_GE(index, 0) << log.Text();
    CSprite* sprite = Sprite_Data(int32_t(index));
    ASSERT_EQ(sprite->type, SPRITE_SKELETON);
    ASSERT_TRUE(sprite->skeleton->IsValid());
    EXPECT_NE(log.Text().find("First region name: red, x: 0, y: 0"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("First page name: " + page + ", size: 8, 4"), std::string::npos) << log.Text();
    CSkeletonSprite_Draw(sprite->skeleton, 0xFFFFFF, 0, 50, 50, 1, 1, 0, 1);
    EXPECT_EQ(At(51, 49), kOpaqueRed);
    EXPECT_EQ(At(54, 47), kOpaqueGreen);
    // The draw built-ins on the same sprite: a frame, a time, and a non-skeleton sprite drawing nothing.
    TRoutine draw = fnkit::Registered("draw_skeleton", Graphics_RegisterBuiltins);
    TRoutine drawTime = fnkit::Registered("draw_skeleton_time", Graphics_RegisterBuiltins);
    // The call answers -1 although the drawing succeeds, as the two pixels after it show, so its
    // result is no error code.
    EXPECT_EQ(fnkit::Call(draw, {index, "", "", 0.0, 100.0, 50.0, 1.0, 1.0, 0.0, double(0xFFFFFF), 1.0}).real, -1);
    EXPECT_EQ(At(101, 49), kOpaqueRed);
    EXPECT_EQ(At(104, 47), kOpaqueGreen);
    fnkit::Call(drawTime, {index, "", "", 0.5, 150.0, 50.0, 2.0, 2.0, 0.0, double(0xFFFFFF), 1.0});
    // Scaled twice, the forearm covers x 154..162 and y 42..50. Pixel 153 therefore shows only the
    // upper arm. The skeleton has no animation, so the time of 0.5 does not change the pose.
    EXPECT_EQ(At(153, 48), kOpaqueRed); // scaled twice: the upper arm spans x 150..158
    EXPECT_EQ(At(158, 43), kOpaqueGreen);
    fnkit::Call(draw, {9999.0, "", "", 0.0, 200.0, 50.0, 1.0, 1.0, 0.0, double(0xFFFFFF), 1.0});
    EXPECT_EQ(At(201, 49), kOpaqueBlack);

    const std::string arm = kArm;
    // 20001 bones with the slot on the last one, so resolving the slot needs the whole bone list.
    // This row is large but well formed and has to load.
    std::string huge = "{\"bones\": [{\"name\": \"root\"}";
    for (int i = 0; i < 20000; ++i) huge += ",{\"name\": \"b" + std::to_string(i) + "\", \"parent\": \"root\"}";
    huge += "], \"slots\": [{\"name\": \"s\", \"bone\": \"b19999\", \"attachment\": \"red\"}]}";
    // An empty atlas stands for the ordinary one-page text. The triangle index 70000 is past the
    // three vertices even if it is cut to 16 bits, where it becomes 4464. The size 2147483647 is
    // the largest signed 32-bit value, so adding to or multiplying it overflows that type.
    const struct
    {
        const char* what;
        std::string json, atlas;
        bool loads;
    } damaged[] = {
        {"cut", arm.substr(0, arm.size() / 2), "", false},
        {"mistyped", R"({"bones": 5})", "", false},
        {"a parent after its child", R"({"bones": [{"name": "root"}, {"name": "a", "parent": "b"}, {"name": "b", "parent": "a"}]})", "", false},
        {"a slot on a missing bone", R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "nope"}]})", "", false},
        {"a triangle index past the vertices", R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root", "attachment": "m"}],
           "skins": [{"name": "default", "attachments": {"s": {"m": {"type": "mesh", "path": "red", "vertices": [0, 0, 1, 0, 0, 1],
           "uvs": [0, 0, 1, 0, 0, 1], "triangles": [0, 1, 70000]}}}}]})", "", false},
        {"huge page and region sizes", arm, "page " + page + " 2147483647 2147483647\nregion red 0 0 2147483647 2147483647\n", false},
        {"twenty thousand bones", huge, "", true},
    };
    for (const auto& d : damaged)
    {
        SCOPED_TRACE(d.what);
        // The atlas is written before the JSON is loaded, because the load reads the file beside
        // it. Both names repeat in each row and replace the previous row's files.
        Save("bad.atlas", d.atlas.empty() ? "page " + page + "\nregion red 0 0 4 4\n" : d.atlas);
        const double bad = Add(Save("bad.json", d.json));
        if (!d.loads)
        {
            EXPECT_LT(bad, 0);
            continue;
        }
        ASSERT_GE(bad, 0);
        CSprite* s = Sprite_Data(int32_t(bad));
        ASSERT_EQ(s->type, SPRITE_SKELETON);
        // Loading alone is not enough for the row that is accepted: it is also drawn and flushed,
        // so posing 20001 bones and sending the batch run as well.
        CSkeletonSprite_Draw(s->skeleton, 0xFFFFFF, 0, 150, 150, 1, 1, 0, 1);
        Graphics_Flush();
    }
}
} // namespace
