// stand-in: the date unit (time zones, the date built-ins) is not built yet; the built-in
// variables read the local time from here.
#include "Files/Code/Code_BuiltinVariables.h"

time_t (*g_DateClockHook)() = nullptr;

__attribute__((weak)) struct tm Date_CurrentTime()
{
    const time_t now = g_DateClockHook != nullptr ? g_DateClockHook() : time(nullptr);
    struct tm out = {};
    localtime_r(&now, &out);
    return out;
}
