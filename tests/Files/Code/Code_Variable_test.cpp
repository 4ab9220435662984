/*
 * Tests the variable layer from names down to stored values: names become ids, ids are read and
 * written on instances, structs, globals and target numbers, and values are printed and saved.
 * Nearly all of that state lives in process-wide globals, so the fixture rebuilds the registries
 * and the global object before a test and clears them afterwards. Built-in names get small ids in
 * the order they are registered, while script names count up from 100000, and the expected numbers
 * throughout depend on both. Tests that need a room, objects or a loaded image link them by hand
 * and point the globals at their own local data.
 */
#include "Files/Code/Code_Variable.h"
#include "kit/Kit_Values.h"

#include <gtest/gtest.h>

#include "kit/Kit_Capture.h"

#include <cstdarg>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/Hash.h"

namespace
{
using kit::OfKind;
using kit::Real;
using kit::Str;
using kit::Drop;

// Returns the text of the engine exception thrown by f. The marker for no exception matches no
// expected message, so a call that wrongly succeeds fails the comparison. Other exception types
// pass through.
template <typename F> std::string ErrorOf(F f)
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

// Instance built-ins of the fixture: x (read and write) and bbox_left (read only).
double s_x = 0;
bool GetX(CInstance*, int32_t, RValue* out)
{
    *out = Real(s_x);
    return true;
}
bool SetX(CInstance*, int32_t, RValue* value)
{
    // Takes val without looking at the kind, so tests must pass a real here.
    s_x = value->val;
    return true;
}
bool GetBBoxLeft(CInstance*, int32_t, RValue* out)
{
    *out = Real(-4);
    return true;
}
bool GetScore(CInstance*, int32_t, RValue* out)
{
    *out = Real(100);
    return true;
}
void SomeBuiltin(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { result = Real(1); }

class Variables : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Ids are positions in the registry, so it must be empty first: x becomes 0, bbox_left 1
        // and score 2.
        BuiltinVariables_Free();
        AddBuiltinVariable("x", GetX, SetX);
        AddBuiltinVariable("bbox_left", GetBBoxLeft, nullptr);
        // Taken between the registrations, so ids 0 and 1 count as instance built-ins and score,
        // id 2, does not.
        g_InstanceBuiltinCount = g_BuiltinVariableCount;
        AddBuiltinVariable("score", GetScore, nullptr);
        VarNames_Reset(0, 16);
        g_VarNamesNewFormat = true;
        BuiltinRegistry_Free();
        // Needed by the test where an unset global with a function's name reads as a method.
        BuiltinRegistry_Add("some_builtin", SomeBuiltin, 0, 0);
        g_GlobalObject = AllocObjectBase(8, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    }
    void TearDown() override
    {
        for (CInstance* inst : m_instances)
            delete inst;
        // The target test points the room, object and activation globals at locals of its own
        // body, so they must not survive into the next test.
        g_CurrentRoom = nullptr;
        g_Objects = nullptr;
        g_ObjectCount = 0;
        g_DeferredActivate = nullptr;
        g_DeferredActivateCount = 0;
        g_GlobalObject = nullptr;
        BuiltinRegistry_Free();
        BuiltinVariables_Free();
        VarNames_FreeAll();
    }
    // Makes an instance that TearDown deletes. A null object gives object index -1. Nothing here
    // links it into a room, an object's list or the id map; a test that needs those does it
    // itself.
    CInstance* NewInstance(int32_t id, CObject* object)
    {
        CInstance* inst = new CInstance();
        inst->m_id = id;
        inst->m_pObject = object;
        inst->m_objectIndex = object != nullptr ? object->m_index : -1;
        m_instances.push_back(inst);
        return inst;
    }
    // Must hold only instances that nothing else deletes, since TearDown deletes each entry.
    std::vector<CInstance*> m_instances;
};

using kit::CaptureConsole;
} // namespace

TEST_F(Variables, RegistriesGiveOneIdPerName)
{
    const VariableId a = VarNames_FindOrAdd("alpha");
    EXPECT_EQ(a, 100000);
    EXPECT_EQ(VarNames_FindOrAdd("alpha"), a);
    EXPECT_EQ(VarNames_FindOrAdd("beta"), 100001);
    EXPECT_EQ(VarNames_FindOrAdd("x"), 0); // a built-in name not yet in the map gives the built-in
    // The lookup above returned the built-in id without storing the name, so the script map still
    // has no x.
    EXPECT_EQ(VarNames_Find("x"), -1);
    // Id 100050 lies far beyond the two listed names, so it exists in the map alone.
    VarNames_AddMapping("score", 100050); // a script name that is also a built-in name
    EXPECT_EQ(VarNames_FindOrAdd("score"), 100050);
    EXPECT_EQ(VarNames_FindForType("score", 0), 2); // the debugger prefers the built-in
    // The second argument picks the registry: 1 finds a script name, 0 tried the built-ins, and 3
    // finds nothing even for a known name.
    EXPECT_EQ(VarNames_FindForType("alpha", 1), a);
    EXPECT_EQ(VarNames_FindForType("alpha", 3), -1);
    EXPECT_EQ(VarNames_FindForType("missing", 0), -1);

    EXPECT_STREQ(VarNames_NameOf(a), "alpha");
    EXPECT_STREQ(VarNames_NameOf(1), "bbox_left");
    EXPECT_STREQ(VarNames_NameOf(-7), "<unknown built-in variable>");
    // The list holds 100000 and 100001, so this is the first id past its end.
    EXPECT_STREQ(VarNames_NameOf(100002), "<unknown variable>");
    EXPECT_STREQ(VarNames_NameOf(100050), "score"); // only through the map

    // The loader's linking: new names at the end of the list; every scope gets the same id.
    EXPECT_EQ(VarNames_LinkName("gamma"), 100002);
    EXPECT_EQ(VarNames_IndexOf("gamma", -1), 100002);
    EXPECT_EQ(VarNames_IndexOf("gamma", -5), 100002);
    EXPECT_EQ(VarNames_IndexOf("gamma", -7), 100002);
    EXPECT_EQ(VarNames_IndexOf("x", -1), 0);
    EXPECT_EQ(VarNames_IndexOf("x", -6), 0);
    EXPECT_EQ(VarNames_IndexOf("score", -6), 2);    // the built-in marker takes the built-in first
    EXPECT_EQ(VarNames_IndexOf("score", -1), 100050); // other scopes take the map's id
    // A name that is no built-in does not fail under the built-in marker. It is appended like any
    // other and gets the next id after gamma.
    EXPECT_EQ(VarNames_IndexOf("not_builtin", -6), 100003);

    // Reset forgets script names; the older-format list stays.
    EXPECT_EQ(GlobalVarNames_FindOrAdd("old_one"), 100000);
    // This list numbers its names separately, so 100000 and 100001 are given out again although
    // alpha and beta hold them in the other one.
    EXPECT_EQ(GlobalVarNames_FindOrAdd("old_two"), 100001);
    EXPECT_EQ(GlobalVarNames_FindOrAdd("old_one"), 100000);
    EXPECT_EQ(GlobalVarNames_FindOrAdd("x"), 0);
    VarNames_Reset(0, 0);
    EXPECT_EQ(VarNames_Find("alpha"), -1);
    // The flag chooses which list turns an id into a name: 100001 stood for beta before the reset
    // and reads as old_two here.
    g_VarNamesNewFormat = false;
    EXPECT_STREQ(VarNames_NameOf(100001), "old_two");
    EXPECT_STREQ(VarNames_NameOf(100002), "<unknown variable>");
    g_VarNamesNewFormat = true;
    EXPECT_EQ(GlobalVarNames_FindOrAdd("old_two"), 100001);

    PointerList list = {nullptr, 0, 0, 2};
    char a1[] = "a", b1[] = "b", c1[] = "c";
    EXPECT_EQ(PointerList_AddInFreeSlot(&list, a1), 0);
    EXPECT_EQ(PointerList_AddInFreeSlot(&list, b1), 1);
    // Emptying a slot leaves a hole that the next add fills, so c lands at 0 and b keeps index 1.
    // With no hole left, the following add goes to the end at 2.
    list.items[0] = nullptr;
    EXPECT_EQ(PointerList_AddInFreeSlot(&list, c1), 0);
    EXPECT_EQ(PointerList_AddInFreeSlot(&list, a1), 2);
    EXPECT_EQ(list.capacity, 4);
    // Only the slot array came from the memory manager; the entries are local char arrays.
    MemoryManager_Free(list.items);
}

TEST_F(Variables, BuiltinFoundByNameNotByHashAlone)
{
    // Two names whose 31-bit hashes are equal.
    std::unordered_map<int32_t, std::string> seen;
    std::string first, second;
    // Searches by brute force: 400000 names make about 80 billion pairs over 2^31 hash values, so
    // an evenly spread hash gives some 37 collisions and the loop normally stops early.
    for (int i = 0; i < 400000 && first.empty(); ++i)
    {
        std::string name = "v" + std::to_string(i);
        const int32_t h = HashMap<const char*, int32_t>::StoredHash(name.c_str());
        auto it = seen.find(h);
        if (it != seen.end())
        {
            first = it->second;
            second = name;
        }
        else
            seen.emplace(h, name);
    }
    ASSERT_FALSE(first.empty());
    // With only the first name registered, looking up the second reaches an equal hash and has to
    // be rejected by comparing the text.
    AddBuiltinVariable(first.c_str(), GetScore, nullptr);
    EXPECT_EQ(FindBuiltinVariable(second.c_str()), -1);
    AddBuiltinVariable(second.c_str(), GetScore, nullptr);
    // Both names stay reachable despite the shared hash, with ids following the fixture's 0 to 2.
    EXPECT_EQ(FindBuiltinVariable(first.c_str()), 3);
    EXPECT_EQ(FindBuiltinVariable(second.c_str()), 4);

    kit::StdoutCapture capture;
    // Five built-ins exist at this point, so the fillers take ids 5 to 499. Using the count in the
    // name keeps each one distinct.
    while (g_BuiltinVariableCount < 500)
        AddBuiltinVariable(("filler" + std::to_string(g_BuiltinVariableCount)).c_str(), GetScore, nullptr);
    // At 500 entries the table is full: the add prints an error, leaves the count alone and the
    // name cannot be found.
    AddBuiltinVariable("one_too_many", GetScore, nullptr);
    EXPECT_NE(capture.Text().find("INTERNAL ERROR: Adding too many variables"), std::string::npos);
    EXPECT_EQ(g_BuiltinVariableCount, 500);
    EXPECT_EQ(FindBuiltinVariable("one_too_many"), -1);
}

TEST_F(Variables, LocalsSectionOfTheFunctionChunk)
{
    // Image: texts at 16.., the section after them.
    std::vector<uint8_t> image(256, 0);
    auto text = [&](uint32_t at, const char* s) { memcpy(image.data() + at, s, strlen(s) + 1); };
    text(16, "lcx_Script_a");
    text(32, "i");
    text(36, "j");
    text(40, "lcx_Script_b");
    // The entry count comes first, then for each entry its number of locals, its name offset and
    // an index and name offset per local. So 2, 16, 0, 32, 1, 36 is script a with i and j, and 0,
    // 40 is script b with none.
    const uint32_t words[] = {2, 2, 16, 0, 32, 1, 36, 0, 40};
    memcpy(image.data() + 128, words, sizeof words);
    // Name offsets count from the image base, not from the section, so the base must be set before
    // loading.
    g_GameData.base = image.data();
    g_GameData.size = uint32_t(image.size());
    EXPECT_TRUE(VarNames_LoadFromChunk(image.data() + 128, sizeof words));
    ASSERT_EQ(g_LocalVarNameCount, 2);
    EXPECT_STREQ(g_LocalVarNameTable[0].name, "lcx_Script_a");
    ASSERT_EQ(g_LocalVarNameTable[0].localCount, 2);
    EXPECT_STREQ(g_LocalVarNameTable[0].locals[1], "j");
    EXPECT_STREQ(g_LocalVarNameTable[1].name, "lcx_Script_b");
    EXPECT_EQ(g_LocalVarNameTable[1].localCount, 0);
    // A cut section keeps what is whole.
    EXPECT_FALSE(VarNames_LoadFromChunk(image.data() + 128, sizeof words - 8));
    // Eight bytes less removes the words 0 and 40, which are all of script b. The load reports
    // failure but script a remains.
    EXPECT_EQ(g_LocalVarNameCount, 1);
    const uint32_t none = 0;
    // A lone zero count is a valid section, and it replaces the table left by the previous load.
    EXPECT_TRUE(VarNames_LoadFromChunk(reinterpret_cast<const uint8_t*>(&none), 4));
    EXPECT_EQ(g_LocalVarNameCount, 0);
    // The image is a local vector, so the global must not keep pointing at it.
    g_GameData.base = nullptr;
    g_GameData.size = 0;
}

TEST_F(Variables, InstanceStructAndPrototype)
{
    CInstance* inst = NewInstance(100001, nullptr);
    RValue out = OfKind(VALUE_UNSET);
    s_x = 5;
    // Id 0 on an instance goes to the getter of x, so the result comes from s_x and not from a
    // cell.
    EXPECT_TRUE(Variable_GetValue(inst, 0, ARRAY_INDEX_WHOLE, &out, false, false));
    EXPECT_EQ(out.val, 5.0);
    RValue nine = Real(9);
    EXPECT_TRUE(Variable_SetValue(inst, 0, ARRAY_INDEX_WHOLE, &nine));
    EXPECT_EQ(s_x, 9.0);
    // bbox_left was registered with a null setter, and writing it throws instead of being ignored.
    EXPECT_EQ(ErrorOf([&] { Variable_SetValue(inst, 1, ARRAY_INDEX_WHOLE, &nine); }),
              "unable to set built in variable bbox_left\n");

    // A struct never dispatches built-in ids: its own cell for x.
    ZVObjectBase* s = AllocObjectBase(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    EXPECT_FALSE(Variable_GetValue(s, 0, ARRAY_INDEX_WHOLE, &out, false, false));
    RValue seven = Real(7);
    EXPECT_TRUE(Variable_SetValue(s, 0, ARRAY_INDEX_WHOLE, &seven));
    EXPECT_TRUE(Variable_GetValue(s, 0, ARRAY_INDEX_WHOLE, &out, false, false));
    EXPECT_EQ(out.val, 7.0);
    EXPECT_EQ(s_x, 9.0);

    // Prototype read; a write makes an own cell.
    ZVObjectBase* proto = AllocObjectBase(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    const VariableId speed = VarNames_FindOrAdd("speed_of_proto");
    RValue three = Real(3);
    Variable_SetValue(proto, speed, ARRAY_INDEX_WHOLE, &three);
    s->m_prototype = proto;
    EXPECT_TRUE(Variable_GetValue(s, speed, ARRAY_INDEX_WHOLE, &out, false, false));
    EXPECT_EQ(out.val, 3.0);
    // The prototype must still read 3 after this, which shows that the write did not follow the
    // chain upward.
    Variable_SetValue(s, speed, ARRAY_INDEX_WHOLE, &seven);
    Variable_GetValue(proto, speed, ARRAY_INDEX_WHOLE, &out, false, false);
    EXPECT_EQ(out.val, 3.0);
    Variable_GetValue(s, speed, ARRAY_INDEX_WHOLE, &out, false, false);
    EXPECT_EQ(out.val, 7.0);

    // Reading element 2 with the create flag makes an array cell.
    const VariableId list = VarNames_FindOrAdd("list_var");
    // Only the cell is checked afterwards: asking for an element of an unset variable is enough to
    // leave an array there.
    Variable_GetValue(s, list, 2, &out, true, false);
    RValue* cell = s->FindSlot(list);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->kind, VALUE_ARRAY);
}

TEST_F(Variables, GlobalsAndTheScopeChain)
{
    const VariableId g = VarNames_FindOrAdd("g_value");
    RValue out = OfKind(VALUE_UNSET), v = Real(11);
    Variable_SetGlobal(g, ARRAY_INDEX_WHOLE, &v);
    // A slot made by an ordinary set has flags 7. The deletion check further down overwrites such
    // flags to make a slot that cannot be deleted.
    EXPECT_EQ(g_GlobalObject->FindSlot(g)->flags, 7u);
    EXPECT_TRUE(Variable_GetGlobal(g, ARRAY_INDEX_WHOLE, &out, false, false));
    EXPECT_EQ(out.val, 11.0);
    EXPECT_TRUE(Variable_ScopeGet(g, ARRAY_INDEX_WHOLE, &out));
    EXPECT_EQ(out.val, 11.0);

    // An unset global named like a function reads as a method value.
    const VariableId f = VarNames_FindOrAdd("some_builtin");
    EXPECT_TRUE(Variable_GetGlobal(f, ARRAY_INDEX_WHOLE, &out, false, false));
    // The casts below are valid only for a method object, so a wrong kind has to end the test
    // here.
    ASSERT_EQ(out.kind, VALUE_OBJECT);
    EXPECT_EQ(out.pObj->m_kind, OBJECT_KIND_METHOD);
    EXPECT_EQ(static_cast<CScriptRef*>(out.pObj)->m_nativeFunction, SomeBuiltin);
    EXPECT_TRUE(Variable_ScopeGet(f, ARRAY_INDEX_WHOLE, &out));
    EXPECT_EQ(out.kind, VALUE_OBJECT);

    const VariableId h = VarNames_FindOrAdd("h_value");
    Variable_ScopeSet(h, ARRAY_INDEX_WHOLE, &v);
    EXPECT_TRUE(Variable_ScopeGet(h, ARRAY_INDEX_WHOLE, &out));
    EXPECT_EQ(out.val, 11.0);
    EXPECT_TRUE(Variable_ScopeDelete(h, ARRAY_INDEX_WHOLE));
    // The return value is not checked; what matters is that out no longer holds the earlier 11.
    Variable_ScopeGet(h, ARRAY_INDEX_WHOLE, &out);
    EXPECT_EQ(out.kind, VALUE_UNSET);
    Variable_ScopeSet(h, ARRAY_INDEX_WHOLE, &v);
    g_GlobalObject->FindSlot(h)->flags = PROPERTY_WRITABLE; // not configurable
    EXPECT_FALSE(Variable_ScopeDelete(h, ARRAY_INDEX_WHOLE));
    // Deleting a name that was never set counts as success, unlike deleting a protected slot.
    EXPECT_TRUE(Variable_ScopeDelete(VarNames_FindOrAdd("never_set"), ARRAY_INDEX_WHOLE));

    g_GlobalObject->m_slotCount = 0; // no slots: nothing to read
    EXPECT_FALSE(Variable_GetGlobal(g, ARRAY_INDEX_WHOLE, &out, false, false));
}

// Target numbers select what is accessed: -3 is all active instances, a small number is an object
// index, and numbers from 100000 are instance ids. Reads take the first live match and writes go
// to all live ones, while a failed write throws for most targets.
TEST_F(Variables, TargetsReadFirstAndWriteAll)
{
    CObject obj;
    obj.m_name = "obj_enemy";
    obj.m_index = 0;
    CObject child;
    child.m_name = "obj_child";
    child.m_index = 1;
    child.m_pParent = &obj;
    // The empty third entry gives an index that is in range but has no object behind it.
    CObject* objects[] = {&obj, &child, nullptr};
    g_Objects = objects;
    g_ObjectCount = 3;
    CInstance* dead = NewInstance(100001, &obj);
    dead->m_instFlags = INSTANCE_FLAG_DEACTIVATED;
    CInstance* a = NewInstance(100002, &obj);
    CInstance* b = NewInstance(100003, &obj);
    CInstance* gone = NewInstance(100004, &obj);
    gone->m_instFlags = INSTANCE_FLAG_DELETED;
    // The deactivated instance leads both the room chain and the object's list, so code that
    // simply took the first entry would pick it.
    dead->m_pNextActive = a;
    a->m_pNextActive = b;
    CInstance* members[] = {dead, a, b};
    obj.m_instances = members;
    obj.m_instanceCount = 3;
    CRoom room;
    room.m_pFirstActive = dead;
    room.m_activeCount = 3;
    g_CurrentRoom = &room;
    InstanceIdMap()->Add(100001, dead);
    InstanceIdMap()->Add(100004, gone);

    const VariableId hp = VarNames_FindOrAdd("hp");
    RValue one = Real(1), two = Real(2), out = OfKind(VALUE_UNSET);
    Variable_SetValue(a, hp, ARRAY_INDEX_WHOLE, &one);
    Variable_SetValue(b, hp, ARRAY_INDEX_WHOLE, &two);
    EXPECT_TRUE(Variable_GetValueByTarget(-3, hp, ARRAY_INDEX_WHOLE, &out, false, false));
    EXPECT_EQ(out.val, 1.0); // the first live instance
    RValue five = Real(5);
    EXPECT_TRUE(Variable_SetValueByTarget(-3, hp, ARRAY_INDEX_WHOLE, &five));
    // Checks the second live instance, since a write that stopped at the first would leave 2 here.
    Variable_GetValue(b, hp, ARRAY_INDEX_WHOLE, &out, false, false);
    EXPECT_EQ(out.val, 5.0);
    EXPECT_EQ(dead->FindSlot(hp), nullptr); // deactivated: not written

    EXPECT_TRUE(Variable_GetValueByTarget(0, hp, ARRAY_INDEX_WHOLE, &out, false, false));
    EXPECT_EQ(out.val, 5.0);
    // By id: a deactivated instance is read; a deleted one is not written, without a report.
    EXPECT_FALSE(Variable_GetValueByTarget(100001, hp, ARRAY_INDEX_WHOLE, &out, false, false));
    EXPECT_FALSE(g_VariableNotFound); // found, only the variable is not set there
    // An id reaches the deactivated instance directly, though the write to -3 above skipped it.
    EXPECT_TRUE(Variable_SetValueByTarget(100001, hp, ARRAY_INDEX_WHOLE, &one));
    EXPECT_TRUE(Variable_GetValueByTarget(100001, hp, ARRAY_INDEX_WHOLE, &out, false, false));
    EXPECT_FALSE(Variable_SetValueByTarget(100004, hp, ARRAY_INDEX_WHOLE, &one));
    EXPECT_EQ(ErrorOf([&] { Variable_SetValueByTarget(100099, hp, ARRAY_INDEX_WHOLE, &one); }),
              "Unable to find any instance for object index '100099'");
    // For the same unknown id a read returns false and raises the flag, where the write threw.
    EXPECT_FALSE(Variable_GetValueByTarget(100099, hp, ARRAY_INDEX_WHOLE, &out, false, false));
    EXPECT_TRUE(g_VariableNotFound);
    EXPECT_EQ(ErrorOf([&] { Variable_SetValueByTarget(1, hp, ARRAY_INDEX_WHOLE, &one); }),
              "Unable to find any instance for object index '1' name 'obj_child'");
    // An index within the object table adds a name to the message, and an empty entry prints as
    // (null). The id 100099 above is outside the table and gets no name.
    EXPECT_EQ(ErrorOf([&] { Variable_SetValueByTarget(2, hp, ARRAY_INDEX_WHOLE, &one); }),
              "Unable to find any instance for object index '2' name '(null)'");
    // Not a known target: the write fails quietly instead of throwing.
    EXPECT_FALSE(Variable_SetValueByTarget(-7, hp, ARRAY_INDEX_WHOLE, &one));

    // A child instance waiting for activation counts for its parent's index.
    CInstance* waiting = NewInstance(100005, &child);
    CInstance* pending[] = {waiting};
    g_DeferredActivate = pending;
    g_DeferredActivateCount = 1;
    // Index 1 threw a moment ago for lack of instances. The same write now succeeds because the
    // pending list holds an instance of that object.
    EXPECT_TRUE(Variable_SetValueByTarget(1, hp, ARRAY_INDEX_WHOLE, &two));
    EXPECT_TRUE(Variable_GetValueByTarget(1, hp, ARRAY_INDEX_WHOLE, &out, false, false));
    EXPECT_EQ(out.val, 2.0);

    // With the active chain empty, -3 finds nothing, even though an instance is still pending.
    // Pending instances are searched for an object index but not here.
    room.m_pFirstActive = nullptr;
    EXPECT_EQ(ErrorOf([&] { Variable_SetValueByTarget(-3, hp, ARRAY_INDEX_WHOLE, &one); }),
              "Unable to find any instance for object index '-3'");

    EXPECT_STREQ(Variable_DebugTypeName(a, b, -1), "obj_enemy");
    ZVObjectBase* s = AllocObjectBase(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    s->m_className = "lcx_Script_Vec2";
    // The script prefix is cut from a struct's class name, and a remainder starting with
    // ___struct___ is shortened to plain struct.
    EXPECT_STREQ(Variable_DebugTypeName(reinterpret_cast<CInstance*>(s), b, -1), "Vec2");
    s->m_className = "lcx_Script____struct___12";
    EXPECT_STREQ(Variable_DebugTypeName(reinterpret_cast<CInstance*>(s), b, -1), "struct");
    // Cleared first so that the true value below can only come from this call.
    g_VariableNotFound = false;
    EXPECT_STREQ(Variable_DebugTypeName(nullptr, b, -1), "<unknown_object>");
    EXPECT_TRUE(g_VariableNotFound);

    // Deleting from the map also deletes the instance, so both must leave the fixture's list or
    // TearDown would delete them twice.
    InstanceIdMap()->Delete(100001);
    InstanceIdMap()->Delete(100004);
    m_instances.erase(m_instances.begin());         // dead, deleted by the map
    // After the first erase the list is a, b, gone, waiting, which puts gone at index 2.
    m_instances.erase(m_instances.begin() + 2);     // gone, deleted by the map
}

TEST_F(Variables, DebugTextForms)
{
    RValue text = Str("hi");
    RValue array = OfKind(VALUE_UNDEFINED);
    SetNewArrayValue(&array);
    // One element more than the 30 that are printed, so the text has to end with the dots.
    for (int i = 0; i < 31; ++i)
    {
        RValue v = Real(i);
        Array_SetElement(&array, &v, nullptr, i);
    }
    struct Case
    {
        RValue value;
        std::string expected;
    };
    RValue i32 = OfKind(VALUE_INT32);
    i32.v32 = -3;
    std::string thirty = "{ ";
    for (int i = 0; i < 30; ++i)
        thirty += (i ? " ," : "") + std::to_string(i);
    thirty += " ...  }";
    // Whole reals print without decimals and others with six. The shift by 40 needs more than 32
    // bits, so a narrowed integer would show up. Kinds without a text of their own share the
    // fallback.
    const Case cases[] = {{OfKind(VALUE_UNSET), "unset"},    {Real(3.0), "3"},           {Real(3.5), "3.500000"},
                          {text, "\"hi\""},                  {array, thirty},            {OfKind(VALUE_UNDEFINED), "undefined"},
                          {i32, "-3"},                       {OfKind(VALUE_INT64, 1LL << 40), "1099511627776"},
                          {OfKind(VALUE_BOOL), "false"},     {OfKind(VALUE_ITERATOR), "iterator"},
                          {OfKind(VALUE_VEC3), "UNKNOWN TYPE!!!"}, {OfKind(VALUE_NULL), "UNKNOWN TYPE!!!"}};
    for (const Case& c : cases)
    {
        CaptureConsole console;
        Value_DebugText(&console, &c.value);
        EXPECT_EQ(console.text, c.expected);
    }
    Drop(&text);
}

TEST_F(Variables, SaveGameBlockRoundTrips)
{
    // Three globals means ids 100000 to 100002 go into the block.
    g_GlobalVariableCount = 3;
    Variable_InitGlobalFlags();
    // The flag array is indexed by id minus 100000, so this marks global 100005.
    g_GlobalFlagArray[5] = 1;
    RValue a = Real(2.5), s = Str("saved");
    RValue arr = OfKind(VALUE_UNDEFINED);
    SetNewArrayValue(&arr);
    Array_SetElement(&arr, &a, nullptr, 0);
    Variable_SetGlobal(100000, ARRAY_INDEX_WHOLE, &a);
    Variable_SetGlobal(100001, ARRAY_INDEX_WHOLE, &s);
    Variable_SetGlobal(100002, ARRAY_INDEX_WHOLE, &arr);
    IBuffer buffer(64);
    Variable_SaveGlobals(&buffer);

    ZVObjectBase* saved = g_GlobalObject;
    // An empty global object and no flag array ensure that what is read back comes from the
    // buffer.
    g_GlobalObject = AllocObjectBase(8, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    MemoryManager_Free(g_GlobalFlagArray);
    g_GlobalFlagArray = nullptr;
    g_GlobalFlagLength = 0;
    buffer.Seek(0, 0);
    ASSERT_TRUE(Variable_LoadGlobals(&buffer));
    RValue out = OfKind(VALUE_UNSET);
    Variable_GetGlobal(100000, ARRAY_INDEX_WHOLE, &out, false, false);
    EXPECT_EQ(out.val, 2.5);
    Variable_GetGlobal(100001, ARRAY_INDEX_WHOLE, &out, false, false);
    ASSERT_EQ(out.kind, VALUE_STRING);
    EXPECT_STREQ(out.pRefString->Get(), "saved");
    // Releases the string before out is reused for the array element.
    Drop(&out);
    Variable_GetGlobal(100002, 0, &out, false, false);
    EXPECT_EQ(out.val, 2.5);
    EXPECT_EQ(g_GlobalFlagLength, 10000);
    EXPECT_TRUE(Variable_IsGlobalFlagged(100005));
    EXPECT_FALSE(Variable_IsGlobalFlagged(100004));
    // Slot 5 of the array is set, but a raw id of 5 is a built-in and must not be mistaken for
    // 100005.
    EXPECT_FALSE(Variable_IsGlobalFlagged(5));

    // The block was written with three globals, so a program that has four refuses it.
    g_GlobalVariableCount = 4;
    buffer.Seek(0, 0);
    EXPECT_EQ(ErrorOf([&] { Variable_LoadGlobals(&buffer); }), "Save game format has changed");
    // The fixture does not reset this count, so the test does it itself.
    g_GlobalVariableCount = 0;
    g_GlobalObject = saved;
    Drop(&s);
    Drop(&arr);
}
