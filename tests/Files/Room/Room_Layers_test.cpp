// The layer model in process: layer order, element order, ids, the element cache, instances on
// managed layers and the layer proxy under the collector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../Code/Code_GCTestKit.h"
#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_DataVersion.h"

namespace
{
// A native function body with nothing to do: the collector test only needs script function objects
// to build and track, and none of them is called.
void F_Nothing(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

// Gives each test an empty room under a running test collector, with the version 2 data flag on.
// The tests build layers and elements through the Layer_ calls, then compare the whole list with a
// string from Order() or Layers(), so a wrong order, a lost element or a stale link shows up in
// one comparison.
class LayerWorld : public gckit::CollectorTest
{
  protected:
    void SetUp() override
    {
        gckit::CollectorTest::SetUp();
        Object_InitRegistry();
        // The flag is a global, so its value is kept here and put back in TearDown; otherwise it
        // would leak into later tests.
        m_savedVersion = g_IsDataVersion2;
        g_IsDataVersion2 = true;
        Layer_InitPools();
        room = new CRoom();
    }
    void TearDown() override
    {
        // The layers go first, while the room that holds their lists and lookups still exists; the
        // instances are unregistered after that, and the object tables follow.
        Room_FreeLayers(room);
        delete room;
        // Undoes the two registrations made by Spawn(), the id map entry and the root container
        // entry. The instances are not deleted here.
        for (CInstance* instance : m_instances)
        {
            Instance_RemoveId(instance->m_id);
            RemoveFromRootContainer(instance);
        }
        InstanceIdMap_Free();
        Object_FreeAll();
        g_IsDataVersion2 = m_savedVersion;
        gckit::CollectorTest::TearDown();
    }

    // Makes an instance that is known by id and held by the root container but is on no layer yet;
    // the test chooses how to place it. It is remembered in m_instances so that TearDown can
    // unregister it.
    CInstance* Spawn(int32_t id, float depth)
    {
        CInstance* instance = new CInstance(id, -1, false, 0.0f, 0.0f);
        instance->i_depth = depth;
        Instance_AddId(instance);
        AddToRootContainer(instance);
        m_instances.push_back(instance);
        return instance;
    }

    // The layer's elements in list order: "i<id>" for instances, "s<id>" for the others.
    static std::string Order(const CLayer* layer)
    {
        // For example, "i2 s7 i1" means instance 2 in front, then the element with id 7, then
        // instance 1. The walk also checks that each element points back to this layer and that
        // the stored element count matches the number of links.
        std::string out;
        int32_t count = 0;
        for (const CLayerElement* e = layer->m_first; e != nullptr; e = e->m_next, ++count)
        {
            if (!out.empty()) out += ' ';
            if (e->m_kind == eLE_Instance)
                out += "i" + std::to_string(static_cast<const CLayerInstanceElement*>(e)->m_instanceId);
            else
                out += "s" + std::to_string(e->m_id);
            EXPECT_EQ(layer, e->m_layer);
        }
        EXPECT_EQ(count, layer->m_elementCount);
        return out;
    }
    // Lists the layers from first to last as "name:depth", with "m" for a layer without a name,
    // which is how managed layers appear in the expected strings. Each layer must also be the one
    // found under its own id, so this helper fails on a room whose layers share an id.
    std::string Layers() const
    {
        std::string out;
        int32_t count = 0;
        for (const CLayer* l = room->m_pFirstLayer; l != nullptr; l = l->m_next, ++count)
        {
            if (!out.empty()) out += ' ';
            out += (l->m_name != nullptr ? std::string(l->m_name) : "m") + ":" + std::to_string(l->m_depth);
            EXPECT_EQ(l, Layer_FindById(room, l->m_id));
        }
        EXPECT_EQ(count, room->m_layerCount);
        return out;
    }
    // Returns the element's id, not the element, because the tests look it up again or build the
    // expected "s<id>" text from it.
    int32_t AddSprite(CLayer* layer)
    {
        return Layer_AddElement(room, layer, Layer_NewElement(eLE_Sprite), true);
    }
    // The flag has to change before the call, because the element's new place depends on it: an
    // activated instance goes to the front of its layer and a deactivated one to the end. Despite
    // the name of the call, the element stays on the layer and in its count.
    void SetActive(CInstance* instance, bool active)
    {
        if (active)
            instance->m_instFlags &= ~IF_DEACTIVATED;
        else
            instance->m_instFlags |= IF_DEACTIVATED;
        Layer_UnlinkInstance(room, instance);
    }

    CRoom* room = nullptr;
    std::vector<CInstance*> m_instances;
    bool m_savedVersion = false;
};

// ---- Layers ----

TEST_F(LayerWorld, LayersKeepDepthOrderAndLaterEqualDepthsFollow)
{
    Layer_Create(room, 10, "a");
    Layer_Create(room, 10, "b");
    Layer_Create(room, 5, "c");
    Layer_Create(room, 20, "d");
    Layer_Create(room, 10, "e");
    EXPECT_EQ("c:5 a:10 b:10 e:10 d:20", Layers());
    // Of the three layers at depth 10, the first in the list is returned. With the last argument
    // true, none of them is found, as all were made with the plain Layer_Create.
    EXPECT_STREQ("a", Layer_FindByDepth(room, 10, false)->m_name);
    EXPECT_EQ(nullptr, Layer_FindByDepth(room, 10, true));
    // The layer was created as "b" and is found as "B", so the name lookup ignores case.
    EXPECT_STREQ("b", Layer_FindByName(room, "B")->m_name);
    EXPECT_EQ(nullptr, Layer_FindByName(room, "z"));
    EXPECT_STREQ("e", Room_GetLayerByIndex(room, 3)->m_name);
    // Five layers have the indices 0 to 4, so 5 is the first one out of range and gives null.
    EXPECT_EQ(nullptr, Room_GetLayerByIndex(room, 5));
    EXPECT_EQ(nullptr, Layer_Create(nullptr, 1, "x"));
}

TEST_F(LayerWorld, SetDepthUpPlacesAheadOfEqualsAndDownBehindThem)
{
    // One move of a named layer to a new depth, and the whole list expected after it. Each case
    // begins from "c:5 a:10 b:10 d:20".
    struct Case
    {
        const char* move;
        int32_t depth;
        const char* expected;
    } cases[] = {
        {"d", 10, "c:5 d:10 a:10 b:10"}, // smaller: ahead of the layers of that depth
        {"c", 10, "a:10 b:10 c:10 d:20"}, // greater: behind them
        {"a", 30, "c:5 b:10 d:20 a:30"},
        {"b", 1, "b:1 c:5 a:10 d:20"},
        {"a", 10, "c:5 a:10 b:10 d:20"}, // unchanged
        {"d", 15, "c:5 a:10 b:10 d:15"}, // smaller, already in place
    };
    for (const Case& c : cases)
    {
        // Rebuilding the four layers keeps the cases independent; without it each move would start
        // from the result of the one before.
        Room_FreeLayers(room);
        Layer_Create(room, 5, "c");
        Layer_Create(room, 10, "a");
        Layer_Create(room, 10, "b");
        Layer_Create(room, 20, "d");
        Layer_SetDepth(room, Layer_FindByName(room, c.move), c.depth, true);
        EXPECT_EQ(c.expected, Layers()) << c.move << " to " << c.depth;
    }
}

TEST_F(LayerWorld, MergingManagedLayersKeepsDeactivatedInstancesBehind)
{
    CLayer* into = Layer_CreateManaged(room, 110);
    CLayer* from = Layer_CreateManaged(room, 100);
    CInstance* a = Spawn(1, 110);
    CInstance* b = Spawn(2, 110);
    CInstance* c = Spawn(3, 100);
    CInstance* d = Spawn(4, 100);
    Layer_AddInstance(room, into, a);
    Layer_AddInstance(room, into, b);
    // Instance 1 is already last, so the order does not change here. What counts is its flag: the
    // merge has to put the incoming elements ahead of it.
    SetActive(a, false);
    Layer_AddInstance(room, from, c);
    Layer_AddInstance(room, from, d);
    const int32_t sprite = AddSprite(from);
    ASSERT_EQ("i2 i1", Order(into));
    ASSERT_EQ("i4 i3 s" + std::to_string(sprite), Order(from));
    // The id and the pool count are taken before the merge, because the merge gives the layer back
    // to its pool and its pointer must not be used after that.
    const int32_t fromId = from->m_id;
    const int32_t poolBefore = Layer_PoolFreeCount(0);

    Layer_SetDepth(room, from, 110, true);
    EXPECT_EQ(nullptr, Layer_FindById(room, fromId));
    EXPECT_EQ(poolBefore + 1, Layer_PoolFreeCount(0)) << "the merged layer went back to its pool";
    EXPECT_EQ("m:110", Layers());
    // The incoming i4, i3 and sprite keep their own order and go in after the active i2 but before
    // the deactivated i1.
    EXPECT_EQ("i2 i4 i3 s" + std::to_string(sprite) + " i1", Order(into));
    // All four instances must name the surviving layer; c and d still held the id of the merged
    // one before the move.
    for (CInstance* instance : {a, b, c, d})
        EXPECT_EQ(into->m_id, instance->i_layerid);
    CLayer* owner = nullptr;
    // The sprite keeps its id through the merge, and looking it up now reports the surviving layer
    // as its owner.
    ASSERT_NE(nullptr, Layer_FindElement(room, sprite, &owner));
    EXPECT_EQ(into, owner);

    // Moving up never merges; moving down merges only managed layers and only when asked.
    CLayer* other = Layer_CreateManaged(room, 130);
    Layer_SetDepth(room, other, 110, true);
    CLayer* plain = Layer_Create(room, 100, "plain");
    Layer_SetDepth(room, plain, 110, true);
    CLayer* third = Layer_CreateManaged(room, 100);
    Layer_SetDepth(room, third, 110, false);
    // The layer from 130 stands ahead of the old one at 110 because its depth got smaller. The
    // plain layer and the third one came from 100, so they line up behind, in the order they were
    // moved.
    EXPECT_EQ("m:110 m:110 plain:110 m:110", Layers());
}

TEST_F(LayerWorld, MadeLayerIdsStayAboveLoadedOnes)
{
    // The floor is the highest id already in use, so the next made id is at least one more: 10
    // after a floor of 9, and 41 after 40. Managed layers must also get ids above those made
    // before them.
    Layer_RaiseIdFloor(5);
    Layer_RaiseIdFloor(9);
    const int32_t first = Layer_Create(room, 0, "a")->m_id;
    EXPECT_GE(first, 10);
    Layer_RaiseIdFloor(40);
    EXPECT_GE(Layer_Create(room, 0, "b")->m_id, 41);
    EXPECT_GT(Layer_CreateManaged(room, 0)->m_id, Layer_FindByName(room, "b")->m_id);
}

// A loaded id just below the limit: the made ids stop at the limit instead of overflowing.
TEST_F(LayerWorld, MadeLayerIdsStopAtTheLimit)
{
    // One id is left above this floor, and the first layer takes it. Further layers, plain or
    // managed, get the same INT32_MAX, so ids are no longer unique at the limit. Layers() would
    // fail here, which is why the ids are compared directly.
    Layer_RaiseIdFloor(INT32_MAX - 1);
    EXPECT_EQ(Layer_Create(room, 0, "a")->m_id, INT32_MAX);
    EXPECT_EQ(Layer_Create(room, 0, "b")->m_id, INT32_MAX);
    EXPECT_EQ(Layer_CreateManaged(room, 0)->m_id, INT32_MAX);
    Layer_SetIdBase(0);
    EXPECT_EQ(Layer_Create(room, 0, "c")->m_id, 1) << "a new base starts the ids again";
}

// ---- Elements ----

TEST_F(LayerWorld, ElementsGoAfterActiveInstancesAndDeactivatedOnesSinkToTheBack)
{
    CLayer* layer = Layer_Create(room, 0, "l");
    CInstance* a = Spawn(1, 0);
    CInstance* b = Spawn(2, 0);
    CInstance* c = Spawn(3, 0);
    // Each new active instance goes to the front, so adding 1, 2, 3 gives "i3 i2 i1".
    Layer_AddInstance(room, layer, a);
    Layer_AddInstance(room, layer, b);
    Layer_AddInstance(room, layer, c);
    EXPECT_EQ("i3 i2 i1", Order(layer));
    SetActive(c, false);
    EXPECT_EQ("i2 i1 i3", Order(layer)) << "the deactivated first instance goes behind the others";
    // A sprite goes in right after the leading active instances, ahead of older sprites and
    // deactivated instances. That is why s2, added later, stands before s1.
    const int32_t s1 = AddSprite(layer);
    const int32_t s2 = AddSprite(layer);
    EXPECT_EQ("i2 i1 s" + std::to_string(s2) + " s" + std::to_string(s1) + " i3", Order(layer));
    SetActive(c, true);
    EXPECT_EQ("i3 i2 i1 s" + std::to_string(s2) + " s" + std::to_string(s1), Order(layer));

    // A deactivation pending when the instance joins puts it at the end.
    CInstance* d = Spawn(4, 0);
    // Only the pending flag is set, not IF_DEACTIVATED, so this covers an instance that is about
    // to be deactivated when it joins. It must not go to the front as an active one would.
    d->m_instFlags |= IF_INDEACTIVELIST;
    Layer_AddInstance(room, layer, d);
    EXPECT_EQ('4', Order(layer).back());
}

TEST_F(LayerWorld, ElementCacheAnswersAfterItsMapEntryIsReplacedAndForgetsOnRemoval)
{
    CLayer* layer = Layer_Create(room, 0, "l");
    const int32_t id = AddSprite(layer);
    // A successful lookup also stores the element in the room's cache, and the rest of the test
    // depends on that.
    CLayerElement* element = Layer_FindElement(room, id, nullptr);
    ASSERT_NE(nullptr, element);
    EXPECT_EQ(element, room->m_pCachedElement);
    // Another element entered under the same id: the cache still answers with the one found last.
    CLayerElement* impostor = Layer_NewElement(eLE_Tile);
    impostor->m_id = id;
    room->m_elementLookup.Insert(id, impostor);
    EXPECT_EQ(element, Layer_FindElement(room, id, nullptr));
    // The real entry has to be back in the map before the impostor is freed, or the map would keep
    // pointing at a freed element. The impostor was never linked into a layer, so it is freed
    // directly.
    room->m_elementLookup.Insert(id, element);
    Layer_FreeElement(impostor);

    CLayer* owner = nullptr;
    // Destroying the element must clear the cache as well as the map; a cache left alone would go
    // on returning an element that is gone.
    Layer_DestroyElement(room, id, true, false);
    EXPECT_EQ(nullptr, room->m_pCachedElement);
    EXPECT_EQ(nullptr, Layer_FindElement(room, id, &owner));
    EXPECT_EQ(nullptr, owner);
    EXPECT_EQ(0, layer->m_elementCount);
    EXPECT_NE(nullptr, Layer_FindById(room, layer->m_id)) << "only emptied managed layers go";
}

TEST_F(LayerWorld, PoolsRefillInDoublingBatches)
{
    // Taking one more than the pool holds allocates a batch of the refill count and doubles it.
    const int32_t refill = Layer_PoolRefill(0);
    const int32_t free = Layer_PoolFreeCount(0);
    for (int32_t i = 0; i < free + 1; ++i)
        Layer_Create(room, i, nullptr);
    EXPECT_EQ(2 * refill, Layer_PoolRefill(0));
    EXPECT_EQ(refill - 1, Layer_PoolFreeCount(0));
    Room_FreeLayers(room);
    EXPECT_EQ(free + refill, Layer_PoolFreeCount(0));
    EXPECT_GE(Layer_PoolFreeCount(eLE_Tile), 1024);
    EXPECT_GE(Layer_PoolFreeCount(eLE_Instance), 256);
}

// Random adds, moves and (de)activations against a plain model of each layer's list.
TEST_F(LayerWorld, RandomRunsMatchAPlainModel)
{
    // The fixed seed gives the same sequence of steps on every run, so a step number in a failure
    // message can be reached again.
    std::mt19937 random(35);
    CLayer* layers[2] = {Layer_Create(room, 0, "a"), Layer_Create(room, 1, "b")};
    // The model's copy of one element. The name is the text Order() prints for it and also serves
    // as its key, as the "i" and "s" prefixes keep instance ids and element ids apart.
    struct Item
    {
        std::string name;
        CInstance* instance; // null for sprites
    };
    std::vector<Item> model[2];
    // Sprites count as not active, so the scan in insert stops at the first sprite or deactivated
    // instance.
    auto active = [](const Item& item) {
        return item.instance != nullptr && (item.instance->m_instFlags & IF_DEACTIVATED) == 0;
    };
    // Models a fresh add: an instance goes to the front, a sprite behind the leading active
    // instances. It does not look at whether the instance is deactivated; a moved one is put right
    // by place afterwards.
    auto insert = [&](std::vector<Item>& list, const Item& item) {
        if (item.instance != nullptr)
            list.insert(list.begin(), item);
        else
        {
            auto at = list.begin();
            while (at != list.end() && active(*at))
                ++at;
            list.insert(at, item);
        }
    };
    auto place = [&](std::vector<Item>& list, const Item& item) { // after a re-link by activation
        // The item is found by name and erased before it is inserted again, so callers must pass a
        // copy and not a reference into the list.
        auto at = std::find_if(list.begin(), list.end(), [&](const Item& i) { return i.name == item.name; });
        list.erase(at);
        if (item.instance != nullptr && (item.instance->m_instFlags & IF_DEACTIVATED) != 0)
            list.push_back(item);
        else
            list.insert(list.begin(), item);
    };
    int32_t nextInstance = 100;
    for (int step = 0; step < 2000; ++step)
    {
        const int l = int(random() % 2);
        switch (random() % 4)
        {
        case 0:
        {
            const int32_t id = AddSprite(layers[l]);
            insert(model[l], Item{"s" + std::to_string(id), nullptr});
            break;
        }
        case 1:
        {
            CInstance* instance = Spawn(nextInstance++, 0);
            // The instance goes onto the given layer whatever its depth: here it is 0 even for
            // layer "b" at depth 1.
            Layer_AddInstance(room, layers[l], instance);
            insert(model[l], Item{"i" + std::to_string(instance->m_id), instance});
            break;
        }
        case 2:
        {
            // An empty list has nothing to pick, and the modulo by its size below would divide by
            // zero.
            if (model[l].empty()) break;
            Item item = model[l][random() % model[l].size()];
            if (item.instance == nullptr) break;
            // Passes true exactly when the instance is deactivated now, so each visit toggles its
            // state.
            SetActive(item.instance, (item.instance->m_instFlags & IF_DEACTIVATED) != 0);
            place(model[l], item);
            break;
        }
        default:
        {
            if (model[l].empty()) break;
            const size_t at = random() % model[l].size();
            Item item = model[l][at];
            // An instance's element has an id of its own, different from the instance id in its
            // name, so it comes from the room's lookup. For a sprite the name holds the element
            // id: "s57" gives 57.
            const int32_t elementId =
                item.instance != nullptr
                    ? (*room->m_instanceElementLookup.FindValue(item.instance->m_id))->m_id
                    : std::stoi(item.name.substr(1));
            Layer_MoveElement(room, Layer_FindElement(room, elementId, nullptr), layers[1 - l]);
            model[l].erase(model[l].begin() + long(at));
            insert(model[1 - l], item);
            // A deactivated instance must arrive at the end of the other layer, so the front
            // position given by insert is corrected here. For an active one this changes nothing.
            if (item.instance != nullptr) place(model[1 - l], item);
            break;
        }
        }
        // Both layers are compared after every step, since a move changes two lists. The fatal
        // assertion stops the run at the first step that differs.
        for (int k = 0; k < 2; ++k)
        {
            std::string expected;
            for (const Item& item : model[k])
                expected += (expected.empty() ? "" : " ") + item.name;
            ASSERT_EQ(expected, Order(layers[k])) << "step " << step << " layer " << k;
        }
    }
    // After all the moves, the layer id stored in each instance must still agree with the one the
    // room finds for it.
    for (const CInstance* instance : m_instances)
        ASSERT_EQ(Layer_GetInstanceLayerId(room, instance->m_id), instance->i_layerid);
}

// ---- Instances on layers ----

TEST_F(LayerWorld, InstancesFollowTheirDepthAcrossManagedLayers)
{
    CInstance* a = Spawn(1, 100);
    CInstance* b = Spawn(2, 100);
    Layer_PlaceInstance(room, a);
    Layer_PlaceInstance(room, b);
    ASSERT_EQ("m:100", Layers()) << "two instances at one depth share one managed layer";
    EXPECT_EQ(a->i_layerid, b->i_layerid);

    // Alone on its layer: 100 -> 110 moves the layer with it.
    Layer_RemoveInstance(room, b);
    EXPECT_EQ("m:100", Layers());
    const int32_t layerId = a->i_layerid;
    // The new depth is written first, and the update then moves the instance or its layer to
    // match. The unchanged layer id shows that the layer itself moved.
    a->i_depth = 110;
    Layer_UpdateInstanceDepth(room, a);
    EXPECT_EQ("m:110", Layers());
    EXPECT_EQ(layerId, a->i_layerid);

    // 110 -> 130: onto a new managed layer, the emptied one destroyed.
    a->i_depth = 130;
    Layer_UpdateInstanceDepth(room, a);
    EXPECT_EQ("m:130", Layers());
    EXPECT_NE(layerId, a->i_layerid);
    EXPECT_EQ(nullptr, Layer_FindById(room, layerId));

    // Onto an existing managed layer at the new depth: the layers merge.
    Layer_PlaceInstance(room, b); // b is still at depth 100
    a->i_depth = 115;
    Layer_UpdateInstanceDepth(room, a); // moves to 115 (within 20) alone
    // b is alone on its layer at 100, and 115 is within reach, so that layer moves and meets the
    // managed one holding a. Two managed layers at one depth become one.
    b->i_depth = 115;
    Layer_UpdateInstanceDepth(room, b);
    EXPECT_EQ("m:115", Layers());
    EXPECT_EQ(a->i_layerid, b->i_layerid);

    // Fractions truncate.
    CInstance* c = Spawn(3, 99.7f);
    Layer_PlaceInstance(room, c);
    EXPECT_EQ(99, Layer_GetDepthById(room, c->i_layerid));
    // The truncated depth is also written back to the instance, so it agrees with its layer: 99.7
    // becomes 99 in both.
    EXPECT_EQ(99.0f, c->i_depth);
}

TEST_F(LayerWorld, LeavingARoomDataLayerLeavesItInPlace)
{
    CLayer* layer = Layer_Create(room, 50, "Instances");
    CInstance* a = Spawn(1, 50);
    // With the layer id set beforehand, placing the instance keeps it on this named layer.
    a->i_layerid = layer->m_id;
    Layer_PlaceInstance(room, a);
    ASSERT_EQ(layer->m_id, a->i_layerid);
    // A change of 1 would carry a managed layer along, but a layer made with Layer_Create keeps
    // its depth. The instance gets a managed layer at 51, and the named one stays behind empty.
    a->i_depth = 51;
    Layer_UpdateInstanceDepth(room, a);
    EXPECT_EQ("Instances:50 m:51", Layers());
    EXPECT_EQ(0, layer->m_elementCount);
    EXPECT_EQ(51, Layer_GetDepthById(room, a->i_layerid));
}

TEST_F(LayerWorld, AddingTwiceAndForeignLayersAreRefused)
{
    CLayer* one = Layer_Create(room, 0, "one");
    CLayer* two = Layer_Create(room, 0, "two");
    CInstance* a = Spawn(1, 0);
    Layer_AddInstance(room, one, a);
    // The flag cleared but the element still holding it: the log line, the first placement stays.
    a->m_instFlags &= ~IF_HASLAYER;
    testing::internal::CaptureStdout();
    Layer_AddInstance(room, two, a);
    a->m_instFlags |= IF_HASLAYER;
    // Removal through a layer that does not hold the instance is only logged; the counts below
    // show that the element stays on the first layer.
    Layer_RemoveInstanceElement(room, two, a);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("Attempting to add instance 1 multiple times to a layer\n"));
    EXPECT_NE(std::string::npos, log.find("Layer system integrity compromised, instance 1 not on layer "));
    EXPECT_EQ(1, one->m_elementCount);
    EXPECT_EQ(0, two->m_elementCount);
    // Removing through the right layer works; by id touches no instance.
    Layer_RemoveInstanceById(room, one, 1);
    EXPECT_EQ(0, one->m_elementCount);
    // The instance keeps the id of the layer it has left, so i_layerid alone does not prove that
    // it is on a layer.
    EXPECT_EQ(one->m_id, a->i_layerid);
}

TEST_F(LayerWorld, DestroyingALayerDestroysItsElementsAndItsProxyGoesAtTheNextCollection)
{
    CLayer* layer = Layer_Create(room, 0, "l");
    // A plain number is a valid script reference but holds no object, so the collector has nothing
    // to reach through the layer and no proxy is made.
    const RValue number = gckit::Real(3);
    layer->SetBeginScript(&number);
    layer->SetEndScript(&number);
    EXPECT_EQ(nullptr, layer->m_proxy) << "a layer that never held an object has none";

    // This raw pointer is kept only to ask whether the object is still registered. It does not
    // keep the object alive, and the value that was built with it ends with the block below.
    ZVObjectBase* methodObject = nullptr;
    {
        RValue method = gckit::Undefined();
        JS_MakeNativeFunction(&method, F_Nothing, 0, false);
        methodObject = method.pObj;
        layer->SetBeginScript(&method);
    }
    Layer_GCProxy* proxy = layer->m_proxy;
    ASSERT_NE(nullptr, proxy);
    EXPECT_EQ(OBJECT_KIND_CONTAINER, proxy->m_kind);
    // The method must survive repeated collections through the layer's proxy, not just the first
    // one after it was set.
    gckit::FullCollect();
    gckit::FullCollect();
    EXPECT_TRUE(gckit::IsRegistered(methodObject)) << "only the layer holds the method";
    EXPECT_TRUE(gckit::IsRegistered(proxy));
    layer->SetBeginScript(&number);
    EXPECT_EQ(proxy, layer->m_proxy) << "a number keeps the proxy";
    gckit::FullCollect();
    EXPECT_FALSE(gckit::IsRegistered(methodObject)) << "no longer marked through the layer";

    RValue again = gckit::Undefined();
    JS_MakeNativeFunction(&again, F_Nothing, 0, false);
    layer->SetEndScript(&again);
    AddSprite(layer);
    // Destroying the layer takes its proxy out of the root container at once, but the proxy object
    // itself lasts until the next collection. The layer pointer must not be used from here on.
    Layer_Destroy(room, layer->m_id);
    EXPECT_EQ(0, room->m_layerCount);
    EXPECT_FALSE(g_pRootContainer->m_members->Contains(proxy));
    gckit::FullCollect();
    EXPECT_FALSE(gckit::IsRegistered(proxy));

    // A value that is no script reference is refused and stores nothing.
    CLayer* other = Layer_Create(room, 0, "o");
    RValue text = gckit::Undefined();
    SetStringValue(&text, "x");
    EXPECT_ANY_THROW(other->SetBeginScript(&text)) << "layer_script_begin :: invalid script reference";
    FreeValue(&text);
    // The field still holds -1, the value of a layer with no begin script, so the refused string
    // left no trace.
    EXPECT_EQ(-1.0, other->m_beginScript.val);
}

TEST_F(LayerWorld, EffectRecordCopiesOwnEveryString)
{
    // The record starts zeroed, so the second parameter has null values although its count is 3.
    // The copy must go by the pointer and leave it null instead of reading three entries.
    LayerEffectRecord source{};
    source.type = StringDuplicate("_filter_tint");
    source.count = 2;
    source.params = static_cast<LayerEffectParam*>(MEM_ALLOC(sizeof(LayerEffectParam) * 2));
    source.params[0].name = StringDuplicate("g_Tex");
    source.params[0].kind = 4;
    source.params[0].count = 2;
    char** texts = static_cast<char**>(MEM_ALLOC(sizeof(char*) * 2));
    texts[0] = StringDuplicate("a");
    texts[1] = StringDuplicate("b");
    source.params[0].values = texts;
    source.params[1].name = StringDuplicate("none");
    source.params[1].kind = 0;
    source.params[1].count = 3;
    source.singleLayer = true;
    auto* copy = static_cast<LayerEffectRecord*>(MEM_ALLOC(sizeof(LayerEffectRecord)));
    Layer_CopyEffectRecord(copy, &source);
    char** copied = static_cast<char**>(copy->params[0].values);
    EXPECT_NE(texts[0], copied[0]);
    EXPECT_STREQ("b", copied[1]);
    EXPECT_EQ(nullptr, copy->params[1].values);
    EXPECT_TRUE(copy->singleLayer);
    // The source lies on the stack, so its pointers are handed to an allocated record that can be
    // freed. After that the source must not be used. Freeing both records also shows that they
    // share nothing, as a shared string would be freed twice.
    auto* owned = static_cast<LayerEffectRecord*>(MEM_ALLOC(sizeof(LayerEffectRecord)));
    *owned = source;
    Layer_FreeEffectRecord(owned);
    Layer_FreeEffectRecord(copy);
}

// ---- Per-frame animation ----

// A tile set without a frame time or without frames per tile leaves its maps at frame 0 (never a
// division by zero); one with both steps its maps by the frame time and wraps at its frame count.
TEST_F(LayerWorld, TileSetsWithoutFrameTimeOrFramesDoNotAnimate)
{
    CBackground noTime, noFrames, animated;
    noTime.frame_length = 0;
    noTime.frames_per_tile = 4;
    noFrames.frame_length = 100000;
    noFrames.frames_per_tile = 0;
    const double fps = FrameTiming_GetSpeed();
    ASSERT_GT(fps, 0.0);
    // The frame time is in microseconds: at 60 frames a second this is 16666. The cut fraction
    // makes each step slightly more than 1, hence the tolerance in the last check.
    animated.frame_length = int64_t(1000000.0 / fps); // one frame of the set per game frame
    animated.frames_per_tile = 3;
    CBackground* table[3] = {&noTime, &noFrames, &animated};
    // The tables and the current room are globals, as Room_AnimateLayers takes no arguments. They
    // point at locals of this test until they are restored at the end, so no fatal assertion may
    // stand in between.
    CBackground** savedTable = g_Backgrounds;
    const int32_t savedCount = g_BackgroundCount;
    g_Backgrounds = table;
    g_BackgroundCount = 3;
    CRoom* savedRoom = g_CurrentRoom;
    g_CurrentRoom = room;

    CLayer* layer = Layer_Create(room, 0, "maps");
    CLayerTilemapElement* maps[3];
    for (int32_t i = 0; i < 3; ++i)
    {
        maps[i] = static_cast<CLayerTilemapElement*>(Layer_NewElement(eLE_Tilemap));
        maps[i]->m_tileset = i;
        // Starting at 1.5 makes a reset to 0 visible for the first two maps. The third runs 2.5,
        // 3.5 wrapped to 0.5, 1.5 and ends at 2.5.
        maps[i]->m_frame = 1.5f;
        Layer_AddElement(room, layer, maps[i], false);
    }
    for (int frame = 0; frame < 4; ++frame)
        Room_AnimateLayers();
    EXPECT_EQ(0.0f, maps[0]->m_frame) << "no frame time";
    EXPECT_EQ(0.0f, maps[1]->m_frame) << "no frames per tile";
    // 1.5 + 4 steps of about 1, wrapped at 3.
    EXPECT_NEAR(std::fmod(1.5 + 4.0, 3.0), maps[2]->m_frame, 0.01);

    g_CurrentRoom = savedRoom;
    g_Backgrounds = savedTable;
    g_BackgroundCount = savedCount;
}
} // namespace
