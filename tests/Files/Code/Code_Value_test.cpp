/*
 * Tests how an RValue takes, shares and gives up what it points to when it is set, copied,
 * overwritten or freed. The rule depends on the kind: strings are counted and freed with their
 * last holder, arrays are counted but never freed by a value, objects are not counted at all, and
 * a ptr is destroyed only when its owned flag is set. The tests read the counts straight from the
 * shared records and use Probe to notice a destruction. There is no collector here, so a test
 * deletes the objects and arrays it creates.
 */
#include "Files/Code/Code_Value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Object.h"
#include "Platform/MemoryManager.h"

namespace
{
// Setting or assigning a value first releases what it held, so a destination must start with a
// kind that holds nothing.
RValue Undefined()
{
    RValue v;
    SetUndefined(&v);
    return v;
}

RValue StringValue(const char* text)
{
    RValue v = Undefined();
    SetStringValue(&v, text);
    return v;
}

// FreeValue does not change the kind, so the reset completes the release and leaves the value
// ready for reuse.
void Release(RValue* v)
{
    if (KindHoldsReference(v->kind))
        FreeValue(v);
    SetUndefined(v);
}

// Records its destruction so tests can see whether a value destroyed it.
class Probe : public ZVObjectBase
{
  public:
    // The destructor writes through this pointer, so the flag must outlive the probe.
    explicit Probe(bool* destroyed) : m_destroyed(destroyed) {}
    ~Probe() override { *m_destroyed = true; }
    bool* m_destroyed;
};
} // namespace

// Objects are in the list of reference kinds although freeing an object value destroys nothing, as
// ObjectValuesOwnNothing shows.
TEST(CodeValue, ReferenceKindsAreStringArrayObjectOnly)
{
    struct Case
    {
        uint32_t kind;
        bool holds;
    };
    const Case cases[] = {
        {VALUE_REAL, false},     {VALUE_STRING, true},   {VALUE_ARRAY, true},    {VALUE_PTR, false},
        {VALUE_VEC3, false},     {VALUE_UNDEFINED, false}, {VALUE_OBJECT, true}, {VALUE_INT32, false},
        {VALUE_INT64, false},    {VALUE_ACCESSOR, false}, {VALUE_NULL, false},   {VALUE_BOOL, false},
        {VALUE_ITERATOR, false}, {VALUE_UNSET, false},
        // Nesting marks of ds_map/ds_list cells do not change the answer.
        {KIND_NESTED_LIST | VALUE_REAL, false}, {KIND_NESTED_MAP | VALUE_STRING, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KindHoldsReference(c.kind), c.holds) << "kind " << std::hex << c.kind;
}

TEST(CodeValue, SetStringValueCopiesTextAndLength)
{
    // The two escaped bytes are one character in UTF-8, so the size is 1 for h, 2 for that
    // character and 3 for "llo", which makes 6. The second escape ends at A9 because l is not a
    // hex digit.
    char text[] = "h\xC3\xA9llo";
    RValue v = Undefined();
    // Starts nonzero so that the check for 0 below proves SetStringValue clears the flags.
    v.flags = 0x1234;
    SetStringValue(&v, text);
    text[0] = 'X'; // the value keeps its own copy
    ASSERT_EQ(v.kind, VALUE_STRING);
    EXPECT_EQ(v.flags, 0u);
    ASSERT_NE(v.pRefString, nullptr);
    EXPECT_STREQ(v.pRefString->m_text, "h\xC3\xA9llo");
    EXPECT_EQ(v.pRefString->m_size, 6); // bytes, not characters
    EXPECT_EQ(v.pRefString->m_refCount, 1);

    // Replacing the content releases the old record (a leak would fail the sanitizer build).
    SetStringValue(&v, "second");
    EXPECT_STREQ(v.pRefString->Get(), "second");
    EXPECT_EQ(v.pRefString->m_refCount, 1);
    Release(&v);
}

TEST(CodeValue, NullTextGivesRecordWithoutText)
{
    RValue v = StringValue(nullptr);
    ASSERT_EQ(v.kind, VALUE_STRING);
    ASSERT_NE(v.pRefString, nullptr);
    // Null text and "" both have size 0 and both read as "" through Get, but only here is m_text
    // itself null. Code that reads m_text directly must allow for that.
    EXPECT_EQ(v.pRefString->m_text, nullptr);
    EXPECT_EQ(v.pRefString->m_size, 0);
    EXPECT_STREQ(v.pRefString->Get(), "");
    Release(&v);

    RValue empty = StringValue("");
    EXPECT_EQ(empty.pRefString->m_size, 0);
    EXPECT_STREQ(empty.pRefString->m_text, "");
    Release(&empty);
}

TEST(CodeValue, SetStringValueFromItsOwnText)
{
    RValue v = StringValue("own text");
    // The source text belongs to the record being replaced, so it has to be copied before that
    // record is released; the other order would read freed memory.
    SetStringValue(&v, v.pRefString->m_text);
    EXPECT_STREQ(v.pRefString->Get(), "own text");
    Release(&v);
}

TEST(CodeValue, InitStringValueKeepsFlagsAndFreesNothing)
{
    RValue v;
    v.v64 = 0;
    v.flags = 0x7;
    v.kind = VALUE_UNSET;
    // Unlike SetStringValue, this treats the value as a fresh cell: it keeps the flags and does
    // not release earlier content. Used on a value that already holds a string, it would lose that
    // reference.
    InitStringValue(&v, "init");
    EXPECT_EQ(v.kind, VALUE_STRING);
    EXPECT_EQ(v.flags, 0x7u);
    EXPECT_STREQ(v.pRefString->Get(), "init");
    EXPECT_EQ(v.pRefString->m_size, 4);
    Release(&v);
}

TEST(CodeValue, SelfAssignmentLeavesValueUntouched)
{
    RValue v = StringValue("self");
    v.flags = 0x5;
    RefString* record = v.pRefString;
    // Releasing the destination first would take the count from 1 to 0 and destroy the very record
    // about to be copied, so this case must change nothing.
    AssignValue(&v, &v);
    EXPECT_EQ(v.pRefString, record);
    EXPECT_EQ(record->m_refCount, 1);
    EXPECT_EQ(v.flags, 0x5u);
    EXPECT_STREQ(record->Get(), "self");
    Release(&v);
}

TEST(CodeValue, CopyThenFreeFirstKeepsCopy)
{
    RValue a = StringValue("shared");
    a.flags = 0x3;
    RValue b;
    b.v64 = 0;
    b.flags = 0;
    b.kind = VALUE_REAL;
    AssignValue(&b, &a);
    ASSERT_EQ(b.pRefString, a.pRefString);
    EXPECT_EQ(b.kind, VALUE_STRING);
    EXPECT_EQ(b.flags, 0x3u); // the whole flags word travels with the copy
    EXPECT_EQ(b.pRefString->m_refCount, 2);

    FreeValue(&a);
    EXPECT_EQ(a.pRefString, nullptr);
    EXPECT_EQ(a.kind, VALUE_STRING); // FreeValue leaves the kind; the caller resets
    SetUndefined(&a);
    // The copy raised the count from 1 to 2 and freeing a took it back to 1, so the text lives on
    // for b.
    EXPECT_EQ(b.pRefString->m_refCount, 1);
    EXPECT_STREQ(b.pRefString->Get(), "shared");

    // Overwriting the last holder with a number releases the record.
    RValue number;
    number.val = 2.5;
    number.flags = 0;
    number.kind = VALUE_REAL;
    AssignValue(&b, &number);
    EXPECT_EQ(b.kind, VALUE_REAL);
    EXPECT_EQ(b.val, 2.5);
}

TEST(CodeValue, AssignCopiesPayloadOfPlainKinds)
{
    struct Case
    {
        uint32_t kind;
        int64_t payload;
    };
    const Case cases[] = {
        {VALUE_INT32, 0x7FFFFFFF}, {VALUE_INT64, INT64_MIN}, {VALUE_BOOL, 0x3FF0000000000000},
        {VALUE_PTR, 0x1000}, {VALUE_UNDEFINED, 0}, {VALUE_NULL, 0}, {VALUE_UNSET, 0x55},
    };
    for (const Case& c : cases)
    {
        RValue source;
        source.v64 = c.payload;
        source.flags = 0x10;
        source.kind = c.kind;
        // The destination starts as a string so that each case also passes through the release of
        // old content. The check on v64 covers all 64 bits, even for int32 and unset values.
        RValue dest = StringValue("overwritten");
        AssignValue(&dest, &source);
        EXPECT_EQ(dest.kind, c.kind);
        EXPECT_EQ(dest.flags, 0x10u);
        EXPECT_EQ(dest.v64, c.payload);
    }
}

TEST(CodeValue, FreeingNullStringRecordIsSafe)
{
    RValue v;
    v.pRefString = nullptr;
    v.flags = 0;
    v.kind = VALUE_STRING;
    // A string kind with a null record is a legal state, and FreeValue itself leaves a value like
    // that. Both freeing and copying must therefore test the pointer before touching a count.
    FreeValue(&v);
    EXPECT_EQ(v.pRefString, nullptr);
    RValue copy = Undefined();
    AssignValue(&copy, &v);
    EXPECT_EQ(copy.kind, VALUE_STRING);
    EXPECT_EQ(copy.pRefString, nullptr);
}

TEST(CodeValue, ArrayCountsDriveOwnerButNeverFree)
{
    RefDynamicArrayOfRValue* array = new RefDynamicArrayOfRValue();
    array->m_refCount = 1;
    CurrentOwner = 0;

    RValue a;
    a.pArray = array;
    a.flags = 0;
    a.kind = VALUE_ARRAY;

    CurrentOwner = 42;
    RValue b = Undefined();
    // With CurrentOwner at 42 and the array's owner at 0, the copy raises the count from 1 to 2
    // and also claims the array.
    AssignValue(&b, &a);
    EXPECT_EQ(b.pArray, array);
    EXPECT_EQ(array->m_refCount, 2);
    EXPECT_EQ(array->m_owner, 42); // takes the current owner when it has none

    CurrentOwner = 7;
    Release(&b);
    EXPECT_EQ(array->m_refCount, 1);
    EXPECT_EQ(array->m_owner, 42); // an owner, once set, stays

    // Freeing the last value leaves the array alive, and an ownerless array takes the owner.
    array->m_owner = 0;
    // Freeing claims an ownerless array just as copying does, so the owner becomes 7 here.
    Release(&a);
    // A count of 0 does not end the array's life: its fields are still read here, and the test
    // deletes it itself.
    EXPECT_EQ(array->m_refCount, 0);
    EXPECT_EQ(array->m_owner, 7);
    EXPECT_EQ(array->m_kind, OBJECT_KIND_ARRAY);
    CurrentOwner = 0;
    delete array;
}

TEST(CodeValue, ObjectValuesOwnNothing)
{
    bool destroyed = false;
    Probe* object = new Probe(&destroyed);
    RValue a;
    a.pObj = object;
    a.flags = 0;
    a.kind = VALUE_OBJECT;
    RValue b = Undefined();
    AssignValue(&b, &a);
    EXPECT_EQ(b.pObj, object);
    // Both holders let go and the object is still there, so an object value must never be taken as
    // something that keeps its target alive.
    Release(&a);
    Release(&b);
    EXPECT_FALSE(destroyed);
    delete object;
    EXPECT_TRUE(destroyed);
}

TEST(CodeValue, UnsetAndAccessorHoldNoReference)
{
    bool destroyed = false;
    Probe* accessor = new Probe(&destroyed);
    RValue v;
    v.pObj = accessor;
    v.flags = VALUE_FLAG_OWNED_PTR; // even with bit 3 only ptr values own their target
    v.kind = VALUE_ACCESSOR;
    RValue copy = Undefined();
    AssignValue(&copy, &v);
    FreeValue(&v);
    FreeValue(&copy);
    // The pointer is not even cleared, in contrast to a freed string or owned ptr, which is left
    // null.
    EXPECT_EQ(v.pObj, accessor);
    EXPECT_FALSE(destroyed);

    // Unset: whatever sits in the payload is left alone.
    RValue unset;
    unset.pObj = accessor;
    unset.flags = VALUE_FLAG_OWNED_PTR;
    unset.kind = VALUE_UNSET;
    FreeValue(&unset);
    EXPECT_EQ(unset.pObj, accessor);
    EXPECT_EQ(unset.kind, VALUE_UNSET);
    EXPECT_FALSE(destroyed);
    delete accessor;
}

TEST(CodeValue, PtrIsDestroyedOnlyWithOwnedFlag)
{
    bool destroyed = false;
    Probe* target = new Probe(&destroyed);
    RValue v;
    v.ptr = target;
    v.flags = 0x1 | 0x4; // other attribute bits do not mean ownership
    v.kind = VALUE_PTR;
    FreeValue(&v);
    EXPECT_FALSE(destroyed);

    v.flags |= VALUE_FLAG_OWNED_PTR;
    // This can destroy the target only because the earlier call, made without the flag, left the
    // pointer in place.
    FreeValue(&v);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(v.ptr, nullptr);
    // The pointer was set to null along with the destruction; without that, this call would delete
    // the target twice.
    FreeValue(&v); // a second free finds nothing to destroy
}

TEST(CodeValue, AdoptedStringsShareTheStoredRecord)
{
    RefString* caption = new RefString();
    caption->m_text = StringDuplicate("Score: ");
    caption->m_size = 7;
    caption->m_refCount = 1; // the global's own reference

    RValue first = StringValue("old content");
    first.flags = 0x9;
    RValue second = Undefined();
    AdoptStringValue(&first, caption);
    AdoptStringValue(&second, caption);
    EXPECT_EQ(first.pRefString, caption);
    EXPECT_EQ(second.pRefString, caption);
    EXPECT_EQ(first.flags, 0u);
    // One reference for the global and one for each of the two values.
    EXPECT_EQ(caption->m_refCount, 3);

    // Adopting into a value that already holds the record keeps it alive.
    AdoptStringValue(&first, caption);
    // The value gains a reference and gives up its old one to the same record, so the count stays
    // at 3.
    EXPECT_EQ(caption->m_refCount, 3);

    // The global lets go first: the values still read the text.
    caption->Release();
    // The global's release took the count from 3 to 2. Releasing first leaves 1, and releasing
    // second frees the record, so it is not touched after that.
    EXPECT_STREQ(first.pRefString->Get(), "Score: ");
    Release(&first);
    EXPECT_EQ(caption->m_refCount, 1);
    Release(&second);

    // No stored string: a string value without a record.
    RValue none = StringValue("x");
    AdoptStringValue(&none, nullptr);
    EXPECT_EQ(none.kind, VALUE_STRING);
    EXPECT_EQ(none.pRefString, nullptr);
}

TEST(CodeValue, NewObjectAndMethodValues)
{
    uint32_t savedCount = g_DefaultSlotCount;
    // A count set by the test shows that new objects take theirs from this global. It is put back
    // at the end because other tests share it.
    g_DefaultSlotCount = 6;

    RValue object;
    object.v64 = 0;
    object.flags = 0x2;
    object.kind = VALUE_UNSET;
    SetNewObjectValue(&object);
    ASSERT_EQ(object.kind, VALUE_OBJECT);
    EXPECT_EQ(object.flags, 0x2u);
    ASSERT_NE(object.pObj, nullptr);
    EXPECT_EQ(object.pObj->m_kind, OBJECT_KIND_STRUCT);
    EXPECT_EQ(object.pObj->m_defaultSlotKind, static_cast<uint32_t>(VALUE_UNSET));
    EXPECT_EQ(object.pObj->m_slotCount, 6u);
    // The slot count is already 6 while no slot array exists, so code that walks the slots must
    // check the pointer and not rely on the count.
    EXPECT_EQ(object.pObj->m_slots, nullptr);

    RValue method = Undefined();
    SetMethodValue(&method);
    ASSERT_EQ(method.kind, VALUE_OBJECT);
    CScriptRef* ref = static_cast<CScriptRef*>(method.pObj);
    EXPECT_EQ(ref->m_kind, OBJECT_KIND_METHOD);
    EXPECT_EQ(ref->m_slotCount, 6u);
    EXPECT_EQ(ref->m_firstValue.kind, static_cast<uint32_t>(VALUE_UNSET));
    EXPECT_EQ(ref->m_boundSelf.kind, static_cast<uint32_t>(VALUE_UNSET));
    EXPECT_EQ(ref->m_code, nullptr);

    // The collector owns these; without one the test frees them.
    delete object.pObj;
    delete method.pObj;
    g_DefaultSlotCount = savedCount;
}

TEST(CodeValue, StringDuplicate)
{
    const char* text = "copy me";
    char* copy = StringDuplicate(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    // The copy comes from the memory manager and must go back to it, not to free or delete.
    MemoryManager_Free(copy);
    EXPECT_EQ(StringDuplicate(nullptr), nullptr);
    char* empty = StringDuplicate("");
    // Null gives null, but an empty text gives a real allocation holding just the terminator,
    // which must be freed as well.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');
    MemoryManager_Free(empty);
}

// Releases from several threads: the record must be freed exactly once, after the last one.
TEST(CodeValue, ConcurrentReleasesFreeOnce)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    RValue original = StringValue("contended");
    std::vector<RValue> copies(kThreads * kPerThread);
    for (RValue& c : copies)
    {
        SetUndefined(&c);
        AssignValue(&c, &original);
    }
    // 8 times 2000 copies and the original make 16001 references.
    EXPECT_EQ(original.pRefString->m_refCount, kThreads * kPerThread + 1);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // Thread t releases only elements t * 2000 to t * 2000 + 1999, so the threads share
        // nothing but the record and its count. The index is captured by value because the loop
        // goes on changing t.
        threads.emplace_back([&copies, t] {
            for (int i = 0; i < kPerThread; ++i)
                Release(&copies[t * kPerThread + i]);
        });
    }
    for (std::thread& th : threads)
        th.join();
    // The joins come first so that no release is still running when the count is read. 16001 minus
    // 16000 leaves 1; a decrement that is not atomic could lose updates and leave more.
    EXPECT_EQ(original.pRefString->m_refCount, 1);
    EXPECT_STREQ(original.pRefString->Get(), "contended");
    Release(&original);
}
