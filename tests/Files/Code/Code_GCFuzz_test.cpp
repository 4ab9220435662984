// A mutator fuzz against a shadow graph: random structs, arrays and weak references, stores through
// the write barrier, incremental steps and full collections. The shadow graph says what is
// reachable; the collector must never free that, and a full collection must free all the rest.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Code_GCTestKit.h"

using namespace gckit;

namespace
{
enum NodeKind
{
    NODE_STRUCT,
    NODE_ARRAY,
    NODE_WEAK,
};

constexpr int kFields = 4;     // struct fields "f0".."f3" and array elements 0..3
constexpr int kRootFields = 6; // global properties "r0".."r5"

struct Node
{
    NodeKind kind;
    ZVObjectBase* object;
    int edges[kFields];  // node index or -1
    int weakTarget;      // NODE_WEAK: node index or -1
    bool freed;          // the collector has freed it (confirmed)
    bool rooted;         // member of the root container
};

class Fuzzer
{
  public:
    explicit Fuzzer(uint32_t seed) : m_random(seed)
    {
        for (int i = 0; i < kFields; ++i)
            m_fieldIds[i] = VarNames_FindOrAdd(("f" + std::to_string(i)).c_str());
        for (int i = 0; i < kRootFields; ++i)
        {
            m_rootNames[i] = "r" + std::to_string(i);
            m_rootIds[i] = VarNames_FindOrAdd(m_rootNames[i].c_str());
            m_roots[i] = -1;
        }
    }

    void Run(int operations)
    {
        for (int op = 0; op < operations && !::testing::Test::HasFatalFailure(); ++op)
        {
            const int choice = Pick(100);
            if (choice < 2)
                AllocateCluster();
            else if (choice < 30)
                Allocate();
            else if (choice < 60)
                Store();
            else if (choice < 70)
                Clear();
            else if (choice < 76)
                Root();
            else if (choice < 95)
                Step();
            else
                Full();
            CheckReachable();
        }
        Full();
    }

    // Drops every root: a full collection must then free every node.
    void Finish()
    {
        for (Node& n : m_nodes)
            if (n.rooted && !n.freed)
            {
                RemoveFromRootContainer(n.object);
                n.rooted = false;
            }
        for (int i = 0; i < kRootFields; ++i)
        {
            g_GlobalObject->AddRealProperty(m_rootNames[size_t(i)].c_str(), 0.0, 0);
            m_roots[i] = -1;
        }
        Recompute();
        Full();
        for (size_t i = 0; i < m_nodes.size(); ++i)
            ASSERT_TRUE(m_nodes[i].freed) << "node " << i;
    }

    int m_fullCollections = 0;
    int m_steps = 0;
    int m_interruptedSteps = 0;

  private:
    int Pick(int n) { return int(m_random() % uint32_t(n)); }

    // A node that the shadow says is reachable, or -1.
    int PickLive()
    {
        if (m_live.empty())
            return -1;
        return m_live[size_t(Pick(int(m_live.size())))];
    }

    RValue ValueOf(int node) const
    {
        return node < 0 ? Real(0.0) : ObjectValue(m_nodes[size_t(node)].object);
    }

    // The pointer came back from an allocation: whatever node had it before was freed.
    void NoteReuse(ZVObjectBase* object)
    {
        auto it = m_byPointer.find(object);
        if (it == m_byPointer.end())
            return;
        Node& old = m_nodes[size_t(it->second)];
        ASSERT_FALSE(IsStrong(it->second)) << "a reachable object was recycled";
        old.freed = true;
        m_byPointer.erase(it);
    }

    int AddNode(NodeKind kind, ZVObjectBase* object, int weakTarget)
    {
        Node node{kind, object, {-1, -1, -1, -1}, weakTarget, false, false};
        m_nodes.push_back(node);
        const int index = int(m_nodes.size()) - 1;
        m_byPointer[object] = index;
        return index;
    }

    void Allocate()
    {
        const int kind = Pick(10);
        int index;
        if (kind < 5)
        {
            ZVObjectBase* object = NewStruct();
            NoteReuse(object);
            index = AddNode(NODE_STRUCT, object, -1);
        }
        else if (kind < 8)
        {
            RValue v = Undefined();
            RefDynamicArrayOfRValue* array = SetNewArrayValue(&v);
            NoteReuse(array);
            index = AddNode(NODE_ARRAY, array, -1);
            Array_DecRef(array); // the local value goes; the stores below add their own
        }
        else
        {
            const int target = PickLive();
            CWeakRef* weak = WeakRef_Create(target >= 0 ? m_nodes[size_t(target)].object : nullptr);
            NoteReuse(weak);
            index = AddNode(NODE_WEAK, weak, target);
        }
        // Most new objects are stored at once; the others are garbage from birth.
        if (Pick(4) != 0)
            StoreInto(PickHolder(), index);
        Recompute();
    }

    // A chain of new objects hung on one holder: enough to mark that a step runs out of time.
    void AllocateCluster()
    {
        const int holder = PickHolder();
        int previous = -1;
        int first = -1;
        for (int i = 0; i < 80; ++i)
        {
            ZVObjectBase* object;
            int index;
            if (Pick(3) == 0)
            {
                RValue v = Undefined();
                RefDynamicArrayOfRValue* array = SetNewArrayValue(&v);
                Array_DecRef(array);
                object = array;
                NoteReuse(object);
                index = AddNode(NODE_ARRAY, object, -1);
            }
            else
            {
                object = NewStruct();
                NoteReuse(object);
                index = AddNode(NODE_STRUCT, object, -1);
            }
            if (previous >= 0)
                StoreField(previous, 0, index);
            else
                first = index;
            previous = index;
        }
        StoreInto(holder, first);
        Recompute();
    }

    void StoreField(int holder, int field, int target)
    {
        RValue value = ValueOf(target);
        Node& h = m_nodes[size_t(holder)];
        if (h.kind == NODE_STRUCT)
            h.object->AddValueProperty(("f" + std::to_string(field)).c_str(), &value, 0);
        else
        {
            RValue arrayValue = ObjectValue(h.object);
            Array_SetElement(&arrayValue, &value, nullptr, field);
        }
        h.edges[field] = target;
    }

    // A holder: a reachable struct or array, or -2 for the global object.
    int PickHolder()
    {
        for (int tries = 0; tries < 4; ++tries)
        {
            const int node = PickLive();
            if (node >= 0 && m_nodes[size_t(node)].kind != NODE_WEAK)
                return node;
        }
        return -2;
    }

    void StoreInto(int holder, int target)
    {
        RValue value = ValueOf(target);
        if (holder == -2)
        {
            const int field = Pick(kRootFields);
            g_GlobalObject->AddValueProperty(m_rootNames[size_t(field)].c_str(), &value, 0);
            m_roots[field] = target;
            return;
        }
        StoreField(holder, Pick(kFields), target);
    }

    // Half the stores move a reference: the old edge to the target is cleared afterwards, the
    // pattern that loses objects when a barrier misses the new holder.
    void Store()
    {
        const int target = Pick(8) == 0 ? -1 : PickLive();
        const int holder = PickHolder();
        StoreInto(holder, target);
        if (target >= 0 && Pick(2) == 0)
            for (int node : m_live)
            {
                Node& n = m_nodes[size_t(node)];
                if (node == holder || n.kind == NODE_WEAK)
                    continue;
                for (int f = 0; f < kFields; ++f)
                    if (n.edges[f] == target)
                    {
                        StoreField(node, f, -1);
                        Recompute();
                        return;
                    }
            }
        Recompute();
    }

    void Clear()
    {
        const int holder = PickHolder();
        StoreInto(holder, -1);
        Recompute();
    }

    void Root()
    {
        const int node = PickLive();
        if (node < 0)
            return;
        Node& n = m_nodes[size_t(node)];
        if (n.rooted)
            RemoveFromRootContainer(n.object);
        else
            AddToRootContainer(n.object);
        n.rooted = !n.rooted;
        Recompute();
    }

    void Step()
    {
        const bool wasInProgress = g_GCInProgress;
        GC_Frame(-1);
        ++m_steps;
        if (wasInProgress || g_GCInProgress)
            ++m_interruptedSteps;
        AfterCollection(false);
    }

    void Full()
    {
        FullCollect();
        ++m_fullCollections;
        AfterCollection(true);
    }

    bool IsLive(int node) const { return m_isLive.size() > size_t(node) && m_isLive[size_t(node)]; }

    // Shadow reachability: the global's fields and the root container's members, through the
    // struct and array edges (m_live); a full collection also keeps a weak reference whose target
    // lives (m_isLive).
    void Recompute()
    {
        m_isLive.assign(m_nodes.size(), false);
        std::vector<int> work;
        auto reach = [&](int node) {
            if (node >= 0 && !m_isLive[size_t(node)])
            {
                m_isLive[size_t(node)] = true;
                work.push_back(node);
            }
        };
        for (int r : m_roots)
            reach(r);
        for (size_t i = 0; i < m_nodes.size(); ++i)
            if (m_nodes[i].rooted && !m_nodes[i].freed)
                reach(int(i));
        while (!work.empty())
        {
            const int node = work.back();
            work.pop_back();
            for (int e : m_nodes[size_t(node)].edges)
                reach(e);
        }
        // What the mutator can reach; a weak reference beyond it lives on only beside its target.
        m_live.clear();
        for (size_t i = 0; i < m_nodes.size(); ++i)
            if (m_isLive[i])
                m_live.push_back(int(i));
        m_strong = m_isLive;
        for (size_t i = 0; i < m_nodes.size(); ++i)
        {
            const Node& n = m_nodes[i];
            if (n.kind == NODE_WEAK && !n.freed && !m_isLive[i] && n.weakTarget >= 0 && m_isLive[size_t(n.weakTarget)])
                m_isLive[i] = true;
        }
    }

    bool IsStrong(int node) const { return m_strong.size() > size_t(node) && m_strong[size_t(node)]; }

    // Every reachable object is registered and holds what the shadow says.
    void CheckReachable()
    {
        // Reading a reachable object is safe unless the collector freed it (then the sanitizer
        // stops the test); a recycled struct shows as a slot index that is not its own.
        for (int index : m_live)
        {
            const Node& n = m_nodes[size_t(index)];
            ASSERT_FALSE(n.freed) << "node " << index;
            const int32_t slot = n.object->m_gcSlot;
            ASSERT_TRUE(slot >= 0 && slot < g_GCSlotTable.m_capacity && g_GCSlotTable.m_objects[slot] == n.object)
                << "reachable node " << index << " was freed";
            for (int field = 0; field < kFields; ++field)
            {
                const int target = n.edges[field];
                const RValue* cell = nullptr;
                if (n.kind == NODE_STRUCT)
                    cell = n.object->FindSlot(m_fieldIds[field]);
                else if (n.kind == NODE_ARRAY)
                {
                    auto* array = static_cast<RefDynamicArrayOfRValue*>(n.object);
                    cell = field < array->m_length ? &array->m_pArray[field] : nullptr;
                }
                if (target < 0)
                    continue;
                ASSERT_NE(cell, nullptr) << "node " << index << " field " << field;
                const void* held = (cell->kind & KIND_MASK) == VALUE_ARRAY ? static_cast<void*>(cell->pArray)
                                                                            : static_cast<void*>(cell->pObj);
                ASSERT_EQ(held, m_nodes[size_t(target)].object) << "node " << index << " field " << field;
            }
            if (n.kind == NODE_WEAK && n.weakTarget >= 0 && IsLive(n.weakTarget))
            {
                ASSERT_EQ(static_cast<const CWeakRef*>(n.object)->m_target, m_nodes[size_t(n.weakTarget)].object);
            }
        }
        for (int r = 0; r < kRootFields; ++r)
            if (m_roots[r] >= 0)
            {
                const RValue* cell = g_GlobalObject->FindSlot(m_rootIds[r]);
                ASSERT_NE(cell, nullptr);
            }
    }

    // How the shadow reaches a node (for failure messages).
    std::string PathTo(int target)
    {
        std::string text;
        for (int r = 0; r < kRootFields; ++r)
            if (m_roots[r] >= 0)
                text += " r" + std::to_string(r) + "=" + std::to_string(m_roots[r]);
        for (size_t i = 0; i < m_nodes.size(); ++i)
        {
            const Node& n = m_nodes[i];
            if (!m_isLive[i])
                continue;
            for (int f = 0; f < kFields; ++f)
                if (n.edges[f] == target)
                    text += " from " + std::to_string(i) + "(kind " + std::to_string(n.kind) + ", gen " +
                            std::to_string(n.object->m_generation) + ").f" + std::to_string(f);
            if (n.rooted && int(i) == target)
                text += " rooted";
        }
        return text + " kind " + std::to_string(m_nodes[size_t(target)].kind);
    }

    void AfterCollection(bool full)
    {
        const std::unordered_set<const void*> registered = RegisteredSet();
        for (size_t i = 0; i < m_nodes.size(); ++i)
        {
            Node& n = m_nodes[i];
            if (n.freed)
                continue;
            const bool isRegistered = registered.count(n.object) != 0;
            if (!isRegistered)
            {
                ASSERT_FALSE(IsStrong(int(i))) << "reachable node " << i << " was freed:" << PathTo(int(i)) << " full "
                                          << full << " planned " << g_GCLastCollectedGeneration;
                n.freed = true;
                m_byPointer.erase(n.object);
                continue;
            }
            if (full)
            {
                ASSERT_TRUE(m_isLive[i]) << "unreachable node " << i << " (kind " << n.kind
                                         << ") survived a full collection";
            }
        }
        // A weak reference that lives reads null exactly when its target was freed.
        for (size_t i = 0; i < m_nodes.size(); ++i)
        {
            const Node& n = m_nodes[i];
            if (n.kind != NODE_WEAK || n.freed || n.weakTarget < 0)
                continue;
            const bool targetFreed = m_nodes[size_t(n.weakTarget)].freed;
            const ZVObjectBase* target = static_cast<const CWeakRef*>(n.object)->m_target;
            if (targetFreed)
            {
                ASSERT_EQ(target, nullptr) << "weak node " << i;
            }
            else
            {
                ASSERT_EQ(target, m_nodes[size_t(n.weakTarget)].object) << "weak node " << i;
            }
        }
        // Freed nodes no longer count as anyone's edge targets for reuse checks.
        Recompute();
    }

    std::mt19937 m_random;
    std::vector<Node> m_nodes;
    std::vector<bool> m_isLive;
    std::vector<bool> m_strong;
    std::vector<int> m_live;
    std::unordered_map<const void*, int> m_byPointer;
    int m_roots[kRootFields];
    std::string m_rootNames[kRootFields];
    int32_t m_rootIds[kRootFields];
    int32_t m_fieldIds[kFields];
};

struct FuzzMode
{
    bool multithreaded;
    int64_t budget; // microseconds per step; 0 stops every step after 32 objects
};

void PrintTo(const FuzzMode& mode, std::ostream* os)
{
    *os << (mode.multithreaded ? "multithreaded" : "single-threaded") << ", budget " << mode.budget;
}

class GCFuzz : public ::testing::TestWithParam<FuzzMode>
{
  protected:
    void SetUp() override
    {
        StartCollector(GetParam().multithreaded);
        // The shared struct prototype exists before the fuzz, like every engine prototype.
        NewStruct();
        g_GCTimeBudget = GetParam().budget;
    }
    void TearDown() override { StopCollector(); }
};
} // namespace

TEST_P(GCFuzz, ReachableSurvivesAndUnreachableIsFreed)
{
    // Each run of a mode (--gtest_repeat) takes the next seeds, so repeating widens the search.
    static int s_runs[2][2] = {};
    const int run = s_runs[GetParam().multithreaded ? 1 : 0][GetParam().budget == 0 ? 0 : 1]++;
    const int seeds = GetParam().multithreaded ? 3 : 6;
    for (int seed = 1 + run * seeds; seed <= (run + 1) * seeds && !HasFatalFailure(); ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Fuzzer fuzzer(uint32_t(seed) * 7919u);
        fuzzer.Run(2500);
        EXPECT_GT(fuzzer.m_fullCollections, 10);
        if (GetParam().budget == 0)
        {
            EXPECT_GT(fuzzer.m_interruptedSteps, 0);
        }
        fuzzer.Finish();
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, GCFuzz,
                         ::testing::Values(FuzzMode{false, 0}, FuzzMode{false, 100}, FuzzMode{true, 0},
                                           FuzzMode{true, 100}),
                         [](const ::testing::TestParamInfo<FuzzMode>& mode) {
                             return std::string(mode.param.multithreaded ? "Multithreaded" : "SingleThreaded") +
                                    (mode.param.budget == 0 ? "Budget0" : "Budget100");
                         });
