// draw_path under a private X server, its pixels read back.
#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <initializer_list>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"

namespace
{
class PathDrawTest : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        if (IsSkipped())
            return;
        int32_t index = -1;
        if (!BuiltinRegistry_Find("draw_path", &index))
            Graphics_RegisterBuiltins();
        ASSERT_TRUE(BuiltinRegistry_Find("draw_path", &index));
        const char* name = nullptr;
        int32_t argc = 0;
        BuiltinRegistry_Get(index, &name, &m_drawPath, &argc);
        Path_Init();
        SetDrawAlpha(1.0);
        SetDrawColour(0xFFFFFF);
        SetDrawDepth(0.0f);
        ClearTo(0xFF000000);
    }
    void TearDown() override
    {
        Graphics_Flush();
        InitRenderState();
        Path_FreeAll();
    }

    void DrawPath(int32_t path, double x, double y, bool absolute)
    {
        RValue args[4];
        const double values[4] = {double(path), x, y, absolute ? 1.0 : 0.0};
        for (int i = 0; i < 4; ++i)
        {
            args[i].kind = VALUE_REAL;
            args[i].flags = 0;
            args[i].val = values[i];
        }
        RValue result;
        SetUndefined(&result);
        m_drawPath(result, nullptr, nullptr, 4, args);
        Graphics_Flush();
    }

    // A lit pixel within one of (x, y): rasterised lines may fall on either side of a pixel edge.
    static bool LitNear(int x, int y)
    {
        uint8_t* p = Graphics_ReadScreenPixels(x - 1, y - 1, 3, 3);
        bool lit = false;
        for (int i = 0; i < 9; ++i)
            lit = lit || p[i * 4] > 128;
        MemoryManager_Free(p);
        return lit;
    }

    static int LitPixels(int x, int y, int w, int h)
    {
        uint8_t* p = Graphics_ReadScreenPixels(x, y, w, h);
        int lit = 0;
        for (int i = 0; i < w * h; ++i)
            lit += p[i * 4] > 128 ? 1 : 0;
        MemoryManager_Free(p);
        return lit;
    }

    static int32_t MakePath(bool closed, std::initializer_list<std::pair<float, float>> points)
    {
        const int32_t index = Path_Add();
        CPath* p = Path_ByIndex(index);
        p->SetClosed(closed);
        for (auto [x, y] : points)
            p->AddPoint(x, y, 100);
        return index;
    }

    TRoutine m_drawPath = nullptr;
};
} // namespace

TEST_F(PathDrawTest, ASquarePathLightsItsSides)
{
    const int32_t square = MakePath(true, {{50, 50}, {150, 50}, {150, 150}, {50, 150}});
    DrawPath(square, 0, 0, true);
    for (auto [x, y] : {std::pair{100, 50}, {150, 100}, {100, 150}, {50, 100}, {60, 50}, {150, 60}})
        EXPECT_TRUE(LitNear(x, y)) << x << "," << y;
    EXPECT_EQ(LitPixels(60, 60, 80, 80), 0) << "the inside stays dark";
    EXPECT_EQ(LitPixels(160, 0, 160, 240), 0) << "nothing right of the square";
    EXPECT_EQ(LitPixels(0, 0, 320, 45), 0) << "nothing above the square";

    // Relative: the path starts at the given point.
    ClearTo(0xFF000000);
    DrawPath(square, 200, 20, false);
    EXPECT_TRUE(LitNear(250, 20));
    EXPECT_TRUE(LitNear(300, 70));
    EXPECT_TRUE(LitNear(200, 70));
    EXPECT_FALSE(LitNear(100, 50)) << "the absolute place is not drawn";
}

TEST_F(PathDrawTest, APathOfLengthTwoDrawsNothing)
{
    // Open and closed: 2 x 0.25 rounds to 0 steps.
    for (bool closed : {false, true})
    {
        SCOPED_TRACE(closed ? "closed" : "open");
        const int32_t path = closed ? MakePath(true, {{100, 100}, {101, 100}}) : MakePath(false, {{100, 100}, {102, 100}});
        ASSERT_EQ(Path_ByIndex(path)->GetLength(), 2.0f);
        const int32_t batches = g_FrameBatchCount;
        DrawPath(path, 0, 0, true);
        EXPECT_EQ(g_FrameBatchCount, batches);
        EXPECT_EQ(LitPixels(90, 90, 20, 20), 0);
    }
    // A length of 6 gives 2 steps: drawn.
    const int32_t six = MakePath(false, {{100, 120}, {106, 120}});
    DrawPath(six, 0, 0, true);
    EXPECT_GT(LitPixels(95, 115, 15, 10), 0);
}

TEST_F(PathDrawTest, AVeryLongPathIsDrawnInStripsTheBatchCanHold)
{
    // Ninety laps of a shrinking rectangle, each one pixel inside the last (on pixel centres), in a
    // room ten times the window: more than 130,000 steps, eight times what one batch holds.
    Graphics_SetOrthoCamera(0.0f, 0.0f, float(kWindowW) * 10.0f, float(kWindowH) * 10.0f, 0.0f);
    const int32_t index = Path_Add();
    CPath* path = Path_ByIndex(index);
    path->SetClosed(false);
    for (int lap = 0; lap < 90; ++lap)
    {
        const float in = float(lap) * 10.0f;
        path->AddPoint(205 + in, 205 + in, 100);
        path->AddPoint(2995 - in, 205 + in, 100);
        path->AddPoint(2995 - in, 2195 - in, 100);
        path->AddPoint(205 + in, 2195 - in, 100);
    }
    const double steps = double(path->GetLength()) * 0.25;
    ASSERT_GT(steps, 130000.0);
    const int32_t batches = g_FrameBatchCount;
    DrawPath(index, 0, 0, true);

    // Strips of a bounded size: many batches, and the batch's memory never grew to hold the path.
    EXPECT_GE(g_FrameBatchCount - batches, int32_t(steps / 1000.0));
    EXPECT_LT(int64_t(g_Batch.sizeBytes), int64_t(steps) * 16 / 8);
    // Every lap is drawn: the column through the top edges is lit on each lap's row, from the first
    // to the last, and the inside of the last lap stays dark.
    EXPECT_EQ(LitPixels(160, 20, 1, 90), 90);
    EXPECT_EQ(LitPixels(120, 112, 80, 16), 0);
}
