// Test kit: captures what the process writes to standard output.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "Files/Base/Common.h"

namespace kit
{
// A console that keeps every line it is given, for tests that read what the engine logged.
class CaptureConsole : public tagIConsole
{
  public:
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)))
    {
        char line[4096];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof line, format, args);
        va_end(args);
        text += line;
    }
    std::string text;
};

// While alive, file descriptor 1 goes to a temporary file; Text() ends the capture.
class StdoutCapture
{
  public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Restores standard output (once) and returns everything written meanwhile.
    std::string Text();

  private:
    int m_saved = -1;
    int m_file = -1;
    std::string m_text;
};

// A fresh directory under the system's temporary directory, removed with its files by the destructor.
class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

// The whole content of a file ("" when it cannot be read).
std::string ReadText(const std::string& path);
} // namespace kit
