// Where the demo game draws what, shared by the game's writer and the test that checks its screen.
#pragma once

#include <cstdint>

namespace demo
{
struct Rgb
{
    uint8_t r, g, b;
};

constexpr int kPageWidth = 64, kPageHeight = 32, kSpriteSize = 32;
constexpr Rgb kBlockOuter = {220, 40, 40}, kBlockInner = {250, 220, 40};
constexpr Rgb kGemRim = {255, 255, 255}, kGemBody = {40, 200, 80};
constexpr int kBlockSprite = 0, kGemSprite = 1;

constexpr Rgb kRoom = {16, 32, 64};
constexpr uint32_t kRoomColour = uint32_t(kRoom.r) | uint32_t(kRoom.g) << 8 | uint32_t(kRoom.b) << 16;

// Three blocks in a row, their top-left corners at (kBlockX + i * kBlockStep, kBlockY).
constexpr int kBlockCount = 3, kBlockX = 48, kBlockY = 48, kBlockStep = 64;
// The gem, centred at (kGemX, kGemY), turned 45 degrees and drawn twice its size.
constexpr int kGemX = 480, kGemY = 120;
// The caption, white, its top-left corner at (kCaptionX, kCaptionY).
constexpr const char* kCaption = "LOOMCRAFT";
constexpr int kCaptionX = 48, kCaptionY = 200;
// A line in the game's font (capitals, digits and the space), its top-left corner at
// (kLineX, kLineY), drawn at kLineScale times its size.
constexpr int kFont = 0, kFontFirst = 32, kFontLast = 90;
constexpr const char* kLine = "SPRITES AND TEXT";
constexpr int kLineX = 48, kLineY = 260, kLineScale = 2;
} // namespace demo
