/*
 * Checks how script objects store, find, share and give back their properties. A name becomes an
 * id in the variable-name registry, the id leads through an object's property map to a value cell,
 * and the cells come from a pool. The object cases act through by-id or by-name methods, then look
 * the cell up again to see whether it was created, copied or shared. Later cases follow a release:
 * cells return to the pool and the object waits on a free list for its kind. Registry, pool, free
 * lists and shared prototypes are global, so pool checks compare with a figure taken just
 * beforehand.
 */
#include "Files/Code/Code_Object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Code_GCTestKit.h"
#include "Files/Code/Code_Conversion.h"

using namespace gckit;

namespace
{
// Adds nothing to CollectorTest; it gives these cases their own group while keeping the collector
// set-up. The pool case further down uses plain TEST, since it creates no objects.
class ObjectTest : public CollectorTest
{
};

// Registers the name when it is new, so a lookup through Id cannot miss merely because the name is
// unknown. FindSlotByName differs there: it returns null for an unregistered name.
int32_t Id(const char* name) { return VarNames_FindOrAdd(name); }

// Getter that answers the self's "base" property plus 100 and records the index it was given.
int64_t g_lastGetterIndex = 0;
// Reads args[0] without looking at argc, so it must be called with at least one argument. A self
// without a "base" cell counts as 0 and gives 100, which lets a test tell from the result which
// object was passed as self.
void PlusHundredGetter(ZVObjectBase* self, ZVObjectBase* other, RValue* result, int32_t argc, RValue** args)
{
    g_lastGetterIndex = args[0]->v64;
    RValue* base = self->FindSlot(Id("base"));
    *result = Real((base != nullptr ? base->val : 0.0) + 100.0);
}
} // namespace

TEST_F(ObjectTest, MissingPropertyCreatesOwnCellOfDefaultKind)
{
    // The second argument is the kind that cells made later for missing properties will carry, so
    // the two objects differ in what an absent read returns. The final false asks for no slot
    // array.
    ZVObjectBase* object = AllocObjectBase(4, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    ZVObjectBase* args = AllocObjectBase(4, VALUE_UNDEFINED, OBJECT_KIND_STRUCT, false);
    // This read has a side effect: the missing name gets a cell on the object itself, so callers
    // receive a pointer they can use without a null check.
    RValue* cell = object->GetSlotInherited(Id("nothing_here"));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->kind, uint32_t(VALUE_UNSET));
    EXPECT_EQ(object->FindSlot(Id("nothing_here")), cell); // it is now an own cell
    EXPECT_EQ(args->GetSlotInherited(Id("nothing_here"))->kind, uint32_t(VALUE_UNDEFINED));
}

TEST_F(ObjectTest, PrototypeIsConsultedOneLevelOnly)
{
    ZVObjectBase* grand = NewStruct();
    ZVObjectBase* parent = NewStruct();
    ZVObjectBase* child = NewStruct();
    // Replaces the prototype NewStruct installed, giving the chain child, parent, grand.
    // "inherited" sits one step from child and "tooFar" two steps, which is the distance the
    // lookup must not cover.
    parent->m_prototype = grand;
    child->m_prototype = parent;
    parent->AddRealProperty("inherited", 7.0, 0);
    grand->AddRealProperty("tooFar", 9.0, 0);

    RValue* read = child->GetSlotInherited(Id("inherited"));
    EXPECT_EQ(read, parent->FindSlot(Id("inherited"))); // the prototype's own cell
    EXPECT_EQ(read->val, 7.0);

    RValue* far = child->GetSlotInherited(Id("tooFar"));
    // The lookup stops at parent and falls back to an unset cell, so the value 9 held by grand
    // stays invisible to child.
    EXPECT_NE(far, grand->FindSlot(Id("tooFar")));
    EXPECT_EQ(far->kind, uint32_t(VALUE_UNSET));

    // Writing gives the child its own copy; the prototype keeps its value.
    parent->AddStringProperty("name", "proto", 4);
    // GetSlotForWrite must not hand out the prototype's cell, or a write through child would
    // change every object sharing that prototype. It copies value and flags into a new own cell
    // first.
    RValue* own = child->GetSlotForWrite(Id("name"));
    ASSERT_NE(own, parent->FindSlot(Id("name")));
    EXPECT_EQ(own->kind, uint32_t(VALUE_STRING));
    EXPECT_EQ(own->flags, 4u);
    EXPECT_EQ(own->pRefString, parent->FindSlot(Id("name"))->pRefString);
    // One reference for the parent's cell and one for the child's: the copy shares the text and
    // counts it, without duplicating the bytes.
    EXPECT_EQ(own->pRefString->m_refCount, 2);
    // Replacing the text swaps the child's reference and leaves the shared string alone, so the
    // parent still reads "proto".
    SetStringValue(own, "mine");
    EXPECT_STREQ(parent->FindSlot(Id("name"))->pRefString->Get(), "proto");
    EXPECT_EQ(child->GetSlotForWrite(Id("tooFar"))->kind, uint32_t(VALUE_UNSET));
}

TEST_F(ObjectTest, PropertyMapGrowsOnTheSixthProperty)
{
    ZVObjectBase* object = NewStruct();
    object->CreatePropertyMap();
    const char* names[] = {"p1", "p2", "p3", "p4", "p5", "p6"};
    for (int i = 0; i < 5; ++i)
        object->AddIntProperty(names[i], i, 0);
    // Five entries still fit in 8 although the threshold is 4, because the count is compared
    // before an insert: the fifth arrives with 4 present, and the sixth finds 5, more than 4, and
    // grows the map.
    EXPECT_EQ(object->m_propertyMap->m_capacity, 8);
    EXPECT_EQ(object->m_propertyMap->m_growThreshold, 4);
    object->AddIntProperty(names[5], 5, 0);
    EXPECT_EQ(object->m_propertyMap->m_capacity, 16);
    EXPECT_EQ(object->m_propertyMap->m_growThreshold, 9);
    // Growing moves the entries to new positions, so each value is looked up again by id. Integers
    // added this way are stored as reals, hence the comparison with val.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(object->FindSlot(Id(names[i]))->val, double(i)) << names[i];
    // The stored hash follows the id: id * 0x9E3779B1 + 1, top bit clear.
    const int32_t id = Id("p1");
    for (auto& e : *object->m_propertyMap)
    {
        if (e.key == id)
        {
            // The product is taken in unsigned arithmetic so that it wraps instead of overflowing.
            // Id 1 gives 0x9E3779B2, and 0x1E3779B2 once the top bit is cleared. A stored hash of
            // 0 marks an empty entry.
            EXPECT_EQ(uint32_t(e.hash), (uint32_t(id) * 0x9E3779B1u + 1u) & 0x7FFFFFFFu);
        }
    }
}

// Cells made one id at a time, through the home-entry shortcut and through the full insert at the
// growth points: each is made once and every one stays findable as the map grows.
TEST_F(ObjectTest, CellsMadeByIdStayFindableAsTheMapGrows)
{
    ZVObjectBase* object = NewStruct();
    object->CreatePropertyMap();
    // Remembers the cell pointers as well as the ids. Growth may move map entries but not the
    // cells they point to, so a pointer taken early must still match after later inserts.
    std::vector<std::pair<int32_t, RValue*>> made;
    for (int i = 0; i < 40; ++i)
    {
        const int32_t id = Id(("grow" + std::to_string(i)).c_str());
        RValue* cell = object->GetOrCreateSlot(id);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->kind & KIND_MASK, VALUE_UNSET) << i;
        *cell = Real(i);
        made.push_back({id, cell});
        EXPECT_EQ(object->m_propertyMap->m_count, i + 1);
        // One above the threshold is legal because growth is decided on the count before the
        // insert, as with five entries in a map of 8 whose threshold is 4.
        EXPECT_LE(object->m_propertyMap->m_count, object->m_propertyMap->m_growThreshold + 1) << "grown in time";
        // Rechecks all earlier ids after each insert, 820 pairs over the 40 rounds, so an entry
        // lost in one particular growth step shows up in that round.
        for (const auto& [seenId, seenCell] : made)
        {
            EXPECT_EQ(object->FindSlot(seenId), seenCell) << i;
            EXPECT_EQ(object->GetOrCreateSlot(seenId), seenCell) << i;
        }
        EXPECT_EQ(object->m_propertyMap->m_count, i + 1) << "a second call makes nothing";
    }
    // Capacities go 8, 16, 32, 64 by doubling, and 32 entries cannot hold 40 properties.
    EXPECT_GE(object->m_propertyMap->m_capacity, 64);
}

TEST_F(ObjectTest, TypedAddersStoreKindsAndRespectExtensible)
{
    ZVObjectBase* object = NewStruct();
    ZVObjectBase* other = NewStruct();
    object->AddBoolProperty("b", true, 1);
    object->AddIntProperty("i", 3, 0);
    // A value above 32 bits, so a path that narrowed it to int32 would lose it and fail the v64
    // comparison below.
    object->AddInt64Property("l", int64_t(1) << 40, 0);
    object->AddStringProperty("s", "text", 0);
    object->AddPointerProperty("p", object, 0);
    object->AddNullProperty("n", 0);
    object->AddObjectProperty("o", other, 6);
    RValue copied = Real(2.5);
    object->AddValueProperty("v", &copied, 2);

    // Expected kind and flags for each adder. "i" is listed as VALUE_REAL because the int adder
    // stores a real, while the int64 adder keeps its own kind.
    struct Row
    {
        const char* name;
        uint32_t kind;
        uint32_t flags;
    } rows[] = {{"b", VALUE_BOOL, 1}, {"i", VALUE_REAL, 0},  {"l", VALUE_INT64, 0}, {"s", VALUE_STRING, 0},
                {"p", VALUE_PTR, 0},  {"n", VALUE_NULL, 0},  {"o", VALUE_OBJECT, 6}, {"v", VALUE_REAL, 2}};
    for (const Row& row : rows)
    {
        RValue* cell = object->FindSlotByName(row.name);
        ASSERT_NE(cell, nullptr) << row.name;
        EXPECT_EQ(cell->kind, row.kind) << row.name;
        EXPECT_EQ(cell->flags, row.flags) << row.name;
    }
    EXPECT_EQ(object->FindSlotByName("b")->val, 1.0);
    EXPECT_EQ(object->FindSlotByName("l")->v64, int64_t(1) << 40);
    EXPECT_STREQ(object->FindSlotByName("s")->pRefString->Get(), "text");
    EXPECT_EQ(object->FindSlotByName("o")->pObj, other);

    // Replacing a string releases the old one; a value copied from its own cell stays intact.
    object->AddValueProperty("s", object->FindSlotByName("s"), 0);
    EXPECT_STREQ(object->FindSlotByName("s")->pRefString->Get(), "text");
    // Source and target are the same cell here, so the new reference has to be taken before the
    // old one is released; the other order could free the text while it is being copied. A count
    // of 1 shows that neither step was skipped.
    EXPECT_EQ(object->FindSlotByName("s")->pRefString->m_refCount, 1);

    // Without this flag the typed adders refuse new names and also leave existing ones alone: "i"
    // keeps 3 although 99 is passed.
    object->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
    object->AddRealProperty("i", 99.0, 0);
    object->AddRealProperty("brandNew", 1.0, 0);
    EXPECT_EQ(object->FindSlotByName("i")->val, 3.0);
    EXPECT_FALSE(object->HasPropertyByName("brandNew"));
}

TEST_F(ObjectTest, FindSlotByNameNeedsAKnownName)
{
    ZVObjectBase* object = NewStruct();
    // Depends on nothing in the process having registered this name; once it is known, the same
    // call would return a cell instead of null.
    EXPECT_EQ(object->FindSlotByName("never_a_variable_name_xyz"), nullptr);
    Id("known_but_absent");
    RValue* cell = object->FindSlotByName("known_but_absent");
    ASSERT_NE(cell, nullptr);
    // An unset cell does not count as a property, so presence has to be asked with
    // HasPropertyByName and not by testing a slot pointer for null.
    EXPECT_FALSE(object->HasPropertyByName("known_but_absent")); // created unset
    EXPECT_NE(object->GetOrAddSlotByName("added_by_get_or_add"), nullptr);
    EXPECT_GE(VarNames_Find("added_by_get_or_add"), 0);
}

TEST_F(ObjectTest, AccessorReadGivesTheGettersResult)
{
    ZVObjectBase* object = NewStruct();
    object->AddRealProperty("base", 5.0, 0);
    // Passing true binds the accessor to this object, so its getter runs with it as self. The
    // shared prototype below passes false.
    object->AddAccessorProperty("computed", true, PlusHundredGetter, nullptr, 0);
    RValue* stored = object->FindSlotByName("computed");
    ASSERT_TRUE(ValueIsAccessor(stored));
    EXPECT_STREQ(stored->pObj->m_className, "Property");

    RValue* read = object->GetSlotInherited(Id("computed"));
    // The caller gets a separate cell with the computed value; the stored cell keeps the accessor
    // object and is not overwritten by the read.
    EXPECT_NE(read, stored);
    EXPECT_EQ(read->kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(read->val, 105.0);
    EXPECT_EQ(g_lastGetterIndex, int64_t(INT32_MIN)); // the whole-value index

    // An unbound accessor on a shared prototype uses the reading object as self.
    ZVObjectBase* proto = NewStruct();
    proto->AddAccessorProperty("computed", false, PlusHundredGetter, nullptr, 0);
    ZVObjectBase* user = NewStruct();
    user->m_prototype = proto;
    user->AddRealProperty("base", 1.0, 0);
    // 101 is 1 from user plus 100. Had the prototype been self, its missing "base" would have
    // given 100.
    EXPECT_EQ(user->GetSlotInherited(Id("computed"))->val, 101.0);
}

TEST_F(ObjectTest, FreedStructsAreRecycledPerKindWithTheirSmallMap)
{
    ZVObjectBase* object = AllocObjectBase(2, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    object->AddStringProperty("s", "gone", 0);
    object->AddRealProperty("r", 1.0, 0);
    // Taken after both properties exist, so the difference after the release is exactly their two
    // cells, 2 * 16 = 32 bytes.
    const uint64_t heldBefore = ValueCellPool_BytesHeld();
    GC_FreeObject(object, true);
    EXPECT_EQ(ValueCellPool_BytesHeld(), heldBefore + 32); // both cells back in the pool
    EXPECT_EQ(g_ObjectFreeLists[OBJECT_KIND_STRUCT], object);
    ASSERT_NE(object->m_propertyMap, nullptr); // the empty 8-entry map stays
    EXPECT_EQ(object->m_propertyMap->m_count, 0);

    // Asks for another kind while the struct waits on its list, so a list shared between kinds
    // would hand out the struct here and fail.
    ZVObjectBase* accessor = AllocObjectBase(3, VALUE_UNSET, OBJECT_KIND_PROPERTY, false);
    EXPECT_NE(accessor, object); // another kind's list

    ZVObjectBase* again = AllocObjectBase(6, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    EXPECT_EQ(again, object);
    // A recycled object must look new: the capacity is the 6 asked for now and not the earlier 2,
    // and flags, prototype, properties and collector registration start afresh.
    EXPECT_EQ(again->m_slotCapacity, 6u);
    EXPECT_EQ(again->m_flags, OBJECT_FLAG_EXTENSIBLE);
    EXPECT_EQ(again->m_prototype, nullptr);
    EXPECT_FALSE(again->HasPropertyByName("s"));
    EXPECT_GE(again->m_gcSlot, 0);
    EXPECT_TRUE(IsRegistered(again));
}

TEST_F(ObjectTest, SlotArraysTakeTheDefaultKind)
{
    ZVObjectBase* withSlots = AllocObjectBase(4, VALUE_REAL, OBJECT_KIND_STRUCT, true);
    ASSERT_NE(withSlots->m_slots, nullptr);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(withSlots->m_slots[i].kind, uint32_t(VALUE_REAL));
    ZVObjectBase* undefinedSlots = AllocObjectBase(2, VALUE_UNDEFINED, OBJECT_KIND_STRUCT, true);
    EXPECT_EQ(undefinedSlots->m_slots[0].kind, 0u); // left zero-filled for kind 5
}

TEST_F(ObjectTest, CopyPropertiesCopiesWithReferences)
{
    ZVObjectBase* source = NewStruct();
    ZVObjectBase* target = NewStruct();
    ZVObjectBase* shared = NewStruct();
    source->AddStringProperty("s", "shared text", 0);
    source->AddObjectProperty("o", shared, 0);
    target->AddRealProperty("old", 1.0, 0);
    target->CopyProperties(source);
    EXPECT_FALSE(target->HasPropertyByName("old"));
    EXPECT_EQ(target->FindSlotByName("s")->pRefString, source->FindSlotByName("s")->pRefString);
    EXPECT_EQ(source->FindSlotByName("s")->pRefString->m_refCount, 2);
    // The copy is shallow but has its own cells: string and object pointers are shared, while
    // replacing a value in one struct leaves the other's cell alone.
    EXPECT_NE(target->FindSlotByName("s"), source->FindSlotByName("s"));
    EXPECT_EQ(target->FindSlotByName("o")->pObj, shared);
}

TEST_F(ObjectTest, PlainStructsShareTheObjectPrototype)
{
    ZVObjectBase* a = NewStruct();
    ZVObjectBase* b = NewStruct();
    EXPECT_STREQ(a->m_className, "Object");
    ASSERT_NE(a->m_prototype, nullptr);
    EXPECT_EQ(a->m_prototype, b->m_prototype);
    EXPECT_STREQ(a->m_prototype->m_className, "[[Object]]");
    // Membership in the root container keeps the prototype reachable even when no struct refers to
    // it, which the full collection below relies on.
    EXPECT_TRUE(g_pRootContainer->m_members->Contains(a->m_prototype));
    RValue* toString = a->m_prototype->FindSlotByName("toString");
    ASSERT_NE(toString, nullptr);
    EXPECT_EQ(toString->kind, uint32_t(VALUE_OBJECT));
    EXPECT_EQ(toString->flags, 6u);
    EXPECT_EQ(toString->pObj->m_kind, OBJECT_KIND_METHOD);
    // The prototype outlives full collections through the root container.
    FullCollect();
    EXPECT_TRUE(IsRegistered(g_ObjectPrototype));
}

TEST_F(ObjectTest, ClassSetupMakesOneSharedPrototypeWithAccessors)
{
    static const ClassAccessorRow rows[] = {{"computed", PlusHundredGetter, nullptr}};
    // Starts null and is filled by the first set-up call. The second call finds it set and reuses
    // that prototype, which is why both must be given the same variable.
    ZVObjectBase* holder = nullptr;
    ZVObjectBase* first = NewStruct();
    ZVObjectBase* second = NewStruct();
    SetupClassObject(first, &holder, "FilterHost", "FilterHostPrototype", rows, 1);
    SetupClassObject(second, &holder, "FilterHost", "FilterHostPrototype", rows, 1);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(first->m_prototype, holder);
    EXPECT_EQ(second->m_prototype, holder);
    EXPECT_STREQ(first->m_className, "FilterHost");
    EXPECT_STREQ(holder->m_className, "FilterHostPrototype");
    EXPECT_TRUE(ValueIsAccessor(holder->FindSlotByName("computed")));
    first->AddRealProperty("base", 2.0, 0);
    EXPECT_EQ(first->GetSlotInherited(Id("computed"))->val, 102.0);
    EXPECT_TRUE(g_pRootContainer->m_members->Contains(holder));
}

TEST_F(ObjectTest, StructTextListsOwnThenPrototypeEntries)
{
    ZVObjectBase* proto = NewStruct();
    // Ends the chain here, so the expected text depends on "a" and "b" alone and not on entries of
    // the shared Object prototype.
    proto->m_prototype = nullptr;
    proto->AddRealProperty("b", 2.0, 0);
    ZVObjectBase* object = NewStruct();
    object->m_prototype = proto;
    object->AddRealProperty("a", 1.0, 0);
    RValue text = Undefined();
    Struct_ToStringRoutine(text, reinterpret_cast<CInstance*>(object), nullptr, 0, nullptr);
    ASSERT_EQ(text.kind, uint32_t(VALUE_STRING));
    EXPECT_STREQ(text.pRefString->Get(), "{ a : 1, b : 2 }");
    // The result holds a counted string that belongs to the caller.
    FreeValue(&text);
}

TEST_F(ObjectTest, DeleteFreeObjectsEmptiesEveryList)
{
    for (int kind : {OBJECT_KIND_STRUCT, OBJECT_KIND_ACCESSOR_PAIR, OBJECT_KIND_PROPERTY})
        GC_FreeObject(AllocObjectBase(1, VALUE_UNSET, kind, false), false);
    GC_DeleteFreeObjects();
    // Walks all kinds, not just the three filled above, since objects left by earlier cases may
    // wait on the other lists.
    for (int kind = 0; kind < OBJECT_KIND_COUNT; ++kind)
        EXPECT_EQ(g_ObjectFreeLists[kind], nullptr);
}

TEST(ValueCellPool, CellsComeFromMegabyteChunksAndReturn)
{
    RValue* a = ValueCellPool_Alloc();
    RValue* b = ValueCellPool_Alloc();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(a->kind, uint32_t(VALUE_UNSET));
    EXPECT_EQ(a->flags, 0u);
    const uint64_t held = ValueCellPool_BytesHeld();
    // With no list given, the cell goes straight to the pool. BytesHeld counts free cells, so it
    // rises by the 16 bytes of one cell.
    ValueCellPool_Free(a, nullptr);
    EXPECT_EQ(ValueCellPool_BytesHeld(), held + 16);
    EXPECT_EQ(ValueCellPool_Alloc(), a); // the pool-level list first

    // A cell handed to a list is not back until the list is given to the pool.
    ValueCellList list = {nullptr, nullptr};
    ValueCellPool_Free(a, &list);
    ValueCellPool_Free(b, &list);
    EXPECT_EQ(list.head, b);
    // Cells are pushed at the head, so the first one freed stays the tail. Both ends are needed to
    // hand over the chain in one step.
    EXPECT_EQ(list.tail, a);
    EXPECT_EQ(ValueCellPool_BytesHeld(), held);
    // The count must match the chain's length: two cells account for the 32 bytes gained.
    ValueCellPool_FreeChain(list.head, list.tail, 2);
    EXPECT_EQ(ValueCellPool_BytesHeld(), held + 32);
}

// The free skips empty entries up to each live one: every cell goes back to the pool, wherever
// the ids land in the map and however full it is (a small map kept, a grown one dropped).
TEST_F(ObjectTest, AFreedStructReturnsEveryCellWhereverItsIdsLand)
{
    for (int count = 1; count <= 12; ++count)
    {
        SCOPED_TRACE(count);
        ZVObjectBase* object = AllocObjectBase(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        // The round number is part of each name, so each round uses fresh ids and spreads its
        // entries differently over the map.
        for (int i = 0; i < count; ++i)
            object->AddRealProperty(("free_" + std::to_string(count) + "_" + std::to_string(i)).c_str(), i, 0);
        // Up to five properties stay in the 8-entry map and a sixth grows it, so the rounds cover
        // both a map that is kept and one that is dropped.
        const bool small = object->m_propertyMap->m_capacity == 8;
        const uint64_t heldBefore = ValueCellPool_BytesHeld();
        GC_FreeObject(object, true);
        EXPECT_EQ(ValueCellPool_BytesHeld(), heldBefore + 16u * uint64_t(count));
        if (small)
        {
            ASSERT_NE(object->m_propertyMap, nullptr);
            EXPECT_EQ(object->m_propertyMap->m_count, 0);
            // A kept map must have hash 0 in all entries, or the next owner of the object would
            // find the previous owner's properties.
            for (int32_t i = 0; i < object->m_propertyMap->m_capacity; ++i)
                EXPECT_EQ(object->m_propertyMap->m_elements[i].hash, 0);
        }
        else
            EXPECT_EQ(object->m_propertyMap, nullptr);
        ZVObjectBase* again = AllocObjectBase(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        ASSERT_EQ(again, object);
        // Puts the object back on the list, so the next round starts from it, with or without a
        // map depending on this round's size.
        GC_FreeObject(again, true);
    }
}
