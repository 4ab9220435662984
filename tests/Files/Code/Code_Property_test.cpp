/*
 * Checks the script-level property rules: defining, reading, writing and deleting properties under
 * attribute flags, accessors, prototypes and the indexed arguments object, plus calls, JSON output
 * and reads by a remembered name id. Native functions passed as getters, setters and methods
 * record the self and value they receive in file-level variables, which the tests then compare
 * with the object the operation was started on. Objects that must stay alive are put in the root
 * container or pushed as holders, because local variables do not root them. Failures show up as
 * status codes, or as exceptions that ErrorText turns into text. Error flags and the name registry
 * are global and are put back after use.
 */
#include "Files/Code/Code_Property.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GCTestKit.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_JSON.h"

namespace
{
// The three attributes are separate bits, 7 when all are set. They travel in the flags field of a
// value, so a descriptor is simply a value plus these bits.
constexpr uint32_t E = PROPERTY_ENUMERABLE;
constexpr uint32_t C = PROPERTY_CONFIGURABLE;
constexpr uint32_t W = PROPERTY_WRITABLE;

// Puts attribute flags on the kit's value, since the define calls read the wanted attributes from
// the value's flags field.
RValue Real(double d, uint32_t flags = 0)
{
    RValue v = gckit::Real(d);
    v.flags = flags;
    return v;
}

RValue ObjectValue(ZVObjectBase* o, uint32_t flags = 0)
{
    RValue v = gckit::ObjectValue(o);
    v.flags = flags;
    return v;
}

// Releases what the value refers to, if its kind holds a reference, and then marks it undefined so
// that the variable can be reused or dropped again without a second release.
void Drop(RValue* v)
{
    if (KindHoldsReference(v->kind))
        FreeValue(v);
    SetUndefined(v);
}

// The returned object is not rooted. A test that needs it across a collection adds it to the root
// container or pushes it as a holder.
ZVObjectBase* NewPlain()
{
    RValue v = gckit::Undefined();
    JS_InitObject(&v);
    return v.pObj;
}

// Takes a plain function pointer, so the lambdas given to it cannot capture anything; the tests
// pass their objects through static variables instead. A call that raises nothing yields a fixed
// marker text, which then fails the comparison with the expected message.
std::string ErrorText(void (*f)())
{
    try
    {
        f();
    }
    catch (const ZVLCXException& e)
    {
        return e.Text();
    }
    return "<no error>";
}

// What the native accessor functions of the tests saw.
struct Seen
{
    ZVObjectBase* self = nullptr;
    double value = 0;
    int calls = 0;
};
// Shared by all cases and cleared in SetUp, so the call counts start from 0 in each test.
Seen s_setter;
Seen s_getter;

void RecordingSetter(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    s_setter.self = reinterpret_cast<ZVObjectBase*>(self);
    // -1 marks a call that arrived without a value, which keeps it apart from a real write of 0.
    s_setter.value = argc > 0 ? args[0].val : -1;
    ++s_setter.calls;
    result = gckit::Real(0);
}

void FortyTwoGetter(RValue& result, CInstance* self, CInstance*, int32_t, RValue*)
{
    s_getter.self = reinterpret_cast<ZVObjectBase*>(self);
    ++s_getter.calls;
    result = gckit::Real(42);
}

// Not cleared between tests; it holds the self of the latest RecordSelf call, so a test must make
// its own call before comparing.
ZVObjectBase* s_seenSelf = nullptr;
void RecordSelf(RValue& result, CInstance* self, CInstance*, int32_t, RValue*)
{
    s_seenSelf = reinterpret_cast<ZVObjectBase*>(self);
    result = gckit::Real(1);
}

// The length is the declared parameter count. It matters for the arguments object, whose store
// takes its size from it when fewer values are passed.
RValue NativeFunction(TRoutine f, int32_t length = 0)
{
    RValue v = gckit::Undefined();
    JS_MakeNativeFunction(&v, f, length, false);
    return v;
}

class CodeProperty : public gckit::CollectorTest
{
  protected:
    // The base set-up comes first so that the collector is ready; then the records of the previous
    // test are wiped.
    void SetUp() override
    {
        gckit::CollectorTest::SetUp();
        s_setter = Seen();
        s_getter = Seen();
    }
    // Clears the global error state before the base tear-down, because tests leave it set: one
    // turns suppression on without turning it off, and raised errors may leave their marks.
    // Otherwise the next test would start in that state.
    void TearDown() override
    {
        g_SuppressErrors = false;
        g_ErrorRaised = false;
        g_ExceptionPending = false;
        gckit::CollectorTest::TearDown();
    }
};

// A value of the matrix: absent, undefined, null, a number, a text, one of two accessors, or the
// generic descriptor.
struct Val
{
    // '-' has two meanings by position: as the current value it means that no cell is made, as a
    // descriptor it means a value of unset kind that carries no change.
    char tag; // '-' absent/generic, 'u' undefined, 'n' null, 'r' real, 'i' int32, 's' text, 'A', 'B' accessors
    double number;
    const char* text;
};
constexpr Val kAbsent{'-', 0, nullptr};
constexpr Val kUndef{'u', 0, nullptr};
constexpr Val kNull{'n', 0, nullptr};
constexpr Val N(double d) { return {'r', d, nullptr}; }
constexpr Val I(int d) { return {'i', double(d), nullptr}; }
constexpr Val S(const char* t) { return {'s', 0, t}; }
constexpr Val kAccA{'A', 0, nullptr};
constexpr Val kAccB{'B', 0, nullptr};
} // namespace

// Runs one table of transitions through JS_DefineOwnProperty: a current value with flags, a
// descriptor with flags, and the status, value and flags that must follow.
TEST_F(CodeProperty, DefineOwnPropertyAttributeMatrix)
{
    RValue getter = NativeFunction(FortyTwoGetter);
    // The first has just a getter and the second just a setter, so they are distinct objects and a
    // row can tell by pointer which one ended up in the cell.
    ZVObjectBase* accessorA = JS_NewAccessorObject(&getter, nullptr);
    ZVObjectBase* accessorB = JS_NewAccessorObject(nullptr, &getter);
    // Both accessors are used by many rows, across many allocations, so they are rooted for the
    // whole test.
    AddToRootContainer(accessorA);
    AddToRootContainer(accessorB);
    auto make = [&](const Val& v, uint32_t flags) {
        RValue r = gckit::Undefined();
        switch (v.tag)
        {
        case '-': r.kind = VALUE_UNSET; break;
        case 'u': break;
        case 'n': r.kind = VALUE_NULL; break;
        case 'r': r = Real(v.number); break;
        case 'i': r.v32 = int32_t(v.number); r.kind = VALUE_INT32; break;
        case 's': SetStringValue(&r, v.text); break;
        case 'A': r = ObjectValue(accessorA); break;
        case 'B': r = ObjectValue(accessorB); break;
        }
        // Set last because the assignments in the switch replace the whole value, flags included.
        r.flags = flags;
        return r;
    };
    // Compares kind as well as content, so the real 1 and the int32 1 count as different, as the
    // "other kind" row needs. Text is compared by bytes, not by pointer.
    auto matches = [&](const RValue* cell, const Val& v) {
        const uint32_t kind = cell->kind & KIND_MASK;
        switch (v.tag)
        {
        case 'r': return kind == VALUE_REAL && cell->val == v.number;
        case 'i': return kind == VALUE_INT32 && cell->v32 == int32_t(v.number);
        case 's': return kind == VALUE_STRING && strcmp(cell->pRefString->Get(), v.text) == 0;
        case 'A': return kind == VALUE_OBJECT && cell->pObj == accessorA;
        case 'B': return kind == VALUE_OBJECT && cell->pObj == accessorB;
        case 'n': return kind == VALUE_NULL;
        case 'u': return kind == VALUE_UNDEFINED;
        default: return false;
        }
    };

    // result is 1 when the definition is accepted, 0 when it is refused, and 2 when it is refused
    // with throwFlag set. A refused row repeats the current value and flags in its after columns.
    struct Row
    {
        const char* label;
        Val current;
        uint32_t currentFlags;
        Val descriptor;
        uint32_t descriptorFlags;
        bool extensible;
        bool throwFlag;
        int result;
        Val after;
        uint32_t afterFlags;
    };
    // Without C a definition may repeat what is there, or change the value and drop W while W is
    // set. When data and accessor swap, enumerable comes from the current property: C | W
    // redefined with E | C | W ends as C | W. An accessor with C redefined as data with E | C ends
    // as C.
    const Row rows[] = {
        {"absent: written", kAbsent, 0, N(5), E | C | W, true, false, 1, N(5), E | C | W},
        {"absent, not extensible: refused", kAbsent, 0, N(5), 7, false, false, 0, kAbsent, 0},
        {"absent, not extensible, throw: 2", kAbsent, 0, N(5), 7, false, true, 2, kAbsent, 0},
        {"undefined counts as absent", kUndef, 0, N(5), 0, true, false, 1, N(5), 0},
        {"generic descriptor changes nothing", N(1), 7, kAbsent, 0, true, false, 1, N(1), 7},
        {"same value, same flags", N(1), 0, N(1), 0, true, false, 1, N(1), 0},
        {"same text by bytes", S("ab"), 0, S("ab"), 0, true, false, 1, S("ab"), 0},
        {"null equals null", kNull, 0, kNull, 0, true, false, 1, kNull, 0},
        {"frozen: other value refused", N(1), 0, N(2), 0, true, false, 0, N(1), 0},
        {"frozen: other value, throw: 2", N(1), 0, N(2), 0, true, true, 2, N(1), 0},
        {"frozen: other kind refused", N(1), 0, I(1), 0, true, false, 0, N(1), 0},
        {"frozen: becoming configurable refused", N(1), 0, N(1), C, true, false, 0, N(1), 0},
        {"frozen: becoming enumerable refused", N(1), 0, N(1), E, true, false, 0, N(1), 0},
        {"frozen: becoming writable refused", N(1), E, N(1), E | W, true, false, 0, N(1), E},
        {"writable, not configurable: new value", N(1), W, N(2), W, true, false, 1, N(2), W},
        {"writable, not configurable: may drop writable", N(1), W, N(2), 0, true, false, 1, N(2), 0},
        {"configurable: anything goes", N(1), C, S("x"), E | C | W, true, false, 1, S("x"), E | C | W},
        {"data to accessor keeps enumerable off", N(1), C | W, kAccA, E | C | W, true, false, 1, kAccA, C | W},
        {"data to accessor, enumerable kept", N(1), E | C | W, kAccA, E | C | W, true, false, 1, kAccA, E | C | W},
        {"data to accessor, not configurable: refused", N(1), W, kAccA, W, true, false, 0, N(1), W},
        {"accessor to data keeps enumerable off", kAccA, C, N(5), E | C, true, false, 1, N(5), C},
        {"accessor to data, not configurable: refused", kAccA, 0, N(5), 0, true, true, 2, kAccA, 0},
    };
    for (const Row& row : rows)
    {
        ZVObjectBase* object = NewPlain();
        // Keeps the fresh object alive while names, cells and text are allocated for the row. The
        // matching pop is at the end of the loop body, so the two must stay balanced.
        GC_PushHolder(object);
        if (!row.extensible)
            object->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
        const VariableId id = VarNames_FindOrAdd("p");
        if (row.current.tag != '-')
        {
            RValue current = make(row.current, row.currentFlags);
            // Writes the cell directly, bypassing the attribute rules under test. The cell takes
            // over the reference held by current, so current is not dropped afterwards.
            RValue* cell = object->GetOrCreateSlot(id);
            *cell = current;
        }
        RValue descriptor = make(row.descriptor, row.descriptorFlags);
        EXPECT_EQ(JS_DefineOwnProperty(object, "p", &descriptor, row.throwFlag), row.result) << row.label;
        // Dropped before the cell is checked, so a cell that had merely borrowed the descriptor's
        // text would be left without a reference of its own.
        Drop(&descriptor);
        RValue* cell = object->FindSlot(id);
        if (row.after.tag == '-')
            EXPECT_TRUE(cell == nullptr || (cell->kind & KIND_MASK) == VALUE_UNSET) << row.label;
        else
        {
            ASSERT_NE(cell, nullptr) << row.label;
            EXPECT_TRUE(matches(cell, row.after)) << row.label;
            EXPECT_EQ(cell->flags, row.afterFlags) << row.label;
        }
        GC_PopHolders(1);
    }
    Drop(&getter);
}

TEST_F(CodeProperty, RedefiningAnAccessorByAnAccessorReportsAndWrites)
{
    // Static because the lambda handed to ErrorText cannot capture locals.
    static ZVObjectBase* s_object;
    static RValue s_second;
    RValue getter = NativeFunction(FortyTwoGetter);
    s_object = NewPlain();
    AddToRootContainer(s_object);
    RValue first = ObjectValue(JS_NewAccessorObject(&getter, nullptr), E | C);
    ASSERT_EQ(JS_DefineOwnProperty(s_object, "p", &first, false), 1);
    s_second = ObjectValue(JS_NewAccessorObject(nullptr, &getter), E | C);
    EXPECT_EQ(ErrorText([] { JS_DefineOwnProperty(s_object, "p", &s_second, false); }),
              "these are both accessors i guess??");
    // The report comes before the write. With errors suppressed the same call carries on past it,
    // returns 1 and stores the second accessor; TearDown turns suppression off again.
    g_SuppressErrors = true;
    EXPECT_EQ(JS_DefineOwnProperty(s_object, "p", &s_second, false), 1);
    EXPECT_EQ(s_object->FindSlot(VarNames_Find("p"))->pObj, s_second.pObj);
    Drop(&getter);
}

TEST_F(CodeProperty, WriteThroughAPrototypeAccessorCallsItsSetter)
{
    RValue setter = NativeFunction(RecordingSetter, 1);
    RValue getter = NativeFunction(FortyTwoGetter);
    ZVObjectBase* prototype = NewPlain();
    ZVObjectBase* object = NewPlain();
    object->m_prototype = prototype;
    AddToRootContainer(object);
    RValue accessor = ObjectValue(JS_NewAccessorObject(&getter, &setter), E | C);
    ASSERT_EQ(JS_DefineOwnProperty(prototype, "p", &accessor, false), 1);

    RValue seven = Real(7);
    EXPECT_TRUE(JS_CanPut(object, "p"));
    // The throw flag is set, yet nothing is raised: finding a setter on the prototype counts as a
    // permitted write, as JS_CanPut has just answered.
    JS_Put(object, &seven, "p", true);
    EXPECT_EQ(s_setter.calls, 1);
    EXPECT_EQ(s_setter.self, object); // the object written to, not the prototype
    EXPECT_EQ(s_setter.value, 7);
    EXPECT_FALSE(object->HasPropertyByName("p")); // no own property appeared

    RValue read = gckit::Undefined();
    JS_Get(object, &read, "p");
    EXPECT_EQ(s_getter.calls, 1);
    // The getter also runs with the object being read as self, so one accessor on a prototype can
    // serve many objects.
    EXPECT_EQ(s_getter.self, object);
    EXPECT_EQ(read.val, 42);

    // JS_GetProperty reads without calling the getter.
    JS_GetProperty(object, &read, "p");
    // Gives the accessor object itself, and the getter count stays at 1 from the JS_Get above.
    EXPECT_EQ(read.pObj, accessor.pObj);
    EXPECT_EQ(s_getter.calls, 1);
    Drop(&setter);
    Drop(&getter);
}

TEST_F(CodeProperty, PutOfPrototypeDataAndAccessorsWithoutSetters)
{
    RValue getter = NativeFunction(FortyTwoGetter);
    ZVObjectBase* prototype = NewPlain();
    ZVObjectBase* object = NewPlain();
    object->m_prototype = prototype;
    AddToRootContainer(object);

    // Data on the prototype only: the write makes an own property with flags 7.
    prototype->AddRealProperty("d", 1, W);
    RValue two = Real(2);
    JS_Put(object, &two, "d", false);
    ASSERT_NE(object->FindSlot(VarNames_Find("d")), nullptr);
    EXPECT_EQ(object->FindSlot(VarNames_Find("d"))->val, 2);
    // The flags are the defaults for a new property and are not copied from the prototype, whose
    // own cell has W alone.
    EXPECT_EQ(object->FindSlot(VarNames_Find("d"))->flags, E | C | W);
    EXPECT_EQ(prototype->FindSlot(VarNames_Find("d"))->val, 1);

    // An own data property keeps its flags.
    object->AddRealProperty("own", 1, W | E);
    JS_Put(object, &two, "own", false);
    EXPECT_EQ(object->FindSlot(VarNames_Find("own"))->val, 2);
    EXPECT_EQ(object->FindSlot(VarNames_Find("own"))->flags, W | E);

    // A read-only own property refuses; with the throw flag it is reported.
    object->AddRealProperty("ro", 1, E);
    // Lacks W, so the write is refused. With the flag false that happens silently, and the caller
    // can learn of it just by reading the value back or asking JS_CanPut first.
    EXPECT_FALSE(JS_CanPut(object, "ro"));
    JS_Put(object, &two, "ro", false);
    EXPECT_EQ(object->FindSlot(VarNames_Find("ro"))->val, 1);
    static ZVObjectBase* s_object;
    // Copied to a static for the same reason as above: the lambda has no captures.
    s_object = object;
    EXPECT_EQ(ErrorText([] {
                  RValue v = Real(3);
                  JS_Put(s_object, &v, "ro", true);
              }),
              "NoMessage");

    // An own accessor without a setter refuses the write and stays an accessor.
    RValue getterOnly = ObjectValue(JS_NewAccessorObject(&getter, nullptr), C);
    ASSERT_EQ(JS_DefineOwnProperty(object, "g", &getterOnly, false), 1);
    // For an accessor, writability depends on having a setter and not on the W bit, which is
    // absent here as well.
    EXPECT_FALSE(JS_CanPut(object, "g"));
    JS_Put(object, &two, "g", false);
    RValue* cell = object->FindSlot(VarNames_Find("g"));
    EXPECT_EQ(cell->pObj, getterOnly.pObj);
    // Calling the missing setter directly calls nothing and leaves the cell as it was.
    JS_CallSetter(object, &two, cell);
    EXPECT_EQ(cell->pObj, getterOnly.pObj);
    EXPECT_EQ(s_setter.calls, 0);
    Drop(&getter);
}

TEST_F(CodeProperty, DeleteHonoursConfigurable)
{
    static ZVObjectBase* s_object;
    s_object = NewPlain();
    AddToRootContainer(s_object);
    s_object->AddRealProperty("fixed", 1, E | W);
    s_object->AddStringProperty("loose", "text", C);
    RValue out = gckit::Undefined();
    // Refusal is reported in the result, a bool stored as 0.0 in val, unless the last argument
    // asks for an error.
    JS_DeleteOwnProperty(s_object, &out, "fixed", false);
    EXPECT_EQ(out.kind, uint32_t(VALUE_BOOL));
    EXPECT_EQ(out.val, 0.0);
    EXPECT_EQ(ErrorText([] {
                  RValue r = gckit::Undefined();
                  JS_DeleteOwnProperty(s_object, &r, "fixed", true);
              }),
              "Trying to delete a non-configurable variable in a strict mode script.");
    EXPECT_TRUE(s_object->HasPropertyByName("fixed"));
    JS_DeleteOwnProperty(s_object, &out, "loose", true);
    EXPECT_EQ(out.val, 1.0);
    EXPECT_FALSE(s_object->HasPropertyByName("loose"));
    // Deleting a name that does not exist succeeds with 1, even in throwing mode, since there is
    // nothing left to remove.
    JS_DeleteOwnProperty(s_object, &out, "never_a_name_anywhere", true);
    EXPECT_EQ(out.val, 1.0);
}

TEST_F(CodeProperty, ArgumentsObjectOfACall)
{
    // Declared with three parameters but called with two values below, which makes the size of the
    // store differ from the "length" property.
    RValue method = NativeFunction(RecordSelf, 3);
    AddToRootContainer(method.pObj);
    RValue args[2] = {gckit::Real(10), gckit::Undefined()};
    SetStringValue(&args[1], "second");
    RValue arguments = gckit::Undefined();
    MakeArgumentsObject(&arguments, method.pObj, 2, args, false);
    ZVObjectBase* object = arguments.pObj;
    AddToRootContainer(object);
    EXPECT_STREQ(object->m_className, "Arguments");

    RValue read = gckit::Undefined();
    JS_Get(object, &read, "length");
    // "length" is the number of values passed, 2, while the store behind the indices has 3 slots.
    EXPECT_EQ(read.val, 2);
    EXPECT_EQ(read.flags, C | W);
    JS_Get(object, &read, "0");
    EXPECT_EQ(read.val, 10);
    JS_Get(object, &read, "1");
    ASSERT_EQ(read.kind, uint32_t(VALUE_STRING));
    EXPECT_STREQ(read.pRefString->Get(), "second");
    // A string read out carries its own reference, so it is released before the variable is
    // reused.
    Drop(&read);
    JS_Get(object, &read, "");
    EXPECT_EQ(read.val, 10); // the empty name is index 0
    JS_Get(object, &read, "2");
    EXPECT_EQ(read.kind, uint32_t(VALUE_UNDEFINED)); // the store has the method's 3 slots
    JS_Get(object, &read, "5");
    EXPECT_EQ(read.kind, uint32_t(VALUE_UNSET)); // past the store: the property map, absent
    JS_Get(object, &read, "callee");
    EXPECT_EQ(read.pObj, method.pObj);

    // Writes by index reach the store, past it the store grows.
    RValue nine = gckit::Real(9);
    // Index 1 held text until now; the write replaces it in the store, and the read that follows
    // finds the number.
    JS_Put(object, &nine, "1", false);
    JS_Get(object, &read, "1");
    EXPECT_EQ(read.val, 9);
    // A name past the store has no own value: the write defines a property of that name.
    JS_Put(object, &nine, "6", false);
    // Still 3: this length is the slot count, and JS_Put left the store alone by defining a normal
    // property named "6".
    EXPECT_EQ(JSArray_GetLength(object), 3);
    JS_Get(object, &read, "6");
    EXPECT_EQ(read.val, 9);
    // Writing by index past the store grows it.
    Arguments_PutByName(object, &nine, "5");
    // Index 5 needs 5 + 1 = 6 slots. The skipped slots 3 and 4 become undefined, as the next read
    // of "4" shows.
    EXPECT_EQ(JSArray_GetLength(object), 6);
    JS_Get(object, &read, "4");
    EXPECT_EQ(read.kind, uint32_t(VALUE_UNDEFINED));
    JS_Get(object, &read, "5");
    EXPECT_EQ(read.val, 9);
    RValue deleted = gckit::Undefined();
    JS_DeleteOwnProperty(object, &deleted, "0", false);
    EXPECT_EQ(deleted.val, 1.0);
    JS_DeleteOwnProperty(object, &deleted, "70", false);
    // An index beyond the 6 slots reports 0, unlike an ordinary object, where deleting an absent
    // name reports 1.
    EXPECT_EQ(deleted.val, 0.0);

    RValue strict = gckit::Undefined();
    MakeArgumentsObject(&strict, method.pObj, 2, args, true);
    JS_Get(strict.pObj, &read, "callee");
    // The last argument selects the strict form, which has no readable "callee"; the read comes
    // back unset and not undefined.
    EXPECT_EQ(read.kind, uint32_t(VALUE_UNSET));
    Drop(&args[1]);
}

TEST_F(CodeProperty, ElementStoreGrowth)
{
    RValue store = gckit::Undefined();
    ZVObjectBase* elements = AllocObjectBase(2, VALUE_UNDEFINED, OBJECT_KIND_STRUCT, true);
    AddToRootContainer(elements);
    // Sets the used count to 0 while the capacity stays 2, so the store starts empty with room
    // already allocated and the growth sums below begin from 2.
    elements->m_slotCount = 0;
    RValue text = gckit::Undefined();
    SetStringValue(&text, "t");
    JSArray_SetElement(elements, 4, &text);
    EXPECT_EQ(elements->m_slotCount, 5u);
    // Index 4 needs 5 slots and 1.5 times 2 is 3, so the larger figure, 5, is taken.
    EXPECT_EQ(elements->m_slotCapacity, 5u); // index + 1 beats 1.5 times 2
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(elements->m_slots[i].kind, uint32_t(VALUE_UNDEFINED)) << i;
    // Elements get fixed flags, C and W without E, whatever flags the source value had.
    EXPECT_EQ(elements->m_slots[4].flags, C | W);
    EXPECT_EQ(elements->m_slots[4].pRefString, text.pRefString); // a counted copy
    // One reference belongs to the local value and one to the element, so each side can release
    // its own.
    EXPECT_EQ(text.pRefString->m_refCount, 2);
    JSArray_SetElement(elements, 5, &text);
    // Index 5 needs 6 slots and 1.5 times 5 is 7.5, cut to 7, which wins this time and leaves one
    // slot spare.
    EXPECT_EQ(elements->m_slotCapacity, 7u); // 1.5 times 5
    Drop(&text);
    (void)store;
}

TEST_F(CodeProperty, CallsOfMethodObjects)
{
    // A bound self replaces the caller's.
    ZVObjectBase* bound = NewPlain();
    ZVObjectBase* caller = NewPlain();
    AddToRootContainer(bound);
    AddToRootContainer(caller);
    RValue method = NativeFunction(RecordSelf);
    // The method object is changed and called several times below, so it is rooted as well.
    AddToRootContainer(method.pObj);
    RValue result = gckit::Undefined();
    EXPECT_EQ(JS_Call(caller, caller, &result, method.pObj, 0, nullptr), 0);
    EXPECT_EQ(s_seenSelf, caller);
    CScriptRef* ref = static_cast<CScriptRef*>(method.pObj);
    // From here on the method ignores the self it is called with: the next call passes caller, yet
    // the function sees bound.
    ref->m_boundSelf = ObjectValue(bound);
    EXPECT_EQ(JS_CallValue(caller, &result, &method, 0, nullptr), 0);
    EXPECT_EQ(s_seenSelf, bound);
    EXPECT_EQ(result.val, 1);
    RValue number = gckit::Real(3);
    // Status 1 means that the value is not callable; 0 is a completed call and 2 a call with an
    // exception pending.
    EXPECT_EQ(JS_CallValue(caller, &result, &number, 0, nullptr), 1);

    // A pending exception after the call is status 2.
    g_ExceptionPending = true;
    EXPECT_EQ(JS_Call(caller, caller, &result, method.pObj, 0, nullptr), 2);
    g_ExceptionPending = false;

    // Script code declared with three parameters and given one runs with three, the rest undefined.
    CScript script;
    script.m_name = const_cast<char*>("lcx_Script_three");
    CCode code(3, 0);
    // The script and its code live on the stack and are merely pointed to, so they have to outlast
    // each call through the method object.
    script.m_pCode = &code;
    RValue scripted = gckit::Undefined();
    SetMethodValue(&scripted);
    AddToRootContainer(scripted.pObj);
    static_cast<CScriptRef*>(scripted.pObj)->m_code = &script;
    scripted.pObj->AddRealProperty("length", 3, 0);
    RValue one[1] = {gckit::Real(5)};
    // The record keeps a running count, so the test compares the increase and not an absolute
    // number.
    const int32_t before = g_VMExecuteRecord.calls;
    EXPECT_EQ(JS_Call(caller, caller, &result, scripted.pObj, 1, one), 0);
    EXPECT_EQ(g_VMExecuteRecord.calls, before + 1);
    EXPECT_EQ(g_VMExecuteRecord.argc, 3);
    EXPECT_EQ(g_VMExecuteRecord.code, &code);
    EXPECT_EQ(reinterpret_cast<ZVObjectBase*>(g_VMExecuteRecord.self), caller);
    // The padding to three values must take place outside the caller's array, which has room for
    // one element.
    EXPECT_EQ(one[0].val, 5);
    // Detaches the stack script before it goes out of scope, because the rooted method object
    // lives on and would otherwise keep a pointer to a dead object.
    static_cast<CScriptRef*>(scripted.pObj)->m_code = nullptr;
}

TEST_F(CodeProperty, KeyedReadsAndJson)
{
    ZVObjectBase* object = NewPlain();
    AddToRootContainer(object);
    object->AddRealProperty("x", 4, 7);
    object->AddStringProperty("name", "box", 7);
    RValue function = NativeFunction(RecordSelf);
    object->AddValueProperty("f", &function, 7);
    RValue objectValue = ObjectValue(object);
    RValue key = gckit::Undefined();
    SetStringValue(&key, "x");
    RValue out = gckit::Undefined();
    // Returns whether a value was found, so an absent key and a first operand that is not an
    // object both give false, as the two checks below show.
    EXPECT_TRUE(JS_GetByValueKey(&objectValue, &key, &out));
    EXPECT_EQ(out.val, 4);
    SetStringValue(&key, "absent_key_here");
    EXPECT_FALSE(JS_GetByValueKey(&objectValue, &key, &out));
    RValue number = gckit::Real(1);
    EXPECT_FALSE(JS_GetByValueKey(&number, &key, &out));
    Drop(&key);

    json_object* json = JS_ObjectToJson(object);
    // The lookups return borrowed pointers into the tree, so they must not be released one by one.
    EXPECT_EQ(json_object_get_double(json_object_object_get(json, "x")), 4);
    EXPECT_STREQ(json_object_get_string(json_object_object_get(json, "name")), "box");
    EXPECT_EQ(json_object_object_get(json, "f"), nullptr); // methods are left out
    // The tree returned by JS_ObjectToJson belongs to the caller; this releases it together with
    // its members, and no pointer taken from it may be used afterwards.
    json_object_put(json);
    Drop(&function);
}

namespace
{
const char* s_callbackName = nullptr;
// Stands in for an object's own property lookup. It keeps the name pointer it was given without
// copying it, so the text may be compared just while the caller's name is alive.
void NamedCallback(ZVObjectBase*, RValue* out, const char* name)
{
    s_callbackName = name;
    *out = gckit::Real(5);
}
} // namespace

// JS_GetByKey is JS_Get with the name's id remembered: every kind of chain reads the same, and a
// registry emptied in between gives the name a new id that the key follows.
TEST_F(CodeProperty, AReadByKeyMatchesAReadByName)
{
    RValue getter = NativeFunction(FortyTwoGetter);
    struct Case
    {
        const char* what;
        char layout; // 'o' own, 'p' on the prototype, 'a' accessor on the prototype, '-' absent, 'c' callback
    };
    const Case cases[] = {{"own data", 'o'}, {"prototype data", 'p'}, {"prototype accessor", 'a'},
                          {"absent", '-'}, {"own read callback", 'c'}};
    // One key serves all the cases, so from the second case on the id is already remembered while
    // the object and its layout are new. The key must therefore remember the name's id and nothing
    // about an object.
    JSNameKey key{"keyedName"};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ZVObjectBase* prototype = NewPlain();
        ZVObjectBase* object = NewPlain();
        object->m_prototype = prototype;
        AddToRootContainer(object);
        RValue three = Real(3, E | C | W);
        RValue accessor = ObjectValue(JS_NewAccessorObject(&getter, nullptr), E | C);
        RValue other = Real(9, E | C | W);
        // Gives the object a property of its own, so the lookup of "keyedName" has a filled map to
        // pass through and not just an empty object.
        ASSERT_EQ(JS_DefineOwnProperty(object, "otherName", &other, false), 1);
        ZVObjectBase* holder = c.layout == 'o' ? object : prototype;
        if (c.layout == 'o' || c.layout == 'p')
        {
            ASSERT_EQ(JS_DefineOwnProperty(holder, "keyedName", &three, false), 1);
        }
        else if (c.layout == 'a')
        {
            ASSERT_EQ(JS_DefineOwnProperty(holder, "keyedName", &accessor, false), 1);
        }
        else if (c.layout == 'c')
            object->m_getOwnProperty = NamedCallback;

        s_getter = Seen();
        s_callbackName = nullptr;
        RValue byName = gckit::Undefined();
        // The read by name is the reference; value, kind and getter calls of the keyed reads are
        // compared with it.
        JS_Get(object, &byName, "keyedName");
        const Seen getterByName = s_getter;
        s_getter = Seen();
        for (int pass = 0; pass < 2; ++pass) // the second read uses the remembered id
        {
            s_callbackName = nullptr;
            RValue byKey = gckit::Undefined();
            JS_GetByKey(object, &byKey, &key);
            EXPECT_EQ(byKey.kind & KIND_MASK, byName.kind & KIND_MASK);
            EXPECT_EQ(byKey.val, byName.val);
            if (c.layout == 'c')
            {
                // The callback receives text, so the key has to pass on its name and not just the
                // id it remembers.
                EXPECT_STREQ(s_callbackName, "keyedName");
            }
            Drop(&byKey);
        }
        // Two keyed reads against one read by name: 2 getter calls for the accessor layout and 0
        // for the others. A cached result would give fewer.
        EXPECT_EQ(s_getter.calls, 2 * getterByName.calls);
        if (c.layout == 'a')
        {
            EXPECT_EQ(s_getter.self, object); // the object read, not the prototype holding the accessor
        }
        Drop(&byName);
    }

    // The registry emptied: the remembered id now names something else.
    const int32_t before = JS_NameId(&key);
    VarNames_Reset(0, 0);
    std::string taker;
    // Registers new names until the id the key remembers has been handed out again. The last one
    // registered then owns exactly that id, which the assertion after the loop confirms.
    for (int32_t i = 0, id = -1; id < before; ++i)
    {
        taker = "takesTheOldId" + std::to_string(i);
        id = VarNames_FindOrAdd(taker.c_str());
    }
    ASSERT_EQ(VarNames_Find(taker.c_str()), before);
    ZVObjectBase* object = NewPlain();
    AddToRootContainer(object);
    RValue one = Real(1, E | C | W);
    RValue two = Real(2, E | C | W);
    // Both names get a value, so a key that still used the old id would read 1 from the other
    // property instead of 2.
    ASSERT_EQ(JS_DefineOwnProperty(object, taker.c_str(), &one, false), 1);
    ASSERT_EQ(JS_DefineOwnProperty(object, "keyedName", &two, false), 1);
    RValue read = gckit::Undefined();
    JS_GetByKey(object, &read, &key);
    EXPECT_EQ(read.val, 2);
    EXPECT_NE(key.id, before);
    Drop(&getter);
}

// A name no map has held yet is read past every map on the chain; the first cell made for it, by
// either way cells are made, is found by the next read.
TEST_F(CodeProperty, AReadByKeyFindsTheFirstCellEverMadeForItsName)
{
    struct Case
    {
        const char* what;
        bool forWrite; // GetSlotForWrite, else a definition (GetOrCreateSlot)
    };
    const Case cases[] = {{"defined", false}, {"made for a write", true}};
    // Static so that the names differ between cases and also between repeated runs of the test in
    // one process.
    static int s_serial = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A name whose id no map has held in this process (ids can be handed out again after a reset).
        std::string name;
        int32_t id = -1;
        // A new name may still receive an id that a map held before a registry reset, so names are
        // drawn until an unused id turns up. The limit of 1000 keeps the search finite, and the
        // assertion below catches a failed search.
        for (int i = 0; i < 1000 && (id < 0 || ObjectCellIdEverMade(id)); ++i)
        {
            name = "neverHeldName" + std::to_string(++s_serial);
            id = VarNames_FindOrAdd(name.c_str());
        }
        ASSERT_FALSE(ObjectCellIdEverMade(id));
        // The key gets a pointer to this string's text, so name must not be changed while the key
        // is in use.
        JSNameKey key{name.c_str()};
        ZVObjectBase* prototype = NewPlain();
        ZVObjectBase* object = NewPlain();
        object->m_prototype = prototype;
        AddToRootContainer(object);
        RValue other = Real(9, E | C | W);
        // Gives the prototype a map holding another name, so the absent read below has something
        // on the chain to pass by.
        ASSERT_EQ(JS_DefineOwnProperty(prototype, "otherName", &other, false), 1);
        // The first pass makes the key remember the id and the second reads with it, so both
        // routes must report absence before a cell exists.
        for (int pass = 0; pass < 2; ++pass)
        {
            RValue read = gckit::Undefined();
            JS_GetByKey(object, &read, &key);
            EXPECT_EQ(read.kind & KIND_MASK, VALUE_UNSET);
        }
        if (c.forWrite)
        {
            // Uses the id directly and fills the returned cell by hand, which avoids
            // JS_DefineOwnProperty and tests the other way a cell comes into being.
            RValue* cell = prototype->GetSlotForWrite(id);
            *cell = Real(4, E | C | W);
        }
        else
        {
            RValue four = Real(4, E | C | W);
            ASSERT_EQ(JS_DefineOwnProperty(prototype, name.c_str(), &four, false), 1);
        }
        // Each way of making a cell has to record the id here; if one did not, keyed reads could
        // keep skipping the maps and miss the property.
        EXPECT_TRUE(ObjectCellIdEverMade(id));
        RValue read = gckit::Undefined();
        JS_GetByKey(object, &read, &key);
        // The same key that answered unset twice must now find the value on the prototype, so
        // absence cannot be remembered in the key for good.
        EXPECT_EQ(read.kind & KIND_MASK, VALUE_REAL);
        EXPECT_EQ(read.val, 4);
        Drop(&read);
    }
}

// A remembered id is trusted while the registries have not changed since it was last found right;
// after any change the key answers as the check by name would: the remembered id while the
// registry still names it so, else the id the name has now (or a new one).
TEST_F(CodeProperty, ARememberedNameIdFollowsEveryRegistryChange)
{
    const char* name = "rememberedName";
    // Stands for an id that cannot be predicted. It is negative, so it cannot equal a registered
    // id, which is 0 or more.
    constexpr int32_t kNew = -2;
    struct Case
    {
        const char* what;
        // A plain function pointer, so each change works on the global registry and on the name
        // passed to it.
        void (*change)(const char* name);
        bool olderFormat;
    };
    const Case cases[] = {
        {"nothing changed", [](const char*) {}, false},
        {"the loader maps the name to another id", [](const char* n) { VarNames_AddMapping(n, 100050); }, false},
        {"the same, read in the older format", [](const char* n) { VarNames_AddMapping(n, 100050); }, true},
        {"emptied", [](const char*) { VarNames_Reset(0, 16); }, false},
        {"emptied, the name comes back after others",
         [](const char* n) {
             VarNames_Reset(0, 16);
             VarNames_FindOrAdd("fillerOne");
             VarNames_FindOrAdd("fillerTwo");
             VarNames_FindOrAdd(n);
         },
         false},
        {"emptied, another name takes the id",
         [](const char*) {
             VarNames_Reset(0, 16);
             VarNames_FindOrAdd("takesTheId");
         },
         false},
    };
    const bool savedFormat = g_VarNamesNewFormat;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case starts from the same format and an emptied registry, since the previous case
        // left both changed.
        g_VarNamesNewFormat = true;
        VarNames_Reset(0, 16);
        const int32_t first = VarNames_FindOrAdd(name);
        JSNameKey key{name};
        ASSERT_EQ(JS_NameId(&key), first);
        // The second call exercises the remembered id with nothing changed in between, before the
        // case disturbs the registry.
        ASSERT_EQ(JS_NameId(&key), first);
        c.change(name);
        // Switched after the change, so that the name checks and the key's lookup below run in the
        // format the case asks for.
        g_VarNamesNewFormat = !c.olderFormat;
        // The check by name, without adding anything.
        int32_t expected = kNew;
        // The old id is tried first: while the registry still gives it this name it stays right,
        // even if a search by name would now yield another id such as 100050. The search result
        // counts just when the old id no longer fits.
        if (std::string(VarNames_NameOf(first)) == name)
            expected = first;
        else if (VarNames_Find(name) >= 0)
            expected = VarNames_Find(name);
        const int32_t got = JS_NameId(&key);
        if (expected == kNew)
        {
            // The name was gone from the registry, so JS_NameId had to register it again; the
            // result must agree in both directions, name to id and id to name.
            EXPECT_EQ(VarNames_Find(name), got);
            EXPECT_STREQ(VarNames_NameOf(got), name);
        }
        else
            EXPECT_EQ(got, expected);
        // Asking again must give the same id, which shows that the key settled on its new answer
        // and did not register the name twice.
        EXPECT_EQ(JS_NameId(&key), got);
    }
    // Format and registry are global, so they are put back for the tests that run afterwards.
    g_VarNamesNewFormat = savedFormat;
    VarNames_Reset(0, 16);
}
