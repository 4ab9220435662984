// Script errors: the native exception that carries them and the one reporter every built-in uses.
#pragma once

#include "Files/Code/Code_Value.h"

// The native exception of script errors; the run loops catch it.
// stand-in: carries only the error text as a string value (the real one carries a
// "ZVLCXException" struct with "message", "longMessage" and "stacktrace").
class ZVLCXException
{
  public:
    explicit ZVLCXException(const char* text);
    ZVLCXException(const ZVLCXException& other);
    ZVLCXException& operator=(const ZVLCXException&) = delete;
    ~ZVLCXException();
    const char* Text() const;

    RValue m_value;
};

// Formats the text (at most 1,024 bytes) and raises ZVLCXException; while errors are suppressed it
// only sets g_ErrorRaised and returns, and the caller goes on with its fallback.
void ReportScriptError(const char* format, ...) __attribute__((format(printf, 1, 2)));

extern bool g_SuppressErrors;
extern bool g_ErrorRaised;

