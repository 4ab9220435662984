#include "Files/Function/Function_Misc.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Gif/Gif_Writer.h"
#include "Files/Object/Instance_Class.h"
#include "Platform/MemoryManager.h"

namespace
{
constexpr const char* kMiscTag = "Files/Function/Function_Misc.cpp";

bool IsInstance(const CInstance* self)
{
    return self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE;
}
} // namespace

void F_ShowDebugMessage(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const char* text = nullptr;
    char* block = nullptr;
    if (argc >= 1 && (args[0].kind & 0xFFFFFF) == VALUE_STRING)
        text = args[0].pRefString != nullptr ? args[0].pRefString->Get() : "";
    else
    {
        int32_t capacity = 256;
        block = static_cast<char*>(MemoryManager_Alloc(uint64_t(capacity), kMiscTag, __LINE__, true));
        char* position = block;
        if (argc >= 1) ValueToString(&position, &block, &capacity, &args[0]);
        text = block;
    }
    const size_t length = strlen(text);
    if (length <= 1024)
        ReleaseLog("%s\n", text);
    else
    {
        // Long texts go out in pieces the console can take whole.
        size_t at = 0;
        char piece[1024];
        while (length - at > 1023)
        {
            memcpy(piece, text + at, 1023);
            piece[1023] = 0;
            ReleaseLog("%s", piece);
            at += 1023;
        }
        ReleaseLog("%s\n", text + at);
    }
    // stand-in: the text also goes to the debugger when the debugger link lands.
    if (block != nullptr) MemoryManager_Free(block);
}

void F_AlarmSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const int32_t n = ArgToInt32(args, 0);
    const int32_t value = ArgToInt32(args, 1);
    if (IsInstance(self)) self->SetAlarm(n, value);
}

void F_AlarmGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const int32_t n = ArgToInt32(args, 0);
    FreeValue(&result);
    result.kind = VALUE_REAL;
    result.flags = 0;
    result.val = IsInstance(self) ? double(self->GetAlarm(n)) : -1.0;
}

// The group's table in registration order. Rows whose built-ins are not built yet hold no function
// and are not registered.
const BuiltinTableRow g_MiscBuiltins[kMiscBuiltinCount] = {
    {"event_inherited", nullptr, 0},
    {"event_perform", nullptr, 2},
    {"event_perform_async", nullptr, 2},
    {"event_user", nullptr, 1},
    {"event_perform_object", nullptr, 3},
    {"external_define", nullptr, -1},
    {"external_call", nullptr, -1},
    {"external_free", nullptr, 1},
    {"window_handle", nullptr, 0},
    {"window_device", nullptr, 0},
    {"show_debug_message", F_ShowDebugMessage, 1},
    {"show_debug_overlay", nullptr, 1},
    {"debug_event", nullptr, 1},
    {"debug_get_callstack", nullptr, 0},
    {"gif_add_surface", F_GifAddSurface, 3},
    {"gif_save", F_GifSave, 2},
    {"gif_save_buffer", F_GifSaveBuffer, 1},
    {"gif_open", F_GifOpen, -1},
    {"alarm_set", F_AlarmSet, 2},
    {"alarm_get", F_AlarmGet, 1},
    {"variable_global_exists", nullptr, 1},
    {"variable_global_get", nullptr, 1},
    {"variable_global_set", nullptr, 2},
    {"variable_instance_exists", nullptr, 2},
    {"variable_instance_get", nullptr, 2},
    {"variable_instance_set", nullptr, 3},
    {"variable_instance_get_names", nullptr, 1},
    {"variable_instance_names_count", nullptr, 1},
    {"variable_struct_exists", nullptr, 2},
    {"variable_struct_get", nullptr, 2},
    {"variable_struct_set", nullptr, 3},
    {"variable_struct_set_pre", nullptr, 3},
    {"variable_struct_set_post", nullptr, 3},
    {"variable_struct_get_names", nullptr, 1},
    {"variable_struct_names_count", nullptr, 1},
    {"variable_struct_remove", nullptr, 2},
    {"gc_collect", nullptr, 0},
    {"gc_enable", nullptr, 1},
    {"gc_is_enabled", nullptr, 0},
    {"gc_get_stats", nullptr, 0},
    {"gc_target_frame_time", nullptr, 1},
    {"gc_get_target_frame_time", nullptr, 1},
    {"clipboard_has_text", nullptr, 0},
    {"clipboard_set_text", nullptr, 1},
    {"clipboard_get_text", nullptr, 0},
    {"date_current_datetime", nullptr, 0},
    {"date_create_datetime", nullptr, 6},
    {"date_valid_datetime", nullptr, 6},
    {"date_inc_year", nullptr, 2},
    {"date_inc_month", nullptr, 2},
    {"date_inc_week", nullptr, 2},
    {"date_inc_day", nullptr, 2},
    {"date_inc_hour", nullptr, 2},
    {"date_inc_minute", nullptr, 2},
    {"date_inc_second", nullptr, 2},
    {"date_get_year", nullptr, 1},
    {"date_get_month", nullptr, 1},
    {"date_get_week", nullptr, 1},
    {"date_get_day", nullptr, 1},
    {"date_get_hour", nullptr, 1},
    {"date_get_minute", nullptr, 1},
    {"date_get_second", nullptr, 1},
    {"date_get_weekday", nullptr, 1},
    {"date_get_day_of_year", nullptr, 1},
    {"date_get_hour_of_year", nullptr, 1},
    {"date_get_minute_of_year", nullptr, 1},
    {"date_get_second_of_year", nullptr, 1},
    {"date_year_span", nullptr, 2},
    {"date_month_span", nullptr, 2},
    {"date_week_span", nullptr, 2},
    {"date_day_span", nullptr, 2},
    {"date_hour_span", nullptr, 2},
    {"date_minute_span", nullptr, 2},
    {"date_second_span", nullptr, 2},
    {"date_compare_datetime", nullptr, 2},
    {"date_compare_date", nullptr, 2},
    {"date_compare_time", nullptr, 2},
    {"date_date_of", nullptr, 1},
    {"date_time_of", nullptr, 1},
    {"date_datetime_string", nullptr, 1},
    {"date_date_string", nullptr, 1},
    {"date_time_string", nullptr, 1},
    {"date_days_in_month", nullptr, 1},
    {"date_days_in_year", nullptr, 1},
    {"date_leap_year", nullptr, 1},
    {"date_is_today", nullptr, 1},
    {"date_set_timezone", nullptr, 1},
    {"date_get_timezone", nullptr, 0},
    {"game_set_speed", nullptr, 2},
    {"game_get_speed", nullptr, 2},
    {"extension_get_string", nullptr, 2},
};

void Misc_RegisterBuiltins()
{
    for (const BuiltinTableRow& row : g_MiscBuiltins)
        if (row.function != nullptr) BuiltinRegistry_Add(row.name, row.function, row.argCount, 1);
}
