// The buffer table and the buffer built-ins, called through the registry as scripts call them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../Function/Function_TestKit.h"
#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Buffer/Buffer_VertexFormat.h"
#include "Files/Buffer/IBuffer.h"
#include "kit/Kit_Capture.h"
#include "Platform/Mutex.h"

using fnkit::Arg;
using fnkit::Result;

namespace
{
// Hands the buffer module's registration function along with the name, so a test needs no
// registration step of its own. Some callers drop the returned routine and call this only for that
// effect.
TRoutine Fn(const char* name)
{
    return fnkit::Registered(name, Buffer_RegisterBuiltins);
}

// The result has to be read by its kind: reals and Booleans are checked through real, while int32,
// int64 and pointer results are checked through i64.
Result B(const char* name, std::vector<Arg> args = {})
{
    return fnkit::Call(Fn(name), std::move(args));
}

// Gives the text of the error the call reports, or "<no error>" when there is none. This is a full
// call with its side effects, so a test that wants both the message and the result runs the
// built-in twice.
std::string ErrorOf(const char* name, std::vector<Arg> args)
{
    return fnkit::ErrorOf(Fn(name), std::move(args));
}

// The result with errors suppressed; raised tells whether one was reported.
Result Quiet(const char* name, std::vector<Arg> args, bool* raised)
{
    // With errors suppressed, a failing built-in returns to the caller instead of throwing, and
    // this is what makes the value it leaves behind visible.
    g_SuppressErrors = true;
    // Cleared before the call so that an error from earlier work can't be taken for one from this
    // call.
    g_ErrorRaised = false;
    Result r = B(name, std::move(args));
    *raised = g_ErrorRaised;
    // Both flags go back to false and not to their former values, so a caller can't keep its own
    // suppression going across this call.
    g_SuppressErrors = false;
    g_ErrorRaised = false;
    return r;
}

// Swaps the release console for a capture while alive.
class LogCapture
{
  public:
    // The old console is saved in the initializer list, before the body replaces it. The
    // destructor puts it back before m_capture is destroyed, so the global never points to a dead
    // capture. Captures must end in the reverse order of their creation.
    LogCapture() : m_saved(g_ReleaseConsole) { g_ReleaseConsole = &m_capture; }
    ~LogCapture() { g_ReleaseConsole = m_saved; }
    const std::string& Text() const { return m_capture.text; }

  private:
    kit::CaptureConsole m_capture;
    tagIConsole* m_saved;
};

// Gives each test an empty buffer table, so the first buffer a test creates has id 0 and the tests
// can write ids as plain numbers. The table is global, which is why it is cleared both before and
// after a test.
class BufferTableTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Called for registration alone, before the table is touched; the registration test shows
        // that g_pBufferMutex exists once this has run.
        Fn("buffer_create");
        Buffer_DeleteAll();
    }
    void TearDown() override { Buffer_DeleteAll(); }

    // Returns the id as a real, the form in which scripts hold it and in which it goes back into
    // the next call. The defaults give a grow buffer whose alignment of 1 adds no padding.
    static double Create(double size, double kind = BUFFER_GROW, double alignment = 1)
    {
        return B("buffer_create", {size, kind, alignment}).real;
    }
};

TEST(BufferRegistration, TheBuiltinsRegisterInTheirOrder)
{
    // Name and argument count of each built-in in registration order. The position matters as much
    // as the name: an entry inserted or moved shifts those after it, and each of them then fails.
    // The loop ends with this list, so a built-in registered after the last entry goes unnoticed.
    const std::vector<std::pair<const char*, int32_t>> golden = {
        {"buffer_create", 3},
        {"buffer_delete", 1},
        {"buffer_write", 3},
        {"buffer_read", 2},
        {"buffer_poke", 4},
        {"buffer_peek", 3},
        {"buffer_seek", 3},
        {"buffer_save", 2},
        {"buffer_save_ext", 4},
        {"buffer_load", 1},
        {"buffer_load_ext", 3},
        {"buffer_load_partial", 5},
        {"buffer_save_async", 4},
        {"buffer_load_async", 4},
        {"buffer_async_group_begin", 1},
        {"buffer_async_group_end", 0},
        {"buffer_async_group_option", 2},
        {"buffer_copy", 5},
        {"buffer_exists", 1},
        {"buffer_get_type", 1},
        {"buffer_get_alignment", 1},
        {"buffer_fill", 5},
        {"buffer_get_size", 1},
        {"buffer_tell", 1},
        {"buffer_resize", 2},
        {"buffer_md5", 3},
        {"buffer_sha1", 3},
        {"buffer_crc32", 3},
        {"buffer_base64_encode", 3},
        {"buffer_base64_decode", 1},
        {"buffer_base64_decode_ext", 3},
        {"buffer_sizeof", 1},
        {"buffer_get_address", 1},
        {"buffer_get_surface", 3},
        {"buffer_set_surface", 3},
        {"buffer_set_used_size", 2},
        {"buffer_create_from_vertex_buffer", 3},
        {"buffer_create_from_vertex_buffer_ext", 5},
        {"buffer_copy_from_vertex_buffer", 5},
        {"buffer_compress", 3},
        {"buffer_decompress", 1},
    };
    Fn("buffer_create");
    int32_t first = -1;
    // Positions are counted from where buffer_create landed, so entries that other modules
    // registered earlier don't disturb the comparison. Without this index the loop would mean
    // nothing, hence ASSERT.
    ASSERT_TRUE(BuiltinRegistry_Find("buffer_create", &first));
    for (size_t i = 0; i < golden.size(); ++i)
    {
        SCOPED_TRACE(golden[i].first);
        const char* name = nullptr;
        TRoutine f = nullptr;
        int32_t argc = 0;
        BuiltinRegistry_Get(first + int32_t(i), &name, &f, &argc);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, golden[i].first);
        EXPECT_EQ(argc, golden[i].second);
    }
    ASSERT_NE(g_pBufferMutex, nullptr);
    // The second lock on the same thread must succeed, because code that holds the mutex may call
    // other code that takes it too. Each lock needs its own unlock.
    EXPECT_TRUE(g_pBufferMutex->Lock());
    EXPECT_TRUE(g_pBufferMutex->Lock()) << "recursive";
    g_pBufferMutex->Unlock();
    g_pBufferMutex->Unlock();
}

TEST_F(BufferTableTest, IdsAreReusedLowestFirstAndStayValidWhenTheTableGrows)
{
    EXPECT_EQ(0.0, Create(0)) << "size 0 is allowed";
    EXPECT_EQ(1.0, Create(4));
    EXPECT_EQ(2.0, Create(4));
    // Id 1 is freed before id 0, yet the next two buffers get 0 and then 1. A queue of freed ids
    // would hand out 1 first. With 0, 1 and 2 taken again, the next id is 3.
    B("buffer_delete", {1.0});
    B("buffer_delete", {0.0});
    EXPECT_EQ(0.0, Create(4));
    EXPECT_EQ(1.0, Create(4));
    EXPECT_EQ(3.0, Create(4));

    int32_t capacity = 0;
    EXPECT_EQ(4, Buffer_CountLive(&capacity));
    EXPECT_EQ(32, capacity);
    std::vector<IBuffer*> before;
    for (int32_t id = 0; id < 32; ++id)
    {
        // Ids 0 to 3 are already live, so only 4 to 31 are created here, which fills the table to
        // its capacity of 32.
        if (id >= 4)
        {
            ASSERT_EQ(double(id), Create(8));
        }
        before.push_back(Buffer_ByIndex(id));
        // Each buffer gets its own id as its first byte. After the table has grown, reading the
        // byte back shows that an id still leads to the same contents.
        Arg mark{double(id)};
        Buffer_ByIndex(id)->Poke(0, BUFFER_U8, &mark.value);
    }
    EXPECT_EQ(32, Buffer_CountLive(&capacity));
    EXPECT_EQ(32, capacity);
    // All 32 slots are taken, so this create has to enlarge the table, and its capacity doubles to
    // 64.
    EXPECT_EQ(32.0, Create(8)) << "the 33rd live buffer";
    EXPECT_EQ(33, Buffer_CountLive(&capacity));
    EXPECT_EQ(64, capacity);
    for (int32_t id = 0; id < 32; ++id)
    {
        // Growing may move the table but not the buffer objects, so an IBuffer pointer obtained
        // earlier stays usable.
        EXPECT_EQ(before[size_t(id)], Buffer_ByIndex(id));
        EXPECT_EQ(id, int32_t(B("buffer_peek", {double(id), 0.0, double(BUFFER_U8)}).i64));
    }
    // Three ways to miss: 33 is within the capacity but its slot is empty, 64 is the first index
    // past the end, and -1 lies below the start.
    EXPECT_EQ(nullptr, Buffer_ByIndex(33));
    EXPECT_EQ(nullptr, Buffer_ByIndex(64));
    EXPECT_EQ(nullptr, Buffer_ByIndex(-1));
}

TEST_F(BufferTableTest, AReservedSlotIsNeitherEmptyNorABuffer)
{
    // Takes a slot without putting a buffer in it. Lookup then gives null as for an empty slot, so
    // a null from Buffer_ByIndex doesn't prove that the id is free to be handed out.
    const int32_t reserved = Buffer_AllocSlot();
    EXPECT_EQ(0, reserved);
    EXPECT_EQ(nullptr, Buffer_ByIndex(reserved));
    EXPECT_EQ(1.0, Create(4)) << "the reservation is skipped";
    EXPECT_FALSE(B("buffer_exists", {0.0}).real);
    B("buffer_delete", {0.0});
    EXPECT_EQ(2.0, Create(4)) << "deleting a reservation frees nothing";
}

TEST_F(BufferTableTest, DeletingWhatIsNoBufferIsSilent)
{
    Create(4);
    Create(4);
    B("buffer_delete", {1.0});
    // A negative id, the id just deleted, one beyond the live buffers and one far outside the
    // table. None may report an error, and buffer 0 must survive all four calls.
    for (double id : {-1.0, 1.0, 40.0, 1e6})
    {
        SCOPED_TRACE(id);
        EXPECT_EQ("<no error>", ErrorOf("buffer_delete", {id}));
    }
    EXPECT_NE(nullptr, Buffer_ByIndex(0));

    // Sets the count by hand to act as two users that still need the buffer. The delete is refused
    // with that number in the message, and goes through once the count is back at 0.
    Buffer_ByIndex(0)->m_userCount = 2;
    EXPECT_EQ("Cannot delete buffer, it's in use by 2 others", ErrorOf("buffer_delete", {0.0}));
    EXPECT_NE(nullptr, Buffer_ByIndex(0)) << "a buffer with pending loads stays";
    Buffer_ByIndex(0)->m_userCount = 0;
    B("buffer_delete", {0.0});
    EXPECT_EQ(nullptr, Buffer_ByIndex(0));
}

TEST_F(BufferTableTest, CreateChecksSizeAlignmentAndKind)
{
    struct Case
    {
        double size, kind, alignment;
        const char* error;
    };
    // Alignments 0 and 1025 are refused, and the kinds 5 and -1 lie just outside the range 0 to 4
    // that the loop further down accepts.
    const Case cases[] = {
        {-1, BUFFER_GROW, 1, "buffer_create: Illegal size -1"},
        {8, BUFFER_GROW, 0, "buffer_create: Illegal alignment size 0"},
        {8, BUFFER_GROW, 1025, "buffer_create: Illegal alignment size 1025"},
        {8, 5, 1, "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
                  "buffer_vbuffer"},
        {8, -1, 1, "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
                   "buffer_vbuffer"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.error);
        // The first call checks the message, the second the -1 that a script receives when the
        // error is suppressed.
        EXPECT_EQ(c.error, ErrorOf("buffer_create", {c.size, c.kind, c.alignment}));
        bool raised = false;
        EXPECT_EQ(-1.0, Quiet("buffer_create", {c.size, c.kind, c.alignment}, &raised).real);
        EXPECT_TRUE(raised);
    }
    EXPECT_EQ(0, Buffer_CountLive(nullptr)) << "a refused kind keeps no slot";

    // The size of 8 is already a multiple of the rounded alignment 4, so it is reported unchanged
    // for each kind.
    for (double kind : {0.0, 1.0, 2.0, 3.0, 4.0})
    {
        const double id = Create(8, kind, 3);
        EXPECT_EQ(kind, B("buffer_get_type", {id}).real);
        EXPECT_EQ(4.0, B("buffer_get_alignment", {id}).real) << "3 rounds up to 4";
        EXPECT_EQ(8.0, B("buffer_get_size", {id}).real);
    }
}

TEST_F(BufferTableTest, ExistenceAndKindQueriesNeverReport)
{
    // The table was empty, so this is buffer 0, and the cases below spell the id 0 in different
    // value kinds. A pointer holding 0 is still no id: the kind decides, not only the bits.
    const double id = Create(4);
    struct Case
    {
        Arg value;
        bool exists;
        const char* why;
    };
    const Case cases[] = {
        {Arg(id), true, "a real"},
        {Arg::Of(VALUE_INT32, 0), true, "an int32"},
        {Arg::Of(VALUE_INT64, 0), true, "an int64"},
        {Arg::Of(VALUE_BOOL, 0), true, "a Boolean false names buffer 0"},
        {Arg("0"), true, "a text of the id"},
        {Arg("zero"), false, "a text that is no number"},
        {Arg::Of(VALUE_UNDEFINED, 0), false, "undefined"},
        {Arg::Of(VALUE_PTR, 0), false, "a pointer"},
        {Arg(7.0), false, "no such buffer"},
        {Arg(-1.0), false, "a negative id"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const Result e = B("buffer_exists", {c.value});
        EXPECT_EQ(uint32_t(VALUE_BOOL), e.kind);
        EXPECT_EQ(c.exists ? 1.0 : 0.0, e.real);
        // Unlike most built-ins that take an id, the type and alignment queries answer -1 for a
        // bad one and report nothing, so scripts can use them as probes.
        EXPECT_EQ("<no error>", ErrorOf("buffer_get_type", {c.value}));
        EXPECT_EQ(c.exists ? double(BUFFER_GROW) : -1.0, B("buffer_get_type", {c.value}).real);
        EXPECT_EQ(c.exists ? 1.0 : -1.0, B("buffer_get_alignment", {c.value}).real);
    }
}

TEST_F(BufferTableTest, BadIdsAreReportedByEveryBuiltinThatTakesOne)
{
    struct Case
    {
        const char* name;
        std::vector<Arg> args;
        double quietResult; // the result left when the error is suppressed; NaN: not a real
    };
    // NaN marks the rows whose result must be undefined. It never equals anything, itself
    // included, so the loop has to test for it with isnan.
    const double u = std::nan("");
    // The table is empty here, so id 5 is bad throughout. What is left after a suppressed error
    // differs by built-in: -1, 0 or undefined, and scripts may depend on which.
    const std::vector<Case> cases = {
        {"buffer_write", {5.0, 1.0, 1.0}, -1},     {"buffer_read", {5.0, 1.0}, 0},
        {"buffer_poke", {5.0, 0.0, 1.0, 1.0}, u},  {"buffer_peek", {5.0, 0.0, 1.0}, u},
        {"buffer_seek", {5.0, 0.0, 0.0}, -1},      {"buffer_save", {5.0, "x.bin"}, u},
        {"buffer_save_ext", {5.0, "x", 0.0, 1.0}, u}, {"buffer_load_ext", {5.0, "x", 0.0}, u},
        {"buffer_load_partial", {5.0, "x", 0.0, 1.0, 0.0}, u}, {"buffer_fill", {5.0, 0.0, 1.0, 1.0, 1.0}, u},
        {"buffer_get_size", {5.0}, -1},            {"buffer_tell", {5.0}, -1},
        {"buffer_resize", {5.0, 8.0}, u},          {"buffer_md5", {5.0, 0.0, 1.0}, u},
        {"buffer_sha1", {5.0, 0.0, 1.0}, u},       {"buffer_crc32", {5.0, 0.0, 1.0}, u},
        {"buffer_base64_encode", {5.0, 0.0, 1.0}, u}, {"buffer_base64_decode_ext", {5.0, "AA==", 0.0}, u},
        {"buffer_get_surface", {5.0, 0.0, 0.0}, u}, {"buffer_set_surface", {5.0, 0.0, 0.0}, u},
        {"buffer_set_used_size", {5.0, 1.0}, u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ("Illegal Buffer Index 5", ErrorOf(c.name, c.args));
        bool raised = false;
        const Result r = Quiet(c.name, c.args, &raised);
        EXPECT_TRUE(raised);
        if (std::isnan(c.quietResult))
            EXPECT_EQ(uint32_t(VALUE_UNDEFINED), r.kind);
        else
        {
            EXPECT_EQ(uint32_t(VALUE_REAL), r.kind);
            EXPECT_EQ(c.quietResult, r.real);
        }
    }
    // Kept out of the table because its suppressed result is neither a real nor undefined but a
    // pointer of value 0. The compress pair follows separately as well, since its messages carry a
    // prefix and leave out the index.
    EXPECT_EQ("Illegal Buffer Index 5", ErrorOf("buffer_get_address", {5.0}));
    bool raised = false;
    const Result address = Quiet("buffer_get_address", {5.0}, &raised);
    EXPECT_EQ(uint32_t(VALUE_PTR), address.kind);
    EXPECT_EQ(0, address.i64) << "a null pointer";
    EXPECT_EQ("Error in buffer_compress(): Illegal Buffer Index", ErrorOf("buffer_compress", {5.0, 0.0, -1.0}));
    EXPECT_EQ("Error in buffer_decompress(): Illegal Buffer Index", ErrorOf("buffer_decompress", {5.0}));
    EXPECT_EQ(-1.0, Quiet("buffer_compress", {5.0, 0.0, -1.0}, &raised).real);

    const double id = Create(4);
    // With a valid buffer the surface is the next thing checked. In the table above surface 0 went
    // unmentioned, because the bad buffer id was reported first.
    EXPECT_EQ("surface does not exist 77", ErrorOf("buffer_get_surface", {id, 77.0, 0.0}));
    EXPECT_EQ("surface does not exist 77", ErrorOf("buffer_set_surface", {id, 77.0, 0.0}));
}

TEST_F(BufferTableTest, ReadsAndWritesAtTheEndOfFixedAndFastBuffers)
{
    // Both buffers are 2 bytes long. The S16 fills the fixed one exactly, so even one more byte
    // finds no room and gives -2.
    const double fixed = Create(2, BUFFER_FIXED);
    const double fast = Create(2, BUFFER_FAST);
    EXPECT_EQ(0.0, B("buffer_write", {fixed, double(BUFFER_S16), -2.0}).real);
    EXPECT_EQ(-2.0, B("buffer_write", {fixed, double(BUFFER_U8), 1.0}).real) << "no room";
    // A fast buffer refuses the S16 with -4 although 2 bytes are free, and its seek stays at 0.
    // The U8 after it is accepted and keeps 258 - 256 = 2.
    EXPECT_EQ(-4.0, B("buffer_write", {fast, double(BUFFER_S16), 1.0}).real);
    EXPECT_EQ(0.0, B("buffer_tell", {fast}).real) << "nothing written";
    EXPECT_EQ(0.0, B("buffer_write", {fast, double(BUFFER_U8), 258.0}).real);

    // Reading past the end of a fixed buffer is an error, while the same read on the fast buffer
    // below silently gives 0.
    EXPECT_EQ("Attempting to read from outside the buffer, returning 0",
              ErrorOf("buffer_read", {fixed, double(BUFFER_U8)}));
    bool raised = false;
    Result r = Quiet("buffer_read", {fixed, double(BUFFER_U8)}, &raised);
    EXPECT_TRUE(raised);
    EXPECT_EQ(uint32_t(VALUE_REAL), r.kind);
    EXPECT_EQ(0.0, r.real) << "not -3";

    // Moves to offset 2, the end of the fast buffer; after the single U8 its seek stood at 1,
    // where a read would still have been inside.
    B("buffer_seek", {fast, 0.0, 2.0});
    EXPECT_EQ("<no error>", ErrorOf("buffer_read", {fast, double(BUFFER_U8)}));
    r = B("buffer_read", {fast, double(BUFFER_U8)});
    EXPECT_EQ(uint32_t(VALUE_REAL), r.kind);
    EXPECT_EQ(0.0, r.real);

    // Peeking past the end differs by kind too: the fixed buffer leaves undefined, the fast one a
    // real 0.
    EXPECT_EQ(uint32_t(VALUE_UNDEFINED), B("buffer_peek", {fixed, 2.0, double(BUFFER_U8)}).kind);
    r = B("buffer_peek", {fast, 2.0, double(BUFFER_U8)});
    EXPECT_EQ(uint32_t(VALUE_REAL), r.kind);
    EXPECT_EQ(0.0, r.real);
    r = B("buffer_peek", {fast, 0.0, double(BUFFER_U8)});
    EXPECT_EQ(2.0, r.real) << "the low byte of 258";
    // Back to the start to read the S16 written first. It returns as an int32 with its sign kept,
    // not as a real.
    B("buffer_seek", {fixed, 0.0, 0.0});
    r = B("buffer_read", {fixed, double(BUFFER_S16)});
    EXPECT_EQ(uint32_t(VALUE_INT32), r.kind);
    EXPECT_EQ(-2, int32_t(r.i64));

    // Strings and texts have no fixed width, so their size is 0, the same answer an unknown type
    // such as 99 gets.
    EXPECT_EQ(0.0, B("buffer_sizeof", {double(BUFFER_STRING)}).real);
    EXPECT_EQ(0.0, B("buffer_sizeof", {double(BUFFER_TEXT)}).real);
    EXPECT_EQ(8.0, B("buffer_sizeof", {double(BUFFER_U64)}).real);
    EXPECT_EQ(0.0, B("buffer_sizeof", {99.0}).real);
}

TEST_F(BufferTableTest, UsedSizeOnlyRisesAndStaysWithinTheSize)
{
    const double id = Create(10, BUFFER_FIXED);
    IBuffer* b = Buffer_ByIndex(int32_t(id));
    B("buffer_set_used_size", {id, 4.0});
    EXPECT_EQ(4, b->m_usedSize);
    B("buffer_set_used_size", {id, 2.0});
    EXPECT_EQ(4, b->m_usedSize) << "never lowered";
    // 50 is cut to the size of 10. The call thus moves the used size only upwards, from 4 to 10,
    // and the refused -3 afterwards leaves it at 10.
    B("buffer_set_used_size", {id, 50.0});
    EXPECT_EQ(10, b->m_usedSize) << "at most the size";
    EXPECT_EQ("Illegal size passed to buffer_set_used_size -3", ErrorOf("buffer_set_used_size", {id, -3.0}));
    EXPECT_EQ(10, b->m_usedSize);

    B("buffer_resize", {id, 20.0});
    EXPECT_EQ(20.0, B("buffer_get_size", {id}).real);
    const Result address = B("buffer_get_address", {id});
    EXPECT_EQ(uint32_t(VALUE_PTR), address.kind);
    // Compared with m_pData as it stands after the resize. The IBuffer pointer was fetched before
    // it and is still valid.
    EXPECT_EQ(reinterpret_cast<int64_t>(b->m_pData), address.i64);
}

TEST_F(BufferTableTest, CopyNamesTheBufferThatIsWrong)
{
    const double a = Create(4);
    const double b = Create(4);
    // The other id is valid here, so the message can only mean the source; the next line turns
    // this round. With both wrong, the source is reported.
    EXPECT_EQ("Illegal Source Buffer Index 9", ErrorOf("buffer_copy", {9.0, 0.0, 4.0, b, 0.0}));
    EXPECT_EQ("Illegal Destination Buffer Index 9", ErrorOf("buffer_copy", {a, 0.0, 4.0, 9.0, 0.0}));
    EXPECT_EQ("Illegal Source Buffer Index 9", ErrorOf("buffer_copy", {9.0, 0.0, 4.0, 9.0, 0.0})) << "source first";
    EXPECT_EQ("Source and Destination buffers can't be the same", ErrorOf("buffer_copy", {a, 0.0, 4.0, a, 0.0}));
    const Result ok = B("buffer_copy", {a, 0.0, 4.0, b, 0.0});
    EXPECT_EQ(uint32_t(VALUE_REAL), ok.kind);
    EXPECT_EQ(0.0, ok.real);
}

TEST_F(BufferTableTest, LoadsThatFindNothingAnswerMinusOneAndLog)
{
    for (const char* name : {"http://example.com/a.bin", "https://example.com/a.bin", "no/such/file.bin"})
    {
        SCOPED_TRACE(name);
        // A new capture for each name, so the message logged for an earlier name can't satisfy the
        // check for a later one.
        LogCapture log;
        EXPECT_EQ(-1.0, B("buffer_load", {name}).real);
        EXPECT_NE(log.Text().find(std::string("ERROR!!! :: Failed to open file: ") + name + " for buffer_load()\n"),
                  std::string::npos)
            << log.Text();
    }
    EXPECT_EQ(0, Buffer_CountLive(nullptr)) << "the empty buffer is destroyed";
}

TEST_F(BufferTableTest, ASaveThatCannotBeWrittenAnswersMinusOneAndLogs)
{
    const double id = Create(4);
    // Puts 4 bytes into the buffer so that there is something to save and the failure comes from
    // the name, not from empty contents.
    B("buffer_write", {id, double(BUFFER_U32), 7.0});
    LogCapture log;
    // A name that would leave the save area is refused by the file layer: nothing is written.
    EXPECT_EQ(-1.0, B("buffer_save", {id, "../outside.bin"}).real);
    EXPECT_NE(log.Text().find("buffer_save: unable to write ../outside.bin"), std::string::npos) << log.Text();
}

TEST_F(BufferTableTest, EmptyResultsMakeNoBuffer)
{
    // The size is 16 but nothing has been written, so the used size is 0. Compressing goes by the
    // used size and answers -1 without an error, since an empty result is no fault.
    const double id = Create(16);
    EXPECT_EQ("<no error>", ErrorOf("buffer_compress", {id, 0.0, -1.0}));
    EXPECT_EQ(-1.0, B("buffer_compress", {id, 0.0, -1.0}).real) << "used size 0";
    EXPECT_EQ(-1.0, B("buffer_decompress", {id}).real);
    EXPECT_EQ("<no error>", ErrorOf("buffer_base64_decode", {""}));
    EXPECT_EQ(-1.0, B("buffer_base64_decode", {""}).real);
    // The one live buffer is the source; none of the calls above added another.
    EXPECT_EQ(1, Buffer_CountLive(nullptr));
}

TEST_F(BufferTableTest, EngineWritersReportBadIds)
{
    const int32_t id = Buffer_Create(0, BUFFER_GROW, 1);
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    // Writes at the seek, as scripts do: the buffer grows from size 0 and the seek goes to 5. The
    // single U8 that follows brings the used size to 6.
    EXPECT_EQ(0, Buffer_WriteBytes(id, bytes, 5));
    EXPECT_EQ(5, Buffer_ByIndex(id)->m_seek);
    RValue v = Arg(9.0).value;
    EXPECT_EQ(0, Buffer_WriteValue(id, BUFFER_U8, &v));
    EXPECT_EQ(6, Buffer_ByIndex(id)->m_usedSize);
    g_SuppressErrors = true;
    g_ErrorRaised = false;
    EXPECT_EQ(-1, Buffer_WriteBytes(77, bytes, 5));
    EXPECT_TRUE(g_ErrorRaised);
    // Cleared between the two calls so that the second has to raise the flag itself.
    g_ErrorRaised = false;
    EXPECT_EQ(-1, Buffer_WriteValue(77, BUFFER_U8, &v));
    EXPECT_TRUE(g_ErrorRaised);
    // Suppression has to be off before the try block, or the bad id would give -1 again instead of
    // the exception expected there.
    g_SuppressErrors = false;
    g_ErrorRaised = false;
    try
    {
        Buffer_WriteBytes(77, bytes, 5);
        ADD_FAILURE() << "no error";
    }
    catch (const ZVLCXException& e)
    {
        EXPECT_STREQ("Illegal Buffer Index 77", e.Text());
    }
}

TEST_F(BufferTableTest, BuffersFromMemoryTakeTheBlockOrCopyIt)
{
    // Allocated through the memory manager because the buffer takes the block over and later
    // releases it; memory from another source would not fit that.
    uint8_t* block = static_cast<uint8_t*>(MemoryManager_Alloc(6, __FILE__, __LINE__, false));
    memcpy(block, "abcdef", 6);
    // The block is kept as it is: its size stays 6 although the alignment is 8, so nothing is
    // rounded up or moved.
    const int32_t standard = Buffer_CreateFromMemory(block, 6, true, BUFFER_WRAP, 8);
    IBuffer* s = Buffer_ByIndex(standard);
    EXPECT_EQ(block, s->m_pData) << "taken over as it is";
    EXPECT_EQ(6, s->m_size);
    EXPECT_EQ(6, s->m_usedSize);
    EXPECT_EQ(0, s->m_seek);
    EXPECT_EQ(8, s->m_alignment);

    uint8_t* copied = static_cast<uint8_t*>(MemoryManager_Alloc(3, __FILE__, __LINE__, false));
    memcpy(copied, "xyz", 3);
    // A fast buffer gets its own copy, so the block must not be used after this call, and the
    // contents are compared with the literal instead.
    const int32_t fast = Buffer_CreateFromMemory(copied, 3, true, BUFFER_FAST, 1); // frees the block
    IBuffer* f = Buffer_ByIndex(fast);
    EXPECT_EQ(0, memcmp(f->m_pData, "xyz", 3));
    EXPECT_EQ(3, f->m_usedSize);
    EXPECT_EQ(3, f->m_seek) << "the copy leaves the seek at the end";
}

// ---- Vertex buffers ----

class BufferVertexTest : public BufferTableTest
{
  protected:
    void SetUp() override
    {
        BufferTableTest::SetUp();
        m_format = MakeFormat();
    }
    // Undoes the setup in reverse: vertex buffers first, since they refer to formats by id, then
    // the formats, then the plain buffers through the base class.
    void TearDown() override
    {
        VertexBuffer_DeleteAll();
        FreeVertexFormatMap();
        BufferTableTest::TearDown();
    }

    // A format is built between begin and end, and only end gives its id. One position is two
    // floats, hence the 8 bytes that the sizes and offsets in these tests rest on.
    static int32_t MakeFormat()
    {
        fnkit::Call(F_VertexFormatBegin, {});
        fnkit::Call(F_VertexFormatAddPosition, {});
        return int32_t(fnkit::Call(F_VertexFormatEnd, {}).real); // 8 bytes a vertex
    }

    // A vertex buffer of count positions (i, 100 + i).
    int32_t Filled(int count)
    {
        // 256 bytes hold 32 vertices of 8 bytes, far more than the tests ask for. The positions
        // have to be written between begin, which sets the format, and end.
        const int32_t vb = int32_t(fnkit::Call(F_VertexCreateBufferExt, {256.0}).real);
        fnkit::Call(F_VertexBegin, {double(vb), double(m_format)});
        for (int i = 0; i < count; ++i)
            fnkit::Call(F_VertexPosition, {double(vb), double(i), double(100 + i)});
        fnkit::Call(F_VertexEnd, {double(vb)});
        return vb;
    }

    static float FloatAt(const IBuffer* b, int32_t offset)
    {
        float f;
        // Copied bytewise because the offset may be unaligned, as with 2 in the fixed buffer
        // below. Nothing checks the range: offset + 4 must lie within the data.
        memcpy(&f, b->m_pData + offset, 4);
        return f;
    }

    int32_t m_format = -1;
};

TEST_F(BufferVertexTest, EachBuiltinReportsTheFirstFailureInItsOrder)
{
    const int32_t full = Filled(3);
    const int32_t empty = int32_t(fnkit::Call(F_VertexCreateBufferExt, {256.0}).real);
    const int32_t frozen = Filled(2);
    // Sets the state directly, making the buffer frozen and empty at once, so its error shows
    // which check runs first.
    VertexBuffer_Get(frozen)->frozen = 1; // also empty: frozen comes first
    VertexBuffer_Get(frozen)->vertexCount = 0;
    const int32_t gone = Filled(2);
    const int32_t other = MakeFormat();
    // Ties the contents to a format that is then deleted. The vertices are still there, but their
    // layout can no longer be looked up.
    VertexBuffer_Get(gone)->contentsFormatId = other;
    VertexFormat_Delete(VertexFormat_Find(other));
    const double dst = Create(4, BUFFER_FIXED);

    struct Case
    {
        const char* name;
        std::vector<Arg> args;
        const char* error;
    };
    const std::string c = "buffer_create_from_vertex_buffer: ";
    const std::string x = "buffer_create_from_vertex_buffer_ext: ";
    const std::string p = "buffer_copy_from_vertex_buffer: ";
    // Many cases are wrong in several ways at once, so the message proves the order of the checks.
    // In the ext form, with alignment 0, start -1 and count 0, the alignment is reported; once
    // that is right the count comes next, then the start. The copy form names a bad format ahead
    // of a bad destination. With the deleted format the plain form speaks of an empty vertex
    // buffer, the other two of an invalid format.
    const std::vector<std::pair<Case, std::string>> cases = {
        {{"buffer_create_from_vertex_buffer", {99.0, 1.0, 0.0}, ""}, c + "Specified vertex buffer doesn't exist."},
        {{"buffer_create_from_vertex_buffer", {double(frozen), 1.0, 0.0}, ""},
         c + "Can't create buffer from frozen vertex buffer."},
        {{"buffer_create_from_vertex_buffer", {double(empty), 1.0, 0.0}, ""},
         c + "Can't create buffer from empty vertex buffer."},
        {{"buffer_create_from_vertex_buffer", {double(gone), 1.0, 1.0}, ""},
         c + "Can't create buffer from empty vertex buffer."},
        {{"buffer_create_from_vertex_buffer", {double(full), 1.0, 0.0}, ""}, c + "Illegal alignment size"},
        {{"buffer_create_from_vertex_buffer", {double(full), 1.0, 1025.0}, ""}, c + "Illegal alignment size"},
        {{"buffer_create_from_vertex_buffer", {double(full), 9.0, 1.0}, ""},
         "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer"},

        {{"buffer_create_from_vertex_buffer_ext", {99.0, 1.0, 0.0, -1.0, 0.0}, ""},
         x + "Specified vertex buffer doesn't exist."},
        {{"buffer_create_from_vertex_buffer_ext", {double(frozen), 1.0, 0.0, 0.0, 0.0}, ""},
         x + "Can't create buffer from frozen vertex buffer."},
        {{"buffer_create_from_vertex_buffer_ext", {double(empty), 1.0, 0.0, 0.0, 0.0}, ""},
         x + "Can't create buffer from empty vertex buffer."},
        {{"buffer_create_from_vertex_buffer_ext", {double(full), 1.0, 0.0, -1.0, 0.0}, ""},
         x + "Illegal alignment size"},
        {{"buffer_create_from_vertex_buffer_ext", {double(full), 1.0, 1.0, -1.0, 0.0}, ""},
         x + "Specified number of verts invalid."},
        {{"buffer_create_from_vertex_buffer_ext", {double(full), 1.0, 1.0, -1.0, 1.0}, ""},
         x + "Specified start vertex out of range."},
        {{"buffer_create_from_vertex_buffer_ext", {double(full), 1.0, 1.0, 3.0, 1.0}, ""},
         x + "Specified start vertex out of range."},
        {{"buffer_create_from_vertex_buffer_ext", {double(gone), 1.0, 1.0, 0.0, 1.0}, ""},
         x + "vertex format is invalid."},

        {{"buffer_copy_from_vertex_buffer", {99.0, -1.0, 0.0, 99.0, 0.0}, ""}, p + "Illegal Vertex Buffer Index"},
        {{"buffer_copy_from_vertex_buffer", {double(frozen), -1.0, 0.0, 99.0, 0.0}, ""},
         p + "Can't copy from frozen vertex buffer."},
        {{"buffer_copy_from_vertex_buffer", {double(empty), -1.0, 0.0, 99.0, 0.0}, ""},
         p + "Can't copy from empty vertex buffer."},
        {{"buffer_copy_from_vertex_buffer", {double(full), -1.0, 0.0, 99.0, 0.0}, ""},
         p + "Specified number of verts invalid."},
        {{"buffer_copy_from_vertex_buffer", {double(full), -1.0, 1.0, 99.0, 0.0}, ""},
         p + "Specified start vertex out of range."},
        {{"buffer_copy_from_vertex_buffer", {double(gone), 0.0, 1.0, 99.0, 0.0}, ""}, p + "vertex format is invalid."},
        {{"buffer_copy_from_vertex_buffer", {double(full), 0.0, 1.0, 99.0, 0.0}, ""},
         p + "Illegal Destination Buffer Index"},
    };
    for (const auto& [k, error] : cases)
    {
        SCOPED_TRACE(error);
        EXPECT_EQ(error, ErrorOf(k.name, k.args));
    }
    EXPECT_EQ(1, Buffer_CountLive(nullptr)) << "no failure leaves a buffer behind";
    // The last case again with a real destination, to show that only the destination was wrong.
    // The 8-byte vertex is larger than the 4-byte fixed buffer, and that is no error.
    EXPECT_EQ("<no error>", ErrorOf("buffer_copy_from_vertex_buffer", {double(full), 0.0, 1.0, dst, 0.0}));
}

TEST_F(BufferVertexTest, VertexBytesAreCopiedAsTheyAre)
{
    const int32_t vb = Filled(3);
    // Three vertices of 8 bytes make 24, already a multiple of 4. The used size covers them all
    // while the seek stays at 0, so a script can read at once.
    const double whole = B("buffer_create_from_vertex_buffer", {double(vb), double(BUFFER_FIXED), 4.0}).real;
    IBuffer* w = Buffer_ByIndex(int32_t(whole));
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(24, w->m_size);
    EXPECT_EQ(24, w->m_usedSize);
    EXPECT_EQ(0, w->m_seek);
    EXPECT_EQ(0, memcmp(w->m_pData, VertexBuffer_Get(vb)->data, 24));

    // From vertex 1, asking for more than there is: the two that remain.
    const double part =
        B("buffer_create_from_vertex_buffer_ext", {double(vb), double(BUFFER_GROW), 1.0, 1.0, 10.0}).real;
    IBuffer* p = Buffer_ByIndex(int32_t(part));
    ASSERT_NE(nullptr, p);
    // 3 - 1 = 2 vertices remain, so 16 bytes: (1, 101) and (2, 102). Offset 12 is the y of the
    // second.
    EXPECT_EQ(16, p->m_size);
    EXPECT_EQ(1.0f, FloatAt(p, 0));
    EXPECT_EQ(102.0f, FloatAt(p, 12));

    // Into a grow buffer of size 0 at offset 4: it grows to the end of the copy.
    const double grow = Create(0, BUFFER_GROW);
    // Five vertices are asked for from vertex 2, but only one is left. Its 8 bytes at offset 4 end
    // at 12, which becomes the size.
    B("buffer_copy_from_vertex_buffer", {double(vb), 2.0, 5.0, grow, 4.0});
    IBuffer* g = Buffer_ByIndex(int32_t(grow));
    EXPECT_EQ(12, g->m_size);
    EXPECT_EQ(2.0f, FloatAt(g, 4));
    EXPECT_EQ(102.0f, FloatAt(g, 8));

    // 16 bytes into a wrap buffer of 12 at offset 8: on at byte 0, the last float back at 8.
    const double wrap = Create(12, BUFFER_WRAP);
    // The floats are 0, 100, 1 and 101. The first goes to offset 8, the next two wrap to 0 and 4,
    // and 101 lands on 8 again, replacing the 0. The size doesn't change.
    B("buffer_copy_from_vertex_buffer", {double(vb), 0.0, 2.0, wrap, 8.0});
    IBuffer* r = Buffer_ByIndex(int32_t(wrap));
    EXPECT_EQ(12, r->m_size);
    EXPECT_EQ(101.0f, FloatAt(r, 8));
    EXPECT_EQ(100.0f, FloatAt(r, 0));
    EXPECT_EQ(1.0f, FloatAt(r, 4));

    // Into a fixed buffer with too little room: cut at its end.
    const double fixed = Create(6, BUFFER_FIXED);
    // Of the 24 bytes only 4 fit between offset 2 and the end, just the x of vertex 0. As that x
    // is 0, it is the used size of 6 that shows the copy took place.
    B("buffer_copy_from_vertex_buffer", {double(vb), 0.0, 3.0, fixed, 2.0});
    IBuffer* f = Buffer_ByIndex(int32_t(fixed));
    EXPECT_EQ(6, f->m_size);
    EXPECT_EQ(6, f->m_usedSize);
    EXPECT_EQ(0.0f, FloatAt(f, 2));
}
} // namespace
