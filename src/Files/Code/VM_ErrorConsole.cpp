/*
 * Collects error text in a growing buffer and carries a reported error through to the log, the
 * dialog and the end of the game. ShowError applies the game options, calls ShowErrorBox unless
 * the run is headless or errors are hidden, then keeps the text as the last error and sets the
 * abort state. ShowErrorBox formats the text and hands it to the debugger if one is connected,
 * else to the installed hook, else to the log. The state is global and lasts until
 * ErrorConsole_Reset.
 */
#include "Files/Code/VM_ErrorConsole.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Code/VM_Error.h"
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Main.h"
#include "Platform/MemoryManager.h"

void Graphics_BeforeModalDialog();
bool Debug_IsConnected();
void Debug_PauseLoop();
void IO_Clear();

// ---- The error console ----

namespace
{
constexpr uint32_t kErrConsoleStartCapacity = 102400;
constexpr size_t kErrConsoleScratchSize = 16384;
char s_errConsoleScratch[kErrConsoleScratchSize];
} // namespace

TErrStreamConsole::TErrStreamConsole() : m_capacity(kErrConsoleStartCapacity), m_length(0)
{
    m_text = static_cast<char*>(MEM_ALLOC(m_capacity));
}

TErrStreamConsole::~TErrStreamConsole() { MEM_FREE(m_text); }

void TErrStreamConsole::Append(const char* text)
{
    const size_t length = strlen(text);
    // Grows while the terminator still fits: with 102390 bytes held in 102400, a 20-byte text
    // gives 102412, so the capacity becomes 102400 + 20 + 1024 = 103444.
    if (uint64_t(m_length) + length + 2 >= m_capacity)
    {
        m_capacity = uint32_t(m_capacity + length + 1024);
        m_text = static_cast<char*>(MEM_REALLOC(m_text, m_capacity));
    }
    memcpy(m_text + m_length, text, length + 1);
    m_length += uint32_t(length);
}

void TErrStreamConsole::Output(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Formatted output is cut at 16383 characters; text given straight to Append has no such
    // limit.
    vsnprintf(s_errConsoleScratch, sizeof s_errConsoleScratch, format, args);
    va_end(args);
    Append(s_errConsoleScratch);
}

// ---- Error state ----

bool g_GameAborting = false;
RefString* g_LastErrorText = nullptr;
uint8_t g_ErrorOccurred = 0;
ErrorDialogRecord g_ErrorDialog = {nullptr, false};
ErrorBoxHook g_ErrorBoxHook = nullptr;

void ErrorConsole_Reset()
{
    g_GameAborting = false;
    if (g_LastErrorText != nullptr)
        g_LastErrorText->Release();
    g_LastErrorText = nullptr;
    g_ErrorOccurred = 0;
    MEM_FREE(g_ErrorDialog.text);
    g_ErrorDialog.text = nullptr;
    g_ErrorDialog.allowIgnore = false;
}

char* ErrorBox_FormatText(const char* text)
{
    static const char kHeader[] = "\r\n___________________________________________\r\n";
    // Every input byte gives at most two, a tab seven: sized as twice the text plus 256, the text is
    // cut where the buffer ends.
    const size_t length = strlen(text);
    const size_t capacity = 2 * length + 256;
    char* out = static_cast<char*>(MEM_ALLOC(capacity));
    size_t at = 0;
    auto put = [&](const char* bytes, size_t count) {
        // Keeps the last byte for the terminator: with capacity 456 and 453 bytes written, a tab
        // adds only 2 spaces, which ends the loop at 455.
        if (at + count >= capacity)
            count = capacity - 1 - at;
        memcpy(out + at, bytes, count);
        at += count;
    };
    put(kHeader, sizeof kHeader - 1);
    for (const char* p = text; *p != 0 && at + 1 < capacity;)
    {
        if (*p == '\n' || *p == '\r')
        {
            // "\r\n" and "\n\r" give one line end, while "\n\n" gives two, so blank lines survive.
            const char first = *p++;
            // The other line-end character right after it belongs to the same line end.
            if ((*p == '\n' || *p == '\r') && *p != first)
                ++p;
            put("\r\n", 2);
        }
        else if (*p == '\t')
        {
            put("       ", 7);
            ++p;
        }
        else
            put(p++, 1);
    }
    out[at] = 0;
    return out;
}

bool ShowErrorBox(const char* text, bool allowIgnore)
{
    Graphics_BeforeModalDialog();
    char* dialogText = ErrorBox_FormatText(text);
    MEM_FREE(g_ErrorDialog.text);
    g_ErrorDialog.text = dialogText;
    g_ErrorDialog.allowIgnore = allowIgnore;

    if (Debug_IsConnected())
    {
        // Only lent for the pause: g_ErrorDialog still owns the block, and the next dialog frees
        // it.
        g_DebugErrorText = dialogText;
        Debug_EndStep();
        Debug_PauseLoop();
        g_DebugErrorText = nullptr;
        return false;
    }
    // Without "Ignore" the answer is true whatever the hook returns.
    if (g_ErrorBoxHook != nullptr)
        return g_ErrorBoxHook(dialogText, allowIgnore) || !allowIgnore;
    // stand-in: the window and its dialog do not exist yet (an error before "Create Window", or a
    // build without the dialog layer): nothing can be shown or chosen, so the error is logged and
    // the game ends as when Abort is chosen.
    ReleaseLog("Code Error... (no dialog to show it; the game ends)\n%s\n", dialogText);
    return true;
}

void ShowError(const char* text, bool abort)
{
    // Once the game is aborting, further errors are dropped whole, so the last error stays the one
    // that ended it.
    if (g_GameAborting)
        return;
    if (g_GameOptions.abortOnAllErrors)
        abort = true;
    if (!g_Headless)
    {
        Graphics_BeforeModalDialog();
        if (g_GameOptions.showErrors)
        {
            // The result is not needed here, as the abort is already decided.
            if (abort)
                ShowErrorBox(text, false);
            else
                abort = ShowErrorBox(text, true);
        }
    }
    IO_Clear();

    RValue copy;
    SetUndefined(&copy);
    InitStringValue(&copy, text);
    if (g_LastErrorText != nullptr)
        g_LastErrorText->Release();
    // The reference made for the copy passes to the global, so the copy is not freed here.
    g_LastErrorText = copy.pRefString;
    g_ErrorOccurred = 1;

    // Suppression silences only this log line; the last error and the flag are set regardless.
    if (!g_SuppressErrors)
        ReleaseLog("ERROR!!! :: %s\n", text);
    if (abort)
    {
        g_GameAborting = true;
        RoomChangeCode = -400;
    }
}

void Ext_DebugPrintf(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Passed as an argument, so percent signs in the finished text are not read as a format again.
    ReleaseLog("%s", text);
}
