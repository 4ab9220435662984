/*
 * Takes vertex buffers from creation through filling to drawing. A begun buffer remembers the id
 * of its building format, the writers store elements at that format's offsets, and end turns the
 * id into the contents format that submit needs. Checked writers raise an error on misuse, while
 * their fast counterparts append in call order and ignore bad buffers quietly. Buffers and formats
 * live in tables shared between tests, so each fixture empties them. Most tests read the stored
 * bytes directly; the last group draws on an OpenGL device and reads pixels or the batch back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../Function/Function_TestKit.h"
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Buffer/IBuffer.h"

using fnkit::Arg;
using fnkit::Call;
using fnkit::ErrorOf;

namespace
{
// Returns the id of a finished format whose elements follow the order of the list, which decides
// their offsets. Position, colour, texture coordinate gives 0, 8 and 12.
int32_t MakeFormat(std::vector<TRoutine> adders)
{
    Call(F_VertexFormatBegin, {});
    for (TRoutine add : adders)
        Call(add, {});
    return int32_t(Call(F_VertexFormatEnd, {}).real);
}

// Copies the value out byte by byte, because the offset need not be aligned for T and a pointer
// cast would break the aliasing rules. The offset plus the size of T must lie inside the block,
// and the buffer must not be frozen, since its data pointer is then null.
template <typename T> T At(const VertexBuffer* vb, uint32_t offset)
{
    T v;
    memcpy(&v, vb->data + offset, sizeof v);
    return v;
}

class VertexBufferTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_pct = MakeFormat({F_VertexFormatAddPosition, F_VertexFormatAddColour, F_VertexFormatAddTexcoord});
    }
    void TearDown() override
    {
        VertexBuffer_DeleteAll();
        FreeVertexFormatMap();
    }

    // A buffer begun with the format.
    static int32_t Begun(int32_t format, double size = 256)
    {
        // The size is only the starting capacity: writes beyond it make the buffer grow, and
        // requests below 256 are raised to 256.
        const int32_t vb = int32_t(Call(F_VertexCreateBufferExt, {size}).real);
        Call(F_VertexBegin, {double(vb), double(format)});
        return vb;
    }

    // One whole vertex of the position, colour, texture-coordinate format.
    static void WritePCT(int32_t vb, float x, float y, uint32_t colour, float u, float v)
    {
        // The calls follow the declaration order, which avoids the out-of-order warning, and the
        // third one completes the vertex.
        Call(F_VertexPosition, {double(vb), x, y});
        Call(F_VertexColour, {double(vb), double(colour), 1.0});
        Call(F_VertexTexcoord, {double(vb), u, v});
    }

    // Id of the 20-byte position, colour, texture-coordinate format that SetUp builds anew for
    // each test.
    int32_t m_pct = -1;
};

TEST_F(VertexBufferTest, BuffersTakeTheLowestFreeSlotAndReportTheirSize)
{
    const int32_t a = int32_t(Call(F_VertexCreateBuffer, {}).real);
    const int32_t b = int32_t(Call(F_VertexCreateBufferExt, {10.0}).real);
    const int32_t c = int32_t(Call(F_VertexCreateBufferExt, {-5.0}).real);
    EXPECT_EQ(32768.0, Call(F_VertexGetBufferSize, {double(a)}).real);
    EXPECT_EQ(256.0, Call(F_VertexGetBufferSize, {double(b)}).real) << "below 256 becomes 256";
    EXPECT_EQ(256.0, Call(F_VertexGetBufferSize, {double(c)}).real) << "a negative size is no enormous block";
    // Frees a slot between two live ones. The next create has to return this same id instead of
    // moving on to an unused one.
    EXPECT_EQ(-1.0, Call(F_VertexDeleteBuffer, {double(b)}).real);
    EXPECT_EQ(b, int32_t(Call(F_VertexCreateBufferExt, {1000.0}).real));
    EXPECT_EQ(1000.0, Call(F_VertexGetBufferSize, {double(b)}).real);
    // 32 slots first, then twice as many.
    std::vector<int32_t> ids;
    for (int i = 0; i < 40; ++i)
        ids.push_back(int32_t(Call(F_VertexCreateBufferExt, {256.0}).real));
    // Slots 0 to 2 are taken by a, b and c, so forty more buffers end at 42. That is past the
    // first 32 slots, so the table has grown once to 64, and 64 is the first index outside it.
    EXPECT_EQ(42, ids.back());
    EXPECT_NE(nullptr, VertexBuffer_Get(42));
    EXPECT_EQ(nullptr, VertexBuffer_Get(64));
}

TEST_F(VertexBufferTest, TableBuiltinsRefuseBadIdsAndCounts)
{
    const int32_t live = int32_t(Call(F_VertexCreateBuffer, {}).real);
    // The format id m_pct + 1 was not handed out yet in this test, so begin must refuse it even
    // though it looks like a neighbour of a real one.
    struct Case
    {
        TRoutine f;
        std::vector<Arg> args;
        const char* error;
    } cases[] = {
        {F_VertexCreateBuffer, {1.0}, "vertex_create_buffer: Illegal argument count"},
        {F_VertexDeleteBuffer, {}, "vertex_delete_buffer: Illegal argument count"},
        {F_VertexDeleteBuffer, {5.0}, "vertex_delete_buffer: Invalid vertex buffer specified"},
        {F_VertexDeleteBuffer, {-1.0}, "vertex_delete_buffer: Invalid vertex buffer specified"},
        {F_VertexGetNumber, {}, "vertex_get_number: Illegal argument count"},
        {F_VertexGetNumber, {99.0}, "vertex_get_number: specified vertex buffer doesn't exists"},
        {F_VertexGetBufferSize, {99.0}, "Vertex Buffer index is out of range"},
        {F_VertexBegin, {99.0, double(m_pct)}, "Illegal vertex buffer specified"},
        {F_VertexBegin, {double(live), 1.0}, "Illegal vertex format specified"},
        {F_VertexBegin, {double(live), double(m_pct + 1)}, "Illegal vertex format specified"},
        {F_VertexEnd, {99.0}, "Illegal vertex buffer specified."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.error, ErrorOf(c.f, c.args));
    // With errors suppressed the calls return instead of raising, which makes the fallback results
    // visible: 0 for the vertex count and -1 for the size.
    g_SuppressErrors = true;
    EXPECT_EQ(0.0, Call(F_VertexGetNumber, {99.0}).real);
    EXPECT_EQ(-1.0, Call(F_VertexGetBufferSize, {99.0}).real);
    // Both flags are global and would carry over into the tests that follow.
    g_SuppressErrors = false;
    g_ErrorRaised = false;
}

TEST_F(VertexBufferTest, ValidatingWritersFillTheVertexAtTheElementOffsets)
{
    const int32_t vb = Begun(m_pct);
    WritePCT(vb, 1.5f, -2.0f, 0x332211, 0.25f, 0.75f);
    Call(F_VertexPosition, {double(vb), 10.0, 20.0});
    // Written as alpha, red, green, blue: 0x80FF0000 is stored as 0x800000FF.
    Call(F_VertexARGB, {double(vb), double(0x80FF0000u)});
    Call(F_VertexTexcoord, {double(vb), 1.0, 0.0});
    Call(F_VertexEnd, {double(vb)});
    const VertexBuffer* b = VertexBuffer_Get(vb);
    EXPECT_EQ(2.0, Call(F_VertexGetNumber, {double(vb)}).real);
    // Two vertices of 20 bytes each.
    EXPECT_EQ(40u, b->writePosition);
    // End has moved the id from the building field to the contents field, and -1 there means that
    // no build is open.
    EXPECT_EQ(m_pct, b->contentsFormatId);
    EXPECT_EQ(-1, b->buildingFormatId);
    EXPECT_EQ(1.5f, At<float>(b, 0));
    EXPECT_EQ(-2.0f, At<float>(b, 4));
    EXPECT_EQ(0xFF332211u, At<uint32_t>(b, 8));
    EXPECT_EQ(0.25f, At<float>(b, 12));
    EXPECT_EQ(0.75f, At<float>(b, 16));
    // The second vertex starts at byte 20, so its colour lies at 20 + 8 = 28.
    EXPECT_EQ(10.0f, At<float>(b, 20));
    EXPECT_EQ(0x800000FFu, At<uint32_t>(b, 28)) << "argb swaps red and blue: alpha 128 on top, red 255 lowest";

    // A new begin starts again from the front.
    Call(F_VertexBegin, {double(vb), double(m_pct)});
    EXPECT_EQ(0u, b->writePosition);
    EXPECT_EQ(0, b->vertexCount);
}

TEST_F(VertexBufferTest, ColourAlphaIsClampedAndTruncated)
{
    // With a single 4-byte element each call completes a vertex, so the colour of case i lies at
    // byte 4 * i.
    const int32_t col = MakeFormat({F_VertexFormatAddColour});
    const int32_t vb = Begun(col);
    const struct
    {
        double alpha;
        // Alpha is clamped to the range 0 to 1, multiplied by 255 and cut, not rounded: 0.5 gives
        // 127.5 and is stored as 127.
        uint32_t top;
    } cases[] = {{1.5, 255}, {-0.2, 0}, {0.5, 127}, {1.0, 255}, {0.0, 0}};
    for (int i = 0; i < 5; ++i)
    {
        // The top byte of the colour argument is dropped and alpha takes its place, so alpha 0
        // turns 0xFFABCDEF into 0x00ABCDEF.
        Call(F_VertexColour, {double(vb), double(0xFFABCDEFu), cases[i].alpha});
        EXPECT_EQ(cases[i].top << 24 | 0xABCDEF, At<uint32_t>(VertexBuffer_Get(vb), 4 * i)) << cases[i].alpha;
    }
}

TEST_F(VertexBufferTest, OutOfOrderWritesWarnAndCompleteAtTheLastElement)
{
    const int32_t vb = Begun(m_pct);
    LogCapture log;
    // The texture coordinate is the third element, and neither position nor colour has been
    // written yet.
    Call(F_VertexTexcoord, {double(vb), 0.5, 0.5});
    const std::string warning = "warning - vertex_texcoord - vertex buffer is being filled out of order, should be "
                                "filled in same order as format declaration\n";
    EXPECT_EQ(warning + warning, log.Text()) << "once per unwritten earlier element";
    Call(F_VertexPosition, {double(vb), 3.0, 4.0});
    // Two of three elements are in. The count rises when none is left unwritten, not when the last
    // declared element arrives.
    EXPECT_EQ(0, VertexBuffer_Get(vb)->vertexCount);
    Call(F_VertexColour, {double(vb), 255.0, 1.0});
    // The log has not grown: nothing comes before position in the format, and position was already
    // there when the colour came.
    EXPECT_EQ(warning + warning, log.Text());
    const VertexBuffer* b = VertexBuffer_Get(vb);
    EXPECT_EQ(1, b->vertexCount);
    EXPECT_EQ(0.5f, At<float>(b, 12));
    EXPECT_EQ(3.0f, At<float>(b, 0));
    EXPECT_EQ(0xFF0000FFu, At<uint32_t>(b, 8)) << "the completing element lands in the vertex it completes";
}

TEST_F(VertexBufferTest, RepeatedElementsFillTheNextOfTheirKindOrAreRefused)
{
    // Both elements have the same type and usage, so only the order of the calls can tell them
    // apart; they lie at 0 and 8.
    const int32_t two = MakeFormat({F_VertexFormatAddTexcoord, F_VertexFormatAddTexcoord});
    const int32_t vb = Begun(two);
    Call(F_VertexTexcoord, {double(vb), 1.0, 2.0});
    Call(F_VertexTexcoord, {double(vb), 3.0, 4.0});
    const VertexBuffer* b = VertexBuffer_Get(vb);
    EXPECT_EQ(1, b->vertexCount);
    EXPECT_EQ(1.0f, At<float>(b, 0)) << "the first call fills the first element";
    EXPECT_EQ(3.0f, At<float>(b, 8));

    const int32_t other = Begun(m_pct);
    // This format has a single position, so a second one before the vertex is complete has nowhere
    // to go.
    Call(F_VertexPosition, {double(other), 1.0, 1.0});
    EXPECT_EQ("VERTEX BUILDER: element already written, must write the whole vertex first\n\n",
              ErrorOf(F_VertexPosition, {double(other), 2.0, 2.0}));
    EXPECT_EQ("VERTEX BUILDER: Vertex format does not contain selected type.\n\n",
              ErrorOf(F_VertexNormal, {double(other), 0.0, 0.0, 1.0}));
    // The typed writer looks for any element of three floats, and this format holds only two-float
    // elements and a colour.
    EXPECT_EQ("VERTEX BUILDER: Vertex format does not contain selected type.\n\n",
              ErrorOf(F_VertexFloat3, {double(other), 0.0, 0.0, 1.0}));
    // Typed writers match by type alone: float2 fills the texture coordinate.
    Call(F_VertexColour, {double(other), 0.0, 1.0});
    // Position is a two-float element as well but is already filled, so the search goes on to the
    // texture coordinate at byte 12.
    Call(F_VertexFloat2, {double(other), 9.0, 8.0});
    EXPECT_EQ(1, VertexBuffer_Get(other)->vertexCount);
    EXPECT_EQ(9.0f, At<float>(VertexBuffer_Get(other), 12));
    EXPECT_EQ(1.0f, At<float>(VertexBuffer_Get(other), 0)) << "the refused write changed nothing";
}

TEST_F(VertexBufferTest, WriterAndEndMisuseIsRefused)
{
    // Created but not begun, so it has no format to write with.
    const int32_t idle = int32_t(Call(F_VertexCreateBuffer, {}).real);
    const int32_t vb = Begun(m_pct);
    const struct
    {
        TRoutine f;
        std::vector<Arg> args;
        const char* error;
    } cases[] = {
        {F_VertexPosition, {double(vb), 1.0}, "VERTEX BUILDER: Illegal argument count"},
        {F_VertexPosition, {double(vb), 1.0, 2.0, 3.0}, "VERTEX BUILDER: Illegal argument count"},
        {F_VertexUbyte4, {99.0, 1.0, 2.0, 3.0, 4.0}, "VERTEX BUILDER: Illegal vertex buffer specified."},
        {F_VertexFloat1, {double(idle), 1.0}, "VERTEX BUILDER: Must use vertex_begin() before writing to buffer"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error, ErrorOf(c.f, c.args));

    // Leaves the vertex with one of its three elements, which end must refuse.
    Call(F_VertexPosition, {double(vb), 1.0, 2.0});
    EXPECT_EQ("Must finish writing vertex before end.", ErrorOf(F_VertexEnd, {double(vb)}));
    EXPECT_EQ(m_pct, VertexBuffer_Get(vb)->buildingFormatId) << "the refused end left the build open";

    // A format deleted while a buffer is built with it.
    const int32_t gone = MakeFormat({F_VertexFormatAddPosition});
    // The buffer keeps the id of the format, so after the delete the id is still set but leads to
    // nothing.
    const int32_t orphan = Begun(gone);
    Call(F_VertexFormatDelete, {double(gone)});
    EXPECT_EQ("VERTEX BUILDER: vertex format invalid\n\n", ErrorOf(F_VertexPosition, {double(orphan), 1.0, 2.0}));
    // The argument array below is null, so reading the buffer id before checking the count would
    // crash.
    RValue r;
    SetUndefined(&r);
    F_VertexPositionFast(r, nullptr, nullptr, 0, nullptr); // no arguments: nothing happens
}

TEST_F(VertexBufferTest, BuffersGrowAndKeepWhatWasWritten)
{
    const int32_t pos = MakeFormat({F_VertexFormatAddPosition3D, F_VertexFormatAddNormal}); // 24 bytes
    // 256 bytes hold ten whole vertices of 24 bytes; the eleventh needs 264 and forces the first
    // growth. All hundred take 2400 bytes.
    const int32_t vb = Begun(pos, 256);
    for (int i = 0; i < 100; ++i)
    {
        Call(F_VertexPosition3D, {double(vb), double(i), 0.0, 0.0});
        Call(F_VertexNormal, {double(vb), 0.0, 0.0, double(i)});
    }
    const VertexBuffer* b = VertexBuffer_Get(vb);
    EXPECT_EQ(100, b->vertexCount);
    EXPECT_GE(b->capacity, 2400u);
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_EQ(float(i), At<float>(b, 24 * i));
        // The normal starts at byte 12 of the vertex and its third float lies 8 further on.
        // Checking the first and the last float of each vertex shows bytes lost or shifted by a
        // growth.
        EXPECT_EQ(float(i), At<float>(b, 24 * i + 20));
    }
}

TEST_F(VertexBufferTest, FastWritersAppendInDeclarationOrder)
{
    const int32_t vb = Begun(m_pct, 256);
    RValue r;
    // Passes a bare array of values with its length, the form in which the routines receive their
    // arguments. The result r is shared by all calls and not looked at.
    auto fast = [&](TRoutine f, std::vector<Arg> args) {
        std::vector<RValue> v;
        for (const Arg& a : args)
            v.push_back(a.value);
        f(r, nullptr, nullptr, int32_t(v.size()), v.data());
    };
    // Twenty vertices of 20 bytes make 400, more than the 256 the buffer began with, so the fast
    // writers have to grow it too.
    for (int i = 0; i < 20; ++i)
    {
        fast(F_VertexPositionFast, {double(vb), double(i), 1.0});
        fast(F_VertexColourFast, {double(vb), 0x0000FF, 0.5});
        fast(F_VertexTexcoordFast, {double(vb), 0.0, double(i)});
    }
    const VertexBuffer* b = VertexBuffer_Get(vb);
    EXPECT_EQ(20, b->vertexCount);
    EXPECT_EQ(400u, b->writePosition);
    // The last vertex starts at 19 * 20 = 380, with its colour at 388 and the second texture float
    // at 396.
    EXPECT_EQ(19.0f, At<float>(b, 380));
    EXPECT_EQ(0x7F0000FFu, At<uint32_t>(b, 388));
    EXPECT_EQ(19.0f, At<float>(b, 396));

    // Bad buffers, idle buffers and elements wider than the format's vertex touch nothing outside.
    const int32_t narrow = Begun(MakeFormat({F_VertexFormatAddColour}), 256);
    for (int i = 0; i < 100; ++i)
        fast(F_VertexFloat4Fast, {double(narrow), 1.0, 2.0, 3.0, 4.0});
    // The position moves by the 16 bytes written each time and not by the format's 4-byte stride:
    // 100 * 16 = 1600. Capacity has to follow the bytes, or the later writes would land outside
    // the block.
    EXPECT_EQ(1600u, VertexBuffer_Get(narrow)->writePosition);
    EXPECT_LE(1600u, VertexBuffer_Get(narrow)->capacity);
    // Four calls that must do nothing: a buffer not begun, an id beyond the table, a negative id,
    // and a value missing after a good id.
    const int32_t idle = int32_t(Call(F_VertexCreateBuffer, {}).real);
    fast(F_VertexFloat1Fast, {double(idle), 1.0});
    fast(F_VertexFloat1Fast, {1000.0, 1.0});
    fast(F_VertexFloat1Fast, {-3.0, 1.0});
    fast(F_VertexFloat1Fast, {double(vb)});
    EXPECT_EQ(0u, VertexBuffer_Get(idle)->writePosition);
    EXPECT_EQ(400u, b->writePosition);
}

TEST_F(VertexBufferTest, ReleaseModeSwitchesTheRegisteredWriters)
{
    VertexBuffer_RegisterBuiltins();
    // Looks the name up again on each call and does not keep the index, so it reports the routine
    // bound at that moment.
    auto bound = [](const char* name) {
        int32_t index = -1;
        EXPECT_TRUE(BuiltinRegistry_Find(name, &index)) << name;
        const char* n;
        TRoutine f = nullptr;
        int32_t argc;
        BuiltinRegistry_Get(index, &n, &f, &argc);
        return f;
    };
    EXPECT_EQ(F_VertexPosition, bound("vertex_position"));
    EXPECT_EQ(F_VertexColour, bound("vertex_color"));
    VertexBuffer_RegisterFastBuiltins(false);
    EXPECT_EQ(F_VertexPositionFast, bound("vertex_position"));
    EXPECT_EQ(F_VertexColourFast, bound("vertex_color"));
    EXPECT_EQ(F_VertexSubmitFast, bound("vertex_submit"));
    EXPECT_EQ(F_VertexFreezeFast, bound("vertex_freeze"));
    // Puts the checked routines back under the same names, so a script call changes its behaviour
    // without changing its name. The test also ends in this mode.
    VertexBuffer_SetChecking(true);
    EXPECT_EQ(F_VertexUbyte4, bound("vertex_ubyte4"));
    EXPECT_EQ(F_VertexSubmit, bound("vertex_submit"));
    EXPECT_EQ(F_VertexBegin, bound("vertex_begin"));
}

// A script buffer holding the words given.
int32_t ScriptBuffer(const std::vector<uint32_t>& words)
{
    // Sized to hold exactly the given words, with word i at byte 4 * i. The caller owns the buffer
    // and has to delete it.
    const int32_t id = Buffer_Create(int32_t(words.size() * 4), 1, 1);
    IBuffer* b = Buffer_ByIndex(id);
    for (uint32_t w : words)
    {
        // A double represents every 32-bit unsigned integer exactly, so no bit of the word is lost
        // on the way.
        Arg v{double(w)};
        b->Write(BUFFER_U32, &v.value);
    }
    return id;
}

// Gives the bit pattern of a float, so that coordinates and colours can share one list of words:
// 1.0f becomes 0x3F800000.
uint32_t Bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

TEST_F(VertexBufferTest, BuffersMadeFromScriptBuffersTakeTheirBytes)
{
    const int32_t pc = MakeFormat({F_VertexFormatAddPosition, F_VertexFormatAddColour}); // 12 bytes
    // Three whole vertices and four stray bytes.
    std::vector<uint32_t> words;
    for (int i = 0; i < 3; ++i)
        words.insert(words.end(), {Bits(float(i)), Bits(2.0f), 0xFF00FF00u});
    words.push_back(7);
    const int32_t sb = ScriptBuffer(words);

    const int32_t vb = int32_t(Call(F_VertexCreateBufferFromBuffer, {double(sb), double(pc)}).real);
    const VertexBuffer* b = VertexBuffer_Get(vb);
    ASSERT_NE(nullptr, b);
    // 40 bytes divided by the 12-byte stride give 3 whole vertices. The remaining 4 bytes don't
    // count as a vertex but are copied, so the write position is 40 and not 36.
    EXPECT_EQ(3, b->vertexCount);
    EXPECT_EQ(40u, b->writePosition);
    EXPECT_EQ(256u, b->capacity) << "at least 256 bytes";
    EXPECT_EQ(pc, b->contentsFormatId);
    EXPECT_EQ(-1, b->buildingFormatId);
    // Byte 24 is the start of the third vertex, whose x is 2.
    EXPECT_EQ(2.0f, At<float>(b, 24));

    // From the second vertex, four vertices: the bytes past the source stay zero.
    const int32_t ext =
        int32_t(Call(F_VertexCreateBufferFromBufferExt, {double(sb), double(pc), 12.0, 4.0}).real);
    const VertexBuffer* e = VertexBuffer_Get(ext);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(4, e->vertexCount);
    // Four vertices ask for 48 bytes, but only 40 - 12 = 28 are left in the source. Bytes 28 to 47
    // must therefore read as zero.
    EXPECT_EQ(48u, e->writePosition);
    EXPECT_EQ(1.0f, At<float>(e, 0));
    // The stray word sits at byte 36 of the source and lands at 36 - 12 = 24.
    EXPECT_EQ(7u, At<uint32_t>(e, 24));
    EXPECT_EQ(0u, At<uint32_t>(e, 28));
    EXPECT_EQ(0u, At<uint32_t>(e, 44));

    // A format without elements has no stride to divide by.
    const int32_t empty = MakeFormat({});
    const int32_t none = int32_t(Call(F_VertexCreateBufferFromBuffer, {double(sb), double(empty)}).real);
    ASSERT_NE(nullptr, VertexBuffer_Get(none));
    EXPECT_EQ(0, VertexBuffer_Get(none)->vertexCount);

    // The last two cases ask for zero and for minus three vertices, which leaves nothing to create
    // even though buffer and format are valid.
    const struct
    {
        TRoutine f;
        std::vector<Arg> args;
        const char* error;
    } cases[] = {
        {F_VertexCreateBufferFromBuffer, {double(sb)}, "vertex_create_buffer_from_buffer: Illegal argument count"},
        {F_VertexCreateBufferFromBuffer, {99.0, double(pc)}, "vertex_create_buffer_from_buffer: specified buffer doesn't exists"},
        {F_VertexCreateBufferFromBuffer, {double(sb), 5.0}, "vertex_create_buffer_from_buffer: specified vertex format doesn't exist"},
        {F_VertexCreateBufferFromBufferExt, {double(sb), double(pc), 0.0}, "vertex_create_buffer_from_buffer_ext: Illegal argument count"},
        {F_VertexCreateBufferFromBufferExt, {-1.0, double(pc), 0.0, 1.0}, "vertex_create_buffer_from_buffer_ext: specified buffer doesn't exists"},
        {F_VertexCreateBufferFromBufferExt, {double(sb), -1.0, 0.0, 1.0}, "vertex_create_buffer_from_buffer_ext: specified vertex format doesn't exist"},
        {F_VertexCreateBufferFromBufferExt, {double(sb), double(pc), 0.0, 0.0}, "vertex_create_buffer_from_buffer_ext: could not create vertex buffer"},
        {F_VertexCreateBufferFromBufferExt, {double(sb), double(pc), 0.0, -3.0}, "vertex_create_buffer_from_buffer_ext: could not create vertex buffer"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error, ErrorOf(c.f, c.args));
    // The fixture's TearDown frees vertex buffers and formats but not script buffers.
    Buffer_Delete(sb);
}

TEST(VertexCopyWrapped, ClampsOrWrapsEachSide)
{
    const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
    uint8_t dst[8];
    // The arguments are source offset, byte count, destination offset, then whether the
    // destination and the source wrap. Clearing first makes untouched bytes show as zero.
    auto run = [&](int32_t so, int32_t n, int32_t dof, bool dw, bool sw) {
        memset(dst, 0, sizeof dst);
        return Buffer_CopyWrapped(dst, 8, src, 6, so, n, dof, dw, sw);
    };
    // The result is the destination offset after the last byte, not a byte count. Here both are 4,
    // as 6 - 2 bytes go to offset 0.
    EXPECT_EQ(4, run(2, 10, 0, false, false)); // count cut to the source
    EXPECT_EQ((std::vector<uint8_t>{3, 4, 5, 6, 0, 0, 0, 0}), std::vector<uint8_t>(dst, dst + 8));
    EXPECT_EQ(8, run(4, 8, 0, false, true)); // the source continues at its start
    EXPECT_EQ((std::vector<uint8_t>{5, 6, 1, 2, 3, 4, 5, 6}), std::vector<uint8_t>(dst, dst + 8));
    // Four bytes from offset 6 end at 10, which wraps to 2 in a block of 8. The first two fill the
    // end and the other two the front.
    EXPECT_EQ(2, run(0, 4, 6, true, false)); // the destination wraps
    EXPECT_EQ((std::vector<uint8_t>{3, 4, 0, 0, 0, 0, 1, 2}), std::vector<uint8_t>(dst, dst + 8));
    // Offset 8 is already past the end of the destination and nothing wraps it back. An empty
    // source fails in the same way.
    EXPECT_EQ(-1, run(0, 4, 8, false, false));
    EXPECT_EQ(-1, Buffer_CopyWrapped(dst, 8, src, 0, 0, 4, 0, false, false));
}

// ---- Submitting and freezing, against the OpenGL device ----

class VertexBufferGLTest : public GLDeviceTest
{
  protected:
    void TearDown() override
    {
        // Comes first so that nothing still queued in the batch is drawn after its buffer or
        // format is gone.
        Graphics_Flush();
        VertexBuffer_DeleteAll();
        VertexFormat_FreeAll();
        FreeVertexFormatMap();
    }

    // A buffer of one red triangle covering the window's top-left corner, ended.
    static int32_t RedTriangle(int32_t format)
    {
        const int32_t vb = int32_t(Call(F_VertexCreateBuffer, {}).real);
        Call(F_VertexBegin, {double(vb), double(format)});
        const float corners[3][2] = {{0, 0}, {100, 0}, {0, 100}};
        for (const auto& c : corners)
        {
            Call(F_VertexPosition, {double(vb), c[0], c[1]});
            // 255 is 0x0000FF, and red is the lowest byte.
            Call(F_VertexColour, {double(vb), 255.0, 1.0});
        }
        Call(F_VertexEnd, {double(vb)});
        return vb;
    }
};

TEST_F(VertexBufferGLTest, SubmittedBuffersDraw)
{
    const int32_t pc = MakeFormat({F_VertexFormatAddPosition, F_VertexFormatAddColour});
    const int32_t vb = RedTriangle(pc);
    ClearTo(0xFF000000);
    EXPECT_EQ(-1.0, Call(F_VertexSubmit, {double(vb), double(PRIM_TRIANGLELIST), -1.0}).real);
    // Submit only puts the vertices into the batch; the flush is what draws them.
    Graphics_Flush();
    // The slanted edge runs where x + y = 100, so (10, 10) with sum 20 lies inside and (90, 90)
    // with sum 180 outside. The mask leaves alpha out of the comparison.
    EXPECT_EQ(0x0000FFu, ScreenPixel(10, 10) & 0xFFFFFF);
    EXPECT_EQ(0x000000u, ScreenPixel(90, 90) & 0xFFFFFF);

    // Has no contents format yet, as it was neither begun nor ended.
    const int32_t unended = int32_t(Call(F_VertexCreateBuffer, {}).real);
    const struct
    {
        std::vector<Arg> args;
        const char* error;
    } cases[] = {
        {{double(vb), 4.0}, "vertex_submit: Illegal argument count"},
        {{99.0, 4.0, -1.0}, "vertex_submit: Illegal vertex buffer specified."},
        {{double(unended), 4.0, -1.0}, "vertex_submit: Must finish with vertex_end() before submitting."},
        {{double(vb), 0.0, -1.0}, "vertex_submit: Primitive type error."},
        {{double(vb), 7.0, -1.0}, "vertex_submit: Primitive type error."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error, ErrorOf(F_VertexSubmit, c.args));

    // The format deleted after the end: both forms refuse.
    Call(F_VertexFormatDelete, {double(pc)});
    // The buffer still carries the deleted id, so submit has to look the format up again each time
    // and cannot rely on the successful draw before.
    EXPECT_EQ("vertex_submit: vertex format invalid", ErrorOf(F_VertexSubmit, {double(vb), 4.0, -1.0}));
    EXPECT_EQ("vertex_submit: vertex format invalid", ErrorOf(F_VertexSubmitFast, {double(vb), 4.0, -1.0}));
}

TEST_F(VertexBufferGLTest, FrozenBuffersDrawFromTheirGLBufferOnly)
{
    const int32_t pc = MakeFormat({F_VertexFormatAddPosition, F_VertexFormatAddColour});
    const int32_t vb = RedTriangle(pc);
    const int32_t building = int32_t(Call(F_VertexCreateBuffer, {}).real);
    Call(F_VertexBegin, {double(building), double(pc)});
    EXPECT_EQ("vertex_freeze: must end the vertex builder first", ErrorOf(F_VertexFreeze, {double(building)}));
    EXPECT_EQ("vertex_freeze: Illegal argument count", ErrorOf(F_VertexFreeze, {}));

    EXPECT_EQ(0.0, Call(F_VertexFreeze, {double(vb)}).real);
    const VertexBuffer* b = VertexBuffer_Get(vb);
    EXPECT_TRUE(b->frozen);
    // The memory copy is gone after a freeze, so nothing may read through data any more. The
    // vertex count survives, because drawing still needs it.
    EXPECT_EQ(nullptr, b->data);
    EXPECT_EQ(32768u, b->capacity) << "the capacity keeps its value";
    EXPECT_EQ(3.0, Call(F_VertexGetNumber, {double(vb)}).real);

    // To freeze, begin, end and the writers a frozen buffer counts as an illegal one, since there
    // is no memory left to write to.
    EXPECT_EQ("vertex_freeze: Illegal vertex buffer specified.", ErrorOf(F_VertexFreeze, {double(vb)}));
    EXPECT_EQ(-1.0, Call(F_VertexFreezeFast, {double(vb)}).real);
    EXPECT_EQ("Illegal vertex buffer specified", ErrorOf(F_VertexBegin, {double(vb), double(pc)}));
    EXPECT_EQ("Illegal vertex buffer specified.", ErrorOf(F_VertexEnd, {double(vb)}));
    EXPECT_EQ("VERTEX BUILDER: Illegal vertex buffer specified.", ErrorOf(F_VertexPosition, {double(vb), 1.0, 1.0}));
    // The complaint is about the primitive type, so submit, unlike the calls above, accepts the
    // frozen buffer itself.
    EXPECT_EQ("vertex_submit: Primitive type error.", ErrorOf(F_VertexSubmit, {double(vb), 6.0, -1.0}));

    ClearTo(0xFF000000);
    Call(F_VertexSubmit, {double(vb), double(PRIM_TRIANGLELIST), -1.0});
    EXPECT_EQ(0x0000FFu, ScreenPixel(10, 10) & 0xFFFFFF);

    // After the GL objects are released the buffer draws nothing and nothing breaks.
    VertexBuffer_ReleaseAllGL();
    EXPECT_EQ(nullptr, b->holder);
    ClearTo(0xFF000000);
    // The buffer keeps its slot and its frozen state but has no holder to draw from. Submit must
    // then return without an error and leave the screen black.
    Call(F_VertexSubmit, {double(vb), double(PRIM_TRIANGLELIST), -1.0});
    Graphics_Flush();
    EXPECT_EQ(0x000000u, ScreenPixel(10, 10) & 0xFFFFFF);
}

TEST_F(VertexBufferGLTest, LargeListsAreDrawnInChunksAndLargeStripsNotAtAll)
{
    const int32_t f24 = MakeFormat({F_VertexFormatAddPosition3D, F_VertexFormatAddNormal});
    // 480000 bytes from the start, so the buffer needs no growth while it is filled.
    const int32_t vb = int32_t(Call(F_VertexCreateBufferExt, {20000.0 * 24}).real);
    Call(F_VertexBegin, {double(vb), double(f24)});
    for (int i = 0; i < 20000; ++i)
    {
        // All vertices lie left of and above the window, and only z differs. That makes each
        // vertex's bytes unique, so the memory comparison below notices a swapped or missing one.
        Call(F_VertexPosition3D, {double(vb), -10.0, -10.0, double(i)});
        Call(F_VertexNormal, {double(vb), 0.0, 0.0, 1.0});
    }
    Call(F_VertexEnd, {double(vb)});
    ASSERT_EQ(20000, VertexBuffer_Get(vb)->vertexCount);

    // Reserved in two chunks that the batch lays end to end: every vertex arrives in order.
    Graphics_Flush();
    Call(F_VertexSubmit, {double(vb), double(PRIM_TRIANGLELIST), -1.0});
    // The flush before the submit emptied the batch, so this count comes from this one call.
    ASSERT_EQ(20000, g_Batch.count);
    EXPECT_EQ(f24, g_Batch.vertexKind);
    EXPECT_EQ(0, memcmp(g_Batch.memory, VertexBuffer_Get(vb)->data, 20000 * 24));
    Graphics_Flush();

    LogCapture log;
    // Reset so that only batches caused by the strip are counted.
    g_FrameBatchCount = 0;
    // Neighbouring triangles of a strip share vertices, so it can't simply be cut into chunks like
    // a list. The whole strip is dropped with a log line, and no script error is raised.
    Call(F_VertexSubmit, {double(vb), double(PRIM_TRIANGLESTRIP), -1.0});
    Graphics_Flush();
    EXPECT_EQ(0, g_FrameBatchCount);
    EXPECT_EQ("vertex_submit()::size exceeds maximum allowable size\n", log.Text());
}
} // namespace
