#pragma once
// What the kit-game end-to-end tests share: running a built game, reading back what it printed,
// and the assembly snippets their event code is made of.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"
#include "kit/Kit_Image.h"

namespace e2e
{
inline std::string Describe(const Exit& e)
{
    return "exited=" + std::to_string(e.exited) + " status=" + std::to_string(e.status) +
           " signal=" + std::to_string(e.signal) + "\n--- output ---\n" + e.output;
}

// The lines a game wrote with show_debug_message, in order: every line that starts with "@".
inline std::vector<std::string> Said(const std::string& output)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < output.size())
    {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        if (output[at] == '@') lines.push_back(output.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return lines;
}

inline std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    return text;
}

// Assembly: a number pushed as a value.
inline std::string Number(double value)
{
    return "push.d " + std::to_string(value) + "\nconv.d.v\n";
}
// Assembly: a string pushed as a value.
inline std::string Text(const std::string& text)
{
    return "push.s \"" + text + "\"\nconv.s.v\n";
}
// Assembly: prints "@label <string(value)>" for the value that `pushed` leaves on the stack.
inline std::string Show(const std::string& label, const std::string& pushed)
{
    return Text("@" + label + " ") + pushed + "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
}
// Assembly: self.variable pushed.
inline std::string Read(const std::string& variable)
{
    return "push.v self." + variable + "\n";
}
// Assembly: a call whose arguments are given first to last; scripts push them last first.
inline std::string Call(const std::string& function, std::vector<std::string> args)
{
    std::string text;
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        text += *it;
    return text + "call.i " + function + " " + std::to_string(args.size()) + "\n";
}
// Assembly: the call with its result dropped.
inline std::string Do(const std::string& function, std::vector<std::string> args)
{
    return Call(function, std::move(args)) + "popz.v\n";
}
// Assembly: self.variable = what `pushed` leaves on the stack.
inline std::string Set(const std::string& variable, const std::string& pushed)
{
    return pushed + "pop.v.v self." + variable + "\n";
}
// Assembly: alarm_set(n, frames).
inline std::string SetAlarm(int n, int frames)
{
    return Number(frames) + Number(n) + "call.i alarm_set 2\npopz.v\n";
}

// Writes the game into a fresh folder and runs the engine on it under Xvfb.
inline Exit Play(kit::GameBuilder& game, const std::vector<std::string>& args = {})
{
    GameDir dir;
    EXPECT_TRUE(dir.Ready());
    EXPECT_TRUE(dir.WriteBytes("game.unx", game.Build()));
    return RunEngine(dir, args, Xvfb::Display(), 60);
}

// A white 16 x 16 sprite on a page of its own, appended to the game's sprites.
inline kit::SpriteInfo& AddWhiteSprite(kit::GameBuilder& g, const std::string& name)
{
    constexpr int kSize = 16;
    std::vector<uint8_t> page(size_t(kSize) * kSize * 4, 255);
    g.setup.textures.push_back({0, 0, kit::PNGFile(page, kSize, kSize)});
    kit::TexturePageInfo entry;
    entry.w = entry.h = entry.cropWidth = entry.cropHeight = kSize;
    entry.originalWidth = entry.originalHeight = kSize;
    g.setup.texturePages.push_back(entry);
    kit::SpriteInfo sprite;
    sprite.name = name;
    sprite.width = sprite.height = kSize;
    sprite.bboxRight = sprite.bboxBottom = kSize - 1;
    sprite.frames = {0};
    g.setup.sprites.push_back(sprite);
    return g.setup.sprites.back();
}

// A fixture that skips its tests where there is no X server to run the games on.
class DisplayTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (Xvfb::Display().empty()) GTEST_SKIP() << "Xvfb is not available";
    }
};
} // namespace e2e
