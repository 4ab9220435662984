// The log consoles: the release console and the debug console, and ShowMessage.
#pragma once

#include "Files/Base/Common.h"

// A console that writes each line to standard output, to the log file of its kind and, when asked,
// to the debugger link. Kind 1 is the release console, kind 0 the debug console.
class TConsole : public tagIConsole
{
  public:
    constexpr explicit TConsole(uint8_t kind) : m_kind(kind) {}
    bool IsReady() override { return true; }
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    uint8_t Kind() const { return m_kind; }

  private:
    uint8_t m_kind;
};

// "-debugoutput": the release console also appends to this file and the debug console becomes
// active. A null path turns both back off; an empty one keeps the debug console active but
// writes no file.
void Console_SetDebugOutputFile(const char* path);

// "-output": the debug console, while active, also appends to this file. Null forgets it.
void Console_SetOutputFile(const char* path);

// Set when the debug server opened for a game that is not of version 2.
void Console_SetDebuggerForwarding(bool on);

// Tells the user something outside a script error.
void ShowMessage(const char* text);
