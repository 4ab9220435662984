// Test kit: a private X server (Xvfb) for tests that open windows and GL contexts.
#pragma once

#include <sys/types.h>

#include <string>

namespace kit
{
// Starts Xvfb on a free display it picks itself (-displayfd), points DISPLAY at it and asks Mesa
// for its software rasteriser. Stop (or the destructor) ends the server and restores DISPLAY.
class XvfbServer
{
  public:
    XvfbServer() = default;
    ~XvfbServer() { Stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // False (with Error() telling why) when Xvfb is missing or does not come up within a minute.
    bool Start(int width = 1024, int height = 768);
    void Stop();
    bool Running() const { return m_pid > 0; }
    const std::string& Display() const { return m_display; }
    const std::string& Error() const { return m_error; }

  private:
    pid_t m_pid = -1;
    std::string m_display;
    std::string m_error;
    std::string m_savedDisplay;
    bool m_hadDisplay = false;
};
} // namespace kit
