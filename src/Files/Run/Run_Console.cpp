#include "Files/Run/Run_Console.h"

#include <cstdio>
#include <cstring>

#include "Files/Function/Function_Interaction.h"
#include "Linux/LoomcraftM_Dialog.h"
#include "Platform/MemoryManager.h"

void Debug_AppendOutput(const char* text);

namespace
{
// Constant-initialised so that logging works before any static constructor has run.
constinit TConsole s_releaseConsole(1);
constinit TConsole s_activeDebugConsole(0);
constinit DummyConsole s_quietDebugConsole;

// Log files by console kind: [1] from "-debugoutput", [0] from "-output".
char* s_logFile[2] = {nullptr, nullptr};
bool s_forwardToDebugger = false;

void SetLogFile(int kind, const char* path)
{
    if (s_logFile[kind] != nullptr)
    {
        MEM_FREE(s_logFile[kind]);
        s_logFile[kind] = nullptr;
    }
    if (path == nullptr) return;
    const size_t length = strlen(path);
    char* copy = static_cast<char*>(MEM_ALLOC(length + 1));
    memcpy(copy, path, length + 1);
    s_logFile[kind] = copy;
}
} // namespace

tagIConsole* g_ReleaseConsole = &s_releaseConsole;
tagIConsole* g_DebugConsole = &s_quietDebugConsole;

void Console_SetDebugOutputFile(const char* path)
{
    SetLogFile(1, path);
    g_DebugConsole =
        path != nullptr ? static_cast<tagIConsole*>(&s_activeDebugConsole) : &s_quietDebugConsole;
}

void Console_SetOutputFile(const char* path)
{
    SetLogFile(0, path);
}

void Console_SetDebuggerForwarding(bool on)
{
    s_forwardToDebugger = on;
}

void TConsole::Output(const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);

    if (s_forwardToDebugger) Debug_AppendOutput(text);

    // The file gets the text as it was formatted; one open per line so other processes can follow it.
    const char* logFile = s_logFile[m_kind != 0 ? 1 : 0];
    if (logFile != nullptr)
    {
        FILE* f = fopen(logFile, "a");
        if (f != nullptr)
        {
            fwrite(text, 1, strlen(text), f);
            fclose(f);
        }
    }

    // Collapse "\n\r" and "\r\n" into one line feed for the terminal.
    char out[4096];
    size_t o = 0;
    for (size_t i = 0; text[i] != 0; ++i)
    {
        const char c = text[i];
        const char n = text[i + 1];
        if ((c == '\n' && n == '\r') || (c == '\r' && n == '\n'))
        {
            out[o++] = '\n';
            ++i;
        }
        else
            out[o++] = c;
    }
    fwrite(out, 1, o, stdout);
    fflush(stdout);
}

void ShowMessage(const char* text)
{
    // Before the window exists (or without a usable dialog) the text goes to the log.
    if (!Dialog_Usable())
    {
        ReleaseLog("ShowMessage: %s\n", text);
        return;
    }
    g_DialogWindow->ShowMessage(Interaction_DialogCaption(), text, nullptr, true);
}
