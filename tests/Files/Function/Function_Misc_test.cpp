// The miscellaneous group's registration: its table keeps the group's order, and only the rows
// whose built-ins are built are registered, in that order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Misc.h"

namespace
{
// Compares the table of miscellaneous built-ins with a list of names kept here, then registers the
// group and compares the registry with the table. One loop does both halves of the preparation: it
// checks each row's name and collects the rows that have a function, in table order. That
// collected list is what the registry must then hold, entry by entry. The registry is global, so
// it is emptied before the registration and again at the end.
TEST(MiscRegistration, TheTableKeepsTheGroupOrderAndRegistersTheBuiltRows)
{
    // The array takes its size from the table's count: a surplus name does not compile, and a
    // missing one leaves a null pointer that EXPECT_STREQ reports as a mismatch.
    const char* const golden[kMiscBuiltinCount] = {
        "event_inherited", "event_perform", "event_perform_async", "event_user", "event_perform_object",
        "external_define", "external_call", "external_free", "window_handle", "window_device",
        "show_debug_message", "show_debug_overlay", "debug_event", "debug_get_callstack", "gif_add_surface",
        "gif_save", "gif_save_buffer", "gif_open", "alarm_set", "alarm_get", "variable_global_exists",
        "variable_global_get", "variable_global_set", "variable_instance_exists", "variable_instance_get",
        "variable_instance_set", "variable_instance_get_names", "variable_instance_names_count",
        "variable_struct_exists", "variable_struct_get", "variable_struct_set", "variable_struct_set_pre",
        "variable_struct_set_post", "variable_struct_get_names", "variable_struct_names_count",
        "variable_struct_remove", "gc_collect", "gc_enable", "gc_is_enabled", "gc_get_stats", "gc_target_frame_time",
        "gc_get_target_frame_time", "clipboard_has_text", "clipboard_set_text", "clipboard_get_text",
        "date_current_datetime", "date_create_datetime", "date_valid_datetime", "date_inc_year", "date_inc_month",
        "date_inc_week", "date_inc_day", "date_inc_hour", "date_inc_minute", "date_inc_second", "date_get_year",
        "date_get_month", "date_get_week", "date_get_day", "date_get_hour", "date_get_minute", "date_get_second",
        "date_get_weekday", "date_get_day_of_year", "date_get_hour_of_year", "date_get_minute_of_year",
        "date_get_second_of_year", "date_year_span", "date_month_span", "date_week_span", "date_day_span",
        "date_hour_span", "date_minute_span", "date_second_span", "date_compare_datetime", "date_compare_date",
        "date_compare_time", "date_date_of", "date_time_of", "date_datetime_string", "date_date_string",
        "date_time_string", "date_days_in_month", "date_days_in_year", "date_leap_year", "date_is_today",
        "date_set_timezone", "date_get_timezone", "game_set_speed", "game_get_speed", "extension_get_string"};
    std::vector<std::string> built;
    for (int i = 0; i < kMiscBuiltinCount; ++i)
    {
        EXPECT_STREQ(g_MiscBuiltins[i].name, golden[i]) << "row " << i;
        if (g_MiscBuiltins[i].function != nullptr) built.push_back(g_MiscBuiltins[i].name);
    }
    // Rows count from 0, so 14 is gif_add_surface and 17 is gif_open, whose count is stored as -1.
    EXPECT_EQ(g_MiscBuiltins[14].argCount, 3);
    EXPECT_EQ(g_MiscBuiltins[17].argCount, -1);

    BuiltinRegistry_Free();
    Misc_RegisterBuiltins();
    // This must stop the test on a mismatch, because the loop below indexes built by the
    // registry's count.
    ASSERT_EQ(g_BuiltinFunctionCount, int32_t(built.size()));
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
        EXPECT_EQ(g_BuiltinFunctions[i].name, built[size_t(i)]) << i;
    // The comparison above would still agree if these rows lost their functions, since they would
    // drop out of both lists. Looking them up by name pins them as built.
    for (const char* gif : {"gif_add_surface", "gif_save", "gif_save_buffer", "gif_open"})
    {
        int32_t index = -1;
        EXPECT_TRUE(BuiltinRegistry_Find(gif, &index)) << gif;
    }
    BuiltinRegistry_Free();
}
} // namespace
