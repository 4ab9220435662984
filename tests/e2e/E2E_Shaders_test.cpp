// Game shaders in the real executable under Xvfb: a draw event selects a shader, sets a uniform and
// draws; a game whose shader does not compile runs on with the built-in shaders and logs why.
#include <gtest/gtest.h>

#include <string>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Number;
using e2e::Text;
using kit::GameBuilder;

// Plays a game that draws one rectangle through its own shader and another after the reset, then
// checks pixels, exit status and log. Both tests share the room, the script and the vertex shader
// through Play and differ only in the fragment source, one that compiles and one that does not.
constexpr int kCreate = 0, kDraw = 8;

const char kVertex[] = "#version 120\nuniform mat4 lc_Matrices[5];\nattribute vec3 in_Position;\n"
                       "void main() { gl_Position = lc_Matrices[4] * vec4(in_Position, 1.0); }\n";

// A game whose one instance draws a rectangle between shader_set (0) and shader_reset, the
// shader's "u_Colour" set to red first, and says "@drawn" the first time.
e2e::Shot Play(const std::string& caption, const std::string& fragment)
{
    GameBuilder g;
    g.setup.general.displayName = caption;
    g.setup.general.windowWidth = 320;
    g.setup.general.windowHeight = 240;
    kit::ShaderInfo shader;
    shader.name = "sh_tint";
    shader.vertex = kVertex;
    shader.fragment = fragment;
    // The name has to match the attribute declared in kVertex.
    shader.attributes = {"in_Position"};
    g.setup.shaders = {shader};
    const int object = g.Object("obj_painter");
    // The draw event reads self.said before it first writes it, so it needs a value from the
    // create event.
    g.Event(object, kCreate, 0, g.Code("painter_create", Number(0) + "pop.v.v self.said\n"));
    // Arguments are pushed last first: 0, 200, 200, 20, 20 calls draw_rectangle(20, 20, 200, 200,
    // 0), and the second rectangle spans (250, 210) to (300, 230). The uniform likewise gets 1, 0,
    // 0, 1, opaque red. Each popz drops a result nobody uses, which keeps the stack level.
    // self.said becomes 1 in the first draw, so later frames jump to done and say nothing.
    const std::string draw =
        Number(0) + "call.i shader_set 1\npopz.v\n" + Text("u_Colour") + Number(0) +
        "call.i shader_get_uniform 2\npop.v.v self.u\n" + Number(1) + Number(0) + Number(0) + Number(1) +
        "push.v self.u\ncall.i shader_set_uniform_f 5\npopz.v\n" + Number(0) + Number(200) + Number(200) +
        Number(20) + Number(20) + "call.i draw_rectangle 5\npopz.v\n" + Number(0) +
        "call.i shader_reset 1\npopz.v\n" + Number(0) + Number(230) + Number(300) + Number(210) + Number(250) +
        "call.i draw_rectangle 5\npopz.v\n" + Number(0) + "call.i shader_is_compiled 1\npop.v.v self.ok\n" +
        "push.v self.said\n" + Number(0) + "set.v.v eq\nbf done\n" + Number(1) + "pop.v.v self.said\n" +
        "push.v self.ok\ncall.i string 1\ncall.i show_debug_message 1\npopz.v\n" + kit::SayText("@drawn") +
        "done:\n";
    g.Event(object, kDraw, 0, g.Code("painter_draw", draw));
    kit::RoomInfo room;
    room.name = "room_paint";
    room.colour = 0x000000;
    room.width = 320; // the window's size: no scaling between room and window
    room.height = 240;
    g.Place(g.Room(room), object, 0, 0);
    e2e::GameDir dir;
    // EXPECT rather than ASSERT, since gtest's fatal checks return without a value and Play has to
    // return a Shot.
    EXPECT_TRUE(dir.Ready());
    EXPECT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    return e2e::PlayAndCapture(dir, caption, "@drawn");
}

class E2EShaders : public e2e::DisplayTest
{
};

TEST_F(E2EShaders, ADrawEventSetsAShaderAndAUniformAndDraws)
{
    const e2e::Shot shot =
        Play("Shader Tint", "#version 120\nuniform vec4 u_Colour;\nvoid main() { gl_FragColor = u_Colour; }\n");
    ASSERT_EQ(320, shot.width) << shot.exit.output;
    // Inside the first rectangle. The fragment shader outputs nothing but u_Colour, so red shows
    // that both the shader and its uniform were in force.
    EXPECT_EQ(0xFF0000u, shot.At(100, 100)) << std::hex << shot.exit.output;
    EXPECT_EQ(0xFFFFFFu, shot.At(275, 220)) << "after shader_reset the built-in shaders draw";
    // Outside both rectangles, where the room's black shows.
    EXPECT_EQ(0x000000u, shot.At(5, 5));
    EXPECT_TRUE(shot.exit.exited);
    EXPECT_EQ(0, shot.exit.status) << shot.exit.output;
    EXPECT_NE(std::string::npos, shot.exit.output.find("1\n")) << "shader_is_compiled";
}

TEST_F(E2EShaders, AShaderThatDoesNotCompileIsLoggedAndTheGameRunsOn)
{
    const e2e::Shot shot = Play("Shader Broken", "#version 120\nvoid main() { gl_FragColor = nonsense; }\n");
    ASSERT_EQ(320, shot.width) << shot.exit.output;
    // Both rectangles come out white here, even though the script still selects the shader and
    // sets its uniform.
    EXPECT_EQ(0xFFFFFFu, shot.At(100, 100)) << std::hex << "drawn by the built-in shaders\n" << shot.exit.output;
    EXPECT_EQ(0xFFFFFFu, shot.At(275, 220));
    EXPECT_TRUE(shot.exit.exited);
    EXPECT_EQ(0, shot.exit.status) << shot.exit.output;
    EXPECT_NE(std::string::npos, shot.exit.output.find("Error compiling shader:\n")) << shot.exit.output;
    EXPECT_NE(std::string::npos, shot.exit.output.find("nonsense")) << "the compiler's message and the source";
    // The script says the result of shader_is_compiled right before "@drawn", so the joined text
    // ties this 0 to that call.
    EXPECT_NE(std::string::npos, shot.exit.output.find("0\n@drawn")) << shot.exit.output;
}
} // namespace
