// The dialogs as the interaction built-ins reach them: the modal question and text input of the
// dialog window and the platform's file-name dialogs. All of them run on the main thread.
#pragma once

#include <cstdint>

// Modal: 1 for YES, 0 for NO or a closed window.
int32_t Dialog_Question(const char* caption, const char* text);
// Modal: the OK flag (1 OK, 0 Cancel or closed). *outText receives a new block of the memory
// manager with the answered text (or null); the caller frees it.
int32_t Dialog_GetString(const char* caption, const char* prompt, const char* defaultText, char** outText);

// The asynchronous requests, answered as the dialog event, are declared with their queue
// (Files/Debug/InputQuery.h).

// The file-name dialogs: the picked name (owned by the platform, valid until the next call), or
// null; Linux has none.
const char* Platform_GetOpenFileName(const char* filter);
const char* Platform_GetSaveFileName(const char* filter);

