// Test kit: captures what the process writes to standard output, what the engine logs, and what
// a shell command prints.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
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

// A console that drops what it is given, unless KIT_SHOW_LOG is set: then it goes to standard error.
class QuietConsole : public tagIConsole
{
  public:
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)))
    {
        if (getenv("KIT_SHOW_LOG") == nullptr) return;
        va_list args;
        va_start(args, format);
        vfprintf(stderr, format, args);
        va_end(args);
    }
};

// What a shell command writes to standard output and standard error ("" when it cannot start).
inline std::string CommandOutput(const std::string& command)
{
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return output;
    char line[512];
    while (fgets(line, sizeof(line), pipe) != nullptr)
        output += line;
    pclose(pipe);
    return output;
}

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
    // Made inside the directory, which is created when missing.
    explicit TempDir(const std::string& parent);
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
