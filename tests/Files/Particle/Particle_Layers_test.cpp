// Particle systems on layers: where new systems go, depth changes at the pending-change pass, and
// systems carried into the next room by their layer's name.
#include <gtest/gtest.h>

#include <string>

#include "../Function/Function_TestKit.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_DataVersion.h"

namespace
{
// Runs a built-in by its registered name, as a script would, with numbers or strings as arguments.
// The result comes back as a double, so indices are cast before they go to the C++ functions and
// truth values are compared with 1.0 and 0.0.
double Call(const char* name, std::vector<fnkit::Arg> args = {})
{
    return fnkit::Call(fnkit::Registered(name, Particles_RegisterBuiltins), std::move(args)).real;
}

// The room is on the heap so that NextRoom can end it and put another in its place in the middle
// of a test. m_room and g_CurrentRoom change together, and LayerOf searches the room they name
// now, so a CLayer pointer from before NextRoom must not be used after it. SetUp turns the data
// version flag on before it makes the room, which selects the layered behaviour under test.
class ParticleLayerTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_savedVersion = g_IsDataVersion2;
        g_IsDataVersion2 = true;
        Layer_InitPools();
        g_LayerTargetRoom = -1;
        ParticleType_FreeAll();
        m_room = new CRoom();
        g_CurrentRoom = m_room;
    }
    void TearDown() override
    {
        // Particle data goes first, while the room and its layers still exist, then the deferred
        // changes, and last the room they may refer to.
        ParticleType_FreeAll();
        Run_ClearDeferred();
        LeaveRoom();
        g_IsDataVersion2 = m_savedVersion;
    }
    void LeaveRoom()
    {
        // Makes a second call harmless, since the room is already gone then.
        if (m_room == nullptr) return;
        Room_FreeLayers(m_room);
        delete m_room;
        m_room = nullptr;
        g_CurrentRoom = nullptr;
    }
    // The layer that holds the system's element.
    CLayer* LayerOf(int32_t system)
    {
        // A negative id means the system is on no layer, or does not exist, and is turned into
        // null without a search.
        const int32_t id = ParticleSystem_GetLayer(system);
        return id < 0 ? nullptr : Layer_FindById(m_room, id);
    }
    // Ends this room and starts a fresh one with the given named layers.
    void NextRoom(std::initializer_list<std::pair<int32_t, const char*>> layers)
    {
        // The order matters: RoomEnd runs while the old layers can still tell their names, and
        // RoomStart only after the new layers exist, so that systems can be matched to them.
        ParticleSystem_RoomEnd();
        LeaveRoom();
        m_room = new CRoom();
        g_CurrentRoom = m_room;
        for (const auto& [depth, name] : layers)
            Layer_Create(m_room, depth, name);
        ParticleSystem_RoomStart();
    }

    CRoom* m_room = nullptr;
    bool m_savedVersion = false;
};

TEST_F(ParticleLayerTest, ANewSystemGoesOnTheManagedLayerOfDepthZero)
{
    // The room has no layers yet, so the one found below was made on demand.
    const int32_t s = int32_t(Call("part_system_create"));
    CLayer* layer = LayerOf(s);
    ASSERT_NE(nullptr, layer);
    EXPECT_TRUE(layer->m_managed);
    EXPECT_EQ(0, layer->m_depth);

    // A depth change waits for the pending-change pass.
    Call("part_system_depth", {double(s), 250.0});
    EXPECT_EQ(0, LayerOf(s)->m_depth);
    // The system moves to another managed layer in this pass, so the layer is looked up again and
    // the earlier pointer is not reused.
    UpdateActiveLists();
    ASSERT_NE(nullptr, LayerOf(s));
    EXPECT_EQ(250, LayerOf(s)->m_depth);
    EXPECT_TRUE(LayerOf(s)->m_managed);
}

TEST_F(ParticleLayerTest, CreateLayerByNameOrIdAndMovingBetweenLayers)
{
    CLayer* walls = Layer_Create(m_room, 40, "walls");
    CLayer* sky = Layer_Create(m_room, 900, "sky");
    EXPECT_EQ(-1.0, Call("part_system_create_layer", {"nothing"}));
    EXPECT_EQ(0, ParticleSystem_Count()) << "a missing layer makes no system";

    const int32_t a = int32_t(Call("part_system_create_layer", {"walls"}));
    EXPECT_EQ(walls, LayerOf(a));
    EXPECT_EQ(40.0f, ParticleSystem_Get(a)->depth) << "the layer's depth";
    EXPECT_TRUE(ParticleSystem_Get(a)->destroyAtRoomEnd) << "one argument: gone at room end";
    // The layer is given by id here, by name above. The second argument asks for a persistent
    // system, the opposite sense of destroyAtRoomEnd.
    const int32_t b = int32_t(Call("part_system_create_layer", {double(Layer_IdOf(sky)), 1.0}));
    EXPECT_EQ(sky, LayerOf(b));
    EXPECT_FALSE(ParticleSystem_Get(b)->destroyAtRoomEnd);

    EXPECT_EQ(-1.0, Call("part_system_layer", {double(a), "sky"})) << "-1 also when it moved";
    EXPECT_EQ(sky, LayerOf(a));
    EXPECT_EQ(900.0f, ParticleSystem_Get(a)->depth);
    EXPECT_EQ(double(Layer_IdOf(sky)), Call("part_system_get_layer", {double(a)}));
    EXPECT_EQ(-1.0, Call("part_system_get_layer", {99.0}));

    // A clear puts the system back on depth 0 unless it is there already.
    Call("part_system_clear", {double(a)});
    // This move has happened without UpdateActiveLists, unlike one made by part_system_depth.
    EXPECT_EQ(0, LayerOf(a)->m_depth);
    EXPECT_EQ(0.0f, ParticleSystem_Get(a)->depth);
}

TEST_F(ParticleLayerTest, PersistentSystemsFollowTheirLayersNameIntoTheNextRoom)
{
    Layer_Create(m_room, 300, "Rain");
    const int32_t named = int32_t(Call("part_system_create_layer", {"Rain", 1.0}));
    const int32_t managed = int32_t(Call("part_system_create"));
    Call("part_system_depth", {double(managed), 75.0});
    // Lets the depth change take effect before the room ends, so the system is already on the
    // managed layer of depth 75.
    UpdateActiveLists();
    const int32_t temporary = int32_t(Call("part_system_create_layer", {"Rain"}));

    NextRoom({{10, "rain"}}); // names match without regard to case
    EXPECT_FALSE(ParticleSystem_Exists(temporary));
    ASSERT_NE(nullptr, LayerOf(named));
    EXPECT_STREQ("rain", LayerOf(named)->m_name);
    // The system joins the layer at that layer's depth of 10, but its own depth of 300 is kept, as
    // the next room change shows.
    EXPECT_EQ(10, LayerOf(named)->m_depth);
    ASSERT_NE(nullptr, LayerOf(managed));
    EXPECT_TRUE(LayerOf(managed)->m_managed);
    EXPECT_EQ(75, LayerOf(managed)->m_depth);

    NextRoom({}); // no layer of that name: a new one at the system's depth
    ASSERT_NE(nullptr, LayerOf(named));
    // The name is the one of the layer it last sat on, in lower case, not the "Rain" it began
    // with.
    EXPECT_STREQ("rain", LayerOf(named)->m_name);
    EXPECT_EQ(300, LayerOf(named)->m_depth);
}

TEST_F(ParticleLayerTest, BuiltInsAnswerWithIndicesCountsAndTruth)
{
    const double t = Call("part_type_create");
    const double s = Call("part_system_create");
    EXPECT_EQ(1.0, Call("part_type_exists", {t}));
    EXPECT_EQ(0.0, Call("part_system_exists", {s + 1}));
    // Both spellings must reach the same field. The two calls pass different values, so the second
    // check cannot succeed on what the first left behind.
    Call("part_type_color1", {t, double(0x123456)});
    EXPECT_EQ(0x123456u, ParticleType_Get(int32_t(t))->colours[0]);
    Call("part_type_colour1", {t, double(0x654321)});
    EXPECT_EQ(0x654321u, ParticleType_Get(int32_t(t))->colours[0]);
    Call("part_particles_create_color", {s, 5.0, 6.0, t, double(0xFF), 3.0});
    EXPECT_EQ(3.0, Call("part_particles_count", {s}));
    // The colour argument replaces the type's own 0x654321. Index 2 is the last of the three, so
    // the colour was not given to the first alone.
    EXPECT_EQ(0u + 0xFF, ParticleSystem_Get(int32_t(s))->particles[2]->colour);
    // A missing system counts as 0 particles, while creating an emitter in it answers -1.
    EXPECT_EQ(0.0, Call("part_particles_count", {s + 7}));
    EXPECT_EQ(-1.0, Call("part_emitter_create", {s + 7}));
    const double e = Call("part_emitter_create", {s});
    // The built-in takes the bounds first and then shape and distribution, whereas
    // ParticleEmitter_Region takes shape and distribution before the bounds. The check on shape
    // catches a mix-up.
    Call("part_emitter_region", {s, e, 0.0, 10.0, 0.0, 10.0, 1.0, 0.0});
    EXPECT_EQ(1, ParticleSystem_Get(int32_t(s))->emitters[0].shape);
    EXPECT_EQ(1.0, Call("part_emitter_exists", {s, e}));
    EXPECT_EQ("part_particles_create() - wrong number of arguments",
              fnkit::ErrorOf(fnkit::Registered("part_particles_create", Particles_RegisterBuiltins), {s, 1.0}));
}
} // namespace
