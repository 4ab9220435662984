#include "Files/Code/VM_Error.h"

#include <cstdarg>
#include <cstdio>

bool g_SuppressErrors = false;
bool g_ErrorRaised = false;

ZVLCXException::ZVLCXException(const char* text)
{
    SetUndefined(&m_value);
    InitStringValue(&m_value, text);
}

ZVLCXException::ZVLCXException(const ZVLCXException& other)
{
    SetUndefined(&m_value);
    AssignValue(&m_value, &other.m_value);
}

ZVLCXException::~ZVLCXException() { FreeValue(&m_value); }

const char* ZVLCXException::Text() const
{
    return m_value.kind == VALUE_STRING && m_value.pRefString != nullptr ? m_value.pRefString->Get() : "";
}

// stand-in: no event context or call stack is added to the text.
void ReportScriptError(const char* format, ...)
{
    if (g_SuppressErrors)
    {
        g_ErrorRaised = true;
        return;
    }
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw ZVLCXException(text);
}

