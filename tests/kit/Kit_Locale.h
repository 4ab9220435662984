// Test kit: a locale whose decimal point is a comma, for tests that prove number texts ignore the locale.
#pragma once

#include <string>

namespace kit
{
// The name of a comma-decimal locale that newlocale/setlocale accept, building one with localedef into
// a private folder (and pointing LOCPATH at it) when the system has none. Empty when none can be had.
std::string CommaLocaleName();
} // namespace kit
