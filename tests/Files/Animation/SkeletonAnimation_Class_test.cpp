/*
 * Checks posing, animation tracks, collision queries, slot and bone access and record loading of
 * skeletal sprites, without drawing. The instance tests build a small skeleton in memory, attach
 * one or more instances to its sprite and compare fields or answers with numbers worked out by
 * hand. Instances are declared after the sprite they are given, so they are destroyed before it.
 * The record tests go the longer way: they build a whole game image, load it and read the sprite
 * back from the global table. Lists, maps, sprites and textures are global too, so the tests that
 * create them empty them afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DS_Services.h"
#include "Files/Support/Support_Data_Structures.h"
#include "kit/Kit_GameData.h"
#include "kit/Kit_GameLoad.h"
#include "kit/Kit_Image.h"

namespace
{
// One root, an arm, a bounding box 20 x 10 on the root and an animation of 1/3 s (10 frames at 30).
const char* const kSkeleton = R"({
 "bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 4, "y": 0}],
 "slots": [{"name": "body", "bone": "root", "attachment": "box"}, {"name": "hand", "bone": "arm", "attachment": "r"}],
 "skins": [{"name": "default", "attachments": {
   "body": {"box": {"type": "boundingbox", "vertices": [0, 0, 20, 0, 20, 10, 0, 10]}},
   "hand": {"r": {"width": 8, "height": 8}}}}],
 "events": {"ping": {}},
 "animations": {
  "walk": {"bones": {"arm": {"rotate": [{"time": 0, "angle": 0}, {"time": 0.33333334, "angle": 90}]}},
           "events": [{"time": 0.1, "name": "ping"}, {"time": 0.2, "name": "ping"}]},
  "run": {"bones": {"arm": {"rotate": [{"time": 0, "angle": 10}, {"time": 1, "angle": 10}]}}}
 }})";
// The page is declared as 32 x 32 with a single 8 x 8 region. The region name matches the hand
// slot's attachment, which is how the skin entry finds its part of the page.
const char* const kAtlas = "page p.png 32 32\nregion r 0 0 8 8\n";

// Puts JSON and atlas back to back in one block, which is the form LoadFromData takes. Both texts
// can be replaced by a test; the defaults give the skeleton whose sizes the expected numbers rest
// on.
struct Loaded
{
    CSkeletonSprite sprite;
    Loaded(const std::string& json = kSkeleton, const std::string& atlas = kAtlas)
    {
        std::vector<uint8_t> block(json.begin(), json.end());
        block.insert(block.end(), atlas.begin(), atlas.end());
        // Each text is scrambled separately from its own first byte. One call over the joined
        // block would be a different operation, because the loader is given two lengths and treats
        // the texts as two pieces.
        Skeleton_Scramble(block.data(), int64_t(json.size()));
        Skeleton_Scramble(block.data() + json.size(), int64_t(atlas.size()));
        // No image: the page gets no texture.
        sprite.LoadFromData(block.data(), int32_t(json.size()), int32_t(atlas.size()), 0, 0, 0);
    }
};

// One row of the frame-step table. The direction is forced on the instance before the measured
// step, and newDirection is what must stand there afterwards.
struct Timing
{
    const char* what;
    int32_t direction;
    float from, to;
    // Signed distance in frames at 30 per second: -2 means that track time ran backward by two
    // frames.
    float advancedFrames;
    int32_t newDirection;
};

// The default animation is a loop of 10 frames, so a new frame number alone is ambiguous: going
// from 9 to 1 may be 8 back or 2 forward. The remembered direction settles it. With direction 1
// the step counts as +2, and with -1 the step from 1 to 9 counts as -2. Without a remembered
// direction, 2 to 8 is taken as it stands, +6. A plain single step sets the direction, while a
// wrap or jump leaves it at 0.
TEST(SkeletonInstance, FrameStepsMapOntoAnimationTime)
{
    Loaded l;
    ASSERT_TRUE(l.sprite.IsValid());
    const Timing cases[] = {
        {"a step forward", 0, 2, 3, 1, 1},
        {"a step back plays backward", 0, 3, 2, -1, -1},
        {"wrapping forward past the end", 1, 9, 1, 2, 0},
        {"wrapping backward past the start", -1, 1, 9, -2, 0},
        {"a jump is no step", 0, 2, 8, 6, 0},
        {"nearly a whole loop back counts as one forward", 0, 9, 0, 1, 0},
        {"frames wrap before the step", 0, 12, 13, 1, 1},
    };
    for (const Timing& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new instance for each row, so that neither track time nor direction carries over from
        // the row before.
        CSkeletonInstance inst(&l.sprite);
        // The first update only brings the instance to the starting frame. It may set a direction
        // of its own, which is why the field is overwritten after it and not before.
        inst.Update(nullptr, nullptr, c.from, 0, 0, 1, 1, 0);
        inst.m_direction = c.direction;
        // Read after the first update, so the difference covers the second step alone. For 12 to
        // 13 both frames wrap, to 2 and 3, and the difference is still one frame.
        const float before = inst.m_state->GetCurrent(0)->trackTime;
        inst.Update(nullptr, nullptr, c.to, 0, 0, 1, 1, 0);
        EXPECT_NEAR((inst.m_state->GetCurrent(0)->trackTime - before) * 30.0f, c.advancedFrames, 1e-3);
        EXPECT_EQ(inst.m_direction, c.newDirection);
    }
}

TEST(SkeletonInstance, IdenticalPoseWithoutContextDoesNothingAndNegativeScaleMirrors)
{
    Loaded l;
    CSkeletonInstance inst(&l.sprite);
    // The scale of -2 is split: the skeleton takes the sign as -1 and the root bone takes the size
    // as 2. Code that wants the full scale must combine both.
    inst.Update(nullptr, nullptr, 3, 50, 60, -2, 1, 0);
    EXPECT_EQ(inst.m_skeleton->scaleX, -1);
    EXPECT_EQ(inst.m_skeleton->bones[0].scaleX, 2);
    // A fresh skeleton posed at the origin, frame 0, is posed all the same.
    CSkeletonInstance fresh(&l.sprite);
    // These arguments could equal the initial values of a new instance. The arm's world x of 4,
    // its offset from the root, shows that the first update is not skipped as unchanged.
    fresh.Update(nullptr, nullptr, 0, 0, 0, 1, 1, 0);
    EXPECT_EQ(fresh.m_skeleton->bones[1].worldX, 4);
    const float t = inst.m_state->GetCurrent(0)->trackTime;
    // A marker value that no animation here produces. Posing again would overwrite it, so finding
    // 123 afterwards proves that the repeated update returned early.
    inst.m_skeleton->bones[1].rotation = 123; // an unchanged pose would not touch this
    inst.Update(nullptr, nullptr, 3, 50, 60, -2, 1, 0);
    EXPECT_EQ(inst.m_state->GetCurrent(0)->trackTime, t);
    EXPECT_EQ(inst.m_skeleton->bones[1].rotation, 123);
}

// The return value tells whether the change is mixed, not whether the animation was found: the
// switch to "run" succeeds and still answers false. Only the mixed change keeps m_time.
TEST(SkeletonInstance, SetAnimationWithoutMixResetsTimeAndWithMixKeepsIt)
{
    Loaded l;
    CSkeletonInstance inst(&l.sprite);
    inst.Update(nullptr, nullptr, 4, 0, 0, 1, 1, 0);
    EXPECT_FALSE(inst.SetAnimation("run"));
    EXPECT_EQ(inst.m_time, 0);
    EXPECT_STREQ(inst.GetAnimationName(0), "run");
    // A mix belongs to an ordered pair, from "run" to "walk". It applies to the next call because
    // "run" is the current animation at that point.
    inst.SetAnimationMix("run", "walk", 0.25f);
    inst.m_time = 5;
    EXPECT_TRUE(inst.SetAnimation("walk"));
    EXPECT_EQ(inst.m_time, 5);
    // An unknown name also answers false, but it leaves the current animation playing, so the
    // result alone can't separate it from an unmixed change.
    EXPECT_FALSE(inst.SetAnimation("missing"));
    EXPECT_STREQ(inst.GetAnimationName(0), "walk");
    // Other tracks answer false and leave track 0 alone.
    EXPECT_FALSE(inst.SetTrackAnimation("run", 1));
    EXPECT_STREQ(inst.GetAnimationName(1), "run");
    EXPECT_STREQ(inst.GetAnimationName(0), "walk");
    // A track that has never been given an animation answers with an empty string and not with
    // null, so callers may compare the result directly.
    EXPECT_STREQ(inst.GetAnimationName(7), "");
}

TEST(SkeletonInstance, FrameQueriesAndEventFrames)
{
    Loaded l;
    CSkeletonInstance inst(&l.sprite);
    // No animation has been chosen yet, so the answer of 10 comes from "walk", which a new
    // instance starts with.
    EXPECT_NEAR(inst.GetTrackFrames(nullptr, 0), 10, 1e-4);
    EXPECT_EQ(inst.GetAnimationFrames("run"), 30);
    EXPECT_EQ(inst.GetAnimationFrames("nope"), 0);
    // Frame 13 lies past the 10-frame loop and reads back as 13 - 10 = 3. Setting the frame also
    // marks the instance dirty, because the pose no longer matches the track.
    inst.SetTrackFrame(0, 13);
    EXPECT_NEAR(inst.GetTrackFrame(0), 3, 1e-3);
    EXPECT_TRUE(inst.m_dirty);
    int32_t n = 0;
    // The array is allocated for the caller, who must release it with MemoryManager_Free. The
    // events at 0.1 s and 0.2 s become frames 3 and 6 at 30 frames a second.
    float* frames = inst.GetEventFrames("walk", "ping", &n);
    ASSERT_EQ(n, 2);
    EXPECT_NEAR(frames[0], 3, 1e-4);
    EXPECT_NEAR(frames[1], 6, 1e-4);
    MemoryManager_Free(frames);
    // An event name the skeleton lacks and an animation without that event both give null. The
    // count is reset as well, so the 2 from the earlier call does not linger.
    EXPECT_EQ(inst.GetEventFrames("walk", "pong", &n), nullptr);
    EXPECT_EQ(inst.GetEventFrames("run", "ping", &n), nullptr);
    EXPECT_EQ(n, 0);
}

// At (100, 100) with y pointing down, the box polygon covers x 100..120 and y 90..100. Scaled
// twice it covers 100..140 by 80..100, mirrored it covers 80..100 by 90..100, and turned a quarter
// it covers 90..100 by 80..100. The rows are laid out around these four areas.
TEST(SkeletonInstance, CollisionsAgainstTheBoundingPolygon)
{
    Loaded l;
    CSkeletonInstance inst(&l.sprite);
    // The y direction is not set through an instance, so it is chosen before any collision call.
    // With y up the box would extend below y 100 and the expected hits would miss.
    sk::Bone_SetYDown(true);
    struct Case
    {
        const char* what;
        float x, y, xs, ys, angle;
        float px, py;
        bool point;
        // Left, top, right, bottom in room coordinates.
        float rect[4];
        bool rect_hit;
    } cases[] = {
        {"plain", 100, 100, 1, 1, 0, 110, 95, true, {105, 92, 108, 98}, true}, // the rectangle lies wholly inside
        {"an edge is outside", 100, 100, 1, 1, 0, 100, 95, false, {130, 80, 140, 90}, false},
        {"scaled twice", 100, 100, 2, 2, 0, 135, 85, true, {50, 50, 60, 60}, false},
        {"mirrored", 100, 100, -1, 1, 0, 90, 95, true, {95, 91, 96, 92}, true},
        {"turned a quarter", 100, 100, 1, 1, 90, 95, 90, true, {80, 80, 200, 200}, true}, // polygon inside rectangle
        {"NaN never collides", 100, 100, 1, 1, 0, NAN, 95, false, {NAN, 0, 1, 1}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each call passes the frame and the whole placement. The instance is never updated in
        // this test, so the results can depend only on what is passed here.
        EXPECT_EQ(inst.CollidePoint(0, c.x, c.y, c.xs, c.ys, c.angle, c.px, c.py), c.point);
        EXPECT_EQ(inst.CollideRectangle(0, c.x, c.y, c.xs, c.ys, c.angle, c.rect[0], c.rect[1], c.rect[2], c.rect[3]),
                  c.rect_hit);
    }
    // The segment runs from x 90 to 110 and crosses the left edge at x 100. The next one starts at
    // 102 and touches no edge, so a line is tested against the outline and not against the area.
    EXPECT_TRUE(inst.CollideLine(0, 100, 100, 1, 1, 0, 90, 95, 110, 95));
    EXPECT_FALSE(inst.CollideLine(0, 100, 100, 1, 1, 0, 102, 95, 110, 95)); // wholly inside: segments only
    float a, b, c2, d;
    ASSERT_TRUE(inst.GetMinMax(&a, &b, &c2, &d));
    const char* name = nullptr;
    int32_t count = 0;
    // The eight vertex numbers are four x, y pairs, hence a count of 4. Index 0 is the only
    // bounding box in the skeleton, so index 5 must answer false.
    EXPECT_TRUE(inst.GetBounds(0, &name, &count, nullptr));
    EXPECT_STREQ(name, "box");
    EXPECT_EQ(count, 4);
    EXPECT_FALSE(inst.GetBounds(5, &name, &count, nullptr));
}

// A 10 x 10 sprite whose mask is solid in one half of its columns.
struct HalfMask
{
    CSprite sprite;
    explicit HalfMask(bool right)
    {
        // Starts fully transparent. Only alpha and red are then set to 255, in columns 5..9 for
        // the right half or 0..4 for the left half.
        std::vector<uint8_t> px(10 * 10 * 4, 0);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                if ((x >= 5) == right) px[size_t(4 * (y * 10 + x) + 3)] = 255, px[size_t(4 * (y * 10 + x))] = 255;
        sprite.LoadFromPixels(px.data(), 10, 10, 1, true, true, false, 0, 0, true);
    }
};

TEST(SkeletonInstance, EllipseSkeletonAndMaskCollisions)
{
    // The box polygon covers x 100..120, y 90..100 at (100, 100) unscaled.
    Loaded l;
    sk::Bone_SetYDown(true);
    CSkeletonInstance inst(&l.sprite);
    // The rectangle in each row is the box around the ellipse. In the overlapping row it spans y
    // 80..94, so the ellipse dips 4 units below the polygon's top edge at y 90, near x 115.
    struct Ellipse
    {
        const char* what;
        float x, y, xs, ys, angle;
        float rect[4];
        bool hit;
    } ellipses[] = {
        {"wholly inside", 100, 100, 1, 1, 0, {107, 92, 113, 98}, true},
        {"overlapping an edge", 100, 100, 1, 1, 0, {110, 80, 120, 94}, true},
        {"beside it", 100, 100, 1, 1, 0, {125, 90, 135, 100}, false},
        {"scaled twice", 100, 100, 2, 2, 0, {133, 83, 137, 87}, true},
        {"NaN never collides", 100, 100, 1, 1, 0, {NAN, 90, 110, 100}, false},
    };
    for (const Ellipse& e : ellipses)
    {
        SCOPED_TRACE(e.what);
        EXPECT_EQ(inst.CollideEllipse(e.rect[0], e.rect[1], e.rect[2], e.rect[3], 0, e.x, e.y, e.xs, e.ys, e.angle),
                  e.hit);
    }
    // Turned an eighth, the box's corner lies outside the polygon.
    float minX, minY, maxX, maxY;
    // GetMinMax takes no placement, so the skeleton is first posed at the same place and angle
    // that the ellipse calls pass. After the turn the box starts near x 92.9 and y 78.8, well away
    // from the slanted edges, and a small ellipse in that corner hits nothing.
    inst.Update(nullptr, nullptr, 0, 100, 100, 1, 1, 45);
    ASSERT_TRUE(inst.GetMinMax(&minX, &minY, &maxX, &maxY));
    EXPECT_FALSE(inst.CollideEllipse(minX, minY, minX + 2, minY + 2, 0, 100, 100, 1, 1, 45));
    EXPECT_TRUE(inst.CollideEllipse(minX, minY, maxX, maxY, 0, 100, 100, 1, 1, 45));

    // Both placements hold frame, x, y, x scale, y scale and angle. At scale 0.2 the box shrinks
    // to 4 x 2 and fits inside the other without crossing an edge, so containment has to be found
    // in both directions. Turned a quarter at (125, 105) it covers x 115..125 and y 85..105 and
    // meets the first box; unturned it would start at x 125 and miss.
    struct Pair
    {
        const char* what;
        float own[6], theirs[6];
        bool hit;
    } pairs[] = {
        {"edges cross", {0, 100, 100, 1, 1, 0}, {0, 110, 95, 1, 1, 0}, true},
        {"apart", {0, 100, 100, 1, 1, 0}, {0, 200, 200, 1, 1, 0}, false},
        {"the other wholly inside", {0, 100, 100, 1, 1, 0}, {0, 105, 98, 0.2f, 0.2f, 0}, true},
        {"this one wholly inside", {0, 105, 98, 0.2f, 0.2f, 0}, {0, 100, 100, 1, 1, 0}, true},
        {"turned to meet", {0, 100, 100, 1, 1, 0}, {0, 125, 105, 1, 1, 90}, true},
        {"NaN never collides", {0, NAN, 100, 1, 1, 0}, {0, 100, 100, 1, 1, 0}, false},
    };
    CSkeletonInstance other(&l.sprite);
    for (const Pair& p : pairs)
    {
        SCOPED_TRACE(p.what);
        EXPECT_EQ(inst.CollideSkeleton(&other, p.own, p.theirs), p.hit);
    }

    HalfMask left(false), right(true);
    // The sprite's rectangle overlaps the polygon in every row, so the solid columns decide. The
    // right half at x 116 is solid only from 121, past the edge at 120, while at x 112 it is solid
    // from 117. Scaled twice the solid part starts 10 units in: 116 for x 106, 121 for x 111.
    struct Mask
    {
        const char* what;
        CSprite* sprite;
        float x, y, xs;
        bool hit;
    } masks[] = {
        {"solid columns over the polygon", &left.sprite, 115, 92, 1, true},
        {"only the clear columns over it", &right.sprite, 116, 92, 1, false},
        {"solid columns reach it", &right.sprite, 112, 92, 1, true},
        {"scaled twice, reaching it", &right.sprite, 106, 92, 2, true},
        {"scaled twice, short of it", &right.sprite, 111, 92, 2, false},
    };
    const float own[6] = {0, 100, 100, 1, 1, 0};
    for (const Mask& m : masks)
    {
        SCOPED_TRACE(m.what);
        // The sprite's bounds with an inclusive right and bottom edge: at x 115 and scale 1 the
        // ten columns give 115..124.
        const float box[4] = {m.x, m.y, m.x + 10 * m.xs - 1, m.y + 9};
        EXPECT_EQ(inst.CollideSprite(m.sprite, box, 0, own, m.x, m.y, m.xs, 1, 0), m.hit);
    }
}

TEST(SkeletonInstance, SlotsUnderAPointComeLastDrawnFirst)
{
    Loaded l;
    const int32_t id = DSList_Create();
    CDS_List* list = DS_GetList(id);
    // Joins the list in order with a space after each name, so a single string compares both
    // content and drawing order.
    auto names = [&] {
        std::string all;
        for (int32_t i = 0; i < list->Size(); ++i) all += std::string(ArgToString(DSList_At(list, i), 0)) + " ";
        return all;
    };
    // The hand's 8 x 8 region is centred on the arm at x 104, so it covers x 100..108 and y
    // 96..104 and overlaps the body's box. At (108, 100) the point lies on the region's right edge
    // and the box's bottom edge, and neither counts. Mirrored, the region moves to x 92..100.
    struct Case
    {
        const char* what;
        float xs, px, py;
        const char* slots;
    } cases[] = {
        {"both slots, the hand drawn last", 1, 104, 98, "hand body "},
        {"only the box", 1, 115, 95, "body "},
        {"on the region's edge and the box's edge", 1, 108, 100, ""},
        {"mirrored", -1, 96, 98, "hand body "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The same list serves every row and is not cleared here. The second row expects "body "
        // alone, so the call has to replace the earlier content and not add to it.
        CSkeletonSprite_FindSlotAtPoint(&l.sprite, nullptr, nullptr, nullptr, list, 0, 100, 100, c.xs, 1, 0, c.px,
                                        c.py);
        EXPECT_EQ(names(), c.slots);
    }
    DS_DestroyAll();
}

// Destroys the maps even when an ASSERT leaves a test early.
class SkeletonDsTest : public ::testing::Test
{
  protected:
    void TearDown() override { DS_DestroyAll(); }
};

// Reads a number from a map that must exist. A missing key gives NaN, which no stored 0 can be
// mistaken for. The key is a string value and is released again after the lookup.
double MapNumber(int32_t id, const char* key)
{
    RValue k;
    InitStringValue(&k, key);
    DsMapEntry* e = DS_GetMap(id)->Find(&k);
    FreeValue(&k);
    return e != nullptr ? e->value.val : NAN;
}

TEST_F(SkeletonDsTest, BoneStateMovesOnlyPastTheTolerance)
{
    Loaded l;
    CSkeletonInstance inst(&l.sprite);
    inst.Update(nullptr, nullptr, 0, 100, 50, 1, 1, 0);
    const float wx = inst.m_skeleton->bones[1].worldX, wy = inst.m_skeleton->bones[1].worldY;
    // The map carries both a world position and a local one. A world x only 0.005 from the current
    // one counts as unchanged, so the local 7 and 8 are taken; at 0.02 the world position wins and
    // the local values are ignored.
    for (auto [offset, moves] : {std::pair{0.005, false}, {0.02, true}})
    {
        SCOPED_TRACE(offset);
        const int32_t map = CreateDsMap(4, "worldX", double(wx) + offset, nullptr, "worldY", double(wy), nullptr, "x",
                                        7.0, nullptr, "y", 8.0, nullptr);
        ASSERT_TRUE(inst.SetBoneState("arm", map));
        // SetBoneState alone does not refresh world coordinates for this check; the transform must
        // be recomputed before worldX is read.
        inst.m_skeleton->UpdateWorldTransform();
        if (moves)
        {
            EXPECT_NEAR(inst.m_skeleton->bones[1].worldX, wx + offset, 1e-3);
            EXPECT_NEAR(inst.m_skeleton->bones[1].worldY, wy, 1e-3);
        }
        else
        {
            EXPECT_EQ(inst.m_skeleton->bones[1].x, 7);
            EXPECT_EQ(inst.m_skeleton->bones[1].y, 8);
            // Puts the arm back to its set-up offset, since the next row's offset is measured from
            // the world position taken before the loop.
            inst.m_skeleton->bones[1].x = 4, inst.m_skeleton->bones[1].y = 0;
            inst.m_skeleton->UpdateWorldTransform();
        }
    }
    EXPECT_FALSE(inst.SetBoneState("nope", CreateDsMap(0)));
    EXPECT_FALSE(inst.SetBoneState("arm", 999));
    const int32_t state = CreateDsMap(0);
    ASSERT_TRUE(inst.GetBoneState("root", state));
    EXPECT_TRUE(std::isnan(MapNumber(state, "parent"))); // the root has no parent key
}

TEST_F(SkeletonDsTest, BoneDataIsSharedByTheSpritesInstances)
{
    Loaded l;
    CSkeletonInstance a(&l.sprite), b(&l.sprite);
    // Only the length is given. The x of 4 read back below shows that keys absent from the map
    // leave their values alone, and reading through the second instance shows that the change sits
    // in the shared data.
    const int32_t map = CreateDsMap(1, "length", 42.0, nullptr);
    ASSERT_TRUE(a.SetBoneData("arm", map));
    const int32_t out = CreateDsMap(0);
    ASSERT_TRUE(b.GetBoneData("arm", out));
    EXPECT_EQ(MapNumber(out, "length"), 42);
    EXPECT_EQ(MapNumber(out, "x"), 4);
}

TEST(SkeletonInstance, SlotColoursAndAttachments)
{
    Loaded l;
    CSkeletonInstance inst(&l.sprite);
    EXPECT_EQ(inst.GetSlotColour("missing"), 0xFFFFFFFFu);
    EXPECT_EQ(inst.GetSlotColour("hand"), 0xFFFFFFFFu);
    inst.SetSlotColour("hand", 0x00FF00);
    inst.SetSlotAlpha("hand", 0.5f);
    // The colour comes back with a full alpha byte although the slot's alpha is now 0.5. Alpha has
    // to be asked for separately.
    EXPECT_EQ(inst.GetSlotColour("hand"), 0xFF00FF00u);
    EXPECT_FLOAT_EQ(inst.GetSlotAlpha("hand"), 0.5f);
    EXPECT_FLOAT_EQ(inst.GetSlotAlpha("missing"), 1);
    // A null name clears the slot, and the cleared slot reads as an empty string and not as null.
    inst.SetAttachment("hand", nullptr, false);
    EXPECT_STREQ(inst.GetAttachment("hand"), "");
    inst.SetAttachment("hand", "r", true); // created only: the skin's attachment is not taken
    EXPECT_STREQ(inst.GetAttachment("hand"), "");
    inst.SetAttachment("hand", "r", false);
    EXPECT_STREQ(inst.GetAttachment("hand"), "r");
}

// Besides track 0, the copy takes over the slot's attachment, the mix time and the created
// attachments. The target starts without a sprite and gets what it needs from the source.
TEST(SkeletonInstance, CopyFromTakesTrackZeroOnly)
{
    Loaded l;
    CSkeletonInstance a(&l.sprite);
    a.SetAnimation("run");
    a.SetTrackAnimation("walk", 1);
    a.SetAnimationMix("run", "walk", 0.5f);
    a.SetSlotColour("hand", 0x00FF00);
    a.CreateAttachment("made", "page", -1, 4, 4, 0, 0, 1, 1, 0, 0, 1, 1, 0, sk::Color{});
    // With the last argument true the name is looked up among the created attachments, so "made"
    // must be created first.
    a.SetAttachment("hand", "made", true);
    a.Update(nullptr, nullptr, 5, 10, 20, 1, 1, 0);
    CSkeletonInstance b;
    b.CopyFrom(&a);
    EXPECT_STREQ(b.GetAnimationName(0), "run");
    EXPECT_STREQ(b.GetAnimationName(1), "");
    EXPECT_EQ(b.m_createdCount, 1);
    EXPECT_STREQ(b.GetAttachment("hand"), "made");
    // Equal pointers would mean that two instances share one attachment. Each has its own copy.
    EXPECT_NE(b.m_createdAttachments[0], a.m_createdAttachments[0]);
    EXPECT_FLOAT_EQ(b.m_stateData->GetMix(l.sprite.m_data->FindAnimation("run"), l.sprite.m_data->FindAnimation("walk")),
                    0.5f);
}

class SkeletonRecordTest : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        Sprite_Free();
        GameData_Free();
        FreeAllTextures();
    }
    // Kept as a member so that the bytes outlive the loaded data: TearDown frees the game data
    // before the fixture's members are destroyed.
    kit::Bytes m_image;
};

std::vector<uint8_t> Png(uint8_t red, int w = 4, int h = 4)
{
    std::vector<uint8_t> px(size_t(w * h * 4), 0xFF);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = red;
    return kit::PNGFile(px, w, h);
}

// Versions 0 and 1 get the one-page atlas, later ones an atlas of three pages over two images.
// Version 4 still loads the game and leaves a sprite of skeleton type, but its skeleton pointer is
// null, so the type alone does not promise a skeleton.
TEST_F(SkeletonRecordTest, BodiesOfVersionsZeroToThreeLoadAndFourIsNotRead)
{
    const std::string atlas = "page a.png\nregion r 0 0 4 4\npage b.png\npage c.png\n";
    for (uint32_t version : {0u, 1u, 2u, 3u, 4u})
    {
        SCOPED_TRACE(version);
        kit::GameSetup setup;
        setup.general.majorVersion = 2;
        kit::SpriteInfo s;
        s.name = "sprSkel";
        s.kind = 2;
        s.recordVersion = 1;
        s.skeletonBody = kit::SkeletonBody(version, kSkeleton, version <= 1 ? kAtlas : atlas,
                                           {{4, 4, Png(10)}, {8, 2, Png(20, 8, 2)}});
        setup.sprites = {s};
        m_image = kit::BuildGame(std::move(setup));
        ASSERT_EQ(kit::LoadGameQuietly(m_image), GameDataResult::Ok);
        CSprite* sprite = Sprite_Data(0);
        ASSERT_NE(sprite, nullptr);
        EXPECT_EQ(sprite->type, SPRITE_SKELETON);
        if (version == 4)
        {
            EXPECT_EQ(sprite->skeleton, nullptr);
        }
        else
        {
            ASSERT_NE(sprite->skeleton, nullptr);
            EXPECT_TRUE(sprite->skeleton->IsValid());
            if (version >= 2)
            {
                // Three pages over two images: the third is made from the second.
                ASSERT_EQ(sprite->skeleton->GetAtlasPageCount(), 3);
                const auto& pages = sprite->skeleton->m_atlas->pages;
                // The atlas text gives no page sizes here, so 4 and 8 come from the images.
                EXPECT_EQ(pages[0].width, 4);
                EXPECT_EQ(pages[2].width, 8);
                EXPECT_EQ(pages[2].height, 2);
                EXPECT_NE(GetTextureEntry(int32_t(pages[2].rendererObject)), nullptr);
                // A page index past the end falls back to the texture of page 0.
                EXPECT_EQ(sprite->skeleton->GetAtlasPageTexture(5), sprite->skeleton->GetAtlasPageTexture(0));
            }
            EXPECT_EQ(Sprite_SkeletonFrameCount(sprite), 10);
        }
        // The sprite table and game data are global, so they are emptied before the next version
        // is loaded.
        Sprite_Free();
        GameData_Free();
    }
}

TEST_F(SkeletonRecordTest, DamagedBodiesRefuseTheFileAndBadTextIsASkeletonError)
{
    kit::Bytes cut = kit::SkeletonBody(2, kSkeleton, kAtlas, {{4, 4, Png(1)}});
    // Finds the page's size word by counting: 20 bytes, both texts, then 8 more. Changing the
    // texts keeps this right, but a change in the body's layout means counting again.
    const size_t sizeWord = 20 + strlen(kSkeleton) + strlen(kAtlas) + 8;
    cut[sizeWord + 2] = 0xFF, cut[sizeWord + 3] = 0x7F; // the page claims more bytes than there are
    const kit::Bytes lengths = [] {
        kit::Bytes b = kit::SkeletonBody(0, kSkeleton, kAtlas, {});
        b[9] = 0xFF, b[10] = 0xFF; // a JSON length past the data
        return b;
    }();
    // Damage to the lengths makes the whole game file refused, unlike the bad text further down,
    // which spoils only its own skeleton.
    for (const kit::Bytes& body : {cut, lengths})
    {
        kit::GameSetup setup;
        setup.general.majorVersion = 2;
        kit::SpriteInfo s;
        s.kind = 2;
        s.skeletonBody = body;
        setup.sprites = {s};
        m_image = kit::BuildGame(std::move(setup));
        EXPECT_EQ(kit::LoadGameQuietly(m_image), GameDataResult::Refused);
        Sprite_Free();
        GameData_Free();
    }
    // The counter is global and may already be above zero, so the test compares the difference.
    const int32_t errors = g_SkeletonErrorCount;
    kit::GameSetup setup;
    setup.general.majorVersion = 2;
    kit::SpriteInfo s;
    s.kind = 2;
    // A bone that names itself as parent. The body's lengths are sound, so loading succeeds and
    // the skeleton object exists, but it reports itself invalid and adds exactly one error.
    s.skeletonBody = kit::SkeletonBody(0, R"({"bones": [{"name": "a", "parent": "a"}]})", kAtlas, {});
    setup.sprites = {s};
    m_image = kit::BuildGame(std::move(setup));
    ASSERT_EQ(kit::LoadGameQuietly(m_image), GameDataResult::Ok);
    ASSERT_NE(Sprite_Data(0)->skeleton, nullptr);
    EXPECT_FALSE(Sprite_Data(0)->skeleton->IsValid());
    EXPECT_EQ(g_SkeletonErrorCount, errors + 1);
}
} // namespace
