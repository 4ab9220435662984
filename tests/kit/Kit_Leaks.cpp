#include "Kit_Leaks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#if defined(LOOMCRAFT_SANITIZE)
#include <sanitizer/lsan_interface.h>
#endif

namespace kit
{
namespace
{
// Where our own code lives. The sanitizer's own frames name relative paths such as
// "../../../../src/libsanitizer/...", so only absolute paths under the checkout count.
const char* const kOwnDirectories[] = {LOOMCRAFT_SOURCE_DIR "/src/", LOOMCRAFT_SOURCE_DIR "/tests/",
                                       LOOMCRAFT_SOURCE_DIR "/demo/"};

bool StartsRecord(const std::string& report, size_t at)
{
    return report.compare(at, 14, "Direct leak of") == 0 || report.compare(at, 16, "Indirect leak of") == 0;
}
} // namespace

bool IsOwnFrame(const std::string& line)
{
    const size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string::npos || line[hash] != '#') return false;
    for (const char* directory : kOwnDirectories)
        if (line.find(directory) != std::string::npos) return true;
    return false;
}

std::vector<LeakRecord> LeakRecords(const std::string& report)
{
    std::vector<LeakRecord> records;
    size_t at = 0;
    while (at < report.size())
    {
        size_t end = report.find('\n', at);
        if (end == std::string::npos) end = report.size();
        if (StartsRecord(report, at))
        {
            // A record is its heading and the frame lines under it, up to the blank line.
            LeakRecord record;
            size_t line = at;
            while (line < report.size())
            {
                size_t lineEnd = report.find('\n', line);
                if (lineEnd == std::string::npos) lineEnd = report.size();
                const std::string text = report.substr(line, lineEnd - line);
                if (line != at && (text.find_first_not_of(" \t\r") == std::string::npos || StartsRecord(report, line)))
                    break;
                record.text += text + "\n";
                if (IsOwnFrame(text)) record.ours = true;
                line = lineEnd + 1;
            }
            records.push_back(std::move(record));
            at = line;
            continue;
        }
        at = end + 1;
    }
    return records;
}

int CheckLeaksNow()
{
#if defined(LOOMCRAFT_SANITIZE)
    fflush(stdout);
    fflush(stderr);
    // The sanitizer writes its report to descriptor 2: catch it in a file. Should the check itself
    // fail, the sanitizer aborts and the file stays behind for a look.
    char path[64];
    snprintf(path, sizeof path, "/tmp/loomcraft-leaks-%d.txt", int(getpid()));
    const int file = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    const int saved = dup(2);
    if (file < 0 || saved < 0)
    {
        fprintf(stderr, "Leak check: cannot catch the report (%s)\n", path);
        __lsan_do_leak_check();
        return 0;
    }
    dup2(file, 2);
    __lsan_do_leak_check();
    dup2(saved, 2);
    close(saved);

    std::string report;
    char buffer[65536];
    ssize_t n;
    lseek(file, 0, SEEK_SET);
    while ((n = read(file, buffer, sizeof buffer)) > 0)
        report.append(buffer, size_t(n));
    close(file);
    unlink(path);

    int ours = 0, theirs = 0;
    for (const LeakRecord& record : LeakRecords(report))
    {
        if (record.ours)
        {
            ++ours;
            fprintf(stderr, "Leak check: a leak of the engine's or the tests' code:\n%s\n", record.text.c_str());
        }
        else
        {
            ++theirs;
            fprintf(stderr, "Leak check: a leak outside our code (system library or driver), not counted:\n%s\n",
                    record.text.c_str());
        }
    }
    if (ours != 0 || theirs != 0)
        fprintf(stderr, "Leak check: %d record(s) of our code, %d outside it\n", ours, theirs);
    else if (report.find("ERROR:") != std::string::npos)
        fputs(report.c_str(), stderr); // not a leak report: let it be seen as it was written
    fflush(stderr);
    return ours;
#else
    return 0;
#endif
}
} // namespace kit
