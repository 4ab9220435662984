/*
 * Tests the built-in routines behind script operators and literals: typeof, instanceof, object and
 * array literals, construction, struct text and static members. A test builds its operands as raw
 * RValues, mostly sends them through CallSpecial, and checks the returned value or, through
 * ErrorOf, the text of the exception thrown. Ownership is split: texts made with Text stay in
 * s_texts until TearDown, string and array results are dropped by the test, and objects are left
 * to the collector, with those that must survive put in the root container. TearDown also clears
 * the script table and the error state, since these are globals that would carry over into the
 * next test.
 */
#include "Files/Code/Code_Specials.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GCTestKit.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Property.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

namespace
{
RValue Obj(ZVObjectBase* o) { return gckit::ObjectValue(o); }

// FreeValue clears the reference but leaves the kind as it was, so the reset to undefined is what
// makes a second Drop of the same value do nothing.
void Drop(RValue* v)
{
    if (KindHoldsReference(v->kind))
        FreeValue(v);
    SetUndefined(v);
}

RValue CallSpecial(TRoutine f, std::vector<RValue> args, CInstance* self = nullptr)
{
    RValue result = gckit::Undefined();
    // The spare element keeps args.data() pointing at a real RValue when there are no arguments,
    // and the count passed on leaves it out: a call with {} has a vector of size 1 and an argument
    // count of 0.
    args.push_back(gckit::Undefined());
    f(result, self, nullptr, int32_t(args.size()) - 1, args.data());
    ScratchReset();
    return result;
}

std::string ErrorOf(TRoutine f, std::vector<RValue> args)
{
    try
    {
        RValue r = CallSpecial(f, std::move(args));
        Drop(&r);
    }
    catch (const ZVLCXException& e)
    {
        // A throw leaves CallSpecial before its own ScratchReset runs, so the reset is repeated
        // here.
        ScratchReset();
        return e.Text();
    }
    return "<no error>";
}

// Texts the tests hand out borrowed; released when the test ends.
std::vector<RValue> s_texts;
// Callers must not Drop the value they get, because the entry kept in s_texts refers to the same
// string and TearDown drops that one.
RValue Text(const char* t)
{
    RValue v = gckit::Undefined();
    SetStringValue(&v, t);
    s_texts.push_back(v);
    return v;
}

// Only the kind changes; the payload is still the one Undefined left. This suits routines that
// decide by kind alone.
RValue OfKind(uint32_t kind)
{
    RValue v = gckit::Undefined();
    v.kind = kind;
    return v;
}

// It writes no result, so an object that comes back from a construction with this body was not
// supplied by the body.
void Nothing(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

// A plain object whose prototype carries the struct text as its "toString".
ZVObjectBase* NewPlainWithPrototype(ZVObjectBase* prototype)
{
    RValue v = gckit::Undefined();
    JS_InitObject(&v);
    v.pObj->m_prototype = prototype;
    RValue f = gckit::Undefined();
    JS_MakeNativeFunction(&f, Object_toString, 0, false);
    // Because the method sits on the prototype and not on the object itself, the object's text
    // lists only its own members: StructTextAndRecursion expects "me" and no "toString".
    prototype->AddValueProperty("toString", &f, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    return v.pObj;
}

class CodeSpecials : public gckit::CollectorTest
{
  protected:
    void TearDown() override
    {
        for (RValue& v : s_texts)
            Drop(&v);
        s_texts.clear();
        // ConstructorsNativeAndScript points this at an array on its own stack. The array is gone
        // once the test body returns, also after a failed ASSERT, so the pointer must not survive
        // into the next test.
        Script_Array = nullptr;
        Script_Count = 0;
        g_SuppressErrors = false;
        g_ErrorRaised = false;
        // The instanceof test ends with an error object still held in g_ExceptionValue; it is let
        // go before the base class takes its fixture down.
        Exception_Reset();
        gckit::CollectorTest::TearDown();
    }
};
} // namespace

TEST_F(CodeSpecials, TypeofByKind)
{
    RValue method = gckit::Undefined();
    JS_MakeNativeFunction(&method, Nothing, 0, false);
    AddToRootContainer(method.pObj);
    RValue array = gckit::Undefined();
    SetNewArrayValue(&array);
    RValue text = Text("s");
    struct Case
    {
        RValue value;
        const char* name;
    };
    // Two pairs are easy to get wrong: an unset value reads as "undefined" just like a real
    // undefined, and both the null kind and an object value with a null pointer read as "object".
    // Arrays have no name of their own and share "[[unknown]]" with ptr and accessor values.
    const Case cases[] = {
        {gckit::Real(1), "number"},          {OfKind(VALUE_INT32), "number"},    {OfKind(VALUE_INT64), "number"},
        {text, "string"},                    {gckit::Undefined(), "undefined"},  {OfKind(VALUE_UNSET), "undefined"},
        {method, "function"},                {Obj(gckit::NewStruct()), "object"}, {Obj(nullptr), "object"},
        {OfKind(VALUE_NULL), "object"},      {OfKind(VALUE_BOOL), "boolean"},    {array, "[[unknown]]"},
        {OfKind(VALUE_PTR), "[[unknown]]"}, {OfKind(VALUE_ACCESSOR), "[[unknown]]"},
    };
    for (const Case& c : cases)
    {
        RValue r = CallSpecial(F_Typeof, {c.value});
        // This has to be an ASSERT, because the next line follows pRefString, which is meaningful
        // only for a string.
        ASSERT_EQ(r.kind, uint32_t(VALUE_STRING));
        EXPECT_STREQ(r.pRefString->Get(), c.name);
        Drop(&r);
    }
    Drop(&array);
}

TEST_F(CodeSpecials, InstanceofWalksThePrototypeChain)
{
    RValue constructor = gckit::Undefined();
    JS_MakeNativeFunction(&constructor, Nothing, 0, true);
    CScriptRef* function = static_cast<CScriptRef*>(constructor.pObj);
    AddToRootContainer(function);
    ZVObjectBase* prototype = gckit::NewStruct();
    function->m_functionPrototype = prototype;
    // The chain is instance, middle, prototype, and the constructor's prototype is the last of
    // these. A check that looked only at the instance's direct prototype would find middle and
    // answer false.
    ZVObjectBase* middle = gckit::NewStruct();
    middle->m_prototype = prototype;
    ZVObjectBase* instance = gckit::NewStruct();
    instance->m_prototype = middle;
    AddToRootContainer(instance);
    AddToRootContainer(prototype);

    // The constructor is argument 0 and the tested value argument 1, the reverse of how the
    // operands are written in a script.
    RValue yes = CallSpecial(F_InstanceOf, {constructor, Obj(instance)});
    EXPECT_EQ(yes.kind, uint32_t(VALUE_BOOL));
    EXPECT_EQ(yes.val, 1.0);
    // A tested value that is no object gives a plain false, while a number in the constructor's
    // place throws, as the checks further down show.
    RValue plain = CallSpecial(F_InstanceOf, {constructor, gckit::Real(3)});
    EXPECT_EQ(plain.kind, uint32_t(VALUE_BOOL));
    EXPECT_EQ(plain.val, 0.0);
    RValue other = CallSpecial(F_InstanceOf, {constructor, Obj(gckit::NewStruct())});
    EXPECT_EQ(other.val, 0.0);
    // A null object in the constructor's place is also answered with false and not with an error.
    EXPECT_EQ(CallSpecial(F_InstanceOf, {Obj(nullptr), Obj(instance)}).val, 0.0);

    EXPECT_EQ(ErrorOf(F_InstanceOf, {gckit::Real(1), Obj(instance)}),
              "Trying to look for instances of something which isn't an object");
    EXPECT_EQ(ErrorOf(F_InstanceOf, {Obj(gckit::NewStruct()), Obj(instance)}),
              "Trying to find instances of something which isn't a function (2)");
    // The numbers in the two messages tell the cases apart: (2) is for an object that is not a
    // method at all, (1) for a method object with nothing behind it, which is what SetMethodValue
    // makes.
    RValue bare = gckit::Undefined();
    SetMethodValue(&bare);
    EXPECT_EQ(ErrorOf(F_InstanceOf, {bare, Obj(instance)}),
              "Trying to find instances of something which isn't a function (1)");

    // A constructor whose first slot holds a number.
    function->m_slots = static_cast<RValue*>(MEM_ALLOC(sizeof(RValue)));
    // Slot 0 is consulted even though m_functionPrototype is still valid: with a number there the
    // call throws, and with the prototype object there the answer is true again. Count and
    // capacity are set by hand to match the single cell allocated.
    function->m_slots[0] = gckit::Real(4);
    function->m_slotCount = 1;
    function->m_slotCapacity = 1;
    EXPECT_EQ(ErrorOf(F_InstanceOf, {constructor, Obj(instance)}), "Left-hand side of instanceof is not an object");
    function->m_slots[0] = Obj(prototype);
    EXPECT_EQ(CallSpecial(F_InstanceOf, {constructor, Obj(instance)}).val, 1.0);

    // Missing operands are thrown as ReferenceErrors; with no try anywhere the error object is
    // not reported (it has no text form) and the result stays undefined.
    RValue missing = CallSpecial(F_InstanceOf, {constructor, OfKind(VALUE_UNSET)});
    EXPECT_EQ(missing.kind, uint32_t(VALUE_UNDEFINED));
    // The thrown object is found in g_ExceptionValue, and its "message" property shows which
    // operand was missing. Argument 1 was unset here, and the message calls it the lhs.
    ASSERT_EQ(g_ExceptionValue.kind & KIND_MASK, uint32_t(VALUE_OBJECT));
    RValue message = gckit::Undefined();
    JS_GetProperty(g_ExceptionValue.pObj, &message, "message");
    ASSERT_EQ(message.kind, uint32_t(VALUE_STRING));
    EXPECT_STREQ(message.pRefString->Get(), "lhs of instanceof does not exist");
    Drop(&message);
}

TEST_F(CodeSpecials, ObjectAndAccessorLiterals)
{
    // Arguments come in pairs of name and value, so these four make two members.
    RValue made = CallSpecial(F_NewObject, {Text("a"), gckit::Real(1), Text("b"), gckit::Real(2)});
    ASSERT_EQ(made.kind, uint32_t(VALUE_OBJECT));
    ZVObjectBase* object = made.pObj;
    AddToRootContainer(object);
    EXPECT_STREQ(object->m_className, "Object");
    EXPECT_EQ(object->m_getOwnProperty, JS_GetOwnProperty);
    // Slots are looked up by name id, not by text, hence the VarNames_Find step. An absent member
    // gives a null pointer, which is why both are asserted before use.
    RValue* a = object->FindSlot(VarNames_Find("a"));
    RValue* b = object->FindSlot(VarNames_Find("b"));
    ASSERT_TRUE(a != nullptr && b != nullptr);
    EXPECT_EQ(a->val, 1);
    EXPECT_EQ(b->val, 2);
    EXPECT_EQ(a->flags, 7u);

    RValue getter = gckit::Undefined();
    JS_MakeNativeFunction(&getter, Nothing, 0, false);
    RValue setter = gckit::Undefined();
    JS_MakeNativeFunction(&setter, Nothing, 1, false);
    // The setter is passed first, but the getter ends up in slot 0 and the setter in slot 1.
    RValue pair = CallSpecial(F_NewProperty, {setter, getter});
    ASSERT_EQ(pair.kind, uint32_t(VALUE_OBJECT));
    EXPECT_EQ(pair.pObj->m_kind, OBJECT_KIND_ACCESSOR_PAIR);
    EXPECT_EQ(pair.pObj->m_slots[0].pObj, getter.pObj);
    EXPECT_EQ(pair.pObj->m_slots[0].kind, uint32_t(VALUE_ACCESSOR));
    EXPECT_EQ(pair.pObj->m_slots[1].pObj, setter.pObj);

    // An empty array literal and one of three elements.
    RValue empty = CallSpecial(F_NewLCXArray, {});
    ASSERT_EQ(empty.kind, uint32_t(VALUE_ARRAY));
    EXPECT_EQ(empty.pArray->m_length, 0);
    // Building an array must leave CurrentOwner as it found it, and the new array must come out
    // unowned. With 77 set beforehand, an array claimed during the build would show 77 below
    // instead of 0.
    const int64_t owner = CurrentOwner = 77;
    RValue three = CallSpecial(F_NewLCXArray, {gckit::Real(1), Text("two"), gckit::Real(3)});
    EXPECT_EQ(CurrentOwner, owner);
    ASSERT_EQ(three.pArray->m_length, 3);
    EXPECT_EQ(three.pArray->m_pArray[0].val, 1);
    EXPECT_STREQ(three.pArray->m_pArray[1].pRefString->Get(), "two");
    EXPECT_EQ(three.pArray->m_owner, 0);
    Drop(&empty);
    Drop(&three);

    // "@@delete@@" releases its argument slot.
    RValue slot[2] = {gckit::Undefined(), gckit::Undefined()};
    SetStringValue(&slot[0], "gone");
    RValue result = gckit::Real(5);
    // This is called directly because CallSpecial works on its own copy of the arguments, where
    // the change to the slot could not be seen. The result starts as 5 to show that it is
    // overwritten with undefined.
    F_Delete(result, nullptr, nullptr, 1, slot);
    EXPECT_EQ(slot[0].kind, uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(result.kind, uint32_t(VALUE_UNDEFINED));
}

TEST_F(CodeSpecials, ConstructorsNativeAndScript)
{
    RValue native = gckit::Undefined();
    JS_MakeNativeFunction(&native, Nothing, 0, true);
    AddToRootContainer(native.pObj);
    RValue built = CallSpecial(F_New, {native});
    ASSERT_EQ(built.kind, uint32_t(VALUE_OBJECT));
    EXPECT_STREQ(built.pObj->m_className, "Object");
    RValue notConstructor = gckit::Undefined();
    // The last argument decides whether the function can construct: the same body with true was
    // accepted above and is refused here with false.
    JS_MakeNativeFunction(&notConstructor, Nothing, 0, false);
    EXPECT_EQ(ErrorOf(F_New, {notConstructor}), "Trying to construct something that does not have a constructor");
    EXPECT_EQ(ErrorOf(F_New, {Obj(gckit::NewStruct())}), "Trying to construct something that isn't a function");
    EXPECT_EQ(ErrorOf(F_New, {gckit::Real(2)}), "Trying to construct something which isn't an object");

    // A script index whose global variable does not exist yet: the variable is made as a method
    // value, and the new object takes the script's prototype and name.
    CScript script;
    // The prefix matters: the object's class name keeps the full script name, while the global
    // variable is called "Point", without "lcx_Script_".
    script.m_name = const_cast<char*>("lcx_Script_Point");
    CCode code(int32_t(0x80000005u), 0);
    script.m_pCode = &code;
    CScript* list[1] = {&script};
    Script_Array = list;
    Script_Count = 1;
    ZVObjectBase* self = gckit::NewStruct();
    AddToRootContainer(self);
    // Argument 0 selects the script, here the only entry of Script_Array, and the rest go to the
    // constructor. Two arguments therefore give the recorded argc of 1 below.
    RValue made = CallSpecial(F_NewLCXObject, {gckit::Real(FUNCTION_INDEX_SCRIPT), gckit::Real(9)},
                      reinterpret_cast<CInstance*>(self));
    ASSERT_EQ(made.kind, uint32_t(VALUE_OBJECT));
    EXPECT_STREQ(made.pObj->m_className, "lcx_Script_Point");
    RValue global = gckit::Undefined();
    JS_GetOwnProperty(g_GlobalObject, &global, "Point");
    ASSERT_EQ(global.kind, uint32_t(VALUE_OBJECT));
    ASSERT_EQ(global.pObj->m_kind, OBJECT_KIND_METHOD);
    CScriptRef* constructor = static_cast<CScriptRef*>(global.pObj);
    EXPECT_EQ(made.pObj->m_prototype, constructor->m_functionPrototype);
    EXPECT_EQ(constructor->m_boundSelf.pObj, made.pObj);
    EXPECT_EQ(g_VMExecuteRecord.code, &code);
    EXPECT_EQ(g_VMExecuteRecord.argc, 1);
    // The constructor body runs with the new object as self and the caller's self as other.
    EXPECT_EQ(reinterpret_cast<ZVObjectBase*>(g_VMExecuteRecord.self), made.pObj);
    EXPECT_EQ(reinterpret_cast<ZVObjectBase*>(g_VMExecuteRecord.other), self);
    // The second construction finds the variable.
    RValue again = CallSpecial(F_NewLCXObject, {gckit::Real(FUNCTION_INDEX_SCRIPT)}, reinterpret_cast<CInstance*>(self));
    EXPECT_EQ(again.pObj->m_prototype, constructor->m_functionPrototype);
    // The method object can still be reached through the global "Point" after this test, while
    // code is a local, so the pointer to it is cut first.
    constructor->m_code = nullptr;

    EXPECT_EQ(ErrorOf(F_NewLCXObject, {gckit::Real(3)}), "Trying to construct something that isn't a function");
}

TEST_F(CodeSpecials, StructTextAndRecursion)
{
    ZVObjectBase* prototype = gckit::NewStruct(); // carries the struct "toString"
    ZVObjectBase* object = NewPlainWithPrototype(prototype);
    AddToRootContainer(object);
    object->AddRealProperty("me", 0, 7);
    // The slot was created as a real only to have a cell; overwriting it with the object itself
    // closes the loop.
    RValue* me = object->FindSlot(VarNames_Find("me"));
    *me = Obj(object);
    RValue text = gckit::Undefined();
    Object_toString(text, reinterpret_cast<CInstance*>(object), nullptr, 0, nullptr);
    ASSERT_EQ(text.kind, uint32_t(VALUE_STRING));
    // The outer call opens the first brace, the nested call for the same object opens the second,
    // and the next meeting with the object is replaced by the warning, which ends the recursion.
    EXPECT_STREQ(text.pRefString->Get(), "{ me : { me : \"Warning: recursive struct found\" } }");
    Drop(&text);

    ZVObjectBase* empty = gckit::NewStruct();
    Object_toString(text, reinterpret_cast<CInstance*>(empty), nullptr, 0, nullptr);
    // The two spaces are the one after the opening brace and the one before the closing brace,
    // with no member between them.
    EXPECT_STREQ(text.pRefString->Get(), "{  }");
    Drop(&text);
}

TEST_F(CodeSpecials, SelfGlobalNullAndFailures)
{
    ZVObjectBase* self = gckit::NewStruct();
    RValue r = CallSpecial(F_This, {}, reinterpret_cast<CInstance*>(self));
    EXPECT_EQ(r.pObj, self);
    // Overwriting r without Drop is fine here, since neither object values nor null own what they
    // hold.
    r = CallSpecial(F_Global, {});
    EXPECT_EQ(r.kind, uint32_t(VALUE_OBJECT));
    EXPECT_EQ(r.pObj, g_GlobalObject);
    r = CallSpecial(F_Null, {});
    EXPECT_EQ(r.kind, uint32_t(VALUE_NULL));
    EXPECT_EQ(r.v64, 0);
    r = CallSpecial(F_NullObject, {});
    EXPECT_EQ(r.kind, uint32_t(VALUE_OBJECT));
    EXPECT_EQ(r.pObj, nullptr);
    // The percent sign at the end must come through unchanged, so the message may not be treated
    // as a format string.
    EXPECT_EQ(ErrorOf(F_Fail, {Text("it broke 100%")}), "it broke 100%");

    // Positions are counted from here because the table may already hold other functions. Adding,
    // removing or moving a special changes the 27 or the offsets checked below.
    const int32_t first = g_BuiltinFunctionCount;
    VM_RegisterSpecials();
    ASSERT_EQ(g_BuiltinFunctionCount - first, 27);
    EXPECT_STREQ(g_BuiltinFunctions[first].name, "@@NewLCXObject@@");
    EXPECT_STREQ(g_BuiltinFunctions[first + 4].name, "@@try_hook@@");
    EXPECT_EQ(g_BuiltinFunctions[first + 4].argCount, 2);
    EXPECT_EQ(g_BuiltinFunctions[first + 12].function, F_Fail); // "ERROR"
    EXPECT_STREQ(g_BuiltinFunctions[g_BuiltinFunctionCount - 1].name, "@@CopyStatic@@");
}

TEST_F(CodeSpecials, StaticsAreCopiedOnce)
{
    ZVObjectBase* statics = gckit::NewStruct();
    statics->AddRealProperty("count", 1, 7);
    ZVObjectBase* prototype = gckit::NewStruct();
    ZVObjectBase* holder = gckit::NewStruct();
    AddToRootContainer(holder);
    AddToRootContainer(statics);
    // Holder gets the prototype as its own, and the members of statics go into that prototype, not
    // into holder.
    CopyStatics(holder, prototype, statics);
    EXPECT_EQ(holder->m_prototype, prototype);
    ASSERT_NE(prototype->FindSlot(VarNames_Find("count")), nullptr);
    EXPECT_EQ(prototype->FindSlot(VarNames_Find("count"))->val, 1);
    // Besides the copied member, a marker slot is left on the prototype.
    EXPECT_NE(prototype->FindSlot(StaticsMarkerId), nullptr);
}
