// The tool's text queues (typed messages and console output) and the wire forms of script values
// and their named collections.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../Function/Function_TestKit.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Debug_Values.h"
#include "Files/Object/Object_Main.h"
#include "Files/Run/Run_Console.h"
#include "Files/Runner/Runner_General.h"
#include "kit/Kit_Values.h"

// Checks, byte for byte, what the debugger writes for its queued messages, its console output,
// script values and empty game data. Expected bytes are put together by Le, Le16, Le64, Bytes and
// Text, while Wire runs a writer on a fresh buffer and returns what it wrote. The queue tests
// share g_Debugger and reset it around each test, and writing a queue also empties it, so the
// order of Wire calls matters. The value tests build objects by hand and hold them against the
// garbage collector while they are examined.
void Misc_RegisterBuiltins();

namespace
{
std::string Le(uint32_t w)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char(w >> (8 * i));
    return s;
}
std::string Le16(uint32_t w)
{
    return std::string{char(w & 0xFF), char((w >> 8) & 0xFF)};
}
std::string Le64(uint64_t w)
{
    return Le(uint32_t(w)) + Le(uint32_t(w >> 32));
}
std::string Bytes(double d)
{
    std::string s(8, '\0');
    memcpy(s.data(), &d, 8);
    return s;
}
// The length counts the closing zero, so "abc" gives 4, a, b, c, 0.
std::string Text(const std::string& t)
{
    return Le(uint32_t(t.size() + 1)) + t + std::string(1, '\0');
}

// What a writer puts into a fresh buffer.
std::string Wire(const std::function<void(DebugWriter&)>& write)
{
    // Starts at 16 bytes and grows, so most writers here also pass through a reallocation. Only
    // the bytes up to Tell are returned, not the spare room behind them.
    Buffer_Standard b(16, BUFFER_GROW, 1);
    DebugWriter w(&b);
    write(w);
    return std::string(reinterpret_cast<const char*>(b.m_pData), size_t(w.Tell()));
}

class DebugQueues : public ::testing::Test
{
  protected:
    void SetUp() override { Debug_Reset(); }
    void TearDown() override { Debug_Reset(); }
};

TEST_F(DebugQueues, MessagesAreCutToTheirLimitKeptInOrderAndDrained)
{
    // 600 characters are cut to 511, which makes 512 bytes with the closing zero.
    Debug_AddMessage(1, "%s", std::string(600, 'x').c_str());
    Debug_AddMessage(2, "Room switch from %s to %s", "rm_a", "rm_b");
    // The wire form is a 16-bit count, then for each message a 16-bit type and its text.
    EXPECT_EQ(Wire(Debug_WriteMessages),
              Le16(2) + Le16(1) + Text(std::string(511, 'x')) + Le16(2) + Text("Room switch from rm_a to rm_b"));
    EXPECT_EQ(Wire(Debug_WriteMessages), Le16(0)) << "drained, nothing queued since";

    struct Case
    {
        int queued;
        int capacity;
    };
    // 63 keep the first array; the 64th doubles it.
    for (const Case& c : {Case{63, 64}, Case{64, 128}, Case{4096, 8192}})
    {
        SCOPED_TRACE(c.queued);
        for (int i = 0; i < c.queued; ++i)
            Debug_AddMessage(4, "m%d", i);
        EXPECT_EQ(g_Debugger.messageCapacity, c.capacity);
        Wire(Debug_WriteMessages);
        // Writing empties the queue but the array is a separate matter; freeing it lets each case
        // grow from the beginning.
        Debug_FreeMessages();
    }
}

TEST_F(DebugQueues, TheMessageAfterTheLimitIsDropped)
{
    // Queues the numbers 0 to 4096, one more than fit: 4095 must be there and 4096 not, so the
    // newest message is lost rather than the oldest.
    for (int i = 0; i < DEBUG_MESSAGE_LIMIT + 1; ++i)
        Debug_AddMessage(1, "%d", i);
    const std::string wire = Wire(Debug_WriteMessages);
    ASSERT_GE(wire.size(), 2u);
    EXPECT_EQ(uint8_t(wire[0]) | uint8_t(wire[1]) << 8, DEBUG_MESSAGE_LIMIT);
    EXPECT_NE(wire.find(Text("4095")), std::string::npos);
    EXPECT_EQ(wire.find(Text("4096")), std::string::npos);
    // Two bytes of count and two of type come before the first text, hence position 4.
    EXPECT_EQ(wire.find(Text("0")), 4u) << "the first message is first";
}

TEST_F(DebugQueues, OutputKeepsWholeLinesWithinItsCapacity)
{
    EXPECT_EQ(Wire(Debug_WriteOutput), Le(1) + std::string(1, '\0')) << "no buffer yet: the empty text";
    struct Case
    {
        size_t length;
        bool kept;
    };
    const std::string filler(32760, 'f');
    Debug_AppendOutput(filler.c_str());
    // The cases depend on their order. With 32760 used, 7 more would make 32767 and are refused, 6
    // make 32766 and fit, and after that not even 1 does. A text that does not fit is dropped
    // whole, not cut.
    for (const Case& c : {Case{7, false}, Case{6, true}, Case{1, false}})
    {
        SCOPED_TRACE(c.length);
        const int32_t before = g_Debugger.outputUsed;
        Debug_AppendOutput(std::string(c.length, 'a').c_str());
        EXPECT_EQ(g_Debugger.outputUsed, before + (c.kept ? int32_t(c.length) : 0));
    }
    EXPECT_EQ(g_Debugger.outputUsed, 32766);
    EXPECT_EQ(Wire(Debug_WriteOutput), Text(filler + "aaaaaa"));
    EXPECT_EQ(Wire(Debug_WriteOutput), Text("")) << "drained";
    Debug_AppendOutput("line\n");
    EXPECT_EQ(Wire(Debug_WriteOutput), Text("line\n"));
}

// Version 1 games hand the tool their console lines; version 2 games their typed messages.
TEST_F(DebugQueues, TheConsoleFillsTheOutputAndScriptsFillTheMessages)
{
    Console_SetDebuggerForwarding(true);
    ReleaseLog("line for the tool %d\n", 1);
    Console_SetDebuggerForwarding(false);
    ReleaseLog("line kept from the tool\n");
    EXPECT_EQ(Wire(Debug_WriteOutput), Text("line for the tool 1\n"));

    // Both globals decide whether show_debug_message queues anything, and later tests read them
    // too, so they are restored at the end.
    const bool v2 = g_IsDataVersion2;
    const uint8_t off = g_GameHeader.debugOff;
    TRoutine say = fnkit::Registered("show_debug_message", Misc_RegisterBuiltins);
    struct Case
    {
        bool version2;
        uint8_t debugOff;
        bool queued;
    };
    // A message is queued only with data version 2 and debugOff at 0; changing either one leaves
    // the queue empty.
    for (const Case& c : {Case{true, 0, true}, Case{false, 0, false}, Case{true, 1, false}})
    {
        SCOPED_TRACE(testing::Message() << c.version2 << " " << int(c.debugOff));
        g_IsDataVersion2 = c.version2;
        g_GameHeader.debugOff = c.debugOff;
        fnkit::Call(say, {fnkit::Arg("hello tool")});
        EXPECT_EQ(Wire(Debug_WriteMessages), c.queued ? Le16(1) + Le16(1) + Text("hello tool") : Le16(0));
    }
    g_IsDataVersion2 = v2;
    g_GameHeader.debugOff = off;
}

// Sets the raw 64 payload bits under any kind word, including kinds with flag bits that the normal
// constructors would not make.
RValue Kind(uint32_t kind, uint64_t payload)
{
    RValue v;
    v.v64 = int64_t(payload);
    v.flags = 0;
    v.kind = kind;
    return v;
}

TEST(DebugValue, EachKindTravelsInItsForm)
{
    RValue real = kit::Real(2.5);
    RValue text = kit::Str("abc");
    RValue noText = Kind(VALUE_STRING, 0);
    uint64_t halfBits;
    const double half = 0.5;
    // A bool is sent as a real, so its payload here is the bit pattern of 0.5; a writer that
    // reduced it to 0 or 1 would fail.
    memcpy(&halfBits, &half, 8);
    struct Case
    {
        const char* name;
        RValue value;
        std::string wire;
    };
    // Each value is its kind word followed by a payload whose size depends on the kind: four bytes
    // for int32, eight for int64 and pointer, none for undefined. The kind word goes out with its
    // flag bits. Bits above 27 are ignored when the payload is chosen, so 0x40000007 still sends
    // an int32, but a bit in 24-27 makes the kind an unknown one and only the word is sent.
    const Case cases[] = {
        {"real", real, Le(0) + Bytes(2.5)},
        {"string", text, Le(1) + Text("abc")},
        {"string without text", noText, Le(1) + Text("<null>")},
        {"int32", Kind(VALUE_INT32, 0xFFFFFFFFu), Le(7) + Le(0xFFFFFFFFu)},
        {"int64", Kind(VALUE_INT64, uint64_t(1) << 40), Le(10) + Le64(uint64_t(1) << 40)},
        {"pointer", Kind(VALUE_PTR, 0x1122334455667788ull), Le(3) + Le64(0x1122334455667788ull)},
        {"bool", Kind(VALUE_BOOL, halfBits), Le(13) + Bytes(0.5)},
        {"undefined", Kind(VALUE_UNDEFINED, 0), Le(5)},
        {"unset", Kind(VALUE_UNSET, 0), Le(VALUE_UNSET)},
        {"null object", Kind(VALUE_OBJECT, 0), Le(6) + Le64(0) + Le(0)},
        {"a flag bit in 24-27", Kind(0x01000000u | VALUE_REAL, 0), Le(0x01000000u)},
        {"a flag bit above 27", Kind(0x40000000u | VALUE_INT32, 7), Le(0x40000007u) + Le(7)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Wire([&](DebugWriter& w) { Debug_WriteValue(&c.value, w); }), c.wire);
    }
    FreeValue(&text);
}

TEST(DebugValue, ListsFollowThePrototypeChainAndLeaveOutTheirExceptions)
{
    RValue a, p, shared, method;
    for (RValue* v : {&a, &p, &shared})
    {
        SetUndefined(v);
        SetNewObjectValue(v);
        PlainStructInit(v->pObj);
        // Nothing else refers to these objects, so the holder keeps them from being collected.
        // Three are pushed here and one for the method, which the GC_PopHolders(4) at the end must
        // match.
        GC_PushHolder(v->pObj);
    }
    SetUndefined(&method);
    SetMethodValue(&method);
    GC_PushHolder(method.pObj);
    a.pObj->AddRealProperty("dbg_own", 1.0, 0);
    p.pObj->AddRealProperty("dbg_proto", 2.0, 0);
    shared.pObj->AddRealProperty("dbg_shared", 3.0, 0);
    // This class name marks the object as the shared instance prototype, whose entries are left
    // out: dbg_shared must not show up in the list below.
    shared.pObj->m_className = "[[Instance]]";
    // Saved before the chain is rewired, so that shared gets its own prototype back at the end.
    ZVObjectBase* const structPrototype = shared.pObj->m_prototype;
    a.pObj->m_prototype = p.pObj;
    p.pObj->m_prototype = shared.pObj;
    shared.pObj->m_prototype = nullptr; // the chain ends with the shared instance prototype

    // The count of 2 covers the object's own entry and the one inherited from p, own entries
    // first. With the last argument false the same object sends only a count of 0.
    const std::string members = Wire([&](DebugWriter& w) { Debug_WriteStructMembers(w, a.pObj, true); });
    EXPECT_EQ(members, Le(2) + Text("dbg_own") + Le(0) + Bytes(1.0) + Text("dbg_proto") + Le(0) + Bytes(2.0));
    EXPECT_EQ(Wire([&](DebugWriter& w) { Debug_WriteStructMembers(w, a.pObj, false); }), Le(0));
    ZVObjectBase bare;
    EXPECT_EQ(Wire([&](DebugWriter& w) { Debug_WriteSlots(w, &bare, true); }), Le(0))
        << "an object without a property map has no entries";
    EXPECT_EQ(Wire([&](DebugWriter& w) { Debug_WriteSlots(w, a.pObj, false); }), Le(0));

    const std::string methodWire = Wire([&](DebugWriter& w) { Debug_WriteValue(&method, w); });
    // A method is sent as object kind, address and method kind, with nothing of its contents.
    EXPECT_EQ(methodWire, Le(6) + Le64(uint64_t(uintptr_t(method.pObj))) + Le(OBJECT_KIND_METHOD));

    // A global holding a method is left out; a global number is listed by its id minus 100000.
    ZVObjectBase* global = g_GlobalObject;
    // The global object may not exist when no game is loaded, so this part runs only when it does.
    if (global != nullptr)
    {
        RValue* m = global->GetOrAddSlotByName("dbg_global_method");
        RValue* n = global->GetOrAddSlotByName("dbg_global_number");
        ASSERT_NE(m, nullptr);
        ASSERT_NE(n, nullptr);
        // AssignValue is used because the method is an object value; the plain number can simply
        // be copied in.
        AssignValue(m, &method);
        *n = kit::Real(4.0);
        const std::string globals = Wire([](DebugWriter& w) { Debug_WriteGlobals(w, true); });
        const int32_t id = VarNames_Find("dbg_global_number");
        EXPECT_NE(globals.find(Le(uint32_t(id - 100000)) + Le(0) + Bytes(4.0)), std::string::npos);
        // The method's address must not occur anywhere in the output, so neither its value nor a
        // trace of it is listed.
        EXPECT_EQ(globals.find(Le64(uint64_t(uintptr_t(method.pObj)))), std::string::npos);
        SetUndefined(n);
        // The slots stay in the global object after the test, so the method is released and the
        // slot set to undefined, leaving no value that points to it.
        FreeValue(m);
        SetUndefined(m);
    }
    shared.pObj->m_prototype = structPrototype;
    GC_PopHolders(4);
}
} // namespace

namespace
{
TEST(DebugGameData, AGameWithoutObjectsOrTimelinesSendsEmptySections)
{
    // The empty sections below depend on it: an object count other than 0 would make them list
    // real objects.
    ASSERT_EQ(g_ObjectCount, 0) << "this process loads no game";
    EXPECT_EQ(Wire(Debug_WriteObjects), Le(0));
    EXPECT_EQ(Wire(Debug_WriteTimelines), Le(0));
    const std::string data = Wire(Debug_WriteGameData);
    // An empty section is not skipped: its tag and a count of 0 are still sent, and the next tag
    // follows directly.
    EXPECT_NE(data.find(Le(0x4F424A5Fu) + Le(0) + Le(0x53435254u)), std::string::npos)
        << "the objects tag, no objects, then the scripts tag";
}
} // namespace
