// Writes the bundled demo game with the test kit: three rooms that follow one another, objects
// that say what their events do, sprites and text drawn in every room, and a game that ends by
// itself in its last room. The end-to-end tests sample the pixels the layout below puts on screen.
#include <cstdio>
#include <string>
#include <vector>

#include "Demo_Layout.h"
#include "Files/Font/Font_Builtin.h"
#include "Platform/MemoryManager.h"
#include "kit/Kit_Game.h"
#include "kit/Kit_Image.h"

namespace
{
constexpr int kCreate = 0, kAlarm = 2, kOther = 7, kDraw = 8, kCleanUp = 12;
constexpr int kGameStart = 2, kGameEnd = 3, kRoomStart = 4, kRoomEnd = 5;

std::string Number(double value)
{
    return "push.d " + std::to_string(value) + "\nconv.d.v\n";
}
std::string AlarmIn(int frames)
{
    return Number(frames) + Number(0) + "call.i alarm_set 2\npopz.v\n";
}
std::string Call(const std::string& function)
{
    return "call.i " + function + " 0\npopz.v\n";
}

// Arguments are pushed from the last to the first.
std::string CallWith(const std::string& function, const std::vector<std::string>& pushedLastFirst)
{
    std::string text;
    for (const std::string& p : pushedLastFirst)
        text += p;
    return text + "call.i " + function + " " + std::to_string(pushedLastFirst.size()) + "\npopz.v\n";
}
std::string Text(const std::string& text)
{
    return "push.s \"" + text + "\"\nconv.s.v\n";
}

void Fill(std::vector<uint8_t>& page, int left, int top, int size, demo::Rgb c)
{
    for (int y = top; y < top + size; ++y)
        for (int x = left; x < left + size; ++x)
        {
            uint8_t* p = &page[(size_t(y) * demo::kPageWidth + size_t(x)) * 4];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = 255;
        }
}

// One texture page with both sprites: the block (red with a yellow centre) and the gem (green
// with a white rim).
void AddSprites(kit::GameSetup& setup)
{
    using namespace demo;
    std::vector<uint8_t> page(size_t(kPageWidth) * kPageHeight * 4, 0);
    Fill(page, 0, 0, kSpriteSize, kBlockOuter);
    Fill(page, 8, 8, 16, kBlockInner);
    Fill(page, kSpriteSize, 0, kSpriteSize, kGemRim);
    Fill(page, kSpriteSize + 2, 2, kSpriteSize - 4, kGemBody);
    setup.textures.push_back({0, 0, kit::PNGFile(page, kPageWidth, kPageHeight)});
    for (int i = 0; i < 2; ++i)
    {
        kit::TexturePageInfo entry;
        entry.x = int16_t(i * kSpriteSize);
        entry.w = entry.h = entry.cropWidth = entry.cropHeight = kSpriteSize;
        entry.originalWidth = entry.originalHeight = kSpriteSize;
        setup.texturePages.push_back(entry);

        kit::SpriteInfo sprite;
        sprite.name = i == 0 ? "spr_block" : "spr_gem";
        sprite.width = sprite.height = kSpriteSize;
        sprite.bboxRight = sprite.bboxBottom = kSpriteSize - 1;
        sprite.collisionKind = 2;
        sprite.xorig = sprite.yorig = i == 0 ? 0 : kSpriteSize / 2;
        sprite.frames = {i};
        setup.sprites.push_back(sprite);
    }
}

// A font asset on a page of its own: the engine's built-in glyph shapes, capitals and digits.
void AddFont(kit::GameSetup& setup)
{
    uint8_t* image = FontBuiltin_MakeTableImage();
    std::vector<uint8_t> page(image, image + size_t(kBuiltinFontImageWidth) * kBuiltinFontImageHeight * 4);
    MEM_FREE(image);
    setup.textures.push_back({0, 0, kit::PNGFile(page, kBuiltinFontImageWidth, kBuiltinFontImageHeight)});
    kit::TexturePageInfo entry;
    entry.w = entry.cropWidth = entry.originalWidth = kBuiltinFontImageWidth;
    entry.h = entry.cropHeight = entry.originalHeight = kBuiltinFontImageHeight;
    entry.page = int16_t(setup.textures.size() - 1);
    setup.texturePages.push_back(entry);

    kit::FontInfo font;
    font.name = "fnt_demo";
    font.family = "Demo Sans";
    font.range = uint32_t(demo::kFontFirst);
    font.last = demo::kFontLast;
    font.page = int32_t(setup.texturePages.size() - 1);
    for (int ch = demo::kFontFirst; ch <= demo::kFontLast; ++ch)
    {
        const BuiltinGlyphRect r = FontBuiltin_TableGlyph(ch - kTableFontFirst);
        kit::FontGlyphInfo glyph;
        glyph.ch = uint16_t(ch);
        glyph.x = r.x;
        glyph.y = r.y;
        glyph.w = r.w;
        glyph.h = r.h;
        glyph.shift = kTableFontAdvance;
        font.glyphs.push_back(glyph);
    }
    setup.fonts.push_back(font);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: %s <game file to write>\n", argv[0]);
        return 2;
    }
    kit::GameBuilder g;
    g.setup.general.displayName = "Loomcraft Demo";
    g.setup.general.gameSpeed = 30.0f;
    g.setup.general.windowWidth = 640;
    g.setup.general.windowHeight = 480;
    AddSprites(g.setup);
    AddFont(g.setup);

    // The guide walks the player through the rooms: it waits a little in each, then moves on.
    const int guide = g.Object("obj_guide");
    g.Event(guide, kCreate, 0, g.Say("guide_create", {"Demo: the guide is created"}));
    g.Event(guide, kOther, kGameStart, g.Say("guide_game_start", {"Demo: game start"}));
    g.Event(guide, kOther, kRoomStart,
            g.Say("guide_room_start", {"Demo: room start; moving on in 45 frames"}, AlarmIn(45)));
    g.Event(guide, kAlarm, 0, g.Say("guide_alarm", {"Demo: alarm 0 rang, going to the next room"}, Call("room_goto_next")));
    g.Event(guide, kOther, kRoomEnd, g.Say("guide_room_end", {"Demo: room end"}));

    // A companion that is persistent: made once in the first room, carried into every other.
    const int companion = g.Object("obj_companion", true);
    g.Event(companion, kCreate, 0, g.Say("companion_create", {"Demo: the companion is created (once)"}));
    g.Event(companion, kOther, kRoomStart, g.Say("companion_room_start", {"Demo: the companion came along"}));
    g.Event(companion, kOther, kGameEnd, g.Say("companion_game_end", {"Demo: game end, the companion says goodbye"}));

    // The finale closes the last room: it counts a second of frames and ends the game.
    const int finale = g.Object("obj_finale");
    g.Event(finale, kCreate, 0, g.Say("finale_create", {"Demo: the finale is created"}, AlarmIn(30)));
    g.Event(finale, kAlarm, 0, g.Say("finale_alarm", {"Demo: the end, calling game_end"}, Call("game_end")));
    g.Event(finale, kCleanUp, 0, g.Say("finale_clean_up", {"Demo: clean-up on the way out"}));

    // Blocks draw themselves (they have a sprite and no draw event).
    const int block = g.Object("obj_block");
    g.setup.objects[size_t(block)].sprite = demo::kBlockSprite;

    // The title is carried through every room and draws the caption in the built-in font, a line
    // in the game's own font at twice its size, and a turned, doubled gem.
    const int title = g.Object("obj_title", true);
    g.setup.objects[size_t(title)].depth = -10;
    const std::string draw =
        CallWith("draw_set_colour", {Number(0xFFFFFF)}) +
        CallWith("draw_text", {Text(demo::kCaption), Number(demo::kCaptionY), Number(demo::kCaptionX)}) +
        CallWith("draw_set_font", {Number(demo::kFont)}) +
        CallWith("draw_text_transformed", {Number(0), Number(demo::kLineScale), Number(demo::kLineScale),
                                           Text(demo::kLine), Number(demo::kLineY), Number(demo::kLineX)}) +
        CallWith("draw_set_font", {Number(-1)}) +
        CallWith("draw_sprite_ext", {Number(1), Number(0xFFFFFF), Number(45), Number(2), Number(2),
                                     Number(demo::kGemY), Number(demo::kGemX), Number(0),
                                     Number(demo::kGemSprite)});
    g.Event(title, kDraw, 0, g.Code("title_draw", draw));

    const char* names[3] = {"room_welcome", "room_middle", "room_last"};
    for (int i = 0; i < 3; ++i)
    {
        kit::RoomInfo room;
        room.name = names[i];
        room.speed = 30;
        room.colour = demo::kRoomColour;
        room.creationCode = g.Say(std::string(names[i]) + "_code", {std::string("Demo: entered ") + names[i]});
        const int r = g.Room(room);
        if (i < 2) g.Place(r, guide, 100, 100);
        if (i == 0) g.Place(r, companion, 200, 100);
        if (i == 0) g.Place(r, title, 0, 0);
        for (int b = 0; b < demo::kBlockCount; ++b)
            g.Place(r, block, demo::kBlockX + b * demo::kBlockStep, demo::kBlockY);
        if (i == 2) g.Place(r, finale, 300, 100);
    }

    if (!kit::WriteFile(argv[1], g.Build()))
    {
        fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
