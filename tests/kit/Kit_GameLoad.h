// Test kit: runs a built game image through the chunk loaders with their output silenced.
#pragma once

#include <cstdint>

#include "Files/Base/Common.h"
#include "Files/Runner/Runner_Form.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"

namespace kit
{
// Prescan, then every chunk; Refused when the prescan turns the image down.
inline GameDataResult LoadGameQuietly(Bytes& image)
{
    StdoutCapture quiet;
    QuietConsole console;
    tagIConsole* saved = g_ReleaseConsole;
    g_ReleaseConsole = &console;
    const GameDataResult r = GameData_Prescan(image.data(), uint32_t(image.size()))
                                 ? GameData_ProcessChunks(image.data(), uint32_t(image.size()))
                                 : GameDataResult::Refused;
    g_ReleaseConsole = saved;
    return r;
}
} // namespace kit
