// The miscellaneous and game groups' registration with and without the store-platform flag, and
// the built-ins that need no running game: speed, extension options, sleep, debug messages, the
// answers of fixed value and the date built-ins' edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Base/IniFile.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Function/Function_DebugEvent.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Function_TestKit.h"

namespace
{
// Owns a copy of the text, so it stays readable after the debugger's own messages are freed.
struct QueuedMessage
{
    int32_t kind;
    std::string text;
};
// The debugger's queue, seen by these tests.
struct DebuggerQueue
{
    // Holds no state of its own: each call reads g_Debugger, so messages queued between two calls
    // are seen at once.
    size_t size() const { return g_Debugger.messageCount; }
    bool empty() const { return size() == 0; }
    // Frees the debugger's real messages, not a copy of the list.
    void clear() { Debug_FreeMessages(); }
    // There is no range check, so the tests assert the size before they index.
    QueuedMessage operator[](size_t i) const { return {g_Debugger.messages[i].kind, g_Debugger.messages[i].text}; }
};
DebuggerQueue g_debugMessages;
} // namespace

namespace
{
using fnkit::Arg;
using fnkit::Call;
using fnkit::ErrorOf;

// Order matters here as well as content. The registration test leaves out the external_ rows by
// their positions 5 to 7, so a row added before them means changing those numbers too.
const std::vector<std::string> kMiscGolden = {
    "event_inherited", "event_perform", "event_perform_async", "event_user", "event_perform_object",
    "external_define", "external_call", "external_free", "window_handle", "window_device", "show_debug_message",
    "show_debug_overlay", "debug_event", "debug_get_callstack", "gif_add_surface", "gif_save", "gif_save_buffer",
    "gif_open", "alarm_set", "alarm_get", "variable_global_exists", "variable_global_get", "variable_global_set",
    "variable_instance_exists", "variable_instance_get", "variable_instance_set", "variable_instance_get_names",
    "variable_instance_names_count", "variable_struct_exists", "variable_struct_get", "variable_struct_set",
    "variable_struct_set_pre", "variable_struct_set_post", "variable_struct_get_names",
    "variable_struct_names_count", "variable_struct_remove", "gc_collect", "gc_enable", "gc_is_enabled",
    "gc_get_stats", "gc_target_frame_time", "gc_get_target_frame_time",
    "clipboard_has_text", "clipboard_set_text", "clipboard_get_text", "date_current_datetime",
    "date_create_datetime", "date_valid_datetime", "date_inc_year", "date_inc_month", "date_inc_week",
    "date_inc_day", "date_inc_hour", "date_inc_minute", "date_inc_second", "date_get_year", "date_get_month",
    "date_get_week", "date_get_day", "date_get_hour", "date_get_minute", "date_get_second", "date_get_weekday",
    "date_get_day_of_year", "date_get_hour_of_year", "date_get_minute_of_year", "date_get_second_of_year",
    "date_year_span", "date_month_span", "date_week_span", "date_day_span", "date_hour_span", "date_minute_span",
    "date_second_span", "date_compare_datetime", "date_compare_date", "date_compare_time", "date_date_of",
    "date_time_of", "date_datetime_string", "date_date_string", "date_time_string", "date_days_in_month",
    "date_days_in_year", "date_leap_year", "date_is_today", "date_set_timezone", "date_get_timezone",
    "game_set_speed", "game_get_speed", "extension_get_string"};

// Rows of the game group that this build registers (the motion-planning and saved-game rows come
// later), in order.
const std::vector<std::string> kGameGolden = {
    "move_random", "place_free", "place_empty", "place_meeting", "place_snapped", "move_snap",
    "move_towards_point", "move_contact_solid", "move_contact_all", "move_outside_solid", "move_outside_all",
    "move_bounce_solid", "move_bounce_all", "move_wrap", "motion_set", "motion_add", "distance_to_point",
    "distance_to_object", "path_start", "path_end", "collision_point", "collision_point_list",
    "collision_rectangle", "collision_rectangle_list", "collision_circle", "collision_circle_list",
    "collision_ellipse", "collision_ellipse_list", "collision_line", "collision_line_list", "instance_find",
    "instance_exists", "instance_number", "instance_position", "instance_position_list", "instance_nearest",
    "instance_furthest", "instance_place", "instance_place_list", "instance_create_depth",
    "instance_create_layer", "instance_copy", "instance_change", "instance_destroy", "position_empty",
    "position_meeting", "position_destroy", "position_change", "instance_id_get", "instance_deactivate_all",
    "instance_deactivate_object", "instance_deactivate_region", "instance_activate_all",
    "instance_activate_object", "instance_activate_region", "room_goto", "room_goto_previous", "room_goto_next",
    "room_previous", "room_next", "room_restart", "game_end", "game_restart", "transition_define",
    "transition_exists", "sleep", "scheduler_resolution_set", "scheduler_resolution_get", "point_in_rectangle",
    "point_in_triangle", "point_in_circle", "rectangle_in_rectangle", "rectangle_in_triangle",
    "rectangle_in_circle"};

// Copies the names in index order, so that comparing two lists checks both the rows and their
// positions.
std::vector<std::string> Registered()
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
        names.push_back(g_BuiltinFunctions[i].name);
    return names;
}

// The game table in its order: the golden rows with the planning and saving rows in their places.
std::vector<std::string> GameTableGolden()
{
    const std::vector<std::string> planning = {
        "mp_linear_step", "mp_linear_path", "mp_linear_step_object", "mp_linear_path_object",
        "mp_potential_settings", "mp_potential_step", "mp_potential_path", "mp_potential_step_object",
        "mp_potential_path_object", "mp_grid_create", "mp_grid_destroy", "mp_grid_clear_all", "mp_grid_clear_cell",
        "mp_grid_clear_rectangle", "mp_grid_add_cell", "mp_grid_get_cell", "mp_grid_add_rectangle",
        "mp_grid_add_instances", "mp_grid_path", "mp_grid_draw", "mp_grid_to_ds_grid"};
    const std::vector<std::string> saving = {"game_load", "game_save", "game_save_buffer", "game_load_buffer"};
    std::vector<std::string> all = kGameGolden;
    // The first 20 golden rows end with path_end, so the planning rows go between it and
    // collision_point.
    all.insert(all.begin() + 20, planning.begin(), planning.end());
    // The place is looked up by name because the insertion above has moved every later row. The
    // saving rows land between game_restart and transition_define.
    all.insert(std::find(all.begin(), all.end(), "transition_define"), saving.begin(), saving.end());
    return all;
}

// The 99 rows are 74 from kGameGolden, 21 for planning and 4 for saving. The count is asserted
// because the loop uses it to index the expected names.
TEST(MiscAndGameRegistration, TheGameTableHoldsEveryRowInOrder)
{
    const std::vector<std::string> all = GameTableGolden();
    int32_t count = 0;
    const BuiltinTableRow* rows = Game_BuiltinRows(&count);
    ASSERT_EQ(count, 99);
    for (int32_t i = 0; i < count; ++i)
        EXPECT_EQ(rows[i].name, all[size_t(i)]) << "row " << i;
    // A matching name is not enough for these rows: they must also have a routine behind them.
    for (const char* name : {"sleep", "transition_exists", "scheduler_resolution_get"})
        EXPECT_NE(std::find_if(rows, rows + count, [&](const BuiltinTableRow& r) {
                      return r.function != nullptr && std::string(r.name) == name;
                  }),
                  rows + count)
            << name;
}

TEST(MiscAndGameRegistration, BothGroupsRegisterInOrderAndTheStoreFlagTakesOutTheExternalRows)
{
    for (const bool store : {false, true})
    {
        g_StorePlatform = store;
        // Starting from an empty registry makes the whole list comparable and keeps the first pass
        // out of the second.
        BuiltinRegistry_Free();
        Game_RegisterBuiltins();
        Misc_RegisterBuiltins();
        std::vector<std::string> expected = GameTableGolden();
        for (size_t i = 0; i < kMiscGolden.size(); ++i)
        {
            const std::string& name = kMiscGolden[i];
            // Positions 5, 6 and 7 are external_define, external_call and external_free.
            if (store && i >= 5 && i <= 7) continue;
            expected.push_back(name);
        }
        EXPECT_EQ(Registered(), expected) << (store ? "with" : "without") << " the store flag";
        int32_t index = -1;
        ASSERT_TRUE(BuiltinRegistry_Find("event_perform_object", &index));
        int32_t after = -1;
        ASSERT_TRUE(BuiltinRegistry_Find("show_debug_message", &after));
        // event_perform_object is row 4 of its group and show_debug_message row 10, which is 6
        // apart; without the three external rows it is 3.
        EXPECT_EQ(after - index, store ? 3 : 6) << "every later index drops by three";
        EXPECT_EQ(BuiltinRegistry_Find("external_call", &index), !store);
    }
    // The flag is lowered first, so that the true answer below can only come from the header.
    g_StorePlatform = false;
    // The header's store bit does the same.
    g_GameHeader.storePlatform = true;
    EXPECT_TRUE(Misc_StorePlatform());
    g_GameHeader.storePlatform = false;
    EXPECT_FALSE(Misc_StorePlatform());
    BuiltinRegistry_Free();
}

// The rows run in order on one shared speed, and some depend on the row before: the kind 2 row
// expects the values that the third row left. Kind 0 takes frames per second and kind 1
// microseconds per frame, so 1000000 / 60 of kind 1 reads back as 60.
TEST(MiscBuiltins, GameSpeedInBothKinds)
{
    struct Case
    {
        double speed;
        int32_t kind;
        double fps;  // game_get_speed(0) after the set
        double usec; // game_get_speed(1)
    };
    // The third row asks for one microsecond less than a 60 fps frame and gets about 60.0036 back,
    // so the speed is not rounded to a whole number. The last row expects 0 from both readings,
    // with no division by the zero speed.
    const Case cases[] = {
        {30, 0, 30, 1000000.0 / 30},
        {1000000.0 / 60, 1, 60, 1000000.0 / 60},
        {1000000.0 / 60 - 1, 1, 1000000.0 / (1000000.0 / 60 - 1), 1000000.0 / 60 - 1},
        {60, 2, 1000000.0 / (1000000.0 / 60 - 1), 1000000.0 / 60 - 1}, // kind 2 changes nothing
        {0, 1, 0, 0},                                                  // 0 sets 0 whatever the kind
    };
    for (const Case& c : cases)
    {
        Call(F_GameSetSpeed, {c.speed, double(c.kind)});
        EXPECT_NEAR(Call(F_GameGetSpeed, {0.0}).real, c.fps, 1e-9) << c.speed << " kind " << c.kind;
        EXPECT_NEAR(Call(F_GameGetSpeed, {1.0}).real, c.usec, 1e-6) << c.speed << " kind " << c.kind;
    }
    // A speed other than 0 is set first, since after the last row an unchanged speed could not be
    // told from one reset to 0.
    Call(F_GameSetSpeed, {45.0, 0.0});
    // Suppressed, so that no error struct outlives the test; the raising road is shown in process
    // by the game-control tests.
    g_SuppressErrors = true;
    g_ErrorRaised = false;
    Call(F_GameSetSpeed, {-1.0, 0.0});
    EXPECT_TRUE(g_ErrorRaised) << "a negative speed is an error";
    g_SuppressErrors = false;
    g_ErrorRaised = false;
    EXPECT_EQ(Call(F_GameGetSpeed, {0.0}).real, 45.0) << "a negative speed changes nothing";
    // The speed is global, so it is put back to 0 for the tests that follow.
    FrameTiming_SetSpeed(0.0);
    GC_CollectAll(); // the error structs
}

TEST(MiscBuiltins, ExtensionOptionsComeFromTheirSection)
{
    // The options are swapped for a file built here. The test owns that file and deletes it before
    // putting the saved pointer back.
    IniFile* saved = g_GameData.options;
    // Both sections have the same key with different values, so a lookup that ignored the section
    // could return "no".
    g_GameData.options = IniFile::FromText("[Kit]\nkey=value\n[Other]\nkey=no\n");
    struct Case
    {
        std::vector<Arg> args;
        std::string text;  // the result, when no error
        std::string error; // part of the error message, or empty
    };
    const std::vector<Case> cases = {
        {{"Kit", "key"}, "value", ""},
        {{"Missing", "key"}, "", "extension_get_string() - Extension not found, extension name not listed with options"},
        {{"Kit", "absent"}, "<none>", ""},
        {{"Kit"}, "", "extension_get_string() - should be passed two parameters"},
    };
    for (const Case& c : cases)
    {
        // A case without an error is called twice: once here to see that nothing is raised, and
        // once more for its text.
        const std::string error = ErrorOf(F_ExtensionGetString, c.args);
        if (c.error.empty())
        {
            EXPECT_EQ(error, "<no error>");
            EXPECT_EQ(Call(F_ExtensionGetString, c.args).text, c.text);
        }
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // The same missing section as in the table, now with errors suppressed: the call still returns
    // a string rather than undefined.
    g_SuppressErrors = true;
    const fnkit::Result quiet = Call(F_ExtensionGetString, {"Missing", "key"});
    g_SuppressErrors = false;
    g_ErrorRaised = false;
    EXPECT_EQ(quiet.kind, uint32_t(VALUE_STRING));
    EXPECT_EQ(quiet.text, "") << "suppressed: an empty string";
    delete g_GameData.options;
    g_GameData.options = saved;
    GC_CollectAll(); // the error structs
}

// It has to be global because the service is a plain function pointer, and a lambda that captures
// a local cannot be converted to one.
std::vector<int64_t> g_slept;

TEST(MiscBuiltins, SleepHandsTheTimingServiceAtMostThreeSeconds)
{
    void (*saved)(int64_t) = g_GameSleepService;
    g_GameSleepService = [](int64_t microseconds) { g_slept.push_back(microseconds); };
    // Milliseconds become microseconds with a ceiling of 3000000: 5000 ms would be 5000000 and is
    // cut, 1 ms gives 1000, and -20 is raised to 0. The service is called for zero and negative
    // times as well, hence five entries.
    for (const double ms : {5000.0, 5000000.0, 1.0, 0.0, -20.0})
        Call(F_Sleep, {ms});
    g_GameSleepService = saved;
    EXPECT_EQ(g_slept, (std::vector<int64_t>{3000000, 3000000, 1000, 0, 0}))
        << "the product of 5000000 ms overflows 32 bits";
}

// The alarm is read with no instance to own it, which answers -1 instead of failing. The
// resolution setter returns undefined, while its getter answers -1.
TEST(MiscBuiltins, FixedAnswersAndAlarmsOfNoInstance)
{
    EXPECT_EQ(Call(F_TransitionExists, {3.0}).real, -1.0);
    EXPECT_EQ(Call(F_TransitionDefine, {3.0, "name"}).real, -1.0);
    EXPECT_EQ(Call(F_SchedulerResolutionGet, {}).real, -1.0);
    EXPECT_EQ(Call(F_SchedulerResolutionSet, {1.0}).kind, uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(Call(F_AlarmGet, {12.0}).real, -1.0);
}

// A console that keeps each piece it is given.
class PieceConsole : public tagIConsole
{
  public:
    // The attribute numbers count the hidden this as 1, so the format is argument 2 and the values
    // start at 3.
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)))
    {
        // vsnprintf cuts anything longer than the buffer; the largest piece the tests expect is
        // 1025 characters, so none is lost.
        char line[4096];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof line, format, args);
        va_end(args);
        pieces.push_back(line);
    }
    std::vector<std::string> pieces;
};

// Covers the two ways out of show_debug_message. The console gets the text in pieces with a
// newline after the last one only, and the debugger gets one message per call, provided the data
// is second-version and debugOff is 0.
TEST(MiscBuiltins, ShowDebugMessageWritesLongTextsInPiecesAndQueuesForTheDebugger)
{
    PieceConsole console;
    tagIConsole* saved = g_ReleaseConsole;
    g_ReleaseConsole = &console;
    const bool savedVersion = g_IsDataVersion2;
    g_IsDataVersion2 = true;
    g_GameHeader.debugOff = 0;
    g_debugMessages.clear();

    // The repeating alphabet exposes a wrong cut: the pieces begin at 0, 1023 and 2046 and so
    // start with a, j and s.
    std::string text;
    for (int i = 0; i < 2500; ++i)
        text += char('a' + i % 26);
    Call(F_ShowDebugMessage, {text.c_str()});
    ASSERT_EQ(console.pieces.size(), 3u);
    EXPECT_EQ(console.pieces[0], text.substr(0, 1023));
    EXPECT_EQ(console.pieces[1], text.substr(1023, 1023));
    EXPECT_EQ(console.pieces[2], text.substr(2046) + "\n");
    // 2500 - 2 * 1023 leaves 454 characters, plus the newline.
    EXPECT_EQ(console.pieces[2].size(), 455u);
    ASSERT_EQ(g_debugMessages.size(), 1u);
    EXPECT_EQ(g_debugMessages[0].kind, 1);

    console.pieces.clear();
    // The limit and the piece size differ by one: 1024 characters still go in one piece, but a
    // longer text is cut every 1023.
    Call(F_ShowDebugMessage, {std::string(1024, 'b').c_str()});
    EXPECT_EQ(console.pieces, (std::vector<std::string>{std::string(1024, 'b') + "\n"})) << "1024 goes whole";

    console.pieces.clear();
    g_debugMessages.clear();
    // Only the debugger's copy depends on this flag; the console still gets its line.
    g_GameHeader.debugOff = 1;
    Call(F_ShowDebugMessage, {2.5});
    EXPECT_EQ(console.pieces, (std::vector<std::string>{"2.50\n"})) << "a number writes its text form";
    EXPECT_TRUE(g_debugMessages.empty()) << "the debug-off flag keeps it from the debugger";

    // Debugging is switched on again, so that the data version alone accounts for the empty queue.
    g_GameHeader.debugOff = 0;
    g_IsDataVersion2 = false;
    Call(F_ShowDebugMessage, {"old"});
    EXPECT_TRUE(g_debugMessages.empty()) << "first-version data sends nothing";

    g_IsDataVersion2 = savedVersion;
    g_ReleaseConsole = saved;
}

// Bit 0x10 is set beforehand to show that only bit 0x2 changes: 0x10 becomes 0x12 and then 0x10
// again.
TEST(MiscBuiltins, ShowDebugOverlaySetsAndClearsItsBit)
{
    const uint32_t saved = g_DebugOverlayFlags;
    g_DebugOverlayFlags = 0x10;
    Call(F_ShowDebugOverlay, {1.0});
    EXPECT_EQ(g_DebugOverlayFlags, 0x12u);
    Call(F_ShowDebugOverlay, {0.0});
    EXPECT_EQ(g_DebugOverlayFlags, 0x10u);
    g_DebugOverlayFlags = saved;
}

// ---- Dates (the time-zone mode set to UTC, so the host's zone does not matter) ----

double DateOf(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    // Goes through the built-in itself, so the result depends on the time-zone mode in force when
    // it is called.
    return Call(F_DateCreateDatetime, {double(y), double(mo), double(d), double(h), double(mi), double(s)}).real;
}

TEST(DateBuiltins, EdgeCasesInUtc)
{
    // This must come before any DateOf call, including those that fill the table below.
    Call(F_DateSetTimezone, {1.0});
    EXPECT_EQ(Call(F_DateGetTimezone, {}).real, 1.0);
    // Dates count days, and 25569 is 1 January 1970. A created date lies half a second past the
    // second asked for, hence 0.5 / 86400.
    EXPECT_EQ(DateOf(1970, 1, 1), 25569 + 0.5 / 86400);
    // 2000 is a leap year because 400 divides it; 1900 is not, so its 29 February is refused. A
    // negative hour is refused too.
    EXPECT_EQ(Call(F_DateValidDatetime, {2000.0, 2.0, 29.0, 0.0, 0.0, 0.0}).real, 1.0);
    EXPECT_EQ(Call(F_DateValidDatetime, {1900.0, 2.0, 29.0, 0.0, 0.0, 0.0}).real, 0.0);
    EXPECT_EQ(Call(F_DateValidDatetime, {2001.0, 1.0, 1.0, -1.0, 0.0, 0.0}).real, 0.0);

    struct Case
    {
        const char* name;
        TRoutine fn;
        std::vector<Arg> args;
        double expected;
    };
    // The same day in a common and in a leap year, for the month overflow below.
    const double jan31 = DateOf(2001, 1, 31, 12), jan31Leap = DateOf(2000, 1, 31, 12);
    // 31 January plus a month is 31 February, which runs on into March: 31 - 28 gives the 3rd in
    // 2001 and 31 - 29 the 2nd in 2000. The week is the day of the year divided by 7, so 6 / 7 is
    // 0 and 7 / 7 is 1. Spans come out positive whichever date is first. Dates that cannot be
    // converted give fixed answers, which differ from routine to routine.
    const std::vector<Case> cases = {
        {"31 January plus a month", F_DateGetDay, {Call(F_DateIncMonth, {jan31, 1.0}).real}, 3},
        {"31 January plus a month, its month", F_DateGetMonth, {Call(F_DateIncMonth, {jan31, 1.0}).real}, 3},
        {"31 January plus a month in a leap year", F_DateGetDay, {Call(F_DateIncMonth, {jan31Leap, 1.0}).real}, 2},
        {"6 January is week 0", F_DateGetWeek, {DateOf(2021, 1, 6)}, 0},
        {"7 January is week 1", F_DateGetWeek, {DateOf(2021, 1, 7)}, 1},
        {"compare_date ignores the time", F_DateCompareDate, {10.9, 10.1}, 0},
        {"compare_time compares the fraction", F_DateCompareTime, {10.9, 10.1}, 1},
        {"compare_datetime with a NaN", F_DateCompareDatetime, {NAN, 1.0}, -1},
        {"a year span of 365.25 days", F_DateYearSpan, {100.0, 465.25}, 1},
        {"a second span", F_DateSecondSpan, {2.0, 1.0}, 86400},
        {"date_of truncates", F_DateDateOf, {-3.7}, -3},
        {"the last second of a year", F_DateGetSecondOfYear, {DateOf(2001, 12, 31, 23, 59, 59)},
         365.0 * 86400 - 1},
        {"1 January 1970 is not 70 years off", F_DateGetYear, {25569.00001}, 1970},
        {"a NaN date gives -1", F_DateGetYear, {NAN}, -1},
        {"an infinite date's day of year", F_DateGetDayOfYear, {INFINITY}, 0},
        {"a huge date's year length", F_DateDaysInYear, {1e300}, 365},
        {"a huge date is no leap year", F_DateLeapYear, {-1e300}, 0},
        {"a huge date's month length", F_DateDaysInMonth, {1e300}, 0},
        {"an increment of a huge date", F_DateIncYear, {1e300, 1.0}, -1},
        {"an increment past the year field", F_DateIncYear, {jan31, double(INT_MAX)}, -1},
    };
    // The comparison is exact. For the last second of 2001 this shows that the half second in a
    // created date is dropped: 365 * 86400 - 1.
    for (const Case& c : cases)
        EXPECT_EQ(Call(c.fn, c.args).real, c.expected) << c.name;
    // The time part keeps the sign of the date, so it adds up with the truncated day: -3 + -0.25.
    EXPECT_EQ(Call(F_DateTimeOf, {-3.25}).real, -0.25);
    EXPECT_EQ(Call(F_DateDatetimeString, {NAN}).text, "invalid time");
    // INT_MAX seconds are about 24855 days. Added to a moment in 2001, the total since 1970 is
    // roughly 3.1e9 seconds, past the signed 32-bit range.
    EXPECT_GT(Call(F_DateIncSecond, {jan31, double(INT_MAX)}).real, jan31) << "seconds add up in 64 bits";
    // The mode is global, so it goes back to 0 for later tests.
    Call(F_DateSetTimezone, {0.0});
    EXPECT_EQ(Call(F_DateGetTimezone, {}).real, 0.0);
}

// ---- debug_event ----

// The result struct's properties by name, in no order.
std::map<std::string, RValue> PropertiesOf(const RValue& result)
{
    std::map<std::string, RValue> out;
    // Something that is not an object and a struct without a property map both give an empty
    // result, so callers need the separate isStruct to tell them apart.
    if ((result.kind & KIND_MASK) != VALUE_OBJECT || result.pObj->m_propertyMap == nullptr) return out;
    const PropertyMap& map = *result.pObj->m_propertyMap;
    // The map is a hash table with gaps: a zero hash marks an unused slot, so the whole capacity
    // is walked, not just a count of entries.
    for (int32_t slot = 0; slot < map.m_capacity; ++slot)
        if (map.m_elements[slot].hash != 0)
            out[VarNames_NameOf(map.m_elements[slot].key)] = *map.m_elements[slot].value;
    return out;
}

// What one debug_event command left behind: the returned struct's properties, the console lines
// and whether a struct came back at all.
struct DebugEventCall
{
    std::map<std::string, RValue> properties;
    std::vector<std::string> log;
    bool isStruct = false;
};

DebugEventCall DebugEvent(const char* command)
{
    PieceConsole console;
    tagIConsole* saved = g_ReleaseConsole;
    g_ReleaseConsole = &console;
    fnkit::Result r = Call(F_DebugEvent, {command});
    // The console is a local object, so the global pointer must be put back before this function
    // returns.
    g_ReleaseConsole = saved;
    DebugEventCall call;
    call.isStruct = r.kind == VALUE_OBJECT;
    call.properties = PropertiesOf(r.raw);
    call.log = console.pieces;
    // The value is released only after its properties have been read, since they are reached
    // through the struct.
    FreeValue(&r.raw);
    return call;
}

TEST(DebugEvent, CommandsMatchByTheirPrefixesInTableOrder)
{
    struct Case
    {
        const char* text;
        // The switch that the command should change, so one loop can check commands for different
        // globals.
        bool* flag;
        bool value;
    };
    // A command matches when it begins with the table's word, so extra letters do no harm.
    // "MultithreadGCOfWhatever" still switches off, which means the word compared is no longer
    // than "MultithreadGCOf".
    const Case cases[] = {
        {"VMTraceOn", &g_VMTraceSwitch, true},
        {"VMTraceOff", &g_VMTraceSwitch, false},
        {"VMTraceOnAndMoreLetters", &g_VMTraceSwitch, true},
        {"VMBadRefsIgnore", &g_VMBadRefsIgnore, true},
        {"VMBadRefsCrash", &g_VMBadRefsIgnore, false},
        {"MultithreadGCOff", &g_GCMultithreadedRequested, false},
        {"MultithreadGCOn", &g_GCMultithreadedRequested, true},
        {"MultithreadGCOfWhatever", &g_GCMultithreadedRequested, false},
        {"OutputDebugOn", &g_OutputDebugString, true},
        {"OutputDebugOff", &g_OutputDebugString, false},
        {"BreakOnError", &g_BreakOnError, true},
    };
    const bool trace = g_VMTrace, multithreaded = g_GCMultithreadedRequested;
    for (const Case& c : cases)
    {
        *c.flag = !c.value;
        // The flag was just set to the opposite of the expected value, so a command that does
        // nothing cannot pass.
        const DebugEventCall call = DebugEvent(c.text);
        EXPECT_EQ(*c.flag, c.value) << c.text;
        EXPECT_TRUE(call.isStruct) << c.text;
        EXPECT_TRUE(call.properties.empty()) << c.text;
    }
    // g_VMTrace and g_VMTraceSwitch are separate variables, and the command may touch only the
    // second.
    EXPECT_EQ(g_VMTrace, trace) << "the interpreter's -trace flag is not the switch";
    // Cleared here because the loop over unmatched commands below expects this switch to be off.
    g_VMBadRefsIgnore = false;
    g_BreakOnError = false;
    g_GCMultithreadedRequested = multithreaded;

    // "DumpMe" is enough; the struct holds "totalUsed" only, a 64-bit integer.
    for (const char* dump : {"DumpMe", "DumpMemory"})
    {
        const DebugEventCall call = DebugEvent(dump);
        // Asserted, because begin() of an empty map must not be dereferenced in the next lines.
        ASSERT_EQ(call.properties.size(), 1u) << dump;
        EXPECT_EQ(call.properties.begin()->first, "totalUsed");
        EXPECT_EQ(call.properties.begin()->second.kind & KIND_MASK, uint32_t(VALUE_INT64));
        ASSERT_EQ(call.log.size(), 1u);
        // A search from the back limited to position 0 is a "starts with" test; the number after
        // the prefix varies from run to run.
        EXPECT_EQ(call.log[0].rfind("Total memory used = ", 0), 0u) << call.log[0];
    }

    // Nothing matches: an empty struct, nothing logged, no switch changed; "%" is only text.
    for (const char* other : {"unknown", "dumpmemory", "VMTrace", "%s%n%d%p", ""})
    {
        // Emptied on each round, so the single message expected below belongs to this command.
        g_debugMessages.clear();
        const bool savedVersion = g_IsDataVersion2;
        // The debugger receives messages only for second-version data with debugOff at 0, so both
        // are set before the call.
        g_IsDataVersion2 = true;
        g_GameHeader.debugOff = 0;
        const DebugEventCall call = DebugEvent(other);
        g_IsDataVersion2 = savedVersion;
        EXPECT_TRUE(call.isStruct) << other;
        EXPECT_TRUE(call.properties.empty()) << other;
        EXPECT_TRUE(call.log.empty()) << other;
        EXPECT_FALSE(g_VMBadRefsIgnore);
        ASSERT_EQ(g_debugMessages.size(), 1u) << "every command goes to the debugger";
        EXPECT_EQ(g_debugMessages[0].kind, 1);
        // The queued text equals the command character for character, so the percent signs were
        // not treated as a format. Matching also respects case: "dumpmemory" is not a dump
        // command, and "VMTrace" without On or Off is too short.
        EXPECT_EQ(g_debugMessages[0].text, other);
    }
}

TEST(DebugEvent, ResourceCountsGivesItsSixteenPropertiesAndLines)
{
    // At least one grid must exist, or the grid count could be 0 and the checks on it would prove
    // little.
    DS_CreateGrid(2, 2);
    const DebugEventCall call = DebugEvent("ResourceCounts");
    std::vector<std::string> names;
    // A std::map runs in name order, so the expected list is alphabetical and says nothing about
    // the order in which the properties were added.
    for (const auto& [name, value] : call.properties)
    {
        names.push_back(name);
        EXPECT_EQ(value.kind & KIND_MASK, uint32_t(VALUE_REAL)) << name;
    }
    const std::vector<std::string> expected = {
        "bufferCount", "bufferMaxIndex", "gridCount",        "gridMaxIndex",  "listCount",     "listMaxIndex",
        "mapCount",    "mapMaxIndex",    "mpGridCount",      "mpGridMaxIndex", "priorityCount", "priorityMaxIndex",
        "queueCount",  "queueMaxIndex",  "stackCount",       "stackMaxIndex"};
    EXPECT_EQ(names, expected);
    // The function returns the number of live grids and writes the number of slots through its
    // argument; gridMaxIndex is that second number.
    int32_t slots = 0;
    EXPECT_EQ(call.properties.at("gridCount").val, double(DS_CountGrids(&slots)));
    EXPECT_GE(call.properties.at("gridCount").val, 1.0);
    EXPECT_EQ(call.properties.at("gridMaxIndex").val, double(slots));

    std::vector<std::string> heads;
    // The heading has no colon, so find gives npos and the whole line stays, newline included. The
    // other lines are cut to their label, because the counts can depend on what earlier tests
    // left.
    for (const std::string& line : call.log)
        heads.push_back(line.substr(0, line.find(':')));
    // The log covers more than the struct: sprites, surfaces, rooms and others have a line here
    // but no property.
    const std::vector<std::string> lines = {
        "Resource Counts\n", "DS Lists", "DS Maps", "DS Queues", "DS Grids", "DS Priority", "DS Stacks", "MP Grids",
        "Sprites", "Surfaces", "Paths", "Buffers", "Fonts", "Rooms", "Timelines", "Audio Emitters",
        "Particle Systems", "Particle Types", "Particle Emitters"};
    EXPECT_EQ(heads, lines) << "no room is current: no instance line";
    EXPECT_EQ(call.log[4], "DS Grids: " + std::to_string(int(call.properties.at("gridCount").val)) + "\n");
    // Removes the grid made above along with the other data structures, so later tests start
    // without them.
    DS_DestroyAll();
}
} // namespace

