// The nine render states that clip-mask drawing changes and restores, as one record; a field
// that holds the keep value leaves its state as it is.
#pragma once

#include <cstdint>

constexpr int32_t RenderStateKeep = int32_t(0xCAFEBABEu);

struct ClipMaskRenderState
{
    int32_t stencilRef = RenderStateKeep;
    int32_t stencilEnable = RenderStateKeep;
    int32_t stencilFunc = RenderStateKeep;
    int32_t stencilPass = RenderStateKeep;
    int32_t colourWriteEnable = RenderStateKeep;
    int32_t zWriteEnable = RenderStateKeep;
    int32_t alphaTestEnable = RenderStateKeep;
    int32_t alphaTestRef = RenderStateKeep;
    int32_t alphaTestFunc = RenderStateKeep;
    ClipMaskRenderState* next = nullptr;

    // Sets every state whose field is not the keep value; the link is not followed.
    void Apply() const;
};
