/*
 * Answers questions about the machine and its user, and hands URLs to the desktop. Two services
 * start another program with posix_spawn: the version query reads its child's output and waits for
 * it, while the opener's process id goes into s_openers to be collected later by
 * Platform_ReapOpeners. The machine id is read raw by one function and turned into a per-game
 * digest by another, so callers choose which one leaves their hands.
 */
#include "Linux/LoomcraftM_System.h"

#include <GL/gl.h>
#include <locale.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Value.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Digest.h"

extern char** environ;

const char* g_MachineIdPaths[2] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
const char* g_OpenerPath = "/usr/bin/xdg-open";

namespace
{
char s_language[3] = "en";
std::vector<pid_t> s_openers;

// Digits at remainder + 35, so a negative remainder needs no negation (INT32_MIN included).
const char kDigits[] = "zyxwvutsrqponmlkjihgfedcba9876543210123456789abcdefghijklmnopqrstuvwxyz";

// The environment's name for the messages locale, as the C library would resolve it.
const char* EnvironmentLocaleName()
{
    // The first variable that is set and not empty wins: with LC_ALL empty and LANG "de_DE.UTF-8",
    // LANG decides.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const char* value = getenv(variable);
        if (value != nullptr && value[0] != 0) return value;
    }
    return "C";
}

// The child's output, read to the end, keeping the last line (at most 255 characters).
bool ReadLastLine(int fd, char* line, size_t size)
{
    // On success the stream takes over fd and fclose closes it; on failure it must be closed by
    // hand.
    FILE* in = fdopen(fd, "r");
    if (in == nullptr)
    {
        close(fd);
        return false;
    }
    bool any = false;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, in) != nullptr)
    {
        snprintf(line, size, "%s", buffer);
        any = true;
    }
    fclose(in);
    return any;
}
} // namespace

// Digits come out lowest first, the sign last, and the whole is then reversed. For -10 in base 16
// the remainder is -10, kDigits[25] is 'a', and "a-" becomes "-a".
char* Platform_IntToString(int32_t value, char* buffer, int32_t base)
{
    char* p = buffer;
    if (base >= 2 && base <= 36)
    {
        int32_t rest = value;
        do
        {
            *p++ = kDigits[35 + rest % base];
            rest /= base;
        } while (rest != 0);
        if (value < 0) *p++ = '-';
    }
    *p = 0;
    for (char *a = buffer, *b = p - 1; a < b; ++a, --b)
    {
        const char c = *a;
        *a = *b;
        *b = c;
    }
    return buffer;
}

double Platform_GetOSType()
{
    return 6.0;
}

double Platform_GetOSVersion()
{
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the new program; the dup2 copy on its standard
    // output does not inherit the flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1.0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    char name[] = "lsb_release", flag[] = "-r";
    char* argv[] = {name, flag, nullptr};
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, name, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before reading, or the end of the output would not be seen.
    close(pipeFds[1]);
    if (error != 0)
    {
        close(pipeFds[0]);
        return -1.0;
    }
    char line[256] = {};
    // Reading comes before waiting, since a child blocked on a full pipe would not exit.
    const bool any = ReadLastLine(pipeFds[0], line, sizeof line);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!any) return -1.0;
    const char* p = line;
    // Letters and ':' sort above '9' and are skipped. "Release:\t22.04" stops at the tab, which
    // strtod passes over, giving 22.04.
    while (*p != 0 && *p > '9')
        ++p;
    return strtod(p, nullptr);
}

int32_t Platform_CreateInfoMap()
{
    char texts[3][2048];
    const GLenum names[3] = {GL_VENDOR, GL_RENDERER, GL_VERSION};
    for (int i = 0; i < 3; ++i)
    {
        // glGetString gives null when no context is current; the entry is then an empty text.
        const GLubyte* text = glGetString(names[i]);
        snprintf(texts[i], sizeof texts[i], "%s", text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    DsLock lock;
    return CreateDsMap(3, "gl_vendor_string", 0.0, texts[0], "gl_renderer_string", 0.0, texts[1],
                       "gl_version_string", 0.0, texts[2]);
}

void Platform_GetMachineId(char** out)
{
    for (const char* path : g_MachineIdPaths)
    {
        FILE* in = path != nullptr ? fopen(path, "rb") : nullptr;
        if (in == nullptr) continue;
        char id[257];
        const size_t n = fread(id, 1, 256, in);
        fclose(in);
        id[n] = 0;
        *out = StringDuplicate(id);
        return;
    }
    *out = StringDuplicate("NOT YET SUPPORTED");
}

void Platform_HashMachineId(const char* id, char out[41])
{
    SHA1Context c;
    SHA1_Reset(&c);
    static const char label[] = "loomcraft device id v1";
    SHA1_Input(&c, label, sizeof label);
    // The label and the id are hashed with their terminators, which keep the fields apart: "ab"
    // then "c" differs from "a" then "bc".
    SHA1_Input(&c, id, strlen(id) + 1);
    SHA1_Input(&c, g_GameHeader.gameIdBlock, sizeof g_GameHeader.gameIdBlock);
    SHA1_Result(&c);
    // Five words of eight hex digits make 40 characters. Each terminator is overwritten by the
    // next word, and the last lands in out[40].
    for (int i = 0; i < 5; ++i)
        snprintf(out + i * 8, 9, "%08x", c.state[i]);
}

const char* Platform_GetLanguage()
{
    // The process locale stays "C" (numbers are read and written independently of the user's
    // locale); the name is only checked to exist, through a locale object of its own.
    const char* name = EnvironmentLocaleName();
    const locale_t probe = newlocale(LC_ALL_MASK, name, locale_t(0));
    if (probe == locale_t(0)) return s_language;
    freelocale(probe);
    s_language[0] = name[0];
    // "de_DE.UTF-8" gives "de"; a one-letter name such as "C" ends after its only letter.
    s_language[1] = name[0] != 0 ? name[1] : 0;
    s_language[2] = 0;
    return s_language;
}

const char* Platform_GetRegion()
{
    return "us";
}

void Platform_ReapOpeners(bool wait)
{
    for (size_t i = 0; i < s_openers.size();)
    {
        int status = 0;
        const pid_t done = waitpid(s_openers[i], &status, wait ? 0 : WNOHANG);
        // Still running, or interrupted by a signal: a waiting call tries the same child again,
        // otherwise the next one is looked at. Other results, errors included, drop the entry.
        if (done == 0 || (done < 0 && errno == EINTR))
        {
            if (!wait) ++i;
            continue;
        }
        // The last entry fills the gap, and i stays put so that it is examined next.
        s_openers[i] = s_openers.back();
        s_openers.pop_back();
    }
}

int32_t Platform_OpenURL(const char* text)
{
    Platform_ReapOpeners(false);
    // posix_spawn, not fork: the game process holds a GL context, threads and a large heap, none
    // of which a child that only runs the opener should copy.
    char* arg = const_cast<char*>(text);
    // The first entry fills the program-name slot; the second is the argument the opener reads.
    char* argv[] = {arg, arg, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, g_OpenerPath, nullptr, nullptr, argv, environ) == 0) s_openers.push_back(pid);
    return 0;
}
