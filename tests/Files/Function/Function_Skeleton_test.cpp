#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Array.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Function_StartedGame.h"
#include "kit/Kit_GameData.h"

const BuiltinTableRow* Skeleton_BuiltinRows(int32_t* count);

namespace
{
const char* const kJson = R"({
 "bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 4}],
 "slots": [{"name": "body", "bone": "root", "attachment": "box"}, {"name": "hand", "bone": "arm", "attachment": "r"}],
 "skins": [{"name": "default", "attachments": {
   "body": {"box": {"type": "boundingbox", "vertices": [0, 0, 20, 0, 20, 10, 0, 10]}},
   "hand": {"r": {"width": 8, "height": 8}}}}, {"name": "blue"}],
 "events": {"ping": {}},
 "animations": {"walk": {"events": [{"time": 0.1, "name": "ping"}], "duration": 1}, "run": {"duration": 2}}
})";

class SkeletonBuiltins : public fntest::StartedGame
{
  protected:
    void RegisterGroups() override
    {
        Graphics_RegisterBuiltins();
        DS_RegisterBuiltins();
    }
    void SetUp() override
    {
        StartedGame::SetUp();
        kit::SpriteInfo skeleton;
        skeleton.name = "sprSkel";
        skeleton.kind = 2;
        skeleton.skeletonBody = kit::SkeletonBody(0, kJson, "page p.png 8 8\nregion r 0 0 8 8\n", {});
        kit::SpriteInfo plain;
        plain.name = "sprPlain";
        g.setup.sprites = {skeleton, plain};
        m_object = g.Object("obj");
        Start();
        kit::StdoutCapture capture;
        m_skel = Run_CreateInstance(m_object, 100, 100);
        m_skel->SetSpriteIndex(0);
        m_plain = Run_CreateInstance(m_object, 0, 0);
        m_plain->SetSpriteIndex(1);
    }
    int32_t m_object = -1;
    CInstance* m_skel = nullptr;
    CInstance* m_plain = nullptr;
};

TEST_F(SkeletonBuiltins, ResultsWithAndWithoutSkeletonState)
{
    const double rate = std::trunc(Skeleton_GameFrameRate());
    struct Case
    {
        const char* name;
        std::vector<RValue> (*args)();
        double withState, without;
    } cases[] = {
        {"skeleton_animation_set", [] { return std::vector<RValue>{S("run")}; }, 1, 0},
        {"skeleton_animation_set_ext", [] { return std::vector<RValue>{S("walk"), R(1)}; }, 1, -1},
        {"skeleton_animation_mix", [] { return std::vector<RValue>{S("run"), S("walk"), R(0.5)}; }, 1, -1},
        {"skeleton_animation_get_duration", [] { return std::vector<RValue>{S("run")}; }, 2, 0},
        {"skeleton_animation_get_frames", [] { return std::vector<RValue>{S("walk")}; }, rate, 0},
        {"skeleton_animation_get_frame", [] { return std::vector<RValue>{R(0)}; }, 0, -1},
        {"skeleton_skin_set", [] { return std::vector<RValue>{S("blue"), R(0)}; }, 1, -1},
        {"skeleton_slot_colour_get", [] { return std::vector<RValue>{S("missing")}; }, 4294967295.0, -1},
        {"skeleton_slot_alpha_get", [] { return std::vector<RValue>{S("missing")}; }, 1, -1},
        {"skeleton_collision_draw_set", [] { return std::vector<RValue>{R(1)}; }, 1, -1},
        {"skeleton_get_num_bounds", [] { return std::vector<RValue>{}; }, 1, 0},
        {"skeleton_bone_data_get", [] { return std::vector<RValue>{S("arm"), R(999)}; }, 0, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Do(c.name, c.args(), m_skel).real, c.withState);
        EXPECT_EQ(Do(c.name, c.args(), m_plain).real, c.without);
    }
    EXPECT_EQ(m_plain->GetSkeletonInstance(), nullptr);
    EXPECT_EQ(Do("skeleton_animation_get", {}, m_skel).text, "run");
    EXPECT_EQ(Do("skeleton_animation_get_ext", {R(1)}, m_skel).text, "walk");
    EXPECT_EQ(Do("skeleton_animation_get", {}, m_plain).text, "");
    EXPECT_EQ(Do("skeleton_skin_get", {R(0), R(0)}, m_skel).text, "blue");
    EXPECT_EQ(Do("skeleton_animation_get_event_frames", {S("walk"), S("ping")}, m_skel).array,
              (std::vector<double>{double(0.1f * float(Skeleton_GameFrameRate()))}));
    EXPECT_EQ(Do("skeleton_animation_get_event_frames", {S("run"), S("ping")}, m_skel).array,
              (std::vector<double>{-1}));
    // A number that names no sprite empties the slot.
    Do("skeleton_skin_set", {S("default"), R(0)}, m_skel);
    EXPECT_EQ(Do("skeleton_attachment_get", {S("hand"), R(0)}, m_skel).text, "r");
    Do("skeleton_attachment_set", {S("hand"), R(99)}, m_skel);
    EXPECT_EQ(Do("skeleton_attachment_get", {S("hand"), R(0)}, m_skel).text, "");
    fntest::Outcome bounds = Do("skeleton_get_bounds", {R(5)}, m_skel);
    EXPECT_EQ(bounds.array.size(), 2u);
    EXPECT_EQ(bounds.array[0], 0);
}

TEST_F(SkeletonBuiltins, SpriteListsAndTheirErrors)
{
    const double list = Real("ds_list_create", {});
    EXPECT_EQ(Do("skeleton_animation_list", {R(0), R(list)}).real, -1);
    EXPECT_EQ(Do("skeleton_bone_list", {R(0), R(list)}).real, -1);
    EXPECT_EQ(Real("ds_list_size", {R(list)}), 4); // walk, run, root, arm
    EXPECT_EQ(Text("ds_list_find_value", {R(list), R(3)}), "arm");
    const fntest::Outcome notSkeleton = Do("skeleton_slot_list", {R(1), R(list)});
    EXPECT_TRUE(notSkeleton.raised);
    EXPECT_NE(notSkeleton.message.find("skeleton_slot_list: Sprite is not a Skeleton"), std::string::npos);
    EXPECT_NE(Do("skeleton_slot_data", {R(7), R(list)}).message.find("skeleton_slot_map: Sprite is not a Skeleton"),
              std::string::npos);
    EXPECT_NE(Do("skeleton_skin_list", {R(0), R(55)}).message.find("Data structure with index does not exist."),
              std::string::npos);
    EXPECT_EQ(Do("skeleton_slot_data", {R(0), R(list)}).real, 1);
    EXPECT_EQ(Real("ds_list_size", {R(list)}), 6);
}

TEST(SkeletonBuiltinRows, NamesAndCountsInOrder)
{
    int32_t n = 0;
    const BuiltinTableRow* rows = Skeleton_BuiltinRows(&n);
    std::string all;
    for (int32_t i = 0; i < n; ++i) all += std::string(rows[i].name) + "/" + std::to_string(rows[i].argCount) + " ";
    EXPECT_EQ(all,
              "skeleton_animation_set/1 skeleton_animation_set_ext/2 skeleton_animation_get/0 "
              "skeleton_animation_get_ext/1 skeleton_animation_clear/1 skeleton_animation_mix/3 "
              "skeleton_animation_get_duration/1 skeleton_animation_get_frames/1 skeleton_animation_get_frame/1 "
              "skeleton_animation_set_frame/2 skeleton_animation_get_event_frames/2 skeleton_skin_set/2 "
              "skeleton_skin_get/2 skeleton_attachment_set/2 skeleton_attachment_get/2 skeleton_slot_colour_set/3 "
              "skeleton_slot_color_set/3 skeleton_slot_colour_get/1 skeleton_slot_color_get/1 "
              "skeleton_slot_alpha_get/1 skeleton_slot_data_instance/1 skeleton_collision_draw_set/1 "
              "skeleton_bone_data_get/2 skeleton_bone_data_set/2 skeleton_bone_state_get/2 skeleton_bone_state_set/2 "
              "skeleton_get_minmax/0 skeleton_get_num_bounds/0 skeleton_get_bounds/1 skeleton_animation_list/2 "
              "skeleton_skin_list/2 skeleton_bone_list/2 skeleton_slot_list/2 skeleton_slot_data/2 ");
}
} // namespace
