// The step that ends a collection: with its shortcuts it must leave exactly what the plain forms
// leave (slots, generations, ranges, remembered sets, the free stack and hint, the statistics), and
// finalisers run in slot order, on unreachable objects only, across a table of heap shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Code_GCTestKit.h"
#include "Files/Code/Code_GCSpread.h"

using namespace gckit;

namespace
{
struct Shape
{
    const char* name;
    uint32_t seed;
    int operations;
    int newStruct;   // weights of the mutator's operations
    int newArray;
    int link;
    int drop;
    int garbage;
    int collect;
    int finalisable; // per cent of new structs with a finaliser
    bool multithreaded;
};

// What a run leaves after each collection, by creation number (never by address).
struct Trace
{
    std::vector<int64_t> state;
    // The same without slot numbers: what survives each collection, by creation number, with its
    // generation.
    std::vector<int64_t> survivors;
    std::vector<int64_t> finalised; // creation numbers, in call order
    bool sweepSpread = false;       // some sweep went on over several steps
    bool walkSpread = false;        // some compaction walk (and its climbs) went on over several steps
};

class Run;
Run* g_run = nullptr;

void RecordFinaliser(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

class Run
{
  public:
    // stepped: each collection runs in steps of no budget until it ends, with nothing done between
    // them, so that it must end exactly as a collection finished at once.
    Run(const Shape& shape, bool stepped) : m_shape(shape), m_random(shape.seed), m_stepped(stepped)
    {
        for (int i = 0; i < 4; ++i)
        {
            m_fields[i] = "f" + std::to_string(i);
            m_roots[i] = "r" + std::to_string(i);
        }
    }

    Trace Go()
    {
        g_run = this;
        const int total = m_shape.newStruct + m_shape.newArray + m_shape.link + m_shape.drop + m_shape.garbage +
                          m_shape.collect;
        for (int op = 0; op < m_shape.operations; ++op)
        {
            int pick = Pick(total);
            if ((pick -= m_shape.newStruct) < 0)
                Place(MakeStruct());
            else if ((pick -= m_shape.newArray) < 0)
                PlaceArray();
            else if ((pick -= m_shape.link) < 0)
                Link();
            else if ((pick -= m_shape.drop) < 0)
                Drop();
            else if ((pick -= m_shape.garbage) < 0)
                for (int i = 0; i < 20; ++i)
                    MakeStruct();
            else
                Collect(Pick(4));
        }
        for (int i = 0; i < 4; ++i)
            g_GlobalObject->AddRealProperty(m_roots[i].c_str(), 0.0, 0);
        g_GlobalObject->AddRealProperty("born", 0.0, 0);
        Collect(3);
        Collect(3);
        // Outside the running game no finaliser runs (nor makes more to run): the last
        // collections, and the collector's stop, free everything the run made.
        g_GlobalObject->AddRealProperty("born", 0.0, 0);
        GameRunning = false;
        Collect(3);
        Collect(3);
        g_run = nullptr;
        return m_trace;
    }

    // Called by a finaliser: its object must be unreachable, and the calls of one collection come
    // in slot order. Some finalisers make a struct, registered while the collection is in progress.
    void Finalised(ZVObjectBase* self)
    {
        m_trace.finalised.push_back(IdOf(self));
        EXPECT_EQ(Reachable().count(self), 0u) << "finaliser on a reachable object " << IdOf(self);
        EXPECT_GT(self->m_gcSlot, m_lastFinalisedSlot) << "finalisers out of slot order";
        m_lastFinalisedSlot = self->m_gcSlot;
        if (IdOf(self) % 3 == 0)
        {
            ZVObjectBase* born = MakeStruct();
            g_GlobalObject->AddObjectProperty("born", born, 0);
        }
    }

  private:
    int Pick(int n) { return int(m_random() % uint32_t(n)); }

    int64_t IdOf(const void* object) const
    {
        auto it = m_ids.find(object);
        return it != m_ids.end() ? it->second : -1;
    }

    ZVObjectBase* MakeStruct()
    {
        ZVObjectBase* s = NewStruct();
        m_ids[s] = m_next++;
        if (Pick(100) < m_shape.finalisable)
        {
            RValue m = Undefined();
            SetMethodValue(&m);
            static_cast<CScriptRef*>(m.pObj)->m_nativeFunction = RecordFinaliser;
            m_ids[m.pObj] = m_next++;
            s->AddObjectProperty("@@Dispose@@", m.pObj, 0);
        }
        return s;
    }

    void PlaceArray()
    {
        RValue a = Undefined();
        SetNewArrayValue(&a);
        m_ids[a.pArray] = m_next++;
        for (int i = 0; i < 4; ++i)
        {
            RValue e = Pick(2) == 0 ? ObjectValue(MakeStruct()) : Real(i);
            Array_SetElement(&a, &e, nullptr, i);
        }
        if (ZVObjectBase* holder = HolderOf(PickCell()))
            holder->AddValueProperty(m_fields[Pick(4)].c_str(), &a, 0);
        else
            g_GlobalObject->AddValueProperty(m_roots[Pick(4)].c_str(), &a, 0);
        FreeValue(&a);
    }

    // A reachable cell: a root, or a field or element some steps down from one.
    RValue* PickCell()
    {
        RValue* cell = g_GlobalObject->GetOrAddSlotByName(m_roots[Pick(4)].c_str());
        for (int depth = Pick(4); depth > 0; --depth)
        {
            RValue* down = nullptr;
            const uint32_t kind = cell->kind & KIND_MASK;
            if (kind == VALUE_OBJECT && cell->pObj != nullptr && cell->pObj->m_kind == OBJECT_KIND_STRUCT)
                down = cell->pObj->GetOrAddSlotByName(m_fields[Pick(4)].c_str());
            else if (kind == VALUE_ARRAY && cell->pArray != nullptr)
                down = Array_ElementPointer(cell, Pick(4));
            if (down == nullptr)
                break;
            cell = down;
        }
        return cell;
    }

    ZVObjectBase* HolderOf(RValue* cell) const
    {
        const uint32_t kind = cell->kind & KIND_MASK;
        if (kind == VALUE_OBJECT && cell->pObj != nullptr && cell->pObj->m_kind == OBJECT_KIND_STRUCT)
            return cell->pObj;
        return nullptr;
    }

    void Place(ZVObjectBase* object)
    {
        RValue* cell = PickCell();
        if (ZVObjectBase* holder = HolderOf(cell))
            holder->AddObjectProperty(m_fields[Pick(4)].c_str(), object, 0);
        else
            g_GlobalObject->AddObjectProperty(m_roots[Pick(4)].c_str(), object, 0);
    }

    void Link()
    {
        RValue* from = PickCell();
        RValue* to = PickCell();
        ZVObjectBase* holder = HolderOf(from);
        ZVObjectBase* target = HolderOf(to);
        if (holder != nullptr && target != nullptr)
            holder->AddObjectProperty(m_fields[Pick(4)].c_str(), target, 0);
    }

    void Drop()
    {
        RValue* cell = PickCell();
        if (ZVObjectBase* holder = HolderOf(cell))
            holder->AddRealProperty(m_fields[Pick(4)].c_str(), 0.0, 0);
        else
            g_GlobalObject->AddRealProperty(m_roots[Pick(4)].c_str(), 0.0, 0);
    }

    void Collect(int generation)
    {
        m_lastFinalisedSlot = -1;
        if (m_stepped)
        {
            const int64_t budget = g_GCTimeBudget;
            g_GCTimeBudget = 0;
            const int32_t minimum = g_GCSpreadEndMinimum;
            g_GCSpreadEndMinimum = 0;
            const int32_t frame = g_GCFrameCounter++;
            do
            {
                GC_Collect(generation, frame, false);
                m_trace.sweepSpread = m_trace.sweepSpread || g_GCSweepSpread;
                m_trace.walkSpread =
                    m_trace.walkSpread || (g_GCInProgress && g_GCLastStep.kind == GC_STEP_SPREAD_COMPACT);
            } while (g_GCInProgress);
            g_GCTimeBudget = budget;
            g_GCSpreadEndMinimum = minimum;
        }
        else
            GC_Collect(generation, g_GCFrameCounter++, true);
        if (g_GCMultithreaded)
        {
            GC_WaitForThread();
            GC_ProcessDecRefLists();
        }
        Snapshot();
    }

    void Snapshot()
    {
        const GCSlotTable& t = g_GCSlotTable;
        std::vector<int64_t>& s = m_trace.state;
        s.push_back(-1000); // a collection's record starts here
        s.push_back(t.m_count);
        s.push_back(t.m_capacity);
        s.push_back(t.m_hint);
        s.push_back(t.m_freeCount);
        for (int32_t i = 0; i < t.m_freeCount; ++i)
            s.push_back(t.m_freeStack[i]);
        for (const GCGeneration& g : g_GCGenerations)
        {
            s.push_back(g.m_lowestSlot);
            s.push_back(g.m_highestSlot);
            s.push_back(g.m_lastCollected);
            s.push_back(g.m_lastTouched);
            s.push_back(g.m_remembered != nullptr ? g.m_remembered->m_count : 0);
        }
        std::vector<std::array<int64_t, 3>> alive;
        for (int32_t i = 0; i < t.m_capacity; ++i)
            if (const ZVObjectBase* o = t.m_objects[i])
            {
                s.push_back(i);
                s.push_back(IdOf(o));
                s.push_back(o->m_generation);
                s.push_back(o->m_gcSlot == i ? 1 : 0);
                alive.push_back({IdOf(o), o->m_generation, o->m_gcSlot == i ? 1 : 0});
            }
        std::sort(alive.begin(), alive.end());
        std::vector<int64_t>& v = m_trace.survivors;
        v.push_back(-1000);
        v.push_back(t.m_count);
        for (const GCGeneration& g : g_GCGenerations)
            v.push_back(g.m_lastCollected);
        for (const auto& a : alive)
            v.insert(v.end(), a.begin(), a.end());
    }

    // Everything reachable from the global object and the root container's members.
    std::unordered_set<const ZVObjectBase*> Reachable() const
    {
        std::unordered_set<const ZVObjectBase*> seen;
        std::vector<ZVObjectBase*> work{g_GlobalObject};
        for (auto& e : *g_pRootContainer->m_members)
            work.push_back(e.key);
        auto visit = [&](const RValue* v) {
            const uint32_t kind = v->kind & KIND_MASK;
            if ((kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && v->pObj != nullptr)
                work.push_back(v->pObj);
            else if (kind == VALUE_ARRAY && v->pArray != nullptr)
                work.push_back(v->pArray);
        };
        while (!work.empty())
        {
            ZVObjectBase* o = work.back();
            work.pop_back();
            if (o == nullptr || !seen.insert(o).second)
                continue;
            if (o->m_prototype != nullptr)
                work.push_back(o->m_prototype);
            if (o->m_propertyMap != nullptr)
                for (auto& e : *o->m_propertyMap)
                    visit(e.value);
            if (o->m_kind == OBJECT_KIND_ARRAY)
            {
                auto* a = static_cast<RefDynamicArrayOfRValue*>(o);
                for (int32_t i = 0; i < a->m_length; ++i)
                    visit(&a->m_pArray[i]);
            }
            if (o->m_kind == OBJECT_KIND_METHOD)
            {
                auto* m = static_cast<CScriptRef*>(o);
                visit(&m->m_firstValue);
                visit(&m->m_boundSelf);
            }
        }
        return seen;
    }

    Shape m_shape;
    std::mt19937 m_random;
    std::string m_fields[4];
    std::string m_roots[4];
    std::unordered_map<const void*, int64_t> m_ids;
    int64_t m_next = 0;
    int32_t m_lastFinalisedSlot = -1;
    bool m_stepped;
    Trace m_trace;
};

void RecordFinaliser(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    if (g_run != nullptr)
        g_run->Finalised(reinterpret_cast<ZVObjectBase*>(self));
}

Trace RunShape(const Shape& shape, bool shortcuts, bool stepped = false)
{
    StartCollector(shape.multithreaded);
    g_GCEndStepShortcuts = shortcuts;
    Trace trace = Run(shape, stepped).Go();
    g_GCEndStepShortcuts = true;
    StopCollector();
    return trace;
}

const Shape kShapes[] = {
    // name, seed, operations, struct, array, link, drop, garbage, collect, finalisable %, threaded
    {"FlatStructs", 1, 600, 40, 0, 0, 15, 10, 10, 0, false},
    {"ArraysOfStructs", 2, 600, 10, 30, 5, 15, 10, 10, 10, false},
    {"LinkedAndCyclic", 3, 600, 30, 5, 30, 10, 5, 10, 20, false},
    {"MostlyGarbage", 4, 600, 10, 5, 5, 30, 40, 10, 30, false},
    {"EveryStructFinalised", 5, 400, 30, 10, 10, 20, 10, 10, 100, false},
    {"ThreadedArrays", 6, 600, 10, 30, 10, 15, 10, 10, 20, true},
    {"ThreadedMostlyGarbage", 7, 600, 10, 5, 5, 30, 40, 10, 30, true},
};

class GCEndStep : public ::testing::TestWithParam<Shape>
{
};
} // namespace

TEST_P(GCEndStep, TheShortcutsLeaveWhatThePlainFormsLeave)
{
    const Shape& shape = GetParam();
    const Trace plain = RunShape(shape, false);
    const Trace shortcut = RunShape(shape, true);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(plain.state.size(), shortcut.state.size());
    for (size_t i = 0; i < plain.state.size(); ++i)
    {
        ASSERT_EQ(plain.state[i], shortcut.state[i]) << "first difference at " << i;
    }
    EXPECT_EQ(plain.finalised, shortcut.finalised);
    if (shape.finalisable > 0)
    {
        EXPECT_FALSE(shortcut.finalised.empty());
    }
}

// Marking from the remembered set as the budget allows, and (with no finaliser) the sweep, the
// frees and the free stack's refill spread over the following steps: the same objects die, in the
// same slots, with the same free stack, ranges and statistics, and finalisers in the same order.
TEST_P(GCEndStep, AnEndSpreadOverStepsLeavesWhatTheWholeEndLeaves)
{
    const Shape& shape = GetParam();
    const Trace plain = RunShape(shape, false);
    const Trace stepped = RunShape(shape, true, true);
    ASSERT_FALSE(HasFailure());
    // A compaction spread over steps runs after the sweep has emptied the dead objects' slots, so it
    // may slide survivors into slots the whole end leaves free for the next allocation, and later
    // objects take other slots: the same objects survive every collection, with the same generations.
    const std::vector<int64_t>& expected = stepped.walkSpread ? plain.survivors : plain.state;
    const std::vector<int64_t>& actual = stepped.walkSpread ? stepped.survivors : stepped.state;
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        ASSERT_EQ(expected[i], actual[i]) << "first difference at " << i;
    }
    EXPECT_EQ(plain.finalised, stepped.finalised);
    // A finaliser's name, once it exists, keeps every end whole; without one the sweep is spread,
    // and so is an older collection's compaction.
    if (VarNames_Find("@@Dispose@@") < 0 && VarNames_Find("dispose") < 0)
    {
        EXPECT_TRUE(stepped.sweepSpread);
        EXPECT_TRUE(stepped.walkSpread);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, GCEndStep, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& row) { return std::string(row.param.name); });
