/*
 * Queues input, question, message and login dialogs and reports their answers as asynchronous
 * events. A request sits both in the pending list shared with HTTP requests and in s_queue, whose
 * oldest entry is the one on screen. The window's callback stores the answer through Complete,
 * under g_HttpMutex, and marks the request complete. Its result function then builds the event's
 * map, takes the request off the queue and shows the next dialog.
 */
#include "Files/Debug/InputQuery.h"

#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Linux/LoomcraftM_Dialog.h"
#include "Platform/MemoryManager.h"

namespace
{
constexpr int32_t kLoginFieldLimit = 1024;
constexpr int kDialogEvent = 63;

DIALOG_REQ_CONTEXT* s_queue = nullptr; // newest first

char* CopyOrNull(const char* text)
{
    return text != nullptr ? strdup(text) : nullptr;
}

// These texts end up as a request's data and are released with MEM_FREE, unlike those of
// CopyOrNull, which pair with free.
char* NewText(const char* text)
{
    return StringDuplicate(text != nullptr ? text : "");
}

// explicit_bzero is used because a plain memset of memory about to be released may be optimised
// away.
void Wipe(void* bytes, size_t count)
{
    if (bytes != nullptr) explicit_bzero(bytes, count);
}

// New requests go in at the head, so the last link is the one that has waited longest.
DIALOG_REQ_CONTEXT* Oldest()
{
    DIALOG_REQ_CONTEXT* r = s_queue;
    while (r != nullptr && r->nextDialog != nullptr)
        r = r->nextDialog;
    return r;
}

void Unlink(int32_t id)
{
    // Walking the links themselves lets the head be removed like any other entry. An id that is
    // not queued changes nothing, so the result function and the destructor may both call this.
    for (DIALOG_REQ_CONTEXT** link = &s_queue; *link != nullptr; link = &(*link)->nextDialog)
        if ((*link)->id == id)
        {
            *link = (*link)->nextDialog;
            return;
        }
}

// Without a dialog to show, the request answers at once as cancelled instead of waiting for good.
void CompleteCancelled(DIALOG_REQ_CONTEXT* request)
{
    ReleaseLog("Failed to load debug font: dialogs disabled\n");
    if (request->kind == kDialogLogin)
        Dialog_CompleteLogin(request->id, 0, false, NewText(""));
    else
        Dialog_CompleteRequest(request->id, 0, NewText(""));
}

HttpCompletion ResultOf(int32_t kind)
{
    switch (kind)
    {
    case kDialogInput: return Dialog_InputResult;
    case kDialogQuestion: return Dialog_QuestionResult;
    case kDialogMessage: return Dialog_MessageResult;
    default: return Dialog_LoginResult;
    }
}

int32_t Queue(int32_t kind, const char* caption, const char* message, const char* defaultText)
{
    auto* request = new DIALOG_REQ_CONTEXT(ResultOf(kind), kind);
    request->caption = CopyOrNull(caption);
    request->message = CopyOrNull(message);
    request->defaultText = CopyOrNull(defaultText);
    // Kept apart so that the return value does not depend on the request once it may have been
    // answered.
    const int32_t id = request->id;
    if (!Dialog_Usable())
    {
        // This request never enters s_queue; its answer travels through the pending list alone.
        CompleteCancelled(request);
        return id;
    }
    // Only the first request opens a dialog here. If A is showing when B is queued, B waits until
    // A's result function unlinks A and calls Dialog_ShowNext.
    const bool wasEmpty = s_queue == nullptr;
    request->nextDialog = s_queue;
    s_queue = request;
    if (wasEmpty) Dialog_ShowNext();
    return id;
}

// The caller holds g_HttpMutex, both for the walk and for as long as it uses the result.
HTTP_REQ_CONTEXT* FindPending(int32_t id)
{
    for (HTTP_REQ_CONTEXT* r = g_HttpPending; r != nullptr; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

// Takes over the text: it becomes the request's data, or is released when the request is gone.
// length is the whole text with its NUL, received the part that counts as the answer.
void Complete(int32_t id, int32_t reported, int32_t received, int32_t length, char* text)
{
    MutexLock lock(&g_HttpMutex);
    HTTP_REQ_CONTEXT* request = FindPending(id);
    if (request == nullptr)
    {
        // The text may hold a password, so it is cleared before its memory goes back.
        Wipe(text, size_t(length));
        MEM_FREE(text);
        return;
    }
    MEM_FREE(request->data);
    request->state = HTTP_STATE_COMPLETE;
    request->status = reported;
    request->data = reinterpret_cast<uint8_t*>(text);
    request->capacity = length;
    request->size = received;
}

// The first received bytes of the data as a text of its own.
char* ReceivedText(HTTP_REQ_CONTEXT* request)
{
    // Clamped to what the data can hold. For "OK" the size is 3, its NUL included, and the copy
    // gets one more NUL behind it.
    int32_t count = request->size;
    if (count < 0) count = 0;
    if (count > request->capacity) count = request->capacity;
    auto* text = static_cast<char*>(MEM_ALLOC(size_t(count) + 1));
    if (request->data != nullptr) memcpy(text, request->data, size_t(count));
    text[count] = 0;
    return text;
}

int Finish(HTTP_REQ_CONTEXT* request, int* outMap, int map)
{
    // The answered request must leave the queue first, or Dialog_ShowNext would find it again and
    // reopen the same dialog.
    Unlink(request->id);
    Dialog_ShowNext();
    if (outMap != nullptr) *outMap = map;
    return kDialogEvent;
}

int TextResult(HTTP_REQ_CONTEXT* request, int* outMap)
{
    // The answer is given both as text and as a number: "12.5" also yields 12.5, while an empty or
    // non-numeric text yields 0.
    char* text = ReceivedText(request);
    const int map = CreateDsMap(4, "id", double(request->id), nullptr, "result", 0.0, text, "value", atof(text),
                                nullptr, "status", double(request->status), nullptr);
    MEM_FREE(text);
    return Finish(request, outMap, map);
}
} // namespace

DIALOG_REQ_CONTEXT::DIALOG_REQ_CONTEXT(HttpCompletion process_, int32_t kind_)
    // Behind the requests already pending, so that answers made at once come in the order of the calls.
    : HTTP_REQ_CONTEXT(nullptr, 0, process_, nullptr, nullptr, true), kind(kind_)
{
}

DIALOG_REQ_CONTEXT::~DIALOG_REQ_CONTEXT()
{
    // A request deleted before its result was handled would otherwise leave a dangling pointer in
    // the queue.
    Unlink(id);
    if (kind == kDialogLogin)
    {
        // For a login, message is the password. The data is cleared by capacity because a NUL
        // divides user name and password, and strlen would stop at the first.
        if (message != nullptr) Wipe(message, strlen(message));
        if (data != nullptr) Wipe(data, size_t(capacity));
    }
    free(caption);
    free(message);
    free(defaultText);
}

DIALOG_REQ_CONTEXT* Dialog_QueueHead()
{
    return s_queue;
}

int32_t Dialog_QueueInput(const char* caption, const char* prompt, const char* defaultText)
{
    // Called here for input; for the other kinds the Async functions make this call, and their
    // Queue functions do not.
    Graphics_BeforeModalDialog();
    return Queue(kDialogInput, caption, prompt, defaultText);
}

int32_t Dialog_QueueQuestion(const char* caption, const char* text)
{
    return Queue(kDialogQuestion, caption, text, nullptr);
}

int32_t Dialog_QueueMessage(const char* caption, const char* text)
{
    return Queue(kDialogMessage, caption, text, nullptr);
}

int32_t Dialog_QueueLogin(const char* user, const char* password)
{
    // The login reuses the caption for the user name and the message for the password, and
    // Dialog_ShowNext hands them on in that order.
    return Queue(kDialogLogin, user, password, nullptr);
}

int32_t Dialog_QuestionAsync(const char* caption, const char* text)
{
    Graphics_BeforeModalDialog();
    return Dialog_QueueQuestion(caption, text);
}

int32_t Dialog_MessageAsync(const char* caption, const char* text)
{
    Graphics_BeforeModalDialog();
    return Dialog_QueueMessage(caption, text);
}

int32_t Dialog_LoginAsync(const char* user, const char* password)
{
    Graphics_BeforeModalDialog();
    return Dialog_QueueLogin(user, password);
}

void Dialog_ShowNext()
{
    // The request stays queued while its dialog is open, which is what keeps later ones waiting.
    DIALOG_REQ_CONTEXT* r = Oldest();
    if (r == nullptr) return;
    switch (r->kind)
    {
    case kDialogInput: Dialog_ShowInputAsync(r->caption, r->message, r->defaultText, r->id); break;
    case kDialogQuestion: Dialog_ShowQuestionAsync(r->caption, r->message, r->id); break;
    case kDialogMessage: Dialog_ShowMessageAsync(r->caption, r->message, r->id); break;
    default: Dialog_ShowLoginAsync(r->caption, r->message, r->id); break;
    }
}

void Dialog_ShowInputAsync(const char* caption, const char* prompt, const char* defaultText, int32_t id)
{
    if (g_DialogWindow == nullptr) return;
    // The callbacks receive only a result code, so they find their request through this id; it is
    // set before the window opens.
    g_DialogRequestId = id;
    // The window works on this shared buffer, and Dialog_OnInputAsync reads the answer from it.
    Dialog_CopyText(g_DialogText, defaultText, kDialogTextBufferSize - 1);
    g_DialogWindow->ShowInput(caption, prompt != nullptr ? prompt : "", g_DialogText, Dialog_OnInputAsync, false);
}

void Dialog_ShowQuestionAsync(const char* caption, const char* text, int32_t id)
{
    if (g_DialogWindow == nullptr) return;
    g_DialogRequestId = id;
    g_DialogWindow->ShowQuestion(caption, text != nullptr ? text : "", Dialog_OnQuestionAsync, false);
}

void Dialog_ShowMessageAsync(const char* caption, const char* text, int32_t id)
{
    if (g_DialogWindow == nullptr) return;
    g_DialogRequestId = id;
    g_DialogWindow->ShowMessage(caption, text != nullptr ? text : "", Dialog_OnMessageAsync, false);
}

void Dialog_ShowLoginAsync(const char* user, const char* password, int32_t id)
{
    if (g_DialogWindow == nullptr) return;
    g_DialogRequestId = id;
    Dialog_CopyText(g_DialogText, user, kLoginFieldLimit);
    Dialog_CopyText(g_DialogPassword, password, kLoginFieldLimit);
    g_DialogWindow->ShowLogin(g_DialogText, g_DialogPassword, Dialog_OnLoginAsync);
}

void Dialog_OnInputAsync(int result)
{
    // Only 1 is a confirmation; any other result reports status 0 and an empty text.
    if (result == 1)
        Dialog_CompleteRequest(g_DialogRequestId, 1, NewText(g_DialogText));
    else
        Dialog_CompleteRequest(g_DialogRequestId, 0, NewText(""));
}

void Dialog_OnQuestionAsync(int result)
{
    // Yes becomes "1" and no becomes "", which TextResult turns into the values 1 and 0.
    Dialog_CompleteRequest(g_DialogRequestId, result == 1 ? 1 : 0, NewText(result == 1 ? "1" : ""));
}

void Dialog_OnMessageAsync(int result)
{
    Dialog_CompleteRequest(g_DialogRequestId, result == 1 ? 1 : 0, NewText(result == 1 ? "OK" : ""));
}

void Dialog_OnLoginAsync(int result)
{
    if (result == 1)
    {
        const size_t user = strnlen(g_DialogText, kLoginFieldLimit);
        // User name, separator and password share 1024 bytes: a name of 10 leaves 1013 for the
        // password, and a name of 1024 leaves none.
        const size_t room = user < size_t(kLoginFieldLimit) ? size_t(kLoginFieldLimit) - user - 1 : 0;
        const size_t password = strnlen(g_DialogPassword, room);
        auto* text = static_cast<char*>(MEM_ALLOC(user + 1 + password + 1));
        memcpy(text, g_DialogText, user);
        text[user] = '#';
        memcpy(text + user + 1, g_DialogPassword, password);
        Dialog_CompleteLogin(g_DialogRequestId, int32_t(user), true, text);
    }
    else
        Dialog_CompleteLogin(g_DialogRequestId, 0, false, NewText(""));
    // The shared buffer is cleared after a cancel too, since it was filled when the dialog opened.
    Wipe(g_DialogPassword, sizeof g_DialogPassword);
}

// Takes a request off the queue without an answer and without deleting it.
void Dialog_RemoveRequest(DIALOG_REQ_CONTEXT* request)
{
    if (request == nullptr) return;
    Unlink(request->id);
    Dialog_ShowNext();
}

void Dialog_CompleteRequest(int32_t id, int32_t flag, char* text)
{
    const int32_t length = int32_t(strlen(text)) + 1;
    Complete(id, flag, length, length, text);
}

// A confirmation reports at least 1, so an empty user name is not taken for a cancel.
void Dialog_CompleteLogin(int32_t id, int32_t userLength, bool confirmed, char* text)
{
    // Measured before the separator is overwritten, or strlen would stop after the name. "bob#xyz"
    // with userLength 3 has length 8, becomes "bob", NUL, "xyz", and reports status 4 with 3 bytes
    // received.
    const int32_t length = int32_t(strlen(text)) + 1;
    if (confirmed) text[userLength] = 0;
    Complete(id, confirmed ? userLength + 1 : 0, userLength, length, text);
}

int Dialog_InputResult(HTTP_REQ_CONTEXT* request, void* user, int* outMap)
{
    return TextResult(request, outMap);
}

int Dialog_QuestionResult(HTTP_REQ_CONTEXT* request, void* user, int* outMap)
{
    return TextResult(request, outMap);
}

int Dialog_MessageResult(HTTP_REQ_CONTEXT* request, void* user, int* outMap)
{
    const int map =
        CreateDsMap(2, "id", double(request->id), nullptr, "status", double(request->status), nullptr);
    return Finish(request, outMap, map);
}

int Dialog_LoginResult(HTTP_REQ_CONTEXT* request, void* user, int* outMap)
{
    char* name = ReceivedText(request);
    // Steps over the NUL behind the name: for "bob" and "xyz" the password starts at 4, within the
    // capacity of 8. A cancelled login has capacity 1, so 1 fails the test and the password stays
    // empty.
    const int32_t after = request->size + 1;
    const char* password = "";
    if (request->data != nullptr && after < request->capacity)
        password = reinterpret_cast<const char*>(request->data) + after;
    const int map = CreateDsMap(4, "id", double(request->id), nullptr, "username", 0.0, name, "password", 0.0,
                                password, "status", double(request->status), nullptr);
    MEM_FREE(name);
    // Has to follow the making of the map, because password points into this data.
    if (request->data != nullptr) Wipe(request->data, size_t(request->capacity));
    return Finish(request, outMap, map);
}
