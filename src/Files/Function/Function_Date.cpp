// The date built-ins: date-times are days since 30 December 1899, broken into calendar fields in
// local time or UTC by the time-zone mode.
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <locale.h>

#include "Files/Code/Code_BuiltinVariables.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Misc.h"

// Converts between script date-times, held as doubles of days, and calendar fields by way of whole
// Unix seconds. A read goes from the double through ToSeconds to BreakSeconds, and a built-in then
// picks its fields out of the struct tm; a write fills a struct tm, lets timegm or mktime turn it
// into seconds, and ends in FromSeconds. Comparisons and spans work on the doubles directly. Two
// shared variables steer this: s_utcMode chooses local time or UTC outside the increments, and
// this hook replaces the system clock when set.
time_t (*g_DateClockHook)() = nullptr;

namespace
{
bool s_utcMode = false;

// Day number of 1 January 1970, where Unix second 0 falls.
constexpr double kUnixEpochDay = 25569.0;

time_t Now()
{
    return g_DateClockHook != nullptr ? g_DateClockHook() : time(nullptr);
}

double FromSeconds(int64_t seconds)
{
    // The half second keeps rounding in the double from losing a second when ToSeconds truncates:
    // 86400 becomes 86400.5 / 86400 + 25569, which comes back as about 86400.5 and truncates to
    // 86400.
    return (double(seconds) + 0.5) / 86400.0 + kUnixEpochDay;
}

// (d - 25569) x 86400 truncated; false for values no 64-bit second count holds.
bool ToSeconds(double d, int64_t* seconds)
{
    if (!std::isfinite(d)) return false;
    const double s = (d - kUnixEpochDay) * 86400.0;
    // Converting a double outside the int64_t range is undefined, so the bounds sit just inside
    // 2^63, about 9.22e18. A huge finite d whose product overflows to infinity is stopped here
    // too.
    if (!(s > -9.0e18 && s < 9.0e18)) return false;
    *seconds = int64_t(s);
    return true;
}

bool BreakSeconds(int64_t seconds, bool utc, struct tm* out)
{
    const time_t t = time_t(seconds);
    memset(out, 0, sizeof *out);
    // The conversion returns null when the year does not fit the int in tm_year, and callers take
    // that as an invalid date.
    return (utc ? gmtime_r(&t, out) : localtime_r(&t, out)) != nullptr;
}

bool Break(double d, bool utc, struct tm* out)
{
    int64_t seconds = 0;
    return ToSeconds(d, &seconds) && BreakSeconds(seconds, utc, out);
}

bool BreakByMode(RValue* args, struct tm* out)
{
    return Break(ArgToReal(args, 0), s_utcMode, out);
}

bool IsLeap(int64_t year)
{
    // Century years need to divide by 400: 2000 is a leap year, 1900 is not.
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Takes the month counted from 0, as tm_mon holds it; a month outside 0 to 11 has length 0.
int32_t MonthLength(int64_t year, int32_t month0)
{
    static const int32_t kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month0 < 0 || month0 > 11) return 0;
    return month0 == 1 && IsLeap(year) ? 29 : kLengths[month0];
}

// Field increments, always in UTC; -1 when breaking or the sum fails.
enum class Field
{
    Year,
    Month,
    Day,
    Hour,
    Minute,
    Second
};

// Adds to one field and lets timegm carry the excess: 31 January 2023 plus one month becomes 31
// February, which timegm turns into 3 March. Working in UTC keeps daylight saving changes out of
// the sum. A fraction of a second in the input is dropped when it is broken into fields.
double Increment(RValue* args, Field field, int64_t scale)
{
    struct tm fields;
    if (!Break(ArgToReal(args, 0), true, &fields)) return -1.0;
    // Widened before scaling, so a large week count times 7 cannot overflow.
    const int64_t amount = int64_t(ArgToInt32(args, 1)) * scale;
    int* target = nullptr;
    // Each enumerator needs a case here, since target is dereferenced below without a null test.
    switch (field)
    {
    case Field::Year: target = &fields.tm_year; break;
    case Field::Month: target = &fields.tm_mon; break;
    case Field::Day: target = &fields.tm_mday; break;
    case Field::Hour: target = &fields.tm_hour; break;
    case Field::Minute: target = &fields.tm_min; break;
    case Field::Second: target = &fields.tm_sec; break;
    }
    const int64_t sum = int64_t(*target) + amount;
    // The tm fields are ints, so a sum beyond their range is refused before the narrowing cast.
    if (sum < INT_MIN || sum > INT_MAX) return -1.0;
    *target = int(sum);
    fields.tm_isdst = 0;
    const time_t back = timegm(&fields);
    if (back == time_t(-1)) return -1.0;
    return FromSeconds(int64_t(back));
}

void Real(RValue& result, double value)
{
    SetRealValue(&result, value);
}

// Gives -1, 0 or 1; a NaN on either side fails both tests and gives -1.
int32_t Compare(double a, double b)
{
    if (a == b) return 0;
    return a > b ? 1 : -1;
}

void Text(RValue& result, RValue* args, const char* format)
{
    struct tm fields;
    if (!BreakByMode(args, &fields))
    {
        SetStringValue(&result, "invalid time");
        return;
    }
    // The user's locale through a locale object: the process locale stays "C" for number texts.
    locale_t user = newlocale(LC_ALL_MASK, "", locale_t(0));
    // If the user's locale cannot be created, the "C" locale stands in; if that fails too, the
    // length stays 0 and the text comes out empty.
    if (user == locale_t(0)) user = newlocale(LC_ALL_MASK, "C", locale_t(0));
    char text[1024];
    const size_t length = user != locale_t(0) ? strftime_l(text, sizeof text, format, &fields, user) : 0;
    // strftime_l returns 0 when the text does not fit and leaves the buffer contents undefined, so
    // the terminator goes at the start in that case.
    text[length < sizeof text ? length : 0] = 0;
    if (user != locale_t(0)) freelocale(user);
    SetStringValue(&result, text);
}
} // namespace

struct tm Date_CurrentTime()
{
    struct tm out;
    BreakSeconds(int64_t(Now()), s_utcMode, &out);
    return out;
}

#define BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

BUILTIN(F_DateCurrentDatetime)
{
    Real(result, FromSeconds(int64_t(Now())));
}

BUILTIN(F_DateCreateDatetime)
{
    struct tm fields = {};
    const int32_t year = ArgToInt32(args, 0);
    // Years before 1900 are held at 1900, which also keeps the subtraction from overflowing for
    // very low arguments.
    fields.tm_year = year < 1900 ? 0 : year - 1900;
    const int32_t month = ArgToInt32(args, 1);
    // INT_MIN - 1 would overflow a signed int, so that one value is passed on as it is.
    fields.tm_mon = month == INT_MIN ? INT_MIN : month - 1;
    fields.tm_mday = ArgToInt32(args, 2);
    fields.tm_hour = ArgToInt32(args, 3);
    fields.tm_min = ArgToInt32(args, 4);
    fields.tm_sec = ArgToInt32(args, 5);
    // Lets mktime work out whether daylight saving applies at that local time.
    fields.tm_isdst = -1;
    // Fields beyond their range are carried over, not rejected: month 14 of 2023 becomes February
    // 2024. F_DateValidDatetime is the strict check.
    const time_t seconds = s_utcMode ? timegm(&fields) : mktime(&fields);
    if (seconds == time_t(-1))
    {
        SetRealValue(&result, -1.0);
        ReportScriptError("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
        return;
    }
    Real(result, FromSeconds(int64_t(seconds)));
}

BUILTIN(F_DateValidDatetime)
{
    const int32_t year = ArgToInt32(args, 0), month = ArgToInt32(args, 1), day = ArgToInt32(args, 2);
    const int32_t hour = ArgToInt32(args, 3), minute = ArgToInt32(args, 4), second = ArgToInt32(args, 5);
    // The month is tested before MonthLength uses it. 29 February passes for 2024 and fails for
    // 2023.
    const bool valid = year >= 1970 && month >= 1 && month <= 12 && day >= 1 && day <= MonthLength(year, month - 1) &&
                       hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
    Real(result, valid ? 1.0 : 0.0);
}

// The amount in the second argument may be negative. 29 February 2024 plus one year lands on 1
// March 2025, as 2025 has no such day.
BUILTIN(F_DateIncYear) { Real(result, Increment(args, Field::Year, 1)); }
BUILTIN(F_DateIncMonth) { Real(result, Increment(args, Field::Month, 1)); }
BUILTIN(F_DateIncWeek) { Real(result, Increment(args, Field::Day, 7)); }
BUILTIN(F_DateIncDay) { Real(result, Increment(args, Field::Day, 1)); }
BUILTIN(F_DateIncHour) { Real(result, Increment(args, Field::Hour, 1)); }
BUILTIN(F_DateIncMinute) { Real(result, Increment(args, Field::Minute, 1)); }
BUILTIN(F_DateIncSecond) { Real(result, Increment(args, Field::Second, 1)); }

// The expression reads t only when breaking succeeded; otherwise the getter gives -1.
#define GETTER(name, expression)                                                                                       \
    BUILTIN(name)                                                                                                      \
    {                                                                                                                  \
        struct tm t;                                                                                                   \
        Real(result, BreakByMode(args, &t) ? double(expression) : -1.0);                                               \
    }

// Years are widened before 1900 is added, since tm_year can lie near INT_MAX. Weeks are whole
// sevens of the day of the year: 6 January gives 0, 7 January gives 1.
GETTER(F_DateGetYear, int64_t(t.tm_year) + 1900)
GETTER(F_DateGetMonth, t.tm_mon + 1)
GETTER(F_DateGetWeek, int64_t(t.tm_year) + 1900 < 0 ? 0 : (t.tm_yday + 1) / 7)
GETTER(F_DateGetDay, t.tm_mday)
GETTER(F_DateGetHour, t.tm_hour)
GETTER(F_DateGetMinute, t.tm_min)
GETTER(F_DateGetSecond, t.tm_sec)
GETTER(F_DateGetWeekday, t.tm_wday)
#undef GETTER

#define OF_YEAR(name, expression)                                                                                      \
    BUILTIN(name)                                                                                                      \
    {                                                                                                                  \
        struct tm t;                                                                                                   \
        double value = 0.0;                                                                                            \
        if (BreakByMode(args, &t) && int64_t(t.tm_year) + 1900 >= 0)                                                   \
        {                                                                                                              \
            const int64_t doy = t.tm_yday + 1;                                                                         \
            value = double(expression);                                                                                \
        }                                                                                                              \
        Real(result, value);                                                                                           \
    }

OF_YEAR(F_DateGetDayOfYear, doy)
OF_YEAR(F_DateGetHourOfYear, (doy - 1) * 24 + t.tm_hour)
OF_YEAR(F_DateGetMinuteOfYear, ((doy - 1) * 24 + t.tm_hour) * 60 + t.tm_min)
OF_YEAR(F_DateGetSecondOfYear, (((doy - 1) * 24 + t.tm_hour) * 60 + t.tm_min) * 60 + t.tm_sec)
#undef OF_YEAR

#define SPAN(name, factor)                                                                                             \
    BUILTIN(name) { Real(result, std::fabs(ArgToReal(args, 0) - ArgToReal(args, 1)) * (factor)); }

SPAN(F_DateYearSpan, 0.0027378507871321013)
SPAN(F_DateMonthSpan, 0.03285420944558522)
SPAN(F_DateWeekSpan, 0.14285714285714285)
SPAN(F_DateDaySpan, 1.0)
SPAN(F_DateHourSpan, 24.0)
SPAN(F_DateMinuteSpan, 1440.0)
SPAN(F_DateSecondSpan, 86400.0)
#undef SPAN

BUILTIN(F_DateCompareDatetime)
{
    Real(result, double(Compare(ArgToReal(args, 0), ArgToReal(args, 1))));
}

BUILTIN(F_DateCompareDate)
{
    // The whole part of the value changes at midnight UTC, whatever s_utcMode says.
    Real(result, double(Compare(std::trunc(ArgToReal(args, 0)), std::trunc(ArgToReal(args, 1)))));
}

BUILTIN(F_DateCompareTime)
{
    const double a = ArgToReal(args, 0), b = ArgToReal(args, 1);
    // Only the fractions count, so 45000.25 and 45001.25 compare equal.
    Real(result, double(Compare(a - std::trunc(a), b - std::trunc(b))));
}

BUILTIN(F_DateDateOf)
{
    // Rounding and range follow ArgToInt32 here, not std::trunc as in F_DateCompareDate.
    Real(result, double(ArgToInt32(args, 0)));
}

BUILTIN(F_DateTimeOf)
{
    const double d = ArgToReal(args, 0);
    // 45000.75 gives 0.75; a negative date-time gives a negative fraction.
    Real(result, d - std::trunc(d));
}

BUILTIN(F_DateDatetimeString) { Text(result, args, "%c"); }
BUILTIN(F_DateDateString) { Text(result, args, "%x"); }
BUILTIN(F_DateTimeString) { Text(result, args, "%X"); }

BUILTIN(F_DateDaysInMonth)
{
    struct tm t;
    // A date-time that cannot be broken gives 0 days, while F_DateDaysInYear falls back to 365.
    Real(result, BreakByMode(args, &t) ? double(MonthLength(int64_t(t.tm_year) + 1900, t.tm_mon)) : 0.0);
}

BUILTIN(F_DateDaysInYear)
{
    struct tm t;
    Real(result, BreakByMode(args, &t) && IsLeap(int64_t(t.tm_year) + 1900) ? 366.0 : 365.0);
}

BUILTIN(F_DateLeapYear)
{
    struct tm t;
    Real(result, BreakByMode(args, &t) && IsLeap(int64_t(t.tm_year) + 1900) ? 1.0 : 0.0);
}

BUILTIN(F_DateIsToday)
{
    struct tm t, now;
    // Both moments are broken in the same mode, so "today" follows the local or the UTC calendar
    // day; if either fails, the answer is 0.
    const bool same = BreakByMode(args, &t) && BreakSeconds(int64_t(Now()), s_utcMode, &now) &&
                      t.tm_year == now.tm_year && t.tm_mon == now.tm_mon && t.tm_yday == now.tm_yday;
    Real(result, same ? 1.0 : 0.0);
}

BUILTIN(F_DateSetTimezone)
{
    // Any nonzero argument selects UTC for later calls. Date-times already made keep their value
    // and only read differently.
    s_utcMode = ArgToInt32(args, 0) != 0;
}

BUILTIN(F_DateGetTimezone)
{
    Real(result, s_utcMode ? 1.0 : 0.0);
}

#undef BUILTIN
