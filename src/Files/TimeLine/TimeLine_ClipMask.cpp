/*
 * Pairs the record's fields with their render state indexes and sets them in table order, so a
 * partly filled record can be applied over the current state.
 */
#include "Files/TimeLine/TimeLine_ClipMask.h"

#include "Files/Graphics/Graphics_RenderState.h"

void ClipMaskRenderState::Apply() const
{
    const struct
    {
        int32_t value;
        int state;
    } fields[] = {{stencilRef, 30},        {stencilEnable, 25},   {stencilFunc, 29},
                  {stencilPass, 28},       {colourWriteEnable, 24}, {zWriteEnable, 4},
                  {alphaTestEnable, 5},    {alphaTestRef, 10},    {alphaTestFunc, 11}};
    for (const auto& f : fields)
        if (f.value != RenderStateKeep)
            SetRenderState(f.state, f.value);
}
