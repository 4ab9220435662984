/*
 * Tests the skeletal animation built-ins by calling them by name in a small running game and
 * checking their answers, raised errors, log text and the state they leave behind. The fixture
 * fills in the game data, starts the game and creates two instances, one showing a skeleton sprite
 * and one a plain sprite, so that a call can be tried with and without skeleton state. The
 * remaining tests go below the built-ins, to image numbers, bounding boxes, reposing and polygon
 * collisions. The last test needs no game and pins the table of names and argument counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Array.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Room/Collision_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Function_StartedGame.h"
#include "kit/Kit_GameData.h"
#include "kit/Kit_Image.h"

const BuiltinTableRow* Skeleton_BuiltinRows(int32_t* count);
void Misc_RegisterBuiltins();

namespace
{
// The numbers here fix what the tests expect. The box is 20 by 10 from the root, and since
// skeleton y points up while room y points down, an instance at 100, 100 has it at x 100..120, y
// 90..100. The hand's 8 by 8 region is centred on the arm, 4 to the right, so it covers x
// 100..108, y 96..104. The skin blue has no attachments, and only walk carries the event ping.
const char* const kJson = R"({
 "bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 4}],
 "slots": [{"name": "body", "bone": "root", "attachment": "box"}, {"name": "hand", "bone": "arm", "attachment": "r"}],
 "skins": [{"name": "default", "attachments": {
   "body": {"box": {"type": "boundingbox", "vertices": [0, 0, 20, 0, 20, 10, 0, 10]}},
   "hand": {"r": {"width": 8, "height": 8}}}}, {"name": "blue"}],
 "events": {"ping": {}},
 "animations": {"walk": {"events": [{"time": 0.1, "name": "ping"}], "duration": 1}, "run": {"duration": 2}}
})";

// Sprites are addressed by their position in the sprite list: 0 is the skeleton, 1 has no frames
// and 2 is the cropped bitmap. Both instances come from the same object and differ only in
// position and sprite.
class SkeletonBuiltins : public fntest::StartedGame
{
  protected:
    void RegisterGroups() override
    {
        Graphics_RegisterBuiltins();
        DS_RegisterBuiltins();
        Misc_RegisterBuiltins();
    }
    void SetUp() override
    {
        // The base set-up runs before g is filled, and g has to be complete before Start(),
        // because the instances created afterwards rely on its sprites and events.
        StartedGame::SetUp();
        kit::SpriteInfo skeleton;
        skeleton.name = "sprSkel";
        skeleton.kind = 2;
        // The atlas region is called r like the hand's attachment in the JSON, which is how the
        // attachment finds its image.
        skeleton.skeletonBody = kit::SkeletonBody(0, kJson, "page p.png 8 8\nregion r 0 0 8 8\n", {});
        kit::SpriteInfo plain;
        plain.name = "sprPlain";
        // An 8 x 8 image cropped to 6 x 6 on a 16 x 16 page, one pixel in.
        g.setup.textures.push_back({0, 0, kit::PNGFile(std::vector<uint8_t>(16 * 16 * 4, 255), 16, 16)});
        kit::TexturePageInfo entry;
        // The 6 by 6 crop differs from the original 8 by 8, which brings on the cropping warning,
        // and the offset of 1 is later taken off an attachment's x.
        entry.x = 2, entry.y = 3, entry.w = entry.h = entry.cropWidth = entry.cropHeight = 6;
        entry.xOffset = entry.yOffset = 1;
        entry.originalWidth = entry.originalHeight = 8;
        g.setup.texturePages.push_back(entry);
        kit::SpriteInfo cropped;
        cropped.name = "sprCropped";
        cropped.width = cropped.height = 8;
        cropped.frames = {0};
        // The order matters, since the tests pass these positions as sprite numbers; any number
        // from 3 up names no sprite.
        g.setup.sprites = {skeleton, plain, cropped};
        m_object = g.Object("obj");
        // Other event 58 counts into a global.
        g.Event(m_object, 0, 0, g.Code("zero58", "push.d 0\nconv.d.v\npop.v.v global.count58\nexit.i\n"));
        // This code reads the counter before adding to it, so zero58 in event 0, 0 has to give it
        // a value first.
        g.Event(m_object, 7, 58,
                g.Code("count58", "push.v global.count58\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.count58\nexit.i\n"));
        Start();
        kit::StdoutCapture capture;
        m_skel = Run_CreateInstance(m_object, 100, 100);
        m_skel->SetSpriteIndex(0);
        m_plain = Run_CreateInstance(m_object, 0, 0);
        m_plain->SetSpriteIndex(1);
    }
    // Reads the counter back through a built-in, so the test sees the same global that the event
    // code writes.
    double Count58() { return Do("variable_global_get", {S("count58")}).real; }
    int32_t m_object = -1;
    CInstance* m_skel = nullptr;
    CInstance* m_plain = nullptr;
};

TEST_F(SkeletonBuiltins, ResultsWithAndWithoutSkeletonState)
{
    // Walk lasts 1 second, so its frame count equals the frame rate, cut to a whole number as the
    // built-in answers it.
    const double rate = std::trunc(Skeleton_GameFrameRate());
    // Each row gives the answer for an instance with skeleton state and for one without. The
    // arguments come from a function so that both calls get freshly made values. A missing slot's
    // colour is 4294967295, all 32 bits set and read as unsigned, which keeps it apart from the -1
    // that means no skeleton.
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
    // The rows run in order on the same instance and their effects stay: run ends up on track 0,
    // walk on track 1 and the skin is blue. The checks after the loop depend on that.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Do(c.name, c.args(), m_skel).real, c.withState);
        EXPECT_EQ(Do(c.name, c.args(), m_plain).real, c.without);
    }
    // Asking a plain instance must not create skeleton state for it as a side effect.
    EXPECT_EQ(m_plain->GetSkeletonInstance(), nullptr);
    EXPECT_EQ(Do("skeleton_animation_get", {}, m_skel).text, "run");
    EXPECT_EQ(Do("skeleton_animation_get_ext", {R(1)}, m_skel).text, "walk");
    EXPECT_EQ(Do("skeleton_animation_get", {}, m_plain).text, "");
    EXPECT_EQ(Do("skeleton_skin_get", {R(0), R(0)}, m_skel).text, "blue");
    // The product is worked out in float and then widened, because the comparison is exact and a
    // double product could differ in the last digits.
    EXPECT_EQ(Do("skeleton_animation_get_event_frames", {S("walk"), S("ping")}, m_skel).array,
              (std::vector<double>{double(0.1f * float(Skeleton_GameFrameRate()))}));
    // Run has no ping, and the answer is then an array holding a single -1, not an empty array.
    EXPECT_EQ(Do("skeleton_animation_get_event_frames", {S("run"), S("ping")}, m_skel).array,
              (std::vector<double>{-1}));
    // A number that names no sprite empties the slot.
    Do("skeleton_skin_set", {S("default"), R(0)}, m_skel);
    // Region r belongs to the default skin and blue holds no attachments, so the skin is switched
    // back before this check.
    EXPECT_EQ(Do("skeleton_attachment_get", {S("hand"), R(0)}, m_skel).text, "r");
    Do("skeleton_attachment_set", {S("hand"), R(99)}, m_skel);
    EXPECT_EQ(Do("skeleton_attachment_get", {S("hand"), R(0)}, m_skel).text, "");
    // The skeleton has one bounding box, so index 5 is past the end; the answer is still a
    // two-entry array, starting with 0.
    fntest::Outcome bounds = Do("skeleton_get_bounds", {R(5)}, m_skel);
    EXPECT_EQ(bounds.array.size(), 2u);
    EXPECT_EQ(bounds.array[0], 0);
}

TEST_F(SkeletonBuiltins, SpriteListsAndTheirErrors)
{
    const double list = Real("ds_list_create", {});
    // These two calls answer -1 even when they succeed, so success shows only in the list. They
    // add to the list without clearing it: two animations and then two bones make 4.
    EXPECT_EQ(Do("skeleton_animation_list", {R(0), R(list)}).real, -1);
    EXPECT_EQ(Do("skeleton_bone_list", {R(0), R(list)}).real, -1);
    EXPECT_EQ(Real("ds_list_size", {R(list)}), 4); // walk, run, root, arm
    EXPECT_EQ(Text("ds_list_find_value", {R(list), R(3)}), "arm");
    const fntest::Outcome notSkeleton = Do("skeleton_slot_list", {R(1), R(list)});
    EXPECT_TRUE(notSkeleton.raised);
    EXPECT_NE(notSkeleton.message.find("skeleton_slot_list: Sprite is not a Skeleton"), std::string::npos);
    // Sprite 7 does not exist and gets the same complaint as a sprite that is no skeleton. The
    // text matched here says skeleton_slot_map, not the name that was called.
    EXPECT_NE(Do("skeleton_slot_data", {R(7), R(list)}).message.find("skeleton_slot_map: Sprite is not a Skeleton"),
              std::string::npos);
    EXPECT_NE(Do("skeleton_skin_list", {R(0), R(55)}).message.find("Data structure with index does not exist."),
              std::string::npos);
    // Unlike the list calls above, this one answers 1. It adds one entry for each of the two
    // slots, taking the list from 4 to 6.
    EXPECT_EQ(Do("skeleton_slot_data", {R(0), R(list)}).real, 1);
    EXPECT_EQ(Real("ds_list_size", {R(list)}), 6);
}

TEST_F(SkeletonBuiltins, DrawSwitchesTextureBuiltInsAndTheSlotSearch)
{
    EXPECT_EQ(Do("draw_get_enable_skeleton_blendmodes", {}).real, 0);
    Do("draw_enable_skeleton_blendmodes", {R(1)});
    EXPECT_EQ(Do("draw_get_enable_skeleton_blendmodes", {}).real, 1);
    Do("draw_enable_skeleton_blendmodes", {R(0)});
    EXPECT_EQ(Do("draw_get_enable_skeleton_blendmodes", {}).real, 0);

    // 3 is no power of two, and 0 and -2 are not positive. A refused value must leave the scale at
    // 1.
    for (double bad : {3.0, 0.0, -2.0})
    {
        SCOPED_TRACE(bad);
        const fntest::Outcome o = Do("texture_global_scale", {R(bad)});
        EXPECT_TRUE(o.raised);
        EXPECT_NE(o.message.find("texture global scale needs to be a positive power of 2 integer"), std::string::npos);
        EXPECT_EQ(g_TextureGlobalScale, 1.0f);
    }
    EXPECT_FALSE(Do("texture_global_scale", {R(4)}).raised);
    EXPECT_EQ(g_TextureGlobalScale, 4.0f);
    // The scale is a global that outlives this test, so it goes back to 1 for whatever runs next.
    Do("texture_global_scale", {R(1)});
    // A plain texture id, or a value naming no page entry, gives the whole texture.
    EXPECT_EQ(Do("texture_get_uvs", {R(-1)}).array, (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));
    EXPECT_EQ(Do("texture_get_uvs", {R(123456789)}).array, (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));

    // The slot search fills the list, the last drawn slot first; the result is no array.
    const double list = Real("ds_list_create", {});
    // With the instance here, the point 104, 98 lies inside both the hand's region (x 100..108, y
    // 96..104) and the body's box (x 100..120, y 90..100), so both slots are found.
    m_skel->i_x = 100, m_skel->i_y = 100;
    const fntest::Outcome found = Do("skeleton_find_slot", {R(104), R(98), R(list)}, m_skel);
    EXPECT_NE(found.kind, uint32_t(VALUE_ARRAY));
    ASSERT_EQ(Real("ds_list_size", {R(list)}), 2);
    EXPECT_EQ(Text("ds_list_find_value", {R(list), R(0)}), "hand");
    EXPECT_EQ(Text("ds_list_find_value", {R(list), R(1)}), "body");
    EXPECT_NE(Do("skeleton_find_slot", {R(0), R(0), R(77)}, m_skel).message.find("Data structure with index does not exist."),
              std::string::npos);
    // The same missing list raises nothing here: without a skeleton the call ends before the list
    // matters.
    EXPECT_FALSE(Do("skeleton_find_slot", {R(0), R(0), R(77)}, m_plain).raised);

    // Drawing built-ins answer -1 and log what they cannot find.
    EXPECT_EQ(Do("draw_skeleton_instance", {R(99999), S(""), S(""), R(0), R(0), R(0), R(1), R(1), R(0), R(0xFFFFFF),
                                            R(1)})
                  .real,
              -1);
    EXPECT_NE(log.text.find("skeleton_draw_instance: could not find specified instance 99999"), std::string::npos);
    // This instance exists, so the lookup succeeds and the log complains about the missing
    // skeleton instead.
    Do("draw_skeleton_instance", {R(m_plain->m_id), S(""), S(""), R(0), R(0), R(0), R(1), R(1), R(0), R(0xFFFFFF), R(1)});
    EXPECT_NE(log.text.find("does not have skeleton data"), std::string::npos);
}

TEST_F(SkeletonBuiltins, ImageNumberIndexAndBoxOfASkeletonInstance)
{
    EXPECT_EQ(Sprite_Data(0)->num_subimages, 0x7FFFFFFF); // as the record reader leaves every skeleton
    // Version-2 game: the sprite's own speed (30 frames a second) times the animation's length.
    EXPECT_EQ(m_skel->GetImageNumber(), 30); // walk, 1 s
    // 15 of 30 images is halfway through walk, the fraction that has to survive the change of
    // animation below.
    m_skel->i_imageindex = 15;
    EXPECT_EQ(m_skel->GetImageIndex(), 15);
    // The mix time has to be in place before the animation is set, since it is looked up at the
    // moment of the change. Run lasts 2 seconds, giving 60 images, and the kept fraction of 0.5
    // gives index 30.
    Do("skeleton_animation_mix", {S("walk"), S("run"), R(0.5)}, m_skel);
    Do("skeleton_animation_set", {S("run")}, m_skel); // mixed in: the index keeps running
    EXPECT_EQ(m_skel->GetImageNumber(), 60);
    EXPECT_EQ(m_skel->GetImageIndex(), 30); // the same fraction of the longer animation
    EXPECT_EQ(m_plain->GetImageNumber(), 0);
    // Marks the box as out of date so that the next call works it out again from the skeleton.
    m_skel->m_instFlags |= IF_BBOXDIRTY;
    Compute_BoundingBox(m_skel, false);
    EXPECT_EQ(m_skel->i_bbox[0], 100);
    // The top is 100 - 10 = 90, because the box rises upwards from the instance's origin.
    EXPECT_EQ(m_skel->i_bbox[1], 90);
    EXPECT_EQ(m_skel->i_bbox[2], 120);
    EXPECT_EQ(m_skel->i_bbox[3], 100);
}

TEST_F(SkeletonBuiltins, AttachmentsMadeFromSprites)
{
    // sprPlain has no frames on pages: refused with the message.
    EXPECT_EQ(Do("skeleton_attachment_create", {S("made"), R(1), R(0), R(0), R(0), R(1), R(1), R(0)}, m_skel).real, -1);
    EXPECT_NE(log.text.find("ERROR: Sprite 'sprPlain' is not valid for use as an attachment"), std::string::npos);
    // A skeleton sprite is no bitmap.
    EXPECT_EQ(Do("skeleton_attachment_create", {S("made"), R(0), R(0), R(0), R(0), R(1), R(1), R(0)}, m_skel).real, -1);
    EXPECT_NE(log.text.find("(must be a bitmap)"), std::string::npos);
    // Sprite 2 is usable, so it is the instance's lack of a skeleton that brings the -1.
    EXPECT_EQ(Do("skeleton_attachment_create", {S("made"), R(2), R(0), R(0), R(0), R(1), R(1), R(0)}, m_plain).real, -1);
    // A cropped frame is still made, after the warning.
    log.text.clear();
    EXPECT_EQ(Do("skeleton_attachment_create_colour",
                 {S("made"), R(2), R(0), R(1), R(2), R(1), R(1), R(0), R(0x0000FF), R(0.5)}, m_skel)
                  .real,
              1);
    EXPECT_NE(log.text.find("WARNING: Sprite 'sprCropped' is cropped, sprites used by Spine must be uncropped"),
              std::string::npos)
        << log.text;
    CSkeletonInstance* s = m_skel->GetSkeletonInstance();
    // The refused attempts above left nothing behind; only the successful one is counted.
    ASSERT_EQ(s->m_createdCount, 1);
    const sk::Attachment* a = s->m_createdAttachments[0];
    // The width is that of the cropped image, 6, not the original 8.
    EXPECT_EQ(a->width, 6);
    EXPECT_EQ(a->x, 1 - 1); // the x argument less the entry's x offset
    // Colours keep red in the lowest byte, so 0x0000FF becomes r 1 and g 0, while alpha comes from
    // its own argument.
    EXPECT_FLOAT_EQ(a->color.r, 1);
    EXPECT_FLOAT_EQ(a->color.g, 0);
    EXPECT_FLOAT_EQ(a->color.a, 0.5f);
    Do("skeleton_attachment_set", {S("hand"), S("made")}, m_skel);
    EXPECT_EQ(Do("skeleton_attachment_get", {S("hand"), R(0)}, m_skel).text, "made");
    // A sprite number makes an attachment named like the sprite once.
    Do("skeleton_attachment_set", {S("body"), R(2)}, m_skel);
    Do("skeleton_attachment_set", {S("body"), R(2)}, m_skel);
    EXPECT_EQ(Do("skeleton_attachment_get", {S("body"), R(0)}, m_skel).text, "sprCropped");
    // One is the attachment made by name above and the other came from sprite 2; the second
    // identical call reused it.
    EXPECT_EQ(s->m_createdCount, 2);
}

// A second Update with unchanged arguments must not advance or reapply the animation, yet event 58
// still runs, so event code can adjust bones each time. The test plants a bone rotation by hand
// and checks that it survives.
TEST_F(SkeletonBuiltins, AnIdenticalReposeOnlyRerunsTheAnimationUpdateEvent)
{
    CSkeletonInstance* s = m_skel->GetSkeletonInstance();
    ASSERT_NE(s, nullptr);
    s->Update(m_skel, nullptr, 3, 100, 100, 1, 1, 0);
    EXPECT_EQ(Count58(), 1);
    // Remembered so that the repeated call can be shown not to move the track on.
    const float t = s->m_state->GetCurrent(0)->trackTime;
    s->m_skeleton->bones[1].rotation = 77; // a real pose would put the setup rotation back
    s->Update(m_skel, nullptr, 3, 100, 100, 1, 1, 0);
    EXPECT_EQ(Count58(), 2);
    EXPECT_EQ(s->m_state->GetCurrent(0)->trackTime, t);
    EXPECT_EQ(s->m_skeleton->bones[1].rotation, 77);
    // The world transform and the bounds are brought up to date with it.
    EXPECT_NEAR(s->m_skeleton->bones[1].c, std::sin(77 * M_PI / 180) * -1, 1e-5);
    // Without an instance there is nothing to run the event on, so the count stays at 2.
    s->Update(nullptr, nullptr, 3, 100, 100, 1, 1, 0);
    EXPECT_EQ(Count58(), 2);
}

TEST_F(SkeletonBuiltins, InstancesOfSkeletonSpritesMeetThroughTheirPolygons)
{
    // m_skel's box polygon covers x 100..120, y 90..100.
    CInstance* other = Run_CreateInstance(m_object, 110, 95);
    other->SetSpriteIndex(0);
    struct Case
    {
        const char* what;
        float x, y;
        bool hit;
    } cases[] = {
        {"overlapping", 110, 95, true},
        {"apart", 300, 300, false},
        {"NaN never collides", NAN, 95, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        other->i_x = c.x, other->i_y = c.y;
        // The position was written straight into the fields, so the box has to be marked out of
        // date or the collision would use the old place.
        other->m_instFlags |= IF_BBOXDIRTY;
        EXPECT_EQ(Collision_Instance(m_skel, other, true), c.hit);
        // The answer must not depend on which instance is asked first.
        EXPECT_EQ(Collision_Instance(other, m_skel, true), c.hit);
    }
    // This ellipse lies wholly inside the polygon and still counts as a hit, unlike the enclosed
    // line below. The next one starts at x 125, beyond the right edge at 120.
    EXPECT_TRUE(m_skel->CollisionEllipse(true, 105, 92, 115, 98));
    EXPECT_FALSE(m_skel->CollisionEllipse(true, 125, 92, 135, 98));
    // The line runs from 90 to 130 and so crosses the edges at x 100 and x 120.
    EXPECT_TRUE(m_skel->CollisionLine(true, 90, 95, 130, 95));
    EXPECT_FALSE(m_skel->CollisionLine(true, 102, 95, 110, 95)); // wholly inside: segments only
}

TEST(SkeletonBuiltinRows, NamesAndCountsInOrder)
{
    int32_t n = 0;
    const BuiltinTableRow* rows = Skeleton_BuiltinRows(&n);
    std::string all;
    // Joins the rows into one string of name/count pairs, each followed by a space, so a renamed,
    // moved, added or removed row or a changed argument count fails the comparison. The expected
    // text must therefore also end in a space, and a new built-in needs its entry at the matching
    // place.
    for (int32_t i = 0; i < n; ++i) all += std::string(rows[i].name) + "/" + std::to_string(rows[i].argCount) + " ";
    EXPECT_EQ(all,
              "skeleton_animation_set/1 skeleton_animation_set_ext/2 skeleton_animation_get/0 "
              "skeleton_animation_get_ext/1 skeleton_animation_clear/1 skeleton_animation_mix/3 "
              "skeleton_animation_get_duration/1 skeleton_animation_get_frames/1 skeleton_animation_get_frame/1 "
              "skeleton_animation_set_frame/2 skeleton_animation_get_event_frames/2 skeleton_skin_set/2 "
              "skeleton_skin_get/2 skeleton_attachment_set/2 skeleton_attachment_get/2 skeleton_attachment_create/8 "
              "skeleton_attachment_create_colour/10 skeleton_attachment_create_color/10 skeleton_slot_colour_set/3 "
              "skeleton_slot_color_set/3 skeleton_slot_colour_get/1 skeleton_slot_color_get/1 "
              "skeleton_slot_alpha_get/1 skeleton_slot_data_instance/1 skeleton_collision_draw_set/1 "
              "skeleton_bone_data_get/2 skeleton_bone_data_set/2 skeleton_bone_state_get/2 skeleton_bone_state_set/2 "
              "skeleton_get_minmax/0 skeleton_get_num_bounds/0 skeleton_get_bounds/1 skeleton_find_slot/3 "
              "skeleton_animation_list/2 skeleton_skin_list/2 skeleton_bone_list/2 skeleton_slot_list/2 "
              "skeleton_slot_data/2 draw_skeleton/11 draw_skeleton_time/11 draw_skeleton_instance/11 "
              "draw_skeleton_collision/9 draw_enable_skeleton_blendmodes/1 draw_get_enable_skeleton_blendmodes/0 "
              "texture_global_scale/1 texture_get_uvs/1 ");
}
} // namespace
