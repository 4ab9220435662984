// Writes the bundled demo game with the test kit: three rooms that follow one another, objects
// that say what their events do, and a game that ends by itself in its last room.
#include <cstdio>
#include <string>

#include "kit/Kit_Game.h"

namespace
{
constexpr int kCreate = 0, kAlarm = 2, kOther = 7, kCleanUp = 12;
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

    const char* names[3] = {"room_welcome", "room_middle", "room_last"};
    for (int i = 0; i < 3; ++i)
    {
        kit::RoomInfo room;
        room.name = names[i];
        room.speed = 30;
        room.creationCode = g.Say(std::string(names[i]) + "_code", {std::string("Demo: entered ") + names[i]});
        const int r = g.Room(room);
        if (i < 2) g.Place(r, guide, 100, 100);
        if (i == 0) g.Place(r, companion, 200, 100);
        if (i == 2) g.Place(r, finale, 300, 100);
    }

    if (!kit::WriteFile(argv[1], g.Build()))
    {
        fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
