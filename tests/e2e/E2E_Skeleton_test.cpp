// A kit game run by the real executable under Xvfb: an instance of a skeleton sprite plays an
// animation whose event key reaches it as other event 59 with event_data, and draws its skeleton.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"
#include "kit/Kit_Image.h"

namespace
{
using e2e::Call;
using e2e::Show;
using e2e::Text;
using kit::GameBuilder;

// Packs a skeleton sprite with a one-page red atlas into a game, plays it and checks both what the
// event handler said and which pixels are red. The handler is the object's only code, so the
// animation starts and the skeleton is drawn without any script asking for it. The handler says
// "@heard" after its five fields, so that text in the output means they have all been said.
constexpr int kOther = 7, kAnimationEvent = 59;

// A 16 x 16 red region on the root, an animation of 1/3 s with one event key at 0.1 s.
const char* const kJson = R"({
 "bones": [{"name": "root"}],
 "slots": [{"name": "body", "bone": "root", "attachment": "r"}],
 "skins": [{"name": "default", "attachments": {"body": {"r": {"width": 16, "height": 16}}}}],
 "events": {"hit": {"string": "fallback"}},
 "animations": {"walk": {"events": [{"time": 0.1, "name": "hit", "int": 7, "float": 2.5, "string": "boom"}],
                         "duration": 0.33333334}}
})";

class E2ESkeleton : public e2e::DisplayTest
{
};

TEST_F(E2ESkeleton, AnEventKeyReachesTheInstanceAsEvent59AndTheSkeletonIsDrawn)
{
    GameBuilder g;
    g.setup.general.displayName = "Skeleton";
    g.setup.general.windowWidth = 200;
    g.setup.general.windowHeight = 200;
    std::vector<uint8_t> red(16 * 16 * 4);
    // The vector starts zeroed, so setting the first and fourth byte of each pixel gives opaque
    // red.
    for (size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;
    kit::SpriteInfo skeleton;
    skeleton.name = "spr_skeleton";
    skeleton.kind = 2;
    skeleton.recordVersion = 3;
    // Region r in the atlas text covers the whole 16 x 16 page and carries the name of the
    // attachment in kJson.
    skeleton.skeletonBody = kit::SkeletonBody(3, kJson, "page p.png\nregion r 0 0 16 16\n",
                                              {kit::SkeletonPageInfo{16, 16, kit::PNGFile(red, 16, 16)}});
    g.setup.sprites = {skeleton};

    const int obj = g.Object("obj_skeleton");
    // Index 0 is spr_skeleton, the only sprite.
    g.setup.objects[size_t(obj)].sprite = 0;
    auto field = [](const char* key) {
        return Call("ds_map_find_value", {"push.v builtin.event_data\n", Text(key)});
    };
    // The key carries its own string, so "boom" is expected here and not the "fallback" of the
    // event's definition.
    const std::string heard = Show("name", field("name")) + Show("track", field("track")) +
                              Show("integer", field("integer")) + Show("float", field("float")) +
                              Show("string", field("string")) + kit::SayText("@heard") + "exit.i\n";
    g.Event(obj, kOther, kAnimationEvent, g.Code("skeleton_event", heard));
    kit::RoomInfo room;
    room.width = room.height = 200;
    g.Place(g.Room(room), obj, 100, 100);

    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    const e2e::Shot shot = e2e::PlayAndCapture(dir, "Skeleton", "@heard");
    ASSERT_EQ(200, shot.width) << shot.exit.output;
    const std::string& out = shot.exit.output;
    const size_t name = out.find("@name hit"), track = out.find("@track 0"), integer = out.find("@integer 7"),
                 real = out.find("@float 2.5"), text = out.find("@string boom");
    ASSERT_NE(std::string::npos, name) << out;
    EXPECT_NE(std::string::npos, track) << out;
    EXPECT_NE(std::string::npos, integer) << out;
    EXPECT_NE(std::string::npos, real) << out;
    EXPECT_NE(std::string::npos, text) << out;
    // A string not found gives npos, the largest size_t, so a missing last one would still pass
    // this chain; the separate checks above catch that.
    EXPECT_TRUE(name < track && track < integer && integer < real && real < text) << out;
    // The map is gone once the event has run.
    EXPECT_EQ(std::string::npos, out.find("@name undefined")) << out;
    // The region is centred on the root at (100, 100) and reaches 8 pixels each way, from 92 to
    // 108. So the centre and (93, 107), just inside a corner, are red, while (110, 100) lies
    // beyond the right edge.
    EXPECT_TRUE(e2e::Near(0xFF0000, shot.At(100, 100) & 0xFFFFFF, 2)) << std::hex << shot.At(100, 100);
    EXPECT_TRUE(e2e::Near(0xFF0000, shot.At(93, 107) & 0xFFFFFF, 2)) << std::hex << shot.At(93, 107);
    EXPECT_FALSE(e2e::Near(0xFF0000, shot.At(110, 100) & 0xFFFFFF, 2)) << std::hex << shot.At(110, 100);
}
} // namespace
