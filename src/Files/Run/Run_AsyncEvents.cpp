// The once-per-frame pass that turns finished request records into asynchronous events.
#include "Files/Code/Event_Dispatch.h"
#include "Files/Object/Object_Class.h"
#include "Files/Run/Run_AsyncEvents.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Http.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"


namespace
{
// The event's map goes when the event ends, however it ends; a completed record goes with it.
struct EventScope
{
    HTTP_REQ_CONTEXT* record;
    explicit EventScope(HTTP_REQ_CONTEXT* r) : record(r) {}
    ~EventScope()
    {
        if (g_AsyncLoad >= 0) DsMap_Destroy(g_AsyncLoad);
        g_AsyncLoad = -1;
        if (record == nullptr) return;
        // The record's own cleanup runs while the record still exists; the delete must come after
        // it.
        if (record->cleanup != nullptr) record->cleanup(record);
        delete record;
    }
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;
};

// True when a record completed (the walk starts again from the head).
bool DispatchOne()
{
    HTTP_REQ_CONTEXT* previous = nullptr;
    // The previous record also advances past inactive ones, so it is the true predecessor for
    // unlinking, or null at the head.
    for (HTTP_REQ_CONTEXT* r = g_HttpPending; r != nullptr; previous = r, r = r->next)
    {
        if (!r->active) continue;
        if (r->perPass != nullptr) r->perPass(r);
        if (r->state == HTTP_STATE_COMPLETE)
        {
            // Off the list before its event runs; from here the scope owns the record and deletes
            // it, which is why the walk cannot go on from r.
            Async_UnlinkAfter(previous, r);
            g_AsyncLoad = -1;
            EventScope scope(r);
            if (r->process != nullptr)
            {
                const int number = r->process(r, r->user, &g_AsyncLoad);
                // A process result below 60 means no event.
                if (number >= 60) Events_Async(number);
            }
            return true;
        }
        if (r->state == HTTP_STATE_PROGRESS && r->process != nullptr)
        {
            // No record is given to the scope: a request in progress stays listed and only its map
            // is destroyed.
            EventScope scope(nullptr);
            g_AsyncLoad = CreateDsMap(5, "id", double(r->id), nullptr, "status", 1.0, nullptr, "url", 0.0, r->url,
                                      "contentLength", double(r->contentLength), nullptr, "sizeDownloaded",
                                      double(r->size), nullptr);
            Events_Async(62);
        }
    }
    return false;
}
} // namespace

void Events_Async(int32_t number)
{
    // Numbers 60 to 75 are accepted, except 65; others are ignored silently.
    if (number < 60 || number > 75 || number == 65) return;
    g_SequenceManager.PerformRoomEvent(g_CurrentRoom, EVENT_OTHER, number);
    PerformEventForAll(EVENT_OTHER, number);
}

void Http_DispatchResults()
{
    Http_Poll();
    // Polling is done before the locks are taken; both are then held while the events run.
    MutexLock http(&g_HttpMutex);
    DsLock ds;
    while (DispatchOne())
    {
    }
}
