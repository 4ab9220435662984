// Built-in variables seen from outside: kit games on the real executable that write position,
// motion, alarms, score, lives and room variables and print what they read back, and sprite
// instances whose create events set their drawing variables, checked on the screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Assembler.h"
#include "kit/Kit_Game.h"
#include "kit/Kit_Image.h"

namespace
{
using e2e::Describe;
using e2e::Join;
using e2e::Number;
using e2e::Play;
using e2e::Said;
using e2e::Show;
using e2e::Text;
using e2e::Exit;
using e2e::GameDir;
using kit::GameBuilder;
using kit::RoomInfo;

// Event types as g.Event takes them. kOther is told apart by the subtype that follows it: here 4
// is the room start, 6 no more lives and 9 no more health.
constexpr int kCreate = 0, kOther = 7, kDraw = 8;

// Writes a variable: `target` is the assembler's scope.name form.
std::string Write(const std::string& target, const std::string& pushed)
{
    // `pushed` must leave exactly one value on the stack, which the pop takes. The pieces are
    // joined as text, so each has to end with a line break.
    return pushed + "pop.v.v " + target + "\n";
}
std::string WriteAt(const std::string& target, int index, double value)
{
    // The order matters: the value goes on the stack first and the index on top of it, where the
    // array form of pop expects it.
    return Number(value) + "push.i " + std::to_string(index) + "\npop.v.v " + target + "[]\n";
}
std::string Read(const std::string& target)
{
    return "push.v " + target + "\n";
}
std::string ReadAt(const std::string& target, int index)
{
    return "push.i " + std::to_string(index) + "\npush.v " + target + "[]\n";
}
std::string Call(const std::string& function, int argc = 0)
{
    // The arguments must already be on the stack, the last one pushed first. The result is dropped
    // by popz, so the call leaves the stack as it was before the arguments.
    return "call.i " + function + " " + std::to_string(argc) + "\npopz.v\n";
}

class E2EVariables : public e2e::DisplayTest
{
};

// A try block around `body` whose catch prints `caught`. The catch offset is a byte offset in the
// entry, so the text is assembled once to find it.
std::string Guarded(const std::string& before, const std::string& body, const std::string& caught,
                    const std::string& after)
{
    // Arguments are pushed last to first, so the catch offset is argument 0 of the hook and -1 is
    // argument 1. CATCH is a placeholder that is replaced below.
    const std::string head = "push.d -1\nconv.d.v\npush.d CATCH\nconv.d.v\ncall.i @@try_hook@@ 2\npopz.v\n";
    // Without an error the body runs on into the unhook and jumps to done. With one, control
    // arrives at catch, where the caught value is popped and `caught` printed before the handler
    // is finished. Both paths meet at done, so `after` runs either way.
    const std::string tail = Call("@@try_unhook@@") + "b done\ncatch:\npopz.v\n" + kit::SayText(caught) +
                             Call("@@try_unhook@@") + Call("@@finish_catch@@") + "done:\n" + after;
    std::string text = before + head + body + tail;
    // The probe has 0 as its offset. push.d carries a double, which takes the same room for any
    // number, so the label does not move when the real offset is put in. `before` is part of the
    // probe because the offset counts from the start of the entry, and it must not contain CATCH
    // itself, since find takes the first match.
    std::string probe = text;
    probe.replace(probe.find("CATCH"), 5, "0");
    // This pool serves the probe alone. The text returned is assembled again by the caller, so
    // only the label is kept from here.
    kit::StringPool pool;
    kit::AssemblerNames names;
    names.string = pool.Resolver();
    const kit::Program first = kit::Assemble(probe, names);
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros can be used only in functions that
    // return void.
    EXPECT_TRUE(first.Ok()) << first.error;
    text.replace(text.find("CATCH"), 5, std::to_string(first.Label("catch")));
    return text;
}

// All the writes and reads sit in one create event, and the printed lines are compared as one
// joined text, so their order is checked as well as their values.
TEST_F(E2EVariables, WritesReadBackThroughTheEngineState)
{
    GameBuilder g;
    g.setup.general.displayName = "Variables";
    // pair(a, b): its argument count, its second argument, a third that was not given.
    kit::ScriptInfo pair;
    pair.name = "pair";
    // The script is called with two arguments, so argument3 has to read as undefined and not raise
    // an error. Its return value of 0 is dropped by the caller.
    pair.codeEntry = g.Code("gml_Script_pair", Show("argument_count", Read("builtin.argument_count")) +
                                                   Show("argument1", Read("builtin.argument1")) +
                                                   Show("argument3", Read("builtin.argument3")) +
                                                   Show("argument[0]", ReadAt("builtin.argument", 0)) +
                                                   "push.i 0\nconv.i.v\nret.v\n");
    g.setup.scripts.push_back(pair);

    const int probe = g.Object("obj_probe");
    std::string create;
    create += Write("self.x", Number(10)) + Write("self.y", Number(20));
    create += Show("x", Read("self.x")) + Show("y", Read("self.y"));
    // Speed and direction follow from the two components: 3 and 4 give a speed of 5, and as y
    // grows downwards the direction is 360 - 53.13 = 306.87. Setting the direction to 180 keeps
    // the speed, so hspeed becomes -5.
    create += Write("self.hspeed", Number(3)) + Write("self.vspeed", Number(4));
    create += Show("speed", Read("self.speed")) + Show("direction", Read("self.direction"));
    create += Write("self.direction", Number(180)) + Show("hspeed", Read("self.hspeed"));
    // The write to index 12 is read back from alarm[0]. Alarms drop the fraction towards zero: 2.9
    // becomes 2 and -2.9 becomes -2. The score below is rounded instead, 41.5 to 42.
    create += WriteAt("self.alarm", 12, 2.9) + Show("alarm[0]", ReadAt("self.alarm", 0));
    create += WriteAt("self.alarm", 3, -2.9) + Show("alarm[3]", ReadAt("self.alarm", 3));
    create += Write("builtin.score", Number(41.5)) + Show("score", Read("builtin.score"));
    // The event belongs to the step from 3 to 0; the second write of 0 must not raise it again, so
    // its line is expected once. It is expected before "lives 0", which means the handler runs
    // inside the write.
    create += Write("builtin.lives", Number(3)) + Write("builtin.lives", Number(0));
    create += Write("builtin.lives", Number(0)) + Show("lives", Read("builtin.lives"));
    // Going from 10 to -5 passes zero without touching it and still has to raise the health event.
    create += Write("builtin.health", Number(10)) + Write("builtin.health", Number(-5));
    create += Show("room_width", Read("builtin.room_width"));
    create += Write("builtin.room_caption", Text("Probe")) + Show("room_caption", Read("builtin.room_caption"));
    create += Show("instance_count", Read("builtin.instance_count"));
    // The probe is the room's only instance, so index 1 is past the end and has to read as -4.
    create += Show("instance_id[1]", ReadAt("builtin.instance_id", 1));
    // 11 is pushed last and so becomes argument 0, and 22 becomes argument 1.
    create += Number(22) + Number(11) + Call("pair", 2);
    // bbox_left cannot be written, so the error has to jump over "@not caught". game_end stands in
    // the part that runs on both paths, so the game also ends if the write is accepted.
    g.Event(probe, kCreate, 0,
            g.Code("probe_create", Guarded(create, Write("self.bbox_left", Number(1)) + kit::SayText("@not caught"),
                                           "@caught the read-only write", Call("game_end"))));
    g.Event(probe, kOther, 6, g.Say("probe_no_lives", {"@no more lives"}));
    g.Event(probe, kOther, 9, g.Say("probe_no_health", {"@no more health"}));

    RoomInfo room;
    room.name = "room_probe";
    room.width = 320;
    g.Place(g.Room(room), probe, 0, 0);

    const Exit e = Play(g);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 0) << Describe(e);
    const std::vector<std::string> expected = {
        "x 10", "y 20", "speed 5", "direction 306.87", "hspeed -5", "alarm[0] 2", "alarm[3] -2", "score 42",
        "no more lives", "lives 0", "no more health", "room_width 320", "room_caption Probe", "instance_count 1",
        "instance_id[1] -4", "argument_count 2", "argument1 22", "argument3 undefined", "argument[0] 11",
        "caught the read-only write"};
    EXPECT_EQ(Join(Said(e.output)), Join(expected)) << Describe(e);
}

// One white 16 by 16 sprite; each object sets one drawing variable in its create event (placed at
// 0, 0, it moves itself first), and the screen shows the result.
TEST_F(E2EVariables, CreateEventsSetWhatTheSpritesDraw)
{
    GameBuilder g;
    g.setup.general.displayName = "Sprite Variables";
    g.setup.general.windowWidth = 640;
    g.setup.general.windowHeight = 480;
    // The first sprite added gets index 0, the number each probe object is given below.
    e2e::AddWhiteSprite(g, "spr_white");

    struct Probe
    {
        const char* name;
        std::string create;
    };
    // Blend colours hold red in the low byte, so 0x0000FF draws red, which the samples further
    // down, with red in the high byte, expect as 0xFF0000.
    const Probe probes[] = {
        {"obj_moved", Write("self.x", Number(100)) + Write("self.y", Number(100))},
        {"obj_wide", Write("self.x", Number(200)) + Write("self.y", Number(100)) + Write("self.image_xscale", Number(3))},
        {"obj_red", Write("self.x", Number(100)) + Write("self.y", Number(200)) +
                        Write("self.image_blend", Number(0x0000FF))},
        {"obj_faded", Write("self.x", Number(200)) + Write("self.y", Number(200)) +
                          Write("self.image_alpha", Number(0.5))},
        {"obj_hidden", Write("self.x", Number(300)) + Write("self.y", Number(200)) + Write("self.visible", Number(0))},
        {"obj_turned", Write("self.x", Number(400)) + Write("self.y", Number(200)) +
                           Write("self.image_angle", Number(90))},
    };
    RoomInfo room;
    room.name = "room_sprites";
    room.colour = 0x000000;
    const int r = g.Room(room);
    for (const Probe& p : probes)
    {
        const int object = g.Object(p.name);
        g.setup.objects[size_t(object)].sprite = 0;
        g.Event(object, kCreate, 0, g.Code(std::string(p.name) + "_create", p.create));
        // All probes start at 0, 0, so one whose create event had no effect would show up in the
        // first sample at 8, 8.
        g.Place(r, object, 0, 0);
    }
    // One more instance says when the room is there.
    const int teller = g.Object("obj_teller");
    // This line is what the capture waits for. The teller has no sprite and so adds nothing to the
    // picture.
    g.Event(teller, kOther, 4, g.Say("teller_room_start", {"@room started"}));
    g.Place(r, teller, 0, 0);

    GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    const e2e::Shot shot = e2e::PlayAndCapture(dir, "Sprite Variables", "@room started");
    // Checked before sampling, so that every sample position lies inside the picture.
    ASSERT_GE(shot.width, 640);
    ASSERT_GE(shot.height, 480);
    struct Sample
    {
        const char* what;
        int x, y;
        uint32_t expected;
        int tolerance;
    };
    // The positions follow from a 16 pixel sprite with its origin at the top left. Three widths
    // from 200 cover 200 to 247, so 244 is white and 252 is not. A turn of 90 degrees is
    // counterclockwise and lifts the sprite above its origin, to y 184 to 199. White at half alpha
    // over black gives about 0x80, with a wider tolerance for rounding.
    const Sample samples[] = {
        {"where every probe was placed", 8, 8, 0x000000, 3},
        {"the moved sprite", 108, 108, 0xFFFFFF, 3},
        {"right of the moved sprite", 118, 108, 0x000000, 3},
        {"the widened sprite near its right end", 244, 108, 0xFFFFFF, 3},
        {"beyond three widths", 252, 108, 0x000000, 3},
        {"the red sprite", 108, 208, 0xFF0000, 3},
        {"the half-faded sprite", 208, 208, 0x808080, 8},
        {"the hidden sprite", 308, 208, 0x000000, 3},
        {"the turned sprite above its origin", 408, 192, 0xFFFFFF, 3},
        {"below the turned sprite's origin", 408, 208, 0x000000, 3},
    };
    for (const Sample& s : samples)
    {
        char got[16];
        snprintf(got, sizeof got, "%06X", shot.At(s.x, s.y));
        EXPECT_TRUE(e2e::Near(shot.At(s.x, s.y), s.expected, s.tolerance))
            << s.what << " at (" << s.x << ", " << s.y << "): " << got;
    }
}
} // namespace
