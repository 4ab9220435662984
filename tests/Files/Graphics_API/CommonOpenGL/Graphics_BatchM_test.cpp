/*
 * Checks how vertex reservations gather into batches and what a flush sends to OpenGL, partly
 * through the batch's counters and memory and partly through pixels read back from a real window.
 * A test reserves vertices, writes them through the returned pointer and then flushes;
 * reservations that match join one draw, while a change of texture, primitive, vertex kind or
 * state flushes first. The tests share one device and the global g_Batch, so each must leave the
 * batch empty. Further tests cover vertex formats, frozen buffers, and quads of four vertices
 * against the same shapes built from six.
 */
#include <GL/gl.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include "Files/Buffer/Buffer_Vertex.h"
#include "GL_TestSupport.h"

namespace
{
// Drops the alpha byte, so comparisons look only at the colour that reached the window.
constexpr uint32_t kRGB = 0x00FFFFFF;
// Red is the lowest byte, as in ScreenPixel, so opaque red is 0xFF0000FF.
constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000;

class BatchTest : public GLDeviceTest
{
  protected:
    // The skip in the base SetUp returns only from that function, so IsSkipped() must be asked
    // here; without it the lines below would use a device that was never initialised.
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        if (IsSkipped())
            return;
        // One large batch first so that the block has room for everything below.
        Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 36, 4000);
        // The 4000 vertices were never written, so they are given back before the flush. The block
        // keeps its size, 4000 * 36 = 144000 bytes or more, so small reservations in the tests
        // neither flush for lack of room nor move memory that a test still points into.
        Graphics_ReleaseVertices(4000);
        Graphics_Flush();
        g_FrameBatchCount = 0;
    }

    // i / 2 is a whole-number division, so the vertices come in pairs on one row: n = 4 gives (x,
    // 0), (x + w, 0), (x, 100), (x + w, 100), and a fifth lands at (x, 200). The returned pointer
    // leads into the batch itself, so write through it only before the next flush.
    static VertexPC* Strip(int n, float x, float w, uint32_t colour, GLTexture* texture = nullptr)
    {
        auto* v = static_cast<VertexPC*>(Graphics_AllocVertices(PRIM_TRIANGLESTRIP, texture, 16, n));
        // A zig-zag strip over the column x..x+w, top to bottom.
        for (int i = 0; i < n; ++i)
            v[i] = VertexPC{(i & 1) ? x + w : x, float(i / 2) * 100.0f, 0.0f, colour};
        return v;
    }

    // Reads the batch memory as VertexPC, so it is valid only for the 16-byte vertex kind. The
    // strip test calls it after a flush and relies on the flush leaving the vertices in place.
    static const VertexPC& Slot(int i) { return reinterpret_cast<const VertexPC*>(g_Batch.memory)[i]; }
};

TEST_F(BatchTest, TwoStripsBecomeOneDrawWithDegenerateJoinsAndDrawCorrectly)
{
    struct Case
    {
        // A strip flips the winding of every second triangle, so the second strip has to start at
        // an even index to keep its own. Four vertices need two join slots, 4 + 2 = 6; five need a
        // third, 5 + 3 = 8.
        int firstLength;
        int secondStart;
        int joinSlots;
    } cases[] = {{4, 6, 2}, {5, 8, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.firstLength);
        ClearTo(0xFF000000);
        const int before = g_FrameBatchCount;
        VertexPC* first = Strip(c.firstLength, 10.0f, 60.0f, kRed);
        VertexPC* second = Strip(4, 200.0f, 60.0f, kGreen);
        // The difference counts vertices, not bytes, and has a meaning only because both strips
        // sit in the same block.
        EXPECT_EQ(c.secondStart, int(second - first));
        EXPECT_EQ(c.secondStart + 4, g_Batch.count);
        EXPECT_EQ(c.firstLength, g_Batch.joinIndex);
        Graphics_Flush();
        EXPECT_EQ(before + 1, g_FrameBatchCount) << "both strips in one draw";

        // The join is inspected after the flush, since its later slots repeat a vertex the caller
        // writes only after the reservation has returned. For a first strip of 4, slot 4 copies
        // slot 3 and slot 5 copies slot 6; for one of 5, slot 5 copies slot 4, and slots 6 and 7
        // copy slot 8.
        const int j = c.firstLength;
        EXPECT_EQ(0, memcmp(&Slot(j), &Slot(j - 1), sizeof(VertexPC))) << "join repeats the last vertex";
        for (int k = 1; k < c.joinSlots; ++k)
            EXPECT_EQ(0, memcmp(&Slot(j + k), &Slot(c.secondStart), sizeof(VertexPC))) << "slot " << j + k;

        // Both columns are filled and nothing is drawn between them.
        EXPECT_EQ(kRed & kRGB, ScreenPixel(40, 50) & kRGB);
        // The red column covers x 10 to 70 and the green one 200 to 260, so 130 lies in the gap
        // where a join with a visible area would show.
        EXPECT_EQ(kGreen & kRGB, ScreenPixel(230, 50) & kRGB);
        EXPECT_EQ(0u, ScreenPixel(130, 50) & kRGB);
    }
}

TEST_F(BatchTest, ChangesFlushTheBatchBeforeTheNextReservation)
{
    GLTexture* texture = Graphics_CreateBlankTexture(4, 4, 0, 0, 6);
    ASSERT_NE(nullptr, texture);
    struct Case
    {
        const char* name;
        int type;
        GLTexture* texture;
        int kind;
        // Runs between the two reservations, for changes that are not arguments of
        // Graphics_AllocVertices.
        std::function<void()> between;
        bool flushes;
    } cases[] = {
        {"same texture, type and kind", PRIM_TRIANGLELIST, nullptr, 16, [] {}, false},
        {"texture", PRIM_TRIANGLELIST, texture, 16, [] {}, true},
        {"primitive", PRIM_LINELIST, nullptr, 16, [] {}, true},
        {"vertex kind", PRIM_TRIANGLELIST, nullptr, 24, [] {}, true},
        {"render state", PRIM_TRIANGLELIST, nullptr, 16, [] { SetRenderState(12, 0); }, true},
        {"program", PRIM_TRIANGLELIST, nullptr, 16, [] { Shader_RequestProgram(g_CurrentProgram + 100); }, true},
        {"line strip", PRIM_LINESTRIP, nullptr, 16, [] {}, true},
        {"triangle fan", PRIM_TRIANGLEFAN, nullptr, 16, [] {}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Undoes the state change of an earlier row, so that each row differs from the first
        // reservation in one respect only.
        InitRenderState();
        Shader_RequestProgram(g_CurrentProgram);
        // Line strips and triangle fans start with their own type. The flush they expect therefore
        // cannot come from a change of primitive: two of them never share a batch.
        int firstType = c.type == PRIM_LINESTRIP || c.type == PRIM_TRIANGLEFAN ? c.type : PRIM_TRIANGLELIST;
        Graphics_AllocVertices(firstType, nullptr, 16, 3);
        const int before = g_FrameBatchCount;
        c.between();
        Graphics_AllocVertices(c.type, c.texture, c.kind, 3);
        // A flush leaves only the new reservation, 3 vertices; without one both are there, 3 + 3 =
        // 6. No vertex is written in this test, only the counters matter.
        EXPECT_EQ(c.flushes ? before + 1 : before, g_FrameBatchCount);
        EXPECT_EQ(c.flushes ? 3 : 6, g_Batch.count);
        Graphics_ReleaseVertices(g_Batch.count);
        Shader_RequestProgram(-1);
        Graphics_Flush();
    }
    Graphics_FreeTexture(texture);
}

TEST_F(BatchTest, ReservationAtExactlyTheCapacityLimitAppendsAndOneMoreFlushes)
{
    Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 30);
    const int capacity = g_Batch.capacity;
    // Keeps the reservation sizes computed from the capacity positive.
    ASSERT_GT(capacity, 100);
    const int before = g_FrameBatchCount;
    // A batch may fill up to three vertices short of its capacity. With a capacity of 1000, 30 +
    // 967 = 997 still fits without a flush.
    Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, capacity - 3 - 30);
    EXPECT_EQ(before, g_FrameBatchCount);
    EXPECT_EQ(capacity - 3, g_Batch.count);
    // Brings the batch back to its first 30 vertices, so that the next reservation starts from the
    // same count and is larger by exactly one. In the example 30 + 968 = 998 is over the limit:
    // the 30 are flushed and the 968 begin a new batch.
    Graphics_ReleaseVertices(capacity - 3 - 30);

    Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, capacity - 3 - 30 + 1);
    EXPECT_EQ(before + 1, g_FrameBatchCount);
    EXPECT_EQ(capacity - 3 - 30 + 1, g_Batch.count);
    // The block grew so that the batch that overflowed would have fitted.
    EXPECT_GE(g_Batch.capacity, 30 + capacity - 3 - 30 + 1);
    Graphics_ReleaseVertices(g_Batch.count);
    Graphics_Flush();
}

TEST_F(BatchTest, ReleasedVerticesAreReusedByTheNextReservation)
{
    auto* a = static_cast<uint8_t*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 24, 12));
    Graphics_ReleaseVertices(6);
    auto* b = static_cast<uint8_t*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 24, 3));
    // Releasing takes vertices off the end, so the next reservation starts after the six kept, 6 *
    // 24 = 144 bytes in. The count is then 12 - 6 + 3 = 9.
    EXPECT_EQ(a + 6 * 24, b);
    EXPECT_EQ(9, g_Batch.count);
    Graphics_ReleaseVertices(9);
    Graphics_Flush();
}

TEST_F(BatchTest, EmptyBatchStillBindsItsTextureAndNoBatchOnlySendsState)
{
    GLTexture* texture = Graphics_CreateBlankTexture(4, 4, 0, 0, 6);
    Graphics_AllocVertices(PRIM_TRIANGLELIST, texture, 24, 0);
    // Empties stage 0 after the reservation, so finding the texture there later proves that the
    // flush bound it. A reservation of 0 vertices still opens a batch, and flushing it counts as
    // one.
    Graphics_SetTexture(0, nullptr);
    const int before = g_FrameBatchCount;
    Graphics_Flush();
    EXPECT_EQ(texture, g_TextureStages[0]);
    EXPECT_EQ(before + 1, g_FrameBatchCount);

    SetRenderState(12, 0);
    // Without a pending change the check after the flush would pass for no reason.
    ASSERT_NE(0u, g_RenderStateManager.anythingDirty);
    Graphics_Flush();
    EXPECT_EQ(0u, g_RenderStateManager.anythingDirty);
    EXPECT_EQ(before + 1, g_FrameBatchCount) << "no batch, no draw";
    Graphics_FreeTexture(texture);
}

TEST_F(BatchTest, UnknownVertexFormatIsRefusedWithALoggedError)
{
    Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 3);
    // A copy by value, taken while the batch holds three vertices of a valid kind, shows that the
    // refused call changed neither the count nor the layout.
    const VertexBatch before = g_Batch;
    LogCapture log;
    const int id = kVertexFormatIdBit | 5;
    EXPECT_EQ(nullptr, Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, id, 8));
    EXPECT_EQ(before.count, g_Batch.count) << "the batch is untouched";
    EXPECT_EQ(before.vertexKind, g_Batch.vertexKind);
    EXPECT_EQ(before.stride, g_Batch.stride);
    BufferObjectHolder holder = {};
    EXPECT_FALSE(Graphics_CreateBufferObject(&holder, id, 8, 0));
    EXPECT_FALSE(Graphics_HasBufferObject(&holder)) << "nothing can draw from it";
    // The refused holder has a stride of 1, not 0, and can still be passed to
    // Graphics_DeleteBufferObject below.
    EXPECT_EQ(1, holder.stride);
    // One line comes from the refused reservation and one from the refused buffer object.
    EXPECT_EQ("Invalid vertex format: 0x1000005\nInvalid vertex format: 0x1000005\n", log.Text());
    Graphics_ReleaseVertices(3);
    Graphics_Flush();
    Graphics_DeleteBufferObject(&holder);
}

TEST_F(BatchTest, FormatAttributesFollowTheElementTypesAndCountUsages)
{
    VertexFormatElement elements[] = {{0, 3, 1, 1}, {12, 5, 2, 2}, {16, 2, 4, 4},
                                      {24, 2, 4, 8}, {32, 6, 4, 16}, {36, 9, 3, 32}};
    VertexFormat format = {};
    format.elementCount = 6;
    // The format only borrows this local array. The attributes are built separately and must be
    // freed with VertexFormat_FreeGLAttributes, which also clears the pointer.
    format.elements = elements;
    VertexFormat_BuildGLAttributes(&format);
    ASSERT_NE(nullptr, format.glAttributes);
    struct Expect
    {
        // The usage index counts earlier elements with the same usage, the third value of an
        // element, whatever their type. Elements three to five all have usage 4 and get 0, 1 and
        // 2, and the last, with usage 3, starts again at 0. Types 5 and 6 are both four unsigned
        // bytes and differ only in being normalised.
        uint32_t type;
        int components, normalised, usageIndex;
    } expect[] = {{GL_FLOAT, 3, 0, 0},         {GL_UNSIGNED_BYTE, 4, 1, 0}, {GL_FLOAT, 2, 0, 0},
                  {GL_FLOAT, 2, 0, 1},         {GL_UNSIGNED_BYTE, 4, 0, 2}, {GL_FLOAT, 4, 0, 0}};
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        const VertexFormatGLAttribute& a = format.glAttributes->entries[i];
        EXPECT_EQ(expect[i].type, a.glType);
        EXPECT_EQ(expect[i].components, a.components);
        EXPECT_EQ(expect[i].normalised, a.normalised);
        EXPECT_EQ(expect[i].usageIndex, a.usageIndex);
    }
    VertexFormat_FreeGLAttributes(&format);
    EXPECT_EQ(nullptr, format.glAttributes);
}

TEST_F(BatchTest, ClearAndDrawnTriangleReadBack)
{
    ClearTo(0xFF204060);
    EXPECT_EQ(0x204060u, ScreenPixel(5, 5) & kRGB);
    EXPECT_EQ(0x204060u, ScreenPixel(kWindowW - 1, kWindowH - 1) & kRGB);

    // A triangle over the top-left corner in room pixels (y down).
    auto* v = static_cast<VertexPC*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 3));
    // The slanted edge runs along x + y = 200. Points (20, 20) and (20, 150) add up to less and
    // lie inside; (180, 180) adds up to 360 and keeps the clear colour.
    v[0] = VertexPC{0, 0, 0, kBlue};
    v[1] = VertexPC{200, 0, 0, kBlue};
    v[2] = VertexPC{0, 200, 0, kBlue};
    Graphics_Flush();
    EXPECT_EQ(kBlue & kRGB, ScreenPixel(20, 20) & kRGB);
    EXPECT_EQ(kBlue & kRGB, ScreenPixel(20, 150) & kRGB) << "room y grows downwards";
    EXPECT_EQ(0x204060u, ScreenPixel(180, 180) & kRGB) << "outside the triangle";
}

TEST_F(BatchTest, TexturedQuadAndFrozenBufferDrawTheirPixels)
{
    ClearTo(0xFF000000);
    const uint8_t pixels[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    GLTexture* texture = Graphics_CreateTextureFromPixels(pixels, 2, 2, nullptr);
    auto* v = static_cast<VertexPCT*>(Graphics_AllocVertices(PRIM_TRIANGLESTRIP, texture, 24, 4));
    // VertexPCT begins with the texture coordinates, then the colour and the position, unlike
    // VertexPC, where the position comes first. The 2 x 2 texture covers 100 x 100 pixels, so each
    // texel is a 50-pixel square and the samples at 25 and 75 hit the centres.
    v[0] = VertexPCT{0, 0, 0xFFFFFFFF, 0, 0, 0};
    v[1] = VertexPCT{1, 0, 0xFFFFFFFF, 100, 0, 0};
    v[2] = VertexPCT{0, 1, 0xFFFFFFFF, 0, 100, 0};
    v[3] = VertexPCT{1, 1, 0xFFFFFFFF, 100, 100, 0};
    Graphics_Flush();
    EXPECT_EQ(0x0000FFu, ScreenPixel(25, 25) & kRGB);  // texel (0, 0): red
    EXPECT_EQ(0x00FF00u, ScreenPixel(75, 25) & kRGB);  // texel (1, 0): green
    EXPECT_EQ(0xFF0000u, ScreenPixel(25, 75) & kRGB);  // texel (0, 1): blue
    EXPECT_EQ(0xFFFFFFu, ScreenPixel(75, 75) & kRGB);

    const VertexPC quad[6] = {{150, 0, 0, kGreen},  {250, 0, 0, kGreen},   {250, 100, 0, kGreen},
                              {250, 100, 0, kGreen}, {150, 100, 0, kGreen}, {150, 0, 0, kGreen}};
    BufferObjectHolder holder = {};
    ASSERT_TRUE(Graphics_CreateBufferObject(&holder, 16, 6, 0));
    Graphics_UploadBufferObject(&holder, quad, sizeof(quad));
    ASSERT_TRUE(Graphics_HasBufferObject(&holder));
    const int before = g_FrameBatchCount;
    // Draws at once from the buffer object, so the pixel can be read without a Graphics_Flush.
    Graphics_DrawVertexBuffer(PRIM_TRIANGLELIST, 6, 16, nullptr, &holder);
    EXPECT_EQ(kGreen & kRGB, ScreenPixel(200, 50) & kRGB);
    EXPECT_EQ(before, g_FrameBatchCount) << "a frozen buffer is not a batch";
    Graphics_DeleteBufferObject(&holder);
    EXPECT_FALSE(Graphics_HasBufferObject(&holder));
    Graphics_FreeTexture(texture);
}
} // namespace

namespace
{
// A shape of the sequences below: a quad of four corners, or a plain triangle.
struct Piece
{
    bool quad;
    float x, y;
    uint32_t colour;
};

// Draws the pieces into one batch (quads as four vertices, or as six when asQuads is false), with
// a released spare triangle after the plain ones; returns the window's pixels.
std::vector<uint8_t> DrawPieces(const std::vector<Piece>& pieces, bool asQuads, int* draws)
{
    // Clears first so that two runs can be compared byte by byte, and flushes before taking the
    // count so that *draws covers only these pieces.
    Graphics_Clear(0xFF000000, 0, 3, 1.0f);
    Graphics_Flush();
    const int before = g_FrameBatchCount;
    for (const Piece& p : pieces)
    {
        // Corners top left, top right, bottom right, bottom left, with their own colours.
        const VertexPC c[4] = {{p.x, p.y, 0.0f, p.colour},
                               {p.x + 50.0f, p.y + 5.0f, 0.0f, p.colour ^ 0x00FF0000u},
                               {p.x + 45.0f, p.y + 60.0f, 0.0f, p.colour ^ 0x0000FF00u},
                               {p.x - 5.0f, p.y + 50.0f, 0.0f, p.colour ^ 0x000000FFu}};
        if (p.quad && asQuads)
        {
            auto* v = static_cast<VertexPC*>(Graphics_AllocQuads(nullptr, 16, 1));
            memcpy(v, c, sizeof c);
        }
        else if (p.quad)
        {
            auto* v = static_cast<VertexPC*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 6));
            // The split must follow the diagonal from corner 0 to corner 2, the one the batch uses
            // for quads. The corners differ in colour, so cutting along the other diagonal would
            // blend them differently and change the pixels.
            const int order[6] = {0, 1, 2, 2, 3, 0};
            for (int i = 0; i < 6; ++i)
                v[i] = c[order[i]];
        }
        else
        {
            auto* v = static_cast<VertexPC*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 6));
            v[0] = c[0];
            v[1] = c[2];
            v[2] = c[3];
            // The released slots go to the next piece, so a quad after a triangle also tests reuse
            // of the batch's tail.
            Graphics_ReleaseVertices(3); // reserved for the worst case, three written
        }
    }
    Graphics_Flush();
    *draws = g_FrameBatchCount - before;
    uint8_t* p = Graphics_ReadScreenPixels(0, 0, kWindowW, kWindowH);
    // Copies the window, 320 * 240 * 4 = 307200 bytes, because the engine's buffer has to go back
    // through MemoryManager_Free.
    std::vector<uint8_t> pixels(p, p + size_t(kWindowW) * kWindowH * 4);
    MemoryManager_Free(p);
    return pixels;
}
} // namespace

TEST_F(BatchTest, QuadsOfFourVerticesDrawTheSixVertexTrianglesInAnyMixture)
{
    // q1 and q2 overlap and q2 is translucent, so with blending on, a change in their drawing
    // order would show in the pixels.
    const Piece q1{true, 10, 10, 0xFF2040C0}, q2{true, 40, 30, 0xC0C02040}, t1{false, 120, 20, 0xFF40C020},
        t2{false, 150, 90, 0x80FFFFFF}, q3{true, 200, 120, 0xFF808080};
    const std::vector<Piece> sequences[] = {
        {q1, q2, q3},         // quads alone
        {t1, q1, q2},         // triangles first
        {q1, q2, t1, q3},     // triangles after quads, then quads again
        {t1, q1, t2, q2, q3}, // alternating
    };
    SetRenderState(RS_ALPHABLENDENABLE, 1);
    for (size_t i = 0; i < std::size(sequences); ++i)
    {
        SCOPED_TRACE(i);
        int quadDraws = 0, plainDraws = 0;
        const std::vector<uint8_t> quads = DrawPieces(sequences[i], true, &quadDraws);
        const std::vector<uint8_t> plain = DrawPieces(sequences[i], false, &plainDraws);
        EXPECT_EQ(0, memcmp(quads.data(), plain.data(), quads.size())) << "the same pixels";
        // One draw is expected for each sequence, including those where triangles and quads
        // alternate.
        EXPECT_EQ(1, quadDraws) << "quads join the triangle list";
        EXPECT_EQ(1, plainDraws);
    }
    // What the batch will draw, read back in drawing order.
    Graphics_AllocQuads(nullptr, 16, 2);
    // Two quads store 8 vertices but draw 12, as each becomes two triangles that share corners:
    // the second quad's 4 to 7 are drawn as 4, 5, 6, 6, 7, 4.
    EXPECT_EQ(8, g_Batch.count);
    ASSERT_EQ(12, Graphics_BatchDrawnCount());
    const int expected[12] = {0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4};
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(expected[k], Graphics_BatchDrawnVertex(k)) << k;
    Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 3);
    ASSERT_EQ(15, Graphics_BatchDrawnCount());
    // The plain triangle is stored as vertices 8, 9 and 10 and drawn at positions 12 to 14, so the
    // last position gives vertex 10.
    EXPECT_EQ(10, Graphics_BatchDrawnVertex(14)) << "the triangle after the quads";
    // The vertices were reserved but never written, so the batch is dropped instead of flushed.
    Graphics_ResetBatch();
    EXPECT_EQ(0, Graphics_BatchDrawnCount());
}
