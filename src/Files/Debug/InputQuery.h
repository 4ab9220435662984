// The asynchronous dialogs: each call queues a request that answers later as the dialog event
// (63) with a map of results. One window shows them one at a time, oldest first.
#pragma once

#include <cstdint>

#include "Files/Support/Support_Async.h"

enum DialogRequestKind : int32_t
{
    kDialogInput = 0,
    kDialogQuestion = 1,
    kDialogMessage = 2,
    kDialogLogin = 3,
};

struct DIALOG_REQ_CONTEXT : HTTP_REQ_CONTEXT
{
    DIALOG_REQ_CONTEXT(HttpCompletion process, int32_t kind);
    ~DIALOG_REQ_CONTEXT() override;

    DIALOG_REQ_CONTEXT* nextDialog = nullptr; // the next older queued dialog
    char* caption = nullptr;                  // for a login the default user name
    char* message = nullptr;                  // for a login the default password
    char* defaultText = nullptr;
    int32_t kind = 0;
};

int32_t Dialog_QueueInput(const char* caption, const char* prompt, const char* defaultText);
int32_t Dialog_QueueQuestion(const char* caption, const char* text);
int32_t Dialog_QueueMessage(const char* caption, const char* text);
int32_t Dialog_QueueLogin(const char* user, const char* password);
int32_t Dialog_QuestionAsync(const char* caption, const char* text);
int32_t Dialog_MessageAsync(const char* caption, const char* text);
int32_t Dialog_LoginAsync(const char* user, const char* password);

void Dialog_ShowNext();
void Dialog_ShowInputAsync(const char* caption, const char* prompt, const char* defaultText, int32_t id);
void Dialog_ShowQuestionAsync(const char* caption, const char* text, int32_t id);
void Dialog_ShowMessageAsync(const char* caption, const char* text, int32_t id);
void Dialog_ShowLoginAsync(const char* user, const char* password, int32_t id);

void Dialog_OnInputAsync(int result);
void Dialog_OnQuestionAsync(int result);
void Dialog_OnMessageAsync(int result);
void Dialog_OnLoginAsync(int result);

void Dialog_RemoveRequest(DIALOG_REQ_CONTEXT* request);
// Both take the text over (a block of the memory manager).
void Dialog_CompleteRequest(int32_t id, int32_t flag, char* text);
void Dialog_CompleteLogin(int32_t id, int32_t userLength, bool confirmed, char* text);

int Dialog_InputResult(HTTP_REQ_CONTEXT* request, void* user, int* outMap);
int Dialog_QuestionResult(HTTP_REQ_CONTEXT* request, void* user, int* outMap);
int Dialog_MessageResult(HTTP_REQ_CONTEXT* request, void* user, int* outMap);
int Dialog_LoginResult(HTTP_REQ_CONTEXT* request, void* user, int* outMap);

// The newest queued request, null when none waits.
DIALOG_REQ_CONTEXT* Dialog_QueueHead();
