// stand-in: the dialog window, its asynchronous requests, the platform's file dialogs and the
// debugger thread are not built yet. Each is weak, so the real operation replaces it when its unit
// is linked in; until then a game that calls the dialogs loads and runs as if every dialog had
// been closed unanswered.
#include <cstdint>

#include "Files/Base/Common.h"
#include "Files/Base/StandIn.h"
#include "Files/IO/IO_Dialog.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_Data_Structures.h"

namespace
{
enum DialogKind : intptr_t
{
    kInput = 0,
    kQuestion = 1,
    kMessage = 2,
    kLogin = 3,
};

// The cancelled answer of each kind, as the dispatch of the next frame hands it to the game.
int CancelledResult(HTTP_REQ_CONTEXT* request, void* user, int* outMap)
{
    const double id = double(request->id);
    int map = -1;
    switch (reinterpret_cast<intptr_t>(user))
    {
    case kInput:
    case kQuestion:
        map = CreateDsMap(4, "id", id, nullptr, "result", 0.0, "", "value", 0.0, nullptr, "status", 0.0, nullptr);
        break;
    case kLogin:
        map = CreateDsMap(4, "id", id, nullptr, "username", 0.0, "", "password", 0.0, "", "status", 0.0, nullptr);
        break;
    default: map = CreateDsMap(2, "id", id, nullptr, "status", 0.0, nullptr); break;
    }
    if (outMap != nullptr) *outMap = map;
    return 63;
}

int32_t QueueCancelled(DialogKind kind)
{
    ReleaseLog("Failed to load debug font: dialogs disabled\n");
    // Behind the requests already pending, so that the answers come in the order of the calls.
    MutexLock lock(&g_HttpMutex);
    auto* request = new HTTP_REQ_CONTEXT(nullptr, 0, CancelledResult, nullptr, reinterpret_cast<void*>(kind), true);
    request->state = HTTP_STATE_COMPLETE;
    return request->id;
}
} // namespace

// stand-in: no dialog window; every modal dialog answers as if its window had been closed.
STAND_IN int32_t Dialog_Question(const char* caption, const char* text)
{
    return 0;
}
STAND_IN int32_t Dialog_GetString(const char* caption, const char* prompt, const char* defaultText, char** outText)
{
    if (outText != nullptr) *outText = nullptr;
    return 0;
}

// stand-in: no dialog window; every asynchronous dialog completes as cancelled.
STAND_IN int32_t Dialog_QueueInput(const char* caption, const char* prompt, const char* defaultText)
{
    return QueueCancelled(kInput);
}
STAND_IN int32_t Dialog_QuestionAsync(const char* caption, const char* text)
{
    return QueueCancelled(kQuestion);
}
STAND_IN int32_t Dialog_MessageAsync(const char* caption, const char* text)
{
    return QueueCancelled(kMessage);
}
STAND_IN int32_t Dialog_LoginAsync(const char* user, const char* password)
{
    return QueueCancelled(kLogin);
}

// stand-in: the platform layer's file dialogs, which pick nothing on Linux.
STAND_IN const char* Platform_GetOpenFileName(const char* filter)
{
    return nullptr;
}
STAND_IN const char* Platform_GetSaveFileName(const char* filter)
{
    return nullptr;
}
