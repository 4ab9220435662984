// The error console (errors collected as text) and the error box that shows them to the player.
#pragma once

#include <cstdint>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Value.h"

// A console that appends everything written to it to one growing text buffer.
class TErrStreamConsole : public tagIConsole
{
  public:
    TErrStreamConsole();
    ~TErrStreamConsole() override;
    TErrStreamConsole(const TErrStreamConsole&) = delete;
    TErrStreamConsole& operator=(const TErrStreamConsole&) = delete;
    bool IsReady() override { return true; }
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    // Appends a ready text as it is.
    void Append(const char* text);

    const char* Text() const { return m_text; }
    uint32_t Capacity() const { return m_capacity; }

  private:
    uint32_t m_capacity;
    uint32_t m_length;
    char* m_text;
};

// The game is aborting: set once an error ended the game.
extern bool g_GameAborting;
// The last error text ("error_last") and the error-occurred flag ("error_occurred").
extern RefString* g_LastErrorText;
extern uint8_t g_ErrorOccurred;

// The error dialog record: the text and whether the dialog offers "Ignore".
struct ErrorDialogRecord
{
    char* text; // memory manager; replaced by every dialog
    bool allowIgnore;
};
extern ErrorDialogRecord g_ErrorDialog;

// Shows one error (the game options' abort-on-all-errors and show-errors apply): logged, kept as the last error and, unless "-headless", shown in the dialog.
// With abort, or when the player chooses Abort, the game ends after the frame.
void ShowError(const char* text, bool abort);
// Formats and shows the dialog; true when the game is to abort.
bool ShowErrorBox(const char* text, bool allowIgnore);
// The dialog text: an underscore line, then the text line by line with "\r\n" line ends and tabs
// as 7 spaces. A memory-manager block the caller frees.
char* ErrorBox_FormatText(const char* text);

// The platform message box of the window layer: shows the "Code Error..." dialog with "Abort"
// and, when allowed, "Ignore"; returns true when Abort was chosen. Null until the window and
// its dialog exist.
typedef bool (*ErrorBoxHook)(const char* text, bool allowIgnore);
extern ErrorBoxHook g_ErrorBoxHook;

// The runner interface's console entry for native extensions: formats into 1024 characters and
// logs the text as it is.
void Ext_DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Forgets the last error and the aborting state (game restart and tests).
void ErrorConsole_Reset();
