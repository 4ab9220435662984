/*
 * Drives the skeleton runtime from short JSON and atlas texts and compares the results with values
 * worked out by hand. Loaded turns the texts into skeleton data; Player adds a skeleton, an
 * animation state and a listener, and its Step returns the arm's angle after an advance. Local and
 * Mul build bone matrices independently, so the transform test does not lean on the code it
 * checks. The y direction and the atlas hooks are set globally, so the tests that change them put
 * them back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Animation/Skeleton/Skeleton_Kit.h"
#include "Files/Base/Common.h"

namespace
{
constexpr double kPi = 3.14159265358979323846;

// A layer fixture: an atlas of one 64x64 page and the skeleton read from JSON text.
struct Loaded
{
    sk::Atlas* atlas = nullptr;
    sk::SkeletonJson* json = nullptr;
    sk::SkeletonData* data = nullptr;
    // The atlas comes first because the JSON reader is given it. After a failed read data is null
    // and json->error holds the reason, which the tests print.
    explicit Loaded(const std::string& skeleton, const std::string& atlasText = "page p.png 64 64\nregion r 0 0 16 8\n")
    {
        atlas = sk::Atlas_Create(atlasText.data(), int32_t(atlasText.size()), "");
        json = sk::SkeletonJson_Create(atlas);
        data = sk::SkeletonJson_ReadSkeletonData(json, skeleton.data(), int32_t(skeleton.size()));
    }
    ~Loaded()
    {
        // Released in the reverse order of creation; data is null here after a failed read.
        sk::SkeletonData_Dispose(data);
        sk::SkeletonJson_Dispose(json);
        sk::Atlas_Dispose(atlas);
    }
};

// b1's uneven scale sits above b2's rotation, which shears b2's matrix, so merely adding up angles
// and scales would not reproduce it.
const char* const kChain = R"({
 "bones": [
  {"name": "root", "x": 10, "y": 20, "rotation": 30},
  {"name": "b1", "parent": "root", "x": 5, "rotation": 60, "scaleX": 2},
  {"name": "b2", "parent": "b1", "x": 3, "y": 1, "rotation": -45}
 ]})";

// 2x2 matrix and offset of a bone, computed by hand from the local transforms.
struct M
{
    double a, b, c, d, x, y;
};
// The bone's x axis is the column (a, c) and its y axis is (b, d). For 60 degrees with sx 2, a is
// 1 and c is about 1.732.
M Local(double deg, double sx, double sy, double x, double y)
{
    const double r = deg * kPi / 180;
    return {std::cos(r) * sx, -std::sin(r) * sy, std::sin(r) * sx, std::cos(r) * sy, x, y};
}
// Applies l first, then p: the child's offset is turned and scaled by the parent's matrix before
// the parent's offset is added, so the arguments cannot be swapped.
M Mul(const M& p, const M& l)
{
    return {p.a * l.a + p.b * l.c, p.a * l.b + p.b * l.d, p.c * l.a + p.d * l.c, p.c * l.b + p.d * l.d,
            p.a * l.x + p.b * l.y + p.x, p.c * l.x + p.d * l.y + p.y};
}

// Offsets here run into the hundreds, where float rounding is coarser than for the matrix terms,
// hence their wider tolerance.
void ExpectBone(const sk::Bone& b, const M& m)
{
    EXPECT_NEAR(b.a, m.a, 1e-4);
    EXPECT_NEAR(b.b, m.b, 1e-4);
    EXPECT_NEAR(b.c, m.c, 1e-4);
    EXPECT_NEAR(b.d, m.d, 1e-4);
    EXPECT_NEAR(b.worldX, m.x, 1e-3);
    EXPECT_NEAR(b.worldY, m.y, 1e-3);
}

TEST(SkeletonKit, ThreeBoneChainWorldTransformsUpAndDown)
{
    Loaded l(kChain);
    ASSERT_NE(l.data, nullptr) << l.json->error;
    sk::Skeleton* s = sk::Skeleton_Create(l.data);
    s->x = 100, s->y = 200;
    for (bool down : {false, true})
    {
        sk::Bone_SetYDown(down);
        s->UpdateWorldTransform();
        // The skeleton's frame: placed at (100, 200), its y flipped when y points down.
        const M frame{1, 0, 0, down ? -1.0 : 1.0, 100, 200};
        const M root = Mul(frame, Local(30, 1, 1, 10, 20));
        const M b1 = Mul(root, Local(60, 2, 1, 5, 0));
        const M b2 = Mul(b1, Local(-45, 1, 1, 3, 1));
        ExpectBone(s->bones[0], root);
        ExpectBone(s->bones[1], b1);
        ExpectBone(s->bones[2], b2);
        // World to local is the inverse of the bone's frame.
        float lx, ly;
        // Sends the local point (2, 3) out through the hand-computed matrix, so the inverse has to
        // return 2 and 3.
        s->bones[2].WorldToLocal(float(b2.x + b2.a * 2 + b2.b * 3), float(b2.y + b2.c * 2 + b2.d * 3), &lx, &ly);
        EXPECT_NEAR(lx, 2, 1e-3);
        EXPECT_NEAR(ly, 3, 1e-3);
    }
    // The direction belongs to no single skeleton, so it is restored for later tests. The pose is
    // then rebuilt with y up, where b1's rotation is 30 + 60 = 90.
    sk::Bone_SetYDown(false);
    s->UpdateWorldTransform();
    EXPECT_NEAR(s->bones[1].WorldRotationX(), 90, 1e-3);
    EXPECT_NEAR(s->bones[1].WorldScaleX(), 2, 1e-4);
    sk::Skeleton_Dispose(s);
}

// "still" and "up" hold one angle throughout, so a blend between them depends on the mix fraction
// alone. "turn" goes from 0 to 90 in one second, so its angle is 90 times the time. Its "hit" key
// gives no values and takes the event's defaults, while "step" brings its own.
const char* const kAnimated = R"({
 "bones": [{"name": "root"}, {"name": "arm", "parent": "root", "length": 10}],
 "events": {"hit": {"int": 3, "float": 1.5, "string": "def"}, "step": {}},
 "animations": {
  "still": {"bones": {"arm": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 0}]}}},
  "up": {"bones": {"arm": {"rotate": [{"time": 0, "angle": 90}, {"time": 1, "angle": 90}]}}},
  "turn": {"bones": {"arm": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 90}]}},
           "events": [{"time": 0.25, "name": "hit"}, {"time": 0.75, "name": "step", "int": 7, "string": "own"}]}
 }})";

struct Heard
{
    std::vector<std::string> names;
    std::vector<int32_t> ints;
};

// A plain function cannot capture anything, so the Heard to fill travels in the state's
// rendererObject. Other notification types are dropped before e is read.
void Listen(sk::AnimationState* state, sk::EventType type, sk::TrackEntry*, const sk::Event* e)
{
    if (type != sk::EVENT_EVENT) return;
    auto* heard = static_cast<Heard*>(state->rendererObject);
    heard->names.push_back(e->data->name);
    heard->ints.push_back(e->intValue);
}

struct Player
{
    Loaded l{kAnimated};
    sk::Skeleton* s = nullptr;
    sk::AnimationStateData* sd = nullptr;
    sk::AnimationState* st = nullptr;
    Heard heard;
    Player()
    {
        s = sk::Skeleton_Create(l.data);
        sd = sk::AnimationStateData_Create(l.data);
        st = sk::AnimationState_Create(sd);
        st->rendererObject = &heard;
        st->listener = Listen;
    }
    // This body runs before the member l is destroyed, so the state, the mix table and the
    // skeleton go while the data they were created from still exists.
    ~Player()
    {
        sk::AnimationState_Dispose(st);
        sk::AnimationStateData_Dispose(sd);
        sk::Skeleton_Dispose(s);
    }
    // Update moves the time and Apply poses the skeleton from it, so swapping them would return
    // the angle of the previous step. The result is the arm's local rotation, which needs no world
    // transform update.
    float Step(float dt)
    {
        st->Update(dt);
        st->Apply(s);
        return s->bones[1].rotation;
    }
};

TEST(SkeletonKit, MixBlendsByElapsedFractionAlongTheShortestTurn)
{
    Player p;
    ASSERT_NE(p.l.data, nullptr) << p.l.json->error;
    // Set for "still" to "up" only; the way back has no mix, which the end of the test relies on.
    ASSERT_TRUE(p.sd->SetMixByName("still", "up", 0.5f));
    p.st->SetAnimation(0, p.l.data->FindAnimation("still"), true);
    p.Step(0.1f);
    sk::TrackEntry* e = p.st->SetAnimation(0, p.l.data->FindAnimation("up"), true);
    EXPECT_FLOAT_EQ(e->mixDuration, 0.5f);
    // value = from + (to - from) x min(1, mixTime / mixDuration)
    const std::pair<float, float> steps[] = {{0.0f, 0.0f}, {0.125f, 22.5f}, {0.125f, 45.0f}, {0.2f, 81.0f}, {0.05f, 90.0f}};
    // The elapsed mix time runs 0, 0.125, 0.25, 0.45, 0.5. Over 0.5 that is 0, 0.25, 0.5, 0.9 and
    // 1, and times 90 it gives the listed angles.
    for (auto [dt, expected] : steps) EXPECT_NEAR(p.Step(dt), expected, 1e-3) << dt;
    // Once the mix is complete the entry must let go of the one it replaced.
    EXPECT_EQ(e->mixingFrom, nullptr);
    // Without a mix the new entry replaces the old at once.
    e = p.st->SetAnimation(0, p.l.data->FindAnimation("still"), true);
    EXPECT_EQ(e->mixDuration, 0);
    EXPECT_NEAR(p.Step(0), 0, 1e-4);
}

TEST(SkeletonKit, NegativeStepPlaysBackwardAndEventsAreHeardOnceEachWay)
{
    Player p;
    p.st->SetAnimation(0, p.l.data->FindAnimation("turn"), true);
    EXPECT_NEAR(p.Step(0.5f), 45, 1e-3);
    EXPECT_EQ(p.heard.names, (std::vector<std::string>{"hit"}));
    // 3 is the default from the "hit" definition, since its key has no int.
    EXPECT_EQ(p.heard.ints, (std::vector<int32_t>{3}));
    EXPECT_NEAR(p.Step(0.5f), 0, 1e-3); // 1.0 wraps to the start
    EXPECT_EQ(p.heard.names, (std::vector<std::string>{"hit", "step"}));
    EXPECT_EQ(p.heard.ints.back(), 7);
    // Assigning over the member keeps its address, which rendererObject still points to.
    p.heard = {};
    EXPECT_NEAR(p.Step(-0.4f), 54, 1e-3); // 0.6: "step" at 0.75 crossed back
    EXPECT_EQ(p.heard.names, (std::vector<std::string>{"step"}));
    EXPECT_NEAR(p.Step(-0.4f), 18, 1e-3); // 0.2: "hit" at 0.25 crossed back
    EXPECT_EQ(p.heard.names, (std::vector<std::string>{"step", "hit"}));
    p.Step(0); // standing still hears nothing
    EXPECT_EQ(p.heard.names.size(), 2u);
}

TEST(SkeletonKit, BoundsContainPointsStrictlyAndMeetSegments)
{
    sk::Polygon square;
    square.vertices = {0, 0, 10, 0, 10, 10, 0, 10};
    // Points on an edge, such as (0, 5) and (5, 0), count as outside, and a NaN coordinate must
    // give false.
    struct Case
    {
        float x, y;
        bool in;
    } points[] = {{5, 5, true}, {0, 5, false}, {10, 5, false}, {5, 0, false}, {11, 5, false}, {NAN, 5, false}};
    for (const Case& c : points) EXPECT_EQ(square.ContainsPoint(c.x, c.y), c.in) << c.x << "," << c.y;
    EXPECT_TRUE(square.IntersectsSegment(-5, 5, 5, 5));
    // This diagonal enters and leaves exactly at the corners (0, 0) and (10, 10), so meeting the
    // outline at a corner counts.
    EXPECT_TRUE(square.IntersectsSegment(-5, -5, 15, 15));
    EXPECT_FALSE(square.IntersectsSegment(2, 2, 8, 8)); // wholly inside: no edge is met
    EXPECT_FALSE(square.IntersectsSegment(-5, -1, 15, -1));
    EXPECT_FALSE(square.IntersectsSegment(NAN, 0, 5, 5));
}

TEST(SkeletonKit, QuadClippedByTriangle)
{
    sk::SkeletonClipping clip;
    // The triangle covers the half of the quad where x + y is at most 10.
    clip.polygon = {0, 0, 10, 0, 0, 10};
    sk::Attachment a;
    clip.clip = &a;
    const float quad[] = {0, 0, 10, 0, 10, 10, 0, 10};
    const float uvs[] = {0, 0, 1, 0, 1, 1, 0, 1};
    const uint16_t tris[] = {0, 1, 2, 2, 3, 0};
    clip.ClipTriangles(quad, tris, 2, uvs);
    // The clipped area is the triangle's: 50; every vertex keeps u = x / 10, v = y / 10.
    double area = 0;
    const float* v = clip.clippedVertices.data();
    for (size_t t = 0; t + 2 < clip.clippedTriangles.size(); t += 3)
    {
        const uint16_t i = clip.clippedTriangles[t], j = clip.clippedTriangles[t + 1], k = clip.clippedTriangles[t + 2];
        // Half the absolute cross product is a triangle's area whatever its winding. Overlapping
        // or unclipped output would push the sum past 50, up to the whole quad's 100 if nothing
        // were cut.
        area += std::fabs((v[2 * j] - v[2 * i]) * (v[2 * k + 1] - v[2 * i + 1]) -
                          (v[2 * k] - v[2 * i]) * (v[2 * j + 1] - v[2 * i + 1])) / 2;
    }
    EXPECT_NEAR(area, 50, 1e-3);
    // Without this check the loop below would pass on empty output.
    ASSERT_FALSE(clip.clippedVertices.empty());
    for (size_t i = 0; i < clip.clippedVertices.size(); i += 2)
    {
        EXPECT_LE(clip.clippedVertices[i] + clip.clippedVertices[i + 1], 10 + 1e-4);
        EXPECT_NEAR(clip.clippedUVs[i], clip.clippedVertices[i] / 10, 1e-4);
        EXPECT_NEAR(clip.clippedUVs[i + 1], clip.clippedVertices[i + 1] / 10, 1e-4);
    }
}

// Global because the hook lambda captures nothing and cannot reach the test's locals.
std::vector<std::string> g_PagesSeen;

TEST(SkeletonKit, AtlasPagesInFileOrderWithRegionCoordinates)
{
    g_PagesSeen.clear();
    sk::Atlas_SetHooks(
        [](sk::AtlasPage* p, const char* path) {
            g_PagesSeen.push_back(path);
            // Numbers the pages 41 and 42 in load order; the second value is checked at the end of
            // the test.
            p->rendererObject = 40 + intptr_t(g_PagesSeen.size());
        },
        nullptr);
    const std::string text = "page a.png 100 50\nregion r1 10 5 20 10 orig 30 12 offset 2 1\n"
                             "page b.png 64 64\nregion r2 0 0 16 32 rotate\n";
    sk::Atlas* atlas = sk::Atlas_Create(text.data(), int32_t(text.size()), "dir/");
    // Removed before the first assertion, so a failure that leaves the test early cannot leave the
    // hook installed for others.
    sk::Atlas_SetHooks(nullptr, nullptr);
    ASSERT_NE(atlas, nullptr);
    EXPECT_EQ(g_PagesSeen, (std::vector<std::string>{"dir/a.png", "dir/b.png"}));
    ASSERT_EQ(atlas->regions.size(), 2u);
    const sk::AtlasRegion& r1 = atlas->regions[0];
    // Pixels divided by the page size: 10 / 100 and 5 / 50 for the near corner, (10 + 20) / 100
    // and (5 + 10) / 50 for the far one.
    EXPECT_FLOAT_EQ(r1.u, 0.1f);
    EXPECT_FLOAT_EQ(r1.v, 0.1f);
    EXPECT_FLOAT_EQ(r1.u2, 0.3f);
    EXPECT_FLOAT_EQ(r1.v2, 0.3f);
    EXPECT_EQ(r1.originalWidth, 30);
    EXPECT_FLOAT_EQ(r1.offsetX, 2);
    const sk::AtlasRegion& r2 = atlas->regions[1];
    EXPECT_EQ(r2.page, 1);
    EXPECT_TRUE(r2.rotate);
    EXPECT_FLOAT_EQ(r2.u2, 0.5f); // turned: 32 wide on the page
    EXPECT_FLOAT_EQ(r2.v2, 0.25f);
    EXPECT_EQ(atlas->pages[1].rendererObject, 42);
    sk::Atlas_Dispose(atlas);
}

TEST(SkeletonKit, BadDataGivesNullAndAnErrorText)
{
    // The counter is shared by the whole program, so only its growth is compared: one for each
    // rejected atlas.
    const int32_t before = g_SkeletonErrorCount;
    // In turn: a region before any page, a page without its size, and a region with a letter where
    // a number belongs.
    const char* const atlases[] = {"region r 0 0 1 1\n", "page p 1\n", "page p 4 4\nregion r 0 0 x 1\n"};
    for (const char* a : atlases) EXPECT_EQ(sk::Atlas_Create(a, int32_t(strlen(a)), ""), nullptr) << a;
    EXPECT_EQ(g_SkeletonErrorCount, before + 3);
    // Starts with broken or empty documents, then bad references: parents in a loop, an unknown
    // bone, blend, region or event, and triangle index 3 in a mesh with vertices 0 to 2. One case
    // has key times that run backward.
    const char* const skeletons[] = {
        "", "{", "[]", R"({"bones": []})",
        R"({"bones": [{"name": "a"}, {"name": "b", "parent": "c"}, {"name": "c", "parent": "b"}]})", // a cycle
        R"({"bones": [{"name": "a", "parent": "a"}]})",
        R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "zz"}]})",
        R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a", "blend": "odd"}]})",
        R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}], "skins": [{"name": "default",
            "attachments": {"s": {"m": {"type": "mesh", "vertices": [0,0,1,0,0,1], "uvs": [0,0,1,0,0,1], "triangles": [0,1,3]}}}}]})",
        R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}], "skins": [{"name": "default",
            "attachments": {"s": {"q": {"path": "missing"}}}}]})",
        R"({"bones": [{"name": "a"}], "animations": {"x": {"bones": {"a": {"rotate": [{"time": 1}, {"time": 0}]}}}}})",
        R"({"bones": [{"name": "a"}], "animations": {"x": {"events": [{"time": 0, "name": "nope"}]}}})",
    };
    for (const char* text : skeletons)
    {
        // The atlas is the valid default one, so the failure has to come from the skeleton text.
        Loaded l(text);
        EXPECT_EQ(l.data, nullptr) << text;
        EXPECT_FALSE(l.json->error.empty()) << text;
    }
}

TEST(SkeletonKit, ReadsOnlyTheFirstDocumentOfTheText)
{
    // Atlas lines follow the closing brace, so the reader must stop at the end of the JSON value
    // instead of rejecting what comes after it.
    const std::string text = std::string(R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root",
        "attachment": "r", "color": "ff000080", "dark": "102030", "blend": "screen"}],
        "skins": [{"name": "default", "attachments": {"s": {"r": {"width": 16, "height": 8}}}}]})") +
                             "page p.png 64 64\nregion r 0 0 16 8\n";
    Loaded l(text);
    ASSERT_NE(l.data, nullptr) << l.json->error;
    const sk::SlotData& s = l.data->slots[0];
    EXPECT_EQ(s.blendMode, sk::BLEND_SCREEN);
    EXPECT_TRUE(s.hasDark);
    // The second pair of hex digits in "102030" is green, 0x20; in the eight-digit color the last
    // pair, 0x80, is alpha, about 0.502.
    EXPECT_NEAR(s.dark.g, 0x20 / 255.0, 1e-6);
    EXPECT_NEAR(s.color.a, 0x80 / 255.0, 1e-6);
    sk::Skeleton* posed = sk::Skeleton_Create(l.data);
    // A new skeleton must already show the slot's named attachment, found in the default skin,
    // without any animation applied.
    ASSERT_NE(posed->slots[0].attachment, nullptr);
    EXPECT_EQ(posed->slots[0].attachment->name, "r");
    sk::Skeleton_Dispose(posed);
}
} // namespace
