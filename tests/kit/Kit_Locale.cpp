/*
 * Finds a locale whose decimal point is a comma, first among a few common names, then by compiling
 * de_DE into a per-user folder under /tmp. Each candidate is opened and its radix character read
 * before its name is returned. The search runs once per process; later calls get the stored name,
 * or the empty string if it failed.
 */
#include "kit/Kit_Locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace kit
{
namespace
{
bool HasCommaDecimal(const char* name)
{
    locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (l == nullptr) return false;
    const bool comma = strcmp(nl_langinfo_l(RADIXCHAR, l), ",") == 0;
    freelocale(l);
    return comma;
}

std::string Find()
{
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"})
        if (HasCommaDecimal(name)) return name;

    // None installed: compile one from the system's locale sources into a folder of our own.
    const std::string dir = "/tmp/loomcraft-locales-" + std::to_string(getuid());
    const std::string target = dir + "/de_DE.UTF-8";
    if (access(target.c_str(), R_OK) != 0)
    {
        // Built under a name with the process id and then renamed, so a program running alongside
        // does not pick up a half-built locale; whoever loses the race deletes its own copy.
        const std::string staging = dir + "/staging-" + std::to_string(getpid());
        const std::string command = "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + staging +
                                    "' >/dev/null 2>&1; test -d '" + staging + "' && (mv -T '" + staging +
                                    "' '" + target + "' 2>/dev/null || rm -rf '" + staging + "')";
        if (system(command.c_str()) != 0) return "";
    }
    // Must come before the probe below, since newlocale searches LOCPATH for the name.
    setenv("LOCPATH", dir.c_str(), 1);
    return HasCommaDecimal("de_DE.UTF-8") ? "de_DE.UTF-8" : "";
}
} // namespace

std::string CommaLocaleName()
{
    static std::once_flag once;
    static std::string name;
    std::call_once(once, [] { name = Find(); });
    return name;
}
} // namespace kit
