// Asynchronous buffer saves and loads: groups, their errors, and event 72's map.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../Function/Function_TestKit.h"
#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Run/Run_AsyncEvents.h"
#include "Files/Support/Support_Data_Structures.h"
#include "kit/Kit_Capture.h"

using fnkit::Arg;
using fnkit::Result;

namespace
{
TRoutine Fn(const char* name)
{
    return fnkit::Registered(name, Buffer_RegisterBuiltins);
}

Result B(const char* name, std::vector<Arg> args = {})
{
    return fnkit::Call(Fn(name), std::move(args));
}

std::string ErrorOf(const char* name, std::vector<Arg> args = {})
{
    return fnkit::ErrorOf(Fn(name), std::move(args));
}

// A file that cannot be opened gives an empty string, so comparing with "" holds for an absent
// file as well as for an empty one.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the whole folder chain of the path first; a name without a slash goes straight into the
// current directory. The stream is a temporary, so the file is closed before the function returns.
void WriteBytes(const std::string& path, const std::string& bytes)
{
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) system(("mkdir -p '" + path.substr(0, slash) + "'").c_str());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Holds copies of the map's values, since the map is destroyed before Complete returns. The -1
// defaults keep "no record with this id" apart from a reported status of 0 or 1.
struct EventMap
{
    bool found = false;
    double id = -1, status = -1, error = -1;
    int number = 0;
};

// Gives -999 for a missing key, which differs both from EventMap's default of -1 and from any
// value the tests expect.
double Field(int32_t map, const char* key)
{
    RValue k;
    SetUndefined(&k);
    SetStringValue(&k, key);
    DsMapEntry* e = g_DsMaps.Get(map)->Find(&k);
    FreeValue(&k);
    return e != nullptr ? e->value.val : -999;
}

// What the dispatch pass does with the record of this id, with the map read before it goes.
EventMap Complete(int32_t id)
{
    EventMap out;
    // Both locks stay held until return, because the pending list is relinked and the event map is
    // created, read and destroyed in one go.
    MutexLock http(&g_HttpMutex);
    DsLock ds;
    // link is the address of the pointer that leads to the record, so unlinking the head and
    // unlinking a later record are the same single write.
    for (HTTP_REQ_CONTEXT** link = &g_HttpPending; *link != nullptr; link = &(*link)->next)
    {
        HTTP_REQ_CONTEXT* r = *link;
        if (r->id != id) continue;
        // perPass may be null. When it is set, this one call has to bring the record to the
        // complete state, which the next check tests.
        if (r->perPass != nullptr) r->perPass(r);
        EXPECT_EQ(r->state, int32_t(HTTP_STATE_COMPLETE));
        *link = r->next;
        int map = -1;
        // process fills in the id of the event's map and returns the event number, 72 for these
        // requests. The fields have to be copied out before DsMap_Destroy.
        out.number = r->process(r, r->user, &map);
        out.found = true;
        out.id = Field(map, "id");
        out.status = Field(map, "status");
        out.error = Field(map, "error");
        DsMap_Destroy(map);
        delete r;
        // The loop has to end here: link now leads to the successor, so another step would skip
        // that record, or go through null if the removed one was last.
        break;
    }
    return out;
}

// The bytes are copied straight into the block, which does not move m_usedSize, so it is set by
// hand.
int32_t MakeBuffer(const std::string& bytes, int32_t kind = BUFFER_GROW)
{
    const int32_t id = Buffer_Create(int32_t(bytes.size()), kind, 1);
    IBuffer* b = Buffer_ByIndex(id);
    memcpy(b->m_pData, bytes.data(), bytes.size());
    b->m_usedSize = int32_t(bytes.size());
    return id;
}

// Returns all m_size bytes, used or not, so a test also sees the bytes around a loaded range.
std::string Content(int32_t id)
{
    IBuffer* b = Buffer_ByIndex(id);
    return std::string(reinterpret_cast<char*>(b->m_pData), size_t(b->m_size));
}

// With no game name the save area is the current directory, a fresh one per test.
class BufferAsyncTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Fn("buffer_create");
        char cwd[4096];
        saved = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
        // The assets folder plays the bundle: a load finds files there that the save area does not
        // have.
        mkdir("assets", 0755);
    }
    // Pending requests go first, as a load keeps a count on its buffer until it completes. The
    // working directory is restored before the dir member is destroyed.
    void TearDown() override
    {
        Async_DeletePending();
        Buffer_DeleteAll();
        EXPECT_EQ(chdir(saved.c_str()), 0);
    }
    kit::TempDir dir;
    std::string saved;
};
} // namespace

TEST_F(BufferAsyncTest, SaveWithoutAGroupLandsInDefault)
{
    const int32_t b = MakeBuffer("hello world");
    // Offset 6 and size 5 select "world". The file name comes out in lower case, as
    // default/out.bin.
    const int id = int(B("buffer_save_async", {double(b), "Out.bin", 6.0, 5.0}).real);
    ASSERT_GE(id, 0);
    Buffer_ByIndex(b)->m_pData[6] = 'W'; // a change after the call is not saved
    const EventMap e = Complete(id);
    ASSERT_TRUE(e.found);
    EXPECT_EQ(e.number, 72);
    EXPECT_EQ(e.id, id);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.error, 0);
    EXPECT_EQ(ReadBytes("default/out.bin"), "world");
    // The range is bounded by the buffer: past its end nothing is read from beyond it.
    const int id2 = int(B("buffer_save_async", {double(b), "tail.bin", 8.0, 1000.0}).real);
    EXPECT_EQ(Complete(id2).status, 1);
    EXPECT_EQ(ReadBytes("default/tail.bin"), "rld");
    // Offset 50 lies beyond the 11 bytes; the save still reports status 1, with no bytes written.
    const int id3 = int(B("buffer_save_async", {double(b), "none.bin", 50.0, 4.0}).real);
    EXPECT_EQ(Complete(id3).status, 1);
    EXPECT_EQ(ReadBytes("default/none.bin"), "");
}

TEST_F(BufferAsyncTest, GroupedSavesWaitForTheEnd)
{
    const int32_t b = MakeBuffer("abcdef");
    B("buffer_async_group_begin", {"slot1"});
    // Inside a group a save returns -1, as the request gets its id only from
    // buffer_async_group_end.
    EXPECT_EQ(B("buffer_save_async", {double(b), "a.bin", 0.0, 2.0}).real, -1);
    EXPECT_EQ(B("buffer_save_async", {double(b), "b.bin", 2.0, 2.0}).real, -1);
    EXPECT_EQ(B("buffer_async_group_option", {"subtitle", "x"}).real, 1);
    EXPECT_EQ(B("buffer_async_group_option", {"saveslotsize", 3.0}).real, 0);
    struct stat st;
    EXPECT_NE(stat("slot1", &st), 0) << "nothing written before the group ends";
    // One id stands for the whole group, so a single completion writes both files.
    const int id = int(B("buffer_async_group_end").real);
    ASSERT_GE(id, 0);
    const EventMap e = Complete(id);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(ReadBytes("slot1/a.bin"), "ab");
    EXPECT_EQ(ReadBytes("slot1/b.bin"), "cd");
    // A file that cannot be written clears the status; the others still go through.
    B("buffer_async_group_begin", {"slot2"});
    B("buffer_save_async", {double(b), "../../escape.bin", 0.0, 1.0});
    B("buffer_save_async", {double(b), "ok.bin", 0.0, 1.0});
    // Linux allows 255 bytes in one path component, so a name of 3000 cannot be created.
    B("buffer_save_async", {double(b), std::string(3000, 'n').c_str(), 0.0, 1.0});
    EXPECT_EQ(Complete(int(B("buffer_async_group_end").real)).status, 0);
    EXPECT_EQ(ReadBytes("slot2/ok.bin"), "a");
    // From slot2, two steps up lead to the parent of the test's directory, so that is where an
    // escaped file would appear.
    EXPECT_NE(stat("../escape.bin", &st), 0);
}

// The steps share one group state, so their order matters: each refusal is checked against what
// the calls before it left open.
TEST_F(BufferAsyncTest, GroupErrors)
{
    const int32_t b = MakeBuffer("xy");
    EXPECT_NE(ErrorOf("buffer_async_group_end").find("no matching buffer_group_begin"), std::string::npos);
    EXPECT_NE(ErrorOf("buffer_async_group_begin", {"a/b"}).find(
                  "Group name should not contain whitespace or slash characters."),
              std::string::npos);
    EXPECT_NE(ErrorOf("buffer_async_group_begin", {"a b"}).find("whitespace"), std::string::npos);
    B("buffer_async_group_begin", {"g"});
    EXPECT_NE(ErrorOf("buffer_async_group_begin", {"h"}).find("only one buffer group at a time"), std::string::npos);
    // Ending an empty group is refused but leaves it open: the next save still joins "g", and the
    // end after it succeeds.
    EXPECT_NE(ErrorOf("buffer_async_group_end").find("no content in group to save"), std::string::npos);
    B("buffer_save_async", {double(b), "s.bin", 0.0, 1.0});
    EXPECT_NE(ErrorOf("buffer_load_async", {double(b), "s.bin", 0.0, -1.0}).find(
                  "mixing async save and loads in the same group"),
              std::string::npos);
    EXPECT_EQ(Buffer_ByIndex(b)->m_userCount, 0) << "a refused load takes no count";
    EXPECT_NE(ErrorOf("buffer_save_async", {77.0, "s.bin", 0.0, 1.0}).find("Illegal Buffer Index 77"),
              std::string::npos);
    Complete(int(B("buffer_async_group_end").real));
    // Now the other way round: the load comes first, so it is the save that is refused.
    B("buffer_async_group_begin", {"g2"});
    B("buffer_load_async", {double(b), "s.bin", 0.0, -1.0});
    EXPECT_NE(ErrorOf("buffer_save_async", {double(b), "t.bin", 0.0, 1.0}).find("mixing"), std::string::npos);
    Complete(int(B("buffer_async_group_end").real));
    // Only the count is checked, not the status: it has to return to 0 whether or not the load
    // found its file.
    EXPECT_EQ(Buffer_ByIndex(b)->m_userCount, 0);
    // Options: unknown ones are logged; "temprloc" never admits a folder outside the save area.
    kit::CaptureConsole capture;
    tagIConsole* savedConsole = g_ReleaseConsole;
    g_ReleaseConsole = &capture;
    EXPECT_EQ(B("buffer_async_group_option", {"bogus", 1.0}).real, 0);
    const FileWhitelistEntry* before = g_WriteWhitelist;
    B("buffer_async_group_option", {"temprloc", "/"});
    B("buffer_async_group_option", {"temprloc", "../.."});
    // Restored before the checks; capture is a local, and the global pointer must not outlive it.
    g_ReleaseConsole = savedConsole;
    EXPECT_EQ(g_WriteWhitelist, before);
    EXPECT_NE(capture.text.find("unknown option bogus passed to F_BUFFER_Async_Group_Option\n"), std::string::npos);
}

TEST_F(BufferAsyncTest, LoadsBlockDeleteAndFillTheBuffer)
{
    WriteBytes("default/in.bin", "12345");
    const int32_t b = MakeBuffer("........");
    // Offset 2 and size -1 put the whole file at bytes 2 to 6, which leaves the dots at 0, 1 and
    // 7.
    const int id = int(B("buffer_load_async", {double(b), "in.bin", 2.0, -1.0}).real);
    ASSERT_GE(id, 0);
    // The count is taken when the load is requested, not when it completes, so the buffer cannot
    // be deleted in between.
    EXPECT_EQ(Buffer_ByIndex(b)->m_userCount, 1);
    EXPECT_NE(ErrorOf("buffer_delete", {double(b)}).find("Cannot delete buffer, it's in use by 1 others"),
              std::string::npos);
    const EventMap e = Complete(id);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(Content(b), "..12345.");
    EXPECT_EQ(Buffer_ByIndex(b)->m_userCount, 0);
    B("buffer_delete", {double(b)});
    EXPECT_EQ(Buffer_ByIndex(b), nullptr);
    // A missing file: status 0 and the buffer unchanged; a fixed buffer takes what fits.
    const int32_t c = MakeBuffer("abc", BUFFER_FIXED);
    EXPECT_EQ(Complete(int(B("buffer_load_async", {double(c), "missing.bin", 0.0, -1.0}).real)).status, 0);
    EXPECT_EQ(Content(c), "abc");
    // The file lies beside the default folder, not in it. From offset 1 only two of its four bytes
    // fit in the 3-byte buffer, and the status is still 1.
    WriteBytes("plain.bin", "XYZW");
    EXPECT_EQ(Complete(int(B("buffer_load_async", {double(c), "plain.bin", 1.0, -1.0}).real)).status, 1)
        << "outside the group folder the name alone is tried";
    EXPECT_EQ(Content(c), "aXY");
}

TEST_F(BufferAsyncTest, LoadGroupsMustNotMixTheBundleAndTheSaveArea)
{
    WriteBytes("assets/one.bin", "1");
    WriteBytes("assets/two.bin", "2");
    WriteBytes("mine.bin", "3");
    const int32_t b = MakeBuffer("");
    B("buffer_async_group_begin", {"grp"});
    B("buffer_load_async", {double(b), "one.bin", 0.0, -1.0});
    // Offset 1 is the end of what the first load leaves, so the result "12" also shows that the
    // loads run in the order they were added.
    B("buffer_load_async", {double(b), "two.bin", 1.0, -1.0});
    const int ok = int(B("buffer_async_group_end").real);
    EXPECT_EQ(Complete(ok).status, 1);
    EXPECT_EQ(Content(b), "12");
    B("buffer_async_group_begin", {"grp"});
    B("buffer_load_async", {double(b), "one.bin", 0.0, -1.0});
    // Both loads are accepted here and each takes a count; the mix is only refused when the group
    // ends.
    B("buffer_load_async", {double(b), "mine.bin", 0.0, -1.0});
    EXPECT_EQ(Buffer_ByIndex(b)->m_userCount, 2);
    EXPECT_NE(ErrorOf("buffer_async_group_end").find("Do not mix buffer loads from bundle and savedata in one group."),
              std::string::npos);
    EXPECT_EQ(Buffer_ByIndex(b)->m_userCount, 0) << "the refused group gives its counts back";
    EXPECT_NE(ErrorOf("buffer_async_group_end").find("no matching buffer_group_begin"), std::string::npos)
        << "and is closed";
    B("buffer_delete", {double(b)});
    EXPECT_EQ(Buffer_ByIndex(b), nullptr);
}

TEST_F(BufferAsyncTest, TheDispatchPassConsumesTheRequest)
{
    const int32_t b = MakeBuffer("zz");
    const int id = int(B("buffer_save_async", {double(b), "d.bin", 0.0, 2.0}).real);
    // Runs the real dispatch pass instead of Complete: afterwards the file is written, the record
    // is off the pending list and g_AsyncLoad is -1.
    Http_DispatchResults();
    EXPECT_EQ(ReadBytes("default/d.bin"), "zz");
    for (HTTP_REQ_CONTEXT* r = g_HttpPending; r != nullptr; r = r->next)
        EXPECT_NE(r->id, id);
    EXPECT_EQ(g_AsyncLoad, -1);
}
