// The paused state as the tool reads it: the instance record byte for byte, and the status block
// taken from inside running scripts by a built-in that snapshots it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../Code/VM_ScriptGame.h"
#include "Debug_TestBytes.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Debug_State.h"
#include "Files/Function/Function_Kind.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Physics.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/Physics_Kit.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Script/Script_Class.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Data_Structures.h"


namespace
{
using dbgtest::Bytes;
using dbgtest::Reader;

// The kind word of a value that is unset. No payload follows it, so a reader goes straight on to
// the next field.
constexpr uint32_t kUnsetWord = 0x00FFFFFFu;

void EnsureBuiltinVariables()
{
    if (FindBuiltinVariable("bbox_top") < 0) BuiltinVariables_Init();
}

// The bytes Debug_WriteInstance gives for one instance, without the count, id or found word that a
// query puts around them.
std::string Record(CInstance* instance)
{
    Buffer_Standard buffer(256, BUFFER_GROW, 1);
    DebugWriter w(&buffer);
    Debug_WriteInstance(w, instance);
    return dbgtest::Written(buffer);
}

// Taking a status block has a side effect: it sends the pending error text and clears it, so two
// calls in a row can differ.
std::string Status(int32_t flags)
{
    Buffer_Standard buffer(256, BUFFER_GROW, 1);
    DebugWriter w(&buffer);
    Debug_WriteStatus(w, flags);
    return dbgtest::Written(buffer);
}

// The part of a status block after the position: globals (count 0), the empty output, the six
// data-structure counts, the empty instance list, no render state, no textures, the error text.
Bytes TailWithFlagsZero(const std::string& error)
{
    // The counts are read when this runs, so the tail must be built in the same state as the block
    // it is compared with.
    Bytes b;
    b.U32(0);            // globals
    // Text is written as a length that includes its closing zero, so empty output is the length 1
    // and one zero byte.
    b.U32(1).Raw({'\0'}); // console output
    for (int32_t count : {g_DsLists.count, g_DsStacks.count, g_DsMaps.count, g_DsQueues.count,
                          g_DsPriorities.count, g_DsGrids.count})
        b.U32(uint32_t(count)); // the tables' slots, whatever earlier tests left
    b.U32(0);       // instances
    b.U32(0);       // render state
    b.U32(0).U32(0); // textures, surfaces
    b.Str(error);
    return b;
}

// Instances here are deleted by the fixture and are not left to the collector, so they need no
// root.
class InstanceRecordTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        EnsureBuiltinVariables();
        m_wasVersion2 = g_IsDataVersion2;
        g_IsDataVersion2 = false;
        // The expected bytes are written for data version 1 with this option off.
        g_GameOptions.collisionCompatibility = false;
    }
    void TearDown() override
    {
        g_IsDataVersion2 = m_wasVersion2;
        for (CInstance* i : m_made)
        {
            // The id is taken out first, so the table does not lead to a deleted instance.
            Instance_RemoveId(i->m_id);
            delete i;
        }
    }
    // Makes an instance of object 3 at (0, 0) and registers its id; the fixture owns it until
    // TearDown.
    CInstance* Make(int32_t id)
    {
        CInstance* i = new CInstance(id, 3, false, 0.0f, 0.0f);
        Instance_AddId(i);
        m_made.push_back(i);
        return i;
    }
    bool m_wasVersion2 = false;
    std::vector<CInstance*> m_made;
};

// Every field set to its own value, so a field out of place shows.
TEST_F(InstanceRecordTest, TheRecordOfADataVersion1InstanceWithoutBodyOrPathIsByteForByte)
{
    CInstance* in = Make(100007);
    in->i_x = 1.5f;
    in->i_y = 2.5f;
    in->i_direction = 3;
    in->i_friction = 4;
    in->i_gravity = 5;
    in->i_gravitydir = 6;
    in->i_hspeed = 7;
    in->i_vspeed = 8;
    in->i_speed = 9;
    in->i_xprevious = 10;
    in->i_yprevious = 11;
    in->i_spriteindex = -1;
    in->i_imagealpha = 0.5f;
    in->i_imageangle = 12;
    in->i_imageblend = 0x123456;
    in->i_imageindex = 2;
    in->i_imagespeed = 0.25f;
    in->i_imagescalex = 2;
    in->i_imagescaley = 3;
    // The alarms become 20 to 31, so a shifted or missing one shows.
    for (int a = 0; a < 12; ++a)
        in->SetAlarm(a, 20 + a);
    in->i_xstart = 13;
    in->i_ystart = 14;
    in->i_depth = -15;
    in->i_maskindex = -1;
    // The five bits are cleared first, so the constructor's defaults do not matter. Visible and
    // looping stay off, which gives zeros among the ones of solid, persistent and running. The
    // dirty bit stays off too, so the box set by hand below is the one that is read.
    in->m_instFlags = (in->m_instFlags & ~(IF_SOLID | IF_VISIBLE | IF_PERSISTENT | IF_TLLOOP | IF_BBOXDIRTY)) |
                      IF_PERSISTENT | IF_SOLID | IF_TLRUNNING;
    in->i_bbox[0] = 16; // left, top, right, bottom
    in->i_bbox[1] = 17;
    in->i_bbox[2] = 18;
    in->i_bbox[3] = 19;
    // The field is read directly, because GetPathInfo would create the path state whose absence
    // this test needs.
    ASSERT_EQ(in->i_pathinfo, nullptr);
    ASSERT_EQ(in->i_physicsobject, nullptr);
    const int32_t hp = VarNames_FindOrAdd("debug_record_hp");
    RValue v = vmtest::Real(42);
    ASSERT_TRUE(Variable_SetValue(in, hp, ARRAY_INDEX_WHOLE, &v));

    Bytes b;
    // Words 0 to 33 run from the id and the object index, 3, through the motion and image fields
    // to the twelve alarms. Path state takes words 34 to 40, the body 56 to 73 and the timeline 74
    // to 78; the tests below jump to these places by number.
    b.U32(100007).U32(3).F32(1.5f).F32(2.5f);
    b.F32(3).F32(4).F32(5).F32(6).F32(7).F32(8).F32(9).F32(10).F32(11);
    // Image index and image number are taken from the getters, so the test does not fix what they
    // return for an instance without a sprite.
    b.U32(0xFFFFFFFFu).F32(0.5f).F32(12).U32(0x123456).F32(in->GetImageIndex()).U32(uint32_t(in->GetImageNumber()));
    b.F32(0.25f).F32(2).F32(3);
    for (int a = 0; a < 12; ++a)
        b.U32(uint32_t(20 + a));
    b.U32(0xFFFFFFFFu); // no path state
    for (int i = 0; i < 6; ++i)
        b.U32(0);
    // Start position, then solid or persistent as 1, the depth, the cleared visible flag, the mask
    // and the other of the two ones.
    b.F32(13).F32(14).U32(1).F32(-15).U32(0).S32(-1).U32(1);
    // The right and bottom edges read 0.00001 inside the box, as the variables do.
    b.F32(17).F32(19.0f - 0.00001f).F32(16).F32(18.0f - 0.00001f);
    b.F32(0).F32(0).F32(0).F32(0); // no sprite
    for (int i = 0; i < 18; ++i)
        b.U32(0); // no physics body
    b.U32(0xFFFFFFFFu).U32(1).F32(-1).F32(-1).U32(0); // no timeline state: running set, not looping
    b.U32(5);                                         // sequence_instance: undefined; data version 1: no layer
    // The variable list is a count, then the name's id and the value: a kind word and a double.
    b.U32(1).S32(hp).Real(42);
    EXPECT_EQ(Record(in), b.s);
    // 316 + 4 + 20 = 340 bytes. The sum is checked separately, so a field added to the writer and
    // to the list above still draws attention to the offsets used below.
    ASSERT_EQ(b.s.size(), size_t(79 * 4 + 4 + (4 + 4 + 4 + 8))) << "79 words, the value's kind word and the list";
}

TEST_F(InstanceRecordTest, DataVersion2AddsTheLayerAndPathStateFillsItsFields)
{
    CInstance* in = Make(100008);
    const std::string v1 = Record(in);
    g_IsDataVersion2 = true;
    const std::string v2 = Record(in);
    EXPECT_EQ(v2.size(), v1.size() + 4) << "the layer field";
    Reader r{v2};
    // The layer sits straight after the 79 fixed words, before the kind word of sequence_instance.
    r.Take(79 * 4);
    EXPECT_EQ(r.F32(), -1.0f) << "an instance on no layer";

    g_IsDataVersion2 = false;
    // GetPathInfo creates the state on first use; i_pathinfo is null until then, as the test above
    // asserts.
    ASSERT_NE(in->GetPathInfo(), nullptr);
    // The fractions are exact in binary, so the values can be compared without a tolerance.
    in->i_pathinfo->pathIndex = 6;
    in->i_pathinfo->position = 0.25f;
    in->i_pathinfo->positionPrevious = 0.125f;
    in->i_pathinfo->timelineIndex = 2;
    in->i_pathinfo->timelineSpeed = 1.5f;
    in->i_pathinfo->timelinePosition = 7;
    const std::string s = Record(in);
    Reader p{s};
    // The path fields start at word 34, after the id, motion, image and alarm words.
    p.Take(34 * 4);
    EXPECT_EQ(p.U32(), 6u);
    EXPECT_EQ(p.F32(), 0.25f);
    EXPECT_EQ(p.F32(), 0.125f);
    EXPECT_EQ(p.U32(), uint32_t(in->i_pathinfo->endAction));
    EXPECT_EQ(p.F32(), in->i_pathinfo->scale);
    EXPECT_EQ(p.F32(), in->i_pathinfo->speed);
    EXPECT_EQ(p.F32(), in->i_pathinfo->orientation);
    // Seven path words have brought the reader to word 41; 33 more lead to the timeline fields at
    // 74.
    p.Take((74 - 41) * 4);
    EXPECT_EQ(p.U32(), 2u);
    // The running flag stands between the index and the speed. It comes from the instance's flags
    // and is not checked here.
    p.U32();
    EXPECT_EQ(p.F32(), 1.5f);
    EXPECT_EQ(p.F32(), 7.0f);
}

// Fields 57 to 74 read the body through the physics variables, in room units and degrees.
TEST_F(InstanceRecordTest, ABodysFieldsAreItsPhysicsVariables)
{
    CInstance* in = Make(100009);
    // The scale is 0.1 metres per pixel, so a body at 3 metres must read as 30 pixels and a speed
    // of 1 metre per second as 10.
    CPhysicsWorld world(30, 0.1f);
    Physics_InstallAssertHandler();
    b2BodyDef bd;
    bd.type = b2_dynamicBody;
    bd.position.Set(3.0f, 2.0f);
    bd.userData.pointer = reinterpret_cast<uintptr_t>(in);
    b2Body* body = world.Kit()->CreateBody(&bd);
    b2PolygonShape box;
    // SetAsBox takes half sizes, so this is a box of 1 by 1 metre; with density 1 the body gets a
    // mass above zero.
    box.SetAsBox(0.5f, 0.5f);
    body->CreateFixture(&box, 1.0f);
    body->SetAngularVelocity(3.1415927f);
    body->SetLinearVelocity(b2Vec2(1.0f, 0.0f));
    in->i_physicsobject = new CPhysicsObject(&world, body);
    // The physics variables reach the world through the current room, so the test puts in a room
    // of its own, at first without a world.
    CRoom room;
    CRoom* saved = g_CurrentRoom;
    g_CurrentRoom = &room;
    // Skips the 56 words before the body's fields and returns the 18 words as raw bits, because
    // flags and floats are mixed among them.
    auto fields = [&] {
        const std::string s = Record(in);
        Reader r{s};
        r.Take(56 * 4);
        std::vector<uint32_t> words;
        for (int i = 0; i < 18; ++i)
            words.push_back(r.U32());
        return words;
    };
    // Copies the bits into a float; a cast would convert the number instead.
    auto real = [](uint32_t w) {
        float f;
        memcpy(&f, &w, 4);
        return f;
    };
    const std::vector<uint32_t> noWorld = fields();
    EXPECT_EQ(real(noWorld[7]), 0.0f) << "a room without a world: phy_position_x cannot be read";
    room.m_pPhysicsWorld = &world;
    const std::vector<uint32_t> w = fields();
    EXPECT_EQ(w[0], 1u) << "phy_active";
    EXPECT_EQ(w[1], 0u) << "phy_fixed_rotation";
    // The body turns at pi radians per second, which is 180 degrees.
    EXPECT_NEAR(real(w[2]), 180.0f, 1e-3) << "phy_angular_velocity in degrees";
    EXPECT_NEAR(real(w[3]), 10.0f, 1e-4) << "phy_linear_velocity_x in pixels";
    EXPECT_EQ(real(w[7]), 30.0f) << "phy_position_x";
    EXPECT_EQ(real(w[8]), 20.0f) << "phy_position_y";
    EXPECT_EQ(w[13], 1u) << "phy_dynamic";
    EXPECT_EQ(w[14], 0u) << "phy_kinematic";
    EXPECT_GT(real(w[16]), 0.0f) << "phy_mass";
    // The world is a local, so the room must not keep a pointer to it.
    room.m_pPhysicsWorld = nullptr;
    g_CurrentRoom = saved;
    // The body has to go while its world still exists: the world ends with this function, before
    // TearDown deletes the instance.
    Instance_ReleasePhysics(in);
}

// ---- The status block, taken inside scripts ----

std::string g_Snap;
// The built-in is called from script code without arguments, so Run hands it the flags through
// this global.
int32_t g_SnapFlags = 0;
// It runs while the calling script is still on the virtual machine, which is the only way here to
// see a position, arguments and a call stack in the block.
void F_DebugSnap(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    g_Snap = Status(g_SnapFlags);
}

class StatusTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        EnsureBuiltinVariables();
        if (g_BuiltinFunctionCount >= 50000) BuiltinRegistry_Free();
        // The registry outlives a single test, so the built-in is added only when the name is not
        // there yet.
        if (vmtest::FunctionIndex("debug_snap") < 0) BuiltinRegistry_Add("debug_snap", F_DebugSnap, 0, 0);
        vmtest::AddArgumentVariables();
        GameData_Free();
        GameHeader_Reset();
        g_Snap.clear();
        g_DebugErrorText = nullptr;
        Debug_Reset(); // no console output kept from earlier tests
    }
    void TearDown() override
    {
        // Each script has returned by now, so no execution frame may be left behind.
        EXPECT_EQ(g_pCurrentExec, nullptr);
        g_DebugErrorText = nullptr;
        Script_Free();
        GameData_Free();
        Object_FreeAll();
        GameHeader_Reset();
    }
    void Load(const std::vector<vmtest::ScriptText>& scripts) { vmtest::LoadScriptGame(scripts, &m_image, true); }
    // The block gives a position as the start of the script's bytecode and a separate byte offset;
    // this is the first half.
    uint64_t Address(const char* script)
    {
        CCode* code = Script_Data(Script_FindIndex(script))->GetCode();
        return uint64_t(uintptr_t(code->m_pVM->m_pBuffer));
    }
    // Performs a script and returns the snapshot taken inside it. g_Snap is emptied first, so an
    // empty result means debug_snap was not reached. The arguments are taken by value because the
    // call needs memory it may write to.
    std::string Run(const char* script, int32_t flags, CInstance* self = nullptr, std::vector<RValue> args = {})
    {
        g_SnapFlags = flags;
        g_Snap.clear();
        vmtest::PerformScript(script, self, int32_t(args.size()), args.data());
        return g_Snap;
    }
    kit::Bytes m_image;
};

TEST_F(StatusTest, WithNoScriptTheBlockStartsWithEightBytesOf0xFFAndFlagsZeroKeepTheCountsAndTheError)
{
    ASSERT_EQ(g_pCurrentExec, nullptr);
    g_DebugErrorText = "boom";
    Bytes b;
    // Without a script the position is eight FF bytes, and the tail follows at once: no offset,
    // self, other, locals or call stack.
    b.U64(~uint64_t(0));
    b.Raw(TailWithFlagsZero("boom").s);
    EXPECT_EQ(Status(0), b.s);
    EXPECT_EQ(g_DebugErrorText, nullptr) << "the pending text is sent once";
    // The second block must carry an empty text, since the first call has taken "boom".
    Bytes again;
    again.U64(~uint64_t(0));
    again.Raw(TailWithFlagsZero("").s);
    EXPECT_EQ(Status(0), again.s);
}

TEST_F(StatusTest, TheCallStackOfAScriptCalledByAScriptIsTheCallersRecord)
{
    // outer(a) calls inner(), whose built-in takes the snapshot; outer's local is set first.
    Load({{"outer", "push.i 9\npop.v.i local.keep\ncall.i inner 0\npopz.v\npush.d 0\nconv.d.v\nret.v\n", 1, 1},
          {"inner", "call.i debug_snap 0\npopz.v\npush.d 0\nconv.d.v\nret.v\n", 0, 1}});
    // Self records are not asked for, so that count must be 0 while the locals and the call stack
    // are filled in.
    const std::string s = Run("outer", DEBUG_STATUS_CALLSTACK | DEBUG_STATUS_LOCALS, nullptr, {vmtest::Real(4)});
    ASSERT_FALSE(s.empty());
    Reader r{s};
    EXPECT_EQ(r.U64(), Address("inner"));
    // The running script reports the place of the call it is in. A caller further up reports where
    // it will go on, which is why outer gives 24 below and not 16.
    EXPECT_EQ(r.U32(), 0u) << "the call to debug_snap is inner's first word";
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(r.U32(), kUnsetWord) << "no self";
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(r.U32(), kUnsetWord) << "no other";
    // inner declares a local but has set none when the snapshot is taken.
    EXPECT_EQ(r.U32(), 0u) << "inner's locals are still pending: an empty list";
    EXPECT_EQ(r.U32(), 0u) << "flag 0x20 is off";
    EXPECT_EQ(r.U32(), 0u) << "inner's own arguments: none";
    EXPECT_EQ(r.U32(), 1u) << "one frame: outer's";
    EXPECT_EQ(r.U64(), Address("outer"));
    // push.i 9 (8 bytes), pop.v.i (8 bytes), call.i (8 bytes): outer goes on at 24.
    EXPECT_EQ(r.U32(), 24u);
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(r.U32(), kUnsetWord);
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(r.U32(), kUnsetWord);
    // A frame in the stack carries its own self, other, arguments and locals, in the same form as
    // the running script's.
    EXPECT_EQ(r.U32(), 1u) << "outer's one argument";
    EXPECT_EQ(r.Value(), "0:4.000000");
    EXPECT_EQ(r.U32(), 1u) << "outer's one local";
    EXPECT_EQ(r.S32(), VarNames_FindOrAdd("keep"));
    EXPECT_EQ(r.Value(), "0:9.000000");
    // r.at is the number of bytes read so far, so this compares all that is left of the block with
    // the tail.
    EXPECT_EQ(s.substr(r.at), TailWithFlagsZero("").s);
}

// The call stack's frame count and its first record's position.
std::pair<uint32_t, std::pair<uint64_t, uint32_t>> FirstFrame(const std::string& s)
{
    // Only fits a snapshot taken with the call-stack flag alone: with locals or a self record, the
    // fixed skip below would end inside a list.
    Reader r{s};
    r.Take(8 + 4);
    // Self and other are each an instance id in one word, or 0xFFFFFFFF with a value after it that
    // has to be read past.
    for (int i = 0; i < 2; ++i)
        if (r.U32() == 0xFFFFFFFFu) r.Value(); // self, other
    r.Take(4 + 4);                            // no locals, no self record
    // These are the running script's arguments, whose number varies, so they are read one by one
    // to reach the frame count.
    const uint32_t args = r.U32();
    for (uint32_t i = 0; i < args; ++i)
        r.Value();
    const uint32_t frames = r.U32();
    const uint64_t address = r.U64();
    return {frames, {address, r.U32()}};
}

TEST_F(StatusTest, TheCallersRecordComesThroughPlainEntryAndMethodFrames)
{
    // direct calls inner by name, and bymethod calls the method it gets as its argument. inner
    // takes the snapshot both times, so only the caller's frame differs.
    Load({{"direct", "call.i inner 0\npopz.v\npush.d 0\nconv.d.v\nret.v\n", 0, 0},
          {"bymethod", "push.i.e -1\nconv.i.v\npush.v arg.argument0\ncall.v 0\npopz.v\npush.d 0\nconv.d.v\nret.v\n", 1, 0},
          {"inner", "call.i debug_snap 0\npopz.v\npush.d 0\nconv.d.v\nret.v\n", 0, 0}});
    // A script's first call goes the general way and later ones the plain entry: both are read.
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        const auto frame = FirstFrame(Run("direct", DEBUG_STATUS_CALLSTACK));
        EXPECT_EQ(frame.first, 1u);
        EXPECT_EQ(frame.second.first, Address("direct"));
        // call.i takes 8 bytes and is the first instruction, so direct goes on at 8.
        EXPECT_EQ(frame.second.second, 8u);
    }
    RValue args[2];
    SetUndefined(&args[0]);
    // A script is named here by 100000 plus its index.
    args[1] = vmtest::Real(double(100000 + Script_FindIndex("inner")));
    RValue method;
    SetUndefined(&method);
    F_Method(method, nullptr, nullptr, 2, args);
    ASSERT_EQ(method.kind & KIND_MASK, uint32_t(VALUE_OBJECT));
    // Only this C++ variable holds the method, so it is rooted for as long as the scripts use it.
    AddToRootContainer(method.pObj);
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        const auto frame = FirstFrame(Run("bymethod", DEBUG_STATUS_CALLSTACK, nullptr, {method}));
        EXPECT_EQ(frame.first, 1u);
        EXPECT_EQ(frame.second.first, Address("bymethod"));
        // push.i.e and conv.i.v (4 bytes each), push.v (8), call.v (4): the caller goes on at 20.
        EXPECT_EQ(frame.second.second, 20u);
    }
    RemoveFromRootContainer(method.pObj);
}

TEST_F(StatusTest, FlagsChooseTheListsAndASelfStructGivesNoRecord)
{
    Load({{"inner", "push.i 5\npop.v.i local.a\ncall.i debug_snap 0\npopz.v\npush.d 0\nconv.d.v\nret.v\n", 0, 1}});
    ZVObjectBase* self = VM_NewLocals(0);
    AddToRootContainer(self);
    // A struct travels in the same parameter as an instance, so the writer has to tell the two
    // apart before it reads any instance field.
    const std::string s = Run("inner", DEBUG_STATUS_SELF, reinterpret_cast<CInstance*>(self));
    Reader r{s};
    EXPECT_EQ(r.U64(), Address("inner"));
    EXPECT_EQ(r.U32(), 16u);
    // A self that is no instance is 0xFFFFFFFF and then a value: kind 6, the 8-byte pointer and a
    // zero word, 20 bytes together.
    const std::string selfForm = Bytes().U32(0xFFFFFFFFu).U32(6).U64(uint64_t(uintptr_t(self))).S32(0).s;
    EXPECT_EQ(r.Take(selfForm.size()), selfForm) << "self";
    // Other is the same struct, because a script performed this way has its self as its other too.
    EXPECT_EQ(r.Take(selfForm.size()), selfForm) << "other";
    EXPECT_EQ(r.U32(), 0u) << "locals left out without 0x10, though a local is set";
    EXPECT_EQ(r.U32(), 0u) << "self is a struct: no record";
    // A call stack that was not asked for is 0xFFFFFFFF, which differs from a stack with 0 frames.
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu) << "no call stack without 0x40";
    EXPECT_EQ(s.substr(r.at), TailWithFlagsZero("").s);
    RemoveFromRootContainer(self);
}

TEST_F(StatusTest, ASelfInstanceGivesItsRecordAfterTheLocals)
{
    Load({{"inner", "call.i debug_snap 0\npopz.v\npush.d 0\nconv.d.v\nret.v\n", 0, 0}});
    CInstance* self = new CInstance(100321, 2, false, 1.0f, 2.0f);
    Instance_AddId(self);
    const std::string s = Run("inner", DEBUG_STATUS_SELF | DEBUG_STATUS_LOCALS, self);
    // Taken after the run; the script changes nothing on the instance, so the record must match
    // the one inside the block.
    const std::string record = Record(self);
    Reader r{s};
    r.Take(8 + 4);
    EXPECT_EQ(r.U32(), 100321u) << "self by id";
    EXPECT_EQ(r.U32(), 100321u) << "other by id";
    EXPECT_EQ(r.U32(), 0u) << "code without locals";
    // The count is 1 because the flag is set and self is an instance; the struct in the test above
    // gave 0 with the same flag.
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.Take(record.size()), record);
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    Instance_RemoveId(100321);
    delete self;
}
} // namespace
