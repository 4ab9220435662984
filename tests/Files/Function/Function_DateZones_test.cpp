// Every date built-in, in local and UTC mode, against python3's datetime and time over one table
// of date-times, in child processes under several time zones and locales. The child is this test
// program itself, run with LOOMCRAFT_DATE_CHILD naming the file it writes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Files/Function/Function_Misc.h"
#include "Function_TestKit.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Locale.h"

namespace
{
using fnkit::Call;

// Unix seconds: 1 January 1970, the leap days of 2000, 1900 and 2100 (and the days around them),
// 31 January, the week 0 and 1 boundary, the last second of a year, both New York changes,
// both Lord Howe changes and the second before 1970.
const long long kSeconds[] = {0,          951825600,  -2203934400, -2203848000, 4107499200, 4107585600,
                              980942400,  1609934400, 1610020800,  1009843199,  1615705199, 1615705200,
                              1636264799, 1636264800, 1617461999,  1617462000,  1633188600, -1};

// The reference side. It prints one "name mode index value" line per result, in the order
// EngineTable must follow. Mode 0 is local time and mode 1 UTC, but the increments are computed in
// UTC for both. Days past a month's end run over: 31 January 2001 plus a month is 3 March.
// Truncation goes toward zero, so second -1 becomes -0.5 and then 0, and other negative times also
// land one second later.
const char* const kPython = R"PY(
import calendar, locale, math, sys, time
locale.setlocale(locale.LC_ALL, '')
ts = [int(a) for a in sys.argv[1:]]
def d_of(t): return (t + 0.5) / 86400.0 + 25569.0
def secs(d): return math.trunc((d - 25569.0) * 86400.0)
def fmt(x): return '%.17g' % x
def leap(y): return y % 4 == 0 and (y % 100 != 0 or y % 400 == 0)
ML = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
def mlen(y, m0): return 29 if m0 == 1 and leap(y) else ML[m0]
def gm(y, mon, day, h, mi, s):
    y += (mon - 1) // 12
    mon = (mon - 1) % 12 + 1
    return calendar.timegm((y, mon, day, h, mi, s, 0, 0, 0))
out = []
for i, t in enumerate(ts):
    d = d_of(t)
    s = secs(d)
    g = time.gmtime(s)
    incs = [('inc_year', gm(g.tm_year + 1, g.tm_mon, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec)),
            ('inc_month', gm(g.tm_year, g.tm_mon + 1, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec)),
            ('inc_week', gm(g.tm_year, g.tm_mon, g.tm_mday + 7, g.tm_hour, g.tm_min, g.tm_sec)),
            ('inc_day', gm(g.tm_year, g.tm_mon, g.tm_mday + 1, g.tm_hour, g.tm_min, g.tm_sec)),
            ('inc_hour', gm(g.tm_year, g.tm_mon, g.tm_mday, g.tm_hour + 1, g.tm_min, g.tm_sec)),
            ('inc_minute', gm(g.tm_year, g.tm_mon, g.tm_mday, g.tm_hour, g.tm_min + 1, g.tm_sec)),
            ('inc_second', gm(g.tm_year, g.tm_mon, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec + 1))]
    for mode in (0, 1):
        tm = time.localtime(s) if mode == 0 else time.gmtime(s)
        y, doy, h = tm.tm_year, tm.tm_yday, tm.tm_hour
        hoy = (doy - 1) * 24 + h
        fields = (y, tm.tm_mon, tm.tm_mday, h, tm.tm_min, tm.tm_sec)
        made = time.mktime(fields + (0, 0, -1)) if mode == 0 else calendar.timegm(fields + (0, 0, 0))
        valid = 1 if (y >= 1970 and 1 <= tm.tm_mon <= 12 and 1 <= tm.tm_mday <= mlen(y, tm.tm_mon - 1)) else 0
        vals = [('year', y), ('month', tm.tm_mon), ('week', doy // 7), ('day', tm.tm_mday), ('hour', h),
                ('minute', tm.tm_min), ('second', tm.tm_sec), ('weekday', (tm.tm_wday + 1) % 7),
                ('day_of_year', doy), ('hour_of_year', hoy), ('minute_of_year', hoy * 60 + tm.tm_min),
                ('second_of_year', (hoy * 60 + tm.tm_min) * 60 + tm.tm_sec),
                ('days_in_month', mlen(y, tm.tm_mon - 1)), ('days_in_year', 366 if leap(y) else 365),
                ('leap_year', 1 if leap(y) else 0), ('create', d_of(int(made))), ('valid', valid)]
        vals += [(n, d_of(v)) for n, v in incs]
        for n, v in vals:
            out.append('%s %d %d %s' % (n, mode, i, fmt(v)))
        for n, f in (('datetime_string', '%c'), ('date_string', '%x'), ('time_string', '%X')):
            out.append('%s %d %d %s' % (n, mode, i, time.strftime(f, tm)))
sys.stdout.write('\n'.join(out) + '\n')
)PY";

// Seventeen significant digits tell any two doubles apart, and the python side uses the same
// format, so equal text means an equal value.
std::string Format(double v)
{
    char text[64];
    snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The engine's side of the table, in the order the python script writes it.
std::vector<std::string> EngineTable()
{
    // Pairs a line's name with the routine that produces its value. The name has to match the
    // python script's spelling, since whole lines are compared.
    struct Getter
    {
        const char* name;
        TRoutine fn;
    };
    const Getter getters[] = {{"year", F_DateGetYear},
                              {"month", F_DateGetMonth},
                              {"week", F_DateGetWeek},
                              {"day", F_DateGetDay},
                              {"hour", F_DateGetHour},
                              {"minute", F_DateGetMinute},
                              {"second", F_DateGetSecond},
                              {"weekday", F_DateGetWeekday},
                              {"day_of_year", F_DateGetDayOfYear},
                              {"hour_of_year", F_DateGetHourOfYear},
                              {"minute_of_year", F_DateGetMinuteOfYear},
                              {"second_of_year", F_DateGetSecondOfYear},
                              {"days_in_month", F_DateDaysInMonth},
                              {"days_in_year", F_DateDaysInYear},
                              {"leap_year", F_DateLeapYear}};
    const Getter increments[] = {{"inc_year", F_DateIncYear},     {"inc_month", F_DateIncMonth},
                                 {"inc_week", F_DateIncWeek},     {"inc_day", F_DateIncDay},
                                 {"inc_hour", F_DateIncHour},     {"inc_minute", F_DateIncMinute},
                                 {"inc_second", F_DateIncSecond}};
    const Getter texts[] = {{"datetime_string", F_DateDatetimeString},
                            {"date_string", F_DateDateString},
                            {"time_string", F_DateTimeString}};
    std::vector<std::string> lines;
    int index = 0;
    for (const long long t : kSeconds)
    {
        // Must be the same formula as d_of in the script. The half second keeps rounding in the
        // day fraction from dropping a time into the second before it.
        const double d = (double(t) + 0.5) / 86400.0 + 25569.0;
        for (int mode = 0; mode < 2; ++mode)
        {
            // The mode is global state in the engine and is set before any routine of the pass
            // runs.
            Call(F_DateSetTimezone, {double(mode)});
            const std::string tail = " " + std::to_string(mode) + " " + std::to_string(index) + " ";
            for (const Getter& g : getters)
                lines.push_back(g.name + tail + Format(Call(g.fn, {d}).real));
            // The date is taken apart by the engine's own getters and the six parts go back in as
            // the arguments of create and valid, so their order, year to second, matters. A local
            // hour that occurs twice in autumn cannot always lead back to the starting second,
            // which is why the expected value comes from mktime and not from the input.
            std::vector<fnkit::Arg> fields;
            for (TRoutine fn : {F_DateGetYear, F_DateGetMonth, F_DateGetDay, F_DateGetHour, F_DateGetMinute,
                                F_DateGetSecond})
                fields.push_back(Call(fn, {d}).real);
            lines.push_back("create" + tail + Format(Call(F_DateCreateDatetime, fields).real));
            lines.push_back("valid" + tail + Format(Call(F_DateValidDatetime, fields).real));
            for (const Getter& g : increments)
                lines.push_back(g.name + tail + Format(Call(g.fn, {d, 1.0}).real));
            // These three return text, which is written as it is, without Format.
            for (const Getter& g : texts)
                lines.push_back(g.name + tail + Call(g.fn, {d}).text);
        }
        ++index;
    }
    // Puts the engine back to local time, so the next pass starts as the first did.
    Call(F_DateSetTimezone, {0.0});
    return lines;
}

// Does the engine's half of the work inside a child process and writes the lines to the named
// file. In an ordinary run the variable is not set and the test skips. A process of its own is
// needed because the zone and the locale come from the environment.
TEST(DateChild, Table)
{
    const char* out = getenv("LOOMCRAFT_DATE_CHILD");
    if (out == nullptr) GTEST_SKIP() << "run by DateZones in a child process";
    std::atomic<bool> stop{false};
    std::atomic<bool> comma{false};
    // A second thread formats numbers all the while: the date texts must not change its locale.
    std::thread numbers([&] {
        while (!stop)
        {
            char text[16];
            // Gives "0.5" as long as this thread sees a '.' locale. A switch of the locale for the
            // whole process during a date text could show up here as "0,5".
            snprintf(text, sizeof text, "%.1f", 0.5);
            if (std::string(text) != "0.5") comma = true;
        }
    });
    std::vector<std::string> lines;
    // Repeating the table gives the other thread more chances to run during a date text. Each pass
    // replaces the lines, so only the last one is written.
    for (int pass = 0; pass < 3; ++pass)
        lines = EngineTable();
    // Has to come before the join, as the thread loops until it sees the flag. After the join the
    // comma flag is final.
    stop = true;
    numbers.join();
    std::ofstream file(out);
    for (const std::string& l : lines)
        file << l << "\n";
    // The verdict on the thread is the last line of the file, where Compare takes it off before
    // matching the rest with python.
    file << (comma ? "thread comma" : "thread ok") << "\n";
}

// Asks Linux for the path of the running program. It returns an empty string if the link cannot be
// read.
std::string SelfPath()
{
    char path[4096];
    // readlink writes no terminating zero, so one byte is held back for the one added below.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = 0;
    return path;
}

// A newline at the end of the text adds no empty last entry, so both sides can end with one
// without upsetting the line count.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// Runs the child and python3 under the environment and compares every line.
void Compare(const std::string& env, const char* what)
{
    kit::TempDir dir;
    const std::string script = dir.File("dates.py");
    const std::string childOut = dir.File("engine.txt");
    {
        // The inner block closes the stream, so the script is fully on disk before python3 opens
        // it.
        std::ofstream f(script);
        f << kPython;
    }
    std::string seconds;
    // Python numbers its arguments by position, so passing them in the order of kSeconds makes the
    // indexes on both sides agree.
    for (const long long t : kSeconds)
        seconds += " " + std::to_string(t);
    // The settings apply to the child alone and this process keeps its own zone and locale. The
    // child's console output is dropped because its results come back through the file.
    const std::string child = "env " + env + " LOOMCRAFT_DATE_CHILD='" + childOut + "' '" + SelfPath() +
                              "' --gtest_filter=DateChild.Table >/dev/null 2>&1";
    ASSERT_EQ(system(child.c_str()), 0) << what;
    std::ifstream f(childOut);
    std::stringstream engineText;
    engineText << f.rdbuf();
    std::vector<std::string> engine = Lines(engineText.str());
    // Also catches a child that exited normally but wrote no file, since an unreadable file gives
    // no lines.
    ASSERT_FALSE(engine.empty()) << what;
    EXPECT_EQ(engine.back(), "thread ok") << what << ": a number formatted on another thread kept its '.'";
    engine.pop_back();
    // Uses the same environment prefix as the child, so both sides see the same zone and locale.
    const std::vector<std::string> python =
        Lines(kit::CommandOutput("env " + env + " python3 '" + script + "'" + seconds));
    // The loop below uses one index for both lists. With 18 times, 2 modes and 27 lines for each
    // pair, a full table has 972 lines.
    ASSERT_EQ(engine.size(), python.size()) << what << "\n" << (python.empty() ? "" : python.back());
    int differences = 0;
    // Stops after 20 differences, because one wrong zone rule can spoil hundreds of lines.
    for (size_t i = 0; i < engine.size() && differences < 20; ++i)
        if (engine[i] != python[i])
        {
            ADD_FAILURE() << what << "\n engine: " << engine[i] << "\n python: " << python[i];
            ++differences;
        }
}

TEST(DateZones, EveryDateBuiltInMatchesPythonInEachZone)
{
    if (system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is needed";
    // Besides UTC, the zones bring in an ordinary one-hour summer time, a half-hour offset
    // (Kolkata), a summer time of only half an hour (Lord Howe) and an offset of 14 hours
    // (Kiritimati). The locale stays C, so only the zone varies.
    for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe", "Pacific/Kiritimati"})
        Compare(std::string("LANG=C LC_ALL=C TZ=") + zone, zone);
}

TEST(DateZones, TextFormsFollowTheUsersLocale)
{
    if (system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is needed";
    // The plain C texts are compared first, so this half is still tested where no comma locale
    // exists and the rest is skipped.
    Compare("LANG=C LC_ALL=C TZ=Europe/Berlin", "LANG=C");
    const std::string name = kit::CommaLocaleName();
    if (name.empty()) GTEST_SKIP() << "no comma-decimal locale can be had";
    const char* locpath = getenv("LOCPATH");
    Compare("LC_ALL=" + name + " TZ=Europe/Berlin" + (locpath != nullptr ? std::string(" LOCPATH=") + locpath : ""),
            name.c_str());
}
} // namespace
