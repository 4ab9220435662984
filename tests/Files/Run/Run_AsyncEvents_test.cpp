// Asynchronous events in process: a kit game whose objects have asynchronous events, request
// records posted by hand and by a worker thread, and the once-per-frame dispatch pass.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/VM_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_AsyncEvents.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_Data_Structures.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Game.h"

namespace
{
constexpr int kOther = 7;

std::vector<std::string> g_seen; // the "tag" of each event's map, as the event saw it
std::atomic<int> g_count{0};

// Looks up the "tag" entry and answers with a marker text when the map or the entry is missing, so
// a failed comparison shows which of the two it was.
std::string Tag(int32_t map)
{
    CDS_Map* m = g_DsMaps.Get(map);
    if (m == nullptr) return "<no map>";
    RValue key;
    // The key is given a defined state before SetStringValue stores into it. It can be freed right
    // after the lookup, because the entry found belongs to the map.
    SetUndefined(&key);
    SetStringValue(&key, "tag");
    DsMapEntry* e = m->Find(&key);
    FreeValue(&key);
    return e != nullptr && (e->value.kind & KIND_MASK) == VALUE_STRING ? e->value.pRefString->Get() : "<no tag>";
}

// Makes a map with one string entry and returns its id. Once posted, the map is destroyed by the
// dispatch pass or with the pending records, so the tests do not free it.
int32_t TaggedMap(const char* tag)
{
    return CreateDsMap(1, "tag", 0.0, tag);
}

// Reads the current map id during the event, the only time it names a map; outside of events the
// tests expect -1.
void F_Note(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    g_seen.push_back(Tag(Async_CurrentMapId()));
    ++g_count;
}
// Adds a record while the dispatch pass is still running this event, so the pending list changes
// under the pass.
void F_PostInside(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    Async_PostMap(TaggedMap("inner"), 70);
}
void F_Fail(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    ReportScriptError("failed in an asynchronous event");
}
void F_Count(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    ++g_count;
}

// A record inserted at the head, as the HTTP and dialog records are.
int HeadResult(HTTP_REQ_CONTEXT*, void* user, int* outMap)
{
    *outMap = TaggedMap(static_cast<const char*>(user));
    // The returned number selects the event to run, while the map goes back through outMap.
    return 70;
}

class AsyncGameTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The functions stay registered for the whole process, so they are added once and not
        // again for each test. Their names must match the calls in the code texts below.
        static bool registered = false;
        if (!registered)
        {
            BuiltinRegistry_Add("test_note", F_Note, 0, 0);
            BuiltinRegistry_Add("test_post_inside", F_PostInside, 0, 0);
            BuiltinRegistry_Add("test_fail", F_Fail, 0, 0);
            BuiltinRegistry_Add("test_count", F_Count, 0, 0);
        }
        registered = true;
        g_seen.clear();
        g_count = 0;
        GameData_Free();
        GameHeader_Reset();
        GameData_SetFileName("kit.unx");
        Object_InitRegistry();
        RoomChangeCode = -1;

        kit::GameBuilder g;
        const int obj = g.Object("obj_async");
        g.Event(obj, kOther, 70, g.Code("async70", "call.i test_note 0\npopz.v\n"));
        // Notes its own tag before it posts the next record, so "outer" is seen ahead of "inner".
        // Each popz.v drops the result that the call left on the stack.
        g.Event(obj, kOther, 71, g.Code("async71", "call.i test_note 0\npopz.v\ncall.i test_post_inside 0\npopz.v\n"));
        g.Event(obj, kOther, 72, g.Code("async72", "call.i test_fail 0\npopz.v\n"));
        g.Event(obj, kOther, 73, g.Code("async73", "call.i test_count 0\npopz.v\n"));
        g.Place(g.Room(kit::RoomInfo{}), obj);
        image = g.Build();
        kit::StdoutCapture capture;
        // A failed ASSERT leaves SetUp early with started still false, and TearDown then does not
        // end a game that never ran.
        ASSERT_TRUE(GameData_Prescan(image.data(), uint32_t(image.size())));
        ASSERT_EQ(GameData_ProcessChunks(image.data(), uint32_t(image.size())), GameDataResult::Ok);
        Run_ResetGameState();
        Run_StartGame();
        started = true;
    }
    void TearDown() override
    {
        if (started) Run_EndGame();
        // Also deletes the records still pending, so a test may end with posts that were never
        // dispatched.
        DS_DestroyAll();
        Run_FreeCarriedInstances();
        Room_FreeAll();
        Object_FreeEventLists();
        InstanceIdMap_Free();
        Object_FreeAll();
        CodeList_Free();
        GameData_Free();
        GameHeader_Reset();
        GC_ReleaseGlobalObject();
        GC_CollectAll();
        RoomChangeCode = -1;
        g_PerformEventDepth = 0;
    }

    kit::Bytes image;
    bool started = false;
};

TEST_F(AsyncGameTest, PostsArriveInOrderAndHeadRecordsFirst)
{
    const int32_t a = TaggedMap("A"), b = TaggedMap("B");
    Async_PostMap(a, 70);
    Async_PostMap(b, 70);
    // The record keeps only the pointer, and HeadResult reads it during the dispatch, so the array
    // has to live until then.
    char head[] = "head";
    Async_PostCustom(HeadResult, head);
    EXPECT_EQ(Async_CurrentMapId(), -1);
    Http_DispatchResults();
    // The head record was posted last but goes out first; the two appended ones keep their order.
    EXPECT_EQ(g_seen, (std::vector<std::string>{"head", "A", "B"}));
    // The maps lived exactly as long as their events.
    EXPECT_EQ(g_DsMaps.Get(a), nullptr);
    EXPECT_EQ(g_DsMaps.Get(b), nullptr);
    EXPECT_EQ(Async_CurrentMapId(), -1);
    EXPECT_EQ(g_HttpPending, nullptr);
}

TEST_F(AsyncGameTest, APostMadeInsideAnEventGoesOutInTheSamePass)
{
    Async_PostMap(TaggedMap("outer"), 71);
    Http_DispatchResults();
    // The pass goes on until the list is empty, so the record posted by the first event is picked
    // up without a second call.
    EXPECT_EQ(g_seen, (std::vector<std::string>{"outer", "inner"}));
    EXPECT_EQ(g_HttpPending, nullptr);
}

TEST_F(AsyncGameTest, AnAnswerBelow60RunsNoEventButDestroysItsMap)
{
    const int32_t map = TaggedMap("quiet");
    Async_PostMap(map, 50);
    // 65 is not below 60, but the object has no event with that number. Nothing runs here either,
    // and the map still has to go.
    const int32_t ignored = TaggedMap("65");
    Async_PostMap(ignored, 65);
    Http_DispatchResults();
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(g_DsMaps.Get(map), nullptr);
    EXPECT_EQ(g_DsMaps.Get(ignored), nullptr);
}

TEST_F(AsyncGameTest, AScriptErrorInAnEventReleasesBothLocks)
{
    const int32_t map = TaggedMap("boom");
    Async_PostMap(map, 72);
    // The exception passes through the dispatch to the caller, and the pass still has to clean up
    // on its way out: map destroyed, current id back to -1, record gone.
    EXPECT_THROW(Http_DispatchResults(), ZVLCXException);
    EXPECT_EQ(Async_CurrentMapId(), -1);
    EXPECT_EQ(g_DsMaps.Get(map), nullptr);
    EXPECT_EQ(g_HttpPending, nullptr);
    // Another thread can take both locks: nothing was left held.
    bool took = false;
    // A second thread is needed, because a mutex that its owner may lock again would hide a lock
    // left held on this one. If one is still held, the join below hangs instead of failing.
    std::thread other([&] {
        g_HttpMutex.Lock();
        g_DsMutex.Lock();
        took = true;
        g_DsMutex.Unlock();
        g_HttpMutex.Unlock();
    });
    other.join();
    EXPECT_TRUE(took);
}

TEST_F(AsyncGameTest, HeaderParserKeepsTheFirstOfTwoNames)
{
    auto* record = new HTTP_REQ_CONTEXT("http://example.invalid/", 16, nullptr, nullptr, nullptr, false);
    // The 16 bytes asked for are filled with 0xFF at construction; the last one is checked to show
    // that the fill reaches the end.
    EXPECT_EQ(record->data[15], 0xFF);
    char headers[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\ncontent-type: other\r\n"
                     "X-Twice: first\r\n\r\nX-Twice: second\nBroken:line\r\n";
    HTTP_REQ_CONTEXT::ParseHeaders(record, headers);
    CDS_Map* map = g_DsMaps.Get(record->headerMap);
    ASSERT_NE(map, nullptr);
    // Names are compared with their case, so Content-Type and content-type are two entries and
    // X-Twice is the third. The status line and "Broken:line", which has no blank after its colon,
    // add none.
    EXPECT_EQ(map->Size(), 3);
    auto value = [&](const char* name) {
        RValue key;
        SetUndefined(&key);
        SetStringValue(&key, name);
        DsMapEntry* e = map->Find(&key);
        FreeValue(&key);
        return e != nullptr ? std::string(e->value.pRefString->Get()) : "<absent>";
    };
    EXPECT_EQ(value("Content-Type"), "text/plain");
    EXPECT_EQ(value("content-type"), "other");
    EXPECT_EQ(value("X-Twice"), "first");
    // The record was put at the head; taken off, it is deleted with its header map.
    const int32_t headerMap = record->headerMap;
    ASSERT_EQ(g_HttpPending, record);
    // A null predecessor means that the record is the head. It must be off the list before the
    // delete, or the list would point at freed memory.
    Async_UnlinkAfter(nullptr, record);
    delete record;
    EXPECT_EQ(g_DsMaps.Get(headerMap), nullptr);
}

// Posts append at the end whichever record left the list last, the last one included.
TEST(AsyncPending, PostsAppendAfterWhateverLeftTheList)
{
    // Collects the ids from head to end, so each step can compare the whole list and not only its
    // last record.
    auto order = []
    {
        std::vector<int32_t> ids;
        for (HTTP_REQ_CONTEXT* r = g_HttpPending; r != nullptr; r = r->next)
            ids.push_back(r->id);
        return ids;
    };
    // These records carry -1 and so have no map; only their ids and places matter here.
    const int32_t a = Async_PostMap(-1, 60), b = Async_PostMap(-1, 60), c = Async_PostMap(-1, 60);
    ASSERT_EQ((std::vector<int32_t>{a, b, c}), order());
    HTTP_REQ_CONTEXT* last = g_HttpPending->next->next;
    // Takes off the end record, with the second as its predecessor. The next post has to hang on
    // b; an end pointer still aimed at the deleted record would lose it or write to freed memory.
    Async_UnlinkAfter(g_HttpPending->next, last);
    // Needs the record's contents, so it comes before the delete.
    Async_FreeMapResult(last);
    delete last;
    const int32_t d = Async_PostMap(-1, 60);
    EXPECT_EQ((std::vector<int32_t>{a, b, d}), order());
    HTTP_REQ_CONTEXT* first = g_HttpPending;
    Async_UnlinkAfter(nullptr, first);
    Async_FreeMapResult(first);
    delete first;
    const int32_t e = Async_PostMap(-1, 60);
    EXPECT_EQ((std::vector<int32_t>{b, d, e}), order());
    Async_DeletePending();
    const int32_t f = Async_PostMap(-1, 60);
    EXPECT_EQ((std::vector<int32_t>{f}), order());
    // This test has no fixture to clear the global list, so it empties it itself.
    Async_DeletePending();
}

TEST_F(AsyncGameTest, PendingRecordsAreDeletedAtGameEnd)
{
    const int32_t map = TaggedMap("never");
    Async_PostMap(map, 70);
    auto* waiting = new HTTP_REQ_CONTEXT("u", 0, nullptr, nullptr, nullptr, true);
    const int32_t headerMap = waiting->headerMap;
    DS_DestroyAll();
    EXPECT_EQ(g_HttpPending, nullptr);
    EXPECT_EQ(g_DsMaps.Get(map), nullptr);
    EXPECT_EQ(g_DsMaps.Get(headerMap), nullptr);
    EXPECT_TRUE(g_seen.empty());
    // event_perform_async takes any number for its map: the records still all go, none half freed.
    Async_PostMap(123456, 70);
    Async_PostMap(-5, 70);
    // Neither 123456 nor -5 names an existing map, and a throw halfway would leave the remaining
    // records behind.
    EXPECT_NO_THROW(DS_DestroyAll());
    EXPECT_EQ(g_HttpPending, nullptr);
}

TEST(FileWhitelist, DirectoriesMatchWholeSegmentsAndFilesIgnoreCase)
{
    FileWhitelistEntry* list = nullptr;
    FileWhitelist_Add(&list, "/home/a", true);
    FileWhitelist_Add(&list, "/home/A.TXT", false);
    struct Case
    {
        const char* path;
        bool admitted;
    };
    // Paths are resolved before they are compared: "/home/a/b/../y" becomes "/home/a/y" and is
    // admitted, while "/home/a/../ab/x" becomes "/home/ab/x", which shares letters with the
    // directory but not the segment. "/HOME/a/x.txt" fails because directories respect case, and
    // "/home/a.txt.bak" because a file has to match to its end.
    const Case cases[] = {
        {"/home/a", true},           {"/home/a/x.txt", true},     {"/home/a/b/../y", true},
        {"/home/ab", false},         {"/home/a/../../etc", false}, {"/home/a/../ab/x", false},
        {"/HOME/a/x.txt", false},    {"/home/a.txt", true},       {"/home/a.txt.bak", false},
        {"/home/A.TXT", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileWhitelist_Contains(list, c.path), c.admitted);
    }
    EXPECT_TRUE(FileWhitelist_ContainsDirectory(list, "/home/a/x"));
    // The path is admitted as a file, but file entries do not count when a directory is asked for.
    EXPECT_FALSE(FileWhitelist_ContainsDirectory(list, "/home/a.txt"));
    FileWhitelist_Clear(&list);
}

// Run under ThreadSanitizer as well (README): a worker posts while the main thread dispatches.
TEST_F(AsyncGameTest, AWorkerPostingDuringDispatch)
{
    constexpr int kPosts = 100000;
    std::thread worker([] {
        // The map is created on the worker as well, so both the map table and the pending list are
        // used from two threads at once.
        for (int i = 0; i < kPosts; ++i)
            Async_PostMap(CreateDsMap(1, "n", double(i), nullptr), 73);
    });
    const auto start = std::chrono::steady_clock::now();
    // The time limit turns a lost post into a failed count instead of an endless loop.
    while (g_count.load() < kPosts && std::chrono::steady_clock::now() - start < std::chrono::minutes(5))
        Http_DispatchResults();
    worker.join();
    // Picks up what was posted after the loop gave up on time. With the worker joined, nothing can
    // be added any more.
    Http_DispatchResults();
    EXPECT_EQ(g_count.load(), kPosts);
    EXPECT_EQ(g_HttpPending, nullptr);
    int32_t count = 0;
    EXPECT_EQ(DS_CountMaps(&count), 0);
}
} // namespace
