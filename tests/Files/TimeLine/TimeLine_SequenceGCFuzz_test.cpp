// Curves, channels, points, key data, keyframes and keyframe stores linked and dropped at random
// between incremental and full collections: nothing reachable is freed, nothing unreachable survives
// a full collection, and the curve table never keeps a freed curve.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Files/Code/Code_GCTestKit.h"
#include "Files/TimeLine/TimeLine_AnimCurve.h"
#include "Files/TimeLine/TimeLine_KeyData.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Platform/MemoryManager.h"
#include "TimeLine_SequenceTestKit.h"

namespace
{
// The values run from 0 in this order, because Run casts Pick(kKinds) straight to a Kind. A new
// kind needs kKinds raised, a case in Add and a target in Relink.
enum Kind
{
    CURVE,
    CHANNEL,
    POINT,
    KEY,
    KEYFRAME,
    STORE,
};
constexpr int kKinds = 6;
// Six entries, to match the Pick(6) calls. Three of the six draws give a kind whose keys can name
// a curve.
constexpr int32_t kKeyKinds[] = {KEY_REAL, KEY_REAL, KEY_COLOUR, KEY_GRAPHIC, KEY_MOMENT, KEY_TEXT};

// One object in the test's own picture of the heap. Its position in m_nodes is what edges refer
// to, so nodes are marked freed during a run and not erased.
struct Node
{
    Kind kind;
    // Once freed is set, this address may belong to a later object and must not be followed.
    ZVObjectBase* object;
    std::vector<int> edges; // nodes it refers to
    bool rooted = false;    // in the root container (table curves are)
    bool freed = false;
};

// Keeps a model graph beside the real heap. Run changes both at random, and Check compares what
// Reachable finds in the model with what the collector still has registered. A link written to an
// object but not to its node's edges, or the reverse, would make that comparison wrong.
class SequenceGCFuzzTest : public seqkit::SequenceObjectTest
{
  protected:
    std::mt19937 m_random{12345};
    std::vector<Node> m_nodes;

    int Pick(int n) { return int(m_random() % uint32_t(n)); }

    // Any node of the kind that a script could still hold (reachable), or -1.
    int Live(Kind kind)
    {
        const std::vector<bool> reachable = Reachable();
        std::vector<int> candidates;
        for (int i = 0; i < int(m_nodes.size()); ++i)
            if (!m_nodes[i].freed && reachable[size_t(i)] && m_nodes[i].kind == kind)
                candidates.push_back(i);
        // The empty case has to be split off first, since Pick(0) would take a remainder by zero.
        return candidates.empty() ? -1 : candidates[size_t(Pick(int(candidates.size())))];
    }

    void Add(Kind kind)
    {
        Node node{kind, nullptr, {}};
        switch (kind)
        {
        case CURVE:
            if (Pick(2) == 0)
            {
                node.object = g_AnimCurveManager.NewCurve();
                node.rooted = true;
            }
            else
                node.object = new CAnimCurve();
            break;
        case CHANNEL:
            node.object = new CAnimCurveChannel();
            break;
        case POINT:
            node.object = new CCurvePoint();
            break;
        case KEY:
            node.object = TrackKey_New(kKeyKinds[Pick(6)]);
            break;
        case KEYFRAME:
            node.object = Keyframe_New(kKeyKinds[Pick(6)]);
            break;
        case STORE:
            node.object = KeyframeStore_New(kKeyKinds[Pick(6)]);
            break;
        }
        // Must run before the push below, or the new node would match its own address and be
        // marked freed.
        NoteNewAddress(node.object);
        // Curves got their root, or none, above. A node left unrooted here has no edge to it
        // either, so Live does not return it and the next full collection must free it.
        if (kind != CURVE && Pick(3) == 0)
        {
            AddToRootContainer(node.object);
            node.rooted = true;
        }
        m_nodes.push_back(node);
    }

    // An address handed out again means the collector freed its earlier owner.
    void NoteNewAddress(const ZVObjectBase* object)
    {
        // Without this mark, IsRegistered on the old node's address would answer for the new
        // object, and a full Check would report the old node as kept.
        for (Node& old : m_nodes)
            if (!old.freed && old.object == object)
                old.freed = true;
    }

    // May name the same node twice, and returns fewer than count when no node of the kind is
    // reachable.
    std::vector<int> LiveTargets(Kind target, int count)
    {
        std::vector<int> edges;
        for (int i = 0; i < count; ++i)
        {
            const int t = Live(target);
            if (t >= 0)
                edges.push_back(t);
        }
        return edges;
    }

    // A new channel map of the keys, each under its position.
    KeyframeChannelMap* ChannelsOf(const std::vector<int>& keys)
    {
        // Keys are filed by position, so one key picked twice fills two channels. The caller must
        // hand the map to a keyframe or delete it.
        auto* map = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
        for (size_t i = 0; i < keys.size(); ++i)
            map->Insert(int32_t(i), static_cast<CTrackKeyBase*>(m_nodes[size_t(keys[i])].object));
        return map;
    }

    void RelinkStore(int n)
    {
        auto* store = static_cast<CKeyFrameStore*>(m_nodes[size_t(n)].object);
        if (Pick(2) == 0)
        {
            // A keyframe added through the store, holding live keys.
            const std::vector<int> keys = LiveTargets(KEY, Pick(3));
            KeyframeChannelMap* map = ChannelsOf(keys);
            // On false the store has not taken the map, so it is deleted here and the model gains
            // neither a node nor an edge.
            if (!store->AddKeyframe(Pick(2) == 0, false, map, float(Pick(40)), float(Pick(5))))
            {
                delete map;
                return;
            }
            // AddKeyframe gives back only a bool, so the new keyframe is found by its map, which
            // no other keyframe holds.
            Keyframe* added = nullptr;
            for (int32_t i = 0; i < store->m_count; ++i)
                if (store->m_keyframes[i]->m_channels == map)
                    added = store->m_keyframes[i];
            NoteNewAddress(added);
            m_nodes.push_back(Node{KEYFRAME, added, keys});
            // The push above may have moved the whole vector, so the store's node is looked up
            // again by index.
            m_nodes[size_t(n)].edges.push_back(int(m_nodes.size()) - 1);
            return;
        }
        // The whole array replaced, as a script's assignment does.
        const std::vector<int> keyframes = LiveTargets(KEYFRAME, Pick(4));
        const int32_t count = int32_t(keyframes.size());
        // The block only grows: a shorter list, even an empty one, keeps the old block and just
        // lowers m_count.
        if (count > store->m_capacity)
        {
            void* block = store->m_keyframes;
            MemoryManager_ReAllocPtr(&block, uint64_t(count) * sizeof(Keyframe*), __FILE__, __LINE__);
            store->m_keyframes = static_cast<Keyframe**>(block);
            store->m_capacity = count;
        }
        store->m_count = count;
        for (int32_t i = 0; i < count; ++i)
        {
            store->m_keyframes[i] = static_cast<Keyframe*>(m_nodes[size_t(keyframes[size_t(i)])].object);
            // The array is written directly here, so the collector has to be told of each new
            // reference.
            ObjectWriteBarrier(store, store->m_keyframes[i]);
        }
        // Replaces the old edges as the array replaced the old keyframes; those now live only if
        // something else reaches them.
        m_nodes[size_t(n)].edges = keyframes;
    }

    // Re-links a live node to live targets of the kind it holds.
    void Relink(int n)
    {
        Node& node = m_nodes[size_t(n)];
        if (node.kind == POINT)
            return; // points refer to nothing
        if (node.kind == STORE)
        {
            // RelinkStore may grow m_nodes and leave the reference node dangling, so the code
            // below goes by index and returns before node is used again.
            RelinkStore(n);
            // The refresh walks every keyframe and key the store holds.
            static_cast<CKeyFrameStore*>(m_nodes[size_t(n)].object)->IsChangedSince(-1);
            return;
        }
        // Links run one way, store to keyframe to key to curve to channel to point, so the graph
        // has no cycles.
        const Kind target = node.kind == CURVE      ? CHANNEL
                            : node.kind == CHANNEL  ? POINT
                            : node.kind == KEYFRAME ? KEY
                                                    : CURVE;
        std::vector<int> edges;
        // A key names at most one curve; the other kinds here get up to three targets.
        const int count = node.kind == KEY ? Pick(2) : Pick(4);
        for (int i = 0; i < count; ++i)
        {
            const int t = Live(target);
            if (t >= 0)
                edges.push_back(t);
        }
        if (node.kind == KEY)
        {
            auto* base = static_cast<CTrackKeyBase*>(node.object);
            if (base->m_keyKind != KEY_REAL && base->m_keyKind != KEY_COLOUR)
                return; // names no curve
            TrackKeyCurve& c = base->m_keyKind == KEY_REAL ? static_cast<CRealTrackKey*>(base)->m_curve
                                                           : static_cast<CColorTrackKey*>(base)->m_curve;
            // The old curve goes even when no new one was found; edges is then empty, and the
            // model drops the link as well.
            c.Clear();
            base->Touch();
            if (!edges.empty())
            {
                auto* curve = static_cast<CAnimCurve*>(m_nodes[size_t(edges[0])].object);
                // A table curve is named by its index, any other held as embedded.
                if (curve->m_index >= 0)
                    c.index = curve->m_index;
                else
                {
                    c.embedded = 1;
                    c.embeddedCurve = curve;
                }
                // Given for both ways of naming a curve. The model counts an index as an edge too,
                // so a curve whose root was dropped must survive while a reachable key names it.
                ObjectWriteBarrier(base, curve);
            }
        }
        else if (node.kind == KEYFRAME)
        {
            auto* keyframe = static_cast<Keyframe*>(node.object);
            // The keyframe takes over the new map here; the keys in it are reported to the
            // collector one by one below.
            keyframe->AdoptChannels(ChannelsOf(edges));
            for (int e : edges)
                ObjectWriteBarrier(keyframe, m_nodes[size_t(e)].object);
        }
        else if (node.kind == CURVE)
        {
            std::vector<CAnimCurveChannel*> list;
            for (int e : edges)
                list.push_back(static_cast<CAnimCurveChannel*>(m_nodes[size_t(e)].object));
            static_cast<CAnimCurve*>(node.object)->SetChannels(list.data(), int32_t(list.size()));
        }
        else if (node.kind == CHANNEL)
        {
            std::vector<CCurvePoint*> list;
            for (int e : edges)
                list.push_back(static_cast<CCurvePoint*>(m_nodes[size_t(e)].object));
            auto* channel = static_cast<CAnimCurveChannel*>(node.object);
            channel->SetPoints(list.data(), int32_t(list.size()));
            channel->Evaluate(0.5f);
        }
        // Nothing on the paths that reach this line adds to m_nodes, so the reference is still
        // good.
        node.edges = edges;
    }

    void Run()
    {
        // Of 100 draws, about 30 add a node, 35 re-link, 15 try to drop a root, 17 run a collector
        // frame and 3 collect fully. The first failure ends the loop, as the model and the heap no
        // longer agree.
        for (int op = 0; op < 3000 && !HasFailure(); ++op)
        {
            const int choice = Pick(100);
            if (choice < 30)
                Add(Kind(Pick(kKinds)));
            else if (choice < 65)
            {
                const int n = Live(Kind(Pick(kKinds)));
                if (n >= 0)
                    Relink(n);
            }
            else if (choice < 80)
            {
                // Drop a root: a table curve goes the way a destroyed one does.
                const int n = Live(Kind(Pick(kKinds)));
                // A reachable node may be held only by edges; then there is no root to drop and
                // the step does nothing.
                if (n >= 0 && m_nodes[size_t(n)].rooted)
                {
                    RemoveFromRootContainer(m_nodes[size_t(n)].object);
                    m_nodes[size_t(n)].rooted = false;
                }
            }
            else if (choice < 97)
            {
                // Varies both whether a collection is asked for and which generation is planned, 0
                // to 3. Garbage may outlast such a frame, so the check after it tests only that
                // reachable nodes were kept.
                g_GCCollectRequested = Pick(4) == 0;
                g_GCPlannedGeneration = Pick(4);
                GC_Frame(-1);
                Check(false);
            }
            else
            {
                gckit::FullCollect();
                Check(true);
            }
        }
        gckit::FullCollect();
        Check(true);
    }

    std::vector<bool> Reachable()
    {
        std::vector<bool> seen(m_nodes.size(), false);
        std::vector<int> stack;
        for (int i = 0; i < int(m_nodes.size()); ++i)
            if (!m_nodes[size_t(i)].freed && m_nodes[size_t(i)].rooted)
                stack.push_back(i);
        while (!stack.empty())
        {
            const int n = stack.back();
            stack.pop_back();
            // A node shared by several holders is pushed once for each, and only its first visit
            // follows the edges.
            if (seen[size_t(n)])
                continue;
            seen[size_t(n)] = true;
            for (int e : m_nodes[size_t(n)].edges)
                stack.push_back(e);
        }
        return seen;
    }

    // Reachable nodes must be registered after any collection, while unreachable ones must be gone
    // only when full is true.
    void Check(bool full)
    {
        const std::vector<bool> reachable = Reachable();
        for (int i = 0; i < int(m_nodes.size()); ++i)
        {
            Node& node = m_nodes[size_t(i)];
            if (node.freed)
                continue;
            if (reachable[size_t(i)])
            {
                if (!gckit::IsRegistered(node.object))
                {
                    std::string holders;
                    for (int h = 0; h < int(m_nodes.size()); ++h)
                        for (int e : m_nodes[size_t(h)].edges)
                            if (e == i)
                                holders += " " + std::to_string(h) + "(kind " + std::to_string(m_nodes[size_t(h)].kind) +
                                           (m_nodes[size_t(h)].rooted ? " rooted" : "") + ")";
                    ADD_FAILURE() << "reachable node " << i << " kind " << node.kind << (node.rooted ? " rooted" : "")
                                  << " freed; held by" << holders << "; full " << full;
                    // One lost node usually takes others with it, so only the first is reported,
                    // with its holders.
                    return;
                }
            }
            else if (full)
            {
                ASSERT_FALSE(gckit::IsRegistered(node.object)) << "unreachable node " << i << " kept";
                // From here on the address may be handed out again, so later checks must skip this
                // node.
                node.freed = true;
            }
        }
        for (int32_t s = 0; s < g_AnimCurveManager.m_curves.m_count; ++s)
        {
            if (CAnimCurve* curve = g_AnimCurveManager.GetCurve(s))
            {
                ASSERT_TRUE(gckit::IsRegistered(curve)) << "the table keeps a freed curve in slot " << s;
            }
        }
    }
};
} // namespace

TEST_F(SequenceGCFuzzTest, LinkedAndDroppedDuringCollections)
{
    // Both collector modes run the same three seeds, and the trace names mode and seed so that a
    // failing run can be repeated.
    for (const bool multithreaded : {false, true})
        for (uint32_t seed = 1; seed <= 3 && !HasFatalFailure(); ++seed)
        {
            SCOPED_TRACE(std::string(multithreaded ? "threaded" : "main thread") + " seed " + std::to_string(seed));
            g_AnimCurveManager.Clear();
            gckit::StopCollector();
            gckit::StartCollector(multithreaded);
            m_nodes.clear();
            m_random.seed(seed);
            Run();
        }
}
