/*
 * Drives the vertex format builder through its script routines: begin opens one format, each adder
 * appends an element to it, and end registers the result and returns its id. The tests look that
 * id up again and compare offsets, stride and bit masks with hand-computed values. The build in
 * progress and the table of finished formats outlive a single test, so the fixture closes and
 * frees both after each one. Expected ids are worked out from an id returned earlier in the same
 * test, not from fixed numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Function/Function_TestKit.h"
#include "Files/Buffer/Buffer_VertexFormat.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"

using fnkit::Call;
using fnkit::ErrorOf;

namespace
{
class VertexFormatTest : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        // Leave no format half built for the next test.
        try
        {
            // With no build open this raises an error, which is the usual case here and is
            // swallowed below.
            Call(F_VertexFormatEnd, {});
        }
        catch (const ZVLCXException&)
        {
        }
        // Comes after the end, because that call may just have registered one more format.
        FreeVertexFormatMap();
    }

    // Builds a format from adders that take no arguments and returns its id. The order of the list
    // is the order of the elements, and no other build may be open, since begin would then raise
    // an error.
    static int32_t Make(std::vector<TRoutine> adders)
    {
        Call(F_VertexFormatBegin, {});
        for (TRoutine add : adders)
            Call(add, {});
        return int32_t(Call(F_VertexFormatEnd, {}).real);
    }
};

TEST_F(VertexFormatTest, ElementsArePackedInOrderAndIdsCountUp)
{
    const fnkit::Result begun = Call(F_VertexFormatBegin, {});
    EXPECT_EQ(VALUE_REAL, begun.kind);
    EXPECT_EQ(-1.0, begun.real);
    Call(F_VertexFormatAddPosition, {});
    Call(F_VertexFormatAddColour, {});
    Call(F_VertexFormatAddTexcoord, {});
    const int32_t id = int32_t(Call(F_VertexFormatEnd, {}).real);
    // The running number stays within the low 24 bits, so masking those away must leave exactly
    // the constant.
    EXPECT_EQ(kVertexFormatIdBit, id & ~0xFFFFFF);

    VertexFormat* f = VertexFormat_Find(id);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(id, f->id);
    EXPECT_EQ(3, f->elementCount);
    // Position takes 8 bytes, colour 4 and the texture coordinate 8, which makes 20.
    EXPECT_EQ(20, f->stride);
    EXPECT_EQ(7u, f->elementBits);
    // One bit per usage: usages 1, 2 and 4 give 2 + 4 + 16 = 22, or 0x16.
    EXPECT_EQ(0x16u, f->usageMask);
    // Each offset is the sum of the sizes before it: 0, 8, then 8 + 4 = 12. Position and texture
    // coordinate share type 2 and differ only in usage.
    const int32_t offsets[] = {0, 8, 12}, types[] = {2, 5, 2}, usages[] = {1, 2, 4};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(offsets[i], f->elements[i].offset) << i;
        EXPECT_EQ(types[i], f->elements[i].type) << i;
        EXPECT_EQ(usages[i], f->elements[i].usage) << i;
        EXPECT_EQ(1u << i, f->elements[i].bit) << i;
    }
    ASSERT_NE(nullptr, f->glAttributes) << "the back end's description is made when the format is finished";
    EXPECT_EQ(3, f->glAttributes->count);

    // An empty format can be finished too; ids are never reused.
    const int32_t empty = Make({});
    EXPECT_EQ(id + 1, empty);
    ASSERT_NE(nullptr, VertexFormat_Find(empty));
    EXPECT_EQ(0, VertexFormat_Find(empty)->stride);
    Call(F_VertexFormatDelete, {double(empty)});
    // The deleted format had id + 1, so a counter that filled gaps would hand that number out
    // again here.
    EXPECT_EQ(id + 2, Make({F_VertexFormatAddNormal}));
}

TEST_F(VertexFormatTest, EveryAdderRefusesWithoutABuildAndPastThirtyTwoElements)
{
    struct Adder
    {
        const char* name;
        TRoutine add;
        // Bytes one element of this kind adds to the stride.
        int32_t size;
    } adders[] = {
        {"vertex_format_add_position", F_VertexFormatAddPosition, 8},
        {"vertex_format_add_position_3d", F_VertexFormatAddPosition3D, 12},
        {"vertex_format_add_colour", F_VertexFormatAddColour, 4},
        {"vertex_format_add_normal", F_VertexFormatAddNormal, 12},
        {"vertex_format_add_textcoord", F_VertexFormatAddTexcoord, 8},
    };
    for (const Adder& a : adders)
    {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(std::string(a.name) + "(): haven't started a new format.", ErrorOf(a.add, {}));
        Call(F_VertexFormatBegin, {});
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ("<no error>", ErrorOf(a.add, {}));
        // The 33rd add fails but leaves the build open, so the end below still returns a format.
        EXPECT_EQ(std::string(a.name) + "(): Too many elements", ErrorOf(a.add, {}));
        VertexFormat* f = VertexFormat_Find(int32_t(Call(F_VertexFormatEnd, {}).real));
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(32, f->elementCount) << "the refused add changed nothing";
        // Each element owns one bit by its index, so 32 elements use up the whole mask.
        EXPECT_EQ(0xFFFFFFFFu, f->elementBits);
        EXPECT_EQ(32 * a.size, f->stride);
        EXPECT_EQ(31 * a.size, f->elements[31].offset);
    }
}

TEST_F(VertexFormatTest, CustomElementsCheckTypeAndUsage)
{
    EXPECT_EQ("vertex_format_add_custom(): haven't started a new format.", ErrorOf(F_VertexFormatAddCustom, {1.0, 1.0}));
    Call(F_VertexFormatBegin, {});
    // Values just outside the accepted ends: further down type 6 and usage 14 are taken, while 7
    // and 15 are refused here.
    struct Case
    {
        double type, usage;
        const char* error;
    } cases[] = {
        {7, 1, "vertex_format_add_custom(): illegal types"},
        {0, 1, "vertex_format_add_custom(): illegal types"},
        {1, 15, "vertex_format_add_custom(): illegal usage"},
        {1, 0, "vertex_format_add_custom(): illegal usage"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.error, ErrorOf(F_VertexFormatAddCustom, {c.type, c.usage})) << c.type << "," << c.usage;
    Call(F_VertexFormatAddCustom, {1.0, 5.0});
    Call(F_VertexFormatAddCustom, {6.0, 6.0});
    Call(F_VertexFormatAddCustom, {4.0, 14.0});
    VertexFormat* f = VertexFormat_Find(int32_t(Call(F_VertexFormatEnd, {}).real));
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(3, f->elementCount) << "refused elements were not added";
    EXPECT_EQ(1, f->elements[0].type);
    EXPECT_EQ(4, f->elements[0].usage) << "usage 5 is stored as a texture coordinate";
    EXPECT_EQ(4, f->elements[1].usage) << "usage 6 too";
    EXPECT_EQ(14, f->elements[2].usage);
    // Types 1 and 6 take 4 bytes each and type 4 takes 16, so the last element starts at 8.
    EXPECT_EQ(4 + 4 + 16, f->stride);
    EXPECT_EQ(8, f->elements[2].offset);
}

TEST_F(VertexFormatTest, BuilderMisuseIsAnErrorThatKeepsTheBuild)
{
    EXPECT_EQ("vertex_format_end(): Can't end format, you haven't started one yet.", ErrorOf(F_VertexFormatEnd, {}));
    // The wrong argument count is refused before anything opens, otherwise the plain begin that
    // follows would fail.
    EXPECT_EQ("vertex_format_begin(): Illegal argument count", ErrorOf(F_VertexFormatBegin, {1.0}));
    Call(F_VertexFormatBegin, {});
    Call(F_VertexFormatAddPosition, {});
    EXPECT_EQ("vertex_format_begin(): Can't start a new format, still creating another one.",
              ErrorOf(F_VertexFormatBegin, {}));
    Call(F_VertexFormatAddColour, {});
    VertexFormat* f = VertexFormat_Find(int32_t(Call(F_VertexFormatEnd, {}).real));
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(2, f->elementCount) << "the refused begin kept the format being built";
    EXPECT_EQ(12, f->stride);
}

TEST_F(VertexFormatTest, DeletedFormatsAreNotFoundEvenFromTheCache)
{
    const int32_t a = Make({F_VertexFormatAddPosition});
    ASSERT_NE(nullptr, VertexFormat_Find(a)); // now cached
    Call(F_VertexFormatDelete, {double(a)});
    EXPECT_EQ(nullptr, VertexFormat_Find(a));
    // Unknown ids are ignored.
    EXPECT_EQ("<no error>", ErrorOf(F_VertexFormatDelete, {double(a)}));
    EXPECT_EQ("<no error>", ErrorOf(F_VertexFormatDelete, {-1.0}));
}

TEST_F(VertexFormatTest, IdsSharingABucketAreAllFound)
{
    std::vector<int32_t> ids;
    // It takes 129 consecutive ids for the first and the last to lie 128 apart, the distance at
    // which the test expects a shared bucket.
    for (int i = 0; i < 129; ++i)
        ids.push_back(Make({F_VertexFormatAddPosition3D}));
    ASSERT_EQ(ids.front() + 128, ids.back());
    EXPECT_EQ(ids.front(), VertexFormat_Find(ids.front())->id);
    EXPECT_EQ(ids.back(), VertexFormat_Find(ids.back())->id);
    // Removing the head of the bucket keeps its tail reachable, and the reverse.
    Call(F_VertexFormatDelete, {double(ids.front())});
    EXPECT_EQ(nullptr, VertexFormat_Find(ids.front()));
    ASSERT_NE(nullptr, VertexFormat_Find(ids.back()));
    // This id is also ids[1] + 128, so those two form a second pair like the first and last ids.
    const int32_t third = Make({F_VertexFormatAddPosition}); // id + 129: next bucket over
    ASSERT_NE(nullptr, VertexFormat_Find(ids[1]));
    Call(F_VertexFormatDelete, {double(ids.back())});
    EXPECT_NE(nullptr, VertexFormat_Find(ids[1]));
    EXPECT_NE(nullptr, VertexFormat_Find(third));
    EXPECT_EQ(nullptr, VertexFormat_Find(ids.back()));
}

TEST_F(VertexFormatTest, FreeAllEmptiesTheRegistry)
{
    const int32_t a = Make({F_VertexFormatAddPosition});
    const int32_t b = Make({F_VertexFormatAddColour});
    // This lookup leaves b as the latest one found, so the null expected for b after the free
    // covers a remembered result too.
    ASSERT_NE(nullptr, VertexFormat_Find(b));
    // Nothing is queued in the batch here, so the flush draws nothing.
    VertexFormat_FreeAll();
    EXPECT_EQ(nullptr, VertexFormat_Find(a));
    EXPECT_EQ(nullptr, VertexFormat_Find(b));
    EXPECT_EQ(b + 1, Make({})) << "the id counter keeps growing";
}
} // namespace
