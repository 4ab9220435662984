// The tool's queries through the dispatch: one table of requests and the replies they must get,
// the frame-rate and pacing state of Update, the pixels of a surface and a texture read back on
// Mesa under Xvfb, and a sweep of every query with random counts, handles, ids and cut bodies.
#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../Code/Code_GCTestKit.h"
#include "Debug_TestBytes.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Debug_Queries.h"
#include "Files/Debug/Debug_State.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Networking/Network_Handshake.h"
#include "Files/Networking/zvSocket.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Support/Support_Data_Structures.h"

namespace
{
using dbgtest::Bytes;
using dbgtest::Reader;

// The handle is the object's address widened to 64 bits. Structs and arrays share this form, so a
// test can make a handle that names nothing by adding 1 or 8 to a real one.
uint64_t HandleOf(const void* p)
{
    return uint64_t(uintptr_t(p));
}

// The expected record comes from Debug_WriteInstance itself, so the instance cases check how the
// query frames a record, not the order of the fields inside it.
std::string RecordOf(CInstance* instance)
{
    Buffer_Standard buffer(256, BUFFER_GROW, 1);
    DebugWriter w(&buffer);
    Debug_WriteInstance(w, instance);
    return dbgtest::Written(buffer);
}

// Byte i holds i % 251. The period does not divide a 1024-byte page, so two pages of one buffer
// differ: page 1 starts with 1024 % 251 = 20 and page 2 with 2048 % 251 = 40. A reply taken from
// the wrong offset therefore shows.
std::string Pattern(int32_t from, int32_t n)
{
    std::string s;
    for (int32_t i = from; i < from + n; ++i)
        s += char(i % 251);
    return s;
}

// The counts are read from the live tables at the moment of the call, because other tests in the
// process may have left slots behind. The order is the one the reply uses: lists, stacks, maps,
// queues, priorities, grids.
std::string DSCounts()
{
    return Bytes().U32(uint32_t(g_DsLists.count)).U32(uint32_t(g_DsStacks.count)).U32(uint32_t(g_DsMaps.count))
        .U32(uint32_t(g_DsQueues.count)).U32(uint32_t(g_DsPriorities.count)).U32(uint32_t(g_DsGrids.count)).s;
}

// The fixture keeps what a test makes reachable while the collector runs, and puts back the
// process-wide flags that the queries read.
class DebugQueries : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The built-in variables stay registered for the whole process, so a lookup of one known
        // name decides whether they still have to be set up.
        if (FindBuiltinVariable("bbox_top") < 0) BuiltinVariables_Init();
        gckit::StartCollector(false);
        Debug_Reset();
        g_DebuggerPaused = false;
        g_FrameWait = true;
        g_Profiler = Profiler();
        m_wasVersion2 = g_IsDataVersion2;
        g_IsDataVersion2 = false;
        m_wasRenderer = g_GraphicsInitialised;
        // With the renderer marked as not initialised, the pixel case in the table must answer -1
        // for a surface and a texture alike without touching OpenGL.
        g_GraphicsInitialised = false;
    }
    void TearDown() override
    {
        for (CInstance* i : m_instances)
        {
            // The id goes before the root does. Once unrooted, the instance may be collected, and
            // the id table must not still lead to it.
            Instance_RemoveId(i->m_id);
            RemoveFromRootContainer(i); // the collector owns it
        }
        for (int32_t id : m_buffers)
            Buffer_Delete(id);
        for (ZVObjectBase* o : m_rooted)
            RemoveFromRootContainer(o);
        gckit::StopCollector();
        Debug_Reset();
        g_DebuggerPaused = false;
        g_FrameWait = true;
        g_Profiler = Profiler();
        g_IsDataVersion2 = m_wasVersion2;
        g_GraphicsInitialised = m_wasRenderer;
    }
    // Makes an instance of object 1 at (3, 4) that can be found by id. It is rooted because a
    // collection in the middle of a test would otherwise take it; TearDown undoes both steps
    // through m_instances.
    CInstance* Instance(int32_t id)
    {
        CInstance* i = new CInstance(id, 1, false, 3.0f, 4.0f);
        Instance_AddId(i);
        AddToRootContainer(i);
        m_instances.push_back(i);
        return i;
    }
    int32_t Buffer(int32_t size)
    {
        // A buffer of size 0 is still created with one byte of storage; setting m_size to 0
        // further down is what makes it empty for the query.
        const int32_t id = Buffer_Create(size > 0 ? size : 1, BUFFER_GROW, 1);
        IBuffer* b = Buffer_ByIndex(id);
        const std::string bytes = Pattern(0, size);
        if (size > 0) b->WriteRaw(bytes.data(), 1, size);
        b->m_size = size;
        m_buffers.push_back(id);
        return id;
    }
    // Hands back the pointer it was given, so an object can be created and rooted in one
    // expression before a collection can reach it. TearDown drops the root.
    template <typename T> T* Rooted(T* o)
    {
        AddToRootContainer(o);
        m_rooted.push_back(o);
        return o;
    }
    RefDynamicArrayOfRValue* Array3()
    {
        RefDynamicArrayOfRValue* a = Rooted(Array_New());
        EXPECT_TRUE(a->Resize(3));
        // The elements become 10, 11 and 12, three different values, so a reply with a wrong start
        // or order cannot match.
        for (int i = 0; i < 3; ++i)
            a->m_pArray[i] = vmReal(10 + i);
        return a;
    }
    // Fills value, flags and kind by hand, so nothing rests on what a fresh RValue holds.
    static RValue vmReal(double d)
    {
        RValue v;
        v.val = d;
        v.flags = 0;
        v.kind = VALUE_REAL;
        return v;
    }

    bool m_wasVersion2 = false;
    bool m_wasRenderer = false;
    std::vector<CInstance*> m_instances;
    std::vector<int32_t> m_buffers;
    std::vector<ZVObjectBase*> m_rooted;
};

TEST_F(DebugQueries, EachQueryAnswersItsRequest)
{
    // The objects come before the table because the requests and replies below contain their ids
    // and addresses.
    CInstance* found = Instance(100000);
    ZVObjectBase* live = Rooted(VM_NewLocals(0));
    RValue member = vmReal(5);
    const int32_t hp = VarNames_FindOrAdd("debug_query_hp");
    // ARRAY_INDEX_WHOLE sets the variable itself and not an element of an array held in it. The
    // struct's reply must then list exactly one name with the real 5.
    ASSERT_TRUE(Variable_SetValue(live, hp, ARRAY_INDEX_WHOLE, &member));
    RefDynamicArrayOfRValue* array = Array3();
    // The buffer pages are 1024 bytes, so 2500 bytes end in page 2, which starts at 2048 and holds
    // 2500 - 2048 = 452. A request for page 7 is brought back to that page.
    const int32_t big = Buffer(2500), empty = Buffer(0);
    // A struct the collector has taken, made last so that no later object takes its place.
    ZVObjectBase* gone = VM_NewLocals(0);
    // The address is kept as a number before the collection, since the pointer itself must not be
    // followed afterwards.
    const uint64_t goneHandle = HandleOf(gone);
    // Nothing roots this struct, so the collection takes it, while the objects made through the
    // fixture survive.
    GC_CollectAll();
    ASSERT_EQ(Debug_ResolveHandle(goneHandle), nullptr) << "the struct was collected";

    // One request body and the exact bytes it must bring back; the text in what names the case
    // when a comparison fails.
    struct Case
    {
        const char* what;
        int32_t command;
        std::string request;
        std::string reply;
    };
    // Replies start with the request's count and repeat the id or handle of an entry before its
    // result. Instances and structs then give 1 and the content, or 0. Arrays give total, start
    // and number sent, here 3, 0, 3, or three zeros. A buffer id that names nothing gives
    // 0xFFFFFFFF. An array's handle in a struct request is found, but lists no members. The table,
    // with the counts from DSCounts, is complete before the first query runs.
    const std::vector<Case> cases = {
        {"instances: one found, one missing", DEBUG_INSTANCES, Bytes().U32(2).U32(100000).U32(123).s,
         Bytes().U32(2).U32(100000).U32(1).Raw(RecordOf(found)).U32(123).U32(0).s},
        {"instances: none asked", DEBUG_INSTANCES, Bytes().U32(0).s, Bytes().U32(0).s},
        {"structs: the null handle, a collected struct, a live one", DEBUG_STRUCTS,
         Bytes().U32(3).U64(0).U64(goneHandle).U64(HandleOf(live)).s,
         Bytes().U32(3).U64(0).U32(0).U64(goneHandle).U32(0).U64(HandleOf(live)).U32(1)
             .U32(1).Str("debug_query_hp").Real(5).s},
        {"structs: a handle that is no object at all", DEBUG_STRUCTS, Bytes().U32(1).U64(0x1234567).s,
         Bytes().U32(1).U64(0x1234567).U32(0).s},
        {"arrays: three values whatever the start", DEBUG_ARRAYS, Bytes().U32(1).U64(HandleOf(array)).S32(77).s,
         Bytes().U32(1).U64(HandleOf(array)).U32(3).U32(0).U32(3).Real(10).Real(11).Real(12).s},
        {"arrays: a struct's handle and a dead one are empty", DEBUG_ARRAYS,
         Bytes().U32(2).U64(HandleOf(live)).S32(0).U64(goneHandle).S32(-1).s,
         Bytes().U32(2).U64(HandleOf(live)).U32(0).U32(0).U32(0).U64(goneHandle).U32(0).U32(0).U32(0).s},
        {"structs and arrays naming more handles than are looked up one by one", DEBUG_STRUCTS,
         Bytes().U32(6).U64(HandleOf(live)).U64(0).U64(goneHandle).U64(HandleOf(array)).U64(0x1234567)
             .U64(HandleOf(live) + 1).s,
         Bytes().U32(6).U64(HandleOf(live)).U32(1).U32(1).Str("debug_query_hp").Real(5).U64(0).U32(0)
             .U64(goneHandle).U32(0).U64(HandleOf(array)).U32(1).U32(0).U64(0x1234567).U32(0)
             .U64(HandleOf(live) + 1).U32(0).s},
        {"arrays among many handles", DEBUG_ARRAYS,
         Bytes().U32(5).U64(HandleOf(live)).S32(0).U64(HandleOf(array)).S32(0).U64(goneHandle).S32(0)
             .U64(0).S32(0).U64(HandleOf(array)).S32(9).s,
         Bytes().U32(5).U64(HandleOf(live)).U32(0).U32(0).U32(0).U64(HandleOf(array)).U32(3).U32(0).U32(3)
             .Real(10).Real(11).Real(12).U64(goneHandle).U32(0).U32(0).U32(0).U64(0).U32(0).U32(0).U32(0)
             .U64(HandleOf(array)).U32(3).U32(0).U32(3).Real(10).Real(11).Real(12).s},
        {"buffers: page 2 of 2500 bytes", DEBUG_BUFFERS, Bytes().S32(1).S32(big).U32(2).s,
         Bytes().U32(1).U32(uint32_t(big)).U32(2500).U32(BUFFER_GROW).U32(1).U32(2500).U32(2048).U32(452)
             .Raw(Pattern(2048, 452)).s},
        {"buffers: page 7 is the last page", DEBUG_BUFFERS, Bytes().S32(1).S32(big).U32(7).s,
         Bytes().U32(1).U32(uint32_t(big)).U32(2500).U32(BUFFER_GROW).U32(1).U32(2500).U32(2048).U32(452)
             .Raw(Pattern(2048, 452)).s},
        {"buffers: page 0 of an empty buffer, and ids that name none", DEBUG_BUFFERS,
         Bytes().S32(3).S32(empty).U32(0).S32(9999).U32(0).S32(-5).U32(0).s,
         Bytes().U32(3).U32(uint32_t(empty)).U32(0).U32(BUFFER_GROW).U32(1).U32(0).U32(0).U32(0)
             .U32(9999).U32(0xFFFFFFFFu).S32(-5).U32(0xFFFFFFFFu).s},
        {"pixels: no renderer", DEBUG_PIXELS, Bytes().S32(2).U32(0).U32(0).U32(1).U32(1).s,
         Bytes().U32(2).S32(-1).S32(-1).s},
        {"state while running: no memory figures", DEBUG_STATE, Bytes().S32(0).s,
         Bytes().U32(0).U32(0).Raw(DSCounts()).U32(0).s},
        {"watches: answered as not evaluated", DEBUG_WATCHES,
         Bytes().U32(1).U32(42).Str("x").U32(4).U32(0).U32(0).U32(0).U32(0).U32(0).s,
         Bytes().U32(1).U32(42).U32(VALUE_STRING).Str("Unable to evaluate").s},
    };
    // The checks are EXPECTs, so one wrong reply does not hide the cases after it.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string reply;
        EXPECT_TRUE(dbgtest::Query(c.command, c.request, &reply));
        EXPECT_EQ(reply, c.reply);
    }
}

TEST_F(DebugQueries, StateWhilePausedCarriesTheMemoryFiguresBeforeTheStatusBlock)
{
    // Pausing changes the layout: the first word becomes 1, and a 4-byte and an 8-byte memory
    // figure come before the status block.
    g_DebuggerPaused = true;
    std::string reply;
    ASSERT_TRUE(dbgtest::Query(DEBUG_STATE, Bytes().S32(0).s, &reply));
    Reader r{reply};
    EXPECT_EQ(r.U32(), 1u);
    const uint32_t used = r.U32();
    const uint64_t freeBytes = r.U64();
    // The figures depend on the machine and the moment, so the test asks only that they are not
    // both zero.
    EXPECT_GT(uint64_t(used) + freeBytes, 0u);
    EXPECT_EQ(r.U64(), ~uint64_t(0)) << "the status block: no script runs";
    Buffer_Standard status(64, BUFFER_GROW, 1);
    DebugWriter w(&status);
    Debug_WriteStatus(w, 0);
    // The status block starts after 4 + 4 + 8 = 16 bytes and must equal what Debug_WriteStatus
    // gives for the same flags when called directly.
    EXPECT_EQ(reply.substr(4 + 4 + 8), dbgtest::Written(status));
}

TEST_F(DebugQueries, UpdateReportsTheFrameRateAndSetsPacingAndTheProfiler)
{
    // Sends one Update with the token 77 and returns the reply: the paused word, the token, then
    // the frame rate in the form of the current data version.
    auto update = [](int32_t flags) {
        std::string reply;
        EXPECT_TRUE(dbgtest::Query(DEBUG_UPDATE, Bytes().U32(77).S32(flags).s, &reply));
        return reply;
    };
    // Data version 1 with no frame sampled since the last Update: 0, not 0 / 0.
    std::string reply = update(2);
    Reader r{reply};
    EXPECT_EQ(r.U32(), 0u) << "not paused";
    EXPECT_EQ(r.U32(), 77u) << "the token";
    EXPECT_EQ(r.S32(), 0);
    EXPECT_FALSE(g_FrameWait) << "flags bit 1 turns pacing off";
    // Two samples with a sum of 119 have a mean of 59.5, which must arrive as 59; a rounded result
    // would be 60.
    g_Debugger.fpsSum = 61.0f + 58.0f;
    g_Debugger.fpsCount = 2;
    reply = update(0);
    Reader again{reply};
    // Skips the paused word and the token, 4 bytes each, which the first reply has already
    // checked.
    again.Take(8);
    EXPECT_EQ(again.S32(), 59) << "the mean, truncated";
    // Update empties the samples it has reported, so the next mean covers only the frames since
    // then.
    EXPECT_EQ(g_Debugger.fpsCount, 0);
    EXPECT_TRUE(g_FrameWait) << "and flags 0 on again";

    // Under data version 2 the rate comes from g_Fps instead of the mean, and a word with the
    // number of samples stands before it.
    g_IsDataVersion2 = true;
    g_Fps = 30;
    reply = update(1);
    Reader v2{reply};
    v2.Take(8);
    EXPECT_EQ(v2.U32(), 0u) << "no samples";
    EXPECT_EQ(v2.S32(), 30);
}

TEST_F(DebugQueries, CountsAndListsBeyondTheirBytesAreNotAnswered)
{
    // Each body promises more than it holds. The first instance request names three ids, 12 bytes,
    // and brings 4. The second counts 0xFFFFFFFF ids, where count times 4 no longer fits in 32
    // bits. An array entry needs a handle and a start, 12 bytes, and gets 8. The state request is
    // half a word, and the watch ends in a count of 100 with nothing after it.
    const std::vector<std::pair<int32_t, std::string>> cut = {
        {DEBUG_INSTANCES, Bytes().U32(3).U32(1).s},
        {DEBUG_INSTANCES, Bytes().U32(0xFFFFFFFFu).s},
        {DEBUG_STRUCTS, Bytes().U32(1).U32(0).s},
        {DEBUG_ARRAYS, Bytes().U32(1).U64(0).s},
        {DEBUG_BUFFERS, Bytes().S32(-1).s},
        {DEBUG_BUFFERS, Bytes().S32(2).S32(0).U32(0).s},
        {DEBUG_PIXELS, Bytes().S32(1).U32(0).s},
        {DEBUG_STATE, std::string("\x01\x00", 2)},
        {DEBUG_UPDATE, Bytes().U32(1).s},
        {DEBUG_WATCHES, Bytes().U32(1).U32(42).Str("x").U32(100).s},
    };
    for (const auto& [command, body] : cut)
    {
        SCOPED_TRACE(command);
        std::string reply;
        // A cut request must fail as a whole: the result is false, not a reply with the entries
        // that happened to fit.
        EXPECT_FALSE(dbgtest::Query(command, body, &reply));
    }
}

// Every query with random counts, handles, ids and bodies cut anywhere, through the packet entry:
// nothing is read past a packet, and a whole request is answered.
TEST_F(DebugQueries, ASweepOfRandomAndCutRequestsNeverCrashesAndTheGameAnswers)
{
    // The random words often hit 100000, the ids the tables hand out and the handles below, so
    // these objects let part of the requests find something real.
    Instance(100000);
    RefDynamicArrayOfRValue* array = Array3();
    ZVObjectBase* live = Rooted(VM_NewLocals(0));
    Buffer(3000);
    const int32_t list = DSList_Create();
    // The null handle, two live objects, an address 8 bytes inside the array that is no object of
    // its own, and the highest value a handle can have.
    const std::vector<uint64_t> handles = {0, HandleOf(array), HandleOf(live), HandleOf(array) + 8, ~uint64_t(0)};
    const std::vector<int32_t> commands = {DEBUG_UPDATE, DEBUG_INSTANCES, DEBUG_STRUCTS, DEBUG_STATE,
                                           DEBUG_ARRAYS, DEBUG_DATASTRUCTURES, DEBUG_BUFFERS,
                                           DEBUG_EDITDATASTRUCTURE, DEBUG_PIXELS, DEBUG_WATCHES};
    // The seed is fixed, so a failing round comes back with the same choices on the next run.
    std::mt19937 random(75);
    // Picks the kind of number, then the number. The callers cast a random 32-bit value to
    // int32_t, so about half the picks are negative. Their remainder is 0 or below, for example -7
    // % 6 = -1, which lands in the default branch; a completely random word is therefore the most
    // frequent choice.
    auto word = [&](int32_t pick) -> uint32_t {
        switch (pick % 6)
        {
        case 0: return random() % 4;
        // 100000 exists; 100001 and 100002 are near misses.
        case 1: return 100000 + random() % 3;
        case 2: return uint32_t(list);
        // Read as signed, these are -1, -2 and -3; read as a count, they are far more entries than
        // a body can hold.
        case 3: return 0xFFFFFFFFu - random() % 3;
        case 4: return 0x7FFFFFFFu;
        default: return random();
        }
    };
    // A socket object marked as the debugger's link stands in for a connection, so packets can be
    // handed to ProcessDebugPacket directly.
    zvSocket link(0);
    link.m_debuggerLink = true;
    Buffer_Standard replyBuffer(1024, BUFFER_GROW, 1);
    link.m_auxBuffer = &replyBuffer;
    int32_t answered = 0;
    // The ten commands take turns, which gives each of them 300 of the 3000 rounds.
    for (int32_t round = 0; round < 3000; ++round)
    {
        const int32_t command = commands[size_t(round) % commands.size()];
        Bytes body;
        // A quarter of the counts come from word and may be huge or negative; the others are 0 to
        // 4, small enough for the body to cover them sometimes.
        const uint32_t n = random() % 4 == 0 ? word(int32_t(random())) : random() % 5;
        body.U32(n);
        // The number of items does not follow the count, so a body may be too short, exact or too
        // long before it is cut.
        const int32_t items = int32_t(random() % 8);
        for (int32_t i = 0; i < items; ++i)
        {
            if (random() % 3 == 0)
                body.U64(handles[random() % handles.size()]);
            else
                body.U32(word(int32_t(random())));
        }
        std::string b = body.s;
        // Half of the bodies are cut to a strictly shorter length, from 0 to size - 1, which can
        // end them in the middle of a word. The check for an empty string keeps the remainder from
        // dividing by zero.
        if (random() % 2 == 0 && !b.empty()) b.resize(random() % b.size());
        // Some replies depend on the pause: State, for example, adds memory figures and the status
        // block only while the game is paused.
        g_DebuggerPaused = random() % 2 == 0;
        // The size word counts the header and the body after the cut, so the packet itself is well
        // formed and only the query inside it can run short.
        const std::string packet = Bytes().U32(DEBUG_PACKET_MAGIC).U32(DEBUG_PACKET_MARK)
                                       .U32(uint32_t(DEBUG_PACKET_HEADER_SIZE + b.size())).U32(uint32_t(command)).s +
                                   b;
        // The reply is not looked at here; the round passes if the packet is handled without a
        // crash.
        ProcessDebugPacket(&link, &replyBuffer, reinterpret_cast<const uint8_t*>(packet.data()),
                           int32_t(packet.size()));
        // The reply buffer holds what was built, whether or not a whole request let it be sent.
        std::string reply;
        // The same body goes through the dispatch a second time, because Query tells whether the
        // request counted as whole. An edit that was accepted is therefore applied twice.
        if (dbgtest::Query(command, b, &reply)) ++answered;
    }
    // Locals are destroyed in reverse order, replyBuffer before link, so the link must let go of
    // the buffer first.
    link.m_auxBuffer = nullptr;
    g_DebuggerPaused = false;
    // Without this lower bound the sweep would also pass if nearly all requests were turned away
    // at the first check.
    EXPECT_GT(answered, 100) << "whole requests among the random ones are answered";
    // The game still answers an ordinary request afterwards.
    std::string reply;
    ASSERT_TRUE(dbgtest::Query(DEBUG_INSTANCES, Bytes().U32(1).U32(100000).s, &reply));
    // Twelve bytes cover the count, the id and the found word; the instance record after them is
    // left out.
    EXPECT_EQ(reply.substr(0, 12), Bytes().U32(1).U32(100000).U32(1).s);
    // Frees the list made above, which TearDown does not know about, along with whatever else the
    // data-structure tables hold.
    DS_DestroyAll();
}

// ---- Pixels, read back on Mesa under Xvfb ----

class DebugPixels : public GLDeviceTest
{
  protected:
    void TearDown() override
    {
        // A skipped test has no context, so the clean-up must not make graphics calls.
        if (IsSkipped()) return;
        FreeAllSurfaces();
        FreeSurfaceMap();
        // Surface numbers start again from 0, so no test depends on how many surfaces an earlier
        // one made.
        g_NextSurfaceId = 0;
        Graphics_Flush();
    }
};

TEST_F(DebugPixels, ASurfaceOf4By2AndATextureAnswerTheirBytesInOrderAndMissingIdsMinusOne)
{
    // Two rows of different colours, each pixel its own value.
    std::string rows;
    // Row 0 holds FF, 20 + x, 00, FF and row 1 holds 10, 20 + x, E0, FF. The rows differ, so a
    // flipped image shows; the second byte grows with x, so a wrong column shows; the first and
    // third bytes differ, so swapped colour channels show. The braces build the string from a list
    // of characters, which keeps the 00 byte.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            rows += std::string{char(y == 0 ? 0xFF : 0x10), char(0x20 + x), char(y == 0 ? 0x00 : 0xE0), char(0xFF)};
    const int32_t surface = CreateSurface(4, 2, -1);
    ASSERT_GE(surface, 0);
    const int32_t surfaceTexture = GetSurfaceTexture(surface);
    // The surface gets its pixels through its own texture, so the query has known bytes to read
    // back from it without any drawing.
    Graphics_WriteTexturePixels(reinterpret_cast<const uint8_t*>(rows.data()), GetBackendTexture(surfaceTexture), 0, 0,
                                4, 2);
    const int32_t texture = CreateTextureFromPixels(4, 2, reinterpret_cast<const uint8_t*>(rows.data()), 32);
    ASSERT_GE(texture, 0);
    GLTexture* backend = GetBackendTexture(texture);
    ASSERT_NE(backend, nullptr);

    std::string reply;
    // A request entry is an id and a kind, 0 for a surface and 1 for a texture. Two entries exist
    // and two name nothing, so the reply shows that a missing one does not disturb the rest.
    ASSERT_TRUE(dbgtest::Query(DEBUG_PIXELS,
                               Bytes().S32(4).U32(uint32_t(surface)).U32(0).U32(uint32_t(texture)).U32(1)
                                   .U32(uint32_t(surface + 50)).U32(0).U32(99999).U32(1).s,
                               &reply));
    Reader r{reply};
    EXPECT_EQ(r.U32(), 4u);
    EXPECT_EQ(r.S32(), surfaceTexture);
    EXPECT_EQ(r.S32(), surface);
    EXPECT_EQ(r.U32(), 4u);
    EXPECT_EQ(r.U32(), 2u);
    // 4 pixels by 2 rows at 4 bytes each make 32 bytes.
    EXPECT_EQ(r.U32(), 32u);
    EXPECT_EQ(r.Take(32), rows) << "both rows, in order";
    EXPECT_EQ(r.S32(), texture);
    EXPECT_EQ(r.S32(), -1) << "a texture has no surface";
    // The backend texture may be larger than the 4 by 2 pixels put into it, so the reply is
    // compared with the backend's own size.
    const uint32_t w = r.U32(), h = r.U32();
    EXPECT_EQ(w, uint32_t(backend->width));
    EXPECT_EQ(h, uint32_t(backend->height));
    EXPECT_EQ(r.U32(), w * h * 4);
    const std::string texels = r.Take(w * h * 4);
    // This has to stop the test on a short reply, because substr throws when its start lies past
    // the end.
    ASSERT_EQ(texels.size(), size_t(w * h * 4));
    EXPECT_EQ(texels.substr(0, 16), rows.substr(0, 16)) << "the first row";
    // The second row starts after a full backend row of w * 4 bytes. With a width of 8, for
    // instance, that would be offset 32 and not 16.
    EXPECT_EQ(texels.substr(size_t(w) * 4, 16), rows.substr(16, 16)) << "the second row";
    // A missing entry is a single -1 with no size or bytes after it, which is why the two can be
    // read back to back.
    EXPECT_EQ(r.S32(), -1) << "no such surface";
    EXPECT_EQ(r.S32(), -1) << "no such texture";
    EXPECT_TRUE(r.AtEnd());
    // TearDown frees surfaces, not this texture, which belongs to no surface.
    FreeTexture(texture);
}

TEST_F(DebugPixels, AThreadWithoutTheContextAnswersNoPixels)
{
    // The surface exists, so a -1 below comes from the thread that asks and not from an unknown
    // id.
    const int32_t surface = CreateSurface(4, 2, -1);
    ASSERT_GE(surface, 0);
    std::string reply;
    bool answered = false;
    // As the Debugger Thread does while the game waits in a dialog.
    std::thread other([&] {
        // An OpenGL context is current on one thread at a time, and this thread has none. The
        // result goes into a bool and is checked after the join, on the test's own thread.
        answered = dbgtest::Query(DEBUG_PIXELS, Bytes().S32(1).U32(uint32_t(surface)).U32(0).s, &reply);
    });
    other.join();
    ASSERT_TRUE(answered);
    Reader r{reply};
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.S32(), -1);
    EXPECT_TRUE(r.AtEnd());
}

TEST_F(DebugPixels, TheStatusListsTexturesInOrderSurfacesWithTheirTexturesAndTheRenderState)
{
    const int32_t surface = CreateSurface(4, 2, -1);
    ASSERT_GE(surface, 0);
    // Parentheses, not braces: 32 copies of 7F, enough for 4 by 2 pixels of 4 bytes.
    const std::string rgba(32, char(0x7F));
    const int32_t texture = CreateTextureFromPixels(4, 2, reinterpret_cast<const uint8_t*>(rgba.data()), 32);
    ASSERT_GE(texture, 0);
    Buffer_Standard buffer(256, BUFFER_GROW, 1);
    DebugWriter w(&buffer);
    Debug_WriteTexturesAndSurfaces(w, true);
    const std::string list = dbgtest::Written(buffer);
    Reader r{list};
    // Both counts come first, then t texture ids, then s pairs of a surface and its texture.
    const uint32_t t = r.U32(), s = r.U32();
    std::vector<int32_t> textures;
    for (uint32_t i = 0; i < t; ++i)
        textures.push_back(r.S32());
    EXPECT_TRUE(std::is_sorted(textures.begin(), textures.end()));
    EXPECT_NE(std::find(textures.begin(), textures.end(), texture), textures.end());
    EXPECT_NE(std::find(textures.begin(), textures.end(), GetSurfaceTexture(surface)), textures.end());
    bool found = false;
    for (uint32_t i = 0; i < s; ++i)
    {
        const int32_t id = r.S32(), tex = r.S32();
        // Other surfaces may be listed as well, so the test looks for its own pair instead of
        // fixing the whole list.
        found = found || (id == surface && tex == GetSurfaceTexture(surface));
    }
    EXPECT_TRUE(found) << "the surface with its texture";
    EXPECT_TRUE(r.AtEnd());

    Buffer_Standard states(256, BUFFER_GROW, 1);
    DebugWriter sw(&states);
    Debug_WriteRenderState(sw, true);
    const std::string block = dbgtest::Written(states);
    // 4 + 38 * 4 = 156 bytes. The test stops here on any other size, since the reads below rely on
    // it.
    ASSERT_EQ(block.size(), size_t(4 + 38 * 4)) << "the count word covers the 38 words after it";
    Reader b{block};
    EXPECT_EQ(b.U32(), 38u);
    // Skips 35 of the 38 words; the last three are the draw colour, the draw alpha as a whole
    // number, and a zero.
    b.Take(35 * 4);
    EXPECT_EQ(b.U32(), GetDrawColour());
    EXPECT_EQ(b.U32(), uint32_t(g_DrawAlpha));
    EXPECT_EQ(b.U32(), 0u);
    FreeTexture(texture);
}
} // namespace
