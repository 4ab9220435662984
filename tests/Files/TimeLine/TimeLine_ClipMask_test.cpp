/*
 * Checks that Apply hands the render state manager just those clip mask fields that were given a
 * value. A test builds a record, applies it and reads the effect from renderDirty, where bit n
 * stands for state n, and from GetRenderState. The manager is a global, so the fixture prepares it
 * before a test and initialises it again afterwards.
 */
#include "Files/TimeLine/TimeLine_ClipMask.h"

#include <gtest/gtest.h>

#include "Files/Graphics/Graphics_RenderState.h"

namespace
{
// Every state as sent: only what a record changes turns dirty.
class ClipMaskTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        InitRenderState();
        CRenderStateManager& m = g_RenderStateManager;
        // Sent and current values are made equal, so nothing is pending. State 10 starts at 7 so
        // that applying 0 to it is a real change.
        for (int i = 0; i < kRenderStateCount; ++i)
            m.sentRender[i] = m.currentRender[i] = i == 10 ? 7 : g_RenderStateDefaults[i];
        m.renderDirty = 0;
    }
    void TearDown() override { InitRenderState(); }
};
} // namespace

TEST_F(ClipMaskTest, AllKeepChangesNoState)
{
    ClipMaskRenderState keep;
    keep.Apply();
    EXPECT_EQ(g_RenderStateManager.renderDirty, 0u);
}

TEST_F(ClipMaskTest, OnlyTheFieldsSetAreApplied)
{
    ClipMaskRenderState ref;
    ref.stencilRef = 1;
    ref.Apply();
    EXPECT_EQ(g_RenderStateManager.renderDirty, uint64_t(1) << 30);
    EXPECT_EQ(GetRenderState(30), 1);

    ClipMaskRenderState zero;
    zero.alphaTestRef = 0;
    zero.Apply();
    EXPECT_EQ(GetRenderState(10), 0) << "0 is a value like any other";
    EXPECT_EQ(g_RenderStateManager.renderDirty, uint64_t(1) << 30 | uint64_t(1) << 10);

    // Each field drives its own state.
    const struct
    {
        int32_t ClipMaskRenderState::*field;
        int state;
    } fields[] = {{&ClipMaskRenderState::stencilEnable, 25},   {&ClipMaskRenderState::stencilFunc, 29},
                  {&ClipMaskRenderState::stencilPass, 28},     {&ClipMaskRenderState::colourWriteEnable, 24},
                  {&ClipMaskRenderState::zWriteEnable, 4},     {&ClipMaskRenderState::alphaTestEnable, 5},
                  {&ClipMaskRenderState::alphaTestFunc, 11}};
    for (const auto& f : fields)
    {
        // With the bits cleared first, the exact comparison also catches a field that drives a
        // second state.
        g_RenderStateManager.renderDirty = 0;
        ClipMaskRenderState one;
        one.*f.field = 12345;
        one.Apply();
        EXPECT_EQ(g_RenderStateManager.renderDirty, uint64_t(1) << f.state) << f.state;
        EXPECT_EQ(GetRenderState(f.state), 12345);
    }
}
