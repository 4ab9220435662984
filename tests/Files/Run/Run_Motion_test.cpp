// The motion stage and the timelines in whole frames: a kit game is loaded as start-up loads it,
// started, and its frames are run by hand.
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Game.h"

namespace
{
constexpr int kCreate = 0, kStep = 3, kOther = 7;
constexpr int kWalkerObject = 1; // the object the spawner makes (the second one added)

// Test built-ins: put self on path 0 (relative, restarting at its end, so fast that every step
// reaches the end), and make a walker.
void F_TestPathStart(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    self->StartPath(0, true, 1, 100.0f, 1.0f, 0.0f);
}
void F_TestSpawnWalker(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    Run_CreateInstance(kWalkerObject, 0.0f, 0.0f);
}

std::string Number(double v) { return "push.d " + std::to_string(v) + "\nconv.d.v\n"; }
std::string Write(const std::string& target, double v) { return Number(v) + "pop.v.v " + target + "\n"; }
std::string Call(const char* name) { return std::string("call.i ") + name + " 0\npopz.v\n"; }

class MotionFrameTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        static bool registered = false;
        if (!registered)
        {
            BuiltinRegistry_Add("test_path_start", F_TestPathStart, 0, 0);
            BuiltinRegistry_Add("test_spawn_walker", F_TestSpawnWalker, 0, 0);
            BuiltinVariables_Init(); // so that x, y and the timeline variables name the built-ins
        }
        registered = true;
        GameData_Free();
        GameHeader_Reset();
        GameData_SetFileName("kit.unx");
        Object_InitRegistry();
        RoomChangeCode = -1;
    }
    void TearDown() override
    {
        if (m_started)
            Run_EndGame();
        Run_FreeCarriedInstances();
        Room_FreeAll();
        Object_FreeEventLists();
        InstanceIdMap_Free();
        Object_FreeAll();
        Path_FreeAll();
        TimeLine_FreeAll();
        CodeList_Free();
        GameData_Free();
        GameHeader_Reset();
        GC_ReleaseGlobalObject();
        GC_CollectAll();
        RoomChangeCode = -1;
        g_PerformEventDepth = 0;
    }

    GameDataResult Load(kit::GameBuilder& game)
    {
        image = game.Build();
        kit::StdoutCapture capture;
        const bool prescan = GameData_Prescan(image.data(), uint32_t(image.size()));
        const GameDataResult result =
            prescan ? GameData_ProcessChunks(image.data(), uint32_t(image.size())) : GameDataResult::Refused;
        log = capture.Text();
        return result;
    }

    std::string Start()
    {
        kit::StdoutCapture capture;
        Run_ResetGameState();
        Run_StartGame();
        m_started = true;
        return Said(capture.Text());
    }

    std::string Frame()
    {
        kit::StdoutCapture capture;
        Run_UpdateFrame();
        return Said(capture.Text());
    }

    // The lines the game's events wrote that begin with '@', joined with ';'.
    static std::string Said(const std::string& text)
    {
        std::string said;
        size_t at = 0;
        while (at < text.size())
        {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            if (text[at] == '@')
                said += text.substr(at + 1, end - at - 1) + ";";
            at = end + 1;
        }
        return said;
    }

    kit::Bytes image;
    std::string log;
    bool m_started = false;
};
} // namespace

TEST_F(MotionFrameTest, AnInstanceMadeThisFrameHearsOfItsPathEndOnlyFromTheNextFrame)
{
    kit::GameBuilder g;
    kit::PathInfo line;
    line.name = "path_line";
    line.points = {{0, 0, 100}, {4, 0, 100}};
    g.setup.paths.push_back(line);
    const int spawner = g.Object("obj_spawner");
    const int walker = g.Object("obj_walker");
    ASSERT_EQ(walker, kWalkerObject);
    const int old = g.Object("obj_old_walker");
    // The spawner makes a walker in every frame's step.
    g.Event(spawner, kStep, 0, g.Code("spawner_step", Call("test_spawn_walker")));
    const int start = g.Code("walker_create", Call("test_path_start"));
    g.Event(walker, kCreate, 0, start);
    g.Event(old, kCreate, 0, start);
    g.Event(walker, kOther, EVENT_OTHER_END_OF_PATH, g.Say("walker_end", {"@end new"}));
    g.Event(old, kOther, EVENT_OTHER_END_OF_PATH, g.Say("old_end", {"@end old"}));
    const int room = g.Room(kit::RoomInfo{});
    g.Place(room, old);
    g.Place(room, spawner);
    ASSERT_EQ(Load(g), GameDataResult::Ok) << log;
    Start();

    // A walker made in a frame's step reaches its path's end in the same frame's motion stage, but
    // the event is raised for it only from the next frame on.
    auto walkers = [&] {
        int n = 0;
        for (CInstance* inst = g_CurrentRoom->m_pFirstActive; inst != nullptr; inst = inst->m_pNextActive)
            if (inst->m_objectIndex == walker && inst->i_pathinfo != nullptr && inst->i_pathinfo->pathIndex == 0 &&
                inst->i_pathinfo->position == 0.0f) // reached the end and restarted
                ++n;
        return n;
    };
    EXPECT_EQ(Frame(), "end old;");
    EXPECT_EQ(walkers(), 1);
    EXPECT_EQ(Frame(), "end old;end new;");
    EXPECT_EQ(walkers(), 2);
    EXPECT_EQ(Frame(), "end old;end new;end new;");
}

TEST_F(MotionFrameTest, ATimelineMomentSetsThePosition)
{
    kit::GameBuilder g;
    const int player = g.Object("obj_player");
    const int first = g.Say("moment_0", {"@moment 0"});
    const int second = g.Say("moment_2", {"@moment 2"}, Write("self.x", 123) + Write("self.y", 45));
    kit::TimeLineInfo timeline;
    timeline.name = "tl_jump";
    timeline.moments = {{0, first}, {2, second}};
    g.setup.timelines.push_back(timeline);
    g.Event(player, kCreate, 0,
            g.Code("player_create", Write("self.timeline_index", 0) + Write("self.timeline_running", 1)));
    const int room = g.Room(kit::RoomInfo{});
    g.Place(room, player, 10, 20);
    ASSERT_EQ(Load(g), GameDataResult::Ok) << log;
    Start();
    CInstance* inst = g_CurrentRoom->m_pFirstActive;
    ASSERT_NE(inst, nullptr);

    EXPECT_EQ(Frame(), "moment 0;");
    EXPECT_EQ(Frame(), "");
    EXPECT_EQ(inst->i_x, 10.0f);
    EXPECT_EQ(Frame(), "moment 2;");
    EXPECT_EQ(inst->i_x, 123.0f);
    EXPECT_EQ(inst->i_y, 45.0f);
    // The moment runs after the frame saved the previous position.
    EXPECT_EQ(inst->i_xprevious, 10.0f);
    EXPECT_EQ(inst->i_yprevious, 20.0f);
    EXPECT_EQ(Frame(), "");
    EXPECT_EQ(inst->i_xprevious, 123.0f);
}
